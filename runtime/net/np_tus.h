#pragma once
// sceNpTus without a storage server. The older context calls keep 64
// variables and 64 data blocks in memory for the life of the process (nothing
// reaches the disk); the title-context calls accept title contexts but never
// make a transaction, so every online request is refused with the platform's
// codes after the platform's own argument checks.
//
// Any title thread may call: one lock covers the older tables, and a spin byte
// the title contexts.

#include <cstdint>

inline constexpr uint32_t NP_TUS_ERROR_NOT_INITIALIZED = 0x80022E01;
inline constexpr uint32_t NP_TUS_ERROR_ALREADY_INITIALIZED = 0x80022E02;
inline constexpr uint32_t NP_TUS_ERROR_INVALID_ARGUMENT = 0x80022E03;
inline constexpr uint32_t NP_TUS_ERROR_OUT_OF_MEMORY = 0x80022E04;
inline constexpr uint32_t NP_TUS_ERROR_NOT_FOUND = 0x80022E06;
// The title-context calls answer in the community codes.
inline constexpr uint32_t NP_TUS_TITLE_NOT_INITIALIZED = 0x8002A102;
inline constexpr uint32_t NP_TUS_TITLE_INVALID_ARGUMENT = 0x8002A104;
inline constexpr uint32_t NP_TUS_TITLE_TOO_MANY_OBJECTS = 0x8002A107;
inline constexpr uint32_t NP_TUS_TITLE_INSUFFICIENT_ARGUMENT = 0x8002A1A1;
inline constexpr uint32_t NP_TUS_TITLE_INVALID_ID = 0x8002A1A3;
inline constexpr uint32_t NP_TUS_TITLE_OFFLINE = 0x8002A1A4;
inline constexpr uint32_t NP_TUS_TITLE_INVALID_SIZE = 0x8002A1AC;
inline constexpr uint32_t NP_TUS_TITLE_TOO_MANY_SLOTS = 0x8002A1B1;
inline constexpr uint32_t NP_TUS_NOT_AVAILABLE = 0x80010003;

inline constexpr uint32_t NP_TUS_CONTEXTS = 8;
inline constexpr uint32_t NP_TUS_SLOTS = 64;
inline constexpr uint32_t NP_TUS_TITLE_CONTEXTS = 32;
inline constexpr uint32_t NP_TUS_TITLE_CONTEXT_FIRST = 0x7001;
inline constexpr uint32_t NP_TUS_VARIABLE_BYTES = 40;    // the older calls' variable record
inline constexpr uint32_t NP_TUS_INFO_BYTES = 384;       // a data block's information, after its size word
inline constexpr uint32_t NP_TUS_ASYNC_RECORD_BYTES = 120;

#define NP_TUS_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

NP_TUS_HANDLER(sceNpTusInit);
NP_TUS_HANDLER(sceNpTusTerm);

// --- Title-context calls ---
// communication ID, passphrase (read by nobody, kept nowhere), own NP ID: the id 0x7001..0x7020
NP_TUS_HANDLER(sceNpTusCreateTitleCtx);
NP_TUS_HANDLER(sceNpTusDestroyTitleCtx);
NP_TUS_HANDLER(sceNpTusCreateTransactionCtx);
NP_TUS_HANDLER(sceNpTusDestroyTransactionCtx);
// transaction, target, slot IDs, values, count, option
NP_TUS_HANDLER(sceNpTusSetMultiSlotVariableAsync);
// transaction, target, slot IDs, records, records size, count, option
NP_TUS_HANDLER(sceNpTusGetMultiSlotVariableAsync);
// transaction, target, slot, operation, value, result record, result size, option
NP_TUS_HANDLER(sceNpTusTryAndSetVariableAsync);
// transaction, result out
NP_TUS_HANDLER(sceNpTusPollAsync);
NP_TUS_HANDLER(sceNpTusWaitAsync);
NP_TUS_HANDLER(sceNpTusAbortRequest);

// --- Older context calls, in memory ---
NP_TUS_HANDLER(sceNpTusCreateCtx);                 // context out
NP_TUS_HANDLER(sceNpTusDestroyCtx);                // context
NP_TUS_HANDLER(sceNpTusSetVariable);               // context, slot, value
NP_TUS_HANDLER(sceNpTusGetVariable);               // context, (ignored), slot, record out
NP_TUS_HANDLER(sceNpTusTryAndSetVariable);         // context, slot, (ignored), value, record out
NP_TUS_HANDLER(sceNpTusAddAndGetVariable);         // context, slot, addend, record out
NP_TUS_HANDLER(sceNpTusDeleteMultiSlotVariable);   // context, slot IDs, count
NP_TUS_HANDLER(sceNpTusSetData);                   // context, slot, data, size, information
// context, (ignored), slot, buffer, buffer size, size out, information out
NP_TUS_HANDLER(sceNpTusGetData);
NP_TUS_HANDLER(sceNpTusDeleteMultiSlotData);       // context, slot IDs, count
