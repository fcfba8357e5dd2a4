// The renderer's window and its message thread. The window thread does nothing
// but run the window's message loop, so that a frame-clock thread busy
// replaying or stuck in the title's commands never leaves the window
// unanswered; the frame-clock thread learns of a close only through the pump.
#include "runtime/d3d12/d3d12_window.h"

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/host/host_window_keys.h"
#include "runtime/ppu/ps3_exit_trace.h"

#include <atomic>
#include <cstdio>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct window_switch_table {
    host_switch rt_window_thread{"RT_WINDOW_THREAD", host_switch_kind::flag, host_floor::renderer, "on",
                                 "0: the window lives on the frame-clock thread instead of its own"};
};
HOST_SWITCHES(window_switch_table) s_switch;

constexpr uint64_t WND_THREAD_STACK = 262144;
constexpr int64_t WND_JOIN_US = 2000000;
// A window owner that has not come back for its messages this long does not
// respond (the time the desktop waits before it calls a window hung).
constexpr uint64_t WND_HUNG_MS = 5000;

// What the window thread is handed: the window to create and, back, the window.
struct wnd_start {
    uint32_t width;
    uint32_t height;
    const char* title;
    std::atomic<gpu_window*> window;
    host_event ready;   // manual reset: the window exists or creation failed
    int exit_code;
};

struct window_state {
    int fullscreen = 0;
    int hidden = 0;
    int thread_on = -1;                       // s_wnd_thread_on
    std::atomic<uint32_t> destroy_sent{0};    // s_wnd_destroy_sent
    host_thread* thread = nullptr;
    // The owner of the message loop: blocked in its wait for messages, and
    // when it last came back for them.
    std::atomic<bool> waiting{false};
    std::atomic<uint64_t> last_take_ms{0};
};
window_state s_wnd;

// The keyboard and focus of our window, for the pad's keyboard fallback.
bool keys_focused(void* w)
{
    return gpu_window_get_info(static_cast<gpu_window*>(w)).focused;
}

bool keys_down(void* w, uint32_t vk)
{
    return gpu_window_key_down(static_cast<gpu_window*>(w), vk);
}

host_window_keys s_keys{keys_focused, keys_down, nullptr};

void note_take()
{
    s_wnd.last_take_ms.store(host_clock_ms(), std::memory_order_relaxed);
}

void close_steps(gpu_window* w)
{
    s_rd.d3d.close_requested.exchange(1);
    // On the frame-clock thread the window goes at once; a window thread keeps
    // it until the frame-clock thread asks for its destruction.
    if (s_wnd.thread_on == 0)
        gpu_window_destroy(w);
}

void wnd_thread_main(void* arg)
{
    auto* b = static_cast<wnd_start*>(arg);
    gpu_window* w = create_window_here(b->width, b->height, b->title);
    b->window.store(w, std::memory_order_release);
    b->exit_code = w ? 0 : 1;
    host_event_set(&b->ready);
    if (!w)
        return;
    gpu_window_msg m;
    for (;;) {
        s_wnd.waiting.store(true, std::memory_order_relaxed);
        const int r = gpu_window_get_message(w, &m);
        s_wnd.waiting.store(false, std::memory_order_relaxed);
        note_take();
        if (r <= 0)
            break;
        d3d12_wndproc(m);
    }
    ps3_exit_trace("window thread: message loop ended");
}

} // namespace

void rsx_d3d12_backend_set_window_mode(int fullscreen, int hidden)
{
    s_wnd.fullscreen = fullscreen;
    s_wnd.hidden = hidden;
}

int rsx_d3d12_window_fullscreen()
{
    return s_wnd.fullscreen;
}

int rsx_d3d12_window_hidden()
{
    return s_wnd.hidden;
}

void rsx_d3d12_composite_from_offscreen(uint32_t offset)
{
    d3d12_gate_request_composite(offset);
}

int d3d12_window_thread_on()
{
    return s_wnd.thread_on;
}

gpu_window* create_window_here(uint32_t width, uint32_t height, const char* title)
{
    gpu_window_desc d;
    d.width = width;
    d.height = height;
    d.title = title ? title : "corvane (D3D12)";
    d.class_name = "corvane_d3d12";
    d.fullscreen = s_wnd.fullscreen != 0;
    d.hidden = s_wnd.hidden != 0;
    // A hidden window and a machine without a display get a window in memory:
    // the renderer runs all the same and the title goes on headless.
    d.offscreen = d.hidden;
    d.offscreen_without_display = true;
    gpu_window* w = gpu_window_create(d);
    if (w && gpu_window_get_info(w).offscreen)
        s_wnd.hidden = 1;
    if (w) {
        s_keys.ctx = w;
        host_window_keys_install(&s_keys);
    }
    note_take();
    return w;
}

