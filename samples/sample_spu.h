#pragma once
// The sample title's SPU program: hand-assembled SPU words, the ELF file the
// generator writes into the game folder (USRDIR/spu, beside the data folder
// the files scene lists), and the local-store layout its
// hand-written translation (generated/spujob_*.cpp) follows. r3 picks the
// scenario through the table at LS 0x80; each scenario's end is listed below.
// The scenarios from 8 on talk to a PPU side through their channels and take
// arguments 1 to 3 in r4 to r6 (word 0).

#include "tools/elf_writer.h"

#include <cstdint>
#include <vector>

// Encoders of the few formats the program uses.
namespace sample_spu_asm {
constexpr uint32_t rr(uint32_t op11, uint32_t rb, uint32_t ra, uint32_t rt)
{
    return (op11 << 21) | (rb << 14) | (ra << 7) | rt;
}
constexpr uint32_t ri7(uint32_t op11, uint32_t i7, uint32_t ra, uint32_t rt)
{
    return (op11 << 21) | ((i7 & 0x7F) << 14) | (ra << 7) | rt;
}
constexpr uint32_t ri10(uint32_t op8, int32_t i10, uint32_t ra, uint32_t rt)
{
    return (op8 << 24) | ((static_cast<uint32_t>(i10) & 0x3FF) << 14) | (ra << 7) | rt;
}
constexpr uint32_t ri16(uint32_t op9, uint32_t i16, uint32_t rt)
{
    return (op9 << 23) | ((i16 & 0xFFFF) << 7) | rt;
}
constexpr uint32_t ila(uint32_t rt, uint32_t i18)
{
    return (0x21u << 25) | ((i18 & 0x3FFFF) << 7) | rt;
}
// Relative branches count words from the branch.
constexpr uint32_t rel(uint32_t from, uint32_t to)
{
    return ((to - from) >> 2) & 0xFFFF;
}
constexpr uint32_t a(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x0C0, rb, ra, rt); }
constexpr uint32_t ai(uint32_t rt, uint32_t ra, int32_t i) { return ri10(0x1C, i, ra, rt); }
constexpr uint32_t shli(uint32_t rt, uint32_t ra, uint32_t n) { return ri7(0x07B, n, ra, rt); }
constexpr uint32_t lqx(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x1C4, rb, ra, rt); }
constexpr uint32_t rotqby(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x1DC, rb, ra, rt); }
constexpr uint32_t lqd(uint32_t rt, uint32_t ra) { return ri10(0x34, 0, ra, rt); }
constexpr uint32_t stqd(uint32_t rt, uint32_t ra) { return ri10(0x24, 0, ra, rt); }
constexpr uint32_t il(uint32_t rt, uint32_t i16) { return ri16(0x081, i16, rt); }
constexpr uint32_t ilhu(uint32_t rt, uint32_t i16) { return ri16(0x082, i16, rt); }
constexpr uint32_t iohl(uint32_t rt, uint32_t i16) { return ri16(0x0C1, i16, rt); }
constexpr uint32_t bi(uint32_t ra) { return rr(0x1A8, 0, ra, 0); }
constexpr uint32_t br(uint32_t from, uint32_t to) { return ri16(0x064, rel(from, to), 0); }
constexpr uint32_t brsl(uint32_t rt, uint32_t from, uint32_t to) { return ri16(0x066, rel(from, to), rt); }
constexpr uint32_t brnz(uint32_t rt, uint32_t from, uint32_t to) { return ri16(0x042, rel(from, to), rt); }
constexpr uint32_t heqi(uint32_t ra, int32_t i) { return ri10(0x7F, i, ra, 0); }
constexpr uint32_t stop(uint32_t code) { return code & 0x3FFF; }
constexpr uint32_t rdch(uint32_t rt, uint32_t ch) { return rr(0x00D, 0, ch, rt); }
constexpr uint32_t rchcnt(uint32_t rt, uint32_t ch) { return rr(0x00F, 0, ch, rt); }
constexpr uint32_t wrch(uint32_t ch, uint32_t rt) { return rr(0x10D, 0, ch, rt); }
constexpr uint32_t brz(uint32_t rt, uint32_t from, uint32_t to) { return ri16(0x040, rel(from, to), rt); }
constexpr uint32_t or_(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x041, rb, ra, rt); }
constexpr uint32_t ori(uint32_t rt, uint32_t ra, int32_t i) { return ri10(0x04, i, ra, rt); }
constexpr uint32_t andi(uint32_t rt, uint32_t ra, int32_t i) { return ri10(0x14, i, ra, rt); }
constexpr uint32_t stqx(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x144, rb, ra, rt); }
constexpr uint32_t cwx(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x1D6, rb, ra, rt); }
constexpr uint32_t cwd(uint32_t rt, uint32_t ra, uint32_t off) { return ri7(0x1F6, off, ra, rt); }
constexpr uint32_t lqd_at(uint32_t rt, uint32_t ra, int32_t off) { return ri10(0x34, off >> 4, ra, rt); }
constexpr uint32_t stqd_at(uint32_t rt, uint32_t ra, int32_t off) { return ri10(0x24, off >> 4, ra, rt); }
constexpr uint32_t shufb(uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc)
{
    return (0xBu << 28) | (rt << 21) | (rb << 14) | (ra << 7) | rc;
}
constexpr uint32_t fa(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x2C4, rb, ra, rt); }
constexpr uint32_t fm(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x2C6, rb, ra, rt); }
constexpr uint32_t mpyh(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x3C5, rb, ra, rt); }
constexpr uint32_t cntb(uint32_t rt, uint32_t ra) { return rr(0x2B4, 0, ra, rt); }
} // namespace sample_spu_asm

