// sceNpCommerce2 without a store. The four context slots are claimed under a lock.
#include "runtime/net/np_commerce2.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_offline_entry.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <mutex>

namespace {

// Lets a title set up commerce contexts and then fails its store requests in a form it can handle.
// Creating and destroying a context claims and frees a slot in a small table guarded by a mutex,
// and Init or a host reset frees them all. The other calls keep no state: they return a fixed
// code, and some first write a zeroed or failed result to the title's memory.
constexpr host_log_channel k_log{"sceNpCommerce2", host_log_stream::out};
constexpr host_log_channel k_log_checkout{"sceNpCommerce", host_log_stream::out};
constexpr uint32_t k_invalid_argument = 0x80024402;
constexpr uint32_t k_server_error = 0x80024410;
constexpr uint32_t k_not_available = 0x80024304;
constexpr uint32_t k_contexts = 4;
constexpr uint32_t k_result_size = 64;

struct commerce_state {
    std::mutex mu;
    bool used[k_contexts] = {};
};
commerce_state g;

// Takes the lock itself, so a caller must not already hold it: the mutex is not recursive.
void commerce_reset()
{
    std::lock_guard<std::mutex> lk(g.mu);
    for (bool& u : g.used)
        u = false;
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// A null result address is skipped. Otherwise 64 bytes are zeroed, so a title that reads the
// result despite an error finds zeros and not its old memory.
void clear_result(uint64_t r)
{
    if (hle_u32(r) != 0)
        vm_rt_checked_zero(hle_u32(r), k_result_size);
}

} // namespace

HOST_STATE_UNIT(np_commerce2, host_floor::firmware, commerce_reset);

NP_OFFLINE_DEFINE(sceNpCommerce2Init)
{
    host_log(k_log, "Init()\n");
    // Init may be repeated: each call frees the slots an earlier run left claimed, which Term does
    // not do.
    commerce_reset();
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2Term)
{
    host_log(k_log, "Term()\n");
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2CreateCtx)
{
    host_log(k_log, "CreateCtx(version=%u)\n", hle_u32(r3));
    const uint32_t out = hle_u32(r7);
    // The output address is checked before a slot is claimed, so a bad address costs no context.
    if (out == 0 || !vm_span(out, 4))
        return answer(k_invalid_argument);
    std::lock_guard<std::mutex> lk(g.mu);
    // The lowest free slot wins and its index is the id, so 0 is a valid context. With 0 to 3 in
    // use a fifth call falls through to the error; once 1 is destroyed, the next call gets 1
    // again.
    for (uint32_t id = 0; id < k_contexts; ++id)
        if (!g.used[id]) {
            g.used[id] = true;
            vm_rt_checked32(out, id);
            return 0;
        }
    return answer(k_server_error);
}

NP_OFFLINE_DEFINE(sceNpCommerce2DestroyCtx)
{
    const uint32_t id = hle_u32(r3);
    std::lock_guard<std::mutex> lk(g.mu);
    // The range check keeps a stray id from writing past the table. Unknown or already free ids
    // still return success.
    if (id < k_contexts)
        g.used[id] = false;
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2CreateSessionStart)
{
    host_log(k_log, "CreateSessionStart \xE2\x80\x94 returning server error\n");
    return answer(k_server_error);
}

NP_OFFLINE_DEFINE(sceNpCommerce2CreateSessionFinish)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetSessionInfo)
{
    clear_result(r4);
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetCategoryContentsStart)
{
    return answer(k_server_error);
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetCategoryContentsFinish)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetCategoryContentsGetResult)
{
    clear_result(r4);
    return answer(k_server_error);
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetProductInfoStart)
{
    return answer(k_server_error);
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetProductInfoFinish)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetProductInfoGetResult)
{
    clear_result(r4);
    return answer(k_server_error);
}

NP_OFFLINE_DEFINE(sceNpCommerce2AbortReq)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2DestroyReq)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2InitStoreRequest)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetCategoryInfo)
{
    return answer(k_not_available);
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetProductInfo)
{
    return answer(k_not_available);
}

NP_OFFLINE_DEFINE(sceNpCommerce2DoCheckoutStartAsync)
{
    host_log(k_log_checkout, "DoCheckoutStartAsync()\n");
    return answer(k_not_available);
}

NP_OFFLINE_DEFINE(sceNpCommerce2DoCheckoutFinishAsync)
{
    return answer(k_server_error);
}

// The entitlement list is a store request like the others: its start meets
// the same server error, and its finish has nothing left to do.
NP_OFFLINE_DEFINE(sceNpCommerce2DoEntitlementListStartAsync)
{
    return answer(k_server_error);
}

NP_OFFLINE_DEFINE(sceNpCommerce2DoEntitlementListFinishAsync)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpCommerce2GetResult)
{
    // The call itself succeeds and the failure travels in the word written at r4, where a title
    // looks for the outcome of its request.
    if (hle_u32(r4) != 0)
        vm_rt_checked32(hle_u32(r4), k_not_available);
    return 0;
}
