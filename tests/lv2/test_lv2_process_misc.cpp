// The process, tty and device calls, the crash-dump user log areas and the
// interrupt bookkeeping, reached through the filled system-call table and the
// firmware handlers.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_crashdump.h"
#include "runtime/lv2/kernel/lv2_interrupt.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_process_misc.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kOut = 0x10001000;   // a scratch word or record in user memory

// sc() hands back all 64 bits of r3, so an expected error has to be in the same form. A handler's
// 0x8001000D sits in r3 as 0xFFFFFFFF8001000D, and comparing against the bare 32-bit code would
// fail.
uint64_t code(uint32_t c)
{
    return static_cast<uint64_t>(lv2_error(c));
}

class Lv2ProcessMisc : public GuestMemoryTest {
protected:
    // The base class goes first, because the handlers and the poke and peek helpers work on the
    // guest memory it prepares.
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        lv2_register_all_syscalls(g_lv2_syscalls);
    }
    // g_lv2_syscalls is a global that outlives the fixture. It is filled again here so that a
    // handler a test might have swapped out does not stay in place for the next one.
    void TearDown() override
    {
        lv2_register_all_syscalls(g_lv2_syscalls);
        GuestMemoryTest::TearDown();
    }

    // Runs system call `num` through the table with r3..r8 and returns r3.
    static uint64_t sc(uint32_t num, uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0,
                       uint64_t r8 = 0)
    {
        // The call number travels in r11 and the arguments in their own registers. The fifth
        // parameter lands in r8 and r7 is not set, because system call 300 below takes its out
        // address in r8.
        ppu_context ctx = PpuContextBuilder().r(11, num).r(3, r3).r(4, r4).r(5, r5).r(6, r6).r(8, r8).build();
        // The 1 says that the table took the call. It is separate from the call's own result,
        // which the handler leaves in r3 over the first argument.
        EXPECT_EQ(lv2_try_syscall(&ctx), 1) << num;
        return ctx.gpr[3];
    }
};

// ---------------------------------------------------------------------------
// Process calls

TEST_F(Lv2ProcessMisc, ProcessIdIs1001)
{
    EXPECT_EQ(sc(1), 1001u);
}

