// The offscreen window: no X at all, the message queue of a real window, a
// picture in memory that presentation writes (the trace executor's and the
// Vulkan executor's swap chains alike), and the fallback to it when no X
// display can be opened.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace {

// Runs the offscreen window through its public calls and reads back what was presented. Each test
// makes a window, fills its picture by a direct blit or a swap chain's present, or posts to its
// queue, then checks pixels, present counts or message order. The picture has the window's size,
// so a source of another size is stretched on the way in. Swap chains are tied to a window when
// created, and the window is released after them.
std::vector<uint8_t> read_picture(gpu_window* w, uint32_t* width, uint32_t* height)
{
    std::vector<uint8_t> px;
    // A null buffer asks for the size alone, and the call fails while nothing has been presented.
    // An empty vector therefore means no picture or a failed copy, so callers check the size
    // before they index.
    if (!gpu_window_read_rgba8(w, nullptr, 0, width, height))
        return px;
    px.resize(size_t(*width) * *height * 4);
    if (!gpu_window_read_rgba8(w, px.data(), px.size(), width, height))
        px.clear();
    return px;
}

TEST(GpuWindowOffscreen, QueuesMessagesLikeAWindowAndKeepsTheStretchedPicture)
{
    // A null value unsets DISPLAY for the whole test, so the creation below can't lean on an X
    // server.
    EnvGuard env({{"DISPLAY", nullptr}});
    gpu_window_desc d;
    d.width = 8;
    d.height = 4;
    d.offscreen = true;
    gpu_window* w = gpu_window_create(d);
    ASSERT_NE(w, nullptr);
    gpu_window_info i = gpu_window_get_info(w);
    EXPECT_TRUE(i.offscreen);
    EXPECT_FALSE(i.visible);
    EXPECT_TRUE(i.no_activate);
    EXPECT_EQ(i.width, 8u);
    EXPECT_EQ(i.height, 4u);
    EXPECT_EQ(gpu_window_x11_display(w), nullptr);
    EXPECT_EQ(gpu_window_x11_window(w), 0u);

    uint32_t pw = 0, ph = 0;
    // Even the size query fails before the first blit.
    EXPECT_FALSE(gpu_window_read_rgba8(w, nullptr, 0, &pw, &ph)) << "nothing shown yet";
    // A 4x2 picture doubles in each direction; the alpha byte is kept as given.
    uint8_t pic[2][4][4];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            pic[y][x][0] = uint8_t(10 * x);
            pic[y][x][1] = uint8_t(100 + y);
            pic[y][x][2] = 7;
            pic[y][x][3] = 255;
        }
    // The 16 is the length of a source row in bytes: 4 pixels of 4 bytes.
    EXPECT_TRUE(gpu_window_blit_rgba8(w, pic, 4, 2, 16));
    EXPECT_EQ(gpu_window_presents(w), 1u);
    std::vector<uint8_t> px = read_picture(w, &pw, &ph);
    ASSERT_EQ(px.size(), size_t(8 * 4 * 4));
    EXPECT_EQ(pw, 8u);
    EXPECT_EQ(ph, 4u);
    // Rows are packed with no padding, so pixel (5, 3) starts at byte (3 * 8 + 5) * 4 = 116.
    auto at = [&](uint32_t x, uint32_t y) { return &px[(size_t(y) * 8 + x) * 4]; };
    // Each target pixel takes the source pixel at half its coordinates, rounded down, with no
    // blending: (7, 0) reads column 3, red 30; (2, 1) reads column 1 of row 0, red 10; (5, 3)
    // reads column 2 of row 1, green 101.
    EXPECT_EQ(at(0, 0)[0], 0);
    EXPECT_EQ(at(7, 0)[0], 30);
    EXPECT_EQ(at(2, 1)[0], 10);
    EXPECT_EQ(at(5, 3)[1], 101);
    EXPECT_EQ(at(5, 3)[2], 7);
    EXPECT_EQ(at(5, 3)[3], 255);
    uint8_t small[4];
    // Four bytes hold one pixel, while the picture needs 8 * 4 * 4 = 128.
    EXPECT_FALSE(gpu_window_read_rgba8(w, small, sizeof small, &pw, &ph)) << "the buffer is too small";

    // Messages: posted ones in order, the close's default destroys, destroy
    // comes first, quit ends the loop.
    gpu_window_post_message(w, gpu_wm_app + 1, 5, 6);
    gpu_window_post_message(w, gpu_wm_close, 0, 0);
    gpu_window_msg m;
    ASSERT_EQ(gpu_window_get_message(w, &m), 1);
    EXPECT_EQ(m.message, gpu_wm_app + 1u);
    EXPECT_EQ(m.wparam, 5u);
    ASSERT_EQ(gpu_window_get_message(w, &m), 1);
    EXPECT_EQ(m.message, gpu_wm_close);
    // The close message destroys nothing until it is handed to the default procedure. That marks
    // the window destroyed at once and leaves a destroy message for the next get.
    gpu_window_default_proc(m);
    EXPECT_TRUE(gpu_window_get_info(w).destroyed);
    ASSERT_EQ(gpu_window_get_message(w, &m), 1);
    EXPECT_EQ(m.message, gpu_wm_destroy);
    gpu_window_post_quit(w, 4);
    // Quit is reported by the return value 0, with the exit code in wparam. It is taken once: the
    // peek below finds the queue empty.
    ASSERT_EQ(gpu_window_get_message(w, &m), 0);
    EXPECT_EQ(m.wparam, 4u);
    EXPECT_FALSE(gpu_window_peek_message(w, &m));
    EXPECT_FALSE(gpu_window_blit_rgba8(w, pic, 4, 2, 16)) << "a destroyed window shows nothing";
    // The handle outlives the destruction, so calls on it are still allowed until the release.
    gpu_window_set_title(w, "ignored");
    gpu_window_release(w);
}

