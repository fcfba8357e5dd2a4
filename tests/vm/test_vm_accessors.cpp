// Slow-path accessors, runtime store writers and the checked span.
#include "runtime/gcm/gcm_sync.h"
#include "runtime/host/host_vm.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_observe.h"
#include "runtime/spu/spu_pending_probe.h"
#include "runtime/spu/spu_reservation.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

class VmAccessors : public GuestMemoryTest {};

TEST_F(VmAccessors, FirstTouchAnywhereReadsZeroThenHoldsBigEndianData)
{
    // The addresses lie far apart across the guest space. The 64-bit read comes first and must
    // find zeros; the narrower reads then pick bytes out of 11 22 33 44, so offset 2 gives 0x3344
    // and offset 1 gives 0x22.
    for (uint32_t ea : {0x00010000u, 0x12345678u, 0x7FFFFFF0u, 0xBFFF0000u, 0xDFFFFFF8u}) {
        EXPECT_EQ(vm_read64(ea), 0u) << std::hex << ea;
        vm_write32(ea, 0x11223344u);
        EXPECT_EQ(vm_base[ea], 0x11) << std::hex << ea;
        EXPECT_EQ(vm_read32(ea), 0x11223344u);
        EXPECT_EQ(vm_read16(ea + 2), 0x3344u);
        EXPECT_EQ(vm_read8(ea + 1), 0x22u);
    }
}

TEST_F(VmAccessors, WidthsRoundTripAndStoreBigEndianAcrossUnalignedAddresses)
{
    // An odd address puts the value across word boundaries. Big-endian order places the high half,
    // 0x01020304, at the lower address.
    vm_write64(0x10001, 0x0102030405060708ull);
    EXPECT_EQ(peek_be32(0x10001), 0x01020304u);
    EXPECT_EQ(peek_be32(0x10005), 0x05060708u);
    EXPECT_EQ(vm_read64(0x10001), 0x0102030405060708ull);
    vm_write16(0x10013, 0xBEEF);
    EXPECT_EQ(vm_read16(0x10013), 0xBEEFu);
    vm_write8(0x10020, 0x7F);
    EXPECT_EQ(vm_read8(0x10020), 0x7Fu);
}

// The field stored says whether the first byte at ea holds the value after a store of the given
// width.
struct null_store_case {
    uint32_t ea;
    int width;
    bool stored;
};

TEST_F(VmAccessors, StoresBelow0x1000AreDroppedAndTheRestOfTheNullAreaIsStored)
{
    // The cases sit on both sides of the edge: the last word and last byte below 0x1000 are
    // dropped, while 0x1000 itself is stored.
    const null_store_case cases[] = {
        {0x0000, 4, false}, {0x0800, 4, false}, {0x0FFC, 4, false}, {0x0FFF, 1, false}, {0x0800, 8, false},
        {0x0800, 2, false}, {0x1000, 4, true},  {0x1800, 4, true},  {0xFFF0, 8, true},  {0x1800, 1, true},
    };
    for (const null_store_case& c : cases) {
        // Without this, bytes left by an earlier case at the same address could pass for a store.
        kit_guest_memory_clear();
        switch (c.width) {
        case 1: vm_write8(c.ea, 0xAB); break;
        case 2: vm_write16(c.ea, 0xABAB); break;
        case 4: vm_write32(c.ea, 0xABABABAB); break;
        default: vm_write64(c.ea, 0xABABABABABABABABull); break;
        }
        // The stored values repeat 0xAB in each byte, so looking at one byte is enough for all
        // four widths.
        EXPECT_EQ(vm_base[c.ea] == 0xAB, c.stored) << std::hex << "ea " << c.ea << " width " << c.width;
    }
}

TEST_F(VmAccessors, NullWriteSwitchZeroLetsLowStoresThrough)
{
    EnvGuard env;
    env.set("PS3_NULL_WRITE", "0");
    vm_write32(0x0800, 0xCAFEF00Du);
    EXPECT_EQ(peek_be32(0x0800), 0xCAFEF00Du);
}

