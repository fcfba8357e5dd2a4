// The Vulkan executor's swap chain: two R8G8B8A8 back buffers of our own,
// stretched at present onto the window's Vulkan swap-chain image (BGRA on X11)
// with a blit; without a Vulkan surface for the window, the picture is read
// back and drawn into the window by gpu_window_blit_rgba8.
#include "runtime/host/gpu/gpu_vk.h"
#include "runtime/host/gpu/gpu_window.h"

#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include <new>

namespace gpu_vk {
namespace {

// Presents a small ring of RGBA back buffers in a window, over a Vulkan surface where there is one
// and through CPU memory otherwise. make_swap_chain picks the route once: a non-null surface sends
// every present to present_surface, a null one to present_readback. Both record a command buffer,
// submit it through the device and keep the submission's serial, which wait_serial later uses to
// tell when a command buffer or semaphore may be reused. The Vulkan swap chain is built lazily by
// the first present and rebuilt when the window or the wanted present mode changes, while the back
// buffers keep the size they were created with.
struct swap_chain_impl final : ref_object<gpu_swap_chain> {
    device_impl* device = nullptr;
    // Held as a plain pointer without a reference. The surface is made on the window's own display
    // connection, so the window has to outlive this object.
    gpu_window* window = nullptr;
    gpu_swap_chain_desc desc;
    // Holds one reference to each back buffer, dropped in the destructor; get_buffer hands out
    // further ones.
    std::vector<resource*> back;
    uint32_t current = 0;

    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // The mode really in use, which can differ from the one asked for: a request for immediate may
    // end up as mailbox or FIFO.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{};
    std::vector<VkImage> images;
    std::vector<VkSemaphore> done;        // per image: the blit finished
    std::vector<uint64_t> image_serial;   // per image: serial of its last blit
    std::vector<VkSemaphore> acquired;    // ring of acquire semaphores
    // Parallel to acquired: serial of the submission that last waited on that semaphore, 0 if none
    // has yet.
    std::vector<uint64_t> acquired_serial;
    uint32_t acquire_at = 0;
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> cbs;   // per image (or one for the readback path)
    // Set when Vulkan reports the swap chain out of date or suboptimal; the next present_surface
    // then recreates it before acquiring.
    bool rebuild = false;

    // Readback path.
    resource* readback = nullptr;
    uint64_t readback_serial = 0;

    // The order matters. The GPU must be idle before anything goes, the swap chain has to go
    // before its surface, the command buffers before their pool, and the device reference last
    // because every call above uses it.
    ~swap_chain_impl() override
    {
        vkDeviceWaitIdle(device->dev);
        destroy_swapchain();
        for (VkSemaphore s : acquired)
            vkDestroySemaphore(device->dev, s, nullptr);
        if (surface)
            vkDestroySurfaceKHR(device->inst->handle, surface, nullptr);
        if (pool)
            vkDestroyCommandPool(device->dev, pool, nullptr);
        if (readback)
            readback->release();
        for (resource* r : back)
            r->release();
        device->release();
    }

    // Drops what belongs to one set of swap-chain images and leaves the surface, the pool and the
    // acquire ring for the next set. The caller must have waited for the GPU, since the command
    // buffers may otherwise still be executing. On the readback path it just frees the single
    // command buffer.
    void destroy_swapchain()
    {
        for (VkSemaphore s : done)
            vkDestroySemaphore(device->dev, s, nullptr);
        done.clear();
        if (!cbs.empty())
            vkFreeCommandBuffers(device->dev, pool, uint32_t(cbs.size()), cbs.data());
        cbs.clear();
        if (swapchain)
            vkDestroySwapchainKHR(device->dev, swapchain, nullptr);
        swapchain = VK_NULL_HANDLE;
        images.clear();
        image_serial.clear();
    }

    // Blocks until the device's timeline semaphore reaches the serial, for at most five seconds
    // (the timeout is in nanoseconds). Serial 0 means nothing was submitted, so it returns at
    // once, as it does when the work is already complete: with 7 completed, waiting for 5 costs
    // only the poll.
    void wait_serial(uint64_t serial)
    {
        if (!serial || device->poll_completed() >= serial)
            return;
        VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
        wi.semaphoreCount = 1;
        wi.pSemaphores = &device->timeline;
        wi.pValues = &serial;
        vkWaitSemaphores(device->dev, &wi, 5ull * 1000 * 1000 * 1000);
        device->poll_completed();
    }

