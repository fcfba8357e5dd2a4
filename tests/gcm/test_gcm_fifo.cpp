// The command FIFO walker: word classes, NOP runs, method runs and their page
// rules, the drain budget, flip words, the 3D and 2D routes, GCM_GET_EQ_PUT and
// the control register.
#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_handlers.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/gcm_rsx_syscalls.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/gcm_ring_builder.h"
#include "tests/kit/recording_backend.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t NV4097_SET_COLOR_CLEAR_VALUE = 0x1D90;
constexpr uint32_t NV4097_SET_ZSTENCIL_CLEAR_VALUE = 0x1D8C;
constexpr uint32_t BUDGET = 0x100000;

class GcmFifoTest : public GcmRingTest {
protected:
    static std::vector<gcm_fifo_trace_entry> trace()
    {
        std::vector<gcm_fifo_trace_entry> t(64);
        t.resize(gcm_fifo_trace(t.data(), 64));
        return t;
    }
    // The offset the walker read right after the word at `io`, or ~0u.
    static uint32_t read_after(uint32_t io)
    {
        const std::vector<gcm_fifo_trace_entry> t = trace();
        for (size_t i = 0; i + 1 < t.size(); ++i)
            if (t[i].offset == io)
                return t[i + 1].offset;
        return ~0u;
    }
    static uint32_t walker_get() { return gcm_fifo_view_now().get; }
    static gcm_fifo_stop last_stop() { return gcm_fifo_view_now().last_stop; }
    static uint32_t clear_color() { return gcm_fifo_state()->clear_color; }
    // Methods the 2D engine received on all subchannels.
    static uint32_t methods_2d()
    {
        const gcm_2d_view v = gcm_2d_view_now();
        uint32_t n = 0;
        for (uint32_t m : v.methods)
            n += m;
        return n;
    }
};

TEST_F(GcmFifoTest, NothingHappensBeforeARingExists)
{
    runtime_reset_for_tests();  // no system-call mode, no default context
    gcm_ring_poke(0, 0x20000000u | 0x100);
    gcm_control_store(GCM_CONTROL_PUT, 0x100);
    gcm_ref_push_at(0x51, 0);
    cellGcm_rsx_process_fifo();
    EXPECT_EQ(walker_get(), 0u);
    EXPECT_EQ(gcm_ref_stats_now().published, 0u);
}

TEST_F(GcmFifoTest, CaughtUpDrainOnlyPublishesAFenceAndWritesGetBack)
{
    gcm_ref_push_at(0x51, 0);
    gcm_ref_push_at(0x52, 0);
    drain();
    EXPECT_EQ(last_stop(), gcm_fifo_stop::caught_up);
    EXPECT_EQ(gcm_ref_stats_now().published, 1u);
    EXPECT_EQ(label(GCM_CONTROL_REF), 0x51u);
    EXPECT_EQ(control_get(), 0u);
    EXPECT_TRUE(trace().empty());
}

// Each word form at 0x200 (reached by a jump from 0); every way on ends at put
// 0x300: word 0 and the word at 0x400 jump there.
TEST_F(GcmFifoTest, WordFormsDecideWhereTheWalkGoesNext)
{
    struct word_case {
        const char* what;
        uint32_t word;
        uint32_t next;
    };
    const word_case cases[] = {
        {"long jump 0x20000000 | target", 0x20000000u | 0x400, 0x400},
        {"short jump target | 1", 0x400 | 1, 0x400},
        {"long jump masks the target", 0x20000000u | 0x403, 0x400},
        {"CALL 0x40000002 goes to 0", 0x40000002, 0},
        {"CALL target | 2", 0x400 | 2, 0x400},
        {"RETURN without a CALL goes to 0", 0x00020000, 0},
        {"0x80000000 is skipped", 0x80000000, 0x204},
        {"0x60000000 is skipped", 0x60000000, 0x204},
        {"non-incrementing header of one word", 0x40000000u | (1u << 18) | 0x100, 0x208},
        {"incrementing header of two words", gcm_ring_header(0x100, 2), 0x20C},
        {"header with count 0", gcm_ring_header(0x100, 0), 0x204},
        {"flip request word", 0xFEAD0003, 0x204},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        start_at(0x200, 0x20000000u | 0x300);
        gcm_ring_poke(0x200, c.word);
        gcm_ring_poke(0x400, 0x20000000u | 0x300);
        ring.seek(0x300);
        drain();
        drain();  // past a flip word's stop
        EXPECT_EQ(read_after(0x200), c.next);
        EXPECT_EQ(walker_get(), 0x300u);
    }
}

