// The 2D engine: NV3089 blits unscaled and scaled in both directions, clipped,
// in local and main memory, into swizzled surfaces; NV308A inline words; and the
// refusal of rows and words that would leave the mapped memory or the guest space.
#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MIB = 0x100000;
constexpr uint32_t MAIN_EA = 0x30000000;   // IO offsets 0 .. 4 MiB
constexpr uint32_t MAIN = GCM_2D_MAIN_MEMORY;
constexpr uint32_t LOCAL = 0xFEED0000;
constexpr uint32_t UNIT = 0x100000;

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Blit2dTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        cellGcm_syscall_bringup(0);
        cellGcm_syscall_iomap(MAIN_EA, 0, 4 * MIB);
    }
    // Starts over within one test (for case tables).
    void fresh() { SetUp(); }

    static uint32_t ea_of(uint32_t ctx, uint32_t offset)
    {
        return ctx == MAIN ? MAIN_EA + offset : GCM_LOCAL_ADDRESS + offset;
    }
    static void surface(uint32_t ctx, uint32_t fmt, uint32_t dst_pitch, uint32_t offset)
    {
        gcm_2d_method(2, 0x184, ctx);
        gcm_2d_method(2, 0x300, fmt);
        gcm_2d_method(2, 0x304, dst_pitch << 16);
        gcm_2d_method(2, 0x30C, offset);
    }
    struct scaled_image {
        uint32_t ctx = LOCAL, fmt = 3;
        uint32_t clip_x = 0, clip_y = 0, clip_w = 0, clip_h = 0;
        uint32_t ox = 0, oy = 0, w = 0, h = 0;
        uint32_t ds = UNIT, dt = UNIT;
        uint32_t in_w = 0, in_h = 0, src_pitch = 0, src_offset = 0;
        uint32_t u = 0, v = 0;  // integer source point
    };
    // Writes the NV3089 state; the in-point word last runs the blit.
    static void blit(const scaled_image& b) { blit_from(b, (b.v << 4) << 16 | b.u << 4); }
    // The same from an in-point of sixteenths of a pixel.
    static void blit_from(const scaled_image& b, uint32_t in_point)
    {
        gcm_2d_method(6, 0x184, b.ctx);
        gcm_2d_method(6, 0x300, b.fmt);
        gcm_2d_method(6, 0x308, b.clip_y << 16 | b.clip_x);
        gcm_2d_method(6, 0x30C, b.clip_h << 16 | b.clip_w);
        gcm_2d_method(6, 0x310, b.oy << 16 | b.ox);
        gcm_2d_method(6, 0x314, b.h << 16 | b.w);
        gcm_2d_method(6, 0x318, b.ds);
        gcm_2d_method(6, 0x31C, b.dt);
        gcm_2d_method(6, 0x400, b.in_h << 16 | b.in_w);
        gcm_2d_method(6, 0x404, b.src_pitch);
        gcm_2d_method(6, 0x408, b.src_offset);
        gcm_2d_method(6, 0x40C, in_point);
    }
    // A source image of 4-byte pixels holding y << 16 | x.
    static void source_image(uint32_t ea, uint32_t w, uint32_t h, uint32_t pitch)
    {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                poke_be32(ea + y * pitch + 4 * x, y << 16 | x);
    }
    static uint32_t pixel(uint32_t x, uint32_t y) { return y << 16 | x; }
    static uint32_t refused() { return gcm_2d_view_now().refused; }
};

TEST_F(Blit2dTest, UnscaledBlitCopiesRowsInLocalAndMainMemory)
{
    struct copy_case {
        const char* what;
        uint32_t src_ctx, dst_ctx;
        const char* row_copy;
    };
    const copy_case cases[] = {
        {"local to local", LOCAL, LOCAL, nullptr},
        {"main to main", MAIN, MAIN, nullptr},
        {"main to local", MAIN, LOCAL, nullptr},
        {"local to main, pixel by pixel", LOCAL, MAIN, "0"},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        EnvGuard env;
        env.set("NV3089_ROWCOPY", c.row_copy);
        source_image(ea_of(c.src_ctx, 0x1000), 32, 16, 0x100);
        surface(c.dst_ctx, 0xA, 0x200, 0x100000);
        scaled_image b;
        b.ctx = c.src_ctx;
        b.ox = 3, b.oy = 2, b.w = 16, b.h = 8;
        b.in_w = 32, b.in_h = 16, b.src_pitch = 0x100, b.src_offset = 0x1000;
        b.u = 4, b.v = 1;
        blit(b);
        const uint32_t dst = ea_of(c.dst_ctx, 0x100000);
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 24; ++x) {
                const bool inside = x >= 3 && x < 19 && y >= 2 && y < 10;
                ASSERT_EQ(peek_be32(dst + y * 0x200 + 4 * x), inside ? pixel(x - 3 + 4, y - 2 + 1) : 0u)
                    << x << "," << y;
            }
        EXPECT_EQ(gcm_2d_view_now().blits, 1u);
        EXPECT_EQ(refused(), 0u);
    }
}

