#pragma once
// Inside the trace executor: the objects behind the gpu.h interfaces and what
// the executor's files share. Nothing outside runtime/host/gpu/gpu_trace_*
// includes this.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gpu_trace {

struct device;

// Reference count, id and name shared by every object. Children hold a
// reference on their device; the device keeps every id's name for the trace.
void device_add_ref(device* d);
void device_release(device* d);
void device_set_name(device* d, uint32_t id, const char* utf8);

template <class Base>
struct ref_object : gpu_ref_counted<Base> {
    device* dev = nullptr;
    uint32_t id = 0;
    void set_name(const char* utf8) override { device_set_name(dev, id, utf8); }
};

// A child object: holds its device for as long as it lives.
template <class Base>
struct child : ref_object<Base> {
    explicit child(device* d, uint32_t object_id)
    {
        this->dev = d;
        this->id = object_id;
        device_add_ref(d);
    }
    ~child() override { device_release(this->dev); }
};

// ---- Resources ---------------------------------------------------------------------------

// One subresource in the resource's storage: rows of whole blocks.
struct sub_layout {
    uint64_t offset = 0;
    uint32_t width = 0, height = 0;         // texels
    uint32_t blocks_x = 0, blocks_y = 0;
    uint32_t block_bytes = 0;
    uint8_t block_w = 1, block_h = 1;
    uint64_t row_bytes = 0;                 // blocks_x * block_bytes
};

struct resource final : child<gpu_resource> {
    resource(device* d, uint32_t object_id) : child(d, object_id) {}
    ~resource() override;
    gpu_result map(uint32_t subresource, const gpu_range* read_range, void** data) override;
    void unmap(uint32_t subresource, const gpu_range* written_range) override;
    gpu_gpu_virtual_address get_gpu_virtual_address() override { return is_buffer() ? va : 0; }
    gpu_resource_desc get_desc() override { return desc; }

    bool is_buffer() const { return desc.dimension == gpu_resource_dimension_buffer; }

    gpu_resource_desc desc;
    gpu_heap_type heap = gpu_heap_type_default;
    uint8_t* data = nullptr;   // zeroed at creation
    uint64_t size = 0;
    uint32_t mips = 1, slices = 1, planes = 1;
    std::vector<sub_layout> subs;                // textures
    std::vector<gpu_resource_states> states;     // per subresource; one for a buffer
    gpu_gpu_virtual_address va = 0;              // buffers
    std::atomic<int> maps{0};
};

// ---- Texels (gpu_trace_pixels.cpp) ----------------------------------------------------------

inline constexpr uint64_t k_max_texture_size = 16384;
inline constexpr uint32_t k_max_array_size = 2048;

// Storage layout of a texture description (every subresource, planes last);
// false when the layer cannot hold it.
bool texture_layout(const gpu_resource_desc& desc, std::vector<sub_layout>* subs, uint64_t* total,
                    uint32_t* mips, uint32_t* planes);
// Full mip chain length of a width x height texture.
uint32_t full_mip_count(uint64_t width, uint32_t height);
// Bytes of one block of a plane of a format (depth planes 4, stencil planes 1);
// false when the format has no such plane.
bool plane_block(const gpu_format_info& fi, uint32_t plane, uint32_t* block_bytes);
// A clear colour as one texel of a colour format; false for formats that
// cannot be render targets.
bool pack_color(gpu_format f, const float c[4], uint8_t out[16], uint32_t* bytes);
// Depth 0..1 as the word of a depth plane of a texture of format f: the 24-bit
// value of a D24 plane, the float of a D32 plane.
uint32_t pack_depth(gpu_format f, float depth);
// r cut to a width x height subresource; false when nothing is left.
bool clip_rect(const gpu_rect& r, uint32_t width, uint32_t height, gpu_rect* out);
// Writes one texel of `bytes` bytes over a rect of a subresource.
void fill_rect(uint8_t* base, const sub_layout& s, const gpu_rect& r, const uint8_t* texel, uint32_t bytes);

// ---- Descriptors -------------------------------------------------------------------------

enum class desc_kind : uint8_t { empty, rtv, dsv, srv, sampler };

struct descriptor {
    desc_kind kind = desc_kind::empty;
    uint32_t res = 0;   // resource id; 0: a null view
    gpu_format format = gpu_format_unknown;
    uint32_t mip = 0;
    uint32_t plane = 0;
    gpu_shader_resource_view_desc srv;
    gpu_sampler_desc sampler;
};

