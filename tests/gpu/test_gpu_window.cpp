/*
 * Tests a native X11 window and a swap chain on it by acting as a second X client: the fixture
 * holds its own display connection, injects events through it and reads pixels and properties back
 * from the server. Tests that need a running message loop put the window on its own thread with
 * start(). They shut it down by getting close_requested set, calling pump() to post the destroy
 * request, and calling finish() to join and release. The remaining windowed tests create the
 * window on the calling thread and release it themselves. State shared between the two threads is
 * atomic or sits behind the log mutex.
 */
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/x_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

constexpr uint32_t WND_MSG_DESTROY = gpu_wm_app + 0x31;   // the renderer's private destroy request
constexpr int WAIT_MS = 5000;

// Polls every 2 ms and tests the condition before the deadline, so the condition runs at least
// once, and one that has come true wins over a deadline that has passed. Callers rely on its side
// effects too: the last call leaves its screenshot or peeked message in the caller's variables.
bool wait_until(const std::function<bool()>& done, int ms = WAIT_MS)
{
    uint64_t end = host_clock_ms() + static_cast<uint64_t>(ms);
    while (!done()) {
        if (host_clock_ms() > end)
            return false;
        host_sleep_ms(2);
    }
    return true;
}

// A window thread in the shape of the renderer's: create, report, loop, and a
// window procedure that handles close, Escape, resize, destroy and the private
// destroy request.
struct window_thread {
    // Filled in by the test before start(); the window thread reads it when it creates the window.
    gpu_window_desc desc;
    // Written by the window thread before it sets ready. Null after that means creation failed.
    std::atomic<gpu_window*> window{nullptr};
    host_event ready{};
    std::atomic<bool> close_requested{false};
    std::atomic<int> closes{0}, destroys{0}, escapes{0};
    // Otherwise what ended the loop: 0 after a quit, negative when gpu_window_get_message failed,
    // -2 when there was no window to loop on.
    std::atomic<int> loop_result{2};   // 2: still running
    // Turned to 1 by the first pump() that posts the destroy request, which keeps later pumps from
    // posting another.
    std::atomic<uint32_t> destroy_sent{0};

    // Guards log, which the window thread appends to while the test thread reads it.
    std::mutex log_lock;
    std::vector<gpu_window_msg> log;   // every message the procedure saw

    host_thread* thread = nullptr;

    // Returns a copy, so a caller can walk it without the lock while the window thread goes on
    // appending.
    std::vector<gpu_window_msg> messages()
    {
        std::lock_guard<std::mutex> g(log_lock);
        return log;
    }
    int count(uint32_t message)
    {
        int n = 0;
        for (const gpu_window_msg& m : messages())
            n += m.message == message;
        return n;
    }
};

// Runs on the window thread. A close or Escape does not destroy anything here, it just raises
// close_requested. The test then calls pump(), which posts WND_MSG_DESTROY; that destroys the
// window on its own thread, the resulting gpu_wm_destroy posts the quit, and the quit ends the
// loop in window_thread_main.
uint64_t window_proc(window_thread* b, const gpu_window_msg& m)
{
    {
        // The message is logged before it is handled, so count() also sees those left to the
        // default procedure. The lock is dropped before the switch, so no window call below runs
        // while holding it.
        std::lock_guard<std::mutex> g(b->log_lock);
        b->log.push_back(m);
    }
    switch (m.message) {
    case gpu_wm_close:
        b->closes.fetch_add(1);
        b->close_requested.exchange(true);
        return 0;
    case gpu_wm_keydown:
        if (m.wparam == gpu_vk_escape) {
            b->escapes.fetch_add(1);
            b->close_requested.exchange(true);
        }
        return 0;
    case gpu_wm_destroy:
        b->destroys.fetch_add(1);
        gpu_window_post_quit(m.window, 0);
        return 0;
    case WND_MSG_DESTROY:
        gpu_window_destroy(m.window);
        return 0;
    default:
        return gpu_window_default_proc(m);
    }
}

void window_thread_main(void* arg)
{
    auto* b = static_cast<window_thread*>(arg);
    gpu_window* w = gpu_window_create(b->desc);
    // The pointer has to be stored before the event is set, because start() reads it as soon as
    // its wait returns.
    b->window.store(w);
    // Set on failure as well; start() waits with no time limit of its own and would otherwise hang
    // when no window can be created.
    host_event_set(&b->ready);
    if (!w) {
        b->loop_result.store(-2);
        return;
    }
    gpu_window_msg m;
    int r;
    // Zero and negative results both leave the loop, and the message that came with them is not
    // passed to window_proc, so a quit does not appear in the log.
    while ((r = gpu_window_get_message(w, &m)) > 0)
        window_proc(b, m);
    b->loop_result.store(r);
}

