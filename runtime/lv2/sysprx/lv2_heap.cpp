#include "runtime/lv2/sysprx/lv2_heap.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_store_inline.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct heap_switches {
    host_switch dbg{"SYS_HEAP_DBG", host_switch_kind::flag, host_floor::lv2, "off",
                    "prints the first guest heap allocations and frees"};
};
HOST_SWITCHES(heap_switches) s_sw;

} // namespace

namespace {

constexpr uint32_t HEAP_MIN_ALIGN = 16;
constexpr uint32_t HEAP_MAX_REQUEST = 0x8000000;   // 128 MiB: the whole region
constexpr uint32_t HEAP_MIN_BIN = 4;
constexpr uint32_t HEAP_HEADER_GAP = 16;           // p - raw is at least this
constexpr uint32_t HEAP_DBG_LINES = 400;
constexpr uint32_t HEAP_LOCK_PAUSES = 64;          // attempts separated by a pause; later ones yield

constexpr uint32_t LV2_ENOMEM = 0x80010004;
constexpr uint32_t LV2_ESRCH = 0x80010005;
constexpr uint32_t LV2_EFAULT = 0x8001000D;

struct named_heap {
    uint32_t in_use;
    uint32_t id;
};

uint32_t s_heap_bin[KQ_HEAP_BINS];
uint32_t s_heap_bump;
named_heap s_heaps[KQ_HEAP_NAMED];
uint32_t s_next_heap_id = 1;
std::atomic<uint32_t> s_heap_ret_id{256};
host_log_first s_dbg_allocs{HEAP_DBG_LINES};
host_log_first s_dbg_frees{HEAP_DBG_LINES};
std::atomic<int32_t> s_dbg_switch{-1};   // SYS_HEAP_DBG: -1 not read yet

// The heap's own lock: the bins, the bump pointer and the named heaps change
// under it, and nothing else takes it. It is held for a list pop or push and a
// few words, so it is a spin lock (1 held): taking it is one exchange and
// releasing it one store, where a lock that can sleep would need a second
// locked instruction at every release to look for sleepers. A waiter pauses,
// then yields its processor, so a holder that lost its own keeps running.
std::atomic<uint32_t> s_heap_lock{0};

__attribute__((noinline)) void heap_lock_contended()
{
    for (uint32_t attempt = 0;; ++attempt) {
        if (s_heap_lock.load(std::memory_order_relaxed) == 0 &&
            s_heap_lock.exchange(1, std::memory_order_acquire) == 0)
            return;
        if (attempt < HEAP_LOCK_PAUSES)
            __builtin_ia32_pause();
        else
            host_sleep_ns(0);
    }
}

struct heap_hold {
    heap_hold()
    {
        if (s_heap_lock.exchange(1, std::memory_order_acquire) != 0) [[unlikely]]
            heap_lock_contended();
    }
    ~heap_hold() { s_heap_lock.store(0, std::memory_order_release); }
    heap_hold(const heap_hold&) = delete;
    heap_hold& operator=(const heap_hold&) = delete;
};

__attribute__((noinline, cold)) bool heap_dbg_read()
{
    const int32_t on = s_sw.dbg.on() ? 1 : 0;
    s_dbg_switch.store(on, std::memory_order_relaxed);
    return on != 0;
}

inline bool heap_dbg()
{
    const int32_t on = s_dbg_switch.load(std::memory_order_relaxed);
    return on < 0 ? heap_dbg_read() : on != 0;
}

// Whether the debug line of this call is among the first 400 of its kind.
inline bool dbg_line(host_log_first& lines)
{
    return heap_dbg() && lines.take();
}

bool in_region(uint32_t p)
{
    return p >= KQ_HEAP_BASE && p < KQ_HEAP_END;
}

// An alignment that is not a power of two is raised to the next one, so that
// the rounding below (a mask) keeps p inside a block sized for it.
uint32_t effective_alignment(uint32_t alignment)
{
    if (alignment <= HEAP_MIN_ALIGN)
        return HEAP_MIN_ALIGN;
    if ((alignment & (alignment - 1)) == 0 || alignment > HEAP_MAX_REQUEST)
        return alignment;
    return 1u << (32 - __builtin_clz(alignment));
}

} // namespace

