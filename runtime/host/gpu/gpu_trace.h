#pragma once
// The trace executor behind gpu.h (gpu_set_executor(gpu_executor::trace)):
// no GPU, every call that creates, changes or submits something is recorded
// on the device, resource states are tracked per subresource and checked the
// way Direct3D 12's debug layer checks them, and clears and copies run on the
// CPU when the queue executes a list, so upload, copy and readback work and
// renderer tests can read pictures back. Draws are recorded and checked, not
// rasterised. Present shows the back buffer in the window when there is one.
//
// What is checked (each failure is an error on the device, the call goes on
// as far as it safely can):
//   - a barrier's before-state equals the tracked state of every subresource it
//     names; before and after differ; a write state (render target, depth
//     write, copy destination) stands alone; upload buffers stay generic-read
//     and readback buffers copy-destination;
//   - clears find their target in render-target or depth-write state, copies
//     their destination in copy-destination and their source in a state with
//     copy-source (resources in the common state are promoted as on Direct3D
//     12: buffers and read-only promotions fall back to common after the
//     submission), draws their bound targets in render-target / depth state,
//     present its back buffer in the present state;
//   - copy footprints: row pitch a multiple of 256, placement a multiple of
//     512, formats of the same block size, regions inside both sides,
//     block-compressed regions on block boundaries;
//   - command lists: no recording while closed, no execution while open, no
//     use of a released resource.
// With the debug layer enabled before the device, the errors are also the
// device's info-queue messages (severity error).

#include "runtime/host/gpu/gpu.h"

#include <cstddef>
#include <cstdint>

enum class gpu_trace_op : uint16_t {
    // device
    create_command_queue,        // object = the new queue
    create_command_allocator,    // object = the new allocator
    create_command_list,         // object = the new list
    create_fence,                // object = the new fence; arg0 = initial value
    create_descriptor_heap,      // object = the heap; arg0 = type, arg1 = descriptors, arg2 = flags
    create_committed_resource,   // res0 = the resource; arg0 = heap type, arg1 = initial state, arg2 = bytes
    create_render_target_view,   // res0; arg0 = heap, arg1 = index, arg2 = format, arg3 = mip
    create_depth_stencil_view,   // res0; arg0 = heap, arg1 = index, arg2 = format
    create_shader_resource_view, // res0 (0: null view); arg0 = heap, arg1 = index, arg2 = format,
                                 // arg3 = most detailed mip, arg4 = plane, arg5 = component mapping
    create_sampler,              // arg0 = heap, arg1 = index, arg2 = filter, arg3..5 = address u, v, w
    copy_descriptors,            // arg0 = heap type, arg1 = destination ranges, arg2 = source ranges,
                                 // arg3 = descriptors, arg4 = first destination heap, arg5 = its index
    copy_descriptors_simple,     // arg0 = heap type, arg1 = descriptors, arg2 = destination heap,
                                 // arg3 = its index, arg4 = source heap, arg5 = its index
    create_root_signature,       // object = the root signature; arg0 = parameters
    create_graphics_pipeline_state,   // object = the pipeline; arg0 = topology type, arg1 = targets,
                                      // arg2 = first target format, arg3 = depth format
    allocator_reset,             // object = the allocator
    // command list (object = the list)
    list_close,
    list_reset,                  // arg0 = allocator
    resource_barrier,            // one per barrier: res0; arg0 = subresource, arg1 = before, arg2 = after
    om_set_render_targets,       // res0 = first target, res1 = depth (0: none); arg0 = targets
    clear_render_target_view,    // res0; arg0 = mip, arg1 = rects; value = the colour
    clear_depth_stencil_view,    // res0; arg0 = flags, arg1 = stencil, arg2 = rects; value0 = depth
    rs_set_viewports,            // arg0 = count; value = the first viewport's x, y, width, height
    rs_set_scissor_rects,        // arg0 = count; arg1..4 = the first rect's left, top, right, bottom
    om_set_stencil_ref,          // arg0 = reference
    om_set_blend_factor,         // value = the factor
    set_graphics_root_signature, // arg0 = root signature
    set_pipeline_state,          // arg0 = pipeline
    set_descriptor_heaps,        // arg0 = count, arg1 = first heap, arg2 = second heap
    set_graphics_root_descriptor_table,       // arg0 = parameter, arg1 = heap, arg2 = descriptor index
    set_graphics_root_constant_buffer_view,   // res0 = the buffer; arg0 = parameter, arg1 = offset in it
    set_graphics_root_32bit_constants,        // arg0 = parameter, arg1 = count, arg2 = offset, arg3..5 = first words
    ia_set_primitive_topology,   // arg0 = topology
    ia_set_vertex_buffers,       // res0 = first view's buffer; arg0 = start slot, arg1 = views,
                                 // arg2 = offset, arg3 = size, arg4 = stride (of the first view)
    ia_set_index_buffer,         // res0; arg0 = offset, arg1 = size, arg2 = format
    draw_instanced,              // arg0 = vertices, arg1 = instances, arg2 = start vertex, arg3 = start instance
    draw_indexed_instanced,      // arg0 = indices, arg1 = instances, arg2 = start index, arg3 = base vertex
    copy_texture_region,         // res0 = destination, res1 = source; arg0 = dst subresource or
                                 // footprint offset, arg1 = src likewise, arg2..4 = dst x, y, z
    copy_resource,               // res0 = destination, res1 = source
    // queue, fence, swap chain
    execute_command_lists,       // object = the queue; arg0 = lists, arg1 = first list
    queue_signal,                // object = the queue; arg0 = fence, arg1 = value
    create_swap_chain,           // object = the swap chain; res0, res1 = back buffers 0 and 1;
                                 // arg0 = width, arg1 = height, arg2 = buffers
    present,                     // object = the swap chain; res0 = the buffer shown; arg0 = sync interval, arg1 = flags
    // adapter calls: never recorded (they happen on no device), named for gpu_trace_fail_call
    create_device,
    query_video_memory_info,
    count
};

