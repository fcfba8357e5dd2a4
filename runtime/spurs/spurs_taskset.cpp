// Tasksets and tasks: guest layouts, attributes, creation, join and signal.
#include "runtime/spurs/spurs_taskset.h"

#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_lifted.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_signal.h"
#include "runtime/spurs/spurs_task.h"
#include "runtime/spurs/spurs_taskset_bits.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

// Both switches are read by _cellSpursTaskAttributeInitialize alone. With both on, the descriptor
// form is applied last and decides the final fields.
struct taskset_switches {
    host_switch attr_legacy{"SPURS_TASKATTR_LEGACY", host_switch_kind::flag, host_floor::spurs, "off",
                            "_cellSpursTaskAttributeInitialize keeps the argument address where r10 put it "
                            "(off: r8 is taken as the argument address)"};
    host_switch attr_desc{"SPURS_TASKATTR_DESC", host_switch_kind::flag, host_floor::spurs, "off",
                          "r7 of _cellSpursTaskAttributeInitialize names a descriptor of three words "
                          "{context, size, pattern}"};
};
HOST_SWITCHES(taskset_switches) s_sw;

constexpr uint32_t k_taskset_attr_bytes = 88;
constexpr uint32_t k_taskset2_attr_bytes = 128;
constexpr uint32_t k_task_attr_bytes = 80;
// Covers two words, the 64-bit context at +8, the 16-byte pattern at +16 and a last word at +32: 4
// + 4 + 8 + 16 + 4 = 36.
constexpr uint32_t k_task2_attr_bytes = 36;
constexpr uint32_t k_exit_code_area = 128;
constexpr uint64_t k_elf_limit = 0x200000;

// One task's host record, from its creation to its join. `started` is set
// while its thread may run; `exited` once its exit step ran.
struct task_rec {
    // Creation number. Task ids are reused, so cellSpursJoinTask compares this to tell whether the
    // record under its key is still the task it began waiting for.
    uint32_t seq;
    uint32_t running;
    uint32_t joined;
    // Set to 0 at creation and again by the exit step, so a join reports 0.
    uint32_t exit_code;
    uint64_t elf;
    bool started;
    bool exited;
};

// The lock guards the map and the counter. One condition serves all tasks, so a woken joiner has
// to look up its own record again.
struct task_records {
    host_critical_section lock;
    host_cond exited;   // broadcast by every exit step
    std::unordered_map<uint64_t, task_rec> recs;   // keyed by (taskset, id)
    uint32_t next_seq = 0;
};
task_records s_tr;

// Set by the first taskset creation: before it, CreateTask has nothing to add to.
std::atomic<uint32_t> s_any_taskset{0};
// The taskset last created or given a task: another title's work-around in
// the SPU runtime plants it into its policy module's context.
std::atomic<uint32_t> s_last_taskset{0};

host_log_first s_attr_lines{6};

uint64_t rec_key(uint32_t taskset, uint32_t id)
{
    // Taskset in the high half, id in the low half: taskset 0x40001000 with id 5 gives
    // 0x4000100000000005. Unlike spurs_task_key, the id is not raised by one.
    return uint64_t(taskset) << 32 | id;
}

void taskset_reset()
{
    {
        host_cs_hold hold(&s_tr.lock);
        s_tr.recs.clear();
        s_tr.next_seq = 0;
    }
    // Clearing this makes CreateTask answer SPURS_TASK_ENOINIT until a taskset is created again.
    s_any_taskset.store(0);
    s_last_taskset.store(0);
    s_attr_lines.reset();
}

