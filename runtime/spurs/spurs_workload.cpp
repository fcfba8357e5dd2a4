// SPURS workloads: adding and removing them, ready counts, the workload flag
// and its receiver, the workload attribute, and the diagnostics of one
// job-manager policy module that assembles itself at run time.
#include "runtime/spurs/spurs_workload.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps the table of workloads on the host and mirrors it into the instance's guest memory: an
// information entry and a state byte per workload, one bit per workload in the word at 0xB0, and
// the counts in the instance's first line. The guest calls that add, remove or count a workload
// lock the instance, then the registry, check that the id belongs to that instance, and touch the
// line through a short spurs_line_hold. The attribute calls fill a 56-byte guest record that is
// later unpacked into a plain add. A switch also turns on a one-time dump of a policy module,
// followed by a thread that polls it for changes.
struct workload_switches {
    host_switch pm_dump{"SPURS_PM_DUMP", host_switch_kind::flag, host_floor::spurs, "off",
                        "reports how complete the job-manager policy module is when its workload is added, writes "
                        "it to pomr_spu/ and watches it assemble itself"};
};
HOST_SWITCHES(workload_switches) s_sw;

// One table serves all instances, so an id taken by one instance is not free for another; spurs_ea
// in the slot tells whose it is. registry_lock guards slots and pm. The atomics are used outside
// that lock too: they count calls for the logs, and they hand the module's address and size to the
// watch thread.
struct workload_state {
    host_critical_section registry_lock;
    spurs_workload slots[SPURS_WIDS];
    spurs_wkl_pm pm[SPURS_WIDS];
    std::atomic<uint32_t> store_calls{0};
    std::atomic<uint32_t> with_attribute_calls{0};
    std::atomic<uint32_t> dumped{0};   // the module was written and its watch started
    std::atomic<uint32_t> watch_ea{0};
    std::atomic<uint32_t> watch_size{0};
};
workload_state s_wl;

