#pragma once
// The 2D engine: methods of subchannels 2 to 7 (and 1 when configured). The 2D
// surface (NV3062), the swizzled surface (NV309E), the image from the CPU
// (NV308A) and the scaled image (NV3089) are carried out on the CPU, directly in
// guest memory. Every rectangle is checked against the memory the RSX sees
// before a byte moves: rows (or inline words) that would leave local memory, the
// contiguously IO-mapped main memory or the guest space are refused and logged.
// Runs on the draining thread inside the FIFO lock.

#include <cstdint>

inline constexpr uint32_t GCM_2D_MAIN_MEMORY = 0xFEED0001;  // a context naming main memory

// Routes one method by subchannel & 6.
void gcm_2d_method(uint32_t subchannel, uint32_t method, uint32_t data);
// Runs the NV3089 blit from the state (0x40C runs it).
void nv3089_blit();
// Coherent block store of `length` bytes at guest address `ea`: under the lock
// line, with the coherence notification of each marked line, when any 128-byte
// line of the range is marked; a plain copy otherwise. The source may overlap
// the destination. False (nothing stored) when the range leaves the guest space.
bool gcm_store(uint32_t ea, const void* source, uint32_t length);

struct nv3062_regs {
    uint32_t context;   // 0x184 or 0x188, whichever came last
    uint32_t format;    // 0x300
    uint32_t pitches;   // 0x304: source pitch low, destination pitch high
    uint32_t offset;    // 0x30C
};

struct nv309e_regs {
    uint32_t format;      // 0x300: log2 width in bits 16-20, log2 height in bits 24-28
    uint32_t offset;      // 0x304 on the subchannel that wrote the format
    uint32_t subchannel;  // the subchannel that wrote the format
    bool seen;            // a format was written (never cleared)
    bool chosen;          // the last surface method named this surface, not the NV3062 one
};

struct nv3089_regs {
    uint32_t context, format, clip_point, clip_size, out_point, out_size;
    uint32_t ds_dx, dt_dy;  // 12.20 fixed point
    uint32_t in_size, in_format, in_offset;
    uint32_t in_point;      // u low, v high, 12.4 fixed point each
};

// The 2D state and what the engine has done.
struct gcm_2d_view {
    nv3062_regs surface;
    uint32_t point;  // NV308A: x low, y high
    nv309e_regs swizzle;
    nv3089_regs scaled;
    uint32_t methods[8];  // methods routed here, per subchannel
    uint32_t blits;       // NV3089 blits started
    uint32_t refused;     // rows and inline words refused for leaving the mapped memory
};
gcm_2d_view gcm_2d_view_now();
