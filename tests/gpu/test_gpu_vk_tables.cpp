// Descriptor tables across executions: a list executed again, or a list
// recorded the same way, reads the heap range as it is at that execution, so
// rewriting the range between two executions (with another view or with the
// same view again) is seen by the next one.
#include "tests/gpu/gpu_vk_fixture.h"

namespace {

// Draws a one-texel texture over a 4x4 target through a descriptor table, copies the target to a
// readback buffer and compares one texel with the expected colour. SetUp builds the pipeline,
// three solid textures and the heaps; view() writes a slot of the shader-visible heap, record()
// puts the draw and the copy into a list, and execute() runs a closed list and returns the colour.
// The lists share one target and one readback buffer, so execute() waits for the queue before
// reading. The tests vary when slots are written relative to recording and execution.
const char* k_vs = R"(
float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0.5, 1.0); }
)";

// The texture is 1x1 and sampled at its centre, so the colour drawn is the bound texel itself and
// tells which view the table held.
const char* k_ps = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
float4 main(float4 pos : SV_Position) : SV_Target0 { return tex.Sample(smp, float2(0.5, 0.5)); }
)";

struct GpuVkTables : gpu_vk_fixture {
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso = nullptr;
    gpu_resource* up = nullptr;
    gpu_resource* rt = nullptr;
    gpu_resource* rb = nullptr;
    gpu_descriptor_heap* srvs = nullptr;
    gpu_descriptor_heap* rtvs = nullptr;
    // Red, green and blue in that order, one texel apiece; an index here identifies the colour a
    // test expects.
    gpu_resource* texels[3] = {};
    // Layout of the target inside rb, from offset 0; record() copies with it and execute() takes
    // its row pitch from it.
    gpu_placed_subresource_footprint fp{};

