#pragma once
// The state cellAudio's handlers, its mixing thread and its WAV copy share.
// s_audio.lock guards the port records and the notify slots' writers; `in_use`,
// `started`, the notify slots and the running flag are atomics so that the
// mixer and the handlers' early checks may read them without the lock.

#include "runtime/media/cell_audio.h"

#include "runtime/host/host_switch.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct audio_port {
    std::atomic<int32_t> in_use{0};
    std::atomic<int32_t> started{0};
    uint64_t channels = 0;
    uint64_t blocks = 0;
    float level = 0.0f;
    uint32_t ring_size = 0;
    uint64_t read_count = 0;
    uint32_t ring_ea = 0;        // 0 while closed
    uint32_t read_index_ea = 0;
    bool warned = false;         // "HAS DATA but never started" given (for the process)
    bool had_sound = false;      // AUDIO_RATE: the last mixed block was not silent
};

struct audio_notify_slot {
    std::atomic<int32_t> in_use{0};
    std::atomic<uint64_t> key{0};
};

struct audio_state {
    std::mutex lock;
    audio_port ports[CELL_AUDIO_PORTS];
    audio_notify_slot notify[CELL_AUDIO_NOTIFY_SLOTS];
};

audio_state& audio_shared();

// AUDIO_RATE's silent blocks after sound, per port (the report shows ports 0 and 1).
extern std::atomic<uint32_t> g_audio_holes[CELL_AUDIO_PORTS];

// The WAV copy (AUDIO_WAV): appends one mixed block; fix-up rewrites the sizes.
void audio_wav_append(const float* block);
void audio_wav_fixup();

// AUDIO_RATE, owned by the library's side: the mixer counts the ports' gaps for its report.
const host_switch& media_switch_audio_rate();
