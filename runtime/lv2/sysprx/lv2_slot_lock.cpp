#include "runtime/lv2/sysprx/lv2_slot_lock.h"

host_rwlock s_slot_lock{};
