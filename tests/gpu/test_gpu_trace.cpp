/*
 * Tests the GPU layer on its trace executor, which logs calls, reports misuse as error text and
 * carries out clears and copies in memory the CPU can read. The TraceGpu fixture opens a device, a
 * queue and a command list; a test records on the list, submit() runs it, and the test then
 * inspects the error log, the call log or the resulting bytes. Resource states are checked when a
 * list runs, so assertions about them come after submission. Logs belong to the device and keep
 * growing, so table-driven tests clear the errors between cases. Further fixtures cover descriptor
 * copies and creation calls that are told to fail. The executor is chosen by a global call, which
 * is why the fixtures put vulkan back at the end.
 */
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_event.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/x_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// As a barrier's subresource this moves the whole resource in one transition; call descriptions
// print it as sub=all.
constexpr uint32_t ALL = gpu_resource_barrier_all_subresources;

// Holds one open command list for the whole test: SetUp leaves it recording and submit() reopens
// it, so a test may record at any point. Resources made through texture() and buffer() belong to
// the fixture and must not be released by the test.
class TraceGpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The choice takes no device argument, so it has to precede gpu_create_device; the
        // assertion two lines down confirms that a trace device came out.
        gpu_set_executor(gpu_executor::trace);
        // A failed ASSERT leaves SetUp at once and googletest then skips the test body but still
        // runs TearDown, which is why TearDown tolerates null members.
        ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev), gpu_ok);
        ASSERT_TRUE(gpu_trace_is_device(dev));
        ASSERT_EQ(dev->create_command_queue({}, &queue), gpu_ok);
        ASSERT_EQ(dev->create_command_allocator(gpu_command_list_type_direct, &alloc), gpu_ok);
        ASSERT_EQ(dev->create_command_list(0, gpu_command_list_type_direct, alloc, nullptr, &list), gpu_ok);
        // Eight render-target slots are shared by a whole test. rtv() does not check its index
        // against this number.
        ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_rtv, 8}, &rtv_heap), gpu_ok);
        ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_dsv, 2}, &dsv_heap), gpu_ok);
    }
    void TearDown() override
    {
        // Resources go before the device that made them. The entries need no null check because
        // the helpers store just the successful creations.
        for (gpu_resource* r : owned)
            r->release();
        // The device comes last, after the objects created from it. The list type is spelled out
        // because the pointers have different static types and a bare braced list would not deduce
        // a common one.
        for (gpu_object* o : std::initializer_list<gpu_object*>{rtv_heap, dsv_heap, list, alloc, queue, dev})
            if (o)
                o->release();
        // Leaves the process on the vulkan executor, so that a later test which selects nothing
        // does not inherit the trace one.
        gpu_set_executor(gpu_executor::vulkan);
    }

    // Makes a 2D texture in the given starting state. A failure is recorded with EXPECT and yields
    // null, so the test goes on unless it checks. Passing 0 for mips asks for the full chain:
    // 16x12 then gets the five levels 16x12, 8x6, 4x3, 2x1 and 1x1.
    gpu_resource* texture(uint32_t w, uint32_t h, gpu_format f, uint16_t mips = 1, uint16_t slices = 1,
                          gpu_resource_flags flags = 0, gpu_resource_states state = gpu_state_copy_dest)
    {
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = w;
        d.height = h;
        d.mip_levels = mips;
        d.depth_or_array_size = slices;
        d.format = f;
        d.flags = flags;
        gpu_resource* r = nullptr;
        EXPECT_EQ(dev->create_committed_resource({gpu_heap_type_default}, 0, d, state, nullptr, &r), gpu_ok);
        if (r)
            owned.push_back(r);
        return r;
    }
    // Makes a buffer owned by the fixture; like texture() it returns null after a recorded
    // failure.
    gpu_resource* buffer(gpu_heap_type heap, uint64_t size, gpu_resource_states state)
    {
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        // A buffer's size in bytes travels in the width field.
        d.width = size;
        // Direct3D 12, whose model this interface follows, requires the row-major layout for
        // buffers.
        d.layout = gpu_texture_layout_row_major;
        gpu_resource* r = nullptr;
        EXPECT_EQ(dev->create_committed_resource({heap}, 0, d, state, nullptr, &r), gpu_ok);
        if (r)
            owned.push_back(r);
        return r;
    }
    // Upload memory starts in generic-read and readback memory in copy-dest, the states Direct3D
    // 12 prescribes for those heaps. That already suits their use as copy source and copy
    // destination, so no test here records a barrier on them.
    gpu_resource* upload(uint64_t size) { return buffer(gpu_heap_type_upload, size, gpu_state_generic_read); }
    gpu_resource* readback(uint64_t size) { return buffer(gpu_heap_type_readback, size, gpu_state_copy_dest); }

    // Writes a default view of r into the given slot and returns its handle. Using the same index
    // again overwrites the earlier view; the index must stay below the heap's 8.
    gpu_cpu_descriptor_handle rtv(gpu_resource* r, uint32_t index)
    {
        gpu_cpu_descriptor_handle h = rtv_heap->get_cpu_descriptor_handle_for_heap_start();
        // Handles advance in bytes, so the slot number is scaled by the device's increment.
        h.ptr += size_t(index) * dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
        dev->create_render_target_view(r, nullptr, h);
        return h;
    }
    // Writes slot 0 on each call and fixes the view format at D24S8, so it suits the 24-bit depth
    // textures; the 32-bit depth test builds its own view.
    gpu_cpu_descriptor_handle dsv(gpu_resource* r)
    {
        gpu_cpu_descriptor_handle h = dsv_heap->get_cpu_descriptor_handle_for_heap_start();
        gpu_depth_stencil_view_desc d;
        d.format = gpu_format_d24_unorm_s8_uint;
        dev->create_depth_stencil_view(r, &d, h);
        return h;
    }

    // Records one transition and checks nothing about the tracked state yet; a wrong before-state
    // is reported when the list is executed.
    void barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after, uint32_t sub = ALL)
    {
        gpu_resource_barrier b;
        b.transition = {r, sub, before, after};
        list->resource_barrier(1, &b);
    }

    // Closes, executes and reopens the list, as a frame does.
    void submit()
    {
        EXPECT_EQ(list->close(), gpu_ok);
        gpu_command_list* lists[] = {list};
        // There is no fence wait here. read_back() maps its buffer straight after submit() and
        // expects finished bytes, so the trace queue must have done the work by the time this call
        // returns.
        queue->execute_command_lists(1, lists);
        // The allocator can be reset only while no list is recording on it, hence after close()
        // and before the list's own reset. The lifecycle test below shows the other order failing.
        EXPECT_EQ(alloc->reset(), gpu_ok);
        EXPECT_EQ(list->reset(alloc, nullptr), gpu_ok);
    }

    // Asks for the layout of a single subresource from base 0, so its offset comes out as 0
    // whichever subresource is named. When total is given it receives the bytes a buffer needs.
    gpu_placed_subresource_footprint footprint(gpu_resource* tex, uint32_t sub, uint64_t* total = nullptr)
    {
        gpu_placed_subresource_footprint f;
        dev->get_copyable_footprints(tex->get_desc(), sub, 1, 0, &f, nullptr, nullptr, total);
        return f;
    }

    // Copies one subresource into a fresh readback buffer (the list is submitted).
    std::vector<uint8_t> read_back(gpu_resource* tex, uint32_t sub, gpu_placed_subresource_footprint* fp)
    {
        // The texture must already be in a state that allows copying from it, normally
        // copy-source, because the copy is checked on submission. Commands recorded earlier run in
        // the same submission, ahead of the copy.
        uint64_t total = 0;
        *fp = footprint(tex, sub, &total);
        gpu_resource* rb = readback(total);
        gpu_texture_copy_location dst, src;
        dst.resource = rb;
        dst.type = gpu_texture_copy_type_placed_footprint;
        dst.placed_footprint = *fp;
        src.resource = tex;
        src.subresource_index = sub;
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        submit();
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), gpu_ok);
        // The bytes are copied out while the buffer is still mapped, since the pointer is valid
        // only until unmap. The buffer itself stays alive until TearDown.
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + total);
        rb->unmap(0, nullptr);
        return bytes;
    }

    // Copies the device's error log as it stands. It holds the errors of all earlier steps too,
    // unless gpu_trace_clear_errors was called in between.
    std::vector<std::string> errors()
    {
        std::vector<std::string> e;
        for (uint32_t i = 0; i < gpu_trace_error_count(dev); ++i)
            e.push_back(gpu_trace_error_at(dev, i));
        return e;
    }
    // Joins the log for failure messages. Streamed after an assertion, it is built just when that
    // assertion fails.
    std::string error_text()
    {
        std::string s;
        for (const std::string& e : errors())
            s += e + "\n";
        return s;
    }
    // Describes the calls made on the fixture's list, in recorded order.
    std::vector<std::string> list_calls()
    {
        std::vector<std::string> out;
        uint32_t list_id = gpu_trace_id(list);
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
            gpu_trace_call c = gpu_trace_call_at(dev, i);
            // The log is shared by all objects of the device, so calls on the device, the queue or
            // other lists are filtered out by object id.
            if (c.object != list_id)
                continue;
            char buf[256];
            gpu_trace_describe(dev, c, buf, sizeof buf);
            out.push_back(buf);
        }
        return out;
    }

    // Each pointer holds one reference, or null until SetUp has got that far.
    gpu_device* dev = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_descriptor_heap* rtv_heap = nullptr;
    gpu_descriptor_heap* dsv_heap = nullptr;
    // Released in TearDown. A test that releases a resource early must take it out of here first,
    // or it would be released twice.
    std::vector<gpu_resource*> owned;
};

// Looks for the text anywhere inside a message. It says nothing about how many errors there are or
// their order, so tests that care check the size as well.
bool has(const std::vector<std::string>& errors, const std::string& text)
{
    for (const std::string& e : errors)
        if (e.find(text) != std::string::npos)
            return true;
    return false;
}

// ---- Barrier state tracking -----------------------------------------------------------------

struct barrier_step {
    // A subresource index, or ALL.
    uint32_t sub;
    gpu_resource_states before, after;
};
// One texture, the transitions recorded on it in a single list, and what the tracker should say
// and hold afterwards.
struct barrier_case {
    const char* name;
    uint16_t mips;
    gpu_resource_states initial;
    std::vector<barrier_step> steps;
    std::vector<const char*> errors;            // what each expected error says, in order
    std::vector<gpu_resource_states> final_;    // per subresource after execution
};

