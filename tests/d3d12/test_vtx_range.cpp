// The range path of the vertex fetch against the per-vertex path: for every
// case both convert the same vertices of a draw, and the packed bytes, the
// conversion counters and the diagnostic lines must be the same, through the
// SSSE3 row kernel and through the column kernels of a processor without
// SSSE3, and vertex by vertex through the scalar decode and as a list of
// vertex numbers; the cases that a per-vertex switch or a cache block governs must take
// the per-vertex path, the others the range path.
#include "runtime/d3d12/vtx_fetch.h"

#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_fetch_probe.h"
#include "runtime/d3d12/vtx_path.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vtx_test;

constexpr uint32_t ARRAY = 0x00100000;   // local offset of the test arrays

// What one path produced.
struct run_result {
    std::vector<uint8_t> packed;   // count x stride bytes and a guard of 64
    uint64_t conv = 0;             // vtx.counters.rp_conv
    uint64_t stats = 0;            // the VTX_STATS conversion counter
    uint64_t range = 0;            // vertices converted by the range path
    uint64_t rows = 0;             // of those, vertices the row kernel converted
    uint64_t wide = 0;             // elements it read with 16-byte loads
    uint64_t vertex_rows = 0;      // vertices the per-vertex road converted with the row shuffles
    std::string err;               // standard error
};

// How a run converts the vertices.
enum run_path { PER_VERTEX, PER_VERTEX_NO_SSSE3, LIST, RANGE, RANGE_NO_SSSE3 };

struct range_case {
    std::string what;
    std::function<void(rsx_state*)> setup;   // attributes and guest bytes
    uint32_t mask;                           // packed layout
    uint32_t first, count;
    std::vector<std::pair<const char*, const char*>> env;
    bool range_path;                         // the range path converts (else per vertex)
    std::function<void()> draw = [] {};      // per-draw state besides the serial
};

// Guest bytes that give distinct values of every type.
void fill_bytes(uint32_t ea, uint32_t n, uint32_t seed)
{
    for (uint32_t i = 0; i < n; ++i)
        vm_base[uint32_t(ea + i)] = static_cast<uint8_t>((i + seed) * 167 + (i >> 8) * 29 + 3);
}

class VtxRangeTest : public GuestMemoryTest {
protected:
    run_result run(const range_case& c, run_path path)
    {
        runtime_reset_for_tests();
        d3d12_prof_draw_level(0);
        vtx_fetch_probe_no_ssse3(path == RANGE_NO_SSSE3 || path == PER_VERTEX_NO_SSSE3);
        EnvGuard env;
        for (const auto& [name, value] : c.env)
            env.set(name, value);
        auto st = make_state();
        for (int a = 0; a < 16; ++a)
            for (int k = 0; k < 4; ++k)
                st->immediate[a][k] = static_cast<float>(a * 4 + k) * 0.5f;
        c.setup(st.get());
        set_pack_mask(c.mask);
        run_result r;
        r.packed.assign(uint64_t(c.count) * d3d12_vtx_view().pk.stride + 64, 0xCD);
        r.err = log_capture_run(LOG_CAPTURE_ERR, [&] {
            next_draw();
            c.draw();
            if (path == RANGE || path == RANGE_NO_SSSE3) {
                d3d12_read_vp_vertices_to(st.get(), c.first, c.count, r.packed.data());
            } else if (path == LIST) {
                std::vector<uint32_t> vertices(c.count);
                std::vector<uint8_t*> outs(c.count);
                for (uint32_t i = 0; i < c.count; ++i) {
                    vertices[i] = c.first + i;
                    outs[i] = r.packed.data() + uint64_t(i) * d3d12_vtx_view().pk.stride;
                }
                d3d12_read_vp_vertex_list_to(st.get(), vertices.data(), c.count, outs.data());
            } else {
                vtx_vec4 scratch[16];
                for (uint32_t i = 0; i < c.count; ++i)
                    read_vp_vertex_to(st.get(), c.first + i, scratch,
                                      r.packed.data() + uint64_t(i) * d3d12_vtx_view().pk.stride);
            }
        }).err;
        r.conv = d3d12_vtx_counters().rp_conv;
        r.stats = d3d12_vtx_counters().vs[26];
        r.range = d3d12_vtx_counters().rp_range;
        r.rows = vtx_fetch_probe_view().row_vertices;
        r.wide = vtx_fetch_probe_view().wide_elements;
        r.vertex_rows = vtx_fetch_probe_view().vertex_rows;
        vtx_fetch_probe_no_ssse3(0);
        return r;
    }

