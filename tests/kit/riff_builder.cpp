/*
 * Assembles a RIFF/WAVE file in one growing byte vector that starts with the 12-byte header. Every
 * chunk helper builds its payload and passes it to the generic chunk writer, so chunks appear in
 * call order. The outer size stays zero until the bytes are taken.
 */
#include "tests/kit/riff_builder.h"

#include <cstring>

void riff_put_le32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void riff_put_le16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

riff_builder::riff_builder()
{
    b_ = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
}

riff_builder& riff_builder::chunk(const char* tag, const std::vector<uint8_t>& payload, int64_t claimed)
{
    b_.insert(b_.end(), tag, tag + 4);
    // Zero is a real claim; only a negative value means the payload's own length. A 10-byte
    // payload with claimed = 100 gets a size word of 100 followed by just 10 bytes.
    riff_put_le32(b_, static_cast<uint32_t>(claimed >= 0 ? claimed : static_cast<int64_t>(payload.size())));
    b_.insert(b_.end(), payload.begin(), payload.end());
    return *this;
}

riff_builder& riff_builder::fmt(uint16_t channels, uint16_t block_align, bool good_guid)
{
    static const uint8_t guid[16] = {0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB, 0x71, 0x44,
                                     0xA1, 0x19, 0xFF, 0xFA, 0x01, 0xE4, 0xCE, 0x62};
    std::vector<uint8_t> p;
    riff_put_le16(p, 0xFFFE);
    riff_put_le16(p, channels);
    riff_put_le32(p, 44100);
    // Average bytes per second, from blocks of 2048 samples: a block of 744 bytes gives 44100 *
    // 744 / 2048 = 16020, rounded down.
    riff_put_le32(p, 44100u * block_align / 2048u);
    riff_put_le16(p, block_align);
    riff_put_le16(p, 0);
    // Bytes that follow this field: 18 written up to here and 34 more make the 52 of the whole
    // payload.
    riff_put_le16(p, 34);
    riff_put_le16(p, 2048);
    riff_put_le32(p, channels == 2 ? 3 : 4);
    p.insert(p.end(), guid, guid + 16);
    // Must run before the resize, while the identifier's last byte is still the last byte of the
    // payload.
    if (!good_guid)
        p[p.size() - 1] ^= 0xFF;
    p.resize(52, 0);
    return chunk("fmt ", p);
}

riff_builder& riff_builder::fact(uint32_t total, uint32_t skip)
{
    std::vector<uint8_t> p;
    riff_put_le32(p, total);
    riff_put_le32(p, skip);
    return chunk("fact", p);
}

riff_builder& riff_builder::fact(uint32_t total, uint32_t skip, uint32_t base)
{
    std::vector<uint8_t> p;
    riff_put_le32(p, total);
    riff_put_le32(p, skip);
    riff_put_le32(p, base);
    return chunk("fact", p);
}

// The loop positions are written even when loops is 0; only the count at offset 28 then says there
// is no loop.
riff_builder& riff_builder::smpl(uint32_t loop_start, uint32_t loop_end, uint32_t loops)
{
    std::vector<uint8_t> p(60, 0);
    auto put = [&](size_t at, uint32_t x) { std::memcpy(&p[at], &x, 4); };   // little-endian host
    put(28, loops);
    put(44, loop_start);
    put(48, loop_end);
    return chunk("smpl", p);
}

riff_builder& riff_builder::data(const std::vector<uint8_t>& payload, int64_t claimed)
{
    return chunk("data", payload, claimed);
}

std::vector<uint8_t> riff_builder::bytes() const
{
    // Patches a copy, so more chunks can be added afterwards. The size leaves out the first 8
    // bytes, so a file without chunks says 4.
    std::vector<uint8_t> out = b_;
    const uint32_t size = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(&out[4], &size, 4);
    return out;
}
