// The live-draw renderer's blits, resolves and surface dumps: result codes
// with their recorded copies and draws on the trace executor; on the Vulkan
// executor (lavapipe in CI) a 2x2 downsample, a scaled blit and the frames
// scene's inset blit read back pixel by pixel, and a dumped PPM.
#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "runtime/vm/vm.h"
#include "samples/sample_title.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

// Four bytes a pixel, against eight for HALF, so a surface offset in these tests splits into rows
// of the pitch plus columns of 4 or 8 bytes. With pitch 256, `256 * 2 + 4 * 3` is row 2, column 3.
constexpr uint32_t RGBA8 = gpu_format_r8g8b8a8_unorm;
constexpr uint32_t HALF = gpu_format_r16g16b16a16_float;

// Runs the renderer on an executor that records calls instead of drawing. The tests look at those
// records through count_op and gpu_trace_call_at, so they can check which steps a blit took but
// not the pixels it would give.
struct LdBlitTrace : ld_renderer_fixture {
    void SetUp() override { start(gpu_executor::trace); }
};

// Runs one table of blits against three surfaces and pairs each result with the number of copies
// recorded. A result of 1 comes with exactly one copy, while zero and the negative codes come with
// none.
TEST_F(LdBlitTrace, BlitResultCodesAndTheirCopies)
{
    // A 64 x 64 source at local 0x100000 (pitch 256), an 8-bit and a half-float
    // surface elsewhere.
    const int src = filled_surface(0, 0x100000, 64, 64, 0xFF0000FF);
    const int other = filled_surface(0, 0x200000, 64, 64, 0);
    const int half = filled_surface(0, 0x300000, 64, 64, 0, gpu_format_r16g16b16a16_float);
    ASSERT_TRUE(src >= 0 && other >= 0 && half >= 0);
    struct row {
        const char* name;
        uint32_t src_loc, src_off, src_pitch, dst_loc, dst_off, dst_pitch, w, h;
        int result;
    };
    // The numbers put each case just over its limit. Starting at column 60, 8 pixels end at 68 in
    // a surface 64 wide. A destination pitch of 16 bytes holds 4 pixels where 8 are needed. The
    // same-surface case is refused although its destination starts at row 8, below the 8 source
    // rows. The half-float pitch of 512 is 64 pixels of 8 bytes.
    const row rows[] = {
        {"zero width", 0, 0x100000, 256, 0, 0x200000, 256, 0, 4, 0},
        {"zero pitch", 0, 0x100000, 0, 0, 0x200000, 256, 4, 4, 0},
        {"no source surface", 1, 0x100000, 256, 0, 0x200000, 256, 4, 4, -1},
        {"source rectangle past the surface", 0, 0x100000 + 60 * 4, 256, 0, 0x200000, 256, 8, 4, -1},
        {"same surface", 0, 0x100000, 256, 0, 0x100000 + 256 * 8, 256, 8, 8, -4},
        {"half-float into an 8-bit surface", 0, 0x300000, 512, 0, 0x200000, 256, 8, 8, -5},
        {"too narrow a destination made", 0, 0x100000, 256, 1, 0x40000, 16, 8, 8, -3},
        {"copied into a covering surface", 0, 0x100000 + 256 * 2 + 4 * 3, 256, 0, 0x200000 + 256 * 5 + 4 * 6, 256,
         10, 12, 1},
    };
    for (const row& r : rows) {
        // Dropping the earlier calls makes each count belong to one row. It also leaves only the
        // last row's calls for the checks after the loop, so the successful copy has to stay at
        // the end of the table.
        clear_calls();
        EXPECT_EQ(rsx_live_draw_blit(r.src_loc, r.src_off, r.src_pitch, r.dst_loc, r.dst_off, r.dst_pitch, r.w, r.h),
                  r.result)
            << r.name;
        EXPECT_EQ(count_op(gpu_trace_op::copy_texture_region), r.result == 1 ? 1u : 0u) << r.name;
    }
    // The last copy: box (3, 2) + 10 x 12 of the source to (6, 5) of the other surface.
    gpu_trace_call copy{};
    for (uint32_t i = 0; i < gpu_trace_call_count(device()); ++i)
        if (gpu_trace_call_at(device(), i).op == gpu_trace_op::copy_texture_region)
            copy = gpu_trace_call_at(device(), i);
    // The recorded copy lists the destination texture first and the source second, and args 2 and
    // 3 are the destination column and row. From the offset `256 * 5 + 4 * 6` these are 6 and 5.
    EXPECT_EQ(copy.res[0], gpu_trace_id(g().surfaces[other].texture));
    EXPECT_EQ(copy.res[1], gpu_trace_id(g().surfaces[src].texture));
    EXPECT_EQ(copy.arg[2], 6u);
    EXPECT_EQ(copy.arg[3], 5u);
    const ld_surface& d = g().surfaces[other];
    EXPECT_EQ(d.content, LD_CONTENT_COPY);
    // The copy gives the destination a new generation, the newest one the renderer has handed out,
    // and stamps the copy with the same number. A surface whose two numbers differ has changed
    // since it was last copied into.
    EXPECT_EQ(d.copy_generation, d.generation);
    EXPECT_EQ(d.generation, g().ctr.surface_generation);
    ld_flush();
    // Both surfaces are render targets again after the flush.
    EXPECT_EQ(gpu_trace_resource_state(g().surfaces[src].texture, 0), gpu_state_render_target);
    EXPECT_EQ(gpu_trace_resource_state(d.texture, 0), gpu_state_render_target);
}

