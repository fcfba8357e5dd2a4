// The EULA request, shared between the title's calling thread and the guest
// thread that pumps sysutil; its guest call is queued after the lock is let go.
#include "runtime/net/np_eula.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/net_ctl.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/np_online.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <mutex>

namespace {

// Holds at most one EULA request and answers it through a guest callback. A status check or a show
// call validates its arguments, builds the complete answer and parks it in the shared slot; Abort
// can still alter a parked check. The tick later empties the slot and queues the callback with the
// stored values. Every access to the slot is made under one mutex, since asking and ticking happen
// on different threads.
constexpr host_log_channel k_log_eula{"cellSysutilNpEula", host_log_stream::out};

enum : uint32_t { k_none = 0, k_check = 1, k_show = 2 };

std::mutex s_eula_lock;
np_eula_view s_eula = {};

// Value-initialising sets kind to 0, which is k_none, so a pending request is dropped without its
// callback being queued.
void np_eula_reset()
{
    std::lock_guard<std::mutex> g(s_eula_lock);
    s_eula = {};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// Takes the request when none is pending; false when one is.
bool take(const np_eula_view& request)
{
    // The test and the write share one lock; were they separate, two callers could both see an
    // empty slot and one request would be lost.
    std::lock_guard<std::mutex> g(s_eula_lock);
    if (s_eula.kind != k_none)
        return false;
    s_eula = request;
    return true;
}

} // namespace

HOST_STATE_UNIT(np_eula, host_floor::firmware, np_eula_reset);

np_eula_view np_eula_pending()
{
    std::lock_guard<std::mutex> g(s_eula_lock);
    return s_eula;
}

uint64_t sceNpEulaCheckEulaStatus(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t,
                                  uint64_t, uint64_t)
{
    const uint32_t comm_id = lo32(r3), cb = lo32(r6), arg = lo32(r7);
    // The callback argument in r7 may be 0, because it is just handed back to the callback.
    if (comm_id == 0 || cb == 0)
        return answer(SCE_NP_EULA_ERROR_INVALID_ARGUMENT);
    const bool accepted = ps3_netctl_online() || np_relm_enabled();
    // The values follow the view's field order: kind, status, error, accepted, callback, argument.
    // Online gives {1, 2, 0, 1, cb, arg}; offline gives {1, 5, 0x8002e500, 0, cb, arg}.
    const np_eula_view request = accepted ? np_eula_view{k_check, NP_EULA_STATUS_ACCEPTED, 0, 1, cb, arg}
                                          : np_eula_view{k_check, NP_EULA_STATUS_ERROR, SCE_NP_EULA_ERROR_FETCH, 0,
                                                         cb, arg};
    if (!take(request))
        return answer(SCE_NP_EULA_ERROR_BUSY);
    host_log(k_log_eula, "CheckEulaStatus(arg2=0x%X, arg3=0x%llX, cb=0x%08X) -> %s\n", lo32(r4),
             static_cast<unsigned long long>(r5), cb,
             accepted ? "already accepted" : "error (offline: the terms cannot be fetched)");
    return 0;
}

uint64_t sceNpEulaShowCurrentEula(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    const uint32_t comm_id = lo32(r3), cb = lo32(r5), arg = lo32(r6);
    if (comm_id == 0 || cb == 0)
        return answer(SCE_NP_EULA_ERROR_INVALID_ARGUMENT);
    // Status, error and accepted stay 0 because the callback for a show request is passed none of
    // them.
    if (!take({k_show, 0, 0, 0, cb, arg}))
        return answer(SCE_NP_EULA_ERROR_BUSY);
    host_log(k_log_eula, "ShowCurrentEula(arg2=0x%llX, cb=0x%08X) -> closed (nothing to show)\n",
             static_cast<unsigned long long>(r4), cb);
    return 0;
}

uint64_t sceNpEulaAbort(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    {
        std::lock_guard<std::mutex> g(s_eula_lock);
        if (s_eula.kind == k_none)
            return answer(SCE_NP_EULA_ERROR_NOT_PENDING);
        // The request stays in the slot, so its callback still arrives, now with status 4, and new
        // requests get the busy code until the tick. A pending show is left as it is.
        if (s_eula.kind == k_check)
            s_eula.status = NP_EULA_STATUS_ABORTED;
    }
    host_log(k_log_eula, "Abort()\n");
    return 0;
}

uint64_t cellSysutilNpEulaCheck(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_eula, "cellSysutilNpEulaCheck (compat stub) -> accepted\n");
    return 1;
}

void ps3_np_eula_tick()
{
    np_eula_view r;
    {
        std::lock_guard<std::mutex> g(s_eula_lock);
        if (s_eula.kind == k_none)
            return;
        r = s_eula;
        // Emptying the slot before the callback is queued lets the title make a new request from
        // inside that callback.
        s_eula = {};
    }
    if (r.kind == k_check) {
        // The four unnamed elements become 0. A check passes its argument fourth, whereas a show
        // passes it third after two zeros.
        const uint64_t args[8] = {r.status, r.error, r.accepted, r.arg};
        net_queue_guest_call(r.callback, args);
        host_log(k_log_eula, "callback status=%u delivered\n", r.status);
    } else {
        const uint64_t args[8] = {0, 0, r.arg};
        net_queue_guest_call(r.callback, args);
    }
}