// Returns once the window exists or its creation has failed, so after true the test may use
// b->window at once. The window_thread must outlive the thread, which keeps a pointer to it.
bool start(window_thread* b)
{
    host_event_init(&b->ready, true, false);
    host_thread_options opt;
    opt.stack_size = 262144;
    opt.name = "test window";
    b->thread = host_thread_create(window_thread_main, b, opt);
    if (!b->thread)
        return false;
    host_event_wait(&b->ready, -1);
    return b->window.load() != nullptr;
}

// The frame-clock side: -1 once closing, posting the destroy request once.
int pump(window_thread* b)
{
    if (!b->close_requested.load())
        return 0;
    // The window is checked first, so that a missing window does not use up the single request.
    // The exchange returns 0 to one caller alone, however often pump() runs.
    if (b->window.load() && b->destroy_sent.exchange(1) == 0)
        gpu_window_post_message(b->window.load(), WND_MSG_DESTROY, 0, 0);
    return -1;
}

// Releases the window after the join, since the loop uses it until the thread ends. If the join
// times out, thread and window are left as they are and the result is false. Anything a test still
// needs from the window, such as its X id, has to be fetched before this call.
bool finish(window_thread* b)
{
    bool ended = host_thread_join(b->thread, 5000000);
    if (ended) {
        host_thread_close(b->thread);
        gpu_window_release(b->window.load());
    }
    return ended;
}

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

