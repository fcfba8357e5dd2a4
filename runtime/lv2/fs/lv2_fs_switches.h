#pragma once
// The switches of the file systems that the launcher and other libraries read
// too: the host folders of the mounts. The path translator owns them.

#include "runtime/host/host_switch.h"

const host_switch& lv2_fs_switch_ps3_dev_flash();
const host_switch& lv2_fs_switch_ps3_hdd0_root();
const host_switch& lv2_fs_switch_ps3_hdd1_root();
const host_switch& lv2_fs_switch_ps3_savedata_root();
const host_switch& lv2_fs_switch_ps3_vfs_root();
