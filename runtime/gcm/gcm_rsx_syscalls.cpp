// The RSX driver's system calls, the driver information set-up of the guest area
// and the graphics interrupt event queue. The handlers run on the calling guest
// thread; the set-up and the known attribute packets take the unit's lock, and
// what the frame-clock thread reads (the queue id) is atomic.
#include "runtime/gcm/gcm_rsx_syscalls.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_user_command.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

// Answers the graphics driver's system calls and owns the event queue that carries user commands
// to the title. sys_rsx_init puts the handlers in the table; each handler that returns results
// checks its out-parameters before it stores anything through them. Memory and context allocation
// both go through rsx_driver_info_init, whose first run fills the driver information and publishes
// the queue id there. After that, rsx_raise_user_cmd can store a command's argument and push an
// event to the queue. The set-up flag, the queue id and the packets already seen live in s_rsx.
struct rsx_sys_switches {
    host_switch sys_rsx_dbg{"SYS_RSX_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the graphics system calls"};
    // The default text 0x40 is the same distance as RSX_DMACTL_DEFAULT_OFF (64); the two should
    // stay equal.
    host_switch dmactl_off{"SYS_RSX_DMACTL_OFF", host_switch_kind::integer, host_floor::firmware, "0x40",
                "the distance of the DMA control area below the control register"};
};
HOST_SWITCHES(rsx_sys_switches) s_switch;

} // namespace

namespace {

constexpr uint32_t DI_VERSION = 0x211;
constexpr uint32_t DI_SIZE_WORD = 0x5C;
constexpr uint32_t CORE_CLOCK = 500000000;
constexpr uint32_t MEMORY_CLOCK = 650000000;
constexpr uint64_t USER_COMMAND_LOG_EVERY = 256;
constexpr uint64_t USER_COMMAND_LOG_FIRST = 4;

struct rsx_sys_state {
    host_critical_section lock;          // the set-up and the known packets
    bool di_ready;                       // the driver information set-up has run
    // Written under the lock during set-up, but read without it by rsx_raise_user_cmd and
    // rsx_isr_queue_id, hence the atomic.
    std::atomic<uint32_t> isr_qid;       // the interrupt event queue, 0 when none
    // Only the first known_count entries mean anything; the reset sets the count to 0 and leaves
    // the old entries in place.
    uint32_t known_packets[RSX_KNOWN_PACKETS];
    uint32_t known_count;
    std::atomic<uint64_t> user_commands; // rsx_raise_user_cmd calls
};
rsx_sys_state s_rsx{};

bool debug_lines()
{
    return s_switch.sys_rsx_dbg.on();
}

uint32_t di_ea(uint32_t field)
{
    return gcm_area_ea(GCM_DRIVER_INFO + field);
}

// Zeroes [offset, offset + size) of the guest area word by word through the
// runtime store sequence.
void zero_area(uint32_t offset, uint32_t size)
{
    // The step is one word, so size has to be a multiple of 4: a size of 6 would store at 0 and 4
    // and reach two bytes past the end.
    for (uint32_t i = 0; i < size; i += 4)
        vm_rt_checked32(gcm_area_ea(offset + i), 0);
}

// The out-parameters of a call: guest addresses with the width of the word
// stored there; 0 stands for "not wanted".
struct out_word {
    uint32_t ea;
    uint32_t bytes;
};

// Whether every wanted out-parameter lies wholly in the guest space.
template <size_t N>
bool outs_fit(const out_word (&outs)[N])
{
    // N follows the caller's list, so a new out-parameter only needs an entry there. An address of
    // 0 is skipped, as store32 and store64 skip it too.
    for (const out_word& o : outs)
        if (o.ea != 0 && !vm_span(o.ea, o.bytes))
            return false;
    return true;
}

void store32(uint32_t ea, uint32_t v)
{
    if (ea != 0)
        vm_rt_checked32(ea, v);
}

void store64(uint32_t ea, uint64_t v)
{
    if (ea != 0)
        vm_rt_checked64(ea, v);
}

// Whether [start, start + size) lies inside the 32-bit space (64-bit arithmetic).
bool range_fits(uint32_t start, uint32_t size)
{
    // Adding in 32 bits would wrap: 0xFFFFF000 + 0x1000 would become 0 and pass for a low address.
    // In 64 bits the sum is 0x100000000, which just fits, while a size of 0x1001 is refused.
    return static_cast<uint64_t>(start) + size <= VM_GUEST_SPACE;
}

// Returns the error code so that a handler can log and leave in one statement. The line is printed
// whether or not SYS_RSX_DBG is on.
int64_t refuse_out(const char* call)
{
    host_log_raw(host_log_stream::err, "[sys_rsx] %s REFUSED: an out-parameter leaves the guest space\n", call);
    return lv2_error(LV2_EFAULT);
}

// Packets other than the FIFO and the display buffer: the first sighting of
// each is logged while fewer than 32 are known.
void note_packet(uint32_t packet, uint64_t a3, uint64_t a4, uint64_t a5)
{
    host_cs_enter(&s_rsx.lock);
    bool known = false;
    for (uint32_t i = 0; i < s_rsx.known_count && !known; ++i)
        known = s_rsx.known_packets[i] == packet;
    // Decided and recorded under the lock, so two threads sending the same new packet cannot both
    // log it. With the table full, a new packet is neither stored nor logged.
    const bool log = !known && s_rsx.known_count < RSX_KNOWN_PACKETS;
    if (log)
        s_rsx.known_packets[s_rsx.known_count++] = packet;
    // The lock is released before the line is printed, so other callers do not wait for the
    // output.
    host_cs_leave(&s_rsx.lock);
    if (log)
        host_log_raw(host_log_stream::err,
                     "[sys_rsx] context_attribute packet 0x%03X accepted (not emulated) a3=0x%llX a4=0x%llX "
                     "a5=0x%llX\n", packet, static_cast<unsigned long long>(a3), static_cast<unsigned long long>(a4),
                     static_cast<unsigned long long>(a5));
}

int64_t no_effect(ppu_context*)
{
    return 0;
}

struct rsx_call {
    uint32_t num;
    lv2_syscall_fn fn;
};

constexpr rsx_call k_calls[] = {
    {666, sc_rsx_device_open},     {667, sc_rsx_device_close},    {668, sc_rsx_memory_allocate},
    {669, sc_rsx_memory_free},     {670, sc_rsx_context_allocate}, {671, sc_rsx_context_free},
    {672, sc_rsx_context_iomap},   {673, sc_rsx_context_iounmap}, {674, sc_rsx_context_attribute},
    {675, sc_rsx_device_map},      {676, sc_rsx_device_unmap},    {677, sc_rsx_attribute},
};

} // namespace