// Output pixel (j, i) comes from source (u + ds * j, v + dt * i) in 12.20 steps.
TEST_F(Blit2dTest, ScaledBlitSamplesTheSourceInBothDirections)
{
    struct scale_case {
        const char* what;
        uint32_t ds, dt;
        uint32_t ctx;
    };
    const scale_case cases[] = {
        {"magnified twice", 0x80000, 0x80000, LOCAL},
        {"shrunk to half", 0x200000, 0x200000, MAIN},
        {"wider and shorter", 0x80000, 0x200000, LOCAL},
        {"three quarters", 0xC0000, 0x140000, MAIN},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        source_image(ea_of(c.ctx, 0), 64, 64, 0x100);
        surface(c.ctx, 0xA, 0x100, 0x40000);
        scaled_image b;
        b.ctx = c.ctx;
        b.w = 16, b.h = 16, b.ds = c.ds, b.dt = c.dt;
        b.in_w = 64, b.in_h = 64, b.src_pitch = 0x100;
        blit(b);
        const uint32_t dst = ea_of(c.ctx, 0x40000);
        for (uint32_t i = 0; i < 16; ++i)
            for (uint32_t j = 0; j < 16; ++j)
                ASSERT_EQ(peek_be32(dst + i * 0x100 + 4 * j),
                          pixel(static_cast<uint32_t>(uint64_t{c.ds} * j >> 20),
                                static_cast<uint32_t>(uint64_t{c.dt} * i >> 20)))
                    << j << "," << i;
        EXPECT_EQ(peek_be32(dst + 16 * 4), 0u);
    }
    EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + 0x40000 + 4), 0u) << "the last case ran in main memory";
}

TEST_F(Blit2dTest, ClipRectangleKeepsTheColumnsAndRowsInsideIt)
{
    struct clip_case {
        const char* what;
        uint32_t clip_x, clip_y, clip_w, clip_h;
        uint32_t x0, x1, y0, y1;  // written destination pixels [x0, x1) x [y0, y1)
        bool scaled;
    };
    const clip_case cases[] = {
        {"inside the output", 4, 3, 5, 2, 4, 9, 3, 5, false},
        {"width 0 does not limit columns", 4, 3, 0, 2, 4, 10, 3, 5, false},
        {"height 0 does not limit rows", 0, 5, 3, 0, 2, 3, 5, 8, true},
        {"over the output's right and bottom edges", 6, 6, 100, 100, 6, 10, 6, 8, true},
        {"left of the output", 0, 0, 2, 2, 0, 0, 0, 0, false},
    };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        source_image(GCM_LOCAL_ADDRESS, 16, 16, 0x100);
        surface(LOCAL, 0xA, 0x100, 0x10000);
        scaled_image b;
        b.clip_x = c.clip_x, b.clip_y = c.clip_y, b.clip_w = c.clip_w, b.clip_h = c.clip_h;
        b.ox = 2, b.oy = 2, b.w = 8, b.h = 6;
        b.in_w = 16, b.in_h = 16, b.src_pitch = 0x100;
        if (c.scaled)
            b.ds = UNIT + 1;
        blit(b);
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 12; ++x) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(peek_be32(GCM_LOCAL_ADDRESS + 0x10000 + y * 0x100 + 4 * x),
                          inside ? pixel(x - 2, y - 2) : 0u)
                    << x << "," << y;
            }
    }
}

TEST_F(Blit2dTest, PixelSizeFollowsTheSurfaceFormatWhenTheyAgree)
{
    struct size_case {
        const char* what;
        uint32_t fmt, surface_fmt;
        uint32_t bytes;
        bool scaled;
    };
    const size_case cases[] = {
        {"fmt 7 into a 16-bit surface", 7, 4, 2, false},
        {"fmt 7 into surface format 0xA", 7, 0xA, 4, false},
        {"fmt 8 into an 8-bit surface, scaled", 8, 1, 1, true},
        {"fmt 13 into a 32-bit surface, scaled", 13, 0xA, 4, true},
        {"fmt 7 into a 16-bit surface, scaled", 7, 4, 2, true},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (uint32_t i = 0; i < 64; ++i)
            vm_base[GCM_LOCAL_ADDRESS + i] = static_cast<uint8_t>(i + 1);
        surface(LOCAL, c.surface_fmt, 0x100, 0x10000);
        scaled_image b;
        b.fmt = c.fmt;
        b.w = 4, b.h = 1, b.in_w = 16, b.in_h = 1, b.src_pitch = 0x100;
        if (c.scaled)
            b.ds = UNIT + 1;
        blit(b);
        const uint8_t* dst = vm_base + GCM_LOCAL_ADDRESS + 0x10000;
        for (uint32_t i = 0; i < 4 * c.bytes; ++i)
            ASSERT_EQ(dst[i], i + 1) << i;
        EXPECT_EQ(dst[4 * c.bytes], 0u);
    }
}

