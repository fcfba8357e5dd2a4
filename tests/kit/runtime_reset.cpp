#include "tests/kit/runtime_reset.h"

#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_draw_cb.h"
#include "runtime/d3d12/d3d12_draw_shared.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_record_replay.h"
#include "runtime/d3d12/d3d12_replay_viewport.h"
#include "runtime/d3d12/d3d12_srv_window.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_startup.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_upload.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/ppu/diag/ppu_icall_rings.h"
#include "runtime/ppu/diag/ppu_sampler.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/diag/ppu_mem_toolkit.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_prx.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/ppu/ppu_syscall.h"
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/ppu/diag/ps3_milestone.h"
#include "tests/kit/guest_memory.h"

namespace {

// What the loader and the process start-up recorded about the image.
void reset_process_records()
{
    g_ppu_image_ranges.clear();
    g_tls_vaddr = g_tls_filesz = g_tls_memsz = 0;
    g_ppu_main_stack_addr = 0;
    g_ppu_main_stack_size = 0;
    g_sys_process_exit_called.store(0);
    g_sys_process_exit_code.store(0);
}

} // namespace

void runtime_reset_for_tests()
{
    // Every unit of the lifecycle register: all stops (guest threads, timers,
    // the mixer), then all resets, floors top down.
    host_state_reset_all();
    // Guest threads first: until they are joined they may wait on the objects
    // below, read switches or touch guest memory.
    ppu_thread_reset_for_tests();
    ppu_hang_reset_for_tests();
    ppu_samp_reset_for_tests();
    ppu_icall_rings_reset_for_tests();

    // The system-call front end's error log.
    lv2_errlog_reset_for_tests();

    // The renderer: its files' decisions, then its state record.
    d3d12_startup_reset_for_tests();
    d3d12_window_reset_for_tests();
    d3d12_replay_reset_for_tests();
    d3d12_prepass_reset_for_tests();
    d3d12_srv_window_reset_for_tests();
    d3d12_record_replay_reset_for_tests();
    d3d12_replay_viewport_reset_for_tests();
    d3d12_batch_reset_for_tests();
    d3d12_draw_reset_for_tests();
    d3d12_draw_indexed_reset_for_tests();
    d3d12_defer_reset_for_tests();
    d3d12_targets_reset_for_tests();
    d3d12_state_keys_reset_for_tests();
    d3d12_ops_reset_for_tests();
    d3d12_present_reset_for_tests();
    d3d12_aspect_reset_for_tests();
    d3d12_draw_cb_reset_for_tests();
    vtx_fetch_reset_for_tests();
    vtx_upload_reset_for_tests();
    vtx_diag_reset_for_tests();
    vtx_cache_reset_for_tests();
    d3d12_state_reset_for_tests();

    // The PPU core. The firmware tables after the kernel and the libraries,
    // whose registrars may add firmware rows.
    ppu_syscall_reset_for_tests();
    ps3_hle_reset_for_tests();
    hle_pending_reset_for_tests();
    ppu_guest_call_reset_for_tests();
    ppu_registry_reset_for_tests();
    prx_reset_for_tests();
    ppu_resv_reset_for_tests();

    // Diagnostics: their files close and their decisions are forgotten.
    ps3_ft_reset_for_tests();
    ps3_ms_reset_for_tests();
    ps3_exit_trace_reset_for_tests();
    ps3_log_verbose_reset_for_tests();
    ppu_guard_reset_for_tests();
    ppu_icall_diag_reset_for_tests();
    ppu_mem_toolkit_reset_for_tests();

    reset_process_records();

    // Guest memory once nothing above can write it any more; with it the
    // environment cache and guest memory's floor once more, now that no thread
    // is left that could read the cache while it is emptied.
    kit_guest_memory_clear();
}
