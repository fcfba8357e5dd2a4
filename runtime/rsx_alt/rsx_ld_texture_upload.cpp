// The live-draw renderer's guest textures on its device: creation and upload
// through the upload buffer, views and descriptor tables (rsx_ld_textures.h).
#include "runtime/host/host_dir.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Turns guest textures into sampled device textures. A guest texture is planned, read from guest
// memory, then either passed on still block-compressed or decoded to RGBA8, and create_texture
// copies its levels into the mapped upload buffer and records the copies on the command list. View
// writers then fill slots of the CPU descriptor heap, and ld_srv_table gathers such slots into a
// table the GPU can read, so a slot has to be written before a table is built from it. The
// functions share the renderer state, above all upload_used and srv_tables_used, which only move
// forward here.
struct upload_switches {
    host_switch plane_dump{"LD_PLANE_DUMP", host_switch_kind::integer, host_floor::renderer, "0",
                           "live-draw renderer: from this frame on, the first 6 B8 textures at least 320 wide as "
                           "scratch/plane_*.pgm"};
    host_switch texrgba_dump{"LD_TEXRGBA_DUMP", host_switch_kind::integer, host_floor::renderer, "-",
                             "live-draw renderer: the first 12 decoded textures of this format (hexadecimal; 0 or 1 "
                             "every format) as scratch/tex_*.ppm"};
};
HOST_SWITCHES(upload_switches) s_sw;

// Dump attempts, counted even when a file cannot be made.
struct upload_dumps {
    // Stops the plane dump at 6 and numbers its files, so names run from plane_00 to plane_05
    // until a reset.
    uint32_t planes;
    // Works the same way for the decoded pictures, with a limit of 12.
    uint32_t rgba;
};
upload_dumps s_dumps;

void upload_reset()
{
    s_dumps = {};
}

// The diagnostic pictures of a decoded 2D texture's first level.
void dump_level0(const rsx_dsp_texture& t, const ld_tex_plan& p, const uint8_t* src, const uint8_t* decoded,
                 uint32_t remap, uint32_t frame)
{
    const ld_tex_level& lv = p.level[0];
    const int64_t plane_from = s_sw.plane_dump.int_or(10, 0);
    // The test for a value above 0 comes first, so the default 0 keeps the dump off and the cast
    // never sees a negative number. With the switch at 100, a texture decoded in frame 99 is
    // passed over and one in frame 100 can be the first.
    if (plane_from > 0 && p.format == 0x81 && lv.width >= 320 && frame >= uint64_t(plane_from) && s_dumps.planes < 6) {
        const uint32_t n = s_dumps.planes++;
        host_make_dirs("scratch");
        char path[128];
        std::snprintf(path, sizeof path, "scratch/plane_%02u_%ux%u_p%u.pgm", n, lv.width, lv.height, lv.row_pitch);
        if (std::FILE* f = std::fopen(path, "wb")) {
            host_file_printf(f, "P5\n%u %u\n255\n", lv.width, lv.height);
            // Rows come from the guest bytes, not the decoded texels, so a swizzled texture is
            // written in its swizzled order; linear=0 in the log line marks such a picture.
            for (uint32_t y = 0; y < lv.height; ++y)
                std::fwrite(src + uint64_t(y) * lv.row_pitch, 1, lv.width, f);
            std::fclose(f);
        }
        host_log(rsx_alt_log_plane_dump, "%s linear=%d\n", path, p.swizzled ? 0 : 1);
    }
    if (!s_sw.texrgba_dump.nonempty() || s_dumps.rgba >= 12)
        return;
    // Read as hexadecimal: 85 selects format 0x85, while 0 and 1 skip the format test below.
    const uint64_t want = s_sw.texrgba_dump.uint_or(16, 0);
    if (want > 1 && want != p.format)
        return;
    const uint32_t n = s_dumps.rgba++;
    host_make_dirs("scratch");
    char path[128];
    std::snprintf(path, sizeof path, "scratch/tex_%02u_%ux%u_f%02X.ppm", n, lv.width, lv.height, p.format);
    uint64_t nonblack = 0, alpha = 0;
    const uint32_t texels = lv.width * lv.height;
    std::FILE* f = std::fopen(path, "wb");
    if (f)
        host_file_printf(f, "P6\n%u %u\n255\n", lv.width, lv.height);
    // The loop also runs when the file could not be opened, because the log line below still
    // reports both counts. Only the three colour bytes reach the picture; alpha shows up solely in
    // its count.
    for (uint32_t i = 0; i < texels; ++i) {
        const uint8_t* px = decoded + 4ull * i;
        nonblack += (px[0] | px[1] | px[2]) != 0;
        alpha += px[3] > 0x1A;
        if (f)
            std::fwrite(px, 1, 3, f);
    }
    if (f)
        std::fclose(f);
    host_log(rsx_alt_log_tex_rgba, "%s fmt=0x%02X remap=0x%04X linear=%d pitch=%u nonblack=%llu/%u alpha>0x1A=%llu\n",
             path, p.format, remap & 0xFFFF, p.swizzled ? 0 : 1, t.pitch, (unsigned long long)nonblack, texels,
             (unsigned long long)alpha);
}

} // namespace

