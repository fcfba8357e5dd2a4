// Guest copies of host record tables, allocated at their first request and
// rewritten under their lock, so that a change racing with the first fill is
// never lost.
#include "runtime/gcm/gcm_record_copy.h"

#include "runtime/gcm/gcm_log.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>

namespace {

// Upper limit of words per record. The read callback gets the buffer without its size, so a
// table's words must not exceed this.
constexpr uint32_t MAX_WORDS = 16;

void write_record(const gcm_record_copy& copy, uint32_t ea, uint32_t index)
{
    uint32_t w[MAX_WORDS] = {};
    copy.read(index, w);
    // Records are packed without gaps: with 8 words each, record 3 starts 96 bytes after ea.
    const uint32_t at = ea + index * copy.words * 4;
    for (uint32_t i = 0; i < copy.words && i < MAX_WORDS; ++i)
        vm_rt_checked32(at + 4 * i, w[i]);
}

void write_all(const gcm_record_copy& copy, uint32_t ea)
{
    for (uint32_t i = 0; i < copy.count; ++i)
        write_record(copy, ea, i);
}

} // namespace

uint32_t gcm_record_copy_address(gcm_record_copy& copy, uint32_t index)
{
    // The acquire pairs with the release store below, so a thread that sees the address also sees
    // the filled records, without the lock.
    uint32_t ea = copy.ea.load(std::memory_order_acquire);
    if (!ea) {
        host_cs_enter(&copy.lock);
        // Another thread may have made the copy while this one waited for the lock.
        ea = copy.ea.load(std::memory_order_relaxed);
        if (!ea) {
            ea = gcm_guest_alloc(copy.count * copy.words * 4, 16);
            // After a failed allocation ea stays 0, so the next request tries again.
            if (ea) {
                write_all(copy, ea);
                copy.ea.store(ea, std::memory_order_release);
            }
        }
        host_cs_leave(&copy.lock);
    }
    return ea ? ea + index * copy.words * 4 : 0;
}

uint32_t gcm_record_copy_checked(gcm_record_copy& copy, uint32_t index, const char* name)
{
    if (index >= copy.count) {
        host_log(gcm_log, "WARNING: %s index %u out of range\n", name, index);
        return 0;
    }
    return gcm_record_copy_address(copy, index);
}

void gcm_record_copy_update(gcm_record_copy& copy, uint32_t index)
{
    // The lock is taken even before a copy exists: an update during the first fill waits, then
    // finds the address and rewrites the record.
    host_cs_enter(&copy.lock);
    if (const uint32_t ea = copy.ea.load(std::memory_order_relaxed)) {
        if (index < copy.count)
            write_record(copy, ea, index);
        else
            write_all(copy, ea);
    }
    host_cs_leave(&copy.lock);
}

void gcm_record_copy_forget(gcm_record_copy& copy)
{
    copy.ea.store(0, std::memory_order_release);
}