// The number's prefix picks its base: 0x or 0X is hexadecimal, a leading 0 is octal and anything
// else is decimal. 3538945 is 54 * 65536 + 1, and 54 is 0x36, so the decimal row gives 0x00360001.
// Octal 015400001 is the same number. An unset or empty switch gives the built-in value.
TEST_F(Lv2ProcessMisc, SdkVersionComesFromTheSwitchOrTheBuiltInValue)
{
    const struct {
        const char* value;   // PS3_SDK_VERSION, null = unset
        uint32_t version;
    } cases[] = {
        {nullptr, 0x00350001},
        {"", 0x00350001},
        {"0x00360001", 0x00360001},
        {"0X00470001", 0x00470001},
        {"3538945", 0x00360001},      // decimal
        {"015400001", 0x00360001},    // octal
    };
    for (const auto& c : cases) {
        EnvGuard env;
        if (c.value)
            env.set("PS3_SDK_VERSION", c.value);
        else
            env.unset("PS3_SDK_VERSION");
        // Several rows expect the same version. Without this fill, a call that wrote nothing could
        // pass on the word left by the row before.
        poke_be32(kOut, 0xAAAAAAAA);
        EXPECT_EQ(sc(25, 1001, kOut), 0u) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(peek_be32(kOut), c.version) << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(sc(25, 1001, 0), code(0x8001000D)) << "no place for the version";
    // Four bytes from 0xFFFFFFFE would end at 0x100000001, past the last 32-bit address. The range
    // check therefore has to cover the whole word and not just its first byte.
    EXPECT_EQ(sc(25, 1001, 0xFFFFFFFE), code(0x8001000D)) << "the word leaves the guest space";
}

// This calls the classifier directly and needs no fixture, since it passes addresses as plain
// numbers. The expected values are bare 32-bit codes, unlike the sign-extended results that come
// back through system call 14.
TEST(Lv2LockLineClassify, EveryWindowOfTheAddressSpace)
{
    // Steps over the guard at the bottom of the first stack slot and 0x800 bytes further, so that
    // the address lies in the stack proper and not in its guard.
    const uint32_t stack = PPU_THREAD_STACK_BASE + PPU_THREAD_GUARD + 0x800;   // a created thread's stack
    // Flags are judged at full width before the address counts: 0x100000001 is refused although
    // its low 32 bits are a valid 1. The rows sit on both sides of window edges, such as
    // 0x2FFFFFFF and 0x30000000. In the top window the flag matters too: at 0xF0000000 flag 2 is
    // accepted, while flag 1 gets LV2_EPERM.
    const struct {
        uint32_t ea;
        uint64_t flags;
        uint32_t rc;
    } cases[] = {
        {0x10000000, 0, LV2_EINVAL},          // flags outside 1..3, even on plain memory
        {0x10000000, 4, LV2_EINVAL},
        {0x10000000, 0x100000001ull, LV2_EINVAL},
        {0x00000000, 1, 0},
        {0x10000000, 1, 0},
        {0x2FFFFFFF, 3, 0},
        {0x30000000, 1, LV2_EINVAL},
        {0x40000000, 1, LV2_EINVAL},          // mapped memory is no lock-line target
        {0x5FFFFFFF, 1, LV2_EINVAL},
        {0x60000000, 1, LV2_EINVAL},          // the VM window with no area mapped
        {0x70000000, 1, LV2_EINVAL},
        {0xBFFFFFFF, 1, LV2_EINVAL},
        {0xC0000000, 1, 0},                   // RSX local memory
        {0xCFFFFFFF, 2, 0},
        {stack, 1, LV2_EPERM},
        {stack, 2, LV2_EPERM},
        {0xDF000000, 2, LV2_EPERM},           // callback stacks
        {0xDFFFFFFF, 1, LV2_EPERM},
        {0xE0000000, 1, 0},                   // raw SPU
        {0xEFFFFFFF, 1, 0},
        {0xF0000000, 2, 0},
        {0xF0000000, 1, LV2_EPERM},
        {0xFFFFFFFF, 3, LV2_EPERM},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lv2_spu_lock_line_classify(c.ea, c.flags), c.rc)
            << std::hex << "ea=0x" << c.ea << " flags=" << c.flags;
}

// The 0x60000000 window has no fixed answer. System call 14 looks at the areas mapped at that
// moment, so the test asks about the same address before and after the area is freed.
TEST_F(Lv2ProcessMisc, LockLineQueryFollowsTheVirtualMemoryAreasInUse)
{
    // A failed ASSERT inside the lambda leaves only the lambda. The address check after it is what
    // ends the test when no area was handed out.
    log_capture_run(LOG_CAPTURE_BOTH, [&] { ASSERT_EQ(sc(300, 0x2000000, 0x100000, 0, 0, kOut), 0u); });
    const uint32_t area = peek_be32(kOut);
    ASSERT_GE(area, 0x60000000u);

    // System call 14 takes the low 32 bits of r3 and answers sign-extended.
    EXPECT_EQ(sc(14, 0xFFFFFFFF00000000ull | area, 1), code(LV2_EPERM));
    // The area is 0x2000000 bytes long, so its last byte is at offset 0x1FFFFFF. This line and the
    // next pin the edge to the exact byte: LV2_EPERM inside, LV2_EINVAL one byte further.
    EXPECT_EQ(sc(14, area + 0x1FFFFFF, 2), code(LV2_EPERM)) << "last byte of the area";
    EXPECT_EQ(sc(14, area + 0x2000000, 1), code(LV2_EINVAL)) << "just past the area";
    EXPECT_EQ(sc(14, 0x10000000, 1), 0u);

    // Freeing the area must turn the answer back to LV2_EINVAL. An answer remembered from the
    // mapped state would show up here.
    ASSERT_EQ(sc(301, area), 0u);
    EXPECT_EQ(sc(14, area, 1), code(LV2_EINVAL)) << "unmapped again";
}

// ---------------------------------------------------------------------------
// tty and device calls

TEST_F(Lv2ProcessMisc, TtyReadReadsNothing)
{
    // Fills the count word first, so that the zero read afterwards must have been written by the
    // call.
    poke_be32(kOut, 0xAAAAAAAA);
    EXPECT_EQ(sc(402, 0, 0x10002000, 64, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u);
    EXPECT_EQ(sc(402, 0, 0x10002000, 64, 0), 0u) << "no count word";
}

TEST_F(Lv2ProcessMisc, TtyWriteThroughTheTableWritesTheBytes)
{
    // Six bytes without a terminating zero: the length in r5 alone decides how much is written.
    poke_bytes(0x10002000, "hello\n", 6);
    log_capture_text log = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(sc(403, 0, 0x10002000, 6, kOut), 0u);
        // System call 988 takes the same buffer and length registers. It gets 3 bytes here, which
        // adds "hel" to the output, and an r6 of 0, so the count word keeps the 6 from the call
        // before.
        EXPECT_EQ(sc(988, 0, 0x10002000, 3, 0), 0u);
        // 0xFFFFFFF0 + 0x20 is 0x100000010, beyond the 32-bit space. The captured text below also
        // shows that no part of the refused range was written.
        EXPECT_EQ(sc(403, 0, 0xFFFFFFF0, 0x20, 0), code(LV2_EINVAL)) << "leaves the guest space";
    });
    EXPECT_EQ(log.out, "hello\nhel");
    EXPECT_EQ(peek_be32(kOut), 6u);
}

