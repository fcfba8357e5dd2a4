// The draw engine's back end over the graphics layer. Every handle names one
// entry of the context's table (handle = index + 1); released entries are
// reused. State the engine sets (targets, pipeline, constants, textures,
// viewport ...) is only remembered and applied whole at each draw, so a
// submission in the middle of a frame (a full ring, a read-back) loses
// nothing.
#include "runtime/rsx_alt/rsx_engine_gpu.h"

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"
#include "runtime/rsx_shaders/rsx_bmp.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "runtime/rsx_shaders/rsx_state_codes.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

HOST_STATE_NONE(rsx_engine_gpu, "every object lives behind its table's context");

namespace {

// Holds constants, vertices, indices and texture rows until the next submission. The first 256
// bytes are set aside for the default attribute.
constexpr uint64_t UPLOAD_RING_BYTES = 64ull << 20;
// Each draw takes VIEWS_PER_DRAW of these, 16 + 4 = 20, so about 1638 draws fit before a
// submission is forced.
constexpr uint32_t VIEW_RING = 32768;         // shader-visible views
constexpr uint32_t SAMPLER_HEAP = 2048;       // the layer's (and Direct3D's) limit
// Unlike the view and sampler heaps, the RTV and DSV heaps are not restarted at a submission. A
// slot belongs to one entry until free_entry returns it, so these numbers cap the live targets and
// depth buffers.
constexpr uint32_t RTV_HEAP = 4096;
constexpr uint32_t DSV_HEAP = 1024;
constexpr uint32_t PIXEL_UNITS = ENG_TEXTURE_UNITS;
constexpr uint32_t VERTEX_UNITS = ENG_VERTEX_TEXTURE_UNITS;
constexpr uint32_t VIEWS_PER_DRAW = PIXEL_UNITS + VERTEX_UNITS;
// 30 seconds in microseconds. When it runs out, the context is marked lost.
constexpr uint64_t GPU_WAIT_US = 30ull * 1000 * 1000;

// Root parameters of the draw signature.
enum : uint32_t {
    ROOT_VP_CONST = 0,     // b0, vertex
    ROOT_PS_CONST = 1,     // b1, pixel
    ROOT_PS_VIEWS = 2,     // t0..t15, pixel
    ROOT_PS_SAMPLERS = 3,  // s0..s15, pixel
    ROOT_VS_VIEWS = 4,     // t16..t19, vertex
    ROOT_VS_SAMPLERS = 5,  // s0..s3, vertex
    ROOT_PARAMS = 6,
};

// get compares this with the kind the caller expects, so a handle passed to the wrong slot
// function finds nothing.
enum class kind : uint8_t { free, texture, target, depth, view, pipeline };

// The desc holds pointers to the bytes of vs and ps and to elements in this same record. The
// record therefore lives on the heap at a fixed address, and both blobs must outlive the last call
// to pipeline_for.
struct pipeline_rec {
    gpu_blob* vs = nullptr;
    gpu_blob* ps = nullptr;
    gpu_graphics_pipeline_state_desc desc;
    gpu_input_element_desc elements[32];
    uint32_t element_count = 0;
    gpu_pipeline_state* pso[4] = {};   // by topology type (point 1, line 2, triangle 3)
    // Remembers a failed creation, so that later draws neither retry nor log it again.
    bool failed[4] = {};
};

// One slot of the handle table. Entries are copied when the table grows, so res and pipe are plain
// pointers with no destructor, and free_entry alone releases them.
struct entry {
    kind k = kind::free;
    gpu_resource* res = nullptr;
    gpu_format format = gpu_format_unknown;       // of the resource
    gpu_format srv_format = gpu_format_unknown;   // what a shader reads
    uint32_t mapping = gpu_default_shader_4_component_mapping;
    uint32_t width = 0, height = 0, levels = 1, faces = 1;
    uint32_t engine_format = 0;   // targets
    gpu_resource_states state = gpu_state_common;
    // ~0u means no descriptor slot is held; free_entry returns any other value to its free list.
    uint32_t rtv = ~0u, dsv = ~0u;
    uint32_t base = 0;        // views: the handle they look at
    uint32_t generation = 0;  // bumped on release, so a view of a released texture reads as none
    // The base's generation when the view was made. readable compares the two to notice that the
    // base's slot has since been reused.
    uint32_t base_generation = 0;
    std::vector<uint32_t> views;   // views made of this entry, released with it
    pipeline_rec* pipe = nullptr;
};

// The small passes: a full-screen triangle reading t0 (and t1) with Load.
enum pass_kind : uint32_t { PASS_DEPTH_FLOAT = 0, PASS_DEPTH_BYTES = 1, PASS_KINDS = 2 };

// Vertex ids 0, 1 and 2 give p = (0,0), (2,0), (0,2) and positions (-1,1), (3,1), (-1,-3). That
// one triangle covers the whole viewport without a vertex buffer.
const char PASS_VS[] = R"(float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 p = float2((id << 1) & 2, id & 2);
    return float4(p * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}
)";
// Indexed by pass_kind. The first shader copies depth into all four channels. In the second, depth
// 0x123456 with stencil 0x78 gives A = 0x12, R = 0x34, G = 0x56, B = 0x78, which is 0x12345678 as
// an ARGB word.
const char* const PASS_PS[PASS_KINDS] = {
    R"(Texture2D<float> depth_tex : register(t0);
float4 main(float4 pos : SV_Position) : SV_Target
{
    return saturate(depth_tex.Load(int3(int2(pos.xy), 0))).xxxx;
}
)",
    // The bytes of a D24S8 pixel as the guest reads them through an A8R8G8B8 texture.
    R"(Texture2D<float> depth_tex : register(t0);
Texture2D<uint2> stencil_tex : register(t1);
float4 main(float4 pos : SV_Position) : SV_Target
{
    int3 p = int3(int2(pos.xy), 0);
    uint d = uint(round(saturate(depth_tex.Load(p)) * 16777215.0));
    uint s = stencil_tex.Load(p).y;
    return float4(float((d >> 8) & 255), float(d & 255), float(s & 255), float(d >> 16)) / 255.0;
}
)",
};

// A sampler table already written to the heap and the bytes it was made from: the samplers, then
// the unit mask. The key has room for the pixel units; a vertex table uses a shorter part of it,
// and key_bytes keeps the two from matching each other.
struct sampler_table {
    uint8_t key[PIXEL_UNITS * sizeof(eng_sampler) + 4];
    uint32_t key_bytes;
    uint32_t index;
};

// All state behind one backend table. There is a single allocator and a single command list, and
// each submission is waited for, so the CPU does not touch ring memory the GPU is still reading.
struct eng_gpu {
    eng_gpu_options options;
    gpu_factory* factory = nullptr;
    gpu_device* device = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* allocator = nullptr;
    gpu_command_list* list = nullptr;
    gpu_fence* fence = nullptr;
    uint64_t fence_value = 0;
    host_event event;
    bool recording = false;   // the list holds work not yet submitted
    bool lost = false;        // a wait failed: no more submissions

    gpu_root_signature* root = nullptr;
    gpu_root_signature* pass_root = nullptr;
    gpu_blob* pass_vs = nullptr;
    gpu_blob* pass_ps[PASS_KINDS] = {};
    struct pass_pso {
        uint32_t kind;
        gpu_format format;
        gpu_pipeline_state* pso;
    };
    // Also holds failed pipelines, with a null pso.
    std::vector<pass_pso> pass_psos;

    gpu_descriptor_heap* views = nullptr;
    gpu_descriptor_heap* samplers = nullptr;
    gpu_descriptor_heap* rtvs = nullptr;
    gpu_descriptor_heap* dsvs = nullptr;
    uint32_t view_inc = 0, sampler_inc = 0, rtv_inc = 0, dsv_inc = 0;
    // Next free descriptor in the view heap. It restarts at 0 with each submission, and
    // sampler_next does the same.
    uint32_t view_next = 0;
    uint32_t sampler_next = 0;
    std::vector<sampler_table> sampler_tables;
    std::vector<uint32_t> free_rtvs, free_dsvs;

    gpu_resource* upload = nullptr;
    // The ring stays mapped from open_device to close_device.
    uint8_t* upload_map = nullptr;
    gpu_gpu_virtual_address upload_va = 0;
    uint64_t upload_next = 0;
    gpu_gpu_virtual_address default_attr = 0;   // (0, 0, 0, 1) for inputs outside the layout

    gpu_resource* readback = nullptr;
    uint64_t readback_bytes = 0;
    // Handle of a texture entry that slot_depth_read keeps between calls and replaces when a
    // larger depth buffer comes along.
    uint32_t scratch_depth = 0;   // an R32F target for depth reads

    std::vector<entry> entries;
    std::vector<uint32_t> free_entries;

    // What the engine set for the next draw.
    uint32_t targets[4] = {};
    uint32_t target_count = 0;
    uint32_t depth = 0;
    uint32_t pipeline = 0;
    // Sized once and not resized by the slots, since slot_draw copies ENG_VERTEX_CONSTANT_BYTES
    // out of it at each draw.
    std::vector<uint8_t> vp_const = std::vector<uint8_t>(ENG_VERTEX_CONSTANT_BYTES);
    std::vector<uint8_t> ps_const;
    uint32_t textures[PIXEL_UNITS] = {};
    eng_sampler samplers_set[PIXEL_UNITS] = {};
    uint32_t texture_mask = 0;
    uint32_t vtextures[VERTEX_UNITS] = {};
    eng_sampler vsamplers_set[VERTEX_UNITS] = {};
    uint32_t vtexture_mask = 0;
    gpu_viewport viewport;
    gpu_rect scissor;
    uint32_t stencil_ref = 0;
    float blend_color[4] = {0, 0, 0, 0};

    uint64_t presents = 0;
    // The last presented image as tightly packed RGBA8, kept for rsx_engine_gpu_presented.
    std::vector<uint8_t> presented;
    uint32_t presented_w = 0, presented_h = 0;
};

template <class T>
void release(T*& o)
{
    // Null is accepted and the pointer is cleared afterwards, so cleanup code can run over objects
    // that were never made.
    if (o)
        o->release();
    o = nullptr;
}

eng_gpu* ctx_of(void* c)
{
    return static_cast<eng_gpu*>(c);
}

uint64_t align_up(uint64_t v, uint64_t a)
{
    // Works for any nonzero a, not just powers of two: 300 aligned to 256 gives 512.
    return (v + a - 1) / a * a;
}

// ---- Submission --------------------------------------------------------------------------

bool wait_fence(eng_gpu& g)
{
    // The signal is queued behind the work submitted so far, so reaching the new value means that
    // work is done.
    if (gpu_failed(g.queue->signal(g.fence, ++g.fence_value)))
        return false;
    if (g.fence->get_completed_value() >= g.fence_value)
        return true;
    // The event is needed only when the GPU has not caught up yet. The wait has a time limit, and
    // running into it returns false like any other failure.
    host_event_init(&g.event, false, false);
    if (gpu_failed(g.fence->set_event_on_completion(g.fence_value, &g.event)))
        return false;
    return host_event_wait(&g.event, int64_t(GPU_WAIT_US));
}

