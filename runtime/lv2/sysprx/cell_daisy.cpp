// cellDaisy's handlers over the host pipe table. Lock order: the table lock
// (create and destroy, which hand pipes out and take them back), then a pipe's
// own lock (everything that reads or changes the pipe). A pipe's in-use mark
// changes under both, so either lock gives a stable view of it.
#include "runtime/lv2/sysprx/cell_daisy.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t DAISY_ATTR_BYTES = 32;

struct daisy_pipe {
    host_critical_section lock;
    std::atomic<uint32_t> in_use;
    uint32_t entry_size, depth;   // bytes per entry, entries
    uint32_t read, write, count;
    uint8_t* buffer;   // entry_size x depth bytes (calloc), null while free
};

struct daisy_table {
    host_critical_section lock;
    daisy_pipe pipes[DAISY_PIPES];
};
daisy_table s_daisy;

// Frees the pipe's buffer and marks it free; the caller holds both locks (or
// runs alone).
void release_pipe(daisy_pipe& p)
{
    std::free(p.buffer);
    p.buffer = nullptr;
    p.entry_size = p.depth = p.read = p.write = p.count = 0;
    p.in_use.store(0, std::memory_order_relaxed);
}

// The pipe that the pipe object in register r names, with its lock held; null
// for a null or unreadable object, a number above the table or a free pipe.
daisy_pipe* pipe_enter(uint64_t r, uint32_t* number)
{
    if (r == 0 || !vm_span(lo32(r), 4))
        return nullptr;
    const uint32_t n = vm_checked_load32(lo32(r));
    if (n >= DAISY_PIPES)
        return nullptr;
    daisy_pipe& p = s_daisy.pipes[n];
    host_cs_enter(&p.lock);
    if (!p.in_use.load(std::memory_order_relaxed)) {
        host_cs_leave(&p.lock);
        return nullptr;
    }
    if (number)
        *number = n;
    return &p;
}

void log_create(uint32_t entry_size, uint32_t depth)
{
    host_log(lv2_log_celldaisy, "CreatePipe(entrySize=%u, depth=%u)\n", entry_size, depth);
    host_log_flush(host_log_stream::out);
}

// The count or the free count of a pipe, stored at r4.
uint32_t store_count(uint64_t r3, uint64_t r4, bool free_count)
{
    if (r4 == 0)
        return DAISY_EINVAL;
    daisy_pipe* p = pipe_enter(r3, nullptr);
    if (!p)
        return DAISY_EINVAL;
    const uint32_t v = free_count ? p->depth - p->count : p->count;
    host_cs_leave(&p->lock);
    return vm_rt_checked32(lo32(r4), v) ? DAISY_OK : DAISY_EINVAL;
}

} // namespace

uint64_t cellDaisyPipeAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t,
                                          uint64_t, uint64_t)
{
    const uint32_t entry_size = lo32(r5);
    const uint32_t depth = lo32(r6);
    if (r3 == 0 || entry_size == 0 || depth == 0 || depth > DAISY_MAX_DEPTH ||
        !vm_span(lo32(r3), DAISY_ATTR_BYTES))
        return DAISY_EINVAL;
    const uint32_t a = lo32(r3);
    vm_rt::vm_write32(a, lo32(r4));
    vm_rt::vm_write32(a + 4, entry_size);
    vm_rt::vm_write32(a + 8, depth);
    vm_rt_checked_zero(a + 12, DAISY_ATTR_BYTES - 12);
    return DAISY_OK;
}

