/*
 * Keeps one process-wide pointer to a key reader and passes questions about focus and keys on to
 * it. Installing and asking share one mutex that is not recursive, so a reader's callback must not
 * call back into these functions.
 */
#include "runtime/host/host_window_keys.h"

#include "runtime/host/host_state.h"

#include <mutex>

namespace {

struct window_keys_state {
    std::mutex lock;   // held across a reader call, so removal never races one
    const host_window_keys* keys = nullptr;
};

window_keys_state& s_keys()
{
    static window_keys_state s;
    return s;
}

} // namespace

void host_window_keys_install(const host_window_keys* keys)
{
    std::lock_guard<std::mutex> g(s_keys().lock);
    s_keys().keys = keys;
}

bool host_window_keys_focused()
{
    std::lock_guard<std::mutex> g(s_keys().lock);
    const host_window_keys* k = s_keys().keys;
    return k && k->focused && k->focused(k->ctx);
}

bool host_window_keys_read(const uint32_t* vks, uint32_t n, uint8_t* down)
{
    // Cleared before the focus check, so a false return leaves no stale key in down[].
    for (uint32_t i = 0; i < n; ++i)
        down[i] = 0;
    std::lock_guard<std::mutex> g(s_keys().lock);
    const host_window_keys* k = s_keys().keys;
    if (!k || !k->focused || !k->focused(k->ctx))
        return false;
    // Without key_down a focused window still answers true, with all keys up.
    if (k->key_down)
        for (uint32_t i = 0; i < n; ++i)
            down[i] = k->key_down(k->ctx, vks[i]) ? 1 : 0;
    return true;
}

HOST_STATE_NONE(host_window_keys, "the key reader is wiring that its window installs and removes");