TEST_F(Lv2ProcessMisc, UsbdReceiveWaits20MsAndReportsNoEvent)
{
    // Covers both 8-byte results and the 8 bytes behind each of them, so that a write that is too
    // long changes a byte the comparison looks at.
    std::memset(vm_base + kOut, 0xFF, 32);
    FakeClock clock;
    EXPECT_EQ(sc(540, 7, kOut, kOut + 16, 0), 0u);
    // One sleep of 20,000,000 ns is expected. Several shorter sleeps with the same total would
    // fail on the call count.
    EXPECT_EQ(clock.sleep_calls(), 1u);
    EXPECT_EQ(clock.slept_ns(), 20000000u);

    const std::vector<uint8_t> got(vm_base + kOut, vm_base + kOut + 32);
    // Builds the expected picture: bytes 0 to 7 and 16 to 23 are zero, while 8 to 15 and 24 to 31
    // keep their 0xFF.
    std::vector<uint8_t> want(32, 0xFF);
    std::fill(want.begin(), want.begin() + 8, 0);
    std::fill(want.begin() + 16, want.begin() + 24, 0);
    EXPECT_EQ(got, want) << "8 zero bytes at each out, nothing else";
}

TEST_F(Lv2ProcessMisc, OpenPsidFromTheSwitchNeeds32HexDigits)
{
    // The first 32 digits, in either case, become four big-endian words, and text after them is
    // ignored. One bad character discards the whole value: the x is the 31st character, yet the
    // first three words are expected to be zero as well.
    const struct {
        const char* value;
        uint32_t words[4];
    } cases[] = {
        {"0123456789ABCDEFfedcba9876543210", {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210}},
        {"0123456789ABCDEFfedcba9876543210tail", {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210}},
        // Without an online identity the fallback is all zeros.
        {"0123456789ABCDEFfedcba987654321", {0, 0, 0, 0}},    // 31 characters
        {"0123456789ABCDEFfedcba98765432x0", {0, 0, 0, 0}},   // not hex
        {nullptr, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        if (c.value)
            env.set("PS3_OPEN_PSID", c.value);
        else
            env.unset("PS3_OPEN_PSID");
        // 20 bytes are filled for a 16-byte result. The fifth word is the sentinel checked after
        // the loop over the words.
        std::memset(vm_base + kOut, 0xAA, 20);
        EXPECT_EQ(sc(872, kOut), 0u);
        for (uint32_t w = 0; w < 4; ++w)
            EXPECT_EQ(peek_be32(kOut + w * 4), c.words[w]) << (c.value ? c.value : "(unset)") << " word " << w;
        EXPECT_EQ(peek_be32(kOut + 16), 0xAAAAAAAAu) << "16 bytes only";
    }
    // A zero out address counts as success here, whereas system call 25 above answers an error for
    // it.
    EXPECT_EQ(sc(872, 0), 0u) << "no out";
}

// ---------------------------------------------------------------------------
// Crash-dump user log areas

uint64_t set_area(uint64_t index, uint32_t record)
{
    // Calls the handler directly and not through the table. Just the first two arguments carry
    // meaning for these tests, and the other six are zero.
    return sys_crash_dump_set_user_log_area(index, record, 0, 0, 0, 0, 0, 0);
}

uint64_t get_area(uint64_t index, uint32_t dst)
{
    return sys_crash_dump_get_user_log_area(index, dst, 0, 0, 0, 0, 0, 0);
}

// Builds on the process fixture for its guest memory. The source record and the destination lie
// 0x1000 apart, so reading an area back cannot overwrite the record it was set from.
class Lv2CrashDump : public Lv2ProcessMisc {
protected:
    static constexpr uint32_t kRecord = 0x10003000;
    static constexpr uint32_t kDst = 0x10004000;

    // The name is taken as an array of exactly 17 characters, so a literal compiles only if it has
    // 16 bytes plus its terminator. The terminator is not copied. The record is 24 bytes: the
    // name, then the address at 16 and the size at 20, both big-endian.
    static void put_record(const char (&name)[LV2_LOG_AREA_NAME + 1], uint32_t ea, uint32_t size)
    {
        poke_bytes(kRecord, name, LV2_LOG_AREA_NAME);
        poke_be32(kRecord + 16, ea);
        poke_be32(kRecord + 20, size);
    }
    // The explicit length keeps the bytes after the first zero. A string built from the pointer
    // alone would stop there and hide a change in the rest of the name.
    static std::string dst_name() { return std::string(reinterpret_cast<const char*>(vm_base + kDst), 16); }
};

TEST_F(Lv2CrashDump, AnAreaSetIsReadBackAndLogged)
{
    // The name ends at its first zero, but eight more bytes follow it in the field. They must come
    // back as they were, so the field is copied whole and not treated as a string.
    put_record("gamelog\0\x01\x02\x03\x04\x05\x06\x07\x08", 0x10100000, 0x4000);
    log_capture_text log = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(set_area(5, kRecord), 0u); });
    EXPECT_EQ(log.out, "[sys_crashdump] user log area 5: ea=0x10100000 size=16384\n");

    EXPECT_EQ(get_area(5, kDst), 0u);
    EXPECT_EQ(dst_name(), std::string("gamelog\0\x01\x02\x03\x04\x05\x06\x07\x08", 16)) << "name kept unchanged";
    EXPECT_EQ(peek_be32(kDst + 16), 0x10100000u);
    EXPECT_EQ(peek_be32(kDst + 20), 0x4000u);

    // An area never set reads as zeros over whatever the destination held.
    std::memset(vm_base + kDst, 0xAA, 28);
    EXPECT_EQ(get_area(6, kDst), 0u);
    EXPECT_EQ(dst_name(), std::string(16, '\0'));
    EXPECT_EQ(peek_be32(kDst + 16), 0u);
    EXPECT_EQ(peek_be32(kDst + 20), 0u);
    EXPECT_EQ(peek_be32(kDst + 24), 0xAAAAAAAAu) << "24 bytes only";
}

