// Conversions through the vertex caches: the per-draw cache of whole vertices,
// a draw's vertex answered from (or filled into) its block, with the mode-2
// verification, and the fetch-plan sync of index-list draws.
#include "runtime/d3d12/vtx_cache.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct vtx_cache_read_switch_table {
    host_switch vtx_nocache{"VTX_NOCACHE", host_switch_kind::flag, host_floor::renderer, "off",
                            "no per-draw vertex cache"};
    host_switch vtx_cache_check{"VTX_CACHE_CHECK", host_switch_kind::flag, host_floor::renderer, "off",
                                "reads every answer of the per-draw vertex cache again and compares"};
};
HOST_SWITCHES(vtx_cache_read_switch_table) s_switch;

} // namespace

HOST_STATE_NONE(vtx_cache_read, "only the renderer's address, taken once at load");

void vc_begin_draw()
{
    d3d12_renderer& rd = s_rd;
    if (rd.vtx.vc.on < 0)
        rd.vtx.vc.on = s_switch.vtx_nocache.on() ? 0 : 1;
    if (!rd.vtx.vc.on)
        return;
    if (!rd.vtx.vc.slots) {
        rd.vtx.vc.slots = static_cast<vtx_vec4*>(std::malloc(uint64_t(VC_SLOTS) * 16 * sizeof(vtx_vec4)));
        if (!rd.vtx.vc.slots)
            return;
    }
    if (++rd.vtx.vc.cur == 0) {
        std::memset(rd.vtx.vc.gen, 0, sizeof(rd.vtx.vc.gen));
        rd.vtx.vc.cur = 1;
    }
}

namespace {

bool vc_checking()
{
    d3d12_renderer& rd = s_rd;
    if (rd.vtx.vc.check < 0)
        rd.vtx.vc.check = s_switch.vtx_cache_check.on() ? 1 : 0;
    return rd.vtx.vc.check != 0;
}

} // namespace

bool d3d12_vc_converts_once()
{
    d3d12_renderer& rd = s_rd;
    return rd.vtx.vc.slots && rd.vtx.vc.cur != 0 && !vc_checking();
}

const vtx_vec4* vc_lookup(const rsx_state* state, uint32_t vertex)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.vtx.vc.slots || rd.vtx.vc.cur == 0)
        return nullptr;
    const uint32_t i = vertex & (VC_SLOTS - 1);
    vtx_vec4* slot = rd.vtx.vc.slots + uint64_t(i) * 16;
    if (rd.vtx.vc.gen[i] != rd.vtx.vc.cur || rd.vtx.vc.tag[i] != vertex) {
        read_vp_vertex_to(state, vertex, slot, nullptr);
        rd.vtx.vc.gen[i] = rd.vtx.vc.cur;
        rd.vtx.vc.tag[i] = vertex;
    }
    if (vc_checking()) {
        vtx_vec4 again[16];
        read_vp_vertex_to(state, vertex, again, nullptr);
        ++rd.vtx.vc.hits;
        if (std::memcmp(again, slot, sizeof(again)) != 0)
            ++rd.vtx.vc.bad;
        if ((rd.vtx.vc.hits & 0xFFFFF) == 0)
            host_log(d3d12_log_vtx_cache_check, "%llu lookups, %llu mismatches\n",
                     static_cast<unsigned long long>(rd.vtx.vc.hits), static_cast<unsigned long long>(rd.vtx.vc.bad));
    }
    return slot;
}

