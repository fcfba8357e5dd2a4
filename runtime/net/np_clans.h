/*
 * Declares the clan handlers through a macro that gives each one eight 64-bit register arguments,
 * r3 to r10, and a 64-bit result; undefining it at the end keeps the macro out of the files that
 * include this header.
 */
#pragma once
// sceNpClans offline: an initialised flag, every request answered offline.

#include <cstdint>

#define NP_CLANS_ENTRY(name)                                                                                       \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,       \
                  uint64_t r10)

NP_CLANS_ENTRY(sceNpClansInit);
NP_CLANS_ENTRY(sceNpClansTerm);
NP_CLANS_ENTRY(sceNpClansCreateClan);
NP_CLANS_ENTRY(sceNpClansLeaveClan);
NP_CLANS_ENTRY(sceNpClansJoinClan);
NP_CLANS_ENTRY(sceNpClansGetClanInfo);
NP_CLANS_ENTRY(sceNpClansSearchByName);
NP_CLANS_ENTRY(sceNpClansGetMemberList);
NP_CLANS_ENTRY(sceNpClansAbortRequest);
NP_CLANS_ENTRY(sceNpClansCheckCallback);

#undef NP_CLANS_ENTRY
