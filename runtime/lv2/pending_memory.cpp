// Stand-ins of the memory calls, replaced by the memory subsystem.
#include "runtime/lv2/lv2_pending.h"

#include <atomic>

// --- Memory: the loaded image's ranges ---
namespace {
// Starts as null, which the getter hands on unchanged, so callers must test for it.
std::atomic<sys_memory_image_query_fn> s_image_query{nullptr};
} // namespace

void sys_memory_set_image_query(sys_memory_image_query_fn fn)
{
    s_image_query.store(fn, std::memory_order_release);
}

sys_memory_image_query_fn sys_memory_image_query()
{
    // A caller should keep the answer in a local, then test and call that copy, since a second
    // load could give a different pointer.
    return s_image_query.load(std::memory_order_acquire);
}

// --- Mapped memory used by the system-call front end (330, 337) ---
#include "runtime/lv2/lv2_kernel.h"

lv2_mmapper_pending g_lv2_mmapper_pending{{0}, {0}, {0}, {0}, {LV2_ENOMEM}, {0}};

int64_t sys_mmapper_allocate_address(ppu_context*)
{
    g_lv2_mmapper_pending.allocate_calls.fetch_add(1, std::memory_order_relaxed);
    return lv2_error(g_lv2_mmapper_pending.answer.load(std::memory_order_relaxed));
}

int32_t sys_mmapper_search_map_address(uint32_t start, uint32_t size, uint32_t* addr)
{
    g_lv2_mmapper_pending.search_start.store(start, std::memory_order_relaxed);
    g_lv2_mmapper_pending.search_size.store(size, std::memory_order_relaxed);
    // Counts failed searches too, because the preset answer plays no part in the count.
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
    g_lv2_mmapper_pending.answer.store(LV2_ENOMEM);
    g_lv2_mmapper_pending.search_address.store(0);
}

// --- Registrars of the memory and virtual-memory calls ---
#include "runtime/lv2/lv2_syscall_pending.h"
#include "runtime/lv2/lv2_syscall_table.h"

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

// Call 313 shares a name with 300, and 304 to 310 share another, so names repeat here while each
// number stays unique.
constexpr lv2_pending_row k_vm_calls[] = {
    {300, "sys_vm_memory_map"},    {313, "sys_vm_memory_map"},    {301, "sys_vm_unmap"},
    {302, "sys_vm_append_memory"}, {303, "sys_vm_return_memory"}, {304, "sys_vm_advisory_nop"},
    {305, "sys_vm_advisory_nop"},  {306, "sys_vm_advisory_nop"},  {307, "sys_vm_advisory_nop"},
    {308, "sys_vm_advisory_nop"},  {309, "sys_vm_advisory_nop"},  {310, "sys_vm_advisory_nop"},
};

} // namespace

void sys_memory_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_memory_calls);
}

// runtime/lv2/kernel/sys_vm.cpp defines a registrar of the same name that stores working handlers
// for the same twelve numbers, so a program links one or the other.
void sys_vm_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_vm_calls);
}

