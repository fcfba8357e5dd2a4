// Stand-ins for kernel services whose subsystems are not built yet.

#include <atomic>

// --- Registrars of the system-call table whose subsystems are not built yet ---
// Each installs the shared stand-in (lv2_syscall_pending.h) under the names of
// the handlers it will store; none has object tables yet.
#include "runtime/lv2/kernel/lv2_syscall_pending.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/hle_pending.h"

namespace {

constexpr lv2_pending_row k_rsx_calls[] = {
    {666, "sc_rsx_device_open"},     {667, "sc_rsx_device_close"},    {668, "sc_rsx_memory_allocate"},
    {669, "sc_rsx_memory_free"},     {670, "sc_rsx_context_allocate"}, {671, "sc_rsx_context_free"},
    {672, "sc_rsx_context_iomap"},   {673, "sc_rsx_context_iounmap"}, {674, "sc_rsx_context_attribute"},
    {675, "sc_rsx_device_map"},      {676, "sc_rsx_device_unmap"},    {677, "sc_rsx_attribute"},
};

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

void sys_rsx_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_rsx_calls);
}

void sys_raw_spu_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_raw_spu_calls);
    ps3_hle_register_ctx(ps3_compute_nid("sys_raw_spu_image_load"), "sys_raw_spu_image_load",
                         hle_pending_raw_spu_image_load);
    ps3_hle_register_ctx(ps3_compute_nid("sys_spu_image_close"), "sys_spu_image_close", hle_pending_spu_image_close);
}

// --- SPU runtime: the image handlers of system calls 156 and 157 ---
int64_t sys_spu_image_open_handler(ppu_context*)
{
    return lv2_pending_answer(156, "sys_spu_image_open_handler");
}

int64_t sys_spu_image_import_handler(ppu_context*)
{
    return lv2_pending_answer(157, "sys_spu_image_import_handler");
}
