// Descriptor sets the Vulkan executor keeps from one execution to the next:
// a table whose heap still holds the same views is not written again, and
// every change between executions (a view rewritten, its resource released,
// a new root signature over the same table) draws what the heap holds now.
#include "runtime/host/gpu/gpu_vk_probe.h"
#include "tests/gpu/gpu_vk_fixture.h"

namespace {

const char* k_vs = R"(
float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0.5, 1.0); }
)";
// One view: its texel plus a quarter of red, so a null view reads 0xFF000040.
const char* k_ps_one = R"(
Texture2D t0 : register(t0);
float4 main(float4 pos : SV_Position) : SV_Target0 { return t0.Load(int3(0, 0, 0)) + float4(0.25, 0, 0, 1); }
)";
// Two views of one table: the second's texel in blue.
const char* k_ps_two = R"(
Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
float4 main(float4 pos : SV_Position) : SV_Target0 {
    return float4(t0.Load(int3(0, 0, 0)).rg, t1.Load(int3(0, 0, 0)).b, 1);
}
)";

// The low byte is red and the high byte alpha. The one-view shader adds 0.25 to red, and 0.25 *
// 255 = 63.75 rounds to 0x40. Red is already full and clamps, so k_red | 0x40 is still k_red,
// while green becomes 0xFF00FF40. In both cases OR gives the same result as the addition.
constexpr uint32_t k_red = 0xFF0000FFu, k_green = 0xFF00FF00u, k_blue = 0xFFFF0000u;

// The tests share one target, one view heap and one vertex buffer, and vary what the heap's slots
// hold and which root signature reads them. draw() is a full round trip ending in a fresh list, so
// each call is one execution, the unit in which the tests count set writes.
struct GpuVkDescriptorSets : gpu_vk_fixture {
    gpu_resource* target = nullptr;
    gpu_descriptor_heap* rtvs = nullptr;
    gpu_descriptor_heap* srvs = nullptr;
    gpu_resource* vb = nullptr;
    gpu_resource* upload = nullptr;
    gpu_resource* readback = nullptr;
    gpu_cpu_descriptor_handle rtv{};
    uint32_t srv_inc = 0;

