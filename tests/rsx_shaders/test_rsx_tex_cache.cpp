// The texture cache on the trace executor: requests against guest memory,
// texels read back after the frame's list ran, slot choice, the upload ring
// and the failure paths.
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/rsx_shaders/rsx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t ARGB8 = 0x85;          // swizzled A8R8G8B8
// The linear codes differ from their swizzled twins by bit 0x20: 0x85 | 0x20 = 0xA5.
constexpr uint32_t ARGB8_LINEAR = 0xA5;
constexpr uint32_t R5G6B5_LINEAR = 0xA4;
constexpr uint32_t DXT1 = 0x86;
constexpr uint32_t DXT5 = 0x88;
constexpr uint32_t B8_LINEAR = 0xA1;

// The renderer's deferred release as the cache sees it: takes objects while
// `room` lasts and holds them until the test ends.
struct fake_defer {
    // The context takes plain function pointers, so the state has to be static. It outlives a
    // test, which is why SetUp resets it.
    static inline std::vector<gpu_object*> held;
    static inline uint32_t room = 1024;
    static inline uint32_t offers = 0;
    static bool take(gpu_object* obj, uint64_t, uint64_t frames_after)
    {
        ++offers;
        EXPECT_EQ(frames_after, RSX_TEX_DEFER_FRAMES);
        // A refusal leaves the object with the cache, which must keep it and offer it again later.
        // Accepting moves the reference into held, and TearDown releases it.
        if (!room)
            return false;
        --room;
        held.push_back(obj);
        return true;
    }
};

// Stands in for the renderer's frame index, which chooses the half of the upload ring, so a test
// sets value to 0 or 1.
struct fake_frame_index {
    static inline uint32_t value = 0;
    static uint32_t get() { return value; }
};

// Runs the cache against a trace device. A request records its copies into list, submit() executes
// them, and only then can read_back() see the texels. The tests judge the cache by the slot it
// returns, by its view and by the calls the device logged.
class TexCache : public RsxGpuTest {
protected:
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_descriptor_heap* heap = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(kit_guest_memory_ensure());
        // The base fixture has to run before the objects below are created, since they are made
        // from dev.
        RsxGpuTest::SetUp();
        fake_defer::held.clear();
        fake_defer::room = 1024;
        fake_defer::offers = 0;
        fake_frame_index::value = 0;
        ASSERT_EQ(dev->create_command_queue(gpu_command_queue_desc{}, &queue), gpu_ok);
        ASSERT_EQ(dev->create_command_allocator(gpu_command_list_type_direct, &alloc), gpu_ok);
        ASSERT_EQ(dev->create_command_list(0, gpu_command_list_type_direct, alloc, nullptr, &list), gpu_ok);
        gpu_descriptor_heap_desc hd;
        hd.num_descriptors = 16;
        hd.flags = gpu_descriptor_heap_flag_shader_visible;
        ASSERT_EQ(dev->create_descriptor_heap(hd, &heap), gpu_ok);
        // Comes last because the context carries the list and the heap created above.
        install_context(heap);
    }
    void TearDown() override
    {
        // An injected failure or an allocation limit may still be armed when a test stops at a
        // failed assertion, so both are cleared before the clean-up.
        gpu_trace_clear_failures();
        gpu_trace_set_allocation_limit(dev, 0);
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
        runtime_reset_for_tests();   // the cache lets go of its objects first
        // These references were handed over by the cache, so nobody else releases them.
        for (gpu_object* o : fake_defer::held)
            o->release();
        fake_defer::held.clear();
        // Pointers are checked because TearDown also runs when SetUp stopped halfway, with later
        // members still null.
        for (gpu_object* o : {static_cast<gpu_object*>(list), static_cast<gpu_object*>(alloc),
                              static_cast<gpu_object*>(queue), static_cast<gpu_object*>(heap)})
            if (o)
                o->release();
        RsxGpuTest::TearDown();
    }
    // Has to be called again after each runtime_reset_for_tests() within a test. A null heap gives
    // a context without anywhere to put views.
    void install_context(gpu_descriptor_heap* h)
    {
        rsx_gpu_context g{dev, root, &fake_renderer::wait_for_gpu, &fake_renderer::frame_count};
        g.cmd_list = list;
        g.srv_heap = h;
        g.frame_index = &fake_frame_index::get;
        g.defer_release = &fake_defer::take;
        rsx_gpu_set_context(g);
    }
    // Runs the frame's list (the trace executor copies at once) and opens it again.
    void submit()
    {
        // A list must be closed before it is executed, and executed before it is reset. No fence
        // wait is needed before the allocator is used again, because the copies are finished when
        // the execute call returns.
        ASSERT_EQ(list->close(), gpu_ok);
        queue->execute_command_lists(1, &list);
        ASSERT_EQ(list->reset(alloc, nullptr), gpu_ok);
    }
    // The next replay: the frame counter moves and the cache's frame step runs.
    void next_frame()
    {
        // The old frame's copies run before the counter moves, and the counter moves before the
        // cache's step, so the cache is given the new frame's number.
        submit();
        fake_renderer::frames++;
        tex_cache_frame_begin(fake_renderer::frames);
    }
    static const tex_cache_slot& slot(uint32_t i) { return rsx_tex_cache_view().slots[i]; }
    // The argument from is a mark taken with gpu_trace_call_count() before the step under test, so
    // calls logged earlier do not count.
    uint32_t calls_of(gpu_trace_op op, uint32_t from = 0)
    {
        uint32_t n = 0;
        for (uint32_t i = from; i < gpu_trace_call_count(dev); ++i)
            n += gpu_trace_call_at(dev, i).op == op;
        return n;
    }
    std::vector<gpu_trace_call> calls(gpu_trace_op op, uint32_t from = 0)
    {
        std::vector<gpu_trace_call> v;
        for (uint32_t i = from; i < gpu_trace_call_count(dev); ++i)
            if (gpu_trace_call_at(dev, i).op == op)
                v.push_back(gpu_trace_call_at(dev, i));
        return v;
    }
    // Pseudo-random bytes that depend only on the seed, so a failing run can be repeated exactly.
    static void fill(uint32_t ea, uint64_t n, uint32_t seed)
    {
        uint32_t x = seed * 2654435761u + 1;
        for (uint64_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            vm_base[ea + i] = static_cast<uint8_t>(x >> 24);
        }
    }
    // Level k of face f as the decoder makes it from guest memory, rows packed.
    static std::vector<uint8_t> expected(uint64_t face, const rsx_tex_mip& m)
    {
        // The offset of a level counts from the start of its face, so callers with a cube pass the
        // face's own address. The decoder reads guest memory as it is now, so a test that changes
        // bytes after the upload compares against the changed ones.
        const uint32_t rows = m.layout.rows;
        const uint32_t pitch = m.layout.decoded_row_pitch;
        std::vector<uint8_t> out(uint64_t(rows) * pitch);
        const uint64_t len = rsx_texture_source_bytes(m.layout, m.width, m.height);
        EXPECT_TRUE(rsx_texture_decode(out.data(), pitch, vm_base + face + m.offset, len, m.width, m.height,
                                       &m.layout, 0));
        return out;
    }
    // The resource's subresource, rows cut to the decoded row's bytes.
    static std::vector<uint8_t> read_back(gpu_resource* r, uint32_t sub, uint32_t row_bytes)
    {
        // Rows in the resource can lie further apart than their texels need, so each row is cut to
        // row_bytes before it is appended. The result then has the packed form of expected(). With
        // no data the vector is empty, which cannot equal a decoded level.
        uint64_t stride = 0;
        uint32_t rows = 0;
        const uint8_t* p = gpu_trace_subresource_data(r, sub, &stride, &rows);
        std::vector<uint8_t> out;
        if (!p)
            return out;
        for (uint32_t y = 0; y < rows; ++y)
            out.insert(out.end(), p + y * stride, p + y * stride + row_bytes);
        return out;
    }
};

