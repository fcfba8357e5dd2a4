#pragma once
// Inside the Vulkan executor: the objects behind the gpu.h interfaces and the
// helpers the executor's files share. Nothing outside runtime/host/gpu/gpu_vk_*
// includes this.
//
// How Direct3D 12 concepts land on Vulkan:
//   - every submission signals one timeline semaphore of the device with a
//     rising serial; fences remember which serial their signal waits for, and
//     released Vulkan objects are destroyed once the serial they were last
//     submitted under has completed;
//   - command lists record into memory of their own and are translated into a
//     Vulkan command buffer when the queue executes them, so descriptor tables
//     are read from the heaps at execution time;
//   - a root signature becomes a pipeline layout of three descriptor sets:
//     set 0 holds the root constants and root CBVs (dynamic uniform buffers,
//     binding = parameter index), set 1 the CBV/SRV/UAV tables and set 2 the
//     sampler tables plus the static samplers (binding = the descriptor's
//     position across the tables of that kind);
//   - shaders are compiled with registers at set 0, binding register + shift;
//     pipeline creation rewrites those decorations to the root signature's
//     sets and bindings;
//   - render targets open a dynamic-rendering instance at the first draw or
//     clear that needs them; barriers and copies close it;
//   - every image tracks its current Vulkan layout per subresource; a barrier
//     transitions from the tracked layout, and uses that need a layout
//     (attachments, copies, sampling) make sure of it first;
//   - a list holds a reference on every object it names from recording until
//     it is reset or released, and Vulkan objects outlive their owner until
//     the last submission before its release is done, so releasing an object
//     that a recorded or running list uses frees nothing the list still reads;

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_event.h"

#include <vulkan/vulkan.h>

// Vulkan structures are written as `VkX x{VK_STRUCTURE_TYPE_X};` followed by
// the fields that matter; every other field is zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct host_thread;

namespace gpu_vk {

// Reference count and name shared by every object; the device's children hold
// a reference on their device.
template <class Base>
struct ref_object : gpu_ref_counted<Base> {
    std::string name;
    void set_name(const char* utf8) override { name = utf8 ? utf8 : ""; }
};

// ---- Instance, messages ---------------------------------------------------------------
struct stored_message {
    gpu_message_severity severity;
    int32_t id;
    std::string text;
};

struct instance {
    std::atomic<uint32_t> refs{1};
    VkInstance handle = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool validation = false;
    bool xlib_surface = false;
    std::mutex msg_lock;
    std::vector<stored_message> messages;   // at most k_max_messages kept
    uint64_t errors_seen = 0;
    void add_ref() { ++refs; }
    void release();
};
inline constexpr size_t k_max_messages = 1024;
// Adds a message to the instance's store (the debug callback and the executor's own checks).
void instance_message(instance* inst, gpu_message_severity sev, int32_t id, const char* text);

// Ids no two objects of the process share (never reused, unlike addresses and handles).
uint64_t new_uid();

struct physical {
    VkPhysicalDevice handle = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties props{};
    gpu_adapter_desc desc;
    bool usable = false;   // Vulkan 1.3 with the features the executor needs
    bool memory_budget = false;   // VK_EXT_memory_budget
};

// ---- Device -----------------------------------------------------------------------------------
struct resource;
struct fence_impl;

struct device_features {
    bool null_descriptor = false;
    bool custom_border_color = false;
    bool mirror_clamp_to_edge = false;
    bool anisotropy = false;
    bool depth_clamp = false;
    bool swapchain = false;
    float max_anisotropy = 1.0f;
    float max_lod_bias = 0.0f;
    uint32_t max_ubo_range = 65536;
    uint64_t ubo_alignment = 256;
    VkFormat depth_format = VK_FORMAT_D24_UNORM_S8_UINT;   // D24S8, or the nearest the driver has
};

struct device_impl final : ref_object<gpu_device> {
    instance* inst = nullptr;
    physical phys;
    VkDevice dev = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    std::mutex queue_lock;   // vkQueueSubmit/Present
    device_features feat;
    VkPhysicalDeviceMemoryProperties mem_props{};
    std::atomic<gpu_result> removed{gpu_ok};
    // Grows whenever a descriptor is written, a heap made or freed or a
    // resource freed: command lists' descriptor sets built before are checked
    // against the heaps again only after it moved.
    std::atomic<uint64_t> descriptor_generation{0};
    void descriptors_changed() { descriptor_generation.fetch_add(1, std::memory_order_relaxed); }

    // Submission serials.
    VkSemaphore timeline = VK_NULL_HANDLE;
    std::atomic<uint64_t> submitted{0};
    std::atomic<uint64_t> completed{0};
    uint64_t poll_completed();

