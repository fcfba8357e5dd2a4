/*
 * Logs the first appearance of string keys in order and keeps a count for each, in a fixed hash
 * table with linear probing. The hooks from ps3_ms_attach format keys with ps3_msf and hand them
 * to ps3_ms, which counts a known key without the lock and takes the spin lock to insert a new
 * one. ms_enabled opens the file on first use. Counts go out as coarse ranges at checkpoints and
 * finally in ps3_ms_dump, which closes the file. Functions ending in _locked expect the caller to
 * hold the lock.
 */
#include "runtime/ppu/diag/ps3_milestone.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/host/host_clock.h"
#include "runtime/host/host_exit.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_recomp.h"

namespace {

struct milestone_env {
    host_switch out{"PS3_MILESTONE_OUT", host_switch_kind::text, host_floor::ppu, "",
                "writes the first occurrences and counts of imports and system calls to this file"};
};
HOST_SWITCHES(milestone_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kCap = 2048;           // slots; a power of two
constexpr uint32_t kKeyBytes = 96;        // key plus its terminating NUL
constexpr uint32_t kKeyMax = kKeyBytes - 1;
constexpr uint32_t kCheckpointEvery = 1024;
constexpr uint64_t kCheckpointSecs = 2;
constexpr uint16_t kNoSlot = 0xFFFF;

enum : uint32_t { kSlotEmpty = 0, kSlotUsed = 2 };

struct ms_slot {
    // Becomes kSlotUsed only after key and order are written, and goes back to empty only in a
    // reset, so a reader that sees it used may read the key without the lock.
    std::atomic<uint32_t> state;
    // Position in the order of first appearance, counted from 1; 0 in a slot not yet used.
    uint32_t order;
    std::atomic<uint32_t> count;
    char key[kKeyBytes];
};

struct milestone_state {
    std::atomic<int32_t> enabled{-1};   // -1 undecided, then 0 or 1
    FILE* out = nullptr;
    std::atomic<uint32_t> lock{0};      // spin lock, held only for short file writes
    std::atomic<uint32_t> calls{0};
    uint32_t next_ord = 0;              // last order number given
    // Set once the final block is due; it stops further checkpoints.
    bool dumped = false;
    uint64_t last_ckpt = 0;             // wall-clock seconds, 0 before the first
    bool full_warned = false;
    bool dump_registered = false;       // survives resets: one exit handler per process
    ms_slot slots[kCap];
};

milestone_state s_ms;

void ms_lock()
{
    while (s_ms.lock.exchange(1, std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void ms_unlock()
{
    s_ms.lock.store(0, std::memory_order_release);
}

// FNV-1a over the key as stored (at most 95 characters), so that a long key and
// its stored prefix probe the same slots.
uint32_t ms_hash(const char* key)
{
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < kKeyMax && key[i]; ++i) {
        h ^= static_cast<uint8_t>(key[i]);
        h *= 0x01000193u;
    }
    return h;
}

// Compares a stored key with a key cut to 95 characters.
bool ms_key_equal(const char* stored, const char* key)
{
    for (uint32_t i = 0; i < kKeyMax; ++i) {
        if (stored[i] != key[i])
            return false;
        if (key[i] == '\0')
            return true;
    }
    // Reached only when 95 characters matched without a NUL. A key of 100 characters therefore
    // equals its stored prefix, and two long keys that differ only after that point share one
    // slot.
    return stored[kKeyMax] == '\0';
}

const char* ms_bucket(uint32_t n)
{
    if (n == 0)
        return "0";
    if (n == 1)
        return "1";
    if (n < 10)
        return "2-9";
    if (n < 100)
        return "10-99";
    if (n < 1000)
        return "100-999";
    if (n < 10000)
        return "1k-9k";
    if (n < 100000)
        return "10k-99k";
    return "100k+";
}

void ms_try_checkpoint_locked()
{
    if (!s_ms.out || s_ms.dumped)
        return;
    uint64_t now = host_clock_wall_seconds();
    // The first checkpoint is written at once because last_ckpt is 0. After one at second 100, a
    // try at 101 is refused and one at 102 passes.
    if (s_ms.last_ckpt != 0 && now - s_ms.last_ckpt < kCheckpointSecs)
        return;
    s_ms.last_ckpt = now;
    ms_write_counts_locked();
}

void ms_open_locked()
{
    const char* path = s_switches.out.text();
    if (!path || !*path) {
        // Storing 0 settles the question, so later calls return after a single load.
        s_ms.enabled.store(0, std::memory_order_release);
        return;
    }
    s_ms.out = std::fopen(path, "w");
    if (!s_ms.out) {
        host_log_raw(host_log_stream::err, "[milestone] cannot open %s -- log disabled\n", path);
        s_ms.enabled.store(0, std::memory_order_release);
        return;
    }
    host_file_printf(s_ms.out, "# corvane milestone log v1\n");
    std::fflush(s_ms.out);
    if (!s_ms.dump_registered) {
        s_ms.dump_registered = true;
        host_on_exit(ps3_ms_dump);
    }
    // Stored last, so that a thread reading 1 without the lock finds the file open and the exit
    // dump registered.
    s_ms.enabled.store(1, std::memory_order_release);
}

} // namespace

bool ms_enabled()
{
    int32_t e = s_ms.enabled.load(std::memory_order_acquire);
    if (e >= 0)
        return e == 1;
    ms_lock();
    // Checked again under the lock, because another thread may have decided while this one waited;
    // without it the file could be opened twice.
    if (s_ms.enabled.load(std::memory_order_acquire) < 0)
        ms_open_locked();
    ms_unlock();
    return s_ms.enabled.load(std::memory_order_acquire) == 1;
}

void ms_write_counts_locked()
{
    if (!s_ms.out)
        return;
    // Maps order numbers back to slots, so the counts come out in order of first appearance
    // without a sort. Index 0 stays unused because orders start at 1, and kNoSlot lies above the
    // highest slot index, 2047.
    uint16_t by_order[kCap + 1];
    for (uint32_t i = 0; i <= kCap; ++i)
        by_order[i] = kNoSlot;
    for (uint32_t i = 0; i < kCap; ++i) {
        const ms_slot& slot = s_ms.slots[i];
        if (slot.state.load(std::memory_order_acquire) == kSlotUsed && slot.order >= 1 && slot.order <= kCap)
            by_order[slot.order] = static_cast<uint16_t>(i);
    }
    // Each checkpoint appends a complete new block and leaves the earlier ones in the file, so the
    // last block has the newest counts.
    host_file_printf(s_ms.out, "# counts\n");
    uint32_t last = s_ms.next_ord < kCap ? s_ms.next_ord : kCap;
    for (uint32_t ord = 1; ord <= last; ++ord) {
        uint16_t idx = by_order[ord];
        if (idx == kNoSlot || s_ms.slots[idx].order != ord)
            continue;
        const ms_slot& slot = s_ms.slots[idx];
        host_file_printf(s_ms.out, "count\t%s\t%s\n", slot.key,
                     ms_bucket(slot.count.load(std::memory_order_relaxed)));
    }
    std::fflush(s_ms.out);
}

void ps3_ms(const char* key)
{
    if (!key || !*key || !ms_enabled())
        return;

    // fetch_add returns the value before the increment, so calls 1024, 2048 and so on get here.
    // This lets checkpoints continue when only known keys arrive, since those return below without
    // trying one.
    if (s_ms.calls.fetch_add(1, std::memory_order_relaxed) % kCheckpointEvery == kCheckpointEvery - 1) {
        ms_lock();
        ms_try_checkpoint_locked();
        ms_unlock();
    }

    uint32_t h = ms_hash(key);
    for (uint32_t i = 0; i < kCap; ++i) {
        // Because kCap is a power of two, it divides 2^32, and the probe sequence stays unbroken
        // even where h + i wraps around.
        ms_slot& slot = s_ms.slots[(h + i) % kCap];
        uint32_t st = slot.state.load(std::memory_order_acquire);
        // An empty slot proves the key was absent when it was read: inserts take the first empty
        // slot on this same path, and single keys are not removed.
        if (st == kSlotEmpty)
            break;
        if (ms_key_equal(slot.key, key)) {
            slot.count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }

    ms_lock();
    // The search starts over under the lock, since another thread may have inserted the same key
    // after the first search; skipping it could give one key two slots.
    for (uint32_t i = 0; i < kCap; ++i) {
        ms_slot& slot = s_ms.slots[(h + i) % kCap];
        if (slot.state.load(std::memory_order_acquire) == kSlotUsed) {
            if (ms_key_equal(slot.key, key)) {
                slot.count.fetch_add(1, std::memory_order_relaxed);
                ms_unlock();
                return;
            }
            continue;
        }
        std::strncpy(slot.key, key, kKeyMax);
        // strncpy adds no NUL when the key has 95 characters or more.
        slot.key[kKeyMax] = '\0';
        slot.order = ++s_ms.next_ord;
        slot.count.store(1, std::memory_order_relaxed);
        // The release store publishes the key, order and count written above to the search that
        // runs without the lock.
        slot.state.store(kSlotUsed, std::memory_order_release);
        if (s_ms.out) {
            host_file_printf(s_ms.out, "%u\t%s\n", slot.order, slot.key);
            std::fflush(s_ms.out);
            ms_try_checkpoint_locked();
        }
        ms_unlock();
        return;
    }
    // Reached when all 2048 slots hold other keys. Known keys are still counted, and the warning
    // appears once.
    if (!s_ms.full_warned) {
        s_ms.full_warned = true;
        host_log_raw(host_log_stream::err,
                     "[milestone] table full at %u keys -- dropping this key and later ones; raise MS_CAP\n",
                     kCap);
    }
    ms_unlock();
}

void ps3_msf(const char* fmt, ...)
{
    char key[kKeyBytes];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(key, sizeof key, fmt, ap);
    va_end(ap);
    // Only a formatting error drops the key; one that is too long is cut to 95 characters and
    // still counted.
    if (n < 0)
        return;
    ps3_ms(key);
}

void ps3_ms_kv(const char* key, int64_t value)
{
    if (!key || !*key || !ms_enabled())
        return;
    ms_lock();
    // Tested under the lock because the dump closes the file while enabled stays 1. Values do not
    // enter the table, so repeated keys each write a line.
    if (s_ms.out) {
        host_file_printf(s_ms.out, "kv\t%s\t%lld\n", key, static_cast<long long>(value));
        std::fflush(s_ms.out);
    }
    ms_unlock();
}

void ps3_ms_dump()
{
    // Reads the flag directly, since ms_enabled would open the file at exit if nothing had been
    // logged.
    if (s_ms.enabled.load(std::memory_order_acquire) != 1)
        return;
    ms_lock();
    if (!s_ms.dumped) {
        s_ms.dumped = true;
        if (s_ms.out) {
            ms_write_counts_locked();
            host_file_printf(s_ms.out, "# end\n");
            std::fflush(s_ms.out);
            std::fclose(s_ms.out);
            // Later calls find no file and write nothing, though ps3_ms goes on counting in the
            // table.
            s_ms.out = nullptr;
        }
    }
    ms_unlock();
}

void ps3_ms_reset_for_tests()
{
    ms_lock();
    if (s_ms.out)
        std::fclose(s_ms.out);
    s_ms.out = nullptr;
    // Back to undecided, so the next ms_enabled reads the path again and opens it with "w", which
    // empties an existing file.
    s_ms.enabled.store(-1, std::memory_order_release);
    s_ms.calls.store(0);
    s_ms.next_ord = 0;
    s_ms.dumped = false;
    s_ms.last_ckpt = 0;
    s_ms.full_warned = false;
    for (ms_slot& slot : s_ms.slots) {
        slot.state.store(kSlotEmpty);
        slot.order = 0;
        slot.count.store(0);
        slot.key[0] = '\0';
    }
    ms_unlock();
}

HOST_STATE_UNIT(ps3_milestone, host_floor::ppu, ps3_ms_reset_for_tests);

// The observation points this family watches.
namespace {

void ms_import_served(ppu_context*, uint32_t, const char* name, bool)
{
    // Asking first avoids formatting a key that ps3_ms would discard.
    if (ms_enabled())
        ps3_msf("hle:%s", name ? name : "?");
}

void ms_import_unresolved(ppu_context*, uint32_t nid)
{
    if (ms_enabled())
        ps3_msf("hle:unresolved:0x%08X", nid);
}

void ms_import_module(uint32_t nid)
{
    if (ms_enabled())
        ps3_msf("prx:0x%08X", nid);
}

void ms_syscall_enter(ppu_context*, uint32_t num)
{
    if (ms_enabled()) [[unlikely]]
        ps3_msf("sys:%u", num);
}

} // namespace

void ps3_ms_attach(ppu_observers& obs)
{
    // Without a path no hook is installed, so these events cost this log nothing.
    if (!s_switches.out.nonempty())
        return;
    obs.import_served = ms_import_served;
    obs.import_unresolved = ms_import_unresolved;
    obs.import_module = ms_import_module;
    obs.syscall_enter = ms_syscall_enter;
}