    void check(const std::vector<range_case>& cases)
    {
        for (const range_case& c : cases) {
            SCOPED_TRACE(c.what);
            const run_result per = run(c, PER_VERTEX);
            for (run_path path : {PER_VERTEX_NO_SSSE3, LIST, RANGE, RANGE_NO_SSSE3}) {
                SCOPED_TRACE(path == RANGE            ? "range"
                             : path == RANGE_NO_SSSE3 ? "range without SSSE3"
                             : path == LIST           ? "a list"
                                                      : "per vertex without SSSE3");
                const run_result rng = run(c, path);
                EXPECT_EQ(rng.packed, per.packed);
                EXPECT_EQ(rng.conv, per.conv);
                EXPECT_EQ(rng.conv, c.count);
                EXPECT_EQ(rng.stats, per.stats);
                EXPECT_EQ(rng.err, per.err);
                const bool ranged = path == RANGE || path == RANGE_NO_SSSE3;
                EXPECT_EQ(rng.range, ranged && c.range_path ? c.count : 0u) << "the path taken";
                if (path == LIST) {
                    EXPECT_EQ(rng.vertex_rows, per.vertex_rows) << "the list takes the row shuffles where a vertex does";
                } else if (path != RANGE) {
                    EXPECT_EQ(rng.rows, 0u) << "the column kernels";
                    EXPECT_EQ(rng.vertex_rows, 0u) << "the scalar decode";
                }
            }
        }
    }

    // The row kernel's share of a case: vertices and 16-byte element reads;
    // and the vertices that the per-vertex road converts with the same
    // shuffles (those of the range kernel unless given).
    void check_rows(const range_case& c, uint64_t rows, uint64_t wide, int64_t vertex_rows = -1)
    {
        SCOPED_TRACE(c.what);
        const run_result rng = run(c, RANGE);
        EXPECT_EQ(rng.rows, rows);
        EXPECT_EQ(rng.wide, wide);
        const run_result per = run(c, PER_VERTEX);
        EXPECT_EQ(per.vertex_rows, vertex_rows < 0 ? rows : uint64_t(vertex_rows)) << "per vertex";
    }
};

bool has_ssse3()
{
    return __builtin_cpu_supports("ssse3");
}

// Every type 1-7 and two unhandled ones, sizes 0-4, at a misaligned offset
// with an odd stride.
TEST_F(VtxRangeTest, EveryTypeAndSizeAgreesAtMisalignedOffsets)
{
    std::vector<range_case> cases;
    const uint32_t types[] = {1, 2, 3, 4, 5, 6, 7, 0, 9};
    for (uint32_t type : types) {
        for (uint32_t size = 0; size <= 4; ++size) {
            cases.push_back({"type " + std::to_string(type) + " size " + std::to_string(size),
                             [type, size](rsx_state* st) {
                                 set_attr(st, 2, type, size, 27, ARRAY + 3);
                                 st->vertex_arrays[2].enabled = 1;   // size 0 reads four components
                                 set_attr(st, 0, 2, 3, 13, ARRAY + 0x801);
                                 fill_bytes(LOCAL + ARRAY, 0x2000, type * 5 + size);
                             },
                             0x0005, 5, 37, {{"VTX_TYPEDBG", "1"}}, true});
        }
    }
    check(cases);
}

