// The live-draw renderer's triangle lists: the count and the indices of each
// primitive, cut at restarts and mapped through the merged vertices.
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint32_t> expand(uint32_t primitive, uint32_t n, const std::vector<uint32_t>& cuts = {},
                             const rsx_vertex_remap* remap = nullptr)
{
    const uint32_t e = ld_expanded_count(primitive, n, cuts.data(), uint32_t(cuts.size()));
    std::vector<uint32_t> out(e + 8, 0xEEEEEEEE);
    const uint32_t w = ld_expand_indices(primitive, n, cuts.data(), uint32_t(cuts.size()), remap, out.data());
    EXPECT_EQ(w, e) << "primitive " << primitive;
    out.resize(w);
    return out;
}

TEST(LiveDrawTriangleLists, EachPrimitiveExpandsAsItsRuleSays)
{
    struct row {
        const char* what;
        uint32_t primitive, n;
        std::vector<uint32_t> cuts;
        std::vector<uint32_t> indices;
    };
    const row rows[] = {
        {"triangles drop a partial one", 5, 7, {}, {0, 1, 2, 3, 4, 5}},
        {"a quad of six vertices is one quad", 8, 6, {}, {0, 1, 2, 2, 3, 0}},
        {"strip winding alternates", 6, 5, {}, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"a strip of two is degenerate", 6, 2, {}, {}},
        {"fan", 7, 5, {}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"a polygon is a fan", 10, 4, {}, {0, 1, 2, 0, 2, 3}},
        {"a restart starts a new strip with its own winding", 6, 7, {3}, {0, 1, 2, 3, 4, 5, 5, 4, 6}},
        {"a fan cut in two", 7, 8, {4}, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
        {"points", 1, 9, {}, {}},
        {"lines", 2, 9, {}, {}},
        {"line loop", 3, 9, {}, {}},
        {"line strip", 4, 9, {}, {}},
        {"quad strip", 9, 8, {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(expand(r.primitive, r.n, r.cuts), r.indices);
    }
}

TEST(LiveDrawTriangleLists, MergedVerticesAreNamedByTheirNumber)
{
    // A quad whose fourth vertex repeats the first: three unique vertices.
    std::vector<rsx_vertex_item> items(4);
    const uint32_t idx[4] = {10, 11, 12, 10};
    for (int i = 0; i < 4; ++i)
        items[i] = rsx_vertex_item{idx[i], 0};
    rsx_vertex_remap remap{};
    uint32_t unique = 0;
    ASSERT_EQ(rsx_vertex_remap_build(&remap, items.data(), 4, &unique), 1);
    EXPECT_EQ(unique, 3u);
    EXPECT_EQ(expand(8, 4, {}, &remap), (std::vector<uint32_t>{0, 1, 2, 2, 0, 0}));
    rsx_vertex_remap_destroy(&remap);
}

}   // namespace
