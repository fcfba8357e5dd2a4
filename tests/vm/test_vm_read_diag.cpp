// The diagnostics inside the slow-path readers: hot-read detection, the
// null-read report, the value watches, the hot map and the tracking of a value
// that byte stores leave in a word.
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/text.h"
#include "tests/vm/vm_diag_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr uint32_t kSpin = 0x10007000;

class VmReadDiag : public VmDiagTest {};

TEST_F(VmReadDiag, HotReadPrintsOnceAfter200000RepeatsAndAnotherAddressRestartsTheCount)
{
    with_env({{"PPU_HOTREAD", ""}});   // every read takes the full path
    poke_be32(kSpin, 0xFEEDFACE);
    std::string err = err_of([] {
        // The first read sets the address and the 200000 that follow are its repeats, so the line
        // falls due on the last pass.
        for (int i = 0; i < 200001; ++i)
            vm_read32(kSpin);
    });
    EXPECT_EQ(err, "[HOTREAD] spinning on 0x10007000 (=0xFEEDFACE) guest cia=0x00000000 lr=0x00000000\n");
    err = err_of([] {
        for (int i = 0; i < 100000; ++i)
            vm_read32(kSpin);
        // One read of the next word sits between 100000 and 199999 reads of kSpin. Without a
        // restart the 299999 reads would pass the 200001 that print a line; with it the last run
        // stops two reads short.
        vm_read32(kSpin + 4);
        for (int i = 0; i < 199999; ++i)
            vm_read32(kSpin);
    });
    EXPECT_EQ(err, "") << "the interleaved read restarted the count";
}

TEST_F(VmReadDiag, EachReaderWidthHasItsOwnHotReadLine)
{
    with_env({{"PPU_HOTREAD", ""}});
    // Guest words are big-endian, so the byte at kSpin + 1 is 0x02 and a 64-bit read joins both
    // words into 0x0102030405060708.
    poke_be32(kSpin, 0x01020304);
    poke_be32(kSpin + 4, 0x05060708);
    const uint32_t ctrl = ppu_hle_inject_base + 0x2000;
    // Reads in this block must give the control report instead of the plain line: put is the word
    // at ctrl, and get is the word at ctrl + 4, which the loop spins on.
    poke_be32(ctrl, 0x100);
    poke_be32(ctrl + 4, 0x80);
    struct hot_case {
        std::function<void()> read;
        const char* line;
    };
    const hot_case cases[] = {
        {[] { vm_read8(kSpin + 1); }, "[HOTREAD8] spinning on 0x10007001 val=0x02 tid="},
        {[] { vm_read16(kSpin); }, "[HOTREAD16] spinning on 0x10007000\n"},
        {[] { vm_read64(kSpin); }, "[HOTREAD64] spinning on 0x10007000 (=0x0102030405060708) guest-fn=0x00000000\n"},
        {[ctrl] { vm_read32(ctrl + 4); },
         "[HOTREAD] GCM control spin: put=0x00000100 get=0x00000080 ref=0x00000000 (addr 0x20002004)\n"},
    };
    for (const hot_case& c : cases) {
        const std::string err = err_of([&c] {
            for (int i = 0; i < 200001; ++i)
                c.read();
        });
        EXPECT_EQ(kit_count_of(err, c.line), 1u) << c.line << "\n" << err;
    }
}

TEST_F(VmReadDiag, SpinBacktraceFollowsTheFirstHotReadOfItsAddress)
{
    with_env({{"PPU_SPINBT", "0x10007000"}});
    const std::string err = err_of([] {
        // 400002 is twice 200001, so the 32-bit line comes out twice, yet its backtrace is
        // expected once. The 64-bit reads below still print a backtrace under their own tag, so
        // one reader's backtrace does not use up the other's.
        for (int i = 0; i < 400002; ++i)
            vm_read32(kSpin);
        for (int i = 0; i < 200001; ++i)
            vm_read64(kSpin);
    });
    EXPECT_EQ(kit_count_of(err, "[HOTREAD] spinning on 0x10007000"), 2u) << err;
    EXPECT_EQ(kit_count_of(err, "[SPINBT32 0x10007000] rva: "), 1u) << err;
    EXPECT_EQ(kit_count_of(err, "[SPINBT 0x10007000] rva: "), 1u) << err;
}