// Submits what was recorded and waits until the GPU is done with it; the rings
// start over afterwards.
bool submit_and_wait(eng_gpu& g)
{
    if (g.lost)
        return false;
    if (g.recording) {
        // A list that cannot be closed cannot be submitted, so the context is given up and later
        // calls return at the top.
        if (gpu_failed(g.list->close())) {
            g.lost = true;
            return false;
        }
        g.queue->execute_command_lists(1, &g.list);
    }
    // The fence is waited for even when nothing was recorded.
    if (!wait_fence(g)) {
        host_log(rsx_alt_log_engine_gpu, "the GPU did not finish its work; the back end stops drawing\n");
        g.lost = true;
        return false;
    }
    // The allocator's memory may be reset only when the GPU has finished with it, hence after the
    // wait. The reset list has no bound state left, which is why slot_draw binds everything for
    // each draw.
    if (g.recording) {
        g.allocator->reset();
        g.list->reset(g.allocator, nullptr);
        g.recording = false;
    }
    g.upload_next = 256;   // the default attribute stays at 0
    // Ring positions handed out before this point are invalid from here on. Code that allocates
    // several pieces for one draw must have made room for all of them first.
    g.view_next = 0;
    g.sampler_next = 0;
    g.sampler_tables.clear();
    return true;
}

gpu_command_list* rec(eng_gpu& g)
{
    // Commands must be recorded through here. Without the flag, submit_and_wait would neither
    // execute nor reset the list.
    g.recording = true;
    return g.list;
}

// Room for `bytes` in the upload ring, aligned; null when the ring cannot hold it.
uint8_t* upload_alloc(eng_gpu& g, uint64_t bytes, uint64_t alignment, uint64_t* offset)
{
    // Requests larger than the ring without its reserved first 256 bytes are refused at once,
    // since waiting would not make room for them.
    if (g.lost || bytes > UPLOAD_RING_BYTES - 256)
        return nullptr;
    uint64_t at = align_up(g.upload_next, alignment);
    if (at + bytes > UPLOAD_RING_BYTES) {
        // A full ring is emptied by submitting and waiting. This also restarts the view and
        // sampler heaps, so the caller must not hold indices into them across this call.
        if (!submit_and_wait(g))
            return nullptr;
        at = align_up(g.upload_next, alignment);
    }
    g.upload_next = at + bytes;
    *offset = at;
    return g.upload_map + at;
}

void transition(eng_gpu& g, entry& e, gpu_resource_states to)
{
    // No barrier is recorded when the state already matches. e.state follows recording order, so
    // anything that changes a resource's state has to go through here.
    if (e.state == to || !e.res)
        return;
    gpu_resource_barrier b;
    b.transition = {e.res, gpu_resource_barrier_all_subresources, e.state, to};
    rec(g)->resource_barrier(1, &b);
    e.state = to;
}

gpu_cpu_descriptor_handle heap_at(gpu_descriptor_heap* h, uint32_t inc, uint32_t index)
{
    // The CPU handle is for writing descriptors and for naming render targets; heap_gpu_at gives
    // the address that shader tables are bound with.
    gpu_cpu_descriptor_handle c = h->get_cpu_descriptor_handle_for_heap_start();
    c.ptr += size_t(index) * inc;
    return c;
}

gpu_gpu_descriptor_handle heap_gpu_at(gpu_descriptor_heap* h, uint32_t inc, uint32_t index)
{
    gpu_gpu_descriptor_handle c = h->get_gpu_descriptor_handle_for_heap_start();
    c.ptr += uint64_t(index) * inc;
    return c;
}

// ---- Entries -------------------------------------------------------------------------------

uint32_t new_entry(eng_gpu& g, kind k)
{
    uint32_t i;
    // Reuses the most recently freed slot, or grows the table. Growth can move the entries, so an
    // entry pointer or reference taken before this call must be fetched again afterwards.
    if (!g.free_entries.empty()) {
        i = g.free_entries.back();
        g.free_entries.pop_back();
    } else {
        i = uint32_t(g.entries.size());
        g.entries.emplace_back();
    }
    entry& e = g.entries[i];
    // The generation survives the wipe. If it restarted at 0, a view of the slot's former occupant
    // could match the new one.
    const uint32_t gen = e.generation;
    e = entry{};
    e.generation = gen;
    e.k = k;
    // Handles start at 1, which leaves 0 free to mean "none".
    return i + 1;
}

entry* get(eng_gpu& g, uint32_t handle, kind k)
{
    // Returns null for 0, for a handle past the table and for an entry of another kind. The
    // pointer is good until the next new_entry.
    if (handle == 0 || handle > g.entries.size())
        return nullptr;
    entry& e = g.entries[handle - 1];
    return e.k == k ? &e : nullptr;
}

// A texture-like entry a shader may read: a texture, a target or a live view.
entry* readable(eng_gpu& g, uint32_t handle, uint32_t* mapping)
{
    if (handle == 0 || handle > g.entries.size())
        return nullptr;
    entry* e = &g.entries[handle - 1];
    *mapping = e->mapping;
    // A view has no resource of its own, so the base entry is returned, together with the view's
    // own mapping. The generation check rejects a base that was released and reused.
    if (e->k == kind::view) {
        entry* b = e->base && e->base <= g.entries.size() ? &g.entries[e->base - 1] : nullptr;
        if (!b || b->generation != e->base_generation || (b->k != kind::texture && b->k != kind::target))
            return nullptr;
        return b;
    }
    // Depth entries are refused. Their contents reach shaders through slot_depth_snapshot or
    // slot_depth_to_colour.
    return e->k == kind::texture || e->k == kind::target ? e : nullptr;
}

// Releases what an entry owns and puts its slot back on the free list. The handle must be valid,
// as the callers check. Freeing a view does not take it off its base's list; slot_texture_release
// does that first.
void free_entry(eng_gpu& g, uint32_t handle)
{
    entry& e = g.entries[handle - 1];
    // Views of this entry end with it. They own no resource or descriptor slot, so marking them
    // free and raising their generation is enough.
    for (uint32_t v : e.views)
        if (v && v <= g.entries.size() && g.entries[v - 1].k == kind::view) {
            g.entries[v - 1].k = kind::free;
            g.entries[v - 1].generation++;
            g.free_entries.push_back(v - 1);
        }
    e.views.clear();
    release(e.res);
    if (e.rtv != ~0u)
        g.free_rtvs.push_back(e.rtv);
    if (e.dsv != ~0u)
        g.free_dsvs.push_back(e.dsv);
    if (e.pipe) {
        for (gpu_pipeline_state*& p : e.pipe->pso)
            release(p);
        release(e.pipe->vs);
        release(e.pipe->ps);
        delete e.pipe;
        e.pipe = nullptr;
    }
    e.k = kind::free;
    e.generation++;
    // A freed entry must not keep its descriptor numbers, which may now belong to another entry.
    e.rtv = e.dsv = ~0u;
    g.free_entries.push_back(handle - 1);
}

// Creates a committed 2D texture in default memory, or returns null. The caller owns the result.
// Levels and layers are narrowed to 16 bits, which the callers' limits of 16 levels and 6 faces
// respect.
gpu_resource* create_texture(eng_gpu& g, uint32_t w, uint32_t h, uint32_t levels, uint32_t layers, gpu_format f,
                             gpu_resource_flags flags, gpu_resource_states state)
{
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = w;
    d.height = h;
    d.depth_or_array_size = uint16_t(layers);
    d.mip_levels = uint16_t(levels);
    d.format = f;
    d.flags = flags;
    gpu_resource* r = nullptr;
    if (gpu_failed(g.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, d, state, nullptr,
                                                      &r)))
        return nullptr;
    return r;
}

gpu_format target_format(uint32_t engine_format)
{
    // Codes other than 10, 11 and 12 fall back to RGBA8. slot_target_create stores such codes as 3
    // to match.
    switch (engine_format) {
    case 10: return gpu_format_r16g16b16a16_float;
    case 11: return gpu_format_r32_float;
    case 12: return gpu_format_r32g32b32a32_float;
    default: return gpu_format_r8g8b8a8_unorm;
    }
}

uint32_t texel_bytes(gpu_format f)
{
    const gpu_format_info* fi = gpu_format_get_info(f);
    // An unknown format counts as 4 bytes per texel. For block formats this is the size of a
    // block.
    return fi ? fi->block_bytes : 4;
}

// Copies rows of a box into subresource `sub` of a texture from the upload
// ring; `row_bytes` of source per row, `src_pitch` apart.
bool upload_box(eng_gpu& g, entry& e, uint32_t sub, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rows,
                const uint8_t* src, uint32_t src_pitch, uint32_t row_bytes, gpu_resource_states after)
{
    const gpu_format_info* fi = gpu_format_get_info(e.format);
    if (!fi || w == 0 || h == 0)
        return false;
    // The copy needs rows at an aligned pitch. With an alignment of 256, a row of 100 RGBA8 texels
    // is 400 bytes and takes up 512.
    const uint32_t pitch = uint32_t(align_up(row_bytes, gpu_texture_data_pitch_alignment));
    uint64_t off = 0;
    uint8_t* dst = upload_alloc(g, uint64_t(pitch) * rows, gpu_texture_data_placement_alignment, &off);
    if (!dst)
        return false;
    // Copied row by row because the source pitch and the aligned ring pitch usually differ.
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(dst + uint64_t(r) * pitch, src + uint64_t(r) * src_pitch, row_bytes);
    // Done only after the allocation succeeded, so a failed upload leaves the texture in the state
    // it had.
    transition(g, e, gpu_state_copy_dest);
    gpu_placed_subresource_footprint fp;
    fp.offset = off;
    // w and h count texels, while rows counts rows of blocks for compressed formats, so the two
    // may differ.
    fp.footprint = {e.format, w, h, 1, pitch};
    gpu_texture_copy_location from{g.upload, gpu_texture_copy_type_placed_footprint, fp, 0};
    gpu_texture_copy_location to{e.res, gpu_texture_copy_type_subresource_index, {}, sub};
    rec(g)->copy_texture_region(&to, x, y, 0, &from, nullptr);
    transition(g, e, after);
    return true;
}

// Reads a box of subresource 0 of a texture back: tightly packed rows of
// w x texel bytes into `out`.
bool read_box(eng_gpu& g, entry& e, uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<uint8_t>* out)
{
    // The box has to lie inside the texture; callers clip it first.
    if (g.lost || !e.res || w == 0 || h == 0 || x + w > e.width || y + h > e.height)
        return false;
    const uint32_t tb = texel_bytes(e.format);
    const uint32_t pitch = uint32_t(align_up(uint64_t(w) * tb, gpu_texture_data_pitch_alignment));
    const uint64_t bytes = uint64_t(pitch) * h;
    // The read-back buffer only grows, in steps of 1 MiB: a 1280x720 RGBA8 image needs 3,686,400
    // bytes and gets 4 MiB. The old buffer can go at once, because the copy into it was waited for
    // in the earlier call.
    if (bytes > g.readback_bytes) {
        release(g.readback);
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        d.width = align_up(bytes, 1 << 20);
        d.layout = gpu_texture_layout_row_major;
        if (gpu_failed(g.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, d,
                                                          gpu_state_copy_dest, nullptr, &g.readback))) {
            g.readback_bytes = 0;
            return false;
        }
        g.readback_bytes = d.width;
    }
    // The texture goes back to its former state after the copy, so a read-back in the middle of a
    // frame does not disturb the draws that follow.
    const gpu_resource_states was = e.state;
    transition(g, e, gpu_state_copy_source);
    gpu_placed_subresource_footprint fp;
    fp.footprint = {e.format, w, h, 1, pitch};
    gpu_texture_copy_location to{g.readback, gpu_texture_copy_type_placed_footprint, fp, 0};
    gpu_texture_copy_location from{e.res, gpu_texture_copy_type_subresource_index, {}, 0};
    const gpu_box box{x, y, 0, x + w, y + h, 1};
    rec(g)->copy_texture_region(&to, 0, 0, 0, &from, &box);
    transition(g, e, was);
    // The copy has to be finished before the buffer is mapped. This also submits the draws
    // recorded so far and restarts the rings.
    if (!submit_and_wait(g))
        return false;
    void* p = nullptr;
    if (gpu_failed(g.readback->map(0, nullptr, &p)) || !p)
        return false;
    out->resize(size_t(w) * tb * h);
    // Drops the padding at the end of each aligned row.
    for (uint32_t r = 0; r < h; ++r)
        memcpy(out->data() + size_t(r) * w * tb, static_cast<const uint8_t*>(p) + uint64_t(r) * pitch, size_t(w) * tb);
    g.readback->unmap(0, nullptr);
    return true;
}

