#pragma once
// Diagnostics of the SPU channels, all off by default: the poll counts by
// channel (SPU_POLLTRACE), the summary of the SPU that polls (SPU_WHOPOLLS,
// with SPU_LSDUMP's local-store words), the tag-update probe (SPU_TAGPROBE) and
// the frame-trace spans of blocking channel waits. The channels call them
// behind one cached gate word, so with everything off they cost one branch.

#include <cstdint>

struct spu_context;

// Which counting diagnostics are on, read once per reset.
inline constexpr uint32_t SPU_CHDIAG_POLL = 0x1;   // SPU_POLLTRACE
inline constexpr uint32_t SPU_CHDIAG_WHO = 0x2;    // SPU_WHOPOLLS
uint32_t spu_chdiag_switches();

// A channel read and a channel count (SPU_POLLTRACE, SPU_WHOPOLLS).
void spu_chdiag_read(uint32_t channel);
void spu_chdiag_count(const spu_context* ctx, uint32_t channel);

// A lock-line command (0xB0, 0xB4, 0xB8, 0xD0) for SPU_POLLTRACE's count
// line; called only while SPU_POLLTRACE is set.
bool spu_chdiag_atomic_on();
void spu_chdiag_atomic(uint32_t cmd);

// A tag-update write, after the status was computed (SPU_TAGPROBE).
void spu_chdiag_tag_update(const spu_context* ctx, uint32_t value, uint32_t done_tags);

// A blocking channel wait: the start time when the frame trace records (else
// 0), then the spans: kind 3 for the wait (channel, pc, SPU number) and kind 4
// for the time since the thread's previous wait ended (image id, the local
// store's word at pc, SPU number).
uint64_t spu_chdiag_wait_begin();
void spu_chdiag_wait_end(const spu_context* ctx, uint32_t channel, uint64_t begin);

// The frame-trace kinds of those spans.
inline constexpr uint32_t SPU_FT_KIND_CHANNEL_WAIT = 3;
inline constexpr uint32_t SPU_FT_KIND_BETWEEN_WAITS = 4;