// The index is cut to its low byte before the range check. 0x100 becomes 0 and 0x17F becomes 127,
// both valid, while 0x1FF becomes 0xFF, which has bit 7 set and is refused like 128.
TEST_F(Lv2CrashDump, IndexTakesTheLowByteAndRefusesBit7)
{
    put_record("idx\0............", 0x10200000, 16);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(set_area(0x100, kRecord), 0u) << "0x100 is index 0";
        EXPECT_EQ(set_area(127, kRecord), 0u);
        EXPECT_EQ(set_area(128, kRecord), code(LV2_EINVAL));
        EXPECT_EQ(set_area(0x1FF, kRecord), code(LV2_EINVAL));
    });
    EXPECT_EQ(get_area(0, kDst), 0u);
    EXPECT_EQ(peek_be32(kDst + 16), 0x10200000u);
    EXPECT_EQ(get_area(0x17F, kDst), 0u) << "0x17F is index 127";
    EXPECT_EQ(peek_be32(kDst + 16), 0x10200000u);
    EXPECT_EQ(get_area(128, kDst), code(LV2_EINVAL));
}

TEST_F(Lv2CrashDump, RefusedRecordsLeaveTheAreaAsItWas)
{
    // A name needs a zero somewhere in its 16 bytes, and address 0 goes only with size 0. The end
    // may touch the 4 GiB but not pass it: 0xFFFFF000 + 0x1000 is exactly 0x100000000 and is
    // taken, while a size of 0x1001 goes one byte further and is refused.
    const struct {
        const char* what;
        char name[LV2_LOG_AREA_NAME + 1];
        uint32_t ea, size;
        uint64_t rc;
    } cases[] = {
        {"16-byte name without a zero", "0123456789abcdef", 0x10100000, 16, code(LV2_EINVAL)},
        {"address 0 with a size", "nul\0............", 0, 4, code(LV2_EINVAL)},
        {"area past the 4 GiB", "top\0............", 0xFFFFF000, 0x1001, code(LV2_EINVAL)},
        {"area ending at the 4 GiB", "top\0............", 0xFFFFF000, 0x1000, 0},
        {"empty area", "none\0...........", 0, 0, 0},
        {"15 name bytes and a zero", "0123456789abcde\0", 0x10100000, 16, 0},
    };
    for (const auto& c : cases) {
        host_state_reset_floor(host_floor::lv2);   // each case starts with no area set
        put_record(c.name, c.ea, c.size);
        log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(set_area(9, kRecord), c.rc) << c.what; });
        // Reading back succeeds even after a refused set, because an area that was not set reads
        // as zeros. A refused record that had been stored in part would show up in the fields
        // below.
        ASSERT_EQ(get_area(9, kDst), 0u);
        const bool taken = c.rc == 0;
        EXPECT_EQ(dst_name(), taken ? std::string(c.name, 16) : std::string(16, '\0')) << c.what;
        EXPECT_EQ(peek_be32(kDst + 16), taken ? c.ea : 0u) << c.what;
        EXPECT_EQ(peek_be32(kDst + 20), taken ? c.size : 0u) << c.what;
    }
}