uint16_t float_to_half(float f)
{
    uint32_t x;
    memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    // Moves the exponent from the float bias of 127 to the half bias of 15: 1.0f has a field of
    // 127 and ends up as 15, giving 0x3C00.
    const int32_t exp = int32_t((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFF;
    // Infinity keeps an empty mantissa. A NaN gets a mantissa bit set so that it stays a NaN after
    // its low bits are lost.
    if (((x >> 23) & 0xFF) == 0xFF)
        return uint16_t(sign | 0x7C00 | (mant ? 0x200 : 0));
    // Too large for a half, so it becomes infinity of the same sign.
    if (exp >= 31)
        return uint16_t(sign | 0x7C00);
    // Too small for a normal half. The implied leading 1 is made explicit and shifted into place:
    // 2^-15 has exp = 0, is shifted by 14 and becomes 0x200, which is 512 steps of 2^-24. Below
    // exp = -10 only the sign is left.
    if (exp <= 0) {
        if (exp < -10)
            return uint16_t(sign);
        mant |= 0x800000;
        const uint32_t shift = uint32_t(14 - exp);
        uint32_t h = mant >> shift;
        if ((mant >> (shift - 1)) & 1)
            h++;
        return uint16_t(sign | h);
    }
    uint32_t h = sign | uint32_t(exp) << 10 | mant >> 13;
    if (mant & 0x1000)
        h++;   // rounds half up; a carry into the exponent is the right result
    return uint16_t(h);
}

uint8_t unorm8(float v)
{
    // Written as a negated comparison so that NaN lands here too and becomes 0. At the other end
    // 1.0 and above give 255, and 0.5 gives 128.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return uint8_t(std::lround(v * 255.0f));
}

// One texel of a target's own layout as R, G, B, A bytes.
void texel_to_rgba8(uint32_t engine_format, const uint8_t* t, uint8_t out[4])
{
    // Channels the format lacks keep these defaults, so an R32F target shows as red with zero
    // green and blue and full alpha.
    float f[4] = {0, 0, 0, 1};
    switch (engine_format) {
    case 10:
        for (int i = 0; i < 4; ++i) {
            uint16_t h;
            memcpy(&h, t + 2 * i, 2);
            f[i] = rsx_half_to_float(h);
        }
        break;
    case 11: memcpy(&f[0], t, 4); break;
    case 12: memcpy(f, t, 16); break;
    default: memcpy(out, t, 4); return;
    }
    for (int i = 0; i < 4; ++i)
        out[i] = unorm8(f[i]);
}

// ---- Pipelines ------------------------------------------------------------------------------

gpu_blob* compile(const char* text, const char* name, const char* profile)
{
    gpu_blob* code = nullptr;
    const gpu_result r = rsx_compile_cached_ex(text, uint32_t(strlen(text)), name, profile, &code, 0);
    if (gpu_failed(r) || !code) {
        host_log(rsx_alt_log_engine_gpu, "%s shader did not compile (0x%08X)\n", name, uint32_t(r));
        release(code);
        return nullptr;
    }
    return code;
}

gpu_comparison_func compare_of(uint32_t rsx_func)
{
    // Maps 0x0200 to 0x0207 onto 1 to 8, so 0x0203 becomes 4, less-or-equal in Direct3D's
    // numbering. Any other value compares as always.
    return rsx_func >= 0x0200 && rsx_func <= 0x0207 ? gpu_comparison_func(rsx_func - 0x01FF)
                                                     : gpu_comparison_func_always;
}

uint8_t write_mask_of(uint32_t color_mask)
{
    // The colour mask has one byte each for A, R, G and B from the top down, and any nonzero byte
    // enables its channel. 0x00010000 gives 1, red alone; 0x01010101 gives 15. The comparison with
    // 0xFFFFFF tests whether the top byte is nonzero.
    return uint8_t(((color_mask >> 16) & 0xFF ? 1 : 0) | ((color_mask >> 8) & 0xFF ? 2 : 0) |
                   (color_mask & 0xFF ? 4 : 0) | (color_mask > 0xFFFFFF ? 8 : 0));
}

// Fills p.desc from the engine's render state. The topology type is left open, because
// pipeline_for sets it for each variant. p.vs and p.ps must be compiled already.
void describe_pipeline(pipeline_rec& p, const eng_render_state& s, const rsx_vertex_layout_plan* layout,
                       uint32_t stride, uint32_t engine_format, uint32_t target_count, gpu_root_signature* root)
{
    gpu_graphics_pipeline_state_desc& d = p.desc;
    d.root_signature = root;
    d.vs = {p.vs->get_buffer_pointer(), p.vs->get_buffer_size()};
    d.ps = {p.ps->get_buffer_pointer(), p.ps->get_buffer_size()};
    d.blend_state.independent_blend_enable = true;
    const uint8_t mask = write_mask_of(s.color_mask);
    for (uint32_t t = 0; t < 4; ++t) {
        gpu_render_target_blend_desc& b = d.blend_state.render_target[t];
        // Target 0 follows the main blend switch and targets 1 to 3 follow their own bits of
        // blend_mrt, which is why independent blending is on. Factors, operations and write mask
        // are the same for all four.
        b.blend_enable = t == 0 ? s.blend != 0 : (s.blend_mrt >> t & 1) != 0;
        b.src_blend = rsx_blend_factor_code(s.blend_src_rgb, false);
        b.dest_blend = rsx_blend_factor_code(s.blend_dst_rgb, false);
        b.blend_op = rsx_blend_op_code(s.blend_eq_rgb);
        b.src_blend_alpha = rsx_blend_factor_code(s.blend_src_alpha, true);
        b.dest_blend_alpha = rsx_blend_factor_code(s.blend_dst_alpha, true);
        b.blend_op_alpha = rsx_blend_op_code(s.blend_eq_alpha);
        b.render_target_write_mask = mask;
    }
    gpu_rasterizer_desc& r = d.rasterizer_state;
    // The face codes are OpenGL's: 0x0405 is back, 0x0404 is front, and 0x0901 below is
    // counter-clockwise.
    r.cull_mode = !s.cull                  ? gpu_cull_mode_none
                  : s.cull_face == 0x0405 ? gpu_cull_mode_back
                  : s.cull_face == 0x0404 ? gpu_cull_mode_front
                                          : gpu_cull_mode_none;
    r.front_counter_clockwise = s.front_face == 0x0901;
    // Depth clamping is had by turning depth clipping off.
    r.depth_clip_enable = s.depth_clamp == 0;
    gpu_depth_stencil_desc& z = d.depth_stencil_state;
    z.depth_enable = s.depth_test != 0;
    z.depth_write_mask = s.depth_write ? gpu_depth_write_mask_all : gpu_depth_write_mask_zero;
    z.depth_func = compare_of(s.depth_func);
    z.stencil_enable = s.stencil_test != 0;
    z.stencil_read_mask = uint8_t(s.stencil_func_mask);
    z.stencil_write_mask = uint8_t(s.stencil_write_mask);
    z.front_face = {rsx_stencil_op_code(s.stencil_fail), rsx_stencil_op_code(s.stencil_zfail),
                    rsx_stencil_op_code(s.stencil_zpass), compare_of(s.stencil_func)};
    // Without two-sided stencil, back faces use the front settings, so that triangles facing
    // either way are treated alike.
    z.back_face = s.two_sided_stencil
                      ? gpu_depth_stencilop_desc{rsx_stencil_op_code(s.back_stencil_fail),
                                                 rsx_stencil_op_code(s.back_stencil_zfail),
                                                 rsx_stencil_op_code(s.back_stencil_zpass),
                                                 compare_of(s.back_stencil_func)}
                      : z.front_face;
    // Every input the vertex shader may declare: the layout's from slot 0,
    // the rest from slot 1, one constant (0, 0, 0, 1) with a zero stride.
    static const char* const semantic = "ATTR";
    p.element_count = 0;
    // All 16 attributes are declared whatever the layout holds, so a shader input the layout does
    // not supply still has an element to match.
    for (uint32_t a = 0; a < 16; ++a) {
        gpu_input_element_desc& e = p.elements[p.element_count++];
        e.semantic_name = semantic;
        e.semantic_index = a;
        e.format = gpu_format_r32g32b32a32_float;
        // An attribute comes from the vertex data only if it has a slot and its mask bit is set.
        // Slots are 16 bytes wide, so slot 3 is read at offset 48.
        const uint32_t slot = layout && layout->slot[a] != 0xFF && (layout->mask >> a & 1) ? layout->slot[a] : 0xFF;
        e.input_slot = slot == 0xFF ? 1 : 0;
        e.aligned_byte_offset = slot == 0xFF ? 0 : 16 * slot;
        // Slot 3 needs a stride of at least 64. With a smaller one the attribute would run into
        // the next vertex, so it takes the constant instead.
        if (slot != 0xFF && 16 * slot + 16 > stride)   // a layout the stride cannot hold
            e.input_slot = 1, e.aligned_byte_offset = 0;
    }
    d.input_layout = {p.elements, p.element_count};
    // Every bound target gets the same format, and at least one is declared even for a count of 0.
    d.num_render_targets = std::clamp(target_count, 1u, 4u);
    for (uint32_t t = 0; t < d.num_render_targets; ++t)
        d.rtv_formats[t] = target_format(engine_format);
    d.dsv_format = gpu_format_d24_unorm_s8_uint;
}

gpu_pipeline_state* pipeline_for(eng_gpu& g, pipeline_rec& p, gpu_primitive_topology_type type)
{
    // Variants are made on first use, one for each topology type, because the type is fixed in the
    // pipeline. A failed variant returns null from then on.
    if (p.pso[type] || p.failed[type])
        return p.pso[type];
    p.desc.primitive_topology_type = type;
    if (gpu_failed(g.device->create_graphics_pipeline_state(p.desc, &p.pso[type]))) {
        p.pso[type] = nullptr;
        p.failed[type] = true;
        host_log(rsx_alt_log_engine_gpu, "a pipeline (topology type %u) could not be made\n", uint32_t(type));
    }
    return p.pso[type];
}

gpu_pipeline_state* pass_pipeline(eng_gpu& g, uint32_t k, gpu_format f)
{
    // Looks for a pipeline of this kind and output format. A remembered failure is a hit too and
    // returns null.
    for (const eng_gpu::pass_pso& p : g.pass_psos)
        if (p.kind == k && p.format == f)
            return p.pso;
    if (!g.pass_vs)
        g.pass_vs = compile(PASS_VS, "eng_pass_vs", "vs_5_0");
    if (!g.pass_ps[k])
        g.pass_ps[k] = compile(PASS_PS[k], "eng_pass_ps", "ps_5_0");
    gpu_pipeline_state* pso = nullptr;
    if (g.pass_vs && g.pass_ps[k]) {
        gpu_graphics_pipeline_state_desc d;
        d.root_signature = g.pass_root;
        d.vs = {g.pass_vs->get_buffer_pointer(), g.pass_vs->get_buffer_size()};
        d.ps = {g.pass_ps[k]->get_buffer_pointer(), g.pass_ps[k]->get_buffer_size()};
        // The vertex shader's triangle must be drawn whichever way it winds.
        d.rasterizer_state.cull_mode = gpu_cull_mode_none;
        d.primitive_topology_type = gpu_primitive_topology_type_triangle;
        d.num_render_targets = 1;
        d.rtv_formats[0] = f;
        if (gpu_failed(g.device->create_graphics_pipeline_state(d, &pso)))
            pso = nullptr;
    }
    // Stored even when null, so a failure is not compiled again for each pass.
    g.pass_psos.push_back({k, f, pso});
    return pso;
}

// Views in the ring; false when a submission to make room failed.
bool views_alloc(eng_gpu& g, uint32_t n, uint32_t* first)
{
    // When the heap is full, the submission sets view_next back to 0 and view indices handed out
    // earlier are void.
    if (g.view_next + n > VIEW_RING && !submit_and_wait(g))
        return false;
    *first = g.view_next;
    g.view_next += n;
    return true;
}

// Shader tables cover every unit, so an unused one still needs a descriptor. With no resource to
// take them from, the format and dimension must be given; in Direct3D such a view reads as zero.
void null_view(eng_gpu& g, uint32_t index)
{
    gpu_shader_resource_view_desc d;
    d.format = gpu_format_r8g8b8a8_unorm;
    d.view_dimension = gpu_srv_dimension_texture2d;
    g.device->create_shader_resource_view(nullptr, &d, heap_at(g.views, g.view_inc, index));
}

void depth_views(eng_gpu& g, entry& z, uint32_t index)
{
    gpu_shader_resource_view_desc d;
    // Depth goes to index and stencil to index + 1, matching t0 and t1 of the pass shaders. The
    // stencil lies in the second plane and shows up in the green channel, hence .y in the shader.
    d.format = gpu_format_r24_unorm_x8_typeless;
    d.view_dimension = gpu_srv_dimension_texture2d;
    g.device->create_shader_resource_view(z.res, &d, heap_at(g.views, g.view_inc, index));
    d.format = gpu_format_x24_typeless_g8_uint;
    d.texture2d.plane_slice = 1;
    g.device->create_shader_resource_view(z.res, &d, heap_at(g.views, g.view_inc, index + 1));
}

// Runs a pass of kind k from a depth buffer into a colour resource (an RTV
// index of its own), the output left in the shader-readable state.
bool run_depth_pass(eng_gpu& g, entry& z, entry& out, uint32_t k)
{
    gpu_pipeline_state* pso = pass_pipeline(g, k, out.format);
    uint32_t first = 0;
    // Taken before any barrier is recorded, so a submission to make room falls ahead of the pass.
    if (!pso || !views_alloc(g, 2, &first))
        return false;
    transition(g, z, gpu_state_pixel_shader_resource);
    transition(g, out, gpu_state_render_target);
    depth_views(g, z, first);
    gpu_command_list* cl = rec(g);
    const gpu_cpu_descriptor_handle rtv = heap_at(g.rtvs, g.rtv_inc, out.rtv);
    // No depth buffer is bound, since z is the texture being read.
    cl->om_set_render_targets(1, &rtv, false, nullptr);
    gpu_viewport v;
    v.width = float(out.width);
    v.height = float(out.height);
    // The output's size sets the area. The shader loads by pixel position without scaling, so a
    // smaller output gets the top-left part of the depth buffer.
    const gpu_rect sc{0, 0, int32_t(out.width), int32_t(out.height)};
    cl->rs_set_viewports(1, &v);
    cl->rs_set_scissor_rects(1, &sc);
    cl->set_graphics_root_signature(g.pass_root);
    cl->set_pipeline_state(pso);
    gpu_descriptor_heap* heaps[1] = {g.views};
    cl->set_descriptor_heaps(1, heaps);
    cl->set_graphics_root_descriptor_table(0, heap_gpu_at(g.views, g.view_inc, first));
    cl->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    cl->draw_instanced(3, 1, 0, 0);
    // The output is ready for sampling or read-back, and the depth buffer returns to the state it
    // has while being drawn to.
    transition(g, out, gpu_state_pixel_shader_resource);
    transition(g, z, gpu_state_depth_write);
    return true;
}

uint32_t take_rtv(eng_gpu& g)
{
    // ~0u says that all RTV_HEAP slots are in use.
    if (g.free_rtvs.empty())
        return ~0u;
    const uint32_t i = g.free_rtvs.back();
    g.free_rtvs.pop_back();
    return i;
}

// An entry of kind `k` for a new colour texture of one level that can be drawn
// into, with its render target view; 0 when either can't be had.
uint32_t new_colour_entry(eng_gpu& g, kind k, gpu_format f, uint32_t w, uint32_t h, gpu_resource_states state)
{
    gpu_resource* r = create_texture(g, w, h, 1, 1, f, gpu_resource_flag_allow_render_target, state);
    // The descriptor slot is taken before the entry is made, so a failure leaves no half-built
    // entry in the table. The slot goes back through free_entry.
    const uint32_t rtv = r ? take_rtv(g) : ~0u;
    if (!r || rtv == ~0u) {
        release(r);
        return 0;
    }
    const uint32_t handle = new_entry(g, k);
    entry& e = g.entries[handle - 1];
    e.res = r;
    e.format = e.srv_format = f;
    e.width = w;
    e.height = h;
    e.state = state;
    e.rtv = rtv;
    g.device->create_render_target_view(r, nullptr, heap_at(g.rtvs, g.rtv_inc, rtv));
    return handle;
}

// A colour resource that passes can draw into, as a texture entry.
uint32_t new_pass_output(eng_gpu& g, gpu_format f, uint32_t w, uint32_t h)
{
    if (w == 0 || h == 0)
        return 0;
    // Kept as kind::texture so that shaders can read it and slot_texture_release can free it,
    // while e.rtv lets run_depth_pass draw into it.
    return new_colour_entry(g, kind::texture, f, w, h, gpu_state_pixel_shader_resource);
}

// ---- Samplers ---------------------------------------------------------------------------------

gpu_texture_address_mode address_mode(uint32_t wrap)
{
    // Several codes share a mode: 3 and 5 both clamp, and 6 to 8 all mirror once. Unlisted codes
    // wrap.
    switch (wrap) {
    case 2: return gpu_texture_address_mode_mirror;
    case 3: case 5: return gpu_texture_address_mode_clamp;
    case 4: return gpu_texture_address_mode_border;
    case 6: case 7: case 8: return gpu_texture_address_mode_mirror_once;
    default: return gpu_texture_address_mode_wrap;
    }
}

gpu_sampler_desc sampler_desc(const eng_sampler& s)
{
    gpu_sampler_desc d;
    // These are the bits of Direct3D's filter value, one for each linear stage; all three together
    // are 0x15, the trilinear filter.
    d.filter = gpu_filter((s.mip_linear ? 0x1u : 0u) | (s.mag_linear ? 0x4u : 0u) | (s.min_linear ? 0x10u : 0u));
    d.address_u = address_mode(s.wrap_s);
    d.address_v = address_mode(s.wrap_t);
    d.address_w = address_mode(s.wrap_r);
    d.comparison_func = gpu_comparison_func_never;
    // Codes 0 and 3 give transparent black, 1 opaque black and 2 opaque white.
    static const float borders[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    memcpy(d.border_color, borders[s.border & 3], sizeof d.border_color);
    d.min_lod = s.min_lod;
    // A maximum of 0 keeps a texture without mipmaps at its top level. Otherwise the maximum is
    // raised to at least the minimum.
    d.max_lod = s.mipmapped ? std::max(s.min_lod, s.max_lod) : 0.0f;
    return d;
}

// A table of n samplers for the units of `mask` (the others point-sampled,
// clamped), shared by every draw of the same samplers until the heap runs full.
bool sampler_table_for(eng_gpu& g, const eng_sampler* s, uint32_t n, uint32_t mask, uint32_t* first)
{
    // Starts zeroed, so units outside the mask leave zero bytes in the key and a stale sampler
    // there cannot prevent a match. The mask is part of the key because it decides which units get
    // the fallback sampler.
    sampler_table t{};
    t.key_bytes = n * uint32_t(sizeof(eng_sampler)) + 4;
    for (uint32_t u = 0; u < n; ++u)
        if (mask >> u & 1)
            memcpy(t.key + u * sizeof(eng_sampler), &s[u], sizeof(eng_sampler));
    memcpy(t.key + n * sizeof(eng_sampler), &mask, 4);
    for (const sampler_table& o : g.sampler_tables)
        if (o.key_bytes == t.key_bytes && memcmp(o.key, t.key, t.key_bytes) == 0) {
            *first = o.index;
            return true;
        }
    // slot_draw makes room for a pixel and a vertex table beforehand, so that a submission does
    // not come between the two and void the first.
    if (g.sampler_next + n > SAMPLER_HEAP && !submit_and_wait(g))
        return false;
    t.index = g.sampler_next;
    g.sampler_next += n;
    for (uint32_t u = 0; u < n; ++u) {
        gpu_sampler_desc d;
        if (mask >> u & 1)
            d = sampler_desc(s[u]);
        else
            d.address_u = d.address_v = d.address_w = gpu_texture_address_mode_clamp;
        g.device->create_sampler(d, heap_at(g.samplers, g.sampler_inc, t.index + u));
    }
    // Remembered until the next submission, which clears the list along with the heap position.
    g.sampler_tables.push_back(t);
    *first = t.index;
    return true;
}

// Writes n consecutive descriptors from first on, one for each unit, and moves the textures into a
// readable state. Unused units and handles that no longer resolve get a null view.
void texture_views(eng_gpu& g, const uint32_t* handles, uint32_t n, uint32_t mask, uint32_t first)
{
    for (uint32_t u = 0; u < n; ++u) {
        uint32_t mapping = 0;
        entry* e = mask >> u & 1 ? readable(g, handles[u], &mapping) : nullptr;
        if (!e) {
            null_view(g, first + u);
            continue;
        }
        // Both read states at once let pixel and vertex units share a texture in one draw without
        // a barrier between them.
        transition(g, *e, gpu_state_pixel_shader_resource | gpu_state_non_pixel_shader_resource);
        gpu_shader_resource_view_desc d;
        d.format = e->srv_format;
        d.shader_4_component_mapping = mapping;
        // Six faces are bound as a cube map, anything else as a 2D texture. The mapping comes from
        // the view when the handle names one.
        if (e->faces == 6) {
            d.view_dimension = gpu_srv_dimension_texturecube;
            d.texture_cube.mip_levels = e->levels;
        } else {
            d.view_dimension = gpu_srv_dimension_texture2d;
            d.texture2d.mip_levels = e->levels;
        }
        g.device->create_shader_resource_view(e->res, &d, heap_at(g.views, g.view_inc, first + u));
    }
}

// ---- Slots ------------------------------------------------------------------------------------

int slot_init(void*, uint32_t, uint32_t)
{
    // Nothing to do: rsx_engine_gpu_create opened the device before it filled the table.
    return 0;
}

void slot_shutdown(void* c)
{
    // Only drains the GPU. The objects stay until rsx_engine_gpu_destroy.
    submit_and_wait(*ctx_of(c));
}

void slot_finish(void* c, uint32_t)
{
    // The mode argument is ignored; each finish submits and waits for the GPU to be idle.
    submit_and_wait(*ctx_of(c));
}

uint32_t slot_texture_create(void* c, uint32_t, uint32_t width, uint32_t height, uint32_t levels, uint32_t faces,
                             uint32_t, uint32_t rsx_format)
{
    eng_gpu& g = *ctx_of(c);
    // 16384 is Direct3D's largest 2D texture side. Faces must be 1 for a plain texture or 6 for a
    // cube.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || (faces != 1 && faces != 6))
        return 0;
    levels = std::clamp(levels, 1u, 16u);
    const gpu_format f = gpu_format(vp_tex_dxgi(rsx_format));
    gpu_resource* r = create_texture(g, width, height, levels, faces, f, gpu_resource_flag_none,
                                     gpu_state_pixel_shader_resource);
    if (!r)
        return 0;
    // The entry is made after the resource, so a failed creation uses up no handle.
    const uint32_t h = new_entry(g, kind::texture);
    entry& e = g.entries[h - 1];
    e.res = r;
    e.format = e.srv_format = f;
    e.width = width;
    e.height = height;
    e.levels = levels;
    e.faces = faces;
    e.state = gpu_state_pixel_shader_resource;
    return h;
}

// Uploads one level of one face from the caller's rows. Sizes are cut down to the level, and rows
// shorter than the width needs drop the whole upload.
void slot_texture_upload(void* c, uint32_t handle, uint32_t face, uint32_t level, uint32_t width, uint32_t height,
                         const void* pixels, uint32_t row_bytes, uint32_t rows)
{
    eng_gpu& g = *ctx_of(c);
    entry* e = get(g, handle, kind::texture);
    if (!e || !pixels || face >= e->faces || level >= e->levels)
        return;
    // Each level halves the size but stays at least 1: level 3 of a 20x4 texture is 2x1.
    const uint32_t lw = std::max(1u, e->width >> level), lh = std::max(1u, e->height >> level);
    const gpu_format_info* fi = gpu_format_get_info(e->format);
    if (!fi)
        return;
    width = std::min(width, lw);
    height = std::min(height, lh);
    // Rounds up to whole blocks. With 4x4 blocks of 8 bytes, a 10x30 image has 8 block rows of 3
    // blocks, 24 bytes each.
    const uint32_t block_rows = (height + fi->block_height - 1) / fi->block_height;
    const uint32_t blocks_wide = (width + fi->block_width - 1) / fi->block_width;
    const uint32_t bytes = blocks_wide * fi->block_bytes;
    rows = std::min(rows, block_rows);
    if (bytes > row_bytes || rows == 0)
        return;
    // Block-compressed copies cover whole blocks.
    const uint32_t cw = fi->block_width > 1 ? std::min(align_up(width, fi->block_width), uint64_t(lw)) : width;
    // For uncompressed formats the copy is as tall as the rows supplied, so it does not read past
    // the caller's data.
    const uint32_t ch = fi->block_height > 1 ? std::min(uint32_t(align_up(height, fi->block_height)), lh) : rows;
    upload_box(g, *e, gpu_calc_subresource(level, face, 0, e->levels, e->faces), 0, 0, cw, ch, rows,
               static_cast<const uint8_t*>(pixels), row_bytes, bytes, gpu_state_pixel_shader_resource);
}

// Accepts textures and views alike. Targets, depth buffers and pipelines have release slots of
// their own and are ignored here.
void slot_texture_release(void* c, uint32_t handle)
{
    eng_gpu& g = *ctx_of(c);
    if (handle == 0 || handle > g.entries.size())
        return;
    entry& e = g.entries[handle - 1];
    if (e.k == kind::texture)
        free_entry(g, handle);
    else if (e.k == kind::view) {
        if (e.base && e.base <= g.entries.size()) {
            // The base must forget the view first; otherwise slot_texture_view could hand out the
            // freed handle for the same mapping.
            std::vector<uint32_t>& v = g.entries[e.base - 1].views;
            v.erase(std::remove(v.begin(), v.end(), handle), v.end());
        }
        free_entry(g, handle);
    }
}

void slot_target_write(void* c, uint32_t target, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                       const void* pixels, uint32_t row_bytes);

uint32_t slot_target_create(void* c, uint32_t format, uint32_t width, uint32_t height, const void* pixels,
                            uint32_t row_bytes)
{
    eng_gpu& g = *ctx_of(c);
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return 0;
    const gpu_format f = target_format(format);
    const uint32_t h = new_colour_entry(g, kind::target, f, width, height, gpu_state_render_target);
    if (!h)
        return 0;
    entry& e = g.entries[h - 1];
    // Unknown codes are stored as 3, so slot_target_write can test that one value for RGBA8.
    e.engine_format = format == 10 || format == 11 || format == 12 ? format : 3;
    // The initial pixels must already be in the target's own format, unlike those for
    // slot_target_write, which are RGBA8. Without pixels, or with rows that are too short, the
    // target is cleared to zero.
    if (pixels && row_bytes >= width * texel_bytes(f))
        upload_box(g, e, 0, 0, 0, width, height, height, static_cast<const uint8_t*>(pixels), row_bytes,
                   width * texel_bytes(f), gpu_state_render_target);
    else {
        const float black[4] = {0, 0, 0, 0};
        rec(g)->clear_render_target_view(heap_at(g.rtvs, g.rtv_inc, e.rtv), black, 0, nullptr);
    }
    return h;
}

void slot_target_release(void* c, uint32_t handle)
{
    eng_gpu& g = *ctx_of(c);
    if (get(g, handle, kind::target))
        free_entry(g, handle);
    // The handle may be given to a new entry, so it must not stay bound. A draw made before new
    // targets are set finds 0 here and is dropped.
    for (uint32_t& t : g.targets)
        if (t == handle)
            t = 0;
}

// Writes 4-byte RGBA pixels into a target of any format, converting them when the target holds
// floats. The box is clipped to the target and to what row_bytes can supply.
void slot_target_write(void* c, uint32_t target, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                       const void* pixels, uint32_t row_bytes)
{
    eng_gpu& g = *ctx_of(c);
    entry* e = get(g, target, kind::target);
    if (!e || !pixels || x >= e->width || y >= e->height || row_bytes < 4)
        return;
    width = std::min({width, e->width - x, row_bytes / 4});
    height = std::min(height, e->height - y);
    if (width == 0 || height == 0)
        return;
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    if (e->engine_format == 3) {
        upload_box(g, *e, 0, x, y, width, height, height, src, row_bytes, width * 4, gpu_state_render_target);
        return;
    }
    const uint32_t tb = texel_bytes(e->format);
    // Bytes become values from 0 to 1 before the upload, so 255 is stored as 1.0.
    std::vector<uint8_t> conv(size_t(width) * tb * height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t i = 0; i < width; ++i) {
            const uint8_t* p = src + size_t(r) * row_bytes + size_t(i) * 4;
            uint8_t* o = conv.data() + (size_t(r) * width + i) * tb;
            float f[4];
            for (int k = 0; k < 4; ++k)
                f[k] = float(p[k]) / 255.0f;
            // Format 10 takes four halves. The others copy the first tb bytes of f: all four
            // floats for format 12, red alone for the 4-byte format 11.
            if (e->engine_format == 10)
                for (int k = 0; k < 4; ++k) {
                    const uint16_t h = float_to_half(f[k]);
                    memcpy(o + 2 * k, &h, 2);
                }
            else
                memcpy(o, f, tb);
        }
    upload_box(g, *e, 0, x, y, width, height, height, conv.data(), width * tb, width * tb, gpu_state_render_target);
}

// Returns a handle that reads the same texture through another channel mapping. Views are made
// from textures and targets, not from other views. They are released with their base or singly
// through slot_texture_release.
uint32_t slot_texture_view(void* c, uint32_t handle, uint32_t remap, uint32_t rsx_format)
{
    eng_gpu& g = *ctx_of(c);
    if (handle == 0 || handle > g.entries.size())
        return 0;
    entry* b = &g.entries[handle - 1];
    if (b->k != kind::texture && b->k != kind::target)
        return 0;
    const uint32_t mapping = uint32_t(rsx_remap_to_d3d(int(remap & 0xFFFF), rsx_format & 0x9F));
    // Asking again for the same mapping gives the same handle, so repeated calls do not fill the
    // table.
    for (uint32_t v : b->views)
        if (g.entries[v - 1].mapping == mapping)
            return v;
    // Saved first because b may point into freed memory once new_entry has grown the table. For
    // the same reason the base is indexed afresh below.
    const uint32_t generation = b->generation;
    const uint32_t h = new_entry(g, kind::view);   // may move the table
    entry& e = g.entries[h - 1];
    e.base = handle;
    e.base_generation = generation;
    e.mapping = mapping;
    g.entries[handle - 1].views.push_back(h);
    return h;
}

uint32_t slot_depth_create(void* c, uint32_t width, uint32_t height)
{
    eng_gpu& g = *ctx_of(c);
    // The free descriptor slot is checked up front, so taking one after the texture is made cannot
    // fail.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || g.free_dsvs.empty())
        return 0;
    // Typeless, so that the one texture can be bound for depth testing and also read by
    // depth_views in its two planes.
    gpu_resource* r = create_texture(g, width, height, 1, 1, gpu_format_r24g8_typeless,
                                     gpu_resource_flag_allow_depth_stencil, gpu_state_depth_write);
    if (!r)
        return 0;
    const uint32_t h = new_entry(g, kind::depth);
    entry& e = g.entries[h - 1];
    e.res = r;
    e.format = gpu_format_r24g8_typeless;
    e.srv_format = gpu_format_r24_unorm_x8_typeless;
    e.width = width;
    e.height = height;
    e.state = gpu_state_depth_write;
    e.dsv = g.free_dsvs.back();
    g.free_dsvs.pop_back();
    gpu_depth_stencil_view_desc d;
    d.format = gpu_format_d24_unorm_s8_uint;
    g.device->create_depth_stencil_view(r, &d, heap_at(g.dsvs, g.dsv_inc, e.dsv));
    // A new buffer starts at the far plane with stencil 0.
    rec(g)->clear_depth_stencil_view(heap_at(g.dsvs, g.dsv_inc, e.dsv), gpu_clear_flag_depth | gpu_clear_flag_stencil,
                                     1.0f, 0, 0, nullptr);
    return h;
}

void slot_depth_release(void* c, uint32_t handle)
{
    eng_gpu& g = *ctx_of(c);
    if (get(g, handle, kind::depth))
        free_entry(g, handle);
    // A draw after this runs without a depth buffer until slot_set_targets names another one.
    if (g.depth == handle)
        g.depth = 0;
}

uint32_t slot_depth_snapshot(void* c, uint32_t depth, uint32_t width, uint32_t height)
{
    eng_gpu& g = *ctx_of(c);
    entry* z = get(g, depth, kind::depth);
    if (!z)
        return 0;
    // A size of 0 means the whole buffer, and larger sizes are cut down to it.
    width = std::min(width ? width : z->width, z->width);
    height = std::min(height ? height : z->height, z->height);
    const uint32_t out = new_pass_output(g, gpu_format_r32_float, width, height);
    if (!out)
        return 0;
    // Both entries are indexed afresh, because new_pass_output may have moved the table and left z
    // pointing at the old one. The returned copy is an ordinary texture that the caller releases.
    if (!run_depth_pass(g, g.entries[depth - 1], g.entries[out - 1], PASS_DEPTH_FLOAT)) {
        free_entry(g, out);
        return 0;
    }
    return out;
}

// Compiles both shaders and makes the triangle variant straight away, so most failures show up
// here as a 0 handle instead of at the first draw. Point and line variants follow when a draw
// needs them.
uint32_t slot_pipeline_create(void* c, const char* vs_hlsl, const char* ps_hlsl, const eng_render_state* state,
                              const rsx_vertex_layout_plan* layout, uint32_t vertex_stride, uint32_t format,
                              uint32_t target_count)
{
    eng_gpu& g = *ctx_of(c);
    if (!vs_hlsl || !ps_hlsl || !state)
        return 0;
    pipeline_rec* p = new pipeline_rec;
    p->vs = compile(vs_hlsl, "eng_vs", "vs_5_0");
    p->ps = p->vs ? compile(ps_hlsl, "eng_ps", "ps_5_0") : nullptr;
    if (p->vs && p->ps) {
        describe_pipeline(*p, *state, layout, vertex_stride, format, target_count, g.root);
        if (pipeline_for(g, *p, gpu_primitive_topology_type_triangle)) {
            const uint32_t h = new_entry(g, kind::pipeline);
            // From here the entry owns the record, and free_entry deletes it.
            g.entries[h - 1].pipe = p;
            return h;
        }
    }
    // Any of these may be missing, depending on which step failed; release skips the null ones.
    for (gpu_pipeline_state*& s : p->pso)
        release(s);
    release(p->vs);
    release(p->ps);
    delete p;
    return 0;
}

void slot_pipeline_release(void* c, uint32_t handle)
{
    eng_gpu& g = *ctx_of(c);
    if (get(g, handle, kind::pipeline))
        free_entry(g, handle);
    if (g.pipeline == handle)
        g.pipeline = 0;
}

// Handles are only stored here. slot_draw checks them, so a target released in between drops the
// draw instead of being used.
void slot_set_targets(void* c, const uint32_t* targets, uint32_t count, uint32_t depth)
{
    eng_gpu& g = *ctx_of(c);
    g.target_count = targets ? std::min(count, 4u) : 0;
    for (uint32_t t = 0; t < 4; ++t)
        g.targets[t] = t < g.target_count ? targets[t] : 0;
    g.depth = depth;
}

void slot_bind_pipeline(void* c, uint32_t handle)
{
    ctx_of(c)->pipeline = handle;
}

void slot_vertex_constants(void* c, const void* data, uint32_t bytes)
{
    eng_gpu& g = *ctx_of(c);
    // Shorter data replaces the front of the block and leaves the rest from earlier calls; longer
    // data is cut off.
    if (data)
        memcpy(g.vp_const.data(), data, std::min<size_t>(bytes, g.vp_const.size()));
}

void slot_pixel_constants(void* c, const void* data, uint32_t bytes)
{
    eng_gpu& g = *ctx_of(c);
    if (!data)
        bytes = 0;
    // Replaces the whole block, so its size is that of the last call. Null data makes it empty,
    // and slot_draw then supplies zeros.
    g.ps_const.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
}

void slot_bind_textures(void* c, const uint32_t* textures, const eng_sampler* samplers, uint32_t mask)
{
    eng_gpu& g = *ctx_of(c);
    // A null texture array unbinds all units, whatever the mask says. Units outside the mask are
    // reset to 0 and a default sampler, so nothing from an earlier draw stays behind.
    g.texture_mask = textures ? mask & 0xFFFF : 0;
    for (uint32_t u = 0; u < PIXEL_UNITS; ++u) {
        g.textures[u] = g.texture_mask >> u & 1 ? textures[u] : 0;
        g.samplers_set[u] = samplers && (g.texture_mask >> u & 1) ? samplers[u] : eng_sampler{};
    }
}

void slot_bind_vertex_textures(void* c, const uint32_t* textures, const eng_sampler* samplers, uint32_t mask)
{
    eng_gpu& g = *ctx_of(c);
    // The same rules as for the pixel units, with four units.
    g.vtexture_mask = textures ? mask & 0xF : 0;
    for (uint32_t u = 0; u < VERTEX_UNITS; ++u) {
        g.vtextures[u] = g.vtexture_mask >> u & 1 ? textures[u] : 0;
        g.vsamplers_set[u] = samplers && (g.vtexture_mask >> u & 1) ? samplers[u] : eng_sampler{};
    }
}

void slot_set_viewport(void* c, float x, float y, float width, float height)
{
    gpu_viewport& v = ctx_of(c)->viewport;
    v.top_left_x = x;
    v.top_left_y = y;
    v.width = width;
    v.height = height;
    v.min_depth = 0.0f;
    v.max_depth = 1.0f;
}

void slot_set_scissor(void* c, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    // Turns origin and size into edges. The sums are taken in 64 bits and capped at the largest
    // int32_t, so a huge width cannot wrap to a negative edge.
    const auto clamp = [](uint64_t v) { return int32_t(std::min<uint64_t>(v, 0x7FFFFFFF)); };
    ctx_of(c)->scissor = {clamp(x), clamp(y), clamp(uint64_t(x) + width), clamp(uint64_t(y) + height)};
}

void slot_set_stencil_ref(void* c, uint32_t ref)
{
    ctx_of(c)->stencil_ref = ref & 0xFF;
}

void slot_set_blend_color(void* c, float r, float gr, float b, float a)
{
    float* f = ctx_of(c)->blend_color;
    f[0] = r;
    f[1] = gr;
    f[2] = b;
    f[3] = a;
}

gpu_primitive_topology_type type_of(uint32_t topology)
{
    switch (topology) {
    case ENG_TOPOLOGY_POINTS: return gpu_primitive_topology_type_point;
    case ENG_TOPOLOGY_LINES:
    case ENG_TOPOLOGY_LINE_STRIP: return gpu_primitive_topology_type_line;
    default: return gpu_primitive_topology_type_triangle;
    }
}

// Uploads the vertices, indices and constants, then binds all remembered state and records one
// draw. The order matters: validate, make room, fill the rings, record barriers, bind, draw. A
// draw with invalid input is dropped without a message.
void slot_draw(void* c, uint32_t topology, const void* vertices, uint32_t vertex_count, uint32_t vertex_stride,
               const uint32_t* indices, uint32_t index_count)
{
    eng_gpu& g = *ctx_of(c);
    if (!vertices || vertex_count == 0 || vertex_stride == 0 || (indices && index_count == 0) ||
        topology < ENG_TOPOLOGY_POINTS || topology > ENG_TOPOLOGY_TRIANGLES || g.target_count == 0)
        return;
    entry* pe = get(g, g.pipeline, kind::pipeline);
    if (!pe)
        return;
    // Fetched before any ring space is taken, so a pipeline that cannot be made costs nothing.
    gpu_pipeline_state* pso = pipeline_for(g, *pe->pipe, type_of(topology));
    if (!pso)
        return;
    entry* tg[4] = {};
    // One missing colour target drops the draw, whereas a missing depth buffer just leaves it
    // without depth.
    for (uint32_t t = 0; t < g.target_count; ++t)
        if (!(tg[t] = get(g, g.targets[t], kind::target)))
            return;
    entry* z = g.depth ? get(g, g.depth, kind::depth) : nullptr;

    // Everything the ring must hold first, so a submission for room happens
    // before any of this draw is recorded.
    const uint64_t vbytes = uint64_t(vertex_count) * vertex_stride;
    const uint64_t ibytes = indices ? uint64_t(index_count) * 4 : 0;
    // At least 16 bytes, so that the shader's constant buffer has something behind it even when no
    // constants were set.
    const uint64_t pbytes = std::max<uint64_t>(g.ps_const.size(), 16);
    // Each piece starts on a 256-byte boundary and is counted at its rounded size: 100 vertices of
    // 48 bytes are 4800 bytes and count as 4864. The extra 1024 is slack.
    const uint64_t need = align_up(ENG_VERTEX_CONSTANT_BYTES, 256) + align_up(pbytes, 256) + align_up(vbytes, 256) +
                          align_up(ibytes, 256) + 1024;
    if (need > UPLOAD_RING_BYTES - 256)
        return;
    // All three limits are tested together because one submission restarts all the rings. Doing
    // this later could void offsets or indices this draw already holds.
    if (align_up(g.upload_next, 256) + need > UPLOAD_RING_BYTES || g.view_next + VIEWS_PER_DRAW > VIEW_RING ||
        g.sampler_next + PIXEL_UNITS + VERTEX_UNITS > SAMPLER_HEAP)
        if (!submit_and_wait(g))
            return;
    uint64_t vc_off = 0, pc_off = 0, vb_off = 0, ib_off = 0;
    uint8_t* vc = upload_alloc(g, ENG_VERTEX_CONSTANT_BYTES, 256, &vc_off);
    memcpy(vc, g.vp_const.data(), ENG_VERTEX_CONSTANT_BYTES);
    uint8_t* pc = upload_alloc(g, pbytes, 256, &pc_off);
    memset(pc, 0, pbytes);
    if (!g.ps_const.empty())
        memcpy(pc, g.ps_const.data(), g.ps_const.size());
    memcpy(upload_alloc(g, vbytes, 256, &vb_off), vertices, vbytes);
    if (indices)
        memcpy(upload_alloc(g, ibytes, 256, &ib_off), indices, ibytes);

    uint32_t views = 0, psamp = 0, vsamp = 0;
    views_alloc(g, VIEWS_PER_DRAW, &views);
    if (!sampler_table_for(g, g.samplers_set, PIXEL_UNITS, g.texture_mask, &psamp) ||
        !sampler_table_for(g, g.vsamplers_set, VERTEX_UNITS, g.vtexture_mask, &vsamp))
        return;
    // The vertex views follow the pixel views in the same block, so the vertex table starts
    // PIXEL_UNITS further on.
    texture_views(g, g.textures, PIXEL_UNITS, g.texture_mask, views);
    texture_views(g, g.vtextures, VERTEX_UNITS, g.vtexture_mask, views + PIXEL_UNITS);

    // Targets change state after the textures were handled, so each is in the render target state
    // when the draw is recorded.
    gpu_cpu_descriptor_handle rtv[4];
    for (uint32_t t = 0; t < g.target_count; ++t) {
        transition(g, *tg[t], gpu_state_render_target);
        rtv[t] = heap_at(g.rtvs, g.rtv_inc, tg[t]->rtv);
    }
    gpu_cpu_descriptor_handle dsv{};
    if (z) {
        transition(g, *z, gpu_state_depth_write);
        dsv = heap_at(g.dsvs, g.dsv_inc, z->dsv);
    }
    gpu_command_list* cl = rec(g);
    cl->om_set_render_targets(g.target_count, rtv, false, z ? &dsv : nullptr);
    cl->rs_set_viewports(1, &g.viewport);
    cl->rs_set_scissor_rects(1, &g.scissor);
    cl->om_set_stencil_ref(g.stencil_ref);
    cl->om_set_blend_factor(g.blend_color);
    // The signature is set before the root arguments, which refer to its layout, and the heaps are
    // set before the tables that point into them.
    cl->set_graphics_root_signature(g.root);
    cl->set_pipeline_state(pso);
    gpu_descriptor_heap* heaps[2] = {g.views, g.samplers};
    cl->set_descriptor_heaps(2, heaps);
    cl->set_graphics_root_constant_buffer_view(ROOT_VP_CONST, g.upload_va + vc_off);
    cl->set_graphics_root_constant_buffer_view(ROOT_PS_CONST, g.upload_va + pc_off);
    cl->set_graphics_root_descriptor_table(ROOT_PS_VIEWS, heap_gpu_at(g.views, g.view_inc, views));
    cl->set_graphics_root_descriptor_table(ROOT_PS_SAMPLERS, heap_gpu_at(g.samplers, g.sampler_inc, psamp));
    cl->set_graphics_root_descriptor_table(ROOT_VS_VIEWS, heap_gpu_at(g.views, g.view_inc, views + PIXEL_UNITS));
    cl->set_graphics_root_descriptor_table(ROOT_VS_SAMPLERS, heap_gpu_at(g.samplers, g.sampler_inc, vsamp));
    // Indexed by the engine's topology value, from points at 1 to triangles at 4. The range check
    // at the top keeps the index inside the table.
    static const gpu_primitive_topology topo[5] = {gpu_primitive_topology_undefined, gpu_primitive_topology_pointlist,
                                                   gpu_primitive_topology_linelist, gpu_primitive_topology_linestrip,
                                                   gpu_primitive_topology_trianglelist};
    cl->ia_set_primitive_topology(topo[topology]);
    // Slot 0 is this draw's vertex data. Slot 1 is the default attribute; its stride of 0 makes
    // each vertex read the same (0, 0, 0, 1).
    const gpu_vertex_buffer_view vbv[2] = {{g.upload_va + vb_off, uint32_t(vbytes), vertex_stride},
                                           {g.default_attr, 16, 0}};
    cl->ia_set_vertex_buffers(0, 2, vbv);
    if (indices) {
        const gpu_index_buffer_view ibv{g.upload_va + ib_off, uint32_t(ibytes), gpu_format_r32_uint};
        cl->ia_set_index_buffer(&ibv);
        cl->draw_indexed_instanced(index_count, 1, 0, 0, 0);
    } else {
        cl->draw_instanced(vertex_count, 1, 0, 0);
    }
}

// Cuts a rectangle to the entry's size. On a 640-wide target, x = 600 with w = 100 gives 600 to
// 640, and a start past the edge gives an empty rectangle, which the clear functions skip. The
// sums are 64-bit so that they cannot wrap.
gpu_rect clip_rect(const entry& e, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    const uint32_t x0 = std::min(x, e.width), y0 = std::min(y, e.height);
    const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(x) + w, e.width));
    const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(y) + h, e.height));
    return {int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
}

