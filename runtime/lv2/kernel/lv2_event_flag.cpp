/*
 * Implements event flags as a fixed table of slots, each with a 64-bit pattern, a lock and a
 * condition variable. Create and destroy hold the shared event table lock and then the slot's own
 * lock; the other calls find a slot by its ID and take only the slot's lock. A setter ORs bits in
 * and broadcasts, and every sleeping waiter tests its own bits and mode again under the lock,
 * clearing bits if its mode asks for it. Destroy marks the slot inactive and raises its
 * generation, which is how a sleeping waiter learns that its flag is gone even if the slot has
 * been taken again.
 */
#include "runtime/lv2/kernel/lv2_event_flag.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_env.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Both act only inside the wait call: ok_if_missing before the slot's lock is taken, force while
// it is held.
struct event_flag_switches {
    host_switch ok_if_missing{"PS3_EVF_OK_IF_MISSING", host_switch_kind::flag, host_floor::lv2, "off",
                              "a wait on an event flag that does not exist answers 0 with the wanted bits"};
    host_switch force{"PS3_EVF_FORCE", host_switch_kind::flag, host_floor::lv2, "off",
                      "a wait that its flag's bits do not satisfy sets them and returns at once"};
};
HOST_SWITCHES(event_flag_switches) s_sw;

} // namespace

lv2_event_flag g_sys_event_flags[LV2_EVENT_FLAG_COUNT];

