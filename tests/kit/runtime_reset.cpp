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
#include "tests/kit/guest_memory.h"

void runtime_reset_for_tests()
{
    // Every unit of the lifecycle register: all stops (guest threads, timers,
    // the mixer), then all resets, floors top down.
    host_state_reset_all();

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

    // Guest memory once nothing above can write it any more; with it the
    // environment cache and guest memory's floor once more, now that no thread
    // is left that could read the cache while it is emptied.
    kit_guest_memory_clear();
}
