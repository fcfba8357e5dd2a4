// Job chains, the title-facing side: attributes, creation and the registry,
// job guards, run and kick, shutdown and join, and the watchdog's dump. The
// guest chain object is never read or written: its address keys a slot.
//
// The registry, the guard table and the exception table are changed under
// their locks; every slot field the chain thread and the watchdog read is
// atomic.
#include "runtime/spurs/spurs_job_chain.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/spurs/spurs_jc_internal.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct jc_switches {
    host_switch reclaim{"JC_RECLAIM", host_switch_kind::flag, host_floor::spurs, "on",
                        "job-chain slots are freed by Join after a shutdown ('0': 32 slots, never freed)"};
    host_switch reg_cap{"JC_REG_CAP", host_switch_kind::integer, host_floor::spurs, "",
                        "lowers the number of usable job-chain registry slots"};
    // A start with this switch on is still counted and logged; jc_start returns before it touches
    // the run state, so no thread is made and a later Join has nothing new to wait for.
    host_switch no_jobchain{"PS3_NO_JOBCHAIN", host_switch_kind::flag, host_floor::spurs, "off",
                            "Run and Kick of a job chain start nothing"};
};
HOST_SWITCHES(jc_switches) s_sw;

// home_slot yields 0 to 65535 and indexes the guard table without a range check, so this must not
// go below 65536.
constexpr uint32_t k_hash_slots = 65536;
// Chains that can have an exception handler at one time; a 33rd distinct chain is refused with
// 0x80410A04.
constexpr uint32_t k_exc_entries = 32;
constexpr uint32_t k_chain_stack = 64u << 20;   // jobs put a 260 KiB context and the depth guard's reserve on it

// One chain's exception handler and its argument. jc 0 marks a free entry, so a zero chain must be
// refused before the table is searched.
struct exc_entry {
    uint32_t jc, handler, arg;
};

// Each number is how many times that message is printed before it goes quiet; jc_registry_reset
// gives the full counts back.
struct jc_logs {
    host_log_first create{3};
    host_log_first create_wa{3};
    host_log_first create_wa_note{1};
    host_log_first shutdown{8};
    host_log_first join{8};
    host_log_first freed{4};
    host_log_first get_error{8};
    host_log_first exc{4};
    host_log_first notify{8};
};

// The unit's state in one object. Each of the three locks covers its own part, and no function
// here takes one while it holds another, so there is no lock order to keep.
struct jc_registry {
    host_critical_section lock;          // slots' keys, the high-water mark
    jc_slot slots[JC_SLOTS];
    // The SPURS instance of the latest Create call. Both Create handlers store it before they call
    // jc_register, which copies it into the slot, so that order matters.
    std::atomic<uint32_t> last_spurs;
    // Lets jc_owner_of stop early. It does not shrink when Join frees a slot, so it stays an upper
    // bound on the slots in use until the unit is reset.
    std::atomic<uint32_t> top;           // one past the highest slot ever registered
    std::atomic<int64_t> full_count;
    int32_t high_water;
    host_critical_section guard_lock;    // the guard table and its index
    jc_guard guards[JC_GUARDS];
    // Guards entered so far. They are not removed one by one, so each entry below this number is
    // in use until the unit is reset.
    uint32_t guard_n;
    // Open-addressing index into guards: 0 is an empty cell, any other value is the guard's
    // position plus one, so guards[0] is stored as 1.
    int32_t guard_hash[k_hash_slots];
    host_critical_section exc_lock;
    exc_entry exc[k_exc_entries];
    jc_logs logs;
};
jc_registry s_reg;


