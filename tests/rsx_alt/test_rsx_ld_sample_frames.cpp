// The sample's frames ring seeding a started live-draw renderer: each frame's
// command words (samples/sample_title.h) go through the renderer's register
// file, and at the end of each draw the draw's colour surface and zeta buffer
// are looked up and its vertices fetched from the ring's vertex memory, as the
// sinks will do. Two frames: the second finds every slot the first made.
#include "samples/sample_title.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct seen_draw {
    int surface;
    uint32_t zeta;
    uint32_t width, height;
    uint32_t ok;
    std::vector<std::vector<float>> vertices;   // attributes 0 and 3 of each vertex, 8 floats
};

struct frames_seed {
    ld_draw_context dc{};
    std::vector<seen_draw> draws;

    frames_seed() { ld_draw_context_begin(dc); }
    ~frames_seed()
    {
        free(dc.vertices);
        free(dc.fetch_list);
        free(dc.packed);
        free(dc.cuts);
        rsx_vertex_remap_destroy(&dc.remap);
    }

    static void begin(void* ctx, rsx_dispatch_state*, uint32_t) { ld_draw_context_begin(static_cast<frames_seed*>(ctx)->dc); }
    static void draw_arrays(void* ctx, rsx_dispatch_state*, uint32_t first, uint32_t count)
    {
        ld_draw_context& dc = static_cast<frames_seed*>(ctx)->dc;
        if (dc.array_range_count < LD_DRAW_RANGES)
            dc.array_ranges[dc.array_range_count++] = {first, count};
        ++dc.draw_calls;
    }
    static void end(void* ctx, rsx_dispatch_state* s)
    {
        auto* self = static_cast<frames_seed*>(ctx);
        ld_state& g = ld_g();
        rsx_dsp_surface sf{};
        rsx_dsp_get_surface(s, &sf);
        seen_draw d{};
        d.width = sf.width;
        d.height = sf.height;
        d.surface = ld_surface_get(sf.color_in_main[0], sf.color_offset[0], sf.width, sf.height, 28);
        d.zeta = sf.depth_format ? ld_zdepth_get(sf.zeta_in_main, sf.zeta_offset, sf.width, sf.height) : ~0u;
        d.ok = ld_fetch_vertices(g, self->dc);
        const ld_draw_context& dc = self->dc;
        for (uint32_t p = 0; d.ok && p < dc.source_count; ++p) {
            float v[16][4] = {};
            if (g.vertex_features & 4) {
                const uint32_t j = rsx_vertex_remap_index(&dc.remap, p);
                const float* rec = reinterpret_cast<const float*>(dc.packed + uint64_t{j} * dc.layout.out_stride);
                for (uint32_t k = 0; k < dc.layout.count; ++k)
                    std::memcpy(v[dc.layout.order[k]], rec + 4 * k, 16);
            } else {
                std::memcpy(v, dc.vertices[p].attr, sizeof v);
            }
            d.vertices.push_back({v[0][0], v[0][1], v[0][2], v[0][3], v[3][0], v[3][1], v[3][2], v[3][3]});
        }
        self->draws.push_back(std::move(d));
    }
};

class LdSampleFrames : public ld_renderer_fixture {
protected:
    // The frame's vertex memory where the ring's arrays name it: main memory
    // from kSampleFramesDrawAt (the fake guest's IO offsets start at 0).
    void place_vertices()
    {
        for (uint32_t i = 0; i < kSampleFramesDrawWords; ++i) {
            const uint32_t w = kSampleFramesDraw[i];
            uint8_t* at = guest.main.data() + kSampleFramesDrawAt + 4 * i;
            at[0] = uint8_t(w >> 24), at[1] = uint8_t(w >> 16), at[2] = uint8_t(w >> 8), at[3] = uint8_t(w);
        }
    }
    // One frame's command words into the register file: the 3D class's
    // methods; the 2D objects' words (the inset's blit) and subchannel 7's
    // are the command processor's own.
    void run_frame(rsx_dispatch_state* s)
    {
        for (uint32_t i = 0; i < kSampleFramesCommandWords;) {
            const uint32_t h = kSampleFramesCommands[i++];
            const uint32_t count = h >> 18 & 0x7FF, method = h & 0x1FFC, sub = h >> 13 & 7;
            const bool non_inc = (h & 0x40000000) != 0;
            for (uint32_t k = 0; k < count && i < kSampleFramesCommandWords; ++k, ++i)
                if (sub < 2)
                    rsx_dispatch_method(s, non_inc ? method : method + 4 * k, kSampleFramesCommands[i]);
        }
    }
};

