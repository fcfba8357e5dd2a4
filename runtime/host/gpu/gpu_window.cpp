#include "runtime/host/gpu/gpu_window.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/gpu/gpu_log.h"
#include "runtime/host/host_switch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

// Xlib last: its macros (None, Bool, Status ...) must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

struct gpu_window {
    Display* dpy = nullptr;     // events and destruction: the owner thread only
    Display* pdpy = nullptr;    // presentation, caption: any thread (Xlib locks it)
    Window win = 0;
    GC gc = nullptr;            // on pdpy
    Visual* visual = nullptr;
    int depth = 0;
    Atom wm_protocols = 0, wm_delete = 0, net_wm_name = 0, utf8_string = 0;
    int wake_fd = -1;           // eventfd: posted messages wake the loop
    bool fullscreen = false, hidden = false;
    bool offscreen = false;     // no X window: dpy and pdpy stay null

    std::mutex queue_lock;
    std::deque<gpu_window_msg> posted;

    std::mutex blit_lock;
    std::vector<uint32_t> blit_pixels;
    std::vector<uint32_t> blit_cols;
    bool has_picture = false;          // offscreen: blit_pixels holds a presented picture
    std::atomic<uint64_t> presents{0};

    std::atomic<uint32_t> width{0}, height{0};
    std::atomic<bool> visible{false}, focused{false}, destroyed{false};
    std::atomic<bool> lost{false};     // an X connection failed
    bool lost_reported = false;        // owner thread: the close for it was handed out
    uint64_t next_keepalive_ms = 0;    // owner thread: next screen-saver reset
    std::atomic<uint8_t> keys[256] = {};
};