// Guest addresses and 32-bit arguments arrive in 64-bit registers; the upper half is dropped, so
// 0xFFFFFFFF80001000 becomes 0x80001000.
uint32_t lo(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// The instance locked for a call that changes a workload, then the registry
// lock; null with the answer in *rc.
spurs_instance* lock_for_change(uint32_t spurs, uint32_t* rc)
{
    // On success the caller holds both locks and has to leave through spurs_api_unlock on each
    // path. On failure nothing is left to release and *rc is the answer to return. The order,
    // instance before registry, must be the same wherever both are taken, or two threads could
    // block each other.
    spurs_instance* inst = spurs_instance_lock_usable(spurs, rc);
    if (inst)
        spurs_registry_lock();
    return inst;
}

// Call with the registry lock held. The range check comes first because it guards the index; a
// free slot or one of another instance gives false, which the calls turn into SPURS_ESRCH.
bool owned(uint32_t spurs, uint32_t wid)
{
    return wid < SPURS_WIDS && s_wl.slots[wid].in_use && s_wl.slots[wid].spurs_ea == spurs;
}

// A diagnostic helper that gives up silently when the range is not guest memory or the file does
// not open. done_fmt has to take exactly one unsigned argument, the size.
void write_file(const char* path, uint32_t ea, uint32_t size, const char* done_fmt)
{
    const uint8_t* p = vm_span(ea, size);
    if (!p)
        return;
    host_file* f = host_file_open_mode(path, "wb");
    if (!f)
        return;
    host_file_write(f, p, size);
    host_file_close(f);
    host_log_raw(host_log_stream::err, done_fmt, size);
}

// Watches the job-manager module for the moment it has assembled itself.
void pm_write_watch(void*)
{
    const uint32_t ea = s_wl.watch_ea.load(), size = s_wl.watch_size.load();
    // The two words as they stand when the watch starts are the baseline; a module that had
    // already changed before this read is not noticed as a change.
    const uint32_t exe0 = vm_checked_load32(ea + 0xAF4), hot0 = vm_checked_load32(ea + 0x7E4);
    const uint64_t start = host_clock_ms();
    for (;;) {
        host_sleep_ms(10);
        const uint32_t exe = vm_checked_load32(ea + 0xAF4), hot = vm_checked_load32(ea + 0x7E4);
        const int elapsed = static_cast<int>(host_clock_ms() - start);
        // The first word counts once it differs from its baseline and is not zero, the second once
        // it differs and is not all ones. Either is enough, so a word merely being wiped to zero
        // or filled with ones does not end the watch for that word.
        if ((exe != exe0 && exe != 0) || (hot != 0xFFFFFFFFu && hot != hot0)) {
            host_log_raw(host_log_stream::err,
                         "[pm-watch] PM ASSEMBLED at ~%dms: exe@0x14f4 %08X->%08X hot@0x11e4 %08X->%08X\n", elapsed,
                         exe0, exe, hot0, hot);
            write_file("pomr_spu/pm_jqmjob_complete.bin", ea, size,
                       "[pm-watch] wrote pomr_spu/pm_jqmjob_complete.bin (0x%X bytes)\n");
            return;
        }
        // Gives up after a minute, so the thread ends even when the module stays as it is.
        if (elapsed >= 60000) {
            host_log_raw(host_log_stream::err,
                         "[pm-watch] PM NEVER assembled in 60s (exe@0x14f4=%08X hot@0x11e4=%08X) -> assembly is "
                         "HLE'd/external\n",
                         exe, hot);
            return;
        }
    }
}

// Logs a verdict at each call, but writes the file and starts the watch once until the state is
// reset.
void pm_dump(uint32_t pm, uint32_t size)
{
    uint32_t zeros = 0;
    // Counts the zero words among 433 read from +0xEE in steps of four bytes; hole is that count
    // in bytes.
    for (uint32_t k = 0; k < 433; ++k)
        zeros += vm_checked_load32(pm + 0xEE + 4 * k) == 0;
    const int hole = static_cast<int>(4 * zeros);
    const uint32_t exe = vm_checked_load32(pm + 0xAF4);
    // The word at +0xAF4 decides first, whatever the holes are. Otherwise 251 zero words (1004
    // bytes) read as HOLEY, while 250 (exactly 1000) are still PARTIAL.
    const char* verdict = exe == 0x24F880EDu ? "COMPLETE (we assemble it)"
                          : hole > 1000      ? "HOLEY (assembly skipped)"
                                             : "PARTIAL";
    host_log_raw(host_log_stream::err,
                 "[pm-dump] wid-PM ea=0x%08X sz=0x%X exe@+0xAF4=%08X (want 24F880ED) holeZeros=%d/1730 -> %s\n", pm, size,
                 exe, hole, verdict);
    // The exchange lets a single caller through even when two threads add workloads at once.
    if (s_wl.dumped.exchange(1) != 0)
        return;
    write_file("pomr_spu/pm_jqmjob_runtime.bin", pm, size, "[pm-dump] wrote pomr_spu/pm_jqmjob_runtime.bin (0x%X bytes)\n");
    // Both values have to be stored before the thread is created, since it reads them once at its
    // start.
    s_wl.watch_ea.store(pm);
    s_wl.watch_size.store(size);
    host_thread_options opt;
    opt.stack_size = 256 * 1024;
    opt.name = "pm write watch";
    // The handle is closed at once because nothing here waits for the watch; it returns by itself.
    if (host_thread* t = host_thread_create(pm_write_watch, nullptr, opt))
        host_thread_close(t);
}

void raw_words(uint32_t ea, uint32_t words)
{
    for (uint32_t i = 0; i < words; ++i) {
        // Breaks the line after each four words and prints the byte offset of the next one: word 4
        // starts a line marked +10.
        if (i % 4 == 0 && i != 0)
            host_log_raw(host_log_stream::err, "\n    +%02X:", i * 4);
        host_log_raw(host_log_stream::err, " %08X", vm_checked_load32(ea + 4 * i));
    }
    host_log_raw(host_log_stream::err, "\n");
}

// A guest text for a log line: "-" for a null address.
void guest_text(uint32_t ea, char (&out)[64])
{
    if (ea == 0 || vm_checked_copy_string(ea, out, sizeof out) < 0)
        std::strcpy(out, "-");
}

// Common body of the swap and the compare-and-swap; with compared false, compare is ignored. The
// answer is 0 even when the comparison fails, so the caller learns the outcome from the old count
// written to out.
uint32_t ready_exchange(uint32_t spurs, uint32_t wid, uint32_t out, uint32_t compare, uint32_t value, bool compared)
{
    if (spurs == 0 || out == 0)
        return SPURS_ENULL;
    if (wid > 31)
        return SPURS_EINVAL;
    uint32_t rc = 0;
    spurs_instance* inst = lock_for_change(spurs, &rc);
    if (!inst)
        return rc;
    if (!owned(spurs, wid)) {
        spurs_api_unlock(inst);
        return SPURS_ESRCH;
    }
    uint32_t old = 0;
    {
        spurs_line_hold line(spurs);
        // The count in the line is one byte, so old is 0 to 255 and a larger compare value does
        // not match. Reading and storing under one hold keeps an SPU thread from changing the
        // count in between.
        old = line.byte(wid);
        if (!compared || compare == old) {
            line.set_byte(wid, static_cast<uint8_t>(value));
            s_wl.slots[wid].ready_count = value;
        }
    }
    spurs_api_unlock(inst);
    // Written after the locks are released; old is a local copy, so a later change of the count
    // does not affect it.
    vm_rt_checked32(out, old);
    return 0;
}

} // namespace

