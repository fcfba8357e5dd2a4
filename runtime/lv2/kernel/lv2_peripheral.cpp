// The kernel's peripheral imports: the crash-dump library's two functions,
// served by the kernel's own handlers.
#include "runtime/lv2/kernel/lv2_peripheral.h"

#include "runtime/lv2/kernel/lv2_crashdump.h"
#include "runtime/ppu/hle_pending.h"

#include <iterator>

namespace {

// Registered after the generated table, which registers each of these names
// earlier with the same handler; they serve only in a build without it.
constexpr ppu_hle_row k_plain[] = {
    { "sys_crashdump", "sys_crash_dump_set_user_log_area", sys_crash_dump_set_user_log_area },
    { "sys_crashdump", "sys_crash_dump_get_user_log_area", sys_crash_dump_get_user_log_area },
};

constexpr auto k_pending = hle_pending_fns<k_plain, std::size(k_plain)>();

} // namespace

ppu_hle_table lv2_peripheral_table()
{
    return { "peripheral", k_plain, k_pending.data(), static_cast<uint32_t>(std::size(k_plain)), nullptr, 0 };
}
