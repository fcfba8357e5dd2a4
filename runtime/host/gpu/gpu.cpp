// The executor-independent part of the graphics layer: executor choice, blobs,
// format facts, copyable footprints, root-signature serialization and the
// shader container reader.
#include "runtime/host/gpu/gpu.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Asked by gpu_enable_debug_layer: whether the Vulkan validation layer is installed.
bool gpu_vk_validation_layer_available();

namespace {

// Process-wide settings kept in atomics, so one thread may set them while another reads. The
// executor is held as an int and cast back to the enum on each read.
struct gpu_state {
    std::atomic<int> executor{int(gpu_executor::vulkan)};
    std::atomic<bool> debug_layer{false};
};
gpu_state s_gpu;

// Owns its bytes, which the destructor gives to std::free, so they must come from malloc or calloc
// and not from new. A name given to a blob is dropped.
struct blob_impl final : gpu_ref_counted<gpu_blob> {
    size_t size = 0;
    unsigned char* bytes = nullptr;
    ~blob_impl() override { std::free(bytes); }
    void set_name(const char*) override {}
    void* get_buffer_pointer() override { return bytes; }
    size_t get_buffer_size() override { return size; }
};

// Indexed by format number; block_bytes 0 marks a format this layer does not offer.
struct format_entry {
    gpu_format format;
    gpu_format_info info;
};
// gpu_format_get_info searches these rows by their format field, so their order is free. The
// numbers are bytes per block, block width, block height and planes: an uncompressed format is a
// 1x1 block, while bc1 packs 4x4 texels into 8 bytes. For two-plane formats the byte count covers
// both planes, and gpu_copyable_footprints replaces it with a size per plane.
constexpr format_entry k_formats[] = {
    {gpu_format_r32g32b32a32_float, {16, 1, 1, 1, false}},
    {gpu_format_r32g32b32_float, {12, 1, 1, 1, false}},
    {gpu_format_r16g16b16a16_float, {8, 1, 1, 1, false}},
    {gpu_format_r32g8x24_typeless, {8, 1, 1, 2, true}},
    {gpu_format_d32_float_s8x24_uint, {8, 1, 1, 2, true}},
    {gpu_format_r32_float_x8x24_typeless, {8, 1, 1, 1, false}},
    {gpu_format_r32g32_float, {8, 1, 1, 1, false}},
    {gpu_format_r16g16_float, {4, 1, 1, 1, false}},
    {gpu_format_r16g16_unorm, {4, 1, 1, 1, false}},
    {gpu_format_r32_float, {4, 1, 1, 1, false}},
    {gpu_format_r32_uint, {4, 1, 1, 1, false}},
    {gpu_format_r24g8_typeless, {4, 1, 1, 2, true}},
    {gpu_format_d24_unorm_s8_uint, {4, 1, 1, 2, true}},
    {gpu_format_r24_unorm_x8_typeless, {4, 1, 1, 1, false}},
    {gpu_format_x24_typeless_g8_uint, {4, 1, 1, 1, false}},
    {gpu_format_r8g8_unorm, {2, 1, 1, 1, false}},
    {gpu_format_r16_unorm, {2, 1, 1, 1, false}},
    {gpu_format_r8_unorm, {1, 1, 1, 1, false}},
    {gpu_format_bc1_unorm, {8, 4, 4, 1, false}},
    {gpu_format_bc2_unorm, {16, 4, 4, 1, false}},
    {gpu_format_bc3_unorm, {16, 4, 4, 1, false}},
    {gpu_format_r8g8b8a8_unorm, {4, 1, 1, 1, false}},
    {gpu_format_b8g8r8a8_unorm, {4, 1, 1, 1, false}},
    {gpu_format_bc7_unorm, {16, 4, 4, 1, false}},
};

// Rounds up by division, so `a` need not be a power of two but must not be 0. align_up(300, 256)
// is 555 / 256 * 256 = 512, and a value already on a multiple stays put.
uint64_t align_up(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

// Serialized root signature: a header, then fixed-size records.
constexpr uint32_t k_rs_magic = 0x31535247;   // "GRS1"
// The records follow in the order parameters, ranges, static samplers, and the counts here are
// what locates each group. Every field is a uint32_t, so the structs have no padding and are
// copied whole in host byte order. The blob carries no layout version besides the magic, so the
// serializer and deserializer must change together.
struct rs_header {
    uint32_t magic, num_params, num_ranges, num_static, flags;
};
// One record serves every parameter type: tables use first_range and num_ranges, constants use reg
// and count, a constant buffer only reg. Unused fields are written as 0, and so is space, because
// the serializer accepts nothing but space 0.
struct rs_param {
    uint32_t type, visibility, reg, space, count, first_range, num_ranges;
};
struct rs_range {
    uint32_t type, count, reg, space, offset;
};

// Gives the same failure code whatever happens to the text, so callers can return its result
// directly. Messages are cut to 255 characters plus the terminator, and if the blob cannot be
// made, *error stays null. `error` itself may be null.
gpu_result error_blob(gpu_blob** error, const char* fmt, ...)
{
    if (error) {
        char text[256];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        size_t n = strlen(text) + 1;
        if (gpu_succeeded(gpu_create_blob(n, error)))
            memcpy((*error)->get_buffer_pointer(), text, n);
    }
    return gpu_e_invalidarg;
}

// Register kinds for the overlap check.
enum { kind_cbv, kind_srv, kind_sampler, kind_count };
// Registers 0 to 255 can be declared; this also sizes the table of taken registers.
constexpr uint32_t k_max_register = 256;

// Must run before `take` in the serializer, which treats whatever is neither all nor vertex as
// pixel.
bool visibility_ok(uint32_t v)
{
    return v == gpu_shader_visibility_all || v == gpu_shader_visibility_vertex || v == gpu_shader_visibility_pixel;
}

}  // namespace

// Takes effect for factories created afterwards, since gpu_create_factory reads the setting at
// each call.
void gpu_set_executor(gpu_executor e)
{
    s_gpu.executor.store(int(e));
}
gpu_executor gpu_get_executor()
{
    return gpu_executor(s_gpu.executor.load());
}

gpu_result gpu_create_factory(gpu_factory** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    return gpu_get_executor() == gpu_executor::trace ? gpu_trace_create_factory(out) : gpu_vk_create_factory(out);
}

// Choose the executor first: the check looks at the one set at the time of this call. Only Vulkan
// depends on an installed layer, and a refusal leaves the flag as it was.
gpu_result gpu_enable_debug_layer()
{
    if (gpu_get_executor() == gpu_executor::vulkan && !gpu_vk_validation_layer_available())
        return gpu_e_nointerface;
    s_gpu.debug_layer.store(true);
    return gpu_ok;
}

bool gpu_debug_layer_enabled()
{
    return s_gpu.debug_layer.load();
}

// With an adapter the call goes straight to it. Without one, a temporary factory supplies adapter
// 0, and both are released before returning whether or not the device was made, so the device has
// to keep alive whatever it needs from them.
gpu_result gpu_create_device(gpu_adapter* adapter, gpu_feature_level level, gpu_device** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    if (adapter)
        return adapter->create_device(level, out);
    gpu_factory* factory = nullptr;
    gpu_result r = gpu_create_factory(&factory);
    if (gpu_failed(r))
        return r;
    gpu_adapter* first = nullptr;
    r = factory->enum_adapters(0, &first);
    // `first` is used and released only when the enumeration succeeded; otherwise its error
    // becomes the result.
    if (gpu_succeeded(r)) {
        r = first->create_device(level, out);
        first->release();
    }
    factory->release();
    return r;
}

// Checks the arguments and clears the answer, but fills in no figures. The answer is zeroed even
// when the node or the segment group is refused.
gpu_result gpu_check_video_memory_query(uint32_t node_index, gpu_memory_segment_group group,
                                        gpu_query_video_memory_info* out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = {};
    return node_index == 0 && group <= gpu_memory_segment_group_non_local ? gpu_ok : gpu_e_invalidarg;
}

gpu_result gpu_create_blob(size_t size, gpu_blob** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    auto* b = new (std::nothrow) blob_impl;
    if (!b)
        return gpu_e_outofmemory;
    // calloc(0) may return null, which would look like a failed allocation, so an empty blob still
    // gets one byte while its reported size stays 0. The contents start zeroed.
    b->bytes = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
    if (!b->bytes) {
        // No reference has been handed out yet, so the object can be deleted directly; its
        // destructor then frees a null pointer, which does nothing.
        delete b;
        return gpu_e_outofmemory;
    }
    b->size = size;
    *out = b;
    return gpu_ok;
}

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed. Null means the format is not offered.
const gpu_format_info* gpu_format_get_info(gpu_format f)
{
    for (const format_entry& e : k_formats)
        if (e.format == f)
            return &e.info;
    return nullptr;
}

// Lays subresources [first, first + count) out one after another in a linear buffer. Each output
// array may be null, and otherwise must hold `count` entries. There is no error code: failure
// shows as all-ones values in every output.
void gpu_copyable_footprints(const gpu_resource_desc& desc, uint32_t first, uint32_t count, uint64_t base_offset,
                             gpu_placed_subresource_footprint* layouts, uint32_t* num_rows, uint64_t* row_size_in_bytes,
                             uint64_t* total_bytes)
{
    auto fail = [&] {
        for (uint32_t i = 0; i < count; i++) {
            if (layouts) {
                layouts[i].offset = ~0ull;
                layouts[i].footprint = {gpu_format(~0u), ~0u, ~0u, ~0u, ~0u};
            }
            if (num_rows)
                num_rows[i] = ~0u;
            if (row_size_in_bytes)
                row_size_in_bytes[i] = ~0ull;
        }
        if (total_bytes)
            *total_bytes = ~0ull;
    };
    if (desc.dimension == gpu_resource_dimension_buffer) {
        // A buffer has a single subresource, number 0. Asking for none is valid and gives a total
        // of 0.
        if (first != 0 || count > 1)
            return fail();
        if (count == 1) {
            if (layouts) {
                // Unlike a texture's, a buffer's base offset is used as given, without aligning
                // it.
                layouts[0].offset = base_offset;
                layouts[0].footprint = {gpu_format_unknown, uint32_t(desc.width), 1, 1,
                                        uint32_t(align_up(desc.width, gpu_texture_data_pitch_alignment))};
            }
            if (num_rows)
                num_rows[0] = 1;
            if (row_size_in_bytes)
                row_size_in_bytes[0] = desc.width;
        }
        if (total_bytes)
            *total_bytes = count ? desc.width : 0;
        return;
    }
    const gpu_format_info* fi = gpu_format_get_info(desc.format);
    if (desc.dimension != gpu_resource_dimension_texture2d || !fi || desc.width == 0 || desc.height == 0)
        return fail();
    uint32_t width = uint32_t(desc.width);
    uint32_t mips = desc.mip_levels;
    // The full chain has as many levels as the larger side has bits: 300x200 gives 9, since 300
    // needs 9 bits, with widths 300, 150, 75, 37, 18, 9, 4, 2, 1.
    if (mips == 0) {   // the full chain
        uint32_t m = width > desc.height ? width : desc.height;
        while (m) {
            mips++;
            m >>= 1;
        }
    }
    uint32_t slices = desc.depth_or_array_size ? desc.depth_or_array_size : 1;
    uint64_t subresources = uint64_t(mips) * slices * fi->planes;
    // The sum is made in 64 bits, so a large `first` plus `count` cannot wrap around and pass.
    if (uint64_t(first) + count > subresources)
        return fail();

    uint64_t offset = align_up(base_offset, gpu_texture_data_placement_alignment);
    // The total is counted from the aligned start, so the gap between base_offset and the first
    // subresource is left out of it.
    uint64_t start = offset, end = offset;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t sub = first + i;
        // Subresources are numbered by mip first, then array slice, then plane. With 3 mips and 2
        // slices, number 7 is mip 7 % 3 = 1 of plane 7 / 6 = 1. The slice is not worked out
        // because it does not change the size.
        uint32_t mip = sub % mips;
        uint32_t plane = sub / (mips * slices);
        // Small levels stop at one texel: a width of 5 at mip 3 shifts down to 0 and becomes 1.
        uint32_t w = width >> mip ? width >> mip : 1;
        uint32_t h = desc.height >> mip ? desc.height >> mip : 1;
        uint32_t bytes = fi->block_bytes;
        if (fi->planes == 2)
            bytes = plane == 0 ? 4 : 1;   // depth plane as 32-bit words, stencil as bytes
        // A partly covered block still takes its full space. A bc1 level 5 texels wide needs (5 +
        // 3) / 4 = 2 blocks, so a row is 16 bytes and the footprint reports a width of 8.
        uint32_t blocks_x = (w + fi->block_width - 1) / fi->block_width;
        uint32_t blocks_y = (h + fi->block_height - 1) / fi->block_height;
        uint64_t row_size = uint64_t(blocks_x) * bytes;
        uint32_t pitch = uint32_t(align_up(row_size, gpu_texture_data_pitch_alignment));
        offset = align_up(offset, gpu_texture_data_placement_alignment);
        if (layouts) {
            layouts[i].offset = offset;
            layouts[i].footprint = {desc.format, blocks_x * fi->block_width, blocks_y * fi->block_height, 1, pitch};
        }
        if (num_rows)
            num_rows[i] = blocks_y;
        if (row_size_in_bytes)
            row_size_in_bytes[i] = row_size;
        // The last row counts without its pitch padding, while the next subresource starts after
        // full rows. If the pitch were 256, two rows of 16 bytes would end at offset + 272, and
        // the following one would be placed from offset + 512.
        end = offset + uint64_t(pitch) * (blocks_y - 1) + row_size;
        offset += uint64_t(pitch) * blocks_y;
    }
    if (total_bytes)
        *total_bytes = count ? end - start : 0;
}

