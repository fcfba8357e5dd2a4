// The fragment pipelines of the translated path: key, cache lookup, pending
// worker jobs, translation with its fix-ups, compile, description, creation
// and the 256-entry cache whose evicted pipelines go through the deferred
// release.
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_fp_assemble.h"
#include "runtime/rsx_shaders/rsx_fp_debug.h"
#include "runtime/rsx_shaders/rsx_fp_fixups.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

rsx_fp_pipelines s_fp;

// The index beside the cache: open addressing from a digest of the compared
// fields to the entry, so that a hit probes a slot or two instead of scanning
// up to 256 keys. The entries themselves keep their order (insertion order,
// entry 0 the oldest); the index follows every insertion and eviction, and a
// lookup answers with the first equal entry, as the scan in order would.
constexpr uint32_t k_index_bits = 10;
constexpr uint32_t k_index_slots = 1u << k_index_bits;
static_assert(k_index_slots >= 4 * RSX_PSO_CACHE_SIZE, "a quarter full at most, so runs stay short");

struct pso_index_slot {
    uint32_t digest;
    uint32_t entry;   // entry + 1; 0 is an empty slot
};

struct pso_index {
    pso_index_slot slot[k_index_slots];
};
pso_index s_fpx;

uint64_t fold(uint64_t h, uint64_t w)
{
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// A digest of what pso_key_equal compares: every field but fp, dims only with
// units. It may leave out a field the comparison looks at (equal digests only
// send the probe to the comparison), but never take in one it leaves out, or
// equal keys would be looked for in different places.
uint32_t pso_key_digest(const pso_key& k)
{
    auto pair = [](uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; };
    uint64_t h = 0x6A09E667F3BCC909ull;
    h = fold(h, pair(k.ucode_hash, uint32_t(k.vs_slot)));
    h = fold(h, pair(k.vs_hash, k.gen));
    h = fold(h, pair(k.blend, uint32_t(k.rt_count)));
    h = fold(h, pair(k.rt_format, k.control));
    h = fold(h, pair(k.color_mask, k.flags));
    h = fold(h, pair(k.cube_mask, k.units));
    h = fold(h, k.zs);
    h = fold(h, k.shadow);
    if (k.units)
        for (const rsx_pso_dims& d : k.dims)
            h = fold(fold(h, pair(d.width, d.height)), d.packed);
    return uint32_t(h ^ (h >> 32));
}

uint32_t index_home(uint32_t digest)
{
    return (digest * 0x9E3779B1u) >> (32 - k_index_bits);
}

uint32_t index_next(uint32_t s)
{
    return (s + 1) & (k_index_slots - 1);
}

// The first cache entry equal to key, or -1. Equal keys may sit in more than
// one entry (a worker's pipeline gathered for a key built meanwhile), so the
// probe runs on to the empty slot and keeps the lowest entry.
int32_t index_find(const pso_key& key, uint32_t digest)
{
    int32_t found = -1;
    for (uint32_t s = index_home(digest);; s = index_next(s)) {
        const pso_index_slot& x = s_fpx.slot[s];
        if (x.entry == 0)
            return found;
        const int32_t e = int32_t(x.entry) - 1;
        if (x.digest == digest && (found < 0 || e < found) && pso_key_equal(s_fp.pso_cache[e].key, key))
            found = e;
    }
}

void index_add(uint32_t digest, int32_t entry)
{
    uint32_t s = index_home(digest);
    while (s_fpx.slot[s].entry != 0)
        s = index_next(s);
    s_fpx.slot[s] = {digest, uint32_t(entry) + 1};
}

// Entry 0 (of that digest) leaves and every other entry moves down one: its
// slot is emptied by moving the rest of its run back where their probes still
// find them, and every slot then names the entry below.
void index_evict_first(uint32_t digest)
{
    uint32_t hole = index_home(digest);
    while (s_fpx.slot[hole].entry != 1)
        hole = index_next(hole);
    for (uint32_t s = index_next(hole);; s = index_next(s)) {
        const pso_index_slot x = s_fpx.slot[s];
        if (x.entry == 0)
            break;
        // x may fill the hole when its home does not lie cyclically in (hole, s].
        const uint32_t home = index_home(x.digest);
        const bool home_after_hole = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
        if (!home_after_hole) {
            s_fpx.slot[hole] = x;
            hole = s;
        }
    }
    s_fpx.slot[hole] = {};
    for (pso_index_slot& x : s_fpx.slot)
        if (x.entry != 0)
            x.entry--;
}

void index_clear()
{
    s_fpx = pso_index{};
}

// What a lookup takes from the program's bytes: the bytes counted as hashed,
// the constants a buffered translation would take (-1 without the constant
// buffer) and the key's program hash.
struct fp_program_digest {
    uint32_t size;
    int32_t constants;
    uint32_t ucode_hash;
};

// The program hash is a byte-serial FNV over every instruction, which every
// lookup of a draw that reuses its program would pay again. The memo keeps,
// per program address, a copy of the bytes a digest was taken from: a lookup
// whose bytes still equal the copy takes the kept digest, and any difference
// (the program edited in place, another one loaded there) takes the full road
// and refills the slot. The copy holds everything the digest depends on: the
// walks stop at the end instruction, and the length that may be read and the
// constant-buffer switch are compared as well.
constexpr uint32_t k_memo_bits = 5;
constexpr uint32_t k_memo_slots = 1u << k_memo_bits;

struct fp_memo_slot {
    uint32_t ea;
    uint32_t len;     // bytes that may be read at ea
    uint32_t size;    // up to the end instruction; 0 for an empty slot
    int32_t constants;
    uint32_t ucode_hash;
    bool constbuf;
    uint8_t bytes[RSX_FP_PROGRAM_BYTES];
};

struct fp_program_memo {
    fp_memo_slot slot[k_memo_slots];
};
fp_program_memo s_fpm;

void memo_clear()
{
    for (fp_memo_slot& m : s_fpm.slot)
        m.size = 0;
}

// The most inline constants a buffered translation takes (the per-draw buffer's rows).
constexpr int32_t k_buffered_constants = 75;

// Decisions read once, -1 until then.
struct fp_switches {
    int off = -1;         // FP_OFF
    int ctrl_auto = -1;   // RSX_FP_CTRL_AUTO
    int cull_off = -1;    // CULL_OFF
    int cull_flip = -1;   // CULL_FLIP
    int cmask_force = -1; // CMASK_FORCE
    int depth_off = -1;   // DEPTH_OFF nonzero
};

struct fp_pipeline_switches {
    host_switch off{"FP_OFF", host_switch_kind::flag, host_floor::shaders, "off",
                    "no fragment pipelines of translated programs: draws take the default pipelines"};
    host_switch ctrl_auto{"RSX_FP_CTRL_AUTO", host_switch_kind::flag, host_floor::shaders, "off",
                          "the translator picks a fragment program's output registers from those it writes, not "
                          "from the draw's shader-control bits"};
    host_switch cull_off{"CULL_OFF", host_switch_kind::flag, host_floor::shaders, "off",
                         "pipelines of translated programs never cull faces"};
    host_switch cull_flip{"CULL_FLIP", host_switch_kind::flag, host_floor::shaders, "off",
                          "pipelines of translated programs take the other winding as front faces"};
    host_switch cmask_force{"CMASK_FORCE", host_switch_kind::flag, host_floor::shaders, "off",
                            "pipelines of translated programs write all four colour channels"};
    host_switch depth_off{"DEPTH_OFF", host_switch_kind::integer, host_floor::shaders, "0",
                          "nonzero: pipelines of translated programs neither test nor write depth"};
};
HOST_SWITCHES(fp_pipeline_switches) s_sw;

// The per-process message limits.
struct fp_messages {
    host_log_first job_fail{16};
    host_log_first shadow_fail{8};
    host_log_first buffered_fail{8};
    host_log_first decompile_fail{16};
    host_log_first compile_fail{16};
    host_log_first pso_fail{16};
    host_log_first ready{32};
    host_log_first alpha_test{8};
    host_log_first alpha_kill{8};
    host_log_first wpos{8};
    host_log_first subrect{8};
    host_log_first cube{4};

    void reset()
    {
        for (host_log_first* m : {&job_fail, &shadow_fail, &buffered_fail, &decompile_fail, &compile_fail, &pso_fail,
                                  &ready, &alpha_test, &alpha_kill, &wpos, &subrect, &cube})
            m->reset();
    }
};

// Frame-clock thread only.
struct fp_pipeline_file {
    char hlsl[RSX_FP_TEXT_BYTES];   // the fragment text the fix-ups edit in place
    float constants[(k_buffered_constants + 1) * 4];
    fp_switches sw;
    fp_messages msg;
};
fp_pipeline_file s_fpp;

template <class Read>
bool cached_switch(int* v, Read read)
{
    if (*v < 0)
        *v = read() ? 1 : 0;
    return *v != 0;
}
bool is_set(int* v, const host_switch& sw)
{
    return cached_switch(v, [&sw] { return sw.on(); });
}

double seconds_since(uint64_t t0)
{
    return double(host_clock_ns() - t0) * 1e-9;
}

// FNV-1a over the program's first size bytes, its constants included: the key
// of a text that carries them as literals.
uint32_t fnv1a_of_program(const uint8_t* program, uint32_t size)
{
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < size; i++)
        h = (h ^ program[i]) * 0x01000193u;
    return h;
}

