#pragma once
// The default audio output as a queue of interleaved 32-bit float frames: open
// it with a rate, a channel count and the number of frames it may hold, ask how
// many frames wait in it, submit frames, wait a little for it to play some, and
// close it. The default back end is SDL2 audio fed from a ring of our own (SDL_AUDIODRIVER picks its
// driver; "dummy" and "disk" play in real time without sound hardware). Tests
// install a back end of their own.

#include <cstdint>

struct host_audio_device;   // opaque

struct host_audio_backend {
    // Null when no device can be opened (the reason goes into why).
    void* (*open)(void* ctx, uint32_t rate, uint32_t channels, char* why, uint32_t why_size);
    // Frames queued and not yet played; negative when the device cannot tell.
    int64_t (*queued_frames)(void* dev);
    // Queues n frames; false when the device refused them.
    bool (*submit)(void* dev, const float* frames, uint32_t n);
    // Returns after at most max_ms, sooner when the device may have room again.
    void (*wait)(void* dev, uint32_t max_ms);
    void (*close)(void* dev);
    // Name of what plays the frames (SDL's driver), for the log.
    const char* (*driver)(void* dev);
    void* ctx;
};

// Opens the default output for rate and channels, holding at most
// buffer_frames frames; null (reason in why) when there is none.
host_audio_device* host_audio_open(uint32_t rate, uint32_t channels, uint32_t buffer_frames, char* why,
                                   uint32_t why_size);
// The frames the device holds at most (buffer_frames of the open).
uint32_t host_audio_buffer_frames(const host_audio_device* d);
// Frames queued in the device, -1 when it cannot tell.
int64_t host_audio_queued_frames(host_audio_device* d);
// Queues n frames (channels floats each); silent queues zeros of the same length.
bool host_audio_submit(host_audio_device* d, const float* frames, uint32_t n, bool silent);
void host_audio_wait(host_audio_device* d, uint32_t max_ms);
const char* host_audio_driver(host_audio_device* d);
void host_audio_close(host_audio_device* d);

// Back end for the opens that follow (null: SDL's again).
void host_audio_set_backend_for_tests(const host_audio_backend* be);
