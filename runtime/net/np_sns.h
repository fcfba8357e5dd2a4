#pragma once
// sceNpSns offline: an initialised flag, every post and account check offline.

#include <cstdint>

#define NP_SNS_ENTRY(name)                                                                                       \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,       \
                  uint64_t r10)

NP_SNS_ENTRY(sceNpSnsInit);
NP_SNS_ENTRY(sceNpSnsTerm);
NP_SNS_ENTRY(sceNpSnsFbCheckThisUserAccount);
NP_SNS_ENTRY(sceNpSnsFbGetLongAccessToken);
NP_SNS_ENTRY(sceNpSnsFbPostFeedMessage);
NP_SNS_ENTRY(sceNpSnsCheckCallback);

#undef NP_SNS_ENTRY
