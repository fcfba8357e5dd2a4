// The draw engine's textures: binding, cache and uploads (rsx_engine_textures.h).
#include "runtime/rsx_alt/rsx_engine_textures.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_hash.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_engine_backend.h"
#include "runtime/rsx_shaders/rsx_alt_helpers.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t SMALL_TEXTURE = 16385;     // below this a texture is hashed whole at every check
constexpr uint32_t FULL_HASH_FRAMES = 7;      // unchanged sparse hash: whole again after more frames
// With this remap a raw handle can stand in for a view, which colour_feedback relies on when the
// backend has no texture_view. Vertex textures are cached with it too.
constexpr uint32_t REMAP_IDENTITY = 0xAAE4;

struct texture_switches {
    host_switch border{"CORVANE_ENG_BORDER", host_switch_kind::integer, host_floor::renderer, "1",
                       "0 samples every draw-engine texture's border as transparent black"};
};
HOST_SWITCHES(texture_switches) s_sw;

struct texture_lines {
    host_log_first feedback{8};
};
texture_lines s_lines;

// Slots of recently found textures, by a hash of their key.
uint16_t s_slot_memo[4096];
// Scratch of the depth store.
float* s_depth_rows;
// The capacities count elements, not bytes, so this one is in floats.
uint32_t s_depth_cap;
uint8_t* s_tile_row;
uint32_t s_tile_row_cap;
// Holds one slice of a volume while upload_volume puts its blocks or texels in order.
uint8_t* s_stage;
uint32_t s_stage_cap;

void textures_reset()
{
    s_lines.feedback.reset();
    // A zeroed memo points every hash at slot 0, which does no harm because eng_texture_slot
    // checks the count and the full key before it trusts an entry.
    std::memset(s_slot_memo, 0, sizeof s_slot_memo);
    std::free(s_depth_rows);
    std::free(s_tile_row);
    std::free(s_stage);
    s_depth_rows = nullptr;
    s_tile_row = nullptr;
    s_stage = nullptr;
    // The capacities must fall with the pointers, or grow would take a null buffer as large
    // enough.
    s_depth_cap = s_tile_row_cap = s_stage_cap = 0;
}

template <typename T>
T* grow(T*& p, uint32_t& cap, uint64_t n)
{
    if (n <= cap)
        return p;
    // Keeps the element count and the byte size within 32 bits; for floats the limit is 0x3FFFFFFF
    // elements.
    if (n > UINT32_MAX / sizeof(T))
        return nullptr;
    void* q = std::realloc(static_cast<void*>(p), size_t(n) * sizeof(T));
    // The old buffer and capacity stay in use after a failed realloc, so the caller only loses
    // this one operation.
    if (!q)
        return nullptr;
    p = static_cast<T*>(q);
    cap = uint32_t(n);
    return p;
}

inline uint64_t load_le64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;   // x86-64: little-endian
}

// The range the hashes read: the tiled footprint while tiling is active.
const uint8_t* hashed_bytes(uint32_t location, uint32_t offset, uint32_t size, uint32_t* length)
{
    // A tiled texture's bytes are spread over a wider range than its linear size. Hashing that raw
    // range notices changes without de-tiling anything.
    uint32_t start = offset, n = size;
    if (rsx_tiling_active())
        rsx_tiling_footprint(location, offset, size, &start, &n);
    if (n == 0 || n > ENG_GUEST_MAX)
        return nullptr;
    *length = n;
    return eng_guest_lookup(location, start, n);
}

uint32_t class_code(uint32_t format, uint32_t width, uint32_t height)
{
    rsx_tex_layout l{};
    rsx_texture_layout(format, width, height, &l);
    // Decode classes 1 to 11 become 2 to 12 and anything else becomes 1, so the backend never
    // receives 0.
    return l.decode_class >= 1 && l.decode_class <= 11 ? l.decode_class + 1 : 1;
}

bool is_target(const uint32_t* slots, uint32_t n, uint32_t slot)
{
    for (uint32_t i = 0; i < n; i++)
        if (slots[i] == slot)
            return true;
    return false;
}

uint32_t view_or(eng_backend* be, uint32_t handle, uint32_t remap, uint32_t format)
{
    // A missing operation or a failed view falls back to the plain handle, so the texture is still
    // bound, though without its remap. colour_feedback does not do this and refuses instead.
    if (be->texture_view) {
        const uint32_t v = be->texture_view(be->ctx, handle, remap & 0xFFFF, format);
        if (v)
            return v;
    }
    return handle;
}

