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
inline constexpr uint32_t kSampleTextSize = 0x00000C00;
inline constexpr uint32_t kSampleDataBase = 0x00020000;
inline constexpr uint32_t kSampleDataFileSize = 0x00000900;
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

// The threads scene (0x10600..), which the finish function calls before it
// exits: guest threads created by system call, counting under a kernel mutex,
// handing work over through a condition, events from a port and a kernel timer,
// a semaphore and an event flag gating the main thread, the joins, and four
// console lines built by a small decimal formatter.
inline constexpr uint32_t kSampleThreadsScene = 0x00010600;
inline constexpr uint32_t kSampleThreadsPrint = 0x000108C0;     // print_line(r3 = line)
inline constexpr uint32_t kSampleThreadsWorker = 0x00010980;    // thread entries
inline constexpr uint32_t kSampleThreadsConsumer = 0x00010A00;
inline constexpr uint32_t kSampleThreadsProducer = 0x00010A80;
// Results and shared words.
inline constexpr uint32_t kSampleThreadsCounter = 0x00020400;       // the workers' shared counter
inline constexpr uint32_t kSampleThreadsWork = 0x00020404;          // set by the producer
inline constexpr uint32_t kSampleThreadsResult = 0x00020408;        // the consumer's work * 2
inline constexpr uint32_t kSampleThreadsPortData = 0x0002040C;      // data1 of the port's event
inline constexpr uint32_t kSampleThreadsTimerData = 0x00020410;     // data1 of the timer's event
inline constexpr uint32_t kSampleThreadsEventsSeen = 0x00020414;    // 1 port, 2 timer
inline constexpr uint32_t kSampleThreadsFlagPattern = 0x00020418;   // u64: the flag when the wait ended
inline constexpr uint32_t kSampleThreadsJoined = 0x00020420;        // joined with the expected status
inline constexpr uint32_t kSampleThreadsCounterAtGate = 0x00020424; // the counter right after the flag wait
inline constexpr uint32_t kSampleThreadsJoinStatus = 0x00020428;    // u64: the last join's exit status
inline constexpr uint32_t kSampleThreadsTtyWritten = 0x00020430;
inline constexpr uint32_t kSampleThreadsConsumerReady = 0x00020434; // set by the consumer under the mutex
inline constexpr uint32_t kSampleThreadsCondWaits = 0x00020438;     // the consumer's condition waits
// Kernel object ids, the thread ids (six u64) and the received event record.
inline constexpr uint32_t kSampleThreadsMutexId = 0x00020440;
inline constexpr uint32_t kSampleThreadsCondId = 0x00020444;
inline constexpr uint32_t kSampleThreadsQueueId = 0x00020448;
inline constexpr uint32_t kSampleThreadsPortId = 0x0002044C;
inline constexpr uint32_t kSampleThreadsSemId = 0x00020450;
inline constexpr uint32_t kSampleThreadsFlagId = 0x00020454;
inline constexpr uint32_t kSampleThreadsTimerId = 0x00020458;
inline constexpr uint32_t kSampleThreadsTids = 0x00020460;
inline constexpr uint32_t kSampleThreadsEvent = 0x00020490;
// Attributes: mutex (protocol, recursive word, name at 32), condition (name at
// 16), event queue (protocol, type, name at 8), semaphore (protocol, name at 24),
// event flag (protocol, type, name at 8).
inline constexpr uint32_t kSampleThreadsMutexAttr = 0x000204C0;
inline constexpr uint32_t kSampleThreadsCondAttr = 0x000204F0;
inline constexpr uint32_t kSampleThreadsQueueAttr = 0x00020510;
inline constexpr uint32_t kSampleThreadsSemAttr = 0x00020520;
inline constexpr uint32_t kSampleThreadsFlagAttr = 0x00020540;
// The thread entries' descriptors, and one spec per thread {entry descriptor,
// argument, name, expected exit status}: four workers, the consumer, the producer.
inline constexpr uint32_t kSampleThreadsWorkerOpd = 0x00020560;
inline constexpr uint32_t kSampleThreadsConsumerOpd = 0x00020568;
inline constexpr uint32_t kSampleThreadsProducerOpd = 0x00020570;
inline constexpr uint32_t kSampleThreadsSpecs = 0x00020580;
inline constexpr uint32_t kSampleThreadsNames = 0x000205E0;        // three names, 16 bytes each
// The console lines: parts of {text, length, value address or 0}, a part of
// length 0 ending each line; the texts; the buffer a line is built in.
inline constexpr uint32_t kSampleThreadsLine1 = 0x00020620;
inline constexpr uint32_t kSampleThreadsLine2 = 0x00020640;
inline constexpr uint32_t kSampleThreadsLine3 = 0x00020670;
inline constexpr uint32_t kSampleThreadsLine4 = 0x000206A0;
inline constexpr uint32_t kSampleThreadsTextBase = 0x00020700;
inline constexpr uint32_t kSampleThreadsLineBuf = 0x00020800;      // 128 bytes
// What the scene works with and should find.
inline constexpr uint32_t kSampleThreadsCount = 6;
inline constexpr uint32_t kSampleThreadsWorkers = 4;
inline constexpr uint32_t kSampleThreadsIncrements = 1000;         // per worker
inline constexpr uint32_t kSampleThreadsWorkIn = 21;
inline constexpr uint32_t kSampleThreadsWorkOut = 42;
inline constexpr uint32_t kSampleThreadsPortName = 0x504F5254;     // "PORT": the port's events' source
inline constexpr uint32_t kSampleThreadsPortValue = 1234;
inline constexpr uint32_t kSampleThreadsTimerSource = 0x54494D45;  // "TIME"
inline constexpr uint32_t kSampleThreadsTimerValue = 5678;
inline constexpr uint32_t kSampleThreadsTimerPeriod = 10000;       // microseconds

