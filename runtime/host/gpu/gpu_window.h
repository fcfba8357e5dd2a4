#pragma once
// The renderer's window: an X11 top-level window with a Win32-shaped message
// queue, so that a message loop and a window procedure read as they would on
// the platform the renderer was written for.
//
// A window belongs to the thread that creates it: that thread (and only it)
// gets, peeks and dispatches the window's messages and destroys it. Any thread
// may post messages to it, change its caption, read its size and keyboard state
// and present into it (the swap chain or gpu_window_blit_rgba8). X events are
// read on a connection that only the message loop uses; everything else goes
// through a second connection, so presentation never takes events from the loop.
//
// Mapping of the Win32 calls the renderer makes:
//   RegisterClassA + CreateWindowExA     gpu_window_create (class name -> WM_CLASS)
//   GetMessageA                          gpu_window_get_message (1 message, 0 quit, -1 failure)
//   PeekMessageA(PM_REMOVE)              gpu_window_peek_message
//   TranslateMessage + DispatchMessageA  the caller hands the message to its window procedure
//   DefWindowProcA                       gpu_window_default_proc
//   PostMessageA                         gpu_window_post_message
//   PostQuitMessage                      gpu_window_post_quit
//   DestroyWindow                        gpu_window_destroy (queues gpu_wm_destroy next)
//   SetWindowTextA                       gpu_window_set_title
//   GetClientRect, GetWindowLong styles,
//   GetForegroundWindow                  gpu_window_get_info
//   GetAsyncKeyState, GetKeyboardState   gpu_window_key_down, gpu_window_keyboard_state
//   SetThreadExecutionState(display)     gpu_window_desc::hidden = false keeps the screen saver off
//   the swap chain's HWND                gpu_window_x11_display, gpu_window_x11_window
// Message values are Win32's, so WM_APP + n is gpu_wm_app + n.
//
// Without an X display (DISPLAY unset or unreachable) gpu_window_create prints
// why to standard error and returns null, unless the caller asked for an
// offscreen window in that case. A connection that is lost later ends in one
// gpu_wm_close, then the queue runs dry and gpu_window_get_message answers -1;
// the process goes on.
//
// An offscreen window has no X window at all: the same message queue (posted
// messages, destroy and quit), a client area of the requested size, and a
// picture in memory that presentation writes instead of the screen and that
// gpu_window_read_rgba8 hands back. A renderer on it runs as on a window that
// nobody looks at, so a machine without a display still runs the title.

#include <cstdint>

struct gpu_window;   // opaque handle

// Message numbers, as on Win32.
enum : uint32_t {
    gpu_wm_null = 0x0000,
    gpu_wm_destroy = 0x0002,   // the window was destroyed; the procedure usually posts quit
    gpu_wm_size = 0x0005,      // client area changed: msg.width, msg.height
    gpu_wm_close = 0x0010,     // the user (or the window manager) asks to close
    gpu_wm_quit = 0x0012,      // gpu_window_post_quit; wparam = the exit code
    gpu_wm_keydown = 0x0100,   // wparam = gpu_vk_* key; lparam bit 30 set for an auto-repeat
    gpu_wm_keyup = 0x0101,     // wparam = gpu_vk_* key
    gpu_wm_app = 0x8000,       // private messages: gpu_wm_app + n
};

// Virtual-key codes of the keys the window reports (Win32's values). Letters are
// 'A'..'Z' and digits '0'..'9'.
enum : uint32_t {
    gpu_vk_back = 0x08,
    gpu_vk_tab = 0x09,
    gpu_vk_return = 0x0D,
    gpu_vk_shift = 0x10,
    gpu_vk_control = 0x11,
    gpu_vk_menu = 0x12,   // Alt
    gpu_vk_pause = 0x13,
    gpu_vk_escape = 0x1B,
    gpu_vk_space = 0x20,
    gpu_vk_prior = 0x21,   // Page Up
    gpu_vk_next = 0x22,    // Page Down
    gpu_vk_end = 0x23,
    gpu_vk_home = 0x24,
    gpu_vk_left = 0x25,
    gpu_vk_up = 0x26,
    gpu_vk_right = 0x27,
    gpu_vk_down = 0x28,
    gpu_vk_insert = 0x2D,
    gpu_vk_delete = 0x2E,
    gpu_vk_numpad0 = 0x60,   // ... gpu_vk_numpad0 + 9
    gpu_vk_f1 = 0x70,        // ... gpu_vk_f1 + 11 (F12)
    gpu_vk_lshift = 0xA0,
    gpu_vk_rshift = 0xA1,
    gpu_vk_lcontrol = 0xA2,
    gpu_vk_rcontrol = 0xA3,
    gpu_vk_lmenu = 0xA4,
    gpu_vk_rmenu = 0xA5,
};

