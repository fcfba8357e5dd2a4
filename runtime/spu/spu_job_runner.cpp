// The SPURS job runner: a job descriptor becomes a fresh local store holding
// the job binary, its gathered input, output, scratch, stack, cache buffers, a
// job context block and a copy of the descriptor, and the job's translated
// code runs on the calling thread until it returns or halts.
//
// Every guest source (binary, DMA elements, cache entries, descriptor, command
// word) is read through the checked span, and every region is placed with
// 64-bit sums, so no descriptor, however hostile, writes outside the local
// store or reads outside guest memory.
#include "runtime/spu/spu_job_runner.h"

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_job_runner_diag.h"
#include "runtime/spu/spu_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint32_t k_ctx_block = 0x3FBC0;
constexpr uint32_t k_desc_copy = 0x3FC00;
constexpr uint32_t k_return_address = 0x3FF00;
constexpr uint32_t k_max_binary_units = 16384;
constexpr uint64_t k_ls_end = SPU_LS_SIZE;

uint64_t round_kib(uint64_t v)
{
    return (v + 1023) & ~uint64_t(1023);
}

// The saved local store of the job that finished last, with its owner. Each
// thread copies its finished store into one of two buffers of its own,
// outside the lock, and then publishes that buffer under the lock: lanes
// finishing together never queue behind one another's 256 KiB copy, and a
// reader, who copies out under the lock, never sees half of one job's store
// or another owner's. The buffer a thread writes next is never the published
// one: its own publication of the other buffer replaced it. The buffers stay
// with their thread (handing them round from thread to thread made every copy
// pull another core's cache lines); a thread that ends while its buffer is
// published leaves that buffer to the saved record.
struct saved_job_ls {
    host_critical_section lock;
    uint32_t valid;
    uint32_t handle;
    const uint8_t* ls;                     // published; owned by a thread or by `orphan`
    std::unique_ptr<uint8_t[]> orphan;     // the published buffer of a thread that ended
};
saved_job_ls s_saved;

struct thread_ls_buffers {
    std::unique_ptr<uint8_t[]> buf[2];
    uint32_t next = 0;
    bool ready();
    void publish(uint32_t handle);
    ~thread_ls_buffers();
};
thread_local thread_ls_buffers t_ls;

bool thread_ls_buffers::ready()
{
    for (std::unique_ptr<uint8_t[]>& b : buf)
        if (!b)
            b.reset(new (std::nothrow) uint8_t[SPU_LS_SIZE]);
    return buf[0] && buf[1];
}

void thread_ls_buffers::publish(uint32_t handle)
{
    std::unique_ptr<uint8_t[]> dropped;
    {
        host_cs_enter(&s_saved.lock);
        s_saved.ls = buf[next].get();
        s_saved.handle = handle;
        s_saved.valid = 1;
        dropped = std::move(s_saved.orphan);
        host_cs_leave(&s_saved.lock);
    }
    next ^= 1;
}

thread_ls_buffers::~thread_ls_buffers()
{
    host_cs_enter(&s_saved.lock);
    for (std::unique_ptr<uint8_t[]>& b : buf)
        if (b && s_saved.ls == b.get())
            s_saved.orphan = std::move(b);
    host_cs_leave(&s_saved.lock);
}

struct runner_logs {
    host_log_first layout{4};
    host_log_first enter{4};
};
runner_logs s_logs;

class saved_hold {
public:
    saved_hold() { host_cs_enter(&s_saved.lock); }
    ~saved_hold() { host_cs_leave(&s_saved.lock); }
    saved_hold(const saved_hold&) = delete;
    saved_hold& operator=(const saved_hold&) = delete;
};

struct thread_job_state {
    uint32_t spu_num;
    uint32_t handle;
    spurs_job_words words;
};
thread_local thread_job_state t_job{};

// Copies `n` guest bytes at `ea` into the local store at `at` (the caller has
// checked that at + n stays inside it); outside guest memory the bytes read 0.
void gather(uint8_t* ls, uint64_t at, uint32_t ea, uint32_t n)
{
    vm_checked_load_bytes(ls + at, ea, n);
}

uint16_t desc_be16(uint32_t desc, uint32_t off)
{
    const uint8_t* p = vm_span(uint64_t(desc) + off, 2);
    return p ? vm_be16_at(p) : 0;
}

uint32_t desc_be32(uint32_t desc, uint32_t off)
{
    const uint8_t* p = vm_span(uint64_t(desc) + off, 4);
    return p ? vm_be32_at(p) : 0;
}

uint64_t desc_be64(uint32_t desc, uint32_t off)
{
    const uint8_t* p = vm_span(uint64_t(desc) + off, 8);
    return p ? vm_be64_at(p) : 0;
}

void put32(uint8_t* ls, uint32_t at, uint32_t v)
{
    vm_put_be32(ls + at, v);
}

} // namespace

void spurs_job_set_spu_num(uint32_t spu_num)
{
    t_job.spu_num = spu_num;
}

uint32_t spurs_job_spu_num()
{
    return t_job.spu_num;
}