// Shared by the test and its loop thread. The result starts at 2 because a get gives 1 for a
// message and 0 for quit, so 2 means the call hasn't returned.
struct blocked_loop {
    gpu_window* window;
    std::atomic<int> result{2};
    std::atomic<uint32_t> message{0};
};

void loop_main(void* arg)
{
    auto* b = static_cast<blocked_loop*>(arg);
    gpu_window_msg m;
    const int r = gpu_window_get_message(b->window, &m);
    // The message is stored before the result, so whoever sees a result other than 2 also sees its
    // message.
    b->message.store(m.message);
    b->result.store(r);
}

TEST(GpuWindowOffscreen, AGetWaitsUntilAnotherThreadPosts)
{
    gpu_window_desc d;
    d.offscreen = true;
    gpu_window* w = gpu_window_create(d);
    ASSERT_NE(w, nullptr);
    blocked_loop b;
    b.window = w;
    host_thread_options opt;
    opt.name = "offscreen loop";
    host_thread* t = host_thread_create(loop_main, &b, opt);
    ASSERT_NE(t, nullptr);
    // Gives the thread time to enter the get. A slow start can't fail the check, since the result
    // is 2 before the call too.
    host_sleep_ms(30);
    EXPECT_EQ(b.result.load(), 2) << "the loop waits while nothing is queued";
    gpu_window_post_message(w, gpu_wm_app + 0x31, 0, 0);
    // The thread writes into b, which lives on this stack, so it is joined before the results are
    // read.
    ASSERT_TRUE(host_thread_join(t, 5000000));
    host_thread_close(t);
    EXPECT_EQ(b.result.load(), 1);
    EXPECT_EQ(b.message.load(), gpu_wm_app + 0x31u);
    gpu_window_release(w);
}