TEST_F(VmAccessors, RuntimeStoresIgnoreTheNullArea)
{
    // The vm_rt writers are a separate path from the plain accessors and do not drop low
    // addresses, with no switch needed.
    vm_rt::vm_write32(0x0800, 0x01020304u);
    EXPECT_EQ(peek_be32(0x0800), 0x01020304u);
}

TEST_F(VmAccessors, GcmReferenceWordReadPollsThePublisherUnlessSwitchedOff)
{
    const uint32_t ref = ppu_hle_inject_base + 0x2008;
    poke_be32(ref, 7);
    // The poll counter is compared as a difference, so polls made before this point do not matter.
    uint64_t before = gcm_ref_stats_now().polls;
    EXPECT_EQ(vm_read32(ref), 7u);
    EXPECT_EQ(gcm_ref_stats_now().polls, before + 1);
    vm_read32(ref + 4);
    vm_read16(ref);
    vm_read64(ref);
    EXPECT_EQ(gcm_ref_stats_now().polls, before + 1) << "only 32-bit reads of the word itself poll";

    EnvGuard env;
    env.set("GCM_REFPOLL", "0");
    kit_guest_memory_clear();
    // The word is poked again because the clear zeroed it; reading 9 shows that switching the poll
    // off leaves the value itself readable.
    poke_be32(ref, 9);
    before = gcm_ref_stats_now().polls;
    EXPECT_EQ(vm_read32(ref), 9u);
    EXPECT_EQ(gcm_ref_stats_now().polls, before);
}

TEST_F(VmAccessors, RawSpuRegisterWindowIsOfferedOnlyForRegisterOffsets)
{
    struct raw_case {
        uint32_t ea;
        bool offered;
    };
    // Offered addresses have 0x40000, 0x44004, 0x80000 or 0xC0000 in their low 20 bits. 0xE0000000
    // and 0xE0030000 lie below offset 0x40000, 0xE0640000 has a matching offset but is too high,
    // and 0xDFF40000 is below 0xE0000000.
    const raw_case cases[] = {
        {0xE0040000, true},  {0xE0044004, true}, {0xE0080000, true}, {0xE05C0000, true},
        {0xE0000000, false}, {0xE0030000, false}, {0xE0640000, false}, {0xDFF40000, false},
    };
    for (const raw_case& c : cases) {
        // The value goes straight into memory, so reading it back shows that the accessor fell
        // through after offering the access.
        poke_be32(c.ea, 0x55AA55AAu);
        // These counters record offers, not successes, which is why they can rise while the load
        // still comes from memory.
        uint32_t loads = g_spu_pending_calls.raw_load.load();
        uint32_t stores = g_spu_pending_calls.raw_store.load();
        EXPECT_EQ(vm_read32(c.ea), 0x55AA55AAu) << "an unserved register read falls through to memory";
        vm_write32(c.ea, 1);
        EXPECT_EQ(g_spu_pending_calls.raw_load.load() - loads, c.offered ? 1u : 0u) << std::hex << c.ea;
        EXPECT_EQ(g_spu_pending_calls.raw_store.load() - stores, c.offered ? 1u : 0u) << std::hex << c.ea;
        EXPECT_EQ(peek_be32(c.ea), 1u) << "the register store also reaches memory";
        // Other widths never go to the window.
        loads = g_spu_pending_calls.raw_load.load();
        vm_read16(c.ea);
        vm_read64(c.ea);
        vm_write64(c.ea, 0);
        EXPECT_EQ(g_spu_pending_calls.raw_load.load(), loads);
    }
}

