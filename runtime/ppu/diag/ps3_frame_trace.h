#pragma once
// The frame trace: timed spans recorded during one window of wall-clock time
// (PS3_FTRACE) and written to a text file at the end of the window or at exit.
//
// One recorder state serves the whole process. Recording a span costs one
// atomic increment and one 32-byte store; the text is produced only by the dump.

#include <atomic>
#include <cstdint>

inline constexpr uint32_t PS3_FT_KIND_SYSCALL = 1;
inline constexpr uint32_t PS3_FT_KIND_SLEEPS = 2;
inline constexpr uint32_t PS3_FT_KIND_HLE = 15;

inline constexpr uint32_t PS3_FT_THREADS = 256;      // merge records and thread names
inline constexpr uint32_t PS3_FT_NAME_CHARS = 28;
inline constexpr uint32_t PS3_FT_PATH_CHARS = 1024;
inline constexpr uint32_t PS3_FT_DEFAULT_CAP = 0x400000;

enum : uint32_t {
    PS3_FT_UNSET = 0,
    PS3_FT_SETTING_UP = 1,
    PS3_FT_RECORDING = 2,
    PS3_FT_OFF = 3,
};

// Kind 0 marks a slot that was handed out but not filled yet.
struct ps3_ft_rec {
    uint64_t begin;
    uint64_t end;
    uint32_t a;
    uint32_t b;
    uint32_t thread;
    uint32_t kind;
};
static_assert(sizeof(ps3_ft_rec) == 32);

struct ps3_ft_merge {
    uint64_t begin;
    uint64_t end;
    uint32_t site;
    uint32_t count;   // 0: no open run
};

struct ps3_ft_state {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> dumping;
    std::atomic<uint32_t> next;      // slots handed out (may run past capacity)
    uint32_t capacity;
    std::atomic<uint32_t> dropped;
    uint64_t t0;
    uint64_t win_start;
    uint64_t win_end;
    uint64_t min_ns;
    uint64_t merge_ns;
    ps3_ft_rec* spans;
    char path[PS3_FT_PATH_CHARS];
    ps3_ft_merge merge[PS3_FT_THREADS];
    char names[PS3_FT_THREADS][PS3_FT_NAME_CHARS];
};
extern ps3_ft_state g_ps3_ft;

// Sets the recorder up on first call; whether it is recording. A caller that
// finds set-up already begun answers without waiting.
bool ps3_ft_init();

// Whether spans are being recorded, setting the recorder up on first use.
inline bool ps3_ft_recording()
{
    uint32_t s = g_ps3_ft.state.load(std::memory_order_acquire);
    return s == PS3_FT_RECORDING || (s == PS3_FT_UNSET && ps3_ft_init());
}

// Nanoseconds from the performance counter.
uint64_t ps3_ft_now();
// Records one span (thread 0); returns end.
uint64_t ps3_ft_span(uint32_t kind, uint32_t a, uint32_t b, uint64_t begin, uint64_t end);
// Records one span of a guest thread, dropped when shorter than the minimum duration.
void ps3_ft_span_thread(uint32_t kind, uint32_t a, uint32_t b, uint32_t thread, uint64_t begin, uint64_t end);
// Merges a sleep of guest thread `thread` (below 256, else nothing) at call site
// `site` into its open run, recording the previous run when this one does not extend it.
void ps3_ft_merge_sleep(uint32_t thread, uint32_t site, uint64_t begin, uint64_t end);
// Names guest thread index `thread` in the trace (threads below 256).
void ps3_ft_name_thread(uint32_t thread, const char* name);
// Writes the trace file; only the first call of the process does anything.
void ps3_ft_dump();
void ps3_ft_dump_atexit();
// Tests: frees the spans and forgets everything (the exit handler stays registered).
void ps3_ft_reset_for_tests();

struct ppu_observers;
// Attaches the spans of imports, system calls and sleeps and the thread names while PS3_FTRACE is set.
void ps3_ft_attach(ppu_observers& obs);
