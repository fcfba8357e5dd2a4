#pragma once
// sceNpLookup without a service: title and transaction contexts in small
// tables, and profile lookups that finish at once with an empty profile of the
// player that was asked for.

#include <cstdint>

#define NP_LOOKUP_ENTRY(name)                                                                                       \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,       \
                  uint64_t r10)

NP_LOOKUP_ENTRY(sceNpLookupInit);
NP_LOOKUP_ENTRY(sceNpLookupTerm);
NP_LOOKUP_ENTRY(sceNpLookupCreateTitleCtx); // communication ID, NP ID: the id as the result
NP_LOOKUP_ENTRY(sceNpLookupDestroyTitleCtx); // title id
NP_LOOKUP_ENTRY(sceNpLookupCreateTransactionCtx); // title id: the id as the result
NP_LOOKUP_ENTRY(sceNpLookupDestroyTransactionCtx); // transaction id
NP_LOOKUP_ENTRY(sceNpLookupAbortTransaction);
NP_LOOKUP_ENTRY(sceNpLookupPollAsync); // transaction id, result out
NP_LOOKUP_ENTRY(sceNpLookupWaitAsync);
NP_LOOKUP_ENTRY(sceNpLookupUserProfileAsync); // transaction, NP ID, user information, about-me, languages, country, avatar image
NP_LOOKUP_ENTRY(sceNpLookupUserProfile);
NP_LOOKUP_ENTRY(sceNpLookupAvatarImageAsync); // transaction, avatar URL, avatar image out
NP_LOOKUP_ENTRY(sceNpLookupAvatarImage);

#undef NP_LOOKUP_ENTRY