// Guest arguments arrive in 64-bit registers; the addresses and counts used here are their low 32
// bits.
uint32_t lo(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// How far a registration may search. With reclaim off the limit is 32. JC_REG_CAP can lower the
// limit but not raise it: with reclaim off a cap of 8 gives 8, while 40, 0 or a negative value
// leaves 32. Lookups and Join scan past this limit, so a lower cap hides no registered chain.
uint32_t usable_slots()
{
    uint32_t n = jc_reclaim_on() ? JC_SLOTS : 32;
    int64_t cap = 0;
    if (s_sw.reg_cap.decimal(&cap) && cap > 0 && cap < n)
        n = static_cast<uint32_t>(cap);
    return n;
}

// Multiplicative hash of the 128-byte block number, keeping the upper 16 bits of the 32-bit
// product. Address 0x80 is block 1 and gives 0x9E37; address 0x100 is block 2, whose product wraps
// to 0x3C6EF362 and gives 0x3C6E. Addresses within one block share a home cell and are told apart
// by probing.
uint32_t home_slot(uint32_t address)
{
    return static_cast<uint32_t>((uint64_t((address / 128) * 0x9E3779B1u) & 0xFFFFFFFFu) >> 16);
}

// The guard's entry, the guard lock held.
jc_guard* guard_lookup_locked(uint32_t address)
{
    uint32_t h = home_slot(address);
    // Linear probing from the home cell. Entries go into the first empty cell and are not cleared
    // singly, so an empty cell proves that the guard was not entered. The probe count ends the
    // search even if no cell is empty.
    for (uint32_t probe = 0; probe < k_hash_slots; ++probe, h = (h + 1) % k_hash_slots) {
        const int32_t e = s_reg.guard_hash[h];
        if (e == 0)
            return nullptr;
        if (s_reg.guards[e - 1].address.load() == address)
            return &s_reg.guards[e - 1];
    }
    return nullptr;
}

// Copies a guest string for a log line, cut to n - 1 characters, and returns "-" for address 0.
// Each byte is checked by itself, so a string that runs into unreadable memory ends there. The
// view points into buf and must not outlive it.
std::string_view name_text(uint32_t ea, char* buf, size_t n)
{
    if (ea == 0)
        return "-";
    size_t i = 0;
    for (; i + 1 < n; ++i) {
        const uint8_t* p = vm_span(uint64_t(ea) + i, 1);
        if (!p || !*p)
            break;
        buf[i] = static_cast<char>(*p);
    }
    buf[i] = 0;
    return buf;
}

// Enters a chain: the first slot that is free or holds the same chain. False
// when the usable registry is full.
bool jc_register(uint32_t jc, uint32_t entry, uint32_t size_desc, uint32_t max_grab, const char* caller)
{
    const uint32_t usable = usable_slots();
    host_cs_hold hold(&s_reg.lock);
    jc_slot* slot = nullptr;
    for (uint32_t i = 0; i < usable && !slot; ++i) {
        const uint32_t key = s_reg.slots[i].jc.load();
        if (key == 0 || key == jc)
            slot = &s_reg.slots[i];
    }
    if (!slot) {
        const int64_t n = s_reg.full_count.fetch_add(1) + 1;
        host_log(k_log_cell_spurs, "%s(jc=0x%08X): registry full (%d slots, #%ld) -- this chain will NOT run\n", caller,
                 jc, static_cast<int32_t>(usable), static_cast<long>(n));
        return false;
    }
    slot->commands.store(entry);
    slot->size_desc.store(size_desc);
    slot->max_grab.store(max_grab);
    slot->runs.store(0);
    slot->spurs.store(s_reg.last_spurs.load());
    // The key goes in last, with release: a reader that finds it with an acquire load also sees
    // the commands, sizes and owner stored above.
    slot->jc.store(jc, std::memory_order_release);
    const uint32_t index = static_cast<uint32_t>(slot - s_reg.slots);
    if (index + 1 > s_reg.top.load())
        s_reg.top.store(index + 1, std::memory_order_release);
    // Counts over all slots, not just the usable ones. Only a new maximum of 24 or more is logged,
    // so a steady number of chains adds no lines.
    int32_t live = 0;
    for (const jc_slot& s : s_reg.slots)
        live += s.jc.load() != 0;
    if (live > s_reg.high_water) {
        s_reg.high_water = live;
        if (live > 23)
            host_log(k_log_cell_spurs, "job chain registry high-water: %d live\n", live);
    }
    return true;
}

// Finds a chain without the registry lock, through the acquire load of its key. Chain 0 is refused
// first because it would match a free slot. The index is written only on success.
jc_slot* lowest_slot_of(uint32_t jc, uint32_t* index)
{
    if (jc == 0)
        return nullptr;
    for (uint32_t i = 0; i < JC_SLOTS; ++i)
        if (s_reg.slots[i].jc.load(std::memory_order_acquire) == jc) {
            if (index)
                *index = i;
            return &s_reg.slots[i];
        }
    return nullptr;
}

// Shared by Run and Kick, which differ only in the name logged. It counts the start, then moves
// the run state from idle to walking by compare-and-swap. Only the caller that makes this change
// creates a thread, so two starts at the same moment cannot give one slot two threads.
void jc_start(uint32_t jc, const char* caller)
{
    uint32_t index = 0;
    jc_slot* slot = lowest_slot_of(jc, &index);
    if (!slot) {
        host_log(k_log_cell_spurs, "%s(jc=0x%08X) -- UNKNOWN chain (no Create seen)\n", caller, jc);
        return;
    }
    const int32_t run = slot->runs.fetch_add(1) + 1;
    // jc_register sets runs to 0, so the first three starts after each Create are logged together
    // with their commands.
    if (run <= 3) {
        host_log(k_log_cell_spurs, "%s(jc=0x%08X) run#%d entry=0x%08X\n", caller, jc, run, slot->commands.load());
        jc_list_commands(caller, slot->commands.load());
    }
    if (jc_no_jobchain() || slot->commands.load() == 0)
        return;
    for (;;) {
        uint32_t s = slot->run.load(std::memory_order_acquire);
        if (s == JC_RUN_WALKING || s == JC_RUN_ENDING_RESTART)
            return;   // a walking chain notices new commands itself
        if (s == JC_RUN_ENDING) {
            // The thread has decided to end: it runs this start once it has.
            if (slot->run.compare_exchange_weak(s, JC_RUN_ENDING_RESTART, std::memory_order_acq_rel))
                return;
            // The exchange fails if the thread moved on meanwhile; the next turn loads the state
            // afresh and may then start a new thread.
            continue;
        }
        if (slot->run.compare_exchange_weak(s, JC_RUN_WALKING, std::memory_order_acq_rel))
            break;
    }
    // The previous thread can still have live set after the state went idle. Waiting for it to
    // drop before live is raised again keeps the two runs apart.
    if (jc_reclaim_on())
        while (slot->live.load(std::memory_order_acquire))
            host_sleep_ns(0);
    // All three are set before the thread exists: a stop left from an earlier shutdown would apply
    // to the new walk, and an event left set would not hold a Join in its wait.
    slot->stop.store(0);
    slot->live.store(1);
    host_event_reset(&slot->done);
    host_thread_options opt;
    opt.stack_size = k_chain_stack;
    char name[32];
    std::snprintf(name, sizeof name, "spurs jc %u", index);
    opt.name = name;
    host_thread* t = host_thread_create(jc_thread_main, reinterpret_cast<void*>(uintptr_t(index)), opt);
    if (!t) {
        // Undoes the start. live and run are put back before the event is set, so a Join woken by
        // it finds both idle and returns. A later Run can try again.
        slot->live.store(0);
        slot->run.store(JC_RUN_IDLE, std::memory_order_release);
        host_event_set(&slot->done);
        return;
    }
    // The handle is dropped at once, because nobody joins this thread: Join follows it through
    // run, live and done.
    host_thread_close(t);
}

// The order of the names has to follow the numbers of the walk states; 1 gives PARKED, and a value
// outside 0 to 4 gives "?" instead of reading past the table.
const char* state_name(int32_t s)
{
    static const char* const k_names[] = {"walk", "PARKED", "GUARD", "barrier", "done"};
    return s >= 0 && s <= 4 ? k_names[s] : "?";
}

} // namespace

