#pragma once
// Hand assembly of RSX fragment program instructions for tests: fields by name
// into the four words W0..W3 of a 16-byte instruction, written in the memory
// order the RSX reads (each word big-endian with its 16-bit halves swapped),
// with an optional inline constant after it.
//
//   fp_program p;
//   p.add(fp_ins(RSX_FP_MUL).dst(0).src(0, fp_input()).src(1, fp_const()).input(1).constant(2, 2, 2, 1));
//   p.add(fp_ins(RSX_FP_TEX).dst(1).tex(3).bx2().src(0, fp_input()).input(4));
//   p.bytes();   // the end flag on the last instruction

#include "runtime/rsx_shaders/rsx_fp_format.h"

#include <cstdint>
#include <cstring>
#include <vector>

// The four bytes of a word value in memory order (the inverse of rsx_fp_word).
inline void fp_put_word(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    p[2] = uint8_t(v >> 24);
    p[3] = uint8_t(v >> 16);
}

inline uint32_t fp_float_bits(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

inline uint32_t fp_letter(char c)
{
    return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
}

// Four swizzle letters as four 2-bit fields, x lowest.
inline uint32_t fp_swizzle_bits(const char* s)
{
    return fp_letter(s[0]) | fp_letter(s[1]) << 2 | fp_letter(s[2]) << 4 | fp_letter(s[3]) << 6;
}

// Mask letters as W0 bits 9-12 (x bit 9 .. w bit 12).
inline uint32_t fp_mask_bits(const char* m)
{
    uint32_t bits = 0;
    for (; *m; m++)
        bits |= 1u << fp_letter(*m);
    return bits << 9;
}

// One source operand: the low 18 bits of its word.
struct fp_src {
    uint32_t bits = 0;
    fp_src& neg()
    {
        bits |= 1u << 17;
        return *this;
    }
};
inline fp_src fp_temp(uint32_t r, const char* swz = "xyzw", bool half = false)
{
    return {RSX_FP_SRC_TEMP | (r & 0x3F) << 2 | uint32_t(half) << 8 | fp_swizzle_bits(swz) << 9};
}
// The interpolated input that fp_ins::input selects.
inline fp_src fp_input(const char* swz = "xyzw")
{
    return {RSX_FP_SRC_INPUT | fp_swizzle_bits(swz) << 9};
}
// The instruction's inline constant (fp_ins::constant supplies its bytes).
inline fp_src fp_const(const char* swz = "xyzw")
{
    return {RSX_FP_SRC_CONST | fp_swizzle_bits(swz) << 9};
}
// Type 3: read as a constant, no inline constant follows.
inline fp_src fp_const3(const char* swz = "xyzw")
{
    return {RSX_FP_SRC_CONST3 | fp_swizzle_bits(swz) << 9};
}

struct fp_ins {
    uint32_t w[4];
    bool has_k = false;
    uint32_t k[4] = {};

    // Destination r0 with all components, condition always on cc0 with
    // swizzle xyzw, every source r0.xyzw.
    explicit fp_ins(uint32_t opcode = RSX_FP_NOP)
        : w{(opcode & 0x3F) << 24, RSX_FP_EXEC_ALWAYS << 18 | fp_swizzle_bits("xyzw") << 21, 0, 0}
    {
        for (int i = 0; i < 3; i++)
            src(i, fp_temp(0));
    }

    fp_ins& field(int word, uint32_t shift, uint32_t width, uint32_t v)
    {
        const uint32_t m = (width == 32 ? ~0u : (1u << width) - 1) << shift;
        w[word] = (w[word] & ~m) | (v << shift & m);
        return *this;
    }
    fp_ins& op(uint32_t opcode) { return field(0, 24, 6, opcode); }
    fp_ins& end(bool on = true) { return field(0, 0, 1, on); }
    fp_ins& dst(uint32_t r, bool half = false) { return field(0, 1, 6, r).field(0, 7, 1, half); }
    // Write-mask letters; "" (none set) writes all four.
    fp_ins& mask(const char* m) { return field(0, 9, 4, fp_mask_bits(m) >> 9); }
    fp_ins& input(uint32_t n) { return field(0, 13, 4, n); }
    fp_ins& tex(uint32_t unit) { return field(0, 17, 4, unit); }
    fp_ins& bx2(bool on = true) { return field(0, 21, 1, on); }
    fp_ins& no_dest(bool on = true) { return field(0, 30, 1, on); }
    fp_ins& sat(bool on = true) { return field(0, 31, 1, on); }
    // The result updates condition register cc (W0 bit 8, W1 bit 30).
    fp_ins& update_cc(uint32_t cc = 0) { return field(0, 8, 1, 1).field(1, 30, 1, cc); }
    fp_ins& src(int i, fp_src s) { return field(1 + i, 0, 18, s.bits); }
    // Absolute value of source 0 or 1 (source 2 has none).
    fp_ins& abs(int i) { return i == 0 ? field(1, 29, 1, 1) : field(2, 18, 1, 1); }
    fp_ins& clamp(int i, uint32_t selector) { return field(2, 19 + 3 * uint32_t(i), 3, selector); }
    fp_ins& scale(uint32_t s) { return field(2, 28, 3, s); }
    // Execute bits (RSX_FP_EXEC_*), condition swizzle and tested register.
    fp_ins& cond(uint32_t exec, const char* swz = "xyzw", uint32_t cc = 0)
    {
        return field(1, 18, 3, exec).field(1, 21, 8, fp_swizzle_bits(swz)).field(1, 31, 1, cc);
    }
    fp_ins& div_w(bool on = true) { return field(3, 31, 1, on); }
    // A flow-control instruction: the flow flag and the flow opcode.
    fp_ins& flow(uint32_t flow_op) { return op(flow_op).field(2, 31, 1, 1); }
    // If: byte offsets of the else branch and of the end (multiples of 4).
    fp_ins& if_offsets(uint32_t else_off, uint32_t end_off)
    {
        return field(2, 0, 30, else_off >> 2).field(3, 0, 32, end_off >> 2);
    }
    // Loop and repeat: counter start, end count, increment and the end's byte offset.
    fp_ins& loop(uint32_t init, uint32_t end_count, uint32_t step, uint32_t end_off)
    {
        return field(2, 0, 30, (end_count & 0xFF) << 2 | (init & 0xFF) << 10 | (step & 0xFF) << 19)
            .field(3, 0, 32, end_off >> 2);
    }
    fp_ins& constant(float x, float y, float z, float wv)
    {
        return constant_bits(fp_float_bits(x), fp_float_bits(y), fp_float_bits(z), fp_float_bits(wv));
    }
    fp_ins& constant_bits(uint32_t x, uint32_t y, uint32_t z, uint32_t wv)
    {
        has_k = true;
        k[0] = x, k[1] = y, k[2] = z, k[3] = wv;
        return *this;
    }
    // The instruction's 16 bytes, then its constant's 16 when it has one.
    void emit(std::vector<uint8_t>& out) const
    {
        const size_t at = out.size();
        out.resize(at + (has_k ? 32 : 16));
        for (int i = 0; i < 4; i++)
            fp_put_word(&out[at + 4 * size_t(i)], w[i]);
        for (int i = 0; has_k && i < 4; i++)
            fp_put_word(&out[at + 16 + 4 * size_t(i)], k[i]);
    }
};

struct fp_program {
    std::vector<fp_ins> ins;

    fp_program& add(const fp_ins& i)
    {
        ins.push_back(i);
        return *this;
    }
    fp_program& add(const fp_ins& i, size_t times)
    {
        ins.insert(ins.end(), times, i);
        return *this;
    }
    // The program's bytes; the last instruction gets the end flag when `end`.
    std::vector<uint8_t> bytes(bool end = true) const
    {
        std::vector<uint8_t> out;
        for (size_t n = 0; n < ins.size(); n++) {
            fp_ins i = ins[n];
            if (end && n + 1 == ins.size())
                i.end();
            i.emit(out);
        }
        return out;
    }
};
