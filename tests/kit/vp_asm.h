#pragma once
// Hand assembly of RSX vertex program instructions for tests: fields by name
// into the four host-order words D0..D3 of a 16-byte instruction, and a program
// of such instructions whose last one carries the end bit.
//
//   vp_program p;
//   p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
//   p.words();   // D0..D3 of each instruction, end bit on the last

#include <cstdint>
#include <vector>

enum vp_vec_opcode : uint32_t {
    VP_VNOP, VP_MOV, VP_MUL, VP_ADD, VP_MAD, VP_DP3, VP_DPH, VP_DP4, VP_DST, VP_MIN, VP_MAX, VP_SLT, VP_SGE,
    VP_ARL, VP_FRC, VP_FLR, VP_SEQ, VP_SFL, VP_SGT, VP_SLE, VP_SNE, VP_STR, VP_SSG, VP_V23, VP_V24, VP_TXL,
};
enum vp_sca_opcode : uint32_t {
    VP_SNOP, VP_SMOV, VP_RCP, VP_RCC, VP_RSQ, VP_EXP, VP_LOG, VP_LIT, VP_BRA, VP_BRI, VP_CAL, VP_CLI, VP_RET,
    VP_LG2, VP_EX2, VP_SIN, VP_COS, VP_BRB, VP_CLB, VP_PSH, VP_POP,
};
// Condition codes.
enum vp_cond : uint32_t { VP_FL, VP_LT, VP_EQ, VP_LE, VP_GT, VP_NE, VP_GE, VP_TR };

inline uint32_t vp_letter(char c)
{
    return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
}

// Four swizzle letters (x, y, z, w order) into source bits 8-15 (x in 14-15).
inline uint32_t vp_swizzle_bits(const char* s)
{
    return vp_letter(s[0]) << 14 | vp_letter(s[1]) << 12 | vp_letter(s[2]) << 10 | vp_letter(s[3]) << 8;
}

// Mask letters into the 4-bit field order of the masks: x bit 3 .. w bit 0.
inline uint32_t vp_mask_bits(const char* m)
{
    uint32_t bits = 0;
    for (; *m; m++)
        bits |= 8u >> vp_letter(*m);
    return bits;
}

// One 17-bit source, with the instruction's absolute-value flag for it.
struct vp_src {
    uint32_t bits = 0;
    bool absolute = false;
    vp_src& neg()
    {
        bits |= 1u << 16;
        return *this;
    }
    vp_src& abs()
    {
        absolute = true;
        return *this;
    }
};
// Source types: 2 input (index from vp_ins::input), 3 constant (vp_ins::constant), 0 temporary.
inline vp_src vp_in(const char* swz = "xyzw")
{
    return {2u | vp_swizzle_bits(swz)};
}
inline vp_src vp_const(const char* swz = "xyzw")
{
    return {3u | vp_swizzle_bits(swz)};
}
inline vp_src vp_temp(uint32_t r, const char* swz = "xyzw")
{
    return {(r & 0x3F) << 2 | vp_swizzle_bits(swz)};
}

struct vp_ins {
    uint32_t d[4];

    // No temporaries (63), no output (31), no masks, condition "true".
    vp_ins() : d{63u << 15 | 7u << 10 | 0x1Bu << 2, 0, 0, 31u << 2 | 63u << 7} {}

