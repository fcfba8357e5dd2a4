/*
 * Provides the storage for the lock that the sysprx handlers share.
 */
#include "runtime/lv2/sysprx/lv2_slot_lock.h"

#include "runtime/host/host_state.h"

host_rwlock g_slot_lock{};

HOST_STATE_NONE(lv2_slot_lock, "a lock, free whenever no thread holds it");