// Scenarios (r3) and how each ends.
enum sample_spu_scenario : uint32_t {
    SAMPLE_SPU_CALL_LEAF = 0,     // r3 = r4 + r5 in a leaf called with brsl; stop 0x3000
    SAMPLE_SPU_LOOP = 1,          // two blocks through the trampoline, r7 rounds: r6 += r4; stop 0x3001
    SAMPLE_SPU_LS_WRAP = 2,       // r4 stored at 0x3FFFC (lands at 0x3FFF0), r5 = quadword at 0x40010 (0x10); stop 0x3002
    SAMPLE_SPU_JUMP_TABLE = 3,    // bi through the LS table at 0x400 by r4: r3 = 100 + r4; index 3 untranslated
                                  // words the micro-step runs, index 4 untranslated words the interpreter runs
                                  // (they store a quadword at 0x3D00); each ends at the stop 0x3003 at 0x370
    SAMPLE_SPU_RETURN_DEPTH0 = 4, // bi r0 at call depth 0 to 0x5C0; stop 0x3004
    SAMPLE_SPU_HALT = 5,          // heqi r3, 5 halts
    SAMPLE_SPU_UNREG_STOP = 6,    // br to 0x700, a stop 0x102 with no translation: stop code 0x102, halted
    SAMPLE_SPU_RECURSION = 7,     // a function that calls itself until the depth guard halts the SPU
    // The PPU side's scenarios; each but the group exit ends with the lock-line
    // rounds on the word at argument 3 and a thread exit: its status on channel
    // 28, then stop 0x102.
    SAMPLE_SPU_MAILBOX_ECHO = 8,  // waits for signal 1, then argument 1 times: an inbound word plus signal 1
                                  // answered as an SPU port event (28, then port 1 << 24 | sequence on 30),
                                  // the reply read from 29; status: the words echoed
    SAMPLE_SPU_DMA = 9,           // GET 4 KiB from argument 1 to LS 0x4000, every word + 1, PUT to argument 2,
                                  // then a PUT list of 4 x 1 KiB to argument 2 + 0x1000 that stalls after its
                                  // second element and is acknowledged; status 0
    SAMPLE_SPU_DECREMENTER = 10,  // writes argument 1 to the decrementer; status: the decrementer read back
    SAMPLE_SPU_GROUP_EXIT = 11,   // 7 on channel 28, stop 0x101
    // A raw SPU's scenario (a raw context starts with r3 = 0, so the PPU side
    // puts its address into the table's entry 0): signal 1 and an inbound word,
    // the word plus the signal on the interrupt mailbox, the word plus word 0
    // of the quadword at LS 0x2000 (proxy-loaded) on the outbound mailbox; stop 0x3010.
    SAMPLE_SPU_RAW = 12,
};