namespace {

// The draw's block, looked up at its first vertex.
__attribute__((noinline)) vcache_entry* vcb_first_lookup()
{
    d3d12_renderer& rd = s_rd;
    rd.vtx.vcb_draw.tried = 1;
    rd.vtx.vcb_draw.cur = rsx_vcache_block(rd.vtx.vcb_draw.sig, rd.vtx.vcb_draw.n, rd.vtx.pk.mask, rd.vtx.pk.stride,
                                           rd.vtx.vcb_draw.lo, d3d12_vcache_frame());
    return rd.vtx.vcb_draw.cur;
}

// Mode 2: a reused vertex is converted again; a slot that differs takes the fresh bytes.
__attribute__((noinline)) void vcb_verify(const vtx_fetch_plan* plan, uint32_t vertex, uint8_t* slot, uint32_t stride)
{
    d3d12_renderer& rd = s_rd;
    vtx_vec4 fresh[16];
    uint8_t again[256];
    rsx_fetch_vertex16(plan, vertex, fresh);
    vtx_pack16(fresh, again);
    ++rd.vtx.counters.vcache_stat[VCS_CHECKED];
    if (std::memcmp(again, slot, stride) != 0) {
        ++rd.vtx.counters.vcache_stat[VCS_MISMATCHED];
        std::memcpy(slot, again, stride);
    }
}

// Packed vertices are whole 16-byte vectors: copied vector by vector, inline.
inline void copy_vectors(uint8_t* dst, const uint8_t* src, uint32_t stride)
{
    for (uint32_t off = 0; off < stride; off += 16)
        std::memcpy(dst + off, src + off, 16);
}

// A vertex inside the block: answered from its slot, or converted into it.
inline void vcb_answer(vcache_entry* b, uint32_t rel, uint32_t vertex, vtx_vec4* out, uint8_t* packed)
{
    const vtx_fetch_plan* plan = s_rd.vtx.vcb_draw.plan;
    const uint32_t stride = b->stride;
    uint8_t* slot = b->data + uint64_t(rel) * stride;
    if (b->valid[rel]) {
        ++s_rd.vtx.counters.vcache_stat[VCS_HIT];
        if (rsx_vcache_mode() == 2)
            vcb_verify(plan, vertex, slot, stride);
        if (!packed) {
            std::memcpy(out, plan->constants, sizeof(plan->constants));
            for (uint32_t j = 0; j < s_rd.vtx.pk.count && j < 16; ++j)
                std::memcpy(out[s_rd.vtx.pk.attr_of_slot[j] & 15], slot + 16 * j, 16);
        }
    } else {
        rsx_fetch_vertex16(plan, vertex, out);
        vtx_pack16(out, slot);
        b->valid[rel] = 1;
        ++s_rd.vtx.counters.vcache_stat[VCS_STORE];
    }
    if (packed)
        copy_vectors(packed, slot, stride);
}

} // namespace

bool d3d12_vcb_read(const rsx_state*, uint32_t vertex, vtx_vec4* out, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.vtx.vcb_draw.sig)
        return false;
    vcache_entry* b = rd.vtx.vcb_draw.tried ? rd.vtx.vcb_draw.cur : vcb_first_lookup();
    if (!b)
        return false;
    const uint32_t rel = vertex - b->lo;
    if (rel >= b->n || b->mask != rd.vtx.pk.mask || b->stride != rd.vtx.pk.stride) {
        ++rd.vtx.counters.vcache_stat[VCS_UNCACHED];
        return false;
    }
    if (!rd.counters.rp_tsc_on) {
        vcb_answer(b, rel, vertex, out, packed);
        return true;
    }
    const uint64_t t0 = host_clock_ns();
    vcb_answer(b, rel, vertex, out, packed);
    const int k = packed ? 0 : 1;
    rd.vtx.counters.vc_tsc[k] += host_clock_ns() - t0;
    ++rd.vtx.counters.vc_tsc[2 + k];
    return true;
}

void vtx_draw_sync_ix(const rsx_state* state)
{
    d3d12_renderer& rd = s_rd;
    rsx_fetch_plan_build(state, &rd.vtx.fplan);
    rd.vtx.fplan_serial = rd.vtx.serial;
    rd.vtx.fplan_st = state;
    rd.vtx.vcb_draw = vcb_draw_state{};
    rd.vtx.vcb_draw.plan = &rd.vtx.fplan;
    rd.vtx.ixr_psig = rsx_vcache_mode() > 0 && vtx_replay_on()
                          ? rsx_vcache_plan_sig(&rd.vtx.fplan, rd.vtx.pk.mask, rd.vtx.pk.stride)
                          : 0;
}