struct heap final : child<gpu_descriptor_heap> {
    heap(device* d, uint32_t object_id) : child(d, object_id) {}
    ~heap() override;
    gpu_descriptor_heap_desc get_desc() override { return desc; }
    gpu_cpu_descriptor_handle get_cpu_descriptor_handle_for_heap_start() override;
    gpu_gpu_descriptor_handle get_gpu_descriptor_handle_for_heap_start() override;

    gpu_descriptor_heap_desc desc;
    std::vector<descriptor> slots;
    uint64_t gpu_start = 0;   // shader-visible heaps
};

// Handles step by the size of a slot, so a CPU handle is the slot's address.
inline constexpr uint32_t k_descriptor_increment = sizeof(descriptor);

// ---- Pipeline objects ----------------------------------------------------------------------

struct root_signature final : child<gpu_root_signature> {
    root_signature(device* d, uint32_t object_id) : child(d, object_id) {}
    ~root_signature() override { delete layout; }
    gpu_root_signature_layout* layout = nullptr;
};

struct pipeline final : child<gpu_pipeline_state> {
    pipeline(device* d, uint32_t object_id) : child(d, object_id) {}
    uint32_t root_signature_id = 0;
    gpu_primitive_topology_type topology_type = gpu_primitive_topology_type_undefined;
    uint32_t num_render_targets = 0;
    gpu_format rtv_formats[8] = {};
    gpu_format dsv_format = gpu_format_unknown;
    bool depth_write = false;
};

// ---- Submission ----------------------------------------------------------------------------

struct fence final : child<gpu_fence> {
    fence(device* d, uint32_t object_id) : child(d, object_id) {}
    uint64_t get_completed_value() override { return value.load(); }
    gpu_result set_event_on_completion(uint64_t v, host_event* event) override;
    void complete(uint64_t v);
    // While held (gpu_trace_hold_fence) a signal only notes its value: true.
    bool hold_signal(uint64_t v);

    std::atomic<uint64_t> value{0};
    std::mutex lock;
    std::vector<std::pair<uint64_t, host_event*>> waits;
    bool held = false;
    uint64_t held_value = 0;
};

struct command_list;

struct allocator final : child<gpu_command_allocator> {
    allocator(device* d, uint32_t object_id) : child(d, object_id) {}
    gpu_result reset() override;
    std::atomic<command_list*> recording{nullptr};   // the open list recording on it
};

// Where a copy reads or writes.
struct copy_loc {
    uint32_t res = 0;
    gpu_texture_copy_type type = gpu_texture_copy_type_subresource_index;
    gpu_placed_subresource_footprint footprint;
    uint32_t sub = 0;
};

// A recorded command, as the queue performs it.
struct command {
    gpu_trace_op op = gpu_trace_op::count;
    uint32_t res[2] = {0, 0};
    // barriers
    uint32_t sub = 0;
    gpu_resource_states before = 0, after = 0;
    // clears: the view's format, mip and plane; the rects
    gpu_format format = gpu_format_unknown;
    uint32_t mip = 0;
    float value[4] = {};
    gpu_clear_flags flags = 0;
    uint8_t stencil = 0;
    std::vector<gpu_rect> rects;
    // render targets: colour target ids and mips, depth target id in res[1]
    uint32_t targets = 0;
    uint32_t rt_res[8] = {};
    uint32_t rt_mip[8] = {};
    bool depth_write = true;   // draws: whether the pipeline writes depth
    // copies
    copy_loc dst, src;
    uint32_t x = 0, y = 0, z = 0;
    bool has_box = false;
    gpu_box box;
};