inline constexpr uint32_t kSampleSpuScenarioTable = 0x080;
inline constexpr uint32_t kSampleSpuJumpTable = 0x400;
inline constexpr uint32_t kSampleSpuLeaf = 0x180;
inline constexpr uint32_t kSampleSpuLoopA = 0x200;
inline constexpr uint32_t kSampleSpuLoopB = 0x210;
inline constexpr uint32_t kSampleSpuWrapStore = 0x3FFFC;
inline constexpr uint32_t kSampleSpuWrapLoad = 0x40010;
inline constexpr uint32_t kSampleSpuMicrostep = 0x500;   // untranslated: ila r3, 0x177; br 0x370
inline constexpr uint32_t kSampleSpuMicrostepR3 = 0x177;
// Jump-table index 4: untranslated words outside the micro-step's set (fm, fa,
// mpyh, cntb, shufb) that store one quadword, then br 0x370. The constants
// come from immediates and from two shuffle patterns beside the jump table.
inline constexpr uint32_t kSampleSpuInterpIndex = 4;
inline constexpr uint32_t kSampleSpuInterpEntry = 0x520;
inline constexpr uint32_t kSampleSpuInterpPatterns = 0x420;   // two quadwords
inline constexpr uint32_t kSampleSpuInterpResult = 0x3D00;    // the stored quadword
inline constexpr uint32_t kSampleSpuInterpTranslated = 0x370; // where the words branch back
inline constexpr uint32_t kSampleSpuInterpFmA = 0x3FC00000;    // 1.5
inline constexpr uint32_t kSampleSpuInterpFmB = 0x3F800001;    // 1 + 2^-23
inline constexpr uint32_t kSampleSpuInterpFa = 0x7F800000;     // 2^128: exponent 255 is an ordinary one
inline constexpr uint32_t kSampleSpuInterpInt = 0x12345678;    // mpyh's operands and cntb's
inline constexpr uint32_t kSampleSpuUnregStop = 0x700;
inline constexpr uint32_t kSampleSpuUnregStopCode = 0x102;
inline constexpr uint32_t kSampleSpuRecurse = 0x780;
inline constexpr uint32_t kSampleSpuStopBase = 0x3000;   // + scenario, for scenarios 0 to 7
inline constexpr uint32_t kSampleSpuEcho = 0x800;
inline constexpr uint32_t kSampleSpuDma = 0x900;
inline constexpr uint32_t kSampleSpuDec = 0xB00;
inline constexpr uint32_t kSampleSpuGroupExit = 0xB80;
inline constexpr uint32_t kSampleSpuRounds = 0xC00;       // the lock-line rounds and the thread exit
inline constexpr uint32_t kSampleSpuAtomicRounds = 16;    // increments of the word at argument 3
inline constexpr uint32_t kSampleSpuAtomicLine = 0x3F00;  // the local-store line of those rounds
inline constexpr uint32_t kSampleSpuDmaList = 0x3E00;     // the PUT list's four elements
inline constexpr uint32_t kSampleSpuDmaBuffer = 0x4000;   // 4 KiB
inline constexpr uint32_t kSampleSpuDmaSize = 0x1000;
inline constexpr uint32_t kSampleSpuDmaListOffset = 0x1000;   // the list's guest range: argument 2 + this
inline constexpr uint32_t kSampleSpuEchoPort = 1;
inline constexpr uint32_t kSampleSpuThreadExit = 0x102;
inline constexpr uint32_t kSampleSpuGroupExitStop = 0x101;
inline constexpr uint32_t kSampleSpuGroupExitStatus = 7;
inline constexpr uint32_t kSampleSpuRaw = 0xD00;
inline constexpr uint32_t kSampleSpuRawBlock = 0x2000;   // the quadword the PPU side loads by proxy DMA
inline constexpr uint32_t kSampleSpuRawStop = 0x3010;
// The program's image size in the local store (one segment from LS 0) and
// where the generator writes its ELF.
inline constexpr uint32_t kSampleSpuImageSize = 0x1000;
inline constexpr const char* kSampleSpuElfPath = "USRDIR/spu/sample.elf";