TEST_F(Blit2dTest, UnsupportedFormatCopiesNothingAndSaysSo)
{
    source_image(GCM_LOCAL_ADDRESS, 8, 8, 0x100);
    surface(LOCAL, 0xA, 0x100, 0x10000);
    scaled_image b;
    b.fmt = 5;
    b.w = 4, b.h = 4, b.in_w = 8, b.in_h = 8, b.src_pitch = 0x100;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 6; ++i)
            blit(b);
    });
    EXPECT_EQ(count(text.err, "[NV3089] SKIPPED fmt=0x5"), 6u);
    EXPECT_EQ(count(text.err, "unsupported colour format 0x5"), 4u);
    EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + 0x10000 + 4), 0u);
}

// Interleaved low bits of column and row, the longer axis's high bits above them.
uint32_t swizzled_index(uint32_t j, uint32_t i, uint32_t lw, uint32_t lh)
{
    const uint32_t m = lw < lh ? lw : lh;
    uint32_t index = 0;
    for (uint32_t k = 0; k < m; ++k)
        index |= ((j >> k) & 1) << (2 * k) | ((i >> k) & 1) << (2 * k + 1);
    if (lw > lh)
        index |= (j >> m) << (2 * m);
    if (lh > lw)
        index |= (i >> m) << (2 * m);
    return index;
}

TEST_F(Blit2dTest, SwizzledSurfaceTakesPixelsAtInterleavedIndices)
{
    struct swizzle_case {
        const char* what;
        uint32_t lw, lh;
        uint32_t ds;
        uint32_t src_ctx;
    };
    const swizzle_case cases[] = {
        {"64 x 32 from local memory", 6, 5, UNIT, LOCAL},
        {"32 x 64 from main memory", 5, 6, UNIT, MAIN},
        {"16 x 16, magnified", 4, 4, 0x80000, LOCAL},
    };
    constexpr uint32_t SWZ = 0x200000;
    for (const swizzle_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const uint32_t w = 1u << c.lw, h = 1u << c.lh;
        source_image(ea_of(c.src_ctx, 0), w, h, 0x400);
        surface(MAIN, 0xA, 0x100, 0x10000);   // the swizzled target is local whatever the contexts say
        gcm_2d_method(5, 0x300, c.lh << 24 | c.lw << 16 | 0x1);
        gcm_2d_method(5, 0x304, SWZ);
        EXPECT_EQ(gcm_2d_view_now().point, 0u) << "0x304 on the format's subchannel is the swizzle offset";
        scaled_image b;
        b.ctx = c.src_ctx;
        b.w = w, b.h = h;
        b.ds = c.ds, b.dt = c.ds;
        b.in_w = w, b.in_h = h, b.src_pitch = 0x400;
        blit(b);
        for (uint32_t i = 0; i < h; ++i)
            for (uint32_t j = 0; j < w; ++j)
                ASSERT_EQ(peek_be32(GCM_LOCAL_ADDRESS + SWZ + 4 * swizzled_index(j, i, c.lw, c.lh)),
                          pixel(static_cast<uint32_t>(uint64_t{c.ds} * j >> 20),
                                static_cast<uint32_t>(uint64_t{c.ds} * i >> 20)))
                    << j << "," << i;
        EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + SWZ + 4 * w * h), 0u);
        EXPECT_EQ(peek_be32(MAIN_EA + 0x10000), 0u);
    }
}

