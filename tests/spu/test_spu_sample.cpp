// The sample title's SPU program: its ELF, pinned by fingerprint, runs from a
// zeroed context on a host thread through every scenario its r3 selects.
#include "generated/spu_units.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_program_registry.h"
#include "samples/sample_spu.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_exact_float.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

class SpuSample : public RuntimeTest {};

TEST_F(SpuSample, TheElfsFingerprintNamesTheRegisteredUnit)
{
    ASSERT_EQ(port_spu_jobs_registered(), 1);
    const std::vector<uint8_t> elf = sample_spu_elf();
    EXPECT_EQ(spu_workload_fingerprint(elf.data(), elf.size()), kSpuSampleFingerprint);
    int32_t image = 0;
    EXPECT_EQ(spu_workload_find_img(kSpuSampleFingerprint, &image), spujob_879AC7C0F8B06A85_spu_function_table[0].fn);
    EXPECT_EQ(image, kSpuSampleImageId);
    EXPECT_EQ(spu_elf_image_size(elf.data(), 0x100000), elf.size());
    // The file ends with its section-header table (three sections of 40 bytes).
    const uint32_t shoff = (uint32_t(elf[0x20]) << 24) | (uint32_t(elf[0x21]) << 16) | (uint32_t(elf[0x22]) << 8) | elf[0x23];
    EXPECT_EQ(elf[0x31], 3);
    EXPECT_EQ(shoff + 3 * 40, elf.size());
    // The game folder holds the same bytes.
    std::ifstream in(std::string(TOVARIN_BIN_DIR) + "/game/" + kSampleSpuElfPath, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, elf);
}

struct sample_run {
    uint32_t r3, r4, r5, r7;
    std::unique_ptr<spu_context> ctx;
    uint32_t result = 0;
    std::string err;
};

// What a thread start will do: a zeroed context, the ELF in its local store,
// the unit found by fingerprint, the driver from the entry.
void run_sample(sample_run* run)
{
    const std::vector<uint8_t> elf = sample_spu_elf();
    run->ctx = spu_test_context();
    spu_context* ctx = run->ctx.get();
    uint32_t entry = 1;
    ASSERT_EQ(spu_elf_load_to_ls(elf.data(), elf.size(), ctx->ls, &entry), 1);
    int32_t image = 0;
    const spu_fn fn = spu_workload_find_img(spu_workload_fingerprint_cached(elf.data(), elf.size()), &image);
    ASSERT_NE(fn, nullptr);
    ctx->image_id = image;
    ctx->pc = entry;
    ctx->gpr[3].w[0] = run->r3;
    ctx->gpr[4].w[0] = run->r4;
    ctx->gpr[5].w[0] = run->r5;
    ctx->gpr[7].w[0] = run->r7;
    run->result = spu_run_with_halt(fn, ctx);
}

// Runs on a host thread with a 1 MiB stack, as the small SPU runner threads have.
sample_run run_on_thread(uint32_t r3, uint32_t r4 = 0, uint32_t r5 = 0, uint32_t r7 = 0)
{
    sample_run run{r3, r4, r5, r7, nullptr, 0, {}};
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    host_thread_options opt;
    opt.stack_size = 1 << 20;
    opt.name = "spu sample";
    host_thread* t = host_thread_create([](void* arg) { run_sample(static_cast<sample_run*>(arg)); }, &run, opt);
    EXPECT_NE(t, nullptr);
    if (t) {
        host_thread_join(t, -1);
        host_thread_close(t);
    }
    run.err = log_capture_stop(&cap).err;
    return run;
}

