// Stand-ins for the SPU runtime's services that are not built yet. Each answers
// as the runtime does when no SPU holds a reservation, no raw SPU exists and the
// SPU interpreter is off.
#include "runtime/lv2/kernel/lv2_syscall_pending.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_pending_probe.h"
#include "runtime/spu/spu_raw.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/spu/spu_syscalls.h"

#include <atomic>

spu_pending_counters g_spu_pending_calls;
spu_event_pending_counters g_spu_event_pending_calls;
std::atomic<uint32_t> g_spu_pending_image_notes{0};

int spu_line_written(uint32_t)
{
    g_spu_pending_calls.coh_notify.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int spu_raw_reg_load(uint32_t, uint32_t*)
{
    g_spu_pending_calls.raw_load.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void spu_raw_reg_store(uint32_t, uint32_t, int)
{
    g_spu_pending_calls.raw_store.fetch_add(1, std::memory_order_relaxed);
}

void spu_raw_note_image(uint32_t, uint32_t)
{
    g_spu_pending_image_notes.fetch_add(1, std::memory_order_relaxed);
}

int spu_dispatch_frame_by_queue(uint32_t index, uint32_t work)
{
    g_spu_event_pending_calls.last_index.store(index, std::memory_order_relaxed);
    g_spu_event_pending_calls.last_work.store(work, std::memory_order_relaxed);
    g_spu_event_pending_calls.dispatch_frame.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

uint64_t spu_elf_image_size(const void*, uint64_t)
{
    return 0;
}

int32_t spu_workload_dispatch_async(const void*, uint32_t, uint32_t)
{
    g_spu_event_pending_calls.dispatch_async.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// --- System calls: the shared stand-in under the names of the handlers the raw
// SPU runtime will store ---
namespace {

constexpr lv2_pending_row k_raw_spu_calls[] = {
    {84, "sc_interrupt_thread_establish"},
    {88, "sc_interrupt_thread_eoi"},
    {89, "sc_interrupt_thread_disestablish"},
    {150, "sc_raw_spu_create_interrupt_tag"},
    {151, "sc_raw_spu_set_int_mask"},
    {152, "sc_raw_spu_get_int_mask"},
    {153, "sc_raw_spu_set_int_stat"},
    {154, "sc_raw_spu_get_int_stat"},
    {160, "sc_raw_spu_create"},
    {161, "sc_raw_spu_destroy"},
    {163, "sc_raw_spu_read_puint_mb"},
};

// The raw SPU runtime's two context firmware handlers.
void hle_pending_raw_spu_image_load(ppu_context* ctx)
{
    ctx->gpr[3] = hle_pending_handler("sys_raw_spu_image_load");
}

void hle_pending_spu_image_close(ppu_context* ctx)
{
    ctx->gpr[3] = hle_pending_handler("sys_spu_image_close");
}

} // namespace

void sys_raw_spu_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_raw_spu_calls);
    ps3_hle_register_ctx(ps3_compute_nid("sys_raw_spu_image_load"), "sys_raw_spu_image_load",
                         hle_pending_raw_spu_image_load);
    ps3_hle_register_ctx(ps3_compute_nid("sys_spu_image_close"), "sys_spu_image_close", hle_pending_spu_image_close);
    lv2_pending_install_fn(table, 156, sys_spu_image_open_handler, "sys_spu_image_open_handler");
    lv2_pending_install_fn(table, 157, sys_spu_image_import_handler, "sys_spu_image_import_handler");
}

int64_t sys_spu_image_open_handler(ppu_context*)
{
    return lv2_pending_answer(156, "sys_spu_image_open_handler");
}

int64_t sys_spu_image_import_handler(ppu_context*)
{
    return lv2_pending_answer(157, "sys_spu_image_import_handler");
}