TEST_F(Lv2CrashDump, RecordsOutsideTheGuestSpaceAreRefused)
{
    EXPECT_EQ(set_area(1, 0), code(LV2_EINVAL));
    // Only 16 bytes are left from 0xFFFFFFF0 to the top, too few for the 24-byte record.
    EXPECT_EQ(set_area(1, 0xFFFFFFF0), code(LV2_EINVAL)) << "record runs past the 4 GiB";
    EXPECT_EQ(get_area(1, 0), code(LV2_EINVAL));
    EXPECT_EQ(get_area(1, 0xFFFFFFF0), code(LV2_EINVAL)) << "record runs past the 4 GiB";
}

// ---------------------------------------------------------------------------
// Interrupt bookkeeping

uint64_t tag_create(uint32_t out, uint32_t cls = 0)
{
    // The class is the third argument of the handler, and the tests see it again in the log line.
    return sys_interrupt_tag_create(out, 0, cls, 0, 0, 0, 0, 0);
}

uint64_t thread_establish(uint32_t out, uint32_t tag)
{
    // The third and fourth arguments are fixed fillers, and no expected result or log line depends
    // on them.
    return sys_interrupt_thread_establish(out, tag, 0x10000, 0x55, 0, 0, 0, 0);
}

using Lv2Interrupt = Lv2ProcessMisc;

TEST_F(Lv2Interrupt, TagsAreTheLowestFreeEntriesOf32)
{
    // The calls write log lines to standard output, so the whole run is captured to keep them out
    // of the test's own output.
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        for (uint32_t i = 0; i < LV2_INTERRUPT_TAGS; ++i) {
            poke_be32(kOut, 0xAAAAAAAA);
            ASSERT_EQ(tag_create(kOut), 0u) << i;
            EXPECT_EQ(peek_be32(kOut), i);
        }
        EXPECT_EQ(tag_create(kOut), code(0x80010804)) << "the 33rd";
        // Tag 7 is freed from the middle of a full table. The next create must then find that one
        // gap, since the other 31 entries are taken.
        EXPECT_EQ(sys_interrupt_tag_destroy(7, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(tag_create(kOut), 0u);
        EXPECT_EQ(peek_be32(kOut), 7u) << "a destroyed tag is handed out again";
    });
}

