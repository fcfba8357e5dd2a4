// The Vulkan executor's command allocators and command lists: lists record
// their calls into memory of their own; the queue translates them into a
// Vulkan command buffer when it executes them.
#include "runtime/host/gpu/gpu_vk.h"

#include "runtime/host/host_state.h"
#include "runtime/host/gpu/gpu_vk_probe.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>

// Records command lists into a stream of small packets and turns that stream into Vulkan commands
// when the queue executes it. command_list_impl appends a header and payload per call and keeps
// the named objects alive; execute_command_lists takes a command buffer from the list's allocator
// and lets that allocator's translator walk the stream. Image layouts are tracked on the resources
// themselves, so translation must run in execution order. The allocator owns the command buffers,
// the descriptor pools and a ring for constants, and it may be reset only once its lists have
// finished on the GPU.
gpu_vk_probe_counters g_gpu_vk_probe;

namespace gpu_vk {

// ---- Layouts ------------------------------------------------------------------------------------------

VkImageLayout layout_for_state(gpu_resource_states s, bool depth)
{
    // States are bit flags, so a combination matches only where it has a case of its own: the two
    // shader-resource bits together are listed, while render_target combined with copy_source
    // falls to the default. GENERAL is valid for any image use, and layout_ok and
    // attachment_layout accept it in place of a specific layout.
    switch (s) {
    case gpu_state_render_target:
        return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case gpu_state_depth_write:
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case gpu_state_pixel_shader_resource:
    case gpu_state_non_pixel_shader_resource:
    case gpu_state_pixel_shader_resource | gpu_state_non_pixel_shader_resource:
        return depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case gpu_state_copy_dest:
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case gpu_state_copy_source:
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    default:
        return VK_IMAGE_LAYOUT_GENERAL;
    }
}

namespace {

// A global memory barrier names no buffer or image, so it covers all memory but cannot change an
// image layout; transition is needed for that. The three wrappers below differ only in the stages
// and accesses they pass.
void memory_barrier(VkCommandBuffer cb, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access)
{
    VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    mb.srcStageMask = src_stage;
    mb.srcAccessMask = src_access;
    mb.dstStageMask = dst_stage;
    mb.dstAccessMask = dst_access;
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.memoryBarrierCount = 1;
    di.pMemoryBarriers = &mb;
    vkCmdPipelineBarrier2(cb, &di);
}

}  // namespace

// Orders every earlier write before every later read or write on the GPU. barrier() records one of
// these for all the buffers of a packet together, since buffers have no layout and need no barrier
// each.
void full_memory_barrier(VkCommandBuffer cb)
{
    memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

// Makes GPU writes available to the CPU. A fence wait alone says the work is finished, but Vulkan
// also asks for a dependency with the host stage before mapped memory may be read. run() records
// it at the end of a list whose copies wrote a mapped buffer.
void host_read_barrier(VkCommandBuffer cb)
{
    memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                   VK_ACCESS_2_HOST_READ_BIT);
    g_gpu_vk_probe.host_read_barriers.fetch_add(1, std::memory_order_relaxed);
}

// Narrower than full_memory_barrier: just transfer work waits for transfer work. begin_copy uses
// it between successive copies, so a run of uploads does not stall the shader stages.
void transfer_order_barrier(VkCommandBuffer cb)
{
    memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
}

// Returns the one layout shared by the whole range, or UNDEFINED when its subresources disagree.
// Callers must read UNDEFINED as mixed, not as lost contents: ensure() then goes to transition,
// which looks up each subresource's own layout. The table is indexed by layer * mips + mip, so
// with 4 mips, layer 2 mip 1 is entry 9.
VkImageLayout tracked_layout(resource* r, uint32_t base_mip, uint32_t mip_count, uint32_t base_layer,
                             uint32_t layer_count)
{
    // While uniform is set all entries are equal, so the first one answers for any range without
    // the scan below.
    if (r->uniform)
        return r->layouts[0];
    VkImageLayout l = r->layouts[base_layer * r->mips + base_mip];
    for (uint32_t layer = base_layer; layer < base_layer + layer_count; layer++)
        for (uint32_t m = base_mip; m < base_mip + mip_count; m++)
            if (r->layouts[layer * r->mips + m] != l)
                return VK_IMAGE_LAYOUT_UNDEFINED;
    return l;
}

// Records the barriers that bring a range to a new layout and updates the tracked layouts to
// match. The update happens at recording time, so it describes the image as it will be once the
// commands so far have run. Must not be called inside a rendering instance; ensure() and barrier()
// end it first.
void transition(VkCommandBuffer cb, resource* r, uint32_t base_mip, uint32_t mip_count, uint32_t base_layer,
                uint32_t layer_count, VkImageLayout to)
{
    // A mip count of zero stands for the whole image, whatever the other range arguments say.
    // barrier() passes four zeros for an all-subresources transition.
    if (mip_count == 0) {
        base_mip = 0;
        mip_count = r->mips;
        base_layer = 0;
        layer_count = r->layers;
    }
    // Barriers are gathered here and recorded in batches of up to 32. An image with 10 mips and 6
    // layers in mixed layouts needs 60 of them, which go out as one batch of 32 and one of 28.
    VkImageMemoryBarrier2 bars[32];
    uint32_t n = 0;
    auto flush = [&] {
        if (!n)
            return;
        VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        di.imageMemoryBarrierCount = n;
        di.pImageMemoryBarriers = bars;
        vkCmdPipelineBarrier2(cb, &di);
        n = 0;
    };
    // The closure reads the target layout and the image from the enclosing call; only the old
    // layout and the range vary. Stages and accesses are the widest possible, because neither the
    // previous nor the next use of the image is known here.
    auto add = [&](VkImageLayout from, uint32_t m, uint32_t mc, uint32_t l, uint32_t lc) {
        if (n == 32)
            flush();
        VkImageMemoryBarrier2& b = bars[n++];
        b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = r->image;
        b.subresourceRange = {r->aspects, m, mc, l, lc};
    };
    bool whole = base_mip == 0 && mip_count == r->mips && base_layer == 0 && layer_count == r->layers;
    // A uniform image has one old layout, so a single barrier covers the range. Otherwise each
    // subresource gets its own, since oldLayout must match what that subresource is really in, or
    // its contents could be lost.
    if (r->uniform) {
        add(r->layouts[0], base_mip, mip_count, base_layer, layer_count);
    } else {
        for (uint32_t l = base_layer; l < base_layer + layer_count; l++)
            for (uint32_t m = base_mip; m < base_mip + mip_count; m++)
                add(r->layouts[l * r->mips + m], m, 1, l, 1);
    }
    flush();
    for (uint32_t l = base_layer; l < base_layer + layer_count; l++)
        for (uint32_t m = base_mip; m < base_mip + mip_count; m++)
            r->layouts[l * r->mips + m] = to;
    // Covering everything makes the image uniform by definition. A partial transition has to
    // compare the entire table: it can break uniformity, or restore it when it moves the last
    // differing subresource.
    if (whole) {
        r->uniform = true;
    } else {
        r->uniform = std::all_of(r->layouts.begin(), r->layouts.end(), [&](VkImageLayout x) { return x == to; });
    }
    // Cached descriptor sets remember the epoch at which their images were last checked. Moving it
    // on makes prepare_draw check them again, so a transition that skipped this step could leave a
    // draw sampling an image in the wrong layout.
    g_layout_epoch.fetch_add(1, std::memory_order_relaxed);
}

// Gives the placeholder image defined contents: to TRANSFER_DST, clear to zero, then to
// SHADER_READ_ONLY. capture() names its views for empty bindings when the device lacks null
// descriptors. It runs once per device, in the first command buffer begun after the image exists,
// ahead of the draws that could sample it.
void prepare_dummy(device_impl* d, VkCommandBuffer cb)
{
    if (d->dummy_ready || !d->dummy_image)
        return;
    d->dummy_ready = true;
    // Old contents are dropped by starting from UNDEFINED, so there is no earlier write to wait
    // for and srcAccessMask stays zero. The range has six layers because the image also backs the
    // dummy cube view.
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = d->dummy_image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 6};
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(cb, &di);
    VkClearColorValue zero{};
    vkCmdClearColorImage(cb, d->dummy_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &b.subresourceRange);
    // The same structure is reused for the second barrier, and di still points at it. Only
    // accesses and layouts change: the clear's write must be finished and visible before a shader
    // reads the image.
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vkCmdPipelineBarrier2(cb, &di);
}

// ---- Allocators -----------------------------------------------------------------------------------------

gpu_result device_impl::create_command_allocator(gpu_command_list_type type, gpu_command_allocator** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    // Direct lists are the one kind offered. Any other type is refused here and again in
    // create_command_list, after *out has been nulled, so a failing caller does not keep an old
    // pointer.
    if (type != gpu_command_list_type_direct)
        return gpu_e_invalidarg;
    auto* a = new (std::nothrow) command_allocator;
    if (!a)
        return gpu_e_outofmemory;
    // The allocator owns a reference to its device, which its destructor gives back. Taking it
    // before the pool is created lets the failure path below simply release the allocator.
    add_ref();
    a->device = this;
    // No flag for resetting single command buffers is set, so buffers from this pool go back to
    // the initial state only through vkResetCommandPool, which command_allocator::reset calls for
    // all of them at once.
    VkCommandPoolCreateInfo ci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ci.queueFamilyIndex = queue_family;
    if (vkCreateCommandPool(dev, &ci, nullptr, &a->pool) != VK_SUCCESS) {
        // Runs the destructor, which copes with a null pool and returns the device reference taken
        // above.
        a->release();
        return gpu_e_outofmemory;
    }
    *out = a;
    return gpu_ok;
}

// Declared ahead as free functions because the allocator's code comes before the translator's
// definition, and deleting a type or calling into it needs the complete type.
void destroy_translator(translator* t);
void translator_forget_sets(translator* t);

namespace {

// Sets the translator keeps past a reset, at most: beyond it the next reset drops them all.
constexpr uint32_t k_cached_set_bound = 16384;

// Allocates one set from a growing list of pools. The used argument is the index of the pool being
// filled; pools before it are taken as full until the owner resets them and sets the index back to
// zero. Returns a null handle when Vulkan fails for any reason other than a full or fragmented
// pool.
VkDescriptorSet allocate_from(device_impl* device, std::vector<VkDescriptorPool>& pools, uint32_t& used,
                              VkDescriptorSetLayout layout)
{
    for (;;) {
        // All existing pools are used up, so a new one is made. It holds 512 sets with descriptors
        // for an average of 16 images, 16 samplers and 4 dynamic uniform buffers each. The counts
        // are shared across the pool, so a larger set draws on what smaller ones leave, and a pool
        // may fill before its 512th set.
        if (used == pools.size()) {
            VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 512 * 16},
                                            {VK_DESCRIPTOR_TYPE_SAMPLER, 512 * 16},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 512 * 4}};
            VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            ci.maxSets = 512;
            ci.poolSizeCount = 3;
            ci.pPoolSizes = sizes;
            VkDescriptorPool p = VK_NULL_HANDLE;
            if (vkCreateDescriptorPool(device->dev, &ci, nullptr, &p) != VK_SUCCESS)
                return VK_NULL_HANDLE;
            pools.push_back(p);
        }
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = pools[used];
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        VkDescriptorSet s = VK_NULL_HANDLE;
        VkResult r = vkAllocateDescriptorSets(device->dev, &ai, &s);
        if (r == VK_SUCCESS)
            return s;
        if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
            return VK_NULL_HANDLE;
        // This pool is exhausted: move on and try again, reusing a pool kept from before a reset
        // if there is one and creating one otherwise.
        used++;
    }
}

}  // namespace

