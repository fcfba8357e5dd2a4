#pragma once
// Builds RIFF/WAVE ATRAC3plus files chunk by chunk, for the track library's
// tests and fuzz seeds. Sizes are written as given, so a test can make chunks
// that claim more than they hold.
//
//   std::vector<uint8_t> f = riff_builder().fmt(2, 744).fact(10000, 0).data(frames).bytes();

#include <cstdint>
#include <string>
#include <vector>

class riff_builder {
public:
    riff_builder();
    // A chunk whose size word is the payload's length, or `claimed` when given.
    riff_builder& chunk(const char* tag, const std::vector<uint8_t>& payload, int64_t claimed = -1);
    // The extensible "fmt " chunk (52 bytes) with the ATRAC3plus sub-format, or
    // another identifier when `good_guid` is false.
    riff_builder& fmt(uint16_t channels, uint16_t block_align, bool good_guid = true);
    // "fact" of 8 bytes (total, skip), or of 12 with the base.
    riff_builder& fact(uint32_t total, uint32_t skip);
    riff_builder& fact(uint32_t total, uint32_t skip, uint32_t base);
    // "smpl" of 60 bytes with one loop record (end inclusive), or none when `loops` is 0.
    riff_builder& smpl(uint32_t loop_start, uint32_t loop_end, uint32_t loops = 1);
    riff_builder& data(const std::vector<uint8_t>& payload, int64_t claimed = -1);
    // The file, its RIFF size filled in.
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> b_;
};

void riff_put_le32(std::vector<uint8_t>& v, uint32_t x);
void riff_put_le16(std::vector<uint8_t>& v, uint16_t x);
