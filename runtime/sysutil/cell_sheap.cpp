// cellSheap's eight heaps. The title may allocate from one heap on several
// threads, so every record is read and changed under the table's lock. Offsets
// and lengths are worked out in 64 bits: a size near 4 GiB or an alignment of
// 2^31 must not wrap round to a small block.
#include "runtime/sysutil/cell_sheap.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

constexpr host_log_channel k_log_sheap{"cellSheap", host_log_stream::out};

struct sheap_entry {
    uint32_t ea;
    uint32_t size;
};

struct sheap_record {
    bool in_use;
    uint32_t base;
    uint32_t size;
    uint32_t alignment;   // a power of two
    uint32_t top;         // offset of the first free byte
    uint32_t count;
    sheap_entry entries[SHEAP_ENTRIES];
};

// The table's lock. Allocate holds it for a few dozen instructions and is
// called in bursts, so it is a spin lock: one exchange to take it and a plain
// release store to let it go (a mutex's two atomic operations cost as much as
// the allocation itself). A waiter yields while the holder runs.
class sheap_lock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

sheap_lock s_lock;
sheap_record s_heaps[SHEAP_HEAPS];

void sheap_reset()
{
    std::lock_guard<sheap_lock> g(s_lock);
    for (sheap_record& h : s_heaps)
        h = {};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

uint64_t round_up(uint64_t v, uint32_t alignment)
{
    return (v + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
}

// The heap of an id, or null; the caller holds the lock.
sheap_record* heap_of(uint64_t id)
{
    const uint32_t i = lo32(id);
    return i < SHEAP_HEAPS && s_heaps[i].in_use ? &s_heaps[i] : nullptr;
}

// What is left above the top once it is aligned, 0 when nothing is.
uint32_t free_bytes(const sheap_record& h)
{
    const uint64_t offset = round_up(h.top, h.alignment);
    return offset < h.size ? static_cast<uint32_t>(h.size - offset) : 0;
}

uint64_t query(uint64_t id, uint32_t out)
{
    uint32_t left = 0;
    {
        std::lock_guard<sheap_lock> g(s_lock);
        const sheap_record* h = heap_of(id);
        if (!h || out == 0)
            return answer(CELL_SHEAP_ERROR_INVAL);
        left = free_bytes(*h);
    }
    return vm_rt_checked32(out, left) ? 0 : answer(CELL_SHEAP_ERROR_INVAL);
}

} // namespace

HOST_STATE_UNIT(cell_sheap, host_floor::firmware, sheap_reset);

uint32_t cell_sheap_make(uint32_t base, uint32_t size, uint32_t alignment, uint32_t* id)
{
    // A block that runs past the guest space could never be handed out whole.
    if (size == 0 || base == 0 || static_cast<uint64_t>(base) + size > VM_GUEST_SPACE)
        return CELL_SHEAP_ERROR_INVAL;
    if (alignment == 0)
        alignment = 16;
    if (alignment & (alignment - 1))
        return CELL_SHEAP_ERROR_ALIGN;
    std::lock_guard<sheap_lock> g(s_lock);
    uint32_t i = 0;
    while (i < SHEAP_HEAPS && s_heaps[i].in_use)
        ++i;
    if (i == SHEAP_HEAPS)
        return CELL_SHEAP_ERROR_BUSY;
    // The entries past the count are never read, so they are left as they are.
    sheap_record& h = s_heaps[i];
    h.count = 0;
    h.top = 0;
    h.base = base;
    h.size = size;
    h.alignment = alignment;
    h.in_use = true;
    *id = i;
    return 0;
}

bool cell_sheap_drop(uint32_t id)
{
    std::lock_guard<sheap_lock> g(s_lock);
    sheap_record* h = heap_of(id);
    if (h) {
        h->in_use = false;
        h->count = 0;
    }
    return h != nullptr;
}

bool cell_sheap_view(uint32_t id, sheap_view* out)
{
    std::lock_guard<sheap_lock> g(s_lock);
    const sheap_record* h = heap_of(id);
    if (!h)
        return false;
    *out = {h->base, h->size, h->alignment, h->top, h->count};
    return true;
}

#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellSheapInitialize(ARG34)
{
    host_log(k_log_sheap, "Initialize()\n");
    const uint32_t attr = lo32(r3), id_ea = lo32(r4);
    if (attr == 0 || id_ea == 0 || !vm_span(id_ea, 4))
        return answer(CELL_SHEAP_ERROR_INVAL);
    uint8_t rec[12];
    vm_checked_load_bytes(rec, attr, sizeof rec);
    uint32_t id = 0;
    if (const uint32_t code = cell_sheap_make(vm_be32_at(rec), vm_be32_at(rec + 4), vm_be32_at(rec + 8), &id))
        return answer(code);
    vm_rt_checked32(id_ea, id);
    return 0;
}

uint64_t cellSheapFinalize(ARG3)
{
    host_log(k_log_sheap, "Finalize(%u)\n", lo32(r3));
    return cell_sheap_drop(lo32(r3)) ? 0 : answer(CELL_SHEAP_ERROR_INVAL);
}

uint64_t cellSheapAllocate(ARG34)
{
    std::lock_guard<sheap_lock> g(s_lock);
    sheap_record* h = heap_of(r3);
    if (!h)
        return 0;
    const uint64_t offset = round_up(h->top, h->alignment);
    const uint64_t length = round_up(lo32(r4), h->alignment);
    // An empty block at the very end of the space would have address 0, the failure answer.
    if (offset + length > h->size || h->base + offset >= VM_GUEST_SPACE || h->count == SHEAP_ENTRIES)
        return 0;
    const uint32_t ea = static_cast<uint32_t>(h->base + offset);
    h->entries[h->count++] = {ea, static_cast<uint32_t>(length)};
    h->top = static_cast<uint32_t>(offset + length);
    return ea;
}

uint64_t cellSheapFree(ARG34)
{
    const uint32_t ea = lo32(r4);
    std::lock_guard<sheap_lock> g(s_lock);
    sheap_record* h = heap_of(r3);
    if (!h || ea == 0)
        return answer(CELL_SHEAP_ERROR_INVAL);
    for (uint32_t i = 0; i < h->count; ++i)
        if (h->entries[i].ea == ea) {
            for (uint32_t j = i + 1; j < h->count; ++j)
                h->entries[j - 1] = h->entries[j];
            --h->count;
            return 0;
        }
    return answer(CELL_SHEAP_ERROR_INVAL);
}

uint64_t cellSheapQueryMax(ARG34)
{
    return query(r3, lo32(r4));
}

uint64_t cellSheapQueryFree(ARG34)
{
    return query(r3, lo32(r4));
}
