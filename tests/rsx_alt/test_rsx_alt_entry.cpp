// The alternative renderers' entry points: the two switches, the display-buffer
// records and the hooks start-up installs, and on the trace executor the
// live-draw hand-offs reaching a started renderer.
#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/rsx_alt/rsx_alt_entry.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

TEST(RsxAltEntry, TheLiveDrawSwitchIsOnUnlessItBeginsWithZeroAndIsReadOnce)
{
    struct row {
        const char* value;
        int want;
    };
    const row rows[] = {{nullptr, 0}, {"", 1}, {"0", 0}, {"0x", 0}, {"1", 1}, {"yes", 1}};
    for (const row& r : rows) {
        EnvGuard env({{"RSX_LIVE_DRAW", r.value}});
        runtime_reset_for_tests();
        EXPECT_EQ(rsx_live_draw_enabled(), r.want) << (r.value ? r.value : "unset");
        EnvGuard later({{"RSX_LIVE_DRAW", r.want ? "0" : "1"}});
        EXPECT_EQ(rsx_live_draw_enabled(), r.want) << "read once";
    }
    runtime_reset_for_tests();
}

TEST(RsxAltEntry, TheDrawEngineStaysOffAndItsRecordsStillKeepTheBuffers)
{
    EnvGuard env({{"CORVANE_RSX_ENGINE", "dispatch"}});
    runtime_reset_for_tests();
    EXPECT_EQ(rsx_draw_engine_enabled(), 0);
    rsx_draw_engine_set_display_buffer(7, 0, 0x100000, 5120, 1280, 720);
    rsx_draw_engine_set_display_buffer(8, 0, 0x200000, 5120, 1280, 720);
    rsx_alt_display_buffer b{};
    ASSERT_TRUE(rsx_draw_engine_display_buffer(7, &b));
    EXPECT_EQ(b.offset, 0x100000u);
    EXPECT_EQ(b.pitch, 5120u);
    EXPECT_FALSE(rsx_draw_engine_display_buffer(8, &b));
    EXPECT_FALSE(rsx_draw_engine_display_buffer(0, &b));
    rsx_draw_engine_note_flip(9);
    EXPECT_EQ(rsx_draw_engine_current_display_buffer(), 1u);
    runtime_reset_for_tests();
}

TEST(RsxAltEntry, LiveDrawDisplayBuffersAreRecordedAndLoggedAndIdEightIsIgnored)
{
    runtime_reset_for_tests();
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] {
        rsx_live_draw_set_display_buffer(1, 0, 0x00400000, 5120, 1280, 720);
        rsx_live_draw_set_display_buffer(8, 0, 0x00800000, 5120, 1280, 720);
    });
    EXPECT_EQ(text.err, "[live-draw] display buffer 1 = loc0:0x00400000 pitch=5120 1280x720\n");
    rsx_alt_display_buffer b{};
    ASSERT_TRUE(rsx_live_draw_display_buffer(1, &b));
    EXPECT_EQ(b.width, 1280u);
    EXPECT_EQ(b.height, 720u);
    EXPECT_FALSE(rsx_live_draw_display_buffer(8, &b));
    runtime_reset_for_tests();
}

// The title's thread rewrites a record while the frame clock reads it: every
// read is one whole write, never fields of two.
TEST(RsxAltEntry, ADisplayBufferReadWhileItIsRewrittenIsNeverTorn)
{
    runtime_reset_for_tests();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t i = 1; i < 20000; ++i)
            rsx_draw_engine_set_display_buffer(3, 0, i, i, i, i);
        stop.store(true);
    });
    uint32_t torn = 0, reads = 0;
    while (!stop.load()) {
        rsx_alt_display_buffer b{};
        if (rsx_draw_engine_display_buffer(3, &b)) {
            ++reads;
            torn += !(b.offset == b.pitch && b.pitch == b.width && b.width == b.height);
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0u) << reads << " reads";
    runtime_reset_for_tests();
}