// Shared by the full and the partial clear; a null rect clears the whole target. Handles are
// checked here, so an unknown target does nothing.
void clear_target(eng_gpu& g, uint32_t target, const float rgba[4], const gpu_rect* rect)
{
    entry* e = get(g, target, kind::target);
    if (!e || (rect && (rect->right <= rect->left || rect->bottom <= rect->top)))
        return;
    transition(g, *e, gpu_state_render_target);
    rec(g)->clear_render_target_view(heap_at(g.rtvs, g.rtv_inc, e->rtv), rgba, rect ? 1 : 0, rect);
}

void slot_clear_color(void* c, uint32_t target, float r, float gr, float b, float a)
{
    const float rgba[4] = {r, gr, b, a};
    clear_target(*ctx_of(c), target, rgba, nullptr);
}

void slot_clear_color_rect(void* c, uint32_t target, float r, float gr, float b, float a, uint32_t x, uint32_t y,
                           uint32_t width, uint32_t height)
{
    eng_gpu& g = *ctx_of(c);
    entry* e = get(g, target, kind::target);
    if (!e)
        return;
    const float rgba[4] = {r, gr, b, a};
    const gpu_rect rect = clip_rect(*e, x, y, width, height);
    clear_target(g, target, rgba, &rect);
}

void clear_zeta(eng_gpu& g, uint32_t depth, uint32_t mask, float value, uint32_t stencil, const gpu_rect* rect)
{
    entry* e = get(g, depth, kind::depth);
    // With neither bit in the mask there is nothing to clear, and the function returns before
    // recording a barrier.
    const gpu_clear_flags flags = (mask & ENG_CLEAR_DEPTH ? gpu_clear_flag_depth : 0) |
                                  (mask & ENG_CLEAR_STENCIL ? gpu_clear_flag_stencil : 0);
    if (!e || !flags || (rect && (rect->right <= rect->left || rect->bottom <= rect->top)))
        return;
    transition(g, *e, gpu_state_depth_write);
    // Depth is limited to 0 to 1, and the stencil value keeps its low 8 bits.
    rec(g)->clear_depth_stencil_view(heap_at(g.dsvs, g.dsv_inc, e->dsv), flags, std::clamp(value, 0.0f, 1.0f),
                                     uint8_t(stencil), rect ? 1 : 0, rect);
}

