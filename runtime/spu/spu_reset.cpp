// The tests' reset of the SPU execution state.
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_program_registry.h"

#include <cstdint>

// Runs the execution, dispatch, ELF, dcache and workload resets one after another and takes no
// lock of its own around the sequence.
void spu_runtime_reset_for_tests()
{
    spu_exec_reset_for_tests();
    spu_dispatch_reset_for_tests();
    spu_elf_reset_for_tests();
    spu_dcache_reset_for_tests();
    spu_workload_reset_for_tests(UINT32_MAX);
}
