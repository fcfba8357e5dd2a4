#pragma once
// SPU images: the big-endian `sys_spu_image` records the lv2 SPU calls take,
// built by import (from an SPU ELF in guest memory) or open (from a file), and
// the loaders that lay their segments into a local store.

#include <cstdint>

struct ppu_context;

// `sys_spu_image`: type, entry, segment table address, segment count (i32).
inline constexpr uint32_t SPU_IMAGE_RECORD_SIZE = 16;
// A segment: type (1 copy, 2 fill), ls, size, reserved, source, source again.
inline constexpr uint32_t SPU_IMAGE_SEG_SIZE = 24;
inline constexpr uint32_t SPU_IMAGE_SEG_COPY = 1;
inline constexpr uint32_t SPU_IMAGE_SEG_FILL = 2;
inline constexpr uint32_t SPU_IMAGE_MAX_SEGS = 32;       // what an import writes
inline constexpr uint32_t SPU_IMAGE_OPEN_MAX = 0x100000; // largest file image open stages
inline constexpr uint32_t SPU_IMAGE_DUMP_MAX = 0x400000; // largest SPU_DUMP_IMPORT file
inline constexpr uint32_t LV2_ENOEXEC = 0x80010007;      // not an ELF

// System calls 156 (r3 image, r4 guest path) and 157 (r3 image, r4 SPU ELF).
int64_t sys_spu_image_open_handler(ppu_context* ctx);
int64_t sys_spu_image_import_handler(ppu_context* ctx);
// "sys_spu_image_close": nothing to free; r3 = 0.
void hle_spu_image_close(ppu_context* ctx);

// How a loader reads a segment.
enum class spu_seg_rules : uint32_t {
    // The interpreter's: source word at 0x14, fills write zeros.
    plain,
    // A lifted thread's set-up: source word at 0x10 (0x14 when that is 0),
    // fills repeat the fill word's low byte.
    lifted,
};
// Lays the first `limit` segments of the image into the 256 KiB local store
// `ls` (lengths clamped to its end without wrap-around); stops at the first
// segment record or copy source that leaves guest memory. The segments
// applied.
uint32_t spu_image_load_segments(uint32_t image, uint8_t* ls, uint32_t limit, spu_seg_rules rules);
// The interpreter's loader: at most 64 segments; the image's entry, 0 when the
// image address is 0 or guest memory is absent.
uint32_t spu_load_image_to_ls(uint32_t image, uint8_t* ls);
