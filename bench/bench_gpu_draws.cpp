// Per-draw cost of the graphics layer: 4,096 draws of the shape the record
// replay issues (a descriptor window of 16 textures, two root constant
// buffers, one draw each; 10 distinct windows in turn) recorded through the
// layer and executed, against the same draws recorded straight into a Vulkan
// command buffer with prepared descriptor sets (the baseline). A second pair
// gives every draw a window of its own (4,096 windows, each naming its own
// pair of 64 textures), written once and drawn every frame. Both measure the
// CPU side: recording, translation and submission; the wait for the GPU
// between iterations is not timed.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/gpu/gpu_vk.h"
#include "runtime/host/host_event.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times the same triangle draws recorded in two ways, through the gpu layer and by hand in Vulkan.
// A single scene, built on first use by the_scene, holds the layer's objects plus the pools and
// descriptor sets for the hand-written path, which borrows the layer's device, pipeline, buffers
// and views so that both paths draw with the same things. Setup also sends draws through the layer
// once, because the direct path records no image barriers and relies on the layouts left behind.
// Each submission is followed by scene::wait, since the next iteration resets the command memory
// that the GPU was reading.
constexpr uint32_t k_draws = 4096;
constexpr uint32_t k_windows = 10;
constexpr uint32_t k_size = 64;
constexpr uint32_t k_distinct_textures = 64;   // 64 x 64 pairs: one per window

// The triangle is shrunk to a twentieth and moved by the per-draw b0 block, so each draw needs its
// own constant address to land in its place.
const char* k_vs = R"(
cbuffer vp : register(b0) { float4 offset; };
float4 main(float2 pos : POSITION) : SV_Position { return float4(pos * 0.05 + offset.xy, 0.5, 1); }
)";
// Only t0 and t1 are sampled, although the root signature exposes t0 to t15; the other slots of a
// window can therefore hold null views. Dividing by 64 matches the k_size target, which gives
// coordinates from 0 to 1.
const char* k_ps = R"(
Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
SamplerState s0 : register(s0);
SamplerState s1 : register(s1);
cbuffer ps : register(b1) { float4 tint; };
float4 main(float4 pos : SV_Position) : SV_Target0 {
    float2 uv = pos.xy / 64.0;
    return (t0.Sample(s0, uv) + t1.Sample(s1, uv)) * tint;
}
)";

struct scene {
    // Stays false unless the whole of setup succeeds; the benchmarks check it before touching any
    // other member.
    bool ok = false;
    gpu_factory* factory = nullptr;
    gpu_device* device = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* allocator = nullptr;
    gpu_command_list* list = nullptr;
    gpu_fence* fence = nullptr;
    // Last value signalled on the fence. It only goes up, so a wait can't be satisfied by an
    // earlier submission.
    uint64_t fence_value = 0;
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso = nullptr;
    gpu_resource* rt = nullptr;
    gpu_resource* vb = nullptr;
    gpu_resource* cb = nullptr;
    gpu_resource* textures[4] = {};
    gpu_descriptor_heap* srv_heap = nullptr;
    gpu_descriptor_heap* smp_heap = nullptr;
    gpu_descriptor_heap* rtv_heap = nullptr;
    // Byte distance between neighbouring descriptors in a heap; slot n sits at the heap start plus
    // n times this.
    uint32_t srv_inc = 0, smp_inc = 0;
    // The distinct-windows case: a window of 16 per draw.
    gpu_resource* distinct_textures[k_distinct_textures] = {};
    gpu_descriptor_heap* distinct_heap = nullptr;
    VkDescriptorPool distinct_pool = VK_NULL_HANDLE;
    // Set i holds the same 16 views as window i of distinct_heap.
    std::vector<VkDescriptorSet> distinct_sets;

    // Baseline objects.
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer direct = VK_NULL_HANDLE;
    VkDescriptorPool dpool = VK_NULL_HANDLE;
    // Vulkan copies of the windows in srv_heap, in the same order.
    VkDescriptorSet win_sets[k_windows] = {};
    VkDescriptorSet sampler_set = VK_NULL_HANDLE, root_set = VK_NULL_HANDLE;

    // The cast is unchecked and holds because setup selects the Vulkan executor before it creates
    // the device.
    gpu_vk::device_impl* vk() { return static_cast<gpu_vk::device_impl*>(device); }