HOST_STATE_UNIT(rsx_ld_texture_upload, host_floor::renderer, upload_reset);

namespace {

// Builds a texture of one face or six from levels stored face by face, so level l of face f is
// levels[f * count + l]. Returns null on failure; on success the caller holds the resource, with
// its copies recorded but not yet executed, and the recorded barrier leaves it ready for pixel
// shaders.
gpu_resource* create_texture(gpu_format format, const ld_upload_level* levels, uint32_t count, uint32_t faces)
{
    ld_state& g = ld_g();
    if (count == 0 || !g.device || !g.list || !g.upload_map)
        return nullptr;
    // Only what the upload buffer takes is made: a view over levels that were
    // never written would sample whatever the driver left in them.
    ld_tex_level fit[LD_TEX_MAX_LEVELS * 6];
    // count is per face, so a cube with 3 levels has 18 entries. The check keeps the loop below
    // inside fit.
    const uint32_t total = count * faces;
    if (total > LD_TEX_MAX_LEVELS * 6)
        return nullptr;
    for (uint32_t i = 0; i < total; ++i)
        fit[i] = {levels[i].width, levels[i].height, 0, levels[i].row_pitch, levels[i].rows};
    // A 2D texture may end up with fewer levels than asked for: the leading ones that fit are
    // kept, and only a result of 0 fails. A cube is all or nothing, since each face needs the same
    // number of levels.
    uint32_t made = count;
    if (faces == 1) {
        made = ld_upload_fit(g.upload_used, fit, count, uint32_t(LD_UPLOAD_BYTES), nullptr);
        if (made == 0)
            return nullptr;
    } else if (ld_upload_fit(g.upload_used, fit, total, uint32_t(LD_UPLOAD_BYTES), nullptr) != total) {
        return nullptr;
    }
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = levels[0].width;
    d.height = levels[0].height;
    d.depth_or_array_size = uint16_t(faces);
    d.mip_levels = uint16_t(made);
    d.format = format;
    gpu_resource* res = nullptr;
    // Created as a copy destination because the first commands to touch it are the copies below.
    if (gpu_failed(g.device->create_committed_resource(gpu_heap_properties{gpu_heap_type_default}, gpu_heap_flag_none,
                                                        d, gpu_state_copy_dest, nullptr, &res)) ||
        !res)
        return nullptr;
    for (uint32_t f = 0; f < faces; ++f)
        for (uint32_t l = 0; l < made; ++l) {
            const ld_upload_level& lv = levels[f * count + l];
            // Placed copies need offsets at multiples of 512 and row pitches at multiples of 256.
            // With upload_used at 700 and a row pitch of 300, the level starts at 1024 with a
            // pitch of 512; four rows then leave upload_used at 3072.
            const uint32_t start = (g.upload_used + 511) & ~511u;
            const uint32_t pitch = (lv.row_pitch + 255) & ~255u;
            // Copied row by row because the source pitch is usually smaller than the aligned one.
            for (uint32_t r = 0; r < lv.rows; ++r)
                std::memcpy(g.upload_map + start + uint64_t(r) * pitch, lv.data + uint64_t(r) * lv.row_pitch,
                            lv.row_pitch);
            gpu_texture_copy_location dst;
            dst.resource = res;
            dst.type = gpu_texture_copy_type_subresource_index;
            // Subresources are numbered by the levels really made, whereas the source array is
            // stepped by count.
            dst.subresource_index = f * made + l;
            gpu_texture_copy_location src;
            src.resource = g.upload_buffer;
            src.type = gpu_texture_copy_type_placed_footprint;
            src.placed_footprint.offset = start;
            src.placed_footprint.footprint = {format, lv.width, lv.height, 1, pitch};
            g.list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
            // Moves past this level, since the GPU reads these bytes only when the list executes;
            // reusing them earlier would change the texture's contents.
            g.upload_used = start + pitch * lv.rows;
        }
    gpu_resource_barrier b;
    b.transition = {res, gpu_resource_barrier_all_subresources, gpu_state_copy_dest, gpu_state_pixel_shader_resource};
    g.list->resource_barrier(1, &b);
    return res;
}

// Scratch memory for decoded texels. A failed allocation shows as a null p instead of an
// exception, so users must test p. It may be freed as soon as the texture is created, because
// create_texture has copied the rows into the upload buffer by then.
struct byte_buffer {
    uint8_t* p = nullptr;
    explicit byte_buffer(size_t n) : p(new (std::nothrow) uint8_t[n]) {}
    ~byte_buffer() { delete[] p; }
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;
};

} // namespace