// Location 1 holds no surface at first, so the blit has to make its own destination. Its size
// comes from the blit's pitch and height: 512 / 4 = 128 columns by 20 rows, although only 32
// columns are copied.
TEST_F(LdBlitTrace, ABlitIntoUncoveredMemoryMakesASurfaceThere)
{
    const int src = filled_surface(0, 0x100000, 64, 64, 0xFF00FF00);
    ASSERT_GE(src, 0);
    // A new surface takes the slot at the old count, so this number serves as its index below.
    const uint32_t before = g().surface_count;
    EXPECT_EQ(rsx_live_draw_blit(0, 0x100000, 256, 1, 0x80000, 512, 32, 20), 1);
    ASSERT_EQ(g().surface_count, before + 1);
    const ld_surface& made = g().surfaces[before];
    EXPECT_EQ(made.location, 1u);
    EXPECT_EQ(made.offset, 0x80000u);
    EXPECT_EQ(made.width, 128u) << "as wide as the pitch / 4";
    EXPECT_EQ(made.height, 20u) << "as high as the blit";
    EXPECT_EQ(made.content, LD_CONTENT_COPY);
    // A destination that cannot be made.
    gpu_trace_fail_call(gpu_trace_op::create_committed_resource, 1, gpu_e_outofmemory);
    // The surface made above ends at 0x80000 + 512 * 20 = 0x82800. Offset 0xC0000 lies past it, so
    // this blit must create another texture and meets the planted failure.
    EXPECT_EQ(rsx_live_draw_blit(0, 0x100000, 256, 1, 0xC0000, 512, 32, 20), -2);
    gpu_trace_clear_failures();
}

