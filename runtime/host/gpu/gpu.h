#pragma once
// A small graphics API in the shape of Direct3D 12 and DXGI, so that the
// renderer reads as it would on the platform it was written for, with two
// executors behind it: the Vulkan executor (any installed Vulkan driver,
// Mesa's lavapipe CPU driver in CI) and the trace executor (records every
// call, tracks resource states and performs clears and copies on the CPU, for
// tests of renderer logic without a GPU). The renderer never knows which one
// runs: every object is an abstract interface, and gpu_create_factory hands
// out the factory of the executor chosen with gpu_set_executor.
//
// Objects are reference counted like their Direct3D counterparts: a create
// call hands out one reference, add_ref takes another, release drops one and
// frees the object at zero. Releasing an object the GPU may still use is the
// caller's fault, as on Direct3D 12, but it does not crash: a recorded list
// keeps what it names alive until the list is reset or released, the Vulkan
// executor defers the release of its Vulkan objects until submitted work is
// done, and a descriptor of a released resource reads as a null view.
//
// Enumeration values, states, flags and format numbers are Direct3D 12's and
// DXGI's, so numbers that the renderer prints or computes (DXGI format 28,
// state 0x400, filter 0x55, blend 14 ...) mean the same here.
//
// Call mapping (platform call -> layer call):
//   CreateDXGIFactory1                          gpu_create_factory
//   D3D12GetDebugInterface + EnableDebugLayer   gpu_enable_debug_layer
//   D3D12CreateDevice                           gpu_create_device (null adapter: the default one)
//   D3D12SerializeRootSignature                 gpu_serialize_root_signature
//   D3DCreateBlob                               gpu_create_blob
//   IDXGIFactory::EnumAdapters1                 gpu_factory::enum_adapters
//   IDXGIFactory6::EnumAdapterByGpuPreference   gpu_factory::enum_adapter_by_gpu_preference
//   IDXGIFactory4::EnumAdapterByLuid            gpu_factory::enum_adapter_by_luid
//   IDXGIFactory4::EnumWarpAdapter              gpu_factory::enum_warp_adapter (the CPU adapter)
//   IDXGIFactory5::CheckFeatureSupport(tearing) gpu_factory::check_allow_tearing
//   CreateSwapChainForHwnd                      gpu_factory::create_swap_chain_for_window
//   MakeWindowAssociation(no Alt+Enter)         nothing: the window has no Alt+Enter switch
//   IDXGIAdapter1::GetDesc1                     gpu_adapter::get_desc
//   IDXGIAdapter3::QueryVideoMemoryInfo         gpu_adapter::query_video_memory_info
//   QueryInterface for IDXGISwapChain3          nothing: gpu_swap_chain has every call
//   IDXGISwapChain::GetBuffer                   gpu_swap_chain::get_buffer
//   GetCurrentBackBufferIndex                   gpu_swap_chain::get_current_back_buffer_index
//   IDXGISwapChain::Present                     gpu_swap_chain::present
//   ID3D12Device::GetAdapterLuid                gpu_device::get_adapter_luid
//   CreateCommandQueue                          gpu_device::create_command_queue
//   CreateCommandAllocator                      gpu_device::create_command_allocator
//   CreateCommandList                           gpu_device::create_command_list
//   CreateFence                                 gpu_device::create_fence
//   CreateDescriptorHeap                        gpu_device::create_descriptor_heap
//   GetDescriptorHandleIncrementSize            gpu_device::get_descriptor_handle_increment_size
//   CreateCommittedResource                     gpu_device::create_committed_resource
//   CreateRenderTargetView                      gpu_device::create_render_target_view
//   CreateDepthStencilView                      gpu_device::create_depth_stencil_view
//   CreateShaderResourceView                    gpu_device::create_shader_resource_view
//   CreateSampler                               gpu_device::create_sampler
//   CopyDescriptors                             gpu_device::copy_descriptors
//   CopyDescriptorsSimple                       gpu_device::copy_descriptors_simple
//   CreateRootSignature                         gpu_device::create_root_signature
//   CreateGraphicsPipelineState                 gpu_device::create_graphics_pipeline_state (any thread)
//   GetCopyableFootprints                       gpu_device::get_copyable_footprints (gpu_copyable_footprints)
//   GetDeviceRemovedReason                      gpu_device::get_device_removed_reason
//   QueryInterface for ID3D12InfoQueue          gpu_device::query_info_queue
//   ID3D12InfoQueue::GetNumStoredMessages       gpu_info_queue::get_num_stored_messages
//   ID3D12InfoQueue::GetMessage                 gpu_info_queue::get_message
//   ID3D12InfoQueue::ClearStoredMessages        gpu_info_queue::clear_stored_messages
//   ID3D12Object::SetName                       gpu_object::set_name (UTF-8)
//   ID3D12CommandQueue::ExecuteCommandLists     gpu_command_queue::execute_command_lists
//   ID3D12CommandQueue::Signal                  gpu_command_queue::signal
//   ID3D12Fence::GetCompletedValue              gpu_fence::get_completed_value
//   ID3D12Fence::SetEventOnCompletion           gpu_fence::set_event_on_completion (a host_event)
//   ID3D12CommandAllocator::Reset               gpu_command_allocator::reset
//   ID3D12DescriptorHeap::GetCPU/GPUDescriptorHandleForHeapStart
//                                               gpu_descriptor_heap::get_cpu/gpu_descriptor_handle_for_heap_start
//   ID3D12Resource::Map / Unmap                 gpu_resource::map / unmap
//   ID3D12Resource::GetGPUVirtualAddress        gpu_resource::get_gpu_virtual_address
//   ID3D12Resource::GetDesc                     gpu_resource::get_desc
//   ID3D12GraphicsCommandList::X                gpu_command_list::x in snake case: close, reset,
//     resource_barrier, om_set_render_targets, clear_render_target_view, clear_depth_stencil_view,
//     rs_set_viewports, rs_set_scissor_rects, set_graphics_root_signature, set_pipeline_state,
//     set_descriptor_heaps, set_graphics_root_descriptor_table, set_graphics_root_constant_buffer_view,
//     set_graphics_root_32bit_constants, ia_set_primitive_topology, ia_set_vertex_buffers,
//     ia_set_index_buffer, draw_instanced, draw_indexed_instanced, om_set_stencil_ref,
//     om_set_blend_factor, copy_texture_region, copy_resource
//   D3DCompile                                  gpu_compile (runtime/host/gpu/gpu_shader.h)
//   Win32 window calls                          runtime/host/gpu/gpu_window.h
//
// Shader bytecode (gpu_shader_bytecode) is what the shader compiler writes: a
// container laid out as Direct3D's ("DXBC" at byte 0, the chunk count at byte
// 28, u32 chunk offsets from byte 32; a chunk is a 4-byte tag, a u32 data
// length and the data). Chunk "SPRV" holds the SPIR-V words (entry point
// "main"); chunk "ISGN" is the input signature with Direct3D's 24-byte
// elements. Executors rely on three rules of the compiler:
//   - resources sit in descriptor set 0 at binding = register + the shift of
//     their kind (gpu_binding_shift_*), register space 0;
//   - a vertex shader input's SPIR-V Location is the register of its ISGN
//     element, so input layouts are matched by semantic name and index;
//   - stage outputs and inputs are matched by Location, which the compiler
//     derives from the semantic alone, so a pixel shader links with any vertex
//     shader that writes the semantics it reads.
// Clip space, viewport and pixel-centre conventions are Direct3D's; the
// executor maps them (the compiler does not flip y).