// Each case records its steps on a fresh texture, runs them in one submission, then compares the
// error messages and the state left in each listed subresource.
TEST_F(TraceGpu, BarriersMustStartFromTheTrackedStatePerSubresource)
{
    const gpu_resource_states RT = gpu_state_render_target, PS = gpu_state_pixel_shader_resource,
                              CS = gpu_state_copy_source, CD = gpu_state_copy_dest;
    // A reported barrier still takes effect: in the second case RT to PS leaves 0x80, the step
    // claiming 0x4 is reported, and the texture nevertheless ends in the copy-source state. A
    // barrier over all subresources gives one message however many differ, with the count in it (1
    // of 3). The exception is an index that does not exist, which changes nothing: both mips stay
    // in copy-dest.
    const barrier_case cases[] = {
        {"a chain that matches", 1, RT, {{ALL, RT, PS}, {ALL, PS, CS}, {ALL, CS, RT}}, {}, {RT}},
        {"a before-state that does not match", 1, RT, {{ALL, RT, PS}, {ALL, RT, CS}},
         {"subresource 0 is in state 0x80, the barrier's before-state is 0x4"}, {CS}},
        {"one mip moved on its own", 3, CD, {{1, CD, PS}, {0, CD, PS}, {2, CD, PS}}, {}, {PS, PS, PS}},
        {"all subresources after one moved", 3, CD, {{1, CD, PS}, {ALL, CD, PS}},
         {"subresource 1 is in state 0x80, the barrier's before-state is 0x400 (1 of 3 subresources differ)"},
         {PS, PS, PS}},
        {"before equals after", 1, RT, {{ALL, RT, RT}}, {"before and after are both 0x4"}, {RT}},
        {"a write state combined", 1, PS, {{ALL, PS, RT | PS}}, {"combines a write state with others"}, {RT | PS}},
        {"a subresource that is not there", 2, CD, {{2, CD, PS}}, {"has no subresource 2"}, {CD, CD}},
    };
    for (const barrier_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors pile up on the device, so without this a case would also count those of the cases
        // before it.
        gpu_trace_clear_errors(dev);
        gpu_resource* t = texture(16, 16, gpu_format_r8g8b8a8_unorm, c.mips, 1, gpu_resource_flag_allow_render_target,
                                  c.initial);
        for (const barrier_step& s : c.steps)
            barrier(t, s.before, s.after, s.sub);
        // The transitions have no effect on the tracked state until the list runs, so both the
        // errors and the final states are read after this.
        submit();
        std::vector<std::string> e = errors();
        // The sizes must agree before the loop, which uses the index of a reported error to look
        // up the expected one.
        ASSERT_EQ(e.size(), c.errors.size()) << error_text();
        for (size_t i = 0; i < e.size(); ++i)
            EXPECT_NE(e[i].find(c.errors[i]), std::string::npos) << e[i];
        for (uint32_t s = 0; s < c.final_.size(); ++s)
            EXPECT_EQ(gpu_trace_resource_state(t, s), c.final_[s]) << "subresource " << s;
    }
}

// Shows that a before-state is judged by the order of execution, not by the state at recording
// time.
TEST_F(TraceGpu, StatesAreCheckedWhenTheListRunsNotWhenItIsRecorded)
{
    gpu_resource* t = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                              gpu_state_render_target);
    // Two lists recorded against the same starting state; the second runs after
    // the first and so starts where the first left the texture.
    gpu_command_allocator* alloc2 = nullptr;
    gpu_command_list* list2 = nullptr;
    ASSERT_EQ(dev->create_command_allocator(gpu_command_list_type_direct, &alloc2), gpu_ok);
    ASSERT_EQ(dev->create_command_list(0, gpu_command_list_type_direct, alloc2, nullptr, &list2), gpu_ok);
    barrier(t, gpu_state_render_target, gpu_state_pixel_shader_resource);
    gpu_resource_barrier b;
    // This matches the texture's state now, but not when it runs: the first list will have moved
    // the texture from 0x4 to 0x80.
    b.transition = {t, ALL, gpu_state_render_target, gpu_state_copy_source};
    list2->resource_barrier(1, &b);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << "recording checks nothing against the tracked state";
    EXPECT_EQ(list->close(), gpu_ok);
    EXPECT_EQ(list2->close(), gpu_ok);
    gpu_command_list* both[] = {list, list2};
    // Both lists go into one call so that their order is fixed by the array. The fixture's list
    // stays closed afterwards, which is enough for TearDown since it merely releases it.
    queue->execute_command_lists(2, both);
    ASSERT_EQ(gpu_trace_error_count(dev), 1u) << error_text();
    EXPECT_TRUE(has(errors(), "is in state 0x80, the barrier's before-state is 0x4"));
    // The second list and its allocator were made outside the fixture's members and have to be
    // released here.
    list2->release();
    alloc2->release();
}

// Resources in the common state may be copied without barriers. After execution the buffer and the
// texture that was merely read return to common, while the texture that was written keeps its
// copy-dest state.
TEST_F(TraceGpu, CommonStateIsPromotedByCopiesAndDecaysAsOnDirect3D)
{
    // One 8x8 RGBA8 image has 32-byte rows at a pitch of 256, so it takes 7 * 256 + 32 = 1824
    // bytes and fits the 4096-byte buffers.
    gpu_resource* src = upload(4096);
    gpu_resource* buf = buffer(gpu_heap_type_default, 4096, gpu_state_common);
    gpu_resource* tex_dst = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_common);
    gpu_resource* tex_src = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_common);
    gpu_resource* rb = readback(4096);
    list->copy_resource(buf, src);
    // The texture side of a copy is set by its resource alone; the defaults select subresource 0.
    // The buffer side needs the placed footprint, because a buffer has no image layout of its own.
    gpu_texture_copy_location d, s;
    d.resource = tex_dst;
    s.resource = src;
    s.type = gpu_texture_copy_type_placed_footprint;
    s.placed_footprint = footprint(tex_dst, 0);
    list->copy_texture_region(&d, 0, 0, 0, &s, nullptr);
    gpu_texture_copy_location rd, rs;
    rd.resource = rb;
    rd.type = gpu_texture_copy_type_placed_footprint;
    rd.placed_footprint = footprint(tex_src, 0);
    rs.resource = tex_src;
    list->copy_texture_region(&rd, 0, 0, 0, &rs, nullptr);
    submit();
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
    // The copy promoted this buffer to copy-dest, a write state, yet buffers return to common
    // regardless of that.
    EXPECT_EQ(gpu_trace_resource_state(buf, 0), gpu_state_common) << "buffers decay";
    EXPECT_EQ(gpu_trace_resource_state(tex_dst, 0), gpu_state_copy_dest) << "a texture promoted to a write state stays";
    EXPECT_EQ(gpu_trace_resource_state(tex_src, 0), gpu_state_common) << "read-only promotions decay";

    // A render target is not promoted: copying into it needs a barrier.
    gpu_resource* rt = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                               gpu_state_render_target);
    // Only the destination changes. The footprint in s still fits, as the new texture has the same
    // size and format, so the state is the one thing left to object to.
    d.resource = rt;
    list->copy_texture_region(&d, 0, 0, 0, &s, nullptr);
    submit();
    EXPECT_TRUE(has(errors(), "subresource 0 is in state 0x4, needs exactly 0x400")) << error_text();
}

// ---- Copyable footprints ----------------------------------------------------------------------

struct fp_want {
    uint64_t offset;
    // Width and height are in texels, rounded up to whole blocks for compressed formats. The pitch
    // is the padded row and rows counts rows of blocks, so a BC1 image 256 high has 64.
    uint32_t width, height, pitch, rows;
    uint64_t row_size;
};
// A request for count subresources starting at first, placed from byte offset base, with the
// expected layouts and total. A mip count of 0 means the full chain.
struct fp_case {
    const char* name;
    gpu_format format;
    uint32_t width, height;
    uint16_t mips, slices;
    uint32_t first, count;
    uint64_t base;
    std::vector<fp_want> want;
    uint64_t total;
};

// Checks the layout rules: row pitch is a multiple of 256, each subresource starts at a multiple
// of 512, compressed formats count in 4x4 blocks, and the total ends with the last row unpadded.
TEST_F(TraceGpu, CopyableFootprintsFollowThePitchPlacementAndBlockRules)
{
    // In "BC1 mips" 256 texels are 64 blocks of 8 bytes, a 512-byte row; 64 such rows put the next
    // mip at 32768, whose 32 rows of 256 put the third at 40960. That one ends after 15 * 256 +
    // 128 bytes, giving 44928. In the base-offset case 100 is rounded up to 512, yet the total is
    // 3 * 256 + 16 = 784: it is measured from the first placement, not from zero.
    const fp_case cases[] = {
        {"RGBA8 display", gpu_format_r8g8b8a8_unorm, 1280, 720, 1, 1, 0, 1, 0, {{0, 1280, 720, 5120, 720, 5120}},
         5120ull * 720},
        {"RGBA8 pitch rounds up", gpu_format_r8g8b8a8_unorm, 100, 50, 1, 1, 0, 1, 0, {{0, 100, 50, 512, 50, 400}},
         512ull * 49 + 400},
        {"R8 full chain", gpu_format_r8_unorm, 3, 3, 0, 1, 0, 2, 0, {{0, 3, 3, 256, 3, 3}, {1024, 1, 1, 256, 1, 1}},
         1025},
        {"BC1 mips", gpu_format_bc1_unorm, 256, 256, 3, 1, 0, 3, 0,
         {{0, 256, 256, 512, 64, 512}, {32768, 128, 128, 256, 32, 256}, {40960, 64, 64, 256, 16, 128}}, 44928},
        {"BC3 rounds up to whole blocks", gpu_format_bc3_unorm, 6, 6, 1, 1, 0, 1, 0, {{0, 8, 8, 256, 2, 32}}, 288},
        {"BC7 cube faces", gpu_format_bc7_unorm, 4, 4, 1, 6, 0, 6, 0,
         {{0, 4, 4, 256, 1, 16},
          {512, 4, 4, 256, 1, 16},
          {1024, 4, 4, 256, 1, 16},
          {1536, 4, 4, 256, 1, 16},
          {2048, 4, 4, 256, 1, 16},
          {2560, 4, 4, 256, 1, 16}},
         2576},
        {"D24S8 depth and stencil planes", gpu_format_d24_unorm_s8_uint, 64, 64, 1, 1, 0, 2, 0,
         {{0, 64, 64, 256, 64, 256}, {16384, 64, 64, 256, 64, 64}}, 32576},
        {"RGBA16F odd width", gpu_format_r16g16b16a16_float, 33, 1, 1, 1, 0, 1, 0, {{0, 33, 1, 512, 1, 264}}, 264},
        {"a base offset is placed at 512", gpu_format_r8g8b8a8_unorm, 4, 4, 1, 1, 0, 1, 100,
         {{512, 4, 4, 256, 4, 16}}, 784},
        {"from the second mip", gpu_format_r8g8b8a8_unorm, 64, 64, 2, 1, 1, 1, 0, {{0, 32, 32, 256, 32, 128}}, 8064},
    };
    for (const fp_case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = c.width;
        d.height = c.height;
        d.mip_levels = c.mips;
        d.depth_or_array_size = c.slices;
        d.format = c.format;
        std::vector<gpu_placed_subresource_footprint> layouts(c.count);
        std::vector<uint32_t> rows(c.count);
        std::vector<uint64_t> row_size(c.count);
        uint64_t total = 0;
        dev->get_copyable_footprints(d, c.first, c.count, c.base, layouts.data(), rows.data(), row_size.data(), &total);
        // Guards the table itself, since the loop below indexes want by the requested count.
        ASSERT_EQ(c.want.size(), c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(layouts[i].offset, c.want[i].offset);
            // The layout reports the texture's own format even for the stencil plane of D24S8,
            // whose rows are only one byte per texel.
            EXPECT_EQ(layouts[i].footprint.format, c.format);
            EXPECT_EQ(layouts[i].footprint.width, c.want[i].width);
            EXPECT_EQ(layouts[i].footprint.height, c.want[i].height);
            EXPECT_EQ(layouts[i].footprint.depth, 1u);
            EXPECT_EQ(layouts[i].footprint.row_pitch, c.want[i].pitch);
            EXPECT_EQ(rows[i], c.want[i].rows);
            EXPECT_EQ(row_size[i], c.want[i].row_size);
        }
        EXPECT_EQ(total, c.total);
    }

    // A range past the last subresource fills everything with all ones.
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = 16;
    d.height = 16;
    d.format = gpu_format_r8g8b8a8_unorm;
    uint32_t rows = 0;
    uint64_t total = 0;
    // Mip count and array size are left at their defaults, which give this texture a single
    // subresource, so index 1 is already past the end. Outputs that are not wanted may be null.
    dev->get_copyable_footprints(d, 1, 1, 0, nullptr, &rows, nullptr, &total);
    EXPECT_EQ(rows, ~0u);
    EXPECT_EQ(total, ~0ull);
}