TEST_F(LdBlitTrace, ResolvePathsByTheirSteps)
{
    // A 64 x 64 source and display buffer 0 of 32 x 32 at local 0x400000.
    const int src = filled_surface(0, 0x100000, 64, 64, 0xFFFFFFFF);
    ASSERT_GE(src, 0);
    // In order: location, offset, pitch, width and height come first. The pitch of 128 bytes is 32
    // pixels of 4 bytes. A resolve is accepted only when a display buffer holds its destination,
    // so this entry has to be set before the calls below.
    g().display_buffers[0] = {0, 0x400000, 128, 32, 32, 1, 0};
    struct row {
        const char* name;
        uint32_t ds_dx, dt_dy;
        uint32_t draws, copies;
    };
    // Steps are source pixels per destination pixel with 20 fraction bits: 0x200000 is 2.0,
    // 0x180000 is 1.5 and 0x80000 is 0.5. Only a step of 1.0 both ways becomes a copy; the other
    // pairs need a draw. At 2.0 the 32 x 32 destination reads the whole 64 x 64 source.
    const row rows[] = {
        {"2x2 box filter", 0x200000, 0x200000, 1, 0},
        {"linear scale", 0x180000, 0x180000, 1, 0},
        {"unequal steps scale", 0x100000, 0x200000, 1, 0},
        {"half steps scale", 0x80000, 0x80000, 1, 0},
        {"one to one copies", 0x100000, 0x100000, 0, 1},
    };
    for (const row& r : rows) {
        clear_calls();
        EXPECT_EQ(rsx_live_draw_resolve_blit(0, 0x100000, 256, r.ds_dx, r.dt_dy, 0, 0x400000, 128, 0, 0, 32, 32), 1)
            << r.name;
        EXPECT_EQ(count_op(gpu_trace_op::draw_instanced), r.draws) << r.name;
        EXPECT_EQ(count_op(gpu_trace_op::copy_texture_region), r.copies) << r.name;
    }
    // The test never filled a surface at the display buffer, so the resolves had to provide one.
    // Its content mark shows that it was written by them and not just made by this lookup.
    const int shown = ld_surface_get(0, 0x400000, 32, 32, RGBA8);
    ASSERT_GE(shown, 0);
    EXPECT_EQ(g().surfaces[shown].content, LD_CONTENT_COPY);
    // The 2x2 box filter's constants: source origin, destination origin, factor.
    clear_calls();
    // The source offset is row 4, column 2 (256 * 4 + 2 * 4) and the destination offset row 1,
    // column 1 (128 + 4). All but the two ones differ, so a swapped source x and y would show up.
    ASSERT_EQ(rsx_live_draw_resolve_blit(0, 0x100000 + 256 * 4 + 8, 256, 0x200000, 0x200000, 0, 0x400000 + 128 + 4,
                                         128, 0, 0, 8, 8),
              1);
    bool seen = false;
    for (uint32_t i = 0; i < gpu_trace_call_count(device()); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(device(), i);
        if (c.op == gpu_trace_op::set_graphics_root_32bit_constants) {
            // Two coordinates for the source, two for the destination and one factor make five
            // constants. Their values start at arg 3 of the recorded call.
            EXPECT_EQ(c.arg[1], 5u);
            EXPECT_EQ(c.arg[3], 2u);   // source x
            EXPECT_EQ(c.arg[4], 4u);   // source y
            EXPECT_EQ(c.arg[5], 1u);   // destination x
            seen = true;
        }
        // The viewport limits the draw to the destination rectangle, so it starts at (1, 1) and is
        // 8 wide rather than covering the 32 x 32 surface.
        if (c.op == gpu_trace_op::rs_set_viewports) {
            EXPECT_EQ(c.value[0], 1.0f);
            EXPECT_EQ(c.value[1], 1.0f);
            EXPECT_EQ(c.value[2], 8.0f);
        }
    }
    // The checks above run only when the call turns up in the trace, so without this flag a
    // resolve that set no constants would pass.
    EXPECT_TRUE(seen);
    struct refused {
        const char* name;
        uint32_t src_off, ds, dst_off;
    };
    // Each case breaks one condition and keeps the others valid. Offset 0x90000 lies below the
    // only source surface, and row 128 is the first one at twice its height of 64. All of them
    // return 0.
    const refused no[] = {
        {"no display buffer holds the destination", 0x100000, 0x200000, 0x500000},
        {"no surface holds the source", 0x90000, 0x200000, 0x400000},
        {"source rows past twice its height", 0x100000 + 256 * 128, 0x200000, 0x400000},
        {"zero step", 0x100000, 0, 0x400000},
    };
    for (const refused& r : no)
        EXPECT_EQ(rsx_live_draw_resolve_blit(0, r.src_off, 256, r.ds, r.ds, 0, r.dst_off, 128, 0, 0, 32, 32), 0)
            << r.name;
    // Rows between one and two surface heights below its start still find it.
    EXPECT_EQ(rsx_live_draw_resolve_blit(0, 0x100000 + 256 * 100, 256, 0x100000, 0x200000, 0, 0x400000, 128, 0, 0, 8,
                                         8),
              1);
}

