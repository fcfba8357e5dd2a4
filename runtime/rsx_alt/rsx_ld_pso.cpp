// The live-draw renderer's pipelines: the programs of a draw resolved and
// checked, its key, the pipeline cache, the translation of both programs to
// HLSL, the compiled blobs (kept in memory and on disk) and the pipeline
// state; and the per-draw pixel constants.
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_hash.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_binding.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_shader_cache.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_shaders/rsx_alt_helpers.h"
#include "runtime/rsx_shaders/rsx_alt_rewrites.h"
#include "runtime/rsx_shaders/rsx_fp_assemble.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "runtime/rsx_shaders/rsx_state_codes.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Neither table evicts. A full pipeline table turns new keys away until a release, while a full
// blob table only stops remembering new blobs.
constexpr uint32_t LD_PIPELINES = 8192;
constexpr uint32_t LD_BLOBS = 8192;
constexpr uint32_t LD_HLSL_BYTES = 0x40000;
// Counted in instructions of four 32-bit words. A program starting at slot 540 leaves 4 slots, so
// its size scan is limited to (544 - 540) * 16 = 64 bytes.
constexpr uint32_t LD_VP_SLOTS = 544;
constexpr uint32_t LD_FP_MAX_BYTES = 0x10000;

struct pso_entry {
    uint64_t key;
    gpu_pipeline_state* pso;   // null: the build failed, and is not tried again
};

// A lookup compares the hash, the length and then the text itself, so two texts with the same hash
// can't be given each other's blob.
struct blob_entry {
    uint64_t hash;
    uint32_t length;
    char* text;                // owned copy, NUL-terminated
    gpu_blob* blob;            // one reference held
};

// Entries 0 to count - 1 are in use and are only appended until a release. The compiles counter
// leaves out blobs loaded from disk, and it survives release_blobs.
struct blob_cache {
    blob_entry entries[LD_BLOBS];
    uint32_t count;
    uint64_t text_bytes, blob_bytes;
    uint64_t compiles;
};

// The reasons a draw gets no pipeline; each says so once with LD_PSO_DBG.
enum bail_reason : uint32_t {
    BAIL_VP_START,
    BAIL_VP_EMPTY,
    BAIL_FP_UNMAPPED,
    BAIL_FP_SIZE,
    BAIL_FP_PARTIAL,
    BAIL_FP_CONSTANTS,
    BAIL_HASH_ZERO,
    BAIL_CACHE_FULL,
    BAIL_COUNT,
};

// One static record shared by every method here without a lock, so calls must not overlap. The
// HLSL buffers, the constant list and alpha_ref are scratch for the draw in hand and are
// overwritten by the next one.
struct pso_state {
    pso_entry pipelines[LD_PIPELINES];
    uint32_t pipeline_count;
    // Counts the entries with a null pso; they are also part of pipeline_count.
    uint32_t failed_count;
    blob_cache vs, ps;
    // Refilled by ld_get_pso for each draw that gets that far, cached pipeline or not, and read
    // afterwards by ld_upload_pixel_constants.
    rsx_fp_constant_list fp_constants;
    float alpha_ref;
    ld_current_pso current;
    // Goes up per ld_get_pso call, not per pipeline, so a repeated draw counts again.
    uint64_t vtex_missing_for_txl;
    uint32_t bailed[BAIL_COUNT];
    host_log_first compile_failed{32};
    host_log_first create_failed{32};
    host_log_first unnorm{8};
    host_log_first vtex_txl{32};
    char vs_hlsl[LD_HLSL_BYTES];
    char ps_hlsl[LD_HLSL_BYTES];
};
pso_state s_p;

struct pso_switches {
    host_switch pso_dbg{"LD_PSO_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                        "live-draw renderer: says once why each kind of draw gets no pipeline ([pso-bail])"};
    host_switch force_green{"LD_FORCE_GREEN", host_switch_kind::text, host_floor::renderer, "",
                            "hexadecimal legacy pipeline key (0 or 1: every key): the live-draw renderer builds it "
                            "green without discards"};
    host_switch force_col0{"LD_FORCE_COL0", host_switch_kind::text, host_floor::renderer, "",
                           "hexadecimal legacy pipeline key (0 or 1: every key): the live-draw renderer builds it "
                           "with a white first colour"};
    host_switch hlsl_dump{"LD_HLSL_DUMP", host_switch_kind::text, host_floor::renderer, "",
                          "live-draw renderer: an existing folder receiving each built pipeline's HLSL texts"};
};
HOST_SWITCHES(pso_switches) s_sw;

// Drops the cache's own reference on each blob and frees the text copies. The compile counter is
// left alone so that a release doesn't lose the statistics.
void release_blobs(blob_cache& c)
{
    for (uint32_t i = 0; i < c.count; i++) {
        std::free(c.entries[i].text);
        if (c.entries[i].blob)
            c.entries[i].blob->release();
        c.entries[i] = {};
    }
    c.count = 0;
    c.text_bytes = c.blob_bytes = 0;
}

// Nothing here waits for the GPU, so work that uses these pipelines has to be finished before the
// call.
void release_pipelines()
{
    for (uint32_t i = 0; i < s_p.pipeline_count; i++) {
        if (s_p.pipelines[i].pso)
            s_p.pipelines[i].pso->release();
        s_p.pipelines[i] = {};
    }
    s_p.pipeline_count = 0;
    s_p.failed_count = 0;
    release_blobs(s_p.vs);
    release_blobs(s_p.ps);
}

// Goes further than ld_pso_cache_release: it also clears the compile counters, the current record,
// the constants, the bail marks and the log limits, so messages already given can appear again.
void pso_reset()
{
    release_pipelines();
    s_p.vs.compiles = s_p.ps.compiles = 0;
    s_p.current = {};
    s_p.alpha_ref = 0.0f;
    s_p.fp_constants.count = 0;
    s_p.vtex_missing_for_txl = 0;
    for (uint32_t& b : s_p.bailed)
        b = 0;
    for (host_log_first* l : {&s_p.compile_failed, &s_p.create_failed, &s_p.unnorm, &s_p.vtex_txl})
        l->reset();
}

}   // namespace