// Text placed into the data segment's file bytes (no terminating zero is
// written; the zero-filled bytes after a name end it).
struct sample_text {
    uint32_t address;
    const char* text;
};

constexpr uint32_t sample_strlen(const char* s)
{
    uint32_t n = 0;
    while (s[n])
        ++n;
    return n;
}

constexpr uint32_t sample_text_end(const sample_text& t)
{
    return t.address + sample_strlen(t.text);
}

// The pieces of the console lines, one after the other.
inline constexpr sample_text kSampleThreadsCounterHead = {kSampleThreadsTextBase, "[sample] threads: counter "};
inline constexpr sample_text kSampleThreadsCounterTail = {sample_text_end(kSampleThreadsCounterHead),
                                                          " (4 threads x 1000)\n"};
inline constexpr sample_text kSampleThreadsWorkHead = {sample_text_end(kSampleThreadsCounterTail),
                                                       "[sample] threads: work "};
inline constexpr sample_text kSampleThreadsWorkArrow = {sample_text_end(kSampleThreadsWorkHead), " -> "};
inline constexpr sample_text kSampleThreadsWorkTail = {sample_text_end(kSampleThreadsWorkArrow),
                                                       " through the condition\n"};
inline constexpr sample_text kSampleThreadsEventsHead = {sample_text_end(kSampleThreadsWorkTail),
                                                         "[sample] threads: events from the port (data "};
inline constexpr sample_text kSampleThreadsEventsMid = {sample_text_end(kSampleThreadsEventsHead),
                                                        ") and the timer (data "};
inline constexpr sample_text kSampleThreadsEventsTail = {sample_text_end(kSampleThreadsEventsMid), ")\n"};
inline constexpr sample_text kSampleThreadsJoinHead = {sample_text_end(kSampleThreadsEventsTail),
                                                       "[sample] threads: all "};
inline constexpr sample_text kSampleThreadsJoinTail = {sample_text_end(kSampleThreadsJoinHead), " joined\n"};
// The blocks of the scene's data do not overlap and lie in the file bytes.
static_assert(kSampleThreadsSpecs + 16 * kSampleThreadsCount <= kSampleThreadsNames);
static_assert(kSampleThreadsLine1 + 12 * 2 + 8 <= kSampleThreadsLine2);
static_assert(kSampleThreadsLine2 + 12 * 3 + 8 <= kSampleThreadsLine3);
static_assert(kSampleThreadsLine3 + 12 * 3 + 8 <= kSampleThreadsLine4);
static_assert(kSampleThreadsLine4 + 12 * 2 + 8 <= kSampleThreadsTextBase);
static_assert(sample_text_end(kSampleThreadsJoinTail) <= kSampleThreadsLineBuf);
static_assert(kSampleThreadsLineBuf + 128 <= kSampleDataBase + kSampleDataFileSize);

inline constexpr sample_text kSampleThreadsTexts[] = {
    kSampleThreadsCounterHead, kSampleThreadsCounterTail, kSampleThreadsWorkHead, kSampleThreadsWorkArrow,
    kSampleThreadsWorkTail, kSampleThreadsEventsHead, kSampleThreadsEventsMid, kSampleThreadsEventsTail,
    kSampleThreadsJoinHead, kSampleThreadsJoinTail,
    // Thread names.
    {kSampleThreadsNames + 0x00, "worker"}, {kSampleThreadsNames + 0x10, "consumer"},
    {kSampleThreadsNames + 0x20, "producer"},
    // Object names in the attributes.
    {kSampleThreadsMutexAttr + 32, "smplmtx"}, {kSampleThreadsCondAttr + 16, "smplcnd"},
    {kSampleThreadsQueueAttr + 8, "smplque"}, {kSampleThreadsSemAttr + 24, "smplsem"},
    {kSampleThreadsFlagAttr + 8, "smplflg"},
};

// Big-endian words of the image outside the descriptor and the process
// parameters, each inside the file bytes of the text or the data segment.
struct sample_word {
    uint32_t address;
    uint32_t value;
};

// ---------------------------------------------------------------------------
// Instruction encoders for the words below (operands in assembler order;
// branches take their own address and the target).

