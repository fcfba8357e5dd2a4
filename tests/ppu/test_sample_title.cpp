// The sample title's PPU side inside one process: its ELF loaded from the
// generated game folder, its translation and the kernel's system calls
// registered, its entry run on the calling thread. The entry's results in guest
// memory show that inline accesses, direct and indirect calls, the trampoline,
// the lwarx/stwcx. loop and the console system call worked; the threads scene's
// results show its guest threads, mutex, condition, event queue with port and
// timer, semaphore, event flag and joins did. No firmware handlers are
// registered, so its imports (sys_process_exit among them) answer 0 and the
// entry returns.
#include "runtime/lv2/lv2_syscall_table.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/ppu/vm.h"
#include "samples/sample_title.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// The threads scene's result words and what they hold after a run.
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
};

constexpr const char* kSceneLines = "[sample] threads: counter 4000 (4 threads x 1000)\n"
                                    "[sample] threads: work 21 -> 42 through the condition\n"
                                    "[sample] threads: events from the port (data 1234) and the timer (data 5678)\n"
                                    "[sample] threads: all 6 joined\n";

TEST(SampleTitle, EntryComputesItsResultsAndReturnsZero)
{
    std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    log_capture_child child = log_capture_run_child([&elf] {
        if (!kit_guest_memory_ensure())
            return 10;
        uint32_t entry = ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf");
        if (entry != kSampleEntryOpd)
            return 11;
        ppu_recomp_register();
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
        return failed;
    }, false, 30000);
    EXPECT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    EXPECT_NE(child.text.out.find(std::string(kSampleTtyText) + kSceneLines), std::string::npos) << child.text.out;
    EXPECT_NE(child.text.err.find("[hle] unresolved NID 0xE6F2C1E7\n"), std::string::npos) << child.text.err;
}

} // namespace