    void SetUp() override
    {
        gpu_vk_fixture::SetUp();
        // Nothing below can be created without a device. The members then keep their null
        // defaults.
        if (!device)
            return;
        target = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                         gpu_state_render_target);
        rtvs = heap(gpu_descriptor_heap_type_rtv, 1, false);
        rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
        device->create_render_target_view(target, nullptr, rtv);
        // Room for eight views, of which the tests fill slots 0 and 1. The draws bind this heap,
        // and the tests rewrite its slots between executions.
        srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 8, true);
        // The distance between neighbouring descriptors comes from the device. slot() and draw()
        // both step by it, so the CPU handle written and the GPU handle bound refer to the same
        // entry.
        srv_inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        vb = buffer(gpu_heap_type_upload, 256, gpu_state_generic_read);
        float* v = nullptr;
        vb->map(0, nullptr, reinterpret_cast<void**>(&v));
        // A single triangle reaching past the clip square to (-1, 3) and (3, -1), so texel (0, 0),
        // the one read back, is covered.
        const float tri[6] = {-1, -1, -1, 3, 3, -1};
        memcpy(v, tri, sizeof tri);
        upload = buffer(gpu_heap_type_upload, 4096, gpu_state_generic_read);
        readback = buffer(gpu_heap_type_readback, 4096, gpu_state_copy_dest);
    }

    // A root signature of one table of `views` views and its pipeline.
    void make_pipeline(uint32_t views, gpu_root_signature** rs, gpu_pipeline_state** pso, bool keep = true)
    {
        // One view selects the single-texture shader and other counts the two-texture one, so
        // `views` is meant to be 1 or 2. A failed ASSERT returns from this function alone, not
        // from the test, which is why callers check both pointers afterwards.
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* ps = compile(views == 1 ? k_ps_one : k_ps_two, "ps_5_0");
        ASSERT_TRUE(vs && ps);
        // The range covers t0 up to t(views - 1). With two views the table reads the slot it
        // starts at and the one after it.
        gpu_descriptor_range srv{gpu_descriptor_range_type_srv, views, 0, 0, gpu_descriptor_range_offset_append};
        gpu_root_parameter p[1];
        p[0].descriptor_table = {1, &srv};
        p[0].shader_visibility = gpu_shader_visibility_pixel;
        gpu_root_signature_desc rd{1, p, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob* blob = nullptr;
        ASSERT_EQ(gpu_serialize_root_signature(rd, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
        own(blob);
        ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), rs), gpu_ok);
        gpu_input_element_desc pos{
            "POSITION", 0, gpu_format_r32g32_float, 0, 0, gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = *rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.input_layout = {&pos, 1};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        ASSERT_EQ(device->create_graphics_pipeline_state(pd, pso), gpu_ok);
        // With `keep` false nothing is handed to own(), and the caller has to release both
        // objects, pipeline and signature.
        if (keep) {
            own(*rs);
            own(*pso);
        }
    }

    // A 1x1 texture holding one texel, copied in through the list that runs next.
    gpu_resource* one_texel(uint32_t rgba, uint64_t at, bool keep = true)
    {
        // The texture is created directly here so that `keep` can decide whether own() gets it.
        // With `keep` false the caller holds the reference and can release it in the middle of a
        // test.
        gpu_heap_properties hp{gpu_heap_type_default};
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = d.height = 1;
        d.format = gpu_format_r8g8b8a8_unorm;
        gpu_resource* t = nullptr;
        EXPECT_EQ(device->create_committed_resource(hp, 0, d, gpu_state_copy_dest, nullptr, &t), gpu_ok);
        uint8_t* u = nullptr;
        upload->map(0, nullptr, reinterpret_cast<void**>(&u));
        // The GPU reads these bytes only when the list executes. Two texels uploaded by the same
        // list therefore need different values of `at`, and the tests use 0 and 512. Placed
        // footprints also need offsets that are multiples of 512.
        memcpy(u + at, &rgba, 4);
        gpu_placed_subresource_footprint fp;
        // Passing `at` as the base offset makes the footprint point at the bytes just written. The
        // two must agree, or the copy would fetch another part of the buffer.
        device->get_copyable_footprints(t->get_desc(), 0, 1, at, &fp, nullptr, nullptr, nullptr);
        gpu_texture_copy_location dst{t, gpu_texture_copy_type_subresource_index, {}, 0};
        gpu_texture_copy_location src{upload, gpu_texture_copy_type_placed_footprint, fp, 0};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        // The pixel shader loads from the texture, so it has to leave the copy state before the
        // first draw that uses it.
        barrier(list, t, gpu_state_copy_dest, gpu_state_pixel_shader_resource);
        return keep ? own(t) : t;
    }

    gpu_cpu_descriptor_handle slot(uint32_t i)
    {
        return {srvs->get_cpu_descriptor_handle_for_heap_start().ptr + i * srv_inc};
    }

    // Records one draw through the table at `first`, copies texel (0, 0) out,
    // executes, waits and resets; the texel drawn.
    uint32_t draw(gpu_root_signature* rs, gpu_pipeline_state* pso, uint32_t first = 0)
    {
        // Opaque black reads back as 0xFF000000, whereas a draw through a null view gives
        // 0xFF000040. Clearing first thus tells a draw that never happened from one that read
        // zero.
        const float black[4] = {0, 0, 0, 1};
        list->clear_render_target_view(rtv, black, 0, nullptr);
        list->om_set_render_targets(1, &rtv, false, nullptr);
        gpu_viewport vp{0, 0, 8, 8, 0, 1};
        gpu_rect sc{0, 0, 8, 8};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &sc);
        list->set_graphics_root_signature(rs);
        list->set_pipeline_state(pso);
        list->set_descriptor_heaps(1, &srvs);
        // The table starts `first` slots into the heap, stepping by the same increment as slot().
        // Nothing is read from the slots while recording.
        list->set_graphics_root_descriptor_table(
            0, {srvs->get_gpu_descriptor_handle_for_heap_start().ptr + uint64_t(first) * srv_inc});
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        // The view spans the whole 256-byte buffer at 8 bytes a vertex, but the draw uses only the
        // first three vertices.
        gpu_vertex_buffer_view vbv{vb->get_gpu_virtual_address(), 256, 8};
        list->ia_set_vertex_buffers(0, 1, &vbv);
        list->draw_instanced(3, 1, 0, 0);
        gpu_placed_subresource_footprint fp;
        device->get_copyable_footprints(target->get_desc(), 0, 1, 0, &fp, nullptr, nullptr, nullptr);
        record_copy_out(list, target, readback, fp);
        // The readback buffer holds the new texel only once the execution has finished, so the
        // word must be read after this call.
        run_list();
        return word_at(readback);
    }

    // Returns the stored messages and then empties the store. A message that a test expects would
    // otherwise still be there when the fixture looks for unexpected ones, and a loop could not
    // tell a new message from an earlier one.
    std::string take_errors()
    {
        std::string e = validation_errors();
        if (info)
            info->clear_stored_messages();
        return e;
    }
};