#include <atomic>
#include <cstddef>
#include <cstdint>

struct gpu_window;   // runtime/host/gpu/gpu_window.h
struct host_event;   // runtime/host/host_event.h

// ---- Result codes (HRESULT values) -------------------------------------------------
using gpu_result = int32_t;
inline constexpr gpu_result gpu_ok = 0;
inline constexpr gpu_result gpu_false = 1;   // S_FALSE
inline constexpr gpu_result gpu_e_notimpl = int32_t(0x80004001u);
inline constexpr gpu_result gpu_e_nointerface = int32_t(0x80004002u);
inline constexpr gpu_result gpu_e_fail = int32_t(0x80004005u);
inline constexpr gpu_result gpu_e_outofmemory = int32_t(0x8007000Eu);
inline constexpr gpu_result gpu_e_invalidarg = int32_t(0x80070057u);
inline constexpr gpu_result gpu_dxgi_error_not_found = int32_t(0x887A0002u);
inline constexpr gpu_result gpu_dxgi_error_unsupported = int32_t(0x887A0004u);
inline constexpr gpu_result gpu_dxgi_error_device_removed = int32_t(0x887A0005u);
inline constexpr gpu_result gpu_dxgi_error_device_hung = int32_t(0x887A0006u);
inline constexpr gpu_result gpu_dxgi_error_invalid_call = int32_t(0x887A0001u);
inline bool gpu_failed(gpu_result r)
{
    return r < 0;
}
inline bool gpu_succeeded(gpu_result r)
{
    return r >= 0;
}

// ---- Formats (DXGI_FORMAT numbers) ---------------------------------------------------
enum gpu_format : uint32_t {
    gpu_format_unknown = 0,
    gpu_format_r32g32b32a32_float = 2,
    gpu_format_r32g32b32_float = 6,
    gpu_format_r16g16b16a16_float = 10,
    gpu_format_r32g8x24_typeless = 19,        // a D32S8 texture: depth plane 0, stencil plane 1
    gpu_format_d32_float_s8x24_uint = 20,
    gpu_format_r32_float_x8x24_typeless = 21,   // depth plane of a D32S8 texture, read as float
    gpu_format_r32g32_float = 16,
    gpu_format_r16g16_float = 34,
    gpu_format_r16g16_unorm = 35,
    gpu_format_r32_float = 41,
    gpu_format_r32_uint = 42,
    gpu_format_r24g8_typeless = 44,
    gpu_format_d24_unorm_s8_uint = 45,
    gpu_format_r24_unorm_x8_typeless = 46,   // depth plane of a D24S8 texture, read as float
    gpu_format_x24_typeless_g8_uint = 47,    // stencil plane (plane slice 1), stencil in .g
    gpu_format_r8g8_unorm = 49,
    gpu_format_r16_unorm = 56,
    gpu_format_r8_unorm = 61,
    gpu_format_bc1_unorm = 71,
    gpu_format_bc2_unorm = 74,
    gpu_format_bc3_unorm = 77,
    gpu_format_r8g8b8a8_unorm = 28,
    gpu_format_b8g8r8a8_unorm = 87,
    gpu_format_bc7_unorm = 98,
};

struct gpu_format_info {
    uint32_t block_bytes;   // bytes of one texel, or of one 4x4 block
    uint8_t block_width;    // 1, or 4 for block-compressed formats
    uint8_t block_height;
    uint8_t planes;   // 2 for depth-stencil formats (depth plane 0, stencil plane 1)
    bool depth_stencil;
};
// Size facts of a format; null for a format this layer does not offer.
const gpu_format_info* gpu_format_get_info(gpu_format f);

// ---- Resource states (D3D12_RESOURCE_STATES) -----------------------------------------
using gpu_resource_states = uint32_t;
inline constexpr gpu_resource_states gpu_state_common = 0;
inline constexpr gpu_resource_states gpu_state_present = 0;
inline constexpr gpu_resource_states gpu_state_vertex_and_constant_buffer = 0x1;
inline constexpr gpu_resource_states gpu_state_index_buffer = 0x2;
inline constexpr gpu_resource_states gpu_state_render_target = 0x4;
inline constexpr gpu_resource_states gpu_state_depth_write = 0x10;
inline constexpr gpu_resource_states gpu_state_non_pixel_shader_resource = 0x40;
inline constexpr gpu_resource_states gpu_state_pixel_shader_resource = 0x80;
inline constexpr gpu_resource_states gpu_state_copy_dest = 0x400;
inline constexpr gpu_resource_states gpu_state_copy_source = 0x800;
inline constexpr gpu_resource_states gpu_state_generic_read = 0xAC3;

// ---- Factory, adapters, device ---------------------------------------------------------
enum gpu_feature_level : uint32_t { gpu_feature_level_11_0 = 0xb000 };
enum gpu_gpu_preference : uint32_t {
    gpu_gpu_preference_unspecified = 0,
    gpu_gpu_preference_minimum_power = 1,
    gpu_gpu_preference_high_performance = 2,
};
inline constexpr uint32_t gpu_adapter_flag_software = 2;   // a CPU renderer (lavapipe, the trace executor)

struct gpu_luid {
    uint32_t low_part = 0;
    int32_t high_part = 0;
};

struct gpu_adapter_desc {
    char description[128] = {};   // UTF-8
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint32_t sub_sys_id = 0;
    uint32_t revision = 0;
    uint64_t dedicated_video_memory = 0;
    uint64_t dedicated_system_memory = 0;
    uint64_t shared_system_memory = 0;
    gpu_luid adapter_luid;
    uint32_t flags = 0;   // gpu_adapter_flag_*
};

// Common base: reference count and debug name.
struct gpu_object {
    virtual ~gpu_object() = default;
    virtual uint32_t add_ref() = 0;
    virtual uint32_t release() = 0;   // new count; frees the object at 0
    virtual void set_name(const char* utf8) = 0;
};

