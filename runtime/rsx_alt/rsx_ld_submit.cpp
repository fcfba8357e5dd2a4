// The live-draw renderer's draw submission: the expansion of a primitive into
// a triangle list, through the draw engine's writer so both renderers draw the
// same triangles. A polygon is drawn as a fan; quad strips are not drawn.
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"

HOST_STATE_NONE(rsx_ld_submit, "the expansion keeps nothing");

namespace {

uint32_t drawn_primitive(uint32_t primitive)
{
    if (primitive == 10)
        return 7;
    return primitive >= 5 && primitive <= 8 ? primitive : 0;
}

}   // namespace

uint32_t ld_expanded_count(uint32_t primitive, uint32_t n, const uint32_t* cuts, uint32_t cut_count)
{
    const uint32_t p = drawn_primitive(primitive);
    return p ? rsx_draw_engine_topology_index_count(p, n, cuts, cut_count) : 0;
}

uint32_t ld_expand_indices(uint32_t primitive, uint32_t n, const uint32_t* cuts, uint32_t cut_count,
                           const rsx_vertex_remap* remap, uint32_t* dst)
{
    const uint32_t p = drawn_primitive(primitive);
    if (!p)
        return 0;
    const uint32_t w = rsx_draw_engine_write_topology_indices(p, n, cuts, cut_count, nullptr, dst);
    if (remap)
        for (uint32_t i = 0; i < w; i++)
            dst[i] = rsx_vertex_remap_index(remap, dst[i]);
    return w;
}
