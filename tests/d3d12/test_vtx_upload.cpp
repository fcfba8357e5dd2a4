// Vertex upload by primitive: the vertices each primitive kind expands into,
// continuations across draw commands, room cuts, indexed draws of both index
// sizes, and index reads at the ends of mapped RSX memory. Attribute 0 holds each
// vertex's own number, so an emitted vertex shows which one it is.
#include "runtime/d3d12/vtx_path.h"
#include "runtime/d3d12/vtx_upload.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_upload_probe.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vtx_test;

constexpr uint32_t ARRAY = 0x00100000;   // local offset of attribute 0
constexpr uint32_t INDEX = 0x00800000;   // local offset of the index array
constexpr uint32_t VERTS = 4096;         // vertex numbers written into attribute 0

class VtxUploadTest : public GuestMemoryTest {
protected:
    std::unique_ptr<rsx_state> st = make_state();
    std::vector<uint8_t> vb;

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        set_attr(st.get(), 0, 2, 1, 4, ARRAY);
        for (uint32_t v = 0; v < VERTS; ++v)
            put_bef(LOCAL + ARRAY + 4 * v, static_cast<float>(v));
        set_pack_mask(0x0001);
        room_for(1u << 16);
    }

    // A converted-vertex buffer whose halves hold `slots` vertices of the layout.
    void room_for(uint64_t slots) { use_host_vb(vb, slots); }

    // The vertex numbers emitted so far in the current half.
    std::vector<uint32_t> emitted() const
    {
        std::vector<uint32_t> out;
        const uint8_t* half = vb.data() + d3d12_rd().d3d.vb_parity * d3d12_rd().batch.vp_half;
        for (uint32_t off = 0; off < d3d12_rd().d3d.vp_vb_off; off += d3d12_vtx_view().pk.stride) {
            float x;
            std::memcpy(&x, half + off, 4);
            out.push_back(static_cast<uint32_t>(x));
        }
        return out;
    }

    void set_indices(const std::vector<uint32_t>& idx, bool is16)
    {
        st->index_array_offset = INDEX;
        st->index_array_format = is16 ? 0x10 : 0x00;
        for (size_t i = 0; i < idx.size(); ++i) {
            if (is16)
                put_be16(LOCAL + INDEX + 2 * uint32_t(i), static_cast<uint16_t>(idx[i]));
            else
                put_be32(LOCAL + INDEX + 4 * uint32_t(i), idx[i]);
        }
    }
};

std::vector<uint32_t> seq(uint32_t from, uint32_t n)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = from + i;
    return v;
}

struct prim_case {
    const char* what;
    int kind;   // 0 strip, 1 fan, 2 quad strip
    uint32_t first, count;
    std::vector<uint32_t> want;
};

uint32_t upload(const rsx_state* st, int kind, uint32_t first, uint32_t count, bool indexed)
{
    if (kind == 2)
        return indexed ? upload_quad_strip_vp_indexed(st, first, count) : upload_quad_strip_vp(st, first, count);
    return indexed ? upload_strip_vp_indexed(st, first, count, kind) : upload_strip_vp(st, first, count, kind);
}