TEST_F(GcmFifoTest, CallAndReturnComeBackBehindTheCall)
{
    start_at(0x200);
    ring.seek(0x100);
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {0x11});
    ring.ret();
    ring.seek(0x200);
    ring.call(0x100);
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {0x22});
    drain();
    EXPECT_EQ(read_after(0x200), 0x100u);
    EXPECT_EQ(read_after(0x108), 0x204u);
    EXPECT_EQ(clear_color(), 0x22u);
    EXPECT_EQ(gcm_fifo_view_now().call_return, 0u);
    EXPECT_EQ(walker_get(), ring.put);
}

TEST_F(GcmFifoTest, NopRunsEndAtPutAtThePageEndAndAtAWord)
{
    struct nop_case {
        const char* what;
        uint32_t start;
        uint32_t word_at;  // a non-zero word (a count-0 header) there, 0 for none
        uint32_t put;
        std::vector<uint32_t> steps;  // offsets of the steps read
    };
    const nop_case cases[] = {
        {"up to put in one step", 0x100, 0, 0x1000, {0x100}},
        {"to the page end, then on", 0xFFF00, 0, 0x100100, {0xFFF00, 0x100000}},
        {"to a word", 0x100, 0x800, 0x1000, {0x100, 0x800, 0x804}},
        {"put below get does not bound the run", 0x100000, 0, 0x80, {0x100000, RING_SIZE - 4, 0}},
    };
    for (const nop_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        start_at(c.start);
        if (c.word_at)
            gcm_ring_poke(c.word_at, gcm_ring_header(0x100, 0));
        // A ring that wraps: the end of the mapped pages jumps back to 0.
        gcm_ring_poke(RING_SIZE - 4, 0x20000000u);
        ring.seek(c.put);
        const size_t before = trace().size();
        drain();
        std::vector<uint32_t> steps;
        for (const gcm_fifo_trace_entry& e : trace())
            steps.push_back(e.offset);
        steps.erase(steps.begin(), steps.begin() + static_cast<ptrdiff_t>(before));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(walker_get(), c.put);
    }
}

// One unit per word decoded: headers with long runs cannot stretch a drain.
TEST_F(GcmFifoTest, BudgetCountsEveryDataWord)
{
    // 2D runs of 2047 words around a loop that never reaches put.
    constexpr uint32_t RUNS = 16;
    for (uint32_t r = 0; r < RUNS; ++r) {
        ring.word(gcm_ring_header(0x300, 0x7FF, 2, true));
        ring.nops(0x7FF);
    }
    ring.jump(0);
    ring.seek(RING_SIZE - 0x100);
    drain();
    const uint32_t decoded = methods_2d();
    EXPECT_LE(decoded, BUDGET);
    EXPECT_GE(decoded, BUDGET - 2 * 0x800);
    EXPECT_NE(walker_get(), ring.put);
}

