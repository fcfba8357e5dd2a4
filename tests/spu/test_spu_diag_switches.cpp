// The SPU runtime's diagnostic switches of the channels, the MFC and the
// lock-line commands: each prints what its help says, and nothing while off.
// Also the frame-trace spans of blocking channel waits.
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "runtime/spu/spu_channel_diag.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_mfc.h"
#include "runtime/spu/spu_mfc_diag.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives SPU channels and MFC commands with a diagnostic switch set in the environment, captures
// standard error, and compares tagged lines by number and by exact text. The fixture supplies
// guest memory and contexts; small helpers write channels, issue commands and count tags.
// Table-driven tests follow a fixed order for each row: set the variables, reset the runtime, make
// a new context, run the load under capture. That order matters because the expected counts start
// from zero in every row. The expected numbers are derived from the load, so changing a loop bound
// or an address means recomputing them.
class SpuDiagSwitches : public GuestMemoryTest {
protected:
    // Contexts are released while ctxs_ still owns their memory and before the base class tears
    // down guest memory. The forced-blocking flag is process-wide, so it goes back to 0 here even
    // if a test ended early.
    void TearDown() override
    {
        for (spu_context* c : owned_)
            spu_context_release(c);
        g_spu_force_ch_block.store(0);
        GuestMemoryTest::TearDown();
    }
    // The returned pointer stays valid until the fixture is destroyed: growing the vector moves
    // the unique_ptrs, not the contexts they own. Contexts of earlier table rows therefore stay
    // alive until teardown as well.
    spu_context* spu(int32_t image = 0)
    {
        ctxs_.push_back(spu_test_context(image));
        owned_.push_back(ctxs_.back().get());
        return ctxs_.back().get();
    }
    std::vector<std::unique_ptr<spu_context>> ctxs_;
    // Non-owning pointers to the same contexts as ctxs_, in the same order.
    std::vector<spu_context*> owned_;
};

// A channel operand is the register's word 0, the preferred slot; the other three words are
// written as zero.
void wr(spu_context* ctx, uint32_t ch, uint32_t v)
{
    const spu_reg r{{v, 0, 0, 0}};
    spu_wrch(ctx, ch, &r);
}

uint32_t rd(spu_context* ctx, uint32_t ch)
{
    spu_reg r{};
    spu_rdch(&r, ctx, ch);
    return r.w[0];
}

// The channel 21 write issues the command with the parameters already latched, so it has to come
// last. Channel 17, the high half of the effective address, is not written.
void command(spu_context* ctx, uint32_t cmd, uint32_t lsa, uint32_t ea, uint32_t size, uint32_t tag = 1)
{
    wr(ctx, 16, lsa);
    wr(ctx, 18, ea);
    wr(ctx, 19, size);
    wr(ctx, 20, tag);
    wr(ctx, 21, cmd);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". An empty needle would match at every position, which is why callers pass a real
// tag.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every switch of these files off: a busy SPU prints nothing.
TEST_F(SpuDiagSwitches, WithEverySwitchOffNothingIsPrinted)
{
    // Image 2 is used because it is the one the tag probe reports on.
    spu_context* ctx = spu(2);
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // 400 rounds issue 1200 DMA and lock-line commands, well past the 300 at which the command
        // histogram prints when it is on. The rounds also cover count polls, channel reads and tag
        // updates.
        for (int i = 0; i < 400; ++i) {
            spu_rchcnt(ctx, 29);
            rd(ctx, 24);
            command(ctx, 0x40, 0x1000, 0x20000 + 0x100 * (i % 3), 128);
            wr(ctx, 23, 2);
            command(ctx, 0xD0, 0x2000, 0x30000, 128);
            command(ctx, 0xB4, 0x2000, 0x30000, 128);
        }
    });
    EXPECT_EQ(text.err, "");
}