TEST_F(VtxUploadTest, EachPrimitiveKindExpandsIntoTriangleListVertices)
{
    const std::vector<prim_case> cases = {
        {"strip of 5", 0, 10, 5, {10, 11, 12, 11, 13, 12, 12, 13, 14}},
        {"strip of 3", 0, 7, 3, {7, 8, 9}},
        {"strip of 4 flips the odd triangle", 0, 0, 4, {0, 1, 2, 1, 3, 2}},
        {"strip of 2", 0, 10, 2, {}},
        {"strip of 0", 0, 10, 0, {}},
        {"fan (and polygon) of 5", 1, 10, 5, {10, 11, 12, 10, 12, 13, 10, 13, 14}},
        {"fan of 1", 1, 10, 1, {}},
        {"quad strip of 6", 2, 0, 6, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
        {"quad strip of 7 ignores the odd vertex", 2, 0, 7, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
        {"quad strip of 4", 2, 20, 4, {20, 21, 23, 20, 23, 22}},
        {"quad strip of 5 is one quad", 2, 20, 5, {20, 21, 23, 20, 23, 22}},
        {"quad strip of 3", 2, 0, 3, {}},
    };
    for (bool indexed : {false, true}) {
        for (const prim_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (indexed ? " indexed" : ""));
            d3d12_rd().d3d.vp_vb_off = 0;
            uint32_t first = c.first;
            if (indexed) {
                // Positions 100.. hold the vertex numbers first..; 32-bit indices.
                std::vector<uint32_t> idx(100 + c.first + c.count, 0);
                for (uint32_t i = 0; i < c.count; ++i)
                    idx[100 + i] = c.first + i;
                set_indices(idx, false);
                first = 100;
            }
            next_draw();
            EXPECT_EQ(upload(st.get(), c.kind, first, c.count, indexed), c.want.size());
            EXPECT_EQ(emitted(), c.want);
        }
    }
}

TEST_F(VtxUploadTest, StripsJoinAcrossDrawCommandsAsOneStrip)
{
    for (uint32_t prim : {6u, 7u, 10u, 9u}) {
        SCOPED_TRACE(prim);
        const int kind = prim == 6 ? 0 : prim == 9 ? 2 : 1;
        d3d12_rd().d3d.vp_vb_off = 0;
        next_draw();
        upload(st.get(), kind, 0, 300, false);
        const std::vector<uint32_t> whole = emitted();

        d3d12_rd().d3d.vp_vb_off = 0;
        next_draw();
        const uint32_t a = upload(st.get(), kind, 0, 256, false);
        next_draw();
        const uint32_t b = upload_strip_join_vp(st.get(), prim, 0, 0, 256, 300);
        EXPECT_EQ(emitted(), whole);
        if (prim == 9) {
            EXPECT_EQ(a, 127u * 6);   // quads 0..126
            EXPECT_EQ(b, 22u * 6);    // quads 127..148
        } else {
            EXPECT_EQ(a, 254u * 3);   // triangles 0..253
            EXPECT_EQ(b, 44u * 3);    // triangles 254..297
        }
    }
    // Triangle 254 spans the seam and keeps the even winding; 255 the odd one.
    d3d12_rd().d3d.vp_vb_off = 0;
    upload_strip_join_vp(st.get(), 6, 0, 0, 256, 258);
    EXPECT_EQ(emitted(), (std::vector<uint32_t>{254, 255, 256, 255, 257, 256}));
    // Ranges that add no whole primitive, and primitives that are no strips.
    d3d12_rd().d3d.vp_vb_off = 0;
    EXPECT_EQ(upload_strip_join_vp(st.get(), 6, 0, 10, 11, 12), 0u);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 9, 0, 10, 11, 13), 0u);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 5, 0, 0, 3, 9), 0u);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 7, 0, 0, 2, 3), 3u);   // the first triangle of a fan
    EXPECT_EQ(emitted(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(VtxUploadTest, IndexedJoinReadsThroughTheIndexArray)
{
    std::vector<uint32_t> idx(300);
    for (uint32_t i = 0; i < 300; ++i)
        idx[i] = 3000 - i;
    set_indices(idx, true);
    upload_strip_vp_indexed(st.get(), 0, 256, 0);
    upload_strip_join_vp(st.get(), 6, 1, 0, 256, 300);
    const std::vector<uint32_t> split = emitted();
    d3d12_rd().d3d.vp_vb_off = 0;
    upload_strip_vp_indexed(st.get(), 0, 300, 0);
    EXPECT_EQ(emitted(), split);
    EXPECT_EQ(split[3], 2999u);
}

TEST_F(VtxUploadTest, DrawsAreCutToWholePrimitivesThatFitTheRoom)
{
    room_for(10);
    EXPECT_EQ(upload_strip_vp(st.get(), 0, 100, 0), 9u);
    EXPECT_EQ(d3d12_rd().d3d.vp_vb_off, 9u * 16);
    EXPECT_EQ(emitted(), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4}));
    // One slot left: nothing more fits, and a full half takes nothing.
    EXPECT_EQ(upload_strip_vp(st.get(), 0, 100, 1), 0u);
    d3d12_rd().d3d.vp_vb_off = 10 * 16;
    EXPECT_EQ(upload_strip_vp(st.get(), 0, 100, 1), 0u);
    d3d12_rd().d3d.vp_vb_off = 11 * 16;
    EXPECT_EQ(upload_quad_strip_vp(st.get(), 0, 100), 0u);
    EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 3), 0u);

    room_for(10);
    EXPECT_EQ(upload_quad_strip_vp(st.get(), 0, 100), 6u);
    room_for(13);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 9, 0, 0, 4, 100), 12u);   // quads 1 and 2
    EXPECT_EQ(emitted(), (std::vector<uint32_t>{2, 3, 5, 2, 5, 4, 4, 5, 7, 4, 7, 6}));
    room_for(5);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 9, 0, 0, 4, 100), 0u);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 7, 0, 0, 4, 100), 3u);
}

