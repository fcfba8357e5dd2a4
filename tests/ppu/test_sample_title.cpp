// The sample title's PPU side inside one process: its ELF loaded from the
// generated game folder, its translation registered, its entry run on the
// calling thread. The entry's results in guest memory show that inline
// accesses, direct and indirect calls, the trampoline, the lwarx/stwcx. loop
// and the console system call worked. No firmware handlers are registered, so
// its imports (sys_process_exit among them) answer 0 and the entry returns.
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/ppu/vm.h"
#include "samples/sample_title.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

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
        return 0;
    });
    EXPECT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    EXPECT_NE(child.text.out.find(kSampleTtyText), std::string::npos) << child.text.out;
    EXPECT_NE(child.text.err.find("[hle] unresolved NID 0xE6F2C1E7\n"), std::string::npos) << child.text.err;
}

} // namespace