// The reference count every executor's objects share: an object starts with
// one reference and deletes itself when the last one is released.
template <class Base>
struct gpu_ref_counted : Base {
    std::atomic<uint32_t> refs{1};
    uint32_t add_ref() override { return ++refs; }
    uint32_t release() override
    {
        uint32_t n = --refs;
        if (n == 0)
            delete this;
        return n;
    }
};

struct gpu_blob : gpu_object {
    virtual void* get_buffer_pointer() = 0;
    virtual size_t get_buffer_size() = 0;
};
// A blob of size bytes (zeroed), owned by the caller.
gpu_result gpu_create_blob(size_t size, gpu_blob** out);

struct gpu_device;
struct gpu_command_queue;
struct gpu_swap_chain;
struct gpu_swap_chain_desc;

// DXGI_MEMORY_SEGMENT_GROUP and DXGI_QUERY_VIDEO_MEMORY_INFO.
enum gpu_memory_segment_group : uint32_t {
    gpu_memory_segment_group_local = 0,       // the adapter's own memory (all of it on a CPU adapter)
    gpu_memory_segment_group_non_local = 1,   // system memory the adapter reaches
};
struct gpu_query_video_memory_info {
    uint64_t budget = 0;          // what the process may use before it should cut back
    uint64_t current_usage = 0;   // what the process uses now
    uint64_t available_for_reservation = 0;
    uint64_t current_reservation = 0;   // always 0: reservations are not offered
};

struct gpu_adapter : gpu_object {
    virtual gpu_result get_desc(gpu_adapter_desc* out) = 0;
    virtual gpu_result create_device(gpu_feature_level level, gpu_device** out) = 0;
    // Node 0 only. gpu_dxgi_error_unsupported (and *out zeroed) when the driver
    // cannot tell: the Vulkan executor answers through the memory-budget
    // extension and fails where the driver lacks it.
    virtual gpu_result query_video_memory_info(uint32_t node_index, gpu_memory_segment_group group,
                                               gpu_query_video_memory_info* out) = 0;
};
// For executors: the argument checks of query_video_memory_info. Zeroes *out;
// gpu_e_invalidarg for a null out, a node other than 0 or an unknown group.
gpu_result gpu_check_video_memory_query(uint32_t node_index, gpu_memory_segment_group group,
                                        gpu_query_video_memory_info* out);

struct gpu_factory : gpu_object {
    // Adapters in the executor's own order; gpu_dxgi_error_not_found past the end.
    virtual gpu_result enum_adapters(uint32_t index, gpu_adapter** out) = 0;
    // Discrete GPUs first for high performance, integrated first for minimum
    // power; CPU adapters last either way.
    virtual gpu_result enum_adapter_by_gpu_preference(uint32_t index, gpu_gpu_preference pref, gpu_adapter** out) = 0;
    virtual gpu_result enum_adapter_by_luid(gpu_luid luid, gpu_adapter** out) = 0;
    // The CPU adapter (WARP's role); gpu_dxgi_error_not_found when there is none.
    virtual gpu_result enum_warp_adapter(gpu_adapter** out) = 0;
    // Whether present may skip the vertical blank (DXGI's allow-tearing feature).
    virtual gpu_result check_allow_tearing(bool* allowed) = 0;
    virtual gpu_result create_swap_chain_for_window(gpu_command_queue* queue, gpu_window* window,
                                                    const gpu_swap_chain_desc& desc, gpu_swap_chain** out) = 0;
};

enum class gpu_executor { vulkan, trace };
// Chooses the executor behind gpu_create_factory (and a null-adapter
// gpu_create_device); vulkan by default. Set it before creating the factory.
void gpu_set_executor(gpu_executor e);
gpu_executor gpu_get_executor();
// CreateDXGIFactory1. Without a usable Vulkan driver the Vulkan executor prints
// why to standard error once and fails with gpu_dxgi_error_unsupported.
gpu_result gpu_create_factory(gpu_factory** out);
// D3D12GetDebugInterface + EnableDebugLayer: factories and devices created
// afterwards run with the Vulkan validation layer, whose messages feed the
// device's info queue. gpu_e_nointerface when the layer is not installed.
gpu_result gpu_enable_debug_layer();
bool gpu_debug_layer_enabled();
// D3D12CreateDevice on the adapter, or the factory's first adapter when null.
gpu_result gpu_create_device(gpu_adapter* adapter, gpu_feature_level level, gpu_device** out);
// The executors' own factory entry points (what gpu_create_factory calls).
gpu_result gpu_vk_create_factory(gpu_factory** out);
gpu_result gpu_trace_create_factory(gpu_factory** out);

// ---- Heaps and resources ----------------------------------------------------------------
enum gpu_heap_type : uint32_t {
    gpu_heap_type_default = 1,
    gpu_heap_type_upload = 2,     // CPU-written, GPU-read; mapped for the life of the resource
    gpu_heap_type_readback = 3,   // GPU-written, CPU-read
};
struct gpu_heap_properties {
    gpu_heap_type type = gpu_heap_type_default;
};
using gpu_heap_flags = uint32_t;
inline constexpr gpu_heap_flags gpu_heap_flag_none = 0;

enum gpu_resource_dimension : uint32_t {
    gpu_resource_dimension_unknown = 0,
    gpu_resource_dimension_buffer = 1,
    gpu_resource_dimension_texture2d = 3,
};
enum gpu_texture_layout : uint32_t {
    gpu_texture_layout_unknown = 0,     // textures: the executor's choice
    gpu_texture_layout_row_major = 1,   // buffers
};
using gpu_resource_flags = uint32_t;
inline constexpr gpu_resource_flags gpu_resource_flag_none = 0;
inline constexpr gpu_resource_flags gpu_resource_flag_allow_render_target = 0x1;
inline constexpr gpu_resource_flags gpu_resource_flag_allow_depth_stencil = 0x2;

struct gpu_sample_desc {
    uint32_t count = 1;
    uint32_t quality = 0;
};

struct gpu_resource_desc {
    gpu_resource_dimension dimension = gpu_resource_dimension_unknown;
    uint64_t alignment = 0;
    uint64_t width = 0;   // bytes for a buffer
    uint32_t height = 1;
    uint16_t depth_or_array_size = 1;   // 6 for a cube map
    uint16_t mip_levels = 1;            // 0: the full chain
    gpu_format format = gpu_format_unknown;
    gpu_sample_desc sample_desc;
    gpu_texture_layout layout = gpu_texture_layout_unknown;
    gpu_resource_flags flags = gpu_resource_flag_none;
};

struct gpu_depth_stencil_value {
    float depth = 1.0f;
    uint8_t stencil = 0;
};
struct gpu_clear_value {   // optimized clear value: accepted and kept, it changes nothing
    gpu_format format = gpu_format_unknown;
    float color[4] = {0, 0, 0, 0};
    gpu_depth_stencil_value depth_stencil;
};

struct gpu_range {   // bytes [begin, end)
    size_t begin = 0;
    size_t end = 0;
};