TEST_F(VtxUploadTest, SizeProductsAreCountedIn64Bits)
{
    // 3 x (count - 2) and 6 x quads wrap to 2 in 32 bits for this count.
    room_for(10);
    EXPECT_EQ(upload_strip_vp(st.get(), 0, 0x55555558u, 0), 9u);
    room_for(10);
    EXPECT_EQ(upload_quad_strip_vp(st.get(), 0, 0x55555558u), 6u);
    // start + 3 wraps in 32 bits: the one vertex of [2^32 - 2, 2^32 - 1) makes no triangle.
    room_for(10);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 6, 0, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 9, 0, 0xFFFFFFFDu, 0xFFFFFFFDu, 0xFFFFFFFFu), 0u);
}

TEST_F(VtxUploadTest, IndexedTriangleListsAreCutAndReportedWhenFull)
{
    set_indices(seq(40, 30), false);
    room_for(10);
    EnvGuard env{{"VBFULL", "1"}};
    st->shader_program = 0x1234;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 30), 9u);
    }).err;
    EXPECT_EQ(err, "[VBFULL] fp=0x1234 wanted 30 verts, room for 10\n");
    EXPECT_EQ(emitted(), seq(40, 9));
    EXPECT_EQ(d3d12_vtx_counters().req_verts, 30u);
    EXPECT_EQ(d3d12_vtx_counters().req_draws, 1u);
    EXPECT_EQ(d3d12_vtx_counters().drop_draws, 1u);
    env.unset("VBFULL");
    room_for(10);
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [&] { upload_tris_vp_indexed(st.get(), 0, 30); }).err, "");
    EXPECT_EQ(d3d12_vtx_counters().drop_draws, 2u);
}

TEST_F(VtxUploadTest, IndicesOfBothSizesAreUsedAsTheyAreWithoutRestart)
{
    // 0xFFFF and 0xFFFFFFFF look like restart values; no restart is applied.
    put_bef(LOCAL + ARRAY + 4 * 0xFFFF, 65535.0f);
    put_bef(LOCAL + ARRAY - 4, 77.0f);   // vertex 0xFFFFFFFF: ARRAY + 4 x (2^32 - 1) wraps to ARRAY - 4
    set_indices({5, 0xFFFF, 7, 1, 2, 3}, true);
    EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 6), 6u);
    EXPECT_EQ(emitted(), (std::vector<uint32_t>{5, 65535, 7, 1, 2, 3}));

    d3d12_rd().d3d.vp_vb_off = 0;
    set_indices({9, 0xFFFFFFFFu, 8, 0x10005u, 2, 3}, false);
    put_bef(LOCAL + ARRAY + 4 * 0x10005, 5.5f);
    next_draw();
    EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 3), 3u);
    EXPECT_EQ(emitted(), (std::vector<uint32_t>{9, 77, 8}));
    EXPECT_EQ(vtx_index_at(st.get(), 3), 0x10005u);
    EXPECT_EQ(vtx_index_at(st.get(), 1), 0xFFFFFFFFu);

    // Main-memory index arrays go through the IO map.
    gcm_io_map_start(0x30000000, 0x00100000);
    st->index_array_offset = 0x40;
    st->index_array_format = 0x11;
    put_be16(0x30000040 + 2, 0xBEEF);
    EXPECT_EQ(vtx_index_at(st.get(), 1), 0xBEEFu);
}