// ---- Clears, copies, readback --------------------------------------------------------------------

uint32_t rgba_at(const std::vector<uint8_t>& b, const gpu_placed_subresource_footprint& f, uint32_t x, uint32_t y)
{
    uint32_t v;
    // Pixels are found by the footprint's padded pitch, not by width times 4. memcpy is used
    // because the bytes carry no alignment promise for a 32-bit read.
    memcpy(&v, &b[f.offset + uint64_t(y) * f.footprint.row_pitch + 4ull * x], 4);
    return v;
}

// Packs red into the lowest byte, which is what a little-endian 32-bit read of R8G8B8A8 memory
// gives: (255, 128, 0, 255) becomes 0xFF0080FF. The casts keep the shift of alpha by 24 out of
// signed arithmetic.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Clears a target whole, then two rectangles of it, copies it to a readback buffer and checks both
// the pixels and the exact descriptions of the recorded calls.
TEST_F(TraceGpu, ClearsACopyOfTheTargetReadsBackThroughAReadbackBuffer)
{
    gpu_resource* rt = texture(64, 32, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                               gpu_state_render_target);
    // The name replaces the numeric id in call descriptions, which makes the expected strings
    // below predictable.
    rt->set_name("colour");
    // Drops what set-up has logged, so that the list's first described call is the render-target
    // binding.
    gpu_trace_clear_calls(dev);
    gpu_cpu_descriptor_handle h = rtv(rt, 0);
    const float base[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // Rectangles are left, top, right, bottom with the last two exclusive. The first covers x 8 to
    // 15 and y 8 to 11; the second is reduced to x 60 to 63 and y 30 to 31 by the 64x32 target.
    const gpu_rect rects[] = {{8, 8, 16, 12}, {60, 30, 90, 90}};   // the second one is cut at the edge
    list->om_set_render_targets(1, &h, false, nullptr);
    list->clear_render_target_view(h, base, 0, nullptr);
    list->clear_render_target_view(h, blue, 2, rects);
    barrier(rt, gpu_state_render_target, gpu_state_copy_source);
    gpu_placed_subresource_footprint fp;
    std::vector<uint8_t> px = read_back(rt, 0, &fp);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
    EXPECT_EQ(fp.footprint.row_pitch, 256u);
    // The green value 0.5 is 127.5 on the 0 to 255 scale and is rounded up to 128.
    EXPECT_EQ(rgba_at(px, fp, 0, 0), rgba(255, 128, 0, 255));
    EXPECT_EQ(rgba_at(px, fp, 8, 8), rgba(0, 0, 255, 255));
    EXPECT_EQ(rgba_at(px, fp, 15, 11), rgba(0, 0, 255, 255));
    EXPECT_EQ(rgba_at(px, fp, 16, 11), rgba(255, 128, 0, 255)) << "right and bottom are exclusive";
    EXPECT_EQ(rgba_at(px, fp, 15, 12), rgba(255, 128, 0, 255));
    EXPECT_EQ(rgba_at(px, fp, 63, 31), rgba(0, 0, 255, 255));
    EXPECT_EQ(rgba_at(px, fp, 59, 31), rgba(255, 128, 0, 255));

    const std::vector<std::string> want = {
        "om_set_render_targets 1 rt='colour' ds=none",
        "clear_render_target_view 'colour' mip=0 (1, 0.5, 0, 1) rects=0",
        "clear_render_target_view 'colour' mip=0 (0, 0, 1, 1) rects=2",
        "resource_barrier 'colour' sub=all 0x4 -> 0x800",
    };
    std::vector<std::string> calls = list_calls();
    // Five calls must exist before calls[4] is read: the four compared in full and the copy made
    // by read_back(). The bound is a minimum because submit() uses the list further.
    ASSERT_GE(calls.size(), want.size() + 1);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), want);
    // Searching from position 0 alone makes this a starts-with test; the rest of the copy's
    // description is left open.
    EXPECT_EQ(calls[4].rfind("copy_texture_region", 0), 0u) << calls[4];
}