// Colour feedback: the texture reads a target of the same draw, through a
// copy taken once per target and call. 0 refuses the unit.
uint32_t colour_feedback(eng_state& g, uint32_t unit, uint32_t slot, const rsx_dsp_texture& t,
                         const rsx_dsp_surface& surf, const uint32_t* slots, uint32_t target_count,
                         uint32_t copied[4])
{
    eng_backend* be = g.backend;
    eng_surface& s = g.surfaces[slot];
    const uint32_t fmt = t.format & RSX_TEX_FORMAT_MASK;
    uint32_t texel = 0, colour = 0;
    // Each surface format accepts one texture format and one colour format. For ENG_FMT_RGBA8 that
    // is texture 0x85 at 4 bytes a texel with colour format 8; any other pair leaves texel at 0,
    // which refuses the unit.
    switch (s.format) {
    case ENG_FMT_RGBA8: texel = fmt == 0x85 ? 4 : 0, colour = 8; break;
    case ENG_FMT_RGBA16F: texel = fmt == 0x9A ? 8 : 0, colour = 11; break;
    case ENG_FMT_R32F: texel = fmt == 0x9C ? 4 : 0, colour = 13; break;
    case ENG_FMT_RGBA32F: texel = fmt == 0x9B ? 16 : 0, colour = 12; break;
    default: break;
    }
    // A pitch of 0 means tightly packed rows, so a 1280-wide surface with 4-byte texels compares
    // as 5120.
    const uint32_t surface_pitch = s.pitch ? s.pitch : s.width * texel;
    const uint32_t texture_pitch = t.pitch ? t.pitch : t.width * texel;
    // The copy stands in for guest memory, so texture and surface must describe the same pixels:
    // equal size and pitch, linear, two-dimensional and a single level.
    bool ok = texel && surf.color_format == colour && surf.surface_type == 1 && (t.format & RSX_TEX_LINEAR) &&
              t.dimension == 2 && !t.cube && t.mip_levels <= 1 && t.depth <= 1 && t.width && t.width == s.width &&
              t.height == s.height && surface_pitch >= t.width * texel && surface_pitch == texture_pitch;
    uint32_t position = 0;
    while (position < target_count && slots[position] != slot)
        position++;
    ok = ok && position < target_count;
    uint32_t handle = 0;
    if (ok) {
        // Units that read the same target in one call share its copy; copied is indexed by the
        // target's place in the draw.
        if (!copied[position]) {
            const uint32_t copy = be->target_copy(be->ctx, s.target);
            if (copy) {
                // The previous copy is released only once the new one exists, so a failed copy
                // leaves the surface as it was.
                if (s.copy)
                    be->texture_release(be->ctx, s.copy);
                s.copy = copy;
                copied[position] = copy;
            }
        }
        if (copied[position]) {
            if (be->texture_view)
                handle = be->texture_view(be->ctx, copied[position], t.control1 & 0xFFFF, t.format);
            else if (t.control1 == REMAP_IDENTITY)
                handle = copied[position];
        }
    }
    // A handle of 0 makes sink_bind_textures give up the whole binding, and the log holds the
    // values the checks above compared.
    if (!handle && s_lines.feedback.take())
        host_log(rsx_alt_log_engine,
                 "rejected colour feedback unit %u: target %ux%u fmt%u pitch%u, texture %ux%u fmt%02X pitch%u dim%u "
                 "levels%u cube%u color%u raster%u\n",
                 unit, s.width, s.height, s.format, s.pitch, t.width, t.height, t.format, t.pitch, t.dimension,
                 t.mip_levels, t.cube, surf.color_format, surf.surface_type);
    return handle;
}

// Depth-to-colour view of a zeta for a colour-format texture, or 0.
uint32_t depth_colour_view(eng_state& g, eng_zeta& z, const rsx_dsp_texture& t)
{
    eng_backend* be = g.backend;
    const uint32_t fmt = t.format & RSX_TEX_FORMAT_MASK;
    if (eng_depth_via_guest() || !be->depth_to_colour || !be->texture_view || !z.depth)
        return 0;
    // The texture format has to match the depth layout: 0x92 reads depth format 1, the two-byte
    // kind, and 0x85 reads the four-byte kind.
    const bool pair = (fmt == 0x85 && z.depth_format != 1 && !rsx_texture_argb_is_rgba()) ||
                      (fmt == 0x92 && z.depth_format == 1);
    // Only the written part holds depth. A recorded extent of 0, or one not smaller than the
    // buffer, means the whole buffer.
    const uint32_t zw = z.written_width && z.written_width < z.width ? z.written_width : z.width;
    const uint32_t zh = z.written_height && z.written_height < z.height ? z.written_height : z.height;
    if (!pair || !(t.format & RSX_TEX_LINEAR) || t.cube || t.dimension == 3 || t.mip_levels > 1 || !t.width ||
        !t.height || t.width > zw || t.height > zh || t.pitch != z.pitch)
        return 0;
    // The conversion is kept until the depth is written again, which moves write_serial, or until
    // another format or size is asked for.
    if (!(z.colour_view && z.colour_view_serial == z.write_serial && z.colour_view_format == t.format &&
          z.colour_view_width == t.width && z.colour_view_height == t.height)) {
        const uint32_t v = be->depth_to_colour(be->ctx, z.depth, t.width, t.height, fmt);
        if (!v)
            return 0;
        if (z.colour_view)
            be->texture_release(be->ctx, z.colour_view);
        z.colour_view = v;
        z.colour_view_width = t.width;
        z.colour_view_height = t.height;
        z.colour_view_format = t.format;
        z.colour_view_serial = z.write_serial;
    }
    // The remap is applied by the view and not by the conversion, so textures that differ only in
    // remap share one converted image.
    return be->texture_view(be->ctx, z.colour_view, t.control1 & 0xFFFF, t.format);
}

uint32_t from_cache(const rsx_dsp_texture& t)
{
    // The depth register counts only for real volumes; cubes and flat textures are cached with
    // depth 1.
    const uint32_t depth = t.dimension == 3 && !t.cube ? t.depth : 1;
    return eng_texture_slot(t.in_main, t.offset, t.format, t.width, t.height, t.mip_levels, t.pitch, t.cube,
                            t.control1, depth);
}