TEST_F(LdBlitTrace, AResolvesSumsDoNotWrapAt32Bits)
{
    const int src = filled_surface(0, 0x100000, 64, 64, 0xFFFFFFFF);
    ASSERT_GE(src, 0);
    // A display buffer whose pitch x height passes 4 GiB: a 32-bit end wraps
    // below its offset and no destination would contain anything.
    g().display_buffers[1] = {0, 0x400000, 0x100000, 64, 0x1000, 1, 0};
    clear_calls();
    EXPECT_EQ(rsx_live_draw_resolve_blit(0, 0x100000, 256, 0x200000, 0x200000, 0, 0x400000, 0x100000, 0, 0, 16, 16), 1);
    EXPECT_EQ(count_op(gpu_trace_op::draw_instanced), 1u);
    // A step times a width past 4 GiB: the source rectangle stays whole.
    g().display_buffers[1] = {0, 0x600000, 256, 64, 64, 1, 0};
    clear_calls();
    // The width of 0x1000 at 1.5 makes the product 0x180000000. Cut to 32 bits it would be
    // 0x80000000, or 2048 source pixels, and the edge checked below would come out as 32 instead
    // of 96.
    EXPECT_EQ(rsx_live_draw_resolve_blit(0, 0x100000, 256, 0x180000, 0x180000, 0, 0x600000, 256, 0, 0, 0x1000, 8), 1);
    for (uint32_t i = 0; i < gpu_trace_call_count(device()); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(device(), i);
        if (c.op == gpu_trace_op::set_graphics_root_32bit_constants) {
            float r[4];
            // The trace keeps constants as raw 32-bit values, so the bits are copied into a float
            // rather than converted. The third constant is the right edge of the source rectangle,
            // as a fraction of the 64-pixel surface width.
            std::memcpy(&r[2], &c.arg[5], 4);
            // (0 + 1.5 x 4096) / 64.
            EXPECT_EQ(r[2], 96.0f);
        }
    }
}

// The downsample keeps one pipeline per destination format in a fixed table. With every entry
// taken by another format, a new format is refused before any pipeline is created, and no entry is
// thrown out to make room.
TEST_F(LdBlitTrace, AFifthDownsampleFormatIsRefusedWhileFourOthersHoldTheEntries)
{
    const int src = filled_surface(0, 0x100000, 16, 16, 0);
    const int dst = filled_surface(0, 0x200000, 8, 8, 0);
    ASSERT_TRUE(src >= 0 && dst >= 0);
    // Only its being non-null matters, as that marks an entry as taken. It points to no object, so
    // nothing may call through it, and the entries are nulled again before a downsample is allowed
    // to succeed.
    auto* fake = reinterpret_cast<gpu_pipeline_state*>(uintptr_t(16));
    for (uint32_t i = 0; i < LD_DOWNSAMPLE_PIPELINES; ++i) {
        g().downsample_pso[i] = fake;
        g().downsample_format[i] = 100 + i;
    }
    clear_calls();
    EXPECT_EQ(ld_downsample(uint32_t(src), 0, 0, 2, uint32_t(dst), 0, 0, 8, 8), 0);
    EXPECT_EQ(count_op(gpu_trace_op::create_graphics_pipeline_state), 0u);
    // A null pipeline is enough to free an entry, even though the format numbers from 100 up stay
    // behind. The next call then builds its pipeline in entry 0 and overwrites the format there.
    for (gpu_pipeline_state*& p : g().downsample_pso)
        p = nullptr;
    EXPECT_EQ(ld_downsample(uint32_t(src), 0, 0, 2, uint32_t(dst), 0, 0, 8, 8), 1);
    EXPECT_EQ(g().downsample_format[0], RGBA8);
}