TEST_F(GcmFifoTest, RunThatDoesNotFitTheBudgetLeftWaitsForTheNextDrain)
{
    // 0x100000 - 1 NOP words leave one unit for the header of a 4-word run.
    start_at(0x100);
    ring.seek(0x100);
    const uint32_t header_at = 0x100 + 4 * (BUDGET - 1);  // beyond the ring: map three more pages
    cellGcm_syscall_iomap(RING_EA + RING_SIZE, RING_SIZE, 3 * MIB);
    ring.seek(header_at);
    ring.method(0x300, {1, 2, 3, 4}, 2);
    drain();
    EXPECT_EQ(walker_get(), header_at);
    EXPECT_EQ(methods_2d(), 0u);
    EXPECT_EQ(gcm_2d_view_now().surface.format, 0u);
    drain();
    EXPECT_EQ(methods_2d(), 4u);
    const gcm_2d_view v = gcm_2d_view_now();
    EXPECT_EQ(v.surface.format, 1u);
    EXPECT_EQ(v.surface.pitches, 2u);
    EXPECT_EQ(v.surface.offset, 4u);
    EXPECT_EQ(walker_get(), ring.put);
}

// Data words are translated one by one: a run crossing into an unmapped page
// decodes the words before it, and get passes the whole run; a run crossing into
// a page mapped elsewhere reads each word from its own page.
TEST_F(GcmFifoTest, RunsCrossingAPageTranslateEachWord)
{
    struct cross_case {
        const char* what;
        uint32_t subchannel;
        bool second_page_elsewhere;
        uint32_t decoded_2d;
    };
    const cross_case cases[] = {
        {"2D run into an unmapped page", 2, false, 1},
        {"2D run into a page mapped elsewhere", 2, true, 3},
        {"3D run into a page mapped elsewhere", 0, true, 0},
        {"3D run into an unmapped page", 0, false, 0},
    };
    constexpr uint32_t ELSEWHERE = 0x50000000;
    for (const cross_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        cellGcm_syscall_iounmap(MIB, MIB);
        if (c.second_page_elsewhere)
            cellGcm_syscall_iomap(ELSEWHERE, MIB, MIB);
        poke_be32(RING_EA + MIB, 0xBAD0BAD0);  // what a single translation would read
        start_at(MIB - 8);
        ring.seek(MIB - 8);
        const uint32_t method = c.subchannel ? 0x300 : NV4097_SET_COLOR_CLEAR_VALUE;
        ring.method_ni(method, {0xA1, 0xA2, 0xA3}, c.subchannel);
        ring.seek(MIB + 0x100);
        drain();
        EXPECT_EQ(methods_2d(), c.decoded_2d);
        if (c.subchannel == 2) {
            EXPECT_EQ(gcm_2d_view_now().surface.format, c.second_page_elsewhere ? 0xA3u : 0xA1u);
        }
        if (c.subchannel == 0) {
            EXPECT_EQ(clear_color(), c.second_page_elsewhere ? 0xA3u : 0xA1u);
        }
        if (c.second_page_elsewhere) {
            EXPECT_EQ(walker_get(), ring.put);
        } else {
            EXPECT_EQ(last_stop(), gcm_fifo_stop::no_io_mapping);
        }
    }
}

// A ring at the last guest page: no read or write leaves the 4 GiB.
TEST_F(GcmFifoTest, RingAtTheTopOfTheGuestSpaceStaysInside)
{
    constexpr uint32_t TOP = 0xFFF00000;
    cellGcm_syscall_iomap(TOP, 4 * MIB, MIB);
    start_at(4 * MIB + MIB - 16);
    ring.seek(4 * MIB + MIB - 16);
    ring.method(0x300, {1}, 2);
    ring.word(gcm_ring_header(0x300, 0x7FF, 2));  // runs past the page and the space
    ring.seek(4 * MIB + MIB + 0x40);
    drain();
    EXPECT_EQ(methods_2d(), 2u);
    EXPECT_EQ(last_stop(), gcm_fifo_stop::no_io_mapping);
    EXPECT_EQ(walker_get(), ring.put);
}

