// The per-draw constants of translated-program records. Each record's two
// blocks are written once, at record time, into the parity half the batch
// owns; the replay binds them by the record's cb_slot. The vertex block takes
// the transform constants whole and a position scale and offset (viewport z,
// aspect expansion, debug zoom), then, for programs that read an empty
// projection, a fallback matrix; the fragment block takes the texture-coordinate
// scales and alpha kill of units 0-3, the window-position transform of display
// draws, the alpha test and the fragment program's inline constants.
//
// The mapped buffers are only written, never read back (upload memory), except
// by two debug prints; whatever is tested is read from the state and the record.
// Guest memory is read only through the bounded fragment-program span and the
// record's own converted vertices, checked to lie inside the current half.
#include "runtime/d3d12/d3d12_draw_cb.h"

#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct draw_cb_switch_table {
    host_switch no_alphakill{"NO_ALPHAKILL", host_switch_kind::flag, host_floor::renderer, "off",
                             "drops the alpha kill of translated fragment programs"};
    host_switch no_alphatest{"NO_ALPHATEST", host_switch_kind::flag, host_floor::renderer, "off",
                             "drops the alpha test of the records"};
    host_switch fpk_dbg{"FPK_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                        "prints the fragment program keys of the records (\"[FPK]\")"};
    host_switch vp_mvp{"VP_MVP", host_switch_kind::integer, host_floor::renderer, "0",
                       "prints the object-to-clip rows of the first N records (\"[VPMVP]\")"};
    host_switch rsx_dbg_cb{"RSX_DBG_CB", host_switch_kind::integer, host_floor::renderer, "0",
                           "prints the constants' scale and offset of records whose unit 0 has this offset word (hexadecimal)"};
    host_switch dbg_zoom{"DBG_ZOOM", host_switch_kind::text, host_floor::renderer, "",
                         "magnifies the picture by this factor about DBG_CENTER"};
    host_switch dbg_center{"DBG_CENTER", host_switch_kind::text, host_floor::renderer, "",
                           "\"x,y\": the centre DBG_ZOOM magnifies about"};
    host_switch dbg_lock{"DBG_LOCK", host_switch_kind::integer, host_floor::renderer, "0",
                         "with DBG_ZOOM: magnifies about the tracked position instead"};
    host_switch vp_fixproj{"VP_FIXPROJ", host_switch_kind::flag, host_floor::renderer, "off",
                           "always corrects the projection of translated vertex programs"};
    host_switch vp_nofixproj{"VP_NOFIXPROJ", host_switch_kind::flag, host_floor::renderer, "off",
                             "never corrects the projection of translated vertex programs"};
};
HOST_SWITCHES(draw_cb_switch_table) s_switch;

constexpr uint32_t CLIP_MIN = 16;
constexpr uint32_t CLIP_MAX = 4096;
constexpr uint32_t UNNORMALIZED = 0x40;          // format byte: texel coordinates
constexpr uint32_t ALPHA_KILL_BITS = 0x80000004; // control 0: both bits ask for the kill
constexpr uint32_t ALPHA_FUNC_ALWAYS = 7;
constexpr uint32_t FPK_SKIP_WORD = 0x00EC2B02;   // the program FPK_DBG leaves out
constexpr uint32_t FPK_DUMP_BYTES = 48;
constexpr uint32_t FPK_DISTINCT = 16;
constexpr uint32_t EXPAND_MAX_VERTICES = 256;
constexpr float EXPAND_THRESHOLD = 1.002f;
constexpr float SPAN_EDGE = 0.98f;               // |x'| a screen-spanning draw reaches
constexpr float THIRD = 1.0f / 3.0f;

