// Picture sizes from MPEG-2 sequence headers and AVC sequence parameter sets.
#include "runtime/media/vdec_sequence.h"

#include "runtime/host/host_state.h"

#include <cstring>

// Searches an access unit for the first sequence header of its codec and works the picture size
// out of it. The MPEG-2 size sits in fixed bytes; an AVC set is first copied to a stack buffer and
// then walked bit by bit, since fields of variable length stand before the size. Both roads end in
// fits, which alone writes the outputs, so a false answer leaves them as they were.
HOST_STATE_NONE(vdec_sequence, "parses only what it is given");

namespace {

// Reads the bits of an RBSP; every read past the end fails the whole parse.
class bit_reader {
public:
    bit_reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    uint32_t bit()
    {
        if (pos_ >= n_ * 8) {
            ok_ = false;
            return 0;
        }
        // Most significant bit first: pos_ 10 is byte 1 shifted right by 5.
        const uint32_t b = p_[pos_ >> 3] >> (7 - (pos_ & 7)) & 1;
        ++pos_;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = v << 1 | bit();
        return v;
    }
    // Exp-Golomb codes of at most 32 bits' worth of value.
    uint32_t ue()
    {
        int zeros = 0;
        // Counts the leading zeros and eats the 1 behind them: 00101 gives zeros = 2, then the
        // bits 01, so 3 + 1 = 4.
        while (ok_ && bit() == 0)
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        if (!ok_)
            return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    int64_t se()
    {
        const uint32_t k = ue();
        // Odd codes are positive, even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
        return k & 1 ? static_cast<int64_t>((k >> 1) + 1) : -static_cast<int64_t>(k >> 1);
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

bool fits(uint64_t w, uint64_t h, uint32_t* width, uint32_t* height)
{
    if (w == 0 || h == 0 || w > VDEC_MAX_SIDE || h > VDEC_MAX_SIDE)
        return false;
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

bool mpeg2_size(const uint8_t* au, size_t n, uint32_t* width, uint32_t* height)
{
    for (size_t i = 0; i + 7 <= n; ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && au[i + 3] == 0xB3) {
            // The two 12-bit sizes share the middle byte: 2D 01 E0 gives 0x2D0 = 720 and 0x1E0 =
            // 480.
            const uint32_t w = static_cast<uint32_t>(au[i + 4]) << 4 | au[i + 5] >> 4;
            const uint32_t h = static_cast<uint32_t>(au[i + 5] & 0x0F) << 8 | au[i + 6];
            return fits(w, h, width, height);
        }
    return false;
}

bool high_profile(uint32_t profile)
{
    static constexpr uint8_t k_high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    for (uint8_t p : k_high)
        if (p == profile)
            return true;
    return false;
}

void skip_scaling_list(bit_reader& br, int size)
{
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && br.ok(); ++j) {
        // A next of 0 ends the coded deltas; the remaining turns read no bits.
        if (next != 0)
            next = (last + br.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool sps_size(const uint8_t* rbsp, size_t n, uint32_t* width, uint32_t* height)
{
    // Fields without bearing on the size are read all the same, because the length of each decides
    // where the next begins.
    bit_reader br(rbsp, n);
    const uint32_t profile = br.bits(8);
    br.bits(16);   // constraint flags, level
    br.ue();       // parameter set id
    uint32_t chroma = 1;
    // Other profiles do not carry these fields and keep chroma 1, which is 4:2:0.
    if (high_profile(profile)) {
        chroma = br.ue();
        if (chroma > 3)
            return false;
        if (chroma == 3)
            br.bit();   // separate colour planes
        br.ue();
        br.ue();
        br.bit();
        if (br.bit()) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && br.ok(); ++i)
                if (br.bit())
                    skip_scaling_list(br, i < 6 ? 16 : 64);
        }
    }
    br.ue();   // log2 of the frame-number range
    const uint32_t poc_type = br.ue();
    if (poc_type == 0) {
        br.ue();
    } else if (poc_type == 1) {
        br.bit();
        br.se();
        br.se();
        const uint32_t cycle = br.ue();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && br.ok(); ++i)
            br.se();
    } else if (poc_type > 2) {
        return false;
    }
    br.ue();   // reference frames
    br.bit();
    // Widened before the addition, so the largest code cannot wrap to 0.
    const uint64_t w_mbs = uint64_t{br.ue()} + 1;
    const uint64_t h_units = uint64_t{br.ue()} + 1;
    const uint32_t frame_mbs_only = br.bit();
    if (!frame_mbs_only)
        br.bit();
    br.bit();
    uint64_t crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
    if (br.bit()) {
        crop_l = br.ue();
        crop_r = br.ue();
        crop_t = br.ue();
        crop_b = br.ue();
    }
    // Reads past the end gave 0, so one check here covers all the values above before they are
    // used.
    if (!br.ok())
        return false;
    // Cropping counts in chroma samples, and in row pairs for field coding. With 4:2:0 frames, 68
    // units make 1088 rows, and a bottom crop of 4 cuts 2 x 4, leaving 1080.
    const uint64_t unit_x = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint64_t unit_y = (chroma == 1 ? 2 : 1) * (2 - frame_mbs_only);
    const uint64_t full_w = w_mbs * 16, full_h = (2 - frame_mbs_only) * h_units * 16;
    const uint64_t cut_w = unit_x * (crop_l + crop_r), cut_h = unit_y * (crop_t + crop_b);
    // Keeps the subtractions below from wrapping.
    if (cut_w >= full_w || cut_h >= full_h)
        return false;
    return fits(full_w - cut_w, full_h - cut_h, width, height);
}

bool avc_size(const uint8_t* au, size_t n, uint32_t* width, uint32_t* height)
{
    for (size_t i = 0; i + 4 <= n; ++i) {
        if (!(au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 7))
            continue;
        // The parameter set's payload without its emulation-prevention bytes,
        // up to the next start code; a set is far shorter than 512 bytes.
        uint8_t rbsp[512];
        size_t m = 0, zeros = 0;
        for (size_t k = i + 4; k < n && m < sizeof rbsp; ++k) {
            const uint8_t b = au[k];
            // A 3 after two zeros was put in by the encoder and is dropped; the zero count starts
            // again.
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            if (zeros >= 2 && b <= 1)
                break;
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp[m++] = b;
        }
        return sps_size(rbsp, m, width, height);
    }
    return false;
}

} // namespace

bool vdec_sequence_size(uint32_t codec_type, const uint8_t* au, size_t n, uint32_t* width, uint32_t* height)
{
    if (!au)
        return false;
    if (codec_type == VDEC_CODEC_MPEG2)
        return mpeg2_size(au, n, width, height);
    if (codec_type == VDEC_CODEC_AVC)
        return avc_size(au, n, width, height);
    return false;
}