// The digest of the program g, through the memo where its bytes are unchanged.
fp_program_digest program_digest(const rsx_fp_guest_bytes& g, float* constants_out)
{
    const bool constbuf = fp_constbuf_on();
    // An extraction that prints may not be skipped.
    const bool memo = !rsx_fp_extract_reports_on();
    fp_memo_slot& m = s_fpm.slot[(g.ea >> 2) * 0x9E3779B1u >> (32 - k_memo_bits)];
    if (memo && m.size && m.ea == g.ea && m.len == g.len && m.constbuf == constbuf &&
        memcmp(m.bytes, g.data, m.size) == 0)
        return {m.size, m.constants, m.ucode_hash};

    const uint64_t sanitised = rsx_fp_nonfinite_constants();
    const uint32_t end = rsx_fp_program_size(g.data, g.len);
    fp_program_digest d;
    d.size = end ? end : g.len < 64 ? g.len : 64;
    d.constants = constbuf ? rsx_fp_extract_consts(g.data, g.len, constants_out, k_buffered_constants + 1) : -1;
    d.ucode_hash = d.constants >= 0 && d.constants <= k_buffered_constants ? rsx_fp_code_hash(g.data, g.len)
                                                                           : fnv1a_of_program(g.data, d.size);
    // A program without an end instruction has its digest in all it may read;
    // one whose constants were sanitised counts them at every extraction.
    if (memo && end && rsx_fp_nonfinite_constants() == sanitised) {
        m.ea = g.ea;
        m.len = g.len;
        m.size = end;
        m.constants = d.constants;
        m.ucode_hash = d.ucode_hash;
        m.constbuf = constbuf;
        memcpy(m.bytes, g.data, end);
    }
    return d;
}