void slot_clear_depth(void* c, uint32_t depth, uint32_t mask, float value, uint32_t stencil)
{
    clear_zeta(*ctx_of(c), depth, mask, value, stencil, nullptr);
}

void slot_clear_depth_rect(void* c, uint32_t depth, uint32_t mask, float value, uint32_t stencil, uint32_t x,
                           uint32_t y, uint32_t width, uint32_t height)
{
    eng_gpu& g = *ctx_of(c);
    entry* e = get(g, depth, kind::depth);
    if (!e)
        return;
    const gpu_rect rect = clip_rect(*e, x, y, width, height);
    clear_zeta(g, depth, mask, value, stencil, &rect);
}

// Reads the whole target back, converts it to RGBA8 and keeps it in g.presented. The read-back
// submits the frame and waits for it, so each present leaves the GPU idle.
void slot_present(void* c, uint32_t target)
{
    eng_gpu& g = *ctx_of(c);
    entry* e = get(g, target, kind::target);
    std::vector<uint8_t> raw;
    if (!e || !read_box(g, *e, 0, 0, e->width, e->height, &raw))
        return;
    const uint32_t tb = texel_bytes(e->format);
    g.presented.resize(size_t(e->width) * e->height * 4);
    for (size_t i = 0; i < size_t(e->width) * e->height; ++i)
        texel_to_rgba8(e->engine_format, raw.data() + i * tb, g.presented.data() + i * 4);
    // Size and count change only after a successful read, so they describe the pixels held in
    // g.presented.
    g.presented_w = e->width;
    g.presented_h = e->height;
    g.presents++;
    // Without a window the image is still kept, and rsx_engine_gpu_presented can fetch it.
    if (g.options.window)
        gpu_window_blit_rgba8(g.options.window, g.presented.data(), e->width, e->height, e->width * 4);
}