void spurs_job_set_ls_handle(uint32_t handle)
{
    t_job.handle = handle;
}

spurs_job_words spurs_job_last_words()
{
    return t_job.words;
}

bool spurs_job_take_mbox(uint32_t* word)
{
    if (!t_job.words.mbox_valid)
        return false;
    t_job.words.mbox_valid = 0;
    if (word)
        *word = t_job.words.mbox;
    return true;
}

bool spurs_job_ls_read(uint32_t handle, uint32_t ls_addr, uint32_t size, uint8_t* out)
{
    if (handle == 0 || !out || uint64_t(ls_addr) + size > k_ls_end)
        return false;
    saved_hold hold;
    if (!s_saved.valid || s_saved.handle != handle || !s_saved.ls)
        return false;
    std::memcpy(out, s_saved.ls + ls_addr, size);
    return true;
}

int32_t spu_run_spurs_job(spu_fn entry, int32_t image_id, uint32_t desc_ea, int32_t desc_size)
{
    if (!entry || desc_ea == 0)
        return -1;
    spurs_job_prof_mark prof;
    spurs_job_prof_start(&prof);
    const uint32_t bin_units = desc_be16(desc_ea, 0x08);
    if (bin_units == 0 || bin_units > k_max_binary_units) {
        host_log(k_log_spurs_job, "job 0x%08X: bad sizeBinary=%u -- not run\n", desc_ea, bin_units * 16);
        return -1;
    }
    const uint32_t bin_ea = spurs_job_binary_ea(desc_be64(desc_ea, 0x00));
    const uint32_t bin_size = bin_units * 16;
    const uint32_t dma_bytes = desc_be16(desc_ea, 0x0A);
    const uint32_t in_size = desc_be32(desc_ea, 0x14);
    const uint32_t out_size = desc_be32(desc_ea, 0x18);
    const uint32_t stack_units = desc_be16(desc_ea, 0x1C);
    const uint32_t scratch_units = desc_be16(desc_ea, 0x1E);
    const uint32_t cache_bytes = desc_be32(desc_ea, 0x24);
    const uint64_t stack_size = stack_units ? uint64_t(stack_units) * 16 : 0x2000;
    const uint64_t scratch_size = uint64_t(scratch_units) * 16;

    // On the caller's stack: chain lanes and queue workers reserve 64 MiB.
    spu_context local;
    spu_context* ctx = &local;
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->ls_ptr = ctx->ls;
    // Assembled in the context itself, or (SPU_JOB_REUSE=0) in a zeroed
    // buffer of its own that is copied in just before the run.
    std::unique_ptr<uint8_t[]> apart;
    if (!spurs_job_assemble_in_context()) {
        apart.reset(new (std::nothrow) uint8_t[SPU_LS_SIZE]());
        if (!apart)
            return -1;
    }
    uint8_t* ls = apart ? apart.get() : ctx->ls;

    gather(ls, 0, bin_ea, bin_size);

    const uint64_t io = round_kib(bin_size);
    const uint64_t out = io + round_kib(in_size);
    const uint64_t scratch = out + round_kib(out_size);
    const uint64_t stack_top = scratch + round_kib(stack_size + scratch_size);

    // Cache buffers from stack_top upward; one that does not fit drops itself
    // and every later one.
    const uint32_t cache_entries = cache_bytes / 8;
    const uint32_t cache_used = std::min<uint32_t>(cache_entries, 4);
    const uint64_t cache_list = uint64_t(desc_ea) + 0x30 + (dma_bytes & ~7u);
    uint32_t cache_ls[4] = {0, 0, 0, 0};
    uint64_t cursor = stack_top;
    for (uint32_t i = 0; i < cache_used; ++i) {
        if ((i == 2 && cache_bytes < 24) || (i == 3 && cache_bytes < 32))
            break;
        const uint8_t* e = vm_span(cache_list + 8ull * i, 8);
        const uint32_t size = e ? vm_be32_at(e) : 0;
        const uint32_t ea = e ? vm_be32_at(e + 4) : 0;
        if (size == 0 || ea == 0)
            continue;
        if (cursor + size > k_ls_end)
            break;
        gather(ls, cursor, ea, size);
        cache_ls[i] = static_cast<uint32_t>(cursor);
        cursor += round_kib(size);
    }

    // Input data, packed from io; the first element that would pass the end
    // of the local store ends the gathering.
    const uint32_t dma_elems = dma_bytes / 8;
    uint64_t io_cursor = io;
    for (uint32_t i = 0; i < dma_elems; ++i) {
        const uint8_t* e = vm_span(uint64_t(desc_ea) + 0x30 + 8ull * i, 8);
        if (!e)
            break;
        const uint32_t size = vm_be16_at(e + 2) & 0x7FFF;
        const uint32_t ea = vm_be32_at(e + 4);
        if (size == 0 || ea == 0)
            continue;
        if (io_cursor + size > k_ls_end)
            break;
        gather(ls, io_cursor, ea, size);
        io_cursor += (uint64_t(size) + 15) & ~uint64_t(15);
    }
    const uint64_t used = io_cursor - io;

    if (cursor > k_ctx_block)
        host_log(k_log_spurs_job, "job 0x%08X: WARNING regions reach 0x%llX, past the context at 0x%X\n", desc_ea,
                 static_cast<unsigned long long>(cursor), k_ctx_block);

    const uint32_t copy_size = desc_size <= 0 ? 256u : std::min<uint32_t>(static_cast<uint32_t>(desc_size), 1024);
    gather(ls, k_desc_copy, desc_ea, copy_size);

    spurs_job_diag_before(desc_ea, copy_size);

    const bool marker = std::memcmp(ls + 0x30, "JOBCRT Ver13", 12) == 0;
    uint8_t* cb = ls + k_ctx_block;
    std::memset(cb, 0, 48);
    put32(cb, 0x00, static_cast<uint32_t>(io));
    for (uint32_t i = 0; i < 4; ++i)
        put32(cb, 0x04 + 4 * i, cache_ls[i]);
    put32(cb, 0x14, ((copy_size >> 3) & 0xF0) << 24 | (marker ? 0x3FBF0u : 0u));
    cb[0x18] = static_cast<uint8_t>(dma_elems >> 8);
    cb[0x19] = static_cast<uint8_t>(dma_elems);
    cb[0x1B] = static_cast<uint8_t>(cache_used);
    put32(cb, 0x1C, static_cast<uint32_t>(out));
    put32(cb, 0x20, static_cast<uint32_t>(scratch));
    put32(cb, 0x24, 0x14);
    put32(cb, 0x2C, desc_ea);
    if (marker) {
        std::memset(ls + 0x170, 0, 16);
        std::memset(ls + 0x1C0, 0, 8);
        put32(ls, 0x1C8, t_job.spu_num);
        put32(ls, 0x1CC, 0x14);
        std::memset(ls + 0x210, 0, 16);
    }

    if (s_logs.layout.take())
        host_log(k_log_spurs_job,
                 "job 0x%08X: bin 0x%08X+%u -> LS 0 | io=0x%05llX(%u, %u dma, %llu used) out=0x%05llX(%u) "
                 "scratch=0x%05llX(%llu) stack_top=0x%05llX(%llu) cache=%u ctx=0x%05X desc=0x%05X(%u)\n",
                 desc_ea, bin_ea, bin_size, static_cast<unsigned long long>(io), in_size, dma_elems,
                 static_cast<unsigned long long>(used), static_cast<unsigned long long>(out), out_size,
                 static_cast<unsigned long long>(scratch), static_cast<unsigned long long>(scratch_size),
                 static_cast<unsigned long long>(stack_top), static_cast<unsigned long long>(stack_size),
                 cache_used, k_ctx_block, k_desc_copy, copy_size);

    ctx->gpr[3].w[0] = k_ctx_block;
    ctx->gpr[4].w[0] = k_desc_copy;
    ctx->gpr[1].w[0] = static_cast<uint32_t>(stack_top - 32);
    ctx->gpr[0].w[0] = k_return_address;
    ctx->image_id = image_id;
    if (s_logs.enter.take())
        host_log(k_log_spurs_job, "ENTER r3=%08X r4=%08X r1=%08X entry-fn image=%d\n", ctx->gpr[3].w[0],
                 ctx->gpr[4].w[0], ctx->gpr[1].w[0], image_id);
    if (apart)
        std::memcpy(ctx->ls, apart.get(), SPU_LS_SIZE);
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_release);
    spurs_job_prof_run_begins(&prof);
    {
        spu_context_release_guard release(ctx);
        spu_run_with_halt(entry, ctx);
        spurs_job_prof_run_ends(&prof);
    }

    if (t_ls.ready()) {
        std::memcpy(t_ls.buf[t_ls.next].get(), ctx->ls, SPU_LS_SIZE);
        t_ls.publish(t_job.handle);
    }
    spurs_job_words& w = t_job.words;
    w.mbox = ctx->out_mbox.count.load(std::memory_order_acquire) ? ctx->out_mbox.front.load() : 0;
    w.mbox_intr = ctx->out_intr_mbox.count.load(std::memory_order_acquire) ? ctx->out_intr_mbox.front.load() : 0;
    w.mbox_valid = (w.mbox || w.mbox_intr) ? 1 : 0;
    const uint32_t cmd_ea = desc_be32(desc_ea, 0x4C);
    const uint8_t* cmd = cmd_ea ? vm_span(cmd_ea, 2) : nullptr;
    w.cmd = cmd ? vm_be16_at(cmd) : 0;
    spurs_job_diag_after(ctx, desc_ea, static_cast<uint32_t>(io), w.mbox, w.mbox_intr, w.mbox_valid != 0);
    apart.reset();
    spurs_job_prof_finish(&prof, bin_ea, ctx->hops);
    return 0;
}

namespace {

void job_runner_reset()
{
    saved_hold hold;
    s_saved.valid = 0;
    s_saved.handle = 0;
    s_logs.layout.reset();
    s_logs.enter.reset();
}

} // namespace

HOST_STATE_UNIT(spu_job_runner, host_floor::firmware, job_runner_reset);
