#pragma once
// The sample title: our own small stand-in for the supported build. This is
// the description the generator (make_sample_title) writes the game folder
// from: the PARAM.SFO entries and the layout and contents of EBOOT.elf. The
// sample's hand-written translated functions use the same addresses; a
// function or datum added to the sample goes into the tables below.

#include <cstdint>

// PARAM.SFO, text entries in key order.
struct sample_sfo_text {
    const char* key;
    const char* value;
    uint32_t max_len;   // room in the data table
};

inline constexpr sample_sfo_text kSampleSfo[] = {
    {"APP_VER", "01.00", 8},
    {"CATEGORY", "HG", 4},
    {"PS3_SYSTEM_VER", "03.4100", 8},
    {"TITLE", "Tovarin Sample", 128},
    {"TITLE_ID", "NPWZ37012", 16},
    {"VERSION", "01.00", 8},
};

// EBOOT.elf. Text: the code at 0x10000. Data: the entry's function descriptor,
// the TLS template and the process parameters at the start of its file bytes,
// then zero-filled memory up to its memory size (the TOC points into it).
inline constexpr uint32_t kSampleTextBase = 0x00010000;
inline constexpr uint32_t kSampleTextSize = 0x00000600;
inline constexpr uint32_t kSampleDataBase = 0x00020000;
inline constexpr uint32_t kSampleDataFileSize = 0x00000400;
inline constexpr uint32_t kSampleDataMemSize = 0x00010000;

inline constexpr uint32_t kSampleEntryOpd = 0x00020000;    // e_entry
inline constexpr uint32_t kSampleEntryCode = 0x00010200;
inline constexpr uint32_t kSampleToc = 0x00028000;
inline constexpr uint32_t kSampleSquareOpd = 0x00020010;   // called indirectly (bctrl)
inline constexpr uint32_t kSampleSquareCode = 0x00010300;

// The entry's inputs and results (see generated/sample_functions.cpp).
inline constexpr uint32_t kSampleArray = 0x00020200;        // eight words 1..8
inline constexpr uint32_t kSampleArrayCount = 8;
inline constexpr uint32_t kSampleResults = 0x00020300;      // sum, square, counter, marker
inline constexpr uint32_t kSampleResultSum = 36;
inline constexpr uint32_t kSampleResultSquare = 1296;
inline constexpr uint32_t kSampleResultCounter = 1;
inline constexpr uint32_t kSampleResultMarker = 0x600D600D;
// The finish function's console line, the firmware imports it calls and the
// data they work on, and the exit code it ends the process with.
inline constexpr uint32_t kSampleTtyLine = 0x00020340;
inline constexpr const char* kSampleTtyText = "[sample] the guest entry ran; it exits with code 7\n";
inline constexpr uint32_t kSampleTtyWritten = 0x00020380;  // the console write's written-length word
inline constexpr uint32_t kSampleTickSrc = 0x00020390;
inline constexpr uint32_t kSampleTickDst = 0x00020398;
inline constexpr uint32_t kSampleLwmutex = 0x000203C0;     // 24 bytes
inline constexpr uint32_t kSampleLwmutexAttr = 0x000203E0;
inline constexpr int kSampleExitCode = 7;

inline constexpr uint32_t kSampleTlsBase = 0x00020100;
inline constexpr uint32_t kSampleTlsFileSize = 0x00000010;
inline constexpr uint32_t kSampleTlsMemSize = 0x00000080;

inline constexpr uint32_t kSampleProcParam = 0x00020180;
inline constexpr uint32_t kSamplePrimaryPriority = 1001;
inline constexpr uint32_t kSamplePrimaryStackSize = 0x00100000;

// Big-endian words of the image outside the descriptor and the process
// parameters, each inside the file bytes of the text or the data segment.
struct sample_word {
    uint32_t address;
    uint32_t value;
};