// Which surface a 32-bit blit lands in: the swizzled one only while it was named
// last and the output is exactly its size, the NV3062 surface otherwise.
TEST_F(Blit2dTest, SwizzledSurfaceTakesOnlyBlitsOfItsSizeWhileNamedLast)
{
    constexpr uint32_t SWZ = 0x200000, PLAIN = 0x10000;
    enum then_write { nothing, plain_offset, plain_context, plain_format, plain_pitch, plain_then_swizzle_offset };
    struct choice_case {
        const char* what;
        uint32_t w, h, fmt;
        then_write after;
        const char* swizzle_switch;
        bool swizzled;
    };
    const choice_case cases[] = {
        {"the surface's size", 16, 8, 3, nothing, nullptr, true},
        {"1 x 1", 1, 1, 3, nothing, nullptr, false},
        {"one column short", 15, 8, 3, nothing, nullptr, false},
        {"one row more", 16, 9, 3, nothing, nullptr, false},
        {"height and width swapped", 8, 16, 3, nothing, nullptr, false},
        {"format 13 of the surface's size", 16, 8, 13, nothing, nullptr, false},
        {"NV3062 offset written after", 16, 8, 3, plain_offset, nullptr, false},
        {"NV3062 context written after", 16, 8, 3, plain_context, nullptr, false},
        {"NV3062 format written after", 16, 8, 3, plain_format, nullptr, false},
        {"NV3062 pitch written after names no surface", 16, 8, 3, plain_pitch, nullptr, true},
        {"swizzle offset written after the NV3062 offset", 16, 8, 3, plain_then_swizzle_offset, nullptr, true},
        {"swizzled blits switched off", 16, 8, 3, nothing, "0", false},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        EnvGuard env;
        env.set("NV309E_BLIT", c.swizzle_switch);
        source_image(GCM_LOCAL_ADDRESS, 32, 32, 0x100);
        surface(LOCAL, 0xA, 0x100, PLAIN);
        gcm_2d_method(5, 0x300, 3u << 24 | 4u << 16 | 0x1);  // 16 x 8
        gcm_2d_method(5, 0x304, SWZ);
        switch (c.after) {
        case nothing: break;
        case plain_offset: gcm_2d_method(2, 0x30C, PLAIN); break;
        case plain_context: gcm_2d_method(2, 0x184, LOCAL); break;
        case plain_format: gcm_2d_method(2, 0x300, 0xA); break;
        case plain_pitch: gcm_2d_method(2, 0x304, 0x100u << 16); break;
        case plain_then_swizzle_offset:
            gcm_2d_method(2, 0x30C, PLAIN);
            gcm_2d_method(5, 0x304, SWZ);
            break;
        }
        scaled_image b;
        b.fmt = c.fmt;
        b.w = c.w, b.h = c.h;
        b.in_w = 32, b.in_h = 32, b.src_pitch = 0x100;
        blit(b);
        // Pixel (1, 1) of the output: swizzled index 3, or row 1 column 1 of the plain surface.
        const uint32_t swizzled = peek_be32(GCM_LOCAL_ADDRESS + SWZ + 4 * 3);
        const uint32_t plain = peek_be32(GCM_LOCAL_ADDRESS + PLAIN + 0x100 + 4);
        const bool reaches = c.w > 1 && c.h > 1;
        EXPECT_EQ(swizzled, c.swizzled ? pixel(1, 1) : 0u);
        EXPECT_EQ(plain, !c.swizzled && reaches ? pixel(1, 1) : 0u);
        EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + PLAIN), c.swizzled ? 0u : pixel(0, 0));
    }
}

TEST_F(Blit2dTest, InlineWordsLandAtThePointOfTheSurface)
{
    for (uint32_t ctx : {LOCAL, MAIN}) {
        SCOPED_TRACE(ctx == MAIN ? "main" : "local");
        surface(ctx, 0xA, 0x100, 0x3000);
        gcm_2d_method(4, 0x304, 2u << 16 | 10);  // point (10, 2): no NV309E format yet
        gcm_2d_method(4, 0x404, 0xCAFEF00D);
        gcm_2d_method(4, 0x7FC, 0x12345678);     // pixel 10 + 255 of the same row
        EXPECT_EQ(peek_be32(ea_of(ctx, 0x3000 + 2 * 0x100 + 4 * 11)), 0xCAFEF00Du);
        EXPECT_EQ(peek_be32(ea_of(ctx, 0x3000 + 2 * 0x100 + 4 * 265)), 0x12345678u);
        EXPECT_EQ(peek_be32(ea_of(ctx, 0x3000 + 2 * 0x100 + 4 * 10)), 0u);
    }
    EXPECT_EQ(gcm_2d_view_now().point, 2u << 16 | 10);
}

