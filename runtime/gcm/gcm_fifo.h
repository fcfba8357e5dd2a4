#pragma once
// The command FIFO walker: drains the title's command ring from its own get
// position up to put, through the IO map, obeying jumps, calls, returns and
// flip words, routing every method to the 3D decoder or the 2D engine, and
// publishing its progress as get. A stream it cannot follow is resynchronised
// to put, replaying the fences, flip markers, releases and label writes it skips.

#include <atomic>
#include <cstdint>

struct rsx_state;

// Why the last drain stopped.
enum class gcm_fifo_stop : uint8_t { caught_up, flip, parked, sema, report, no_io_mapping };
const char* gcm_fifo_stop_name(gcm_fifo_stop reason);

// One drain: takes the FIFO lock and walks. Called by the frame clock.
void cellGcm_rsx_process_fifo();
// The walk itself; the caller holds the FIFO lock.
void gcm_rsx_process_fifo_unlocked();
// The FIFO lock: drains and every change of the ring's position (a new ring,
// put and get reset) take it exclusively.
void gcm_fifo_lock();
void gcm_fifo_unlock();
// Moves get to put (or to the start of a command block an SPU program wrote just
// before it), replaying what it skips; `reason` is a short text for the log.
// The caller holds the FIFO lock.
void gcm_fifo_resync_why(const char* reason, uint32_t put);
// Moves the walker's get to `get` and empties its call return slot (a title's
// own library setting its ring's position). The caller holds the FIFO lock.
void gcm_fifo_set_get(uint32_t get);
// IO offset to guest address; 0 when unmapped.
uint32_t gcm_io_offset_to_ea(uint32_t offset);
// Returns 1 and clears the flip-pending flag only when it is set and the control
// register's put equals its get, else 0.
uint32_t cellGcm_take_flip_pending_synced();

// Called when the walker passes a flip marker without stopping (at least 64 KiB
// still queued behind it) with the number of markers already passed in this
// drain; installed by the renderer (from its own thread, hence atomic).
using gcm_flip_passed_fn = void (*)(uint64_t passed);
extern std::atomic<gcm_flip_passed_fn> g_gcm_flip_passed_hook;
// Guest address of get at the end of the last drain (0 when unmapped).
uint32_t gcm_fifo_drained_ea();
// The host thread id of the last drain's caller.
uint64_t gcm_fifo_drain_tid();

// What the walker holds, for diagnostics and tests.
struct gcm_fifo_view {
    uint32_t get;            // the walker's get (IO offset)
    uint32_t call_return;    // the return slot of CALL, 0 when empty
    uint32_t last_ring_off;  // just past the last word read while get was below put
    uint32_t back_jumps;     // jumps backwards and ring recycles
    gcm_fifo_stop last_stop;
};
gcm_fifo_view gcm_fifo_view_now();
// The walker's own RSX state (initialised at the first drain that finds a ring).
const rsx_state* gcm_fifo_state();
// The newest `n` (at most 64) words read, oldest first, as {IO offset, word};
// on the draining thread or with the FIFO lock held.
struct gcm_fifo_trace_entry {
    uint32_t offset;
    uint32_t word;
};
uint32_t gcm_fifo_trace(gcm_fifo_trace_entry* out, uint32_t n);
// The newest `n` (at most 8) JUMP and CALL words taken, oldest first.
uint32_t gcm_fifo_branches(gcm_fifo_trace_entry* out, uint32_t n);

// Small time helpers: milliseconds of the system tick count and microseconds of
// the performance counter.
uint64_t ps3_ms_now();
uint64_t ps3_qpc_us();

// Passes every registered display buffer to the alternative draw engine (never
// started in this build).
void cellGcm_replay_display_buffers_to_engine();