// An import stub at `at` whose descriptor slot is at 0x20000 + `slot`.
#define STUB(at, slot)                                                                                      \
    {at + 0x00, 0x39800000},              /* li r12,0 */                                                    \
    {at + 0x04, 0x658C0002},              /* oris r12,r12,2 */                                              \
    {at + 0x08, 0x818C0000u | (slot)},    /* lwz r12,slot(r12) */                                           \
    {at + 0x0C, 0xF8410028},              /* std r2,40(r1) */                                               \
    {at + 0x10, 0x800C0000},              /* lwz r0,0(r12) */                                               \
    {at + 0x14, 0x804C0004},              /* lwz r2,4(r12) */                                               \
    {at + 0x18, 0x7C0903A6},              /* mtctr r0 */                                                    \
    {at + 0x1C, 0x4E800420}               /* bctr */

inline constexpr sample_word kSampleWords[] = {
    // 0x10200 entry: sums the array (bl), squares the sum through a function
    // descriptor (bctrl), counts once with lwarx/stwcx. (bl) and tail-branches
    // to the function that writes the marker and returns 0.
    {0x10200, 0x7C0802A6}, // mflr r0
    {0x10204, 0xF8010010}, // std r0,16(r1)
    {0x10208, 0xF821FF81}, // stdu r1,-128(r1)
    {0x1020C, 0x3C600002}, // lis r3,2
    {0x10210, 0x38630200}, // addi r3,r3,0x200
    {0x10214, 0x38800008}, // li r4,8
    {0x10218, 0x48000069}, // bl 0x10280
    {0x1021C, 0x3D200002}, // lis r9,2
    {0x10220, 0x90690300}, // stw r3,0x300(r9)
    {0x10224, 0x39690010}, // addi r11,r9,0x10
    {0x10228, 0x800B0000}, // lwz r0,0(r11)
    {0x1022C, 0x804B0004}, // lwz r2,4(r11)
    {0x10230, 0x7C0903A6}, // mtctr r0
    {0x10234, 0x4E800421}, // bctrl
    {0x10238, 0x3D200002}, // lis r9,2
    {0x1023C, 0x90690304}, // stw r3,0x304(r9)
    {0x10240, 0x38690308}, // addi r3,r9,0x308
    {0x10244, 0x480000FD}, // bl 0x10340
    {0x10248, 0x38210080}, // addi r1,r1,128
    {0x1024C, 0xE8010010}, // ld r0,16(r1)
    {0x10250, 0x7C0803A6}, // mtlr r0
    {0x10254, 0x4800012C}, // b 0x10380
    // 0x10280 sum_words(r3 = words, r4 = count) -> r3
    {0x10280, 0x7C8903A6}, // mtctr r4
    {0x10284, 0x38A00000}, // li r5,0
    {0x10288, 0x80C30000}, // lwz r6,0(r3)
    {0x1028C, 0x7CA53214}, // add r5,r5,r6
    {0x10290, 0x38630004}, // addi r3,r3,4
    {0x10294, 0x4200FFF4}, // bdnz 0x10288
    {0x10298, 0x7CA32B78}, // mr r3,r5
    {0x1029C, 0x4E800020}, // blr
    // 0x10300 square(r3) -> r3
    {0x10300, 0x7C6319D6}, // mullw r3,r3,r3
    {0x10304, 0x4E800020}, // blr
    // 0x10340 atomic_inc(r3 = word) -> r3 = the new value
    {0x10340, 0x7C801828}, // lwarx r4,0,r3
    {0x10344, 0x38840001}, // addi r4,r4,1
    {0x10348, 0x7C80192D}, // stwcx. r4,0,r3
    {0x1034C, 0x4082FFF4}, // bne 0x10340
    {0x10350, 0x7C832378}, // mr r3,r4
    {0x10354, 0x4E800020}, // blr
    // 0x10380 finish: writes the marker, a console line (sc 403), calls firmware
    // imports through their stubs and ends the process with sys_process_exit(7).
    {0x10380, 0x7C0802A6}, // mflr r0
    {0x10384, 0xF8010010}, // std r0,16(r1)
    {0x10388, 0xF821FF81}, // stdu r1,-128(r1)
    {0x1038C, 0x3D200002}, // lis r9,2
    {0x10390, 0x3D40600D}, // lis r10,0x600D
    {0x10394, 0x614A600D}, // ori r10,r10,0x600D
    {0x10398, 0x9149030C}, // stw r10,0x30C(r9)
    {0x1039C, 0x38600000}, // li r3,0
    {0x103A0, 0x38890340}, // addi r4,r9,0x340
    {0x103A4, 0x38A00033}, // li r5,51
    {0x103A8, 0x38C90380}, // addi r6,r9,0x380
    {0x103AC, 0x39600193}, // li r11,403
    {0x103B0, 0x44000002}, // sc
    {0x103B4, 0x38690398}, // addi r3,r9,0x398
    {0x103B8, 0x38890390}, // addi r4,r9,0x390
    {0x103BC, 0x38A00001}, // li r5,1
    {0x103C0, 0x48000161}, // bl 0x10520 (cellRtcTickAddWeeks)
    {0x103C4, 0x3D200002}, // lis r9,2
    {0x103C8, 0x386903C0}, // addi r3,r9,0x3C0
    {0x103CC, 0x388903E0}, // addi r4,r9,0x3E0
    {0x103D0, 0x48000171}, // bl 0x10540 (sys_lwmutex_create)
    {0x103D4, 0x3D200002}, // lis r9,2
    {0x103D8, 0x386903C0}, // addi r3,r9,0x3C0
    {0x103DC, 0x38800000}, // li r4,0
    {0x103E0, 0x48000181}, // bl 0x10560 (sys_lwmutex_lock)
    {0x103E4, 0x3D200002}, // lis r9,2
    {0x103E8, 0x386903C0}, // addi r3,r9,0x3C0
    {0x103EC, 0x48000195}, // bl 0x10580 (sys_lwmutex_unlock)
    {0x103F0, 0x38600007}, // li r3,7
    {0x103F4, 0x4800010D}, // bl 0x10500 (sys_process_exit)
    {0x103F8, 0x38210080}, // addi r1,r1,128
    {0x103FC, 0xE8010010}, // ld r0,16(r1)
    {0x10400, 0x7C0803A6}, // mtlr r0
    {0x10404, 0x38600000}, // li r3,0
    {0x10408, 0x4E800020}, // blr
    // 0x10500.. import stubs, one per firmware function: each loads the
    // import's descriptor from its slot (filled by the system's loader, zero
    // in the file) and branches to it, saving the TOC at 40(r1).
    STUB(0x10500, 0x3A0), // sys_process_exit
    STUB(0x10520, 0x3A4), // cellRtcTickAddWeeks
    STUB(0x10540, 0x3A8), // sys_lwmutex_create
    STUB(0x10560, 0x3AC), // sys_lwmutex_lock
    STUB(0x10580, 0x3B0), // sys_lwmutex_unlock
    // The square function's descriptor (code, TOC).
    {kSampleSquareOpd + 0x0, kSampleSquareCode},
    {kSampleSquareOpd + 0x4, kSampleToc},
    // TLS template: initial values of the first thread-local words.
    {kSampleTlsBase + 0x0, 0x544C5330},
    {kSampleTlsBase + 0x4, 0x00000001},
    {kSampleTlsBase + 0x8, 0x00000002},
    {kSampleTlsBase + 0xC, 0x00000003},
    // Source tick of cellRtcTickAddWeeks, and the lightweight mutex's attributes
    // (priority protocol, not recursive, name "sample").
    {kSampleTickSrc + 0x0, 0x00E1A5B2}, {kSampleTickSrc + 0x4, 0x6C7D8000},
    {kSampleLwmutexAttr + 0x0, 0x00000002}, {kSampleLwmutexAttr + 0x4, 0x00000020},
    {kSampleLwmutexAttr + 0x8, 0x73616D70}, {kSampleLwmutexAttr + 0xC, 0x6C650000},
    // The array the entry sums.
    {kSampleArray + 0x00, 1}, {kSampleArray + 0x04, 2}, {kSampleArray + 0x08, 3}, {kSampleArray + 0x0C, 4},
    {kSampleArray + 0x10, 5}, {kSampleArray + 0x14, 6}, {kSampleArray + 0x18, 7}, {kSampleArray + 0x1C, 8},
};
#undef STUB
