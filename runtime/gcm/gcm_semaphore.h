#pragma once
// The NV406E semaphores of the command stream (subchannel 0): the semaphore
// offset, acquire and release. A label lies at ppu_hle_inject_base + (offset &
// 0xFFFF) and must lie inside the label area of the guest area: a release whose
// word would leave it is not written, so a stream cannot reach the control
// register or the published tables through a label. Used by the walker and by
// its resync replay, on the draining thread under the FIFO lock.

#include <cstdint>

inline constexpr uint32_t NV406E_SEMAPHORE_OFFSET = 0x64;
inline constexpr uint32_t NV406E_SEMAPHORE_ACQUIRE = 0x68;
inline constexpr uint32_t NV406E_SEMAPHORE_RELEASE = 0x6C;

inline bool gcm_sema_is_method(uint32_t method)
{
    return method == NV406E_SEMAPHORE_OFFSET || method == NV406E_SEMAPHORE_ACQUIRE ||
           method == NV406E_SEMAPHORE_RELEASE;
}

// True when a subchannel-0 run of `count` words from `method` (each word the same
// method when non-incrementing) addresses one of the three semaphore methods.
inline bool gcm_sema_run_touches(uint32_t method, uint32_t count, bool non_incrementing)
{
    if (count == 0)
        return false;
    if (non_incrementing)
        return gcm_sema_is_method(method);
    const uint32_t last = method + 4 * (count - 1);
    return method <= NV406E_SEMAPHORE_RELEASE && last >= NV406E_SEMAPHORE_OFFSET;
}

// What one semaphore word does to the walk.
enum class gcm_sema_step : uint8_t { go_on, blocked };

// One data word of a semaphore run. `header_get` is the IO offset of the run's
// header (the acquire timer restarts for a different header, offset or value),
// `get_after` the get past the whole run, which a release writes into the
// control register first unless `get_eq_put` is set.
gcm_sema_step gcm_sema_word(uint32_t method, uint32_t data, uint32_t header_get, uint32_t get_after,
                            bool get_eq_put);

// Method 0x64: the offset of the next release or acquire.
void gcm_sema_set_offset(uint32_t data);
uint32_t gcm_sema_offset();
// The release's label store at the current offset through the runtime store
// sequence; false (and logged, at most 8 times) when the word would leave the
// label area, and nothing is written then.
bool gcm_sema_label_store(uint32_t data);