// A flip marker or a run ending on the last mapped word leaves get past the
// ring: the same drain moves it to put.
TEST_F(GcmFifoTest, WalkNeverEndsOnAnUnmappedGet)
{
    cellGcm_syscall_iounmap(MIB, MIB);
    start_at(MIB - 4);
    ring.seek(MIB - 4);
    ring.flip_marker(2);
    ring.seek(0x100);
    drain();
    EXPECT_EQ(gcm_flip_view_now().request_count, 1u) << "the marker was reached";
    EXPECT_EQ(walker_get(), 0x100u);
    EXPECT_EQ(control_get(), 0x100u);
    EXPECT_EQ(last_stop(), gcm_fifo_stop::no_io_mapping);
}

// A scene through the ring, with a jump and a subroutine holding the program
// upload: the back end sees the clear, the changed groups at BEGIN_END with the
// uploaded program and attributes, and the draw.
TEST_F(GcmFifoTest, SceneReachesTheBackEndThroughJumpsAndCalls)
{
    recording_backend rec;
    recording_backend_init(&rec);
    rsx_set_backend(&rec.table);
    ring.method(0x208, {0x121});                     // surface format
    ring.method(0x210, {0x1000});                    // colour offset A
    ring.method(0xA00, {640u << 16, 480u << 16});    // viewport
    ring.method(0x1D90, {0xFF336699});               // clear colour
    ring.method(0x1D94, {0xF3});                     // CLEAR_SURFACE
    ring.jump(0x400);
    ring.seek(0x200);                                // the subroutine: a program upload
    ring.method(0x1E9C, {0});
    ring.method(0xB80, {0x40062A1C, 0x8106C083, 0x6041FF80, 0x00001001});
    ring.ret();
    ring.seek(0x400);
    ring.call(0x200);
    ring.method(0x1740, {0x0822});                   // attribute 0: stride 8, 2 floats
    ring.method(0x1680, {0x00010000});
    ring.method(0x1808, {5});                        // BEGIN_END triangles
    ring.method(0x1814, {2u << 24});                 // DRAW_ARRAYS of 3 vertices
    ring.method(0x1808, {0});
    drain();
    rsx_set_backend(nullptr);
    EXPECT_EQ(walker_get(), ring.put);
    const std::vector<uint32_t> slots = recording_backend_slots(rec);
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots.front(), RSX_SLOT_CLEAR);
    EXPECT_EQ(rec.calls.front().args[0], 0xF3u);
    EXPECT_EQ(rec.calls.front().args[1], 0xFF336699u);
    EXPECT_EQ(slots.back(), RSX_SLOT_DRAW_ARRAYS);
    EXPECT_EQ(rec.calls.back().args[0], 5u);
    EXPECT_EQ(rec.calls.back().args[2], 3u);
    bool shader = false;
    bool attribs = false;
    for (const rsx_recorded_call& c : rec.calls) {
        if (c.slot == RSX_SLOT_SET_SHADER) {
            shader = true;
            EXPECT_EQ(c.state->program_size, 16u);
            EXPECT_EQ(c.state->program[1], 0x8106C083u);
        }
        if (c.slot == RSX_SLOT_SET_VERTEX_ATTRIBS) {
            attribs = true;
            EXPECT_EQ(c.state->vertex_arrays[0].stride, 8u);
            EXPECT_EQ(c.state->vertex_arrays[0].size, 2u);
            EXPECT_EQ(c.state->vertex_arrays[0].offset, 0x00010000u);
        }
        if (c.slot == RSX_SLOT_SET_RENDER_TARGET) {
            EXPECT_EQ(c.state->color_offset[0], 0x1000u);
        }
    }
    EXPECT_TRUE(shader);
    EXPECT_TRUE(attribs);
}

std::vector<uint32_t> s_live_words;