// Rectangles and words that would leave the mapped memory or the guest space:
// the rows inside are copied, the rest refused and logged, nothing written past.
TEST_F(Blit2dTest, RowsLeavingTheMappedMemoryAreRefused)
{
    constexpr uint32_t LOCAL_END = GCM_LOCAL_ADDRESS + GCM_LOCAL_SIZE;
    struct refuse_case {
        const char* what;
        uint32_t dst_ctx, dst_offset, dst_pitch;
        uint32_t src_ctx, src_offset, src_pitch;
        uint32_t dt;
        uint32_t rows_kept;          // of 8 output rows of 16 pixels
        uint32_t dst_ea;             // where row 0 lands
        uint32_t untouched_ea;       // a page that must stay zero
    };
    const refuse_case cases[] = {
        {"destination past the end of local memory", LOCAL, GCM_LOCAL_SIZE - 0x300, 0x100, LOCAL, 0, 0x100, UNIT, 3,
         LOCAL_END - 0x300, LOCAL_END},
        {"destination offset beyond local memory", LOCAL, 0xFFFFFF00, 0x100, LOCAL, 0, 0x100, UNIT, 0, 0, LOCAL_END},
        {"destination past the last mapped IO page", MAIN, 4 * MIB - 0x200, 0x100, LOCAL, 0, 0x100, UNIT, 2,
         MAIN_EA + 4 * MIB - 0x200, MAIN_EA + 4 * MIB},
        {"destination past the top of the guest space", MAIN, 8 * MIB - 0x100, 0x100, LOCAL, 0, 0x100, UNIT, 1,
         0xFFFFFF00, 0},
        {"destination over IO pages mapped apart", MAIN, 5 * MIB - 0x400, 0x200, LOCAL, 0, 0x100, UNIT, 2,
         0x50000000 + MIB - 0x400, 0x50100000},
        {"source past the end of local memory", LOCAL, 0x10000, 0x100, LOCAL, GCM_LOCAL_SIZE - 0x500, 0x100, UNIT,
         5, GCM_LOCAL_ADDRESS + 0x10000, LOCAL_END},
        {"scaled source rows beyond local memory", LOCAL, 0x10000, 0x100, LOCAL, 0, 0xFFFF, 0xFFFFFFFF, 1,
         GCM_LOCAL_ADDRESS + 0x10000, LOCAL_END},
    };
    for (const refuse_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        cellGcm_syscall_iomap(0xFFF00000, 7 * MIB, MIB);   // IO page 7: the top guest page
        cellGcm_syscall_iomap(0x50000000, 4 * MIB, MIB);   // IO pages 4 and 5: guest pages apart
        cellGcm_syscall_iomap(0x60000000, 5 * MIB, MIB);
        const uint32_t src_ea = ea_of(c.src_ctx, c.src_offset);
        for (uint32_t i = 0; i < 0x800 && src_ea + i < LOCAL_END; i += 4)
            poke_be32(src_ea + i, 0x11000000 | i);
        surface(c.dst_ctx, 0xA, c.dst_pitch, c.dst_offset);
        scaled_image b;
        b.ctx = c.src_ctx;
        b.w = 16, b.h = 8, b.dt = c.dt;
        b.in_w = 16, b.in_h = 8, b.src_pitch = c.src_pitch, b.src_offset = c.src_offset;
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { blit(b); });
        EXPECT_EQ(refused(), 8 - c.rows_kept);
        EXPECT_NE(text.err.find("refused"), std::string::npos);
        for (uint32_t r = 0; r < c.rows_kept; ++r)
            EXPECT_NE(peek_be32(c.dst_ea + r * c.dst_pitch), 0u) << "row " << r << " inside is copied";
        const uint8_t* past = vm_base + (c.untouched_ea ? c.untouched_ea : VM_GUEST_SPACE);
        for (uint32_t i = 0; i < 0x4000; ++i)
            ASSERT_EQ(past[i], 0u) << "written past at +" << i;
    }
}

TEST_F(Blit2dTest, InlineWordsAndSwizzledSurfacesLeavingMemoryAreRefused)
{
    constexpr uint32_t LOCAL_END = GCM_LOCAL_ADDRESS + GCM_LOCAL_SIZE;
    // The last word of local memory is written; the next one, and one whose row
    // offset passes 32 bits, are not.
    surface(LOCAL, 0xA, 0x100, GCM_LOCAL_SIZE - 0x100);
    gcm_2d_method(4, 0x304, 0);
    gcm_2d_method(4, 0x400 + 4 * 63, 0xAAAA5555);
    gcm_2d_method(4, 0x400 + 4 * 64, 0xBBBB6666);
    EXPECT_EQ(peek_be32(LOCAL_END - 4), 0xAAAA5555u);
    EXPECT_EQ(peek_be32(LOCAL_END), 0u);
    EXPECT_EQ(refused(), 1u);
    // Row 0xFFFF of pitch 0xFFFF: an offset far past local memory, whose guest
    // address would wrap below it.
    surface(LOCAL, 0xA, 0xFFFF, 0x1000);
    gcm_2d_method(4, 0x304, 0xFFFFu << 16);
    gcm_2d_method(4, 0x400, 0xCCCC7777);
    EXPECT_EQ(refused(), 2u);
    EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + 0x1000 + 0xFFFFu * 0xFFFF), 0u);
    surface(MAIN, 0xA, 0x100, 0xFFFFFFF0);
    gcm_2d_method(4, 0x304, 1u << 16);
    gcm_2d_method(4, 0x400, 0xDDDD8888);
    EXPECT_EQ(refused(), 3u) << "an offset past 32 bits";

    // A swizzled surface larger than what is left of local memory: nothing written.
    gcm_2d_method(5, 0x300, 12u << 24 | 12u << 16);
    gcm_2d_method(5, 0x304, GCM_LOCAL_SIZE - 0x100000);
    scaled_image b;
    b.w = 4096, b.h = 4096, b.in_w = 16, b.in_h = 16, b.src_pitch = 0x100;
    gcm_2d_method(2, 0x304, 0x100u << 16);
    blit(b);
    EXPECT_EQ(refused(), 4u);
    EXPECT_EQ(peek_be32(LOCAL_END - 0x100000), 0u);
}

