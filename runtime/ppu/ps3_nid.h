#pragma once
// Firmware function identifiers (NIDs). The NID of a name is the first four
// bytes of SHA-1(name bytes + the platform's 16-byte suffix), read little-endian.
// Everything is constexpr so that registration tables can hold NIDs computed at
// compile time; ps3_compute_nid (ppu_hle.h) is the run-time form of the same code.
//
// The SHA-1 core is the host one (runtime/host/host_sha1.h); the ps3_sha1_*
// names are the firmware layer's view of it.

#include "runtime/host/host_sha1.h"

#include <cstdint>
#include <string_view>

// The platform's NID suffix; the title's import NIDs were made with it.
inline constexpr uint8_t PS3_NID_SUFFIX[16] = {0x67, 0x59, 0x65, 0x99, 0x04, 0x25, 0x04, 0x90,
                                               0x56, 0x64, 0x27, 0x49, 0x94, 0x89, 0x74, 0x1A};

// Five state words, the byte total and the partial block.
using ps3_sha1_ctx = host_sha1_ctx;

constexpr void ps3_sha1_init(ps3_sha1_ctx* ctx)
{
    host_sha1_init(*ctx);
}

constexpr void ps3_sha1_update(ps3_sha1_ctx* ctx, const uint8_t* data, uint64_t length)
{
    host_sha1_update(*ctx, data, length);
}

constexpr void ps3_sha1_update(ps3_sha1_ctx* ctx, const char* data, uint64_t length)
{
    host_sha1_update(*ctx, data, length);
}

// The message (name, suffix, SHA-1 padding) is laid out in whole blocks at once
// and handed to the compression function, which keeps the compile-time cost of
// a table of a thousand NIDs low.
constexpr uint32_t ps3_nid(std::string_view name)
{
    const uint64_t length = name.size() + sizeof PS3_NID_SUFFIX;
    ps3_sha1_ctx ctx{};
    ps3_sha1_init(&ctx);
    if (length > 119) {   // long names: the generic road
        ps3_sha1_update(&ctx, name.data(), name.size());
        ps3_sha1_update(&ctx, PS3_NID_SUFFIX, sizeof PS3_NID_SUFFIX);
        uint8_t digest[20] = {};
        host_sha1_final(ctx, digest);
        return uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 |
               uint32_t(digest[3]) << 24;
    }
    uint8_t msg[128] = {};
    for (size_t i = 0; i < name.size(); ++i)
        msg[i] = uint8_t(name[i]);
    for (size_t i = 0; i < sizeof PS3_NID_SUFFIX; ++i)
        msg[name.size() + i] = PS3_NID_SUFFIX[i];
    msg[length] = 0x80;
    const uint32_t blocks = length < 56 ? 1 : 2;
    const uint64_t bits = length * 8;
    for (int i = 0; i < 8; ++i)
        msg[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    for (uint32_t b = 0; b < blocks; ++b)
        host_sha1_detail::compress(ctx.h, msg + 64 * b);
    return __builtin_bswap32(ctx.h[0]);
}
