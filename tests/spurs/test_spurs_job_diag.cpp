// The job runner's diagnostic switches: the lines each one prints for a job
// whose descriptor, user data and local store the test knows, the profile on
// the fake clock, and the separate-buffer assembly giving the same store.
#include "runtime/spu/spu_job_runner.h"

#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t k_desc = 0x10000;
constexpr uint32_t k_bin = 0x20000;
constexpr uint32_t k_user = 0x30000;    // the user data's first word points here
constexpr uint32_t k_block = 0x31000;   // the command block (descriptor word 0x34)
constexpr uint32_t k_table = 0x32000;   // the work table (block word 0x1C)
constexpr uint32_t k_get_src = 0x33000;

struct job_plan {
    uint32_t mbox = 0;
    uint32_t intr = 0;
    uint64_t advance_ns = 0;   // fake time the run takes
    bool get = false;          // one 64-byte GET into LS 0x8000
    FakeClock* clock = nullptr;
};
job_plan s_plan;
std::vector<uint8_t> s_ls;

void wr(spu_context* ctx, uint32_t ch, uint32_t v)
{
    spu_reg r{};
    r.w[0] = v;
    spu_wrch(ctx, ch, &r);
}

void planned_job(spu_context* ctx)
{
    s_ls.assign(ctx->ls, ctx->ls + SPU_LS_SIZE);
    vm_put_be32(ctx->ls + 0x500, 0xC0DE0001);
    vm_put_be32(ctx->ls + 0x9000, 0xC0DE0001);
    if (s_plan.get) {
        wr(ctx, 16, 0x8000);
        wr(ctx, 17, 0);
        wr(ctx, 18, k_get_src);
        wr(ctx, 19, 64);
        wr(ctx, 20, 1);
        wr(ctx, 21, 0x40);
    }
    if (s_plan.mbox)
        wr(ctx, 28, s_plan.mbox);
    if (s_plan.intr)
        wr(ctx, 30, s_plan.intr);
    if (s_plan.clock)
        s_plan.clock->advance(s_plan.advance_ns);
    vm_put_be32(vm_base + k_block + 4, 0xAF7E0000);   // the job changes its command block
}

class SpursJobDiag : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        s_plan = {};
        spurs_job_set_ls_handle(0);
        fill();
    }
    // The whole runtime anew (switches are read again), the guest data again.
    static void reset()
    {
        runtime_reset_for_tests();
        fill();
    }
    static void fill()
    {
        poke_be64(k_desc + 0x00, k_bin);
        vm_base[k_desc + 8] = 0;
        vm_base[k_desc + 9] = 4;   // 64 bytes
        poke_be32(k_desc + 0x30, k_user);
        poke_be32(k_desc + 0x34, k_block);
        poke_be32(k_desc + 0x38, 0x0000F00D);   // below 0x10000: no address
        poke_be32(k_desc + 0x3C, 0x00000005);
        for (uint32_t i = 0; i < 8; ++i)
            poke_be32(k_user + 4 * i, 0x11110000 + i);
        for (uint32_t i = 0; i < 16; ++i)
            poke_be32(k_block + 4 * i, 0xB0000000 + i);
        poke_be32(k_block + 0x1C, k_table);
        poke_be32(k_block + 0x24, 3);
        for (uint32_t i = 0; i < 24; ++i)
            poke_be32(k_table + 4 * i, 0x7A000000 + i);
    }
    static std::string run_logged(int32_t desc_size = 64)
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   EXPECT_EQ(spu_run_spurs_job(planned_job, 77, k_desc, desc_size), 0);
               }).err;
    }
    // The lines that start with one of the prefixes, with their "    +"
    // continuation lines.
    static std::string lines_with(const std::string& text, const std::vector<std::string>& prefixes)
    {
        std::string out;
        bool taking = false;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            bool starts = false;
            for (const std::string& p : prefixes)
                starts |= line.rfind(p, 0) == 0;
            taking = starts || (taking && line.rfind("    +", 0) == 0);
            if (taking)
                out += line + "\n";
            at = end + 1;
        }
        return out;
    }
    static std::string lines_with(const std::string& text, const std::string& prefix)
    {
        return lines_with(text, std::vector<std::string>{prefix});
    }
};

std::string words(uint32_t first, uint32_t n, uint32_t from = 0)
{
    std::string s;
    char buf[32];
    for (uint32_t i = 0; i < n; ++i) {
        if (i % 8 == 0) {
            std::snprintf(buf, sizeof buf, "\n    +%02X:", 4 * i);
            s += buf;
        }
        std::snprintf(buf, sizeof buf, " %08X", first + i + from);
        s += buf;
    }
    return s;
}