// Local memory ends at the size the RSX memory allocation set: rows past it
// are refused, rows past the start-up's size but inside it are copied.
TEST_F(Blit2dTest, LocalRowsEndAtTheAllocatedLocalSize)
{
    struct size_case {
        uint32_t size, dst_offset;
        bool second_row;
    };
    const size_case cases[] = {
        {0x08000000, 0x08000000 - 0x100, false},
        {0x0FF00000, 0x0FA00000, true},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size);
        fresh();
        log_capture_run(LOG_CAPTURE_BOTH, [&] { cellGcm_syscall_bringup(c.size); });
        source_image(GCM_LOCAL_ADDRESS, 16, 2, 0x100);
        surface(LOCAL, 0xA, 0x100, c.dst_offset);
        scaled_image b;
        b.w = 16, b.h = 2, b.in_w = 16, b.in_h = 2, b.src_pitch = 0x100;
        log_capture_run(LOG_CAPTURE_BOTH, [&] { blit(b); });
        EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + c.dst_offset + 4), pixel(1, 0));
        EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + c.dst_offset + 0x100 + 4), c.second_row ? pixel(1, 1) : 0u);
        EXPECT_EQ(refused(), c.second_row ? 0u : 1u);
    }
}

// Main memory read linearly from IO offset 0 on, for reading a tiled region back.
uint8_t* linear_main(void*, uint32_t, uint32_t offset, uint32_t length)
{
    return vm_span(MAIN_EA + offset, length);
}
const rsx_tiling_mem k_linear_main = {linear_main, nullptr, nullptr};

// Main memory in a bound tiled region is written and read through the tiled
// copies: the picture read back through them is the linear one, and the plain
// bytes at the linear place are not.
TEST_F(Blit2dTest, TiledMainMemoryGoesThroughTheTiledCopies)
{
    constexpr uint32_t TILE = MIB;  // IO offset of the region
    constexpr uint32_t PITCH = 0x400;
    rsx_tiling_set(0, 1, TILE, MIB, PITCH, 1);
    source_image(GCM_LOCAL_ADDRESS, 64, 32, 0x100);
    auto read_back = [](uint32_t x, uint32_t y) {
        uint8_t word[4];
        rsx_tiled_read(&k_linear_main, 1, TILE + y * PITCH + 4 * x, word, 4);
        return vm_be32_at(word);
    };
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        surface(MAIN, 0xA, PITCH, TILE);
        scaled_image b;
        b.ox = 5, b.oy = 3, b.w = 64, b.h = 32, b.in_w = 64, b.in_h = 32, b.src_pitch = 0x100;
        if (scaled)
            b.ds = UNIT + 1;
        blit(b);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                ASSERT_EQ(read_back(x + 5, y + 3), pixel(x, y)) << x << "," << y;
        EXPECT_NE(peek_be32(MAIN_EA + TILE + 3 * PITCH + 4 * 6), pixel(1, 0)) << "stored tiled, not linear";
    }
    gcm_2d_method(4, 0x304, 7u << 16 | 1);  // an inline word into the region
    gcm_2d_method(4, 0x400, 0xABCDEF01);
    EXPECT_EQ(read_back(1, 7), 0xABCDEF01u);
    // The region as the source of a blit into local memory.
    surface(LOCAL, 0xA, 0x100, 0x200000);
    scaled_image b;
    b.ctx = MAIN;
    b.w = 8, b.h = 8, b.in_w = 8, b.in_h = 8, b.src_pitch = PITCH, b.src_offset = TILE, b.u = 1, b.v = 7;
    blit(b);
    EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + 0x200000), 0xABCDEF01u);
    EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + 0x200000 + 4 * 5), pixel(1, 4)) << "source (6, 7) holds picture (1, 4)";
    EXPECT_EQ(refused(), 0u);
}

std::vector<uint32_t> s_lines_written;