void sys_rsx_init(lv2_syscall_fn* table)
{
    // The call number is used directly as the index, so the table needs at least 678 slots.
    for (const rsx_call& c : k_calls)
        table[c.num] = c.fn;
}

int64_t sc_rsx_device_open(ppu_context* ctx)
{
    return no_effect(ctx);
}

int64_t sc_rsx_device_close(ppu_context* ctx)
{
    return no_effect(ctx);
}

int64_t sc_rsx_memory_allocate(ppu_context* ctx)
{
    const uint32_t handle_out = lo32(ctx->gpr[3]);
    const uint32_t local_out = lo32(ctx->gpr[4]);
    const uint32_t size = lo32(ctx->gpr[5]);
    const uint32_t flags = lo32(ctx->gpr[6]);
    // The widths have to match the stores below: store32 for the handle, store64 for the local
    // address.
    const out_word outs[] = {{handle_out, 4}, {local_out, 8}};
    if (!outs_fit(outs))
        return refuse_out("memory_allocate");
    // Local memory is the guest space's RSX window; a larger size would reach
    // the thread stacks behind it.
    if (size > RSX_LOCAL_MEMORY_MAX) {
        host_log_raw(host_log_stream::err,
                     "[sys_rsx] memory_allocate(size=0x%X) REFUSED: more than the local memory window\n", size);
        return lv2_error(LV2_ENOMEM);
    }
    const uint32_t local = cellGcm_syscall_bringup(size);
    // Only the first set-up counts. If a context was allocated earlier, the driver information
    // keeps RSX_CONTEXT_MEMORY_SIZE and this size does not replace it.
    rsx_driver_info_init(size);
    store32(handle_out, RSX_MEMORY_HANDLE);
    store64(local_out, local);
    if (debug_lines())
        host_log_raw(host_log_stream::err,
                     "[sys_rsx] memory_allocate(size=0x%X flags=0x%X) -> local=0x%08X handle=0x%08X\n", size, flags,
                     local, RSX_MEMORY_HANDLE);
    return 0;
}

