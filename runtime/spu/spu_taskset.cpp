// Task rows and the SPURS kernel's taskset system call, served on the SPU's own
// thread: a task's exit and its wait for a signal, and the event-flag bits
// owed to the object it waited on.
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_task.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <mutex>

namespace {

struct taskset_switches {
    host_switch syscall_img{"SPU_SYSCALL_IMG", host_switch_kind::integer, host_floor::firmware, "none",
                            "an image id: every taskset system call of that image is logged, not only the first 24"};
    host_switch syscall_arg{"ZARN_SYSCALL_ARG", host_switch_kind::flag, host_floor::firmware, "off",
                            "the first 40 taskset system calls also log the 16 LS bytes at 0x2FD0"};
    host_switch cri_exit_halt{"ZARN_CRI_EXIT_HALT", host_switch_kind::flag, host_floor::firmware, "off",
                              "image 22's first task exit of each thread halts like every later one"};
    host_switch ef_reply{"SPURS_EF_SPU_REPLY", host_switch_kind::integer, host_floor::firmware, "0",
                         "n: a task's second wait on a wait object (every wait when n is above 1) sets the "
                         "event flag 0x100 past the object to 1; 0: off"};
    host_switch ef_obj_deliver{"SPURS_EF_OBJ_DELIVER", host_switch_kind::flag, host_floor::firmware, "off",
                               "event-flag bits owed to a wait object are stored into the object"};
};
HOST_SWITCHES(taskset_switches) s_sw;

constexpr uint32_t kReplyObjects = 8;
constexpr int32_t kCriImage = 22;

struct task_entry_row {
    uint32_t lsa;
    int32_t image;
};

// Looked up by the pair elf_ea and ovl_image; image is the answer. One ELF address can therefore
// stand in several rows, one for each overlay image.
struct task_elf_row {
    uint32_t elf_ea;
    int32_t image;
    int32_t ovl_image;
};

// Registrations and the reset change the rows under the lock, while lookups read them without it.
// That works because a row is filled before its count is published with release, and a lookup
// loads the count with acquire and stays below it.
struct taskset_state {
    std::mutex lock;   // registrations
    task_entry_row entry[SPU_TASK_ROWS_MAX] = {};
    std::atomic<uint32_t> entry_n{0};
    task_elf_row elf[SPU_TASK_ROWS_MAX] = {};
    std::atomic<uint32_t> elf_n{0};
    // The wait objects seen by the reply work-around: 0 free, claimed by CAS.
    std::atomic<uint32_t> reply_obj[kReplyObjects] = {};
    // Per-thread exit counts belong to the epoch they were counted in.
    std::atomic<uint32_t> epoch{1};
    host_log_first syscall_lines{24};
    host_log_first arg_lines{40};
    host_log_first cri_lines{8};
    host_log_first reply_lines{8};
    host_log_first deliver_lines{8};
};
taskset_state s_ts;

// Task exits of image 22 on this host thread.
struct cri_exits {
    // Zero in a new thread, while the shared epoch starts at 1, so a thread's first exit finds a
    // mismatch and starts its count afresh.
    uint32_t epoch;
    int32_t count;
};
constinit thread_local cri_exits t_cri{};

// Local store is big-endian, so the word is put together byte by byte whatever the host's order:
// bytes 00 01 2F 80 give 0x00012F80. The address is masked before use.
uint32_t ls_word(const spu_context* ctx, uint32_t at)
{
    const uint8_t* p = ctx->ls_ptr + (at & SPU_LS_WORD_MASK);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void taskset_reset()
{
    std::lock_guard<std::mutex> hold(s_ts.lock);
    s_ts.entry_n.store(0, std::memory_order_release);
    s_ts.elf_n.store(0, std::memory_order_release);
    for (task_entry_row& r : s_ts.entry)
        r = {};
    for (task_elf_row& r : s_ts.elf)
        r = {};
    for (std::atomic<uint32_t>& o : s_ts.reply_obj)
        o.store(0, std::memory_order_relaxed);
    // The reset can't reach other threads' thread-local exit counts. Moving the epoch on makes
    // each of them drop its old count at its next image 22 exit.
    s_ts.epoch.fetch_add(1, std::memory_order_relaxed);
    for (host_log_first* l : {&s_ts.syscall_lines, &s_ts.arg_lines, &s_ts.cri_lines, &s_ts.reply_lines,
                              &s_ts.deliver_lines})
        l->reset();
}

// The work-around's memory of wait objects: true when `wobj` was seen
// before; otherwise remembered while a slot is free.
bool reply_seen_or_remember(uint32_t wobj)
{
    // Slots fill from the front and are emptied only by the reset, so the first free slot proves
    // the object is new. `wobj` must not be 0, which would match a free slot; the caller checks
    // that. With all eight slots taken, a further object is reported as new every time.
    for (std::atomic<uint32_t>& slot : s_ts.reply_obj) {
        uint32_t cur = slot.load(std::memory_order_acquire);
        if (cur == wobj)
            return true;
        if (cur == 0) {
            // A failed exchange leaves the winner's value in `cur`. If another thread has just
            // stored this same object, it counts as seen; if it stored a different one, the search
            // moves to the next slot.
            if (slot.compare_exchange_strong(cur, wobj, std::memory_order_acq_rel))
                return false;
            if (cur == wobj)
                return true;
        }
    }
    return false;
}

// Image 22's tasks spin on their exit call: the first one of each thread
// returns 0 so the task goes on. True when this exit returns.
bool cri_first_exit(int32_t* count)
{
    const uint32_t epoch = s_ts.epoch.load(std::memory_order_relaxed);
    if (t_cri.epoch != epoch)
        t_cri = {epoch, 0};
    *count = ++t_cri.count;
    return t_cri.count == 1;
}

void wait_signal(spu_context* ctx, uint32_t taskset, uint32_t task, uint32_t wobj)
{
    const spu_neighbour_hooks& h = g_spu_neighbour_hooks;
    // Without the SPURS side no wait could ever end: the wake-up counts as owed.
    if (!h.taskset_consume_wake || h.taskset_consume_wake(taskset))
        return;
    // From here the steps nest: block begin, park, give up the serial lock, wait, then the same
    // undone in reverse. A wake-up already owed has returned above, before any of this was
    // entered.
    kq_lockstep_block_begin(ctx);
    if (h.taskset_parked_add)
        h.taskset_parked_add(taskset, task, wobj);
    // With tasks run one at a time, the others run while this one waits (the
    // one that signals it among them).
    const bool serial = spu_serial_held();
    // Released only after the task is entered as parked, so a task that gets its turn now can
    // already find it there. The lock is taken back afterwards only if this thread held it before.
    if (serial)
        spu_serial_release();
    if (h.taskset_wait_signal)
        h.taskset_wait_signal(taskset, task);
    if (serial)
        spu_serial_acquire();
    if (h.taskset_parked_del)
        h.taskset_parked_del(taskset, task);
    kq_lockstep_block_end(ctx);
}

} // namespace

HOST_STATE_UNIT(spu_taskset, host_floor::firmware, taskset_reset);

const host_switch& spu_switch_spurs_ef_obj_deliver()
{
    return s_sw.ef_obj_deliver;
}

// Returns the number of rows after the call. A full table drops the new row and returns the same
// maximum again. Duplicates are appended, and since the lookup stops at its first match, the
// earlier row wins.
uint32_t spu_taskset_register_task_entry(uint32_t lsa, int32_t image)
{
    std::lock_guard<std::mutex> hold(s_ts.lock);
    const uint32_t n = s_ts.entry_n.load(std::memory_order_relaxed);
    if (n >= SPU_TASK_ROWS_MAX)
        return n;
    s_ts.entry[n] = {lsa & SPU_LS_ADDR_MASK, image};
    s_ts.entry_n.store(n + 1, std::memory_order_release);
    return n + 1;
}

uint32_t spu_taskset_register_task_elf(uint32_t elf_ea, int32_t image, int32_t ovl_image)
{
    std::lock_guard<std::mutex> hold(s_ts.lock);
    const uint32_t n = s_ts.elf_n.load(std::memory_order_relaxed);
    if (n >= SPU_TASK_ROWS_MAX)
        return n;
    // The low three bits are cleared, so 0x10007 is stored as 0x10000. The lookup compares its key
    // unmasked, so callers must pass one with those bits already clear.
    s_ts.elf[n] = {elf_ea & ~7u, image, ovl_image};
    s_ts.elf_n.store(n + 1, std::memory_order_release);
    return n + 1;
}

// Returns 1 and fills `task_image` on a match; otherwise returns 0 and leaves it untouched.
int spu_task_row_image(uint32_t key, int32_t ovl_image, int32_t* task_image)
{
    const uint32_t n = s_ts.elf_n.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i)
        if (s_ts.elf[i].elf_ea == key && s_ts.elf[i].ovl_image == ovl_image) {
            *task_image = s_ts.elf[i].image;
            return 1;
        }
    return 0;
}