namespace {

// How many times each once-only message may be written per process.
constexpr uint32_t kSetLogs = 200;
constexpr uint32_t kWaitModeLogs = 30;
constexpr uint32_t kWaitTimeoutLogs = 40;
constexpr uint32_t kShimLogs = 12;
constexpr uint32_t kOutOfRangeLogs = 8;
constexpr uint32_t kOkIfMissingLogs = 4;
constexpr uint32_t kNotActiveLogs = 8;
constexpr uint32_t kBlockLogs = 8;
constexpr uint32_t kForceLogs = 20;

// The guest word that the completion shortcut copies, and how far.
constexpr uint32_t kShimCopyOffset = 36;
// Words of guest memory from r29 that the "not active" report shows.
constexpr uint32_t kDumpWords = 13;

struct flag_counters {
    host_log_first set{kSetLogs};
    // The wait lines: its running number decides which of the two lines a wait writes.
    std::atomic<uint32_t> wait;
    host_log_first shim{kShimLogs};
    host_log_first out_of_range{kOutOfRangeLogs};
    host_log_first ok_if_missing{kOkIfMissingLogs};
    host_log_first not_active{kNotActiveLogs};
    host_log_first block{kBlockLogs};
    host_log_first force{kForceLogs};
};
flag_counters s_evf;

// Takes a slot index, not an ID, because it also serves as the in-use test for the free-slot
// search. The acquire pairs with the release in create, so a reader that sees 1 also sees the
// fields written before it.
bool active(uint32_t slot)
{
    return g_sys_event_flags[slot].active.load(std::memory_order_acquire) != 0;
}

// The flag of an ID in 1..256 that is active, else null.
lv2_event_flag* lookup(uint32_t id)
{
    if (id == 0 || id > LV2_EVENT_FLAG_COUNT || !active(id - 1))
        return nullptr;
    // No lock is held on return. The slot is static storage, so the pointer stays valid even after
    // a destroy.
    return &g_sys_event_flags[id - 1];
}

// With pattern 0x5 and bits 0x3, an OR wait is met because bit 0 is present, while an AND wait is
// not because bit 1 is missing. Callers hold the slot's lock, since the pattern may change at any
// moment without it.
bool satisfied(uint64_t pattern, uint64_t bits, uint32_t mode)
{
    return (mode & LV2_EVENT_FLAG_AND) ? (pattern & bits) == bits : (pattern & bits) != 0;
}

// Runs under the lock that the condition was tested under, so two waiters cannot both consume the
// same bits. With pattern 0x7 and bits 0x3, the first mode leaves 0x4 and the second leaves 0. If
// both mode bits are given, the first wins and 0x4 remains.
void apply_clear(lv2_event_flag* f, uint64_t bits, uint32_t mode)
{
    if (mode & LV2_EVENT_FLAG_CLEAR)
        f->pattern &= ~bits;
    else if (mode & LV2_EVENT_FLAG_CLEAR_ALL)
        f->pattern = 0;
}

host_critical_section* table_lock()
{
    return sys_event_table_lock();
}

// The name cut at its first zero byte or 8 bytes, bytes outside 0x20..0x7E as '.'.
void printable_name(const char (&name)[8], char (&out)[9])
{
    size_t n = 0;
    for (; n < sizeof name && name[n] != 0; ++n) {
        const unsigned char ch = static_cast<unsigned char>(name[n]);
        out[n] = (ch >= 0x20 && ch <= 0x7E) ? static_cast<char>(ch) : '.';
    }
    // n is at most 8 here, so the terminator fits in the ninth byte even when the name fills its
    // field.
    out[n] = 0;
}

// Bits 0: the SPU-completion shortcut. The word at r29 is copied to r29 + 36 and
// the wait is satisfied without looking at any flag.
int64_t completion_shim(ppu_context* ctx, uint32_t id)
{
    const uint32_t a = lo32(ctx->gpr[29]);
    uint8_t target[4], cur[4];
    vm_checked_load_bytes(target, a, 4);
    vm_checked_load_bytes(cur, a + kShimCopyOffset, 4);
    if (s_evf.shim.take())
        host_log(lv2_log_evt,
                 "SPU-completion shim: flag=%u r29=0x%08X target=%02X%02X%02X%02X "
                 "cur=%02X%02X%02X%02X -> satisfied\n",
                 id, a, target[0], target[1], target[2], target[3], cur[0], cur[1], cur[2], cur[3]);
    // Both the source and the target must resolve before anything is written. The offset is added
    // in 64 bits so that an address near the top of the 32-bit range does not wrap to a low one.
    if (vm_span(a, 4))
        if (uint8_t* dst = vm_span(static_cast<uint64_t>(a) + kShimCopyOffset, 4))
            std::memcpy(dst, target, 4);
    return 0;
}

void report_not_active(ppu_context* ctx, uint32_t id)
{
    const uint32_t r29 = lo32(ctx->gpr[29]);
    host_log(lv2_log_evt, "flag_wait flag=%u NOT ACTIVE -> ESRCH; r3=0x%08X r29=0x%08X r30=0x%08X r31=0x%08X\n",
             id, lo32(ctx->gpr[3]), r29, lo32(ctx->gpr[30]), lo32(ctx->gpr[31]));
    // Leaves out null and anything from 0x10000000 up, so the dump appears only for a small
    // nonzero r29. It covers 13 words, 52 bytes, the last one at offset 0x30.
    if (r29 >= 1 && r29 <= 0x0FFFFFFF) {
        uint8_t w[kDumpWords * 4];
        vm_checked_load_bytes(w, r29, sizeof w);
        host_log_raw(host_log_stream::err, "     [r29+0x00..0x30]:");
        for (uint32_t i = 0; i < kDumpWords; ++i)
            host_log_raw(host_log_stream::err, " %02X%02X%02X%02X", w[i * 4], w[i * 4 + 1], w[i * 4 + 2], w[i * 4 + 3]);
        host_log_raw(host_log_stream::err, "\n");
    }
}

// Overwrites the lock and condition words without entering them, so it is valid only while no
// thread uses the slot. Create must not call it, because a waiter woken by a destroy may still
// need those words.
void reset_slot(lv2_event_flag* f)
{
    f->active.store(0, std::memory_order_relaxed);
    f->protocol = 0;
    f->type = 0;
    std::memset(f->name, 0, sizeof f->name);
    f->pattern = 0;
    f->generation.store(0, std::memory_order_relaxed);
    f->cs.lock.store(0, std::memory_order_relaxed);
    f->cs.recursion.store(0, std::memory_order_relaxed);
    f->cs.owner.store(0, std::memory_order_relaxed);
    f->cv.seq.store(0, std::memory_order_relaxed);
    f->cv.waiters.store(0, std::memory_order_relaxed);
}

} // namespace