int64_t sc_rsx_memory_free(ppu_context* ctx)
{
    return no_effect(ctx);
}

int64_t sc_rsx_context_allocate(ppu_context* ctx)
{
    const uint32_t id_out = lo32(ctx->gpr[3]);
    const uint32_t dma_out = lo32(ctx->gpr[4]);
    const uint32_t di_out = lo32(ctx->gpr[5]);
    const uint32_t reports_out = lo32(ctx->gpr[6]);
    // The mode is read only for the log line; it changes nothing in the result.
    const uint64_t mode = ctx->gpr[8];
    const out_word outs[] = {{id_out, 4}, {dma_out, 8}, {di_out, 8}, {reports_out, 8}};
    if (!outs_fit(outs))
        return refuse_out("context_allocate");
    // This call carries no memory size, so bring-up gets 0, while the driver information gets a
    // fixed size that applies only when no memory allocation came first.
    cellGcm_syscall_bringup(0);
    rsx_driver_info_init(RSX_CONTEXT_MEMORY_SIZE);
    const uint32_t dma = rsx_dma_control_address();
    const uint32_t di = gcm_area_ea(GCM_DRIVER_INFO);
    const uint32_t reports = gcm_area_ea(GCM_REPORT_AREA);
    store32(id_out, RSX_CONTEXT_ID);
    store64(dma_out, dma);
    store64(di_out, di);
    store64(reports_out, reports);
    host_log_raw(host_log_stream::err,
                 "[sys_rsx] context_allocate -> id=0x%08X dma_control=0x%08X (ctrl=0x%08X) driver_info=0x%08X "
                 "reports=0x%08X mode=0x%llX\n", RSX_CONTEXT_ID, dma, cellGcm_control_guest_addr(), di, reports,
                 static_cast<unsigned long long>(mode));
    return 0;
}

int64_t sc_rsx_context_free(ppu_context* ctx)
{
    return no_effect(ctx);
}

int64_t sc_rsx_context_iomap(ppu_context* ctx)
{
    const uint32_t io = lo32(ctx->gpr[4]);
    const uint32_t ea = lo32(ctx->gpr[5]);
    const uint32_t size = lo32(ctx->gpr[6]);
    // A mapping covers size bytes on both sides, so the guest range and the IO range are each
    // tested before the map changes.
    if (!range_fits(ea, size) || !range_fits(io, size)) {
        host_log_raw(host_log_stream::err,
                     "[sys_rsx] iomap io=0x%08X <- ea=0x%08X size=0x%X REFUSED: runs past the 4 GiB\n", io, ea, size);
        return lv2_error(LV2_EINVAL);
    }
    // The guest address goes first here, the reverse of the register order.
    cellGcm_syscall_iomap(ea, io, size);
    if (debug_lines())
        host_log_raw(host_log_stream::err, "[sys_rsx] iomap io=0x%08X <- ea=0x%08X size=0x%X\n", io, ea, size);
    return 0;
}

int64_t sc_rsx_context_iounmap(ppu_context* ctx)
{
    const uint32_t io = lo32(ctx->gpr[4]);
    const uint32_t size = lo32(ctx->gpr[5]);
    // Only the IO side is given, so only that range can be tested.
    if (!range_fits(io, size)) {
        host_log_raw(host_log_stream::err, "[sys_rsx] iounmap io=0x%08X size=0x%X REFUSED: runs past the 4 GiB\n", io,
                     size);
        return lv2_error(LV2_EINVAL);
    }
    cellGcm_syscall_iounmap(io, size);
    return 0;
}

