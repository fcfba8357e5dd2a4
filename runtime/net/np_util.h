#pragma once
// sceNpUtil: the bandwidth test's fixed answers, the NP environment value,
// online ID checks and NP ID comparisons.

#include <cstdint>

#define NP_UTIL_ENTRY(name)                                                                                       \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,       \
                  uint64_t r10)

NP_UTIL_ENTRY(sceNpUtilBandwidthTestInitStart);
NP_UTIL_ENTRY(sceNpUtilBandwidthTestGetStatus); // result out
NP_UTIL_ENTRY(sceNpUtilBandwidthTestShutdown);
NP_UTIL_ENTRY(sceNpUtilBandwidthTestAbort);
NP_UTIL_ENTRY(sceNpUtilGetNpEnv); // value out
NP_UTIL_ENTRY(sceNpUtilSetNpEnv); // value
NP_UTIL_ENTRY(sceNpUtilCheckOnlineId); // text (at most 17 bytes are read)
NP_UTIL_ENTRY(sceNpUtilGetParentalControlInfo); // age out, restriction out
NP_UTIL_ENTRY(sceNpUtilCmpNpId); // NP ID, NP ID
NP_UTIL_ENTRY(sceNpUtilCmpNpIdInOrder); // NP ID, NP ID, order out

#undef NP_UTIL_ENTRY