TEST_F(SpuSample, EveryScenarioEndsAsItsProgramSays)
{
    struct row {
        const char* name;
        uint32_t r3, r4, r5, r7;
        uint32_t result, end, status, stop_code, r3_after;
    };
    const row rows[] = {
        {"call a leaf", SAMPLE_SPU_CALL_LEAF, 20, 22, 0, 0, SPU_END_STOP, SPU_STATUS_STOPPED, 0x3000, 42},
        {"jump table 1", SAMPLE_SPU_JUMP_TABLE, 1, 0, 0, 0, SPU_END_STOP, SPU_STATUS_STOPPED, 0x3003, 101},
        {"jump table to untranslated code", SAMPLE_SPU_JUMP_TABLE, 3, 0, 0, 0, SPU_END_STOP, SPU_STATUS_STOPPED,
         0x3003, kSampleSpuMicrostepR3},
        {"jump table to interpreted code", SAMPLE_SPU_JUMP_TABLE, kSampleSpuInterpIndex, 0, 0, 0, SPU_END_STOP,
         SPU_STATUS_STOPPED, 0x3003, SAMPLE_SPU_JUMP_TABLE},
        {"return at depth 0", SAMPLE_SPU_RETURN_DEPTH0, 0, 0, 0, 0, SPU_END_STOP, SPU_STATUS_STOPPED, 0x3004,
         SAMPLE_SPU_RETURN_DEPTH0},
        {"halt", SAMPLE_SPU_HALT, 0, 0, 0, 1, SPU_END_HALT, SPU_STATUS_HALTED, 0, SAMPLE_SPU_HALT},
        {"unregistered stop", SAMPLE_SPU_UNREG_STOP, 0, 0, 0, 1, SPU_END_HALT, SPU_STATUS_RUNNING,
         kSampleSpuUnregStopCode, SAMPLE_SPU_UNREG_STOP},
    };
    for (const row& r : rows) {
        sample_run run = run_on_thread(r.r3, r.r4, r.r5);
        ASSERT_TRUE(run.ctx) << r.name;
        spu_context* ctx = run.ctx.get();
        EXPECT_EQ(run.result, r.result) << r.name << "\n" << run.err;
        EXPECT_EQ(ctx->last_end, r.end) << r.name;
        EXPECT_EQ(ctx->status.load(), r.status) << r.name;
        EXPECT_EQ(ctx->stop_code, r.stop_code) << r.name;
        EXPECT_EQ(ctx->gpr[3].w[0], r.r3_after) << r.name;
        EXPECT_EQ(ctx->call_depth, 0) << r.name;
    }
}

// The raw scenario with its inputs already queued: signal 1, the inbound word
// and the quadword a proxy GET would have brought to LS 0x2000.
TEST_F(SpuSample, TheRawScenarioAnswersOnBothOutboundMailboxes)
{
    const std::vector<uint8_t> elf = sample_spu_elf();
    std::unique_ptr<spu_context> ctx = spu_test_context();
    uint32_t entry = 1;
    ASSERT_EQ(spu_elf_load_to_ls(elf.data(), elf.size(), ctx->ls, &entry), 1);
    int32_t image = 0;
    const spu_fn fn = spu_workload_find_img(spu_workload_fingerprint_cached(elf.data(), elf.size()), &image);
    ASSERT_NE(fn, nullptr);
    ctx->image_id = image;
    ctx->pc = entry;
    ctx->gpr[3].w[0] = SAMPLE_SPU_RAW;
    ctx->ls[kSampleSpuRawBlock + 3] = 7;
    spu_snr_write(ctx.get(), 1, 100, false);
    spu_in_mbox_write(ctx.get(), 20);
    spu_run_with_halt(fn, ctx.get());
    EXPECT_EQ(ctx->stop_code, kSampleSpuRawStop);
    EXPECT_EQ(ctx->out_intr_mbox.count.load(), 1u);
    EXPECT_EQ(ctx->out_intr_mbox.front.load(), 120u);
    EXPECT_EQ(ctx->out_mbox.count.load(), 1u);
    EXPECT_EQ(ctx->out_mbox.front.load(), 27u);
    EXPECT_EQ(ctx->in_mbox.count.load(), 0u);
}