TEST_F(SpuDiagSwitches, PollTraceCountsReadsCountsAndLockLineCommands)
{
    EnvGuard env{{"SPU_POLLTRACE", "1"}};
    spu_context* ctx = spu();
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // One poll in four goes to channel 127: 2000000 / 4 = 500000, leaving 1500000 for channel
        // 29.
        for (uint32_t i = 0; i < 2000000; ++i)
            spu_rchcnt(ctx, i % 4 == 0 ? 127 : 29);
        for (uint32_t i = 0; i < 1999999; ++i)
            rd(ctx, 24);
        // This is the 2000000th read, the one that triggers the report, so channel 3 must already
        // appear in it with a count of 1.
        rd(ctx, 3);
        // Two lock-line commands per round make 2000000. They are issued by channel writes, so
        // they add nothing to the read or count totals above.
        for (uint32_t i = 0; i < 1000000; ++i) {
            command(ctx, 0xD0, 0x2000, 0x30000, 128);
            command(ctx, 0xB4, 0x2000, 0x30000, 128);
        }
    });
    EXPECT_NE(text.err.find("[polltrace] 2000000 rchcnt: ch29=1500000 ch127=500000\n"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("[polltrace] 2000000 reads: ch3=1 ch24=1999999"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("[polltrace] 2000000 lock-line commands: getllar=1000000 putllc=1000000 putlluc=0 "
                            "putqlluc=0\n"),
              std::string::npos)
        << text.err;
    // Reads, counts and lock-line commands have separate totals, and each total reaches its
    // reporting step once.
    EXPECT_EQ(count_of(text.err, "[polltrace]"), 3u) << text.err;
}

TEST_F(SpuDiagSwitches, WhoPollsSummarisesTheCountingSpu)
{
    struct row {
        const char* whopolls;
        const char* lsdump;
        // With a step of 3, seven counts give reports at 3 and 6, hence two lines; with a step of
        // 2, two counts give one.
        uint32_t counts;
        size_t lines;
        const char* want;
    };
    const row rows[] = {
        {"3", nullptr, 7, 2,
         "[whopolls] 3 counts: spu=0x5 img=4 pc=0x00120 polled: ch0=1 ch29=2 ev[stat=0x400 mask=0x400] snr[1=1 2=0] "
         "resv[valid=0 ea=0x00000000] lsa=0x01230\n"},
        {"2", "0x80", 2, 1, " lsa=0x01230 LS[0x00080]=00000001 00000002 00000003 00000004 00000005 00000006 00000007 "
                             "00000008\n"},
        {"0", nullptr, 1000, 0, ""},   // below 1: every 4,000,000
    };
    for (const row& r : rows) {
        // A null value in a row stands for a variable that is not set.
        EnvGuard env{{"SPU_WHOPOLLS", r.whopolls}, {"SPU_LSDUMP", r.lsdump}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(4);
        ctx->thread_id = 5;
        // The pc is printed as a local-store address, so 0x40120 shows up as 0x00120.
        ctx->pc = 0x40120;
        ctx->mfc_lsa = 0x1230;
        ctx->event_mask = 0x400;
        ctx->event_status.store(0x400);
        // One queued signal value makes the report say 1=1 for the first register and 2=0 for the
        // second.
        spu_ring_push(&ctx->snr[0], 9);
        // Fills the eight words that the local-store dump at 0x80 prints as 1 to 8.
        for (uint32_t i = 0; i < 8; ++i)
            spu_test_put_be32(ctx, 0x80 + 4 * i, i + 1);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            // Counts 0, 1 and 2 go to channels 0, 29 and 29, which gives the expected ch0=1 ch29=2
            // in the first report.
            for (uint32_t i = 0; i < r.counts; ++i)
                spu_rchcnt(ctx, i % 3 == 0 ? 0 : 29);
        });
        EXPECT_EQ(count_of(text.err, "[whopolls]"), r.lines) << r.whopolls << text.err;
        if (r.lines) {
            EXPECT_NE(text.err.find(r.want), std::string::npos) << r.whopolls << text.err;
        }
    }
}

TEST_F(SpuDiagSwitches, TheTagProbeWatchesImageTwosFirstFortyUpdates)
{
    EnvGuard env{{"SPU_TAGPROBE", "1"}};
    spu_context* two = spu(2);
    spu_context* three = spu(3);
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Image 3 goes first on purpose: if its 45 updates were counted, they would use up the
        // forty lines before image 2 had a turn.
        for (spu_context* ctx : {three, two}) {
            // The reported status is the completed tags masked by this value: 0xFFFFFFFF & 0x5 =
            // 0x5.
            wr(ctx, 22, 0x5);
            for (int i = 0; i < 45; ++i)
                wr(ctx, 23, 2);
        }
    });
    EXPECT_EQ(count_of(text.err, "[tagprobe]"), 40u) << text.err;
    EXPECT_EQ(count_of(text.err, "img=3"), 0u);
    EXPECT_NE(text.err.find("[tagprobe] img=2 pc=0x00000 update=2 mask=0x5 done=0xFFFFFFFF status=0x5\n"),
              std::string::npos)
        << text.err;
}

// Has the shape of a translated block, so spu_run_with_halt can run it. With blocking forced, the
// read of channel 29 waits until the other thread writes the inbound mailbox.
void read_in_mbox(spu_context* ctx)
{
    spu_reg v;
    spu_rdch(&v, ctx, 29);
    ctx->gpr[3] = v;
}

