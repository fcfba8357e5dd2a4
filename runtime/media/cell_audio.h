#pragma once
// cellAudio: eight audio ports, each a ring of 256-frame blocks of big-endian
// float samples in guest memory, mixed to stereo by one host thread every 256
// frames (48 kHz) and played on the default audio device (the host audio queue
// of runtime/host/host_audio_device.h), with an optional WAV copy of the mix
// (AUDIO_WAV). Without a device the thread keeps the same cadence on the clock.
// After every block it stores each port's read index and pushes one event to
// every notify queue. Every entry point is a plain firmware handler.

#include <atomic>
#include <cstdint>

inline constexpr uint32_t CELL_AUDIO_ERROR_ALREADY_INIT = 0x80310701;
inline constexpr uint32_t CELL_AUDIO_ERROR_AUDIOSYSTEM = 0x80310702;
inline constexpr uint32_t CELL_AUDIO_ERROR_NOT_INIT = 0x80310703;
inline constexpr uint32_t CELL_AUDIO_ERROR_PARAM = 0x80310704;
inline constexpr uint32_t CELL_AUDIO_ERROR_PORT_FULL = 0x80310705;
inline constexpr uint32_t CELL_AUDIO_ERROR_PORT_ALREADY_RUN = 0x80310706;
inline constexpr uint32_t CELL_AUDIO_ERROR_PORT_NOT_OPEN = 0x80310707;
inline constexpr uint32_t CELL_AUDIO_ERROR_PORT_NOT_RUN = 0x80310708;
inline constexpr uint32_t CELL_AUDIO_ERROR_EVENT_QUEUE = 0x80310709;
inline constexpr uint32_t CELL_AUDIO_ERROR_TAG_NOT_FOUND = 0x8031070A;

inline constexpr uint32_t CELL_AUDIO_PORTS = 8;
inline constexpr uint32_t CELL_AUDIO_NOTIFY_SLOTS = 8;
inline constexpr uint32_t CELL_AUDIO_BLOCK_FRAMES = 256;
inline constexpr uint32_t CELL_AUDIO_RATE = 48000;
inline constexpr uint32_t CELL_AUDIO_PORT_BASE = 0x58000000;    // port n at + n x CELL_AUDIO_PORT_SPAN
inline constexpr uint32_t CELL_AUDIO_PORT_SPAN = 0x200000;
inline constexpr uint32_t CELL_AUDIO_READ_INDEX_OFFSET = 0x100000;

#define CELL_AUDIO_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_AUDIO_HANDLER(cellAudioInit);
CELL_AUDIO_HANDLER(cellAudioQuit);
CELL_AUDIO_HANDLER(cellAudioPortOpen);
CELL_AUDIO_HANDLER(cellAudioPortClose);
CELL_AUDIO_HANDLER(cellAudioPortStart);
CELL_AUDIO_HANDLER(cellAudioPortStop);
CELL_AUDIO_HANDLER(cellAudioGetPortConfig);
CELL_AUDIO_HANDLER(cellAudioPortGetStatus);
CELL_AUDIO_HANDLER(cellAudioGetPortBlockTag);
CELL_AUDIO_HANDLER(cellAudioGetPortTimestamp);
CELL_AUDIO_HANDLER(cellAudioCreateNotifyEventQueue);
CELL_AUDIO_HANDLER(cellAudioSetNotifyEventQueue);
CELL_AUDIO_HANDLER(cellAudioRemoveNotifyEventQueue);
CELL_AUDIO_HANDLER(cellAudioSetPersonalDevice);
CELL_AUDIO_HANDLER(cellAudioUnsetPersonalDevice);

// Time of block `i` from the start of the schedule, in nanoseconds, and the
// time stamp of tag `tag` from Init in microseconds: i x 256 / 48000 s without
// overflow for any i.
uint64_t cell_audio_block_ns(uint64_t i);
uint64_t cell_audio_tag_us(uint64_t tag);

// Mixes one block of every started port into out (256 interleaved stereo
// frames, clamped), consumes the blocks and stores the read indices; the mixing
// thread calls it once per block.
void audio_mix_one_block(float out[2 * CELL_AUDIO_BLOCK_FRAMES]);

// Counters the mixing thread keeps.
struct cell_audio_counters {
    std::atomic<uint64_t> blocks{0};      // blocks delivered since Init
    std::atomic<uint64_t> underruns{0};
    std::atomic<uint64_t> dropped{0};     // frames that did not fit the device
};
extern cell_audio_counters g_audio_counters;

// The WAV copy: the data size at which the copy is closed (the RIFF sizes are
// 32-bit), changeable for tests; 0 puts the default back.
void cell_audio_wav_set_limit_for_tests(uint64_t data_bytes);
// The milliseconds Quit waits for the mixing thread (2000), changeable for tests.
void cell_audio_set_quit_wait_for_tests(uint32_t ms);