TEST_F(VtxUploadTest, TheParityHalfAndOffsetPlaceTheVertices)
{
    d3d12_rd().d3d.vb_parity = 1;
    d3d12_rd().d3d.vp_vb_off = 32;
    EXPECT_EQ(upload_strip_vp(st.get(), 3, 3, 0), 3u);
    EXPECT_EQ(d3d12_rd().d3d.vp_vb_off, 32u + 48);
    float x;
    std::memcpy(&x, vb.data() + d3d12_rd().batch.vp_half + 32 + 16, 4);
    EXPECT_EQ(x, 4.0f);
    EXPECT_EQ(vb[31], 0xEE);   // the first half is untouched
}

TEST_F(VtxUploadTest, NothingIsEmittedWithoutBufferStateOrPosition)
{
    EXPECT_EQ(upload_strip_vp(nullptr, 0, 5, 0), 0u);
    d3d12_rd().d3d.vp_vb_map = nullptr;
    EXPECT_EQ(upload_strip_vp(st.get(), 0, 5, 0), 0u);
    EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 3), 0u);
    EXPECT_EQ(d3d12_vtx_counters().req_draws, 0u);
    room_for(100);
    st->vertex_arrays[0] = {};
    set_attr(st.get(), 1, 2, 1, 4, ARRAY);
    EXPECT_EQ(upload_quad_strip_vp(st.get(), 0, 8), 0u);
    EXPECT_EQ(upload_strip_join_vp(st.get(), 6, 0, 0, 3, 8), 0u);
}

// The per-draw cache (off with VTX_NOCACHE) and the block cache (RSX_VTX_CACHE
// 1, and 2 with its verification) give the bytes of the direct fetch, also for
// a draw repeated as a later frame would.
TEST_F(VtxUploadTest, PackedLayoutsWriteTheSameVerticesThroughEveryCache)
{
    struct variant {
        const char* name;
        const char* value;
    };
    const variant variants[] = {{"VTX_NOCACHE", "1"}, {"VTX_NOCACHE", nullptr}, {"RSX_VTX_CACHE", "1"},
                                {"RSX_VTX_CACHE", "2"}};
    std::vector<uint8_t> first;
    for (const variant& v : variants) {
        SCOPED_TRACE(std::string(v.name) + "=" + (v.value ? v.value : "unset"));
        runtime_reset_for_tests();
        EnvGuard env{{v.name, v.value}};
        set_attr(st.get(), 3, 4, 4, 8, ARRAY + 0x8000);
        set_attr(st.get(), 8, 3, 2, 4, ARRAY + 0xC000);
        for (uint32_t i = 0; i < VERTS; ++i)
            put_bef(LOCAL + ARRAY + 4 * i, static_cast<float>(i));
        for (uint32_t i = 0; i < 0x8000; ++i)
            vm_base[LOCAL + ARRAY + 0x8000 + i] = static_cast<uint8_t>(i * 13 + 5);
        set_pack_mask(0x0109);
        set_indices({0, 1, 2, 2, 1, 0, 3, 3, 3}, true);
        room_for(4096);
        auto draw = [&](uint32_t prim, uint32_t first_v, uint32_t count, bool indexed) {
            next_draw();
            d3d12_vtx_set_draw({prim, first_v, count, {}, indexed ? 1u : 0u});
        };
        for (int frame = 0; frame < 2; ++frame) {
            draw(6, 0, 40, false);
            upload_strip_vp(st.get(), 0, 40, 0);
            draw(7, 5, 40, false);
            upload_strip_vp(st.get(), 5, 40, 1);
            draw(9, 2, 40, false);
            upload_quad_strip_vp(st.get(), 2, 40);
            draw(5, 0, 9, true);
            upload_tris_vp_indexed(st.get(), 0, 9);
            ++d3d12_rd().d3d.frame_count;
        }
        const std::vector<uint8_t> bytes(vb.begin(), vb.begin() + d3d12_rd().d3d.vp_vb_off);
        EXPECT_EQ(bytes.size(), 2 * (114u + 114u + 114u + 9u) * 48);
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first);
    }
}

struct range_strip_case {
    const char* what;
    uint32_t prim, start, from, to;   // from == start: a plain draw, else a continuation
    uint64_t room;                    // vertex slots of the half
    uint64_t reads;                   // vertices converted
};