// Host-order attribute words (the runtime alone reads these records back).
uint32_t host32(const uint8_t* p)
{
    // The copy avoids any demand on the pointer's alignment. Fields written with put_host32 or
    // put_host64 must be read back in host order; a big-endian read would swap their bytes on a
    // little-endian host.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put_host32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
void put_host64(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

void read_words(uint32_t ea, uint32_t out[4])
{
    // Address 0 yields four zero words, so callers can pass 0 for an absent argument or pattern.
    for (uint32_t i = 0; i < 4; ++i)
        out[i] = ea ? vm_checked_load32(ea + 4 * i) : 0;
}

// The taskset words written at creation, each through the store sequence.
void taskset_init(uint32_t taskset, uint32_t spurs, uint64_t argument, uint32_t word74, uint32_t size, uint32_t ef0,
                  uint32_t ef1)
{
    // Twelve eight-byte stores clear offsets 0x00 to 0x5F.
    for (uint32_t off = 0; off < 0x60; off += 8)
        vm_rt::vm_write64(taskset + off, 0);
    vm_rt::vm_write64(taskset + TS_SPURS, spurs);
    vm_rt::vm_write64(taskset + TS_ARGUMENT, argument);
    vm_rt::vm_write32(taskset + TS_WORD74, word74);
    vm_rt::vm_write64(taskset + TS_EXIT_HANDLER, 0);
    vm_rt::vm_write32(taskset + TS_SIZE_WORD, size);
    // spurs_create_taskset passes 0 for both event-flag words; cellSpursCreateTaskset2 has them
    // filled in afterwards.
    vm_rt::vm_write32(taskset + TS_EVENT_FLAG0, ef0);
    vm_rt::vm_write32(taskset + TS_EVENT_FLAG1, ef1);
}

bool traced_range(uint32_t v, uint32_t low)
{
    // Picks out words that look like guest addresses, so that small integers and large values
    // among the arguments are not followed. The upper bound is exclusive.
    return v >= low && v < 0x50000000u;
}

// Rows of four big-endian words, "  +%0NX:" and the words.
void dump_rows(const char* offset_format, uint32_t ea, uint32_t rows)
{
    // The format string has to take exactly one unsigned value, the row's byte offset; row 2
    // prints 32 in hexadecimal, 20.
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t at = ea + 16 * r;
        host_log_raw(host_log_stream::err, offset_format, 16 * r);
        host_log_raw(host_log_stream::err, " %08X %08X %08X %08X\n", vm_checked_load32(at), vm_checked_load32(at + 4),
                     vm_checked_load32(at + 8), vm_checked_load32(at + 12));
    }
}

// SPURS_TASKSET_TRACE: what a task's argument words point at, for diagnosis.
void trace_task_arguments(const uint32_t arg[4], uint32_t id_out)
{
    for (int i = 0; i < 4; ++i) {
        if (!traced_range(arg[i], 0x10000))
            continue;
        host_log_raw(host_log_stream::err, "[argdump] arg[%d]=0x%08X ->", i, arg[i]);
        for (uint32_t w = 0; w < 16; ++w)
            host_log_raw(host_log_stream::err, " %08X", vm_checked_load32(arg[i] + 4 * w));
        host_log_raw(host_log_stream::err, "\n");
    }
    if (traced_range(arg[2], 0x10000)) {
        host_log_raw(host_log_stream::err, "[heapobj] 0x%08X count=%u\n", arg[2], vm_checked_load32(arg[2]));
        dump_rows("  +%03X:", arg[2], 22);
    }
    // The lower limit is 0x40 higher than for the other arguments, because the dump starts 0x40
    // bytes before arg[3] and must not begin below 0x10000.
    if (traced_range(arg[3], 0x10040)) {
        host_log_raw(host_log_stream::err, "[descblk] v10+1344=0x%08X\n", arg[3] - 0x40);
        dump_rows("  +%02X:", arg[3] - 0x40, 4);
    }
    // Unsigned subtraction wraps for a small id_out: 0x100 gives 0xFFFFFE8C. The test that follows
    // rejects such values before a1 is used as an address.
    const uint32_t a1 = id_out - 0x274;
    if (id_out >= 0x274 && a1 < 0x50000000u) {
        const uint32_t d0 = vm_checked_load32(a1 + 0x230), d1 = vm_checked_load32(a1 + 0x234);
        host_log_raw(host_log_stream::err,
                     "[a1obj] a1=0x%08X  a1+0x230(dsp0)=0x%08X val=0x%08X  a1+0x234(dsp1)=0x%08X val=0x%08X\n", a1,
                     d0, vm_checked_load32(d0), d1, vm_checked_load32(d1));
    }
}

// Starts the task's thread when its image is an SPU ELF; a start that did not
// happen leaves the record as one that never started.
void start_task(uint32_t taskset, uint32_t id, uint64_t elf, uint32_t context)
{
    // Guest addresses are 32 bits, so the high half of the 64-bit image address is dropped.
    const uint32_t ea = static_cast<uint32_t>(elf);
    const uint8_t* image = ea ? spurs_taskset_span(ea, 1) : nullptr;
    if (!image)
        return;
    const uint32_t size = static_cast<uint32_t>(spu_elf_image_size(image, k_elf_limit));
    // Without a measurable image the record keeps started == false, so a join on this task answers
    // at once instead of waiting for an exit.
    if (size == 0)
        return;
    spurs_task_record_started(taskset, id, true);
    if (spurs_task_dispatch(image, size, context, taskset, id) != 1)
        spurs_task_record_started(taskset, id, false);
}

// Common path of the three CreateTask handlers. The order matters: the record exists before the
// thread starts, so its start and exit can be noted, and the running mark precedes the ready bit,
// so a scan on another thread does not start the task too. The result is 0 even if no thread could
// be started.
uint32_t create_task(uint32_t taskset, uint32_t id_out, uint64_t elf, uint32_t context, uint32_t pattern_ea,
                     uint32_t arg_ea)
{
    uint32_t arg[4], pattern[4];
    // Both blocks are copied to the host before anything is written, so storing the new id at
    // id_out cannot alter them even if the memory overlaps.
    read_words(arg_ea, arg);
    read_words(pattern_ea, pattern);
    if (taskset == 0 || !vm_base) {
        host_log(k_log_cell_spurs, "CreateTask REJECT null taskset (elf=0x%08X)\n", static_cast<uint32_t>(elf));
        return SPURS_TASK_ENULL;
    }
    // This shows that some taskset has been created, not that this one has. The acquire load pairs
    // with the release store in spurs_create_taskset.
    if (!s_any_taskset.load(std::memory_order_acquire)) {
        host_log(k_log_cell_spurs, "CreateTask REJECT no-init (taskset=0x%08X elf=0x%08X)\n", taskset,
                 static_cast<uint32_t>(elf));
        return SPURS_TASK_ENOINIT;
    }
    // Bits are set below: the whole taskset has to be guest memory.
    if (!spurs_taskset_span(taskset, SPURS_TASKSET_SIZE))
        return SPURS_TASK_EFAULT;
    // The slot comes back with its enabled bit already set, which reserves the id against other
    // creators while the rest is filled in. A result equal to the count means that none was free.
    const uint32_t id = spurs_taskset_take_slot(taskset, SPURS_TASKS_MAX);
    if (id >= SPURS_TASKS_MAX) {
        host_log(k_log_cell_spurs, "CreateTask: taskset 0x%08X has no free task id (all 128 enabled)\n", taskset);
        return SPURS_TASK_EFULL;
    }
    uint32_t seq = 0;
    {
        host_cs_hold hold(&s_tr.lock);
        seq = s_tr.next_seq++;
        // Replaces a record left by an earlier task with the same id that was never joined. The
        // new seq lets a joiner still waiting on the old one notice the change.
        s_tr.recs[rec_key(taskset, id)] = {seq, 1, 0, 0, elf, false, false};
    }
    // Stored before the thread starts, so the id is already in guest memory when the task runs. An
    // id_out of 0 skips the store.
    if (id_out)
        vm_rt_checked32(id_out, id);
    spu_taskset_mark_running(taskset, id);
    // With has_code 0 this wipes the exit slot, so the result of an earlier task with this id does
    // not remain; it does nothing for a taskset that is not a registered taskset2.
    spu_taskset2_set_exit(taskset, id, 0, 0);
    spurs_taskset_add_task(taskset, id, elf, context, arg, pattern);
    s_last_taskset.store(taskset, std::memory_order_relaxed);
    // The id printed here is the creation number, which keeps counting across tasksets; the guest
    // receives the slot id instead.
    host_log(k_log_cell_spurs,
             "CreateTask(id=%u, entry=%p, arg=%08X %08X %08X %08X ctx=0x%08X lsp=%08X %08X %08X %08X)\n", seq,
             reinterpret_cast<void*>(static_cast<uintptr_t>(elf)), arg[0], arg[1], arg[2], arg[3], context,
             pattern[0], pattern[1], pattern[2], pattern[3]);
    if (spu_lifted_switch_spurs_taskset_trace().on())
        trace_task_arguments(arg, id_out);
    start_task(taskset, id, elf, context);
    return 0;
}

uint32_t task_attr_init_default(uint32_t attr)
{
    uint8_t* p = attr ? vm_span(attr, k_task_attr_bytes) : nullptr;
    if (!p)
        return SPURS_TASK_ENULL;
    // Zero in the context, pattern and argument fields makes cellSpursCreateTaskWithAttribute
    // treat them as absent.
    std::memset(p, 0, k_task_attr_bytes);
    put_host32(p, 1);
    return 0;
}

uint32_t taskset_attr_init(uint32_t attr, uint32_t revision, uint64_t argument)
{
    uint8_t* p = attr ? vm_span(attr, k_taskset_attr_bytes) : nullptr;
    if (!p)
        return SPURS_TASK_ENULL;
    std::memset(p, 0, k_taskset_attr_bytes);
    // Revision 0 is stored as 1.
    put_host32(p, revision ? revision : 1);
    put_host64(p + 8, argument);
    // cellSpursCreateTasksetWithAttribute reads this size back and refuses anything but the two
    // known taskset sizes.
    put_host32(p + 24, SPURS_TASKSET_SIZE);
    return 0;
}

// Shared body of destroy, shutdown and join: it checks the address and logs the call. It neither
// waits for tasks nor changes the taskset.
uint32_t taskset_log_only(uint32_t taskset, const char* what)
{
    if (taskset == 0 || !spurs_taskset_span(taskset, 1))
        return SPURS_TASK_ENULL;
    host_log(k_log_cell_spurs, "%s()\n", what);
    return 0;
}

} // namespace