// Rows registered with image 0 are passed over, which leaves 0 free to mean that no entry matched.
int32_t spu_task_entry_image(uint32_t pc)
{
    const uint32_t n = s_ts.entry_n.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i)
        if (s_ts.entry[i].lsa == pc && s_ts.entry[i].image != 0)
            return s_ts.entry[i].image;
    return 0;
}

// The call number is the low four bits of r3, so 0x12 is call 2. Call 0 ends the task, call 2
// waits for a signal, and other numbers do nothing but return 0 in r3.
void spu_spurs_taskset_syscall(spu_context* ctx)
{
    const uint32_t raw = ctx->gpr[3].w[0];
    const uint32_t num = raw & 0xF;
    const bool first = s_ts.syscall_lines.take();
    if (first || (s_sw.syscall_img.on() && s_sw.syscall_img.int_or(0, 0) == ctx->image_id)) {
        const uint8_t* w = ctx->ls_ptr + 0x2FDC;
        host_log(k_log_spu,
                 "SPURS taskset syscall num=%u (raw=0x%X args=0x%08X) image=%d link/r0=0x%05X "
                 "wobj@2FDC=0x%02X%02X%02X%02X\n",
                 num, raw, ctx->gpr[4].w[0], ctx->image_id, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK, w[0], w[1], w[2],
                 w[3]);
    }
    if (s_sw.syscall_arg.on() && s_ts.arg_lines.take()) {
        const uint8_t* b = ctx->ls_ptr + 0x2FD0;
        host_log(k_log_spu,
                 "syscall num=%u LS[0x2FD0]=%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X "
                 "img=%d\n",
                 num, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                 b[15], ctx->image_id);
        host_log_flush(host_log_stream::err);
    }
    if (num == 0) {
        if (ctx->image_id == kCriImage && !s_sw.cri_exit_halt.on()) {
            int32_t count = 0;
            if (cri_first_exit(&count)) {
                ctx->gpr[3].w[0] = 0;
                return;
            }
            if (s_ts.cri_lines.take())
                host_log(k_log_spu, "cri task EXIT #%d -- halting (was spinning)\n", count);
        }
        // The status is published before the halt because spu_halt may not come back here.
        ctx->status.store(SPU_STATUS_STOPPED, std::memory_order_release);
        spu_halt(ctx);
        return;   // no driver armed: the caller carries on
    }
    if (num == 2) {
        const uint32_t taskset = ls_word(ctx, 0x27BC);
        const uint32_t task = ls_word(ctx, 0x27D4);
        // The low four bits are dropped to get the object's address: 0x3001234F becomes
        // 0x30012340.
        const uint32_t wobj = ls_word(ctx, 0x2FDC) & ~0xFu;
        const int64_t reply = s_sw.ef_reply.int_or(0, 0);
        if (reply != 0 && wobj != 0) {
            // The lookup stands first so that the object is remembered whatever the setting. With
            // 1, the first wait on 0x30012340 only records it and the second sets the flag at
            // 0x30012440; with 2, the first wait sets it too.
            if (reply_seen_or_remember(wobj) || reply > 1) {
                if (g_spu_neighbour_hooks.ef_set_from_spu)
                    g_spu_neighbour_hooks.ef_set_from_spu(wobj + 0x100, 1);
                if (s_ts.reply_lines.take())
                    host_log(k_log_spu, "SPU-REPLY: set flag 0x%08X for object 0x%08X (cycle complete)\n",
                             wobj + 0x100, wobj);
            }
        }
        // Owed bits are stored once the wait has ended and before the task resumes, so it finds
        // them in the object. Without a taskset the call returns 0 at once.
        if (taskset != 0) {
            wait_signal(ctx, taskset, task, wobj);
            spu_ef_deliver_owed(wobj);
        }
    }
    ctx->gpr[3].w[0] = 0;
}

void spu_ef_deliver_owed(uint32_t wobj)
{
    // These tests come before the bits are taken, so while the switch is off they stay owed.
    if (!s_sw.ef_obj_deliver.on() || wobj == 0 || !vm_base || !g_spu_neighbour_hooks.ef_bits_take)
        return;
    const uint16_t bits = static_cast<uint16_t>(g_spu_neighbour_hooks.ef_bits_take(wobj));
    // The object and its 16 wait words, wholly in the guest space.
    if (bits == 0 || !vm_span(wobj, 0x50))
        return;
    // SPU tasks reserve the object's lines: the runtime store sequence breaks
    // their reservations.
    vm_rt::vm_write16(wobj, bits);
    // Sixteen halfwords, from offset 0x30 to 0x4E; the last byte is 0x4F, which is why the span
    // checked above is 0x50.
    for (uint32_t i = 0; i < 0x20; i += 2)
        vm_rt::vm_write16(wobj + 0x30 + i, bits);
    if (s_ts.deliver_lines.take())
        host_log(k_log_spu, "delivered owed bits=0x%04X to object 0x%08X \n", bits, wobj);
}