// Nothing installs the live-draw renderer in this build; when a hook answers on,
// it receives every data word singly and zero words are stepped one at a time.
TEST_F(GcmFifoTest, LiveDrawHookSeesEveryDataWordSingly)
{
    s_live_words.clear();
    g_gcm_alt_hooks.live_draw_enabled = [] { return 1; };
    g_gcm_alt_hooks.live_draw_method = [](uint32_t m, uint32_t d) {
        s_live_words.push_back(m);
        s_live_words.push_back(d);
    };
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {0x42});
    ring.nops(2);
    ring.method(0x300, {7}, 2);
    drain();
    g_gcm_alt_hooks = {};
    EXPECT_EQ(s_live_words, (std::vector<uint32_t>{NV4097_SET_COLOR_CLEAR_VALUE, 0x42, 2u << 13 | 0x300, 7}));
    EXPECT_EQ(clear_color(), 0x42u);
    EXPECT_EQ(trace().size(), 4u) << "each zero word is a step";
}

std::vector<uint32_t> s_engine_calls;

// While the draw engine's switch answers on, the walker hands it every decoded
// method with its subchannel, the clear value it resets at a flip word and the
// flip marker's buffer; the replay passes every registered display buffer.
TEST_F(GcmFifoTest, TheDrawEngineReceivesMethodsFlipsAndDisplayBuffers)
{
    s_engine_calls.clear();
    const gcm_alt_renderer_hooks saved = g_gcm_alt_hooks;
    g_gcm_alt_hooks.draw_engine_enabled = [] { return 1; };
    g_gcm_alt_hooks.draw_engine_method = [](uint32_t m, uint32_t d) {
        s_engine_calls.insert(s_engine_calls.end(), {0xA, m, d});
    };
    g_gcm_alt_hooks.draw_engine_note_flip = [](uint32_t id) { s_engine_calls.insert(s_engine_calls.end(), {0xF, id}); };
    g_gcm_alt_hooks.draw_engine_set_display_buffer = [](uint32_t id, uint32_t loc, uint32_t off, uint32_t pitch,
                                                         uint32_t w, uint32_t h) {
        s_engine_calls.insert(s_engine_calls.end(), {0xD, id, loc, off, pitch, w, h});
    };
    ASSERT_EQ(cellGcmSetDisplayBuffer(3, 0x500000, 5120, 1280, 720), 0);
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {0x42, 0x43});
    ring.method(0x300, {7}, 2);   // a 2D object's word: the 2D engine's, not the draw engine's
    ring.flip_marker(1);
    drain();
    cellGcm_replay_display_buffers_to_engine();
    g_gcm_alt_hooks = saved;
    EXPECT_EQ(s_engine_calls, (std::vector<uint32_t>{
                                  0xD, 3, 0, 0x500000, 5120, 1280, 720,
                                  0xA, NV4097_SET_COLOR_CLEAR_VALUE, 0x42,
                                  0xA, NV4097_SET_COLOR_CLEAR_VALUE + 4, 0x43,
                                  0xA, 0x1D8C, 0xFFFFFF00,
                                  0xF, 1,
                                  0xD, 3, 0, 0x500000, 5120, 1280, 720,
                              }));
}

