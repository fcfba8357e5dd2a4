// The draw engine's pipeline cache (rsx_engine_pipelines.h).
#include "runtime/rsx_alt/rsx_engine_pipelines.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_engine_backend.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_shaders/rsx_alt_helpers.h"
#include "runtime/rsx_shaders/rsx_alt_rewrites.h"
#include "runtime/rsx_shaders/rsx_fp_assemble.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <cstdio>
#include <cstring>

namespace {

// The 64-bit FNV prime. feed and feed32 apply it a byte a step, the vertex program hash a 32-bit
// word a step, so the same data gives different hashes through the two routes.
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;
constexpr uint64_t MIX = 0x9FFAAC085635BC91ull;
constexpr uint64_t CLIP_MIX = 0x08A97B0004E7FEABull;
// Takes the place of the program hash when the guest's programs are not used. Layout, format,
// target count and render state are still mixed in after it, so the built-in shaders can have
// several pipelines.
constexpr uint64_t BUILTIN_KEY = 0x976EA47F863D243Cull;
// Capacity of each text buffer, handed to the translators and to the rewrites that edit the text
// in place.
constexpr uint32_t TEXT_BYTES = 262144;

struct pipeline_switches {
    // When off, analyse leaves clip_key at 0, so the key and the shader text both match a draw
    // without clip planes.
    host_switch user_clip{"CORVANE_ENG_USER_CLIP", host_switch_kind::integer, host_floor::renderer, "1",
                          "0 leaves the RSX user clip planes out of the draw engine's vertex shaders"};
    // Read only on a cache miss, so a pipeline's texts are written once, when it is built.
    host_switch shader_dump{"RSX_ENGINE_SHADER_DUMP", host_switch_kind::text, host_floor::renderer, "",
                            "folder: the draw engine writes each pipeline's shader texts (and the guest fragment "
                            "program) there as it builds them"};
};
HOST_SWITCHES(pipeline_switches) s_sw;

struct pipeline_lines {
    host_log_first builds{32};
    host_log_first user_clip{8};
    host_log_first depth_bounds{8};
};
pipeline_lines s_lines;

// Text buffers of the shaders being built; their contents matter only within
// one build.
char s_vs_hlsl[TEXT_BYTES];
// Read again after the build: sampled_units_of scans the finished text for the units it names.
char s_ps_hlsl[TEXT_BYTES];

// Restarts only the log limits. The cache itself is emptied by eng_pipelines_release_all.
void pipelines_reset()
{
    s_lines.builds.reset();
    s_lines.user_clip.reset();
    s_lines.depth_bounds.reset();
}

inline uint64_t feed(uint64_t h, const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * FNV_PRIME;
    return h;
}

// Takes the value from its low byte up whatever the host's byte order; it equals feed over the
// four little-endian bytes of v.
inline uint64_t feed32(uint64_t h, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        h = (h ^ (v >> 8 * i & 0xFF)) * FNV_PRIME;
    return h;
}

// The argument is a byte address while the array holds 32-bit words: 0x1478 reads regs[0x51E].
inline uint32_t reg(const eng_state& g, uint32_t m)
{
    return g.dispatch.regs[m >> 2];
}

// The constant buffer must match the block sink_end fills: 512 rows of 16 bytes (8,192), then the
// position scale, then the offset at byte 8,208. If the first four rows are all zero the position
// passes through untransformed; otherwise they are the rows of a matrix.
const char k_builtin_vs[] =
    "cbuffer VPConst : register(b0) { float4 vp_c[512]; float4 vp_posscale; float4 vp_posoffset; };\n"
    "struct VSInput {\n"
    "    float4 a0 : ATTR0; float4 a1 : ATTR1; float4 a2 : ATTR2; float4 a3 : ATTR3;\n"
    "    float4 a4 : ATTR4; float4 a5 : ATTR5; float4 a6 : ATTR6; float4 a7 : ATTR7;\n"
    "    float4 a8 : ATTR8; float4 a9 : ATTR9; float4 a10 : ATTR10; float4 a11 : ATTR11;\n"
    "    float4 a12 : ATTR12; float4 a13 : ATTR13; float4 a14 : ATTR14; float4 a15 : ATTR15;\n"
    "};\n"
    "struct VSOutput {\n"
    "    float4 pos : SV_Position; float4 col0 : COLOR0; float4 col1 : COLOR1; float4 fog : FOG;\n"
    "    float4 t0 : TEXCOORD0; float4 t1 : TEXCOORD1; float4 t2 : TEXCOORD2; float4 t3 : TEXCOORD3;\n"
    "    float4 t4 : TEXCOORD4; float4 t5 : TEXCOORD5; float4 t6 : TEXCOORD6; float4 t7 : TEXCOORD7;\n"
    "    float4 t8 : TEXCOORD8; float4 t9 : TEXCOORD9;\n"
    "};\n"
    "VSOutput main(VSInput In) {\n"
    "    VSOutput Out = (VSOutput)0;\n"
    "    float4 p = In.a0;\n"
    "    if (any(vp_c[0] != 0) || any(vp_c[1] != 0) || any(vp_c[2] != 0) || any(vp_c[3] != 0))\n"
    "        p = float4(dot(vp_c[0], In.a0), dot(vp_c[1], In.a0), dot(vp_c[2], In.a0), dot(vp_c[3], In.a0));\n"
    "    Out.pos = float4(p.xyz * vp_posscale.xyz + p.w * vp_posoffset.xyz, p.w);\n"
    "    Out.col0 = In.a3;\n"
    "    Out.col1 = float4(0, 0, 0, 1);\n"
    "    Out.t0 = In.a8;\n"
    "    return Out;\n"
    "}\n";

const char k_builtin_ps[] =
    "struct PSInput {\n"
    "    float4 position : SV_Position; float4 col0 : COLOR0; float4 col1 : COLOR1; float4 fog : FOG;\n"
    "    float4 tc0 : TEXCOORD0; float4 tc1 : TEXCOORD1; float4 tc2 : TEXCOORD2; float4 tc3 : TEXCOORD3;\n"
    "    float4 tc4 : TEXCOORD4; float4 tc5 : TEXCOORD5; float4 tc6 : TEXCOORD6; float4 tc7 : TEXCOORD7;\n"
    "};\n"
    "float4 main(PSInput input) : SV_TARGET { return input.col0; }\n";

// The units named by "rsx_samp[n]" in a translated pixel shader.
uint32_t sampled_units_of(const char* text)
{
    uint32_t mask = 0;
    for (const char* p = std::strstr(text, "rsx_samp["); p; p = std::strstr(p + 1, "rsx_samp[")) {
        // Nine characters is the length of "rsx_samp[", so d stands on the first digit. A text
        // naming units 3 and 12 gives the mask 0x1008.
        const char* d = p + 9;
        uint32_t n = 0, digits = 0;
        while (*d >= '0' && *d <= '9' && digits < 3) {
            n = n * 10 + uint32_t(*d - '0');
            d++, digits++;
        }
        // The limit keeps the bit inside the 16-unit mask; "rsx_samp[16]" or an index that is not
        // a literal number adds nothing.
        if (digits && n < 16)
            mask |= 1u << n;
    }
    return mask;
}

// Best effort: a file that cannot be opened is skipped silently, and the build goes on.
void write_text(const char* folder, uint32_t number, const char* suffix, const void* data, size_t n)
{
    char path[4096];
    std::snprintf(path, sizeof path, "%s/pipe%u.%s", folder, number, suffix);
    if (std::FILE* f = std::fopen(path, "wb")) {
        std::fwrite(data, 1, n, f);
        std::fclose(f);
    }
}

// Everything the guest programs and the texture units put into a pipeline.
struct program_facts {
    const uint32_t* vp = nullptr;
    uint32_t vp_bytes = 0;
    const uint8_t* fp = nullptr;
    uint32_t fp_bytes = 0;
    uint32_t start = 0;
    uint32_t branches = 0;        // the program has branch targets: the start slot shapes it
    uint32_t uses_branch_bits = 0;
    // Stays 0 when the program does not use the bits, so a change of that register does not split
    // its pipelines.
    uint32_t branch_bits = 0;
    uint32_t control = 0;
    uint32_t srgb = 0;
    // Bit masks by texture unit, except clip_key, which holds two bits for each of six clip
    // planes.
    uint32_t cube = 0, volume = 0, vtex = 0, clip_key = 0;
    uint32_t sampled = 0, shadow = 0, gamma_units = 0, expand_units = 0, unnorm = 0;
    uint32_t sample_h = 1, sample_v = 1;
    uint32_t attr_mask = 0xFFFF;      // the layout's fetched attributes
    // Hashed as a whole array, so entries of units that are not sampled must stay zeroed.
    rsx_fp_shadow_desc shadow_desc[16] = {};
    uint8_t gamma[16] = {}, expand[16] = {};
    rsx_fp_unit_dims dims[16] = {};
};

// Analysis of step 1; false drops the draw.
bool analyse(eng_state& g, const eng_render_state* rs, const rsx_dsp_surface* surface, program_facts& f)
{
    const rsx_dispatch_state* d = &g.dispatch;
    f.control = rsx_dsp_shader_control(d);
    f.srgb = rsx_fp_srgb_output_enabled(reg(g, 0x1FEC), f.control, rs->color_format) != 0;
    f.start = rsx_dsp_vp_start(d);
    f.branches = eng_vp_has_branch_targets(f.vp, f.vp_bytes);
    f.uses_branch_bits = rsx_vp_uses_branch_bits(f.vp, f.vp_bytes) != 0;
    // The register is read only for programs that test the bits.
    f.branch_bits = f.uses_branch_bits ? reg(g, 0x1FF8) : 0;
    // Without both calls in the back end no unit is marked as a volume, and the shader is
    // translated without them.
    const bool volumes = g.backend->texture3d_create && g.backend->texture3d_upload;
    rsx_dsp_texture t[16];
    for (uint32_t u = 0; u < 16; u++) {
        // Filled before the enabled test because the later loops read t[u] again, for disabled
        // units as well.
        rsx_dsp_get_texture(d, u, &t[u]);
        if (!t[u].enabled)
            continue;
        if (t[u].cube && t[u].width == t[u].height && t[u].width)
            f.cube |= 1u << u;
        if (volumes && t[u].dimension == 3 && !t[u].cube && t[u].width && t[u].height && t[u].depth > 1)
            f.volume |= 1u << u;
        f.gamma[u] = uint8_t(rsx_texture_gamma_mask(t[u].format, t[u].control1, t[u].filter, t[u].address));
        f.expand[u] = uint8_t(rsx_texture_expand_mask(t[u].format, t[u].control1, t[u].filter, t[u].address));
    }
    f.vtex = eng_vtex_mask();
    if (s_sw.user_clip.int_or(10, 1) != 0) {
        const uint32_t planes = reg(g, 0x1478);
        for (uint32_t i = 0; i < 6; i++) {
            // Four bits a plane are packed into two, and other modes count as off. With 0x21 in
            // the register, plane 0 has mode 1 and plane 1 mode 2, so clip_key becomes 1 | 2 << 2
            // = 9.
            const uint32_t mode = planes >> 4 * i & 0xF;
            if (mode == 1 || mode == 2)
                f.clip_key |= mode << 2 * i;
        }
    }
    f.sampled = rsx_fp_texture_units(f.fp, f.fp_bytes);
    for (uint32_t u = 0; u < 16; u++) {
        if (!(f.sampled >> u & 1))
            continue;
        rsx_fp_shadow_desc_from_texture(&f.shadow_desc[u], t[u].format, t[u].dimension, t[u].cube, t[u].mip_levels,
                                        t[u].filter, t[u].address, t[u].control0);
        if (f.shadow_desc[u].mode)
            f.shadow |= 1u << u;
    }
    f.gamma_units = rsx_fp_texture_gamma_units(f.fp, f.fp_bytes, f.gamma);
    f.expand_units = rsx_fp_texture_expand_units(f.fp, f.fp_bytes, f.expand);
    // The masks were computed for enabled units, whether the program reads them or not. Zeroing
    // the rest keeps the state of an unrelated texture from producing another key.
    for (uint32_t u = 0; u < 16; u++) {
        if (!(f.gamma_units >> u & 1))
            f.gamma[u] = 0;
        if (!(f.expand_units >> u & 1))
            f.expand[u] = 0;
        if (t[u].enabled && (t[u].format & 0x40) && t[u].width && t[u].height && (f.sampled >> u & 1) &&
            !(f.shadow >> u & 1)) {
            // These units get their texture size written into the shader text, so dims is kept for
            // them alone and stays zero elsewhere.
            f.unnorm |= 1u << u;
            f.dims[u] = {t[u].width, t[u].height, t[u].depth};
        }
    }
    // Runs before the cache lookup, so a hit also leaves this draw's constants in fp_consts for
    // sink_end to upload. A negative count drops the draw with the count set to 0.
    const int32_t n = rsx_fp_collect_constants(f.fp, f.fp_bytes, &g.fp_consts);
    g.fp_const_count = n < 0 ? 0 : uint32_t(n);
    if (n < 0)
        return false;
    f.sample_h = surface->sample_h ? surface->sample_h : 1;
    f.sample_v = surface->sample_v ? surface->sample_v : 1;
    return true;
}

// Sub-steps 1 to 9 of the key; 0 drops the draw.
uint64_t program_key(const program_facts& f, int32_t dbz_unit)
{
    uint64_t h = eng_pipeline_vp_hash(f.vp, f.vp_bytes);
    if (f.uses_branch_bits)
        h = feed32(h, f.branch_bits);
    // A program whose branches name targets is translated relative to its
    // start slot, so the same words loaded at another slot are another shader.
    if (f.branches)
        h = feed32(h, f.start);
    h = rsx_fp_structural_hash(f.fp, f.fp_bytes, h);
    if (!h)
        return 0;
    // Only the control bits in 0x4E count towards the key; others do not cause a new pipeline
    // here.
    h = (h ^ (f.control & 0x4E)) * MIX;
    if (f.srgb)
        h = (h ^ 1) * MIX;
    if (f.gamma_units)
        h = feed(h, f.gamma, 16);
    if (f.expand_units)
        h = feed(h, f.expand, 16);
    h = feed32(h, f.cube);
    if (f.volume)
        h = feed32(h, f.volume);
    if (f.shadow) {
        h = feed32(h, f.shadow);
        h = feed(h, f.shadow_desc, sizeof f.shadow_desc);
    }
    h = (h ^ f.vtex) * MIX;
    // The key has 12 bits: the low eight go in first, then the top four. Multiplication binds
    // tighter than the exclusive or, so the top bits enter after the first multiply.
    if (f.clip_key)
        h = ((h ^ (f.clip_key & 0xFF)) * FNV_PRIME ^ (f.clip_key >> 8)) * CLIP_MIX;
    if (dbz_unit >= 0) {
        // The unit number is part of the tag because the rewritten text samples that unit; the
        // same program with the snapshot on unit 14 instead of 15 is another shader.
        const uint8_t tag[4] = {uint8_t(dbz_unit + 1), 0x44, 0x42, 0x5A};
        h = feed(h, tag, 4);
    }
    h = feed32(h, f.unnorm);
    // The sizes are compiled into the text, so a texture of another size on such a unit needs its
    // own pipeline.
    if (f.unnorm) {
        // Twelve bytes for each of 16 units; a layout change that altered the hashed bytes stops
        // the build here.
        static_assert(sizeof f.dims == 192);
        h = feed(h, f.dims, sizeof f.dims);
    }
    if (f.sample_h > 1 || f.sample_v > 1) {
        h = feed32(h, f.sample_h);
        h = feed32(h, f.sample_v);
    }
    return h;
}

// The translations of a miss; true when both texts are good.
bool translate(eng_state& g, const eng_render_state* rs, const program_facts& f, int32_t dbz_unit, int32_t* vs_out,
               int32_t* ps_out, bool* dbz_applied)
{
    // The translator keeps the branch base and bits as its own state, so both are set before each
    // vertex translation.
    rsx_vp_set_branch_base(f.start);
    rsx_vp_set_branch_bits(f.branch_bits);
    int32_t vs = rsx_vp_decompile_compact_ex(f.vp, f.vp_bytes, f.vtex, f.attr_mask, s_vs_hlsl, TEXT_BYTES);
    if (vs > 0 && f.clip_key && rsx_vp_apply_user_clip(s_vs_hlsl, TEXT_BYTES, f.clip_key) < 0) {
        if (s_lines.user_clip.take())
            host_log(rsx_alt_log_engine, "user clip planes 0x%06X: vertex program text not in the decompiler's form, draw skipped\n",
                     reg(g, 0x1478));
        vs = -1;
    }
    uint32_t constants = 0;
    int32_t ps = rsx_fp_decompile_buffered_shadow_color_expand_vol_ex(
        f.fp, f.fp_bytes, f.control, f.cube, f.volume, f.shadow ? f.shadow_desc : nullptr, f.gamma,
        f.expand_units ? f.expand : nullptr, s_ps_hlsl, TEXT_BYTES, &constants);
    // The shader reads its constants by row. If the translator counted a different number than
    // rsx_fp_collect_constants, the uploaded rows would not line up, so the build fails.
    if (ps > 0 && constants != g.fp_const_count)
        ps = -1;
    // The rewrites edit the same text one after another, and each runs only while ps is still
    // positive; the first failure ends the chain.
    if (ps > 0 && (f.sample_h > 1 || f.sample_v > 1) &&
        rsx_fp_apply_wpos_grid(s_ps_hlsl, TEXT_BYTES, f.sample_h, f.sample_v) < 0)
        ps = -1;
    if (ps > 0 && rsx_fp_apply_unnorm_scale(s_ps_hlsl, int32_t(TEXT_BYTES), f.unnorm, f.dims, f.cube, f.volume) < 0)
        ps = -1;
    if (ps > 0 && f.srgb && rsx_fp_apply_srgb_output(s_ps_hlsl, TEXT_BYTES) < 0)
        ps = -1;
    // The comparison function goes into the text but is not part of program_key, so it has to
    // reach the key through the render-state hash. The reference value is uploaded with each draw
    // instead.
    if (ps > 0 && rs->alpha_test && rsx_fp_apply_alpha_test_buffered(s_ps_hlsl, TEXT_BYTES, rs->alpha_func) < 0)
        ps = -1;
    *dbz_applied = false;
    if (ps > 0 && dbz_unit >= 0) {
        // Without the rewrite the draw goes on untested rather than not at all.
        *dbz_applied = rsx_fp_apply_depth_bounds(s_ps_hlsl, TEXT_BYTES, uint32_t(dbz_unit)) >= 0;
        if (!*dbz_applied && s_lines.depth_bounds.take())
            host_log(rsx_alt_log_engine, "depth bounds not applied to a fragment program (unexpected text)\n");
    }
    *vs_out = vs;
    *ps_out = ps;
    return vs > 0 && ps > 0;
}

}   // namespace

