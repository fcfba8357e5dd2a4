// Lists, per firmware library, how many registered functions have a real
// handler and how many still use the shared stand-in, then the context
// handlers the title port registers at start-up, then the kernel's
// system-call numbers, and ends with one summary line.
#include "runtime/lv2/fs/cellfs.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "src/boot_hooks.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct library_count {
    unsigned real = 0;
    unsigned pending = 0;
    std::vector<std::string> real_names;
};

struct firmware_counts {
    std::map<std::string, library_count> libraries;
    unsigned real = 0;
    unsigned total = 0;
};

void count_row(const ppu_hle_row_info& row, void* user)
{
    firmware_counts& c = *static_cast<firmware_counts*>(user);
    library_count& lib = c.libraries[row.library];
    ++c.total;
    if (row.real) {
        ++c.real;
        ++lib.real;
        std::string name = row.name;
        if (row.context)
            name.append(" (context)");
        lib.real_names.push_back(std::move(name));
    } else {
        ++lib.pending;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool verbose = argc > 1 && std::strcmp(argv[1], "--names") == 0;

    boot_install_hooks();
    ppu_hle_set_title_table(ppu_hle_generated_table);
    firmware_counts fw;
    ppu_hle_for_each_row(count_row, &fw);
    std::printf("%-20s %6s %8s\n", "library", "real", "stand-in");
    for (const auto& [name, lib] : fw.libraries) {
        std::printf("%-20s %6u %8u\n", name.c_str(), lib.real, lib.pending);
        if (verbose)
            for (const std::string& n : lib.real_names)
                std::printf("    %s\n", n.c_str());
    }

    // The context rows of the title port (sysPrxForUser-level handlers, cellFs)
    // and of the kernel's image imports, in registration order; each serves
    // its NID before any plain row.
    ppu_sysprx_register();
    ppu_fs_register();
    lv2_init_syscalls();
    const uint32_t ctx_rows = ps3_hle_ctx_count();
    std::printf("\ncontext handlers registered at start-up: %u\n", ctx_rows);
    if (verbose)
        for (uint32_t i = 0; i < ctx_rows; ++i)
            std::printf("    %s\n", ps3_hle_ctx_label(i));

    unsigned sys_real = 0;
    unsigned sys_total = 0;
    std::string real_numbers;
    for (uint32_t n = 0; n < LV2_SYSCALL_COUNT; ++n) {
        const int c = lv2_syscall_coverage(n);
        if (c == 0)
            continue;
        ++sys_total;
        if (c == 2) {
            ++sys_real;
            real_numbers.push_back(' ');
            real_numbers.append(std::to_string(n));
        }
    }
    std::printf("\nsystem calls: %u with a handler, %u real:%s\n\n", sys_total, sys_real, real_numbers.c_str());
    std::printf("firmware: %u of %u handlers real, syscalls: %u of %u real\n", fw.real, fw.total, sys_real, sys_total);
    return 0;
}