TEST_F(SpuDiagSwitches, BlockingWaitsAndTheTimeBetweenThemAreFrameTraceSpans)
{
    const std::string path = ::testing::TempDir() + "spu_wait_spans2.txt";
    // A minimum of 0 microseconds keeps even very short spans, so the number of recorded spans
    // does not depend on timing.
    EnvGuard env{{"PS3_FTRACE", ("0:100:" + path).c_str()}, {"PS3_FTRACE_MIN_US", "0"}};
    ps3_ft_reset_for_tests();
    g_spu_force_ch_block.store(1);
    spu_context* ctx = spu(6);
    ctx->thread_id = 0x21;
    ctx->pc = 0x300;
    // The span between waits carries the local-store word at pc, so a recognisable word is placed
    // there.
    spu_test_put_be32(ctx, 0x300, 0x01E00E80);
    // Tells the main thread which of the two runs is under way; it becomes 1 once the first run
    // has returned.
    std::atomic<int> phase{0};
    std::thread t([&] {
        spu_run_with_halt(read_in_mbox, ctx);
        phase.store(1);
        spu_run_with_halt(read_in_mbox, ctx);
    });
    for (int round = 0; round < 2; ++round) {
        // The status alone is not enough, since a wait status could belong to the other round.
        // Requiring the phase to match ties the mailbox write to the right wait.
        while (ctx->status.load() != SPU_STATUS_CHANNEL_WAIT || phase.load() != round)
            std::this_thread::yield();
        spu_in_mbox_write(ctx, 7);
        // After the first write, holds the main thread until the first run has finished. The
        // second round needs no such wait because the join below covers it.
        while (round == 0 && phase.load() == 0)
            std::this_thread::yield();
    }
    t.join();
    std::vector<ps3_ft_rec> waits, between;
    // Read after the join, when the worker can add no more spans. Taking the minimum keeps the
    // scan inside the array even if the next index has passed the capacity.
    const uint32_t n = std::min(g_ps3_ft.next.load(), g_ps3_ft.capacity);
    for (uint32_t i = 0; i < n; ++i) {
        if (g_ps3_ft.spans[i].kind == SPU_FT_KIND_CHANNEL_WAIT)
            waits.push_back(g_ps3_ft.spans[i]);
        if (g_ps3_ft.spans[i].kind == SPU_FT_KIND_BETWEEN_WAITS)
            between.push_back(g_ps3_ft.spans[i]);
    }
    // An ASSERT, because the checks further down index both elements.
    ASSERT_EQ(waits.size(), 2u);
    for (const ps3_ft_rec& s : waits) {
        EXPECT_EQ(s.a, 29u);       // channel
        EXPECT_EQ(s.b, 0x300u);    // pc
        EXPECT_EQ(s.thread, 0x21u);
    }
    // One span between the two waits, none before the thread's first.
    ASSERT_EQ(between.size(), 1u);
    // The endpoints must be equal, not merely close: the span starts at the very time stamp that
    // ended the first wait and stops at the one that began the second.
    EXPECT_EQ(between[0].begin, waits[0].end);
    EXPECT_EQ(between[0].end, waits[1].begin);
    EXPECT_EQ(between[0].a, 6u);            // image id
    EXPECT_EQ(between[0].b, 0x01E00E80u);   // the local store's word at pc
    EXPECT_EQ(between[0].thread, 0x21u);
    // Drops the recorded spans and trace state so that they do not carry over into later tests.
    ps3_ft_reset_for_tests();
}

TEST_F(SpuDiagSwitches, NullGetsAreZeroedOnlyWhenAskedFor)
{
    struct row {
        const char* skip;
        uint32_t ea;
        bool zeroed;
    };
    // The 16-byte GET at 0xFFF0 ends exactly at 0x10000 and still counts as low, while one
    // starting at 0x10000 is copied normally.
    const row rows[] = {
        {nullptr, 0x8000, false},
        {"1", 0x8000, true},
        {"1", 0xFFF0, true},
        {"1", 0x10000, false},   // the first address that is not low
    };
    for (const row& r : rows) {
        EnvGuard env{{"POMR_SKIP_NULL_DMA", r.skip}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(7);
        // The two fill patterns separate the outcomes: 0xAB means copied, 0x00 means zeroed, and
        // 0xCD would mean that the destination was never written.
        std::memset(vm_base + r.ea, 0xAB, 16);
        std::memset(ctx->ls + 0x100, 0xCD, 16);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { command(ctx, 0x40, 0x100, r.ea, 16); });
        EXPECT_EQ(ctx->ls[0x100], r.zeroed ? 0x00 : 0xAB) << r.ea;
        // Checks the last of the 16 bytes, so a partly zeroed or partly copied block fails.
        EXPECT_EQ(ctx->ls[0x10F], r.zeroed ? 0x00 : 0xAB) << r.ea;
        char want[96];
        std::snprintf(want, sizeof want, "[nulldma] img7 GET ea=0x%08X size=16 -> ZEROED (skipped)\n", r.ea);
        // The message must appear exactly when the block was zeroed, so a line in a copying row
        // fails the test too.
        EXPECT_EQ(text.err.find(want) != std::string::npos, r.zeroed) << text.err;
    }
}