// Taken after the instance lock where both are needed, and before the lock line, which is the
// innermost of the three.
void spurs_registry_lock()
{
    host_cs_enter(&s_wl.registry_lock);
}

void spurs_registry_unlock()
{
    host_cs_leave(&s_wl.registry_lock);
}

// Gives null for an id out of range, but a free slot is returned like a used one, so check in_use.
// No lock is taken here; hold the registry lock while using the fields.
spurs_workload* spurs_workload_slot(uint32_t wid)
{
    return wid < SPURS_WIDS ? &s_wl.slots[wid] : nullptr;
}

spurs_wkl_pm* spurs_workload_pm(uint32_t wid)
{
    return wid < SPURS_WIDS ? &s_wl.pm[wid] : nullptr;
}

// Holds the global lock-line lock for the object's lifetime, so keep its scope small. line_ is the
// start of the 128-byte line, and the accessors add the address's low seven bits back to reach the
// instance.
spurs_line_hold::spurs_line_hold(uint32_t spurs) : line_(vm_base + (spurs & ~0x7Fu) ), spurs_(spurs)
{
    spu_lockline_lock();
}

spurs_line_hold::~spurs_line_hold()
{
    // The notification goes out before the unlock, so that a holder of a reservation learns of the
    // store before anyone else can take the line. It is sent for a hold that only read as well.
    if (spu_coh_is_reserved(spurs_))
        spu_coh_notify_write(spurs_);
    spu_lockline_unlock();
}

// Byte accesses as atomics: SPU threads read and write the line in 8-byte
// pieces under the same lock, and the kernel peeks at it without.
uint8_t spurs_line_hold::byte(uint32_t offset) const
{
    return __atomic_load_n(line_ + (spurs_ & 0x7F) + offset, __ATOMIC_RELAXED);
}

void spurs_line_hold::set_byte(uint32_t offset, uint8_t v)
{
    __atomic_store_n(line_ + (spurs_ & 0x7F) + offset, v, __ATOMIC_RELAXED);
}

// Wider accesses are built from single bytes in big-endian order. The lock makes them whole for
// those who take it; a peek without the lock can see one half stored and the other not.
uint16_t spurs_line_hold::be16(uint32_t offset) const
{
    return static_cast<uint16_t>(byte(offset) << 8 | byte(offset + 1));
}

