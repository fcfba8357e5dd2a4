#pragma once
// FIFO diagnostics: dumps around get, the word-level switches with their method
// histogram, the drain-level prints, the frame-trace spans of the walker, the
// drain profile and the flip watchdog. They watch the walker through its
// observation points (gcm_fifo_observe.h) and attach there at the first drain
// after start-up, each family only while its switch is on.

#include <cstdint>

// Start-up: puts the diagnostics at the walker's observation points (the
// families decide at the first drain which of them stay).
void gcm_fifo_diag_install();

// Logs the words the walker read last (the trace ring) and the 23 words around
// IO offset `get`, at most 3 times per process; every word is read through the
// IO map and the checked span, unmapped words are left out. The walker's fault
// observer.
void gcm_fifo_dump_around(uint32_t get, const char* why);
// True when a word-level diagnostic switch is on (zero words are then handled
// one at a time and no run takes the fast path).
bool gcm_fifo_word_diag();

// The families of gcm_fifo_diag_drain.cpp, observers of the walker:
// Every word the walker reads while a word-level switch or TCONST_FIFO is on,
// at IO offset `get`: the word counts of GCM_WORD_STATS with its periodic line
// and its io-to-address check, and the subchannel-0 header histogram of
// TCONST_FIFO.
void gcm_fifo_diag_word(uint32_t get, uint32_t w, uint32_t put);
// The drain-level prints (GCM_RATE, GCM_CTXDBG, GCM_DRAINDBG, GCM_SCANREF,
// GCM_FIFO_SNAP) at a drain's start, with the ring set-up, get and put.
struct gcm_ring_setup;
void gcm_fifo_diag_drain_begin(const gcm_ring_setup& ring, uint32_t get, uint32_t put);
// GCM_DRAINDBG's end line: the stop reason and get before and after the drain.
void gcm_fifo_diag_drain_finish(const char* stop, uint32_t get_before, uint32_t get_after, uint32_t put);
// GCM_RECDBG's line of a JUMP at `from` to `target`.
void gcm_fifo_diag_jump(uint32_t from, uint32_t target, uint32_t put);
// GCM_CIRCLE_DUMP with a circling report: the branch ring and the words around get.
void gcm_fifo_diag_circling(uint32_t get);
// Which of those families their switches want (read now).
struct gcm_fifo_diag_drain_families {
    bool drain;      // one of the drain-level prints
    bool jump;       // GCM_RECDBG
    bool circling;   // GCM_CIRCLE_DUMP
};
gcm_fifo_diag_drain_families gcm_fifo_diag_drain_wanted();

// One data word the walker handled word by word while a word-level switch is on
// (`get` is the IO offset of its header): the histogram count and the word
// traces of GCM_SUBCH7, GCM_VAL_WATCH, GCM_OBJDBG and RSX_LIVE_FEED_DBG.
void gcm_fifo_diag_method(uint32_t subchannel, uint32_t method, uint32_t data, uint32_t get);
// Starts the flip watchdog once for the process when HANG_WD holds a positive
// number of seconds (the walker's flip-marker observer while it does).
void gcm_flip_watchdog_arm();
// The watchdog thread's procedure: watches the flip request count every 500 ms
// and reports stalls of `seconds`, 2 x and 3 x `seconds`.
void gcm_hang_wd(int64_t seconds);
// Tests: the dump count, the histogram, the frame-trace spans and the switches
// start over, and the families decide again at the next drain (a running
// watchdog keeps running).
void gcm_fifo_diag_reset_for_tests();
// Tests: the drain-level families alone start over (part of the reset above).
void gcm_fifo_diag_drain_reset_for_tests();

// The drain profile (RSX_PROF): one drain's nanoseconds waited for the lock and
// spent draining, and its stop reason (gcm_fifo_stop's order; 5 and above count
// as "other").
inline constexpr uint32_t GCM_PROF_STOPS = 6;   // caught-up, flip, parked, sema, report, other
void gcm_fifo_prof_note(uint64_t lock_wait_ns, uint64_t drain_ns, int stop_reason);
// Hands over the profile since the last call (drain, lock-wait and gap seconds,
// the drains, the six stop counts; any output may be null) and zeroes it.
void cellGcm_prof_take(double* drain_s, double* lock_s, double* gap_s, int32_t* drains, uint32_t* stops);