TEST(GpuWindowOffscreen, WithoutADisplayTheFallbackGivesAnOffscreenWindow)
{
    struct row {
        const char* display;   // null: unset
        const char* message;
    };
    // An empty DISPLAY counts as unset and gives the same message; a display that is named but
    // can't be opened is quoted in its own.
    const row rows[] = {
        {nullptr, "[gpu] no X display: DISPLAY is not set, so the window is offscreen\n"},
        {"", "[gpu] no X display: DISPLAY is not set, so the window is offscreen\n"},
        {":4093", "[gpu] cannot open X display \":4093\", so the window is offscreen\n"},
    };
    for (const row& r : rows) {
        EnvGuard env({{"DISPLAY", r.display}});
        gpu_window_desc d;
        d.width = 320;
        d.height = 240;
        // Unlike the offscreen flag, this asks for an ordinary window and accepts an offscreen one
        // only when no display opens.
        d.offscreen_without_display = true;
        gpu_window* w = nullptr;
        log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { w = gpu_window_create(d); });
        ASSERT_NE(w, nullptr) << (r.display ? r.display : "(unset)");
        EXPECT_TRUE(gpu_window_get_info(w).offscreen);
        EXPECT_EQ(gpu_window_get_info(w).width, 320u);
        EXPECT_NE(t.err.find(r.message), std::string::npos) << t.err;
        gpu_window_release(w);
    }
}

// The trace executor's swap chain presents each back buffer into the picture.
TEST(GpuWindowOffscreen, TraceSwapChainPresentsIntoThePicture)
{
    // The executor is a process-wide choice, made before the factory and put back to Vulkan at the
    // end for later tests.
    gpu_set_executor(gpu_executor::trace);
    gpu_factory* f = nullptr;
    ASSERT_EQ(gpu_create_factory(&f), gpu_ok);
    gpu_device* dev = nullptr;
    ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev), gpu_ok);
    gpu_command_queue* q = nullptr;
    ASSERT_EQ(dev->create_command_queue({}, &q), gpu_ok);
    gpu_window_desc wd;
    wd.width = 16;
    wd.height = 8;
    wd.offscreen = true;
    gpu_window* w = gpu_window_create(wd);
    ASSERT_NE(w, nullptr);
    gpu_swap_chain_desc sd;
    sd.width = 16;
    sd.height = 8;
    gpu_swap_chain* sc = nullptr;
    ASSERT_EQ(f->create_swap_chain_for_window(q, w, sd, &sc), gpu_ok);
    // Nothing is drawn, so only the present count and the picture's size are checked.
    EXPECT_EQ(sc->present(1, 0), gpu_ok);
    EXPECT_EQ(sc->present(1, 0), gpu_ok);
    EXPECT_EQ(gpu_window_presents(w), 2u);
    uint32_t pw = 0, ph = 0;
    std::vector<uint8_t> px = read_picture(w, &pw, &ph);
    EXPECT_EQ(px.size(), size_t(16 * 8 * 4));
    for (gpu_object* o : std::initializer_list<gpu_object*>{sc, q, dev, f})
        o->release();
    gpu_window_release(w);
    gpu_set_executor(gpu_executor::vulkan);
}