// Copies a box to the caller in the target's own format, without conversion. The box is clipped to
// the target, and dst bytes beyond the clipped box are not written.
void slot_target_read(void* c, uint32_t target, uint32_t x, uint32_t y, uint32_t width, uint32_t height, void* dst,
                      uint32_t row_bytes)
{
    eng_gpu& g = *ctx_of(c);
    entry* e = get(g, target, kind::target);
    if (!e || !dst || x >= e->width || y >= e->height)
        return;
    width = std::min(width, e->width - x);
    height = std::min(height, e->height - y);
    const uint32_t tb = texel_bytes(e->format);
    // Narrows the box to what one destination row can hold: 100 bytes at 16 bytes per texel give 6
    // texels.
    if (row_bytes < width * tb)
        width = row_bytes / tb;
    std::vector<uint8_t> raw;
    if (width == 0 || !read_box(g, *e, x, y, width, height, &raw))
        return;
    for (uint32_t r = 0; r < height; ++r)
        memcpy(static_cast<uint8_t*>(dst) + size_t(r) * row_bytes, raw.data() + size_t(r) * width * tb,
               size_t(width) * tb);
}

// Reads depth as floats by drawing it into an R32F texture and reading that back. Returns 0 on
// success and -1 on failure.
int slot_depth_read(void* c, uint32_t depth, uint32_t x, uint32_t y, uint32_t width, uint32_t height, float* dst,
                    uint32_t row_bytes)
{
    eng_gpu& g = *ctx_of(c);
    entry* z = get(g, depth, kind::depth);
    if (!z || !dst || width == 0 || height == 0 || x >= z->width || y >= z->height || row_bytes < 4)
        return -1;
    width = std::min({width, z->width - x, row_bytes / 4});
    height = std::min(height, z->height - y);
    entry* s = get(g, g.scratch_depth, kind::texture);
    // The scratch texture is reused while it is at least as large as the depth buffer on both
    // axes; otherwise it is replaced by one of the depth buffer's size.
    if (!s || s->width < z->width || s->height < z->height) {
        if (s)
            free_entry(g, g.scratch_depth);
        g.scratch_depth = new_pass_output(g, gpu_format_r32_float, z->width, z->height);
        if (!g.scratch_depth)
            return -1;
        z = get(g, depth, kind::depth);   // the table may have moved
    }
    entry& out = g.entries[g.scratch_depth - 1];
    std::vector<uint8_t> raw;
    if (!run_depth_pass(g, *z, out, PASS_DEPTH_FLOAT) || !read_box(g, out, x, y, width, height, &raw))
        return -1;
    for (uint32_t r = 0; r < height; ++r)
        memcpy(reinterpret_cast<uint8_t*>(dst) + size_t(r) * row_bytes, raw.data() + size_t(r) * width * 4,
               size_t(width) * 4);
    return 0;
}

