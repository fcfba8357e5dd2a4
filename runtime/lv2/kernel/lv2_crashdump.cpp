/*
 * Keeps a table of guest log areas that a title sets by index and can read back. The setter copies
 * the guest record, checks the copy and only then stores it; the getter copies an entry out and
 * writes it to guest memory in the same layout. All threads share the table under one small spin
 * lock, held for the table access alone, so guest memory access and logging stay outside it.
 */
#include "runtime/lv2/kernel/lv2_crashdump.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct log_area {
    uint8_t name[LV2_LOG_AREA_NAME];   // as the title gave it
    uint32_t ea;
    uint32_t size;
};

struct crashdump_state {
    std::atomic<int32_t> lock{0};   // taken by exchange; held for a copy only
    log_area areas[LV2_LOG_AREAS];
};
crashdump_state s_log_areas;

void log_lock()
{
    // The exchange returns the old value, so 0 means this thread took the lock. It is not
    // recursive: a holder that enters again spins forever.
    while (s_log_areas.lock.exchange(1, std::memory_order_acquire) != 0) {
    }
}

void log_unlock()
{
    s_log_areas.lock.store(0, std::memory_order_release);
}

// The entry of an index argument: its low 8 bits, refused (-1) with bit 7 set.
int32_t area_of(uint64_t index)
{
    // Index 0x105 has low byte 5 and names area 5; 0x85 is 133 and gives -1.
    const uint32_t low = static_cast<uint32_t>(index) & 0xFFu;
    return low < LV2_LOG_AREAS ? static_cast<int32_t>(low) : -1;
}

uint64_t einval()
{
    return static_cast<uint64_t>(lv2_error(LV2_EINVAL));
}

} // namespace

uint64_t sys_crash_dump_set_user_log_area(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t, uint64_t)
{
    const int32_t at = area_of(r3);
    const uint32_t record = static_cast<uint32_t>(r4);
    if (at < 0 || record == 0)
        return einval();
    const uint8_t* p = vm_span(record, LV2_LOG_AREA_RECORD);
    if (!p)
        return einval();
    // The checks below run on this private copy, so a guest thread rewriting its record meanwhile
    // cannot change what was checked.
    log_area area;
    std::memcpy(area.name, p, LV2_LOG_AREA_NAME);
    area.ea = vm_be32_at(p + LV2_LOG_AREA_NAME);
    area.size = vm_be32_at(p + LV2_LOG_AREA_NAME + 4);
    // One of the 16 bytes must be zero, which leaves at most 15 characters.
    if (!std::memchr(area.name, 0, LV2_LOG_AREA_NAME))
        return einval();
    // Address 0 is accepted only with size 0. The sum is taken in 64 bits: 0xFFFFFFF0 + 0x20 would
    // wrap to 0x10 in 32.
    if ((area.ea == 0 && area.size != 0) || static_cast<uint64_t>(area.ea) + area.size > VM_GUEST_SPACE)
        return einval();

    log_lock();
    s_log_areas.areas[at] = area;
    log_unlock();
    host_log(lv2_log_sys_crashdump, "user log area %u: ea=0x%08X size=%u\n", static_cast<uint32_t>(at), area.ea,
             area.size);
    return 0;
}

uint64_t sys_crash_dump_get_user_log_area(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t, uint64_t)
{
    const int32_t at = area_of(r3);
    const uint32_t dst = static_cast<uint32_t>(r4);
    if (at < 0 || dst == 0)
        return einval();
    // The runtime writers below do not check bounds: the whole record must fit.
    if (!vm_span(dst, LV2_LOG_AREA_RECORD))
        return einval();

    log_lock();
    // Copied whole under the lock, so the guest never gets a mix of two sets.
    const log_area area = s_log_areas.areas[at];
    log_unlock();
    for (uint32_t i = 0; i < LV2_LOG_AREA_NAME; ++i)
        vm_rt::vm_write8(dst + i, area.name[i]);
    vm_rt::vm_write32(dst + LV2_LOG_AREA_NAME, area.ea);
    vm_rt::vm_write32(dst + LV2_LOG_AREA_NAME + 4, area.size);
    return 0;
}

namespace {

// Every area reads as never set: start-up, or a test between runs.
void log_areas_reset()
{
    log_lock();
    std::memset(s_log_areas.areas, 0, sizeof s_log_areas.areas);
    log_unlock();
}

} // namespace

HOST_STATE_UNIT(lv2_crashdump, host_floor::lv2, log_areas_reset);