    // Objects waiting for the GPU before they are destroyed.
    struct retired {
        uint64_t serial;
        std::function<void()> destroy;
    };
    std::mutex retire_lock;
    std::vector<retired> retire_list;
    void retire(std::function<void()> fn);
    void collect();   // destroys what the GPU is done with

    // Fence events, set by the waiter thread.
    struct event_wait {
        fence_impl* fence;
        uint64_t value;
        host_event* event;
    };
    std::mutex wait_lock;
    std::condition_variable wait_cv;
    std::vector<event_wait> waits;
    bool waiter_stop = false;
    host_thread* waiter = nullptr;
    static void waiter_main(void* arg);

    // Buffer addresses: id << 40 | offset.
    static constexpr uint32_t k_max_buffers = 1u << 16;
    std::atomic<resource*>* buffers = nullptr;
    std::mutex buffer_id_lock;
    std::vector<uint32_t> free_buffer_ids;
    uint32_t next_buffer_id = 1;

    // Samplers shared by equal descriptions.
    std::mutex sampler_lock;
    std::unordered_map<std::string, VkSampler> samplers;
    VkSampler sampler_for(const gpu_sampler_desc& d);

    // Live resources by uid: what a descriptor names may have been released.
    std::mutex live_lock;
    std::unordered_map<uint64_t, resource*> live;
    // A reference on r when the resource of that uid still lives (else false).
    bool hold_if_live(resource* r, uint64_t uid);
    bool is_live(uint64_t uid);

    // Stand-ins for null views when the driver has no null descriptors.
    VkImage dummy_image = VK_NULL_HANDLE;
    VkDeviceMemory dummy_memory = VK_NULL_HANDLE;
    VkImageView dummy_2d = VK_NULL_HANDLE;
    VkImageView dummy_cube = VK_NULL_HANDLE;
    bool dummy_ready = false;   // transitioned to shader-read at the first submission

    ~device_impl() override;

    gpu_luid get_adapter_luid() override { return phys.desc.adapter_luid; }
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
                                 uint64_t* row_size_in_bytes, uint64_t* total_bytes) override
    {
        gpu_copyable_footprints(desc, first_subresource, num_subresources, base_offset, layouts, num_rows,
                                row_size_in_bytes, total_bytes);
    }
    gpu_result get_device_removed_reason() override { return removed.load(); }
    gpu_result query_info_queue(gpu_info_queue** out) override;

    // Helpers.
    int32_t memory_type(uint32_t type_bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid = 0);
    bool resolve_address(gpu_gpu_virtual_address va, resource** res, uint64_t* offset);
    // Submits command buffers and signals the next serial; false when the device is lost.
    bool submit(const VkCommandBuffer* cbs, uint32_t n, const VkSemaphoreSubmitInfo* waits = nullptr,
                uint32_t num_waits = 0, const VkSemaphoreSubmitInfo* signals = nullptr, uint32_t num_signals = 0);
    void lost(VkResult r);
    void message(gpu_message_severity sev, const char* fmt, ...);
};

// ---- Resources ---------------------------------------------------------------------------------
VkFormat vk_format(gpu_format f);
bool is_depth_format(gpu_format f);
// The image format of a depth-stencil texture of format f: D32S8 for the
// 32-bit float formats, else the device's D24S8 (or the nearest it has);
// undefined for a colour format.
VkFormat vk_depth_format(gpu_format f, const device_features& feat);

struct view_key {
    VkFormat format;
    VkImageViewType type;
    VkImageAspectFlags aspect;
    uint32_t base_mip, mips, base_layer, layers;
    VkComponentMapping swizzle;
    bool operator==(const view_key& o) const { return memcmp(this, &o, sizeof o) == 0; }
};

struct resource final : ref_object<gpu_resource> {
    device_impl* device = nullptr;
    uint64_t uid = 0;
    gpu_resource_desc desc;
    gpu_heap_type heap = gpu_heap_type_default;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Buffers.
    VkBuffer buffer = VK_NULL_HANDLE;
    uint32_t buffer_id = 0;
    void* mapped = nullptr;
    bool coherent = true;
    // Textures.
    VkImage image = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspects = 0;
    uint32_t mips = 1, layers = 1;
    bool depth = false;
    // Current layout of every subresource (mip + layer x mips); all equal when uniform.
    std::vector<VkImageLayout> layouts;
    bool uniform = true;
    std::mutex view_lock;
    std::vector<std::pair<view_key, VkImageView>> views;
    VkImageView view(const view_key& k);

