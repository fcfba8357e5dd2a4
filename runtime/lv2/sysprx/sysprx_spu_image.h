#pragma once
// The SPU image import: the platform image record gets a segment table built
// from the source ELF's loadable segments, and the source is recorded for the
// SPU side.

#include <atomic>
#include <cstdint>

struct ppu_context;

inline constexpr uint32_t SYSPRX_SPU_IMAGES = 32;
inline constexpr uint32_t SYSPRX_SPU_SEGS = 32;        // entries of one segment table
inline constexpr uint32_t SYSPRX_SPU_SEG_SIZE = 24;
inline constexpr uint32_t SYSPRX_SPU_SEG_COPY = 1;
inline constexpr uint32_t SYSPRX_SPU_SEG_FILL = 2;

// r3 image record, r4 source ELF, r5 and r6 logged: fills the platform image
// record with a segment table built from the ELF's loadable segments and
// records the source; r3 = 0 (a missing or non-ELF source changes nothing).
void hle_sys_spu_image_import(ppu_context* ctx);
// The first entry holding `image` or free receives {image, source}; nothing
// when all hold other images.
void ps3_spu_image_record(uint32_t image, uint32_t source);
// The source ELF recorded for an image record address, 0 when none.
uint32_t ps3_spu_image_source_ea(uint32_t image);
// The runtime's SPU areas below the TLS blocks, handed out under one lock:
// segment tables in [VM_SPU_IMAGE_BASE, VM_SPU_FILE_IMAGE_BASE), staged SPU
// files from there to VM_TLS_BLOCK_BASE. A claim that would cross its area's
// end starts over at the area's base, so nothing is ever written past it; the
// bump advances by `bytes` rounded up to `align` (a power of two). 0 when
// `bytes` is 0 or larger than the area.
enum class ps3_spu_area : uint32_t { tables, files };
uint32_t ps3_spu_area_claim(ps3_spu_area area, uint32_t bytes, uint32_t align);

// The last imported image, for the SPU DMA code: source address of its first
// segment, its first segment's local-store address, and the local-store distance
// from its first to its last segment.
extern std::atomic<uint32_t> g_spu_image_src_ea;
extern std::atomic<uint32_t> g_spu_image_ls_start;
extern std::atomic<uint32_t> g_spu_image_span;
