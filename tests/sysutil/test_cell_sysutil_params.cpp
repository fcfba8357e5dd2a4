// System parameters: the language from PS3_LANG and from host locales, chosen
// once; the integer and string parameters; the system cache under a temporary
// hdd1 root with refused IDs; the boot disc; the settings dialog's callback.
#include "runtime/sysutil/cell_sysutil_params.h"

#include "runtime/host/host_dir.h"
#include "runtime/sysutil/sysutil_events.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kOut = 0x00A50000, kRecord = 0x00A51000;
constexpr uint64_t kValueParam = 0xFFFFFFFF8002B002ull;

class SysutilParams : public FirmwareImportsTest {
protected:
    // LanguageIsChosenOncePerProcess also calls this in mid-test to start from a reset runtime, so
    // it has to stay repeatable.
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        std::memset(vm_base + kOut, 0xEE, 256);
        std::memset(vm_base + kRecord, 0xEE, 256);
    }
    // Checks r3 itself and returns only the captured standard output, so tests that do not care
    // about the text can ignore the result.
    static std::string run(const char* call, std::initializer_list<uint64_t> args, uint64_t expect)
    {
        return log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call_r3(call, args), expect) << call; }).out;
    }
    // Reads up to the first zero byte, so the call under test must have written a terminator; the
    // 0xEE fill provides none.
    static std::string text_at(uint32_t ea) { return reinterpret_cast<const char*>(vm_base + ea); }
};

// Numbers 0 to 19 are taken with no leading space, and names match in any case but need a hyphen,
// so en_GB fails.
TEST_F(SysutilParams, LanguageFromPs3Lang)
{
    const struct {
        const char* value;
        int32_t number;
        bool unrecognised;
    } cases[] = {
        {"2", 2, false}, {"19", 19, false}, {"0", 0, false}, {"20", 1, true}, {"-1", 1, true}, {" 2", 1, true},
        {"PT-BR", 17, false}, {"En-Gb", 18, false}, {"zh-t", 10, false}, {"pt-pt", 7, false},
        {"klingon", 1, true}, {"en_GB", 1, true},
    };
    for (const auto& c : cases) {
        // The Japanese locale would give 0. An unrecognised PS3_LANG gives 1 instead, so a bad
        // value goes straight to the default and never falls back to the host.
        const sysutil_language_choice got = sysutil_language_choose(c.value, "ja_JP.UTF-8");
        EXPECT_EQ(got.number, c.number) << c.value;
        EXPECT_EQ(got.unrecognised, c.unrecognised) << c.value;
        EXPECT_STREQ(got.source, c.unrecognised ? "default" : "PS3_LANG") << c.value;
    }
}

// Codeset and modifier are ignored: en_AU.UTF-8@euro is read as en_AU. The region matters for
// English, Chinese and Portuguese, where en_US and plain en give 1 but en_AU and en_IN give 18. A
// language outside the system's list, such as hu_HU, gives 1 with source "default".
TEST_F(SysutilParams, LanguageFromTheHostLocale)
{
    const struct {
        const char* locale;
        int32_t number;
        const char* source;
    } cases[] = {
        {"en_GB.UTF-8", 18, "host"}, {"en_US", 1, "host"}, {"en_AU.UTF-8@euro", 18, "host"}, {"en_IN", 18, "host"},
        {"en", 1, "host"}, {"zh_HK", 10, "host"}, {"zh_TW.Big5", 10, "host"}, {"zh_MO", 10, "host"},
        {"zh_CN", 11, "host"}, {"zh_SG.UTF-8", 11, "host"}, {"pt_BR", 17, "host"}, {"pt_PT", 7, "host"},
        {"nb_NO.UTF-8", 15, "host"}, {"nn_NO", 15, "host"}, {"de_AT.UTF-8", 4, "host"}, {"ja_JP", 0, "host"},
        {"tr_TR", 19, "host"}, {"hu_HU", 1, "default"}, {"C", 1, "default"}, {"POSIX", 1, "default"},
        {"C.UTF-8", 1, "default"}, {nullptr, 1, "default"},
    };
    for (const auto& c : cases) {
        const sysutil_language_choice got = sysutil_language_choose(nullptr, c.locale);
        EXPECT_EQ(got.number, c.number) << (c.locale ? c.locale : "null");
        EXPECT_STREQ(got.source, c.source) << (c.locale ? c.locale : "null");
    }
    EXPECT_EQ(sysutil_language_choose("", "fr_FR").number, 2) << "an empty PS3_LANG is unset";
}