// Switches, read together on first use (each once); -1 until then.
struct cb_switches {
    int read = -1;
    bool cap = false;            // RSX_CAP set
    bool no_alphakill = false;   // NO_ALPHAKILL set
    bool no_alphatest = false;   // NO_ALPHATEST set
    bool wpos_scale = true;      // RSX_WPOS_SCALE: off when it starts with '0'
    bool vp_scale = true;        // RSX_VP_SCALE: off when it starts with '0'
    bool fpk = false;            // FPK_DBG set
    int64_t mvp = 0;             // VP_MVP: records printed
    uint32_t dbg_cb = 0;         // RSX_DBG_CB: unit 0 offset word followed (0 off)
    double zoom = 0.0;           // DBG_ZOOM, on above 0
    double centre_x = 0.0, centre_y = 0.0;   // DBG_CENTER
    int64_t lock = 0;            // DBG_LOCK
    bool fixproj = false;        // VP_FIXPROJ set
    bool nofixproj = false;      // VP_NOFIXPROJ set
};

// Run-wide message counts.
struct cb_messages {
    uint32_t alphatest = 0;
    uint32_t fpk = 0;
    uint32_t fpk_distinct_n = 0;
    uint32_t fpk_distinct[FPK_DISTINCT] = {};
    int64_t mvp = 0;
    uint32_t duckcb = 0;
    uint32_t vpfb = 0;
};

struct cb_state {
    cb_switches sw;
    cb_messages msg;
};
cb_state s_cb;

bool starts_with_zero(const host_switch& sw)
{
    return sw.first_char() == '0';
}

const cb_switches& switches()
{
    cb_switches& sw = s_cb.sw;
    if (sw.read >= 0)
        return sw;
    sw.read = 1;
    sw.cap = d3d12_switch_rsx_cap().on();
    sw.no_alphakill = s_switch.no_alphakill.on();
    sw.no_alphatest = s_switch.no_alphatest.on();
    sw.wpos_scale = !starts_with_zero(rsx_shaders_switch_rsx_wpos_scale());
    sw.vp_scale = !starts_with_zero(d3d12_switch_rsx_vp_scale());
    sw.fpk = s_switch.fpk_dbg.on();
    sw.mvp = s_switch.vp_mvp.int_or(10, 0);
    sw.dbg_cb = static_cast<uint32_t>(s_switch.rsx_dbg_cb.uint_or(16, 0));
    if (const char* z = s_switch.dbg_zoom.text())
        sw.zoom = std::atof(z);
    if (const char* c = s_switch.dbg_center.text()) {
        double x = 0.0, y = 0.0;
        const int got = std::sscanf(c, "%lf,%lf", &x, &y);
        sw.centre_x = got >= 1 ? x : 0.0;
        sw.centre_y = got >= 2 ? y : 0.0;
    }
    sw.lock = s_switch.dbg_lock.int_or(10, 0);
    sw.fixproj = s_switch.vp_fixproj.on();
    sw.nofixproj = s_switch.vp_nofixproj.on();
    return sw;
}

bool clip_in_range(uint32_t v)
{
    return v >= CLIP_MIN && v <= CLIP_MAX;
}

bool display_draw(const draw_record* r)
{
    return r && r->rt_offset == 0 && !r->depth_only;
}

// Texture unit 0's offset word, as the debug selections follow it.
uint32_t unit0_offset(const draw_record* r)
{
    return r ? r->tex[0].offset : s_rd.d3d.tex_units[0].offset;
}

void fill_drawdbg(uint32_t slot, const rsx_state* s)
{
    d3d12_renderer& rd = s_rd;
    const rsx_vertex_array& a0 = s->vertex_arrays[0];
    const uint32_t words[D3D12_DRAWDBG_WORDS] = {
        rd.vtx.dd_cur.primitive, rd.vtx.dd_cur.first, rd.vtx.dd_cur.count,
        s->transform_start, s->transform_branch,
        s->index_array_offset, s->index_array_format,
        rd.vtx.dd_cur.indexed,
        a0.offset, a0.stride, a0.type, a0.size,
        s->zeta_offset, s->surface_format, s->color_target,
    };
    std::memcpy(rd.vtx.drawdbg[slot], words, sizeof words);
}

