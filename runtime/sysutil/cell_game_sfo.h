#pragma once
// PARAM.SFO, the platform's parameter file: a little-endian table of named
// values. Layout (offsets from the start of the file):
//   header, 20 bytes: magic 00 'P' 'S' 'F', version, key table offset,
//                     data table offset, entry count (u32 each after the magic)
//   entries at 20, 16 bytes each: key offset (u16, from the key table),
//                     format (u16), used length, maximum length, data offset
//                     (u32 each, the data offset from the data table)
//   key table: zero-terminated ASCII keys; data table: each value occupies its
//   maximum length, unused bytes zero.

#include <cstdint>

inline constexpr uint16_t SFO_FORMAT_BYTES = 0x0004;   // raw bytes
inline constexpr uint16_t SFO_FORMAT_TEXT = 0x0204;    // UTF-8 text with its terminating zero
inline constexpr uint16_t SFO_FORMAT_U32 = 0x0404;     // little-endian 32-bit unsigned

inline constexpr uint32_t SFO_HEADER_SIZE = 20;
inline constexpr uint32_t SFO_ENTRY_SIZE = 16;
// Field offsets inside an entry.
inline constexpr uint32_t SFO_ENTRY_KEY_OFFSET = 0;
inline constexpr uint32_t SFO_ENTRY_FORMAT = 2;
inline constexpr uint32_t SFO_ENTRY_USED_LEN = 4;
inline constexpr uint32_t SFO_ENTRY_MAX_LEN = 8;
inline constexpr uint32_t SFO_ENTRY_DATA_OFFSET = 12;
// Header field offsets.
inline constexpr uint32_t SFO_HEADER_KEY_TABLE = 8;
inline constexpr uint32_t SFO_HEADER_DATA_TABLE = 12;
inline constexpr uint32_t SFO_HEADER_COUNT = 16;
inline constexpr uint8_t SFO_MAGIC[4] = {0x00, 0x50, 0x53, 0x46};
inline constexpr uint32_t SFO_VERSION = 0x00000101;

// Little-endian fields at any alignment.
inline uint32_t sfo_le16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

inline uint32_t sfo_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void sfo_put_le16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void sfo_put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Files above this size are not read at start-up.
inline constexpr uint64_t SFO_STARTUP_MAX_FILE = 1048576;

// The start-up reader: looks `key` up in the PARAM.SFO at `path` (case
// matters) and copies its value, at most 255 bytes, to `out` followed by a zero
// byte; `out` holds at least 256 bytes. The data format is not checked, so a
// text value arrives with its own terminating zero inside the copied bytes.
// 0 when the key was found, -1 otherwise (never logs). The file is read again
// on every call.
int sfo_read_string(const char* path, const char* key, char* out);