// Makes an independent texture with the target's present contents, so a shader can read them while
// the target is drawn to again. The caller releases it as a texture.
uint32_t slot_target_copy(void* c, uint32_t target)
{
    eng_gpu& g = *ctx_of(c);
    entry* e = get(g, target, kind::target);
    if (!e)
        return 0;
    gpu_resource* r = create_texture(g, e->width, e->height, 1, 1, e->format, gpu_resource_flag_none,
                                     gpu_state_copy_dest);
    if (!r)
        return 0;
    const uint32_t h = new_entry(g, kind::texture);
    // Fetched again because new_entry may have moved the table.
    e = get(g, target, kind::target);
    entry& t = g.entries[h - 1];
    t.res = r;
    t.format = t.srv_format = e->format;
    t.width = e->width;
    t.height = e->height;
    // Must name the state the resource was created in, since the transition below takes it as the
    // state to leave.
    t.state = gpu_state_copy_dest;
    transition(g, *e, gpu_state_copy_source);
    rec(g)->copy_resource(r, e->res);
    transition(g, t, gpu_state_pixel_shader_resource);
    return h;
}

// Works like slot_depth_snapshot, but the format picks the pass: 0x85 gets the depth and stencil
// bytes in an RGBA8 texture, and anything else gets the depth value in R32F.
uint32_t slot_depth_to_colour(void* c, uint32_t depth, uint32_t width, uint32_t height, uint32_t rsx_format)
{
    eng_gpu& g = *ctx_of(c);
    entry* z = get(g, depth, kind::depth);
    if (!z)
        return 0;
    width = std::min(width ? width : z->width, z->width);
    height = std::min(height ? height : z->height, z->height);
    const bool bytes = rsx_format == 0x85;
    const uint32_t out =
        new_pass_output(g, bytes ? gpu_format_r8g8b8a8_unorm : gpu_format_r32_float, width, height);
    if (!out)
        return 0;
    // Entries are looked up by handle again because new_pass_output may have moved the table.
    if (!run_depth_pass(g, g.entries[depth - 1], g.entries[out - 1], bytes ? PASS_DEPTH_BYTES : PASS_DEPTH_FLOAT)) {
        free_entry(g, out);
        return 0;
    }
    return out;
}

// ---- Start and end -------------------------------------------------------------------------

bool make_root(eng_gpu& g, const gpu_root_signature_desc& d, gpu_root_signature** out)
{
    // Serializes the description and creates the signature from the resulting bytes. Both blobs
    // are temporary and are released on each path.
    gpu_blob* blob = nullptr;
    gpu_blob* error = nullptr;
    const gpu_result sr = gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, &error);
    if (gpu_failed(sr) || !blob) {
        host_log(rsx_alt_log_engine_gpu, "root signature: %s\n",
                 error ? static_cast<const char*>(error->get_buffer_pointer()) : "?");
        release(error);
        release(blob);
        return false;
    }
    release(error);
    const gpu_result cr = g.device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), out);
    release(blob);
    return gpu_succeeded(cr);
}