TEST_F(VmAccessors, ForcedReadValueAppliesToByteAndWordReadersOnly)
{
    // The address is parsed as hex even without a prefix: "10100" means 0x10100.
    EnvGuard env;
    env.set("PPU_FORCE_READ_ADDR", "10100");
    env.set("PPU_FORCE_READ_VAL", "0xDEADBEEF");
    kit_guest_memory_clear();
    poke_be32(0x10100, 0x01020304u);
    EXPECT_EQ(vm_read32(0x10100), 0xDEADBEEFu);
    // A byte reader gets the low 8 bits of the forced value, 0xEF, and not the 0xDE that
    // big-endian memory would hold at this address.
    EXPECT_EQ(vm_read8(0x10100), 0xEFu);
    EXPECT_EQ(vm_read16(0x10100), 0x0102u);
    // The 64-bit reader sees the poked word followed by untouched zeros, and so shows what memory
    // really contains.
    EXPECT_EQ(vm_read64(0x10100), 0x0102030400000000ull);
    EXPECT_EQ(vm_read32(0x10104), 0u);
}

TEST_F(VmAccessors, NonzeroLimitBoundsEveryAccessor)
{
    // An access is allowed when its last byte lies below the limit. A 4-byte read at 0x1FFFC ends
    // exactly at 0x20000 and passes; one at 0x1FFFD would end at 0x20001 and reads 0.
    ppu_vm_size = 0x20000;
    poke_be32(0x1FFFC, 0xAABBCCDDu);
    EXPECT_EQ(vm_read32(0x1FFFC), 0xAABBCCDDu);
    EXPECT_EQ(vm_read32(0x1FFFD), 0u);
    EXPECT_EQ(vm_read8(0x1FFFF), 0xDDu);
    EXPECT_EQ(vm_read8(0x20000), 0u);
    // 0x1FFF9 + 8 is 0x20001, one byte too far, so the whole read gives 0 and not a partial value.
    EXPECT_EQ(vm_read64(0x1FFF9), 0u);
    vm_write32(0x1FFFE, 0x11111111u);
    EXPECT_EQ(peek_be32(0x1FFFC), 0xAABBCCDDu) << "a store crossing the limit is dropped";
    vm_write8(0x1FFFF, 0x11);
    EXPECT_EQ(vm_base[0x1FFFF], 0x11);
    // Near the top of the 32-bit space, ea + width must not wrap.
    ppu_vm_size = 0xFFFFFFFFu;
    // In 32 bits 0xFFFFFFFE + 4 is 2, which would look like an address well inside the limit.
    EXPECT_EQ(vm_read32(0xFFFFFFFEu), 0u);
}

TEST_F(VmAccessors, StoresToMarkedLinesNotifyUnderTheLockLine)
{
    uint64_t notes = spu_coh_notifications();
    vm_write32(0x30000, 1);
    vm_rt::vm_write32(0x30000, 1);
    EXPECT_EQ(spu_coh_notifications(), notes) << "no bitmap published";

    // Marking any line publishes the bitmap. A line is 128 bytes, so this one covers 0x30080 to
    // 0x300FF, and the next two checks probe the bytes just outside it.
    ASSERT_TRUE(spu_coh_mark_line(0x30080));
    EXPECT_TRUE(spu_coh_is_reserved(0x300FF));
    EXPECT_FALSE(spu_coh_is_reserved(0x3007F));
    EXPECT_FALSE(spu_coh_is_reserved(0x30100));

    vm_write32(0x30000, 2);   // published but clear
    EXPECT_EQ(spu_coh_notifications(), notes);
    // The first three stores start inside the marked line and each notify once. The 8-byte store
    // at 0x3007C reaches to 0x30083 but starts in the line before, so the total is 3 and not 4.
    vm_write32(0x30080, 3);
    vm_write8(0x300FF, 3);
    vm_rt::vm_write64(0x300F8, 3);
    vm_rt::vm_write64(0x3007C, 3);   // starts in the clear line: only the first byte's line counts
    EXPECT_EQ(spu_coh_notifications(), notes + 3);
    EXPECT_EQ(g_lockline.load(), 0) << "the lock line is released";
}