// The 16 depth-compare descriptors of the key's 4 bits per unit.
void shadow_descs(uint64_t shadow, rsx_fp_shadow_desc out[16])
{
    for (uint32_t u = 0; u < 16; u++) {
        const uint32_t f = uint32_t(shadow >> (4 * u)) & 0xF;
        out[u] = {uint8_t((f & 7) != 0), uint8_t(f & 7), uint8_t(f >> 3), 0};
    }
}

__attribute__((format(printf, 2, 3))) void name_object(gpu_object* obj, const char* fmt, ...)
{
    if (!obj || !rsx_gpu().rdoc_name)
        return;
    char name[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(name, sizeof name, fmt, ap);
    va_end(ap);
    rsx_gpu().rdoc_name(obj, name);
}

// Translates into s_fpp.hlsl; the instructions translated, or -1.
int32_t translate(const rsx_fp_guest_bytes& g, const pso_key& key, int32_t constants)
{
    char* text = s_fpp.hlsl;
    const uint32_t cap = RSX_FP_TEXT_BYTES;
    const uint32_t control = is_set(&s_fpp.sw.ctrl_auto, s_sw.ctrl_auto) ? 0xFFFFFFFFu : key.control;
    auto ok = [](uint32_t r) { return r != RSX_FP_TRANSLATE_FAILED && r != 0; };
    if (fp_constbuf_on() && constants >= 0 && constants <= k_buffered_constants) {
        uint32_t n = 0;
        if (key.shadow) {
            rsx_fp_shadow_desc descs[16];
            shadow_descs(key.shadow, descs);
            const uint32_t r = rsx_fp_decompile_buffered_shadow_ex(g.data, g.len, control, key.cube_mask, descs, text,
                                                                   cap, &n);
            if (ok(r)) {
                fp_rebind_b1(text, cap, n);
                return int32_t(r);
            }
            if (s_fpp.msg.shadow_fail.take())
                host_log(rsx_log_fp, "depth comparison not translated (fp=0x%08X key=0x%llX)\n", key.fp,
                       (unsigned long long)key.shadow);
        }
        const uint32_t r = rsx_fp_decompile_buffered_ex(g.data, g.len, control, key.cube_mask, text, cap, &n);
        if (ok(r)) {
            fp_rebind_b1(text, cap, n);
            return int32_t(r);
        }
        if (s_fpp.msg.buffered_fail.take())
            host_log(rsx_log_fp, "buffered decompile failed, literal constants (fp=0x%08X)\n", key.fp);
    }
    // The translator's cube option serves the literal path too.
    const uint32_t r = rsx_fp_decompile_internal(g.data, g.len, control, key.cube_mask, 0, 0, nullptr, nullptr,
                                                 nullptr, text, cap, nullptr);
    return ok(r) ? int32_t(r) : -1;
}

// The fix-ups and rewrites between translation and compile.
void rewrite(const pso_key& key, const rsx_pso_dims* dims, const rsx_fp_guest_bytes& program, int32_t instrs)
{
    char* text = s_fpp.hlsl;
    const uint32_t cap = RSX_FP_TEXT_BYTES;
    if (fp_constbuf_on() && strstr(text, "float4 rsx_alphatest;") && fp_apply_dynamic_alpha_test(text, cap) < 0 &&
        s_fpp.msg.alpha_test.take())
        host_log(rsx_log_fp, "alpha test not applied (fp=0x%08X)\n", key.fp);
    if (fp_constbuf_on() && strstr(text, "float4 rsx_texscale[4];") && fp_apply_alpha_kill(text, cap) < 0 &&
        s_fpp.msg.alpha_kill.take())
        host_log(rsx_log_fp, "texture alpha kill not applied (fp=0x%08X)\n", key.fp);
    if (key.units & 0xFFFF) {
        rsx_fp_unit_dims unit[16];
        for (uint32_t i = 0; i < 16; i++)
            unit[i] = {dims[i].width, dims[i].height, 0};
        rsx_fp_apply_unnorm_scale(text, int32_t(cap), key.units & 0xFFFF, unit, key.cube_mask, 0);
    }
    if (key.units >> 16) {
        const int32_t n = fp_apply_subrect_scale(text, cap, key.units >> 16, dims);
        if (s_fpp.msg.subrect.take())
            host_log(rsx_log_d3d12, "fp=0x%08X samples a render-target corner: units 0x%X, %d sites scaled%c", key.fp,
                   key.units >> 16, n, 10);
    }
    if (wpos_scale_on() && strstr(text, "float4 rsx_texscale[4];") && strstr(text, "_rsx_wpos(input.position)") &&
        fp_apply_wpos_scale(text, cap) < 0 && s_fpp.msg.wpos.take())
        host_log(rsx_log_fp, "WPOS scale not applied (fp=0x%08X)\n", key.fp);
    fp_debug_after_fixups(text, cap, key.fp, program, instrs);
    if (key.cube_mask) {
        fp_apply_cube_units(text, key.cube_mask);
        if (s_fpp.msg.cube.take())
            host_log(rsx_log_cube, "fp=0x%X compiled with cube units mask 0x%X%c", key.fp, key.cube_mask, 10);
    }
    fp_debug_last(text, cap, key.fp);
}

// Creates the pipeline of desc with the fragment code ps; null after the message.
gpu_pipeline_state* create(gpu_graphics_pipeline_state_desc& desc, gpu_blob* ps, uint32_t fp)
{
    desc.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
    const uint64_t t0 = host_clock_ns();
    gpu_pipeline_state* pso = nullptr;
    const gpu_result r = rsx_gpu().device->create_graphics_pipeline_state(desc, &pso);
    const double s = seconds_since(t0);
    pso_job_count_build(s);
    ps->release();
    if (gpu_failed(r) || !pso) {
        if (pso)
            pso->release();
        if (s_fpp.msg.pso_fail.take())
            host_log(rsx_log_fp, "PSO FAIL (fp=0x%08X, 0x%08lX)\n", fp, (unsigned long)uint32_t(r));
        return nullptr;
    }
    if (s_fpp.msg.ready.take())
        host_log(rsx_log_fp, "guest FP pipeline ready (fp=0x%08X)\n", fp);
    return pso;
}

// Names the pipeline, inserts it under key and returns it.
gpu_pipeline_state* keep(const pso_key& key, gpu_pipeline_state* pso)
{
    name_object(pso, "pso fp 0x%08X ucode %08X vs %d", key.fp, key.ucode_hash, key.vs_slot);
    fp_pso_cache_insert(key, pso);
    return pso;
}

} // namespace

