// The renderer's window on the layer's offscreen window (no X needed): on its
// own message thread by default and on the calling thread with
// RT_WINDOW_THREAD=0, the window procedure's close, Escape and other keys, the
// pump's answers, the life events in the exit trace, and whether the window
// answers.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_clock.h"
#include "tests/d3d12/d3d12_fixture.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/x_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Polls done() every millisecond for about five seconds. The condition is tested again after each
// sleep and before the deadline is looked at, so one that comes true during the last sleep still
// counts.
bool wait_until(const std::function<bool()>& done)
{
    const uint64_t end = host_clock_ms() + 5000;
    while (!done()) {
        if (host_clock_ms() > end)
            return false;
        host_sleep_ms(1);
    }
    return true;
}

// Restarts one character after each match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using D3d12Window = d3d12_trace_test;

// The window lives on another thread here, so its effects are waited for and not read at once.
// Escape only raises close_requested; the window is destroyed after the pump has been called.
TEST_F(D3d12Window, OnItsOwnThreadEscapeClosesAndThePumpAsksForTheDestroyOnce)
{
    ASSERT_EQ(start(320, 240), 0) << err;
    EXPECT_NE(err.find("[D3D12] window on its own message thread (RT_WINDOW_THREAD=0 to keep it on the frame "
                       "thread)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(d3d12_window_thread_on(), 1);
    gpu_window* w = d3d12_rd().d3d.hwnd;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(gpu_window_get_info(w).offscreen);
    // The thread may still be on its way to its message loop when start() returns; 0 means that it
    // answers.
    EXPECT_TRUE(wait_until([] { return rsx_d3d12_window_not_responding() == 0; }));

    // Started after the renderer is up, so the counts below see just the lines of the close. Until
    // the capture stops, results are kept in variables and checked afterwards, so that a failed
    // check cannot leave the test with the capture still running.
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    // Another key does nothing; the window thread takes it and waits again.
    gpu_window_post_message(w, gpu_wm_keydown, 'A', 0);
    gpu_window_post_message(w, gpu_wm_keyup, 'A', 0);
    // Gives the window thread time to take both key messages; otherwise the check below could pass
    // merely because they were still queued.
    host_sleep_ms(20);
    const bool open_after_key = d3d12_rd().d3d.close_requested.load() == 0 && rsx_d3d12_backend_pump_messages() == 0;
    gpu_window_post_message(w, gpu_wm_keydown, gpu_vk_escape, 0);
    const bool closing = wait_until([] { return d3d12_rd().d3d.close_requested.load() == 1; });
    // The window stays until the frame-clock side asks; then every pump says -1.
    const bool kept = !gpu_window_get_info(w).destroyed;
    int pumps = 0;
    // Each pump must return -1, so five add up to -5. The single "posting WM_QUIT" line checked
    // below shows that the repeated pumps asked for one destroy between them.
    for (int i = 0; i < 5; ++i)
        pumps += rsx_d3d12_backend_pump_messages();
    const bool destroyed = wait_until([w] { return gpu_window_get_info(w).destroyed; });
    // Has to come before the capture is stopped: the line about the ended message loop is written
    // by the window thread, and the join guarantees that it is in the trace.
    rsx_d3d12_backend_shutdown();   // joins the window thread
    const std::string trace = log_capture_stop(&cap).err;

    EXPECT_TRUE(open_after_key);
    ASSERT_TRUE(closing);
    EXPECT_TRUE(kept);
    EXPECT_EQ(pumps, -5);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(count_of(trace, "Escape key: window closing\n"), 1u) << trace;
    EXPECT_EQ(count_of(trace, "): posting WM_QUIT\n"), 1u) << trace;
    EXPECT_EQ(count_of(trace, "window thread: message loop ended\n"), 1u) << trace;
    EXPECT_EQ(count_of(trace, "WM_CLOSE"), 0u) << trace;
}

// With RT_WINDOW_THREAD=0 the pump itself dispatches the messages, so no waiting is needed: what
// was posted has been handled when the call returns. The variable has to be set before start().
TEST_F(D3d12Window, OnTheFrameThreadCloseDestroysAndThePumpSeesTheQuit)
{
    EnvGuard env({{"RT_WINDOW_THREAD", "0"}});
    ASSERT_EQ(start(320, 240), 0) << err;
    EXPECT_EQ(err.find("own message thread"), std::string::npos) << err;
    EXPECT_EQ(d3d12_window_thread_on(), 0);
    gpu_window* w = d3d12_rd().d3d.hwnd;
    gpu_window_post_message(w, gpu_wm_keydown, 'B', 0);
    EXPECT_EQ(rsx_d3d12_backend_pump_messages(), 0);
    EXPECT_EQ(d3d12_rd().d3d.close_requested.load(), 0u);

    gpu_window_post_message(w, gpu_wm_close, 0, 0);
    int first = 0, second = 0;
    // The first pump handles the close, the destroy and the quit in one call and already returns
    // -1. The second finds nothing new but must keep saying -1, and WM_QUIT is still logged just
    // once.
    const std::string trace = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                  first = rsx_d3d12_backend_pump_messages();
                                  second = rsx_d3d12_backend_pump_messages();
                              }).err;
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(d3d12_rd().d3d.close_requested.load(), 1u);
    EXPECT_TRUE(gpu_window_get_info(w).destroyed);
    // 64 bytes are enough: 24 characters before the pointer, up to 18 for a 64-bit pointer in hex,
    // 18 after it and the terminator make 61.
    char close_line[64];
    std::snprintf(close_line, sizeof close_line, "WM_CLOSE received (hwnd=%p): window closing\n",
                  static_cast<void*>(w));
    EXPECT_NE(trace.find(close_line), std::string::npos) << trace;
    EXPECT_EQ(count_of(trace, "): posting WM_QUIT\n"), 1u) << trace;
    EXPECT_EQ(count_of(trace, "WM_QUIT received by the message pump (wParam=0)\n"), 1u) << trace;
}