HOST_STATE_UNIT(spurs_taskset, host_floor::spurs, taskset_reset);

uint8_t* spurs_taskset_span(uint32_t ea, uint32_t size)
{
    if (size == 0 || !vm_base)
        return nullptr;
    // The sum is made in 64 bits so that it cannot wrap: 0xFFFFFF80 + 0x100 is 0x100000080 and
    // fails the test, where 32 bits would give 0x80. A ppu_vm_size of 0 skips this limit.
    if (ppu_vm_size != 0 && uint64_t(ea) + size > ppu_vm_size)
        return nullptr;
    return vm_span(ea, size);
}

uint32_t spurs_create_taskset(uint32_t spurs, uint32_t taskset, uint64_t argument, uint32_t size)
{
    if (spurs == 0 || taskset == 0) {
        host_log(k_log_cell_spurs, "CreateTaskset REJECT null (spurs=0x%08X taskset=0x%08X)\n", spurs, taskset);
        return SPURS_TASK_ENULL;
    }
    if (!spurs_instance_find(spurs)) {
        host_log(k_log_cell_spurs, "CreateTaskset REJECT unregistered spurs=0x%08X (taskset=0x%08X)\n", spurs,
                 taskset);
        return SPURS_TASK_EUNREG;
    }
    uint8_t* p = spurs_taskset_span(taskset, size);
    if (!p)
        return SPURS_TASK_EFAULT;
    // Wipes whatever the memory held, task bits included, so no leftover bit can pass for a task
    // of the new taskset.
    std::memset(p, 0, size);
    taskset_init(taskset, spurs, argument, 0, size, 0, 0);
    s_any_taskset.store(1, std::memory_order_release);
    s_last_taskset.store(taskset, std::memory_order_relaxed);
    // Comes after the words are written, so a scan started by a commit to the first line does not
    // meet the memory's former contents.
    spu_taskset_register(taskset);
    host_log(k_log_cell_spurs, "CreateTaskset() ea=0x%08X spurs=0x%08X (real BE layout)\n", taskset, spurs);
    return 0;
}