// Step a: scale and alpha kill of units 0-3, w lanes 0.
void texture_scales(const draw_record* r, float out[4][4])
{
    const bool kill_on = !switches().no_alphakill;
    for (int u = 0; u < 4; ++u) {
        out[u][0] = out[u][1] = 1.0f;
        out[u][2] = out[u][3] = 0.0f;
        if (!r || !r->tex[u].enabled)
            continue;
        const bound_tex_unit& t = r->tex[u];
        if ((t.format & UNNORMALIZED) && t.width && t.height) {
            out[u][0] = 1.0f / static_cast<float>(t.width);
            out[u][1] = 1.0f / static_cast<float>(t.height);
        }
        if (kill_on && (t.control0 & ALPHA_KILL_BITS) == ALPHA_KILL_BITS)
            out[u][2] = 1.0f;
    }
}

// Step c: display draws map window position p to guest pixel p * s + o, with
// s in the w lanes of units 0 and 1 and o in those of units 2 and 3.
void window_position_transform(draw_record* r, float ts[4][4])
{
    const cb_switches& sw = switches();
    if (!display_draw(r) || !sw.wpos_scale || !clip_in_range(r->clip_width) || !clip_in_range(r->clip_height))
        return;
    float x, y, w, h;
    display_rect(&x, &y, &w, &h);
    // An empty back buffer has no picture to map from.
    if (!sw.vp_scale || !(w >= 1.0f) || !(h >= 1.0f))
        return;
    if (r->clip_width == static_cast<uint32_t>(w) && r->clip_height == static_cast<uint32_t>(h))
        return;
    const float sx = static_cast<float>(r->clip_width) / w;
    const float sy = static_cast<float>(r->clip_height) / h;
    ts[0][3] = sx;
    ts[1][3] = sy;
    ts[2][3] = -(x + expand_inset_shift(r)) * sx;
    ts[3][3] = -y * sy;
}

// Step d: bit 16 enables, bits 8-10 the function, the low byte the reference.
void alpha_test(const draw_record* r, float out[4])
{
    out[0] = out[1] = out[3] = 0.0f;
    out[2] = static_cast<float>(ALPHA_FUNC_ALWAYS);
    if (!r || switches().no_alphatest)
        return;
    const uint32_t key = r->alpha_key;
    const bool on = key >> 16 & 1;
    out[0] = on ? 1.0f : 0.0f;
    out[1] = static_cast<float>(key & 0xFF) / 255.0f;
    out[2] = static_cast<float>(key >> 8 & 7);
    if (on && s_cb.msg.alphatest < 4) {
        ++s_cb.msg.alphatest;
        host_log(d3d12_log_alphatest, "enable func=%u ref=%u\n", key >> 8 & 0xFF, key & 0xFF);
    }
}

// Step e: the inline constants go straight into the slot; entries past the
// program's constants keep what the slot held.
void inline_constants(const draw_record* r, float* fp_constants)
{
    if (r->fp_addr == 0)
        return;
    const rsx_fp_guest_bytes fp = rsx_fp_guest_program(r->fp_addr);
    if (!fp.data || fp.ea == 0xFFFFFFFFu)
        return;
    const bool timed = d3d12_prof_level() >= 2;
    const double t0 = timed ? perf_now() : 0.0;
    rsx_fp_extract_consts(fp.data, fp.len, fp_constants, static_cast<int32_t>(D3D12_FP_CONSTANTS));
    if (timed)
        d3d12_rp_add(RP_FPK, perf_now() - t0);
}