// Runs a series of executions over one table and checks two things for each: the texel drawn,
// which shows that the heap's present content was used, and the growth of the write counter, which
// shows whether the kept set was reused.
TEST_F(GpuVkDescriptorSets, EachExecutionDrawsWhatTheHeapHoldsThenAndWritesOnlyChangedTables)
{
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso = nullptr;
    make_pipeline(1, &rs, &pso);
    ASSERT_TRUE(rs && pso);
    gpu_resource* red = one_texel(k_red, 0);
    gpu_resource* green = one_texel(k_green, 512);
    // The uploads run before the steps begin, so the first counted execution contains just the
    // draw.
    run_list();

    // Each step: what slot 0 is given before the execution (null: left alone),
    // the texel drawn, and how many sets the execution writes.
    struct step {
        // The last two steps separate a changed slot from a touched one. Going from green to red
        // costs a write, but storing red over red costs none, so what counts is the view held and
        // not the act of writing it.
        gpu_resource* view;
        uint32_t texel;
        uint64_t writes;
        const char* what;
    } steps[] = {
        {red, k_red, 1, "first execution: the table's set is written"},
        {nullptr, k_red, 0, "heap unchanged: the kept set serves"},
        {nullptr, k_red, 0, "again"},
        {green, k_green, 1, "the view rewritten: the set follows it"},
        {nullptr, k_green, 0, "kept again"},
        {red, k_red, 1, "rewritten back"},
        {red, k_red, 0, "rewritten with the same view: nothing to write"},
    };
    for (const step& s : steps) {
        if (s.view)
            device->create_shader_resource_view(s.view, nullptr, slot(0));
        // The counter is global and keeps growing across tests, so only the difference around one
        // draw() has meaning.
        const uint64_t before = g_gpu_vk_probe.descriptor_set_writes.load();
        EXPECT_EQ(draw(rs, pso), s.texel | 0x40u) << s.what;
        EXPECT_EQ(g_gpu_vk_probe.descriptor_set_writes.load() - before, s.writes) << s.what;
    }
}

TEST_F(GpuVkDescriptorSets, AViewWhoseResourceWasReleasedSinceTheLastExecutionReadsZero)
{
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso = nullptr;
    make_pipeline(1, &rs, &pso);
    ASSERT_TRUE(rs && pso);
    // The reference stays with the test, because it has to give it up between two executions.
    gpu_resource* green = one_texel(k_green, 0, false);
    run_list();
    device->create_shader_resource_view(green, nullptr, slot(0));
    EXPECT_EQ(draw(rs, pso), k_green | 0x40u);
    // The second draw repeats the first with nothing changed, so a kept set is in use when the
    // resource goes away.
    EXPECT_EQ(draw(rs, pso), k_green | 0x40u);
    // draw() has waited for the GPU, so no execution is still using the texture. Slot 0 is
    // deliberately left as it is and goes on describing the released resource.
    green->release();
    // Every later execution reads zero and reports the stale view.
    for (int i = 0; i < 2; i++) {
        // A zero texel plus (0.25, 0, 0, 1) gives 0xFF000040, so the draw still happens and just
        // sees an empty texture. Going round twice shows that the result holds beyond the first
        // execution after the release.
        EXPECT_EQ(draw(rs, pso), 0xFF000040u) << "execution " << i;
        if (info) {
            // Since take_errors() empties the store, the second round passes only if that
            // execution reports the stale view itself.
            EXPECT_NE(take_errors().find("released resource"), std::string::npos) << "execution " << i;
        }
    }
}

// The heap is filled once and does not change during the rounds. Only the shape of the table laid
// over it alternates, so a set kept for one shape and used for the other would show in the texel.
TEST_F(GpuVkDescriptorSets, ANewRootSignatureOverTheSameTableGetsASetOfItsOwnShape)
{
    gpu_resource* red = one_texel(k_red, 0);
    gpu_resource* blue = one_texel(k_blue, 512);
    run_list();
    device->create_shader_resource_view(red, nullptr, slot(0));
    device->create_shader_resource_view(blue, nullptr, slot(1));
    // Signatures made and freed in turn, so a new one may take a freed one's
    // address: a table of one view, then of two, then of one again.
    struct round {
        // With two views the shader takes red and green from slot 0 (0xFF, 0x00) and blue from
        // slot 1 (0xFF) with alpha 1, giving 0xFFFF00FF. With one view only slot 0 counts, giving
        // k_red.
        uint32_t views;
        uint32_t texel;
    } rounds[] = {{1, k_red | 0x40u}, {2, 0xFFFF00FFu}, {1, k_red | 0x40u}, {2, 0xFFFF00FFu}};
    for (const round& r : rounds) {
        gpu_root_signature* rs = nullptr;
        gpu_pipeline_state* pso = nullptr;
        make_pipeline(r.views, &rs, &pso, false);
        ASSERT_TRUE(rs && pso);
        EXPECT_EQ(draw(rs, pso), r.texel) << r.views << " views";
        // Both objects were made with `keep` false, so they are released here in each round, after
        // draw() has waited for the execution that used them.
        pso->release();
        rs->release();
    }
}

