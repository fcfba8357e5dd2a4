#pragma once
// SPURS workloads: the table of 32 wids shared by every instance, the calls
// that add and remove them, their ready counts, the workload flag and its
// receiver. The kernel thread (spurs_kernel.h) reads what they write, in the
// guest CellSpurs object and in the host records below, under the registry lock.

#include "runtime/spurs/spurs_instance.h"

#include <cstdint>

struct spu_context;

// Result code of a flag receiver cleared by a wid that is not the receiver.
inline constexpr uint32_t SPURS_ESTAT = 0x80410709;

// The host record of one wid.
struct spurs_workload {
    uint32_t in_use;
    uint64_t pm;            // guest address of the policy module (low 32 bits used)
    uint32_t size;
    uint64_t data;
    uint32_t spurs_ea;
    uint8_t priority[8];
    uint32_t min_contention;
    uint32_t max_contention;   // min(given, 8)
    uint32_t ready_count;
};

// The policy module of a wid as the kernel resolved it.
struct spurs_wkl_pm {
    void (*entry)(spu_context*);
    int32_t image_id;
    int32_t state;          // 0 not yet resolved, 1 found, -1 not found
    const uint8_t* bytes;   // the checked span of the image (state 1)
};

// The registry lock, always taken after an instance lock. The tables are read
// and written only while it is held.
void spurs_registry_lock();
void spurs_registry_unlock();
spurs_workload* spurs_workload_slot(uint32_t wid);
spurs_wkl_pm* spurs_workload_pm(uint32_t wid);

// Guest offsets in the CellSpurs object of a wid's fields.
inline uint32_t spurs_wid_state_offset(uint32_t wid)
{
    return wid < 16 ? 0x80 + wid : 0xB0 + wid;
}
inline uint32_t spurs_wid_info_offset(uint32_t wid)
{
    return wid < 16 ? 0xB00 + 32 * wid : 0xE00 + 32 * wid;
}
inline uint32_t spurs_wid_signal_offset(uint32_t wid)
{
    return wid < 16 ? 0x70 : 0x78;
}
inline uint16_t spurs_wid_signal_bit(uint32_t wid)
{
    return static_cast<uint16_t>(0x8000u >> (wid & 15));
}

// The first 128-byte line of an instance, which SPU code reserves and
// commits whole: every store into it is made under the lock line, and ended by
// the coherence notification when the line is reserved, so that a PUTLLC of a
// copy taken before the store fails instead of writing the old bytes back.
class spurs_line_hold {
public:
    explicit spurs_line_hold(uint32_t spurs);
    ~spurs_line_hold();
    spurs_line_hold(const spurs_line_hold&) = delete;
    spurs_line_hold& operator=(const spurs_line_hold&) = delete;

    uint8_t byte(uint32_t offset) const;
    void set_byte(uint32_t offset, uint8_t v);
    uint16_t be16(uint32_t offset) const;
    void set_be16(uint32_t offset, uint16_t v);
    uint32_t be32(uint32_t offset) const;
    void set_be32(uint32_t offset, uint32_t v);

private:
    uint8_t* line_;
    uint32_t spurs_;
};

// A byte of an instance's first line read outside the lock line (the kernel's
// look): SPU commits may change it at any moment, a stale value is harmless.
uint8_t spurs_line_peek(uint32_t spurs, uint32_t offset);

// A contention byte of a wid (0x20: current, 0x50: maximum), the wid's nibble
// in the SPURS2 form. The setter runs under a spurs_line_hold.
uint32_t spurs_contention_get(uint32_t spurs, uint32_t base, uint32_t wid, bool spurs2);
void spurs_contention_set(spurs_line_hold& line, uint32_t base, uint32_t wid, bool spurs2, uint32_t v);

SPURS_HANDLER(cellSpursAddWorkload);
SPURS_HANDLER(cellSpursAddWorkloadWithAttribute);
SPURS_HANDLER(_cellSpursWorkloadAttributeInitialize);
SPURS_HANDLER(cellSpursWorkloadAttributeInitialize);
SPURS_HANDLER(cellSpursWorkloadAttributeSetName);
SPURS_HANDLER(cellSpursRemoveWorkload);
SPURS_HANDLER(cellSpursGetWorkloadFlag);
SPURS_HANDLER(_cellSpursWorkloadFlagReceiver);
SPURS_HANDLER(cellSpursReadyCountStore);
SPURS_HANDLER(cellSpursReadyCountSwap);
SPURS_HANDLER(cellSpursReadyCountCompareAndSwap);
SPURS_HANDLER(cellSpursWakeUp);