// A destination line an SPU holds: the row store (one block) and each pixel
// store of a scaled row go through the lock line and notify the coherence code.
TEST_F(Blit2dTest, StoresIntoAMarkedLineNotifyTheCoherenceCode)
{
    const auto saved = g_vm_hooks.spu_line_written;
    g_vm_hooks.spu_line_written = [](uint32_t ea) {
        s_lines_written.push_back(ea);
        return 0;
    };
    constexpr uint32_t DST = GCM_LOCAL_ADDRESS + 0x10000;
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        fresh();
        s_lines_written.clear();
        source_image(GCM_LOCAL_ADDRESS, 16, 4, 0x100);
        surface(LOCAL, 0xA, 0x100, 0x10000);
        ASSERT_TRUE(spu_coh_mark_line(DST + 0x100));
        scaled_image b;
        b.w = 16, b.h = 4, b.in_w = 16, b.in_h = 4, b.src_pitch = 0x100;
        if (scaled)
            b.ds = UNIT + 1;
        blit(b);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(peek_be32(DST + y * 0x100 + 4 * x), pixel(x, y)) << x << "," << y;
        std::vector<uint32_t> expected = {DST + 0x100};  // the block store names each marked line
        for (uint32_t x = 1; scaled && x < 16; ++x)
            expected.push_back(DST + 0x100 + 4 * x);       // a pixel store names its own address
        EXPECT_EQ(s_lines_written, expected);
    }
    g_vm_hooks.spu_line_written = saved;
}

// Scaled blits on bare rows (which may repeat the previous row or double a 2x
// row) against the same blits into rows whose lines are marked for the SPU
// coherence code (every pixel through the store sequence) and against the
// pixels copied one by one in order: the same bytes over 2x with odd phases,
// clips and widths, other scales, 2- and 1-byte pixels, destination rows that
// overlap each other, and destinations overlapping the source (whose rows the
// blit reads after it wrote over them).
TEST_F(Blit2dTest, FastScaledRowsGiveThePixelByPixelBytes)
{
    const auto saved = g_vm_hooks.spu_line_written;
    g_vm_hooks.spu_line_written = [](uint32_t) { return 0; };
    constexpr uint32_t SRC = 0x1000, AREA = 0x20000;
    struct scale_case {
        const char* what;
        uint32_t ds, dt;
        uint32_t w, h, u, v;          // u, v in sixteenths of a pixel
        uint32_t clip_x, clip_w;
        uint32_t fmt, surface_fmt;
        uint32_t src_pitch, dst_pitch, dst;
    };
    const scale_case cases[] = {
        {"2x", 0x80000, 0x80000, 32, 16, 0, 0, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"2x from half a pixel in", 0x80000, 0x80000, 29, 9, 8, 8, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"2x from 15/16 of a pixel in", 0x80000, 0x80000, 17, 5, 15, 3, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"2x clipped to odd columns", 0x80000, 0x80000, 40, 6, 0, 0, 3, 27, 3, 0xA, 0x100, 0x200, 0x8000},
        {"2x, seven wide", 0x80000, 0x80000, 7, 4, 0, 0, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"2x across, 1x down", 0x80000, 0x100000, 33, 7, 24, 0, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"1x across, 2x down", 0x100000, 0x80000, 20, 9, 0, 0, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"a third down, 2x across", 0x80000, 0x55555, 24, 13, 0, 5, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"three quarters", 0xC0000, 0xC0000, 21, 11, 0, 0, 0, 0, 3, 0xA, 0x100, 0x200, 0x8000},
        {"2x of 2-byte pixels", 0x80000, 0x80000, 31, 8, 0, 0, 0, 0, 7, 4, 0x100, 0x100, 0x8000},
        {"2x of 1-byte pixels", 0x80000, 0x80000, 45, 8, 8, 0, 0, 0, 8, 1, 0x100, 0x100, 0x8000},
        {"destination rows overlapping each other", 0x80000, 0x80000, 32, 8, 0, 0, 0, 0, 3, 0xA, 0x100, 0x40, 0x8000},
        {"destination overlapping the source", 0x80000, 0x80000, 32, 8, 0, 0, 0, 0, 3, 0xA, 0x100, 0x100, SRC + 0x210},
        {"a row written over its own source", 0x80000, 0x100000, 32, 4, 0, 0, 0, 0, 3, 0xA, 0x100, 0x100, SRC + 8},
        {"destination on the source", 0x80000, 0x80000, 32, 8, 0, 0, 0, 0, 3, 0xA, 0x100, 0x100, SRC},
        {"destination a row and 8 pixels before the source", 0x80000, 0x80000, 32, 8, 0, 0, 0, 0, 3, 0xA, 0x100, 0x100,
         SRC - 0x120},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t px = c.fmt == 3 ? 4 : c.fmt == 7 ? 2 : 1;
        auto run = [&](bool marked) {
            fresh();
            uint8_t* area = vm_span(GCM_LOCAL_ADDRESS, AREA);
            for (uint32_t k = 0; k < AREA; ++k)
                area[k] = static_cast<uint8_t>(k * 13 + (k >> 8) * 7 + 1);
            surface(LOCAL, c.surface_fmt, c.dst_pitch, c.dst);
            for (uint32_t line = 0; marked && line < AREA; line += 128)
                EXPECT_TRUE(spu_coh_mark_line(GCM_LOCAL_ADDRESS + line));
            scaled_image b;
            b.fmt = c.fmt;
            b.w = c.w, b.h = c.h, b.ds = c.ds, b.dt = c.dt;
            b.clip_x = c.clip_x, b.clip_w = c.clip_w;
            b.in_w = 64, b.in_h = 64, b.src_pitch = c.src_pitch, b.src_offset = SRC;
            blit_from(b, c.v << 16 | c.u);
            return std::vector<uint8_t>(area, area + AREA);
        };
        // The pixels one by one, in order, over the same memory.
        std::vector<uint8_t> expected(AREA);
        for (uint32_t k = 0; k < AREA; ++k)
            expected[k] = static_cast<uint8_t>(k * 13 + (k >> 8) * 7 + 1);
        for (uint32_t i = 0; i < c.h; ++i) {
            const uint64_t sr = (uint64_t{c.dt} * i + (uint64_t{c.v} << 16)) >> 20;
            const uint32_t j0 = c.clip_x, j1 = c.clip_w ? std::min(c.w, c.clip_x + c.clip_w) : c.w;
            for (uint32_t j = j0; j < j1; ++j) {
                const uint64_t sc = (uint64_t{c.ds} * j + (uint64_t{c.u} << 16)) >> 20;
                std::memcpy(&expected[c.dst + i * c.dst_pitch + j * px], &expected[SRC + sr * c.src_pitch + sc * px], px);
            }
        }
        const std::vector<uint8_t> bare = run(false);
        const std::vector<uint8_t> stored = run(true);
        EXPECT_TRUE(bare == stored) << "bare rows and store-sequence rows differ";
        EXPECT_TRUE(bare == expected) << "bare rows and the pixels in order differ";
        EXPECT_EQ(refused(), 0u);
    }
    g_vm_hooks.spu_line_written = saved;
}

