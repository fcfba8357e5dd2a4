#include "runtime/lv2/sysprx/lv2_slot_lock.h"

host_rwlock g_slot_lock{};