jc_slot* jc_slot_at(uint32_t slot)
{
    return slot < JC_SLOTS ? &s_reg.slots[slot] : nullptr;
}

// Returns the SPURS instance copied in at the chain's Create, or 0 for chain 0 and for an unknown
// one. The loop goes on after a match, so if several slots hold the chain the highest one answers.
uint32_t jc_owner_of(uint32_t jc)
{
    uint32_t owner = 0;
    const uint32_t top = s_reg.top.load(std::memory_order_acquire);
    for (uint32_t i = 0; jc && i < top; ++i)
        if (s_reg.slots[i].jc.load(std::memory_order_acquire) == jc)
            owner = s_reg.slots[i].spurs.load(std::memory_order_relaxed);
    return owner;
}

// The pointer stays usable after the lock is released, because a guard keeps its table entry until
// the unit is reset.
jc_guard* jc_guard_find(uint32_t address)
{
    host_cs_hold hold(&s_reg.guard_lock);
    return guard_lookup_locked(address);
}

// Takes one round of notifications if enough have come in: with reset 3 and pending 4 it passes
// and leaves 1 for the next round; with pending 2 it returns false and changes nothing.
bool jc_guard_try_pass(jc_guard* g)
{
    const int32_t reset = static_cast<int32_t>(g->reset.load(std::memory_order_acquire));
    int32_t p = g->pending.load(std::memory_order_acquire);
    while (p >= reset) {
        // Of two callers racing for one round, one wins the exchange. The other gets the current
        // pending value in p and tests it again.
        if (g->pending.compare_exchange_weak(p, p - reset, std::memory_order_acq_rel)) {
            // The guest word shows count: set together under the guard lock,
            // as Notify and Reset do.
            host_cs_hold hold(&s_reg.guard_lock);
            if (g->auto_reset.load()) {
                g->count.store(static_cast<uint32_t>(reset));
            } else {
                // Without auto-reset the guard stays open: pending is at least 0, so a reset of 0
                // lets later tests pass until the guard is initialised again.
                g->reset.store(0);
                g->count.store(0);
            }
            vm_rt_checked32(g->address.load(), g->count.load());
            return true;
        }
    }
    return false;
}