// The Vulkan executor presents into the picture through its readback path:
// each frame clears the back buffer and presents, the picture shows the last.
TEST(GpuWindowOffscreen, VulkanSwapChainPresentsClearedFramesIntoThePicture)
{
    gpu_set_executor(gpu_executor::vulkan);
    gpu_factory* f = nullptr;
    // Without a driver the test is skipped on a developer's machine but fails in CI, where a skip
    // could go unnoticed.
    if (gpu_failed(gpu_create_factory(&f))) {
        if (std::getenv("CI"))
            GTEST_FAIL() << "no Vulkan driver in CI";
        GTEST_SKIP() << "no Vulkan driver";
    }
    gpu_device* dev = nullptr;
    ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev), gpu_ok);
    gpu_command_queue* q = nullptr;
    gpu_command_allocator* a = nullptr;
    gpu_command_list* l = nullptr;
    gpu_fence* fence = nullptr;
    gpu_descriptor_heap* rtvs = nullptr;
    ASSERT_EQ(dev->create_command_queue({}, &q), gpu_ok);
    ASSERT_EQ(dev->create_command_allocator(gpu_command_list_type_direct, &a), gpu_ok);
    ASSERT_EQ(dev->create_command_list(0, gpu_command_list_type_direct, a, nullptr, &l), gpu_ok);
    ASSERT_EQ(dev->create_fence(0, 0, &fence), gpu_ok);
    ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_rtv, 2}, &rtvs), gpu_ok);
    gpu_window_desc wd;
    wd.width = 64;
    wd.height = 32;
    wd.offscreen = true;
    gpu_window* w = gpu_window_create(wd);
    ASSERT_NE(w, nullptr);
    gpu_swap_chain_desc sd;
    sd.width = 32;   // stretched twice as wide onto the window
    sd.height = 32;
    gpu_swap_chain* sc = nullptr;
    ASSERT_EQ(f->create_swap_chain_for_window(q, w, sd, &sc), gpu_ok);
    gpu_resource* back[2] = {};
    const uint32_t inc = dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(sc->get_buffer(i, &back[i]), gpu_ok);
        gpu_cpu_descriptor_handle h = rtvs->get_cpu_descriptor_handle_for_heap_start();
        h.ptr += size_t(i) * inc;
        dev->create_render_target_view(back[i], nullptr, h);
    }
    // A new command list is open for recording. Closing it lets every frame, the first included,
    // begin with the same reset.
    ASSERT_EQ(l->close(), gpu_ok);
    uint64_t value = 0;
    for (int frame = 0; frame < 3; ++frame) {
        // Presenting moves on to another buffer, so the index is asked for anew each frame.
        const uint32_t i = sc->get_current_back_buffer_index();
        // The allocator's memory may be reused only once the GPU is done with it, which the fence
        // wait at the end of the previous frame ensures.
        ASSERT_EQ(a->reset(), gpu_ok);
        ASSERT_EQ(l->reset(a, nullptr), gpu_ok);
        gpu_cpu_descriptor_handle h = rtvs->get_cpu_descriptor_handle_for_heap_start();
        h.ptr += size_t(i) * inc;
        gpu_resource_barrier b;
        b.transition = {back[i], gpu_resource_barrier_all_subresources, gpu_state_present, gpu_state_render_target};
        l->resource_barrier(1, &b);
        // Red is 0, 0.25 and 0.5 over the three frames, so the final picture tells which frame it
        // came from.
        const float c[4] = {frame / 4.0f, 0.5f, 1.0f, 1.0f};
        l->clear_render_target_view(h, c, 0, nullptr);
        const gpu_rect r = {0, 0, 16, 32};   // the left half of the back buffer
        const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        l->clear_render_target_view(h, red, 1, &r);
        // The same barrier, turned round, takes the buffer back to the present state.
        std::swap(b.transition.state_before, b.transition.state_after);
        l->resource_barrier(1, &b);
        ASSERT_EQ(l->close(), gpu_ok);
        q->execute_command_lists(1, &l);
        host_event ev;
        host_event_init(&ev, false, false);
        // The signal is queued behind the commands, so the fence reaches the value only after the
        // clears have run.
        ASSERT_EQ(q->signal(fence, ++value), gpu_ok);
        ASSERT_EQ(fence->set_event_on_completion(value, &ev), gpu_ok);
        ASSERT_TRUE(host_event_wait(&ev, 10 * 1000 * 1000));
        ASSERT_EQ(sc->present(1, 0), gpu_ok);
    }
    EXPECT_EQ(gpu_window_presents(w), 3u);
    uint32_t pw = 0, ph = 0;
    std::vector<uint8_t> px = read_picture(w, &pw, &ph);
    ASSERT_EQ(px.size(), size_t(64 * 32 * 4));
    auto at = [&](uint32_t x, uint32_t y) { return &px[(size_t(y) * 64 + x) * 4]; };
    // Window column 31 reads buffer column 15, the last red one, and column 32 reads column 16,
    // just past the rectangle. There the red of 0.5 * 255 = 127.5 is stored as 128.
    EXPECT_EQ(at(0, 0)[0], 255);
    EXPECT_EQ(at(31, 31)[1], 0) << "the left half of the window is red";
    EXPECT_EQ(at(32, 0)[0], 128) << "the last frame's colour: 0.5 in red";
    EXPECT_EQ(at(63, 31)[2], 255);
    for (gpu_object* o : std::initializer_list<gpu_object*>{back[0], back[1], sc, rtvs, fence, l, a, q, dev, f})
        o->release();
    gpu_window_release(w);
}

} // namespace