struct handed_blit {
    std::vector<uint32_t> args;
    int calls = 0;
};
handed_blit s_handed;

// Nothing installs the live-draw renderer; a hook answering on is offered each
// blit (scale 1 as a copy, else as a resolve noted when declined) before the CPU
// copy, which is made anyway.
TEST_F(Blit2dTest, LiveDrawIsOfferedEachBlitBeforeTheCpuCopy)
{
    s_handed = {};
    g_gcm_alt_hooks.live_draw_enabled = [] { return 1; };
    g_gcm_alt_hooks.live_draw_blit = [](uint32_t sl, uint32_t so, uint32_t sp, uint32_t dl, uint32_t d_off,
                                        uint32_t dp, uint32_t w, uint32_t h) {
        s_handed.args = {sl, so, sp, dl, d_off, dp, w, h};
        ++s_handed.calls;
        return 0;
    };
    g_gcm_alt_hooks.live_draw_resolve_blit = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
        ++s_handed.calls;
        return 0;
    };
    g_gcm_alt_hooks.live_draw_note_resolve = [](uint32_t sl, uint32_t so, uint32_t dl, uint32_t d_off) {
        s_handed.args = {sl, so, dl, d_off};
        ++s_handed.calls;
    };
    source_image(MAIN_EA, 8, 8, 0x100);
    surface(LOCAL, 0xA, 0x200, 0x8000);
    scaled_image b;
    b.ctx = MAIN;
    b.clip_x = 1, b.clip_y = 2, b.clip_w = 8, b.clip_h = 8;
    b.w = 4, b.h = 4, b.in_w = 8, b.in_h = 8, b.src_pitch = 0x100, b.u = 1, b.v = 1;
    blit(b);
    EXPECT_EQ(s_handed.args, (std::vector<uint32_t>{1, 0x100 + 4, 0x100, 0, 0x8000 + 2 * 0x200 + 4, 0x200, 4, 4}));
    EXPECT_EQ(peek_be32(GCM_LOCAL_ADDRESS + 0x8000 + 2 * 0x200 + 4), pixel(2, 3)) << "copied anyway";
    b.ds = 0x80000, b.clip_x = 0, b.clip_y = 0, b.u = 0, b.v = 0;
    blit(b);
    EXPECT_EQ(s_handed.calls, 3);
    EXPECT_EQ(s_handed.args, (std::vector<uint32_t>{1, 0, 0, 0x8000}));
    g_gcm_alt_hooks = {};
}

} // namespace
