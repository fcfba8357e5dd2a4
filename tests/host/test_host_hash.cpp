/*
 * Checks SHA-1 and SHA-256 against published digests, once in a single call and once through init,
 * update and final with the message cut into uneven pieces. Both algorithms walk one table of
 * messages and compare digests as lower-case hex text. The SHA-256 vectors run with acceleration
 * switched off and on; the switch outlives the call that sets it, so the tests that change it ask
 * for acceleration again at their end. A last test feeds equal bytes to both SHA-256 paths, and a
 * static_assert makes the compiler work out one SHA-1 digest.
 */
#include "runtime/host/host_sha1.h"
#include "runtime/host/host_sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high half goes first, so 0xa9 becomes "a9" as in the published table.
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// A plain constexpr loop, so that it can run inside the static_assert below; taking the wanted
// digest as a reference to an array of 20 makes any other length a compile error.
constexpr bool digest_is(const std::array<uint8_t, 20>& d, const uint8_t (&want)[20])
{
    for (int i = 0; i < 20; ++i)
        if (d[i] != want[i])
            return false;
    return true;
}

constexpr uint8_t SHA1_ABC[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                  0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
static_assert(digest_is(host_sha1_of("abc"), SHA1_ABC), "compile-time SHA-1 of \"abc\"");

// FIPS 180 example messages with their published digests.
struct vector_case {
    std::string message;
    const char* sha1;
    const char* sha256;
};

// The table is built on the first call and shared by later ones, so the million-letter message is
// made once.
const std::vector<vector_case>& published()
{
    static const std::vector<vector_case> cases = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
         "tnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return cases;
}

// Chunk sizes that put block and padding boundaries in every awkward place.
const size_t SPLITS[] = {1, 55, 56, 57, 63, 64, 65, 127, 128, 1000};

template <typename Feed>
void feed_in_chunks(const std::string& m, Feed feed)
{
    // k walks SPLITS and wraps at its end, and min trims the last piece: the 112-letter message
    // goes in as 1, 55 and 56 bytes. An empty message feeds nothing, so final then directly
    // follows init.
    size_t pos = 0, k = 0;
    while (pos < m.size()) {
        size_t n = std::min(SPLITS[k++ % (sizeof SPLITS / sizeof SPLITS[0])], m.size() - pos);
        feed(reinterpret_cast<const uint8_t*>(m.data()) + pos, n);
        pos += n;
    }
}

TEST(HostSha1, PublishedVectorsInOneCallAndInAwkwardPieces)
{
    for (const vector_case& c : published()) {
        // Sixteen letters are enough to name the case; the longest message would flood the output.
        SCOPED_TRACE(c.message.substr(0, 16));
        uint8_t out[20];
        host_sha1(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), out);
        EXPECT_EQ(hex(out, 20), c.sha1);

        host_sha1_ctx ctx;
        host_sha1_init(ctx);
        feed_in_chunks(c.message, [&](const uint8_t* p, size_t n) { host_sha1_update(ctx, p, n); });
        host_sha1_final(ctx, out);
        EXPECT_EQ(hex(out, 20), c.sha1);

        std::array<uint8_t, 20> of = host_sha1_of(c.message);
        EXPECT_EQ(hex(of.data(), 20), c.sha1);
    }
}

class HostSha256 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The return value tells whether the accelerated path is really on. Asking for it on a
        // processor without it skips the test instead of running the portable path under the wrong
        // name.
        bool on = host_sha256_set_accel(GetParam());
        if (GetParam() && !on)
            GTEST_SKIP() << "no SHA extensions on this processor";
    }
    void TearDown() override { host_sha256_set_accel(true); }
};

TEST_P(HostSha256, PublishedVectorsInOneCallAndInAwkwardPieces)
{
    for (const vector_case& c : published()) {
        SCOPED_TRACE(c.message.substr(0, 16));
        uint8_t out[32];
        host_sha256(c.message.data(), c.message.size(), out);
        EXPECT_EQ(hex(out, 32), c.sha256);

        host_sha256_ctx ctx;
        host_sha256_init(ctx);
        feed_in_chunks(c.message, [&](const uint8_t* p, size_t n) { host_sha256_update(ctx, p, n); });
        host_sha256_final(ctx, out);
        EXPECT_EQ(hex(out, 32), c.sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HostSha256, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Accelerated" : "Portable";
                         });

TEST(HostSha256Paths, BothPathsAgreeOnEveryLengthAroundTheBlocks)
{
    bool have_accel = host_sha256_set_accel(true);
    if (!have_accel)
        GTEST_SKIP() << "no SHA extensions on this processor";
    std::vector<uint8_t> data(300);
    uint32_t x = 0x12345678;
    for (uint8_t& b : data) {
        // A fixed generator gives the same bytes on each run. The top byte is taken because the
        // low bits of such a generator repeat after short periods.
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 24);
    }
    // Lengths 0 to 300 cover zero to four whole 64-byte blocks, with each possible tail length
    // from 0 to 63 after them.
    for (size_t n = 0; n <= data.size(); ++n) {
        uint8_t fast[32], slow[32];
        host_sha256_set_accel(true);
        host_sha256(data.data(), n, fast);
        host_sha256_set_accel(false);
        host_sha256(data.data(), n, slow);
        ASSERT_EQ(0, std::memcmp(fast, slow, 32)) << "length " << n;
    }
    host_sha256_set_accel(true);
}

} // namespace