uint32_t spurs_taskset_take_slot(uint32_t taskset, uint32_t count)
{
    if (count > SPURS_TASKS_MAX)
        count = SPURS_TASKS_MAX;
    // The search and the set share one hold of the lock line, otherwise two creators could pick
    // the same id. With ids 0, 1 and 3 enabled the result is 2; with none free it is count, after
    // the cut to 128.
    spu_lockline_lock();
    uint32_t id = 0;
    for (; id < count; ++id)
        if (!spurs_ts_bit(taskset + TS_ENABLED, id))
            break;
    if (id < count) {
        spurs_ts_bit_write(taskset + TS_ENABLED, id, true);
        spurs_ts_notify(taskset + TS_ENABLED);
    }
    spu_lockline_unlock();
    return id;
}

void spurs_taskset_add_task(uint32_t taskset, uint32_t id, uint64_t elf, uint32_t context, const uint32_t arg[4],
                            const uint32_t pattern[4])
{
    // The record holds the arguments at +0, the image address at +16, the context at +24 and the
    // pattern at +32. The exit step reads the low words at +20 and +28, so both places must change
    // together.
    const uint32_t info = taskset + TS_TASK_INFO + TS_TASK_INFO_SIZE * id;
    for (uint32_t i = 0; i < 4; ++i)
        vm_rt::vm_write32(info + 4 * i, arg[i]);
    vm_rt::vm_write64(info + 16, elf);
    vm_rt::vm_write64(info + 24, context);
    for (uint32_t i = 0; i < 4; ++i)
        vm_rt::vm_write32(info + 32 + 4 * i, pattern[i]);
    // The bits go in after the record: a scan needs enabled plus ready or pending, so it should
    // not meet a half-written record. create_task has already set enabled through its slot, and
    // setting it again changes nothing.
    spurs_taskset_bitset_update(taskset + TS_ENABLED, id, true);
    spurs_taskset_bitset_update(taskset + TS_READY, id, true);
}