// Only a value that starts with '0' turns reclaim off; the word "off" leaves it on.
bool jc_reclaim_on()
{
    return s_sw.reclaim.first_char() != '0';
}

bool jc_no_jobchain()
{
    return s_sw.no_jobchain.on();
}

// Prints at most 16 eight-byte commands and stops after the first zero one. Nothing is read for an
// entry of 0 or from 0x10000000 up. The text is gathered first and written with one call, so the
// list stays together.
void jc_list_commands(const char* what, uint32_t entry)
{
    if (entry == 0 || entry >= 0x10000000)
        return;
    std::string line = std::string("[cellSpurs] ") + what;
    char buf[64];
    std::snprintf(buf, sizeof buf, " chain@0x%08X commands:", entry);
    line += buf;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint64_t cmd = vm_checked_load64(entry + 8 * i);
        std::snprintf(buf, sizeof buf, "\n    [%2u] 0x%016llX", i, static_cast<unsigned long long>(cmd));
        line += buf;
        if (cmd == 0) {
            line += " (halt/empty)";
            break;
        }
    }
    line += "\n";
    host_log_raw(host_log_stream::err, "%s", line.c_str());
}

SPURS_JC_HANDLER(_cellSpursJobChainAttributeInitialize)
{
    const uint32_t attr = lo(r5);
    if (attr == 0)
        return SPURS_JOB_ENULL;
    // Without a priority table the record gets eight zero bytes.
    uint8_t prio[8] = {};
    if (lo(r9))
        vm_checked_load_bytes(prio, lo(r9), 8);
    // The record is built here and stored with one call, whose failure is reported as ENULL.
    // cellSpursCreateJobChainWithAttribute reads back the entry at +0x08, the big-endian halfwords
    // at +0x0C and +0x0E and the name address at +0x34, which starts as 0. A descriptor size of
    // 0x0140 is written as the bytes 01 40.
    uint8_t rec[0x38] = {};
    vm_put_be32(rec + 0x00, lo(r3));
    vm_put_be32(rec + 0x04, lo(r4));
    vm_put_be32(rec + 0x08, lo(r6));
    rec[0x0C] = static_cast<uint8_t>(lo(r7) >> 8);
    rec[0x0D] = static_cast<uint8_t>(lo(r7));
    rec[0x0E] = static_cast<uint8_t>(lo(r8) >> 8);
    rec[0x0F] = static_cast<uint8_t>(lo(r8));
    std::memcpy(rec + 0x10, prio, 8);
    vm_put_be32(rec + 0x18, lo(r10));
    if (!vm_rt_checked_store_bytes(attr, rec, sizeof rec))
        return SPURS_JOB_ENULL;
    host_log(k_log_cell_spurs, "_JobChainAttributeInitialize(attr=0x%08X entry=0x%08X sizeDesc=%u maxGrab=%u maxCont=%u)\n",
             attr, lo(r6), lo(r7) & 0xFFFF, lo(r8) & 0xFFFF, lo(r10));
    return 0;
}

