// The title's C-runtime start: TLS blocks, the system time, the stack test and
// the at-exit-spawn hooks.
#include "runtime/lv2/sysprx/sysprx_crt.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The next TLS block; blocks are never given back.
std::atomic<uint32_t> s_tls_next{VM_TLS_BLOCK_BASE};

constexpr uint32_t kTlsRefusalLines = 8;

struct crt_state {
    host_log_first tls_refusal_lines{kTlsRefusalLines};
    // The system time's origin: the counter at the first call.
    std::mutex time_lock;
    std::atomic<bool> time_taken{false};
    std::atomic<uint64_t> time_base{0};
};
crt_state s_crt;

// Takes the next TLS block of `span` bytes; 0 when it would pass the TLS area.
uint32_t tls_take(uint64_t span)
{
    uint32_t block = s_tls_next.load(std::memory_order_relaxed);
    do {
        if (uint64_t(block) + span > SYSPRX_TLS_END)
            return 0;
    } while (!s_tls_next.compare_exchange_weak(block, static_cast<uint32_t>(block + span),
                                               std::memory_order_relaxed));
    return block;
}

void tls_refuse(ppu_context* ctx, uint32_t code, const char* why, uint32_t s, uint32_t f, uint32_t m)
{
    if (s_crt.tls_refusal_lines.take())
        host_log(lv2_log_crt, "sys_initialize_tls: refused (%s): seg 0x%X+%u, mem %u\n", why, s, f, m);
    ctx->gpr[3] = static_cast<uint64_t>(lv2_error(code));
}

} // namespace

void sys_initialize_tls(ppu_context* ctx)
{
    const uint32_t s = lo32(ctx->gpr[4]);
    const uint32_t f = lo32(ctx->gpr[5]);
    const uint32_t m = lo32(ctx->gpr[6]);
    const bool has_image = s != 0 && f != 0;
    // An image larger than its memory would spill into the next block.
    if (has_image && f > m)
        return tls_refuse(ctx, LV2_EINVAL, "image larger than its memory", s, f, m);
    const uint8_t* src = has_image ? vm_span(s, f) : nullptr;
    if (has_image && !src)
        return tls_refuse(ctx, LV2_EINVAL, "image outside guest memory", s, f, m);

    // m + 0x8000 rounded up to 4 KiB, in 64 bits so that a huge m cannot wrap.
    const uint64_t span = (uint64_t(m) + SYSPRX_TLS_SLACK + 0xFFF) & ~uint64_t(0xFFF);
    const uint32_t block = tls_take(span);
    if (!block)
        return tls_refuse(ctx, LV2_ENOMEM, "TLS area full", s, f, m);

    if (has_image)
        std::memmove(vm_span(block, f), src, f);
    if (m > f)
        std::memset(vm_span(uint64_t(block) + f, m - f), 0, m - f);
    const uint32_t r13 = block + PPU_TLS_POINTER_OFFSET;
    ctx->gpr[13] = r13;
    ctx->gpr[3] = 0;
    host_log(lv2_log_crt, "sys_initialize_tls: block 0x%08X, r13=0x%08X (seg 0x%X+%u, mem %u)\n", block, r13,
             s, f, m);
}

void sys_time_get_system_time(ppu_context* ctx)
{
    if (!s_crt.time_taken.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(s_crt.time_lock);
        if (!s_crt.time_taken.load(std::memory_order_relaxed)) {
            s_crt.time_base.store(lv2_counter_now(), std::memory_order_relaxed);
            s_crt.time_taken.store(true, std::memory_order_release);
        }
    }
    const uint64_t freq = LV2_COUNTER_HZ;
    const uint64_t e = lv2_counter_now() - s_crt.time_base.load(std::memory_order_relaxed);
    ctx->gpr[3] = (e / freq) * 1000000ull + (e % freq) * 1000000ull / freq;
}

bool sysprx_is_stack(uint32_t ea)
{
    // The primary stack's window, as the title's C runtime has always seen it.
    if ((ea & 0xFE000000u) == VM_TLS_BLOCK_BASE)
        return true;
    // Created threads' stacks: handed out upward from 0xD0000000 and never given
    // back, so everything below the cursor belongs to one (guard pages included).
    // The cursor only grows; a stale reading only misses a stack made meanwhile.
    const uint32_t cursor = ppu_thread_stack_cursor();
    if (ea >= PPU_THREAD_STACK_BASE && ea < cursor)
        return true;
    return ea >= VM_CALLBACK_STACK_BASE && ea - VM_CALLBACK_STACK_BASE < PPU_CB_SLOTS * PPU_CB_SLOT_SIZE;
}

void sys_process_is_stack(ppu_context* ctx)
{
    ctx->gpr[3] = sysprx_is_stack(lo32(ctx->gpr[3])) ? 1 : 0;
}

void crt_ok(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

namespace {

void crt_reset()
{
    s_tls_next.store(VM_TLS_BLOCK_BASE);
    s_crt.tls_refusal_lines.reset();
    s_crt.time_taken.store(false);
    s_crt.time_base.store(0);
}

} // namespace

HOST_STATE_UNIT(sysprx_crt, host_floor::lv2, crt_reset);