bool same_key(const eng_texture& e, uint32_t location, uint32_t offset, uint32_t format, uint32_t width,
              uint32_t height, uint32_t pitch, uint32_t remap, uint32_t cube, uint32_t depth)
{
    // The mip count is not part of the key. eng_texture_slot looks at it only to choose between
    // refilling a texture and creating a new one.
    return e.location == location && e.offset == offset && e.format == format && e.width == width &&
           e.height == height && e.pitch == pitch && e.remap == remap && e.cube == cube && e.depth == depth;
}

// The 3D path of an upload; the handle or 0.
uint32_t upload_volume(eng_state& g, uint32_t location, uint32_t offset, uint32_t format, uint32_t width,
                       uint32_t height, uint32_t depth, uint32_t remap, const rsx_tex_mip* chain, uint32_t levels,
                       uint64_t size)
{
    eng_backend* be = g.backend;
    const uint8_t* src = eng_guest_linear(location, offset, uint32_t(size));
    if (!src)
        return 0;
    const uint32_t handle =
        be->texture3d_create(be->ctx, class_code(format, width, height), width, height, depth, levels, remap, format);
    if (!handle)
        return 0;
    const rsx_tex_layout& l0 = chain[0].layout;
    const uint32_t rgba = uint32_t(rsx_texture_argb_is_rgba());
    uint64_t base = 0;
    uint32_t slices = depth;
    // Levels follow each other, each with all its slices, and the slice count halves down to 1:
    // depth 8 gives 8, 4, 2, 1. eng_texture_source_size adds up the same sequence, so base stays
    // within size.
    for (uint32_t lv = 0; lv < levels; lv++) {
        const rsx_tex_mip& m = chain[lv];
        const rsx_tex_layout& l = m.layout;
        const uint64_t slice_bytes = l.byte_size;
        const bool pow2 = !(m.width & (m.width - 1)) && !(m.height & (m.height - 1));
        for (uint32_t sl = 0; sl < slices; sl++) {
            const uint8_t* data = nullptr;
            uint32_t row_bytes = l.decoded_row_pitch;
            if (l.block_compressed && pow2) {
                // Blocks of up to four consecutive slices lie interleaved block by block.
                const uint32_t group = sl / 4 * 4, in_group = slices - group < 4 ? slices - group : 4;
                const uint64_t blocks = slice_bytes / l.block_bytes;
                uint8_t* dst = grow(s_stage, s_stage_cap, slice_bytes);
                if (!dst) {
                    be->texture_release(be->ctx, handle);
                    return 0;
                }
                const uint64_t group_base = base + uint64_t(group) * slice_bytes;
                for (uint64_t i = 0; i < blocks; i++) {
                    // Block i of a slice lies after i full rounds of the group. For slice 5 of 6,
                    // block 3 is 1 + 2 * 3 = 7 blocks past the group's start.
                    const uint64_t at = group_base + uint64_t(l.block_bytes) * ((sl & 3) + in_group * i);
                    // Blocks past the end of the source are not read.
                    if (at + l.block_bytes <= size)
                        std::memcpy(dst + i * l.block_bytes, src + at, l.block_bytes);
                }
                data = dst;
                // These blocks go to the backend still compressed, so the row size is that of the
                // source and not of decoded pixels.
                row_bytes = l.row_pitch;
            } else {
                const uint8_t* slice = src + base + uint64_t(sl) * slice_bytes;
                uint64_t avail = size - (base + uint64_t(sl) * slice_bytes);
                rsx_tex_layout decode = l;
                if (l.swizzled && l.src_bpp) {
                    // Gather the slice's texels into a linear staging area first.
                    const uint64_t n = uint64_t(m.width) * m.height * l.src_bpp;
                    uint8_t* stage = grow(s_stage, s_stage_cap, n);
                    if (!stage) {
                        be->texture_release(be->ctx, handle);
                        return 0;
                    }
                    // The swizzle interleaves the bits of x, y and the slice, so a slice's texels
                    // are scattered through the whole level. Offsets are therefore taken from the
                    // level's start and not from the slice's.
                    const uint32_t lw = rsx_log2_ceil(m.width), lh = rsx_log2_ceil(m.height),
                                   ld = rsx_log2_ceil(slices);
                    const uint8_t* level = src + base;
                    for (uint32_t y = 0; y < m.height; y++)
                        for (uint32_t x = 0; x < m.width; x++) {
                            const uint64_t at = uint64_t(l.src_bpp) * rsx_swizzle_offset_3d(x, y, sl, lw, lh, ld);
                            if (base + at + l.src_bpp <= size)
                                std::memcpy(stage + (uint64_t(y) * m.width + x) * l.src_bpp, level + at, l.src_bpp);
                        }
                    // The gathered texels are now plain rows, so the decoder gets a linear layout
                    // with a tight pitch and the staging size as its source length.
                    rsx_texture_layout_pitched(format | RSX_TEX_LINEAR, m.width, m.height, m.width * l.src_bpp,
                                               &decode);
                    slice = stage;
                    avail = n;
                }
                uint8_t* out = eng_decode_buffer(uint32_t(uint64_t(decode.decoded_row_pitch) * decode.rows));
                if (!out) {
                    be->texture_release(be->ctx, handle);
                    return 0;
                }
                // A slice that fails to decode is skipped and the rest of the volume is still
                // uploaded.
                if (!rsx_texture_decode(out, decode.decoded_row_pitch, slice, avail, m.width, m.height, &decode,
                                        rgba))
                    continue;
                data = out;
                row_bytes = decode.decoded_row_pitch;
            }
            be->texture3d_upload(be->ctx, handle, sl, lv, m.width, m.height, data, row_bytes);
        }
        base += uint64_t(slices) * slice_bytes;
        slices = slices > 1 ? slices / 2 : 1;
    }
    (void)l0;
    return handle;
}

}   // namespace