TEST_F(GcmFifoTest, MethodsReachTheirEngines)
{
    EnvGuard env;
    env.unset("GCM_SUBCH1_2D");
    constexpr uint32_t USER_OPD = 0x10000100;
    FakeGuestCaller guest;
    std::vector<uint64_t> user_commands;
    guest.on(USER_OPD, [&](const fake_guest_call& c) {
        user_commands.push_back(c.args[0]);
        return 0;
    });
    cellGcmSetUserHandler(USER_OPD);
    ASSERT_EQ(cellGcmSetDisplayBuffer(5, 0x500000, 5120, 1280, 720), 0);
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {0x10}, 1);  // subchannel 1 is 3D by default
    ring.method(0x300, {0x20}, 3);
    ring.method(0xB00, {0x30}, 7);
    ring.method(0xB04, {0x31}, 7);
    ring.method(0x920, {0x0D}, 7);
    ring.method(0x1800, {0x02000010});
    ring.method(0x1A8, {0xFEED0001});
    ring.method(0x50, {0x77});
    drain();
    EXPECT_EQ(clear_color(), 0x10u);
    EXPECT_EQ(methods_2d(), 1u);
    EXPECT_EQ(gcm_2d_view_now().methods[3], 1u);
    EXPECT_EQ(gcm_2d_view_now().surface.format, 0x20u) << "subchannel 3 is the 2D surface";
    EXPECT_EQ(label(GCM_DRIVER_INFO + RSX_DI_USER_COMMAND), 0x30u) << "0xB00 raises, 0xB04 does not";
    ppu_gcm_pump();
    EXPECT_EQ(user_commands, std::vector<uint64_t>{0x31}) << "both queued, the newer one kept";
    EXPECT_EQ(cellGcmGetCurrentDisplayBufferId(), 5u) << "0x920 flips buffer 0x0D & 7";
    EXPECT_EQ(gcm_flip_view_now().direct_pending, 1u);
    const uint32_t reports = cellGcmGetReportDataAddress(0);  // type 2 at offset 0x10: host record 1
    ASSERT_NE(reports, 0u);
    EXPECT_NE(peek_be32(reports + 16) | peek_be32(reports + 20), 0u) << "record 1's timestamp";
    EXPECT_EQ(peek_be32(reports) | peek_be32(reports + 4) | peek_be32(reports + 32) | peek_be32(reports + 36), 0u);
    EXPECT_EQ(gcm_report_dma(), 0xFEED0001u);
    EXPECT_EQ(gcm_ref_stats_now().pushed, 1u);
    EXPECT_EQ(label(GCM_CONTROL_REF), 0x77u) << "published at the drain's end";

    fresh();
    env.set("GCM_SUBCH1_2D", "1");
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {0x10}, 1);
    drain();
    EXPECT_EQ(gcm_2d_view_now().methods[1], 1u);
    EXPECT_NE(clear_color(), 0x10u) << "the 2D engine leaves subchannel 1's methods unhandled";
}

TEST_F(GcmFifoTest, FlipWordsResetTheDepthClearAndStopWithLittleQueued)
{
    ring.method(NV4097_SET_ZSTENCIL_CLEAR_VALUE, {0x12345678});
    ring.flip_marker(3);
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {0x55});
    drain();
    EXPECT_EQ(last_stop(), gcm_fifo_stop::flip);
    EXPECT_EQ(walker_get(), 12u);
    EXPECT_EQ(gcm_fifo_state()->clear_zstencil, 0xFFFFFF00u);
    gcm_flip_view v = gcm_flip_view_now();
    EXPECT_EQ(v.request_count, 1u);
    EXPECT_EQ(v.current_buffer, 3u);
    EXPECT_EQ(v.pending, 1u);
    EXPECT_EQ(v.direct_pending, 0u) << "a marker is a ring flip";
    EXPECT_NE(clear_color(), 0x55u);
    drain();
    EXPECT_EQ(clear_color(), 0x55u);

    fresh();
    ASSERT_EQ(cellGcmSetDisplayBuffer(3, 0x300000, 5120, 1280, 720), 0);
    ring.method(NV4097_SET_ZSTENCIL_CLEAR_VALUE, {0x12345678});
    ring.flip_word(3);
    drain();
    v = gcm_flip_view_now();
    EXPECT_EQ(v.current_buffer, 3u);
    EXPECT_EQ(v.direct_pending, 1u) << "any other flip word is a direct flip request";
    EXPECT_EQ(gcm_fifo_state()->clear_zstencil, 0xFFFFFF00u);
}

std::vector<uint64_t> s_passed;
void note_passed(uint64_t n)
{
    s_passed.push_back(n);
}

