/*
 * Encodes SPU instructions as 32-bit words at compile time or run time and places them in a local
 * store image. Mnemonic functions call one encoder per format, which masks each register and
 * immediate to its field, so a value out of range loses its high bits without any error.
 * Position-relative forms need the instruction's own address passed as pc, because encoders know
 * nothing of the program. The program builder collects words with their addresses and copies them
 * out in a separate step.
 */
#pragma once
// A small SPU assembler for tests: one encoder per instruction format, the
// mnemonics by name, and a program builder that writes words into a local
// store. Four-register forms take the destination first (bits 4-10) and the
// third source last (bits 25-31), as the architecture names them.

#include <cstdint>
#include <cstring>
#include <vector>

namespace spu_asm {

// The common layout: opcode on top, then rb, ra and rt in seven bits each. a(3, 4, 5) gives
// 0x18000000 | 0x14000 | 0x200 | 3 = 0x18014203.
constexpr uint32_t rr(uint32_t op11, uint32_t rt, uint32_t ra, uint32_t rb)
{
    return (op11 << 21) | ((rb & 0x7F) << 14) | ((ra & 0x7F) << 7) | (rt & 0x7F);
}
// The low seven bits hold rc here, not rt as in the other formats, and rt moves up beside the
// 4-bit opcode. shufb(3, 4, 5, 6) gives 0xB0614206.
constexpr uint32_t rrr(uint32_t op4, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc)
{
    return (op4 << 28) | ((rt & 0x7F) << 21) | ((rb & 0x7F) << 14) | ((ra & 0x7F) << 7) | (rc & 0x7F);
}
constexpr uint32_t ri7(uint32_t op11, uint32_t rt, uint32_t ra, int32_t i7)
{
    return (op11 << 21) | ((static_cast<uint32_t>(i7) & 0x7F) << 14) | ((ra & 0x7F) << 7) | (rt & 0x7F);
}
constexpr uint32_t ri8(uint32_t op10, uint32_t rt, uint32_t ra, uint32_t i8)
{
    return (op10 << 22) | ((i8 & 0xFF) << 14) | ((ra & 0x7F) << 7) | (rt & 0x7F);
}
// The mask keeps a negative immediate in two's complement, range -512 to 511. ai(3, 3, -16) stores
// 0x3F0 and gives 0x1CFC0183.
constexpr uint32_t ri10(uint32_t op8, uint32_t rt, uint32_t ra, int32_t i10)
{
    return (op8 << 24) | ((static_cast<uint32_t>(i10) & 0x3FF) << 14) | ((ra & 0x7F) << 7) | (rt & 0x7F);
}
constexpr uint32_t ri16(uint32_t op9, uint32_t rt, uint32_t i16)
{
    return (op9 << 23) | ((i16 & 0xFFFF) << 7) | (rt & 0x7F);
}
// Eighteen bits reach every byte address of the 256 KB local store, which is why ila can load an
// address in one instruction.
constexpr uint32_t ri18(uint32_t op7, uint32_t rt, uint32_t i18)
{
    return (op7 << 25) | ((i18 & 0x3FFFF) << 7) | (rt & 0x7F);
}
// hbra, hbrr: RO (9 bits, the hinted branch relative to pc in words) and I16.
constexpr uint32_t lbt(uint32_t op7, uint32_t ro, uint32_t i16)
{
    // RO is split: its top two bits go to bits 23-24 counted from the low end, its low seven take
    // rt's place. RO 0x85 becomes 1 above and 5 below.
    return (op7 << 25) | (((ro >> 7) & 3) << 23) | ((i16 & 0xFFFF) << 7) | (ro & 0x7F);
}
// hbr: P bit, RO, RA.
constexpr uint32_t lbti(uint32_t p, uint32_t ro, uint32_t ra)
{
    // The same split, but the top two bits of RO sit at bits 14-15, where rb would start.
    return (0x1ACu << 21) | ((p & 1) << 20) | (((ro >> 7) & 3) << 14) | ((ra & 0x7F) << 7) | (ro & 0x7F);
}
// Indirect branches with the D (disable) and E (enable) interrupt bits.
constexpr uint32_t rr_de(uint32_t op11, uint32_t rt, uint32_t ra, bool d, bool e)
{
    // Both flags fall inside the rb field, so rb is passed as 0 to leave room for them.
    return rr(op11, rt, ra, 0) | (d ? 1u << 19 : 0) | (e ? 1u << 18 : 0);
}

// Relative targets count words from the instruction.
constexpr uint32_t rel(uint32_t pc, uint32_t target)
{
    // Works backwards too, since the unsigned difference wraps and the mask drops the surplus high
    // bits: pc 0x100 to target 0xF0 gives 0xFFFC, which is -4 words.
    return ((target - pc) >> 2) & 0xFFFF;
}

// --- Mnemonics (the ones the tests use; any other is one encoder call) ---
constexpr uint32_t stop(uint32_t code) { return code & 0x3FFF; }
constexpr uint32_t stopd() { return rr(0x140, 0, 0, 0); }
constexpr uint32_t nop() { return rr(0x201, 0, 0, 0); }
constexpr uint32_t lnop() { return rr(0x001, 0, 0, 0); }
constexpr uint32_t il(uint32_t rt, int32_t v) { return ri16(0x081, rt, static_cast<uint32_t>(v)); }
constexpr uint32_t ila(uint32_t rt, uint32_t v) { return ri18(0x21, rt, v); }
constexpr uint32_t ilh(uint32_t rt, uint32_t v) { return ri16(0x083, rt, v); }
// Loads the upper halfword and clears the lower; iohl then ORs in the lower. For 0x12345678 use
// ilhu(rt, 0x1234), then iohl(rt, 0x5678).
constexpr uint32_t ilhu(uint32_t rt, uint32_t v) { return ri16(0x082, rt, v); }
constexpr uint32_t iohl(uint32_t rt, uint32_t v) { return ri16(0x0C1, rt, v); }
constexpr uint32_t fsmbi(uint32_t rt, uint32_t v) { return ri16(0x065, rt, v); }
constexpr uint32_t a(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x0C0, rt, ra, rb); }
constexpr uint32_t ai(uint32_t rt, uint32_t ra, int32_t i) { return ri10(0x1C, rt, ra, i); }
// Subtract from: the result is rb - ra, not ra - rb.
constexpr uint32_t sf(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x040, rt, ra, rb); }
constexpr uint32_t ori(uint32_t rt, uint32_t ra, int32_t i) { return ri10(0x04, rt, ra, i); }
constexpr uint32_t shli(uint32_t rt, uint32_t ra, int32_t n) { return ri7(0x07B, rt, ra, n); }
// off is in bytes and must be a multiple of 16, because the field counts quadwords: 32 is stored
// as 2, -16 as -1.
constexpr uint32_t lqd(uint32_t rt, uint32_t ra, int32_t off) { return ri10(0x34, rt, ra, off >> 4); }
constexpr uint32_t stqd(uint32_t rt, uint32_t ra, int32_t off) { return ri10(0x24, rt, ra, off >> 4); }
constexpr uint32_t lqx(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x1C4, rt, ra, rb); }
constexpr uint32_t stqx(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x144, rt, ra, rb); }
// addr is a byte address stored in words, so 0x1000 becomes 0x400.
constexpr uint32_t lqa(uint32_t rt, uint32_t addr) { return ri16(0x061, rt, addr >> 2); }
constexpr uint32_t stqa(uint32_t rt, uint32_t addr) { return ri16(0x041, rt, addr >> 2); }
constexpr uint32_t lqr(uint32_t rt, uint32_t pc, uint32_t t) { return ri16(0x067, rt, rel(pc, t)); }
constexpr uint32_t stqr(uint32_t rt, uint32_t pc, uint32_t t) { return ri16(0x047, rt, rel(pc, t)); }
constexpr uint32_t br(uint32_t pc, uint32_t t) { return ri16(0x064, 0, rel(pc, t)); }
constexpr uint32_t bra(uint32_t t) { return ri16(0x060, 0, t >> 2); }
constexpr uint32_t brsl(uint32_t rt, uint32_t pc, uint32_t t) { return ri16(0x066, rt, rel(pc, t)); }
constexpr uint32_t brasl(uint32_t rt, uint32_t t) { return ri16(0x062, rt, t >> 2); }
constexpr uint32_t brz(uint32_t rt, uint32_t pc, uint32_t t) { return ri16(0x040, rt, rel(pc, t)); }
constexpr uint32_t brnz(uint32_t rt, uint32_t pc, uint32_t t) { return ri16(0x042, rt, rel(pc, t)); }
constexpr uint32_t brhz(uint32_t rt, uint32_t pc, uint32_t t) { return ri16(0x044, rt, rel(pc, t)); }
constexpr uint32_t brhnz(uint32_t rt, uint32_t pc, uint32_t t) { return ri16(0x046, rt, rel(pc, t)); }
constexpr uint32_t bi(uint32_t ra, bool d = false, bool e = false) { return rr_de(0x1A8, 0, ra, d, e); }
constexpr uint32_t bisl(uint32_t rt, uint32_t ra) { return rr(0x1A9, rt, ra, 0); }
constexpr uint32_t bisled(uint32_t rt, uint32_t ra) { return rr(0x1AB, rt, ra, 0); }
constexpr uint32_t iret(bool d = false, bool e = false) { return rr_de(0x1AA, 0, 0, d, e); }
constexpr uint32_t biz(uint32_t rt, uint32_t ra) { return rr(0x128, rt, ra, 0); }
constexpr uint32_t binz(uint32_t rt, uint32_t ra) { return rr(0x129, rt, ra, 0); }
constexpr uint32_t bihz(uint32_t rt, uint32_t ra) { return rr(0x12A, rt, ra, 0); }
constexpr uint32_t bihnz(uint32_t rt, uint32_t ra) { return rr(0x12B, rt, ra, 0); }
constexpr uint32_t heq(uint32_t ra, uint32_t rb) { return rr(0x3D8, 0, ra, rb); }
constexpr uint32_t heqi(uint32_t ra, int32_t i) { return ri10(0x7F, 0, ra, i); }
constexpr uint32_t hgt(uint32_t ra, uint32_t rb) { return rr(0x258, 0, ra, rb); }
constexpr uint32_t hlgti(uint32_t ra, int32_t i) { return ri10(0x5F, 0, ra, i); }
constexpr uint32_t rdch(uint32_t rt, uint32_t ch) { return rr(0x00D, rt, ch, 0); }
// The channel comes first as in assembly syntax, but it still goes into the ra field, as with
// rdch.
constexpr uint32_t wrch(uint32_t ch, uint32_t rt) { return rr(0x10D, rt, ch, 0); }
constexpr uint32_t rchcnt(uint32_t rt, uint32_t ch) { return rr(0x00F, rt, ch, 0); }
constexpr uint32_t mfspr(uint32_t rt, uint32_t sa) { return rr(0x00C, rt, sa, 0); }
constexpr uint32_t fscrrd(uint32_t rt) { return rr(0x398, rt, 0, 0); }
constexpr uint32_t shufb(uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc) { return rrr(0xB, rt, ra, rb, rc); }
constexpr uint32_t selb(uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc) { return rrr(0x8, rt, ra, rb, rc); }
constexpr uint32_t fma(uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc) { return rrr(0xE, rt, ra, rb, rc); }
constexpr uint32_t fa(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x2C4, rt, ra, rb); }
constexpr uint32_t fm(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x2C6, rt, ra, rb); }
constexpr uint32_t mpyh(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x3C5, rt, ra, rb); }
constexpr uint32_t cntb(uint32_t rt, uint32_t ra) { return rr(0x2B4, rt, ra, 0); }
constexpr uint32_t dfm(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x2CE, rt, ra, rb); }
// The field holds 173 minus the scale, so scale 0 is stored as 173 and scale 4 as 169. csflt does
// the same from 155.
constexpr uint32_t cflts(uint32_t rt, uint32_t ra, uint32_t scale) { return ri8(0x1D8, rt, ra, 173 - scale); }
constexpr uint32_t csflt(uint32_t rt, uint32_t ra, uint32_t scale) { return ri8(0x1DA, rt, ra, 155 - scale); }
constexpr uint32_t dftsv(uint32_t rt, uint32_t ra, uint32_t cls) { return ri7(0x3BF, rt, ra, static_cast<int32_t>(cls)); }
constexpr uint32_t hbrr(uint32_t pc, uint32_t branch, uint32_t target)
{
    // The first field is the distance from the hint to the branch it describes, the second the
    // distance to that branch's target. With pc 0, branch 0x10 and target 0x40 they are 4 and 0x10
    // words.
    return lbt(0x09, ((branch - pc) >> 2) & 0x1FF, rel(pc, target));
}

// Words at local-store addresses, written big-endian.
struct program {
    struct word {
        uint32_t at, value;
    };
    // Kept in the order added, so when two words share an address the later one wins in write.
    std::vector<word> words;
    // Address the next word will get; relative instructions need this same value as their pc.
    uint32_t next = 0;

    program& org(uint32_t at)
    {
        next = at;
        return *this;
    }
    // After org(0x100), two words land at 0x100 and 0x104.
    program& operator<<(uint32_t w)
    {
        words.push_back({next, w});
        next += 4;
        return *this;
    }
    void write(uint8_t* ls) const
    {
        for (const word& w : words) {
            // The swap gives big-endian bytes on a little-endian host.
            const uint32_t be = __builtin_bswap32(w.value);
            // The mask wraps the address into 256 KB and aligns it to a word: 0x40004 lands at 4.
            // The buffer must therefore span the full 256 KB unless the addresses are known to
            // stay lower.
            std::memcpy(ls + (w.at & 0x3FFFC), &be, 4);
        }
    }
};

} // namespace spu_asm