TEST_F(TexCache, ZeroArgumentsOrNoViewHeapFailAndChangeNothing)
{
    fill(0x100000, 0x4000, 1);
    struct row {
        uint32_t address, width, height;
    };
    // Each row zeroes one argument and keeps the other two valid, so each check is exercised
    // alone. The unchanged call count below shows that a refused request neither creates nor
    // records anything on the device.
    const uint32_t before = gpu_trace_call_count(dev);
    for (const row& r : {row{0, 64, 64}, row{0x100000, 0, 64}, row{0x100000, 64, 0}})
        EXPECT_EQ(vp_upload_tex_slot(r.address, r.width, r.height, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT)
            << r.address << " " << r.width << "x" << r.height;
    install_context(nullptr);
    EXPECT_EQ(vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT) << "no view heap";
    EXPECT_EQ(gpu_trace_call_count(dev), before);
    EXPECT_EQ(rsx_tex_cache_view().stats.uploads, 0u);
    for (uint32_t i = 0; i < RSX_TEX_CACHE_SLOTS; ++i)
        ASSERT_EQ(slot(i).resource, nullptr);
}

// Every level (and face) read back equals the decoder's output from guest memory.
TEST_F(TexCache, TexelsReadBackEqualTheDecoders)
{
    struct row {
        uint32_t format, width, height, levels, pitch, cube;
    };
    // The 100-texel R5G6B5 row holds 200 bytes in a pitch of 512, so the 312 bytes between rows
    // must not show up in the texture. Level counts of 7 and 6 run from 64 and 32 down to one
    // texel.
    const row rows[] = {
        {ARGB8, 64, 64, 7, 0, 0},           // swizzled, the whole chain
        {R5G6B5_LINEAR, 100, 20, 1, 512, 0},   // linear, wide pitch
        {DXT1, 16, 8, 1, 0, 0},
        {DXT5, 32, 32, 6, 0, 0},
        {B8_LINEAR, 64, 16, 1, 64, 1},   // cube, six faces
    };
    uint32_t ea = 0x200000;
    for (const row& r : rows) {
        fill(ea, 0x80000, r.format);
        const uint32_t s = vp_upload_tex_slot(ea, r.width, r.height, r.format, r.cube, r.levels, r.pitch);
        ASSERT_NE(s, RSX_TEX_NO_SLOT) << std::hex << r.format;
        submit();
        rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
        const uint32_t n = rsx_texture_mip_chain(r.format, r.width, r.height, r.levels, r.pitch, chain);
        ASSERT_EQ(slot(s).mip_count, n);
        // A plain texture has one face, so its stride is never used and stays 0.
        const uint64_t stride = r.cube ? rsx_texture_cube_face_stride(r.format, r.width, r.height, r.levels, r.pitch) : 0;
        // Subresources are numbered level by level within a face, then face by face: face f, level
        // k is f * n + k. The one-level cube therefore has its faces at 0 to 5.
        for (uint32_t f = 0; f < (r.cube ? 6u : 1u); ++f)
            for (uint32_t k = 0; k < n; ++k)
                EXPECT_EQ(read_back(slot(s).resource, f * n + k, chain[k].layout.decoded_row_pitch),
                          expected(ea + f * stride, chain[k]))
                    << std::hex << "format 0x" << r.format << std::dec << " face " << f << " level " << k;
        // The next address lies beyond the 0x80000 bytes filled for this row, so each texture has
        // a key and contents of its own.
        ea += 0x100000;
    }
}

TEST_F(TexCache, ARepeatInTheFrameAnswersWithoutHashingMemoOnOrOff)
{
    for (const char* memo : {"1", "0"}) {
        EnvGuard env{{"RSX_TEX_MEMO", memo}};
        // The reset empties the cache, so in both passes the first request uploads and only the
        // three repeats are measured.
        runtime_reset_for_tests();
        install_context(heap);
        fill(0x100000, 0x4000, 2);
        const uint32_t s = vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 1, 0);
        ASSERT_NE(s, RSX_TEX_NO_SLOT);
        const rsx_tex_check_stats before = rsx_tex_cache_view().stats;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 1, 0), s) << "memo " << memo;
        const rsx_tex_check_stats after = rsx_tex_cache_view().stats;
        // The two kinds of hash are summed, so a check of either kind would show. With the memo
        // off the repeat must still be answered without one.
        EXPECT_EQ(after.sparse_hashes + after.dense_hashes, before.sparse_hashes + before.dense_hashes);
        EXPECT_EQ(after.uploads, before.uploads);
        submit();
    }
}

