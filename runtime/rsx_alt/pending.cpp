// Stand-ins for live-draw pieces not built yet: the draw log is never open; a
// flip's present only counts, movie mode has no compositor, and a draw group
// is only counted.
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw_log.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"

HOST_STATE_NONE(rsx_alt_pending, "stand-ins keep nothing");

std::FILE* ld_draw_log_file()
{
    return nullptr;
}

void rsx_live_draw_present(uint32_t)
{
    if (ld_g().initialised)
        ld_g().ctr.present_total++;
}

int ld_movie_overlay_ensure()
{
    return 0;
}

void ld_movie_capture_overlay() {}

void ld_draw_csv_clear(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// The draw submission: a group is only counted.
void ld_sink_end_impl()
{
    if (ld_movie_drops_draws())
        return;
    ld_g().ctr.stats[ld_dc().draw_calls ? LD_STAT_GROUPS : LD_STAT_GROUPS_EMPTY]++;
}
