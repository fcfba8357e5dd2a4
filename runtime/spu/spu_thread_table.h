#pragma once
// The lv2 SPU thread groups and threads as the SPU runtime keeps them: two
// fixed tables, each behind a lock of its own, and the records the group
// calls, the run of a group and the event ports share. Only the files of the
// SPU thread calls include this header; everything else goes through the
// accessors of spu_thread_group.h.
//
// Locks, in the order they may be taken: the group table's, then the thread
// table's, then the port lock (spu_ports.cpp). A record's run lock is taken
// with none of them held.

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/spu/spu_thread_group.h"

#include <atomic>
#include <cstdint>

struct host_thread;
struct spu_context;

inline constexpr uint32_t SPU_GROUP_SLOTS = 32;
inline constexpr uint32_t SPU_THREAD_SLOTS = 256;
inline constexpr uint32_t SPU_GROUP_THREADS = 8;
inline constexpr uint32_t SPU_NO_THREAD_SLOT = 0x100;
inline constexpr uint32_t SPU_PORTS = 64;
inline constexpr uint32_t SPU_FIRST_GROUP_ID = 0x1000;
inline constexpr uint32_t SPU_FIRST_THREAD_ID = 0x2000;

// Group state and join causes.
inline constexpr int32_t SPU_GROUP_CREATED = 0;
inline constexpr int32_t SPU_GROUP_STARTED = 2;
inline constexpr int32_t SPU_GROUP_STOPPED = 3;
inline constexpr uint32_t SPU_CAUSE_GROUP_EXIT = 1;
inline constexpr uint32_t SPU_CAUSE_ALL_EXITED = 2;
inline constexpr uint32_t SPU_CAUSE_TERMINATED = 4;

struct spu_group_rec {
    int32_t used;
    uint32_t id;
    std::atomic<int32_t> state;
    int32_t num;
    uint32_t thread_slot[SPU_GROUP_THREADS];
    char name[32];
    // Written by the host threads of the group's SPU threads.
    std::atomic<int32_t> exit_status;
    std::atomic<uint32_t> cause;
    uint32_t event_queue;              // under the port lock
    uint32_t port_queue[SPU_PORTS];    // under the port lock
};

struct spu_port_binding {
    uint32_t port;
    uint32_t queue;
};

struct spu_thread_rec {
    int32_t used;
    uint32_t tid;
    uint32_t group_id;
    int32_t index;
    std::atomic<int32_t> exit_status;
    uint32_t entry;
    uint32_t arg_ea;
    uint32_t reserved;
    uint64_t args[4];
    uint32_t image;
    spu_context* ctx;                  // owned; published under the thread table's lock
    std::atomic<uint64_t> cfg;
    host_thread* thread;               // the latest run's host thread, closed by the next start or destroy
    host_event done_event;             // manual reset, made when the slot is claimed
    std::atomic<int32_t> running;
    // The run that owns `running` and `done_event`: a worker of an older run
    // that ends late touches neither.
    std::atomic<uint32_t> run_gen;
    // Host threads (and synchronous fallback runs) still inside the record;
    // destroy waits for them as it waits for `running`.
    std::atomic<int32_t> workers;
    spu_fallback_fn fallback;
    uint64_t fallback_data;
    spu_context* live_ctx;             // under the thread table's lock
    uint32_t pending_inmbox;           // under the thread table's lock
    uint8_t* ls_buf;                   // owned; under the thread table's lock
    // Fallback runs of one record, one at a time (they share `ls_buf`).
    host_critical_section run_lock;
    uint32_t default_queue;            // under the port lock
    uint32_t default_port;
    spu_port_binding bindings[SPU_PORTS];   // one per SPU port, under the port lock
    int32_t nbindings;
};

// The tables and their locks.
spu_group_rec* spu_group_table();
spu_thread_rec* spu_thread_table();
host_rwlock* spu_group_table_lock();
host_rwlock* spu_thread_table_lock();

// Lookups by id, the caller holding the table's lock (either mode): the first
// used slot with the id, or null.
spu_group_rec* spu_group_find_locked(uint32_t id);
spu_thread_rec* spu_thread_find_locked(uint32_t tid);

// The record's local store: its context's when it has one (null when that
// context has no local store), else `ls_buf`, made zeroed on first use (null
// when that fails). The caller holds the thread table's lock exclusively.
uint8_t* spu_thread_local_store_locked(spu_thread_rec* t);

// A thread's run is over: the status, then `running` cleared and the done
// event set, when `gen` is still the record's current run. Under the thread
// table's lock, so that a start (which turns the generation and resets the
// event under it exclusively) never sees half of an older run's end. The
// _locked form is for a caller that holds the lock already.
void spu_thread_end_run(spu_thread_rec* t, uint32_t gen, int32_t status);
void spu_thread_end_run_locked(spu_thread_rec* t, uint32_t gen, int32_t status);

// A fallback run as it was decided (copied out of the record under its lock,
// so that a restart may change the record meanwhile).
struct spu_fallback_call {
    spu_fallback_fn fn;   // null: status 0
    uint32_t tid;
    uint32_t arg_ea;
    uint32_t reserved;
    uint64_t data;
};
// The call as the record holds it now; the caller holds the thread table's lock.
spu_fallback_call spu_thread_fallback_call_locked(const spu_thread_rec* t);
// One fallback run of the record, serialised with every other run of it. No
// table lock may be held.
int32_t spu_thread_run_fallback(spu_thread_rec* t, const spu_fallback_call& call);

// The thread's first connected queue (0: none), read under the port lock.
uint32_t spu_thread_default_queue(const spu_thread_rec* t);

// The group's connected event queue (0: none), read under the port lock.
uint32_t spu_group_event_queue(const spu_group_rec* g);
