// Stand-ins for kernel services whose subsystems are not built yet.
#include "runtime/lv2/lv2_pending.h"

#include <atomic>

// --- Memory: the loaded image's ranges ---
namespace {
// Atomic because one thread may install the query while another reads it; the pointer is the only
// state, so the last install wins.
std::atomic<sys_memory_image_query_fn> s_image_query{nullptr};
} // namespace

void sys_memory_set_image_query(sys_memory_image_query_fn fn)
{
    // Release pairs with the acquire load below: whatever the installer wrote before this call is
    // visible to a thread that picks up the pointer and calls it. Passing null takes the query out
    // again.
    s_image_query.store(fn, std::memory_order_release);
}

sys_memory_image_query_fn sys_memory_image_query()
{
    return s_image_query.load(std::memory_order_acquire);
}

// --- Mapped memory used by the system-call front end (330, 337) ---
#include "runtime/lv2/lv2_kernel.h"

// The values follow the field order of lv2_mmapper_pending, so LV2_ENOMEM lands in answer, the
// fifth field. Moving a field means moving its value here.
lv2_mmapper_pending g_lv2_mmapper_pending{{0}, {0}, {0}, {0}, {LV2_ENOMEM}, {0}};

// Ignores the registers altogether. With answer preset to 0 a caller is told of success although
// nothing was written at the r6 address.
int64_t sys_mmapper_allocate_address(ppu_context*)
{
    g_lv2_mmapper_pending.allocate_calls.fetch_add(1, std::memory_order_relaxed);
    return lv2_error(g_lv2_mmapper_pending.answer.load(std::memory_order_relaxed));
}

// Stores through addr whatever the answer is, so addr must not be null and a caller has to go by
// the result code: without a preset it gets LV2_ENOMEM and address 0.
int32_t sys_mmapper_search_map_address(uint32_t start, uint32_t size, uint32_t* addr)
{
    // Only the last request is kept. Start and size are separate relaxed stores, so they form a
    // matching pair only when searches do not overlap.
    g_lv2_mmapper_pending.search_start.store(start, std::memory_order_relaxed);
    g_lv2_mmapper_pending.search_size.store(size, std::memory_order_relaxed);
    g_lv2_mmapper_pending.search_calls.fetch_add(1, std::memory_order_relaxed);
    *addr = g_lv2_mmapper_pending.search_address.load(std::memory_order_relaxed);
    return static_cast<int32_t>(g_lv2_mmapper_pending.answer.load(std::memory_order_relaxed));
}

void lv2_mmapper_pending_reset()
{
    g_lv2_mmapper_pending.allocate_calls.store(0);
    g_lv2_mmapper_pending.search_calls.store(0);
    g_lv2_mmapper_pending.search_start.store(0);
    g_lv2_mmapper_pending.search_size.store(0);
    // Back to the initial error rather than 0, which would mean success at address 0.
    g_lv2_mmapper_pending.answer.store(LV2_ENOMEM);
    g_lv2_mmapper_pending.search_address.store(0);
}

// --- Registrars of the system-call table whose subsystems are not built yet ---
// Each installs the shared stand-in (lv2_syscall_pending.h) under the names of
// the handlers it will store; none has object tables yet.
#include "runtime/lv2/lv2_syscall_pending.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/hle_pending.h"

namespace {

constexpr lv2_pending_row k_memory_calls[] = {
    {324, "sys_memory_container_create"},
    {325, "sys_memory_container_destroy"},
    {330, "sys_mmapper_allocate_address"},
    {331, "sys_mmapper_free_address"},
    {332, "sys_mmapper_allocate_shared_memory"},
    {334, "sys_mmapper_map_shared_memory"},
    {341, "sys_mmapper_allocate_memory"},
    {342, "sys_mmapper_allocate_memory_from_container"},
    {343, "sys_memory_container_get_size"},
    {348, "sys_memory_allocate"},
    {349, "sys_memory_free"},
    {350, "sys_memory_allocate_from_container"},
    {351, "sys_memory_get_page_attribute"},
    {352, "sys_memory_get_user_memory_size"},
};

constexpr lv2_pending_row k_vm_calls[] = {
    {300, "sys_vm_memory_map"},    {313, "sys_vm_memory_map"},    {301, "sys_vm_unmap"},
    {302, "sys_vm_append_memory"}, {303, "sys_vm_return_memory"}, {304, "sys_vm_advisory_nop"},
    {305, "sys_vm_advisory_nop"},  {306, "sys_vm_advisory_nop"},  {307, "sys_vm_advisory_nop"},
    {308, "sys_vm_advisory_nop"},  {309, "sys_vm_advisory_nop"},  {310, "sys_vm_advisory_nop"},
};

constexpr lv2_pending_row k_fs_calls[] = {
    {801, "sys_fs_open"},  {802, "sys_fs_read"},    {803, "sys_fs_write"},   {804, "sys_fs_close"},
    {805, "sys_fs_opendir"}, {806, "sys_fs_readdir"}, {807, "sys_fs_closedir"}, {808, "sys_fs_stat"},
    {809, "sys_fs_fstat"}, {811, "sys_fs_mkdir"},   {812, "sys_fs_rename"},  {813, "sys_fs_rmdir"},
    {814, "sys_fs_unlink"}, {818, "sys_fs_lseek"},  {820, "sys_fs_ftruncate"},
};

constexpr lv2_pending_row k_rsx_calls[] = {
    {666, "sc_rsx_device_open"},     {667, "sc_rsx_device_close"},    {668, "sc_rsx_memory_allocate"},
    {669, "sc_rsx_memory_free"},     {670, "sc_rsx_context_allocate"}, {671, "sc_rsx_context_free"},
    {672, "sc_rsx_context_iomap"},   {673, "sc_rsx_context_iounmap"}, {674, "sc_rsx_context_attribute"},
    {675, "sc_rsx_device_map"},      {676, "sc_rsx_device_unmap"},    {677, "sc_rsx_attribute"},
};

// 156 and 157 fall inside the range of these numbers but have no row; their handlers are separate
// functions further down.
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
    // A context handler returns nothing itself, so the answer has to be put in r3, where the guest
    // looks for a result.
    ctx->gpr[3] = hle_pending_handler("sys_raw_spu_image_load");
}

void hle_pending_spu_image_close(ppu_context* ctx)
{
    ctx->gpr[3] = hle_pending_handler("sys_spu_image_close");
}

} // namespace

// The registrars here can run in any order, because no call number appears in two of the lists.
void sys_memory_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_memory_calls);
}

void sys_vm_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_vm_calls);
}

void sys_fs_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_fs_calls);
}

void sys_rsx_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_rsx_calls);
}

void sys_raw_spu_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_raw_spu_calls);
    // Firmware functions are registered under an ID computed from their name, not a call number,
    // so these two go in apart from the table.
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

// --- Start-up registrars of the kernel-library handlers ---

void ppu_sysprx_register()
{
}

// Registers nothing, so start-up can call it before there are handlers to add.
void ppu_fs_register()
{
}