TEST(RsxAltEntry, StartUpInstallsEveryHookAndTheHandOffsDeclineOrDoNothing)
{
    const gcm_alt_renderer_hooks& h = g_gcm_alt_hooks;
    ASSERT_NE(h.draw_engine_enabled, nullptr);
    ASSERT_NE(h.live_draw_enabled, nullptr);
    for (const void* p : {reinterpret_cast<const void*>(h.draw_engine_method),
                          reinterpret_cast<const void*>(h.draw_engine_note_flip),
                          reinterpret_cast<const void*>(h.draw_engine_set_display_buffer),
                          reinterpret_cast<const void*>(h.live_draw_method),
                          reinterpret_cast<const void*>(h.live_draw_set_display_buffer),
                          reinterpret_cast<const void*>(h.draw_engine_guest_read),
                          reinterpret_cast<const void*>(h.draw_engine_guest_wrote),
                          reinterpret_cast<const void*>(h.live_draw_note_resolve)})
        EXPECT_NE(p, nullptr);
    ASSERT_NE(h.live_draw_blit, nullptr);
    ASSERT_NE(h.live_draw_resolve_blit, nullptr);
    EXPECT_FALSE(gcm_draw_engine_enabled());
    EXPECT_EQ(h.live_draw_blit(1, 0, 256, 1, 0, 256, 64, 64), 0);
    EXPECT_EQ(h.live_draw_resolve_blit(1, 0, 256, 0x80000, 0x80000, 1, 0, 256, 0, 0, 64, 64), 0);
}

// On a started renderer; the suite with threads is in the TSan run (its name).
struct LdEntryTrace : ld_renderer_fixture {};
struct RsxAltEntryLiveDraw : ld_renderer_fixture {};

bool same_buffer(const ld_display_buffer& a, const ld_display_buffer& b)
{
    return a.location == b.location && a.offset == b.offset && a.pitch == b.pitch && a.width == b.width &&
           a.height == b.height && a.valid == b.valid && a.source_surface == b.source_surface;
}

// The installed hooks: before start-up a method is dropped and every blit
// declined (the command processor then copies alone); once the renderer runs
// they reach its register file, its record of the display buffers (taken on
// the method side) and its copies, whose answers come back as they are.
TEST_F(LdEntryTrace, TheLiveDrawHandOffsReachTheRendererOnlyWhileItRuns)
{
    runtime_reset_for_tests();
    const gcm_alt_renderer_hooks& h = g_gcm_alt_hooks;
    h.live_draw_method(0x1D90, 0xFF112233);
    EXPECT_EQ(rsx_dsp_clear_color(&g().dispatch), 0u) << "dropped before start-up";
    EXPECT_EQ(h.live_draw_blit(0, 0x100000, 256, 0, 0x200000, 256, 4, 4), 0);
    EXPECT_EQ(h.live_draw_resolve_blit(0, 0x100000, 256, 0x200000, 0x200000, 0, 0x400000, 256, 0, 0, 32, 32), 0);

    start(gpu_executor::trace);
    h.live_draw_method(0x1D90, 0xFF112233);
    EXPECT_EQ(rsx_dsp_clear_color(&g().dispatch), 0xFF112233u);
    const int src = filled_surface(0, 0x100000, 64, 64, 0xFF0000FF);
    ASSERT_GE(src, 0);
    EXPECT_EQ(h.live_draw_blit(1, 0x100000, 256, 0, 0x200000, 256, 4, 4), -1) << "no surface holds the source";
    EXPECT_EQ(h.live_draw_blit(0, 0x100000, 256, 0, 0x200000, 256, 4, 4), 1);

    g().display_buffers[2] = {0, 0x400000, 256, 64, 64, 1, 9};
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        h.live_draw_set_display_buffer(2, 0, 0x400000, 256, 64, 64);
        h.live_draw_set_display_buffer(3, 0, 0x500000, 256, 0, 64);
    });
    EXPECT_EQ(text.err, "[live-draw] display buffer 2 = loc0:0x00400000 pitch=256 64x64\n"
                        "[live-draw] display buffer 3 = loc0:0x00500000 pitch=256 0x64\n");
    EXPECT_EQ(g().display_buffers[2].source_surface, 9u) << "the title's thread leaves the record alone";
    EXPECT_EQ(g().display_buffers[3].offset, 0u);
    h.live_draw_method(0x1D90, 0);   // the method side takes them before the next method
    EXPECT_TRUE(same_buffer(g().display_buffers[2], {0, 0x400000, 256, 64, 64, 1, 0})) << "the resolve forgotten";
    EXPECT_TRUE(same_buffer(g().display_buffers[3], {0, 0x500000, 256, 0, 64, 0, 0})) << "kept, never shown";
    EXPECT_EQ(h.live_draw_resolve_blit(0, 0x100000, 256, 0x200000, 0x200000, 0, 0x400000, 256, 0, 0, 32, 32), 1);
    h.live_draw_note_resolve(0, 0x100000, 0, 0x400000);
    EXPECT_EQ(g().display_buffers[2].source_surface, uint32_t(src) + 1);
    EXPECT_EQ(ld_present_scanout_slot(g(), 3), -1);
}