// A 1024-square RGBA8 texture is sampled every 4,096 bytes: a byte between two
// samples goes unseen, a sampled one refills the same slot in place, with the
// barriers around the copy and no new resource.
TEST_F(TexCache, SparseCheckMissesUnsampledBytesAndRefillsInPlace)
{
    const uint32_t ea = 0x1000000;
    fill(ea, 1024 * 1024 * 4, 3);
    const uint32_t s = vp_upload_tex_slot(ea, 1024, 1024, ARGB8, 0, 1, 0);
    ASSERT_NE(s, RSX_TEX_NO_SLOT);
    gpu_resource* res = slot(s).resource;

    // The content check is skipped for a repeat in the same frame, so a change can only be noticed
    // after the frame has moved on.
    next_frame();
    // Offset 4 lies between the samples at 0 and 4,096.
    vm_base[ea + 4] ^= 0xFF;
    uint32_t mark = gpu_trace_call_count(dev);
    EXPECT_EQ(vp_upload_tex_slot(ea, 1024, 1024, ARGB8, 0, 1, 0), s);
    EXPECT_EQ(calls_of(gpu_trace_op::copy_texture_region, mark), 0u) << "an unsampled byte keeps the old content";
    EXPECT_EQ(rsx_tex_cache_view().stats.changed, 0u);

    next_frame();
    // Offset 4,096 is the second sample, so this change alters the hash.
    vm_base[ea + 4096] ^= 0xFF;
    mark = gpu_trace_call_count(dev);
    EXPECT_EQ(vp_upload_tex_slot(ea, 1024, 1024, ARGB8, 0, 1, 0), s);
    EXPECT_EQ(slot(s).resource, res) << "same shape: the same resource";
    EXPECT_EQ(calls_of(gpu_trace_op::create_committed_resource, mark), 0u);
    const std::vector<gpu_trace_call> b = calls(gpu_trace_op::resource_barrier, mark);
    // The texture was readable by shaders, so it has to become a copy destination and then go
    // back. Here arg[1] is the state before the barrier and arg[2] the state after it.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].arg[1], gpu_state_pixel_shader_resource);
    EXPECT_EQ(b[0].arg[2], gpu_state_copy_dest);
    EXPECT_EQ(b[1].arg[1], gpu_state_copy_dest);
    EXPECT_EQ(b[1].arg[2], gpu_state_pixel_shader_resource);
    EXPECT_EQ(calls_of(gpu_trace_op::copy_texture_region, mark), 1u);
    EXPECT_EQ(rsx_tex_cache_view().stats.changed, 1u);
    // The refill is only recorded so far; the list must run before the texels can be read.
    submit();
    rsx_tex_mip m{1024, 1024, 0, {}};
    rsx_texture_layout(ARGB8, 1024, 1024, &m.layout);
    // The refill copies the whole level, so it also brings in the byte at offset 4 that the
    // earlier check missed.
    EXPECT_TRUE(read_back(res, 0, 4096) == expected(ea, m)) << "the refill carries the new byte";
}