// Each diagnostic word keeps its bits of the gate word that the accessors'
// common case tests in its place: set while the word is nonzero, whatever the
// value, and clear once it is 0 again.
TEST_F(VmAccessors, EachDiagnosticWordSendsAccessesToTheFullPathThroughItsGateBits)
{
    // A captureless lambda converts to this plain function pointer, which lets one table drive
    // words of different types. The field bits is the full gate value expected while just this
    // word is set.
    struct row {
        const char* name;
        void (*set)(int32_t v);
        uint32_t bits;
    };
    const row rows[] = {
        {"store watch", [](int32_t v) { g_vm_store_watch = v; }, VM_STORE_GATE_WATCH},
        {"atomic-address watch", [](int32_t v) { g_barrier_sync_watch = static_cast<uint32_t>(v); },
         VM_STORE_GATE_BARRIER},
        {"null-write sweep", [](int32_t v) { g_null_sweep_hi.store(v, std::memory_order_release); },
         VM_STORE_GATE_SWEEP},
        {"value diagnostics", [](int32_t v) { g_vm_diag_active.store(v, std::memory_order_relaxed); },
         VM_STORE_GATE_VALUES | VM_READ_GATE_VALUES},
        {"read watch", [](int32_t v) { g_vm_read_watch = v; }, VM_READ_GATE_WATCH},
    };
    // Every word clear, reads decided plain: the gate word is 0.
    for (const row& r : rows)
        r.set(0);
    EXPECT_EQ(vm_read32(0x10000), 0u);   // decides the read switches
    ASSERT_EQ(g_vm_gates.load(), 0u);
    for (const row& r : rows) {
        for (int32_t v : {1, -1, 0x10003000}) {
            r.set(v);
            // The whole gate word is compared, not a masked part, so a word that also raised
            // another word's bits would fail here.
            EXPECT_EQ(g_vm_gates.load(), r.bits) << r.name << " " << v;
        }
        r.set(0);
        EXPECT_EQ(g_vm_gates.load(), 0u) << r.name;
    }
    // Two words at once: clearing one keeps the other's bits.
    g_vm_store_watch = 1;
    // The value diagnostics own one store bit and one read bit, so after the store watch is
    // cleared both must remain.
    g_vm_diag_active = 1;
    g_vm_store_watch = 0;
    EXPECT_EQ(g_vm_gates.load(), VM_STORE_GATE_VALUES | VM_READ_GATE_VALUES);
    g_vm_diag_active = 0;
    EXPECT_EQ(g_vm_gates.load(), 0u);
}

// Threads that set and clear different words at once leave each word's bits
// as its last value says.
TEST_F(VmAccessors, GateBitsFollowTheirWordsUnderConcurrentSetsAndClears)
{
    // The first read settles the read switches before the threads start, so the gate word holds no
    // undecided state when it is compared.
    EXPECT_EQ(vm_read32(0x10000), 0u);
    g_vm_store_watch = 0;
    g_vm_read_watch = 0;
    for (int round = 0; round < 50; ++round) {
        // The threads write different words but update the same gate word. An update that was not
        // atomic could lose the other thread's bit.
        std::thread a([round] {
            for (int i = 0; i < 200; ++i)
                g_vm_store_watch = (i + round) & 1;
        });
        // The extra 1 gives the threads opposite parity. In round 0 thread a ends on (199 + 0) & 1
        // = 1 and b on (199 + 1) & 1 = 0, and the roles swap each round, so either word gets to
        // finish set while the other is clear.
        std::thread b([round] {
            for (int i = 0; i < 200; ++i)
                g_vm_read_watch = (i + round + 1) & 1;
        });
        a.join();
        b.join();
        // The expected gate is built from the words' own final values, after both joins, so it
        // does not depend on how the threads interleaved.
        const uint32_t want = (g_vm_store_watch.load() ? VM_STORE_GATE_WATCH : 0u) |
                              (g_vm_read_watch.load() ? VM_READ_GATE_WATCH : 0u);
        ASSERT_EQ(g_vm_gates.load(), want) << round;
    }
    // Both watches are globals, and one of them is still set after the last round.
    g_vm_store_watch = 0;
    g_vm_read_watch = 0;
}