HOST_STATE_UNIT(rsx_engine_textures, host_floor::renderer, textures_reset);

uint32_t eng_border_class(uint32_t format, uint32_t border_color)
{
    if (s_sw.border.int_or(10, 1) == 0)
        return 0;
    // The mask ignores the bits 0x60 and 0x03, so 0x90 to 0x93 match with or without the linear
    // flag. For these only the low 24 bits of the colour count, and the answer is either 2 or 0.
    if ((format & 0x9C) == 0x90)
        return (border_color & 0xFFFFFF) == 0xFFFFFF ? 2 : 0;
    // Three colours have a class of their own: 0 for all zero, 1 for 0xFF000000 and 2 for all
    // ones. Every other colour becomes 3.
    switch (border_color) {
    case 0: return 0;
    case 0xFFFFFFFFu: return 2;
    case 0xFF000000u: return 1;
    default: return 3;
    }
}

void eng_sampler_fill(eng_sampler* out, uint32_t control0, uint32_t filter, uint32_t address, uint32_t format,
                      uint32_t border_color)
{
    // The filters are three-bit fields at bits 16 and 24. For 0x02060000 min is 6 and mag is 2, so
    // minification, magnification and mip selection are all linear.
    const uint32_t min = filter >> 16 & 7, mag = filter >> 24 & 7;
    eng_sampler s{};
    s.min_linear = min == 2 || min == 4 || min == 6;
    s.mag_linear = mag == 2;
    s.mip_linear = min == 5 || min == 6;
    s.mipmapped = min >= 3;
    s.wrap_s = uint8_t(address & 0xF);
    s.wrap_t = uint8_t(address >> 8 & 0xF);
    s.wrap_r = uint8_t(address >> 16 & 0xF);
    s.border = uint8_t(eng_border_class(format, border_color));
    // The LOD limits are 12-bit fixed point with 8 fraction bits, so a field of 384 is 1.5.
    s.min_lod = float(control0 >> 19 & 0xFFF) / 256.0f;
    // Without a mip filter the upper limit is 0. The check below then lifts it to min_lod if
    // needed, so the range handed on is never reversed.
    s.max_lod = s.mipmapped ? float(control0 >> 7 & 0xFFF) / 256.0f : 0.0f;
    if (s.max_lod < s.min_lod)
        s.max_lod = s.min_lod;
    *out = s;
}

uint64_t eng_texture_content_hash(uint32_t location, uint32_t offset, uint32_t size, uint32_t* status)
{
    *status = 0;
    uint32_t n = 0;
    // The status tells an unreadable range from a hash that happens to be 0, so callers must test
    // it and not the result.
    const uint8_t* p = hashed_bytes(location, offset, size, &n);
    if (!p)
        return 0;
    *status = 1;
    return rsx_alt_fnv1a_words(p, n);
}

uint64_t eng_texture_sparse_hash(uint32_t location, uint32_t offset, uint32_t size, uint32_t* status)
{
    *status = 0;
    uint32_t n = 0;
    const uint8_t* p = hashed_bytes(location, offset, size, &n);
    if (!p)
        return 0;
    uint64_t h = RSX_ALT_FNV_BASIS;
    // Each step is a line of its own, 2 KiB from the last: asked for a few
    // steps ahead, the lines arrive while the hash works through the earlier
    // ones instead of one miss after another.
    constexpr uint32_t AHEAD = 8 * 2048;
    for (uint64_t at = 2048; at < AHEAD && at + 64 <= n; at += 2048)
        __builtin_prefetch(p + at);
    // Takes 64 bytes from every 2 KiB, then the last 64 bytes. For 5000 bytes that is the lines at
    // 0, 2048 and 4096 and the tail from 4936. A change between them goes unseen, which is why
    // eng_texture_slot also runs full hashes.
    if (n >= 64)
        for (uint64_t at = 0; at + 64 <= n; at += 2048) {
            if (at + AHEAD + 64 <= n)
                __builtin_prefetch(p + at + AHEAD);
            for (uint32_t w = 0; w < 8; w++)
                h = (h ^ load_le64(p + at + 8 * w)) * RSX_ALT_FNV_PRIME;
        }
    // Below 64 bytes the loop has read nothing and the tail covers the whole range.
    const uint32_t tail = n < 64 ? n : 64;
    *status = 1;
    return rsx_alt_fnv1a_bytes(p + (n - tail), tail, h);
}