gpu_window* d3d12_window_setup(uint32_t width, uint32_t height, const char* title)
{
    s_wnd.thread_on = s_switch.rt_window_thread.first_char() == '0' ? 0 : 1;
    if (s_wnd.thread_on == 0)
        return create_window_here(width, height, title);
    // Each window thread is asked once for its destruction; a renderer started
    // again in this process has a new thread that must be asked anew.
    s_wnd.destroy_sent.store(0);
    // The block outlives the thread's use of it: the thread fills it before it
    // signals, and never touches it afterwards.
    static wnd_start s_block;
    wnd_start* b = &s_block;
    b->width = width;
    b->height = height;
    b->title = title;
    b->window.store(nullptr, std::memory_order_relaxed);
    b->exit_code = 0;
    host_event_init(&b->ready, true, false);
    host_thread_options opt;
    opt.stack_size = WND_THREAD_STACK;
    opt.name = "d3d12 window";
    s_wnd.thread = host_thread_create(wnd_thread_main, b, opt);
    if (s_wnd.thread) {
        host_event_wait(&b->ready, -1);
        if (gpu_window* w = b->window.load(std::memory_order_acquire)) {
            host_log(d3d12_log,
                     "window on its own message thread (RT_WINDOW_THREAD=0 to keep it on the frame "
                     "thread)%c",
                     10);
            return w;
        }
        host_thread_join(s_wnd.thread, WND_JOIN_US);
        host_thread_close(s_wnd.thread);
        s_wnd.thread = nullptr;
    }
    s_wnd.thread_on = 0;
    return create_window_here(width, height, title);
}

uint64_t d3d12_wndproc(const gpu_window_msg& msg)
{
    switch (msg.message) {
    case gpu_wm_close:
        ps3_exit_trace("WM_CLOSE received (hwnd=%p): window closing", static_cast<void*>(msg.window));
        close_steps(msg.window);
        return 0;
    case gpu_wm_keydown:
        if (msg.wparam == gpu_vk_escape) {
            ps3_exit_trace("Escape key: window closing");
            close_steps(msg.window);
        }
        return 0;   // other keys are not passed on
    case gpu_wm_destroy:
        ps3_exit_trace("WM_DESTROY received (hwnd=%p): posting WM_QUIT", static_cast<void*>(msg.window));
        gpu_window_post_quit(msg.window, 0);
        return 0;
    case WND_MSG_DESTROY:
        gpu_window_destroy(msg.window);
        return 0;
    default:
        return gpu_window_default_proc(msg);
    }
}

int rsx_d3d12_backend_pump_messages()
{
    d3d12_renderer& rd = s_rd;
    if (s_wnd.thread_on != 0) {
        if (rd.d3d.close_requested.load(std::memory_order_relaxed) == 0)
            return 0;
        if (rd.d3d.hwnd && s_wnd.destroy_sent.exchange(1) == 0)
            gpu_window_post_message(rd.d3d.hwnd, WND_MSG_DESTROY, 0, 0);
        return -1;
    }
    d3d12_stall_mark("pump");
    note_take();
    gpu_window_msg m;
    while (rd.d3d.hwnd && gpu_window_peek_message(rd.d3d.hwnd, &m)) {
        if (m.message == gpu_wm_quit) {
            ps3_exit_trace("WM_QUIT received by the message pump (wParam=%llu)",
                           static_cast<unsigned long long>(m.wparam));
            return -1;
        }
        d3d12_wndproc(m);
    }
    d3d12_stall_mark("loop");
    return rd.d3d.close_requested.load(std::memory_order_relaxed) ? -1 : 0;
}

int rsx_d3d12_window_not_responding()
{
    gpu_window* w = s_rd.d3d.hwnd;
    if (!w || gpu_window_get_info(w).destroyed)
        return -1;
    // An owner blocked in its wait takes every message at once; one that has
    // been away from its loop too long does not answer.
    if (s_wnd.waiting.load(std::memory_order_relaxed))
        return 0;
    const uint64_t last = s_wnd.last_take_ms.load(std::memory_order_relaxed);
    return host_clock_ms() - last >= WND_HUNG_MS ? 1 : 0;
}

void d3d12_window_teardown(gpu_window* window)
{
    if (!window)
        return;
    host_window_keys_install(nullptr);
    if (s_wnd.thread) {
        if (s_wnd.destroy_sent.exchange(1) == 0)
            gpu_window_post_message(window, WND_MSG_DESTROY, 0, 0);
        // The loop ends after the destroy and its quit; only then may the
        // handle go.
        if (host_thread_join(s_wnd.thread, WND_JOIN_US)) {
            host_thread_close(s_wnd.thread);
            s_wnd.thread = nullptr;
            gpu_window_release(window);
        }
        return;
    }
    gpu_window_destroy(window);
    gpu_window_release(window);
}

namespace {

// The window mode and the window thread's bookkeeping (the thread has ended with the start-up's stop).
void forget_window_state()
{
    s_wnd.fullscreen = 0;
    s_wnd.hidden = 0;
    s_wnd.thread_on = -1;
    s_wnd.destroy_sent.store(0);
    s_wnd.thread = nullptr;
    s_wnd.waiting.store(false);
    s_wnd.last_take_ms.store(0);
}

} // namespace

HOST_STATE_UNIT(d3d12_window, host_floor::renderer, forget_window_state);