const host_switch& rsx_shaders_switch_rsx_fp_ctrl_auto()
{
    return s_sw.ctrl_auto;
}

void fp_pso_describe(const pso_key& key, int32_t rt_count, gpu_blob* vs, gpu_graphics_pipeline_state_desc* desc,
                     gpu_input_element_desc elements[RSX_INPUT_ELEMENTS])
{
    gpu_graphics_pipeline_state_desc& d = *desc;
    d = gpu_graphics_pipeline_state_desc{};
    d.root_signature = rsx_gpu().vp_root_sig;
    if (vs)
        d.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};

    // Target 0 from the blend key, its fields Direct3D 12 enumerations as given.
    const uint32_t b = key.blend;
    gpu_render_target_blend_desc t0{};
    if (b & 1) {
        t0.blend_enable = true;
        t0.src_blend = gpu_blend(b >> 1 & 31);
        t0.dest_blend = gpu_blend(b >> 6 & 31);
        t0.src_blend_alpha = gpu_blend(b >> 11 & 31);
        t0.dest_blend_alpha = gpu_blend(b >> 16 & 31);
        t0.blend_op = gpu_blend_op(b >> 21 & 7);
        t0.blend_op_alpha = gpu_blend_op(b >> 24 & 7);
    }
    const int32_t unclamped = rt_count > 0 ? rt_count : 0;
    const uint8_t mask = is_set(&s_fpp.sw.cmask_force, s_sw.cmask_force) ? 0xF : uint8_t(key.color_mask & 0xF);
    d.blend_state.render_target[0] = t0;
    for (int32_t i = 1; i < unclamped && i < 4; i++)
        d.blend_state.render_target[i] = t0;
    for (int32_t i = 0; i < unclamped && i < 4; i++)
        d.blend_state.render_target[i].render_target_write_mask = mask;
    if (unclamped == 0)
        d.blend_state.render_target[0].render_target_write_mask = gpu_color_write_enable_all;
    d.sample_mask = 0xFFFFFFFFu;

    gpu_rasterizer_desc& r = d.rasterizer_state;
    r.fill_mode = gpu_fill_mode_solid;
    r.cull_mode = gpu_cull_mode_none;
    if ((key.flags & 1) && !is_set(&s_fpp.sw.cull_off, s_sw.cull_off))
        r.cull_mode = (key.flags & 2) ? gpu_cull_mode_front : gpu_cull_mode_back;
    r.front_counter_clockwise = ((key.flags >> 2) & 1) != uint32_t(is_set(&s_fpp.sw.cull_flip, s_sw.cull_flip));
    r.depth_clip_enable = false;

    // Functions and operations are stored as the enumeration minus 1.
    const uint64_t z = key.zs;
    auto f3 = [z](int shift) { return uint32_t(z >> shift & 7) + 1; };
    gpu_depth_stencil_desc& ds = d.depth_stencil_state;
    const bool depth_off = cached_switch(&s_fpp.sw.depth_off, [] { return s_sw.depth_off.int_or(10, 0) != 0; });
    ds.depth_enable = (z & 1) && !depth_off;
    ds.depth_write_mask = (z & 2) && !depth_off ? gpu_depth_write_mask_all : gpu_depth_write_mask_zero;
    ds.depth_func = gpu_comparison_func(f3(2));
    ds.stencil_enable = z >> 5 & 1;
    ds.front_face = {gpu_stencil_op(f3(9)), gpu_stencil_op(f3(12)), gpu_stencil_op(f3(15)), gpu_comparison_func(f3(6))};
    ds.back_face = {gpu_stencil_op(f3(21)), gpu_stencil_op(f3(24)), gpu_stencil_op(f3(27)),
                    gpu_comparison_func(f3(18))};
    ds.stencil_read_mask = uint8_t(z >> 32);
    ds.stencil_write_mask = uint8_t(z >> 40);

    rsx_input_layout(elements, rsx_vb_pack_on());
    d.input_layout = {elements, RSX_INPUT_ELEMENTS};
    d.ib_strip_cut_value = gpu_index_buffer_strip_cut_value_disabled;
    d.primitive_topology_type = gpu_primitive_topology_type_triangle;
    d.num_render_targets = uint32_t(key.rt_count);
    for (int32_t i = 0; i < key.rt_count; i++)
        d.rtv_formats[i] = gpu_format(key.rt_format);
    d.dsv_format = gpu_format_d24_unorm_s8_uint;
    d.sample_desc = {1, 0};
}