// The row kernels take the types with a shuffle form (1, 2, 4, 5, 7) at every
// size; halves, 11:11:10 and unhandled types leave the range to the column
// kernels.
TEST_F(VtxRangeTest, TheRowKernelsServeLocalRangesOfTheirTypes)
{
    if (!has_ssse3())
        GTEST_SKIP() << "no SSSE3";
    const uint32_t types[] = {1, 2, 3, 4, 5, 6, 7, 0, 9};
    for (uint32_t type : types) {
        for (uint32_t size = 0; size <= 4; ++size) {
            const bool wide = type == 1 || type == 2 || type == 4 || type == 5 || type == 7;
            check_rows({"type " + std::to_string(type) + " size " + std::to_string(size),
                        [type, size](rsx_state* st) {
                            set_attr(st, 2, type, size, 27, ARRAY + 3);
                            st->vertex_arrays[2].enabled = 1;
                            set_attr(st, 0, 2, 3, 13, ARRAY + 0x801);
                            fill_bytes(LOCAL + ARRAY, 0x2000, type * 5 + size);
                        },
                        0x0005, 5, 37, {{"VTX_TYPEDBG", "1"}}, true},
                       wide ? 37 : 0, wide ? 2 * 37 : 0);
        }
    }
}

// Every byte value through the row kernel is exactly byte / 255, and every
// signed 16-bit extreme exactly value / 32767, as one division gives.
TEST_F(VtxRangeTest, TheRowKernelDividesExactly)
{
    const range_case bytes{"unorm8 x4, bytes 0-255 in order",
                           [](rsx_state* st) {
                               set_attr(st, 3, 4, 4, 4, ARRAY + 2);
                               for (uint32_t i = 0; i < 256; ++i)
                                   vm_base[LOCAL + ARRAY + 2 + i] = static_cast<uint8_t>(i);
                           },
                           0x0008, 0, 64, {}, true};
    const run_result r = run(bytes, RANGE);
    for (uint32_t i = 0; i < 256; ++i) {
        float got;
        std::memcpy(&got, r.packed.data() + 4 * i, 4);
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(static_cast<float>(i) / 255.0f)) << i;
    }
    const int16_t words[] = {-32768, -32767, -1, 0, 1, 2, 16383, 32767};
    const range_case shorts{"snorm16 x4 extremes",
                            [&words](rsx_state* st) {
                                set_attr(st, 1, 1, 4, 8, ARRAY);
                                for (uint32_t i = 0; i < 8; ++i)
                                    put_be16(LOCAL + ARRAY + 2 * i, static_cast<uint16_t>(words[i]));
                            },
                            0x0002, 0, 2, {}, true};
    const run_result q = run(shorts, RANGE);
    for (uint32_t i = 0; i < 8; ++i) {
        float got;
        std::memcpy(&got, q.packed.data() + 4 * i, 4);
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(static_cast<float>(words[i]) / 32767.0f))
            << words[i];
    }
    if (has_ssse3()) {
        EXPECT_EQ(r.rows, 64u);
        EXPECT_EQ(q.rows, 2u);
    }
}