// Each switch, the lines a job prints with it (and nothing from the others).
TEST_F(SpursJobDiag, EachSwitchPrintsItsLines)
{
    char desc_words[512];
    std::snprintf(desc_words, sizeof desc_words,
                  "[spurs-job] desc @0x00010000 (64 bytes):\n"
                  "    +00: %08X %08X 00040000 00000000 00000000 00000000 00000000 00000000\n"
                  "    +20: 00000000 00000000 00000000 00000000 %08X %08X 0000F00D 00000005\n",
                  0u, k_bin, k_user, k_block);
    const std::string user_line = "[spurs-job]   user+0x30 -> 0x00030000: 11110000 11110001 11110002 11110003 "
                                  "11110004 11110005 11110006 11110007\n"
                                  "[spurs-job]   user+0x34 -> 0x00031000: B0000000 B0000001 B0000002 B0000003 "
                                  "B0000004 B0000005 B0000006 00032000\n";
    std::string block_words = words(0xB0000000, 16);
    block_words.replace(block_words.find("B0000007"), 8, "00032000");
    block_words.replace(block_words.find("B0000009"), 8, "00000003");
    std::string after_words = block_words;
    after_words.replace(after_words.find("B0000001"), 8, "AF7E0000");
    const std::string dump = "[spurs-job] job 0x00010000 userdata: 0003000000031000 0000F00D00000005 "
                             "0000000000000000 0000000000000000\n"
                             "[spurs-job]   cmdblock @0x00031000:" + block_words + "\n" +
                             "[spurs-job]   worktable @0x00032000 (n=3):" + words(0x7A000000, 24) + "\n" +
                             "[spurs-job] job 0x00010000 exit: status=0x1 stop=0x0 pc=0x00000\n" +
                             "[spurs-job]   cmdblock @0x00031000 AFTER:" + after_words + "\n";
    struct row {
        const char* name;
        const char* value;
        std::vector<std::string> prefixes;   // the lines of interest start with one of them
        std::string want;
        uint32_t mbox;
    };
    const row rows[] = {
        {"SPURS_JOB_DESCDUMP", "1", {"[spurs-job] desc"}, desc_words, 0},
        {"SPURS_JOB_DESCDUMP", "2", {"[spurs-job]   user"}, user_line, 0},
        {"SPURS_JOB_DUMP", "1",
         {"[spurs-job] job 0x00010000 userdata", "[spurs-job]   ", "[spurs-job] job 0x00010000 exit"}, dump, 0},
        {"SPURS_JOB_MBOX", "1", {"[spurs-job] job 0x00010000 posted"},
         "[spurs-job] job 0x00010000 posted mbox=0x00001234 intr=0x00000000\n", 0x1234},
        {"SPURS_JOB_MBOX", "1", {"[spurs-job] job 0x00010000 posted"}, "", 0},
        {"SPURS_JOB_LSWORD", "77:9000", {"[lsword]"},
         "[lsword] img=77 job=0x00010000 LS[0x09000]=0xC0DE0001 io=0x00400 also at: 0x00500\n", 0},
        {"SPURS_JOB_LSWORD", "77", {"[lsword]"}, "[lsword] img=77 job=0x00010000 LS[0x00400]=0x00000000 io=0x00400", 0},
        {"SPURS_JOB_LSWORD", "76:9000", {"[lsword]"}, "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + "=" + r.value);
        EnvGuard env{{r.name, r.value}};
        reset();
        s_plan.mbox = r.mbox;
        const std::string err = run_logged();
        std::string got = lines_with(err, r.prefixes);
        if (std::string(r.value) == "77")
            got = got.substr(0, r.want.size());   // every zero word of the store follows
        EXPECT_EQ(got, r.want) << err;
    }
}

// Without a switch the runner prints only its layout lines.
TEST_F(SpursJobDiag, NoSwitchNoLines)
{
    reset();
    for (int i = 0; i < 4; ++i)
        run_logged();
    const std::string err = run_logged();
    EXPECT_EQ(err, "");
}

// The limits: 4 descriptor dumps, 3 watched words, 16 jobs' mailbox lines.
TEST_F(SpursJobDiag, EachLineFamilyStopsAtItsLimit)
{
    EnvGuard env{{"SPURS_JOB_DESCDUMP", "1"}, {"SPURS_JOB_LSWORD", "77:9000"}, {"SPURS_JOB_MBOX", ""}};
    reset();
    s_plan.mbox = 0x55;
    std::string err;
    for (int i = 0; i < 20; ++i)
        err += run_logged();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("[spurs-job] desc @"), 4u);
    EXPECT_EQ(count("[lsword] "), 3u);
    EXPECT_EQ(count(" posted mbox="), 16u);
}

// Jobs assembled in a separate buffer find the same local store.
TEST_F(SpursJobDiag, ASeparateBufferGivesTheSameStore)
{
    run_logged();
    const std::vector<uint8_t> in_context = s_ls;
    EnvGuard env{{"SPU_JOB_REUSE", "0"}};
    run_logged();
    EXPECT_EQ(s_ls, in_context);
    EXPECT_EQ(s_ls[0x3FBC0 + 2], 0x04);   // the context block is there (io 0x400)
}

// The profile charges each job to its binary and prints per-job averages
// once 2 s have passed; the figures start again after a print.
TEST_F(SpursJobDiag, TheProfilePrintsPerJobAveragesEveryTwoSeconds)
{
    EnvGuard env{{"SPURS_JOB_PROF", "1"}};
    reset();
    FakeClock clock;
    s_plan.clock = &clock;
    s_plan.advance_ns = 3000000;   // 3 ms a run
    s_plan.get = true;
    EXPECT_EQ(lines_with(run_logged(), "[jobprof]"), "");
    s_plan.advance_ns = 1000000;
    EXPECT_EQ(lines_with(run_logged(), "[jobprof]"), "");
    clock.advance_ms(2000);
    s_plan.get = false;
    s_plan.advance_ns = 2000000;
    EXPECT_EQ(lines_with(run_logged(), "[jobprof]"),
              "[jobprof] bin 0x00020000: 3 job(s) per job: setup 0 us, run 2000 us, teardown 0 us | steps 0, ib 0, "
              "dma 1 (43 B)\n");
    clock.advance_ms(2000);
    EXPECT_EQ(lines_with(run_logged(), "[jobprof]"),
              "[jobprof] bin 0x00020000: 1 job(s) per job: setup 0 us, run 2000 us, teardown 0 us | steps 0, ib 0, "
              "dma 0 (0 B)\n");
}

} // namespace