// What index 4's words leave at LS 0x3D00, computed here from the instruction
// set's definitions: fm and fa by the exact reference (truncation, exponent 255
// an ordinary one, saturation), mpyh and cntb element by element, and the
// three shuffles byte by byte through the patterns the ELF holds.
std::array<uint32_t, 4> interpreted_entry_words(const std::vector<uint8_t>& ls_image)
{
    using quad = std::array<uint8_t, 16>;
    auto splat = [](uint32_t w) {
        quad q{};
        for (int i = 0; i < 16; ++i)
            q[i] = static_cast<uint8_t>(w >> (24 - 8 * (i % 4)));
        return q;
    };
    auto at = [&](uint32_t address) {
        quad q{};
        for (int i = 0; i < 16; ++i)
            q[i] = ls_image.at(address + i);
        return q;
    };
    auto shufb = [](const quad& a, const quad& b, const quad& c) {
        quad r{};
        for (int i = 0; i < 16; ++i) {
            const uint8_t k = c[i];
            r[i] = k >= 0xE0 ? 0x80 : k >= 0xC0 ? 0xFF : k >= 0x80 ? 0x00 : (k & 0x10) ? b[k & 0xF] : a[k & 0xF];
        }
        return r;
    };
    const uint32_t x = kSampleSpuInterpInt;
    const uint32_t mpyh = ((x >> 16) * (x & 0xFFFF)) << 16;
    uint32_t cntb = 0;
    for (int i = 0; i < 4; ++i)
        cntb |= static_cast<uint32_t>(std::popcount((x >> (24 - 8 * i)) & 0xFFu)) << (24 - 8 * i);
    const quad fm = splat(spu_exact::fm(kSampleSpuInterpFmA, kSampleSpuInterpFmB));
    const quad fa = splat(spu_exact::fa(kSampleSpuInterpFa, kSampleSpuInterpFa));
    const quad p1 = at(kSampleSpuInterpPatterns), p2 = at(kSampleSpuInterpPatterns + 16);
    const quad q = shufb(shufb(fm, fa, p1), shufb(splat(mpyh), splat(cntb), p1), p2);
    std::array<uint32_t, 4> w{};
    for (int i = 0; i < 16; ++i)
        w[i / 4] = w[i / 4] << 8 | q[i];
    return w;
}

// Index 4 of the jump table: the micro-step takes the immediates and the
// pattern loads, hands the first word outside its set (fm at 0x544) to the
// interpreter, which runs until the translated stop at 0x370. The stored words
// match the instruction set's; the same program fully interpreted (image -1,
// which never hands back) ends with the same registers and local store.
TEST_F(SpuSample, TheInterpretedJumpTableEntryStoresWhatTheInstructionSetComputes)
{
    const std::vector<uint8_t> elf = sample_spu_elf();
    std::vector<uint8_t> image(kSampleSpuImageSize, 0);
    for (const sample_spu_word& w : sample_spu_asm::kProgram)
        for (int i = 0; i < 4; ++i)
            image[w.address + i] = static_cast<uint8_t>(w.value >> (24 - 8 * i));
    const std::array<uint32_t, 4> want = interpreted_entry_words(image);
    // The values the line of the title's SPU scene shows (truncated product,
    // saturated sum): the reference above, not a host float operation.
    EXPECT_EQ(want, (std::array<uint32_t, 4>{0x3FC00001, 0x7FFFFFFF, 0x00600000, 0x02030404}));
    const float host_product = std::bit_cast<float>(kSampleSpuInterpFmA) * std::bit_cast<float>(kSampleSpuInterpFmB);
    EXPECT_NE(std::bit_cast<uint32_t>(host_product), want[0]) << "round to nearest would give another word";

    sample_run run = run_on_thread(SAMPLE_SPU_JUMP_TABLE, kSampleSpuInterpIndex);
    ASSERT_TRUE(run.ctx);
    spu_context* ctx = run.ctx.get();
    EXPECT_EQ(ctx->stop_code, 0x3003u);
    EXPECT_EQ(ctx->pc, kSampleSpuInterpTranslated) << "the translated stop leaves pc where it is";
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(spu_test_be32(ctx, kSampleSpuInterpResult + 4 * i), want[i]) << "word " << i;
    EXPECT_NE(run.err.find("[spu-smc] microstep img=363003905 pc=0x00544 word 0x"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not in the microstep set -- handing to the interpreter (steps=9)"), std::string::npos)
        << run.err;

    // The arithmetic helpers on their own give the same words.
    auto splat = [](uint32_t w) { return spu_reg{{w, w, w, w}}; };
    const spu_reg fm_a = splat(kSampleSpuInterpFmA), fm_b = splat(kSampleSpuInterpFmB), fa_a = splat(kSampleSpuInterpFa);
    spu_reg fm{}, fa{};
    spu_fm(&fm, &fm_a, &fm_b);
    spu_fa(&fa, &fa_a, &fa_a);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fm.w[i], want[0]) << i;
        EXPECT_EQ(fa.w[i], want[1]) << i;
    }

    // Fully interpreted from the entry: the same registers, local store and
    // stop; an interpreted stop moves pc past the stop word.
    std::unique_ptr<spu_context> alone = spu_test_context(-1);
    uint32_t entry = 1;
    ASSERT_EQ(spu_elf_load_to_ls(elf.data(), elf.size(), alone->ls, &entry), 1);
    alone->gpr[3].w[0] = SAMPLE_SPU_JUMP_TABLE;
    alone->gpr[4].w[0] = kSampleSpuInterpIndex;
    EXPECT_EQ(spu_interp_run(alone.get(), entry), 0x3003u);
    EXPECT_EQ(alone->status.load(), SPU_STATUS_STOPPED);
    EXPECT_EQ(alone->pc, kSampleSpuInterpTranslated + 4);
    for (int r = 0; r < 128; ++r)
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(alone->gpr[r].w[i], ctx->gpr[r].w[i]) << "r" << r << " word " << i;
    EXPECT_EQ(std::memcmp(alone->ls, ctx->ls, SPU_LS_SIZE), 0);
}