// Clears a 4x4 target of each format and compares one texel byte for byte, which pins down channel
// order, rounding, clamping and float encoding.
TEST_F(TraceGpu, ColourFormatsClearToTheirTexelBytes)
{
    struct row {
        gpu_format format;
        float colour[4];
        // Expected bytes in memory order, lowest address first. The vector's length is also the
        // texel size used to find the texel.
        std::vector<uint8_t> texel;
    };
    // 0.2 * 255 is 51, and the BGRA row stores the same colour with 51 and 153 swapped. Floats are
    // little-endian: half-precision 1.0 is 0x3C00 and so appears as 00 3C, single-precision 0.25
    // is 0x3E800000. The single-channel row passes 9 for the other channels, which must leave no
    // trace.
    const row rows[] = {
        {gpu_format_r8g8b8a8_unorm, {0.2f, 0.4f, 0.6f, 0.8f}, {51, 102, 153, 204}},
        {gpu_format_b8g8r8a8_unorm, {0.2f, 0.4f, 0.6f, 0.8f}, {153, 102, 51, 204}},
        {gpu_format_r8g8b8a8_unorm, {-1.0f, 2.0f, 0.5f, 1.0f}, {0, 255, 128, 255}},   // clamped, rounded
        {gpu_format_r16g16b16a16_float, {1.0f, -2.0f, 0.5f, 65504.0f}, {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0xFF, 0x7B}},
        {gpu_format_r32_float, {0.25f, 9, 9, 9}, {0x00, 0x00, 0x80, 0x3E}},
        {gpu_format_r32g32b32a32_float, {1, 0, 0, 0}, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        gpu_resource* rt = texture(4, 4, r.format, 1, 1, gpu_resource_flag_allow_render_target, gpu_state_render_target);
        // The same slot is rewritten for each format; the previous clear has been submitted by
        // then.
        gpu_cpu_descriptor_handle h = rtv(rt, 1);
        list->clear_render_target_view(h, r.colour, 0, nullptr);
        submit();
        uint64_t row_bytes = 0;
        // Reads the texture's backing memory directly, without a copy, so no barrier to
        // copy-source is needed.
        uint8_t* data = gpu_trace_subresource_data(rt, 0, &row_bytes, nullptr);
        ASSERT_NE(data, nullptr);
        // The backing rows are tightly packed: four texels each, without the 256-byte pitch that
        // copies through buffers use.
        ASSERT_EQ(row_bytes, 4 * r.texel.size());
        // Takes the last texel, (3, 3), so a clear that stops short would show. With 4-byte texels
        // that is bytes 60 to 63.
        EXPECT_EQ(std::vector<uint8_t>(data + 3 * row_bytes + 3 * r.texel.size(), data + 4 * row_bytes), r.texel);
    }
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
}

// Writes a byte pattern into an upload buffer, copies it mip by mip into the texture and back out
// again, and compares the result for the whole chain.
TEST_F(TraceGpu, MipsOfABlockCompressedTextureRoundTripThroughTheirFootprints)
{
    // The default starting state is copy-dest, so the uploads need no barrier.
    gpu_resource* tex = texture(16, 12, gpu_format_bc1_unorm, 0);   // 16x12, 8x6, 4x3, 2x1, 1x1
    ASSERT_NE(tex, nullptr);
    std::vector<gpu_placed_subresource_footprint> fps(5);
    std::vector<uint32_t> rows(5);
    std::vector<uint64_t> row_size(5);
    uint64_t total = 0;
    dev->get_copyable_footprints(tex->get_desc(), 0, 5, 0, fps.data(), rows.data(), row_size.data(), &total);
    EXPECT_EQ(rows[4], 1u) << "the chain ends with a 1x1 mip";
    gpu_resource* up = upload(total);
    void* p = nullptr;
    ASSERT_EQ(up->map(0, nullptr, &p), gpu_ok);
    auto* bytes = static_cast<uint8_t*>(p);
    // Each mip gets its own range of values, so a mix-up of mips is noticed. The largest mip has 3
    // block rows of 32 bytes and reaches 2 * 7 + 31 = 45, below the 50 where the next one starts;
    // the last mip ends at 207, so nothing wraps in a byte.
    for (uint32_t m = 0; m < 5; ++m)
        for (uint32_t y = 0; y < rows[m]; ++y)
            for (uint64_t x = 0; x < row_size[m]; ++x)
                bytes[fps[m].offset + y * fps[m].footprint.row_pitch + x] = uint8_t(m * 50 + y * 7 + x);
    up->unmap(0, nullptr);
    for (uint32_t m = 0; m < 5; ++m) {
        gpu_texture_copy_location d, s;
        d.resource = tex;
        d.subresource_index = m;
        s.resource = up;
        s.type = gpu_texture_copy_type_placed_footprint;
        s.placed_footprint = fps[m];
        list->copy_texture_region(&d, 0, 0, 0, &s, nullptr);
    }
    // One barrier moves all five mips after the last upload, since read_back() copies out of the
    // texture.
    barrier(tex, gpu_state_copy_dest, gpu_state_copy_source);
    submit();
    for (uint32_t m = 0; m < 5; ++m) {
        SCOPED_TRACE(m);
        gpu_placed_subresource_footprint fp;
        std::vector<uint8_t> back = read_back(tex, m, &fp);
        // The comparison below steps through the readback rows with a pitch that has to match the
        // one the pattern was written with.
        ASSERT_EQ(fp.footprint.row_pitch, fps[m].footprint.row_pitch);
        // The offset is left out because a footprint for one subresource starts at 0. Only
        // row_size bytes of each row are compared; the padding up to the pitch carries no texture
        // data.
        for (uint32_t y = 0; y < rows[m]; ++y)
            for (uint64_t x = 0; x < row_size[m]; ++x)
                ASSERT_EQ(back[y * fp.footprint.row_pitch + x], uint8_t(m * 50 + y * 7 + x)) << y << "," << x;
    }
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
}

// Depth and stencil share one texture but are two subresources, 0 for depth and 1 for stencil, and
// each is copied out on its own.
TEST_F(TraceGpu, DepthAndStencilPlanesClearAndReadBackApart)
{
    // The resource is typeless; the D24S8 interpretation comes from the view that dsv() creates.
    gpu_resource* ds = texture(32, 16, gpu_format_r24g8_typeless, 1, 1, gpu_resource_flag_allow_depth_stencil,
                               gpu_state_depth_write);
    gpu_cpu_descriptor_handle h = dsv(ds);
    list->clear_depth_stencil_view(h, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
    const gpu_rect r = {4, 2, 8, 6};
    // The two clears of the rectangle carry a value for the other plane as well, 0 for stencil
    // here and 0.0 for depth in the next call. The flags must keep those unused values from being
    // written.
    list->clear_depth_stencil_view(h, gpu_clear_flag_depth, 0.5f, 0, 1, &r);
    list->clear_depth_stencil_view(h, gpu_clear_flag_stencil, 0.0f, 7, 1, &r);
    // Moves both planes at once, which lets the two read-backs follow without further barriers.
    barrier(ds, gpu_state_depth_write, gpu_state_copy_source);
    gpu_placed_subresource_footprint fd, fs;
    std::vector<uint8_t> depth = read_back(ds, 0, &fd);
    std::vector<uint8_t> stencil = read_back(ds, 1, &fs);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
    // The depth plane comes out as 4 bytes per texel with the 24-bit value in the low bits and a
    // zero top byte.
    auto d_at = [&](uint32_t x, uint32_t y) {
        uint32_t v;
        memcpy(&v, &depth[y * fd.footprint.row_pitch + 4 * x], 4);
        return v;
    };
    EXPECT_EQ(d_at(0, 0), 0xFFFFFFu);
    // 0.5 scaled by 0xFFFFFF is 8388607.5, which rounds to 0x800000. The rectangle covers x 4 to 7
    // and y 2 to 5, so (4, 2) and (7, 5) are its corners and (8, 5) lies just outside.
    EXPECT_EQ(d_at(4, 2), 0x800000u);
    EXPECT_EQ(d_at(7, 5), 0x800000u);
    EXPECT_EQ(d_at(8, 5), 0xFFFFFFu);
    // The stencil plane has one byte per texel, so (4, 2) is at two pitches plus 4. Row 6, checked
    // last, is the first one below the rectangle.
    EXPECT_EQ(stencil[2 * fs.footprint.row_pitch + 4], 7);
    EXPECT_EQ(stencil[0], 0);
    EXPECT_EQ(stencil[6 * fs.footprint.row_pitch + 4], 0);
}

// The same two-plane check for the 32-bit float depth format, followed by a view of the depth
// plane for shaders and the refusal of these formats as render targets.
TEST_F(TraceGpu, AD32DepthPlaneHoldsFloatsAndItsStencilPlaneBytes)
{
    gpu_resource* ds = texture(16, 8, gpu_format_r32g8x24_typeless, 1, 1, gpu_resource_flag_allow_depth_stencil,
                               gpu_state_depth_write);
    ASSERT_TRUE(ds);
    // Builds the view by hand because dsv() would give it the 24-bit format.
    gpu_cpu_descriptor_handle h = dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    gpu_depth_stencil_view_desc d;
    d.format = gpu_format_d32_float_s8x24_uint;
    dev->create_depth_stencil_view(ds, &d, h);
    list->clear_depth_stencil_view(h, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
    // Covers x 2 to 5 and y 1 to 3, so (6, 3) and stencil row 4 are the nearest positions outside.
    const gpu_rect r = {2, 1, 6, 4};
    list->clear_depth_stencil_view(h, gpu_clear_flag_depth | gpu_clear_flag_stencil, 0.25f, 9, 1, &r);
    barrier(ds, gpu_state_depth_write, gpu_state_copy_source);
    gpu_placed_subresource_footprint fd, fs;
    std::vector<uint8_t> depth = read_back(ds, 0, &fd);
    std::vector<uint8_t> stencil = read_back(ds, 1, &fs);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
    EXPECT_EQ(fd.footprint.row_pitch, 256u);
    // Steps 4 bytes per texel: the copied depth plane holds just the float, without the stencil
    // and padding bits of the combined format.
    auto d_at = [&](uint32_t x, uint32_t y) {
        float v;
        memcpy(&v, &depth[y * fd.footprint.row_pitch + 4 * x], 4);
        return v;
    };
    EXPECT_EQ(d_at(0, 0), 1.0f);
    EXPECT_EQ(d_at(2, 1), 0.25f);
    EXPECT_EQ(d_at(5, 3), 0.25f);
    EXPECT_EQ(d_at(6, 3), 1.0f);
    EXPECT_EQ(stencil[1 * fs.footprint.row_pitch + 2], 9);
    EXPECT_EQ(stencil[4 * fs.footprint.row_pitch + 2], 0);

    // The depth plane read as a float texture; the colour uses of the formats are refused.
    gpu_descriptor_heap* srvs = nullptr;
    ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_cbv_srv_uav, 1}, &srvs), gpu_ok);
    gpu_shader_resource_view_desc sd;
    sd.format = gpu_format_r32_float_x8x24_typeless;
    dev->create_shader_resource_view(ds, &sd, srvs->get_cpu_descriptor_handle_for_heap_start());
    // The descriptor is read back from its slot to prove that the view was stored with the
    // requested format and resource id.
    gpu_trace_descriptor seen;
    ASSERT_TRUE(gpu_trace_descriptor_at(dev, srvs->get_cpu_descriptor_handle_for_heap_start(), &seen));
    EXPECT_EQ(seen.format, gpu_format_r32_float_x8x24_typeless);
    EXPECT_EQ(seen.res, gpu_trace_id(ds));
    srvs->release();
    // Must come before the loop below, which adds errors on purpose.
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
    for (gpu_format f : {gpu_format_r32g8x24_typeless, gpu_format_d32_float_s8x24_uint}) {
        // Starts from the description of a texture that was accepted, so the changed flag and
        // format are what the device has to refuse.
        gpu_resource_desc rd = ds->get_desc();
        rd.format = f;
        rd.flags = gpu_resource_flag_allow_render_target;
        gpu_resource* bad = nullptr;
        EXPECT_EQ(dev->create_committed_resource({gpu_heap_type_default}, 0, rd, gpu_state_render_target, nullptr,
                                                 &bad),
                  gpu_e_invalidarg)
            << f;
    }
    EXPECT_TRUE(has(errors(), "render-target use of format 19")) << error_text();
}

// ---- Descriptor copies ----------------------------------------------------------------------

struct DescriptorCopies : TraceGpu {
    gpu_descriptor_heap* cpu = nullptr;   // views of tex[0..3] in slots 0..3
    // Destination of the copies. It is shader-visible and is therefore refused as a source, as the
    // fault cases show.
    gpu_descriptor_heap* visible = nullptr;
    gpu_resource* tex[4] = {};
    // Byte distance between slots. at() depends on it, so SetUp fills it in before the first view
    // is written.
    uint32_t inc = 0;

    void SetUp() override
    {
        TraceGpu::SetUp();
        ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_cbv_srv_uav, 8}, &cpu), gpu_ok);
        ASSERT_EQ(dev->create_descriptor_heap(
                      {gpu_descriptor_heap_type_cbv_srv_uav, 32, gpu_descriptor_heap_flag_shader_visible}, &visible),
                  gpu_ok);
        // Both heaps have the same type, so one increment serves for both.
        inc = dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        for (int i = 0; i < 4; i++) {
            tex[i] = texture(4, 4, gpu_format_r8g8b8a8_unorm);
            dev->create_shader_resource_view(tex[i], nullptr, at(cpu, i));
        }
        // Makes the first copy in a test call number 0 for described().
        gpu_trace_clear_calls(dev);
    }
    void TearDown() override
    {
        // The heaps are released before the base class lets go of the device.
        if (cpu)
            cpu->release();
        if (visible)
            visible->release();
        TraceGpu::TearDown();
    }
    // Handle of a slot in either heap; the slot is not checked, which the fault cases use to name
    // ranges that run past the end.
    gpu_cpu_descriptor_handle at(gpu_descriptor_heap* h, uint32_t slot)
    {
        return {h->get_cpu_descriptor_handle_for_heap_start().ptr + size_t(slot) * inc};
    }
    // Which of tex[] a slot of the visible heap shows: 0..3, -1 empty or another resource.
    int shows(uint32_t slot)
    {
        gpu_trace_descriptor d;
        if (!gpu_trace_descriptor_at(dev, at(visible, slot), &d) || d.kind != 3)
            return -1;
        // A descriptor records the id of its resource, so textures are matched by id rather than
        // by pointer.
        for (int i = 0; i < 4; i++)
            if (d.res == gpu_trace_id(tex[i]))
                return i;
        return -1;
    }
    // The index counts all calls logged on the device, not just copies, so a view created in
    // between takes a number too.
    std::string described(uint32_t index)
    {
        char buf[256];
        gpu_trace_describe(dev, gpu_trace_call_at(dev, index), buf, sizeof buf);
        return buf;
    }
};