void spurs_line_hold::set_be16(uint32_t offset, uint16_t v)
{
    set_byte(offset, static_cast<uint8_t>(v >> 8));
    set_byte(offset + 1, static_cast<uint8_t>(v));
}

uint32_t spurs_line_hold::be32(uint32_t offset) const
{
    return uint32_t(be16(offset)) << 16 | be16(offset + 2);
}

void spurs_line_hold::set_be32(uint32_t offset, uint32_t v)
{
    set_be16(offset, static_cast<uint16_t>(v >> 16));
    set_be16(offset + 2, static_cast<uint16_t>(v));
}

// One byte, so the read cannot be torn, but it may be stale by the time it is used.
uint8_t spurs_line_peek(uint32_t spurs, uint32_t offset)
{
    return __atomic_load_n(vm_base + spurs + offset, __ATOMIC_RELAXED);
}

// A second-generation instance packs two workloads into a byte, ids 0 to 15 in the low half and 16
// to 31 in the high half. With 0x52 at base + 3, id 3 has 2 and id 19 has 5. Otherwise the whole
// byte belongs to one workload.
uint32_t spurs_contention_get(uint32_t spurs, uint32_t base, uint32_t wid, bool spurs2)
{
    const uint8_t b = spurs_line_peek(spurs, base + (wid & 15));
    if (!spurs2)
        return b;
    return wid < 16 ? b & 0x0F : b >> 4;
}

void spurs_contention_set(spurs_line_hold& line, uint32_t base, uint32_t wid, bool spurs2, uint32_t v)
{
    const uint32_t at = base + (wid & 15);
    if (!spurs2) {
        line.set_byte(at, static_cast<uint8_t>(v));
        return;
    }
    // The other workload's half must survive: storing 5 for id 19 over 0x32 gives 0x52, and
    // storing 4 for id 3 gives 0x34. That is why the caller passes a line it already holds.
    const uint8_t old = line.byte(at);
    line.set_byte(at, wid < 16 ? static_cast<uint8_t>((old & 0xF0) | (v & 0x0F))
                               : static_cast<uint8_t>((old & 0x0F) | (v & 0x0F) << 4));
}

// Changes the slot and the line's field at 0x50 together; false means the workload is not this
// instance's and nothing was changed. The value is not capped here, and in the packed layout just
// its low four bits reach the line.
bool spurs_workload_set_max_contention(uint32_t spurs, uint32_t wid, uint32_t maximum)
{
    spurs_registry_lock();
    const bool ok = owned(spurs, wid);
    if (ok) {
        const spurs_instance* inst = spurs_instance_find(spurs);
        const bool spurs2 = inst && inst->is_spurs2.load();
        s_wl.slots[wid].max_contention = maximum;
        spurs_line_hold line(spurs);
        spurs_contention_set(line, 0x50, wid, spurs2, maximum);
    }
    spurs_registry_unlock();
    return ok;
}

// Keeps the slot's copy and the one at +0x18 of the guest information entry equal, as adding the
// workload does.
bool spurs_workload_set_priorities(uint32_t spurs, uint32_t wid, const uint8_t priorities[8])
{
    spurs_registry_lock();
    const bool ok = owned(spurs, wid);
    if (ok) {
        std::memcpy(s_wl.slots[wid].priority, priorities, 8);
        for (uint32_t i = 0; i < 8; ++i)
            vm_rt::vm_write8(spurs + spurs_wid_info_offset(wid) + 0x18 + i, priorities[i]);
    }
    spurs_registry_unlock();
    return ok;
}

// Frees the ids this instance held for use by others. Guest memory is left as it is.
void spurs_workloads_forget_instance(uint32_t spurs)
{
    spurs_registry_lock();
    for (uint32_t wid = 0; wid < SPURS_WIDS; ++wid)
        if (owned(spurs, wid)) {
            s_wl.slots[wid] = {};
            s_wl.pm[wid] = {};
        }
    spurs_registry_unlock();
}

