// The switch register: handles read the cached environment once per form and
// follow the cache when the tests empty it.
#include "runtime/host/host_switch.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

struct test_switches {
    host_switch flag{"TOVARIN_T_SW_FLAG", host_switch_kind::flag, host_floor::host, "off", "a test flag"};
    host_switch number{"TOVARIN_T_SW_NUM", host_switch_kind::integer, host_floor::host, "7", "a test number"};
    host_switch words{"TOVARIN_T_SW_TEXT", host_switch_kind::text, host_floor::host, "", "a test text"};
};
HOST_SWITCHES(test_switches) s_sw;

TEST(HostSwitch, EveryReaderAgreesWithTheCachedEnvironmentReader)
{
    struct row {
        const char* value;   // null: unset
    };
    const row rows[] = {{nullptr}, {""}, {"0"}, {"12"}, {"0x1f"}, {"010"}, {"-3"}, {"12abc"}, {"abc"},
                        {"99999999999999999999"}};
    for (const row& r : rows) {
        EnvGuard env;
        if (r.value)
            env.set("TOVARIN_T_SW_NUM", r.value);
        else
            env.unset("TOVARIN_T_SW_NUM");
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        EXPECT_EQ(s_sw.number.on(), ps3_env_is_set("TOVARIN_T_SW_NUM"));
        EXPECT_EQ(s_sw.number.nonempty(), ps3_env_nonempty("TOVARIN_T_SW_NUM"));
        EXPECT_EQ(s_sw.number.first_char(), ps3_env_first_char("TOVARIN_T_SW_NUM"));
        for (int base : {0, 10, 16}) {
            EXPECT_EQ(s_sw.number.int_or(base, 7), ps3_env_int("TOVARIN_T_SW_NUM", base, 7));
            EXPECT_EQ(s_sw.number.uint_or(base, 7), ps3_env_uint("TOVARIN_T_SW_NUM", base, 7));
            EXPECT_EQ(s_sw.number.int_or(base, -1), ps3_env_int("TOVARIN_T_SW_NUM", base, -1))
                << "another fallback parses anew";
        }
        int64_t a = 55, b = 55;
        EXPECT_EQ(s_sw.number.decimal(&a), ps3_env_decimal("TOVARIN_T_SW_NUM", &b));
        EXPECT_EQ(a, b);
    }
}

TEST(HostSwitch, AHandleKeepsItsAnswerUntilTheCacheIsEmptied)
{
    EnvGuard env;
    env.set("TOVARIN_T_SW_FLAG", "1");
    EXPECT_TRUE(s_sw.flag.on());
    env.unset_keeping_cache("TOVARIN_T_SW_FLAG");
    EXPECT_TRUE(s_sw.flag.on()) << "parsed once";
    EXPECT_EQ(s_sw.flag.live(), nullptr) << "the live reader sees the change";
    ps3_env_reset_for_tests();
    EXPECT_FALSE(s_sw.flag.on()) << "a new cache generation is read anew";
}

TEST(HostSwitch, TheRegisterListsEachHandleWithItsTableRow)
{
    const host_switch* s = host_switch_find("TOVARIN_T_SW_TEXT");
    ASSERT_EQ(s, &s_sw.words);
    EXPECT_EQ(s->kind(), host_switch_kind::text);
    EXPECT_EQ(s->floor(), host_floor::host);
    EXPECT_STREQ(s->help(), "a test text");
    EXPECT_EQ(host_switch_find("TOVARIN_T_SW_NOT_A_SWITCH"), nullptr);
    EXPECT_STREQ(host_switch_kind_name(host_switch_kind::flag), "flag");
}

TEST(HostSwitch, ConcurrentFirstReadsAgree)
{
    EnvGuard env;
    env.set("TOVARIN_T_SW_NUM", "0x40");
    std::vector<std::thread> threads;
    std::vector<int64_t> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            int64_t v = 0;
            for (int k = 0; k < 1000; ++k)
                v = (k & 1) ? s_sw.number.int_or(0, 1) : s_sw.number.int_or(10, 2);
            seen[i] = v;
        });
    for (std::thread& t : threads)
        t.join();
    for (int64_t v : seen)
        EXPECT_EQ(v, 64);   // the last read of each thread is base 0
}

} // namespace