// Source ranges are read one after another as a single sequence and poured into the destination
// ranges in turn, so the two sides may be cut up differently as long as the totals match.
TEST_F(DescriptorCopies, RangesAreGatheredInOrderAndCopiedByValue)
{
    // One destination range of four from four single sources, out of order.
    gpu_cpu_descriptor_handle dst[2] = {at(visible, 4), at(visible, 10)};
    gpu_cpu_descriptor_handle src[4] = {at(cpu, 3), at(cpu, 1), at(cpu, 0), at(cpu, 2)};
    const uint32_t four = 4;
    // Null source sizes mean one descriptor per range. With one destination range only dst[0] is
    // used, and slots 4 to 7 receive textures 3, 1, 0, 2.
    dev->copy_descriptors(1, dst, &four, 4, src, nullptr, gpu_descriptor_heap_type_cbv_srv_uav);
    EXPECT_EQ(shows(4), 3);
    EXPECT_EQ(shows(5), 1);
    EXPECT_EQ(shows(6), 0);
    EXPECT_EQ(shows(7), 2);
    EXPECT_EQ(shows(8), -1) << "nothing past the range";
    // Two destination ranges of two from one source range of four.
    const uint32_t two_two[2] = {2, 2};
    // src + 2 is slot 0 of the CPU heap, read as one range of four. Textures 0 and 1 go to slots 4
    // and 5, textures 2 and 3 to slots 10 and 11.
    dev->copy_descriptors(2, dst, two_two, 1, src + 2, &four, gpu_descriptor_heap_type_cbv_srv_uav);
    EXPECT_EQ(shows(4), 0);
    EXPECT_EQ(shows(5), 1);
    EXPECT_EQ(shows(10), 2);
    EXPECT_EQ(shows(11), 3);
    EXPECT_EQ(shows(6), 0) << "the first range's third slot stays";
    // A copy is a value: rewriting the source leaves it alone.
    dev->create_shader_resource_view(tex[3], nullptr, at(cpu, 0));
    EXPECT_EQ(shows(4), 0);
    // Starts at source slot 1, since slot 0 has just been changed to show texture 3.
    dev->copy_descriptors_simple(3, at(visible, 20), at(cpu, 1), gpu_descriptor_heap_type_cbv_srv_uav);
    EXPECT_EQ(shows(20), 1);
    EXPECT_EQ(shows(21), 2);
    EXPECT_EQ(shows(22), 3);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
    // Three copies and the rewritten view between them, which is call 2; the simple copy is
    // therefore call 3.
    ASSERT_EQ(gpu_trace_call_count(dev), 4u);
    std::string h = "#" + std::to_string(gpu_trace_id(visible));
    std::string c = "#" + std::to_string(gpu_trace_id(cpu));
    EXPECT_EQ(described(0), "copy_descriptors type=0 4 descriptors, 1 <- 4 ranges, first -> " + h + "[4]");
    EXPECT_EQ(described(1), "copy_descriptors type=0 4 descriptors, 2 <- 1 ranges, first -> " + h + "[4]");
    EXPECT_EQ(described(3), "copy_descriptors_simple type=0 3 descriptors " + h + "[20] <- " + c + "[1]");
}

// Each case has one fault in an otherwise good request, and slot 0 of the visible heap has to stay
// empty throughout.
TEST_F(DescriptorCopies, FaultyRangesAreReportedAndCopyNothing)
{
    gpu_descriptor_heap* samplers = nullptr;
    ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_sampler, 4}, &samplers), gpu_ok);
    // In "past the heap" three descriptors from slot 6 would need slots 6 to 8, and the source
    // heap ends at 7. The sampler heap supplies a handle that is live but of the wrong type, while
    // 0x1000 belongs to no heap.
    struct fault {
        const char* name;
        gpu_cpu_descriptor_handle dst, src;
        uint32_t dst_count, src_count;
        gpu_descriptor_heap_type type;
        const char* error;
    } faults[] = {
        {"counts differ", at(visible, 0), at(cpu, 0), 3, 2, gpu_descriptor_heap_type_cbv_srv_uav,
         "3 destination and 2 source descriptors"},
        {"source shader-visible", at(visible, 0), at(visible, 8), 1, 1, gpu_descriptor_heap_type_cbv_srv_uav,
         "source range 0 lies in a shader-visible heap"},
        {"past the heap", at(visible, 0), at(cpu, 6), 3, 3, gpu_descriptor_heap_type_cbv_srv_uav,
         "source range 0 (3 descriptors from 6) runs past the heap's 8"},
        {"other heap type", at(visible, 0), {samplers->get_cpu_descriptor_handle_for_heap_start()}, 1, 1,
         gpu_descriptor_heap_type_cbv_srv_uav, "source range 0 lies in a heap of type 1, not 0"},
        {"no heap", at(visible, 0), {size_t(0x1000)}, 1, 1, gpu_descriptor_heap_type_cbv_srv_uav,
         "source range 0 (0x1000) names no descriptor of a live heap"},
        {"unknown type", at(visible, 0), at(cpu, 0), 1, 1, gpu_descriptor_heap_type(7), "heap type 7 is not offered"},
    };
    for (const fault& f : faults) {
        gpu_trace_clear_errors(dev);
        // One range on each side; the counts are passed as arrays of length one.
        dev->copy_descriptors(1, &f.dst, &f.dst_count, 1, &f.src, &f.src_count, f.type);
        EXPECT_TRUE(has(errors(), f.error)) << f.name << ": " << error_text();
        EXPECT_EQ(shows(0), -1) << f.name;
    }
    samplers->release();
}

// Copies a box from a to an offset in b and the whole of a to c, then compares the backing memory
// directly.
TEST_F(TraceGpu, TextureToTextureCopiesABoxAndCopyResourceCopiesEverything)
{
    gpu_resource* a = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
    gpu_resource* b = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
    gpu_resource* c = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
    uint64_t rb = 0;
    auto* pa = reinterpret_cast<uint32_t*>(gpu_trace_subresource_data(a, 0, &rb, nullptr));
    // Values start at 1 so that no source texel is 0, which lets the zeros expected in b prove
    // that a texel was not touched.
    for (uint32_t i = 0; i < 64; ++i)
        pa[i] = i + 1;
    barrier(a, gpu_state_copy_dest, gpu_state_copy_source);
    gpu_texture_copy_location d, s;
    d.resource = b;
    s.resource = a;
    // Left, top, front, right, bottom, back, with the last three exclusive: 4 columns by 3 rows by
    // 1 slice. Placed at (1, 1), texel (x, y) of b comes from (x + 1, y + 1) of a.
    const gpu_box box = {2, 2, 0, 6, 5, 1};
    list->copy_texture_region(&d, 1, 1, 0, &s, &box);
    list->copy_resource(c, a);
    submit();
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << error_text();
    auto* pb = reinterpret_cast<uint32_t*>(gpu_trace_subresource_data(b, 0, nullptr, nullptr));
    auto* pc = reinterpret_cast<uint32_t*>(gpu_trace_subresource_data(c, 0, nullptr, nullptr));
    EXPECT_EQ(pb[1 * 8 + 1], pa[2 * 8 + 2]);
    // The far corner of the copied area: (4, 3) in b is (5, 4) in a, which holds 4 * 8 + 5 + 1 =
    // 38.
    EXPECT_EQ(pb[3 * 8 + 4], pa[4 * 8 + 5]);
    EXPECT_EQ(pb[0], 0u);
    EXPECT_EQ(pb[4 * 8 + 1], 0u) << "three rows only";
    EXPECT_EQ(pb[1 * 8 + 5], 0u) << "four columns only";
    EXPECT_EQ(std::vector<uint32_t>(pc, pc + 64), std::vector<uint32_t>(pa, pa + 64));
}

struct bad_copy {
    const char* name;
    // Spoils one part of a valid copy. A plain function pointer is enough because the lambdas
    // capture nothing.
    void (*change)(gpu_texture_copy_location* src, gpu_box* box, bool* use_box, uint32_t* dst_x);
    const char* error;
};

// The base copy fills a 16x16 BC1 texture from an upload buffer of exactly the needed size: 4
// block rows of 32 bytes, 3 * 256 + 32 = 800 bytes. Each case changes one thing and expects one
// error and an unchanged texture.
TEST_F(TraceGpu, FaultyCopiesAreReportedAndCopyNothing)
{
    const bad_copy cases[] = {
        {"pitch not a multiple of 256", [](gpu_texture_copy_location* s, gpu_box*, bool*, uint32_t*) {
             // This pitch would also need 3 * 300 + 32 = 932 bytes of the 800 there are, but a
             // single error is expected, the one about the pitch.
             s->placed_footprint.footprint.row_pitch = 300;
         }, "row pitch is not a multiple of 256"},
        {"placement not a multiple of 512", [](gpu_texture_copy_location* s, gpu_box*, bool*, uint32_t*) {
             // Moving the start by 256 also pushes the data past the buffer's end; again just the
             // placement is to be reported.
             s->placed_footprint.offset = 256;
         }, "placement is not a multiple of 512"},
        {"format of another block size", [](gpu_texture_copy_location* s, gpu_box*, bool*, uint32_t*) {
             // BC3 blocks have 16 bytes against 8 for the texture's BC1.
             s->placed_footprint.footprint.format = gpu_format_bc3_unorm;
         }, "block size differs"},
        {"a footprint past the buffer", [](gpu_texture_copy_location* s, gpu_box*, bool*, uint32_t*) {
             // 64 texels are 16 block rows, which reach 15 * 256 + 32 = 3872 bytes, far beyond the
             // buffer.
             s->placed_footprint.footprint.height = 64;
         }, "reaches past the end of the buffer"},
        {"a box off the block grid", [](gpu_texture_copy_location*, gpu_box* b, bool* use, uint32_t*) {
             *b = {2, 0, 0, 8, 4, 1};
             *use = true;
         }, "on block boundaries"},
        {"a region that does not fit", [](gpu_texture_copy_location*, gpu_box*, bool*, uint32_t* x) { *x = 8; },
         "do not fit"},
    };
    gpu_resource* tex = texture(16, 16, gpu_format_bc1_unorm);
    uint64_t total = 0;
    gpu_placed_subresource_footprint fp = footprint(tex, 0, &total);
    gpu_resource* up = upload(total);
    // The source is filled with a non-zero byte, so even a partial copy would show up in the
    // texture, which is expected to be all zero.
    memset(gpu_trace_subresource_data(up, 0, nullptr, nullptr), 0xAB, total);
    for (const bad_copy& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_trace_clear_errors(dev);
        gpu_texture_copy_location d, s;
        d.resource = tex;
        s.resource = up;
        s.type = gpu_texture_copy_type_placed_footprint;
        s.placed_footprint = fp;
        gpu_box box;
        bool use_box = false;
        uint32_t x = 0;
        c.change(&s, &box, &use_box, &x);
        // The texture keeps its copy-dest state through all cases, so the state check adds no
        // error of its own.
        list->copy_texture_region(&d, x, 0, 0, &s, use_box ? &box : nullptr);
        submit();
        std::vector<std::string> e = errors();
        // Exactly one error: a fault must not set off follow-up messages from the same copy.
        ASSERT_EQ(e.size(), 1u) << error_text();
        EXPECT_NE(e[0].find(c.error), std::string::npos) << e[0];
        uint64_t row_bytes = 0;
        uint32_t rows = 0;
        const uint8_t* data = gpu_trace_subresource_data(tex, 0, &row_bytes, &rows);
        EXPECT_EQ(std::vector<uint8_t>(data, data + row_bytes * rows), std::vector<uint8_t>(row_bytes * rows, 0));
    }
}