bool spurs_workloads_running(const spurs_instance* inst)
{
    for (uint8_t n : inst->running)
        if (n != 0)
            return true;
    return false;
}

SPURS_HANDLER(cellSpursAddWorkload)
{
    // The module address and the data argument keep all 64 bits; the rest are cut to 32.
    const uint32_t spurs = lo(r3), out = lo(r4), size = lo(r6), table = lo(r8), min_c = lo(r9), max_c = lo(r10);
    const uint64_t pm = r5, data = r7;
    if (spurs == 0 || out == 0)
        return SPURS_ENULL;
    uint32_t rc = 0;
    spurs_instance* inst = lock_for_change(spurs, &rc);
    if (!inst)
        return rc;
    const bool spurs2 = inst->is_spurs2.load() != 0;
    // The lowest free id wins. Without the packed layout there is room for 16 workloads, with it
    // for 32.
    const uint32_t limit = spurs2 ? 32 : 16;
    uint32_t wid = 0;
    while (wid < limit && s_wl.slots[wid].in_use)
        ++wid;
    if (wid == limit) {
        spurs_api_unlock(inst);
        return SPURS_ENOMEM;
    }
    // An id can be reused, so what its former owner left (module record, back-off, ready count,
    // current contention, signal bit) is cleared before the workload's bit in the word at 0xB0 is
    // set.
    s_wl.pm[wid] = {};
    inst->backoff[wid] = 0;
    {
        spurs_line_hold line(spurs);
        line.set_byte(wid, 0);
        spurs_contention_set(line, 0x20, wid, spurs2, 0);
        const uint32_t sig = spurs_wid_signal_offset(wid);
        line.set_be16(sig, static_cast<uint16_t>(line.be16(sig) & ~spurs_wid_signal_bit(wid)));
    }
    uint8_t prio[8];
    // Without a table each of the eight priorities is 1. The local copy then feeds both the slot
    // and the guest entry, so the two agree even if the guest changes its table meanwhile.
    if (table)
        vm_checked_load_bytes(prio, table, 8);
    else
        std::memset(prio, 1, 8);
    spurs_workload& w = s_wl.slots[wid];
    w = {1, pm, size, data, spurs, {}, min_c, std::min<uint32_t>(max_c, 8), 0};
    std::memcpy(w.priority, prio, 8);
    const uint32_t info = spurs + spurs_wid_info_offset(wid);
    vm_rt::vm_write64(info, pm);
    vm_rt::vm_write64(info + 0x08, data);
    vm_rt::vm_write32(info + 0x10, size);
    // Puts the id in the first byte of the big-endian word: id 5 is stored as 05 00 00 00.
    vm_rt::vm_write32(info + 0x14, wid << 24);
    std::memcpy(vm_base + info + 0x18, prio, 8);
    vm_base[spurs + spurs_wid_state_offset(wid)] = 2;
    {
        spurs_line_hold line(spurs);
        // The minimum bytes run from 0x40 to 0x4F; for id 16 the address would be 0x50, the first
        // maximum byte, so higher ids have none. Zero is stored as 1 for both limits, and a
        // maximum of 12 is stored as 8, which still fits half a byte.
        if (wid < 16)
            line.set_byte(0x40 + wid, static_cast<uint8_t>(min_c ? min_c : 1));
        spurs_contention_set(line, 0x50, wid, spurs2, max_c ? std::min<uint32_t>(max_c, 8) : 1);
    }
    // Bit 0 is the topmost, so id 3 sets 0x10000000. This comes after the entry, state and limits
    // are in place.
    vm_rt::vm_write32(spurs + 0xB0, vm_checked_load32(spurs + 0xB0) | (0x80000000u >> wid));
    vm_base[spurs + 0xBD] = 0xFF;
    vm_rt_checked32(out, wid);
    host_log(k_log_cell_spurs, "AddWorkload(wid=%u, pm=%p, size=%u)\n", wid,
             reinterpret_cast<void*>(static_cast<uintptr_t>(pm)), size);
    spurs_api_unlock(inst);
    return 0;
}