TEST_F(VtxRangeTest, EveryUnsignedByteAndSpecialHalvesAgree)
{
    check({
        {"unorm8 x4 over all 256 byte values",
         [](rsx_state* st) {
             set_attr(st, 3, 4, 4, 4, ARRAY + 1);
             for (uint32_t i = 0; i < 256; ++i)
                 vm_base[LOCAL + ARRAY + 1 + i] = static_cast<uint8_t>(i * 7);   // a permutation of 0-255
         },
         0x0008, 0, 64, {}, true},
        {"half x4: zeros, subnormals, infinities, NaNs",
         [](rsx_state* st) {
             set_attr(st, 1, 3, 4, 8, ARRAY);
             const uint16_t h[] = {0x0000, 0x8000, 0x0001, 0x83FF, 0x7C00, 0xFC00, 0x7E01, 0xFFFF,
                                   0x3C00, 0xC000, 0x7BFF, 0x0400, 0x3555, 0xB555, 0x7C01, 0x0200};
             for (uint32_t i = 0; i < 16; ++i)
                 put_be16(LOCAL + ARRAY + 2 * i, h[i]);
         },
         0x0002, 0, 4, {}, true},
        {"float x4 keeps NaN payloads and negative zeros",
         [](rsx_state* st) {
             set_attr(st, 0, 2, 4, 16, ARRAY);
             const uint32_t w[] = {0x7FA00001, 0xFFC00002, 0x80000000, 0x00000001,
                                   0x7F800000, 0xFF800000, 0x3F800000, 0xC1200000};
             for (uint32_t i = 0; i < 8; ++i)
                 put_be32(LOCAL + ARRAY + 4 * i, w[i]);
         },
         0x0001, 0, 2, {}, true},
    });
}

// A state of several attributes, for the layouts, counts, dividers and switches.
void mixed(rsx_state* st)
{
    set_attr(st, 0, 2, 3, 24, ARRAY);            // float3
    set_attr(st, 3, 4, 4, 24, ARRAY + 12);       // unorm8 x4
    set_attr(st, 8, 2, 2, 24, ARRAY + 16);       // float2
    set_attr(st, 9, 1, 4, 10, ARRAY + 0x4001);   // snorm16 x4, its own array
    fill_bytes(LOCAL + ARRAY, 0x8000, 1);
}

TEST_F(VtxRangeTest, LayoutsAndCountsAgree)
{
    check({
        {"count 0 reads nothing", mixed, 0x0109, 0, 0, {}, false},
        {"count 1", mixed, 0x0109, 9, 1, {}, true},
        {"an odd count", mixed, 0x0109, 3, 7, {}, true},
        {"counts over several blocks", mixed, 0x0109, 11, 1001, {}, true},
        {"all 16 attributes, constants among them", mixed, 0xFFFF, 2, 301, {}, true},
        {"a layout with an unfetched attribute", mixed, 0x0306, 0, 33, {}, true},
        {"no attribute enabled: the constants", [](rsx_state*) {}, 0x0109, 0, 5, {}, true},
        {"an empty layout writes nothing", mixed, 0x0000, 0, 5, {}, true},
        {"the first vertex numbers wrap at 2^32", mixed, 0x0309, 0xFFFFFFFC, 9, {}, true},
    });
}