int32_t fp_apply_cube_units(char* text, uint32_t cube_mask)
{
    if (!text)
        return 0;
    int32_t cubes = 0;
    for (uint32_t n = 0; n < 4; n++) {
        if (!(cube_mask >> n & 1))
            continue;
        // The assembly pads its per-unit 2D declarations to the cube's width.
        char flat[48], cube[48];
        snprintf(flat, sizeof flat, "Texture2D   rsx_tex%u : register(t%u);", n, n);
        snprintf(cube, sizeof cube, "TextureCube rsx_tex%u : register(t%u);", n, n);
        if (char* p = strstr(text, flat))
            memcpy(p, cube, strlen(cube));
        cubes += strstr(text, cube) != nullptr;
    }
    return cubes;
}

gpu_pipeline_state* vp_get_fp_pso(int32_t vs_slot, uint32_t fp, uint32_t blend, int32_t rt_count, uint32_t rt_format,
                                  uint32_t control, uint32_t color_mask, uint32_t flags, uint32_t cube_mask,
                                  uint32_t units, const rsx_pso_dims* dims, uint64_t zs, uint64_t shadow)
{
    rsx_fp_pipelines& c = s_fp;
    const bool prefetch = c.s_fp_prefetch != 0;
    if (!fp || is_set(&s_fpp.sw.off, s_sw.off) || !rsx_gpu().device || !rsx_gpu().vp_root_sig)
        return nullptr;
    if (units && !dims)
        return nullptr;

    pso_key key{};
    key.vs_slot = vs_slot;
    key.fp = fp;
    key.blend = blend;
    key.rt_count = rt_count < 0 ? 0 : rt_count > 4 ? 4 : rt_count;
    key.rt_format = rt_format;
    key.control = control;
    key.color_mask = color_mask;
    key.flags = flags;
    key.cube_mask = cube_mask;
    key.units = units;
    if (units)
        memcpy(key.dims, dims, sizeof key.dims);
    key.zs = zs;
    key.shadow = shadow;
    key.gen = rsx_vp_default_view().vp_gen;

    // The vertex shader: the slot's, or the default one for a slot without code.
    gpu_blob* vs = nullptr;
    if (const vs_cache_entry* pending = vp_vs_entry(vs_slot)) {
        if (pending->job && c.s_fp_prefetch == 2)
            return nullptr;
        vs_finish(vs_slot);
        const vs_cache_entry* e = vp_vs_entry(vs_slot);
        vs = e ? e->blob : nullptr;
        key.vs_hash = e ? e->hash : 0;
    }
    if (!vs)
        key.vs_slot = -1;
    if (!vs)
        vs = rsx_vp_default_view().vp_vs;
    if (!vs)
        return nullptr;

    const rsx_fp_guest_bytes g = rsx_fp_guest_program(fp);
    if (!g.data || g.len < RSX_FP_INSTR_BYTES)
        return nullptr;
    const fp_program_digest pd = program_digest(g, s_fpp.constants);
    c.s_perf_pso_hashbytes += pd.size;
    const int32_t constants = pd.constants;
    key.ucode_hash = pd.ucode_hash;
    c.s_perf_pso_calls++;

    // A prefetch answers from the cache too; it only never builds.
    if (const int32_t e = index_find(key, pso_key_digest(key)); e >= 0)
        return c.pso_cache[e].pso;

    if (pso_par_on()) {
        const uint32_t pending = pso_job_pending_count();
        for (uint32_t i = 0; i < pending; i++) {
            if (!pso_key_equal(pso_job_pending(i)->key, key))
                continue;
            if (prefetch)
                return nullptr;   // on its way
            gpu_result r = gpu_ok;
            gpu_pipeline_state* pso = pso_job_take(i, &r, nullptr);
            if (!pso) {
                if (s_fpp.msg.job_fail.take())
                    host_log(rsx_log_fp, "PSO FAIL (fp=0x%08X, 0x%08lX, built in parallel)\n", fp,
                             (unsigned long)uint32_t(r));
                return nullptr;
            }
            return keep(key, pso);
        }
        if (prefetch && pending >= RSX_PJ_PENDING)
            return nullptr;
    } else if (prefetch) {
        return nullptr;
    }

    c.s_perf_pso_miss++;
    fp_debug_miss(key);
    const int32_t instrs = translate(g, key, constants);
    if (instrs < 0) {
        if (s_fpp.msg.decompile_fail.take())
            host_log(rsx_log_fp, "decompile fail (fp=0x%08X)\n", fp);
        return nullptr;
    }
    rewrite(key, key.dims, g, instrs);
    const uint32_t length = uint32_t(strlen(s_fpp.hlsl));

    gpu_graphics_pipeline_state_desc desc;
    gpu_input_element_desc elements[RSX_INPUT_ELEMENTS];
    fp_pso_describe(key, rt_count, vs, &desc, elements);
    if (prefetch) {
        pso_job_queue(key, s_fpp.hlsl, length, desc, elements, vs);
        return nullptr;
    }
    gpu_blob* ps = nullptr;
    const gpu_result r = rsx_compile_cached_ex(s_fpp.hlsl, length, "guest_fp", "ps_5_0", &ps, 0);
    if (r < 0 || !ps) {
        if (ps)
            ps->release();
        if (s_fpp.msg.compile_fail.take())
            host_log(rsx_log_fp, "PS compile FAIL (fp=0x%08X)\n", fp);
        return nullptr;
    }
    gpu_pipeline_state* pso = create(desc, ps, fp);
    return pso ? keep(key, pso) : nullptr;
}

