// Stand-ins for live-draw pieces not built yet: a draw group is only counted.
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"

HOST_STATE_NONE(rsx_alt_pending, "stand-ins keep nothing");

// The draw submission: a group is only counted.
void ld_sink_end_impl()
{
    if (ld_movie_drops_draws())
        return;
    ld_g().ctr.stats[ld_dc().draw_calls ? LD_STAT_GROUPS : LD_STAT_GROUPS_EMPTY]++;
}