TEST_F(SpuDiagSwitches, MfcCommandAndTransferDiagnostics)
{
    struct row {
        const char* name;
        const char* value;
        const char* want;   // a line that must be there
        // Lines counted over the whole load. The trace prints all 323 commands (320 + 2 + 1),
        // whereas the watch on 0x4001F prints two: both PUTs end on that byte, and the barrier
        // with the same address is not a transfer. The histogram prints once, at command 300, when
        // only GETs have been issued.
        size_t lines;       // lines of its tag
        const char* tag;
    };
    // The load below: 320 GETs of 16 bytes from 0x20000 + 0x100 * i (i < 320) to LS 0x1000
    // by image 5, then 2 PUTs of 16 bytes from LS 0x1000 to 0x40010, and one barrier.
    const row rows[] = {
        {"SPU_CMDHIST", "1", "[cmdhist] 300 commands: 0x40=300 | img5=300\n", 1, "[cmdhist]"},
        {"SPU_MFC_TRACE", "1", "[mfc-trace] #323 img=5 pc=0x00000 cmd=0xC0 lsa=0x01000 ea=0x00000000:00040010 size=16 "
                               "tag=1\n",
         323, "[mfc-trace]"},
        {"SPU_WATCHEA", "4001F", "[watchea] #2 PUT img=5 pc=0x00000 lsa=0x01000 ea=0x00040010 size=16 covers 0x0004001F\n",
         2, "[watchea]"},
        {"SPU_WATCHEA", "2010F", "[watchea] #1 GET img=5 pc=0x00000 lsa=0x01000 ea=0x00020100 size=16 covers 0x0002010F\n",
         1, "[watchea]"},
        {"SPU_PUTEA", "1", "[putea] spu=0x0 img=5 #2 pc=0x00000 lsa=0x01000 ea=0x00040010 size=16\n", 2, "[putea]"},
        {"SPU_DUMP_GET", "20100", "[dump-get] img=5 pc=0x00000 GET ea=0x00020100 size=16 to lsa=0x01000: 00010203 "
                                  "04050607 08090A0B 0C0D0E0F\n",
         1, "[dump-get]"},
        {"SPU_DMA_RANGE", "20F00-21010", "[dma-range] GET img=5 pc=0x00000 lsa=0x01000 ea=0x00021000 size=16 in "
                                         "0x00020F00-0x00021010\n",
         2, "[dma-range]"},
        {"SPU_DMA_RANGE", "21010-20F00", "", 0, "[dma-range]"},   // not a range
        {"SPU_WATCHLSA", "0x1008", "[watchlsa] #256 GET img=5", 13, "[watchlsa]"},
        {"SPU_DMATRACE", "5", "[dmatrace] GET img=5 pc=0x00000 cmd=0x40 lsa=0x01000 ea=0x00020100 size=16\n", 160,
         "[dmatrace]"},
        {"SPU_DMATRACE", "all", "[dmatrace] GET img=5 pc=0x00000 cmd=0x40 lsa=0x01000 ea=0x00020000 size=16\n", 160,
         "[dmatrace]"},
        {"SPU_DMATRACE", "4", "", 0, "[dmatrace]"},
        {"SPU_GETHIST", "1", "[gethist] page 0x00030000 first GET img=5 pc=0x00000 lsa=0x01000 ea=0x00030000 size=16\n",
         2, "[gethist]"},
    };
    for (const row& r : rows) {
        EnvGuard env{{r.name, r.value}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(5);
        // These bytes are the source of the second GET (i = 1), the one that the dump switch
        // shows.
        for (uint32_t i = 0; i < 16; ++i)
            vm_base[0x20100 + i] = static_cast<uint8_t>(i);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            // The addresses run from 0x20000 to 0x33F00. They touch two 64 KiB pages, the second
            // first reached at i = 256. The range 20F00-21010 catches two GETs, at 0x20F00 and
            // 0x21000.
            for (uint32_t i = 0; i < 320; ++i)
                command(ctx, 0x40, 0x1000, 0x20000 + 0x100 * i, 16);
            command(ctx, 0x20, 0x1000, 0x40010, 16);
            command(ctx, 0x20, 0x1000, 0x40010, 16);
            command(ctx, 0xC0, 0x1000, 0x40010, 16);
        });
        const std::string what = std::string(r.name) + "=" + r.value;
        // The captured text can run to hundreds of lines, so a failure message shows just its
        // first 2000 characters.
        EXPECT_EQ(count_of(text.err, r.tag), r.lines) << what << "\n" << text.err.substr(0, 2000);
        if (*r.want) {
            EXPECT_NE(text.err.find(r.want), std::string::npos) << what << "\n" << text.err.substr(0, 2000);
        }
    }
}

