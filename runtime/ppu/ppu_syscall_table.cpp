/*
 * Looks up a system call's handler by number, runs it and puts its result in r3, reporting to the
 * caller whether there was a handler at all. With LV2_ERRDBG on, a nonzero result also goes to
 * errlog_note, which prints each number and code pair about once and stops after 64 pairs.
 */
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

struct table_env {
    host_switch errdbg{"LV2_ERRDBG", host_switch_kind::flag, host_floor::ppu, "off",
                "prints the first distinct (number, error) pairs of failing system calls"};
};
HOST_SWITCHES(table_env) s_switches;

} // namespace

lv2_syscall_fn g_lv2_syscalls[LV2_SYSCALL_COUNT];

namespace {

// LV2_ERRDBG: the distinct (number, failing code) pairs logged so far. Updated
// without a lock; under concurrent failures a pair may be logged twice.
constexpr uint32_t kErrKeys = 64;

struct errlog_state {
    std::atomic<int32_t> on{-1};   // -1 undecided
    std::atomic<uint32_t> count{0};
    std::atomic<uint64_t> keys[kErrKeys];
};

errlog_state s_err;

bool errlog_on()
{
    int32_t on = s_err.on.load(std::memory_order_relaxed);
    if (on < 0) {
        on = s_switches.errdbg.on() ? 1 : 0;
        s_err.on.store(on, std::memory_order_relaxed);
    }
    return on != 0;
}

__attribute__((noinline)) void errlog_note(uint32_t num, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t code,
                                           uint32_t lr)
{
    // The number fills the high half and the code the low half: number 141 with code 0x80010002
    // gives 0x0000008D80010002. The code is nonzero here, so a slot still holding 0 matches no
    // key.
    const uint64_t key = (static_cast<uint64_t>(num) << 32) | code;
    uint32_t n = s_err.count.load(std::memory_order_acquire);
    if (n > kErrKeys)
        n = kErrKeys;
    for (uint32_t i = 0; i < n; ++i)
        if (s_err.keys[i].load(std::memory_order_relaxed) == key)
            return;
    if (n >= kErrKeys)
        return;
    // The slot is claimed before its key is stored. If two threads both read a count of 63, one
    // gets slot 63 and the other gets 64, which is past the end, and returns without logging; the
    // count can therefore exceed 64.
    const uint32_t at = s_err.count.fetch_add(1, std::memory_order_acq_rel);
    if (at >= kErrKeys)
        return;
    s_err.keys[at].store(key, std::memory_order_relaxed);
    host_log_raw(host_log_stream::err, "[lv2err] syscall %u(r3=0x%08X r4=0x%08X r5=0x%08X) -> 0x%08X lr=0x%08X%c", num,
                 a3, a4, a5, code, lr, '\n');
}

} // namespace

int lv2_dispatch_syscall(uint32_t num, ppu_context* ctx)
{
    if (num >= LV2_SYSCALL_COUNT)
        return 0;
    const lv2_syscall_fn fn = g_lv2_syscalls[num];
    // The unimplemented handler counts as an empty entry, so r3 is left for the caller to set.
    if (!fn || fn == lv2_syscall_unimplemented)
        return 0;
    // Copied before the call because the handler may change the registers and r3 receives the
    // result.
    const uint32_t a3 = lo32(ctx->gpr[3]);
    const uint32_t a4 = lo32(ctx->gpr[4]);
    const uint32_t a5 = lo32(ctx->gpr[5]);
    const int64_t result = fn(ctx);
    ctx->gpr[3] = static_cast<uint64_t>(result);
    if (errlog_on() && lo32(static_cast<uint64_t>(result)) != 0) [[unlikely]]
        errlog_note(num, a3, a4, a5, lo32(static_cast<uint64_t>(result)), lo32(ctx->lr));
    return 1;
}

int64_t lv2_syscall_unimplemented(ppu_context* ctx)
{
    const uint32_t num = lv2_syscall_number(ctx);
    host_log_raw(host_log_stream::err, "[LV2] unimplemented syscall %u (0x%X)\n", num, num);
    return lv2_error(LV2_ENOSYS);
}

namespace {

void errlog_reset()
{
    s_err.on.store(-1);
    s_err.count.store(0);
    for (auto& k : s_err.keys)
        k.store(0);
}

} // namespace

// The table itself is installed by the kernel at start-up and stays; the
// LV2_ERRDBG decision and its pairs are state.
HOST_STATE_UNIT(lv2_errlog, host_floor::ppu, errlog_reset);