TEST_F(GcmFifoTest, FlipMarkersWith64KiBQueuedAreCountedAndPassed)
{
    s_passed.clear();
    g_gcm_flip_passed_hook = note_passed;
    ring.flip_marker(1);
    ring.flip_marker(2);
    ring.seek(8 + 0x10000);
    drain();
    EXPECT_EQ(s_passed, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(gcm_flip_view_now().request_count, 2u);
    EXPECT_EQ(walker_get(), ring.put);

    // One byte less queued behind the marker: the drain stops there.
    fresh();
    s_passed.clear();
    g_gcm_flip_passed_hook = note_passed;
    ring.flip_marker(1);
    ring.seek(4 + 0xFFFC);
    drain();
    EXPECT_TRUE(s_passed.empty());
    EXPECT_EQ(last_stop(), gcm_fifo_stop::flip);
}

TEST_F(GcmFifoTest, FlipMarkerWithPutBelowGetAndNoKnownBoundsStops)
{
    start_at(0x1000);
    ring.seek(0x1000);
    ring.flip_marker(0);
    ring.seek(0x100);  // the title wrapped; system-call mode knows no ring bounds
    drain();
    EXPECT_EQ(last_stop(), gcm_fifo_stop::flip);
    EXPECT_EQ(walker_get(), 0x1004u);
}

std::vector<uint32_t> s_gets_in_hook;
void read_get_in_hook(uint64_t)
{
    s_gets_in_hook.push_back(gcm_control_get());
}

// The flip-passed hook runs inside the drain: what the get word holds there shows
// the writes after jumps and before releases.
TEST_F(GcmFifoTest, GetEqPutWritesPutAndNoGetOnTheWay)
{
    for (const bool eq : {false, true}) {
        SCOPED_TRACE(eq ? "GCM_GET_EQ_PUT" : "default");
        fresh();
        EnvGuard env;
        if (eq)
            env.set("GCM_GET_EQ_PUT", "1");
        s_gets_in_hook.clear();
        g_gcm_flip_passed_hook = read_get_in_hook;
        ring.jump(0x100);
        ring.seek(0x100);
        ring.flip_marker(0);  // the hook sees the jump's get
        ring.method(0x64, {0x10});
        ring.method(0x6C, {0x1234});
        ring.flip_marker(0);  // the hook sees the release's get
        const uint32_t last_marker = 0x118 + 0x10000;
        ring.seek(last_marker);
        ring.flip_marker(0);  // little queued behind it: the drain stops here
        ring.nops(1);
        drain();
        EXPECT_EQ(label(0x10), 0x1234u);
        EXPECT_EQ(last_stop(), gcm_fifo_stop::flip);
        if (eq) {
            EXPECT_EQ(s_gets_in_hook, (std::vector<uint32_t>{0, 0}));
            EXPECT_EQ(control_get(), ring.put);
        } else {
            EXPECT_EQ(s_gets_in_hook, (std::vector<uint32_t>{0x100, 0x114}));
            EXPECT_EQ(control_get(), last_marker + 4);
        }
    }
}

TEST_F(GcmFifoTest, GetWordAndDrainedAddressFollowTheWalker)
{
    ring.method(NV4097_SET_COLOR_CLEAR_VALUE, {1});
    ring.jump(0x200);
    ring.seek(0x200);
    ring.flip_marker(0);
    ring.nops(4);
    drain();
    EXPECT_EQ(control_get(), 0x204u);
    EXPECT_EQ(gcm_fifo_drained_ea(), RING_EA + 0x204);
    EXPECT_EQ(gcm_fifo_view_now().last_ring_off, 0x204u);
    EXPECT_EQ(gcm_fifo_view_now().back_jumps, 0u);
}

TEST_F(GcmFifoTest, TraceKeepsTheNewest64Words)
{
    for (uint32_t i = 0; i < 100; ++i)
        ring.method(0x100, {i});
    drain();
    const std::vector<gcm_fifo_trace_entry> t = trace();
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.back().offset, 99u * 8);
    EXPECT_EQ(t.front().offset, 36u * 8);
}

TEST_F(GcmFifoTest, TakeFlipPendingSyncedWantsPutEqualToGet)
{
    ring.nops(4);
    ring.publish_put();
    EXPECT_EQ(cellGcm_take_flip_pending_synced(), 0u);  // put ahead of get
    drain();
    EXPECT_EQ(cellGcm_take_flip_pending_synced(), 0u);  // no flip pending
}

} // namespace