using gpu_gpu_virtual_address = uint64_t;

struct gpu_resource : gpu_object {
    // Upload and readback buffers: the CPU address of the whole buffer, stable for
    // the resource's life (maps nest; unmap only counts down). read_range and
    // written_range are hints and may be null.
    virtual gpu_result map(uint32_t subresource, const gpu_range* read_range, void** data) = 0;
    virtual void unmap(uint32_t subresource, const gpu_range* written_range) = 0;
    // Buffers: the address root arguments and buffer views name (0 for textures).
    virtual gpu_gpu_virtual_address get_gpu_virtual_address() = 0;
    virtual gpu_resource_desc get_desc() = 0;
};

// Subresource index of a texture: mip + array slice x mips + plane x mips x slices.
inline uint32_t gpu_calc_subresource(uint32_t mip, uint32_t slice, uint32_t plane, uint32_t mips, uint32_t slices)
{
    return mip + slice * mips + plane * mips * slices;
}
inline constexpr uint32_t gpu_resource_barrier_all_subresources = 0xFFFFFFFFu;

// ---- Copyable footprints --------------------------------------------------------------------
inline constexpr uint32_t gpu_texture_data_pitch_alignment = 256;
inline constexpr uint32_t gpu_texture_data_placement_alignment = 512;

struct gpu_subresource_footprint {
    gpu_format format = gpu_format_unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t row_pitch = 0;   // bytes from one row (of blocks) to the next; a multiple of 256
};
struct gpu_placed_subresource_footprint {
    uint64_t offset = 0;   // from the start of the buffer; a multiple of 512
    gpu_subresource_footprint footprint;
};
// GetCopyableFootprints: for subresources first .. first + count - 1 of a
// texture (or a buffer), their placement in a buffer starting at base_offset,
// the number of rows (block rows for block-compressed formats), the bytes of
// one row, and the total bytes from the first placement to the end of the
// last row. Any output may be null. A description this layer cannot place
// fills every output with all ones (total: ~0).
void gpu_copyable_footprints(const gpu_resource_desc& desc, uint32_t first_subresource, uint32_t count,
                             uint64_t base_offset, gpu_placed_subresource_footprint* layouts, uint32_t* num_rows,
                             uint64_t* row_size_in_bytes, uint64_t* total_bytes);

// ---- Descriptors ----------------------------------------------------------------------------
enum gpu_descriptor_heap_type : uint32_t {
    gpu_descriptor_heap_type_cbv_srv_uav = 0,
    gpu_descriptor_heap_type_sampler = 1,
    gpu_descriptor_heap_type_rtv = 2,
    gpu_descriptor_heap_type_dsv = 3,
};
using gpu_descriptor_heap_flags = uint32_t;
inline constexpr gpu_descriptor_heap_flags gpu_descriptor_heap_flag_none = 0;
inline constexpr gpu_descriptor_heap_flags gpu_descriptor_heap_flag_shader_visible = 0x1;

struct gpu_descriptor_heap_desc {
    gpu_descriptor_heap_type type = gpu_descriptor_heap_type_cbv_srv_uav;
    uint32_t num_descriptors = 0;
    gpu_descriptor_heap_flags flags = gpu_descriptor_heap_flag_none;
    uint32_t node_mask = 0;
};

// Handles are addresses: heap start + index x the type's increment.
struct gpu_cpu_descriptor_handle {
    size_t ptr = 0;
};
struct gpu_gpu_descriptor_handle {
    uint64_t ptr = 0;
};

struct gpu_descriptor_heap : gpu_object {
    virtual gpu_descriptor_heap_desc get_desc() = 0;
    virtual gpu_cpu_descriptor_handle get_cpu_descriptor_handle_for_heap_start() = 0;
    // Shader-visible heaps only (0 otherwise).
    virtual gpu_gpu_descriptor_handle get_gpu_descriptor_handle_for_heap_start() = 0;
};

enum gpu_srv_dimension : uint32_t {
    gpu_srv_dimension_texture2d = 4,
    gpu_srv_dimension_texturecube = 9,
};
// Shader component mapping: 3 bits per destination (r, g, b, a) choosing
// texel component 0..3, constant 0 (4) or constant 1 (5); bit 12 always set.
inline constexpr uint32_t gpu_encode_shader_4_component_mapping(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return (r & 7) | ((g & 7) << 3) | ((b & 7) << 6) | ((a & 7) << 9) | (1u << 12);
}
inline constexpr uint32_t gpu_default_shader_4_component_mapping = 0x1688;
inline constexpr uint32_t gpu_shader_component_mapping_force_value_0 = 4;
inline constexpr uint32_t gpu_shader_component_mapping_force_value_1 = 5;

struct gpu_tex2d_srv {
    uint32_t most_detailed_mip = 0;
    uint32_t mip_levels = 1;    // 0xFFFFFFFF: all from most_detailed_mip on
    uint32_t plane_slice = 0;   // 1: the stencil plane of a depth-stencil texture
    float resource_min_lod_clamp = 0.0f;
};
struct gpu_texcube_srv {
    uint32_t most_detailed_mip = 0;
    uint32_t mip_levels = 1;
    float resource_min_lod_clamp = 0.0f;
};
struct gpu_shader_resource_view_desc {
    gpu_format format = gpu_format_unknown;
    gpu_srv_dimension view_dimension = gpu_srv_dimension_texture2d;
    uint32_t shader_4_component_mapping = gpu_default_shader_4_component_mapping;
    gpu_tex2d_srv texture2d;        // view_dimension texture2d
    gpu_texcube_srv texture_cube;   // view_dimension texturecube
};

enum gpu_rtv_dimension : uint32_t { gpu_rtv_dimension_texture2d = 4 };
struct gpu_render_target_view_desc {
    gpu_format format = gpu_format_unknown;
    gpu_rtv_dimension view_dimension = gpu_rtv_dimension_texture2d;
    uint32_t mip_slice = 0;
    uint32_t plane_slice = 0;
};

enum gpu_dsv_dimension : uint32_t { gpu_dsv_dimension_texture2d = 3 };
struct gpu_depth_stencil_view_desc {
    gpu_format format = gpu_format_unknown;
    gpu_dsv_dimension view_dimension = gpu_dsv_dimension_texture2d;
    uint32_t flags = 0;
    uint32_t mip_slice = 0;
};

