#pragma once
// sceNpScore over the relay service: 8 title contexts and 32 transactions
// that record scores and read ranking lists, synchronously or polled. Answers
// are applied by handlers the relay client calls from whichever thread pumps
// it; the synchronous calls and the wait pump it themselves, so they finish
// even when the title does not call cellSysutilCheckCallback meanwhile. No
// callback reaches the title: results are written into its memory.
//
// Transactions are claimed by title threads and completed by the pumping
// thread: one lock covers the tables and every write of an answer into guest
// memory, and each answer carries the generation of the request it answers
// (bumped by every start, abort and destroy), so a late one is dropped.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

inline constexpr uint32_t NP_SCORE_ERROR_NOT_INITIALIZED = 0x8002A102;
inline constexpr uint32_t NP_SCORE_ERROR_INVALID_ARGUMENT = 0x8002A104;
inline constexpr uint32_t NP_SCORE_ERROR_INVALID_ID = 0x8002A106;
inline constexpr uint32_t NP_SCORE_ERROR_ABORTED = 0x8002A10A;
inline constexpr uint32_t NP_SCORE_ERROR_NO_ANSWER = 0x8002A1A1;
inline constexpr uint32_t NP_SCORE_ERROR_BAD_TRANSACTION = 0x8002A1A3;
inline constexpr uint32_t NP_SCORE_ERROR_NOT_CONNECTED = 0x8002A1A4;
inline constexpr uint32_t NP_SCORE_ERROR_TOO_MANY_IDS = 0x8002A1AD;
inline constexpr uint32_t NP_SCORE_ERROR_NO_SERVICE = 0x8002A409;
inline constexpr uint32_t NP_SCORE_ERROR_NO_FREE = 0x8002AA04;

inline constexpr uint32_t NP_SCORE_TITLES = 8;
inline constexpr uint32_t NP_SCORE_TRANSACTIONS = 32;
// A ranking request asks for at most this many entries; an ID list holds at most 101.
inline constexpr uint32_t NP_SCORE_MAX_ASKED = 100;
inline constexpr uint32_t NP_SCORE_MAX_IDS = 101;
// A wait ends this long after it began on the monotonic clock; between pumps
// it waits at most NP_SCORE_READ_WAIT_MS for the relay to have something.
inline constexpr uint64_t NP_SCORE_WAIT_MS = 10000;
inline constexpr uint32_t NP_SCORE_READ_WAIT_MS = 10;
// Guest records.
inline constexpr uint32_t NP_SCORE_RANK_DATA_BYTES = 128;
inline constexpr uint32_t NP_SCORE_PLAYER_RANK_DATA_BYTES = 136;
inline constexpr uint32_t NP_SCORE_COMMENT_BYTES = 64;
inline constexpr uint32_t NP_SCORE_NP_ID_BYTES = 36;
// Microseconds from the start of year 1 to 1970.
inline constexpr uint64_t NP_SCORE_TICKS_AT_1970 = 62135596800000000ull;

#define NP_SCORE_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

// communication ID record (the other arguments are not read): the id 1..8
NP_SCORE_HANDLER(sceNpScoreCreateTitleCtx);
NP_SCORE_HANDLER(sceNpScoreDestroyTitleCtx);
// title context: the id 1..32
NP_SCORE_HANDLER(sceNpScoreCreateTransactionCtx);
NP_SCORE_HANDLER(sceNpScoreDestroyTransactionCtx);
NP_SCORE_HANDLER(sceNpScoreSetTimeout);
NP_SCORE_HANDLER(sceNpScoreSetPlayerCharacterId);
NP_SCORE_HANDLER(sceNpScoreAbortTransaction);
// transaction, result out: 1 while still waiting (after one pump), else 0
NP_SCORE_HANDLER(sceNpScorePollAsync);
// transaction, result out: the result
NP_SCORE_HANDLER(sceNpScoreWaitAsync);
// transaction, board, score, comment, (not read), provisional rank out
NP_SCORE_HANDLER(sceNpScoreRecordScoreAsync);
NP_SCORE_HANDLER(sceNpScoreRecordScore);
// transaction, board, board information out, option
NP_SCORE_HANDLER(sceNpScoreGetBoardInfo);

// The context calls, which read arguments from the caller's stack.
void sceNpScoreGetRankingByRange_ctx(ppu_context* ctx);
void sceNpScoreGetRankingByRangeAsync_ctx(ppu_context* ctx);
void sceNpScoreGetRankingByNpId_ctx(ppu_context* ctx);
void sceNpScoreGetRankingByNpIdAsync_ctx(ppu_context* ctx);
void sceNpScoreGetRankingByNpIdPcId_ctx(ppu_context* ctx);