    // Builds the swap chain and its per-image objects for the window's present size, replacing any
    // earlier one. False means there is nothing to present to at the moment; present_surface then
    // reports success and skips the frame.
    bool create_swapchain(VkPresentModeKHR want)
    {
        VkPhysicalDevice p = device->phys.handle;
        VkSurfaceCapabilitiesKHR caps;
        if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(p, surface, &caps) != VK_SUCCESS)
            return false;
        extent = caps.currentExtent;
        // Vulkan uses this value to say that the surface has no size of its own and takes that of
        // the swap chain, so the window's client size is used.
        if (extent.width == 0xFFFFFFFFu) {
            gpu_window_info info = gpu_window_get_info(window);
            extent = {info.width, info.height};
        }
        if (extent.width == 0 || extent.height == 0)
            return false;
        uint32_t n = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(p, surface, &n, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(n);
        vkGetPhysicalDeviceSurfaceFormatsKHR(p, surface, &n, formats.data());
        if (formats.empty())
            return false;
        // Any format the surface offers will do as a fallback because the blit converts; the
        // colour space must come from the same entry as the format.
        VkSurfaceFormatKHR chosen = formats[0];
        for (auto& f : formats)
            if (f.format == VK_FORMAT_B8G8R8A8_UNORM)
                chosen = f;
        vkGetPhysicalDeviceSurfacePresentModesKHR(p, surface, &n, nullptr);
        std::vector<VkPresentModeKHR> modes(n);
        vkGetPhysicalDeviceSurfacePresentModesKHR(p, surface, &n, modes.data());
        // FIFO is the one mode Vulkan guarantees, so it needs no lookup. For an unsynchronised
        // present, immediate is tried first and mailbox only if immediate is missing; the test on
        // mode ends the search after the first hit.
        mode = VK_PRESENT_MODE_FIFO_KHR;
        if (want != VK_PRESENT_MODE_FIFO_KHR) {
            for (VkPresentModeKHR m : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR})
                if (mode == VK_PRESENT_MODE_FIFO_KHR)
                    for (VkPresentModeKHR have : modes)
                        if (have == m)
                            mode = m;
        }
        VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
        ci.surface = surface;
        // Asks for at least two images, then yields to the surface's limit, where a maximum of 0
        // means no limit. A surface with minimum 1 and maximum 1 goes 1, 2, 1; one with minimum 3
        // keeps 3.
        ci.minImageCount = caps.minImageCount < 2 ? 2 : caps.minImageCount;
        if (caps.maxImageCount && ci.minImageCount > caps.maxImageCount)
            ci.minImageCount = caps.maxImageCount;
        ci.imageFormat = chosen.format;
        ci.imageColorSpace = chosen.colorSpace;
        ci.imageExtent = extent;
        ci.imageArrayLayers = 1;
        ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        ci.preTransform = caps.currentTransform;
        // Opaque if offered. Otherwise x & -x isolates the lowest supported bit, since exactly one
        // may be passed: 0b1100 gives 0b0100.
        ci.compositeAlpha =
            (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
        ci.presentMode = mode;
        ci.clipped = VK_TRUE;
        ci.oldSwapchain = swapchain;
        VkSwapchainKHR sc = VK_NULL_HANDLE;
        VkResult r = vkCreateSwapchainKHR(device->dev, &ci, nullptr, &sc);
        // Passing the old swap chain as oldSwapchain retires it even if creation failed, so it is
        // destroyed either way. This has to come before the new handle is stored, because
        // destroy_swapchain clears the members.
        if (swapchain) {
            vkDeviceWaitIdle(device->dev);
            destroy_swapchain();
        }
        if (r != VK_SUCCESS)
            return false;
        swapchain = sc;
        format = chosen.format;
        vkGetSwapchainImagesKHR(device->dev, swapchain, &n, nullptr);
        images.resize(n);
        vkGetSwapchainImagesKHR(device->dev, swapchain, &n, images.data());
        image_serial.assign(n, 0);
        done.resize(n);
        VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        for (auto& s : done)
            vkCreateSemaphore(device->dev, &si, nullptr, &s);
        cbs.resize(n);
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = n;
        vkAllocateCommandBuffers(device->dev, &ai, cbs.data());
        // An acquire semaphore can't be chosen by image, as the index is known only after the
        // acquire, so a ring one longer than the image count is used: 3 images need 4. The ring
        // survives rebuilds and only grows; its serials stay valid because they count device
        // submissions.
        while (acquired.size() < n + 1) {
            VkSemaphore s;
            vkCreateSemaphore(device->dev, &si, nullptr, &s);
            acquired.push_back(s);
            acquired_serial.push_back(0);
        }
        rebuild = false;
        return true;
    }