// Strips, fans and polygons without an index array convert their consecutive
// vertices as ranges: the bytes of the per-draw cache's vertex-by-vertex
// conversion (which VTX_CACHE_CHECK keeps), each vertex converted once.
TEST_F(VtxUploadTest, StripsAndFansConvertedAsRangesMatchVertexByVertex)
{
    const std::vector<range_strip_case> cases = {
        {"a strip over several windows", 6, 10, 10, 610, 1u << 16, 600},
        {"a fan over several windows", 7, 10, 10, 610, 1u << 16, 600},
        {"a polygon of 5", 10, 0, 0, 5, 1u << 16, 5},
        {"a strip cut by the room", 6, 3, 3, 103, 10, 5},
        {"a strip of 2", 6, 3, 3, 5, 1u << 16, 0},
        {"a continued strip", 6, 0, 256, 300, 1u << 16, 46},
        {"a continued fan keeps its centre", 7, 0, 256, 300, 1u << 16, 46},
        {"a continued strip over several windows", 6, 0, 600, 1000, 1u << 16, 402},
        {"a continued fan cut by the room", 7, 0, 256, 300, 10, 5},
        {"a continuation that adds nothing", 6, 0, 1, 2, 1u << 16, 0},
    };
    for (const range_strip_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes[2];
        uint32_t n[2];
        uint64_t reads[2];
        for (int check = 0; check < 2; ++check) {
            runtime_reset_for_tests();
            EnvGuard env{{"VTX_CACHE_CHECK", check ? "1" : nullptr}};
            SetUp();
            set_attr(st.get(), 3, 4, 4, 4, ARRAY + 0x10001);   // unorm8 x4 at an odd offset
            for (uint32_t i = 0; i < 4 * VERTS; ++i)
                vm_base[LOCAL + ARRAY + 0x10001 + i] = static_cast<uint8_t>(i * 13 + 5);
            set_pack_mask(0x0009);
            room_for(c.room);
            next_draw();
            const uint64_t conv0 = d3d12_vtx_counters().rp_conv;
            const int fan = c.prim != 6;
            n[check] = c.from == c.start ? upload_strip_vp(st.get(), c.start, c.to - c.start, fan)
                                         : upload_strip_join_vp(st.get(), c.prim, 0, c.start, c.from, c.to);
            reads[check] = d3d12_vtx_counters().rp_conv - conv0;
            bytes[check].assign(vb.begin(), vb.begin() + d3d12_rd().d3d.vp_vb_off);
        }
        EXPECT_EQ(n[0], n[1]);
        EXPECT_EQ(bytes[0], bytes[1]);
        EXPECT_EQ(reads[0], c.reads);
    }
}

// An indexed draw of the packed-road table: its primitive, its indices and
// what else the case sets up.
struct packed_case {
    std::string what;
    int prim;                        // 0 strip, 1 fan, 2 triangle list
    std::vector<uint32_t> indices;
    bool is16;
    uint32_t mask = 0x0109;          // packed layout
    std::vector<std::pair<const char*, const char*>> env = {};
    std::function<void(rsx_state*)> setup = [](rsx_state*) {};
    bool packed = true;              // the packed road takes the draw
};

// What one road produced for a case.
struct packed_result {
    uint32_t n = 0;
    std::vector<uint8_t> bytes;
    uint64_t conv = 0, stats = 0, hits = 0, stores = 0;
    std::string err;
    uint64_t packed_draws = 0;
};

// Vertices VERTS .. 3 x 8192 + 64 of the packed-road cases lie past the
// numbers of the fixture's attribute 0, so that vertex numbers that share a
// cache slot (8192 apart) still read their own values.
constexpr uint32_t WIDE_VERTS = 3 * 8192 + 64;

std::vector<uint32_t> scattered(uint32_t n, uint32_t mul, uint32_t mod)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = (i * mul) % mod;
    return v;
}