    // A table of t0 and a static point sampler; one full-target triangle.
    void SetUp() override
    {
        gpu_vk_fixture::SetUp();
        // A return inside the base SetUp leaves only that function, so a missing device has to be
        // caught here before the calls below use it.
        if (!device)
            return;
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* ps = compile(k_ps, "ps_5_0");
        ASSERT_TRUE(vs && ps);
        gpu_descriptor_range srv{gpu_descriptor_range_type_srv, 1, 0, 0, gpu_descriptor_range_offset_append};
        gpu_root_parameter p[1];
        p[0].descriptor_table = {1, &srv};
        p[0].shader_visibility = gpu_shader_visibility_pixel;
        gpu_static_sampler_desc s;
        s.filter = gpu_filter_min_mag_mip_point;
        s.shader_visibility = gpu_shader_visibility_pixel;
        gpu_root_signature_desc d{1, p, 1, &s, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob* blob = nullptr;
        // Under Direct3D 12's version 1.0 rules table descriptors are volatile: a slot may be
        // rewritten after the list is recorded, as long as that happens before it executes. The
        // first test depends on this.
        ASSERT_EQ(gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
        own(blob);
        ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
        own(rs);
        gpu_input_element_desc pos{"POSITION", 0, gpu_format_r32g32_float, 0, 0,
                                   gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.input_layout = {&pos, 1};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        ASSERT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok);
        own(pso);

        // One upload buffer serves both uses: texel data at 0, 512 and 1024, vertices at 2048. It
        // is also the vertex buffer of later draws, so it must outlive the uploads.
        up = buffer(gpu_heap_type_upload, 4096, gpu_state_generic_read);
        uint8_t* u = nullptr;
        ASSERT_EQ(up->map(0, nullptr, reinterpret_cast<void**>(&u)), gpu_ok);
        // In clip space this triangle reaches 3 on both axes, so it contains the whole -1 to 1
        // square and covers the target without a second triangle.
        const float tri[6] = {-1, -1, -1, 3, 3, -1};
        memcpy(u + 2048, tri, sizeof tri);
        // Little-endian RGBA8 words: 0xFF0000FF is stored as bytes FF 00 00 FF, which is opaque
        // red.
        const uint32_t colours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
        for (int i = 0; i < 3; i++) {
            texels[i] = texture(1, 1, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
            memcpy(u + 512 * i, &colours[i], 4);
            gpu_placed_subresource_footprint tf;
            // The base offset must match the memcpy above; steps of 512 meet Direct3D 12's
            // placement alignment for texture data in buffers.
            device->get_copyable_footprints(texels[i]->get_desc(), 0, 1, 512 * i, &tf, nullptr, nullptr, nullptr);
            gpu_texture_copy_location dst{texels[i], gpu_texture_copy_type_subresource_index, {}, 0};
            gpu_texture_copy_location src{up, gpu_texture_copy_type_placed_footprint, tf, 0};
            list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
            barrier(list, texels[i], gpu_state_copy_dest, gpu_state_pixel_shader_resource);
        }
        rt = texture(4, 4, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                     gpu_state_render_target);
        rtvs = heap(gpu_descriptor_heap_type_rtv, 1, false);
        device->create_render_target_view(rt, nullptr, rtvs->get_cpu_descriptor_handle_for_heap_start());
        srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 4, true);
        uint64_t total = 0;
        device->get_copyable_footprints(rt->get_desc(), 0, 1, 0, &fp, nullptr, nullptr, &total);
        rb = buffer(gpu_heap_type_readback, total, gpu_state_copy_dest);
        // Runs the uploads now, so that the list a test records holds only its own draw. Otherwise
        // the first test, which executes one list repeatedly, would replay the copies and the
        // transitions out of copy_dest.
        run_list();
    }

    void view(uint32_t slot, gpu_resource* t)
    {
        // The format is spelled out because t may be null, and a null view has no resource to take
        // it from.
        gpu_shader_resource_view_desc sd;
        sd.format = gpu_format_r8g8b8a8_unorm;
        uint32_t inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        device->create_shader_resource_view(t, &sd, {srvs->get_cpu_descriptor_handle_for_heap_start().ptr + slot * inc});
    }

    // Records into l: one triangle over the target, sampling the table at slot,
    // then the target copied into the readback buffer.
    void record(gpu_command_list* l, uint32_t slot)
    {
        // The target is not cleared: the triangle overwrites all 16 texels, so a result does not
        // depend on the draw before it.
        gpu_cpu_descriptor_handle rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
        l->om_set_render_targets(1, &rtv, false, nullptr);
        gpu_viewport vp{0, 0, 4, 4, 0, 1};
        gpu_rect sc{0, 0, 4, 4};
        l->rs_set_viewports(1, &vp);
        l->rs_set_scissor_rects(1, &sc);
        l->set_graphics_root_signature(rs);
        l->set_pipeline_state(pso);
        l->set_descriptor_heaps(1, &srvs);
        uint32_t inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        // Only the table's address is recorded, not the views behind it. The slot is scaled by the
        // same increment view() uses, so both name the same descriptor.
        l->set_graphics_root_descriptor_table(0, {srvs->get_gpu_descriptor_handle_for_heap_start().ptr + slot * inc});
        l->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        // 24 bytes at a stride of 8 are exactly the three float2 vertices SetUp wrote at 2048.
        gpu_vertex_buffer_view vbv{up->get_gpu_virtual_address() + 2048, 24, 8};
        l->ia_set_vertex_buffers(0, 1, &vbv);
        l->draw_instanced(3, 1, 0, 0);
        record_copy_out(l, rt, rb, fp);
    }

    // Executes a closed list, waits, and answers the texel the draw wrote.
    uint32_t execute(gpu_command_list* l)
    {
        queue->execute_command_lists(1, &l);
        wait_idle();
        // One row down plus 4 bytes is texel (1, 1), inside the target rather than on its edge.
        return word_at(rb, fp.footprint.row_pitch + 4);
    }
};

TEST_F(GpuVkTables, ARangeRewrittenBetweenExecutionsIsReadAsItIsAtEachExecution)
{
    ASSERT_TRUE(rs && pso && rb);
    view(1, texels[0]);
    // Recorded and closed once, then executed unchanged in the loop and again near the end, so a
    // change of colour can come only from the slot.
    record(list, 1);
    ASSERT_EQ(list->close(), gpu_ok);
    struct step {
        int texture;   // written into slot 1 before the execution; -1: left as it is
        uint32_t seen;
        const char* why;
    } steps[] = {
        {-1, 0xFF0000FFu, "the view written before recording"},
        {1, 0xFF00FF00u, "the same list again after the slot was rewritten"},
        {1, 0xFF00FF00u, "the same view written again"},
        {-1, 0xFF00FF00u, "nothing written in between"},
        {2, 0xFFFF0000u, "another view"},
        {0, 0xFF0000FFu, "the first view back"},
    };
    // Slot 1 starts red, then goes green, green again, stays green, turns blue and returns to red.
    // The repeated and skipped writes check that an unchanged range still draws correctly.
    for (const step& s : steps) {
        if (s.texture >= 0)
            view(1, texels[s.texture]);
        EXPECT_EQ(execute(list), s.seen) << s.why;
    }
    // A second list recorded the same way, over the same range, after another rewrite.
    gpu_command_allocator* a2 = nullptr;
    // The first list's commands still live in the fixture's allocator and are executed again
    // below, so the second list gets its own.
    ASSERT_EQ(device->create_command_allocator(gpu_command_list_type_direct, &a2), gpu_ok);
    own(a2);
    gpu_command_list* l2 = nullptr;
    ASSERT_EQ(device->create_command_list(0, gpu_command_list_type_direct, a2, nullptr, &l2), gpu_ok);
    own(l2);
    // Slot 1 holds red at this point and becomes blue before execution; a red result would mean
    // the view was captured while recording.
    record(l2, 1);
    ASSERT_EQ(l2->close(), gpu_ok);
    view(1, texels[2]);
    EXPECT_EQ(execute(l2), 0xFFFF0000u) << "a new list over the rewritten range";
    view(1, texels[1]);
    EXPECT_EQ(execute(list), 0xFF00FF00u) << "the first list again";
    // A null view reads zeros.
    view(1, nullptr);
    // Alpha is zero too, as the shader returns the sample unchanged.
    EXPECT_EQ(execute(l2), 0x00000000u) << "a null view";
}

TEST_F(GpuVkTables, ViewsCopiedFromACpuHeapAreDrawnFromTheirNewSlots)
{
    ASSERT_TRUE(rs && pso && rb);
    // Not shader-visible: these views can only be copied from, and reach a draw once they are in
    // srvs.
    gpu_descriptor_heap* cpu = heap(gpu_descriptor_heap_type_cbv_srv_uav, 3, false);
    uint32_t inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
    auto cpu_at = [&](uint32_t slot) {
        return gpu_cpu_descriptor_handle{cpu->get_cpu_descriptor_handle_for_heap_start().ptr + slot * inc};
    };
    auto cpu_view = [&](uint32_t slot, gpu_resource* t) {
        gpu_shader_resource_view_desc sd;
        sd.format = gpu_format_r8g8b8a8_unorm;
        device->create_shader_resource_view(t, &sd, cpu_at(slot));
    };
    for (uint32_t i = 0; i < 3; i++)
        cpu_view(i, texels[i]);
    auto draw_slot = [&](uint32_t slot) {
        record(list, slot);
        EXPECT_EQ(list->close(), gpu_ok);
        uint32_t seen = execute(list);
        // execute() has waited for the queue, so the allocator's memory is no longer in use; it is
        // reset before the list, which then records into it again and is left open for the next
        // call.
        EXPECT_EQ(allocator->reset(), gpu_ok);
        EXPECT_EQ(list->reset(allocator, nullptr), gpu_ok);
        return seen;
    };
    const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u;
    // One destination range of three from three single sources, out of order.
    gpu_cpu_descriptor_handle dst = {srvs->get_cpu_descriptor_handle_for_heap_start().ptr + inc};
    gpu_cpu_descriptor_handle src[3] = {cpu_at(2), cpu_at(0), cpu_at(1)};
    const uint32_t three = 3;
    // Null source sizes mean one descriptor per source range. Sources 2, 0 and 1 fill slots 1, 2
    // and 3, giving blue, red and green.
    device->copy_descriptors(1, &dst, &three, 3, src, nullptr, gpu_descriptor_heap_type_cbv_srv_uav);
    EXPECT_EQ(draw_slot(1), blue);
    EXPECT_EQ(draw_slot(2), red);
    EXPECT_EQ(draw_slot(3), green);
    // The copy is a value: the source rewritten later leaves it as it was.
    cpu_view(2, texels[0]);
    EXPECT_EQ(draw_slot(1), blue);
    // Copies CPU slots 1 and 2 over slots 1 and 2: green, then the red just written into CPU slot
    // 2. Slot 3 keeps its green from the first copy.
    device->copy_descriptors_simple(2, dst, cpu_at(1), gpu_descriptor_heap_type_cbv_srv_uav);
    EXPECT_EQ(draw_slot(1), green);
    EXPECT_EQ(draw_slot(2), red);
    EXPECT_EQ(draw_slot(3), green) << "past the simple copy's two";
}

}  // namespace