SPURS_HANDLER(cellSpursAddWorkloadWithAttribute)
{
    const uint32_t attr = lo(r5);
    if (attr == 0)
        return SPURS_ENULL;
    if (!vm_span(attr, 56))
        return SPURS_EINVAL;
    const uint32_t pm = vm_checked_load32(attr + 0x08), size = vm_checked_load32(attr + 0x0C);
    const uint64_t data = vm_checked_load64(attr + 0x10);
    const uint32_t min_c = vm_checked_load32(attr + 0x20), max_c = vm_checked_load32(attr + 0x24);
    const uint32_t n = s_wl.with_attribute_calls.load();
    // The first three calls dump the raw record and the fourth says that dumps stop. The count is
    // raised further down, so simultaneous callers may see the same n, which affects just the
    // diagnostics.
    if (n <= 2) {
        host_log(k_log_cell_spurs, "AddWorkloadWA attr=0x%08X raw:", attr);
        raw_words(attr, 16);
    } else if (n == 3) {
        host_log(k_log_cell_spurs, "AddWorkloadWA raw dumps suppressed from here\n");
    }
    char cls[64], name[64];
    guest_text(vm_checked_load32(attr + 0x28), cls);
    guest_text(vm_checked_load32(attr + 0x2C), name);
    host_log(k_log_cell_spurs, "AddWorkloadWA: pm=0x%08X size=%u data=0x%016llX minC=%u maxC=%u name=%s/%s\n", pm, size,
             static_cast<unsigned long long>(data), min_c, max_c, cls, name);
    if (n == 0 && pm >= 1 && pm <= 0x0FFFFFFF) {
        host_log(k_log_cell_spurs, "PM@0x%08X first 96B:", pm);
        raw_words(pm, 24);
    }
    // Runs before the add, so the module is examined even if the add then fails. The size window
    // limits the dump to modules from 0x2200 to 0x4000 bytes.
    if (s_sw.pm_dump.on() && pm != 0 && size >= 0x2200 && size <= 0x4000)
        pm_dump(pm, size);
    s_wl.with_attribute_calls.fetch_add(1);
    // Passes the address of the priorities inside the record, which is not null, so the default of
    // all ones does not apply here: zeros in the record stay zeros. The instance and out addresses
    // are checked by the callee.
    return cellSpursAddWorkload(r3, r4, pm, size, data, attr + 0x18, min_c, max_c);
}

namespace {

uint32_t workload_attribute_initialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                       uint64_t r9, uint64_t r10)
{
    const uint32_t attr = lo(r3);
    if (attr == 0)
        return SPURS_ENULL;
    uint8_t* p = vm_span(attr, 56);
    if (!p)
        return SPURS_EINVAL;
    vm_rt::vm_write32(attr + 0x00, lo(r4));
    vm_rt::vm_write32(attr + 0x04, lo(r5));
    vm_rt::vm_write32(attr + 0x08, lo(r6));
    vm_rt::vm_write32(attr + 0x0C, lo(r7));
    vm_rt::vm_write64(attr + 0x10, r8);
    // The eight priorities are copied, so the caller's table may go away afterwards; a null table
    // leaves zeros.
    if (lo(r9))
        vm_checked_load_bytes(p + 0x18, lo(r9), 8);
    else
        std::memset(p + 0x18, 0, 8);
    vm_rt::vm_write32(attr + 0x20, lo(r10));
    vm_rt::vm_write32(attr + 0x24, 1);
    // Clears the last four words up to the record's end at 0x38. The two name addresses are among
    // them, so an unnamed workload is logged as "-".
    for (uint32_t off = 0x28; off < 0x38; off += 4)
        vm_rt::vm_write32(attr + off, 0);
    return 0;
}

} // namespace