TEST_F(VmAccessors, RuntimeWordStoresBreakReservationsOnlyWhileSwitchedOn)
{
    // A registered context holding a live reservation on W (taken by its
    // load-reserve, as translated code takes it); each writer stores to W under
    // each state of the switch.
    constexpr uint32_t W = 0x40000;
    struct writer_case {
        const char* name;
        void (*store)();
        bool breaks_when_on;
    };
    // Only the 4 and 8 byte runtime writers break a reservation. The narrower ones and the plain
    // accessors leave it alone whatever the switch says.
    const writer_case writers[] = {
        {"runtime 1", [] { vm_rt::vm_write8(W, 1); }, false},
        {"runtime 2", [] { vm_rt::vm_write16(W, 1); }, false},
        {"runtime 4", [] { vm_rt::vm_write32(W, 1); }, true},
        {"runtime 8", [] { vm_rt::vm_write64(W, 1); }, true},
        {"slow path 4", [] { vm_write32(W, 1); }, false},
        {"slow path 8", [] { vm_write64(W, 1); }, false},
    };
    ppu_context ctx = PpuContextBuilder().build();
    ppu_resv_register(&ctx);   // the fixture's reset empties the registry again
    // Only a positive switch counts as on; -1 and 0 behave alike.
    for (int32_t active : {-1, 0, 1}) {
        for (const writer_case& w : writers) {
            g_resv_store_active = active;
            // The reservation is taken afresh for each writer, because one broken by the previous
            // writer would stay broken and hide the result.
            ppu_lwarx(&ctx, ppu_mm_take(), W);
            w.store();
            bool broken = ctx.resv_addr == PPU_RESV_BROKEN;
            EXPECT_EQ(broken, active > 0 && w.breaks_when_on) << w.name << " with the switch at " << active;
        }
    }
}

TEST_F(VmAccessors, WriteWatchWindowReportsEachRuntimeStoreUpToSixtyFour)
{
    // The window includes its low end and excludes its high end, so the byte store at 0x50020 is
    // not reported.
    g_ww_lo = 0x50000;
    g_ww_hi = 0x50020;
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    vm_rt::vm_write32(0x50010, 0x1234);
    vm_rt::vm_write8(0x50020, 1);   // outside
    vm_write32(0x50010, 1);         // slow path: never reported
    // Repeated stores to one address are each reported. With the first word store that makes 81
    // reportable stores, of which 64 get a line.
    for (int i = 0; i < 80; ++i)
        vm_rt::vm_write16(0x50000, static_cast<uint16_t>(i));
    std::string all = log_capture_stop(&cap).err;
    EXPECT_EQ(all.substr(0, all.find('\n') + 1), "[ww-hle] 0x00050010 <- 0x1234 (w4) from an HLE (libs/)\n");
    size_t lines = 0;
    for (char ch : all)
        lines += ch == '\n';
    EXPECT_EQ(lines, 64u);
}