constexpr uint32_t ppc_d_form(uint32_t op, uint32_t rt, uint32_t ra, int32_t d)
{
    return op << 26 | rt << 21 | ra << 16 | (static_cast<uint32_t>(d) & 0xFFFF);
}
constexpr uint32_t ppc_x_form(uint32_t rt, uint32_t ra, uint32_t rb, uint32_t xo)
{
    return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1;
}
constexpr uint32_t ppc_li(uint32_t rt, int32_t si) { return ppc_d_form(14, rt, 0, si); }
constexpr uint32_t ppc_lis(uint32_t rt, int32_t si) { return ppc_d_form(15, rt, 0, si); }
constexpr uint32_t ppc_addi(uint32_t rt, uint32_t ra, int32_t si) { return ppc_d_form(14, rt, ra, si); }
constexpr uint32_t ppc_ori(uint32_t ra, uint32_t rs, uint32_t ui)
{
    return 24u << 26 | rs << 21 | ra << 16 | (ui & 0xFFFF);
}
constexpr uint32_t ppc_mulli(uint32_t rt, uint32_t ra, int32_t si) { return ppc_d_form(7, rt, ra, si); }
constexpr uint32_t ppc_cmpwi(uint32_t ra, int32_t si) { return ppc_d_form(11, 0, ra, si); }   // into CR0
constexpr uint32_t ppc_lwz(uint32_t rt, int32_t d, uint32_t ra) { return ppc_d_form(32, rt, ra, d); }
constexpr uint32_t ppc_lbz(uint32_t rt, int32_t d, uint32_t ra) { return ppc_d_form(34, rt, ra, d); }
constexpr uint32_t ppc_stw(uint32_t rs, int32_t d, uint32_t ra) { return ppc_d_form(36, rs, ra, d); }
constexpr uint32_t ppc_stb(uint32_t rs, int32_t d, uint32_t ra) { return ppc_d_form(38, rs, ra, d); }
constexpr uint32_t ppc_stbu(uint32_t rs, int32_t d, uint32_t ra) { return ppc_d_form(39, rs, ra, d); }
// DS form: the displacement is a multiple of 4.
constexpr uint32_t ppc_ld(uint32_t rt, int32_t ds, uint32_t ra) { return ppc_d_form(58, rt, ra, ds & ~3); }
constexpr uint32_t ppc_std(uint32_t rs, int32_t ds, uint32_t ra) { return ppc_d_form(62, rs, ra, ds & ~3); }
constexpr uint32_t ppc_stdu(uint32_t rs, int32_t ds, uint32_t ra) { return ppc_d_form(62, rs, ra, ds & ~3) | 1; }
constexpr uint32_t ppc_mr(uint32_t ra, uint32_t rs) { return ppc_x_form(rs, ra, rs, 444); }
constexpr uint32_t ppc_add(uint32_t rt, uint32_t ra, uint32_t rb) { return ppc_x_form(rt, ra, rb, 266); }
constexpr uint32_t ppc_subf(uint32_t rt, uint32_t ra, uint32_t rb) { return ppc_x_form(rt, ra, rb, 40); }   // rb - ra
constexpr uint32_t ppc_mullw(uint32_t rt, uint32_t ra, uint32_t rb) { return ppc_x_form(rt, ra, rb, 235); }
constexpr uint32_t ppc_divwu(uint32_t rt, uint32_t ra, uint32_t rb) { return ppc_x_form(rt, ra, rb, 459); }
constexpr uint32_t ppc_cmplw(uint32_t ra, uint32_t rb) { return ppc_x_form(0, ra, rb, 32); }   // into CR0
constexpr uint32_t ppc_lwarx(uint32_t rt, uint32_t ra, uint32_t rb) { return ppc_x_form(rt, ra, rb, 20); }
constexpr uint32_t ppc_stwcx(uint32_t rs, uint32_t ra, uint32_t rb) { return ppc_x_form(rs, ra, rb, 150) | 1; }
constexpr uint32_t ppc_mfspr(uint32_t rt, uint32_t spr) { return ppc_x_form(rt, spr & 31, spr >> 5, 339); }
constexpr uint32_t ppc_mtspr(uint32_t spr, uint32_t rs) { return ppc_x_form(rs, spr & 31, spr >> 5, 467); }
constexpr uint32_t ppc_mflr(uint32_t rt) { return ppc_mfspr(rt, 8); }
constexpr uint32_t ppc_mtlr(uint32_t rs) { return ppc_mtspr(8, rs); }
constexpr uint32_t ppc_mtctr(uint32_t rs) { return ppc_mtspr(9, rs); }
constexpr uint32_t ppc_b(uint32_t from, uint32_t to) { return 18u << 26 | ((to - from) & 0x03FFFFFC); }
constexpr uint32_t ppc_bl(uint32_t from, uint32_t to) { return ppc_b(from, to) | 1; }
constexpr uint32_t ppc_bc(uint32_t bo, uint32_t bi, uint32_t from, uint32_t to)
{
    return 16u << 26 | bo << 21 | bi << 16 | ((to - from) & 0xFFFC);
}
constexpr uint32_t ppc_beq(uint32_t from, uint32_t to) { return ppc_bc(12, 2, from, to); }   // CR0.EQ set
constexpr uint32_t ppc_bne(uint32_t from, uint32_t to) { return ppc_bc(4, 2, from, to); }    // CR0.EQ clear
constexpr uint32_t ppc_bdnz(uint32_t from, uint32_t to) { return ppc_bc(16, 0, from, to); }  // --ctr != 0
constexpr uint32_t ppc_sc() { return 0x44000002; }
constexpr uint32_t ppc_blr() { return 0x4E800020; }
constexpr uint32_t ppc_bctrl() { return 0x4E800421; }
// The displacement of a data address from r31 = 0x20000 (lis r31,2).
constexpr int32_t sample_d(uint32_t ea) { return static_cast<int32_t>(ea - kSampleDataBase); }

// The encoders against words of the entry and its callees.
static_assert(ppc_mflr(0) == 0x7C0802A6 && ppc_mtlr(0) == 0x7C0803A6 && ppc_mtctr(0) == 0x7C0903A6);
static_assert(ppc_std(0, 16, 1) == 0xF8010010 && ppc_stdu(1, -128, 1) == 0xF821FF81 && ppc_ld(0, 16, 1) == 0xE8010010);
static_assert(ppc_lis(3, 2) == 0x3C600002 && ppc_addi(3, 3, 0x200) == 0x38630200 && ppc_li(4, 8) == 0x38800008);
static_assert(ppc_stw(3, 0x300, 9) == 0x90690300 && ppc_lwz(2, 4, 11) == 0x804B0004);
static_assert(ppc_ori(10, 10, 0x600D) == 0x614A600D && ppc_lis(10, 0x600D) == 0x3D40600D);
static_assert(ppc_add(5, 5, 6) == 0x7CA53214 && ppc_mullw(3, 3, 3) == 0x7C6319D6 && ppc_mr(3, 5) == 0x7CA32B78);
static_assert(ppc_lwarx(4, 0, 3) == 0x7C801828 && ppc_stwcx(4, 0, 3) == 0x7C80192D);
static_assert(ppc_bl(0x10218, 0x10280) == 0x48000069 && ppc_bl(0x10244, 0x10340) == 0x480000FD);
static_assert(ppc_b(0x10254, 0x10380) == 0x4800012C);
static_assert(ppc_bne(0x1034C, 0x10340) == 0x4082FFF4 && ppc_bdnz(0x10294, 0x10288) == 0x4200FFF4);
static_assert(ppc_sc() == 0x44000002 && ppc_blr() == 0x4E800020 && ppc_bctrl() == 0x4E800421);
// And against the architecture's encodings of the ones the entry does not use.
static_assert(ppc_cmpwi(3, 0) == 0x2C030000 && ppc_cmplw(4, 9) == 0x7C044840);
static_assert(ppc_beq(0x100, 0x108) == 0x41820008 && ppc_bne(0x108, 0x100) == 0x4082FFF8);
static_assert(ppc_divwu(3, 4, 5) == 0x7C642B96 && ppc_mulli(3, 4, 10) == 0x1C64000A && ppc_subf(3, 4, 5) == 0x7C642850);
static_assert(ppc_lbz(7, 0, 5) == 0x88E50000 && ppc_stb(7, 0, 4) == 0x98E40000 && ppc_stbu(10, -1, 8) == 0x9D48FFFF);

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