// Samplers. Filter bits: 0x1 linear mip, 0x4 linear magnification, 0x10 linear
// minification; 0x55 anisotropic.
enum gpu_filter : uint32_t {
    gpu_filter_min_mag_mip_point = 0,
    gpu_filter_min_mag_point_mip_linear = 0x1,
    gpu_filter_min_point_mag_linear_mip_point = 0x4,
    gpu_filter_min_point_mag_mip_linear = 0x5,
    gpu_filter_min_linear_mag_mip_point = 0x10,
    gpu_filter_min_linear_mag_point_mip_linear = 0x11,
    gpu_filter_min_mag_linear_mip_point = 0x14,
    gpu_filter_min_mag_mip_linear = 0x15,
    gpu_filter_anisotropic = 0x55,
};
enum gpu_texture_address_mode : uint32_t {
    gpu_texture_address_mode_wrap = 1,
    gpu_texture_address_mode_mirror = 2,
    gpu_texture_address_mode_clamp = 3,
    gpu_texture_address_mode_border = 4,
    gpu_texture_address_mode_mirror_once = 5,
};
enum gpu_comparison_func : uint32_t {
    gpu_comparison_func_never = 1,
    gpu_comparison_func_less = 2,
    gpu_comparison_func_equal = 3,
    gpu_comparison_func_less_equal = 4,
    gpu_comparison_func_greater = 5,
    gpu_comparison_func_not_equal = 6,
    gpu_comparison_func_greater_equal = 7,
    gpu_comparison_func_always = 8,
};
inline constexpr float gpu_float32_max = 3.402823466e+38f;

struct gpu_sampler_desc {
    gpu_filter filter = gpu_filter_min_mag_mip_point;
    gpu_texture_address_mode address_u = gpu_texture_address_mode_wrap;
    gpu_texture_address_mode address_v = gpu_texture_address_mode_wrap;
    gpu_texture_address_mode address_w = gpu_texture_address_mode_wrap;
    float mip_lod_bias = 0.0f;
    uint32_t max_anisotropy = 1;
    gpu_comparison_func comparison_func = gpu_comparison_func_never;
    float border_color[4] = {0, 0, 0, 0};
    float min_lod = 0.0f;
    float max_lod = gpu_float32_max;
};

// ---- Root signatures ---------------------------------------------------------------------------
enum gpu_root_parameter_type : uint32_t {
    gpu_root_parameter_type_descriptor_table = 0,
    gpu_root_parameter_type_32bit_constants = 1,
    gpu_root_parameter_type_cbv = 2,
};
enum gpu_shader_visibility : uint32_t {
    gpu_shader_visibility_all = 0,
    gpu_shader_visibility_vertex = 1,
    gpu_shader_visibility_pixel = 5,
};
enum gpu_descriptor_range_type : uint32_t {
    gpu_descriptor_range_type_srv = 0,
    gpu_descriptor_range_type_sampler = 3,
};
inline constexpr uint32_t gpu_descriptor_range_offset_append = 0xFFFFFFFFu;

struct gpu_descriptor_range {
    gpu_descriptor_range_type range_type = gpu_descriptor_range_type_srv;
    uint32_t num_descriptors = 1;
    uint32_t base_shader_register = 0;
    uint32_t register_space = 0;
    uint32_t offset_in_descriptors_from_table_start = gpu_descriptor_range_offset_append;
};
struct gpu_root_descriptor_table {
    uint32_t num_descriptor_ranges = 0;
    const gpu_descriptor_range* descriptor_ranges = nullptr;
};
struct gpu_root_constants {
    uint32_t shader_register = 0;
    uint32_t register_space = 0;
    uint32_t num_32bit_values = 0;
};
struct gpu_root_descriptor {
    uint32_t shader_register = 0;
    uint32_t register_space = 0;
};
struct gpu_root_parameter {
    gpu_root_parameter_type parameter_type = gpu_root_parameter_type_descriptor_table;
    gpu_root_descriptor_table descriptor_table;   // descriptor_table
    gpu_root_constants constants;                 // 32bit_constants
    gpu_root_descriptor descriptor;               // cbv
    gpu_shader_visibility shader_visibility = gpu_shader_visibility_all;
};

enum gpu_static_border_color : uint32_t {
    gpu_static_border_color_transparent_black = 0,
    gpu_static_border_color_opaque_black = 1,
    gpu_static_border_color_opaque_white = 2,
};
struct gpu_static_sampler_desc {
    gpu_filter filter = gpu_filter_min_mag_mip_linear;
    gpu_texture_address_mode address_u = gpu_texture_address_mode_clamp;
    gpu_texture_address_mode address_v = gpu_texture_address_mode_clamp;
    gpu_texture_address_mode address_w = gpu_texture_address_mode_clamp;
    float mip_lod_bias = 0.0f;
    uint32_t max_anisotropy = 0;
    gpu_comparison_func comparison_func = gpu_comparison_func(0);   // 0: no comparison
    gpu_static_border_color border_color = gpu_static_border_color_transparent_black;
    float min_lod = 0.0f;
    float max_lod = gpu_float32_max;
    uint32_t shader_register = 0;
    uint32_t register_space = 0;
    gpu_shader_visibility shader_visibility = gpu_shader_visibility_all;
};

using gpu_root_signature_flags = uint32_t;
inline constexpr gpu_root_signature_flags gpu_root_signature_flag_none = 0;
inline constexpr gpu_root_signature_flags gpu_root_signature_flag_allow_input_assembler_input_layout = 0x1;
inline constexpr gpu_root_signature_flags gpu_root_signature_flag_deny_vertex_shader_root_access = 0x2;
inline constexpr gpu_root_signature_flags gpu_root_signature_flag_deny_hull_shader_root_access = 0x4;
inline constexpr gpu_root_signature_flags gpu_root_signature_flag_deny_domain_shader_root_access = 0x8;
inline constexpr gpu_root_signature_flags gpu_root_signature_flag_deny_geometry_shader_root_access = 0x10;
inline constexpr gpu_root_signature_flags gpu_root_signature_flag_deny_pixel_shader_root_access = 0x20;

struct gpu_root_signature_desc {
    uint32_t num_parameters = 0;
    const gpu_root_parameter* parameters = nullptr;
    uint32_t num_static_samplers = 0;
    const gpu_static_sampler_desc* static_samplers = nullptr;
    gpu_root_signature_flags flags = gpu_root_signature_flag_none;
};
enum gpu_root_signature_version : uint32_t { gpu_root_signature_version_1 = 0x1 };

// D3D12SerializeRootSignature: the description as bytes for create_root_signature;
// on failure *error (when not null) receives a blob with the reason as text.
gpu_result gpu_serialize_root_signature(const gpu_root_signature_desc& desc, gpu_root_signature_version version,
                                        gpu_blob** out, gpu_blob** error);
// The inverse, for executors: parses serialized bytes into ranges and
// parameters that live as long as the returned holder (free it with delete).
struct gpu_root_signature_layout {
    gpu_root_signature_desc desc;   // points into the arrays below
    gpu_root_parameter params[64];
    gpu_descriptor_range ranges[256];
    gpu_static_sampler_desc static_samplers[16];
};
gpu_root_signature_layout* gpu_deserialize_root_signature(const void* data, size_t size);