int64_t sc_rsx_context_attribute(ppu_context* ctx)
{
    const uint32_t packet = lo32(ctx->gpr[4]);
    const uint64_t a3 = ctx->gpr[5];
    const uint64_t a4 = ctx->gpr[6];
    const uint64_t a5 = ctx->gpr[7];
    switch (packet) {
    case RSX_ATTR_FIFO:
        // Put and get are 32-bit offsets; the upper halves of both words are dropped.
        cellGcm_syscall_set_fifo(lo32(a3), lo32(a4));
        if (debug_lines())
            host_log_raw(host_log_stream::err, "[sys_rsx] FIFO put=0x%08X get=0x%08X\n", lo32(a3), lo32(a4));
        return 0;
    // The id is the low byte of a3, and a4 and a5 each pack two 32-bit values. For example,
    // a4=0x00000500000002D0 passes 1280 and then 720 as the last two arguments.
    case RSX_ATTR_DISPLAY_BUFFER:
        // A buffer id outside the eight records is refused there and here.
        if (cellGcmSetDisplayBuffer(static_cast<uint32_t>(a3 & 0xFF), lo32(a5), static_cast<uint32_t>(a5 >> 32),
                                    static_cast<uint32_t>(a4 >> 32), lo32(a4)) != 0)
            return lv2_error(LV2_EINVAL);
        return 0;
    default:
        // An unknown packet still returns success, so a title that sends one carries on.
        note_packet(packet, a3, a4, a5);
        return 0;
    }
}

int64_t sc_rsx_device_map(ppu_context* ctx)
{
    const uint32_t addr_out = lo32(ctx->gpr[3]);
    const uint32_t second_out = lo32(ctx->gpr[4]);
    const uint64_t device = ctx->gpr[5];
    // The device is tested before the out-parameters, so a wrong device gives LV2_EINVAL even when
    // the addresses are bad as well.
    if (device != RSX_DEVICE_MAPPED) {
        if (debug_lines())
            host_log_raw(host_log_stream::err, "[sys_rsx] device_map(dev=%llu) -> not present\n",
                         static_cast<unsigned long long>(device));
        return lv2_error(LV2_EINVAL);
    }
    const out_word outs[] = {{addr_out, 8}, {second_out, 8}};
    if (!outs_fit(outs))
        return refuse_out("device_map");
    const uint32_t page = gcm_area_ea(GCM_DEVICE_PAGE);
    store64(addr_out, page);
    store64(second_out, 0);
    if (debug_lines())
        host_log_raw(host_log_stream::err, "[sys_rsx] device_map(dev=8) -> 0x%08X\n", page);
    return 0;
}

int64_t sc_rsx_device_unmap(ppu_context* ctx)
{
    return no_effect(ctx);
}

int64_t sc_rsx_attribute(ppu_context* ctx)
{
    return no_effect(ctx);
}

void rsx_driver_info_init(uint32_t memory_size)
{
    host_cs_enter(&s_rsx.lock);
    if (s_rsx.di_ready) {
        host_cs_leave(&s_rsx.lock);
        return;
    }
    // Set while the lock is held: a second caller waits until the whole set-up is done, then finds
    // the flag and returns.
    s_rsx.di_ready = true;
    zero_area(GCM_DRIVER_INFO, GCM_DRIVER_INFO_SIZE);
    zero_area(GCM_REPORT_AREA, GCM_REPORT_AREA_SIZE);
    // These stores have to follow the zeroing above, which would otherwise wipe them.
    const struct {
        uint32_t field, value;
    } fields[] = {{RSX_DI_VERSION, DI_VERSION},       {RSX_DI_SIZE_WORD, DI_SIZE_WORD},
                  {RSX_DI_MEMORY_SIZE, memory_size},  {RSX_DI_MEMORY_SIZE + 4, 0},
                  {RSX_DI_CORE_CLOCK, CORE_CLOCK},    {RSX_DI_MEMORY_CLOCK, MEMORY_CLOCK}};
    for (const auto& f : fields)
        vm_rt_checked32(di_ea(f.field), f.value);
    zero_area(GCM_DEVICE_PAGE, GCM_DEVICE_PAGE_SIZE);
    uint32_t qid = s_rsx.isr_qid.load(std::memory_order_relaxed);
    // 0 stands both for no queue yet and for a failed creation. After a failure the id stays 0,
    // and rsx_raise_user_cmd still stores its argument but pushes no event.
    if (qid == 0) {
        qid = sys_event_queue_create_direct(RSX_ISR_QUEUE_KEY, RSX_ISR_QUEUE_SIZE);
        if (qid == 0) {
            host_cs_leave(&s_rsx.lock);
            host_log_raw(host_log_stream::err, "[sys_rsx] could not create the gcm ISR event queue\n");
            return;
        }
        // The release store pairs with the acquire loads of the readers that do not take the lock.
        s_rsx.isr_qid.store(qid, std::memory_order_release);
    }
    vm_rt_checked32(di_ea(RSX_DI_ISR_QUEUE), qid);
    host_cs_leave(&s_rsx.lock);
    // The offset in this text is written by hand and equals RSX_DI_ISR_QUEUE; a change to one
    // needs the other.
    host_log_raw(host_log_stream::err, "[sys_rsx] gcm ISR queue id=%u published at driver_info+0x12D0\n", qid);
}