int64_t sys_event_flag_create(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    const uint32_t attr = lo32(ctx->gpr[4]);
    const uint64_t init = ctx->gpr[5];
    host_critical_section* tl = table_lock();
    // Table lock first, then the slot's lock. Destroy uses the same order; taking them the other
    // way round in one place could deadlock.
    host_cs_enter(tl);
    const int32_t slot = lv2_lowest_free_slot(LV2_EVENT_FLAG_COUNT, active);
    if (slot < 0) {
        host_cs_leave(tl);
        return lv2_error(LV2_EAGAIN);
    }
    lv2_event_flag* f = &g_sys_event_flags[slot];
    // The host objects stay as they are: a waiter woken by an earlier destroy may
    // still be on its way out of them.
    host_cs_enter(&f->cs);
    f->protocol = attr ? vm_checked_load32(attr) : 0;
    f->type = attr ? vm_checked_load32(attr + 4) : 0;
    if (attr)
        vm_checked_load_bytes(f->name, attr + 8, sizeof f->name);
    else
        std::memset(f->name, 0, sizeof f->name);
    f->pattern = init;
    // Create raises the generation as well as destroy. A waiter that went to sleep at generation 1
    // finds 3 after a destroy and a new create, so the active slot is not mistaken for its old
    // flag.
    f->generation.fetch_add(1, std::memory_order_relaxed);
    // Stored last and with release: the ID checks read it without a lock and must not see a slot
    // whose fields are half written.
    f->active.store(1, std::memory_order_release);
    // Name and type are copied out for the log line while the locks are held, since another thread
    // may destroy and refill the slot once they are left.
    char name[9];
    printable_name(f->name, name);
    const uint32_t type = f->type;
    host_cs_leave(&f->cs);
    host_cs_leave(tl);

    const uint32_t id = lv2_id_of_slot(static_cast<uint32_t>(slot));
    lv2_store_id(out, id);
    host_log(lv2_log_evt, "flag_create id=%u name=\"%s\" init=0x%llX type=%u\n", id, name,
             static_cast<unsigned long long>(init), type);
    return 0;
}

int64_t sys_event_flag_destroy(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    if (id == 0 || id > LV2_EVENT_FLAG_COUNT)
        return lv2_error(LV2_ESRCH);
    lv2_event_flag* f = &g_sys_event_flags[id - 1];
    host_critical_section* tl = table_lock();
    host_cs_enter(tl);
    // Tested under the table lock, so of two threads destroying the same ID one succeeds and the
    // other gets ESRCH.
    if (!f->active.load(std::memory_order_relaxed)) {
        host_cs_leave(tl);
        return lv2_error(LV2_ESRCH);
    }
    // Waiters are woken and leave with "no such object"; the host objects are
    // kept, so none of them touches anything freed on the way out.
    host_cs_enter(&f->cs);
    f->active.store(0, std::memory_order_release);
    f->generation.fetch_add(1, std::memory_order_relaxed);
    host_cond_broadcast(&f->cv);
    host_cs_leave(&f->cs);
    host_cs_leave(tl);
    return 0;
}

// The pattern, the callback and the broadcast share one hold of the slot's lock. A woken waiter
// has to take that lock again before it can return, so whatever the callback writes is in place by
// then. The log line comes before the ID check and so also shows sets on unknown flags.
int64_t sys_event_flag_set_then(uint32_t id, uint64_t bits, void (*then)(void* arg), void* arg)
{
    if (s_evf.set.take())
        host_log(lv2_log_evt, "flag_set(flag=%u bits=0x%llX)\n", id, static_cast<unsigned long long>(bits));
    lv2_event_flag* f = lookup(id);
    if (!f)
        return lv2_error(LV2_ESRCH);
    host_cs_enter(&f->cs);
    f->pattern |= bits;
    if (then)
        then(arg);
    host_cond_broadcast(&f->cv);
    host_cs_leave(&f->cs);
    return 0;
}

int64_t sys_event_flag_set(ppu_context* ctx)
{
    return sys_event_flag_set_then(lo32(ctx->gpr[3]), ctx->gpr[4], nullptr, nullptr);
}

int64_t sys_event_flag_clear(ppu_context* ctx)
{
    lv2_event_flag* f = lookup(lo32(ctx->gpr[3]));
    if (!f)
        return lv2_error(LV2_ESRCH);
    host_cs_enter(&f->cs);
    // The argument is a mask of bits to keep: pattern 0xF with an argument of 0xE leaves 0xE,
    // which clears bit 0. No waiter is woken, as removing bits cannot satisfy one.
    f->pattern &= ctx->gpr[4];
    host_cs_leave(&f->cs);
    return 0;
}

int64_t sys_event_flag_get(ppu_context* ctx)
{
    lv2_event_flag* f = lookup(lo32(ctx->gpr[3]));
    if (!f)
        return lv2_error(LV2_ESRCH);
    host_cs_enter(&f->cs);
    // The value is taken under the lock and written to guest memory after it, so a guest access
    // never happens with the lock held.
    const uint64_t pattern = f->pattern;
    host_cs_leave(&f->cs);
    vm_plain_result64(lo32(ctx->gpr[4]), pattern);
    return 0;
}

