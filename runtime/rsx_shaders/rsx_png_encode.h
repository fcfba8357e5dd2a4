#pragma once
// The texture dump's picture encoder: RGBA8 pictures as PNG files (one IDAT
// chunk holding one fixed-Huffman deflate block), and the block-compressed
// dump kinds decoded to RGBA8 first. It favours speed over size: rows filter
// with None, Sub or Up, and matching is greedy over hash chains of at most 24
// candidates. The bytes it writes are fixed for a given picture. No state:
// any thread may call it.

#include <cstdint>
#include <vector>

// What a dumped texture holds.
enum trp_dump_kind : uint32_t {
    trp_kind_rgba8 = 0,   // width x height x 4 bytes, R, G, B, A
    trp_kind_dxt1 = 1,    // 4x4 blocks of 8 bytes
    trp_kind_dxt3 = 2,    // 4x4 blocks of 16 bytes
    trp_kind_dxt5 = 3,
};

// The data size of a dump of this kind and size, in 64 bits.
uint64_t trp_dump_bytes(uint32_t kind, uint32_t width, uint32_t height);

// The reflected CRC-32 (polynomial 0xEDB88320) table and the PNG chunk CRC:
// the running value starts at all ones and is inverted at the end.
extern const uint32_t trp_crc_tab[256];
uint32_t trp_crc32(const uint8_t* data, uint64_t n, uint32_t crc = 0);
uint32_t trp_adler32(const uint8_t* data, uint64_t n);

// Decodes `kind`'s blocks into width x height RGBA8 texels (rows width x 4
// bytes apart); only the texels inside the picture are written. `blocks`
// holds trp_dump_bytes(kind, width, height) bytes.
void trp_dxt_to_rgba(uint32_t kind, const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba);

// The filtered picture: for each row one filter byte (0 None, 1 Sub, 2 Up)
// and width x 4 residual bytes. `out` gets height x (1 + 4 x width) bytes.
void trp_png_filter(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out);
// A zlib stream of n bytes: header 0x78 0x01, one final fixed-Huffman block,
// the Adler-32. False when memory ran out.
bool trp_zlib_fixed(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);

// The largest data a PNG chunk may carry.
inline constexpr uint64_t TRP_PNG_CHUNK_MAX = 0x7FFFFFFF;

// The whole PNG file of an RGBA8 picture into *out. False when memory ran
// out, when the filtered picture's size does not fit in memory or the IDAT
// would pass TRP_PNG_CHUNK_MAX.
bool trp_png_encode(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>* out);
