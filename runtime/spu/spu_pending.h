#pragma once
// SPU runtime services that the PPU side calls; stand-ins until the SPU runtime
// is built (see pending.cpp).

#include "runtime/ppu/ppu_resv.h"

#include <atomic>
#include <cstdint>

// Raw SPU problem-state registers (0xE0000000 + n MiB, offsets with bit 18 or 19).
// Returns 1 and the host value when it served the read, else 0 (read memory).
int spu_raw_reg_load(uint32_t ea, uint32_t* out);
// A store into a raw SPU register window, after it was stored to guest memory.
void spu_raw_reg_store(uint32_t ea, uint32_t value, int width);

// How often the stand-ins were called (tests).
struct spu_pending_counters {
    std::atomic<uint32_t> coh_notify;
    std::atomic<uint32_t> raw_load;
    std::atomic<uint32_t> raw_store;
};
extern spu_pending_counters g_spu_pending_calls;

// --- Event queues: the SPU interpreter's dispatch and the SPU task runtime ---
// Re-runs the SPU image bound to `index` in the SPU interpreter with `work`;
// nonzero when it re-ran one. Stand-in: the interpreter switch is off, so 0.
int spu_dispatch_frame_by_queue(uint32_t index, uint32_t work);
// data1, data2 and data3 (low 32 bits) of the last event-port send, and whether
// they are valid; written around the send's spu_dispatch_frame_by_queue call.
extern std::atomic<uint32_t> g_spu_pending_evt[3];
extern std::atomic<uint32_t> g_spu_pending_evt_valid;
// The SPURS context guest address noted by the SPU thread initialise handler.
extern std::atomic<uint32_t> g_zarn_spurs_ctx_ea;
// The byte span of a big-endian 32-bit SPU ELF image at `image`, 0 when it is
// not one or `limit` is below 52. Stand-in: 0 (no SPU images are known).
uint64_t spu_elf_image_size(const void* image, uint64_t limit);
// Starts the SPU task ELF on a host thread of its own. Stand-in: counted, 0.
int32_t spu_workload_dispatch_async(const void* image, uint32_t size, uint32_t ctx_ea);
struct spu_event_pending_counters {
    std::atomic<uint32_t> dispatch_frame;   // calls of spu_dispatch_frame_by_queue
    std::atomic<uint32_t> last_index;       // its last index and work word
    std::atomic<uint32_t> last_work;
    std::atomic<uint32_t> dispatch_async;   // calls of spu_workload_dispatch_async
};
extern spu_event_pending_counters g_spu_event_pending_calls;

// --- PPU threads: interrupt threads ---
// 1 when guest thread `tid` is the thread established for an interrupt slot.
// Stand-in: no interrupt thread is ever established, so 0.
int ps3_intr_is_handler(uint64_t tid);
// Blocks until an interrupt is pending for the slot of thread `tid`; nonzero to
// run the handler entry again, 0 when the slot is gone. Stand-in: 0.
int ps3_intr_wait(uint64_t tid);

// --- SPU images imported by the title port's sysPrxForUser handler ---
// Tells the raw SPU runtime the source ELF and entry of an imported image.
// Stand-in: counted.
void spu_raw_note_image(uint32_t src_ea, uint32_t entry);
extern std::atomic<uint32_t> g_spu_pending_image_notes;