SPURS_JC_HANDLER(cellSpursJobChainAttributeSetName)
{
    const uint32_t attr = lo(r3);
    if (attr == 0)
        return SPURS_JOB_ENULL;
    // Stores the address of the string, not its text. Create reads the text again for its log
    // line, so the string has to stay in place until then.
    vm_rt_checked32(attr + 0x34, lo(r4));
    char buf[64];
    const std::string_view name = name_text(lo(r4), buf, sizeof buf);
    host_log(k_log_cell_spurs, "JobChainAttributeSetName(attr=0x%08X name=%.*s)\n", attr,
             static_cast<int>(name.size()), name.data());
    return 0;
}

SPURS_JC_HANDLER(cellSpursCreateJobChainWithAttribute)
{
    const uint32_t spurs = lo(r3), jc = lo(r4), attr = lo(r5);
    if (!spurs || !jc || !attr)
        return SPURS_JOB_ENULL;
    const uint32_t entry = vm_checked_load32(attr + 0x08);
    const uint8_t* p = vm_span(attr + 0x0C, 4);
    const uint32_t size_desc = p ? vm_be16_at(p) : 0;
    const uint32_t max_grab = p ? vm_be16_at(p + 2) : 0;
    const uint32_t name_ea = vm_checked_load32(attr + 0x34);
    // The first three calls dump 16 raw words of the attribute and the command list, the fourth
    // prints the note, and later ones print just the line below.
    if (s_reg.logs.create_wa.take()) {
        std::string line;
        char buf[64];
        std::snprintf(buf, sizeof buf, "[cellSpurs] CreateJobChainWA jc=0x%08X attr=0x%08X raw:", jc, attr);
        line += buf;
        for (uint32_t i = 0; i < 16; ++i) {
            if (i % 4 == 0) {
                std::snprintf(buf, sizeof buf, "\n    +%02X:", i * 4);
                line += buf;
            }
            std::snprintf(buf, sizeof buf, " %08X", vm_checked_load32(attr + 4 * i));
            line += buf;
        }
        line += "\n";
        host_log_raw(host_log_stream::err, "%s", line.c_str());
        jc_list_commands("CreateJobChainWA", entry);
    } else if (s_reg.logs.create_wa_note.take()) {
        host_log(k_log_cell_spurs, "CreateJobChainWA raw dumps suppressed from here\n");
    }
    char buf[64];
    const std::string_view name = name_text(name_ea, buf, sizeof buf);
    host_log(k_log_cell_spurs, "CreateJobChainWithAttribute(jc=0x%08X entry=0x%08X sizeDesc=%u maxGrab=%u name=%.*s)\n",
             jc, entry, size_desc, max_grab, static_cast<int>(name.size()), name.data());
    s_reg.last_spurs.store(spurs);
    return jc_register(jc, entry, size_desc, max_grab, "CreateJobChainWithAttribute") ? 0 : SPURS_JOB_ENOMEM;
}

SPURS_JC_HANDLER(cellSpursCreateJobChain)
{
    const uint32_t jc = lo(r4);
    if (!jc)
        return SPURS_JOB_ENULL;
    (void)r8;
    if (s_reg.logs.create.take()) {
        host_log(k_log_cell_spurs,
                 "CreateJobChain(jc=0x%08X entry=0x%08X sizeDesc=%u maxGrab=%u maxCont=%u autoReq=%u)\n", jc, lo(r5),
                 lo(r6) & 0xFFFF, lo(r7) & 0xFFFF, lo(r9), lo(r10));
        jc_list_commands("CreateJobChain", lo(r5));
    }
    s_reg.last_spurs.store(lo(r3));
    // The sizes are cut to 16 bits, as the attribute's halfwords are: 0x10100 is registered as
    // 0x100.
    return jc_register(jc, lo(r5), lo(r6) & 0xFFFF, lo(r7) & 0xFFFF, "CreateJobChain") ? 0 : SPURS_JOB_ENOMEM;
}