HOST_STATE_UNIT(rsx_engine_pipelines, host_floor::renderer, pipelines_reset);

uint64_t eng_pipeline_vp_hash_plain(const uint32_t* words, uint32_t bytes)
{
    uint64_t h = ENG_HASH_SEED;
    if (!words)
        return h;
    // Whole words only: up to three trailing bytes are ignored. A null program hashes to the seed.
    for (uint32_t i = 0; i < bytes / 4; i++)
        h = (h ^ words[i]) * FNV_PRIME;
    return h;
}

uint64_t eng_pipeline_vp_hash(const uint32_t* words, uint32_t bytes)
{
    // The memo stores a copy of the words in a fixed buffer, so longer programs are hashed
    // directly.
    if (!words || bytes > ENG_VP_MEMO_BYTES)
        return eng_pipeline_vp_hash_plain(words, bytes);
    eng_state& g = eng_g();
    for (eng_vp_memo& m : g.vp_memo) {
        // Pointer and length alone are not enough, since the guest can load another program at the
        // same address; the bytes are compared last as the costliest test.
        if (m.tag == ENG_VP_MEMO_TAG && m.source == words && m.length == bytes &&
            std::memcmp(m.bytes, words, bytes) == 0)
            return m.hash;
    }
    // Entries are replaced in turn, oldest first, and a hit does not renew an entry's place.
    eng_vp_memo& m = g.vp_memo[g.vp_hash_next++ % ENG_VP_MEMO];
    m.source = words;
    m.length = bytes;
    m.hash = eng_pipeline_vp_hash_plain(words, bytes);
    std::memcpy(m.bytes, words, bytes);
    m.tag = ENG_VP_MEMO_TAG;
    return m.hash;
}