// ---- Lists and root arguments ------------------------------------------------------------------

TEST_F(TraceGpu, ListLifecycleAndRootArgumentsAreChecked)
{
    // A root signature of the translated path's shape: root CBV, SRV table, 32-bit constants.
    gpu_descriptor_range srv_range;
    // The table parameter needs 16 consecutive descriptors from wherever it is pointed; the step
    // with the late handle relies on this.
    srv_range.num_descriptors = 16;
    gpu_root_parameter params[3];
    params[0].parameter_type = gpu_root_parameter_type_cbv;
    // The parameter type is left at its default, the descriptor table, which error messages call
    // type 0.
    params[1].descriptor_table = {1, &srv_range};
    params[1].shader_visibility = gpu_shader_visibility_pixel;
    params[2].parameter_type = gpu_root_parameter_type_32bit_constants;
    // The last number is the count of 32-bit values the parameter holds.
    params[2].constants = {1, 0, 16};
    gpu_root_signature_desc rsd;
    rsd.num_parameters = 3;
    rsd.parameters = params;
    gpu_blob* blob = nullptr;
    ASSERT_EQ(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
    gpu_root_signature* rs = nullptr;
    ASSERT_EQ(dev->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
    // The serialized form is needed only for the creation call.
    blob->release();
    // The trace device accepts any four bytes as shader code here; the test is about state and
    // arguments, not about drawing results.
    const uint8_t code[4] = {1, 2, 3, 4};
    gpu_graphics_pipeline_state_desc pd;
    pd.root_signature = rs;
    pd.vs = {code, sizeof code};
    pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
    pd.num_render_targets = 1;
    pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
    gpu_pipeline_state* pso = nullptr;
    ASSERT_EQ(dev->create_graphics_pipeline_state(pd, &pso), gpu_ok);
    gpu_descriptor_heap* srv_heap = nullptr;
    ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_cbv_srv_uav, 32, gpu_descriptor_heap_flag_shader_visible},
                                          &srv_heap),
              gpu_ok);
    // The constant buffer view below points 8448 bytes in, which is 33 * 256 and so meets Direct3D
    // 12's 256-byte alignment for such views.
    gpu_resource* cb = upload(65536);
    // Starts in the pixel-shader-resource state on purpose, so that the final draw finds its
    // target in the wrong state.
    gpu_resource* rt = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                               gpu_state_pixel_shader_resource);
    gpu_cpu_descriptor_handle h = rtv(rt, 2);
    gpu_gpu_descriptor_handle table = srv_heap->get_gpu_descriptor_handle_for_heap_start();
    gpu_gpu_descriptor_handle late = table;
    // 20 slots in, the 16 descriptors of the table would need slots 20 to 35 of a 32-slot heap.
    late.ptr += 20ull * dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
    float m[16] = {};

    struct step {
        const char* name;
        // A std::function, because the steps capture the test's locals by reference.
        std::function<void()> run;
        const char* error;   // null: no error
    };
    // The order matters: the steps share one command list and each builds on what earlier ones
    // have set. The table, for instance, is refused before the root signature, refused again
    // before the heap is bound, and then accepted. Sixteen constants from offset 1 would need 17
    // places, while the same sixteen from 0 fit.
    const std::vector<step> steps = {
        {"a draw before any pipeline", [&] { list->draw_instanced(3, 1, 0, 0); }, "no pipeline is set"},
        {"a table before a root signature", [&] { list->set_graphics_root_descriptor_table(1, table); },
         "no root signature is set"},
        {"the root signature", [&] { list->set_graphics_root_signature(rs); }, nullptr},
        {"a table without its heap bound", [&] { list->set_graphics_root_descriptor_table(1, table); },
         "the list's CBV/SRV/UAV heap is #0"},
        {"the heaps", [&] { list->set_descriptor_heaps(1, &srv_heap); }, nullptr},
        {"the table", [&] { list->set_graphics_root_descriptor_table(1, table); }, nullptr},
        {"a table running past the heap", [&] { list->set_graphics_root_descriptor_table(1, late); },
         "16 descriptors from 20 run past the heap's 32"},
        {"a CBV on a table parameter",
         [&] { list->set_graphics_root_constant_buffer_view(1, cb->get_gpu_virtual_address()); },
         "parameter 1 is of type 0, not 2"},
        {"the CBV", [&] { list->set_graphics_root_constant_buffer_view(0, cb->get_gpu_virtual_address() + 8448); },
         nullptr},
        {"a CBV at no buffer", [&] { list->set_graphics_root_constant_buffer_view(0, 16); }, "lies in no live buffer"},
        {"too many constants", [&] { list->set_graphics_root_32bit_constants(2, 16, m, 1); },
         "16 values at 1, the parameter holds 16"},
        {"the constants", [&] { list->set_graphics_root_32bit_constants(2, 16, m, 0); }, nullptr},
        {"the pipeline and target", [&] {
             list->set_pipeline_state(pso);
             list->om_set_render_targets(1, &h, true, nullptr);
             list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
         }, nullptr},
        {"a draw to a target still being sampled", [&] {
             list->draw_instanced(3, 1, 0, 0);
             // Arguments are checked while recording, but resource states only when the list runs,
             // so this step has to submit to get its error.
             submit();
         }, "draw_instanced: 'target' subresource 0 is in state 0x80, needs exactly 0x4"},
    };
    // The steps have not run yet, so the last one already finds this name for its message.
    rt->set_name("target");
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        gpu_trace_clear_errors(dev);
        s.run();
        std::vector<std::string> e = errors();
        if (!s.error) {
            EXPECT_TRUE(e.empty()) << error_text();
        } else {
            ASSERT_EQ(e.size(), 1u) << error_text();
            EXPECT_NE(e[0].find(s.error), std::string::npos) << e[0];
        }
    }

    // Lifecycle: recording on a closed list, executing an open one, resetting
    // an open one, resetting the allocator under an open list.
    gpu_trace_clear_errors(dev);
    // The last step's submit() left the list open, so the allocator is in use and the list cannot
    // be reset.
    EXPECT_EQ(alloc->reset(), gpu_e_fail);
    EXPECT_EQ(list->reset(alloc, nullptr), gpu_e_fail);
    gpu_command_list* lists[] = {list};
    // Execution returns no result, so the refusal of the open list is visible in the error log
    // alone.
    queue->execute_command_lists(1, lists);
    EXPECT_EQ(list->close(), gpu_ok);
    EXPECT_EQ(list->close(), gpu_e_fail);
    list->draw_instanced(3, 1, 0, 0);
    std::vector<std::string> e = errors();
    // One error each from the allocator reset, the list reset, the execution, the second close and
    // the draw on the closed list; the first close is correct and adds none.
    ASSERT_EQ(e.size(), 5u) << error_text();
    EXPECT_TRUE(has(e, "is still recording on it"));
    EXPECT_TRUE(has(e, "reset: command list"));
    EXPECT_TRUE(has(e, "execute: command list"));
    EXPECT_TRUE(has(e, "is already closed"));
    EXPECT_TRUE(has(e, "draw_instanced on the closed command list"));
    // With the list closed the same two resets succeed, allocator first.
    EXPECT_EQ(alloc->reset(), gpu_ok);
    EXPECT_EQ(list->reset(alloc, nullptr), gpu_ok);

    pso->release();
    rs->release();
    srv_heap->release();
}

