#pragma once
// SPURS instances, their attributes and the SPU port bindings. The title's
// CellSpurs object stays in guest memory in its big-endian layout; the host
// record spurs_instance holds what the guest object has no room for.

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_cond.h"

#include <atomic>
#include <cstdint>

struct host_thread;
struct spu_context;
struct spurs_instance;

inline constexpr uint32_t SPURS_INSTANCE_MAX = 4;
inline constexpr uint32_t SPURS_PORT_TABLES = 8;
inline constexpr uint32_t SPURS_PORTS = 64;
inline constexpr uint32_t SPURS_ATTACHED_QUEUES = 8;
inline constexpr uint32_t SPURS_WORKERS_MAX = 6;
inline constexpr uint32_t SPURS_WIDS = 32;

// Result codes of the instance calls.
inline constexpr uint32_t SPURS_EINVAL = 0x80410702;
inline constexpr uint32_t SPURS_ENOMEM = 0x80410704;
inline constexpr uint32_t SPURS_ESRCH = 0x80410705;
inline constexpr uint32_t SPURS_EBUSY = 0x8041070a;
inline constexpr uint32_t SPURS_EPERM = 0x8041070f;
inline constexpr uint32_t SPURS_EALIGN = 0x80410710;
inline constexpr uint32_t SPURS_ENULL = 0x80410711;

// One policy-module worker of an instance. The kernel fills the hand-over
// fields under the instance lock before it sets busy; the worker reads them
// after it saw busy under the same lock.
struct spurs_worker {
    spurs_instance* instance;
    uint32_t spu;
    uint32_t wid;
    uint32_t spurs_ea;
    uint32_t pm_size;
    void (*pm_entry)(spu_context*);
    int32_t pm_image;
    std::atomic<uint32_t> busy;
    const uint8_t* pm_bytes;
    uint64_t data;
    host_thread* thread;
};

// One instance. Instance lookups read `ea` without the lock and check again
// under it, so every field other threads read is atomic.
struct spurs_instance {
    std::atomic<uint32_t> ea;         // 0: free slot
    std::atomic<uint32_t> nspus;
    char name[16];                    // written under the lock while starting
    std::atomic<uint32_t> active;
    std::atomic<uint32_t> stopping;
    std::atomic<uint32_t> starting;
    std::atomic<uint32_t> kick;
    host_critical_section lock;
    host_cond wake;
    std::atomic<uint32_t> is_spurs2;
    // The scheduler's part, under the instance lock.
    host_thread* kernel_thread;
    spurs_worker workers[SPURS_WORKERS_MAX];
    uint8_t running[SPURS_WIDS];   // workers running each wid now
    uint8_t backoff[SPURS_WIDS];   // idle back-off exponent per wid
    uint32_t rr_cursor;
    uint32_t poll_epoch;
    // The kernel's switches, read by the thread that starts it: its own
    // threads never read the environment, which tests change under them.
    uint32_t idle_max;
    bool no_pm;
};

// The slot whose ea is `spurs`, null when none.
spurs_instance* spurs_instance_find(uint32_t spurs);
// Slot i (0..3) of the instance table, free or not; the records live as long
// as the process.
spurs_instance* spurs_instance_slot(uint32_t i);
// The instance at `spurs`, locked, active and neither starting nor stopping;
// null (the answer in *rc: not an instance, or busy) otherwise. The caller
// leaves the lock.
spurs_instance* spurs_instance_lock_usable(uint32_t spurs, uint32_t* rc);
// Ends a call that changed a workload: leaves the registry lock, wakes the
// instance's threads and leaves the instance lock, in that order.
void spurs_api_unlock(spurs_instance* inst);
// Initialisation shared by the three forms: 0 or a result code.
uint32_t spurs_initialize_common(uint32_t spurs, uint32_t nspus, const char* name, uint32_t object_size);

// The lv2 event queue bound to SPU port `port` by any instance (0: none). A
// found queue marks the calling thread as one whose job sent its own event.
uint32_t spurs_port_queue(uint32_t port);
// The calling thread's mark, taken (read and cleared) once.
bool spurs_take_job_sent_user_event();

// The attached event queues, in attachment order, with the instance that
// attached each: copied out under the queue lock. Returns the count.
struct spurs_attached_queue {
    uint32_t queue;
    uint32_t owner;
};
uint32_t spurs_attached_queues(spurs_attached_queue out[SPURS_ATTACHED_QUEUES]);

#define SPURS_HANDLER(name) \
    uint64_t name([[maybe_unused]] uint64_t r3, [[maybe_unused]] uint64_t r4, [[maybe_unused]] uint64_t r5,          \
                  [[maybe_unused]] uint64_t r6, [[maybe_unused]] uint64_t r7, [[maybe_unused]] uint64_t r8,          \
                  [[maybe_unused]] uint64_t r9, [[maybe_unused]] uint64_t r10)

SPURS_HANDLER(cellSpursInitialize);
SPURS_HANDLER(cellSpursInitializeWithAttribute);
SPURS_HANDLER(cellSpursInitializeWithAttribute2);
SPURS_HANDLER(cellSpursFinalize);
SPURS_HANDLER(cellSpursAttributeInitialize);
SPURS_HANDLER(_cellSpursAttributeInitialize);
SPURS_HANDLER(cellSpursAttributeSetNamePrefix);
SPURS_HANDLER(cellSpursAttributeSetSpuThreadGroupType);
SPURS_HANDLER(cellSpursAttributeEnableSpuPrintfIfAvailable);
SPURS_HANDLER(cellSpursAttributeEnableSystemWorkload);
SPURS_HANDLER(cellSpursGetNumSpuThread);
SPURS_HANDLER(cellSpursSetMaxContention);
SPURS_HANDLER(cellSpursSetPriorities);
SPURS_HANDLER(cellSpursAttachLv2EventQueue);
SPURS_HANDLER(cellSpursDetachLv2EventQueue);