gpu_resource* ld_create_texture_mipped(gpu_format format, const ld_upload_level* levels, uint32_t count)
{
    return create_texture(format, levels, count, 1);
}

// levels must hold 6 * count entries, all levels of the first face first.
gpu_resource* ld_create_texture_cube(gpu_format format, const ld_upload_level* levels, uint32_t count)
{
    return create_texture(format, levels, count, 6);
}

// Returns null when the texture can't be planned, decoded, read or created. remap is applied to
// the texels only on the decoded path; for compressed data it is left to the view that
// ld_write_texture_srv makes.
gpu_resource* ld_decode_guest_texture(const rsx_dsp_texture& t, uint32_t remap)
{
    ld_state& g = ld_g();
    ld_tex_plan p;
    if (!ld_texture_plan(t, &p) || !ld_texture_decodable(p) || !g.guest_read)
        return nullptr;
    const uint8_t* src = g.guest_read(g.guest_read_ctx, t.in_main, t.offset, p.span);
    if (!src)
        return nullptr;
    ld_upload_level levels[LD_TEX_MAX_LEVELS * 6];
    // Compressed blocks are uploaded straight from guest memory, each face starting face_stride
    // bytes after the one before.
    if (p.compressed) {
        for (uint32_t f = 0; f < p.faces; ++f)
            for (uint32_t l = 0; l < p.levels; ++l) {
                const ld_tex_level& lv = p.level[l];
                levels[f * p.levels + l] = {lv.width, lv.height, src + uint64_t(f) * p.face_stride + lv.offset,
                                            lv.row_pitch, lv.rows};
            }
        return p.faces == 6 ? ld_create_texture_cube(gpu_format(p.dxgi), levels, p.levels)
                            : ld_create_texture_mipped(gpu_format(p.dxgi), levels, p.levels);
    }
    // Sums four bytes per texel over one face's levels: 4x4, 2x2 and 1x1 give 64 + 16 + 4 = 84
    // bytes, and a cube needs 504.
    uint64_t face_bytes = 0;
    for (uint32_t l = 0; l < p.levels; ++l)
        face_bytes += uint64_t(p.level[l].width) * p.level[l].height * 4;
    byte_buffer decoded(face_bytes * p.faces);
    if (!decoded.p)
        return nullptr;
    uint8_t* out = decoded.p;
    for (uint32_t f = 0; f < p.faces; ++f)
        for (uint32_t l = 0; l < p.levels; ++l) {
            const ld_tex_level& lv = p.level[l];
            ld_decode_level(p.format, src + uint64_t(f) * p.face_stride + lv.offset, lv.row_pitch, p.swizzled != 0,
                            lv.width, lv.height, remap, out);
            // Decoded levels are packed without row padding, so the pitch is width * 4 and out
            // steps to the next level by exactly its size.
            levels[f * p.levels + l] = {lv.width, lv.height, out, lv.width * 4, lv.height};
            out += uint64_t(lv.width) * lv.height * 4;
        }
    if (p.faces == 1)
        dump_level0(t, p, src, decoded.p, remap, g.ctr.frames);
    const gpu_format rgba = gpu_format_r8g8b8a8_unorm;
    return p.faces == 6 ? ld_create_texture_cube(rgba, levels, p.levels)
                        : ld_create_texture_mipped(rgba, levels, p.levels);
}