// Tests the condition once and never sleeps. The pattern goes out as it was before any clearing,
// and it is also written when the answer is EBUSY.
int64_t sys_event_flag_trywait(ppu_context* ctx)
{
    lv2_event_flag* f = lookup(lo32(ctx->gpr[3]));
    if (!f)
        return lv2_error(LV2_ESRCH);
    const uint64_t bits = ctx->gpr[4];
    const uint32_t mode = lo32(ctx->gpr[5]);
    host_cs_enter(&f->cs);
    const uint64_t before = f->pattern;
    const bool met = satisfied(before, bits, mode);
    if (met)
        apply_clear(f, bits, mode);
    host_cs_leave(&f->cs);
    vm_plain_result64(lo32(ctx->gpr[6]), before);
    return met ? 0 : lv2_error(LV2_EBUSY);
}

// Blocks until the flag's bits meet the condition, the timeout runs out or the flag is destroyed.
// Zero bits, a bad ID and an inactive flag are answered before the wait loop. The loop tests the
// condition before it looks at the clock, so a set that arrives together with the deadline still
// counts as success.
int64_t sys_event_flag_wait(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint64_t bits = ctx->gpr[4];
    const uint32_t mode = lo32(ctx->gpr[5]);
    const uint32_t out = lo32(ctx->gpr[6]);
    uint64_t timeout = ctx->gpr[7];
    // Caps the value before the deadline is computed from it. A timeout of 0 means no limit and
    // has no deadline, so the loop must test the timeout and not the deadline.
    if (timeout > LV2_DEADLINE_MAX_US)
        timeout = LV2_DEADLINE_MAX_US;
    // The whole timeout counts from the call, once: a wake-up that does not
    // satisfy the wait goes back to sleep for what is left, not for a new period.
    const uint64_t deadline = timeout ? lv2_usec_deadline(timeout) : 0;

    ppu_thread_note_block(ctx->tid);
    // The counter stops growing once it reaches 40. Waits 0 to 29 write both lines below, waits 30
    // to 39 only the second, and later ones neither.
    const uint32_t n = s_evf.wait.load(std::memory_order_relaxed) < kWaitTimeoutLogs
                           ? s_evf.wait.fetch_add(1, std::memory_order_relaxed)
                           : kWaitTimeoutLogs;
    if (n < kWaitModeLogs)
        host_log(lv2_log_wait, "event_flag_wait(flag=%u pat=0x%llX mode=%u)\n", id,
                 static_cast<unsigned long long>(bits), mode);
    if (n < kWaitTimeoutLogs)
        host_log(lv2_log_wait, "event_flag_wait(flag=%u bits=0x%llX timeout=%llu)\n", id,
                 static_cast<unsigned long long>(bits), static_cast<unsigned long long>(ctx->gpr[7]));

    if (bits == 0)
        return completion_shim(ctx, id);

    if (id == 0 || id > LV2_EVENT_FLAG_COUNT) {
        if (s_evf.out_of_range.take())
            host_log(lv2_log_evt, "flag_wait flag=%u OUT-OF-RANGE (max=%d) -> ESRCH\n", id,
                     static_cast<int>(LV2_EVENT_FLAG_COUNT));
        return lv2_error(LV2_ESRCH);
    }
    lv2_event_flag* f = &g_sys_event_flags[id - 1];
    if (!f->active.load(std::memory_order_acquire)) {
        if (s_sw.ok_if_missing.on()) {
            if (s_evf.ok_if_missing.take())
                host_log(lv2_log_evt, "PS3_EVF_OK_IF_MISSING: flag=%u -> return CELL_OK (break spin)\n", id);
            // The wanted bits are reported as if they had been the pattern; the slot itself is not
            // changed.
            vm_plain_result64(out, bits);
            return 0;
        }
        if (s_evf.not_active.take())
            report_not_active(ctx, id);
        host_sleep_ns(0);
        return lv2_error(LV2_ESRCH);
    }

    // The pattern is read under a short hold of its own so that the log call runs without the
    // lock. The condition has not been tested yet, so the line can also precede a wait that
    // returns at once.
    if (s_evf.block.take()) {
        host_cs_enter(&f->cs);
        const uint64_t pattern = f->pattern;
        host_cs_leave(&f->cs);
        host_log(lv2_log_evt, "flag_wait flag=%u ACTIVE, pattern=0x%llX awaiting bits=0x%llX -> BLOCK\n", id,
                 static_cast<unsigned long long>(pattern), static_cast<unsigned long long>(bits));
    }

    host_cs_enter(&f->cs);
    // The flag this wait belongs to; a destroy (and any later create) of the
    // slot changes the generation.
    const uint32_t gen = f->generation.load(std::memory_order_relaxed);
    // Read again under the lock, because the flag may have been destroyed since the check above.
    bool alive = f->active.load(std::memory_order_relaxed) != 0;
    if (alive && !satisfied(f->pattern, bits, mode) && s_sw.force.on()) {
        // Bits is nonzero here, the zero case having left earlier, so adding them meets an AND and
        // an OR wait alike and the loop below is skipped.
        f->pattern |= bits;
        if (s_evf.force.take())
            host_log(lv2_log_evt, "PS3_EVF_FORCE: force-satisfy flag=%u bits=0x%llX mode=%u\n", id,
                     static_cast<unsigned long long>(bits), mode);
    }

    bool timed_out = false;
    while (alive && !satisfied(f->pattern, bits, mode)) {
        if (timeout == 0) {
            host_cond_wait_cs(&f->cv, &f->cs, -1);
        } else if (timeout > 999) {
            // Computed anew on each pass: with a 5000 us timeout, a wake-up after 2000 us that
            // does not help leaves about 3000 us for the next sleep.
            const uint64_t left = lv2_deadline_remaining_us(deadline);
            if (left == 0) {
                timed_out = true;
                break;
            }
            host_cond_wait_cs(&f->cv, &f->cs, static_cast<int64_t>(left));
        } else {
            if (lv2_deadline_passed(deadline)) {
                timed_out = true;
                break;
            }
            // Timeouts of 1 to 999 us poll instead of sleeping on the condition variable. The lock
            // has to be left between two tests, or no setter could ever change the pattern.
            host_cs_leave(&f->cs);
            host_sleep_ns(0);
            host_cs_enter(&f->cs);
        }
        // Both tests are needed: active alone would accept a new flag created in the same slot
        // while this thread slept.
        alive = f->active.load(std::memory_order_relaxed) != 0 &&
                f->generation.load(std::memory_order_relaxed) == gen;
    }

    if (!alive) {
        host_cs_leave(&f->cs);
        return lv2_error(LV2_ESRCH);
    }
    // Taken before clearing, so the caller sees the bits that ended its wait. After a timeout the
    // current pattern is still reported, but nothing is cleared.
    const uint64_t before = f->pattern;
    if (!timed_out)
        apply_clear(f, bits, mode);
    host_cs_leave(&f->cs);
    vm_plain_result64(out, before);
    return timed_out ? lv2_error(LV2_ETIMEDOUT) : 0;
}