// The answer has three values: -1 without a window, 0 while it responds, 1 when its owner has not
// pumped for 5000 ms. The fake clock is installed before start(), so times taken by the renderer
// and by the test come from the same clock.
TEST_F(D3d12Window, NotRespondingWhenTheOwnerStaysAwayFromItsMessages)
{
    EXPECT_EQ(rsx_d3d12_window_not_responding(), -1) << "no window yet";
    EnvGuard env({{"RT_WINDOW_THREAD", "0"}});
    FakeClock clock;
    ASSERT_EQ(start(320, 240), 0) << err;
    EXPECT_EQ(rsx_d3d12_backend_pump_messages(), 0);
    EXPECT_EQ(rsx_d3d12_window_not_responding(), 0);
    // Checks both sides of the limit: 4999 ms after the pump still counts as responding and 5000
    // ms does not. The next pump restarts the interval.
    clock.advance_ms(4999);
    EXPECT_EQ(rsx_d3d12_window_not_responding(), 0);
    clock.advance_ms(1);
    EXPECT_EQ(rsx_d3d12_window_not_responding(), 1);
    EXPECT_EQ(rsx_d3d12_backend_pump_messages(), 0);
    EXPECT_EQ(rsx_d3d12_window_not_responding(), 0);
    gpu_window_post_message(d3d12_rd().d3d.hwnd, gpu_wm_close, 0, 0);
    log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_pump_messages(); });
    EXPECT_EQ(rsx_d3d12_window_not_responding(), -1) << "the window is gone";
}

// Three ways to an offscreen window: asked to be hidden, no DISPLAY, and a display that cannot be
// opened. The hidden row names that same unusable display, so the absence of any [gpu] line shows
// that no connection was tried.
TEST_F(D3d12Window, HiddenOrWithoutADisplayTheWindowIsOffscreen)
{
    struct row {
        int hidden;
        const char* display;
        const char* gpu_line;   // null: none
    };
    const row rows[] = {
        {1, ":4093", nullptr},
        {0, nullptr, "[gpu] no X display: DISPLAY is not set, so the window is offscreen\n"},
        {0, ":4093", "[gpu] cannot open X display \":4093\", so the window is offscreen\n"},
    };
    for (const row& r : rows) {
        // A null display removes the variable for the row. The guard lives for one pass, so the
        // rows do not affect each other.
        EnvGuard env({{"DISPLAY", r.display}});
        rsx_d3d12_backend_set_window_mode(0, r.hidden);
        ASSERT_EQ(start(640, 360), 0) << err;
        EXPECT_TRUE(gpu_window_get_info(d3d12_rd().d3d.hwnd).offscreen);
        EXPECT_EQ(rsx_d3d12_window_hidden(), 1) << "the frame clock reports the window hidden";
        EXPECT_NE(err.find("[D3D12] Window: windowed client=640x360 visible=0 noactivate=1 foreground=0\n"),
                  std::string::npos)
            << err;
        if (r.gpu_line) {
            EXPECT_NE(err.find(r.gpu_line), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("[gpu]"), std::string::npos) << "hidden asks for no display at all\n" << err;
        }
        stop();
    }
}