void rsx_raise_user_cmd(uint32_t argument)
{
    const uint64_t n = s_rsx.user_commands.fetch_add(1, std::memory_order_relaxed) + 1;
    // The title installs its handlers with its own stores while the stream runs.
    const uint32_t handlers = vm_racy_load32(di_ea(RSX_DI_HANDLER_MASK));
    const uint32_t qid = s_rsx.isr_qid.load(std::memory_order_acquire);
    // Commands 1 to 4 are logged, then every 256th: 256, 512 and so on.
    if (n <= USER_COMMAND_LOG_FIRST || n % USER_COMMAND_LOG_EVERY == 0) {
        host_log_raw(host_log_stream::err, "[usercmd] #%lu arg=0x%08X handlers=0x%X qid=%u\n",
                     static_cast<unsigned long>(n), argument, handlers, qid);
        host_log_flush(host_log_stream::err);
    }
    // The argument is stored before the event is pushed, so a title woken by the event finds its
    // command already there.
    vm_rt_checked32(di_ea(RSX_DI_USER_COMMAND), argument);
    // Both a queue and the title's handler bit are needed. A mask of 0x82 contains 0x80 and gets
    // the event; with 0x02 only the argument is stored.
    if (qid != 0 && (handlers & RSX_HANDLER_USER) != 0)
        sys_event_queue_push_by_id(qid, 0, 0, RSX_EVENT_USER_COMMAND, 0);
}

// Both control words and the walker's own get change under one hold of the FIFO lock, so a walk
// under that lock cannot see the new put with the old get.
void cellGcm_syscall_set_fifo(uint32_t put, uint32_t get)
{
    gcm_fifo_lock();
    gcm_control_store(GCM_CONTROL_PUT, put);
    gcm_control_store(GCM_CONTROL_GET, get);
    gcm_fifo_set_get(get);
    gcm_fifo_unlock();
}

uint32_t rsx_isr_queue_id()
{
    return s_rsx.isr_qid.load(std::memory_order_acquire);
}

uint32_t rsx_dma_control_address()
{
    // The DMA control area lies in the runtime-owned area: a distance beyond the
    // control register's own offset falls back to the default.
    uint64_t off = s_switch.dmactl_off.uint_or(0, RSX_DMACTL_DEFAULT_OFF);
    // The distance stays 64 bits wide until this test: cut to 32 bits first, 0x100000040 would
    // pass as 0x40. A distance equal to GCM_CONTROL_PUT is still accepted.
    if (off > GCM_CONTROL_PUT)
        off = RSX_DMACTL_DEFAULT_OFF;
    return cellGcm_control_guest_addr() - static_cast<uint32_t>(off);
}

namespace {

// No driver information, no interrupt queue, no user command counted.
void rsx_syscalls_reset()
{
    // The flag and the queue id are cleared together. With the flag alone cleared, the next set-up
    // would find the old id and publish it instead of creating a new queue.
    s_rsx.di_ready = false;
    s_rsx.isr_qid.store(0);
    s_rsx.known_count = 0;
    s_rsx.user_commands.store(0);
}

} // namespace

HOST_STATE_UNIT(gcm_rsx_syscalls, host_floor::firmware, rsx_syscalls_reset);