TEST_F(VmReadDiag, NullReadsAreReportedSixteenTimesByTheReadersThatReportThem)
{
    std::string err = err_of([] {
        vm_read16(0x10);   // the 16-bit reader does not report
        vm_read8(0x20);
        vm_read64(0xFFF8);
        // The 8-bit and 64-bit reads took two of the sixteen reports, so fourteen of these print,
        // the fourteenth with the closing notice, and the fifteenth is silent.
        for (int i = 0; i < 15; ++i)
            vm_read32(0x10);
    });
    EXPECT_NE(err.find("[null-read] guest read8 from 0x00000020 (NULL+0x20) by guest-fn=0x00000000\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[null-read] guest read64 from 0x0000FFF8 (NULL+0xFFF8)"), std::string::npos);
    EXPECT_EQ(kit_count_of(err, "[null-read]"), 16u) << "the 17th prints nothing";
    EXPECT_EQ(kit_count_of(err, "[null-read] guest read32 from 0x00000010 (NULL+0x10) by guest-fn=0x00000000  "
                                "[further NULL reads not reported]\n"),
              1u);

    with_env({{"PS3_NULL_READ", "0"}});
    err = err_of([] { vm_read32(0x10); });
    EXPECT_EQ(err, "");
}

TEST_F(VmReadDiag, TruncationTrackingReportsAValueLeftByByteStoresWhenReadBack)
{
    with_env({{"PT", "1234"}});
    constexpr uint32_t kWord = 0x10008000;
    poke_be32(kWord, 0x00001299);
    std::string err = err_of([] {
        vm_write8(kWord + 3, 0x34);   // the word becomes 0x00001234
        EXPECT_EQ(vm_read32(kWord), 0x1234u);
        vm_read32(kWord);             // the record is used up
    });
    EXPECT_EQ(kit_count_of(err, "[PT-HIT] persistent trunc [0x10008000]=0x00001234\n  TRUNCATED-BY:"), 1u) << err;
    EXPECT_EQ(kit_count_of(err, "\n  READ-BACK-BY:"), 1u);

    poke_be32(kWord, 0x00001299);
    err = err_of([] {
        vm_write8(kWord + 3, 0x34);
        vm_write32(kWord, 0x12345678);   // a full word clears the record
        // The watched value is back in the word, but a 32-bit store put it there, so the read
        // below must not report it.
        vm_write32(kWord, 0x00001234);
        vm_read32(kWord);
    });
    EXPECT_EQ(err, "");
}

TEST_F(VmReadDiag, ValueWatchesReportTheirReads)
{
    struct value_case {
        const char* var;
        const char* value;
        std::function<void()> read;
        const char* line;
        size_t lines;
    };
    // The RVAL64 read starts one word early so that 0xCAFE is its low half under a zero high half.
    // The ZARN_RWATCH address lies 0x70 below the first read, which is reported, and 0x80 below
    // the second, which is not.
    const value_case cases[] = {
        {"PPU_RVAL", "CAFE", [] { vm_read32(0x10009000); }, "[RVAL] read 0x10009000 = 0x0000CAFE guest:", 1},
        {"PPU_RVAL64", "CAFE", [] { vm_read64(0x10009000 - 4); }, "[RVAL64] read64 0x10008FFC = 0x000000000000CAFE guest:",
         1},
        {"ZARN_RWATCH", "0x10008F90", [] { vm_read32(0x10009000); vm_read32(0x10009010); },
         "[RWATCH] read32 0x10009000 = 0x0000CAFE guest:", 1},
    };
    for (const value_case& c : cases) {
        // The case's own pair comes last so that it replaces the null entry of the same name,
        // while the other two switches stay unset.
        with_env({{"PPU_RVAL", nullptr}, {"PPU_RVAL64", nullptr}, {"ZARN_RWATCH", nullptr}, {c.var, c.value}});
        poke_be32(0x10009000, 0xCAFE);
        const std::string err = err_of(c.read);
        EXPECT_EQ(kit_count_of(err, c.line), c.lines) << c.var << "\n" << err;
        EXPECT_EQ(kit_count_of(err, "["), c.lines) << c.var << ": only the watched reads\n" << err;
    }
}

TEST_F(VmReadDiag, HotMapNamesTheTwoHottestAddressesEvery8000000Reads)
{
    with_env({{"PPU_HOTMAP", "1"}});
    const std::string err = err_of([] {
        // Two reads a pass make exactly 8000000, so one report falls due, on the last read.
        // 0x1000A000 gets 2000000 16-bit and 2666666 8-bit reads, 0x1000A100 gets 2000000, and
        // 0x1000A204 gets 1333334, too few for second place.
        for (int i = 0; i < 4000000; ++i) {
            vm_read16(0x1000A000 + (i & 1) * 0x100);   // two slots, both hot
            vm_read8(i % 3 == 0 ? 0x1000A204 : 0x1000A000);
        }
    });
    EXPECT_EQ(kit_count_of(err, "[HOTMAP] hottest read: 0x1000A000 ("), 1u) << err;
    EXPECT_NE(err.find("| 2nd 0x1000A100 ("), std::string::npos) << err;
}

} // namespace
