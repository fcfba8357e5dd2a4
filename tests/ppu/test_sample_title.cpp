// The sample title's PPU side inside one process: its ELF loaded from the
// generated game folder, its translation and the kernel's system calls
// registered, its entry run on the calling thread. The entry's results in guest
// memory show that inline accesses, direct and indirect calls, the trampoline,
// the lwarx/stwcx. loop and the console system call worked; the threads scene's
// results show its guest threads, mutex, condition, event queue with port and
// timer, semaphore, event flag and joins did; the library and files scenes'
// system-call results show user memory, the container, mapped memory and the
// lv2 file calls (with /dev_hdd0 in a temporary folder) did. No firmware
// handlers are registered, so its imports (sys_process_exit among them) answer
// 0 and the entry returns; the scenes' firmware parts are covered by the
// launcher's golden run. Without the GCM start-up's handler the graphics scene
// finds no context and skips its commands after allocating its memory.
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"
#include "samples/sample_title.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> sample_elf()
{
    std::ifstream f(std::string(TOVARIN_BIN_DIR) + "/game/USRDIR/EBOOT.elf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t be32_at(uint32_t ea)
{
    return vm_read32(ea);
}

std::string guest_string(uint32_t ea)
{
    std::string s;
    for (char c; (c = static_cast<char>(vm_read8(ea))) != 0; ++ea)
        s += c;
    return s;
}

// The scenes' result words and what they hold after a run.
struct scene_word {
    const char* what;
    uint32_t address;
    uint32_t expected;
};

constexpr scene_word kSceneWords[] = {
    {"shared counter", kSampleThreadsCounter, kSampleThreadsWorkers * kSampleThreadsIncrements},
    {"counter when the flag wait ended", kSampleThreadsCounterAtGate, kSampleThreadsWorkers * kSampleThreadsIncrements},
    {"flag pattern (high word)", kSampleThreadsFlagPattern, 0},
    {"flag pattern (low word): every worker's bit", kSampleThreadsFlagPattern + 4, (1u << kSampleThreadsWorkers) - 1},
    {"work word", kSampleThreadsWork, kSampleThreadsWorkIn},
    {"consumer's result", kSampleThreadsResult, kSampleThreadsWorkOut},
    {"consumer's condition waits", kSampleThreadsCondWaits, 1},
    {"port event data1", kSampleThreadsPortData, kSampleThreadsPortValue},
    {"timer event data1", kSampleThreadsTimerData, kSampleThreadsTimerValue},
    {"events seen (port 1, timer 2)", kSampleThreadsEventsSeen, 3},
    {"threads joined with their status", kSampleThreadsJoined, kSampleThreadsCount},
    // The library scene's system calls: first fit from 0x10000000, the container's
    // block next to the first one, the mapped area at the start of its region.
    {"user memory", kSampleLibUserAddr, 0x10000000},
    {"user memory freed", kSampleLibUserFreeRc, 0},
    {"container id", kSampleLibContainerId, 1},
    {"container's block", kSampleLibContainerAddr, 0x10010000},
    {"container capacity", kSampleLibContainerInfo, 0x100000},
    {"container available", kSampleLibContainerInfo + 4, 0x100000 - 0x10000},
    {"container destroyed", kSampleLibContainerDestroyRc, 0},
    {"mapped area", kSampleLibMapArea, 0x40000000},
    {"mapped at", kSampleLibMapAddr, 0x40000000},
    {"word read back from the mapping", kSampleLibMapReadBack, kSampleLibMapMarker},
    // The files scene's lv2 calls.
    {"bytes written", kSampleFilesWritten + 4, sample_strlen(kSampleFilesTextWritten.text)},
    {"bytes read back", kSampleFilesLv2Read + 4, sample_strlen(kSampleFilesTextWritten.text)},
    {"stat mode (regular file)", kSampleFilesStat, 0x81A4},
    {"stat size", kSampleFilesStat + 40, sample_strlen(kSampleFilesTextWritten.text)},
    {"rename", kSampleFilesRenameRc, 0},
    {"stat of the renamed file's old name", kSampleFilesStatGoneRc, 0x80010006},
    {"unlink", kSampleFilesUnlinkRc, 0},
    {"open that climbs out of the hdd0 root", kSampleFilesEscapeRc, 0x80010006},
    // The graphics scene's memory: 2 MiB in 1 MiB pages at the bottom of user memory,
    // which the library scene left free; no context came back.
    {"graphics scene's memory", kSampleGfxMemAddr, 0x10000000},
    {"graphics scene's context pointer", kSampleGfxContextPtr, 0},
};

constexpr const char* kSceneLines = "[sample] threads: counter 4000 (4 threads x 1000)\n"
                                    "[sample] threads: work 21 -> 42 through the condition\n"
                                    "[sample] threads: events from the port (data 1234) and the timer (data 5678)\n"
                                    "[sample] threads: all 6 joined\n";

TEST(SampleTitle, EntryComputesItsResultsAndReturnsZero)
{
    std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    TempDir hdd0;
    ASSERT_FALSE(hdd0.path().empty());
    log_capture_child child = log_capture_run_child([&elf, &hdd0] {
        if (!kit_guest_memory_ensure())
            return 10;
        setenv("PS3_HDD0_ROOT", hdd0.path().c_str(), 1);
        ps3_env_reset_for_tests();   // in the child: the new root is read
        uint32_t entry = ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf");
        if (entry != kSampleEntryOpd)
            return 11;
        ppu_recomp_register(function_table, function_table_count);
        lv2_init_syscalls();
        if (ppu_run(entry, VM_MAIN_STACK_TOP) != 0)
            return 12;
        if (be32_at(kSampleResults + 0x0) != kSampleResultSum)
            return 13;
        if (be32_at(kSampleResults + 0x4) != kSampleResultSquare)
            return 14;
        if (be32_at(kSampleResults + 0x8) != kSampleResultCounter)
            return 15;
        if (be32_at(kSampleResults + 0xC) != kSampleResultMarker)
            return 16;
        if (be32_at(kSampleTtyWritten) != std::string(kSampleTtyText).size())
            return 17;
        int failed = 0;
        for (const scene_word& w : kSceneWords) {
            const uint32_t got = be32_at(w.address);
            if (got != w.expected) {
                std::fprintf(stderr, "threads scene: %s is %u, expected %u\n", w.what, got, w.expected);
                failed = 20;
            }
        }
        if (guest_string(kSampleFilesLv2Buf) != kSampleFilesTextWritten.text)
            return 21;
        // The file was renamed and then deleted: nothing is left in the folder.
        if (!std::filesystem::is_empty(hdd0.path()))
            return 22;
        return failed;
    }, false, 90000);   // without firmware handlers the later scenes' waits run to their own limits
    EXPECT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    EXPECT_NE(child.text.out.find(std::string(kSampleTtyText) + kSceneLines), std::string::npos) << child.text.out;
    // The first import without a handler; the dispatcher reports the first 40
    // only, so sys_process_exit's line (after the scenes' imports) is not among them.
    EXPECT_NE(child.text.err.find("[hle] unresolved NID 0x64C63FD5\n"), std::string::npos) << child.text.err;
}

// Every translated function stands for guest words: the title's ELF holds an
// instruction (never the zeros of an unwritten word) at each translated
// address, so what the title's code says and what runs cannot drift apart by a
// scene whose words the generator never wrote.
TEST(SampleTitle, EveryTranslatedFunctionHasGuestWordsInTheElf)
{
    std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    log_capture_child child = log_capture_run_child([&elf] {
        if (!kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        int failed = 0;
        for (uint32_t i = 0; i < function_table_count; ++i)
            if (be32_at(function_table[i].addr) == 0) {
                std::fprintf(stderr, "%s: no guest word\n", function_table[i].name);
                failed = 20;
            }
        return failed;
    }, false, 30000);
    EXPECT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
}

} // namespace
