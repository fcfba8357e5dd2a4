#pragma once
// SPU channels: the mailboxes, signal-notification registers, events, the
// decrementer and the MFC parameter channels behind spu_rdch, spu_wrch and
// spu_rchcnt, and the queue discipline the other side of each channel uses.

#include "runtime/spu/spu_recomp.h"

#include <atomic>
#include <cstdint>

// Event bits this runtime raises.
inline constexpr uint32_t SPU_EVENT_TAG_UPDATE = 0x1;
inline constexpr uint32_t SPU_EVENT_LIST_STALL = 0x2;
inline constexpr uint32_t SPU_EVENT_RESV_LOST = 0x400;

// The depth of every channel queue.
inline constexpr uint32_t SPU_RING_SLOTS = 64;

// Pushes a value (dropped when 64 are queued); true when it was queued.
bool spu_ring_push(spu_channel_ring* ring, uint32_t value);
// Pops the oldest value; an empty ring answers the last value read (0 when
// nothing was ever queued) and stays empty.
uint32_t spu_channel_read(spu_channel_ring* ring);
// ORs a value into the oldest queued one, or pushes it on an empty ring (the
// OR mode of the signal-notification registers).
void spu_ring_or(spu_channel_ring* ring, uint32_t value);

// 1 when a read of the channel need not wait.
int spu_ch_ready(spu_context* ctx, uint32_t channel);
// Returns when the channel is ready, at once while blocking is off; a stop
// request ends the wait by halting the SPU.
void spu_ch_wait(spu_context* ctx, uint32_t channel);
// Wakes the context's channel waiters after a producer changed a channel;
// null does nothing. May be called with the lock line held.
void spu_ch_wake(spu_context* ctx);

// The producers' side: an inbound mailbox word and a signal-notification
// write (register 1 or 2, OR mode when `or_mode`), each waking the reader.
void spu_in_mbox_write(spu_context* ctx, uint32_t value);
void spu_snr_write(spu_context* ctx, int reg, uint32_t value, bool or_mode);

// Host nanoseconds as the decrementer counts them.
uint64_t spu_host_ns();

// The non-atomic MFC commands the calling thread has issued through the
// command channel, and the sum of their sizes.
struct spu_dma_counts {
    uint64_t commands;
    uint64_t bytes;
};
spu_dma_counts spu_thread_dma_counts();

// When non-zero, channel reads block as if SPU_CH_BLOCK were set.
extern std::atomic<uint32_t> g_spu_force_ch_block;
// Offered every outbound-interrupt-mailbox word first; non-zero: consumed.
extern int (*g_spu_user_event_hook)(spu_context* ctx, uint32_t value);
// Called after a word was queued in the outbound interrupt mailbox (flag 1).
extern void (*g_spu_out_mbox_hook)(uint32_t group_id, uint32_t thread_id, uint32_t intr, uint32_t value);
// Both hooks are set by start-up; a reset leaves them.

class host_switch;
// SPU_MBOXTRACE, which the outbound-mailbox hook reads too.
const host_switch& spu_channels_switch_mboxtrace();
// SPU_DBG_MBOX, which the raw SPUs' interrupt-mask call reads too.
const host_switch& spu_switch_spu_dbg_mbox();