// Thread spec `i` of the threads scene: entry descriptor, argument, name,
// expected exit status.
#define SPEC(i, opd, arg, name, status)                                                                     \
    {kSampleThreadsSpecs + 16 * (i) + 0x0, opd}, {kSampleThreadsSpecs + 16 * (i) + 0x4, arg},              \
    {kSampleThreadsSpecs + 16 * (i) + 0x8, name}, {kSampleThreadsSpecs + 16 * (i) + 0xC, status}

// Part `i` of a console line: text, its length, the address of the value that
// follows it (0: none); a part of length 0 ends the line.
#define PART(line, i, t, value)                                                                             \
    {(line) + 12 * (i) + 0x0, (t).address}, {(line) + 12 * (i) + 0x4, sample_strlen((t).text)},          \
    {(line) + 12 * (i) + 0x8, value}
#define LINE_END(line, i) {(line) + 12 * (i) + 0x0, 0}, {(line) + 12 * (i) + 0x4, 0}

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
    // imports through their stubs, runs the threads scene (bl) and ends the
    // process with sys_process_exit(7).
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
    {0x103F0, ppc_bl(0x103F0, kSampleThreadsScene)},
    {0x103F4, ppc_li(3, 7)},
    {0x103F8, ppc_bl(0x103F8, 0x10500)}, // sys_process_exit
    {0x103FC, ppc_addi(1, 1, 128)},
    {0x10400, ppc_ld(0, 16, 1)},
    {0x10404, ppc_mtlr(0)},
    {0x10408, ppc_li(3, 0)},
    {0x1040C, ppc_blr()},
    // 0x10500.. import stubs, one per firmware function: each loads the
    // import's descriptor from its slot (filled by the system's loader, zero
    // in the file) and branches to it, saving the TOC at 40(r1).
    STUB(0x10500, 0x3A0), // sys_process_exit
    STUB(0x10520, 0x3A4), // cellRtcTickAddWeeks
    STUB(0x10540, 0x3A8), // sys_lwmutex_create
    STUB(0x10560, 0x3AC), // sys_lwmutex_lock
    STUB(0x10580, 0x3B0), // sys_lwmutex_unlock
    // 0x10600 threads scene: creates a mutex with a condition, an event queue with
    // a port and a timer connected to it, a semaphore and an event flag; runs four
    // counting workers, a consumer and a producer; waits on the flag (AND of the
    // workers' bits), the semaphore, the port's event and then, with the timer
    // started, the timer's; joins the six threads, checks their exit statuses and
    // writes four console lines (print_line).
    {0x10600, ppc_mflr(0)},
    {0x10604, ppc_std(0, 16, 1)},
    {0x10608, ppc_stdu(1, -128, 1)},
    {0x1060C, ppc_std(28, 96, 1)},
    {0x10610, ppc_std(29, 104, 1)},
    {0x10614, ppc_std(30, 112, 1)},
    {0x10618, ppc_std(31, 120, 1)},
    {0x1061C, ppc_lis(31, 2)},
    // sys_mutex_create, then sys_cond_create bound to it
    {0x10620, ppc_addi(3, 31, sample_d(kSampleThreadsMutexId))},
    {0x10624, ppc_addi(4, 31, sample_d(kSampleThreadsMutexAttr))},
    {0x10628, ppc_li(11, 100)},
    {0x1062C, ppc_sc()},
    {0x10630, ppc_addi(3, 31, sample_d(kSampleThreadsCondId))},
    {0x10634, ppc_lwz(4, sample_d(kSampleThreadsMutexId), 31)},
    {0x10638, ppc_addi(5, 31, sample_d(kSampleThreadsCondAttr))},
    {0x1063C, ppc_li(11, 105)},
    {0x10640, ppc_sc()},
    // sys_event_queue_create (size 8), a named local port connected to it
    {0x10644, ppc_addi(3, 31, sample_d(kSampleThreadsQueueId))},
    {0x10648, ppc_addi(4, 31, sample_d(kSampleThreadsQueueAttr))},
    {0x1064C, ppc_li(5, 0)},
    {0x10650, ppc_li(6, 8)},
    {0x10654, ppc_li(11, 128)},
    {0x10658, ppc_sc()},
    {0x1065C, ppc_addi(3, 31, sample_d(kSampleThreadsPortId))},
    {0x10660, ppc_li(4, 1)},
    {0x10664, ppc_lis(5, kSampleThreadsPortName >> 16)},
    {0x10668, ppc_ori(5, 5, kSampleThreadsPortName & 0xFFFF)},
    {0x1066C, ppc_li(11, 134)},
    {0x10670, ppc_sc()},
    {0x10674, ppc_lwz(3, sample_d(kSampleThreadsPortId), 31)},
    {0x10678, ppc_lwz(4, sample_d(kSampleThreadsQueueId), 31)},
    {0x1067C, ppc_li(11, 136)},
    {0x10680, ppc_sc()},
    // sys_semaphore_create (0 of 1), sys_event_flag_create (pattern 0)
    {0x10684, ppc_addi(3, 31, sample_d(kSampleThreadsSemId))},
    {0x10688, ppc_addi(4, 31, sample_d(kSampleThreadsSemAttr))},
    {0x1068C, ppc_li(5, 0)},
    {0x10690, ppc_li(6, 1)},
    {0x10694, ppc_li(11, 90)},
    {0x10698, ppc_sc()},
    {0x1069C, ppc_addi(3, 31, sample_d(kSampleThreadsFlagId))},
    {0x106A0, ppc_addi(4, 31, sample_d(kSampleThreadsFlagAttr))},
    {0x106A4, ppc_li(5, 0)},
    {0x106A8, ppc_li(11, 82)},
    {0x106AC, ppc_sc()},
    // sys_timer_create, connected to the queue with its own source and data
    {0x106B0, ppc_addi(3, 31, sample_d(kSampleThreadsTimerId))},
    {0x106B4, ppc_li(11, 70)},
    {0x106B8, ppc_sc()},
    {0x106BC, ppc_lwz(3, sample_d(kSampleThreadsTimerId), 31)},
    {0x106C0, ppc_lwz(4, sample_d(kSampleThreadsQueueId), 31)},
    {0x106C4, ppc_lis(5, kSampleThreadsTimerSource >> 16)},
    {0x106C8, ppc_ori(5, 5, kSampleThreadsTimerSource & 0xFFFF)},
    {0x106CC, ppc_li(6, kSampleThreadsTimerValue)},
    {0x106D0, ppc_li(7, 0)},
    {0x106D4, ppc_li(11, 75)},
    {0x106D8, ppc_sc()},
    // sys_ppu_thread_create for each spec {entry OPD, argument, name, status}:
    // priority 1000, 64 KiB stack, joinable; the ids go to the tid table
    {0x106DC, ppc_addi(29, 31, sample_d(kSampleThreadsSpecs))},
    {0x106E0, ppc_addi(28, 31, sample_d(kSampleThreadsTids))},
    {0x106E4, ppc_li(30, kSampleThreadsCount)},
    {0x106E8, ppc_mr(3, 28)},
    {0x106EC, ppc_lwz(4, 0, 29)},
    {0x106F0, ppc_lwz(5, 4, 29)},
    {0x106F4, ppc_li(6, 1000)},
    {0x106F8, ppc_lis(7, 1)},
    {0x106FC, ppc_li(8, 1)},
    {0x10700, ppc_lwz(9, 8, 29)},
    {0x10704, ppc_li(11, 41)},
    {0x10708, ppc_sc()},
    {0x1070C, ppc_addi(29, 29, 16)},
    {0x10710, ppc_addi(28, 28, 8)},
    {0x10714, ppc_addi(30, 30, -1)},
    {0x10718, ppc_cmpwi(30, 0)},
    {0x1071C, ppc_bne(0x1071C, 0x106E8)},
    // sys_event_flag_wait for all four worker bits (AND, clear), then the counter
    {0x10720, ppc_lwz(3, sample_d(kSampleThreadsFlagId), 31)},
    {0x10724, ppc_li(4, (1 << kSampleThreadsWorkers) - 1)},
    {0x10728, ppc_li(5, 17)},
    {0x1072C, ppc_addi(6, 31, sample_d(kSampleThreadsFlagPattern))},
    {0x10730, ppc_li(7, 0)},
    {0x10734, ppc_li(11, 85)},
    {0x10738, ppc_sc()},
    {0x1073C, ppc_lwz(9, sample_d(kSampleThreadsCounter), 31)},
    {0x10740, ppc_stw(9, sample_d(kSampleThreadsCounterAtGate), 31)},
    // sys_semaphore_wait: the consumer posts once it has its result
    {0x10744, ppc_lwz(3, sample_d(kSampleThreadsSemId), 31)},
    {0x10748, ppc_li(4, 0)},
    {0x1074C, ppc_li(11, 92)},
    {0x10750, ppc_sc()},
    // sys_event_queue_receive (1 s each, 8 at most) until the port's event came (bit 1):
    // the producer sends it after the hand-over; r4 = source, r5 = data1
    {0x10754, ppc_li(30, 0)},
    {0x10758, ppc_li(29, 8)},
    {0x1075C, ppc_lwz(3, sample_d(kSampleThreadsQueueId), 31)},
    {0x10760, ppc_addi(4, 31, sample_d(kSampleThreadsEvent))},
    {0x10764, ppc_lis(5, 15)},
    {0x10768, ppc_ori(5, 5, 16960)},
    {0x1076C, ppc_li(11, 130)},
    {0x10770, ppc_sc()},
    {0x10774, ppc_lis(9, kSampleThreadsPortName >> 16)},
    {0x10778, ppc_ori(9, 9, kSampleThreadsPortName & 0xFFFF)},
    {0x1077C, ppc_cmplw(4, 9)},
    {0x10780, ppc_beq(0x10780, 0x10794)},
    {0x10784, ppc_addi(29, 29, -1)},
    {0x10788, ppc_cmpwi(29, 0)},
    {0x1078C, ppc_bne(0x1078C, 0x1075C)},
    {0x10790, ppc_b(0x10790, 0x1079C)},
    {0x10794, ppc_stw(5, sample_d(kSampleThreadsPortData), 31)},
    {0x10798, ppc_ori(30, 30, 1)},
    // then sys_timer_start with a 10 ms period and the same for the timer's event (bit 2)
    {0x1079C, ppc_lwz(3, sample_d(kSampleThreadsTimerId), 31)},
    {0x107A0, ppc_li(4, 0)},
    {0x107A4, ppc_li(5, kSampleThreadsTimerPeriod)},
    {0x107A8, ppc_li(11, 73)},
    {0x107AC, ppc_sc()},
    {0x107B0, ppc_li(29, 8)},
    {0x107B4, ppc_lwz(3, sample_d(kSampleThreadsQueueId), 31)},
    {0x107B8, ppc_addi(4, 31, sample_d(kSampleThreadsEvent))},
    {0x107BC, ppc_lis(5, 15)},
    {0x107C0, ppc_ori(5, 5, 16960)},
    {0x107C4, ppc_li(11, 130)},
    {0x107C8, ppc_sc()},
    {0x107CC, ppc_lis(9, kSampleThreadsTimerSource >> 16)},
    {0x107D0, ppc_ori(9, 9, kSampleThreadsTimerSource & 0xFFFF)},
    {0x107D4, ppc_cmplw(4, 9)},
    {0x107D8, ppc_beq(0x107D8, 0x107EC)},
    {0x107DC, ppc_addi(29, 29, -1)},
    {0x107E0, ppc_cmpwi(29, 0)},
    {0x107E4, ppc_bne(0x107E4, 0x107B4)},
    {0x107E8, ppc_b(0x107E8, 0x107F4)},
    {0x107EC, ppc_stw(5, sample_d(kSampleThreadsTimerData), 31)},
    {0x107F0, ppc_ori(30, 30, 2)},
    {0x107F4, ppc_stw(30, sample_d(kSampleThreadsEventsSeen), 31)},
    // sys_timer_stop, sys_timer_destroy
    {0x107F8, ppc_lwz(3, sample_d(kSampleThreadsTimerId), 31)},
    {0x107FC, ppc_li(11, 74)},
    {0x10800, ppc_sc()},
    {0x10804, ppc_lwz(3, sample_d(kSampleThreadsTimerId), 31)},
    {0x10808, ppc_li(11, 71)},
    {0x1080C, ppc_sc()},
    // sys_ppu_thread_join each thread; count those that ended with their status
    {0x10810, ppc_addi(29, 31, sample_d(kSampleThreadsSpecs))},
    {0x10814, ppc_addi(28, 31, sample_d(kSampleThreadsTids))},
    {0x10818, ppc_li(30, kSampleThreadsCount)},
    {0x1081C, ppc_ld(3, 0, 28)},
    {0x10820, ppc_addi(4, 31, sample_d(kSampleThreadsJoinStatus))},
    {0x10824, ppc_li(11, 44)},
    {0x10828, ppc_sc()},
    {0x1082C, ppc_cmpwi(3, 0)},
    {0x10830, ppc_bne(0x10830, 0x10850)},
    {0x10834, ppc_lwz(9, sample_d(kSampleThreadsJoinStatus + 4), 31)},
    {0x10838, ppc_lwz(10, 12, 29)},
    {0x1083C, ppc_cmplw(9, 10)},
    {0x10840, ppc_bne(0x10840, 0x10850)},
    {0x10844, ppc_lwz(9, sample_d(kSampleThreadsJoined), 31)},
    {0x10848, ppc_addi(9, 9, 1)},
    {0x1084C, ppc_stw(9, sample_d(kSampleThreadsJoined), 31)},
    {0x10850, ppc_addi(29, 29, 16)},
    {0x10854, ppc_addi(28, 28, 8)},
    {0x10858, ppc_addi(30, 30, -1)},
    {0x1085C, ppc_cmpwi(30, 0)},
    {0x10860, ppc_bne(0x10860, 0x1081C)},
    // the report
    {0x10864, ppc_addi(3, 31, sample_d(kSampleThreadsLine1))},
    {0x10868, ppc_bl(0x10868, kSampleThreadsPrint)},
    {0x1086C, ppc_addi(3, 31, sample_d(kSampleThreadsLine2))},
    {0x10870, ppc_bl(0x10870, kSampleThreadsPrint)},
    {0x10874, ppc_addi(3, 31, sample_d(kSampleThreadsLine3))},
    {0x10878, ppc_bl(0x10878, kSampleThreadsPrint)},
    {0x1087C, ppc_addi(3, 31, sample_d(kSampleThreadsLine4))},
    {0x10880, ppc_bl(0x10880, kSampleThreadsPrint)},
    {0x10884, ppc_ld(28, 96, 1)},
    {0x10888, ppc_ld(29, 104, 1)},
    {0x1088C, ppc_ld(30, 112, 1)},
    {0x10890, ppc_ld(31, 120, 1)},
    {0x10894, ppc_addi(1, 1, 128)},
    {0x10898, ppc_ld(0, 16, 1)},
    {0x1089C, ppc_mtlr(0)},
    {0x108A0, ppc_blr()},
    // print_line(r3 = line): builds the line in the line buffer from its parts
    // {text, length, value address or 0} up to a part of length 0, each value as an
    // unsigned decimal (divwu/mulli), and writes it with the console write (sc 403).
    {0x108C0, ppc_lis(12, 2)},
    {0x108C4, ppc_addi(12, 12, sample_d(kSampleThreadsLineBuf))},
    {0x108C8, ppc_mr(4, 12)},
    {0x108CC, ppc_li(11, 10)},
    {0x108D0, ppc_lwz(5, 0, 3)},
    {0x108D4, ppc_lwz(6, 4, 3)},
    {0x108D8, ppc_cmpwi(6, 0)},
    {0x108DC, ppc_beq(0x108DC, 0x10950)},
    {0x108E0, ppc_mtctr(6)},
    {0x108E4, ppc_lbz(7, 0, 5)},
    {0x108E8, ppc_stb(7, 0, 4)},
    {0x108EC, ppc_addi(5, 5, 1)},
    {0x108F0, ppc_addi(4, 4, 1)},
    {0x108F4, ppc_bdnz(0x108F4, 0x108E4)},
    {0x108F8, ppc_lwz(5, 8, 3)},
    {0x108FC, ppc_addi(3, 3, 12)},
    {0x10900, ppc_cmpwi(5, 0)},
    {0x10904, ppc_beq(0x10904, 0x108D0)},
    // the value: count its digits, then write them from the last one back
    {0x10908, ppc_lwz(5, 0, 5)},
    {0x1090C, ppc_mr(6, 5)},
    {0x10910, ppc_li(7, 0)},
    {0x10914, ppc_divwu(6, 6, 11)},
    {0x10918, ppc_addi(7, 7, 1)},
    {0x1091C, ppc_cmpwi(6, 0)},
    {0x10920, ppc_bne(0x10920, 0x10914)},
    {0x10924, ppc_add(4, 4, 7)},
    {0x10928, ppc_mr(8, 4)},
    {0x1092C, ppc_divwu(9, 5, 11)},
    {0x10930, ppc_mulli(10, 9, 10)},
    {0x10934, ppc_subf(10, 10, 5)},
    {0x10938, ppc_addi(10, 10, 48)},
    {0x1093C, ppc_stbu(10, -1, 8)},
    {0x10940, ppc_mr(5, 9)},
    {0x10944, ppc_cmpwi(5, 0)},
    {0x10948, ppc_bne(0x10948, 0x1092C)},
    {0x1094C, ppc_b(0x1094C, 0x108D0)},
    {0x10950, ppc_subf(5, 12, 4)},
    {0x10954, ppc_mr(4, 12)},
    {0x10958, ppc_li(3, 0)},
    {0x1095C, ppc_lis(6, 2)},
    {0x10960, ppc_addi(6, 6, sample_d(kSampleThreadsTtyWritten))},
    {0x10964, ppc_li(11, 403)},
    {0x10968, ppc_sc()},
    {0x1096C, ppc_blr()},
    // worker(r3 = its flag bit): 1000 times sys_mutex_lock, counter + 1,
    // sys_mutex_unlock; then sys_event_flag_set of its bit and sys_ppu_thread_exit
    // with the number of increments it made.
    {0x10980, ppc_lis(31, 2)},
    {0x10984, ppc_mr(30, 3)},
    {0x10988, ppc_li(29, kSampleThreadsIncrements)},
    {0x1098C, ppc_li(28, 0)},
    {0x10990, ppc_lwz(3, sample_d(kSampleThreadsMutexId), 31)},
    {0x10994, ppc_li(4, 0)},
    {0x10998, ppc_li(11, 102)},
    {0x1099C, ppc_sc()},
    {0x109A0, ppc_cmpwi(3, 0)},
    {0x109A4, ppc_bne(0x109A4, 0x109C4)},
    {0x109A8, ppc_lwz(9, sample_d(kSampleThreadsCounter), 31)},
    {0x109AC, ppc_addi(9, 9, 1)},
    {0x109B0, ppc_stw(9, sample_d(kSampleThreadsCounter), 31)},
    {0x109B4, ppc_lwz(3, sample_d(kSampleThreadsMutexId), 31)},
    {0x109B8, ppc_li(11, 104)},
    {0x109BC, ppc_sc()},
    {0x109C0, ppc_addi(28, 28, 1)},
    {0x109C4, ppc_addi(29, 29, -1)},
    {0x109C8, ppc_cmpwi(29, 0)},
    {0x109CC, ppc_bne(0x109CC, 0x10990)},
    {0x109D0, ppc_lwz(3, sample_d(kSampleThreadsFlagId), 31)},
    {0x109D4, ppc_mr(4, 30)},
    {0x109D8, ppc_li(11, 87)},
    {0x109DC, ppc_sc()},
    {0x109E0, ppc_mr(3, 28)},
    {0x109E4, ppc_li(11, 42)},
    {0x109E8, ppc_sc()},
    {0x109EC, ppc_blr()},
    // consumer: under the mutex, marks itself ready and sys_cond_wait until the
    // work word is set (counting its waits); result = work * 2; unlock,
    // sys_semaphore_post, sys_ppu_thread_exit(result).
    {0x10A00, ppc_lis(31, 2)},
    {0x10A04, ppc_lwz(3, sample_d(kSampleThreadsMutexId), 31)},
    {0x10A08, ppc_li(4, 0)},
    {0x10A0C, ppc_li(11, 102)},
    {0x10A10, ppc_sc()},
    {0x10A14, ppc_li(9, 1)},
    {0x10A18, ppc_stw(9, sample_d(kSampleThreadsConsumerReady), 31)},
    {0x10A1C, ppc_lwz(9, sample_d(kSampleThreadsWork), 31)},
    {0x10A20, ppc_cmpwi(9, 0)},
    {0x10A24, ppc_bne(0x10A24, 0x10A4C)},
    {0x10A28, ppc_lwz(3, sample_d(kSampleThreadsCondId), 31)},
    {0x10A2C, ppc_li(4, 0)},
    {0x10A30, ppc_li(11, 107)},
    {0x10A34, ppc_sc()},
    {0x10A38, ppc_lwz(10, sample_d(kSampleThreadsCondWaits), 31)},
    {0x10A3C, ppc_addi(10, 10, 1)},
    {0x10A40, ppc_stw(10, sample_d(kSampleThreadsCondWaits), 31)},
    {0x10A44, ppc_cmpwi(3, 0)},
    {0x10A48, ppc_beq(0x10A48, 0x10A1C)},
    {0x10A4C, ppc_add(30, 9, 9)},
    {0x10A50, ppc_stw(30, sample_d(kSampleThreadsResult), 31)},
    {0x10A54, ppc_lwz(3, sample_d(kSampleThreadsMutexId), 31)},
    {0x10A58, ppc_li(11, 104)},
    {0x10A5C, ppc_sc()},
    {0x10A60, ppc_lwz(3, sample_d(kSampleThreadsSemId), 31)},
    {0x10A64, ppc_li(4, 1)},
    {0x10A68, ppc_li(11, 94)},
    {0x10A6C, ppc_sc()},
    {0x10A70, ppc_mr(3, 30)},
    {0x10A74, ppc_li(11, 42)},
    {0x10A78, ppc_sc()},
    {0x10A7C, ppc_blr()},
    // producer(r3 = work): takes the mutex once the consumer is ready, which it
    // only leaves inside its condition wait, so the work always goes through the
    // condition (sys_ppu_thread_yield between looks); sets the work word, signals,
    // unlocks; then sys_event_port_send(port, 1234, work, 0) and
    // sys_ppu_thread_exit(work).
    {0x10A80, ppc_lis(31, 2)},
    {0x10A84, ppc_mr(30, 3)},
    {0x10A88, ppc_lwz(3, sample_d(kSampleThreadsMutexId), 31)},
    {0x10A8C, ppc_li(4, 0)},
    {0x10A90, ppc_li(11, 102)},
    {0x10A94, ppc_sc()},
    {0x10A98, ppc_lwz(9, sample_d(kSampleThreadsConsumerReady), 31)},
    {0x10A9C, ppc_cmpwi(9, 0)},
    {0x10AA0, ppc_bne(0x10AA0, 0x10ABC)},
    {0x10AA4, ppc_lwz(3, sample_d(kSampleThreadsMutexId), 31)},
    {0x10AA8, ppc_li(11, 104)},
    {0x10AAC, ppc_sc()},
    {0x10AB0, ppc_li(11, 43)},
    {0x10AB4, ppc_sc()},
    {0x10AB8, ppc_b(0x10AB8, 0x10A88)},
    {0x10ABC, ppc_stw(30, sample_d(kSampleThreadsWork), 31)},
    {0x10AC0, ppc_lwz(3, sample_d(kSampleThreadsCondId), 31)},
    {0x10AC4, ppc_li(11, 108)},
    {0x10AC8, ppc_sc()},
    {0x10ACC, ppc_lwz(3, sample_d(kSampleThreadsMutexId), 31)},
    {0x10AD0, ppc_li(11, 104)},
    {0x10AD4, ppc_sc()},
    {0x10AD8, ppc_lwz(3, sample_d(kSampleThreadsPortId), 31)},
    {0x10ADC, ppc_li(4, kSampleThreadsPortValue)},
    {0x10AE0, ppc_mr(5, 30)},
    {0x10AE4, ppc_li(6, 0)},
    {0x10AE8, ppc_li(11, 138)},
    {0x10AEC, ppc_sc()},
    {0x10AF0, ppc_mr(3, 30)},
    {0x10AF4, ppc_li(11, 42)},
    {0x10AF8, ppc_sc()},
    {0x10AFC, ppc_blr()},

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
    // The threads scene's attributes: mutex (priority protocol, not recursive),
    // event queue (FIFO, PPU queue), semaphore (priority), event flag (priority,
    // one waiter); the condition's holds only its name. The names are texts.
    {kSampleThreadsMutexAttr + 0, 2}, {kSampleThreadsMutexAttr + 4, 0x20},
    {kSampleThreadsQueueAttr + 0, 1}, {kSampleThreadsQueueAttr + 4, 1},
    {kSampleThreadsSemAttr + 0, 2},
    {kSampleThreadsFlagAttr + 0, 2}, {kSampleThreadsFlagAttr + 4, 0x10000},
    // The thread entries' descriptors (code, TOC).
    {kSampleThreadsWorkerOpd + 0, kSampleThreadsWorker}, {kSampleThreadsWorkerOpd + 4, kSampleToc},
    {kSampleThreadsConsumerOpd + 0, kSampleThreadsConsumer}, {kSampleThreadsConsumerOpd + 4, kSampleToc},
    {kSampleThreadsProducerOpd + 0, kSampleThreadsProducer}, {kSampleThreadsProducerOpd + 4, kSampleToc},
    // The thread specs: the workers' arguments are their flag bits.
    SPEC(0, kSampleThreadsWorkerOpd, 1, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    SPEC(1, kSampleThreadsWorkerOpd, 2, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    SPEC(2, kSampleThreadsWorkerOpd, 4, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    SPEC(3, kSampleThreadsWorkerOpd, 8, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    SPEC(4, kSampleThreadsConsumerOpd, 0, kSampleThreadsNames + 0x10, kSampleThreadsWorkOut),
    SPEC(5, kSampleThreadsProducerOpd, kSampleThreadsWorkIn, kSampleThreadsNames + 0x20, kSampleThreadsWorkIn),
    // The console lines.
    PART(kSampleThreadsLine1, 0, kSampleThreadsCounterHead, kSampleThreadsCounterAtGate),
    PART(kSampleThreadsLine1, 1, kSampleThreadsCounterTail, 0),
    LINE_END(kSampleThreadsLine1, 2),
    PART(kSampleThreadsLine2, 0, kSampleThreadsWorkHead, kSampleThreadsWork),
    PART(kSampleThreadsLine2, 1, kSampleThreadsWorkArrow, kSampleThreadsResult),
    PART(kSampleThreadsLine2, 2, kSampleThreadsWorkTail, 0),
    LINE_END(kSampleThreadsLine2, 3),
    PART(kSampleThreadsLine3, 0, kSampleThreadsEventsHead, kSampleThreadsPortData),
    PART(kSampleThreadsLine3, 1, kSampleThreadsEventsMid, kSampleThreadsTimerData),
    PART(kSampleThreadsLine3, 2, kSampleThreadsEventsTail, 0),
    LINE_END(kSampleThreadsLine3, 3),
    PART(kSampleThreadsLine4, 0, kSampleThreadsJoinHead, kSampleThreadsJoined),
    PART(kSampleThreadsLine4, 1, kSampleThreadsJoinTail, 0),
    LINE_END(kSampleThreadsLine4, 2),
};
#undef STUB
#undef SPEC
#undef PART
#undef LINE_END
