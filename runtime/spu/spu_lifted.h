#pragma once
// Lifted SPU threads (translated code set up from a thread's image and
// arguments and run until it stops), the PPU-fallback table, and the job-ABI
// runner that fallbacks run translated programs with.

#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_thread_group.h"

#include <cstdint>

struct spu_lifted_setup {
    uint32_t tid;
    uint32_t group_id;
    uint32_t entry;      // local-store address
    uint32_t image;      // guest `sys_spu_image`, 0: none
    uint64_t args[4];
    int32_t image_id;    // 0 or negative: the one registered at the entry
};

// How a lifted thread ended.
struct spu_exit_record {
    int32_t exit_status;    // stop 0x102: the outbound mailbox's word
    int32_t group_exit;     // 1: stop 0x101 ended the whole group
    int32_t group_status;   // the group's status then
    int32_t fault;          // 1: any other end
};

inline constexpr uint32_t SPU_STOP_GROUP_EXIT = 0x101;
inline constexpr uint32_t SPU_STOP_THREAD_EXIT = 0x102;
inline constexpr uint32_t SPU_PPU_FALLBACKS = 64;
// The job ABI's stack pointer: the top quadword of the local store.
inline constexpr uint32_t SPU_JOB_ABI_STACK = 0x3FFF0;

// An argument as the two register layouts carry it. A lifted thread's set-up
// puts the high half in word 0 and leaves r1 0; the job-ABI runner puts the low
// half in word 0 and the stack in r1. Translated code of each kind reads its
// own layout, so both stay.
inline void spu_lifted_arg_words(spu_reg* r, uint64_t arg)
{
    r->w[0] = static_cast<uint32_t>(arg >> 32);
    r->w[1] = static_cast<uint32_t>(arg);
    r->w[2] = r->w[3] = 0;
}
inline void spu_job_abi_arg_words(spu_reg* r, uint64_t arg)
{
    r->w[0] = static_cast<uint32_t>(arg);
    r->w[1] = static_cast<uint32_t>(arg >> 32);
    r->w[2] = r->w[3] = 0;
}

struct spu_job_abi_args {
    uint32_t inmbox;                // a word queued in the inbound mailbox first, 0: none
    uint32_t halt_on_empty_inmbox;
    uint32_t tid;                   // non-zero: the run is published for the thread's mailbox writers
    uint32_t group_id;
};

// Non-zero when a translated function sits at the entry's local-store address.
int spu_lifted_thread_available(uint32_t entry);
// Zeroes the context and fills it from the record: local store from the
// image's segments, pc, ids, arguments in r3 to r6. Null either: nothing.
void spu_lifted_thread_setup(spu_context* ctx, const spu_lifted_setup* setup);
// Runs the context until it stops and fills `out` (may be null).
void spu_lifted_thread_run(spu_context* ctx, spu_exit_record* out);

// The PPU-fallback table, keyed by an SPU entry (or any 32-bit key). Register:
// 0 registered or replaced, -1 full; a null function unregisters instead (1 it
// was there, 0 not).
int spu_register_ppu_fallback(uint32_t entry, spu_fallback_fn fn, uint64_t data);
int spu_unregister_ppu_fallback(uint32_t entry);
spu_fallback_fn spu_lookup_ppu_fallback(uint32_t entry, uint64_t* data);

// Runs a translated entry (the data) on the thread's local store.
uint32_t spu_lifted_fallback(uint32_t tid, uint32_t arg_ea, uint32_t reserved, uint64_t entry);
// Runs the program the registry holds for a fingerprint (the data) on the
// thread's local store; 0xFFFFFFFF when the registry has none.
uint32_t spu_registry_fallback(uint32_t tid, uint32_t arg_ea, uint32_t reserved, uint64_t fingerprint);
// A fresh context on the calling thread's stack around a copy of `ls` (may be
// null), the job ABI's arguments, one run; the local store copied back. 0, or
// 0xFFFFFFFF for a null entry.
uint32_t spu_run_lifted_job_abi(spu_fn entry, uint8_t* ls, uint32_t arg_ea, int32_t image_id,
                                const spu_job_abi_args* job);

// SPU_CTX_LOG, read by the job-ABI runner and the interpreter's job runner.
const host_switch& spu_lifted_switch_spu_ctx_log();
// SPURS_TASKSET_TRACE, read by the job-ABI runner and the task runner.
const host_switch& spu_lifted_switch_spurs_taskset_trace();