HOST_STATE_UNIT(rsx_ld_pso, host_floor::renderer, pso_reset);

namespace {

// The offset is in bytes and the register file in 32-bit words: offset 0x1D60 reads word 0x758.
uint32_t reg(const rsx_dispatch_state& s, uint32_t offset)
{
    return s.regs[offset / 4];
}

void bail(bail_reason why, const char* message)
{
    if (s_p.bailed[why])
        return;
    // Marked before the switch is looked at, so a reason first met with LD_PSO_DBG off stays
    // silent afterwards, until the unit is reset.
    s_p.bailed[why] = 1;
    if (!s_sw.pso_dbg.on())
        return;
    host_log(rsx_alt_log_pso_bail, "%s\n", message);
    host_log_flush(host_log_stream::err);
}

// Takes the running hash as its start value, so several blocks can be chained into one key.
uint64_t fnv(uint64_t h, const void* data, uint64_t size)
{
    return rsx_alt_fnv1a_bytes(static_cast<const uint8_t*>(data), size_t(size), h);
}

// The programs as the register file names them.
struct programs {
    uint32_t vp_start;
    const uint32_t* vp;
    uint32_t vp_instructions;
    uint32_t fp_location, fp_offset, fp_size;
    const uint8_t* fp;
};

// Steps that both the pipeline and the legacy key take; false (quietly) when
// a program can't be had.
bool vertex_program(const ld_state& g, programs* p)
{
    p->vp_start = rsx_dsp_vp_start(&g.dispatch);
    // vp_start is already stored at this point, but vp and vp_instructions are not, so after a
    // false return they can't be relied on.
    if (p->vp_start >= LD_VP_SLOTS)
        return false;
    p->vp = g.dispatch.program + p->vp_start * 4;
    p->vp_instructions = rsx_vp_program_size_instrs(p->vp, (LD_VP_SLOTS - p->vp_start) * 16);
    return p->vp_instructions != 0;
}

const uint8_t* guest_read(const ld_state& g, uint32_t location, uint32_t offset, uint32_t size)
{
    // A missing callback gives the same null as a read the callback refuses, so callers need a
    // single check.
    return g.guest_read ? g.guest_read(g.guest_read_ctx, location, offset, size) : nullptr;
}

void locate_fragment_program(const ld_state& g, programs* p)
{
    uint32_t in_main = 0;
    p->fp_offset = rsx_dsp_fragment_program(&g.dispatch, &in_main);
    p->fp_location = in_main ? 1 : 0;
}

// The fragment program's size from a read of up to 64 KiB (less where the
// mapping ends short of that).
uint32_t fragment_program_size(const ld_state& g, const programs& p)
{
    // Halves the window until a read succeeds. If only 0x3000 bytes are readable, 0x10000, 0x8000
    // and 0x4000 fail and 0x2000 is scanned. Returns 0 when not even 16 bytes can be read.
    for (uint32_t window = LD_FP_MAX_BYTES; window >= 16; window /= 2)
        if (const uint8_t* bytes = guest_read(g, p.fp_location, p.fp_offset, window))
            return rsx_fp_program_size(bytes, window);
    return 0;
}

void explain_zero_size(const ld_state& g, const programs& p)
{
    // Uses the same once-only mark scheme as bail, written out here because this message needs
    // values read from guest memory.
    if (s_p.bailed[BAIL_FP_SIZE])
        return;
    s_p.bailed[BAIL_FP_SIZE] = 1;
    if (!s_sw.pso_dbg.on())
        return;
    // The words stay zero if the 16-byte read fails, so zeros in the log don't prove that the
    // memory holds zeros.
    uint32_t w[4] = {};
    if (const uint8_t* head = guest_read(g, p.fp_location, p.fp_offset, 16))
        for (uint32_t i = 0; i < 4; i++)
            w[i] = rsx_fp_read_word(head + 4 * i);
    host_log(rsx_alt_log_pso_bail,
             "fragment program size reads as zero: reg=0x%08X -> loc=%u off=0x%08X, first words %08X "
             "%08X %08X %08X\n",
             reg(g.dispatch, 0x08E4), p.fp_location, p.fp_offset, w[0], w[1], w[2], w[3]);
    if (const uint8_t* window = guest_read(g, p.fp_location, p.fp_offset, LD_FP_MAX_BYTES)) {
        uint32_t i = 0;
        // Ends with i equal to LD_FP_MAX_BYTES when no byte is set, which is how the two messages
        // below are told apart.
        while (i < LD_FP_MAX_BYTES && !window[i])
            i++;
        if (i < LD_FP_MAX_BYTES)
            host_log(rsx_alt_log_pso_bail,
                     "  first non-zero byte at +0x%X -- the region is populated, the offset is wrong\n", i);
        else
            host_log(rsx_alt_log_pso_bail,
                     "  64 KB from here is entirely zero -- nothing ever wrote this buffer\n");
    } else {
        host_log(rsx_alt_log_pso_bail, "  (64 KB window not mapped)\n");
    }
    host_log_flush(host_log_stream::err);
}

}   // namespace