// A recorded command does not keep its resource usable: the release goes unnoticed until the list
// is executed, and is reported then.
TEST_F(TraceGpu, ReleasedResourcesAreReportedWhenAListStillUsesThem)
{
    gpu_resource* t = texture(8, 8, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
    barrier(t, gpu_state_copy_dest, gpu_state_pixel_shader_resource);
    // The texture was the last one added, so this takes it out of the fixture's care before the
    // test releases it.
    owned.pop_back();
    t->release();
    submit();
    EXPECT_TRUE(has(errors(), "barrier: #")) << error_text();
    EXPECT_TRUE(has(errors(), "was released")) << error_text();
}

// Shows two ways for a test to provoke failures that are hard to get from a real device: running
// out of memory and losing the device.
TEST_F(TraceGpu, AllocationLimitAndDeviceRemovalServeFailurePaths)
{
    // The limit is inclusive: 64 MiB is refused and leaves the pointer null, while exactly 32 MiB
    // is granted.
    gpu_trace_set_allocation_limit(dev, 32u << 20);
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = 64u << 20;
    d.layout = gpu_texture_layout_row_major;
    gpu_resource* r = nullptr;
    // Created directly on the device, because buffer() would record the intended failure as a test
    // failure.
    EXPECT_EQ(dev->create_committed_resource({gpu_heap_type_upload}, 0, d, gpu_state_generic_read, nullptr, &r),
              gpu_e_outofmemory);
    EXPECT_EQ(r, nullptr);
    d.width = 32u << 20;
    ASSERT_EQ(dev->create_committed_resource({gpu_heap_type_upload}, 0, d, gpu_state_generic_read, nullptr, &r), gpu_ok);
    r->release();

    gpu_factory* f = nullptr;
    ASSERT_EQ(gpu_create_factory(&f), gpu_ok);
    gpu_swap_chain_desc sd;
    sd.width = 16;
    sd.height = 16;
    gpu_swap_chain* sc = nullptr;
    // A null window is accepted, so presenting can be tested without a display.
    ASSERT_EQ(f->create_swap_chain_for_window(queue, nullptr, sd, &sc), gpu_ok);
    EXPECT_EQ(sc->present(1, 0), gpu_ok);
    EXPECT_EQ(sc->get_current_back_buffer_index(), 1u);
    gpu_trace_remove_device(dev, gpu_dxgi_error_device_hung);
    // Two codes are in play: calls on the lost device answer "device removed", while the reason
    // given to gpu_trace_remove_device is returned by get_device_removed_reason().
    EXPECT_EQ(sc->present(1, 0), gpu_dxgi_error_device_removed);
    EXPECT_EQ(dev->get_device_removed_reason(), gpu_dxgi_error_device_hung);
    sc->release();
    f->release();
}

// Holding a fence imitates a GPU that has not caught up: signals are accepted, but the completed
// value and the waiting event do not move until the fence is let go.
TEST_F(TraceGpu, AHeldFenceCompletesOnlyWhenLetGo)
{
    gpu_fence* f = nullptr;
    ASSERT_EQ(dev->create_fence(0, 0, &f), gpu_ok);
    host_event ev;
    host_event_init(&ev, false, false);
    gpu_trace_hold_fence(f, true);
    ASSERT_EQ(queue->signal(f, 3), gpu_ok);
    ASSERT_EQ(queue->signal(f, 5), gpu_ok);
    EXPECT_EQ(f->get_completed_value(), 0u);
    ASSERT_EQ(f->set_event_on_completion(5, &ev), gpu_ok);
    EXPECT_FALSE(host_event_is_set(&ev));
    // Letting go applies the held signals at once. The value becomes 5, the last one signalled,
    // and that sets the event registered for 5.
    gpu_trace_hold_fence(f, false);
    EXPECT_EQ(f->get_completed_value(), 5u);
    // A timeout of 0 polls, so the event has to be set already.
    EXPECT_TRUE(host_event_wait(&ev, 0));
    // Once the fence is no longer held, a signal completes immediately again.
    ASSERT_EQ(queue->signal(f, 6), gpu_ok);
    EXPECT_EQ(f->get_completed_value(), 6u);
    f->release();
}

// There is no fixture here, so the test selects the trace executor itself and restores vulkan at
// the end.
TEST(TraceGpuAdapters, TheOneAdapterIsASoftwareAdapterAndWarpToo)
{
    gpu_set_executor(gpu_executor::trace);
    gpu_factory* f = nullptr;
    ASSERT_EQ(gpu_create_factory(&f), gpu_ok);
    gpu_adapter* a = nullptr;
    ASSERT_EQ(f->enum_adapter_by_gpu_preference(0, gpu_gpu_preference_high_performance, &a), gpu_ok);
    gpu_adapter_desc d;
    ASSERT_EQ(a->get_desc(&d), gpu_ok);
    EXPECT_TRUE(d.flags & gpu_adapter_flag_software);
    a->release();
    // Index 0 gave an adapter and index 1 gives none, which fixes the number of adapters at one.
    EXPECT_EQ(f->enum_adapters(1, &a), gpu_dxgi_error_not_found);
    ASSERT_EQ(f->enum_warp_adapter(&a), gpu_ok);
    gpu_device* dev = nullptr;
    ASSERT_EQ(a->create_device(gpu_feature_level_11_0, &dev), gpu_ok);
    gpu_luid l = dev->get_adapter_luid();
    gpu_adapter* again = nullptr;
    // The id reported by a device made from the WARP adapter must lead back to an adapter of the
    // factory.
    EXPECT_EQ(f->enum_adapter_by_luid(l, &again), gpu_ok);
    again->release();
    gpu_info_queue* iq = nullptr;
    // The info queue exists exactly when the (process-wide) debug layer was asked for.
    EXPECT_EQ(dev->query_info_queue(&iq) == gpu_ok, gpu_debug_layer_enabled());
    if (iq)
        iq->release();
    dev->release();
    a->release();
    f->release();
    gpu_set_executor(gpu_executor::vulkan);
}

TEST(TraceGpuInfoQueue, WithTheDebugLayerErrorsAreInfoQueueMessages)
{
    // The debug-layer switch is process-wide: a child keeps it away from other tests.
    log_capture_child r = log_capture_run_child([] {
        gpu_set_executor(gpu_executor::trace);
        // Assertions do not carry over from the child, so each check returns its own exit code, 10
        // to 15, which tells the parent where it stopped. The layer is enabled before the device
        // is created, as Direct3D 12 demands.
        if (gpu_enable_debug_layer() != gpu_ok)
            return 10;
        gpu_device* dev = nullptr;
        if (gpu_create_device(nullptr, gpu_feature_level_11_0, &dev) != gpu_ok)
            return 11;
        gpu_info_queue* iq = nullptr;
        if (dev->query_info_queue(&iq) != gpu_ok)
            return 12;
        gpu_descriptor_heap* h = nullptr;
        dev->create_descriptor_heap({gpu_descriptor_heap_type_rtv, 0}, &h);   // an error
        if (iq->get_num_stored_messages() != 1)
            return 13;
        size_t n = 0;
        // The first call, without a buffer, reports the size needed; the second fills the message
        // in.
        iq->get_message(0, nullptr, &n);
        // Words of 8 bytes give the message suitable alignment. The size is rounded up, so 20
        // bytes would take 3 words.
        std::vector<uint64_t> buf((n + 7) / 8);
        auto* m = reinterpret_cast<gpu_message*>(buf.data());
        if (iq->get_message(0, m, &n) != gpu_ok || m->severity != gpu_message_severity_error)
            return 14;
        // Standard output carries the text to the parent, which checks the wording there.
        printf("%s\n", m->description);
        iq->clear_stored_messages();
        // Clearing the info queue empties the trace error log as well, so the two views must stay
        // in step.
        if (gpu_trace_error_count(dev) != 0)
            return 15;
        iq->release();
        dev->release();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.text.out << r.text.err;
    EXPECT_NE(r.text.out.find("create_descriptor_heap: type 2 with 0 descriptors"), std::string::npos) << r.text.out;
}

// ---- Presentation ---------------------------------------------------------------------------------

TEST_F(TraceGpu, PresentShowsTheClearedBackBufferInTheWindow)
{
    // The test reads pixels back from a real window, so it needs a running X server.
    KIT_REQUIRE_X_DISPLAY();
    gpu_window_desc wd;
    wd.width = 48;
    wd.height = 32;
    gpu_window* w = gpu_window_create(wd);
    ASSERT_NE(w, nullptr);
    gpu_factory* f = nullptr;
    ASSERT_EQ(gpu_create_factory(&f), gpu_ok);
    gpu_swap_chain_desc sd;
    sd.width = 48;
    sd.height = 32;
    gpu_swap_chain* sc = nullptr;
    ASSERT_EQ(f->create_swap_chain_for_window(queue, w, sd, &sc), gpu_ok);
    gpu_resource* bb[2] = {};
    // Each buffer fetched here is a reference of its own and is released at the end, before the
    // swap chain.
    ASSERT_EQ(sc->get_buffer(0, &bb[0]), gpu_ok);
    ASSERT_EQ(sc->get_buffer(1, &bb[1]), gpu_ok);
    gpu_cpu_descriptor_handle h[2] = {rtv(bb[0], 3), rtv(bb[1], 4)};
    // The two buffers take turns: frames 0 and 2 clear buffer 0, frames 1 and 3 clear buffer 1.
    // Green rises by a quarter per frame, which makes it possible to tell from a pixel which frame
    // is shown.
    for (int frame = 0; frame < 4; ++frame) {
        uint32_t i = sc->get_current_back_buffer_index();
        const float c[4] = {0.0f, frame / 4.0f, 1.0f, 1.0f};
        // Back buffers rest in the present state, so each frame moves its buffer to render-target
        // for the clear and back again before it is shown.
        barrier(bb[i], gpu_state_present, gpu_state_render_target);
        list->clear_render_target_view(h[i], c, 0, nullptr);
        barrier(bb[i], gpu_state_render_target, gpu_state_present);
        submit();
        ASSERT_EQ(sc->present(1, 0), gpu_ok);
    }
    // Forgetting the barrier back to present is reported at present.
    uint32_t i = sc->get_current_back_buffer_index();
    barrier(bb[i], gpu_state_present, gpu_state_render_target);
    submit();
    sc->present(0, 0);
    EXPECT_TRUE(has(errors(), "present: back buffer 0 ('back buffer 0') is in state 0x4")) << error_text();

    // A second connection to the X server reads the window, so the pixels seen are those that have
    // really arrived there.
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_NE(probe, nullptr);
    XImage* img = XGetImage(probe, gpu_window_x11_window(w), 0, 0, 48, 32, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    unsigned long p = XGetPixel(img, 40, 20);
    // The last good frame (3) was green 0.75 -> 191, blue 255; its buffer was shown last but one
    // and then buffer 0 of frame 4 went up unfinished but cleared by frame 2 (green 0.5 -> 128).
    EXPECT_EQ((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask), 255u);
    // The visual's mask selects the channel, and shifting by its trailing zero bits brings the
    // value down to 0 to 255; a mask of 0xFF00, for example, is shifted by 8.
    EXPECT_EQ((p & img->green_mask) >> __builtin_ctzl(img->green_mask), 128u);
    XDestroyImage(img);
    XCloseDisplay(probe);
    bb[0]->release();
    bb[1]->release();
    sc->release();
    f->release();
    // The window goes last because the swap chain presents into it.
    gpu_window_release(w);
}

}  // namespace

namespace {

// Start-up failure paths: every creation can be told to fail, the nth call of
// its kind alone, with the result the test names, and it then creates nothing.
struct planned_creation {
    // Also becomes part of the googletest name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    // The kind of call that is told to fail and that is counted in the log; helper objects made on
    // the way have other kinds and do not disturb either.
    gpu_trace_op op;
    // Makes one object of the kind on dev (through f and q where it needs
    // them); returns the result and the object (null on failure).
    std::function<gpu_result(gpu_factory* f, gpu_device* dev, gpu_command_queue* q, gpu_object** out)> make;
};

// Builds a root signature without parameters. The blob is released whether or not the creation
// succeeds, and the creation's own result is passed on so that a planned failure reaches the test.
gpu_result make_root_signature(gpu_device* dev, gpu_root_signature** out)
{
    gpu_root_signature_desc rsd;
    gpu_blob* blob = nullptr;
    if (gpu_failed(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &blob, nullptr)))
        return gpu_e_fail;
    gpu_result r = dev->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), out);
    blob->release();
    return r;
}

// The result of a creation and what it made (read after the call).
template <class T>
gpu_result handed(gpu_result r, T* const* made, gpu_object** out)
{
    *out = *made;
    return r;
}

// One row for each kind of creation that can be made to fail. The rows return the creation's
// result unchanged and hand over the object, or null, for the test to release.
const planned_creation k_creations[] = {
    {"device", gpu_trace_op::create_device,
     [](gpu_factory* f, gpu_device*, gpu_command_queue*, gpu_object** out) {
         // The device is created through the first adapter of the factory, and the adapter is
         // dropped again whatever the result.
         gpu_adapter* a = nullptr;
         f->enum_adapters(0, &a);
         gpu_device* d = nullptr;
         gpu_result r = a->create_device(gpu_feature_level_11_0, &d);
         a->release();
         return handed(r, &d, out);
     }},
    {"queue", gpu_trace_op::create_command_queue,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         gpu_command_queue* q = nullptr;
         // The pointer's address is passed instead of its value: the creation call is an argument
         // of the same call, and C++ does not promise to run it before the other arguments are
         // read.
         return handed(dev->create_command_queue({}, &q), &q, out);
     }},
    {"allocator", gpu_trace_op::create_command_allocator,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         gpu_command_allocator* a = nullptr;
         return handed(dev->create_command_allocator(gpu_command_list_type_direct, &a), &a, out);
     }},
    {"list", gpu_trace_op::create_command_list,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         // A list needs an allocator, made fresh here. It counts as another kind of call, so the
         // plan for lists still fires on the second list.
         gpu_command_allocator* a = nullptr;
         dev->create_command_allocator(gpu_command_list_type_direct, &a);
         gpu_command_list* l = nullptr;
         gpu_result r = dev->create_command_list(0, gpu_command_list_type_direct, a, nullptr, &l);
         a->release();
         return handed(r, &l, out);
     }},
    {"fence", gpu_trace_op::create_fence,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         gpu_fence* fe = nullptr;
         return handed(dev->create_fence(0, 0, &fe), &fe, out);
     }},
    {"heap", gpu_trace_op::create_descriptor_heap,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         gpu_descriptor_heap* h = nullptr;
         return handed(dev->create_descriptor_heap({gpu_descriptor_heap_type_rtv, 4}, &h), &h, out);
     }},
    {"committed_resource", gpu_trace_op::create_committed_resource,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         gpu_resource_desc d;
         d.dimension = gpu_resource_dimension_buffer;
         d.width = 256;
         d.layout = gpu_texture_layout_row_major;
         gpu_resource* r = nullptr;
         return handed(dev->create_committed_resource({gpu_heap_type_upload}, 0, d, gpu_state_generic_read, nullptr, &r),
                       &r, out);
     }},
    {"swap_chain", gpu_trace_op::create_swap_chain,
     [](gpu_factory* f, gpu_device*, gpu_command_queue* q, gpu_object** out) {
         gpu_swap_chain_desc sd;
         sd.width = 8;
         sd.height = 8;
         gpu_swap_chain* sc = nullptr;
         return handed(f->create_swap_chain_for_window(q, nullptr, sd, &sc), &sc, out);
     }},
    {"root_signature", gpu_trace_op::create_root_signature,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         gpu_root_signature* rs = nullptr;
         return handed(make_root_signature(dev, &rs), &rs, out);
     }},
    {"pipeline_state", gpu_trace_op::create_graphics_pipeline_state,
     [](gpu_factory*, gpu_device* dev, gpu_command_queue*, gpu_object** out) {
         // The pipeline needs a root signature, made and released within the row; its creation
         // does not count toward the plan for pipelines.
         gpu_root_signature* rs = nullptr;
         make_root_signature(dev, &rs);
         const uint8_t code[4] = {1, 2, 3, 4};
         gpu_graphics_pipeline_state_desc pd;
         pd.root_signature = rs;
         pd.vs = {code, sizeof code};
         pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
         gpu_pipeline_state* p = nullptr;
         gpu_result r = dev->create_graphics_pipeline_state(pd, &p);
         if (rs)
             rs->release();
         return handed(r, &p, out);
     }},
};