struct gpu_window_desc {
    uint32_t width = 1280;          // client area
    uint32_t height = 720;
    const char* title = nullptr;    // caption; null: ""
    const char* class_name = nullptr;   // WM_CLASS; null: "gpu_window"
    bool fullscreen = false;   // covers the primary screen at its origin, undecorated
    bool hidden = false;       // not mapped, never takes the focus, does not hold off the screen saver
    bool offscreen = false;    // no X window: the picture stays in memory (implies hidden)
    bool offscreen_without_display = false;   // no X display: an offscreen window instead of null
};

struct gpu_window_msg {
    gpu_window* window = nullptr;
    uint32_t message = gpu_wm_null;
    uint64_t wparam = 0;
    uint64_t lparam = 0;
    uint32_t width = 0;    // gpu_wm_size
    uint32_t height = 0;
};

struct gpu_window_info {
    uint32_t width = 0;    // current client area
    uint32_t height = 0;
    bool fullscreen = false;   // the popup style
    bool visible = false;      // mapped
    bool no_activate = false;  // created hidden
    bool focused = false;      // holds the keyboard focus (the foreground window)
    bool destroyed = false;
    bool offscreen = false;    // no X window behind it
};

// Creates and (unless hidden) shows the window on the calling thread, which then
// owns it. Null when there is no display or the window cannot be made; the
// reason is printed to standard error.
gpu_window* gpu_window_create(const gpu_window_desc& desc);
// Destroys the window if that has not happened and frees the handle; call it
// once nothing else uses the handle (after the owner's message loop ended).
void gpu_window_release(gpu_window* w);

// Owner thread: waits for the next message. 1: a message; 0: the quit message
// (msg holds it); -1: the connection is gone and nothing is queued.
int gpu_window_get_message(gpu_window* w, gpu_window_msg* msg);
// Owner thread: removes the next message without waiting; false when none
// (the quit message is returned like any other).
bool gpu_window_peek_message(gpu_window* w, gpu_window_msg* msg);
// What an unhandled message gets: close destroys the window, the rest nothing.
uint64_t gpu_window_default_proc(const gpu_window_msg& msg);
// Owner thread: destroys the window; gpu_wm_destroy is the next message. Once only.
void gpu_window_destroy(gpu_window* w);

// Any thread: queues a message for the owner's loop; false when w is null.
bool gpu_window_post_message(gpu_window* w, uint32_t message, uint64_t wparam, uint64_t lparam);
// Any thread: queues the quit message with its exit code.
void gpu_window_post_quit(gpu_window* w, int exit_code);

// Any thread: the caption (WM_NAME and _NET_WM_NAME); ignored once destroyed.
void gpu_window_set_title(gpu_window* w, const char* text);
gpu_window_info gpu_window_get_info(const gpu_window* w);

// Any thread: keyboard state as the message loop has seen it; a key counts as
// down from its gpu_wm_keydown until its gpu_wm_keyup or a loss of focus.
bool gpu_window_key_down(const gpu_window* w, uint32_t vk);
// All 256 keys: 0x80 when down, else 0 (GetKeyboardState's high bit).
void gpu_window_keyboard_state(const gpu_window* w, uint8_t out[256]);

// For the swap chain (any thread): the X Display* of the presentation
// connection and the X window id.
void* gpu_window_x11_display(const gpu_window* w);
uint64_t gpu_window_x11_window(const gpu_window* w);

// Presents a picture of R8G8B8A8 rows (pitch bytes apart) into the window,
// stretched to the client area by nearest-neighbour sampling. Any thread;
// false when the window is gone or its visual is not a 24/32-bit true-colour one.
bool gpu_window_blit_rgba8(gpu_window* w, const void* pixels, uint32_t width, uint32_t height, uint32_t pitch);

// Any thread: the last picture presented into an offscreen window, client-area
// sized R8G8B8A8 rows of width x 4 bytes, into out (out_bytes at least
// width x height x 4; null to ask for the size only). False for a window that
// is not offscreen or has shown nothing yet.
bool gpu_window_read_rgba8(gpu_window* w, void* out, uint64_t out_bytes, uint32_t* width, uint32_t* height);
// Pictures that gpu_window_blit_rgba8 put into the window so far (a Vulkan
// surface presents past it).
uint64_t gpu_window_presents(const gpu_window* w);