// The record is cleared at the start of each ld_get_pso and filled just before the cache lookup.
// valid is therefore 0 after an early bail, but 1 when the build failed or the cache was full.
const ld_current_pso& ld_current_pso_record()
{
    return s_p.current;
}

const rsx_fp_constant_list& ld_fragment_constants()
{
    return s_p.fp_constants;
}

ld_pso_cache_view ld_pso_cache()
{
    return {s_p.pipeline_count, s_p.failed_count, s_p.vs.count, s_p.ps.count,
            s_p.vs.compiles, s_p.ps.compiles, s_p.vtex_missing_for_txl};
}

// Also resets what the diagnostics hold, so they don't go on describing a pipeline that has been
// released. Compile counters and bail marks are kept.
void ld_pso_cache_release()
{
    release_pipelines();
    ld_diag_note_pipeline_count(0);
    ld_diag_note_pso(nullptr);
}

// Works from the live registers and guest memory, not from the last ld_get_pso, and returns 0 when
// either program can't be had. The hash chains the vertex program, the fragment program's bytes,
// some shader control bits and the decoded render state.
uint64_t ld_live_legacy_pso_key()
{
    const ld_state& g = ld_g();
    programs p{};
    if (!vertex_program(g, &p) || !g.guest_read)
        return 0;
    locate_fragment_program(g, &p);
    if (!guest_read(g, p.fp_location, p.fp_offset, 16))
        return 0;
    p.fp_size = fragment_program_size(g, p);
    if (!p.fp_size)
        return 0;
    const uint8_t* fp = guest_read(g, p.fp_location, p.fp_offset, p.fp_size);
    if (!fp)
        return 0;
    // The whole fragment program is hashed, constants included, so a changed inline constant gives
    // another legacy key.
    uint64_t h = fnv(ld_vertex_program_hash(p.vp, p.vp_instructions), fp, p.fp_size);
    // The mask 0x4E lets only bits 1, 2, 3 and 6 of the register into the key; changes to its
    // other bits leave the key as it is.
    h = (h ^ (reg(g.dispatch, 0x1D60) & 0x4E)) * LD_FNV_PRIME4;
    ld_render_state rs;
    ld_decode_render_state(g.dispatch, &rs);
    return fnv(h, &rs, sizeof rs);
}

// Must follow ld_get_pso for the same draw, because the constants come from the list it collected.
// Returns false when no block could be placed, and then *out_offset is not written.
bool ld_upload_pixel_constants(ld_state& g, uint32_t* out_offset)
{
    // Outside mode 'B' nothing is read from the ring, so offset 0 counts as success.
    if (g.fp_constant_mode != 'B') {
        *out_offset = 0;
        return true;
    }
    ld_ring& ring = g.pixel_constant_ring;
    if (!ring.buffer || !ring.map)
        return false;
    // An empty list still gets one row, which keeps the alpha row off row 0. Three constants take
    // 3 * 16 + 16 = 64 bytes with the alpha row at byte 48; none take 32 bytes with it at byte 16.
    const uint32_t n = s_p.fp_constants.count ? s_p.fp_constants.count : 1;
    const uint32_t bytes = n * 16 + 16;
    uint32_t offset = 0, size = 0;
    int32_t plan = rsx_fp_constant_ring_plan(uint32_t(ring.used), uint32_t(LD_CONSTANT_RING_BYTES), bytes, &offset,
                                             &size);
    // The plan has three outcomes: negative gives up, 0 means the block needs an emptied ring, and
    // 1 means offset and size are set.
    if (plan < 0)
        return false;
    if (plan == 0) {
        // Earlier blocks may still be waiting for the GPU, so the ring can only start over after a
        // flush. The flush can also end with the renderer no longer initialised, hence the check
        // after it.
        ld_flush();
        if (!g.initialised)
            return false;
        ring.used = 0;
        plan = rsx_fp_constant_ring_plan(0, uint32_t(LD_CONSTANT_RING_BYTES), bytes, &offset, &size);
        // The ring is empty now, so any answer but 1 means the block can't be placed at all, and
        // flushing again would not help.
        if (plan != 1)
            return false;
    }
    uint8_t* block = ring.map + offset;
    // Clears the whole planned size, so the spare row of an empty list and any padding read as
    // zero instead of an older draw's data.
    std::memset(block, 0, size);
    std::memcpy(block, s_p.fp_constants.k, size_t(s_p.fp_constants.count) * 16);
    // The row after the constants carries the window origin and the pixel
    // centre too: the translator's pixel position reads them.
    float row[4];
    rsx_fp_alpha_row(reg(g.dispatch, 0x030C), reg(g.dispatch, 0x0208) & 0x1F, reg(g.dispatch, 0x1D88), row);
    // Placed at row n, not at fp_constants.count: the two differ when the list is empty.
    std::memcpy(block + n * 16, row, sizeof row);
    // Counted from the planned offset, so any gap the plan left before the block is used up too.
    ring.used = uint64_t(offset) + size;
    *out_offset = offset;
    return true;
}