// Step f: FPK_DBG prints the first programs' constants and bytes, and every
// new program word.
void fpk_report(const draw_record* r, const float* k)
{
    if (!switches().fpk || r->fp_addr == 0)
        return;
    cb_messages& m = s_cb.msg;
    if (r->fp_addr != FPK_SKIP_WORD && m.fpk < 12) {
        ++m.fpk;
        host_log(d3d12_log_fpk, "tex0=0x%08X fp=0x%08X k0=(%g %g %g %g) k1=(%g %g %g %g)%c", r->tex[0].offset,
                 r->fp_addr, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], 10);
        const rsx_fp_guest_bytes fp = rsx_fp_guest_program(r->fp_addr);
        char line[64 + 3 * FPK_DUMP_BYTES + 4 * (FPK_DUMP_BYTES / 16)];
        int n = std::snprintf(line, sizeof line, "[FPK]   ucode main@0x%08X:", fp.ea);
        const uint32_t bytes = fp.data ? (fp.len < FPK_DUMP_BYTES ? fp.len : FPK_DUMP_BYTES) : 0;
        for (uint32_t i = 0; i < bytes && n > 0 && size_t(n) < sizeof line; ++i)
            n += std::snprintf(line + n, sizeof line - size_t(n), "%s%02X", i % 16 == 0 ? "  |" : " ", fp.data[i]);
        host_log_raw(host_log_stream::err, "%s\n", line);
    }
    for (uint32_t i = 0; i < m.fpk_distinct_n; ++i)
        if (m.fpk_distinct[i] == r->fp_addr)
            return;
    if (m.fpk_distinct_n < FPK_DISTINCT) {
        m.fpk_distinct[m.fpk_distinct_n] = r->fp_addr;
        host_log(d3d12_log_fpk, "distinct fp #%d = 0x%08X%c", static_cast<int>(m.fpk_distinct_n), r->fp_addr, 10);
        ++m.fpk_distinct_n;
    }
}

// The fragment block's fields before the inline constants.
struct ps_head {
    float rsx_texscale[4][4];
    float rsx_alphatest[4];
};
static_assert(sizeof(ps_head) == offsetof(d3d12_ps_block, fp_constants));

void fragment_block(uint8_t* ps, draw_record* r)
{
    ps_head head;
    texture_scales(r, head.rsx_texscale);
    if (r)
        window_position_transform(r, head.rsx_texscale);
    alpha_test(r, head.rsx_alphatest);
    std::memcpy(ps, &head, sizeof head);
    if (!r)
        return;
    float* k = reinterpret_cast<float*>(ps + offsetof(d3d12_ps_block, fp_constants));
    inline_constants(r, k);
    fpk_report(r, k);
}

void mvp_report(uint32_t slot, const float (*c)[4])
{
    if (s_cb.msg.mvp >= switches().mvp)
        return;
    ++s_cb.msg.mvp;
    int last = -1;
    for (int i = 0; i < static_cast<int>(RSX_TRANSFORM_CONSTANTS); ++i)
        for (int j = 0; j < 4; ++j)
            if (std::fabs(c[i][j]) > 1e-9f)
                last = i;
    host_log(d3d12_log_vpmvp, "slot=%u lastNZ=c%d  c260=(%g %g %g %g) c467=(%g %g %g %g)\n", slot, last, c[260][0],
             c[260][1], c[260][2], c[260][3], c[467][0], c[467][1], c[467][2], c[467][3]);
}

// RSX_DBG_CB: the scale and offset the slot holds before this record's, and
// constants 256-259.
void duckcb_report(uint32_t slot, int32_t vs, const draw_record* r, const uint8_t* vsb, const float (*c)[4])
{
    const uint32_t want = switches().dbg_cb;
    if (want == 0 || unit0_offset(r) != want || s_cb.msg.duckcb >= 4)
        return;
    ++s_cb.msg.duckcb;
    float ps[4], po[4];
    std::memcpy(ps, vsb + offsetof(d3d12_vs_block, vp_posscale), sizeof ps);
    std::memcpy(po, vsb + offsetof(d3d12_vs_block, vp_posoffset), sizeof po);
    host_log(d3d12_log_duckcb, "slot=%u vs_idx=%d posscale=(%g %g %g) posoffset=(%g %g %g)%c", slot, vs, ps[0], ps[1],
             ps[2], po[0], po[1], po[2], 10);
    for (int i = 256; i < 260; ++i)
        host_log(d3d12_log_duckcb, "  c%d=(%g %g %g %g)%c", i, c[i][0], c[i][1], c[i][2], c[i][3], 10);
}