// Lets a failed comparison print the colour. The casts matter: a uint8_t would be written to the
// stream as a character.
std::ostream& operator<<(std::ostream& os, const rgb& c)
{
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// A picture of R8G8B8A8 rows with a 256-byte-aligned pitch, as the swap chain's back buffers have.
struct picture {
    // pitch must stay declared before bytes, because members are initialised in this order and the
    // buffer's size is computed from pitch. The rounding takes a width of 100 from 400 bytes to
    // 512, while 320 pixels give 1280 bytes, already a multiple of 256.
    uint32_t w, h, pitch;
    std::vector<uint8_t> bytes;
    picture(uint32_t w_, uint32_t h_) : w(w_), h(h_), pitch((w_ * 4 + 255) & ~255u), bytes(size_t(pitch) * h_) {}
    void set(uint32_t x, uint32_t y, rgb c)
    {
        uint8_t* p = &bytes[size_t(y) * pitch + x * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = 255;
    }
    void fill(rgb c)
    {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                set(x, y, c);
    }
};

class GpuWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE_X_DISPLAY();
        // A connection separate from the window's own, so what it reads is what the server holds
        // and not what the window code remembers.
        probe_ = XOpenDisplay(nullptr);
        ASSERT_NE(probe_, nullptr) << "DISPLAY=" << std::getenv("DISPLAY");
    }
    void TearDown() override
    {
        // Null when SetUp did not get as far as opening it, or when a test closed it early.
        if (probe_)
            XCloseDisplay(probe_);
    }

    // The window's picture as another client reads it back.
    std::vector<rgb> screenshot(gpu_window* w, uint32_t* width, uint32_t* height)
    {
        // The size comes from the server, not from the window object, so callers checking the
        // number of pixels also check the real window size.
        XWindowAttributes a;
        XGetWindowAttributes(probe_, gpu_window_x11_window(w), &a);
        *width = uint32_t(a.width);
        *height = uint32_t(a.height);
        // A failed read gives an empty vector with the size already filled in; callers check the
        // vector before indexing it.
        XImage* img = XGetImage(probe_, gpu_window_x11_window(w), 0, 0, *width, *height, AllPlanes, ZPixmap);
        std::vector<rgb> out;
        if (!img)
            return out;
        out.reserve(size_t(*width) * *height);
        for (uint32_t y = 0; y < *height; ++y)
            for (uint32_t x = 0; x < *width; ++x) {
                // The visual's masks decide where each channel sits, so no byte order is assumed.
                // With a red mask of 0xFF0000 the shift is 16, and pixel 0xC81E3C gives 200, 30,
                // 60. The result is right for channels of eight bits.
                unsigned long p = XGetPixel(img, int(x), int(y));
                out.push_back({uint8_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask)),
                               uint8_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask)),
                               uint8_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask))});
            }
        XDestroyImage(img);
        return out;
    }

    // Sends the message a window manager sends when the user clicks the close button.
    void send_delete(gpu_window* w)
    {
        XEvent ev = {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = gpu_window_x11_window(w);
        ev.xclient.message_type = XInternAtom(probe_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(probe_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client has selected.
        XSendEvent(probe_, gpu_window_x11_window(w), False, NoEventMask, &ev);
        // XSendEvent just queues the request in this connection's buffer; without the flush the
        // window might not get it while the test waits.
        XFlush(probe_);
    }

    // Sends a synthetic key event to the window alone. The server's own keyboard state does not
    // change, so what the window reports as held must come from the events it receives.
    void send_key(gpu_window* w, KeySym ks, bool press)
    {
        XEvent ev = {};
        ev.xkey.type = press ? KeyPress : KeyRelease;
        ev.xkey.window = gpu_window_x11_window(w);
        ev.xkey.root = DefaultRootWindow(probe_);
        ev.xkey.time = CurrentTime;
        ev.xkey.same_screen = True;
        ev.xkey.keycode = XKeysymToKeycode(probe_, ks);
        XSendEvent(probe_, gpu_window_x11_window(w), True, press ? KeyPressMask : KeyReleaseMask, &ev);
        XFlush(probe_);
    }

    // Looks like the focus moving to an unrelated window, with no keyboard grab involved.
    void send_focus_out(gpu_window* w)
    {
        XEvent ev = {};
        ev.xfocus.type = FocusOut;
        ev.xfocus.window = gpu_window_x11_window(w);
        ev.xfocus.mode = NotifyNormal;
        ev.xfocus.detail = NotifyNonlinear;
        XSendEvent(probe_, gpu_window_x11_window(w), True, FocusChangeMask, &ev);
        XFlush(probe_);
    }

    // Returns an empty string both for a property that is missing and for one that is empty. The
    // length of 1024 counts 32-bit units, so up to 4096 bytes are read.
    std::string text_property(gpu_window* w, const char* name)
    {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string s;
        if (XGetWindowProperty(probe_, gpu_window_x11_window(w), XInternAtom(probe_, name, False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
            data) {
            // n counts items, not bytes. For 8-bit text that is the length; for a 32-bit property
            // such as a list of atoms, the string's size is the number of items and its characters
            // mean nothing.
            s.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
        return s;
    }

    // Looks at the direct children of the root window, so a window that a window manager has put
    // inside a frame would not be found.
    bool window_exists(uint64_t id)
    {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(probe_, DefaultRootWindow(probe_), &root, &parent, &kids, &n);
        bool found = false;
        for (unsigned i = 0; i < n; ++i)
            found |= kids[i] == id;
        if (kids)
            XFree(kids);
        return found;
    }

    Display* probe_ = nullptr;
};

// The renderer's frame loop in small: a swap chain of the Vulkan executor on
// the window, each frame a barrier to render target, a clear, a barrier back,
// execution, a full GPU wait and a present.
struct vk_frames {
    gpu_factory* factory = nullptr;
    gpu_device* device = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_fence* fence = nullptr;
    gpu_descriptor_heap* rtv_heap = nullptr;
    gpu_swap_chain* swap = nullptr;
    gpu_resource* back[2] = {};
    uint64_t fence_value = 0;

    // Releases in reverse order of dependence, views and lists before the device and the factory
    // last. Null members are skipped, so a set that open_vk_frames left half built is cleaned up
    // too.
    ~vk_frames()
    {
        for (gpu_object* o : std::initializer_list<gpu_object*>{back[0], back[1], swap, rtv_heap, fence, list, alloc,
                                                                queue, device, factory})
            if (o)
                o->release();
    }

    // Records into list, which must be open.
    void barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
    {
        gpu_resource_barrier b;
        b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
        list->resource_barrier(1, &b);
    }

    // One frame: the whole back buffer in `colour`, then `rect` (if any) in `inner`.
    bool frame(const float colour[4], const gpu_rect* rect, const float inner[4])
    {
        // Needs the list open, and leaves it open again on success. The index is asked for each
        // frame because presenting moves to the other buffer.
        uint32_t i = swap->get_current_back_buffer_index();
        gpu_cpu_descriptor_handle h = rtv_heap->get_cpu_descriptor_handle_for_heap_start();
        // Slot i of the heap holds the view of back[i], as open_vk_frames laid them out.
        h.ptr += size_t(i) * device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
        barrier(back[i], gpu_state_present, gpu_state_render_target);
        list->om_set_render_targets(1, &h, false, nullptr);
        list->clear_render_target_view(h, colour, 0, nullptr);
        if (rect)
            list->clear_render_target_view(h, inner, 1, rect);
        barrier(back[i], gpu_state_render_target, gpu_state_present);
        if (gpu_failed(list->close()))
            return false;
        queue->execute_command_lists(1, &list);
        host_event ev;
        host_event_init(&ev, false, false);
        // Each frame signals a new, higher value, so the event cannot be satisfied by an earlier
        // frame's signal. The wait is bounded at ten seconds, so a stuck GPU fails the test
        // instead of hanging it.
        if (gpu_failed(queue->signal(fence, ++fence_value)) || gpu_failed(fence->set_event_on_completion(fence_value, &ev)) ||
            !host_event_wait(&ev, 10 * 1000 * 1000))
            return false;
        // The allocator may be reset only when the GPU has finished with its commands, hence after
        // the wait. The list is reset next to record the following frame, and the present comes
        // last, once the buffer is back in the present state.
        return gpu_succeeded(alloc->reset()) && gpu_succeeded(list->reset(alloc, nullptr)) &&
               gpu_succeeded(swap->present(1, 0));
    }
};

// False when there is no Vulkan driver (the layer has printed why).
bool open_vk_frames(vk_frames* f, gpu_window* w, uint32_t width, uint32_t height)
{
    gpu_set_executor(gpu_executor::vulkan);
    if (gpu_failed(gpu_create_factory(&f->factory)))
        return false;
    gpu_adapter* a = nullptr;
    // From here each step runs only if the ones before it succeeded, since a failed step leaves
    // null pointers that the next would use. On failure the caller's vk_frames destructor releases
    // whatever was made.
    bool ok = gpu_succeeded(f->factory->enum_adapters(0, &a)) &&
              gpu_succeeded(gpu_create_device(a, gpu_feature_level_11_0, &f->device));
    if (a)
        a->release();
    ok = ok && gpu_succeeded(f->device->create_command_queue({}, &f->queue)) &&
         gpu_succeeded(f->device->create_command_allocator(gpu_command_list_type_direct, &f->alloc)) &&
         gpu_succeeded(f->device->create_command_list(0, gpu_command_list_type_direct, f->alloc, nullptr, &f->list)) &&
         gpu_succeeded(f->device->create_fence(0, 0, &f->fence)) &&
         gpu_succeeded(f->device->create_descriptor_heap({gpu_descriptor_heap_type_rtv, 2}, &f->rtv_heap));
    gpu_swap_chain_desc sd;
    sd.width = width;
    sd.height = height;
    ok = ok && gpu_succeeded(f->factory->create_swap_chain_for_window(f->queue, w, sd, &f->swap)) &&
         gpu_succeeded(f->swap->get_buffer(0, &f->back[0])) && gpu_succeeded(f->swap->get_buffer(1, &f->back[1]));
    if (!ok)
        return false;
    gpu_cpu_descriptor_handle h = f->rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    for (int i = 0; i < 2; ++i) {
        f->device->create_render_target_view(f->back[i], nullptr, h);
        h.ptr += f->device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
    }
    // A command list starts out open; closing it and resetting both leaves it open and empty, as
    // the first frame() expects.
    return f->list->close() == gpu_ok && f->alloc->reset() == gpu_ok && f->list->reset(f->alloc, nullptr) == gpu_ok;
}

TEST_F(GpuWindow, PresentsAHundredFramesThroughTheSwapChainShowsTheLastAndReportsTheCloseOnce)
{
    window_thread b;
    b.desc.width = 160;
    b.desc.height = 120;
    b.desc.title = "frames";
    b.desc.class_name = "corvane_d3d12";
    ASSERT_TRUE(start(&b));
    gpu_window* w = b.window.load();
    EXPECT_TRUE(gpu_window_get_info(w).visible);

    {
        // The block ends the swap chain's life before the window is closed and released further
        // down.
        vk_frames f;
        if (!open_vk_frames(&f, w, 160, 120)) {
            // The skip leaves the function, so the window thread is shut down by hand first; b
            // must not go out of scope while that thread runs.
            b.close_requested = true;
            pump(&b);
            finish(&b);
            if (std::getenv("CI"))
                GTEST_FAIL() << "no Vulkan swap chain in CI";
            GTEST_SKIP() << "no Vulkan driver for a swap chain";
        }
        for (int i = 0; i < 99; ++i) {
            // Each of these frames has its own colour, none of them the last frame's, so a stale
            // picture cannot pass the check below.
            const float c[4] = {i / 255.0f, (255 - i) / 255.0f, 0.25f, 1.0f};
            ASSERT_TRUE(f.frame(c, nullptr, nullptr)) << "frame " << i;
            EXPECT_EQ(pump(&b), 0);
        }
        const float base[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        const float inner[4] = {200 / 255.0f, 30 / 255.0f, 60 / 255.0f, 1.0f};
        // Right and bottom are exclusive: the rectangle covers columns 10 to 89 and rows 20 to 69,
        // and the pixels checked below lie on both sides of those edges.
        const gpu_rect rect = {10, 20, 90, 70};
        ASSERT_TRUE(f.frame(base, &rect, inner));
        EXPECT_EQ(f.device->get_device_removed_reason(), gpu_ok);
    }

    // The screenshot: read the window's picture back as another client would.
    std::vector<rgb> shot;
    uint32_t sw = 0, sh = 0;
    auto at = [&](int x, int y) { return shot[size_t(y) * sw + size_t(x)]; };
    // The picture can reach the server after present() has returned, so it is polled for. The size
    // is compared first because at() would index past the end of an empty screenshot.
    bool shown = wait_until([&] {
        shot = screenshot(w, &sw, &sh);
        return shot.size() == size_t(160 * 120) && at(10, 20) == rgb{200, 30, 60};
    });
    ASSERT_TRUE(shown) << "the last frame never reached the window";
    EXPECT_EQ(at(89, 69), (rgb{200, 30, 60}));
    EXPECT_EQ(at(90, 69), (rgb{0, 0, 255}));
    EXPECT_EQ(at(9, 20), (rgb{0, 0, 255}));
    EXPECT_EQ(at(159, 119), (rgb{0, 0, 255}));

    // Kept for the check after finish(), when the window has been released.
    uint64_t id = gpu_window_x11_window(w);
    send_delete(w);
    ASSERT_TRUE(wait_until([&] { return b.close_requested.load(); }));
    // Every later pump reports the close; the destroy request goes out once.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pump(&b), -1);
    ASSERT_TRUE(finish(&b));
    EXPECT_EQ(b.loop_result.load(), 0);
    EXPECT_EQ(b.closes.load(), 1);
    EXPECT_EQ(b.count(WND_MSG_DESTROY), 1);
    EXPECT_EQ(b.destroys.load(), 1);
    EXPECT_FALSE(window_exists(id));
}

TEST_F(GpuWindow, BlitStretchesAPictureOverTheClientArea)
{
    gpu_window_desc d;
    d.width = 160;
    d.height = 120;
    gpu_window* w = gpu_window_create(d);
    ASSERT_NE(w, nullptr);
    // A picture at half the window size: presentation doubles every pixel.
    picture pic(80, 60);
    // Three areas: the upper half split at column 40, and blue from row 30 down. Doubled, the
    // borders fall at window column 80 and row 60.
    for (uint32_t y = 0; y < pic.h; ++y)
        for (uint32_t x = 0; x < pic.w; ++x)
            pic.set(x, y, y < 30 ? (x < 40 ? rgb{200, 30, 60} : rgb{10, 220, 120}) : rgb{0, 0, 255});
    ASSERT_TRUE(gpu_window_blit_rgba8(w, pic.bytes.data(), pic.w, pic.h, pic.pitch));
    uint32_t sw = 0, sh = 0;
    // Taken once with no polling, so the blit must have reached the server by the time it returns.
    std::vector<rgb> shot = screenshot(w, &sw, &sh);
    ASSERT_EQ(shot.size(), size_t(160 * 120));
    auto at = [&](int x, int y) { return shot[size_t(y) * sw + size_t(x)]; };
    EXPECT_EQ(at(10, 10), (rgb{200, 30, 60}));
    EXPECT_EQ(at(79, 59), (rgb{200, 30, 60}));    // last window column of source column 39
    EXPECT_EQ(at(80, 59), (rgb{10, 220, 120}));   // first window column of source column 40
    EXPECT_EQ(at(80, 60), (rgb{0, 0, 255}));      // source row 30
    EXPECT_EQ(at(159, 119), (rgb{0, 0, 255}));
    gpu_window_release(w);
}

TEST_F(GpuWindow, EscapeClosesOtherKeysOnlyChangeTheKeyboardState)
{
    window_thread b;
    b.desc.width = 64;
    b.desc.height = 64;
    ASSERT_TRUE(start(&b));
    gpu_window* w = b.window.load();

    send_key(w, XK_a, true);
    ASSERT_TRUE(wait_until([&] { return gpu_window_key_down(w, 'A'); }));
    uint8_t state[256];
    gpu_window_keyboard_state(w, state);
    // Exactly the high bit, meaning held down, with no other bit set.
    EXPECT_EQ(state['A'], 0x80);
    send_key(w, XK_a, true);   // auto-repeat: a press without a release
    send_key(w, XK_a, false);
    // The repeated press changes no state to wait for, but events arrive in order, so once the
    // release is seen the repeat has been handled too.
    ASSERT_TRUE(wait_until([&] { return !gpu_window_key_down(w, 'A'); }));

    send_key(w, XK_Shift_L, true);
    ASSERT_TRUE(wait_until([&] { return gpu_window_key_down(w, gpu_vk_shift); }));
    EXPECT_TRUE(gpu_window_key_down(w, gpu_vk_lshift));
    EXPECT_FALSE(gpu_window_key_down(w, gpu_vk_rshift));
    send_key(w, XK_Shift_R, true);
    send_key(w, XK_Shift_L, false);
    // The right press was sent before the left release, so it has been processed when this wait
    // ends.
    ASSERT_TRUE(wait_until([&] { return !gpu_window_key_down(w, gpu_vk_lshift); }));
    EXPECT_TRUE(gpu_window_key_down(w, gpu_vk_shift)) << "the right shift is still held";
    send_key(w, XK_Left, true);
    ASSERT_TRUE(wait_until([&] { return gpu_window_key_down(w, gpu_vk_left); }));
    // Leaving the window forgets every key held.
    send_focus_out(w);
    ASSERT_TRUE(wait_until([&] { return !gpu_window_key_down(w, gpu_vk_left); }));
    EXPECT_FALSE(gpu_window_key_down(w, gpu_vk_shift));
    EXPECT_FALSE(gpu_window_key_down(w, gpu_vk_rshift));
    EXPECT_FALSE(b.close_requested.load());

    send_key(w, XK_Escape, true);
    ASSERT_TRUE(wait_until([&] { return b.close_requested.load(); }));
    EXPECT_EQ(b.escapes.load(), 1);
    EXPECT_EQ(b.closes.load(), 0);
    EXPECT_EQ(pump(&b), -1);
    ASSERT_TRUE(finish(&b));

    std::vector<std::pair<uint32_t, uint64_t>> keys;
    std::vector<uint64_t> lparams;
    for (const gpu_window_msg& m : b.messages())
        if (m.message == gpu_wm_keydown || m.message == gpu_wm_keyup) {
            keys.push_back({m.message, m.wparam});
            lparams.push_back(m.lparam);
        }
    // Both shift keys are reported as gpu_vk_shift; left and right differ only in the keyboard
    // state. There is no key-up for the right shift or the left arrow, because losing the focus
    // clears the state without sending messages.
    const std::vector<std::pair<uint32_t, uint64_t>> want = {
        {gpu_wm_keydown, 'A'},           {gpu_wm_keydown, 'A'},          {gpu_wm_keyup, 'A'},
        {gpu_wm_keydown, gpu_vk_shift},  {gpu_wm_keydown, gpu_vk_shift}, {gpu_wm_keyup, gpu_vk_shift},
        {gpu_wm_keydown, gpu_vk_left},   {gpu_wm_keydown, gpu_vk_escape},
    };
    EXPECT_EQ(keys, want);
    ASSERT_EQ(lparams.size(), want.size());
    EXPECT_EQ(lparams[0], 0u);
    // Bit 30 says that the key was already down before this message.
    EXPECT_EQ(lparams[1], 1u << 30) << "the second press of a held key is a repeat";
}

TEST_F(GpuWindow, ResizeReportsTheNewSizeAndPresentationFillsIt)
{
    window_thread b;
    b.desc.width = 100;
    b.desc.height = 80;
    ASSERT_TRUE(start(&b));
    gpu_window* w = b.window.load();

    XResizeWindow(probe_, gpu_window_x11_window(w), 200, 150);
    XSync(probe_, False);
    ASSERT_TRUE(wait_until([&] { return b.count(gpu_wm_size) > 0; }));
    gpu_window_msg last;
    for (const gpu_window_msg& m : b.messages())
        if (m.message == gpu_wm_size)
            last = m;
    EXPECT_EQ(last.width, 200u);
    EXPECT_EQ(last.height, 150u);
    EXPECT_EQ(gpu_window_get_info(w).width, 200u);
    EXPECT_EQ(gpu_window_get_info(w).height, 150u);

    // Still the old size, so the blit has to stretch it to 200 by 150, with different factors
    // across and down.
    picture pic(100, 80);
    pic.fill({5, 6, 7});
    ASSERT_TRUE(gpu_window_blit_rgba8(w, pic.bytes.data(), pic.w, pic.h, pic.pitch));
    uint32_t sw = 0, sh = 0;
    std::vector<rgb> shot = screenshot(w, &sw, &sh);
    ASSERT_EQ(shot.size(), size_t(200 * 150));
    // The bottom-right pixel, the first to be missed if the stretch fell short of the new size.
    EXPECT_EQ(shot.back(), (rgb{5, 6, 7}));

    b.close_requested = true;
    pump(&b);
    ASSERT_TRUE(finish(&b));
    // Counted after the thread has ended, so a late duplicate would be in the log. It also shows
    // that creating the window logs no size message.
    EXPECT_EQ(b.count(gpu_wm_size), 1) << "one resize, one message";
}

TEST_F(GpuWindow, CaptionAndClassAreWhatOtherClientsRead)
{
    window_thread b;
    b.desc.width = 64;
    b.desc.height = 64;
    b.desc.title = "corvane (D3D12)";
    b.desc.class_name = "corvane_d3d12";
    ASSERT_TRUE(start(&b));
    gpu_window* w = b.window.load();
    EXPECT_EQ(text_property(w, "WM_NAME"), "corvane (D3D12)");
    XClassHint cls = {};
    ASSERT_TRUE(XGetClassHint(probe_, gpu_window_x11_window(w), &cls));
    EXPECT_STREQ(cls.res_class, "corvane_d3d12");
    // XGetClassHint allocates both strings, and the caller frees them.
    XFree(cls.res_name);
    XFree(cls.res_class);

    // The frame-clock thread changes the caption while the window thread loops.
    const char* line = "corvane | FPS: 59.94 | draws: 12 | 1280x720";
    gpu_window_set_title(w, line);
    XSync(probe_, False);
    ASSERT_TRUE(wait_until([&] { return text_property(w, "_NET_WM_NAME") == line; }));
    // Read without waiting, so this property has to be up to date by the time _NET_WM_NAME is.
    EXPECT_EQ(text_property(w, "WM_NAME"), line);
    gpu_window_set_title(w, nullptr);
    ASSERT_TRUE(wait_until([&] { return text_property(w, "WM_NAME").empty(); }));

    b.close_requested = true;
    pump(&b);
    ASSERT_TRUE(finish(&b));
}

TEST_F(GpuWindow, OnTheCallingThreadCloseDestroysThenTheQuitEndsThePump)
{
    gpu_window_desc d;
    d.width = 64;
    d.height = 48;
    gpu_window* w = gpu_window_create(d);
    ASSERT_NE(w, nullptr);
    gpu_window_msg m;
    // Drops whatever creation queued, so that the next message can only come from what the test
    // does.
    while (gpu_window_peek_message(w, &m)) {
    }
    send_delete(w);
    ASSERT_TRUE(wait_until([&] { return gpu_window_peek_message(w, &m); }));
    EXPECT_EQ(m.message, gpu_wm_close);
    EXPECT_EQ(m.window, w);
    gpu_window_post_message(w, gpu_wm_app + 7, 11, 22);
    // Unhandled, the close destroys the window, and its destroy comes before
    // anything posted earlier.
    gpu_window_default_proc(m);
    EXPECT_TRUE(gpu_window_get_info(w).destroyed);
    ASSERT_TRUE(gpu_window_peek_message(w, &m));
    EXPECT_EQ(m.message, gpu_wm_destroy);
    // Queued behind the message posted earlier, so it comes out last, with the exit code in
    // wparam.
    gpu_window_post_quit(w, 3);
    ASSERT_TRUE(gpu_window_peek_message(w, &m));
    EXPECT_EQ(m.message, gpu_wm_app + 7);
    EXPECT_EQ(m.wparam, 11u);
    EXPECT_EQ(m.lparam, 22u);
    ASSERT_TRUE(gpu_window_peek_message(w, &m));
    EXPECT_EQ(m.message, gpu_wm_quit);
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_FALSE(gpu_window_peek_message(w, &m));
    // A second destroy, a caption or a present after destruction do nothing.
    gpu_window_destroy(w);
    EXPECT_FALSE(gpu_window_peek_message(w, &m));
    gpu_window_set_title(w, "late");
    uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_FALSE(gpu_window_blit_rgba8(w, px, 1, 1, 4));
    EXPECT_FALSE(window_exists(gpu_window_x11_window(w)));
    gpu_window_release(w);
}

TEST_F(GpuWindow, HiddenWindowStaysUnmappedAndNeverTakesTheFocus)
{
    gpu_window_desc d;
    d.width = 32;
    d.height = 32;
    d.hidden = true;
    gpu_window* w = gpu_window_create(d);
    ASSERT_NE(w, nullptr);
    gpu_window_info i = gpu_window_get_info(w);
    EXPECT_FALSE(i.visible);
    // The description asks only for hidden; not activating follows from it.
    EXPECT_TRUE(i.no_activate);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(probe_, gpu_window_x11_window(w), &a));
    EXPECT_EQ(a.map_state, IsUnmapped);
    XWMHints* h = XGetWMHints(probe_, gpu_window_x11_window(w));
    ASSERT_NE(h, nullptr);
    // The input field counts only when this flag is set. A false value asks the window manager not
    // to give the window the keyboard focus.
    EXPECT_TRUE(h->flags & InputHint);
    EXPECT_FALSE(h->input);
    XFree(h);
    gpu_window_release(w);
}

TEST_F(GpuWindow, FullscreenCoversTheScreenAtItsOrigin)
{
    gpu_window_desc d;
    d.width = 320;   // the back buffer's size; the window takes the screen's
    d.height = 180;
    d.fullscreen = true;
    gpu_window* w = gpu_window_create(d);
    ASSERT_NE(w, nullptr);
    int screen = DefaultScreen(probe_);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(probe_, gpu_window_x11_window(w), &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, DisplayWidth(probe_, screen));
    EXPECT_EQ(a.height, DisplayHeight(probe_, screen));
    gpu_window_info i = gpu_window_get_info(w);
    EXPECT_TRUE(i.fullscreen);
    EXPECT_EQ(i.width, uint32_t(a.width));
    std::string state = text_property(w, "_NET_WM_STATE");
    ASSERT_EQ(state.size(), 1u);   // one atom (32-bit items come back as longs)
    // The back buffer is stretched over the screen.
    picture pic(320, 180);
    pic.fill({90, 91, 92});
    ASSERT_TRUE(gpu_window_blit_rgba8(w, pic.bytes.data(), pic.w, pic.h, pic.pitch));
    uint32_t sw = 0, sh = 0;
    std::vector<rgb> shot = screenshot(w, &sw, &sh);
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(shot.back(), (rgb{90, 91, 92}));
    gpu_window_release(w);
}

TEST_F(GpuWindow, LosingTheServerClosesTheWindowAndTheProcessGoesOn)
{
    window_thread b;
    b.desc.width = 64;
    b.desc.height = 64;
    ASSERT_TRUE(start(&b));
    gpu_window* w = b.window.load();
    // Closed before the server goes away, because by default Xlib ends the process when a
    // connection breaks. The null keeps TearDown from closing it again.
    XCloseDisplay(probe_);
    probe_ = nullptr;

    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    ASSERT_TRUE(kit_x_display_kill()) << "the display must be the test's own Xvfb";
    bool ended = wait_until([&] { return b.loop_result.load() != 2; });
    // Presenting and setting the caption on a lost connection must return normally, and the blit
    // must report failure.
    picture pic(8, 8);
    bool blitted = gpu_window_blit_rgba8(w, pic.bytes.data(), pic.w, pic.h, pic.pitch);
    gpu_window_set_title(w, "after");
    log_capture_text text = log_capture_stop(&cap);

    ASSERT_TRUE(ended);
    // The loop ended by itself with an error and not through a quit: pump() was not called, so no
    // destroy request was posted. The procedure was still told of the close, once.
    EXPECT_EQ(b.loop_result.load(), -1);
    EXPECT_EQ(b.closes.load(), 1);
    EXPECT_FALSE(blitted);
    EXPECT_NE(text.err.find("[gpu] X display connection lost"), std::string::npos) << text.err;
    ASSERT_TRUE(finish(&b));
}

// Stands outside the fixture because it needs no X server.
TEST(GpuWindowNoDisplay, CreationFailsWithAClearMessage)
{
    struct row {
        const char* display;   // null: unset
        const char* message;
    };
    const row rows[] = {
        {nullptr, "[gpu] no X display: DISPLAY is not set"},
        {"", "[gpu] no X display: DISPLAY is not set"},
        {":4093", "[gpu] cannot open X display \":4093\""},
    };
    for (const row& r : rows) {
        EnvGuard env({{"DISPLAY", r.display}});
        gpu_window* w = nullptr;
        log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { w = gpu_window_create({}); });
        EXPECT_EQ(w, nullptr) << (r.display ? r.display : "(unset)");
        EXPECT_NE(t.err.find(r.message), std::string::npos) << t.err;
        // The handle is null here when the test passes, so this also checks that releasing null is
        // accepted.
        gpu_window_release(w);
    }
    // The calls that take a handle accept null.
    EXPECT_FALSE(gpu_window_post_message(nullptr, gpu_wm_app, 0, 0));
    EXPECT_FALSE(gpu_window_key_down(nullptr, 'A'));
    EXPECT_EQ(gpu_window_x11_display(nullptr), nullptr);
}

}  // namespace