// Chosen once: a later change of PS3_LANG has no effect, and the line is logged once.
TEST_F(SysutilParams, LanguageIsChosenOncePerProcess)
{
    EnvGuard env{{"PS3_LANG", "fr"}};
    // 0x111 is the language parameter. The choice is made on this first request, so its line is
    // logged here.
    std::string out = run("cellSysutilGetSystemParamInt", {0x111, kOut}, 0);
    EXPECT_EQ(out, "[cellSysutil] system language 2 (PS3_LANG)\n");
    EXPECT_EQ(peek_be32(kOut), 2u);
    env.set("PS3_LANG", "de");
    // Empty output and the old value 2 together show that PS3_LANG was not read again.
    out = run("cellSysutilGetSystemParamInt", {0x111, kOut}, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(peek_be32(kOut), 2u);

    EnvGuard other{{"PS3_LANG", "nonsense"}};
    SetUp();   // the runtime reset, the import tables registered again
    out = run("cellSysutilGetSystemParamInt", {0x111, kOut}, 0);
    // The warning comes before the choice, and the source is "default" even though PS3_LANG was
    // set.
    EXPECT_EQ(out, "[cellSysutil] PS3_LANG=nonsense not recognised, using English\n"
                   "[cellSysutil] system language 1 (default)\n");
}

TEST_F(SysutilParams, IntegerAndStringParameters)
{
    // Pins the zone so that 0x116 and 0x117, the offset and the summer flag, are 0 on whatever
    // host runs the test.
    EnvGuard env{{"TZ", "UTC0"}};
    const struct {
        uint32_t id;
        uint32_t value;
        // Rows that leave this out are known ids, which must log nothing.
        bool unknown = false;
    } ints[] = {
        {0x112, 1}, {0x114, 0}, {0x115, 0}, {0x116, 0}, {0x117, 0}, {0x121, 0}, {0x123, 0}, {0x141, 1},
        {0x151, 0}, {0x152, 1}, {0x153, 0}, {0x156, 0}, {0x113, 0, true}, {0x999, 0, true},
    };
    for (const auto& c : ints) {
        // Many expected values are 0, so the word starts as something else to prove that the call
        // wrote it. An unknown id also writes 0 and returns 0; only the log line tells it apart.
        // 0x113 counts as unknown here because it is a string parameter.
        poke_be32(kOut, 0xDEADBEEF);
        const std::string out = run("cellSysutilGetSystemParamInt", {c.id, kOut}, 0);
        EXPECT_EQ(peek_be32(kOut), c.value) << std::hex << c.id;
        char line[80];
        std::snprintf(line, sizeof line, "[cellSysutil] GetSystemParamInt: unknown id 0x%04X\n", c.id);
        EXPECT_EQ(out, c.unknown ? std::string(line) : std::string()) << std::hex << c.id;
    }
    run("cellSysutilGetSystemParamInt", {0x112, 0}, kValueParam);

    // The size includes the terminator: 5 leaves "corv" and 1 leaves an empty string. An unknown
    // id such as 0x777 succeeds with an empty string, while size 0 and a null buffer are refused
    // below.
    const struct {
        uint32_t id, size;
        std::string text;
    } strings[] = {
        {0x113, 64, "corvane_user"}, {0x113, 5, "corv"}, {0x113, 1, ""}, {0x131, 64, "User"}, {0x777, 64, ""},
    };
    for (const auto& c : strings) {
        std::memset(vm_base + kOut, 0xEE, 64);
        run("cellSysutilGetSystemParamString", {c.id, kOut, c.size}, 0);
        EXPECT_EQ(text_at(kOut), c.text) << c.id << " / " << c.size;
        EXPECT_EQ(vm_base[kOut + c.text.size() + 1], 0xEE) << "nothing past the zero";
    }
    run("cellSysutilGetSystemParamString", {0x113, kOut, 0}, kValueParam);
    run("cellSysutilGetSystemParamString", {0x113, 0, 10}, kValueParam);
}

// The zone parameters follow the zone in effect: a zone always in summer time
// reports its standard offset and the summer flag.
TEST_F(SysutilParams, TimeZoneParametersFollowTheHostZone)
{
    // POSIX counts offsets west of Greenwich as positive, so -5:30 means east, and the parameter
    // gives 5 * 60 + 30 = 330 minutes. This zone has no summer rule, so the flag stays 0.
    EnvGuard env{{"TZ", "<+0530>-5:30"}};
    run("cellSysutilGetSystemParamInt", {0x116, kOut}, 0);
    EXPECT_EQ(static_cast<int32_t>(peek_be32(kOut)), 330);
    run("cellSysutilGetSystemParamInt", {0x117, kOut}, 0);
    EXPECT_EQ(peek_be32(kOut), 0u);
}

TEST_F(SysutilParams, BackgroundMusicAndSettingsDialog)
{
    // The argument arrives as 0xFFFFFFFD, and the log must show it as the signed -3.
    EXPECT_EQ(run("cellSysutilEnableBgmPlaybackEx", {static_cast<uint32_t>(-3)}, 0),
        "[cellSysutil] EnableBgmPlaybackEx(-3)\n");
    run("cellSysutilGetBgmPlaybackStatus", {0}, kValueParam);
    run("cellSysutilGetBgmPlaybackStatus", {kOut}, 0);
    // The status record is 40 bytes, all zero; byte 40 is the first that must stay as filled.
    for (uint32_t i = 0; i < 40; ++i)
        ASSERT_EQ(vm_base[kOut + i], 0) << i;
    EXPECT_EQ(vm_base[kOut + 40], 0xEE);

    FakeGuestCaller guest;
    std::vector<fake_guest_call> calls;
    guest.on(0x00A52000, [&](const fake_guest_call& c) {
        calls.push_back(c);
        return 0;
    });
    // The log reports the dialog closed at once, but the guest hears of it only at the next pump,
    // as 0 and its own 0x55.
    EXPECT_EQ(run("cellSysconfOpen", {1, 0x00A52000, 0x55}, 0),
        "[cellSysutil] SysconfOpen(type=1, func=0x00A52000) -> closed\n");
    EXPECT_TRUE(calls.empty());
    log_capture_run(LOG_CAPTURE_OUT, [] { cellSysutilCheckCallback(); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 0u);
    EXPECT_EQ(calls[0].args[1], 0x55u);
}

TEST_F(SysutilParams, SystemCacheMountsUnderTheHdd1Root)
{
    TempDir root;
    EnvGuard env{{"PS3_HDD1_ROOT", root.path().c_str()}};
    // The record starts with a 32-byte id, and the mounted path is written after it at +32.
    // Clearing the id field first also supplies the terminator, since the copy below takes only
    // the 14 characters.
    std::memset(vm_base + kRecord, 0, 32);
    std::memcpy(vm_base + kRecord, "NPWZ37012CACHE", 14);
    const std::string out = run("cellSysCacheMount", {kRecord}, 0);
    // The host directory sits under the root's cache folder, while the guest is told the /dev_hdd1
    // path.
    const std::string dir = root.path() + "/cache/NPWZ37012CACHE";
    EXPECT_EQ(out, "[cellSysutil] SysCacheMount(id='NPWZ37012CACHE')\n"
                   "[cellSysutil] SysCacheMount: host cache dir " + dir + " ready\n");
    EXPECT_TRUE(host_path_is_dir(dir.c_str()));
    EXPECT_EQ(text_at(kRecord + 32), "/dev_hdd1/cache/NPWZ37012CACHE");
    char kept[1056];
    sysutil_cache_path(kept);
    EXPECT_STREQ(kept, "/dev_hdd1/cache/NPWZ37012CACHE");
    run("cellSysCacheMount", {kRecord}, 0);   // already there: ready again
    // Clearing forgets the kept path, which reads back empty, but leaves the directory on the
    // host.
    run("cellSysCacheClear", {}, 0);
    sysutil_cache_path(kept);
    EXPECT_STREQ(kept, "");
    EXPECT_TRUE(host_path_is_dir(dir.c_str())) << "clearing deletes nothing";

    // IDs that are no single path component create and write nothing.
    for (const char* id : {"..", ".", "a/b", "../ESCAPE", ""}) {
        // The checks below name only the call, so the trace is what tells which id failed.
        SCOPED_TRACE(id);
        std::memset(vm_base + kRecord, 0, 32);
        std::memcpy(vm_base + kRecord, id, std::strlen(id));
        // The path field still holds the earlier mount's text, so it is filled again to show that
        // a refusal writes nothing there.
        std::memset(vm_base + kRecord + 32, 0xEE, 136);
        run("cellSysCacheMount", {kRecord}, 0xFFFFFFFF80010002ull);
        EXPECT_EQ(vm_base[kRecord + 32], 0xEE);
    }
    // Where "../ESCAPE" would have landed: one level up from cache, directly under the root. The
    // next line looks for the first part of "a/b" in the same way.
    EXPECT_FALSE(host_path_exists((root.path() + "/ESCAPE").c_str()));
    EXPECT_FALSE(host_path_exists((root.path() + "/cache/a").c_str()));
    run("cellSysCacheMount", {0}, 0xFFFFFFFF80010002ull);
    run("cellSysCacheMount", {0xFFFFFFC0u}, 0xFFFFFFFF80010002ull) ;   // the record would leave guest memory
}

TEST_F(SysutilParams, CacheMountWithoutARootStillAnswers)
{
    // nullptr leaves the variable unset. The guest still gets its path and a 0 result, but the
    // line about a host directory is missing.
    EnvGuard env{{"PS3_HDD1_ROOT", nullptr}};
    std::memset(vm_base + kRecord, 0, 32);
    std::memcpy(vm_base + kRecord, "ABC", 3);
    EXPECT_EQ(run("cellSysCacheMount", {kRecord}, 0), "[cellSysutil] SysCacheMount(id='ABC')\n");
    EXPECT_EQ(text_at(kRecord + 32), "/dev_hdd1/cache/ABC");
}

TEST_F(SysutilParams, BootDisc)
{
    {
        // With the variable unset the call reports a disc boot. The title id itself is not fixed
        // here, only that it has 1 to 9 characters and ends in a zero, which the 0xEE fill would
        // not supply. The block ends this guard before the next one is made.
        EnvGuard env{{"PS3_DISCGAME_BOOT", nullptr}};
        const std::string out = run("cellDiscGameGetBootDiscInfo", {kOut}, 0);
        EXPECT_NE(out.find("  -> disc boot, titleId='"), std::string::npos) << out;
        EXPECT_LE(text_at(kOut).size(), 9u);
        EXPECT_FALSE(text_at(kOut).empty());
    }
    EnvGuard env{{"PS3_DISCGAME_BOOT", "0"}};
    // Asked twice to show that the refusal and its log line are repeated, unlike the language
    // line, which appears once.
    for (int i = 0; i < 2; ++i) {
        const std::string out = run("cellDiscGameGetBootDiscInfo", {kOut}, 0xFFFFFFFF8002BD02ull);
        EXPECT_NE(out.find("[cellSysutil]   -> NOT_DISCBOOT\n"), std::string::npos) << out;
    }
    // PS3_DISCGAME_BOOT is still "0", so the null pointer gets the same code as a real one.
    run("cellDiscGameGetBootDiscInfo", {0}, 0xFFFFFFFF8002BD02ull);
}

} // namespace