namespace {

// ---- build_pso ----------------------------------------------------------------------------

gpu_blob* compile_blob(blob_cache& c, char kind, const char* text)
{
    // Looks in memory first, then on disk, and compiles last. The caller gets one reference of its
    // own and must release it, whichever way the blob was found.
    const uint32_t length = uint32_t(std::strlen(text));
    const uint64_t hash = fnv(RSX_ALT_FNV_BASIS, text, length);
    for (uint32_t i = 0; i < c.count; i++) {
        blob_entry& e = c.entries[i];
        if (e.hash == hash && e.length == length && std::memcmp(e.text, text, length) == 0) {
            // This reference is the caller's; the one held by the entry stays with the cache.
            e.blob->add_ref();
            return e.blob;
        }
    }
    gpu_blob* blob = ld_shader_disk_cache_load(kind, text, length, hash);
    if (!blob) {
        gpu_blob* why = nullptr;
        const bool vertex = kind == 'V';
        const gpu_result r = gpu_compile(text, length, vertex ? "xvs" : "xps", nullptr, nullptr, "main",
                                         vertex ? "vs_5_0" : "ps_5_0", 0, 0, &blob, &why);
        // A failure isn't remembered here. Repeated attempts are prevented one level up, where
        // ld_get_pso stores a null pipeline for the key.
        if (gpu_failed(r) || !blob) {
            if (s_p.compile_failed.take()) {
                const char* message = why && why->get_buffer_size()
                                          ? static_cast<const char*>(why->get_buffer_pointer())
                                          : "no compiler diagnostic";
                host_log(rsx_alt_log_pso_fail, "%s compile: %.768s\n", vertex ? "vertex" : "pixel",
                         message);
            }
            if (why)
                why->release();
            if (blob)
                blob->release();
            return nullptr;
        }
        // The compiler can return messages on success as well, so they are released on both paths.
        if (why)
            why->release();
        c.compiles++;
        ld_shader_disk_cache_store(kind, text, length, hash, blob);
    }
    // With the table full or the allocation failing, the blob is still returned and works; it just
    // isn't remembered, so the next request for this text goes to the disk cache again.
    if (c.count < LD_BLOBS) {
        char* copy = static_cast<char*>(std::malloc(size_t(length) + 1));
        if (copy) {
            std::memcpy(copy, text, size_t(length) + 1);
            // A second reference for the entry, next to the one handed to the caller.
            blob->add_ref();
            c.entries[c.count++] = {hash, length, copy, blob};
            c.text_bytes += length;
            c.blob_bytes += blob->get_buffer_size();
        }
    }
    return blob;
}

// Each byte of the guest mask switches one channel, and any set bit in it is enough. 0x00FF0000
// gives 1 (red), 0x000000FF gives 4 (blue) and 0x01010101 gives 15.
uint8_t write_mask(uint32_t colour_mask)
{
    uint8_t m = 0;
    if (colour_mask & 0x00FF0000)
        m |= 1;
    if (colour_mask & 0x0000FF00)
        m |= 2;
    if (colour_mask & 0x000000FF)
        m |= 4;
    // Greater than 0xFFFFFF means that some bit of the top byte is set, which is the alpha
    // channel.
    if (colour_mask > 0xFFFFFF)
        m |= 8;
    return m;
}

// Compiles whatever translate last left in s_p.vs_hlsl and s_p.ps_hlsl, so the two must run back
// to back. Returns a pipeline with one reference for the cache, or null on any failure.
gpu_pipeline_state* build_pso(ld_state& g, const ld_render_state& rs, const rsx_vertex_layout_plan* plan,
                              bool compact)
{
    if (!g.device || !g.root_signature)
        return nullptr;
    gpu_blob* vs = compile_blob(s_p.vs, 'V', s_p.vs_hlsl);
    if (!vs)
        return nullptr;
    gpu_blob* ps = compile_blob(s_p.ps, 'P', s_p.ps_hlsl);
    if (!ps) {
        vs->release();
        return nullptr;
    }

    gpu_input_element_desc elements[16];
    uint32_t element_count = 0;
    if (plan) {
        for (uint32_t i = 0; i < plan->count && i < 16; i++) {
            const uint32_t attr = plan->order[i];
            gpu_input_element_desc& e = elements[element_count++];
            e.semantic_name = "ATTR";
            e.semantic_index = attr;
            e.format = gpu_format_r32g32b32a32_float;
            // Compact vertices are packed in plan order, otherwise each attribute keeps its fixed
            // slot. For attributes 0, 3 and 8 the offsets are 0, 16, 32 when compact and 0, 48,
            // 128 when not. This has to agree with the stride chosen in ld_get_pso.
            e.aligned_byte_offset = compact ? 16 * i : 16 * attr;
        }
    } else {
        // Without a plan all 16 attributes are declared, 16 bytes each, which makes up the
        // 256-byte stride.
        for (uint32_t i = 0; i < 16; i++) {
            gpu_input_element_desc& e = elements[element_count++];
            e.semantic_name = "ATTR";
            e.semantic_index = i;
            e.format = gpu_format_r32g32b32a32_float;
            e.aligned_byte_offset = 16 * i;
        }
    }

    gpu_graphics_pipeline_state_desc d;
    d.root_signature = g.root_signature;
    d.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
    d.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
    d.sample_mask = 0xFFFFFFFFu;
    d.rasterizer_state.fill_mode = gpu_fill_mode_solid;
    // With depth clipping off, geometry beyond the near or far plane is not cut away.
    d.rasterizer_state.depth_clip_enable = false;
    d.rasterizer_state.cull_mode = gpu_cull_mode_none;
    if (rs.cull) {
        // Any other face value leaves culling off, even with culling enabled.
        if (rs.cull_face == 0x0405)
            d.rasterizer_state.cull_mode = gpu_cull_mode_back;
        else if (rs.cull_face == 0x0404)
            d.rasterizer_state.cull_mode = gpu_cull_mode_front;
    }
    d.rasterizer_state.front_counter_clockwise = rs.front_face == 0x0901;
    d.primitive_topology_type = gpu_primitive_topology_type_triangle;
    d.sample_desc.count = 1;
    d.ib_strip_cut_value = gpu_index_buffer_strip_cut_value_disabled;
    d.input_layout = {element_count ? elements : nullptr, element_count};

    gpu_render_target_blend_desc& b = d.blend_state.render_target[0];
    // With independent blending off, the settings of target 0, its write mask included, apply to
    // all targets.
    d.blend_state.independent_blend_enable = false;
    if (rs.blend) {
        b.blend_enable = true;
        b.src_blend = rsx_blend_factor_code(rs.src_colour, false);
        b.dest_blend = rsx_blend_factor_code(rs.dst_colour, false);
        b.blend_op = rsx_blend_op_code(rs.colour_eq);
        b.src_blend_alpha = rsx_blend_factor_code(rs.src_alpha, true);
        b.dest_blend_alpha = rsx_blend_factor_code(rs.dst_alpha, true);
        b.blend_op_alpha = rsx_blend_op_code(rs.alpha_eq);
    }
    b.render_target_write_mask = write_mask(rs.colour_mask);

    // At least one target is declared, even when the render state counts none.
    d.num_render_targets = rs.target_count ? rs.target_count : 1;
    for (uint32_t i = 0; i < d.num_render_targets && i < 8; i++)
        d.rtv_formats[i] = rs.float_target ? gpu_format_r16g16b16a16_float : gpu_format_r8g8b8a8_unorm;

    // Without a depth buffer the depth format and the depth and stencil state keep their defaults,
    // whatever the registers ask for.
    if (g.depth_buffer) {
        gpu_depth_stencil_desc& z = d.depth_stencil_state;
        d.dsv_format = gpu_format_d32_float_s8x24_uint;
        z.depth_enable = rs.depth_test != 0;
        z.depth_write_mask = rs.depth_write ? gpu_depth_write_mask_all : gpu_depth_write_mask_zero;
        z.depth_func = ld_comparison(rs.depth_func);
        if (rs.stencil) {
            z.stencil_enable = true;
            // The description has one pair of stencil masks for both faces, so the front values
            // serve the back face too.
            z.stencil_read_mask = uint8_t(rs.stencil_func_mask & 0xFF);
            z.stencil_write_mask = uint8_t(rs.stencil_write_mask & 0xFF);
            z.front_face = {rsx_stencil_op_code(rs.stencil_fail), rsx_stencil_op_code(rs.stencil_zfail),
                            rsx_stencil_op_code(rs.stencil_pass), ld_comparison(rs.stencil_func)};
            // With two-sided stencil off, back-facing triangles follow the front operations, so
            // the back registers have no effect.
            z.back_face = rs.two_sided_stencil
                              ? gpu_depth_stencilop_desc{rsx_stencil_op_code(rs.back_stencil_fail),
                                                         rsx_stencil_op_code(rs.back_stencil_zfail),
                                                         rsx_stencil_op_code(rs.back_stencil_pass),
                                                         ld_comparison(rs.back_stencil_func)}
                              : z.front_face;
        }
    }

    gpu_pipeline_state* pso = nullptr;
    const gpu_result r = g.device->create_graphics_pipeline_state(d, &pso);
    if (gpu_failed(r) || !pso) {
        // Asked for at once so that the log can tell a rejected description from a lost device;
        // the larger dump is written only for a lost device.
        const gpu_result removed = g.device->get_device_removed_reason();
        if (s_p.create_failed.take())
            host_log(rsx_alt_log_pso_fail,
                     "create hr=0x%08lX removed=0x%08lX depth{test=%u write=%u func=%u} blend=%u "
                     "cull{enable=%u face=%u}\n",
                     static_cast<unsigned long>(uint32_t(r)), static_cast<unsigned long>(uint32_t(removed)),
                     rs.depth_test, rs.depth_write, rs.depth_func, rs.blend, rs.cull, rs.cull_face);
        if (removed != gpu_ok)
            ld_dump_dred("CreateGraphicsPipelineState", r);
        if (pso)
            pso->release();
        pso = nullptr;
    }
    // Drops the references compile_blob gave this call. The cache's own keep the blobs for other
    // pipelines with the same text.
    vs->release();
    ps->release();
    return pso;
}

// ---- Translation --------------------------------------------------------------------------

// A key switch applies to every pipeline when it reads as 0 or 1 (1: set with no
// key), else to the pipeline of that legacy key.
bool key_switch_applies(const host_switch& sw, uint64_t legacy_key)
{
    if (!sw.on())
        return false;
    const uint64_t want = sw.uint_or(16, 0);
    return want <= 1 || want == legacy_key;
}

// Edits a copy and writes it back only when it fits with its terminator; otherwise the text stays
// exactly as it was.
void replace_all(char* text, uint32_t capacity, const char* from, const char* to)
{
    const size_t from_len = std::strlen(from), to_len = std::strlen(to);
    std::string s(text);
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // string can't loop forever.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to_len))
        s.replace(at, from_len, to);
    if (s.size() < capacity)
        std::memcpy(text, s.c_str(), s.size() + 1);
}

void force_green(char* text, uint32_t capacity)
{
    // The blanks are as long as the statement they replace, so the text keeps its length.
    replace_all(text, capacity, "discard;", "        ");
    std::string s(text);
    // Only the first return found is rewritten, up to its semicolon. If none is found, the text
    // keeps just the blanked discards.
    const size_t at = s.find("    return ");
    if (at == std::string::npos)
        return;
    const size_t end = s.find(';', at);
    if (end == std::string::npos)
        return;
    s.replace(at, end - at + 1, "    return float4(0,1,0,1);");
    if (s.size() < capacity)
        std::memcpy(text, s.c_str(), s.size() + 1);
}

void force_col0(char* text, uint32_t capacity)
{
    std::string s(text);
    // Depends on the exact spelling of the translated vertex text. If that changes, the switch
    // silently does nothing.
    const char* from = "Out.col0 = o[1];";
    const size_t at = s.find(from);
    if (at == std::string::npos)
        return;
    s.replace(at, std::strlen(from), "Out.col0=1+0*_p;");
    if (s.size() < capacity)
        std::memcpy(text, s.c_str(), s.size() + 1);
}

// Writes one file per program, named by legacy key, so a later pipeline with the same key
// overwrites it. A program that failed leaves a marker text, and a file that can't be opened is
// skipped.
void dump_hlsl(const char* folder, uint64_t legacy_key, bool vs_ok, bool ps_ok)
{
    char path[512];
    const struct {
        const char* suffix;
        const char* text;
    } files[] = {{"vs", vs_ok ? s_p.vs_hlsl : "<vp fail>"}, {"ps", ps_ok ? s_p.ps_hlsl : "<fp fail>"}};
    for (const auto& f : files) {
        std::snprintf(path, sizeof path, "%s/hlsl_%016llx.%s.txt", folder, static_cast<unsigned long long>(legacy_key),
                      f.suffix);
        if (std::FILE* out = std::fopen(path, "wb")) {
            host_file_printf(out, "%s", f.text);
            std::fclose(out);
        }
    }
}

// Both programs into HLSL; true when both texts are usable.
bool translate(const ld_state& g, const programs& p, const ld_render_state& rs, uint32_t shader_control,
               uint32_t cube_mask, uint32_t vtex_mask, uint32_t branch_bits, uint32_t unnorm_mask,
               const rsx_fp_unit_dims dims[16], const rsx_vertex_layout_plan* plan)
{
    rsx_vp_set_branch_base(p.vp_start);
    rsx_vp_set_branch_bits(branch_bits);
    const uint32_t vp_bytes = p.vp_instructions * 16;
    // The choice hangs on having a plan, not on compact packing: a masked pipeline with fixed
    // slots also goes through the compact call, so that only attributes in the mask are read.
    const int32_t vs_len = plan ? rsx_vp_decompile_compact_ex(p.vp, vp_bytes, vtex_mask, plan->mask, s_p.vs_hlsl,
                                                              LD_HLSL_BYTES)
                                : rsx_vp_decompile_ex(p.vp, vp_bytes, vtex_mask, s_p.vs_hlsl, LD_HLSL_BYTES);
    const bool vs_ok = vs_len >= 1;

    bool ps_ok;
    if (g.fp_constant_mode == 'B') {
        uint32_t count = 0;
        const uint32_t ps_len = rsx_fp_decompile_buffered_ex(p.fp, p.fp_size, shader_control, cube_mask, s_p.ps_hlsl,
                                                             LD_HLSL_BYTES, &count);
        // The count must match the list collected earlier, because the upload sizes its block and
        // places the alpha row from that list. A mismatch would make the shader read the wrong
        // rows.
        ps_ok = int32_t(ps_len) >= 1 && count == s_p.fp_constants.count;
        // Only the compare function goes into this text; the reference arrives with the uploaded
        // alpha row. The other mode writes s_p.alpha_ref into the text instead.
        if (ps_ok && rs.alpha_test)
            ps_ok = rsx_fp_apply_alpha_test_buffered(s_p.ps_hlsl, LD_HLSL_BYTES, rs.alpha_func) >= 0;
    } else {
        ps_ok = rsx_fp_decompile_ex(p.fp, p.fp_size, shader_control, cube_mask, s_p.ps_hlsl, LD_HLSL_BYTES) >= 1;
        if (ps_ok && rs.alpha_test)
            ps_ok = rsx_fp_apply_alpha_test(s_p.ps_hlsl, LD_HLSL_BYTES, rs.alpha_func, s_p.alpha_ref) >= 0;
    }
    if (ps_ok) {
        // Runs on the finished pixel text. A negative result fails the program, while 0 patches is
        // acceptable. The dimensions are passed in here, which is why they are part of the key
        // input too.
        const int32_t patched =
            rsx_fp_apply_unnorm_scale(s_p.ps_hlsl, int32_t(LD_HLSL_BYTES), unnorm_mask, dims, cube_mask, 0);
        if (patched < 0)
            ps_ok = false;
        if (g.fp_constant_mode == 'B' && s_p.unnorm.take())
            host_log(rsx_alt_log_unnorm, "mask=0x%X cube=0x%X dim0=%ux%u patched=%d\n", unnorm_mask,
                     cube_mask, dims[0].width, dims[0].height, patched);
    }

    // The legacy key means locating and hashing both programs again, so it is worked out only when
    // a switch needs it.
    const bool any_key_switch = s_sw.force_green.on() || s_sw.force_col0.on() || s_sw.hlsl_dump.nonempty();
    const uint64_t legacy = any_key_switch ? ld_live_legacy_pso_key() : 0;
    // The forced edits come after the alpha test and scaling so that they act on the final text,
    // and before the dump so that the files show what gets compiled.
    if (ps_ok && key_switch_applies(s_sw.force_green, legacy))
        force_green(s_p.ps_hlsl, LD_HLSL_BYTES);
    if (vs_ok && key_switch_applies(s_sw.force_col0, legacy))
        force_col0(s_p.vs_hlsl, LD_HLSL_BYTES);
    if (s_sw.hlsl_dump.nonempty())
        dump_hlsl(s_sw.hlsl_dump.text(), legacy, vs_ok, ps_ok);
    return vs_ok && ps_ok;
}

uint32_t txl_mask_of(const uint32_t* vp, uint32_t instructions)
{
    uint32_t m = 0;
    for (uint32_t i = 0; i < instructions; i++) {
        const uint32_t* w = vp + 4 * i;
        // The opcode sits in bits 22 to 26 of the second word and the texture unit in bits 8 and 9
        // of the third. A second word of 0x06400000 with a third of 0x00000200 matches and sets
        // bit 2, so the mask is 4.
        if ((w[1] >> 22 & 0x1F) == 0x19)
            m |= 1u << (w[2] >> 8 & 3);
    }
    return m;
}

void trace_txl(const ld_state& g, const programs& p, uint32_t txl, uint32_t bound)
{
    // The switch is tested first, so the limited number of traces isn't used up while tracing is
    // off.
    if (!ld_binding_switch_rsx_vtex_trace().on() || !s_p.vtex_txl.take())
        return;
    host_log(rsx_alt_log_vtex, "TXL shader has no supported binding txl=0x%X bound=0x%X start=%u instrs=%u\n", txl,
             bound, p.vp_start, p.vp_instructions);
    for (uint32_t u = 0; u < 4; u++) {
        if (!(txl >> u & 1))
            continue;
        // Each unit has a block of 32 bytes of registers, so unit 2 starts at 0x0940.
        const uint32_t b = 0x0900 + 32 * u;
        host_log(rsx_alt_log_vtex, "raw u%u off=%08X fmt=%08X wrap=%08X ctl0=%08X ctl3=%08X filter=%08X rect=%08X\n",
                 u, reg(g.dispatch, b), reg(g.dispatch, b + 4), reg(g.dispatch, b + 8), reg(g.dispatch, b + 12),
                 reg(g.dispatch, b + 16), reg(g.dispatch, b + 20), reg(g.dispatch, b + 24));
    }
}

}   // namespace