// On the test's X display: a real window of class "corvane_d3d12", visible,
// with the title or "corvane (D3D12)"; fullscreen covers the screen while the
// back buffer keeps its size.
class D3d12WindowOnX : public d3d12_trace_test {
protected:
    // Changes the base fixture's choice, so that start() opens the window on the X display and not
    // offscreen.
    bool on_x_display() const override { return true; }
    void SetUp() override
    {
        d3d12_trace_test::SetUp();
        KIT_REQUIRE_X_DISPLAY();
        // A connection of the test's own, separate from the renderer's, so what it reads about the
        // window is what the X server holds. It stays null if SetUp ends early, which is why
        // TearDown checks it.
        probe_ = XOpenDisplay(nullptr);
        ASSERT_NE(probe_, nullptr);
    }
    void TearDown() override
    {
        d3d12_trace_test::TearDown();
        if (probe_)
            XCloseDisplay(probe_);
    }
    // XFetchName allocates the string, so it is copied and then freed. A window without a name
    // gives an empty string.
    std::string window_name()
    {
        char* name = nullptr;
        std::string s;
        if (XFetchName(probe_, gpu_window_x11_window(d3d12_rd().d3d.hwnd), &name) && name) {
            s = name;
            XFree(name);
        }
        return s;
    }
    Display* probe_ = nullptr;
};

// Without a title the caption falls back to "corvane (D3D12)" while title_base holds only
// "corvane"; a given title is used for both.
TEST_F(D3d12WindowOnX, TheWindowCarriesItsClassAndTitle)
{
    struct row {
        const char* title;
        const char* caption;
    };
    for (const row& r : {row{nullptr, "corvane (D3D12)"}, row{"Some title", "Some title"}}) {
        ASSERT_EQ(start(320, 240, r.title), 0) << err;
        EXPECT_FALSE(gpu_window_get_info(d3d12_rd().d3d.hwnd).offscreen);
        EXPECT_NE(err.find("[D3D12] Window: windowed client=320x240 visible=1 noactivate=0 "), std::string::npos)
            << err;
        EXPECT_EQ(window_name(), r.caption);
        EXPECT_STREQ(d3d12_rd().title_base, r.title ? r.title : "corvane");
        // XGetClassHint allocates both strings, so both are freed although only the class is
        // compared.
        XClassHint cls = {};
        ASSERT_TRUE(XGetClassHint(probe_, gpu_window_x11_window(d3d12_rd().d3d.hwnd), &cls));
        EXPECT_STREQ(cls.res_class, "corvane_d3d12");
        XFree(cls.res_name);
        XFree(cls.res_class);
        stop();
    }
}

// The mode has to be set before start(), which creates the window. Window and back buffer are
// measured separately: the window takes the size of the screen and the buffer stays at 320x180.
TEST_F(D3d12WindowOnX, FullscreenCoversTheScreenAndTheBackBufferKeepsItsSize)
{
    rsx_d3d12_backend_set_window_mode(1, 0);
    ASSERT_EQ(start(320, 180), 0) << err;
    const int screen = DefaultScreen(probe_);
    const gpu_window_info i = gpu_window_get_info(d3d12_rd().d3d.hwnd);
    EXPECT_TRUE(i.fullscreen);
    EXPECT_EQ(i.width, uint32_t(DisplayWidth(probe_, screen)));
    EXPECT_EQ(i.height, uint32_t(DisplayHeight(probe_, screen)));
    EXPECT_NE(err.find("[D3D12] Window: borderless client="), std::string::npos) << err;
    EXPECT_EQ(d3d12_rd().d3d.back_buffers[0]->get_desc().width, 320u);
    EXPECT_EQ(d3d12_rd().d3d.back_buffers[0]->get_desc().height, 180u);
}

} // namespace
