#pragma once
// Guest PPU threads. Every thread the title creates runs on a host thread of its
// own, with its registers in one of 64 fixed thread records; thread id = record
// index + 1. The title's primary thread is the host main thread and owns record
// 0 (thread id 1); its context lives with the entry run, not in the record.
//
// A record goes free -> running at creation, running -> exited when a joinable
// thread ends, running -> detached by a detach, exited -> free by a join or a
// detach, running/detached -> free when a non-joinable thread ends. A record is
// handed out again only once the thread procedure that ran on it has finished
// with it (see proc_live), even when a join gave up waiting for that thread.
//
// sys_ppu_thread_exit leaves the thread from inside translated code by throwing
// ppu_thread_unwind (ppu_recomp.h), which the thread procedure catches.

#include "runtime/host/host_event.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstdint>

struct host_thread;

inline constexpr uint32_t PPU_THREAD_MAX = 64;
inline constexpr uint32_t PPU_THREAD_NAME_CHARS = 64;   // NUL included: at most 63 characters
inline constexpr uint32_t PPU_THREAD_MAIN_PRIORITY = 1001;
inline constexpr uint32_t PPU_THREAD_DEFAULT_PRIORITY = 1000;   // answered for threads outside the table
inline constexpr uint32_t PPU_THREAD_STACK_BASE = 0xD0000000;   // guest stacks, bump-allocated
inline constexpr uint32_t PPU_THREAD_STACK_LIMIT = 0xDF000000;
inline constexpr uint32_t PPU_THREAD_STACK_DEFAULT = 0x100000;  // stack size 0 asks for 1 MiB
inline constexpr uint32_t PPU_THREAD_STACK_MIN = 0x4000;
inline constexpr uint32_t PPU_THREAD_GUARD = 0x1000;            // no-access page below every stack
inline constexpr uint64_t PPU_THREAD_HOST_STACK = 256ull << 20; // host stack reservation per thread
inline constexpr uint32_t PPU_THREAD_GATE_MAX = 256;            // held threads between two releases

enum : int32_t {
    PPU_THREAD_FREE = 0,
    PPU_THREAD_RUNNING = 1,
    PPU_THREAD_EXITED = 2,     // waiting to be joined
    PPU_THREAD_DETACHED = 3,   // running, frees its record itself when it ends
};

// One thread record. Every field is read and written under the table lock,
// except prof_stamp and blocked (written by their own thread, read by the
// profilers and the priority start wait) and state, which the priority start
// wait also reads without the lock.
struct ppu_thread_record {
    std::atomic<int32_t> state;
    ppu_context ctx;
    char name[PPU_THREAD_NAME_CHARS];
    int32_t priority;
    uint64_t exit_status;
    int32_t joinable;        // created with flag bit 0
    int32_t join_pending;    // a join, or a detach of an exited thread, has begun
    uint32_t stack_addr;     // above the guard page
    uint32_t stack_size;
    uint64_t entry;          // guest address of the entry descriptor
    std::atomic<uint64_t> prof_stamp;   // the last stamp, coded as ppu_prof_stamp* store it
    std::atomic<int32_t> blocked;   // 1 once the thread entered a blocking call
    host_thread* host;       // null for the primary thread and for held-back handler threads
    uint32_t host_tid;
    host_event join_event;   // manual reset, set when the thread exits
    int32_t join_event_open;
    // 1 from the start of a host thread on this record until its thread
    // procedure is done with the record; the record is not handed out again
    // before, even when a join or detach stopped waiting for that host thread.
    int32_t proc_live;
};
extern ppu_thread_record g_ppu_threads[PPU_THREAD_MAX];

// The guest stack bump allocator; stacks are never given back.
struct ppu_stack_alloc {
    uint32_t cursor;
    uint32_t limit;
};
extern ppu_stack_alloc g_vm_stack_alloc;
// The allocator's cursor, read without its lock: every guest stack handed out
// lies below it (it only grows while the process runs).
uint32_t ppu_thread_stack_cursor();

// System calls: each takes the caller's context, reads its arguments from r3
// onward and returns the result for r3. create and exit are also reached from
// the sysPrxForUser imports of the same names.
int64_t sys_ppu_thread_create(ppu_context* ctx);         // r3 id out (u64), r4 entry OPD, r5 arg, r6 prio,
                                                          // r7 stack size, r8 flags, r9 name
int64_t sys_ppu_thread_exit(ppu_context* ctx);           // r3 status; does not return on a created thread
int64_t sys_ppu_thread_yield(ppu_context* ctx);
int64_t sys_ppu_thread_join(ppu_context* ctx);           // r3 tid, r4 status out (u64) or 0
int64_t sys_ppu_thread_detach(ppu_context* ctx);         // r3 tid
int64_t sys_ppu_thread_get_join_state(ppu_context* ctx); // r3 out (u32)
int64_t sys_ppu_thread_set_priority(ppu_context* ctx);   // r3 tid, r4 priority
int64_t sys_ppu_thread_get_priority(ppu_context* ctx);   // r3 tid, r4 out (u32) or 0
int64_t sys_ppu_thread_get_stack_information(ppu_context* ctx);   // r3 out: address, size (u32 each)
int64_t sys_ppu_thread_rename(ppu_context* ctx);         // r3 tid, r4 name or 0
// The registrar: stores the thread calls at their numbers of a table of
// LV2_SYSCALL_COUNT slots (run by lv2_register_all_syscalls).
void sys_ppu_thread_init(lv2_syscall_fn* table);

// The primary thread: record 0 becomes thread 1 (priority 1001, "main") when it
// is free. Returns its thread id, 1.
uint32_t ppu_thread_register_main();
// The same, then priority = the given one when below 3072, else 1001.
uint32_t ppu_thread_register_main_priority(uint32_t priority);
// Records the primary thread's guest stack in record 0 when that is in use.
void ppu_thread_set_main_stack(uint32_t addr, uint32_t size);

// Blocking calls report here (thread ids 1 to 64) before they wait.
void ppu_thread_note_block(uint64_t tid);
// Thread gate (PPU_THREADGATE): resumes every held thread; called by the event
// queue receive on entry.
void zarn_release_pending_threads();

// Sampling-profiler stamp: pc as the guest function the thread of ctx runs now.
void ppu_prof_stamp(ppu_context* ctx, uint32_t pc);
// The same for the guest function whose host code holds `host` (a return
// address into translated code): the import dispatcher and the system-call
// front end stamp every call this way, and the function is looked up only
// when a profiler reads the stamp.
void ppu_prof_stamp_host(ppu_context* ctx, uintptr_t host);
// For tid 2 to 64 in use: the last stamped pc, and the host thread's user plus
// kernel time in microseconds; 0 otherwise.
uint32_t ppu_thread_prof_pc(uint64_t tid);
uint64_t ppu_thread_cpu_us(uint64_t tid);
// One record for a profiler: 1 with tid, pc (the stamp, else the context's cia)
// and name (PPU_THREAD_NAME_CHARS bytes) for a record in use; record 0 when free
// answers as the primary thread with the stamp of contexts outside the table.
int ppu_prof_snapshot(uint32_t index, uint64_t* tid, uint32_t* pc, char* name);

// Names the calling host thread (printf format; at most 63 characters).
void ps3_thread_name(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The host thread procedure of a created guest thread; arg is its record.
void ppu_host_thread_proc(void* record);

// Tests: wait for every started host thread, empty the table, reset the stack
// allocator (reopening the guard pages), the gate and the counters, and forget
// the table's environment switches. The lifecycle register runs it as the
// thread table's stop, before any unit resets.
void ppu_thread_reset_for_tests();
