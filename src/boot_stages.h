#pragma once
// The start-up steps after the guest address space: load the ELF, register the
// translated functions, firmware handlers and system calls, start the frame
// clock, run the entry. Each stage answers BOOT_STAGE_NOT_BUILT until the part
// of the runtime behind it exists; the launcher then stops after the last built step.

#include "src/launcher.h"

#include <cstdint>

enum boot_stage_result { BOOT_STAGE_DONE, BOOT_STAGE_FAILED, BOOT_STAGE_NOT_BUILT };

// Copies the ELF's segments into guest memory; the guest address of the entry OPD.
boot_stage_result boot_load_elf(const launcher_elf_image& elf, uint32_t* entry_opd);
// Translated functions, firmware-import tables, system calls, the guest caller.
boot_stage_result boot_register_handlers();
// The frame-clock thread and, when exit_after_seconds > 0, the exit timer.
boot_stage_result boot_start_frame_clock(int32_t exit_after_seconds);
// Runs the entry on this thread; the process exit code.
int boot_run_entry(uint32_t entry_opd);
