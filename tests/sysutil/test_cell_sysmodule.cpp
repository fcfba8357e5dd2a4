// cellSysmodule's slots and the Ex calls' lists, and cellUserInfo's one user:
// what each call writes, and that nothing is written past what it may.
#include "runtime/sysutil/cell_sysmodule.h"

#include "runtime/sysutil/sysutil_events.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// r3 is compared as a full 64-bit value, so each code is written as the 32-bit error
// sign-extended, with the upper half all ones.
constexpr uint64_t kUnknown = 0xFFFFFFFF80012002ull;
constexpr uint64_t kUnloaded = 0xFFFFFFFF80012003ull;
constexpr uint64_t kParam = 0xFFFFFFFF8002B203ull;
constexpr uint64_t kNoUser = 0xFFFFFFFF8002B204ull;
constexpr uint32_t kOut = 0x00A10000;

class CellSysmodule : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        // 0xEE differs from the zeros the calls write as padding and terminators, so an untouched
        // byte can be told from a cleared one.
        std::memset(vm_base + kOut, 0xEE, 256);
    }
};

// Ids 0x00 to 0xFF are their own slot, and 0xF000 to 0xF0FF map to 0x100 plus the low byte, so
// 0xF035 gives 0x135. Anything else is -1. 0x1000A and 0x1F035 would pass as 0x0A and 0xF035 if
// the id were cut to 16 bits.
TEST_F(CellSysmodule, SlotsFollowTheWholeThirtyTwoBitId)
{
    const struct {
        uint32_t id;
        int32_t slot;
    } cases[] = {
        {0x00, 0}, {0x0A, 0x0A}, {0xFF, 0xFF}, {0x100, -1}, {0xEFFF, -1}, {0xF000, 0x100}, {0xF035, 0x135},
        {0xF0FF, 0x1FF}, {0xF100, -1}, {0x1000A, -1}, {0x1F035, -1}, {0xFFFFFFFF, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sysmodule_slot(c.id), c.slot) << std::hex << c.id;
    EXPECT_STREQ(sysmodule_id_to_name(0x0A), "CELL_SYSMODULE_SPURS");
    EXPECT_STREQ(sysmodule_id_to_name(0xF035), "CELL_SYSMODULE_SYSUTIL_NP_TROPHY");
    EXPECT_STREQ(sysmodule_id_to_name(0x1000A), "UNKNOWN");
}

// The rows share one table of loaded modules, so their order matters. Loads are not counted: two
// loads of 0x0A are undone by a single unload, and the next unload answers kUnloaded.
TEST_F(CellSysmodule, LoadUnloadAndAsk)
{
    // The Ex calls answer by their own list, not by slot: 0xF0FF has slot 0x1FF and 0x0A is a
    // valid plain id, yet both are unknown to them. 0xF020 is on that list, so unloading it gives
    // kUnloaded although loading it gives kUnknown.
    const struct {
        const char* call;
        uint64_t id;
        uint64_t r3;
    } steps[] = {
        {"cellSysmoduleIsLoaded", 0x0A, kUnloaded},
        {"cellSysmoduleLoadModule", 0x0A, 0},
        {"cellSysmoduleLoadModule", 0x0A, 0},   // loading again is fine
        {"cellSysmoduleIsLoaded", 0x0A, 0},
        {"cellSysmoduleIsLoaded", 0x1000A, kUnknown},   // not slot 0x0A
        {"cellSysmoduleUnloadModule", 0x1000A, kUnknown},
        {"cellSysmoduleUnloadModule", 0x0A, 0},
        {"cellSysmoduleUnloadModule", 0x0A, kUnloaded},
        {"cellSysmoduleLoadModule", 0x100, kUnknown},
        {"cellSysmoduleLoadModule", 0xF100, kUnknown},
        // 0xF035 shares slot 0x135 between the plain and the Ex calls.
        {"cellSysmoduleLoadModule", 0xF035, 0},
        {"cellSysmoduleIsLoadedEx", 0xF035, 0},
        {"cellSysmoduleUnloadModuleEx", 0xF035, 0},
        {"cellSysmoduleIsLoaded", 0xF035, kUnloaded},
        // On the extended list, yet refused by LoadModuleEx.
        {"cellSysmoduleLoadModuleEx", 0xF020, kUnknown},
        {"cellSysmoduleLoadModuleEx", 0xF024, kUnknown},
        {"cellSysmoduleLoadModuleEx", 0xF03E, kUnknown},
        {"cellSysmoduleLoadModuleEx", 0xF021, 0},
        {"cellSysmoduleLoadModuleEx", 0xF053, kUnknown},   // not on the list
        {"cellSysmoduleUnloadModuleEx", 0xF020, kUnloaded},
        {"cellSysmoduleUnloadModuleEx", 0xF0FF, kUnknown},
        {"cellSysmoduleIsLoadedEx", 0xF021, 0},
        {"cellSysmoduleIsLoadedEx", 0xF057, kUnknown},
        {"cellSysmoduleIsLoadedEx", 0x0A, kUnknown},
        {"cellSysmoduleInitialize", 0, 0},
        {"cellSysmoduleFinalize", 0, 0},
    };
    for (const auto& s : steps)
        EXPECT_EQ(call_r3(s.call, {s.id}), s.r3) << s.call << " 0x" << std::hex << s.id;
}

TEST_F(CellSysmodule, TheOneUser)
{
    EXPECT_EQ(call_r3("cellUserInfoGetStat", {1, 0}), kParam);
    EXPECT_EQ(call_r3("cellUserInfoGetStat", {2, kOut}), kNoUser);
    EXPECT_EQ(vm_base[kOut], 0xEE) << "nothing written for an unknown user";
    EXPECT_EQ(call_r3("cellUserInfoGetStat", {1, kOut}), 0u);
    // The record is 68 bytes: the user id in the first word, then a 64-byte name. The loop below
    // starts at 8, the name's terminator, and byte 68 is the first that must stay untouched.
    EXPECT_EQ(peek_be32(kOut), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kOut + 4), "User");
    for (uint32_t i = 8; i < 68; ++i)
        ASSERT_EQ(vm_base[kOut + i], 0) << "the name zero-padded to 64 bytes, at " << i;
    EXPECT_EQ(vm_base[kOut + 68], 0xEE);

    // Filled again so that nothing left by GetStat can pass for output of GetList.
    std::memset(vm_base + kOut, 0xEE, 256);
    // The count goes to +0, sixteen ids to +4 up to +0x44, and the selected user to +0x48, so the
    // three outputs do not overlap.
    EXPECT_EQ(call_r3("cellUserInfoGetList", {kOut, kOut + 4, kOut + 0x48}), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
    EXPECT_EQ(peek_be32(kOut + 4), 1u);
    for (uint32_t i = 1; i < 16; ++i)
        EXPECT_EQ(peek_be32(kOut + 4 + 4 * i), 0u);
    EXPECT_EQ(peek_be32(kOut + 0x48), 1u);
    // Each output pointer may be null; with all three null the call still succeeds.
    EXPECT_EQ(call_r3("cellUserInfoGetList", {0, 0, 0}), 0u);

    EXPECT_EQ(call_r3("cellUserInfoSelectUser_ListGet", {0}), kParam);
    EXPECT_EQ(call_r3("cellUserInfoSelectUser_ListGet", {kOut + 0x80}), 0u);
    EXPECT_EQ(peek_be32(kOut + 0x80), 1u);
    EXPECT_EQ(call_r3("cellUserInfoEnableOverlay", {1}), 0u);
}

// At most the path's 24 bytes, cut to what the size leaves room for.
TEST_F(CellSysmodule, HomeDirWritesWhatFitsAndItsZero)
{
    // The path is 23 characters and 24 bytes with its zero, so 24 is the smallest size that holds
    // it whole. Size 10 leaves nine characters, size 1 only the zero, and size 0 has no room even
    // for that and is refused. 0xFFFFFFFF reaches past the guest space from kOut but must still
    // succeed.
    const std::string path = "/dev_hdd0/home/00000001";
    const struct {
        uint32_t size;
        uint64_t r3;
        std::string text;
    } cases[] = {
        {0, kParam, ""}, {1, 0, ""}, {10, 0, "/dev_hdd0"}, {24, 0, path}, {0xFFFFFFFF, 0, path},
    };
    for (const auto& c : cases) {
        // Without a fresh fill, the previous row's longer or shorter text would spoil the check
        // for bytes past the zero.
        std::memset(vm_base + kOut, 0xEE, 256);
        EXPECT_EQ(call_r3("cellUserInfoGetHomeDir", {1, kOut, c.size}), c.r3) << c.size;
        if (c.r3 != 0) {
            EXPECT_EQ(vm_base[kOut], 0xEE);
            // After a refusal the buffer is still all 0xEE, with no zero to end a string read.
            continue;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + kOut)), c.text) << c.size;
        EXPECT_EQ(vm_base[kOut + c.text.size() + 1], 0xEE) << "nothing past the zero, size " << c.size;
    }
    EXPECT_EQ(call_r3("cellUserInfoGetHomeDir", {1, 0, 10}), kParam);
    EXPECT_EQ(call_r3("cellUserInfoGetHomeDir", {2, kOut, 10}), kNoUser);
}

