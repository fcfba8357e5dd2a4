// The write guard on one guest address: every store into its page is reported
// and performed, the guest goes on, a store that clears the watched word is
// reported as such, and the window watch arms it after the first set.
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kWatched = 0x10004010;

class PpuGuardPage : public GuestMemoryTest {
protected:
    void TearDown() override
    {
        g_active_ctx = nullptr;
        GuestMemoryTest::TearDown();
    }
};

TEST_F(PpuGuardPage, StoresIntoThePageAreReportedAndPerformedAndClearingTheWordIsNamed)
{
    ppu_context ctx = PpuContextBuilder().r(3, 0x33).r(31, 0x31).lr(0x00010444).thread(5).build();
    g_active_ctx = &ctx;
    poke_be32(kWatched, 0x11111111);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        ppu_guard_page(kWatched);
        ppu_guard_page(0x10008000);           // armed once per process
        vm_write32(0x10004800, 0xAAAA5555);   // elsewhere in the page
        vm_write32(kWatched + 4, 2);          // the watched word's block
        vm_write32(kWatched, 0);              // clears the word
        vm_rt::vm_write8(kWatched, 7);        // a host store faults the same way
        vm_write32(0x10005000, 3);            // the next page is not guarded
    }).err;
    EXPECT_EQ(ppu_guard_page_ea(), kWatched);
    EXPECT_EQ(kit_count_of(err, "[GUARD] armed on guest 0x10004010 (host page "), 1u) << err;
    EXPECT_NE(err.find("[GUARD] WRITE guest=0x10004800 from RIP rva=0x"), std::string::npos) << err;
    EXPECT_NE(err.find("[GUARD] WRITE guest=0x10004014 from RIP"), std::string::npos);
    EXPECT_NE(err.find("guest-fn=0x00000000  <<< watched addr!\n"), std::string::npos);
    EXPECT_EQ(kit_count_of(err, "[GUARD] WRITE"), 4u);
    EXPECT_EQ(kit_count_of(err, "[GUARD]   live ctx r3=0x00000033 r4=0x00000000 r5=0x00000000 r6=0x00000000 "
                                "r30=0x00000000 r31=0x00000031 lr=0x00010444\n"),
              3u)
        << "writes into the watched block only";
    EXPECT_EQ(kit_count_of(err, "[GUARD]   r0 : "), 1u) << "the registers once";
    EXPECT_EQ(kit_count_of(err, "[GUARD] CLEARED 0x10004010: 0x11111111 -> 0\n"), 1u);
    EXPECT_EQ(err.find("0x10005000"), std::string::npos);
    // Every store landed and the page is guarded again.
    EXPECT_EQ(peek_be32(0x10004800), 0xAAAA5555u);
    EXPECT_EQ(peek_be32(kWatched + 4), 2u);
    EXPECT_EQ(vm_base[kWatched], 7);
    EXPECT_FALSE(vm_range_accessible(0x10004000, 4, true));
    EXPECT_TRUE(vm_range_accessible(0x10004000, 4, false));
}

// The report is written from inside the fault signal without the C streams:
// a store goes through while another thread holds standard error's lock.
TEST_F(PpuGuardPage, TheReportNeverWaitsForTheCStreams)
{
    ppu_context ctx = PpuContextBuilder().r(3, 0x33).thread(5).build();
    g_active_ctx = &ctx;
    poke_be32(kWatched, 0x11111111);
    std::atomic<bool> held{false}, stored{false};
    bool stored_while_held = false;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        ppu_guard_page(kWatched);
        std::thread holder([&] {
            flockfile(stderr);
            held = true;
            for (int i = 0; i < 300 && !stored; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stored_while_held = stored;
            funlockfile(stderr);
        });
        while (!held)
            std::this_thread::yield();
        vm_write32(kWatched + 4, 2);   // into the watched block: the registers and the chain too
        vm_write32(kWatched, 0);       // and the clearing report
        stored = true;
        holder.join();
    }).err;
    EXPECT_TRUE(stored_while_held) << err;
    EXPECT_EQ(peek_be32(kWatched + 4), 2u);
    EXPECT_EQ(kit_count_of(err, "[CHAIN:guard-clear]"), 2u) << err;
    EXPECT_EQ(kit_count_of(err, "[CHAIN:guard-zeroed]"), 1u) << err;
    EXPECT_EQ(kit_count_of(err, "[GUARD]   r24: 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
                                "00000000\n"),
              1u)
        << err;
}

// The handler names the storing function without the registry's locks: a
// store goes through, named, while another thread holds the lock that
// rebuilders of the host map take, and the map is out of date.
TEST_F(PpuGuardPage, TheReportNamesTheFunctionWithoutWaitingForTheRegistry)
{
    ppu_context ctx = PpuContextBuilder().r(3, 0x33).thread(5).build();
    g_active_ctx = &ctx;
    std::atomic<bool> held{false}, stored{false};
    bool stored_while_held = false;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        ppu_guard_page(kWatched);
        // Registered after the guard published its map: every host address of
        // the program lies at or above this start, so the store is named.
        ppu_register_function(0x00012340, reinterpret_cast<ppu_recomp_fn>(host_program_base()));
        std::thread holder([&] {
            ppu_registry_lock_map_rebuild_for_tests();
            held = true;
            for (int i = 0; i < 300 && !stored; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stored_while_held = stored;
            ppu_registry_unlock_map_rebuild_for_tests();
        });
        while (!held)
            std::this_thread::yield();
        vm_write32(kWatched + 4, 2);   // the watched block: the chain line names functions too
        stored = true;
        holder.join();
    }).err;
    EXPECT_TRUE(stored_while_held) << err;
    EXPECT_EQ(peek_be32(kWatched + 4), 2u);
    EXPECT_NE(err.find("[GUARD] WRITE guest=0x10004014 from RIP rva=0x"), std::string::npos) << err;
    EXPECT_NE(err.find(" guest-fn=0x00012340\n"), std::string::npos) << err;
#if !defined(__SANITIZE_ADDRESS__)
    // The chain names a function only for return addresses within its reach
    // of the function's start; the sanitizers' larger code puts this test's
    // frames beyond that reach of the program's start.
    EXPECT_NE(err.find("[CHAIN:guard-clear] 00012340"), std::string::npos) << err;
#endif
}

TEST_F(PpuGuardPage, WindowWatchArmsTheGuardOnTheFirstNonZeroSet)
{
    EnvGuard env{{"PPU_WWATCH", "10006020"}, {"PPU_WW_GUARD", "1"}};
    vm_diag_reset_for_tests();
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        vm_write32(0x10006020, 0);   // zero: not yet
        vm_write32(0x10006024, 5);   // beside it: not yet
        vm_write32(0x10006020, 9);
        vm_write32(0x10006020, 0);
    }).err;
    EXPECT_EQ(kit_count_of(err, "[GUARD] arming after first set of 0x10006020 = 0x9\n"), 1u) << err;
    EXPECT_EQ(ppu_guard_page_ea(), 0x10006020u);
    EXPECT_NE(err.find("[GUARD] CLEARED 0x10006020: 0x00000009 -> 0\n"), std::string::npos) << err;
    EXPECT_EQ(peek_be32(0x10006020), 0u);
}

TEST_F(PpuGuardPage, DisarmedTheGuardLeavesThePageWritable)
{
    log_capture_run(LOG_CAPTURE_ERR, [] { ppu_guard_page(kWatched); });
    ppu_guard_reset_for_tests();
    EXPECT_EQ(ppu_guard_page_ea(), 0u);
    EXPECT_TRUE(vm_range_accessible(0x10004000, 4, true));
}

} // namespace