// Each scenario that needs no PPU side, run through the translated unit and
// wholly interpreted (image -1, which never hands back): the same registers and
// local store. Where the two roads end differently by design, the row says so:
// an interpreted halt sets stop code 0x1000, an interpreted stop moves pc past
// the stop word (a translated one leaves it where its block began), and a stop
// word with no translation is a halt to the dispatcher but a stop to the
// interpreter. (The recursion is left out: only
// the translated road has a depth guard.)
TEST_F(SpuSample, EachScenarioLeavesTheSameStateTranslatedAndInterpreted)
{
    struct row {
        const char* name;
        uint32_t r3, r4, r5, r7;
        uint32_t translated_status, interpreted_status, translated_code, interpreted_code, interpreted_pc;
    };
    const uint32_t S = SPU_STATUS_STOPPED, H = SPU_STATUS_HALTED, R = SPU_STATUS_RUNNING;
    const row rows[] = {
        {"call a leaf", SAMPLE_SPU_CALL_LEAF, 20, 22, 0, S, S, 0x3000, 0x3000, 0x108},
        {"two-block loop", SAMPLE_SPU_LOOP, 3, 0, 5, S, S, 0x3001, 0x3001, 0x21C},
        {"local-store wrap", SAMPLE_SPU_LS_WRAP, 0xABCD1234, 0, 0, S, S, 0x3002, 0x3002, 0x298},
        {"jump table 0", SAMPLE_SPU_JUMP_TABLE, 0, 0, 0, S, S, 0x3003, 0x3003, 0x348},
        {"jump table 2", SAMPLE_SPU_JUMP_TABLE, 2, 0, 0, S, S, 0x3003, 0x3003, 0x368},
        {"jump table 3", SAMPLE_SPU_JUMP_TABLE, 3, 0, 0, S, S, 0x3003, 0x3003, 0x374},
        {"jump table 4", SAMPLE_SPU_JUMP_TABLE, kSampleSpuInterpIndex, 0, 0, S, S, 0x3003, 0x3003, 0x374},
        {"return at depth 0", SAMPLE_SPU_RETURN_DEPTH0, 0, 0, 0, S, S, 0x3004, 0x3004, 0x5C4},
        {"halt", SAMPLE_SPU_HALT, 0, 0, 0, H, H, 0, 0x1000, 0x600},
        {"stop without translation", SAMPLE_SPU_UNREG_STOP, 0, 0, 0, R, S, kSampleSpuUnregStopCode,
         kSampleSpuUnregStopCode, kSampleSpuUnregStop + 4},
    };
    const std::vector<uint8_t> elf = sample_spu_elf();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sample_run run = run_on_thread(r.r3, r.r4, r.r5, r.r7);
        ASSERT_TRUE(run.ctx);
        const spu_context* t = run.ctx.get();
        std::unique_ptr<spu_context> i = spu_test_context(-1);
        uint32_t entry = 1;
        ASSERT_EQ(spu_elf_load_to_ls(elf.data(), elf.size(), i->ls, &entry), 1);
        i->gpr[3].w[0] = r.r3;
        i->gpr[4].w[0] = r.r4;
        i->gpr[5].w[0] = r.r5;
        i->gpr[7].w[0] = r.r7;
        spu_interp_run(i.get(), entry);
        EXPECT_EQ(t->status.load(), r.translated_status);
        EXPECT_EQ(i->status.load(), r.interpreted_status);
        EXPECT_EQ(t->stop_code, r.translated_code);
        EXPECT_EQ(i->stop_code, r.interpreted_code);
        EXPECT_EQ(i->pc, r.interpreted_pc);
        for (int g = 0; g < 128; ++g)
            for (int w = 0; w < 4; ++w)
                ASSERT_EQ(i->gpr[g].w[w], t->gpr[g].w[w]) << "r" << g << " word " << w;
        EXPECT_EQ(std::memcmp(i->ls, t->ls, SPU_LS_SIZE), 0);
    }
}