uint32_t kq_heap_alloc(uint32_t size, uint32_t alignment)
{
    const uint32_t a = effective_alignment(alignment);
    if (size > HEAP_MAX_REQUEST || alignment > HEAP_MAX_REQUEST)
        return 0;
    const uint32_t need = size + a + HEAP_HEADER_GAP;
    // The smallest power of two at least `need` (32 at least, so never below HEAP_MIN_BIN).
    const uint32_t bin = 32 - static_cast<uint32_t>(__builtin_clz(need - 1));
    const uint32_t block = 1u << bin;

    uint32_t raw;
    {
        heap_hold hold;
        if (s_heap_bin[bin] != 0) {
            raw = s_heap_bin[bin];
            const uint8_t* link = vm_span(raw, 4);
            s_heap_bin[bin] = link ? vm_be32_at(link) : 0;
        } else {
            if (s_heap_bump == 0)
                s_heap_bump = KQ_HEAP_BASE;
            if (KQ_HEAP_END - s_heap_bump < block)
                return 0;
            raw = s_heap_bump;
            s_heap_bump += block;
        }
    }

    const uint32_t p = (raw + a + 15) & (0u - a);
    if (dbg_line(s_dbg_allocs))
        host_log(lv2_log_heap, "alloc size=%u align=%u -> 0x%08X (raw 0x%08X, bin %u)%c", size, a, p, raw, bin,
                 '\n');
    // Offset, bin, then the magic; the three words share one 16-byte granule,
    // so one test decides how all of them are stored.
    if (vm_rt::span_is_bare(p - 12, 12)) [[likely]] {
        vm_store_bare_be(p - 4, p - raw);
        vm_store_bare_be(p - 8, bin);
        vm_store_bare_be(p - 12, KQ_HEAP_MAGIC);
    } else {
        vm_rt::vm_write32(p - 4, p - raw);
        vm_rt::vm_write32(p - 8, bin);
        vm_rt::vm_write32(p - 12, KQ_HEAP_MAGIC);
    }
    return p;
}

void kq_heap_free(uint32_t p)
{
    if (!in_region(p) || p - KQ_HEAP_BASE < 12)
        return;
    // The header is tested and the magic cleared under the lock: two threads
    // freeing the same block at once must not link it twice.
    heap_hold hold;
    const uint8_t* header = vm_span(p - 12, 12);   // magic, bin, offset
    if (!header || vm_be32_at(header) != KQ_HEAP_MAGIC)
        return;
    const uint32_t bin = vm_be32_at(header + 4);
    const uint32_t off = vm_be32_at(header + 8);
    if (bin >= KQ_HEAP_BINS || off > (1u << bin))
        return;
    // A damaged header must not link a block that reaches outside the region.
    const uint32_t raw = p - off;
    if (bin < HEAP_MIN_BIN || off < HEAP_HEADER_GAP || raw < KQ_HEAP_BASE || KQ_HEAP_END - raw < (1u << bin))
        return;
    if (dbg_line(s_dbg_frees))
        host_log(lv2_log_heap, "free  0x%08X (bin %u)%c", p, bin, '\n');
    // The magic, then the link; both lie in [raw, p), which one test covers
    // when it spans two lines at most.
    if (off <= 128 && vm_rt::span_is_bare(raw, off)) [[likely]] {
        vm_store_bare_be(p - 12, 0u);
        vm_store_bare_be(raw, s_heap_bin[bin]);
    } else {
        vm_rt::vm_write32(p - 12, 0);
        vm_rt::vm_write32(raw, s_heap_bin[bin]);
    }
    s_heap_bin[bin] = raw;
}

uint64_t _sys_malloc(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return kq_heap_alloc(static_cast<uint32_t>(r3), HEAP_MIN_ALIGN);
}

uint64_t _sys_memalign(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return kq_heap_alloc(static_cast<uint32_t>(r4), static_cast<uint32_t>(r3));
}

uint64_t _sys_free(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    kq_heap_free(static_cast<uint32_t>(r3));
    return 0;
}

