/*
 * Accepts an ELF image only if its size and then its SHA-256 digest match; the size test comes
 * first, so a wrong file is usually refused without hashing.
 */
#include "src/cli.h"

#include "runtime/host/host_sha256.h"
#include "target_elf.h"

#include <cstring>

namespace {

constexpr uint64_t kHashBlock = 64 * 1024;

}  // namespace

bool matches_target_elf(const uint8_t* data, uint64_t size, uint64_t expected_size,
                        const uint8_t expected_sha256[32])
{
    if (!data || size != expected_size)
        return false;
    host_sha256_ctx ctx;
    host_sha256_init(ctx);
    uint64_t total = 0;
    while (total < size) {
        // The last block is the remainder: 100000 bytes are hashed as 65536 and then 34464.
        const uint64_t n = size - total < kHashBlock ? size - total : kHashBlock;
        host_sha256_update(ctx, data + total, n);
        total += n;
    }
    uint8_t digest[32];
    host_sha256_final(ctx, digest);
    return std::memcmp(digest, expected_sha256, sizeof digest) == 0;
}

bool matches_target_elf(const uint8_t* data, uint64_t size)
{
    return matches_target_elf(data, size, kTargetElfSize, kTargetElfSha256);
}