uint64_t ld_texture_content_hash(const rsx_dsp_texture& t, int* ok)
{
    const ld_state& g = ld_g();
    return ld_texture_content_hash_read(t, g.guest_read, g.guest_read_ctx, ok);
}

// Builds the view's channel mapping from two-bit fields: bits 8 to 15 choose 0, 1 or a memory
// component for each output, bits 0 to 7 say which component. 0xAAE4 has operation 2 everywhere
// and selectors A=0, R=1, G=2, B=3, giving components 0, 1, 2, 3, the plain order. 0xA9E4 differs
// only in alpha, which is forced to 1.
uint32_t ld_remap_component_mapping(uint32_t remap)
{
    static constexpr uint32_t op_shift[4] = {10, 12, 14, 8};
    static constexpr uint32_t sel_shift[4] = {2, 4, 6, 0};
    static constexpr uint32_t memory_component[4] = {3, 0, 1, 2};   // A, R, G, B
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) {
        const uint32_t op = remap >> op_shift[i] & 3;
        c[i] = op == 0   ? gpu_shader_component_mapping_force_value_0
               : op == 1 ? gpu_shader_component_mapping_force_value_1
                         : memory_component[remap >> sel_shift[i] & 3];
    }
    return gpu_encode_shader_4_component_mapping(c[0], c[1], c[2], c[3]);
}

void ld_srv_write(uint32_t slot, gpu_resource* res)
{
    ld_state& g = ld_g();
    if (g.device && g.srv_cpu_heap && slot < LD_SRV_CPU_HEAP)
        g.device->create_shader_resource_view(res, nullptr, ld_srv_cpu(g, slot));
}

void ld_write_texture_srv(uint32_t index, const ld_texture_entry& e)
{
    ld_state& g = ld_g();
    if (!g.device || !g.srv_cpu_heap || index >= LD_TEXTURES)
        return;
    ld_tex_format f{};
    ld_tex_format_of(e.format, &f);
    const bool compressed = f.block_bytes != 0;
    const uint32_t remap = e.remap & 0xFFFF;
    const gpu_cpu_descriptor_handle slot = ld_srv_cpu(g, LD_SRV_TEXTURE + index);
    // A decoded 2D texture already has its remap in the texels, so the default view is right and a
    // mapping here would apply it twice. A cube needs an explicit description, as the default view
    // of six slices is an array and not a cube.
    if (!e.cube && (!compressed || remap == LD_REMAP_IDENTITY)) {
        g.device->create_shader_resource_view(e.texture, nullptr, slot);
        return;
    }
    gpu_shader_resource_view_desc v;
    v.format = compressed ? gpu_format(f.dxgi) : gpu_format_r8g8b8a8_unorm;
    v.shader_4_component_mapping = compressed ? ld_remap_component_mapping(remap)
                                              : gpu_default_shader_4_component_mapping;
    if (e.cube) {
        v.view_dimension = gpu_srv_dimension_texturecube;
        v.texture_cube.most_detailed_mip = 0;
        // All ones means every level the resource has, which matters because create_texture may
        // have made fewer than planned.
        v.texture_cube.mip_levels = 0xFFFFFFFFu;
    } else {
        v.view_dimension = gpu_srv_dimension_texture2d;
        v.texture2d.most_detailed_mip = 0;
        v.texture2d.mip_levels = 0xFFFFFFFFu;
    }
    g.device->create_shader_resource_view(e.texture, &v, slot);
}

