#pragma once
// A hand-built RSX state for the vertex-path suites: vertex arrays placed in RSX
// local memory (or main memory through the IO map), big-endian element writers,
// and the start of a new draw.

#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/vm/vm.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vtx_test {

inline constexpr uint32_t LOCAL = GCM_LOCAL_ADDRESS;

// A zeroed state whose immediate values have w = 1, as the decoder starts.
inline std::unique_ptr<rsx_state> make_state()
{
    auto st = std::make_unique<rsx_state>();
    std::memset(st.get(), 0, sizeof(rsx_state));
    for (auto& v : st->immediate)
        v[3] = 1.0f;
    return st;
}

// Sets attribute `a` as a format write and an offset write would.
inline void set_attr(rsx_state* st, int a, uint32_t type, uint32_t size, uint32_t stride, uint32_t offset_word,
                     uint32_t freq = 0)
{
    rsx_vertex_array& r = st->vertex_arrays[a];
    r.format = type | size << 4 | stride << 8 | freq << 16;
    r.offset = offset_word;
    r.stride = stride;
    r.size = size;
    r.type = type;
    r.frequency = freq;
    r.enabled = size != 0;
}

inline void put_be16(uint32_t ea, uint16_t v)
{
    vm_base[ea] = static_cast<uint8_t>(v >> 8);
    vm_base[uint32_t(ea + 1)] = static_cast<uint8_t>(v);
}

inline void put_be32(uint32_t ea, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        vm_base[uint32_t(ea + i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline void put_bef(uint32_t ea, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put_be32(ea, u);
}

// Starts the next draw: the fetch plan is rebuilt at its first vertex.
inline void next_draw()
{
    d3d12_vtx_next_draw();
}

// The packed layout of `mask`, as the draw slots choose it.
inline void set_pack_mask(uint32_t mask)
{
    d3d12_vtx_choose_layout(mask);
}

// Points the converted-vertex buffer at `vb`, sized for halves of `slots`
// vertices of the current layout, and empties it.
inline void use_host_vb(std::vector<uint8_t>& vb, uint64_t slots)
{
    d3d12_batch_vertex_buffer_made(slots * d3d12_vtx_view().pk.stride, d3d12_batch_view().vp_cap, false);
    vb.assign(2 * d3d12_batch_view().vp_half + 64, 0xEE);
    d3d12_rd().d3d.vp_vb_map = vb.data();
    d3d12_rd().d3d.vp_vb_off = 0;
    d3d12_rd().d3d.vb_parity = 0;
}

} // namespace vtx_test
