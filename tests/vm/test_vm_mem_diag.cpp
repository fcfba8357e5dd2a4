// The memory-access reports and watches of the slow-path accessors: out of
// range, the read watch, the value, window and synchronisation-object store
// watches, null-page stores and the sweep after one, and the same reports in a
// child process whose switches are set at start-up.
#include "runtime/host/host_env.h"
#include "runtime/host/host_module_path.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_diag.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/text.h"
#include "tests/vm/vm_diag_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Drives the guest-memory accessors with chosen addresses and values, captures what they print to
// stderr, and checks the exact lines, their number and the memory left behind. Most tests set the
// switches with with_env, run the accesses inside err_of, then read memory back with peek_be32 or
// straight from vm_base. The print caps belong to global state, so the exact counts hold only if
// the report counters start fresh in each test. Limits and watch addresses set by hand are put
// back to 0 before the checks. The last two tests form a pair: one starts this same binary again,
// and the other is the body that runs in that child.
class VmMemDiag : public VmDiagTest {};

TEST_F(VmMemDiag, OutOfRangeAccessesAreReportedFortyTimesAndTracedThreeTimes)
{
    // Any address from 0x20000000 up is now beyond the accessor limit, so both accesses in the
    // loop miss.
    ppu_vm_size = 0x20000000;
    const std::string err = err_of([] {
        // Each turn makes a read and then a store, 82 misses in all. Reads and stores share one
        // budget of 40 reports, so each address is printed 20 times.
        for (int i = 0; i < 41; ++i) {
            EXPECT_EQ(vm_read32(0x30000000), 0u);
            vm_write8(0x30000010, 1);
        }
    });
    ppu_vm_size = 0;
    EXPECT_EQ(kit_count_of(err, "[vm] OOB access 0x30000000 (+4)\n"), 20u);
    EXPECT_EQ(kit_count_of(err, "[vm] OOB access 0x30000010 (+1)\n"), 20u);
    EXPECT_EQ(kit_count_of(err, "[vm] OOB access"), 40u) << "the 41st report prints nothing";
    // The traced frames follow only the first three reports.
    const size_t fourth = err.find("[vm] OOB access 0x30000010 (+1)\n", err.find("[vm] OOB access 0x30000010 (+1)\n") + 1);
    // Reports alternate read, store, read, store, so the second line for 0x30000010 is the fourth
    // report overall. A trace after that point would mean that more than three were traced.
    ASSERT_NE(fourth, std::string::npos);
    EXPECT_NE(err.find("[vm-oob]   #"), std::string::npos) << err.substr(0, 600);
    EXPECT_EQ(err.find("[vm-oob]", fourth), std::string::npos);
    // Read through vm_base because the accessor would answer 0 for an out-of-range address whether
    // or not the store had landed.
    EXPECT_EQ(vm_base[0x30000010], 0) << "the store was dropped";
}

TEST_F(VmMemDiag, ReadWatchCountsEveryReaderInItsWindowAndPrintsHitsOneTo24AndEvery4096th)
{
    with_env({{"PPU_RWATCH", "10001000"}});
    poke_be32(0x10001000, 0x11223344);
    const std::string err = err_of([] {
        vm_read32(0x10001000);
        // Covers bytes 0x0E and 0x0F, the last two in the 16-byte window.
        vm_read16(0x1000100E);
        vm_read8(0x1000100F);
        vm_read32(0x10001010);   // just past the 16 bytes
        vm_read32(0x10000FFC);   // just before them
        // Three hits are already counted, so the 4093 turns from 3 to 4095 bring the total to
        // exactly 4096.
        for (int i = 3; i < 4096; ++i)
            vm_read8(0x10001001);
    });
    EXPECT_NE(err.find("[rwatch] n=1 read4 0x10001000 = 0x11223344 guest-fn=0x00000000\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[rwatch] n=2 read2 0x1000100E = 0x0 guest-fn="), std::string::npos);
    EXPECT_NE(err.find("[rwatch] n=3 read1 0x1000100F = 0x0 guest-fn="), std::string::npos);
    // Guest words are big-endian: 0x11223344 puts 0x11 at +0 and 0x22 at +1.
    EXPECT_NE(err.find("[rwatch] n=4096 read1 0x10001001 = 0x22 guest-fn="), std::string::npos);
    // Hits 1 to 24 plus hit 4096 make 25 lines.
    EXPECT_EQ(kit_count_of(err, "[rwatch]"), 25u);
    EXPECT_EQ(err.find("0x10001010"), std::string::npos);
    EXPECT_EQ(err.find("0x10000FFC"), std::string::npos);
}

