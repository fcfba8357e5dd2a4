// The start of the graphics library: the configuration, start-up and
// termination, the default command ring and its context, and the
// system-call-mode bring-up. What the walker reads on its own thread (the ring
// set-up, the initialised flag, the report DMA context) is atomic; the ring
// set-up changes only under the FIFO lock and is read as one snapshot.
#include "runtime/gcm/gcm_context.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/gcm_user_command.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct context_switches {
    host_switch fifo_segment{"GCM_FIFO_SEGMENT", host_switch_kind::integer, host_floor::firmware, "0",
                "cuts the default command ring into segments of this many bytes (a multiple of 4 KiB, at most half the "
                "ring)"};
    host_switch default_ctx_repoint{"GCM_DEFAULT_CTX_REPOINT", host_switch_kind::text, host_floor::firmware, "",
                "how SetDefaultCommandBuffer repoints the title's context: 0 leaves it, 1 also rewinds the ring"};
};
HOST_SWITCHES(context_switches) s_switch;

} // namespace

namespace {

constexpr uint32_t MEMORY_CLOCK = 650000000;
constexpr uint32_t CORE_CLOCK = 500000000;
constexpr uint32_t REPORT_DMA_LOCAL = 0xFEED0000;
constexpr uint32_t MIN_RING = 0x10000;
constexpr uint32_t IO_PAGE = 0x100000;
constexpr uint32_t TILE_REGIONS = 15;
constexpr uint32_t REPOINT_LOG_LIMIT = 4;
constexpr uint32_t CONTEXT_BYTES = 16;
constexpr uint32_t DESCRIPTOR_BYTES = 8;

// The configuration words in the order cellGcmGetConfiguration writes them.
enum config_word : uint32_t {
    CFG_LOCAL_ADDRESS,
    CFG_IO_ADDRESS,
    CFG_LOCAL_SIZE,
    CFG_IO_SIZE,
    CFG_MEMORY_CLOCK,
    CFG_CORE_CLOCK,
    CFG_WORDS
};

// The ring set-up the walker reads. Changed only under the FIFO lock; `seq` is
// odd while a change is under way, so that a reader outside the lock retries
// instead of mixing two set-ups.
struct ring_setup_words {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> ctx_out_ea{0};
    std::atomic<uint32_t> seg_size{0};
    std::atomic<uint32_t> ring_begin{0};
    std::atomic<uint32_t> ring_end{0};
    std::atomic<bool> syscall_mode{false};
    std::atomic<uint32_t> context_ea{0};   // stored last: a non-zero value means a ring exists
};

struct context_state {
    std::atomic<bool> initialized{false};
    std::atomic<uint32_t> config[CFG_WORDS]{};
    std::atomic<uint32_t> report_dma{REPORT_DMA_LOCAL};
    host_log_first repoint_lines{REPOINT_LOG_LIMIT};
    ring_setup_words ring;
};
context_state s_gcm;

// A change of the ring set-up; the caller holds the FIFO lock.
void setup_change_begin()
{
    s_gcm.ring.seq.store(s_gcm.ring.seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void setup_change_end()
{
    s_gcm.ring.seq.store(s_gcm.ring.seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void set_config(uint32_t local_address, uint32_t io_address, uint32_t local_size, uint32_t io_size,
                uint32_t memory_clock, uint32_t core_clock)
{
    const uint32_t words[CFG_WORDS] = {local_address, io_address, local_size, io_size, memory_clock, core_clock};
    for (uint32_t i = 0; i < CFG_WORDS; ++i)
        s_gcm.config[i].store(words[i], std::memory_order_relaxed);
}

// What start-up and termination clear in the services around the context:
// display buffers and flips, user commands, tiles, zcull and reports.
void reset_services(uint64_t last_flip_ns)
{
    gcm_display_reset(last_flip_ns);
    gcm_user_command_reset();
    gcm_reports_reset();
    for (uint32_t i = 0; i < TILE_REGIONS; ++i)
        rsx_tiling_set(i, 0, 0, 0, 0, 0);
    s_gcm.report_dma.store(REPORT_DMA_LOCAL, std::memory_order_release);
}

// The segment size GCM_FIFO_SEGMENT asks for when it suits a ring of `ring`
// bytes (a multiple of 4 KiB, at least 4 KiB and at most half the ring), else 0.
uint32_t segment_size(uint32_t ring)
{
    const char* v = s_switch.fifo_segment.live();
    if (!v)
        return 0;
    const uint64_t s = std::strtoull(v, nullptr, 0);
    return s >= 0x1000 && s % 0x1000 == 0 && s <= ring / 2 ? static_cast<uint32_t>(s) : 0;
}

struct guest_range {
    uint64_t begin;
    uint64_t end;   // one past the last byte; 0 for no range
};

bool overlaps(guest_range a, uint64_t begin, uint64_t end)
{
    return a.begin < end && begin < a.end;
}

// Everything the RSX and the walker reach through a ring of `ring` bytes at
// `io_addr` with the IO area [io_addr, io_addr + io_size): the ring itself, the
// IO area and the whole 1 MiB pages start-up maps for it.
guest_range ring_and_io_extent(uint32_t io_addr, uint32_t io_size, uint32_t ring)
{
    guest_range r{io_addr, static_cast<uint64_t>(io_addr) + ring};
    if (io_size != 0) {
        const uint64_t pages = (static_cast<uint64_t>(io_size) + IO_PAGE - 1) / IO_PAGE;
        r.begin = io_addr & ~static_cast<uint64_t>(IO_PAGE - 1);
        r.end = std::max({r.end, static_cast<uint64_t>(io_addr) + io_size, r.begin + pages * IO_PAGE});
    }
    return r;
}

// Why a ring and IO area cannot be used, or null when they can. `own` is the
// allocation made for them, {0, 0} when the title gave its own address: they
// must stay inside it, never reach the primary stack or the graphics guest
// area, and a title's own area must keep out of the runtime allocation area.
const char* ring_refusal(guest_range extent, guest_range own)
{
    // One past the ring's last byte is a 32-bit guest address.
    if (extent.end >= VM_GUEST_SPACE)
        return "reaches the end of the guest space";
    if (own.end != 0 && (extent.begin < own.begin || extent.end > own.end))
        return "extends beyond its allocation";
    if (overlaps(extent, VM_MAIN_STACK_BASE, VM_MAIN_STACK_TOP))
        return "overlaps the primary stack";
    if (overlaps(extent, ppu_hle_inject_base, static_cast<uint64_t>(ppu_hle_inject_base) + GCM_GUEST_AREA_SIZE))
        return "overlaps the graphics guest area";
    if (own.end == 0 && overlaps(extent, VM_RUNTIME_ALLOC_BASE, VM_MAIN_STACK_BASE))
        return "overlaps the runtime allocation area";
    return nullptr;
}

void log_refusal(uint32_t io_addr, uint32_t io_size, uint32_t ring, const char* why)
{
    host_log(gcm_log, "SetupContext REFUSED: ring 0x%08X+0x%X with IO area 0x%08X+0x%X %s\n", io_addr, ring, io_addr,
             io_size, why);
}

} // namespace

int32_t cellGcmInit(uint32_t cmd_size, uint32_t io_size, uint32_t io_addr)
{
    host_log(gcm_log, "Init(cmdSize=0x%X, ioSize=0x%X, ioAddr=0x%08X)\n", cmd_size, io_size, io_addr);
    if (s_gcm.initialized.load(std::memory_order_acquire)) {
        host_log(gcm_log, "WARNING: already initialized\n");
        return CELL_GCM_ERROR_FAILURE;
    }
    reset_services(host_clock_ns());
    set_config(GCM_LOCAL_ADDRESS, io_addr, GCM_LOCAL_SIZE, io_size, MEMORY_CLOCK, CORE_CLOCK);
    gcm_io_map_start(io_addr, io_size);
    // A drain on another thread finishes before the control register starts over.
    gcm_fifo_lock();
    gcm_control_store(GCM_CONTROL_PUT, 0);
    gcm_control_store(GCM_CONTROL_GET, 0);
    gcm_control_store(GCM_CONTROL_REF, 0);
    gcm_fifo_unlock();
    g_spu_put_hook = gcm_note_spu_put;
    s_gcm.initialized.store(true, std::memory_order_release);
    return 0;
}

uint32_t cellGcmSetupContext(uint32_t ctx_out, uint32_t cmd_size, uint32_t io_size, uint32_t io_addr,
                             gcm_guest_alloc_fn alloc, gcm_guest_write32_fn write32)
{
    const uint32_t ring = cmd_size > MIN_RING ? cmd_size : MIN_RING;
    guest_range own{0, 0};
    if (io_addr == 0 && alloc) {
        // Sized for the ring and for the whole pages start-up maps, so that
        // neither reaches past the allocation.
        const uint64_t want =
            (std::max<uint64_t>(io_size != 0 ? io_size : IO_PAGE, ring) + IO_PAGE - 1) / IO_PAGE * IO_PAGE;
        io_addr = want <= 0xFFFFFFFFu ? alloc(static_cast<uint32_t>(want), IO_PAGE) : 0;
        if (io_addr == 0) {
            log_refusal(io_addr, io_size, ring, "has no room in the runtime allocation area");
            return 0;
        }
        own = {io_addr, io_addr + want};
    }
    if (io_addr != 0) {
        if (const char* why = ring_refusal(ring_and_io_extent(io_addr, io_size, ring), own)) {
            log_refusal(io_addr, io_size, ring, why);
            return 0;
        }
    }
    cellGcmInit(ring, io_size, io_addr);

    const uint32_t seg = segment_size(ring);
    const uint32_t ctx = alloc ? alloc(CONTEXT_BYTES, CONTEXT_BYTES) : 0;
    const bool make = ctx != 0 && write32 != nullptr;
    const uint32_t desc = make ? alloc(DESCRIPTOR_BYTES, DESCRIPTOR_BYTES) : 0;
    gcm_fifo_lock();
    if (make) {
        write32(ctx, io_addr);
        write32(ctx + 4, io_addr + (seg != 0 ? seg : ring) - 4);
        write32(ctx + 8, io_addr);
        if (desc != 0) {
            write32(desc, ppu_hle_inject_base + GCM_RING_CALLBACK_CODE);
            write32(desc + 4, 0);
        }
        write32(ctx + 12, desc);
        if (ctx_out != 0)
            write32(ctx_out, ctx);
    }
    ring_setup_words& r = s_gcm.ring;
    setup_change_begin();
    if (seg != 0) {
        r.seg_size.store(seg, std::memory_order_release);
        r.ring_begin.store(io_addr, std::memory_order_release);
        r.ring_end.store(io_addr + ring - ring % seg, std::memory_order_release);
    }
    if (make) {
        r.ctx_out_ea.store(ctx_out, std::memory_order_release);
        r.context_ea.store(ctx, std::memory_order_release);
    }
    setup_change_end();
    gcm_fifo_unlock();
    if (seg != 0)
        host_log(gcm_log, "command ring 0x%08X-0x%08X in %u KB segments%c", io_addr, io_addr + ring - ring % seg,
                 seg >> 10, '\n');
    return ctx;
}

int32_t cellGcmGetConfiguration(uint32_t config)
{
    if (config == 0 || !vm_span(config, CFG_WORDS * 4))
        return CELL_GCM_ERROR_INVALID_VALUE;
    for (uint32_t i = 0; i < CFG_WORDS; ++i)
        vm_rt_checked32(config + 4 * i, s_gcm.config[i].load(std::memory_order_relaxed));
    return 0;
}

uint32_t cellGcmGetControlRegister()
{
    return gcm_area_ea(GCM_CONTROL_PUT);
}

uint32_t cellGcm_control_guest_addr()
{
    return gcm_area_ea(GCM_CONTROL_PUT);
}

int32_t cellGcmMapLocalMemory(uint32_t address, uint32_t size)
{
    if (address == 0 || size == 0)
        return CELL_GCM_ERROR_INVALID_VALUE;
    const uint32_t local_size = s_gcm.config[CFG_LOCAL_SIZE].load(std::memory_order_relaxed);
    vm_rt_checked32(address, GCM_LOCAL_ADDRESS);
    vm_rt_checked32(size, local_size);
    host_log(gcm_log, "MapLocalMemory(address=0x%08X, size=0x%X)\n", GCM_LOCAL_ADDRESS, local_size);
    return 0;
}

int32_t cellGcmTerminate()
{
    host_log(gcm_log, "Terminate\n");
    s_gcm.initialized.store(false, std::memory_order_release);
    reset_services(0);
    set_config(0, 0, 0, 0, 0, 0);
    gcm_io_map_terminate();
    return 0;
}

int32_t cellGcmSetDefaultCommandBuffer()
{
    host_log(gcm_log, "SetDefaultCommandBuffer\n");
    const char* mode = s_switch.default_ctx_repoint.live();
    if (mode && mode[0] == '0')
        return 0;
    const gcm_ring_setup setup = gcm_ring_setup_now();
    if (setup.ctx_out_ea == 0 || setup.context_ea == 0)
        return 0;
    const bool rewind = mode && mode[0] == '1';
    // The rewind moves the ring's write position, which a drain must not see half done.
    gcm_fifo_lock();
    if (rewind)
        vm_rt_checked32(setup.context_ea + 8, vm_checked_load32(setup.context_ea));
    const uint32_t old = vm_checked_load32(setup.ctx_out_ea);
    vm_rt_checked32(setup.ctx_out_ea, setup.context_ea);
    gcm_fifo_unlock();
    if (old != setup.context_ea && s_gcm.repoint_lines.take())
        host_log(gcm_log, "SetDefaultCommandBuffer: repointed gCellGcmCurrentContext@0x%08X 0x%08X -> 0x%08X%s\n",
                 setup.ctx_out_ea, old, setup.context_ea, rewind ? " (rewound)" : "");
    return 0;
}

uint32_t cellGcmGetDefaultCommandWordSize()
{
    return 1024;
}

uint32_t cellGcmGetDefaultSegmentWordSize()
{
    return 256;
}

int32_t cellGcmSetDefaultFifoSize(uint32_t size)
{
    host_log(gcm_log, "SetDefaultFifoSize(0x%X)\n", size);
    return 0;
}

int32_t cellGcmInitDefaultFifoMode(int32_t mode)
{
    host_log(gcm_log, "InitDefaultFifoMode(mode=%d)\n", mode);
    return 0;
}

uint32_t gcm_local_size()
{
    const uint32_t size = s_gcm.config[CFG_LOCAL_SIZE].load(std::memory_order_relaxed);
    return size ? size : GCM_LOCAL_SIZE;
}

uint32_t cellGcm_syscall_bringup(uint32_t local_size)
{
    if (!s_gcm.initialized.load(std::memory_order_acquire))
        cellGcmInit(MIN_RING, 0, 0);
    if (local_size != 0)
        s_gcm.config[CFG_LOCAL_SIZE].store(local_size, std::memory_order_relaxed);
    gcm_fifo_lock();
    setup_change_begin();
    s_gcm.ring.syscall_mode.store(true, std::memory_order_release);
    setup_change_end();
    gcm_fifo_unlock();
    return s_gcm.config[CFG_LOCAL_ADDRESS].load(std::memory_order_relaxed);
}

gcm_ring_setup gcm_ring_setup_now()
{
    const ring_setup_words& r = s_gcm.ring;
    for (;;) {
        const uint32_t before = r.seq.load(std::memory_order_acquire);
        const gcm_ring_setup s{r.context_ea.load(std::memory_order_acquire),
                               r.ctx_out_ea.load(std::memory_order_acquire),
                               r.seg_size.load(std::memory_order_acquire),
                               r.ring_begin.load(std::memory_order_acquire),
                               r.ring_end.load(std::memory_order_acquire),
                               r.syscall_mode.load(std::memory_order_acquire)};
        if ((before & 1) == 0 && r.seq.load(std::memory_order_acquire) == before)
            return s;
    }
}

bool gcm_initialized()
{
    return s_gcm.initialized.load(std::memory_order_acquire);
}

uint32_t gcm_report_dma()
{
    return s_gcm.report_dma.load(std::memory_order_acquire);
}

void gcm_set_report_dma(uint32_t dma)
{
    s_gcm.report_dma.store(dma, std::memory_order_release);
}

namespace {

// Not started, no ring, no configuration.
void context_reset()
{
    s_gcm.initialized.store(false);
    set_config(0, 0, 0, 0, 0, 0);
    s_gcm.report_dma.store(REPORT_DMA_LOCAL);
    s_gcm.repoint_lines.reset();
    ring_setup_words& r = s_gcm.ring;
    r.context_ea.store(0);
    r.ctx_out_ea.store(0);
    r.seg_size.store(0);
    r.ring_begin.store(0);
    r.ring_end.store(0);
    r.syscall_mode.store(false);
    r.seq.store(0);
    if (g_spu_put_hook == gcm_note_spu_put)
        g_spu_put_hook = nullptr;
}

} // namespace

HOST_STATE_UNIT(gcm_context, host_floor::firmware, context_reset);