namespace {

constexpr uint64_t KEEPALIVE_MS = 30000;
constexpr int MAP_WAIT_MS = 2000;
constexpr uint64_t REPEAT_BIT = 1ull << 30;
constexpr int X_ERRORS_PRINTED = 8;

struct window_switches {
    host_switch display{"DISPLAY", host_switch_kind::text, host_floor::host, "",
                        "the X display windows open on; unset or empty: no window, or an offscreen one where the "
                        "caller allows it"};
};
HOST_SWITCHES(window_switches) s_sw;

std::once_flag s_x_once;
host_log_first s_x_error_lines{X_ERRORS_PRINTED};

// The X error lines count again from the first; Xlib's handlers stay installed
// for the process.
void forget_x_errors()
{
    s_x_error_lines.reset();
}

int on_x_error(Display* dpy, XErrorEvent* e)
{
    // Protocol errors (a request racing a destroyed window, say) are reported,
    // never fatal: Xlib's own handler would end the process.
    if (s_x_error_lines.take()) {
        char text[128] = {};
        XGetErrorText(dpy, e->error_code, text, sizeof text);
        host_log(gpu_log, "X error: %s (request %u.%u, resource 0x%lx)\n", text, e->request_code, e->minor_code,
                 e->resourceid);
    }
    return 0;
}

int on_x_io_error(Display*)
{
    // Returns to Xlib, which then calls the display's exit handler.
    return 0;
}

void on_x_io_exit(Display*, void* arg)
{
    // Returning instead of exiting leaves the connection dead but the process
    // alive; the window's loop notices the flag.
    static_cast<gpu_window*>(arg)->lost.store(true);
}

void x_init_once()
{
    // libX11 1.8 and later lock every display from its first XOpenDisplay;
    // older ones need XInitThreads before any other Xlib call of the process.
    std::call_once(s_x_once, [] {
        XInitThreads();
        XSetErrorHandler(on_x_error);
        XSetIOErrorHandler(on_x_io_error);
    });
}

Display* open_display(gpu_window* w)
{
    Display* d = XOpenDisplay(nullptr);
    if (d)
        XSetIOErrorExitHandler(d, on_x_io_exit, w);
    return d;
}

// X keysym (unshifted) -> virtual-key code; 0 for keys the window does not report.
uint32_t vk_from_keysym(KeySym ks)
{
    if (ks >= XK_a && ks <= XK_z)
        return 'A' + static_cast<uint32_t>(ks - XK_a);
    if (ks >= XK_A && ks <= XK_Z)
        return 'A' + static_cast<uint32_t>(ks - XK_A);
    if (ks >= XK_0 && ks <= XK_9)
        return '0' + static_cast<uint32_t>(ks - XK_0);
    if (ks >= XK_KP_0 && ks <= XK_KP_9)
        return gpu_vk_numpad0 + static_cast<uint32_t>(ks - XK_KP_0);
    if (ks >= XK_F1 && ks <= XK_F12)
        return gpu_vk_f1 + static_cast<uint32_t>(ks - XK_F1);
    struct pair {
        KeySym ks;
        uint32_t vk;
    };
    static const pair table[] = {
        {XK_BackSpace, gpu_vk_back}, {XK_Tab, gpu_vk_tab},         {XK_Return, gpu_vk_return},
        {XK_KP_Enter, gpu_vk_return}, {XK_Pause, gpu_vk_pause},    {XK_Escape, gpu_vk_escape},
        {XK_space, gpu_vk_space},    {XK_Prior, gpu_vk_prior},     {XK_Next, gpu_vk_next},
        {XK_End, gpu_vk_end},        {XK_Home, gpu_vk_home},       {XK_Left, gpu_vk_left},
        {XK_Up, gpu_vk_up},          {XK_Right, gpu_vk_right},     {XK_Down, gpu_vk_down},
        {XK_Insert, gpu_vk_insert},  {XK_Delete, gpu_vk_delete},   {XK_Shift_L, gpu_vk_lshift},
        {XK_Shift_R, gpu_vk_rshift}, {XK_Control_L, gpu_vk_lcontrol}, {XK_Control_R, gpu_vk_rcontrol},
        {XK_Alt_L, gpu_vk_lmenu},    {XK_Alt_R, gpu_vk_rmenu},
    };
    for (const pair& p : table)
        if (p.ks == ks)
            return p.vk;
    return 0;
}

// The generic code a left/right key is reported as (Win32 reports VK_SHIFT, not VK_LSHIFT).
uint32_t vk_generic(uint32_t vk)
{
    switch (vk) {
    case gpu_vk_lshift:
    case gpu_vk_rshift:
        return gpu_vk_shift;
    case gpu_vk_lcontrol:
    case gpu_vk_rcontrol:
        return gpu_vk_control;
    case gpu_vk_lmenu:
    case gpu_vk_rmenu:
        return gpu_vk_menu;
    default:
        return vk;
    }
}

void set_key(gpu_window* w, uint32_t vk, bool down)
{
    w->keys[vk].store(down ? 0x80 : 0, std::memory_order_relaxed);
    uint32_t g = vk_generic(vk);
    if (g != vk) {
        uint32_t left = g == gpu_vk_shift ? gpu_vk_lshift : g == gpu_vk_control ? gpu_vk_lcontrol : gpu_vk_lmenu;
        bool any = w->keys[left].load(std::memory_order_relaxed) || w->keys[left + 1].load(std::memory_order_relaxed);
        w->keys[g].store(any ? 0x80 : 0, std::memory_order_relaxed);
    }
}

void clear_keys(gpu_window* w)
{
    for (auto& k : w->keys)
        k.store(0, std::memory_order_relaxed);
}

gpu_window_msg make_msg(gpu_window* w, uint32_t message, uint64_t wparam = 0, uint64_t lparam = 0)
{
    gpu_window_msg m;
    m.window = w;
    m.message = message;
    m.wparam = wparam;
    m.lparam = lparam;
    return m;
}

void wake(gpu_window* w)
{
    uint64_t one = 1;
    while (write(w->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool take_posted(gpu_window* w, gpu_window_msg* msg)
{
    std::lock_guard<std::mutex> g(w->queue_lock);
    if (w->posted.empty())
        return false;
    *msg = w->posted.front();
    w->posted.pop_front();
    return true;
}

// One X event into a message; false when it makes none.
bool translate(gpu_window* w, XEvent& ev, gpu_window_msg* msg)
{
    switch (ev.type) {
    case ClientMessage:
        if (ev.xclient.message_type == w->wm_protocols && ev.xclient.format == 32 &&
            static_cast<Atom>(ev.xclient.data.l[0]) == w->wm_delete) {
            *msg = make_msg(w, gpu_wm_close);
            return true;
        }
        return false;
    case KeyPress:
    case KeyRelease: {
        uint32_t vk = vk_from_keysym(XLookupKeysym(&ev.xkey, 0));
        if (!vk)
            return false;
        bool down = ev.type == KeyPress;
        // Detectable auto-repeat sends presses without releases: a press of a
        // key that is already down repeats it.
        bool repeat = down && w->keys[vk].load(std::memory_order_relaxed);
        set_key(w, vk, down);
        *msg = make_msg(w, down ? gpu_wm_keydown : gpu_wm_keyup, vk_generic(vk), repeat ? REPEAT_BIT : 0);
        return true;
    }
    case ConfigureNotify: {
        if (ev.xconfigure.window != w->win)
            return false;
        uint32_t cw = static_cast<uint32_t>(ev.xconfigure.width);
        uint32_t ch = static_cast<uint32_t>(ev.xconfigure.height);
        if (cw == w->width.load() && ch == w->height.load())
            return false;
        w->width.store(cw);
        w->height.store(ch);
        *msg = make_msg(w, gpu_wm_size);
        msg->width = cw;
        msg->height = ch;
        return true;
    }
    case FocusIn:
        if (ev.xfocus.mode != NotifyGrab && ev.xfocus.mode != NotifyUngrab)
            w->focused.store(true);
        return false;
    case FocusOut:
        // Releases that happen while another window has the focus never reach
        // us; forget every key rather than keep one held down.
        if (ev.xfocus.mode != NotifyGrab && ev.xfocus.mode != NotifyUngrab) {
            w->focused.store(false);
            clear_keys(w);
        }
        return false;
    case MapNotify:
        w->visible.store(true);
        return false;
    case UnmapNotify:
        w->visible.store(false);
        return false;
    default:
        // DestroyNotify included: gpu_window_destroy queues gpu_wm_destroy itself.
        return false;
    }
}

bool take_x_event(gpu_window* w, gpu_window_msg* msg)
{
    if (w->offscreen)
        return false;
    while (!w->lost.load() && XPending(w->dpy) > 0) {
        XEvent ev;
        XNextEvent(w->dpy, &ev);
        if (translate(w, ev, msg))
            return true;
    }
    if (w->lost.load() && !w->lost_reported) {
        w->lost_reported = true;
        host_log(gpu_log, "X display connection lost: the window closes\n");
        *msg = make_msg(w, gpu_wm_close);
        return true;
    }
    return false;
}

void keep_awake(gpu_window* w)
{
    if (w->hidden || w->lost.load())
        return;
    uint64_t now = host_clock_ms();
    if (now < w->next_keepalive_ms)
        return;
    w->next_keepalive_ms = now + KEEPALIVE_MS;
    XResetScreenSaver(w->dpy);
    XFlush(w->dpy);
}

// Blocks until the X connection or the wake descriptor has something, or the
// next screen-saver reset is due.
void wait_for_input(gpu_window* w)
{
    if (w->offscreen) {
        pollfd p = {w->wake_fd, POLLIN, 0};
        if (poll(&p, 1, -1) > 0) {
            uint64_t n;
            while (read(w->wake_fd, &n, sizeof n) < 0 && errno == EINTR) {
            }
        }
        return;
    }
    XFlush(w->dpy);
    // Flushing may have read events into Xlib's queue, where poll cannot see them.
    if (XEventsQueued(w->dpy, QueuedAlready) > 0)
        return;
    pollfd fds[2] = {};
    fds[0].fd = w->wake_fd;
    fds[0].events = POLLIN;
    fds[1].fd = w->lost.load() ? -1 : ConnectionNumber(w->dpy);
    fds[1].events = POLLIN;
    int timeout = -1;
    if (!w->hidden) {
        uint64_t now = host_clock_ms();
        timeout = w->next_keepalive_ms > now ? static_cast<int>(w->next_keepalive_ms - now) : 0;
    }
    int r = poll(fds, 2, timeout);
    if (r > 0 && (fds[0].revents & POLLIN)) {
        uint64_t n;
        while (read(w->wake_fd, &n, sizeof n) < 0 && errno == EINTR) {
        }
    }
    // A hang-up on the X connection shows as readable; the next XPending meets
    // the failure and runs the exit handler.
    keep_awake(w);
}

Atom atom(Display* d, const char* name)
{
    return XInternAtom(d, name, False);
}

void set_fullscreen_hints(gpu_window* w)
{
    Atom state = atom(w->dpy, "_NET_WM_STATE_FULLSCREEN");
    XChangeProperty(w->dpy, w->win, atom(w->dpy, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
    // No decorations (the popup style): flags = decorations, decorations = none.
    long motif[5] = {2, 0, 0, 0, 0};
    Atom hints = atom(w->dpy, "_MOTIF_WM_HINTS");
    XChangeProperty(w->dpy, w->win, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
}

void store_title(Display* d, gpu_window* w, const char* text)
{
    const char* t = text ? text : "";
    int n = static_cast<int>(strlen(t));
    const auto* bytes = reinterpret_cast<const unsigned char*>(t);
    XChangeProperty(d, w->win, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes, n);
    XChangeProperty(d, w->win, w->net_wm_name, w->utf8_string, 8, PropModeReplace, bytes, n);
}

bool wait_for_map(gpu_window* w)
{
    uint64_t end = host_clock_ms() + MAP_WAIT_MS;
    XEvent ev;
    for (;;) {
        if (XCheckTypedWindowEvent(w->dpy, w->win, MapNotify, &ev)) {
            w->visible.store(true);
            return true;
        }
        uint64_t now = host_clock_ms();
        if (now >= end || w->lost.load())
            return false;
        pollfd p = {ConnectionNumber(w->dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(end - now));
    }
}

void close_displays(gpu_window* w)
{
    if (w->wake_fd >= 0)
        close(w->wake_fd);
    // A failed connection is left alone: Xlib keeps it locked for the thread
    // that met the failure, so closing it from here could wait for ever.
    if (w->lost.load())
        return;
    if (w->pdpy) {
        if (w->gc)
            XFreeGC(w->pdpy, w->gc);
        XCloseDisplay(w->pdpy);
    }
    if (w->dpy)
        XCloseDisplay(w->dpy);
}

// A window without X: the message queue and a picture in memory.
gpu_window* create_offscreen(const gpu_window_desc& desc)
{
    auto* w = new gpu_window;
    w->offscreen = true;
    w->hidden = true;
    w->fullscreen = desc.fullscreen;
    w->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->wake_fd < 0) {
        host_log(gpu_log, "window: eventfd failed (%s)\n", strerror(errno));
        delete w;
        return nullptr;
    }
    w->width.store(desc.width ? desc.width : 1);
    w->height.store(desc.height ? desc.height : 1);
    return w;
}

}  // namespace

HOST_STATE_UNIT(gpu_window, host_floor::host, forget_x_errors);

gpu_window* gpu_window_create(const gpu_window_desc& desc)
{
    if (desc.offscreen)
        return create_offscreen(desc);
    const char* name = s_sw.display.live();
    if (!name || !*name) {
        if (desc.offscreen_without_display) {
            host_log(gpu_log, "no X display: DISPLAY is not set, so the window is offscreen\n");
            return create_offscreen(desc);
        }
        host_log(gpu_log, "no X display: DISPLAY is not set, so no window can be created\n");
        return nullptr;
    }
    x_init_once();
    auto* w = new gpu_window;
    w->fullscreen = desc.fullscreen;
    w->hidden = desc.hidden;
    w->dpy = open_display(w);
    w->pdpy = w->dpy ? open_display(w) : nullptr;
    w->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!w->dpy || !w->pdpy || w->wake_fd < 0) {
        const bool no_display = !w->dpy || !w->pdpy;
        if (no_display)
            host_log(gpu_log, "cannot open X display \"%s\", so %s\n", name,
                     desc.offscreen_without_display ? "the window is offscreen" : "no window can be created");
        else
            host_log(gpu_log, "window: eventfd failed (%s)\n", strerror(errno));
        close_displays(w);
        delete w;
        return no_display && desc.offscreen_without_display ? create_offscreen(desc) : nullptr;
    }

    int screen = DefaultScreen(w->dpy);
    Window root = RootWindow(w->dpy, screen);
    int x = 0, y = 0;
    uint32_t cw = desc.width ? desc.width : 1, ch = desc.height ? desc.height : 1;
    if (desc.fullscreen) {
        cw = static_cast<uint32_t>(DisplayWidth(w->dpy, screen));
        ch = static_cast<uint32_t>(DisplayHeight(w->dpy, screen));
    }
    XSetWindowAttributes attrs = {};
    attrs.background_pixmap = None;   // no background brush: nothing paints before the first present
    attrs.border_pixel = 0;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
    w->win = XCreateWindow(w->dpy, root, x, y, cw, ch, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixmap | CWBorderPixel | CWEventMask, &attrs);
    if (!w->win) {
        host_log(gpu_log, "XCreateWindow failed\n");
        close_displays(w);
        delete w;
        return nullptr;
    }
    w->visual = DefaultVisual(w->dpy, screen);
    w->depth = DefaultDepth(w->dpy, screen);
    w->width.store(cw);
    w->height.store(ch);
    w->wm_protocols = atom(w->dpy, "WM_PROTOCOLS");
    w->wm_delete = atom(w->dpy, "WM_DELETE_WINDOW");
    w->net_wm_name = atom(w->dpy, "_NET_WM_NAME");
    w->utf8_string = atom(w->dpy, "UTF8_STRING");
    XSetWMProtocols(w->dpy, w->win, &w->wm_delete, 1);

    char default_class[] = "gpu_window";
    XClassHint cls;
    cls.res_name = desc.class_name ? const_cast<char*>(desc.class_name) : default_class;
    cls.res_class = cls.res_name;
    XSetClassHint(w->dpy, w->win, &cls);
    XWMHints wm = {};
    wm.flags = InputHint | StateHint;
    wm.input = desc.hidden ? False : True;
    wm.initial_state = NormalState;
    XSetWMHints(w->dpy, w->win, &wm);
    if (desc.fullscreen) {
        XSizeHints sh = {};
        sh.flags = USPosition | USSize;
        sh.x = 0;
        sh.y = 0;
        sh.width = static_cast<int>(cw);
        sh.height = static_cast<int>(ch);
        XSetWMNormalHints(w->dpy, w->win, &sh);
        set_fullscreen_hints(w);
    }
    store_title(w->dpy, w, desc.title);
    Bool repeat_ok = False;
    XkbSetDetectableAutoRepeat(w->dpy, True, &repeat_ok);

    // The other connection may name the window only once the server has it.
    XSync(w->dpy, False);
    w->gc = XCreateGC(w->pdpy, w->win, 0, nullptr);
    XFlush(w->pdpy);
    if (!desc.hidden) {
        XMapWindow(w->dpy, w->win);
        XFlush(w->dpy);
        // Win32 returns a visible window; so do we, once the server has mapped it.
        if (!wait_for_map(w))
            host_log(gpu_log, "window not mapped after %d ms; going on\n", MAP_WAIT_MS);
        w->next_keepalive_ms = 0;
        keep_awake(w);
    }
    XSync(w->dpy, False);
    return w;
}

void gpu_window_release(gpu_window* w)
{
    if (!w)
        return;
    if (!w->destroyed.exchange(true) && !w->lost.load() && !w->offscreen)
        XDestroyWindow(w->dpy, w->win);
    close_displays(w);
    delete w;
}

int gpu_window_get_message(gpu_window* w, gpu_window_msg* msg)
{
    for (;;) {
        if (take_posted(w, msg))
            return msg->message == gpu_wm_quit ? 0 : 1;
        if (take_x_event(w, msg))
            return 1;
        if (w->lost.load())
            return -1;
        wait_for_input(w);
    }
}

bool gpu_window_peek_message(gpu_window* w, gpu_window_msg* msg)
{
    if (take_posted(w, msg))
        return true;
    return take_x_event(w, msg);
}

uint64_t gpu_window_default_proc(const gpu_window_msg& msg)
{
    if (msg.message == gpu_wm_close)
        gpu_window_destroy(msg.window);
    return 0;
}

void gpu_window_destroy(gpu_window* w)
{
    if (!w || w->destroyed.exchange(true))
        return;
    if (!w->lost.load() && !w->offscreen) {
        // Gone from the server on return, as other clients (and the caller) expect.
        XDestroyWindow(w->dpy, w->win);
        XSync(w->dpy, False);
    }
    w->visible.store(false);
    w->focused.store(false);
    clear_keys(w);
    std::lock_guard<std::mutex> g(w->queue_lock);
    w->posted.push_front(make_msg(w, gpu_wm_destroy));
}

bool gpu_window_post_message(gpu_window* w, uint32_t message, uint64_t wparam, uint64_t lparam)
{
    if (!w)
        return false;
    {
        std::lock_guard<std::mutex> g(w->queue_lock);
        w->posted.push_back(make_msg(w, message, wparam, lparam));
    }
    wake(w);
    return true;
}

void gpu_window_post_quit(gpu_window* w, int exit_code)
{
    gpu_window_post_message(w, gpu_wm_quit, static_cast<uint64_t>(static_cast<int64_t>(exit_code)), 0);
}

void gpu_window_set_title(gpu_window* w, const char* text)
{
    if (!w || w->destroyed.load() || w->lost.load() || w->offscreen)
        return;
    store_title(w->pdpy, w, text);
    XFlush(w->pdpy);
}

gpu_window_info gpu_window_get_info(const gpu_window* w)
{
    gpu_window_info i;
    if (!w)
        return i;
    i.width = w->width.load();
    i.height = w->height.load();
    i.fullscreen = w->fullscreen;
    i.visible = w->visible.load();
    i.no_activate = w->hidden;
    i.focused = w->focused.load();
    i.destroyed = w->destroyed.load();
    i.offscreen = w->offscreen;
    return i;
}

bool gpu_window_key_down(const gpu_window* w, uint32_t vk)
{
    return w && vk < 256 && w->keys[vk].load(std::memory_order_relaxed);
}

void gpu_window_keyboard_state(const gpu_window* w, uint8_t out[256])
{
    for (int k = 0; k < 256; ++k)
        out[k] = w ? w->keys[k].load(std::memory_order_relaxed) : 0;
}

void* gpu_window_x11_display(const gpu_window* w)
{
    return w ? w->pdpy : nullptr;
}

uint64_t gpu_window_x11_window(const gpu_window* w)
{
    return w ? w->win : 0;
}

namespace {

// Where one 8-bit channel lands in a true-colour pixel.
struct channel {
    int shift;   // lowest bit of the mask
    int drop;    // 8 - mask width (channels narrower than 8 bits)
};

bool channel_of(unsigned long mask, channel* c)
{
    if (!mask)
        return false;
    int shift = __builtin_ctzl(mask);
    int bits = __builtin_popcountl(mask);
    if (bits > 8)
        return false;
    c->shift = shift;
    c->drop = 8 - bits;
    return true;
}

// The offscreen picture: the client area in R8G8B8A8, stretched as on screen.
bool blit_offscreen(gpu_window* w, const uint8_t* src, uint32_t width, uint32_t height, uint32_t pitch)
{
    const uint32_t cw = w->width.load(), ch = w->height.load();
    std::lock_guard<std::mutex> lock(w->blit_lock);
    w->blit_pixels.resize(static_cast<size_t>(cw) * ch);
    w->blit_cols.resize(cw);
    if (width && height) {
        for (uint32_t x = 0; x < cw; ++x)
            w->blit_cols[x] = static_cast<uint32_t>(static_cast<uint64_t>(x) * width / cw);
        for (uint32_t y = 0; y < ch; ++y) {
            const uint8_t* row = src + static_cast<size_t>(static_cast<uint64_t>(y) * height / ch) * pitch;
            uint32_t* out = &w->blit_pixels[static_cast<size_t>(y) * cw];
            if (width == cw) {
                memcpy(out, row, static_cast<size_t>(cw) * 4);
                continue;
            }
            for (uint32_t x = 0; x < cw; ++x)
                memcpy(&out[x], row + static_cast<size_t>(w->blit_cols[x]) * 4, 4);
        }
    }
    w->has_picture = true;
    w->presents.fetch_add(1, std::memory_order_release);
    return true;
}

}  // namespace

bool gpu_window_blit_rgba8(gpu_window* w, const void* pixels, uint32_t width, uint32_t height, uint32_t pitch)
{
    if (!w || !pixels || w->destroyed.load() || w->lost.load())
        return false;
    if (w->offscreen)
        return blit_offscreen(w, static_cast<const uint8_t*>(pixels), width, height, pitch);
    channel r, g, b;
    if (w->visual->c_class != TrueColor || (w->depth != 24 && w->depth != 32) ||
        !channel_of(w->visual->red_mask, &r) || !channel_of(w->visual->green_mask, &g) ||
        !channel_of(w->visual->blue_mask, &b))
        return false;
    uint32_t cw = w->width.load(), ch = w->height.load();
    if (!cw || !ch || !width || !height)
        return true;

    std::lock_guard<std::mutex> lock(w->blit_lock);
    w->blit_pixels.resize(static_cast<size_t>(cw) * ch);
    w->blit_cols.resize(cw);
    for (uint32_t x = 0; x < cw; ++x)
        w->blit_cols[x] = static_cast<uint32_t>(static_cast<uint64_t>(x) * width / cw);
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (uint32_t y = 0; y < ch; ++y) {
        const uint8_t* row = src + static_cast<size_t>(static_cast<uint64_t>(y) * height / ch) * pitch;
        uint32_t* out = &w->blit_pixels[static_cast<size_t>(y) * cw];
        for (uint32_t x = 0; x < cw; ++x) {
            const uint8_t* p = row + static_cast<size_t>(w->blit_cols[x]) * 4;
            out[x] = (static_cast<uint32_t>(p[0] >> r.drop) << r.shift) |
                     (static_cast<uint32_t>(p[1] >> g.drop) << g.shift) |
                     (static_cast<uint32_t>(p[2] >> b.drop) << b.shift);
        }
    }
    XImage* img = XCreateImage(w->pdpy, w->visual, static_cast<unsigned>(w->depth), ZPixmap, 0,
                               reinterpret_cast<char*>(w->blit_pixels.data()), cw, ch, 32,
                               static_cast<int>(cw * 4));
    if (!img)
        return false;
    img->byte_order = LSBFirst;   // the words above are in host (x86-64) order; Xlib swaps if the server differs
    bool ok = img->bits_per_pixel == 32;
    if (ok) {
        XPutImage(w->pdpy, w->win, w->gc, img, 0, 0, 0, 0, cw, ch);
        // Waiting for the server gives presentation its back-pressure and puts
        // the picture in the window before the call returns.
        XSync(w->pdpy, False);
        w->presents.fetch_add(1, std::memory_order_release);
    }
    img->data = nullptr;   // the pixels belong to the window
    XDestroyImage(img);
    return ok && !w->lost.load();
}

bool gpu_window_read_rgba8(gpu_window* w, void* out, uint64_t out_bytes, uint32_t* width, uint32_t* height)
{
    if (!w || !w->offscreen)
        return false;
    std::lock_guard<std::mutex> lock(w->blit_lock);
    if (!w->has_picture)
        return false;
    const uint32_t cw = w->width.load(), ch = w->height.load();
    if (width)
        *width = cw;
    if (height)
        *height = ch;
    const uint64_t bytes = static_cast<uint64_t>(cw) * ch * 4;
    if (!out)
        return true;
    if (out_bytes < bytes)
        return false;
    memcpy(out, w->blit_pixels.data(), bytes);
    return true;
}

uint64_t gpu_window_presents(const gpu_window* w)
{
    return w ? w->presents.load(std::memory_order_acquire) : 0;
}