class VtxUploadPackedTest : public VtxUploadTest {
protected:
    packed_result run(const packed_case& c, bool packed_off)
    {
        runtime_reset_for_tests();
        vtx_upload_probe_packed_off(packed_off ? 1 : 0);
        EnvGuard env;
        for (const auto& [name, value] : c.env)
            env.set(name, value);
        st = make_state();
        set_attr(st.get(), 0, 2, 1, 4, ARRAY);
        for (uint32_t v = 0; v < WIDE_VERTS; ++v)
            put_bef(LOCAL + ARRAY + 4 * v, static_cast<float>(v));
        set_attr(st.get(), 3, 4, 4, 4, ARRAY + 0x40000);   // unorm8 x4
        set_attr(st.get(), 8, 1, 2, 4, ARRAY + 0x80000);   // snorm16 x2
        set_attr(st.get(), 5, 2, 3, 12, ARRAY + 0xC0000);  // float3, in no layout of the table but one
        for (uint32_t i = 0; i < 4 * WIDE_VERTS; ++i) {
            vm_base[LOCAL + ARRAY + 0x40000 + i] = static_cast<uint8_t>(i * 37 + 11);
            vm_base[LOCAL + ARRAY + 0x80000 + i] = static_cast<uint8_t>(i * 91 + 3);
        }
        if (c.setup)
            c.setup(st.get());
        set_pack_mask(c.mask);
        set_indices(c.indices, c.is16);
        room_for(3 * c.indices.size() + 16);
        packed_result r;
        r.err = log_capture_run(LOG_CAPTURE_ERR, [&] {
            next_draw();
            d3d12_vtx_set_draw({c.prim == 2 ? 5u : c.prim == 1 ? 7u : 6u, 0,
                                       static_cast<uint32_t>(c.indices.size()), {}, 1u});
            const uint32_t count = static_cast<uint32_t>(c.indices.size());
            r.n = c.prim == 2 ? upload_tris_vp_indexed(st.get(), 0, count)
                              : upload_strip_vp_indexed(st.get(), 0, count, c.prim);
        }).err;
        r.bytes.assign(vb.begin(), vb.begin() + d3d12_rd().d3d.vp_vb_off);
        r.conv = d3d12_vtx_counters().rp_conv;
        r.stats = d3d12_vtx_counters().vs[26];
        r.hits = d3d12_vtx_counters().vcache_stat[VCS_HIT];
        r.stores = d3d12_vtx_counters().vcache_stat[VCS_STORE];
        r.packed_draws = vtx_upload_probe_view().packed_draws;
        vtx_upload_probe_packed_off(0);
        return r;
    }
};

