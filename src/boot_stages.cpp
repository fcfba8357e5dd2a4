// The start-up stages that come with the PPU execution core, the firmware
// tables and the renderer; none is built yet.
#include "src/boot_stages.h"

boot_stage_result boot_load_elf(const launcher_elf_image&, uint32_t* entry_opd)
{
    *entry_opd = 0;
    return BOOT_STAGE_NOT_BUILT;
}

boot_stage_result boot_register_handlers()
{
    return BOOT_STAGE_NOT_BUILT;
}

boot_stage_result boot_start_frame_clock(int32_t)
{
    return BOOT_STAGE_NOT_BUILT;
}

int boot_run_entry(uint32_t)
{
    return 1;
}