TEST_F(LdSampleFrames, TheRingFindsItsSurfacesAndZetaAndFetchesItsTriangles)
{
    start(gpu_executor::trace);
    place_vertices();
    frames_seed seed;
    rsx_dispatch_sinks sinks{};
    sinks.ctx = &seed;
    sinks.begin = frames_seed::begin;
    sinks.end = frames_seed::end;
    sinks.draw_arrays = frames_seed::draw_arrays;
    rsx_dispatch_init(&g().dispatch, &sinks);
    for (int frame = 0; frame < 2; ++frame) {
        run_frame(&g().dispatch);
        ++g().ctr.frames;
    }

    ASSERT_EQ(seed.draws.size(), 2 * kSampleFramesTriangles);
    const seen_draw& inset = seed.draws[0];
    const seen_draw& display = seed.draws[1];
    ASSERT_GE(inset.surface, 0);
    ASSERT_GE(display.surface, 0);
    EXPECT_NE(inset.surface, display.surface);
    const ld_surface& is = g().surfaces[inset.surface];
    EXPECT_EQ(is.location, 0u);
    EXPECT_EQ(is.offset, kSampleFramesInsetOffset);
    EXPECT_EQ(is.width, kSampleFramesInsetSize);
    EXPECT_EQ(is.height, kSampleFramesInsetSize);
    EXPECT_EQ(g().surfaces[display.surface].offset, kSampleFramesBuffer0);
    EXPECT_EQ(g().surfaces[display.surface].width, 1280u);
    EXPECT_EQ(inset.zeta, ~0u) << "the inset's surface has no depth format";
    EXPECT_NE(display.zeta, ~0u);
    EXPECT_EQ(g().surface_count, 2u) << "two frames, two surfaces";
    EXPECT_EQ(g().vertex_features & 4, 4u) << "start-up's vertex mode is the compact one";

    for (uint32_t d = 0; d < seed.draws.size(); ++d) {
        const seen_draw& s = seed.draws[d];
        const uint32_t tri = d % kSampleFramesTriangles;
        SCOPED_TRACE(testing::Message() << "draw " << d);
        EXPECT_EQ(s.surface, tri == 0 ? inset.surface : display.surface);
        if (tri != 0) {
            EXPECT_EQ(s.zeta, display.zeta) << "one zeta slot for the display's draws";
        }
        ASSERT_EQ(s.ok, 1u);
        ASSERT_EQ(s.vertices.size(), 3u);
        for (uint32_t v = 0; v < 3; ++v) {
            const uint32_t* w = kSampleFramesDraw + 4 * (3 * tri + v);
            float x, y, z;
            std::memcpy(&x, &w[0], 4);
            std::memcpy(&y, &w[1], 4);
            std::memcpy(&z, &w[2], 4);
            const std::vector<float> want = {x, y, z, 1.0f,
                                             float(w[3] >> 24) / 255.0f, float(w[3] >> 16 & 0xFF) / 255.0f,
                                             float(w[3] >> 8 & 0xFF) / 255.0f, float(w[3] & 0xFF) / 255.0f};
            // The blended triangle's vertex program takes its colour from a
            // constant: the compact fetch holds its position alone.
            const uint32_t components = tri == 3 ? 4 : 8;
            for (uint32_t c = 0; c < components; ++c)
                EXPECT_NEAR(s.vertices[v][c], want[c], 1e-6f) << "vertex " << v << " component " << c;
        }
    }
}

} // namespace