TEST_F(LdBlitTrace, ANotedResolvePrintsOncePerSource)
{
    const int src = filled_surface(0, 0x100000, 16, 16, 0);
    ASSERT_GE(src, 0);
    g().display_buffers[2] = {0, 0x400000, 64, 16, 16, 1, 0};
    testing::internal::CaptureStderr();
    rsx_live_draw_note_resolve(0, 0x100000, 0, 0x400000);
    rsx_live_draw_note_resolve(0, 0x100000, 0, 0x400000);
    // This offset is 64 bytes, one row, into display buffer 2. The note matches a buffer by its
    // start offset and not by containment, so nothing is printed.
    rsx_live_draw_note_resolve(0, 0x100000, 0, 0x400040);   // not a display buffer
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[live-draw] display buffer 2 resolves from surface 0 (0x100000)\n");
    // The slot is stored plus one, so slot 0 reads as 1 and can be told from a field holding zero.
    EXPECT_EQ(g().display_buffers[2].source_surface, uint32_t(src) + 1);
}

// Rows in the readback buffer are rounded up to 256 bytes. 1280 half-float pixels take 10240
// bytes, already 40 x 256, while 1000 pixels of 4 bytes take 4000 and are padded to 4096.
TEST_F(LdBlitTrace, DumpsReadRowsOfWholeMultiplesOf256Bytes)
{
    struct row {
        uint32_t w, h, format;
        uint64_t bytes;
    };
    const row rows[] = {{1280, 720, HALF, 10240ull * 720}, {1000, 4, RGBA8, 4096ull * 4}};
    for (const row& r : rows) {
        // Adding the width gives the two surfaces different offsets, so the second does not start
        // where the first one does.
        const int s = filled_surface(0, 0x100000 + r.w, r.w, r.h, 0, gpu_format(r.format));
        ASSERT_GE(s, 0);
        clear_calls();
        testing::internal::CaptureStderr();
        // With no path the dump still reads the surface back, and that is what creates the buffer
        // checked below. Its result is 0 here.
        EXPECT_EQ(ld_dump_surface_ppm(nullptr, &g().surfaces[s]), 0);
        testing::internal::GetCapturedStderr();
        bool seen = false;
        for (uint32_t i = 0; i < gpu_trace_call_count(device()); ++i) {
            const gpu_trace_call c = gpu_trace_call_at(device(), i);
            // Other resources may be created as well, so the heap type picks out the readback
            // buffer. Arg 2 is its size in bytes.
            if (c.op == gpu_trace_op::create_committed_resource && c.arg[0] == gpu_heap_type_readback) {
                EXPECT_EQ(c.arg[2], r.bytes) << r.w;
                seen = true;
            }
        }
        EXPECT_TRUE(seen) << r.w;
    }
    // A missing surface is refused with -1 even when a path is given.
    EXPECT_EQ(ld_dump_surface_ppm("x.ppm", nullptr), -1);
}

// A host presenter that holds the renderer keeps the 2D engine's entry points
// out of the command list until it leaves.
TEST_F(LdBlitTrace, BlitsWaitWhileAHostPresenterHoldsTheRenderer)
{
    const int src = filled_surface(0, 0x100000, 16, 16, 0);
    const int dst = filled_surface(0, 0x200000, 16, 16, 0);
    ASSERT_TRUE(src >= 0 && dst >= 0);
    ld_host_enter();
    std::atomic<int> started{0}, finished{0}, result{0};
    // The blit runs on a second thread because it has to block while this one holds the renderer.
    // The result is stored before `finished`, so a finished blit has its result ready.
    std::thread method_side([&] {
        started.store(1);
        result.store(rsx_live_draw_blit(0, 0x100000, 64, 0, 0x200000, 64, 8, 8));
        finished.store(1);
    });
    // Waiting for the thread to start keeps the turns below from being used up before it has
    // reached the blit.
    while (!started.load())
        std::this_thread::yield();
    // Ample turns for an unguarded blit to record and return.
    for (int i = 0; i < 20000 && !finished.load(); ++i)
        std::this_thread::yield();
    // This is an EXPECT because an ASSERT would return at once, skipping the leave and the join.
    // Destroying a std::thread that is still joinable ends the whole process.
    EXPECT_EQ(finished.load(), 0) << "the blit recorded while the host held the renderer";
    ld_host_leave();
    method_side.join();
    EXPECT_EQ(result.load(), 1);
}

// ---- On the Vulkan executor ------------------------------------------------------------------