struct sample_spu_word {
    uint32_t address;
    uint32_t value;
};

namespace sample_spu_asm {
inline constexpr sample_spu_word kProgram[] = {
    // Entry: the scenario's address from the table at 0x80, then bi.
    {0x000, ila(10, kSampleSpuScenarioTable)},
    {0x004, shli(11, 3, 2)},
    {0x008, lqx(12, 10, 11)},
    {0x00C, a(13, 10, 11)},
    {0x010, rotqby(12, 12, 13)},
    {0x014, bi(12)},
    {0x080, 0x100}, {0x084, 0x200}, {0x088, 0x280}, {0x08C, 0x300},
    {0x090, 0x580}, {0x094, 0x600}, {0x098, 0x680}, {0x09C, 0x780},
    {0x0A0, kSampleSpuEcho}, {0x0A4, kSampleSpuDma}, {0x0A8, kSampleSpuDec}, {0x0AC, kSampleSpuGroupExit},
    {0x0B0, kSampleSpuRaw},
    // Call a leaf.
    {0x100, brsl(0, 0x100, kSampleSpuLeaf)},
    {0x104, stop(0x3000)},
    {0x180, a(3, 4, 5)},
    {0x184, bi(0)},
    // Two-block loop.
    {0x200, a(6, 6, 4)},
    {0x204, br(0x204, kSampleSpuLoopB)},
    {0x210, ai(7, 7, -1)},
    {0x214, brnz(7, 0x214, kSampleSpuLoopA)},
    {0x218, stop(0x3001)},
    // Local-store wrap.
    {0x280, ila(8, kSampleSpuWrapStore)},
    {0x284, stqd(4, 8)},
    {0x288, ilhu(9, kSampleSpuWrapLoad >> 16)},
    {0x28C, iohl(9, kSampleSpuWrapLoad & 0xFFFF)},
    {0x290, lqd(5, 9)},
    {0x294, stop(0x3002)},
    // Jump table.
    {0x300, ila(10, kSampleSpuJumpTable)},
    {0x304, shli(11, 4, 2)},
    {0x308, lqx(12, 10, 11)},
    {0x30C, a(13, 10, 11)},
    {0x310, rotqby(12, 12, 13)},
    {0x314, bi(12)},
    {0x340, il(3, 100)}, {0x344, stop(0x3003)},
    {0x350, il(3, 101)}, {0x354, stop(0x3003)},
    {0x360, il(3, 102)}, {0x364, stop(0x3003)},
    {0x370, stop(0x3003)},
    {0x400, 0x340}, {0x404, 0x350}, {0x408, 0x360}, {0x40C, kSampleSpuMicrostep}, {0x410, kSampleSpuInterpEntry},
    // The shuffle patterns: words 0 of RA and RB twice, then words 0 and 1 of RA and of RB.
    {0x420, 0x00010203}, {0x424, 0x10111213}, {0x428, 0x00010203}, {0x42C, 0x10111213},
    {0x430, 0x00010203}, {0x434, 0x04050607}, {0x438, 0x10111213}, {0x43C, 0x14151617},
    {kSampleSpuMicrostep, ila(3, kSampleSpuMicrostepR3)},
    {kSampleSpuMicrostep + 4, br(kSampleSpuMicrostep + 4, 0x370)},
    // Index 4: the immediates and the patterns are micro-step words, fm is the
    // first the micro-step hands to the interpreter.
    {0x520, ilhu(40, kSampleSpuInterpFmA >> 16)},
    {0x524, ilhu(41, kSampleSpuInterpFmB >> 16)},
    {0x528, iohl(41, kSampleSpuInterpFmB & 0xFFFF)},
    {0x52C, ilhu(42, kSampleSpuInterpFa >> 16)},
    {0x530, ilhu(43, kSampleSpuInterpInt >> 16)},
    {0x534, iohl(43, kSampleSpuInterpInt & 0xFFFF)},
    {0x538, ila(44, kSampleSpuInterpPatterns)},
    {0x53C, lqd_at(45, 44, 0)},
    {0x540, lqd_at(46, 44, 16)},
    {0x544, fm(50, 40, 41)},
    {0x548, fa(51, 42, 42)},
    {0x54C, mpyh(52, 43, 43)},
    {0x550, cntb(53, 43)},
    {0x554, shufb(54, 50, 51, 45)},   // fm, fa, fm, fa
    {0x558, shufb(55, 52, 53, 45)},   // mpyh, cntb, mpyh, cntb
    {0x55C, shufb(56, 54, 55, 46)},   // fm, fa, mpyh, cntb
    {0x560, ila(57, kSampleSpuInterpResult)},
    {0x564, stqd(56, 57)},
    {0x568, br(0x568, kSampleSpuInterpTranslated)},
    // Return at depth 0.
    {0x580, ila(0, 0x5C0)},
    {0x584, bi(0)},
    {0x5C0, stop(0x3004)},
    // Halt.
    {0x600, heqi(3, 5)},
    {0x604, stop(0x3005)},
    // Stop with no translation.
    {0x680, br(0x680, kSampleSpuUnregStop)},
    {kSampleSpuUnregStop, stop(kSampleSpuUnregStopCode)},
    // Recursion.
    {0x780, ai(4, 4, 1)},
    {0x784, brsl(0, 0x784, kSampleSpuRecurse)},
    {0x788, bi(0)},
    // Mailbox echo: r21 = signal 1, r22 = words echoed, r23 = words left.
    {0x800, rchcnt(20, 3)},
    {0x804, brz(20, 0x804, 0x800)},
    {0x808, rdch(21, 3)},
    {0x80C, il(22, 0)},
    {0x810, ori(23, 4, 0)},
    {0x814, brz(23, 0x814, 0x850)},
    {0x818, rchcnt(20, 29)},
    {0x81C, brz(20, 0x81C, 0x818)},
    {0x820, rdch(24, 29)},
    {0x824, a(24, 24, 21)},
    {0x828, wrch(28, 24)},
    {0x82C, ilhu(25, kSampleSpuEchoPort << 8)},
    {0x830, or_(25, 25, 22)},
    {0x834, wrch(30, 25)},
    {0x838, rchcnt(20, 29)},
    {0x83C, brz(20, 0x83C, 0x838)},
    {0x840, rdch(26, 29)},
    {0x844, ai(22, 22, 1)},
    {0x848, ai(23, 23, -1)},
    {0x84C, brnz(23, 0x84C, 0x818)},
    {0x850, ori(27, 22, 0)},
    {0x854, br(0x854, kSampleSpuRounds)},
    // DMA: GET, tag wait, transform, PUT, tag wait.
    {0x900, ila(40, kSampleSpuDmaBuffer)},
    {0x904, wrch(16, 40)},
    {0x908, wrch(18, 4)},
    {0x90C, il(41, kSampleSpuDmaSize)},
    {0x910, wrch(19, 41)},
    {0x914, il(42, 1)},
    {0x918, wrch(20, 42)},
    {0x91C, il(43, 0x40)},
    {0x920, wrch(21, 43)},
    {0x924, il(44, 2)},
    {0x928, wrch(22, 44)},
    {0x92C, wrch(23, 44)},
    {0x930, rdch(45, 24)},
    {0x934, ori(46, 40, 0)},
    {0x938, il(47, kSampleSpuDmaSize / 16)},
    {0x93C, lqd(48, 46)},
    {0x940, ai(48, 48, 1)},
    {0x944, stqd(48, 46)},
    {0x948, ai(46, 46, 16)},
    {0x94C, ai(47, 47, -1)},
    {0x950, brnz(47, 0x950, 0x93C)},
    {0x954, wrch(16, 40)},
    {0x958, wrch(18, 5)},
    {0x95C, wrch(19, 41)},
    {0x960, wrch(20, 42)},
    {0x964, il(43, 0x20)},
    {0x968, wrch(21, 43)},
    {0x96C, wrch(22, 44)},
    {0x970, wrch(23, 44)},
    {0x974, rdch(45, 24)},
    // The list: element j moves 1 KiB to argument 2 + 0x1000 + 0x400 j; element 1 stalls.
    {0x978, ila(56, kSampleSpuDmaList)},
    {0x97C, il(51, kSampleSpuDmaListOffset)},
    {0x980, a(50, 5, 51)},
    {0x984, il(52, 0x400)},
    {0x988, ilhu(53, 0x8000)},
    {0x98C, iohl(53, 0x400)},
    {0x990, il(54, 0)},
    {0x994, il(55, 4)},
    {0x998, a(57, 56, 54)},
    {0x99C, cwd(60, 57, 0)},
    {0x9A0, lqd(61, 57)},
    {0x9A4, shufb(61, 52, 61, 60)},
    {0x9A8, stqd(61, 57)},
    {0x9AC, cwd(60, 57, 4)},
    {0x9B0, lqd(61, 57)},
    {0x9B4, shufb(61, 50, 61, 60)},
    {0x9B8, stqd(61, 57)},
    {0x9BC, a(50, 50, 52)},
    {0x9C0, ai(54, 54, 8)},
    {0x9C4, ai(55, 55, -1)},
    {0x9C8, brnz(55, 0x9C8, 0x998)},
    {0x9CC, cwd(60, 56, 8)},
    {0x9D0, lqd(61, 56)},
    {0x9D4, shufb(61, 53, 61, 60)},
    {0x9D8, stqd(61, 56)},
    {0x9DC, wrch(16, 40)},
    {0x9E0, il(58, 0)},
    {0x9E4, wrch(17, 58)},
    {0x9E8, wrch(18, 56)},
    {0x9EC, il(59, 32)},
    {0x9F0, wrch(19, 59)},
    {0x9F4, wrch(20, 44)},
    {0x9F8, il(43, 0x24)},
    {0x9FC, wrch(21, 43)},
    {0xA00, rchcnt(62, 25)},
    {0xA04, brz(62, 0xA04, 0xA00)},
    {0xA08, rdch(62, 25)},
    {0xA0C, wrch(26, 44)},
    {0xA10, il(63, 4)},
    {0xA14, wrch(22, 63)},
    {0xA18, wrch(23, 44)},
    {0xA1C, rdch(45, 24)},
    {0xA20, il(27, 0)},
    {0xA24, br(0xA24, kSampleSpuRounds)},
    // Decrementer.
    {0xB00, wrch(7, 4)},
    {0xB04, rdch(27, 8)},
    {0xB08, br(0xB08, kSampleSpuRounds)},
    // Group exit.
    {0xB80, il(27, kSampleSpuGroupExitStatus)},
    {0xB84, wrch(28, 27)},
    {0xB88, stop(kSampleSpuGroupExitStop)},
    // Lock-line rounds on the word at argument 3 (r6), then the thread exit with r27.
    {0xC00, il(28, kSampleSpuAtomicRounds)},
    {0xC04, andi(29, 6, 0x7C)},
    {0xC08, ila(30, kSampleSpuAtomicLine)},
    {0xC0C, wrch(16, 30)},
    {0xC10, wrch(18, 6)},
    {0xC14, il(31, 0xD0)},
    {0xC18, wrch(21, 31)},
    {0xC1C, rdch(31, 27)},
    {0xC20, lqx(32, 30, 29)},
    {0xC24, a(33, 30, 29)},
    {0xC28, rotqby(32, 32, 33)},
    {0xC2C, ai(32, 32, 1)},
    {0xC30, cwx(34, 30, 29)},
    {0xC34, lqx(35, 30, 29)},
    {0xC38, shufb(35, 32, 35, 34)},
    {0xC3C, stqx(35, 30, 29)},
    {0xC40, il(31, 0xB4)},
    {0xC44, wrch(21, 31)},
    {0xC48, rdch(31, 27)},
    {0xC4C, brnz(31, 0xC4C, 0xC0C)},
    {0xC50, ai(28, 28, -1)},
    {0xC54, brnz(28, 0xC54, 0xC0C)},
    {0xC58, wrch(28, 27)},
    {0xC5C, stop(kSampleSpuThreadExit)},
    // The raw SPU's scenario: r20 = signal 1, r21 = the inbound word, r23 = the proxy-loaded quadword.
    {0xD00, rdch(20, 3)},
    {0xD04, rdch(21, 29)},
    {0xD08, ila(22, kSampleSpuRawBlock)},
    {0xD0C, lqd(23, 22)},
    {0xD10, a(24, 21, 20)},
    {0xD14, wrch(30, 24)},
    {0xD18, a(25, 21, 23)},
    {0xD1C, wrch(28, 25)},
    {0xD20, stop(kSampleSpuRawStop)},
};
} // namespace sample_spu_asm