TEST_F(VmAccessors, CheckedByteHelpersCopyLikeMemmoveThroughTheRuntimeStoresAndRefuseRangesPastTheSpace)
{
    constexpr uint32_t B = 0x60000;
    uint8_t ref[64];
    // Puts the bytes 1 to 64 in both the host copy and guest memory. It runs before each case, so
    // the full 64-byte comparison also catches writes outside the target range.
    auto fill = [&] {
        for (uint32_t i = 0; i < 64; ++i) {
            ref[i] = static_cast<uint8_t>(i + 1);
            vm_base[B + i] = ref[i];
        }
    };
    // Odd lengths and both overlap directions end as memmove leaves them.
    struct copy_case {
        uint32_t dst, src, n;
    };
    // The first case copies upward over its own source, the second downward, and the third does
    // not overlap. A simple forward loop would corrupt the first.
    for (const copy_case& c : {copy_case{B + 3, B, 29}, copy_case{B, B + 5, 27}, copy_case{B + 40, B, 11}}) {
        fill();
        std::memmove(ref + (c.dst - B), ref + (c.src - B), c.n);
        ASSERT_TRUE(vm_rt_checked_copy(c.dst, c.src, c.n));
        EXPECT_EQ(std::memcmp(vm_base + B, ref, 64), 0) << std::hex << c.dst << " <- " << c.src;
    }
    fill();
    ASSERT_TRUE(vm_rt_checked_zero(B + 1, 13));
    std::memset(ref + 1, 0, 13);
    EXPECT_EQ(std::memcmp(vm_base + B, ref, 64), 0);

    // A range that leaves the space stores nothing.
    vm_base[0xFFFFFFF8u] = 0x77;
    const uint8_t bytes[16] = {1, 2, 3};
    // 0xFFFFFFF8 leaves 8 bytes before the end of the space. The zero of 9 is one byte too long,
    // and the copies test the destination and the source side in turn.
    EXPECT_FALSE(vm_rt_checked_store_bytes(0xFFFFFFF8u, bytes, 16));
    EXPECT_FALSE(vm_rt_checked_zero(0xFFFFFFF8u, 9));
    EXPECT_FALSE(vm_rt_checked_copy(0xFFFFFFF8u, B, 16));
    EXPECT_FALSE(vm_rt_checked_copy(B, 0xFFFFFFF8u, 16));
    EXPECT_EQ(vm_base[0xFFFFFFF8u], 0x77);
    // This byte still holds 1 from fill(), since the zeroing above began at B + 1. The refused
    // copy into B has therefore written nothing.
    EXPECT_EQ(vm_base[B], 1);

    // They are runtime stores: the write watch sees them.
    g_ww_lo = B;
    g_ww_hi = B + 64;
    // Nine bytes go out as one 8-byte store and one single byte. The first packs 01 02 03 and five
    // zeros big-endian, printed without its leading zero.
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { vm_rt_checked_store_bytes(B, bytes, 9); }).err;
    EXPECT_EQ(err, "[ww-hle] 0x00060000 <- 0x102030000000000 (w8) from an HLE (libs/)\n"
                   "[ww-hle] 0x00060008 <- 0x0 (w1) from an HLE (libs/)\n");
}

TEST_F(VmAccessors, GuardPagesStayClosedWhenTheCommitHandlerOpensTheirGranule)
{
    constexpr uint32_t G = 0x00740000;   // a granule whose second page is a guard
    // The last step is meant to crash, so it all runs in a child process. Return codes 2 to 5 name
    // the step that failed, and the parent prints them.
    log_capture_child child = log_capture_run_child([]() -> int {
        if (!vm_guard_add(G + VM_GUARD_PAGE, VM_GUARD_PAGE))
            return 2;
        // The rest of the granule closed, as a reservation without commit has it.
        host_vm_protect(vm_base + G, VM_GUARD_PAGE, HOST_VM_NONE);
        // Together with the call above this closes both sides of the guard page, so the first
        // store at G has to go through the fault handler.
        host_vm_protect(vm_base + G + 2 * VM_GUARD_PAGE, VM_GRANULE - 2 * VM_GUARD_PAGE, HOST_VM_NONE);
        vm_base[G] = 1;   // a first touch commits the granule around its guard
        if (!vm_is_guard(G + VM_GUARD_PAGE) || vm_is_guard(G) || vm_is_guard(G + 2 * VM_GUARD_PAGE))
            return 3;
        // The second check spans 4 bytes of the open page and 4 of the guard, so one closed page
        // must make the whole range inaccessible.
        if (host_vm_allows(vm_base + G + VM_GUARD_PAGE, VM_GUARD_PAGE, false) ||
            vm_range_accessible(G + VM_GUARD_PAGE - 4, 8, false))
            return 4;
        if (!host_vm_allows(vm_base + G + 2 * VM_GUARD_PAGE, VM_GRANULE - 2 * VM_GUARD_PAGE, true))
            return 5;
        std::fputs("committed around the guard\n", stderr);
        // The flush pushes the line out before the crash. The parent compares it to know that the
        // checks above passed and that the fault came from the guard store.
        std::fflush(stderr);
        *static_cast<volatile uint8_t*>(vm_base + G + VM_GUARD_PAGE + 0x10) = 1;
        return 6;   // not reached: the store faults through to the crash
    });
    EXPECT_EQ(child.signal, SIGSEGV) << "exit code " << child.exit_code << ": " << child.text.err;
    EXPECT_EQ(child.text.err, "committed around the guard\n");

    // Opened again, the pages are plain guest memory.
    ASSERT_TRUE(vm_guard_add(G + VM_GUARD_PAGE, VM_GUARD_PAGE));
    vm_guard_remove(G + VM_GUARD_PAGE, VM_GUARD_PAGE);
    EXPECT_FALSE(vm_is_guard(G + VM_GUARD_PAGE));
    poke_be32(G + VM_GUARD_PAGE, 7);
    EXPECT_EQ(peek_be32(G + VM_GUARD_PAGE), 7u);
    // The start is 4 bytes off a page boundary. The next call starts so near the end of the space
    // that two pages run past it.
    EXPECT_FALSE(vm_guard_add(G + 4, VM_GUARD_PAGE)) << "whole pages only";
    EXPECT_FALSE(vm_guard_add(0xFFFFF000u, 2 * VM_GUARD_PAGE)) << "inside the guest space only";
}

