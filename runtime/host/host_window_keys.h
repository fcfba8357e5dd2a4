#pragma once
// The keyboard state and focus of our own window, for input libraries that read
// the keyboard as the title's platform lets a program read its own window's keys.
// The window's owner installs a reader when the window exists and removes it
// before the window goes; with no reader installed the answers are those of a
// window that another program has in front of it (no focus, no key down).

#include <cstdint>

struct host_window_keys {
    bool (*focused)(void* ctx);                // our window holds the keyboard focus
    bool (*key_down)(void* ctx, uint32_t vk);  // Win32 virtual-key code; only asked while focused
    void* ctx;
};

// Installs the reader (null removes it). The record must stay alive while
// installed; removal waits for a reader call in flight to finish.
void host_window_keys_install(const host_window_keys* keys);
// Whether a reader is installed and says the window has the focus.
bool host_window_keys_focused();
// Reads the focus and then, when focused, each of n keys into down[] (0 or 1)
// under one hold of the reader; false (all keys up) when not focused.
bool host_window_keys_read(const uint32_t* vks, uint32_t n, uint8_t* down);