uint64_t eng_texture_source_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mips, uint32_t pitch,
                                 uint32_t cube, uint32_t depth)
{
    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    const uint32_t levels = rsx_texture_mip_chain(format, width, height, mips ? mips : 1, pitch, chain);
    if (!levels)
        return 0;
    if (depth <= 1) {
        if (cube)
            return 6 * rsx_texture_cube_face_stride(format, width, height, mips ? mips : 1, pitch);
        // For a flat texture the end of the last level is the full size, as the chain's offsets
        // already include the levels before it.
        return chain[levels - 1].offset + chain[levels - 1].layout.byte_size;
    }
    uint64_t total = 0;
    uint32_t slices = depth;
    // A volume needs every slice of every level: depth 4 with slices of 64 and then 16 bytes takes
    // 4 * 64 + 2 * 16 = 288.
    for (uint32_t lv = 0; lv < levels; lv++) {
        total += uint64_t(slices) * chain[lv].layout.byte_size;
        slices = slices > 1 ? slices / 2 : 1;
    }
    return total;
}

uint32_t eng_texture_upload(uint32_t location, uint32_t offset, uint32_t format, uint32_t width, uint32_t height,
                            uint32_t mips, uint32_t pitch, uint32_t cube, uint32_t remap, uint32_t depth,
                            uint32_t existing)
{
    eng_state& g = eng_g();
    eng_backend* be = g.backend;
    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    const uint32_t levels = rsx_texture_mip_chain(format, width, height, mips ? mips : 1, pitch, chain);
    if (!levels || !chain[0].layout.byte_size)
        return 0;
    const uint64_t size = eng_texture_source_size(format, width, height, mips, pitch, cube, depth);
    if (!size || size > ENG_GUEST_MAX)
        return 0;
    const rsx_tex_layout& l0 = chain[0].layout;
    const bool volume_ops = be->texture3d_create && be->texture3d_upload;
    // Volumes always get a new texture, so this path is closed when a handle is to be refilled.
    if (!cube && !existing && depth >= 2 && volume_ops && (l0.src_bpp || l0.block_compressed))
        return upload_volume(g, location, offset, format, width, height, depth, remap, chain, levels, size);

    // The source can be the shared de-tiling buffer, so nothing in the loops below may call
    // eng_guest_linear again. Decoding writes to a different buffer.
    const uint8_t* src = eng_guest_linear(location, offset, uint32_t(size));
    if (!src)
        return 0;
    const uint32_t faces = cube ? 6 : 1;
    uint32_t handle = existing;
    if (!handle) {
        handle = be->texture_create(be->ctx, class_code(format, width, height), width, height, levels, faces, remap,
                                    format);
        if (!handle)
            return 0;
    }
    const uint64_t face_stride = cube ? rsx_texture_cube_face_stride(format, width, height, mips ? mips : 1, pitch) : 0;
    const uint32_t rgba = uint32_t(rsx_texture_argb_is_rgba());
    for (uint32_t f = 0; f < faces; f++) {
        for (uint32_t lv = 0; lv < levels; lv++) {
            const rsx_tex_mip& m = chain[lv];
            const rsx_tex_layout& l = m.layout;
            const uint64_t bytes = uint64_t(l.decoded_row_pitch) * l.rows;
            uint8_t* out = bytes <= UINT32_MAX ? eng_decode_buffer(uint32_t(bytes)) : nullptr;
            if (!out) {
                // Only a texture created in this call is released on failure; an existing handle
                // still belongs to its cache entry.
                if (!existing)
                    be->texture_release(be->ctx, handle);
                return 0;
            }
            // Each face holds a full mip chain, so a level is found by the face's stride plus the
            // level's offset in the chain.
            const uint64_t at = face_stride * f + m.offset;
            // A level that lies outside the source or cannot be decoded is skipped and the others
            // still go up.
            if (at >= size || !rsx_texture_decode(out, l.decoded_row_pitch, src + at, size - at, m.width, m.height,
                                                   &l, rgba))
                continue;
            be->texture_upload(be->ctx, handle, f, lv, m.width, m.height, out, l.decoded_row_pitch, l.rows);
        }
    }
    return handle;
}