SPURS_HANDLER(_cellSpursWorkloadAttributeInitialize)
{
    const uint32_t rc = workload_attribute_initialize(r3, r4, r5, r6, r7, r8, r9, r10);
    if (rc == 0)
        host_log(k_log_cell_spurs, "_WorkloadAttributeInitialize(attr=0x%08X pm=0x%08X size=%u data=0x%llX minC=%u)\n",
                 lo(r3), lo(r6), lo(r7), static_cast<unsigned long long>(r8), lo(r10));
    return rc;
}

SPURS_HANDLER(cellSpursWorkloadAttributeInitialize)
{
    return workload_attribute_initialize(r3, r4, r5, r6, r7, r8, r9, r10);
}

SPURS_HANDLER(cellSpursWorkloadAttributeSetName)
{
    const uint32_t attr = lo(r3);
    if (attr == 0)
        return SPURS_ENULL;
    if (!vm_span(attr, 56))
        return SPURS_EINVAL;
    // Stores the addresses, not the text: both strings have to stay in guest memory until the
    // workload is added with this record.
    vm_rt::vm_write32(attr + 0x28, lo(r4));
    vm_rt::vm_write32(attr + 0x2C, lo(r5));
    char cls[64], name[64];
    guest_text(lo(r4), cls);
    guest_text(lo(r5), name);
    host_log(k_log_cell_spurs, "WorkloadAttributeSetName(attr=0x%08X, \"%s\", \"%s\")\n", attr, cls, name);
    return 0;
}

SPURS_HANDLER(cellSpursRemoveWorkload)
{
    const uint32_t spurs = lo(r3), wid = lo(r4);
    if (spurs == 0)
        return SPURS_ENULL;
    if (wid > 31)
        return SPURS_EINVAL;
    uint32_t rc = 0;
    spurs_instance* inst = lock_for_change(spurs, &rc);
    if (!inst)
        return rc;
    if (!owned(spurs, wid))
        rc = SPURS_ESRCH;
    else if (inst->running[wid] != 0 || spurs_policy_release_workload(spurs, wid) != 0)
        rc = SPURS_EBUSY;
    if (rc != 0) {
        spurs_api_unlock(inst);
        return rc;
    }
    // Clearing in_use is enough for owned() to reject the id from now on; the other fields stay
    // until the next add overwrites the slot.
    s_wl.slots[wid].in_use = 0;
    vm_rt::vm_write8(spurs + spurs_wid_state_offset(wid), 3);
    vm_rt::vm_write32(spurs + 0xB0, vm_checked_load32(spurs + 0xB0) & ~(0x80000000u >> wid));
    s_wl.pm[wid] = {};
    host_log(k_log_cell_spurs, "RemoveWorkload(wid=%u)\n", wid);
    spurs_api_unlock(inst);
    return 0;
}

SPURS_HANDLER(cellSpursGetWorkloadFlag)
{
    if (lo(r3) == 0 || lo(r4) == 0)
        return SPURS_ENULL;
    // Just computes the address, 0x60 into the instance; no lock is taken and the instance is not
    // looked up.
    vm_rt_checked32(lo(r4), lo(r3) + 0x60);
    return 0;
}