uint64_t _sys_realloc(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t size = static_cast<uint32_t>(r4);
    if (r3 == 0)
        return kq_heap_alloc(size, HEAP_MIN_ALIGN);
    const uint32_t p = static_cast<uint32_t>(r3);
    if (size == 0) {
        kq_heap_free(p);
        return 0;
    }
    uint32_t old_bin = 0;
    if (in_region(p) && p - KQ_HEAP_BASE >= 12 && vm_checked_load32(p - 12) == KQ_HEAP_MAGIC)
        old_bin = vm_checked_load32(p - 8);
    const uint32_t q = kq_heap_alloc(size, HEAP_MIN_ALIGN);
    if (q == 0)
        return 0;
    uint32_t count = size;
    if (old_bin >= 1 && old_bin <= 31 && (1u << old_bin) < size)
        count = 1u << old_bin;
    if (!vm_rt_checked_copy(q, p, count)) {
        kq_heap_free(q);
        return 0;
    }
    kq_heap_free(p);
    return q;
}

uint64_t sys_heap_malloc(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return kq_heap_alloc(static_cast<uint32_t>(r4), HEAP_MIN_ALIGN);
}

uint64_t _sys_heap_malloc(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                          uint64_t r10)
{
    return sys_heap_malloc(r3, r4, r5, r6, r7, r8, r9, r10);
}

uint64_t sys_heap_memalign(uint64_t, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return kq_heap_alloc(static_cast<uint32_t>(r5), static_cast<uint32_t>(r4));
}

uint64_t _sys_heap_memalign(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10)
{
    return sys_heap_memalign(r3, r4, r5, r6, r7, r8, r9, r10);
}

uint64_t sys_heap_free(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    kq_heap_free(static_cast<uint32_t>(r4));
    return 0;
}

uint64_t _sys_heap_free(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                        uint64_t r10)
{
    return sys_heap_free(r3, r4, r5, r6, r7, r8, r9, r10);
}

uint64_t sys_heap_create_heap(uint64_t r3, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(lv2_log_sysprxforuser_out, "sys_heap_create_heap(size=%u)\n", static_cast<uint32_t>(r5));
    if (r3 == 0)
        return LV2_EFAULT;
    uint32_t id = 0;
    {
        heap_hold hold;
        named_heap* slot = nullptr;
        for (named_heap& h : s_heaps) {
            if (!h.in_use) {
                slot = &h;
                break;
            }
        }
        if (!slot)
            return LV2_ENOMEM;
        id = s_next_heap_id++;
        slot->in_use = 1;
        slot->id = id;
    }
    vm_rt::vm_write32(static_cast<uint32_t>(r3), id);
    return 0;
}

uint64_t sys_heap_destroy_heap(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t id = static_cast<uint32_t>(r3);
    host_log(lv2_log_sysprxforuser_out, "sys_heap_destroy_heap(id=%u)\n", id);
    heap_hold hold;
    for (named_heap& h : s_heaps) {
        if (h.in_use && h.id == id) {
            h.in_use = 0;
            return 0;
        }
    }
    return LV2_ESRCH;
}

uint64_t sys_heap_create_heap_ret(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return s_heap_ret_id.fetch_add(1);
}

uint64_t _sys_heap_create_heap(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return s_heap_ret_id.fetch_add(1);
}

uint64_t _sys_heap_delete_heap(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

namespace {

// An empty heap region, no named heap and the switch not read: start-up, or
// a test between runs.
void heap_reset()
{
    heap_hold hold;
    std::memset(s_heap_bin, 0, sizeof s_heap_bin);
    s_heap_bump = 0;
    std::memset(s_heaps, 0, sizeof s_heaps);
    s_next_heap_id = 1;
    s_heap_ret_id.store(256);
    s_dbg_allocs.reset();
    s_dbg_frees.reset();
    s_dbg_switch.store(-1);
}

} // namespace

HOST_STATE_UNIT(lv2_heap, host_floor::lv2, heap_reset);

uint32_t kq_heap_bump_for_tests()
{
    heap_hold hold;
    return s_heap_bump;
}

uint32_t kq_heap_bin_for_tests(uint32_t i)
{
    heap_hold hold;
    return i < KQ_HEAP_BINS ? s_heap_bin[i] : 0;
}