// The title's own transfer watches. The load, `rounds` times over, by an SPU
// of image `img`: GET 16 from 0x20100 (a stack address at +8) to LS 0x1800,
// GET 512 from 0x21000 to LS 0x2000, GET 32 from 0x22000 to LS 0xC00, PUT 16
// from LS 0x1000 (0xDEADBEEF at +4) to 0x40600010, PUT 128 from LS 0x1000 to
// 0x40600040, PUT 16 from LS 0x1000 to 0xD0000100, GET 32 from 0xFFF0 to LS
// 0x3000.
TEST_F(SpuDiagSwitches, TheTitlesTransferWatches)
{
    struct row {
        const char* name;
        const char* value;
        const char* name2;    // a second switch, or null
        const char* value2;
        int32_t img;
        // Chosen to reach a reporting step or pass a limit. 128 rounds make 256 PUTs into
        // 0x406xxxxx, enough for one region report; 50 rounds make 350 transfers, of which image 5
        // prints 300, while image 22 or an image named by the second switch prints all 350.
        uint32_t rounds;
        const char* tag;
        size_t lines;         // lines of its tag
        const char* want;     // a line that must be there
    };
    const row rows[] = {
        {"SPU_ROWCOV", "40600000", nullptr, nullptr, 5, 1, "[rowcov]", 2,
         "[rowcov] PUT img=5 pc=0x00000 ea=0x40600040 size=128 row 0x40600000: 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
         "0 0 0 0 0 0 0 0 0 0 0 0\n"},
        {"SPU_ROWCOV", "40600800", nullptr, nullptr, 5, 1, "[rowcov]", 0, ""},
        {"SPU_VRAMPC", "1", nullptr, nullptr, 5, 128, "[vrampc]", 1,
         "[vrampc] 256 PUTs into 0x40600000-0x406FFFFF by pc region: 0x00000=256\n"},
        {"SPU_H2LSRC", "1", nullptr, nullptr, 5, 1, "[h2lsrc]", 2,
         "[h2lsrc] PUT img=5 pc=0x00000 lsa=0x01000 ea=0x40600010 size=16: 8 of 16 bytes differ from guest memory, "
         "the first at +0x3\n"},
        {"SPU_PUTHIST", "1", nullptr, nullptr, 5, 342, "[puthist]", 1,
         "[puthist] 1024 PUTs by 1 MiB region: 0x406=683 0xD00=341 | by size: <=16=683 <=128=341\n"},
        {"SPU_DMATRACE_ALL", "1", nullptr, nullptr, 5, 1, "[dmatrace-all]", 7,
         "[dmatrace-all] #7 GET img=5 pc=0x00000 cmd=0x40 lsa=0x03000 ea=0x0000FFF0 size=32\n"},
        {"SPU_DMATRACE_ALL", "1", nullptr, nullptr, 5, 50, "[dmatrace-all]", 300, ""},
        {"SPU_DMATRACE_ALL", "1", nullptr, nullptr, 22, 50, "[dmatrace-all]", 350, ""},
        {"SPU_DMATRACE_ALL", "1", "ZARN_DMA_IMG", "5", 5, 50, "[dmatrace-all]", 350,
         "[dmatrace-all] #350 GET img=5 pc=0x00000 cmd=0x40 lsa=0x03000 ea=0x0000FFF0 size=32\n"},
        {"SPU_DMATRACE_RAW", "1", nullptr, nullptr, 3, 1, "[dmatrace-raw]", 7,
         "[dmatrace-raw] PUT pc=0x00000 cmd=0x20 lsa=0x01000 ea=0xD0000100 size=16\n"},
        {"SPU_DMATRACE_RAW", "1", nullptr, nullptr, 5, 1, "[dmatrace-raw]", 0, ""},
        {"SPU_CMDDUMP", "1", nullptr, nullptr, 5, 10, "[cmddump]", 8,
         "[cmddump] img=5 pc=0x00000 GET ea=0x00022000 size=32 to LS 0xC00:\n  +0x000: 00000000 00000001 00000002 "
         "00000003\n  +0x010: 00000004 00000005 00000006 00000007\n"},
        {"SPU_DMA_WATCH", "10000", nullptr, nullptr, 5, 1, "[dma-watch]", 1,
         "[dma-watch] GET img=5 pc=0x00000 lsa=0x03000 ea=0x0000FFF0 size=32 begins below 0x00010000 and ends above "
         "0x10000\n"},
        {"SPU_DMA_WATCH", "FFF0", nullptr, nullptr, 5, 1, "[dma-watch]", 0, ""},
        {"SPU_STACKEA_WATCH", "1", nullptr, nullptr, 5, 1, "[stackea]", 2,
         "[stackea] GET img=5 pc=0x00000 ea=0x00020100 size=16 carries stack address 0xD0004560 at +0x8\n"},
        {"SPU_STACKEA_WATCH", "1", nullptr, nullptr, 5, 40, "[stackea]", 80,
         "[stackea] PUT img=5 pc=0x00000 lsa=0x01000 ea=0xD0000100 size=16 at a guest stack address\n"},
        {"SPU_POISON_DMA_WATCH", "DEADBEEF", nullptr, nullptr, 5, 1, "[poison-dma]", 3,
         "[poison-dma] PUT img=5 pc=0x00000 lsa=0x01000 ea=0xD0000100 size=16 carries 0xDEADBEEF at +0x4\n"},
        {"SPU_POISON_DMA_WATCH", "12345678", nullptr, nullptr, 5, 1, "[poison-dma]", 2,
         "[poison-dma] PUT img=5 pc=0x00000 lsa=0x01000 ea=0x40600040 size=128 writes into 0x40600000-0x406FFFFF\n"},
        {"SPU_OVL_DIAG", "1", nullptr, nullptr, 5, 1, "[ovl-diag]", 1,
         "[ovl-diag] GET img=5 ovl=0 pc=0x00000 ea=0x00021000 size=512 to LS 0x02000, first bytes 00010203 04050607 "
         "08090A0B 0C0D0E0F\n"},
        {"SPU_OVL_DIAG", "1", nullptr, nullptr, 5, 70, "[ovl-diag]", 64, ""},
    };
    for (const row& r : rows) {
        // The guard's list has two entries in every row, so a row without a second switch names a
        // placeholder variable with a null value.
        EnvGuard env{{r.name, r.value}, {r.name2 ? r.name2 : "SPU_DIAG_UNUSED", r.value2}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(r.img);
        // Eight of these bytes are nonzero, the first at index 3. Compared with zeroed guest
        // memory that gives "8 of 16 bytes differ" at +0x3. The word at +4 is the poison value
        // 0xDEADBEEF.
        const uint8_t data[16] = {0, 0, 0, 1, 0xDE, 0xAD, 0xBE, 0xEF, 0xD0, 0, 0x12, 0x34, 0, 0, 0, 0};
        std::memcpy(ctx->ls_ptr + 0x1000, data, sizeof data);
        for (uint32_t i = 0; i < 8; ++i)
            vm_put_be32(vm_base + 0x22000 + 4 * i, i);
        // Puts a word in the guest stack's range at offset 8 of the first GET's source, which the
        // stack watch reports as carried data.
        vm_put_be32(vm_base + 0x20108, 0xD0004560);
        for (uint32_t i = 0; i < 16; ++i)
            vm_base[0x21000 + i] = static_cast<uint8_t>(i);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            // With 342 rounds the 1024th PUT is the first one of round 342. The 341 full rounds
            // give 682 PUTs to 0x406 and 341 to 0xD00, and that extra one makes 683. The size
            // classes split the same way.
            for (uint32_t k = 0; k < r.rounds; ++k) {
                command(ctx, 0x40, 0x1800, 0x20100, 16);
                command(ctx, 0x40, 0x2000, 0x21000, 512);
                command(ctx, 0x40, 0xC00, 0x22000, 32);
                command(ctx, 0x20, 0x1000, 0x40600010, 16);
                // The row map has 32 flags of 64 bytes. The PUT at +0x10 marks flag 0; this one
                // covers +0x40 to +0xBF and marks flags 1 and 2. A row is thus 0x800 bytes, so a
                // watch on 0x40600800 sees neither.
                command(ctx, 0x20, 0x1000, 0x40600040, 128);
                command(ctx, 0x20, 0x1000, 0xD0000100, 16);
                // Ends at 0xFFF0 + 32 = 0x10010 and so crosses 0x10000, which the boundary watch
                // reports. With the boundary at 0xFFF0 the transfer starts on it, not below it,
                // and nothing is printed.
                command(ctx, 0x40, 0x3000, 0xFFF0, 32);
            }
        });
        const std::string what = std::string(r.name) + "=" + r.value + " img " + std::to_string(r.img);
        EXPECT_EQ(count_of(text.err, r.tag), r.lines) << what << "\n" << text.err.substr(0, 2000);
        if (*r.want) {
            EXPECT_NE(text.err.find(r.want), std::string::npos) << what << "\n" << text.err.substr(0, 2000);
        }
    }
}