// Indexed strips, fans and triangle lists through the packed road give what
// the cache of whole vertices gives: the same bytes, the same conversions
// (evictions of a slot shared by vertex numbers 8192 apart included, within
// one planning chunk of 1024 vertices and across chunks), the same counters
// and the same reports; the draws whose packed fetch would skip a report stay
// off the road.
TEST_F(VtxUploadPackedTest, IndexedDrawsMatchTheCacheOfWholeVertices)
{
    std::vector<uint32_t> thrash;   // three vertices of one slot, in turn, then others
    for (uint32_t i = 0; i < 3000; ++i)
        thrash.push_back(i % 5 < 3 ? (i % 5) * 8192 + 7 : i % 97);
    std::vector<uint32_t> pairs;    // a slot refilled inside a chunk, every other index
    for (uint32_t i = 0; i < 2100; ++i)
        pairs.push_back(i & 1 ? 8192 + 1 + (i & 2) : 1 + (i & 2));
    const std::vector<packed_case> cases = {
        {"a scattered strip over several chunks", 0, scattered(3000, 7, 3000), false},
        {"a scattered fan", 1, scattered(2500, 13, 2500), true},
        {"a triangle list with repeats", 2, scattered(3072, 5, 700), false},
        {"a strip whose vertices share a slot", 0, thrash, false},
        {"a triangle list refilling a slot within a chunk", 2, pairs, true},
        {"a list of three", 2, {4, 9, 4}, true},
        {"a strip of three", 0, {8192 + 5, 5, 2 * 8192 + 5}, false},
        {"position only", 0, scattered(600, 11, 600), false, 0x0001},
        {"every attribute packed", 2, scattered(900, 3, 900), false, 0x0129},
        {"VTX_STATS", 0, scattered(700, 3, 700), false, 0x0109, {{"VTX_STATS", "1"}}},
        {"the block cache", 2, scattered(900, 7, 900), false, 0x0109, {{"RSX_VTX_CACHE", "1"}}},
        {"the block cache verifying", 0, scattered(900, 7, 900), false, 0x0109, {{"RSX_VTX_CACHE", "2"}}},
        {"RSX_VTX_DIRECT=0", 1, scattered(500, 9, 500), false, 0x0109, {{"RSX_VTX_DIRECT", "0"}}},
        {"RSX_VTX_FAST=0", 2, scattered(600, 7, 600), false, 0x0109, {{"RSX_VTX_FAST", "0"}}},
        {"an element of a packed attribute past local memory", 2, {1, 2, 3, 0x7FFFF, 4, 5}, false, 0x0109, {},
         [](rsx_state* st) { set_attr(st, 3, 4, 4, 0x200, ARRAY + 0x40000); }},
        {"an unpacked attribute past local memory stays off the road", 2, {1, 2, 3, 0x7FFFF, 4, 5}, false, 0x0109,
         {}, [](rsx_state* st) { set_attr(st, 5, 2, 3, 0x200, ARRAY + 0xC0000); }, false},
        {"an unpacked attribute with a divider stays off the road", 2, {1, 2, 3, 4, 5, 6}, false, 0x0109, {},
         [](rsx_state* st) { set_attr(st, 5, 2, 3, 12, ARRAY + 0xC0000, 2); }, false},
        {"an unpacked attribute of an unhandled type stays off the road", 0, {1, 2, 3, 4, 5, 6}, false, 0x0109,
         {{"VTX_TYPEDBG", "1"}}, [](rsx_state* st) { set_attr(st, 5, 9, 3, 12, ARRAY + 0xC0000); }, false},
        {"the per-draw cache off", 2, scattered(300, 7, 300), false, 0x0109, {{"VTX_NOCACHE", "1"}}, {}, false},
        {"the per-draw cache checked", 0, scattered(300, 7, 300), false, 0x0109, {{"VTX_CACHE_CHECK", "1"}}, {},
         false},
    };
    for (const packed_case& c : cases) {
        SCOPED_TRACE(c.what);
        const packed_result whole = run(c, true);
        const packed_result road = run(c, false);
        EXPECT_EQ(whole.packed_draws, 0u);
        EXPECT_EQ(road.packed_draws, c.packed ? 1u : 0u) << "the road taken";
        EXPECT_GT(road.n, 0u);
        EXPECT_EQ(road.n, whole.n);
        EXPECT_EQ(road.bytes, whole.bytes);
        EXPECT_EQ(road.conv, whole.conv);
        EXPECT_EQ(road.stats, whole.stats);
        EXPECT_EQ(road.hits, whole.hits);
        EXPECT_EQ(road.stores, whole.stores);
        EXPECT_EQ(road.err, whole.err);
    }
}

// An index array that does not lie in one stretch of mapped memory leaves the
// draw to single index reads, which report the bytes outside.
TEST_F(VtxUploadPackedTest, IndicesOutsideMappedMemoryStayOffTheRoad)
{
    for (bool off : {true, false}) {
        runtime_reset_for_tests();
        vtx_upload_probe_packed_off(off ? 1 : 0);
        set_indices({1, 2, 3}, false);
        st->index_array_format = 0x01;   // main memory, nothing mapped
        room_for(16);
        next_draw();
        const std::string err =
            log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 3), 3u); }).err;
        EXPECT_EQ(emitted(), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(kit_count_of(err, "[VTXBOUND] index at main offset"), 3u) << err;
        EXPECT_EQ(vtx_upload_probe_view().packed_draws, 0u);
        vtx_upload_probe_packed_off(0);
    }
}

class VtxUploadTopTest : public VtxUploadTest {
protected:
    void SetUp() override
    {
        VtxUploadTest::SetUp();
        std::memset(vm_base + VM_GUEST_SPACE, 0x3F, VM_RESERVATION_SIZE - VM_GUEST_SPACE);
    }
};