// Validates the whole description before allocating anything, so *out stays null on every failure.
// The limits on parameters, static samplers and ranges match those gpu_deserialize_root_signature
// enforces; raising one here alone would produce blobs that it refuses.
gpu_result gpu_serialize_root_signature(const gpu_root_signature_desc& desc, gpu_root_signature_version version,
                                        gpu_blob** out, gpu_blob** error)
{
    if (error)
        *error = nullptr;
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    if (version != gpu_root_signature_version_1)
        return error_blob(error, "root signature version %u is not offered", version);
    if (desc.num_parameters > 64 || (desc.num_parameters && !desc.parameters))
        return error_blob(error, "root signature: %u parameters (at most 64)", desc.num_parameters);
    if (desc.num_static_samplers > 16 || (desc.num_static_samplers && !desc.static_samplers))
        return error_blob(error, "root signature: %u static samplers (at most 16)", desc.num_static_samplers);

    // Registers taken per kind and visibility (all, vertex, pixel) for the overlap check.
    static thread_local uint8_t used[kind_count][3][k_max_register];
    // The table outlives the call on its thread, so without this reset the registers of an earlier
    // signature would be reported as overlaps.
    memset(used, 0, sizeof used);
    // Claims registers [reg, reg + n) of one kind. A failure can leave some of them marked, which
    // does no harm because each caller then abandons the serialization.
    auto take = [&](int kind, uint32_t vis, uint32_t reg, uint32_t n, uint32_t space) -> bool {
        // Testing reg first keeps the subtraction from wrapping. For reg 250 and n 10, only 6
        // registers are left, so the range is refused.
        if (space != 0 || reg >= k_max_register || n > k_max_register - reg)
            return false;
        int v = vis == gpu_shader_visibility_all ? 0 : vis == gpu_shader_visibility_vertex ? 1 : 2;
        for (uint32_t r = reg; r < reg + n; r++) {
            // Vertex and pixel may each use the same register number, but visibility "all" clashes
            // with both. Once b0 is taken for vertex, b0 for pixel is still accepted, while b0 for
            // all is refused.
            if (used[kind][v][r] || used[kind][0][r] || (v == 0 && (used[kind][1][r] || used[kind][2][r])))
                return false;
            used[kind][v][r] = 1;
        }
        return true;
    };

    uint32_t cost = 0, num_ranges = 0;
    for (uint32_t i = 0; i < desc.num_parameters; i++) {
        const gpu_root_parameter& p = desc.parameters[i];
        if (!visibility_ok(p.shader_visibility))
            return error_blob(error, "root parameter %u: shader visibility %u is not offered", i, p.shader_visibility);
        switch (p.parameter_type) {
        case gpu_root_parameter_type_descriptor_table: {
            const gpu_root_descriptor_table& t = p.descriptor_table;
            if (t.num_descriptor_ranges == 0 || !t.descriptor_ranges)
                return error_blob(error, "root parameter %u: a descriptor table without ranges", i);
            // The first range decides whether this is a sampler table, and the others must agree.
            // Samplers and shader resources are tracked as separate kinds, so s0 and t0 can
            // coexist.
            bool samplers = t.descriptor_ranges[0].range_type == gpu_descriptor_range_type_sampler;
            for (uint32_t k = 0; k < t.num_descriptor_ranges; k++) {
                const gpu_descriptor_range& r = t.descriptor_ranges[k];
                if (r.range_type != gpu_descriptor_range_type_srv && r.range_type != gpu_descriptor_range_type_sampler)
                    return error_blob(error, "root parameter %u range %u: range type %u is not offered", i, k,
                                      r.range_type);
                if ((r.range_type == gpu_descriptor_range_type_sampler) != samplers)
                    return error_blob(error,
                                      "root parameter %u: a descriptor table mixes samplers with other descriptors", i);
                // All ones is the count that stands for an unbounded range in Direct3D 12 root
                // signatures; here each range needs a definite size.
                if (r.num_descriptors == 0 || r.num_descriptors == 0xFFFFFFFFu)
                    return error_blob(error, "root parameter %u range %u: unbounded or empty range", i, k);
                if (!take(samplers ? kind_sampler : kind_srv, p.shader_visibility, r.base_shader_register,
                          r.num_descriptors, r.register_space))
                    return error_blob(error, "root parameter %u range %u: registers overlap, or lie outside space 0", i,
                                      k);
            }
            num_ranges += t.num_descriptor_ranges;
            cost += 1;
            break;
        }
        case gpu_root_parameter_type_32bit_constants:
            if (p.constants.num_32bit_values == 0)
                return error_blob(error, "root parameter %u: no constants", i);
            if (!take(kind_cbv, p.shader_visibility, p.constants.shader_register, 1, p.constants.register_space))
                return error_blob(error, "root parameter %u: register b%u overlaps, or lies outside space 0", i,
                                  p.constants.shader_register);
            cost += p.constants.num_32bit_values;
            break;
        case gpu_root_parameter_type_cbv:
            if (!take(kind_cbv, p.shader_visibility, p.descriptor.shader_register, 1, p.descriptor.register_space))
                return error_blob(error, "root parameter %u: register b%u overlaps, or lies outside space 0", i,
                                  p.descriptor.shader_register);
            cost += 2;
            break;
        default:
            return error_blob(error, "root parameter %u: parameter type %u is not offered", i, p.parameter_type);
        }
    }
    // A table costs 1, a constant buffer 2 and each 32-bit constant 1. Two tables, one constant
    // buffer and 16 constants come to 2 + 2 + 16 = 20.
    if (cost > 64)
        return error_blob(error, "root signature costs %u DWORDs (at most 64)", cost);
    if (num_ranges > 256)
        return error_blob(error, "root signature: %u descriptor ranges (at most 256)", num_ranges);
    for (uint32_t i = 0; i < desc.num_static_samplers; i++) {
        const gpu_static_sampler_desc& s = desc.static_samplers[i];
        if (!visibility_ok(s.shader_visibility))
            return error_blob(error, "static sampler %u: shader visibility %u is not offered", i, s.shader_visibility);
        // Static samplers claim from the same sampler registers as the tables above, so a clash
        // between the two is caught here. They add nothing to the cost.
        if (!take(kind_sampler, s.shader_visibility, s.shader_register, 1, s.register_space))
            return error_blob(error, "static sampler %u: register s%u overlaps, or lies outside space 0", i,
                              s.shader_register);
    }

    // This is exactly what the copies below write; a new record or field must be counted here too,
    // or they would run past the blob.
    size_t size = sizeof(rs_header) + desc.num_parameters * sizeof(rs_param) + num_ranges * sizeof(rs_range) +
                  desc.num_static_samplers * sizeof(gpu_static_sampler_desc);
    gpu_blob* blob = nullptr;
    gpu_result r = gpu_create_blob(size, &blob);
    if (gpu_failed(r))
        return r;
    auto* p = static_cast<unsigned char*>(blob->get_buffer_pointer());
    rs_header h{k_rs_magic, desc.num_parameters, num_ranges, desc.num_static_samplers, desc.flags};
    memcpy(p, &h, sizeof h);
    p += sizeof h;
    uint32_t range_at = 0;
    for (uint32_t i = 0; i < desc.num_parameters; i++) {
        const gpu_root_parameter& q = desc.parameters[i];
        rs_param rp{q.parameter_type, q.shader_visibility, 0, 0, 0, 0, 0};
        if (q.parameter_type == gpu_root_parameter_type_descriptor_table) {
            // Ranges are stored in one list shared by all tables, and each table records where its
            // part begins. Tables of 2 and 3 ranges get first_range 0 and 2.
            rp.first_range = range_at;
            rp.num_ranges = q.descriptor_table.num_descriptor_ranges;
            range_at += rp.num_ranges;
        } else if (q.parameter_type == gpu_root_parameter_type_32bit_constants) {
            rp.reg = q.constants.shader_register;
            rp.count = q.constants.num_32bit_values;
        } else {
            rp.reg = q.descriptor.shader_register;
        }
        memcpy(p, &rp, sizeof rp);
        p += sizeof rp;
    }
    // This pass must visit the tables in the same order as the one above, or the first_range
    // values would point at another table's ranges.
    for (uint32_t i = 0; i < desc.num_parameters; i++) {
        const gpu_root_parameter& q = desc.parameters[i];
        if (q.parameter_type != gpu_root_parameter_type_descriptor_table)
            continue;
        for (uint32_t k = 0; k < q.descriptor_table.num_descriptor_ranges; k++) {
            const gpu_descriptor_range& d = q.descriptor_table.descriptor_ranges[k];
            rs_range rr{d.range_type, d.num_descriptors, d.base_shader_register, d.register_space,
                        d.offset_in_descriptors_from_table_start};
            memcpy(p, &rr, sizeof rr);
            p += sizeof rr;
        }
    }
    // The array may be null when the count is 0, and memcpy must not be given a null pointer even
    // for zero bytes. The samplers are copied as raw structs, so their layout is part of the blob
    // format.
    if (desc.num_static_samplers)
        memcpy(p, desc.static_samplers, desc.num_static_samplers * sizeof(gpu_static_sampler_desc));
    *out = blob;
    return gpu_ok;
}