TEST_F(TexCache, ANewShapeUnderTheSameKeyGetsANewResource)
{
    const uint32_t ea = 0x100000;
    fill(ea, 0x8000, 4);
    // Seven levels take 64 down to 1. Their texels come to 21,844 bytes, within the 32,768 filled.
    const uint32_t s = vp_upload_tex_slot(ea, 64, 64, ARGB8, 0, 7, 0);
    ASSERT_NE(s, RSX_TEX_NO_SLOT);
    EXPECT_EQ(slot(s).mip_count, 7u);
    next_frame();
    vm_base[ea] ^= 1;   // the check fails, and the unit now names one level
    const uint32_t mark = gpu_trace_call_count(dev);
    // The level count is not part of the key: the request lands in the same slot although it now
    // asks for one level instead of seven.
    EXPECT_EQ(vp_upload_tex_slot(ea, 64, 64, ARGB8, 0, 1, 0), s);
    EXPECT_EQ(slot(s).mip_count, 1u);
    const std::vector<gpu_trace_call> made = calls(gpu_trace_op::create_committed_resource, mark);
    // A single creation means that only the texture was made, and the staging found room in a ring
    // that already existed.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].res[0], gpu_trace_id(slot(s).resource));
    // Only the closing barrier to the shader-readable state is left, unlike the pair that a refill
    // in place needs.
    EXPECT_EQ(calls_of(gpu_trace_op::resource_barrier, mark), 1u) << "a new resource starts as a copy destination";
}

TEST_F(TexCache, GuestMipsSwitchChoosesTheLevelsUploaded)
{
    struct row {
        const char* guest_mips;
        uint32_t levels;
    };
    // An unset switch acts like "1", and "0" cuts the seven levels asked for to the first one. The
    // cache is reset for each row, so the same address is uploaded anew. The pitch of 256 is 64
    // texels of 4 bytes.
    for (const row& r : {row{nullptr, 7}, row{"0", 1}, row{"1", 7}}) {
        EnvGuard env{{"RSX_GUEST_MIPS", r.guest_mips}};
        runtime_reset_for_tests();
        install_context(heap);
        fill(0x100000, 0x8000, 5);
        const uint32_t s = vp_upload_tex_slot(0x100000, 64, 64, ARGB8_LINEAR, 0, 7, 256);
        ASSERT_NE(s, RSX_TEX_NO_SLOT);
        EXPECT_EQ(slot(s).mip_count, r.levels) << (r.guest_mips ? r.guest_mips : "unset");
        EXPECT_EQ(slot(s).resource->get_desc().mip_levels, r.levels);
        submit();
    }
}

// With the guest layout off, a one-level 64-square cube's faces lie one level
// apart: 4,096 bytes for DXT5, 2,048 for DXT1.
TEST_F(TexCache, CubeFacesWithoutTheGuestLayoutLieOneLevelApart)
{
    EnvGuard env{{"RSX_GUEST_MIPS", "0"}};
    struct row {
        uint32_t format, stride, block;
    };
    uint32_t ea = 0x100000;
    // A 64-square level has 16 by 16 blocks: 256 blocks of 16 bytes make 4,096, and 256 of 8 bytes
    // make 2,048.
    for (const row& r : {row{DXT5, 4096, 16}, row{DXT1, 2048, 8}}) {
        fill(ea, 6 * r.stride, r.format);
        const uint32_t s = vp_upload_tex_slot(ea, 64, 64, r.format, 1, 1, 0);
        ASSERT_NE(s, RSX_TEX_NO_SLOT);
        submit();
        for (uint32_t f = 0; f < 6; ++f) {
            uint64_t row_bytes = 0;
            uint32_t rows = 0;
            const uint8_t* p = gpu_trace_subresource_data(slot(s).resource, f, &row_bytes, &rows);
            ASSERT_NE(p, nullptr);
            // Comparing the first block is enough to tell where a face was read from, and it can
            // be compared with guest memory directly because block data arrives unchanged.
            EXPECT_EQ(std::memcmp(p, vm_base + ea + f * r.stride, r.block), 0) << "face " << f;
        }
        ea += 0x100000;
    }
}