SPURS_HANDLER(_cellSpursWorkloadFlagReceiver)
{
    const uint32_t spurs = lo(r3), wid = lo(r4), set = lo(r5);
    uint32_t rc = 0;
    if (spurs == 0) {
        rc = SPURS_ENULL;
    } else if (spurs & 127) {
        rc = SPURS_EALIGN;
    } else {
        const spurs_instance* inst = spurs_instance_find(spurs);
        // An address with no known instance is treated like the 16-workload layout.
        const uint32_t limit = inst && inst->is_spurs2.load() ? 32 : 16;
        // The span reaches past the word at 0xB0, which is read next.
        if (wid >= limit || !vm_span(spurs, 0xC0))
            rc = SPURS_EINVAL;
        else if ((vm_checked_load32(spurs + 0xB0) & (0x80000000u >> wid)) == 0)
            rc = SPURS_ESRCH;
        else {
            spurs_line_hold line(spurs);
            // 0xFF at 0x77 means that no workload receives the flag; ids stay below 32, so none
            // can be mistaken for it. Setting succeeds when the place is free, so even the present
            // receiver gets SPURS_EBUSY on a second claim. Clearing is left to the receiver
            // itself, others get SPURS_ESTAT. Both successful changes set the word at 0x6C to all
            // ones.
            const uint8_t receiver = line.byte(0x77);
            if (set) {
                if (receiver == 0xFF) {
                    line.set_be32(0x6C, 0xFFFFFFFFu);
                    line.set_byte(0x77, static_cast<uint8_t>(wid));
                } else {
                    rc = SPURS_EBUSY;
                }
            } else if (receiver == wid) {
                line.set_be32(0x6C, 0xFFFFFFFFu);
                line.set_byte(0x77, 0xFF);
            } else {
                rc = SPURS_ESTAT;
            }
        }
    }
    host_log(k_log_cell_spurs, "WorkloadFlagReceiver(spurs=0x%08X wid=%u set=%u) -> 0x%08X\n", spurs, wid, set, rc);
    return rc;
}

SPURS_HANDLER(cellSpursReadyCountStore)
{
    const uint32_t spurs = lo(r3), wid = lo(r4), value = lo(r5);
    if (spurs == 0)
        return SPURS_ENULL;
    if (wid > 31)
        return SPURS_EINVAL;
    uint32_t rc = 0;
    spurs_instance* inst = lock_for_change(spurs, &rc);
    if (!inst)
        return rc;
    if (!owned(spurs, wid)) {
        spurs_api_unlock(inst);
        return SPURS_ESRCH;
    }
    s_wl.slots[wid].ready_count = value;
    {
        // The line is what SPU threads read, so it has to follow the slot. It takes the low byte
        // of the value, while the slot keeps the whole word.
        spurs_line_hold line(spurs);
        line.set_byte(wid, static_cast<uint8_t>(value));
    }
    // fetch_add returns the count before the call, so calls 0 to 31 are logged and one call sees
    // 32 and prints the closing note.
    const uint32_t n = s_wl.store_calls.fetch_add(1, std::memory_order_relaxed);
    if (n < 32)
        host_log(k_log_cell_spurs, "ReadyCountStore(wid=%u, value=%u)\n", wid, value);
    else if (n == 32)
        host_log(k_log_cell_spurs, "ReadyCountStore further logs suppressed\n");
    spurs_api_unlock(inst);
    return 0;
}

SPURS_HANDLER(cellSpursReadyCountSwap)
{
    return ready_exchange(lo(r3), lo(r4), lo(r5), 0, lo(r6), false);
}

SPURS_HANDLER(cellSpursReadyCountCompareAndSwap)
{
    return ready_exchange(lo(r3), lo(r4), lo(r5), lo(r6), lo(r7), true);
}

SPURS_HANDLER(cellSpursWakeUp)
{
    if (lo(r3) == 0)
        return SPURS_ENULL;
    uint32_t rc = 0;
    spurs_instance* inst = lock_for_change(lo(r3), &rc);
    if (!inst)
        return rc;
    // Drops the back-off of all the instance's workloads at once, under the same locks that adding
    // a workload holds when it clears one.
    std::memset(inst->backoff, 0, sizeof inst->backoff);
    spurs_api_unlock(inst);
    return 0;
}

namespace {

// Empties the table under the registry lock and restarts the log counters. Clearing dumped allows
// one more module dump; watch_ea and watch_size can stay, since they are stored anew before a
// watch starts.
void workloads_reset()
{
    host_cs_hold hold(&s_wl.registry_lock);
    for (spurs_workload& w : s_wl.slots)
        w = {};
    for (spurs_wkl_pm& p : s_wl.pm)
        p = {};
    s_wl.store_calls.store(0);
    s_wl.with_attribute_calls.store(0);
    s_wl.dumped.store(0);
}

} // namespace

HOST_STATE_UNIT(spurs_workloads, host_floor::spurs, workloads_reset);