    // A full barrier with a layout change for swap-chain images, which have no resource object to
    // track their layout; back buffers go through transition instead. The all-commands source
    // stage matches the stage of the acquire wait, so the first layout change can't run before the
    // image is available.
    static void image_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to)
    {
        VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = img;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        di.imageMemoryBarrierCount = 1;
        di.pImageMemoryBarriers = &b;
        vkCmdPipelineBarrier2(cb, &di);
    }

    // Acquires an image, blits the back buffer over all of it and queues it for display. The GPU
    // work is ordered by two semaphores: the blit waits for acquired[a], the present for
    // done[index].
    gpu_result present_surface(resource* bb, VkPresentModeKHR want)
    {
        // Only FIFO versus not FIFO is compared, so a chain that got mailbox for an immediate
        // request counts as a match and is kept.
        if (!swapchain || rebuild || (want == VK_PRESENT_MODE_FIFO_KHR) != (mode == VK_PRESENT_MODE_FIFO_KHR)) {
            if (!create_swapchain(want))
                return gpu_ok;   // minimised or not yet mapped: nothing to show
        }
        uint32_t a = acquire_at;
        acquire_at = (acquire_at + 1) % uint32_t(acquired.size());
        // The semaphore may still be waited on by the submission that used it last, and Vulkan
        // doesn't allow acquiring with one that is in use.
        wait_serial(acquired_serial[a]);
        uint32_t index = 0;
        VkResult r = vkAcquireNextImageKHR(device->dev, swapchain, 2ull * 1000 * 1000 * 1000, acquired[a],
                                           VK_NULL_HANDLE, &index);
        // No image was acquired and the semaphore stays unsignalled, so its ring slot can be
        // reused as it is. This frame is dropped and the next present rebuilds.
        if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            rebuild = true;
            return gpu_ok;
        }
        if (r == VK_ERROR_SURFACE_LOST_KHR)
            return gpu_dxgi_error_invalid_call;
        if (r == VK_ERROR_DEVICE_LOST) {
            device->lost(r);
            return gpu_dxgi_error_device_removed;
        }
        // A timeout after the two seconds also lands here, as it is neither success nor
        // suboptimal.
        if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR)
            return gpu_e_fail;
        // The image was acquired and is usable, so it is still drawn and presented; the rebuild
        // waits for the next call.
        if (r == VK_SUBOPTIMAL_KHR)
            rebuild = true;
        // This image's command buffer may still be running from its previous turn, and resetting
        // it is allowed only once that has finished.
        wait_serial(image_serial[index]);
        VkCommandBuffer cb = cbs[index];
        vkResetCommandBuffer(cb, 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &bi);
        VkImageLayout was = tracked_layout(bb, 0, 1, 0, 1);
        // Vulkan forbids a transition into the undefined layout, so a back buffer that was never
        // written is put back into general instead.
        if (was == VK_IMAGE_LAYOUT_UNDEFINED)
            was = VK_IMAGE_LAYOUT_GENERAL;
        transition(cb, bb, 0, 1, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        // Starting from undefined discards the old contents, which is fine because the blit covers
        // the whole image.
        image_barrier(cb, images[index], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {int32_t(bb->desc.width), int32_t(bb->desc.height), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[1] = {int32_t(extent.width), int32_t(extent.height), 1};
        // At equal sizes nearest copies texels one to one; linear filtering is needed only when
        // the picture is stretched.
        bool same = extent.width == bb->desc.width && extent.height == bb->desc.height;
        vkCmdBlitImage(cb, bb->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, images[index],
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, same ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
        image_barrier(cb, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        transition(cb, bb, 0, 1, 0, 1, was);
        vkEndCommandBuffer(cb);
        VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        wait.semaphore = acquired[a];
        wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        VkSemaphoreSubmitInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        sig.semaphore = done[index];
        sig.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        if (!device->submit(&cb, 1, &wait, 1, &sig, 1))
            return gpu_dxgi_error_device_removed;
        // If another thread submitted in between, this reads a later serial, which only makes a
        // later wait longer, never too short.
        image_serial[index] = acquired_serial[a] = device->submitted.load();
        VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        pi.waitSemaphoreCount = 1;
        pi.pWaitSemaphores = &done[index];
        pi.swapchainCount = 1;
        pi.pSwapchains = &swapchain;
        pi.pImageIndices = &index;
        {
            // Vulkan requires access to a queue to be serialised by the application. The inner
            // scope releases the lock before the result is handled.
            std::lock_guard<std::mutex> g(device->queue_lock);
            r = vkQueuePresentKHR(device->queue, &pi);
        }
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR)
            rebuild = true;
        else if (r == VK_ERROR_DEVICE_LOST) {
            device->lost(r);
            return gpu_dxgi_error_device_removed;
        } else if (r != VK_SUCCESS) {
            return gpu_e_fail;
        }
        return gpu_ok;
    }

    // Copies the back buffer into a host-readable buffer, waits for the GPU and has the window
    // draw it. Buffer and command buffer are made on first use and kept, which works because all
    // back buffers share one size.
    gpu_result present_readback(resource* bb)
    {
        // Rows are padded to a multiple of 256 bytes: a width of 1000 gives 4000 bytes, rounded up
        // to 4096.
        uint32_t w = uint32_t(bb->desc.width), h = bb->desc.height, pitch = (w * 4 + 255) / 256 * 256;
        if (!readback) {
            gpu_heap_properties hp{gpu_heap_type_readback};
            gpu_resource_desc rd;
            rd.dimension = gpu_resource_dimension_buffer;
            rd.width = uint64_t(pitch) * h;
            rd.layout = gpu_texture_layout_row_major;
            gpu_resource* r = nullptr;
            if (gpu_failed(device->create_committed_resource(hp, 0, rd, gpu_state_copy_dest, nullptr, &r)))
                return gpu_e_outofmemory;
            readback = static_cast<resource*>(r);
            VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            ai.commandPool = pool;
            ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            ai.commandBufferCount = 1;
            cbs.resize(1);
            vkAllocateCommandBuffers(device->dev, &ai, cbs.data());
        }
        wait_serial(readback_serial);
        VkCommandBuffer cb = cbs[0];
        vkResetCommandBuffer(cb, 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &bi);
        VkImageLayout was = tracked_layout(bb, 0, 1, 0, 1);
        if (was == VK_IMAGE_LAYOUT_UNDEFINED)
            was = VK_IMAGE_LAYOUT_GENERAL;
        transition(cb, bb, 0, 1, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkBufferImageCopy r{};
        // Vulkan counts the row length in texels, not bytes: a pitch of 4096 is 1024 texels of
        // four bytes.
        r.bufferRowLength = pitch / 4;
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {w, h, 1};
        vkCmdCopyImageToBuffer(cb, bb->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback->buffer, 1, &r);
        transition(cb, bb, 0, 1, 0, 1, was);
        // Waiting for the submission alone doesn't make the copy visible to the CPU; Vulkan also
        // wants a dependency towards host reads.
        host_read_barrier(cb);
        vkEndCommandBuffer(cb);
        if (!device->submit(&cb, 1))
            return gpu_dxgi_error_device_removed;
        readback_serial = device->submitted.load();
        wait_serial(readback_serial);
        void* data = nullptr;
        readback->map(0, nullptr, &data);
        // The window stretches the picture to its client area. It returns false for a destroyed
        // window, a lost X connection or an unsuitable visual, and true without drawing when the
        // client area is empty.
        bool shown = gpu_window_blit_rgba8(window, data, w, h, pitch);
        return shown ? gpu_ok : gpu_dxgi_error_invalid_call;
    }

    // The caller gets its own reference and must release it; on a bad index *out is left
    // untouched.
    gpu_result get_buffer(uint32_t index, gpu_resource** out) override
    {
        if (!out || index >= back.size())
            return gpu_e_invalidarg;
        back[index]->add_ref();
        *out = back[index];
        return gpu_ok;
    }
    uint32_t get_current_back_buffer_index() override { return current; }
    // A non-zero sync interval asks for FIFO and zero for immediate; the readback path ignores it.
    // Once the device counts as removed, its stored error is returned and nothing is drawn.
    gpu_result present(uint32_t sync_interval, uint32_t) override
    {
        device->collect();
        if (device->removed.load() != gpu_ok)
            return device->removed.load();
        resource* bb = back[current];
        gpu_result r =
            surface ? present_surface(bb, sync_interval ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR)
                    : present_readback(bb);
        // Advances even when the present failed or the frame was skipped, so the index moves on
        // predictably: with two buffers 0, 1, 0.
        current = (current + 1) % uint32_t(back.size());
        return r;
    }
};

}  // namespace

// Creates the swap chain with its command pool and back buffers, then tries for a surface. *out is
// written only on success. Only RGBA8 is accepted, which the readback path relies on for its four
// bytes per pixel and for the window's blit.
gpu_result make_swap_chain(device_impl* d, gpu_window* window, const gpu_swap_chain_desc& desc, gpu_swap_chain** out)
{
    if (desc.width == 0 || desc.height == 0 || desc.buffer_count < 1 || desc.buffer_count > 4 ||
        desc.format != gpu_format_r8g8b8a8_unorm)
        return gpu_e_invalidarg;
    auto* s = new (std::nothrow) swap_chain_impl;
    if (!s)
        return gpu_e_outofmemory;
    // Taken before anything can fail: the destructor uses the device and drops this reference, so
    // the error paths below need only release the object, whatever has been created so far.
    d->add_ref();
    s->device = d;
    s->window = window;
    s->desc = desc;
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without this flag vkResetCommandBuffer isn't allowed, and both present paths reset single
    // command buffers every frame.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = d->queue_family;
    if (vkCreateCommandPool(d->dev, &pci, nullptr, &s->pool) != VK_SUCCESS) {
        s->release();
        return gpu_e_outofmemory;
    }
    for (uint32_t i = 0; i < desc.buffer_count; i++) {
        gpu_heap_properties hp{gpu_heap_type_default};
        gpu_resource_desc rd;
        rd.dimension = gpu_resource_dimension_texture2d;
        rd.width = desc.width;
        rd.height = desc.height;
        rd.format = gpu_format_r8g8b8a8_unorm;
        rd.flags = gpu_resource_flag_allow_render_target;
        gpu_resource* r = nullptr;
        gpu_result res = d->create_committed_resource(hp, 0, rd, gpu_state_present, nullptr, &r);
        if (gpu_failed(res)) {
            s->release();
            return res;
        }
        s->back.push_back(static_cast<resource*>(r));
    }
    // A Vulkan surface on the window when the driver can present to X11.
    auto* dpy = static_cast<Display*>(gpu_window_x11_display(window));
    // An offscreen window yields a null display and id 0, which leaves the surface null and
    // selects readback. The display is the window's presentation connection, not the one its event
    // loop reads.
    uint64_t xid = gpu_window_x11_window(window);
    if (d->feat.swapchain && d->inst->xlib_surface && dpy && xid) {
        VkXlibSurfaceCreateInfoKHR si{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
        si.dpy = dpy;
        si.window = Window(xid);
        // An extension function, so it is looked up through the instance; a null result also falls
        // back to readback.
        auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
            vkGetInstanceProcAddr(d->inst->handle, "vkCreateXlibSurfaceKHR"));
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        if (create && create(d->inst->handle, &si, nullptr, &surface) == VK_SUCCESS) {
            VkBool32 ok = VK_FALSE;
            // A surface can exist and still not be presentable from the device's queue family. It
            // is then destroyed again, and creation succeeds on the readback path.
            vkGetPhysicalDeviceSurfaceSupportKHR(d->phys.handle, d->queue_family, surface, &ok);
            if (ok)
                s->surface = surface;
            else
                vkDestroySurfaceKHR(d->inst->handle, surface, nullptr);
        }
    }
    *out = s;
    return gpu_ok;
}

}  // namespace gpu_vk