struct command_list final : child<gpu_command_list> {
    command_list(device* d, uint32_t object_id) : child(d, object_id) {}
    ~command_list() override;
    gpu_result close() override;
    gpu_result reset(gpu_command_allocator* allocator, gpu_pipeline_state* initial_state) override;
    void resource_barrier(uint32_t num_barriers, const gpu_resource_barrier* barriers) override;
    void om_set_render_targets(uint32_t num_render_targets, const gpu_cpu_descriptor_handle* rtvs,
                               bool single_handle_range, const gpu_cpu_descriptor_handle* dsv) override;
    void clear_render_target_view(gpu_cpu_descriptor_handle rtv, const float color[4], uint32_t num_rects,
                                  const gpu_rect* rects) override;
    void clear_depth_stencil_view(gpu_cpu_descriptor_handle dsv, gpu_clear_flags flags, float depth, uint8_t stencil,
                                  uint32_t num_rects, const gpu_rect* rects) override;
    void rs_set_viewports(uint32_t num, const gpu_viewport* viewports) override;
    void rs_set_scissor_rects(uint32_t num, const gpu_rect* rects) override;
    void om_set_stencil_ref(uint32_t ref) override;
    void om_set_blend_factor(const float factor[4]) override;
    void set_graphics_root_signature(gpu_root_signature* rs) override;
    void set_pipeline_state(gpu_pipeline_state* pso) override;
    void set_descriptor_heaps(uint32_t num, gpu_descriptor_heap* const* heaps) override;
    void set_graphics_root_descriptor_table(uint32_t root_parameter_index, gpu_gpu_descriptor_handle base) override;
    void set_graphics_root_constant_buffer_view(uint32_t root_parameter_index,
                                                gpu_gpu_virtual_address location) override;
    void set_graphics_root_32bit_constants(uint32_t root_parameter_index, uint32_t num_values, const void* data,
                                           uint32_t dest_offset_in_values) override;
    void ia_set_primitive_topology(gpu_primitive_topology topology) override;
    void ia_set_vertex_buffers(uint32_t start_slot, uint32_t num_views, const gpu_vertex_buffer_view* views) override;
    void ia_set_index_buffer(const gpu_index_buffer_view* view) override;
    void draw_instanced(uint32_t vertex_count_per_instance, uint32_t instance_count, uint32_t start_vertex_location,
                        uint32_t start_instance_location) override;
    void draw_indexed_instanced(uint32_t index_count_per_instance, uint32_t instance_count,
                                uint32_t start_index_location, int32_t base_vertex_location,
                                uint32_t start_instance_location) override;
    void copy_texture_region(const gpu_texture_copy_location* dst, uint32_t dst_x, uint32_t dst_y, uint32_t dst_z,
                             const gpu_texture_copy_location* src, const gpu_box* src_box) override;
    void copy_resource(gpu_resource* dst, gpu_resource* src) override;

    bool open = true;
    allocator* alloc = nullptr;   // referenced while set
    std::vector<command> commands;
    // What recording checks against.
    root_signature* root_sig = nullptr;   // referenced while set
    uint32_t root_sig_id = 0;
    uint32_t pipeline_id = 0;
    uint32_t pipeline_rs_id = 0;          // the root signature the pipeline was built for
    bool pipeline_depth_write = true;
    uint32_t bound_heaps[2] = {0, 0};     // CBV/SRV/UAV and sampler heap ids
};

// Whether gpu_trace_fail_call planned this call of op to fail, and with what.
bool planned_failure(gpu_trace_op op, gpu_result* result);

// Performs a closed list's commands on the CPU (the queue's execution).
void execute_list(device* d, command_list* list);

struct queue final : child<gpu_command_queue> {
    queue(device* d, uint32_t object_id) : child(d, object_id) {}
    void execute_command_lists(uint32_t num, gpu_command_list* const* lists) override;
    gpu_result signal(gpu_fence* f, uint64_t value) override;
};

struct swap_chain final : child<gpu_swap_chain> {
    swap_chain(device* d, uint32_t object_id) : child(d, object_id) {}
    ~swap_chain() override;
    gpu_result get_buffer(uint32_t index, gpu_resource** out) override;
    uint32_t get_current_back_buffer_index() override { return index; }
    gpu_result present(uint32_t sync_interval, uint32_t flags) override;

    gpu_window* window = nullptr;
    std::vector<resource*> buffers;   // referenced
    uint32_t index = 0;
};

// ---- The device ---------------------------------------------------------------------------