void spurs_taskset_bitset_update(uint32_t set_ea, uint32_t bit, bool set)
{
    // A larger bit number would reach past the 16-byte set into the fields behind it.
    if (bit >= SPURS_TASKS_MAX)
        return;
    spu_lockline_lock();
    spurs_ts_bit_write(set_ea, bit, set);
    // The notification names the byte that holds the bit, which may lie beyond the first word of
    // the set.
    spurs_ts_notify(set_ea + spurs_task_bit_byte(bit));
    spu_lockline_unlock();
}

void spurs_taskset_set_exit_handler(uint32_t taskset, uint64_t handler)
{
    vm_rt::vm_write64(taskset + TS_EXIT_HANDLER, handler);
}

void spurs_task_record_started(uint32_t taskset, uint32_t id, bool started)
{
    host_cs_hold hold(&s_tr.lock);
    auto it = s_tr.recs.find(rec_key(taskset, id));
    // Set before the thread may run (and exit); taken back when it did not start.
    if (it != s_tr.recs.end() && !it->second.exited)
        it->second.started = started;
}

void spurs_task_record_exited(uint32_t taskset, uint32_t id)
{
    host_cs_hold hold(&s_tr.lock);
    auto it = s_tr.recs.find(rec_key(taskset, id));
    if (it != s_tr.recs.end()) {
        it->second.exited = true;
        it->second.exit_code = 0;
    }
    // Sent even when no record was found; waiting joiners recheck their own task, so an extra
    // wake-up only costs them a lookup.
    host_cond_broadcast(&s_tr.exited);
}

uint32_t spurs_taskset_last()
{
    return s_last_taskset.load(std::memory_order_relaxed);
}

uint32_t spurs_task_records_for_tests()
{
    host_cs_hold hold(&s_tr.lock);
    return static_cast<uint32_t>(s_tr.recs.size());
}

SPURS_HANDLER(cellSpursCreateTaskset)
{
    // The argument in r5 is passed with all 64 bits, while the addresses are cut to 32.
    return spurs_create_taskset(lo32(r3), lo32(r4), r5, SPURS_TASKSET_SIZE);
}

