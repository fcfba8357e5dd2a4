#pragma once
// What the job-chain registry and handlers share with the chain's interpreter
// thread and lanes (spurs_jc_thread.cpp). Only these two files include it,
// and the benchmark that watches a parked chain's position.

#include "runtime/host/host_event.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t JC_SLOTS = 256;
inline constexpr uint32_t JC_GUARDS = 32768;

// The walk states the watchdog reports.
enum jc_walk_state : int32_t { JC_WALK = 0, JC_PARKED = 1, JC_GUARD = 2, JC_BARRIER = 3, JC_DONE = 4 };

// `run`: 0 idle; 1 walking; 2 the thread has decided to end and will clear
// it; 3 as 2, with a start that came meanwhile, run by the thread once it
// has finished (a Run or Kick is never lost in the window before the clear).
inline constexpr uint32_t JC_RUN_IDLE = 0;
inline constexpr uint32_t JC_RUN_WALKING = 1;
inline constexpr uint32_t JC_RUN_ENDING = 2;
inline constexpr uint32_t JC_RUN_ENDING_RESTART = 3;

// One registry slot. Every field the chain thread, the lanes and the watchdog
// read is atomic; registration changes jc and commands under the registry lock.
struct jc_slot {
    std::atomic<uint32_t> jc;         // guest address of the chain object, 0: free
    std::atomic<uint32_t> commands;
    std::atomic<uint32_t> size_desc;
    std::atomic<uint32_t> max_grab;
    std::atomic<int32_t> runs;
    std::atomic<uint32_t> run;        // JC_RUN_*
    std::atomic<int32_t> stop;
    std::atomic<uint32_t> spurs;
    std::atomic<int32_t> live;
    std::atomic<uint32_t> pc;
    std::atomic<int32_t> state;
    std::atomic<uint32_t> guard;
    host_event done;                  // manual reset: set when the thread has finished
};

jc_slot* jc_slot_at(uint32_t slot);
// The spurs field of the last slot that holds jc (0: none).
uint32_t jc_owner_of(uint32_t jc);

// A job guard: pending changes only atomically, and a chain consumes a pass
// by compare-exchange, so two chains never both take one pass.
struct jc_guard {
    std::atomic<uint32_t> address;
    std::atomic<uint32_t> count;
    std::atomic<uint32_t> reset;
    std::atomic<int32_t> pending;
    std::atomic<int32_t> auto_reset;
    std::atomic<int32_t> valid;
};
jc_guard* jc_guard_find(uint32_t address);
// Takes one pass of the guard when pending has reached reset: true when taken.
bool jc_guard_try_pass(jc_guard* g);

// The interpreter thread's body (spurs_jc_thread.cpp).
void jc_thread_main(void* slot_number);
// The calling chain thread's nap; wakes early on jc_kick or a guard notify.
void jc_nap();
// Sets the nap event of every napping chain thread.
void jc_kick();
// Whether Run and Kick may start threads, and whether a start waits for the
// previous thread's last step.
bool jc_reclaim_on();
bool jc_no_jobchain();
// Logs up to 16 commands of a list (the Create and Run listings).
void jc_list_commands(const char* what, uint32_t entry);