struct gpu_root_signature : gpu_object {};

// ---- Pipeline states -----------------------------------------------------------------------------
struct gpu_shader_bytecode {
    const void* shader_bytecode = nullptr;
    size_t bytecode_length = 0;
};

// The binding a shader register lands on in the compiled SPIR-V (set 0).
inline constexpr uint32_t gpu_binding_shift_cbv = 0;         // b0..b15
inline constexpr uint32_t gpu_binding_shift_srv = 16;        // t0..t127
inline constexpr uint32_t gpu_binding_shift_sampler = 144;   // s0..s15

// Finds a chunk of a shader container; false when the container is malformed
// or has no such chunk.
bool gpu_shader_find_chunk(const void* code, size_t size, const char tag[4], const uint8_t** data, uint32_t* length);

enum gpu_blend : uint32_t {
    gpu_blend_zero = 1,
    gpu_blend_one = 2,
    gpu_blend_src_color = 3,
    gpu_blend_inv_src_color = 4,
    gpu_blend_src_alpha = 5,
    gpu_blend_inv_src_alpha = 6,
    gpu_blend_dest_alpha = 7,
    gpu_blend_inv_dest_alpha = 8,
    gpu_blend_dest_color = 9,
    gpu_blend_inv_dest_color = 10,
    gpu_blend_src_alpha_sat = 11,
    gpu_blend_blend_factor = 14,
    gpu_blend_inv_blend_factor = 15,
};
enum gpu_blend_op : uint32_t {
    gpu_blend_op_add = 1,
    gpu_blend_op_subtract = 2,
    gpu_blend_op_rev_subtract = 3,
    gpu_blend_op_min = 4,
    gpu_blend_op_max = 5,
};
inline constexpr uint8_t gpu_color_write_enable_all = 0xF;   // bit 0 red .. bit 3 alpha

struct gpu_render_target_blend_desc {
    bool blend_enable = false;
    bool logic_op_enable = false;   // must stay false
    gpu_blend src_blend = gpu_blend_one;
    gpu_blend dest_blend = gpu_blend_zero;
    gpu_blend_op blend_op = gpu_blend_op_add;
    gpu_blend src_blend_alpha = gpu_blend_one;
    gpu_blend dest_blend_alpha = gpu_blend_zero;
    gpu_blend_op blend_op_alpha = gpu_blend_op_add;
    uint8_t render_target_write_mask = gpu_color_write_enable_all;
};
struct gpu_blend_desc {
    bool alpha_to_coverage_enable = false;
    bool independent_blend_enable = false;   // false: every target uses render_target[0]
    gpu_render_target_blend_desc render_target[8];
};

enum gpu_fill_mode : uint32_t { gpu_fill_mode_wireframe = 2, gpu_fill_mode_solid = 3 };
enum gpu_cull_mode : uint32_t { gpu_cull_mode_none = 1, gpu_cull_mode_front = 2, gpu_cull_mode_back = 3 };
struct gpu_rasterizer_desc {
    gpu_fill_mode fill_mode = gpu_fill_mode_solid;
    gpu_cull_mode cull_mode = gpu_cull_mode_back;
    bool front_counter_clockwise = false;
    int32_t depth_bias = 0;
    float depth_bias_clamp = 0.0f;
    float slope_scaled_depth_bias = 0.0f;
    bool depth_clip_enable = true;
    bool multisample_enable = false;
    bool antialiased_line_enable = false;
    uint32_t forced_sample_count = 0;
    uint32_t conservative_raster = 0;
};

enum gpu_depth_write_mask : uint32_t { gpu_depth_write_mask_zero = 0, gpu_depth_write_mask_all = 1 };
enum gpu_stencil_op : uint32_t {
    gpu_stencil_op_keep = 1,
    gpu_stencil_op_zero = 2,
    gpu_stencil_op_replace = 3,
    gpu_stencil_op_incr_sat = 4,
    gpu_stencil_op_decr_sat = 5,
    gpu_stencil_op_invert = 6,
    gpu_stencil_op_incr = 7,
    gpu_stencil_op_decr = 8,
};
struct gpu_depth_stencilop_desc {
    gpu_stencil_op stencil_fail_op = gpu_stencil_op_keep;
    gpu_stencil_op stencil_depth_fail_op = gpu_stencil_op_keep;
    gpu_stencil_op stencil_pass_op = gpu_stencil_op_keep;
    gpu_comparison_func stencil_func = gpu_comparison_func_always;
};
struct gpu_depth_stencil_desc {
    bool depth_enable = false;
    gpu_depth_write_mask depth_write_mask = gpu_depth_write_mask_zero;
    gpu_comparison_func depth_func = gpu_comparison_func_less;
    bool stencil_enable = false;
    uint8_t stencil_read_mask = 0xFF;
    uint8_t stencil_write_mask = 0xFF;
    gpu_depth_stencilop_desc front_face;
    gpu_depth_stencilop_desc back_face;
};

enum gpu_input_classification : uint32_t { gpu_input_classification_per_vertex_data = 0 };
inline constexpr uint32_t gpu_append_aligned_element = 0xFFFFFFFFu;
struct gpu_input_element_desc {
    const char* semantic_name = nullptr;
    uint32_t semantic_index = 0;
    gpu_format format = gpu_format_unknown;
    uint32_t input_slot = 0;
    uint32_t aligned_byte_offset = 0;
    gpu_input_classification input_slot_class = gpu_input_classification_per_vertex_data;
    uint32_t instance_data_step_rate = 0;
};
struct gpu_input_layout_desc {
    const gpu_input_element_desc* input_element_descs = nullptr;
    uint32_t num_elements = 0;
};

enum gpu_primitive_topology_type : uint32_t {
    gpu_primitive_topology_type_undefined = 0,
    gpu_primitive_topology_type_point = 1,
    gpu_primitive_topology_type_line = 2,
    gpu_primitive_topology_type_triangle = 3,
};
enum gpu_index_buffer_strip_cut_value : uint32_t { gpu_index_buffer_strip_cut_value_disabled = 0 };

struct gpu_root_signature;
struct gpu_graphics_pipeline_state_desc {
    gpu_root_signature* root_signature = nullptr;
    gpu_shader_bytecode vs;
    gpu_shader_bytecode ps;   // may be empty: no colour output
    gpu_blend_desc blend_state;
    uint32_t sample_mask = 0xFFFFFFFFu;
    gpu_rasterizer_desc rasterizer_state;
    gpu_depth_stencil_desc depth_stencil_state;
    gpu_input_layout_desc input_layout;
    gpu_index_buffer_strip_cut_value ib_strip_cut_value = gpu_index_buffer_strip_cut_value_disabled;
    gpu_primitive_topology_type primitive_topology_type = gpu_primitive_topology_type_undefined;
    uint32_t num_render_targets = 0;   // 0..4
    gpu_format rtv_formats[8] = {};
    gpu_format dsv_format = gpu_format_unknown;
    gpu_sample_desc sample_desc;
    uint32_t node_mask = 0;
};