int64_t sys_event_flag_create_host(uint32_t id_out, uint32_t attr)
{
    ppu_context scratch;
    // Create reads r3, r4 and r5 and nothing else of the context, so a zeroed one is enough. Any
    // further register it came to use would be 0 here.
    std::memset(&scratch, 0, sizeof scratch);
    scratch.gpr[3] = id_out;
    scratch.gpr[4] = attr;
    return sys_event_flag_create(&scratch);
}

void zarn_wake_all_event_flags()
{
    for (lv2_event_flag& f : g_sys_event_flags) {
        if (!f.active.load(std::memory_order_acquire))
            continue;
        host_cs_enter(&f.cs);
        // Tested again under the lock, since a destroy may have run after the quick check above.
        if (f.active.load(std::memory_order_relaxed)) {
            // All ones meets any nonzero bits in either mode. The pattern is not restored
            // afterwards, so later waits pass as well until something clears it.
            f.pattern = ~0ull;
            host_cond_broadcast(&f.cv);
        }
        host_cs_leave(&f.cs);
    }
}

namespace {

// No thread uses the table yet: start-up, or a test between runs.
void event_flag_table_reset()
{
    for (lv2_event_flag& f : g_sys_event_flags)
        reset_slot(&f);
    // The wait counter is a plain atomic and not one of the line limiters, so it is reset apart
    // from the list below.
    s_evf.wait.store(0, std::memory_order_relaxed);
    for (host_log_first* lines : {&s_evf.set, &s_evf.shim, &s_evf.out_of_range, &s_evf.ok_if_missing,
                                  &s_evf.not_active, &s_evf.block, &s_evf.force})
        lines->reset();
}

} // namespace

HOST_STATE_UNIT(lv2_event_flag, host_floor::lv2, event_flag_table_reset);

void sys_event_flag_init(lv2_syscall_fn* table)
{
    table[82] = sys_event_flag_create;
    table[83] = sys_event_flag_destroy;
    table[85] = sys_event_flag_wait;
    table[86] = sys_event_flag_trywait;
    table[87] = sys_event_flag_set;
    table[118] = sys_event_flag_clear;
    table[139] = sys_event_flag_get;
}
