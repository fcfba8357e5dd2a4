// The information queries about instances, workloads and tasksets, the task
// read-only pattern and context-save size, the taskset size attribute, and the
// calls that only log.
#include "runtime/spurs/spurs_info.h"

#include "runtime/host/host_state.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_queue.h"
#include "runtime/spurs/spurs_workload.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

struct info_state {
    host_log_first get_info_lines{4};
    host_log_first workload_info_lines{8};
    host_log_first idle_lines{8};
    host_log_first pattern_lines{8};
    host_log_first save_size_lines{8};
    host_log_first exception_lines{4};
    host_log_first shutdown_lines{8};
    host_log_first wait_shutdown_lines{8};
};
info_state s_info;

constexpr uint32_t kWorkloadInfoSize = 48;
constexpr uint32_t kInstanceInfoSize = 40;
constexpr uint32_t kTasksetInfoSize = 0x2420;
constexpr uint32_t kTasksetAttributeSize = 88;
// The taskset's fields the information copies (the taskset's guest layout).
constexpr uint32_t kTasksetArgs = 0x68;
constexpr uint32_t kTasksetSpurs = 0x74;
constexpr uint32_t kTasksetSizeField = 0x1890;

// The 32-bit ELF fields the pattern reads.
constexpr uint32_t kElfHeaderBytes = 0x2E;   // through the program-header count
constexpr uint32_t kPhdrBytes = 0x1C;        // through the flags
constexpr uint64_t kLocalStore = 0x40000;
constexpr uint32_t kBlockShift = 11;
constexpr uint32_t kBlocks = 128;

uint32_t be32(const uint8_t* p)
{
    return vm_be32_at(p);
}

uint16_t be16(const uint8_t* p)
{
    return vm_be16_at(p);
}

} // namespace

