#pragma once
// The MFC command engine as the channels reach it: the per-context engine
// record, the non-atomic commands, the tag-group update, the list-stall
// acknowledge and the lock-line atomic commands.

#include <cstdint>

struct spu_context;
struct mfc_engine;

// The context's engine record, created on first use.
mfc_engine* mfc_for(spu_context* ctx);
// Frees the context's engine record (null allowed).
void spu_mfc_release(spu_context* ctx);
// Runs one non-atomic command with the parameters in the context.
void mfc_submit(mfc_engine* engine, spu_context* ctx, uint32_t command);
// Commands queued and not yet run (channel 21 counts 16 minus it).
uint32_t mfc_queued(const mfc_engine* engine);
// Channel 23: tag_status = completed tags AND tag_mask; a non-zero value with
// event 0x1 enabled raises it and wakes the waiters.
void mfc_channel_write(spu_context* ctx, uint32_t value);
// Channel 26: resumes the list parked for the tag.
void mfc_list_stall_ack(spu_context* ctx, uint32_t tag);
// The calling thread's GETs of the job-manager module (image 2) to local store
// 0xC00 with command 0x40.
uint32_t spu_mfc_jqm_batch_gets();
// PUTLLC commands on the diagnostic watch line in the process.
uint32_t spu_mfc_putllc_sync_hits();
// Commands 0xB0, 0xB4, 0xB8 and 0xD0 (PUTLLUC, PUTLLC, PUTQLLUC, GETLLAR).
void spu_mfc_atomic(spu_context* ctx, uint32_t command);