void fp_pso_cache_insert(const pso_key& key, gpu_pipeline_state* pso)
{
    if (!pso)
        return;
    rsx_fp_pipelines& c = s_fp;
    if (c.pso_count >= int32_t(RSX_PSO_CACHE_SIZE)) {
        c.s_fp_evictions++;
        // A recorded draw or the GPU may still use it: released after the next GPU wait.
        rsx_defer_release(c.pso_cache[0].pso);
        index_evict_first(pso_key_digest(c.pso_cache[0].key));
        memmove(c.pso_cache, c.pso_cache + 1, sizeof(pso_cache_entry) * (RSX_PSO_CACHE_SIZE - 1));
        c.pso_count = RSX_PSO_CACHE_SIZE - 1;
    }
    const int32_t i = c.pso_count++;
    pso_cache_entry& e = c.pso_cache[i];
    e.key = key;
    if (!key.units)
        memset(e.key.dims, 0, sizeof e.key.dims);
    e.pso = pso;
    index_add(pso_key_digest(e.key), i);
}

int32_t fp_pso_cache_find(const pso_key& key)
{
    return index_find(key, pso_key_digest(key));
}

const char* fp_pso_text()
{
    return s_fpp.hlsl;
}

void rsx_fp_pipelines_release_all()
{
    rsx_fp_pipelines& c = s_fp;
    for (int32_t i = 0; i < c.pso_count; i++)
        if (c.pso_cache[i].pso)
            c.pso_cache[i].pso->release();
    c.pso_count = 0;
    index_clear();
}