// Index arrays are read from mapped RSX memory only: bytes past the end of
// local memory, in an IO page that is not mapped (no fall-back to local
// memory) or past the top of an IO page whose next page is not mapped read as
// zero and are reported.
TEST_F(VtxUploadTopTest, IndicesOutsideMappedRsxMemoryReadZero)
{
    constexpr uint32_t END = GCM_LOCAL_SIZE;
    put_be32(LOCAL + END - 8, 0x00000011);
    put_be32(LOCAL + END - 4, 0x00000022);
    put_be16(LOCAL + END - 2, 0xABCD);
    put_be32(LOCAL + END, 0x55555555);         // guest memory past local memory
    cellGcm_syscall_iomap(0xFFF00000, 0x00100000, 0x00100000);   // IO page 1: the top page
    put_be16(0xFFFFFFFE, 0x1234);
    put_be16(LOCAL + 0x00500000 + 2, 0x4321);  // what the local fall-back would read
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        st->index_array_offset = END - 8;
        st->index_array_format = 0x00;
        EXPECT_EQ(vtx_index_at(st.get(), 0), 0x11u);
        EXPECT_EQ(vtx_index_at(st.get(), 1), 0x0000ABCDu);
        EXPECT_EQ(vtx_index_at(st.get(), 2), 0u);
        st->index_array_offset = END - 2;
        EXPECT_EQ(vtx_index_at(st.get(), 0), 0xABCD0000u);   // two bytes inside, two outside
        st->index_array_format = 0x10;
        EXPECT_EQ(vtx_index_at(st.get(), 0), 0xABCDu);
        EXPECT_EQ(vtx_index_at(st.get(), 1), 0x0000u);
        st->index_array_offset = 0x3FFFFFFE;               // its address would be the top of the space
        EXPECT_EQ(vtx_index_at(st.get(), 0), 0x0000u);
        st->index_array_offset = 0x001FFFFE;               // main: the last bytes of the space
        st->index_array_format = 0x01;
        EXPECT_EQ(vtx_index_at(st.get(), 0), 0x12340000u);
        st->index_array_offset = 0x00500000;               // main: an unmapped IO page
        st->index_array_format = 0x11;
        EXPECT_EQ(vtx_index_at(st.get(), 1), 0x0000u);
    }).err;
    EXPECT_EQ(kit_count_of(err, "[VTXBOUND] index at local offset 0x0F8FFFFE: 2 of its 4 bytes lie outside mapped "
                                "RSX memory: read as zero\n"),
              1u)
        << err;
    EXPECT_EQ(kit_count_of(err, "[VTXBOUND] index at main offset 0x001FFFFE: 2 of its 4 bytes"), 1u) << err;
    EXPECT_EQ(kit_count_of(err, "[VTXBOUND] index at main offset 0x00500002: 2 of its 2 bytes"), 1u) << err;
    for (int i = 0; i < 20; ++i)
        err += log_capture_run(LOG_CAPTURE_ERR, [&] { vtx_index_at(st.get(), 0); }).err;
    EXPECT_EQ(kit_count_of(err, "[VTXBOUND]"), 8u);
}

// The indexed uploads read their indices the same way: an array that runs
// past the end of local memory emits vertex 0 for the indices outside.
TEST_F(VtxUploadTopTest, IndexedUploadsReadIndicesOutsideMappedMemoryAsZero)
{
    constexpr uint32_t END = GCM_LOCAL_SIZE;
    st->index_array_offset = END - 6;
    st->index_array_format = 0x10;
    put_be16(LOCAL + END - 6, 7);
    put_be16(LOCAL + END - 4, 8);
    put_be16(LOCAL + END - 2, 9);
    put_be16(LOCAL + END, 5);   // past local memory
    put_be16(LOCAL + END + 2, 6);
    put_be16(LOCAL + END + 4, 4);
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 6), 6u);
        EXPECT_EQ(emitted(), (std::vector<uint32_t>{7, 8, 9, 0, 0, 0}));
        d3d12_rd().d3d.vp_vb_off = 0;
        next_draw();
        EXPECT_EQ(upload_strip_vp_indexed(st.get(), 0, 5, 0), 9u);
        EXPECT_EQ(emitted(), (std::vector<uint32_t>{7, 8, 9, 8, 0, 9, 9, 0, 0}));
    });
}

} // namespace