// Hands the Vulkan objects to the device for later destruction, since submitted work may still use
// them. The callback captures plain copies of the handles and not this object, which no longer
// exists once the destructor returns.
command_allocator::~command_allocator()
{
    // The translator goes first. It holds set handles but does not destroy them: they disappear
    // with the cache pools, which are retired below together with the per-reset pools.
    destroy_translator(xlate);
    VkDevice dev = device->dev;
    VkCommandPool p = pool;
    std::vector<VkDescriptorPool> dp = desc_pools;
    dp.insert(dp.end(), cache_pools.begin(), cache_pools.end());
    std::vector<ring_chunk> rc = ring;
    device->retire([dev, p, dp, rc] {
        if (p)
            vkDestroyCommandPool(dev, p, nullptr);
        for (VkDescriptorPool d : dp)
            vkDestroyDescriptorPool(dev, d, nullptr);
        for (const ring_chunk& c : rc) {
            vkDestroyBuffer(dev, c.buffer, nullptr);
            vkUnmapMemory(dev, c.memory);
            vkFreeMemory(dev, c.memory, nullptr);
        }
    });
    // Comes last, as device is needed for retire above and this may be the final reference to it.
    device->release();
}

// Rewinds everything for reuse without freeing it: command buffers, pools and ring chunks stay
// allocated and their cursors go back to the start. The caller must have waited for every list
// translated from this allocator, because the memory they read is handed out again.
gpu_result command_allocator::reset()
{
    device->collect();
    vkResetCommandPool(device->dev, pool, 0);
    buffers_used = 0;
    for (VkDescriptorPool d : desc_pools)
        vkResetDescriptorPool(device->dev, d, 0);
    desc_pool_used = 0;
    ring_chunk_used = 0;
    ring_offset = 0;
    // The lists of this allocator have finished: no kept set is in flight now.
    epoch++;
    // The limit is tested only here, so between two resets the cache may grow beyond it. At 512
    // sets a pool, 16384 corresponds to 32 full pools.
    if (cache_sets > k_cached_set_bound) {
        // The entries must be forgotten together with the pool reset. Resetting a pool frees its
        // sets, so an entry left in the cache would hand a dead handle to a later draw.
        translator_forget_sets(xlate);
        for (VkDescriptorPool d : cache_pools)
            vkResetDescriptorPool(device->dev, d, 0);
        cache_pool_used = 0;
        cache_sets = 0;
    }
    return gpu_ok;
}