namespace {

// Releases every cached pipeline and forgets the switches and messages.
void fp_pipelines_forget()
{
    rsx_fp_pipelines_release_all();
    s_fp = rsx_fp_pipelines{};
    memo_clear();
    s_fpp.sw = {};
    s_fpp.msg.reset();
    s_fpp.hlsl[0] = 0;
}

} // namespace

HOST_STATE_UNIT(rsx_fp_pipeline, host_floor::shaders, fp_pipelines_forget);

void rsx_fp_pipelines_reset_for_tests()
{
    fp_pipelines_forget();
}

void rsx_fp_take_perf(uint32_t* calls, uint32_t* misses, uint64_t* hashbytes)
{
    *calls = s_fp.s_perf_pso_calls;
    *misses = s_fp.s_perf_pso_miss;
    *hashbytes = s_fp.s_perf_pso_hashbytes;
    s_fp.s_perf_pso_calls = s_fp.s_perf_pso_miss = 0;
    s_fp.s_perf_pso_hashbytes = 0;
}

const rsx_fp_pipelines& rsx_fp_pipelines_view()
{
    return s_fp;
}

rsx_fp_pipelines& rsx_fp_pipelines_probe()
{
    return s_fp;
}

void rsx_fp_set_prefetch(bool on)
{
    s_fp.s_fp_prefetch = on ? 1 : 0;
}

void rsx_fp_set_record_prefetch(bool on)
{
    s_fp.s_fp_prefetch = on ? 2 : 0;
}
