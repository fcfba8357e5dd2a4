#pragma once
// sceNpCommerce2 without a store: four context slots, every session and
// request answered with the store's server error or its empty results.

#include <cstdint>

#define NP_COMMERCE2_ENTRY(name)                                                                                       \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,       \
                  uint64_t r10)

NP_COMMERCE2_ENTRY(sceNpCommerce2Init);
NP_COMMERCE2_ENTRY(sceNpCommerce2Term);
NP_COMMERCE2_ENTRY(sceNpCommerce2CreateCtx); // version, NP ID, handler, argument, context id out
NP_COMMERCE2_ENTRY(sceNpCommerce2DestroyCtx); // context id
NP_COMMERCE2_ENTRY(sceNpCommerce2CreateSessionStart);
NP_COMMERCE2_ENTRY(sceNpCommerce2CreateSessionFinish);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetSessionInfo); // context id, information out
NP_COMMERCE2_ENTRY(sceNpCommerce2GetCategoryContentsStart);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetCategoryContentsFinish);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetCategoryContentsGetResult); // request, result out
NP_COMMERCE2_ENTRY(sceNpCommerce2GetProductInfoStart);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetProductInfoFinish);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetProductInfoGetResult); // request, result out
NP_COMMERCE2_ENTRY(sceNpCommerce2AbortReq);
NP_COMMERCE2_ENTRY(sceNpCommerce2DestroyReq);
NP_COMMERCE2_ENTRY(sceNpCommerce2InitStoreRequest);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetCategoryInfo);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetProductInfo);
NP_COMMERCE2_ENTRY(sceNpCommerce2DoCheckoutStartAsync);
NP_COMMERCE2_ENTRY(sceNpCommerce2DoCheckoutFinishAsync);
NP_COMMERCE2_ENTRY(sceNpCommerce2DoEntitlementListStartAsync);
NP_COMMERCE2_ENTRY(sceNpCommerce2DoEntitlementListFinishAsync);
NP_COMMERCE2_ENTRY(sceNpCommerce2GetResult); // request, result out

#undef NP_COMMERCE2_ENTRY