// Rebuilds a description from a serialized blob, or returns null for a bad one. The result is
// allocated with new and copies everything it needs, so the blob may be released afterwards.
gpu_root_signature_layout* gpu_deserialize_root_signature(const void* data, size_t size)
{
    rs_header h;
    if (!data || size < sizeof h)
        return nullptr;
    memcpy(&h, data, sizeof h);
    // The counts are limited before they are used for sizes or as loop bounds over the layout's
    // arrays.
    if (h.magic != k_rs_magic || h.num_params > 64 || h.num_ranges > 256 || h.num_static > 16)
        return nullptr;
    size_t need = sizeof h + h.num_params * sizeof(rs_param) + h.num_ranges * sizeof(rs_range) +
                  h.num_static * sizeof(gpu_static_sampler_desc);
    // A blob longer than needed is accepted and its tail ignored.
    if (size < need)
        return nullptr;
    auto* l = new (std::nothrow) gpu_root_signature_layout;
    if (!l)
        return nullptr;
    const auto* p = static_cast<const unsigned char*>(data) + sizeof h;
    const auto* ranges = p + h.num_params * sizeof(rs_param);
    // Records are copied out with memcpy because the input pointer may have any alignment.
    for (uint32_t i = 0; i < h.num_ranges; i++) {
        rs_range rr;
        memcpy(&rr, ranges + i * sizeof rr, sizeof rr);
        l->ranges[i] = {gpu_descriptor_range_type(rr.type), rr.count, rr.reg, rr.space, rr.offset};
    }
    for (uint32_t i = 0; i < h.num_params; i++) {
        rs_param rp;
        memcpy(&rp, p + i * sizeof rp, sizeof rp);
        gpu_root_parameter& q = l->params[i];
        q = {};
        q.parameter_type = gpu_root_parameter_type(rp.type);
        q.shader_visibility = gpu_shader_visibility(rp.visibility);
        if (q.parameter_type == gpu_root_parameter_type_descriptor_table) {
            // Comparing first_range first keeps the subtraction from wrapping. Of 5 ranges, a
            // table starting at 2 may have 3 but not 4.
            if (rp.first_range > h.num_ranges || rp.num_ranges > h.num_ranges - rp.first_range) {
                delete l;
                return nullptr;
            }
            // The table points into the layout's own range array, so a plain copy of the layout
            // would still refer to the original.
            q.descriptor_table = {rp.num_ranges, l->ranges + rp.first_range};
        } else if (q.parameter_type == gpu_root_parameter_type_32bit_constants) {
            // Register space is set to 0, the only one the serializer lets through.
            q.constants = {rp.reg, 0, rp.count};
        } else {
            q.descriptor = {rp.reg, 0};
        }
    }
    memcpy(l->static_samplers, ranges + h.num_ranges * sizeof(rs_range),
           h.num_static * sizeof(gpu_static_sampler_desc));
    // The description also points at arrays inside this same allocation, so it is usable only
    // while the layout lives.
    l->desc = {h.num_params, l->params, h.num_static, l->static_samplers, h.flags};
    return l;
}

