#pragma once
// The per-draw constants of a translated-program record: its vertex block in
// d3d.vs_cb (b0) and its fragment block in d3d.ps_cb (b1), written once at
// record time into the current parity half.

#include "runtime/d3d12/d3d12_state.h"

#include <cstddef>
#include <cstdint>

struct draw_record;

// The vertex block (cbuffer VPConst): the title's 512 transform constants and
// the position scale and offset applied after its vertex program. The slot is
// D3D12_VS_CB_SLOT_BYTES long; the bytes after vp_posoffset are never written.
struct d3d12_vs_block {
    float vp_c[512][4];
    float vp_posscale[4];
    float vp_posoffset[4];
};
static_assert(offsetof(d3d12_vs_block, vp_posscale) == 8192);
static_assert(offsetof(d3d12_vs_block, vp_posoffset) == 8208);
static_assert(sizeof(d3d12_vs_block) <= D3D12_VS_CB_SLOT_BYTES);

inline constexpr uint32_t D3D12_FP_CONSTANTS = 75;
// The fragment block (cbuffer PSConstants): per texture unit 0-3 {scale x,
// scale y, alpha kill, w} (the w lanes carry the window-position transform:
// scale x, scale y, offset x, offset y), the alpha test {enabled, reference,
// function, 0} and the fragment program's inline constants.
struct d3d12_ps_block {
    float rsx_texscale[4][4];
    float rsx_alphatest[4];
    float fp_constants[D3D12_FP_CONSTANTS][4];
};
static_assert(offsetof(d3d12_ps_block, rsx_alphatest) == 64);
static_assert(offsetof(d3d12_ps_block, fp_constants) == 80);
static_assert(sizeof(d3d12_ps_block) == D3D12_PS_CB_SLOT_BYTES);

// Byte offset of a slot in either buffer: halves of 4096 slots, the current
// half chosen by the parity.
inline uint64_t d3d12_cb_slot_offset(uint32_t parity, uint32_t slot, uint32_t slot_bytes)
{
    return (uint64_t(parity & 1) * D3D12_MAX_RECORDS + slot) * slot_bytes;
}

// The per-draw debug record of frame captures, one entry per record index,
// written only while RSX_CAP is set: primitive, first, count, transform start
// slot, transform branch bits, index array offset and format, indexed,
// attribute 0 offset word, stride, type and size, zeta offset, surface format,
// colour target selector.
inline constexpr uint32_t D3D12_DRAWDBG_WORDS = 15;

// Writes slot `slot`'s constant blocks for record `r` (vs_index: the record's
// vertex-shader id); with RSX_PROF at 2 or more it is timed into the
// recording profile.
void vp_record_cb(uint32_t slot, int32_t vs_index, draw_record* r);
void vp_record_cb_impl(uint32_t slot, int32_t vs_index, draw_record* r);