// Resolves both programs, builds the key, then finds or builds the pipeline. The returned pointer
// is borrowed, as the cache keeps the reference. Null means the draw has no pipeline.
gpu_pipeline_state* ld_get_pso(ld_state& g, ld_draw_context& dc)
{
    s_p.current = {};
    programs p{};
    // Read here as well as in vertex_program, whose plain false can't tell a start out of range
    // from an empty program.
    p.vp_start = rsx_dsp_vp_start(&g.dispatch);
    if (p.vp_start >= LD_VP_SLOTS) {
        bail(BAIL_VP_START, "no vertex program uploaded (vp start out of range)");
        return nullptr;
    }
    if (!vertex_program(g, &p)) {
        bail(BAIL_VP_EMPTY, "vertex program has zero instructions");
        return nullptr;
    }
    locate_fragment_program(g, &p);
    // A 16-byte probe comes first so that an unmapped address is reported as such and not as a
    // program of size zero.
    if (!guest_read(g, p.fp_location, p.fp_offset, 16)) {
        bail(BAIL_FP_UNMAPPED, "fragment program address does not resolve to guest memory");
        return nullptr;
    }
    p.fp_size = fragment_program_size(g, p);
    if (!p.fp_size) {
        explain_zero_size(g, p);
        return nullptr;
    }
    // The sizing read only returned a length, so the program is fetched again at exactly that
    // size.
    p.fp = guest_read(g, p.fp_location, p.fp_offset, p.fp_size);
    if (!p.fp) {
        bail(BAIL_FP_PARTIAL, "fragment program is not fully mapped in guest memory");
        return nullptr;
    }
    const uint32_t shader_control = ld_shader_control(g.dispatch);

    uint32_t cube_mask = 0;
    rsx_dsp_texture tex[16];
    for (uint32_t u = 0; u < 16; u++) {
        rsx_dsp_get_texture(&g.dispatch, u, &tex[u]);
        if (tex[u].enabled && tex[u].cube)
            cube_mask |= 1u << u;
    }
    const uint32_t vtex_mask = ld_vertex_texture_mask();
    const uint32_t txl = txl_mask_of(p.vp, p.vp_instructions);
    // Noted only when none of the sampled units is bound: units 0 and 1 sampled with just unit 0
    // bound passes without a note. The draw goes on either way.
    if (txl && !(txl & vtex_mask)) {
        s_p.vtex_missing_for_txl++;
        trace_txl(g, p, txl, vtex_mask);
    }

    ld_render_state rs;
    ld_decode_render_state(g.dispatch, &rs);
    // Done before the cache lookup because the upload needs this draw's constants even when its
    // pipeline already exists.
    if (rsx_fp_collect_constants(p.fp, p.fp_size, &s_p.fp_constants) < 0) {
        bail(BAIL_FP_CONSTANTS, "fragment program constant collection failed");
        return nullptr;
    }
    s_p.alpha_ref = rsx_fp_alpha_ref(rs.alpha_ref, rs.colour_format);

    ld_pipeline_key_input in{};
    const uint64_t vp_hash = ld_vertex_program_hash(p.vp, p.vp_instructions);
    in.program_hash = ld_program_hash_after_vp(vp_hash, p.fp, p.fp_size, g.fp_constant_mode);
    // Zero is taken as the sign of a failed hash, so it never becomes part of a key.
    if (!in.program_hash) {
        bail(BAIL_HASH_ZERO, "shader hash collapsed to zero");
        return nullptr;
    }
    in.shader_control = shader_control;
    in.cube_mask = cube_mask;
    in.vertex_texture_mask = vtex_mask;
    in.branches = rsx_vp_uses_branch_bits(p.vp, p.vp_instructions * 16) != 0;
    // Left at 0 for programs that don't use the bits, so that changes to this register don't make
    // further pipelines for them.
    in.branch_bits = in.branches ? reg(g.dispatch, 0x1FF8) : 0;
    in.branch_targets = rsx_vp_has_branch_targets(p.vp, p.vp_instructions * 16) != 0;
    in.vp_start = p.vp_start;
    for (uint32_t u = 0; u < 16; u++) {
        const rsx_dsp_texture& t = tex[u];
        // Only enabled units with format bit 0x40 and a real size take part; the others keep size
        // 0 x 0 and stay out of the mask.
        if (!t.enabled || !(t.format & 0x40) || !t.width || !t.height)
            continue;
        in.unnorm_mask |= 1u << u;
        uint32_t w = t.width, h = t.height;
        if ((t.format & 0x9F) == 0x90)
            for (uint32_t z = 0; z < g.zeta_count && z < LD_ZETAS; z++) {
                const ld_zeta& zt = g.zetas[z];
                if (zt.location != t.in_main || zt.offset != t.offset)
                    continue;
                // A depth texture takes the size of its zeta slot's snapshot when that is at least
                // as large both ways. A 1280x720 texture over a 1280x736 snapshot is entered as
                // 1280x736.
                if (zt.snapshot && (zt.depth_written || zt.snapshot_valid) && zt.snapshot_width >= w &&
                    zt.snapshot_height >= h) {
                    w = zt.snapshot_width;
                    h = zt.snapshot_height;
                }
                // The first slot with the same location and offset ends the search, even when its
                // snapshot can't be used and the texture's own size stands.
                break;
            }
        in.unnorm_sizes[u][0] = w;
        in.unnorm_sizes[u][1] = h;
    }
    const bool mask_pipelines = (g.vertex_features & 2) != 0;
    // Packing needs both feature bits; bit 4 without bit 2 has no effect.
    const bool compact = mask_pipelines && (g.vertex_features & 4) != 0;
    in.input_mask_pipelines = mask_pipelines;
    in.input_mask = mask_pipelines ? dc.layout.mask : 0xFFFF;
    // 256 is 16 attributes of 16 bytes, the layout with fixed slots. Only packed vertices use the
    // plan's own stride.
    in.stride = mask_pipelines && compact ? dc.layout.out_stride : 256;
    in.compact = compact;
    in.render_state = &rs;
    in.mode = g.fp_constant_mode;
    const uint64_t key = ld_pipeline_key(in);

    // Filled before the lookup so that the record also describes a draw whose pipeline fails or
    // finds the cache full.
    ld_current_pso& c = s_p.current;
    c.valid = 1;
    c.key = key;
    c.vp_hash = vp_hash;
    c.vp_start = p.vp_start;
    c.vp_instructions = p.vp_instructions;
    c.fp_location = p.fp_location;
    c.fp_offset = p.fp_offset;
    c.fp_size = p.fp_size;
    c.shader_control = shader_control;
    c.cube_mask = cube_mask;
    c.vertex_texture_mask = vtex_mask;
    c.txl_mask = txl;
    c.input_mask = in.input_mask;
    c.vertex_stride = in.stride;
    c.compact = compact ? 1 : 0;

    gpu_pipeline_state* pso = nullptr;
    // Kept apart from pso because a hit can hold null: that key failed before and must not be
    // built again.
    bool found = false;
    for (uint32_t i = 0; i < s_p.pipeline_count; i++)
        if (s_p.pipelines[i].key == key) {
            pso = s_p.pipelines[i].pso;
            found = true;
            break;
        }
    if (!found) {
        // Keys already stored were found above and still work; only new ones are refused here.
        if (s_p.pipeline_count >= LD_PIPELINES) {
            bail(BAIL_CACHE_FULL, "PSO cache full (MAX_PSOS)");
            return nullptr;
        }
        rsx_fp_unit_dims dims[16];
        static_assert(sizeof dims == sizeof in.unnorm_sizes);
        // Both hold a width and height per unit; the assertion guards the copy against a change in
        // size.
        std::memcpy(dims, in.unnorm_sizes, sizeof dims);
        // A null plan makes both the translation and the input layout take all 16 attributes, in
        // line with the mask 0xFFFF above.
        const rsx_vertex_layout_plan* plan = mask_pipelines ? &dc.layout : nullptr;
        if (translate(g, p, rs, shader_control, cube_mask, vtex_mask, in.branch_bits, in.unnorm_mask, dims, plan))
            pso = build_pso(g, rs, plan, compact);
        // Stored even when translation or creation failed, so a bad pipeline costs one attempt
        // until the cache is released. The cache takes over the reference from build_pso.
        s_p.pipelines[s_p.pipeline_count++] = {key, pso};
        if (!pso)
            s_p.failed_count++;
        ld_diag_note_pipeline_count(s_p.pipeline_count);
    }
    // After a failure the diagnostics keep the last pipeline that was usable.
    if (pso) {
        const ld_vertex_diag_pso note{c.vp_hash, c.vp_start, c.vp_instructions, c.input_mask, c.vertex_stride,
                                      c.compact};
        ld_diag_note_pso(&note);
    }
    return pso;
}