    ~resource() override;
    // add_ref unless the count already reached 0 (the object is on its way out).
    bool try_add_ref();
    gpu_result map(uint32_t subresource, const gpu_range* read_range, void** data) override;
    void unmap(uint32_t subresource, const gpu_range* written_range) override;
    gpu_gpu_virtual_address get_gpu_virtual_address() override { return buffer ? uint64_t(buffer_id) << 40 : 0; }
    gpu_resource_desc get_desc() override { return desc; }
};
// Size of the padding behind every buffer, so a dynamic uniform-buffer range
// starting anywhere inside the buffer stays inside it.
inline constexpr uint64_t k_buffer_tail = 65536;

// Layout-tracking epoch: grows whenever any image's tracked layout changes.
extern std::atomic<uint64_t> g_layout_epoch;

// ---- Descriptors --------------------------------------------------------------------------------
enum class desc_kind : uint8_t { none, srv, null_srv, sampler, rtv, dsv };

// One descriptor slot; heaps are arrays of these and handles point at them.
// res may have been released since (the caller's fault, as on Direct3D 12):
// uid tells whether it still lives.
struct descriptor {
    desc_kind kind = desc_kind::none;
    uint8_t cube = 0;
    uint8_t base_mip = 0, mips = 1;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;   // layout the view is read or written in
    resource* res = nullptr;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    uint32_t width = 0, height = 0;   // rtv/dsv extent
    uint16_t base_layer = 0, layers = 1;
    uint64_t uid = 0;   // res's
};
inline constexpr uint32_t k_descriptor_increment = 64;
static_assert(sizeof(descriptor) <= k_descriptor_increment, "descriptor slot too large");

struct descriptor_heap final : ref_object<gpu_descriptor_heap> {
    device_impl* device = nullptr;
    gpu_descriptor_heap_desc desc;
    unsigned char* slots = nullptr;   // num_descriptors x k_descriptor_increment
    ~descriptor_heap() override;
    gpu_descriptor_heap_desc get_desc() override { return desc; }
    gpu_cpu_descriptor_handle get_cpu_descriptor_handle_for_heap_start() override { return {size_t(slots)}; }
    gpu_gpu_descriptor_handle get_gpu_descriptor_handle_for_heap_start() override
    {
        return {(desc.flags & gpu_descriptor_heap_flag_shader_visible) ? uint64_t(size_t(slots)) : 0};
    }
    bool contains(uint64_t ptr, uint32_t count) const
    {
        uint64_t b = uint64_t(size_t(slots));
        return ptr >= b && (ptr - b) / k_descriptor_increment + count <= desc.num_descriptors &&
               (ptr - b) % k_descriptor_increment == 0;
    }
};
inline descriptor* slot_at(size_t ptr)
{
    return reinterpret_cast<descriptor*>(ptr);
}

// ---- Root signatures and pipelines --------------------------------------------------------------
struct root_param_info {
    gpu_root_parameter_type type;
    VkShaderStageFlags stages;
    uint32_t reg;          // root constants / CBV register
    uint32_t num_values;   // root constants
    uint32_t set;          // tables: 1 (resources) or 2 (samplers)
    uint32_t first_binding;
    uint32_t count;           // descriptors in the table
    uint32_t dynamic_index;   // root constants / CBV: position among set 0's dynamic offsets
};
// Which binding a shader register reaches for one stage.
struct register_binding {
    uint8_t kind;   // 0 cbv, 1 srv, 2 sampler
    uint32_t reg;
    VkShaderStageFlags stages;
    uint32_t set, binding;
};

struct root_signature final : ref_object<gpu_root_signature> {
    device_impl* device = nullptr;
    uint64_t uid = new_uid();   // names it in descriptor-set keys, where its address may come back
    gpu_root_signature_layout* layout = nullptr;
    std::vector<root_param_info> params;
    std::vector<register_binding> registers;
    VkDescriptorSetLayout sets[3] = {};
    // Sets 1 and 2: for each binding, the table parameter and the descriptor's
    // offset from the table's start (static samplers follow with param ~0).
    struct table_slot {
        uint32_t param, offset;
    };
    std::vector<table_slot> slots[3];
    std::vector<uint32_t> table_params[3];   // table parameters feeding each set
    uint32_t num_dynamic = 0;                // set 0's dynamic uniform buffers
    uint32_t num_static_samplers = 0;
    std::vector<VkSampler> static_samplers;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    ~root_signature() override;
    bool find(uint8_t kind, uint32_t reg, VkShaderStageFlagBits stage, uint32_t* set, uint32_t* binding) const;
};

struct rendering_signature {
    uint32_t num_colors = 0;
    VkFormat colors[8] = {};
    VkFormat depth = VK_FORMAT_UNDEFINED;
    bool operator==(const rendering_signature& o) const
    {
        if (num_colors != o.num_colors || depth != o.depth)
            return false;
        for (uint32_t i = 0; i < num_colors; i++)
            if (colors[i] != o.colors[i])
                return false;
        return true;
    }
};