TEST_F(SpuSample, TheLoopHopsThroughTheTrampoline)
{
    sample_run run = run_on_thread(SAMPLE_SPU_LOOP, 3, 0, 1000);
    ASSERT_TRUE(run.ctx);
    EXPECT_EQ(run.ctx->last_end, SPU_END_STOP);
    EXPECT_EQ(run.ctx->stop_code, 0x3001u);
    EXPECT_EQ(run.ctx->gpr[6].w[0], 3000u);
    EXPECT_EQ(run.ctx->gpr[7].w[0], 0u);
    // The entry's hop to the dispatcher (which tail-calls 0x200), then 0x210
    // and 0x200 alternate: two hops per round, less the first 0x200.
    EXPECT_EQ(run.ctx->hops, 2u * 1000);
}

TEST_F(SpuSample, TheStoreAtTheLastWordWrapsToTheLastQuadword)
{
    sample_run run = run_on_thread(SAMPLE_SPU_LS_WRAP, 0xABCD1234);
    ASSERT_TRUE(run.ctx);
    spu_context* ctx = run.ctx.get();
    EXPECT_EQ(ctx->stop_code, 0x3002u);
    EXPECT_EQ(spu_test_be32(ctx, 0x3FFF0), 0xABCD1234u);
    EXPECT_EQ(spu_test_be32(ctx, 0x3FFFC), 0u);
    // 0x40010 reads the quadword at 0x10: the entry's rotqby word.
    EXPECT_EQ(ctx->gpr[5].w[0], sample_spu_asm::rotqby(12, 12, 13));
}

TEST_F(SpuSample, RecursionMeetsTheDepthGuardOnASmallStack)
{
    sample_run run = run_on_thread(SAMPLE_SPU_RECURSION);
    ASSERT_TRUE(run.ctx);
    spu_context* ctx = run.ctx.get();
    EXPECT_EQ(run.result, 1u);
    EXPECT_EQ(ctx->last_end, SPU_END_DEPTH);
    EXPECT_GT(ctx->call_depth, 100);
    EXPECT_EQ(ctx->gpr[4].w[0], static_cast<uint32_t>(ctx->call_depth));
    EXPECT_NE(run.err.find("[spu-depth] img=363003905 pc=0x00780 lr=0x00788"), std::string::npos) << run.err;
}

} // namespace

namespace {

TEST_F(SpuSample, TheDirectRoadRunsOnlyWhereTheStackStaysFlat)
{
    EnvGuard env{{"PS3_SPU_DIRECT", "1"}};
    host_state_reset_floor(host_floor::firmware);
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] { spu_direct_init(); });
    const int direct = g_spu_direct.load();
    RecordProperty("direct_road", direct);
    if (direct == 0) {
        EXPECT_NE(log.err.find("[spu] direct tail calls off (no flat host stack over 1000000 direct hops in this build)"),
                  std::string::npos)
            << log.err;
        return;
    }
    ASSERT_EQ(direct, 1);
    // A million rounds of the two-block loop with direct tail calls: the
    // blocks call each other and the driver sees a handful of hops. (The
    // thread's stack is large so that even a build that lied would not crash.)
    sample_run run{SAMPLE_SPU_LOOP, 1, 0, 1000000, nullptr, 0, {}};
    host_thread_options opt;
    opt.stack_size = 256ull << 20;
    host_thread* t = host_thread_create([](void* arg) { run_sample(static_cast<sample_run*>(arg)); }, &run, opt);
    ASSERT_NE(t, nullptr);
    host_thread_join(t, -1);
    host_thread_close(t);
    ASSERT_TRUE(run.ctx);
    EXPECT_EQ(run.ctx->stop_code, 0x3001u);
    EXPECT_EQ(run.ctx->gpr[6].w[0], 1000000u);
    EXPECT_LT(run.ctx->hops, 4u);
}

} // namespace

