// The Vulkan executor's resources, descriptor heaps, views and samplers.
#include "runtime/host/gpu/gpu_vk.h"

#include "runtime/host/host_state.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace gpu_vk {

std::atomic<uint64_t> g_layout_epoch{1};

namespace {
std::atomic<uint64_t> s_next_uid{1};
}

// Ids grow from 1 and are not reused, so a uid still tells two resources apart when the second is
// allocated at the first one's address. Relaxed order is enough because only the uniqueness of the
// number matters.
uint64_t new_uid()
{
    return s_next_uid.fetch_add(1, std::memory_order_relaxed);
}

VkFormat vk_format(gpu_format f)
{
    switch (f) {
    case gpu_format_r32g32b32a32_float:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case gpu_format_r32g32b32_float:
        return VK_FORMAT_R32G32B32_SFLOAT;
    case gpu_format_r16g16b16a16_float:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case gpu_format_r32g32_float:
        return VK_FORMAT_R32G32_SFLOAT;
    case gpu_format_r16g16_float:
        return VK_FORMAT_R16G16_SFLOAT;
    case gpu_format_r16g16_unorm:
        return VK_FORMAT_R16G16_UNORM;
    case gpu_format_r32_float:
        return VK_FORMAT_R32_SFLOAT;
    case gpu_format_r32_uint:
        return VK_FORMAT_R32_UINT;
    // Typeless, depth and single-plane formats all land on the combined depth-stencil format,
    // since Vulkan selects the plane through the aspect of the view and not through its format.
    case gpu_format_r24g8_typeless:
    case gpu_format_d24_unorm_s8_uint:
    case gpu_format_r24_unorm_x8_typeless:
    case gpu_format_x24_typeless_g8_uint:
        return VK_FORMAT_D24_UNORM_S8_UINT;
    case gpu_format_r32g8x24_typeless:
    case gpu_format_d32_float_s8x24_uint:
    case gpu_format_r32_float_x8x24_typeless:
        return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case gpu_format_r8g8_unorm:
        return VK_FORMAT_R8G8_UNORM;
    case gpu_format_r16_unorm:
        return VK_FORMAT_R16_UNORM;
    case gpu_format_r8_unorm:
        return VK_FORMAT_R8_UNORM;
    case gpu_format_bc1_unorm:
        return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case gpu_format_bc2_unorm:
        return VK_FORMAT_BC2_UNORM_BLOCK;
    case gpu_format_bc3_unorm:
        return VK_FORMAT_BC3_UNORM_BLOCK;
    case gpu_format_r8g8b8a8_unorm:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case gpu_format_b8g8r8a8_unorm:
        return VK_FORMAT_B8G8R8A8_UNORM;
    case gpu_format_bc7_unorm:
        return VK_FORMAT_BC7_UNORM_BLOCK;
    // Undefined stands for a format with no mapping; create_committed_resource turns it into an
    // invalid-argument result.
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// True for the typeless and depth-stencil formats a depth texture is created with. The formats
// that name one plane, such as gpu_format_r24_unorm_x8_typeless, give false.
bool is_depth_format(gpu_format f)
{
    return f == gpu_format_r24g8_typeless || f == gpu_format_d24_unorm_s8_uint || f == gpu_format_r32g8x24_typeless ||
           f == gpu_format_d32_float_s8x24_uint;
}

// The 24-bit formats take whatever feat.depth_format holds, so the image's real format can differ
// from what vk_format returns for them. Code that needs the actual format reads resource::format.
// A colour format gives undefined.
VkFormat vk_depth_format(gpu_format f, const device_features& feat)
{
    if (f == gpu_format_r32g8x24_typeless || f == gpu_format_d32_float_s8x24_uint)
        return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return is_depth_format(f) ? feat.depth_format : VK_FORMAT_UNDEFINED;
}

// ---- Resources ---------------------------------------------------------------------------------

namespace {

// Counts the bits of the larger side, which is the length of the chain down to 1x1: 256x64 has 9
// bits and so 9 levels, 300x200 also 9. A size of zero still gives one level.
uint32_t full_mips(uint64_t w, uint32_t h)
{
    uint64_t m = w > h ? w : h;
    uint32_t n = 0;
    while (m) {
        n++;
        m >>= 1;
    }
    return n ? n : 1;
}

}  // namespace

// Builds the Vulkan object first, because its memory requirements decide the memory type, then
// allocates, binds, and for buffers maps and assigns an id. The resource enters the live table
// last, so one that failed on the way is never found there.
gpu_result device_impl::create_committed_resource(const gpu_heap_properties& heap, gpu_heap_flags,
                                                  const gpu_resource_desc& desc, gpu_resource_states,
                                                  const gpu_clear_value*, gpu_resource** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    // Once the device is marked removed, creation returns the stored removal code and allocates
    // nothing.
    if (removed.load() != gpu_ok)
        return removed.load();
    auto* r = new (std::nothrow) resource;
    if (!r)
        return gpu_e_outofmemory;
    // The resource keeps its device alive; the destructor gives this reference back. It has to be
    // taken before the first possible fail, because the destructor releases the device however far
    // creation got.
    add_ref();
    r->device = this;
    r->uid = new_uid();
    r->desc = desc;
    r->heap = heap.type;
    // Drops the half-built resource. Its destructor destroys only the handles that were set, so
    // each step below can bail out without its own cleanup.
    auto fail = [&](gpu_result code) {
        r->release();
        return code;
    };
    VkMemoryRequirements req{};
    VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, avoid = 0;
    if (desc.dimension == gpu_resource_dimension_buffer) {
        if (desc.width == 0)
            return fail(gpu_e_invalidarg);
        VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        // The allocation is longer than asked by k_buffer_tail bytes, while desc.width keeps the
        // caller's size. Bounds taken from desc therefore do not include the tail.
        bi.size = desc.width + k_buffer_tail;
        bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                   VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                   VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
        if (vkCreateBuffer(dev, &bi, nullptr, &r->buffer) != VK_SUCCESS)
            return fail(gpu_e_outofmemory);
        vkGetBufferMemoryRequirements(dev, r->buffer, &req);
        if (heap.type == gpu_heap_type_upload) {
            want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        } else if (heap.type == gpu_heap_type_readback) {
            // Coherent first: a pointer mapped once keeps seeing what later copies write.
            want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT |
                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        }
    } else if (desc.dimension == gpu_resource_dimension_texture2d) {
        // Textures live only in the default heap, with sides from 1 to 16384. The later narrowing
        // of the 64-bit width to uint32_t relies on this check.
        if (heap.type != gpu_heap_type_default || desc.width == 0 || desc.height == 0 || desc.width > 16384 ||
            desc.height > 16384)
            return fail(gpu_e_invalidarg);
        r->depth = is_depth_format(desc.format);
        r->format = r->depth ? vk_depth_format(desc.format, feat) : vk_format(desc.format);
        if (r->format == VK_FORMAT_UNDEFINED)
            return fail(gpu_e_invalidarg);
        // Zero asks for the full mip chain. The resolved count is written back into desc below, so
        // a reader of the description sees the real number and not zero.
        r->mips = desc.mip_levels ? desc.mip_levels : full_mips(desc.width, desc.height);
        r->layers = desc.depth_or_array_size ? desc.depth_or_array_size : 1;
        r->aspects = r->depth ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
        r->desc.mip_levels = uint16_t(r->mips);
        VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        // Vulkan allows cube views only on images created with this flag, and the flag only on
        // square images. Square textures of 6 or 12 layers get it; one of 4 layers does not.
        if (r->layers % 6 == 0 && desc.width == desc.height)
            ii.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        ii.imageType = VK_IMAGE_TYPE_2D;
        ii.format = r->format;
        ii.extent = {uint32_t(desc.width), desc.height, 1};
        ii.mipLevels = r->mips;
        ii.arrayLayers = r->layers;
        ii.samples = VK_SAMPLE_COUNT_1_BIT;
        ii.tiling = VK_IMAGE_TILING_OPTIMAL;
        ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (desc.flags & gpu_resource_flag_allow_render_target)
            ii.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        if (desc.flags & gpu_resource_flag_allow_depth_stencil)
            ii.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        VkImageFormatProperties ifp;
        // Asks first whether the device takes this mix of format, usage and flags, so an
        // unsupported texture is reported as an invalid argument and not as lack of memory.
        if (vkGetPhysicalDeviceImageFormatProperties(phys.handle, ii.format, ii.imageType, ii.tiling, ii.usage,
                                                     ii.flags, &ifp) != VK_SUCCESS)
            return fail(gpu_e_invalidarg);
        if (vkCreateImage(dev, &ii, nullptr, &r->image) != VK_SUCCESS)
            return fail(gpu_e_outofmemory);
        // One tracked layout per mip of each layer: 4 mips and 6 layers make 24 entries. They
        // start undefined to match the image, whose initialLayout is left at zero, which is
        // undefined too.
        r->layouts.assign(size_t(r->mips) * r->layers, VK_IMAGE_LAYOUT_UNDEFINED);
        vkGetImageMemoryRequirements(dev, r->image, &req);
    } else {
        return fail(gpu_e_invalidarg);
    }
    // Falls back step by step when no type has the wanted flags. Readback gives up coherence first
    // and then caching, but never host visibility, which mapping needs. A default heap accepts any
    // type the object allows. Upload has no second choice: Vulkan guarantees a visible and
    // coherent type for ordinary buffers.
    int32_t type = memory_type(req.memoryTypeBits, want, avoid);
    if (type < 0 && heap.type == gpu_heap_type_readback)
        type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    if (type < 0 && heap.type == gpu_heap_type_readback)
        type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    if (type < 0 && heap.type == gpu_heap_type_default)
        type = memory_type(req.memoryTypeBits, 0);
    if (type < 0)
        return fail(gpu_e_outofmemory);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    if (vkAllocateMemory(dev, &ai, nullptr, &r->memory) != VK_SUCCESS)
        return fail(gpu_e_outofmemory);
    // Taken from the type really chosen, since readback may have fallen back to non-coherent
    // memory. map and unmap use it to decide whether caches need an explicit invalidate or flush.
    r->coherent = (mem_props.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    if (r->buffer) {
        vkBindBufferMemory(dev, r->buffer, r->memory, 0);
        // Upload and readback buffers are mapped once here and stay mapped until the memory is
        // freed, so map only hands out this pointer.
        if (heap.type != gpu_heap_type_default &&
            vkMapMemory(dev, r->memory, 0, VK_WHOLE_SIZE, 0, &r->mapped) != VK_SUCCESS)
            return fail(gpu_e_outofmemory);
        {
            // Freed ids are reused, the latest first, before a new one is drawn. An id of 0 means
            // none, so a full table with an empty free list leaves 0 and creation fails below.
            std::lock_guard<std::mutex> g(buffer_id_lock);
            if (!free_buffer_ids.empty()) {
                r->buffer_id = free_buffer_ids.back();
                free_buffer_ids.pop_back();
            } else if (next_buffer_id < k_max_buffers) {
                r->buffer_id = next_buffer_id++;
            }
        }
        if (!r->buffer_id)
            return fail(gpu_e_outofmemory);
        // The release store comes after the fields above are filled, so a thread that loads the
        // pointer with acquire order sees a complete buffer.
        buffers[r->buffer_id].store(r, std::memory_order_release);
    } else {
        vkBindImageMemory(dev, r->image, r->memory, 0);
    }
    {
        std::lock_guard<std::mutex> g(live_lock);
        live[r->uid] = r;
    }
    *out = r;
    return gpu_ok;
}

// Takes a reference only while at least one exists. A plain increment could raise a count from 0
// to 1 while the destructor is already on its way. A failed exchange reloads n, so the zero test
// is repeated with the current count.
bool resource::try_add_ref()
{
    uint32_t n = refs.load();
    while (n && !refs.compare_exchange_weak(n, n + 1)) {
    }
    return n != 0;
}

// Turns a remembered pointer and uid into a held reference. r is not dereferenced until the table
// confirms it, so a stale pointer may be passed. The destructor needs the same lock to remove its
// entry, so a resource found here still has its memory, and try_add_ref refuses one whose count
// has reached zero. On true the caller owes a release.
bool device_impl::hold_if_live(resource* r, uint64_t id)
{
    std::lock_guard<std::mutex> g(live_lock);
    auto it = live.find(id);
    return it != live.end() && it->second == r && r->try_add_ref();
}

// The answer holds only for the moment of the lock, as no reference is taken. Code that goes on to
// use the resource needs hold_if_live.
bool device_impl::is_live(uint64_t id)
{
    std::lock_guard<std::mutex> g(live_lock);
    return live.count(id) != 0;
}

// Leaves the live table before anything else, so hold_if_live can no longer reach the object while
// it is taken apart. The Vulkan handles are passed to the device's retire queue instead of being
// destroyed directly here.
resource::~resource()
{
    device_impl* d = device;
    {
        std::lock_guard<std::mutex> g(d->live_lock);
        d->live.erase(uid);
    }
    d->descriptors_changed();
    if (buffer_id) {
        // The table entry is cleared before the id goes back to the free list. In the other order
        // a new buffer could take the id and publish itself, only to be overwritten with null.
        d->buffers[buffer_id].store(nullptr, std::memory_order_release);
        std::lock_guard<std::mutex> g(d->buffer_id_lock);
        d->free_buffer_ids.push_back(buffer_id);
    }
    VkDevice dev = d->dev;
    VkBuffer b = buffer;
    VkImage img = image;
    VkDeviceMemory mem = memory;
    bool was_mapped = mapped != nullptr;
    std::vector<VkImageView> vs;
    for (auto& v : views)
        vs.push_back(v.second);
    // The handles are captured by value, so the callback does not touch this object, which may be
    // gone when it runs. Views go before their image, and the buffer or image before the memory
    // bound to it.
    d->retire([dev, b, img, mem, was_mapped, vs] {
        for (VkImageView v : vs)
            vkDestroyImageView(dev, v, nullptr);
        if (b)
            vkDestroyBuffer(dev, b, nullptr);
        if (img)
            vkDestroyImage(dev, img, nullptr);
        if (mem) {
            if (was_mapped)
                vkUnmapMemory(dev, mem);
            vkFreeMemory(dev, mem, nullptr);
        }
    });
    // Comes last because it may drop the final reference to the device, which the steps above
    // still use.
    d->release();
}

// Returns the pointer mapped at creation. Textures and default-heap buffers have none and fail, as
// does any subresource but 0; the caller's pointer is then set to null. The read range is ignored.
gpu_result resource::map(uint32_t subresource, const gpu_range*, void** data)
{
    if (!mapped || subresource != 0) {
        if (data)
            *data = nullptr;
        return gpu_e_invalidarg;
    }
    // Without coherence the host may hold stale cache lines, so they are dropped before the caller
    // reads what the GPU wrote. Covering the whole allocation also avoids Vulkan's alignment rules
    // for partial ranges.
    if (!coherent) {
        VkMappedMemoryRange mr{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        mr.memory = memory;
        mr.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(device->dev, 1, &mr);
    }
    if (data)
        *data = mapped;
    return gpu_ok;
}

// The memory stays mapped, so a pointer from map remains valid afterwards. The written range is
// ignored and a needed flush covers the whole allocation.
void resource::unmap(uint32_t, const gpu_range*)
{
    if (mapped && !coherent && heap == gpu_heap_type_upload) {
        VkMappedMemoryRange mr{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        mr.memory = memory;
        mr.size = VK_WHOLE_SIZE;
        vkFlushMappedMemoryRanges(device->dev, 1, &mr);
    }
}

// Returns the same view for equal keys. Views are kept until the resource dies, which lets
// descriptor slots copy the bare handle without owning it. The lock spans search and creation, so
// two threads cannot add the same key twice. A failed creation is not stored, and a later call
// tries again.
VkImageView resource::view(const view_key& k)
{
    std::lock_guard<std::mutex> g(view_lock);
    for (auto& v : views)
        if (v.first == k)
            return v.second;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = image;
    vi.viewType = k.type;
    vi.format = k.format;
    vi.components = k.swizzle;
    vi.subresourceRange = {k.aspect, k.base_mip, k.mips, k.base_layer, k.layers};
    VkImageView v = VK_NULL_HANDLE;
    if (vkCreateImageView(device->dev, &vi, nullptr, &v) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    views.push_back({k, v});
    return v;
}

// ---- Descriptor heaps ----------------------------------------------------------------------------

descriptor_heap::~descriptor_heap()
{
    device->descriptors_changed();
    std::free(slots);
    device->release();
}

gpu_result device_impl::create_descriptor_heap(const gpu_descriptor_heap_desc& desc, gpu_descriptor_heap** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    // Accepts 1 to 1048576 descriptors.
    if (desc.num_descriptors == 0 || desc.num_descriptors > (1u << 20))
        return gpu_e_invalidarg;
    bool visible = desc.flags & gpu_descriptor_heap_flag_shader_visible;
    // Only these two heap types can be bound for shaders; render-target and depth-stencil heaps
    // are read on the CPU side alone, so the visible flag is refused for them.
    if (visible && desc.type != gpu_descriptor_heap_type_cbv_srv_uav && desc.type != gpu_descriptor_heap_type_sampler)
        return gpu_e_invalidarg;
    auto* h = new (std::nothrow) descriptor_heap;
    if (!h)
        return gpu_e_outofmemory;
    h->slots = static_cast<unsigned char*>(std::calloc(desc.num_descriptors, k_descriptor_increment));
    if (!h->slots) {
        delete h;
        return gpu_e_outofmemory;
    }
    add_ref();
    descriptors_changed();
    h->device = this;
    h->desc = desc;
    // Slot i starts at i times k_descriptor_increment, the same step callers get from
    // get_descriptor_handle_increment_size, so their handle arithmetic lands on these objects. The
    // cast keeps the product from being computed in 32 bits.
    for (uint32_t i = 0; i < desc.num_descriptors; i++)
        new (h->slots + size_t(i) * k_descriptor_increment) descriptor;
    *out = h;
    return gpu_ok;
}

// The step is the same for all heap types, and copy_descriptors relies on it when it walks a
// range.
uint32_t device_impl::get_descriptor_handle_increment_size(gpu_descriptor_heap_type)
{
    return k_descriptor_increment;
}

namespace {

// Selectors 0 to 3 pick a channel through base, 4 forces zero, and 5 or above gives one.
VkComponentSwizzle swizzle_of(uint32_t src, const VkComponentSwizzle base[4])
{
    switch (src) {
    case 0:
        return base[0];
    case 1:
        return base[1];
    case 2:
        return base[2];
    case 3:
        return base[3];
    case 4:
        return VK_COMPONENT_SWIZZLE_ZERO;
    default:
        return VK_COMPONENT_SWIZZLE_ONE;
    }
}

// Direct3D's component mapping over a base mapping from the view's format to
// Vulkan's texel (the stencil plane sits in .g on Direct3D, in .r on Vulkan).
VkComponentMapping mapping_of(uint32_t m, const VkComponentSwizzle base[4])
{
    // Each channel has a 3-bit selector, red lowest. Direct3D's default 0x1688 splits into 0, 1, 2
    // and 3, which passes base through unchanged; the bit above those twelve is ignored.
    VkComponentMapping c;
    c.r = swizzle_of(m & 7, base);
    c.g = swizzle_of((m >> 3) & 7, base);
    c.b = swizzle_of((m >> 6) & 7, base);
    c.a = swizzle_of((m >> 9) & 7, base);
    return c;
}

}  // namespace

// Translates the description into a view_key, gets the matching view from the resource and writes
// it to the slot. The slot takes no reference on the texture; it stores pointer and uid together,
// the pair hold_if_live checks. Without a description the view covers all mips in the texture's
// own format.
void device_impl::create_shader_resource_view(gpu_resource* res, const gpu_shader_resource_view_desc* desc,
                                              gpu_cpu_descriptor_handle dest)
{
    descriptor* s = slot_at(dest.ptr);
    if (!s)
        return;
    descriptors_changed();
    auto* r = static_cast<resource*>(res);
    bool cube = desc && desc->view_dimension == gpu_srv_dimension_texturecube;
    // A null resource or a buffer gives a null slot. It still records whether a cube was asked
    // for, so the dimension is not lost.
    if (!r || !r->image) {
        *s = descriptor{};
        s->kind = desc_kind::null_srv;
        s->cube = cube;
        return;
    }
    view_key k{};
    gpu_format f = desc ? desc->format : r->desc.format;
    uint32_t mapping = desc ? desc->shader_4_component_mapping : gpu_default_shader_4_component_mapping;
    VkComponentSwizzle base[4] = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                                  VK_COMPONENT_SWIZZLE_A};
    // The view uses the image's own format, because the image is created without the
    // mutable-format flag and Vulkan then allows no other. A differing colour format is only
    // reported below, and the view is still made.
    k.format = r->format;
    if (r->depth) {
        // A sampled view may show only one plane. Stencil is chosen by its plane format or by
        // plane slice 1; the slice is ignored for cubes, whose description uses the texture_cube
        // member instead.
        bool stencil = f == gpu_format_x24_typeless_g8_uint || (desc && desc->texture2d.plane_slice == 1 && !cube);
        k.aspect = stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
        if (stencil) {
            // Stencil arrives in red but is expected in green, so the default mapping yields (0,
            // stencil, 0, 1).
            base[0] = VK_COMPONENT_SWIZZLE_ZERO;
            base[1] = VK_COMPONENT_SWIZZLE_R;
            base[2] = VK_COMPONENT_SWIZZLE_ZERO;
            base[3] = VK_COMPONENT_SWIZZLE_ONE;
        }
    } else {
        k.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        VkFormat vf = vk_format(f);
        if (vf != VK_FORMAT_UNDEFINED && vf != r->format) {
            device_impl::message(gpu_message_severity_error,
                                 "CreateShaderResourceView: view format %u differs from the texture's %u", f,
                                 r->desc.format);
        }
    }
    uint32_t most = cube ? desc->texture_cube.most_detailed_mip : desc ? desc->texture2d.most_detailed_mip : 0;
    uint32_t levels = cube ? desc->texture_cube.mip_levels : desc ? desc->texture2d.mip_levels : 0xFFFFFFFFu;
    // Keeps the mip range inside the texture. With 5 mips, a start of 3 and 4 levels reach past
    // the end and become 2 levels; a start of 9 becomes 4. A count of 0 or all ones means every
    // remaining mip.
    if (most >= r->mips)
        most = r->mips - 1;
    if (levels == 0xFFFFFFFFu || levels == 0 || most + levels > r->mips)
        levels = r->mips - most;
    k.type = cube ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D;
    k.base_mip = most;
    k.mips = levels;
    k.base_layer = 0;
    k.layers = cube ? 6 : 1;
    // A cube view needs six layers. With fewer, the slot becomes a plain 2D view of layer 0, and
    // the cube flag is cleared to match the view actually made.
    if (cube && r->layers < 6) {
        k.type = VK_IMAGE_VIEW_TYPE_2D;
        k.layers = 1;
        cube = false;
    }
    k.swizzle = mapping_of(mapping, base);
    *s = descriptor{};
    s->kind = desc_kind::srv;
    s->cube = cube;
    s->res = r;
    s->uid = r->uid;
    s->view = r->view(k);
    // This is the layout the image must be in when the slot is sampled; depth textures use the
    // read-only depth-stencil layout for either plane.
    s->layout = r->depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    s->base_mip = most;
    s->mips = levels;
    s->base_layer = 0;
    s->layers = k.layers;
    // If Vulkan refuses the view, the slot is treated like one with no texture.
    if (!s->view)
        s->kind = desc_kind::null_srv;
}

namespace {

// A render-target or depth-stencil view of one mip of a 2D image: the slot the
// render-pass setup reads (view, size of the mip, the attachment layout).
void fill_target_view(descriptor* s, resource* r, uint32_t mip, VkImageAspectFlags aspect, desc_kind kind,
                      VkImageLayout layout)
{
    // base_layer stays zero from the initialiser, so the target is always layer 0.
    view_key k{};
    k.format = r->format;
    k.type = VK_IMAGE_VIEW_TYPE_2D;
    k.aspect = aspect;
    k.base_mip = mip;
    k.mips = 1;
    k.layers = 1;
    // Vulkan requires identity swizzles on views used as attachments.
    k.swizzle = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                 VK_COMPONENT_SWIZZLE_IDENTITY};
    s->kind = kind;
    s->res = r;
    s->uid = r->uid;
    s->view = r->view(k);
    s->format = r->format;
    // Each mip halves the size but never goes below 1: a 256x64 texture at mip 7 is 2x1, as 64 >>
    // 7 is 0.
    s->width = uint32_t(r->desc.width >> mip) ? uint32_t(r->desc.width >> mip) : 1;
    s->height = (r->desc.height >> mip) ? r->desc.height >> mip : 1;
    s->base_mip = mip;
    s->layout = layout;
    if (!s->view)
        s->kind = desc_kind::none;
}

}  // namespace

// The slot is reset before the checks, so a refused view leaves an empty slot and not the previous
// target. A mip past the end is refused, where create_shader_resource_view would clamp it. The
// view takes the image's own format.
void device_impl::create_render_target_view(gpu_resource* res, const gpu_render_target_view_desc* desc,
                                            gpu_cpu_descriptor_handle dest)
{
    descriptor* s = slot_at(dest.ptr);
    if (!s)
        return;
    descriptors_changed();
    *s = descriptor{};
    auto* r = static_cast<resource*>(res);
    if (!r || !r->image || r->depth)
        return;
    uint32_t mip = desc ? desc->mip_slice : 0;
    if (mip >= r->mips)
        return;
    fill_target_view(s, r, mip, VK_IMAGE_ASPECT_COLOR_BIT, desc_kind::rtv, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
}

// Counterpart of create_render_target_view that accepts only depth textures. The view covers both
// planes, so one slot serves depth and stencil.
void device_impl::create_depth_stencil_view(gpu_resource* res, const gpu_depth_stencil_view_desc* desc,
                                            gpu_cpu_descriptor_handle dest)
{
    descriptor* s = slot_at(dest.ptr);
    if (!s)
        return;
    descriptors_changed();
    *s = descriptor{};
    auto* r = static_cast<resource*>(res);
    if (!r || !r->image || !r->depth)
        return;
    uint32_t mip = desc ? desc->mip_slice : 0;
    if (mip >= r->mips)
        return;
    fill_target_view(s, r, mip, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, desc_kind::dsv,
                     VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
}

namespace {

VkSamplerAddressMode address_mode(gpu_texture_address_mode m, bool mirror_once)
{
    switch (m) {
    case gpu_texture_address_mode_mirror:
        return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case gpu_texture_address_mode_clamp:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case gpu_texture_address_mode_border:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case gpu_texture_address_mode_mirror_once:
        // Without the device feature, mirrored repeat stands in. Both agree for coordinates from
        // -1 to 1 and differ beyond, where mirror-once would clamp.
        return mirror_once ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default:
        return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    }
}

}  // namespace

// Shares one sampler among equal descriptions, compared byte by byte. The device keeps the
// samplers, so slots can hold plain handles. The lock covers lookup and creation, which keeps two
// threads from making the same sampler twice.
VkSampler device_impl::sampler_for(const gpu_sampler_desc& d)
{
    std::string key(reinterpret_cast<const char*>(&d), sizeof d);
    std::lock_guard<std::mutex> g(sampler_lock);
    auto it = samplers.find(key);
    if (it != samplers.end())
        return it->second;
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    bool aniso = d.filter == gpu_filter_anisotropic;
    // Direct3D packs the filter into bits: 0x1 for linear between mips, 0x4 for magnification,
    // 0x10 for minification. So 0x14 is linear within a mip and nearest between mips. Anisotropic
    // filtering counts as linear in all three.
    si.magFilter = aniso || (d.filter & 0x4) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    si.minFilter = aniso || (d.filter & 0x10) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    si.mipmapMode = aniso || (d.filter & 0x1) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = address_mode(d.address_u, feat.mirror_clamp_to_edge);
    si.addressModeV = address_mode(d.address_v, feat.mirror_clamp_to_edge);
    si.addressModeW = address_mode(d.address_w, feat.mirror_clamp_to_edge);
    float bias = d.mip_lod_bias;
    if (bias > feat.max_lod_bias)
        bias = feat.max_lod_bias;
    if (bias < -feat.max_lod_bias)
        bias = -feat.max_lod_bias;
    si.mipLodBias = bias;
    // Where the device lacks anisotropy, the sampler stays with the linear filters set above. A
    // requested maximum of 0 counts as 1, and larger values are capped at the device limit.
    if (aniso && feat.anisotropy) {
        si.anisotropyEnable = VK_TRUE;
        float a = float(d.max_anisotropy ? d.max_anisotropy : 1);
        si.maxAnisotropy = a > feat.max_anisotropy ? feat.max_anisotropy : a;
    }
    si.minLod = d.min_lod;
    // Direct3D callers often pass a huge max_lod to mean no limit, which becomes Vulkan's own
    // constant for that. Vulkan also requires maxLod not to be below minLod, so an inverted range
    // collapses to min_lod.
    si.maxLod = d.max_lod > VK_LOD_CLAMP_NONE ? VK_LOD_CLAMP_NONE : d.max_lod;
    if (si.maxLod < si.minLod)
        si.maxLod = si.minLod;
    // Declared at function scope because si.pNext may point to it until vkCreateSampler returns.
    VkSamplerCustomBorderColorCreateInfoEXT cb{VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
    const float* c = d.border_color;
    bool black = c[0] == 0 && c[1] == 0 && c[2] == 0, white = c[0] == 1 && c[1] == 1 && c[2] == 1;
    if (black && c[3] == 0)
        si.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    else if (black && c[3] == 1)
        si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    else if (white && c[3] == 1)
        si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    else if (feat.custom_border_color) {
        si.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
        memcpy(cb.customBorderColor.float32, c, sizeof(float) * 4);
        // The sampler is made without knowing which texture it will read, so no format is given.
        // Vulkan accepts that only where customBorderColorWithoutFormat is enabled.
        cb.format = VK_FORMAT_UNDEFINED;
        si.pNext = &cb;
    } else {
        // Picks the closest built-in colour. Alpha below 0.5 gives transparent black; otherwise
        // the channel sum decides: (0.9, 0.9, 0.2, 1) sums to 2.0 and becomes white, while (1, 0,
        // 0, 1) sums to 1 and becomes opaque black.
        si.borderColor = c[3] < 0.5f                   ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
                         : (c[0] + c[1] + c[2]) > 1.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                                                       : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    }
    VkSampler s = VK_NULL_HANDLE;
    if (vkCreateSampler(dev, &si, nullptr, &s) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    samplers.emplace(std::move(key), s);
    return s;
}

void device_impl::create_sampler(const gpu_sampler_desc& desc, gpu_cpu_descriptor_handle dest)
{
    descriptor* s = slot_at(dest.ptr);
    if (!s)
        return;
    descriptors_changed();
    *s = descriptor{};
    s->sampler = sampler_for(desc);
    s->kind = s->sampler ? desc_kind::sampler : desc_kind::none;
}

void device_impl::copy_descriptors(uint32_t num_dest_ranges, const gpu_cpu_descriptor_handle* dest_starts,
                                   const uint32_t* dest_sizes, uint32_t num_src_ranges,
                                   const gpu_cpu_descriptor_handle* src_starts, const uint32_t* src_sizes,
                                   gpu_descriptor_heap_type)
{
    // Slots are values (views and samplers belong to their resource and the
    // device), so a copy is the slot's bytes. Sources are gathered first: a
    // destination overlapping a source reads what the source held at the call.
    uint64_t total_src = 0, total_dst = 0;
    // A null size array means one descriptor per range. The totals are 64-bit so that adding many
    // 32-bit counts does not wrap and fake a match.
    for (uint32_t i = 0; i < num_src_ranges; i++)
        total_src += src_sizes ? src_sizes[i] : 1;
    for (uint32_t i = 0; i < num_dest_ranges; i++)
        total_dst += dest_sizes ? dest_sizes[i] : 1;
    if (total_src != total_dst) {
        message(gpu_message_severity_error, "CopyDescriptors: %llu source and %llu destination descriptors",
                (unsigned long long)total_src, (unsigned long long)total_dst);
        return;
    }
    if (total_src == 0)
        return;
    // Copies of up to 32 descriptors use the stack, which spares the common small copy a heap
    // allocation.
    descriptor small[32];
    std::vector<descriptor> big;
    descriptor* tmp = small;
    if (total_src > 32) {
        big.resize(size_t(total_src));
        tmp = big.data();
    }
    // n runs on across ranges, so the two sides may be split differently: sources of 2 and 3 fill
    // tmp[0] to tmp[4], and one destination range of 5 takes them in that order. Only the totals
    // have to agree.
    size_t n = 0;
    for (uint32_t i = 0; i < num_src_ranges; i++) {
        uint32_t count = src_sizes ? src_sizes[i] : 1;
        for (uint32_t k = 0; k < count; k++)
            tmp[n++] = *slot_at(src_starts[i].ptr + size_t(k) * k_descriptor_increment);
    }
    n = 0;
    for (uint32_t i = 0; i < num_dest_ranges; i++) {
        uint32_t count = dest_sizes ? dest_sizes[i] : 1;
        for (uint32_t k = 0; k < count; k++)
            *slot_at(dest_starts[i].ptr + size_t(k) * k_descriptor_increment) = tmp[n++];
    }
    descriptors_changed();
}

void device_impl::copy_descriptors_simple(uint32_t num, gpu_cpu_descriptor_handle dest_start,
                                          gpu_cpu_descriptor_handle src_start, gpu_descriptor_heap_type type)
{
    // A single range on each side with the same count, so the totals always match.
    copy_descriptors(1, &dest_start, &num, 1, &src_start, &num, type);
}

}  // namespace gpu_vk

HOST_STATE_NONE(gpu_vk_resource, "resource ids and the layout epoch only grow; no answer depends on where they start");