bool make_roots(eng_gpu& g)
{
    gpu_root_parameter p[ROOT_PARAMS];
    p[ROOT_VP_CONST].parameter_type = gpu_root_parameter_type_cbv;
    p[ROOT_VP_CONST].descriptor = {0, 0};
    p[ROOT_VP_CONST].shader_visibility = gpu_shader_visibility_vertex;
    p[ROOT_PS_CONST].parameter_type = gpu_root_parameter_type_cbv;
    p[ROOT_PS_CONST].descriptor = {1, 0};
    p[ROOT_PS_CONST].shader_visibility = gpu_shader_visibility_pixel;
    gpu_descriptor_range ranges[4];
    // The fields that vary are the register count and the first register. The vertex views start
    // at t16, right after the pixel views, while the vertex samplers start again at s0.
    ranges[0] = {gpu_descriptor_range_type_srv, PIXEL_UNITS, 0, 0, 0};
    ranges[1] = {gpu_descriptor_range_type_sampler, PIXEL_UNITS, 0, 0, 0};
    ranges[2] = {gpu_descriptor_range_type_srv, VERTEX_UNITS, PIXEL_UNITS, 0, 0};
    ranges[3] = {gpu_descriptor_range_type_sampler, VERTEX_UNITS, 0, 0, 0};
    const uint32_t tables[4] = {ROOT_PS_VIEWS, ROOT_PS_SAMPLERS, ROOT_VS_VIEWS, ROOT_VS_SAMPLERS};
    // tables[i] and ranges[i] belong together: the first two are for the pixel shader and the last
    // two for the vertex shader. The ranges are referred to by pointer, so the array has to last
    // until make_root returns.
    for (uint32_t i = 0; i < 4; ++i) {
        p[tables[i]].parameter_type = gpu_root_parameter_type_descriptor_table;
        p[tables[i]].descriptor_table = {1, &ranges[i]};
        p[tables[i]].shader_visibility = i < 2 ? gpu_shader_visibility_pixel : gpu_shader_visibility_vertex;
    }
    gpu_root_signature_desc d;
    d.num_parameters = ROOT_PARAMS;
    d.parameters = p;
    // Needed because the draw pipelines take vertices through an input layout. The pass signature
    // below does without it, as its vertex shader uses just the vertex id.
    d.flags = gpu_root_signature_flag_allow_input_assembler_input_layout;
    if (!make_root(g, d, &g.root))
        return false;
    // Two views for both passes, matching what depth_views writes; the float pass reads only the
    // first.
    gpu_descriptor_range pass_views{gpu_descriptor_range_type_srv, 2, 0, 0, 0};
    gpu_root_parameter pp;
    pp.parameter_type = gpu_root_parameter_type_descriptor_table;
    pp.descriptor_table = {1, &pass_views};
    pp.shader_visibility = gpu_shader_visibility_pixel;
    gpu_root_signature_desc pd;
    pd.num_parameters = 1;
    pd.parameters = &pp;
    return make_root(g, pd, &g.pass_root);
}

// Only the view and sampler heaps are shader-visible, since tables are bound from them. The
// increment is stored with each heap because heap_at and heap_gpu_at step by it.
bool make_heap(eng_gpu& g, gpu_descriptor_heap_type type, uint32_t n, bool visible, gpu_descriptor_heap** out,
               uint32_t* inc)
{
    const gpu_descriptor_heap_desc d{type, n, visible ? gpu_descriptor_heap_flag_shader_visible : 0u, 0};
    if (gpu_failed(g.device->create_descriptor_heap(d, out)))
        return false;
    *inc = g.device->get_descriptor_handle_increment_size(type);
    return true;
}

// Makes the device and everything that lasts as long as the context. On failure it returns with
// some objects made, and the caller cleans up through close_device.
bool open_device(eng_gpu& g)
{
    if (gpu_failed(gpu_create_factory(&g.factory))) {
        host_log(rsx_alt_log_engine_gpu, "no graphics device: the layer has no factory\n");
        return false;
    }
    gpu_adapter* adapter = nullptr;
    if (gpu_failed(g.factory->enum_adapters(0, &adapter)))
        return false;
    // Uses the first adapter. The reference to it is dropped right after the attempt, whether or
    // not a device was made.
    const gpu_result dr = gpu_create_device(adapter, gpu_feature_level_11_0, &g.device);
    release(adapter);
    if (gpu_failed(dr)) {
        host_log(rsx_alt_log_engine_gpu, "no graphics device (0x%08X)\n", uint32_t(dr));
        return false;
    }
    gpu_command_queue_desc qd;
    // A new command list is open for recording, so the first rec needs no reset, and recording can
    // start out false.
    if (gpu_failed(g.device->create_command_queue(qd, &g.queue)) ||
        gpu_failed(g.device->create_command_allocator(gpu_command_list_type_direct, &g.allocator)) ||
        gpu_failed(g.device->create_command_list(0, gpu_command_list_type_direct, g.allocator, nullptr, &g.list)) ||
        gpu_failed(g.device->create_fence(0, 0, &g.fence)))
        return false;
    if (!make_roots(g) ||
        !make_heap(g, gpu_descriptor_heap_type_cbv_srv_uav, VIEW_RING, true, &g.views, &g.view_inc) ||
        !make_heap(g, gpu_descriptor_heap_type_sampler, SAMPLER_HEAP, true, &g.samplers, &g.sampler_inc) ||
        !make_heap(g, gpu_descriptor_heap_type_rtv, RTV_HEAP, false, &g.rtvs, &g.rtv_inc) ||
        !make_heap(g, gpu_descriptor_heap_type_dsv, DSV_HEAP, false, &g.dsvs, &g.dsv_inc)) {
        host_log(rsx_alt_log_engine_gpu, "the back end's signatures or heaps could not be made\n");
        return false;
    }
    // Filled from the top down so that pop_back hands out slot 0 first.
    for (uint32_t i = RTV_HEAP; i-- > 0;)
        g.free_rtvs.push_back(i);
    for (uint32_t i = DSV_HEAP; i-- > 0;)
        g.free_dsvs.push_back(i);
    gpu_resource_desc ud;
    ud.dimension = gpu_resource_dimension_buffer;
    ud.width = UPLOAD_RING_BYTES;
    ud.layout = gpu_texture_layout_row_major;
    void* map = nullptr;
    if (gpu_failed(g.device->create_committed_resource({gpu_heap_type_upload}, gpu_heap_flag_none, ud,
                                                      gpu_state_generic_read, nullptr, &g.upload)) ||
        gpu_failed(g.upload->map(0, nullptr, &map)) || !map) {
        host_log(rsx_alt_log_engine_gpu, "the upload ring could not be made\n");
        return false;
    }
    g.upload_map = static_cast<uint8_t*>(map);
    g.upload_va = g.upload->get_gpu_virtual_address();
    // Written once at the start of the ring. upload_next starts at 256, here and after each
    // submission, so these 16 bytes are not overwritten.
    const float one[4] = {0, 0, 0, 1};
    memcpy(g.upload_map, one, sizeof one);
    g.default_attr = g.upload_va;
    g.upload_next = 256;
    g.scissor = {0, 0, 16384, 16384};   // until the engine sets one
    return true;
}

void close_device(eng_gpu& g)
{
    // Recorded work is completed before the objects it uses are released. A lost context skips
    // this, because its wait has already failed.
    if (g.queue && g.fence && !g.lost)
        submit_and_wait(g);
    // Views are left out because freeing their base frees them.
    for (uint32_t i = 0; i < g.entries.size(); ++i)
        if (g.entries[i].k != kind::free && g.entries[i].k != kind::view)
            free_entry(g, i + 1);
    for (eng_gpu::pass_pso& p : g.pass_psos)
        release(p.pso);
    for (gpu_blob*& b : g.pass_ps)
        release(b);
    release(g.pass_vs);
    release(g.readback);
    if (g.upload && g.upload_map)
        g.upload->unmap(0, nullptr);
    release(g.upload);
    release(g.views);
    release(g.samplers);
    release(g.rtvs);
    release(g.dsvs);
    release(g.pass_root);
    release(g.root);
    // The remaining objects go in reverse order of dependence, with the device and the factory
    // last. Each may be null after a partial start.
    release(g.list);
    release(g.allocator);
    release(g.fence);
    release(g.queue);
    release(g.device);
    release(g.factory);
}

} // namespace

bool rsx_engine_gpu_create(eng_backend* table, const eng_gpu_options& options)
{
    *table = eng_backend{};
    eng_gpu* g = new eng_gpu;
    g->options = options;
    // close_device copes with whatever open_device managed to make. The table was emptied first,
    // so after a failure it has no ctx and the other functions here treat it as closed.
    if (!open_device(*g)) {
        close_device(*g);
        delete g;
        return false;
    }
    eng_backend& t = *table;
    // The table carries the context as a plain pointer. The engine passes it back as the first
    // argument of each slot, and ctx_of turns it into an eng_gpu again.
    t.ctx = g;
    t.init = slot_init;
    t.shutdown = slot_shutdown;
    t.finish = slot_finish;
    t.texture_create = slot_texture_create;
    t.texture_upload = slot_texture_upload;
    t.texture_release = slot_texture_release;
    t.target_create = slot_target_create;
    t.target_release = slot_target_release;
    t.target_write = slot_target_write;
    t.texture_view = slot_texture_view;
    t.depth_create = slot_depth_create;
    t.depth_release = slot_depth_release;
    t.depth_snapshot = slot_depth_snapshot;
    t.pipeline_create = slot_pipeline_create;
    t.pipeline_release = slot_pipeline_release;
    t.set_targets = slot_set_targets;
    t.bind_pipeline = slot_bind_pipeline;
    t.vertex_constants = slot_vertex_constants;
    t.pixel_constants = slot_pixel_constants;
    t.bind_textures = slot_bind_textures;
    t.bind_vertex_textures = slot_bind_vertex_textures;
    t.set_viewport = slot_set_viewport;
    t.set_scissor = slot_set_scissor;
    t.set_stencil_ref = slot_set_stencil_ref;
    t.draw = slot_draw;
    t.clear_color = slot_clear_color;
    t.clear_depth = slot_clear_depth;
    t.present = slot_present;
    t.target_read = slot_target_read;
    t.depth_read = slot_depth_read;
    t.target_copy = slot_target_copy;
    t.depth_to_colour = slot_depth_to_colour;
    t.clear_color_rect = slot_clear_color_rect;
    t.clear_depth_rect = slot_clear_depth_rect;
    t.set_blend_color = slot_set_blend_color;
    return true;
}

void rsx_engine_gpu_destroy(eng_backend* table)
{
    // An empty table is accepted, and the table is emptied at the end, so a second call does
    // nothing.
    if (!table->ctx)
        return;
    eng_gpu* g = ctx_of(table->ctx);
    close_device(*g);
    delete g;
    *table = eng_backend{};
}

uint64_t rsx_engine_gpu_presents(const eng_backend* table)
{
    return table->ctx ? ctx_of(table->ctx)->presents : 0;
}

// Copies out the last presented image as RGBA8. It fails before the first successful present and
// when out is too small.
bool rsx_engine_gpu_presented(const eng_backend* table, void* out, uint64_t out_bytes, uint32_t* width,
                              uint32_t* height)
{
    if (!table->ctx)
        return false;
    const eng_gpu& g = *ctx_of(table->ctx);
    if (g.presents == 0)
        return false;
    // The size is written before the buffer check, so a caller can pass a null out, or one that is
    // too small, to learn the dimensions. The copy needs width * height * 4 bytes.
    if (width)
        *width = g.presented_w;
    if (height)
        *height = g.presented_h;
    if (out) {
        if (out_bytes < g.presented.size())
            return false;
        memcpy(out, g.presented.data(), g.presented.size());
    }
    return true;
}

gpu_device* rsx_engine_gpu_device(const eng_backend* table)
{
    // The device still belongs to the context and is gone after rsx_engine_gpu_destroy.
    return table->ctx ? ctx_of(table->ctx)->device : nullptr;
}