// The converted-vertex bytes of a record when they lie wholly inside the
// current half, else null; *mask gets the record's packed layout.
const uint8_t* record_vertices(const draw_record* r, uint32_t* mask)
{
    d3d12_renderer& rd = s_rd;
    uint32_t m = r->pack_mask & 0xFFFF;
    if (!vb_pack_on() || m == 0)
        m = 0xFFFF;
    *mask = m;
    const uint64_t stride = 16ull * static_cast<uint32_t>(__builtin_popcount(m));
    const uint64_t end = uint64_t(r->vb_offset) + uint64_t(r->vertex_count) * stride;
    if (end > rd.batch.vp_half)
        return nullptr;
    return rd.d3d.vp_vb_map + uint64_t(rd.d3d.vb_parity & 1) * rd.batch.vp_half + r->vb_offset;
}

bool is_affine_row(const float* w)
{
    return w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f && w[3] == 1.0f;
}

// Step e: in the expand mode a display draw is narrowed by 1/k unless its
// converted positions span the screen (then it stays) or, with HUD edges, hug
// one edge (then it is moved to that edge); the others are full-width draws
// that the replay places.
void aspect_expansion(int32_t vs, draw_record* r, const float (*c)[4], float scale[4], float offset[4])
{
    if (!display_draw(r) || aspect_mode() != 2)
        return;
    const float k = aspect_expand_k();
    if (!(k > EXPAND_THRESHOLD) || !clip_in_range(r->clip_width) || !clip_in_range(r->clip_height))
        return;
    const uint32_t vx = r->viewport[0], vw = r->viewport[2], vh = r->viewport[3];
    const bool unset = vw == 0 || vh == 0;
    if (!unset && !(vw >= r->clip_width && vx == 0))
        return;
    scale[0] = 1.0f / k;
    r->full_width = 0;
    const vs_cache_entry* e = vs >= 0 ? vp_vs_entry(vs) : nullptr;
    if (!e || !r->vp || r->is_clear || !s_rd.d3d.vp_vb_map)
        return;
    const int32_t X = e->pos_x_row, W = e->pos_w_row;
    const int32_t rows = static_cast<int32_t>(RSX_TRANSFORM_CONSTANTS);
    if (X < 0 || W < 0 || X >= rows || W >= rows || !is_affine_row(c[W]))
        return;
    if (r->vertex_count < 1 || r->vertex_count > EXPAND_MAX_VERTICES)
        return;
    uint32_t mask = 0;
    const uint8_t* data = record_vertices(r, &mask);
    if (!data)
        return;
    float lo = INFINITY, hi = -INFINITY;
    for (uint32_t v = 0; v < r->vertex_count; ++v) {
        const float* p = pk_rec_attr(data, mask, v, 0);
        if (p[3] != 1.0f)
            return;   // a projected vertex: keep the narrowing
        const float x = c[X][0] * p[0] + c[X][1] * p[1] + c[X][2] * p[2] + c[X][3];
        lo = std::fmin(lo, x);
        hi = std::fmax(hi, x);
    }
    if (lo <= -SPAN_EDGE && hi >= SPAN_EDGE) {
        scale[0] = 1.0f;
    } else if (expand_hud_edges() && hi <= -THIRD) {
        offset[0] = -(1.0f - 1.0f / k);
    } else if (expand_hud_edges() && lo >= THIRD) {
        offset[0] = 1.0f - 1.0f / k;
    } else {
        r->full_width = 1;
    }
}

// Step f: DBG_ZOOM magnifies around DBG_CENTER, or around the tracked
// position with DBG_LOCK.
void debug_zoom(float scale[4], float offset[4])
{
    d3d12_renderer& rd = s_rd;
    const cb_switches& sw = switches();
    if (!(sw.zoom > 0.0))
        return;
    double cx = sw.centre_x, cy = sw.centre_y;
    if (sw.lock != 0 && rd.vtx.lock_valid) {
        cx = rd.vtx.lock_x;
        cy = rd.vtx.lock_y;
    }
    scale[0] = scale[1] = static_cast<float>(sw.zoom);
    offset[0] = static_cast<float>(-cx * sw.zoom);
    offset[1] = static_cast<float>(-cy * sw.zoom);
}