TEST_F(SpuDiagSwitches, TheGuestAddressWatchPrintsSixtyFourThenEveryNth)
{
    struct row {
        const char* every;
        size_t lines;
    };
    // All 250 GETs hit the watched address. Without a step the output stops after 64 lines; a step
    // of 100 adds numbers 100 and 200, hence 66.
    for (const row& r : {row{nullptr, 64}, row{"100", 66}}) {
        EnvGuard env{{"SPU_WATCHEA", "20000"}, {"SPU_WATCHEA_EVERY", r.every}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(5);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (uint32_t i = 0; i < 250; ++i)
                command(ctx, 0x40, 0x1000 + 0x10 * (i & 1), 0x20000, 16);
        });
        EXPECT_EQ(count_of(text.err, "[watchea]"), r.lines) << (r.every ? r.every : "unset");
    }
}

TEST_F(SpuDiagSwitches, ARefusedRangeShowsTheLocalStoreAsTextTwice)
{
    EnvGuard env{{"SPU_DMA_SKIP_DUMP", "1"}};
    spu_context* ctx = spu(5);
    // Eleven bytes: ten letters and blanks plus the byte 1, which is not printable and appears as
    // a dot in the dump. The terminating zero is not copied.
    std::memcpy(ctx->ls + 0x1000, "job header\x01", 11);
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t i = 0; i < 3; ++i)
            command(ctx, 0x40, 0x1000 + 0x10 * (i & 1), 0xFFFFFFF0u, 32);   // ends past 4 GiB
    });
    // All three commands are refused and logged. The text dump is expected twice for LS 0x1000,
    // the address used by the first and third commands.
    EXPECT_EQ(count_of(text.err, "SKIP GET"), 3u) << text.err;
    EXPECT_EQ(count_of(text.err, "[spu-dma] SKIP LS[0x01000] as text: job header."), 2u) << text.err;
}

TEST_F(SpuDiagSwitches, LockLineCommandDiagnostics)
{
    constexpr uint32_t kLine = 0x30080;
    struct row {
        const char* name;
        const char* value;
        const char* want;
        // The load has 62 commands, 61 of them on kLine. A trace value of 1 gives 40 lines and a
        // value of 5 gives five, while the address watch prints 48 lines for kLine and one for the
        // next line.
        size_t lines;
        const char* tag;
    };
    // The load: 30 rounds of GETLLAR + PUTLLC on kLine (LS 0x1000), one GETLLAR
    // at LS 0x2000, and a PUTLLUC on the next line.
    const row rows[] = {
        {"SPU_ATOMTRACE", "1", "[atomtrace] #2 img=4 pc=0x00000 cmd=0xB4 ea=0x00030080 lsa=0x01000 status=0 resv=0\n",
         40, "[atomtrace]"},
        {"SPU_ATOMTRACE", "5", "[atomtrace] #5 img=4 pc=0x00000 cmd=0xD0 ea=0x00030080 lsa=0x01000 status=4 resv=1\n",
         5, "[atomtrace]"},
        {"SPU_ATOM_EA", "300A4", "[atom-ea] img=4 pc=0x00000 lr=0x00000 cmd=0xD0 ea=0x00030080 status=4 line: "
                                 "2A000000 00000000\n",
         48, "[atom-ea]"},
        {"SPU_ATOM_EA", "30100", "[atom-ea] img=4 pc=0x00000 lr=0x00000 cmd=0xB0 ea=0x00030100 status=2 line:", 1,
         "[atom-ea]"},
    };
    for (const row& r : rows) {
        EnvGuard env{{r.name, r.value}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(4);
        // The GETLLAR copies this byte to local store and the PUTLLC writes the same bytes back,
        // so the line still starts with 2A after every round.
        vm_base[kLine] = 0x2A;
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (int i = 0; i < 30; ++i) {
                // Each PUTLLC needs its own GETLLAR, because the conditional store uses up the
                // reservation: the trace shows resv=1 after the GETLLAR and resv=0 after the
                // PUTLLC.
                command(ctx, 0xD0, 0x1000, kLine, 128);
                command(ctx, 0xB4, 0x1000, kLine, 128);
            }
            command(ctx, 0xD0, 0x2000, kLine, 128);
            command(ctx, 0xB0, 0x2000, kLine + 0x80, 128);
        });
        const std::string what = std::string(r.name) + "=" + r.value;
        EXPECT_EQ(count_of(text.err, r.tag), r.lines) << what << "\n" << text.err.substr(0, 2000);
        // The watch address may lie anywhere in the line: 0x300A4 with its low seven bits cleared
        // is 0x30080, the address printed.
        EXPECT_NE(text.err.find(r.want), std::string::npos) << what << "\n" << text.err.substr(0, 2000);
    }
}

