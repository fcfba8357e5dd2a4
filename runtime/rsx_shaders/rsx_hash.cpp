// The caches' seeded 64-bit hash.
#include "runtime/rsx_shaders/rsx_hash.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the hash reads its words in host order");

namespace {

constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;

// Copying through memcpy lets p have any alignment; the caller must have 8 readable bytes left.
inline uint64_t rd64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

// Input goes in as 32-byte stripes, then 8-byte words, then single bytes: 45 bytes make one
// stripe, one word and five bytes. With length 0 data is never read.
uint64_t rsx_hash64(const void* data, uint64_t length, uint64_t seed)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t rem = length;
    uint64_t a = seed + P1 + P2, b = seed + P2, c = seed, d = seed - P1;
    while (rem >= 32) {
        a = std::rotl(a + rd64(p) * P2, 31) * P1;
        b = std::rotl(b + rd64(p + 8) * P2, 31) * P1;
        c = std::rotl(c + rd64(p + 16) * P2, 31) * P1;
        d = std::rotl(d + rd64(p + 24) * P2, 31) * P1;
        p += 32;
        rem -= 32;
    }
    // Below 32 bytes the lanes still hold their seed values. The differing rotations make the
    // result depend on which lane held what.
    uint64_t h = length + std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18);
    while (rem >= 8) {
        const uint64_t k = std::rotl(rd64(p) * P2, 31) * P1;
        h = std::rotl(h ^ k, 27) * P1;
        p += 8;
        rem -= 8;
    }
    while (rem) {
        h = std::rotl(h ^ (*p * P1), 11) * P2;
        ++p;
        --rem;
    }
    // Each step here is reversible (both multipliers are odd), so different h values stay
    // different.
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P1;
    h ^= h >> 32;
    return h;
}