// Enters a guard or, if its address is known, sets the existing entry again, so repeated calls use
// no more of the table. ENOMEM comes once JC_GUARDS distinct guards exist. The entry and the guest
// word change under one hold of the guard lock, so Notify finds no half-set guard. The chain in r3
// is only logged.
SPURS_JC_HANDLER(cellSpursJobGuardInitialize)
{
    const uint32_t guard = lo(r4), notify = lo(r5);
    if (guard == 0)
        return SPURS_JOB_ENULL;
    {
        host_cs_hold hold(&s_reg.guard_lock);
        jc_guard* g = guard_lookup_locked(guard);
        if (!g) {
            if (s_reg.guard_n >= JC_GUARDS)
                return SPURS_JOB_ENOMEM;
            g = &s_reg.guards[s_reg.guard_n];
            const int32_t entry = static_cast<int32_t>(++s_reg.guard_n);
            uint32_t h = home_slot(guard);
            // The lookup above found nothing, so the first empty cell from the home cell is where
            // later lookups will arrive.
            while (s_reg.guard_hash[h] != 0)
                h = (h + 1) % k_hash_slots;
            g->address.store(guard);
            s_reg.guard_hash[h] = entry;
        }
        g->count.store(notify);
        g->reset.store(notify);
        g->pending.store(0);
        g->auto_reset.store(static_cast<int32_t>(lo(r7)));
        g->valid.store(1, std::memory_order_release);
        vm_rt_checked32(guard, notify);
    }
    host_log(k_log_cell_spurs, "JobGuardInitialize(guard=0x%08X chain=0x%08X notify=%u autoReset=%u)\n", guard, lo(r3),
             notify, lo(r7));
    return 0;
}

SPURS_JC_HANDLER(cellSpursJobGuardNotify)
{
    const uint32_t guard = lo(r3);
    jc_guard* g = jc_guard_find(guard);
    if (!g) {
        host_log(k_log_cell_spurs, "JobGuardNotify(0x%08X) -- unknown guard\n", guard);
        return SPURS_JOB_ESRCH;
    }
    uint32_t remaining;
    {
        host_cs_hold hold(&s_reg.guard_lock);
        const int32_t old = g->pending.fetch_add(1, std::memory_order_acq_rel);
        // Computed in 64 bits and clamped at 0: with reset 3 and one earlier notification, 3 - 2
        // leaves 1. Notifications beyond the reset show as 0 remaining but stay in pending.
        const int64_t left = int64_t(g->reset.load()) - (int64_t(old) + 1);
        remaining = left > 0 ? static_cast<uint32_t>(left) : 0;
        g->count.store(remaining);
        vm_rt_checked32(guard, remaining);
    }
    // Called after the guard lock is released, since a chain that wakes for this guard needs the
    // same lock in jc_guard_try_pass.
    jc_kick();
    if (s_reg.logs.notify.take())
        host_log(k_log_cell_spurs, "JobGuardNotify(0x%08X) -> %u remaining\n", guard, remaining);
    return 0;
}

SPURS_JC_HANDLER(cellSpursJobGuardReset)
{
    host_cs_hold hold(&s_reg.guard_lock);
    jc_guard* g = guard_lookup_locked(lo(r3));
    if (!g)
        return SPURS_JOB_ESRCH;
    g->count.store(g->reset.load());
    vm_rt_checked32(lo(r3), g->count.load());
    return 0;
}

SPURS_JC_HANDLER(cellSpursRunJobChain)
{
    jc_start(lo(r3), "RunJobChain");
    return 0;
}

SPURS_JC_HANDLER(cellSpursKickJobChain)
{
    jc_start(lo(r3), "KickJobChain");
    return 0;
}