struct gpu_pipeline_state : gpu_object {};

// ---- Command submission -----------------------------------------------------------------------------
enum gpu_command_list_type : uint32_t { gpu_command_list_type_direct = 0 };
enum gpu_command_queue_priority : int32_t { gpu_command_queue_priority_normal = 0 };
struct gpu_command_queue_desc {
    gpu_command_list_type type = gpu_command_list_type_direct;
    int32_t priority = gpu_command_queue_priority_normal;
    uint32_t flags = 0;
    uint32_t node_mask = 0;
};

struct gpu_fence : gpu_object {
    virtual uint64_t get_completed_value() = 0;
    // Sets the event once the completed value reaches value (at once when it
    // has already); the event is host_event (runtime/host/host_event.h).
    virtual gpu_result set_event_on_completion(uint64_t value, host_event* event) = 0;
};

struct gpu_command_allocator : gpu_object {
    // Recycles the memory of the lists recorded on it; the GPU must be done with them.
    virtual gpu_result reset() = 0;
};

enum gpu_resource_barrier_type : uint32_t { gpu_resource_barrier_type_transition = 0 };
struct gpu_resource_transition_barrier {
    gpu_resource* resource = nullptr;
    uint32_t subresource = gpu_resource_barrier_all_subresources;
    gpu_resource_states state_before = gpu_state_common;
    gpu_resource_states state_after = gpu_state_common;
};
struct gpu_resource_barrier {
    gpu_resource_barrier_type type = gpu_resource_barrier_type_transition;
    uint32_t flags = 0;
    gpu_resource_transition_barrier transition;
};

struct gpu_viewport {
    float top_left_x = 0, top_left_y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
};
struct gpu_rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct gpu_box {
    uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1;
};

using gpu_clear_flags = uint32_t;
inline constexpr gpu_clear_flags gpu_clear_flag_depth = 0x1;
inline constexpr gpu_clear_flags gpu_clear_flag_stencil = 0x2;

enum gpu_primitive_topology : uint32_t {
    gpu_primitive_topology_undefined = 0,
    gpu_primitive_topology_pointlist = 1,
    gpu_primitive_topology_linelist = 2,
    gpu_primitive_topology_linestrip = 3,
    gpu_primitive_topology_trianglelist = 4,
    gpu_primitive_topology_trianglestrip = 5,
};

struct gpu_vertex_buffer_view {
    gpu_gpu_virtual_address buffer_location = 0;
    uint32_t size_in_bytes = 0;
    uint32_t stride_in_bytes = 0;
};
struct gpu_index_buffer_view {
    gpu_gpu_virtual_address buffer_location = 0;
    uint32_t size_in_bytes = 0;
    gpu_format format = gpu_format_r32_uint;
};

enum gpu_texture_copy_type : uint32_t {
    gpu_texture_copy_type_subresource_index = 0,
    gpu_texture_copy_type_placed_footprint = 1,
};
struct gpu_texture_copy_location {
    gpu_resource* resource = nullptr;
    gpu_texture_copy_type type = gpu_texture_copy_type_subresource_index;
    gpu_placed_subresource_footprint placed_footprint;   // placed_footprint: the resource is a buffer
    uint32_t subresource_index = 0;                      // subresource_index: the resource is a texture
};

struct gpu_command_list : gpu_object {
    virtual gpu_result close() = 0;
    virtual gpu_result reset(gpu_command_allocator* allocator, gpu_pipeline_state* initial_state) = 0;

    virtual void resource_barrier(uint32_t num_barriers, const gpu_resource_barrier* barriers) = 0;

    // rtvs: num_render_targets handles (single_handle_range: one handle, the
    // rest following at the RTV increment); dsv may be null.
    virtual void om_set_render_targets(uint32_t num_render_targets, const gpu_cpu_descriptor_handle* rtvs,
                                       bool single_handle_range, const gpu_cpu_descriptor_handle* dsv) = 0;
    virtual void clear_render_target_view(gpu_cpu_descriptor_handle rtv, const float color[4], uint32_t num_rects,
                                          const gpu_rect* rects) = 0;
    virtual void clear_depth_stencil_view(gpu_cpu_descriptor_handle dsv, gpu_clear_flags flags, float depth,
                                          uint8_t stencil, uint32_t num_rects, const gpu_rect* rects) = 0;
    virtual void rs_set_viewports(uint32_t num, const gpu_viewport* viewports) = 0;
    virtual void rs_set_scissor_rects(uint32_t num, const gpu_rect* rects) = 0;
    virtual void om_set_stencil_ref(uint32_t ref) = 0;
    virtual void om_set_blend_factor(const float factor[4]) = 0;

    virtual void set_graphics_root_signature(gpu_root_signature* rs) = 0;
    virtual void set_pipeline_state(gpu_pipeline_state* pso) = 0;
    // At most one CBV/SRV/UAV heap and one sampler heap, both shader-visible.
    virtual void set_descriptor_heaps(uint32_t num, gpu_descriptor_heap* const* heaps) = 0;
    virtual void set_graphics_root_descriptor_table(uint32_t root_parameter_index, gpu_gpu_descriptor_handle base) = 0;
    virtual void set_graphics_root_constant_buffer_view(uint32_t root_parameter_index,
                                                        gpu_gpu_virtual_address location) = 0;
    virtual void set_graphics_root_32bit_constants(uint32_t root_parameter_index, uint32_t num_values, const void* data,
                                                   uint32_t dest_offset_in_values) = 0;

    virtual void ia_set_primitive_topology(gpu_primitive_topology topology) = 0;
    virtual void ia_set_vertex_buffers(uint32_t start_slot, uint32_t num_views,
                                       const gpu_vertex_buffer_view* views) = 0;
    virtual void ia_set_index_buffer(const gpu_index_buffer_view* view) = 0;
    virtual void draw_instanced(uint32_t vertex_count_per_instance, uint32_t instance_count,
                                uint32_t start_vertex_location, uint32_t start_instance_location) = 0;
    virtual void draw_indexed_instanced(uint32_t index_count_per_instance, uint32_t instance_count,
                                        uint32_t start_index_location, int32_t base_vertex_location,
                                        uint32_t start_instance_location) = 0;

    // box null: the whole source subresource (or footprint).
    virtual void copy_texture_region(const gpu_texture_copy_location* dst, uint32_t dst_x, uint32_t dst_y,
                                     uint32_t dst_z, const gpu_texture_copy_location* src, const gpu_box* src_box) = 0;
    virtual void copy_resource(gpu_resource* dst, gpu_resource* src) = 0;
};

