#pragma once
// Builds PAMF movie files as the movie reader reads them: the 44-byte header,
// a stream table of 24-byte entries and an EP table of 8-byte entries, then
// the payload. Header-only, so the sample title's generator builds its movie
// with it too. Offsets and counts are the true ones unless a test sets its
// own, to make tables that point past the file or the guest space.
//
//   std::vector<uint8_t> f = pamf_builder().avc(1280, 720).atrac3plus(2).ep(0x1000).payload(bytes).bytes();

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

struct pamf_stream_entry {
    uint8_t b[24] = {};
};

class pamf_builder {
public:
    static constexpr uint32_t k_header = 44;
    static constexpr uint32_t k_stream_table = 48;   // where the builder puts the stream table

    pamf_builder& version(uint32_t v) { version_ = v; return *this; }
    pamf_builder& times(uint32_t start, uint32_t end) { start_ = start; end_ = end; return *this; }
    pamf_builder& mux_rate(uint32_t v) { mux_ = v; return *this; }
    // A raw entry of type `code` on `channel` (the other bytes zero).
    pamf_builder& stream(uint8_t code, uint8_t channel = 0)
    {
        pamf_stream_entry e;
        e.b[0] = code;
        e.b[1] = channel;
        streams_.push_back(e);
        return *this;
    }
    // An AVC entry: profile, level, frame-rate and aspect codes, flags byte, values A and B, four further bytes.
    pamf_builder& avc(uint16_t width, uint16_t height, uint8_t profile = 0x64, uint8_t level = 0x29,
                      uint8_t frame_rate = 4, uint8_t aspect = 1, uint8_t flags = 0x80, uint16_t a = 0,
                      uint16_t b = 0, uint32_t extra = 0)
    {
        stream(1);
        uint8_t* e = streams_.back().b;
        e[2] = profile;
        e[3] = level;
        e[4] = flags;
        e[5] = static_cast<uint8_t>(frame_rate << 4 | (aspect & 0x0F));
        put16(e + 6, a);
        put16(e + 8, b);
        put16(e + 14, width);
        put16(e + 16, height);
        put32(e + 18, extra);
        return *this;
    }
    // An audio entry (type 3 ATRAC3plus, 4 AC-3, 5 LPCM): channel code, sampling code (1 is 44100 Hz), LPCM bits code.
    pamf_builder& audio(uint8_t code, uint8_t channel_code, uint8_t sampling = 0, uint8_t bits = 0,
                        uint8_t channel = 0)
    {
        stream(code, channel);
        uint8_t* e = streams_.back().b;
        e[10] = channel_code;
        e[11] = bits;
        e[12] = sampling;
        return *this;
    }
    pamf_builder& atrac3plus(uint8_t channel_code, uint8_t sampling = 0) { return audio(3, channel_code, sampling); }
    pamf_builder& ep(uint64_t entry) { eps_.push_back(entry); return *this; }
    pamf_builder& payload(const std::vector<uint8_t>& p) { payload_ = p; return *this; }
    // Overrides of the header's words.
    pamf_builder& stream_table_offset(uint32_t v) { table_off_ = v; return *this; }
    pamf_builder& stream_count(uint8_t v) { count_ = v; return *this; }
    pamf_builder& ep_table_offset(uint32_t v) { ep_off_ = v; return *this; }
    pamf_builder& ep_count(uint32_t v) { ep_count_ = v; return *this; }
    pamf_builder& magic(const char (&m)[5]) { std::memcpy(magic_, m, 4); return *this; }

    // Where the EP table and the payload land.
    uint32_t ep_table_at() const { return k_stream_table + static_cast<uint32_t>(streams_.size()) * 24; }
    uint32_t data_at() const { return ep_table_at() + static_cast<uint32_t>(eps_.size()) * 8; }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> f(data_at() + payload_.size(), 0);
        std::memcpy(f.data(), magic_, 4);
        put32(&f[4], version_);
        put32(&f[8], data_at());
        put32(&f[12], static_cast<uint32_t>(payload_.size()));
        put32(&f[16], table_off_.value_or(k_stream_table));
        f[21] = count_.value_or(static_cast<uint8_t>(streams_.size()));
        put32(&f[24], start_);
        put32(&f[28], end_);
        put32(&f[32], mux_);
        put32(&f[36], ep_off_.value_or(ep_table_at()));
        put32(&f[40], ep_count_.value_or(static_cast<uint32_t>(eps_.size())));
        for (size_t i = 0; i < streams_.size(); ++i)
            std::memcpy(&f[k_stream_table + i * 24], streams_[i].b, 24);
        for (size_t i = 0; i < eps_.size(); ++i)
            for (int k = 0; k < 8; ++k)
                f[ep_table_at() + i * 8 + k] = static_cast<uint8_t>(eps_[i] >> (56 - 8 * k));
        if (!payload_.empty())
            std::memcpy(&f[data_at()], payload_.data(), payload_.size());
        return f;
    }

private:
    static void put16(uint8_t* p, uint16_t v)
    {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
    static void put32(uint8_t* p, uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            p[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    }

    char magic_[4] = {'P', 'A', 'M', 'F'};
    uint32_t version_ = 0x30303431, start_ = 0, end_ = 0, mux_ = 0;
    std::vector<pamf_stream_entry> streams_;
    std::vector<uint64_t> eps_;
    std::vector<uint8_t> payload_;
    std::optional<uint32_t> table_off_, ep_off_, ep_count_;
    std::optional<uint8_t> count_;
};
