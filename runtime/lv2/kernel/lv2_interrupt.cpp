#include "runtime/lv2/kernel/lv2_interrupt.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

struct interrupt_tag {
    std::atomic<uint32_t> in_use;
    std::atomic<uint32_t> cls;
};

struct interrupt_thread {
    std::atomic<uint32_t> in_use;
    std::atomic<uint32_t> tag;
    std::atomic<uint64_t> thread;
    std::atomic<uint64_t> arg;
};

// No lock: an entry is claimed by switching its in-use word from 0 to 1, so two
// callers never get the same entry.
struct interrupt_state {
    interrupt_tag tags[LV2_INTERRUPT_TAGS];
    interrupt_thread threads[LV2_INTERRUPT_THREADS];
};
interrupt_state s_irq;

uint64_t fail(uint32_t code)
{
    return static_cast<uint64_t>(lv2_error(code));
}

// Claims the lowest free entry of `n`; -1 when all are in use.
template <typename Entry>
int32_t claim_lowest(Entry* entries, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t expected = 0;
        if (entries[i].in_use.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// A zero out-pointer, or one whose word would leave the guest space (the
// runtime writers do not check bounds).
bool bad_out(uint32_t out)
{
    return out == 0 || !vm_span(out, 4);
}

bool tag_in_use(uint32_t tag)
{
    return tag < LV2_INTERRUPT_TAGS && s_irq.tags[tag].in_use.load(std::memory_order_acquire) != 0;
}

} // namespace

uint64_t sys_interrupt_tag_create(uint64_t r3, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    const uint32_t cls = lo32(r5);
    host_log(lv2_log_sys_interrupt, "tag_create(class=%u)\n", cls);
    const uint32_t out = lo32(r3);
    if (bad_out(out))
        return fail(LV2_EINTR_NULL_OUT);
    const int32_t tag = claim_lowest(s_irq.tags, LV2_INTERRUPT_TAGS);
    if (tag < 0)
        return fail(LV2_EINTR_FULL);
    s_irq.tags[tag].cls.store(cls, std::memory_order_relaxed);
    vm_rt::vm_write32(out, static_cast<uint32_t>(tag));
    return 0;
}

uint64_t sys_interrupt_tag_destroy(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    const uint32_t tag = lo32(r3);
    host_log(lv2_log_sys_interrupt, "tag_destroy(%u)\n", tag);
    if (!tag_in_use(tag))
        return fail(LV2_EINTR_NO_SUCH);
    s_irq.tags[tag].in_use.store(0, std::memory_order_release);
    return 0;
}

uint64_t sys_interrupt_thread_establish(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t,
                                        uint64_t, uint64_t)
{
    const uint32_t tag = lo32(r4);
    host_log(lv2_log_sys_interrupt, "thread_establish(tag=%u)\n", tag);
    const uint32_t out = lo32(r3);
    if (bad_out(out))
        return fail(LV2_EINTR_NULL_OUT);
    if (!tag_in_use(tag))
        return fail(LV2_EINTR_NO_SUCH);
    const int32_t id = claim_lowest(s_irq.threads, LV2_INTERRUPT_THREADS);
    if (id < 0)
        return fail(LV2_EINTR_FULL);
    interrupt_thread& t = s_irq.threads[id];
    t.tag.store(tag, std::memory_order_relaxed);
    t.thread.store(r5, std::memory_order_relaxed);
    t.arg.store(r6, std::memory_order_relaxed);
    // The raw SPU runtime serves the interrupts: it binds the same table its
    // own establish call fills.
    if (g_lv2_hooks.bind_interrupt_thread)
        g_lv2_hooks.bind_interrupt_thread(tag, r5);
    vm_rt::vm_write32(out, static_cast<uint32_t>(id));
    return 0;
}

uint64_t sys_interrupt_thread_disestablish(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t, uint64_t)
{
    const uint32_t id = lo32(r3);
    host_log(lv2_log_sys_interrupt, "thread_disestablish(%u)\n", id);
    if (id >= LV2_INTERRUPT_THREADS || s_irq.threads[id].in_use.load(std::memory_order_acquire) == 0)
        return fail(LV2_EINTR_NO_SUCH);
    s_irq.threads[id].in_use.store(0, std::memory_order_release);
    if (g_lv2_hooks.unbind_interrupt_thread)
        g_lv2_hooks.unbind_interrupt_thread(s_irq.threads[id].tag.load(std::memory_order_relaxed));
    return 0;
}

uint64_t sys_interrupt_thread_eoi(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

namespace {

// Both tables empty: start-up, or a test between runs. (The interrupt
// threads are guest threads: the PPU core stops them.)
void interrupt_tables_reset()
{
    for (interrupt_tag& t : s_irq.tags) {
        t.in_use.store(0);
        t.cls.store(0);
    }
    for (interrupt_thread& t : s_irq.threads) {
        t.in_use.store(0);
        t.tag.store(0);
        t.thread.store(0);
        t.arg.store(0);
    }
}

} // namespace

HOST_STATE_UNIT(lv2_interrupt, host_floor::lv2, interrupt_tables_reset);

int lv2_interrupt_is_handler(uint64_t)
{
    return 0;
}

int lv2_interrupt_wait(uint64_t)
{
    return 0;
}
