/*
 * Plays interleaved float frames through a table of back-end functions, by default SDL2 audio.
 * Opening picks the table and stores it in the handle, and later calls on that handle go through
 * the stored table. On the SDL path, submit copies frames into a ring and SDL's audio thread takes
 * them out in a callback, so one mutex guards the ring's contents and position. A null handle is
 * accepted by the calls that take one, so a caller can run on without a device.
 */
#include "runtime/host/host_audio_device.h"

#include "runtime/host/host_state.h"

#include "runtime/host/host_clock.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <vector>

struct host_audio_device {
    const host_audio_backend* be;
    void* dev;
    uint32_t channels;
    uint32_t buffer_frames;
    // Zeros for silent submits, kept here so that the storage is reused from one call to the next.
    std::vector<float> silence;
};

namespace {

// Frames wait in a ring of our own that SDL's callback drains on SDL's audio
// thread. (SDL's own queue would run that thread on a 64 KiB stack, too small
// for the static thread-local storage of a program as large as the runtime.)
struct sdl_audio_dev {
    SDL_AudioDeviceID id = 0;
    uint32_t frame_bytes = 0;
    char driver[32] = {};
    std::mutex lock;
    std::vector<uint8_t> ring;   // one second of frames
    // Keeping a start and a length, not two positions, tells a full ring from an empty one.
    size_t head = 0;             // first queued byte
    size_t count = 0;            // queued bytes
};

void sdl_callback(void* user, Uint8* stream, int len)
{
    auto* d = static_cast<sdl_audio_dev*>(user);
    std::lock_guard<std::mutex> g(d->lock);
    size_t n = static_cast<size_t>(len) < d->count ? static_cast<size_t>(len) : d->count;
    // Whole frames only, since a split frame would shift the channels of everything after it.
    n -= n % d->frame_bytes;
    // At most two copies. At 48000 Hz stereo the ring is 384000 bytes: with head at 383000 and n =
    // 2048, the first copies 1000 bytes, head wraps to 0, and the second copies 1048.
    for (size_t done = 0; done < n;) {
        const size_t part = std::min(n - done, d->ring.size() - d->head);
        std::memcpy(stream + done, d->ring.data() + d->head, part);
        d->head = (d->head + part) % d->ring.size();
        done += part;
    }
    d->count -= n;
    // On an underrun the rest of the block must be written too, or leftover buffer contents would
    // be heard.
    std::memset(stream + n, 0, static_cast<size_t>(len) - n);
}

void* sdl_open(void*, uint32_t rate, uint32_t channels, char* why, uint32_t why_size)
{
    auto fail = [&](const char* what) -> void* {
        if (why && why_size)
            std::snprintf(why, why_size, "%s: %s", what, SDL_GetError());
        return nullptr;
    };
    // The runtime keeps its own signal handling.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return fail("SDL audio");
    auto* d = new sdl_audio_dev;
    d->frame_bytes = channels * 4;
    d->ring.assign(static_cast<size_t>(rate) * d->frame_bytes, 0);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 256;
    want.callback = sdl_callback;
    want.userdata = d;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the hardware wants.
    d->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (d->id == 0) {
        // The reason is formatted before the cleanup, because further SDL calls may replace the
        // error text.
        void* r = fail("SDL_OpenAudioDevice");
        delete d;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return r;
    }
    const char* drv = SDL_GetCurrentAudioDriver();
    std::snprintf(d->driver, sizeof d->driver, "%s", drv ? drv : "?");
    // SDL opens a device paused; the callback starts only here, once the state it uses is ready.
    SDL_PauseAudioDevice(d->id, 0);
    return d;
}

int64_t sdl_queued(void* dev)
{
    auto* d = static_cast<sdl_audio_dev*>(dev);
    std::lock_guard<std::mutex> g(d->lock);
    return static_cast<int64_t>(d->count / d->frame_bytes);
}

bool sdl_submit(void* dev, const float* frames, uint32_t n)
{
    auto* d = static_cast<sdl_audio_dev*>(dev);
    const size_t bytes = static_cast<size_t>(n) * d->frame_bytes;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(frames);
    std::lock_guard<std::mutex> g(d->lock);
    // All or nothing: a block that doesn't fit leaves the ring untouched, so the caller can offer
    // it again whole.
    if (bytes > d->ring.size() - d->count)
        return false;
    size_t at = (d->head + d->count) % d->ring.size();
    for (size_t done = 0; done < bytes;) {
        const size_t part = std::min(bytes - done, d->ring.size() - at);
        std::memcpy(d->ring.data() + at, src + done, part);
        at = (at + part) % d->ring.size();
        done += part;
    }
    d->count += bytes;
    return true;
}

void sdl_wait(void*, uint32_t max_ms)
{
    // SDL's queue signals nothing when it drains; one millisecond is a fraction
    // of a 256-frame block.
    host_sleep_ms(max_ms < 1 ? max_ms : 1);
}

void sdl_close(void* dev)
{
    auto* d = static_cast<sdl_audio_dev*>(dev);
    SDL_CloseAudioDevice(d->id);   // the callback has run for the last time
    delete d;
    // Balances the init in sdl_open; SDL counts these per subsystem.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const char* sdl_driver(void* dev)
{
    return static_cast<sdl_audio_dev*>(dev)->driver;
}

constexpr host_audio_backend k_sdl_backend = {sdl_open, sdl_queued, sdl_submit, sdl_wait, sdl_close, sdl_driver, nullptr};

// Read only at open, so a device already open keeps its back end when this changes.
std::atomic<const host_audio_backend*> s_test_backend{nullptr};

} // namespace

host_audio_device* host_audio_open(uint32_t rate, uint32_t channels, uint32_t buffer_frames, char* why,
                                   uint32_t why_size)
{
    const host_audio_backend* be = s_test_backend.load(std::memory_order_acquire);
    if (!be)
        be = &k_sdl_backend;
    void* dev = be->open(be->ctx, rate, channels, why, why_size);
    if (!dev)
        return nullptr;
    return new host_audio_device{be, dev, channels, buffer_frames, {}};
}

uint32_t host_audio_buffer_frames(const host_audio_device* d)
{
    return d ? d->buffer_frames : 0;
}

int64_t host_audio_queued_frames(host_audio_device* d)
{
    return d ? d->be->queued_frames(d->dev) : -1;
}

bool host_audio_submit(host_audio_device* d, const float* frames, uint32_t n, bool silent)
{
    // Zero frames succeed on an open device without reaching the back end.
    if (!d || n == 0)
        return d != nullptr;
    // The caller's pointer is not read here, so it may be null for silence.
    if (silent) {
        d->silence.assign(static_cast<size_t>(n) * d->channels, 0.0f);
        frames = d->silence.data();
    }
    return d->be->submit(d->dev, frames, n);
}

void host_audio_wait(host_audio_device* d, uint32_t max_ms)
{
    // Without a device the full time is slept, so a loop that waits here doesn't spin.
    if (d)
        d->be->wait(d->dev, max_ms);
    else
        host_sleep_ms(max_ms);
}

const char* host_audio_driver(host_audio_device* d)
{
    // The driver entry is the one function a back end may leave null.
    return d && d->be->driver ? d->be->driver(d->dev) : "none";
}

void host_audio_close(host_audio_device* d)
{
    if (!d)
        return;
    d->be->close(d->dev);
    delete d;
}

void host_audio_set_backend_for_tests(const host_audio_backend* be)
{
    // Release pairs with the acquire in host_audio_open, so the opening thread sees a filled-in
    // table.
    s_test_backend.store(be, std::memory_order_release);
}

HOST_STATE_NONE(host_audio_device, "a test back end is wiring: the test that installs it removes it again, and a reset may not swap the back end under a running mixer");