uint32_t eng_texture_slot(uint32_t location, uint32_t offset, uint32_t format, uint32_t width, uint32_t height,
                          uint32_t mips, uint32_t pitch, uint32_t cube, uint32_t remap, uint32_t depth)
{
    if (width < 1 || width > 4096 || height < 1 || height > 4096)
        return 0;
    if (depth == 0)
        depth = 1;
    const uint64_t size64 = eng_texture_source_size(format, width, height, mips, pitch, cube, depth);
    if (!size64 || size64 > UINT32_MAX)
        return 0;
    const uint32_t size = uint32_t(size64);
    eng_state& g = eng_g();
    eng_backend* be = g.backend;

    // The result is a 12-bit index into the 4096 memo entries. Different keys may share one, so
    // the key comparison below decides and a collision only costs the linear search.
    const uint32_t memo = ((offset >> 16) ^ (location << 11) ^ (offset >> 4) ^ (format * 3639) ^ (width * 31) ^ height) &
                          0xFFF;
    int32_t slot = -1;
    const uint32_t m = s_slot_memo[memo];
    if (m < g.texture_count &&
        same_key(g.textures[m], location, offset, format, width, height, pitch, remap, cube, depth)) {
        slot = int32_t(m);
    } else {
        for (uint32_t i = 0; i < g.texture_count; i++)
            if (same_key(g.textures[i], location, offset, format, width, height, pitch, remap, cube, depth)) {
                slot = int32_t(i);
                s_slot_memo[memo] = uint16_t(i);
                break;
            }
    }

    if (slot >= 0) {
        eng_texture& e = g.textures[slot];
        // Contents are checked once per frame at most; later binds in the same frame return the
        // handle at once, unless eng_textures_touch has moved checked_frame back.
        if (e.handle && e.checked_frame != g.frame) {
            uint32_t readable = 0;
            const uint64_t sparse = eng_texture_sparse_hash(location, offset, size, &readable);
            uint64_t content = e.content_hash;
            bool keep = false;
            if (e.dirty && readable) {
                e.dirty = 0;
                // The inverted hash cannot equal the stored one, so a touched texture is uploaded
                // again without a full hash.
                content = ~e.content_hash;
            } else if (!readable) {
                // When the memory cannot be read, the last good upload stays bound and its hashes
                // are left alone.
                keep = true;
            } else if (sparse != e.sparse_hash || size < SMALL_TEXTURE || eng_texhash_full_always() ||
                       g.frame - e.hashed_frame > FULL_HASH_FRAMES) {
                uint32_t ok = 0;
                const uint64_t full = eng_texture_content_hash(location, offset, size, &ok);
                if (ok) {
                    content = full;
                    e.hashed_frame = g.frame;
                } else {
                    keep = true;
                }
            }
            e.checked_frame = g.frame;
            if (!keep) {
                e.sparse_hash = sparse;
                if (content != e.content_hash) {
                    // A refill needs storage of the same shape, so another mip count or a volume
                    // gets a new texture.
                    const bool in_place = be->texture_reupload && depth <= 1 && mips == e.mips;
                    const uint32_t h = eng_texture_upload(location, offset, format, width, height, mips, pitch, cube,
                                                          remap, depth, in_place ? e.handle : 0);
                    // After a failed upload the entry keeps its old handle and content hash, so
                    // the caller still has something to bind. The old texture is released only
                    // when a different handle replaces it.
                    if (h) {
                        if (h != e.handle)
                            be->texture_release(be->ctx, e.handle);
                        e.handle = h;
                        e.mips = mips;
                        e.content_hash = content;
                    }
                }
            }
        }
        // The serial rises with every lookup that finds or adds an entry and gives the exact order
        // of use for eviction.
        e.use_serial = ++g.texture_serial;
        return e.handle;
    }

    // Miss: append, or evict the least recently used entry.
    uint32_t victim;
    bool evicting = false;
    if (g.texture_count < ENG_TEXTURES) {
        victim = g.texture_count;
    } else {
        // Searches the full table for the smallest serial; unlike the surface table, it can evict
        // an entry used in this frame.
        victim = 0;
        for (uint32_t i = 1; i < ENG_TEXTURES; i++)
            if (g.textures[i].use_serial < g.textures[victim].use_serial)
                victim = i;
        evicting = true;
    }
    const uint64_t serial = ++g.texture_serial;
    uint32_t ok = 0;
    const uint64_t content = eng_texture_content_hash(location, offset, size, &ok);
    const uint64_t sparse = eng_texture_sparse_hash(location, offset, size, &ok);
    const uint32_t handle =
        eng_texture_upload(location, offset, format, width, height, mips, pitch, cube, remap, depth, 0);
    // The upload comes before the release, so when it fails the evicted entry keeps its texture
    // and stays in the table.
    if (evicting) {
        if (!handle)
            return 0;
        if (g.textures[victim].handle)
            be->texture_release(be->ctx, g.textures[victim].handle);
    }
    eng_texture& e = g.textures[victim];
    e = eng_texture{};
    e.location = location;
    e.offset = offset;
    e.format = format;
    e.width = width;
    e.height = height;
    e.pitch = pitch;
    e.remap = remap;
    e.cube = cube;
    e.handle = handle;
    e.content_hash = content;
    e.sparse_hash = sparse;
    // Spreads the periodic full hashes over frames. Created in frame 100, slot 0 is due in frame
    // 108 and slot 5, stamped 95, in frame 103, so textures loaded together are not all hashed
    // together.
    e.hashed_frame = g.frame - (victim & 7);
    e.checked_frame = g.frame;
    e.use_serial = serial;
    e.depth = depth;
    e.mips = mips;
    e.dirty = 0;
    if (!evicting)
        g.texture_count++;
    s_slot_memo[memo] = uint16_t(victim);
    return handle;
}

void eng_textures_touch(uint32_t location, uint32_t offset, uint32_t size)
{
    eng_state& g = eng_g();
    // The end is 64-bit, so a range that reaches the top of the address space does not wrap to a
    // low offset.
    const uint64_t end = uint64_t(offset) + size;
    for (uint32_t i = 0; i < g.texture_count; i++) {
        eng_texture& e = g.textures[i];
        if (e.location != location || e.offset >= end)
            continue;
        // A texture that starts before the range is stale too when its bytes
        // reach into it.
        if (e.offset < offset) {
            const uint64_t bytes = eng_texture_source_size(e.format, e.width, e.height, e.mips, e.pitch, e.cube,
                                                           e.depth);
            // A texture of 0x800 bytes at 0x1000 ends at 0x1800: a range starting at 0x1800 leaves
            // it alone, one starting at 0x1700 marks it.
            if (uint64_t(e.offset) + bytes <= offset)
                continue;
        }
        // Eight frames back is past the full-hash limit, and the previous frame as checked_frame
        // reopens the once-per-frame check. A texture already bound in this frame is therefore
        // uploaded again at its next bind.
        e.hashed_frame = g.frame - 8;
        e.checked_frame = g.frame - 1;
        e.dirty = 1;
    }
}