// Runs one test per row of k_creations with a factory, a device and a queue, which is all the rows
// ask for.
class TraceGpuFailures : public ::testing::TestWithParam<planned_creation> {
protected:
    gpu_factory* f = nullptr;
    gpu_device* dev = nullptr;
    gpu_command_queue* q = nullptr;
    void SetUp() override
    {
        gpu_set_executor(gpu_executor::trace);
        ASSERT_EQ(gpu_create_factory(&f), gpu_ok);
        ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev), gpu_ok);
        ASSERT_EQ(dev->create_command_queue({}, &q), gpu_ok);
    }
    void TearDown() override
    {
        // Failure plans are not tied to a device, so one that has not fired would otherwise reach
        // into the next test.
        gpu_trace_clear_failures();
        for (gpu_object* o : std::initializer_list<gpu_object*>{q, dev, f})
            if (o)
                o->release();
        gpu_set_executor(gpu_executor::vulkan);
    }
};

// Makes three objects of one kind with the second planned to fail, which shows that the plan
// counts calls, hits just that one and is then spent.
TEST_P(TraceGpuFailures, TheNthCreationAloneFailsWithThePlannedResult)
{
    const planned_creation& c = GetParam();
    // Planned after SetUp, so the device and queue created there are not counted.
    gpu_trace_fail_call(c.op, 2, gpu_e_outofmemory);
    uint32_t calls = gpu_trace_call_count(dev);
    for (int i = 1; i <= 3; ++i) {
        gpu_object* o = nullptr;
        gpu_result r = c.make(f, dev, q, &o);
        if (i == 2) {
            EXPECT_EQ(r, gpu_e_outofmemory) << c.name << " call " << i;
            EXPECT_EQ(o, nullptr) << c.name;
        } else {
            EXPECT_EQ(r, gpu_ok) << c.name << " call " << i;
            EXPECT_NE(o, nullptr) << c.name;
        }
        if (o)
            o->release();
        uint32_t recorded = 0;
        // Looks only at calls logged since the previous round and counts those of the kind under
        // test; helper objects are skipped by their kind.
        for (uint32_t k = calls; k < gpu_trace_call_count(dev); ++k)
            recorded += gpu_trace_call_at(dev, k).op == c.op;
        // A newly made device is a separate object from dev, whose log is the one read here, so
        // this count is not applied to it.
        if (c.op != gpu_trace_op::create_device) {
            EXPECT_EQ(recorded, i == 2 ? 0u : 1u) << c.name << " call " << i << ": only made objects are recorded";
        }
        calls = gpu_trace_call_count(dev);
    }
    // A planned failure is no misuse by the caller and must not appear in the error log.
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << c.name << ": " << gpu_trace_error_at(dev, 0);
}

// Each instance is named after its row, so a failure names the kind of creation directly.
INSTANTIATE_TEST_SUITE_P(Creations, TraceGpuFailures, ::testing::ValuesIn(k_creations),
                         [](const ::testing::TestParamInfo<planned_creation>& i) { return std::string(i.param.name); });

// Plans work for calls other than creations too: closing, signalling and resetting.
TEST_F(TraceGpu, PlannedFailuresOfOtherCallsAndTheirEnd)
{
    // A count of 1 means the very next call. That close fails without closing the list, which is
    // why the second one can succeed.
    gpu_trace_fail_call(gpu_trace_op::list_close, 1, gpu_e_fail);
    EXPECT_EQ(list->close(), gpu_e_fail);
    EXPECT_EQ(list->close(), gpu_ok) << "a plan ends when it fires";
    gpu_fence* fence = nullptr;
    ASSERT_EQ(dev->create_fence(0, 0, &fence), gpu_ok);
    gpu_trace_fail_call(gpu_trace_op::queue_signal, 1, gpu_dxgi_error_device_removed);
    EXPECT_EQ(queue->signal(fence, 1), gpu_dxgi_error_device_removed);
    EXPECT_EQ(fence->get_completed_value(), 0u) << "the failed signal does nothing";
    gpu_trace_fail_call(gpu_trace_op::allocator_reset, 1, gpu_e_fail);
    // A count of 0 withdraws the plan made for this kind of call.
    gpu_trace_fail_call(gpu_trace_op::allocator_reset, 0, gpu_e_fail);   // dropped again
    // This also depends on the successful close above, since an allocator with an open list
    // refuses to be reset.
    EXPECT_EQ(alloc->reset(), gpu_ok);
    gpu_trace_fail_call(gpu_trace_op::list_reset, 3, gpu_e_fail);
    gpu_trace_clear_failures();
    EXPECT_EQ(list->reset(alloc, nullptr), gpu_ok);
    fence->release();
}

// The reported budget and usage are the constants the trace executor publishes, so callers can be
// tested against known numbers.
TEST(TraceGpuAdapters, VideoMemoryInfoIsAFixedAnswerOrThePlannedFailure)
{
    gpu_set_executor(gpu_executor::trace);
    gpu_factory* f = nullptr;
    ASSERT_EQ(gpu_create_factory(&f), gpu_ok);
    gpu_adapter* a = nullptr;
    ASSERT_EQ(f->enum_adapters(0, &a), gpu_ok);
    gpu_query_video_memory_info local, non_local;
    ASSERT_EQ(a->query_video_memory_info(0, gpu_memory_segment_group_local, &local), gpu_ok);
    ASSERT_EQ(a->query_video_memory_info(0, gpu_memory_segment_group_non_local, &non_local), gpu_ok);
    EXPECT_EQ(local.budget, gpu_trace_local_memory_info.budget);
    EXPECT_EQ(local.current_usage, gpu_trace_local_memory_info.current_usage);
    EXPECT_LE(local.current_usage, local.budget);
    EXPECT_EQ(non_local.budget, gpu_trace_non_local_memory_info.budget);
    // Node 0 is the one that exists; another node, or a null output, is an invalid argument.
    EXPECT_EQ(a->query_video_memory_info(1, gpu_memory_segment_group_local, &local), gpu_e_invalidarg);
    EXPECT_EQ(a->query_video_memory_info(0, gpu_memory_segment_group_local, nullptr), gpu_e_invalidarg);
    gpu_trace_fail_call(gpu_trace_op::query_video_memory_info, 1, gpu_dxgi_error_unsupported);
    EXPECT_EQ(a->query_video_memory_info(0, gpu_memory_segment_group_local, &local), gpu_dxgi_error_unsupported);
    // The output is set to zero on failure, so a caller that reads it anyway does not see the
    // earlier budget.
    EXPECT_EQ(local.budget, 0u) << "a failed query leaves nothing behind";
    // The plan was used up by the previous call, and the query answers again.
    EXPECT_EQ(a->query_video_memory_info(0, gpu_memory_segment_group_local, &local), gpu_ok);
    a->release();
    f->release();
    gpu_set_executor(gpu_executor::vulkan);
}

}  // namespace