// The order of the steps matters. The first establish fails because no tag exists yet, and the
// create after it brings tag 0 into use for the null-out check.
TEST_F(Lv2Interrupt, CallsOnTagsAndThreadsNotInUseAreRefused)
{
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(tag_create(0), code(0x80010803));
        EXPECT_EQ(thread_establish(kOut, 5), code(0x80010805)) << "tag 5 never created";
        ASSERT_EQ(tag_create(kOut), 0u);
        EXPECT_EQ(thread_establish(0, 0), code(0x80010803));
        // 32 is the first number past the tags 0 to 31, just as 16 below is the first past the
        // threads 0 to 15.
        EXPECT_EQ(thread_establish(kOut, 32), code(0x80010805));
        EXPECT_EQ(sys_interrupt_tag_destroy(32, 0, 0, 0, 0, 0, 0, 0), code(0x80010805));
        EXPECT_EQ(sys_interrupt_tag_destroy(0, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(sys_interrupt_tag_destroy(0, 0, 0, 0, 0, 0, 0, 0), code(0x80010805)) << "twice";
        EXPECT_EQ(thread_establish(kOut, 0), code(0x80010805)) << "tag destroyed";
        // The establish attempts above all failed, so thread 0 was not booked and there is nothing
        // to disestablish.
        EXPECT_EQ(sys_interrupt_thread_disestablish(0, 0, 0, 0, 0, 0, 0, 0), code(0x80010805));
        EXPECT_EQ(sys_interrupt_thread_disestablish(16, 0, 0, 0, 0, 0, 0, 0), code(0x80010805));
    });
}

TEST_F(Lv2Interrupt, SixteenThreadsAreBookedAndLogged)
{
    log_capture_text log = log_capture_run(LOG_CAPTURE_OUT, [&] {
        ASSERT_EQ(tag_create(kOut, 3), 0u);
        for (uint32_t i = 0; i < LV2_INTERRUPT_THREADS; ++i) {
            // The thread number goes to the word after the tag's, so the two results stay apart.
            // All 16 threads are booked on the one tag 0.
            ASSERT_EQ(thread_establish(kOut + 4, 0), 0u) << i;
            EXPECT_EQ(peek_be32(kOut + 4), i);
        }
        EXPECT_EQ(thread_establish(kOut + 4, 0), code(0x80010804)) << "the 17th";
        EXPECT_EQ(sys_interrupt_thread_disestablish(15, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(sys_interrupt_thread_eoi(0, 0, 0, 0, 0, 0, 0, 0), 0u);
        // Destroying the tag succeeds although threads 0 to 14 are still booked on it.
        EXPECT_EQ(sys_interrupt_tag_destroy(0, 0, 0, 0, 0, 0, 0, 0), 0u);
    });
    std::string want = "[sys_interrupt] tag_create(class=3)\n";
    // 17 lines for 16 bookings: the refused attempt is logged as well, so the line is written
    // whatever the outcome. The eoi call adds no line.
    for (int i = 0; i < 17; ++i)
        want += "[sys_interrupt] thread_establish(tag=0)\n";
    want += "[sys_interrupt] thread_disestablish(15)\n[sys_interrupt] tag_destroy(0)\n";
    EXPECT_EQ(log.out, want);
}

TEST_F(Lv2Interrupt, ConcurrentCreatorsNeverShareATag)
{
    static constexpr uint32_t kThreads = 4;
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                // Each creator makes 32 / 4 = 8 tags and writes them to 8 words of its own. Thread
                // 3's last one goes to word 3 * 8 + 7 = 31, so no two threads store to the same
                // place.
                for (uint32_t i = 0; i < LV2_INTERRUPT_TAGS / kThreads; ++i)
                    EXPECT_EQ(tag_create(kOut + (t * 8 + i) * 4), 0u);
            });
        for (std::thread& th : threads)
            th.join();
    });
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < LV2_INTERRUPT_TAGS; ++i)
        ids.insert(peek_be32(kOut + i * 4));
    // 32 different numbers of which the largest is 31 can only be 0 to 31, so no tag was handed
    // out twice and none lies out of range.
    EXPECT_EQ(ids.size(), LV2_INTERRUPT_TAGS);
    EXPECT_EQ(*ids.rbegin(), LV2_INTERRUPT_TAGS - 1);
}

} // namespace