void eng_zdepth_to_guest(uint32_t zeta_slot)
{
    eng_zdepth_store(zeta_slot);
}

bool eng_zdepth_store(uint32_t zeta_slot)
{
    eng_state& g = eng_g();
    eng_backend* be = g.backend;
    eng_zeta& z = g.zetas[zeta_slot];
    if (!be->depth_read || !z.depth)
        return false;
    const uint32_t w = z.written_width && z.written_width < z.width ? z.written_width : z.width;
    const uint32_t h = z.written_height && z.written_height < z.height ? z.written_height : z.height;
    const uint32_t texel = z.depth_format == 1 ? 2 : 4;
    // A row must fit in the pitch, or each row written would overrun the start of the next.
    if (!w || !h || uint64_t(w) * texel > z.pitch)
        return false;
    // The whole image is read back as floats, but only one encoded row is kept, since rows are
    // stored one by one.
    float* rows = grow(s_depth_rows, s_depth_cap, uint64_t(w) * h);
    uint8_t* row = grow(s_tile_row, s_tile_row_cap, uint64_t(w) * texel);
    if (!rows || !row)
        return false;
    if (be->finish)
        be->finish(be->ctx, ENG_FINISH_IDLE);
    if (be->depth_read(be->ctx, z.depth, 0, 0, w, h, rows, 4 * w) != 0)
        return false;
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            float v = rows[uint64_t(y) * w + x];
            // The test is written as not greater than 0 so that NaN becomes 0 as well; converting
            // NaN to an integer would be undefined.
            v = !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v;
            uint8_t* p = row + uint64_t(x) * texel;
            if (texel == 2) {
                // Rounds to the nearest step and writes the high byte first: 0.5 gives 32768,
                // stored as 0x80 0x00.
                const uint32_t d = uint32_t(v * 65535.0f + 0.5f);
                p[0] = uint8_t(d >> 8);
                p[1] = uint8_t(d);
            } else {
                // Needs double: at 1.0 the sum is 16777215.5, which a float would round to
                // 16777216, and its low 24 bits are all zero. The far plane would then be stored
                // as the nearest depth.
                const uint32_t d = uint32_t(double(v) * 16777215.0 + 0.5);
                p[0] = uint8_t(d >> 16);
                p[1] = uint8_t(d >> 8);
                p[2] = uint8_t(d);
                p[3] = 0;
            }
        }
        // Through the runtime's store sequence: a reservation on these lines is
        // lost as it would be by a guest store.
        if (!eng_guest_store(z.location, z.offset + z.pitch * y, row, w * texel))
            return false;
    }
    // Cleared only after every row is stored. An early return leaves the mark set, so a later bind
    // tries again.
    z.guest_stale = 0;
    // Cached textures over this range were made from the old bytes and must be uploaded again,
    // even within this frame.
    eng_textures_touch(z.location, z.offset, z.pitch * h);
    if (eng_coherence_log())
        host_log(rsx_alt_log_engine, "depth 0x%08X (%s, pitch %u) %ux%u stored to guest memory\n", z.offset,
                 texel == 2 ? "Z16" : "Z24S8", z.pitch, w, h);
    return true;
}