// The section-header table the program's ELF ends with: the null section,
// .text over the segment's bytes and the name table, as a linker writes them.
inline void sample_spu_add_sections(std::vector<uint8_t>& elf, uint32_t text_offset)
{
    static constexpr char kNames[] = "\0.text\0.shstrtab";   // offsets 0, 1, 7
    const uint32_t names_at = static_cast<uint32_t>(elf.size());
    elf.insert(elf.end(), kNames, kNames + sizeof kNames);
    while (elf.size() % 4)
        elf.push_back(0);
    const uint32_t shoff = static_cast<uint32_t>(elf.size());
    constexpr uint32_t kShdr = 40;
    elf.resize(shoff + 3 * kShdr, 0);
    auto field = [&](uint32_t section, uint32_t at, uint32_t v) { elf_put_be32(elf, shoff + section * kShdr + at, v); };
    // .text: PROGBITS, alloc + exec, address 0.
    field(1, 0x00, 1);
    field(1, 0x04, 1);
    field(1, 0x08, 0x6);
    field(1, 0x10, text_offset);
    field(1, 0x14, kSampleSpuImageSize);
    field(1, 0x20, 0x80);
    // .shstrtab: STRTAB.
    field(2, 0x00, 7);
    field(2, 0x04, 3);
    field(2, 0x10, names_at);
    field(2, 0x14, sizeof kNames);
    field(2, 0x20, 1);
    // The ELF header: e_shoff, e_shentsize, e_shnum, e_shstrndx.
    elf_put_be32(elf, 0x20, shoff);
    elf[0x2E] = 0;
    elf[0x2F] = kShdr;
    elf[0x30] = 0;
    elf[0x31] = 3;
    elf[0x32] = 0;
    elf[0x33] = 2;
}

// The program's ELF file: one loadable segment at LS 0 holding the words,
// then the section-header table.
inline std::vector<uint8_t> sample_spu_elf()
{
    elf_image image = elf_spu_image(0);
    elf_segment text;
    text.type = ELF_PT_LOAD;
    text.flags = ELF_PF_R | ELF_PF_X;
    text.vaddr = 0;
    text.bytes.assign(kSampleSpuImageSize, 0);
    text.align = 0x80;
    for (const sample_spu_word& w : sample_spu_asm::kProgram)
        elf_put_be32(text.bytes, w.address, w.value);
    image.segments.push_back(text);
    elf_layout layout;
    std::vector<uint8_t> elf = elf_write(image, &layout);
    sample_spu_add_sections(elf, static_cast<uint32_t>(layout.offset[0]));
    return elf;
}