struct pipeline_state final : ref_object<gpu_pipeline_state> {
    device_impl* device = nullptr;
    root_signature* rs = nullptr;
    gpu_graphics_pipeline_state_desc desc;   // pointers cleared; the copies below hold the data
    std::vector<gpu_input_element_desc> elements;
    std::vector<std::string> semantic_names;
    std::vector<uint32_t> vs_spirv, ps_spirv;
    std::vector<uint32_t> locations;   // per element: the vertex shader's input location, or ~0 when unused
    VkShaderModule vs = VK_NULL_HANDLE, ps = VK_NULL_HANDLE;
    rendering_signature base_sig;
    VkPipeline base = VK_NULL_HANDLE;
    std::mutex variant_lock;
    std::vector<std::pair<rendering_signature, VkPipeline>> variants;
    // The pipeline for a rendering instance with these attachments (built on first use).
    VkPipeline for_signature(const rendering_signature& sig);
    VkPipeline build(const rendering_signature& sig);
    ~pipeline_state() override;
};

// ---- Command lists ------------------------------------------------------------------------------
struct translator;
struct command_allocator final : ref_object<gpu_command_allocator> {
    device_impl* device = nullptr;
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> buffers;
    uint32_t buffers_used = 0;
    std::vector<VkDescriptorPool> desc_pools;
    uint32_t desc_pool_used = 0;
    // Descriptor sets the translator keeps from one execution to the next:
    // pools that a reset leaves alone (until the cache grows past its bound).
    std::vector<VkDescriptorPool> cache_pools;
    uint32_t cache_pool_used = 0;
    uint32_t cache_sets = 0;      // sets taken from the cache pools
    uint64_t epoch = 1;           // grows at every reset: sets used before it are no longer in flight
    translator* xlate = nullptr;  // made at the first execution, kept until the allocator goes
    // Ring of root-constant data: host-visible buffers of k_ring_chunk bytes.
    struct ring_chunk {
        VkBuffer buffer;
        VkDeviceMemory memory;
        unsigned char* mapped;
    };
    std::vector<ring_chunk> ring;
    uint32_t ring_chunk_used = 0;
    uint64_t ring_offset = 0;
    ~command_allocator() override;
    gpu_result reset() override;
    VkCommandBuffer next_buffer();
    VkDescriptorSet allocate_set(VkDescriptorSetLayout layout);
    // A set that lives until the cache is dropped (not at every reset).
    VkDescriptorSet allocate_cached_set(VkDescriptorSetLayout layout);
    // Space for root constants: the chunk's buffer and the offset of size bytes.
    bool ring_alloc(uint32_t size, VkBuffer* buffer, uint64_t* offset, unsigned char** at);
};
inline constexpr uint64_t k_ring_chunk = 1u << 20;

struct command_list_impl;
struct command_queue_impl final : ref_object<gpu_command_queue> {
    device_impl* device = nullptr;
    ~command_queue_impl() override;
    void execute_command_lists(uint32_t num, gpu_command_list* const* lists) override;
    gpu_result signal(gpu_fence* fence, uint64_t value) override;
};

struct fence_impl final : ref_object<gpu_fence> {
    device_impl* device = nullptr;
    std::mutex lock;
    std::atomic<uint64_t> value{0};
    struct pending {
        uint64_t serial, value;
    };
    std::vector<pending> signals;
    ~fence_impl() override;
    void update();
    uint64_t get_completed_value() override;
    gpu_result set_event_on_completion(uint64_t value, host_event* event) override;
};

// Layout helpers shared by the command list and the swap chain.
VkImageLayout layout_for_state(gpu_resource_states s, bool depth);
// Records a transition of the given subresources (all when mip_count is 0) to
// layout from what each tracks, and updates the tracking.
void transition(VkCommandBuffer cb, resource* r, uint32_t base_mip, uint32_t mip_count, uint32_t base_layer,
                uint32_t layer_count, VkImageLayout to);
// The tracked layout when every subresource of the range shares one, else UNDEFINED.
VkImageLayout tracked_layout(resource* r, uint32_t base_mip, uint32_t mip_count, uint32_t base_layer,
                             uint32_t layer_count);
void full_memory_barrier(VkCommandBuffer cb);
// Makes every earlier GPU write visible to host reads of mapped memory (after
// the submission's fence or semaphore has been waited for).
void host_read_barrier(VkCommandBuffer cb);
// Orders earlier copies' writes before later copies' reads and writes.
void transfer_order_barrier(VkCommandBuffer cb);
// Brings the stand-in null image into shader-read layout (once per device).
void prepare_dummy(device_impl* d, VkCommandBuffer cb);

gpu_result make_swap_chain(device_impl* d, gpu_window* window, const gpu_swap_chain_desc& desc, gpu_swap_chain** out);

}  // namespace gpu_vk