int eng_vp_has_branch_targets(const uint32_t* words, uint32_t bytes)
{
    return rsx_vp_has_branch_targets(words, bytes);
}

uint32_t eng_pipeline_bucket(uint64_t key)
{
    // The shift by 40 keeps the top 24 bits of the product, which the modulo then folds into the
    // table.
    return uint32_t(((key ^ (key >> 29)) * 0x3779B97F4A7C15ull) >> 40) % ENG_PIPELINE_BUCKETS;
}

void eng_pipeline_get(const eng_render_state* rs, const rsx_vertex_layout_plan* layout, uint32_t target_count,
                      uint32_t format, const rsx_dsp_surface* surface, int32_t depth_bounds_unit,
                      eng_pipeline_result* out)
{
    eng_state& g = eng_g();
    *out = eng_pipeline_result{};
    program_facts f;
    uint32_t vp_instrs = 0;
    const int guest = eng_guest_programs(&f.vp, &vp_instrs, &f.fp, &f.fp_bytes);
    uint64_t h;
    if (guest) {
        // A vertex instruction is four 32-bit words.
        f.vp_bytes = vp_instrs * 16;
        f.attr_mask = layout->mask;
        if (!analyse(g, rs, surface, f))
            return;
        h = program_key(f, depth_bounds_unit);
        if (!h)
            return;
    } else {
        // No guest constants: sink_end then uploads one zeroed row in their place.
        g.fp_const_count = 0;
        h = BUILTIN_KEY;
    }
    h = feed32(h, layout->mask);
    h = feed32(h, layout->out_stride);
    h ^= format;
    const uint64_t k = ((h * MIX) ^ target_count) * MIX;
    const uint64_t key = rsx_draw_engine_hash_render_state(rs, k);

    // Linear probing. A bucket holds the entry number plus 1, and 0 ends the search. Entries are
    // never removed singly, so a chain has no gaps; the table must stay larger than the pipeline
    // limit so that an empty bucket exists.
    uint32_t b = eng_pipeline_bucket(key);
    for (;;) {
        const uint16_t e = g.pipeline_buckets[b];
        if (!e)
            break;
        const eng_pipeline& p = g.pipelines[e - 1];
        // The 64-bit key is the only comparison. A failed build matches as well and returns handle
        // 0.
        if (p.key == key) {
            out->handle = p.handle;
            out->samplers = p.samplers;
            out->fp_hash = p.fp_hash;
            out->guest = !p.builtin;
            out->number = e;
            return;
        }
        b = (b + 1) % ENG_PIPELINE_BUCKETS;
    }
    // Full cache: known pipelines still work, while a new one drops its draw and number stays 0.
    if (g.pipeline_count >= ENG_PIPELINES)
        return;

    int32_t vs = 1, ps = 1;
    bool good, dbz_applied = false;
    // Seeded on its own rather than with the vertex hash, so it identifies the fragment program
    // whatever it is paired with.
    const uint64_t fp_hash = guest ? rsx_fp_structural_hash(f.fp, f.fp_bytes, ENG_HASH_SEED) : 0;
    if (guest) {
        good = translate(g, rs, f, depth_bounds_unit, &vs, &ps, &dbz_applied);
    } else {
        std::memcpy(s_vs_hlsl, k_builtin_vs, sizeof k_builtin_vs);
        std::memcpy(s_ps_hlsl, k_builtin_ps, sizeof k_builtin_ps);
        good = true;
    }
    uint32_t handle = 0;
    if (good)
        handle = g.backend->pipeline_create(g.backend->ctx, s_vs_hlsl, s_ps_hlsl, rs, layout, layout->out_stride,
                                            format, target_count);
    if (s_sw.shader_dump.nonempty()) {
        const char* folder = s_sw.shader_dump.text();
        write_text(folder, handle, "vs.hlsl", s_vs_hlsl, std::strlen(s_vs_hlsl));
        write_text(folder, handle, "ps.hlsl", s_ps_hlsl, std::strlen(s_ps_hlsl));
        if (guest) {
            write_text(folder, handle, "fp.bin", f.fp, f.fp_bytes);
            uint32_t in_main = 0;
            const uint32_t offset = rsx_dsp_fragment_program(&g.dispatch, &in_main);
            char info[160];
            const int n = std::snprintf(info, sizeof info, "location %u offset 0x%08X size %u ctrl 0x%08X\nfp %016llx\n",
                                        in_main, offset, f.fp_bytes, f.control, (unsigned long long)fp_hash);
            write_text(folder, handle, "fp.txt", info, size_t(n));
        }
    }
    if (s_lines.builds.take())
        host_log(rsx_alt_log_engine, "pipeline %016llx: %s vp %d, fp %d, %u constants, fp %016llx -> %s\n",
                 (unsigned long long)key, guest ? "guest" : "built-in", vs, ps, g.fp_const_count,
                 (unsigned long long)fp_hash, handle ? "ok" : "FAILED (draw dropped)");

    const uint32_t n = g.pipeline_count++;
    eng_pipeline& p = g.pipelines[n];
    p.key = key;
    p.handle = handle;
    p.builtin = guest ? 0 : 1;
    p.fp_hash = fp_hash;
    // The snapshot's unit is added only when the rewrite took effect; sink_end looks for this bit
    // before it binds the snapshot.
    p.samplers = guest ? uint16_t(sampled_units_of(s_ps_hlsl) |
                                  (dbz_applied ? 1u << depth_bounds_unit : 0u))
                       : uint16_t(0xFFFF);
    if (!good)
        p.samplers = 0;
    // b is still the empty bucket where the probe stopped, as nothing was inserted since.
    g.pipeline_buckets[b] = uint16_t(n + 1);
    out->handle = handle;
    out->samplers = p.samplers;
    out->fp_hash = fp_hash;
    out->guest = guest ? 1 : 0;
    out->number = n + 1;
}

void eng_pipelines_release_all()
{
    eng_state& g = eng_g();
    // Failed builds have handle 0 and nothing to release. The back end must still be installed at
    // this point.
    for (uint32_t i = 0; i < g.pipeline_count; i++) {
        if (g.pipelines[i].handle && g.backend && g.backend->pipeline_release)
            g.backend->pipeline_release(g.backend->ctx, g.pipelines[i].handle);
    }
    std::memset(g.pipelines, 0, sizeof g.pipelines);
    std::memset(g.pipeline_buckets, 0, sizeof g.pipeline_buckets);
    g.pipeline_count = 0;
    // Clearing the tag is enough to make a memo entry unmatched; its bytes may stay.
    for (eng_vp_memo& m : g.vp_memo)
        m.tag = 0;
    g.vp_hash_next = 0;
}