namespace {

// The scenarios that talk to a PPU side: the program runs on a host thread
// (started by `start`), the test thread plays the PPU.
class SpuSampleScenarios : public GuestMemoryTest {};

struct scenario_run {
    uint32_t r3, r4, r5, r6;
    std::unique_ptr<spu_context> ctx;
    uint32_t result = 9;
    std::thread thread;
};

void start(scenario_run* run)
{
    run->ctx = spu_test_context();
    const std::vector<uint8_t> elf = sample_spu_elf();
    spu_context* ctx = run->ctx.get();
    uint32_t entry = 1;
    ASSERT_EQ(spu_elf_load_to_ls(elf.data(), elf.size(), ctx->ls, &entry), 1);
    int32_t image = 0;
    const spu_fn fn = spu_workload_find_img(spu_workload_fingerprint_cached(elf.data(), elf.size()), &image);
    ASSERT_NE(fn, nullptr);
    ctx->image_id = image;
    ctx->pc = entry;
    ctx->gpr[3].w[0] = run->r3;
    ctx->gpr[4].w[0] = run->r4;
    ctx->gpr[5].w[0] = run->r5;
    ctx->gpr[6].w[0] = run->r6;
    run->thread = std::thread([run, fn] {
        spu_context_release_guard release(run->ctx.get());
        run->result = spu_run_with_halt(fn, run->ctx.get());
    });
}

void finish(scenario_run* run)
{
    if (run->thread.joinable())
        run->thread.join();
}

// The PPU side of the thread exit: the status word it left in the outbound mailbox.
uint32_t exit_status(spu_context* ctx)
{
    EXPECT_EQ(ctx->out_mbox.count.load(), 1u);
    return spu_channel_read(&ctx->out_mbox);
}

uint32_t pop_when_there(spu_channel_ring* ring)
{
    while (ring->count.load() == 0)
        std::this_thread::yield();
    return spu_channel_read(ring);
}

constexpr uint32_t kShared = 0x50014;   // argument 3: a word inside a line

// The echo with a PPU side: signal 1, then words; each comes back plus signal 1
// as a port event (port 1, the sequence), and the PPU answers on the mailbox.
void echo_ppu_side(spu_context* ctx, uint32_t words)
{
    spu_snr_write(ctx, 1, 100, false);
    for (uint32_t i = 0; i < words; ++i) {
        spu_in_mbox_write(ctx, 10 + i);
        EXPECT_EQ(pop_when_there(&ctx->out_intr_mbox), (kSampleSpuEchoPort << 24) | i);
        EXPECT_EQ(spu_channel_read(&ctx->out_mbox), 110 + i);
        spu_in_mbox_write(ctx, 0);   // the event's reply
    }
}

TEST_F(SpuSampleScenarios, TheMailboxEchoAnswersEveryWordAsAPortEvent)
{
    const spu_channel_hooks_off off;   // the test is the PPU side of the interrupt mailbox
    for (uint32_t words : {0u, 1u, 5u}) {
        poke_be32(kShared, 0);
        scenario_run run{SAMPLE_SPU_MAILBOX_ECHO, words, 0, kShared, nullptr, 9, {}};
        start(&run);
        echo_ppu_side(run.ctx.get(), words);
        finish(&run);
        spu_context* ctx = run.ctx.get();
        EXPECT_EQ(run.result, 0u) << words;
        EXPECT_EQ(ctx->last_end, SPU_END_STOP) << words;
        EXPECT_EQ(ctx->stop_code, kSampleSpuThreadExit) << words;
        EXPECT_EQ(exit_status(ctx), words);
        EXPECT_EQ(peek_be32(kShared), kSampleSpuAtomicRounds) << words;
        EXPECT_EQ(ctx->in_mbox.count.load() + ctx->out_intr_mbox.count.load(), 0u) << words;
    }
}

TEST_F(SpuSampleScenarios, TheDmaRoundTransformsAndPutsThroughAStalledList)
{
    constexpr uint32_t kFrom = 0x20000, kTo = 0x30000;
    for (uint32_t i = 0; i < kSampleSpuDmaSize; i += 4)
        poke_be32(kFrom + i, 0x01000000u * (i & 0xFF) + i);
    scenario_run run{SAMPLE_SPU_DMA, kFrom, kTo, kShared, nullptr, 9, {}};
    start(&run);
    finish(&run);
    spu_context* ctx = run.ctx.get();
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(ctx->stop_code, kSampleSpuThreadExit);
    EXPECT_EQ(exit_status(ctx), 0u);
    for (uint32_t i = 0; i < kSampleSpuDmaSize; i += 4) {
        const uint32_t want = 0x01000000u * (i & 0xFF) + i + 1;
        ASSERT_EQ(peek_be32(kTo + i), want) << "PUT, offset " << i;
        ASSERT_EQ(peek_be32(kTo + kSampleSpuDmaListOffset + i), want) << "list, offset " << i;
    }
    EXPECT_EQ(peek_be32(kTo + kSampleSpuDmaListOffset + kSampleSpuDmaSize), 0u);   // nothing past the list
    // The stall was raised, read and acknowledged; the list's group completed.
    EXPECT_EQ(ctx->list_parked, 0u);
    EXPECT_EQ(ctx->list_stall_status, 0u);
    EXPECT_NE(ctx->event_status.load() & SPU_EVENT_LIST_STALL, 0u);
    EXPECT_EQ(ctx->tag_status, 0x4u);
    EXPECT_EQ(peek_be32(kShared), kSampleSpuAtomicRounds);
}

TEST_F(SpuSampleScenarios, TheDecrementerReadsBackWhatWasWrittenOnAStillClock)
{
    FakeClock clock;
    for (uint32_t value : {1000u, 0u, 0xFFFFFFFFu}) {
        poke_be32(kShared, 0);
        scenario_run run{SAMPLE_SPU_DECREMENTER, value, 0, kShared, nullptr, 9, {}};
        start(&run);
        finish(&run);
        EXPECT_EQ(run.ctx->stop_code, kSampleSpuThreadExit);
        EXPECT_EQ(exit_status(run.ctx.get()), value);
        EXPECT_EQ(peek_be32(kShared), kSampleSpuAtomicRounds);
    }
}

TEST_F(SpuSampleScenarios, TheGroupExitLeavesSevenAndStopsWith0x101)
{
    poke_be32(kShared, 0);
    scenario_run run{SAMPLE_SPU_GROUP_EXIT, 0, 0, kShared, nullptr, 9, {}};
    start(&run);
    finish(&run);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.ctx->stop_code, kSampleSpuGroupExitStop);
    EXPECT_EQ(exit_status(run.ctx.get()), kSampleSpuGroupExitStatus);
    EXPECT_EQ(peek_be32(kShared), 0u);   // no lock-line rounds
}

