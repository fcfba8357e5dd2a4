#pragma once
// The sample title's SPU program: hand-assembled SPU words, the ELF file the
// generator writes into the game folder (USRDIR/spu, beside the data folder
// the files scene lists), and the local-store layout its
// hand-written translation (generated/spujob_*.cpp) follows. r3 picks the
// scenario through the table at LS 0x80; each scenario's end is listed below.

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
} // namespace sample_spu_asm

// Scenarios (r3) and how each ends.
enum sample_spu_scenario : uint32_t {
    SAMPLE_SPU_CALL_LEAF = 0,     // r3 = r4 + r5 in a leaf called with brsl; stop 0x3000
    SAMPLE_SPU_LOOP = 1,          // two blocks through the trampoline, r7 rounds: r6 += r4; stop 0x3001
    SAMPLE_SPU_LS_WRAP = 2,       // r4 stored at 0x3FFFC (lands at 0x3FFF0), r5 = quadword at 0x40010 (0x10); stop 0x3002
    SAMPLE_SPU_JUMP_TABLE = 3,    // bi through the LS table at 0x400 by r4: r3 = 100 + r4, index 3 untranslated; stop 0x3003
    SAMPLE_SPU_RETURN_DEPTH0 = 4, // bi r0 at call depth 0 to 0x5C0; stop 0x3004
    SAMPLE_SPU_HALT = 5,          // heqi r3, 5 halts
    SAMPLE_SPU_UNREG_STOP = 6,    // br to 0x700, a stop 0x102 with no translation: stop code 0x102, halted
    SAMPLE_SPU_RECURSION = 7,     // a function that calls itself until the depth guard halts the SPU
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
inline constexpr uint32_t kSampleSpuUnregStop = 0x700;
inline constexpr uint32_t kSampleSpuUnregStopCode = 0x102;
inline constexpr uint32_t kSampleSpuRecurse = 0x780;
inline constexpr uint32_t kSampleSpuStopBase = 0x3000;   // + scenario
// The program's image size in the local store (one segment from LS 0) and
// where the generator writes its ELF.
inline constexpr uint32_t kSampleSpuImageSize = 0x800;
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
    {0x400, 0x340}, {0x404, 0x350}, {0x408, 0x360}, {0x40C, kSampleSpuMicrostep},
    {kSampleSpuMicrostep, ila(3, kSampleSpuMicrostepR3)},
    {kSampleSpuMicrostep + 4, br(kSampleSpuMicrostep + 4, 0x370)},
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
};
} // namespace sample_spu_asm

// The program's ELF file: one loadable segment at LS 0 holding the words.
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
    return elf_write(image);
}