SPURS_HANDLER(cellSpursCreateTasksetWithAttribute)
{
    const uint32_t attr = lo32(r5);
    if (attr == 0)
        return SPURS_TASK_ENULL;
    if (attr & 7)
        return SPURS_TASK_EALIGN;
    const uint8_t* p = spurs_taskset_span(attr, k_taskset_attr_bytes);
    if (!p)
        return SPURS_TASK_EFAULT;
    // The attribute was filled in host order by taskset_attr_init, so size and argument are read
    // back the same way.
    const uint32_t size = host32(p + 24);
    if (size != SPURS_TASKSET_SIZE && size != SPURS_TASKSET2_SIZE)
        return SPURS_TASK_ESIZE;
    uint64_t argument;
    std::memcpy(&argument, p + 8, 8);
    return spurs_create_taskset(lo32(r3), lo32(r4), argument, size);
}

SPURS_HANDLER(cellSpursCreateTaskset2)
{
    const uint32_t spurs = lo32(r3), taskset = lo32(r4), attr = lo32(r5);
    uint64_t argument = 0;
    // The attribute is optional; without one the taskset argument is 0.
    if (attr) {
        const uint8_t* p = spurs_taskset_span(attr, k_taskset2_attr_bytes);
        if (!p)
            return SPURS_TASK_EFAULT;
        // Byte 35 is the lowest byte of the big-endian word at +32, so this demands a multiple of
        // 16: a word ending in 0x48 leaves 8 and is refused.
        if (p[35] & 0x0F)
            return SPURS_TASK_EALIGN;
        argument = vm_be64_at(p + 8);
    }
    // Only this call demands a taskset address on a 128-byte boundary; the other creation calls do
    // not test it.
    if (taskset & 0x7F)
        return SPURS_TASK_EALIGN;
    const uint32_t rc = spurs_create_taskset(spurs, taskset, argument, SPURS_TASKSET2_SIZE);
    if (rc != 0)
        return rc;
    // Done only after a successful creation, so a refused address never enters the list. From here
    // on the tasks' exit slots are written.
    spu_taskset2_register(taskset);
    // A failed creation leaves 0 in its word; the taskset stands either way.
    sys_event_flag_create_host(taskset + TS_EVENT_FLAG0, 0);
    sys_event_flag_create_host(taskset + TS_EVENT_FLAG1, 0);
    return 0;
}

SPURS_HANDLER(cellSpursDestroyTaskset)
{
    const uint32_t taskset = lo32(r3);
    const uint32_t rc = taskset_log_only(taskset, "DestroyTaskset");
    // The memory may hold something else next: commits to it are no taskset's.
    if (rc == 0)
        spu_taskset_unregister(taskset);
    return rc;
}

SPURS_HANDLER(cellSpursShutdownTaskset)
{
    return taskset_log_only(lo32(r3), "ShutdownTaskset");
}

SPURS_HANDLER(cellSpursJoinTaskset)
{
    return taskset_log_only(lo32(r3), "JoinTaskset");
}

SPURS_HANDLER(cellSpursTasksetAttributeInitialize)
{
    return taskset_attr_init(lo32(r3), 1, 0);
}

SPURS_HANDLER(_cellSpursTasksetAttributeInitialize)
{
    const uint32_t rc = taskset_attr_init(lo32(r3), lo32(r4), r6);
    if (rc == 0)
        host_log(k_log_cell_spurs, "_TasksetAttributeInitialize(rev=%u)\n", lo32(r4));
    return rc;
}

SPURS_HANDLER(_cellSpursTasksetAttribute2Initialize)
{
    const uint32_t attr = lo32(r3);
    if (attr == 0)
        return SPURS_TASK_ENULL;
    uint8_t* p = spurs_taskset_span(attr, k_taskset2_attr_bytes);
    if (!p)
        return SPURS_TASK_EFAULT;
    // The zeros leave the argument at +8 empty and the word at +32 at 0, which passes the
    // alignment test in cellSpursCreateTaskset2. The words set below are big-endian, unlike those
    // of the first attribute form.
    std::memset(p, 0, k_taskset2_attr_bytes);
    vm_put_be32(p, lo32(r4));
    std::memset(p + 16, 1, 8);
    vm_put_be32(p + 24, 8);
    return 0;
}

SPURS_HANDLER(cellSpursTasksetAttributeSetName)
{
    // The name is not stored; a null attribute is the one error.
    return lo32(r3) == 0 ? SPURS_TASK_ENULL : 0;
}