TEST_F(VmMemDiag, ReadWatchLengthIsTakenInAnyBaseAndOffMeansNoSlowPath)
{
    // The address is hex without a prefix, while the length carries its own. 0x40 bytes end at
    // 0x10001040, so the word at 0x1000103C is the last one inside and would be missed by the
    // 16-byte default.
    with_env({{"PPU_RWATCH", "10001000,0x40"}});
    std::string err = err_of([] { vm_read32(0x1000103C); });
    EXPECT_NE(err.find("[rwatch] n=1 read4 0x1000103C"), std::string::npos) << err;

    with_env({{"PPU_RWATCH", nullptr}});
    // This read is needed before the check, since the gate is settled by the first read after the
    // switches change.
    vm_read32(0x10001000);
    EXPECT_EQ(g_vm_read_watch.load(), 0) << "decided off on the first read";
}

TEST_F(VmMemDiag, ValueWatchReportsExactValuesInItsRangeAndSplitsWideStores)
{
    TempDir dir;
    const std::string gate = dir.path() + "/gate";
    // The gate names a file whose presence lets the watch report. The range takes in LO and stops
    // before HI.
    with_env({{"PPU_WVAL", "0xCAFE"}, {"PPU_WVAL_LO", "0x10000000"}, {"PPU_WVAL_HI", "0x20000000"},
              {"PPU_WVAL_GATE", gate.c_str()}});
    std::string err = err_of([] { vm_write32(0x10000100, 0xCAFE); });
    EXPECT_EQ(err, "") << "the gate file is missing";
    // An empty file is enough. The switches are not set again afterwards, so the next stores must
    // notice the file by themselves.
    FILE* f = std::fopen(gate.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    err = err_of([] {
        vm_write32(0x10000100, 0xCAFE);
        // The upper word, 0 at 0x10000200, does not match; the lower word, 0xCAFE at 0x10000204,
        // does.
        vm_write64(0x10000200, 0xCAFEull);   // low word: reported at +4, width 4
        vm_write16(0x10000300, 0xCAFE);
        vm_write32(0x10000104, 0xCAFF);      // another value
        vm_write32(0x20000000, 0xCAFE);      // at HI: outside
    });
    EXPECT_NE(err.find("[wv] 0x10000100 <- 0xCAFE (w4) guest-fn=0x00000000\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[wv] 0x10000204 <- 0xCAFE (w4) guest-fn="), std::string::npos);
    EXPECT_NE(err.find("[wv] 0x10000300 <- 0xCAFE (w2) guest-fn="), std::string::npos);
    EXPECT_EQ(kit_count_of(err, "[wv]"), 3u);
    EXPECT_EQ(peek_be32(0x10000100), 0xCAFEu) << "watched stores are performed";
}

TEST_F(VmMemDiag, WindowWatchPrintsUpToItsCapOnceAndSetsTheHostStoreWindow)
{
    // The watched address is rounded down, so 10002004 gives the window 0x10002000 up to, but not
    // including, 0x10002020.
    with_env({{"PPU_WWATCH", "10002004"}, {"PPU_WWATCH_MAX", "2"}});
    const std::string err = err_of([] {
        vm_write32(0x10002004, 1);
        vm_write8(0x1000201F, 2);
        vm_write32(0x10002008, 3);
        // Fourth store in the window with a cap of 2: it must add neither a line nor a second cap
        // notice.
        vm_write32(0x1000200C, 4);
        vm_write32(0x10002020, 5);   // past the 32-byte window
    });
    EXPECT_NE(err.find("[ww] 0x10002004 <- 0x1 (w4) guest-fn=0x00000000 lr=0x00000000 tid=0\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[ww] 0x1000201F <- 0x2 (w1) guest-fn="), std::string::npos);
    // The "0x" in the pattern keeps the cap notice, which also starts with "[ww]", out of the
    // count.
    EXPECT_EQ(kit_count_of(err, "[ww] 0x"), 2u);
    EXPECT_EQ(kit_count_of(err, "[ww] --- print cap 2 reached; further writes to this window are NOT shown "
                                "(raise PPU_WWATCH_MAX, 0 = unlimited) ---\n"),
              1u);
    EXPECT_EQ(g_ww_lo.load(), 0x10002000u);
    EXPECT_EQ(g_ww_hi.load(), 0x10002020u);
    // The vm_rt store is caught by the g_ww_lo and g_ww_hi bounds and reported under its own tag,
    // even though the cap of the other watch is already spent.
    const std::string host = err_of([] { vm_rt::vm_write32(0x10002010, 9); });
    EXPECT_NE(host.find("[ww-hle] 0x10002010 <- 0x9 (w4)"), std::string::npos) << host;
}

TEST_F(VmMemDiag, SyncObjectWatchReportsTheLineAfterItsFirst64Bytes)
{
    with_env({});
    // Reports give offsets from this base, and the watched range runs from +0x40 to +0xBF.
    g_barrier_sync_watch = 0x10003000;
    const std::string err = err_of([] {
        vm_write32(0x10003020, 1);   // +0x20: not watched
        vm_write32(0x10003040, 2);
        vm_write8(0x100030BF, 3);
        vm_write32(0x100030C0, 4);   // +0xC0: past the range
    });
    g_barrier_sync_watch = 0;
    EXPECT_NE(err.find("[sync-write] +0x40 <- 0x2 (w4) guest-fn=0x00000000\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[sync-write] +0xBF <- 0x3 (w1)"), std::string::npos);
    EXPECT_EQ(kit_count_of(err, "[sync-write]"), 2u);
}

TEST_F(VmMemDiag, NullPageStoresAreReportedEightTimesThenOnceMoreAndDropped)
{
    const std::string err = err_of([] {
        vm_write32(0x0800, 0x12345678);
        vm_write64(0x0010, 0xAABBCCDD00112233ull);
        // With the two stores above, this makes ten: eight are reported in full, one closing
        // notice follows, and the rest is silent.
        for (int i = 0; i < 8; ++i)
            vm_write8(0x0020, 1);
    });
    EXPECT_NE(err.find("[null-write] guest wrote32 0x12345678 to 0x00000800 (NULL+0x800) by guest-fn=0x00000000 -- "
                       "DROPPED\n"),
              std::string::npos)
        << err;
    // The 64-bit store is reported with its upper word, 0xAABBCCDD, at the address of the whole
    // store.
    EXPECT_NE(err.find("[null-write] guest wrote64 0xAABBCCDD to 0x00000010 (NULL+0x10)"), std::string::npos);
    EXPECT_EQ(kit_count_of(err, "-- DROPPED\n"), 8u);
    EXPECT_EQ(kit_count_of(err, "[null-write] further stores into the null page are dropped without a word\n"), 1u);
    EXPECT_EQ(peek_be32(0x0800), 0u);
    EXPECT_EQ(vm_base[0x20], 0);
}

TEST_F(VmMemDiag, SweepDropsTheRunAfterANullStoreUntilAStoreFarAway)
{
    with_env({{"PS3_NULL_SWEEP", "1"}});
    const std::string err = err_of([] {
        // The store to 0x10 starts the sweep, and the next three each land less than 0x1000 past
        // the one before, so they are dropped too. 0x10000000 ends the run. 0x2800 comes last on
        // purpose: it lies just 0x400 past the run, yet must be stored because the sweep has
        // ended.
        for (uint32_t ea : {0x10u, 0x1000u, 0x1800u, 0x2400u, 0x10000000u, 0x2800u})
            vm_write32(ea, 0x5A5A5A5A);
    });
    for (uint32_t ea : {0x10u, 0x1000u, 0x1800u, 0x2400u})
        EXPECT_EQ(peek_be32(ea), 0u) << std::hex << ea;
    EXPECT_EQ(peek_be32(0x10000000), 0x5A5A5A5Au) << "the store that ends the sweep is performed";
    EXPECT_EQ(peek_be32(0x2800), 0x5A5A5A5Au) << "the sweep is over";
    // The address printed is the last one dropped, not the far store that ended the sweep.
    EXPECT_EQ(kit_count_of(err, "[null-write] sweep contained, ended at 0x00002400\n"), 1u) << err;
    EXPECT_EQ(g_null_sweep_hi.load(), 0);
}

TEST_F(VmMemDiag, EverySwitchOffPrintsNothingOnAnyPath)
{
    // The full path of every accessor, through an accessor limit above all of them.
    ppu_vm_size = 0xF0000000;
    // A nonzero limit sends accesses down the full path, and these addresses stay below it and
    // outside the null page, so no report has a cause.
    const std::string err = err_of([] {
        for (uint32_t i = 0; i < 1000; ++i) {
            const uint32_t ea = 0x10000000 + 8 * i;
            vm_write8(ea, 1);
            vm_write16(ea + 2, 2);
            vm_write32(ea + 4, 3);
            vm_write64(ea + 8, 4);
            vm_read8(ea);
            vm_read16(ea);
            vm_read32(ea);
            vm_read64(ea);
        }
    });
    ppu_vm_size = 0;
    EXPECT_EQ(err, "");
    // Checked after the accesses, because the first read and store are what settle these gates.
    EXPECT_EQ(g_vm_read_watch.load(), 0);
    EXPECT_EQ(g_vm_store_watch.load(), 0);
    EXPECT_EQ(g_vm_diag_active.load(), 0);
}

// The body of the child below: stores under the switches the parent set at the
// child's start-up. Skipped in a plain run of the suite.
TEST(VmMemDiagChild, StoresUnderStartUpSwitches)
{
    // The variable is set by the parent test, so an ordinary run of the suite stops here.
    if (!host_env_live("TOVARIN_VM_DIAG_CHILD"))
        GTEST_SKIP() << "runs as the child of WatchesAndNullStoresInAChildProcess";
    // This is a plain TEST without the fixture, so it has to obtain guest memory itself before the
    // first access.
    ASSERT_TRUE(kit_guest_memory_ensure());
    // The parent expects 0 here: with a window watch on from start-up, stores must not take the
    // inline path, where the watch would miss them.
    std::fprintf(stderr, "inline stores %d\n", vm_inline_st_ok);
    vm_write32(0x10005008, 0x600DF00D);
    // Outside the watched window at 0x10005000, so this store can be reported by the value watch
    // alone.
    vm_write32(0x10006000, 0xBEEF);
    vm_write16(0x00000444, 0x7777);
    std::fprintf(stderr, "stored %08X %08X\n", vm_read32(0x10005008), vm_read32(0x00000444));
}

TEST(VmMemDiagProcess, WatchesAndNullStoresInAChildProcess)
{
    subprocess_options opt;
    opt.set_env = {{"TOVARIN_VM_DIAG_CHILD", "1"}, {"PPU_WWATCH", "10005000"}, {"PPU_WVAL", "0xBEEF"}};
    // Cleared so that settings inherited from the caller's environment cannot change the caps, the
    // ranges or what happens to null-page stores.
    opt.unset_env = {"PS3_NULL_WRITE", "PS3_NULL_SWEEP", "PPU_WWATCH_MAX", "PPU_WVAL_LO", "PPU_WVAL_HI"};
    const subprocess_result r =
        run_subprocess({host_module_path(), "--gtest_filter=VmMemDiagChild.StoresUnderStartUpSwitches"}, opt);
    // A skipped test also exits with 0, so it is the text checks below that prove the child's body
    // ran.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("inline stores 0\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[ww] 0x10005008 <- 0x600DF00D (w4) guest-fn="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[wv] 0x10006000 <- 0xBEEF (w4) guest-fn="), std::string::npos);
    EXPECT_NE(r.err.find("[null-write] guest wrote16 0x7777 to 0x00000444 (NULL+0x444)"), std::string::npos);
    // The first word was stored although it was watched; the second reads 0 because the null-page
    // store was dropped.
    EXPECT_NE(r.err.find("stored 600DF00D 00000000\n"), std::string::npos);
}

} // namespace