// Buffers registered while no renderer runs wait for the first that does; a
// renderer started after another took them asks for them again.
TEST_F(LdEntryTrace, BuffersRegisteredBeforeAStartReachTheRenderer)
{
    start(gpu_executor::trace);
    rsx_live_draw_shutdown();
    rsx_live_draw_set_display_buffer(0, 0, 0x100000, 5120, 1280, 720);
    rsx_live_draw_take_display_buffers();   // nothing runs: they stay offered
    rsx_live_draw_set_display_buffer(3, 0, 0x300000, 256, 0, 64);
    ASSERT_EQ(rsx_live_draw_init(nullptr, 1280, 720, ld_fake_guest::read, &guest), 0);
    rsx_live_draw_take_display_buffers();
    const ld_display_buffer first{0, 0x100000, 5120, 1280, 720, 1, 0}, fourth{0, 0x300000, 256, 0, 64, 0, 0};
    EXPECT_TRUE(same_buffer(g().display_buffers[0], first));
    EXPECT_TRUE(same_buffer(g().display_buffers[1], {}));
    EXPECT_TRUE(same_buffer(g().display_buffers[3], fourth));

    rsx_live_draw_shutdown();
    ASSERT_EQ(rsx_live_draw_init(nullptr, 1280, 720, ld_fake_guest::read, &guest), 0);
    rsx_live_draw_take_display_buffers();
    EXPECT_EQ(g().display_buffers[0].valid, 0u) << "taken by the first renderer";
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] {
        rsx_live_draw_replay_display_buffers();
        rsx_live_draw_take_display_buffers();
    });
    EXPECT_EQ(text.err, "");
    EXPECT_TRUE(same_buffer(g().display_buffers[0], first));
    EXPECT_TRUE(same_buffer(g().display_buffers[3], fourth));
}

// The title's thread registers a buffer again and again while the method side
// takes it: the renderer's record is only ever one whole registration.
TEST_F(RsxAltEntryLiveDraw, ABufferRegisteredWhileTheMethodSideTakesItIsNeverTorn)
{
    start(gpu_executor::trace);
    uint32_t torn = 0, takes = 0;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::atomic<bool> stop{false};
        std::thread title([&] {
            for (uint32_t i = 1; i <= 5000; ++i)
                rsx_live_draw_set_display_buffer(5, 0, i, i, i, i);
            stop.store(true);
        });
        while (!stop.load()) {
            rsx_live_draw_take_display_buffers();
            const ld_display_buffer& b = g().display_buffers[5];
            ++takes;
            torn += !(b.offset == b.pitch && b.pitch == b.width && b.width == b.height);
        }
        title.join();
    });
    rsx_live_draw_take_display_buffers();
    EXPECT_EQ(torn, 0u) << takes << " takes";
    EXPECT_EQ(g().display_buffers[5].offset, 5000u) << "the last registration";
    EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 5000) << "one line a registration";
}

} // namespace
