// Stand-ins of the lv2 file-system calls.
#include "runtime/lv2/lv2_syscall_pending.h"
#include "runtime/lv2/lv2_syscall_table.h"

namespace {

// The numbers have gaps: 810, 815 to 817 and 819 have no row, so this list installs nothing for
// them.
constexpr lv2_pending_row k_fs_calls[] = {
    {801, "sys_fs_open"},  {802, "sys_fs_read"},    {803, "sys_fs_write"},   {804, "sys_fs_close"},
    {805, "sys_fs_opendir"}, {806, "sys_fs_readdir"}, {807, "sys_fs_closedir"}, {808, "sys_fs_stat"},
    {809, "sys_fs_fstat"}, {811, "sys_fs_mkdir"},   {812, "sys_fs_rename"},  {813, "sys_fs_rmdir"},
    {814, "sys_fs_unlink"}, {818, "sys_fs_lseek"},  {820, "sys_fs_ftruncate"},
};

} // namespace

void sys_fs_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_fs_calls);
}