struct LdBlitVulkan : ld_renderer_fixture {
    // The same fixture on an executor that really draws, so these tests compare the pixels from
    // read_surface instead of recorded calls.
    void SetUp() override { start(gpu_executor::vulkan); }
};

// Packs red into the lowest byte, the byte order of an R8G8B8A8 pixel read as a little-endian
// word: rgba(200, 0, 100, 255) is 0xFF6400C8. Each channel must be at most 255 or it spills into
// the next.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}

// Channel by channel within one step of 255.
::testing::AssertionResult near(uint32_t got, uint32_t want)
{
    for (int c = 0; c < 32; c += 8) {
        // The shift binds before the mask, so each side is one channel. The casts to int let the
        // difference go below zero, where unsigned values would wrap to a huge number.
        const int d = int(got >> c & 0xFF) - int(want >> c & 0xFF);
        if (d < -1 || d > 1)
            return ::testing::AssertionFailure() << std::hex << "0x" << got << " instead of 0x" << want;
    }
    return ::testing::AssertionSuccess();
}

// Columns of alternating colours: even x `a`, odd x `b`; rows below y0 black.
void columns(ld_state& g, uint32_t slot, uint32_t w, uint32_t h, uint32_t a, uint32_t b)
{
    for (uint32_t x = 0; x < w; ++x) {
        const uint32_t c = x % 2 ? b : a;
        const float f[4] = {float(c & 0xFF) / 255, float(c >> 8 & 0xFF) / 255, float(c >> 16 & 0xFF) / 255,
                            float(c >> 24) / 255};
        // Right and bottom are exclusive, so x to x + 1 is a single column over the full height.
        const gpu_rect r{int32_t(x), 0, int32_t(x + 1), int32_t(h)};
        g.list->clear_render_target_view(ld_rtv(g, LD_RTV_SURFACE + slot), f, 1, &r);
    }
}

// Every 2 x 2 block of the striped source holds one column of each colour, so each output pixel is
// the plain mean of the two: (200 + 0) / 2, (0 + 100) / 2 and (100 + 50) / 2 give 100, 50, 75.
TEST_F(LdBlitVulkan, ATwoByTwoResolveAveragesEachBlock)
{
    const int src = filled_surface(0, 0x100000, 8, 8, 0);
    ASSERT_GE(src, 0);
    const uint32_t a = rgba(200, 0, 100, 255), b = rgba(0, 100, 50, 255);
    columns(g(), uint32_t(src), 8, 8, a, b);
    g().display_buffers[0] = {0, 0x400000, 64, 16, 16, 1, 0};
    // The destination, black, and a 4x4 resolve into its corner at (2, 1).
    const int dst = filled_surface(0, 0x400000, 16, 16, rgba(1, 2, 3, 255));
    ASSERT_GE(dst, 0);
    ASSERT_EQ(rsx_live_draw_resolve_blit(0, 0x100000, 32, 0x200000, 0x200000, 0, 0x400000 + 64 + 8, 64, 0, 0, 4, 4), 1);
    const std::vector<uint32_t> px = read_surface(uint32_t(dst));
    const uint32_t avg = rgba(100, 50, 75, 255);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
            EXPECT_TRUE(near(px[y * 16 + x], inside ? avg : rgba(1, 2, 3, 255))) << x << "," << y;
        }
}