TEST_F(VtxRangeTest, DividersStrideZeroAndMainMemoryAgree)
{
    auto divided = [](uint32_t freq, bool modulo) {
        return [freq, modulo](rsx_state* st) {
            mixed(st);
            set_attr(st, 8, 2, 2, 8, ARRAY + 0x6000, freq);
            set_attr(st, 9, 5, 3, 6, ARRAY + 0x7001, freq + 1);
            st->frequency_divider_op = modulo ? 1u << 8 | 1u << 9 : 0;
        };
    };
    auto stride0 = [](rsx_state* st) {
        mixed(st);
        set_attr(st, 3, 4, 4, 0, ARRAY + 0x10);
    };
    auto main_memory = [](rsx_state* st) {
        mixed(st);
        gcm_io_map_start(0x30000000, 0x00300000);   // IO pages 0 to 2
        set_attr(st, 8, 2, 2, 4096, 0x80000000u | 0x000FF000);   // runs from IO page 0 into page 2
        fill_bytes(0x30000000, 0x300000, 9);
    };
    // An unmapped IO page reads as zero (not local memory): per vertex, reported.
    auto unmapped_page = [main_memory](rsx_state* st) {
        main_memory(st);
        set_attr(st, 9, 7, 4, 4, 0x80000000u | 0x00500000);
        fill_bytes(LOCAL + 0x00500000, 0x1000, 4);
    };
    // IO pages 0 and 1 mapped to guest pages apart: elements across the cut
    // are read page by page, per vertex.
    auto pages_apart = [main_memory](rsx_state* st) {
        main_memory(st);
        cellGcm_syscall_iomap(0x30500000, 0x00100000, 0x00100000);
        fill_bytes(0x30500000, 0x1000, 5);
        set_attr(st, 9, 2, 4, 16, 0x80000000u | 0x000FFF08);
    };
    check({
        {"divide by 3", divided(3, false), 0x0309, 1, 40, {}, true},
        {"modulo 3", divided(3, true), 0x0309, 1, 40, {}, true},
        {"divider 1 with the modulo bit", divided(1, true), 0x0309, 5, 17, {}, true},
        {"VP_NOFREQ", divided(4, true), 0x0309, 5, 17, {{"VP_NOFREQ", "1"}}, true},
        {"stride 0 repeats the first element", stride0, 0x0109, 4, 21, {}, true},
        {"stride 0 with RSX_STRIDE0_CONST", stride0, 0x0109, 4, 21, {{"RSX_STRIDE0_CONST", "1"}}, true},
        {"main memory through the IO map", main_memory, 0x0309, 0, 300, {}, true},
        {"main memory in an unmapped IO page", unmapped_page, 0x0309, 0, 30, {}, false},
        {"main memory across IO pages mapped apart", pages_apart, 0x0309, 0, 30, {}, false},
    });
}

// The end of local memory: the guest bytes past it hold a pattern that must
// never reach a vertex.
class VtxRangeEndTest : public VtxRangeTest {
protected:
    void SetUp() override
    {
        VtxRangeTest::SetUp();
        std::memset(vm_base + LOCAL + GCM_LOCAL_SIZE, 0x3F, 0x10000);
    }
    // Attribute 0 of `mixed` with its tenth element ending at local offset `last_end`.
    static std::function<void(rsx_state*)> at_end(uint32_t type, uint32_t size, uint32_t stride, uint32_t last_end)
    {
        return [=](rsx_state* st) {
            mixed(st);
            set_attr(st, 0, type, size, stride, last_end - 9 * stride);
            fill_bytes(LOCAL + GCM_LOCAL_SIZE - 0x10000, 0x10000, 7);
        };
    }
};

constexpr uint32_t LOCAL_END = GCM_LOCAL_SIZE;

TEST_F(VtxRangeEndTest, ElementsAtTheEndOfLocalMemoryAgree)
{
    check({
        {"float3 ending at the last byte (a 16-byte read would pass it)", at_end(2, 3, 12, LOCAL_END - 12), 0x0109,
         0, 10, {}, true},
        {"float3 at stride 16 ending 4 bytes below the end", at_end(2, 3, 16, LOCAL_END - 16), 0x0109, 0, 10, {},
         true},
        {"float4 straddling the end at the last vertex", at_end(2, 4, 12, LOCAL_END - 8), 0x0109, 0, 10, {}, false},
        {"half x4 straddling the end", at_end(3, 4, 8, LOCAL_END - 4), 0x0109, 0, 10, {}, false},
        {"stride 0 straddling the end: every vertex reported",
         [](rsx_state* st) {
             mixed(st);
             set_attr(st, 3, 2, 4, 0, LOCAL_END - 12);
         },
         0x0109, 0, 12, {}, false},
        {"offsets whose guest address would be the top of the guest space", at_end(2, 2, 64, 0x3FFFFFC0), 0x0109, 0,
         30, {}, false},
        {"offsets wrapping past 2^32 back into local memory",
         [](rsx_state* st) {
             mixed(st);
             set_attr(st, 0, 2, 2, 64, 0x10);   // vertex 0x03FFFFFB at 0xFFFFFED0, vertex 0x04000000 at 0x10
         },
         0x0109, 0x03FFFFFB, 30, {}, false},
    });
}