struct gpu_command_queue : gpu_object {
    virtual void execute_command_lists(uint32_t num, gpu_command_list* const* lists) = 0;
    // The fence's completed value becomes value once the work submitted so far is done.
    virtual gpu_result signal(gpu_fence* fence, uint64_t value) = 0;
};

// ---- Swap chain ---------------------------------------------------------------------------------------
inline constexpr uint32_t gpu_usage_render_target_output = 0x20;
enum gpu_scaling : uint32_t { gpu_scaling_stretch = 0 };
enum gpu_swap_effect : uint32_t { gpu_swap_effect_flip_discard = 4 };
enum gpu_alpha_mode : uint32_t { gpu_alpha_mode_unspecified = 0 };
inline constexpr uint32_t gpu_swap_chain_flag_allow_tearing = 2048;
inline constexpr uint32_t gpu_present_allow_tearing = 0x200;

struct gpu_swap_chain_desc {
    uint32_t width = 0;
    uint32_t height = 0;
    gpu_format format = gpu_format_r8g8b8a8_unorm;
    bool stereo = false;
    gpu_sample_desc sample_desc;
    uint32_t buffer_usage = gpu_usage_render_target_output;
    uint32_t buffer_count = 2;
    gpu_scaling scaling = gpu_scaling_stretch;
    gpu_swap_effect swap_effect = gpu_swap_effect_flip_discard;
    gpu_alpha_mode alpha_mode = gpu_alpha_mode_unspecified;
    uint32_t flags = 0;
};

// Back buffers are R8G8B8A8 textures in the present (common) state between
// frames; present stretches the current one onto the window.
struct gpu_swap_chain : gpu_object {
    virtual gpu_result get_buffer(uint32_t index, gpu_resource** out) = 0;
    virtual uint32_t get_current_back_buffer_index() = 0;
    // sync_interval 1 waits for the vertical blank, 0 does not.
    virtual gpu_result present(uint32_t sync_interval, uint32_t flags) = 0;
};

// ---- Debug message queue ----------------------------------------------------------------------------
enum gpu_message_severity : uint32_t {
    gpu_message_severity_corruption = 0,
    gpu_message_severity_error = 1,
    gpu_message_severity_warning = 2,
    gpu_message_severity_info = 3,
    gpu_message_severity_message = 4,
};
struct gpu_message {
    uint32_t category = 0;
    gpu_message_severity severity = gpu_message_severity_message;
    int32_t id = 0;
    const char* description = nullptr;    // points behind the struct, into the caller's buffer
    size_t description_byte_length = 0;   // with the NUL
};
struct gpu_info_queue : gpu_object {
    virtual uint64_t get_num_stored_messages() = 0;
    // Two calls as on Direct3D: with message null, *byte_length receives the
    // bytes needed; then a buffer of that size (gpu_message + text) is filled.
    virtual gpu_result get_message(uint64_t index, gpu_message* message, size_t* byte_length) = 0;
    virtual void clear_stored_messages() = 0;
};

// ---- Device -------------------------------------------------------------------------------------------
struct gpu_device : gpu_object {
    virtual gpu_luid get_adapter_luid() = 0;
    virtual gpu_result create_command_queue(const gpu_command_queue_desc& desc, gpu_command_queue** out) = 0;
    virtual gpu_result create_command_allocator(gpu_command_list_type type, gpu_command_allocator** out) = 0;
    // The list starts open (recording) on the allocator.
    virtual gpu_result create_command_list(uint32_t node_mask, gpu_command_list_type type,
                                           gpu_command_allocator* allocator, gpu_pipeline_state* initial_state,
                                           gpu_command_list** out) = 0;
    virtual gpu_result create_fence(uint64_t initial_value, uint32_t flags, gpu_fence** out) = 0;
    virtual gpu_result create_descriptor_heap(const gpu_descriptor_heap_desc& desc, gpu_descriptor_heap** out) = 0;
    virtual uint32_t get_descriptor_handle_increment_size(gpu_descriptor_heap_type type) = 0;
    virtual gpu_result create_committed_resource(const gpu_heap_properties& heap, gpu_heap_flags heap_flags,
                                                 const gpu_resource_desc& desc, gpu_resource_states initial_state,
                                                 const gpu_clear_value* optimized_clear_value, gpu_resource** out) = 0;
    // desc null: a view of mip 0 in the resource's format. A null resource with a
    // desc writes a null view (reads zero).
    virtual void create_render_target_view(gpu_resource* resource, const gpu_render_target_view_desc* desc,
                                           gpu_cpu_descriptor_handle dest) = 0;
    virtual void create_depth_stencil_view(gpu_resource* resource, const gpu_depth_stencil_view_desc* desc,
                                           gpu_cpu_descriptor_handle dest) = 0;
    virtual void create_shader_resource_view(gpu_resource* resource, const gpu_shader_resource_view_desc* desc,
                                             gpu_cpu_descriptor_handle dest) = 0;
    virtual void create_sampler(const gpu_sampler_desc& desc, gpu_cpu_descriptor_handle dest) = 0;
    // The descriptors of the source ranges, taken in order, written into the
    // destination ranges in order; a null sizes array makes every range one
    // descriptor long. Both sides name the same number of descriptors, every
    // range lies in one heap of `type`, and sources are in heaps that are not
    // shader-visible. A source written later does not change the copy.
    virtual void copy_descriptors(uint32_t num_dest_ranges, const gpu_cpu_descriptor_handle* dest_starts,
                                  const uint32_t* dest_sizes, uint32_t num_src_ranges,
                                  const gpu_cpu_descriptor_handle* src_starts, const uint32_t* src_sizes,
                                  gpu_descriptor_heap_type type) = 0;
    virtual void copy_descriptors_simple(uint32_t num, gpu_cpu_descriptor_handle dest_start,
                                         gpu_cpu_descriptor_handle src_start, gpu_descriptor_heap_type type) = 0;
    virtual gpu_result create_root_signature(uint32_t node_mask, const void* blob, size_t blob_length,
                                             gpu_root_signature** out) = 0;
    // Thread-safe: pipelines are built on worker threads.
    virtual gpu_result create_graphics_pipeline_state(const gpu_graphics_pipeline_state_desc& desc,
                                                      gpu_pipeline_state** out) = 0;
    virtual void get_copyable_footprints(const gpu_resource_desc& desc, uint32_t first_subresource,
                                         uint32_t num_subresources, uint64_t base_offset,
                                         gpu_placed_subresource_footprint* layouts, uint32_t* num_rows,
                                         uint64_t* row_size_in_bytes, uint64_t* total_bytes) = 0;
    // 0 while the device works; gpu_dxgi_error_device_removed once it is lost.
    virtual gpu_result get_device_removed_reason() = 0;
    // The info queue exists only when the debug layer was enabled before the device.
    virtual gpu_result query_info_queue(gpu_info_queue** out) = 0;
};