uint64_t cellDaisyCreatePipe(uint64_t, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (r5 == 0) {
        log_create(0, 0);
        return DAISY_EINVAL;
    }
    // The attribute's word at 0 means nothing to a host pipe; its entry size
    // and depth are taken as they are.
    const uint32_t entry_size = vm_checked_load32(lo32(r5) + 4);
    const uint32_t depth = vm_checked_load32(lo32(r5) + 8);
    log_create(entry_size, depth);
    if (r4 == 0 || !vm_span(lo32(r4), 4))
        return DAISY_EINVAL;

    host_cs_enter(&s_daisy.lock);
    uint32_t n = 0;
    while (n < DAISY_PIPES && s_daisy.pipes[n].in_use.load(std::memory_order_relaxed))
        ++n;
    uint8_t* buffer = nullptr;
    if (n < DAISY_PIPES) {
        const size_t bytes = static_cast<size_t>(entry_size) * depth;
        buffer = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    }
    if (!buffer) {
        host_cs_leave(&s_daisy.lock);
        return DAISY_ENOMEM;
    }
    daisy_pipe& p = s_daisy.pipes[n];
    host_cs_enter(&p.lock);
    p.entry_size = entry_size;
    p.depth = depth;
    p.read = p.write = p.count = 0;
    p.buffer = buffer;
    p.in_use.store(1, std::memory_order_relaxed);
    host_cs_leave(&p.lock);
    host_cs_leave(&s_daisy.lock);
    vm_rt::vm_write32(lo32(r4), n);
    return DAISY_OK;
}

uint64_t cellDaisyDestroyPipe(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_cs_enter(&s_daisy.lock);
    uint32_t n = 0;
    daisy_pipe* p = pipe_enter(r3, &n);
    if (!p) {
        host_cs_leave(&s_daisy.lock);
        return DAISY_EINVAL;
    }
    host_log(lv2_log_celldaisy, "DestroyPipe(%u)\n", n);
    host_log_flush(host_log_stream::out);
    release_pipe(*p);
    host_cs_leave(&p->lock);
    host_cs_leave(&s_daisy.lock);
    return DAISY_OK;
}

uint64_t cellDaisyPipePush(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (r4 == 0)
        return DAISY_EINVAL;
    daisy_pipe* p = pipe_enter(r3, nullptr);
    if (!p)
        return DAISY_EINVAL;
    uint32_t rc = DAISY_EFULL;
    const uint8_t* src = vm_span(lo32(r4), p->entry_size);
    if (!src) {
        rc = DAISY_EINVAL;
    } else if (p->count < p->depth) {
        std::memcpy(p->buffer + static_cast<size_t>(p->write) * p->entry_size, src, p->entry_size);
        p->write = (p->write + 1) % p->depth;
        ++p->count;
        rc = DAISY_OK;
    }
    host_cs_leave(&p->lock);
    return rc;
}

uint64_t cellDaisyPipeTryPush(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellDaisyPipePush(r3, r4, 0, 0, 0, 0, 0, 0);
}

uint64_t cellDaisyPipePop(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (r4 == 0)
        return DAISY_EINVAL;
    daisy_pipe* p = pipe_enter(r3, nullptr);
    if (!p)
        return DAISY_EINVAL;
    uint32_t rc = DAISY_EEMPTY;
    if (!vm_span(lo32(r4), p->entry_size)) {
        rc = DAISY_EINVAL;
    } else if (p->count > 0) {
        vm_rt_checked_store_bytes(lo32(r4), p->buffer + static_cast<size_t>(p->read) * p->entry_size,
                                  p->entry_size);
        p->read = (p->read + 1) % p->depth;
        --p->count;
        rc = DAISY_OK;
    }
    host_cs_leave(&p->lock);
    return rc;
}

uint64_t cellDaisyPipeTryPop(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellDaisyPipePop(r3, r4, 0, 0, 0, 0, 0, 0);
}

uint64_t cellDaisyPipeGetCount(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return store_count(r3, r4, false);
}

uint64_t cellDaisyPipeGetFreeCount(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    return store_count(r3, r4, true);
}

namespace {

// Every pipe released: start-up, or a test between runs.
void daisy_pipes_reset()
{
    host_cs_enter(&s_daisy.lock);
    for (daisy_pipe& p : s_daisy.pipes) {
        host_cs_enter(&p.lock);
        release_pipe(p);
        host_cs_leave(&p.lock);
    }
    host_cs_leave(&s_daisy.lock);
}

} // namespace

HOST_STATE_UNIT(cell_daisy, host_floor::lv2, daisy_pipes_reset);