    void wait()
    {
        // Signals the next value behind the work already submitted, then sleeps until the fence
        // gets there, for at most 30 seconds (the limit is in microseconds). The fence starts at
        // 0, so the first wait uses 1.
        queue->signal(fence, ++fence_value);
        host_event ev;
        host_event_init(&ev, false, false);
        fence->set_event_on_completion(fence_value, &ev);
        host_event_wait(&ev, 30 * 1000 * 1000);
    }

    gpu_blob* compile(const char* src, const char* target)
    {
        // Returns a blob that the caller must release, or null when compilation fails, after
        // printing the compiler's message. The message blob is released on both paths, as a
        // successful compile may hand one back too.
        gpu_blob *code = nullptr, *err = nullptr;
        if (gpu_failed(gpu_compile(src, strlen(src), "bench", nullptr, nullptr, "main", target, 0, 0, &code, &err))) {
            fprintf(stderr, "bench_gpu_draws: %s\n", err ? static_cast<const char*>(err->get_buffer_pointer()) : "?");
        }
        if (err)
            err->release();
        return code;
    }

    bool setup()
    {
        // The executor is chosen before the factory exists, since the later casts to gpu_vk types
        // depend on it.
        gpu_set_executor(gpu_executor::vulkan);
        if (gpu_failed(gpu_create_factory(&factory)))
            return false;
        gpu_adapter* a = nullptr;
        if (gpu_failed(factory->enum_adapters(0, &a)))
            return false;
        bool made = gpu_succeeded(gpu_create_device(a, gpu_feature_level_11_0, &device));
        // The adapter is needed only to create the device, so it is released before the result is
        // tested and neither outcome leaks it.
        a->release();
        if (!made)
            return false;
        gpu_command_queue_desc qd;
        device->create_command_queue(qd, &queue);
        device->create_command_allocator(gpu_command_list_type_direct, &allocator);
        device->create_command_list(0, gpu_command_list_type_direct, allocator, nullptr, &list);
        // Every recording begins with a reset of the list, so it is left closed here.
        list->close();
        device->create_fence(0, 0, &fence);

        // The record replay's root signature: b0, t0-t15, b1, sixteen one-sampler tables.
        gpu_descriptor_range srvs{gpu_descriptor_range_type_srv, 16, 0, 0, gpu_descriptor_range_offset_append};
        gpu_descriptor_range smp[16];
        // Parameter 0 is b0 for the vertex stage, 1 the table of 16 textures, 2 is b1 for the
        // pixel stage, and 3 to 18 are the sampler tables. record_layer uses these numbers
        // directly, and the Vulkan path finds the same groups as sets[0] (both constant buffers),
        // sets[1] (textures) and sets[2] (samplers). A change of order has to be carried through
        // all three.
        gpu_root_parameter p[19];
        p[0].parameter_type = gpu_root_parameter_type_cbv;
        p[0].descriptor = {0, 0};
        p[0].shader_visibility = gpu_shader_visibility_vertex;
        p[1].descriptor_table = {1, &srvs};
        p[1].shader_visibility = gpu_shader_visibility_pixel;
        p[2].parameter_type = gpu_root_parameter_type_cbv;
        p[2].descriptor = {1, 0};
        p[2].shader_visibility = gpu_shader_visibility_pixel;
        for (uint32_t k = 0; k < 16; k++) {
            smp[k] = {gpu_descriptor_range_type_sampler, 1, k, 0, 0};
            p[3 + k].descriptor_table = {1, &smp[k]};
            p[3 + k].shader_visibility = gpu_shader_visibility_pixel;
        }
        gpu_root_signature_desc rsd{19, p, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob *blob = nullptr, *error = nullptr;
        if (gpu_failed(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &blob, &error)))
            return false;
        device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs);
        blob->release();
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* ps = compile(k_ps, "ps_5_0");
        if (!vs || !ps || !rs)
            return false;
        // One float2 per vertex at offset 0, hence the stride of 8 bytes wherever the vertex
        // buffer is bound.
        gpu_input_element_desc pos{
            "POSITION", 0, gpu_format_r32g32_float, 0, 0, gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        // With culling off, the triangle's winding has no effect on either path.
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.input_layout = {&pos, 1};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        gpu_result r = device->create_graphics_pipeline_state(pd, &pso);
        // The bytecode is only needed while the pipeline is being created, so both blobs go before
        // the result is checked.
        vs->release();
        ps->release();
        if (gpu_failed(r))
            return false;

        gpu_heap_properties def{gpu_heap_type_default}, up{gpu_heap_type_upload};
        gpu_resource_desc td;
        td.dimension = gpu_resource_dimension_texture2d;
        td.width = k_size;
        td.height = k_size;
        td.format = gpu_format_r8g8b8a8_unorm;
        td.flags = gpu_resource_flag_allow_render_target;
        device->create_committed_resource(def, 0, td, gpu_state_render_target, nullptr, &rt);
        // The same description is reused for the sampled textures, now 4x4 and without the render
        // target flag. The 64 distinct textures further down use it as well, so later edits to td
        // would reach them.
        td.width = td.height = 4;
        td.flags = 0;
        for (auto& t : textures)
            device->create_committed_resource(def, 0, td, gpu_state_pixel_shader_resource, nullptr, &t);
        gpu_resource_desc bd;
        bd.dimension = gpu_resource_dimension_buffer;
        bd.width = 64 * 1024;
        bd.layout = gpu_texture_layout_row_major;
        device->create_committed_resource(up, 0, bd, gpu_state_generic_read, nullptr, &vb);
        // Two 256-byte blocks per draw, 2 MiB in all: the first k_draws blocks are the b0 offsets,
        // the next k_draws are the b1 tints.
        bd.width = uint64_t(k_draws) * 256 * 2;
        device->create_committed_resource(up, 0, bd, gpu_state_generic_read, nullptr, &cb);
        float* v = nullptr;
        vb->map(0, nullptr, reinterpret_cast<void**>(&v));
        const float tri[6] = {-1, -1, 0, 1, 1, -1};
        memcpy(v, tri, sizeof tri);
        float* c = nullptr;
        cb->map(0, nullptr, reinterpret_cast<void**>(&c));
        // 64 floats make one 256-byte block. The values walk a 16 by 16 grid in steps of 0.125
        // from -1: block 37 gets x = 5/8 - 1 = -0.375 and y = 2/8 - 1 = -0.75. Blocks from k_draws
        // on receive the same pattern but are read as tints.
        for (uint32_t i = 0; i < k_draws * 2; i++) {
            c[i * 64 + 0] = float(i % 16) / 8.0f - 1.0f;
            c[i * 64 + 1] = float(i / 16 % 16) / 8.0f - 1.0f;
            c[i * 64 + 2] = c[i * 64 + 3] = 0.5f;
        }

        // One heap holds all 10 windows end to end, so window w starts at slot 16 * w.
        gpu_descriptor_heap_desc hd{gpu_descriptor_heap_type_cbv_srv_uav, 16 * k_windows,
                                    gpu_descriptor_heap_flag_shader_visible, 0};
        device->create_descriptor_heap(hd, &srv_heap);
        hd = {gpu_descriptor_heap_type_sampler, 16, gpu_descriptor_heap_flag_shader_visible, 0};
        device->create_descriptor_heap(hd, &smp_heap);
        hd = {gpu_descriptor_heap_type_rtv, 1, 0, 0};
        device->create_descriptor_heap(hd, &rtv_heap);
        srv_inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        smp_inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_sampler);
        gpu_shader_resource_view_desc sd;
        sd.format = gpu_format_r8g8b8a8_unorm;
        size_t srv0 = srv_heap->get_cpu_descriptor_handle_for_heap_start().ptr;
        // The first two slots of window w get textures w % 4 and (w + 1) % 4, and the other 14 get
        // null views. Windows 0, 4 and 8 therefore name the same textures but remain different
        // windows, because they lie at different slots.
        for (uint32_t w = 0; w < k_windows; w++)
            for (uint32_t u = 0; u < 16; u++)
                device->create_shader_resource_view(u < 2 ? textures[(w + u) % 4] : nullptr, &sd,
                                                    {srv0 + (w * 16 + u) * srv_inc});
        gpu_sampler_desc smpd;
        // Sixteen samplers with the default description, one for each of the single-sampler
        // tables.
        for (uint32_t u = 0; u < 16; u++)
            device->create_sampler(smpd, {smp_heap->get_cpu_descriptor_handle_for_heap_start().ptr + u * smp_inc});
        device->create_render_target_view(rt, nullptr, rtv_heap->get_cpu_descriptor_handle_for_heap_start());
        for (auto& t : distinct_textures)
            device->create_committed_resource(def, 0, td, gpu_state_pixel_shader_resource, nullptr, &t);
        // 16 * 4096 = 65,536 descriptors, one full window for each draw.
        hd = {gpu_descriptor_heap_type_cbv_srv_uav, 16 * k_draws, gpu_descriptor_heap_flag_shader_visible, 0};
        device->create_descriptor_heap(hd, &distinct_heap);
        size_t d0 = distinct_heap->get_cpu_descriptor_handle_for_heap_start().ptr;
        for (uint32_t w = 0; w < k_draws; w++)
            for (uint32_t u = 0; u < 16; u++) {
                // The two indices are the low and high base-64 digits of w, so no two windows
                // share an ordered pair: window 200 gets textures 8 and 3. This needs k_draws to
                // be no more than k_distinct_textures squared.
                gpu_resource* t = u == 0   ? distinct_textures[w % k_distinct_textures]
                                  : u == 1 ? distinct_textures[w / k_distinct_textures % k_distinct_textures]
                                           : nullptr;
                device->create_shader_resource_view(t, &sd, {d0 + (w * 16 + u) * srv_inc});
            }
        // Both steps read the heaps filled above, so they come last; a failure in the first skips
        // the second.
        return setup_direct() && setup_distinct();
    }

    // The distinct windows as prepared sets for the baseline, one per window;
    // one pass through the layer brings the textures into their layout.
    bool setup_distinct()
    {
        gpu_vk::device_impl* d = vk();
        auto* r = static_cast<gpu_vk::root_signature*>(rs);
        // Sized exactly for one window of 16 images per draw, with nothing to spare.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16 * k_draws};
        VkDescriptorPoolCreateInfo dci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        dci.maxSets = k_draws;
        dci.poolSizeCount = 1;
        dci.pPoolSizes = &size;
        if (vkCreateDescriptorPool(d->dev, &dci, nullptr, &distinct_pool) != VK_SUCCESS)
            return false;
        // Vulkan wants one layout entry per set, so the texture table's layout is repeated k_draws
        // times.
        std::vector<VkDescriptorSetLayout> layouts(k_draws, r->sets[1]);
        distinct_sets.resize(k_draws);
        VkDescriptorSetAllocateInfo sa{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        sa.descriptorPool = distinct_pool;
        sa.descriptorSetCount = k_draws;
        sa.pSetLayouts = layouts.data();
        if (vkAllocateDescriptorSets(d->dev, &sa, distinct_sets.data()) != VK_SUCCESS)
            return false;
        size_t d0 = distinct_heap->get_cpu_descriptor_handle_for_heap_start().ptr;
        for (uint32_t w = 0; w < k_draws; w++)
            write_window(distinct_sets[w], d0 + size_t(w) * 16 * srv_inc);
        // setup_direct has already waited for its own submission, so the allocator is idle and can
        // be reset.
        allocator->reset();
        list->reset(allocator, nullptr);
        // Drawing all the windows once makes the layer touch each of the 64 textures, which a
        // shorter pass would not do: textures past index 0 first appear in slot 1 only from window
        // 64 on.
        record_layer(k_draws, true);
        list->close();
        queue->execute_command_lists(1, &list);
        wait();
        return true;
    }

    // Writes the 16 texture views of the heap window at first_slot into a set.
    void write_window(VkDescriptorSet set, size_t first_slot)
    {
        gpu_vk::device_impl* d = vk();
        // The writes below point into this array, so it has to stay alive until
        // vkUpdateDescriptorSets returns.
        VkDescriptorImageInfo ii[16];
        VkWriteDescriptorSet wr[16];
        for (uint32_t u = 0; u < 16; u++) {
            // Reads the layer's own descriptor behind the CPU handle, so the baseline samples
            // through the very same image views.
            const gpu_vk::descriptor* slot = gpu_vk::slot_at(first_slot + u * srv_inc);
            ii[u] = {VK_NULL_HANDLE, slot->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            // An empty slot keeps its null view only when the device supports null descriptors;
            // otherwise a dummy 2D view takes its place, as Vulkan then requires a valid one.
            if (!slot->view && !d->feat.null_descriptor)
                ii[u].imageView = d->dummy_2d;
            wr[u] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            wr[u].dstSet = set;
            wr[u].dstBinding = u;
            wr[u].descriptorCount = 1;
            wr[u].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            wr[u].pImageInfo = &ii[u];
        }
        vkUpdateDescriptorSets(d->dev, 16, wr, 0, nullptr);
    }

    // The baseline's own command pool and descriptor sets, written once.
    bool setup_direct()
    {
        gpu_vk::device_impl* d = vk();
        auto* r = static_cast<gpu_vk::root_signature*>(rs);
        // The pool is created without the flag for resetting single command buffers, so
        // record_direct resets the pool as a whole.
        VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pci.queueFamilyIndex = d->queue_family;
        vkCreateCommandPool(d->dev, &pci, nullptr, &pool);
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        vkAllocateCommandBuffers(d->dev, &ai, &direct);
        VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16 * k_windows},
                                        {VK_DESCRIPTOR_TYPE_SAMPLER, 16},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 4}};
        VkDescriptorPoolCreateInfo dci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        // One set per window, plus the sampler set and the root constant set.
        dci.maxSets = k_windows + 2;
        dci.poolSizeCount = 3;
        dci.pPoolSizes = sizes;
        vkCreateDescriptorPool(d->dev, &dci, nullptr, &dpool);
        // Takes one set from dpool. Each call uses up part of the fixed maxSets budget, so a
        // further set means raising it.
        auto alloc = [&](VkDescriptorSetLayout l) {
            VkDescriptorSetAllocateInfo sa{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
            sa.descriptorPool = dpool;
            sa.descriptorSetCount = 1;
            sa.pSetLayouts = &l;
            VkDescriptorSet s = VK_NULL_HANDLE;
            vkAllocateDescriptorSets(d->dev, &sa, &s);
            return s;
        };
        size_t srv0 = srv_heap->get_cpu_descriptor_handle_for_heap_start().ptr;
        for (uint32_t w = 0; w < k_windows; w++) {
            win_sets[w] = alloc(r->sets[1]);
            write_window(win_sets[w], srv0 + size_t(w) * 16 * srv_inc);
        }
        sampler_set = alloc(r->sets[2]);
        VkDescriptorImageInfo si[16];
        VkWriteDescriptorSet sw[16];
        for (uint32_t u = 0; u < 16; u++) {
            // The samplers also come out of the layer's heap, which keeps filtering and addressing
            // equal on both paths.
            si[u] = {gpu_vk::slot_at(smp_heap->get_cpu_descriptor_handle_for_heap_start().ptr + u * smp_inc)->sampler,
                     VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
            sw[u] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            sw[u].dstSet = sampler_set;
            sw[u].dstBinding = u;
            sw[u].descriptorCount = 1;
            sw[u].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            sw[u].pImageInfo = &si[u];
        }
        vkUpdateDescriptorSets(d->dev, 16, sw, 0, nullptr);
        root_set = alloc(r->sets[0]);
        auto* cbr = static_cast<gpu_vk::resource*>(cb);
        // Both bindings describe the first 256 bytes of the buffer. The dynamic offsets given at
        // bind time move each to its block, so this one set serves all draws without being
        // rewritten.
        VkDescriptorBufferInfo bi[2] = {{cbr->buffer, 0, 256}, {cbr->buffer, 0, 256}};
        VkWriteDescriptorSet bw[2];
        for (uint32_t k = 0; k < 2; k++) {
            bw[k] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            bw[k].dstSet = root_set;
            bw[k].dstBinding = k * 2;   // parameters 0 and 2
            bw[k].descriptorCount = 1;
            bw[k].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
            bw[k].pBufferInfo = &bi[k];
        }
        vkUpdateDescriptorSets(d->dev, 2, bw, 0, nullptr);
        // Bring the targets and textures into their layouts once, through the layer.
        allocator->reset();
        list->reset(allocator, nullptr);
        record_layer(1);
        list->close();
        queue->execute_command_lists(1, &list);
        // The submission must finish before setup_distinct resets the same allocator.
        wait();
        return true;
    }

    // distinct: draw i reads window i of the distinct heap, else window i % 10.
    void record_layer(uint32_t draws, bool distinct = false)
    {
        // Expects an open list and leaves it open: the caller resets it before and closes it
        // after. State common to all draws is set once, and only the texture window and the two
        // constant addresses change in the loop.
        gpu_cpu_descriptor_handle rtv = rtv_heap->get_cpu_descriptor_handle_for_heap_start();
        list->om_set_render_targets(1, &rtv, false, nullptr);
        gpu_viewport vp{0, 0, float(k_size), float(k_size), 0, 1};
        gpu_rect sc{0, 0, int32_t(k_size), int32_t(k_size)};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &sc);
        list->set_graphics_root_signature(rs);
        list->set_pipeline_state(pso);
        // The heaps are set before any table, as the table handles below point into them.
        gpu_descriptor_heap* heaps[2] = {distinct ? distinct_heap : srv_heap, smp_heap};
        list->set_descriptor_heaps(2, heaps);
        gpu_gpu_descriptor_handle smp0 = smp_heap->get_gpu_descriptor_handle_for_heap_start();
        for (uint32_t u = 0; u < 16; u++)
            list->set_graphics_root_descriptor_table(3 + u, {smp0.ptr + u * smp_inc});
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        gpu_vertex_buffer_view vbv{vb->get_gpu_virtual_address(), 64 * 1024, 8};
        list->ia_set_vertex_buffers(0, 1, &vbv);
        uint64_t srv0 = (distinct ? distinct_heap : srv_heap)->get_gpu_descriptor_handle_for_heap_start().ptr;
        uint64_t cb0 = cb->get_gpu_virtual_address();
        for (uint32_t i = 0; i < draws; i++) {
            // Draw 23 starts at slot 48 with the shared windows (23 % 10 = 3) and at slot 368 with
            // distinct ones. Distinct mode needs draws to stay within k_draws, the number of
            // windows in that heap.
            list->set_graphics_root_descriptor_table(1, {srv0 + (distinct ? i : i % k_windows) * 16 * srv_inc});
            list->set_graphics_root_constant_buffer_view(0, cb0 + uint64_t(i) * 256);
            // The tint lies k_draws blocks after the offset, so draw 0 reads it 1 MiB into the
            // buffer.
            list->set_graphics_root_constant_buffer_view(2, cb0 + uint64_t(k_draws + i) * 256);
            list->draw_instanced(3, 1, 0, 0);
        }
    }

    // Records and submits the same draws by hand but doesn't wait. The caller must call wait
    // before the next call, because resetting the pool is not allowed while its command buffer is
    // pending.
    void record_direct(bool distinct = false)
    {
        gpu_vk::device_impl* d = vk();
        auto* r = static_cast<gpu_vk::root_signature*>(rs);
        auto* p = static_cast<gpu_vk::pipeline_state*>(pso);
        auto* rtr = static_cast<gpu_vk::resource*>(rt);
        const gpu_vk::descriptor* rtv = gpu_vk::slot_at(rtv_heap->get_cpu_descriptor_handle_for_heap_start().ptr);
        vkResetCommandPool(d->dev, pool, 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(direct, &bi);
        VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        ca.imageView = rtv->view;
        // Uses the layout the layer has on record for the target, since no barrier is recorded
        // here.
        ca.imageLayout = rtr->layouts[0];
        // Earlier contents are loaded rather than cleared, as record_layer issues no clear either.
        ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
        ri.renderArea = {{0, 0}, {k_size, k_size}};
        ri.layerCount = 1;
        ri.colorAttachmentCount = 1;
        ri.pColorAttachments = &ca;
        vkCmdBeginRendering(direct, &ri);
        // The negative height flips y to the Direct3D convention the shaders are written for: clip
        // y = 1 lands on row 0 and y = -1 on row 64.
        VkViewport vp{0, float(k_size), float(k_size), -float(k_size), 0, 1};
        VkRect2D sc{{0, 0}, {k_size, k_size}};
        vkCmdSetViewport(direct, 0, 1, &vp);
        vkCmdSetScissor(direct, 0, 1, &sc);
        // Dynamic state does not carry over from one command buffer to another, so it is set again
        // on each recording.
        vkCmdSetStencilReference(direct, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
        float bf[4] = {1, 1, 1, 1};
        vkCmdSetBlendConstants(direct, bf);
        vkCmdSetPrimitiveTopology(direct, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
        vkCmdBindPipeline(direct, VK_PIPELINE_BIND_POINT_GRAPHICS, p->base);
        VkBuffer vbuf = static_cast<gpu_vk::resource*>(vb)->buffer;
        VkDeviceSize off = 0, size = 64 * 1024, stride = 8;
        vkCmdBindVertexBuffers2(direct, 0, 1, &vbuf, &off, &size, &stride);
        // Samplers are set 2 and are bound once. Rebinding sets 0 and 1 with the same pipeline
        // layout leaves them in place.
        vkCmdBindDescriptorSets(direct, VK_PIPELINE_BIND_POINT_GRAPHICS, r->pipeline_layout, 2, 1, &sampler_set, 0,
                                nullptr);
        for (uint32_t i = 0; i < k_draws; i++) {
            vkCmdBindDescriptorSets(direct, VK_PIPELINE_BIND_POINT_GRAPHICS, r->pipeline_layout, 1, 1,
                                    distinct ? &distinct_sets[i] : &win_sets[i % k_windows], 0, nullptr);
            // Offsets follow binding order, b0 and then b1: draw 1 uses 256 and 1,048,832.
            uint32_t offsets[2] = {i * 256, (k_draws + i) * 256};
            vkCmdBindDescriptorSets(direct, VK_PIPELINE_BIND_POINT_GRAPHICS, r->pipeline_layout, 0, 1, &root_set, 2,
                                    offsets);
            vkCmdDraw(direct, 3, 1, 0, 0);
        }
        vkCmdEndRendering(direct);
        vkEndCommandBuffer(direct);
        d->submit(&direct, 1);
    }
};

// Builds the scene on the first call and remembers the attempt, so a failed setup is not repeated
// and the remaining benchmarks just see ok as false.
scene& the_scene()
{
    static scene s;
    static bool tried = false;
    if (!tried) {
        tried = true;
        s.ok = s.setup();
    }
    return s;
}

void draws_through_layer(benchmark::State& state, bool distinct)
{
    scene& s = the_scene();
    if (!s.ok) {
        state.SkipWithError("no Vulkan device or shader compiler");
        return;
    }
    for (auto _ : state) {
        // The wait that ended the previous iteration, or setup, makes this reset legal.
        s.allocator->reset();
        s.list->reset(s.allocator, nullptr);
        s.record_layer(k_draws, distinct);
        s.list->close();
        s.queue->execute_command_lists(1, &s.list);
        // Timing stops once the submission call has returned, so the layer's translation counts
        // and the GPU's own run time does not.
        state.PauseTiming();
        s.wait();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_draws);
}

void draws_direct(benchmark::State& state, bool distinct)
{
    scene& s = the_scene();
    if (!s.ok) {
        state.SkipWithError("no Vulkan device or shader compiler");
        return;
    }
    for (auto _ : state) {
        // Covers pool reset, recording and submission, the counterpart of the layer's reset,
        // record, close and execute.
        s.record_direct(distinct);
        state.PauseTiming();
        s.wait();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_draws);
}

// Shared windows: each of the 10 comes round 409 or 410 times in a frame, so work done once per
// window can be reused.
void BM_GpuDrawsThroughLayer(benchmark::State& state)
{
    draws_through_layer(state, false);
}
BENCHMARK(BM_GpuDrawsThroughLayer)->Unit(benchmark::kMillisecond);

// The layer's share alone: recording the same draws into the list, without
// translating or submitting them.
void BM_GpuDrawsLayerRecordingOnly(benchmark::State& state)
{
    scene& s = the_scene();
    if (!s.ok) {
        state.SkipWithError("no Vulkan device or shader compiler");
        return;
    }
    // Nothing is handed to the queue, so no fence wait is needed between iterations.
    for (auto _ : state) {
        s.list->reset(s.allocator, nullptr);
        s.record_layer(k_draws);
        s.list->close();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_draws);
}
BENCHMARK(BM_GpuDrawsLayerRecordingOnly)->Unit(benchmark::kMillisecond);

// Baseline for the shared windows, with sets that were written during setup.
void BM_GpuDrawsDirectVulkan(benchmark::State& state)
{
    draws_direct(state, false);
}
BENCHMARK(BM_GpuDrawsDirectVulkan)->Unit(benchmark::kMillisecond);

// Every draw its own descriptor window (the goal: at most 1.5x the baseline below).
void BM_GpuDistinctWindowsThroughLayer(benchmark::State& state)
{
    draws_through_layer(state, true);
}
BENCHMARK(BM_GpuDistinctWindowsThroughLayer)->Unit(benchmark::kMillisecond);

// Baseline for the distinct windows: it binds another prepared set for each draw, and no
// descriptor is written inside the timed loop.
void BM_GpuDistinctWindowsDirectVulkan(benchmark::State& state)
{
    draws_direct(state, true);
}
BENCHMARK(BM_GpuDistinctWindowsDirectVulkan)->Unit(benchmark::kMillisecond);

}  // namespace