SPURS_HANDLER(cellSpursCreateTask)
{
    // The context comes from r6, the pattern address from r8 and the argument address from r9; r7
    // is not read.
    return create_task(lo32(r3), lo32(r4), r5, lo32(r6), lo32(r8), lo32(r9));
}

SPURS_HANDLER(cellSpursCreateTaskWithAttribute)
{
    const uint32_t attr = lo32(r5);
    const uint8_t* p = attr ? spurs_taskset_span(attr, k_task_attr_bytes) : nullptr;
    if (!p)
        return SPURS_TASK_ENULL;
    if (s_attr_lines.take()) {
        // Each word takes nine characters, a space and eight digits, so 16 words and the
        // terminator need 145 bytes. Every snprintf writes a terminator that the next one
        // overwrites.
        char line[16 * 9 + 1];
        for (uint32_t i = 0; i < 16; ++i)
            std::snprintf(line + 9 * i, 10, " %08X", vm_be32_at(p + 4 * i));
        host_log(k_log_cell_spurs, "CreateTaskWithAttr attr=0x%08X raw:%s\n", attr, line);
    }
    // The image and context fields were stored as 64-bit host values; reading their first four
    // bytes gives the low half on a little-endian host, which is the guest address.
    return create_task(lo32(r3), lo32(r4), host32(p + 16), host32(p + 8), host32(p + 24), host32(p + 28));
}

SPURS_HANDLER(cellSpursCreateTask2)
{
    const uint32_t taskset = lo32(r3), id_out = lo32(r4), elf = lo32(r5), arg = lo32(r6), attr = lo32(r7);
    // Unlike the older calls, this one refuses a missing id_out or image address.
    if (taskset == 0 || id_out == 0 || elf == 0)
        return SPURS_TASK_ENULL;
    uint32_t context = 0, pattern = 0;
    if (attr) {
        const uint8_t* p = spurs_taskset_span(attr, k_task2_attr_bytes);
        if (!p)
            return SPURS_TASK_EFAULT;
        // The context is a big-endian 64-bit field at +8, so its low word is at +12. The pattern
        // lies inside the attribute itself, so its address is passed on instead of a pointer read
        // from there.
        context = vm_be32_at(p + 12);
        pattern = attr + 16;
    }
    return create_task(taskset, id_out, elf, context, pattern, arg);
}

SPURS_HANDLER(cellSpursTaskAttributeInitialize)
{
    return task_attr_init_default(lo32(r3));
}

SPURS_HANDLER(_cellSpursTaskAttributeInitialize)
{
    const uint32_t attr = lo32(r3);
    uint8_t* p = attr ? vm_span(attr, k_task_attr_bytes) : nullptr;
    if (!p)
        return SPURS_TASK_ENULL;
    // Only the tail is cleared because the stores below fill the first 32 bytes completely: two
    // words, two 64-bit values and two more words.
    std::memset(p + 32, 0, k_task_attr_bytes - 32);
    put_host32(p, lo32(r4));
    put_host32(p + 4, lo32(r8));
    put_host64(p + 8, r7);
    put_host64(p + 16, r6);
    put_host32(p + 24, lo32(r9));
    put_host32(p + 28, lo32(r10));
    // The default form: r8 replaces r10 as the argument address and the pattern address from r9 is
    // dropped.
    if (!s_sw.attr_legacy.on()) {
        const uint32_t was = host32(p + 28);
        put_host32(p + 28, lo32(r8));
        put_host32(p + 24, 0);
        host_log(k_log_cell_spurs, "TaskAttr R8-form: argument_ea=0x%08X (was 0x%08X)\n", lo32(r8), was);
    }
    // Runs after the default form and overwrites its fields. The argument address becomes r8 here
    // even when the legacy switch is on.
    if (s_sw.attr_desc.on()) {
        const uint32_t desc = lo32(r7);
        const uint32_t ctx = vm_checked_load32(desc), size = vm_checked_load32(desc + 4),
                       lsp = vm_checked_load32(desc + 8);
        put_host64(p + 8, ctx);
        put_host32(p + 4, size);
        put_host32(p + 24, lsp);
        put_host32(p + 28, lo32(r8));
        host_log(k_log_cell_spurs, "TaskAttr DESC-form: desc=0x%08X -> ctx=0x%08X size=%u lsp=0x%08X arg=0x%08X\n",
                 desc, ctx, size, lsp, lo32(r8));
    }
    // Context and size are printed as passed in the registers, while pattern and argument are
    // printed as finally stored, so with the descriptor form the first two can differ from the
    // record.
    host_log(k_log_cell_spurs, "_TaskAttributeInitialize(eaElf=0x%08X ctx=0x%08X szctx=%u lsp=0x%08X arg=0x%08X)\n",
             lo32(r6), lo32(r7), lo32(r8), host32(p + 24), host32(p + 28));
    return 0;
}

