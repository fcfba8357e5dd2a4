#pragma once
// Between the RSX texture registers and the graphics layer: the DXGI format of
// each RSX texture format, the unit's component remap as a shader component
// mapping, which format codes a bound unit accepts, and the texture switches
// that the renderer's binding and the sampler keys read too. Frame-clock
// thread.

#include <cstdint>

// The DXGI format (a gpu_format value) of a format byte's decode class;
// R8_UNORM for class 0 and every code the layout does not know.
int vp_tex_dxgi(uint32_t format);

// The shader component mapping (D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING) of a
// remap word for a base format (format & 0x9F). TEX_REMAP_ID 1, 2 or 3 makes it
// a fixed mapping; REMAPDBG prints the first 32 new ones ("[REMAP]").
int rsx_remap_to_d3d(int remap, uint32_t base_format);

// 1 when RSX_TEX_MOREFMT is on (unless it starts with '0') and the code is one
// of the further colour formats a unit may take.
int tex_fmt_more(uint32_t code);

// Whether a unit bound with this code (format & 0x9F) is recorded: the base
// formats, those of tex_fmt_more, and the depth formats 0x90 to 0x93 while the
// renderer samples depth targets as textures (`depth_tex_on`). A unit bound
// with any other code keeps its previous record.
bool tex_fmt_accepted(uint32_t code, bool depth_tex_on);

// CUBEDBG, read as a number, nonzero on: the texture binding's and the texture
// cache's "[CUBE]" lines.
bool rsx_tex_cubedbg_on();

// RSX_GUEST_MIPS (on unless it starts with '0'): textures keep the guest's mip
// levels, and the sampler keys carry the guest's LOD limits.
bool rsx_guest_mips_on();
