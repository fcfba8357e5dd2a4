#pragma once
// The start-up steps after the guest address space: load the ELF, register the
// translated functions, firmware handlers and system calls, start the frame
// clock, run the entry on this thread.

#include "src/launcher.h"

#include <cstdint>

// Loads the verified ELF bytes into guest memory; the guest address of the
// entry OPD, 0 on failure.
uint32_t boot_load_elf(const launcher_elf_image& elf);
// Translated functions, module exports, firmware-import tables, the title
// port's handlers, system calls, and the guest caller firmware uses for callbacks.
void boot_register_handlers();
// The frame-clock thread and, when exit_after_seconds > 0, the exit timer.
void boot_start_frame_clock(int32_t exit_after_seconds);
// Runs the entry on this thread; the process exit code.
int boot_run_entry(uint32_t entry_opd);