struct device final : ref_object<gpu_device> {
    device();
    ~device() override;
    gpu_luid get_adapter_luid() override;
    gpu_result create_command_queue(const gpu_command_queue_desc& desc, gpu_command_queue** out) override;
    gpu_result create_command_allocator(gpu_command_list_type type, gpu_command_allocator** out) override;
    gpu_result create_command_list(uint32_t node_mask, gpu_command_list_type type, gpu_command_allocator* allocator,
                                   gpu_pipeline_state* initial_state, gpu_command_list** out) override;
    gpu_result create_fence(uint64_t initial_value, uint32_t flags, gpu_fence** out) override;
    gpu_result create_descriptor_heap(const gpu_descriptor_heap_desc& desc, gpu_descriptor_heap** out) override;
    uint32_t get_descriptor_handle_increment_size(gpu_descriptor_heap_type type) override;
    gpu_result create_committed_resource(const gpu_heap_properties& heap, gpu_heap_flags heap_flags,
                                         const gpu_resource_desc& desc, gpu_resource_states initial_state,
                                         const gpu_clear_value* optimized_clear_value, gpu_resource** out) override;
    void create_render_target_view(gpu_resource* resource, const gpu_render_target_view_desc* desc,
                                   gpu_cpu_descriptor_handle dest) override;
    void create_depth_stencil_view(gpu_resource* resource, const gpu_depth_stencil_view_desc* desc,
                                   gpu_cpu_descriptor_handle dest) override;
    void create_shader_resource_view(gpu_resource* resource, const gpu_shader_resource_view_desc* desc,
                                     gpu_cpu_descriptor_handle dest) override;
    void create_sampler(const gpu_sampler_desc& desc, gpu_cpu_descriptor_handle dest) override;
    void copy_descriptors(uint32_t num_dest_ranges, const gpu_cpu_descriptor_handle* dest_starts,
                          const uint32_t* dest_sizes, uint32_t num_src_ranges,
                          const gpu_cpu_descriptor_handle* src_starts, const uint32_t* src_sizes,
                          gpu_descriptor_heap_type type) override;
    void copy_descriptors_simple(uint32_t num, gpu_cpu_descriptor_handle dest_start,
                                 gpu_cpu_descriptor_handle src_start, gpu_descriptor_heap_type type) override;
    gpu_result create_root_signature(uint32_t node_mask, const void* blob, size_t blob_length,
                                     gpu_root_signature** out) override;
    gpu_result create_graphics_pipeline_state(const gpu_graphics_pipeline_state_desc& desc,
                                              gpu_pipeline_state** out) override;
    void get_copyable_footprints(const gpu_resource_desc& desc, uint32_t first_subresource, uint32_t num_subresources,
                                 uint64_t base_offset, gpu_placed_subresource_footprint* layouts, uint32_t* num_rows,
                                 uint64_t* row_size_in_bytes, uint64_t* total_bytes) override;
    gpu_result get_device_removed_reason() override { return removed.load(); }
    gpu_result query_info_queue(gpu_info_queue** out) override;

    // Both copy calls: checks the ranges and copies (false, with errors, when
    // they do not hold, copying nothing); first receives the heap id and index
    // of the first destination and of the first source range.
    bool copy_ranges(const char* what, gpu_descriptor_heap_type type, uint32_t num_dest_ranges,
                     const gpu_cpu_descriptor_handle* dest_starts, const uint32_t* dest_sizes, uint32_t num_src_ranges,
                     const gpu_cpu_descriptor_handle* src_starts, const uint32_t* src_sizes, uint32_t first[4]);

    // create_committed_resource without the planned failures (the swap chain's buffers).
    gpu_result commit_resource(const gpu_heap_properties& heap, const gpu_resource_desc& desc,
                               gpu_resource_states initial_state, gpu_resource** out);

    // Shared with the other files; each takes `lock` itself.
    uint32_t new_id();
    void record(const gpu_trace_call& call);
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    std::string label(uint32_t id);              // "'name'" or "#id"
    resource* find_resource(uint32_t id);        // live resources only
    // The slot a handle names; null (and an error naming `what`) when it names none.
    descriptor* cpu_slot(gpu_cpu_descriptor_handle h, const char* what, uint32_t* heap_id, uint32_t* index);
    bool gpu_slot(gpu_gpu_descriptor_handle h, uint32_t* heap_id, uint32_t* index);
    // The buffer holding a GPU virtual address, and the offset in it; null when none.
    resource* buffer_at(gpu_gpu_virtual_address va, uint64_t* offset);
    void forget_resource(resource* r);
    void forget_heap(heap* h);

    std::mutex lock;
    uint32_t next_id = 1;
    std::vector<gpu_trace_call> calls;
    std::deque<std::string> errors;    // a deque: texts stay where they are as errors are added
    std::vector<std::string> names;    // by id
    std::unordered_map<uint32_t, resource*> live;
    std::vector<heap*> heaps;
    uint64_t next_va = 1ull << 32;
    uint64_t allocation_limit = 0;
    std::atomic<gpu_result> removed{gpu_ok};
    bool info_queue = false;
};

}  // namespace gpu_trace