// Takes the next unused table and fills it with copies of the named slots. An empty handle comes
// back when no table is left, so submission calls ld_binding_make_room first.
gpu_gpu_descriptor_handle ld_srv_table(const uint32_t slots[LD_TABLE_SIZE])
{
    ld_state& g = ld_g();
    if (g.srv_tables_used >= LD_SRV_TABLES || !g.device || !g.srv_heap || !g.srv_cpu_heap)
        return {};
    // Each call gets a fresh table, because draws already recorded still point at the earlier
    // ones.
    const uint32_t t = g.srv_tables_used++;
    gpu_cpu_descriptor_handle dst = g.srv_heap->get_cpu_descriptor_handle_for_heap_start();
    dst.ptr += size_t(t) * LD_TABLE_SIZE * g.srv_increment;
    const uint32_t dst_size = LD_TABLE_SIZE;
    gpu_cpu_descriptor_handle src[LD_TABLE_SIZE];
    uint32_t ones[LD_TABLE_SIZE];
    for (uint32_t i = 0; i < LD_TABLE_SIZE; ++i) {
        // A slot outside the CPU heap is replaced by the white texture's, so the whole table is
        // filled.
        src[i] = ld_srv_cpu(g, slots[i] < LD_SRV_CPU_HEAP ? slots[i] : LD_SRV_WHITE);
        ones[i] = 1;
    }
    // One destination range of LD_TABLE_SIZE descriptors is filled from as many source ranges of
    // one descriptor each, as the slots need not be neighbours.
    g.device->copy_descriptors(1, &dst, &dst_size, LD_TABLE_SIZE, src, ones, gpu_descriptor_heap_type_cbv_srv_uav);
    gpu_gpu_descriptor_handle h = g.srv_heap->get_gpu_descriptor_handle_for_heap_start();
    h.ptr += uint64_t(t) * LD_TABLE_SIZE * g.srv_increment;
    return h;
}

// Returns 0 when there is no pitch, no reader or no data, and leaves both outputs untouched then.
// On success *data is the reader's own pointer, which the caller must not free.
uint64_t ld_vertex_texture_hash(const rsx_dsp_vertex_texture& t, const uint8_t** data, uint32_t* pitch)
{
    const ld_state& g = ld_g();
    const uint32_t p = ld_vertex_texture_pitch(t);
    if (p == 0 || !g.guest_read)
        return 0;
    const uint8_t* src = g.guest_read(g.guest_read_ctx, t.in_main, t.offset, p * t.height);
    if (!src)
        return 0;
    if (data)
        *data = src;
    if (pitch)
        *pitch = p;
    return rsx_alt_fnv1a_bytes(src, size_t(p) * t.height, RSX_ALT_FNV_BASIS);
}

gpu_resource* ld_decode_vertex_texture(const rsx_dsp_vertex_texture& t, uint64_t* hash)
{
    ld_state& g = ld_g();
    const uint8_t* src = nullptr;
    uint32_t pitch = 0;
    const uint64_t h = ld_vertex_texture_hash(t, &src, &pitch);
    ld_vtex_format f;
    // Tests src and not the hash, since src stays null on each failed path of the hash function.
    if (!src || !ld_vtex_format_of(t.format, &f))
        return nullptr;
    const uint32_t row = t.width * f.texel_bytes;
    byte_buffer tight(size_t(row) * t.height);
    if (!tight.p)
        return nullptr;
    ld_vertex_texture_copy(src, pitch, t.width, t.height, f, tight.p);
    const ld_upload_level level{t.width, t.height, tight.p, row, t.height};
    gpu_resource* res = ld_create_texture_mipped(gpu_format(f.dxgi), &level, 1);
    if (!res)
        return nullptr;
    // create_texture leaves the resource in the pixel shader state, but vertex shaders read this
    // one, so it needs a second transition.
    gpu_resource_barrier b;
    b.transition = {res, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                    gpu_state_non_pixel_shader_resource};
    g.list->resource_barrier(1, &b);
    if (hash)
        *hash = h;
    return res;
}

// Takes the format from the slot's entry in vertex_textures, so that entry must be filled and
// counted before the call; otherwise no view is written.
void ld_write_vertex_texture_srv(uint32_t slot, gpu_resource* res)
{
    ld_state& g = ld_g();
    ld_vtex_format f;
    if (!g.device || !g.srv_cpu_heap || slot >= g.vertex_texture_count || slot >= LD_VERTEX_TEXTURES ||
        !ld_vtex_format_of(g.vertex_textures[slot].format, &f))
        return;
    gpu_shader_resource_view_desc v;
    v.format = gpu_format(f.dxgi);
    v.view_dimension = gpu_srv_dimension_texture2d;
    v.texture2d.mip_levels = 1;
    g.device->create_shader_resource_view(res, &v, ld_srv_cpu(g, LD_SRV_VERTEX_TEXTURE + slot));
}