TEST_F(LdBlitVulkan, AScaledResolveFiltersLinearly)
{
    // A 4x4 source: left half `a`, right half `b`, magnified twice into 8x8.
    const int src = filled_surface(0, 0x100000, 4, 4, 0);
    ASSERT_GE(src, 0);
    const uint32_t a = rgba(0, 0, 0, 255), b = rgba(200, 100, 40, 255);
    const float fb[4] = {200.0f / 255, 100.0f / 255, 40.0f / 255, 1};
    const float fa[4] = {0, 0, 0, 1};
    const gpu_rect left{0, 0, 2, 4}, right{2, 0, 4, 4};
    g().list->clear_render_target_view(ld_rtv(g(), LD_RTV_SURFACE + uint32_t(src)), fa, 1, &left);
    g().list->clear_render_target_view(ld_rtv(g(), LD_RTV_SURFACE + uint32_t(src)), fb, 1, &right);
    g().display_buffers[0] = {0, 0x400000, 32, 8, 8, 1, 0};
    ASSERT_EQ(rsx_live_draw_resolve_blit(0, 0x100000, 16, 0x80000, 0x80000, 0, 0x400000, 32, 0, 0, 8, 8), 1);
    const int dst = ld_surface_get(0, 0x400000, 8, 8, RGBA8);
    const std::vector<uint32_t> px = read_surface(uint32_t(dst));
    // Column x samples source texel x / 2 - 0.25 (clamped at the edges): the
    // two columns at the middle mix the halves 3:1 and 1:3.
    auto mix = [&](float t) {
        // The left colour is black, so only the right one's share counts, and adding 0.5 rounds to
        // the nearest step. A share of 0.25 gives (50, 25, 10) and 0.75 gives (150, 75, 30).
        return rgba(uint32_t(200 * t + 0.5f), uint32_t(100 * t + 0.5f), uint32_t(40 * t + 0.5f), 255);
    };
    // Column 3 samples at 3 / 2 - 0.25 = 1.25, a quarter of the way from texel 1 on the left to
    // texel 2 on the right. Column 4 samples at 1.75, three quarters of the way. Columns 2 and 5
    // fall between two texels of one colour and stay unmixed.
    const uint32_t want[8] = {a, a, a, mix(0.25f), mix(0.75f), b, b, b};
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_TRUE(near(px[y * 8 + x], want[x])) << x << "," << y;
}

TEST_F(LdBlitVulkan, ADumpedSurfaceIsAPpmOfItsPixels)
{
    const int s = filled_surface(0, 0x100000, 6, 3, 0);
    ASSERT_GE(s, 0);
    columns(g(), uint32_t(s), 6, 3, rgba(10, 20, 30, 255), rgba(0, 0, 0, 255));
    const std::string path = ::testing::TempDir() + "ld_dump_test.ppm";
    testing::internal::CaptureStderr();
    // The result of 9 matches the pixels that are not black: three even columns by three rows.
    EXPECT_EQ(ld_dump_surface_ppm(path.c_str(), &g().surfaces[s]), 9);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[live-draw] wrote " + path), std::string::npos) << err;
    // Binary mode keeps the bytes as written. The red value 10 is also the newline character,
    // which text mode may translate on some platforms.
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string want = "P6\n6 3\n255\n";
    // A P6 image holds three bytes per pixel and no alpha. The explicit length of 3 keeps the
    // strings independent of any zero terminator.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            want += x % 2 ? std::string(3, '\0') : std::string("\x0A\x14\x1E", 3);
    EXPECT_EQ(bytes, want);
    std::remove(path.c_str());
}