spurs_ro_pattern spurs_task_ro_pattern(const uint8_t* elf, uint64_t len)
{
    spurs_ro_pattern out{{0, 0}};
    if (!elf || len < kElfHeaderBytes)
        return out;
    if (elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F' || elf[4] != 1 || elf[5] != 2)
        return out;
    const uint32_t phnum = be16(elf + 0x2C);
    const uint64_t phoff = be32(elf + 0x1C);
    const uint64_t stride = std::max<uint32_t>(be16(elf + 0x2A), 32);
    for (uint32_t i = 0; i < phnum; ++i) {
        // Every header inside the bytes given, or the walk ends there.
        const uint64_t at = phoff + i * stride;
        if (at > len || len - at < kPhdrBytes)
            break;
        const uint8_t* ph = elf + at;
        const uint64_t vaddr = be32(ph + 0x08), memsz = be32(ph + 0x14);
        const uint32_t type = be32(ph + 0x00), flags = be32(ph + 0x18);
        // 64-bit sums: an address near 4 GiB plus a size must not wrap round
        // below the local store's end.
        if (type != 1 || memsz == 0 || (flags & 0x2) || vaddr + memsz > kLocalStore)
            continue;
        const uint64_t first = vaddr >> kBlockShift;
        const uint64_t last = std::min<uint64_t>((vaddr + memsz - 1) >> kBlockShift, kBlocks - 1);
        for (uint64_t b = first; b <= last; ++b)
            out.w[b >> 6] |= 1ull << (63 - (b & 63));
    }
    return out;
}

uint32_t spurs_context_save_size(const spurs_ro_pattern& p)
{
    const uint32_t n = static_cast<uint32_t>(std::popcount(p.w[0]) + std::popcount(p.w[1]));
    return 2048 + 2048 * n;
}

SPURS_HANDLER(cellSpursGetInfo)
{
    const uint32_t spurs = lo32(r3), info = lo32(r4);
    if (s_info.get_info_lines.take())
        host_log(k_log_cell_spurs, "GetInfo(spurs=0x%08X info=0x%08X)\n", spurs, info);
    if (info == 0)
        return 0;
    const spurs_instance* inst = spurs_instance_find(spurs);
    uint8_t rec[kInstanceInfoSize] = {};
    vm_put_be32(rec, inst ? inst->nspus.load() : 1);
    vm_rt_checked_store_bytes(info, rec, sizeof rec);
    return 0;
}

SPURS_HANDLER(cellSpursGetWorkloadInfo)
{
    const uint32_t spurs = lo32(r3), wid = lo32(r4), info = lo32(r5);
    if (s_info.workload_info_lines.take())
        host_log(k_log_cell_spurs, "GetWorkloadInfo(wid=%u info=0x%08X)\n", wid, info);
    if (spurs == 0 || info == 0)
        return SPURS_ENULL;
    if (wid > 31)
        return SPURS_EINVAL;
    // A copy taken under the registry lock: AddWorkload and RemoveWorkload
    // rewrite the record under it, and a torn copy would pair one workload's
    // module with another's data.
    spurs_workload w;
    spurs_registry_lock();
    w = *spurs_workload_slot(wid);
    spurs_registry_unlock();
    if (!w.in_use)
        return SPURS_EINVAL;
    if (!vm_span(spurs, 0x80) || !vm_span(info, kWorkloadInfoSize))
        return SPURS_EINVAL;
    const spurs_instance* inst = spurs_instance_find(spurs);
    const bool spurs2 = inst && inst->is_spurs2.load();
    uint8_t rec[kWorkloadInfoSize] = {};
    vm_put_be64(rec + 0x00, w.data);
    std::memcpy(rec + 0x08, w.priority, 8);
    vm_put_be32(rec + 0x10, static_cast<uint32_t>(w.pm));
    vm_put_be32(rec + 0x14, w.size);
    rec[0x20] = static_cast<uint8_t>(spurs_contention_get(spurs, 0x20, wid, spurs2));
    rec[0x21] = static_cast<uint8_t>(w.min_contention);
    rec[0x22] = static_cast<uint8_t>(w.max_contention);
    rec[0x23] = spurs_line_peek(spurs, wid);
    // The idle-SPU request byte exists for wids 0..15 of the plain form only:
    // in the SPURS2 form byte 0x10 + wid is another workload's ready count.
    rec[0x24] = spurs2 || wid >= 16 ? 0 : spurs_line_peek(spurs, 0x10 + wid);
    const uint32_t sig = spurs_wid_signal_offset(wid);
    const uint16_t bits = static_cast<uint16_t>(spurs_line_peek(spurs, sig) << 8 | spurs_line_peek(spurs, sig + 1));
    rec[0x25] = (bits & spurs_wid_signal_bit(wid)) ? 1 : 0;
    vm_rt_checked_store_bytes(info, rec, sizeof rec);
    return 0;
}

SPURS_HANDLER(cellSpursRequestIdleSpu)
{
    const uint32_t spurs = lo32(r3), wid = lo32(r4), count = lo32(r5);
    if (spurs == 0)
        return SPURS_ENULL;
    if (wid > 15)
        return SPURS_EINVAL;
    uint32_t rc = 0;
    spurs_instance* inst = spurs_instance_lock_usable(spurs, &rc);
    if (!inst)
        return rc;
    spurs_registry_lock();
    const spurs_workload* w = spurs_workload_slot(wid);
    if (!w->in_use || w->spurs_ea != spurs) {
        spurs_api_unlock(inst);
        return SPURS_ESRCH;
    }
    // Under the lock line with the notification, as every store into the
    // first line: an SPU's PUTLLC of a copy taken before it then fails. In the
    // SPURS2 form the byte is the ready count of workload 16 + wid, so
    // nothing is stored there.
    if (!inst->is_spurs2.load()) {
        spurs_line_hold line(spurs);
        line.set_byte(0x10 + wid, static_cast<uint8_t>(count));
    }
    if (s_info.idle_lines.take())
        host_log(k_log_cell_spurs, "RequestIdleSpu(spurs=0x%08X wid=%u count=%u)\n", spurs, wid, count);
    spurs_api_unlock(inst);
    return 0;
}

SPURS_HANDLER(cellSpursGetTasksetInfo)
{
    const uint32_t taskset = lo32(r3), info = lo32(r4);
    if (taskset == 0 || info == 0)
        return SPURS_TASK_ENULL;
    if (taskset & 0x7F)
        return SPURS_TASK_EALIGN;
    const uint8_t* ts = vm_span(taskset, kTasksetSizeField + 4);
    if (!ts || !vm_span(info, kTasksetInfoSize))
        return SPURS_TASK_EFAULT;
    const uint64_t args = vm_be64_at(ts + kTasksetArgs);
    const uint32_t owner = vm_be32_at(ts + kTasksetSpurs), size = vm_be32_at(ts + kTasksetSizeField);
    vm_rt_checked_zero(info, kTasksetInfoSize);
    vm_rt::vm_write64(info + 0x2400, args);
    vm_rt::vm_write32(info + 0x2408, owner);
    vm_rt::vm_write32(info + 0x241C, size);
    return 0;
}

SPURS_HANDLER(cellSpursTaskGetReadOnlyAreaPattern)
{
    const uint32_t out = lo32(r3), elf = lo32(r4);
    if (out == 0)
        return SPURS_TASK_ENULL;
    if (!vm_span(out, 16))
        return SPURS_TASK_EFAULT;
    // The ELF has no size: every field is read inside the guest space.
    const spurs_ro_pattern p =
        elf != 0 ? spurs_task_ro_pattern(vm_span(elf, 1), VM_GUEST_SPACE - elf) : spurs_ro_pattern{{0, 0}};
    vm_rt::vm_write64(out, p.w[0]);
    vm_rt::vm_write64(out + 8, p.w[1]);
    if (s_info.pattern_lines.take())
        host_log(k_log_cell_spurs, "TaskGetReadOnlyAreaPattern(elf=0x%08X) -> %016llX %016llX\n", elf,
                 static_cast<unsigned long long>(p.w[0]), static_cast<unsigned long long>(p.w[1]));
    return 0;
}

SPURS_HANDLER(cellSpursTaskGetContextSaveAreaSize)
{
    const uint32_t out = lo32(r3), pattern = lo32(r4);
    if (out == 0 || pattern == 0)
        return SPURS_TASK_ENULL;
    if (!vm_span(out, 4) || !vm_span(pattern, 16))
        return SPURS_TASK_EFAULT;
    const spurs_ro_pattern p{{vm_checked_load64(pattern), vm_checked_load64(pattern + 8)}};
    const uint32_t size = spurs_context_save_size(p);
    vm_rt::vm_write32(out, size);
    if (s_info.save_size_lines.take())
        host_log(k_log_cell_spurs, "TaskGetContextSaveAreaSize(ls=%016llX %016llX, %u blocks) -> %u (0x%X)\n",
                 static_cast<unsigned long long>(p.w[0]), static_cast<unsigned long long>(p.w[1]),
                 (size - 2048) / 2048, size, size);
    return 0;
}

SPURS_HANDLER(cellSpursTasksetAttributeSetTasksetSize)
{
    const uint32_t attr = lo32(r3), size = lo32(r4);
    if (attr == 0)
        return SPURS_TASK_ENULL;
    if (attr & 7)
        return SPURS_TASK_EALIGN;
    if (size != 0x1900 && size != 0x2900)
        return SPURS_TASK_EINVAL;
    uint8_t* p = vm_span(attr, kTasksetAttributeSize);
    if (!p)
        return SPURS_TASK_EFAULT;
    // The attribute is read back only by the runtime: host byte order.
    std::memcpy(p + 0x18, &size, 4);
    return 0;
}

SPURS_HANDLER(cellSpursSetExceptionEventHandler)
{
    if (s_info.exception_lines.take())
        host_log(k_log_cell_spurs, "SetExceptionEventHandler(spurs=0x%08X handler=0x%08X)\n", lo32(r3), lo32(r4));
    return 0;
}

SPURS_HANDLER(cellSpursShutdownWorkload)
{
    if (s_info.shutdown_lines.take())
        host_log(k_log_cell_spurs, "ShutdownWorkload(wid=%u)\n", lo32(r4));
    return 0;
}

SPURS_HANDLER(cellSpursWaitForWorkloadShutdown)
{
    if (s_info.wait_shutdown_lines.take())
        host_log(k_log_cell_spurs, "WaitForWorkloadShutdown(wid=%u)\n", lo32(r4));
    return 0;
}

namespace {

void info_reset()
{
    s_info.get_info_lines.reset();
    s_info.workload_info_lines.reset();
    s_info.idle_lines.reset();
    s_info.pattern_lines.reset();
    s_info.save_size_lines.reset();
    s_info.exception_lines.reset();
    s_info.shutdown_lines.reset();
    s_info.wait_shutdown_lines.reset();
}

} // namespace

HOST_STATE_UNIT(spurs_info, host_floor::spurs, info_reset);