// One recorded call. Objects and resources are named by ids that the device
// hands out from 1 in creation order (0: none); ids stay valid, and keep their
// names, after the object is released.
struct gpu_trace_call {
    gpu_trace_op op = gpu_trace_op::count;
    uint32_t object = 0;
    uint32_t res[2] = {0, 0};
    uint64_t arg[6] = {};
    float value[4] = {};
};

// The op's name, as in the list above ("resource_barrier").
const char* gpu_trace_op_name(gpu_trace_op op);

// Whether the device is the trace executor's. The calls below answer 0 / do
// nothing for any other device.
bool gpu_trace_is_device(gpu_device* device);
// Id of an object of a trace device (0 for null or another executor's).
uint32_t gpu_trace_id(gpu_object* object);

uint32_t gpu_trace_call_count(gpu_device* device);
// Call number index (0-based, in call order); a call with op count when out of range.
gpu_trace_call gpu_trace_call_at(gpu_device* device, uint32_t index);
// One line for a call, with names instead of ids where objects have one:
// "resource_barrier 'depth' sub=all 0x10 -> 0x80". Returns the length written.
size_t gpu_trace_describe(gpu_device* device, const gpu_trace_call& call, char* buf, size_t size);
void gpu_trace_clear_calls(gpu_device* device);

uint32_t gpu_trace_error_count(gpu_device* device);
// Error number index, valid until the errors are cleared; "" when out of range.
const char* gpu_trace_error_at(gpu_device* device, uint32_t index);
void gpu_trace_clear_errors(gpu_device* device);

// The tracked state of a subresource of a trace resource; buffers have one (0).
// ~0u for an unknown resource or subresource.
gpu_resource_states gpu_trace_resource_state(gpu_resource* resource, uint32_t subresource);
// Direct access to a resource's bytes (any heap), for tests: textures keep each
// subresource as rows of whole blocks, rows row_bytes apart, in subresource
// order (gpu_calc_subresource). Null for an unknown resource or subresource.
uint8_t* gpu_trace_subresource_data(gpu_resource* resource, uint32_t subresource, uint64_t* row_bytes,
                                    uint32_t* rows);

// What a descriptor slot of a trace heap holds, for tests: the kind (0 empty,
// 1 render-target, 2 depth-stencil, 3 shader-resource view, 4 sampler), the
// resource id (0: a null view), the view format, the SRV's plane and component
// mapping, the sampler's filter. False when the handle names no slot of a
// live heap of the device.
struct gpu_trace_descriptor {
    uint32_t kind = 0;
    uint32_t res = 0;
    gpu_format format = gpu_format_unknown;
    uint32_t plane = 0;
    uint32_t mapping = 0;
    gpu_filter filter = gpu_filter_min_mag_mip_point;
};
bool gpu_trace_descriptor_at(gpu_device* device, gpu_cpu_descriptor_handle handle, gpu_trace_descriptor* out);

// The trace adapter's fixed answers to query_video_memory_info.
inline constexpr gpu_query_video_memory_info gpu_trace_local_memory_info = {512ull << 20, 48ull << 20, 256ull << 20,
                                                                            0};
inline constexpr gpu_query_video_memory_info gpu_trace_non_local_memory_info = {2048ull << 20, 0, 1024ull << 20, 0};

// Test hook for failure paths: from now on, the nth call (1: the next one) of
// `op` on any trace adapter or device fails with `result` (a failing result)
// and does nothing else: it creates no object, records no call and reports no
// error. The calls that can fail: create_device, query_video_memory_info,
// create_command_queue, create_command_allocator, create_command_list,
// create_fence, create_descriptor_heap, create_committed_resource,
// create_root_signature, create_graphics_pipeline_state, create_swap_chain
// (the swap chain's own back buffers do not count as committed resources),
// allocator_reset, list_close, list_reset, queue_signal and present. One plan
// per op (a new one replaces it); a plan ends when it fires. nth 0 drops it.
void gpu_trace_fail_call(gpu_trace_op op, uint32_t nth, gpu_result result);
// Drops every plan that has not fired.
void gpu_trace_clear_failures();

// Test hooks: committed resources above `bytes` fail with gpu_e_outofmemory
// (0: no limit); a removed device fails present with
// gpu_dxgi_error_device_removed and answers get_device_removed_reason with `reason`.
void gpu_trace_set_allocation_limit(gpu_device* device, uint64_t bytes);
void gpu_trace_remove_device(gpu_device* device, gpu_result reason);
// Test hook: while a fence is held, queue signals of it are recorded but do not
// complete it (a GPU that does not finish its work); letting it go completes
// the highest value signalled meanwhile.
void gpu_trace_hold_fence(gpu_fence* fence, bool hold);
