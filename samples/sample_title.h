#pragma once
// The sample title: our own small stand-in for the supported build. This is
// the description the generator (make_sample_title) writes the game folder
// from: the PARAM.SFO entries and the layout and contents of EBOOT.elf. The
// sample's hand-written translated functions use the same addresses; a
// function or datum added to the sample goes into the tables below.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>
#include "samples/sample_spu.h"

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
inline constexpr uint32_t kSampleTextSize = 0x0000A000;
inline constexpr uint32_t kSampleDataBase = 0x00020000;
inline constexpr uint32_t kSampleDataFileSize = 0x00008000;
inline constexpr uint32_t kSampleDataMemSize = 0x00010000;
// The later scenes' code and data: a second text segment and a second data
// segment above the first pair's memory, reached by absolute addresses (their
// data is past the TOC's reach).
inline constexpr uint32_t kSampleScenesTextBase = 0x00040000;
inline constexpr uint32_t kSampleScenesTextSize = 0x00008000;
inline constexpr uint32_t kSampleScenesDataBase = 0x00048000;
inline constexpr uint32_t kSampleScenesDataFileSize = 0x00004000;
inline constexpr uint32_t kSampleScenesDataMemSize = 0x00008000;
static_assert(kSampleDataBase + kSampleDataMemSize <= kSampleScenesTextBase);
static_assert(kSampleScenesTextBase + kSampleScenesTextSize <= kSampleScenesDataBase);
// The network scenes' code and data: a third pair above the second pair's
// memory, reached the same way.
inline constexpr uint32_t kSampleNetScenesTextBase = 0x00050000;
inline constexpr uint32_t kSampleNetScenesTextSize = 0x00008000;
inline constexpr uint32_t kSampleNetScenesDataBase = 0x00058000;
inline constexpr uint32_t kSampleNetScenesDataFileSize = 0x00004000;
inline constexpr uint32_t kSampleNetScenesDataMemSize = 0x00008000;
static_assert(kSampleScenesDataBase + kSampleScenesDataMemSize <= kSampleNetScenesTextBase);
static_assert(kSampleNetScenesTextBase + kSampleNetScenesTextSize <= kSampleNetScenesDataBase);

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
// The thread entries' descriptors, and one record per thread {entry descriptor,
// argument, name, expected exit status}: four workers, the consumer, the producer.
inline constexpr uint32_t kSampleThreadsWorkerOpd = 0x00020560;
inline constexpr uint32_t kSampleThreadsConsumerOpd = 0x00020568;
inline constexpr uint32_t kSampleThreadsProducerOpd = 0x00020570;
inline constexpr uint32_t kSampleThreadsRecords = 0x00020580;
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
static_assert(kSampleThreadsRecords + 16 * kSampleThreadsCount <= kSampleThreadsNames);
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

// The library scene (0x10C00..), which the finish function calls after the
// threads scene: user memory and a memory container, mapped memory, the guest
// heap, a lightweight mutex contended by two guest threads with a lightweight
// condition, a spin lock, a once-call, and the guest printf and snprintf. Its
// console lines go through print_line: _sys_snprintf into a line buffer, then
// the console write.
inline constexpr uint32_t kSampleLibraryScene = 0x00010C00;
inline constexpr uint32_t kSampleLibraryPrint = 0x00011000;
inline constexpr uint32_t kSampleLibraryWorker = 0x00011080;
inline constexpr uint32_t kSampleLibraryOnceInit = 0x00011140;
// Results, objects and buffers.
inline constexpr uint32_t kSampleLibUserAddr = 0x00020900;         // sys_memory_allocate's address
inline constexpr uint32_t kSampleLibUserFreeRc = 0x00020904;       // sys_memory_free's result
inline constexpr uint32_t kSampleLibContainerId = 0x00020908;      // the container's id
inline constexpr uint32_t kSampleLibContainerAddr = 0x0002090C;    // the allocation from it
inline constexpr uint32_t kSampleLibContainerInfo = 0x00020910;    // its size query: capacity, available
inline constexpr uint32_t kSampleLibContainerDestroyRc = 0x00020918; // sys_memory_container_destroy's result
inline constexpr uint32_t kSampleLibMapArea = 0x0002091C;          // sys_mmapper_allocate_address's area
inline constexpr uint32_t kSampleLibMapId = 0x00020920;            // the memory object's id
inline constexpr uint32_t kSampleLibMapAddr = 0x00020924;          // where 337 mapped it
inline constexpr uint32_t kSampleLibMapReadBack = 0x00020928;      // the word read back from it
inline constexpr uint32_t kSampleLibHeapMalloc = 0x0002092C;       // malloc(100)
inline constexpr uint32_t kSampleLibHeapMemalign = 0x00020930;     // memalign(128, 200)
inline constexpr uint32_t kSampleLibHeapRealloc = 0x00020934;      // realloc(malloc's block, 300)
inline constexpr uint32_t kSampleLibHeapAgain = 0x00020938;        // malloc(100) after the frees
inline constexpr uint32_t kSampleLibHeapKept = 0x0002093C;         // the first word of the grown block, and a zero
inline constexpr uint32_t kSampleLibLwCounter = 0x00020944;        // the two threads' shared counter
inline constexpr uint32_t kSampleLibLwDone = 0x00020948;           // a done flag per thread, set under the mutex
inline constexpr uint32_t kSampleLibLwTids = 0x00020950;           // the threads' ids (u64)
inline constexpr uint32_t kSampleLibLwStatus = 0x00020960;         // their exit statuses (u64)
inline constexpr uint32_t kSampleLibSpinWord = 0x00020970;         // the spin lock
inline constexpr uint32_t kSampleLibSpinHeld = 0x00020974;         // its word while held
inline constexpr uint32_t kSampleLibSpinTryHeld = 0x00020978;      // trylock while held
inline constexpr uint32_t kSampleLibSpinFree = 0x0002097C;         // its word after the unlock
inline constexpr uint32_t kSampleLibSpinTryFree = 0x00020980;      // trylock when free
inline constexpr uint32_t kSampleLibOnceControl = 0x00020984;      // the once-call's control word
inline constexpr uint32_t kSampleLibOnceRuns = 0x00020988;         // the initialiser's runs
inline constexpr uint32_t kSampleLibSnprintfLen = 0x0002098C;      // snprintf's result into 32 bytes
inline constexpr uint32_t kSampleLibSnprintfCutLen = 0x00020990;   // and into 8 bytes
inline constexpr uint32_t kSampleLibTtyWritten = 0x00020994;       // the console write's written-length word
inline constexpr uint32_t kSampleLibOnceInitOpd = 0x00020998;      // the initialiser's descriptor
inline constexpr uint32_t kSampleLibLwWorkerOpd = 0x000209A0;      // the counting thread's descriptor
inline constexpr uint32_t kSampleLibPrintfLong = 0x000209A8;       // the %lld argument (u64)
inline constexpr uint32_t kSampleLibLwmutex = 0x000209B0;          // the lightweight mutex (24 bytes)
inline constexpr uint32_t kSampleLibLwcond = 0x000209C8;           // the lightweight condition
inline constexpr uint32_t kSampleLibLwcondAttr = 0x000209D0;       // its attribute: the name
inline constexpr uint32_t kSampleLibLwName = 0x000209D8;           // the threads' name
inline constexpr uint32_t kSampleLibSnprintfBuf = 0x000209F0;      // snprintf's buffers: 32 bytes
inline constexpr uint32_t kSampleLibSnprintfCutBuf = 0x00020A10;   // and 16 (8 of them given)
inline constexpr uint32_t kSampleLibLineBuf = 0x00020A20;          // the buffer print_line formats into
inline constexpr uint32_t kSampleLibTextBase = 0x00020B20;         // the formats and strings
// What the scene works with.
inline constexpr uint32_t kSampleLibLwThreads = 2;
inline constexpr uint32_t kSampleLibLwIncrements = 100000;          // per thread
inline constexpr uint32_t kSampleLibLwWaits = 5000;                 // condition waits at most (about 1 ms each)
inline constexpr uint64_t kSampleLibPrintfLongValue = 0xFFFFFFFDE78EE600ull;   // -9000000000
inline constexpr uint32_t kSampleLibMapMarker = 0x4D415050;        // "MAPP", written into the mapped memory
inline constexpr uint32_t kSampleLibHeapMarker = 0x68656170;       // "heap", written into malloc's block

// The files scene (0x11200..), called after the library scene: the data file of
// the game folder read through the disc path with cellFs, the data folder's
// listing, a file under /dev_hdd0 through the lv2 calls, and a path that climbs
// out of the hdd0 root.
inline constexpr uint32_t kSampleFilesScene = 0x00011200;
// Results and buffers.
inline constexpr uint32_t kSampleFilesFd = 0x00021000;             // cellFsOpen's descriptor
inline constexpr uint32_t kSampleFilesDirFd = 0x00021004;          // cellFsOpendir's descriptor
inline constexpr uint32_t kSampleFilesRead = 0x00021008;           // bytes read (u64)
inline constexpr uint32_t kSampleFilesPos = 0x00021010;            // cellFsLseek's position (u64)
inline constexpr uint32_t kSampleFilesReadAtPos = 0x00021018;      // bytes read there (u64)
inline constexpr uint32_t kSampleFilesDirBytes = 0x00021020;       // cellFsReaddir's bytes (u64)
inline constexpr uint32_t kSampleFilesLv2Fd = 0x00021028;          // 801's descriptor
inline constexpr uint32_t kSampleFilesEscapeFd = 0x0002102C;       // 801's descriptor out for the escaping path
inline constexpr uint32_t kSampleFilesWritten = 0x00021030;        // 803's bytes written (u64)
inline constexpr uint32_t kSampleFilesLv2Read = 0x00021038;        // 802's bytes read (u64)
inline constexpr uint32_t kSampleFilesRenameRc = 0x00021040;       // 812's result
inline constexpr uint32_t kSampleFilesUnlinkRc = 0x00021044;       // 814's result
inline constexpr uint32_t kSampleFilesStatGoneRc = 0x00021048;     // 808's result for the old name
inline constexpr uint32_t kSampleFilesEscapeRc = 0x0002104C;       // 801's result for the escaping path
inline constexpr uint32_t kSampleFilesDirEntries = 0x00021050;     // entries listed
inline constexpr uint32_t kSampleFilesBuf = 0x00021060;            // cellFsRead's buffers: the head
inline constexpr uint32_t kSampleFilesBufAtPos = 0x00021080;       // and what follows the seek
inline constexpr uint32_t kSampleFilesLv2Buf = 0x000210A0;         // 802's buffer
inline constexpr uint32_t kSampleFilesStat = 0x000210E0;           // 808's record
inline constexpr uint32_t kSampleFilesStatGone = 0x00021120;       // 808's record for the old name (not written)
inline constexpr uint32_t kSampleFilesDirent = 0x00021160;         // cellFsReaddir's entry
inline constexpr uint32_t kSampleFilesTextBase = 0x00021270;       // the paths and formats

// The files make_sample_title writes into the game folder besides PARAM.SFO and
// the ELF (paths relative to the folder).
struct sample_game_file {
    const char* path;
    const char* text;
};
inline constexpr sample_game_file kSampleGameFiles[] = {
    {"USRDIR/data/sample.txt", "Tovarin sample data: 0123456789\n"},
    {"USRDIR/data/levels/one.txt", "level one\n"},
};
// What the scene reads: the first 14 bytes, then 10 from offset 21.
inline constexpr uint32_t kSampleFilesHeadLength = 14;
inline constexpr uint32_t kSampleFilesSeekTo = 21;
inline constexpr uint32_t kSampleFilesTailLength = 10;

// The formats, paths and strings of both scenes, each followed by a zero byte.
inline constexpr sample_text kSampleLibFmtUser = {kSampleLibTextBase,
    "[sample] library: user memory 64 KiB at 0x%08X, freed (%d)\n"};
inline constexpr sample_text kSampleLibFmtContainer = {sample_text_end(kSampleLibFmtUser) + 1,
    "[sample] library: container %u: 64 KiB at 0x%08X, %u of %u bytes left, destroyed (%d)\n"};
inline constexpr sample_text kSampleLibFmtMap = {sample_text_end(kSampleLibFmtContainer) + 1,
    "[sample] library: mapped area 0x%08X, memory object 0x%X at 0x%08X, read back 0x%08X\n"};
inline constexpr sample_text kSampleLibFmtHeap = {sample_text_end(kSampleLibFmtMap) + 1,
    "[sample] library: heap malloc 0x%08X, memalign(128) 0x%08X, realloc 0x%08X kept '%s', malloc again "
    "0x%08X\n"};
inline constexpr sample_text kSampleLibFmtLw = {sample_text_end(kSampleLibFmtHeap) + 1,
    "[sample] library: lwmutex counter %u (2 threads x 100000), both done under the lwcond, exit "
    "statuses %u and %u\n"};
inline constexpr sample_text kSampleLibFmtSpin = {sample_text_end(kSampleLibFmtLw) + 1,
    "[sample] library: spin lock word %u when held, trylock 0x%08X; word %u when free, trylock %d\n"};
inline constexpr sample_text kSampleLibFmtOnce = {sample_text_end(kSampleLibFmtSpin) + 1,
    "[sample] library: once-call twice: the initialiser ran %u time(s), control word %u\n"};
inline constexpr sample_text kSampleLibFmtPrintf = {sample_text_end(kSampleLibFmtOnce) + 1,
    "[sample] library: printf %d %u %x %08X %s\n"};
inline constexpr sample_text kSampleLibFmtPrintfMore = {sample_text_end(kSampleLibFmtPrintf) + 1,
    "[sample] library: printf %-6s| %.3s %lld %c %%\n"};
inline constexpr sample_text kSampleLibFmtSnprintf = {sample_text_end(kSampleLibFmtPrintfMore) + 1, "%05d|%-4s|%x"};
inline constexpr sample_text kSampleLibFmtSnprintfCut = {sample_text_end(kSampleLibFmtSnprintf) + 1, "%s"};
inline constexpr sample_text kSampleLibFmtSnprintfLine = {sample_text_end(kSampleLibFmtSnprintfCut) + 1,
    "[sample] library: snprintf '%s' (%d), into 8 bytes '%s' (%d)\n"};
inline constexpr sample_text kSampleLibTextWord = {sample_text_end(kSampleLibFmtSnprintfLine) + 1, "text"};
inline constexpr sample_text kSampleLibTextLeft = {sample_text_end(kSampleLibTextWord) + 1, "left"};
inline constexpr sample_text kSampleLibTextAbc = {sample_text_end(kSampleLibTextLeft) + 1, "abcdef"};
inline constexpr sample_text kSampleLibTextAb = {sample_text_end(kSampleLibTextAbc) + 1, "ab"};
inline constexpr sample_text kSampleLibTextCut = {sample_text_end(kSampleLibTextAb) + 1, "truncated text"};
inline constexpr sample_text kSampleFilesPathDisc = {kSampleFilesTextBase,
    "/dev_bdvd/PS3_GAME/USRDIR/data/sample.txt"};
inline constexpr sample_text kSampleFilesPathDir = {sample_text_end(kSampleFilesPathDisc) + 1,
    "/dev_bdvd/PS3_GAME/USRDIR/data"};
inline constexpr sample_text kSampleFilesPathFile = {sample_text_end(kSampleFilesPathDir) + 1,
    "/dev_hdd0/sample_files.txt"};
inline constexpr sample_text kSampleFilesPathRenamed = {sample_text_end(kSampleFilesPathFile) + 1,
    "/dev_hdd0/sample_files.bak"};
inline constexpr sample_text kSampleFilesPathEscape = {sample_text_end(kSampleFilesPathRenamed) + 1,
    "/dev_hdd0/../../x"};
inline constexpr sample_text kSampleFilesTextWritten = {sample_text_end(kSampleFilesPathEscape) + 1,
    "written by the sample"};
inline constexpr sample_text kSampleFilesFmtOpen = {sample_text_end(kSampleFilesTextWritten) + 1,
    "[sample] files: cellFsOpen %s -> fd %d\n"};
inline constexpr sample_text kSampleFilesFmtRead = {sample_text_end(kSampleFilesFmtOpen) + 1,
    "[sample] files: read %u bytes '%s', seek to %u, read %u bytes '%s'\n"};
inline constexpr sample_text kSampleFilesFmtEntry = {sample_text_end(kSampleFilesFmtRead) + 1,
    "[sample] files: listing: %s (type %u)\n"};
inline constexpr sample_text kSampleFilesFmtWrite = {sample_text_end(kSampleFilesFmtEntry) + 1,
    "[sample] files: wrote %u bytes to %s, read back %u bytes '%s'\n"};
inline constexpr sample_text kSampleFilesFmtStat = {sample_text_end(kSampleFilesFmtWrite) + 1,
    "[sample] files: stat mode 0x%X size %u; renamed (%d), deleted (%d); the old name gives 0x%08X\n"};
inline constexpr sample_text kSampleFilesFmtEscape = {sample_text_end(kSampleFilesFmtStat) + 1,
    "[sample] files: open of %s -> 0x%08X\n"};

inline constexpr sample_text kSampleLibraryTexts[] = {
    kSampleLibFmtUser, kSampleLibFmtContainer, kSampleLibFmtMap, kSampleLibFmtHeap, kSampleLibFmtLw,
    kSampleLibFmtSpin, kSampleLibFmtOnce, kSampleLibFmtPrintf, kSampleLibFmtPrintfMore, kSampleLibFmtSnprintf,
    kSampleLibFmtSnprintfCut, kSampleLibFmtSnprintfLine, kSampleLibTextWord, kSampleLibTextLeft, kSampleLibTextAbc,
    kSampleLibTextAb, kSampleLibTextCut,
    {kSampleLibLwName, "lwworker"}, {kSampleLibLwcondAttr, "smplcv"},
};
inline constexpr sample_text kSampleFilesTexts[] = {
    kSampleFilesPathDisc, kSampleFilesPathDir, kSampleFilesPathFile, kSampleFilesPathRenamed,
    kSampleFilesPathEscape, kSampleFilesTextWritten, kSampleFilesFmtOpen, kSampleFilesFmtRead,
    kSampleFilesFmtEntry, kSampleFilesFmtWrite, kSampleFilesFmtStat, kSampleFilesFmtEscape,
};
// The scenes' firmware imports: a stub each from 0x11C00 (32 bytes apart), its
// descriptor slot from 0x20880 (4 bytes apart), in this order: _sys_malloc,
// _sys_memalign, _sys_realloc, _sys_free, sys_lwcond_create, sys_lwcond_wait,
// sys_lwcond_signal, sys_spinlock_initialize, sys_spinlock_lock,
// sys_spinlock_trylock, sys_spinlock_unlock, sys_ppu_thread_once, _sys_printf,
// _sys_snprintf, sys_mmapper_allocate_memory, cellFsOpen, cellFsRead,
// cellFsLseek, cellFsClose, cellFsOpendir, cellFsReaddir, cellFsClosedir,
// _cellGcmInitBody, cellGcmMapMainMemory, cellGcmGetControlRegister. The
// lightweight mutex calls use the finish function's stubs.
inline constexpr uint32_t kSampleImportStubs = 0x00011C00;
inline constexpr uint32_t kSampleImportSlots = 0x00020880;
inline constexpr uint32_t kSampleImportCount = 25;
// The two scenes' blocks lie in the file bytes, one after the other.
static_assert(kSampleImportSlots + 4 * kSampleImportCount <= kSampleLibUserAddr);
static_assert(kSampleLibLineBuf + 256 <= kSampleLibTextBase);
static_assert(sample_text_end(kSampleLibTextCut) < kSampleFilesFd);
static_assert(kSampleFilesDirent + 258 <= kSampleFilesTextBase);
static_assert(kSampleLibraryScene < kSampleLibraryPrint && kSampleFilesScene < kSampleImportStubs);
static_assert(kSampleImportStubs + 0x20 * kSampleImportCount <= kSampleTextBase + kSampleTextSize);

// The graphics scene (0x11480..), called after the files scene: 2 MiB of user
// memory in 1 MiB pages, whose first MiB becomes the IO area of the GCM start-up
// (_cellGcmInitBody: the default 64 KiB command ring at its start, IO offset 0)
// and whose second MiB, mapped with cellGcmMapMainMemory, receives the vertex
// data, the fragment program and a small command sub-buffer. The scene copies
// its command list (below) to the context's current pointer, relocates the words
// that name the vertex memory or the ring, advances current and put, waits
// (sys_timer_usleep between polls) until get equals put and the release reached
// its label, and reports through print_line.
inline constexpr uint32_t kSampleGraphicsScene = 0x00011480;
inline constexpr uint32_t kSampleGraphicsCopy = 0x00011700;    // copy_words(r3 = to, r4 = from, r5 = count)
// Results and words the scene keeps.
inline constexpr uint32_t kSampleGfxMemAddr = 0x00021480;      // sys_memory_allocate's address
inline constexpr uint32_t kSampleGfxContextPtr = 0x00021484;   // the title's current-context pointer
inline constexpr uint32_t kSampleGfxVertexIo = 0x00021488;     // cellGcmMapMainMemory's IO offset
inline constexpr uint32_t kSampleGfxMapRc = 0x0002148C;        // and its result
inline constexpr uint32_t kSampleGfxControl = 0x00021490;      // cellGcmGetControlRegister's address
inline constexpr uint32_t kSampleGfxRingStart = 0x00021494;    // the context's current before the commands
inline constexpr uint32_t kSampleGfxPut = 0x00021498;          // the put written
inline constexpr uint32_t kSampleGfxGet = 0x0002149C;          // get when the wait ended
inline constexpr uint32_t kSampleGfxLabelValue = 0x000214A0;   // the label when the wait ended
inline constexpr uint32_t kSampleGfxRelocs = 0x000214C0;       // byte offsets of the words to relocate
inline constexpr uint32_t kSampleGfxCommandsAddr = 0x00021500; // the command list
inline constexpr uint32_t kSampleGfxVertexBlockAddr = 0x00021640;  // what goes into the vertex memory
inline constexpr uint32_t kSampleGfxTextBase = 0x000216C0;     // the formats
// What the scene asks for.
inline constexpr uint32_t kSampleGfxMemSize = 0x00200000;
inline constexpr uint32_t kSampleGfxMemFlags = 0x400;          // 1 MiB pages
inline constexpr uint32_t kSampleGfxRingSize = 0x00010000;
inline constexpr uint32_t kSampleGfxIoSize = 0x00100000;
inline constexpr uint32_t kSampleGfxPolls = 1000;              // at most, 2 ms apart
inline constexpr uint32_t kSampleGfxPollUs = 2000;
// The labels lie in the runtime's guest area, 0x2000 bytes below the control
// register; the release goes to label 20.
inline constexpr uint32_t kSampleGfxLabelBelowControl = 0x2000;
inline constexpr uint32_t kSampleGfxLabelOffset = 0x140;
inline constexpr uint32_t kSampleGfxReleaseValue = 0x00C0FFEE;

// Command words: a method header (count data words follow; subchannel 0,
// incrementing), a jump to an IO offset, a call of one and its return.
constexpr uint32_t sample_gcm_method(uint32_t method, uint32_t count) { return count << 18 | method; }
constexpr uint32_t sample_gcm_jump(uint32_t offset) { return 0x20000000 | offset; }
constexpr uint32_t sample_gcm_call(uint32_t offset) { return offset | 2; }
inline constexpr uint32_t kSampleGcmReturn = 0x00020000;

// One vertex-program instruction MOV o[out] <- v[in] (all four components, in
// swizzle xyzw; no temporary written), word d of four. Source 0 is an input of
// swizzle xyzw (its fields from bit 0: type 2, index, swizzle w z y x, negate).
inline constexpr uint32_t kSampleVpInputXyzw = 2 | 3u << 8 | 2u << 10 | 1u << 12;
constexpr uint32_t sample_vp_mov(uint32_t d, uint32_t in, uint32_t out, bool end)
{
    switch (d) {
    case 0: return 1u << 30 | 63u << 15;                        // the output takes the vector result
    case 1: return 1u << 22 | in << 8 | kSampleVpInputXyzw >> 9; // MOV, the input, source 0 bits 9-16
    case 2: return (kSampleVpInputXyzw & 0x1FF) << 23;           // source 0 bits 0-8
    default: return (end ? 1u : 0u) | out << 2 | 63u << 7 | 0xFu << 13;  // output, vector mask xyzw
    }
}
static_assert(sample_vp_mov(0, 0, 0, false) == 0x401F8000 && sample_vp_mov(1, 3, 1, true) == 0x0040030D);
static_assert(sample_vp_mov(2, 0, 0, false) == 0x81000000 && sample_vp_mov(3, 3, 1, true) == 0x0001FF85);
// A fragment-program word as it lies in memory: the two halves of its value swapped.
constexpr uint32_t sample_fp_word(uint32_t value) { return value << 16 | value >> 16; }
// The one instruction MOV r0 <- the interpolated input `in` (swizzle xyzw), the
// last one: W0 (end, mask xyzw, input, opcode), W1 (source 0 an input, executed
// always, condition swizzle xyzw), W2 and W3 (temporaries, not read).
inline constexpr uint32_t kSampleFpSwizzleXyzw = 1u << 11 | 2u << 13 | 3u << 15;
constexpr uint32_t sample_fp_mov(uint32_t w, uint32_t in)
{
    switch (w) {
    case 0: return sample_fp_word(1 | 0xFu << 9 | in << 13 | 1u << 24);
    case 1: return sample_fp_word(1 | kSampleFpSwizzleXyzw | 7u << 18 | 1u << 23 | 2u << 25 | 3u << 27);
    default: return sample_fp_word(kSampleFpSwizzleXyzw);
    }
}
static_assert(sample_fp_mov(0, 1) == 0x3E010100 && sample_fp_mov(1, 1) == 0xC8011C9D && sample_fp_mov(2, 1) == 0xC8000001);
// MOV o[out] <- c[k] (swizzle xyzw): sample_vp_mov with a constant as source 0
// (type 3, its index in word 1 bits 12-21).
inline constexpr uint32_t kSampleVpConstXyzw = 3 | 3u << 8 | 2u << 10 | 1u << 12;
constexpr uint32_t sample_vp_mov_const(uint32_t d, uint32_t k, uint32_t out, bool end)
{
    switch (d) {
    case 1: return 1u << 22 | k << 12 | kSampleVpConstXyzw >> 9;
    case 2: return (kSampleVpConstXyzw & 0x1FF) << 23;
    default: return sample_vp_mov(d, 0, out, end);
    }
}
static_assert(sample_vp_mov_const(1, 4, 1, true) == 0x0040400D && sample_vp_mov_const(2, 4, 1, true) == 0x81800000);
// The one instruction MUL r0 <- the interpolated input `in` * its inline constant
// (x, y, z, w), the last one; words 4 to 7 are the constant.
constexpr uint32_t sample_fp_mul_const(uint32_t w, uint32_t in, const float (&k)[4])
{
    switch (w) {
    case 0: return sample_fp_word(1 | 0xFu << 9 | in << 13 | 2u << 24);
    case 1: return sample_fp_mov(1, in);
    case 2: return sample_fp_word(2 | kSampleFpSwizzleXyzw);
    case 3: return sample_fp_mov(3, in);
    default: return sample_fp_word(std::bit_cast<uint32_t>(k[w - 4]));
    }
}

// The vertex memory's block, copied to its start: three vertices {x, y, z, colour
// RGBA bytes} of 16 bytes, the fragment program at 0x40, the sub-buffer at 0x60
// (the scissor, then the return).
inline constexpr uint32_t kSampleGfxVertexStride = 16;
inline constexpr uint32_t kSampleGfxVertexCount = 3;
inline constexpr uint32_t kSampleGfxColorAt = 12;
inline constexpr uint32_t kSampleGfxFragmentAt = 0x40;
inline constexpr uint32_t kSampleGfxSubBufferAt = 0x60;
inline constexpr uint32_t kSampleGfxVertexBlock[] = {
    0xBF000000, 0xBF000000, 0x00000000, 0xFF0000FF,   // (-0.5, -0.5, 0) red
    0x3F000000, 0xBF000000, 0x00000000, 0x00FF00FF,   // (0.5, -0.5, 0) green
    0x00000000, 0x3F000000, 0x00000000, 0x0000FFFF,   // (0, 0.5, 0) blue
    0, 0, 0, 0,
    sample_fp_mov(0, 1), sample_fp_mov(1, 1), sample_fp_mov(2, 1), sample_fp_mov(3, 1),
    0, 0, 0, 0,
    sample_gcm_method(0x08C0, 2), 1280u << 16, 720u << 16, kSampleGcmReturn,
};
inline constexpr uint32_t kSampleGfxVertexBlockWords = sizeof kSampleGfxVertexBlock / 4;
static_assert(kSampleGfxVertexBlockWords * 4 == kSampleGfxSubBufferAt + 16);

// The command list: surface, viewport, clear, the vertex program with its
// constants, the fragment program, the vertex arrays, a triangle, a jump over
// three junk words, a call of the sub-buffer and the semaphore release. The words
// at kSampleGfxAt... are the ones the scene reads back or relocates: the vertex
// memory's IO offset is added to the fragment program, both array offsets and
// the call; the ring's IO offset to the jump.
inline constexpr uint32_t kSampleGfxSurfaceWidth = 1280;
inline constexpr uint32_t kSampleGfxSurfaceHeight = 720;
inline constexpr uint32_t kSampleGfxPrimitiveTriangles = 5;
inline constexpr uint32_t kSampleGfxJunkWords = 3;
inline constexpr uint32_t kSampleGfxVpInstructions = 2;
inline constexpr uint32_t kSampleGfxVpConstants = 2;
inline constexpr uint32_t kSampleGfxAtClipH = 1;            // clip x, width << 16
inline constexpr uint32_t kSampleGfxAtClipV = 2;            // clip y, height << 16
inline constexpr uint32_t kSampleGfxAtColorOffsetA = 5;
inline constexpr uint32_t kSampleGfxAtClearColor = 18;
inline constexpr uint32_t kSampleGfxAtClearMask = 20;
inline constexpr uint32_t kSampleGfxAtProgram = 24;         // the program's words
inline constexpr uint32_t kSampleGfxAtConstants = 36;       // the constants' words
inline constexpr uint32_t kSampleGfxAtShaderProgram = 48;   // the fragment program's offset | location
inline constexpr uint32_t kSampleGfxAtArrayFormats = 52;    // attributes 0 to 3
inline constexpr uint32_t kSampleGfxAtPositionOffset = 57;  // attribute 0
inline constexpr uint32_t kSampleGfxAtColorOffset = 59;     // attribute 3
inline constexpr uint32_t kSampleGfxAtDraw = 63;
inline constexpr uint32_t kSampleGfxAtJump = 66;
inline constexpr uint32_t kSampleGfxAtCall = 70;
inline constexpr uint32_t kSampleGfxAtLabelOffset = 72;
inline constexpr uint32_t kSampleGfxAtRelease = 74;
inline constexpr uint32_t kSampleGfxCommands[] = {
    sample_gcm_method(0x0200, 8),
    kSampleGfxSurfaceWidth << 16, kSampleGfxSurfaceHeight << 16,  // clip
    0x00000148,                       // format: A8R8G8B8, Z24S8, linear
    kSampleGfxSurfaceWidth * 4,       // pitch A
    0x00100000,                       // colour offset A
    0x00500000,                       // zeta offset
    0, 64,                            // colour offset and pitch B
    sample_gcm_method(0x0220, 1), 1,         // colour target A
    sample_gcm_method(0x022C, 1), kSampleGfxSurfaceWidth * 4,  // zeta pitch
    sample_gcm_method(0x0A00, 2), kSampleGfxSurfaceWidth << 16, kSampleGfxSurfaceHeight << 16,
    sample_gcm_method(0x1D8C, 2), 0xFFFFFF00, 0xFF203040,      // depth 1.0 stencil 0, the clear colour
    sample_gcm_method(0x1D94, 1), 0xF3,                        // clear depth, stencil and colour
    sample_gcm_method(0x1E9C, 1), 0,                           // the program from slot 0
    sample_gcm_method(0x0B80, 8),
    sample_vp_mov(0, 0, 0, false), sample_vp_mov(1, 0, 0, false), sample_vp_mov(2, 0, 0, false),
    sample_vp_mov(3, 0, 0, false),                      // o[0] <- v[0] (position)
    sample_vp_mov(0, 3, 1, true), sample_vp_mov(1, 3, 1, true), sample_vp_mov(2, 3, 1, true),
    sample_vp_mov(3, 3, 1, true),                       // o[1] <- v[3] (colour), the last
    sample_gcm_method(0x1EA0, 1), 0,                           // start at slot 0
    sample_gcm_method(0x1EFC, 9), 0,                           // constants from slot 0
    0x3F800000, 0x3F000000, 0x3E800000, 0x3F800000,     // (1, 0.5, 0.25, 1)
    0x00000000, 0x00000000, 0x00000000, 0x3F800000,     // (0, 0, 0, 1)
    sample_gcm_method(0x1FF0, 2), 0x9, 0x1,                    // inputs 0 and 3, output colour 0
    sample_gcm_method(0x08E4, 1), kSampleGfxFragmentAt | 2,    // the fragment program in main memory
    sample_gcm_method(0x1D60, 1), 0x40,                        // shader control
    sample_gcm_method(0x1740, 4),
    kSampleGfxVertexStride << 8 | 3 << 4 | 2,           // attribute 0: 3 floats
    0x2, 0x2,                                           // 1 and 2 off
    kSampleGfxVertexStride << 8 | 4 << 4 | 4,           // attribute 3: 4 unsigned bytes
    sample_gcm_method(0x1680, 1), 0x80000000,                  // main memory, the block's start
    sample_gcm_method(0x168C, 1), 0x80000000 | kSampleGfxColorAt,
    sample_gcm_method(0x1808, 1), kSampleGfxPrimitiveTriangles,
    sample_gcm_method(0x1814, 1), (kSampleGfxVertexCount - 1) << 24,  // first 0, count 3
    sample_gcm_method(0x1808, 1), 0,
    sample_gcm_jump((kSampleGfxAtJump + 1 + kSampleGfxJunkWords) * 4),
    0xBAD0C0DE, 0xBAD0C0DE, 0xBAD0C0DE,
    sample_gcm_call(kSampleGfxSubBufferAt),
    sample_gcm_method(0x0064, 1), kSampleGfxLabelOffset,       // NV406E semaphore offset
    sample_gcm_method(0x006C, 1), kSampleGfxReleaseValue,      // and release
};
inline constexpr uint32_t kSampleGfxCommandWords = sizeof kSampleGfxCommands / 4;
inline constexpr uint32_t kSampleGfxRelocWords[] = {
    kSampleGfxAtShaderProgram * 4, kSampleGfxAtPositionOffset * 4, kSampleGfxAtColorOffset * 4, kSampleGfxAtCall * 4,
};
inline constexpr uint32_t kSampleGfxRelocCount = sizeof kSampleGfxRelocWords / 4;
// The named words follow the headers they belong to.
static_assert(kSampleGfxCommandWords == kSampleGfxAtRelease + 1);
static_assert(kSampleGfxCommands[kSampleGfxAtClearColor - 2] == sample_gcm_method(0x1D8C, 2));
static_assert(kSampleGfxCommands[kSampleGfxAtClearMask - 1] == sample_gcm_method(0x1D94, 1));
static_assert(kSampleGfxCommands[kSampleGfxAtProgram - 1] == sample_gcm_method(0x0B80, 8));
static_assert(kSampleGfxCommands[kSampleGfxAtConstants - 2] == sample_gcm_method(0x1EFC, 9));
static_assert(kSampleGfxCommands[kSampleGfxAtShaderProgram - 1] == sample_gcm_method(0x08E4, 1));
static_assert(kSampleGfxCommands[kSampleGfxAtArrayFormats - 1] == sample_gcm_method(0x1740, 4));
static_assert(kSampleGfxCommands[kSampleGfxAtPositionOffset - 1] == sample_gcm_method(0x1680, 1));
static_assert(kSampleGfxCommands[kSampleGfxAtColorOffset - 1] == sample_gcm_method(0x168C, 1));
static_assert(kSampleGfxCommands[kSampleGfxAtDraw - 1] == sample_gcm_method(0x1814, 1));
static_assert(kSampleGfxCommands[kSampleGfxAtCall - 1] == 0xBAD0C0DE);
static_assert(kSampleGfxCommands[kSampleGfxAtLabelOffset - 1] == sample_gcm_method(0x0064, 1));
static_assert(kSampleGfxCommands[kSampleGfxAtRelease - 1] == sample_gcm_method(0x006C, 1));

// Blocks of words placed into the data segment's file bytes.
struct sample_word_block {
    uint32_t address;
    const uint32_t* words;
    uint32_t count;
};
inline constexpr sample_word_block kSampleGraphicsBlocks[] = {
    {kSampleGfxRelocs, kSampleGfxRelocWords, kSampleGfxRelocCount},
    {kSampleGfxCommandsAddr, kSampleGfxCommands, kSampleGfxCommandWords},
    {kSampleGfxVertexBlockAddr, kSampleGfxVertexBlock, kSampleGfxVertexBlockWords},
};

// The formats, each followed by a zero byte.
inline constexpr sample_text kSampleGfxFmtSkipped = {kSampleGfxTextBase,
    "[sample] graphics: no command ring; the scene is skipped\n"};
inline constexpr sample_text kSampleGfxFmtRing = {sample_text_end(kSampleGfxFmtSkipped) + 1,
    "[sample] graphics: _cellGcmInitBody: a ring at 0x%08X (IO offset 0x%X) up to 0x%08X, control register at "
    "0x%08X\n"};
inline constexpr sample_text kSampleGfxFmtMap = {sample_text_end(kSampleGfxFmtRing) + 1,
    "[sample] graphics: cellGcmMapMainMemory(0x%08X, 1 MiB) -> IO offset 0x%X (%d)\n"};
inline constexpr sample_text kSampleGfxFmtSurface = {sample_text_end(kSampleGfxFmtMap) + 1,
    "[sample] graphics: sent a %ux%u surface at offset 0x%X, the clear colour 0x%08X and a clear of mask 0x%X\n"};
inline constexpr sample_text kSampleGfxFmtPrograms = {sample_text_end(kSampleGfxFmtSurface) + 1,
    "[sample] graphics: sent a vertex program of %u instructions with %u constants, a fragment program at IO "
    "offset 0x%X and a draw of %u vertices\n"};
inline constexpr sample_text kSampleGfxFmtBranches = {sample_text_end(kSampleGfxFmtPrograms) + 1,
    "[sample] graphics: sent a jump over %u words, a call of IO offset 0x%X and the release of 0x%08X into label "
    "%u; put 0x%X\n"};
inline constexpr sample_text kSampleGfxFmtDone = {sample_text_end(kSampleGfxFmtBranches) + 1,
    "[sample] graphics: get 0x%X, put 0x%X, label %u holds 0x%08X\n"};
inline constexpr sample_text kSampleGraphicsTexts[] = {
    kSampleGfxFmtSkipped, kSampleGfxFmtRing, kSampleGfxFmtMap, kSampleGfxFmtSurface, kSampleGfxFmtPrograms,
    kSampleGfxFmtBranches, kSampleGfxFmtDone,
};
// The scene's blocks lie in the file bytes, one after the other.
static_assert(sample_text_end(kSampleFilesFmtEscape) < kSampleGfxMemAddr);
static_assert(kSampleGfxLabelValue + 4 <= kSampleGfxRelocs);
static_assert(kSampleGfxRelocs + 4 * kSampleGfxRelocCount <= kSampleGfxCommandsAddr);
static_assert(kSampleGfxCommandsAddr + 4 * kSampleGfxCommandWords <= kSampleGfxVertexBlockAddr);
static_assert(kSampleGfxVertexBlockAddr + 4 * kSampleGfxVertexBlockWords <= kSampleGfxTextBase);
static_assert(sample_text_end(kSampleGfxFmtDone) < kSampleDataBase + kSampleDataFileSize);
static_assert(kSampleFilesScene < kSampleGraphicsScene && kSampleGraphicsCopy < kSampleImportStubs);

// The frames scene (0x12000..), called after the graphics scene on its ring: two
// display buffers, the vblank, flip and user-command handlers (guest functions
// that count their calls), and seven frames. Each frame resets the flip status,
// writes its commands (a clear, a semaphore acquire of a label the title
// releases, a report, the frame's reference, a user command and a semaphore
// release, most with the frame number), and frames 1 to 6 a flip marker through
// _cellGcmSetFlipCommand; put advances, the title waits for the release and the
// frame's fence in the ref word, frame 7 flips directly (cellGcmSetFlipImmediate),
// and the title waits until the flip is done. It then uninstalls the handlers,
// reads the report back and reports through print_line. Every wait gives up
// after kSampleFramesPolls polls (30 s, well past a flip on a loaded machine
// under the sanitizers, so the report does not depend on timing), so the
// scene always ends.
inline constexpr uint32_t kSampleFramesScene = 0x00012000;
inline constexpr uint32_t kSampleFramesWaitWord = 0x00012400;      // wait_word(r3 = address, r4 = value) -> 1 or 0
inline constexpr uint32_t kSampleFramesWaitFlip = 0x00012480;      // wait_flip() -> 1 when the flip is done, or 0
inline constexpr uint32_t kSampleFramesVblankHandler = 0x00012500; // (r3 = the vblank count)
inline constexpr uint32_t kSampleFramesFlipHandler = 0x00012520;   // (r3 = 0 at the request, 1 from the pump)
inline constexpr uint32_t kSampleFramesUserHandler = 0x00012540;   // (r3 = the command)
// The finish function calls the frames through their prologue, which puts the
// frames' vertices and second fragment program into the vertex memory after the
// graphics scene's block, relocates the frame's commands once and tail-branches
// to the frames scene.
inline constexpr uint32_t kSampleFramesPrepare = 0x00013800;
// Its import stubs from 0x12600 (32 bytes apart) with their descriptor slots from
// 0x22060: cellGcmSetDisplayBuffer, cellGcmSetVBlankHandler,
// cellGcmSetFlipHandler, cellGcmSetUserHandler, cellGcmResetFlipStatus,
// _cellGcmSetFlipCommand, cellGcmSetFlipImmediate, cellGcmGetFlipStatus,
// cellGcmGetReport.
inline constexpr uint32_t kSampleFramesStubs = 0x00012600;
inline constexpr uint32_t kSampleFramesSlots = 0x00022060;
inline constexpr uint32_t kSampleFramesImportCount = 9;
// Results and words the scene and its handlers keep.
inline constexpr uint32_t kSampleFramesDisplayRc = 0x00022000;     // cellGcmSetDisplayBuffer's results, buffers 0 and 1
inline constexpr uint32_t kSampleFramesVblankCalls = 0x00022008;   // the vblank handler's calls
inline constexpr uint32_t kSampleFramesVblankLast = 0x0002200C;    // and the count it was given last
inline constexpr uint32_t kSampleFramesFlipCalls = 0x00022010;     // the flip handler's calls with 0, then with 1
inline constexpr uint32_t kSampleFramesUserCalls = 0x00022018;     // the user-command handler's calls
inline constexpr uint32_t kSampleFramesUserLast = 0x0002201C;      // and the command it was given last
inline constexpr uint32_t kSampleFramesRingFlipRc = 0x00022020;    // the last _cellGcmSetFlipCommand's result
inline constexpr uint32_t kSampleFramesDirectFlipRc = 0x00022024;  // cellGcmSetFlipImmediate's result
inline constexpr uint32_t kSampleFramesPresented = 0x00022028;     // frames whose flip was done within the polls
inline constexpr uint32_t kSampleFramesFences = 0x0002202C;        // frames whose fence the ref word showed
inline constexpr uint32_t kSampleFramesReleases = 0x00022030;      // frames whose release reached the label
inline constexpr uint32_t kSampleFramesLastFence = 0x00022034;     // the ref word after the frames
inline constexpr uint32_t kSampleFramesLabelValue = 0x00022038;    // the release label after the frames
inline constexpr uint32_t kSampleFramesReport = 0x0002203C;        // cellGcmGetReport's value
inline constexpr uint32_t kSampleFramesFlipStatus = 0x00022040;    // cellGcmGetFlipStatus after the frames
inline constexpr uint32_t kSampleFramesVblankOpd = 0x00022048;     // the handlers' descriptors (code, TOC)
inline constexpr uint32_t kSampleFramesFlipOpd = 0x00022050;
inline constexpr uint32_t kSampleFramesUserOpd = 0x00022058;
inline constexpr uint32_t kSampleFramesRelocs = 0x00022100;        // byte offsets of the frame's words to relocate
inline constexpr uint32_t kSampleFramesTextBase = 0x00022180;      // the formats
inline constexpr uint32_t kSampleFramesCommandsAddr = 0x00023800;  // one frame's commands
inline constexpr uint32_t kSampleFramesDrawAddr = 0x00023C00;      // what goes into the vertex memory
// What the scene asks for: two 1280x720 buffers of 32-bit pixels in local
// memory (the first where the graphics scene's surface lies), seven frames
// (six ring flips, then a direct one), polls 2 ms apart; the acquire waits on
// label 22, the release goes to label 21, the reports to report 1.
inline constexpr uint32_t kSampleFramesBuffer0 = 0x00100000;
inline constexpr uint32_t kSampleFramesBuffer1 = 0x00A00000;
inline constexpr uint32_t kSampleFramesPitch = 4 * kSampleGfxSurfaceWidth;
inline constexpr uint32_t kSampleFramesCount = 7;
inline constexpr uint32_t kSampleFramesRingFlips = kSampleFramesCount - 1;
inline constexpr uint32_t kSampleFramesPolls = 15000;
inline constexpr uint32_t kSampleFramesPollUs = 2000;
inline constexpr uint32_t kSampleFramesLabelAcquire = 0x160;
inline constexpr uint32_t kSampleFramesLabelRelease = 0x150;
inline constexpr uint32_t kSampleFramesReportIndex = 1;
inline constexpr uint32_t kSampleFramesReportZpass = 1;            // GET_REPORT type: the zpass pixel count
inline constexpr uint32_t kSampleFramesClearColor = 0xFF305080;

// A method header on subchannel `sub` (the graphics scene's are on subchannel 0).
constexpr uint32_t sample_gcm_method_on(uint32_t sub, uint32_t method, uint32_t count)
{
    return sample_gcm_method(method, count) | sub << 13;
}

// The frames' picture. Each frame draws, after the display's clear: an inset
// (a 256x256 offscreen surface without depth, cleared grey, with the triangle of
// red, green and blue corners), then on the display with its depth buffer a
// near yellow triangle and a far cyan one that overlaps it, both depth-tested,
// and a third triangle of a second vertex program (its colour from a constant)
// and a second fragment program (the colour times an inline constant), blended
// with the constant blend colour over what lies below. The title port composes
// the inset into the display's top-left corner at every flip.
inline constexpr uint32_t kSampleFramesInsetOffset = 0x01000000;   // local memory
inline constexpr uint32_t kSampleFramesInsetSize = 256;
inline constexpr uint32_t kSampleFramesInsetClear = 0xFF404040;
inline constexpr uint32_t kSampleFramesZetaOffset = 0x00500000;    // the graphics scene's zeta
inline constexpr uint32_t kSampleFramesBlendColor = 0x80C04000;    // A8R8G8B8: the constant blend factor
inline constexpr uint32_t kSampleFramesVpColorSlot = 4;            // the second vertex program's colour
inline constexpr uint32_t kSampleFramesVpbSlot = 2;                // where the second vertex program starts
inline constexpr float kSampleFramesVpColor[4] = {1.0f, 0.6f, 0.2f, 1.0f};
inline constexpr float kSampleFramesFpFactor[4] = {1.0f, 0.5f, 1.0f, 1.0f};
inline constexpr uint32_t kSampleDepthLess = 0x201;
inline constexpr uint32_t kSampleBlendConstColor = 0x8001;          // and 0x8002: one minus it
inline constexpr uint32_t kSampleBlendAdd = 0x8006;

// What the frames prologue copies to the vertex memory at kSampleFramesDrawAt:
// twelve vertices {x, y, z, colour RGBA bytes} of 16 bytes (the inset's, the
// near, the far and the blended triangle), then the second fragment program.
inline constexpr uint32_t kSampleFramesDrawAt = 0x100;
constexpr uint32_t sample_f(float v) { return std::bit_cast<uint32_t>(v); }
inline constexpr uint32_t kSampleFramesDraw[] = {
    sample_f(-0.8f), sample_f(-0.8f), 0, 0xFF0000FF,   // the inset: red, green, blue corners
    sample_f(0.8f), sample_f(-0.8f), 0, 0x00FF00FF,
    0, sample_f(0.8f), 0, 0x0000FFFF,
    sample_f(-0.6f), sample_f(-0.5f), sample_f(0.25f), 0xFFFF00FF,   // near, yellow
    sample_f(0.2f), sample_f(-0.5f), sample_f(0.25f), 0xFFFF00FF,
    sample_f(-0.2f), sample_f(0.5f), sample_f(0.25f), 0xFFFF00FF,
    sample_f(-0.3f), sample_f(-0.6f), sample_f(0.75f), 0x00FFFFFF,   // far, cyan, drawn after the near one
    sample_f(0.5f), sample_f(-0.6f), sample_f(0.75f), 0x00FFFFFF,
    sample_f(0.1f), sample_f(0.4f), sample_f(0.75f), 0x00FFFFFF,
    sample_f(0.1f), sample_f(-0.2f), 0, 0xFFFFFFFF,   // blended (its colour is the constant's)
    sample_f(0.9f), sample_f(-0.2f), 0, 0xFFFFFFFF,
    sample_f(0.5f), sample_f(0.7f), 0, 0xFFFFFFFF,
    sample_fp_mul_const(0, 1, kSampleFramesFpFactor), sample_fp_mul_const(1, 1, kSampleFramesFpFactor),
    sample_fp_mul_const(2, 1, kSampleFramesFpFactor), sample_fp_mul_const(3, 1, kSampleFramesFpFactor),
    sample_fp_mul_const(4, 1, kSampleFramesFpFactor), sample_fp_mul_const(5, 1, kSampleFramesFpFactor),
    sample_fp_mul_const(6, 1, kSampleFramesFpFactor), sample_fp_mul_const(7, 1, kSampleFramesFpFactor),
};
inline constexpr uint32_t kSampleFramesDrawWords = sizeof kSampleFramesDraw / 4;
inline constexpr uint32_t kSampleFramesTriangles = 4;
inline constexpr uint32_t kSampleFramesFragmentAt = kSampleFramesDrawAt + 16 * 3 * kSampleFramesTriangles;
static_assert(kSampleFramesDrawWords * 4 == kSampleFramesFragmentAt - kSampleFramesDrawAt + 32);
static_assert(kSampleGfxVertexBlockWords * 4 <= kSampleFramesDrawAt);

// One frame's commands: the display's clear, the inset, the depth-tested pair,
// the blended triangle, then a semaphore acquire of a label the title releases,
// a report, the frame's reference, a user command and a semaphore release. The
// title writes the frame number into the words at kSampleFramesAt..., and its
// prologue adds the vertex memory's IO offset to the words at
// kSampleFramesRelocWords once, before the first frame.
constexpr uint32_t sample_surface_words(uint32_t at, uint32_t w, uint32_t h, uint32_t format, uint32_t offset)
{
    const uint32_t words[8] = {w << 16, h << 16, format, 4 * w, offset, kSampleFramesZetaOffset, 0, 64};
    return words[at];
}
#define SAMPLE_SURFACE(w, h, format, offset)                                                                        \
    sample_gcm_method(0x0200, 8), sample_surface_words(0, w, h, format, offset),                                    \
        sample_surface_words(1, w, h, format, offset), sample_surface_words(2, w, h, format, offset),               \
        sample_surface_words(3, w, h, format, offset), sample_surface_words(4, w, h, format, offset),               \
        sample_surface_words(5, w, h, format, offset), sample_surface_words(6, w, h, format, offset),               \
        sample_surface_words(7, w, h, format, offset), sample_gcm_method(0x0A00, 2), (w) << 16, (h) << 16
// The inset blitted 1:1 into the display's top-left corner at the end of each
// frame's drawing, where the title port composes it for the main renderer: the
// command processor copies guest memory on the CPU, and a renderer that keeps
// its targets apart from guest memory (the draw engine) carries the copy
// through its coherence hooks.
inline constexpr uint32_t kSampleBlitLocal = 0xFEED0000;          // a context naming local memory
inline constexpr uint32_t kSampleBlitSurfaceA8R8G8B8 = 0xA;       // NV3062 colour format
inline constexpr uint32_t kSampleBlitScaledA8R8G8B8 = 3;          // NV3089 colour format
inline constexpr uint32_t kSampleBlitSrcCopy = 3;                 // NV3089 operation
inline constexpr uint32_t kSampleBlitOriginCorner = 2u << 16;     // NV3089 image-in format: corner origin, point sampling
inline constexpr uint32_t kSampleBlitUnit = 1u << 20;             // a 12.20 step of one source pixel
inline constexpr uint32_t kSampleFramesInsetPitch = 4 * kSampleFramesInsetSize;
inline constexpr uint32_t kSampleFramesInsetRect = kSampleFramesInsetSize << 16 | kSampleFramesInsetSize;
#define SAMPLE_TRIANGLE(first)                                                                                      \
    sample_gcm_method(0x1808, 1), kSampleGfxPrimitiveTriangles, sample_gcm_method(0x1814, 1), 2u << 24 | (first),  \
        sample_gcm_method(0x1808, 1), 0
inline constexpr uint32_t kSampleFramesCommands[] = {
    sample_gcm_method(0x1D90, 1), kSampleFramesClearColor,          // the clear colour
    sample_gcm_method(0x1D94, 1), 0xF0,                             // clear the colour
    // the inset: its surface (A8R8G8B8, no depth) cleared, the first vertex and fragment programs
    SAMPLE_SURFACE(kSampleFramesInsetSize, kSampleFramesInsetSize, 0x108, kSampleFramesInsetOffset),
    sample_gcm_method(0x1D90, 1), kSampleFramesInsetClear,
    sample_gcm_method(0x1D94, 1), 0xF0,
    sample_gcm_method(0x1E9C, 1), 0,                                // both programs from slot 0
    sample_gcm_method(0x0B80, 16),
    sample_vp_mov(0, 0, 0, false), sample_vp_mov(1, 0, 0, false), sample_vp_mov(2, 0, 0, false),
    sample_vp_mov(3, 0, 0, false),                                  // o[0] <- v[0]
    sample_vp_mov(0, 3, 1, true), sample_vp_mov(1, 3, 1, true), sample_vp_mov(2, 3, 1, true),
    sample_vp_mov(3, 3, 1, true),                                   // o[1] <- v[3], the last
    sample_vp_mov(0, 0, 0, false), sample_vp_mov(1, 0, 0, false), sample_vp_mov(2, 0, 0, false),
    sample_vp_mov(3, 0, 0, false),                                  // slot 2: o[0] <- v[0]
    sample_vp_mov_const(0, kSampleFramesVpColorSlot, 1, true), sample_vp_mov_const(1, kSampleFramesVpColorSlot, 1, true),
    sample_vp_mov_const(2, kSampleFramesVpColorSlot, 1, true), sample_vp_mov_const(3, kSampleFramesVpColorSlot, 1, true),
    sample_gcm_method(0x1EFC, 5), kSampleFramesVpColorSlot,         // o[1] <- c[4], the last
    sample_f(kSampleFramesVpColor[0]), sample_f(kSampleFramesVpColor[1]), sample_f(kSampleFramesVpColor[2]),
    sample_f(kSampleFramesVpColor[3]),
    sample_gcm_method(0x1EA0, 1), 0,
    sample_gcm_method(0x1FF0, 2), 0x9, 0x1,                         // inputs 0 and 3, output colour 0
    sample_gcm_method(0x08E4, 1), kSampleGfxFragmentAt | 2,         // the graphics scene's fragment program
    sample_gcm_method(0x1D60, 1), 0x40,                             // shader control
    sample_gcm_method(0x1740, 4),
    kSampleGfxVertexStride << 8 | 3 << 4 | 2,                       // attribute 0: 3 floats
    0x2, 0x2,                                                       // 1 and 2 off
    kSampleGfxVertexStride << 8 | 4 << 4 | 4,                       // attribute 3: 4 unsigned bytes
    sample_gcm_method(0x1680, 1), 0x80000000 | kSampleFramesDrawAt,
    sample_gcm_method(0x168C, 1), 0x80000000 | (kSampleFramesDrawAt + kSampleGfxColorAt),
    sample_gcm_method(0x0310, 1), 0,                                // no blending
    sample_gcm_method(0x0A6C, 3), kSampleDepthLess, 1, 0,           // depth less, written, test off
    SAMPLE_TRIANGLE(0),
    // the display with its depth buffer, the depth cleared; the near triangle, then the far one
    SAMPLE_SURFACE(kSampleGfxSurfaceWidth, kSampleGfxSurfaceHeight, 0x148, kSampleFramesBuffer0),
    sample_gcm_method(0x1D8C, 1), 0xFFFFFF00,                       // depth 1.0, stencil 0
    sample_gcm_method(0x1D94, 1), 0x03,                             // clear depth and stencil
    sample_gcm_method(0x0A74, 1), 1,
    SAMPLE_TRIANGLE(3),
    SAMPLE_TRIANGLE(6),
    // the blended triangle: no depth test, the second programs, the constant blend factor
    sample_gcm_method(0x0A74, 1), 0,
    sample_gcm_method(0x1EA0, 1), kSampleFramesVpbSlot,
    sample_gcm_method(0x08E4, 1), kSampleFramesFragmentAt | 2,
    sample_gcm_method(0x0314, 4), kSampleBlendConstColor << 16 | kSampleBlendConstColor,
    (kSampleBlendConstColor + 1) << 16 | (kSampleBlendConstColor + 1), kSampleFramesBlendColor,
    kSampleBlendAdd << 16 | kSampleBlendAdd,
    sample_gcm_method(0x0310, 1), 1,
    SAMPLE_TRIANGLE(9),
    sample_gcm_method(0x0310, 1), 0,
    // the frame's synchronisation
    sample_gcm_method(0x0064, 1), kSampleFramesLabelAcquire,        // NV406E semaphore offset
    sample_gcm_method(0x0068, 1), 0,                                // and acquire: the frame number
    sample_gcm_method(0x1800, 1), kSampleFramesReportZpass << 24 | 16 * kSampleFramesReportIndex,  // GET_REPORT
    sample_gcm_method(0x0050, 1), 0,                                // SET_REFERENCE: the frame number
    sample_gcm_method_on(7, 0x0B00, 1), 0,                          // the user command: the frame number
    sample_gcm_method(0x0064, 1), kSampleFramesLabelRelease,        // NV406E semaphore offset
    sample_gcm_method(0x006C, 1), 0,                                // and release: the frame number
    // last, the inset into the display's top-left corner: the destination surface (subchannel 2), then
    // the scaled image (subchannel 6) from the inset's surface, one source pixel a pixel; 0x40C starts it
    sample_gcm_method_on(2, 0x0188, 1), kSampleBlitLocal,
    sample_gcm_method_on(2, 0x0300, 2), kSampleBlitSurfaceA8R8G8B8, kSampleFramesPitch << 16 | kSampleFramesInsetPitch,
    sample_gcm_method_on(2, 0x030C, 1), kSampleFramesBuffer0,
    sample_gcm_method_on(6, 0x0184, 1), kSampleBlitLocal,
    sample_gcm_method_on(6, 0x02FC, 3), 0, kSampleBlitScaledA8R8G8B8, kSampleBlitSrcCopy,
    sample_gcm_method_on(6, 0x0308, 6), 0, kSampleFramesInsetRect, 0, kSampleFramesInsetRect, kSampleBlitUnit,
    kSampleBlitUnit,
    sample_gcm_method_on(6, 0x0400, 4), kSampleFramesInsetRect, kSampleBlitOriginCorner | kSampleFramesInsetPitch,
    kSampleFramesInsetOffset, 0,
};
#undef SAMPLE_SURFACE
#undef SAMPLE_TRIANGLE
inline constexpr uint32_t kSampleFramesCommandWords = sizeof kSampleFramesCommands / 4;
// The index of the data word after the n-th header `h` of the frame's commands.
constexpr uint32_t sample_frames_at(uint32_t h, uint32_t n = 0)
{
    for (uint32_t i = 0; i < kSampleFramesCommandWords; ++i)
        if (kSampleFramesCommands[i] == h && n-- == 0)
            return i + 1;
    return 0;
}
inline constexpr uint32_t kSampleFramesAtAcquire = sample_frames_at(sample_gcm_method(0x0068, 1));
inline constexpr uint32_t kSampleFramesAtReference = sample_frames_at(sample_gcm_method(0x0050, 1));
inline constexpr uint32_t kSampleFramesAtUserCommand = sample_frames_at(0x0004EB00);
inline constexpr uint32_t kSampleFramesAtRelease = sample_frames_at(sample_gcm_method(0x006C, 1));
// The words up to the release; the turning-frames scene copies only these.
inline constexpr uint32_t kSampleFramesSyncedWords = kSampleFramesAtRelease + 1;
static_assert(kSampleFramesSyncedWords == 140 && kSampleFramesCommandWords == kSampleFramesSyncedWords + 25);
static_assert(kSampleFramesAtAcquire != 0 && kSampleFramesAtReference != 0 && kSampleFramesAtUserCommand != 0);
// The words that name the vertex memory: both fragment programs and both arrays.
inline constexpr uint32_t kSampleFramesRelocWords[] = {
    4 * sample_frames_at(sample_gcm_method(0x08E4, 1), 0), 4 * sample_frames_at(sample_gcm_method(0x1680, 1)),
    4 * sample_frames_at(sample_gcm_method(0x168C, 1)), 4 * sample_frames_at(sample_gcm_method(0x08E4, 1), 1),
};
inline constexpr uint32_t kSampleFramesRelocCount = sizeof kSampleFramesRelocWords / 4;
static_assert(kSampleFramesRelocWords[0] != 0 && kSampleFramesRelocWords[1] != 0 && kSampleFramesRelocWords[2] != 0 &&
              kSampleFramesRelocWords[3] != 0);
inline constexpr sample_word_block kSampleFramesBlocks[] = {
    {kSampleFramesRelocs, kSampleFramesRelocWords, kSampleFramesRelocCount},
    {kSampleFramesCommandsAddr, kSampleFramesCommands, kSampleFramesCommandWords},
    {kSampleFramesDrawAddr, kSampleFramesDraw, kSampleFramesDrawWords},
};

// The formats and the two words of the vblank line, each followed by a zero byte.
inline constexpr sample_text kSampleFramesFmtSetup = {kSampleFramesTextBase,
    "[sample] frames: display buffers 0 and 1 registered (%d, %d); vblank, flip and user-command handlers at "
    "0x%08X, 0x%08X and 0x%08X\n"};
inline constexpr sample_text kSampleFramesFmtFlips = {sample_text_end(kSampleFramesFmtSetup) + 1,
    "[sample] frames: 6 ring flips (the last returned %d) and 1 direct flip (%d); %u of 7 frames presented, flip "
    "status %u\n"};
inline constexpr sample_text kSampleFramesFmtHandlers = {sample_text_end(kSampleFramesFmtFlips) + 1,
    "[sample] frames: flip handler %u calls at the requests and %u from the pump; user-command handler %u calls, "
    "the last with %u; vblank handler ran: %s\n"};
inline constexpr sample_text kSampleFramesFmtSync = {sample_text_end(kSampleFramesFmtHandlers) + 1,
    "[sample] frames: %u of 7 fences seen through the ref word, the last %u; %u of 7 releases waited on in label "
    "%u, which holds %u\n"};
inline constexpr sample_text kSampleFramesFmtReport = {sample_text_end(kSampleFramesFmtSync) + 1,
    "[sample] frames: report %u holds 0x%X\n"};
inline constexpr sample_text kSampleFramesTextYes = {sample_text_end(kSampleFramesFmtReport) + 1, "yes"};
inline constexpr sample_text kSampleFramesTextNo = {sample_text_end(kSampleFramesTextYes) + 1, "no"};
inline constexpr sample_text kSampleFramesTexts[] = {
    kSampleFramesFmtSetup, kSampleFramesFmtFlips, kSampleFramesFmtHandlers, kSampleFramesFmtSync,
    kSampleFramesFmtReport, kSampleFramesTextYes, kSampleFramesTextNo,
};
// The scene's blocks lie in the file bytes, one after the other, and its code
// after the graphics scene's stubs.
static_assert(sample_text_end(kSampleGfxFmtDone) < kSampleFramesDisplayRc);
static_assert(kSampleFramesUserOpd + 8 <= kSampleFramesSlots);
static_assert(kSampleFramesSlots + 4 * kSampleFramesImportCount <= kSampleFramesRelocs);
static_assert(kSampleFramesRelocs + 4 * kSampleFramesRelocCount <= kSampleFramesTextBase);
static_assert(kSampleFramesCommandsAddr + 4 * kSampleFramesCommandWords <= kSampleFramesDrawAddr);
static_assert(kSampleFramesDrawAddr + 4 * kSampleFramesDrawWords <= kSampleDataBase + kSampleDataFileSize);
static_assert(kSampleImportStubs + 0x20 * kSampleImportCount <= kSampleFramesScene);
static_assert(kSampleFramesPrepare + 0x80 <= kSampleTextBase + kSampleTextSize);

// The pads scene (0x12800..), called after the frames scene: cellPadInit for one
// port and once more (already initialised), the record of port 0 with nothing
// pressed, cellPadGetData for port 7 (beyond the ports asked for), and
// cellPadEnd; three console lines through print_line. Its import stubs from
// 0x12A00 (32 bytes apart) with their descriptor slots from 0x22760:
// cellPadInit, cellPadGetData, cellPadEnd.
inline constexpr uint32_t kSamplePadsScene = 0x00012800;
inline constexpr uint32_t kSamplePadsStubs = 0x00012A00;
inline constexpr uint32_t kSamplePadsSlots = 0x00022760;
inline constexpr uint32_t kSamplePadsImportCount = 3;
inline constexpr uint32_t kSamplePadsInitRc = 0x00022600;      // the first cellPadInit's result
inline constexpr uint32_t kSamplePadsAgainRc = 0x00022604;     // the second's
inline constexpr uint32_t kSamplePadsPort7Rc = 0x00022608;     // cellPadGetData(7)'s
inline constexpr uint32_t kSamplePadsDataRc = 0x0002260C;      // cellPadGetData(0)'s
inline constexpr uint32_t kSamplePadsRecord = 0x00022620;      // port 0's record (132 bytes)
inline constexpr uint32_t kSamplePadsRecord7 = 0x000226C0;     // port 7's (not written)
inline constexpr uint32_t kSamplePadsTextBase = 0x00022780;    // the formats
inline constexpr sample_text kSamplePadsFmtCalls = {kSamplePadsTextBase,
    "[sample] pads: cellPadInit(1) -> %d, a second cellPadInit -> 0x%08X, cellPadGetData(port 7) -> 0x%08X\n"};
inline constexpr sample_text kSamplePadsFmtIdle = {sample_text_end(kSamplePadsFmtCalls) + 1,
    "[sample] pads: port 0 idle: length %u, digital words 0x%X 0x%X (%d)\n"};
inline constexpr sample_text kSamplePadsFmtSticks = {sample_text_end(kSamplePadsFmtIdle) + 1,
    "[sample] pads: port 0 sticks: right %u %u, left %u %u\n"};
inline constexpr sample_text kSamplePadsTexts[] = {kSamplePadsFmtCalls, kSamplePadsFmtIdle, kSamplePadsFmtSticks};
static_assert(sample_text_end(kSampleFramesTextNo) < kSamplePadsInitRc);
// The translation (generated/sample_pads.cpp) names the formats by these addresses.
static_assert(kSamplePadsFmtIdle.address == 0x000227E7 && kSamplePadsFmtSticks.address == 0x0002282C);
static_assert(kSamplePadsRecord7 + 132 <= kSamplePadsSlots && kSamplePadsSlots + 4 * kSamplePadsImportCount <= kSamplePadsTextBase);
static_assert(sample_text_end(kSamplePadsFmtSticks) < kSampleDataBase + kSampleDataFileSize);
static_assert(kSampleFramesStubs + 0x20 * kSampleFramesImportCount <= kSamplePadsScene);
static_assert(kSamplePadsStubs + 0x20 * kSamplePadsImportCount <= kSampleTextBase + kSampleTextSize);

// The audio scene (0x12C00..), called after the pads scene: cellAudioInit, a
// 2-channel and an 8-channel port of 8 blocks each, both rings filled with their
// patterns (fill_words, 0x12E00), a notify queue, both ports started, the notify
// events of about a second received (sys_event_queue_receive, 100 ms at most
// each), both ports stopped and cellAudioQuit; two console lines. The mixer
// consumes each port's 8 blocks once and zeroes them, so the mix holds 8 blocks
// of each port, the two ports in the same blocks except where one started a
// block before the other. Its import stubs from 0x12F00 (32 bytes apart) with
// their descriptor slots from 0x22A40: cellAudioInit, cellAudioPortOpen,
// cellAudioGetPortConfig, cellAudioCreateNotifyEventQueue, cellAudioPortStart,
// cellAudioPortStop, cellAudioQuit.
inline constexpr uint32_t kSampleAudioScene = 0x00012C00;
inline constexpr uint32_t kSampleAudioFill = 0x00012E00;      // fill_words(r3 = to, r4 = words, r5 = 32-word pattern)
inline constexpr uint32_t kSampleAudioStubs = 0x00012F00;
inline constexpr uint32_t kSampleAudioSlots = 0x00022A40;
inline constexpr uint32_t kSampleAudioImportCount = 7;
inline constexpr uint32_t kSampleAudioParamStereo = 0x00022880;  // {nChannel, nBlock} as u64
inline constexpr uint32_t kSampleAudioParamSurround = 0x00022890;
inline constexpr uint32_t kSampleAudioPortStereo = 0x000228A0;
inline constexpr uint32_t kSampleAudioPortSurround = 0x000228A4;
inline constexpr uint32_t kSampleAudioInitRc = 0x000228A8;
inline constexpr uint32_t kSampleAudioQueueId = 0x000228AC;
inline constexpr uint32_t kSampleAudioKey = 0x000228B0;          // u64
inline constexpr uint32_t kSampleAudioEvents = 0x000228B8;       // events received
inline constexpr uint32_t kSampleAudioStopRc = 0x000228BC;
inline constexpr uint32_t kSampleAudioQuitRc = 0x000228C0;
inline constexpr uint32_t kSampleAudioConfigStereo = 0x000228C8;   // 32 bytes each
inline constexpr uint32_t kSampleAudioConfigSurround = 0x000228E8;
inline constexpr uint32_t kSampleAudioEvent = 0x00022910;        // the received event
inline constexpr uint32_t kSampleAudioPatternStereo = 0x00022940;    // 32 words
inline constexpr uint32_t kSampleAudioPatternSurround = 0x000229C0;  // 32 words
inline constexpr uint32_t kSampleAudioTextBase = 0x00022A60;
inline constexpr uint32_t kSampleAudioBlocks = 8;
inline constexpr uint32_t kSampleAudioWaits = 188;                // notify events of about a second
inline constexpr uint32_t kSampleAudioWaitUs = 100000;
// The patterns, repeated over the rings: 16 stereo frames (left (j + 1) / 64,
// right -(j + 1) / 128) and 4 surround frames (channel c of frame f
// (c + 1) (f + 1) / 256), as big-endian float words.
constexpr uint32_t sample_audio_stereo(uint32_t w)
{
    const float j = static_cast<float>(w / 2 + 1);
    return std::bit_cast<uint32_t>(w % 2 == 0 ? j / 64.0f : -j / 128.0f);
}
constexpr uint32_t sample_audio_surround(uint32_t w)
{
    return std::bit_cast<uint32_t>(static_cast<float>((w % 8 + 1) * (w / 8 + 1)) / 256.0f);
}
inline constexpr uint32_t kSampleAudioStereoWords[32] = {
#define W(i) sample_audio_stereo(i), sample_audio_stereo(i + 1), sample_audio_stereo(i + 2), sample_audio_stereo(i + 3)
    W(0), W(4), W(8), W(12), W(16), W(20), W(24), W(28)
#undef W
};
inline constexpr uint32_t kSampleAudioSurroundWords[32] = {
#define W(i) sample_audio_surround(i), sample_audio_surround(i + 1), sample_audio_surround(i + 2), sample_audio_surround(i + 3)
    W(0), W(4), W(8), W(12), W(16), W(20), W(24), W(28)
#undef W
};
inline constexpr uint32_t kSampleAudioParamWords[] = {0, 2, 0, kSampleAudioBlocks, 0, 8, 0, kSampleAudioBlocks};
inline constexpr sample_word_block kSampleAudioDataBlocks[] = {
    {kSampleAudioParamStereo, kSampleAudioParamWords, 8},
    {kSampleAudioPatternStereo, kSampleAudioStereoWords, 32},
    {kSampleAudioPatternSurround, kSampleAudioSurroundWords, 32},
};
inline constexpr sample_text kSampleAudioFmtPorts = {kSampleAudioTextBase,
    "[sample] audio: cellAudioInit %d; ports %u (2 channels, %u bytes) and %u (8 channels, %u bytes) filled and "
    "started\n"};
inline constexpr sample_text kSampleAudioFmtEvents = {sample_text_end(kSampleAudioFmtPorts) + 1,
    "[sample] audio: %u notify events received of %u waited for; stopped (%d) and quit (%d)\n"};
inline constexpr sample_text kSampleAudioTexts[] = {kSampleAudioFmtPorts, kSampleAudioFmtEvents};
static_assert(sample_text_end(kSamplePadsFmtSticks) < kSampleAudioParamStereo);
static_assert(kSampleAudioPatternSurround + 128 <= kSampleAudioSlots);
static_assert(kSampleAudioSlots + 4 * kSampleAudioImportCount <= kSampleAudioTextBase);
static_assert(sample_text_end(kSampleAudioFmtEvents) < kSampleDataBase + kSampleDataFileSize);
static_assert(kSamplePadsStubs + 0x20 * kSamplePadsImportCount <= kSampleAudioScene);
static_assert(kSampleAudioStubs + 0x20 * kSampleAudioImportCount <= kSampleTextBase + kSampleTextSize);
// The translation (generated/sample_audio.cpp) names the second format by this address.
static_assert(kSampleAudioFmtEvents.address == 0x00022AD4);


// The system scene (0x13000..), called after the frames scene: the sysutil
// callback of slots 0 and 1 (one guest function, told apart by its userdata),
// an event and a guest call queued by the main thread, an event and a guest
// call with eight arguments queued by a second guest thread (its own host
// thread), joined before the title pumps twice; the guest call of the main
// thread queues a third one, which the second pump delivers. Every callback
// prints what it received, so the lines show the delivery order. Then the
// title's boot check, content permit, title and version through cellGame.
inline constexpr uint32_t kSampleSystemScene = 0x00013000;
inline constexpr uint32_t kSampleSystemThread = 0x00013200;       // the second thread's entry
inline constexpr uint32_t kSampleSystemSlotCb = 0x00013280;       // (r3 = status, r4 = param, r5 = userdata)
inline constexpr uint32_t kSampleSystemCallCb = 0x000132C0;       // (r3 = value, r4 = who queued it)
// Its import stubs from 0x13400 (32 bytes apart) with their descriptor slots from
// 0x23000: cellSysutilRegisterCallback, cellSysutilQueueEvent,
// cellSysutilQueueGuestCallback, cellSysutilQueueGuestCallbackArgs,
// cellSysutilCheckCallback, cellGameBootCheck, cellGameContentPermit,
// cellGameGetParamString.
inline constexpr uint32_t kSampleSystemStubs = 0x00013400;
inline constexpr uint32_t kSampleSystemSlots = 0x00023000;
inline constexpr uint32_t kSampleSystemImportCount = 8;
// Descriptors (code, TOC), records and results.
inline constexpr uint32_t kSampleSystemSlotOpd = 0x00023020;
inline constexpr uint32_t kSampleSystemCallOpd = 0x00023028;
inline constexpr uint32_t kSampleSystemThreadOpd = 0x00023030;
inline constexpr uint32_t kSampleSystemThreadArgs = 0x00023040;   // eight u64: 2, who, then zeros
inline constexpr uint32_t kSampleSystemTid = 0x00023080;          // u64
inline constexpr uint32_t kSampleSystemJoinStatus = 0x00023088;   // u64
inline constexpr uint32_t kSampleSystemBootType = 0x00023090;
inline constexpr uint32_t kSampleSystemBootAttr = 0x00023094;
inline constexpr uint32_t kSampleSystemBootSize = 0x00023098;     // free, content and system KB
inline constexpr uint32_t kSampleSystemBootDir = 0x000230B0;      // 32 bytes
inline constexpr uint32_t kSampleSystemBootRc = 0x000230D0;
inline constexpr uint32_t kSampleSystemPermitRc = 0x000230D4;
inline constexpr uint32_t kSampleSystemContentPath = 0x00023100;  // 128 bytes
inline constexpr uint32_t kSampleSystemUsrdirPath = 0x00023180;   // 128 bytes
inline constexpr uint32_t kSampleSystemTitle = 0x00023200;        // 128 bytes
inline constexpr uint32_t kSampleSystemVersion = 0x00023280;      // 16 bytes
inline constexpr uint32_t kSampleSystemTextBase = 0x00023300;
// What the scene queues: the events (slot, status, param) and the guest calls' values.
inline constexpr uint32_t kSampleSystemMainStatus = 0x0101;
inline constexpr uint32_t kSampleSystemThreadStatus = 0x0102;

inline constexpr sample_text kSampleSystemFmtPump = {kSampleSystemTextBase, "[sample] system: pump %u\n"};
inline constexpr sample_text kSampleSystemFmtCall = {sample_text_end(kSampleSystemFmtPump) + 1,
    "[sample] system: guest call %u, queued by %s\n"};
inline constexpr sample_text kSampleSystemFmtEvent = {sample_text_end(kSampleSystemFmtCall) + 1,
    "[sample] system: event 0x%04X (param %u) to the slot callback with userdata %u\n"};
inline constexpr sample_text kSampleSystemFmtBoot = {sample_text_end(kSampleSystemFmtEvent) + 1,
    "[sample] system: cellGameBootCheck (%d): type %u, title ID %s\n"};
inline constexpr sample_text kSampleSystemFmtPermit = {sample_text_end(kSampleSystemFmtBoot) + 1,
    "[sample] system: cellGameContentPermit (%d): %s and %s\n"};
inline constexpr sample_text kSampleSystemFmtParams = {sample_text_end(kSampleSystemFmtPermit) + 1,
    "[sample] system: title '%s', version %s\n"};
inline constexpr sample_text kSampleSystemTextMain = {sample_text_end(kSampleSystemFmtParams) + 1,
    "the main thread"};
inline constexpr sample_text kSampleSystemTextThread = {sample_text_end(kSampleSystemTextMain) + 1,
    "a second thread"};
inline constexpr sample_text kSampleSystemTextCall = {sample_text_end(kSampleSystemTextThread) + 1,
    "a guest call"};
inline constexpr sample_text kSampleSystemTextName = {sample_text_end(kSampleSystemTextCall) + 1, "sysqueue"};
inline constexpr sample_text kSampleSystemTexts[] = {
    kSampleSystemFmtPump, kSampleSystemFmtCall, kSampleSystemFmtEvent, kSampleSystemFmtBoot,
    kSampleSystemFmtPermit, kSampleSystemFmtParams, kSampleSystemTextMain, kSampleSystemTextThread,
    kSampleSystemTextCall, kSampleSystemTextName,
};
// The scene's blocks lie in the file bytes after the frames scene's, its code
// after the frames scene's stubs.
static_assert(sample_text_end(kSampleFramesTextNo) < kSampleSystemSlots);
static_assert(kSampleSystemSlots + 4 * kSampleSystemImportCount <= kSampleSystemSlotOpd);
static_assert(kSampleSystemVersion + 16 <= kSampleSystemTextBase);
static_assert(sample_text_end(kSampleSystemTextName) < kSampleDataBase + kSampleDataFileSize);
static_assert(kSampleFramesStubs + 0x20 * kSampleFramesImportCount <= kSampleSystemScene);
static_assert(kSampleSystemStubs + 0x20 * kSampleSystemImportCount <= kSampleTextBase + kSampleTextSize);
// The pads and audio scenes lie below the system scene, in code and in data.
static_assert(kSampleAudioStubs + 0x20 * kSampleAudioImportCount <= kSampleSystemScene);
static_assert(sample_text_end(kSampleAudioFmtEvents) < kSampleSystemSlots);
// The frames' commands, vertices and prologue lie above the system scene's.
static_assert(sample_text_end(kSampleSystemTextName) < kSampleFramesCommandsAddr);
static_assert(sample_text_end(kSampleFramesTextNo) < kSamplePadsInitRc);
static_assert(kSampleSystemStubs + 0x20 * kSampleSystemImportCount <= kSampleFramesPrepare);

// The save scene (0x13600..), called after the system scene: a fixed save of
// the folder "NPWZ37012-SLOT0" with system parameters and three files (a
// 1000-byte secure data file whose bytes the scene counts out first, a text
// note and an icon), a list load with the title ID as prefix that takes the
// first listed folder and reads the three files back, an auto load of a
// folder that does not exist (funcStat answers no data), and an auto save to
// a folder name that climbs out of the save root, which is refused. The
// request's userdata tells the callbacks what to do: 0 save, 1 load, 2 the
// missing folder. Its callbacks print what they are given; the scene prints
// the note read back and the four results.
inline constexpr uint32_t kSampleSaveScene = 0x00013600;
inline constexpr uint32_t kSampleSaveFixedCb = 0x00013880;   // funcFixed(cb, get, set)
inline constexpr uint32_t kSampleSaveListCb = 0x000138C0;    // funcList(cb, get, set)
inline constexpr uint32_t kSampleSaveStatCb = 0x00013900;    // funcStat(cb, get, set)
inline constexpr uint32_t kSampleSaveFileCb = 0x00013A00;    // funcFile(cb, get, set)
// Its import stubs from 0x13B00 with their descriptor slots from 0x23500:
// cellSaveDataFixedSave2, cellSaveDataListLoad2, cellSaveDataAutoLoad2,
// cellSaveDataAutoSave2.
inline constexpr uint32_t kSampleSaveStubs = 0x00013B00;
inline constexpr uint32_t kSampleSaveSlots = 0x00023500;
inline constexpr uint32_t kSampleSaveImportCount = 4;
inline constexpr uint32_t kSampleSaveFixedOpd = 0x00023510;
inline constexpr uint32_t kSampleSaveListOpd = 0x00023518;
inline constexpr uint32_t kSampleSaveStatOpd = 0x00023520;
inline constexpr uint32_t kSampleSaveFileOpd = 0x00023528;
inline constexpr uint32_t kSampleSaveSetList = 0x00023530;     // +8 the prefix
inline constexpr uint32_t kSampleSaveSetBuf = 0x00023540;      // dirListMax, fileListMax, +32 size, +36 buffer
inline constexpr uint32_t kSampleSaveRc = 0x00023570;          // the four results
inline constexpr uint32_t kSampleSavePass = 0x00023580;        // funcFile's pass
// The three files: type, name, size, bytes to save, buffer to load into.
inline constexpr uint32_t kSampleSaveFiles = 0x00023590;
inline constexpr uint32_t kSampleSaveFileCount = 3;
inline constexpr uint32_t kSampleSaveTextBase = 0x000235D0;
// Guest memory the title does not otherwise use: the directory list, the
// buffers the load reads into, the data file's bytes, and the system-parameter
// record (1552 bytes, zero but for the four texts funcStat copies in).
inline constexpr uint32_t kSampleSaveDirBuf = 0x02540000;
inline constexpr uint32_t kSampleSaveDirMax = 4;
inline constexpr uint32_t kSampleSaveReadData = 0x02541000;
inline constexpr uint32_t kSampleSaveReadNote = 0x02541400;
inline constexpr uint32_t kSampleSaveReadIcon = 0x02541800;
inline constexpr uint32_t kSampleSaveDataBytes = 0x02542000;
inline constexpr uint32_t kSampleSaveDataSize = 1000;           // byte i holds i & 0xFF
inline constexpr uint32_t kSampleSaveParams = 0x02543000;
inline constexpr const char* kSampleSaveDir = "NPWZ37012-SLOT0";

// The record's four texts, word-aligned and padded to whole words, copied in by
// copy_words: title, subtitle, detail and list parameter.
inline constexpr sample_text kSampleSaveTextTitle = {kSampleSaveTextBase, "Tovarin Sample"};
inline constexpr sample_text kSampleSaveTextSubTitle = {kSampleSaveTextBase + 16, "Slot 0"};
inline constexpr sample_text kSampleSaveTextDetail = {kSampleSaveTextBase + 24, "A save of the sample title."};
inline constexpr sample_text kSampleSaveTextListParam = {kSampleSaveTextBase + 52, "SLOT0"};
inline constexpr uint32_t kSampleSaveParamTexts = kSampleSaveTextBase + 60;
inline constexpr sample_text kSampleSaveFmtFixed = {kSampleSaveParamTexts,
    "[sample] save: funcFixed sees %u folder(s) and picks %s\n"};
inline constexpr sample_text kSampleSaveFmtList = {sample_text_end(kSampleSaveFmtFixed) + 1,
    "[sample] save: funcList sees %u folder(s), %u listed\n"};
inline constexpr sample_text kSampleSaveFmtStat = {sample_text_end(kSampleSaveFmtList) + 1,
    "[sample] save: funcStat for '%s': new %u, %u file(s)\n"};
inline constexpr sample_text kSampleSaveFmtFile = {sample_text_end(kSampleSaveFmtStat) + 1,
    "[sample] save: funcFile pass %u, %u bytes moved before\n"};
inline constexpr sample_text kSampleSaveFmtNote = {sample_text_end(kSampleSaveFmtFile) + 1,
    "[sample] save: the note read back: %s"};
inline constexpr sample_text kSampleSaveFmtDone = {sample_text_end(kSampleSaveFmtNote) + 1,
    "[sample] save: fixed save 0x%08X, list load 0x%08X, missing folder 0x%08X, climbing name 0x%08X\n"};
inline constexpr sample_text kSampleSaveTextDir = {sample_text_end(kSampleSaveFmtDone) + 1, kSampleSaveDir};
inline constexpr sample_text kSampleSaveTextPrefix = {sample_text_end(kSampleSaveTextDir) + 1, "NPWZ37012"};
inline constexpr sample_text kSampleSaveTextMissing = {sample_text_end(kSampleSaveTextPrefix) + 1,
    "NPWZ37012-SLOT9"};
inline constexpr sample_text kSampleSaveTextClimb = {sample_text_end(kSampleSaveTextMissing) + 1,
    "../NPWZ37012-ESCAPE"};
inline constexpr sample_text kSampleSaveTextData = {sample_text_end(kSampleSaveTextClimb) + 1, "DATA.BIN"};
inline constexpr sample_text kSampleSaveTextNoteName = {sample_text_end(kSampleSaveTextData) + 1, "NOTE.TXT"};
inline constexpr sample_text kSampleSaveTextNote = {sample_text_end(kSampleSaveTextNoteName) + 1,
    "saved by the sample\n"};
inline constexpr sample_text kSampleSaveTextIcon = {sample_text_end(kSampleSaveTextNote) + 1,
    "\x89PNG\r\n\x1A\n"};
inline constexpr sample_text kSampleSaveTexts[] = {
    kSampleSaveFmtFixed, kSampleSaveFmtList, kSampleSaveFmtStat, kSampleSaveFmtFile, kSampleSaveFmtNote,
    kSampleSaveFmtDone, kSampleSaveTextDir, kSampleSaveTextPrefix, kSampleSaveTextMissing, kSampleSaveTextClimb,
    kSampleSaveTextData, kSampleSaveTextNoteName, kSampleSaveTextNote, kSampleSaveTextIcon, kSampleSaveTextTitle,
    kSampleSaveTextSubTitle, kSampleSaveTextDetail, kSampleSaveTextListParam,
};
inline constexpr uint32_t kSampleSaveNoteSize = 20;
inline constexpr uint32_t kSampleSaveIconSize = 8;
static_assert(sample_text_end(kSampleSaveTextNote) - kSampleSaveTextNote.address == kSampleSaveNoteSize);
static_assert(sample_text_end(kSampleSaveTextIcon) - kSampleSaveTextIcon.address == kSampleSaveIconSize);
// The scene's blocks lie after the system scene's, its record ends with the
// file bytes, its code after the system scene's stubs.
static_assert(sample_text_end(kSampleSystemTextName) < kSampleSaveSlots);
static_assert(kSampleSaveSlots + 4 * kSampleSaveImportCount <= kSampleSaveFixedOpd);
static_assert(kSampleSaveFiles + 20 * kSampleSaveFileCount <= kSampleSaveTextBase);
static_assert(sample_text_end(kSampleSaveTextListParam) < kSampleSaveParamTexts);
static_assert(sample_text_end(kSampleSaveTextIcon) < kSampleFramesCommandsAddr);
static_assert(kSampleSystemStubs + 0x20 * kSampleSystemImportCount <= kSampleSaveScene);
static_assert(kSampleSaveScene + 0x200 <= kSampleFramesPrepare && kSampleFramesPrepare + 0x80 <= kSampleSaveFixedCb);
static_assert(kSampleSaveStubs + 0x20 * kSampleSaveImportCount <= kSampleTextBase + kSampleTextSize);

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
constexpr uint32_t ppc_lhz(uint32_t rt, int32_t d, uint32_t ra) { return ppc_d_form(40, rt, ra, d); }
constexpr uint32_t ppc_lwzu(uint32_t rt, int32_t d, uint32_t ra) { return ppc_d_form(33, rt, ra, d); }
constexpr uint32_t ppc_stwu(uint32_t rs, int32_t d, uint32_t ra) { return ppc_d_form(37, rs, ra, d); }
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
constexpr uint32_t ppc_lwzx(uint32_t rt, uint32_t ra, uint32_t rb) { return ppc_x_form(rt, ra, rb, 23); }
constexpr uint32_t ppc_stwx(uint32_t rs, uint32_t ra, uint32_t rb) { return ppc_x_form(rs, ra, rb, 151); }
constexpr uint32_t ppc_rlwinm(uint32_t ra, uint32_t rs, uint32_t sh, uint32_t mb, uint32_t me)
{
    return 21u << 26 | rs << 21 | ra << 16 | sh << 11 | mb << 6 | me << 1;
}
constexpr uint32_t ppc_srwi(uint32_t ra, uint32_t rs, uint32_t n) { return ppc_rlwinm(ra, rs, 32 - n, n, 31); }
constexpr uint32_t ppc_clrrwi(uint32_t ra, uint32_t rs, uint32_t n) { return ppc_rlwinm(ra, rs, 0, 0, 31 - n); }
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
constexpr uint32_t ppc_sync() { return 0x7C0004AC; }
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
static_assert(ppc_lhz(3, 0, 4) == 0xA0640000 && ppc_lwzu(6, 4, 4) == 0x84C40004 && ppc_stwu(1, -16, 1) == 0x9421FFF0);
static_assert(ppc_lwzx(3, 4, 5) == 0x7C64282E && ppc_stwx(3, 4, 5) == 0x7C64292E);
static_assert(ppc_srwi(3, 3, 4) == 0x5463E13E && ppc_clrrwi(6, 6, 2) == 0x54C6003A);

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

// Thread record `i` of the threads scene: entry descriptor, argument, name,
// expected exit status.
#define THREAD_RECORD(i, opd, arg, name, status)                                                     \
    {kSampleThreadsRecords + 16 * (i) + 0x0, opd}, {kSampleThreadsRecords + 16 * (i) + 0x4, arg},    \
    {kSampleThreadsRecords + 16 * (i) + 0x8, name}, {kSampleThreadsRecords + 16 * (i) + 0xC, status}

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
    // imports through their stubs, runs the threads, library, files, graphics,
    // frames, resolution, textures, depth, system, pads, audio, audio-decoding, outputs, save and SPU scenes (bl) and
    // ends the process with sys_process_exit(7).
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
    {0x103F4, ppc_bl(0x103F4, kSampleLibraryScene)},
    {0x103F8, ppc_bl(0x103F8, kSampleFilesScene)},
    {0x103FC, ppc_bl(0x103FC, kSampleGraphicsScene)},
    {0x10400, ppc_bl(0x10400, kSampleFramesPrepare)},
    {0x10404, ppc_bl(0x10404, 0x16200)},   // the resolution scene (sample_title.h's media block)
    {0x10408, ppc_bl(0x10408, 0x13E00)},   // the textures scene (its block at the end of this file)
    {0x1040C, ppc_bl(0x1040C, 0x14600)},   // the depth scene (its block at the end of this file)
    {0x10410, ppc_bl(0x10410, 0x14A00)},   // and its frame without a colour clear
    {0x10414, ppc_bl(0x10414, kSampleSystemScene)},
    {0x10418, ppc_bl(0x10418, kSamplePadsScene)},
    {0x1041C, ppc_bl(0x1041C, kSampleAudioScene)},
    {0x10420, ppc_bl(0x10420, 0x17000)},   // the audio-decoding scene (sample_title.h's media block)
    {0x10424, ppc_bl(0x10424, 0x17600)},   // its AC-3 part
    {0x10428, ppc_bl(0x10428, 0x14E00)},   // the movie scene (its block at the end of this file)
    {0x1042C, ppc_bl(0x1042C, 0x15E00)},   // the outputs scene (sample_title.h's media block)
    {0x10430, ppc_bl(0x10430, kSampleSaveScene)},
    {0x10434, ppc_bl(0x10434, 0x15600)},   // the SPU scene (sample_title.h's SPU block)
    {0x10438, ppc_bl(0x10438, 0x47F00)},   // the later scenes (their list at the end of this file)
    {0x1043C, ppc_li(3, 7)},
    {0x10440, ppc_bl(0x10440, 0x10500)}, // sys_process_exit
    {0x10444, ppc_addi(1, 1, 128)},
    {0x10448, ppc_ld(0, 16, 1)},
    {0x1044C, ppc_mtlr(0)},
    {0x10450, ppc_li(3, 0)},
    {0x10454, ppc_blr()},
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
    // sys_ppu_thread_create for each thread record {entry OPD, argument, name, status}:
    // priority 1000, 64 KiB stack, joinable; the ids go to the tid table
    {0x106DC, ppc_addi(29, 31, sample_d(kSampleThreadsRecords))},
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
    {0x10810, ppc_addi(29, 31, sample_d(kSampleThreadsRecords))},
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
    // 0x10C00 library scene: user memory and a container, mapped memory, the guest heap,
    // a lightweight mutex contended by two threads with a lightweight condition, a
    // spin lock, a once-call, printf and snprintf; the report through print_line.
    {0x10C00, ppc_mflr(0)},
    {0x10C04, ppc_std(0, 16, 1)},
    {0x10C08, ppc_stdu(1, -128, 1)},
    {0x10C0C, ppc_std(28, 96, 1)},
    {0x10C10, ppc_std(29, 104, 1)},
    {0x10C14, ppc_std(30, 112, 1)},
    {0x10C18, ppc_std(31, 120, 1)},
    {0x10C1C, ppc_lis(31, 2)},
    // sys_memory_allocate of 64 KiB (348); a 1 MiB container (324), 64 KiB from it (350) and its
    // size (343); the container's block freed (349) and the container destroyed (325); the first block freed
    {0x10C20, ppc_lis(3, 1)},
    {0x10C24, ppc_li(4, 0)},
    {0x10C28, ppc_addi(5, 31, sample_d(kSampleLibUserAddr))},
    {0x10C2C, ppc_li(11, 348)},
    {0x10C30, ppc_sc()},
    {0x10C34, ppc_addi(3, 31, sample_d(kSampleLibContainerId))},
    {0x10C38, ppc_lis(4, 16)},
    {0x10C3C, ppc_li(11, 324)},
    {0x10C40, ppc_sc()},
    {0x10C44, ppc_lis(3, 1)},
    {0x10C48, ppc_lwz(4, sample_d(kSampleLibContainerId), 31)},
    {0x10C4C, ppc_li(5, 0)},
    {0x10C50, ppc_addi(6, 31, sample_d(kSampleLibContainerAddr))},
    {0x10C54, ppc_li(11, 350)},
    {0x10C58, ppc_sc()},
    {0x10C5C, ppc_addi(3, 31, sample_d(kSampleLibContainerInfo))},
    {0x10C60, ppc_lwz(4, sample_d(kSampleLibContainerId), 31)},
    {0x10C64, ppc_li(11, 343)},
    {0x10C68, ppc_sc()},
    {0x10C6C, ppc_lwz(3, sample_d(kSampleLibContainerAddr), 31)},
    {0x10C70, ppc_li(11, 349)},
    {0x10C74, ppc_sc()},
    {0x10C78, ppc_lwz(3, sample_d(kSampleLibContainerId), 31)},
    {0x10C7C, ppc_li(11, 325)},
    {0x10C80, ppc_sc()},
    {0x10C84, ppc_stw(3, sample_d(kSampleLibContainerDestroyRc), 31)},
    {0x10C88, ppc_lwz(3, sample_d(kSampleLibUserAddr), 31)},
    {0x10C8C, ppc_li(11, 349)},
    {0x10C90, ppc_sc()},
    {0x10C94, ppc_stw(3, sample_d(kSampleLibUserFreeRc), 31)},
    // sys_mmapper_allocate_address of 1 MiB (330), a 64 KiB memory object (import), mapped into
    // the area (337); a word written there and read back
    {0x10C98, ppc_lis(3, 16)},
    {0x10C9C, ppc_li(4, 0)},
    {0x10CA0, ppc_lis(5, 16)},
    {0x10CA4, ppc_addi(6, 31, sample_d(kSampleLibMapArea))},
    {0x10CA8, ppc_li(11, 330)},
    {0x10CAC, ppc_sc()},
    {0x10CB0, ppc_lis(3, 1)},
    {0x10CB4, ppc_li(4, 0)},
    {0x10CB8, ppc_addi(5, 31, sample_d(kSampleLibMapId))},
    {0x10CBC, ppc_bl(0x10CBC, 0x11DC0)}, // sys_mmapper_allocate_memory
    {0x10CC0, ppc_lwz(3, sample_d(kSampleLibMapArea), 31)},
    {0x10CC4, ppc_lwz(4, sample_d(kSampleLibMapId), 31)},
    {0x10CC8, ppc_li(5, 0)},
    {0x10CCC, ppc_addi(6, 31, sample_d(kSampleLibMapAddr))},
    {0x10CD0, ppc_li(11, 337)},
    {0x10CD4, ppc_sc()},
    {0x10CD8, ppc_lwz(9, sample_d(kSampleLibMapAddr), 31)},
    {0x10CDC, ppc_cmpwi(9, 0)},
    {0x10CE0, ppc_beq(0x10CE0, 0x10CF8)},
    {0x10CE4, ppc_lis(10, kSampleLibMapMarker >> 16)},
    {0x10CE8, ppc_ori(10, 10, kSampleLibMapMarker & 0xFFFF)},
    {0x10CEC, ppc_stw(10, 0, 9)},
    {0x10CF0, ppc_lwz(10, 0, 9)},
    {0x10CF4, ppc_stw(10, sample_d(kSampleLibMapReadBack), 31)},
    // the guest heap: malloc(100) holding "heap", memalign(128, 200), the first block grown by
    // realloc to 300 bytes (its first word kept), both freed, malloc(100) again
    {0x10CF8, ppc_li(3, 100)},
    {0x10CFC, ppc_bl(0x10CFC, 0x11C00)}, // _sys_malloc
    {0x10D00, ppc_stw(3, sample_d(kSampleLibHeapMalloc), 31)},
    {0x10D04, ppc_cmpwi(3, 0)},
    {0x10D08, ppc_beq(0x10D08, 0x10D60)},
    {0x10D0C, ppc_lis(10, kSampleLibHeapMarker >> 16)},
    {0x10D10, ppc_ori(10, 10, kSampleLibHeapMarker & 0xFFFF)},
    {0x10D14, ppc_stw(10, 0, 3)},
    {0x10D18, ppc_li(10, 0)},
    {0x10D1C, ppc_stw(10, 4, 3)},
    {0x10D20, ppc_li(3, 128)},
    {0x10D24, ppc_li(4, 200)},
    {0x10D28, ppc_bl(0x10D28, 0x11C20)}, // _sys_memalign
    {0x10D2C, ppc_stw(3, sample_d(kSampleLibHeapMemalign), 31)},
    {0x10D30, ppc_lwz(3, sample_d(kSampleLibHeapMalloc), 31)},
    {0x10D34, ppc_li(4, 300)},
    {0x10D38, ppc_bl(0x10D38, 0x11C40)}, // _sys_realloc
    {0x10D3C, ppc_stw(3, sample_d(kSampleLibHeapRealloc), 31)},
    {0x10D40, ppc_lwz(10, 0, 3)},
    {0x10D44, ppc_stw(10, sample_d(kSampleLibHeapKept), 31)},
    {0x10D48, ppc_bl(0x10D48, 0x11C60)}, // _sys_free
    {0x10D4C, ppc_lwz(3, sample_d(kSampleLibHeapMemalign), 31)},
    {0x10D50, ppc_bl(0x10D50, 0x11C60)}, // _sys_free
    {0x10D54, ppc_li(3, 100)},
    {0x10D58, ppc_bl(0x10D58, 0x11C00)}, // _sys_malloc
    {0x10D5C, ppc_stw(3, sample_d(kSampleLibHeapAgain), 31)},
    // sys_lwmutex_create, sys_lwcond_create on it; two counting threads (sc 41); under the mutex
    // sys_lwcond_wait until both have set their done flag (5000 waits at most); unlock; join both (sc 44)
    {0x10D60, ppc_addi(3, 31, sample_d(kSampleLibLwmutex))},
    {0x10D64, ppc_addi(4, 31, sample_d(kSampleLwmutexAttr))},
    {0x10D68, ppc_bl(0x10D68, 0x10540)}, // sys_lwmutex_create
    {0x10D6C, ppc_addi(3, 31, sample_d(kSampleLibLwcond))},
    {0x10D70, ppc_addi(4, 31, sample_d(kSampleLibLwmutex))},
    {0x10D74, ppc_addi(5, 31, sample_d(kSampleLibLwcondAttr))},
    {0x10D78, ppc_bl(0x10D78, 0x11C80)}, // sys_lwcond_create
    {0x10D7C, ppc_li(30, 0)},
    {0x10D80, ppc_mulli(9, 30, 8)},
    {0x10D84, ppc_addi(3, 31, sample_d(kSampleLibLwTids))},
    {0x10D88, ppc_add(3, 3, 9)},
    {0x10D8C, ppc_addi(4, 31, sample_d(kSampleLibLwWorkerOpd))},
    {0x10D90, ppc_mr(5, 30)},
    {0x10D94, ppc_li(6, 1000)},
    {0x10D98, ppc_lis(7, 1)},
    {0x10D9C, ppc_li(8, 1)},
    {0x10DA0, ppc_addi(9, 31, sample_d(kSampleLibLwName))},
    {0x10DA4, ppc_li(11, 41)},
    {0x10DA8, ppc_sc()},
    {0x10DAC, ppc_addi(30, 30, 1)},
    {0x10DB0, ppc_cmpwi(30, kSampleLibLwThreads)},
    {0x10DB4, ppc_bne(0x10DB4, 0x10D80)},
    {0x10DB8, ppc_addi(3, 31, sample_d(kSampleLibLwmutex))},
    {0x10DBC, ppc_li(4, 0)},
    {0x10DC0, ppc_bl(0x10DC0, 0x10560)}, // sys_lwmutex_lock
    {0x10DC4, ppc_li(29, kSampleLibLwWaits)},
    {0x10DC8, ppc_lwz(9, sample_d(kSampleLibLwDone), 31)},
    {0x10DCC, ppc_lwz(10, sample_d(kSampleLibLwDone + 4), 31)},
    {0x10DD0, ppc_add(9, 9, 10)},
    {0x10DD4, ppc_cmpwi(9, kSampleLibLwThreads)},
    {0x10DD8, ppc_beq(0x10DD8, 0x10DF8)},
    {0x10DDC, ppc_addi(29, 29, -1)},
    {0x10DE0, ppc_cmpwi(29, 0)},
    {0x10DE4, ppc_beq(0x10DE4, 0x10DF8)},
    {0x10DE8, ppc_addi(3, 31, sample_d(kSampleLibLwcond))},
    {0x10DEC, ppc_li(4, 0)},
    {0x10DF0, ppc_bl(0x10DF0, 0x11CA0)}, // sys_lwcond_wait
    {0x10DF4, ppc_b(0x10DF4, 0x10DC8)},
    {0x10DF8, ppc_addi(3, 31, sample_d(kSampleLibLwmutex))},
    {0x10DFC, ppc_bl(0x10DFC, 0x10580)}, // sys_lwmutex_unlock
    {0x10E00, ppc_li(30, 0)},
    {0x10E04, ppc_mulli(9, 30, 8)},
    {0x10E08, ppc_addi(28, 31, sample_d(kSampleLibLwTids))},
    {0x10E0C, ppc_add(28, 28, 9)},
    {0x10E10, ppc_ld(3, 0, 28)},
    {0x10E14, ppc_addi(4, 31, sample_d(kSampleLibLwStatus))},
    {0x10E18, ppc_add(4, 4, 9)},
    {0x10E1C, ppc_li(11, 44)},
    {0x10E20, ppc_sc()},
    {0x10E24, ppc_addi(30, 30, 1)},
    {0x10E28, ppc_cmpwi(30, kSampleLibLwThreads)},
    {0x10E2C, ppc_bne(0x10E2C, 0x10E04)},
    // a spin lock: initialised, taken, tried while held, released, tried when free and released
    {0x10E30, ppc_addi(3, 31, sample_d(kSampleLibSpinWord))},
    {0x10E34, ppc_bl(0x10E34, 0x11CE0)}, // sys_spinlock_initialize
    {0x10E38, ppc_addi(3, 31, sample_d(kSampleLibSpinWord))},
    {0x10E3C, ppc_bl(0x10E3C, 0x11D00)}, // sys_spinlock_lock
    {0x10E40, ppc_lwz(9, sample_d(kSampleLibSpinWord), 31)},
    {0x10E44, ppc_stw(9, sample_d(kSampleLibSpinHeld), 31)},
    {0x10E48, ppc_addi(3, 31, sample_d(kSampleLibSpinWord))},
    {0x10E4C, ppc_bl(0x10E4C, 0x11D20)}, // sys_spinlock_trylock
    {0x10E50, ppc_stw(3, sample_d(kSampleLibSpinTryHeld), 31)},
    {0x10E54, ppc_addi(3, 31, sample_d(kSampleLibSpinWord))},
    {0x10E58, ppc_bl(0x10E58, 0x11D40)}, // sys_spinlock_unlock
    {0x10E5C, ppc_lwz(9, sample_d(kSampleLibSpinWord), 31)},
    {0x10E60, ppc_stw(9, sample_d(kSampleLibSpinFree), 31)},
    {0x10E64, ppc_addi(3, 31, sample_d(kSampleLibSpinWord))},
    {0x10E68, ppc_bl(0x10E68, 0x11D20)}, // sys_spinlock_trylock
    {0x10E6C, ppc_stw(3, sample_d(kSampleLibSpinTryFree), 31)},
    {0x10E70, ppc_addi(3, 31, sample_d(kSampleLibSpinWord))},
    {0x10E74, ppc_bl(0x10E74, 0x11D40)}, // sys_spinlock_unlock
    // sys_ppu_thread_once twice with one control word: the initialiser counts its runs
    {0x10E78, ppc_addi(3, 31, sample_d(kSampleLibOnceControl))},
    {0x10E7C, ppc_addi(4, 31, sample_d(kSampleLibOnceInitOpd))},
    {0x10E80, ppc_bl(0x10E80, 0x11D60)}, // sys_ppu_thread_once
    {0x10E84, ppc_addi(3, 31, sample_d(kSampleLibOnceControl))},
    {0x10E88, ppc_addi(4, 31, sample_d(kSampleLibOnceInitOpd))},
    {0x10E8C, ppc_bl(0x10E8C, 0x11D60)}, // sys_ppu_thread_once
    // the report
    {0x10E90, ppc_addi(3, 31, sample_d(kSampleLibFmtUser.address))},
    {0x10E94, ppc_lwz(4, sample_d(kSampleLibUserAddr), 31)},
    {0x10E98, ppc_lwz(5, sample_d(kSampleLibUserFreeRc), 31)},
    {0x10E9C, ppc_bl(0x10E9C, kSampleLibraryPrint)},
    {0x10EA0, ppc_addi(3, 31, sample_d(kSampleLibFmtContainer.address))},
    {0x10EA4, ppc_lwz(4, sample_d(kSampleLibContainerId), 31)},
    {0x10EA8, ppc_lwz(5, sample_d(kSampleLibContainerAddr), 31)},
    {0x10EAC, ppc_lwz(6, sample_d(kSampleLibContainerInfo + 4), 31)},
    {0x10EB0, ppc_lwz(7, sample_d(kSampleLibContainerInfo), 31)},
    {0x10EB4, ppc_lwz(8, sample_d(kSampleLibContainerDestroyRc), 31)},
    {0x10EB8, ppc_bl(0x10EB8, kSampleLibraryPrint)},
    {0x10EBC, ppc_addi(3, 31, sample_d(kSampleLibFmtMap.address))},
    {0x10EC0, ppc_lwz(4, sample_d(kSampleLibMapArea), 31)},
    {0x10EC4, ppc_lwz(5, sample_d(kSampleLibMapId), 31)},
    {0x10EC8, ppc_lwz(6, sample_d(kSampleLibMapAddr), 31)},
    {0x10ECC, ppc_lwz(7, sample_d(kSampleLibMapReadBack), 31)},
    {0x10ED0, ppc_bl(0x10ED0, kSampleLibraryPrint)},
    {0x10ED4, ppc_addi(3, 31, sample_d(kSampleLibFmtHeap.address))},
    {0x10ED8, ppc_lwz(4, sample_d(kSampleLibHeapMalloc), 31)},
    {0x10EDC, ppc_lwz(5, sample_d(kSampleLibHeapMemalign), 31)},
    {0x10EE0, ppc_lwz(6, sample_d(kSampleLibHeapRealloc), 31)},
    {0x10EE4, ppc_addi(7, 31, sample_d(kSampleLibHeapKept))},
    {0x10EE8, ppc_lwz(8, sample_d(kSampleLibHeapAgain), 31)},
    {0x10EEC, ppc_bl(0x10EEC, kSampleLibraryPrint)},
    {0x10EF0, ppc_addi(3, 31, sample_d(kSampleLibFmtLw.address))},
    {0x10EF4, ppc_lwz(4, sample_d(kSampleLibLwCounter), 31)},
    {0x10EF8, ppc_lwz(5, sample_d(kSampleLibLwStatus + 4), 31)},
    {0x10EFC, ppc_lwz(6, sample_d(kSampleLibLwStatus + 12), 31)},
    {0x10F00, ppc_bl(0x10F00, kSampleLibraryPrint)},
    {0x10F04, ppc_addi(3, 31, sample_d(kSampleLibFmtSpin.address))},
    {0x10F08, ppc_lwz(4, sample_d(kSampleLibSpinHeld), 31)},
    {0x10F0C, ppc_lwz(5, sample_d(kSampleLibSpinTryHeld), 31)},
    {0x10F10, ppc_lwz(6, sample_d(kSampleLibSpinFree), 31)},
    {0x10F14, ppc_lwz(7, sample_d(kSampleLibSpinTryFree), 31)},
    {0x10F18, ppc_bl(0x10F18, kSampleLibraryPrint)},
    {0x10F1C, ppc_addi(3, 31, sample_d(kSampleLibFmtOnce.address))},
    {0x10F20, ppc_lwz(4, sample_d(kSampleLibOnceRuns), 31)},
    {0x10F24, ppc_lwz(5, sample_d(kSampleLibOnceControl), 31)},
    {0x10F28, ppc_bl(0x10F28, kSampleLibraryPrint)},
    // _sys_printf with several conversions, straight to the console
    {0x10F2C, ppc_addi(3, 31, sample_d(kSampleLibFmtPrintf.address))},
    {0x10F30, ppc_li(4, -42)},
    {0x10F34, ppc_lis(5, 0xB2D0)},
    {0x10F38, ppc_ori(5, 5, 0x5E00)},
    {0x10F3C, ppc_li(6, 0)},
    {0x10F40, ppc_ori(6, 6, 0xBEEF)},
    {0x10F44, ppc_lis(7, 0x1234)},
    {0x10F48, ppc_ori(7, 7, 0xABCD)},
    {0x10F4C, ppc_addi(8, 31, sample_d(kSampleLibTextWord.address))},
    {0x10F50, ppc_bl(0x10F50, 0x11D80)}, // _sys_printf
    {0x10F54, ppc_addi(3, 31, sample_d(kSampleLibFmtPrintfMore.address))},
    {0x10F58, ppc_addi(4, 31, sample_d(kSampleLibTextLeft.address))},
    {0x10F5C, ppc_addi(5, 31, sample_d(kSampleLibTextAbc.address))},
    {0x10F60, ppc_ld(6, sample_d(kSampleLibPrintfLong), 31)},
    {0x10F64, ppc_li(7, 90)},
    {0x10F68, ppc_bl(0x10F68, 0x11D80)}, // _sys_printf
    // _sys_snprintf into 32 bytes, and into 8 bytes (the text is cut); then printed
    {0x10F6C, ppc_addi(3, 31, sample_d(kSampleLibSnprintfBuf))},
    {0x10F70, ppc_li(4, 32)},
    {0x10F74, ppc_addi(5, 31, sample_d(kSampleLibFmtSnprintf.address))},
    {0x10F78, ppc_li(6, 42)},
    {0x10F7C, ppc_addi(7, 31, sample_d(kSampleLibTextAb.address))},
    {0x10F80, ppc_li(8, 255)},
    {0x10F84, ppc_bl(0x10F84, 0x11DA0)}, // _sys_snprintf
    {0x10F88, ppc_stw(3, sample_d(kSampleLibSnprintfLen), 31)},
    {0x10F8C, ppc_addi(3, 31, sample_d(kSampleLibSnprintfCutBuf))},
    {0x10F90, ppc_li(4, 8)},
    {0x10F94, ppc_addi(5, 31, sample_d(kSampleLibFmtSnprintfCut.address))},
    {0x10F98, ppc_addi(6, 31, sample_d(kSampleLibTextCut.address))},
    {0x10F9C, ppc_bl(0x10F9C, 0x11DA0)}, // _sys_snprintf
    {0x10FA0, ppc_stw(3, sample_d(kSampleLibSnprintfCutLen), 31)},
    {0x10FA4, ppc_addi(3, 31, sample_d(kSampleLibFmtSnprintfLine.address))},
    {0x10FA8, ppc_addi(4, 31, sample_d(kSampleLibSnprintfBuf))},
    {0x10FAC, ppc_lwz(5, sample_d(kSampleLibSnprintfLen), 31)},
    {0x10FB0, ppc_addi(6, 31, sample_d(kSampleLibSnprintfCutBuf))},
    {0x10FB4, ppc_lwz(7, sample_d(kSampleLibSnprintfCutLen), 31)},
    {0x10FB8, ppc_bl(0x10FB8, kSampleLibraryPrint)},
    {0x10FBC, ppc_ld(28, 96, 1)},
    {0x10FC0, ppc_ld(29, 104, 1)},
    {0x10FC4, ppc_ld(30, 112, 1)},
    {0x10FC8, ppc_ld(31, 120, 1)},
    {0x10FCC, ppc_addi(1, 1, 128)},
    {0x10FD0, ppc_ld(0, 16, 1)},
    {0x10FD4, ppc_mtlr(0)},
    {0x10FD8, ppc_blr()},
    // 0x11000 print_line(r3 = format, r4..r8 = its arguments): _sys_snprintf into the line
    // buffer, then the console write (sc 403) of the length it returned.
    {0x11000, ppc_mflr(0)},
    {0x11004, ppc_std(0, 16, 1)},
    {0x11008, ppc_stdu(1, -128, 1)},
    {0x1100C, ppc_mr(10, 8)},
    {0x11010, ppc_mr(9, 7)},
    {0x11014, ppc_mr(8, 6)},
    {0x11018, ppc_mr(7, 5)},
    {0x1101C, ppc_mr(6, 4)},
    {0x11020, ppc_mr(5, 3)},
    {0x11024, ppc_lis(3, 2)},
    {0x11028, ppc_addi(3, 3, sample_d(kSampleLibLineBuf))},
    {0x1102C, ppc_li(4, 256)},
    {0x11030, ppc_bl(0x11030, 0x11DA0)}, // _sys_snprintf
    {0x11034, ppc_mr(5, 3)},
    {0x11038, ppc_lis(4, 2)},
    {0x1103C, ppc_addi(4, 4, sample_d(kSampleLibLineBuf))},
    {0x11040, ppc_li(3, 0)},
    {0x11044, ppc_lis(6, 2)},
    {0x11048, ppc_addi(6, 6, sample_d(kSampleLibTtyWritten))},
    {0x1104C, ppc_li(11, 403)},
    {0x11050, ppc_sc()},
    {0x11054, ppc_addi(1, 1, 128)},
    {0x11058, ppc_ld(0, 16, 1)},
    {0x1105C, ppc_mtlr(0)},
    {0x11060, ppc_blr()},
    // 0x11080 counting thread(r3 = its index): 100000 times sys_lwmutex_lock, counter + 1,
    // sys_lwmutex_unlock; then under the mutex its done flag and sys_lwcond_signal;
    // sys_ppu_thread_exit with the number of increments.
    {0x11080, ppc_mflr(0)},
    {0x11084, ppc_std(0, 16, 1)},
    {0x11088, ppc_stdu(1, -128, 1)},
    {0x1108C, ppc_lis(31, 2)},
    {0x11090, ppc_mr(30, 3)},
    {0x11094, ppc_lis(29, kSampleLibLwIncrements >> 16)},
    {0x11098, ppc_ori(29, 29, kSampleLibLwIncrements & 0xFFFF)},
    {0x1109C, ppc_li(28, 0)},
    {0x110A0, ppc_addi(3, 31, sample_d(kSampleLibLwmutex))},
    {0x110A4, ppc_li(4, 0)},
    {0x110A8, ppc_bl(0x110A8, 0x10560)}, // sys_lwmutex_lock
    {0x110AC, ppc_lwz(9, sample_d(kSampleLibLwCounter), 31)},
    {0x110B0, ppc_addi(9, 9, 1)},
    {0x110B4, ppc_stw(9, sample_d(kSampleLibLwCounter), 31)},
    {0x110B8, ppc_addi(3, 31, sample_d(kSampleLibLwmutex))},
    {0x110BC, ppc_bl(0x110BC, 0x10580)}, // sys_lwmutex_unlock
    {0x110C0, ppc_addi(28, 28, 1)},
    {0x110C4, ppc_addi(29, 29, -1)},
    {0x110C8, ppc_cmpwi(29, 0)},
    {0x110CC, ppc_bne(0x110CC, 0x110A0)},
    {0x110D0, ppc_addi(3, 31, sample_d(kSampleLibLwmutex))},
    {0x110D4, ppc_li(4, 0)},
    {0x110D8, ppc_bl(0x110D8, 0x10560)}, // sys_lwmutex_lock
    {0x110DC, ppc_mulli(9, 30, 4)},
    {0x110E0, ppc_add(9, 9, 31)},
    {0x110E4, ppc_li(10, 1)},
    {0x110E8, ppc_stw(10, sample_d(kSampleLibLwDone), 9)},
    {0x110EC, ppc_addi(3, 31, sample_d(kSampleLibLwcond))},
    {0x110F0, ppc_bl(0x110F0, 0x11CC0)}, // sys_lwcond_signal
    {0x110F4, ppc_addi(3, 31, sample_d(kSampleLibLwmutex))},
    {0x110F8, ppc_bl(0x110F8, 0x10580)}, // sys_lwmutex_unlock
    {0x110FC, ppc_mr(3, 28)},
    {0x11100, ppc_li(11, 42)},
    {0x11104, ppc_sc()},
    {0x11108, ppc_blr()},
    // 0x11140 the once-call's initialiser: counts its runs.
    {0x11140, ppc_lis(9, 2)},
    {0x11144, ppc_lwz(10, sample_d(kSampleLibOnceRuns), 9)},
    {0x11148, ppc_addi(10, 10, 1)},
    {0x1114C, ppc_stw(10, sample_d(kSampleLibOnceRuns), 9)},
    {0x11150, ppc_blr()},
    // 0x11200 files scene: the data file through the disc path with cellFs (open, read,
    // seek, read, close), the data folder's listing, a file under /dev_hdd0 with the
    // lv2 calls (create, write, read back, stat, rename, delete) and a path that climbs
    // out of the hdd0 root.
    {0x11200, ppc_mflr(0)},
    {0x11204, ppc_std(0, 16, 1)},
    {0x11208, ppc_stdu(1, -128, 1)},
    {0x1120C, ppc_std(28, 96, 1)},
    {0x11210, ppc_std(29, 104, 1)},
    {0x11214, ppc_std(30, 112, 1)},
    {0x11218, ppc_std(31, 120, 1)},
    {0x1121C, ppc_lis(31, 2)},
    // cellFsOpen (read-only), cellFsRead of 14 bytes, cellFsLseek to 21, cellFsRead of 10, cellFsClose
    {0x11220, ppc_addi(3, 31, sample_d(kSampleFilesPathDisc.address))},
    {0x11224, ppc_li(4, 0)},
    {0x11228, ppc_addi(5, 31, sample_d(kSampleFilesFd))},
    {0x1122C, ppc_li(6, 0)},
    {0x11230, ppc_li(7, 0)},
    {0x11234, ppc_bl(0x11234, 0x11DE0)}, // cellFsOpen
    {0x11238, ppc_lwz(3, sample_d(kSampleFilesFd), 31)},
    {0x1123C, ppc_addi(4, 31, sample_d(kSampleFilesBuf))},
    {0x11240, ppc_li(5, kSampleFilesHeadLength)},
    {0x11244, ppc_addi(6, 31, sample_d(kSampleFilesRead))},
    {0x11248, ppc_bl(0x11248, 0x11E00)}, // cellFsRead
    {0x1124C, ppc_lwz(3, sample_d(kSampleFilesFd), 31)},
    {0x11250, ppc_li(4, kSampleFilesSeekTo)},
    {0x11254, ppc_li(5, 0)},
    {0x11258, ppc_addi(6, 31, sample_d(kSampleFilesPos))},
    {0x1125C, ppc_bl(0x1125C, 0x11E20)}, // cellFsLseek
    {0x11260, ppc_lwz(3, sample_d(kSampleFilesFd), 31)},
    {0x11264, ppc_addi(4, 31, sample_d(kSampleFilesBufAtPos))},
    {0x11268, ppc_li(5, kSampleFilesTailLength)},
    {0x1126C, ppc_addi(6, 31, sample_d(kSampleFilesReadAtPos))},
    {0x11270, ppc_bl(0x11270, 0x11E00)}, // cellFsRead
    {0x11274, ppc_lwz(3, sample_d(kSampleFilesFd), 31)},
    {0x11278, ppc_bl(0x11278, 0x11E40)}, // cellFsClose
    {0x1127C, ppc_addi(3, 31, sample_d(kSampleFilesFmtOpen.address))},
    {0x11280, ppc_addi(4, 31, sample_d(kSampleFilesPathDisc.address))},
    {0x11284, ppc_lwz(5, sample_d(kSampleFilesFd), 31)},
    {0x11288, ppc_bl(0x11288, kSampleLibraryPrint)},
    {0x1128C, ppc_addi(3, 31, sample_d(kSampleFilesFmtRead.address))},
    {0x11290, ppc_lwz(4, sample_d(kSampleFilesRead + 4), 31)},
    {0x11294, ppc_addi(5, 31, sample_d(kSampleFilesBuf))},
    {0x11298, ppc_lwz(6, sample_d(kSampleFilesPos + 4), 31)},
    {0x1129C, ppc_lwz(7, sample_d(kSampleFilesReadAtPos + 4), 31)},
    {0x112A0, ppc_addi(8, 31, sample_d(kSampleFilesBufAtPos))},
    {0x112A4, ppc_bl(0x112A4, kSampleLibraryPrint)},
    // cellFsOpendir of the data folder, cellFsReaddir until it gives 0 bytes (16 entries at most),
    // each entry printed, cellFsClosedir
    {0x112A8, ppc_addi(3, 31, sample_d(kSampleFilesPathDir.address))},
    {0x112AC, ppc_addi(4, 31, sample_d(kSampleFilesDirFd))},
    {0x112B0, ppc_bl(0x112B0, 0x11E60)}, // cellFsOpendir
    {0x112B4, ppc_li(30, 16)},
    {0x112B8, ppc_li(9, 0)},
    {0x112BC, ppc_stw(9, sample_d(kSampleFilesDirBytes + 4), 31)},
    {0x112C0, ppc_lwz(3, sample_d(kSampleFilesDirFd), 31)},
    {0x112C4, ppc_addi(4, 31, sample_d(kSampleFilesDirent))},
    {0x112C8, ppc_addi(5, 31, sample_d(kSampleFilesDirBytes))},
    {0x112CC, ppc_bl(0x112CC, 0x11E80)}, // cellFsReaddir
    {0x112D0, ppc_lwz(9, sample_d(kSampleFilesDirBytes + 4), 31)},
    {0x112D4, ppc_cmpwi(9, 0)},
    {0x112D8, ppc_beq(0x112D8, 0x11304)},
    {0x112DC, ppc_lwz(9, sample_d(kSampleFilesDirEntries), 31)},
    {0x112E0, ppc_addi(9, 9, 1)},
    {0x112E4, ppc_stw(9, sample_d(kSampleFilesDirEntries), 31)},
    {0x112E8, ppc_addi(3, 31, sample_d(kSampleFilesFmtEntry.address))},
    {0x112EC, ppc_addi(4, 31, sample_d(kSampleFilesDirent + 2))},
    {0x112F0, ppc_lbz(5, sample_d(kSampleFilesDirent), 31)},
    {0x112F4, ppc_bl(0x112F4, kSampleLibraryPrint)},
    {0x112F8, ppc_addi(30, 30, -1)},
    {0x112FC, ppc_cmpwi(30, 0)},
    {0x11300, ppc_bne(0x11300, 0x112B8)},
    {0x11304, ppc_lwz(3, sample_d(kSampleFilesDirFd), 31)},
    {0x11308, ppc_bl(0x11308, 0x11EA0)}, // cellFsClosedir
    // the lv2 calls: a leftover of an interrupted run removed (814); created and written (801 with
    // create and truncate, 803, 804); opened and read back (801, 802, 804); stat (808); renamed (812);
    // the old name's stat (808); the new name deleted (814)
    {0x1130C, ppc_addi(3, 31, sample_d(kSampleFilesPathRenamed.address))},
    {0x11310, ppc_li(11, 814)},
    {0x11314, ppc_sc()},
    {0x11318, ppc_addi(3, 31, sample_d(kSampleFilesPathFile.address))},
    {0x1131C, ppc_li(4, 0x242)},
    {0x11320, ppc_addi(5, 31, sample_d(kSampleFilesLv2Fd))},
    {0x11324, ppc_li(6, 0x1B6)},
    {0x11328, ppc_li(11, 801)},
    {0x1132C, ppc_sc()},
    {0x11330, ppc_lwz(3, sample_d(kSampleFilesLv2Fd), 31)},
    {0x11334, ppc_addi(4, 31, sample_d(kSampleFilesTextWritten.address))},
    {0x11338, ppc_li(5, sample_strlen(kSampleFilesTextWritten.text))},
    {0x1133C, ppc_addi(6, 31, sample_d(kSampleFilesWritten))},
    {0x11340, ppc_li(11, 803)},
    {0x11344, ppc_sc()},
    {0x11348, ppc_lwz(3, sample_d(kSampleFilesLv2Fd), 31)},
    {0x1134C, ppc_li(11, 804)},
    {0x11350, ppc_sc()},
    {0x11354, ppc_addi(3, 31, sample_d(kSampleFilesPathFile.address))},
    {0x11358, ppc_li(4, 0)},
    {0x1135C, ppc_addi(5, 31, sample_d(kSampleFilesLv2Fd))},
    {0x11360, ppc_li(6, 0)},
    {0x11364, ppc_li(11, 801)},
    {0x11368, ppc_sc()},
    {0x1136C, ppc_lwz(3, sample_d(kSampleFilesLv2Fd), 31)},
    {0x11370, ppc_addi(4, 31, sample_d(kSampleFilesLv2Buf))},
    {0x11374, ppc_li(5, 63)},
    {0x11378, ppc_addi(6, 31, sample_d(kSampleFilesLv2Read))},
    {0x1137C, ppc_li(11, 802)},
    {0x11380, ppc_sc()},
    {0x11384, ppc_lwz(3, sample_d(kSampleFilesLv2Fd), 31)},
    {0x11388, ppc_li(11, 804)},
    {0x1138C, ppc_sc()},
    {0x11390, ppc_addi(3, 31, sample_d(kSampleFilesPathFile.address))},
    {0x11394, ppc_addi(4, 31, sample_d(kSampleFilesStat))},
    {0x11398, ppc_li(11, 808)},
    {0x1139C, ppc_sc()},
    {0x113A0, ppc_addi(3, 31, sample_d(kSampleFilesPathFile.address))},
    {0x113A4, ppc_addi(4, 31, sample_d(kSampleFilesPathRenamed.address))},
    {0x113A8, ppc_li(11, 812)},
    {0x113AC, ppc_sc()},
    {0x113B0, ppc_stw(3, sample_d(kSampleFilesRenameRc), 31)},
    {0x113B4, ppc_addi(3, 31, sample_d(kSampleFilesPathFile.address))},
    {0x113B8, ppc_addi(4, 31, sample_d(kSampleFilesStatGone))},
    {0x113BC, ppc_li(11, 808)},
    {0x113C0, ppc_sc()},
    {0x113C4, ppc_stw(3, sample_d(kSampleFilesStatGoneRc), 31)},
    {0x113C8, ppc_addi(3, 31, sample_d(kSampleFilesPathRenamed.address))},
    {0x113CC, ppc_li(11, 814)},
    {0x113D0, ppc_sc()},
    {0x113D4, ppc_stw(3, sample_d(kSampleFilesUnlinkRc), 31)},
    // an open whose path climbs out of the hdd0 root
    {0x113D8, ppc_addi(3, 31, sample_d(kSampleFilesPathEscape.address))},
    {0x113DC, ppc_li(4, 0)},
    {0x113E0, ppc_addi(5, 31, sample_d(kSampleFilesEscapeFd))},
    {0x113E4, ppc_li(6, 0)},
    {0x113E8, ppc_li(11, 801)},
    {0x113EC, ppc_sc()},
    {0x113F0, ppc_stw(3, sample_d(kSampleFilesEscapeRc), 31)},
    // the report
    {0x113F4, ppc_addi(3, 31, sample_d(kSampleFilesFmtWrite.address))},
    {0x113F8, ppc_lwz(4, sample_d(kSampleFilesWritten + 4), 31)},
    {0x113FC, ppc_addi(5, 31, sample_d(kSampleFilesPathFile.address))},
    {0x11400, ppc_lwz(6, sample_d(kSampleFilesLv2Read + 4), 31)},
    {0x11404, ppc_addi(7, 31, sample_d(kSampleFilesLv2Buf))},
    {0x11408, ppc_bl(0x11408, kSampleLibraryPrint)},
    {0x1140C, ppc_addi(3, 31, sample_d(kSampleFilesFmtStat.address))},
    {0x11410, ppc_lwz(4, sample_d(kSampleFilesStat), 31)},
    {0x11414, ppc_lwz(5, sample_d(kSampleFilesStat + 40), 31)},
    {0x11418, ppc_lwz(6, sample_d(kSampleFilesRenameRc), 31)},
    {0x1141C, ppc_lwz(7, sample_d(kSampleFilesUnlinkRc), 31)},
    {0x11420, ppc_lwz(8, sample_d(kSampleFilesStatGoneRc), 31)},
    {0x11424, ppc_bl(0x11424, kSampleLibraryPrint)},
    {0x11428, ppc_addi(3, 31, sample_d(kSampleFilesFmtEscape.address))},
    {0x1142C, ppc_addi(4, 31, sample_d(kSampleFilesPathEscape.address))},
    {0x11430, ppc_lwz(5, sample_d(kSampleFilesEscapeRc), 31)},
    {0x11434, ppc_bl(0x11434, kSampleLibraryPrint)},
    {0x11438, ppc_ld(28, 96, 1)},
    {0x1143C, ppc_ld(29, 104, 1)},
    {0x11440, ppc_ld(30, 112, 1)},
    {0x11444, ppc_ld(31, 120, 1)},
    {0x11448, ppc_addi(1, 1, 128)},
    {0x1144C, ppc_ld(0, 16, 1)},
    {0x11450, ppc_mtlr(0)},
    {0x11454, ppc_blr()},
    // 0x11480 graphics scene: 2 MiB of user memory (348), the GCM start-up on its first MiB, the second
    // mapped for the RSX and filled (copy_words); the command list copied to the context's current pointer
    // and relocated; put advanced after a sync; get and the label polled with sys_timer_usleep (141)
    // between polls; six console lines (print_line).
    {0x11480, ppc_mflr(0)},
    {0x11484, ppc_std(0, 16, 1)},
    {0x11488, ppc_stdu(1, -160, 1)},
    {0x1148C, ppc_std(25, 104, 1)},
    {0x11490, ppc_std(26, 112, 1)},
    {0x11494, ppc_std(27, 120, 1)},
    {0x11498, ppc_std(28, 128, 1)},
    {0x1149C, ppc_std(29, 136, 1)},
    {0x114A0, ppc_std(30, 144, 1)},
    {0x114A4, ppc_std(31, 152, 1)},
    {0x114A8, ppc_lis(31, 2)},
    // 2 MiB of user memory in 1 MiB pages (348): the IO area, then the vertex memory
    {0x114AC, ppc_lis(3, kSampleGfxMemSize >> 16)},
    {0x114B0, ppc_li(4, kSampleGfxMemFlags)},
    {0x114B4, ppc_addi(5, 31, sample_d(kSampleGfxMemAddr))},
    {0x114B8, ppc_li(11, 348)},
    {0x114BC, ppc_sc()},
    {0x114C0, ppc_cmpwi(3, 0)},
    {0x114C4, ppc_bne(0x114C4, 0x11680)},
    {0x114C8, ppc_lwz(30, sample_d(kSampleGfxMemAddr), 31)},
    // _cellGcmInitBody(&context, a 64 KiB ring, the 1 MiB IO area at the memory's start)
    {0x114CC, ppc_addi(3, 31, sample_d(kSampleGfxContextPtr))},
    {0x114D0, ppc_lis(4, kSampleGfxRingSize >> 16)},
    {0x114D4, ppc_lis(5, kSampleGfxIoSize >> 16)},
    {0x114D8, ppc_mr(6, 30)},
    {0x114DC, ppc_bl(0x114DC, 0x11EC0)}, // _cellGcmInitBody
    {0x114E0, ppc_lwz(29, sample_d(kSampleGfxContextPtr), 31)},
    {0x114E4, ppc_cmpwi(29, 0)},
    {0x114E8, ppc_beq(0x114E8, 0x11680)},
    // cellGcmMapMainMemory of the second MiB; the vertex data, the fragment program and the sub-buffer copied there
    {0x114EC, ppc_lis(28, kSampleGfxIoSize >> 16)},
    {0x114F0, ppc_add(28, 28, 30)},
    {0x114F4, ppc_mr(3, 28)},
    {0x114F8, ppc_lis(4, kSampleGfxIoSize >> 16)},
    {0x114FC, ppc_addi(5, 31, sample_d(kSampleGfxVertexIo))},
    {0x11500, ppc_bl(0x11500, 0x11EE0)}, // cellGcmMapMainMemory
    {0x11504, ppc_stw(3, sample_d(kSampleGfxMapRc), 31)},
    {0x11508, ppc_mr(3, 28)},
    {0x1150C, ppc_addi(4, 31, sample_d(kSampleGfxVertexBlockAddr))},
    {0x11510, ppc_li(5, kSampleGfxVertexBlockWords)},
    {0x11514, ppc_bl(0x11514, kSampleGraphicsCopy)},
    // the control register
    {0x11518, ppc_bl(0x11518, 0x11F00)}, // cellGcmGetControlRegister
    {0x1151C, ppc_stw(3, sample_d(kSampleGfxControl), 31)},
    {0x11520, ppc_mr(27, 3)},
    // the command list at the context's current pointer
    {0x11524, ppc_lwz(26, 8, 29)},
    {0x11528, ppc_stw(26, sample_d(kSampleGfxRingStart), 31)},
    {0x1152C, ppc_mr(3, 26)},
    {0x11530, ppc_addi(4, 31, sample_d(kSampleGfxCommandsAddr))},
    {0x11534, ppc_li(5, kSampleGfxCommandWords)},
    {0x11538, ppc_bl(0x11538, kSampleGraphicsCopy)},
    // relocated: the vertex memory's IO offset added to the words that name it, the ring's IO offset to the jump
    {0x1153C, ppc_lwz(8, sample_d(kSampleGfxVertexIo), 31)},
    {0x11540, ppc_addi(9, 31, sample_d(kSampleGfxRelocs))},
    {0x11544, ppc_li(10, kSampleGfxRelocCount)},
    {0x11548, ppc_mtctr(10)},
    {0x1154C, ppc_lwz(10, 0, 9)},
    {0x11550, ppc_lwzx(11, 26, 10)},
    {0x11554, ppc_add(11, 11, 8)},
    {0x11558, ppc_stwx(11, 26, 10)},
    {0x1155C, ppc_addi(9, 9, 4)},
    {0x11560, ppc_bdnz(0x11560, 0x1154C)},
    {0x11564, ppc_subf(8, 30, 26)},
    {0x11568, ppc_lwz(11, 4 * kSampleGfxAtJump, 26)},
    {0x1156C, ppc_add(11, 11, 8)},
    {0x11570, ppc_stw(11, 4 * kSampleGfxAtJump, 26)},
    // current moved past the commands; put = its IO offset, written after a sync
    {0x11574, ppc_addi(9, 26, 4 * kSampleGfxCommandWords)},
    {0x11578, ppc_stw(9, 8, 29)},
    {0x1157C, ppc_subf(9, 30, 9)},
    {0x11580, ppc_sync()},
    {0x11584, ppc_stw(9, 0, 27)},
    {0x11588, ppc_stw(9, sample_d(kSampleGfxPut), 31)},
    // wait until get equals put and the label holds the released value (1000 polls, 2 ms apart: sys_timer_usleep)
    {0x1158C, ppc_li(25, kSampleGfxPolls)},
    {0x11590, ppc_lwz(9, 4, 27)},
    {0x11594, ppc_lwz(10, 0, 27)},
    {0x11598, ppc_cmplw(9, 10)},
    {0x1159C, ppc_bne(0x1159C, 0x115B0)},
    {0x115A0, ppc_lwz(10, kSampleGfxLabelOffset - kSampleGfxLabelBelowControl, 27)},
    {0x115A4, ppc_lwz(11, 4 * kSampleGfxAtRelease, 26)},
    {0x115A8, ppc_cmplw(10, 11)},
    {0x115AC, ppc_beq(0x115AC, 0x115C8)},
    {0x115B0, ppc_li(3, kSampleGfxPollUs)},
    {0x115B4, ppc_li(11, 141)},
    {0x115B8, ppc_sc()},
    {0x115BC, ppc_addi(25, 25, -1)},
    {0x115C0, ppc_cmpwi(25, 0)},
    {0x115C4, ppc_bne(0x115C4, 0x11590)},
    {0x115C8, ppc_lwz(9, 4, 27)},
    {0x115CC, ppc_stw(9, sample_d(kSampleGfxGet), 31)},
    {0x115D0, ppc_lwz(10, kSampleGfxLabelOffset - kSampleGfxLabelBelowControl, 27)},
    {0x115D4, ppc_stw(10, sample_d(kSampleGfxLabelValue), 31)},
    // the report: the ring, the mapping, what the commands hold, get, put and the label
    {0x115D8, ppc_addi(3, 31, sample_d(kSampleGfxFmtRing.address))},
    {0x115DC, ppc_lwz(4, 0, 29)},
    {0x115E0, ppc_subf(5, 30, 4)},
    {0x115E4, ppc_lwz(6, 4, 29)},
    {0x115E8, ppc_mr(7, 27)},
    {0x115EC, ppc_bl(0x115EC, kSampleLibraryPrint)},
    {0x115F0, ppc_addi(3, 31, sample_d(kSampleGfxFmtMap.address))},
    {0x115F4, ppc_mr(4, 28)},
    {0x115F8, ppc_lwz(5, sample_d(kSampleGfxVertexIo), 31)},
    {0x115FC, ppc_lwz(6, sample_d(kSampleGfxMapRc), 31)},
    {0x11600, ppc_bl(0x11600, kSampleLibraryPrint)},
    {0x11604, ppc_addi(3, 31, sample_d(kSampleGfxFmtSurface.address))},
    {0x11608, ppc_lhz(4, 4 * kSampleGfxAtClipH, 26)},
    {0x1160C, ppc_lhz(5, 4 * kSampleGfxAtClipV, 26)},
    {0x11610, ppc_lwz(6, 4 * kSampleGfxAtColorOffsetA, 26)},
    {0x11614, ppc_lwz(7, 4 * kSampleGfxAtClearColor, 26)},
    {0x11618, ppc_lwz(8, 4 * kSampleGfxAtClearMask, 26)},
    {0x1161C, ppc_bl(0x1161C, kSampleLibraryPrint)},
    {0x11620, ppc_addi(3, 31, sample_d(kSampleGfxFmtPrograms.address))},
    {0x11624, ppc_li(4, kSampleGfxVpInstructions)},
    {0x11628, ppc_li(5, kSampleGfxVpConstants)},
    {0x1162C, ppc_lwz(6, 4 * kSampleGfxAtShaderProgram, 26)},
    {0x11630, ppc_clrrwi(6, 6, 2)},
    {0x11634, ppc_li(7, kSampleGfxVertexCount)},
    {0x11638, ppc_bl(0x11638, kSampleLibraryPrint)},
    {0x1163C, ppc_addi(3, 31, sample_d(kSampleGfxFmtBranches.address))},
    {0x11640, ppc_li(4, kSampleGfxJunkWords)},
    {0x11644, ppc_lwz(5, 4 * kSampleGfxAtCall, 26)},
    {0x11648, ppc_clrrwi(5, 5, 2)},
    {0x1164C, ppc_lwz(6, 4 * kSampleGfxAtRelease, 26)},
    {0x11650, ppc_lwz(7, 4 * kSampleGfxAtLabelOffset, 26)},
    {0x11654, ppc_srwi(7, 7, 4)},
    {0x11658, ppc_lwz(8, sample_d(kSampleGfxPut), 31)},
    {0x1165C, ppc_bl(0x1165C, kSampleLibraryPrint)},
    {0x11660, ppc_addi(3, 31, sample_d(kSampleGfxFmtDone.address))},
    {0x11664, ppc_lwz(4, sample_d(kSampleGfxGet), 31)},
    {0x11668, ppc_lwz(5, sample_d(kSampleGfxPut), 31)},
    {0x1166C, ppc_lwz(6, 4 * kSampleGfxAtLabelOffset, 26)},
    {0x11670, ppc_srwi(6, 6, 4)},
    {0x11674, ppc_lwz(7, sample_d(kSampleGfxLabelValue), 31)},
    {0x11678, ppc_bl(0x11678, kSampleLibraryPrint)},
    {0x1167C, ppc_b(0x1167C, 0x11688)},
    {0x11680, ppc_addi(3, 31, sample_d(kSampleGfxFmtSkipped.address))},
    {0x11684, ppc_bl(0x11684, kSampleLibraryPrint)},
    {0x11688, ppc_ld(25, 104, 1)},
    {0x1168C, ppc_ld(26, 112, 1)},
    {0x11690, ppc_ld(27, 120, 1)},
    {0x11694, ppc_ld(28, 128, 1)},
    {0x11698, ppc_ld(29, 136, 1)},
    {0x1169C, ppc_ld(30, 144, 1)},
    {0x116A0, ppc_ld(31, 152, 1)},
    {0x116A4, ppc_addi(1, 1, 160)},
    {0x116A8, ppc_ld(0, 16, 1)},
    {0x116AC, ppc_mtlr(0)},
    {0x116B0, ppc_blr()},
    // 0x11700 copy_words(r3 = to, r4 = from, r5 = count)
    {0x11700, ppc_mtctr(5)},
    {0x11704, ppc_addi(3, 3, -4)},
    {0x11708, ppc_addi(4, 4, -4)},
    {0x1170C, ppc_lwzu(6, 4, 4)},
    {0x11710, ppc_stwu(6, 4, 3)},
    {0x11714, ppc_bdnz(0x11714, 0x1170C)},
    {0x11718, ppc_blr()},
    // 0x11C00.. the scenes' import stubs
    STUB(0x11C00, 0x880), // _sys_malloc
    STUB(0x11C20, 0x884), // _sys_memalign
    STUB(0x11C40, 0x888), // _sys_realloc
    STUB(0x11C60, 0x88C), // _sys_free
    STUB(0x11C80, 0x890), // sys_lwcond_create
    STUB(0x11CA0, 0x894), // sys_lwcond_wait
    STUB(0x11CC0, 0x898), // sys_lwcond_signal
    STUB(0x11CE0, 0x89C), // sys_spinlock_initialize
    STUB(0x11D00, 0x8A0), // sys_spinlock_lock
    STUB(0x11D20, 0x8A4), // sys_spinlock_trylock
    STUB(0x11D40, 0x8A8), // sys_spinlock_unlock
    STUB(0x11D60, 0x8AC), // sys_ppu_thread_once
    STUB(0x11D80, 0x8B0), // _sys_printf
    STUB(0x11DA0, 0x8B4), // _sys_snprintf
    STUB(0x11DC0, 0x8B8), // sys_mmapper_allocate_memory
    STUB(0x11DE0, 0x8BC), // cellFsOpen
    STUB(0x11E00, 0x8C0), // cellFsRead
    STUB(0x11E20, 0x8C4), // cellFsLseek
    STUB(0x11E40, 0x8C8), // cellFsClose
    STUB(0x11E60, 0x8CC), // cellFsOpendir
    STUB(0x11E80, 0x8D0), // cellFsReaddir
    STUB(0x11EA0, 0x8D4), // cellFsClosedir
    STUB(0x11EC0, 0x8D8), // _cellGcmInitBody
    STUB(0x11EE0, 0x8DC), // cellGcmMapMainMemory
    STUB(0x11F00, 0x8E0), // cellGcmGetControlRegister
    // 0x12000 frames scene: two display buffers, the three handlers, seven frames with their
    // commands, flips and waits, the handlers uninstalled, the report read back; the lines
    // through print_line
    {0x12000, ppc_mflr(0)},
    {0x12004, ppc_std(0, 16, 1)},
    {0x12008, ppc_stdu(1, -160, 1)},
    {0x1200C, ppc_std(26, 112, 1)},
    {0x12010, ppc_std(27, 120, 1)},
    {0x12014, ppc_std(28, 128, 1)},
    {0x12018, ppc_std(29, 136, 1)},
    {0x1201C, ppc_std(30, 144, 1)},
    {0x12020, ppc_std(31, 152, 1)},
    {0x12024, ppc_lis(31, 2)},
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    {0x12028, ppc_lwz(29, sample_d(kSampleGfxContextPtr), 31)},
    {0x1202C, ppc_cmpwi(29, 0)},
    {0x12030, ppc_beq(0x12030, 0x12218)},
    {0x12034, ppc_lwz(30, sample_d(kSampleGfxMemAddr), 31)},
    {0x12038, ppc_lwz(27, sample_d(kSampleGfxControl), 31)},
    // two display buffers (cellGcmSetDisplayBuffer: id, offset, pitch, width, height)
    {0x1203C, ppc_li(3, 0)},
    {0x12040, ppc_lis(4, kSampleFramesBuffer0 >> 16)},
    {0x12044, ppc_li(5, kSampleFramesPitch)},
    {0x12048, ppc_li(6, kSampleGfxSurfaceWidth)},
    {0x1204C, ppc_li(7, kSampleGfxSurfaceHeight)},
    {0x12050, ppc_bl(0x12050, 0x12600)}, // cellGcmSetDisplayBuffer
    {0x12054, ppc_stw(3, sample_d(kSampleFramesDisplayRc), 31)},
    {0x12058, ppc_li(3, 1)},
    {0x1205C, ppc_lis(4, kSampleFramesBuffer1 >> 16)},
    {0x12060, ppc_li(5, kSampleFramesPitch)},
    {0x12064, ppc_li(6, kSampleGfxSurfaceWidth)},
    {0x12068, ppc_li(7, kSampleGfxSurfaceHeight)},
    {0x1206C, ppc_bl(0x1206C, 0x12600)}, // cellGcmSetDisplayBuffer
    {0x12070, ppc_stw(3, sample_d(kSampleFramesDisplayRc + 4), 31)},
    // the vblank, flip and user-command handlers
    {0x12074, ppc_addi(3, 31, sample_d(kSampleFramesVblankOpd))},
    {0x12078, ppc_bl(0x12078, 0x12620)}, // cellGcmSetVBlankHandler
    {0x1207C, ppc_addi(3, 31, sample_d(kSampleFramesFlipOpd))},
    {0x12080, ppc_bl(0x12080, 0x12640)}, // cellGcmSetFlipHandler
    {0x12084, ppc_addi(3, 31, sample_d(kSampleFramesUserOpd))},
    {0x12088, ppc_bl(0x12088, 0x12660)}, // cellGcmSetUserHandler
    // seven frames, r28 = 1 to 7, each from a reset flip status
    {0x1208C, ppc_li(28, 1)},
    {0x12090, ppc_bl(0x12090, 0x12680)}, // cellGcmResetFlipStatus
    // the frame's commands at current, the frame number in the acquire, the reference, the user command and the release
    {0x12094, ppc_lwz(26, 8, 29)},
    {0x12098, ppc_mr(3, 26)},
    {0x1209C, ppc_addi(4, 31, sample_d(kSampleFramesCommandsAddr))},
    {0x120A0, ppc_li(5, kSampleFramesCommandWords)},
    {0x120A4, ppc_bl(0x120A4, kSampleGraphicsCopy)},
    {0x120A8, ppc_stw(28, 4 * kSampleFramesAtAcquire, 26)},
    {0x120AC, ppc_stw(28, 4 * kSampleFramesAtReference, 26)},
    {0x120B0, ppc_stw(28, 4 * kSampleFramesAtUserCommand, 26)},
    {0x120B4, ppc_stw(28, 4 * kSampleFramesAtRelease, 26)},
    {0x120B8, ppc_addi(9, 26, 4 * kSampleFramesCommandWords)},
    {0x120BC, ppc_stw(9, 8, 29)},
    // the label the acquire waits for, released by the title
    {0x120C0, ppc_stw(28, kSampleFramesLabelAcquire - kSampleGfxLabelBelowControl, 27)},
    // frames 1 to 6 flip through a marker in the ring (buffers 1, 0, 1 ...), the last one directly
    {0x120C4, ppc_cmpwi(28, kSampleFramesCount)},
    {0x120C8, ppc_beq(0x120C8, 0x120DC)},
    {0x120CC, ppc_mr(3, 29)},
    {0x120D0, ppc_rlwinm(4, 28, 0, 31, 31)},
    {0x120D4, ppc_bl(0x120D4, 0x126A0)}, // _cellGcmSetFlipCommand
    {0x120D8, ppc_stw(3, sample_d(kSampleFramesRingFlipRc), 31)},
    // put = current's IO offset, written after a sync
    {0x120DC, ppc_lwz(9, 8, 29)},
    {0x120E0, ppc_subf(9, 30, 9)},
    {0x120E4, ppc_sync()},
    {0x120E8, ppc_stw(9, 0, 27)},
    // wait for the release into its label, then for the frame's fence in the ref word
    {0x120EC, ppc_addi(3, 27, kSampleFramesLabelRelease - kSampleGfxLabelBelowControl)},
    {0x120F0, ppc_mr(4, 28)},
    {0x120F4, ppc_bl(0x120F4, kSampleFramesWaitWord)},
    {0x120F8, ppc_lwz(9, sample_d(kSampleFramesReleases), 31)},
    {0x120FC, ppc_add(9, 9, 3)},
    {0x12100, ppc_stw(9, sample_d(kSampleFramesReleases), 31)},
    {0x12104, ppc_addi(3, 27, 8)},
    {0x12108, ppc_mr(4, 28)},
    {0x1210C, ppc_bl(0x1210C, kSampleFramesWaitWord)},
    {0x12110, ppc_lwz(9, sample_d(kSampleFramesFences), 31)},
    {0x12114, ppc_add(9, 9, 3)},
    {0x12118, ppc_stw(9, sample_d(kSampleFramesFences), 31)},
    // the last frame: a direct flip of buffer 1 (cellGcmSetFlipImmediate)
    {0x1211C, ppc_cmpwi(28, kSampleFramesCount)},
    {0x12120, ppc_bne(0x12120, 0x12130)},
    {0x12124, ppc_li(3, 1)},
    {0x12128, ppc_bl(0x12128, 0x126C0)}, // cellGcmSetFlipImmediate
    {0x1212C, ppc_stw(3, sample_d(kSampleFramesDirectFlipRc), 31)},
    // wait until the flip is done, then the next frame
    {0x12130, ppc_bl(0x12130, kSampleFramesWaitFlip)},
    {0x12134, ppc_lwz(9, sample_d(kSampleFramesPresented), 31)},
    {0x12138, ppc_add(9, 9, 3)},
    {0x1213C, ppc_stw(9, sample_d(kSampleFramesPresented), 31)},
    {0x12140, ppc_addi(28, 28, 1)},
    {0x12144, ppc_cmpwi(28, kSampleFramesCount + 1)},
    {0x12148, ppc_bne(0x12148, 0x12090)},
    // the handlers uninstalled; the report, the last fence, the label and the flip status read back
    {0x1214C, ppc_li(3, 0)},
    {0x12150, ppc_bl(0x12150, 0x12620)}, // cellGcmSetVBlankHandler
    {0x12154, ppc_li(3, 0)},
    {0x12158, ppc_bl(0x12158, 0x12640)}, // cellGcmSetFlipHandler
    {0x1215C, ppc_li(3, 0)},
    {0x12160, ppc_bl(0x12160, 0x12660)}, // cellGcmSetUserHandler
    {0x12164, ppc_li(3, 1)},
    {0x12168, ppc_li(4, kSampleFramesReportIndex)},
    {0x1216C, ppc_bl(0x1216C, 0x12700)}, // cellGcmGetReport
    {0x12170, ppc_stw(3, sample_d(kSampleFramesReport), 31)},
    {0x12174, ppc_lwz(9, 8, 27)},
    {0x12178, ppc_stw(9, sample_d(kSampleFramesLastFence), 31)},
    {0x1217C, ppc_lwz(9, kSampleFramesLabelRelease - kSampleGfxLabelBelowControl, 27)},
    {0x12180, ppc_stw(9, sample_d(kSampleFramesLabelValue), 31)},
    {0x12184, ppc_bl(0x12184, 0x126E0)}, // cellGcmGetFlipStatus
    {0x12188, ppc_stw(3, sample_d(kSampleFramesFlipStatus), 31)},
    // the report: buffers and handlers, flips and frames, handler calls, fences and releases, the report value
    {0x1218C, ppc_addi(3, 31, sample_d(kSampleFramesFmtSetup.address))},
    {0x12190, ppc_lwz(4, sample_d(kSampleFramesDisplayRc), 31)},
    {0x12194, ppc_lwz(5, sample_d(kSampleFramesDisplayRc + 4), 31)},
    {0x12198, ppc_addi(6, 31, sample_d(kSampleFramesVblankOpd))},
    {0x1219C, ppc_addi(7, 31, sample_d(kSampleFramesFlipOpd))},
    {0x121A0, ppc_addi(8, 31, sample_d(kSampleFramesUserOpd))},
    {0x121A4, ppc_bl(0x121A4, kSampleLibraryPrint)},
    {0x121A8, ppc_addi(3, 31, sample_d(kSampleFramesFmtFlips.address))},
    {0x121AC, ppc_lwz(4, sample_d(kSampleFramesRingFlipRc), 31)},
    {0x121B0, ppc_lwz(5, sample_d(kSampleFramesDirectFlipRc), 31)},
    {0x121B4, ppc_lwz(6, sample_d(kSampleFramesPresented), 31)},
    {0x121B8, ppc_lwz(7, sample_d(kSampleFramesFlipStatus), 31)},
    {0x121BC, ppc_bl(0x121BC, kSampleLibraryPrint)},
    // the vblank handler's calls follow the display's timing: only whether it ran
    {0x121C0, ppc_addi(3, 31, sample_d(kSampleFramesFmtHandlers.address))},
    {0x121C4, ppc_lwz(4, sample_d(kSampleFramesFlipCalls), 31)},
    {0x121C8, ppc_lwz(5, sample_d(kSampleFramesFlipCalls + 4), 31)},
    {0x121CC, ppc_lwz(6, sample_d(kSampleFramesUserCalls), 31)},
    {0x121D0, ppc_lwz(7, sample_d(kSampleFramesUserLast), 31)},
    {0x121D4, ppc_addi(8, 31, sample_d(kSampleFramesTextNo.address))},
    {0x121D8, ppc_lwz(9, sample_d(kSampleFramesVblankCalls), 31)},
    {0x121DC, ppc_cmpwi(9, 0)},
    {0x121E0, ppc_beq(0x121E0, 0x121E8)},
    {0x121E4, ppc_addi(8, 31, sample_d(kSampleFramesTextYes.address))},
    {0x121E8, ppc_bl(0x121E8, kSampleLibraryPrint)},
    {0x121EC, ppc_addi(3, 31, sample_d(kSampleFramesFmtSync.address))},
    {0x121F0, ppc_lwz(4, sample_d(kSampleFramesFences), 31)},
    {0x121F4, ppc_lwz(5, sample_d(kSampleFramesLastFence), 31)},
    {0x121F8, ppc_lwz(6, sample_d(kSampleFramesReleases), 31)},
    {0x121FC, ppc_li(7, kSampleFramesLabelRelease >> 4)},
    {0x12200, ppc_lwz(8, sample_d(kSampleFramesLabelValue), 31)},
    {0x12204, ppc_bl(0x12204, kSampleLibraryPrint)},
    {0x12208, ppc_addi(3, 31, sample_d(kSampleFramesFmtReport.address))},
    {0x1220C, ppc_li(4, kSampleFramesReportIndex)},
    {0x12210, ppc_lwz(5, sample_d(kSampleFramesReport), 31)},
    {0x12214, ppc_bl(0x12214, kSampleLibraryPrint)},
    {0x12218, ppc_ld(26, 112, 1)},
    {0x1221C, ppc_ld(27, 120, 1)},
    {0x12220, ppc_ld(28, 128, 1)},
    {0x12224, ppc_ld(29, 136, 1)},
    {0x12228, ppc_ld(30, 144, 1)},
    {0x1222C, ppc_ld(31, 152, 1)},
    {0x12230, ppc_addi(1, 1, 160)},
    {0x12234, ppc_ld(0, 16, 1)},
    {0x12238, ppc_mtlr(0)},
    {0x1223C, ppc_blr()},
    // 0x12400 wait_word(r3 = address, r4 = value): polls the word (sys_timer_usleep between
    // polls) until it holds the value; r3 = 1, or 0 when the polls ran out
    {0x12400, ppc_mflr(0)},
    {0x12404, ppc_std(0, 16, 1)},
    {0x12408, ppc_stdu(1, -128, 1)},
    {0x1240C, ppc_std(29, 104, 1)},
    {0x12410, ppc_std(30, 112, 1)},
    {0x12414, ppc_std(31, 120, 1)},
    {0x12418, ppc_mr(31, 3)},
    {0x1241C, ppc_mr(30, 4)},
    {0x12420, ppc_li(29, kSampleFramesPolls)},
    {0x12424, ppc_lwz(9, 0, 31)},
    {0x12428, ppc_cmplw(9, 30)},
    {0x1242C, ppc_beq(0x1242C, 0x12450)},
    {0x12430, ppc_li(3, kSampleFramesPollUs)},
    {0x12434, ppc_li(11, 141)},
    {0x12438, ppc_sc()},
    {0x1243C, ppc_addi(29, 29, -1)},
    {0x12440, ppc_cmpwi(29, 0)},
    {0x12444, ppc_bne(0x12444, 0x12424)},
    {0x12448, ppc_li(3, 0)},
    {0x1244C, ppc_b(0x1244C, 0x12454)},
    {0x12450, ppc_li(3, 1)},
    {0x12454, ppc_ld(29, 104, 1)},
    {0x12458, ppc_ld(30, 112, 1)},
    {0x1245C, ppc_ld(31, 120, 1)},
    {0x12460, ppc_addi(1, 1, 128)},
    {0x12464, ppc_ld(0, 16, 1)},
    {0x12468, ppc_mtlr(0)},
    {0x1246C, ppc_blr()},
    // 0x12480 wait_flip(): polls cellGcmGetFlipStatus until it reads 0 (done); r3 = 1, or 0
    {0x12480, ppc_mflr(0)},
    {0x12484, ppc_std(0, 16, 1)},
    {0x12488, ppc_stdu(1, -128, 1)},
    {0x1248C, ppc_std(31, 120, 1)},
    {0x12490, ppc_li(31, kSampleFramesPolls)},
    {0x12494, ppc_bl(0x12494, 0x126E0)}, // cellGcmGetFlipStatus
    {0x12498, ppc_cmpwi(3, 0)},
    {0x1249C, ppc_beq(0x1249C, 0x124C0)},
    {0x124A0, ppc_li(3, kSampleFramesPollUs)},
    {0x124A4, ppc_li(11, 141)},
    {0x124A8, ppc_sc()},
    {0x124AC, ppc_addi(31, 31, -1)},
    {0x124B0, ppc_cmpwi(31, 0)},
    {0x124B4, ppc_bne(0x124B4, 0x12494)},
    {0x124B8, ppc_li(3, 0)},
    {0x124BC, ppc_b(0x124BC, 0x124C4)},
    {0x124C0, ppc_li(3, 1)},
    {0x124C4, ppc_ld(31, 120, 1)},
    {0x124C8, ppc_addi(1, 1, 128)},
    {0x124CC, ppc_ld(0, 16, 1)},
    {0x124D0, ppc_mtlr(0)},
    {0x124D4, ppc_blr()},
    // 0x12500 vblank handler(r3 = the vblank count): counts its calls, keeps the count
    {0x12500, ppc_lis(12, 2)},
    {0x12504, ppc_lwz(11, sample_d(kSampleFramesVblankCalls), 12)},
    {0x12508, ppc_addi(11, 11, 1)},
    {0x1250C, ppc_stw(11, sample_d(kSampleFramesVblankCalls), 12)},
    {0x12510, ppc_stw(3, sample_d(kSampleFramesVblankLast), 12)},
    {0x12514, ppc_blr()},
    // 0x12520 flip handler(r3 = 0 at the request, 1 from the pump): counts its calls per argument
    {0x12520, ppc_lis(12, 2)},
    {0x12524, ppc_rlwinm(11, 3, 2, 29, 29)},
    {0x12528, ppc_add(12, 12, 11)},
    {0x1252C, ppc_lwz(11, sample_d(kSampleFramesFlipCalls), 12)},
    {0x12530, ppc_addi(11, 11, 1)},
    {0x12534, ppc_stw(11, sample_d(kSampleFramesFlipCalls), 12)},
    {0x12538, ppc_blr()},
    // 0x12540 user-command handler(r3 = the command): counts its calls, keeps the command
    {0x12540, ppc_lis(12, 2)},
    {0x12544, ppc_lwz(11, sample_d(kSampleFramesUserCalls), 12)},
    {0x12548, ppc_addi(11, 11, 1)},
    {0x1254C, ppc_stw(11, sample_d(kSampleFramesUserCalls), 12)},
    {0x12550, ppc_stw(3, sample_d(kSampleFramesUserLast), 12)},
    {0x12554, ppc_blr()},
    // 0x13800 frames prologue: the frames' vertices and fragment program copied after the
    // graphics scene's block in the vertex memory, the vertex memory's IO offset added to the
    // frame's words that name it, then a tail branch to the frames scene; without a ring
    // only the branch
    {0x13800, ppc_mflr(0)},
    {0x13804, ppc_std(0, 16, 1)},
    {0x13808, ppc_stdu(1, -128, 1)},
    {0x1380C, ppc_std(31, 120, 1)},
    {0x13810, ppc_lis(31, 2)},
    {0x13814, ppc_lwz(9, sample_d(kSampleGfxContextPtr), 31)},
    {0x13818, ppc_cmpwi(9, 0)},
    {0x1381C, ppc_beq(0x1381C, 0x13868)},
    {0x13820, ppc_lwz(3, sample_d(kSampleGfxMemAddr), 31)},
    {0x13824, ppc_lis(9, kSampleGfxIoSize >> 16)},
    {0x13828, ppc_add(3, 3, 9)},
    {0x1382C, ppc_addi(3, 3, kSampleFramesDrawAt)},
    {0x13830, ppc_addi(4, 31, sample_d(kSampleFramesDrawAddr))},
    {0x13834, ppc_li(5, kSampleFramesDrawWords)},
    {0x13838, ppc_bl(0x13838, kSampleGraphicsCopy)},
    {0x1383C, ppc_lwz(8, sample_d(kSampleGfxVertexIo), 31)},
    {0x13840, ppc_addi(7, 31, sample_d(kSampleFramesCommandsAddr))},
    {0x13844, ppc_addi(9, 31, sample_d(kSampleFramesRelocs))},
    {0x13848, ppc_li(10, kSampleFramesRelocCount)},
    {0x1384C, ppc_mtctr(10)},
    {0x13850, ppc_lwz(10, 0, 9)},
    {0x13854, ppc_lwzx(11, 7, 10)},
    {0x13858, ppc_add(11, 11, 8)},
    {0x1385C, ppc_stwx(11, 7, 10)},
    {0x13860, ppc_addi(9, 9, 4)},
    {0x13864, ppc_bdnz(0x13864, 0x13850)},
    {0x13868, ppc_ld(31, 120, 1)},
    {0x1386C, ppc_addi(1, 1, 128)},
    {0x13870, ppc_ld(0, 16, 1)},
    {0x13874, ppc_mtlr(0)},
    {0x13878, ppc_b(0x13878, kSampleFramesScene)},
    // 0x12600.. the frames scene's import stubs
    STUB(0x12600, 0x2060), // cellGcmSetDisplayBuffer
    STUB(0x12620, 0x2064), // cellGcmSetVBlankHandler
    STUB(0x12640, 0x2068), // cellGcmSetFlipHandler
    STUB(0x12660, 0x206C), // cellGcmSetUserHandler
    STUB(0x12680, 0x2070), // cellGcmResetFlipStatus
    STUB(0x126A0, 0x2074), // _cellGcmSetFlipCommand
    STUB(0x126C0, 0x2078), // cellGcmSetFlipImmediate
    STUB(0x126E0, 0x207C), // cellGcmGetFlipStatus
    STUB(0x12700, 0x2080), // cellGcmGetReport
    // 0x12800 pads scene
    {0x12800, ppc_mflr(0)},
    {0x12804, ppc_std(0, 16, 1)},
    {0x12808, ppc_stdu(1, -128, 1)},
    {0x1280C, ppc_std(31, 120, 1)},
    {0x12810, ppc_lis(31, 2)},
    {0x12814, ppc_li(3, 1)},
    {0x12818, ppc_bl(0x12818, 0x12A00)}, // cellPadInit
    {0x1281C, ppc_stw(3, sample_d(kSamplePadsInitRc), 31)},
    {0x12820, ppc_li(3, 1)},
    {0x12824, ppc_bl(0x12824, 0x12A00)}, // cellPadInit
    {0x12828, ppc_stw(3, sample_d(kSamplePadsAgainRc), 31)},
    {0x1282C, ppc_li(3, 0)},
    {0x12830, ppc_addi(4, 31, sample_d(kSamplePadsRecord))},
    {0x12834, ppc_bl(0x12834, 0x12A20)}, // cellPadGetData
    {0x12838, ppc_stw(3, sample_d(kSamplePadsDataRc), 31)},
    {0x1283C, ppc_li(3, 7)},
    {0x12840, ppc_addi(4, 31, sample_d(kSamplePadsRecord7))},
    {0x12844, ppc_bl(0x12844, 0x12A20)}, // cellPadGetData
    {0x12848, ppc_stw(3, sample_d(kSamplePadsPort7Rc), 31)},
    {0x1284C, ppc_addi(3, 31, sample_d(kSamplePadsFmtCalls.address))},
    {0x12850, ppc_lwz(4, sample_d(kSamplePadsInitRc), 31)},
    {0x12854, ppc_lwz(5, sample_d(kSamplePadsAgainRc), 31)},
    {0x12858, ppc_lwz(6, sample_d(kSamplePadsPort7Rc), 31)},
    {0x1285C, ppc_bl(0x1285C, kSampleLibraryPrint)},
    {0x12860, ppc_addi(3, 31, sample_d(kSamplePadsFmtIdle.address))},
    {0x12864, ppc_lwz(4, sample_d(kSamplePadsRecord), 31)},
    {0x12868, ppc_lhz(5, sample_d(kSamplePadsRecord + 8), 31)},
    {0x1286C, ppc_lhz(6, sample_d(kSamplePadsRecord + 10), 31)},
    {0x12870, ppc_lwz(7, sample_d(kSamplePadsDataRc), 31)},
    {0x12874, ppc_bl(0x12874, kSampleLibraryPrint)},
    {0x12878, ppc_addi(3, 31, sample_d(kSamplePadsFmtSticks.address))},
    {0x1287C, ppc_lhz(4, sample_d(kSamplePadsRecord + 12), 31)},
    {0x12880, ppc_lhz(5, sample_d(kSamplePadsRecord + 14), 31)},
    {0x12884, ppc_lhz(6, sample_d(kSamplePadsRecord + 16), 31)},
    {0x12888, ppc_lhz(7, sample_d(kSamplePadsRecord + 18), 31)},
    {0x1288C, ppc_bl(0x1288C, kSampleLibraryPrint)},
    {0x12890, ppc_bl(0x12890, 0x12A40)}, // cellPadEnd
    {0x12894, ppc_ld(31, 120, 1)},
    {0x12898, ppc_addi(1, 1, 128)},
    {0x1289C, ppc_ld(0, 16, 1)},
    {0x128A0, ppc_mtlr(0)},
    {0x128A4, ppc_blr()},
    // 0x12A00.. the pads scene's import stubs
    STUB(0x12A00, 0x2760), // cellPadInit
    STUB(0x12A20, 0x2764), // cellPadGetData
    STUB(0x12A40, 0x2768), // cellPadEnd
    // 0x12C00 audio scene
    {0x12C00, ppc_mflr(0)},
    {0x12C04, ppc_std(0, 16, 1)},
    {0x12C08, ppc_stdu(1, -128, 1)},
    {0x12C0C, ppc_std(30, 112, 1)},
    {0x12C10, ppc_std(31, 120, 1)},
    {0x12C14, ppc_lis(31, 2)},
    {0x12C18, ppc_bl(0x12C18, 0x12F00)}, // cellAudioInit
    {0x12C1C, ppc_stw(3, sample_d(kSampleAudioInitRc), 31)},
    {0x12C20, ppc_addi(3, 31, sample_d(kSampleAudioParamStereo))},
    {0x12C24, ppc_addi(4, 31, sample_d(kSampleAudioPortStereo))},
    {0x12C28, ppc_bl(0x12C28, 0x12F20)}, // cellAudioPortOpen
    {0x12C2C, ppc_addi(3, 31, sample_d(kSampleAudioParamSurround))},
    {0x12C30, ppc_addi(4, 31, sample_d(kSampleAudioPortSurround))},
    {0x12C34, ppc_bl(0x12C34, 0x12F20)}, // cellAudioPortOpen
    {0x12C38, ppc_lwz(3, sample_d(kSampleAudioPortStereo), 31)},
    {0x12C3C, ppc_addi(4, 31, sample_d(kSampleAudioConfigStereo))},
    {0x12C40, ppc_bl(0x12C40, 0x12F40)}, // cellAudioGetPortConfig
    {0x12C44, ppc_lwz(3, sample_d(kSampleAudioPortSurround), 31)},
    {0x12C48, ppc_addi(4, 31, sample_d(kSampleAudioConfigSurround))},
    {0x12C4C, ppc_bl(0x12C4C, 0x12F40)}, // cellAudioGetPortConfig
    {0x12C50, ppc_lwz(3, sample_d(kSampleAudioConfigStereo + 28), 31)},
    {0x12C54, ppc_li(4, 2 * 256 * kSampleAudioBlocks)},
    {0x12C58, ppc_addi(5, 31, sample_d(kSampleAudioPatternStereo))},
    {0x12C5C, ppc_bl(0x12C5C, kSampleAudioFill)}, // fill_words
    {0x12C60, ppc_lwz(3, sample_d(kSampleAudioConfigSurround + 28), 31)},
    {0x12C64, ppc_li(4, 8 * 256 * kSampleAudioBlocks)},
    {0x12C68, ppc_addi(5, 31, sample_d(kSampleAudioPatternSurround))},
    {0x12C6C, ppc_bl(0x12C6C, kSampleAudioFill)}, // fill_words
    {0x12C70, ppc_addi(3, 31, sample_d(kSampleAudioQueueId))},
    {0x12C74, ppc_addi(4, 31, sample_d(kSampleAudioKey))},
    {0x12C78, ppc_bl(0x12C78, 0x12F60)}, // cellAudioCreateNotifyEventQueue
    {0x12C7C, ppc_lwz(3, sample_d(kSampleAudioPortStereo), 31)},
    {0x12C80, ppc_bl(0x12C80, 0x12F80)}, // cellAudioPortStart
    {0x12C84, ppc_lwz(3, sample_d(kSampleAudioPortSurround), 31)},
    {0x12C88, ppc_bl(0x12C88, 0x12F80)}, // cellAudioPortStart
    {0x12C8C, ppc_li(30, kSampleAudioWaits)},
    {0x12C90, ppc_lwz(3, sample_d(kSampleAudioQueueId), 31)},
    {0x12C94, ppc_addi(4, 31, sample_d(kSampleAudioEvent))},
    {0x12C98, ppc_lis(5, kSampleAudioWaitUs >> 16)},
    {0x12C9C, ppc_ori(5, 5, kSampleAudioWaitUs & 0xFFFF)},
    {0x12CA0, ppc_li(11, 130)},
    {0x12CA4, ppc_sc()},
    {0x12CA8, ppc_cmpwi(3, 0)},
    {0x12CAC, ppc_bne(0x12CAC, 0x12CBC)},
    {0x12CB0, ppc_lwz(9, sample_d(kSampleAudioEvents), 31)},
    {0x12CB4, ppc_addi(9, 9, 1)},
    {0x12CB8, ppc_stw(9, sample_d(kSampleAudioEvents), 31)},
    {0x12CBC, ppc_addi(30, 30, -1)},
    {0x12CC0, ppc_cmpwi(30, 0)},
    {0x12CC4, ppc_bne(0x12CC4, 0x12C90)},
    {0x12CC8, ppc_lwz(3, sample_d(kSampleAudioPortStereo), 31)},
    {0x12CCC, ppc_bl(0x12CCC, 0x12FA0)}, // cellAudioPortStop
    {0x12CD0, ppc_lwz(3, sample_d(kSampleAudioPortSurround), 31)},
    {0x12CD4, ppc_bl(0x12CD4, 0x12FA0)}, // cellAudioPortStop
    {0x12CD8, ppc_stw(3, sample_d(kSampleAudioStopRc), 31)},
    {0x12CDC, ppc_bl(0x12CDC, 0x12FC0)}, // cellAudioQuit
    {0x12CE0, ppc_stw(3, sample_d(kSampleAudioQuitRc), 31)},
    {0x12CE4, ppc_addi(3, 31, sample_d(kSampleAudioFmtPorts.address))},
    {0x12CE8, ppc_lwz(4, sample_d(kSampleAudioInitRc), 31)},
    {0x12CEC, ppc_lwz(5, sample_d(kSampleAudioPortStereo), 31)},
    {0x12CF0, ppc_lwz(6, sample_d(kSampleAudioConfigStereo + 24), 31)},
    {0x12CF4, ppc_lwz(7, sample_d(kSampleAudioPortSurround), 31)},
    {0x12CF8, ppc_lwz(8, sample_d(kSampleAudioConfigSurround + 24), 31)},
    {0x12CFC, ppc_bl(0x12CFC, kSampleLibraryPrint)}, // print_line
    {0x12D00, ppc_addi(3, 31, sample_d(kSampleAudioFmtEvents.address))},
    {0x12D04, ppc_lwz(4, sample_d(kSampleAudioEvents), 31)},
    {0x12D08, ppc_li(5, kSampleAudioWaits)},
    {0x12D0C, ppc_lwz(6, sample_d(kSampleAudioStopRc), 31)},
    {0x12D10, ppc_lwz(7, sample_d(kSampleAudioQuitRc), 31)},
    {0x12D14, ppc_bl(0x12D14, kSampleLibraryPrint)}, // print_line
    {0x12D18, ppc_ld(30, 112, 1)},
    {0x12D1C, ppc_ld(31, 120, 1)},
    {0x12D20, ppc_addi(1, 1, 128)},
    {0x12D24, ppc_ld(0, 16, 1)},
    {0x12D28, ppc_mtlr(0)},
    {0x12D2C, ppc_blr()},
    // 0x12E00 fill_words(r3 = to, r4 = words, r5 = a pattern of 32 words): word i of the
    // destination = word i mod 32 of the pattern
    {0x12E00, ppc_li(7, 0)},
    {0x12E04, ppc_rlwinm(8, 7, 2, 25, 29)}, // offset in the pattern
    {0x12E08, ppc_lwzx(9, 5, 8)},
    {0x12E0C, ppc_rlwinm(10, 7, 2, 0, 29)},
    {0x12E10, ppc_stwx(9, 3, 10)},
    {0x12E14, ppc_addi(7, 7, 1)},
    {0x12E18, ppc_cmplw(7, 4)},
    {0x12E1C, ppc_bne(0x12E1C, 0x12E04)},
    {0x12E20, ppc_blr()},
    // 0x12F00.. the audio scene's import stubs
    STUB(0x12F00, 0x2A40), // cellAudioInit
    STUB(0x12F20, 0x2A44), // cellAudioPortOpen
    STUB(0x12F40, 0x2A48), // cellAudioGetPortConfig
    STUB(0x12F60, 0x2A4C), // cellAudioCreateNotifyEventQueue
    STUB(0x12F80, 0x2A50), // cellAudioPortStart
    STUB(0x12FA0, 0x2A54), // cellAudioPortStop
    STUB(0x12FC0, 0x2A58), // cellAudioQuit

    // 0x13000 system scene: the sysutil callbacks registered, events and guest calls queued
    // from this thread and from a second one, two pumps, then cellGame's boot check,
    // permit, title and version, reported through print_line
    {0x13000, ppc_mflr(0)},
    {0x13004, ppc_std(0, 16, 1)},
    {0x13008, ppc_stdu(1, -128, 1)},
    {0x1300C, ppc_std(31, 120, 1)},
    {0x13010, ppc_lis(31, 2)},
    // the callback of slots 0 and 1, told apart by the userdata 0 and 1
    {0x13014, ppc_li(3, 0)},
    {0x13018, ppc_addi(4, 31, sample_d(kSampleSystemSlotOpd))},
    {0x1301C, ppc_li(5, 0)},
    {0x13020, ppc_bl(0x13020, 0x13400)}, // cellSysutilRegisterCallback
    {0x13024, ppc_li(3, 1)},
    {0x13028, ppc_addi(4, 31, sample_d(kSampleSystemSlotOpd))},
    {0x1302C, ppc_li(5, 1)},
    {0x13030, ppc_bl(0x13030, 0x13400)}, // cellSysutilRegisterCallback
    // from this thread: an event for slot 0 and a guest call
    {0x13034, ppc_li(3, 0)},
    {0x13038, ppc_li(4, 0x101)},
    {0x1303C, ppc_li(5, 1)},
    {0x13040, ppc_bl(0x13040, 0x13420)}, // cellSysutilQueueEvent
    {0x13044, ppc_addi(3, 31, sample_d(kSampleSystemCallOpd))},
    {0x13048, ppc_li(4, 1)},
    {0x1304C, ppc_addi(5, 31, sample_d(kSampleSystemTextMain.address))},
    {0x13050, ppc_bl(0x13050, 0x13440)}, // cellSysutilQueueGuestCallback
    // a second thread queues an event for slot 1 and a guest call with eight arguments;
    // sys_ppu_thread_create (priority 1000, 64 KiB stack, joinable), then sys_ppu_thread_join
    {0x13054, ppc_addi(3, 31, sample_d(kSampleSystemTid))},
    {0x13058, ppc_addi(4, 31, sample_d(kSampleSystemThreadOpd))},
    {0x1305C, ppc_li(5, 0)},
    {0x13060, ppc_li(6, 1000)},
    {0x13064, ppc_lis(7, 1)},
    {0x13068, ppc_li(8, 1)},
    {0x1306C, ppc_addi(9, 31, sample_d(kSampleSystemTextName.address))},
    {0x13070, ppc_li(11, 41)},
    {0x13074, ppc_sc()},
    {0x13078, ppc_ld(3, sample_d(kSampleSystemTid), 31)},
    {0x1307C, ppc_addi(4, 31, sample_d(kSampleSystemJoinStatus))},
    {0x13080, ppc_li(11, 44)},
    {0x13084, ppc_sc()},
    // two pumps, each announced
    {0x13088, ppc_addi(3, 31, sample_d(kSampleSystemFmtPump.address))},
    {0x1308C, ppc_li(4, 1)},
    {0x13090, ppc_bl(0x13090, 0x11000)}, // print_line
    {0x13094, ppc_bl(0x13094, 0x13480)}, // cellSysutilCheckCallback
    {0x13098, ppc_addi(3, 31, sample_d(kSampleSystemFmtPump.address))},
    {0x1309C, ppc_li(4, 2)},
    {0x130A0, ppc_bl(0x130A0, 0x11000)}, // print_line
    {0x130A4, ppc_bl(0x130A4, 0x13480)}, // cellSysutilCheckCallback
    // who the title is and where its data lives
    {0x130A8, ppc_addi(3, 31, sample_d(kSampleSystemBootType))},
    {0x130AC, ppc_addi(4, 31, sample_d(kSampleSystemBootAttr))},
    {0x130B0, ppc_addi(5, 31, sample_d(kSampleSystemBootSize))},
    {0x130B4, ppc_addi(6, 31, sample_d(kSampleSystemBootDir))},
    {0x130B8, ppc_bl(0x130B8, 0x134A0)}, // cellGameBootCheck
    {0x130BC, ppc_stw(3, sample_d(kSampleSystemBootRc), 31)},
    {0x130C0, ppc_addi(3, 31, sample_d(kSampleSystemContentPath))},
    {0x130C4, ppc_addi(4, 31, sample_d(kSampleSystemUsrdirPath))},
    {0x130C8, ppc_bl(0x130C8, 0x134C0)}, // cellGameContentPermit
    {0x130CC, ppc_stw(3, sample_d(kSampleSystemPermitRc), 31)},
    {0x130D0, ppc_li(3, 0)},
    {0x130D4, ppc_addi(4, 31, sample_d(kSampleSystemTitle))},
    {0x130D8, ppc_li(5, 128)},
    {0x130DC, ppc_bl(0x130DC, 0x134E0)}, // cellGameGetParamString
    {0x130E0, ppc_li(3, 101)},
    {0x130E4, ppc_addi(4, 31, sample_d(kSampleSystemVersion))},
    {0x130E8, ppc_li(5, 16)},
    {0x130EC, ppc_bl(0x130EC, 0x134E0)}, // cellGameGetParamString
    // the report through print_line
    {0x130F0, ppc_addi(3, 31, sample_d(kSampleSystemFmtBoot.address))},
    {0x130F4, ppc_lwz(4, sample_d(kSampleSystemBootRc), 31)},
    {0x130F8, ppc_lwz(5, sample_d(kSampleSystemBootType), 31)},
    {0x130FC, ppc_addi(6, 31, sample_d(kSampleSystemBootDir))},
    {0x13100, ppc_bl(0x13100, 0x11000)}, // print_line
    {0x13104, ppc_addi(3, 31, sample_d(kSampleSystemFmtPermit.address))},
    {0x13108, ppc_lwz(4, sample_d(kSampleSystemPermitRc), 31)},
    {0x1310C, ppc_addi(5, 31, sample_d(kSampleSystemContentPath))},
    {0x13110, ppc_addi(6, 31, sample_d(kSampleSystemUsrdirPath))},
    {0x13114, ppc_bl(0x13114, 0x11000)}, // print_line
    {0x13118, ppc_addi(3, 31, sample_d(kSampleSystemFmtParams.address))},
    {0x1311C, ppc_addi(4, 31, sample_d(kSampleSystemTitle))},
    {0x13120, ppc_addi(5, 31, sample_d(kSampleSystemVersion))},
    {0x13124, ppc_bl(0x13124, 0x11000)}, // print_line
    {0x13128, ppc_ld(31, 120, 1)},
    {0x1312C, ppc_addi(1, 1, 128)},
    {0x13130, ppc_ld(0, 16, 1)},
    {0x13134, ppc_mtlr(0)},
    {0x13138, ppc_b(0x13138, 0x18000)}, // the system-services scene, as a tail call
    // 0x13200 the second thread(r3 = 0): an event for slot 1, a guest call with the eight
    // arguments of its record, sys_ppu_thread_exit
    {0x13200, ppc_mflr(0)},
    {0x13204, ppc_std(0, 16, 1)},
    {0x13208, ppc_stdu(1, -128, 1)},
    {0x1320C, ppc_lis(31, 2)},
    {0x13210, ppc_li(3, 1)},
    {0x13214, ppc_li(4, 0x102)},
    {0x13218, ppc_li(5, 2)},
    {0x1321C, ppc_bl(0x1321C, 0x13420)}, // cellSysutilQueueEvent
    {0x13220, ppc_addi(3, 31, sample_d(kSampleSystemCallOpd))},
    {0x13224, ppc_addi(4, 31, sample_d(kSampleSystemThreadArgs))},
    {0x13228, ppc_bl(0x13228, 0x13460)}, // cellSysutilQueueGuestCallbackArgs
    // sys_ppu_thread_exit(0)
    {0x1322C, ppc_li(3, 0)},
    {0x13230, ppc_li(11, 42)},
    {0x13234, ppc_sc()},
    // 0x13280 slot callback(r3 = status, r4 = param, r5 = userdata): prints what it got
    {0x13280, ppc_mflr(0)},
    {0x13284, ppc_std(0, 16, 1)},
    {0x13288, ppc_stdu(1, -128, 1)},
    {0x1328C, ppc_mr(6, 5)},
    {0x13290, ppc_mr(5, 4)},
    {0x13294, ppc_mr(4, 3)},
    {0x13298, ppc_lis(3, 2)},
    {0x1329C, ppc_addi(3, 3, sample_d(kSampleSystemFmtEvent.address))},
    {0x132A0, ppc_bl(0x132A0, 0x11000)}, // print_line
    {0x132A4, ppc_addi(1, 1, 128)},
    {0x132A8, ppc_ld(0, 16, 1)},
    {0x132AC, ppc_mtlr(0)},
    {0x132B0, ppc_li(3, 0)},
    {0x132B4, ppc_blr()},
    // 0x132C0 guest-call callback(r3 = value, r4 = who queued it): prints it
    {0x132C0, ppc_mflr(0)},
    {0x132C4, ppc_std(0, 16, 1)},
    {0x132C8, ppc_stdu(1, -128, 1)},
    {0x132CC, ppc_std(31, 120, 1)},
    {0x132D0, ppc_mr(31, 3)},
    {0x132D4, ppc_mr(5, 4)},
    {0x132D8, ppc_mr(4, 3)},
    {0x132DC, ppc_lis(3, 2)},
    {0x132E0, ppc_addi(3, 3, sample_d(kSampleSystemFmtCall.address))},
    {0x132E4, ppc_bl(0x132E4, 0x11000)}, // print_line
    // the first call queues a third one, for the next pump
    {0x132E8, ppc_cmpwi(31, 1)},
    {0x132EC, ppc_bne(0x132EC, 0x13308)},
    {0x132F0, ppc_lis(3, 2)},
    {0x132F4, ppc_addi(3, 3, sample_d(kSampleSystemCallOpd))},
    {0x132F8, ppc_li(4, 3)},
    {0x132FC, ppc_lis(5, 2)},
    {0x13300, ppc_addi(5, 5, sample_d(kSampleSystemTextCall.address))},
    {0x13304, ppc_bl(0x13304, 0x13440)}, // cellSysutilQueueGuestCallback
    {0x13308, ppc_ld(31, 120, 1)},
    {0x1330C, ppc_addi(1, 1, 128)},
    {0x13310, ppc_ld(0, 16, 1)},
    {0x13314, ppc_mtlr(0)},
    {0x13318, ppc_li(3, 0)},
    {0x1331C, ppc_blr()},
    // 0x13400.. the system scene's import stubs
    STUB(0x13400, 0x3000), // cellSysutilRegisterCallback
    STUB(0x13420, 0x3004), // cellSysutilQueueEvent
    STUB(0x13440, 0x3008), // cellSysutilQueueGuestCallback
    STUB(0x13460, 0x300C), // cellSysutilQueueGuestCallbackArgs
    STUB(0x13480, 0x3010), // cellSysutilCheckCallback
    STUB(0x134A0, 0x3014), // cellGameBootCheck
    STUB(0x134C0, 0x3018), // cellGameContentPermit
    STUB(0x134E0, 0x301C), // cellGameGetParamString

    // 0x13600 save scene: the data file's bytes counted out, a fixed save, a list load,
    // an auto load of a missing folder and an auto save to a climbing name, the note
    // read back and the four results through print_line
    {0x13600, ppc_mflr(0)},
    {0x13604, ppc_std(0, 16, 1)},
    {0x13608, ppc_stdu(1, -128, 1)},
    {0x1360C, ppc_std(31, 120, 1)},
    {0x13610, ppc_lis(31, 2)},
    // the data file's 1000 bytes: byte i holds i & 0xFF
    {0x13614, ppc_lis(5, kSampleSaveDataBytes >> 16)},
    {0x13618, ppc_addi(5, 5, static_cast<int32_t>(kSampleSaveDataBytes & 0xFFFF) - 1)},
    {0x1361C, ppc_li(4, 0)},
    {0x13620, ppc_stbu(4, 1, 5)},
    {0x13624, ppc_addi(4, 4, 1)},
    {0x13628, ppc_cmpwi(4, kSampleSaveDataSize)},
    {0x1362C, ppc_bne(0x1362C, 0x13620)},
    // the fixed save (userdata 0)
    {0x13630, ppc_li(3, 0)},
    {0x13634, ppc_addi(4, 31, sample_d(kSampleSaveSetList))},
    {0x13638, ppc_addi(5, 31, sample_d(kSampleSaveSetBuf))},
    {0x1363C, ppc_addi(6, 31, sample_d(kSampleSaveFixedOpd))},
    {0x13640, ppc_addi(7, 31, sample_d(kSampleSaveStatOpd))},
    {0x13644, ppc_addi(8, 31, sample_d(kSampleSaveFileOpd))},
    {0x13648, ppc_li(9, 0)},
    {0x1364C, ppc_li(10, 0)},
    {0x13650, ppc_bl(0x13650, 0x13B00)}, // cellSaveDataFixedSave2
    {0x13654, ppc_stw(3, sample_d(kSampleSaveRc + 0), 31)},
    // the list load with the title ID as prefix (userdata 1)
    {0x13658, ppc_li(3, 0)},
    {0x1365C, ppc_addi(4, 31, sample_d(kSampleSaveSetList))},
    {0x13660, ppc_addi(5, 31, sample_d(kSampleSaveSetBuf))},
    {0x13664, ppc_addi(6, 31, sample_d(kSampleSaveListOpd))},
    {0x13668, ppc_addi(7, 31, sample_d(kSampleSaveStatOpd))},
    {0x1366C, ppc_addi(8, 31, sample_d(kSampleSaveFileOpd))},
    {0x13670, ppc_li(9, 0)},
    {0x13674, ppc_li(10, 1)},
    {0x13678, ppc_bl(0x13678, 0x13B20)}, // cellSaveDataListLoad2
    {0x1367C, ppc_stw(3, sample_d(kSampleSaveRc + 4), 31)},
    // the auto load of a folder that does not exist (userdata 2)
    {0x13680, ppc_li(3, 0)},
    {0x13684, ppc_addi(4, 31, sample_d(kSampleSaveTextMissing.address))},
    {0x13688, ppc_li(5, 0)},
    {0x1368C, ppc_addi(6, 31, sample_d(kSampleSaveSetBuf))},
    {0x13690, ppc_addi(7, 31, sample_d(kSampleSaveStatOpd))},
    {0x13694, ppc_addi(8, 31, sample_d(kSampleSaveFileOpd))},
    {0x13698, ppc_li(9, 0)},
    {0x1369C, ppc_li(10, 2)},
    {0x136A0, ppc_bl(0x136A0, 0x13B40)}, // cellSaveDataAutoLoad2
    {0x136A4, ppc_stw(3, sample_d(kSampleSaveRc + 8), 31)},
    // the auto save to a climbing folder name
    {0x136A8, ppc_li(3, 0)},
    {0x136AC, ppc_addi(4, 31, sample_d(kSampleSaveTextClimb.address))},
    {0x136B0, ppc_li(5, 0)},
    {0x136B4, ppc_addi(6, 31, sample_d(kSampleSaveSetBuf))},
    {0x136B8, ppc_addi(7, 31, sample_d(kSampleSaveStatOpd))},
    {0x136BC, ppc_addi(8, 31, sample_d(kSampleSaveFileOpd))},
    {0x136C0, ppc_li(9, 0)},
    {0x136C4, ppc_li(10, 0)},
    {0x136C8, ppc_bl(0x136C8, 0x13B60)}, // cellSaveDataAutoSave2
    {0x136CC, ppc_stw(3, sample_d(kSampleSaveRc + 12), 31)},
    // the note read back, then the four results
    {0x136D0, ppc_addi(3, 31, sample_d(kSampleSaveFmtNote.address))},
    {0x136D4, ppc_lis(4, kSampleSaveReadNote >> 16)},
    {0x136D8, ppc_addi(4, 4, kSampleSaveReadNote & 0xFFFF)},
    {0x136DC, ppc_bl(0x136DC, 0x11000)}, // print_line
    {0x136E0, ppc_addi(3, 31, sample_d(kSampleSaveFmtDone.address))},
    {0x136E4, ppc_lwz(4, sample_d(kSampleSaveRc), 31)},
    {0x136E8, ppc_lwz(5, sample_d(kSampleSaveRc + 4), 31)},
    {0x136EC, ppc_lwz(6, sample_d(kSampleSaveRc + 8), 31)},
    {0x136F0, ppc_lwz(7, sample_d(kSampleSaveRc + 12), 31)},
    {0x136F4, ppc_bl(0x136F4, 0x11000)}, // print_line
    {0x136F8, ppc_ld(31, 120, 1)},
    {0x136FC, ppc_addi(1, 1, 128)},
    {0x13700, ppc_ld(0, 16, 1)},
    {0x13704, ppc_mtlr(0)},
    {0x13708, ppc_blr()},
    // 0x13880 funcFixed(r3 = cb, r4 = get, r5 = set): names the folder, prints the count
    {0x13880, ppc_mflr(0)},
    {0x13884, ppc_std(0, 16, 1)},
    {0x13888, ppc_stdu(1, -128, 1)},
    {0x1388C, ppc_lis(6, 2)},
    {0x13890, ppc_addi(6, 6, sample_d(kSampleSaveTextDir.address))},
    {0x13894, ppc_stw(6, 0, 5)},
    {0x13898, ppc_lwz(4, 0, 4)},
    {0x1389C, ppc_mr(5, 6)},
    {0x138A0, ppc_lis(3, 2)},
    {0x138A4, ppc_addi(3, 3, sample_d(kSampleSaveFmtFixed.address))},
    {0x138A8, ppc_bl(0x138A8, 0x11000)}, // print_line
    {0x138AC, ppc_addi(1, 1, 128)},
    {0x138B0, ppc_ld(0, 16, 1)},
    {0x138B4, ppc_mtlr(0)},
    {0x138B8, ppc_li(3, 0)},
    {0x138BC, ppc_blr()},
    // 0x138C0 funcList(r3 = cb, r4 = get, r5 = set): prints the counts, names nothing
    {0x138C0, ppc_mflr(0)},
    {0x138C4, ppc_std(0, 16, 1)},
    {0x138C8, ppc_stdu(1, -128, 1)},
    {0x138CC, ppc_lwz(5, 4, 4)},
    {0x138D0, ppc_lwz(4, 0, 4)},
    {0x138D4, ppc_lis(3, 2)},
    {0x138D8, ppc_addi(3, 3, sample_d(kSampleSaveFmtList.address))},
    {0x138DC, ppc_bl(0x138DC, 0x11000)}, // print_line
    {0x138E0, ppc_addi(1, 1, 128)},
    {0x138E4, ppc_ld(0, 16, 1)},
    {0x138E8, ppc_mtlr(0)},
    {0x138EC, ppc_li(3, 0)},
    {0x138F0, ppc_blr()},
    // 0x13900 funcStat(r3 = cb, r4 = get, r5 = set): prints the folder; a save (userdata 0) hands its system parameters, the missing folder (userdata 2) answers no data (-4)
    {0x13900, ppc_mflr(0)},
    {0x13904, ppc_std(0, 16, 1)},
    {0x13908, ppc_stdu(1, -128, 1)},
    {0x1390C, ppc_std(30, 112, 1)},
    {0x13910, ppc_std(31, 120, 1)},
    {0x13914, ppc_mr(30, 3)},
    {0x13918, ppc_mr(31, 5)},
    {0x1391C, ppc_lwz(5, 4, 4)},
    {0x13920, ppc_lwz(6, 1628, 4)},
    {0x13924, ppc_addi(4, 4, 32)},
    {0x13928, ppc_lis(3, 2)},
    {0x1392C, ppc_addi(3, 3, sample_d(kSampleSaveFmtStat.address))},
    {0x13930, ppc_bl(0x13930, 0x11000)}, // print_line
    {0x13934, ppc_lis(3, 2)},
    {0x13938, ppc_li(4, 0)},
    {0x1393C, ppc_stw(4, sample_d(kSampleSavePass), 3)},
    {0x13940, ppc_lwz(4, 16, 30)},
    {0x13944, ppc_cmpwi(4, 0)},
    {0x13948, ppc_bne(0x13948, 0x139BC)},
    // a save: the record's four texts copied in (copy_words), the record handed over
    {0x1394C, ppc_lis(3, kSampleSaveParams >> 16)},
    {0x13950, ppc_addi(3, 3, (kSampleSaveParams & 0xFFFF) + 0)},
    {0x13954, ppc_lis(4, 2)},
    {0x13958, ppc_addi(4, 4, sample_d(kSampleSaveTextTitle.address))},
    {0x1395C, ppc_li(5, 4)},
    {0x13960, ppc_bl(0x13960, 0x11700)}, // copy_words
    {0x13964, ppc_lis(3, kSampleSaveParams >> 16)},
    {0x13968, ppc_addi(3, 3, (kSampleSaveParams & 0xFFFF) + 128)},
    {0x1396C, ppc_lis(4, 2)},
    {0x13970, ppc_addi(4, 4, sample_d(kSampleSaveTextSubTitle.address))},
    {0x13974, ppc_li(5, 2)},
    {0x13978, ppc_bl(0x13978, 0x11700)}, // copy_words
    {0x1397C, ppc_lis(3, kSampleSaveParams >> 16)},
    {0x13980, ppc_addi(3, 3, (kSampleSaveParams & 0xFFFF) + 256)},
    {0x13984, ppc_lis(4, 2)},
    {0x13988, ppc_addi(4, 4, sample_d(kSampleSaveTextDetail.address))},
    {0x1398C, ppc_li(5, 7)},
    {0x13990, ppc_bl(0x13990, 0x11700)}, // copy_words
    {0x13994, ppc_lis(3, kSampleSaveParams >> 16)},
    {0x13998, ppc_addi(3, 3, (kSampleSaveParams & 0xFFFF) + 1288)},
    {0x1399C, ppc_lis(4, 2)},
    {0x139A0, ppc_addi(4, 4, sample_d(kSampleSaveTextListParam.address))},
    {0x139A4, ppc_li(5, 2)},
    {0x139A8, ppc_bl(0x139A8, 0x11700)}, // copy_words
    {0x139AC, ppc_lis(3, kSampleSaveParams >> 16)},
    {0x139B0, ppc_addi(3, 3, kSampleSaveParams & 0xFFFF)},
    {0x139B4, ppc_stw(3, 0, 31)},
    {0x139B8, ppc_b(0x139B8, 0x139CC)},
    {0x139BC, ppc_cmpwi(4, 2)},
    {0x139C0, ppc_bne(0x139C0, 0x139CC)},
    {0x139C4, ppc_li(3, -4)},
    {0x139C8, ppc_stw(3, 0, 30)},
    {0x139CC, ppc_ld(30, 112, 1)},
    {0x139D0, ppc_ld(31, 120, 1)},
    {0x139D4, ppc_addi(1, 1, 128)},
    {0x139D8, ppc_ld(0, 16, 1)},
    {0x139DC, ppc_mtlr(0)},
    {0x139E0, ppc_li(3, 0)},
    {0x139E4, ppc_blr()},
    // 0x13A00 funcFile(r3 = cb, r4 = get, r5 = set): prints the pass; passes 0 to 2 write (userdata 0) or read (userdata 1) file i, pass 3 answers 1 (last)
    {0x13A00, ppc_mflr(0)},
    {0x13A04, ppc_std(0, 16, 1)},
    {0x13A08, ppc_stdu(1, -128, 1)},
    {0x13A0C, ppc_std(30, 112, 1)},
    {0x13A10, ppc_std(31, 120, 1)},
    {0x13A14, ppc_mr(30, 3)},
    {0x13A18, ppc_mr(31, 5)},
    {0x13A1C, ppc_lwz(5, 0, 4)},
    {0x13A20, ppc_lis(6, 2)},
    {0x13A24, ppc_lwz(4, sample_d(kSampleSavePass), 6)},
    {0x13A28, ppc_lis(3, 2)},
    {0x13A2C, ppc_addi(3, 3, sample_d(kSampleSaveFmtFile.address))},
    {0x13A30, ppc_bl(0x13A30, 0x11000)}, // print_line
    {0x13A34, ppc_lis(6, 2)},
    {0x13A38, ppc_lwz(7, sample_d(kSampleSavePass), 6)},
    {0x13A3C, ppc_cmpwi(7, kSampleSaveFileCount)},
    {0x13A40, ppc_bne(0x13A40, 0x13A50)},
    {0x13A44, ppc_li(3, 1)},
    {0x13A48, ppc_stw(3, 0, 30)},
    {0x13A4C, ppc_b(0x13A4C, 0x13AA0)},
    {0x13A50, ppc_addi(8, 7, 1)},
    {0x13A54, ppc_stw(8, sample_d(kSampleSavePass), 6)},
    {0x13A58, ppc_mulli(8, 7, 20)},
    {0x13A5C, ppc_addi(9, 6, sample_d(kSampleSaveFiles))},
    {0x13A60, ppc_add(9, 9, 8)},
    {0x13A64, ppc_lwz(3, 16, 30)},
    {0x13A68, ppc_li(10, 1)},
    {0x13A6C, ppc_subf(10, 3, 10)},
    {0x13A70, ppc_stw(10, 0, 31)},
    {0x13A74, ppc_lwz(10, 0, 9)},
    {0x13A78, ppc_stw(10, 8, 31)},
    {0x13A7C, ppc_lwz(10, 4, 9)},
    {0x13A80, ppc_stw(10, 28, 31)},
    {0x13A84, ppc_lwz(10, 8, 9)},
    {0x13A88, ppc_stw(10, 36, 31)},
    {0x13A8C, ppc_stw(10, 40, 31)},
    {0x13A90, ppc_rlwinm(11, 3, 2, 0, 29)},
    {0x13A94, ppc_addi(11, 11, 12)},
    {0x13A98, ppc_lwzx(10, 9, 11)},
    {0x13A9C, ppc_stw(10, 44, 31)},
    {0x13AA0, ppc_ld(30, 112, 1)},
    {0x13AA4, ppc_ld(31, 120, 1)},
    {0x13AA8, ppc_addi(1, 1, 128)},
    {0x13AAC, ppc_ld(0, 16, 1)},
    {0x13AB0, ppc_mtlr(0)},
    {0x13AB4, ppc_li(3, 0)},
    {0x13AB8, ppc_blr()},
    // 0x13B00.. the save scene's import stubs
    STUB(0x13B00, 0x3500), // cellSaveDataFixedSave2
    STUB(0x13B20, 0x3504), // cellSaveDataListLoad2
    STUB(0x13B40, 0x3508), // cellSaveDataAutoLoad2
    STUB(0x13B60, 0x350C), // cellSaveDataAutoSave2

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
    // The thread records: the workers' arguments are their flag bits.
    THREAD_RECORD(0, kSampleThreadsWorkerOpd, 1, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    THREAD_RECORD(1, kSampleThreadsWorkerOpd, 2, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    THREAD_RECORD(2, kSampleThreadsWorkerOpd, 4, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    THREAD_RECORD(3, kSampleThreadsWorkerOpd, 8, kSampleThreadsNames + 0x00, kSampleThreadsIncrements),
    THREAD_RECORD(4, kSampleThreadsConsumerOpd, 0, kSampleThreadsNames + 0x10, kSampleThreadsWorkOut),
    THREAD_RECORD(5, kSampleThreadsProducerOpd, kSampleThreadsWorkIn, kSampleThreadsNames + 0x20, kSampleThreadsWorkIn),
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
    // The library scene's descriptors (code, TOC) and the %lld argument.
    {kSampleLibOnceInitOpd + 0, kSampleLibraryOnceInit}, {kSampleLibOnceInitOpd + 4, kSampleToc},
    {kSampleLibLwWorkerOpd + 0, kSampleLibraryWorker}, {kSampleLibLwWorkerOpd + 4, kSampleToc},
    {kSampleLibPrintfLong + 0, static_cast<uint32_t>(kSampleLibPrintfLongValue >> 32)},
    {kSampleLibPrintfLong + 4, static_cast<uint32_t>(kSampleLibPrintfLongValue)},
    // The frames scene's handler descriptors (code, TOC).
    {kSampleFramesVblankOpd + 0, kSampleFramesVblankHandler}, {kSampleFramesVblankOpd + 4, kSampleToc},
    {kSampleFramesFlipOpd + 0, kSampleFramesFlipHandler}, {kSampleFramesFlipOpd + 4, kSampleToc},
    {kSampleFramesUserOpd + 0, kSampleFramesUserHandler}, {kSampleFramesUserOpd + 4, kSampleToc},
    // The system scene's descriptors (code, TOC) and the second thread's eight
    // arguments (u64): 2 and the text naming it.
    {kSampleSystemSlotOpd + 0, kSampleSystemSlotCb}, {kSampleSystemSlotOpd + 4, kSampleToc},
    {kSampleSystemCallOpd + 0, kSampleSystemCallCb}, {kSampleSystemCallOpd + 4, kSampleToc},
    {kSampleSystemThreadOpd + 0, kSampleSystemThread}, {kSampleSystemThreadOpd + 4, kSampleToc},
    {kSampleSystemThreadArgs + 4, 2}, {kSampleSystemThreadArgs + 12, kSampleSystemTextThread.address},
    // The save scene's descriptors (code, TOC), requests and file table.
    {kSampleSaveFixedOpd + 0, kSampleSaveFixedCb}, {kSampleSaveFixedOpd + 4, kSampleToc},
    {kSampleSaveListOpd + 0, kSampleSaveListCb}, {kSampleSaveListOpd + 4, kSampleToc},
    {kSampleSaveStatOpd + 0, kSampleSaveStatCb}, {kSampleSaveStatOpd + 4, kSampleToc},
    {kSampleSaveFileOpd + 0, kSampleSaveFileCb}, {kSampleSaveFileOpd + 4, kSampleToc},
    {kSampleSaveSetList + 8, kSampleSaveTextPrefix.address},
    {kSampleSaveSetBuf + 0, kSampleSaveDirMax}, {kSampleSaveSetBuf + 4, kSampleSaveFileCount},
    {kSampleSaveSetBuf + 32, 48 * kSampleSaveDirMax}, {kSampleSaveSetBuf + 36, kSampleSaveDirBuf},
    {kSampleSaveFiles + 0, 0}, {kSampleSaveFiles + 4, kSampleSaveTextData.address},
    {kSampleSaveFiles + 8, kSampleSaveDataSize}, {kSampleSaveFiles + 12, kSampleSaveDataBytes},
    {kSampleSaveFiles + 16, kSampleSaveReadData},
    {kSampleSaveFiles + 20, 1}, {kSampleSaveFiles + 24, kSampleSaveTextNoteName.address},
    {kSampleSaveFiles + 28, kSampleSaveNoteSize}, {kSampleSaveFiles + 32, kSampleSaveTextNote.address},
    {kSampleSaveFiles + 36, kSampleSaveReadNote},
    {kSampleSaveFiles + 40, 2}, {kSampleSaveFiles + 44, 0},
    {kSampleSaveFiles + 48, kSampleSaveIconSize}, {kSampleSaveFiles + 52, kSampleSaveTextIcon.address},
    {kSampleSaveFiles + 56, kSampleSaveReadIcon},
};
// ---------------------------------------------------------------------------
// The outputs scene (0x15E00..), called after the audio scene: the
// availability of type-0 sound at 48 kHz (rate bits 4) for 2, 6 and 8 channels
// (cellAudioOutGetSoundAvailability2), the video configuration before and after
// a Configure to 720 x 480 (resolution 4, its table pitch), the gamma refused at
// 1.25, taken at 0.8 and read back; the gamma and the video configuration set
// back as they were; three console lines. Its import stubs from 0x16100 (32
// bytes apart) with their descriptor slots from 0x25860:
// cellAudioOutGetSoundAvailability2, cellVideoOutGetConfiguration,
// cellVideoOutConfigure, cellVideoOutSetGamma, cellVideoOutGetGamma. Code and
// data stay inside the media scenes' windows (text 0x15E00..0x16600, data
// 0x25800..0x26000).
inline constexpr uint32_t kSampleMediaTextBase = 0x00015E00, kSampleMediaTextEnd = 0x00016600;
inline constexpr uint32_t kSampleMediaDataBase = 0x00025800, kSampleMediaDataEnd = 0x00026000;
inline constexpr uint32_t kSampleOutputsScene = 0x00015E00;
inline constexpr uint32_t kSampleOutputsStubs = 0x00016100;
inline constexpr uint32_t kSampleOutputsImportCount = 5;
inline constexpr uint32_t kSampleOutputsConfigBefore = 0x00025800;   // video configuration records, 16 bytes
inline constexpr uint32_t kSampleOutputsConfigAfter = 0x00025810;
inline constexpr uint32_t kSampleOutputsConfigSet = 0x00025820;      // resolution 4, format 1, aspect 1, pitch 0
inline constexpr uint32_t kSampleOutputsGammaHigh = 0x00025830;      // 1.25f
inline constexpr uint32_t kSampleOutputsGammaLow = 0x00025834;       // 0.8f
inline constexpr uint32_t kSampleOutputsGammaOne = 0x00025838;       // 1.0f
inline constexpr uint32_t kSampleOutputsAvail2 = 0x00025840;
inline constexpr uint32_t kSampleOutputsAvail6 = 0x00025844;
inline constexpr uint32_t kSampleOutputsAvail8 = 0x00025848;
inline constexpr uint32_t kSampleOutputsConfigureRc = 0x0002584C;
inline constexpr uint32_t kSampleOutputsGammaHighRc = 0x00025850;
inline constexpr uint32_t kSampleOutputsGammaLowRc = 0x00025854;
inline constexpr uint32_t kSampleOutputsGammaRead = 0x00025858;      // the gamma read back, as f32 bits
inline constexpr uint32_t kSampleOutputsSlots = 0x00025860;
inline constexpr uint32_t kSampleOutputsTextBase = 0x00025880;
inline constexpr uint32_t kSampleOutputsConfigSetWords[] = {0x04010100, 0, 0, 0};
inline constexpr uint32_t kSampleOutputsGammaWords[] = {std::bit_cast<uint32_t>(1.25f), std::bit_cast<uint32_t>(0.8f),
                                                        std::bit_cast<uint32_t>(1.0f)};
inline constexpr sample_word_block kSampleOutputsDataBlocks[] = {
    {kSampleOutputsConfigSet, kSampleOutputsConfigSetWords, 4},
    {kSampleOutputsGammaHigh, kSampleOutputsGammaWords, 3},
};
inline constexpr sample_text kSampleOutputsFmtSound = {kSampleOutputsTextBase,
    "[sample] outputs: type-0 sound at 48 kHz for 2, 6 and 8 channels: %u %u %u\n"};
inline constexpr sample_text kSampleOutputsFmtVideo = {sample_text_end(kSampleOutputsFmtSound) + 1,
    "[sample] outputs: video resolution %u (pitch %u); Configure to 720 x 480 answered %d, then %u (pitch %u); "
    "set back\n"};
inline constexpr sample_text kSampleOutputsFmtGamma = {sample_text_end(kSampleOutputsFmtVideo) + 1,
    "[sample] outputs: gamma 1.25 refused (0x%08X), 0.8 taken (%d), read back as 0x%08X; set back to 1.0\n"};
inline constexpr sample_text kSampleOutputsTexts[] = {kSampleOutputsFmtSound, kSampleOutputsFmtVideo,
                                                      kSampleOutputsFmtGamma};
// The translation (generated/sample_outputs.cpp) names the formats by these addresses.
static_assert(kSampleOutputsFmtVideo.address == 0x000258CC && kSampleOutputsFmtGamma.address == 0x00025940);
static_assert(kSampleOutputsScene >= kSampleMediaTextBase && kSampleOutputsScene + 78 * 4 <= kSampleOutputsStubs);
static_assert(kSampleOutputsStubs + 0x20 * kSampleOutputsImportCount <= kSampleMediaTextEnd);
static_assert(kSampleOutputsConfigBefore >= kSampleMediaDataBase);
static_assert(kSampleOutputsGammaRead + 4 <= kSampleOutputsSlots);
static_assert(kSampleOutputsSlots + 4 * kSampleOutputsImportCount <= kSampleOutputsTextBase);
static_assert(sample_text_end(kSampleOutputsFmtGamma) < kSampleMediaDataEnd);
// lfs frt,d(ra)
constexpr uint32_t ppc_lfs(uint32_t frt, int32_t d, uint32_t ra) { return ppc_d_form(48, frt, ra, d); }
static_assert(ppc_lfs(1, 0x5830, 31) == 0xC03F5830);

// The scene's words.
inline constexpr sample_word kSampleOutputsWords[] = {
    {0x15E00, ppc_mflr(0)},
    {0x15E04, ppc_std(0, 16, 1)},
    {0x15E08, ppc_stdu(1, -128, 1)},
    {0x15E0C, ppc_std(31, 120, 1)},
    {0x15E10, ppc_lis(31, 2)},
    {0x15E14, ppc_li(3, 0)},
    {0x15E18, ppc_li(4, 0)},
    {0x15E1C, ppc_li(5, 4)},
    {0x15E20, ppc_li(6, 2)},
    {0x15E24, ppc_bl(0x15E24, 0x16100)}, // cellAudioOutGetSoundAvailability2
    {0x15E28, ppc_stw(3, sample_d(kSampleOutputsAvail2), 31)},
    {0x15E2C, ppc_li(3, 0)},
    {0x15E30, ppc_li(4, 0)},
    {0x15E34, ppc_li(5, 4)},
    {0x15E38, ppc_li(6, 6)},
    {0x15E3C, ppc_bl(0x15E3C, 0x16100)}, // cellAudioOutGetSoundAvailability2
    {0x15E40, ppc_stw(3, sample_d(kSampleOutputsAvail6), 31)},
    {0x15E44, ppc_li(3, 0)},
    {0x15E48, ppc_li(4, 0)},
    {0x15E4C, ppc_li(5, 4)},
    {0x15E50, ppc_li(6, 8)},
    {0x15E54, ppc_bl(0x15E54, 0x16100)}, // cellAudioOutGetSoundAvailability2
    {0x15E58, ppc_stw(3, sample_d(kSampleOutputsAvail8), 31)},
    {0x15E5C, ppc_li(3, 0)},
    {0x15E60, ppc_addi(4, 31, sample_d(kSampleOutputsConfigBefore))},
    {0x15E64, ppc_li(5, 0)},
    {0x15E68, ppc_bl(0x15E68, 0x16120)}, // cellVideoOutGetConfiguration
    {0x15E6C, ppc_li(3, 0)},
    {0x15E70, ppc_addi(4, 31, sample_d(kSampleOutputsConfigSet))},
    {0x15E74, ppc_li(5, 0)},
    {0x15E78, ppc_li(6, 0)},
    {0x15E7C, ppc_bl(0x15E7C, 0x16140)}, // cellVideoOutConfigure
    {0x15E80, ppc_stw(3, sample_d(kSampleOutputsConfigureRc), 31)},
    {0x15E84, ppc_li(3, 0)},
    {0x15E88, ppc_addi(4, 31, sample_d(kSampleOutputsConfigAfter))},
    {0x15E8C, ppc_li(5, 0)},
    {0x15E90, ppc_bl(0x15E90, 0x16120)}, // cellVideoOutGetConfiguration
    {0x15E94, ppc_lfs(1, sample_d(kSampleOutputsGammaHigh), 31)},
    {0x15E98, ppc_li(3, 0)},
    {0x15E9C, ppc_bl(0x15E9C, 0x16160)}, // cellVideoOutSetGamma
    {0x15EA0, ppc_stw(3, sample_d(kSampleOutputsGammaHighRc), 31)},
    {0x15EA4, ppc_lfs(1, sample_d(kSampleOutputsGammaLow), 31)},
    {0x15EA8, ppc_li(3, 0)},
    {0x15EAC, ppc_bl(0x15EAC, 0x16160)}, // cellVideoOutSetGamma
    {0x15EB0, ppc_stw(3, sample_d(kSampleOutputsGammaLowRc), 31)},
    {0x15EB4, ppc_li(3, 0)},
    {0x15EB8, ppc_addi(4, 31, sample_d(kSampleOutputsGammaRead))},
    {0x15EBC, ppc_bl(0x15EBC, 0x16180)}, // cellVideoOutGetGamma
    {0x15EC0, ppc_lfs(1, sample_d(kSampleOutputsGammaOne), 31)},
    {0x15EC4, ppc_li(3, 0)},
    {0x15EC8, ppc_bl(0x15EC8, 0x16160)}, // cellVideoOutSetGamma
    {0x15ECC, ppc_li(3, 0)},
    {0x15ED0, ppc_addi(4, 31, sample_d(kSampleOutputsConfigBefore))},
    {0x15ED4, ppc_li(5, 0)},
    {0x15ED8, ppc_li(6, 0)},
    {0x15EDC, ppc_bl(0x15EDC, 0x16140)}, // cellVideoOutConfigure
    {0x15EE0, ppc_addi(3, 31, sample_d(kSampleOutputsFmtSound.address))},
    {0x15EE4, ppc_lwz(4, sample_d(kSampleOutputsAvail2), 31)},
    {0x15EE8, ppc_lwz(5, sample_d(kSampleOutputsAvail6), 31)},
    {0x15EEC, ppc_lwz(6, sample_d(kSampleOutputsAvail8), 31)},
    {0x15EF0, ppc_bl(0x15EF0, kSampleLibraryPrint)}, // print_line
    {0x15EF4, ppc_addi(3, 31, sample_d(kSampleOutputsFmtVideo.address))},
    {0x15EF8, ppc_lbz(4, sample_d(kSampleOutputsConfigBefore), 31)},
    {0x15EFC, ppc_lwz(5, sample_d(kSampleOutputsConfigBefore + 12), 31)},
    {0x15F00, ppc_lwz(6, sample_d(kSampleOutputsConfigureRc), 31)},
    {0x15F04, ppc_lbz(7, sample_d(kSampleOutputsConfigAfter), 31)},
    {0x15F08, ppc_lwz(8, sample_d(kSampleOutputsConfigAfter + 12), 31)},
    {0x15F0C, ppc_bl(0x15F0C, kSampleLibraryPrint)}, // print_line
    {0x15F10, ppc_addi(3, 31, sample_d(kSampleOutputsFmtGamma.address))},
    {0x15F14, ppc_lwz(4, sample_d(kSampleOutputsGammaHighRc), 31)},
    {0x15F18, ppc_lwz(5, sample_d(kSampleOutputsGammaLowRc), 31)},
    {0x15F1C, ppc_lwz(6, sample_d(kSampleOutputsGammaRead), 31)},
    {0x15F20, ppc_bl(0x15F20, kSampleLibraryPrint)}, // print_line
    {0x15F24, ppc_ld(31, 120, 1)},
    {0x15F28, ppc_addi(1, 1, 128)},
    {0x15F2C, ppc_ld(0, 16, 1)},
    {0x15F30, ppc_mtlr(0)},
    {0x15F34, ppc_blr()},
    // 0x16100.. the scene's import stubs
    STUB(0x16100, 0x5860), // cellAudioOutGetSoundAvailability2
    STUB(0x16120, 0x5864), // cellVideoOutGetConfiguration
    STUB(0x16140, 0x5868), // cellVideoOutConfigure
    STUB(0x16160, 0x586C), // cellVideoOutSetGamma
    STUB(0x16180, 0x5870), // cellVideoOutGetGamma
};

// The resolution scene (0x16200..), called after the frames scene: cellRescInit,
// a flip handler (0x16300, counting its calls), four cellRescSetConvertAndFlip
// calls with sources 0, 3, 0 and 5, each followed by
// cellGcmGetCurrentDisplayBufferId: the frames scene's two display buffers are
// flipped in turn whatever the source; the handler removed and cellRescExit; one
// console line. The buffers' contents are the frames scene's, so the window's
// last picture stays that scene's. Its import stubs from 0x16400 with their
// descriptor slots from 0x25A40: cellRescInit, cellRescSetFlipHandler,
// cellRescSetConvertAndFlip, cellRescExit, cellGcmGetCurrentDisplayBufferId.
inline constexpr uint32_t kSampleRescScene = 0x00016200;
inline constexpr uint32_t kSampleRescFlipHandler = 0x00016300;
inline constexpr uint32_t kSampleRescStubs = 0x00016400;
inline constexpr uint32_t kSampleRescImportCount = 5;
inline constexpr uint32_t kSampleRescConfig = 0x00025A00;      // the configuration record (not read)
inline constexpr uint32_t kSampleRescFlipOpd = 0x00025A10;     // the handler's descriptor (code, TOC)
inline constexpr uint32_t kSampleRescBuffers = 0x00025A20;     // the buffer shown after each flip, 4 words
inline constexpr uint32_t kSampleRescFlipCalls = 0x00025A30;
inline constexpr uint32_t kSampleRescInitRc = 0x00025A34;
inline constexpr uint32_t kSampleRescSlots = 0x00025A40;
inline constexpr uint32_t kSampleRescTextBase = 0x00025A60;
inline constexpr uint32_t kSampleRescOpdWords[] = {kSampleRescFlipHandler, kSampleToc};
inline constexpr sample_word_block kSampleRescDataBlocks[] = {
    {kSampleRescFlipOpd, kSampleRescOpdWords, 2},
};
inline constexpr sample_text kSampleRescFmtFlips = {kSampleRescTextBase,
    "[sample] resc: SetConvertAndFlip flipped display buffers %u %u %u %u; its flip handler ran %u times\n"};
inline constexpr sample_text kSampleRescTexts[] = {kSampleRescFmtFlips};
static_assert(kSampleOutputsStubs + 0x20 * kSampleOutputsImportCount <= kSampleRescScene);
static_assert(kSampleRescScene + 41 * 4 <= kSampleRescFlipHandler && kSampleRescFlipHandler + 5 * 4 <= kSampleRescStubs);
static_assert(kSampleRescStubs + 0x20 * kSampleRescImportCount <= kSampleMediaTextEnd);
static_assert(sample_text_end(kSampleOutputsFmtGamma) < kSampleRescConfig);
static_assert(kSampleRescInitRc + 4 <= kSampleRescSlots && kSampleRescSlots + 4 * kSampleRescImportCount <= kSampleRescTextBase);
static_assert(sample_text_end(kSampleRescFmtFlips) < kSampleMediaDataEnd);

inline constexpr sample_word kSampleRescWords[] = {
    {0x16200, ppc_mflr(0)},
    {0x16204, ppc_std(0, 16, 1)},
    {0x16208, ppc_stdu(1, -128, 1)},
    {0x1620C, ppc_std(31, 120, 1)},
    {0x16210, ppc_lis(31, 2)},
    {0x16214, ppc_addi(3, 31, sample_d(kSampleRescConfig))},
    {0x16218, ppc_bl(0x16218, 0x16400)}, // cellRescInit
    {0x1621C, ppc_stw(3, sample_d(kSampleRescInitRc), 31)},
    {0x16220, ppc_addi(3, 31, sample_d(kSampleRescFlipOpd))},
    {0x16224, ppc_bl(0x16224, 0x16420)}, // cellRescSetFlipHandler
    {0x16228, ppc_li(3, 0)},
    {0x1622C, ppc_bl(0x1622C, 0x16440)}, // cellRescSetConvertAndFlip
    {0x16230, ppc_bl(0x16230, 0x16480)}, // cellGcmGetCurrentDisplayBufferId
    {0x16234, ppc_stw(3, sample_d(kSampleRescBuffers), 31)},
    {0x16238, ppc_li(3, 3)},
    {0x1623C, ppc_bl(0x1623C, 0x16440)}, // cellRescSetConvertAndFlip
    {0x16240, ppc_bl(0x16240, 0x16480)}, // cellGcmGetCurrentDisplayBufferId
    {0x16244, ppc_stw(3, sample_d(kSampleRescBuffers + 4), 31)},
    {0x16248, ppc_li(3, 0)},
    {0x1624C, ppc_bl(0x1624C, 0x16440)}, // cellRescSetConvertAndFlip
    {0x16250, ppc_bl(0x16250, 0x16480)}, // cellGcmGetCurrentDisplayBufferId
    {0x16254, ppc_stw(3, sample_d(kSampleRescBuffers + 8), 31)},
    {0x16258, ppc_li(3, 5)},
    {0x1625C, ppc_bl(0x1625C, 0x16440)}, // cellRescSetConvertAndFlip
    {0x16260, ppc_bl(0x16260, 0x16480)}, // cellGcmGetCurrentDisplayBufferId
    {0x16264, ppc_stw(3, sample_d(kSampleRescBuffers + 12), 31)},
    {0x16268, ppc_li(3, 0)},
    {0x1626C, ppc_bl(0x1626C, 0x16420)}, // cellRescSetFlipHandler
    {0x16270, ppc_bl(0x16270, 0x16460)}, // cellRescExit
    {0x16274, ppc_addi(3, 31, sample_d(kSampleRescFmtFlips.address))},
    {0x16278, ppc_lwz(4, sample_d(kSampleRescBuffers), 31)},
    {0x1627C, ppc_lwz(5, sample_d(kSampleRescBuffers + 4), 31)},
    {0x16280, ppc_lwz(6, sample_d(kSampleRescBuffers + 8), 31)},
    {0x16284, ppc_lwz(7, sample_d(kSampleRescBuffers + 12), 31)},
    {0x16288, ppc_lwz(8, sample_d(kSampleRescFlipCalls), 31)},
    {0x1628C, ppc_bl(0x1628C, kSampleLibraryPrint)}, // print_line
    {0x16290, ppc_ld(31, 120, 1)},
    {0x16294, ppc_addi(1, 1, 128)},
    {0x16298, ppc_ld(0, 16, 1)},
    {0x1629C, ppc_mtlr(0)},
    {0x162A0, ppc_blr()},
    // 0x16300 the flip handler
    {0x16300, ppc_lis(9, 2)},
    {0x16304, ppc_lwz(10, sample_d(kSampleRescFlipCalls), 9)},
    {0x16308, ppc_addi(10, 10, 1)},
    {0x1630C, ppc_stw(10, sample_d(kSampleRescFlipCalls), 9)},
    {0x16310, ppc_blr()},
    // 0x16400.. the scene's import stubs
    STUB(0x16400, 0x5A40), // cellRescInit
    STUB(0x16420, 0x5A44), // cellRescSetFlipHandler
    STUB(0x16440, 0x5A48), // cellRescSetConvertAndFlip
    STUB(0x16460, 0x5A4C), // cellRescExit
    STUB(0x16480, 0x5A50), // cellGcmGetCurrentDisplayBufferId
};

// The audio-decoding scene (0x17000..), called after the audio scene: the
// generator's ATRAC3plus file (USRDIR/media/sample.at3: two channels, eight
// silent frames of 744 bytes, a fact of 15000 samples, a smpl loop over samples
// 2048..6143) read whole into a 0x6000-byte _sys_malloc block; cellAtrac sets
// it, makes the decoder, reads the channels, the sound and the loop information
// with one loop asked for; Decode runs until it refuses (32 calls at most: a
// run without the library stops too), counting the samples handed out, the
// calls and the times the next decode position went back (the rewind to the
// loop start); the decoder deleted; the file's GUID spoilt in
// place and set again under a second handle, refused. Four console lines. Its
// import stubs from 0x17400 with their descriptor slots from 0x26880; code and
// data in the media scenes' second windows (text 0x17000..0x17C00, data
// 0x26800..0x27400).
inline constexpr uint32_t kSampleMedia2TextBase = 0x00017000, kSampleMedia2TextEnd = 0x00017C00;
inline constexpr uint32_t kSampleMedia2DataBase = 0x00026800, kSampleMedia2DataEnd = 0x00027400;
inline constexpr uint32_t kSampleAtracScene = 0x00017000;
inline constexpr uint32_t kSampleAtracStubs = 0x00017400;
inline constexpr uint32_t kSampleAtracImportCount = 13;
inline constexpr uint32_t kSampleAtracSceneWords = 125;
inline constexpr uint32_t kSampleAtracHandle = 0x00026800;
inline constexpr uint32_t kSampleAtracBadHandle = 0x00026810;
inline constexpr uint32_t kSampleAtracFd = 0x00026820;
inline constexpr uint32_t kSampleAtracRead = 0x00026828;
inline constexpr uint32_t kSampleAtracWork = 0x00026830;
inline constexpr uint32_t kSampleAtracSetDataRc = 0x00026834;
inline constexpr uint32_t kSampleAtracCreateRc = 0x00026838;
inline constexpr uint32_t kSampleAtracEndSample = 0x0002683C;
inline constexpr uint32_t kSampleAtracLoopStart = 0x00026840;
inline constexpr uint32_t kSampleAtracLoopEnd = 0x00026844;
inline constexpr uint32_t kSampleAtracLoopNum = 0x00026848;
inline constexpr uint32_t kSampleAtracLoopStatus = 0x0002684C;
inline constexpr uint32_t kSampleAtracCount = 0x00026850;
inline constexpr uint32_t kSampleAtracFinish = 0x00026854;
inline constexpr uint32_t kSampleAtracRemain = 0x00026858;
inline constexpr uint32_t kSampleAtracPosition = 0x0002685C;
inline constexpr uint32_t kSampleAtracDecodeRc = 0x00026860;
inline constexpr uint32_t kSampleAtracSamples = 0x00026864;
inline constexpr uint32_t kSampleAtracCalls = 0x00026868;
inline constexpr uint32_t kSampleAtracRewinds = 0x0002686C;
inline constexpr uint32_t kSampleAtracBadGuidRc = 0x00026870;
inline constexpr uint32_t kSampleAtracChannels = 0x00026874;
inline constexpr uint32_t kSampleAtracSlots = 0x00026880;
inline constexpr uint32_t kSampleAtracTextBase = 0x000268C0;
// The file the generator writes and the title reads.
inline constexpr const char* kSampleAtracFilePath = "USRDIR/media/sample.at3";
inline constexpr uint16_t kSampleAtracFileChannels = 2, kSampleAtracFileBlockAlign = 744;
inline constexpr uint32_t kSampleAtracFileFrames = 8, kSampleAtracFileTotal = 15000;
inline constexpr uint32_t kSampleAtracFileLoopFirst = 2048, kSampleAtracFileLoopLast = 6143;
// The first byte of the format chunk's sub-format GUID: the RIFF header (12),
// the chunk header (8) and 24 bytes into the extensible format.
inline constexpr int32_t kSampleAtracGuidByte = 44;
inline constexpr sample_text kSampleAtracTextPath = {kSampleAtracTextBase, "/dev_bdvd/PS3_GAME/USRDIR/media/sample.at3"};
inline constexpr sample_text kSampleAtracFmtTrack = {sample_text_end(kSampleAtracTextPath) + 1,
    "[sample] atrac: SetData of the %u-byte file answered %d (work area %u bytes), CreateDecoder %d; %u channel(s)\n"};
inline constexpr sample_text kSampleAtracFmtInfo = {sample_text_end(kSampleAtracFmtTrack) + 1,
    "[sample] atrac: sound info: end sample %d, loop %d..%d; loop info: %d more loop(s), status %u\n"};
inline constexpr sample_text kSampleAtracFmtPass = {sample_text_end(kSampleAtracFmtInfo) + 1,
    "[sample] atrac: one loop pass: %u samples handed out in %u Decode calls, %u rewind(s) to the loop start, then "
    "0x%08X\n"};
inline constexpr sample_text kSampleAtracFmtGuid = {sample_text_end(kSampleAtracFmtPass) + 1,
    "[sample] atrac: the same file with a wrong GUID refused (0x%08X)\n"};
inline constexpr sample_text kSampleAtracTexts[] = {kSampleAtracTextPath, kSampleAtracFmtTrack, kSampleAtracFmtInfo,
                                                    kSampleAtracFmtPass, kSampleAtracFmtGuid};
// The translation (generated/sample_atrac.cpp) names the texts by these addresses.
static_assert(kSampleAtracFmtTrack.address == 0x000268EB && kSampleAtracFmtInfo.address == 0x0002695A &&
              kSampleAtracFmtPass.address == 0x000269B9 && kSampleAtracFmtGuid.address == 0x00026A2F);
static_assert(kSampleAtracScene >= kSampleMedia2TextBase && kSampleAtracScene + 4 * kSampleAtracSceneWords <= kSampleAtracStubs);
static_assert(kSampleAtracStubs + 0x20 * kSampleAtracImportCount <= kSampleMedia2TextEnd);
static_assert(kSampleAtracHandle >= kSampleMedia2DataBase && kSampleAtracChannels + 4 <= kSampleAtracSlots);
static_assert(kSampleAtracSlots + 4 * kSampleAtracImportCount <= kSampleAtracTextBase);
static_assert(sample_text_end(kSampleAtracFmtGuid) < kSampleMedia2DataEnd);

inline constexpr sample_word kSampleAtracWords[] = {
    {0x17000, ppc_mflr(0)},
    {0x17004, ppc_std(0, 16, 1)},
    {0x17008, ppc_stdu(1, -128, 1)},
    {0x1700C, ppc_std(31, 120, 1)},
    {0x17010, ppc_std(30, 112, 1)},
    {0x17014, ppc_std(29, 104, 1)},
    {0x17018, ppc_std(28, 96, 1)},
    {0x1701C, ppc_std(27, 88, 1)},
    {0x17020, ppc_std(26, 80, 1)},
    {0x17024, ppc_lis(31, 2)},
    {0x17028, ppc_li(3, 0x6000)},
    {0x1702C, ppc_bl(0x1702C, 0x17400)}, // _sys_malloc
    {0x17030, ppc_mr(30, 3)},
    // the file read whole into the heap block
    {0x17034, ppc_addi(3, 31, sample_d(kSampleAtracTextPath.address))},
    {0x17038, ppc_li(4, 0)},
    {0x1703C, ppc_addi(5, 31, sample_d(kSampleAtracFd))},
    {0x17040, ppc_li(6, 0)},
    {0x17044, ppc_li(7, 0)},
    {0x17048, ppc_bl(0x17048, 0x17420)}, // cellFsOpen
    {0x1704C, ppc_lwz(3, sample_d(kSampleAtracFd), 31)},
    {0x17050, ppc_mr(4, 30)},
    {0x17054, ppc_li(5, 0x2000)},
    {0x17058, ppc_addi(6, 31, sample_d(kSampleAtracRead))},
    {0x1705C, ppc_bl(0x1705C, 0x17440)}, // cellFsRead
    {0x17060, ppc_lwz(3, sample_d(kSampleAtracFd), 31)},
    {0x17064, ppc_bl(0x17064, 0x17460)}, // cellFsClose
    // the track set, its decoder made, its sound and loop information read, one loop asked for
    {0x17068, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x1706C, ppc_mr(4, 30)},
    {0x17070, ppc_lwz(5, sample_d(kSampleAtracRead + 4), 31)},
    {0x17074, ppc_li(6, 0)},
    {0x17078, ppc_addi(7, 31, sample_d(kSampleAtracWork))},
    {0x1707C, ppc_bl(0x1707C, 0x17480)}, // cellAtracSetDataAndGetMemSize
    {0x17080, ppc_stw(3, sample_d(kSampleAtracSetDataRc), 31)},
    {0x17084, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x17088, ppc_bl(0x17088, 0x174A0)}, // cellAtracCreateDecoder
    {0x1708C, ppc_stw(3, sample_d(kSampleAtracCreateRc), 31)},
    {0x17090, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x17094, ppc_addi(4, 31, sample_d(kSampleAtracChannels))},
    {0x17098, ppc_bl(0x17098, 0x174C0)}, // cellAtracGetChannel
    {0x1709C, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x170A0, ppc_addi(4, 31, sample_d(kSampleAtracEndSample))},
    {0x170A4, ppc_addi(5, 31, sample_d(kSampleAtracLoopStart))},
    {0x170A8, ppc_addi(6, 31, sample_d(kSampleAtracLoopEnd))},
    {0x170AC, ppc_bl(0x170AC, 0x174E0)}, // cellAtracGetSoundInfo
    {0x170B0, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x170B4, ppc_li(4, 1)},
    {0x170B8, ppc_bl(0x170B8, 0x17500)}, // cellAtracSetLoopNum
    {0x170BC, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x170C0, ppc_addi(4, 31, sample_d(kSampleAtracLoopNum))},
    {0x170C4, ppc_addi(5, 31, sample_d(kSampleAtracLoopStatus))},
    {0x170C8, ppc_bl(0x170C8, 0x17520)}, // cellAtracGetLoopInfo
    // Decode until it refuses (32 calls at most): r29 samples, r28 calls, r27 rewinds, r26 the last position
    {0x170CC, ppc_li(29, 0)},
    {0x170D0, ppc_li(28, 0)},
    {0x170D4, ppc_li(27, 0)},
    {0x170D8, ppc_li(26, 0)},
    {0x170DC, ppc_cmpwi(28, 32)},
    {0x170E0, ppc_bc(4, 0, 0x170E0, 0x17134)},
    {0x170E4, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x170E8, ppc_addi(4, 30, 0x2000)},
    {0x170EC, ppc_addi(5, 31, sample_d(kSampleAtracCount))},
    {0x170F0, ppc_addi(6, 31, sample_d(kSampleAtracFinish))},
    {0x170F4, ppc_addi(7, 31, sample_d(kSampleAtracRemain))},
    {0x170F8, ppc_bl(0x170F8, 0x17540)}, // cellAtracDecode
    {0x170FC, ppc_cmpwi(3, 0)},
    {0x17100, ppc_bne(0x17100, 0x17134)},
    {0x17104, ppc_lwz(9, sample_d(kSampleAtracCount), 31)},
    {0x17108, ppc_add(29, 29, 9)},
    {0x1710C, ppc_addi(28, 28, 1)},
    {0x17110, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x17114, ppc_addi(4, 31, sample_d(kSampleAtracPosition))},
    {0x17118, ppc_bl(0x17118, 0x17560)}, // cellAtracGetNextDecodePosition
    {0x1711C, ppc_lwz(9, sample_d(kSampleAtracPosition), 31)},
    {0x17120, ppc_cmplw(9, 26)},
    {0x17124, ppc_bc(4, 0, 0x17124, 0x1712C)},
    {0x17128, ppc_addi(27, 27, 1)},
    {0x1712C, ppc_mr(26, 9)},
    {0x17130, ppc_b(0x17130, 0x170DC)},
    {0x17134, ppc_stw(3, sample_d(kSampleAtracDecodeRc), 31)},
    {0x17138, ppc_stw(29, sample_d(kSampleAtracSamples), 31)},
    {0x1713C, ppc_stw(28, sample_d(kSampleAtracCalls), 31)},
    {0x17140, ppc_stw(27, sample_d(kSampleAtracRewinds), 31)},
    {0x17144, ppc_addi(3, 31, sample_d(kSampleAtracHandle))},
    {0x17148, ppc_bl(0x17148, 0x17580)}, // cellAtracDeleteDecoder
    // the file's GUID spoilt in place and set again under a second handle
    {0x1714C, ppc_li(9, 0)},
    {0x17150, ppc_stb(9, kSampleAtracGuidByte, 30)},
    {0x17154, ppc_addi(3, 31, sample_d(kSampleAtracBadHandle))},
    {0x17158, ppc_mr(4, 30)},
    {0x1715C, ppc_lwz(5, sample_d(kSampleAtracRead + 4), 31)},
    {0x17160, ppc_li(6, 0)},
    {0x17164, ppc_addi(7, 31, sample_d(kSampleAtracWork))},
    {0x17168, ppc_bl(0x17168, 0x17480)}, // cellAtracSetDataAndGetMemSize
    {0x1716C, ppc_stw(3, sample_d(kSampleAtracBadGuidRc), 31)},
    {0x17170, ppc_addi(3, 31, sample_d(kSampleAtracFmtTrack.address))},
    {0x17174, ppc_lwz(4, sample_d(kSampleAtracRead + 4), 31)},
    {0x17178, ppc_lwz(5, sample_d(kSampleAtracSetDataRc), 31)},
    {0x1717C, ppc_lwz(6, sample_d(kSampleAtracWork), 31)},
    {0x17180, ppc_lwz(7, sample_d(kSampleAtracCreateRc), 31)},
    {0x17184, ppc_lwz(8, sample_d(kSampleAtracChannels), 31)},
    {0x17188, ppc_bl(0x17188, kSampleLibraryPrint)}, // print_line
    {0x1718C, ppc_addi(3, 31, sample_d(kSampleAtracFmtInfo.address))},
    {0x17190, ppc_lwz(4, sample_d(kSampleAtracEndSample), 31)},
    {0x17194, ppc_lwz(5, sample_d(kSampleAtracLoopStart), 31)},
    {0x17198, ppc_lwz(6, sample_d(kSampleAtracLoopEnd), 31)},
    {0x1719C, ppc_lwz(7, sample_d(kSampleAtracLoopNum), 31)},
    {0x171A0, ppc_lwz(8, sample_d(kSampleAtracLoopStatus), 31)},
    {0x171A4, ppc_bl(0x171A4, kSampleLibraryPrint)}, // print_line
    {0x171A8, ppc_addi(3, 31, sample_d(kSampleAtracFmtPass.address))},
    {0x171AC, ppc_lwz(4, sample_d(kSampleAtracSamples), 31)},
    {0x171B0, ppc_lwz(5, sample_d(kSampleAtracCalls), 31)},
    {0x171B4, ppc_lwz(6, sample_d(kSampleAtracRewinds), 31)},
    {0x171B8, ppc_lwz(7, sample_d(kSampleAtracDecodeRc), 31)},
    {0x171BC, ppc_bl(0x171BC, kSampleLibraryPrint)}, // print_line
    {0x171C0, ppc_addi(3, 31, sample_d(kSampleAtracFmtGuid.address))},
    {0x171C4, ppc_lwz(4, sample_d(kSampleAtracBadGuidRc), 31)},
    {0x171C8, ppc_bl(0x171C8, kSampleLibraryPrint)}, // print_line
    {0x171CC, ppc_ld(26, 80, 1)},
    {0x171D0, ppc_ld(27, 88, 1)},
    {0x171D4, ppc_ld(28, 96, 1)},
    {0x171D8, ppc_ld(29, 104, 1)},
    {0x171DC, ppc_ld(30, 112, 1)},
    {0x171E0, ppc_ld(31, 120, 1)},
    {0x171E4, ppc_addi(1, 1, 128)},
    {0x171E8, ppc_ld(0, 16, 1)},
    {0x171EC, ppc_mtlr(0)},
    {0x171F0, ppc_blr()},
    // 0x17400.. the scene's import stubs
    STUB(0x17400, 0x6880), // _sys_malloc
    STUB(0x17420, 0x6884), // cellFsOpen
    STUB(0x17440, 0x6888), // cellFsRead
    STUB(0x17460, 0x688C), // cellFsClose
    STUB(0x17480, 0x6890), // cellAtracSetDataAndGetMemSize
    STUB(0x174A0, 0x6894), // cellAtracCreateDecoder
    STUB(0x174C0, 0x6898), // cellAtracGetChannel
    STUB(0x174E0, 0x689C), // cellAtracGetSoundInfo
    STUB(0x17500, 0x68A0), // cellAtracSetLoopNum
    STUB(0x17520, 0x68A4), // cellAtracGetLoopInfo
    STUB(0x17540, 0x68A8), // cellAtracDecode
    STUB(0x17560, 0x68AC), // cellAtracGetNextDecodePosition
    STUB(0x17580, 0x68B0), // cellAtracDeleteDecoder
};


// The AC-3 part of the audio-decoding scene (0x17600..), called right after it:
// cellAdec opens an AC-3 decoder with a callback (0x17700, recording each
// message it gets, six at most), starts a sequence, decodes one AU (the sync
// header of a 3/2 frame with the LFE: 5.1), takes the PCM item and reads its
// size, takes the PCM (no copy asked for), ends the sequence and closes; two
// console lines. Its import stubs from 0x17800 with their descriptor slots from
// 0x26B40: cellAdecOpen, cellAdecStartSeq, cellAdecDecodeAu, cellAdecGetPcmItem,
// cellAdecGetPcm, cellAdecEndSeq, cellAdecClose.
inline constexpr uint32_t kSampleAc3Scene = 0x00017600;
inline constexpr uint32_t kSampleAc3Callback = 0x00017700;
inline constexpr uint32_t kSampleAc3Stubs = 0x00017800;
inline constexpr uint32_t kSampleAc3ImportCount = 7;
inline constexpr uint32_t kSampleAc3SceneWords = 49, kSampleAc3CallbackWords = 11;
inline constexpr uint32_t kSampleAc3Type = 0x00026A80;
inline constexpr uint32_t kSampleAc3CbOpd = 0x00026A90;
inline constexpr uint32_t kSampleAc3Cb = 0x00026A98;
inline constexpr uint32_t kSampleAc3Handle = 0x00026AA0;
inline constexpr uint32_t kSampleAc3OpenRc = 0x00026AA4;
inline constexpr uint32_t kSampleAc3Item = 0x00026AA8;
inline constexpr uint32_t kSampleAc3PcmSize = 0x00026AAC;
inline constexpr uint32_t kSampleAc3Order = 0x00026AB0;
inline constexpr uint32_t kSampleAc3Calls = 0x00026AC8;
inline constexpr uint32_t kSampleAc3ItemRc = 0x00026ACC;
inline constexpr uint32_t kSampleAc3PcmRc = 0x00026AD0;
inline constexpr uint32_t kSampleAc3AuInfo = 0x00026AE0;
inline constexpr uint32_t kSampleAc3Au = 0x00026B00;
inline constexpr uint32_t kSampleAc3Res = 0x00026B10;
inline constexpr uint32_t kSampleAc3Slots = 0x00026B40;
inline constexpr uint32_t kSampleAc3TextBase = 0x00026B80;
inline constexpr uint32_t kSampleAc3TypeWords[] = {2};   // the codec type: AC-3
inline constexpr uint32_t kSampleAc3CbWords[] = {kSampleAc3Callback, kSampleToc, kSampleAc3CbOpd, 0};
// The AU's address and size (then PTS and user data, zero), and the AU: sync
// word, CRC, 48 kHz at 448 kbit/s, bsid 8, acmod 7 (3/2) with the LFE on.
inline constexpr uint32_t kSampleAc3AuInfoWords[] = {kSampleAc3Au, 8, 0, 0, 0, 0};
inline constexpr uint32_t kSampleAc3AuWords[] = {0x0B770000, 0x1E40E100};
inline constexpr sample_word_block kSampleAc3DataBlocks[] = {
    {kSampleAc3Type, kSampleAc3TypeWords, 1},
    {kSampleAc3CbOpd, kSampleAc3CbWords, 4},
    {kSampleAc3AuInfo, kSampleAc3AuInfoWords, 6},
    {kSampleAc3Au, kSampleAc3AuWords, 2},
};
inline constexpr sample_text kSampleAc3FmtOrder = {kSampleAc3TextBase,
    "[sample] adec: AC-3 decoder opened (%d); %u callbacks, messages %u %u %u (AU done, PCM out, sequence done)\n"};
inline constexpr sample_text kSampleAc3FmtPcm = {sample_text_end(kSampleAc3FmtOrder) + 1,
    "[sample] adec: a 5.1 AU gave a PCM item (%d) of %u bytes, taken with GetPcm (%d)\n"};
inline constexpr sample_text kSampleAc3Texts[] = {kSampleAc3FmtOrder, kSampleAc3FmtPcm};
// The translation (generated/sample_atrac.cpp) names the format by this address.
static_assert(kSampleAc3FmtPcm.address == 0x00026BEC);
static_assert(kSampleAtracStubs + 0x20 * kSampleAtracImportCount <= kSampleAc3Scene);
static_assert(kSampleAc3Scene + 4 * kSampleAc3SceneWords <= kSampleAc3Callback &&
              kSampleAc3Callback + 4 * kSampleAc3CallbackWords <= kSampleAc3Stubs);
static_assert(kSampleAc3Stubs + 0x20 * kSampleAc3ImportCount <= kSampleMedia2TextEnd);
static_assert(sample_text_end(kSampleAtracFmtGuid) < kSampleAc3Type && kSampleAc3Res + 32 <= kSampleAc3Slots);
static_assert(kSampleAc3Slots + 4 * kSampleAc3ImportCount <= kSampleAc3TextBase);
static_assert(sample_text_end(kSampleAc3FmtPcm) < kSampleMedia2DataEnd);

inline constexpr sample_word kSampleAc3Words[] = {
    {0x17600, ppc_mflr(0)},
    {0x17604, ppc_std(0, 16, 1)},
    {0x17608, ppc_stdu(1, -128, 1)},
    {0x1760C, ppc_std(31, 120, 1)},
    {0x17610, ppc_lis(31, 2)},
    {0x17614, ppc_addi(3, 31, sample_d(kSampleAc3Type))},
    {0x17618, ppc_addi(4, 31, sample_d(kSampleAc3Res))},
    {0x1761C, ppc_addi(5, 31, sample_d(kSampleAc3Cb))},
    {0x17620, ppc_addi(6, 31, sample_d(kSampleAc3Handle))},
    {0x17624, ppc_bl(0x17624, 0x17800)}, // cellAdecOpen
    {0x17628, ppc_stw(3, sample_d(kSampleAc3OpenRc), 31)},
    {0x1762C, ppc_lwz(3, sample_d(kSampleAc3Handle), 31)},
    {0x17630, ppc_li(4, 0)},
    {0x17634, ppc_bl(0x17634, 0x17820)}, // cellAdecStartSeq
    {0x17638, ppc_lwz(3, sample_d(kSampleAc3Handle), 31)},
    {0x1763C, ppc_addi(4, 31, sample_d(kSampleAc3AuInfo))},
    {0x17640, ppc_bl(0x17640, 0x17840)}, // cellAdecDecodeAu
    {0x17644, ppc_lwz(3, sample_d(kSampleAc3Handle), 31)},
    {0x17648, ppc_addi(4, 31, sample_d(kSampleAc3Item))},
    {0x1764C, ppc_bl(0x1764C, 0x17860)}, // cellAdecGetPcmItem
    {0x17650, ppc_stw(3, sample_d(kSampleAc3ItemRc), 31)},
    // the item's PCM size
    {0x17654, ppc_lwz(9, sample_d(kSampleAc3Item), 31)},
    {0x17658, ppc_lwz(10, 0xC, 9)},
    {0x1765C, ppc_stw(10, sample_d(kSampleAc3PcmSize), 31)},
    {0x17660, ppc_lwz(3, sample_d(kSampleAc3Handle), 31)},
    {0x17664, ppc_li(4, 0)},
    {0x17668, ppc_bl(0x17668, 0x17880)}, // cellAdecGetPcm
    {0x1766C, ppc_stw(3, sample_d(kSampleAc3PcmRc), 31)},
    {0x17670, ppc_lwz(3, sample_d(kSampleAc3Handle), 31)},
    {0x17674, ppc_bl(0x17674, 0x178A0)}, // cellAdecEndSeq
    {0x17678, ppc_lwz(3, sample_d(kSampleAc3Handle), 31)},
    {0x1767C, ppc_bl(0x1767C, 0x178C0)}, // cellAdecClose
    {0x17680, ppc_addi(3, 31, sample_d(kSampleAc3FmtOrder.address))},
    {0x17684, ppc_lwz(4, sample_d(kSampleAc3OpenRc), 31)},
    {0x17688, ppc_lwz(5, sample_d(kSampleAc3Calls), 31)},
    {0x1768C, ppc_lwz(6, sample_d(kSampleAc3Order), 31)},
    {0x17690, ppc_lwz(7, sample_d(kSampleAc3Order + 4), 31)},
    {0x17694, ppc_lwz(8, sample_d(kSampleAc3Order + 8), 31)},
    {0x17698, ppc_bl(0x17698, kSampleLibraryPrint)}, // print_line
    {0x1769C, ppc_addi(3, 31, sample_d(kSampleAc3FmtPcm.address))},
    {0x176A0, ppc_lwz(4, sample_d(kSampleAc3ItemRc), 31)},
    {0x176A4, ppc_lwz(5, sample_d(kSampleAc3PcmSize), 31)},
    {0x176A8, ppc_lwz(6, sample_d(kSampleAc3PcmRc), 31)},
    {0x176AC, ppc_bl(0x176AC, kSampleLibraryPrint)}, // print_line
    {0x176B0, ppc_ld(31, 120, 1)},
    {0x176B4, ppc_addi(1, 1, 128)},
    {0x176B8, ppc_ld(0, 16, 1)},
    {0x176BC, ppc_mtlr(0)},
    {0x176C0, ppc_blr()},
    // 0x17700 the decoder's callback
    {0x17700, ppc_lis(9, 2)},
    {0x17704, ppc_lwz(10, sample_d(kSampleAc3Calls), 9)},
    {0x17708, ppc_cmpwi(10, 6)},
    {0x1770C, ppc_bc(4, 0, 0x1770C, 0x17724)},
    {0x17710, ppc_mulli(11, 10, 4)},
    {0x17714, ppc_add(11, 11, 9)},
    {0x17718, ppc_stw(4, sample_d(kSampleAc3Order), 11)},
    {0x1771C, ppc_addi(10, 10, 1)},
    {0x17720, ppc_stw(10, sample_d(kSampleAc3Calls), 9)},
    {0x17724, ppc_li(3, 0)},
    {0x17728, ppc_blr()},
    // 0x17800.. the scene's import stubs
    STUB(0x17800, 0x6B40), // cellAdecOpen
    STUB(0x17820, 0x6B44), // cellAdecStartSeq
    STUB(0x17840, 0x6B48), // cellAdecDecodeAu
    STUB(0x17860, 0x6B4C), // cellAdecGetPcmItem
    STUB(0x17880, 0x6B50), // cellAdecGetPcm
    STUB(0x178A0, 0x6B54), // cellAdecEndSeq
    STUB(0x178C0, 0x6B58), // cellAdecClose
};

#undef THREAD_RECORD
#undef PART
#undef LINE_END

// The textures scene (0x13E00..), called after the frames scene on its ring: the
// title reads its texture file (USRDIR/data/textures.bin: the texels, the
// vertices, one fragment program and the frame's commands) through cellFs into
// RSX local memory at kSampleTexLocal, then turns two frames over. Each frame's
// commands, copied from the file's bytes into the ring, draw into the frames
// scene's inset a quad of the checker, then on the display one quad per
// feature, every one with texture unit 0 and the same programs: a swizzled
// 64x64 checker of seven levels in distinct colours, large and small with a
// trilinear filter; a linear R5G6B5 strip with a 512-byte pitch; DXT1 (its
// second block has c0 <= c1) and DXT5, blended by their alpha; G8B8 through a
// component remap; one small texture in wrap, mirror, clamp and border
// modes; a cube map sampled by direction; the inset target; and a texture the
// title rewrites between the two frames. The scene flips buffer 0 after each
// frame and waits for its release and its flip.
inline constexpr uint32_t kSampleTexScene = 0x00013E00;
// Results and words it keeps; the file's path and the format.
inline constexpr uint32_t kSampleTexFd = 0x00026000;           // cellFsOpen's descriptor
inline constexpr uint32_t kSampleTexOpenRc = 0x00026004;       // and its result
inline constexpr uint32_t kSampleTexRead = 0x00026008;         // bytes read (u64)
inline constexpr uint32_t kSampleTexReleases = 0x00026010;     // frames whose release reached the label
inline constexpr uint32_t kSampleTexPresented = 0x00026014;    // frames whose flip was done within the polls
inline constexpr uint32_t kSampleTexTextBase = 0x00026040;
// Where the file lies: RSX local memory, past the frames' inset.
inline constexpr uint32_t kSampleTexLocal = 0x02000000;
inline constexpr uint32_t kSampleTexLocalEa = 0xC0000000u + kSampleTexLocal;
inline constexpr uint32_t kSampleTexFrames = 2;
inline constexpr uint32_t kSampleTexLabelRelease = 0x170;     // label 23
inline constexpr uint32_t kSampleTexClearColor = 0xFF181C20;
// The file's parts, byte offsets from its start (= from kSampleTexLocal).
inline constexpr uint32_t kSampleTexFpAt = 0x0000;           // the fragment program
inline constexpr uint32_t kSampleTexCommandsAt = 0x0040;     // the frame's commands
inline constexpr uint32_t kSampleTexVerticesAt = 0x0800;     // the quads' vertices
inline constexpr uint32_t kSampleTexCheckerAt = 0x1000;      // 64x64 A8R8G8B8, swizzled, 7 levels
inline constexpr uint32_t kSampleTexStripAt = 0x7000;        // 64x8 R5G6B5, linear, pitch 512
inline constexpr uint32_t kSampleTexDxt1At = 0x8000;         // 8x8
inline constexpr uint32_t kSampleTexDxt5At = 0x8100;         // 8x8
inline constexpr uint32_t kSampleTexG8B8At = 0x8200;         // 8x8, linear, pitch 16
inline constexpr uint32_t kSampleTexWrapAt = 0x8400;         // 4x4 A8R8G8B8, linear, pitch 16
inline constexpr uint32_t kSampleTexCubeAt = 0x8800;         // six 8x8 A8R8G8B8 faces, swizzled
inline constexpr uint32_t kSampleTexRewriteAt = 0x9000;      // 4x4 A8R8G8B8, linear: what frame 1 samples
inline constexpr uint32_t kSampleTexRewriteNextAt = 0x9040;  // and what the title writes over it for frame 2
inline constexpr uint32_t kSampleTexFileSize = 0x9080;
inline constexpr uint32_t kSampleTexCheckerSize = 64;
inline constexpr uint32_t kSampleTexCheckerLevels = 7;
inline constexpr uint32_t kSampleTexStripPitch = 512;
inline constexpr uint32_t kSampleTexRewriteWords = 16;
inline constexpr uint32_t kSampleTexG8B8Remap = 0x29E4;      // A one, R and G remapped, B zero
inline constexpr uint32_t kSampleTexBorderColor = 0xFFFF40C0;
inline constexpr uint32_t kSampleTexInsetPitch = 4 * kSampleFramesInsetSize;

// The fragment program: TEX r0 <- texture unit 0 at the interpolated TEX0, the last.
constexpr uint32_t sample_fp_tex(uint32_t w)
{
    return w == 0 ? sample_fp_word(1 | 0xFu << 9 | 4u << 13 | 0x17u << 24) : sample_fp_mov(w, 4);
}
// The quads, in pixels of the 1280x720 display (the inset's in its 256x256),
// and their texture coordinates at the top-left and bottom-right corners; the
// cube's third coordinate is kSampleTexCubeR.
struct sample_tex_quad {
    float x0, y0, x1, y1;
    float s0, t0, s1, t1;
    float surface;   // the surface's height: 256 the inset's (as wide), 720 the display's (1280 wide)
};
inline constexpr float kSampleTexCubeR = 0.5f;
inline constexpr sample_tex_quad kSampleTexQuads[] = {
    {48, 48, 208, 208, 0, 0, 1, 1, 256},          // 0 the inset: the checker
    {300, 24, 556, 280, 0, 0, 1, 1, 720},         // 1 the checker large
    {580, 24, 592, 36, 0, 0, 1, 1, 720},          // 2 and small (trilinear between levels 2 and 3)
    {620, 24, 876, 56, 0, 0, 1, 1, 720},          // 3 the R5G6B5 strip
    {900, 24, 964, 88, 0, 0, 1, 1, 720},          // 4 DXT1
    {990, 24, 1054, 88, 0, 0, 1, 1, 720},         // 5 DXT5
    {1080, 24, 1144, 88, 0, 0, 1, 1, 720},        // 6 G8B8
    {300, 300, 428, 428, -1, -1, 2, 2, 720},      // 7 wrap
    {450, 300, 578, 428, -1, -1, 2, 2, 720},      // 8 mirror
    {600, 300, 728, 428, -1, -1, 2, 2, 720},      // 9 clamp
    {750, 300, 878, 428, -1, -1, 2, 2, 720},      // 10 border
    {900, 300, 1028, 428, -1, 1, 1, -1, 720},     // 11 the cube map by direction
    {1050, 300, 1242, 492, 0, 0, 1, 1, 720},      // 12 the inset target
    {300, 460, 428, 588, 0, 0, 1, 1, 720},        // 13 the rewritten texture
};
inline constexpr uint32_t kSampleTexQuadCount = sizeof kSampleTexQuads / sizeof kSampleTexQuads[0];
inline constexpr uint32_t kSampleTexVertexStride = 24;   // {x, y, z, s, t, r} floats
static_assert(kSampleTexVerticesAt + kSampleTexQuadCount * 6 * kSampleTexVertexStride <= kSampleTexCheckerAt);

// A texture unit 0 block: offset, format (local memory, 2D, cube, the format
// byte, levels), address modes, control 0 (enabled, the LOD limits), remap,
// filter, size, border colour, then the pitch.
constexpr uint32_t sample_tex_format(uint32_t format, uint32_t levels, bool cube)
{
    return 1u | (cube ? 4u : 0u) | 2u << 4 | format << 8 | levels << 16;
}
inline constexpr uint32_t kSampleTexControl0 = 0x80000000u | 0xFFFu << 7;
inline constexpr uint32_t kSampleTexNearest = 0x01010000;
inline constexpr uint32_t kSampleTexBilinear = 0x02020000;
inline constexpr uint32_t kSampleTexTrilinear = 0x02060000;
constexpr uint32_t sample_tex_wrap(uint32_t m) { return m | m << 8 | m << 16; }
#define SAMPLE_TEX(at, format, levels, cube, wrap, filter, remap, w, h, pitch)                                     \
    sample_gcm_method(0x1A00, 8), at, sample_tex_format(format, levels, cube),                                  \
        sample_tex_wrap(wrap), kSampleTexControl0, remap, filter, (w) << 16 | (h), kSampleTexBorderColor,          \
        sample_gcm_method(0x1840, 1), pitch
#define SAMPLE_QUAD(q)                                                                                              \
    sample_gcm_method(0x1808, 1), kSampleGfxPrimitiveTriangles, sample_gcm_method(0x1814, 1), 5u << 24 | 6 * (q),  \
        sample_gcm_method(0x1808, 1), 0
#define SAMPLE_TEX_SURFACE(w, h, format, offset, pitch)                                                             \
    sample_gcm_method(0x0200, 8), (w) << 16, (h) << 16, format, pitch, offset, kSampleFramesZetaOffset, 0, 64,      \
        sample_gcm_method(0x0A00, 2), (w) << 16, (h) << 16
inline constexpr uint32_t kSampleTexBlendOff = sample_gcm_method(0x0310, 1);
inline constexpr uint32_t kSampleTexCommands[] = {
    // the programs: o[0] <- v[0], o[7] <- v[8] (the texture coordinates); TEX from unit 0
    sample_gcm_method(0x1E9C, 1), 0,
    sample_gcm_method(0x0B80, 8),
    sample_vp_mov(0, 0, 0, false), sample_vp_mov(1, 0, 0, false), sample_vp_mov(2, 0, 0, false),
    sample_vp_mov(3, 0, 0, false),
    sample_vp_mov(0, 8, 7, true), sample_vp_mov(1, 8, 7, true), sample_vp_mov(2, 8, 7, true),
    sample_vp_mov(3, 8, 7, true),
    sample_gcm_method(0x1EA0, 1), 0,
    sample_gcm_method(0x1FF0, 2), 0x101, 0x4001,                    // inputs 0 and 8; the output mask
    sample_gcm_method(0x08E4, 1), (kSampleTexLocal + kSampleTexFpAt) | 1,   // the fragment program in local memory
    sample_gcm_method(0x1D60, 1), 0x40,
    sample_gcm_method(0x1740, 9),
    kSampleTexVertexStride << 8 | 3 << 4 | 2,                       // attribute 0: 3 floats
    0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2,                              // 1 to 7 off
    kSampleTexVertexStride << 8 | 3 << 4 | 2,                       // attribute 8: 3 floats
    sample_gcm_method(0x1680, 1), kSampleTexLocal + kSampleTexVerticesAt,
    sample_gcm_method(0x16A0, 1), kSampleTexLocal + kSampleTexVerticesAt + 12,
    kSampleTexBlendOff, 0,
    sample_gcm_method(0x0A74, 1), 0,                                // no depth test
    // the inset: cleared, the checker
    SAMPLE_TEX_SURFACE(kSampleFramesInsetSize, kSampleFramesInsetSize, 0x108, kSampleFramesInsetOffset,
                       kSampleTexInsetPitch),
    sample_gcm_method(0x1D90, 1), 0xFF203060,
    sample_gcm_method(0x1D94, 1), 0xF0,
    SAMPLE_TEX(kSampleTexLocal + kSampleTexCheckerAt, 0x85, kSampleTexCheckerLevels, false, 1, kSampleTexTrilinear,
               0xAAE4, 64, 64, 0),
    SAMPLE_QUAD(0),
    // the display
    SAMPLE_TEX_SURFACE(kSampleGfxSurfaceWidth, kSampleGfxSurfaceHeight, 0x148, kSampleFramesBuffer0,
                       kSampleFramesPitch),
    sample_gcm_method(0x1D90, 1), kSampleTexClearColor,
    sample_gcm_method(0x1D94, 1), 0xF0,
    SAMPLE_QUAD(1),
    SAMPLE_QUAD(2),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexStripAt, 0xA4, 1, false, 3, kSampleTexNearest, 0xAAE4, 64, 8,
               kSampleTexStripPitch),
    SAMPLE_QUAD(3),
    // the compressed pair, blended by their alpha
    sample_gcm_method(0x0314, 4), 0x03020302, 0x03030303, 0, kSampleBlendAdd << 16 | kSampleBlendAdd,
    kSampleTexBlendOff, 1,
    SAMPLE_TEX(kSampleTexLocal + kSampleTexDxt1At, 0x86, 1, false, 3, kSampleTexNearest, 0xAAE4, 8, 8, 0),
    SAMPLE_QUAD(4),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexDxt5At, 0x88, 1, false, 3, kSampleTexNearest, 0xAAE4, 8, 8, 0),
    SAMPLE_QUAD(5),
    kSampleTexBlendOff, 0,
    SAMPLE_TEX(kSampleTexLocal + kSampleTexG8B8At, 0xAB, 1, false, 3, kSampleTexNearest, kSampleTexG8B8Remap, 8, 8, 16),
    SAMPLE_QUAD(6),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexWrapAt, 0xA5, 1, false, 1, kSampleTexNearest, 0xAAE4, 4, 4, 16),
    SAMPLE_QUAD(7),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexWrapAt, 0xA5, 1, false, 2, kSampleTexNearest, 0xAAE4, 4, 4, 16),
    SAMPLE_QUAD(8),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexWrapAt, 0xA5, 1, false, 3, kSampleTexNearest, 0xAAE4, 4, 4, 16),
    SAMPLE_QUAD(9),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexWrapAt, 0xA5, 1, false, 4, kSampleTexNearest, 0xAAE4, 4, 4, 16),
    SAMPLE_QUAD(10),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexCubeAt, 0x85, 1, true, 3, kSampleTexNearest, 0xAAE4, 8, 8, 0),
    SAMPLE_QUAD(11),
    SAMPLE_TEX(kSampleFramesInsetOffset, 0xA5, 1, false, 3, kSampleTexBilinear, 0xAAE4, kSampleFramesInsetSize,
               kSampleFramesInsetSize, kSampleTexInsetPitch),
    SAMPLE_QUAD(12),
    SAMPLE_TEX(kSampleTexLocal + kSampleTexRewriteAt, 0xA5, 1, false, 3, kSampleTexNearest, 0xAAE4, 4, 4, 16),
    SAMPLE_QUAD(13),
    // the release: the frame number
    sample_gcm_method(0x0064, 1), kSampleTexLabelRelease,
    sample_gcm_method(0x006C, 1), 0,
};
#undef SAMPLE_TEX
#undef SAMPLE_QUAD
#undef SAMPLE_TEX_SURFACE
inline constexpr uint32_t kSampleTexCommandWords = sizeof kSampleTexCommands / 4;
inline constexpr uint32_t kSampleTexAtRelease = kSampleTexCommandWords - 1;
static_assert(kSampleTexCommands[kSampleTexAtRelease - 1] == sample_gcm_method(0x006C, 1));
static_assert(kSampleTexCommandsAt + 4 * kSampleTexCommandWords <= kSampleTexVerticesAt);

// The texture file's bytes.
inline void sample_tex_put32(std::vector<uint8_t>& f, uint32_t at, uint32_t v)
{
    f[at] = uint8_t(v >> 24), f[at + 1] = uint8_t(v >> 16), f[at + 2] = uint8_t(v >> 8), f[at + 3] = uint8_t(v);
}
inline void sample_tex_put16le(std::vector<uint8_t>& f, uint32_t at, uint32_t v)
{
    f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8);
}
// The Morton index of (x, y) in a square level.
constexpr uint32_t sample_tex_morton(uint32_t x, uint32_t y)
{
    uint32_t m = 0;
    for (uint32_t b = 0; b < 16; ++b)
        m |= (x >> b & 1) << (2 * b) | (y >> b & 1) << (2 * b + 1);
    return m;
}
// The checker's colour of each level (A8R8G8B8) and the four colours of the small textures.
inline constexpr uint32_t kSampleTexLevelColors[kSampleTexCheckerLevels] = {
    0xFFFF3030, 0xFF30FF30, 0xFF3030FF, 0xFFFFFF30, 0xFFFF30FF, 0xFF30FFFF, 0xFFFFFFFF,
};
inline constexpr uint32_t kSampleTexQuadrants[4] = {0xFFE04040, 0xFF40E040, 0xFF4040E0, 0xFFE0E040};
inline constexpr uint32_t kSampleTexCubeFaces[6] = {
    0xFFFF0000, 0xFF800000, 0xFF00FF00, 0xFF008000, 0xFF0000FF, 0xFF000080,   // +x -x +y -y +z -z
};
inline constexpr uint32_t kSampleTexRewriteColors[2][2] = {{0xFF2060FF, 0xFFFFFFFF}, {0xFFFF8000, 0xFF000000}};
inline std::vector<uint8_t> sample_textures_file()
{
    std::vector<uint8_t> f(kSampleTexFileSize, 0);
    for (uint32_t w = 0; w < 4; ++w)
        sample_tex_put32(f, kSampleTexFpAt + 4 * w, sample_fp_tex(w));
    for (uint32_t i = 0; i < kSampleTexCommandWords; ++i)
        sample_tex_put32(f, kSampleTexCommandsAt + 4 * i, kSampleTexCommands[i]);
    for (uint32_t q = 0; q < kSampleTexQuadCount; ++q) {
        const sample_tex_quad& k = kSampleTexQuads[q];
        const float sw = k.surface == 256 ? 256 : 1280, sh = k.surface;
        // two triangles: top-left, top-right, bottom-left; top-right, bottom-right, bottom-left
        const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
        for (uint32_t v = 0; v < 6; ++v) {
            const float cx = corners[v][0], cy = corners[v][1];
            const float px = k.x0 + (k.x1 - k.x0) * cx, py = k.y0 + (k.y1 - k.y0) * cy;
            const float s = k.s0 + (k.s1 - k.s0) * cx, t = k.t0 + (k.t1 - k.t0) * cy;
            const float xyz_str[6] = {2 * px / sw - 1, 1 - 2 * py / sh, 0, s, t, q == 11 ? kSampleTexCubeR : 0};
            for (uint32_t c = 0; c < 6; ++c)
                sample_tex_put32(f, kSampleTexVerticesAt + (6 * q + v) * kSampleTexVertexStride + 4 * c,
                                 std::bit_cast<uint32_t>(xyz_str[c]));
        }
    }
    // the checker: squares of 8 texels at level 0, halved with each level, the level's colour and black
    for (uint32_t k = 0, at = kSampleTexCheckerAt; k < kSampleTexCheckerLevels; ++k) {
        const uint32_t side = kSampleTexCheckerSize >> k, square = 8 >> k ? 8 >> k : 1;
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
                sample_tex_put32(f, at + 4 * sample_tex_morton(x, y),
                                 (x / square + y / square) % 2 ? 0xFF000000 : kSampleTexLevelColors[k]);
        at += side * side * 4;
    }
    // the strip: red across, green down, blue falling across
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t r = x * 31 / 63, g = y * 63 / 7, b = 31 - r, v = r << 11 | g << 5 | b;
            f[kSampleTexStripAt + y * kSampleTexStripPitch + 2 * x] = uint8_t(v >> 8);
            f[kSampleTexStripAt + y * kSampleTexStripPitch + 2 * x + 1] = uint8_t(v);
        }
    // DXT1: four blocks; the second with c0 <= c1 (three colours and transparent black)
    const uint32_t dxt1[4][2] = {{0xF800, 0x001F}, {0x001F, 0xFFE0}, {0x07E0, 0x0000}, {0xFFFF, 0x8410}};
    for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t at = kSampleTexDxt1At + 8 * b;
        sample_tex_put16le(f, at, dxt1[b][0]);
        sample_tex_put16le(f, at + 2, dxt1[b][1]);
        for (uint32_t row = 0; row < 4; ++row)
            f[at + 4 + row] = uint8_t(0xE4 >> (2 * row) | 0xE4 << (8 - 2 * row));   // indices 0-3 turning by row
    }
    // DXT5: four blocks, alpha falling across each from opaque to the block's second alpha (0, 64, 128, 192)
    const uint32_t dxt5[4][2] = {{0xF800, 0xFFE0}, {0x07E0, 0x07FF}, {0x001F, 0xF81F}, {0xFFFF, 0x0000}};
    for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t at = kSampleTexDxt5At + 16 * b;
        f[at] = 255, f[at + 1] = uint8_t(64 * b);
        uint64_t bits = 0;
        for (uint32_t i = 0; i < 16; ++i)
            bits |= uint64_t(i % 4 == 0 ? 0 : i % 4 == 3 ? 1 : 1 + i % 4) << (3 * i);
        for (uint32_t i = 0; i < 6; ++i)
            f[at + 2 + i] = uint8_t(bits >> (8 * i));
        sample_tex_put16le(f, at + 8, dxt5[b][0]);
        sample_tex_put16le(f, at + 10, dxt5[b][1]);
        for (uint32_t row = 0; row < 4; ++row)
            f[at + 12 + row] = uint8_t(0x1B);
    }
    // G8B8: G rising across, B rising down
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            f[kSampleTexG8B8At + 16 * y + 2 * x] = uint8_t(32 * x + 16);
            f[kSampleTexG8B8At + 16 * y + 2 * x + 1] = uint8_t(32 * y + 16);
        }
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            sample_tex_put32(f, kSampleTexWrapAt + 16 * y + 4 * x, kSampleTexQuadrants[(y / 2) * 2 + x / 2]);
            for (uint32_t n = 0; n < 2; ++n)
                sample_tex_put32(f, kSampleTexRewriteAt + 0x40 * n + 16 * y + 4 * x,
                                 kSampleTexRewriteColors[n][(x + y) % 2]);
        }
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t i = 0; i < 64; ++i)
            sample_tex_put32(f, kSampleTexCubeAt + 256 * face + 4 * i, kSampleTexCubeFaces[face]);
    return f;
}
inline constexpr const char* kSampleTexFilePath = "USRDIR/data/textures.bin";
inline constexpr sample_text kSampleTexPath = {kSampleTexTextBase, "/dev_bdvd/PS3_GAME/USRDIR/data/textures.bin"};
inline constexpr sample_text kSampleTexFmtDone = {sample_text_end(kSampleTexPath) + 1,
    "[sample] textures: cellFsOpen %d, %u bytes read into RSX local memory at 0x%X; %u of 2 releases seen, %u of "
    "2 frames presented\n"};
inline constexpr sample_text kSampleTexTexts[] = {kSampleTexPath, kSampleTexFmtDone};
// The scene's code and data lie inside their windows.
static_assert(kSampleTexScene >= 0x00013E00 && kSampleTexScene + 0x400 <= 0x00014600);
static_assert(kSampleTexFd >= 0x00026000 && sample_text_end(kSampleTexFmtDone) < 0x00026800);
static_assert(kSampleTexPresented + 4 <= kSampleTexTextBase);
// The translation (generated/sample_textures.cpp) names these by their values.
static_assert(kSampleTexCommandWords == 299 && kSampleTexAtRelease == 298 && kSampleTexFmtDone.address == 0x0002606C);
static_assert(kSampleTexLocalEa == 0xC2000000u && kSampleTexFileSize == 0x9080 && kSampleTexPath.address == 0x00026040);
static_assert(kSampleTexRewriteAt == 0x9000 &&
              kSampleTexRewriteNextAt == kSampleTexRewriteAt + 4 * kSampleTexRewriteWords);
static_assert(0x2000 - kSampleTexLabelRelease == 0x1E90 && kSampleTexRead + 4 == 0x0002600C);
// The textures scene's words (generated/sample_textures.cpp is their translation).
inline constexpr sample_word kSampleTexWords[] = {
    {0x13E00, ppc_mflr(0)},
    {0x13E04, ppc_std(0, 16, 1)},
    {0x13E08, ppc_stdu(1, -160, 1)},
    {0x13E0C, ppc_std(26, 112, 1)},
    {0x13E10, ppc_std(27, 120, 1)},
    {0x13E14, ppc_std(28, 128, 1)},
    {0x13E18, ppc_std(29, 136, 1)},
    {0x13E1C, ppc_std(30, 144, 1)},
    {0x13E20, ppc_std(31, 152, 1)},
    {0x13E24, ppc_lis(31, 2)},
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    {0x13E28, ppc_lwz(29, sample_d(kSampleGfxContextPtr), 31)},
    {0x13E2C, ppc_cmpwi(29, 0)},
    {0x13E30, ppc_beq(0x13E30, 0x13F2C)},
    {0x13E34, ppc_lwz(30, sample_d(kSampleGfxMemAddr), 31)},
    {0x13E38, ppc_lwz(27, sample_d(kSampleGfxControl), 31)},
    // cellFsOpen (read-only) of the texture file, cellFsRead of all of it into local memory, cellFsClose
    {0x13E3C, ppc_addi(3, 31, sample_d(kSampleTexPath.address))},
    {0x13E40, ppc_li(4, 0)},
    {0x13E44, ppc_addi(5, 31, sample_d(kSampleTexFd))},
    {0x13E48, ppc_li(6, 0)},
    {0x13E4C, ppc_li(7, 0)},
    {0x13E50, ppc_bl(0x13E50, 0x11DE0)}, // cellFsOpen
    {0x13E54, ppc_stw(3, sample_d(kSampleTexOpenRc), 31)},
    {0x13E58, ppc_lwz(3, sample_d(kSampleTexFd), 31)},
    {0x13E5C, ppc_lis(4, kSampleTexLocalEa >> 16)},
    {0x13E60, ppc_li(5, 0)},
    {0x13E64, ppc_ori(5, 5, kSampleTexFileSize)},
    {0x13E68, ppc_addi(6, 31, sample_d(kSampleTexRead))},
    {0x13E6C, ppc_bl(0x13E6C, 0x11E00)}, // cellFsRead
    {0x13E70, ppc_lwz(3, sample_d(kSampleTexFd), 31)},
    {0x13E74, ppc_bl(0x13E74, 0x11E40)}, // cellFsClose
    // two frames, r28 = 1 and 2, each from a reset flip status
    {0x13E78, ppc_li(28, 1)},
    {0x13E7C, ppc_bl(0x13E7C, 0x12680)}, // cellGcmResetFlipStatus
    // the frame's commands from the file at current, the frame number in the release
    {0x13E80, ppc_lwz(26, 8, 29)},
    {0x13E84, ppc_mr(3, 26)},
    {0x13E88, ppc_lis(4, kSampleTexLocalEa >> 16)},
    {0x13E8C, ppc_addi(4, 4, kSampleTexCommandsAt)},
    {0x13E90, ppc_li(5, kSampleTexCommandWords)},
    {0x13E94, ppc_bl(0x13E94, 0x11700)}, // copy_words
    {0x13E98, ppc_stw(28, 4 * kSampleTexAtRelease, 26)},
    {0x13E9C, ppc_addi(9, 26, 4 * kSampleTexCommandWords)},
    {0x13EA0, ppc_stw(9, 8, 29)},
    // the flip of buffer 0 through a marker in the ring
    {0x13EA4, ppc_mr(3, 29)},
    {0x13EA8, ppc_li(4, 0)},
    {0x13EAC, ppc_bl(0x13EAC, 0x126A0)}, // _cellGcmSetFlipCommand
    // put = current's IO offset, written after a sync
    {0x13EB0, ppc_lwz(9, 8, 29)},
    {0x13EB4, ppc_subf(9, 30, 9)},
    {0x13EB8, ppc_sync()},
    {0x13EBC, ppc_stw(9, 0, 27)},
    // wait for the release into its label, then until the flip is done
    {0x13EC0, ppc_addi(3, 27, -0x1E90)},
    {0x13EC4, ppc_mr(4, 28)},
    {0x13EC8, ppc_bl(0x13EC8, 0x12400)}, // wait_word
    {0x13ECC, ppc_lwz(9, sample_d(kSampleTexReleases), 31)},
    {0x13ED0, ppc_add(9, 9, 3)},
    {0x13ED4, ppc_stw(9, sample_d(kSampleTexReleases), 31)},
    {0x13ED8, ppc_bl(0x13ED8, 0x12480)}, // wait_flip
    {0x13EDC, ppc_lwz(9, sample_d(kSampleTexPresented), 31)},
    {0x13EE0, ppc_add(9, 9, 3)},
    {0x13EE4, ppc_stw(9, sample_d(kSampleTexPresented), 31)},
    // after the first frame the rewritten texture's next texels over the ones it sampled
    {0x13EE8, ppc_cmpwi(28, 1)},
    {0x13EEC, ppc_bne(0x13EEC, 0x13F04)},
    {0x13EF0, ppc_lis(3, 0xC201)}, // kSampleTexLocalEa + kSampleTexRewriteAt,
    {0x13EF4, ppc_addi(3, 3, -0x7000)},
    {0x13EF8, ppc_addi(4, 3, kSampleTexRewriteNextAt - kSampleTexRewriteAt)},
    {0x13EFC, ppc_li(5, kSampleTexRewriteWords)},
    {0x13F00, ppc_bl(0x13F00, 0x11700)}, // copy_words
    {0x13F04, ppc_addi(28, 28, 1)},
    {0x13F08, ppc_cmpwi(28, kSampleTexFrames + 1)},
    {0x13F0C, ppc_bne(0x13F0C, 0x13E7C)},
    // the report: the open, the bytes read, the releases and the frames presented
    {0x13F10, ppc_addi(3, 31, sample_d(kSampleTexFmtDone.address))},
    {0x13F14, ppc_lwz(4, sample_d(kSampleTexOpenRc), 31)},
    {0x13F18, ppc_lwz(5, sample_d(kSampleTexRead + 4), 31)},
    {0x13F1C, ppc_lis(6, kSampleTexLocal >> 16)},
    {0x13F20, ppc_lwz(7, sample_d(kSampleTexReleases), 31)},
    {0x13F24, ppc_lwz(8, sample_d(kSampleTexPresented), 31)},
    {0x13F28, ppc_bl(0x13F28, 0x11000)}, // print_line
    {0x13F2C, ppc_ld(26, 112, 1)},
    {0x13F30, ppc_ld(27, 120, 1)},
    {0x13F34, ppc_ld(28, 128, 1)},
    {0x13F38, ppc_ld(29, 136, 1)},
    {0x13F3C, ppc_ld(30, 144, 1)},
    {0x13F40, ppc_ld(31, 152, 1)},
    {0x13F44, ppc_addi(1, 1, 160)},
    {0x13F48, ppc_ld(0, 16, 1)},
    {0x13F4C, ppc_mtlr(0)},
    {0x13F50, ppc_blr()},
};
static_assert(sizeof kSampleTexWords / sizeof kSampleTexWords[0] == 85);
static_assert(kSampleTexLocalEa + kSampleTexRewriteAt == (0xC201u << 16) - 0x7000);
// The SPU scene (0x15600..), called after the save scene: the PPU fills a 4 KiB
// DMA source (word i holds i), opens the SPU program's ELF (156), creates an
// event queue (128) and a group of two threads (170, 172): thread 0 on the
// mailbox echo, thread 1 on the DMA, each with its scenario in argument 0's high
// half and its addresses in the high halves after it (the set-up hands word 0 of
// each argument to the program), and binds both threads' SPU port 1 to the queue
// (191). After the start (173) it makes its own lwarx/stwcx. increments of the
// first word of a line whose word at +0x14 both threads' lock-line rounds
// update, writes signal 1 of thread 0 (184), then three mailbox words (190),
// each written as soon as the port event answering the one before has come
// (130). It joins (178), reads both
// exit statuses (165) and the last word of thread 1's transformed buffer (182),
// sums the DMA destination, puts both threads on the group exit (166), starts
// and joins again, destroys the group (171) and the queue (129), reports through
// print_line and ends with a tail call to its interpreted entry (0x42800,
// below). No import stubs: every call is a system call.
inline constexpr uint32_t kSampleSpuSceneTextWindow = 0x00015600, kSampleSpuSceneTextEnd = 0x00015E00;
inline constexpr uint32_t kSampleSpuSceneDataWindow = 0x00025000, kSampleSpuSceneDataEnd = 0x00025800;
inline constexpr uint32_t kSampleSpuScene = 0x00015600;
inline constexpr uint32_t kSampleSpuSceneImage = 0x00025000; // the image record: type, entry, segments, count
inline constexpr uint32_t kSampleSpuSceneQueue = 0x00025010;
inline constexpr uint32_t kSampleSpuSceneGroup = 0x00025014;
inline constexpr uint32_t kSampleSpuSceneThreads = 0x00025018; // the two threads' ids
inline constexpr uint32_t kSampleSpuSceneOpenRc = 0x00025020; // the image open's result
inline constexpr uint32_t kSampleSpuSceneStartRc = 0x00025024; // the first start's result
inline constexpr uint32_t kSampleSpuSceneJoin = 0x00025028; // cause and status of the first join
inline constexpr uint32_t kSampleSpuSceneStatuses = 0x00025030; // the threads' exit statuses (165)
inline constexpr uint32_t kSampleSpuSceneRejoin = 0x00025038; // cause and status after the restart
inline constexpr uint32_t kSampleSpuSceneDestroyRc = 0x00025040; // the group destroy's result
inline constexpr uint32_t kSampleSpuSceneChecksum = 0x00025044; // the DMA destination's word sum
inline constexpr uint32_t kSampleSpuSceneLsWord = 0x00025048; // the local-store word 182 reads (8 bytes)
inline constexpr uint32_t kSampleSpuSceneQueueAttr = 0x00025050; // the queue attribute: protocol, type, name
inline constexpr uint32_t kSampleSpuSceneEvents = 0x00025060; // the port events, 32 bytes each
inline constexpr uint32_t kSampleSpuSceneArgsEcho = 0x000250C0; // thread 0's four arguments
inline constexpr uint32_t kSampleSpuSceneArgsDma = 0x000250E0; // thread 1's four arguments
inline constexpr uint32_t kSampleSpuSceneArgsExit = 0x00025100; // both threads' arguments for the restart
inline constexpr uint32_t kSampleSpuSceneTextBase = 0x00025120;
// Guest memory the title does not otherwise use: the DMA source (4 KiB), its
// destination (the PUT's 4 KiB, then the list's), and the shared line.
inline constexpr uint32_t kSampleSpuSceneBuffers = 0x02580000;
inline constexpr uint32_t kSampleSpuSceneDestination = 0x02581000;
inline constexpr uint32_t kSampleSpuSceneLine = 0x02583000;
inline constexpr uint32_t kSampleSpuSceneSpuWord = 0x14;         // the word the threads' rounds increment
inline constexpr uint32_t kSampleSpuSceneSourceWords = kSampleSpuDmaSize / 4;
inline constexpr uint32_t kSampleSpuSceneDestinationWords = 2 * kSampleSpuDmaSize / 4;
inline constexpr uint32_t kSampleSpuScenePpuIncrements = 64;
inline constexpr uint32_t kSampleSpuSceneSignal = 100;
inline constexpr uint32_t kSampleSpuSceneFirstWord = 10;         // the mailbox word
inline constexpr uint32_t kSampleSpuSceneWords = 3;          // 10, 11 and 12, one after the other
// Each event's receive gives up after 3 s, so that where no SPU program runs
// (a suite without the SPU units) the three words cost 9 s, not 30.
inline constexpr uint32_t kSampleSpuSceneWaitUs = 3000000;
static_assert(kSampleSpuSceneWaitUs >> 16 == 0x2D && (kSampleSpuSceneWaitUs & 0xFFFF) == 0xC6C0,
              "the translation names these");
inline constexpr uint32_t kSampleSpuSceneLsWordAt = kSampleSpuDmaBuffer + kSampleSpuDmaSize - 4;
// Each argument is two words, high half first.
inline constexpr uint32_t kSampleSpuSceneArgsEchoWords[] = {SAMPLE_SPU_MAILBOX_ECHO, 0, kSampleSpuSceneWords, 0, 0, 0,
                                                            kSampleSpuSceneLine + kSampleSpuSceneSpuWord, 0};
inline constexpr uint32_t kSampleSpuSceneArgsDmaWords[] = {SAMPLE_SPU_DMA, 0, kSampleSpuSceneBuffers, 0,
                                                           kSampleSpuSceneDestination, 0,
                                                           kSampleSpuSceneLine + kSampleSpuSceneSpuWord, 0};
inline constexpr uint32_t kSampleSpuSceneArgsExitWords[] = {SAMPLE_SPU_GROUP_EXIT, 0, 0, 0, 0, 0,
                                                            kSampleSpuSceneLine + kSampleSpuSceneSpuWord, 0};
inline constexpr sample_word_block kSampleSpuSceneDataBlocks[] = {
    {kSampleSpuSceneArgsEcho, kSampleSpuSceneArgsEchoWords, 8},
    {kSampleSpuSceneArgsDma, kSampleSpuSceneArgsDmaWords, 8},
    {kSampleSpuSceneArgsExit, kSampleSpuSceneArgsExitWords, 8},
};
inline constexpr sample_text kSampleSpuSceneQueueName = {kSampleSpuSceneQueueAttr + 8, "spuque"};
inline constexpr sample_text kSampleSpuScenePath = {kSampleSpuSceneTextBase, "/dev_bdvd/PS3_GAME/USRDIR/spu/sample.elf"};
inline constexpr sample_text kSampleSpuSceneFmtOpen = {sample_text_end(kSampleSpuScenePath) + 1,
    "[sample] spu: image open 0x%08X (entry 0x%X, %u segment(s)); a group of two started 0x%08X\n"};
inline constexpr sample_text kSampleSpuSceneFmtEcho = {sample_text_end(kSampleSpuSceneFmtOpen) + 1,
    "[sample] spu: signal 100 and mailbox word 10 came back as %u, an event on port %u with sequence %u\n"};
inline constexpr sample_text kSampleSpuSceneFmtDma = {sample_text_end(kSampleSpuSceneFmtEcho) + 1,
    "[sample] spu: DMA checksum %u; thread 1's local store ends its buffer with %u\n"};
inline constexpr sample_text kSampleSpuSceneFmtLine = {sample_text_end(kSampleSpuSceneFmtDma) + 1,
    "[sample] spu: the shared line holds %u PPU increments beside %u SPU rounds\n"};
inline constexpr sample_text kSampleSpuSceneFmtJoin = {sample_text_end(kSampleSpuSceneFmtLine) + 1,
    "[sample] spu: join cause %u status %u, thread statuses %u %u\n"};
inline constexpr sample_text kSampleSpuSceneFmtRestart = {sample_text_end(kSampleSpuSceneFmtJoin) + 1,
    "[sample] spu: restarted on the group exit: cause %u status %u; destroy 0x%08X\n"};
inline constexpr sample_text kSampleSpuSceneFmtEchoMore = {sample_text_end(kSampleSpuSceneFmtRestart) + 1,
    "[sample] spu: mailbox words 11 and 12 came back as %u and %u, sequences %u and %u\n"};
inline constexpr sample_text kSampleSpuSceneTexts[] = {kSampleSpuSceneQueueName, kSampleSpuScenePath,
                                                       kSampleSpuSceneFmtOpen,   kSampleSpuSceneFmtEcho,
                                                       kSampleSpuSceneFmtDma,    kSampleSpuSceneFmtLine,
                                                       kSampleSpuSceneFmtJoin,   kSampleSpuSceneFmtRestart,
                                                       kSampleSpuSceneFmtEchoMore};
static_assert(kSampleSpuSceneImage >= kSampleSpuSceneDataWindow && kSampleSpuSceneLsWord + 8 <= kSampleSpuSceneQueueAttr);
static_assert(kSampleSpuSceneQueueAttr + 16 <= kSampleSpuSceneEvents);
static_assert(kSampleSpuSceneEvents + 32 * kSampleSpuSceneWords <= kSampleSpuSceneArgsEcho);
static_assert(kSampleSpuSceneArgsExit + 32 <= kSampleSpuSceneTextBase);
static_assert(sample_text_end(kSampleSpuSceneFmtEchoMore) < kSampleSpuSceneDataEnd);
static_assert(kSampleSpuSceneDestination == kSampleSpuSceneBuffers + 4 * kSampleSpuSceneSourceWords);
static_assert(kSampleSpuSceneLine == kSampleSpuSceneDestination + 4 * kSampleSpuSceneDestinationWords &&
              kSampleSpuSceneLine % 128 == 0);
static_assert(kSampleSpuSceneSignal == 100 && kSampleSpuSceneFirstWord == 10 && kSampleSpuSceneWords == 3,
              "the echo lines' texts name these");
// The translation (generated/sample_spu_scene.cpp) names this by its value.
static_assert(kSampleSpuSceneFmtEchoMore.address == 0x00025331);

// The scene's words.
inline constexpr sample_word kSampleSpuSceneProgram[] = {
    {0x15600, ppc_mflr(0)},
    {0x15604, ppc_std(0, 16, 1)},
    {0x15608, ppc_stdu(1, -128, 1)},
    {0x1560C, ppc_std(31, 120, 1)},
    {0x15610, ppc_std(30, 112, 1)},
    {0x15614, ppc_std(29, 104, 1)},
    {0x15618, ppc_std(28, 96, 1)},
    {0x1561C, ppc_lis(31, 2)},
    {0x15620, ppc_lis(30, kSampleSpuSceneBuffers >> 16)},
    // the DMA source: word i holds i
    {0x15624, ppc_li(4, 0)},
    {0x15628, ppc_mr(5, 30)},
    {0x1562C, ppc_stw(4, 0, 5)},
    {0x15630, ppc_addi(4, 4, 1)},
    {0x15634, ppc_addi(5, 5, 4)},
    {0x15638, ppc_cmpwi(4, kSampleSpuSceneSourceWords)},
    {0x1563C, ppc_bne(0x1563C, 0x1562C)},
    // sys_spu_image_open on the program's ELF
    {0x15640, ppc_addi(3, 31, sample_d(kSampleSpuSceneImage))},
    {0x15644, ppc_addi(4, 31, sample_d(kSampleSpuScenePath.address))},
    {0x15648, ppc_li(11, 156)},
    {0x1564C, ppc_sc()},
    {0x15650, ppc_stw(3, sample_d(kSampleSpuSceneOpenRc), 31)},
    // an event queue, a group of two, thread 0 on the echo and thread 1 on the DMA
    {0x15654, ppc_addi(3, 31, sample_d(kSampleSpuSceneQueue))},
    {0x15658, ppc_addi(4, 31, sample_d(kSampleSpuSceneQueueAttr))},
    {0x1565C, ppc_li(5, 0)},
    {0x15660, ppc_li(6, 8)},
    {0x15664, ppc_li(11, 128)},
    {0x15668, ppc_sc()},
    {0x1566C, ppc_addi(3, 31, sample_d(kSampleSpuSceneGroup))},
    {0x15670, ppc_li(4, 2)},
    {0x15674, ppc_li(5, 100)},
    {0x15678, ppc_li(6, 0)},
    {0x1567C, ppc_li(11, 170)},
    {0x15680, ppc_sc()},
    {0x15684, ppc_addi(3, 31, sample_d(kSampleSpuSceneThreads))},
    {0x15688, ppc_lwz(4, sample_d(kSampleSpuSceneGroup), 31)},
    {0x1568C, ppc_li(5, 0)},
    {0x15690, ppc_addi(6, 31, sample_d(kSampleSpuSceneImage))},
    {0x15694, ppc_li(7, 0)},
    {0x15698, ppc_addi(8, 31, sample_d(kSampleSpuSceneArgsEcho))},
    {0x1569C, ppc_li(11, 172)},
    {0x156A0, ppc_sc()},
    {0x156A4, ppc_addi(3, 31, sample_d(kSampleSpuSceneThreads + 4))},
    {0x156A8, ppc_lwz(4, sample_d(kSampleSpuSceneGroup), 31)},
    {0x156AC, ppc_li(5, 1)},
    {0x156B0, ppc_addi(6, 31, sample_d(kSampleSpuSceneImage))},
    {0x156B4, ppc_li(7, 0)},
    {0x156B8, ppc_addi(8, 31, sample_d(kSampleSpuSceneArgsDma))},
    {0x156BC, ppc_li(11, 172)},
    {0x156C0, ppc_sc()},
    // each thread's SPU port 1 to the queue (user events)
    {0x156C4, ppc_lwz(3, sample_d(kSampleSpuSceneThreads), 31)},
    {0x156C8, ppc_lwz(4, sample_d(kSampleSpuSceneQueue), 31)},
    {0x156CC, ppc_li(5, 1)},
    {0x156D0, ppc_li(6, kSampleSpuEchoPort)},
    {0x156D4, ppc_li(11, 191)},
    {0x156D8, ppc_sc()},
    {0x156DC, ppc_lwz(3, sample_d(kSampleSpuSceneThreads + 4), 31)},
    {0x156E0, ppc_lwz(4, sample_d(kSampleSpuSceneQueue), 31)},
    {0x156E4, ppc_li(5, 1)},
    {0x156E8, ppc_li(6, kSampleSpuEchoPort)},
    {0x156EC, ppc_li(11, 191)},
    {0x156F0, ppc_sc()},
    {0x156F4, ppc_lwz(3, sample_d(kSampleSpuSceneGroup), 31)},
    {0x156F8, ppc_li(11, 173)},
    {0x156FC, ppc_sc()},
    {0x15700, ppc_stw(3, sample_d(kSampleSpuSceneStartRc), 31)},
    // the PPU's increments of the shared line's first word while the threads run
    {0x15704, ppc_addi(3, 30, kSampleSpuSceneLine - kSampleSpuSceneBuffers)},
    {0x15708, ppc_li(29, kSampleSpuScenePpuIncrements)},
    {0x1570C, ppc_lwarx(4, 0, 3)},
    {0x15710, ppc_addi(4, 4, 1)},
    {0x15714, ppc_stwcx(4, 0, 3)},
    {0x15718, ppc_bne(0x15718, 0x1570C)},
    {0x1571C, ppc_addi(29, 29, -1)},
    {0x15720, ppc_cmpwi(29, 0)},
    {0x15724, ppc_bne(0x15724, 0x1570C)},
    // signal 1 of thread 0, then the mailbox words, each back as a port event
    {0x15728, ppc_lwz(3, sample_d(kSampleSpuSceneThreads), 31)},
    {0x1572C, ppc_li(4, 0)},
    {0x15730, ppc_li(5, kSampleSpuSceneSignal)},
    {0x15734, ppc_li(11, 184)},
    {0x15738, ppc_sc()},
    {0x1573C, ppc_li(28, kSampleSpuSceneFirstWord)},
    {0x15740, ppc_addi(29, 31, sample_d(kSampleSpuSceneEvents))},
    {0x15744, ppc_lwz(3, sample_d(kSampleSpuSceneThreads), 31)},
    {0x15748, ppc_mr(4, 28)},
    {0x1574C, ppc_li(11, 190)},
    {0x15750, ppc_sc()},
    {0x15754, ppc_lwz(3, sample_d(kSampleSpuSceneQueue), 31)},
    {0x15758, ppc_mr(4, 29)},
    {0x1575C, ppc_lis(5, kSampleSpuSceneWaitUs >> 16)},
    {0x15760, ppc_ori(5, 5, kSampleSpuSceneWaitUs & 0xFFFF)},
    {0x15764, ppc_li(11, 130)},
    {0x15768, ppc_sc()},
    {0x1576C, ppc_addi(28, 28, 1)},
    {0x15770, ppc_addi(29, 29, 32)},
    {0x15774, ppc_cmpwi(28, kSampleSpuSceneFirstWord + kSampleSpuSceneWords)},
    {0x15778, ppc_bne(0x15778, 0x15744)},
    // join, the two exit statuses, a word of thread 1's local store
    {0x1577C, ppc_lwz(3, sample_d(kSampleSpuSceneGroup), 31)},
    {0x15780, ppc_addi(4, 31, sample_d(kSampleSpuSceneJoin))},
    {0x15784, ppc_addi(5, 31, sample_d(kSampleSpuSceneJoin + 4))},
    {0x15788, ppc_li(11, 178)},
    {0x1578C, ppc_sc()},
    {0x15790, ppc_lwz(3, sample_d(kSampleSpuSceneThreads), 31)},
    {0x15794, ppc_addi(4, 31, sample_d(kSampleSpuSceneStatuses))},
    {0x15798, ppc_li(11, 165)},
    {0x1579C, ppc_sc()},
    {0x157A0, ppc_lwz(3, sample_d(kSampleSpuSceneThreads + 4), 31)},
    {0x157A4, ppc_addi(4, 31, sample_d(kSampleSpuSceneStatuses + 4))},
    {0x157A8, ppc_li(11, 165)},
    {0x157AC, ppc_sc()},
    {0x157B0, ppc_lwz(3, sample_d(kSampleSpuSceneThreads + 4), 31)},
    {0x157B4, ppc_li(4, kSampleSpuSceneLsWordAt)},
    {0x157B8, ppc_addi(5, 31, sample_d(kSampleSpuSceneLsWord))},
    {0x157BC, ppc_li(6, 4)},
    {0x157C0, ppc_li(11, 182)},
    {0x157C4, ppc_sc()},
    // the checksum of the DMA destination (the PUT and the list)
    {0x157C8, ppc_addi(5, 30, kSampleSpuSceneDestination - kSampleSpuSceneBuffers - 4)},
    {0x157CC, ppc_li(6, kSampleSpuSceneDestinationWords)},
    {0x157D0, ppc_li(7, 0)},
    {0x157D4, ppc_lwzu(8, 4, 5)},
    {0x157D8, ppc_add(7, 7, 8)},
    {0x157DC, ppc_addi(6, 6, -1)},
    {0x157E0, ppc_cmpwi(6, 0)},
    {0x157E4, ppc_bne(0x157E4, 0x157D4)},
    {0x157E8, ppc_stw(7, sample_d(kSampleSpuSceneChecksum), 31)},
    // both threads on the group exit, the group started and joined again, destroyed
    {0x157EC, ppc_lwz(3, sample_d(kSampleSpuSceneThreads), 31)},
    {0x157F0, ppc_addi(4, 31, sample_d(kSampleSpuSceneArgsExit))},
    {0x157F4, ppc_li(11, 166)},
    {0x157F8, ppc_sc()},
    {0x157FC, ppc_lwz(3, sample_d(kSampleSpuSceneThreads + 4), 31)},
    {0x15800, ppc_addi(4, 31, sample_d(kSampleSpuSceneArgsExit))},
    {0x15804, ppc_li(11, 166)},
    {0x15808, ppc_sc()},
    {0x1580C, ppc_lwz(3, sample_d(kSampleSpuSceneGroup), 31)},
    {0x15810, ppc_li(11, 173)},
    {0x15814, ppc_sc()},
    {0x15818, ppc_lwz(3, sample_d(kSampleSpuSceneGroup), 31)},
    {0x1581C, ppc_addi(4, 31, sample_d(kSampleSpuSceneRejoin))},
    {0x15820, ppc_addi(5, 31, sample_d(kSampleSpuSceneRejoin + 4))},
    {0x15824, ppc_li(11, 178)},
    {0x15828, ppc_sc()},
    {0x1582C, ppc_lwz(3, sample_d(kSampleSpuSceneGroup), 31)},
    {0x15830, ppc_li(11, 171)},
    {0x15834, ppc_sc()},
    {0x15838, ppc_stw(3, sample_d(kSampleSpuSceneDestroyRc), 31)},
    {0x1583C, ppc_lwz(3, sample_d(kSampleSpuSceneQueue), 31)},
    {0x15840, ppc_li(4, 0)},
    {0x15844, ppc_li(11, 129)},
    {0x15848, ppc_sc()},
    // the report
    {0x1584C, ppc_addi(3, 31, sample_d(kSampleSpuSceneFmtOpen.address))},
    {0x15850, ppc_lwz(4, sample_d(kSampleSpuSceneOpenRc), 31)},
    {0x15854, ppc_lwz(5, sample_d(kSampleSpuSceneImage + 4), 31)},
    {0x15858, ppc_lwz(6, sample_d(kSampleSpuSceneImage + 12), 31)},
    {0x1585C, ppc_lwz(7, sample_d(kSampleSpuSceneStartRc), 31)},
    {0x15860, ppc_bl(0x15860, kSampleLibraryPrint)}, // print_line
    {0x15864, ppc_addi(3, 31, sample_d(kSampleSpuSceneFmtEcho.address))},
    {0x15868, ppc_lwz(4, sample_d(kSampleSpuSceneEvents + 28), 31)},
    {0x1586C, ppc_lwz(5, sample_d(kSampleSpuSceneEvents + 16), 31)},
    {0x15870, ppc_lwz(6, sample_d(kSampleSpuSceneEvents + 20), 31)},
    {0x15874, ppc_bl(0x15874, kSampleLibraryPrint)}, // print_line
    {0x15878, ppc_addi(3, 31, sample_d(kSampleSpuSceneFmtEchoMore.address))},
    {0x1587C, ppc_lwz(4, sample_d(kSampleSpuSceneEvents + 32 + 28), 31)},
    {0x15880, ppc_lwz(5, sample_d(kSampleSpuSceneEvents + 64 + 28), 31)},
    {0x15884, ppc_lwz(6, sample_d(kSampleSpuSceneEvents + 32 + 20), 31)},
    {0x15888, ppc_lwz(7, sample_d(kSampleSpuSceneEvents + 64 + 20), 31)},
    {0x1588C, ppc_bl(0x1588C, kSampleLibraryPrint)}, // print_line
    {0x15890, ppc_addi(3, 31, sample_d(kSampleSpuSceneFmtDma.address))},
    {0x15894, ppc_lwz(4, sample_d(kSampleSpuSceneChecksum), 31)},
    {0x15898, ppc_lwz(5, sample_d(kSampleSpuSceneLsWord + 4), 31)},
    {0x1589C, ppc_bl(0x1589C, kSampleLibraryPrint)}, // print_line
    {0x158A0, ppc_addi(3, 31, sample_d(kSampleSpuSceneFmtLine.address))},
    {0x158A4, ppc_lwz(4, kSampleSpuSceneLine - kSampleSpuSceneBuffers, 30)},
    {0x158A8, ppc_lwz(5, kSampleSpuSceneLine - kSampleSpuSceneBuffers + kSampleSpuSceneSpuWord, 30)},
    {0x158AC, ppc_bl(0x158AC, kSampleLibraryPrint)}, // print_line
    {0x158B0, ppc_addi(3, 31, sample_d(kSampleSpuSceneFmtJoin.address))},
    {0x158B4, ppc_lwz(4, sample_d(kSampleSpuSceneJoin), 31)},
    {0x158B8, ppc_lwz(5, sample_d(kSampleSpuSceneJoin + 4), 31)},
    {0x158BC, ppc_lwz(6, sample_d(kSampleSpuSceneStatuses), 31)},
    {0x158C0, ppc_lwz(7, sample_d(kSampleSpuSceneStatuses + 4), 31)},
    {0x158C4, ppc_bl(0x158C4, kSampleLibraryPrint)}, // print_line
    {0x158C8, ppc_addi(3, 31, sample_d(kSampleSpuSceneFmtRestart.address))},
    {0x158CC, ppc_lwz(4, sample_d(kSampleSpuSceneRejoin), 31)},
    {0x158D0, ppc_lwz(5, sample_d(kSampleSpuSceneRejoin + 4), 31)},
    {0x158D4, ppc_lwz(6, sample_d(kSampleSpuSceneDestroyRc), 31)},
    {0x158D8, ppc_bl(0x158D8, kSampleLibraryPrint)}, // print_line
    {0x158DC, ppc_ld(28, 96, 1)},
    {0x158E0, ppc_ld(29, 104, 1)},
    {0x158E4, ppc_ld(30, 112, 1)},
    {0x158E8, ppc_ld(31, 120, 1)},
    {0x158EC, ppc_addi(1, 1, 128)},
    {0x158F0, ppc_ld(0, 16, 1)},
    {0x158F4, ppc_mtlr(0)},
    {0x158F8, ppc_b(0x158F8, 0x42800)},   // the interpreted entry (the SPU scene's overflow), as a tail call
};
static_assert(sizeof kSampleSpuSceneProgram / sizeof kSampleSpuSceneProgram[0] == 191);
static_assert(kSampleSpuScene >= kSampleSpuSceneTextWindow && kSampleSpuScene + 191 * 4 <= kSampleSpuSceneTextEnd);

// The system-services scene (0x18000..), run by the system scene as its tail
// call: three dialogs answered through the pump (a yes/no asking to quit
// without saving, an OK, a progress bar filled by two increments of 70 and
// closed), their buttons recorded by one callback; the language, the enter
// button and the nickname; the system cache mounted for NPWZ37012CACHE and
// refused for ../ESCAPE, the boot disc; the keyboard giving back its initial
// text; the RFC texts of 2010-06-15 08:30:00 for zones 0 and -90, a weekday, a
// month added to 2021-01-31 and the tick cellRtcTickAddWeeks stored; a module
// loaded and unloaded twice, the home folder. Seven console lines. Code, texts
// and stubs in the text window 0x18000..0x1A000 (its texts from 0x18C00), the
// records and descriptor slots in the data window 0x23D00..0x24000, scratch at
// 0x025C0000 (the buttons at +4 by userdata, the nickname +0x40, the keyboard's
// buffer +0x100, the RFC texts +0x180 and +0x1C0, the month's tick +0x200 and
// record +0x210, the home folder +0x240, results from +0x280, the title ID +0x300).
inline constexpr uint32_t kSampleSvcTextEnd = 0x0001A000;
inline constexpr uint32_t kSampleSvcDataEnd = 0x00024000;
inline constexpr uint32_t kSampleSvcScene = 0x00018000;
inline constexpr uint32_t kSampleSvcCallback = 0x00018600;
inline constexpr uint32_t kSampleSvcStubs = 0x00018800;
inline constexpr uint32_t kSampleSvcImportCount = 20;
inline constexpr uint32_t kSampleSvcTextBase = 0x00018C00;
inline constexpr uint32_t kSampleSvcSlots = 0x00023D00;
inline constexpr uint32_t kSampleSvcCallbackOpd = 0x00023D50;   // the callback's descriptor (code, TOC)
inline constexpr uint32_t kSampleSvcZero = 0x00023D58;          // 0.0f, Close's delay
inline constexpr uint32_t kSampleSvcCacheKeep = 0x00023D60;     // cache ID (32 bytes), then the path (136)
inline constexpr uint32_t kSampleSvcCacheEscape = 0x00023E10;
inline constexpr uint32_t kSampleSvcInitText = 0x00023EC0;      // "ABC" in UTF-16 big-endian
inline constexpr uint32_t kSampleSvcField = 0x00023ED0;         // prompt, initial text, limit
inline constexpr uint32_t kSampleSvcResult = 0x00023EE0;        // result, count, buffer
inline constexpr uint32_t kSampleSvcTickRfc = 0x00023EF0;       // 2010-06-15 08:30:00
inline constexpr uint32_t kSampleSvcTickMonth = 0x00023EF8;     // 2021-01-31 00:00:00
inline constexpr uint32_t kSampleSvcScratch = 0x025C0000;

inline constexpr sample_text kSampleSvcMsgQuit = {kSampleSvcTextBase,
    "Quit without saving?"};
inline constexpr sample_text kSampleSvcMsgSaved = {sample_text_end(kSampleSvcMsgQuit) + 1,
    "Saved."};
inline constexpr sample_text kSampleSvcMsgCopy = {sample_text_end(kSampleSvcMsgSaved) + 1,
    "Copying"};
inline constexpr sample_text kSampleSvcFmtDialogs = {sample_text_end(kSampleSvcMsgCopy) + 1,
    "[sample] dialogs: quit without saving answered %d, OK answered %d, the progress bar's Close answered %d\n"};
inline constexpr sample_text kSampleSvcFmtSystem = {sample_text_end(kSampleSvcFmtDialogs) + 1,
    "[sample] system: language %d, enter button %d, nickname '%s'\n"};
inline constexpr sample_text kSampleSvcFmtCache = {sample_text_end(kSampleSvcFmtSystem) + 1,
    "[sample] cache: NPWZ37012CACHE 0x%08X at '%s', ../ESCAPE 0x%08X; boot disc 0x%08X for '%s'\n"};
inline constexpr sample_text kSampleSvcFmtKeyboard = {sample_text_end(kSampleSvcFmtCache) + 1,
    "[sample] keyboard: the initial text came back as '%c%c%c', %d characters\n"};
inline constexpr sample_text kSampleSvcFmtRfc = {sample_text_end(kSampleSvcFmtKeyboard) + 1,
    "[sample] clock: %s and %s\n"};
inline constexpr sample_text kSampleSvcFmtDates = {sample_text_end(kSampleSvcFmtRfc) + 1,
    "[sample] clock: 2000-01-01 is weekday %d, 2021-01-31 plus a month is %04d-%02d-%02d\n"};
inline constexpr sample_text kSampleSvcFmtWeeks = {sample_text_end(kSampleSvcFmtDates) + 1,
    "[sample] clock: a week after the start tick is 0x%08X%08X\n"};
inline constexpr sample_text kSampleSvcFmtModules = {sample_text_end(kSampleSvcFmtWeeks) + 1,
    "[sample] modules: load 0x%08X, unload 0x%08X then 0x%08X; home folder '%s'\n"};
inline constexpr sample_text kSampleSvcCacheKeepId = {kSampleSvcCacheKeep, "NPWZ37012CACHE"};
inline constexpr sample_text kSampleSvcCacheEscapeId = {kSampleSvcCacheEscape, "../ESCAPE"};
inline constexpr sample_text kSampleSvcTexts[] = {kSampleSvcMsgQuit, kSampleSvcMsgSaved, kSampleSvcMsgCopy, kSampleSvcFmtDialogs, kSampleSvcFmtSystem, kSampleSvcFmtCache, kSampleSvcFmtKeyboard, kSampleSvcFmtRfc, kSampleSvcFmtDates, kSampleSvcFmtWeeks, kSampleSvcFmtModules, kSampleSvcCacheKeepId, kSampleSvcCacheEscapeId};
inline constexpr uint32_t kSampleSvcOpdWords[] = {kSampleSvcCallback, kSampleToc};
inline constexpr uint32_t kSampleSvcInitWords[] = {0x00410042, 0x00430000};
inline constexpr uint32_t kSampleSvcFieldWords[] = {0, kSampleSvcInitText, 16};
inline constexpr uint32_t kSampleSvcResultWords[] = {0, 0, kSampleSvcScratch + 0x100};
inline constexpr uint32_t kSampleSvcTickWords[] = {0x00E1490C, 0x68685200, 0x00E27A25, 0xEA4E8000};
inline constexpr sample_word_block kSampleSvcDataBlocks[] = {
    {kSampleSvcCallbackOpd, kSampleSvcOpdWords, 2},
    {kSampleSvcInitText, kSampleSvcInitWords, 2},
    {kSampleSvcField, kSampleSvcFieldWords, 3},
    {kSampleSvcResult, kSampleSvcResultWords, 3},
    {kSampleSvcTickRfc, kSampleSvcTickWords, 4},
};
static_assert(kSampleSvcScene + 149 * 4 <= kSampleSvcCallback && kSampleSvcCallback + 4 * 4 <= kSampleSvcStubs);
static_assert(kSampleSvcStubs + 0x20 * kSampleSvcImportCount <= kSampleSvcTextBase);
static_assert(sample_text_end(kSampleSvcFmtModules) < kSampleSvcTextEnd && kSampleSvcTextEnd <= kSampleTextBase + kSampleTextSize);
static_assert(sample_text_end(kSampleSaveTextListParam) < kSampleSvcSlots);
static_assert(kSampleSvcSlots + 4 * kSampleSvcImportCount <= kSampleSvcCallbackOpd);
static_assert(kSampleSvcCacheKeep + 168 <= kSampleSvcCacheEscape && kSampleSvcCacheEscape + 168 <= kSampleSvcInitText);
static_assert(kSampleSvcTickMonth + 8 <= kSampleSvcDataEnd);

inline constexpr sample_word kSampleSvcWords[] = {
    {0x18000, ppc_mflr(0)},
    {0x18004, ppc_std(0, 16, 1)},
    {0x18008, ppc_stdu(1, -128, 1)},
    {0x1800C, ppc_std(31, 120, 1)},
    {0x18010, ppc_std(30, 112, 1)},
    {0x18014, ppc_std(29, 104, 1)},
    {0x18018, ppc_lis(31, 0x2)},
    {0x1801C, ppc_lis(30, 0x25C)},
    {0x18020, ppc_lis(29, 0x1)},
    {0x18024, ppc_ori(29, 29, 0x8000)},
    {0x18028, ppc_li(3, 16)},
    {0x1802C, ppc_addi(4, 29, kSampleSvcMsgQuit.address - kSampleSvcScene)},
    {0x18030, ppc_addi(5, 31, sample_d(kSampleSvcCallbackOpd))},
    {0x18034, ppc_li(6, 1)},
    {0x18038, ppc_li(7, 0)},
    {0x1803C, ppc_bl(0x1803C, 0x18800)}, // cellMsgDialogOpen2
    {0x18040, ppc_bl(0x18040, 0x18860)}, // cellSysutilCheckCallback
    {0x18044, ppc_li(3, 32)},
    {0x18048, ppc_addi(4, 29, kSampleSvcMsgSaved.address - kSampleSvcScene)},
    {0x1804C, ppc_addi(5, 31, sample_d(kSampleSvcCallbackOpd))},
    {0x18050, ppc_li(6, 2)},
    {0x18054, ppc_li(7, 0)},
    {0x18058, ppc_bl(0x18058, 0x18800)}, // cellMsgDialogOpen2
    {0x1805C, ppc_bl(0x1805C, 0x18860)}, // cellSysutilCheckCallback
    {0x18060, ppc_li(3, 4096)},
    {0x18064, ppc_addi(4, 29, kSampleSvcMsgCopy.address - kSampleSvcScene)},
    {0x18068, ppc_addi(5, 31, sample_d(kSampleSvcCallbackOpd))},
    {0x1806C, ppc_li(6, 3)},
    {0x18070, ppc_li(7, 0)},
    {0x18074, ppc_bl(0x18074, 0x18800)}, // cellMsgDialogOpen2
    {0x18078, ppc_li(3, 0)},
    {0x1807C, ppc_li(4, 70)},
    {0x18080, ppc_bl(0x18080, 0x18820)}, // cellMsgDialogProgressBarInc
    {0x18084, ppc_li(3, 0)},
    {0x18088, ppc_li(4, 70)},
    {0x1808C, ppc_bl(0x1808C, 0x18820)}, // cellMsgDialogProgressBarInc
    {0x18090, ppc_lfs(1, sample_d(kSampleSvcZero), 31)},
    {0x18094, ppc_bl(0x18094, 0x18840)}, // cellMsgDialogClose
    {0x18098, ppc_bl(0x18098, 0x18860)}, // cellSysutilCheckCallback
    {0x1809C, ppc_addi(3, 29, kSampleSvcFmtDialogs.address - kSampleSvcScene)},
    {0x180A0, ppc_lwz(4, 0x4, 30)},
    {0x180A4, ppc_lwz(5, 0x8, 30)},
    {0x180A8, ppc_lwz(6, 0xC, 30)},
    {0x180AC, ppc_bl(0x180AC, 0x11000)}, // print_line
    {0x180B0, ppc_li(3, 273)},
    {0x180B4, ppc_addi(4, 30, 0x280)},
    {0x180B8, ppc_bl(0x180B8, 0x18880)}, // cellSysutilGetSystemParamInt
    {0x180BC, ppc_li(3, 274)},
    {0x180C0, ppc_addi(4, 30, 0x284)},
    {0x180C4, ppc_bl(0x180C4, 0x18880)}, // cellSysutilGetSystemParamInt
    {0x180C8, ppc_li(3, 275)},
    {0x180CC, ppc_addi(4, 30, 0x40)},
    {0x180D0, ppc_li(5, 64)},
    {0x180D4, ppc_bl(0x180D4, 0x188A0)}, // cellSysutilGetSystemParamString
    {0x180D8, ppc_addi(3, 29, kSampleSvcFmtSystem.address - kSampleSvcScene)},
    {0x180DC, ppc_lwz(4, 0x280, 30)},
    {0x180E0, ppc_lwz(5, 0x284, 30)},
    {0x180E4, ppc_addi(6, 30, 0x40)},
    {0x180E8, ppc_bl(0x180E8, 0x11000)}, // print_line
    {0x180EC, ppc_addi(3, 31, sample_d(kSampleSvcCacheKeep))},
    {0x180F0, ppc_bl(0x180F0, 0x188C0)}, // cellSysCacheMount
    {0x180F4, ppc_stw(3, 0x288, 30)},
    {0x180F8, ppc_addi(3, 31, sample_d(kSampleSvcCacheEscape))},
    {0x180FC, ppc_bl(0x180FC, 0x188C0)}, // cellSysCacheMount
    {0x18100, ppc_stw(3, 0x28C, 30)},
    {0x18104, ppc_addi(3, 30, 0x300)},
    {0x18108, ppc_bl(0x18108, 0x188E0)}, // cellDiscGameGetBootDiscInfo
    {0x1810C, ppc_stw(3, 0x290, 30)},
    {0x18110, ppc_addi(3, 29, kSampleSvcFmtCache.address - kSampleSvcScene)},
    {0x18114, ppc_lwz(4, 0x288, 30)},
    {0x18118, ppc_addi(5, 31, sample_d(kSampleSvcCacheKeep + 32))},
    {0x1811C, ppc_lwz(6, 0x28C, 30)},
    {0x18120, ppc_lwz(7, 0x290, 30)},
    {0x18124, ppc_addi(8, 30, 0x300)},
    {0x18128, ppc_bl(0x18128, 0x11000)}, // print_line
    {0x1812C, ppc_bl(0x1812C, 0x18900)}, // cellOskDialogInit
    {0x18130, ppc_li(3, 0)},
    {0x18134, ppc_li(4, 0)},
    {0x18138, ppc_addi(5, 31, sample_d(kSampleSvcField))},
    {0x1813C, ppc_bl(0x1813C, 0x18920)}, // cellOskDialogLoadAsync
    {0x18140, ppc_addi(3, 31, sample_d(kSampleSvcResult))},
    {0x18144, ppc_bl(0x18144, 0x18940)}, // cellOskDialogUnloadAsync
    {0x18148, ppc_bl(0x18148, 0x18960)}, // cellOskDialogEnd
    {0x1814C, ppc_addi(3, 29, kSampleSvcFmtKeyboard.address - kSampleSvcScene)},
    {0x18150, ppc_lhz(4, 0x100, 30)},
    {0x18154, ppc_lhz(5, 0x102, 30)},
    {0x18158, ppc_lhz(6, 0x104, 30)},
    {0x1815C, ppc_lwz(7, sample_d(kSampleSvcResult + 4), 31)},
    {0x18160, ppc_bl(0x18160, 0x11000)}, // print_line
    {0x18164, ppc_addi(3, 30, 0x180)},
    {0x18168, ppc_addi(4, 31, sample_d(kSampleSvcTickRfc))},
    {0x1816C, ppc_li(5, 0)},
    {0x18170, ppc_bl(0x18170, 0x18980)}, // cellRtcFormatRfc3339
    {0x18174, ppc_addi(3, 30, 0x1C0)},
    {0x18178, ppc_addi(4, 31, sample_d(kSampleSvcTickRfc))},
    {0x1817C, ppc_li(5, -90)},
    {0x18180, ppc_bl(0x18180, 0x189A0)}, // cellRtcFormatRfc2822
    {0x18184, ppc_addi(3, 29, kSampleSvcFmtRfc.address - kSampleSvcScene)},
    {0x18188, ppc_addi(4, 30, 0x180)},
    {0x1818C, ppc_addi(5, 30, 0x1C0)},
    {0x18190, ppc_bl(0x18190, 0x11000)}, // print_line
    {0x18194, ppc_li(3, 2000)},
    {0x18198, ppc_li(4, 1)},
    {0x1819C, ppc_li(5, 1)},
    {0x181A0, ppc_bl(0x181A0, 0x189C0)}, // cellRtcGetDayOfWeek
    {0x181A4, ppc_stw(3, 0x294, 30)},
    {0x181A8, ppc_addi(3, 30, 0x200)},
    {0x181AC, ppc_addi(4, 31, sample_d(kSampleSvcTickMonth))},
    {0x181B0, ppc_li(5, 1)},
    {0x181B4, ppc_bl(0x181B4, 0x189E0)}, // cellRtcTickAddMonths
    {0x181B8, ppc_addi(3, 30, 0x210)},
    {0x181BC, ppc_addi(4, 30, 0x200)},
    {0x181C0, ppc_bl(0x181C0, 0x18A00)}, // cellRtcSetTick
    {0x181C4, ppc_addi(3, 29, kSampleSvcFmtDates.address - kSampleSvcScene)},
    {0x181C8, ppc_lwz(4, 0x294, 30)},
    {0x181CC, ppc_lhz(5, 0x210, 30)},
    {0x181D0, ppc_lhz(6, 0x212, 30)},
    {0x181D4, ppc_lhz(7, 0x214, 30)},
    {0x181D8, ppc_bl(0x181D8, 0x11000)}, // print_line
    {0x181DC, ppc_addi(3, 29, kSampleSvcFmtWeeks.address - kSampleSvcScene)},
    {0x181E0, ppc_lwz(4, sample_d(kSampleTickDst), 31)},
    {0x181E4, ppc_lwz(5, sample_d(kSampleTickDst + 4), 31)},
    {0x181E8, ppc_bl(0x181E8, 0x11000)}, // print_line
    {0x181EC, ppc_li(3, 9)},
    {0x181F0, ppc_bl(0x181F0, 0x18A20)}, // cellSysmoduleLoadModule
    {0x181F4, ppc_stw(3, 0x298, 30)},
    {0x181F8, ppc_li(3, 9)},
    {0x181FC, ppc_bl(0x181FC, 0x18A40)}, // cellSysmoduleUnloadModule
    {0x18200, ppc_stw(3, 0x29C, 30)},
    {0x18204, ppc_li(3, 9)},
    {0x18208, ppc_bl(0x18208, 0x18A40)}, // cellSysmoduleUnloadModule
    {0x1820C, ppc_stw(3, 0x2A0, 30)},
    {0x18210, ppc_li(3, 1)},
    {0x18214, ppc_addi(4, 30, 0x240)},
    {0x18218, ppc_li(5, 64)},
    {0x1821C, ppc_bl(0x1821C, 0x18A60)}, // cellUserInfoGetHomeDir
    {0x18220, ppc_addi(3, 29, kSampleSvcFmtModules.address - kSampleSvcScene)},
    {0x18224, ppc_lwz(4, 0x298, 30)},
    {0x18228, ppc_lwz(5, 0x29C, 30)},
    {0x1822C, ppc_lwz(6, 0x2A0, 30)},
    {0x18230, ppc_addi(7, 30, 0x240)},
    {0x18234, ppc_bl(0x18234, 0x11000)}, // print_line
    {0x18238, ppc_ld(29, 104, 1)},
    {0x1823C, ppc_ld(30, 112, 1)},
    {0x18240, ppc_ld(31, 120, 1)},
    {0x18244, ppc_addi(1, 1, 0x80)},
    {0x18248, ppc_ld(0, 16, 1)},
    {0x1824C, ppc_mtlr(0)},
    {0x18250, ppc_blr()},
    // 0x18600 the dialogs' callback (r3 = button, r4 = userdata): the button at
    // scratch + 4 x userdata.
    {0x18600, ppc_lis(9, 0x25C)},
    {0x18604, ppc_rlwinm(10, 4, 2, 0, 29)},
    {0x18608, ppc_stwx(3, 9, 10)},
    {0x1860C, ppc_blr()},
    // 0x18800.. the scene's import stubs
    STUB(0x18800, 0x3D00), // cellMsgDialogOpen2
    STUB(0x18820, 0x3D04), // cellMsgDialogProgressBarInc
    STUB(0x18840, 0x3D08), // cellMsgDialogClose
    STUB(0x18860, 0x3D0C), // cellSysutilCheckCallback
    STUB(0x18880, 0x3D10), // cellSysutilGetSystemParamInt
    STUB(0x188A0, 0x3D14), // cellSysutilGetSystemParamString
    STUB(0x188C0, 0x3D18), // cellSysCacheMount
    STUB(0x188E0, 0x3D1C), // cellDiscGameGetBootDiscInfo
    STUB(0x18900, 0x3D20), // cellOskDialogInit
    STUB(0x18920, 0x3D24), // cellOskDialogLoadAsync
    STUB(0x18940, 0x3D28), // cellOskDialogUnloadAsync
    STUB(0x18960, 0x3D2C), // cellOskDialogEnd
    STUB(0x18980, 0x3D30), // cellRtcFormatRfc3339
    STUB(0x189A0, 0x3D34), // cellRtcFormatRfc2822
    STUB(0x189C0, 0x3D38), // cellRtcGetDayOfWeek
    STUB(0x189E0, 0x3D3C), // cellRtcTickAddMonths
    STUB(0x18A00, 0x3D40), // cellRtcSetTick
    STUB(0x18A20, 0x3D44), // cellSysmoduleLoadModule
    STUB(0x18A40, 0x3D48), // cellSysmoduleUnloadModule
    STUB(0x18A60, 0x3D4C), // cellUserInfoGetHomeDir
};

#undef STUB

// The depth scene (0x14600..), called after the textures scene on its ring:
// draws that read what the GPU drew. The title reads its scene file
// (USRDIR/scenes/depth.bin: two fragment programs, the vertices and the
// frames' commands) through cellFs into RSX local memory at kSampleDepthLocal,
// holds the textures' picture for kSampleDepthHoldUs, then turns two frames
// over. Each clears the display and draws: a depth-only pass into a 512x512
// zeta surface (a depth ramp and a nearer square); on the display, whose zeta
// is the one the graphics scene gave its offscreen surface, a quad drawn in a
// small viewport, a triangle whose depth rises across it; then quads that
// sample the depth surface as a depth texture (format 0x90: its float copy)
// and as A8R8G8B8 (its depth bytes) in one batch, one that samples the
// display's own depth, a mirrored one that samples the display buffer, and
// one of the small viewport's size whose texture memory the title never wrote
// (with SUBVP_RTT=1 the renderer's capture of the small viewport stands for
// it, from the second frame on). The second part (0x14A00), after another hold, draws a frame with
// no colour clear: one triangle over the display's kept picture.
inline constexpr uint32_t kSampleDepthTextWindow = 0x00014600, kSampleDepthTextEnd = 0x00014E00;
inline constexpr uint32_t kSampleDepthDataWindow = 0x00024000, kSampleDepthDataEnd = 0x00024800;
inline constexpr uint32_t kSampleDepthScene = 0x00014600;
inline constexpr uint32_t kSampleDepthKeptScene = 0x00014A00;
// Results and words it keeps; the file's path and the formats.
inline constexpr uint32_t kSampleDepthFd = 0x00024000;            // cellFsOpen's descriptor
inline constexpr uint32_t kSampleDepthOpenRc = 0x00024004;        // and its result
inline constexpr uint32_t kSampleDepthRead = 0x00024008;          // bytes read (u64)
inline constexpr uint32_t kSampleDepthReleases = 0x00024010;      // frames whose release reached the label
inline constexpr uint32_t kSampleDepthPresented = 0x00024014;     // frames whose flip was done within the polls
inline constexpr uint32_t kSampleDepthKeptReleases = 0x00024018;  // the same for the frame without a clear
inline constexpr uint32_t kSampleDepthKeptPresented = 0x0002401C;
inline constexpr uint32_t kSampleDepthTextBase = 0x00024040;
// Where things lie in RSX local memory: the file, the depth surface, and the
// texture memory nothing writes.
inline constexpr uint32_t kSampleDepthLocal = 0x02100000;
inline constexpr uint32_t kSampleDepthLocalEa = 0xC0000000u + kSampleDepthLocal;
inline constexpr uint32_t kSampleDepthZeta = 0x02200000;
inline constexpr uint32_t kSampleDepthZetaSize = 512;
inline constexpr uint32_t kSampleDepthBlank = 0x02300000;
// The display's zeta in this scene: the graphics scene's, which its offscreen
// surface used before the display buffers were registered.
inline constexpr uint32_t kSampleDepthDisplayZeta = kSampleFramesZetaOffset;
inline constexpr uint32_t kSampleDepthFrames = 2;
inline constexpr uint32_t kSampleDepthLabelRelease = 0x1A0;    // label 26
inline constexpr uint32_t kSampleDepthHoldUs = 500000;
inline constexpr uint32_t kSampleDepthClearColor = 0xFF202830;
// The small viewport, in display pixels, and the quad of its size that samples its capture.
inline constexpr uint32_t kSampleDepthSubX = 960, kSampleDepthSubY = 520;
inline constexpr uint32_t kSampleDepthSubW = 160, kSampleDepthSubH = 90;
inline constexpr uint32_t kSampleDepthCaptureX = 1100, kSampleDepthCaptureY = 620;
// The file's parts, byte offsets from its start (= from kSampleDepthLocal).
inline constexpr uint32_t kSampleDepthFpTexAt = 0x0000;      // TEX r0 <- unit 0 at TEX0
inline constexpr uint32_t kSampleDepthFpColAt = 0x0040;      // MOV r0 <- TEX0: the vertices' colour
inline constexpr uint32_t kSampleDepthCommandsAt = 0x0080;   // a depth frame's commands
inline constexpr uint32_t kSampleDepthKeptAt = 0x0700;       // the frame without a clear
inline constexpr uint32_t kSampleDepthVerticesAt = 0x0800;
inline constexpr uint32_t kSampleDepthFileSize = 0x1000;

// A vertex in pixels of its surface: position, depth, and three components
// that the colour program shows and the texture program samples by.
struct sample_depth_vertex {
    float x, y, z;
    float s, t, r;
};
// The draws' vertices, in the order they are drawn.
inline constexpr sample_depth_vertex kSampleDepthVertices[] = {
    // 0: the depth-only pass (512x512): a triangle whose depth rises from 0 to 1 down and across
    {32, 32, 0.0f, 0, 0, 0}, {480, 32, 0.5f, 0, 0, 0}, {32, 480, 1.0f, 0, 0, 0},
    // 3: and a square at depth 0.25 over part of it
    {256, 256, 0.25f, 0, 0, 0}, {448, 256, 0.25f, 0, 0, 0}, {256, 448, 0.25f, 0, 0, 0},
    {448, 256, 0.25f, 0, 0, 0}, {448, 448, 0.25f, 0, 0, 0}, {256, 448, 0.25f, 0, 0, 0},
    // 9: the display: a triangle of red, green and blue corners, its depth rising across (drawn after the next)
    {300, 24, 0.1f, 1, 0.2f, 0.2f}, {1240, 24, 0.5f, 0.2f, 1, 0.2f}, {300, 280, 0.9f, 0.2f, 0.2f, 1},
    // 12: the small viewport's quad, corner to corner of the viewport
    {960, 520, 0, 1, 1, 0}, {1120, 520, 0, 1, 0, 1}, {960, 610, 0, 0, 1, 1},
    {1120, 520, 0, 1, 0, 1}, {1120, 610, 0, 0.2f, 0.2f, 0.2f}, {960, 610, 0, 0, 1, 1},
};
inline constexpr uint32_t kSampleDepthVertexCount = sizeof kSampleDepthVertices / sizeof kSampleDepthVertices[0];
// The quads that sample: in display pixels, with the texture coordinates at
// their top-left and bottom-right corners (drawn after the vertices above).
struct sample_depth_quad {
    float x0, y0, x1, y1;
    float s0, t0, s1, t1;
};
inline constexpr sample_depth_quad kSampleDepthQuads[] = {
    {40, 300, 296, 556, 0, 0, 1, 1},       // 0 the depth surface as 0x90
    {320, 300, 576, 556, 0, 0, 1, 1},      // 1 and as A8R8G8B8
    {600, 300, 920, 480, 0, 0, 1, 1},      // 2 the display's depth
    {940, 300, 1260, 480, 1, 0, 0, 1},     // 3 the display, mirrored
    {float(kSampleDepthCaptureX), float(kSampleDepthCaptureY), float(kSampleDepthCaptureX + kSampleDepthSubW),
     float(kSampleDepthCaptureY + kSampleDepthSubH), 0, 0, 1, 1},   // 4 the small viewport's capture
};
inline constexpr uint32_t kSampleDepthQuadCount = sizeof kSampleDepthQuads / sizeof kSampleDepthQuads[0];
// The kept frame's triangle, white to orange.
inline constexpr sample_depth_vertex kSampleDepthKeptTriangle[3] = {
    {600, 580, 0, 1, 1, 1}, {780, 580, 0, 1, 0.6f, 0.2f}, {690, 700, 0, 1, 0.6f, 0.2f},
};
inline constexpr uint32_t kSampleDepthVertexStride = 24;   // {x, y, z, s, t, r} floats
inline constexpr uint32_t kSampleDepthFirstQuad = kSampleDepthVertexCount;
inline constexpr uint32_t kSampleDepthKeptFirst = kSampleDepthFirstQuad + 6 * kSampleDepthQuadCount;
static_assert(kSampleDepthVerticesAt + (kSampleDepthKeptFirst + 3) * kSampleDepthVertexStride <= kSampleDepthFileSize);

// The fragment programs: TEX from unit 0 at TEX0 (the textures scene's), and MOV of TEX0.
constexpr uint32_t sample_fp_tex0_mov(uint32_t w) { return sample_fp_mov(w, 4); }

// A surface: clip, format, colour pitch and offset, zeta offset, then the
// colour target (0: none, depth only) and the viewport of the whole surface.
#define SAMPLE_DEPTH_SURFACE(w, h, format, pitch, offset, zeta, target)                                             \
    sample_gcm_method(0x0200, 6), (w) << 16, (h) << 16, format, pitch, offset, zeta, sample_gcm_method(0x0220, 1),  \
        target, sample_gcm_method(0x0A00, 2), (w) << 16, (h) << 16
// A texture unit 0 block (the textures scene's shape): clamped, no LOD limits
// beyond the one level.
#define SAMPLE_DEPTH_TEX(at, format, filter, w, h, pitch)                                                           \
    sample_gcm_method(0x1A00, 8), at, sample_tex_format(format, 1, false), sample_tex_wrap(3), kSampleTexControl0,   \
        0xAAE4, filter, (w) << 16 | (h), 0, sample_gcm_method(0x1840, 1), pitch
#define SAMPLE_DEPTH_DRAW(first, count)                                                                             \
    sample_gcm_method(0x1808, 1), kSampleGfxPrimitiveTriangles, sample_gcm_method(0x1814, 1),                       \
        ((count) - 1u) << 24 | (first), sample_gcm_method(0x1808, 1), 0
#define SAMPLE_DEPTH_FP(at) sample_gcm_method(0x08E4, 1), (kSampleDepthLocal + (at)) | 1
inline constexpr uint32_t kSampleDepthCommands[] = {
    // the programs: o[0] <- v[0], o[7] <- v[8]; the vertices in local memory
    sample_gcm_method(0x1E9C, 1), 0,
    sample_gcm_method(0x0B80, 8),
    sample_vp_mov(0, 0, 0, false), sample_vp_mov(1, 0, 0, false), sample_vp_mov(2, 0, 0, false),
    sample_vp_mov(3, 0, 0, false),
    sample_vp_mov(0, 8, 7, true), sample_vp_mov(1, 8, 7, true), sample_vp_mov(2, 8, 7, true),
    sample_vp_mov(3, 8, 7, true),
    sample_gcm_method(0x1EA0, 1), 0,
    sample_gcm_method(0x1FF0, 2), 0x101, 0x4001,
    sample_gcm_method(0x1D60, 1), 0x40,
    sample_gcm_method(0x1740, 9),
    kSampleDepthVertexStride << 8 | 3 << 4 | 2,
    0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2,
    kSampleDepthVertexStride << 8 | 3 << 4 | 2,
    sample_gcm_method(0x1680, 1), kSampleDepthLocal + kSampleDepthVerticesAt,
    sample_gcm_method(0x16A0, 1), kSampleDepthLocal + kSampleDepthVerticesAt + 12,
    sample_gcm_method(0x0310, 1), 0,
    // the depth-only pass: no colour target, its depth cleared, depth-tested and written
    SAMPLE_DEPTH_SURFACE(kSampleDepthZetaSize, kSampleDepthZetaSize, 0x148, 4 * kSampleDepthZetaSize,
                         kSampleFramesBuffer0, kSampleDepthZeta, 0),
    sample_gcm_method(0x1D8C, 1), 0xFFFFFF00,
    sample_gcm_method(0x1D94, 1), 0x03,
    SAMPLE_DEPTH_FP(kSampleDepthFpColAt),
    sample_gcm_method(0x0A6C, 3), kSampleDepthLess, 1, 1,
    SAMPLE_DEPTH_DRAW(0, 3),
    SAMPLE_DEPTH_DRAW(3, 6),
    // the display with its depth buffer, both cleared; the triangle writes its depth
    SAMPLE_DEPTH_SURFACE(kSampleGfxSurfaceWidth, kSampleGfxSurfaceHeight, 0x148, kSampleFramesPitch,
                         kSampleFramesBuffer0, kSampleDepthDisplayZeta, 1),
    sample_gcm_method(0x1D90, 1), kSampleDepthClearColor,
    sample_gcm_method(0x1D8C, 1), 0xFFFFFF00,
    sample_gcm_method(0x1D94, 1), 0xF3,
    // the small viewport's quad, no depth test: the next draw of the whole
    // display is where the renderer captures it
    sample_gcm_method(0x0A74, 1), 0,
    sample_gcm_method(0x0A00, 2), kSampleDepthSubW << 16 | kSampleDepthSubX, kSampleDepthSubH << 16 | kSampleDepthSubY,
    SAMPLE_DEPTH_DRAW(12, 6),
    // back to the whole display: the triangle writes its depth; the quads that sample
    sample_gcm_method(0x0A00, 2), kSampleGfxSurfaceWidth << 16, kSampleGfxSurfaceHeight << 16,
    sample_gcm_method(0x0A74, 1), 1,
    SAMPLE_DEPTH_DRAW(9, 3),
    sample_gcm_method(0x0A74, 1), 0,
    SAMPLE_DEPTH_FP(kSampleDepthFpTexAt),
    SAMPLE_DEPTH_TEX(kSampleDepthZeta, 0x90, kSampleTexNearest, kSampleDepthZetaSize, kSampleDepthZetaSize, 0),
    SAMPLE_DEPTH_DRAW(kSampleDepthFirstQuad, 6),
    SAMPLE_DEPTH_TEX(kSampleDepthZeta, 0x85, kSampleTexNearest, kSampleDepthZetaSize, kSampleDepthZetaSize, 0),
    SAMPLE_DEPTH_DRAW(kSampleDepthFirstQuad + 6, 6),
    SAMPLE_DEPTH_TEX(kSampleDepthDisplayZeta, 0x90, kSampleTexBilinear, kSampleGfxSurfaceWidth,
                     kSampleGfxSurfaceHeight, 0),
    SAMPLE_DEPTH_DRAW(kSampleDepthFirstQuad + 12, 6),
    SAMPLE_DEPTH_TEX(kSampleFramesBuffer0, 0xA5, kSampleTexBilinear, kSampleGfxSurfaceWidth, kSampleGfxSurfaceHeight,
                     kSampleFramesPitch),
    SAMPLE_DEPTH_DRAW(kSampleDepthFirstQuad + 18, 6),
    SAMPLE_DEPTH_TEX(kSampleDepthBlank, 0xA5, kSampleTexNearest, kSampleDepthSubW, kSampleDepthSubH,
                     4 * kSampleDepthSubW),
    SAMPLE_DEPTH_DRAW(kSampleDepthFirstQuad + 24, 6),
    // the release: the frame number
    sample_gcm_method(0x0064, 1), kSampleDepthLabelRelease,
    sample_gcm_method(0x006C, 1), 0,
};
inline constexpr uint32_t kSampleDepthKeptCommands[] = {
    // the display again, nothing cleared: one triangle of the colour program
    SAMPLE_DEPTH_SURFACE(kSampleGfxSurfaceWidth, kSampleGfxSurfaceHeight, 0x148, kSampleFramesPitch,
                         kSampleFramesBuffer0, kSampleDepthDisplayZeta, 1),
    sample_gcm_method(0x0A74, 1), 0,
    SAMPLE_DEPTH_FP(kSampleDepthFpColAt),
    SAMPLE_DEPTH_DRAW(kSampleDepthKeptFirst, 3),
    sample_gcm_method(0x0064, 1), kSampleDepthLabelRelease,
    sample_gcm_method(0x006C, 1), 0,
};
#undef SAMPLE_DEPTH_SURFACE
#undef SAMPLE_DEPTH_TEX
#undef SAMPLE_DEPTH_DRAW
#undef SAMPLE_DEPTH_FP
inline constexpr uint32_t kSampleDepthCommandWords = sizeof kSampleDepthCommands / 4;
inline constexpr uint32_t kSampleDepthKeptWords = sizeof kSampleDepthKeptCommands / 4;
inline constexpr uint32_t kSampleDepthAtRelease = kSampleDepthCommandWords - 1;
inline constexpr uint32_t kSampleDepthKeptAtRelease = kSampleDepthKeptWords - 1;
inline constexpr uint32_t kSampleDepthKeptRelease = kSampleDepthFrames + 1;   // the kept frame's number
static_assert(kSampleDepthCommands[kSampleDepthAtRelease - 1] == sample_gcm_method(0x006C, 1));
static_assert(kSampleDepthKeptCommands[kSampleDepthKeptAtRelease - 1] == sample_gcm_method(0x006C, 1));
static_assert(kSampleDepthCommandsAt + 4 * kSampleDepthCommandWords <= kSampleDepthKeptAt);
static_assert(kSampleDepthKeptAt + 4 * kSampleDepthKeptWords <= kSampleDepthVerticesAt);

// The scene file's bytes.
inline void sample_depth_put_vertex(std::vector<uint8_t>& f, uint32_t index, const sample_depth_vertex& v, float sw,
                                    float sh)
{
    const float xyz_str[6] = {2 * v.x / sw - 1, 1 - 2 * v.y / sh, v.z, v.s, v.t, v.r};
    for (uint32_t c = 0; c < 6; ++c)
        sample_tex_put32(f, kSampleDepthVerticesAt + index * kSampleDepthVertexStride + 4 * c,
                         std::bit_cast<uint32_t>(xyz_str[c]));
}
inline std::vector<uint8_t> sample_depth_file()
{
    std::vector<uint8_t> f(kSampleDepthFileSize, 0);
    for (uint32_t w = 0; w < 4; ++w) {
        sample_tex_put32(f, kSampleDepthFpTexAt + 4 * w, sample_fp_tex(w));
        sample_tex_put32(f, kSampleDepthFpColAt + 4 * w, sample_fp_tex0_mov(w));
    }
    for (uint32_t i = 0; i < kSampleDepthCommandWords; ++i)
        sample_tex_put32(f, kSampleDepthCommandsAt + 4 * i, kSampleDepthCommands[i]);
    for (uint32_t i = 0; i < kSampleDepthKeptWords; ++i)
        sample_tex_put32(f, kSampleDepthKeptAt + 4 * i, kSampleDepthKeptCommands[i]);
    // the depth-only pass's vertices in its 512x512 surface; the small viewport's in the viewport
    for (uint32_t v = 0; v < kSampleDepthVertexCount; ++v) {
        sample_depth_vertex k = kSampleDepthVertices[v];
        if (v < 9) {
            sample_depth_put_vertex(f, v, k, kSampleDepthZetaSize, kSampleDepthZetaSize);
        } else if (v >= 12) {
            k.x -= kSampleDepthSubX, k.y -= kSampleDepthSubY;
            sample_depth_put_vertex(f, v, k, kSampleDepthSubW, kSampleDepthSubH);
        } else {
            sample_depth_put_vertex(f, v, k, kSampleGfxSurfaceWidth, kSampleGfxSurfaceHeight);
        }
    }
    // two triangles per quad: top-left, top-right, bottom-left; top-right, bottom-right, bottom-left
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (uint32_t q = 0; q < kSampleDepthQuadCount; ++q) {
        const sample_depth_quad& k = kSampleDepthQuads[q];
        for (uint32_t v = 0; v < 6; ++v) {
            const float cx = corners[v][0], cy = corners[v][1];
            const sample_depth_vertex at = {k.x0 + (k.x1 - k.x0) * cx, k.y0 + (k.y1 - k.y0) * cy, 0,
                                            k.s0 + (k.s1 - k.s0) * cx, k.t0 + (k.t1 - k.t0) * cy, 0};
            sample_depth_put_vertex(f, kSampleDepthFirstQuad + 6 * q + v, at, kSampleGfxSurfaceWidth,
                                    kSampleGfxSurfaceHeight);
        }
    }
    for (uint32_t v = 0; v < 3; ++v)
        sample_depth_put_vertex(f, kSampleDepthKeptFirst + v, kSampleDepthKeptTriangle[v], kSampleGfxSurfaceWidth,
                                kSampleGfxSurfaceHeight);
    return f;
}
inline constexpr const char* kSampleDepthFilePath = "USRDIR/scenes/depth.bin";
inline constexpr sample_text kSampleDepthPath = {kSampleDepthTextBase, "/dev_bdvd/PS3_GAME/USRDIR/scenes/depth.bin"};
inline constexpr sample_text kSampleDepthFmtDone = {sample_text_end(kSampleDepthPath) + 1,
    "[sample] depth: cellFsOpen %d, %u bytes read into RSX local memory at 0x%X; %u of 2 releases seen, %u of 2 "
    "frames presented\n"};
inline constexpr sample_text kSampleDepthFmtKept = {sample_text_end(kSampleDepthFmtDone) + 1,
    "[sample] depth: a frame without a colour clear: %u of 1 releases seen, %u of 1 frames presented\n"};
inline constexpr sample_text kSampleDepthTexts[] = {kSampleDepthPath, kSampleDepthFmtDone, kSampleDepthFmtKept};
// The scene's code and data lie inside their windows.
static_assert(kSampleDepthFd >= kSampleDepthDataWindow && sample_text_end(kSampleDepthFmtKept) < kSampleDepthDataEnd);
static_assert(kSampleDepthKeptPresented + 4 <= kSampleDepthTextBase);
// The translation (generated/sample_depth.cpp) names these by their values.
static_assert(0x2000 - kSampleDepthLabelRelease == 0x1E60 && kSampleDepthLocalEa == 0xC2100000u);
static_assert(kSampleDepthCommandWords == 201 && kSampleDepthKeptWords == 26 && kSampleDepthFileSize == 0x1000);
static_assert(kSampleDepthPath.address == 0x00024040 && kSampleDepthFmtDone.address == 0x0002406B &&
              kSampleDepthFmtKept.address == 0x000240E8);
// The scene's words.
inline constexpr sample_word kSampleDepthProgram[] = {
    {0x14600, ppc_mflr(0)},
    {0x14604, ppc_std(0, 16, 1)},
    {0x14608, ppc_stdu(1, -160, 1)},
    {0x1460C, ppc_std(26, 112, 1)},
    {0x14610, ppc_std(27, 120, 1)},
    {0x14614, ppc_std(28, 128, 1)},
    {0x14618, ppc_std(29, 136, 1)},
    {0x1461C, ppc_std(30, 144, 1)},
    {0x14620, ppc_std(31, 152, 1)},
    {0x14624, ppc_lis(31, 2)},
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    {0x14628, ppc_lwz(29, sample_d(kSampleGfxContextPtr), 31)},
    {0x1462C, ppc_cmpwi(29, 0)},
    {0x14630, ppc_beq(0x14630, 0x1471C)},
    {0x14634, ppc_lwz(30, sample_d(kSampleGfxMemAddr), 31)},
    {0x14638, ppc_lwz(27, sample_d(kSampleGfxControl), 31)},
    // the picture on the display stays while the title waits (sys_timer_usleep)
    {0x1463C, ppc_lis(3, kSampleDepthHoldUs >> 16)},
    {0x14640, ppc_ori(3, 3, kSampleDepthHoldUs & 0xFFFF)},
    {0x14644, ppc_li(11, 141)},
    {0x14648, ppc_sc()},
    // cellFsOpen (read-only) of the scene file, cellFsRead of all of it into local memory, cellFsClose
    {0x1464C, ppc_addi(3, 31, sample_d(kSampleDepthPath.address))},
    {0x14650, ppc_li(4, 0)},
    {0x14654, ppc_addi(5, 31, sample_d(kSampleDepthFd))},
    {0x14658, ppc_li(6, 0)},
    {0x1465C, ppc_li(7, 0)},
    {0x14660, ppc_bl(0x14660, 0x11DE0)}, // cellFsOpen
    {0x14664, ppc_stw(3, sample_d(kSampleDepthOpenRc), 31)},
    {0x14668, ppc_lwz(3, sample_d(kSampleDepthFd), 31)},
    {0x1466C, ppc_lis(4, kSampleDepthLocalEa >> 16)},
    {0x14670, ppc_li(5, kSampleDepthFileSize)},
    {0x14674, ppc_addi(6, 31, sample_d(kSampleDepthRead))},
    {0x14678, ppc_bl(0x14678, 0x11E00)}, // cellFsRead
    {0x1467C, ppc_lwz(3, sample_d(kSampleDepthFd), 31)},
    {0x14680, ppc_bl(0x14680, 0x11E40)}, // cellFsClose
    // two frames, r28 = 1 and 2, each from a reset flip status
    {0x14684, ppc_li(28, 1)},
    {0x14688, ppc_bl(0x14688, 0x12680)}, // cellGcmResetFlipStatus
    // the frame's commands from the file at current, the frame number in the release
    {0x1468C, ppc_lwz(26, 8, 29)},
    {0x14690, ppc_mr(3, 26)},
    {0x14694, ppc_lis(4, kSampleDepthLocalEa >> 16)},
    {0x14698, ppc_addi(4, 4, kSampleDepthCommandsAt)},
    {0x1469C, ppc_li(5, kSampleDepthCommandWords)},
    {0x146A0, ppc_bl(0x146A0, 0x11700)}, // copy_words
    {0x146A4, ppc_stw(28, 4 * kSampleDepthAtRelease, 26)},
    {0x146A8, ppc_addi(9, 26, 4 * kSampleDepthCommandWords)},
    {0x146AC, ppc_stw(9, 8, 29)},
    // the flip of buffer 0 through a marker in the ring
    {0x146B0, ppc_mr(3, 29)},
    {0x146B4, ppc_li(4, 0)},
    {0x146B8, ppc_bl(0x146B8, 0x126A0)}, // _cellGcmSetFlipCommand
    // put = current's IO offset, written after a sync
    {0x146BC, ppc_lwz(9, 8, 29)},
    {0x146C0, ppc_subf(9, 30, 9)},
    {0x146C4, ppc_sync()},
    {0x146C8, ppc_stw(9, 0, 27)},
    // wait for the release into its label, then until the flip is done
    {0x146CC, ppc_addi(3, 27, kSampleDepthLabelRelease - kSampleGfxLabelBelowControl)},
    {0x146D0, ppc_mr(4, 28)},
    {0x146D4, ppc_bl(0x146D4, 0x12400)}, // wait_word
    {0x146D8, ppc_lwz(9, sample_d(kSampleDepthReleases), 31)},
    {0x146DC, ppc_add(9, 9, 3)},
    {0x146E0, ppc_stw(9, sample_d(kSampleDepthReleases), 31)},
    {0x146E4, ppc_bl(0x146E4, 0x12480)}, // wait_flip
    {0x146E8, ppc_lwz(9, sample_d(kSampleDepthPresented), 31)},
    {0x146EC, ppc_add(9, 9, 3)},
    {0x146F0, ppc_stw(9, sample_d(kSampleDepthPresented), 31)},
    {0x146F4, ppc_addi(28, 28, 1)},
    {0x146F8, ppc_cmpwi(28, kSampleDepthFrames + 1)},
    {0x146FC, ppc_bne(0x146FC, 0x14688)},
    // the report: the open, the bytes read, the releases and the frames presented
    {0x14700, ppc_addi(3, 31, sample_d(kSampleDepthFmtDone.address))},
    {0x14704, ppc_lwz(4, sample_d(kSampleDepthOpenRc), 31)},
    {0x14708, ppc_lwz(5, sample_d(kSampleDepthRead + 4), 31)},
    {0x1470C, ppc_lis(6, kSampleDepthLocal >> 16)},
    {0x14710, ppc_lwz(7, sample_d(kSampleDepthReleases), 31)},
    {0x14714, ppc_lwz(8, sample_d(kSampleDepthPresented), 31)},
    {0x14718, ppc_bl(0x14718, 0x11000)}, // print_line
    {0x1471C, ppc_ld(26, 112, 1)},
    {0x14720, ppc_ld(27, 120, 1)},
    {0x14724, ppc_ld(28, 128, 1)},
    {0x14728, ppc_ld(29, 136, 1)},
    {0x1472C, ppc_ld(30, 144, 1)},
    {0x14730, ppc_ld(31, 152, 1)},
    {0x14734, ppc_addi(1, 1, 160)},
    {0x14738, ppc_ld(0, 16, 1)},
    {0x1473C, ppc_mtlr(0)},
    {0x14740, ppc_blr()},
    // 0x14A00 the frame without a colour clear
    {0x14A00, ppc_mflr(0)},
    {0x14A04, ppc_std(0, 16, 1)},
    {0x14A08, ppc_stdu(1, -160, 1)},
    {0x14A0C, ppc_std(26, 112, 1)},
    {0x14A10, ppc_std(27, 120, 1)},
    {0x14A14, ppc_std(28, 128, 1)},
    {0x14A18, ppc_std(29, 136, 1)},
    {0x14A1C, ppc_std(30, 144, 1)},
    {0x14A20, ppc_std(31, 152, 1)},
    {0x14A24, ppc_lis(31, 2)},
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    {0x14A28, ppc_lwz(29, sample_d(kSampleGfxContextPtr), 31)},
    {0x14A2C, ppc_cmpwi(29, 0)},
    {0x14A30, ppc_beq(0x14A30, 0x14AC8)},
    // nothing to draw when the first part could not read the scene file
    {0x14A34, ppc_lwz(9, sample_d(kSampleDepthOpenRc), 31)},
    {0x14A38, ppc_cmpwi(9, 0)},
    {0x14A3C, ppc_bne(0x14A3C, 0x14AC8)},
    {0x14A40, ppc_lwz(30, sample_d(kSampleGfxMemAddr), 31)},
    {0x14A44, ppc_lwz(27, sample_d(kSampleGfxControl), 31)},
    // the picture on the display stays while the title waits (sys_timer_usleep)
    {0x14A48, ppc_lis(3, kSampleDepthHoldUs >> 16)},
    {0x14A4C, ppc_ori(3, 3, kSampleDepthHoldUs & 0xFFFF)},
    {0x14A50, ppc_li(11, 141)},
    {0x14A54, ppc_sc()},
    // one frame, number 3, with no colour clear
    {0x14A58, ppc_li(28, kSampleDepthFrames + 1)},
    {0x14A5C, ppc_bl(0x14A5C, 0x12680)}, // cellGcmResetFlipStatus
    // the frame's commands from the file at current, the frame number in the release
    {0x14A60, ppc_lwz(26, 8, 29)},
    {0x14A64, ppc_mr(3, 26)},
    {0x14A68, ppc_lis(4, kSampleDepthLocalEa >> 16)},
    {0x14A6C, ppc_addi(4, 4, kSampleDepthKeptAt)},
    {0x14A70, ppc_li(5, kSampleDepthKeptWords)},
    {0x14A74, ppc_bl(0x14A74, 0x11700)}, // copy_words
    {0x14A78, ppc_stw(28, 4 * kSampleDepthKeptAtRelease, 26)},
    {0x14A7C, ppc_addi(9, 26, 4 * kSampleDepthKeptWords)},
    {0x14A80, ppc_stw(9, 8, 29)},
    // the flip of buffer 0 through a marker in the ring
    {0x14A84, ppc_mr(3, 29)},
    {0x14A88, ppc_li(4, 0)},
    {0x14A8C, ppc_bl(0x14A8C, 0x126A0)}, // _cellGcmSetFlipCommand
    // put = current's IO offset, written after a sync
    {0x14A90, ppc_lwz(9, 8, 29)},
    {0x14A94, ppc_subf(9, 30, 9)},
    {0x14A98, ppc_sync()},
    {0x14A9C, ppc_stw(9, 0, 27)},
    // wait for the release into its label, then until the flip is done
    {0x14AA0, ppc_addi(3, 27, kSampleDepthLabelRelease - kSampleGfxLabelBelowControl)},
    {0x14AA4, ppc_mr(4, 28)},
    {0x14AA8, ppc_bl(0x14AA8, 0x12400)}, // wait_word
    {0x14AAC, ppc_stw(3, sample_d(kSampleDepthKeptReleases), 31)},
    {0x14AB0, ppc_bl(0x14AB0, 0x12480)}, // wait_flip
    {0x14AB4, ppc_stw(3, sample_d(kSampleDepthKeptPresented), 31)},
    // the report: the release and the frame presented
    {0x14AB8, ppc_addi(3, 31, sample_d(kSampleDepthFmtKept.address))},
    {0x14ABC, ppc_lwz(4, sample_d(kSampleDepthKeptReleases), 31)},
    {0x14AC0, ppc_lwz(5, sample_d(kSampleDepthKeptPresented), 31)},
    {0x14AC4, ppc_bl(0x14AC4, 0x11000)}, // print_line
    {0x14AC8, ppc_ld(26, 112, 1)},
    {0x14ACC, ppc_ld(27, 120, 1)},
    {0x14AD0, ppc_ld(28, 128, 1)},
    {0x14AD4, ppc_ld(29, 136, 1)},
    {0x14AD8, ppc_ld(30, 144, 1)},
    {0x14ADC, ppc_ld(31, 152, 1)},
    {0x14AE0, ppc_addi(1, 1, 160)},
    {0x14AE4, ppc_ld(0, 16, 1)},
    {0x14AE8, ppc_mtlr(0)},
    {0x14AEC, ppc_blr()},
};
static_assert(sizeof kSampleDepthProgram / sizeof kSampleDepthProgram[0] == 81 + 60);
static_assert(kSampleDepthScene + 81 * 4 <= kSampleDepthKeptScene && kSampleDepthKeptScene + 60 * 4 <= kSampleDepthTextEnd);

// The movie scene (0x14E00..), called after the audio-decoding scenes: the
// generator's PAMF file (USRDIR/media/sample.pam: a 64x32 AVC stream and a
// two-channel ATRAC3plus stream, three EP entries of {PTS, chunk offset}, three
// 32-byte chunks, the first opening with the AVC sequence parameter set) read
// whole into a 0x4000-byte _sys_malloc block (the file at +0, the picture at
// +0x1000, the player's structure at +0x3000). cellPamf reads the streams, the
// AVC stream's information and the EP count; a demuxer enables both streams
// and a video decoder opens for AVC; each EP entry's chunk goes through
// SetStream, its video AU through GetAu, DecodeAu, GetPicItem and GetPicture
// (RGBA, alpha 0xFF), one line each; EndSeq, Close, a Vpost Exec over the last
// picture; a movie player is initialised with a callback that prints every
// event, gets a descriptor of the file's URI, boots, opens the stream, starts
// (the skip line), stops, closes, and is finalised. The callbacks of the ES, the
// demuxer and the decoder count their calls. Its import stubs from 0x15200 with
// their descriptor slots from 0x24930; the heap and cellFs calls go through the
// library and files scenes' stubs.
inline constexpr uint32_t kSampleMovieTextWindow = 0x00014E00, kSampleMovieTextEnd = 0x00015600;
inline constexpr uint32_t kSampleMovieDataWindow = 0x00024800, kSampleMovieDataEnd = 0x00025000;
inline constexpr uint32_t kSampleMovieScene = 0x00014E00;
inline constexpr uint32_t kSampleMovieEsCallback = 0x00015140;
inline constexpr uint32_t kSampleMovieDmuxCallback = 0x00015160;
inline constexpr uint32_t kSampleMovieVdecCallback = 0x00015180;
inline constexpr uint32_t kSampleMovieSailCallback = 0x000151A0;
inline constexpr uint32_t kSampleMovieStubs = 0x00015200;
inline constexpr uint32_t kSampleMovieImportCount = 32;
inline constexpr uint32_t kSampleMovieSceneWords = 206, kSampleMovieSailCallbackWords = 14;
// Results and records.
inline constexpr uint32_t kSampleMovieReader = 0x00024800;      // the reader's key (never touched)
inline constexpr uint32_t kSampleMovieFd = 0x00024810;
inline constexpr uint32_t kSampleMovieRead = 0x00024818;        // bytes read (u64)
inline constexpr uint32_t kSampleMovieInitRc = 0x00024820;
inline constexpr uint32_t kSampleMovieStreams = 0x00024824;
inline constexpr uint32_t kSampleMovieEpCount = 0x00024828;
inline constexpr uint32_t kSampleMovieAvcInfo = 0x00024830;     // 18 bytes
inline constexpr uint32_t kSampleMovieEp = 0x00024848;          // the EP entry read last
inline constexpr uint32_t kSampleMovieDmuxType = 0x00024850;
inline constexpr uint32_t kSampleMovieDmuxHandle = 0x00024854;
inline constexpr uint32_t kSampleMovieFilterAvc = 0x00024858;   // filter ids: major, minor
inline constexpr uint32_t kSampleMovieFilterAtrac = 0x00024860;
inline constexpr uint32_t kSampleMovieEs = 0x00024868;          // the two ES handles
inline constexpr uint32_t kSampleMovieAuInfo = 0x00024870;      // the address GetAu hands out
inline constexpr uint32_t kSampleMovieVdecType = 0x00024874;
inline constexpr uint32_t kSampleMovieVdecCb = 0x00024878;      // the decoder's callback record
inline constexpr uint32_t kSampleMovieVdecHandle = 0x00024880;
inline constexpr uint32_t kSampleMovieItem = 0x00024884;        // the picture item's address
inline constexpr uint32_t kSampleMoviePicFormat = 0x00024888;   // format, matrix, alpha
inline constexpr uint32_t kSampleMovieCalls = 0x00024894;       // ES, demuxer and decoder callbacks
inline constexpr uint32_t kSampleMovieEndSeqRc = 0x000248A0;
inline constexpr uint32_t kSampleMovieVpostHandle = 0x000248A4;
inline constexpr uint32_t kSampleMovieExecRc = 0x000248A8;
inline constexpr uint32_t kSampleMovieVpostCfg = 0x000248B0;    // eight words
inline constexpr uint32_t kSampleMovieVpostCtrl = 0x000248D0;
inline constexpr uint32_t kSampleMovieVpostInfo = 0x000248E0;
inline constexpr uint32_t kSampleMovieSailDesc = 0x000248F0;
inline constexpr uint32_t kSampleMovieSailRc = 0x000248F4;      // Initialize2, Start, Stop, CloseStream
inline constexpr uint32_t kSampleMovieOpds = 0x00024910;        // ES, demuxer, decoder and player callbacks
inline constexpr uint32_t kSampleMovieSlots = 0x00024930;
inline constexpr uint32_t kSampleMovieTextBase = 0x000249C0;
// The heap block and where the scene puts things in it.
inline constexpr uint32_t kSampleMovieBlock = 0x4000, kSampleMovieFileMax = 0x1000;
inline constexpr uint32_t kSampleMoviePictureAt = 0x1000, kSampleMoviePlayerAt = 0x3000;
// The file the generator writes and the title reads.
inline constexpr const char* kSampleMovieFilePath = "USRDIR/media/sample.pam";
inline constexpr uint16_t kSampleMovieWidth = 64, kSampleMovieHeight = 32;
inline constexpr uint8_t kSampleMovieAvcProfile = 66, kSampleMovieAvcLevel = 30;
inline constexpr uint8_t kSampleMovieAtracChannelCode = 2;   // two channels
inline constexpr uint32_t kSampleMovieChunks = 3, kSampleMovieChunkSize = 32;
inline constexpr uint32_t kSampleMoviePtsStep = 3003;
// The chunks: the first holds the sequence parameter set of a 64x32 baseline
// picture (four by two macroblocks, no cropping), a picture parameter set and
// an IDR slice; the others a slice each. Only the parameter set's size is read.
inline constexpr uint8_t kSampleMovieChunkBytes[kSampleMovieChunks][kSampleMovieChunkSize] = {
    {0x00, 0x00, 0x00, 0x01, 0x67, kSampleMovieAvcProfile, 0x00, kSampleMovieAvcLevel, 0xF4, 0x22, 0xC8,
     0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80,
     0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x21, 0xA5, 0x5A, 0x12, 0x34, 0x56},
    {0x00, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x02, 0x4C, 0x23, 0x5F, 0x71, 0x84, 0x96, 0xA8, 0xBA, 0xCC,
     0xDE, 0xF0, 0x13, 0x25, 0x37, 0x49, 0x5B, 0x6D, 0x7F, 0x81, 0x93, 0xA5, 0xB7, 0xC9, 0xDB, 0xED},
    {0x00, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x04, 0x4C, 0x24, 0x6F, 0x72, 0x85, 0x97, 0xA9, 0xBB, 0xCD,
     0xDF, 0xF1, 0x14, 0x26, 0x38, 0x4A, 0x5C, 0x6E, 0x7E, 0x82, 0x94, 0xA6, 0xB8, 0xCA, 0xDC, 0xEE},
};
// Records the scene hands to the libraries.
inline constexpr uint32_t kSampleMovieDmuxTypeWords[] = {1};
inline constexpr uint32_t kSampleMovieFilterWords[] = {0xE0, 0, 0xBD, 0};   // AVC, then ATRAC3plus
inline constexpr uint32_t kSampleMovieVdecWords[] = {1, kSampleMovieOpds + 16, 0};   // AVC; the callback record
inline constexpr uint32_t kSampleMoviePicFormatWords[] = {1, 0, 0xFF000000};   // RGBA, BT.601, alpha 0xFF
inline constexpr uint32_t kSampleMovieVpostCfgWords[] = {kSampleMovieWidth, kSampleMovieHeight, 3, 0,
                                                         kSampleMovieWidth, kSampleMovieHeight, 1, 0};
inline constexpr uint32_t kSampleMovieOpdWords[] = {kSampleMovieEsCallback,   kSampleToc, kSampleMovieDmuxCallback, kSampleToc,
                                                    kSampleMovieVdecCallback, kSampleToc, kSampleMovieSailCallback, kSampleToc};
inline constexpr sample_word_block kSampleMovieDataBlocks[] = {
    {kSampleMovieDmuxType, kSampleMovieDmuxTypeWords, 1},
    {kSampleMovieFilterAvc, kSampleMovieFilterWords, 4},
    {kSampleMovieVdecType, kSampleMovieVdecWords, 3},
    {kSampleMoviePicFormat, kSampleMoviePicFormatWords, 3},
    {kSampleMovieVpostCfg, kSampleMovieVpostCfgWords, 8},
    {kSampleMovieOpds, kSampleMovieOpdWords, 8},
};
// The URI the player is given; the file's path is its end.
inline constexpr sample_text kSampleMovieUri = {kSampleMovieTextBase,
    "x-cell-fs:/dev_bdvd/PS3_GAME/USRDIR/media/sample.pam"};
inline constexpr uint32_t kSampleMoviePath = kSampleMovieTextBase + 10;
inline constexpr sample_text kSampleMovieFmtFile = {sample_text_end(kSampleMovieUri) + 1,
    "[sample] movie: the %u-byte PAMF file read in: ReaderInitialize %d, %u streams, the AVC stream %ux%u\n"};
inline constexpr sample_text kSampleMovieFmtDemuxer = {sample_text_end(kSampleMovieFmtFile) + 1,
    "[sample] movie: %u EP entries; the AVC and ATRAC3plus streams enabled on a demuxer as ES %u and %u\n"};
inline constexpr sample_text kSampleMovieFmtChunk = {sample_text_end(kSampleMovieFmtDemuxer) + 1,
    "[sample] movie: the EP entry's chunk at +0x%X: its AU at PTS %u gave a %ux%u picture item, first RGBA "
    "pixel 0x%08X\n"};
inline constexpr sample_text kSampleMovieFmtCalls = {sample_text_end(kSampleMovieFmtChunk) + 1,
    "[sample] movie: %u ES and %u demuxer callbacks; %u decoder callbacks, the last from EndSeq (%d); Vpost "
    "Exec %d\n"};
inline constexpr sample_text kSampleMovieFmtEvent = {sample_text_end(kSampleMovieFmtCalls) + 1,
    "[sample] movie: player event %u.%u (%u)\n"};
inline constexpr sample_text kSampleMovieFmtPlayer = {sample_text_end(kSampleMovieFmtEvent) + 1,
    "[sample] movie: player initialised (%d), descriptor %u; Start %d, Stop %d, CloseStream %d\n"};
inline constexpr sample_text kSampleMovieTexts[] = {kSampleMovieUri,      kSampleMovieFmtFile,  kSampleMovieFmtDemuxer,
                                                    kSampleMovieFmtChunk, kSampleMovieFmtCalls, kSampleMovieFmtEvent,
                                                    kSampleMovieFmtPlayer};
// The translation (generated/sample_movie.cpp) names the texts by these addresses.
static_assert(kSampleMoviePath == 0x000249CA && kSampleMovieFmtFile.address == 0x000249F5 &&
              kSampleMovieFmtDemuxer.address == 0x00024A5B && kSampleMovieFmtChunk.address == 0x00024ABF &&
              kSampleMovieFmtCalls.address == 0x00024B33 && kSampleMovieFmtEvent.address == 0x00024BA3 &&
              kSampleMovieFmtPlayer.address == 0x00024BCC);
// The scene's code, stubs and data lie inside its windows, one block after the other.
static_assert(kSampleMovieScene == kSampleMovieTextWindow &&
              kSampleMovieScene + 4 * kSampleMovieSceneWords <= kSampleMovieEsCallback);
static_assert(kSampleMovieSailCallback + 4 * kSampleMovieSailCallbackWords <= kSampleMovieStubs);
static_assert(kSampleMovieStubs + 0x20 * kSampleMovieImportCount <= kSampleMovieTextEnd);
static_assert(kSampleMovieReader == kSampleMovieDataWindow && kSampleMovieAvcInfo + 18 <= kSampleMovieEp);
static_assert(kSampleMovieCalls + 12 <= kSampleMovieEndSeqRc && kSampleMovieVpostCfg + 32 <= kSampleMovieVpostCtrl);
static_assert(kSampleMovieSailRc + 16 <= kSampleMovieOpds && kSampleMovieOpds + 32 <= kSampleMovieSlots);
static_assert(kSampleMovieSlots + 4 * kSampleMovieImportCount <= kSampleMovieTextBase);
static_assert(sample_text_end(kSampleMovieFmtPlayer) < kSampleMovieDataEnd);
static_assert(kSampleMoviePlayerAt + 512 <= kSampleMovieBlock &&
              kSampleMoviePictureAt + 4u * kSampleMovieWidth * kSampleMovieHeight <= kSampleMoviePlayerAt);
// The blocks that fill two records at once.
static_assert(kSampleMovieFilterAtrac == kSampleMovieFilterAvc + 8 && kSampleMovieVdecCb == kSampleMovieVdecType + 4);

// srdi ra,rs,n: rldicl ra,rs,64-n,n, whose shift and mask fields the MD form splits.
constexpr uint32_t ppc_srdi(uint32_t ra, uint32_t rs, uint32_t n)
{
    const uint32_t sh = 64 - n, mb = n;
    return 30u << 26 | rs << 21 | ra << 16 | (sh & 31) << 11 | ((mb & 31) << 1 | mb >> 5) << 5 | (sh >> 5) << 1;
}
static_assert(ppc_srdi(3, 3, 32) == 0x78630022 && ppc_srdi(4, 4, 32) == 0x78840022);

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

inline constexpr sample_word kSampleMovieWords[] = {
    {0x14E00, ppc_mflr(0)},
    {0x14E04, ppc_std(0, 16, 1)},
    {0x14E08, ppc_stdu(1, -128, 1)},
    {0x14E0C, ppc_std(31, 120, 1)},
    {0x14E10, ppc_std(30, 112, 1)},
    {0x14E14, ppc_std(29, 104, 1)},
    {0x14E18, ppc_lis(31, 2)},
    {0x14E1C, ppc_li(3, 0x4000)},
    {0x14E20, ppc_bl(0x14E20, 0x11C00)}, // _sys_malloc
    {0x14E24, ppc_mr(30, 3)},
    // the movie file read whole into the heap block
    {0x14E28, ppc_addi(3, 31, sample_d(kSampleMoviePath))},
    {0x14E2C, ppc_li(4, 0)},
    {0x14E30, ppc_addi(5, 31, sample_d(kSampleMovieFd))},
    {0x14E34, ppc_li(6, 0)},
    {0x14E38, ppc_li(7, 0)},
    {0x14E3C, ppc_bl(0x14E3C, 0x11DE0)}, // cellFsOpen
    {0x14E40, ppc_lwz(3, sample_d(kSampleMovieFd), 31)},
    {0x14E44, ppc_mr(4, 30)},
    {0x14E48, ppc_li(5, 0x1000)},
    {0x14E4C, ppc_addi(6, 31, sample_d(kSampleMovieRead))},
    {0x14E50, ppc_bl(0x14E50, 0x11E00)}, // cellFsRead
    {0x14E54, ppc_lwz(3, sample_d(kSampleMovieFd), 31)},
    {0x14E58, ppc_bl(0x14E58, 0x11E40)}, // cellFsClose
    // the reader: the streams, the AVC stream's information, the EP entries
    {0x14E5C, ppc_addi(3, 31, sample_d(kSampleMovieReader))},
    {0x14E60, ppc_mr(4, 30)},
    {0x14E64, ppc_lwz(5, sample_d(kSampleMovieRead + 4), 31)},
    {0x14E68, ppc_li(6, 0)},
    {0x14E6C, ppc_bl(0x14E6C, 0x15200)}, // cellPamfReaderInitialize
    {0x14E70, ppc_stw(3, sample_d(kSampleMovieInitRc), 31)},
    {0x14E74, ppc_addi(3, 31, sample_d(kSampleMovieReader))},
    {0x14E78, ppc_bl(0x14E78, 0x15220)}, // cellPamfReaderGetNumberOfStreams
    {0x14E7C, ppc_stw(3, sample_d(kSampleMovieStreams), 31)},
    {0x14E80, ppc_addi(3, 31, sample_d(kSampleMovieReader))},
    {0x14E84, ppc_li(4, 0)},
    {0x14E88, ppc_li(5, 0)},
    {0x14E8C, ppc_bl(0x14E8C, 0x15240)}, // cellPamfReaderSetStreamWithType
    {0x14E90, ppc_addi(3, 31, sample_d(kSampleMovieReader))},
    {0x14E94, ppc_addi(4, 31, sample_d(kSampleMovieAvcInfo))},
    {0x14E98, ppc_li(5, 18)},
    {0x14E9C, ppc_bl(0x14E9C, 0x15260)}, // cellPamfReaderGetStreamInfo
    {0x14EA0, ppc_addi(3, 31, sample_d(kSampleMovieReader))},
    {0x14EA4, ppc_addi(4, 31, sample_d(kSampleMovieEpCount))},
    {0x14EA8, ppc_bl(0x14EA8, 0x15280)}, // cellPamfReaderGetNumberOfEp
    // a demuxer with both streams enabled, a video decoder
    {0x14EAC, ppc_addi(3, 31, sample_d(kSampleMovieDmuxType))},
    {0x14EB0, ppc_li(4, 0)},
    {0x14EB4, ppc_addi(5, 31, sample_d(kSampleMovieOpds + 8))},
    {0x14EB8, ppc_li(6, 0)},
    {0x14EBC, ppc_addi(7, 31, sample_d(kSampleMovieDmuxHandle))},
    {0x14EC0, ppc_bl(0x14EC0, 0x152C0)}, // cellDmuxOpen
    {0x14EC4, ppc_lwz(3, sample_d(kSampleMovieDmuxHandle), 31)},
    {0x14EC8, ppc_addi(4, 31, sample_d(kSampleMovieFilterAvc))},
    {0x14ECC, ppc_li(5, 0)},
    {0x14ED0, ppc_addi(6, 31, sample_d(kSampleMovieOpds))},
    {0x14ED4, ppc_li(7, 0)},
    {0x14ED8, ppc_addi(8, 31, sample_d(kSampleMovieEs))},
    {0x14EDC, ppc_bl(0x14EDC, 0x152E0)}, // cellDmuxEnableEs
    {0x14EE0, ppc_lwz(3, sample_d(kSampleMovieDmuxHandle), 31)},
    {0x14EE4, ppc_addi(4, 31, sample_d(kSampleMovieFilterAtrac))},
    {0x14EE8, ppc_li(5, 0)},
    {0x14EEC, ppc_addi(6, 31, sample_d(kSampleMovieOpds))},
    {0x14EF0, ppc_li(7, 0)},
    {0x14EF4, ppc_addi(8, 31, sample_d(kSampleMovieEs + 4))},
    {0x14EF8, ppc_bl(0x14EF8, 0x152E0)}, // cellDmuxEnableEs
    {0x14EFC, ppc_addi(3, 31, sample_d(kSampleMovieVdecType))},
    {0x14F00, ppc_li(4, 0)},
    {0x14F04, ppc_addi(5, 31, sample_d(kSampleMovieVdecCb))},
    {0x14F08, ppc_addi(6, 31, sample_d(kSampleMovieVdecHandle))},
    {0x14F0C, ppc_bl(0x14F0C, 0x15380)}, // cellVdecOpen
    {0x14F10, ppc_lwz(3, sample_d(kSampleMovieVdecHandle), 31)},
    {0x14F14, ppc_bl(0x14F14, 0x153A0)}, // cellVdecStartSeq
    {0x14F18, ppc_addi(3, 31, sample_d(kSampleMovieFmtFile.address))},
    {0x14F1C, ppc_lwz(4, sample_d(kSampleMovieRead + 4), 31)},
    {0x14F20, ppc_lwz(5, sample_d(kSampleMovieInitRc), 31)},
    {0x14F24, ppc_lwz(6, sample_d(kSampleMovieStreams), 31)},
    {0x14F28, ppc_lhz(7, sample_d(kSampleMovieAvcInfo + 2), 31)},
    {0x14F2C, ppc_lhz(8, sample_d(kSampleMovieAvcInfo + 4), 31)},
    {0x14F30, ppc_bl(0x14F30, kSampleLibraryPrint)}, // print_line
    {0x14F34, ppc_addi(3, 31, sample_d(kSampleMovieFmtDemuxer.address))},
    {0x14F38, ppc_lwz(4, sample_d(kSampleMovieEpCount), 31)},
    {0x14F3C, ppc_lwz(5, sample_d(kSampleMovieEs), 31)},
    {0x14F40, ppc_lwz(6, sample_d(kSampleMovieEs + 4), 31)},
    {0x14F44, ppc_bl(0x14F44, kSampleLibraryPrint)}, // print_line
    // each EP entry's chunk through the demuxer, its video AU through the decoder: r29 the entry
    {0x14F48, ppc_li(29, 0)},
    {0x14F4C, ppc_lwz(9, sample_d(kSampleMovieEpCount), 31)},
    {0x14F50, ppc_cmplw(29, 9)},
    {0x14F54, ppc_bc(4, 0, 0x14F54, 0x14FF4)},
    {0x14F58, ppc_addi(3, 31, sample_d(kSampleMovieReader))},
    {0x14F5C, ppc_mr(4, 29)},
    {0x14F60, ppc_addi(5, 31, sample_d(kSampleMovieEp))},
    {0x14F64, ppc_bl(0x14F64, 0x152A0)}, // cellPamfReaderGetEp
    {0x14F68, ppc_lwz(3, sample_d(kSampleMovieDmuxHandle), 31)},
    {0x14F6C, ppc_lwz(4, sample_d(kSampleMovieEp + 4), 31)},
    {0x14F70, ppc_add(4, 4, 30)},
    {0x14F74, ppc_li(5, 32)},
    {0x14F78, ppc_li(6, 0)},
    {0x14F7C, ppc_li(7, 0)},
    {0x14F80, ppc_bl(0x14F80, 0x15300)}, // cellDmuxSetStream
    {0x14F84, ppc_lwz(3, sample_d(kSampleMovieEs), 31)},
    {0x14F88, ppc_addi(4, 31, sample_d(kSampleMovieAuInfo))},
    {0x14F8C, ppc_li(5, 0)},
    {0x14F90, ppc_bl(0x14F90, 0x15320)}, // cellDmuxGetAu
    {0x14F94, ppc_lwz(3, sample_d(kSampleMovieVdecHandle), 31)},
    {0x14F98, ppc_li(4, 0)},
    {0x14F9C, ppc_lwz(5, sample_d(kSampleMovieAuInfo), 31)},
    {0x14FA0, ppc_bl(0x14FA0, 0x153C0)}, // cellVdecDecodeAu
    {0x14FA4, ppc_lwz(3, sample_d(kSampleMovieEs), 31)},
    {0x14FA8, ppc_bl(0x14FA8, 0x15340)}, // cellDmuxReleaseAu
    {0x14FAC, ppc_lwz(3, sample_d(kSampleMovieVdecHandle), 31)},
    {0x14FB0, ppc_addi(4, 31, sample_d(kSampleMovieItem))},
    {0x14FB4, ppc_bl(0x14FB4, 0x153E0)}, // cellVdecGetPicItem
    {0x14FB8, ppc_lwz(3, sample_d(kSampleMovieVdecHandle), 31)},
    {0x14FBC, ppc_addi(4, 31, sample_d(kSampleMoviePicFormat))},
    {0x14FC0, ppc_addi(5, 30, 0x1000)},
    {0x14FC4, ppc_bl(0x14FC4, 0x15400)}, // cellVdecGetPicture
    {0x14FC8, ppc_lwz(9, sample_d(kSampleMovieItem), 31)},
    {0x14FCC, ppc_lwz(10, 72, 9)},
    {0x14FD0, ppc_addi(3, 31, sample_d(kSampleMovieFmtChunk.address))},
    {0x14FD4, ppc_lwz(4, sample_d(kSampleMovieEp + 4), 31)},
    {0x14FD8, ppc_lwz(5, 20, 9)},
    {0x14FDC, ppc_lhz(6, 0, 10)},
    {0x14FE0, ppc_lhz(7, 2, 10)},
    {0x14FE4, ppc_lwz(8, 0x1000, 30)},
    {0x14FE8, ppc_bl(0x14FE8, kSampleLibraryPrint)}, // print_line
    {0x14FEC, ppc_addi(29, 29, 1)},
    {0x14FF0, ppc_b(0x14FF0, 0x14F4C)},
    {0x14FF4, ppc_lwz(3, sample_d(kSampleMovieVdecHandle), 31)},
    {0x14FF8, ppc_bl(0x14FF8, 0x15420)}, // cellVdecEndSeq
    {0x14FFC, ppc_stw(3, sample_d(kSampleMovieEndSeqRc), 31)},
    {0x15000, ppc_lwz(3, sample_d(kSampleMovieVdecHandle), 31)},
    {0x15004, ppc_bl(0x15004, 0x15440)}, // cellVdecClose
    {0x15008, ppc_lwz(3, sample_d(kSampleMovieDmuxHandle), 31)},
    {0x1500C, ppc_bl(0x1500C, 0x15360)}, // cellDmuxClose
    // a post-processor run over the last picture
    {0x15010, ppc_addi(3, 31, sample_d(kSampleMovieVpostCfg))},
    {0x15014, ppc_li(4, 0)},
    {0x15018, ppc_addi(5, 31, sample_d(kSampleMovieVpostHandle))},
    {0x1501C, ppc_bl(0x1501C, 0x15460)}, // cellVpostInit
    {0x15020, ppc_lwz(3, sample_d(kSampleMovieVpostHandle), 31)},
    {0x15024, ppc_addi(4, 30, 0x1000)},
    {0x15028, ppc_addi(5, 31, sample_d(kSampleMovieVpostCtrl))},
    {0x1502C, ppc_addi(6, 30, 0x1000)},
    {0x15030, ppc_addi(7, 31, sample_d(kSampleMovieVpostInfo))},
    {0x15034, ppc_bl(0x15034, 0x15480)}, // cellVpostExec
    {0x15038, ppc_stw(3, sample_d(kSampleMovieExecRc), 31)},
    {0x1503C, ppc_lwz(3, sample_d(kSampleMovieVpostHandle), 31)},
    {0x15040, ppc_bl(0x15040, 0x154A0)}, // cellVpostEnd
    {0x15044, ppc_addi(3, 31, sample_d(kSampleMovieFmtCalls.address))},
    {0x15048, ppc_lwz(4, sample_d(kSampleMovieCalls), 31)},
    {0x1504C, ppc_lwz(5, sample_d(kSampleMovieCalls + 4), 31)},
    {0x15050, ppc_lwz(6, sample_d(kSampleMovieCalls + 8), 31)},
    {0x15054, ppc_lwz(7, sample_d(kSampleMovieEndSeqRc), 31)},
    {0x15058, ppc_lwz(8, sample_d(kSampleMovieExecRc), 31)},
    {0x1505C, ppc_bl(0x1505C, kSampleLibraryPrint)}, // print_line
    // the movie player on the same file: r29 its structure, in the heap block
    {0x15060, ppc_addi(29, 30, 0x3000)},
    {0x15064, ppc_mr(3, 29)},
    {0x15068, ppc_li(4, 0)},
    {0x1506C, ppc_addi(5, 31, sample_d(kSampleMovieOpds + 24))},
    {0x15070, ppc_li(6, 0)},
    {0x15074, ppc_bl(0x15074, 0x154C0)}, // cellSailPlayerInitialize2
    {0x15078, ppc_stw(3, sample_d(kSampleMovieSailRc), 31)},
    {0x1507C, ppc_mr(3, 29)},
    {0x15080, ppc_li(4, 0)},
    {0x15084, ppc_li(5, 0)},
    {0x15088, ppc_addi(6, 31, sample_d(kSampleMovieUri.address))},
    {0x1508C, ppc_addi(7, 31, sample_d(kSampleMovieSailDesc))},
    {0x15090, ppc_bl(0x15090, 0x154E0)}, // cellSailPlayerCreateDescriptor
    {0x15094, ppc_mr(3, 29)},
    {0x15098, ppc_lwz(4, sample_d(kSampleMovieSailDesc), 31)},
    {0x1509C, ppc_bl(0x1509C, 0x15500)}, // cellSailPlayerAddDescriptor
    {0x150A0, ppc_mr(3, 29)},
    {0x150A4, ppc_li(4, 0)},
    {0x150A8, ppc_bl(0x150A8, 0x15520)}, // cellSailPlayerBoot
    {0x150AC, ppc_mr(3, 29)},
    {0x150B0, ppc_li(4, 0)},
    {0x150B4, ppc_bl(0x150B4, 0x15540)}, // cellSailPlayerOpenStream
    {0x150B8, ppc_mr(3, 29)},
    {0x150BC, ppc_li(4, 0)},
    {0x150C0, ppc_li(5, 0)},
    {0x150C4, ppc_bl(0x150C4, 0x15560)}, // cellSailPlayerStart
    {0x150C8, ppc_stw(3, sample_d(kSampleMovieSailRc + 4), 31)},
    {0x150CC, ppc_mr(3, 29)},
    {0x150D0, ppc_li(4, 0)},
    {0x150D4, ppc_bl(0x150D4, 0x15580)}, // cellSailPlayerStop
    {0x150D8, ppc_stw(3, sample_d(kSampleMovieSailRc + 8), 31)},
    {0x150DC, ppc_mr(3, 29)},
    {0x150E0, ppc_li(4, 0)},
    {0x150E4, ppc_bl(0x150E4, 0x155A0)}, // cellSailPlayerCloseStream
    {0x150E8, ppc_stw(3, sample_d(kSampleMovieSailRc + 12), 31)},
    {0x150EC, ppc_mr(3, 29)},
    {0x150F0, ppc_lwz(4, sample_d(kSampleMovieSailDesc), 31)},
    {0x150F4, ppc_bl(0x150F4, 0x155C0)}, // cellSailPlayerDestroyDescriptor
    {0x150F8, ppc_mr(3, 29)},
    {0x150FC, ppc_bl(0x150FC, 0x155E0)}, // cellSailPlayerFinalize
    {0x15100, ppc_addi(3, 31, sample_d(kSampleMovieFmtPlayer.address))},
    {0x15104, ppc_lwz(4, sample_d(kSampleMovieSailRc), 31)},
    {0x15108, ppc_lwz(5, sample_d(kSampleMovieSailDesc), 31)},
    {0x1510C, ppc_lwz(6, sample_d(kSampleMovieSailRc + 4), 31)},
    {0x15110, ppc_lwz(7, sample_d(kSampleMovieSailRc + 8), 31)},
    {0x15114, ppc_lwz(8, sample_d(kSampleMovieSailRc + 12), 31)},
    {0x15118, ppc_bl(0x15118, kSampleLibraryPrint)}, // print_line
    {0x1511C, ppc_ld(29, 104, 1)},
    {0x15120, ppc_ld(30, 112, 1)},
    {0x15124, ppc_ld(31, 120, 1)},
    {0x15128, ppc_addi(1, 1, 128)},
    {0x1512C, ppc_ld(0, 16, 1)},
    {0x15130, ppc_mtlr(0)},
    {0x15134, ppc_blr()},
    // 0x15140 the ES callback
    {0x15140, ppc_lis(9, 2)},
    {0x15144, ppc_lwz(10, sample_d(kSampleMovieCalls), 9)},
    {0x15148, ppc_addi(10, 10, 1)},
    {0x1514C, ppc_stw(10, sample_d(kSampleMovieCalls), 9)},
    {0x15150, ppc_li(3, 0)},
    {0x15154, ppc_blr()},
    // 0x15160 the demuxer's callback
    {0x15160, ppc_lis(9, 2)},
    {0x15164, ppc_lwz(10, sample_d(kSampleMovieCalls + 4), 9)},
    {0x15168, ppc_addi(10, 10, 1)},
    {0x1516C, ppc_stw(10, sample_d(kSampleMovieCalls + 4), 9)},
    {0x15170, ppc_li(3, 0)},
    {0x15174, ppc_blr()},
    // 0x15180 the decoder's callback
    {0x15180, ppc_lis(9, 2)},
    {0x15184, ppc_lwz(10, sample_d(kSampleMovieCalls + 8), 9)},
    {0x15188, ppc_addi(10, 10, 1)},
    {0x1518C, ppc_stw(10, sample_d(kSampleMovieCalls + 8), 9)},
    {0x15190, ppc_li(3, 0)},
    {0x15194, ppc_blr()},
    // 0x151A0 the player's callback
    {0x151A0, ppc_mflr(0)},
    {0x151A4, ppc_std(0, 16, 1)},
    {0x151A8, ppc_stdu(1, -128, 1)},
    {0x151AC, ppc_mr(6, 5)},
    {0x151B0, ppc_mr(5, 4)},
    {0x151B4, ppc_srdi(4, 4, 32)},
    {0x151B8, ppc_lis(3, 2)},
    {0x151BC, ppc_addi(3, 3, sample_d(kSampleMovieFmtEvent.address))},
    {0x151C0, ppc_bl(0x151C0, kSampleLibraryPrint)}, // print_line
    {0x151C4, ppc_addi(1, 1, 128)},
    {0x151C8, ppc_ld(0, 16, 1)},
    {0x151CC, ppc_mtlr(0)},
    {0x151D0, ppc_li(3, 0)},
    {0x151D4, ppc_blr()},
    // 0x15200.. the scene's import stubs
    STUB(0x15200, 0x4930), // cellPamfReaderInitialize
    STUB(0x15220, 0x4934), // cellPamfReaderGetNumberOfStreams
    STUB(0x15240, 0x4938), // cellPamfReaderSetStreamWithType
    STUB(0x15260, 0x493C), // cellPamfReaderGetStreamInfo
    STUB(0x15280, 0x4940), // cellPamfReaderGetNumberOfEp
    STUB(0x152A0, 0x4944), // cellPamfReaderGetEp
    STUB(0x152C0, 0x4948), // cellDmuxOpen
    STUB(0x152E0, 0x494C), // cellDmuxEnableEs
    STUB(0x15300, 0x4950), // cellDmuxSetStream
    STUB(0x15320, 0x4954), // cellDmuxGetAu
    STUB(0x15340, 0x4958), // cellDmuxReleaseAu
    STUB(0x15360, 0x495C), // cellDmuxClose
    STUB(0x15380, 0x4960), // cellVdecOpen
    STUB(0x153A0, 0x4964), // cellVdecStartSeq
    STUB(0x153C0, 0x4968), // cellVdecDecodeAu
    STUB(0x153E0, 0x496C), // cellVdecGetPicItem
    STUB(0x15400, 0x4970), // cellVdecGetPicture
    STUB(0x15420, 0x4974), // cellVdecEndSeq
    STUB(0x15440, 0x4978), // cellVdecClose
    STUB(0x15460, 0x497C), // cellVpostInit
    STUB(0x15480, 0x4980), // cellVpostExec
    STUB(0x154A0, 0x4984), // cellVpostEnd
    STUB(0x154C0, 0x4988), // cellSailPlayerInitialize2
    STUB(0x154E0, 0x498C), // cellSailPlayerCreateDescriptor
    STUB(0x15500, 0x4990), // cellSailPlayerAddDescriptor
    STUB(0x15520, 0x4994), // cellSailPlayerBoot
    STUB(0x15540, 0x4998), // cellSailPlayerOpenStream
    STUB(0x15560, 0x499C), // cellSailPlayerStart
    STUB(0x15580, 0x49A0), // cellSailPlayerStop
    STUB(0x155A0, 0x49A4), // cellSailPlayerCloseStream
    STUB(0x155C0, 0x49A8), // cellSailPlayerDestroyDescriptor
    STUB(0x155E0, 0x49AC), // cellSailPlayerFinalize
};
// The later scenes' list (0x47F00, the last words of the second text segment),
// called by the finish function after the SPU scene: each later scene has one
// call here, in the order they run; a place not taken yet holds a nop.
inline constexpr uint32_t kSampleLaterScenes = 0x00047F00;
inline constexpr uint32_t ppc_nop() { return ppc_ori(0, 0, 0); }
inline constexpr sample_word kSampleLaterScenesWords[] = {
    {0x47F00, ppc_mflr(0)},
    {0x47F04, ppc_std(0, 16, 1)},
    {0x47F08, ppc_stdu(1, -128, 1)},
    {0x47F0C, ppc_bl(0x47F0C, 0x40000)},   // the raw SPU scene (its block at the end of this file)
    {0x47F10, ppc_bl(0x47F10, 0x16600)},   // the SPURS scene (its block at the end of this file)
    {0x47F14, ppc_bl(0x47F14, 0x46800)},   // the text-and-pictures scene: its wrapper (its block at the end of this file)
    {0x47F18, ppc_bl(0x47F18, 0x44000)},   // the patches scene
    {0x47F1C, ppc_bl(0x47F1C, 0x45000)},   // the input devices scene
    {0x47F20, ppc_bl(0x47F20, 0x45C00)},   // the services scene (its block at the end of this file)
    {0x47F24, ppc_bl(0x47F24, 0x57F00)},   // the network scenes' list
    {0x47F28, ppc_bl(0x47F28, 0x17C00)},   // the turning-frames scene (the last before the exit)
    {0x47F2C, ppc_addi(1, 1, 128)},
    {0x47F30, ppc_ld(0, 16, 1)},
    {0x47F34, ppc_mtlr(0)},
    {0x47F38, ppc_blr()},
};
static_assert(kSampleLaterScenes >= kSampleScenesTextBase &&
              kSampleLaterScenes + 4 * std::size(kSampleLaterScenesWords) <= kSampleScenesTextBase + kSampleScenesTextSize);

// The network scenes' list (0x57F00, the last words of the third text
// segment), called from the later scenes' list before the turning frames: one
// call per network scene, in the order they run; a place not taken yet holds a
// nop.
inline constexpr uint32_t kSampleNetScenes = 0x00057F00;
inline constexpr sample_word kSampleNetScenesWords[] = {
    {0x57F00, ppc_mflr(0)},
    {0x57F04, ppc_std(0, 16, 1)},
    {0x57F08, ppc_stdu(1, -128, 1)},
    {0x57F0C, ppc_bl(0x57F0C, 0x50800)},   // the network scene (sockets, network control, NP; its block at the end of this file)
    {0x57F10, ppc_bl(0x57F10, 0x56900)},   // the rooms scene (its block at the end of this file)
    {0x57F14, ppc_bl(0x57F14, 0x52000)},   // the trophies scene (its block at the end of this file)
    {0x57F18, ppc_bl(0x57F18, 0x52600)},   // the title user storage scene
    {0x57F1C, ppc_bl(0x57F1C, 0x56700)},   // the score scene, then its two-player lines (with the rooms scene's block)
    {0x57F20, ppc_bl(0x57F20, 0x53800)},   // the HTTP scene (its block at the end of this file)
    {0x57F24, ppc_addi(1, 1, 128)},
    {0x57F28, ppc_ld(0, 16, 1)},
    {0x57F2C, ppc_mtlr(0)},
    {0x57F30, ppc_blr()},
};
static_assert(kSampleNetScenes >= kSampleNetScenesTextBase &&
              kSampleNetScenes + 4 * std::size(kSampleNetScenesWords) <= kSampleNetScenesTextBase + kSampleNetScenesTextSize);

// The patches scene (0x44000.., from the later scenes' list): twelve frames of
// the title's loop as the frame-rate patch sees them, over the supported
// build's own words at their own addresses. Each frame advances the logic-flip
// word, reads pad port 0 (cellPadGetData runs the patch's pacer first), advances
// the phase word as the title does ((phase + 1) mod the divisor word), makes the
// four indirect calls through the call-site functions whose bctrl returns to
// 0x1AFF0, 0x1B078, 0x1B0A4 and 0x9D58BC, and flips buffer 0 (no context: a
// direct flip). Every call goes to one callee that counts its site's calls and
// shifts the r4 it was given into its site's bit word. Four console lines:
// the results of the pad and flip calls, the calls per site, the r4 bits of the
// site 0x9D58BC (one per frame, the first frame highest) and the K, K integer,
// fraction and divisor words. A fifth line: the r4 of the functions around
// the boot sequence's two loads of 0x36 (0x1C0C8 and 0x1C4C8, each stored into
// the record r3 names; the tweak file's instruction guards make a load 0x34)
// and the widescreen culling's k word (0, or 1.0 and up in the expand aspect
// mode). The stock title makes every call with r4 = 1;
// with ZFL_FPS=60 and ZFL_FPS_PACE=frames every other frame is an in-between
// frame, on which the first three sites are skipped and the fourth sees r4 = 0.
// It reuses the pads scene's and the frames scene's import stubs and the
// library scene's print_line.
inline constexpr uint32_t kSamplePatchesScene = 0x00044000;
inline constexpr uint32_t kSamplePatchesCallee = 0x00044400;   // (r4 = argument, r5 = its site's record)
inline constexpr uint32_t kSamplePatchesTextEnd = 0x00045000;
inline constexpr uint32_t kSamplePatchesFrames = 12;
// The call sites: each function calls r3's code (mtctr, bctrl) with the
// caller's r4 and r5; {function, return address of its bctrl}.
struct sample_call_site {
    uint32_t function;
    uint32_t returns_to;
};
inline constexpr sample_call_site kSamplePatchesSites[4] = {
    {0x0001AFDC, 0x0001AFF0}, {0x0001B064, 0x0001B078}, {0x0001B090, 0x0001B0A4}, {0x009D58A8, 0x009D58BC},
};
// The supported build's words the patch knows it by and works on.
inline constexpr uint32_t kSamplePatchesKWord = 0x00D9C1F0;        // f32 K, then u32 K at +4
inline constexpr uint32_t kSamplePatchesFractionWord = 0x00D9C1FC;
inline constexpr uint32_t kSamplePatchesDivisorWord = 0x00D9C210;  // 2
inline constexpr uint32_t kSamplePatchesSequencePtr = 0x00DB8D68;
inline constexpr uint32_t kSamplePatchesFlipWord = 0x00DB8D80;
inline constexpr uint32_t kSamplePatchesModeByte = 0x00DB8D84;     // 0
inline constexpr uint32_t kSamplePatchesPhaseWord = 0x00DB8D88;
inline constexpr uint32_t kSamplePatchesSequence = 0x00DB8DC0;     // its number at +12: 0x49, on a course
inline constexpr uint32_t kSamplePatchesRatePtr = 0x018D7C6C;
inline constexpr uint32_t kSamplePatchesRate = 0x018D7C80;         // frame rate +0x260: 30; clock +0x280, phase +0x59C
inline constexpr uint32_t kSamplePatchesCourse = 0x49;
inline constexpr uint32_t kSamplePatchesWideKWord = 0x00D9C1F8;    // f32 k of the widescreen culling
// The functions around the two guarded loads: {function, the load's address}.
inline constexpr sample_call_site kSamplePatchesBootLoads[2] = {{0x0001C0C0, 0x0001C0C8}, {0x0001C4C0, 0x0001C4C8}};
// The flip word starts one before 0, the value the pacer starts from as "none
// seen": the earlier scenes' reads of port 0 come before the title's first
// frame, and the scene's first frame makes it 0.
inline constexpr uint32_t kSamplePatchesFlipStart = 0xFFFFFFFF;
// Zero-filled segments of their own around them: {address, size, writable}.
struct sample_segment {
    uint32_t vaddr;
    uint32_t size;
    bool writable;
};
inline constexpr sample_segment kSamplePatchesSegments[] = {
    {0x0001AF00, 0x200, false},   // the three skipped call sites
    {0x009D5800, 0x100, false},   // the pacer's call site
    {0x00D9C100, 0x200, true},    // the K, fraction and divisor words
    {0x00DB8D00, 0x100, true},    // the sequence pointer, flip, mode and phase words, the sequence object
    {0x018D7C00, 0x700, true},    // the frame-rate pointer and object
    {0x0001C000, 0x600, false},   // the boot sequence's two guarded loads
};
// The scene's data (r31): the results of cellPadInit, the last cellPadGetData
// and the last flip, one {calls, r4 bits} record per site, port 0's record.
inline constexpr uint32_t kSamplePatchesData = 0x0004A400;
inline constexpr uint32_t kSamplePatchesInitRc = 0x0004A400;
inline constexpr uint32_t kSamplePatchesReadRc = 0x0004A404;
inline constexpr uint32_t kSamplePatchesFlipRc = 0x0004A408;
inline constexpr uint32_t kSamplePatchesRecords = 0x0004A410;     // 4 x {calls, r4 bits}
inline constexpr uint32_t kSamplePatchesBootR4 = 0x0004A430;      // r4 of 0x1C0C8, then of 0x1C4C8
inline constexpr uint32_t kSamplePatchesPadRecord = 0x0004A440;   // 132 bytes
inline constexpr uint32_t kSamplePatchesTextBase = 0x0004A500;
inline constexpr uint32_t kSamplePatchesDataEnd = 0x0004A800;
inline constexpr sample_text kSamplePatchesFmtFrames = {kSamplePatchesTextBase,
    "[sample] patches: cellPadInit %d; 12 frames, each a read of port 0 (the last %d), four calls and a flip "
    "(the last %d)\n"};
inline constexpr sample_text kSamplePatchesFmtCalls = {sample_text_end(kSamplePatchesFmtFrames) + 1,
    "[sample] patches: calls returning to 0x1AFF0 %u, 0x1B078 %u, 0x1B0A4 %u and 0x9D58BC %u times\n"};
inline constexpr sample_text kSamplePatchesFmtR4 = {sample_text_end(kSamplePatchesFmtCalls) + 1,
    "[sample] patches: r4 at the call returning to 0x9D58BC, one bit per frame, the first highest: 0x%X\n"};
inline constexpr sample_text kSamplePatchesFmtWords = {sample_text_end(kSamplePatchesFmtR4) + 1,
    "[sample] patches: K words 0x%08X and %u, fraction word 0x%08X, divisor %u\n"};
inline constexpr sample_text kSamplePatchesFmtBoot = {sample_text_end(kSamplePatchesFmtWords) + 1,
    "[sample] patches: r4 0x%X at 0x1C0C8 and 0x%X at 0x1C4C8, k word 0x%08X\n"};
inline constexpr sample_text kSamplePatchesTexts[] = {
    kSamplePatchesFmtFrames, kSamplePatchesFmtCalls, kSamplePatchesFmtR4, kSamplePatchesFmtWords, kSamplePatchesFmtBoot,
};
// The translation (generated/sample_patches.cpp) names the formats by these addresses.
static_assert(kSamplePatchesFmtCalls.address == 0x0004A577 && kSamplePatchesFmtR4.address == 0x0004A5D6 &&
              kSamplePatchesFmtWords.address == 0x0004A63A && kSamplePatchesFmtBoot.address == 0x0004A685);

// A call-site function at `at`: a frame, r3's code called (bctrl at +0x10), back.
// A function around a guarded load at `at` + 8: r4 = 0x36, stored where r3 points.
#define PATCHES_BOOT_LOAD(at)                                                                                \
    {at + 0x00, ppc_mr(9, 3)}, {at + 0x04, ppc_li(3, 0)}, {at + 0x08, ppc_li(4, 0x36)},                    \
    {at + 0x0C, ppc_stw(4, 0, 9)}, {at + 0x10, ppc_blr()}
#define PATCHES_SITE(at)                                                                                     \
    {at + 0x00, ppc_mflr(0)}, {at + 0x04, ppc_std(0, 16, 1)}, {at + 0x08, ppc_stdu(1, -112, 1)},           \
    {at + 0x0C, ppc_mtctr(3)}, {at + 0x10, ppc_bctrl()}, {at + 0x14, ppc_addi(1, 1, 112)},                 \
    {at + 0x18, ppc_ld(0, 16, 1)}, {at + 0x1C, ppc_mtlr(0)}, {at + 0x20, ppc_blr()}

inline constexpr sample_word kSamplePatchesWords[] = {
    // 0x44000 the scene
    {0x44000, ppc_mflr(0)},
    {0x44004, ppc_std(0, 16, 1)},
    {0x44008, ppc_stdu(1, -160, 1)},
    {0x4400C, ppc_std(31, 152, 1)},
    {0x44010, ppc_std(30, 144, 1)},
    {0x44014, ppc_std(29, 136, 1)},
    {0x44018, ppc_std(28, 128, 1)},
    {0x4401C, ppc_std(27, 120, 1)},
    {0x44020, ppc_lis(31, 4)},
    {0x44024, ppc_ori(31, 31, 0xA400)},          // r31 = the scene's data
    {0x44028, ppc_lis(30, 0xDC)},
    {0x4402C, ppc_addi(30, 30, -0x7280)},        // r30 = the flip word (phase at +8)
    {0x44030, ppc_lis(29, 0xDA)},
    {0x44034, ppc_addi(29, 29, -0x3E10)},        // r29 = the K word (fraction +0xC, divisor +0x20)
    {0x44038, ppc_lis(27, 4)},
    {0x4403C, ppc_ori(27, 27, 0x4400)},          // r27 = the callee
    {0x44040, ppc_li(3, 1)},
    {0x44044, ppc_bl(0x44044, 0x12A00)},         // cellPadInit
    {0x44048, ppc_stw(3, 0, 31)},
    {0x4404C, ppc_li(28, 12)},
    // a frame: a new flip word, the pad read, the phase advanced
    {0x44050, ppc_lwz(9, 0, 30)},
    {0x44054, ppc_addi(9, 9, 1)},
    {0x44058, ppc_stw(9, 0, 30)},
    {0x4405C, ppc_li(3, 0)},
    {0x44060, ppc_addi(4, 31, 0x40)},
    {0x44064, ppc_bl(0x44064, 0x12A20)},         // cellPadGetData
    {0x44068, ppc_stw(3, 4, 31)},
    {0x4406C, ppc_lwz(9, 8, 30)},
    {0x44070, ppc_addi(9, 9, 1)},
    {0x44074, ppc_lwz(10, 0x20, 29)},
    {0x44078, ppc_divwu(11, 9, 10)},
    {0x4407C, ppc_mullw(11, 11, 10)},
    {0x44080, ppc_subf(9, 11, 9)},
    {0x44084, ppc_stw(9, 8, 30)},
    // the four calls, r4 = 1, r5 = the site's record
    {0x44088, ppc_mr(3, 27)},
    {0x4408C, ppc_li(4, 1)},
    {0x44090, ppc_addi(5, 31, 0x10)},
    {0x44094, ppc_bl(0x44094, 0x1AFDC)},
    {0x44098, ppc_mr(3, 27)},
    {0x4409C, ppc_li(4, 1)},
    {0x440A0, ppc_addi(5, 31, 0x18)},
    {0x440A4, ppc_bl(0x440A4, 0x1B064)},
    {0x440A8, ppc_mr(3, 27)},
    {0x440AC, ppc_li(4, 1)},
    {0x440B0, ppc_addi(5, 31, 0x20)},
    {0x440B4, ppc_bl(0x440B4, 0x1B090)},
    {0x440B8, ppc_mr(3, 27)},
    {0x440BC, ppc_li(4, 1)},
    {0x440C0, ppc_addi(5, 31, 0x28)},
    {0x440C4, ppc_bl(0x440C4, 0x9D58A8)},
    // the flip of buffer 0, the next frame
    {0x440C8, ppc_li(3, 0)},
    {0x440CC, ppc_li(4, 0)},
    {0x440D0, ppc_bl(0x440D0, 0x126A0)},         // _cellGcmSetFlipCommand
    {0x440D4, ppc_stw(3, 8, 31)},
    {0x440D8, ppc_addi(28, 28, -1)},
    {0x440DC, ppc_cmpwi(28, 0)},
    {0x440E0, ppc_bne(0x440E0, 0x44050)},
    {0x440E4, ppc_bl(0x440E4, 0x12A40)},         // cellPadEnd
    // the four lines
    {0x440E8, ppc_addi(3, 31, 0x100)},
    {0x440EC, ppc_lwz(4, 0, 31)},
    {0x440F0, ppc_lwz(5, 4, 31)},
    {0x440F4, ppc_lwz(6, 8, 31)},
    {0x440F8, ppc_bl(0x440F8, 0x11000)},         // print_line
    {0x440FC, ppc_addi(3, 31, 0x177)},
    {0x44100, ppc_lwz(4, 0x10, 31)},
    {0x44104, ppc_lwz(5, 0x18, 31)},
    {0x44108, ppc_lwz(6, 0x20, 31)},
    {0x4410C, ppc_lwz(7, 0x28, 31)},
    {0x44110, ppc_bl(0x44110, 0x11000)},
    {0x44114, ppc_addi(3, 31, 0x1D6)},
    {0x44118, ppc_lwz(4, 0x2C, 31)},
    {0x4411C, ppc_bl(0x4411C, 0x11000)},
    {0x44120, ppc_addi(3, 31, 0x23A)},
    {0x44124, ppc_lwz(4, 0, 29)},
    {0x44128, ppc_lwz(5, 4, 29)},
    {0x4412C, ppc_lwz(6, 0xC, 29)},
    {0x44130, ppc_lwz(7, 0x20, 29)},
    {0x44134, ppc_bl(0x44134, 0x11000)},
    // the boot sequence's loads and the k word
    {0x44138, ppc_addi(3, 31, 0x30)},
    {0x4413C, ppc_bl(0x4413C, 0x1C0C0)},
    {0x44140, ppc_addi(3, 31, 0x34)},
    {0x44144, ppc_bl(0x44144, 0x1C4C0)},
    {0x44148, ppc_addi(3, 31, 0x285)},
    {0x4414C, ppc_lwz(4, 0x30, 31)},
    {0x44150, ppc_lwz(5, 0x34, 31)},
    {0x44154, ppc_lwz(6, 8, 29)},
    {0x44158, ppc_bl(0x44158, 0x11000)},
    {0x4415C, ppc_ld(27, 120, 1)},
    {0x44160, ppc_ld(28, 128, 1)},
    {0x44164, ppc_ld(29, 136, 1)},
    {0x44168, ppc_ld(30, 144, 1)},
    {0x4416C, ppc_ld(31, 152, 1)},
    {0x44170, ppc_addi(1, 1, 160)},
    {0x44174, ppc_ld(0, 16, 1)},
    {0x44178, ppc_mtlr(0)},
    {0x4417C, ppc_blr()},
    // 0x44400 the callee: its site's calls + 1, its bits shifted with r4 in
    {0x44400, ppc_lwz(9, 0, 5)},
    {0x44404, ppc_addi(9, 9, 1)},
    {0x44408, ppc_stw(9, 0, 5)},
    {0x4440C, ppc_lwz(9, 4, 5)},
    {0x44410, ppc_rlwinm(9, 9, 1, 0, 30)},
    {0x44414, ppc_add(9, 9, 4)},
    {0x44418, ppc_stw(9, 4, 5)},
    {0x4441C, ppc_blr()},
    // the call-site functions
    PATCHES_SITE(0x1AFDC),
    PATCHES_SITE(0x1B064),
    PATCHES_SITE(0x1B090),
    PATCHES_SITE(0x9D58A8),
    // the functions around the guarded loads
    PATCHES_BOOT_LOAD(0x1C0C0),
    PATCHES_BOOT_LOAD(0x1C4C0),
    // the supported build's words that are not zero
    {kSamplePatchesDivisorWord, 2},
    {kSamplePatchesSequencePtr, kSamplePatchesSequence},
    {kSamplePatchesFlipWord, kSamplePatchesFlipStart},
    {kSamplePatchesSequence + 12, kSamplePatchesCourse},
    {kSamplePatchesRatePtr, kSamplePatchesRate},
    {kSamplePatchesRate + 0x260, 30},
};
#undef PATCHES_SITE
#undef PATCHES_BOOT_LOAD
static_assert(kSamplePatchesScene == 0x44000 && kSamplePatchesScene + 0x180 <= kSamplePatchesCallee);
static_assert(kSamplePatchesBootR4 == kSamplePatchesData + 0x30 && kSamplePatchesBootR4 + 8 <= kSamplePatchesPadRecord &&
              kSamplePatchesWideKWord == kSamplePatchesKWord + 8);
static_assert(kSamplePatchesBootLoads[0].returns_to == kSamplePatchesBootLoads[0].function + 8 &&
              kSamplePatchesBootLoads[1].returns_to == kSamplePatchesBootLoads[1].function + 8 &&
              kSamplePatchesSegments[5].vaddr <= kSamplePatchesBootLoads[0].function &&
              kSamplePatchesBootLoads[1].function + 0x14 <= kSamplePatchesSegments[5].vaddr + kSamplePatchesSegments[5].size &&
              kSamplePatchesSegments[0].vaddr + kSamplePatchesSegments[0].size <= kSamplePatchesSegments[5].vaddr &&
              kSamplePatchesSegments[5].vaddr + kSamplePatchesSegments[5].size <= kSampleDataBase);
static_assert(kSamplePatchesCallee + 0x20 <= kSamplePatchesTextEnd && kSamplePatchesTextEnd <= kSampleScenesTextBase + kSampleScenesTextSize);
static_assert(kSamplePatchesPadRecord + 132 <= kSamplePatchesTextBase);
static_assert(sample_text_end(kSamplePatchesFmtWords) < kSamplePatchesDataEnd);
static_assert(kSamplePatchesSites[1].function > kSamplePatchesSites[0].function + 0x24 &&
              kSamplePatchesSites[2].function >= kSamplePatchesSites[1].function + 0x24);
static_assert(kSampleTextBase + kSampleTextSize <= kSamplePatchesSegments[0].vaddr &&
              kSamplePatchesSegments[0].vaddr + kSamplePatchesSegments[0].size <= kSampleDataBase);
// The scene's words address these by offsets: from r31, r30 (the flip word) and r29 (the K word).
static_assert(kSamplePatchesInitRc == kSamplePatchesData && kSamplePatchesReadRc == kSamplePatchesData + 4 &&
              kSamplePatchesFlipRc == kSamplePatchesData + 8 && kSamplePatchesRecords == kSamplePatchesData + 0x10 &&
              kSamplePatchesPadRecord == kSamplePatchesData + 0x40 && kSamplePatchesTextBase == kSamplePatchesData + 0x100);
static_assert(kSamplePatchesPhaseWord == kSamplePatchesFlipWord + 8 &&
              kSamplePatchesFractionWord == kSamplePatchesKWord + 0xC && kSamplePatchesDivisorWord == kSamplePatchesKWord + 0x20);
static_assert(kSamplePatchesData >= kSampleScenesDataBase && kSamplePatchesDataEnd <= kSampleScenesDataBase + kSampleScenesDataFileSize);
static_assert(kSamplePatchesSites[0].returns_to == kSamplePatchesSites[0].function + 0x14 &&
              kSamplePatchesSites[1].returns_to == kSamplePatchesSites[1].function + 0x14 &&
              kSamplePatchesSites[2].returns_to == kSamplePatchesSites[2].function + 0x14 &&
              kSamplePatchesSites[3].returns_to == kSamplePatchesSites[3].function + 0x14);
static_assert(kSamplePatchesSegments[0].vaddr <= kSamplePatchesSites[0].function &&
              kSamplePatchesSites[2].function + 0x24 <= kSamplePatchesSegments[0].vaddr + kSamplePatchesSegments[0].size);
static_assert(kSamplePatchesSegments[1].vaddr <= kSamplePatchesSites[3].function &&
              kSamplePatchesSites[3].function + 0x24 <= kSamplePatchesSegments[1].vaddr + kSamplePatchesSegments[1].size);
static_assert(kSamplePatchesSegments[2].vaddr <= kSamplePatchesKWord &&
              kSamplePatchesDivisorWord + 4 <= kSamplePatchesSegments[2].vaddr + kSamplePatchesSegments[2].size);
static_assert(kSamplePatchesSegments[3].vaddr <= kSamplePatchesSequencePtr && kSamplePatchesModeByte < kSamplePatchesPhaseWord);
static_assert(kSamplePatchesSegments[3].vaddr <= kSamplePatchesSequence &&
              kSamplePatchesSequence + 16 <= kSamplePatchesSegments[3].vaddr + kSamplePatchesSegments[3].size);
static_assert(kSamplePatchesSegments[4].vaddr <= kSamplePatchesRatePtr &&
              kSamplePatchesRate + 0x5A0 <= kSamplePatchesSegments[4].vaddr + kSamplePatchesSegments[4].size);

// The turning-frames scene (0x17C00..), the last before the exit: 60 frames of
// the frames scene's picture, each flipped and followed by a pause of 50 ms, so
// that the renderer's reports that count replays or wait seconds have about
// three seconds of frames (the pause, not the display's rate, sets the time,
// so a slow window costs no more frames). Each frame resets the flip status,
// writes a jump from where the last frame ended (the GPU waits there) to one of
// two slots of the ring (frame & 1), moves put to the slot and waits until get
// is there (a flip marker must not lie behind the command processor), then
// copies the frames scene's commands into the slot with the frame's value
// 0x100 + frame in its acquire, reference, user command and release, adds a
// flip marker of buffer frame & 1 and moves put to its end; the title waits
// for the release and for the flip (each wait gives up after the frames
// scene's polls, so the scene always ends), pauses, and at the end reports how
// many frames it turned and how many releases it saw.
inline constexpr uint32_t kSampleTurningScene = 0x00017C00;
inline constexpr uint32_t kSampleTurningTextEnd = 0x00018000;
inline constexpr uint32_t kSampleTurningFrames = 60;
inline constexpr uint32_t kSampleTurningPauseUs = 50000;
inline constexpr uint32_t kSampleTurningValueBase = 0x100;     // a frame's value: this + the frame (1..60)
inline constexpr uint32_t kSampleTurningSlotBytes = 1024;      // the two slots follow the first jump's word by 16
inline constexpr uint32_t kSampleTurningDataBase = 0x00027C00;
inline constexpr uint32_t kSampleTurningDataEnd = 0x00028000;
constexpr uint32_t ppc_addis(uint32_t rt, uint32_t ra, int32_t si) { return ppc_d_form(15, rt, ra, si); }
inline constexpr sample_word kSampleTurningWords[] = {
    {0x17C00, ppc_mflr(0)},
    {0x17C04, ppc_std(0, 0x10, 1)},
    {0x17C08, ppc_stdu(1, -0xB0, 1)},
    {0x17C0C, ppc_std(22, 0x60, 1)},
    {0x17C10, ppc_std(23, 0x68, 1)},
    {0x17C14, ppc_std(24, 0x70, 1)},
    {0x17C18, ppc_std(25, 0x78, 1)},
    {0x17C1C, ppc_std(26, 0x80, 1)},
    {0x17C20, ppc_std(27, 0x88, 1)},
    {0x17C24, ppc_std(28, 0x90, 1)},
    {0x17C28, ppc_std(29, 0x98, 1)},
    {0x17C2C, ppc_std(30, 0xA0, 1)},
    {0x17C30, ppc_std(31, 0xA8, 1)},
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    {0x17C34, ppc_lis(31, 2)},
    {0x17C38, ppc_lwz(29, 0x1484, 31)},
    {0x17C3C, ppc_cmpwi(29, 0)},
    {0x17C40, ppc_beq(0x17C40, 0x17D14)},
    {0x17C44, ppc_lwz(30, 0x1480, 31)},
    {0x17C48, ppc_lwz(27, 0x1490, 31)},
    // the ring's current: where the first jump goes; the two frame slots follow it 16 and 1040 bytes on
    {0x17C4C, ppc_lwz(25, 8, 29)},
    {0x17C50, ppc_addi(24, 25, 0x10)},
    {0x17C54, ppc_li(23, 0)},
    {0x17C58, ppc_li(28, 1)},
    // frame r28 = 1 to 60 from a reset flip status, in slot r28 & 1
    {0x17C5C, ppc_bl(0x17C5C, 0x12680)},
    {0x17C60, ppc_rlwinm(9, 28, 10, 21, 21)},
    {0x17C64, ppc_add(26, 24, 9)},
    // a jump from where the last frame ended (the GPU waits there) to the slot, put = the slot; wait until get is there
    {0x17C68, ppc_subf(9, 30, 26)},
    {0x17C6C, ppc_addis(10, 9, 0x2000)},
    {0x17C70, ppc_stw(10, 0, 25)},
    {0x17C74, ppc_sync()},
    {0x17C78, ppc_stw(9, 0, 27)},
    {0x17C7C, ppc_addi(3, 27, 4)},
    {0x17C80, ppc_mr(4, 9)},
    {0x17C84, ppc_bl(0x17C84, 0x12400)},
    // the frames scene's commands into the slot, given the frame's value 0x100 + r28
    {0x17C88, ppc_mr(3, 26)},
    {0x17C8C, ppc_addi(4, 31, 0x3800)},
    {0x17C90, ppc_li(5, 0x8C)},
    {0x17C94, ppc_bl(0x17C94, 0x11700)},
    {0x17C98, ppc_addi(9, 28, 0x100)},
    {0x17C9C, ppc_stw(9, 0x204, 26)},
    {0x17CA0, ppc_stw(9, 0x214, 26)},
    {0x17CA4, ppc_stw(9, 0x21C, 26)},
    {0x17CA8, ppc_stw(9, 0x22C, 26)},
    {0x17CAC, ppc_addi(10, 26, 0x230)},
    {0x17CB0, ppc_stw(10, 8, 29)},
    // the label the acquire waits for, released by the title
    {0x17CB4, ppc_stw(9, -0x1EA0, 27)},
    // a flip marker of buffer r28 & 1 after the commands
    {0x17CB8, ppc_mr(3, 29)},
    {0x17CBC, ppc_rlwinm(4, 28, 0, 31, 31)},
    {0x17CC0, ppc_bl(0x17CC0, 0x126A0)},
    // put = this frame's end, where the next frame's jump goes
    {0x17CC4, ppc_lwz(25, 8, 29)},
    {0x17CC8, ppc_subf(9, 30, 25)},
    {0x17CCC, ppc_sync()},
    {0x17CD0, ppc_stw(9, 0, 27)},
    // wait for the release into its label, then for the flip
    {0x17CD4, ppc_addi(3, 27, -0x1EB0)},
    {0x17CD8, ppc_addi(4, 28, 0x100)},
    {0x17CDC, ppc_bl(0x17CDC, 0x12400)},
    {0x17CE0, ppc_add(23, 23, 3)},
    {0x17CE4, ppc_bl(0x17CE4, 0x12480)},
    // a pause of 50 ms (sys_timer_usleep), so the frames last about three seconds
    {0x17CE8, ppc_li(3, 0)},
    {0x17CEC, ppc_ori(3, 3, 50000)},
    {0x17CF0, ppc_li(11, 0x8D)},
    {0x17CF4, ppc_sc()},
    {0x17CF8, ppc_addi(28, 28, 1)},
    {0x17CFC, ppc_cmpwi(28, 0x3D)},
    {0x17D00, ppc_bne(0x17D00, 0x17C5C)},
    // the report: frames turned and releases seen
    {0x17D04, ppc_addi(3, 31, 0x7C00)},
    {0x17D08, ppc_li(4, 0x3C)},
    {0x17D0C, ppc_mr(5, 23)},
    {0x17D10, ppc_bl(0x17D10, 0x11000)},
    {0x17D14, ppc_ld(22, 0x60, 1)},
    {0x17D18, ppc_ld(23, 0x68, 1)},
    {0x17D1C, ppc_ld(24, 0x70, 1)},
    {0x17D20, ppc_ld(25, 0x78, 1)},
    {0x17D24, ppc_ld(26, 0x80, 1)},
    {0x17D28, ppc_ld(27, 0x88, 1)},
    {0x17D2C, ppc_ld(28, 0x90, 1)},
    {0x17D30, ppc_ld(29, 0x98, 1)},
    {0x17D34, ppc_ld(30, 0xA0, 1)},
    {0x17D38, ppc_ld(31, 0xA8, 1)},
    {0x17D3C, ppc_addi(1, 1, 0xB0)},
    {0x17D40, ppc_ld(0, 0x10, 1)},
    {0x17D44, ppc_mtlr(0)},
    {0x17D48, ppc_blr()},
};
inline constexpr sample_text kSampleTurningFmtDone = {kSampleTurningDataBase,
    "[sample] turning frames: %u frames turned, %u releases seen\n"};
inline constexpr sample_text kSampleTurningTexts[] = {kSampleTurningFmtDone};
static_assert(kSampleTurningScene + 4 * std::size(kSampleTurningWords) <= kSampleTurningTextEnd);
static_assert(sample_text_end(kSampleTurningFmtDone) < kSampleTurningDataEnd);
// A slot holds the frames scene's 140 command words and the flip marker.
static_assert(140 * 4 + 64 <= kSampleTurningSlotBytes);

// The raw SPU scene (0x40000..), the first of the later scenes: the title
// creates raw SPU 0 (160), opens the SPU program's ELF (156: the import's note
// finds its unit by fingerprint) and loads it into the raw SPU's local store
// through its window ("sys_raw_spu_image_load"), makes an interrupt tag (150)
// and a PPU interrupt thread bound to it (41, 84), masks the interrupt-mailbox
// class (151), puts the raw scenario's address into entry 0 of the program's
// scenario table through the window (a raw context starts with r3 = 0), loads a
// quadword by proxy GET, starts the SPU (RunCntl), writes signal 1 and the work
// word (In_Mbox). The interrupt thread reads the interrupt-mailbox answer (163)
// and clears the status (153); the title polls SPU_Status until the stop,
// waits for the handler's answer, reads SPU_Out_Mbox, unbinds and joins the
// thread, destroys the raw SPU and prints four lines. Code and its import stub
// in the text window 0x40000..0x41000, the records, texts and the stub's slot
// in the data window 0x48000..0x48800, the proxy source at 0x02600000.
inline constexpr uint32_t kSampleRawSpuTextWindow = 0x00040000, kSampleRawSpuTextEnd = 0x00041000;
inline constexpr uint32_t kSampleRawSpuDataWindow = 0x00048000, kSampleRawSpuDataEnd = 0x00048800;
inline constexpr uint32_t kSampleRawSpuScene = 0x00040000;
inline constexpr uint32_t kSampleRawSpuHandler = 0x00040800;   // the interrupt thread's entry
inline constexpr uint32_t kSampleRawSpuStub = 0x00040F00;      // sys_raw_spu_image_load
inline constexpr uint32_t kSampleRawSpuSlot = 0x000487F0;      // the stub's descriptor slot
inline constexpr uint32_t kSampleRawSpuHandlerOpd = 0x00048080;
inline constexpr uint32_t kSampleRawSpuScratch = 0x02600000;   // the proxy GET's quadword
inline constexpr uint32_t kSampleRawSpuHandlerOpdWords[] = {kSampleRawSpuHandler, kSampleToc};
inline constexpr sample_word_block kSampleRawSpuDataBlocks[] = {
    {kSampleRawSpuHandlerOpd, kSampleRawSpuHandlerOpdWords, 2},
};
inline constexpr sample_text kSampleRawSpuPath = {0x48100, "/dev_bdvd/PS3_GAME/USRDIR/spu/sample.elf"};
inline constexpr sample_text kSampleRawSpuThreadName = {sample_text_end(kSampleRawSpuPath) + 1, "raw spu intr"};
inline constexpr sample_text kSampleRawSpuFmtLoad = {sample_text_end(kSampleRawSpuThreadName) + 1,
    "[sample] raw spu: raw SPU %u at 0x%08X, Mbox_Stat 0x%08X before the start; image open 0x%08X, image load 0x%08X\n"};
inline constexpr sample_text kSampleRawSpuFmtIntr = {sample_text_end(kSampleRawSpuFmtLoad) + 1,
    "[sample] raw spu: interrupt tag 0x%08X bound to an interrupt thread (0x%08X), mask 0x%X\n"};
inline constexpr sample_text kSampleRawSpuFmtAnswers = {sample_text_end(kSampleRawSpuFmtIntr) + 1,
    "[sample] raw spu: signal 100 and work word 20 came back as %u from the interrupt thread (masked status 0x%X, "
    "then 0x%X) and %u from SPU_Out_Mbox\n"};
inline constexpr sample_text kSampleRawSpuFmtStop = {sample_text_end(kSampleRawSpuFmtAnswers) + 1,
    "[sample] raw spu: stopped with SPU_Status 0x%08X, SPU_Mbox_Stat 0x%08X; destroy 0x%08X\n"};
inline constexpr sample_text kSampleRawSpuTexts[] = {kSampleRawSpuPath, kSampleRawSpuThreadName, kSampleRawSpuFmtLoad,
                                                     kSampleRawSpuFmtIntr, kSampleRawSpuFmtAnswers, kSampleRawSpuFmtStop};
// The translation (generated/sample_raw_spu.cpp) names these by their values.
static_assert(kSampleRawSpuThreadName.address == 0x48129 && kSampleRawSpuFmtLoad.address == 0x48136 &&
              kSampleRawSpuFmtIntr.address == 0x481A7 && kSampleRawSpuFmtAnswers.address == 0x48200 &&
              kSampleRawSpuFmtStop.address == 0x48292);
static_assert(sample_text_end(kSampleRawSpuFmtStop) < kSampleRawSpuSlot && kSampleRawSpuSlot + 4 <= kSampleRawSpuDataEnd);
static_assert(kSampleRawSpuHandlerOpd + 8 <= kSampleRawSpuPath.address);
static_assert(kSampleRawSpuDataWindow >= kSampleScenesDataBase &&
              kSampleRawSpuDataEnd <= kSampleScenesDataBase + kSampleScenesDataFileSize);
// The scenario, its table entry and what the scene writes, as the program has them.
static_assert(kSampleSpuRaw == 0xD00 && kSampleSpuRawBlock == 0x2000 && kSampleSpuRawStop == 0x3010 &&
              kSampleSpuScenarioTable == 0x80, "the scene's words name these");

inline constexpr sample_word kSampleRawSpuWords[] = {
    {0x40000, ppc_mflr(0)},
    {0x40004, ppc_std(0, 16, 1)},
    {0x40008, ppc_stdu(1, -128, 1)},
    {0x4000C, ppc_std(31, 120, 1)},
    {0x40010, ppc_std(30, 112, 1)},
    {0x40014, ppc_std(29, 104, 1)},
    {0x40018, ppc_std(28, 96, 1)},
    {0x4001C, ppc_std(27, 88, 1)},
    {0x40020, ppc_std(26, 80, 1)},
    // the scene's data and its scratch
    {0x40024, ppc_lis(31, 0x4)},
    {0x40028, ppc_ori(31, 31, 0x8000)},
    {0x4002C, ppc_lis(30, 0x260)},
    // sys_raw_spu_create
    {0x40030, ppc_addi(3, 31, 0x0)},
    {0x40034, ppc_li(4, 0)},
    {0x40038, ppc_li(11, 160)},
    {0x4003C, ppc_sc()},
    {0x40040, ppc_stw(3, 0x4, 31)},
    // the window: r29 its local store, r28 its registers from +0x40000, r27 from +0x50000
    {0x40044, ppc_lwz(4, 0x0, 31)},
    {0x40048, ppc_rlwinm(4, 4, 20, 0, 11)},
    {0x4004C, ppc_lis(29, 0xE000)},
    {0x40050, ppc_add(29, 29, 4)},
    {0x40054, ppc_addis(28, 29, 4)},
    {0x40058, ppc_addis(27, 29, 5)},
    {0x4005C, ppc_lwz(4, 0x4014, 28)},
    {0x40060, ppc_stw(4, 0x8, 31)},
    // sys_spu_image_open on the program's ELF, then sys_raw_spu_image_load
    {0x40064, ppc_addi(3, 31, 0x10)},
    {0x40068, ppc_addi(4, 31, 0x100)},
    {0x4006C, ppc_li(11, 156)},
    {0x40070, ppc_sc()},
    {0x40074, ppc_stw(3, 0xC, 31)},
    {0x40078, ppc_lwz(3, 0x0, 31)},
    {0x4007C, ppc_addi(4, 31, 0x10)},
    {0x40080, ppc_bl(0x40080, 0x40F00)},   // sys_raw_spu_image_load
    {0x40084, ppc_stw(3, 0x20, 31)},
    // an interrupt tag (class 2), the interrupt thread, its binding, the mask
    {0x40088, ppc_lwz(3, 0x0, 31)},
    {0x4008C, ppc_li(4, 2)},
    {0x40090, ppc_li(5, 0)},
    {0x40094, ppc_addi(6, 31, 0x24)},
    {0x40098, ppc_li(11, 150)},
    {0x4009C, ppc_sc()},
    {0x400A0, ppc_addi(3, 31, 0x28)},
    {0x400A4, ppc_addi(4, 31, 0x80)},
    {0x400A8, ppc_li(5, 0)},
    {0x400AC, ppc_li(6, 1000)},
    {0x400B0, ppc_lis(7, 0x1)},
    {0x400B4, ppc_li(8, 1)},
    {0x400B8, ppc_addi(9, 31, 0x129)},
    {0x400BC, ppc_li(11, 41)},
    {0x400C0, ppc_sc()},
    {0x400C4, ppc_addi(3, 31, 0x30)},
    {0x400C8, ppc_lwz(4, 0x24, 31)},
    {0x400CC, ppc_ld(5, 40, 31)},
    {0x400D0, ppc_li(11, 84)},
    {0x400D4, ppc_sc()},
    {0x400D8, ppc_stw(3, 0x38, 31)},
    {0x400DC, ppc_li(4, 1)},
    {0x400E0, ppc_stw(4, 0x3C, 31)},
    {0x400E4, ppc_lwz(3, 0x0, 31)},
    {0x400E8, ppc_li(4, 2)},
    {0x400EC, ppc_li(5, 1)},
    {0x400F0, ppc_li(11, 151)},
    {0x400F4, ppc_sc()},
    // entry 0 of the program's scenario table: the raw scenario
    {0x400F8, ppc_li(4, 3328)},
    {0x400FC, ppc_stw(4, 0x80, 29)},
    // the quadword the scenario adds, by a proxy GET to LS 0x2000
    {0x40100, ppc_li(4, 7)},
    {0x40104, ppc_stw(4, 0x0, 30)},
    {0x40108, ppc_li(4, 8192)},
    {0x4010C, ppc_stw(4, 0x3004, 28)},
    {0x40110, ppc_stw(30, 0x300C, 28)},
    {0x40114, ppc_lis(4, 0x10)},
    {0x40118, ppc_stw(4, 0x3010, 28)},
    {0x4011C, ppc_li(4, 64)},
    {0x40120, ppc_stw(4, 0x3014, 28)},
    // run, signal 1, the work word
    {0x40124, ppc_li(4, 1)},
    {0x40128, ppc_stw(4, 0x401C, 28)},
    {0x4012C, ppc_li(4, 100)},
    {0x40130, ppc_stw(4, 0x400C, 27)},
    {0x40134, ppc_li(4, 20)},
    {0x40138, ppc_stw(4, 0x400C, 28)},
    // SPU_Status until the stop (10 s at most), then the handler's answer; an SPU that
    // never stopped (no program ran) has no answer to wait for
    {0x4013C, ppc_li(26, 10000)},
    {0x40140, ppc_lis(5, 0x3010)},
    {0x40144, ppc_ori(5, 5, 0x2)},
    {0x40148, ppc_lwz(4, 0x4024, 28)},
    {0x4014C, ppc_cmplw(4, 5)},
    {0x40150, ppc_beq(0x40150, 0x40174)},
    {0x40154, ppc_li(3, 1000)},
    {0x40158, ppc_li(11, 141)},
    {0x4015C, ppc_sc()},
    {0x40160, ppc_addi(26, 26, -1)},
    {0x40164, ppc_cmpwi(26, 0)},
    {0x40168, ppc_bne(0x40168, 0x40148)},
    {0x4016C, ppc_stw(4, 0x58, 31)},
    {0x40170, ppc_b(0x40170, 0x401A0)},
    {0x40174, ppc_stw(4, 0x58, 31)},
    {0x40178, ppc_li(26, 10000)},
    {0x4017C, ppc_lwz(4, 0x54, 31)},
    {0x40180, ppc_cmpwi(4, 0)},
    {0x40184, ppc_bne(0x40184, 0x401A0)},
    {0x40188, ppc_li(3, 1000)},
    {0x4018C, ppc_li(11, 141)},
    {0x40190, ppc_sc()},
    {0x40194, ppc_addi(26, 26, -1)},
    {0x40198, ppc_cmpwi(26, 0)},
    {0x4019C, ppc_bne(0x4019C, 0x4017C)},
    // SPU_Out_Mbox, and SPU_Mbox_Stat once every mailbox is empty
    {0x401A0, ppc_lwz(4, 0x4004, 28)},
    {0x401A4, ppc_stw(4, 0x5C, 31)},
    {0x401A8, ppc_lwz(4, 0x4014, 28)},
    {0x401AC, ppc_stw(4, 0x78, 31)},
    {0x401B0, ppc_lwz(3, 0x0, 31)},
    {0x401B4, ppc_li(4, 2)},
    {0x401B8, ppc_addi(5, 31, 0x90)},
    {0x401BC, ppc_li(11, 152)},
    {0x401C0, ppc_sc()},
    // the thread unbound (its wait ends) and joined, the raw SPU destroyed
    {0x401C4, ppc_ld(3, 48, 31)},
    {0x401C8, ppc_addi(4, 31, 0x70)},
    {0x401CC, ppc_li(11, 89)},
    {0x401D0, ppc_sc()},
    {0x401D4, ppc_ld(3, 40, 31)},
    {0x401D8, ppc_addi(4, 31, 0x68)},
    {0x401DC, ppc_li(11, 44)},
    {0x401E0, ppc_sc()},
    {0x401E4, ppc_lwz(3, 0x0, 31)},
    {0x401E8, ppc_li(11, 161)},
    {0x401EC, ppc_sc()},
    {0x401F0, ppc_stw(3, 0x60, 31)},
    // the report
    {0x401F4, ppc_addi(3, 31, 0x136)},
    {0x401F8, ppc_lwz(4, 0x0, 31)},
    {0x401FC, ppc_mr(5, 29)},
    {0x40200, ppc_lwz(6, 0x8, 31)},
    {0x40204, ppc_lwz(7, 0xC, 31)},
    {0x40208, ppc_lwz(8, 0x20, 31)},
    {0x4020C, ppc_bl(0x4020C, 0x11000)},   // print_line
    {0x40210, ppc_addi(3, 31, 0x1A7)},
    {0x40214, ppc_lwz(4, 0x24, 31)},
    {0x40218, ppc_lwz(5, 0x38, 31)},
    {0x4021C, ppc_lwz(6, 0x94, 31)},
    {0x40220, ppc_bl(0x40220, 0x11000)},   // print_line
    {0x40224, ppc_addi(3, 31, 0x200)},
    {0x40228, ppc_lwz(4, 0x50, 31)},
    {0x4022C, ppc_lwz(5, 0x44, 31)},
    {0x40230, ppc_lwz(6, 0x4C, 31)},
    {0x40234, ppc_lwz(7, 0x5C, 31)},
    {0x40238, ppc_bl(0x40238, 0x11000)},   // print_line
    {0x4023C, ppc_addi(3, 31, 0x292)},
    {0x40240, ppc_lwz(4, 0x58, 31)},
    {0x40244, ppc_lwz(5, 0x78, 31)},
    {0x40248, ppc_lwz(6, 0x60, 31)},
    {0x4024C, ppc_bl(0x4024C, 0x11000)},   // print_line
    {0x40250, ppc_ld(26, 80, 1)},
    {0x40254, ppc_ld(27, 88, 1)},
    {0x40258, ppc_ld(28, 96, 1)},
    {0x4025C, ppc_ld(29, 104, 1)},
    {0x40260, ppc_ld(30, 112, 1)},
    {0x40264, ppc_ld(31, 120, 1)},
    {0x40268, ppc_addi(1, 1, 128)},
    {0x4026C, ppc_ld(0, 16, 1)},
    {0x40270, ppc_mtlr(0)},
    {0x40274, ppc_blr()},
    {0x40800, ppc_mflr(0)},
    {0x40804, ppc_std(0, 16, 1)},
    {0x40808, ppc_stdu(1, -128, 1)},
    {0x4080C, ppc_std(31, 120, 1)},
    {0x40810, ppc_std(30, 112, 1)},
    {0x40814, ppc_lis(31, 0x4)},
    {0x40818, ppc_ori(31, 31, 0x8000)},
    // the first run waits until the scene has bound the thread (10 s at most)
    {0x4081C, ppc_li(30, 10000)},
    {0x40820, ppc_lwz(4, 0x3C, 31)},
    {0x40824, ppc_cmpwi(4, 0)},
    {0x40828, ppc_bne(0x40828, 0x40848)},
    {0x4082C, ppc_li(3, 1000)},
    {0x40830, ppc_li(11, 141)},
    {0x40834, ppc_sc()},
    {0x40838, ppc_addi(30, 30, -1)},
    {0x4083C, ppc_cmpwi(30, 0)},
    {0x40840, ppc_bne(0x40840, 0x40820)},
    {0x40844, ppc_b(0x40844, 0x408A8)},
    // the masked status: an interrupt-mailbox word is read (163) and its bit cleared (153)
    {0x40848, ppc_lwz(3, 0x0, 31)},
    {0x4084C, ppc_li(4, 2)},
    {0x40850, ppc_addi(5, 31, 0x40)},
    {0x40854, ppc_li(11, 154)},
    {0x40858, ppc_sc()},
    {0x4085C, ppc_lwz(4, 0x44, 31)},
    {0x40860, ppc_cmpwi(4, 0)},
    {0x40864, ppc_beq(0x40864, 0x408A8)},
    {0x40868, ppc_lwz(3, 0x0, 31)},
    {0x4086C, ppc_addi(4, 31, 0x50)},
    {0x40870, ppc_li(11, 163)},
    {0x40874, ppc_sc()},
    {0x40878, ppc_lwz(3, 0x0, 31)},
    {0x4087C, ppc_li(4, 2)},
    {0x40880, ppc_li(5, 1)},
    {0x40884, ppc_li(11, 153)},
    {0x40888, ppc_sc()},
    {0x4088C, ppc_lwz(3, 0x0, 31)},
    {0x40890, ppc_li(4, 2)},
    {0x40894, ppc_addi(5, 31, 0x48)},
    {0x40898, ppc_li(11, 154)},
    {0x4089C, ppc_sc()},
    {0x408A0, ppc_li(4, 1)},
    {0x408A4, ppc_stw(4, 0x54, 31)},
    {0x408A8, ppc_ld(30, 112, 1)},
    {0x408AC, ppc_ld(31, 120, 1)},
    {0x408B0, ppc_addi(1, 1, 128)},
    {0x408B4, ppc_ld(0, 16, 1)},
    {0x408B8, ppc_mtlr(0)},
    {0x408BC, ppc_blr()},
    // sys_raw_spu_image_load's stub: its slot lies in the scenes' data segment
    {0x40F00, 0x39800000},              // li r12,0
    {0x40F04, 0x658C0005},              // oris r12,r12,5
    {0x40F08, 0x818C0000u | ((kSampleRawSpuSlot - 0x50000) & 0xFFFF)},   // lwz r12,slot(r12)
    {0x40F0C, 0xF8410028},              // std r2,40(r1)
    {0x40F10, 0x800C0000},              // lwz r0,0(r12)
    {0x40F14, 0x804C0004},              // lwz r2,4(r12)
    {0x40F18, 0x7C0903A6},              // mtctr r0
    {0x40F1C, 0x4E800420},              // bctr
};
static_assert(std::size(kSampleRawSpuWords) == 206 + 8);
static_assert(kSampleRawSpuHandler + 4 * 48 <= kSampleRawSpuStub && kSampleRawSpuScene + 4 * 158 <= kSampleRawSpuHandler);
static_assert(kSampleRawSpuStub + 0x20 <= kSampleRawSpuTextEnd && kSampleRawSpuTextWindow == kSampleScenesTextBase);


// The text-and-pictures scene (0x41000..), from the later scenes' list through
// the wrapper at 0x46800 (the scene's second part follows this block): the
// title starts the font library with a FreeType library in system memory (it
// gives no allocator of its own), opens font set 0 (the firmware's regular
// Latin font), sets 16 x 16 pixels and reads the layout and the metrics of 'T'
// and of U+E000, which has no glyph; it makes a renderer, binds it and renders
// "Tovarin" glyph by glyph into a 64 x 16 surface of RSX local memory (one
// byte a pixel), moving the pen by each glyph's advance, and prints the
// surface's rows as characters (a pixel's coverage / 64 picks one of " .+#").
// It opens a font by its guest path and refuses one whose path climbs out of
// /dev_flash, reads DejaVu Serif (font set 0x40's file) into scratch memory
// through cellFs and opens it from there, ends both libraries, then decodes
// the title's PNG file (USRDIR/pictures/sample.png, which the generator
// writes) as ARGB into RSX local memory and prints its header and an FNV-1a of
// its bytes, and decodes the same file's bytes, read into scratch memory, from
// a buffer. Last, on the graphics scene's ring, one frame draws both as
// textures on display buffer 0 (the text eight times its size, the picture
// likewise) and flips it; the title waits for its release and its flip.
// Floats print as their bits.
// Code and its import stubs in the text window 0x41000..0x42800, the records,
// texts, the frame's words and the stubs' slots in the data window
// 0x48800..0x49800; RSX local memory from 0x02400000 holds the frame's program
// and vertices, the surface and the picture; scratch from 0x02640000 the read
// files and the second decode.
inline constexpr uint32_t kSampleFontsTextWindow = 0x00041000, kSampleFontsTextEnd = 0x00042800;
inline constexpr uint32_t kSampleFontsDataWindow = 0x00048800, kSampleFontsDataEnd = 0x00049800;
inline constexpr uint32_t kSampleFontsScene = 0x00041000;
inline constexpr uint32_t kSampleFontsStubs = 0x00042400;
inline constexpr uint32_t kSampleFontsSlots = 0x00049780;
inline constexpr uint32_t kSampleFontsImportCount = 25;
// Records the scene fills or hands over, from the data window's start.
inline constexpr uint32_t kSampleFontsScaleAt = 0x150;       // 16.0f
inline constexpr uint32_t kSampleFontsPenAt = 0x148;         // the pen's x, then y (2.0f, 0.0f)
inline constexpr uint32_t kSampleFontsLayoutAt = 0x0B0;      // baseline, line height, effective height
inline constexpr uint32_t kSampleFontsMetricsTAt = 0x0C0;    // 'T': width, height, bearing x, y, advance, ...
inline constexpr uint32_t kSampleFontsMetricsNoneAt = 0x0E0; // U+E000
inline constexpr uint32_t kSampleFontsPngSourceAt = 0x190;   // file source: select 0, the path's address
inline constexpr uint32_t kSampleFontsPngInAt = 0x1D0;       // in parameters: output colour space at +8
inline constexpr uint32_t kSampleFontsRecordsAt = 0xC00;     // the memory font's and the buffer decode's
inline constexpr uint32_t kSampleFontsBufferSourceAt = 0xC60; // buffer source: select 1, the buffer at +0x14
inline constexpr uint32_t kSampleFontsRampAt = 0x2A0;
inline constexpr uint32_t kSampleFontsWordAt = 0x2A8;
inline constexpr uint32_t kSampleFontsFrameAt = 0x900;       // the program and the vertices, copied to local memory
inline constexpr uint32_t kSampleFontsCommandsAt = 0xA60;    // the frame's commands, copied into the ring
// The surface, the picture and where they lie in RSX local memory.
inline constexpr uint32_t kSampleFontsLocal = 0x02400000;       // the fragment program, then the vertices at +0x40
inline constexpr uint32_t kSampleFontsSurface = 0x02410000;
inline constexpr uint32_t kSampleFontsSurfaceW = 64, kSampleFontsSurfaceH = 16;
inline constexpr uint32_t kSampleFontsPicture = 0x02420000;
inline constexpr uint32_t kSampleFontsPictureSide = 32;
// Scratch memory: the font file read for the memory font, the PNG's bytes, and the picture decoded from them.
inline constexpr uint32_t kSampleFontsFontBuffer = 0x02640000, kSampleFontsFontBufferSize = 0x000A0000;
inline constexpr uint32_t kSampleFontsBufferPicture = 0x026E0000;
inline constexpr uint32_t kSampleFontsPngBuffer = 0x026F0000, kSampleFontsPngBufferSize = 0x4000;
inline constexpr uint32_t kSampleFontsZoom = 8;
inline constexpr uint32_t kSampleFontsTextX = 320, kSampleFontsTextY = 40;
inline constexpr uint32_t kSampleFontsPictureX = 320, kSampleFontsPictureY = 200;
inline constexpr uint32_t kSampleFontsLabelRelease = 0x1C0;   // label 28
inline constexpr uint32_t kSampleFontsFrames = 1;            // frames flipped
inline constexpr uint32_t kSampleFontsClearColor = 0xFF283440;
inline constexpr const char* kSampleFontsPngPath = "USRDIR/pictures/sample.png";

// The picture: red rising across, green down, blue in 8 x 8 checks, opaque.
inline std::vector<uint8_t> sample_fonts_picture_rgba()
{
    std::vector<uint8_t> px(4 * kSampleFontsPictureSide * kSampleFontsPictureSide);
    for (uint32_t y = 0; y < kSampleFontsPictureSide; ++y)
        for (uint32_t x = 0; x < kSampleFontsPictureSide; ++x) {
            uint8_t* p = &px[4 * (y * kSampleFontsPictureSide + x)];
            p[0] = static_cast<uint8_t>(x * 8);
            p[1] = static_cast<uint8_t>(y * 8);
            p[2] = ((x / 8 + y / 8) & 1) ? 0xFF : 0x40;
            p[3] = 0xFF;
        }
    return px;
}

// The frame's vertices: two quads in pixels of the display, each with its
// texture coordinates, as {x, y, z, s, t, r} floats in clip space.
constexpr std::array<uint32_t, 16 + 2 * 6 * 6> sample_fonts_frame_words()
{
    std::array<uint32_t, 16 + 2 * 6 * 6> w{};
    for (uint32_t i = 0; i < 4; ++i)
        w[i] = sample_fp_tex(i);
    const float quads[2][4] = {
        {float(kSampleFontsTextX), float(kSampleFontsTextY),
         float(kSampleFontsTextX + kSampleFontsZoom * kSampleFontsSurfaceW),
         float(kSampleFontsTextY + kSampleFontsZoom * kSampleFontsSurfaceH)},
        {float(kSampleFontsPictureX), float(kSampleFontsPictureY),
         float(kSampleFontsPictureX + kSampleFontsZoom * kSampleFontsPictureSide),
         float(kSampleFontsPictureY + kSampleFontsZoom * kSampleFontsPictureSide)},
    };
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (uint32_t q = 0; q < 2; ++q)
        for (uint32_t v = 0; v < 6; ++v) {
            const float x = quads[q][0] + (quads[q][2] - quads[q][0]) * corners[v][0];
            const float y = quads[q][1] + (quads[q][3] - quads[q][1]) * corners[v][1];
            const float f[6] = {2 * x / kSampleGfxSurfaceWidth - 1, 1 - 2 * y / kSampleGfxSurfaceHeight, 0,
                                corners[v][0], corners[v][1], 0};
            for (uint32_t c = 0; c < 6; ++c)
                w[16 + 36 * q + 6 * v + c] = std::bit_cast<uint32_t>(f[c]);
        }
    return w;
}
inline constexpr std::array<uint32_t, 88> kSampleFontsFrameWords = sample_fonts_frame_words();

// The frame's commands: the depth scene's programs and vertex layout, the
// display with its clear, and one textured quad per texture.
#define SAMPLE_FONTS_TEX(at, format, w, h, pitch)                                                                    \
    sample_gcm_method(0x1A00, 8), at, sample_tex_format(format, 1, false), sample_tex_wrap(3), kSampleTexControl0,   \
        0xAAE4, kSampleTexNearest, (w) << 16 | (h), 0, sample_gcm_method(0x1840, 1), pitch
#define SAMPLE_FONTS_DRAW(first)                                                                                     \
    sample_gcm_method(0x1808, 1), kSampleGfxPrimitiveTriangles, sample_gcm_method(0x1814, 1), 5u << 24 | (first),    \
        sample_gcm_method(0x1808, 1), 0
inline constexpr uint32_t kSampleFontsCommands[] = {
    sample_gcm_method(0x1E9C, 1), 0,
    sample_gcm_method(0x0B80, 8),
    sample_vp_mov(0, 0, 0, false), sample_vp_mov(1, 0, 0, false), sample_vp_mov(2, 0, 0, false),
    sample_vp_mov(3, 0, 0, false),
    sample_vp_mov(0, 8, 7, true), sample_vp_mov(1, 8, 7, true), sample_vp_mov(2, 8, 7, true),
    sample_vp_mov(3, 8, 7, true),
    sample_gcm_method(0x1EA0, 1), 0,
    sample_gcm_method(0x1FF0, 2), 0x101, 0x4001,
    sample_gcm_method(0x1D60, 1), 0x40,
    sample_gcm_method(0x1740, 9),
    24 << 8 | 3 << 4 | 2,
    0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2,
    24 << 8 | 3 << 4 | 2,
    sample_gcm_method(0x1680, 1), kSampleFontsLocal + 0x40,
    sample_gcm_method(0x16A0, 1), kSampleFontsLocal + 0x40 + 12,
    sample_gcm_method(0x0310, 1), 0,
    // display buffer 0 with the graphics scene's zeta, cleared; no depth test
    sample_gcm_method(0x0200, 6), kSampleGfxSurfaceWidth << 16, kSampleGfxSurfaceHeight << 16, 0x148,
    kSampleFramesPitch, kSampleFramesBuffer0, kSampleFramesZetaOffset,
    sample_gcm_method(0x0220, 1), 1,
    sample_gcm_method(0x0A00, 2), kSampleGfxSurfaceWidth << 16, kSampleGfxSurfaceHeight << 16,
    sample_gcm_method(0x1D90, 1), kSampleFontsClearColor,
    sample_gcm_method(0x1D8C, 1), 0xFFFFFF00,
    sample_gcm_method(0x1D94, 1), 0xF3,
    sample_gcm_method(0x0A74, 1), 0,
    sample_gcm_method(0x08E4, 1), kSampleFontsLocal | 1,
    // the text surface as B8 (grey where the glyphs cover it), the picture as A8R8G8B8
    SAMPLE_FONTS_TEX(kSampleFontsSurface, 0xA1, kSampleFontsSurfaceW, kSampleFontsSurfaceH, kSampleFontsSurfaceW),
    SAMPLE_FONTS_DRAW(0),
    SAMPLE_FONTS_TEX(kSampleFontsPicture, 0xA5, kSampleFontsPictureSide, kSampleFontsPictureSide,
                     4 * kSampleFontsPictureSide),
    SAMPLE_FONTS_DRAW(6),
    // the release: 1 into label 28
    sample_gcm_method(0x0064, 1), kSampleFontsLabelRelease,
    sample_gcm_method(0x006C, 1), 1,
};
#undef SAMPLE_FONTS_TEX
#undef SAMPLE_FONTS_DRAW
inline constexpr uint32_t kSampleFontsCommandWords = sizeof kSampleFontsCommands / 4;

// Words of the data window: the floats, the font set's type (0), the PNG's
// source and parameters.
inline constexpr uint32_t kSampleFontsPenWords[] = {std::bit_cast<uint32_t>(2.0f), 0, std::bit_cast<uint32_t>(16.0f)};
inline constexpr uint32_t kSampleFontsPngSourceWords[] = {0, kSampleFontsDataWindow + 0x307};
inline constexpr uint32_t kSampleFontsPngInWords[] = {0, 0, 20};
inline constexpr uint32_t kSampleFontsBufferSourceWords[] = {1, 0, 0, 0, 0, kSampleFontsPngBuffer};
inline constexpr sample_word_block kSampleFontsDataBlocks[] = {
    {kSampleFontsDataWindow + kSampleFontsPenAt, kSampleFontsPenWords, 3},
    {kSampleFontsDataWindow + kSampleFontsPngSourceAt, kSampleFontsPngSourceWords, 2},
    {kSampleFontsDataWindow + kSampleFontsPngInAt, kSampleFontsPngInWords, 3},
    {kSampleFontsDataWindow + kSampleFontsBufferSourceAt, kSampleFontsBufferSourceWords, 6},
    {kSampleFontsDataWindow + kSampleFontsFrameAt, kSampleFontsFrameWords.data(), 88},
    {kSampleFontsDataWindow + kSampleFontsCommandsAt, kSampleFontsCommands, kSampleFontsCommandWords},
};
inline constexpr sample_text kSampleFontsRamp = {kSampleFontsDataWindow + kSampleFontsRampAt, " .+#"};
inline constexpr sample_text kSampleFontsWord = {kSampleFontsDataWindow + kSampleFontsWordAt, "Tovarin"};
inline constexpr sample_text kSampleFontsPathFont = {kSampleFontsDataWindow + 0x2B0,
    "/dev_flash/data/font/SCE-PS3-RD-R-LATIN.TTF"};
inline constexpr sample_text kSampleFontsPathClimb = {sample_text_end(kSampleFontsPathFont) + 1,
    "/dev_flash/data/font/../../../etc/hostname"};
inline constexpr sample_text kSampleFontsPathPng = {sample_text_end(kSampleFontsPathClimb) + 1,
    "/dev_bdvd/PS3_GAME/USRDIR/pictures/sample.png"};
inline constexpr sample_text kSampleFontsFmtOpen = {sample_text_end(kSampleFontsPathPng) + 1,
    "[sample] fonts: font set 0 opened (init 0x%X, FreeType library 0x%X, open 0x%X), 16 x 16 pixels 0x%X\n"};
inline constexpr sample_text kSampleFontsFmtLayout = {sample_text_end(kSampleFontsFmtOpen) + 1,
    "[sample] fonts: layout at 16 pixels as float bits: baseline 0x%08X, line height 0x%08X, effective height "
    "0x%08X (0x%X)\n"};
inline constexpr sample_text kSampleFontsFmtT = {sample_text_end(kSampleFontsFmtLayout) + 1,
    "[sample] fonts: 'T' as float bits: width 0x%08X, height 0x%08X, bearing 0x%08X 0x%08X, advance 0x%08X\n"};
inline constexpr sample_text kSampleFontsFmtNoGlyph = {sample_text_end(kSampleFontsFmtT) + 1,
    "[sample] fonts: U+E000 (no glyph) as float bits: width 0x%08X, height 0x%08X, advance 0x%08X (0x%X, 0x%X)\n"};
inline constexpr sample_text kSampleFontsFmtRow = {sample_text_end(kSampleFontsFmtNoGlyph) + 1,
    "[sample] fonts: row %02u |%s|\n"};
inline constexpr sample_text kSampleFontsFmtRender = {sample_text_end(kSampleFontsFmtRow) + 1,
    "[sample] fonts: \"Tovarin\" at 16 pixels: %u of 7 glyphs drawn into a 64 x 16 surface in RSX local memory "
    "(renderer 0x%X, bound 0x%X, scale 0x%X)\n"};
inline constexpr sample_text kSampleFontsFmtFiles = {sample_text_end(kSampleFontsFmtRender) + 1,
    "[sample] fonts: a font opened by its guest path 0x%X, by a path climbing out of /dev_flash 0x%X; end "
    "library 0x%X, end 0x%X\n"};
inline constexpr sample_text kSampleFontsFmtPng = {sample_text_end(kSampleFontsFmtFiles) + 1,
    "[sample] pictures: PNG open 0x%X, header %u x %u, %u components, colour space %u\n"};
inline constexpr sample_text kSampleFontsFmtDecode = {sample_text_end(kSampleFontsFmtPng) + 1,
    "[sample] pictures: decoded as ARGB into RSX local memory (0x%X, status %u), FNV-1a of its bytes 0x%08X; "
    "close 0x%X, destroy 0x%X\n"};
inline constexpr sample_text kSampleFontsFmtFrame = {sample_text_end(kSampleFontsFmtDecode) + 1,
    "[sample] pictures: the text and the picture as textures on the display: %u of 1 releases seen, %u of 1 "
    "frames presented\n"};
inline constexpr sample_text kSampleFontsPathSerif = {sample_text_end(kSampleFontsFmtFrame) + 1,
    "/dev_flash/data/font/SCE-PS3-SR-R-LATIN.TTF"};
inline constexpr sample_text kSampleFontsFmtMemory = {sample_text_end(kSampleFontsPathSerif) + 1,
    "[sample] fonts: DejaVu Serif read through cellFs (0x%X, %u bytes) and opened from memory (0x%X): 'T' as "
    "float bits: width 0x%08X, advance 0x%08X\n"};
inline constexpr sample_text kSampleFontsFmtBuffer = {sample_text_end(kSampleFontsFmtMemory) + 1,
    "[sample] pictures: the same PNG read through cellFs (0x%X, %u bytes) and decoded from a buffer (open 0x%X, "
    "decode 0x%X): FNV-1a 0x%08X\n"};
inline constexpr sample_text kSampleFontsTexts[] = {
    kSampleFontsRamp, kSampleFontsWord, kSampleFontsPathFont, kSampleFontsPathClimb, kSampleFontsPathPng,
    kSampleFontsFmtOpen, kSampleFontsFmtLayout, kSampleFontsFmtT, kSampleFontsFmtNoGlyph, kSampleFontsFmtRow,
    kSampleFontsFmtRender, kSampleFontsFmtFiles, kSampleFontsFmtPng, kSampleFontsFmtDecode, kSampleFontsFmtFrame, kSampleFontsPathSerif, kSampleFontsFmtMemory,
    kSampleFontsFmtBuffer};
// The translation (generated/sample_fonts.cpp) names these by their values.
static_assert(kSampleFontsPathFont.address == 0x48AB0 &&
              kSampleFontsPathClimb.address == 0x48ADC &&
              kSampleFontsPathPng.address == 0x48B07 &&
              kSampleFontsFmtOpen.address == 0x48B35 &&
              kSampleFontsFmtLayout.address == 0x48B9B &&
              kSampleFontsFmtT.address == 0x48C13 &&
              kSampleFontsFmtNoGlyph.address == 0x48C7A &&
              kSampleFontsFmtRow.address == 0x48CE5 &&
              kSampleFontsFmtRender.address == 0x48D04 &&
              kSampleFontsFmtFiles.address == 0x48D95 &&
              kSampleFontsFmtPng.address == 0x48E12 &&
              kSampleFontsFmtDecode.address == 0x48E64 &&
              kSampleFontsFmtFrame.address == 0x48EE6 &&
              kSampleFontsPathSerif.address == 0x48F5F &&
              kSampleFontsFmtMemory.address == 0x48F8B &&
              kSampleFontsFmtBuffer.address == 0x4901D);
static_assert(kSampleFontsPngSourceWords[1] == kSampleFontsPathPng.address);
static_assert(kSampleFontsCommandWords == 94 && kSampleFontsCommandsAt + 4 * kSampleFontsCommandWords <= kSampleFontsRecordsAt);
static_assert(kSampleFontsBufferSourceAt == kSampleFontsRecordsAt + 0x60 &&
              kSampleFontsDataWindow + kSampleFontsRecordsAt + 0xA0 <= kSampleFontsSlots);
static_assert(kSampleFontsFrameAt + 4 * kSampleFontsFrameWords.size() <= kSampleFontsCommandsAt);
static_assert(kSampleFontsRampAt + 5 <= kSampleFontsWordAt && kSampleFontsWordAt + 8 <= 0x2B0);
static_assert(sample_text_end(kSampleFontsFmtBuffer) < kSampleFontsDataWindow + kSampleFontsFrameAt);
static_assert(kSampleFontsSlots == kSampleFontsDataWindow + 0xF80 &&
              kSampleFontsSlots + 4 * kSampleFontsImportCount <= kSampleFontsDataEnd);
static_assert(kSampleFontsDataWindow >= kSampleRawSpuDataEnd &&
              kSampleFontsDataEnd <= kSampleScenesDataBase + kSampleScenesDataFileSize);
static_assert(0x2000 - kSampleFontsLabelRelease == 0x1E40 && kSampleGfxLabelBelowControl == 0x2000);
static_assert(kSampleFontsSurface == 0x02410000 && kSampleFontsPicture == 0x02420000 &&
              kSampleFontsLocal == 0x02400000);
// The surface's bytes fit before the picture, the picture's before what the depth scene's zeta would reach.
static_assert(kSampleFontsSurface + kSampleFontsSurfaceW * kSampleFontsSurfaceH <= kSampleFontsPicture);
static_assert(kSampleDepthBlank + 4 * kSampleDepthSubW * kSampleDepthSubH <= kSampleFontsLocal);
// The scratch buffers follow each other inside the scene's range 0x02640000..0x02700000, and the serif font fits.
static_assert(kSampleFontsFontBuffer + kSampleFontsFontBufferSize <= kSampleFontsBufferPicture &&
              kSampleFontsBufferPicture + 4 * kSampleFontsPictureSide * kSampleFontsPictureSide <= kSampleFontsPngBuffer &&
              kSampleFontsPngBuffer + kSampleFontsPngBufferSize <= 0x02700000);
static_assert(kSampleFontsFontBuffer == 0x02640000 && kSampleFontsFontBufferSize == 0xA0000 &&
              kSampleFontsBufferPicture == 0x026E0000 && kSampleFontsPngBuffer == 0x026F0000);

constexpr uint32_t ppc_lbzx(uint32_t rt, uint32_t ra, uint32_t rb) { return ppc_x_form(rt, ra, rb, 87); }
constexpr uint32_t ppc_xor(uint32_t ra, uint32_t rs, uint32_t rb) { return ppc_x_form(rs, ra, rb, 316); }
constexpr uint32_t ppc_stfs(uint32_t frs, int32_t d, uint32_t ra) { return ppc_d_form(52, frs, ra, d); }
constexpr uint32_t ppc_fadds(uint32_t frt, uint32_t fra, uint32_t frb)
{
    return 59u << 26 | frt << 21 | fra << 16 | frb << 11 | 21u << 1;
}
static_assert(ppc_lbzx(9, 10, 9) == 0x7D2A48AE && ppc_xor(6, 6, 9) == 0x7CC64A78);
static_assert(ppc_stfs(1, 0x148, 31) == 0xD03F0148 && ppc_fadds(1, 1, 0) == 0xEC21002A);

// An import stub at `at` whose descriptor slot is `slot` in the scenes' data segment.
#define SCENE_STUB(at, slot)                                                                                \
    {at + 0x00, 0x39800000},                       /* li r12,0 */                                           \
    {at + 0x04, 0x658C0005},                       /* oris r12,r12,5 */                                     \
    {at + 0x08, 0x818C0000u | (((slot) - 0x50000) & 0xFFFF)},   /* lwz r12,slot(r12) */                     \
    {at + 0x0C, 0xF8410028},                       /* std r2,40(r1) */                                      \
    {at + 0x10, 0x800C0000},                       /* lwz r0,0(r12) */                                      \
    {at + 0x14, 0x804C0004},                       /* lwz r2,4(r12) */                                      \
    {at + 0x18, 0x7C0903A6},                       /* mtctr r0 */                                           \
    {at + 0x1C, 0x4E800420}                        /* bctr */
inline constexpr sample_word kSampleFontsWords[] = {
    {0x41000, ppc_mflr(0)},
    {0x41004, ppc_std(0, 0x10, 1)},
    {0x41008, ppc_stdu(1, -160, 1)},
    {0x4100C, ppc_std(24, 0x60, 1)},
    {0x41010, ppc_std(25, 0x68, 1)},
    {0x41014, ppc_std(26, 0x70, 1)},
    {0x41018, ppc_std(27, 0x78, 1)},
    {0x4101C, ppc_std(28, 0x80, 1)},
    {0x41020, ppc_std(29, 0x88, 1)},
    {0x41024, ppc_std(30, 0x90, 1)},
    {0x41028, ppc_std(31, 0x98, 1)},
    // the scene's data
    {0x4102C, ppc_lis(31, 4)},
    {0x41030, ppc_ori(31, 31, 0x8800)},
    // the font library, a FreeType library in system memory (the title gives no allocator), font set 0
    {0x41034, ppc_li(3, 0)},
    {0x41038, ppc_addi(4, 31, 0)},
    {0x4103C, ppc_bl(0x4103C, 0x42400)},   // cellFontInitializeWithRevision
    {0x41040, ppc_stw(3, 0x28, 31)},
    {0x41044, ppc_li(3, 0)},
    {0x41048, ppc_addi(4, 31, 0x10)},
    {0x4104C, ppc_addi(5, 31, 0x20)},
    {0x41050, ppc_bl(0x41050, 0x42420)},   // cellFontInitLibraryFreeTypeWithRevision
    {0x41054, ppc_stw(3, 0x2C, 31)},
    {0x41058, ppc_lwz(3, 0x20, 31)},
    {0x4105C, ppc_addi(4, 31, 0x24)},
    {0x41060, ppc_addi(5, 31, 0x80)},
    {0x41064, ppc_bl(0x41064, 0x42440)},   // cellFontOpenFontset
    {0x41068, ppc_stw(3, 0x30, 31)},
    // 16 x 16 pixels; the layout, the metrics of 'T' and of U+E000, which has no glyph
    {0x4106C, ppc_addi(3, 31, 0x80)},
    {0x41070, ppc_lfs(1, 0x150, 31)},
    {0x41074, ppc_lfs(2, 0x150, 31)},
    {0x41078, ppc_bl(0x41078, 0x42460)},   // cellFontSetScalePixel
    {0x4107C, ppc_stw(3, 0x34, 31)},
    {0x41080, ppc_addi(3, 31, 0x80)},
    {0x41084, ppc_addi(4, 31, 0xB0)},
    {0x41088, ppc_bl(0x41088, 0x42480)},   // cellFontGetHorizontalLayout
    {0x4108C, ppc_stw(3, 0x38, 31)},
    {0x41090, ppc_addi(3, 31, 0x80)},
    {0x41094, ppc_li(4, 0x54)},
    {0x41098, ppc_addi(5, 31, 0xC0)},
    {0x4109C, ppc_bl(0x4109C, 0x424A0)},   // cellFontGetRenderCharGlyphMetrics
    {0x410A0, ppc_stw(3, 0x3C, 31)},
    {0x410A4, ppc_addi(3, 31, 0x80)},
    {0x410A8, ppc_li(4, 0)},
    {0x410AC, ppc_ori(4, 4, 0xE000)},
    {0x410B0, ppc_addi(5, 31, 0xE0)},
    {0x410B4, ppc_bl(0x410B4, 0x424A0)},   // cellFontGetRenderCharGlyphMetrics
    {0x410B8, ppc_stw(3, 0x40, 31)},
    // a renderer without a buffer of its own (the surface has one), bound to the font, at the same scale
    {0x410BC, ppc_lwz(3, 0x20, 31)},
    {0x410C0, ppc_addi(4, 31, 0x70)},
    {0x410C4, ppc_addi(5, 31, 0x7C)},
    {0x410C8, ppc_bl(0x410C8, 0x424C0)},   // cellFontCreateRenderer
    {0x410CC, ppc_stw(3, 0x44, 31)},
    {0x410D0, ppc_addi(3, 31, 0x80)},
    {0x410D4, ppc_addi(4, 31, 0x7C)},
    {0x410D8, ppc_bl(0x410D8, 0x424E0)},   // cellFontBindRenderer
    {0x410DC, ppc_stw(3, 0x48, 31)},
    {0x410E0, ppc_addi(3, 31, 0x80)},
    {0x410E4, ppc_lfs(1, 0x150, 31)},
    {0x410E8, ppc_lfs(2, 0x150, 31)},
    {0x410EC, ppc_bl(0x410EC, 0x42500)},   // cellFontSetupRenderScalePixel
    {0x410F0, ppc_stw(3, 0x4C, 31)},
    // the surface: 64 x 16 bytes of RSX local memory, one byte a pixel
    {0x410F4, ppc_addi(3, 31, 0x120)},
    {0x410F8, ppc_lis(4, 0xC241)},
    {0x410FC, ppc_li(5, 0x40)},
    {0x41100, ppc_li(6, 1)},
    {0x41104, ppc_li(7, 0x40)},
    {0x41108, ppc_li(8, 0x10)},
    {0x4110C, ppc_bl(0x4110C, 0x42520)},   // cellFontRenderSurfaceInit
    // "Tovarin" glyph by glyph from x = 2, each at the pen, the pen moved on by the glyph's advance
    {0x41110, ppc_addi(26, 31, 0x2A8)},
    {0x41114, ppc_lbz(4, 0, 26)},
    {0x41118, ppc_cmpwi(4, 0)},
    {0x4111C, ppc_beq(0x4111C, 0x41168)},
    {0x41120, ppc_addi(3, 31, 0x80)},
    {0x41124, ppc_addi(5, 31, 0x120)},
    {0x41128, ppc_lfs(1, 0x148, 31)},
    {0x4112C, ppc_lfs(2, 0x14C, 31)},
    {0x41130, ppc_addi(8, 31, 0x100)},
    {0x41134, ppc_li(9, 0)},
    {0x41138, ppc_bl(0x41138, 0x42540)},   // cellFontRenderCharGlyphImage
    {0x4113C, ppc_cmpwi(3, 0)},
    {0x41140, ppc_bne(0x41140, 0x41150)},
    {0x41144, ppc_lwz(9, 0x154, 31)},
    {0x41148, ppc_addi(9, 9, 1)},
    {0x4114C, ppc_stw(9, 0x154, 31)},
    {0x41150, ppc_lfs(1, 0x148, 31)},
    {0x41154, ppc_lfs(0, 0x110, 31)},
    {0x41158, ppc_fadds(1, 1, 0)},
    {0x4115C, ppc_stfs(1, 0x148, 31)},
    {0x41160, ppc_addi(26, 26, 1)},
    {0x41164, ppc_b(0x41164, 0x41114)},
    // the surface's rows as characters, each after its number: a pixel's coverage / 64 picks one of " .+#"
    {0x41168, ppc_lis(26, 0xC241)},
    {0x4116C, ppc_li(25, 0)},
    {0x41170, ppc_addi(6, 31, 0x250)},
    {0x41174, ppc_mr(5, 26)},
    {0x41178, ppc_li(7, 0x40)},
    {0x4117C, ppc_mtctr(7)},
    {0x41180, ppc_addi(10, 31, 0x2A0)},
    {0x41184, ppc_lbz(9, 0, 5)},
    {0x41188, ppc_srwi(9, 9, 6)},
    {0x4118C, ppc_lbzx(9, 10, 9)},
    {0x41190, ppc_stb(9, 0, 6)},
    {0x41194, ppc_addi(5, 5, 1)},
    {0x41198, ppc_addi(6, 6, 1)},
    {0x4119C, ppc_bdnz(0x4119C, 0x41184)},
    {0x411A0, ppc_li(9, 0)},
    {0x411A4, ppc_stb(9, 0, 6)},
    {0x411A8, ppc_addi(3, 31, 0x4E5)},
    {0x411AC, ppc_mr(4, 25)},
    {0x411B0, ppc_addi(5, 31, 0x250)},
    {0x411B4, ppc_bl(0x411B4, 0x11000)},   // print_line
    {0x411B8, ppc_addi(26, 26, 0x40)},
    {0x411BC, ppc_addi(25, 25, 1)},
    {0x411C0, ppc_cmpwi(25, 0x10)},
    {0x411C4, ppc_bne(0x411C4, 0x41170)},
    // a font by its guest path, and a path that climbs out of /dev_flash
    {0x411C8, ppc_addi(3, 31, 0x90)},
    {0x411CC, ppc_addi(4, 31, 0x2B0)},
    {0x411D0, ppc_li(5, 0)},
    {0x411D4, ppc_bl(0x411D4, 0x42560)},   // cellFontOpenFontFile
    {0x411D8, ppc_stw(3, 0x54, 31)},
    {0x411DC, ppc_addi(3, 31, 0xA0)},
    {0x411E0, ppc_addi(4, 31, 0x2DC)},
    {0x411E4, ppc_li(5, 0)},
    {0x411E8, ppc_bl(0x411E8, 0x42560)},   // cellFontOpenFontFile
    {0x411EC, ppc_stw(3, 0x58, 31)},
    // DejaVu Serif read into scratch memory through cellFs, opened from memory at 16 pixels, the metrics of 'T'
    {0x411F0, ppc_addi(3, 31, 0x75F)},
    {0x411F4, ppc_li(4, 0)},
    {0x411F8, ppc_addi(5, 31, 0xC00)},
    {0x411FC, ppc_li(6, 0)},
    {0x41200, ppc_li(7, 0)},
    {0x41204, ppc_bl(0x41204, 0x11DE0)},   // cellFsOpen
    {0x41208, ppc_stw(3, 0xC04, 31)},
    {0x4120C, ppc_cmpwi(3, 0)},
    {0x41210, ppc_bne(0x41210, 0x41230)},
    {0x41214, ppc_lwz(3, 0xC00, 31)},
    {0x41218, ppc_lis(4, 0x264)},
    {0x4121C, ppc_lis(5, 0xA)},
    {0x41220, ppc_addi(6, 31, 0xC08)},
    {0x41224, ppc_bl(0x41224, 0x11E00)},   // cellFsRead
    {0x41228, ppc_lwz(3, 0xC00, 31)},
    {0x4122C, ppc_bl(0x4122C, 0x11E40)},   // cellFsClose
    {0x41230, ppc_addi(3, 31, 0xC10)},
    {0x41234, ppc_lis(4, 0x264)},
    {0x41238, ppc_lwz(5, 0xC0C, 31)},
    {0x4123C, ppc_bl(0x4123C, 0x42700)},   // cellFontOpenFontMemory
    {0x41240, ppc_stw(3, 0xC20, 31)},
    {0x41244, ppc_addi(3, 31, 0xC10)},
    {0x41248, ppc_lfs(1, 0x150, 31)},
    {0x4124C, ppc_lfs(2, 0x150, 31)},
    {0x41250, ppc_bl(0x41250, 0x42460)},   // cellFontSetScalePixel
    {0x41254, ppc_addi(3, 31, 0xC10)},
    {0x41258, ppc_li(4, 0x54)},
    {0x4125C, ppc_addi(5, 31, 0xC30)},
    {0x41260, ppc_bl(0x41260, 0x424A0)},   // cellFontGetRenderCharGlyphMetrics
    // the fonts closed, the renderer unbound and destroyed, the libraries ended
    {0x41264, ppc_addi(3, 31, 0xC10)},
    {0x41268, ppc_bl(0x41268, 0x42580)},   // cellFontCloseFont
    {0x4126C, ppc_addi(3, 31, 0x90)},
    {0x41270, ppc_bl(0x41270, 0x42580)},   // cellFontCloseFont
    {0x41274, ppc_addi(3, 31, 0x80)},
    {0x41278, ppc_bl(0x41278, 0x425A0)},   // cellFontUnbindRenderer
    {0x4127C, ppc_addi(3, 31, 0x7C)},
    {0x41280, ppc_bl(0x41280, 0x425C0)},   // cellFontDestroyRenderer
    {0x41284, ppc_addi(3, 31, 0x80)},
    {0x41288, ppc_bl(0x41288, 0x42580)},   // cellFontCloseFont
    {0x4128C, ppc_lwz(3, 0x20, 31)},
    {0x41290, ppc_bl(0x41290, 0x425E0)},   // cellFontEndLibrary
    {0x41294, ppc_stw(3, 0x5C, 31)},
    {0x41298, ppc_bl(0x41298, 0x42600)},   // cellFontEnd
    {0x4129C, ppc_stw(3, 0x60, 31)},
    // the font lines
    {0x412A0, ppc_addi(3, 31, 0x335)},
    {0x412A4, ppc_lwz(4, 0x28, 31)},
    {0x412A8, ppc_lwz(5, 0x2C, 31)},
    {0x412AC, ppc_lwz(6, 0x30, 31)},
    {0x412B0, ppc_lwz(7, 0x34, 31)},
    {0x412B4, ppc_bl(0x412B4, 0x11000)},   // print_line
    {0x412B8, ppc_addi(3, 31, 0x39B)},
    {0x412BC, ppc_lwz(4, 0xB0, 31)},
    {0x412C0, ppc_lwz(5, 0xB4, 31)},
    {0x412C4, ppc_lwz(6, 0xB8, 31)},
    {0x412C8, ppc_lwz(7, 0x38, 31)},
    {0x412CC, ppc_bl(0x412CC, 0x11000)},   // print_line
    {0x412D0, ppc_addi(3, 31, 0x413)},
    {0x412D4, ppc_lwz(4, 0xC0, 31)},
    {0x412D8, ppc_lwz(5, 0xC4, 31)},
    {0x412DC, ppc_lwz(6, 0xC8, 31)},
    {0x412E0, ppc_lwz(7, 0xCC, 31)},
    {0x412E4, ppc_lwz(8, 0xD0, 31)},
    {0x412E8, ppc_bl(0x412E8, 0x11000)},   // print_line
    {0x412EC, ppc_addi(3, 31, 0x47A)},
    {0x412F0, ppc_lwz(4, 0xE0, 31)},
    {0x412F4, ppc_lwz(5, 0xE4, 31)},
    {0x412F8, ppc_lwz(6, 0xF0, 31)},
    {0x412FC, ppc_lwz(7, 0x3C, 31)},
    {0x41300, ppc_lwz(8, 0x40, 31)},
    {0x41304, ppc_bl(0x41304, 0x11000)},   // print_line
    {0x41308, ppc_addi(3, 31, 0x504)},
    {0x4130C, ppc_lwz(4, 0x154, 31)},
    {0x41310, ppc_lwz(5, 0x44, 31)},
    {0x41314, ppc_lwz(6, 0x48, 31)},
    {0x41318, ppc_lwz(7, 0x4C, 31)},
    {0x4131C, ppc_bl(0x4131C, 0x11000)},   // print_line
    {0x41320, ppc_addi(3, 31, 0x595)},
    {0x41324, ppc_lwz(4, 0x54, 31)},
    {0x41328, ppc_lwz(5, 0x58, 31)},
    {0x4132C, ppc_lwz(6, 0x5C, 31)},
    {0x41330, ppc_lwz(7, 0x60, 31)},
    {0x41334, ppc_bl(0x41334, 0x11000)},   // print_line
    {0x41338, ppc_addi(3, 31, 0x78B)},
    {0x4133C, ppc_lwz(4, 0xC04, 31)},
    {0x41340, ppc_lwz(5, 0xC0C, 31)},
    {0x41344, ppc_lwz(6, 0xC20, 31)},
    {0x41348, ppc_lwz(7, 0xC30, 31)},
    {0x4134C, ppc_lwz(8, 0xC40, 31)},
    {0x41350, ppc_bl(0x41350, 0x11000)},   // print_line
    // the title's PNG file: create, open, header, ARGB out, decoded into RSX local memory, close, destroy
    {0x41354, ppc_addi(3, 31, 0x160)},
    {0x41358, ppc_addi(4, 31, 0x230)},
    {0x4135C, ppc_addi(5, 31, 0x168)},
    {0x41360, ppc_bl(0x41360, 0x42620)},   // cellPngDecCreate
    {0x41364, ppc_stw(3, 0x16C, 31)},
    {0x41368, ppc_lwz(3, 0x160, 31)},
    {0x4136C, ppc_addi(4, 31, 0x164)},
    {0x41370, ppc_addi(5, 31, 0x190)},
    {0x41374, ppc_li(6, 0)},
    {0x41378, ppc_bl(0x41378, 0x42640)},   // cellPngDecOpen
    {0x4137C, ppc_stw(3, 0x170, 31)},
    {0x41380, ppc_lwz(3, 0x160, 31)},
    {0x41384, ppc_lwz(4, 0x164, 31)},
    {0x41388, ppc_addi(5, 31, 0x1B0)},
    {0x4138C, ppc_bl(0x4138C, 0x42660)},   // cellPngDecReadHeader
    {0x41390, ppc_stw(3, 0x174, 31)},
    {0x41394, ppc_lwz(3, 0x160, 31)},
    {0x41398, ppc_lwz(4, 0x164, 31)},
    {0x4139C, ppc_addi(5, 31, 0x1D0)},
    {0x413A0, ppc_addi(6, 31, 0x1F0)},
    {0x413A4, ppc_bl(0x413A4, 0x42680)},   // cellPngDecSetParameter
    {0x413A8, ppc_stw(3, 0x178, 31)},
    {0x413AC, ppc_lwz(3, 0x160, 31)},
    {0x413B0, ppc_lwz(4, 0x164, 31)},
    {0x413B4, ppc_lis(5, 0xC242)},
    {0x413B8, ppc_addi(6, 31, 0x218)},
    {0x413BC, ppc_addi(7, 31, 0x220)},
    {0x413C0, ppc_bl(0x413C0, 0x426A0)},   // cellPngDecDecodeData
    {0x413C4, ppc_stw(3, 0x17C, 31)},
    {0x413C8, ppc_lwz(3, 0x160, 31)},
    {0x413CC, ppc_lwz(4, 0x164, 31)},
    {0x413D0, ppc_bl(0x413D0, 0x426C0)},   // cellPngDecClose
    {0x413D4, ppc_stw(3, 0x180, 31)},
    // the same file read into scratch memory through cellFs and decoded from there, as a buffer
    {0x413D8, ppc_addi(3, 31, 0x307)},
    {0x413DC, ppc_li(4, 0)},
    {0x413E0, ppc_addi(5, 31, 0xC50)},
    {0x413E4, ppc_li(6, 0)},
    {0x413E8, ppc_li(7, 0)},
    {0x413EC, ppc_bl(0x413EC, 0x11DE0)},   // cellFsOpen
    {0x413F0, ppc_stw(3, 0xC54, 31)},
    {0x413F4, ppc_cmpwi(3, 0)},
    {0x413F8, ppc_bne(0x413F8, 0x41418)},
    {0x413FC, ppc_lwz(3, 0xC50, 31)},
    {0x41400, ppc_lis(4, 0x26F)},
    {0x41404, ppc_li(5, 0x4000)},
    {0x41408, ppc_addi(6, 31, 0xC58)},
    {0x4140C, ppc_bl(0x4140C, 0x11E00)},   // cellFsRead
    {0x41410, ppc_lwz(3, 0xC50, 31)},
    {0x41414, ppc_bl(0x41414, 0x11E40)},   // cellFsClose
    {0x41418, ppc_lwz(9, 0xC5C, 31)},
    {0x4141C, ppc_stw(9, 0xC78, 31)},
    {0x41420, ppc_lwz(3, 0x160, 31)},
    {0x41424, ppc_addi(4, 31, 0xC80)},
    {0x41428, ppc_addi(5, 31, 0xC60)},
    {0x4142C, ppc_li(6, 0)},
    {0x41430, ppc_bl(0x41430, 0x42640)},   // cellPngDecOpen
    {0x41434, ppc_stw(3, 0xC84, 31)},
    {0x41438, ppc_lwz(3, 0x160, 31)},
    {0x4143C, ppc_lwz(4, 0xC80, 31)},
    {0x41440, ppc_addi(5, 31, 0x1B0)},
    {0x41444, ppc_bl(0x41444, 0x42660)},   // cellPngDecReadHeader
    {0x41448, ppc_lwz(3, 0x160, 31)},
    {0x4144C, ppc_lwz(4, 0xC80, 31)},
    {0x41450, ppc_addi(5, 31, 0x1D0)},
    {0x41454, ppc_addi(6, 31, 0x1F0)},
    {0x41458, ppc_bl(0x41458, 0x42680)},   // cellPngDecSetParameter
    {0x4145C, ppc_lwz(3, 0x160, 31)},
    {0x41460, ppc_lwz(4, 0xC80, 31)},
    {0x41464, ppc_lis(5, 0x26E)},
    {0x41468, ppc_addi(6, 31, 0x218)},
    {0x4146C, ppc_addi(7, 31, 0x220)},
    {0x41470, ppc_bl(0x41470, 0x426A0)},   // cellPngDecDecodeData
    {0x41474, ppc_stw(3, 0xC90, 31)},
    {0x41478, ppc_lwz(3, 0x160, 31)},
    {0x4147C, ppc_lwz(4, 0xC80, 31)},
    {0x41480, ppc_bl(0x41480, 0x426C0)},   // cellPngDecClose
    {0x41484, ppc_lwz(3, 0x160, 31)},
    {0x41488, ppc_bl(0x41488, 0x426E0)},   // cellPngDecDestroy
    {0x4148C, ppc_stw(3, 0x184, 31)},
    // FNV-1a over the decoded bytes (as many as SetParameter reported)
    {0x41490, ppc_lis(6, 0x811C)},
    {0x41494, ppc_ori(6, 6, 0x9DC5)},
    {0x41498, ppc_lwz(7, 0x210, 31)},
    {0x4149C, ppc_cmpwi(7, 0)},
    {0x414A0, ppc_beq(0x414A0, 0x414C8)},
    {0x414A4, ppc_mtctr(7)},
    {0x414A8, ppc_lis(5, 0xC242)},
    {0x414AC, ppc_lis(7, 0x100)},
    {0x414B0, ppc_ori(7, 7, 0x193)},
    {0x414B4, ppc_lbz(9, 0, 5)},
    {0x414B8, ppc_xor(6, 6, 9)},
    {0x414BC, ppc_mullw(6, 6, 7)},
    {0x414C0, ppc_addi(5, 5, 1)},
    {0x414C4, ppc_bdnz(0x414C4, 0x414B4)},
    {0x414C8, ppc_stw(6, 0x188, 31)},
    {0x414CC, ppc_lis(6, 0x811C)},
    {0x414D0, ppc_ori(6, 6, 0x9DC5)},
    {0x414D4, ppc_lwz(7, 0x210, 31)},
    {0x414D8, ppc_cmpwi(7, 0)},
    {0x414DC, ppc_beq(0x414DC, 0x41504)},
    {0x414E0, ppc_mtctr(7)},
    {0x414E4, ppc_lis(5, 0x26E)},
    {0x414E8, ppc_lis(7, 0x100)},
    {0x414EC, ppc_ori(7, 7, 0x193)},
    {0x414F0, ppc_lbz(9, 0, 5)},
    {0x414F4, ppc_xor(6, 6, 9)},
    {0x414F8, ppc_mullw(6, 6, 7)},
    {0x414FC, ppc_addi(5, 5, 1)},
    {0x41500, ppc_bdnz(0x41500, 0x414F0)},
    {0x41504, ppc_stw(6, 0xC98, 31)},
    // the picture lines
    {0x41508, ppc_addi(3, 31, 0x612)},
    {0x4150C, ppc_lwz(4, 0x170, 31)},
    {0x41510, ppc_lwz(5, 0x1B0, 31)},
    {0x41514, ppc_lwz(6, 0x1B4, 31)},
    {0x41518, ppc_lwz(7, 0x1B8, 31)},
    {0x4151C, ppc_lwz(8, 0x1BC, 31)},
    {0x41520, ppc_bl(0x41520, 0x11000)},   // print_line
    {0x41524, ppc_addi(3, 31, 0x664)},
    {0x41528, ppc_lwz(4, 0x17C, 31)},
    {0x4152C, ppc_lwz(5, 0x22C, 31)},
    {0x41530, ppc_lwz(6, 0x188, 31)},
    {0x41534, ppc_lwz(7, 0x180, 31)},
    {0x41538, ppc_lwz(8, 0x184, 31)},
    {0x4153C, ppc_bl(0x4153C, 0x11000)},   // print_line
    {0x41540, ppc_addi(3, 31, 0x81D)},
    {0x41544, ppc_lwz(4, 0xC54, 31)},
    {0x41548, ppc_lwz(5, 0xC5C, 31)},
    {0x4154C, ppc_lwz(6, 0xC84, 31)},
    {0x41550, ppc_lwz(7, 0xC90, 31)},
    {0x41554, ppc_lwz(8, 0xC98, 31)},
    {0x41558, ppc_bl(0x41558, 0x11000)},   // print_line
    // the frame: the graphics scene's ring context, memory and control register; without a ring nothing is drawn
    {0x4155C, ppc_lis(28, 2)},
    {0x41560, ppc_lwz(29, 0x1484, 28)},
    {0x41564, ppc_cmpwi(29, 0)},
    {0x41568, ppc_beq(0x41568, 0x415E8)},
    {0x4156C, ppc_lwz(30, 0x1480, 28)},
    {0x41570, ppc_lwz(27, 0x1490, 28)},
    // the fragment program and the vertices into RSX local memory
    {0x41574, ppc_lis(3, 0xC240)},
    {0x41578, ppc_addi(4, 31, 0x900)},
    {0x4157C, ppc_li(5, 0x58)},
    {0x41580, ppc_bl(0x41580, 0x11700)},   // copy_words
    {0x41584, ppc_bl(0x41584, 0x12680)},   // cellGcmResetFlipStatus
    // the frame's commands at current, then a flip of buffer 0 through a marker
    {0x41588, ppc_lwz(26, 8, 29)},
    {0x4158C, ppc_mr(3, 26)},
    {0x41590, ppc_addi(4, 31, 0xA60)},
    {0x41594, ppc_li(5, 0x5E)},
    {0x41598, ppc_bl(0x41598, 0x11700)},   // copy_words
    {0x4159C, ppc_addi(9, 26, 0x178)},
    {0x415A0, ppc_stw(9, 8, 29)},
    {0x415A4, ppc_mr(3, 29)},
    {0x415A8, ppc_li(4, 0)},
    {0x415AC, ppc_bl(0x415AC, 0x126A0)},   // _cellGcmSetFlipCommand
    // put = current's IO offset, written after a sync
    {0x415B0, ppc_lwz(9, 8, 29)},
    {0x415B4, ppc_subf(9, 30, 9)},
    {0x415B8, ppc_sync()},
    {0x415BC, ppc_stw(9, 0, 27)},
    // wait for the release into label 28, then until the flip is done
    {0x415C0, ppc_addi(3, 27, -0x1E40)},
    {0x415C4, ppc_li(4, 1)},
    {0x415C8, ppc_bl(0x415C8, 0x12400)},   // wait_word
    {0x415CC, ppc_stw(3, 0x240, 31)},
    {0x415D0, ppc_bl(0x415D0, 0x12480)},   // wait_flip
    {0x415D4, ppc_stw(3, 0x244, 31)},
    {0x415D8, ppc_addi(3, 31, 0x6E6)},
    {0x415DC, ppc_lwz(4, 0x240, 31)},
    {0x415E0, ppc_lwz(5, 0x244, 31)},
    {0x415E4, ppc_bl(0x415E4, 0x11000)},   // print_line
    {0x415E8, ppc_ld(24, 0x60, 1)},
    {0x415EC, ppc_ld(25, 0x68, 1)},
    {0x415F0, ppc_ld(26, 0x70, 1)},
    {0x415F4, ppc_ld(27, 0x78, 1)},
    {0x415F8, ppc_ld(28, 0x80, 1)},
    {0x415FC, ppc_ld(29, 0x88, 1)},
    {0x41600, ppc_ld(30, 0x90, 1)},
    {0x41604, ppc_ld(31, 0x98, 1)},
    {0x41608, ppc_addi(1, 1, 0xA0)},
    {0x4160C, ppc_ld(0, 0x10, 1)},
    {0x41610, ppc_mtlr(0)},
    {0x41614, ppc_blr()},
    // the scene's import stubs: their slots lie in the scene's data window
    SCENE_STUB(0x42400, 0x49780), // cellFontInitializeWithRevision
    SCENE_STUB(0x42420, 0x49784), // cellFontInitLibraryFreeTypeWithRevision
    SCENE_STUB(0x42440, 0x49788), // cellFontOpenFontset
    SCENE_STUB(0x42460, 0x4978C), // cellFontSetScalePixel
    SCENE_STUB(0x42480, 0x49790), // cellFontGetHorizontalLayout
    SCENE_STUB(0x424A0, 0x49794), // cellFontGetRenderCharGlyphMetrics
    SCENE_STUB(0x424C0, 0x49798), // cellFontCreateRenderer
    SCENE_STUB(0x424E0, 0x4979C), // cellFontBindRenderer
    SCENE_STUB(0x42500, 0x497A0), // cellFontSetupRenderScalePixel
    SCENE_STUB(0x42520, 0x497A4), // cellFontRenderSurfaceInit
    SCENE_STUB(0x42540, 0x497A8), // cellFontRenderCharGlyphImage
    SCENE_STUB(0x42560, 0x497AC), // cellFontOpenFontFile
    SCENE_STUB(0x42580, 0x497B0), // cellFontCloseFont
    SCENE_STUB(0x425A0, 0x497B4), // cellFontUnbindRenderer
    SCENE_STUB(0x425C0, 0x497B8), // cellFontDestroyRenderer
    SCENE_STUB(0x425E0, 0x497BC), // cellFontEndLibrary
    SCENE_STUB(0x42600, 0x497C0), // cellFontEnd
    SCENE_STUB(0x42620, 0x497C4), // cellPngDecCreate
    SCENE_STUB(0x42640, 0x497C8), // cellPngDecOpen
    SCENE_STUB(0x42660, 0x497CC), // cellPngDecReadHeader
    SCENE_STUB(0x42680, 0x497D0), // cellPngDecSetParameter
    SCENE_STUB(0x426A0, 0x497D4), // cellPngDecDecodeData
    SCENE_STUB(0x426C0, 0x497D8), // cellPngDecClose
    SCENE_STUB(0x426E0, 0x497DC), // cellPngDecDestroy
    SCENE_STUB(0x42700, 0x497E0), // cellFontOpenFontMemory
};
#undef SCENE_STUB
static_assert(std::size(kSampleFontsWords) == 390 + 8 * kSampleFontsImportCount);
static_assert(kSampleFontsScene + 4 * 390 <= kSampleFontsStubs &&
              kSampleFontsStubs + 0x20 * kSampleFontsImportCount <= kSampleFontsTextEnd);
static_assert(kSampleFontsTextWindow >= kSampleRawSpuTextEnd &&
              kSampleFontsTextEnd <= kSampleScenesTextBase + kSampleScenesTextSize);

// The SPURS scene (0x16600.., from the later scenes' list, after the raw SPU
// scene): the title initializes a SPURS instance of two SPUs (its CellSpurs
// object in the scene's scratch), makes an event queue and attaches it to the
// instance on a dynamic port, creates a job chain whose command list in the
// data window reads JOB, JOB, SYNC, GUARD, JOB, END, and a job guard of one
// notification that re-arms itself. Each job's descriptor names the same job
// binary (hand-assembled SPU words in the data window, translated in
// generated/ and found by fingerprint), a DMA list of one 16-byte element, the
// guest address the job PUTs its result to (the descriptor's word at 0x38)
// and a command word of 261, which makes the job's mailbox word the event's
// data3. The job sums the 16 bytes its DMA list gathered, PUTs the sum to that
// address, posts it to its outbound mailbox and stops. The title runs the
// chain and takes two job events (the lanes finish them in any order), reads
// the guard word and notifies the guard, then takes the third job's event,
// END's and the chain's last; it kicks the ended chain and does the same
// again; then it shuts the chain down, joins it, detaches the queue,
// finalizes the instance and destroys the queue (an instance that reports no
// SPU threads runs no chain and waits for no event). Its lines are printed only
// after each batch of events is in, the first batch sorted by job index, so
// they do not depend on which lane finished first. The scene function calls
// its parts one after another (instance, job chain, job queue, end); the job
// queue's block is near the end of this file.
inline constexpr uint32_t kSampleSpursTextWindow = 0x00016600, kSampleSpursTextEnd = 0x00017000;
inline constexpr uint32_t kSampleSpursDataWindow = 0x00027400, kSampleSpursDataEnd = 0x00027C00;
inline constexpr uint32_t kSampleSpursScene = 0x00016600;
inline constexpr uint32_t kSampleSpursInstancePart = 0x00016680;
inline constexpr uint32_t kSampleSpursTakeEvent = 0x00016780;     // (r3 = a 32-byte event record)
inline constexpr uint32_t kSampleSpursChainPart = 0x00016800;
inline constexpr uint32_t kSampleSpursRunEvents = 0x00016A00;     // (r3 = the run, 0 or 1)
inline constexpr uint32_t kSampleSpursEndPart = 0x00016C00;
inline constexpr uint32_t kSampleSpursStubs = 0x00016E00;
inline constexpr uint32_t kSampleSpursImportCount = 12;
// The data window (r31 = 0x20000 reaches it by sample_d offsets).
inline constexpr uint32_t kSampleSpursResults = 0x00027400;       // the words the report prints
inline constexpr uint32_t kSampleSpursQueueAttr = 0x00027480;     // protocol, type, name
inline constexpr uint32_t kSampleSpursCommands = 0x000274A0;      // six 64-bit commands
inline constexpr uint32_t kSampleSpursJobCommand = 0x000274D0;    // the u16 261
inline constexpr uint32_t kSampleSpursInputs = 0x000274E0;        // 3 x 16 bytes: 1..16, 17..32, 33..48
inline constexpr uint32_t kSampleSpursDescriptors = 0x00027580;   // 3 x 128 bytes
inline constexpr uint32_t kSampleSpursJobBinary = 0x00027700;
inline constexpr uint32_t kSampleSpursSlots = 0x00027780;
inline constexpr uint32_t kSampleSpursTextBase = 0x000277C0;
// The run-time scratch (r30 = 0x02700000).
inline constexpr uint32_t kSampleSpursScratch = 0x02700000, kSampleSpursScratchEnd = 0x02740000;
inline constexpr uint32_t kSampleSpursChain = 0x02700000;         // the job chain's object: only its address counts
inline constexpr uint32_t kSampleSpursGuard = 0x02700080;
inline constexpr uint32_t kSampleSpursOutputs = 0x02700100;       // 3 x 16 bytes, the jobs' PUTs
inline constexpr uint32_t kSampleSpursInstance = 0x02701000;      // the CellSpurs object, 4 KiB
inline constexpr uint32_t kSampleSpursEvents = 0x02702000;        // 2 runs x 5 events x 32 bytes
inline constexpr uint32_t kSampleSpursDescSize = 128;
inline constexpr uint32_t kSampleSpursJobCmd = 261;
inline constexpr uint32_t kSampleSpursJobStop = 0x3020;
inline constexpr uint32_t kSampleSpursJobs = 3;
inline constexpr uint32_t kSampleSpursInputBytes = 16;

// The job binary: sizeBinary 7 (112 bytes), run from LS 0 with r3 = the job
// context block and r4 = the descriptor's copy.
namespace sample_spurs_asm {
using namespace sample_spu_asm;
constexpr uint32_t sumb(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x253, rb, ra, rt); }
constexpr uint32_t rotqbyi(uint32_t rt, uint32_t ra, uint32_t n) { return ri7(0x1FC, n, ra, rt); }
} // namespace sample_spurs_asm
inline constexpr uint32_t kSampleSpursJobWords[] = {
    sample_spurs_asm::lqd(5, 3),            // 0x00 the context block: word 0 = the input area
    sample_spurs_asm::lqd(6, 5),            // 0x04 the 16 bytes the DMA list gathered
    sample_spurs_asm::il(7, 0),             // 0x08
    sample_spurs_asm::sumb(8, 6, 7),        // 0x0C each word: the sum of its four bytes
    sample_spurs_asm::rotqbyi(9, 8, 8),     // 0x10
    sample_spurs_asm::a(8, 8, 9),           // 0x14
    sample_spurs_asm::rotqbyi(9, 8, 4),     // 0x18
    sample_spurs_asm::a(8, 8, 9),           // 0x1C word 0: the sum of all sixteen
    sample_spurs_asm::lqd_at(10, 4, 0x30),  // 0x20 the descriptor's DMA element and output address
    sample_spurs_asm::rotqbyi(10, 10, 8),   // 0x24 word 0: the output address
    sample_spurs_asm::lqd_at(11, 3, 0x10),  // 0x28 the context block's word 0x1C: the output area
    sample_spurs_asm::rotqbyi(11, 11, 12),  // 0x2C
    sample_spurs_asm::stqd(8, 11),          // 0x30 the sum at the output area
    sample_spurs_asm::wrch(16, 11),         // 0x34 PUT 4 bytes from there, tag 0
    sample_spurs_asm::wrch(18, 10),         // 0x38
    sample_spurs_asm::il(12, 4),            // 0x3C
    sample_spurs_asm::wrch(19, 12),         // 0x40
    sample_spurs_asm::il(13, 0),            // 0x44
    sample_spurs_asm::wrch(20, 13),         // 0x48
    sample_spurs_asm::il(14, 0x20),         // 0x4C
    sample_spurs_asm::wrch(21, 14),         // 0x50
    sample_spurs_asm::il(15, 1),            // 0x54 wait for tag 0
    sample_spurs_asm::wrch(22, 15),         // 0x58
    sample_spurs_asm::il(16, 2),            // 0x5C
    sample_spurs_asm::wrch(23, 16),         // 0x60
    sample_spurs_asm::rdch(17, 24),         // 0x64
    sample_spurs_asm::wrch(28, 8),          // 0x68 the sum on the outbound mailbox
    sample_spurs_asm::stop(kSampleSpursJobStop),   // 0x6C
};
inline constexpr uint32_t kSampleSpursJobSize = 4 * std::size(kSampleSpursJobWords);
static_assert(kSampleSpursJobSize % 16 == 0 && kSampleSpursJobSize / 16 == 7);
static_assert(sample_spurs_asm::sumb(3, 4, 5) == 0x4A614203 && sample_spurs_asm::rotqbyi(3, 4, 8) == 0x3F820203);

// The texts (the translation names the formats by these addresses).
inline constexpr sample_text kSampleSpursQueueName = {kSampleSpursQueueAttr + 8, "spursq"};
inline constexpr sample_text kSampleSpursFmtInstance = {kSampleSpursTextBase,
    "[sample] spurs: Initialize 0x%08X with %u SPU thread(s); event queue 0x%08X attached on dynamic port %u "
    "(0x%08X)\n"};
inline constexpr sample_text kSampleSpursFmtChain = {sample_text_end(kSampleSpursFmtInstance) + 1,
    "[sample] spurs: job chain JOB, JOB, SYNC, GUARD, JOB, END created 0x%08X, its guard of one notification "
    "0x%08X\n"};
inline constexpr sample_text kSampleSpursFmtFirst = {sample_text_end(kSampleSpursFmtChain) + 1,
    "[sample] spurs: run %u: jobs %u and %u done first, sums %u and %u\n"};
inline constexpr sample_text kSampleSpursFmtGuard = {sample_text_end(kSampleSpursFmtFirst) + 1,
    "[sample] spurs: run %u: guard word %u, notify 0x%08X; then job %u, sum %u\n"};
inline constexpr sample_text kSampleSpursFmtEnd = {sample_text_end(kSampleSpursFmtGuard) + 1,
    "[sample] spurs: run %u: END event %u, the chain's last event %u, guard word %u again\n"};
inline constexpr sample_text kSampleSpursFmtOutputs = {sample_text_end(kSampleSpursFmtEnd) + 1,
    "[sample] spurs: outputs %u %u %u; %u events taken, %u of them naming the chain\n"};
inline constexpr sample_text kSampleSpursFmtClose = {sample_text_end(kSampleSpursFmtOutputs) + 1,
    "[sample] spurs: ShutdownJobChain 0x%08X, JoinJobChain 0x%08X, DetachLv2EventQueue 0x%08X, Finalize 0x%08X, "
    "queue destroy 0x%08X\n"};
inline constexpr sample_text kSampleSpursTexts[] = {kSampleSpursQueueName, kSampleSpursFmtInstance,
                                                    kSampleSpursFmtChain,  kSampleSpursFmtFirst,
                                                    kSampleSpursFmtGuard,  kSampleSpursFmtEnd,
                                                    kSampleSpursFmtOutputs, kSampleSpursFmtClose};
static_assert(kSampleSpursFmtChain.address == 0x27832 && kSampleSpursFmtFirst.address == 0x278A2 &&
              kSampleSpursFmtGuard.address == 0x278E5 && kSampleSpursFmtEnd.address == 0x27930 &&
              kSampleSpursFmtOutputs.address == 0x27986 && kSampleSpursFmtClose.address == 0x279D6);

// Descriptor `i`: the binary, sizeBinary 7 and a DMA list of 8 bytes, input and
// output areas of 16 bytes, the DMA element (16 bytes from input i), the
// output address, the command word's address.
#define SPURS_DESC(i)                                                                                         \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x00, 0}, {kSampleSpursDescriptors + 0x80 * (i) + 0x04, kSampleSpursJobBinary}, \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x08, 7u << 16 | 8},                                                \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x14, kSampleSpursInputBytes},                                      \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x18, kSampleSpursInputBytes},                                      \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x30, kSampleSpursInputBytes},                                      \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x34, kSampleSpursInputs + 16 * (i)},                               \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x38, kSampleSpursOutputs + 16 * (i)},                              \
    {kSampleSpursDescriptors + 0x80 * (i) + 0x4C, kSampleSpursJobCommand}
// Input word `w` (0..11): the bytes 4w + 1 .. 4w + 4.
#define SPURS_INPUT(w)                                                                                        \
    {kSampleSpursInputs + 4 * (w), (4u * (w) + 1) << 24 | (4u * (w) + 2) << 16 | (4u * (w) + 3) << 8 | (4u * (w) + 4)}
#define SPURS_JOB_WORD(i) {kSampleSpursJobBinary + 4 * (i), kSampleSpursJobWords[i]}

inline constexpr sample_word kSampleSpursWords[] = {
    {0x16600, ppc_mflr(0)},
    {0x16604, ppc_std(0, 16, 1)},
    {0x16608, ppc_stdu(1, -128, 1)},
    // the instance and its event queue
    {0x1660C, ppc_bl(0x1660C, 0x16680)},
    // the job chain, run and kicked
    {0x16610, ppc_bl(0x16610, 0x16800)},
    // the job queue
    {0x16614, ppc_bl(0x16614, 0x43800)},
    // the chain shut down and joined, the queue detached, the instance finalized
    {0x16618, ppc_bl(0x16618, 0x16C00)},
    {0x1661C, ppc_addi(1, 1, 0x80)},
    {0x16620, ppc_ld(0, 16, 1)},
    {0x16624, ppc_mtlr(0)},
    {0x16628, ppc_blr()},
    {0x16680, ppc_mflr(0)},
    {0x16684, ppc_std(0, 16, 1)},
    {0x16688, ppc_stdu(1, -128, 1)},
    {0x1668C, ppc_std(31, 120, 1)},
    {0x16690, ppc_std(30, 112, 1)},
    {0x16694, ppc_lis(31, 0x2)},
    {0x16698, ppc_lis(30, 0x270)},
    // cellSpursInitialize(spurs, 2 SPUs, SPU priority 100, PPU priority 2, exit if no work 0)
    {0x1669C, ppc_addi(3, 30, 0x1000)},
    {0x166A0, ppc_li(4, 2)},
    {0x166A4, ppc_li(5, 100)},
    {0x166A8, ppc_li(6, 2)},
    {0x166AC, ppc_li(7, 0)},
    {0x166B0, ppc_bl(0x166B0, 0x16E00)},
    {0x166B4, ppc_stw(3, 0x7400, 31)},
    {0x166B8, ppc_addi(3, 30, 0x1000)},
    {0x166BC, ppc_addi(4, 31, 0x7404)},
    {0x166C0, ppc_bl(0x166C0, 0x16E20)},
    // sys_event_queue_create (16 events), then attached to the instance on a dynamic port
    {0x166C4, ppc_addi(3, 31, 0x7408)},
    {0x166C8, ppc_addi(4, 31, 0x7480)},
    {0x166CC, ppc_li(5, 0)},
    {0x166D0, ppc_li(6, 16)},
    {0x166D4, ppc_li(11, 128)},
    {0x166D8, ppc_sc()},
    {0x166DC, ppc_stw(3, 0x7458, 31)},
    {0x166E0, ppc_addi(3, 30, 0x1000)},
    {0x166E4, ppc_lwz(4, 0x7408, 31)},
    {0x166E8, ppc_addi(5, 31, 0x7410)},
    {0x166EC, ppc_li(6, 1)},
    {0x166F0, ppc_bl(0x166F0, 0x16E40)},
    {0x166F4, ppc_stw(3, 0x740C, 31)},
    {0x166F8, ppc_addi(3, 31, 0x77C0)},
    {0x166FC, ppc_lwz(4, 0x7400, 31)},
    {0x16700, ppc_lwz(5, 0x7404, 31)},
    {0x16704, ppc_lwz(6, 0x7458, 31)},
    {0x16708, ppc_lbz(7, 0x7410, 31)},
    {0x1670C, ppc_lwz(8, 0x740C, 31)},
    {0x16710, ppc_bl(0x16710, 0x11000)},
    {0x16714, ppc_ld(30, 112, 1)},
    {0x16718, ppc_ld(31, 120, 1)},
    {0x1671C, ppc_addi(1, 1, 0x80)},
    {0x16720, ppc_ld(0, 16, 1)},
    {0x16724, ppc_mtlr(0)},
    {0x16728, ppc_blr()},
    {0x16780, ppc_lis(9, 0x2)},
    {0x16784, ppc_lwz(10, 0x744C, 9)},
    {0x16788, ppc_cmpwi(10, 0)},
    {0x1678C, ppc_bne(0x1678C, 0x167E0)},
    {0x16790, ppc_mr(4, 3)},
    {0x16794, ppc_lwz(3, 0x7408, 9)},
    {0x16798, ppc_lis(5, 0x98)},
    {0x1679C, ppc_ori(5, 5, 0x9680)},
    {0x167A0, ppc_li(11, 130)},
    {0x167A4, ppc_sc()},
    {0x167A8, ppc_lis(9, 0x2)},
    {0x167AC, ppc_cmpwi(3, 0)},
    {0x167B0, ppc_beq(0x167B0, 0x167BC)},
    {0x167B4, ppc_stw(3, 0x744C, 9)},
    {0x167B8, ppc_b(0x167B8, 0x167E0)},
    {0x167BC, ppc_lwz(10, 0x7450, 9)},
    {0x167C0, ppc_addi(10, 10, 1)},
    {0x167C4, ppc_stw(10, 0x7450, 9)},
    {0x167C8, ppc_lis(12, 0x270)},
    {0x167CC, ppc_cmplw(5, 12)},
    {0x167D0, ppc_bne(0x167D0, 0x167E0)},
    {0x167D4, ppc_lwz(10, 0x7454, 9)},
    {0x167D8, ppc_addi(10, 10, 1)},
    {0x167DC, ppc_stw(10, 0x7454, 9)},
    {0x167E0, ppc_blr()},
    {0x16800, ppc_mflr(0)},
    {0x16804, ppc_std(0, 16, 1)},
    {0x16808, ppc_stdu(1, -128, 1)},
    {0x1680C, ppc_std(31, 120, 1)},
    {0x16810, ppc_std(30, 112, 1)},
    {0x16814, ppc_lis(31, 0x2)},
    {0x16818, ppc_lis(30, 0x270)},
    // cellSpursCreateJobChain(spurs, jc, commands, sizeDesc 128, maxGrab 1, no priorities, maxCont 2, autoReq 0)
    {0x1681C, ppc_addi(3, 30, 0x1000)},
    {0x16820, ppc_mr(4, 30)},
    {0x16824, ppc_addi(5, 31, 0x74A0)},
    {0x16828, ppc_li(6, 128)},
    {0x1682C, ppc_li(7, 1)},
    {0x16830, ppc_li(8, 0)},
    {0x16834, ppc_li(9, 2)},
    {0x16838, ppc_li(10, 0)},
    {0x1683C, ppc_bl(0x1683C, 0x16EA0)},
    {0x16840, ppc_stw(3, 0x7414, 31)},
    // cellSpursJobGuardInitialize(jc, guard, notify 1, 0, autoReset 1)
    {0x16844, ppc_mr(3, 30)},
    {0x16848, ppc_addi(4, 30, 0x80)},
    {0x1684C, ppc_li(5, 1)},
    {0x16850, ppc_li(6, 0)},
    {0x16854, ppc_li(7, 1)},
    {0x16858, ppc_bl(0x16858, 0x16EC0)},
    {0x1685C, ppc_stw(3, 0x7418, 31)},
    {0x16860, ppc_addi(3, 31, 0x7832)},
    {0x16864, ppc_lwz(4, 0x7414, 31)},
    {0x16868, ppc_lwz(5, 0x7418, 31)},
    {0x1686C, ppc_bl(0x1686C, 0x11000)},
    // an instance without SPU threads is not there: nothing runs and no event is waited for
    {0x16870, ppc_lwz(4, 0x7404, 31)},
    {0x16874, ppc_cmpwi(4, 0)},
    {0x16878, ppc_beq(0x16878, 0x168A4)},
    // run 1: RunJobChain
    {0x1687C, ppc_mr(3, 30)},
    {0x16880, ppc_bl(0x16880, 0x16F00)},
    {0x16884, ppc_stw(3, 0x741C, 31)},
    {0x16888, ppc_li(3, 0)},
    {0x1688C, ppc_bl(0x1688C, 0x16A00)},
    // run 2: the chain ended at END; KickJobChain runs it from the top
    {0x16890, ppc_mr(3, 30)},
    {0x16894, ppc_bl(0x16894, 0x16F20)},
    {0x16898, ppc_stw(3, 0x7420, 31)},
    {0x1689C, ppc_li(3, 1)},
    {0x168A0, ppc_bl(0x168A0, 0x16A00)},
    {0x168A4, ppc_ld(30, 112, 1)},
    {0x168A8, ppc_ld(31, 120, 1)},
    {0x168AC, ppc_addi(1, 1, 0x80)},
    {0x168B0, ppc_ld(0, 16, 1)},
    {0x168B4, ppc_mtlr(0)},
    {0x168B8, ppc_blr()},
    {0x16A00, ppc_mflr(0)},
    {0x16A04, ppc_std(0, 16, 1)},
    {0x16A08, ppc_stdu(1, -128, 1)},
    {0x16A0C, ppc_std(31, 120, 1)},
    {0x16A10, ppc_std(30, 112, 1)},
    {0x16A14, ppc_std(29, 104, 1)},
    {0x16A18, ppc_std(28, 96, 1)},
    {0x16A1C, ppc_lis(31, 0x2)},
    {0x16A20, ppc_lis(30, 0x270)},
    {0x16A24, ppc_mr(28, 3)},
    // the run's five records from scratch + 0x2000, 32 bytes each
    {0x16A28, ppc_mulli(29, 3, 160)},
    {0x16A2C, ppc_add(29, 29, 30)},
    {0x16A30, ppc_addi(29, 29, 0x2000)},
    // the jobs before the guard (the lanes finish them in any order)
    {0x16A34, ppc_addi(3, 29, 0)},
    {0x16A38, ppc_bl(0x16A38, 0x16780)},
    {0x16A3C, ppc_addi(3, 29, 0x20)},
    {0x16A40, ppc_bl(0x16A40, 0x16780)},
    // the guard word holds the chain; one notification lets it past
    {0x16A44, ppc_mulli(9, 28, 4)},
    {0x16A48, ppc_add(9, 9, 31)},
    {0x16A4C, ppc_lwz(4, 0x80, 30)},
    {0x16A50, ppc_stw(4, 0x742C, 9)},
    {0x16A54, ppc_addi(3, 30, 0x80)},
    {0x16A58, ppc_bl(0x16A58, 0x16EE0)},
    {0x16A5C, ppc_mulli(9, 28, 4)},
    {0x16A60, ppc_add(9, 9, 31)},
    {0x16A64, ppc_stw(3, 0x7424, 9)},
    // job 2, END, the chain's end
    {0x16A68, ppc_addi(3, 29, 0x40)},
    {0x16A6C, ppc_bl(0x16A6C, 0x16780)},
    {0x16A70, ppc_addi(3, 29, 0x60)},
    {0x16A74, ppc_bl(0x16A74, 0x16780)},
    {0x16A78, ppc_addi(3, 29, 0x80)},
    {0x16A7C, ppc_bl(0x16A7C, 0x16780)},
    // the first batch by job index (data2), with its sums (data3)
    {0x16A80, ppc_lwz(5, 0x14, 29)},
    {0x16A84, ppc_lwz(7, 0x1C, 29)},
    {0x16A88, ppc_lwz(6, 0x34, 29)},
    {0x16A8C, ppc_lwz(8, 0x3C, 29)},
    {0x16A90, ppc_cmplw(5, 6)},
    {0x16A94, ppc_bc(4, 1, 0x16A94, 0x16AB0)},
    {0x16A98, ppc_mr(9, 5)},
    {0x16A9C, ppc_mr(5, 6)},
    {0x16AA0, ppc_mr(6, 9)},
    {0x16AA4, ppc_mr(9, 7)},
    {0x16AA8, ppc_mr(7, 8)},
    {0x16AAC, ppc_mr(8, 9)},
    {0x16AB0, ppc_addi(3, 31, 0x78A2)},
    {0x16AB4, ppc_addi(4, 28, 1)},
    {0x16AB8, ppc_bl(0x16AB8, 0x11000)},
    {0x16ABC, ppc_addi(3, 31, 0x78E5)},
    {0x16AC0, ppc_addi(4, 28, 1)},
    {0x16AC4, ppc_mulli(9, 28, 4)},
    {0x16AC8, ppc_add(9, 9, 31)},
    {0x16ACC, ppc_lwz(5, 0x742C, 9)},
    {0x16AD0, ppc_lwz(6, 0x7424, 9)},
    {0x16AD4, ppc_lwz(7, 0x54, 29)},
    {0x16AD8, ppc_lwz(8, 0x5C, 29)},
    {0x16ADC, ppc_bl(0x16ADC, 0x11000)},
    // END's event and the last one; the guard word after the chain's pass
    {0x16AE0, ppc_addi(3, 31, 0x7930)},
    {0x16AE4, ppc_addi(4, 28, 1)},
    {0x16AE8, ppc_lwz(5, 0x74, 29)},
    {0x16AEC, ppc_lwz(6, 0x94, 29)},
    {0x16AF0, ppc_lwz(7, 0x80, 30)},
    {0x16AF4, ppc_bl(0x16AF4, 0x11000)},
    {0x16AF8, ppc_ld(28, 96, 1)},
    {0x16AFC, ppc_ld(29, 104, 1)},
    {0x16B00, ppc_ld(30, 112, 1)},
    {0x16B04, ppc_ld(31, 120, 1)},
    {0x16B08, ppc_addi(1, 1, 0x80)},
    {0x16B0C, ppc_ld(0, 16, 1)},
    {0x16B10, ppc_mtlr(0)},
    {0x16B14, ppc_blr()},
    {0x16C00, ppc_mflr(0)},
    {0x16C04, ppc_std(0, 16, 1)},
    {0x16C08, ppc_stdu(1, -128, 1)},
    {0x16C0C, ppc_std(31, 120, 1)},
    {0x16C10, ppc_std(30, 112, 1)},
    {0x16C14, ppc_lis(31, 0x2)},
    {0x16C18, ppc_lis(30, 0x270)},
    {0x16C1C, ppc_addi(3, 31, 0x7986)},
    {0x16C20, ppc_lwz(4, 0x100, 30)},
    {0x16C24, ppc_lwz(5, 0x110, 30)},
    {0x16C28, ppc_lwz(6, 0x120, 30)},
    {0x16C2C, ppc_lwz(7, 0x7450, 31)},
    {0x16C30, ppc_lwz(8, 0x7454, 31)},
    {0x16C34, ppc_bl(0x16C34, 0x11000)},
    {0x16C38, ppc_mr(3, 30)},
    {0x16C3C, ppc_bl(0x16C3C, 0x16F40)},
    {0x16C40, ppc_stw(3, 0x7438, 31)},
    {0x16C44, ppc_mr(3, 30)},
    {0x16C48, ppc_bl(0x16C48, 0x16F60)},
    {0x16C4C, ppc_stw(3, 0x743C, 31)},
    {0x16C50, ppc_addi(3, 30, 0x1000)},
    {0x16C54, ppc_lbz(4, 0x7410, 31)},
    {0x16C58, ppc_bl(0x16C58, 0x16E60)},
    {0x16C5C, ppc_stw(3, 0x7440, 31)},
    {0x16C60, ppc_addi(3, 30, 0x1000)},
    {0x16C64, ppc_bl(0x16C64, 0x16E80)},
    {0x16C68, ppc_stw(3, 0x7444, 31)},
    // sys_event_queue_destroy
    {0x16C6C, ppc_lwz(3, 0x7408, 31)},
    {0x16C70, ppc_li(4, 0)},
    {0x16C74, ppc_li(11, 129)},
    {0x16C78, ppc_sc()},
    {0x16C7C, ppc_stw(3, 0x7448, 31)},
    {0x16C80, ppc_addi(3, 31, 0x79D6)},
    {0x16C84, ppc_lwz(4, 0x7438, 31)},
    {0x16C88, ppc_lwz(5, 0x743C, 31)},
    {0x16C8C, ppc_lwz(6, 0x7440, 31)},
    {0x16C90, ppc_lwz(7, 0x7444, 31)},
    {0x16C94, ppc_lwz(8, 0x7448, 31)},
    {0x16C98, ppc_bl(0x16C98, 0x11000)},
    {0x16C9C, ppc_ld(30, 112, 1)},
    {0x16CA0, ppc_ld(31, 120, 1)},
    {0x16CA4, ppc_addi(1, 1, 0x80)},
    {0x16CA8, ppc_ld(0, 16, 1)},
    {0x16CAC, ppc_mtlr(0)},
    {0x16CB0, ppc_blr()},
    STUB(0x16E00, 0x7780), // cellSpursInitialize
    STUB(0x16E20, 0x7784), // cellSpursGetNumSpuThread
    STUB(0x16E40, 0x7788), // cellSpursAttachLv2EventQueue
    STUB(0x16E60, 0x778C), // cellSpursDetachLv2EventQueue
    STUB(0x16E80, 0x7790), // cellSpursFinalize
    STUB(0x16EA0, 0x7794), // cellSpursCreateJobChain
    STUB(0x16EC0, 0x7798), // cellSpursJobGuardInitialize
    STUB(0x16EE0, 0x779C), // cellSpursJobGuardNotify
    STUB(0x16F00, 0x77A0), // cellSpursRunJobChain
    STUB(0x16F20, 0x77A4), // cellSpursKickJobChain
    STUB(0x16F40, 0x77A8), // cellSpursShutdownJobChain
    STUB(0x16F60, 0x77AC), // cellSpursJoinJobChain
    // the event queue's attribute: FIFO, a PPU queue
    {kSampleSpursQueueAttr + 0, 1}, {kSampleSpursQueueAttr + 4, 1},
    // the chain: JOB, JOB, SYNC, GUARD, JOB, END
    {kSampleSpursCommands + 0x00, 0}, {kSampleSpursCommands + 0x04, kSampleSpursDescriptors},
    {kSampleSpursCommands + 0x08, 0}, {kSampleSpursCommands + 0x0C, kSampleSpursDescriptors + 0x80},
    {kSampleSpursCommands + 0x10, 0}, {kSampleSpursCommands + 0x14, 2},
    {kSampleSpursCommands + 0x18, 0}, {kSampleSpursCommands + 0x1C, kSampleSpursGuard | 0x0F},
    {kSampleSpursCommands + 0x20, 0}, {kSampleSpursCommands + 0x24, kSampleSpursDescriptors + 0x100},
    {kSampleSpursCommands + 0x28, 0}, {kSampleSpursCommands + 0x2C, 0x7F},
    {kSampleSpursJobCommand, kSampleSpursJobCmd << 16},
    SPURS_INPUT(0), SPURS_INPUT(1), SPURS_INPUT(2), SPURS_INPUT(3), SPURS_INPUT(4), SPURS_INPUT(5),
    SPURS_INPUT(6), SPURS_INPUT(7), SPURS_INPUT(8), SPURS_INPUT(9), SPURS_INPUT(10), SPURS_INPUT(11),
    SPURS_DESC(0), SPURS_DESC(1), SPURS_DESC(2),
    SPURS_JOB_WORD(0), SPURS_JOB_WORD(1), SPURS_JOB_WORD(2), SPURS_JOB_WORD(3), SPURS_JOB_WORD(4),
    SPURS_JOB_WORD(5), SPURS_JOB_WORD(6), SPURS_JOB_WORD(7), SPURS_JOB_WORD(8), SPURS_JOB_WORD(9),
    SPURS_JOB_WORD(10), SPURS_JOB_WORD(11), SPURS_JOB_WORD(12), SPURS_JOB_WORD(13), SPURS_JOB_WORD(14),
    SPURS_JOB_WORD(15), SPURS_JOB_WORD(16), SPURS_JOB_WORD(17), SPURS_JOB_WORD(18), SPURS_JOB_WORD(19),
    SPURS_JOB_WORD(20), SPURS_JOB_WORD(21), SPURS_JOB_WORD(22), SPURS_JOB_WORD(23), SPURS_JOB_WORD(24),
    SPURS_JOB_WORD(25), SPURS_JOB_WORD(26), SPURS_JOB_WORD(27),
};
#undef SPURS_DESC
#undef SPURS_INPUT
#undef SPURS_JOB_WORD
// The scene's code, stubs, data and scratch lie inside their windows.
static_assert(kSampleSpursScene == kSampleSpursTextWindow && kSampleSpursScene + 4 * 11 <= kSampleSpursInstancePart &&
              kSampleSpursInstancePart + 4 * 43 <= kSampleSpursTakeEvent &&
              kSampleSpursTakeEvent + 4 * 25 <= kSampleSpursChainPart &&
              kSampleSpursChainPart + 4 * 47 <= kSampleSpursRunEvents &&
              kSampleSpursRunEvents + 4 * 70 <= kSampleSpursEndPart && kSampleSpursEndPart + 4 * 45 <= kSampleSpursStubs);
static_assert(kSampleSpursStubs + 0x20 * kSampleSpursImportCount <= kSampleSpursTextEnd);
static_assert(kSampleSpursResults == kSampleSpursDataWindow && kSampleSpursResults + 0x60 <= kSampleSpursQueueAttr &&
              kSampleSpursQueueAttr + 16 <= kSampleSpursCommands && kSampleSpursCommands + 48 <= kSampleSpursJobCommand &&
              kSampleSpursJobCommand + 4 <= kSampleSpursInputs &&
              kSampleSpursInputs + kSampleSpursJobs * kSampleSpursInputBytes <= kSampleSpursDescriptors &&
              kSampleSpursDescriptors % 128 == 0 &&
              kSampleSpursDescriptors + kSampleSpursJobs * kSampleSpursDescSize <= kSampleSpursJobBinary &&
              kSampleSpursJobBinary + kSampleSpursJobSize <= kSampleSpursSlots &&
              kSampleSpursSlots + 4 * kSampleSpursImportCount <= kSampleSpursTextBase);
static_assert(sample_text_end(kSampleSpursFmtClose) < kSampleSpursDataEnd);
static_assert(kSampleSpursChain % 128 == 0 && kSampleSpursGuard % 128 == 0 && kSampleSpursInstance % 128 == 0 &&
              kSampleSpursEvents + 2 * 5 * 32 <= kSampleSpursScratchEnd && kSampleSpursOutputs % 16 == 0);
static_assert(kSampleLaterScenes + 0x10 == 0x47F10, "the scene's place in the later scenes' list");
// The input devices scene (0x45000.., from the later scenes' list): the keyboard
// library (Init(2), GetInfo, GetData of port 0, a keyboard without keys, and of
// port 1, no device), a key-to-character context converting codes 4, 30 and 45
// without and with left shift, the mouse library (Init(2) and GetDataList of
// port 0: no mouse), the motion-controller library (Init with one controller,
// TrackHues with {pick, keep, 90, pick}, GetState: not connected) and the camera
// library (Init and OpenEx: no camera, as the launcher sets PS3_CAMERA to 0);
// each library is ended again. Eight console lines. Code and its import stubs in
// the text window 0x45000..0x45C00, results, records, texts and the stubs' slots
// in the data window 0x4A800..0x4AE00, the records the libraries fill at
// 0x02800000 (the scene's scratch, to 0x02840000).
inline constexpr uint32_t kSampleInputTextWindow = 0x00045000, kSampleInputTextEnd = 0x00045C00;
inline constexpr uint32_t kSampleInputDataWindow = 0x0004A800, kSampleInputDataEnd = 0x0004AE00;
inline constexpr uint32_t kSampleInputScratch = 0x02800000, kSampleInputScratchEnd = 0x02840000;
inline constexpr uint32_t kSampleInputScene = 0x00045000;
inline constexpr uint32_t kSampleInputStubs = 0x45800;    // 17 import stubs of 0x20 bytes
inline constexpr uint32_t kSampleInputSlots = 0x4AD80;    // their descriptor slots
inline constexpr uint32_t kSampleInputImportCount = 17;
inline constexpr uint32_t kSampleInputGemAttr = 0x4A850;  // version 0, one controller
inline constexpr uint32_t kSampleInputHueRequest = 0x4A860;
inline constexpr uint32_t kSampleInputGemAttrWords[] = {0, 1};
inline constexpr uint32_t kSampleInputHueRequestWords[] = {0x04000000, 0x08000000, 90, 0x04000000};
inline constexpr sample_word_block kSampleInputDataBlocks[] = {
    {kSampleInputGemAttr, kSampleInputGemAttrWords, 2},
    {kSampleInputHueRequest, kSampleInputHueRequestWords, 4},
};
inline constexpr sample_text kSampleInputFmtKeyboard = {0x4A900,
    "[sample] input: keyboard Init(2) 0x%08X, GetInfo 0x%08X: %u ports, %u connected, port 0's status %u\n"};
inline constexpr sample_text kSampleInputFmtKeyboardData = {sample_text_end(kSampleInputFmtKeyboard) + 1,
    "[sample] input: keyboard GetData of port 0 0x%08X (LED 0x%X, modifiers 0x%X, %u keys), of port 1 0x%08X\n"};
inline constexpr sample_text kSampleInputFmtKey2Char = {sample_text_end(kSampleInputFmtKeyboardData) + 1,
    "[sample] input: key2char handle %u: codes 4, 30 and 45 give '%c%c%c'\n"};
inline constexpr sample_text kSampleInputFmtKey2CharShift = {sample_text_end(kSampleInputFmtKey2Char) + 1,
    "[sample] input: key2char with left shift: '%c%c%c'; Close 0x%08X\n"};
inline constexpr sample_text kSampleInputFmtMouse = {sample_text_end(kSampleInputFmtKey2CharShift) + 1,
    "[sample] input: mouse Init(2) 0x%08X, GetDataList of port 0 0x%08X (count %u)\n"};
inline constexpr sample_text kSampleInputFmtGem = {sample_text_end(kSampleInputFmtMouse) + 1,
    "[sample] input: gem Init 0x%08X, TrackHues 0x%08X, GetState 0x%08X\n"};
inline constexpr sample_text kSampleInputFmtGemHues = {sample_text_end(kSampleInputFmtGem) + 1,
    "[sample] input: gem hues %u, 0x%08X, %u and %u\n"};
inline constexpr sample_text kSampleInputFmtCamera = {sample_text_end(kSampleInputFmtGemHues) + 1,
    "[sample] input: camera Init 0x%08X, OpenEx 0x%08X, End 0x%08X\n"};
inline constexpr sample_text kSampleInputTexts[] = {kSampleInputFmtKeyboard, kSampleInputFmtKeyboardData, kSampleInputFmtKey2Char, kSampleInputFmtKey2CharShift, kSampleInputFmtMouse, kSampleInputFmtGem, kSampleInputFmtGemHues, kSampleInputFmtCamera};
// The translation (generated/sample_input.cpp) names the formats by these addresses.
static_assert(kSampleInputFmtKeyboard.address == 0x4A900 &&
              kSampleInputFmtKeyboardData.address == 0x4A965 &&
              kSampleInputFmtKey2Char.address == 0x4A9CE &&
              kSampleInputFmtKey2CharShift.address == 0x4AA14 &&
              kSampleInputFmtMouse.address == 0x4AA56 &&
              kSampleInputFmtGem.address == 0x4AAA5 &&
              kSampleInputFmtGemHues.address == 0x4AAE9 &&
              kSampleInputFmtCamera.address == 0x4AB19);
static_assert(sample_text_end(kSampleInputFmtCamera) < kSampleInputSlots &&
              kSampleInputSlots + 4 * kSampleInputImportCount <= kSampleInputDataEnd);
static_assert(kSampleInputDataWindow >= kSampleScenesDataBase &&
              kSampleInputDataEnd <= kSampleScenesDataBase + kSampleScenesDataFileSize);
// An import stub whose slot lies in the scenes' data segment.
#define INPUT_STUB(at, slot)                                                                                \
    {at + 0x00, 0x39800000},                                 /* li r12,0 */                               \
    {at + 0x04, 0x658C0005},                                 /* oris r12,r12,5 */                         \
    {at + 0x08, 0x818C0000u | (((slot) - 0x50000) & 0xFFFF)}, /* lwz r12,slot(r12) */                     \
    {at + 0x0C, 0xF8410028},                                 /* std r2,40(r1) */                          \
    {at + 0x10, 0x800C0000},                                 /* lwz r0,0(r12) */                          \
    {at + 0x14, 0x804C0004},                                 /* lwz r2,4(r12) */                          \
    {at + 0x18, 0x7C0903A6},                                 /* mtctr r0 */                               \
    {at + 0x1C, 0x4E800420}                                  /* bctr */

inline constexpr sample_word kSampleInputWords[] = {
    {0x45000, ppc_mflr(0)},
    {0x45004, ppc_std(0, 16, 1)},
    {0x45008, ppc_stdu(1, -128, 1)},
    {0x4500C, ppc_std(31, 120, 1)},
    {0x45010, ppc_std(30, 112, 1)},
    {0x45014, ppc_std(29, 104, 1)},
    {0x45018, ppc_lis(31, 0x4)},
    {0x4501C, ppc_ori(31, 31, 0xA800)},
    {0x45020, ppc_lis(30, 0x280)},
    // cellKb: Init(2), GetInfo, GetData of ports 0 and 1
    {0x45024, ppc_li(3, 2)},
    {0x45028, ppc_bl(0x45028, 0x45800)},   // cellKbInit
    {0x4502C, ppc_stw(3, 0x0, 31)},
    {0x45030, ppc_addi(3, 31, 0x80)},
    {0x45034, ppc_bl(0x45034, 0x45820)},   // cellKbGetInfo
    {0x45038, ppc_stw(3, 0x4, 31)},
    {0x4503C, ppc_li(3, 0)},
    {0x45040, ppc_addi(4, 30, 0)},
    {0x45044, ppc_bl(0x45044, 0x45840)},   // cellKbGetData
    {0x45048, ppc_stw(3, 0x8, 31)},
    {0x4504C, ppc_li(3, 1)},
    {0x45050, ppc_addi(4, 30, 0x100)},
    {0x45054, ppc_bl(0x45054, 0x45840)},   // cellKbGetData
    {0x45058, ppc_stw(3, 0xC, 31)},
    {0x4505C, ppc_bl(0x4505C, 0x45860)},   // cellKbEnd
    // cellKey2Char: a context converting codes 4, 30 and 45 without and with left shift
    {0x45060, ppc_li(3, 0)},
    {0x45064, ppc_addi(4, 31, 0x14)},
    {0x45068, ppc_bl(0x45068, 0x45880)},   // cellKey2CharOpen
    {0x4506C, ppc_stw(3, 0x10, 31)},
    {0x45070, ppc_lwz(3, 0x14, 31)},
    {0x45074, ppc_li(4, 0)},
    {0x45078, ppc_li(5, 0)},
    {0x4507C, ppc_li(6, 4)},
    {0x45080, ppc_addi(7, 31, 0x20)},
    {0x45084, ppc_addi(8, 31, 0x18)},
    {0x45088, ppc_bl(0x45088, 0x458A0)},   // cellKey2CharKeyCodeToChar
    {0x4508C, ppc_lwz(3, 0x14, 31)},
    {0x45090, ppc_li(4, 0)},
    {0x45094, ppc_li(5, 0)},
    {0x45098, ppc_li(6, 30)},
    {0x4509C, ppc_addi(7, 31, 0x22)},
    {0x450A0, ppc_addi(8, 31, 0x18)},
    {0x450A4, ppc_bl(0x450A4, 0x458A0)},   // cellKey2CharKeyCodeToChar
    {0x450A8, ppc_lwz(3, 0x14, 31)},
    {0x450AC, ppc_li(4, 0)},
    {0x450B0, ppc_li(5, 0)},
    {0x450B4, ppc_li(6, 45)},
    {0x450B8, ppc_addi(7, 31, 0x24)},
    {0x450BC, ppc_addi(8, 31, 0x18)},
    {0x450C0, ppc_bl(0x450C0, 0x458A0)},   // cellKey2CharKeyCodeToChar
    {0x450C4, ppc_lwz(3, 0x14, 31)},
    {0x450C8, ppc_li(4, 2)},
    {0x450CC, ppc_li(5, 0)},
    {0x450D0, ppc_li(6, 4)},
    {0x450D4, ppc_addi(7, 31, 0x26)},
    {0x450D8, ppc_addi(8, 31, 0x18)},
    {0x450DC, ppc_bl(0x450DC, 0x458A0)},   // cellKey2CharKeyCodeToChar
    {0x450E0, ppc_lwz(3, 0x14, 31)},
    {0x450E4, ppc_li(4, 2)},
    {0x450E8, ppc_li(5, 0)},
    {0x450EC, ppc_li(6, 30)},
    {0x450F0, ppc_addi(7, 31, 0x28)},
    {0x450F4, ppc_addi(8, 31, 0x18)},
    {0x450F8, ppc_bl(0x450F8, 0x458A0)},   // cellKey2CharKeyCodeToChar
    {0x450FC, ppc_lwz(3, 0x14, 31)},
    {0x45100, ppc_li(4, 2)},
    {0x45104, ppc_li(5, 0)},
    {0x45108, ppc_li(6, 45)},
    {0x4510C, ppc_addi(7, 31, 0x2A)},
    {0x45110, ppc_addi(8, 31, 0x18)},
    {0x45114, ppc_bl(0x45114, 0x458A0)},   // cellKey2CharKeyCodeToChar
    {0x45118, ppc_lwz(3, 0x14, 31)},
    {0x4511C, ppc_bl(0x4511C, 0x458C0)},   // cellKey2CharClose
    {0x45120, ppc_stw(3, 0x1C, 31)},
    // cellMouse: Init(2), GetDataList of port 0 (no mouse)
    {0x45124, ppc_li(3, 2)},
    {0x45128, ppc_bl(0x45128, 0x458E0)},   // cellMouseInit
    {0x4512C, ppc_stw(3, 0x30, 31)},
    {0x45130, ppc_li(3, 0)},
    {0x45134, ppc_addi(4, 30, 0x200)},
    {0x45138, ppc_bl(0x45138, 0x45900)},   // cellMouseGetDataList
    {0x4513C, ppc_stw(3, 0x34, 31)},
    {0x45140, ppc_bl(0x45140, 0x45920)},   // cellMouseEnd
    // cellGem: Init (one controller), TrackHues, GetState
    {0x45144, ppc_addi(3, 31, 0x50)},
    {0x45148, ppc_bl(0x45148, 0x45940)},   // cellGemInit
    {0x4514C, ppc_stw(3, 0x38, 31)},
    {0x45150, ppc_addi(3, 31, 0x60)},
    {0x45154, ppc_addi(4, 31, 0x70)},
    {0x45158, ppc_bl(0x45158, 0x45960)},   // cellGemTrackHues
    {0x4515C, ppc_stw(3, 0x3C, 31)},
    {0x45160, ppc_li(3, 0)},
    {0x45164, ppc_li(4, 0)},
    {0x45168, ppc_li(5, 0)},
    {0x4516C, ppc_addi(6, 30, 0x400)},
    {0x45170, ppc_bl(0x45170, 0x45980)},   // cellGemGetState
    {0x45174, ppc_stw(3, 0x40, 31)},
    {0x45178, ppc_bl(0x45178, 0x459A0)},   // cellGemEnd
    // cellCamera: Init, OpenEx (no camera), End
    {0x4517C, ppc_bl(0x4517C, 0x459C0)},   // cellCameraInit
    {0x45180, ppc_stw(3, 0x44, 31)},
    {0x45184, ppc_li(3, 0)},
    {0x45188, ppc_addi(4, 30, 0x300)},
    {0x4518C, ppc_bl(0x4518C, 0x459E0)},   // cellCameraOpenEx
    {0x45190, ppc_stw(3, 0x48, 31)},
    {0x45194, ppc_bl(0x45194, 0x45A00)},   // cellCameraEnd
    {0x45198, ppc_mr(29, 3)},
    // the report
    {0x4519C, ppc_addi(3, 31, 0x100)},
    {0x451A0, ppc_lwz(4, 0x0, 31)},
    {0x451A4, ppc_lwz(5, 0x4, 31)},
    {0x451A8, ppc_lwz(6, 0x80, 31)},
    {0x451AC, ppc_lwz(7, 0x84, 31)},
    {0x451B0, ppc_lbz(8, 0x8C, 31)},
    {0x451B4, ppc_bl(0x451B4, 0x11000)},   // print_line
    {0x451B8, ppc_addi(3, 31, 0x165)},
    {0x451BC, ppc_lwz(4, 0x8, 31)},
    {0x451C0, ppc_lwz(5, 0x0, 30)},
    {0x451C4, ppc_lwz(6, 0x4, 30)},
    {0x451C8, ppc_lwz(7, 0x8, 30)},
    {0x451CC, ppc_lwz(8, 0xC, 31)},
    {0x451D0, ppc_bl(0x451D0, 0x11000)},   // print_line
    {0x451D4, ppc_addi(3, 31, 0x1CE)},
    {0x451D8, ppc_lwz(4, 0x14, 31)},
    {0x451DC, ppc_lhz(5, 0x20, 31)},
    {0x451E0, ppc_lhz(6, 0x22, 31)},
    {0x451E4, ppc_lhz(7, 0x24, 31)},
    {0x451E8, ppc_bl(0x451E8, 0x11000)},   // print_line
    {0x451EC, ppc_addi(3, 31, 0x214)},
    {0x451F0, ppc_lhz(4, 0x26, 31)},
    {0x451F4, ppc_lhz(5, 0x28, 31)},
    {0x451F8, ppc_lhz(6, 0x2A, 31)},
    {0x451FC, ppc_lwz(7, 0x1C, 31)},
    {0x45200, ppc_bl(0x45200, 0x11000)},   // print_line
    {0x45204, ppc_addi(3, 31, 0x256)},
    {0x45208, ppc_lwz(4, 0x30, 31)},
    {0x4520C, ppc_lwz(5, 0x34, 31)},
    {0x45210, ppc_lwz(6, 0x200, 30)},
    {0x45214, ppc_bl(0x45214, 0x11000)},   // print_line
    {0x45218, ppc_addi(3, 31, 0x2A5)},
    {0x4521C, ppc_lwz(4, 0x38, 31)},
    {0x45220, ppc_lwz(5, 0x3C, 31)},
    {0x45224, ppc_lwz(6, 0x40, 31)},
    {0x45228, ppc_bl(0x45228, 0x11000)},   // print_line
    {0x4522C, ppc_addi(3, 31, 0x2E9)},
    {0x45230, ppc_lwz(4, 0x70, 31)},
    {0x45234, ppc_lwz(5, 0x74, 31)},
    {0x45238, ppc_lwz(6, 0x78, 31)},
    {0x4523C, ppc_lwz(7, 0x7C, 31)},
    {0x45240, ppc_bl(0x45240, 0x11000)},   // print_line
    {0x45244, ppc_addi(3, 31, 0x319)},
    {0x45248, ppc_lwz(4, 0x44, 31)},
    {0x4524C, ppc_lwz(5, 0x48, 31)},
    {0x45250, ppc_mr(6, 29)},
    {0x45254, ppc_bl(0x45254, 0x11000)},   // print_line
    {0x45258, ppc_ld(29, 104, 1)},
    {0x4525C, ppc_ld(30, 112, 1)},
    {0x45260, ppc_ld(31, 120, 1)},
    {0x45264, ppc_addi(1, 1, 0x80)},
    {0x45268, ppc_ld(0, 16, 1)},
    {0x4526C, ppc_mtlr(0)},
    {0x45270, ppc_blr()},
    INPUT_STUB(0x45800, 0x4AD80),   // cellKbInit
    INPUT_STUB(0x45820, 0x4AD84),   // cellKbGetInfo
    INPUT_STUB(0x45840, 0x4AD88),   // cellKbGetData
    INPUT_STUB(0x45860, 0x4AD8C),   // cellKbEnd
    INPUT_STUB(0x45880, 0x4AD90),   // cellKey2CharOpen
    INPUT_STUB(0x458A0, 0x4AD94),   // cellKey2CharKeyCodeToChar
    INPUT_STUB(0x458C0, 0x4AD98),   // cellKey2CharClose
    INPUT_STUB(0x458E0, 0x4AD9C),   // cellMouseInit
    INPUT_STUB(0x45900, 0x4ADA0),   // cellMouseGetDataList
    INPUT_STUB(0x45920, 0x4ADA4),   // cellMouseEnd
    INPUT_STUB(0x45940, 0x4ADA8),   // cellGemInit
    INPUT_STUB(0x45960, 0x4ADAC),   // cellGemTrackHues
    INPUT_STUB(0x45980, 0x4ADB0),   // cellGemGetState
    INPUT_STUB(0x459A0, 0x4ADB4),   // cellGemEnd
    INPUT_STUB(0x459C0, 0x4ADB8),   // cellCameraInit
    INPUT_STUB(0x459E0, 0x4ADBC),   // cellCameraOpenEx
    INPUT_STUB(0x45A00, 0x4ADC0),   // cellCameraEnd
};
#undef INPUT_STUB
static_assert(std::size(kSampleInputWords) == 157 + 8 * kSampleInputImportCount);
static_assert(kSampleInputScene + 4 * 157 <= kSampleInputStubs &&
              kSampleInputStubs + 0x20 * kSampleInputImportCount <= kSampleInputTextEnd);
static_assert(kSampleInputTextWindow >= kSampleScenesTextBase && kSampleInputTextEnd <= kSampleLaterScenes);

// The services scene (0x45C00.., from the later scenes' list): the libraries
// with no device or service behind them, as a title probing them sees them.
// The microphone refuses to open; an input-method buffer of five characters is
// read back; a heap over 4 KiB of the scene's scratch hands out three blocks,
// frees the first and reports what is left; a voice port is created and read
// back; voice chat is loaded and a chat joined, whose two events the callback
// prints at the scene's next pump; screenshots are enabled, SSL started twice
// (the second refused), a reliable-UDP context made, an overlay handle taken,
// and a photo import started whose callback prints its refusal at the next
// pump. Six console lines and three from the callbacks. Code, callbacks and
// stubs in the text window 0x45C00..0x46800, slots, descriptors, records and
// texts in the data window 0x4AE00..0x4B400, results and the heap's block in
// the scratch 0x02840000..0x02880000 (the heap at +0x1000).
inline constexpr uint32_t kSampleServicesScene = 0x00045C00;
inline constexpr uint32_t kSampleServicesPhotoCallback = 0x00046200;
inline constexpr uint32_t kSampleServicesChatCallback = 0x00046280;
inline constexpr uint32_t kSampleServicesStubs = 0x00046400;
inline constexpr uint32_t kSampleServicesImportCount = 21;
inline constexpr uint32_t kSampleServicesTextEnd = 0x00046800;
inline constexpr uint32_t kSampleServicesData = 0x0004AE00;             // the descriptor slots
inline constexpr uint32_t kSampleServicesChatOpd = 0x0004AE60;          // (code, TOC)
inline constexpr uint32_t kSampleServicesPhotoOpd = 0x0004AE68;
inline constexpr uint32_t kSampleServicesHeapAttr = 0x0004AE70;        // base, size, alignment 0
inline constexpr uint32_t kSampleServicesVoiceParam = 0x0004AE80;      // 36 bytes, port type 1
inline constexpr uint32_t kSampleServicesTextBase = 0x0004AF00;
inline constexpr uint32_t kSampleServicesDataEnd = 0x0004B400;
inline constexpr uint32_t kSampleServicesScratch = 0x02840000;
inline constexpr uint32_t kSampleServicesHeap = 0x02841000;
inline constexpr sample_text kSampleServicesFmtIme = {kSampleServicesTextBase,
    "[sample] services: microphone 0x%08X; input method handle %d gave back %d characters, 0x%04X to 0x%04X\n"};
inline constexpr sample_text kSampleServicesFmtHeap = {sample_text_end(kSampleServicesFmtIme) + 1,
    "[sample] services: heap blocks at 0x%08X, 0x%08X and 0x%08X, the first freed 0x%08X, 0x%X bytes left\n"};
inline constexpr sample_text kSampleServicesFmtVoice = {sample_text_end(kSampleServicesFmtHeap) + 1,
    "[sample] services: voice port created 0x%08X as %d, read back 0x%08X: type %d, then 0x%08X\n"};
inline constexpr sample_text kSampleServicesFmtChat = {sample_text_end(kSampleServicesFmtVoice) + 1,
    "[sample] services: voice chat LoadAsync 0x%08X, JoinChatRequest 0x%08X; at the next pump:\n"};
inline constexpr sample_text kSampleServicesFmtChatEvent = {sample_text_end(kSampleServicesFmtChat) + 1,
    "[sample] services: voice chat event %d, user data 0x%X\n"};
inline constexpr sample_text kSampleServicesFmtMisc = {sample_text_end(kSampleServicesFmtChatEvent) + 1,
    "[sample] services: screenshot 0x%08X, SSL init 0x%08X then 0x%08X, reliable UDP context %d (0x%08X)\n"};
inline constexpr sample_text kSampleServicesFmtPhoto = {sample_text_end(kSampleServicesFmtMisc) + 1,
    "[sample] services: overlay handle %d (0x%08X); photo import 0x%08X, its callback at the next pump:\n"};
inline constexpr sample_text kSampleServicesFmtPhotoResult = {sample_text_end(kSampleServicesFmtPhoto) + 1,
    "[sample] services: photo import callback: result 0x%08X, user data 0x%X\n"};
inline constexpr sample_text kSampleServicesTexts[] = {kSampleServicesFmtIme, kSampleServicesFmtHeap, kSampleServicesFmtVoice, kSampleServicesFmtChat, kSampleServicesFmtChatEvent, kSampleServicesFmtMisc, kSampleServicesFmtPhoto, kSampleServicesFmtPhotoResult};
// The translation (generated/sample_services.cpp) names the formats by these addresses.
static_assert(kSampleServicesFmtIme.address == 0x0004AF00 &&
              kSampleServicesFmtHeap.address == 0x0004AF68 &&
              kSampleServicesFmtVoice.address == 0x0004AFCE &&
              kSampleServicesFmtChat.address == 0x0004B02A &&
              kSampleServicesFmtChatEvent.address == 0x0004B085 &&
              kSampleServicesFmtMisc.address == 0x0004B0BD &&
              kSampleServicesFmtPhoto.address == 0x0004B122 &&
              kSampleServicesFmtPhotoResult.address == 0x0004B186);
static_assert(sample_text_end(kSampleServicesFmtPhotoResult) < kSampleServicesDataEnd);
inline constexpr uint32_t kSampleServicesChatOpdWords[] = {kSampleServicesChatCallback, kSampleToc};
inline constexpr uint32_t kSampleServicesPhotoOpdWords[] = {kSampleServicesPhotoCallback, kSampleToc};
inline constexpr uint32_t kSampleServicesHeapAttrWords[] = {kSampleServicesHeap, 0x1000, 0};
inline constexpr uint32_t kSampleServicesVoiceParamWords[] = {1, 0x00000002, 0x00003E80, 0x00000100, 0x00000040, 0, 0, 0, 0};
inline constexpr sample_word_block kSampleServicesDataBlocks[] = {
    {kSampleServicesChatOpd, kSampleServicesChatOpdWords, 2},
    {kSampleServicesPhotoOpd, kSampleServicesPhotoOpdWords, 2},
    {kSampleServicesHeapAttr, kSampleServicesHeapAttrWords, 3},
    {kSampleServicesVoiceParam, kSampleServicesVoiceParamWords, 9},
};
// An import stub at `at` whose descriptor slot is `slot` in the scenes' data
// segment, reached from 0x50000 with a negative displacement.
#define SERVICES_STUB(at, slot)                                                                             \
    {at + 0x00, 0x39800000},                         /* li r12,0 */                                        \
    {at + 0x04, 0x658C0005},                         /* oris r12,r12,5 */                                  \
    {at + 0x08, 0x818C0000u | (((slot) - 0x50000) & 0xFFFF)}, /* lwz r12,slot-0x50000(r12) */                \
    {at + 0x0C, 0xF8410028},                         /* std r2,40(r1) */                                   \
    {at + 0x10, 0x800C0000},                         /* lwz r0,0(r12) */                                   \
    {at + 0x14, 0x804C0004},                         /* lwz r2,4(r12) */                                   \
    {at + 0x18, 0x7C0903A6},                         /* mtctr r0 */                                        \
    {at + 0x1C, 0x4E800420}                          /* bctr */
inline constexpr sample_word kSampleServicesWords[] = {
    // the scene: r31 = its data, r30 = its scratch
    {0x45C00, ppc_mflr(0)},
    {0x45C04, ppc_std(0, 0x10, 1)},
    {0x45C08, ppc_stdu(1, -0x80, 1)},
    {0x45C0C, ppc_std(31, 0x78, 1)},
    {0x45C10, ppc_std(30, 0x70, 1)},
    {0x45C14, ppc_lis(31, 4)},
    {0x45C18, ppc_ori(31, 31, 0xAE00)},
    {0x45C1C, ppc_lis(30, 0x284)},
    // the microphone: no device
    {0x45C20, ppc_li(3, 0)},
    {0x45C24, ppc_bl(0x45C24, 0x46400)}, // cellMicOpen
    {0x45C28, ppc_stw(3, 0, 30)},
    // an input method buffer of five characters, read back
    {0x45C2C, ppc_li(3, 0)},
    {0x45C30, ppc_addi(4, 30, 4)},
    {0x45C34, ppc_bl(0x45C34, 0x46420)}, // cellImeJpOpen
    {0x45C38, ppc_lwz(3, 4, 30)},
    {0x45C3C, ppc_li(4, 0x3042)},
    {0x45C40, ppc_bl(0x45C40, 0x46440)}, // cellImeJpAddChar
    {0x45C44, ppc_lwz(3, 4, 30)},
    {0x45C48, ppc_li(4, 0x3044)},
    {0x45C4C, ppc_bl(0x45C4C, 0x46440)}, // cellImeJpAddChar
    {0x45C50, ppc_lwz(3, 4, 30)},
    {0x45C54, ppc_li(4, 0x3046)},
    {0x45C58, ppc_bl(0x45C58, 0x46440)}, // cellImeJpAddChar
    {0x45C5C, ppc_lwz(3, 4, 30)},
    {0x45C60, ppc_li(4, 0x3048)},
    {0x45C64, ppc_bl(0x45C64, 0x46440)}, // cellImeJpAddChar
    {0x45C68, ppc_lwz(3, 4, 30)},
    {0x45C6C, ppc_li(4, 0x304A)},
    {0x45C70, ppc_bl(0x45C70, 0x46440)}, // cellImeJpAddChar
    {0x45C74, ppc_li(9, 0x10)},
    {0x45C78, ppc_stw(9, 8, 30)},
    {0x45C7C, ppc_lwz(3, 4, 30)},
    {0x45C80, ppc_addi(4, 30, 0x10)},
    {0x45C84, ppc_addi(5, 30, 8)},
    {0x45C88, ppc_bl(0x45C88, 0x46460)}, // cellImeJpGetInputString
    {0x45C8C, ppc_addi(3, 31, 0x100)},
    {0x45C90, ppc_lwz(4, 0, 30)},
    {0x45C94, ppc_lwz(5, 4, 30)},
    {0x45C98, ppc_lwz(6, 8, 30)},
    {0x45C9C, ppc_lhz(7, 0x10, 30)},
    {0x45CA0, ppc_lhz(8, 0x18, 30)},
    {0x45CA4, ppc_bl(0x45CA4, 0x11000)}, // print_line
    // a heap over 4 KiB: three blocks, the first freed, what is left
    {0x45CA8, ppc_addi(3, 31, 0x70)},
    {0x45CAC, ppc_addi(4, 30, 0x30)},
    {0x45CB0, ppc_bl(0x45CB0, 0x46480)}, // cellSheapInitialize
    {0x45CB4, ppc_lwz(3, 0x30, 30)},
    {0x45CB8, ppc_li(4, 0x64)},
    {0x45CBC, ppc_bl(0x45CBC, 0x464A0)}, // cellSheapAllocate
    {0x45CC0, ppc_stw(3, 0x34, 30)},
    {0x45CC4, ppc_lwz(3, 0x30, 30)},
    {0x45CC8, ppc_li(4, 0xC8)},
    {0x45CCC, ppc_bl(0x45CCC, 0x464A0)}, // cellSheapAllocate
    {0x45CD0, ppc_stw(3, 0x38, 30)},
    {0x45CD4, ppc_lwz(3, 0x30, 30)},
    {0x45CD8, ppc_li(4, 0x32)},
    {0x45CDC, ppc_bl(0x45CDC, 0x464A0)}, // cellSheapAllocate
    {0x45CE0, ppc_stw(3, 0x3C, 30)},
    {0x45CE4, ppc_lwz(3, 0x30, 30)},
    {0x45CE8, ppc_lwz(4, 0x34, 30)},
    {0x45CEC, ppc_bl(0x45CEC, 0x464C0)}, // cellSheapFree
    {0x45CF0, ppc_stw(3, 0x40, 30)},
    {0x45CF4, ppc_lwz(3, 0x30, 30)},
    {0x45CF8, ppc_addi(4, 30, 0x44)},
    {0x45CFC, ppc_bl(0x45CFC, 0x464E0)}, // cellSheapQueryFree
    {0x45D00, ppc_addi(3, 31, 0x168)},
    {0x45D04, ppc_lwz(4, 0x34, 30)},
    {0x45D08, ppc_lwz(5, 0x38, 30)},
    {0x45D0C, ppc_lwz(6, 0x3C, 30)},
    {0x45D10, ppc_lwz(7, 0x40, 30)},
    {0x45D14, ppc_lwz(8, 0x44, 30)},
    {0x45D18, ppc_bl(0x45D18, 0x11000)}, // print_line
    // a voice port created and read back
    {0x45D1C, ppc_bl(0x45D1C, 0x46500)}, // cellVoiceInit
    {0x45D20, ppc_addi(3, 31, 0x80)},
    {0x45D24, ppc_addi(4, 30, 0x58)},
    {0x45D28, ppc_bl(0x45D28, 0x46520)}, // cellVoiceCreatePort
    {0x45D2C, ppc_stw(3, 0x54, 30)},
    {0x45D30, ppc_lwz(3, 0x58, 30)},
    {0x45D34, ppc_addi(4, 30, 0x60)},
    {0x45D38, ppc_bl(0x45D38, 0x46540)}, // cellVoiceGetPortInfo
    {0x45D3C, ppc_stw(3, 0x5C, 30)},
    {0x45D40, ppc_addi(3, 31, 0x1CE)},
    {0x45D44, ppc_lwz(4, 0x54, 30)},
    {0x45D48, ppc_lwz(5, 0x58, 30)},
    {0x45D4C, ppc_lwz(6, 0x5C, 30)},
    {0x45D50, ppc_lwz(7, 0x60, 30)},
    {0x45D54, ppc_lwz(8, 0x64, 30)},
    {0x45D58, ppc_bl(0x45D58, 0x11000)}, // print_line
    // voice chat: its two events print at the next pump
    {0x45D5C, ppc_li(3, 0)},
    {0x45D60, ppc_li(4, 0)},
    {0x45D64, ppc_addi(5, 31, 0x60)},
    {0x45D68, ppc_li(6, 0x5A5A)},
    {0x45D6C, ppc_bl(0x45D6C, 0x46560)}, // cellSysutilAvc2LoadAsync
    {0x45D70, ppc_stw(3, 0x90, 30)},
    {0x45D74, ppc_bl(0x45D74, 0x46580)}, // cellSysutilAvc2JoinChatRequest
    {0x45D78, ppc_stw(3, 0x94, 30)},
    {0x45D7C, ppc_addi(3, 31, 0x22A)},
    {0x45D80, ppc_lwz(4, 0x90, 30)},
    {0x45D84, ppc_lwz(5, 0x94, 30)},
    {0x45D88, ppc_bl(0x45D88, 0x11000)}, // print_line
    {0x45D8C, ppc_bl(0x45D8C, 0x13480)}, // cellSysutilCheckCallback
    // screenshots, SSL started twice, a reliable-UDP context
    {0x45D90, ppc_bl(0x45D90, 0x465A0)}, // cellScreenShotEnable
    {0x45D94, ppc_stw(3, 0xA0, 30)},
    {0x45D98, ppc_li(3, 0)},
    {0x45D9C, ppc_li(4, 0x4000)},
    {0x45DA0, ppc_bl(0x45DA0, 0x465C0)}, // cellSslInit
    {0x45DA4, ppc_stw(3, 0xA4, 30)},
    {0x45DA8, ppc_li(3, 0)},
    {0x45DAC, ppc_li(4, 0x4000)},
    {0x45DB0, ppc_bl(0x45DB0, 0x465C0)}, // cellSslInit
    {0x45DB4, ppc_stw(3, 0xA8, 30)},
    {0x45DB8, ppc_bl(0x45DB8, 0x465E0)}, // cellRudpInit
    {0x45DBC, ppc_li(3, 0)},
    {0x45DC0, ppc_li(4, 0)},
    {0x45DC4, ppc_li(5, 0)},
    {0x45DC8, ppc_addi(6, 30, 0xB0)},
    {0x45DCC, ppc_bl(0x45DCC, 0x46600)}, // cellRudpCreateContext
    {0x45DD0, ppc_stw(3, 0xB4, 30)},
    {0x45DD4, ppc_addi(3, 31, 0x2BD)},
    {0x45DD8, ppc_lwz(4, 0xA0, 30)},
    {0x45DDC, ppc_lwz(5, 0xA4, 30)},
    {0x45DE0, ppc_lwz(6, 0xA8, 30)},
    {0x45DE4, ppc_lwz(7, 0xB0, 30)},
    {0x45DE8, ppc_lwz(8, 0xB4, 30)},
    {0x45DEC, ppc_bl(0x45DEC, 0x11000)}, // print_line
    // an overlay handle, and a photo import whose callback prints at the next pump
    {0x45DF0, ppc_bl(0x45DF0, 0x46620)}, // cellOvisInit
    {0x45DF4, ppc_li(3, 0)},
    {0x45DF8, ppc_li(4, 0)},
    {0x45DFC, ppc_addi(5, 30, 0xC0)},
    {0x45E00, ppc_bl(0x45E00, 0x46640)}, // cellOvisCreateOverlay
    {0x45E04, ppc_stw(3, 0xC4, 30)},
    {0x45E08, ppc_bl(0x45E08, 0x46660)}, // cellPhotoImportInit
    {0x45E0C, ppc_addi(3, 31, 0x68)},
    {0x45E10, ppc_li(4, 0x77)},
    {0x45E14, ppc_bl(0x45E14, 0x46680)}, // cellPhotoImportStart
    {0x45E18, ppc_stw(3, 0xCC, 30)},
    {0x45E1C, ppc_addi(3, 31, 0x322)},
    {0x45E20, ppc_lwz(4, 0xC0, 30)},
    {0x45E24, ppc_lwz(5, 0xC4, 30)},
    {0x45E28, ppc_lwz(6, 0xCC, 30)},
    {0x45E2C, ppc_bl(0x45E2C, 0x11000)}, // print_line
    {0x45E30, ppc_bl(0x45E30, 0x13480)}, // cellSysutilCheckCallback
    {0x45E34, ppc_ld(31, 0x78, 1)},
    {0x45E38, ppc_ld(30, 0x70, 1)},
    {0x45E3C, ppc_addi(1, 1, 0x80)},
    {0x45E40, ppc_ld(0, 0x10, 1)},
    {0x45E44, ppc_mtlr(0)},
    {0x45E48, ppc_blr()},
    // the photo import's callback (r3 = result, r5 = user data): one line
    {0x46200, ppc_mflr(0)},
    {0x46204, ppc_std(0, 0x10, 1)},
    {0x46208, ppc_stdu(1, -0x80, 1)},
    {0x4620C, ppc_mr(4, 3)},
    {0x46210, ppc_lis(3, 4)},
    {0x46214, ppc_ori(3, 3, 0xB186)},
    {0x46218, ppc_bl(0x46218, 0x11000)}, // print_line
    {0x4621C, ppc_addi(1, 1, 0x80)},
    {0x46220, ppc_ld(0, 0x10, 1)},
    {0x46224, ppc_mtlr(0)},
    {0x46228, ppc_blr()},
    // the voice-chat callback (r3 = event, r5 = user data): one line per event
    {0x46280, ppc_mflr(0)},
    {0x46284, ppc_std(0, 0x10, 1)},
    {0x46288, ppc_stdu(1, -0x80, 1)},
    {0x4628C, ppc_mr(4, 3)},
    {0x46290, ppc_lis(3, 4)},
    {0x46294, ppc_ori(3, 3, 0xB085)},
    {0x46298, ppc_bl(0x46298, 0x11000)}, // print_line
    {0x4629C, ppc_addi(1, 1, 0x80)},
    {0x462A0, ppc_ld(0, 0x10, 1)},
    {0x462A4, ppc_mtlr(0)},
    {0x462A8, ppc_blr()},
    // the scene's import stubs
    SERVICES_STUB(0x46400, 0x4AE00), // cellMicOpen
    SERVICES_STUB(0x46420, 0x4AE04), // cellImeJpOpen
    SERVICES_STUB(0x46440, 0x4AE08), // cellImeJpAddChar
    SERVICES_STUB(0x46460, 0x4AE0C), // cellImeJpGetInputString
    SERVICES_STUB(0x46480, 0x4AE10), // cellSheapInitialize
    SERVICES_STUB(0x464A0, 0x4AE14), // cellSheapAllocate
    SERVICES_STUB(0x464C0, 0x4AE18), // cellSheapFree
    SERVICES_STUB(0x464E0, 0x4AE1C), // cellSheapQueryFree
    SERVICES_STUB(0x46500, 0x4AE20), // cellVoiceInit
    SERVICES_STUB(0x46520, 0x4AE24), // cellVoiceCreatePort
    SERVICES_STUB(0x46540, 0x4AE28), // cellVoiceGetPortInfo
    SERVICES_STUB(0x46560, 0x4AE2C), // cellSysutilAvc2LoadAsync
    SERVICES_STUB(0x46580, 0x4AE30), // cellSysutilAvc2JoinChatRequest
    SERVICES_STUB(0x465A0, 0x4AE34), // cellScreenShotEnable
    SERVICES_STUB(0x465C0, 0x4AE38), // cellSslInit
    SERVICES_STUB(0x465E0, 0x4AE3C), // cellRudpInit
    SERVICES_STUB(0x46600, 0x4AE40), // cellRudpCreateContext
    SERVICES_STUB(0x46620, 0x4AE44), // cellOvisInit
    SERVICES_STUB(0x46640, 0x4AE48), // cellOvisCreateOverlay
    SERVICES_STUB(0x46660, 0x4AE4C), // cellPhotoImportInit
    SERVICES_STUB(0x46680, 0x4AE50), // cellPhotoImportStart
};
#undef SERVICES_STUB
static_assert(kSampleServicesStubs + 0x20 * kSampleServicesImportCount <= kSampleServicesTextEnd);
static_assert(kSampleServicesData + 4 * kSampleServicesImportCount <= kSampleServicesChatOpd);
static_assert(kSampleServicesScene >= 0x45C00 && kSampleServicesTextEnd <= 0x46800 && kSampleServicesData >= 0x4AE00 &&
              kSampleServicesDataEnd <= 0x4B400);
// The SPU scene's interpreted entry (0x42800..), the SPU scene's tail call: a
// group of one thread (170, 172) on the SPU program's jump table with index 4
// (scenario 3, r4 = 4), whose words have no translation: the dispatcher's
// micro-step hands them to the interpreter, which stores a quadword at LS
// 0x3D00 (fm, fa, mpyh and cntb results gathered by shufb) and hands back at
// the translated stop at 0x370. After the start (173) and the join (178) the
// title reads the quadword back as two doublewords (182), destroys the group
// (171, its result kept) and prints one line. It reuses the image record the SPU scene opened.
// Code in the overflow window 0x42800..0x43000, records and the text in
// 0x49800..0x49C00.
inline constexpr uint32_t kSampleSpuInterpSceneTextWindow = 0x00042800, kSampleSpuInterpSceneTextEnd = 0x00043000;
inline constexpr uint32_t kSampleSpuInterpSceneDataWindow = 0x00049800, kSampleSpuInterpSceneDataEnd = 0x00049C00;
inline constexpr uint32_t kSampleSpuInterpSceneCode = 0x00042800;
inline constexpr uint32_t kSampleSpuInterpSceneGroup = 0x00049800;
inline constexpr uint32_t kSampleSpuInterpSceneThread = 0x00049804;
inline constexpr uint32_t kSampleSpuInterpSceneJoin = 0x00049808;    // cause and status
inline constexpr uint32_t kSampleSpuInterpSceneQuad = 0x00049810;   // the quadword 182 reads back (16 bytes)
inline constexpr uint32_t kSampleSpuInterpSceneDestroyRc = 0x00049820;
inline constexpr uint32_t kSampleSpuInterpSceneArgs = 0x00049840;    // the thread's four arguments
inline constexpr uint32_t kSampleSpuInterpSceneArgsWords[] = {SAMPLE_SPU_JUMP_TABLE, 0, kSampleSpuInterpIndex, 0, 0, 0, 0, 0};
inline constexpr sample_word_block kSampleSpuInterpSceneDataBlocks[] = {
    {kSampleSpuInterpSceneArgs, kSampleSpuInterpSceneArgsWords, 8},
};
inline constexpr sample_text kSampleSpuInterpSceneFmt = {0x00049880,
    "[sample] spu: jump-table entry 4 ran without a translation up to the stop at 0x370 and left fm 0x%08X, "
    "fa 0x%08X, mpyh 0x%08X, cntb 0x%08X at LS 0x3D00; join cause %u\n"};
inline constexpr sample_text kSampleSpuInterpSceneTexts[] = {kSampleSpuInterpSceneFmt};
static_assert(kSampleSpuInterpSceneDestroyRc + 4 <= kSampleSpuInterpSceneArgs &&
              kSampleSpuInterpSceneArgs + 32 <= kSampleSpuInterpSceneFmt.address);
static_assert(sample_text_end(kSampleSpuInterpSceneFmt) < kSampleSpuInterpSceneDataEnd);
static_assert(kSampleSpuInterpSceneDataWindow >= kSampleScenesDataBase &&
              kSampleSpuInterpSceneDataEnd <= kSampleScenesDataBase + kSampleScenesDataFileSize);
// The program's index, its store and the SPU scene's image record, as the words name them.
static_assert(kSampleSpuInterpResult == 0x3D00 && kSampleSpuInterpIndex == 4 && kSampleSpuSceneImage == 0x25000,
              "the scene's words name these");

inline constexpr sample_word kSampleSpuInterpSceneProgram[] = {
    {0x42800, ppc_mflr(0)},
    {0x42804, ppc_std(0, 16, 1)},
    {0x42808, ppc_stdu(1, -128, 1)},
    {0x4280C, ppc_std(31, 120, 1)},
    {0x42810, ppc_lis(31, 0x4)},
    {0x42814, ppc_ori(31, 31, 0x9800)},
    // a group of one, its thread on the jump table's index 4, started
    {0x42818, ppc_addi(3, 31, 0x0)},
    {0x4281C, ppc_li(4, 1)},
    {0x42820, ppc_li(5, 100)},
    {0x42824, ppc_li(6, 0)},
    {0x42828, ppc_li(11, 170)},
    {0x4282C, ppc_sc()},
    {0x42830, ppc_addi(3, 31, 0x4)},
    {0x42834, ppc_lwz(4, 0x0, 31)},
    {0x42838, ppc_li(5, 0)},
    {0x4283C, ppc_lis(6, 0x2)},
    {0x42840, ppc_ori(6, 6, 0x5000)},
    {0x42844, ppc_li(7, 0)},
    {0x42848, ppc_addi(8, 31, 0x40)},
    {0x4284C, ppc_li(11, 172)},
    {0x42850, ppc_sc()},
    {0x42854, ppc_lwz(3, 0x0, 31)},
    {0x42858, ppc_li(11, 173)},
    {0x4285C, ppc_sc()},
    // join, the stored quadword as two doublewords, destroy
    {0x42860, ppc_lwz(3, 0x0, 31)},
    {0x42864, ppc_addi(4, 31, 0x8)},
    {0x42868, ppc_addi(5, 31, 0xC)},
    {0x4286C, ppc_li(11, 178)},
    {0x42870, ppc_sc()},
    {0x42874, ppc_lwz(3, 0x4, 31)},
    {0x42878, ppc_li(4, 0x3D00)},
    {0x4287C, ppc_addi(5, 31, 0x10)},
    {0x42880, ppc_li(6, 8)},
    {0x42884, ppc_li(11, 182)},
    {0x42888, ppc_sc()},
    {0x4288C, ppc_lwz(3, 0x4, 31)},
    {0x42890, ppc_li(4, 0x3D08)},
    {0x42894, ppc_addi(5, 31, 0x18)},
    {0x42898, ppc_li(6, 8)},
    {0x4289C, ppc_li(11, 182)},
    {0x428A0, ppc_sc()},
    {0x428A4, ppc_lwz(3, 0x0, 31)},
    {0x428A8, ppc_li(11, 171)},
    {0x428AC, ppc_sc()},
    {0x428B0, ppc_stw(3, 0x20, 31)},
    // the report
    {0x428B4, ppc_addi(3, 31, 0x80)},
    {0x428B8, ppc_lwz(4, 0x10, 31)},
    {0x428BC, ppc_lwz(5, 0x14, 31)},
    {0x428C0, ppc_lwz(6, 0x18, 31)},
    {0x428C4, ppc_lwz(7, 0x1C, 31)},
    {0x428C8, ppc_lwz(8, 0x8, 31)},
    {0x428CC, ppc_bl(0x428CC, kSampleLibraryPrint)},   // print_line
    {0x428D0, ppc_ld(31, 120, 1)},
    {0x428D4, ppc_addi(1, 1, 128)},
    {0x428D8, ppc_ld(0, 16, 1)},
    {0x428DC, ppc_mtlr(0)},
    {0x428E0, ppc_blr()},
};
static_assert(std::size(kSampleSpuInterpSceneProgram) == 57);
static_assert(kSampleSpuInterpSceneCode == kSampleSpuInterpSceneTextWindow &&
              kSampleSpuInterpSceneCode + 4 * std::size(kSampleSpuInterpSceneProgram) <= kSampleSpuInterpSceneTextEnd);
// The words' data offsets from r31.
static_assert(kSampleSpuInterpSceneGroup - kSampleSpuInterpSceneDataWindow == 0x0 &&
              kSampleSpuInterpSceneThread - kSampleSpuInterpSceneDataWindow == 0x4 &&
              kSampleSpuInterpSceneJoin - kSampleSpuInterpSceneDataWindow == 0x8 &&
              kSampleSpuInterpSceneQuad - kSampleSpuInterpSceneDataWindow == 0x10 &&
              kSampleSpuInterpSceneDestroyRc - kSampleSpuInterpSceneDataWindow == 0x20 &&
              kSampleSpuInterpSceneArgs - kSampleSpuInterpSceneDataWindow == 0x40 &&
              kSampleSpuInterpSceneFmt.address - kSampleSpuInterpSceneDataWindow == 0x80);

// The text-and-pictures scene's second part (0x46800..), from the later
// scenes' list through a wrapper at 0x46800 that runs the fonts part
// (0x41000) first: the title decodes the generator's JPEG
// (USRDIR/pictures/sample.jpg, the PNG's picture at half size) and GIF
// (USRDIR/pictures/sample.gif, 16 x 16 in four colours) from their files and
// prints their records and the GIF's FNV-1a; then it encodes the picture the
// fonts part decoded from a buffer back as a PNG, first asking only for the
// length, then into scratch memory, and prints what the encoder answers (the
// stream's bytes depend on the encoder's version, so no hash of them prints:
// its lengths and its signature word do).
inline constexpr const char* kSamplePicturesJpgPath = "USRDIR/pictures/sample.jpg";
inline constexpr const char* kSamplePicturesGifPath = "USRDIR/pictures/sample.gif";
inline constexpr uint32_t kSamplePicturesJpgQuality = 90;
inline constexpr uint32_t kSamplePicturesGifSide = 16;

// The GIF's colour indexes: four-pixel columns, the lower half shifted by two.
inline uint8_t sample_pictures_gif_index(uint32_t x, uint32_t y)
{
    return static_cast<uint8_t>((x / 4 + 2 * (y / 8)) & 3);
}
inline constexpr uint8_t kSamplePicturesGifPalette[4][3] = {
    {0x20, 0x30, 0x40}, {0xE0, 0x60, 0x20}, {0x30, 0xA0, 0xE0}, {0xF0, 0xF0, 0xF0}};

// The GIF file: a four-entry global colour table and one image whose LZW
// stream starts over (a clear code) before every two pixels, so that every
// code stays three bits wide and the stream needs no dictionary to write.
inline std::vector<uint8_t> sample_pictures_gif()
{
    const uint32_t side = kSamplePicturesGifSide;
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(side), 0, uint8_t(side), 0,
                              0x91,   // a global table of 4 entries, colour resolution 2
                              0, 0};
    for (const auto& c : kSamplePicturesGifPalette)
        f.insert(f.end(), c, c + 3);
    const uint8_t image[] = {0x2C, 0, 0, 0, 0, uint8_t(side), 0, uint8_t(side), 0, 0, 2};
    f.insert(f.end(), image, image + sizeof image);
    std::vector<uint8_t> lzw;
    uint32_t acc = 0, bits = 0;
    const auto put = [&](uint32_t code) {
        acc |= code << bits;
        for (bits += 3; bits >= 8; bits -= 8, acc >>= 8)
            lzw.push_back(static_cast<uint8_t>(acc));
    };
    for (uint32_t i = 0; i < side * side; ++i) {
        if (i % 2 == 0)
            put(4);   // clear
        put(sample_pictures_gif_index(i % side, i / side));
    }
    put(5);   // end of information
    if (bits)
        lzw.push_back(static_cast<uint8_t>(acc));
    for (size_t at = 0; at < lzw.size(); at += 255) {
        const size_t n = std::min<size_t>(255, lzw.size() - at);
        f.push_back(static_cast<uint8_t>(n));
        f.insert(f.end(), lzw.begin() + static_cast<std::ptrdiff_t>(at),
                 lzw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    f.push_back(0);
    f.push_back(0x3B);
    return f;
}

inline constexpr uint32_t kSamplePicturesTextWindow = 0x00046800, kSamplePicturesTextEnd = 0x00047400;
inline constexpr uint32_t kSamplePicturesDataWindow = 0x0004B400, kSamplePicturesDataEnd = 0x0004BC00;
inline constexpr uint32_t kSamplePicturesWrapper = 0x00046800;   // the fonts part, then the pictures part
inline constexpr uint32_t kSamplePicturesScene = 0x00046840;
inline constexpr uint32_t kSamplePicturesStubs = 0x00047000;
inline constexpr uint32_t kSamplePicturesSlots = 0x0004BBB0;
inline constexpr uint32_t kSamplePicturesImportCount = 17;
// Scratch memory: the decoded JPEG, the decoded GIF at +0x1000, the encoded PNG at +0x10000.
inline constexpr uint32_t kSamplePicturesScratch = 0x02880000, kSamplePicturesScratchEnd = 0x028C0000;
inline constexpr uint32_t kSamplePicturesStream = 0x02890000, kSamplePicturesStreamSize = 0x10000;
// Records the part fills, from the data window's start: the JPEG decoder's handles and records at
// 0x100..0x154, the GIF decoder's at 0x160..0x1BC, the encoder's at 0x1C0..0x1D4; the encoder's output
// records at 0x0D0 (the stream into scratch memory) and 0x0E0 (its length alone).

// Words of the data window. The two sources are the long records with the
// file's name inline: they overlap (each name ends at its NUL), and their
// offset, size and buffer words (from +0x408) lie zero after the texts.
inline constexpr uint32_t kSamplePicturesJpgInWords[] = {0, 0, 2, 2, 0};   // RGB, scaled down by 2
inline constexpr uint32_t kSamplePicturesGifInWords[] = {0, 10, 0};       // RGBA
inline constexpr uint32_t kSamplePicturesEncParamWords[] = {kSampleFontsPictureSide, kSampleFontsPictureSide, 0};   // ARGB
inline constexpr uint32_t kSamplePicturesEncOutWords[] = {0, kSamplePicturesStream, 0, kSamplePicturesStreamSize};
inline constexpr sample_word_block kSamplePicturesDataBlocks[] = {
    {kSamplePicturesDataWindow + 0x080, kSamplePicturesJpgInWords, 5},
    {kSamplePicturesDataWindow + 0x0A0, kSamplePicturesGifInWords, 3},
    {kSamplePicturesDataWindow + 0x0B0, kSamplePicturesEncParamWords, 3},
    {kSamplePicturesDataWindow + 0x0D0, kSamplePicturesEncOutWords, 4},
};
inline constexpr sample_text kSamplePicturesJpgSource = {0x4B404,
    "/dev_bdvd/PS3_GAME/USRDIR/pictures/sample.jpg"};
inline constexpr sample_text kSamplePicturesGifSource = {0x4B444,
    "/dev_bdvd/PS3_GAME/USRDIR/pictures/sample.gif"};
inline constexpr sample_text kSamplePicturesFmtJpg = {0x4B600,
    "[sample] pictures: JPEG open 0x%X, header %u x %u, %u components, colour space %u\n"};
inline constexpr sample_text kSamplePicturesFmtJpgDecode = {0x4B653,
    "[sample] pictures: JPEG decoded as RGB at half size: %u x %u, %u bytes (0x%X, status %u)\n"};
inline constexpr sample_text kSamplePicturesFmtGif = {0x4B6AD,
    "[sample] pictures: GIF open 0x%X, header %u x %u, global colour table %u of %u entries\n"};
inline constexpr sample_text kSamplePicturesFmtGifDecode = {0x4B705,
    "[sample] pictures: GIF decoded as RGBA: %u bytes (0x%X, status %u), FNV-1a of its bytes 0x%08X\n"};
inline constexpr sample_text kSamplePicturesFmtClose = {0x4B765,
    "[sample] pictures: JPEG and GIF closed (0x%X, 0x%X) and destroyed (0x%X, 0x%X)\n"};
inline constexpr sample_text kSamplePicturesFmtEncode = {0x4B868,
    "[sample] pictures: the PNG decoded from the buffer encoded back as PNG (create 0x%X): its length alone 0x%X, %u bytes; into scratch memory 0x%X, %u bytes\n"};
inline constexpr sample_text kSamplePicturesFmtStream = {0x4B903,
    "[sample] pictures: the stream starts 0x%08X (the signature); destroy 0x%X\n"};
inline constexpr sample_text kSamplePicturesTexts[] = {
    kSamplePicturesJpgSource, kSamplePicturesGifSource, kSamplePicturesFmtJpg,
    kSamplePicturesFmtJpgDecode, kSamplePicturesFmtGif, kSamplePicturesFmtGifDecode, kSamplePicturesFmtClose, kSamplePicturesFmtEncode, kSamplePicturesFmtStream};
// The texts keep clear of the records and parameters below 0x200, of the
// sources' zero words (0x408..0x468) and of the stubs' slots.
static_assert(sample_text_end(kSamplePicturesGifSource) < kSamplePicturesDataWindow + 0x080 &&
              kSamplePicturesFmtJpg.address == kSamplePicturesDataWindow + 0x200 &&
              sample_text_end(kSamplePicturesFmtClose) < kSamplePicturesDataWindow + 0x408 &&
              kSamplePicturesFmtEncode.address >= kSamplePicturesDataWindow + 0x468 &&
              sample_text_end(kSamplePicturesFmtStream) < kSamplePicturesSlots);
static_assert(kSamplePicturesSlots + 4 * kSamplePicturesImportCount <= kSamplePicturesDataEnd &&
              kSamplePicturesDataWindow >= kSampleFontsDataEnd &&
              kSamplePicturesDataEnd <= kSampleScenesDataBase + kSampleScenesDataFileSize);
static_assert(kSamplePicturesStream + kSamplePicturesStreamSize <= kSamplePicturesScratchEnd &&
              kSamplePicturesScratch + 0x1000 + 4 * kSamplePicturesGifSide * kSamplePicturesGifSide <= kSamplePicturesStream);

#define PICTURES_STUB(at, slot)                                                                             \
    {at + 0x00, 0x39800000},                       /* li r12,0 */                                           \
    {at + 0x04, 0x658C0005},                       /* oris r12,r12,5 */                                     \
    {at + 0x08, 0x818C0000u | (((slot) - 0x50000) & 0xFFFF)},   /* lwz r12,slot(r12) */                     \
    {at + 0x0C, 0xF8410028},                       /* std r2,40(r1) */                                      \
    {at + 0x10, 0x800C0000},                       /* lwz r0,0(r12) */                                      \
    {at + 0x14, 0x804C0004},                       /* lwz r2,4(r12) */                                      \
    {at + 0x18, 0x7C0903A6},                       /* mtctr r0 */                                           \
    {at + 0x1C, 0x4E800420}                        /* bctr */
inline constexpr sample_word kSamplePicturesWords[] = {
    // the wrapper the later scenes' list calls: the fonts part, then the pictures part
    {0x46800, ppc_mflr(0)},
    {0x46804, ppc_std(0, 0x10, 1)},
    {0x46808, ppc_stdu(1, -128, 1)},
    {0x4680C, ppc_bl(0x4680C, 0x41000)},   // the fonts part
    {0x46810, ppc_bl(0x46810, 0x46840)},   // the pictures part
    {0x46814, ppc_addi(1, 1, 0x80)},
    {0x46818, ppc_ld(0, 0x10, 1)},
    {0x4681C, ppc_mtlr(0)},
    {0x46820, ppc_blr()},
    {0x46840, ppc_mflr(0)},
    {0x46844, ppc_std(0, 0x10, 1)},
    {0x46848, ppc_stdu(1, -128, 1)},
    {0x4684C, ppc_std(31, 0x78, 1)},
    {0x46850, ppc_lis(31, 0x4)},
    {0x46854, ppc_ori(31, 31, 0xB400)},   // the part's data
    // the JPEG from its file: create, open, header, RGB at half size into scratch memory, close, destroy
    {0x46858, ppc_addi(3, 31, 0x100)},
    {0x4685C, ppc_li(4, 0)},
    {0x46860, ppc_li(5, 0)},
    {0x46864, ppc_bl(0x46864, 0x47000)},   // cellJpgDecCreate
    {0x46868, ppc_lwz(3, 0x100, 31)},
    {0x4686C, ppc_addi(4, 31, 0x104)},
    {0x46870, ppc_addi(5, 31, 0x0)},
    {0x46874, ppc_li(6, 0)},
    {0x46878, ppc_bl(0x46878, 0x47020)},   // cellJpgDecOpen
    {0x4687C, ppc_stw(3, 0x10C, 31)},
    {0x46880, ppc_lwz(3, 0x100, 31)},
    {0x46884, ppc_lwz(4, 0x104, 31)},
    {0x46888, ppc_addi(5, 31, 0x110)},
    {0x4688C, ppc_bl(0x4688C, 0x47040)},   // cellJpgDecReadHeader
    {0x46890, ppc_lwz(3, 0x100, 31)},
    {0x46894, ppc_lwz(4, 0x104, 31)},
    {0x46898, ppc_addi(5, 31, 0x80)},
    {0x4689C, ppc_addi(6, 31, 0x120)},
    {0x468A0, ppc_bl(0x468A0, 0x47060)},   // cellJpgDecSetParameter
    {0x468A4, ppc_lwz(3, 0x100, 31)},
    {0x468A8, ppc_lwz(4, 0x104, 31)},
    {0x468AC, ppc_lis(5, 0x288)},
    {0x468B0, ppc_addi(6, 31, 0x148)},
    {0x468B4, ppc_li(7, 0)},
    {0x468B8, ppc_bl(0x468B8, 0x47080)},   // cellJpgDecDecodeData
    {0x468BC, ppc_stw(3, 0x144, 31)},
    {0x468C0, ppc_lwz(3, 0x100, 31)},
    {0x468C4, ppc_lwz(4, 0x104, 31)},
    {0x468C8, ppc_bl(0x468C8, 0x470A0)},   // cellJpgDecClose
    {0x468CC, ppc_stw(3, 0x14C, 31)},
    {0x468D0, ppc_lwz(3, 0x100, 31)},
    {0x468D4, ppc_bl(0x468D4, 0x470C0)},   // cellJpgDecDestroy
    {0x468D8, ppc_stw(3, 0x150, 31)},
    {0x468DC, ppc_addi(3, 31, 0x200)},
    {0x468E0, ppc_lwz(4, 0x10C, 31)},
    {0x468E4, ppc_lwz(5, 0x110, 31)},
    {0x468E8, ppc_lwz(6, 0x114, 31)},
    {0x468EC, ppc_lwz(7, 0x118, 31)},
    {0x468F0, ppc_lwz(8, 0x11C, 31)},
    {0x468F4, ppc_bl(0x468F4, 0x11000)},   // print_line
    {0x468F8, ppc_addi(3, 31, 0x253)},
    {0x468FC, ppc_lwz(4, 0x128, 31)},
    {0x46900, ppc_lwz(5, 0x12C, 31)},
    {0x46904, ppc_lwz(6, 0x140, 31)},
    {0x46908, ppc_lwz(7, 0x144, 31)},
    {0x4690C, ppc_lwz(8, 0x148, 31)},
    {0x46910, ppc_bl(0x46910, 0x11000)},   // print_line
    // the GIF from its file: create, open, header, RGBA into scratch memory, close, destroy
    {0x46914, ppc_addi(3, 31, 0x160)},
    {0x46918, ppc_li(4, 0)},
    {0x4691C, ppc_li(5, 0)},
    {0x46920, ppc_bl(0x46920, 0x470E0)},   // cellGifDecCreate
    {0x46924, ppc_lwz(3, 0x160, 31)},
    {0x46928, ppc_addi(4, 31, 0x164)},
    {0x4692C, ppc_addi(5, 31, 0x40)},
    {0x46930, ppc_li(6, 0)},
    {0x46934, ppc_bl(0x46934, 0x47100)},   // cellGifDecOpen
    {0x46938, ppc_stw(3, 0x168, 31)},
    {0x4693C, ppc_lwz(3, 0x160, 31)},
    {0x46940, ppc_lwz(4, 0x164, 31)},
    {0x46944, ppc_addi(5, 31, 0x170)},
    {0x46948, ppc_bl(0x46948, 0x47120)},   // cellGifDecReadHeader
    {0x4694C, ppc_lwz(3, 0x160, 31)},
    {0x46950, ppc_lwz(4, 0x164, 31)},
    {0x46954, ppc_addi(5, 31, 0xA0)},
    {0x46958, ppc_addi(6, 31, 0x190)},
    {0x4695C, ppc_bl(0x4695C, 0x47140)},   // cellGifDecSetParameter
    {0x46960, ppc_lwz(3, 0x160, 31)},
    {0x46964, ppc_lwz(4, 0x164, 31)},
    {0x46968, ppc_lis(5, 0x288)},
    {0x4696C, ppc_addi(5, 5, 0x1000)},
    {0x46970, ppc_addi(6, 31, 0x1B0)},
    {0x46974, ppc_li(7, 0)},
    {0x46978, ppc_bl(0x46978, 0x47160)},   // cellGifDecDecodeData
    {0x4697C, ppc_stw(3, 0x16C, 31)},
    {0x46980, ppc_lwz(3, 0x160, 31)},
    {0x46984, ppc_lwz(4, 0x164, 31)},
    {0x46988, ppc_bl(0x46988, 0x47180)},   // cellGifDecClose
    {0x4698C, ppc_stw(3, 0x1AC, 31)},
    {0x46990, ppc_lwz(3, 0x160, 31)},
    {0x46994, ppc_bl(0x46994, 0x471A0)},   // cellGifDecDestroy
    {0x46998, ppc_stw(3, 0x1B8, 31)},
    // FNV-1a over the decoded bytes (as many as SetParameter reported)
    {0x4699C, ppc_lis(6, 0x811C)},
    {0x469A0, ppc_ori(6, 6, 0x9DC5)},
    {0x469A4, ppc_lwz(7, 0x1A8, 31)},
    {0x469A8, ppc_cmpwi(7, 0)},
    {0x469AC, ppc_beq(0x469AC, 0x469D8)},
    {0x469B0, ppc_mtctr(7)},
    {0x469B4, ppc_lis(5, 0x288)},
    {0x469B8, ppc_addi(5, 5, 0x1000)},
    {0x469BC, ppc_lis(7, 0x100)},
    {0x469C0, ppc_ori(7, 7, 0x193)},
    {0x469C4, ppc_lbz(9, 0, 5)},
    {0x469C8, ppc_xor(6, 6, 9)},
    {0x469CC, ppc_mullw(6, 6, 7)},
    {0x469D0, ppc_addi(5, 5, 0x1)},
    {0x469D4, ppc_bdnz(0x469D4, 0x469C4)},
    {0x469D8, ppc_stw(6, 0x1BC, 31)},
    {0x469DC, ppc_addi(3, 31, 0x2AD)},
    {0x469E0, ppc_lwz(4, 0x168, 31)},
    {0x469E4, ppc_lwz(5, 0x170, 31)},
    {0x469E8, ppc_lwz(6, 0x174, 31)},
    {0x469EC, ppc_lwz(7, 0x178, 31)},
    {0x469F0, ppc_lwz(8, 0x184, 31)},
    {0x469F4, ppc_bl(0x469F4, 0x11000)},   // print_line
    {0x469F8, ppc_addi(3, 31, 0x305)},
    {0x469FC, ppc_lwz(4, 0x1A8, 31)},
    {0x46A00, ppc_lwz(5, 0x16C, 31)},
    {0x46A04, ppc_lwz(6, 0x1B4, 31)},
    {0x46A08, ppc_lwz(7, 0x1BC, 31)},
    {0x46A0C, ppc_bl(0x46A0C, 0x11000)},   // print_line
    {0x46A10, ppc_addi(3, 31, 0x365)},
    {0x46A14, ppc_lwz(4, 0x14C, 31)},
    {0x46A18, ppc_lwz(5, 0x1AC, 31)},
    {0x46A1C, ppc_lwz(6, 0x150, 31)},
    {0x46A20, ppc_lwz(7, 0x1B8, 31)},
    {0x46A24, ppc_bl(0x46A24, 0x11000)},   // print_line
    // the picture the fonts part decoded from a buffer (ARGB), encoded back: its length alone, then the stream
    {0x46A28, ppc_addi(3, 31, 0xB0)},
    {0x46A2C, ppc_addi(4, 31, 0x1C0)},
    {0x46A30, ppc_bl(0x46A30, 0x471C0)},   // cellPngEncCreate
    {0x46A34, ppc_stw(3, 0x1C4, 31)},
    {0x46A38, ppc_lwz(3, 0x1C0, 31)},
    {0x46A3C, ppc_lis(4, 0x26E)},
    {0x46A40, ppc_addi(5, 31, 0xE0)},
    {0x46A44, ppc_bl(0x46A44, 0x471E0)},   // cellPngEncEncode
    {0x46A48, ppc_stw(3, 0x1C8, 31)},
    {0x46A4C, ppc_lwz(3, 0x1C0, 31)},
    {0x46A50, ppc_lis(4, 0x26E)},
    {0x46A54, ppc_addi(5, 31, 0xD0)},
    {0x46A58, ppc_bl(0x46A58, 0x471E0)},   // cellPngEncEncode
    {0x46A5C, ppc_stw(3, 0x1CC, 31)},
    {0x46A60, ppc_lwz(3, 0x1C0, 31)},
    {0x46A64, ppc_bl(0x46A64, 0x47200)},   // cellPngEncDestroy
    {0x46A68, ppc_stw(3, 0x1D0, 31)},
    {0x46A6C, ppc_lis(9, 0x289)},
    {0x46A70, ppc_lwz(9, 0x0, 9)},
    {0x46A74, ppc_stw(9, 0x1D4, 31)},
    {0x46A78, ppc_addi(3, 31, 0x468)},
    {0x46A7C, ppc_lwz(4, 0x1C4, 31)},
    {0x46A80, ppc_lwz(5, 0x1C8, 31)},
    {0x46A84, ppc_lwz(6, 0xE8, 31)},
    {0x46A88, ppc_lwz(7, 0x1CC, 31)},
    {0x46A8C, ppc_lwz(8, 0xD8, 31)},
    {0x46A90, ppc_bl(0x46A90, 0x11000)},   // print_line
    {0x46A94, ppc_addi(3, 31, 0x503)},
    {0x46A98, ppc_lwz(4, 0x1D4, 31)},
    {0x46A9C, ppc_lwz(5, 0x1D0, 31)},
    {0x46AA0, ppc_bl(0x46AA0, 0x11000)},   // print_line
    {0x46AA4, ppc_ld(31, 0x78, 1)},
    {0x46AA8, ppc_addi(1, 1, 0x80)},
    {0x46AAC, ppc_ld(0, 0x10, 1)},
    {0x46AB0, ppc_mtlr(0)},
    {0x46AB4, ppc_blr()},
    // the part's import stubs: their slots lie in the part's data window
    PICTURES_STUB(0x47000, 0x4BBB0), // cellJpgDecCreate
    PICTURES_STUB(0x47020, 0x4BBB4), // cellJpgDecOpen
    PICTURES_STUB(0x47040, 0x4BBB8), // cellJpgDecReadHeader
    PICTURES_STUB(0x47060, 0x4BBBC), // cellJpgDecSetParameter
    PICTURES_STUB(0x47080, 0x4BBC0), // cellJpgDecDecodeData
    PICTURES_STUB(0x470A0, 0x4BBC4), // cellJpgDecClose
    PICTURES_STUB(0x470C0, 0x4BBC8), // cellJpgDecDestroy
    PICTURES_STUB(0x470E0, 0x4BBCC), // cellGifDecCreate
    PICTURES_STUB(0x47100, 0x4BBD0), // cellGifDecOpen
    PICTURES_STUB(0x47120, 0x4BBD4), // cellGifDecReadHeader
    PICTURES_STUB(0x47140, 0x4BBD8), // cellGifDecSetParameter
    PICTURES_STUB(0x47160, 0x4BBDC), // cellGifDecDecodeData
    PICTURES_STUB(0x47180, 0x4BBE0), // cellGifDecClose
    PICTURES_STUB(0x471A0, 0x4BBE4), // cellGifDecDestroy
    PICTURES_STUB(0x471C0, 0x4BBE8), // cellPngEncCreate
    PICTURES_STUB(0x471E0, 0x4BBEC), // cellPngEncEncode
    PICTURES_STUB(0x47200, 0x4BBF0), // cellPngEncDestroy
};
#undef PICTURES_STUB
static_assert(std::size(kSamplePicturesWords) == 9 + 158 + 8 * kSamplePicturesImportCount);
static_assert(kSamplePicturesScene + 4 * 158 <= kSamplePicturesStubs &&
              kSamplePicturesStubs + 0x20 * kSamplePicturesImportCount <= kSamplePicturesTextEnd);
static_assert(kSamplePicturesTextWindow >= kSampleFontsTextEnd &&
              kSamplePicturesTextEnd <= kSampleScenesTextBase + kSampleScenesTextSize);

// The SPURS scene's job-queue part (0x43800.., the SPURS scene's overflow
// window, called from the scene after the job chain): the title initializes a
// job-queue attribute (descriptors of at most 128 bytes), creates a job queue
// on the scene's instance and a port to it, and pushes four jobs through the
// port; they are the job chain's job binary, with inputs 49..112 in four
// 16-byte pieces and their outputs in the scene's scratch. Then Port2Sync,
// Wait on the last sequence (4), GetCount (0), ShutdownJobQueue and
// JoinJobQueue; its two lines are printed only after all of them returned,
// so they hold no timing. It ends by a branch to the workload part (0x50000).
inline constexpr uint32_t kSampleSpursJqTextWindow = 0x00043800, kSampleSpursJqTextEnd = 0x00044000;
inline constexpr uint32_t kSampleSpursJqDataWindow = 0x0004A000, kSampleSpursJqDataEnd = 0x0004A400;
inline constexpr uint32_t kSampleSpursJqPart = 0x00043800;
inline constexpr uint32_t kSampleSpursJqStubs = 0x00043C00;
inline constexpr uint32_t kSampleSpursJqImportCount = 10;
// The data window (r31 = 0x4A000).
inline constexpr uint32_t kSampleSpursJqResults = 0x0004A000;      // the calls' return codes
inline constexpr uint32_t kSampleSpursJqInputs = 0x0004A040;       // 4 x 16 bytes: 49..64, .., 97..112
inline constexpr uint32_t kSampleSpursJqDescriptors = 0x0004A080;  // 4 x 128 bytes
inline constexpr uint32_t kSampleSpursJqSlots = 0x0004A3C0;
// The run-time scratch (r30 = 0x02720000).
inline constexpr uint32_t kSampleSpursJqQueue = 0x02720000;        // the queue object: only its address counts
inline constexpr uint32_t kSampleSpursJqPort = 0x02720080;
inline constexpr uint32_t kSampleSpursJqAttr = 0x02720100;
inline constexpr uint32_t kSampleSpursJqOutputs = 0x02720200;      // 4 x 16 bytes, the jobs' PUTs
inline constexpr uint32_t kSampleSpursJqCount = 0x02720240;        // GetCount's answer, then Join's exit code
inline constexpr uint32_t kSampleSpursJqJobs = 4;

inline constexpr sample_text kSampleSpursJqFmtRun = {0x0004A280,
    "[sample] spurs: job queue and port 0x%08X, four jobs pushed through the port 0x%08X, Port2Sync 0x%08X, "
    "Wait on sequence 4 0x%08X, GetCount %u\n"};
inline constexpr sample_text kSampleSpursJqFmtSums = {sample_text_end(kSampleSpursJqFmtRun) + 1,
    "[sample] spurs: job queue sums %u %u %u %u; GetCount, ShutdownJobQueue and JoinJobQueue 0x%08X\n"};
inline constexpr sample_text kSampleSpursJqTexts[] = {kSampleSpursJqFmtRun, kSampleSpursJqFmtSums};
static_assert(kSampleSpursJqFmtSums.address == 0x4A30F);

// Descriptor `i` as the job chain's (the same binary, a DMA list of one
// 16-byte element from input i, the output address at 0x38).
#define SPURS_JQ_DESC(i)                                                                                      \
    {kSampleSpursJqDescriptors + 0x80 * (i) + 0x04, kSampleSpursJobBinary},                                   \
    {kSampleSpursJqDescriptors + 0x80 * (i) + 0x08, 7u << 16 | 8},                                            \
    {kSampleSpursJqDescriptors + 0x80 * (i) + 0x14, kSampleSpursInputBytes},                                  \
    {kSampleSpursJqDescriptors + 0x80 * (i) + 0x18, kSampleSpursInputBytes},                                  \
    {kSampleSpursJqDescriptors + 0x80 * (i) + 0x30, kSampleSpursInputBytes},                                  \
    {kSampleSpursJqDescriptors + 0x80 * (i) + 0x34, kSampleSpursJqInputs + 16 * (i)},                         \
    {kSampleSpursJqDescriptors + 0x80 * (i) + 0x38, kSampleSpursJqOutputs + 16 * (i)}
// Input word `w` (0..15): the bytes 4w + 49 .. 4w + 52.
#define SPURS_JQ_INPUT(w)                                                                                     \
    {kSampleSpursJqInputs + 4 * (w),                                                                          \
     (4u * (w) + 49) << 24 | (4u * (w) + 50) << 16 | (4u * (w) + 51) << 8 | (4u * (w) + 52)}
#define JQ_STUB(at, slot)                                                                                     \
    {at + 0x00, 0x39800000},                       /* li r12,0 */                                             \
    {at + 0x04, 0x658C0005},                       /* oris r12,r12,5 */                                       \
    {at + 0x08, 0x818C0000u | (((slot) - 0x50000) & 0xFFFF)},   /* lwz r12,slot(r12) */                       \
    {at + 0x0C, 0xF8410028},                       /* std r2,40(r1) */                                        \
    {at + 0x10, 0x800C0000},                       /* lwz r0,0(r12) */                                        \
    {at + 0x14, 0x804C0004},                       /* lwz r2,4(r12) */                                        \
    {at + 0x18, 0x7C0903A6},                       /* mtctr r0 */                                             \
    {at + 0x1C, 0x4E800420}                        /* bctr */
inline constexpr sample_word kSampleSpursJqWords[] = {
    {0x43800, ppc_mflr(0)},
    {0x43804, ppc_std(0, 16, 1)},
    {0x43808, ppc_stdu(1, -128, 1)},
    {0x4380C, ppc_std(31, 120, 1)},
    {0x43810, ppc_std(30, 112, 1)},
    {0x43814, ppc_lis(31, 0x4)},
    {0x43818, ppc_ori(31, 31, 0xA000)},
    {0x4381C, ppc_lis(30, 0x272)},
    // the attribute: descriptors of 128 bytes at most
    {0x43820, ppc_addi(3, 30, 0x100)},
    {0x43824, ppc_bl(0x43824, 0x43C00)},
    {0x43828, ppc_addi(3, 30, 0x100)},
    {0x4382C, ppc_li(4, 128)},
    {0x43830, ppc_bl(0x43830, 0x43C20)},
    // the queue on the scene's instance, and a port to it
    {0x43834, ppc_lis(3, 0x270)},
    {0x43838, ppc_addi(3, 3, 0x1000)},
    {0x4383C, ppc_mr(4, 30)},
    {0x43840, ppc_addi(5, 30, 0x100)},
    {0x43844, ppc_bl(0x43844, 0x43C40)},
    {0x43848, ppc_stw(3, 0x0, 31)},
    {0x4384C, ppc_addi(3, 30, 0x80)},
    {0x43850, ppc_mr(4, 30)},
    {0x43854, ppc_bl(0x43854, 0x43C60)},
    {0x43858, ppc_stw(3, 0x4, 31)},
    // four jobs through the port (blocking pushes, tag 0)
    {0x4385C, ppc_addi(3, 30, 0x80)},
    {0x43860, ppc_addi(4, 31, 0x80)},
    {0x43864, ppc_li(5, 128)},
    {0x43868, ppc_li(6, 0)},
    {0x4386C, ppc_li(7, 1)},
    {0x43870, ppc_bl(0x43870, 0x43C80)},
    {0x43874, ppc_stw(3, 0x8, 31)},
    {0x43878, ppc_addi(3, 30, 0x80)},
    {0x4387C, ppc_addi(4, 31, 0x100)},
    {0x43880, ppc_li(5, 128)},
    {0x43884, ppc_li(6, 0)},
    {0x43888, ppc_li(7, 1)},
    {0x4388C, ppc_bl(0x4388C, 0x43C80)},
    {0x43890, ppc_stw(3, 0xC, 31)},
    {0x43894, ppc_addi(3, 30, 0x80)},
    {0x43898, ppc_addi(4, 31, 0x180)},
    {0x4389C, ppc_li(5, 128)},
    {0x438A0, ppc_li(6, 0)},
    {0x438A4, ppc_li(7, 1)},
    {0x438A8, ppc_bl(0x438A8, 0x43C80)},
    {0x438AC, ppc_stw(3, 0x10, 31)},
    {0x438B0, ppc_addi(3, 30, 0x80)},
    {0x438B4, ppc_addi(4, 31, 0x200)},
    {0x438B8, ppc_li(5, 128)},
    {0x438BC, ppc_li(6, 0)},
    {0x438C0, ppc_li(7, 1)},
    {0x438C4, ppc_bl(0x438C4, 0x43C80)},
    {0x438C8, ppc_stw(3, 0x14, 31)},
    // the port synced, the last sequence waited for, the jobs still queued counted
    {0x438CC, ppc_addi(3, 30, 0x80)},
    {0x438D0, ppc_li(4, 0)},
    {0x438D4, ppc_bl(0x438D4, 0x43CA0)},
    {0x438D8, ppc_stw(3, 0x18, 31)},
    {0x438DC, ppc_mr(3, 30)},
    {0x438E0, ppc_li(4, 4)},
    {0x438E4, ppc_bl(0x438E4, 0x43CC0)},
    {0x438E8, ppc_stw(3, 0x1C, 31)},
    {0x438EC, ppc_mr(3, 30)},
    {0x438F0, ppc_addi(4, 30, 0x240)},
    {0x438F4, ppc_bl(0x438F4, 0x43CE0)},
    {0x438F8, ppc_stw(3, 0x20, 31)},
    // shut down and joined
    {0x438FC, ppc_mr(3, 30)},
    {0x43900, ppc_bl(0x43900, 0x43D00)},
    {0x43904, ppc_stw(3, 0x24, 31)},
    {0x43908, ppc_mr(3, 30)},
    {0x4390C, ppc_addi(4, 30, 0x244)},
    {0x43910, ppc_bl(0x43910, 0x43D20)},
    {0x43914, ppc_stw(3, 0x28, 31)},
    // the report, once everything is in
    {0x43918, ppc_lwz(4, 0x0, 31)},
    {0x4391C, ppc_lwz(9, 0x4, 31)},
    {0x43920, ppc_x_form(4, 4, 9, 444)},
    {0x43924, ppc_lwz(5, 0x8, 31)},
    {0x43928, ppc_lwz(9, 0xC, 31)},
    {0x4392C, ppc_x_form(5, 5, 9, 444)},
    {0x43930, ppc_lwz(9, 0x10, 31)},
    {0x43934, ppc_x_form(5, 5, 9, 444)},
    {0x43938, ppc_lwz(9, 0x14, 31)},
    {0x4393C, ppc_x_form(5, 5, 9, 444)},
    {0x43940, ppc_lwz(6, 0x18, 31)},
    {0x43944, ppc_lwz(7, 0x1C, 31)},
    {0x43948, ppc_lwz(8, 0x240, 30)},
    {0x4394C, ppc_addi(3, 31, 0x280)},
    {0x43950, ppc_bl(0x43950, 0x11000)},
    {0x43954, ppc_lwz(4, 0x200, 30)},
    {0x43958, ppc_lwz(5, 0x210, 30)},
    {0x4395C, ppc_lwz(6, 0x220, 30)},
    {0x43960, ppc_lwz(7, 0x230, 30)},
    {0x43964, ppc_lwz(8, 0x20, 31)},
    {0x43968, ppc_lwz(9, 0x24, 31)},
    {0x4396C, ppc_x_form(8, 8, 9, 444)},
    {0x43970, ppc_lwz(9, 0x28, 31)},
    {0x43974, ppc_x_form(8, 8, 9, 444)},
    {0x43978, ppc_addi(3, 31, 0x30F)},
    {0x4397C, ppc_bl(0x4397C, 0x11000)},
    {0x43980, ppc_ld(30, 112, 1)},
    {0x43984, ppc_ld(31, 120, 1)},
    {0x43988, ppc_addi(1, 1, 0x80)},
    {0x4398C, ppc_ld(0, 16, 1)},
    {0x43990, ppc_mtlr(0)},
    // the workload part, on the scene's instance before the scene's end
    {0x43994, ppc_b(0x43994, 0x50000)},
    JQ_STUB(0x43C00, 0x4A3C0), // cellSpursJobQueueAttributeInitialize
    JQ_STUB(0x43C20, 0x4A3C4), // cellSpursJobQueueAttributeSetMaxSizeJobDescriptor
    JQ_STUB(0x43C40, 0x4A3C8), // cellSpursCreateJobQueue
    JQ_STUB(0x43C60, 0x4A3CC), // cellSpursJobQueuePort2Create
    JQ_STUB(0x43C80, 0x4A3D0), // _cellSpursJobQueuePort2PushJobBody
    JQ_STUB(0x43CA0, 0x4A3D4), // cellSpursJobQueuePort2Sync
    JQ_STUB(0x43CC0, 0x4A3D8), // cellSpursJobQueueWait
    JQ_STUB(0x43CE0, 0x4A3DC), // cellSpursJobQueueGetCount
    JQ_STUB(0x43D00, 0x4A3E0), // cellSpursShutdownJobQueue
    JQ_STUB(0x43D20, 0x4A3E4), // cellSpursJoinJobQueue
    SPURS_JQ_INPUT(0), SPURS_JQ_INPUT(1), SPURS_JQ_INPUT(2), SPURS_JQ_INPUT(3), SPURS_JQ_INPUT(4),
    SPURS_JQ_INPUT(5), SPURS_JQ_INPUT(6), SPURS_JQ_INPUT(7), SPURS_JQ_INPUT(8), SPURS_JQ_INPUT(9),
    SPURS_JQ_INPUT(10), SPURS_JQ_INPUT(11), SPURS_JQ_INPUT(12), SPURS_JQ_INPUT(13), SPURS_JQ_INPUT(14),
    SPURS_JQ_INPUT(15),
    SPURS_JQ_DESC(0), SPURS_JQ_DESC(1), SPURS_JQ_DESC(2), SPURS_JQ_DESC(3),
};
#undef JQ_STUB
#undef SPURS_JQ_DESC
#undef SPURS_JQ_INPUT
static_assert(std::size(kSampleSpursJqWords) == 102 + 8 * kSampleSpursJqImportCount + 16 + 7 * kSampleSpursJqJobs);
static_assert(kSampleSpursJqPart == kSampleSpursJqTextWindow && kSampleSpursJqPart + 4 * 102 <= kSampleSpursJqStubs &&
              kSampleSpursJqStubs + 0x20 * kSampleSpursJqImportCount <= kSampleSpursJqTextEnd);
static_assert(kSampleSpursJqResults == kSampleSpursJqDataWindow && kSampleSpursJqResults + 0x40 <= kSampleSpursJqInputs &&
              kSampleSpursJqInputs + kSampleSpursJqJobs * 16 <= kSampleSpursJqDescriptors &&
              kSampleSpursJqDescriptors % 128 == 0 &&
              kSampleSpursJqDescriptors + kSampleSpursJqJobs * kSampleSpursDescSize <= kSampleSpursJqFmtRun.address &&
              sample_text_end(kSampleSpursJqFmtSums) < kSampleSpursJqSlots &&
              kSampleSpursJqSlots + 4 * kSampleSpursJqImportCount <= kSampleSpursJqDataEnd);
static_assert(kSampleSpursJqQueue >= 0x02720000 && kSampleSpursJqQueue % 128 == 0 && kSampleSpursJqPort % 128 == 0 &&
              kSampleSpursJqAttr % 8 == 0 && kSampleSpursJqCount + 8 <= kSampleSpursScratchEnd);
static_assert(kSampleSpursJqTextWindow >= kSampleScenesTextBase && kSampleSpursJqTextEnd <= 0x44000);

// The SPURS scene's workload part (0x50000.., called at the end of the job-
// queue part while the scene's instance lives): the title adds a workload
// whose policy module is hand-assembled SPU code (loaded at LS 0xA00 and found
// by its fingerprint) with minimum contention 1 and maximum contention 2, its
// workload data naming a counter in the part's scratch, and stores a ready
// count of 3. Each run of the module increments the counter by a GETLLAR /
// PUTLLC pair (again while the reservation is lost) and returns to the kernel
// through 0x9C0. The title looks every millisecond (10 s at most) until the
// ready-count byte is 0 and the counter is at least 3, then removes the
// workload, again while RemoveWorkload answers busy (a run under way); the
// scene's end finalizes the instance, which joins the kernel and the workers.
// Its one line holds no count: idle polls run the module again after the
// ready count is spent, as often as the timing allows. An instance without
// SPU threads (no firmware handlers) adds nothing.
inline constexpr uint32_t kSampleSpursWlTextWindow = 0x00050000, kSampleSpursWlTextEnd = 0x00050800;
inline constexpr uint32_t kSampleSpursWlDataWindow = 0x00058000, kSampleSpursWlDataEnd = 0x00058400;
inline constexpr uint32_t kSampleSpursWlPart = 0x00050000;
inline constexpr uint32_t kSampleSpursWlStubs = 0x00050700;
inline constexpr uint32_t kSampleSpursWlImportCount = 3;
// The data window (r31 = 0x58000).
inline constexpr uint32_t kSampleSpursWlResults = 0x00058000;      // AddWorkload, ReadyCountStore, RemoveWorkload, waited
inline constexpr uint32_t kSampleSpursWlPm = 0x00058080;           // the policy module's image
inline constexpr uint32_t kSampleSpursWlSlots = 0x000583C0;
// The run-time scratch (r30 = 0x028C0000).
inline constexpr uint32_t kSampleSpursWlScratch = 0x028C0000, kSampleSpursWlScratchEnd = 0x028E0000;
inline constexpr uint32_t kSampleSpursWlWid = 0x028C0000;
inline constexpr uint32_t kSampleSpursWlCounter = 0x028C0080;      // alone on its 128-byte line
inline constexpr uint32_t kSampleSpursWlReadyCount = 3;
inline constexpr uint32_t kSampleSpursWlMaxContention = 2;

// The policy module, run from LS 0xA00 with r4 = the workload data (the
// counter's address in its low word) and r0 = 0x9C0.
namespace sample_spurs_wl_asm {
using namespace sample_spurs_asm;
constexpr uint32_t shlqbyi(uint32_t rt, uint32_t ra, uint32_t n) { return ri7(0x1FF, n, ra, rt); }
} // namespace sample_spurs_wl_asm
inline constexpr uint32_t kSampleSpursWlPmLs = 0xA00;
inline constexpr uint32_t kSampleSpursWlPmLine = 0x2000;          // the local-store copy of the counter's line
inline constexpr uint32_t kSampleSpursWlPmWords[] = {
    sample_spurs_wl_asm::rotqbyi(5, 4, 4),        // 0xA00 word 0: the counter's address
    sample_spurs_wl_asm::il(6, kSampleSpursWlPmLine), // 0xA04
    sample_spurs_wl_asm::il(7, 0xD0),             // 0xA08 GETLLAR
    sample_spurs_wl_asm::il(8, 0xB4),             // 0xA0C PUTLLC
    sample_spurs_wl_asm::il(9, 1),                // 0xA10
    sample_spurs_wl_asm::shlqbyi(9, 9, 12),       // 0xA14 (1, 0, 0, 0)
    sample_spurs_wl_asm::wrch(16, 6),             // 0xA18 the line reserved into LS 0x2000
    sample_spurs_wl_asm::wrch(18, 5),             // 0xA1C
    sample_spurs_wl_asm::wrch(21, 7),             // 0xA20
    sample_spurs_wl_asm::rdch(10, 27),            // 0xA24
    sample_spurs_wl_asm::lqd(11, 6),              // 0xA28 the counter + 1
    sample_spurs_wl_asm::a(11, 11, 9),            // 0xA2C
    sample_spurs_wl_asm::stqd(11, 6),             // 0xA30
    sample_spurs_wl_asm::wrch(16, 6),             // 0xA34 the line stored if still reserved
    sample_spurs_wl_asm::wrch(18, 5),             // 0xA38
    sample_spurs_wl_asm::wrch(21, 8),             // 0xA3C
    sample_spurs_wl_asm::rdch(10, 27),            // 0xA40 1: the reservation was lost
    sample_spurs_wl_asm::brnz(10, 0xA44, 0xA18),  // 0xA44
    sample_spurs_wl_asm::bi(0),                   // 0xA48 back to the kernel
};
inline constexpr uint32_t kSampleSpursWlPmSize = 4 * std::size(kSampleSpursWlPmWords);
static_assert(kSampleSpursWlPmSize == 0x4C);
static_assert(sample_spurs_wl_asm::shlqbyi(9, 9, 12) == 0x3FE30489 && sample_spurs_wl_asm::rotqbyi(5, 4, 4) == 0x3F810205);

inline constexpr sample_text kSampleSpursWlFmt = {0x00058100,
    "[sample] spurs: workload %u with the sample's policy module, maximum contention 2: AddWorkload 0x%08X, "
    "ReadyCountStore 3 0x%08X; the ready count spent and the counter at least 3; RemoveWorkload 0x%08X\n"};
inline constexpr sample_text kSampleSpursWlTexts[] = {kSampleSpursWlFmt};

#define SPURS_WL_PM_WORD(i) {kSampleSpursWlPm + 4 * (i), kSampleSpursWlPmWords[i]}
#define WL_STUB(at, slot)                                                                                     \
    {at + 0x00, 0x39800000},                       /* li r12,0 */                                             \
    {at + 0x04, 0x658C0006},                       /* oris r12,r12,6 */                                       \
    {at + 0x08, 0x818C0000u | (((slot) - 0x60000) & 0xFFFF)},   /* lwz r12,slot(r12) */                       \
    {at + 0x0C, 0xF8410028},                       /* std r2,40(r1) */                                        \
    {at + 0x10, 0x800C0000},                       /* lwz r0,0(r12) */                                        \
    {at + 0x14, 0x804C0004},                       /* lwz r2,4(r12) */                                        \
    {at + 0x18, 0x7C0903A6},                       /* mtctr r0 */                                             \
    {at + 0x1C, 0x4E800420}                        /* bctr */
inline constexpr sample_word kSampleSpursWlWords[] = {
    {0x50000, ppc_mflr(0)},
    {0x50004, ppc_std(0, 16, 1)},
    {0x50008, ppc_stdu(1, -128, 1)},
    {0x5000C, ppc_std(31, 120, 1)},
    {0x50010, ppc_std(30, 112, 1)},
    {0x50014, ppc_std(29, 104, 1)},
    {0x50018, ppc_std(28, 96, 1)},
    {0x5001C, ppc_lis(31, 0x5)},
    {0x50020, ppc_ori(31, 31, 0x8000)},
    {0x50024, ppc_lis(30, 0x28C)},
    {0x50028, ppc_lis(29, 0x270)},
    {0x5002C, ppc_addi(29, 29, 0x1000)},
    // an instance without SPU threads runs no workload
    {0x50030, ppc_lis(9, 0x2)},
    {0x50034, ppc_lwz(9, 0x7404, 9)},
    {0x50038, ppc_cmpwi(9, 0)},
    {0x5003C, ppc_beq(0x5003C, 0x50134)},
    // cellSpursAddWorkload(spurs, &wid, the module, its size, data = the counter's address, no priorities, 1, 2)
    {0x50040, ppc_mr(3, 29)},
    {0x50044, ppc_mr(4, 30)},
    {0x50048, ppc_addi(5, 31, 0x80)},
    {0x5004C, ppc_li(6, kSampleSpursWlPmSize)},
    {0x50050, ppc_addi(7, 30, 0x80)},
    {0x50054, ppc_li(8, 0)},
    {0x50058, ppc_li(9, 1)},
    {0x5005C, ppc_li(10, kSampleSpursWlMaxContention)},
    {0x50060, ppc_bl(0x50060, 0x50700)},
    {0x50064, ppc_stw(3, 0x0, 31)},
    {0x50068, ppc_cmpwi(3, 0)},
    {0x5006C, ppc_bne(0x5006C, 0x50134)},
    // cellSpursReadyCountStore(spurs, wid, 3)
    {0x50070, ppc_mr(3, 29)},
    {0x50074, ppc_lwz(4, 0x0, 30)},
    {0x50078, ppc_li(5, kSampleSpursWlReadyCount)},
    {0x5007C, ppc_bl(0x5007C, 0x50720)},
    {0x50080, ppc_stw(3, 0x4, 31)},
    // until the ready-count byte is 0 and the counter at least 3, one look a millisecond
    {0x50084, ppc_li(28, 10000)},
    {0x50088, ppc_lwz(4, 0x0, 30)},
    {0x5008C, ppc_lbzx(5, 29, 4)},
    {0x50090, ppc_lwz(6, 0x80, 30)},
    {0x50094, ppc_cmpwi(5, 0)},
    {0x50098, ppc_bne(0x50098, 0x500A8)},
    {0x5009C, ppc_li(7, 3)},
    {0x500A0, ppc_cmplw(6, 7)},
    {0x500A4, ppc_bc(4, 0, 0x500A4, 0x500C4)},   // bge: the wait is over
    {0x500A8, ppc_li(3, 1000)},
    {0x500AC, ppc_li(11, 141)},
    {0x500B0, ppc_sc()},
    {0x500B4, ppc_addi(28, 28, -1)},
    {0x500B8, ppc_cmpwi(28, 0)},
    {0x500BC, ppc_bne(0x500BC, 0x50088)},
    {0x500C0, ppc_b(0x500C0, 0x500CC)},          // the limit: removed, but nothing printed
    {0x500C4, ppc_li(9, 1)},
    {0x500C8, ppc_stw(9, 0xC, 31)},
    // cellSpursRemoveWorkload(spurs, wid), again a millisecond later while a run is under way
    {0x500CC, ppc_li(28, 10000)},
    {0x500D0, ppc_mr(3, 29)},
    {0x500D4, ppc_lwz(4, 0x0, 30)},
    {0x500D8, ppc_bl(0x500D8, 0x50740)},
    {0x500DC, ppc_lis(9, 0x8041)},
    {0x500E0, ppc_ori(9, 9, 0x070A)},
    {0x500E4, ppc_cmplw(3, 9)},
    {0x500E8, ppc_bne(0x500E8, 0x5010C)},
    {0x500EC, ppc_li(3, 1000)},
    {0x500F0, ppc_li(11, 141)},
    {0x500F4, ppc_sc()},
    {0x500F8, ppc_addi(28, 28, -1)},
    {0x500FC, ppc_cmpwi(28, 0)},
    {0x50100, ppc_bne(0x50100, 0x500D0)},
    {0x50104, ppc_lis(3, 0x8041)},                // still busy: report it
    {0x50108, ppc_ori(3, 3, 0x070A)},
    {0x5010C, ppc_stw(3, 0x8, 31)},
    // the report, once the workload is gone
    {0x50110, ppc_lwz(9, 0xC, 31)},
    {0x50114, ppc_cmpwi(9, 0)},
    {0x50118, ppc_beq(0x50118, 0x50134)},
    {0x5011C, ppc_addi(3, 31, 0x100)},
    {0x50120, ppc_lwz(4, 0x0, 30)},
    {0x50124, ppc_lwz(5, 0x0, 31)},
    {0x50128, ppc_lwz(6, 0x4, 31)},
    {0x5012C, ppc_lwz(7, 0x8, 31)},
    {0x50130, ppc_bl(0x50130, 0x11000)},
    {0x50134, ppc_ld(28, 96, 1)},
    {0x50138, ppc_ld(29, 104, 1)},
    {0x5013C, ppc_ld(30, 112, 1)},
    {0x50140, ppc_ld(31, 120, 1)},
    {0x50144, ppc_addi(1, 1, 0x80)},
    {0x50148, ppc_ld(0, 16, 1)},
    {0x5014C, ppc_mtlr(0)},
    {0x50150, ppc_b(0x50150, 0x54800)},        // the taskset part, on the scene's instance
    WL_STUB(0x50700, 0x583C0), // cellSpursAddWorkload
    WL_STUB(0x50720, 0x583C4), // cellSpursReadyCountStore
    WL_STUB(0x50740, 0x583C8), // cellSpursRemoveWorkload
    SPURS_WL_PM_WORD(0), SPURS_WL_PM_WORD(1), SPURS_WL_PM_WORD(2), SPURS_WL_PM_WORD(3), SPURS_WL_PM_WORD(4),
    SPURS_WL_PM_WORD(5), SPURS_WL_PM_WORD(6), SPURS_WL_PM_WORD(7), SPURS_WL_PM_WORD(8), SPURS_WL_PM_WORD(9),
    SPURS_WL_PM_WORD(10), SPURS_WL_PM_WORD(11), SPURS_WL_PM_WORD(12), SPURS_WL_PM_WORD(13),
    SPURS_WL_PM_WORD(14), SPURS_WL_PM_WORD(15), SPURS_WL_PM_WORD(16), SPURS_WL_PM_WORD(17),
    SPURS_WL_PM_WORD(18),
};
#undef WL_STUB
#undef SPURS_WL_PM_WORD
static_assert(std::size(kSampleSpursWlWords) == 85 + 8 * kSampleSpursWlImportCount + std::size(kSampleSpursWlPmWords));
static_assert(kSampleSpursWlPart == kSampleSpursWlTextWindow && kSampleSpursWlPart + 4 * 85 <= kSampleSpursWlStubs &&
              kSampleSpursWlStubs + 0x20 * kSampleSpursWlImportCount <= kSampleSpursWlTextEnd);
static_assert(kSampleSpursWlResults == kSampleSpursWlDataWindow && kSampleSpursWlResults + 0x10 <= kSampleSpursWlPm &&
              kSampleSpursWlPm + kSampleSpursWlPmSize <= kSampleSpursWlFmt.address &&
              sample_text_end(kSampleSpursWlFmt) < kSampleSpursWlSlots &&
              kSampleSpursWlSlots + 4 * kSampleSpursWlImportCount <= kSampleSpursWlDataEnd);
static_assert(kSampleSpursWlCounter % 128 == 0 && kSampleSpursWlCounter >= kSampleSpursWlScratch &&
              kSampleSpursWlCounter + 128 <= kSampleSpursWlScratchEnd && kSampleSpursWlWid >= kSampleSpursWlScratch);
static_assert(kSampleSpursWlTextWindow >= kSampleNetScenesTextBase && kSampleSpursWlTextEnd <= 0x50800 &&
              kSampleSpursWlDataWindow >= kSampleNetScenesDataBase && kSampleSpursWlDataEnd <= 0x58400);

// The network scene (0x50800.., the network scenes' list's first place): network control,
// the resolver, sockets on loopback and NP, as a title going online sees them. cellNetCtl's
// state and information codes 1, 3, 4 and 5, the netmask and router texts, and the dots of
// the own address (code 16), never the address itself; NAT information;
// the net start dialog loaded, pumped and unloaded (its events reach the system scene's slot
// callbacks); cellNet's resolver for "localhost"; a UDP datagram to its own loopback socket
// and a TCP connect and accept exchanging a line (offline the title port's answers, since
// the host sockets serve only online); sceNpInit, the status, the NP ID, the manager callback
// (queued only when NP is online) and an EULA check, both answered at the next pump. Nothing
// printed depends on the machine: no address of its interfaces, no port. Code, callbacks and
// stubs in the text window 0x50800..0x52000, slots, descriptors and texts in the data window
// 0x58400..0x59000, results and buffers in the scratch 0x02900000..0x02940000.
inline constexpr uint32_t kSampleNetworkScene = 0x00050800;
inline constexpr uint32_t kSampleNetworkNpCallback = 0x00051800;
inline constexpr uint32_t kSampleNetworkEulaCallback = 0x00051880;
inline constexpr uint32_t kSampleNetworkStubs = 0x00051C00;
inline constexpr uint32_t kSampleNetworkImportCount = 31;
inline constexpr uint32_t kSampleNetworkTextEnd = 0x00052000;
inline constexpr uint32_t kSampleNetworkData = 0x00058400;                // the descriptor slots
inline constexpr uint32_t kSampleNetworkNpOpd = 0x000584A0;               // (code, TOC)
inline constexpr uint32_t kSampleNetworkEulaOpd = 0x000584A8;
inline constexpr uint32_t kSampleNetworkLoopback = 0x000584B0;            // sockaddr_in 127.0.0.1, port 0
inline constexpr uint32_t kSampleNetworkStrings = 0x000584D0;
inline constexpr uint32_t kSampleNetworkTextBase = 0x00058500;
inline constexpr uint32_t kSampleNetworkDataEnd = 0x00059000;
inline constexpr uint32_t kSampleNetworkScratch = 0x02900000;
inline constexpr uint32_t kSampleNetworkScratchEnd = 0x02940000;
inline constexpr sample_text kSampleNetworkCommId = {kSampleNetworkStrings, "NPWR00000_00"};
inline constexpr sample_text kSampleNetworkLocalhost = {sample_text_end(kSampleNetworkCommId) + 1, "localhost"};
inline constexpr sample_text kSampleNetworkPing = {sample_text_end(kSampleNetworkLocalhost) + 1, "ping"};
inline constexpr sample_text kSampleNetworkLine = {sample_text_end(kSampleNetworkPing) + 1, "one line"};
inline constexpr sample_text kSampleNetworkFmtState = {kSampleNetworkTextBase,
    "[sample] network: netctl Init 0x%08X, GetState 0x%08X (state %d)\n"};
inline constexpr sample_text kSampleNetworkFmtInfo = {sample_text_end(kSampleNetworkFmtState) + 1,
    "[sample] network: wired %d, MTU %d, link %d, link type %d\n"};
inline constexpr sample_text kSampleNetworkFmtAddrs = {sample_text_end(kSampleNetworkFmtInfo) + 1,
    "[sample] network: netmask %s, router %s; the own address is dotted text with %d dots\n"};
inline constexpr sample_text kSampleNetworkFmtNat = {sample_text_end(kSampleNetworkFmtAddrs) + 1,
    "[sample] network: NAT info 0x%08X: size %d, UPnP %d, STUN %d, NAT type %d\n"};
inline constexpr sample_text kSampleNetworkFmtLoad = {sample_text_end(kSampleNetworkFmtNat) + 1,
    "[sample] network: net start dialog LoadAsync 0x%08X; its events at the next pump:\n"};
inline constexpr sample_text kSampleNetworkFmtUnload = {sample_text_end(kSampleNetworkFmtLoad) + 1,
    "[sample] network: net start dialog UnloadAsync 0x%08X, result 0x%08X; its event at the next pump:\n"};
inline constexpr sample_text kSampleNetworkFmtResolver = {sample_text_end(kSampleNetworkFmtUnload) + 1,
    "[sample] network: cellNet Initialize 0x%08X, resolver %d (0x%08X), localhost 0x%08X\n"};
inline constexpr sample_text kSampleNetworkFmtIp = {sample_text_end(kSampleNetworkFmtResolver) + 1,
    "[sample] network: localhost is %d.%d.%d.%d; poll 0x%08X\n"};
inline constexpr sample_text kSampleNetworkFmtPoll = {sample_text_end(kSampleNetworkFmtIp) + 1,
    "[sample] network: resolver status %d, destroyed 0x%08X\n"};
inline constexpr sample_text kSampleNetworkFmtUdp = {sample_text_end(kSampleNetworkFmtPoll) + 1,
    "[sample] network: udp socket %d, bind 0x%08X, sendto %d, poll %d, recvfrom %d\n"};
inline constexpr sample_text kSampleNetworkFmtTcp = {sample_text_end(kSampleNetworkFmtUdp) + 1,
    "[sample] network: tcp listen %d, connect %d, accept %d, send %d, poll %d\n"};
inline constexpr sample_text kSampleNetworkFmtRecv = {sample_text_end(kSampleNetworkFmtTcp) + 1,
    "[sample] network: tcp recv %d; received '%s' over udp and '%s' over tcp\n"};
inline constexpr sample_text kSampleNetworkFmtNp = {sample_text_end(kSampleNetworkFmtRecv) + 1,
    "[sample] network: sceNpInit 0x%08X, status %d, NP ID '%s'; callback 0x%08X, EULA check 0x%08X; at the next pump:\n"};
inline constexpr sample_text kSampleNetworkFmtNpCb = {sample_text_end(kSampleNetworkFmtNp) + 1,
    "[sample] network: NP manager callback event %d, error 0x%08X, argument 0x%X\n"};
inline constexpr sample_text kSampleNetworkFmtEulaCb = {sample_text_end(kSampleNetworkFmtNpCb) + 1,
    "[sample] network: EULA callback status %d, error 0x%08X, accepted %d, argument 0x%X\n"};
inline constexpr sample_text kSampleNetworkFmtEnd = {sample_text_end(kSampleNetworkFmtEulaCb) + 1,
    "[sample] network: sceNpTerm 0x%08X, cellNetCtlTerm 0x%08X, cellNetFinalize 0x%08X\n"};
inline constexpr sample_text kSampleNetworkTexts[] = {kSampleNetworkCommId, kSampleNetworkLocalhost, kSampleNetworkPing, kSampleNetworkLine, kSampleNetworkFmtState, kSampleNetworkFmtInfo, kSampleNetworkFmtAddrs, kSampleNetworkFmtNat, kSampleNetworkFmtLoad, kSampleNetworkFmtUnload, kSampleNetworkFmtResolver, kSampleNetworkFmtIp, kSampleNetworkFmtPoll, kSampleNetworkFmtUdp, kSampleNetworkFmtTcp, kSampleNetworkFmtRecv, kSampleNetworkFmtNp, kSampleNetworkFmtNpCb, kSampleNetworkFmtEulaCb, kSampleNetworkFmtEnd};
// The translation (generated/sample_network.cpp) names the texts by these addresses.
static_assert(kSampleNetworkCommId.address == 0x000584D0 &&
              kSampleNetworkLocalhost.address == 0x000584DD &&
              kSampleNetworkPing.address == 0x000584E7 &&
              kSampleNetworkLine.address == 0x000584EC &&
              kSampleNetworkFmtState.address == 0x00058500 &&
              kSampleNetworkFmtInfo.address == 0x00058542 &&
              kSampleNetworkFmtAddrs.address == 0x0005857D &&
              kSampleNetworkFmtNat.address == 0x000585D3 &&
              kSampleNetworkFmtLoad.address == 0x0005861E &&
              kSampleNetworkFmtUnload.address == 0x00058671 &&
              kSampleNetworkFmtResolver.address == 0x000586D4 &&
              kSampleNetworkFmtIp.address == 0x00058729 &&
              kSampleNetworkFmtPoll.address == 0x00058762 &&
              kSampleNetworkFmtUdp.address == 0x0005879A &&
              kSampleNetworkFmtTcp.address == 0x000587E9 &&
              kSampleNetworkFmtRecv.address == 0x00058833 &&
              kSampleNetworkFmtNp.address == 0x0005887C &&
              kSampleNetworkFmtNpCb.address == 0x000588EE &&
              kSampleNetworkFmtEulaCb.address == 0x0005893B &&
              kSampleNetworkFmtEnd.address == 0x00058990);
static_assert(sample_text_end(kSampleNetworkFmtEnd) < kSampleNetworkDataEnd);
inline constexpr uint32_t kSampleNetworkNpOpdWords[] = {kSampleNetworkNpCallback, kSampleToc};
inline constexpr uint32_t kSampleNetworkEulaOpdWords[] = {kSampleNetworkEulaCallback, kSampleToc};
inline constexpr uint32_t kSampleNetworkLoopbackWords[] = {0x10020000, 0x7F000001, 0, 0};
inline constexpr sample_word_block kSampleNetworkDataBlocks[] = {
    {kSampleNetworkNpOpd, kSampleNetworkNpOpdWords, 2},
    {kSampleNetworkEulaOpd, kSampleNetworkEulaOpdWords, 2},
    {kSampleNetworkLoopback, kSampleNetworkLoopbackWords, 4},
};
// An import stub at `at` whose descriptor slot is `slot` in the network scenes' data
// segment, reached from 0x60000 with a negative displacement.
#define NETWORK_STUB(at, slot)                                                                              \
    {at + 0x00, 0x39800000},                         /* li r12,0 */                                        \
    {at + 0x04, 0x658C0006},                         /* oris r12,r12,6 */                                  \
    {at + 0x08, 0x818C0000u | (((slot) - 0x60000) & 0xFFFF)}, /* lwz r12,slot-0x60000(r12) */                \
    {at + 0x0C, 0xF8410028},                         /* std r2,40(r1) */                                   \
    {at + 0x10, 0x800C0000},                         /* lwz r0,0(r12) */                                   \
    {at + 0x14, 0x804C0004},                         /* lwz r2,4(r12) */                                   \
    {at + 0x18, 0x7C0903A6},                         /* mtctr r0 */                                        \
    {at + 0x1C, 0x4E800420}                          /* bctr */
inline constexpr sample_word kSampleNetworkWords[] = {
    // the scene: r31 = its data, r30 = its scratch
    {0x50800, ppc_mflr(0)},
    {0x50804, ppc_std(0, 0x10, 1)},
    {0x50808, ppc_stdu(1, -0x80, 1)},
    {0x5080C, ppc_std(31, 0x78, 1)},
    {0x50810, ppc_std(30, 0x70, 1)},
    {0x50814, ppc_lis(31, 0x5)},
    {0x50818, ppc_ori(31, 31, 0x8400)},
    {0x5081C, ppc_lis(30, 0x290)},
    // network control: init, state, information codes 1, 3, 4 and 5
    {0x50820, ppc_bl(0x50820, 0x51C00)}, // cellNetCtlInit
    {0x50824, ppc_stw(3, 0x0, 30)},
    {0x50828, ppc_addi(3, 30, 0x8)},
    {0x5082C, ppc_bl(0x5082C, 0x51C20)}, // cellNetCtlGetState
    {0x50830, ppc_stw(3, 0x4, 30)},
    {0x50834, ppc_li(3, 0x1)},
    {0x50838, ppc_addi(4, 30, 0x100)},
    {0x5083C, ppc_bl(0x5083C, 0x51C40)}, // cellNetCtlGetInfo
    {0x50840, ppc_lwz(9, 0x100, 30)},
    {0x50844, ppc_stw(9, 0xC, 30)},
    {0x50848, ppc_li(3, 0x3)},
    {0x5084C, ppc_addi(4, 30, 0x100)},
    {0x50850, ppc_bl(0x50850, 0x51C40)}, // cellNetCtlGetInfo
    {0x50854, ppc_lwz(9, 0x100, 30)},
    {0x50858, ppc_stw(9, 0x10, 30)},
    {0x5085C, ppc_li(3, 0x4)},
    {0x50860, ppc_addi(4, 30, 0x100)},
    {0x50864, ppc_bl(0x50864, 0x51C40)}, // cellNetCtlGetInfo
    {0x50868, ppc_lwz(9, 0x100, 30)},
    {0x5086C, ppc_stw(9, 0x14, 30)},
    {0x50870, ppc_li(3, 0x5)},
    {0x50874, ppc_addi(4, 30, 0x100)},
    {0x50878, ppc_bl(0x50878, 0x51C40)}, // cellNetCtlGetInfo
    {0x5087C, ppc_lwz(9, 0x100, 30)},
    {0x50880, ppc_stw(9, 0x18, 30)},
    {0x50884, ppc_addi(3, 31, 0x100)},
    {0x50888, ppc_lwz(4, 0x0, 30)},
    {0x5088C, ppc_lwz(5, 0x4, 30)},
    {0x50890, ppc_lwz(6, 0x8, 30)},
    {0x50894, ppc_bl(0x50894, 0x11000)}, // print_line
    {0x50898, ppc_addi(3, 31, 0x142)},
    {0x5089C, ppc_lwz(4, 0xC, 30)},
    {0x508A0, ppc_lwz(5, 0x10, 30)},
    {0x508A4, ppc_lwz(6, 0x14, 30)},
    {0x508A8, ppc_lwz(7, 0x18, 30)},
    {0x508AC, ppc_bl(0x508AC, 0x11000)}, // print_line
    // the netmask and router texts (17, 18); the own address (16) resolved as dotted text
    {0x508B0, ppc_li(3, 0x11)},
    {0x508B4, ppc_addi(4, 30, 0x200)},
    {0x508B8, ppc_bl(0x508B8, 0x51C40)}, // cellNetCtlGetInfo
    {0x508BC, ppc_li(3, 0x12)},
    {0x508C0, ppc_addi(4, 30, 0x300)},
    {0x508C4, ppc_bl(0x508C4, 0x51C40)}, // cellNetCtlGetInfo
    {0x508C8, ppc_li(3, 0x10)},
    {0x508CC, ppc_addi(4, 30, 0x400)},
    {0x508D0, ppc_bl(0x508D0, 0x51C40)}, // cellNetCtlGetInfo
    // its dots counted, so that nothing of the machine's address is printed
    {0x508D4, ppc_addi(5, 30, 0x400)},
    {0x508D8, ppc_li(6, 0x0)},
    {0x508DC, ppc_lbz(7, 0x0, 5)},
    {0x508E0, ppc_cmpwi(7, 0x0)},
    {0x508E4, ppc_beq(0x508E4, 0x508FC)},
    {0x508E8, ppc_cmpwi(7, 0x2E)},
    {0x508EC, ppc_bne(0x508EC, 0x508F4)},
    {0x508F0, ppc_addi(6, 6, 0x1)},
    {0x508F4, ppc_addi(5, 5, 0x1)},
    {0x508F8, ppc_b(0x508F8, 0x508DC)},
    {0x508FC, ppc_stw(6, 0x1C, 30)},
    {0x50900, ppc_addi(3, 31, 0x17D)},
    {0x50904, ppc_addi(4, 30, 0x200)},
    {0x50908, ppc_addi(5, 30, 0x300)},
    {0x5090C, ppc_lwz(6, 0x1C, 30)},
    {0x50910, ppc_bl(0x50910, 0x11000)}, // print_line
    // NAT information
    {0x50914, ppc_addi(3, 30, 0x500)},
    {0x50918, ppc_bl(0x50918, 0x51C60)}, // cellNetCtlGetNatInfo
    {0x5091C, ppc_stw(3, 0x20, 30)},
    {0x50920, ppc_addi(3, 31, 0x1D3)},
    {0x50924, ppc_lwz(4, 0x20, 30)},
    {0x50928, ppc_lwz(5, 0x500, 30)},
    {0x5092C, ppc_lwz(6, 0x504, 30)},
    {0x50930, ppc_lwz(7, 0x508, 30)},
    {0x50934, ppc_lwz(8, 0x50C, 30)},
    {0x50938, ppc_bl(0x50938, 0x11000)}, // print_line
    // the net start dialog: loaded and finished at the next pump, then unloaded
    {0x5093C, ppc_addi(3, 31, 0xC0)},
    {0x50940, ppc_bl(0x50940, 0x51C80)}, // cellNetCtlNetStartDialogLoadAsync
    {0x50944, ppc_stw(3, 0x24, 30)},
    {0x50948, ppc_addi(3, 31, 0x21E)},
    {0x5094C, ppc_lwz(4, 0x24, 30)},
    {0x50950, ppc_bl(0x50950, 0x11000)}, // print_line
    {0x50954, ppc_bl(0x50954, 0x13480)}, // cellSysutilCheckCallback
    {0x50958, ppc_addi(3, 30, 0x520)},
    {0x5095C, ppc_bl(0x5095C, 0x51CA0)}, // cellNetCtlNetStartDialogUnloadAsync
    {0x50960, ppc_stw(3, 0x28, 30)},
    {0x50964, ppc_addi(3, 31, 0x271)},
    {0x50968, ppc_lwz(4, 0x28, 30)},
    {0x5096C, ppc_lwz(5, 0x524, 30)},
    {0x50970, ppc_bl(0x50970, 0x11000)}, // print_line
    {0x50974, ppc_bl(0x50974, 0x13480)}, // cellSysutilCheckCallback
    // cellNet: a resolver for localhost, polled and destroyed
    {0x50978, ppc_li(3, 0x0)},
    {0x5097C, ppc_bl(0x5097C, 0x51CE0)}, // cellNetInitialize
    {0x50980, ppc_stw(3, 0x2C, 30)},
    {0x50984, ppc_addi(3, 30, 0x30)},
    {0x50988, ppc_bl(0x50988, 0x51D00)}, // cellNetResolverCreate
    {0x5098C, ppc_stw(3, 0x34, 30)},
    {0x50990, ppc_lwz(3, 0x30, 30)},
    {0x50994, ppc_addi(4, 31, 0xDD)},
    {0x50998, ppc_addi(5, 30, 0x48)},
    {0x5099C, ppc_bl(0x5099C, 0x51D20)}, // cellNetResolverStartAsynDNS
    {0x509A0, ppc_stw(3, 0x38, 30)},
    {0x509A4, ppc_addi(3, 31, 0x2D4)},
    {0x509A8, ppc_lwz(4, 0x2C, 30)},
    {0x509AC, ppc_lwz(5, 0x30, 30)},
    {0x509B0, ppc_lwz(6, 0x34, 30)},
    {0x509B4, ppc_lwz(7, 0x38, 30)},
    {0x509B8, ppc_bl(0x509B8, 0x11000)}, // print_line
    {0x509BC, ppc_lwz(3, 0x30, 30)},
    {0x509C0, ppc_addi(4, 30, 0x40)},
    {0x509C4, ppc_bl(0x509C4, 0x51D40)}, // cellNetResolverPollDNS
    {0x509C8, ppc_stw(3, 0x3C, 30)},
    {0x509CC, ppc_lwz(3, 0x30, 30)},
    {0x509D0, ppc_bl(0x509D0, 0x51D60)}, // cellNetResolverDestroy
    {0x509D4, ppc_stw(3, 0x44, 30)},
    {0x509D8, ppc_addi(3, 31, 0x329)},
    {0x509DC, ppc_lbz(4, 0x48, 30)},
    {0x509E0, ppc_lbz(5, 0x49, 30)},
    {0x509E4, ppc_lbz(6, 0x4A, 30)},
    {0x509E8, ppc_lbz(7, 0x4B, 30)},
    {0x509EC, ppc_lwz(8, 0x3C, 30)},
    {0x509F0, ppc_bl(0x509F0, 0x11000)}, // print_line
    {0x509F4, ppc_addi(3, 31, 0x362)},
    {0x509F8, ppc_lwz(4, 0x40, 30)},
    {0x509FC, ppc_lwz(5, 0x44, 30)},
    {0x50A00, ppc_bl(0x50A00, 0x11000)}, // print_line
    // a UDP datagram to its own loopback socket
    {0x50A04, ppc_li(3, 0x2)},
    {0x50A08, ppc_li(4, 0x2)},
    {0x50A0C, ppc_li(5, 0x0)},
    {0x50A10, ppc_bl(0x50A10, 0x51DA0)}, // socket
    {0x50A14, ppc_stw(3, 0x50, 30)},
    {0x50A18, ppc_lwz(3, 0x50, 30)},
    {0x50A1C, ppc_addi(4, 31, 0xB0)},
    {0x50A20, ppc_li(5, 0x10)},
    {0x50A24, ppc_bl(0x50A24, 0x51DC0)}, // bind
    {0x50A28, ppc_stw(3, 0x54, 30)},
    {0x50A2C, ppc_li(9, 0x10)},
    {0x50A30, ppc_stw(9, 0x64, 30)},
    {0x50A34, ppc_lwz(3, 0x50, 30)},
    {0x50A38, ppc_addi(4, 30, 0x540)},
    {0x50A3C, ppc_addi(5, 30, 0x64)},
    {0x50A40, ppc_bl(0x50A40, 0x51DE0)}, // getsockname
    {0x50A44, ppc_lwz(3, 0x50, 30)},
    {0x50A48, ppc_addi(4, 31, 0xE7)},
    {0x50A4C, ppc_li(5, 0x5)},
    {0x50A50, ppc_li(6, 0x0)},
    {0x50A54, ppc_addi(7, 30, 0x540)},
    {0x50A58, ppc_li(8, 0x10)},
    {0x50A5C, ppc_bl(0x50A5C, 0x51E00)}, // sendto
    {0x50A60, ppc_stw(3, 0x58, 30)},
    {0x50A64, ppc_lwz(9, 0x50, 30)},
    {0x50A68, ppc_stw(9, 0x580, 30)},
    {0x50A6C, ppc_lis(9, 0x1)},
    {0x50A70, ppc_stw(9, 0x584, 30)},
    {0x50A74, ppc_addi(3, 30, 0x580)},
    {0x50A78, ppc_li(4, 0x1)},
    {0x50A7C, ppc_li(5, 0x7D0)},
    {0x50A80, ppc_bl(0x50A80, 0x51E20)}, // socketpoll
    {0x50A84, ppc_stw(3, 0x5C, 30)},
    {0x50A88, ppc_lwz(3, 0x50, 30)},
    {0x50A8C, ppc_addi(4, 30, 0x600)},
    {0x50A90, ppc_li(5, 0x40)},
    {0x50A94, ppc_li(6, 0x80)},
    {0x50A98, ppc_li(7, 0x0)},
    {0x50A9C, ppc_li(8, 0x0)},
    {0x50AA0, ppc_bl(0x50AA0, 0x51E40)}, // recvfrom
    {0x50AA4, ppc_stw(3, 0x60, 30)},
    {0x50AA8, ppc_lwz(3, 0x50, 30)},
    {0x50AAC, ppc_bl(0x50AAC, 0x51F00)}, // socketclose
    {0x50AB0, ppc_addi(3, 31, 0x39A)},
    {0x50AB4, ppc_lwz(4, 0x50, 30)},
    {0x50AB8, ppc_lwz(5, 0x54, 30)},
    {0x50ABC, ppc_lwz(6, 0x58, 30)},
    {0x50AC0, ppc_lwz(7, 0x5C, 30)},
    {0x50AC4, ppc_lwz(8, 0x60, 30)},
    {0x50AC8, ppc_bl(0x50AC8, 0x11000)}, // print_line
    // a TCP connection on loopback: connect, accept and one line
    {0x50ACC, ppc_li(3, 0x2)},
    {0x50AD0, ppc_li(4, 0x1)},
    {0x50AD4, ppc_li(5, 0x0)},
    {0x50AD8, ppc_bl(0x50AD8, 0x51DA0)}, // socket
    {0x50ADC, ppc_stw(3, 0x70, 30)},
    {0x50AE0, ppc_lwz(3, 0x70, 30)},
    {0x50AE4, ppc_addi(4, 31, 0xB0)},
    {0x50AE8, ppc_li(5, 0x10)},
    {0x50AEC, ppc_bl(0x50AEC, 0x51DC0)}, // bind
    {0x50AF0, ppc_lwz(3, 0x70, 30)},
    {0x50AF4, ppc_li(4, 0x1)},
    {0x50AF8, ppc_bl(0x50AF8, 0x51E60)}, // listen
    {0x50AFC, ppc_stw(3, 0x78, 30)},
    {0x50B00, ppc_li(9, 0x10)},
    {0x50B04, ppc_stw(9, 0x64, 30)},
    {0x50B08, ppc_lwz(3, 0x70, 30)},
    {0x50B0C, ppc_addi(4, 30, 0x560)},
    {0x50B10, ppc_addi(5, 30, 0x64)},
    {0x50B14, ppc_bl(0x50B14, 0x51DE0)}, // getsockname
    {0x50B18, ppc_li(3, 0x2)},
    {0x50B1C, ppc_li(4, 0x1)},
    {0x50B20, ppc_li(5, 0x0)},
    {0x50B24, ppc_bl(0x50B24, 0x51DA0)}, // socket
    {0x50B28, ppc_stw(3, 0x74, 30)},
    {0x50B2C, ppc_lwz(3, 0x74, 30)},
    {0x50B30, ppc_addi(4, 30, 0x560)},
    {0x50B34, ppc_li(5, 0x10)},
    {0x50B38, ppc_bl(0x50B38, 0x51E80)}, // connect
    {0x50B3C, ppc_stw(3, 0x7C, 30)},
    {0x50B40, ppc_lwz(3, 0x70, 30)},
    {0x50B44, ppc_li(4, 0x0)},
    {0x50B48, ppc_li(5, 0x0)},
    {0x50B4C, ppc_bl(0x50B4C, 0x51EA0)}, // accept
    {0x50B50, ppc_stw(3, 0x80, 30)},
    {0x50B54, ppc_lwz(3, 0x74, 30)},
    {0x50B58, ppc_addi(4, 31, 0xEC)},
    {0x50B5C, ppc_li(5, 0x8)},
    {0x50B60, ppc_li(6, 0x0)},
    {0x50B64, ppc_bl(0x50B64, 0x51EC0)}, // send
    {0x50B68, ppc_stw(3, 0x84, 30)},
    {0x50B6C, ppc_lwz(9, 0x80, 30)},
    {0x50B70, ppc_stw(9, 0x580, 30)},
    {0x50B74, ppc_lis(9, 0x1)},
    {0x50B78, ppc_stw(9, 0x584, 30)},
    {0x50B7C, ppc_addi(3, 30, 0x580)},
    {0x50B80, ppc_li(4, 0x1)},
    {0x50B84, ppc_li(5, 0x7D0)},
    {0x50B88, ppc_bl(0x50B88, 0x51E20)}, // socketpoll
    {0x50B8C, ppc_stw(3, 0x88, 30)},
    {0x50B90, ppc_lwz(3, 0x80, 30)},
    {0x50B94, ppc_addi(4, 30, 0x680)},
    {0x50B98, ppc_li(5, 0x40)},
    {0x50B9C, ppc_li(6, 0x80)},
    {0x50BA0, ppc_bl(0x50BA0, 0x51EE0)}, // recv
    {0x50BA4, ppc_stw(3, 0x8C, 30)},
    {0x50BA8, ppc_lwz(3, 0x80, 30)},
    {0x50BAC, ppc_bl(0x50BAC, 0x51F00)}, // socketclose
    {0x50BB0, ppc_lwz(3, 0x74, 30)},
    {0x50BB4, ppc_bl(0x50BB4, 0x51F00)}, // socketclose
    {0x50BB8, ppc_lwz(3, 0x70, 30)},
    {0x50BBC, ppc_bl(0x50BBC, 0x51F00)}, // socketclose
    {0x50BC0, ppc_addi(3, 31, 0x3E9)},
    {0x50BC4, ppc_lwz(4, 0x78, 30)},
    {0x50BC8, ppc_lwz(5, 0x7C, 30)},
    {0x50BCC, ppc_lwz(6, 0x80, 30)},
    {0x50BD0, ppc_lwz(7, 0x84, 30)},
    {0x50BD4, ppc_lwz(8, 0x88, 30)},
    {0x50BD8, ppc_bl(0x50BD8, 0x11000)}, // print_line
    {0x50BDC, ppc_addi(3, 31, 0x433)},
    {0x50BE0, ppc_lwz(4, 0x8C, 30)},
    {0x50BE4, ppc_addi(5, 30, 0x600)},
    {0x50BE8, ppc_addi(6, 30, 0x680)},
    {0x50BEC, ppc_bl(0x50BEC, 0x11000)}, // print_line
    // NP: init, status, NP ID, the manager callback and an EULA check, answered at the next pump
    {0x50BF0, ppc_lis(3, 0x1)},
    {0x50BF4, ppc_addi(4, 30, 0x1000)},
    {0x50BF8, ppc_bl(0x50BF8, 0x51F20)}, // sceNpInit
    {0x50BFC, ppc_stw(3, 0x94, 30)},
    {0x50C00, ppc_addi(3, 30, 0x98)},
    {0x50C04, ppc_bl(0x50C04, 0x51F40)}, // sceNpManagerGetStatus
    {0x50C08, ppc_addi(3, 30, 0x700)},
    {0x50C0C, ppc_bl(0x50C0C, 0x51F60)}, // sceNpManagerGetNpId
    {0x50C10, ppc_addi(3, 31, 0xA0)},
    {0x50C14, ppc_li(4, 0x57)},
    {0x50C18, ppc_bl(0x50C18, 0x51F80)}, // sceNpManagerRegisterCallback
    {0x50C1C, ppc_stw(3, 0x9C, 30)},
    {0x50C20, ppc_addi(3, 31, 0xD0)},
    {0x50C24, ppc_li(4, 0x0)},
    {0x50C28, ppc_li(5, 0x0)},
    {0x50C2C, ppc_addi(6, 31, 0xA8)},
    {0x50C30, ppc_li(7, 0x58)},
    {0x50C34, ppc_bl(0x50C34, 0x51FA0)}, // sceNpEulaCheckEulaStatus
    {0x50C38, ppc_stw(3, 0xA0, 30)},
    {0x50C3C, ppc_addi(3, 31, 0x47C)},
    {0x50C40, ppc_lwz(4, 0x94, 30)},
    {0x50C44, ppc_lwz(5, 0x98, 30)},
    {0x50C48, ppc_addi(6, 30, 0x700)},
    {0x50C4C, ppc_lwz(7, 0x9C, 30)},
    {0x50C50, ppc_lwz(8, 0xA0, 30)},
    {0x50C54, ppc_bl(0x50C54, 0x11000)}, // print_line
    {0x50C58, ppc_bl(0x50C58, 0x13480)}, // cellSysutilCheckCallback
    {0x50C5C, ppc_bl(0x50C5C, 0x51FC0)}, // sceNpTerm
    {0x50C60, ppc_stw(3, 0xA4, 30)},
    {0x50C64, ppc_bl(0x50C64, 0x51CC0)}, // cellNetCtlTerm
    {0x50C68, ppc_stw(3, 0xA8, 30)},
    {0x50C6C, ppc_bl(0x50C6C, 0x51D80)}, // cellNetFinalize
    {0x50C70, ppc_stw(3, 0xAC, 30)},
    {0x50C74, ppc_addi(3, 31, 0x590)},
    {0x50C78, ppc_lwz(4, 0xA4, 30)},
    {0x50C7C, ppc_lwz(5, 0xA8, 30)},
    {0x50C80, ppc_lwz(6, 0xAC, 30)},
    {0x50C84, ppc_bl(0x50C84, 0x11000)}, // print_line
    {0x50C88, ppc_ld(31, 0x78, 1)},
    {0x50C8C, ppc_ld(30, 0x70, 1)},
    {0x50C90, ppc_addi(1, 1, 0x80)},
    {0x50C94, ppc_ld(0, 0x10, 1)},
    {0x50C98, ppc_mtlr(0)},
    {0x50C9C, ppc_blr()},
    // the NP manager callback (r3 = event, r4 = error, r5 = argument): one line
    {0x51800, ppc_mflr(0)},
    {0x51804, ppc_std(0, 0x10, 1)},
    {0x51808, ppc_stdu(1, -0x80, 1)},
    {0x5180C, ppc_mr(6, 5)},
    {0x51810, ppc_mr(5, 4)},
    {0x51814, ppc_mr(4, 3)},
    {0x51818, ppc_lis(3, 0x5)},
    {0x5181C, ppc_ori(3, 3, 0x88EE)},
    {0x51820, ppc_bl(0x51820, 0x11000)}, // print_line
    {0x51824, ppc_addi(1, 1, 0x80)},
    {0x51828, ppc_ld(0, 0x10, 1)},
    {0x5182C, ppc_mtlr(0)},
    {0x51830, ppc_blr()},
    // the EULA callback (r3 = status, r4 = error, r5 = accepted, r6 = argument): one line
    {0x51880, ppc_mflr(0)},
    {0x51884, ppc_std(0, 0x10, 1)},
    {0x51888, ppc_stdu(1, -0x80, 1)},
    {0x5188C, ppc_mr(7, 6)},
    {0x51890, ppc_mr(6, 5)},
    {0x51894, ppc_mr(5, 4)},
    {0x51898, ppc_mr(4, 3)},
    {0x5189C, ppc_lis(3, 0x5)},
    {0x518A0, ppc_ori(3, 3, 0x893B)},
    {0x518A4, ppc_bl(0x518A4, 0x11000)}, // print_line
    {0x518A8, ppc_addi(1, 1, 0x80)},
    {0x518AC, ppc_ld(0, 0x10, 1)},
    {0x518B0, ppc_mtlr(0)},
    {0x518B4, ppc_blr()},
    // the scene's import stubs
    NETWORK_STUB(0x51C00, 0x58400), // cellNetCtlInit
    NETWORK_STUB(0x51C20, 0x58404), // cellNetCtlGetState
    NETWORK_STUB(0x51C40, 0x58408), // cellNetCtlGetInfo
    NETWORK_STUB(0x51C60, 0x5840C), // cellNetCtlGetNatInfo
    NETWORK_STUB(0x51C80, 0x58410), // cellNetCtlNetStartDialogLoadAsync
    NETWORK_STUB(0x51CA0, 0x58414), // cellNetCtlNetStartDialogUnloadAsync
    NETWORK_STUB(0x51CC0, 0x58418), // cellNetCtlTerm
    NETWORK_STUB(0x51CE0, 0x5841C), // cellNetInitialize
    NETWORK_STUB(0x51D00, 0x58420), // cellNetResolverCreate
    NETWORK_STUB(0x51D20, 0x58424), // cellNetResolverStartAsynDNS
    NETWORK_STUB(0x51D40, 0x58428), // cellNetResolverPollDNS
    NETWORK_STUB(0x51D60, 0x5842C), // cellNetResolverDestroy
    NETWORK_STUB(0x51D80, 0x58430), // cellNetFinalize
    NETWORK_STUB(0x51DA0, 0x58434), // socket
    NETWORK_STUB(0x51DC0, 0x58438), // bind
    NETWORK_STUB(0x51DE0, 0x5843C), // getsockname
    NETWORK_STUB(0x51E00, 0x58440), // sendto
    NETWORK_STUB(0x51E20, 0x58444), // socketpoll
    NETWORK_STUB(0x51E40, 0x58448), // recvfrom
    NETWORK_STUB(0x51E60, 0x5844C), // listen
    NETWORK_STUB(0x51E80, 0x58450), // connect
    NETWORK_STUB(0x51EA0, 0x58454), // accept
    NETWORK_STUB(0x51EC0, 0x58458), // send
    NETWORK_STUB(0x51EE0, 0x5845C), // recv
    NETWORK_STUB(0x51F00, 0x58460), // socketclose
    NETWORK_STUB(0x51F20, 0x58464), // sceNpInit
    NETWORK_STUB(0x51F40, 0x58468), // sceNpManagerGetStatus
    NETWORK_STUB(0x51F60, 0x5846C), // sceNpManagerGetNpId
    NETWORK_STUB(0x51F80, 0x58470), // sceNpManagerRegisterCallback
    NETWORK_STUB(0x51FA0, 0x58474), // sceNpEulaCheckEulaStatus
    NETWORK_STUB(0x51FC0, 0x58478), // sceNpTerm
};
#undef NETWORK_STUB
static_assert(std::size(kSampleNetworkWords) == 323 + 8 * kSampleNetworkImportCount);
static_assert(kSampleNetworkScene + 4 * 296 <= kSampleNetworkNpCallback &&
              kSampleNetworkStubs + 0x20 * kSampleNetworkImportCount <= kSampleNetworkTextEnd);
static_assert(kSampleNetworkData + 4 * kSampleNetworkImportCount <= kSampleNetworkNpOpd);
static_assert(kSampleNetworkScene >= 0x50800 && kSampleNetworkTextEnd <= 0x52000 && kSampleNetworkData >= 0x58400 &&
              kSampleNetworkDataEnd <= 0x59000);
static_assert(kSampleNetworkScratch >= 0x02900000 && kSampleNetworkScratch + 0x1000 <= kSampleNetworkScratchEnd);


// The trophies, title user storage and score scenes (0x52000.., from the
// network scenes' list), which run offline as well. Trophies: the library, a
// context for the sample's own communication ID and a handle; registration,
// whose status callback prints 3 at once and 8 at the next pump; trophies 3
// and 7 unlocked (into <save root>/trophies/NPWR37012.json) and 3 again
// refused; the unlock-state words and the progress; a communication ID that
// would climb out of the trophy folder refused; the end. Title user storage: a
// variable set, added to and read through the older calls, a data block in
// slot 9 read back into a smaller buffer and deleted, and the title-context
// calls' codes (no transaction offline). Score: NP and its score library, a
// title context and a transaction; a record, the board's information and a
// range of ranks, which offline give no answer or no connection (online: the
// provisional rank, no board information and the records read). Every line
// is printed after the calls it reports returned. Code, the callback and the
// stubs in the text window 0x52000..0x53800, slots, records and texts in the
// data window 0x59000..0x59C00, results and outputs in the scratch
// 0x02940000..0x02980000.
inline constexpr uint32_t kSampleNpTextWindow = 0x00052000, kSampleNpTextEnd = 0x00053800;
inline constexpr uint32_t kSampleNpDataWindow = 0x00059000, kSampleNpDataEnd = 0x00059C00;
inline constexpr uint32_t kSampleNpScratch = 0x02940000, kSampleNpScratchEnd = 0x02980000;
inline constexpr uint32_t kSampleNpTrophyScene = 0x00052000;
inline constexpr uint32_t kSampleNpTrophyStatusCallback = 0x00052400;
inline constexpr uint32_t kSampleNpTusScene = 0x00052600;
inline constexpr uint32_t kSampleNpScoreScene = 0x00052C00;
inline constexpr uint32_t kSampleNpStubs = 0x00053000;
inline constexpr uint32_t kSampleNpImportCount = 34;
inline constexpr uint32_t kSampleNpSlots = 0x00059000;               // the descriptor slots
inline constexpr uint32_t kSampleNpTrophyStatusOpd = 0x00059120;     // (code, TOC)
inline constexpr uint32_t kSampleNpTusSlotList = 0x00059160;         // one slot ID: 9
inline constexpr uint32_t kSampleNpTextBase = 0x00059200;
// The trophy file the scene leaves, under the save root.
inline constexpr const char* kSampleNpTrophyFile = "trophies/NPWR37012.json";
// The scratch: the trophies' results at +0, the title user storage's at
// +0x100, the score's at +0x400.
inline constexpr uint32_t kSampleNpTrophyResults = 0x02940000;
inline constexpr uint32_t kSampleNpTusResults = 0x02940100;
inline constexpr uint32_t kSampleNpScoreResults = 0x02940400;
inline constexpr uint32_t kSampleNpScorePool = 0x02950000;           // NP's pool, 64 KiB
inline constexpr uint32_t kSampleNpScoreRanks = 0x02960000;          // 10 rank records
inline constexpr uint32_t kSampleNpScoreComments = 0x02961000;       // 10 comments
inline constexpr sample_text kSampleNpTrophyCommId = {0x00059100, "NPWR37012"};
inline constexpr sample_text kSampleNpTrophyClimbingId = {0x00059110, "../../x"};
inline constexpr sample_text kSampleNpTusBlock = {0x00059140, "sample title user storage block"};
inline constexpr sample_text kSampleNpTusCommId = {0x00059170, "NPWR37012"};
inline constexpr sample_text kSampleNpTusPassphrase = {0x00059180, "the sample's passphrase"};
inline constexpr sample_text kSampleNpTusSelf = {0x000591A0, "SamplePlayer"};
inline constexpr sample_text kSampleNpScoreCommId = {0x000591D0, "NPWR37012"};
inline constexpr sample_text kSampleNpScoreComment = {0x000591E0, "a sample run"};
inline constexpr sample_text kSampleNpFmtTrophyHead = {0x00059200,
    "[sample] trophies: init 0x%08X, context %d for NPWR37012 (0x%08X), handle %d (0x%08X); "
    "registering:\n"};
inline constexpr sample_text kSampleNpFmtTrophyStatus = {0x00059265,
    "[sample] trophies: status callback: context %d, status %d, argument 0x%X\n"};
inline constexpr sample_text kSampleNpFmtTrophyRegistered = {0x000592AF, "[sample] trophies: RegisterContext 0x%08X; at the next pump:\n"};
inline constexpr sample_text kSampleNpFmtTrophyUnlocks = {0x000592ED,
    "[sample] trophies: unlocked 3 (0x%08X) and 7 (0x%08X), platinum 0x%08X; 3 again 0x%08X\n"};
inline constexpr sample_text kSampleNpFmtTrophyState = {0x00059345,
    "[sample] trophies: unlock state 0x%08X (0x%08X) of %u trophies, progress %u percent (0x%08X)\n"};
inline constexpr sample_text kSampleNpFmtTrophyEnd = {0x000593A3,
    "[sample] trophies: a communication ID climbing out of the folder 0x%08X; handle destroyed "
    "0x%08X, context 0x%08X, term 0x%08X\n"};
inline constexpr sample_text kSampleNpFmtTusVariable = {0x00059422,
    "[sample] tus: init 0x%08X, context %d; slot 5 set to 10 and 7 added (0x%08X): value %d after %d "
    "changes\n"};
inline constexpr sample_text kSampleNpFmtTusGet = {0x0005948B, "[sample] tus: GetVariable 0x%08X gives owner '%s'; slot 6 0x%08X\n"};
inline constexpr sample_text kSampleNpFmtTusData = {0x000594CD,
    "[sample] tus: SetData of 32 bytes 0x%08X; GetData into 16 bytes 0x%08X: %u reported, '%s' read "
    "back\n"};
inline constexpr sample_text kSampleNpFmtTusTitle = {0x00059532,
    "[sample] tus: title context 0x%X, without a passphrase 0x%08X; transaction 0x%08X; destroyed "
    "0x%08X, again 0x%08X\n"};
inline constexpr sample_text kSampleNpFmtTusEnd = {0x000595A5,
    "[sample] tus: DeleteMultiSlotData 0x%08X, then GetData 0x%08X; DestroyCtx 0x%08X, term 0x%08X\n"};
inline constexpr sample_text kSampleNpFmtScoreHead = {0x00059604,
    "[sample] score: NP init 0x%08X, score init 0x%08X, title context %d, transaction %d\n"};
inline constexpr sample_text kSampleNpFmtScoreRequests = {0x00059659,
    "[sample] score: RecordScore 0x%08X (rank %u), GetBoardInfo 0x%08X, GetRankingByRange 0x%08X of "
    "%u records\n"};
inline constexpr sample_text kSampleNpFmtScoreEnd = {0x000596C4,
    "[sample] score: transaction destroyed 0x%08X, title context 0x%08X; score term 0x%08X, NP term "
    "0x%08X\n"};
inline constexpr sample_text kSampleNpTexts[] = {kSampleNpTrophyCommId, kSampleNpTrophyClimbingId, kSampleNpTusBlock, kSampleNpTusCommId, kSampleNpTusPassphrase, kSampleNpTusSelf, kSampleNpScoreCommId, kSampleNpScoreComment, kSampleNpFmtTrophyHead, kSampleNpFmtTrophyStatus, kSampleNpFmtTrophyRegistered, kSampleNpFmtTrophyUnlocks, kSampleNpFmtTrophyState, kSampleNpFmtTrophyEnd, kSampleNpFmtTusVariable, kSampleNpFmtTusGet, kSampleNpFmtTusData, kSampleNpFmtTusTitle, kSampleNpFmtTusEnd, kSampleNpFmtScoreHead, kSampleNpFmtScoreRequests, kSampleNpFmtScoreEnd};
// The translation (generated/sample_trophies.cpp) names the formats by these addresses.
static_assert(kSampleNpFmtTrophyHead.address == 0x00059200 &&
              kSampleNpFmtTrophyStatus.address == 0x00059265 &&
              kSampleNpFmtTrophyRegistered.address == 0x000592AF &&
              kSampleNpFmtTrophyUnlocks.address == 0x000592ED &&
              kSampleNpFmtTrophyState.address == 0x00059345 &&
              kSampleNpFmtTrophyEnd.address == 0x000593A3 &&
              kSampleNpFmtTusVariable.address == 0x00059422 &&
              kSampleNpFmtTusGet.address == 0x0005948B &&
              kSampleNpFmtTusData.address == 0x000594CD &&
              kSampleNpFmtTusTitle.address == 0x00059532 &&
              kSampleNpFmtTusEnd.address == 0x000595A5 &&
              kSampleNpFmtScoreHead.address == 0x00059604 &&
              kSampleNpFmtScoreRequests.address == 0x00059659 &&
              kSampleNpFmtScoreEnd.address == 0x000596C4);
static_assert(sample_text_end(kSampleNpFmtScoreEnd) < kSampleNpDataEnd);
inline constexpr uint32_t kSampleNpTrophyStatusOpdWords[] = {kSampleNpTrophyStatusCallback, kSampleToc};
inline constexpr uint32_t kSampleNpTusSlotListWords[] = {9};
inline constexpr sample_word_block kSampleNpDataBlocks[] = {
    {kSampleNpTrophyStatusOpd, kSampleNpTrophyStatusOpdWords, 2},
    {kSampleNpTusSlotList, kSampleNpTusSlotListWords, 1},
};
// An import stub at `at` whose descriptor slot is `slot` in the network
// scenes' data segment, reached from 0x60000 with a negative displacement.
#define NP_STUB(at, slot)                                                                                   \
    {at + 0x00, 0x39800000},                         /* li r12,0 */                                        \
    {at + 0x04, 0x658C0006},                         /* oris r12,r12,6 */                                  \
    {at + 0x08, 0x818C0000u | (((slot) - 0x60000) & 0xFFFF)}, /* lwz r12,slot-0x60000(r12) */                \
    {at + 0x0C, 0xF8410028},                         /* std r2,40(r1) */                                   \
    {at + 0x10, 0x800C0000},                         /* lwz r0,0(r12) */                                   \
    {at + 0x14, 0x804C0004},                         /* lwz r2,4(r12) */                                   \
    {at + 0x18, 0x7C0903A6},                         /* mtctr r0 */                                        \
    {at + 0x1C, 0x4E800420}                          /* bctr */
inline constexpr sample_word kSampleNpWords[] = {
    // the trophies scene: r31 = its data, r30 = its scratch
    {0x52000, ppc_mflr(0)},
    {0x52004, ppc_std(0, 16, 1)},
    {0x52008, ppc_stdu(1, -128, 1)},
    {0x5200C, ppc_std(31, 120, 1)},
    {0x52010, ppc_std(30, 112, 1)},
    {0x52014, ppc_lis(31, 0x5)},
    {0x52018, ppc_ori(31, 31, 0x9000)},
    {0x5201C, ppc_lis(30, 0x294)},
    // the library, a context for the sample's communication ID and a handle
    {0x52020, ppc_bl(0x52020, 0x53000)},        // sceNpTrophyInit
    {0x52024, ppc_stw(3, 0x0, 30)},
    {0x52028, ppc_addi(3, 30, 0x40)},
    {0x5202C, ppc_addi(4, 31, 0x100)},
    {0x52030, ppc_li(5, 0)},
    {0x52034, ppc_li(6, 0)},
    {0x52038, ppc_bl(0x52038, 0x53020)},        // sceNpTrophyCreateContext
    {0x5203C, ppc_stw(3, 0x4, 30)},
    {0x52040, ppc_addi(3, 30, 0x44)},
    {0x52044, ppc_bl(0x52044, 0x53040)},        // sceNpTrophyCreateHandle
    {0x52048, ppc_stw(3, 0x8, 30)},
    {0x5204C, ppc_lis(3, 0x5)},
    {0x52050, ppc_ori(3, 3, 0x9200)},
    {0x52054, ppc_lwz(4, 0x0, 30)},
    {0x52058, ppc_lwz(5, 0x40, 30)},
    {0x5205C, ppc_lwz(6, 0x4, 30)},
    {0x52060, ppc_lwz(7, 0x44, 30)},
    {0x52064, ppc_lwz(8, 0x8, 30)},
    {0x52068, ppc_bl(0x52068, 0x11000)},        // print_line
    // registration: the status callback hears 3 at once and 8 at the next pump
    {0x5206C, ppc_lwz(3, 0x40, 30)},
    {0x52070, ppc_lwz(4, 0x44, 30)},
    {0x52074, ppc_addi(5, 31, 0x120)},
    {0x52078, ppc_li(6, 0x59)},
    {0x5207C, ppc_li(7, 0)},
    {0x52080, ppc_bl(0x52080, 0x53060)},        // sceNpTrophyRegisterContext
    {0x52084, ppc_stw(3, 0xC, 30)},
    {0x52088, ppc_lis(3, 0x5)},
    {0x5208C, ppc_ori(3, 3, 0x92AF)},
    {0x52090, ppc_lwz(4, 0xC, 30)},
    {0x52094, ppc_bl(0x52094, 0x11000)},        // print_line
    {0x52098, ppc_bl(0x52098, 0x13480)},        // cellSysutilCheckCallback
    // two unlocks, then the first again
    {0x5209C, ppc_lwz(3, 0x40, 30)},
    {0x520A0, ppc_lwz(4, 0x44, 30)},
    {0x520A4, ppc_li(5, 3)},
    {0x520A8, ppc_addi(6, 30, 0x48)},
    {0x520AC, ppc_bl(0x520AC, 0x53080)},        // sceNpTrophyUnlockTrophy
    {0x520B0, ppc_stw(3, 0x10, 30)},
    {0x520B4, ppc_lwz(3, 0x40, 30)},
    {0x520B8, ppc_lwz(4, 0x44, 30)},
    {0x520BC, ppc_li(5, 7)},
    {0x520C0, ppc_li(6, 0)},
    {0x520C4, ppc_bl(0x520C4, 0x53080)},        // sceNpTrophyUnlockTrophy
    {0x520C8, ppc_stw(3, 0x14, 30)},
    {0x520CC, ppc_lwz(3, 0x40, 30)},
    {0x520D0, ppc_lwz(4, 0x44, 30)},
    {0x520D4, ppc_li(5, 3)},
    {0x520D8, ppc_li(6, 0)},
    {0x520DC, ppc_bl(0x520DC, 0x53080)},        // sceNpTrophyUnlockTrophy
    {0x520E0, ppc_stw(3, 0x18, 30)},
    {0x520E4, ppc_lis(3, 0x5)},
    {0x520E8, ppc_ori(3, 3, 0x92ED)},
    {0x520EC, ppc_lwz(4, 0x10, 30)},
    {0x520F0, ppc_lwz(5, 0x14, 30)},
    {0x520F4, ppc_lwz(6, 0x48, 30)},
    {0x520F8, ppc_lwz(7, 0x18, 30)},
    {0x520FC, ppc_bl(0x520FC, 0x11000)},        // print_line
    // the unlock state and the progress
    {0x52100, ppc_lwz(3, 0x40, 30)},
    {0x52104, ppc_lwz(4, 0x44, 30)},
    {0x52108, ppc_addi(5, 30, 0x50)},
    {0x5210C, ppc_addi(6, 30, 0x60)},
    {0x52110, ppc_bl(0x52110, 0x530A0)},        // sceNpTrophyGetTrophyUnlockState
    {0x52114, ppc_stw(3, 0x1C, 30)},
    {0x52118, ppc_lwz(3, 0x40, 30)},
    {0x5211C, ppc_lwz(4, 0x44, 30)},
    {0x52120, ppc_addi(5, 30, 0x64)},
    {0x52124, ppc_bl(0x52124, 0x530C0)},        // sceNpTrophyGetGameProgress
    {0x52128, ppc_stw(3, 0x20, 30)},
    {0x5212C, ppc_lis(3, 0x5)},
    {0x52130, ppc_ori(3, 3, 0x9345)},
    {0x52134, ppc_lwz(4, 0x50, 30)},
    {0x52138, ppc_lwz(5, 0x1C, 30)},
    {0x5213C, ppc_lwz(6, 0x60, 30)},
    {0x52140, ppc_lwz(7, 0x64, 30)},
    {0x52144, ppc_lwz(8, 0x20, 30)},
    {0x52148, ppc_bl(0x52148, 0x11000)},        // print_line
    // a communication ID that would climb out of the trophy folder; the end
    {0x5214C, ppc_addi(3, 30, 0x68)},
    {0x52150, ppc_addi(4, 31, 0x110)},
    {0x52154, ppc_li(5, 0)},
    {0x52158, ppc_li(6, 0)},
    {0x5215C, ppc_bl(0x5215C, 0x53020)},        // sceNpTrophyCreateContext
    {0x52160, ppc_stw(3, 0x24, 30)},
    {0x52164, ppc_lwz(3, 0x44, 30)},
    {0x52168, ppc_bl(0x52168, 0x530E0)},        // sceNpTrophyDestroyHandle
    {0x5216C, ppc_stw(3, 0x28, 30)},
    {0x52170, ppc_lwz(3, 0x40, 30)},
    {0x52174, ppc_bl(0x52174, 0x53100)},        // sceNpTrophyDestroyContext
    {0x52178, ppc_stw(3, 0x2C, 30)},
    {0x5217C, ppc_bl(0x5217C, 0x53120)},        // sceNpTrophyTerm
    {0x52180, ppc_stw(3, 0x30, 30)},
    {0x52184, ppc_lis(3, 0x5)},
    {0x52188, ppc_ori(3, 3, 0x93A3)},
    {0x5218C, ppc_lwz(4, 0x24, 30)},
    {0x52190, ppc_lwz(5, 0x28, 30)},
    {0x52194, ppc_lwz(6, 0x2C, 30)},
    {0x52198, ppc_lwz(7, 0x30, 30)},
    {0x5219C, ppc_bl(0x5219C, 0x11000)},        // print_line
    {0x521A0, ppc_ld(31, 120, 1)},
    {0x521A4, ppc_ld(30, 112, 1)},
    {0x521A8, ppc_addi(1, 1, 128)},
    {0x521AC, ppc_ld(0, 16, 1)},
    {0x521B0, ppc_mtlr(0)},
    {0x521B4, ppc_blr()},
    // the trophies' status callback (r3 = context, r4 = status, r7 = argument): one line, answers 0
    {0x52400, ppc_mflr(0)},
    {0x52404, ppc_std(0, 16, 1)},
    {0x52408, ppc_stdu(1, -128, 1)},
    {0x5240C, ppc_mr(6, 7)},
    {0x52410, ppc_mr(5, 4)},
    {0x52414, ppc_mr(4, 3)},
    {0x52418, ppc_lis(3, 0x5)},
    {0x5241C, ppc_ori(3, 3, 0x9265)},
    {0x52420, ppc_bl(0x52420, 0x11000)},        // print_line
    {0x52424, ppc_li(3, 0)},
    {0x52428, ppc_addi(1, 1, 128)},
    {0x5242C, ppc_ld(0, 16, 1)},
    {0x52430, ppc_mtlr(0)},
    {0x52434, ppc_blr()},
    // the title user storage scene: r31 = its data, r30 = its scratch
    {0x52600, ppc_mflr(0)},
    {0x52604, ppc_std(0, 16, 1)},
    {0x52608, ppc_stdu(1, -128, 1)},
    {0x5260C, ppc_std(31, 120, 1)},
    {0x52610, ppc_std(30, 112, 1)},
    {0x52614, ppc_lis(31, 0x5)},
    {0x52618, ppc_ori(31, 31, 0x9000)},
    {0x5261C, ppc_lis(30, 0x294)},
    {0x52620, ppc_addi(30, 30, 0x100)},
    // the older calls: a variable set, added to and read, a slot never set
    {0x52624, ppc_bl(0x52624, 0x53140)},        // sceNpTusInit
    {0x52628, ppc_stw(3, 0x0, 30)},
    {0x5262C, ppc_addi(3, 30, 0x40)},
    {0x52630, ppc_bl(0x52630, 0x53160)},        // sceNpTusCreateCtx
    {0x52634, ppc_stw(3, 0x4, 30)},
    {0x52638, ppc_lwz(3, 0x40, 30)},
    {0x5263C, ppc_li(4, 5)},
    {0x52640, ppc_li(5, 0xA)},
    {0x52644, ppc_bl(0x52644, 0x53180)},        // sceNpTusSetVariable
    {0x52648, ppc_stw(3, 0x8, 30)},
    {0x5264C, ppc_lwz(3, 0x40, 30)},
    {0x52650, ppc_li(4, 5)},
    {0x52654, ppc_li(5, 7)},
    {0x52658, ppc_addi(6, 30, 0x50)},
    {0x5265C, ppc_bl(0x5265C, 0x531A0)},        // sceNpTusAddAndGetVariable
    {0x52660, ppc_stw(3, 0xC, 30)},
    {0x52664, ppc_lwz(3, 0x40, 30)},
    {0x52668, ppc_li(4, 0)},
    {0x5266C, ppc_li(5, 5)},
    {0x52670, ppc_addi(6, 30, 0x80)},
    {0x52674, ppc_bl(0x52674, 0x531C0)},        // sceNpTusGetVariable
    {0x52678, ppc_stw(3, 0x10, 30)},
    {0x5267C, ppc_lwz(3, 0x40, 30)},
    {0x52680, ppc_li(4, 0)},
    {0x52684, ppc_li(5, 6)},
    {0x52688, ppc_addi(6, 30, 0x80)},
    {0x5268C, ppc_bl(0x5268C, 0x531C0)},        // sceNpTusGetVariable
    {0x52690, ppc_stw(3, 0x14, 30)},
    // a data block in slot 9, read back into a smaller buffer, deleted
    {0x52694, ppc_lwz(3, 0x40, 30)},
    {0x52698, ppc_li(4, 9)},
    {0x5269C, ppc_addi(5, 31, 0x140)},
    {0x526A0, ppc_li(6, 0x20)},
    {0x526A4, ppc_li(7, 0)},
    {0x526A8, ppc_bl(0x526A8, 0x531E0)},        // sceNpTusSetData
    {0x526AC, ppc_stw(3, 0x18, 30)},
    {0x526B0, ppc_li(9, 0)},
    {0x526B4, ppc_stw(9, 0xD0, 30)},
    {0x526B8, ppc_lwz(3, 0x40, 30)},
    {0x526BC, ppc_li(4, 0)},
    {0x526C0, ppc_li(5, 9)},
    {0x526C4, ppc_addi(6, 30, 0xC0)},
    {0x526C8, ppc_li(7, 0x10)},
    {0x526CC, ppc_addi(8, 30, 0xB0)},
    {0x526D0, ppc_li(9, 0)},
    {0x526D4, ppc_bl(0x526D4, 0x53200)},        // sceNpTusGetData
    {0x526D8, ppc_stw(3, 0x1C, 30)},
    {0x526DC, ppc_lwz(3, 0x40, 30)},
    {0x526E0, ppc_addi(4, 31, 0x160)},
    {0x526E4, ppc_li(5, 1)},
    {0x526E8, ppc_bl(0x526E8, 0x53220)},        // sceNpTusDeleteMultiSlotData
    {0x526EC, ppc_stw(3, 0x20, 30)},
    {0x526F0, ppc_lwz(3, 0x40, 30)},
    {0x526F4, ppc_li(4, 0)},
    {0x526F8, ppc_li(5, 9)},
    {0x526FC, ppc_li(6, 0)},
    {0x52700, ppc_li(7, 0)},
    {0x52704, ppc_li(8, 0)},
    {0x52708, ppc_li(9, 0)},
    {0x5270C, ppc_bl(0x5270C, 0x53200)},        // sceNpTusGetData
    {0x52710, ppc_stw(3, 0x24, 30)},
    // the title-context calls
    {0x52714, ppc_addi(3, 31, 0x170)},
    {0x52718, ppc_addi(4, 31, 0x180)},
    {0x5271C, ppc_addi(5, 31, 0x1A0)},
    {0x52720, ppc_bl(0x52720, 0x53260)},        // sceNpTusCreateTitleCtx
    {0x52724, ppc_stw(3, 0x28, 30)},
    {0x52728, ppc_addi(3, 31, 0x170)},
    {0x5272C, ppc_li(4, 0)},
    {0x52730, ppc_addi(5, 31, 0x1A0)},
    {0x52734, ppc_bl(0x52734, 0x53260)},        // sceNpTusCreateTitleCtx
    {0x52738, ppc_stw(3, 0x2C, 30)},
    {0x5273C, ppc_lwz(3, 0x28, 30)},
    {0x52740, ppc_bl(0x52740, 0x53280)},        // sceNpTusCreateTransactionCtx
    {0x52744, ppc_stw(3, 0x30, 30)},
    {0x52748, ppc_lwz(3, 0x28, 30)},
    {0x5274C, ppc_bl(0x5274C, 0x532A0)},        // sceNpTusDestroyTitleCtx
    {0x52750, ppc_stw(3, 0x34, 30)},
    {0x52754, ppc_lwz(3, 0x28, 30)},
    {0x52758, ppc_bl(0x52758, 0x532A0)},        // sceNpTusDestroyTitleCtx
    {0x5275C, ppc_stw(3, 0x38, 30)},
    {0x52760, ppc_lwz(3, 0x40, 30)},
    {0x52764, ppc_bl(0x52764, 0x53240)},        // sceNpTusDestroyCtx
    {0x52768, ppc_stw(3, 0x3C, 30)},
    {0x5276C, ppc_bl(0x5276C, 0x532C0)},        // sceNpTusTerm
    {0x52770, ppc_stw(3, 0x44, 30)},
    // the report
    {0x52774, ppc_lis(3, 0x5)},
    {0x52778, ppc_ori(3, 3, 0x9422)},
    {0x5277C, ppc_lwz(4, 0x0, 30)},
    {0x52780, ppc_lwz(5, 0x40, 30)},
    {0x52784, ppc_lwz(6, 0xC, 30)},
    {0x52788, ppc_lwz(7, 0x84, 30)},
    {0x5278C, ppc_lwz(8, 0x8C, 30)},
    {0x52790, ppc_bl(0x52790, 0x11000)},        // print_line
    {0x52794, ppc_lis(3, 0x5)},
    {0x52798, ppc_ori(3, 3, 0x948B)},
    {0x5279C, ppc_lwz(4, 0x10, 30)},
    {0x527A0, ppc_addi(5, 30, 0x90)},
    {0x527A4, ppc_lwz(6, 0x14, 30)},
    {0x527A8, ppc_bl(0x527A8, 0x11000)},        // print_line
    {0x527AC, ppc_lis(3, 0x5)},
    {0x527B0, ppc_ori(3, 3, 0x94CD)},
    {0x527B4, ppc_lwz(4, 0x18, 30)},
    {0x527B8, ppc_lwz(5, 0x1C, 30)},
    {0x527BC, ppc_lwz(6, 0xB0, 30)},
    {0x527C0, ppc_addi(7, 30, 0xC0)},
    {0x527C4, ppc_bl(0x527C4, 0x11000)},        // print_line
    {0x527C8, ppc_lis(3, 0x5)},
    {0x527CC, ppc_ori(3, 3, 0x9532)},
    {0x527D0, ppc_lwz(4, 0x28, 30)},
    {0x527D4, ppc_lwz(5, 0x2C, 30)},
    {0x527D8, ppc_lwz(6, 0x30, 30)},
    {0x527DC, ppc_lwz(7, 0x34, 30)},
    {0x527E0, ppc_lwz(8, 0x38, 30)},
    {0x527E4, ppc_bl(0x527E4, 0x11000)},        // print_line
    {0x527E8, ppc_lis(3, 0x5)},
    {0x527EC, ppc_ori(3, 3, 0x95A5)},
    {0x527F0, ppc_lwz(4, 0x20, 30)},
    {0x527F4, ppc_lwz(5, 0x24, 30)},
    {0x527F8, ppc_lwz(6, 0x3C, 30)},
    {0x527FC, ppc_lwz(7, 0x44, 30)},
    {0x52800, ppc_bl(0x52800, 0x11000)},        // print_line
    {0x52804, ppc_ld(31, 120, 1)},
    {0x52808, ppc_ld(30, 112, 1)},
    {0x5280C, ppc_addi(1, 1, 128)},
    {0x52810, ppc_ld(0, 16, 1)},
    {0x52814, ppc_mtlr(0)},
    {0x52818, ppc_blr()},
    // the score scene: r31 = its data, r30 = its scratch; the ranking's later arguments in the
    // caller's parameter area (r1 + 112..)
    {0x52C00, ppc_mflr(0)},
    {0x52C04, ppc_std(0, 16, 1)},
    {0x52C08, ppc_stdu(1, -256, 1)},
    {0x52C0C, ppc_std(31, 248, 1)},
    {0x52C10, ppc_std(30, 240, 1)},
    {0x52C14, ppc_lis(31, 0x5)},
    {0x52C18, ppc_ori(31, 31, 0x9000)},
    {0x52C1C, ppc_lis(30, 0x294)},
    {0x52C20, ppc_addi(30, 30, 0x400)},
    // NP and its score library, a title context and a transaction
    {0x52C24, ppc_lis(3, 0x1)},
    {0x52C28, ppc_lis(4, 0x295)},
    {0x52C2C, ppc_bl(0x52C2C, 0x532E0)},        // sceNpInit
    {0x52C30, ppc_stw(3, 0x0, 30)},
    {0x52C34, ppc_bl(0x52C34, 0x53300)},        // sceNpScoreInit
    {0x52C38, ppc_stw(3, 0x4, 30)},
    {0x52C3C, ppc_addi(3, 31, 0x1D0)},
    {0x52C40, ppc_li(4, 0)},
    {0x52C44, ppc_li(5, 0)},
    {0x52C48, ppc_bl(0x52C48, 0x53320)},        // sceNpScoreCreateTitleCtx
    {0x52C4C, ppc_stw(3, 0x8, 30)},
    {0x52C50, ppc_lwz(3, 0x8, 30)},
    {0x52C54, ppc_bl(0x52C54, 0x53340)},        // sceNpScoreCreateTransactionCtx
    {0x52C58, ppc_stw(3, 0xC, 30)},
    // offline: a record, the board's information and a range of ranks
    {0x52C5C, ppc_lwz(3, 0xC, 30)},
    {0x52C60, ppc_li(4, 1)},
    {0x52C64, ppc_li(5, 0x3039)},
    {0x52C68, ppc_addi(6, 31, 0x1E0)},
    {0x52C6C, ppc_li(7, 0)},
    {0x52C70, ppc_addi(8, 30, 0x40)},
    {0x52C74, ppc_bl(0x52C74, 0x53360)},        // sceNpScoreRecordScore
    {0x52C78, ppc_stw(3, 0x10, 30)},
    {0x52C7C, ppc_lwz(3, 0xC, 30)},
    {0x52C80, ppc_li(4, 1)},
    {0x52C84, ppc_addi(5, 30, 0x50)},
    {0x52C88, ppc_li(6, 0)},
    {0x52C8C, ppc_bl(0x52C8C, 0x53380)},        // sceNpScoreGetBoardInfo
    {0x52C90, ppc_stw(3, 0x14, 30)},
    {0x52C94, ppc_li(9, 0)},
    {0x52C98, ppc_std(9, 112, 1)},
    {0x52C9C, ppc_li(9, 0xA)},
    {0x52CA0, ppc_std(9, 120, 1)},
    {0x52CA4, ppc_addi(9, 30, 0x60)},
    {0x52CA8, ppc_std(9, 128, 1)},
    {0x52CAC, ppc_addi(9, 30, 0x68)},
    {0x52CB0, ppc_std(9, 136, 1)},
    {0x52CB4, ppc_li(9, 0)},
    {0x52CB8, ppc_std(9, 144, 1)},
    {0x52CBC, ppc_lwz(3, 0xC, 30)},
    {0x52CC0, ppc_li(4, 1)},
    {0x52CC4, ppc_li(5, 1)},
    {0x52CC8, ppc_lis(6, 0x296)},
    {0x52CCC, ppc_li(7, 0x500)},
    {0x52CD0, ppc_lis(8, 0x296)},
    {0x52CD4, ppc_ori(8, 8, 0x1000)},
    {0x52CD8, ppc_li(9, 0x280)},
    {0x52CDC, ppc_li(10, 0)},
    {0x52CE0, ppc_bl(0x52CE0, 0x533A0)},        // sceNpScoreGetRankingByRange
    {0x52CE4, ppc_stw(3, 0x18, 30)},
    // the end
    {0x52CE8, ppc_lwz(3, 0xC, 30)},
    {0x52CEC, ppc_bl(0x52CEC, 0x533C0)},        // sceNpScoreDestroyTransactionCtx
    {0x52CF0, ppc_stw(3, 0x1C, 30)},
    {0x52CF4, ppc_lwz(3, 0x8, 30)},
    {0x52CF8, ppc_bl(0x52CF8, 0x533E0)},        // sceNpScoreDestroyTitleCtx
    {0x52CFC, ppc_stw(3, 0x20, 30)},
    {0x52D00, ppc_bl(0x52D00, 0x53400)},        // sceNpScoreTerm
    {0x52D04, ppc_stw(3, 0x24, 30)},
    {0x52D08, ppc_bl(0x52D08, 0x53420)},        // sceNpTerm
    {0x52D0C, ppc_stw(3, 0x28, 30)},
    {0x52D10, ppc_lis(3, 0x5)},
    {0x52D14, ppc_ori(3, 3, 0x9604)},
    {0x52D18, ppc_lwz(4, 0x0, 30)},
    {0x52D1C, ppc_lwz(5, 0x4, 30)},
    {0x52D20, ppc_lwz(6, 0x8, 30)},
    {0x52D24, ppc_lwz(7, 0xC, 30)},
    {0x52D28, ppc_bl(0x52D28, 0x11000)},        // print_line
    {0x52D2C, ppc_lis(3, 0x5)},
    {0x52D30, ppc_ori(3, 3, 0x9659)},
    {0x52D34, ppc_lwz(4, 0x10, 30)},
    {0x52D38, ppc_lwz(5, 0x40, 30)},
    {0x52D3C, ppc_lwz(6, 0x14, 30)},
    {0x52D40, ppc_lwz(7, 0x18, 30)},
    {0x52D44, ppc_lwz(8, 0x68, 30)},
    {0x52D48, ppc_bl(0x52D48, 0x11000)},        // print_line
    {0x52D4C, ppc_lis(3, 0x5)},
    {0x52D50, ppc_ori(3, 3, 0x96C4)},
    {0x52D54, ppc_lwz(4, 0x1C, 30)},
    {0x52D58, ppc_lwz(5, 0x20, 30)},
    {0x52D5C, ppc_lwz(6, 0x24, 30)},
    {0x52D60, ppc_lwz(7, 0x28, 30)},
    {0x52D64, ppc_bl(0x52D64, 0x11000)},        // print_line
    {0x52D68, ppc_ld(31, 248, 1)},
    {0x52D6C, ppc_ld(30, 240, 1)},
    {0x52D70, ppc_addi(1, 1, 256)},
    {0x52D74, ppc_ld(0, 16, 1)},
    {0x52D78, ppc_mtlr(0)},
    {0x52D7C, ppc_blr()},
    // the scenes' import stubs
    NP_STUB(0x53000, 0x59000),          // sceNpTrophyInit
    NP_STUB(0x53020, 0x59004),          // sceNpTrophyCreateContext
    NP_STUB(0x53040, 0x59008),          // sceNpTrophyCreateHandle
    NP_STUB(0x53060, 0x5900C),          // sceNpTrophyRegisterContext
    NP_STUB(0x53080, 0x59010),          // sceNpTrophyUnlockTrophy
    NP_STUB(0x530A0, 0x59014),          // sceNpTrophyGetTrophyUnlockState
    NP_STUB(0x530C0, 0x59018),          // sceNpTrophyGetGameProgress
    NP_STUB(0x530E0, 0x5901C),          // sceNpTrophyDestroyHandle
    NP_STUB(0x53100, 0x59020),          // sceNpTrophyDestroyContext
    NP_STUB(0x53120, 0x59024),          // sceNpTrophyTerm
    NP_STUB(0x53140, 0x59028),          // sceNpTusInit
    NP_STUB(0x53160, 0x5902C),          // sceNpTusCreateCtx
    NP_STUB(0x53180, 0x59030),          // sceNpTusSetVariable
    NP_STUB(0x531A0, 0x59034),          // sceNpTusAddAndGetVariable
    NP_STUB(0x531C0, 0x59038),          // sceNpTusGetVariable
    NP_STUB(0x531E0, 0x5903C),          // sceNpTusSetData
    NP_STUB(0x53200, 0x59040),          // sceNpTusGetData
    NP_STUB(0x53220, 0x59044),          // sceNpTusDeleteMultiSlotData
    NP_STUB(0x53240, 0x59048),          // sceNpTusDestroyCtx
    NP_STUB(0x53260, 0x5904C),          // sceNpTusCreateTitleCtx
    NP_STUB(0x53280, 0x59050),          // sceNpTusCreateTransactionCtx
    NP_STUB(0x532A0, 0x59054),          // sceNpTusDestroyTitleCtx
    NP_STUB(0x532C0, 0x59058),          // sceNpTusTerm
    NP_STUB(0x532E0, 0x5905C),          // sceNpInit
    NP_STUB(0x53300, 0x59060),          // sceNpScoreInit
    NP_STUB(0x53320, 0x59064),          // sceNpScoreCreateTitleCtx
    NP_STUB(0x53340, 0x59068),          // sceNpScoreCreateTransactionCtx
    NP_STUB(0x53360, 0x5906C),          // sceNpScoreRecordScore
    NP_STUB(0x53380, 0x59070),          // sceNpScoreGetBoardInfo
    NP_STUB(0x533A0, 0x59074),          // sceNpScoreGetRankingByRange
    NP_STUB(0x533C0, 0x59078),          // sceNpScoreDestroyTransactionCtx
    NP_STUB(0x533E0, 0x5907C),          // sceNpScoreDestroyTitleCtx
    NP_STUB(0x53400, 0x59080),          // sceNpScoreTerm
    NP_STUB(0x53420, 0x59084),          // sceNpTerm
};
#undef NP_STUB
static_assert(std::size(kSampleNpWords) == 110 + 14 + 135 + 96 + 8 * kSampleNpImportCount);
static_assert(kSampleNpTrophyScene + 4 * 110 <= kSampleNpTrophyStatusCallback &&
              kSampleNpTrophyStatusCallback + 4 * 14 <= kSampleNpTusScene &&
              kSampleNpTusScene + 4 * 135 <= kSampleNpScoreScene && kSampleNpScoreScene + 4 * 96 <= kSampleNpStubs &&
              kSampleNpStubs + 0x20 * kSampleNpImportCount <= kSampleNpTextEnd);
static_assert(kSampleNpTextWindow == kSampleNpTrophyScene && kSampleNpTextWindow >= kSampleNetScenesTextBase &&
              kSampleNpTextEnd <= 0x53800 && kSampleNpDataWindow >= kSampleNetScenesDataBase &&
              kSampleNpDataEnd <= 0x59C00);
static_assert(kSampleNpSlots + 4 * kSampleNpImportCount <= kSampleNpTrophyCommId.address &&
              sample_text_end(kSampleNpScoreComment) < kSampleNpTextBase);
static_assert(kSampleNpScoreComments + 10 * 64 <= kSampleNpScratchEnd && kSampleNpScratch == 0x02940000);
// The SPURS scene's taskset part: three tasks of one taskset2, all from one
// task ELF in the part's data (hand-assembled SPU code at LS 0x3000, found by
// its fingerprint). Each task's 16-byte argument is {value, output address,
// role, the taskset's address}: role 0 (task 0) waits for a signal, role 2
// (task 1) waits for the title's cellSpursSendSignal, role 1 (task 2) raises
// task 0's SIGNALLED bit by a GETLLAR / PUTLLC pair on the taskset's first
// line (again while the reservation is lost) and exits. A woken task PUTs its
// value, doubled, to its output word and exits through the taskset call at LS
// 0xA70. The signalling task is created last: an exit frees its id, so no
// task may end before all three have theirs. Whichever comes first, a signal
// or its wait, the wait ends: nothing depends on the order. Role 3, the flag
// waiter of the event-flag lines (kSampleSpursEf*), takes a wait slot of the
// event flag at word 3 and PUTs the slot's result to word 1's address.
inline constexpr uint32_t kSampleSpursTsTextWindow = 0x00054800, kSampleSpursTsTextEnd = 0x00055800;
inline constexpr uint32_t kSampleSpursTsDataWindow = 0x0005A400, kSampleSpursTsDataEnd = 0x0005B000;
inline constexpr uint32_t kSampleSpursTsElf = 0x0005A400;          // the task ELF, its code at file offset 0x80
inline constexpr uint32_t kSampleSpursTsArgs = 0x0005A700;         // three 16-byte arguments
inline constexpr uint32_t kSampleSpursTsScratch = 0x029C0000, kSampleSpursTsScratchEnd = 0x02A00000;
inline constexpr uint32_t kSampleSpursTsTaskset = 0x029C0000;      // the taskset2 (10496 bytes, 128-byte aligned)
inline constexpr uint32_t kSampleSpursTsOutputs = 0x029C3000;      // one output word every 16 bytes
inline constexpr uint32_t kSampleSpursTsTasks = 3;
inline constexpr uint32_t kSampleSpursTsValues[kSampleSpursTsTasks] = {0x111, 0x222, 0x333};

namespace sample_spurs_ts_asm {
using namespace sample_spurs_wl_asm;
constexpr uint32_t brasl(uint32_t rt, uint32_t to) { return ri16(0x062, to >> 2, rt); }
constexpr uint32_t fsmbi(uint32_t rt, uint32_t i16) { return ri16(0x065, i16, rt); }
constexpr uint32_t and_(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x0C1, rb, ra, rt); }
constexpr uint32_t andc(uint32_t rt, uint32_t ra, uint32_t rb) { return rr(0x2C1, rb, ra, rt); }
} // namespace sample_spurs_ts_asm
inline constexpr uint32_t kSampleSpursTsCodeLs = 0x3000;
inline constexpr uint32_t kSampleSpursTsPutLs = 0x4000;           // the doubled value, PUT from here
inline constexpr uint32_t kSampleSpursTsLineLs = 0x4080;          // the local-store copy of the taskset's line
inline constexpr uint32_t kSampleSpursTsCode[] = {
    sample_spurs_ts_asm::rotqbyi(5, 3, 8),             // 0x3000 word 0: the role
    sample_spurs_ts_asm::brz(5, 0x3004, 0x3010),       // 0x3004 role 0 waits
    sample_spurs_ts_asm::ai(6, 5, -1),                 // 0x3008
    sample_spurs_ts_asm::br(0x300C, 0x30BC),           // 0x300C roles 1 and 3 further on
    sample_spurs_ts_asm::il(3, 2),                     // 0x3010 the taskset call: wait for a signal
    sample_spurs_ts_asm::brasl(0, 0xA70),              // 0x3014
    sample_spurs_ts_asm::ila(20, 0x2780),              // 0x3018 the argument again
    sample_spurs_ts_asm::lqd(7, 20),                   // 0x301C
    sample_spurs_ts_asm::a(8, 7, 7),                   // 0x3020 word 0 doubled
    sample_spurs_ts_asm::ila(10, kSampleSpursTsPutLs), // 0x3024
    sample_spurs_ts_asm::stqd(8, 10),                  // 0x3028
    sample_spurs_ts_asm::rotqbyi(9, 7, 4),             // 0x302C word 0: the output address
    sample_spurs_ts_asm::wrch(16, 10),                 // 0x3030 PUT 4 bytes, tag 0
    sample_spurs_ts_asm::wrch(18, 9),                  // 0x3034
    sample_spurs_ts_asm::il(11, 4),                    // 0x3038
    sample_spurs_ts_asm::wrch(19, 11),                 // 0x303C
    sample_spurs_ts_asm::il(12, 0),                    // 0x3040
    sample_spurs_ts_asm::wrch(20, 12),                 // 0x3044
    sample_spurs_ts_asm::il(13, 0x20),                 // 0x3048
    sample_spurs_ts_asm::wrch(21, 13),                 // 0x304C
    sample_spurs_ts_asm::il(14, 1),                    // 0x3050 wait for tag 0
    sample_spurs_ts_asm::wrch(22, 14),                 // 0x3054
    sample_spurs_ts_asm::il(15, 2),                    // 0x3058
    sample_spurs_ts_asm::wrch(23, 15),                 // 0x305C
    sample_spurs_ts_asm::rdch(16, 24),                 // 0x3060
    sample_spurs_ts_asm::il(3, 0),                     // 0x3064 the taskset call: exit
    sample_spurs_ts_asm::brasl(0, 0xA70),              // 0x3068
    sample_spurs_ts_asm::stop(0),                      // 0x306C never reached
    sample_spurs_ts_asm::rotqbyi(5, 3, 12),            // 0x3070 word 0: the taskset's address
    sample_spurs_ts_asm::ila(6, kSampleSpursTsLineLs), // 0x3074
    sample_spurs_ts_asm::il(7, 0xD0),                  // 0x3078 GETLLAR
    sample_spurs_ts_asm::il(8, 0xB4),                  // 0x307C PUTLLC
    sample_spurs_ts_asm::ilhu(9, 0x8000),              // 0x3080
    sample_spurs_ts_asm::shlqbyi(9, 9, 12),            // 0x3084 (0x80000000, 0, 0, 0): task 0's bit
    sample_spurs_ts_asm::wrch(16, 6),                  // 0x3088 the line reserved
    sample_spurs_ts_asm::wrch(18, 5),                  // 0x308C
    sample_spurs_ts_asm::wrch(21, 7),                  // 0x3090
    sample_spurs_ts_asm::rdch(10, 27),                 // 0x3094
    sample_spurs_ts_asm::lqd_at(11, 6, 0x40),          // 0x3098 the SIGNALLED set
    sample_spurs_ts_asm::or_(11, 11, 9),               // 0x309C
    sample_spurs_ts_asm::stqd_at(11, 6, 0x40),         // 0x30A0
    sample_spurs_ts_asm::wrch(16, 6),                  // 0x30A4 the line stored if still reserved
    sample_spurs_ts_asm::wrch(18, 5),                  // 0x30A8
    sample_spurs_ts_asm::wrch(21, 8),                  // 0x30AC
    sample_spurs_ts_asm::rdch(10, 27),                 // 0x30B0 1: the reservation was lost
    sample_spurs_ts_asm::brnz(10, 0x30B4, 0x3088),     // 0x30B4
    sample_spurs_ts_asm::br(0x30B8, 0x3064),           // 0x30B8 exit
    sample_spurs_ts_asm::brz(6, 0x30BC, 0x3070),       // 0x30BC role 1 signals
    sample_spurs_ts_asm::ai(6, 5, -3),                 // 0x30C0
    sample_spurs_ts_asm::brnz(6, 0x30C4, 0x3010),      // 0x30C4 role 2 waits
    // role 3, the flag waiter: wait slot 0 of the flag (word 3) filled under
    // the lock line, AND 0x0003 for the task's own id (LS 0x27D4)
    sample_spurs_ts_asm::rotqbyi(5, 3, 12),            // 0x30C8 word 0: the flag's address
    sample_spurs_ts_asm::ila(6, kSampleSpursTsLineLs), // 0x30CC
    sample_spurs_ts_asm::il(7, 0xD0),                  // 0x30D0 GETLLAR
    sample_spurs_ts_asm::il(8, 0xB4),                  // 0x30D4 PUTLLC
    sample_spurs_ts_asm::ilhu(9, 0x8000),              // 0x30D8
    sample_spurs_ts_asm::iohl(9, 0x8000),              // 0x30DC
    sample_spurs_ts_asm::fsmbi(13, 0x00F0),            // 0x30E0
    sample_spurs_ts_asm::and_(9, 9, 13),               // 0x30E4 (0, 0, 0x80008000, 0): slot 0 used, AND
    sample_spurs_ts_asm::il(12, 3),                    // 0x30E8
    sample_spurs_ts_asm::shli(12, 12, 16),             // 0x30EC
    sample_spurs_ts_asm::shlqbyi(12, 12, 12),          // 0x30F0 (0x00030000, 0, 0, 0): its pattern
    sample_spurs_ts_asm::ila(20, 0x27D0),              // 0x30F4
    sample_spurs_ts_asm::lqd(13, 20),                  // 0x30F8 word 1: the task's id
    sample_spurs_ts_asm::rotqbyi(13, 13, 8),           // 0x30FC
    sample_spurs_ts_asm::shli(13, 13, 24),             // 0x3100
    sample_spurs_ts_asm::shlqbyi(13, 13, 12),          // 0x3104 (id << 24, 0, 0, 0): its task
    sample_spurs_ts_asm::wrch(16, 6),                  // 0x3108 the flag's line reserved
    sample_spurs_ts_asm::wrch(18, 5),                  // 0x310C
    sample_spurs_ts_asm::wrch(21, 7),                  // 0x3110
    sample_spurs_ts_asm::rdch(10, 27),                 // 0x3114
    sample_spurs_ts_asm::lqd(11, 6),                   // 0x3118
    sample_spurs_ts_asm::or_(11, 11, 9),               // 0x311C
    sample_spurs_ts_asm::stqd(11, 6),                  // 0x3120
    sample_spurs_ts_asm::lqd_at(11, 6, 0x10),          // 0x3124
    sample_spurs_ts_asm::or_(11, 11, 12),              // 0x3128
    sample_spurs_ts_asm::stqd_at(11, 6, 0x10),         // 0x312C
    sample_spurs_ts_asm::lqd_at(11, 6, 0x50),          // 0x3130
    sample_spurs_ts_asm::or_(11, 11, 13),              // 0x3134
    sample_spurs_ts_asm::stqd_at(11, 6, 0x50),         // 0x3138
    sample_spurs_ts_asm::wrch(16, 6),                  // 0x313C the line stored if still reserved
    sample_spurs_ts_asm::wrch(18, 5),                  // 0x3140
    sample_spurs_ts_asm::wrch(21, 8),                  // 0x3144
    sample_spurs_ts_asm::rdch(10, 27),                 // 0x3148
    sample_spurs_ts_asm::brnz(10, 0x314C, 0x3108),     // 0x314C
    sample_spurs_ts_asm::il(3, 2),                     // 0x3150 the taskset call: wait for the slot's signal
    sample_spurs_ts_asm::brasl(0, 0xA70),              // 0x3154
    sample_spurs_ts_asm::ila(20, 0x2780),              // 0x3158 the argument again
    sample_spurs_ts_asm::lqd(7, 20),                   // 0x315C
    sample_spurs_ts_asm::rotqbyi(5, 7, 12),            // 0x3160 word 0: the flag's address
    sample_spurs_ts_asm::rotqbyi(9, 7, 4),             // 0x3164 word 0: the output address
    sample_spurs_ts_asm::ila(6, kSampleSpursTsLineLs), // 0x3168
    sample_spurs_ts_asm::il(14, 0xD0),                 // 0x316C GETLLAR
    sample_spurs_ts_asm::il(15, 0xB4),                 // 0x3170 PUTLLC
    sample_spurs_ts_asm::ilhu(16, 0x0100),             // 0x3174
    sample_spurs_ts_asm::shlqbyi(16, 16, 12),          // 0x3178 (0x01000000, 0, 0, 0): bit 0x0100 raised
    sample_spurs_ts_asm::fsmbi(17, 0x30F0),            // 0x317C
    sample_spurs_ts_asm::ilhu(18, 0x8000),             // 0x3180
    sample_spurs_ts_asm::iohl(18, 0x8000),             // 0x3184
    sample_spurs_ts_asm::and_(17, 17, 18),             // 0x3188 (0x00008000, 0, 0x80008000, 0): slot 0 released
    sample_spurs_ts_asm::wrch(16, 6),                  // 0x318C the flag's line reserved
    sample_spurs_ts_asm::wrch(18, 5),                  // 0x3190
    sample_spurs_ts_asm::wrch(21, 14),                 // 0x3194
    sample_spurs_ts_asm::rdch(10, 27),                 // 0x3198
    sample_spurs_ts_asm::lqd(11, 6),                   // 0x319C
    sample_spurs_ts_asm::andc(11, 11, 17),             // 0x31A0
    sample_spurs_ts_asm::or_(11, 11, 16),              // 0x31A4
    sample_spurs_ts_asm::stqd(11, 6),                  // 0x31A8
    sample_spurs_ts_asm::wrch(16, 6),                  // 0x31AC the line stored if still reserved
    sample_spurs_ts_asm::wrch(18, 5),                  // 0x31B0
    sample_spurs_ts_asm::wrch(21, 15),                 // 0x31B4
    sample_spurs_ts_asm::rdch(10, 27),                 // 0x31B8
    sample_spurs_ts_asm::brnz(10, 0x31BC, 0x318C),     // 0x31BC
    sample_spurs_ts_asm::ila(10, kSampleSpursTsLineLs + 0x30), // 0x31C0 the slot's result, as the line held it
    sample_spurs_ts_asm::br(0x31C4, 0x3030),           // 0x31C4 PUT 4 bytes from there, exit
};
inline constexpr uint32_t kSampleSpursTsCodeSize = 4 * std::size(kSampleSpursTsCode);
static_assert(kSampleSpursTsCodeSize == 0x1C8);
static_assert(sample_spurs_ts_asm::brasl(0, 0xA70) == 0x31014E00);
// The ELF: its header, one loadable segment (the code at LS 0x3000) and no sections.
inline constexpr uint32_t kSampleSpursTsElfHeader[] = {
    0x7F454C46, 0x01020100, 0, 0, 0x00020017, 1, kSampleSpursTsCodeLs, 0x34, 0, 0, 0x00340020, 0x00010028, 0,
    1, 0x80, kSampleSpursTsCodeLs, kSampleSpursTsCodeLs, kSampleSpursTsCodeSize, kSampleSpursTsCodeSize, 5, 0x80,
};
inline constexpr uint32_t kSampleSpursTsElfSize = 0x80 + kSampleSpursTsCodeSize;
#define SPURS_TS_ARG(t, role)                                                                                 \
    kSampleSpursTsValues[t], kSampleSpursTsOutputs + 16 * (t), role, kSampleSpursTsTaskset
inline constexpr uint32_t kSampleSpursTsArgWords[4 * kSampleSpursTsTasks] = {
    SPURS_TS_ARG(0, 0), SPURS_TS_ARG(1, 2), SPURS_TS_ARG(2, 1),
};
#undef SPURS_TS_ARG
inline constexpr sample_word_block kSampleSpursTsDataBlocks[] = {
    {kSampleSpursTsElf, kSampleSpursTsElfHeader, std::size(kSampleSpursTsElfHeader)},
    {kSampleSpursTsElf + 0x80, kSampleSpursTsCode, std::size(kSampleSpursTsCode)},
    {kSampleSpursTsArgs, kSampleSpursTsArgWords, std::size(kSampleSpursTsArgWords)},
};
static_assert(4 * std::size(kSampleSpursTsElfHeader) <= 0x80 && kSampleSpursTsElf % 16 == 0 &&
              kSampleSpursTsElf + kSampleSpursTsElfSize <= kSampleSpursTsArgs && kSampleSpursTsArgs % 16 == 0 &&
              kSampleSpursTsArgs + 16 * kSampleSpursTsTasks <= kSampleSpursTsDataEnd);
static_assert(kSampleSpursTsTaskset % 128 == 0 && kSampleSpursTsTaskset >= kSampleSpursTsScratch &&
              kSampleSpursTsTaskset + 10496 <= kSampleSpursTsOutputs &&
              kSampleSpursTsOutputs + 16 * kSampleSpursTsTasks <= kSampleSpursTsScratchEnd);
static_assert(kSampleSpursTsTextWindow >= 0x54800 && kSampleSpursTsTextEnd <= 0x55800 &&
              kSampleSpursTsDataWindow >= 0x5A400 && kSampleSpursTsDataEnd <= 0x5B000);

// The part's title side (0x54800.., reached from the workload part's end while
// the scene's instance lives): a taskset2 at the part's scratch, the three
// tasks from the one task ELF (their ids and answers kept), the title's
// signal to task 1, the three joins (each returns after its task's exit) and
// three lines: the answers and ids, the signal's and joins' answers with the
// outputs, and the exit-code slots' state bytes. An instance without SPU
// threads makes no taskset.
inline constexpr uint32_t kSampleSpursTsPart = 0x00054800;
inline constexpr uint32_t kSampleSpursTsStubs = 0x00055700;
inline constexpr uint32_t kSampleSpursTsImportCount = 4;
inline constexpr uint32_t kSampleSpursTsSlots = 0x0005AF00;
inline constexpr uint32_t kSampleSpursTsResults = 0x029C3800;      // CreateTaskset2, the CreateTasks ORed, SendSignal, the joins ORed
inline constexpr uint32_t kSampleSpursTsIds = 0x029C3840;          // the three task ids
inline constexpr sample_text kSampleSpursTsFmtCreate = {0x0005A800,
    "[sample] spurs: taskset2 created 0x%08X; tasks %u, %u and %u of one task ELF created 0x%08X\n"};
inline constexpr sample_text kSampleSpursTsFmtJoin = {sample_text_end(kSampleSpursTsFmtCreate) + 1,
    "[sample] spurs: SendSignal to task 1 0x%08X; the three joins 0x%08X; outputs 0x%X, 0x%X and 0x%X\n"};
inline constexpr sample_text kSampleSpursTsFmtSlots = {sample_text_end(kSampleSpursTsFmtJoin) + 1,
    "[sample] spurs: exit-code slot states %u %u %u\n"};
inline constexpr sample_text kSampleSpursTsTexts[] = {kSampleSpursTsFmtCreate, kSampleSpursTsFmtJoin,
                                                      kSampleSpursTsFmtSlots};

#define TS_STUB(at, slot)                                                                                     \
    {at + 0x00, 0x39800000},                       /* li r12,0 */                                             \
    {at + 0x04, 0x658C0006},                       /* oris r12,r12,6 */                                       \
    {at + 0x08, 0x818C0000u | (((slot) - 0x60000) & 0xFFFF)},   /* lwz r12,slot(r12) */                       \
    {at + 0x0C, 0xF8410028},                       /* std r2,40(r1) */                                        \
    {at + 0x10, 0x800C0000},                       /* lwz r0,0(r12) */                                        \
    {at + 0x14, 0x804C0004},                       /* lwz r2,4(r12) */                                        \
    {at + 0x18, 0x7C0903A6},                       /* mtctr r0 */                                             \
    {at + 0x1C, 0x4E800420}                        /* bctr */
inline constexpr sample_word kSampleSpursTsWords[] = {
    {0x54800, ppc_mflr(0)},
    {0x54804, ppc_std(0, 16, 1)},
    {0x54808, ppc_stdu(1, -128, 1)},
    {0x5480C, ppc_std(31, 120, 1)},
    {0x54810, ppc_std(30, 112, 1)},
    {0x54814, ppc_std(29, 104, 1)},
    {0x54818, ppc_std(28, 96, 1)},
    {0x5481C, ppc_std(27, 88, 1)},
    {0x54820, ppc_lis(31, 0x5)},
    {0x54824, ppc_ori(31, 31, 0xA400)},
    {0x54828, ppc_lis(30, 0x29C)},
    {0x5482C, ppc_lis(29, 0x270)},
    {0x54830, ppc_addi(29, 29, 0x1000)},
    // an instance without SPU threads makes no taskset
    {0x54834, ppc_lis(9, 0x2)},
    {0x54838, ppc_lwz(9, 0x7404, 9)},
    {0x5483C, ppc_cmpwi(9, 0)},
    {0x54840, ppc_beq(0x54840, 0x54934)},
    // cellSpursCreateTaskset2(spurs, the taskset, no attributes)
    {0x54844, ppc_mr(3, 29)},
    {0x54848, ppc_mr(4, 30)},
    {0x5484C, ppc_li(5, 0)},
    {0x54850, ppc_bl(0x54850, 0x55700)},
    {0x54854, ppc_stw(3, 0x3800, 30)},
    {0x54858, ppc_cmpwi(3, 0)},
    {0x5485C, ppc_bne(0x5485C, 0x54934)},
    // cellSpursCreateTask(taskset, &id[t], the ELF, no context, 0, no pattern, &argument[t]) for t = 0, 1, 2
    {0x54860, ppc_li(28, 0)},
    {0x54864, ppc_li(27, 0)},
    {0x54868, ppc_mr(3, 30)},
    {0x5486C, ppc_rlwinm(4, 28, 2, 0, 29)},
    {0x54870, ppc_addi(4, 4, 0x3840)},
    {0x54874, ppc_add(4, 4, 30)},
    {0x54878, ppc_mr(5, 31)},
    {0x5487C, ppc_li(6, 0)},
    {0x54880, ppc_li(7, 0)},
    {0x54884, ppc_li(8, 0)},
    {0x54888, ppc_rlwinm(9, 28, 4, 0, 27)},
    {0x5488C, ppc_addi(9, 9, 0x300)},
    {0x54890, ppc_add(9, 9, 31)},
    {0x54894, ppc_bl(0x54894, 0x55720)},
    {0x54898, ppc_x_form(27, 27, 3, 444)},        // or r27,r27,r3
    {0x5489C, ppc_addi(28, 28, 1)},
    {0x548A0, ppc_cmpwi(28, 3)},
    {0x548A4, ppc_bc(12, 0, 0x548A4, 0x54868)},   // blt
    {0x548A8, ppc_stw(27, 0x3804, 30)},
    // cellSpursSendSignal(taskset, 1)
    {0x548AC, ppc_mr(3, 30)},
    {0x548B0, ppc_li(4, 1)},
    {0x548B4, ppc_bl(0x548B4, 0x55740)},
    {0x548B8, ppc_stw(3, 0x3808, 30)},
    // cellSpursJoinTask(taskset, t, no exit-code word) for t = 0, 1, 2
    {0x548BC, ppc_li(28, 0)},
    {0x548C0, ppc_li(27, 0)},
    {0x548C4, ppc_mr(3, 30)},
    {0x548C8, ppc_mr(4, 28)},
    {0x548CC, ppc_li(5, 0)},
    {0x548D0, ppc_bl(0x548D0, 0x55760)},
    {0x548D4, ppc_x_form(27, 27, 3, 444)},        // or r27,r27,r3
    {0x548D8, ppc_addi(28, 28, 1)},
    {0x548DC, ppc_cmpwi(28, 3)},
    {0x548E0, ppc_bc(12, 0, 0x548E0, 0x548C4)},   // blt
    {0x548E4, ppc_stw(27, 0x380C, 30)},
    // the reports
    {0x548E8, ppc_addi(3, 31, 0x400)},
    {0x548EC, ppc_lwz(4, 0x3800, 30)},
    {0x548F0, ppc_lwz(5, 0x3840, 30)},
    {0x548F4, ppc_lwz(6, 0x3844, 30)},
    {0x548F8, ppc_lwz(7, 0x3848, 30)},
    {0x548FC, ppc_lwz(8, 0x3804, 30)},
    {0x54900, ppc_bl(0x54900, 0x11000)},
    {0x54904, ppc_addi(3, 31, kSampleSpursTsFmtJoin.address - kSampleSpursTsDataWindow)},
    {0x54908, ppc_lwz(4, 0x3808, 30)},
    {0x5490C, ppc_lwz(5, 0x380C, 30)},
    {0x54910, ppc_lwz(6, 0x3000, 30)},
    {0x54914, ppc_lwz(7, 0x3010, 30)},
    {0x54918, ppc_lwz(8, 0x3020, 30)},
    {0x5491C, ppc_bl(0x5491C, 0x11000)},
    {0x54920, ppc_addi(3, 31, kSampleSpursTsFmtSlots.address - kSampleSpursTsDataWindow)},
    {0x54924, ppc_lbz(4, 0x198F, 30)},
    {0x54928, ppc_lbz(5, 0x199F, 30)},
    {0x5492C, ppc_lbz(6, 0x19AF, 30)},
    {0x54930, ppc_bl(0x54930, 0x55800)},          // the line, then the event-flag and query lines
    {0x54934, ppc_ld(27, 88, 1)},
    {0x54938, ppc_ld(28, 96, 1)},
    {0x5493C, ppc_ld(29, 104, 1)},
    {0x54940, ppc_ld(30, 112, 1)},
    {0x54944, ppc_ld(31, 120, 1)},
    {0x54948, ppc_addi(1, 1, 0x80)},
    {0x5494C, ppc_ld(0, 16, 1)},
    {0x54950, ppc_mtlr(0)},
    {0x54954, ppc_blr()},
    TS_STUB(0x55700, 0x5AF00), // cellSpursCreateTaskset2
    TS_STUB(0x55720, 0x5AF04), // cellSpursCreateTask
    TS_STUB(0x55740, 0x5AF08), // cellSpursSendSignal
    TS_STUB(0x55760, 0x5AF0C), // cellSpursJoinTask
};
#undef TS_STUB
static_assert(std::size(kSampleSpursTsWords) == 86 + 8 * kSampleSpursTsImportCount);
static_assert(kSampleSpursTsPart == kSampleSpursTsTextWindow && kSampleSpursTsPart + 4 * 86 <= kSampleSpursTsStubs &&
              kSampleSpursTsStubs + 0x20 * kSampleSpursTsImportCount <= kSampleSpursTsTextEnd);
static_assert(kSampleSpursTsFmtCreate.address == kSampleSpursTsDataWindow + 0x400 &&
              kSampleSpursTsArgs + 16 * kSampleSpursTsTasks <= kSampleSpursTsFmtCreate.address &&
              sample_text_end(kSampleSpursTsFmtSlots) < kSampleSpursTsSlots &&
              kSampleSpursTsSlots + 4 * kSampleSpursTsImportCount <= kSampleSpursTsDataEnd);
static_assert(kSampleSpursTsResults >= kSampleSpursTsOutputs + 16 * kSampleSpursTsTasks &&
              kSampleSpursTsIds + 4 * kSampleSpursTsTasks <= kSampleSpursTsScratchEnd &&
              kSampleSpursTsArgs == kSampleSpursTsDataWindow + 0x300 && kSampleSpursTsElf == kSampleSpursTsDataWindow);

// The HTTP scene (0x53800.., the network scenes' list's last place): the URI and
// encoding helpers, the HTTP client, the SSL answers and the NP libraries that work
// without a service, as a title reaching its web server sees them. A URI with user
// information, port, query and fragment parsed (its fields printed) and built back;
// escaping and its reverse, form encoding and a Base64 round trip; cellHttpInit, a
// client with a User-Agent, a transaction for the parsed URI and SendRequest, which
// fails before any traffic under the launcher (PS3_HTTP_OFFLINE is always "1" there);
// two random fills compared, never printed, and a certificate's serial number; another
// player's profile looked up, online IDs checked, the store's session start and a clan
// request answered without a service. Nothing printed depends on timing, the machine
// or its network. Code and stubs in the text window 0x53800..0x54800, slots, the other
// player's NP ID and texts in the data window 0x59C00..0x5A400, results and buffers in
// the scratch 0x02980000..0x029C0000 (the client's pool at +0x10000).
inline constexpr uint32_t kSampleHttpScene = 0x00053800;
inline constexpr uint32_t kSampleHttpStubs = 0x00054380;
inline constexpr uint32_t kSampleHttpImportCount = 33;
inline constexpr uint32_t kSampleHttpTextEnd = 0x00054800;
inline constexpr uint32_t kSampleHttpData = 0x00059C00;                   // the descriptor slots
inline constexpr uint32_t kSampleHttpNpIdAddr = 0x00059C90;               // the other player's NP ID (36 bytes)
inline constexpr uint32_t kSampleHttpStrings = 0x00059CC0;
inline constexpr uint32_t kSampleHttpTextBase = 0x00059E00;
inline constexpr uint32_t kSampleHttpDataEnd = 0x0005A400;
inline constexpr uint32_t kSampleHttpScratch = 0x02980000;
inline constexpr uint32_t kSampleHttpScratchEnd = 0x029C0000;
// Its online ID is the NP ID's first field; the bytes after it stay zero.
inline constexpr sample_text kSampleHttpNpId = {kSampleHttpNpIdAddr, "Tovarin_Pal"};
inline constexpr sample_text kSampleHttpUri = {kSampleHttpStrings,
    "http://guest:s3cret@example.com:8080/scores/top?page=2&sort=desc#list"};
inline constexpr sample_text kSampleHttpGet = {sample_text_end(kSampleHttpUri) + 1,
    "GET"};
inline constexpr sample_text kSampleHttpAgent = {sample_text_end(kSampleHttpGet) + 1,
    "TovarinSample/1.0"};
inline constexpr sample_text kSampleHttpEscIn = {sample_text_end(kSampleHttpAgent) + 1,
    "a b&c/d?e=1"};
inline constexpr sample_text kSampleHttpFormName = {sample_text_end(kSampleHttpEscIn) + 1,
    "player name"};
inline constexpr sample_text kSampleHttpFormValue = {sample_text_end(kSampleHttpFormName) + 1,
    "Tovarin & co"};
inline constexpr sample_text kSampleHttpB64In = {sample_text_end(kSampleHttpFormValue) + 1,
    "Tovarin!"};
inline constexpr sample_text kSampleHttpIdShort = {sample_text_end(kSampleHttpB64In) + 1,
    "ab"};
inline constexpr sample_text kSampleHttpIdDigit = {sample_text_end(kSampleHttpIdShort) + 1,
    "9lives"};
inline constexpr sample_text kSampleHttpIdDot = {sample_text_end(kSampleHttpIdDigit) + 1,
    "a.b.c"};
inline constexpr sample_text kSampleHttpCommId = {sample_text_end(kSampleHttpIdDot) + 1,
    "NPWR00000_00"};
inline constexpr sample_text kSampleHttpYes = {sample_text_end(kSampleHttpCommId) + 1,
    "yes"};
inline constexpr sample_text kSampleHttpNo = {sample_text_end(kSampleHttpYes) + 1,
    "no"};
inline constexpr sample_text kSampleHttpFmtParse = {kSampleHttpTextBase,
    "[sample] http: ParseUri needs %d bytes, then 0x%08X: scheme '%s', host '%s', port %d\n"};
inline constexpr sample_text kSampleHttpFmtParts = {sample_text_end(kSampleHttpFmtParse) + 1,
    "[sample] http: user '%s', password '%s', path '%s'\n"};
inline constexpr sample_text kSampleHttpFmtBuild = {sample_text_end(kSampleHttpFmtParts) + 1,
    "[sample] http: BuildUri 0x%08X, required %d: '%s'\n"};
inline constexpr sample_text kSampleHttpFmtEscape = {sample_text_end(kSampleHttpFmtBuild) + 1,
    "[sample] http: EscapeUri 0x%08X: '%s' (%d bytes)\n"};
inline constexpr sample_text kSampleHttpFmtUnescape = {sample_text_end(kSampleHttpFmtEscape) + 1,
    "[sample] http: UnescapeUri 0x%08X: '%s' (%d bytes)\n"};
inline constexpr sample_text kSampleHttpFmtForm = {sample_text_end(kSampleHttpFmtUnescape) + 1,
    "[sample] http: FormUrlEncode 0x%08X: '%s' (%d bytes)\n"};
inline constexpr sample_text kSampleHttpFmtEncode = {sample_text_end(kSampleHttpFmtForm) + 1,
    "[sample] http: Base64Encode 0x%08X: '%s' (%d bytes)\n"};
inline constexpr sample_text kSampleHttpFmtDecode = {sample_text_end(kSampleHttpFmtEncode) + 1,
    "[sample] http: Base64Decode 0x%08X: '%s' (%d bytes)\n"};
inline constexpr sample_text kSampleHttpFmtClient = {sample_text_end(kSampleHttpFmtDecode) + 1,
    "[sample] http: cellHttpInit 0x%08X, CreateClient 0x%08X, SetUserAgent 0x%08X, CreateTransaction 0x%08X\n"};
inline constexpr sample_text kSampleHttpFmtSend = {sample_text_end(kSampleHttpFmtClient) + 1,
    "[sample] http: SendRequest 0x%08X; DestroyTransaction 0x%08X, DestroyClient 0x%08X, cellHttpEnd 0x%08X\n"};
inline constexpr sample_text kSampleHttpFmtRandom = {sample_text_end(kSampleHttpFmtSend) + 1,
    "[sample] http: GetRandomNumber 0x%08X and 0x%08X, differ: %s; CertGetSerialNumber 0x%08X, %d bytes\n"};
inline constexpr sample_text kSampleHttpFmtLookup = {sample_text_end(kSampleHttpFmtRandom) + 1,
    "[sample] http: lookup Init 0x%08X, title context %d, transaction context %d, UserProfile 0x%08X: '%s'\n"};
inline constexpr sample_text kSampleHttpFmtCheck = {sample_text_end(kSampleHttpFmtLookup) + 1,
    "[sample] http: CheckOnlineId '%s' 0x%08X, 'ab' 0x%08X, '9lives' 0x%08X, 'a.b.c' 0x%08X\n"};
inline constexpr sample_text kSampleHttpFmtStore = {sample_text_end(kSampleHttpFmtCheck) + 1,
    "[sample] http: Commerce2 Init 0x%08X, CreateCtx 0x%08X, CreateSessionStart 0x%08X; clans Init 0x%08X, GetClanInfo 0x%08X\n"};
inline constexpr sample_text kSampleHttpFmtEnd = {sample_text_end(kSampleHttpFmtStore) + 1,
    "[sample] http: lookup Term 0x%08X, Commerce2 Term 0x%08X, clans Term 0x%08X\n"};
inline constexpr sample_text kSampleHttpTexts[] = {kSampleHttpNpId, kSampleHttpUri, kSampleHttpGet, kSampleHttpAgent, kSampleHttpEscIn, kSampleHttpFormName, kSampleHttpFormValue, kSampleHttpB64In, kSampleHttpIdShort, kSampleHttpIdDigit, kSampleHttpIdDot, kSampleHttpCommId, kSampleHttpYes, kSampleHttpNo, kSampleHttpFmtParse, kSampleHttpFmtParts, kSampleHttpFmtBuild, kSampleHttpFmtEscape, kSampleHttpFmtUnescape, kSampleHttpFmtForm, kSampleHttpFmtEncode, kSampleHttpFmtDecode, kSampleHttpFmtClient, kSampleHttpFmtSend, kSampleHttpFmtRandom, kSampleHttpFmtLookup, kSampleHttpFmtCheck, kSampleHttpFmtStore, kSampleHttpFmtEnd};
// The translation (generated/sample_http.cpp) names the texts by these offsets from the data window.
static_assert(kSampleHttpUri.address == 0x00059CC0 &&
              kSampleHttpGet.address == 0x00059D06 &&
              kSampleHttpAgent.address == 0x00059D0A &&
              kSampleHttpEscIn.address == 0x00059D1C &&
              kSampleHttpFormName.address == 0x00059D28 &&
              kSampleHttpFormValue.address == 0x00059D34 &&
              kSampleHttpB64In.address == 0x00059D41 &&
              kSampleHttpIdShort.address == 0x00059D4A &&
              kSampleHttpIdDigit.address == 0x00059D4D &&
              kSampleHttpIdDot.address == 0x00059D54 &&
              kSampleHttpCommId.address == 0x00059D5A &&
              kSampleHttpYes.address == 0x00059D67 &&
              kSampleHttpNo.address == 0x00059D6B &&
              kSampleHttpFmtParse.address == 0x00059E00 &&
              kSampleHttpFmtParts.address == 0x00059E56 &&
              kSampleHttpFmtBuild.address == 0x00059E8A &&
              kSampleHttpFmtEscape.address == 0x00059EBD &&
              kSampleHttpFmtUnescape.address == 0x00059EEF &&
              kSampleHttpFmtForm.address == 0x00059F23 &&
              kSampleHttpFmtEncode.address == 0x00059F59 &&
              kSampleHttpFmtDecode.address == 0x00059F8E &&
              kSampleHttpFmtClient.address == 0x00059FC3 &&
              kSampleHttpFmtSend.address == 0x0005A02B &&
              kSampleHttpFmtRandom.address == 0x0005A093 &&
              kSampleHttpFmtLookup.address == 0x0005A0F7 &&
              kSampleHttpFmtCheck.address == 0x0005A15E &&
              kSampleHttpFmtStore.address == 0x0005A1B6 &&
              kSampleHttpFmtEnd.address == 0x0005A230);
static_assert(sample_text_end(kSampleHttpNpId) < kSampleHttpNpIdAddr + 36 && kSampleHttpNpIdAddr + 36 <= kSampleHttpStrings);
static_assert(sample_text_end(kSampleHttpNo) < kSampleHttpTextBase && sample_text_end(kSampleHttpFmtEnd) < kSampleHttpDataEnd);
// An import stub at `at` whose descriptor slot is `slot` in the network scenes' data
// segment, reached from 0x60000 with a negative displacement.
#define HTTP_STUB(at, slot)                                                                                 \
    {at + 0x00, 0x39800000},                         /* li r12,0 */                                        \
    {at + 0x04, 0x658C0006},                         /* oris r12,r12,6 */                                  \
    {at + 0x08, 0x818C0000u | (((slot) - 0x60000) & 0xFFFF)}, /* lwz r12,slot-0x60000(r12) */                \
    {at + 0x0C, 0xF8410028},                         /* std r2,40(r1) */                                   \
    {at + 0x10, 0x800C0000},                         /* lwz r0,0(r12) */                                   \
    {at + 0x14, 0x804C0004},                         /* lwz r2,4(r12) */                                   \
    {at + 0x18, 0x7C0903A6},                         /* mtctr r0 */                                        \
    {at + 0x1C, 0x4E800420}                          /* bctr */
inline constexpr sample_word kSampleHttpWords[] = {
    // the scene: r31 = its data, r30 = its scratch
    {0x53800, ppc_mflr(0)},
    {0x53804, ppc_std(0, 0x10, 1)},
    {0x53808, ppc_stdu(1, -0x80, 1)},
    {0x5380C, ppc_std(31, 0x78, 1)},
    {0x53810, ppc_std(30, 0x70, 1)},
    {0x53814, ppc_lis(31, 0x5)},
    {0x53818, ppc_ori(31, 31, 0x9C00)},
    {0x5381C, ppc_lis(30, 0x298)},
    // the URI: the pool size it needs, then parsed into the record and pool
    {0x53820, ppc_li(3, 0x0)},
    {0x53824, ppc_addi(4, 31, 0xC0)},
    {0x53828, ppc_li(5, 0x0)},
    {0x5382C, ppc_li(6, 0x0)},
    {0x53830, ppc_addi(7, 30, 0x4)},
    {0x53834, ppc_bl(0x53834, 0x54380)}, // cellHttpUtilParseUri
    {0x53838, ppc_addi(3, 30, 0x100)},
    {0x5383C, ppc_addi(4, 31, 0xC0)},
    {0x53840, ppc_addi(5, 30, 0x200)},
    {0x53844, ppc_li(6, 0x100)},
    {0x53848, ppc_li(7, 0x0)},
    {0x5384C, ppc_bl(0x5384C, 0x54380)}, // cellHttpUtilParseUri
    {0x53850, ppc_stw(3, 0x8, 30)},
    {0x53854, ppc_addi(3, 31, 0x200)},
    {0x53858, ppc_lwz(4, 0x4, 30)},
    {0x5385C, ppc_lwz(5, 0x8, 30)},
    {0x53860, ppc_lwz(6, 0x100, 30)},
    {0x53864, ppc_lwz(7, 0x104, 30)},
    {0x53868, ppc_lwz(8, 0x114, 30)},
    {0x5386C, ppc_bl(0x5386C, 0x11000)}, // print_line
    {0x53870, ppc_addi(3, 31, 0x256)},
    {0x53874, ppc_lwz(4, 0x108, 30)},
    {0x53878, ppc_lwz(5, 0x10C, 30)},
    {0x5387C, ppc_lwz(6, 0x110, 30)},
    {0x53880, ppc_bl(0x53880, 0x11000)}, // print_line
    // the record built back into a text
    {0x53884, ppc_addi(3, 30, 0x100)},
    {0x53888, ppc_addi(4, 30, 0x300)},
    {0x5388C, ppc_li(5, 0x100)},
    {0x53890, ppc_addi(6, 30, 0x10)},
    {0x53894, ppc_li(7, 0x0)},
    {0x53898, ppc_bl(0x53898, 0x543A0)}, // cellHttpUtilBuildUri
    {0x5389C, ppc_stw(3, 0xC, 30)},
    {0x538A0, ppc_addi(3, 31, 0x28A)},
    {0x538A4, ppc_lwz(4, 0xC, 30)},
    {0x538A8, ppc_lwz(5, 0x10, 30)},
    {0x538AC, ppc_addi(6, 30, 0x300)},
    {0x538B0, ppc_bl(0x538B0, 0x11000)}, // print_line
    // escaping and its reverse, form encoding
    {0x538B4, ppc_addi(3, 30, 0x400)},
    {0x538B8, ppc_li(4, 0x100)},
    {0x538BC, ppc_addi(5, 31, 0x11C)},
    {0x538C0, ppc_li(6, 0xB)},
    {0x538C4, ppc_addi(7, 30, 0x18)},
    {0x538C8, ppc_bl(0x538C8, 0x543C0)}, // cellHttpUtilEscapeUri
    {0x538CC, ppc_stw(3, 0x14, 30)},
    {0x538D0, ppc_addi(3, 30, 0x500)},
    {0x538D4, ppc_li(4, 0x100)},
    {0x538D8, ppc_addi(5, 30, 0x400)},
    {0x538DC, ppc_addi(6, 30, 0x20)},
    {0x538E0, ppc_bl(0x538E0, 0x543E0)}, // cellHttpUtilUnescapeUri
    {0x538E4, ppc_stw(3, 0x1C, 30)},
    {0x538E8, ppc_addi(3, 30, 0x600)},
    {0x538EC, ppc_li(4, 0x100)},
    {0x538F0, ppc_addi(5, 31, 0x128)},
    {0x538F4, ppc_addi(6, 31, 0x134)},
    {0x538F8, ppc_addi(7, 30, 0x28)},
    {0x538FC, ppc_bl(0x538FC, 0x54400)}, // cellHttpUtilFormUrlEncode
    {0x53900, ppc_stw(3, 0x24, 30)},
    {0x53904, ppc_addi(3, 31, 0x2BD)},
    {0x53908, ppc_lwz(4, 0x14, 30)},
    {0x5390C, ppc_addi(5, 30, 0x400)},
    {0x53910, ppc_lwz(6, 0x18, 30)},
    {0x53914, ppc_bl(0x53914, 0x11000)}, // print_line
    {0x53918, ppc_addi(3, 31, 0x2EF)},
    {0x5391C, ppc_lwz(4, 0x1C, 30)},
    {0x53920, ppc_addi(5, 30, 0x500)},
    {0x53924, ppc_lwz(6, 0x20, 30)},
    {0x53928, ppc_bl(0x53928, 0x11000)}, // print_line
    {0x5392C, ppc_addi(3, 31, 0x323)},
    {0x53930, ppc_lwz(4, 0x24, 30)},
    {0x53934, ppc_addi(5, 30, 0x600)},
    {0x53938, ppc_lwz(6, 0x28, 30)},
    {0x5393C, ppc_bl(0x5393C, 0x11000)}, // print_line
    // a Base64 round trip
    {0x53940, ppc_addi(3, 30, 0x700)},
    {0x53944, ppc_li(4, 0x100)},
    {0x53948, ppc_addi(5, 31, 0x141)},
    {0x5394C, ppc_li(6, 0x8)},
    {0x53950, ppc_addi(7, 30, 0x30)},
    {0x53954, ppc_bl(0x53954, 0x54420)}, // cellHttpUtilBase64Encode
    {0x53958, ppc_stw(3, 0x2C, 30)},
    {0x5395C, ppc_addi(3, 30, 0x800)},
    {0x53960, ppc_li(4, 0x100)},
    {0x53964, ppc_addi(5, 30, 0x700)},
    {0x53968, ppc_lwz(6, 0x30, 30)},
    {0x5396C, ppc_addi(7, 30, 0x38)},
    {0x53970, ppc_bl(0x53970, 0x54440)}, // cellHttpUtilBase64Decode
    {0x53974, ppc_stw(3, 0x34, 30)},
    {0x53978, ppc_addi(3, 31, 0x359)},
    {0x5397C, ppc_lwz(4, 0x2C, 30)},
    {0x53980, ppc_addi(5, 30, 0x700)},
    {0x53984, ppc_lwz(6, 0x30, 30)},
    {0x53988, ppc_bl(0x53988, 0x11000)}, // print_line
    {0x5398C, ppc_addi(3, 31, 0x38E)},
    {0x53990, ppc_lwz(4, 0x34, 30)},
    {0x53994, ppc_addi(5, 30, 0x800)},
    {0x53998, ppc_lwz(6, 0x38, 30)},
    {0x5399C, ppc_bl(0x5399C, 0x11000)}, // print_line
    // cellHttp: a client with a User-Agent and a transaction for the parsed URI; the request fails offline
    {0x539A0, ppc_lis(3, 0x298)},
    {0x539A4, ppc_ori(3, 3, 0x10000)},
    {0x539A8, ppc_lis(4, 0x1)},
    {0x539AC, ppc_bl(0x539AC, 0x54460)}, // cellHttpInit
    {0x539B0, ppc_stw(3, 0x3C, 30)},
    {0x539B4, ppc_addi(3, 30, 0x44)},
    {0x539B8, ppc_bl(0x539B8, 0x54480)}, // cellHttpCreateClient
    {0x539BC, ppc_stw(3, 0x40, 30)},
    {0x539C0, ppc_lwz(3, 0x44, 30)},
    {0x539C4, ppc_addi(4, 31, 0x10A)},
    {0x539C8, ppc_bl(0x539C8, 0x544A0)}, // cellHttpClientSetUserAgent
    {0x539CC, ppc_stw(3, 0x48, 30)},
    {0x539D0, ppc_addi(3, 30, 0x50)},
    {0x539D4, ppc_lwz(4, 0x44, 30)},
    {0x539D8, ppc_addi(5, 31, 0x106)},
    {0x539DC, ppc_addi(6, 30, 0x100)},
    {0x539E0, ppc_bl(0x539E0, 0x544C0)}, // cellHttpCreateTransaction
    {0x539E4, ppc_stw(3, 0x4C, 30)},
    {0x539E8, ppc_addi(3, 31, 0x3C3)},
    {0x539EC, ppc_lwz(4, 0x3C, 30)},
    {0x539F0, ppc_lwz(5, 0x40, 30)},
    {0x539F4, ppc_lwz(6, 0x48, 30)},
    {0x539F8, ppc_lwz(7, 0x4C, 30)},
    {0x539FC, ppc_bl(0x539FC, 0x11000)}, // print_line
    {0x53A00, ppc_lwz(3, 0x50, 30)},
    {0x53A04, ppc_li(4, 0x0)},
    {0x53A08, ppc_li(5, 0x0)},
    {0x53A0C, ppc_addi(6, 30, 0x58)},
    {0x53A10, ppc_bl(0x53A10, 0x544E0)}, // cellHttpSendRequest
    {0x53A14, ppc_stw(3, 0x54, 30)},
    {0x53A18, ppc_lwz(3, 0x50, 30)},
    {0x53A1C, ppc_bl(0x53A1C, 0x54500)}, // cellHttpDestroyTransaction
    {0x53A20, ppc_stw(3, 0x5C, 30)},
    {0x53A24, ppc_lwz(3, 0x44, 30)},
    {0x53A28, ppc_bl(0x53A28, 0x54520)}, // cellHttpDestroyClient
    {0x53A2C, ppc_stw(3, 0x60, 30)},
    {0x53A30, ppc_bl(0x53A30, 0x54540)}, // cellHttpEnd
    {0x53A34, ppc_stw(3, 0x64, 30)},
    {0x53A38, ppc_addi(3, 31, 0x42B)},
    {0x53A3C, ppc_lwz(4, 0x54, 30)},
    {0x53A40, ppc_lwz(5, 0x5C, 30)},
    {0x53A44, ppc_lwz(6, 0x60, 30)},
    {0x53A48, ppc_lwz(7, 0x64, 30)},
    {0x53A4C, ppc_bl(0x53A4C, 0x11000)}, // print_line
    // two random fills compared word by word, and a certificate's serial number
    {0x53A50, ppc_addi(3, 30, 0x900)},
    {0x53A54, ppc_li(4, 0x10)},
    {0x53A58, ppc_bl(0x53A58, 0x54560)}, // cellSslGetRandomNumber
    {0x53A5C, ppc_stw(3, 0x68, 30)},
    {0x53A60, ppc_addi(3, 30, 0x910)},
    {0x53A64, ppc_li(4, 0x10)},
    {0x53A68, ppc_bl(0x53A68, 0x54560)}, // cellSslGetRandomNumber
    {0x53A6C, ppc_stw(3, 0x6C, 30)},
    {0x53A70, ppc_lwz(9, 0x900, 30)},
    {0x53A74, ppc_lwz(10, 0x910, 30)},
    {0x53A78, ppc_xor(9, 9, 10)},
    {0x53A7C, ppc_mr(11, 9)},
    {0x53A80, ppc_lwz(9, 0x904, 30)},
    {0x53A84, ppc_lwz(10, 0x914, 30)},
    {0x53A88, ppc_xor(9, 9, 10)},
    {0x53A8C, ppc_x_form(11, 11, 9, 444)}, // or r11,r11,r9
    {0x53A90, ppc_lwz(9, 0x908, 30)},
    {0x53A94, ppc_lwz(10, 0x918, 30)},
    {0x53A98, ppc_xor(9, 9, 10)},
    {0x53A9C, ppc_x_form(11, 11, 9, 444)}, // or r11,r11,r9
    {0x53AA0, ppc_lwz(9, 0x90C, 30)},
    {0x53AA4, ppc_lwz(10, 0x91C, 30)},
    {0x53AA8, ppc_xor(9, 9, 10)},
    {0x53AAC, ppc_x_form(11, 11, 9, 444)}, // or r11,r11,r9
    {0x53AB0, ppc_cmpwi(11, 0)},
    {0x53AB4, ppc_beq(0x53AB4, 0x53AC0)},
    {0x53AB8, ppc_addi(6, 31, 0x167)},
    {0x53ABC, ppc_b(0x53ABC, 0x53AC4)},
    {0x53AC0, ppc_addi(6, 31, 0x16B)},
    {0x53AC4, ppc_li(9, 0x10)},
    {0x53AC8, ppc_stw(6, 0xC0, 30)},
    {0x53ACC, ppc_stw(9, 0x9A0, 30)},
    {0x53AD0, ppc_li(3, 0x0)},
    {0x53AD4, ppc_addi(4, 30, 0x980)},
    {0x53AD8, ppc_addi(5, 30, 0x9A0)},
    {0x53ADC, ppc_bl(0x53ADC, 0x54580)}, // cellSslCertGetSerialNumber
    {0x53AE0, ppc_stw(3, 0x70, 30)},
    {0x53AE4, ppc_addi(3, 31, 0x493)},
    {0x53AE8, ppc_lwz(4, 0x68, 30)},
    {0x53AEC, ppc_lwz(5, 0x6C, 30)},
    {0x53AF0, ppc_lwz(6, 0xC0, 30)},
    {0x53AF4, ppc_lwz(7, 0x70, 30)},
    {0x53AF8, ppc_lwz(8, 0x9A0, 30)},
    {0x53AFC, ppc_bl(0x53AFC, 0x11000)}, // print_line
    // another player's profile looked up
    {0x53B00, ppc_bl(0x53B00, 0x545A0)}, // sceNpLookupInit
    {0x53B04, ppc_stw(3, 0x74, 30)},
    {0x53B08, ppc_addi(3, 31, 0x15A)},
    {0x53B0C, ppc_addi(4, 31, 0x90)},
    {0x53B10, ppc_bl(0x53B10, 0x545C0)}, // sceNpLookupCreateTitleCtx
    {0x53B14, ppc_stw(3, 0x78, 30)},
    {0x53B18, ppc_lwz(3, 0x78, 30)},
    {0x53B1C, ppc_bl(0x53B1C, 0x545E0)}, // sceNpLookupCreateTransactionCtx
    {0x53B20, ppc_stw(3, 0x7C, 30)},
    {0x53B24, ppc_lwz(3, 0x7C, 30)},
    {0x53B28, ppc_addi(4, 31, 0x90)},
    {0x53B2C, ppc_addi(5, 30, 0xA00)},
    {0x53B30, ppc_addi(6, 30, 0xB00)},
    {0x53B34, ppc_addi(7, 30, 0xB80)},
    {0x53B38, ppc_addi(8, 30, 0xBA0)},
    {0x53B3C, ppc_li(9, 0x0)},
    {0x53B40, ppc_bl(0x53B40, 0x54600)}, // sceNpLookupUserProfile
    {0x53B44, ppc_stw(3, 0x80, 30)},
    {0x53B48, ppc_addi(3, 31, 0x4F7)},
    {0x53B4C, ppc_lwz(4, 0x74, 30)},
    {0x53B50, ppc_lwz(5, 0x78, 30)},
    {0x53B54, ppc_lwz(6, 0x7C, 30)},
    {0x53B58, ppc_lwz(7, 0x80, 30)},
    {0x53B5C, ppc_addi(8, 30, 0xA00)},
    {0x53B60, ppc_bl(0x53B60, 0x11000)}, // print_line
    {0x53B64, ppc_lwz(3, 0x7C, 30)},
    {0x53B68, ppc_bl(0x53B68, 0x54620)}, // sceNpLookupDestroyTransactionCtx
    {0x53B6C, ppc_lwz(3, 0x78, 30)},
    {0x53B70, ppc_bl(0x53B70, 0x54640)}, // sceNpLookupDestroyTitleCtx
    // online IDs checked: a good one, too short, a digit first, a dot
    {0x53B74, ppc_addi(3, 31, 0x90)},
    {0x53B78, ppc_bl(0x53B78, 0x54680)}, // sceNpUtilCheckOnlineId
    {0x53B7C, ppc_stw(3, 0x90, 30)},
    {0x53B80, ppc_addi(3, 31, 0x14A)},
    {0x53B84, ppc_bl(0x53B84, 0x54680)}, // sceNpUtilCheckOnlineId
    {0x53B88, ppc_stw(3, 0x94, 30)},
    {0x53B8C, ppc_addi(3, 31, 0x14D)},
    {0x53B90, ppc_bl(0x53B90, 0x54680)}, // sceNpUtilCheckOnlineId
    {0x53B94, ppc_stw(3, 0x98, 30)},
    {0x53B98, ppc_addi(3, 31, 0x154)},
    {0x53B9C, ppc_bl(0x53B9C, 0x54680)}, // sceNpUtilCheckOnlineId
    {0x53BA0, ppc_stw(3, 0x9C, 30)},
    {0x53BA4, ppc_addi(3, 31, 0x55E)},
    {0x53BA8, ppc_addi(4, 31, 0x90)},
    {0x53BAC, ppc_lwz(5, 0x90, 30)},
    {0x53BB0, ppc_lwz(6, 0x94, 30)},
    {0x53BB4, ppc_lwz(7, 0x98, 30)},
    {0x53BB8, ppc_lwz(8, 0x9C, 30)},
    {0x53BBC, ppc_bl(0x53BBC, 0x11000)}, // print_line
    // the store's session start and a clan request, both without a service
    {0x53BC0, ppc_bl(0x53BC0, 0x546A0)}, // sceNpCommerce2Init
    {0x53BC4, ppc_stw(3, 0xA0, 30)},
    {0x53BC8, ppc_li(3, 0x1)},
    {0x53BCC, ppc_addi(4, 31, 0x90)},
    {0x53BD0, ppc_li(5, 0x0)},
    {0x53BD4, ppc_li(6, 0x0)},
    {0x53BD8, ppc_addi(7, 30, 0xC00)},
    {0x53BDC, ppc_bl(0x53BDC, 0x546C0)}, // sceNpCommerce2CreateCtx
    {0x53BE0, ppc_stw(3, 0xA4, 30)},
    {0x53BE4, ppc_lwz(3, 0xC00, 30)},
    {0x53BE8, ppc_bl(0x53BE8, 0x546E0)}, // sceNpCommerce2CreateSessionStart
    {0x53BEC, ppc_stw(3, 0xA8, 30)},
    {0x53BF0, ppc_bl(0x53BF0, 0x54740)}, // sceNpClansInit
    {0x53BF4, ppc_stw(3, 0xB4, 30)},
    {0x53BF8, ppc_li(3, 0x0)},
    {0x53BFC, ppc_li(4, 0x0)},
    {0x53C00, ppc_li(5, 0x0)},
    {0x53C04, ppc_bl(0x53C04, 0x54760)}, // sceNpClansGetClanInfo
    {0x53C08, ppc_stw(3, 0xB8, 30)},
    {0x53C0C, ppc_addi(3, 31, 0x5B6)},
    {0x53C10, ppc_lwz(4, 0xA0, 30)},
    {0x53C14, ppc_lwz(5, 0xA4, 30)},
    {0x53C18, ppc_lwz(6, 0xA8, 30)},
    {0x53C1C, ppc_lwz(7, 0xB4, 30)},
    {0x53C20, ppc_lwz(8, 0xB8, 30)},
    {0x53C24, ppc_bl(0x53C24, 0x11000)}, // print_line
    {0x53C28, ppc_lwz(3, 0xC00, 30)},
    {0x53C2C, ppc_bl(0x53C2C, 0x54700)}, // sceNpCommerce2DestroyCtx
    {0x53C30, ppc_bl(0x53C30, 0x54660)}, // sceNpLookupTerm
    {0x53C34, ppc_stw(3, 0x8C, 30)},
    {0x53C38, ppc_bl(0x53C38, 0x54720)}, // sceNpCommerce2Term
    {0x53C3C, ppc_stw(3, 0xB0, 30)},
    {0x53C40, ppc_bl(0x53C40, 0x54780)}, // sceNpClansTerm
    {0x53C44, ppc_stw(3, 0xBC, 30)},
    {0x53C48, ppc_addi(3, 31, 0x630)},
    {0x53C4C, ppc_lwz(4, 0x8C, 30)},
    {0x53C50, ppc_lwz(5, 0xB0, 30)},
    {0x53C54, ppc_lwz(6, 0xBC, 30)},
    {0x53C58, ppc_bl(0x53C58, 0x11000)}, // print_line
    {0x53C5C, ppc_ld(31, 0x78, 1)},
    {0x53C60, ppc_ld(30, 0x70, 1)},
    {0x53C64, ppc_addi(1, 1, 0x80)},
    {0x53C68, ppc_ld(0, 0x10, 1)},
    {0x53C6C, ppc_mtlr(0)},
    {0x53C70, ppc_blr()},
    // the scene's import stubs
    HTTP_STUB(0x54380, 0x59C00), // cellHttpUtilParseUri
    HTTP_STUB(0x543A0, 0x59C04), // cellHttpUtilBuildUri
    HTTP_STUB(0x543C0, 0x59C08), // cellHttpUtilEscapeUri
    HTTP_STUB(0x543E0, 0x59C0C), // cellHttpUtilUnescapeUri
    HTTP_STUB(0x54400, 0x59C10), // cellHttpUtilFormUrlEncode
    HTTP_STUB(0x54420, 0x59C14), // cellHttpUtilBase64Encode
    HTTP_STUB(0x54440, 0x59C18), // cellHttpUtilBase64Decode
    HTTP_STUB(0x54460, 0x59C1C), // cellHttpInit
    HTTP_STUB(0x54480, 0x59C20), // cellHttpCreateClient
    HTTP_STUB(0x544A0, 0x59C24), // cellHttpClientSetUserAgent
    HTTP_STUB(0x544C0, 0x59C28), // cellHttpCreateTransaction
    HTTP_STUB(0x544E0, 0x59C2C), // cellHttpSendRequest
    HTTP_STUB(0x54500, 0x59C30), // cellHttpDestroyTransaction
    HTTP_STUB(0x54520, 0x59C34), // cellHttpDestroyClient
    HTTP_STUB(0x54540, 0x59C38), // cellHttpEnd
    HTTP_STUB(0x54560, 0x59C3C), // cellSslGetRandomNumber
    HTTP_STUB(0x54580, 0x59C40), // cellSslCertGetSerialNumber
    HTTP_STUB(0x545A0, 0x59C44), // sceNpLookupInit
    HTTP_STUB(0x545C0, 0x59C48), // sceNpLookupCreateTitleCtx
    HTTP_STUB(0x545E0, 0x59C4C), // sceNpLookupCreateTransactionCtx
    HTTP_STUB(0x54600, 0x59C50), // sceNpLookupUserProfile
    HTTP_STUB(0x54620, 0x59C54), // sceNpLookupDestroyTransactionCtx
    HTTP_STUB(0x54640, 0x59C58), // sceNpLookupDestroyTitleCtx
    HTTP_STUB(0x54660, 0x59C5C), // sceNpLookupTerm
    HTTP_STUB(0x54680, 0x59C60), // sceNpUtilCheckOnlineId
    HTTP_STUB(0x546A0, 0x59C64), // sceNpCommerce2Init
    HTTP_STUB(0x546C0, 0x59C68), // sceNpCommerce2CreateCtx
    HTTP_STUB(0x546E0, 0x59C6C), // sceNpCommerce2CreateSessionStart
    HTTP_STUB(0x54700, 0x59C70), // sceNpCommerce2DestroyCtx
    HTTP_STUB(0x54720, 0x59C74), // sceNpCommerce2Term
    HTTP_STUB(0x54740, 0x59C78), // sceNpClansInit
    HTTP_STUB(0x54760, 0x59C7C), // sceNpClansGetClanInfo
    HTTP_STUB(0x54780, 0x59C80), // sceNpClansTerm
};
#undef HTTP_STUB
static_assert(std::size(kSampleHttpWords) == 285 + 8 * kSampleHttpImportCount);
static_assert(kSampleHttpScene + 4 * 285 <= kSampleHttpStubs &&
              kSampleHttpStubs + 0x20 * kSampleHttpImportCount <= kSampleHttpTextEnd);
static_assert(kSampleHttpData + 4 * kSampleHttpImportCount <= kSampleHttpNpIdAddr);
static_assert(kSampleHttpScene >= 0x53800 && kSampleHttpTextEnd <= 0x54800 && kSampleHttpData >= 0x59C00 &&
              kSampleHttpDataEnd <= 0x5A400);
static_assert(kSampleHttpScratch >= 0x02980000 && kSampleHttpScratch + 0x20000 <= kSampleHttpScratchEnd);

// The rooms scene (at the network scenes' list's place 0x57F10) and the score
// scene's two-player lines (its place 0x57F1C calls them, and they call the
// score scene first). Each instance takes its role from its NP ID:
// TovarinGuest plays the guest, any other ID the host. The host creates a
// room with an integer and a binary attribute; the guest searches with a
// filter on the integer one until the room is listed, and joins it; the host
// prints the member joined; both print signaling Established, trade a room
// message each way and three P2P datagrams each way through a guest P2P
// socket (each side sends its three every 100 ms until the other says by a
// room message that it holds them: direct sends toward an address that never
// answers are lost until the relay client routes them through the service);
// the guest changes the internal room data and leaves, and the host prints
// the room data, member left and Dead. The callbacks only record each event's
// count, key, error and size in a table; the scene pumps until a count comes,
// so no line depends on timing. Offline the context's start event (an error)
// is the scene's one line. The guest, once out of the room, waits until the
// host has recorded on board 2 (which the host does after its score scene),
// so that the two players' score scenes never meet on board 1. Online the
// score lines record 500 (the host) or 700 (the guest) on board 2 and read
// both records by range and by NP ID once the board holds both. Code,
// callbacks and stubs in the text window 0x56400..0x57800, records and texts
// in the data window 0x5B400..0x5BC00, results, the event table, buffers and
// NP's pool in the scratch 0x02A40000..0x02A80000.
inline constexpr uint32_t kSampleRoomsTextWindow = 0x00056400, kSampleRoomsTextEnd = 0x00057800;
inline constexpr uint32_t kSampleRoomsDataWindow = 0x0005B400, kSampleRoomsDataEnd = 0x0005BC00;
inline constexpr uint32_t kSampleRoomsScratch = 0x02A40000, kSampleRoomsScratchEnd = 0x02A80000;
inline constexpr uint32_t kSampleRoomsRecordEventCode = 0x00056400;
inline constexpr uint32_t kSampleRoomsRecordMessageCode = 0x00056440;
inline constexpr uint32_t kSampleRoomsRecordContextCode = 0x000564C0;
inline constexpr uint32_t kSampleRoomsIgnoreCode = 0x00056540;
inline constexpr uint32_t kSampleRoomsWaitEvent = 0x00056580;
inline constexpr uint32_t kSampleRoomsWaitBoard = 0x00056600;
inline constexpr uint32_t kSampleRoomsScoreLines = 0x00056700;
inline constexpr uint32_t kSampleRoomsScene = 0x00056900;
inline constexpr uint32_t kSampleRoomsCodeEnd = 0x00057140;
inline constexpr uint32_t kSampleRoomsStubs = 0x00057300;
inline constexpr uint32_t kSampleRoomsImportCount = 40;
inline constexpr uint32_t kSampleRoomsSlots = 0x0005B400;              // the descriptor slots
// The scratch: results at +0, the role for the score lines at +0xF0 (0 offline, 1 the host,
// 2 the guest), the socket's records at +0x150, the score's at +0x200, the event table at
// +0x1000 (16 bytes per event: count, key, error, size), the event data at +0x2000, the
// rank arrays at +0x3000, NP's pool at +0x10000.
inline constexpr uint32_t kSampleRoomsEvents = 0x02A41000;
inline constexpr uint32_t kSampleRoomsPool = 0x02A50000;
inline constexpr sample_text kSampleRoomsCommId = {0x0005B4C0, "NPWR37012"};
inline constexpr sample_text kSampleRoomsGuestNpId = {0x0005B4E0, "TovarinGuest"};
inline constexpr sample_text kSampleRoomsHostNpId = {0x0005B504, "TovarinHost"};
inline constexpr sample_text kSampleRoomsRoleHost = {0x0005B528, "host"};
inline constexpr sample_text kSampleRoomsRoleGuest = {0x0005B530, "guest"};
inline constexpr sample_text kSampleRoomsAttrText = {0x0005B538, "tovarin"};
inline constexpr sample_text kSampleRoomsRoomData = {0x0005B540, "gd"};
inline constexpr sample_text kSampleRoomsHostMessage = {0x0005B66C, "hello guest"};
inline constexpr sample_text kSampleRoomsGuestMessage = {0x0005B67C, "hello host"};
inline constexpr sample_text kSampleRoomsGotMessage = {0x0005B68C, "got your three"};
inline constexpr sample_text kSampleRoomsHostComment = {0x0005B6AC, "the host's run"};
inline constexpr sample_text kSampleRoomsGuestComment = {0x0005B6BC, "the guest's run"};
inline constexpr sample_text kSampleRoomsFmtOffline = {0x0005B6CC, "[sample] rooms: context start event 0x%04X (0x%08X); no rooms offline\n"};
inline constexpr sample_text kSampleRoomsFmtStarted = {0x0005B713, "[sample] rooms: playing the %s, context %u started\n"};
inline constexpr sample_text kSampleRoomsFmtCreated = {0x0005B747, "[sample] rooms: created room %u with attributes 0x4C = 7 and 0x54 'tovarin' (0x%08X)\n"};
inline constexpr sample_text kSampleRoomsFmtJoined = {0x0005B79D, "[sample] rooms: a member joined\n"};
inline constexpr sample_text kSampleRoomsFmtAlone = {0x0005B7BE, "[sample] rooms: nobody joined; left the room (0x%08X)\n"};
inline constexpr sample_text kSampleRoomsFmtNoRoom = {0x0005B7F5, "[sample] rooms: no room found\n"};
inline constexpr sample_text kSampleRoomsFmtFound = {0x0005B814, "[sample] rooms: the filter 0x4C = 7 found %u room; joined room %u (0x%08X)\n"};
inline constexpr sample_text kSampleRoomsFmtEstablished = {0x0005B860, "[sample] rooms: signaling Established with %s\n"};
inline constexpr sample_text kSampleRoomsFmtMessage = {0x0005B88F, "[sample] rooms: message from %s: '%s'\n"};
inline constexpr sample_text kSampleRoomsFmtDatagrams = {0x0005B8B6, "[sample] rooms: %u of 3 P2P datagrams from %u.%u.%u.%u, and ours arrived\n"};
inline constexpr sample_text kSampleRoomsFmtHostEnd = {0x0005B900, "[sample] rooms: room data changed (%u internal attribute), member left %u, Dead %u; left 0x%08X\n"};
inline constexpr sample_text kSampleRoomsFmtGuestEnd = {0x0005B961, "[sample] rooms: changed the internal room data (0x%08X) and left (0x%08X)\n"};
inline constexpr sample_text kSampleRoomsFmtEnd = {0x0005B9AC, "[sample] rooms: context destroyed 0x%08X, Matching2 term 0x%08X, signaling term 0x%08X, socket closed 0x%08X, NP term 0x%08X\n"};
inline constexpr sample_text kSampleRoomsFmtScoreRecord = {0x0005BA2A, "[sample] score: %s records %u on board 2 (0x%08X, rank %u); the board holds %u records\n"};
inline constexpr sample_text kSampleRoomsFmtScoreRank = {0x0005BA82, "[sample] score: board 2 rank %u: %s, %u, '%s'\n"};
inline constexpr sample_text kSampleRoomsFmtScoreNpId = {0x0005BAB1, "[sample] score: by NP ID 0x%08X: %s rank %u, %s rank %u\n"};
inline constexpr sample_text kSampleRoomsTexts[] = {kSampleRoomsCommId, kSampleRoomsGuestNpId, kSampleRoomsHostNpId, kSampleRoomsRoleHost, kSampleRoomsRoleGuest, kSampleRoomsAttrText, kSampleRoomsRoomData, kSampleRoomsHostMessage, kSampleRoomsGuestMessage, kSampleRoomsGotMessage, kSampleRoomsHostComment, kSampleRoomsGuestComment, kSampleRoomsFmtOffline, kSampleRoomsFmtStarted, kSampleRoomsFmtCreated, kSampleRoomsFmtJoined, kSampleRoomsFmtAlone, kSampleRoomsFmtNoRoom, kSampleRoomsFmtFound, kSampleRoomsFmtEstablished, kSampleRoomsFmtMessage, kSampleRoomsFmtDatagrams, kSampleRoomsFmtHostEnd, kSampleRoomsFmtGuestEnd, kSampleRoomsFmtEnd, kSampleRoomsFmtScoreRecord, kSampleRoomsFmtScoreRank, kSampleRoomsFmtScoreNpId};
// The translation (generated/sample_rooms.cpp) names the formats by these addresses.
static_assert(kSampleRoomsFmtOffline.address == 0x0005B6CC &&
              kSampleRoomsFmtStarted.address == 0x0005B713 &&
              kSampleRoomsFmtCreated.address == 0x0005B747 &&
              kSampleRoomsFmtJoined.address == 0x0005B79D &&
              kSampleRoomsFmtAlone.address == 0x0005B7BE &&
              kSampleRoomsFmtNoRoom.address == 0x0005B7F5 &&
              kSampleRoomsFmtFound.address == 0x0005B814 &&
              kSampleRoomsFmtEstablished.address == 0x0005B860 &&
              kSampleRoomsFmtMessage.address == 0x0005B88F &&
              kSampleRoomsFmtDatagrams.address == 0x0005B8B6 &&
              kSampleRoomsFmtHostEnd.address == 0x0005B900 &&
              kSampleRoomsFmtGuestEnd.address == 0x0005B961 &&
              kSampleRoomsFmtEnd.address == 0x0005B9AC &&
              kSampleRoomsFmtScoreRecord.address == 0x0005BA2A &&
              kSampleRoomsFmtScoreRank.address == 0x0005BA82 &&
              kSampleRoomsFmtScoreNpId.address == 0x0005BAB1);
static_assert(sample_text_end(kSampleRoomsFmtScoreNpId) <= kSampleRoomsDataEnd);
inline constexpr uint32_t kSampleRoomsBlock0Words[] = {kSampleRoomsRecordEventCode, kSampleToc};   // the request and room event callbacks (event in r5)
inline constexpr uint32_t kSampleRoomsBlock1Words[] = {kSampleRoomsRecordMessageCode, kSampleToc};   // the room message and signaling callbacks (event in r6)
inline constexpr uint32_t kSampleRoomsBlock2Words[] = {kSampleRoomsRecordContextCode, kSampleToc};   // the context callback (event in r4)
inline constexpr uint32_t kSampleRoomsBlock3Words[] = {kSampleRoomsIgnoreCode, kSampleToc};   // the signaling context handler
inline constexpr uint32_t kSampleRoomsBlock4Words[] = {0x0005B4A0, 0x00000000, 0x00000000, 0x00000000};   // the default request option: the recording callback
inline constexpr uint32_t kSampleRoomsBlock5Words[] = {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000004, 0x00000000, 0x00000000, 0x00000000, 0x0005B5AC, 0x00000001, 0x0005B5B4, 0x00000001, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000};   // CreateJoinRoom: 4 slots, an integer and a binary attribute
inline constexpr uint32_t kSampleRoomsBlock6Words[] = {0x004C0000, 0x00000007};   // attribute 0x4C = 7
inline constexpr uint32_t kSampleRoomsBlock7Words[] = {0x00540000, 0x0005B538, 0x00000007};   // attribute 0x54 = 'tovarin'
inline constexpr uint32_t kSampleRoomsBlock8Words[] = {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000001, 0x0000000A, 0x00000000, 0x00000000, 0x0005B5F8, 0x00000001, 0x00000000, 0x00000000, 0x00000000, 0x00000000};   // SearchRoom: ranks 1..10, one filter
inline constexpr uint32_t kSampleRoomsBlock9Words[] = {0x01000000, 0x004C0000, 0x00000007};   // attribute 0x4C equal to 7
inline constexpr uint32_t kSampleRoomsBlock10Words[] = {0x00000000, 0x00000000, 0x04000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000};   // SendRoomMessage: to every member (the room, text and length filled in)
inline constexpr uint32_t kSampleRoomsBlock11Words[] = {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x0005B660, 0x00000001};   // SetRoomDataInternal: one binary attribute
inline constexpr uint32_t kSampleRoomsBlock12Words[] = {0x00570000, 0x0005B540, 0x00000002};   // internal attribute 0x57 = 'gd'
inline constexpr uint32_t kSampleRoomsBlock13Words[] = {0x10020000, 0x00000000, 0x00010000, 0x00000000};   // the P2P socket: virtual port 1
inline constexpr sample_word_block kSampleRoomsDataBlocks[] = {
    {0x0005B4A0, kSampleRoomsBlock0Words, 2},
    {0x0005B4A8, kSampleRoomsBlock1Words, 2},
    {0x0005B4B0, kSampleRoomsBlock2Words, 2},
    {0x0005B4B8, kSampleRoomsBlock3Words, 2},
    {0x0005B4D0, kSampleRoomsBlock4Words, 4},
    {0x0005B548, kSampleRoomsBlock5Words, 25},
    {0x0005B5AC, kSampleRoomsBlock6Words, 2},
    {0x0005B5B4, kSampleRoomsBlock7Words, 3},
    {0x0005B5C0, kSampleRoomsBlock8Words, 14},
    {0x0005B5F8, kSampleRoomsBlock9Words, 3},
    {0x0005B628, kSampleRoomsBlock10Words, 7},
    {0x0005B648, kSampleRoomsBlock11Words, 6},
    {0x0005B660, kSampleRoomsBlock12Words, 3},
    {0x0005B69C, kSampleRoomsBlock13Words, 4},
};
// An import stub at `at` whose descriptor slot is `slot` in the network
// scenes' data segment, reached from 0x60000 with a negative displacement.
#define ROOMS_STUB(at, slot)                                                                                \
    {at + 0x00, 0x39800000},                         /* li r12,0 */                                        \
    {at + 0x04, 0x658C0006},                         /* oris r12,r12,6 */                                  \
    {at + 0x08, 0x818C0000u | (((slot) - 0x60000) & 0xFFFF)}, /* lwz r12,slot-0x60000(r12) */                \
    {at + 0x0C, 0xF8410028},                         /* std r2,40(r1) */                                   \
    {at + 0x10, 0x800C0000},                         /* lwz r0,0(r12) */                                   \
    {at + 0x14, 0x804C0004},                         /* lwz r2,4(r12) */                                   \
    {at + 0x18, 0x7C0903A6},                         /* mtctr r0 */                                        \
    {at + 0x1C, 0x4E800420}                          /* bctr */
inline constexpr sample_word kSampleRoomsWords[] = {
    // the request and room event callback (r5 = event, r6 = key, r7 = error, r8 = size): counts the event in its entry
    {0x56400, ppc_lis(11, 0x2A4)},
    {0x56404, ppc_rlwinm(12, 5, 28, 20, 23)},
    {0x56408, ppc_rlwinm(10, 5, 4, 24, 27)},
    {0x5640C, ppc_add(12, 12, 10)},
    {0x56410, ppc_add(12, 12, 11)},
    {0x56414, ppc_lwz(10, 0x1000, 12)},
    {0x56418, ppc_addi(10, 10, 1)},
    {0x5641C, ppc_stw(10, 0x1000, 12)},
    {0x56420, ppc_stw(6, 0x1004, 12)},
    {0x56424, ppc_stw(7, 0x1008, 12)},
    {0x56428, ppc_stw(8, 0x100C, 12)},
    {0x5642C, ppc_li(3, 0)},
    {0x56430, ppc_blr()},
    // the room message and signaling callback (r6 = event, r7 = key, r8 = error, r9 = size)
    {0x56440, ppc_mr(5, 6)},
    {0x56444, ppc_mr(6, 7)},
    {0x56448, ppc_mr(7, 8)},
    {0x5644C, ppc_mr(8, 9)},
    {0x56450, ppc_lis(11, 0x2A4)},
    {0x56454, ppc_rlwinm(12, 5, 28, 20, 23)},
    {0x56458, ppc_rlwinm(10, 5, 4, 24, 27)},
    {0x5645C, ppc_add(12, 12, 10)},
    {0x56460, ppc_add(12, 12, 11)},
    {0x56464, ppc_lwz(10, 0x1000, 12)},
    {0x56468, ppc_addi(10, 10, 1)},
    {0x5646C, ppc_stw(10, 0x1000, 12)},
    {0x56470, ppc_stw(6, 0x1004, 12)},
    {0x56474, ppc_stw(7, 0x1008, 12)},
    {0x56478, ppc_stw(8, 0x100C, 12)},
    {0x5647C, ppc_li(3, 0)},
    {0x56480, ppc_blr()},
    // the context callback (r4 = event, r6 = error)
    {0x564C0, ppc_mr(5, 4)},
    {0x564C4, ppc_mr(7, 6)},
    {0x564C8, ppc_li(6, 0)},
    {0x564CC, ppc_li(8, 0)},
    {0x564D0, ppc_lis(11, 0x2A4)},
    {0x564D4, ppc_rlwinm(12, 5, 28, 20, 23)},
    {0x564D8, ppc_rlwinm(10, 5, 4, 24, 27)},
    {0x564DC, ppc_add(12, 12, 10)},
    {0x564E0, ppc_add(12, 12, 11)},
    {0x564E4, ppc_lwz(10, 0x1000, 12)},
    {0x564E8, ppc_addi(10, 10, 1)},
    {0x564EC, ppc_stw(10, 0x1000, 12)},
    {0x564F0, ppc_stw(6, 0x1004, 12)},
    {0x564F4, ppc_stw(7, 0x1008, 12)},
    {0x564F8, ppc_stw(8, 0x100C, 12)},
    {0x564FC, ppc_li(3, 0)},
    {0x56500, ppc_blr()},
    // the signaling context handler
    {0x56540, ppc_li(3, 0)},
    {0x56544, ppc_blr()},
    // wait_event(r3 = an entry, r4 = a count): 1 once the count is reached, 0 after 30 s
    {0x56580, ppc_mflr(0)},
    {0x56584, ppc_std(0, 0x10, 1)},
    {0x56588, ppc_stdu(1, -0x80, 1)},
    {0x5658C, ppc_std(29, 0x78, 1)},
    {0x56590, ppc_std(28, 0x70, 1)},
    {0x56594, ppc_std(27, 0x68, 1)},
    {0x56598, ppc_mr(29, 3)},
    {0x5659C, ppc_mr(28, 4)},
    {0x565A0, ppc_li(27, 0xBB8)},
    {0x565A4, ppc_bl(0x565A4, 0x13480)},        // cellSysutilCheckCallback
    {0x565A8, ppc_lwz(9, 0, 29)},
    {0x565AC, ppc_cmplw(9, 28)},
    {0x565B0, ppc_bc(4, 0, 0x565B0, 0x565D4)},
    {0x565B4, ppc_li(3, 0x2710)},
    {0x565B8, ppc_li(11, 0x8D)},
    {0x565BC, ppc_sc()},
    {0x565C0, ppc_addi(27, 27, -1)},
    {0x565C4, ppc_cmpwi(27, 0)},
    {0x565C8, ppc_bne(0x565C8, 0x565A4)},
    {0x565CC, ppc_li(3, 0)},
    {0x565D0, ppc_b(0x565D0, 0x565D8)},
    {0x565D4, ppc_li(3, 1)},
    {0x565D8, ppc_ld(29, 0x78, 1)},
    {0x565DC, ppc_ld(28, 0x70, 1)},
    {0x565E0, ppc_ld(27, 0x68, 1)},
    {0x565E4, ppc_addi(1, 1, 0x80)},
    {0x565E8, ppc_ld(0, 0x10, 1)},
    {0x565EC, ppc_mtlr(0)},
    {0x565F0, ppc_blr()},
    // wait_board(r3 = a transaction, r4 = a board, r5 = records): the records held, after 60 s at most
    {0x56600, ppc_mflr(0)},
    {0x56604, ppc_std(0, 0x10, 1)},
    {0x56608, ppc_stdu(1, -0x100, 1)},
    {0x5660C, ppc_std(30, 0xF8, 1)},
    {0x56610, ppc_std(29, 0xF0, 1)},
    {0x56614, ppc_std(28, 0xE8, 1)},
    {0x56618, ppc_std(27, 0xE0, 1)},
    {0x5661C, ppc_std(26, 0xD8, 1)},
    {0x56620, ppc_lis(30, 0x2A4)},
    {0x56624, ppc_mr(29, 3)},
    {0x56628, ppc_mr(28, 4)},
    {0x5662C, ppc_mr(26, 5)},
    {0x56630, ppc_li(27, 0x258)},
    {0x56634, ppc_li(9, 0)},
    {0x56638, ppc_std(9, 0x70, 1)},
    {0x5663C, ppc_li(9, 0xA)},
    {0x56640, ppc_std(9, 0x78, 1)},
    {0x56644, ppc_addi(9, 30, 0x220)},
    {0x56648, ppc_std(9, 0x80, 1)},
    {0x5664C, ppc_addi(9, 30, 0x218)},
    {0x56650, ppc_std(9, 0x88, 1)},
    {0x56654, ppc_li(9, 0)},
    {0x56658, ppc_std(9, 0x90, 1)},
    {0x5665C, ppc_mr(3, 29)},
    {0x56660, ppc_mr(4, 28)},
    {0x56664, ppc_li(5, 1)},
    {0x56668, ppc_addi(6, 30, 0x3000)},
    {0x5666C, ppc_li(7, 0x500)},
    {0x56670, ppc_addi(8, 30, 0x3800)},
    {0x56674, ppc_li(9, 0x280)},
    {0x56678, ppc_li(10, 0)},
    {0x5667C, ppc_bl(0x5667C, 0x577C0)},        // sceNpScoreGetRankingByRange
    {0x56680, ppc_stw(3, 0x214, 30)},
    {0x56684, ppc_lwz(9, 0x218, 30)},
    {0x56688, ppc_cmplw(9, 26)},
    {0x5668C, ppc_bc(4, 0, 0x5668C, 0x566AC)},
    {0x56690, ppc_lis(3, 1)},
    {0x56694, ppc_ori(3, 3, 0x86A0)},
    {0x56698, ppc_li(11, 0x8D)},
    {0x5669C, ppc_sc()},
    {0x566A0, ppc_addi(27, 27, -1)},
    {0x566A4, ppc_cmpwi(27, 0)},
    {0x566A8, ppc_bne(0x566A8, 0x56634)},
    {0x566AC, ppc_lwz(3, 0x218, 30)},
    {0x566B0, ppc_ld(30, 0xF8, 1)},
    {0x566B4, ppc_ld(29, 0xF0, 1)},
    {0x566B8, ppc_ld(28, 0xE8, 1)},
    {0x566BC, ppc_ld(27, 0xE0, 1)},
    {0x566C0, ppc_ld(26, 0xD8, 1)},
    {0x566C4, ppc_addi(1, 1, 0x100)},
    {0x566C8, ppc_ld(0, 0x10, 1)},
    {0x566CC, ppc_mtlr(0)},
    {0x566D0, ppc_blr()},
    // the score lines: the score scene, then online a record on board 2 and both players records
    {0x56700, ppc_mflr(0)},
    {0x56704, ppc_std(0, 0x10, 1)},
    {0x56708, ppc_stdu(1, -0x100, 1)},
    {0x5670C, ppc_std(31, 0xF8, 1)},
    {0x56710, ppc_std(30, 0xF0, 1)},
    {0x56714, ppc_std(29, 0xE8, 1)},
    {0x56718, ppc_std(28, 0xE0, 1)},
    {0x5671C, ppc_std(27, 0xD8, 1)},
    {0x56720, ppc_bl(0x56720, 0x52C00)},        // the score scene
    {0x56724, ppc_lis(31, 5)},
    {0x56728, ppc_ori(31, 31, 0xB400)},
    {0x5672C, ppc_lis(30, 0x2A4)},
    {0x56730, ppc_lwz(29, 0xF0, 30)},
    {0x56734, ppc_cmpwi(29, 0)},
    {0x56738, ppc_beq(0x56738, 0x568A0)},
    // online (r29: 1 the host, 2 the guest): NP, its score library, a context and a transaction
    {0x5673C, ppc_lis(3, 1)},
    {0x56740, ppc_lis(4, 0x2A5)},
    {0x56744, ppc_bl(0x56744, 0x57300)},        // sceNpInit
    {0x56748, ppc_bl(0x56748, 0x576E0)},        // sceNpScoreInit
    {0x5674C, ppc_addi(3, 31, 0xC0)},
    {0x56750, ppc_li(4, 0)},
    {0x56754, ppc_li(5, 0)},
    {0x56758, ppc_bl(0x56758, 0x57720)},        // sceNpScoreCreateTitleCtx
    {0x5675C, ppc_mr(28, 3)},
    {0x56760, ppc_bl(0x56760, 0x57760)},        // sceNpScoreCreateTransactionCtx
    {0x56764, ppc_mr(27, 3)},
    // the record on board 2: the host 500, the guest 700, each with its comment
    {0x56768, ppc_mr(3, 27)},
    {0x5676C, ppc_li(4, 2)},
    {0x56770, ppc_mulli(5, 29, 0xC8)},
    {0x56774, ppc_addi(5, 5, 0x12C)},
    {0x56778, ppc_addi(9, 29, -1)},
    {0x5677C, ppc_mulli(9, 9, 0x10)},
    {0x56780, ppc_add(6, 31, 9)},
    {0x56784, ppc_addi(6, 6, 0x2AC)},
    {0x56788, ppc_li(7, 0)},
    {0x5678C, ppc_addi(8, 30, 0x210)},
    {0x56790, ppc_bl(0x56790, 0x577A0)},        // sceNpScoreRecordScore
    {0x56794, ppc_stw(3, 0x20C, 30)},
    // both players' records by range, once the board holds both
    {0x56798, ppc_mr(3, 27)},
    {0x5679C, ppc_li(4, 2)},
    {0x567A0, ppc_li(5, 2)},
    {0x567A4, ppc_bl(0x567A4, 0x56600)},        // wait_board
    {0x567A8, ppc_lis(3, 5)},
    {0x567AC, ppc_ori(3, 3, 0xBA2A)},
    {0x567B0, ppc_li(9, 2)},
    {0x567B4, ppc_subf(9, 29, 9)},
    {0x567B8, ppc_mulli(9, 9, 0x24)},
    {0x567BC, ppc_add(4, 31, 9)},
    {0x567C0, ppc_addi(4, 4, 0xE0)},
    {0x567C4, ppc_mulli(5, 29, 0xC8)},
    {0x567C8, ppc_addi(5, 5, 0x12C)},
    {0x567CC, ppc_lwz(6, 0x20C, 30)},
    {0x567D0, ppc_lwz(7, 0x210, 30)},
    {0x567D4, ppc_lwz(8, 0x218, 30)},
    {0x567D8, ppc_bl(0x567D8, 0x11000)},        // print_line
    {0x567DC, ppc_lis(3, 5)},
    {0x567E0, ppc_ori(3, 3, 0xBA82)},
    {0x567E4, ppc_lwz(4, 0x3058, 30)},
    {0x567E8, ppc_addi(5, 30, 0x3000)},
    {0x567EC, ppc_lwz(6, 0x306C, 30)},
    {0x567F0, ppc_addi(7, 30, 0x3800)},
    {0x567F4, ppc_bl(0x567F4, 0x11000)},        // print_line
    {0x567F8, ppc_lis(3, 5)},
    {0x567FC, ppc_ori(3, 3, 0xBA82)},
    {0x56800, ppc_lwz(4, 0x30D8, 30)},
    {0x56804, ppc_addi(5, 30, 0x3080)},
    {0x56808, ppc_lwz(6, 0x30EC, 30)},
    {0x5680C, ppc_addi(7, 30, 0x3840)},
    {0x56810, ppc_bl(0x56810, 0x11000)},        // print_line
    // and by NP ID: the guest, then the host
    {0x56814, ppc_li(9, 0)},
    {0x56818, ppc_std(9, 0x70, 1)},
    {0x5681C, ppc_std(9, 0x78, 1)},
    {0x56820, ppc_li(9, 2)},
    {0x56824, ppc_std(9, 0x80, 1)},
    {0x56828, ppc_addi(9, 30, 0x220)},
    {0x5682C, ppc_std(9, 0x88, 1)},
    {0x56830, ppc_addi(9, 30, 0x218)},
    {0x56834, ppc_std(9, 0x90, 1)},
    {0x56838, ppc_li(9, 0)},
    {0x5683C, ppc_std(9, 0x98, 1)},
    {0x56840, ppc_mr(3, 27)},
    {0x56844, ppc_li(4, 2)},
    {0x56848, ppc_addi(5, 31, 0xE0)},
    {0x5684C, ppc_li(6, 0x48)},
    {0x56850, ppc_addi(7, 30, 0x3C00)},
    {0x56854, ppc_li(8, 0x110)},
    {0x56858, ppc_addi(9, 30, 0x3E00)},
    {0x5685C, ppc_li(10, 0x80)},
    {0x56860, ppc_bl(0x56860, 0x577E0)},        // sceNpScoreGetRankingByNpId
    {0x56864, ppc_stw(3, 0x228, 30)},
    {0x56868, ppc_lis(3, 5)},
    {0x5686C, ppc_ori(3, 3, 0xBAB1)},
    {0x56870, ppc_lwz(4, 0x228, 30)},
    {0x56874, ppc_addi(5, 31, 0xE0)},
    {0x56878, ppc_lwz(6, 0x3C60, 30)},
    {0x5687C, ppc_addi(7, 31, 0x104)},
    {0x56880, ppc_lwz(8, 0x3CE8, 30)},
    {0x56884, ppc_bl(0x56884, 0x11000)},        // print_line
    {0x56888, ppc_mr(3, 27)},
    {0x5688C, ppc_bl(0x5688C, 0x57780)},        // sceNpScoreDestroyTransactionCtx
    {0x56890, ppc_mr(3, 28)},
    {0x56894, ppc_bl(0x56894, 0x57740)},        // sceNpScoreDestroyTitleCtx
    {0x56898, ppc_bl(0x56898, 0x57700)},        // sceNpScoreTerm
    {0x5689C, ppc_bl(0x5689C, 0x57320)},        // sceNpTerm
    {0x568A0, ppc_ld(31, 0xF8, 1)},
    {0x568A4, ppc_ld(30, 0xF0, 1)},
    {0x568A8, ppc_ld(29, 0xE8, 1)},
    {0x568AC, ppc_ld(28, 0xE0, 1)},
    {0x568B0, ppc_ld(27, 0xD8, 1)},
    {0x568B4, ppc_addi(1, 1, 0x100)},
    {0x568B8, ppc_ld(0, 0x10, 1)},
    {0x568BC, ppc_mtlr(0)},
    {0x568C0, ppc_blr()},
    // the rooms scene: r31 = its data, r30 = its scratch, r29 = 1 for the guest, r28 = the context
    {0x56900, ppc_mflr(0)},
    {0x56904, ppc_std(0, 0x10, 1)},
    {0x56908, ppc_stdu(1, -0x100, 1)},
    {0x5690C, ppc_std(31, 0xF8, 1)},
    {0x56910, ppc_std(30, 0xF0, 1)},
    {0x56914, ppc_std(29, 0xE8, 1)},
    {0x56918, ppc_std(28, 0xE0, 1)},
    {0x5691C, ppc_std(27, 0xD8, 1)},
    {0x56920, ppc_std(26, 0xD0, 1)},
    {0x56924, ppc_std(25, 0xC8, 1)},
    {0x56928, ppc_std(24, 0xC0, 1)},
    {0x5692C, ppc_lis(31, 5)},
    {0x56930, ppc_ori(31, 31, 0xB400)},
    {0x56934, ppc_lis(30, 0x2A4)},
    {0x56938, ppc_li(29, 0)},
    {0x5693C, ppc_li(9, 0)},
    {0x56940, ppc_stw(9, 0xF0, 30)},
    // NP and the player's NP ID: TovarinGuest plays the guest, anyone else the host
    {0x56944, ppc_lis(3, 1)},
    {0x56948, ppc_lis(4, 0x2A5)},
    {0x5694C, ppc_bl(0x5694C, 0x57300)},        // sceNpInit
    {0x56950, ppc_stw(3, 0, 30)},
    {0x56954, ppc_addi(3, 30, 0x110)},
    {0x56958, ppc_bl(0x56958, 0x57340)},        // sceNpManagerGetNpId
    {0x5695C, ppc_stw(3, 4, 30)},
    {0x56960, ppc_lwz(9, 0x110, 30)},
    {0x56964, ppc_lwz(10, 0xE0, 31)},
    {0x56968, ppc_cmplw(9, 10)},
    {0x5696C, ppc_bne(0x5696C, 0x569A4)},
    {0x56970, ppc_lwz(9, 0x114, 30)},
    {0x56974, ppc_lwz(10, 0xE4, 31)},
    {0x56978, ppc_cmplw(9, 10)},
    {0x5697C, ppc_bne(0x5697C, 0x569A4)},
    {0x56980, ppc_lwz(9, 0x118, 30)},
    {0x56984, ppc_lwz(10, 0xE8, 31)},
    {0x56988, ppc_cmplw(9, 10)},
    {0x5698C, ppc_bne(0x5698C, 0x569A4)},
    {0x56990, ppc_lwz(9, 0x11C, 30)},
    {0x56994, ppc_lwz(10, 0xEC, 31)},
    {0x56998, ppc_cmplw(9, 10)},
    {0x5699C, ppc_bne(0x5699C, 0x569A4)},
    {0x569A0, ppc_li(29, 1)},
    // r24 = the other player's NP ID
    {0x569A4, ppc_mulli(9, 29, 0x24)},
    {0x569A8, ppc_add(24, 31, 9)},
    {0x569AC, ppc_addi(24, 24, 0xE0)},
    // signaling, Matching2, a context and its callbacks
    {0x569B0, ppc_li(3, 0)},
    {0x569B4, ppc_li(4, 0)},
    {0x569B8, ppc_li(5, 0)},
    {0x569BC, ppc_li(6, 0)},
    {0x569C0, ppc_bl(0x569C0, 0x57360)},        // sceNpSignalingInit
    {0x569C4, ppc_stw(3, 8, 30)},
    {0x569C8, ppc_li(3, 0)},
    {0x569CC, ppc_addi(4, 31, 0xB8)},
    {0x569D0, ppc_li(5, 0)},
    {0x569D4, ppc_addi(6, 30, 0x104)},
    {0x569D8, ppc_bl(0x569D8, 0x573A0)},        // sceNpSignalingCreateCtx
    {0x569DC, ppc_li(3, 0)},
    {0x569E0, ppc_li(4, 0)},
    {0x569E4, ppc_li(5, 0)},
    {0x569E8, ppc_bl(0x569E8, 0x57400)},        // sceNpMatching2Init
    {0x569EC, ppc_stw(3, 0xC, 30)},
    {0x569F0, ppc_li(3, 0)},
    {0x569F4, ppc_addi(4, 31, 0xC0)},
    {0x569F8, ppc_li(5, 0)},
    {0x569FC, ppc_addi(6, 30, 0x100)},
    {0x56A00, ppc_bl(0x56A00, 0x57440)},        // sceNpMatching2CreateContext
    {0x56A04, ppc_stw(3, 0x10, 30)},
    {0x56A08, ppc_lhz(28, 0x100, 30)},
    {0x56A0C, ppc_mr(3, 28)},
    {0x56A10, ppc_addi(4, 31, 0xB0)},
    {0x56A14, ppc_li(5, 0)},
    {0x56A18, ppc_bl(0x56A18, 0x57480)},        // sceNpMatching2RegisterContextCallback
    {0x56A1C, ppc_mr(3, 28)},
    {0x56A20, ppc_addi(4, 31, 0xA0)},
    {0x56A24, ppc_li(5, 0)},
    {0x56A28, ppc_bl(0x56A28, 0x574A0)},        // sceNpMatching2RegisterRoomEventCallback
    {0x56A2C, ppc_mr(3, 28)},
    {0x56A30, ppc_addi(4, 31, 0xA8)},
    {0x56A34, ppc_li(5, 0)},
    {0x56A38, ppc_bl(0x56A38, 0x574C0)},        // sceNpMatching2RegisterRoomMessageCallback
    {0x56A3C, ppc_mr(3, 28)},
    {0x56A40, ppc_addi(4, 31, 0xA8)},
    {0x56A44, ppc_li(5, 0)},
    {0x56A48, ppc_bl(0x56A48, 0x574E0)},        // sceNpMatching2RegisterSignalingCallback
    {0x56A4C, ppc_mr(3, 28)},
    {0x56A50, ppc_addi(4, 31, 0xD0)},
    {0x56A54, ppc_bl(0x56A54, 0x57500)},        // sceNpMatching2SetDefaultRequestOptParam
    // the P2P datagram socket on virtual port 1, bound before the start
    {0x56A58, ppc_li(3, 0)},
    {0x56A5C, ppc_bl(0x56A5C, 0x57620)},        // sys_net_initialize_network_ex
    {0x56A60, ppc_li(3, 2)},
    {0x56A64, ppc_li(4, 6)},
    {0x56A68, ppc_li(5, 0)},
    {0x56A6C, ppc_bl(0x56A6C, 0x57640)},        // socket
    {0x56A70, ppc_mr(26, 3)},
    {0x56A74, ppc_mr(3, 26)},
    {0x56A78, ppc_addi(4, 31, 0x29C)},
    {0x56A7C, ppc_li(5, 0x10)},
    {0x56A80, ppc_bl(0x56A80, 0x57660)},        // bind
    // the start, and its event at the next pumps
    {0x56A84, ppc_mr(3, 28)},
    {0x56A88, ppc_bl(0x56A88, 0x57520)},        // sceNpMatching2ContextStart
    {0x56A8C, ppc_stw(3, 0x14, 30)},
    {0x56A90, ppc_li(27, 0x64)},
    {0x56A94, ppc_bl(0x56A94, 0x13480)},        // cellSysutilCheckCallback
    {0x56A98, ppc_lwz(9, 0x1620, 30)},
    {0x56A9C, ppc_lwz(10, 0x1610, 30)},
    {0x56AA0, ppc_add(9, 9, 10)},
    {0x56AA4, ppc_cmpwi(9, 0)},
    {0x56AA8, ppc_bne(0x56AA8, 0x56AC4)},
    {0x56AAC, ppc_li(3, 0x2710)},
    {0x56AB0, ppc_li(11, 0x8D)},
    {0x56AB4, ppc_sc()},
    {0x56AB8, ppc_addi(27, 27, -1)},
    {0x56ABC, ppc_cmpwi(27, 0)},
    {0x56AC0, ppc_bne(0x56AC0, 0x56A94)},
    {0x56AC4, ppc_lwz(9, 0x1620, 30)},
    {0x56AC8, ppc_cmpwi(9, 0)},
    {0x56ACC, ppc_bne(0x56ACC, 0x56AE8)},
    {0x56AD0, ppc_lis(3, 5)},
    {0x56AD4, ppc_ori(3, 3, 0xB6CC)},
    {0x56AD8, ppc_li(4, 0x6F01)},
    {0x56ADC, ppc_lwz(5, 0x1618, 30)},
    {0x56AE0, ppc_bl(0x56AE0, 0x11000)},        // print_line
    {0x56AE4, ppc_b(0x56AE4, 0x570B0)},
    {0x56AE8, ppc_addi(9, 29, 1)},
    {0x56AEC, ppc_stw(9, 0xF0, 30)},
    {0x56AF0, ppc_lis(3, 5)},
    {0x56AF4, ppc_ori(3, 3, 0xB713)},
    {0x56AF8, ppc_mulli(9, 29, 8)},
    {0x56AFC, ppc_add(4, 31, 9)},
    {0x56B00, ppc_addi(4, 4, 0x128)},
    {0x56B04, ppc_mr(5, 28)},
    {0x56B08, ppc_bl(0x56B08, 0x11000)},        // print_line
    {0x56B0C, ppc_cmpwi(29, 0)},
    {0x56B10, ppc_bne(0x56B10, 0x56BD8)},
    // the host: a room with an integer and a binary attribute, then the guest
    {0x56B14, ppc_mr(3, 28)},
    {0x56B18, ppc_addi(4, 31, 0x148)},
    {0x56B1C, ppc_li(5, 0)},
    {0x56B20, ppc_li(6, 0)},
    {0x56B24, ppc_bl(0x56B24, 0x57540)},        // sceNpMatching2CreateJoinRoom
    {0x56B28, ppc_stw(3, 0x18, 30)},
    {0x56B2C, ppc_addi(3, 30, 0x1010)},
    {0x56B30, ppc_li(4, 1)},
    {0x56B34, ppc_bl(0x56B34, 0x56580)},        // wait_event
    {0x56B38, ppc_mr(3, 28)},
    {0x56B3C, ppc_lwz(4, 0x1014, 30)},
    {0x56B40, ppc_addi(5, 30, 0x2000)},
    {0x56B44, ppc_li(6, 0x1000)},
    {0x56B48, ppc_bl(0x56B48, 0x57600)},        // sceNpMatching2GetEventData
    {0x56B4C, ppc_lwz(9, 0x2000, 30)},
    {0x56B50, ppc_ld(10, 0x10, 9)},
    {0x56B54, ppc_std(10, 0x220, 31)},
    {0x56B58, ppc_std(10, 0x228, 31)},
    {0x56B5C, ppc_std(10, 0x248, 31)},
    {0x56B60, ppc_lis(3, 5)},
    {0x56B64, ppc_ori(3, 3, 0xB747)},
    {0x56B68, ppc_lwz(4, 0x14, 9)},
    {0x56B6C, ppc_lwz(5, 0x1018, 30)},
    {0x56B70, ppc_bl(0x56B70, 0x11000)},        // print_line
    {0x56B74, ppc_addi(3, 30, 0x1110)},
    {0x56B78, ppc_li(4, 1)},
    {0x56B7C, ppc_bl(0x56B7C, 0x56580)},        // wait_event
    {0x56B80, ppc_cmpwi(3, 0)},
    {0x56B84, ppc_beq(0x56B84, 0x56B98)},
    {0x56B88, ppc_lis(3, 5)},
    {0x56B8C, ppc_ori(3, 3, 0xB79D)},
    {0x56B90, ppc_bl(0x56B90, 0x11000)},        // print_line
    {0x56B94, ppc_b(0x56B94, 0x56CA8)},
    // nobody joined in 30 s: the host leaves its room, and the score lines have no one to wait for
    {0x56B98, ppc_mr(3, 28)},
    {0x56B9C, ppc_addi(4, 31, 0x220)},
    {0x56BA0, ppc_li(5, 0)},
    {0x56BA4, ppc_li(6, 0)},
    {0x56BA8, ppc_bl(0x56BA8, 0x575A0)},        // sceNpMatching2LeaveRoom
    {0x56BAC, ppc_stw(3, 0x28, 30)},
    {0x56BB0, ppc_addi(3, 30, 0x1030)},
    {0x56BB4, ppc_li(4, 1)},
    {0x56BB8, ppc_bl(0x56BB8, 0x56580)},        // wait_event
    {0x56BBC, ppc_lis(3, 5)},
    {0x56BC0, ppc_ori(3, 3, 0xB7BE)},
    {0x56BC4, ppc_lwz(4, 0x1038, 30)},
    {0x56BC8, ppc_bl(0x56BC8, 0x11000)},        // print_line
    {0x56BCC, ppc_li(9, 0)},
    {0x56BD0, ppc_stw(9, 0xF0, 30)},
    {0x56BD4, ppc_b(0x56BD4, 0x570B0)},
    // the guest: searches by the attribute until the room is listed, then joins it
    {0x56BD8, ppc_li(27, 0)},
    {0x56BDC, ppc_addi(27, 27, 1)},
    {0x56BE0, ppc_mr(3, 28)},
    {0x56BE4, ppc_addi(4, 31, 0x1C0)},
    {0x56BE8, ppc_li(5, 0)},
    {0x56BEC, ppc_li(6, 0)},
    {0x56BF0, ppc_bl(0x56BF0, 0x57560)},        // sceNpMatching2SearchRoom
    {0x56BF4, ppc_addi(3, 30, 0x1060)},
    {0x56BF8, ppc_mr(4, 27)},
    {0x56BFC, ppc_bl(0x56BFC, 0x56580)},        // wait_event
    {0x56C00, ppc_mr(3, 28)},
    {0x56C04, ppc_lwz(4, 0x1064, 30)},
    {0x56C08, ppc_addi(5, 30, 0x2000)},
    {0x56C0C, ppc_li(6, 0x1000)},
    {0x56C10, ppc_bl(0x56C10, 0x57600)},        // sceNpMatching2GetEventData
    {0x56C14, ppc_lwz(9, 0x2008, 30)},
    {0x56C18, ppc_cmpwi(9, 0)},
    {0x56C1C, ppc_bne(0x56C1C, 0x56C50)},
    {0x56C20, ppc_lis(3, 0)},
    {0x56C24, ppc_ori(3, 3, 0xC350)},
    {0x56C28, ppc_li(11, 0x8D)},
    {0x56C2C, ppc_sc()},
    {0x56C30, ppc_cmpwi(27, 0x258)},
    {0x56C34, ppc_bne(0x56C34, 0x56BDC)},
    // no room in 600 searches: nothing to join, and the score lines have no one to wait for
    {0x56C38, ppc_lis(3, 5)},
    {0x56C3C, ppc_ori(3, 3, 0xB7F5)},
    {0x56C40, ppc_bl(0x56C40, 0x11000)},        // print_line
    {0x56C44, ppc_li(9, 0)},
    {0x56C48, ppc_stw(9, 0xF0, 30)},
    {0x56C4C, ppc_b(0x56C4C, 0x570B0)},
    {0x56C50, ppc_lwz(9, 0x200C, 30)},
    {0x56C54, ppc_ld(10, 0x18, 9)},
    {0x56C58, ppc_std(10, 0x208, 31)},
    {0x56C5C, ppc_std(10, 0x220, 31)},
    {0x56C60, ppc_std(10, 0x228, 31)},
    {0x56C64, ppc_std(10, 0x248, 31)},
    {0x56C68, ppc_stw(10, 0x20, 30)},
    {0x56C6C, ppc_mr(3, 28)},
    {0x56C70, ppc_addi(4, 31, 0x208)},
    {0x56C74, ppc_li(5, 0)},
    {0x56C78, ppc_li(6, 0)},
    {0x56C7C, ppc_bl(0x56C7C, 0x57580)},        // sceNpMatching2JoinRoom
    {0x56C80, ppc_stw(3, 0x18, 30)},
    {0x56C84, ppc_addi(3, 30, 0x1020)},
    {0x56C88, ppc_li(4, 1)},
    {0x56C8C, ppc_bl(0x56C8C, 0x56580)},        // wait_event
    {0x56C90, ppc_lis(3, 5)},
    {0x56C94, ppc_ori(3, 3, 0xB814)},
    {0x56C98, ppc_lwz(4, 0x2008, 30)},
    {0x56C9C, ppc_lwz(5, 0x20, 30)},
    {0x56CA0, ppc_lwz(6, 0x1028, 30)},
    {0x56CA4, ppc_bl(0x56CA4, 0x11000)},        // print_line
    {0x56CA8, ppc_addi(3, 30, 0x1520)},
    {0x56CAC, ppc_li(4, 1)},
    {0x56CB0, ppc_bl(0x56CB0, 0x56580)},        // wait_event
    {0x56CB4, ppc_lis(3, 5)},
    {0x56CB8, ppc_ori(3, 3, 0xB860)},
    {0x56CBC, ppc_mr(4, 24)},
    {0x56CC0, ppc_bl(0x56CC0, 0x11000)},        // print_line
    // a room message each way, the host's first
    {0x56CC4, ppc_cmpwi(29, 0)},
    {0x56CC8, ppc_bne(0x56CC8, 0x56CF8)},
    {0x56CCC, ppc_mulli(9, 29, 0x10)},
    {0x56CD0, ppc_add(9, 31, 9)},
    {0x56CD4, ppc_addi(9, 9, 0x26C)},
    {0x56CD8, ppc_stw(9, 0x23C, 31)},
    {0x56CDC, ppc_li(9, 0x10)},
    {0x56CE0, ppc_stw(9, 0x240, 31)},
    {0x56CE4, ppc_mr(3, 28)},
    {0x56CE8, ppc_addi(4, 31, 0x228)},
    {0x56CEC, ppc_li(5, 0)},
    {0x56CF0, ppc_li(6, 0)},
    {0x56CF4, ppc_bl(0x56CF4, 0x575C0)},        // sceNpMatching2SendRoomMessage
    {0x56CF8, ppc_addi(3, 30, 0x1220)},
    {0x56CFC, ppc_li(4, 1)},
    {0x56D00, ppc_bl(0x56D00, 0x56580)},        // wait_event
    {0x56D04, ppc_mr(3, 28)},
    {0x56D08, ppc_lwz(4, 0x1224, 30)},
    {0x56D0C, ppc_addi(5, 30, 0x2000)},
    {0x56D10, ppc_li(6, 0x1000)},
    {0x56D14, ppc_bl(0x56D14, 0x57600)},        // sceNpMatching2GetEventData
    {0x56D18, ppc_lis(3, 5)},
    {0x56D1C, ppc_ori(3, 3, 0xB88F)},
    {0x56D20, ppc_lwz(4, 0x2008, 30)},
    {0x56D24, ppc_lwz(5, 0x200C, 30)},
    {0x56D28, ppc_bl(0x56D28, 0x11000)},        // print_line
    {0x56D2C, ppc_cmpwi(29, 0)},
    {0x56D30, ppc_beq(0x56D30, 0x56D60)},
    {0x56D34, ppc_mulli(9, 29, 0x10)},
    {0x56D38, ppc_add(9, 31, 9)},
    {0x56D3C, ppc_addi(9, 9, 0x26C)},
    {0x56D40, ppc_stw(9, 0x23C, 31)},
    {0x56D44, ppc_li(9, 0x10)},
    {0x56D48, ppc_stw(9, 0x240, 31)},
    {0x56D4C, ppc_mr(3, 28)},
    {0x56D50, ppc_addi(4, 31, 0x228)},
    {0x56D54, ppc_li(5, 0)},
    {0x56D58, ppc_li(6, 0)},
    {0x56D5C, ppc_bl(0x56D5C, 0x575C0)},        // sceNpMatching2SendRoomMessage
    // three P2P datagrams each way to the address of the other's signaling connection; each
    // side sends its three every 100 ms until the other says (by a room message) it holds them
    {0x56D60, ppc_lwz(3, 0x104, 30)},
    {0x56D64, ppc_mr(4, 24)},
    {0x56D68, ppc_addi(5, 30, 0x108)},
    {0x56D6C, ppc_li(6, 0)},
    {0x56D70, ppc_li(7, 0)},
    {0x56D74, ppc_bl(0x56D74, 0x573C0)},        // sceNpSignalingGetConnectionFromNpId
    {0x56D78, ppc_lwz(3, 0x104, 30)},
    {0x56D7C, ppc_lwz(4, 0x108, 30)},
    {0x56D80, ppc_li(5, 4)},
    {0x56D84, ppc_addi(6, 30, 0x150)},
    {0x56D88, ppc_bl(0x56D88, 0x573E0)},        // sceNpSignalingGetConnectionInfo
    {0x56D8C, ppc_lhz(10, 0x154, 30)},
    {0x56D90, ppc_lis(9, 0x1002)},
    {0x56D94, ppc_add(9, 9, 10)},
    {0x56D98, ppc_stw(9, 0x160, 30)},
    {0x56D9C, ppc_lwz(9, 0x150, 30)},
    {0x56DA0, ppc_stw(9, 0x164, 30)},
    {0x56DA4, ppc_li(9, 0)},
    {0x56DA8, ppc_stw(9, 0x168, 30)},
    {0x56DAC, ppc_stw(9, 0x16C, 30)},
    {0x56DB0, ppc_stw(9, 0x1E0, 30)},
    {0x56DB4, ppc_stw(9, 0x1E4, 30)},
    {0x56DB8, ppc_stw(9, 0x1F0, 30)},
    {0x56DBC, ppc_li(25, 0)},
    {0x56DC0, ppc_li(27, 0xBB8)},
    {0x56DC4, ppc_cmpwi(25, 0)},
    {0x56DC8, ppc_bne(0x56DC8, 0x56E60)},
    {0x56DCC, ppc_lis(9, 0x5456)},
    {0x56DD0, ppc_ori(9, 9, 0x524E)},
    {0x56DD4, ppc_stw(9, 0x190, 30)},
    {0x56DD8, ppc_li(9, 1)},
    {0x56DDC, ppc_stw(9, 0x194, 30)},
    {0x56DE0, ppc_mr(3, 26)},
    {0x56DE4, ppc_addi(4, 30, 0x190)},
    {0x56DE8, ppc_li(5, 8)},
    {0x56DEC, ppc_li(6, 0)},
    {0x56DF0, ppc_addi(7, 30, 0x160)},
    {0x56DF4, ppc_li(8, 0x10)},
    {0x56DF8, ppc_bl(0x56DF8, 0x57680)},        // sendto
    {0x56DFC, ppc_lis(9, 0x5456)},
    {0x56E00, ppc_ori(9, 9, 0x524E)},
    {0x56E04, ppc_stw(9, 0x190, 30)},
    {0x56E08, ppc_li(9, 2)},
    {0x56E0C, ppc_stw(9, 0x194, 30)},
    {0x56E10, ppc_mr(3, 26)},
    {0x56E14, ppc_addi(4, 30, 0x190)},
    {0x56E18, ppc_li(5, 8)},
    {0x56E1C, ppc_li(6, 0)},
    {0x56E20, ppc_addi(7, 30, 0x160)},
    {0x56E24, ppc_li(8, 0x10)},
    {0x56E28, ppc_bl(0x56E28, 0x57680)},        // sendto
    {0x56E2C, ppc_lis(9, 0x5456)},
    {0x56E30, ppc_ori(9, 9, 0x524E)},
    {0x56E34, ppc_stw(9, 0x190, 30)},
    {0x56E38, ppc_li(9, 3)},
    {0x56E3C, ppc_stw(9, 0x194, 30)},
    {0x56E40, ppc_mr(3, 26)},
    {0x56E44, ppc_addi(4, 30, 0x190)},
    {0x56E48, ppc_li(5, 8)},
    {0x56E4C, ppc_li(6, 0)},
    {0x56E50, ppc_addi(7, 30, 0x160)},
    {0x56E54, ppc_li(8, 0x10)},
    {0x56E58, ppc_bl(0x56E58, 0x57680)},        // sendto
    {0x56E5C, ppc_li(25, 0xA)},
    {0x56E60, ppc_addi(25, 25, -1)},
    {0x56E64, ppc_li(9, 0x10)},
    {0x56E68, ppc_stw(9, 0x180, 30)},
    {0x56E6C, ppc_mr(3, 26)},
    {0x56E70, ppc_addi(4, 30, 0x1A0)},
    {0x56E74, ppc_li(5, 0x40)},
    {0x56E78, ppc_li(6, 0x80)},
    {0x56E7C, ppc_addi(7, 30, 0x170)},
    {0x56E80, ppc_addi(8, 30, 0x180)},
    {0x56E84, ppc_bl(0x56E84, 0x576A0)},        // recvfrom
    {0x56E88, ppc_cmpwi(3, 8)},
    {0x56E8C, ppc_bne(0x56E8C, 0x56ED4)},
    {0x56E90, ppc_lwz(9, 0x1A0, 30)},
    {0x56E94, ppc_lis(10, 0x5456)},
    {0x56E98, ppc_ori(10, 10, 0x524E)},
    {0x56E9C, ppc_cmplw(9, 10)},
    {0x56EA0, ppc_bne(0x56EA0, 0x56E64)},
    {0x56EA4, ppc_lwz(9, 0x1A4, 30)},
    {0x56EA8, ppc_li(10, 3)},
    {0x56EAC, ppc_cmplw(9, 10)},
    {0x56EB0, ppc_bc(12, 1, 0x56EB0, 0x56E64)},
    {0x56EB4, ppc_cmpwi(9, 0)},
    {0x56EB8, ppc_beq(0x56EB8, 0x56E64)},
    {0x56EBC, ppc_add(9, 9, 30)},
    {0x56EC0, ppc_li(10, 1)},
    {0x56EC4, ppc_stb(10, 0x1E0, 9)},
    {0x56EC8, ppc_lwz(9, 0x174, 30)},
    {0x56ECC, ppc_stw(9, 0x1F0, 30)},
    {0x56ED0, ppc_b(0x56ED0, 0x56E64)},
    {0x56ED4, ppc_lbz(9, 0x1E1, 30)},
    {0x56ED8, ppc_lbz(10, 0x1E2, 30)},
    {0x56EDC, ppc_add(9, 9, 10)},
    {0x56EE0, ppc_lbz(10, 0x1E3, 30)},
    {0x56EE4, ppc_add(9, 9, 10)},
    {0x56EE8, ppc_cmpwi(9, 3)},
    {0x56EEC, ppc_bne(0x56EEC, 0x56F34)},
    {0x56EF0, ppc_lwz(9, 0x1E4, 30)},
    {0x56EF4, ppc_cmpwi(9, 0)},
    {0x56EF8, ppc_bne(0x56EF8, 0x56F28)},
    {0x56EFC, ppc_li(9, 1)},
    {0x56F00, ppc_stw(9, 0x1E4, 30)},
    {0x56F04, ppc_addi(9, 31, 0x28C)},
    {0x56F08, ppc_stw(9, 0x23C, 31)},
    {0x56F0C, ppc_li(9, 0x10)},
    {0x56F10, ppc_stw(9, 0x240, 31)},
    {0x56F14, ppc_mr(3, 28)},
    {0x56F18, ppc_addi(4, 31, 0x228)},
    {0x56F1C, ppc_li(5, 0)},
    {0x56F20, ppc_li(6, 0)},
    {0x56F24, ppc_bl(0x56F24, 0x575C0)},        // sceNpMatching2SendRoomMessage
    {0x56F28, ppc_lwz(9, 0x1220, 30)},
    {0x56F2C, ppc_cmpwi(9, 2)},
    {0x56F30, ppc_bc(4, 0, 0x56F30, 0x56F50)},
    {0x56F34, ppc_bl(0x56F34, 0x13480)},        // cellSysutilCheckCallback
    {0x56F38, ppc_li(3, 0x2710)},
    {0x56F3C, ppc_li(11, 0x8D)},
    {0x56F40, ppc_sc()},
    {0x56F44, ppc_addi(27, 27, -1)},
    {0x56F48, ppc_cmpwi(27, 0)},
    {0x56F4C, ppc_bne(0x56F4C, 0x56DC4)},
    {0x56F50, ppc_lis(3, 5)},
    {0x56F54, ppc_ori(3, 3, 0xB8B6)},
    {0x56F58, ppc_lbz(4, 0x1E1, 30)},
    {0x56F5C, ppc_lbz(9, 0x1E2, 30)},
    {0x56F60, ppc_add(4, 4, 9)},
    {0x56F64, ppc_lbz(9, 0x1E3, 30)},
    {0x56F68, ppc_add(4, 4, 9)},
    {0x56F6C, ppc_lbz(5, 0x1F0, 30)},
    {0x56F70, ppc_lbz(6, 0x1F1, 30)},
    {0x56F74, ppc_lbz(7, 0x1F2, 30)},
    {0x56F78, ppc_lbz(8, 0x1F3, 30)},
    {0x56F7C, ppc_bl(0x56F7C, 0x11000)},        // print_line
    {0x56F80, ppc_cmpwi(29, 0)},
    {0x56F84, ppc_bne(0x56F84, 0x57010)},
    // the host: the guest's room data, its leaving and Dead; then the host leaves
    {0x56F88, ppc_addi(3, 30, 0x1160)},
    {0x56F8C, ppc_li(4, 1)},
    {0x56F90, ppc_bl(0x56F90, 0x56580)},        // wait_event
    {0x56F94, ppc_mr(3, 28)},
    {0x56F98, ppc_lwz(4, 0x1164, 30)},
    {0x56F9C, ppc_addi(5, 30, 0x2000)},
    {0x56FA0, ppc_li(6, 0x1000)},
    {0x56FA4, ppc_bl(0x56FA4, 0x57600)},        // sceNpMatching2GetEventData
    {0x56FA8, ppc_lwz(9, 0x2000, 30)},
    {0x56FAC, ppc_lwz(9, 0x44, 9)},
    {0x56FB0, ppc_stw(9, 0x24, 30)},
    {0x56FB4, ppc_addi(3, 30, 0x1120)},
    {0x56FB8, ppc_li(4, 1)},
    {0x56FBC, ppc_bl(0x56FBC, 0x56580)},        // wait_event
    {0x56FC0, ppc_addi(3, 30, 0x1510)},
    {0x56FC4, ppc_li(4, 1)},
    {0x56FC8, ppc_bl(0x56FC8, 0x56580)},        // wait_event
    {0x56FCC, ppc_mr(3, 28)},
    {0x56FD0, ppc_addi(4, 31, 0x220)},
    {0x56FD4, ppc_li(5, 0)},
    {0x56FD8, ppc_li(6, 0)},
    {0x56FDC, ppc_bl(0x56FDC, 0x575A0)},        // sceNpMatching2LeaveRoom
    {0x56FE0, ppc_stw(3, 0x28, 30)},
    {0x56FE4, ppc_addi(3, 30, 0x1030)},
    {0x56FE8, ppc_li(4, 1)},
    {0x56FEC, ppc_bl(0x56FEC, 0x56580)},        // wait_event
    {0x56FF0, ppc_lis(3, 5)},
    {0x56FF4, ppc_ori(3, 3, 0xB900)},
    {0x56FF8, ppc_lwz(4, 0x24, 30)},
    {0x56FFC, ppc_lwz(5, 0x1120, 30)},
    {0x57000, ppc_lwz(6, 0x1510, 30)},
    {0x57004, ppc_lwz(7, 0x1038, 30)},
    {0x57008, ppc_bl(0x57008, 0x11000)},        // print_line
    {0x5700C, ppc_b(0x5700C, 0x570B0)},
    // the guest: the internal room data, then it leaves and waits for the host's record on
    // board 2, which the host makes after its score scene: the guest's score scene comes later
    {0x57010, ppc_mr(3, 28)},
    {0x57014, ppc_addi(4, 31, 0x248)},
    {0x57018, ppc_li(5, 0)},
    {0x5701C, ppc_li(6, 0)},
    {0x57020, ppc_bl(0x57020, 0x575E0)},        // sceNpMatching2SetRoomDataInternal
    {0x57024, ppc_stw(3, 0x24, 30)},
    {0x57028, ppc_addi(3, 30, 0x1090)},
    {0x5702C, ppc_li(4, 1)},
    {0x57030, ppc_bl(0x57030, 0x56580)},        // wait_event
    {0x57034, ppc_mr(3, 28)},
    {0x57038, ppc_addi(4, 31, 0x220)},
    {0x5703C, ppc_li(5, 0)},
    {0x57040, ppc_li(6, 0)},
    {0x57044, ppc_bl(0x57044, 0x575A0)},        // sceNpMatching2LeaveRoom
    {0x57048, ppc_stw(3, 0x28, 30)},
    {0x5704C, ppc_addi(3, 30, 0x1030)},
    {0x57050, ppc_li(4, 1)},
    {0x57054, ppc_bl(0x57054, 0x56580)},        // wait_event
    {0x57058, ppc_lis(3, 5)},
    {0x5705C, ppc_ori(3, 3, 0xB961)},
    {0x57060, ppc_lwz(4, 0x1098, 30)},
    {0x57064, ppc_lwz(5, 0x1038, 30)},
    {0x57068, ppc_bl(0x57068, 0x11000)},        // print_line
    {0x5706C, ppc_bl(0x5706C, 0x576E0)},        // sceNpScoreInit
    {0x57070, ppc_addi(3, 31, 0xC0)},
    {0x57074, ppc_li(4, 0)},
    {0x57078, ppc_li(5, 0)},
    {0x5707C, ppc_bl(0x5707C, 0x57720)},        // sceNpScoreCreateTitleCtx
    {0x57080, ppc_mr(25, 3)},
    {0x57084, ppc_bl(0x57084, 0x57760)},        // sceNpScoreCreateTransactionCtx
    {0x57088, ppc_mr(27, 3)},
    {0x5708C, ppc_mr(3, 27)},
    {0x57090, ppc_li(4, 2)},
    {0x57094, ppc_li(5, 1)},
    {0x57098, ppc_bl(0x57098, 0x56600)},        // wait_board
    {0x5709C, ppc_mr(3, 27)},
    {0x570A0, ppc_bl(0x570A0, 0x57780)},        // sceNpScoreDestroyTransactionCtx
    {0x570A4, ppc_mr(3, 25)},
    {0x570A8, ppc_bl(0x570A8, 0x57740)},        // sceNpScoreDestroyTitleCtx
    {0x570AC, ppc_bl(0x570AC, 0x57700)},        // sceNpScoreTerm
    {0x570B0, ppc_mr(3, 28)},
    {0x570B4, ppc_bl(0x570B4, 0x57460)},        // sceNpMatching2DestroyContext
    {0x570B8, ppc_stw(3, 0x2C, 30)},
    {0x570BC, ppc_bl(0x570BC, 0x57420)},        // sceNpMatching2Term
    {0x570C0, ppc_stw(3, 0x30, 30)},
    {0x570C4, ppc_bl(0x570C4, 0x57380)},        // sceNpSignalingTerm
    {0x570C8, ppc_stw(3, 0x34, 30)},
    {0x570CC, ppc_mr(3, 26)},
    {0x570D0, ppc_bl(0x570D0, 0x576C0)},        // socketclose
    {0x570D4, ppc_stw(3, 0x38, 30)},
    {0x570D8, ppc_bl(0x570D8, 0x57320)},        // sceNpTerm
    {0x570DC, ppc_stw(3, 0x3C, 30)},
    {0x570E0, ppc_lwz(9, 0xF0, 30)},
    {0x570E4, ppc_cmpwi(9, 0)},
    {0x570E8, ppc_beq(0x570E8, 0x5710C)},
    {0x570EC, ppc_lis(3, 5)},
    {0x570F0, ppc_ori(3, 3, 0xB9AC)},
    {0x570F4, ppc_lwz(4, 0x2C, 30)},
    {0x570F8, ppc_lwz(5, 0x30, 30)},
    {0x570FC, ppc_lwz(6, 0x34, 30)},
    {0x57100, ppc_lwz(7, 0x38, 30)},
    {0x57104, ppc_lwz(8, 0x3C, 30)},
    {0x57108, ppc_bl(0x57108, 0x11000)},        // print_line
    {0x5710C, ppc_ld(31, 0xF8, 1)},
    {0x57110, ppc_ld(30, 0xF0, 1)},
    {0x57114, ppc_ld(29, 0xE8, 1)},
    {0x57118, ppc_ld(28, 0xE0, 1)},
    {0x5711C, ppc_ld(27, 0xD8, 1)},
    {0x57120, ppc_ld(26, 0xD0, 1)},
    {0x57124, ppc_ld(25, 0xC8, 1)},
    {0x57128, ppc_ld(24, 0xC0, 1)},
    {0x5712C, ppc_addi(1, 1, 0x100)},
    {0x57130, ppc_ld(0, 0x10, 1)},
    {0x57134, ppc_mtlr(0)},
    {0x57138, ppc_blr()},
    // the imports
    ROOMS_STUB(0x57300, 0x5B400),       // sceNpInit
    ROOMS_STUB(0x57320, 0x5B404),       // sceNpTerm
    ROOMS_STUB(0x57340, 0x5B408),       // sceNpManagerGetNpId
    ROOMS_STUB(0x57360, 0x5B40C),       // sceNpSignalingInit
    ROOMS_STUB(0x57380, 0x5B410),       // sceNpSignalingTerm
    ROOMS_STUB(0x573A0, 0x5B414),       // sceNpSignalingCreateCtx
    ROOMS_STUB(0x573C0, 0x5B418),       // sceNpSignalingGetConnectionFromNpId
    ROOMS_STUB(0x573E0, 0x5B41C),       // sceNpSignalingGetConnectionInfo
    ROOMS_STUB(0x57400, 0x5B420),       // sceNpMatching2Init
    ROOMS_STUB(0x57420, 0x5B424),       // sceNpMatching2Term
    ROOMS_STUB(0x57440, 0x5B428),       // sceNpMatching2CreateContext
    ROOMS_STUB(0x57460, 0x5B42C),       // sceNpMatching2DestroyContext
    ROOMS_STUB(0x57480, 0x5B430),       // sceNpMatching2RegisterContextCallback
    ROOMS_STUB(0x574A0, 0x5B434),       // sceNpMatching2RegisterRoomEventCallback
    ROOMS_STUB(0x574C0, 0x5B438),       // sceNpMatching2RegisterRoomMessageCallback
    ROOMS_STUB(0x574E0, 0x5B43C),       // sceNpMatching2RegisterSignalingCallback
    ROOMS_STUB(0x57500, 0x5B440),       // sceNpMatching2SetDefaultRequestOptParam
    ROOMS_STUB(0x57520, 0x5B444),       // sceNpMatching2ContextStart
    ROOMS_STUB(0x57540, 0x5B448),       // sceNpMatching2CreateJoinRoom
    ROOMS_STUB(0x57560, 0x5B44C),       // sceNpMatching2SearchRoom
    ROOMS_STUB(0x57580, 0x5B450),       // sceNpMatching2JoinRoom
    ROOMS_STUB(0x575A0, 0x5B454),       // sceNpMatching2LeaveRoom
    ROOMS_STUB(0x575C0, 0x5B458),       // sceNpMatching2SendRoomMessage
    ROOMS_STUB(0x575E0, 0x5B45C),       // sceNpMatching2SetRoomDataInternal
    ROOMS_STUB(0x57600, 0x5B460),       // sceNpMatching2GetEventData
    ROOMS_STUB(0x57620, 0x5B464),       // sys_net_initialize_network_ex
    ROOMS_STUB(0x57640, 0x5B468),       // socket
    ROOMS_STUB(0x57660, 0x5B46C),       // bind
    ROOMS_STUB(0x57680, 0x5B470),       // sendto
    ROOMS_STUB(0x576A0, 0x5B474),       // recvfrom
    ROOMS_STUB(0x576C0, 0x5B478),       // socketclose
    ROOMS_STUB(0x576E0, 0x5B47C),       // sceNpScoreInit
    ROOMS_STUB(0x57700, 0x5B480),       // sceNpScoreTerm
    ROOMS_STUB(0x57720, 0x5B484),       // sceNpScoreCreateTitleCtx
    ROOMS_STUB(0x57740, 0x5B488),       // sceNpScoreDestroyTitleCtx
    ROOMS_STUB(0x57760, 0x5B48C),       // sceNpScoreCreateTransactionCtx
    ROOMS_STUB(0x57780, 0x5B490),       // sceNpScoreDestroyTransactionCtx
    ROOMS_STUB(0x577A0, 0x5B494),       // sceNpScoreRecordScore
    ROOMS_STUB(0x577C0, 0x5B498),       // sceNpScoreGetRankingByRange
    ROOMS_STUB(0x577E0, 0x5B49C),       // sceNpScoreGetRankingByNpId
};
#undef ROOMS_STUB
static_assert(std::size(kSampleRoomsWords) == 771 + 8 * kSampleRoomsImportCount);
static_assert(kSampleRoomsTextWindow == kSampleRoomsRecordEventCode && kSampleRoomsCodeEnd <= kSampleRoomsStubs &&
              kSampleRoomsStubs + 0x20 * kSampleRoomsImportCount == kSampleRoomsTextEnd && kSampleRoomsTextEnd <= 0x57800);
static_assert(kSampleRoomsDataWindow >= 0x5B400 && kSampleRoomsDataEnd <= 0x5BC00 &&
              kSampleRoomsSlots + 4 * kSampleRoomsImportCount <= kSampleRoomsCommId.address);
static_assert(kSampleRoomsScratch >= 0x02A40000 && kSampleRoomsPool + 0x10000 <= kSampleRoomsScratchEnd);

// The SPURS scene's event-flag and query lines (code 0x55800.., data 0x5B000..,
// scratch at 0x02A00000), called from the taskset part's last line: the
// taskset gains a fourth task from the same task ELF, role 3, the flag waiter.
// It fills wait slot 0 of a SPURS event flag (AND 0x0003, its own id) by a
// GETLLAR / PUTLLC pair on the flag's line and waits for its signal. The title
// waits until the slot is filled, so that its sets come after it whatever the
// timing: 0x0001 is not enough, 0x0002 completes the pattern. The woken task
// takes its slot's result, releases the slot and raises 0x0100 in one more
// lock-line section, PUTs the result to its output word and exits; the title
// waits in cellSpursEventFlagWait (AND 0x0100) until that commit wakes it and
// joins the task. Then the queries: the task ELF's read-only area pattern and
// its context-save size, GetInfo's SPU count, GetTasksetInfo's fields, a
// barrier initialised and a fresh queue's size. The task's id is never
// printed: the joined tasks' ids may or may not be free yet.
inline constexpr uint32_t kSampleSpursEfTextWindow = 0x00055800, kSampleSpursEfTextEnd = 0x00056400;
inline constexpr uint32_t kSampleSpursEfDataWindow = 0x0005B000, kSampleSpursEfDataEnd = 0x0005B400;
inline constexpr uint32_t kSampleSpursEfScratch = 0x02A00000, kSampleSpursEfScratchEnd = 0x02A40000;
inline constexpr uint32_t kSampleSpursEfPart = 0x00055800;
inline constexpr uint32_t kSampleSpursEfStubs = 0x00056280;
inline constexpr uint32_t kSampleSpursEfImportCount = 10;
inline constexpr uint32_t kSampleSpursEfSlots = 0x0005B3C0;
inline constexpr uint32_t kSampleSpursEfArg = 0x0005B000;          // the flag waiter's 16-byte argument
inline constexpr uint32_t kSampleSpursEfResults = 0x02A00000;      // the answers, one word each
inline constexpr uint32_t kSampleSpursEfPattern = 0x02A00050;      // the read-only area pattern (16 bytes)
inline constexpr uint32_t kSampleSpursEfOutput = 0x02A00060;       // the task's slot result, PUT there
inline constexpr uint32_t kSampleSpursEfFlag = 0x02A00100;         // the event flag (128 bytes, none of its own below)
inline constexpr uint32_t kSampleSpursEfBarrier = 0x02A00180;
inline constexpr uint32_t kSampleSpursEfQueue = 0x02A00200, kSampleSpursEfQueueBuffer = 0x02A00280;
inline constexpr uint32_t kSampleSpursEfInfo = 0x02A00400;         // GetInfo's 40 bytes
inline constexpr uint32_t kSampleSpursEfTasksetInfo = 0x02A01000;  // GetTasksetInfo's 0x2420 bytes
inline constexpr uint32_t kSampleSpursEfRole = 3;
inline constexpr uint32_t kSampleSpursEfArgWords[] = {0, kSampleSpursEfOutput, kSampleSpursEfRole, kSampleSpursEfFlag};
inline constexpr sample_text kSampleSpursEfFmtFlag = {0x0005B010,
    "[sample] spurs: event flag initialised 0x%08X; the flag waiter (wait slot 0, AND 0x0003) created 0x%08X; Set 0x0001 0x%08X, then 0x0002 0x%08X; JoinTask 0x%08X\n"};
inline constexpr sample_text kSampleSpursEfFmtBits = {sample_text_end(kSampleSpursEfFmtFlag) + 1,
    "[sample] spurs: the flag waiter's slot got 0x%04X; EventFlagWait AND 0x0100 0x%08X, the title got 0x%04X\n"};
inline constexpr sample_text kSampleSpursEfFmtPattern = {sample_text_end(kSampleSpursEfFmtBits) + 1,
    "[sample] spurs: the task ELF's read-only area pattern 0x%08X: %08X%08X %08X%08X\n"};
inline constexpr sample_text kSampleSpursEfFmtSave = {sample_text_end(kSampleSpursEfFmtPattern) + 1,
    "[sample] spurs: context-save size 0x%08X: %u bytes; GetInfo 0x%08X: %u SPU(s)\n"};
inline constexpr sample_text kSampleSpursEfFmtTsInfo = {sample_text_end(kSampleSpursEfFmtSave) + 1,
    "[sample] spurs: GetTasksetInfo 0x%08X: argument 0x%08X%08X, the word at 0x74 0x%08X, size %u\n"};
inline constexpr sample_text kSampleSpursEfFmtBarrier = {sample_text_end(kSampleSpursEfFmtTsInfo) + 1,
    "[sample] spurs: BarrierInitialize 0x%08X (total %u); a queue of 4 entries initialised 0x%08X, QueueSize 0x%08X: %u\n"};
inline constexpr sample_text kSampleSpursEfTexts[] = {kSampleSpursEfFmtFlag, kSampleSpursEfFmtBits,
                                                      kSampleSpursEfFmtPattern, kSampleSpursEfFmtSave,
                                                      kSampleSpursEfFmtTsInfo, kSampleSpursEfFmtBarrier};
inline constexpr sample_word_block kSampleSpursEfDataBlocks[] = {
    {kSampleSpursEfArg, kSampleSpursEfArgWords, std::size(kSampleSpursEfArgWords)},
};

#define EF_STUB(at, slot)                                                                                     \
    {at + 0x00, 0x39800000},                       /* li r12,0 */                                             \
    {at + 0x04, 0x658C0006},                       /* oris r12,r12,6 */                                       \
    {at + 0x08, 0x818C0000u | (((slot) - 0x60000) & 0xFFFF)},   /* lwz r12,slot(r12) */                       \
    {at + 0x0C, 0xF8410028},                       /* std r2,40(r1) */                                        \
    {at + 0x10, 0x800C0000},                       /* lwz r0,0(r12) */                                        \
    {at + 0x14, 0x804C0004},                       /* lwz r2,4(r12) */                                        \
    {at + 0x18, 0x7C0903A6},                       /* mtctr r0 */                                             \
    {at + 0x1C, 0x4E800420}                        /* bctr */
inline constexpr sample_word kSampleSpursEfWords[] = {
    {0x55800, ppc_mflr(0)},
    {0x55804, ppc_std(0, 16, 1)},
    {0x55808, ppc_stdu(1, -128, 1)},
    {0x5580C, ppc_std(31, 120, 1)},
    {0x55810, ppc_std(30, 112, 1)},
    {0x55814, ppc_std(29, 104, 1)},
    {0x55818, ppc_std(28, 96, 1)},
    {0x5581C, ppc_std(27, 88, 1)},
    // the taskset part's last line, its arguments as the part set them
    {0x55820, ppc_bl(0x55820, 0x11000)},
    {0x55824, ppc_lis(31, 0x5)},
    {0x55828, ppc_ori(31, 31, 0xB000)},
    {0x5582C, ppc_lis(30, 0x29C)},
    {0x55830, ppc_lis(29, 0x270)},
    {0x55834, ppc_addi(29, 29, 0x1000)},
    {0x55838, ppc_lis(28, 0x2A0)},
    // cellSpursEventFlagInitialize(taskset, the flag, clear mode 0, both ways)
    {0x5583C, ppc_mr(3, 30)},
    {0x55840, ppc_addi(4, 28, 0x100)},
    {0x55844, ppc_li(5, 0)},
    {0x55848, ppc_li(6, 3)},
    {0x5584C, ppc_bl(0x5584C, 0x56280)},
    {0x55850, ppc_stw(3, 0x0, 28)},
    // cellSpursCreateTask(taskset, &id, the ELF, no context, 0, no pattern, &the flag waiter's argument)
    {0x55854, ppc_mr(3, 30)},
    {0x55858, ppc_addi(4, 28, 0x8)},
    {0x5585C, ppc_lis(5, 0x5)},
    {0x55860, ppc_ori(5, 5, 0xA400)},
    {0x55864, ppc_li(6, 0)},
    {0x55868, ppc_li(7, 0)},
    {0x5586C, ppc_li(8, 0)},
    {0x55870, ppc_mr(9, 31)},
    {0x55874, ppc_bl(0x55874, 0x55720)},
    {0x55878, ppc_stw(3, 0x4, 28)},
    // until the task filled its wait slot (slot 0's used bit): at most 15000 polls 2 ms apart
    {0x5587C, ppc_li(27, 15000)},
    {0x55880, ppc_lhz(9, 0x108, 28)},
    {0x55884, ppc_rlwinm(9, 9, 0, 16, 16)},
    {0x55888, ppc_cmpwi(9, 0)},
    {0x5588C, ppc_bne(0x5588C, 0x558A8)},
    {0x55890, ppc_li(3, 2000)},
    {0x55894, ppc_li(11, 141)},
    {0x55898, ppc_sc()},
    {0x5589C, ppc_addi(27, 27, -1)},
    {0x558A0, ppc_cmpwi(27, 0)},
    {0x558A4, ppc_bne(0x558A4, 0x55880)},
    // cellSpursEventFlagSet(the flag, 0x0001), not enough; then 0x0002
    {0x558A8, ppc_addi(3, 28, 0x100)},
    {0x558AC, ppc_li(4, 1)},
    {0x558B0, ppc_bl(0x558B0, 0x562A0)},
    {0x558B4, ppc_stw(3, 0xC, 28)},
    {0x558B8, ppc_addi(3, 28, 0x100)},
    {0x558BC, ppc_li(4, 2)},
    {0x558C0, ppc_bl(0x558C0, 0x562A0)},
    {0x558C4, ppc_stw(3, 0x10, 28)},
    // cellSpursEventFlagWait(the flag, &bits = 0x0100, AND) until the task's commit raises it
    {0x558C8, ppc_lis(9, 0x100)},
    {0x558CC, ppc_stw(9, 0x18, 28)},
    {0x558D0, ppc_addi(3, 28, 0x100)},
    {0x558D4, ppc_addi(4, 28, 0x18)},
    {0x558D8, ppc_li(5, 1)},
    {0x558DC, ppc_bl(0x558DC, 0x562C0)},
    {0x558E0, ppc_stw(3, 0x14, 28)},
    // cellSpursJoinTask(taskset, id, no exit-code word): its result is out
    {0x558E4, ppc_mr(3, 30)},
    {0x558E8, ppc_lwz(4, 0x8, 28)},
    {0x558EC, ppc_li(5, 0)},
    {0x558F0, ppc_bl(0x558F0, 0x55760)},
    {0x558F4, ppc_stw(3, 0x1C, 28)},
    // the task ELF's read-only pattern and its context-save size
    {0x558F8, ppc_addi(3, 28, 0x50)},
    {0x558FC, ppc_lis(4, 0x5)},
    {0x55900, ppc_ori(4, 4, 0xA400)},
    {0x55904, ppc_bl(0x55904, 0x562E0)},
    {0x55908, ppc_stw(3, 0x20, 28)},
    {0x5590C, ppc_addi(3, 28, 0x28)},
    {0x55910, ppc_addi(4, 28, 0x50)},
    {0x55914, ppc_bl(0x55914, 0x56300)},
    {0x55918, ppc_stw(3, 0x24, 28)},
    // cellSpursGetInfo and cellSpursGetTasksetInfo
    {0x5591C, ppc_mr(3, 29)},
    {0x55920, ppc_addi(4, 28, 0x400)},
    {0x55924, ppc_bl(0x55924, 0x56320)},
    {0x55928, ppc_stw(3, 0x2C, 28)},
    {0x5592C, ppc_mr(3, 30)},
    {0x55930, ppc_addi(4, 28, 0x1000)},
    {0x55934, ppc_bl(0x55934, 0x56340)},
    {0x55938, ppc_stw(3, 0x30, 28)},
    // a barrier for 2 tasks; a queue of 4 entries of 16 bytes and its size
    {0x5593C, ppc_mr(3, 30)},
    {0x55940, ppc_addi(4, 28, 0x180)},
    {0x55944, ppc_li(5, 2)},
    {0x55948, ppc_bl(0x55948, 0x56360)},
    {0x5594C, ppc_stw(3, 0x34, 28)},
    {0x55950, ppc_mr(3, 30)},
    {0x55954, ppc_mr(4, 30)},
    {0x55958, ppc_addi(5, 28, 0x200)},
    {0x5595C, ppc_addi(6, 28, 0x280)},
    {0x55960, ppc_li(7, 16)},
    {0x55964, ppc_li(8, 4)},
    {0x55968, ppc_li(9, 0)},
    {0x5596C, ppc_bl(0x5596C, 0x56380)},
    {0x55970, ppc_stw(3, 0x38, 28)},
    {0x55974, ppc_addi(3, 28, 0x200)},
    {0x55978, ppc_addi(4, 28, 0x40)},
    {0x5597C, ppc_bl(0x5597C, 0x563A0)},
    {0x55980, ppc_stw(3, 0x3C, 28)},
    // the reports
    {0x55984, ppc_addi(3, 31, kSampleSpursEfFmtFlag.address - kSampleSpursEfDataWindow)},
    {0x55988, ppc_lwz(4, 0x0, 28)},
    {0x5598C, ppc_lwz(5, 0x4, 28)},
    {0x55990, ppc_lwz(6, 0xC, 28)},
    {0x55994, ppc_lwz(7, 0x10, 28)},
    {0x55998, ppc_lwz(8, 0x1C, 28)},
    {0x5599C, ppc_bl(0x5599C, 0x11000)},
    {0x559A0, ppc_addi(3, 31, kSampleSpursEfFmtBits.address - kSampleSpursEfDataWindow)},
    {0x559A4, ppc_lhz(4, 0x60, 28)},
    {0x559A8, ppc_lwz(5, 0x14, 28)},
    {0x559AC, ppc_lhz(6, 0x18, 28)},
    {0x559B0, ppc_bl(0x559B0, 0x11000)},
    {0x559B4, ppc_addi(3, 31, kSampleSpursEfFmtPattern.address - kSampleSpursEfDataWindow)},
    {0x559B8, ppc_lwz(4, 0x20, 28)},
    {0x559BC, ppc_lwz(5, 0x50, 28)},
    {0x559C0, ppc_lwz(6, 0x54, 28)},
    {0x559C4, ppc_lwz(7, 0x58, 28)},
    {0x559C8, ppc_lwz(8, 0x5C, 28)},
    {0x559CC, ppc_bl(0x559CC, 0x11000)},
    {0x559D0, ppc_addi(3, 31, kSampleSpursEfFmtSave.address - kSampleSpursEfDataWindow)},
    {0x559D4, ppc_lwz(4, 0x24, 28)},
    {0x559D8, ppc_lwz(5, 0x28, 28)},
    {0x559DC, ppc_lwz(6, 0x2C, 28)},
    {0x559E0, ppc_lwz(7, 0x400, 28)},
    {0x559E4, ppc_bl(0x559E4, 0x11000)},
    {0x559E8, ppc_addi(3, 31, kSampleSpursEfFmtTsInfo.address - kSampleSpursEfDataWindow)},
    {0x559EC, ppc_lwz(4, 0x30, 28)},
    {0x559F0, ppc_lwz(5, 0x3400, 28)},
    {0x559F4, ppc_lwz(6, 0x3404, 28)},
    {0x559F8, ppc_lwz(7, 0x3408, 28)},
    {0x559FC, ppc_lwz(8, 0x341C, 28)},
    {0x55A00, ppc_bl(0x55A00, 0x11000)},
    {0x55A04, ppc_addi(3, 31, kSampleSpursEfFmtBarrier.address - kSampleSpursEfDataWindow)},
    {0x55A08, ppc_lwz(4, 0x34, 28)},
    {0x55A0C, ppc_lwz(5, 0x184, 28)},
    {0x55A10, ppc_lwz(6, 0x38, 28)},
    {0x55A14, ppc_lwz(7, 0x3C, 28)},
    {0x55A18, ppc_lwz(8, 0x40, 28)},
    {0x55A1C, ppc_bl(0x55A1C, 0x11000)},
    {0x55A20, ppc_ld(27, 88, 1)},
    {0x55A24, ppc_ld(28, 96, 1)},
    {0x55A28, ppc_ld(29, 104, 1)},
    {0x55A2C, ppc_ld(30, 112, 1)},
    {0x55A30, ppc_ld(31, 120, 1)},
    {0x55A34, ppc_addi(1, 1, 0x80)},
    {0x55A38, ppc_ld(0, 16, 1)},
    {0x55A3C, ppc_mtlr(0)},
    {0x55A40, ppc_blr()},
    EF_STUB(0x56280, 0x5B3C0), // cellSpursEventFlagInitialize
    EF_STUB(0x562A0, 0x5B3C4), // cellSpursEventFlagSet
    EF_STUB(0x562C0, 0x5B3C8), // cellSpursEventFlagWait
    EF_STUB(0x562E0, 0x5B3CC), // cellSpursTaskGetReadOnlyAreaPattern
    EF_STUB(0x56300, 0x5B3D0), // cellSpursTaskGetContextSaveAreaSize
    EF_STUB(0x56320, 0x5B3D4), // cellSpursGetInfo
    EF_STUB(0x56340, 0x5B3D8), // cellSpursGetTasksetInfo
    EF_STUB(0x56360, 0x5B3DC), // cellSpursBarrierInitialize
    EF_STUB(0x56380, 0x5B3E0), // _cellSpursQueueInitialize
    EF_STUB(0x563A0, 0x5B3E4), // cellSpursQueueSize
};
#undef EF_STUB
static_assert(std::size(kSampleSpursEfWords) == 145 + 8 * kSampleSpursEfImportCount);
static_assert(kSampleSpursEfPart == kSampleSpursEfTextWindow && kSampleSpursEfPart + 4 * 145 <= kSampleSpursEfStubs &&
              kSampleSpursEfStubs + 0x20 * kSampleSpursEfImportCount <= kSampleSpursEfTextEnd);
static_assert(kSampleSpursEfFmtFlag.address == kSampleSpursEfArg + 16 &&
              sample_text_end(kSampleSpursEfFmtBarrier) < kSampleSpursEfSlots &&
              kSampleSpursEfSlots + 4 * kSampleSpursEfImportCount <= kSampleSpursEfDataEnd &&
              kSampleSpursEfArg == kSampleSpursEfDataWindow);
static_assert(kSampleSpursEfFlag % 128 == 0 && kSampleSpursEfFlag - 128 >= kSampleSpursEfOutput + 16 &&
              kSampleSpursEfResults + 0x50 <= kSampleSpursEfPattern && kSampleSpursEfBarrier % 128 == 0 &&
              kSampleSpursEfQueue % 128 == 0 && kSampleSpursEfQueueBuffer + 16 * 4 <= kSampleSpursEfInfo &&
              kSampleSpursEfTasksetInfo + 0x2420 <= kSampleSpursEfScratchEnd &&
              kSampleSpursEfScratch == kSampleSpursEfResults);
static_assert(kSampleSpursEfTextWindow >= 0x55800 && kSampleSpursEfTextEnd <= 0x56400 &&
              kSampleSpursEfDataWindow >= 0x5B000 && kSampleSpursEfDataEnd <= 0x5B400 &&
              kSampleSpursEfScratch >= 0x02A00000 && kSampleSpursEfScratchEnd <= 0x02A40000);

#undef STUB
static_assert(sizeof kSampleMovieWords / sizeof kSampleMovieWords[0] == 238 + 8 * kSampleMovieImportCount);