uint32_t sink_bind_textures(const uint32_t* target_slots, uint32_t target_count, int32_t zeta_slot,
                            uint32_t unit_mask, uint32_t handles[16], eng_sampler samplers[16])
{
    eng_state& g = eng_g();
    eng_backend* be = g.backend;
    const rsx_dispatch_state* d = &g.dispatch;
    rsx_dsp_surface surf;
    rsx_dsp_get_surface(d, &surf);
    // Lives for one call, so a target's feedback copy is shared by the units of this draw and
    // taken afresh for the next.
    uint32_t copied[4] = {};
    uint32_t done = 0;
    for (uint32_t u = 0; u < 16; u++) {
        if (!(unit_mask >> u & 1))
            continue;
        rsx_dsp_texture t;
        rsx_dsp_get_texture(d, u, &t);
        if (!t.enabled)
            continue;
        // Marks the unit as handled even if its handle ends up 0, so callers must look at the
        // handle too.
        done |= 1u << u;
        eng_sampler_fill(&samplers[u], t.control0, t.filter, t.address, t.format, t.border_color);
        const uint32_t fmt = t.format & RSX_TEX_FORMAT_MASK;
        const bool compressed = fmt == 0x86 || fmt == 0x87 || fmt == 0x88;

        int32_t surface = -1;
        bool usable = false;
        int32_t zeta = -1;
        // Compressed formats are never matched with a surface or depth buffer and always come from
        // guest memory.
        if (!compressed) {
            for (uint32_t i = 0; i < g.surface_count; i++) {
                eng_surface& s = g.surfaces[i];
                if (s.target && s.location == t.in_main && s.offset == t.offset) {
                    s.last_used = g.frame;
                    surface = int32_t(i);
                    // A surface the draw is also writing to cannot be sampled directly; it needs a
                    // copy or another source.
                    usable = !is_target(target_slots, target_count, i);
                    break;
                }
            }
            for (uint32_t i = 0; i < g.zeta_count; i++) {
                const eng_zeta& z = g.zetas[i];
                if (z.location == t.in_main && z.offset == t.offset && z.write_serial) {
                    zeta = int32_t(i);
                    break;
                }
            }
        }
        uint32_t handle = 0;
        bool cache = false, colour = false, no_surface = surface < 0;
        // When a surface and a depth buffer share the address, the one written last supplies the
        // texture: serials 5 and 9 choose the depth buffer. On a tie the surface is used.
        if (zeta >= 0 && (surface < 0 || g.surfaces[surface].write_serial < g.zetas[zeta].write_serial)) {
            eng_zeta& z = g.zetas[zeta];
            z.last_used = g.frame;
            // The draw's own depth buffer gets no snapshot here; it can still be read through the
            // colour conversion or through guest memory.
            if (zeta != zeta_slot && fmt == 0x90)
                handle = eng_zdepth_snapshot(uint32_t(zeta), t.width, t.height);
            if (!handle)
                handle = depth_colour_view(g, z, t);
            if (!handle) {
                // With no view available the depth is written to guest memory first if that is out
                // of date, and the cache then reads it from there like any other texture.
                if (z.guest_stale && !eng_zdepth_store(uint32_t(zeta))) {
                    // The store was abandoned: guest memory is older than the depth.
                    colour = usable;
                    no_surface = !usable;
                } else {
                    cache = true;
                }
            }
        } else if (surface >= 0) {
            eng_surface& s = g.surfaces[surface];
            if (!usable && be->target_copy) {
                handle = colour_feedback(g, u, uint32_t(surface), t, surf, target_slots, target_count, copied);
                // Ends the call at once, so handles and samplers are filled only for the units
                // before this one and must not be used.
                if (!handle)
                    return UINT32_MAX;
            } else if (!usable) {
                no_surface = true;
            } else if (s.format == ENG_FMT_RGBA8 && (fmt == 0x90 || fmt == 0x91 || fmt == 0x92 || fmt == 0x93 ||
                                                     fmt == 0x95 || fmt == 0x9C || fmt == 0x9F)) {
                // The texture reads the bytes as another format: from guest memory.
                if (s.guest_stale && be->target_read && s.pitch >= 4 * s.width) {
                    rsx_draw_engine_guest_read(s.location, s.offset, s.pitch, s.width, s.height);
                    s.guest_stale = 0;
                    eng_textures_touch(s.location, s.offset, s.height * s.pitch);
                    cache = true;
                } else {
                    colour = true;
                }
            } else {
                colour = true;
            }
        }
        if (colour)
            handle = view_or(be, g.surfaces[surface].target, t.control1, t.format);
        // A depth texture with no surface gets one more chance here, because the first search
        // skips depth buffers whose write_serial is 0. If there is no snapshot either, the texture
        // comes from guest memory.
        if (!handle && !cache && !colour && no_surface) {
            if (fmt == 0x90) {
                for (uint32_t i = 0; i < g.zeta_count; i++) {
                    eng_zeta& z = g.zetas[i];
                    if (z.location == t.in_main && z.offset == t.offset && int32_t(i) != zeta_slot) {
                        z.last_used = g.frame;
                        handle = eng_zdepth_snapshot(i, t.width, t.height);
                        break;
                    }
                }
            }
            cache = !handle;
        }
        if (cache)
            handle = from_cache(t);
        handles[u] = handle;
    }
    return done;
}

uint32_t sink_bind_vertex_textures(uint32_t unit_mask, uint32_t handles[4], eng_sampler samplers[4])
{
    eng_state& g = eng_g();
    uint32_t bound = 0;
    for (uint32_t u = 0; u < 4; u++) {
        if (!(unit_mask >> u & 1))
            continue;
        rsx_dsp_vertex_texture t;
        rsx_dsp_get_vertex_texture(&g.dispatch, u, &t);
        eng_sampler_fill(&samplers[u], t.control0, t.filter, t.address, t.format, t.border_color);
        // Vertex textures come straight from the cache, without the surface and depth matching of
        // sink_bind_textures, and always as flat textures with the identity remap.
        handles[u] = eng_texture_slot(t.in_main, t.offset, t.format, t.width, t.height, t.mip_levels, t.pitch, 0,
                                      REMAP_IDENTITY, 1);
        // Unlike the mask from sink_bind_textures, this one contains only units that have a
        // texture.
        if (handles[u])
            bound |= 1u << u;
    }
    return bound;
}

void eng_textures_release_all()
{
    eng_state& g = eng_g();
    eng_backend* be = g.backend;
    // The backend may already be gone, in which case the handles are dropped without a release.
    for (uint32_t i = 0; i < g.texture_count; i++)
        if (g.textures[i].handle && be)
            be->texture_release(be->ctx, g.textures[i].handle);
    // Resetting the count is enough to forget the entries: lookups stop at it, and a new entry is
    // cleared before it is filled.
    g.texture_count = 0;
    g.texture_serial = 0;
    std::memset(s_slot_memo, 0, sizeof s_slot_memo);
}