TEST_F(SpuDiagSwitches, TheWatchedLineShowsItsBytesAndArmsTheStoreWatch)
{
    constexpr uint32_t kLine = 0x30080;
    struct row {
        const char* max;
        const char* full;
        size_t lines;
        size_t bytes;
    };
    // A maximum of 0 lifts the line limit, so all 60 commands (30 rounds of two) are printed. The
    // full setting selects how much of the line is shown: 8 bytes when unset, 64 for 1 and 128 for
    // 2.
    const row rows[] = {{"0", nullptr, 60, 8}, {"3", "1", 3, 64}, {"5", "2", 5, 128}};
    for (const row& r : rows) {
        EnvGuard env{{"SPU_ATOM_EA", "30080"}, {"SPU_ATOM_EA_MAX", r.max}, {"SPU_ATOM_FULL", r.full}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(4);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (int i = 0; i < 30; ++i) {
                command(ctx, 0xD0, 0x1000, kLine, 128);
                command(ctx, 0xB4, 0x1000, kLine, 128);
            }
        });
        EXPECT_EQ(count_of(text.err, "[atom-ea]"), r.lines) << r.max;
        const size_t at = text.err.find(" line:");
        // Stops here on a miss, since the next search starts from this position.
        ASSERT_NE(at, std::string::npos);
        const size_t end = text.err.find('\n', at);
        // Eight hexadecimal digits and a blank per word.
        EXPECT_EQ(end - at - 6, r.bytes / 4 * 9) << r.max;
        // Watching a line also stores its address in this process-wide variable; subtracting the 6
        // characters of " line:" above leaves 18 for 8 bytes, that is two words of nine
        // characters.
        EXPECT_EQ(g_barrier_sync_watch.load(), kLine);
    }
}

TEST_F(SpuDiagSwitches, TheGetllarsOfAWatchedLineAreCountedByLocalStoreAddress)
{
    EnvGuard env{{"SPU_LLARWATCH", "300A0"}};
    spu_context* ctx = spu(4);
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // One GETLLAR in four uses LS 0x2000, so the first 100000 split into 25000 and 75000. The
        // second 100000 cause the second report. The watch value 300A0 lies inside the line at
        // 0x30080.
        for (uint32_t i = 0; i < 200000; ++i)
            command(ctx, 0xD0, i % 4 == 0 ? 0x2000 : 0x1000, 0x30080, 128);
        command(ctx, 0xD0, 0x1000, 0x30100, 128);   // another line
    });
    EXPECT_NE(text.err.find("[llarwatch] line 0x00030080: 100000 GETLLARs by local-store address: 0x02000=25000 "
                            "0x01000=75000\n"),
              std::string::npos)
        << text.err;
    EXPECT_EQ(count_of(text.err, "[llarwatch]"), 2u);
}

TEST_F(SpuDiagSwitches, TheFirstGetOfFortyEightPagesAtMost)
{
    EnvGuard env{{"SPU_GETHIST", "1"}};
    spu_context* ctx = spu(5);
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Sixty pages are touched twice each. The repeat must not print a second line, and
        // printing stops after 48 pages: page 48 is 0x300000, page 49 is 0x310000.
        for (uint32_t page = 1; page <= 60; ++page)
            for (int again = 0; again < 2; ++again)
                command(ctx, 0x40, 0x1000, page << 16, 16);
    });
    EXPECT_EQ(count_of(text.err, "[gethist]"), 48u);
    EXPECT_NE(text.err.find("[gethist] page 0x00300000 first GET"), std::string::npos);
    EXPECT_EQ(text.err.find("[gethist] page 0x00310000 first GET"), std::string::npos);
}

TEST_F(SpuDiagSwitches, DmaCheckReportsWhatTheLaxChecksLetThrough)
{
    struct row {
        const char* lax;
        const char* chk;
        bool moved, reported;
    };
    const row rows[] = {
        {nullptr, "1", false, false},   // refused as always, with its own line
        {"1", nullptr, true, false},
        {"1", "1", true, true},
    };
    for (const row& r : rows) {
        EnvGuard env{{"SPU_DMA_LAX", r.lax}, {"SPU_DMACHK", r.chk}};
        runtime_reset_for_tests();
        spu_context* ctx = spu(1);
        std::memset(vm_base + 0x20000, 0x5A, 32);
        // 17 is not a valid MFC transfer size, so the command is refused unless the lax switch is
        // set; the check switch then adds a report but does not stop the copy.
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { command(ctx, 0x40, 0x100, 0x20000, 17); });
        EXPECT_EQ(ctx->ls[0x100] == 0x5A, r.moved);
        EXPECT_EQ(text.err.find("[dmachk] malformed transfer let through: img=1 pc=0x00000 cmd=0x40 lsa=0x00100 "
                                "ea=0x00020000 size=17\n") != std::string::npos,
                  r.reported)
            << text.err;
    }
}