// At the end of local memory a 16-byte load may pass the element into guest
// memory past local memory: the row kernels' shuffles drop those bytes, so
// every element of a shuffle form is read with 16-byte loads and gives the
// per-vertex path's values.
TEST_F(VtxRangeEndTest, TheRowKernelsKeepOnlyTheElementsBytesAtTheEnd)
{
    if (!has_ssse3())
        GTEST_SKIP() << "no SSSE3";
    struct end_case {
        const char* what;
        uint32_t type, size, stride, last_end;
    };
    const end_case cases[] = {
        {"float3 ending at the last byte", 2, 3, 12, LOCAL_END - 12},
        {"float1 in the last word", 2, 1, 4, LOCAL_END - 4},
        {"float2 in the last 8 bytes", 2, 2, 8, LOCAL_END - 8},
        {"unorm8 x4 in the last word", 4, 4, 4, LOCAL_END - 4},
        {"snorm16 x2 in the last word", 1, 2, 4, LOCAL_END - 4},
        {"ubyte x3 in the last 3 bytes", 7, 3, 3, LOCAL_END - 3},
    };
    for (const end_case& t : cases) {
        const range_case c{t.what, at_end(t.type, t.size, t.stride, t.last_end), 0x0109, 0, 10, {}, true};
        check({c});
        check_rows(c, 10, 30);
    }
}

TEST_F(VtxRangeTest, MainMemoryDividersAndWideLayoutsTakeTheColumnKernels)
{
    if (!has_ssse3())
        GTEST_SKIP() << "no SSSE3";
    check_rows({"local, linear", mixed, 0x0309, 0, 50, {}, true}, 50, 200);
    check_rows({"a constant among them", mixed, 0x000B, 0, 50, {}, true}, 50, 100);
    // The per-vertex road takes any number of slots.
    check_rows({"five slots", mixed, 0x030B, 0, 50, {}, true}, 0, 0, 50);
    check_rows({"a divider",
                [](rsx_state* st) {
                    mixed(st);
                    set_attr(st, 8, 2, 2, 8, ARRAY + 0x6000, 3);
                },
                0x0309, 0, 50, {}, true},
               0, 0);
    check_rows({"main memory",
                [](rsx_state* st) {
                    mixed(st);
                    gcm_io_map_start(0x30000000, 0x00100000);
                    set_attr(st, 8, 2, 2, 8, 0x80000000u);
                },
                0x0309, 0, 50, {}, true},
               0, 0);
}

TEST_F(VtxRangeTest, PerVertexSwitchesAndCacheBlocksTakeThePerVertexPath)
{
    check({
        {"RSX_VTX_FAST=0", mixed, 0x0109, 0, 9, {{"RSX_VTX_FAST", "0"}}, false},
        {"RSX_VTX_DIRECT=0", mixed, 0x0109, 0, 9, {{"RSX_VTX_DIRECT", "0"}}, false},
        {"VTX_POS", mixed, 0x0109, 0, 9, {{"VTX_POS", "3"}}, false},
        {"the speed check", mixed, 0x0109, 0, 9, {{"RSX_SPEED_CHECK", "2"}}, false},
        {"VTX_STATS counts every conversion", mixed, 0x0109, 0, 9, {{"VTX_STATS", "1"}}, true},
        {"profiling", mixed, 0x0109, 0, 9, {}, false, [] { d3d12_prof_draw_level(3); }},
        {"a draw with a cache block", mixed, 0x0109, 4, 9, {{"RSX_VTX_CACHE", "1"}}, false,
         [] { d3d12_vtx_set_draw({5, 4, 9, {}, 0}); }},
        {"the cache on without a draw range", mixed, 0x0109, 4, 9, {{"RSX_VTX_CACHE", "1"}}, true,
         [] { d3d12_vtx_set_draw({}); }},
    });
    d3d12_prof_draw_level(0);
}

} // namespace