// Raises the flag and returns; it neither waits nor frees, and an unknown chain gets 0 too. Join
// frees a slot only if the flag is still set by then, and a start that creates a thread clears it.
SPURS_JC_HANDLER(cellSpursShutdownJobChain)
{
    if (jc_slot* slot = lowest_slot_of(lo(r3), nullptr))
        slot->stop.store(1, std::memory_order_release);
    if (s_reg.logs.shutdown.take())
        host_log(k_log_cell_spurs, "ShutdownJobChain(jc=0x%08X)\n", lo(r3));
    return 0;
}

SPURS_JC_HANDLER(cellSpursJoinJobChain)
{
    const uint32_t jc = lo(r3);
    if (s_reg.logs.join.take())
        host_log(k_log_cell_spurs, "JoinJobChain(jc=0x%08X)\n", jc);
    if (jc == 0)
        return 0;
    // The scan goes on past the first match: registration stops at the first free slot, so a chain
    // may hold more than one.
    for (uint32_t i = 0; i < JC_SLOTS; ++i) {
        jc_slot& s = s_reg.slots[i];
        if (s.jc.load(std::memory_order_acquire) != jc)
            continue;
        // The thread sets `done` after its last step; a later start resets it,
        // so the wait re-checks the run state.
        while (s.run.load(std::memory_order_acquire) != JC_RUN_IDLE || s.live.load(std::memory_order_acquire))
            host_event_wait(&s.done, 10000);
        // Without a shutdown before it, Join waits but keeps the slot, so the chain can be run
        // again without another Create.
        if (!jc_reclaim_on() || !s.stop.load())
            continue;
        host_cs_hold hold(&s_reg.lock);
        // Tested again under the registry lock: since the wait ended, another thread may have
        // freed the slot, given it to another chain or started this one.
        if (s.jc.load() == jc && s.run.load() == JC_RUN_IDLE) {
            if (s_reg.logs.freed.take())
                host_log(k_log_cell_spurs, "JoinJobChain(jc=0x%08X): slot %u freed\n", jc, i);
            s.commands.store(0);
            s.runs.store(0);
            s.stop.store(0);
            s.jc.store(0, std::memory_order_release);
        }
    }
    return 0;
}

SPURS_JC_HANDLER(cellSpursJobChainGetError)
{
    if (lo(r4))
        vm_rt_checked32(lo(r4), 0);
    if (s_reg.logs.get_error.take())
        host_log(k_log_cell_spurs, "JobChainGetError(jc=0x%08X)\n", lo(r3));
    return 0;
}

// Keeps one handler per chain: a known chain's entry is replaced, or cleared when the handler is
// 0. A chain of 0 and one off a 128-byte boundary each get their own code. Clearing a chain that
// has no entry succeeds.
SPURS_JC_HANDLER(cellSpursJobChainSetExceptionEventHandler)
{
    const uint32_t jc = lo(r3), handler = lo(r4), arg = lo(r5);
    if (s_reg.logs.exc.take())
        host_log(k_log_cell_spurs, "JobChainSetExceptionEventHandler(jc=0x%08X handler=0x%08X arg=0x%08X)\n", jc,
                 handler, arg);
    if (jc == 0)
        return 0x80410A11;
    if (jc & 127)
        return 0x80410A10;
    host_cs_hold hold(&s_reg.exc_lock);
    // The whole table is searched for the chain before a free entry is used, because a free entry
    // may lie ahead of the chain's own and would give it two.
    for (exc_entry& e : s_reg.exc)
        if (e.jc == jc) {
            e = handler ? exc_entry{jc, handler, arg} : exc_entry{0, 0, 0};
            return 0;
        }
    if (!handler)
        return 0;
    for (exc_entry& e : s_reg.exc)
        if (e.jc == 0) {
            e = {jc, handler, arg};
            return 0;
        }
    return 0x80410A04;
}

