// The sample title's translation: hand-written in the shape translated code
// takes (see runtime/ppu/ppu_recomp.h).
#include "runtime/ppu/ppu_recomp.h"

// 0x10200: the entry. li r3, 0; blr
static void func_00010200(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

const ppu_function_entry function_table[] = {
    {0x00010200, func_00010200, "func_00010200"},
};
const uint32_t function_table_count = sizeof function_table / sizeof function_table[0];