TEST_F(GpuVkDescriptorSets, TwoExecutionsBeforeAResetEachDrawTheirOwnView)
{
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso = nullptr;
    make_pipeline(1, &rs, &pso);
    ASSERT_TRUE(rs && pso);
    gpu_resource* red = one_texel(k_red, 0);
    gpu_resource* green = one_texel(k_green, 512);
    run_list();
    // Each list copies its result into a buffer of its own. With a shared one the second copy
    // would overwrite the first before either could be read.
    gpu_resource* rb2 = buffer(gpu_heap_type_readback, 4096, gpu_state_copy_dest);
    // Two lists of one allocator in flight at once: the second finds the
    // first's set while the first may not have run yet, so it must not
    // rewrite it.
    gpu_command_list* second = nullptr;
    ASSERT_EQ(device->create_command_list(0, gpu_command_list_type_direct, allocator, nullptr, &second), gpu_ok);
    own(second);
    // Records the same commands as draw() but stops at close(), so that submission can be timed
    // separately. Both lists bind the table at slot 0 and draw into the same target, and differ
    // only in the buffer they copy to.
    auto record = [&](gpu_command_list* l, gpu_resource* out) {
        const float black[4] = {0, 0, 0, 1};
        l->clear_render_target_view(rtv, black, 0, nullptr);
        l->om_set_render_targets(1, &rtv, false, nullptr);
        gpu_viewport vp{0, 0, 8, 8, 0, 1};
        gpu_rect sc{0, 0, 8, 8};
        l->rs_set_viewports(1, &vp);
        l->rs_set_scissor_rects(1, &sc);
        l->set_graphics_root_signature(rs);
        l->set_pipeline_state(pso);
        l->set_descriptor_heaps(1, &srvs);
        l->set_graphics_root_descriptor_table(0, srvs->get_gpu_descriptor_handle_for_heap_start());
        l->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        gpu_vertex_buffer_view vbv{vb->get_gpu_virtual_address(), 256, 8};
        l->ia_set_vertex_buffers(0, 1, &vbv);
        l->draw_instanced(3, 1, 0, 0);
        gpu_placed_subresource_footprint fp;
        device->get_copyable_footprints(target->get_desc(), 0, 1, 0, &fp, nullptr, nullptr, nullptr);
        record_copy_out(l, target, out, fp);
        ASSERT_EQ(l->close(), gpu_ok);
    };
    // Both lists are recorded before slot 0 is given either view, so the colours can come only
    // from what the heap holds at each submission.
    record(list, readback);
    record(second, rb2);
    device->create_shader_resource_view(red, nullptr, slot(0));
    queue->execute_command_lists(1, &list);
    // The slot changes right after the first submission with no wait in between. The first list
    // must still draw red, even if the GPU has yet to start on it.
    device->create_shader_resource_view(green, nullptr, slot(0));
    // Sampled after the first submission, so the difference below counts the second list's writes
    // alone.
    const uint64_t before = g_gpu_vk_probe.descriptor_set_writes.load();
    queue->execute_command_lists(1, &second);
    EXPECT_EQ(g_gpu_vk_probe.descriptor_set_writes.load() - before, 1u) << "a new set for the second list";
    // One wait covers both submissions, and neither buffer may be read before it.
    wait_idle();
    EXPECT_EQ(word_at(readback), k_red | 0x40u);
    EXPECT_EQ(word_at(rb2), k_green | 0x40u);
    // The allocator's memory may be reset only when the GPU has finished with the lists recorded
    // from it. The fixture's list is then reopened on it, as run_list() would have left it, while
    // the second list stays closed.
    ASSERT_EQ(allocator->reset(), gpu_ok);
    ASSERT_EQ(list->reset(allocator, nullptr), gpu_ok);
}

}  // namespace