    vp_ins& vec(uint32_t op, const char* mask)
    {
        d[1] = (d[1] & ~(0x1Fu << 22)) | (op & 0x1F) << 22;
        d[3] = (d[3] & ~(0xFu << 13)) | vp_mask_bits(mask) << 13;
        return *this;
    }
    vp_ins& sca(uint32_t op, const char* mask)
    {
        d[1] = (d[1] & ~(0x1Fu << 27)) | (op & 0x1F) << 27;
        d[3] = (d[3] & ~(0xFu << 17)) | vp_mask_bits(mask) << 17;
        return *this;
    }
    // Output register; `vector` chooses which result it receives (D0 bit 30).
    vp_ins& out(uint32_t reg, bool vector = true)
    {
        d[3] = (d[3] & ~(0x1Fu << 2)) | (reg & 0x1F) << 2;
        d[0] = (d[0] & ~(1u << 30)) | uint32_t(vector) << 30;
        return *this;
    }
    vp_ins& temp(uint32_t r)   // the vector result's temporary
    {
        d[0] = (d[0] & ~(0x3Fu << 15)) | (r & 0x3F) << 15;
        return *this;
    }
    vp_ins& stemp(uint32_t r)   // the scalar result's temporary
    {
        d[3] = (d[3] & ~(0x3Fu << 7)) | (r & 0x3F) << 7;
        return *this;
    }
    vp_ins& src(int i, vp_src s)
    {
        const uint32_t b = s.bits & 0x1FFFF;
        if (i == 0) {
            d[2] = (d[2] & 0x007FFFFFu) | (b & 0x1FF) << 23;
            d[1] = (d[1] & ~0xFFu) | b >> 9;
        } else if (i == 1) {
            d[2] = (d[2] & ~(0x1FFFFu << 6)) | b << 6;
        } else {
            d[3] = (d[3] & 0x001FFFFFu) | (b & 0x7FF) << 21;
            d[2] = (d[2] & ~0x3Fu) | b >> 11;
        }
        d[0] = (d[0] & ~(1u << (21 + i))) | uint32_t(s.absolute) << (21 + i);
        return *this;
    }
    vp_ins& input(uint32_t index)
    {
        d[1] = (d[1] & ~(0xFu << 8)) | (index & 0xF) << 8;
        return *this;
    }
    vp_ins& constant(uint32_t index)
    {
        d[1] = (d[1] & ~(0x3FFu << 12)) | (index & 0x3FF) << 12;
        return *this;
    }
    // Relative constant addressing through address register reg, component (0 x .. 3 w).
    vp_ins& relative(uint32_t reg, uint32_t component)
    {
        d[3] |= 2u;
        return addr(reg).addr_component(component);
    }
    vp_ins& addr(uint32_t reg)   // also the register that ARL writes
    {
        d[0] = (d[0] & ~(1u << 24)) | (reg & 1) << 24;
        return *this;
    }
    vp_ins& addr_component(uint32_t component)
    {
        d[0] = (d[0] & ~3u) | (component & 3);
        return *this;
    }
    vp_ins& sat()
    {
        d[0] |= 1u << 26;
        return *this;
    }
    // Conditional execution on condition register cc with a condition swizzle.
    vp_ins& cond(uint32_t c, const char* swz = "xyzw", uint32_t cc = 0, bool test = true)
    {
        const uint32_t s = vp_letter(swz[0]) << 6 | vp_letter(swz[1]) << 4 | vp_letter(swz[2]) << 2 | vp_letter(swz[3]);
        d[0] = (d[0] & ~(0xFFFu << 2)) | s << 2 | (c & 7) << 10 | uint32_t(test) << 13;
        return cc_reg(cc);
    }
    vp_ins& cc_reg(uint32_t cc)
    {
        d[0] = (d[0] & ~(1u << 25)) | (cc & 1) << 25;
        return *this;
    }
    // The vector result also updates the condition register (both enable bits).
    vp_ins& update_cc(uint32_t cc = 0)
    {
        d[0] |= 1u << 14 | 1u << 29;
        return cc_reg(cc);
    }
    vp_ins& update_cc_bits(bool first, bool second)
    {
        d[0] = (d[0] & ~(1u << 14 | 1u << 29)) | uint32_t(first) << 14 | uint32_t(second) << 29;
        return *this;
    }
    // Branch target (10 bits; overlaps source 2 and its absolute flag).
    vp_ins& target(uint32_t t)
    {
        d[0] = (d[0] & ~(1u << 23)) | (t >> 9 & 1) << 23;
        d[2] = (d[2] & ~0x3Fu) | (t >> 3 & 0x3F);
        d[3] = (d[3] & 0x1FFFFFFFu) | (t & 7) << 29;
        return *this;
    }
    // The branch-condition bit of BRB and CLB and the value that takes the branch.
    vp_ins& branch_bit(uint32_t index, uint32_t value)
    {
        d[3] = (d[3] & ~(0x3Fu << 23)) | (index & 0x1F) << 23 | (value & 1) << 28;
        return *this;
    }
    vp_ins& tex_unit(uint32_t unit)   // TXL's unit (overlaps source 1)
    {
        d[2] = (d[2] & ~(3u << 8)) | (unit & 3) << 8;
        return *this;
    }
    vp_ins& end(bool on = true)
    {
        d[3] = (d[3] & ~1u) | uint32_t(on);
        return *this;
    }
};

struct vp_program {
    std::vector<vp_ins> ins;

    vp_program& add(const vp_ins& i)
    {
        ins.push_back(i);
        return *this;
    }
    // The words of every instruction; the last one gets the end bit when `end`.
    std::vector<uint32_t> words(bool end = true) const
    {
        std::vector<uint32_t> w;
        for (size_t n = 0; n < ins.size(); n++) {
            vp_ins i = ins[n];
            if (end && n + 1 == ins.size())
                i.end();
            w.insert(w.end(), i.d, i.d + 4);
        }
        return w;
    }
};