// Every scenario at once, twice over, on one shared word: each round's
// increment lands exactly once.
TEST_F(SpuSampleScenarios, ScenariosRunningTogetherShareTheirWordExactly)
{
    FakeClock clock;
    constexpr uint32_t kFrom = 0x20000;
    poke_be32(kShared, 0);
    std::vector<std::unique_ptr<scenario_run>> runs;
    for (int copy = 0; copy < 2; ++copy) {
        runs.push_back(std::make_unique<scenario_run>(scenario_run{SAMPLE_SPU_MAILBOX_ECHO, 3, 0, kShared, nullptr, 9, {}}));
        runs.push_back(std::make_unique<scenario_run>(
            scenario_run{SAMPLE_SPU_DMA, kFrom, 0x30000u + 0x4000u * copy, kShared, nullptr, 9, {}}));
        runs.push_back(std::make_unique<scenario_run>(scenario_run{SAMPLE_SPU_DECREMENTER, 5, 0, kShared, nullptr, 9, {}}));
    }
    for (auto& r : runs)
        start(r.get());
    for (auto& r : runs)
        if (r->r3 == SAMPLE_SPU_MAILBOX_ECHO)
            echo_ppu_side(r->ctx.get(), 3);
    for (auto& r : runs) {
        finish(r.get());
        EXPECT_EQ(r->ctx->stop_code, kSampleSpuThreadExit) << r->r3;
    }
    EXPECT_EQ(peek_be32(kShared), kSampleSpuAtomicRounds * runs.size());
}

} // namespace