SPURS_HANDLER(_cellSpursTaskAttribute2Initialize)
{
    const uint32_t attr = lo32(r3);
    if (attr == 0)
        return SPURS_TASK_ENULL;
    uint8_t* p = spurs_taskset_span(attr, k_task2_attr_bytes);
    if (!p)
        return SPURS_TASK_EFAULT;
    // The stores fill all 36 bytes. Context and pattern end up 0, the same values
    // cellSpursCreateTask2 uses when it gets no attribute.
    vm_rt::vm_write32(attr, lo32(r4));
    vm_rt::vm_write32(attr + 4, 0);
    vm_rt::vm_write64(attr + 8, 0);
    std::memset(p + 16, 0, 16);
    vm_rt::vm_write32(attr + 32, 0);
    return 0;
}

SPURS_HANDLER(cellSpursJoinTask)
{
    const uint32_t taskset = lo32(r3), id = lo32(r4), out = lo32(r5);
    host_log(k_log_cell_spurs, "JoinTask(id=%u)\n", id);
    if (id >= SPURS_TASKS_MAX)
        return SPURS_TASK_ESRCH;
    const uint64_t key = rec_key(taskset, id);
    uint32_t code = 0;
    {
        host_cs_hold hold(&s_tr.lock);
        auto it = s_tr.recs.find(key);
        if (it == s_tr.recs.end())
            return SPURS_TASK_ESRCH;
        // Kept as a copy, since the record may be replaced or erased while the wait has released
        // the lock.
        const uint32_t seq = it->second.seq;
        // A task that never started answers at once; one that did, after its
        // exit step. A record replaced under the same id means that exit ran.
        while (it != s_tr.recs.end() && it->second.seq == seq && it->second.started && !it->second.exited) {
            // The timeout ends one round, not the join: the loop checks the record and waits
            // again. The lookup has to be repeated because another joiner may have erased the
            // entry the iterator pointed to.
            host_cond_wait_cs(&s_tr.exited, &s_tr.lock, 1000000);
            it = s_tr.recs.find(key);
        }
        // If the record was replaced or already taken, code stays 0 and the call still succeeds.
        // Erasing it makes a later join on this id answer SPURS_TASK_ESRCH unless a new task has
        // taken the id.
        if (it != s_tr.recs.end() && it->second.seq == seq) {
            it->second.running = 0;
            it->second.joined = 1;
            code = it->second.exit_code;
            s_tr.recs.erase(it);
        }
    }
    // Guest memory is written after the record lock is released; an out address of 0 means the
    // caller does not want the code.
    if (out && vm_base)
        vm_rt_checked32(out, code);
    return 0;
}

SPURS_HANDLER(cellSpursSendSignal)
{
    const uint32_t taskset = lo32(r3), id = lo32(r4);
    host_log(k_log_cell_spurs, "SendSignal(taskset=0x%08X id=%u)\n", taskset, id);
    // The call answers 0 in every case, so the guest gets no error for a null taskset.
    if (taskset != 0)
        spu_taskset_signal_task(taskset, id);
    return 0;
}

SPURS_HANDLER(cellSpursTaskExitCodeInitialize)
{
    const uint32_t area = lo32(r3);
    if (area == 0)
        return SPURS_TASK_ENULL;
    // The area is 128 bytes long and has to start on a 128-byte boundary.
    if (area & 0x7F)
        return SPURS_TASK_EALIGN;
    uint8_t* p = spurs_taskset_span(area, k_exit_code_area);
    if (!p)
        return SPURS_TASK_EFAULT;
    std::memset(p, 0, k_exit_code_area);
    return 0;
}