// Step g: a program that reads constants 0-3 while c0.x is no plausible
// projection scale gets a fixed perspective matrix in their place.
void fallback_projection(uint32_t slot, int32_t vs, uint8_t* vsb, const float (*c)[4], float scale[4],
                         float offset[4])
{
    const cb_switches& sw = switches();
    const float c00 = c[0][0];
    const vs_cache_entry* e = vs >= 0 ? vp_vs_entry(vs) : nullptr;
    const int32_t reads = e ? e->reads_c0_3 : static_cast<int32_t>(rsx_vp_default_view().vp_reads_c0_3);
    const bool plausible = c00 > 0.0f && c00 < 8.0f;
    if (!sw.fixproj && (sw.nofixproj || reads == 0 || plausible))
        return;
    if (s_cb.msg.vpfb < 6) {
        ++s_cb.msg.vpfb;
        host_log(d3d12_log_vpfb, "fallback proj on draw slot %u (c00=%g vs_idx=%d)\n", slot, c00, vs);
    }
    float m[4][4] = {};
    m[0][0] = 1.358f;
    m[1][1] = 2.414f;
    m[2][2] = 0.0101010101f;
    m[2][3] = 1.0f;
    m[3][2] = -0.0101010101f;
    std::memcpy(vsb, m, sizeof m);
    scale[2] = 1.0f;
    offset[2] = 0.0f;
}

void vertex_block(uint8_t* vsb, uint32_t slot, int32_t vs, draw_record* r, const rsx_state* s)
{
    const float (*c)[4] = s->constants;
    {
        const bool timed = d3d12_prof_level() >= 2;
        const double t0 = timed ? perf_now() : 0.0;
        std::memcpy(vsb, s->constants, sizeof s->constants);
        if (timed)
            d3d12_rp_add(RP_CBCPY, perf_now() - t0);
    }
    mvp_report(slot, c);
    duckcb_report(slot, vs, r, vsb, c);

    float pos[2][4] = {{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    float* scale = pos[0];
    float* offset = pos[1];
    if (s->viewport_scale[2] != 0.0f) {
        scale[2] = s->viewport_scale[2];
        offset[2] = s->viewport_offset[2];
    }
    aspect_expansion(vs, r, c, scale, offset);
    debug_zoom(scale, offset);
    fallback_projection(slot, vs, vsb, c, scale, offset);
    std::memcpy(vsb + offsetof(d3d12_vs_block, vp_posscale), pos, sizeof pos);
}

} // namespace

void vp_record_cb(uint32_t slot, int32_t vs_index, draw_record* r)
{
    if (d3d12_prof_level() < 2) {
        vp_record_cb_impl(slot, vs_index, r);
        return;
    }
    const double t0 = perf_now();
    vp_record_cb_impl(slot, vs_index, r);
    d3d12_rp_add(RP_CB, perf_now() - t0);
}

void vp_record_cb_impl(uint32_t slot, int32_t vs_index, draw_record* r)
{
    d3d12_renderer& rd = s_rd;
    const rsx_state* s = rd.d3d.state;
    if (s && slot < D3D12_MAX_RECORDS && switches().cap)
        fill_drawdbg(slot, s);
    if (!s || slot >= D3D12_MAX_RECORDS || !rd.d3d.vs_cb_map)
        return;
    const uint32_t parity = rd.d3d.vb_parity;
    if (rd.d3d.ps_cb_map)
        fragment_block(rd.d3d.ps_cb_map + d3d12_cb_slot_offset(parity, slot, D3D12_PS_CB_SLOT_BYTES), r);
    vertex_block(rd.d3d.vs_cb_map + d3d12_cb_slot_offset(parity, slot, D3D12_VS_CB_SLOT_BYTES), slot, vs_index, r,
                 s);
}

namespace {

// The constants' switches and message counts.
void forget_cb_state()
{
    s_cb = cb_state{};
}

} // namespace

HOST_STATE_UNIT(d3d12_draw_cb, host_floor::renderer, forget_cb_state);