// Reads the slots without the registry lock, so a thread stuck while holding it cannot block the
// dump. The values in one line may therefore come from slightly different moments.
void spurs_wd_dump()
{
    int32_t registered = 0;
    for (uint32_t i = 0; i < JC_SLOTS; ++i) {
        const jc_slot& s = s_reg.slots[i];
        const uint32_t jc = s.jc.load();
        registered += jc != 0;
        // A slot whose key is already cleared is still shown while its thread is live.
        if (!jc && !s.live.load())
            continue;
        const uint32_t pc = s.pc.load();
        const int32_t state = s.state.load();
        std::string line;
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "[WATCHDOG]   jc slot %3u ea=0x%08X spurs=0x%08X runs=%d running=%ld live=%ld stop=%ld state=%s "
                      "pc=0x%08X cmd=0x%016llX",
                      i, jc, s.spurs.load(), s.runs.load(), static_cast<long>(s.run.load() != 0),
                      static_cast<long>(s.live.load()), static_cast<long>(s.stop.load()), state_name(state), pc,
                      static_cast<unsigned long long>(pc ? vm_checked_load64(pc) : 0));
        line += buf;
        if (state == JC_GUARD) {
            if (const jc_guard* g = jc_guard_find(s.guard.load())) {
                std::snprintf(buf, sizeof buf, " guard=0x%08X count=%u pending=%u reset=%u", s.guard.load(),
                              g->count.load(), static_cast<uint32_t>(g->pending.load()), g->reset.load());
                line += buf;
            }
        }
        line += "\n";
        host_log_raw(host_log_stream::err, "%s", line.c_str());
    }
    host_log_raw(host_log_stream::err,
                 "[WATCHDOG]   job chains registered: %d, Create calls refused (registry full): %ld, JC_RECLAIM=%d\n",
                 registered, static_cast<long>(s_reg.full_count.load()), jc_reclaim_on() ? 1 : 0);
}

namespace {

// Every chain thread has ended before this runs (the stop of the unit).
void jc_registry_stop()
{
    // A start recorded while a walk was ending clears stop again: keep asking.
    for (jc_slot& s : s_reg.slots)
        while (s.run.load() != JC_RUN_IDLE || s.live.load()) {
            s.stop.store(1);
            host_event_wait(&s.done, 10000);
        }
}

// Clears the slots without looking for threads, so jc_registry_stop has to run first: a walking
// thread would lose its run state and its chain.
void jc_registry_reset()
{
    {
        host_cs_hold hold(&s_reg.lock);
        for (jc_slot& s : s_reg.slots) {
            s.jc.store(0);
            s.commands.store(0);
            s.size_desc.store(0);
            s.max_grab.store(0);
            s.runs.store(0);
            s.run.store(0);
            s.stop.store(0);
            s.spurs.store(0);
            s.live.store(0);
            s.pc.store(0);
            s.state.store(0);
            s.guard.store(0);
            host_event_init(&s.done, true, true);
        }
        s_reg.last_spurs.store(0);
        s_reg.top.store(0);
        s_reg.full_count.store(0);
        s_reg.high_water = 0;
    }
    {
        host_cs_hold hold(&s_reg.guard_lock);
        // Entries from guard_n up were not filled, so they need no clearing. The index is cleared
        // whole, since a cell left over would point at an emptied guard.
        for (uint32_t i = 0; i < s_reg.guard_n; ++i) {
            jc_guard& g = s_reg.guards[i];
            g.address.store(0);
            g.count.store(0);
            g.reset.store(0);
            g.pending.store(0);
            g.auto_reset.store(0);
            g.valid.store(0);
        }
        s_reg.guard_n = 0;
        std::memset(s_reg.guard_hash, 0, sizeof s_reg.guard_hash);
    }
    {
        host_cs_hold hold(&s_reg.exc_lock);
        for (exc_entry& e : s_reg.exc)
            e = {};
    }
    jc_logs& l = s_reg.logs;
    for (host_log_first* f : {&l.create, &l.create_wa, &l.create_wa_note, &l.shutdown, &l.join, &l.freed,
                              &l.get_error, &l.exc, &l.notify})
        f->reset();
}

} // namespace

HOST_STATE_UNIT_STOP(spurs_job_chains, host_floor::spurs, jc_registry_stop, jc_registry_reset);