// The frames scene's inset blit as the title issues it: the 2D surface is the
// display buffer, the scaled image the 256x256 inset at scale 1 into the top-left
// corner; the command processor offers it to the renderer before its own copy.
TEST_F(LdBlitVulkan, TheFramesSceneInsetBlitCopiesTheInsetIntoTheDisplaySurface)
{
    // Guest memory is allocated only if it is not there yet, since it may have been set up earlier
    // in the same process.
    if (!vm_base) {
        ASSERT_TRUE(alloc_guest_vm());
    }
    const uint32_t inset = kSampleFramesInsetOffset, size = kSampleFramesInsetSize;
    const int in = filled_surface(0, inset, size, size, 0);
    ASSERT_GE(in, 0);
    // The inset's clear colour with a red square at (16, 32) + 8 x 8.
    const uint32_t grey = rgba(0x40, 0x40, 0x40, 0xFF);
    const float fg[4] = {64.0f / 255, 64.0f / 255, 64.0f / 255, 1}, fr[4] = {1, 0, 0, 1};
    // A rectangle count of zero clears the whole surface, so the square has to be drawn after it.
    g().list->clear_render_target_view(ld_rtv(g(), LD_RTV_SURFACE + uint32_t(in)), fg, 0, nullptr);
    const gpu_rect sq{16, 32, 24, 40};
    g().list->clear_render_target_view(ld_rtv(g(), LD_RTV_SURFACE + uint32_t(in)), fr, 1, &sq);
    const int disp = filled_surface(0, kSampleFramesBuffer0, kSampleGfxSurfaceWidth, kSampleGfxSurfaceHeight,
                                    rgba(0, 0, 0xFF, 0xFF));
    ASSERT_GE(disp, 0);

    // The hooks are global, so they are put back once the blit has run. No ASSERT may stand
    // between here and the restore, because its early return would leave this renderer's hooks
    // installed for later tests.
    gcm_alt_renderer_hooks saved = g_gcm_alt_hooks;
    g_gcm_alt_hooks.live_draw_enabled = [] { return 1; };
    g_gcm_alt_hooks.live_draw_blit = rsx_live_draw_blit;
    g_gcm_alt_hooks.live_draw_resolve_blit = rsx_live_draw_resolve_blit;
    g_gcm_alt_hooks.live_draw_note_resolve = rsx_live_draw_note_resolve;
    const uint32_t local_dma = 0xFEED0000;
    const uint32_t w = size, h = size, pitch = kSampleFramesPitch;
    // Each call sets one piece of 2D state and nothing is copied until the in point at the end.
    // The hooks and every other value must therefore be in place before that last write.
    gcm_2d_method(2, 0x184, local_dma);            // surface: destination in local memory
    gcm_2d_method(2, 0x300, 0xA);                  // A8R8G8B8
    gcm_2d_method(2, 0x304, pitch << 16 | pitch);  // destination and source pitch
    gcm_2d_method(2, 0x30C, kSampleFramesBuffer0);
    gcm_2d_method(6, 0x184, local_dma);            // scaled image: source in local memory
    gcm_2d_method(6, 0x300, 3);                    // A8R8G8B8
    gcm_2d_method(6, 0x308, 0);                    // clip point
    gcm_2d_method(6, 0x30C, h << 16 | w);          // clip size
    gcm_2d_method(6, 0x310, 0);                    // out point
    gcm_2d_method(6, 0x314, h << 16 | w);          // out size
    gcm_2d_method(6, 0x318, 0x100000);             // ds/dx 1.0
    gcm_2d_method(6, 0x31C, 0x100000);             // dt/dy 1.0
    gcm_2d_method(6, 0x400, h << 16 | w);          // in size
    gcm_2d_method(6, 0x404, 4 * size);             // in pitch
    gcm_2d_method(6, 0x408, inset);                // in offset
    gcm_2d_method(6, 0x40C, 0);                    // in point: runs the blit
    g_gcm_alt_hooks = saved;

    const ld_surface& d = g().surfaces[disp];
    // This mark shows that the renderer took the blit through its hook and wrote the display
    // surface itself.
    EXPECT_EQ(d.content, LD_CONTENT_COPY);
    const std::vector<uint32_t> px = read_surface(uint32_t(disp));
    const uint32_t blue = rgba(0, 0, 0xFF, 0xFF), red = rgba(0xFF, 0, 0, 0xFF);
    uint32_t wrong = 0;
    // Stops after eight wrong pixels, so a blit that fails altogether does not print a line for
    // the whole screen.
    for (uint32_t y = 0; y < kSampleGfxSurfaceHeight && wrong < 8; ++y)
        for (uint32_t x = 0; x < kSampleGfxSurfaceWidth && wrong < 8; ++x) {
            const bool in_inset = x < size && y < size;
            const bool in_square = x >= 16 && x < 24 && y >= 32 && y < 40;
            const uint32_t want = !in_inset ? blue : in_square ? red : grey;
            // The comparison is exact, without the one-step tolerance used for filtered resolves,
            // because a blit at scale 1 moves pixels unchanged.
            if (px[y * kSampleGfxSurfaceWidth + x] != want) {
                ++wrong;
                ADD_FAILURE() << x << "," << y << ": 0x" << std::hex << px[y * kSampleGfxSurfaceWidth + x]
                              << " instead of 0x" << want;
            }
        }
}

} // namespace