// Finds the first chunk with a given tag in a DXBC container: the chunk count is at byte 28, a
// table of 32-bit offsets starts at byte 32, and each chunk is a 4-byte tag, a 4-byte length and
// its data. `data` and `length` may be null and are left untouched when nothing is found.
bool gpu_shader_find_chunk(const void* code, size_t size, const char tag[4], const uint8_t** data, uint32_t* length)
{
    const auto* b = static_cast<const uint8_t*>(code);
    if (!b || size < 32 || memcmp(b, "DXBC", 4) != 0)
        return false;
    // Reads through memcpy, since chunk offsets need not be multiples of 4. Callers check the
    // range beforehand.
    auto u32 = [&](size_t at) {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    };
    uint32_t chunks = u32(28);
    // The 4ull makes the table size a 64-bit sum, so a huge chunk count cannot wrap to a small
    // one.
    if (chunks == 0 || size < 32 + 4ull * chunks)
        return false;
    for (uint32_t i = 0; i < chunks; i++) {
        // Offset and length are widened to 64 bits so the sums below cannot overflow. A chunk at
        // 100 with 20 data bytes needs a container of at least 128 bytes.
        uint64_t o = u32(32 + 4 * i);
        if (size < o + 8)
            return false;
        uint64_t len = u32(o + 4);
        // A chunk that runs past the end stops the search, even if a later one would match; chunks
        // after a match are not looked at.
        if (o + 8 + len > size)
            return false;
        if (memcmp(b + o, tag, 4) == 0) {
            // The result points into the caller's buffer, just past the tag and length, and is
            // valid only as long as that buffer is.
            if (data)
                *data = b + o + 8;
            if (length)
                *length = uint32_t(len);
            return true;
        }
    }
    return false;
}

HOST_STATE_NONE(gpu, "the executor and the debug layer are chosen once at start-up, by the launcher or a suite's set-up; the root-signature check's scratch is per thread");