// Each execution of a list consumes a fresh command buffer, so a list executed twice before a
// reset is translated into two. Buffers allocated in earlier rounds are reused in order before a
// new one is made; null means allocation failed.
VkCommandBuffer command_allocator::next_buffer()
{
    if (buffers_used == buffers.size()) {
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        if (vkAllocateCommandBuffers(device->dev, &ai, &cb) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        buffers.push_back(cb);
    }
    return buffers[buffers_used++];
}

VkDescriptorSet command_allocator::allocate_set(VkDescriptorSetLayout layout)
{
    return allocate_from(device, desc_pools, desc_pool_used, layout);
}

// Sets from here survive reset(), unlike those of allocate_set. The count includes sets that a
// cache entry has since replaced: they still occupy their pool until the bound is passed and the
// pools are reset.
VkDescriptorSet command_allocator::allocate_cached_set(VkDescriptorSetLayout layout)
{
    VkDescriptorSet s = allocate_from(device, cache_pools, cache_pool_used, layout);
    if (s)
        cache_sets++;
    return s;
}

// Bump allocation for constants and small placeholder buffers. It returns a buffer, the offset in
// it and the mapped address to write to. Space is not freed singly; reset() rewinds the ring.
// False means the request exceeds a chunk or Vulkan is out of memory, and then the outputs are
// untouched.
bool command_allocator::ring_alloc(uint32_t size, VkBuffer* buf, uint64_t* offset, unsigned char** at)
{
    // Offsets serve as dynamic uniform buffer offsets, so they must be multiples of the device's
    // alignment, with 256 as the least step. A 16-byte constant block therefore uses up 256 bytes
    // of the ring.
    uint64_t align = device->feat.ubo_alignment > 256 ? device->feat.ubo_alignment : 256;
    // A request larger than a chunk could not fit even at offset zero, and without this test the
    // loop below would create chunks forever.
    if (size > k_ring_chunk)
        return false;
    for (;;) {
        if (ring_chunk_used == ring.size()) {
            ring_chunk c{};
            VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
            // The buffer is longer than the part handed out: the fit test below stops at
            // k_ring_chunk, so an allocation never reaches into the tail.
            bi.size = k_ring_chunk + k_buffer_tail;
            bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
            if (vkCreateBuffer(device->dev, &bi, nullptr, &c.buffer) != VK_SUCCESS)
                return false;
            VkMemoryRequirements req;
            vkGetBufferMemoryRequirements(device->dev, c.buffer, &req);
            int32_t type = device->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                       VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            ai.allocationSize = req.size;
            ai.memoryTypeIndex = uint32_t(type);
            void* p = nullptr;
            // A negative type means no suitable memory type exists. It is tested first, so the
            // converted index above is not used in that case.
            if (type < 0 || vkAllocateMemory(device->dev, &ai, nullptr, &c.memory) != VK_SUCCESS) {
                vkDestroyBuffer(device->dev, c.buffer, nullptr);
                return false;
            }
            // The chunk stays mapped for its whole life, and its memory is host-coherent, so
            // callers write through the pointer without flushing. The mapping ends when the
            // allocator is destroyed.
            vkBindBufferMemory(device->dev, c.buffer, c.memory, 0);
            vkMapMemory(device->dev, c.memory, 0, VK_WHOLE_SIZE, 0, &p);
            memset(p, 0, size_t(bi.size));
            c.mapped = static_cast<unsigned char*>(p);
            ring.push_back(c);
        }
        // Rounds up by division, which works for any alignment. With a ring offset of 300 and an
        // alignment of 256, o becomes 512; a 64-byte request then leaves the offset at 576.
        uint64_t o = (ring_offset + align - 1) / align * align;
        if (o + size <= k_ring_chunk) {
            ring_offset = o + size;
            *buf = ring[ring_chunk_used].buffer;
            *offset = o;
            *at = ring[ring_chunk_used].mapped + o;
            return true;
        }
        // The rest of this chunk is given up and the next one starts at zero, where the size test
        // above guarantees a fit.
        ring_chunk_used++;
        ring_offset = 0;
    }
}

// ---- Recording -----------------------------------------------------------------------------------------

namespace {

// Tags for the packets in a stream. Each recording method writes one and translator::run has the
// matching case, so a new command needs a value here, a payload type, a writer and a case.
enum class op : uint32_t {
    barrier,
    set_targets,
    clear_rtv,
    clear_dsv,
    viewport,
    scissor,
    stencil_ref,
    blend_factor,
    root_signature,
    pipeline,
    heaps,
    table,
    cbv,
    constants,
    topology,
    vertex_buffers,
    index_buffer,
    draw,
    draw_indexed,
    copy_region,
    copy_resource,
};

// Precedes each payload. At 8 bytes it keeps the payload aligned for pointers and 64-bit values,
// and size lets the reader step to the next packet without knowing the payload's type.
struct header {
    op code;
    uint32_t size;   // bytes including the header, a multiple of 8
};

// The array of one is really n long: push is asked for the remaining n - 1 elements as extra
// bytes. The clear, constant and vertex buffer payloads use the same scheme.
struct c_barrier {
    uint32_t n;
    gpu_resource_transition_barrier b[1];
};
// Descriptors are stored by value, so the caller may overwrite its heap slots right after
// recording without changing what the list does. The clear payloads do likewise.
struct c_targets {
    uint32_t n;
    bool has_depth;
    descriptor rt[8];
    descriptor ds;
};
struct c_clear_rtv {
    descriptor rt;
    float color[4];
    uint32_t n;
    gpu_rect rects[1];
};
struct c_clear_dsv {
    descriptor ds;
    gpu_clear_flags flags;
    float depth;
    uint8_t stencil;
    uint32_t n;
    gpu_rect rects[1];
};
struct c_u32 {
    uint32_t v;
};
struct c_ptr {
    void* p;
};
struct c_floats {
    float v[4];
};
struct c_heaps {
    descriptor_heap* h[2];
};
// Serves two commands. For op::table base is a GPU descriptor handle, for op::cbv a GPU virtual
// address.
struct c_table {
    uint32_t index;
    uint64_t base;
};
struct c_constants {
    uint32_t index, offset, n;
    uint32_t values[1];
};
struct c_vbs {
    uint32_t start, n;
    gpu_vertex_buffer_view v[1];
};
struct c_draw {
    uint32_t count, instances, start;
    int32_t base_vertex;
    uint32_t start_instance;
};
// The locations are copied whole, with their resource pointers, which the list holds. When has_box
// is false the box is zeroed and must not be used as an extent.
struct c_copy_region {
    gpu_texture_copy_location dst, src;
    uint32_t x, y, z;
    bool has_box;
    gpu_box box;
};
struct c_copy_resource {
    resource* dst;
    resource* src;
};

}  // namespace

// Recording does no Vulkan work. It copies arguments into the stream and takes references, so the
// caller's arrays are free again when a method returns. Shader-visible tables are recorded as
// handles only: the translator reads those heap slots at execution, so their descriptors must
// still be valid then.
struct command_list_impl final : ref_object<gpu_command_list> {
    device_impl* device = nullptr;
    command_allocator* allocator = nullptr;
    std::vector<uint64_t> stream;   // 8-byte units
    bool closed = false;
    // Every object the stream names holds a reference from here until the
    // list is reset or released: a caller that releases an object a recorded
    // list still uses frees nothing the translation reads. (What the GPU reads
    // of them is released only once the submissions before are done.)
    std::vector<gpu_object*> held;
    std::unordered_set<gpu_object*> held_set;
    // The objects held last: the common case is one of a few buffers again
    // (a draw's vertex and constant buffers), found here before the set.
    gpu_object* recent[4] = {};
    uint32_t recent_next = 0;
    bool warned_released = false;

    ~command_list_impl() override
    {
        // Held objects and the allocator are released before the device, since releasing them may
        // still need it.
        drop_held();
        if (allocator)
            allocator->release();
        device->release();
    }

    // Compares with four remembered pointers. The array is cleared whenever the references are
    // dropped; a pointer left behind would make hold() skip an object that the list no longer
    // keeps alive.
    bool held_recently(const gpu_object* o) const
    {
        return o == recent[0] || o == recent[1] || o == recent[2] || o == recent[3];
    }
    // Replaces the oldest of the four slots; the mask wraps the position from 3 back to 0.
    void note_recent(gpu_object* o)
    {
        recent[recent_next] = o;
        recent_next = (recent_next + 1) & 3;
    }
    // Takes at most one reference per object, however often the list names it. held and held_set
    // contain the same objects: the set answers whether one is known, the vector gives drop_held
    // its list to release.
    void hold(gpu_object* o)
    {
        if (!o || held_recently(o))
            return;
        note_recent(o);
        if (held_set.insert(o).second) {
            o->add_ref();
            held.push_back(o);
        }
    }
    void drop_held()
    {
        for (gpu_object* o : held)
            o->release();
        held.clear();
        held_set.clear();
        for (gpu_object*& o : recent)
            o = nullptr;
        recent_next = 0;
    }
    // A descriptor copied into the stream: its resource is held when it still
    // lives; a view of a released resource becomes a null view.
    void hold(descriptor* d)
    {
        // A null view needs no reference, and an object already held needs no second one.
        if (!d->res || held_recently(d->res) || held_set.count(d->res))
            return;
        // The id is passed along with the pointer because a freed resource's address can be reused
        // by a new one. There is no add_ref here: the reference that drop_held later releases is
        // the one taken by this call.
        if (device->hold_if_live(d->res, d->uid)) {
            note_recent(d->res);
            held_set.insert(d->res);
            held.push_back(d->res);
            return;
        }
        if (!warned_released) {
            warned_released = true;
            device->message(gpu_message_severity_error, "a command list names a view of a released resource");
        }
        *d = descriptor{};
    }
    // The buffer a GPU virtual address lies in.
    void hold_address(gpu_gpu_virtual_address va)
    {
        resource* r = nullptr;
        uint64_t off = 0;
        if (va && device->resolve_address(va, &r, &off))
            hold(r);
    }

    // Appends a packet and returns its payload, zero-filled by the resize. The pointer leads into
    // the vector, so it is valid only until the next push; methods fill it in before recording
    // anything else.
    template <class T>
    T* push(op code, size_t extra = 0)
    {
        size_t bytes = sizeof(header) + sizeof(T) + extra;
        // Rounds up to whole 8-byte units. A c_u32 payload makes 8 + 4 = 12 bytes, which takes 2
        // units, and the header then says 16.
        size_t units = (bytes + 7) / 8;
        size_t at = stream.size();
        stream.resize(at + units);
        auto* h = reinterpret_cast<header*>(&stream[at]);
        h->code = code;
        h->size = uint32_t(units * 8);
        return reinterpret_cast<T*>(h + 1);
    }

    gpu_result close() override
    {
        if (closed)
            return gpu_e_fail;
        closed = true;
        return gpu_ok;
    }
    // Starts a new recording: drops the old stream and its references, then records the initial
    // pipeline, if given, as the first packet. The stream's capacity is kept, so a list reused
    // each frame soon stops allocating.
    gpu_result reset(gpu_command_allocator* a, gpu_pipeline_state* initial) override
    {
        auto* ca = dynamic_cast<command_allocator*>(a);
        if (!ca)
            return gpu_e_invalidarg;
        // The new allocator gains its reference before the old one loses it, as both may be the
        // same object and the release could otherwise destroy it.
        ca->add_ref();
        if (allocator)
            allocator->release();
        allocator = ca;
        stream.clear();
        drop_held();
        closed = false;
        if (initial)
            set_pipeline_state(initial);
        return gpu_ok;
    }

    void resource_barrier(uint32_t n, const gpu_resource_barrier* bars) override
    {
        if (!n)
            return;
        // n is known to be nonzero here, so n - 1 cannot wrap. Only the transition part of each
        // barrier is kept.
        auto* c = push<c_barrier>(op::barrier, sizeof(gpu_resource_transition_barrier) * (n - 1));
        c->n = n;
        for (uint32_t i = 0; i < n; i++) {
            c->b[i] = bars[i].transition;
            hold(c->b[i].resource);
        }
    }
    void om_set_render_targets(uint32_t n, const gpu_cpu_descriptor_handle* rtvs, bool single,
                               const gpu_cpu_descriptor_handle* dsv) override
    {
        auto* c = push<c_targets>(op::set_targets);
        // Targets past the eighth are dropped, which matches the fixed arrays in c_targets and in
        // begin_rendering.
        c->n = n > 8 ? 8 : n;
        for (uint32_t i = 0; i < c->n; i++) {
            // With single set, the first handle starts a contiguous range and the others lie one
            // descriptor increment apart; otherwise each handle stands alone. A zero handle leaves
            // an empty slot, so the positions of later targets do not shift.
            size_t p = single ? rtvs[0].ptr + size_t(i) * k_descriptor_increment : rtvs[i].ptr;
            c->rt[i] = p ? *slot_at(p) : descriptor{};
            hold(&c->rt[i]);
        }
        c->has_depth = dsv && dsv->ptr && slot_at(dsv->ptr)->kind == desc_kind::dsv;
        c->ds = c->has_depth ? *slot_at(dsv->ptr) : descriptor{};
        hold(&c->ds);
        // Checked a second time because hold() blanks the descriptor when its resource is gone.
        // Without this the translator would bind a depth attachment that has no view.
        c->has_depth = c->has_depth && c->ds.kind == desc_kind::dsv;
    }
    void clear_render_target_view(gpu_cpu_descriptor_handle rtv, const float color[4], uint32_t n,
                                  const gpu_rect* rects) override
    {
        if (!rtv.ptr)
            return;
        // With no rectangles the extra size must be zero, as n - 1 would wrap. The single element
        // of the struct is then left unused, and a count of zero means the whole view.
        auto* c = push<c_clear_rtv>(op::clear_rtv, n ? sizeof(gpu_rect) * (n - 1) : 0);
        c->rt = *slot_at(rtv.ptr);
        // Should the resource already be released, this turns the copied view into a null one, and
        // the translator skips the clear because the kind no longer matches.
        hold(&c->rt);
        memcpy(c->color, color, sizeof c->color);
        c->n = n;
        for (uint32_t i = 0; i < n; i++)
            c->rects[i] = rects[i];
    }
    void clear_depth_stencil_view(gpu_cpu_descriptor_handle dsv, gpu_clear_flags flags, float depth, uint8_t stencil,
                                  uint32_t n, const gpu_rect* rects) override
    {
        if (!dsv.ptr)
            return;
        auto* c = push<c_clear_dsv>(op::clear_dsv, n ? sizeof(gpu_rect) * (n - 1) : 0);
        c->ds = *slot_at(dsv.ptr);
        hold(&c->ds);
        c->flags = flags;
        c->depth = depth;
        c->stencil = stencil;
        c->n = n;
        for (uint32_t i = 0; i < n; i++)
            c->rects[i] = rects[i];
    }
    // Only the first viewport is kept, and likewise the first scissor below. A count of zero
    // records nothing and leaves the earlier state in force.
    void rs_set_viewports(uint32_t n, const gpu_viewport* v) override
    {
        if (n)
            *push<gpu_viewport>(op::viewport) = v[0];
    }
    void rs_set_scissor_rects(uint32_t n, const gpu_rect* r) override
    {
        if (n)
            *push<gpu_rect>(op::scissor) = r[0];
    }
    void om_set_stencil_ref(uint32_t ref) override { push<c_u32>(op::stencil_ref)->v = ref; }
    // A null pointer selects the default factor of 1 in every channel, the same value run() starts
    // a list with.
    void om_set_blend_factor(const float f[4]) override
    {
        auto* c = push<c_floats>(op::blend_factor);
        for (int i = 0; i < 4; i++)
            c->v[i] = f ? f[i] : 1.0f;
    }
    void set_graphics_root_signature(gpu_root_signature* rs) override
    {
        hold(rs);
        push<c_ptr>(op::root_signature)->p = rs;
    }
    void set_pipeline_state(gpu_pipeline_state* p) override
    {
        hold(p);
        push<c_ptr>(op::pipeline)->p = p;
    }
    void set_descriptor_heaps(uint32_t n, gpu_descriptor_heap* const* heaps) override
    {
        auto* c = push<c_heaps>(op::heaps);
        c->h[0] = c->h[1] = nullptr;
        // The two slots are sorted by type, not by argument order: 0 is for views, 1 for samplers.
        // A kind that is not passed becomes null, so each call replaces both heaps.
        for (uint32_t i = 0; i < n && i < 2; i++) {
            auto* h = static_cast<descriptor_heap*>(heaps[i]);
            hold(h);
            if (h && h->desc.type == gpu_descriptor_heap_type_sampler)
                c->h[1] = h;
            else
                c->h[0] = h;
        }
    }
    void set_graphics_root_descriptor_table(uint32_t index, gpu_gpu_descriptor_handle base) override
    {
        auto* c = push<c_table>(op::table);
        c->index = index;
        c->base = base.ptr;
    }
    void set_graphics_root_constant_buffer_view(uint32_t index, gpu_gpu_virtual_address location) override
    {
        // The address is resolved once here to keep the buffer alive and again during translation
        // to find the buffer and offset. The stream stores just the address.
        hold_address(location);
        auto* c = push<c_table>(op::cbv);
        c->index = index;
        c->base = location;
    }
    void set_graphics_root_32bit_constants(uint32_t index, uint32_t n, const void* data, uint32_t offset) override
    {
        if (!n)
            return;
        auto* c = push<c_constants>(op::constants, 4 * (n - 1));
        c->index = index;
        c->offset = offset;
        c->n = n;
        memcpy(c->values, data, 4 * size_t(n));
    }
    void ia_set_primitive_topology(gpu_primitive_topology t) override { push<c_u32>(op::topology)->v = t; }
    void ia_set_vertex_buffers(uint32_t start, uint32_t n, const gpu_vertex_buffer_view* views) override
    {
        if (!n)
            return;
        auto* c = push<c_vbs>(op::vertex_buffers, sizeof(gpu_vertex_buffer_view) * (n - 1));
        c->start = start;
        c->n = n;
        for (uint32_t i = 0; i < n; i++) {
            c->v[i] = views ? views[i] : gpu_vertex_buffer_view{};
            hold_address(c->v[i].buffer_location);
        }
    }
    void ia_set_index_buffer(const gpu_index_buffer_view* view) override
    {
        if (view)
            hold_address(view->buffer_location);
        *push<gpu_index_buffer_view>(op::index_buffer) = view ? *view : gpu_index_buffer_view{};
    }
    void draw_instanced(uint32_t count, uint32_t instances, uint32_t start, uint32_t start_instance) override
    {
        *push<c_draw>(op::draw) = {count, instances, start, 0, start_instance};
    }
    void draw_indexed_instanced(uint32_t count, uint32_t instances, uint32_t start, int32_t base_vertex,
                                uint32_t start_instance) override
    {
        *push<c_draw>(op::draw_indexed) = {count, instances, start, base_vertex, start_instance};
    }
    void copy_texture_region(const gpu_texture_copy_location* dst, uint32_t x, uint32_t y, uint32_t z,
                             const gpu_texture_copy_location* src, const gpu_box* box) override
    {
        if (!dst || !src)
            return;
        hold(dst->resource);
        hold(src->resource);
        auto* c = push<c_copy_region>(op::copy_region);
        c->dst = *dst;
        c->src = *src;
        c->x = x;
        c->y = y;
        c->z = z;
        c->has_box = box != nullptr;
        c->box = box ? *box : gpu_box{};
    }
    void copy_resource(gpu_resource* dst, gpu_resource* src) override
    {
        hold(dst);
        hold(src);
        auto* c = push<c_copy_resource>(op::copy_resource);
        c->dst = static_cast<resource*>(dst);
        c->src = static_cast<resource*>(src);
    }
};

gpu_result device_impl::create_command_list(uint32_t, gpu_command_list_type type, gpu_command_allocator* allocator,
                                            gpu_pipeline_state* initial, gpu_command_list** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    if (type != gpu_command_list_type_direct || !dynamic_cast<command_allocator*>(allocator))
        return gpu_e_invalidarg;
    auto* l = new (std::nothrow) command_list_impl;
    if (!l)
        return gpu_e_outofmemory;
    // As with the allocator, the list's destructor releases the device, so the reference is taken
    // before the pointer is stored.
    add_ref();
    l->device = this;
    // Leaves the new list open for recording. The allocator's type was checked above, so the call
    // cannot fail on it.
    l->reset(allocator, initial);
    *out = l;
    return gpu_ok;
}

// ---- Translation ---------------------------------------------------------------------------------------

namespace {

// Images a set reads, with the layout the set names them in.
struct image_use {
    resource* res;
    uint32_t base_mip, mips, base_layer, layers;
    VkImageLayout layout;
};

// One kept descriptor set. Its key (set number, root signature, heap, table
// handles or root buffers) lies in the translator's key store, and for tables
// what it was written with (per binding: view, resource id and layout, or the
// sampler) in its content store, so that a later execution can tell whether
// the heap still holds the same descriptors.
struct set_entry {
    uint64_t hash = 0;
    uint32_t key_at = 0, key_len = 0;
    uint32_t content_at = 0, content_len = 0;
    uint32_t images_at = 0, images_len = 0;
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint64_t checked = 0;        // descriptor generation at which the content was last compared
    uint64_t layout_epoch = 0;   // layout epoch at which the images were last checked
    uint64_t used_in = 0;        // allocator epoch in which it was last handed out
    bool names_released = false; // a binding names a view of a released resource
};

// Folds the key word by word, then scrambles the result. The index uses just the low bits of the
// hash, so keys that differ only in high bits would otherwise land in the same slots. find() still
// compares the whole key, so a collision costs time but not correctness.
uint64_t hash_key(const uint64_t* k, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) {
        h ^= k[i];
        h *= 0x100000001b3ull;
        h ^= h >> 29;
    }
    // Keys differ mostly in table handles a fixed stride apart: mix every bit
    // into the low ones the index takes, or the probes run long.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

VkPrimitiveTopology vk_topology(uint32_t t)
{
    switch (t) {
    case gpu_primitive_topology_pointlist:
        return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case gpu_primitive_topology_linelist:
        return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case gpu_primitive_topology_linestrip:
        return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case gpu_primitive_topology_trianglestrip:
        return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    default:
        return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}

// GENERAL is accepted for any wish, which avoids a barrier. Commands that name the layout must
// therefore ask for the tracked one and not assume the one they wanted; the copy functions do so.
bool layout_ok(VkImageLayout have, VkImageLayout want)
{
    return have == want || have == VK_IMAGE_LAYOUT_GENERAL;
}

}  // namespace

// What one list's translation starts from; the translator goes back to it
// before every list.
struct list_state {
    root_signature* rs = nullptr;
    pipeline_state* pso = nullptr;
    descriptor_heap* heaps[2] = {};
    uint64_t tables[64] = {};
    VkBuffer cbv_buffer[64] = {};
    uint64_t cbv_offset[64] = {};
    uint64_t cbv_uid[64] = {};
    uint32_t consts[64][64] = {};
    bool consts_dirty[64] = {};
    VkBuffer const_buffer[64] = {};
    uint64_t const_offset[64] = {};
    bool dirty_set[3] = {true, true, true};
    bool dirty_offsets = true;
    VkDescriptorSet bound_set[3] = {};
    VkPipeline bound_pipeline = VK_NULL_HANDLE;

    // Targets as bound, and the rendering instance that is open.
    uint32_t num_rts = 0;
    descriptor rts[8];
    bool has_ds = false;
    descriptor ds;
    bool rendering = false;
    uint32_t area_w = 0, area_h = 0;   // the open rendering instance's area
    // Dynamic state as last recorded into the command buffer (every pipeline
    // takes these from it), so that a call that repeats it records nothing.
    VkViewport cur_viewport{};
    VkRect2D cur_scissor{};
    uint32_t cur_stencil_ref = 0;
    float cur_blend[4] = {};
    VkPrimitiveTopology cur_topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkBuffer cur_vb[32] = {};
    VkDeviceSize cur_vb_offset[32] = {}, cur_vb_size[32] = {}, cur_vb_stride[32] = {};
    rendering_signature open_sig;

    bool warned_no_targets = false;
    bool warned_released = false;
    // A copy wrote since the last barrier that orders it before later copies.
    bool copy_unordered = false;
    // A copy wrote a buffer the host maps (readback or upload heap).
    bool host_reads = false;
};

// Translates recorded lists into Vulkan commands. One lives with each
// allocator, so its descriptor sets (allocated from the allocator's kept
// pools) and the stores beside them serve every later execution too.
struct translator : list_state {
    device_impl* dev = nullptr;
    command_allocator* alloc = nullptr;
    VkCommandBuffer cb = VK_NULL_HANDLE;

    // The kept sets: entries, an open-addressed index of them by key hash
    // (entry + 1, 0 empty), and the stores their keys, contents and images lie in.
    std::vector<set_entry> entries;
    std::vector<uint32_t> index;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> contents;
    std::vector<image_use> images;
    // Sized for the longest key. Set 0 needs 2 words for set number and root signature plus 2 for
    // each of up to 64 parameters, 130 in all; a table set needs 3 words plus one handle per
    // table.
    uint64_t key_buf[3 + 2 * 64];
    // Scratch for one set's writes and what they were made from.
    std::vector<uint64_t> scratch_content;
    std::vector<image_use> scratch_images;
    std::vector<VkDescriptorImageInfo> image_infos;
    std::vector<VkDescriptorBufferInfo> buffer_infos;
    std::vector<VkWriteDescriptorSet> writes;
    VkSampler default_sampler = VK_NULL_HANDLE;

    // Drops the bookkeeping without freeing any Vulkan set; the allocator resets the pools they
    // came from right afterwards. All five stores must go together, as they refer to each other by
    // position.
    void forget_sets()
    {
        entries.clear();
        index.clear();
        keys.clear();
        contents.clear();
        images.clear();
    }

    // Safe to call whether or not an instance is open. The bound targets stay recorded in rts and
    // ds, so the next draw can reopen the same attachments.
    void end_rendering()
    {
        if (rendering) {
            vkCmdEndRendering(cb);
            rendering = false;
        }
    }

    // Brings an image range to a usable layout at the least cost: if the tracked layout will do,
    // nothing is recorded and an open rendering instance stays open. A range in mixed layouts
    // reads as UNDEFINED and so goes through transition.
    void ensure(resource* r, uint32_t base_mip, uint32_t mips, uint32_t base_layer, uint32_t layers, VkImageLayout want)
    {
        VkImageLayout have = tracked_layout(r, base_mip, mips, base_layer, layers);
        if (layout_ok(have, want))
            return;
        end_rendering();
        transition(cb, r, base_mip, mips, base_layer, layers, want);
    }

    VkImageLayout attachment_layout(const descriptor& d)
    {
        VkImageLayout have = tracked_layout(d.res, d.base_mip, 1, d.base_layer, 1);
        return have == VK_IMAGE_LAYOUT_GENERAL ? have : d.layout;
    }

    // Opens dynamic rendering over the given attachments with their contents loaded and stored.
    // Loading is what lets an instance be closed for a barrier or copy and opened again without
    // losing what was drawn. The images must already be in their attachment layouts.
    void begin_rendering(const descriptor* colors, uint32_t n, const descriptor* depth)
    {
        VkRenderingAttachmentInfo ca[8]{};
        VkRenderingAttachmentInfo da{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        uint32_t w = ~0u, h = ~0u;
        for (uint32_t i = 0; i < n; i++) {
            // A slot without a target keeps a null image view, so later colour outputs keep their
            // numbers and writes to this one are discarded.
            ca[i] = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            if (colors[i].kind != desc_kind::rtv)
                continue;
            ca[i].imageView = colors[i].view;
            ca[i].imageLayout = attachment_layout(colors[i]);
            ca[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            ca[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            // The area is the smallest width and height over all attachments, since Vulkan does
            // not allow it to exceed any of them. Targets of 1024x1024 and 512x2048 give 512x1024.
            w = std::min(w, colors[i].width);
            h = std::min(h, colors[i].height);
        }
        VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
        if (depth) {
            da.imageView = depth->view;
            da.imageLayout = attachment_layout(*depth);
            da.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            w = std::min(w, depth->width);
            h = std::min(h, depth->height);
            ri.pDepthAttachment = &da;
            ri.pStencilAttachment = &da;
        }
        // No attachment contributed a size. The area becomes 1x1 instead of the start value of all
        // ones.
        if (w == ~0u)
            w = h = 1;
        ri.renderArea = {{0, 0}, {w, h}};
        area_w = w;
        area_h = h;
        ri.layerCount = 1;
        ri.colorAttachmentCount = n;
        ri.pColorAttachments = ca;
        vkCmdBeginRendering(cb, &ri);
        rendering = true;
    }

    // Opens a rendering instance over the bound targets; false when none is bound.
    bool open_targets()
    {
        // An open instance always belongs to the bound targets here: a change of targets ends it,
        // and the clears that open one of their own close it again.
        if (rendering)
            return true;
        if (num_rts == 0 && !has_ds)
            return false;
        // All transitions come before rendering begins, because layout barriers cannot be recorded
        // inside it.
        for (uint32_t i = 0; i < num_rts; i++)
            if (rts[i].kind == desc_kind::rtv)
                ensure(rts[i].res, rts[i].base_mip, 1, 0, 1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        if (has_ds)
            ensure(ds.res, ds.base_mip, 1, 0, 1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        begin_rendering(rts, num_rts, has_ds ? &ds : nullptr);
        // Describes the attachment formats for pipeline selection, as a Vulkan pipeline is built
        // for particular formats. The bound pipeline is forgotten below, so prepare_draw selects
        // again for the new signature.
        open_sig = {};
        open_sig.num_colors = num_rts;
        for (uint32_t i = 0; i < num_rts; i++)
            open_sig.colors[i] = rts[i].kind == desc_kind::rtv ? rts[i].format : VK_FORMAT_UNDEFINED;
        open_sig.depth = has_ds ? ds.format : VK_FORMAT_UNDEFINED;
        bound_pipeline = VK_NULL_HANDLE;
        return true;
    }

    // Null views are not equal to each other here, so an empty slot is never taken for the target
    // of a clear.
    static bool same_view(const descriptor& a, const descriptor& b) { return a.view == b.view && a.view; }

    // Clears inside the open instance. An empty list means the whole view; otherwise each
    // rectangle is cut to the view. For a view 8 wide, left -5 and right 10 become 0 and 8, and a
    // rectangle wholly outside is left out.
    void clear_rects(const VkClearAttachment& att, uint32_t w, uint32_t h, uint32_t n, const gpu_rect* rects)
    {
        std::vector<VkClearRect> cr;
        if (n == 0) {
            cr.push_back({{{0, 0}, {w, h}}, 0, 1});
        } else {
            for (uint32_t i = 0; i < n; i++) {
                int32_t l = std::max(0, rects[i].left), t = std::max(0, rects[i].top);
                int32_t r = std::min(int32_t(w), rects[i].right), b = std::min(int32_t(h), rects[i].bottom);
                if (r > l && b > t)
                    cr.push_back({{{l, t}, {uint32_t(r - l), uint32_t(b - t)}}, 0, 1});
            }
        }
        // Vulkan requires at least one rectangle, so nothing is recorded when clipping removed all
        // of them.
        if (!cr.empty())
            vkCmdClearAttachments(cb, 1, &att, uint32_t(cr.size()), cr.data());
    }

    void clear_rtv(const c_clear_rtv& c)
    {
        if (c.rt.kind != desc_kind::rtv)
            return;
        VkClearAttachment att{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
        memcpy(att.clearValue.color.float32, c.color, sizeof c.color);
        // Inside the open instance only when it covers the whole view: its area
        // is the smallest attachment's, and a clear clears the whole view.
        if (rendering && c.rt.width <= area_w && c.rt.height <= area_h) {
            for (uint32_t i = 0; i < num_rts; i++)
                if (same_view(rts[i], c.rt)) {
                    // Attachments are addressed by their position in the open instance, not by
                    // view, hence the search. Clearing in place avoids ending and reopening
                    // rendering.
                    att.colorAttachment = i;
                    clear_rects(att, c.rt.width, c.rt.height, c.n, c.rects);
                    return;
                }
        }
        // The view is not among the open targets, so it gets a short instance of its own. The next
        // draw reopens the bound targets, which load their contents.
        end_rendering();
        ensure(c.rt.res, c.rt.base_mip, 1, 0, 1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        begin_rendering(&c.rt, 1, nullptr);
        clear_rects(att, c.rt.width, c.rt.height, c.n, c.rects);
        end_rendering();
    }

    // Works like clear_rtv for a depth view. The flags choose the aspects, so clearing depth alone
    // leaves stencil as it is; with neither flag set nothing is recorded.
    void clear_dsv(const c_clear_dsv& c)
    {
        if (c.ds.kind != desc_kind::dsv)
            return;
        VkClearAttachment att{};
        if (c.flags & gpu_clear_flag_depth)
            att.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
        if (c.flags & gpu_clear_flag_stencil)
            att.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
        if (!att.aspectMask)
            return;
        att.clearValue.depthStencil = {c.depth, c.stencil};
        if (rendering && has_ds && same_view(ds, c.ds) && c.ds.width <= area_w && c.ds.height <= area_h) {
            clear_rects(att, c.ds.width, c.ds.height, c.n, c.rects);
            return;
        }
        end_rendering();
        ensure(c.ds.res, c.ds.base_mip, 1, 0, 1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        begin_rendering(nullptr, 0, &c.ds);
        clear_rects(att, c.ds.width, c.ds.height, c.n, c.rects);
        end_rendering();
    }

    void barrier(const c_barrier& c)
    {
        // Must come before the loop, since both the image transitions and the buffer barrier have
        // to be outside rendering.
        end_rendering();
        bool buffers = false;
        for (uint32_t i = 0; i < c.n; i++) {
            auto* r = static_cast<resource*>(c.b[i].resource);
            if (!r)
                continue;
            if (!r->image) {
                buffers = true;
                continue;
            }
            // Only the state after is used. The old layout comes from what transition tracked, so
            // it stays right even if an earlier command moved the image by itself.
            VkImageLayout to = layout_for_state(c.b[i].state_after, r->depth);
            uint32_t sub = c.b[i].subresource;
            if (sub == gpu_resource_barrier_all_subresources) {
                transition(cb, r, 0, 0, 0, 0, to);
            } else {
                // Subresources are numbered by mip, then layer, then plane. With 3 mips and 2
                // layers, index 4 is mip 1 of layer 1; index 7, in the second plane, folds back to
                // mip 1 of layer 0. That is sufficient because transition covers all the image's
                // aspects.
                uint32_t mip = sub % r->mips, layer = (sub / r->mips) % r->layers;
                transition(cb, r, mip, 1, layer, 1, to);
            }
        }
        if (buffers) {
            full_memory_barrier(cb);
            // The full barrier already orders earlier copies before later ones. Image transitions
            // do not clear the flag, as they order access to their own image only.
            copy_unordered = false;
        }
    }

    // Copies, like draws, happen in the order they were recorded: a copy after
    // another waits for its writes (write-after-write and read-after-write).
    void begin_copy()
    {
        end_rendering();
        if (copy_unordered)
            transfer_order_barrier(cb);
        copy_unordered = false;
    }

    // Notes what a later barrier must cover. A buffer outside the default heap is one the CPU can
    // map, so its writes must also be made visible to the host when the list ends.
    void end_copy(resource* dst)
    {
        copy_unordered = true;
        if (dst->buffer && dst->heap != gpu_heap_type_default)
            host_reads = true;
    }

    // The descriptor at a table position, or null when the handle lies outside the bound heap.
    descriptor* table_slot(int heap, uint32_t param, uint32_t offset)
    {
        descriptor_heap* h = heaps[heap];
        // Handles in a table are plain addresses of slots, so stepping is pointer arithmetic. An
        // unset table reads as zero and yields null, as does an offset that runs past the end of
        // the heap.
        uint64_t p = tables[param] + uint64_t(offset) * k_descriptor_increment;
        if (!h || !tables[param] || !h->contains(p, 1))
            return nullptr;
        return slot_at(size_t(p));
    }

    // What a table binding of set 1 or 2 would be written with now, appended
    // to scratch_content (set 1: view, resource id, layout; set 2: sampler);
    // set 1's images go to scratch_images. True when a binding names a view of
    // a released resource.
    bool capture(int set)
    {
        // The layout of this scratch is a contract with write_table_set, which walks the same
        // slots in the same order: one word for each sampler, three for each view, and nothing for
        // a static sampler.
        scratch_content.clear();
        scratch_images.clear();
        bool released = false;
        const std::vector<root_signature::table_slot>& slots = rs->slots[set];
        for (size_t b = 0; b < slots.size(); b++) {
            if (set == 2) {
                if (slots[b].param == ~0u)
                    continue;   // static sampler
                descriptor* d = table_slot(1, slots[b].param, slots[b].offset);
                if (!default_sampler)
                    default_sampler = dev->sampler_for(gpu_sampler_desc{});
                // An empty slot or one of the wrong kind still needs a valid sampler, so the
                // default one is written. It is made on first use and kept for the translator's
                // life.
                VkSampler smp = d && d->kind == desc_kind::sampler ? d->sampler : default_sampler;
                scratch_content.push_back(uint64_t(size_t(smp)));
                continue;
            }
            descriptor* d = table_slot(0, slots[b].param, slots[b].offset);
            // The id is tested before the view is touched, as the slot may outlive its resource.
            // Treating it as empty from here on keeps dead images out of scratch_images, where
            // ensure() would follow the pointer.
            if (d && d->kind == desc_kind::srv && !dev->is_live(d->uid)) {
                released = true;
                d = nullptr;
            }
            VkImageView view = VK_NULL_HANDLE;
            VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            uint64_t uid = 0;
            if (d && d->kind == desc_kind::srv) {
                view = d->view;
                layout = d->layout;
                uid = d->uid;
                scratch_images.push_back({d->res, d->base_mip, d->mips, d->base_layer, d->layers, d->layout});
            } else if (!dev->feat.null_descriptor) {
                view = d && d->cube ? dev->dummy_cube : dev->dummy_2d;
            }
            scratch_content.push_back(uint64_t(size_t(view)));
            scratch_content.push_back(uid);
            scratch_content.push_back(uint64_t(layout));
        }
        return released;
    }

    void warn_released()
    {
        // The view's resource was released (the caller's fault): the table reads zeros.
        if (!warned_released) {
            warned_released = true;
            dev->message(gpu_message_severity_error,
                         "a descriptor table names a shader resource view of a released resource");
        }
    }

    // Writes a table set from what capture() gathered.
    void write_table_set(int set, VkDescriptorSet s)
    {
        const std::vector<root_signature::table_slot>& slots = rs->slots[set];
        image_infos.clear();
        writes.clear();
        size_t at = 0;
        for (size_t b = 0; b < slots.size(); b++) {
            if (set == 2 && slots[b].param == ~0u)
                continue;
            VkDescriptorImageInfo ii{};
            if (set == 2) {
                ii = {reinterpret_cast<VkSampler>(size_t(scratch_content[at])), VK_NULL_HANDLE,
                      VK_IMAGE_LAYOUT_UNDEFINED};
                at += 1;
            } else {
                ii = {VK_NULL_HANDLE, reinterpret_cast<VkImageView>(size_t(scratch_content[at])),
                      VkImageLayout(scratch_content[at + 2])};
                at += 3;
            }
            image_infos.push_back(ii);
            VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            w.dstSet = s;
            w.dstBinding = uint32_t(b);
            w.descriptorCount = 1;
            w.descriptorType = set == 2 ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            writes.push_back(w);
        }
        // The pointers are filled in only now, because image_infos may have moved in memory while
        // it was growing.
        for (size_t i = 0; i < writes.size(); i++)
            writes[i].pImageInfo = &image_infos[i];
        if (!writes.empty()) {
            vkUpdateDescriptorSets(dev->dev, uint32_t(writes.size()), writes.data(), 0, nullptr);
            g_gpu_vk_probe.descriptor_set_writes.fetch_add(1, std::memory_order_relaxed);
        }
    }

    void write_root_set(VkDescriptorSet s)
    {
        buffer_infos.clear();
        writes.clear();
        for (uint32_t i = 0; i < rs->params.size(); i++) {
            const root_param_info& p = rs->params[i];
            if (p.set != 0)
                continue;
            // Constants are uniform buffers too, living in the ring. Both kinds are written at
            // offset zero as dynamic descriptors, so a new offset in the same buffer needs a new
            // bind but no new set.
            VkBuffer b = p.type == gpu_root_parameter_type_cbv ? cbv_buffer[i] : const_buffer[i];
            // Vulkan requires the dynamic offset plus this range to lie within the buffer. The
            // fixed range keeps the set independent of how large one constant block is.
            buffer_infos.push_back({b, 0, dev->feat.max_ubo_range});
            VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            w.dstSet = s;
            w.dstBinding = i;
            w.descriptorCount = 1;
            w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
            writes.push_back(w);
        }
        for (size_t i = 0; i < writes.size(); i++)
            writes[i].pBufferInfo = &buffer_infos[i];
        if (!writes.empty()) {
            vkUpdateDescriptorSets(dev->dev, uint32_t(writes.size()), writes.data(), 0, nullptr);
            g_gpu_vk_probe.descriptor_set_writes.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Keeps what capture() gathered as the entry's content and images. The
    // stores only grow; an entry whose content changed keeps its place, as the
    // binding count is part of its key.
    void store_content(set_entry& e, bool fresh)
    {
        // Appends a new block for a new entry, or overwrites the old block when the length is the
        // same. Positions are stored instead of pointers, because the shared vectors move when
        // they grow.
        if (fresh || e.content_len != scratch_content.size()) {
            e.content_at = uint32_t(contents.size());
            e.content_len = uint32_t(scratch_content.size());
            contents.insert(contents.end(), scratch_content.begin(), scratch_content.end());
            e.images_at = uint32_t(images.size());
            // Room for one image per binding, so a later content fits in place.
            images.resize(images.size() + e.content_len / 3);
        } else {
            std::copy(scratch_content.begin(), scratch_content.end(), contents.begin() + e.content_at);
        }
        e.images_len = uint32_t(scratch_images.size());
        std::copy(scratch_images.begin(), scratch_images.end(), images.begin() + e.images_at);
    }

    bool same_content(const set_entry& e) const
    {
        return e.content_len == scratch_content.size() &&
               std::equal(scratch_content.begin(), scratch_content.end(), contents.begin() + e.content_at);
    }

    // Probes linearly from the hash position and stops at the first empty slot. This ends because
    // insert_index keeps the table at most half full, and the mask works because its size is a
    // power of two. Returns ~0u when the key is not known.
    uint32_t find(uint64_t h, size_t n) const
    {
        if (index.empty())
            return ~0u;
        size_t mask = index.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            uint32_t v = index[i];
            if (!v)
                return ~0u;
            const set_entry& e = entries[v - 1];
            if (e.hash == h && e.key_len == n && std::equal(key_buf, key_buf + n, keys.begin() + e.key_at))
                return v - 1;
        }
    }

    void insert_index(uint32_t at)
    {
        // Doubles the table before it gets more than half full, starting at 64. With 31 entries
        // the test is 64 > 64 and it stays; with 32 it is 66 > 64 and it grows to 128.
        if ((entries.size() + 1) * 2 > index.size()) {
            std::vector<uint32_t> grown(index.empty() ? 64 : index.size() * 2, 0);
            size_t mask = grown.size() - 1;
            for (uint32_t k = 0; k < entries.size(); k++) {
                // The new entry is already in entries but is placed by the code below, so it is
                // left out here; otherwise it would take two slots.
                if (k == at)
                    continue;
                size_t i = size_t(entries[k].hash) & mask;
                while (grown[i])
                    i = (i + 1) & mask;
                grown[i] = k + 1;
            }
            index.swap(grown);
        }
        size_t mask = index.size() - 1;
        size_t i = size_t(entries[at].hash) & mask;
        while (index[i])
            i = (i + 1) & mask;
        index[i] = at + 1;
    }

    // The set for the current arguments of one kind, kept from an earlier
    // draw or execution when the heap still holds what it was written with,
    // else written now; its entry's position, or ~0u when no set could be had.
    uint32_t lookup(int set)
    {
        size_t n = 0;
        // The key starts with the set number and the root signature's id, so equal handles under
        // another signature or in another set do not match.
        key_buf[n++] = uint64_t(set);
        key_buf[n++] = rs->uid;
        if (set == 0) {
            // Root buffers by handle and resource id (handles of freed buffers come back).
            for (uint32_t i = 0; i < rs->params.size(); i++)
                if (rs->params[i].set == 0) {
                    bool cbv = rs->params[i].type == gpu_root_parameter_type_cbv;
                    key_buf[n++] = uint64_t(size_t(cbv ? cbv_buffer[i] : const_buffer[i]));
                    key_buf[n++] = cbv ? cbv_uid[i] : 0;
                }
        } else {
            key_buf[n++] = uint64_t(size_t(heaps[set - 1]));
            for (uint32_t p : rs->table_params[set])
                key_buf[n++] = tables[p];
        }
        const uint64_t h = hash_key(key_buf, n);
        const uint64_t generation = dev->descriptor_generation.load(std::memory_order_relaxed);
        uint32_t at = find(h, n);
        if (at != ~0u) {
            set_entry& e = entries[at];
            // Set 0 is fully described by its key and needs no comparison. A table's key holds
            // only handles, and the heap slots behind them can change, so its content is captured
            // again once per descriptor generation and otherwise trusted.
            if (set != 0 && e.checked != generation) {
                e.names_released = capture(set);
                if (!same_content(e)) {
                    // A set handed out since the last reset may be in flight: write a new one.
                    if (e.used_in == alloc->epoch || !e.set)
                        e.set = alloc->allocate_cached_set(rs->sets[set]);
                    if (e.set)
                        write_table_set(set, e.set);
                    store_content(e, false);
                    // The images may be different ones now, so the earlier layout check no longer
                    // counts.
                    e.layout_epoch = 0;
                }
                e.checked = generation;
            }
            if (e.names_released)
                warn_released();
            // Must be updated on each hit, not just on a write: it is what keeps a later content
            // change from overwriting a set that this draw uses.
            e.used_in = alloc->epoch;
            return at;
        }
        at = uint32_t(entries.size());
        entries.emplace_back();
        set_entry& e = entries.back();
        // The first use of this combination. The entry is filled in completely before
        // insert_index, which reads its hash. The reference stays valid because nothing below adds
        // to entries.
        e.hash = h;
        e.key_at = uint32_t(keys.size());
        e.key_len = uint32_t(n);
        keys.insert(keys.end(), key_buf, key_buf + n);
        e.set = alloc->allocate_cached_set(rs->sets[set]);
        if (set == 0) {
            scratch_content.clear();
            scratch_images.clear();
            if (e.set)
                write_root_set(e.set);
        } else {
            e.names_released = capture(set);
            if (e.names_released)
                warn_released();
            if (e.set)
                write_table_set(set, e.set);
        }
        store_content(e, true);
        e.checked = generation;
        e.used_in = alloc->epoch;
        insert_index(at);
        return at;
    }

    // Copies changed root constants into fresh ring space. The old block is not overwritten, since
    // draws recorded earlier read it when the GPU runs them. A parameter without a buffer is
    // uploaded even if its values were not set in this list.
    void upload_constants()
    {
        for (uint32_t i = 0; i < rs->params.size(); i++) {
            const root_param_info& p = rs->params[i];
            if (p.type != gpu_root_parameter_type_32bit_constants || !(consts_dirty[i] || !const_buffer[i]))
                continue;
            VkBuffer b;
            uint64_t off;
            unsigned char* at;
            if (!alloc->ring_alloc(p.num_values * 4, &b, &off, &at))
                continue;
            memcpy(at, consts[i], p.num_values * 4);
            // While the ring stays in the same chunk only the offset changes, and the cached set
            // can be kept. Moving to another chunk means another buffer, and so another set.
            if (b != const_buffer[i])
                dirty_set[0] = true;
            const_buffer[i] = b;
            const_offset[i] = off;
            consts_dirty[i] = false;
            dirty_offsets = true;
        }
    }

    // Brings all bindings up to date in a fixed order: constants, set lookup, image layouts,
    // rendering, pipeline, binds. Layout changes may end rendering, so they must come before
    // open_targets. If no targets are bound it returns early with the dirty flags still set, and
    // the next draw tries again.
    void prepare_draw()
    {
        if (!rs || !pso)
            return;
        upload_constants();
        for (uint32_t i = 0; i < rs->params.size(); i++)
            if (rs->params[i].type == gpu_root_parameter_type_cbv && !cbv_buffer[i]) {
                // An unset root CBV reads zeros from the constant ring.
                VkBuffer b;
                uint64_t off;
                unsigned char* at;
                if (alloc->ring_alloc(256, &b, &off, &at)) {
                    cbv_buffer[i] = b;
                    cbv_uid[i] = 0;
                    cbv_offset[i] = off;
                    dirty_set[0] = true;
                }
            }
        // Entry positions, not addresses: a lookup may grow the entries.
        uint32_t picked[3] = {~0u, ~0u, ~0u};
        for (int s = 0; s < 3; s++) {
            if (!dirty_set[s])
                continue;
            picked[s] = lookup(s);
        }
        // Sampled images must be in the layout the sets name them in.
        if (picked[1] != ~0u) {
            set_entry& e = entries[picked[1]];
            uint64_t epoch = g_layout_epoch.load(std::memory_order_relaxed);
            if (e.layout_epoch != epoch) {
                for (uint32_t k = 0; k < e.images_len; k++) {
                    const image_use& u = images[e.images_at + k];
                    ensure(u.res, u.base_mip, u.mips, u.base_layer, u.layers, u.layout);
                }
                // Read again because ensure() may have advanced the epoch. Storing the earlier
                // value would make the next draw repeat the whole check.
                e.layout_epoch = g_layout_epoch.load(std::memory_order_relaxed);
            }
        }
        if (!open_targets())
            return;
        VkPipeline p = pso->for_signature(open_sig);
        // A null pipeline is not bound. When none was bound before either, ready_to_draw sees this
        // and skips the draw.
        if (p != bound_pipeline && p) {
            vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
            bound_pipeline = p;
        }
        for (int s = 1; s < 3; s++) {
            if (picked[s] == ~0u)
                continue;
            dirty_set[s] = false;
            VkDescriptorSet set = entries[picked[s]].set;
            // A lookup often returns the set that is already bound, for instance when a table was
            // changed and changed back, and then the bind is saved.
            if (set && set != bound_set[s]) {
                vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, rs->pipeline_layout, uint32_t(s), 1,
                                        &set, 0, nullptr);
                bound_set[s] = set;
            }
        }
        if (picked[0] != ~0u || dirty_offsets) {
            if (picked[0] != ~0u) {
                dirty_set[0] = false;
                bound_set[0] = entries[picked[0]].set;
            }
            uint32_t offsets[64];
            uint32_t n = 0;
            // One offset for each dynamic descriptor, in rising parameter order. Vulkan assigns
            // them by binding number, and write_root_set uses the parameter index as the binding,
            // so the two loops must visit the same parameters.
            for (uint32_t i = 0; i < rs->params.size(); i++) {
                const root_param_info& q = rs->params[i];
                if (q.set != 0)
                    continue;
                offsets[n++] = uint32_t(q.type == gpu_root_parameter_type_cbv ? cbv_offset[i] : const_offset[i]);
            }
            if (bound_set[0])
                vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, rs->pipeline_layout, 0, 1, &bound_set[0],
                                        n, offsets);
            dirty_offsets = false;
        }
    }

    // Called before each draw that has vertices and instances. The warning is given once per list,
    // as run() resets the flag.
    bool ready_to_draw()
    {
        prepare_draw();
        if (!rendering || !bound_pipeline) {
            if (!warned_no_targets) {
                warned_no_targets = true;
                dev->message(gpu_message_severity_warning,
                             "draw without render targets, pipeline state or root signature: skipped");
            }
            return false;
        }
        return true;
    }

    void vertex_buffers(const c_vbs& c)
    {
        VkBuffer bufs[32];
        VkDeviceSize offs[32], sizes[32], strides[32];
        // Slots beyond 32 are cut off to fit the local arrays; bind_vertex_buffers also limits the
        // range by its first slot.
        uint32_t n = c.n > 32 ? 32 : c.n;
        for (uint32_t i = 0; i < n; i++) {
            resource* r = nullptr;
            uint64_t off = 0;
            if (c.v[i].buffer_location && dev->resolve_address(c.v[i].buffer_location, &r, &off)) {
                bufs[i] = r->buffer;
                offs[i] = off;
                // A view may claim more than its buffer holds. With a 1000-byte resource and an
                // offset of 900, a view of 200 bytes is bound with 100.
                uint64_t left = r->desc.width - off;
                sizes[i] = c.v[i].size_in_bytes < left ? c.v[i].size_in_bytes : left;
            } else {
                VkBuffer b;
                uint64_t o;
                unsigned char* at;
                alloc->ring_alloc(256, &b, &o, &at);
                bufs[i] = b;
                offs[i] = o;
                sizes[i] = 256;
            }
            strides[i] = c.v[i].stride_in_bytes;
        }
        bind_vertex_buffers(c.start, n, bufs, offs, sizes, strides);
    }

    // Binds the slots of [first, first + n) that differ from what is bound.
    void bind_vertex_buffers(uint32_t first, uint32_t n, const VkBuffer* bufs, const VkDeviceSize* offs,
                             const VkDeviceSize* sizes, const VkDeviceSize* strides)
    {
        // Records one bind from the first changed slot to the last. If slots 1 and 3 of four
        // differ, lo is 1 and hi is 4, and slot 2 is bound again with unchanged values. With no
        // difference lo stays at n and nothing is recorded.
        if (first >= 32)
            return;
        n = std::min(n, 32 - first);
        uint32_t lo = n, hi = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t s = first + i;
            if (cur_vb[s] != bufs[i] || cur_vb_offset[s] != offs[i] || cur_vb_size[s] != sizes[i] ||
                cur_vb_stride[s] != strides[i]) {
                lo = std::min(lo, i);
                hi = i + 1;
                cur_vb[s] = bufs[i];
                cur_vb_offset[s] = offs[i];
                cur_vb_size[s] = sizes[i];
                cur_vb_stride[s] = strides[i];
            }
        }
        if (lo < hi)
            vkCmdBindVertexBuffers2(cb, first + lo, hi - lo, bufs + lo, offs + lo, sizes + lo, strides + lo);
    }

    void index_buffer(const gpu_index_buffer_view& v)
    {
        resource* r = nullptr;
        uint64_t off = 0;
        if (!v.buffer_location || !dev->resolve_address(v.buffer_location, &r, &off))
            return;
        vkCmdBindIndexBuffer(cb, r->buffer, off,
                             v.format == gpu_format_r32_uint ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
    }

    void set_viewport(const gpu_viewport& v)
    {
        VkViewport vp;
        // Vulkan requires a positive width, so an empty viewport is replaced by a 1x1 one at the
        // origin.
        if (v.width <= 0 || v.height <= 0) {
            vp = {0, 1, 1, -1, 0, 1};
        } else {
            // Vulkan's clip space has y pointing the other way, so the viewport is flipped: it
            // starts at the bottom edge and has negative height. A top of 0 and a height of 720
            // become y = 720 and height = -720.
            vp = {v.top_left_x, v.top_left_y + v.height, v.width, -v.height, v.min_depth, v.max_depth};
        }
        if (memcmp(&vp, &cur_viewport, sizeof vp) == 0)
            return;
        cur_viewport = vp;
        vkCmdSetViewport(cb, 0, 1, &vp);
    }

    void set_scissor(const gpu_rect& r)
    {
        // Vulkan forbids negative offsets, so the left and top edges are moved to zero and the
        // extent is measured from there. A left of -10 and a right of 100 give an offset of 0 and
        // a width of 100; inverted edges give a width of 0.
        int32_t l = std::max(0, r.left), t = std::max(0, r.top);
        VkRect2D s{{l, t}, {uint32_t(std::max(0, r.right - l)), uint32_t(std::max(0, r.bottom - t))}};
        if (memcmp(&s, &cur_scissor, sizeof s) == 0)
            return;
        cur_scissor = s;
        vkCmdSetScissor(cb, 0, 1, &s);
    }

    // Image aspect of a subresource's plane for copies.
    static VkImageAspectFlags copy_aspect(resource* r, uint32_t sub)
    {
        // Planes follow after all mips and layers. A depth image with 1 mip and 1 layer has its
        // depth at subresource 0 and its stencil at 1.
        if (!r->depth)
            return VK_IMAGE_ASPECT_COLOR_BIT;
        return sub / (r->mips * r->layers) ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    }

    // Chooses by the kinds of the two resources: buffer to image, image to buffer, or image to
    // image. In each case the extent is cut to what both sides hold, and an empty result returns
    // before any layout change. The layout passed to Vulkan is the tracked one, which may be
    // GENERAL.
    void copy_region(const c_copy_region& c)
    {
        auto* dst = static_cast<resource*>(c.dst.resource);
        auto* src = static_cast<resource*>(c.src.resource);
        if (!dst || !src)
            return;
        begin_copy();
        // Each mip halves the size, but not below one texel: a 256x4 image has 32x1 at mip 3.
        auto mip_extent = [](resource* r, uint32_t mip, uint32_t* w, uint32_t* h) {
            *w = std::max<uint32_t>(1, uint32_t(r->desc.width >> mip));
            *h = std::max<uint32_t>(1, r->desc.height >> mip);
        };
        if (dst->image && !src->image && c.src.type == gpu_texture_copy_type_placed_footprint) {
            const gpu_placed_subresource_footprint& f = c.src.placed_footprint;
            const gpu_format_info* fi = gpu_format_get_info(f.footprint.format ? f.footprint.format : dst->desc.format);
            if (!fi)
                return;
            uint32_t sub = c.dst.subresource_index, mip = sub % dst->mips, layer = (sub / dst->mips) % dst->layers;
            uint32_t mw, mh;
            mip_extent(dst, mip, &mw, &mh);
            uint32_t bw = fi->block_width, bh = fi->block_height;
            // Bytes per block in the buffer. Depth formats are copied one plane at a time, 4 bytes
            // for depth and 1 for stencil, so the size of the whole format would be wrong for
            // them.
            uint32_t bytes =
                dst->depth ? (copy_aspect(dst, sub) == VK_IMAGE_ASPECT_STENCIL_BIT ? 1 : 4) : fi->block_bytes;
            uint64_t offset = f.offset;
            uint32_t sx = 0, sy = 0, w = f.footprint.width, h = f.footprint.height;
            if (c.has_box) {
                sx = c.box.left;
                sy = c.box.top;
                w = c.box.right - c.box.left;
                h = c.box.bottom - c.box.top;
                // The box's origin is turned into a byte offset counted in blocks. With 4x4 blocks
                // of 8 bytes and a row pitch of 256, left 8 and top 4 add 1 * 256 + 2 * 8 = 272.
                offset += uint64_t(sy / bh) * f.footprint.row_pitch + uint64_t(sx / bw) * bytes;
            }
            // The inner minimum keeps the unsigned subtraction from wrapping. For a mip 64 wide, x
            // = 48 leaves 16 and x = 80 leaves 0, which ends the copy.
            w = std::min(w, mw - std::min(mw, c.x));
            h = std::min(h, mh - std::min(mh, c.y));
            if (!w || !h)
                return;
            ensure(dst, mip, 1, layer, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            VkBufferImageCopy r{};
            r.bufferOffset = offset;
            // Vulkan counts the row length in texels, not bytes: a pitch of 256 with 8-byte blocks
            // 4 texels wide is 256 / 8 * 4 = 128.
            r.bufferRowLength = f.footprint.row_pitch / bytes * bw;
            r.bufferImageHeight = f.footprint.height;
            r.imageSubresource = {copy_aspect(dst, sub), mip, layer, 1};
            r.imageOffset = {int32_t(c.x), int32_t(c.y), 0};
            r.imageExtent = {w, h, 1};
            vkCmdCopyBufferToImage(cb, src->buffer, dst->image, tracked_layout(dst, mip, 1, layer, 1), 1, &r);
            end_copy(dst);
        } else if (!dst->image && src->image && c.dst.type == gpu_texture_copy_type_placed_footprint) {
            const gpu_placed_subresource_footprint& f = c.dst.placed_footprint;
            const gpu_format_info* fi = gpu_format_get_info(f.footprint.format ? f.footprint.format : src->desc.format);
            if (!fi)
                return;
            uint32_t sub = c.src.subresource_index, mip = sub % src->mips, layer = (sub / src->mips) % src->layers;
            uint32_t mw, mh;
            mip_extent(src, mip, &mw, &mh);
            uint32_t bw = fi->block_width, bh = fi->block_height;
            uint32_t bytes =
                src->depth ? (copy_aspect(src, sub) == VK_IMAGE_ASPECT_STENCIL_BIT ? 1 : 4) : fi->block_bytes;
            uint32_t sx = 0, sy = 0, w = mw, h = mh;
            if (c.has_box) {
                sx = c.box.left;
                sy = c.box.top;
                w = c.box.right - c.box.left;
                h = c.box.bottom - c.box.top;
            }
            // Three limits apply: the box, the rest of the source mip, and the rest of the
            // footprint right of the destination position, so that a row does not run into the
            // next one in the buffer.
            w = std::min({w, mw - std::min(mw, sx), f.footprint.width - std::min(f.footprint.width, c.x)});
            h = std::min({h, mh - std::min(mh, sy), f.footprint.height - std::min(f.footprint.height, c.y)});
            if (!w || !h)
                return;
            ensure(src, mip, 1, layer, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            VkBufferImageCopy r{};
            // A buffer has no image offset, so the destination position goes into the byte offset,
            // counted in blocks as above.
            r.bufferOffset = f.offset + uint64_t(c.y / bh) * f.footprint.row_pitch + uint64_t(c.x / bw) * bytes;
            r.bufferRowLength = f.footprint.row_pitch / bytes * bw;
            r.bufferImageHeight = f.footprint.height;
            r.imageSubresource = {copy_aspect(src, sub), mip, layer, 1};
            r.imageOffset = {int32_t(sx), int32_t(sy), 0};
            r.imageExtent = {w, h, 1};
            vkCmdCopyImageToBuffer(cb, src->image, tracked_layout(src, mip, 1, layer, 1), dst->buffer, 1, &r);
            end_copy(dst);
        } else if (dst->image && src->image) {
            uint32_t ss = c.src.subresource_index, ds_ = c.dst.subresource_index;
            uint32_t smip = ss % src->mips, slayer = (ss / src->mips) % src->layers;
            uint32_t dmip = ds_ % dst->mips, dlayer = (ds_ / dst->mips) % dst->layers;
            uint32_t mw, mh, dw, dh;
            mip_extent(src, smip, &mw, &mh);
            mip_extent(dst, dmip, &dw, &dh);
            uint32_t sx = 0, sy = 0, w = mw, h = mh;
            if (c.has_box) {
                sx = c.box.left;
                sy = c.box.top;
                w = c.box.right - c.box.left;
                h = c.box.bottom - c.box.top;
            }
            w = std::min({w, mw - std::min(mw, sx), dw - std::min(dw, c.x)});
            h = std::min({h, mh - std::min(mh, sy), dh - std::min(dh, c.y)});
            if (!w || !h)
                return;
            // Both images are moved before the copy is recorded, each for just the one mip and
            // layer involved, so other subresources keep their layouts.
            ensure(src, smip, 1, slayer, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            ensure(dst, dmip, 1, dlayer, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            VkImageCopy r{};
            r.srcSubresource = {copy_aspect(src, ss), smip, slayer, 1};
            r.srcOffset = {int32_t(sx), int32_t(sy), 0};
            r.dstSubresource = {copy_aspect(dst, ds_), dmip, dlayer, 1};
            r.dstOffset = {int32_t(c.x), int32_t(c.y), 0};
            r.extent = {w, h, 1};
            vkCmdCopyImage(cb, src->image, tracked_layout(src, smip, 1, slayer, 1), dst->image,
                           tracked_layout(dst, dmip, 1, dlayer, 1), 1, &r);
            end_copy(dst);
        } else {
            dev->message(gpu_message_severity_error, "CopyTextureRegion: a buffer-to-buffer copy is not offered");
        }
    }

    // Copies whole resources. Two buffers copy the length of the shorter one; two images must
    // agree in size, mips and layers. Any other pair is reported and skipped.
    void copy_resource(const c_copy_resource& c)
    {
        resource *dst = c.dst, *src = c.src;
        if (!dst || !src)
            return;
        begin_copy();
        if (dst->buffer && src->buffer) {
            VkBufferCopy r{0, 0, std::min(dst->desc.width, src->desc.width)};
            vkCmdCopyBuffer(cb, src->buffer, dst->buffer, 1, &r);
            end_copy(dst);
            return;
        }
        if (!dst->image || !src->image || dst->mips != src->mips || dst->layers != src->layers ||
            dst->desc.width != src->desc.width || dst->desc.height != src->desc.height) {
            dev->message(gpu_message_severity_error, "CopyResource: the resources differ in kind or size");
            return;
        }
        ensure(src, 0, src->mips, 0, src->layers, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        ensure(dst, 0, dst->mips, 0, dst->layers, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        std::vector<VkImageCopy> regions;
        // One region per mip takes in all its layers and aspects.
        for (uint32_t m = 0; m < src->mips; m++) {
            VkImageCopy r{};
            r.srcSubresource = {src->aspects, m, 0, src->layers};
            r.dstSubresource = {dst->aspects, m, 0, dst->layers};
            r.extent = {std::max<uint32_t>(1, uint32_t(src->desc.width >> m)),
                        std::max<uint32_t>(1, src->desc.height >> m), 1};
            regions.push_back(r);
        }
        vkCmdCopyImage(cb, src->image, tracked_layout(src, 0, src->mips, 0, src->layers), dst->image,
                       tracked_layout(dst, 0, dst->mips, 0, dst->layers), uint32_t(regions.size()), regions.data());
        end_copy(dst);
    }

    void run(VkCommandBuffer buffer, const std::vector<uint64_t>& stream)
    {
        // Assigns only the inherited part, so targets, bindings and warnings from the previous
        // list are gone while the cached sets stay. Vulkan command buffers do not inherit state
        // either, so both begin empty.
        static_cast<list_state&>(*this) = list_state{};
        cb = buffer;
        // Dynamic state every draw needs, in case the list never sets it.
        VkViewport vp{0, 1, 1, -1, 0, 1};
        vkCmdSetViewport(cb, 0, 1, &vp);
        cur_viewport = vp;
        VkRect2D sc{{0, 0}, {0, 0}};
        vkCmdSetScissor(cb, 0, 1, &sc);
        cur_scissor = sc;
        vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
        cur_stencil_ref = 0;
        float bf[4] = {1, 1, 1, 1};
        vkCmdSetBlendConstants(cb, bf);
        memcpy(cur_blend, bf, sizeof bf);
        vkCmdSetPrimitiveTopology(cb, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
        cur_topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        {
            VkBuffer b;
            uint64_t o;
            unsigned char* at;
            // Slot 0 gets a small ring buffer, so a pipeline that declares vertex input has
            // something bound even when the list binds no vertex buffer.
            if (alloc->ring_alloc(256, &b, &o, &at)) {
                VkDeviceSize off = o, size = 256, stride = 16;
                bind_vertex_buffers(0, 1, &b, &off, &size, &stride);
            }
        }
        for (size_t i = 0; i < stream.size();) {
            const auto* h = reinterpret_cast<const header*>(&stream[i]);
            const void* body = h + 1;
            switch (h->code) {
            case op::barrier:
                barrier(*static_cast<const c_barrier*>(body));
                break;
            case op::set_targets: {
                const auto& c = *static_cast<const c_targets*>(body);
                // Setting the same targets again keeps the instance open, which saves a store and
                // load of every attachment. Otherwise the new ones are just noted; open_targets
                // starts rendering at the next draw.
                bool same = c.n == num_rts && c.has_depth == has_ds && (!has_ds || same_view(ds, c.ds));
                for (uint32_t k = 0; same && k < c.n; k++)
                    same = rts[k].view == c.rt[k].view;
                if (!same) {
                    end_rendering();
                    num_rts = c.n;
                    for (uint32_t k = 0; k < c.n; k++)
                        rts[k] = c.rt[k];
                    has_ds = c.has_depth;
                    ds = c.ds;
                }
                break;
            }
            case op::clear_rtv:
                clear_rtv(*static_cast<const c_clear_rtv*>(body));
                break;
            case op::clear_dsv:
                clear_dsv(*static_cast<const c_clear_dsv*>(body));
                break;
            case op::viewport:
                set_viewport(*static_cast<const gpu_viewport*>(body));
                break;
            case op::scissor:
                set_scissor(*static_cast<const gpu_rect*>(body));
                break;
            case op::stencil_ref: {
                // Stencil values have 8 bits, so a reference of 0x1FF acts as 0xFF, and the
                // comparison is made on the reduced value.
                const uint32_t ref = static_cast<const c_u32*>(body)->v & 0xFF;
                if (ref != cur_stencil_ref) {
                    cur_stencil_ref = ref;
                    vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
                }
                break;
            }
            case op::blend_factor: {
                const float* f = static_cast<const c_floats*>(body)->v;
                if (memcmp(f, cur_blend, sizeof cur_blend) != 0) {
                    memcpy(cur_blend, f, sizeof cur_blend);
                    vkCmdSetBlendConstants(cb, f);
                }
                break;
            }
            case op::root_signature: {
                auto* r = static_cast<root_signature*>(static_cast<const c_ptr*>(body)->p);
                // Setting the same signature again keeps all arguments. A different one gives the
                // parameter indices another meaning, so they are cleared, and the bound sets are
                // forgotten because its pipeline layout may not be compatible. With const_buffer
                // null, upload_constants uploads again without the dirty flag.
                if (r != rs) {
                    rs = r;
                    memset(tables, 0, sizeof tables);
                    memset(cbv_buffer, 0, sizeof cbv_buffer);
                    memset(cbv_uid, 0, sizeof cbv_uid);
                    memset(const_buffer, 0, sizeof const_buffer);
                    memset(consts_dirty, 0, sizeof consts_dirty);
                    dirty_set[0] = dirty_set[1] = dirty_set[2] = true;
                    bound_set[0] = bound_set[1] = bound_set[2] = VK_NULL_HANDLE;
                    dirty_offsets = true;
                }
                break;
            }
            case op::pipeline: {
                auto* p = static_cast<pipeline_state*>(static_cast<const c_ptr*>(body)->p);
                if (p != pso) {
                    pso = p;
                    bound_pipeline = VK_NULL_HANDLE;
                }
                break;
            }
            case op::heaps: {
                const auto& c = *static_cast<const c_heaps*>(body);
                // The heap is part of the set's key, so a change forces a new lookup of the set
                // that reads it. The table handles stay as they were, and table_slot rejects those
                // that lie outside the new heap.
                if (c.h[0] != heaps[0])
                    dirty_set[1] = true;
                if (c.h[1] != heaps[1])
                    dirty_set[2] = true;
                heaps[0] = c.h[0];
                heaps[1] = c.h[1];
                break;
            }
            case op::table: {
                const auto& c = *static_cast<const c_table*>(body);
                if (rs && c.index < rs->params.size() && tables[c.index] != c.base) {
                    tables[c.index] = c.base;
                    dirty_set[rs->params[c.index].set] = true;
                }
                break;
            }
            case op::cbv: {
                const auto& c = *static_cast<const c_table*>(body);
                resource* r = nullptr;
                uint64_t off = 0;
                if (rs && c.index < rs->params.size() && dev->resolve_address(c.base, &r, &off)) {
                    // The resource id is compared as well as the handle, since Vulkan may give a
                    // new buffer the handle of a destroyed one. If just the offset changed, the
                    // set is kept and bound again with the new offset.
                    if (cbv_buffer[c.index] != r->buffer || cbv_uid[c.index] != r->uid)
                        dirty_set[0] = true;
                    cbv_buffer[c.index] = r->buffer;
                    cbv_uid[c.index] = r->uid;
                    cbv_offset[c.index] = off;
                    dirty_offsets = true;
                }
                break;
            }
            case op::constants: {
                const auto& c = *static_cast<const c_constants*>(body);
                // Values are merged into the parameter's block, so a partial update keeps the
                // rest. A range that ends past 64 is ignored as a whole: offset 60 with 4 values
                // fits, with 8 it does not.
                if (rs && c.index < rs->params.size() && c.offset + c.n <= 64) {
                    memcpy(&consts[c.index][c.offset], c.values, 4 * size_t(c.n));
                    consts_dirty[c.index] = true;
                }
                break;
            }
            case op::topology: {
                const VkPrimitiveTopology t = vk_topology(static_cast<const c_u32*>(body)->v);
                if (t != cur_topology) {
                    cur_topology = t;
                    vkCmdSetPrimitiveTopology(cb, t);
                }
                break;
            }
            case op::vertex_buffers:
                vertex_buffers(*static_cast<const c_vbs*>(body));
                break;
            case op::index_buffer:
                index_buffer(*static_cast<const gpu_index_buffer_view*>(body));
                break;
            case op::draw: {
                const auto& c = *static_cast<const c_draw*>(body);
                // An empty draw is skipped before ready_to_draw, so it neither opens rendering nor
                // gives a warning.
                if (c.count && c.instances && ready_to_draw())
                    vkCmdDraw(cb, c.count, c.instances, c.start, c.start_instance);
                break;
            }
            case op::draw_indexed: {
                const auto& c = *static_cast<const c_draw*>(body);
                if (c.count && c.instances && ready_to_draw())
                    vkCmdDrawIndexed(cb, c.count, c.instances, c.start, c.base_vertex, c.start_instance);
                break;
            }
            case op::copy_region:
                copy_region(*static_cast<const c_copy_region*>(body));
                break;
            case op::copy_resource:
                copy_resource(*static_cast<const c_copy_resource*>(body));
                break;
            }
            // size is in bytes and the stream in 8-byte units. push rounds each packet up to whole
            // units, so this lands exactly on the next header.
            i += h->size / 8;
        }
        end_rendering();
        // The host reads what copies wrote into mapped buffers once the list's
        // fence has passed: make those writes visible to it.
        if (host_reads)
            host_read_barrier(cb);
    }
};

void destroy_translator(translator* t)
{
    delete t;
}

void translator_forget_sets(translator* t)
{
    if (t)
        t->forget_sets();
}

// Translates each list now, in the given order, and submits all the command buffers in one call.
// Doing it here lets each list start from the image layouts the previous one left. A list that is
// not closed is reported and skipped while the others still run.
void command_queue_impl::execute_command_lists(uint32_t num, gpu_command_list* const* lists)
{
    device->collect();
    if (device->removed.load() != gpu_ok)
        return;
    std::vector<VkCommandBuffer> cbs;
    for (uint32_t i = 0; i < num; i++) {
        auto* l = dynamic_cast<command_list_impl*>(lists[i]);
        if (!l || !l->closed || !l->allocator) {
            device->message(gpu_message_severity_error, "ExecuteCommandLists: list %u is not closed", i);
            continue;
        }
        VkCommandBuffer cb = l->allocator->next_buffer();
        if (!cb)
            continue;
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        // The buffer is submitted once and not recorded again until the allocator is reset;
        // executing the same list again takes another one from next_buffer.
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &bi);
        prepare_dummy(device, cb);
        // The allocator's translator: its sets come from the allocator's kept pools.
        command_allocator* a = l->allocator;
        if (!a->xlate) {
            // Created on the first execution, so an allocator that only records does not have one.
            // The allocator's destructor deletes it.
            a->xlate = new translator;
            a->xlate->dev = device;
            a->xlate->alloc = a;
        }
        a->xlate->run(cb, l->stream);
        vkEndCommandBuffer(cb);
        cbs.push_back(cb);
    }
    if (!cbs.empty())
        device->submit(cbs.data(), uint32_t(cbs.size()));
}

}  // namespace gpu_vk

HOST_STATE_NONE(gpu_vk_command_list, "the probe counters only grow; tests read them as differences");