TEST_F(SpuDiagSwitches, PcSamplingStartsAtTheFirstLookupAndStopsAtTheReset)
{
    {
        // Runs in its own scope before the variable is set, to show that a command by itself does
        // not start the sampler.
        spu_context* ctx = spu();
        command(ctx, 0x40, 0x1000, 0x20000, 16);
        EXPECT_FALSE(spu_pcsample_running());
    }
    EnvGuard env{{"SPU_PCSAMPLE", "100"}};
    runtime_reset_for_tests();
    spu_context* a = spu(3);
    spu_context* b = spu(4);
    a->thread_id = 0x10;
    a->pc = 0x1234;
    // Printed as a local-store address: the link value 0x40500 appears as lr=0x00500.
    a->gpr[0].w[0] = 0x40500;
    a->gpr[3].w[0] = 0xCAFE;
    a->gpr[81].w[0] = 0x81;
    a->gpr[84].w[0] = 0x84;
    a->gpr[13].w[0] = 0x13;
    a->gpr[14].w[0] = 0x14;
    // Setting the switch and resetting the runtime is not enough; sampling begins with the first
    // command issued afterwards.
    EXPECT_FALSE(spu_pcsample_running());
    command(a, 0x40, 0x1000, 0x20000, 16);
    EXPECT_TRUE(spu_pcsample_running());
    command(b, 0x40, 0x1000, 0x20000, 16);
    // Takes one sample directly on this thread instead of waiting for the sampler's period. The
    // checks search for lines without counting them, since the running sampler may print rounds of
    // its own.
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] { spu_pcsample_round(); });
    EXPECT_NE(text.err.find("[pcsample] slot=1 img=3 spu=0x10 pc=0x01234 lr=0x00500 r3=0x0000CAFE r81=0x00000081 "
                            "r84=0x84 r13=0x00000013 r14=0x00000014\n"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find("[pcsample] slot=0 img=4 "), std::string::npos) << text.err;
    runtime_reset_for_tests();
    EXPECT_FALSE(spu_pcsample_running());
}

// Sets no size or tag, as a lock-line command moves a fixed 128 bytes. Reading channel 27 after
// the command returns its status: here 0 means that a PUTLLC committed and 1 that it failed.
uint32_t atomic(spu_context* ctx, uint32_t cmd, uint32_t ea, uint32_t lsa = 0x1000)
{
    wr(ctx, 16, lsa);
    wr(ctx, 18, ea);
    wr(ctx, 21, cmd);
    return rd(ctx, 27);
}

TEST_F(SpuDiagSwitches, PutllcWhyReportsLossesCommitsAndFailuresByReason)
{
    EnvGuard env{{"SPU_PUTLLC_WHY", "1"}};
    constexpr uint32_t kLine = 0x30080;
    spu_context* a = spu(8);
    spu_context* b = spu(9);
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Both SPUs reserve the same line before either stores, which is what lets the commit by a
        // take b's reservation away.
        atomic(a, 0xD0, kLine);
        atomic(b, 0xD0, kLine);
        for (uint32_t i = 0; i < 32; ++i)
            a->ls[0x1000 + i] = static_cast<uint8_t>(i);
        EXPECT_EQ(atomic(a, 0xB4, kLine), 0u);   // commits, takes b's reservation
        EXPECT_EQ(atomic(b, 0xB4, kLine), 1u);   // no reservation any more
        atomic(b, 0xD0, kLine);
        // The reservation is on kLine but the store names the next line, so this failure counts as
        // "other line". The GETLLAR after it gives b a reservation again.
        EXPECT_EQ(atomic(b, 0xB4, kLine + 0x80), 1u);   // another line
        atomic(b, 0xD0, kLine);
        // Writing guest memory directly leaves b's reservation in place but changes the data. The
        // exclusive-or guarantees a different byte: a's commit left 5 here, and it becomes 4.
        vm_base[kLine + 5] ^= 1;   // a store that skips the protocol
        EXPECT_EQ(atomic(b, 0xB4, kLine), 1u);   // the line changed
        // Brings the failures to 500000, where the summary prints: 3 so far plus 499997. These
        // find no reservation, as did b's first failure, which makes 499998 beside one "other
        // line" and one "line changed".
        for (uint32_t i = 0; i < 499997; ++i)
            atomic(b, 0xB4, kLine);
    });
    EXPECT_NE(text.err.find("[resv-lost] 1: line 0x00030080 taken from img=9 ctx="), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("[putllc-why] 1 commits; line 0x00030080 now 00010203 04050607 08090A0B 0C0D0E0F "
                            "10111213 14151617 18191A1B 1C1D1E1F\n"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find("[putllc-why] 500000 failures: no reservation=499998 other line=1 line changed=1\n"),
              std::string::npos)
        << text.err.substr(0, 2000);
    // One line for the single commit and one for the failure summary; individual failures print
    // nothing under this tag.
    EXPECT_EQ(count_of(text.err, "[putllc-why]"), 2u) << text.err.substr(0, 2000);
}

} // namespace
