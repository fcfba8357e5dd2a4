// Memory-object IDs of the mapper imports. Nothing is reserved here: the size is
// recorded for the mapping system call, which maps that many bytes.
#include "runtime/lv2/sysprx/sysprx_mmapper.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/sys_memory_mapper.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

struct mmapper_switches {
    host_switch memtrace{"PS3_MEMTRACE", host_switch_kind::flag, host_floor::lv2, "off",
                         "prints the library's memory-object allocations"};
};
HOST_SWITCHES(mmapper_switches) s_sw;

} // namespace

namespace {

std::atomic<uint32_t> s_mmapper_next_id{SYSPRX_MMAPPER_FIRST_ID};

// IDs past 0x10FF are still handed out; their size is not recorded (it reads 0).
uint32_t mmapper_new_id(uint32_t size, uint32_t out)
{
    const uint32_t id = s_mmapper_next_id.fetch_add(1, std::memory_order_relaxed);
    sys_mmapper_block_size_record(id, size);
    if (out)
        vm_write32(out, id);
    return id;
}

} // namespace

void hle_sys_mmapper_allocate_memory(ppu_context* ctx)
{
    const uint32_t size = lo32(ctx->gpr[3]);
    const uint32_t out = lo32(ctx->gpr[5]);
    const uint32_t id = mmapper_new_id(size, out);
    if (s_sw.memtrace.on())
        host_log(lv2_log_mmapper, "allocate_memory(size=0x%X flags=0x%llX id_ptr=0x%X) -> id 0x%X\n", size,
                 static_cast<unsigned long long>(ctx->gpr[4]), out, id);
    ctx->gpr[3] = 0;
}

void hle_sys_mmapper_allocate_memory_from_container(ppu_context* ctx)
{
    const uint32_t size = lo32(ctx->gpr[3]);
    const uint32_t out = lo32(ctx->gpr[6]);
    const uint32_t id = mmapper_new_id(size, out);
    if (s_sw.memtrace.on())
        host_log(lv2_log_mmapper, "alloc_from_container(size=0x%X cid=0x%X flags=0x%llX id_ptr=0x%X) -> id 0x%X\n",
                 size, lo32(ctx->gpr[4]), static_cast<unsigned long long>(ctx->gpr[5]), out, id);
    ctx->gpr[3] = 0;
}

namespace {

void mmapper_ids_reset()
{
    s_mmapper_next_id.store(SYSPRX_MMAPPER_FIRST_ID);
}

} // namespace

HOST_STATE_UNIT(sysprx_mmapper, host_floor::lv2, mmapper_ids_reset);
