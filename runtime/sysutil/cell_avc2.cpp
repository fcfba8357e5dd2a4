// cellSysutilAvc2's callback and user data, kept as one word so that an event
// queued on one thread while another loads never pairs one load's callback with
// another's user data.
#include "runtime/sysutil/cell_avc2.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>

namespace {

constexpr host_log_channel k_log_avc2{"cellSysutilAvc2", host_log_stream::out};

// Callback descriptor in the high half, user data in the low half.
std::atomic<uint64_t> s_callback{0};

// Zero is the "no callback" word: until the next load stores one, queue_event drops what it is
// given.
void avc2_reset()
{
    s_callback.store(0, std::memory_order_relaxed);
}

// Loads the word once and splits that copy, so both halves come from the same store. The callback
// gets the event first, 0 second and the user data third. A zero descriptor drops the event
// without an error.
void queue_event(uint32_t event)
{
    const uint64_t cb = s_callback.load(std::memory_order_acquire);
    const uint32_t descriptor = static_cast<uint32_t>(cb >> 32);
    if (descriptor == 0)
        return;
    const uint64_t args[8] = {event, 0, static_cast<uint32_t>(cb)};
    cellSysutilQueueGuestCallbackArgs(descriptor, args);
}

uint64_t load(const char* what, uint64_t callback, uint64_t userdata)
{
    // The store comes before queue_event, so the load's own event already goes to the new
    // callback. Callback 0x10 with user data 0x20 is kept as 0x0000001000000020.
    s_callback.store(static_cast<uint64_t>(lo32(callback)) << 32 | lo32(userdata), std::memory_order_release);
    host_log(k_log_avc2, "%s: voice chat up, silent\n", what);
    queue_event(AVC2_EVENT_LOAD_SUCCEEDED);
    return 0;
}

} // namespace

HOST_STATE_UNIT(cell_avc2, host_floor::firmware, avc2_reset);

#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
// Names only the third and fourth arguments, the callback and its user data.
#define ARG56 uint64_t, uint64_t, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellSysutilAvc2Load(ARG56)
{
    return load("Load", r5, r6);
}

uint64_t cellSysutilAvc2LoadAsync(ARG56)
{
    return load("LoadAsync", r5, r6);
}

// The stored callback stays in place after an unload, so later events still reach it until another
// load replaces it.
uint64_t cellSysutilAvc2Unload(NO_ARGS)
{
    queue_event(AVC2_EVENT_UNLOAD_SUCCEEDED);
    return 0;
}

uint64_t cellSysutilAvc2UnloadAsync(NO_ARGS)
{
    queue_event(AVC2_EVENT_UNLOAD_SUCCEEDED);
    return 0;
}

uint64_t cellSysutilAvc2JoinChatRequest(NO_ARGS)
{
    queue_event(AVC2_EVENT_JOIN_SUCCEEDED);
    return 0;
}

uint64_t cellSysutilAvc2LeaveChatRequest(NO_ARGS)
{
    queue_event(AVC2_EVENT_LEAVE_SUCCEEDED);
    return 0;
}

uint64_t cellSysutilAvc2IsMicAttached(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    // The title's flag byte is set to 0, no microphone; a zero address skips the store and the
    // call still returns 0.
    if (const uint32_t flag = lo32(r4)) {
        const uint8_t none = 0;
        vm_rt_checked_store_bytes(flag, &none, 1);
    }
    return 0;
}

// For calls that need no answer beyond success: no argument is read and no event is queued.
#define AVC2_NOTHING(name) \
    uint64_t name(NO_ARGS) \
    { \
        return 0; \
    }

AVC2_NOTHING(cellSysutilAvc2InitParam)
AVC2_NOTHING(cellSysutilAvc2SetAttribute)
AVC2_NOTHING(cellSysutilAvc2SetSpeakerVolumeLevel)
AVC2_NOTHING(cellSysutilAvc2SetSpeakerMuting)
AVC2_NOTHING(cellSysutilAvc2SetVoiceMuting)
AVC2_NOTHING(cellSysutilAvc2StartVoiceDetection)
AVC2_NOTHING(cellSysutilAvc2StopVoiceDetection)
AVC2_NOTHING(cellSysutilAvc2StartStreaming)
AVC2_NOTHING(cellSysutilAvc2StopStreaming)
AVC2_NOTHING(cellSysutilAvc2EnableVoiceDetection)