TEST(VmInline, DiagnosticSwitchesTurnInlineAccessOff)
{
    struct inline_case {
        const char* var;
        int32_t read_ok;
        int32_t store_ok;
    };
    // The second field is the expected flag for inline reads, the third the one for inline stores.
    // Each variable listed turns off one of them and leaves the other on.
    const inline_case cases[] = {
        {nullptr, 1, 1},           {"PPU_RWATCH", 0, 1}, {"PPU_FORCE_READ_ADDR", 0, 1}, {"ZARN_RWATCH", 0, 1},
        {"PPU_RVAL", 0, 1},        {"PPU_RVAL64", 0, 1}, {"PPU_HOTMAP", 0, 1},          {"PPU_HOTREAD", 0, 1},
        {"PPU_SPINBT", 0, 1},      {"PPU_WVAL", 1, 0},   {"PPU_WWATCH", 1, 0},          {"PT", 1, 0},
    };
    for (const inline_case& c : cases) {
        EnvGuard env;
        // Variables from the outer environment or from other rows would also turn access off, so
        // all are unset before the one under test is set.
        for (const inline_case& other : cases)
            if (other.var)
                env.unset(other.var);
        if (c.var)
            env.set(c.var, "");   // presence alone counts
        // The flags are computed by this call and not when a variable changes, so it has to follow
        // the environment setup.
        VmInlineInit();
        EXPECT_EQ(vm_inline_ok, c.read_ok) << (c.var ? c.var : "none");
        EXPECT_EQ(vm_inline_st_ok, c.store_ok) << (c.var ? c.var : "none");
    }
    // By now the loop's guard has gone out of scope, so this computes the flags again without the
    // last row's setting.
    VmInlineInit();
}

TEST(VmSpan, AcceptsOnlyRangesInsideTheGuestSpace)
{
    // This test uses no fixture, so it must make sure of guest memory itself before comparing span
    // pointers with null.
    ASSERT_TRUE(kit_guest_memory_ensure());
    struct span_case {
        uint64_t ea;
        uint64_t len;
        bool ok;
    };
    // A range may end exactly at 2^32, so an empty span at 0x100000000 is accepted while one at
    // 0x100000001 is not. In the wrapping row, 0x10 + 0xFFFFFFFFFFFFFFF0 is 0 in 64 bits, so a
    // check on the plain sum would let it through.
    const span_case cases[] = {
        {0, 0, true},
        {0x10000, 0x100, true},
        {0xFFFFFFFF, 1, true},
        {0xFFFFFFFF, 2, false},
        {0x100000000ull, 0, true},
        {0x100000001ull, 0, false},
        {0x10, 0xFFFFFFFFFFFFFFF0ull, false},   // would wrap in 64 bits
        {0, 0x100000000ull, true},
        {0, 0x100000001ull, false},
    };
    for (const span_case& c : cases)
        EXPECT_EQ(vm_span(c.ea, c.len) != nullptr, c.ok) << std::hex << c.ea << "+" << c.len;
}

} // namespace