// All 256 slots used in a frame: a new texture gets nothing; in the next frame
// it takes the least recently used slot.
TEST_F(TexCache, ExhaustionThenTheLeastRecentlyUsedSlot)
{
    // A 16-square texture takes 1,024 bytes, so with 4,096 between addresses none overlaps
    // another. There are 258 of them: one for each slot and two to spare.
    auto ea = [](uint32_t i) { return 0x100000 + i * 0x1000; };
    fill(ea(0), 258 * 0x1000, 6);
    // Empty slots are given out in order, so texture i sits in slot i. The choice of slot 37 below
    // relies on that.
    for (uint32_t i = 0; i < RSX_TEX_CACHE_SLOTS; ++i)
        ASSERT_EQ(vp_upload_tex_slot(ea(i), 16, 16, ARGB8, 0, 1, 0), i);
    EXPECT_EQ(vp_upload_tex_slot(ea(256), 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
    next_frame();
    for (uint32_t i = 0; i < RSX_TEX_CACHE_SLOTS; ++i) {
        // Texture 37 is the only one not asked for in this frame, which leaves its slot as the
        // only one that may be evicted.
        if (i == 37)
            continue;
        ASSERT_EQ(vp_upload_tex_slot(ea(i), 16, 16, ARGB8, 0, 1, 0), i);
    }
    EXPECT_EQ(vp_upload_tex_slot(ea(256), 16, 16, ARGB8, 0, 1, 0), 37u);
    EXPECT_EQ(rsx_tex_cache_view().stats.evictions, 1u);
    EXPECT_EQ(vp_upload_tex_slot(ea(257), 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT) << "every slot used again";
    // Texture 37 lost its slot to texture 256 and is now a new texture as well, so it is turned
    // away in the same manner.
    EXPECT_EQ(vp_upload_tex_slot(ea(37), 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
}

TEST_F(TexCache, AnEmptySlotWinsOverAnOldOne)
{
    fill(0x100000, 0x2000, 7);
    ASSERT_EQ(vp_upload_tex_slot(0x100000, 16, 16, ARGB8, 0, 1, 0), 0u);
    // Five frames make slot 0 a fair candidate for eviction, so the test shows that age does not
    // matter while an empty slot remains.
    for (int i = 0; i < 5; ++i)
        next_frame();
    EXPECT_EQ(vp_upload_tex_slot(0x101000, 16, 16, ARGB8, 0, 1, 0), 1u);
    EXPECT_EQ(slot(0).key_address, 0x100000u);
}

TEST_F(TexCache, BudgetOfOneFailsTheSecondRequestOfAFrame)
{
    EnvGuard env{{"TEX_BUDGET", "1"}};
    fill(0x100000, 0x2000, 8);
    EXPECT_NE(vp_upload_tex_slot(0x100000, 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
    // The second texture is refused although 255 slots are empty; the budget alone stops it. The
    // next frame brings a fresh budget, and the same request goes through.
    EXPECT_EQ(vp_upload_tex_slot(0x101000, 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
    next_frame();
    EXPECT_NE(vp_upload_tex_slot(0x101000, 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
}

// Nine 4 MiB textures in one frame: eight fill the frame's 32 MiB half of the
// ring, the ninth stages in its own upload buffer, and its texels still arrive;
// the next frame stages in the ring again, and the other half with the other
// allocator.
TEST_F(TexCache, RingOverflowContinuesWithOwnUploadBuffers)
{
    // The step of 0x400000 is exactly one texture, 1024 * 1024 * 4 bytes, and eight of them make
    // the 32 MiB of a half.
    auto ea = [](uint32_t i) { return 0x1000000 + i * 0x400000; };
    fill(ea(0), 10 * 0x400000ull, 9);
    for (uint32_t i = 0; i < 8; ++i)
        ASSERT_EQ(vp_upload_tex_slot(ea(i), 1024, 1024, ARGB8_LINEAR, 0, 1, 4096), i);
    // The half is filled to its last byte, so the next request cannot stage anything there. Half 0
    // is in use because the frame index is 0.
    EXPECT_EQ(rsx_tex_cache_view().ring_used[0], RSX_TEX_RING_HALF);
    const uint32_t ring = gpu_trace_id(rsx_tex_cache_view().ring);
    uint32_t mark = gpu_trace_call_count(dev);
    ASSERT_EQ(vp_upload_tex_slot(ea(8), 1024, 1024, ARGB8_LINEAR, 0, 1, 4096), 8u);
    ASSERT_NE(slot(8).upload, nullptr);
    EXPECT_EQ(slot(8).upload_size, 4ull << 20);
    std::vector<gpu_trace_call> copies = calls(gpu_trace_op::copy_texture_region, mark);
    ASSERT_EQ(copies.size(), 1u);
    // Here res[1] is the source of the copy, so the texels come from the slot's own buffer and not
    // from the ring.
    EXPECT_EQ(copies[0].res[1], gpu_trace_id(slot(8).upload));
    submit();
    rsx_tex_mip m{1024, 1024, 0, {}};
    rsx_texture_layout_pitched(ARGB8_LINEAR, 1024, 1024, 4096, &m.layout);
    EXPECT_TRUE(read_back(slot(8).resource, 0, 4096) == expected(ea(8), m));

    // Half 1 comes first, then half 0, which was left full above. Its use must start again from
    // zero, or this upload would not fit.
    for (uint32_t half : {1u, 0u}) {
        // The index is set before the frame step so that the new frame begins on the intended
        // half.
        fake_frame_index::value = half;
        next_frame();
        mark = gpu_trace_call_count(dev);
        // The 64-byte shift gives each pass a key of its own. With the same address the second
        // pass could be answered from the cache and record no copy.
        ASSERT_NE(vp_upload_tex_slot(ea(9) + half * 64, 1024, 1024, ARGB8_LINEAR, 0, 1, 4096), RSX_TEX_NO_SLOT);
        copies = calls(gpu_trace_op::copy_texture_region, mark);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].res[1], ring);
        // The source offset is 0 for half 0 and 32 MiB for half 1, the start of each half.
        EXPECT_EQ(copies[0].arg[1], half * RSX_TEX_RING_HALF) << "half " << half;
        EXPECT_EQ(rsx_tex_cache_view().ring_used[half], 4ull << 20);
    }
}

TEST_F(TexCache, AFailedCreationLeavesTheSlotEmpty)
{
    fill(0x100000, 0x2000, 10);
    // Arms a failure for the first resource creation from here on. It is used up by the next
    // request, so the one after it succeeds.
    gpu_trace_fail_call(gpu_trace_op::create_committed_resource, 1, gpu_e_outofmemory);
    EXPECT_EQ(vp_upload_tex_slot(0x100000, 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
    EXPECT_EQ(slot(0).resource, nullptr);
    // A key left behind without a resource would claim a texture that is not there, so both have
    // to be empty.
    EXPECT_EQ(slot(0).key_address, 0u);
    EXPECT_EQ(vp_upload_tex_slot(0x100000, 16, 16, ARGB8, 0, 1, 0), 0u) << "the next request tries again";
}

// Staging that fails after the resource was made empties the slot: the
// resource goes to the deferred release (kept and offered again while it is
// refused) and the key is cleared, so the old key is never answered with an
// unfilled texture.
TEST_F(TexCache, FailedStagingEmptiesTheSlotThroughTheDeferredRelease)
{
    const uint32_t ea = 0x100000;
    fill(ea, 0x2000, 11);
    // No ring (64 MiB is above the limit), so the 16-square texture (1 KiB)
    // stages in its own buffer of 16 rows of 256 bytes, which the limit refuses.
    gpu_trace_set_allocation_limit(dev, 2048);
    // With no room the deferred release refuses the resource, and the cache has to hold on to it
    // itself.
    fake_defer::room = 0;
    EXPECT_EQ(vp_upload_tex_slot(ea, 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
    EXPECT_EQ(rsx_tex_cache_view().ring, nullptr);
    EXPECT_EQ(slot(0).resource, nullptr);
    EXPECT_EQ(slot(0).key_address, 0u);
    EXPECT_EQ(rsx_tex_cache_view().kept, 1u) << "refused by the deferred release: kept";
    EXPECT_EQ(fake_defer::held.size(), 0u);

    fake_defer::room = 4;
    // The frame step is where the kept objects are offered again, and this time there is room.
    next_frame();
    EXPECT_EQ(rsx_tex_cache_view().kept, 0u) << "offered again and taken";
    EXPECT_EQ(fake_defer::held.size(), 1u);

    // Memory is available again, yet the ring stays absent, so the retry stages in a buffer of its
    // own.
    gpu_trace_set_allocation_limit(dev, 0);
    const uint32_t mark = gpu_trace_call_count(dev);
    EXPECT_EQ(vp_upload_tex_slot(ea, 16, 16, ARGB8, 0, 1, 0), 0u);
    EXPECT_EQ(calls_of(gpu_trace_op::copy_texture_region, mark), 1u) << "filled anew, not answered unfilled";
    // The creation calls carry the size in arg[2], and none may have the size of the ring.
    for (const gpu_trace_call& c : calls(gpu_trace_op::create_committed_resource, mark))
        EXPECT_NE(c.arg[2], RSX_TEX_RING_BYTES) << "a ring that could not be made is not asked for again";
    EXPECT_EQ(rsx_tex_cache_view().ring, nullptr);
}

// The same for a refill in place: with the frame's ring half full and the own
// buffer refused, the kept resource leaves the slot through the deferred
// release and the old key is not answered.
TEST_F(TexCache, FailedStagingOfARefillInPlaceEmptiesTheSlot)
{
    const uint32_t small = 0x100000;
    fill(small, 0x1000, 12);
    ASSERT_EQ(vp_upload_tex_slot(small, 16, 16, ARGB8, 0, 1, 0), 0u);
    gpu_resource* old = slot(0).resource;
    // The frame step does two things here: it empties the ring half, so that eight 4 MiB textures
    // fill it exactly, and it makes the cache check the small texture again instead of repeating
    // its answer.
    next_frame();
    auto ea = [](uint32_t i) { return 0x1000000 + i * 0x400000; };
    fill(ea(0), 8 * 0x400000ull, 13);
    for (uint32_t i = 0; i < 8; ++i)
        ASSERT_NE(vp_upload_tex_slot(ea(i), 1024, 1024, ARGB8_LINEAR, 0, 1, 4096), RSX_TEX_NO_SLOT);
    ASSERT_EQ(rsx_tex_cache_view().ring_used[0], RSX_TEX_RING_HALF);
    // The changed byte forces a refill. The shape is unchanged, so the existing resource would be
    // reused, but its staging needs 4,096 bytes and the limit allows 2,048.
    vm_base[small] ^= 0xFF;
    gpu_trace_set_allocation_limit(dev, 2048);
    EXPECT_EQ(vp_upload_tex_slot(small, 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
    EXPECT_EQ(slot(0).resource, nullptr);
    EXPECT_EQ(slot(0).key_address, 0u);
    ASSERT_EQ(fake_defer::held.size(), 1u);
    // The deferred release has room in this test, so the old resource goes straight there instead
    // of being kept by the cache.
    EXPECT_EQ(fake_defer::held[0], old);
    EXPECT_EQ(vp_upload_tex_slot(small, 16, 16, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT) << "not the unfilled resource";
}

// A texture whose bytes do not all lie in the guest space, or whose staged
// size passes the cap, fails with a line before anything is made.
TEST_F(TexCache, RefusalsAtTheTopOfTheGuestSpaceAndAboveTheCap)
{
    struct row {
        uint32_t address, width, height, format, cube, levels, pitch;
        const char* what;
    };
    // The first row needs 16,384 bytes where 4,096 remain. In the second a face takes all 128
    // bytes left and the cube needs 768. In the third a row is only 128 bytes, but the fourth
    // starts 196,608 bytes in. The last ends at 0x70000000, well inside the guest space, so only
    // the cap can refuse it.
    const row rows[] = {
        {0xFFFFF000u, 64, 64, ARGB8, 0, 1, 0, "guest space"},          // 16 KiB from 4 KiB below the top
        {0xFFFFFF80u, 16, 16, DXT1, 1, 1, 0, "guest space"},           // one face fits, six do not
        {0xFFFFFF00u, 64, 4, R5G6B5_LINEAR, 0, 1, 0x10000, "guest space"},   // rows a wide pitch apart
        {0x10000000u, 4096, 4096, 0x9B, 1, 1, 0, "cap"},               // a six-face 128-bit cube: 1.5 GiB
    };
    for (const row& r : rows) {
        const uint32_t mark = gpu_trace_call_count(dev);
        // Starts as a valid slot number, so the check below passes only if the request really
        // returned a refusal.
        uint32_t s = 0;
        const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
            s = vp_upload_tex_slot(r.address, r.width, r.height, r.format, r.cube, r.levels, r.pitch);
        });
        EXPECT_EQ(s, RSX_TEX_NO_SLOT) << std::hex << r.address;
        EXPECT_EQ(calls_of(gpu_trace_op::create_committed_resource, mark), 0u) << std::hex << r.address;
        EXPECT_NE(t.err.find("[TEXCACHE]"), std::string::npos) << std::hex << r.address;
        EXPECT_NE(t.err.find(r.what), std::string::npos) << t.err;
    }
    EXPECT_EQ(rsx_tex_cache_view().stats.uploads, 0u);
}

TEST_F(TexCache, TheSpeedCheckAsksTheLookupAgainForEveryMemoAnswer)
{
    struct row {
        const char* speed;
        uint64_t checks;
    };
    // Of three requests the first is not a memo answer and the two repeats are, which gives two
    // checks with the switch on.
    for (const row& r : {row{nullptr, 0}, row{"0", 0}, row{"1", 2}}) {
        EnvGuard env{{"RSX_SPEED_CHECK", r.speed}};
        // The cache is not reset between rows, so a new frame keeps the first request from being
        // answered by the memo of the row before.
        next_frame();
        // The counter runs on across the rows, so each row measures the difference.
        const uint64_t before = rsx_tex_cache_view().speed_checks;
        fill(0x100000, 0x4000, 3);
        const uint32_t s = vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 1, 0);
        ASSERT_NE(s, RSX_TEX_NO_SLOT);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 1, 0), s);
        EXPECT_EQ(rsx_tex_cache_view().speed_checks - before, r.checks) << (r.speed ? r.speed : "unset");
        EXPECT_EQ(rsx_tex_cache_view().speed_mismatches, 0u);
    }
}

TEST_F(TexCache, MipLinesNameEachShapeOnce)
{
    EnvGuard env{{"RSX_MIPDBG", "1"}};
    fill(0x100000, 0x8000, 4);
    // A failed assertion inside the lambda leaves only the lambda; the test goes on to compare
    // whatever was captured.
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                          ASSERT_NE(vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 7, 0), RSX_TEX_NO_SLOT);
                          next_frame();
                          fill(0x100000, 0x8000, 5);   // a refill of the same shape
                          ASSERT_NE(vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 7, 0), RSX_TEX_NO_SLOT);
                          ASSERT_NE(vp_upload_tex_slot(0x100000, 64, 64, DXT1, 0, 1, 0), RSX_TEX_NO_SLOT);
                      }).err;
    // The whole output is compared, so a second line for the refill would fail the test. The DXT1
    // request uses the same address but another format and gets a line of its own.
    EXPECT_EQ(err, "[mips] fmt=0x85 64x64 header levels=7 uploaded=7 cube=0 swz=1 pitch=0\n"
                   "[mips] fmt=0x86 64x64 header levels=1 uploaded=1 cube=0 swz=0 pitch=0\n");
}

TEST_F(TexCache, CubeFaceLinesCheckEveryFace)
{
    EnvGuard env{{"CUBEDBG", "1"}};
    fill(0x100000, 0x10000, 6);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                ASSERT_NE(vp_upload_tex_slot(0x100000, 16, 16, ARGB8, 1, 1, 0), RSX_TEX_NO_SLOT);
                            }).err;
    for (uint32_t f = 0; f < 6; ++f) {
        char want[64];
        // A 16-square face is 16 * 16 * 4 = 1,024 bytes, and the faces follow each other directly:
        // face 5 starts at 0x100000 + 5 * 1024 = 0x101400.
        std::snprintf(want, sizeof want, "[CUBEFACE] f=%u off=0x%X bytes=1024 bpp=4 swz=1", f, 0x100000 + f * 1024);
        EXPECT_NE(err.find(want), std::string::npos) << want << "\n" << err;
    }
}

TEST_F(TexCache, TheContentTestNamesAReddish512SquareTextureOnce)
{
    struct row {
        uint8_t b0, b1, b2;
        bool named;
    };
    uint32_t ea = 0x1000000;
    // Every texel is the same, so the average equals the texel. The second row changes only the
    // third byte and the third row only the first, so each of the two conditions is shown to
    // matter by itself.
    for (const row& r : {row{255, 200, 50, true}, row{255, 200, 120, false}, row{200, 200, 50, false}}) {
        for (uint32_t i = 0; i < 512 * 512; ++i) {
            vm_base[ea + 4 * i] = r.b0;
            vm_base[ea + 4 * i + 1] = r.b1;
            vm_base[ea + 4 * i + 2] = r.b2;
            vm_base[ea + 4 * i + 3] = 255;
        }
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    ASSERT_NE(vp_upload_tex_slot(ea, 512, 512, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
                                    // A refill of the same texture names it no second time.
                                    next_frame();
                                    // Changes the first byte so that the new frame's check sees a
                                    // difference and fills the texture again.
                                    vm_base[ea] ^= 1;
                                    ASSERT_NE(vp_upload_tex_slot(ea, 512, 512, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
                                }).err;
        // The recorded address keeps an earlier find when nothing new is named, so it is compared
        // with this row's address and not with zero.
        EXPECT_EQ(rsx_tex_cache_view().duck_off == ea, r.named) << int(r.b2);
        EXPECT_EQ(err.find("[DUCKTEX] resolved=") != std::string::npos, r.named) << err;
        // The first and the last match are the same, so the tag appears at most once; without a
        // match both searches return npos.
        EXPECT_EQ(err.find("[DUCKTEX]"), err.rfind("[DUCKTEX]"));
        ea += 0x200000;
    }
    // The texture the binding named by its unit word is not tested.
    const uint32_t skipped = 0x3000000;
    // The bytes come from the texture that was named above, so the content alone would get this
    // one named too. Noting its address beforehand is what excludes it, and the recorded address
    // stays at the first find.
    std::memcpy(vm_base + skipped, vm_base + 0x1000000, 512 * 512 * 4);
    tex_cache_note_duck_raw(skipped);
    ASSERT_NE(vp_upload_tex_slot(skipped, 512, 512, ARGB8, 0, 1, 0), RSX_TEX_NO_SLOT);
    EXPECT_EQ(rsx_tex_cache_view().duck_off, 0x1000000u);
}

TEST_F(TexCache, PaintingDiagnosticsChangeOnlyTheTexturesTheyLookFor)
{
    struct row {
        const char* what;
        const char* sw;
        uint32_t width, format;
        bool empty;      // level 0 all zero
        bool reddish;    // bytes 255, 200, 50 per texel
        const char* line;
        uint8_t paint[4];   // the texel read back; zero: the decoder's
    };
    // Each switch is paired with a texture it looks for, and the two that paint also with one they
    // must leave alone. The TEX_AVGDBG row expects a line but no paint, because that switch only
    // prints.
    const row rows[] = {
        {"an empty texture turns magenta", "TEX_MARKEMPTY", 16, ARGB8, true, false, "[TEXEMPTY] off=0x00100000 16x16 fmt=0x85 -> magenta", {255, 0, 255, 255}},
        {"a texture with bytes stays", "TEX_MARKEMPTY", 16, ARGB8, false, false, nullptr, {}},
        {"an empty one-byte texture is painted in whole groups", "TEX_MARKEMPTY", 16, B8_LINEAR, true, false, "[TEXEMPTY]", {255, 0, 255, 255}},
        {"the reddish 512-square texture turns red", "TEX_HILITE", 512, ARGB8, false, true, "[TEXHILITE] duck texture off=0x00100000 avg=(255,200,50) -> red", {255, 0, 0, 255}},
        {"another 512-square texture stays", "TEX_HILITE", 512, ARGB8, false, false, nullptr, {}},
        {"the average texel is printed", "TEX_AVGDBG", 512, ARGB8, false, true, "[TEXAVG] raw=0x00100000  512x512  fmt=0x85 avgRGBA=(255,200, 50,255) alpha[255..255]", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // All rows share one address, so the cache is emptied first; otherwise a texture from the
        // row before could answer the request.
        runtime_reset_for_tests();
        install_context(heap);
        EnvGuard env{{r.sw, "1"}};
        const uint32_t w = r.width, bpp = r.format == B8_LINEAR ? 1 : 4;
        const uint32_t ea = 0x100000;
        std::memset(vm_base + ea, 0, size_t(w) * w * bpp);
        // An empty row skips the loop and keeps the zeros. The one-byte format appears only in an
        // empty row, so writing four bytes per texel stays inside the cleared area.
        for (uint32_t i = 0; !r.empty && i < w * w; ++i) {
            const uint8_t texel[4] = {255, 200, uint8_t(r.reddish ? 50 : 120), 255};
            std::memcpy(vm_base + ea + 4 * i, texel, 4);
        }
        uint32_t s = RSX_TEX_NO_SLOT;
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    s = vp_upload_tex_slot(ea, w, w, r.format, 0, 1, r.format == B8_LINEAR ? w : 0);
                                }).err;
        ASSERT_NE(s, RSX_TEX_NO_SLOT);
        submit();
        // Rows without a line demand complete silence on the error output, not merely the absence
        // of a paint message.
        if (r.line)
            EXPECT_NE(err.find(r.line), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        rsx_tex_layout l;
        rsx_texture_layout_pitched(r.format, w, w, r.format == B8_LINEAR ? w : 0, &l);
        const std::vector<uint8_t> got = read_back(slot(s).resource, 0, l.decoded_row_pitch);
        rsx_tex_mip m{w, w, 0, l};
        std::vector<uint8_t> want = expected(ea, m);
        // Painted rows have 255 as their last byte, so a zero there means that the decoder's
        // texels are expected unchanged. The paint is laid over the expected bytes in groups of
        // four whatever the format, so the one-byte texture also repeats 255, 0, 255, 255.
        if (r.paint[3])
            for (size_t i = 0; i + 4 <= want.size(); i += 4)
                std::memcpy(&want[i], r.paint, 4);
        EXPECT_TRUE(got == want) << "texels differ";
    }
}

} // namespace