// The selection answers at the next pump, never inside the call.
TEST_F(CellSysmodule, SelectionCallbackRunsAtTheNextPump)
{
    // Only a key for the fake caller: a call to this address runs the lambda below, and no guest
    // code is needed there.
    constexpr uint32_t kCallback = 0x00A20000;
    FakeGuestCaller guest;
    std::vector<fake_guest_call> calls;
    guest.on(kCallback, [&](const fake_guest_call& c) {
        calls.push_back(c);
        return 0;
    });
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call_r3("cellUserInfoSelectUser_ListSet", {0, 0, 0, 0x1234}), 0u) << "no callback: nothing queued";
        EXPECT_EQ(call_r3("cellUserInfoSelectUser_ListSet", {0, 0, kCallback, 0x1234}), 0u);
        EXPECT_TRUE(calls.empty()) << "not inside the call";
        // Pumped twice so that the single recorded call also shows that an event is dropped once
        // delivered.
        cellSysutilCheckCallback();
        cellSysutilCheckCallback();
    });
    ASSERT_EQ(calls.size(), 1u);
    // The callback gets a 0 result, the id of the one user, and the caller's own 0x1234 passed
    // through unchanged.
    EXPECT_EQ(calls[0].args[0], 0u);
    EXPECT_EQ(calls[0].args[1], 1u);
    EXPECT_EQ(calls[0].args[2], 0x1234u);
}

} // namespace
