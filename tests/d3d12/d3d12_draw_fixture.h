#pragma once
// A renderer ready to record draws into host buffers: converted vertices in
// halves of a host vector (as d3d.vp_vb_map), basic vertices in another, a
// packed layout of three attributes (position float3, colour unorm8 x4,
// texture coordinates float2, interleaved 24 bytes a vertex in RSX local
// memory) and a state with a one-instruction transform program. Vertex v's
// position is (v, v + 0.5, -v), so a packed slot names the vertex it holds.

#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_draw.h"
#include "runtime/d3d12/d3d12_draw_shared.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class D3d12DrawTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t ARRAY = 0x00100000;   // local offset of the vertex array
    static constexpr uint32_t INDEX = 0x00800000;   // local offset of the index array
    static constexpr uint32_t STRIDE = 24;
    static constexpr uint32_t MASK = 0x7;           // attributes 0, 1, 2 stored

    struct fake_vs {
        static int get(const rsx_state*) { return 0; }
        static uint32_t input_mask(int) { return MASK; }
        static int entries() { return 1; }
    };

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        prepare();
    }
    // Forgets every recorded draw and the renderer's state, and prepares again.
    void prepare()
    {
        runtime_reset_for_tests();
        static const d3d12_vs_source source{fake_vs::get, fake_vs::input_mask, fake_vs::entries};
        d3d12_batch_set_vs_source_for_tests(&source);
        st = vtx_test::make_state();
        st->program_size = 16;
        st->begin_serial = 1;
        st->shader_program = 0x1001;
        vtx_test::set_attr(st.get(), 0, 2, 3, STRIDE, ARRAY);
        vtx_test::set_attr(st.get(), 1, 4, 4, STRIDE, ARRAY + 12);
        vtx_test::set_attr(st.get(), 2, 2, 2, STRIDE, ARRAY + 16);
        d3d12_rd().d3d.state = st.get();
        d3d12_rd().d3d.pipeline_ready = 1;
        basic.assign(D3D12_BASIC_VB_BYTES, 0);
        d3d12_rd().d3d.basic_vb_map = basic.data();
        d3d12_rd().d3d.vp_root_sig = reinterpret_cast<gpu_root_signature*>(&root_sig_stand_in);
        vtx_test::set_pack_mask(MASK);
        vtx_test::use_host_vb(vb, 4096);
    }
    void TearDown() override
    {
        d3d12_batch_set_vs_source_for_tests(nullptr);
        GuestMemoryTest::TearDown();
    }

    // Writes vertices 0 .. n - 1 of the array.
    void fill_vertices(uint32_t n)
    {
        for (uint32_t v = 0; v < n; ++v) {
            const uint32_t ea = vtx_test::LOCAL + ARRAY + v * STRIDE;
            vtx_test::put_bef(ea, float(v));
            vtx_test::put_bef(ea + 4, float(v) + 0.5f);
            vtx_test::put_bef(ea + 8, -float(v));
            vtx_test::put_be32(ea + 12, 0x80FF4000u | (v & 0xFF));
            vtx_test::put_bef(ea + 16, 0.25f);
            vtx_test::put_bef(ea + 20, 0.75f);
        }
    }
    // A converted vertex's number (its position x) at slot k of the current half.
    float vertex_at(uint32_t byte_offset, uint32_t k) const
    {
        const uint8_t* half = d3d12_rd().d3d.vp_vb_map + uint64_t(d3d12_rd().d3d.vb_parity) * d3d12_rd().batch.vp_half;
        return pk_rec_attr(half + byte_offset, d3d12_vtx_view().pk.mask, k, 0)[0];
    }
    std::vector<float> vertices_of(const draw_record& r) const
    {
        std::vector<float> v;
        for (uint32_t k = 0; k < r.vertex_count; ++k)
            v.push_back(vertex_at(r.vb_offset, k));
        return v;
    }
    // Starts a new Begin/End group as the decoder does.
    void next_group() { ++st->begin_serial; }

    EnvGuard env{{"RSX_SHADER_CACHE", "0"}, {"RSX_SHADER_PAR", "0"}};
    std::unique_ptr<rsx_state> st;
    std::vector<uint8_t> vb, basic;
    int root_sig_stand_in = 0;
};
