// The cached environment lookup and its typed readers.
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test changes variables through the guard. Its set_keeping_cache and unset_keeping_cache
// alter the environment but leave the cached answers in place, and that difference is how the
// tests tell a cached answer from a fresh lookup.
class Ps3Env : public RuntimeTest {
protected:
    EnvGuard env;
};

TEST_F(Ps3Env, FirstAnswerStaysForTheRunAndIsAPrivateCopy)
{
    env.set("TOVARIN_T_A", "one");
    env.unset("TOVARIN_T_B");
    // The pointer is kept to the end of the test, so it has to stay readable after the variable is
    // changed and then removed.
    const char* a = ps3_env_once("TOVARIN_T_A");
    ASSERT_STREQ(a, "one");
    EXPECT_EQ(ps3_env_once("TOVARIN_T_B"), nullptr);

    env.set_keeping_cache("TOVARIN_T_A", "two");
    env.set_keeping_cache("TOVARIN_T_B", "now set");
    EXPECT_STREQ(ps3_env_once("TOVARIN_T_A"), "one");
    EXPECT_EQ(ps3_env_once("TOVARIN_T_B"), nullptr) << "unset on first use stays unset";
    env.unset_keeping_cache("TOVARIN_T_A");
    EXPECT_STREQ(a, "one") << "the cached text does not depend on the environment block";
}

// The cache is the host floor's unit: resetting that floor empties it, and
// each name is looked up anew.
TEST_F(Ps3Env, TheHostFloorsResetEmptiesTheCache)
{
    env.set("TOVARIN_T_FLOOR", "one");
    EXPECT_STREQ(ps3_env_once("TOVARIN_T_FLOOR"), "one");
    env.set_keeping_cache("TOVARIN_T_FLOOR", "two");
    // Taken before the reset, since the test requires that the number changes, not by how much.
    const uint32_t before = ps3_env_generation();
    host_state_reset_floor(host_floor::host);
    EXPECT_STREQ(ps3_env_once("TOVARIN_T_FLOOR"), "two");
    EXPECT_NE(ps3_env_generation(), before) << "the switch handles parse anew too";
}

TEST_F(Ps3Env, TheLiveReaderFollowsEveryChangeBesideTheCache)
{
    env.set("TOVARIN_T_LIVE", "one");
    EXPECT_STREQ(ps3_env_once("TOVARIN_T_LIVE"), "one");
    env.set_keeping_cache("TOVARIN_T_LIVE", "two");
    EXPECT_STREQ(host_env_live("TOVARIN_T_LIVE"), "two");
    EXPECT_STREQ(ps3_env_once("TOVARIN_T_LIVE"), "one");
    env.unset_keeping_cache("TOVARIN_T_LIVE");
    EXPECT_EQ(host_env_live("TOVARIN_T_LIVE"), nullptr);
    // Set but empty is a different answer from unset: an empty string here, null just above.
    env.set_keeping_cache("TOVARIN_T_LIVE", "");
    EXPECT_STREQ(host_env_live("TOVARIN_T_LIVE"), "");
    EXPECT_EQ(host_env_live(nullptr), nullptr);
}

TEST_F(Ps3Env, NameLengthDecidesCachingAndTheTableHoldsSixtyFourNames)
{
    // The two lengths sit on either side of the caching limit: 47 characters is the longest name
    // that is cached.
    std::string n47(47, 'N'), n48(48, 'M');
    env.set(n47.c_str(), "x");
    env.set(n48.c_str(), "x");
    ps3_env_once(n47.c_str());
    ps3_env_once(n48.c_str());
    // Both variables now hold a new value behind the cache's back, so an answer of "x" can only
    // come from the cache.
    env.set_keeping_cache(n47.c_str(), "y");
    env.set_keeping_cache(n48.c_str(), "y");
    EXPECT_STREQ(ps3_env_once(n47.c_str()), "x") << "47 characters: cached";
    EXPECT_STREQ(ps3_env_once(n48.c_str()), "y") << "48 characters: plain lookup each time";

    // Without this the 47-character name would still hold one of the 64 places, and the count
    // below would come to 63.
    ps3_env_reset_for_tests();   // an empty table for the next step
    std::vector<std::string> names;
    // One name more than the table holds, so the last one finds it full.
    for (int i = 0; i < 65; ++i) {
        names.push_back("TOVARIN_T_FILL_" + std::to_string(i));
        env.set_keeping_cache(names.back().c_str(), "first");   // the names cached so far stay
        ps3_env_once(names.back().c_str());
    }
    for (const std::string& n : names)
        env.set_keeping_cache(n.c_str(), "second");
    int still_first = 0;
    // Adds one for each name that still answers with its first value; names that were not cached
    // answer "second".
    for (const std::string& n : names)
        still_first += std::strcmp(ps3_env_once(n.c_str()), "first") == 0;
    EXPECT_EQ(still_first, 64);
    EXPECT_STREQ(ps3_env_once(names.back().c_str()), "second") << "the 65th name is looked up each time";
}

TEST_F(Ps3Env, ConcurrentFirstLookupsAgree)
{
    env.set("TOVARIN_T_RACE", "same");
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes its own element, so the vector needs
    // no lock.
    std::vector<std::string> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&seen, t] {
            const char* v = ps3_env_once("TOVARIN_T_RACE");
            // A std::string must not be built from a null pointer, so a missing value becomes a
            // text that fails the comparison.
            seen[t] = v ? v : "(null)";
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& s : seen)
        EXPECT_EQ(s, "same");
}

TEST_F(Ps3Env, TypedReaders)
{
    env.set("TOVARIN_T_EMPTY", "");
    env.set("TOVARIN_T_HEX", "0x1F");
    env.set("TOVARIN_T_DEC", "42");
    env.set("TOVARIN_T_JUNK", "12ms");
    env.unset("TOVARIN_T_NONE");

    EXPECT_TRUE(ps3_env_is_set("TOVARIN_T_EMPTY"));
    EXPECT_FALSE(ps3_env_nonempty("TOVARIN_T_EMPTY"));
    EXPECT_FALSE(ps3_env_is_set("TOVARIN_T_NONE"));
    EXPECT_EQ(ps3_env_first_char("TOVARIN_T_DEC"), '4');
    EXPECT_EQ(ps3_env_first_char("TOVARIN_T_EMPTY"), '\0');

    // Starts at a value no variable here holds, so the 42 below proves that the reader wrote it.
    int64_t v = -1;
    EXPECT_TRUE(ps3_env_decimal("TOVARIN_T_DEC", &v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(ps3_env_decimal("TOVARIN_T_JUNK", &v)) << "the whole text must be the number";
    EXPECT_FALSE(ps3_env_decimal("TOVARIN_T_EMPTY", &v));
    // The two refused texts in between left the earlier result untouched.
    EXPECT_EQ(v, 42);

    // Base 0 takes the base from the prefix, so 0x1F reads as 31. The last argument is the answer
    // for an unset variable, as the -7 below shows.
    EXPECT_EQ(ps3_env_int("TOVARIN_T_HEX", 0, -1), 31);
    // Unlike ps3_env_decimal, which refuses the same text, this reader stops at the 'm' and keeps
    // the 12.
    EXPECT_EQ(ps3_env_int("TOVARIN_T_JUNK", 10, -1), 12) << "leading number";
    EXPECT_EQ(ps3_env_int("TOVARIN_T_NONE", 0, -7), -7);
    EXPECT_EQ(ps3_env_uint("TOVARIN_T_HEX", 16, 0), 0x1Fu);
}

} // namespace
