#include "runtime/ppu/ppu_syscall.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_guard.h"
#include "runtime/ppu/ppu_icall_diag.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_frame_trace.h"
#include "runtime/ppu/ps3_milestone.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

std::atomic<uint32_t> g_sc_inflight_num[PPU_SC_INFLIGHT];
std::atomic<uint32_t> g_sc_inflight_a3[PPU_SC_INFLIGHT];
std::atomic<uint32_t> g_sc_inflight_a4[PPU_SC_INFLIGHT];
std::atomic<uint64_t> g_sc_inflight_t0[PPU_SC_INFLIGHT];

namespace {

// Numbers the front end serves itself or treats specially.
constexpr uint32_t kScPortSend = 138;
constexpr uint32_t kScUsleep = 141;
constexpr uint32_t kScSleep = 142;
constexpr uint32_t kScMmapperAllocate = 330;
constexpr uint32_t kScMmapperSearchMap = 337;
constexpr uint32_t kScUserMemorySize = 352;
constexpr uint32_t kScTtyWrite = 403;
constexpr uint32_t kScTtyWriteAlt = 988;

constexpr uint32_t kUserMemoryTotal = 0x10000000;      // 256 MiB
constexpr uint32_t kUserMemoryAvailable = 0x0C000000;  // 192 MiB
constexpr uint64_t kNoOperation = 0xFFFFFFFF80010003ull;

// Console write.
constexpr uint32_t kTtyMaxLen = 0x4000;
constexpr uint32_t kFoldMaxLen = 127;
constexpr uint64_t kFoldQuietFrom = 5;      // the 5th..999th equal lines are not written
constexpr uint64_t kFoldShowEvery = 1000;
constexpr uint32_t kTtyBtMaxLen = 4096;
constexpr uint32_t kTtyBtScan = 511;
constexpr uint32_t kMarkerMaxLen = 256;
constexpr const char* kPoolMarkers[] = {"belong to pool", "Bad signature", "sentinel", "double-deallocate",
                                        "out of memory on request"};
// VESK_TTYWATCH: console lines naming a failure write a host back-trace.
constexpr const char* kWatchMarkers[] = {"assert", "ASSERT", "FATAL", "panic"};
constexpr uint32_t kWatchFrames = 24;

// Message limits per process.
constexpr uint32_t kStubLines = 30;
constexpr uint32_t kOp988Lines = 8;
constexpr uint32_t kClampLines = 20;
constexpr uint32_t kPortSendLines = 4;
constexpr uint32_t kFlag100Lines = 3;
constexpr uint32_t kTtyBtLines = 3;
constexpr uint32_t kPoolLines = 3;
constexpr uint32_t kWorkerLines = 60;

// Block profile.
constexpr uint32_t kProfNumbers = 1024;
constexpr uint64_t kBlockMs = 149;            // longer than this is a block
constexpr uint64_t kQueueBlockMs = 8;         // event-queue receive: this long or longer
constexpr uint32_t kScQueueReceive = 130;
constexpr uint64_t kWindowMs = 2000;
constexpr uint64_t kSumMinMs = 300;
constexpr uint32_t kDefaultBlockLines = 40;

// sc_trace origin.
constexpr uint32_t kTraceFrames = 32;
constexpr uint32_t kTraceFuncs = 3;
constexpr uintptr_t kLastFuncReach = 0x4000;

enum : int32_t { kTraceOff = 0, kTraceAll = 1, kTraceFail = 2 };

struct sc_switches {
    std::atomic<int32_t> decided;
    bool no_dedupe;
    const char* tty_bt;     // null when unset or empty
    bool tty_watch;
    int32_t trace;
    bool trace_tid;
    bool enter;
    bool block_prof;
    uint32_t block_max;
    uint64_t block_from_ms;
};

struct tty_repeat {
    std::mutex lock;          // held across folding and output of foldable lines
    char last[kFoldMaxLen + 1];
    uint64_t run;             // 0 before the first line
};

struct sc_counters {
    std::atomic<uint32_t> stub, op988, clamp, port_send, flag100, tty_bt, pool, worker;
    std::atomic<uint64_t> enter;
};

struct block_profile {
    std::atomic<uint64_t> ms[kProfNumbers];
    std::atomic<uint32_t> calls[kProfNumbers];
    std::atomic<bool> started;
    std::atomic<uint64_t> start_ms;
    std::atomic<uint64_t> window_ms;
    std::atomic<uint32_t> lines;
};

struct sc_state {
    sc_switches sw;
    std::atomic<bool> guard_armed;
    tty_repeat tty;
    sc_counters cnt;
    block_profile prof;
    ppu_syscall_mapper_calls mapper;   // installed at start-up, then only read
};

sc_state s_sc;

inline bool first_n(std::atomic<uint32_t>& c, uint32_t n)
{
    return c.load(std::memory_order_relaxed) < n && c.fetch_add(1, std::memory_order_relaxed) < n;
}

__attribute__((noinline)) void decide_switches()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    sc_switches& sw = s_sc.sw;
    if (sw.decided.load(std::memory_order_relaxed))
        return;
    sw.no_dedupe = ps3_env_is_set("TTY_NO_DEDUPE");
    sw.tty_bt = ps3_env_nonempty("TTY_BT") ? ps3_env_once("TTY_BT") : nullptr;
    sw.tty_watch = ps3_env_is_set("VESK_TTYWATCH");
    const char* trace = ps3_env_once("PS3_SCTRACE");
    sw.trace = !trace ? kTraceOff : std::strcmp(trace, "fail") == 0 ? kTraceFail : kTraceAll;
    sw.trace_tid = ps3_env_is_set("PS3_SCTRACE_TID");
    sw.enter = ps3_env_is_set("PS3_SCENTER");
    sw.block_prof = ps3_env_is_set("PS3_SCBLOCK_PROF");
    const int64_t max = ps3_env_int("PS3_SCBLOCK_PROF", 10, 0);
    sw.block_max = max >= 2 ? static_cast<uint32_t>(std::min<int64_t>(max, UINT32_MAX)) : kDefaultBlockLines;
    const char* from = ps3_env_once("PS3_SCBLOCK_FROM");
    const double seconds = from ? std::strtod(from, nullptr) : 0.0;
    sw.block_from_ms = seconds > 0 ? static_cast<uint64_t>(seconds * 1000.0) : 0;
    sw.decided.store(1, std::memory_order_release);
}

inline const sc_switches& switches()
{
    if (!s_sc.sw.decided.load(std::memory_order_acquire)) [[unlikely]]
        decide_switches();
    return s_sc.sw;
}

__attribute__((noinline)) void arm_guard_once()
{
    if (s_sc.guard_armed.exchange(true, std::memory_order_acq_rel))
        return;
    const char* v = ps3_env_once("PPU_GUARD_EA");
    if (!v || !*v)
        return;
    char* end = nullptr;
    const unsigned long long ea = std::strtoull(v, &end, 16);
    if (end != v)
        ppu_guard_page(static_cast<uint32_t>(ea));
}

// ---------------------------------------------------------------------------
// Translated functions by host address

// The function whose host code starts nearest at or below `host`; guest 0 and
// offset 0 when none does.
void nearest_caller(uintptr_t host, uint32_t* guest, unsigned long long* off)
{
    ppu_host_function fn;
    if (!ppu_registry_function_at_host(host, &fn)) {
        *guest = 0;
        *off = 0;
        return;
    }
    *guest = fn.guest;
    *off = host - fn.host;
}

// Up to three translated functions among the host return addresses, innermost
// first, "func_X+0xO" joined by "<-"; "?" when none.
__attribute__((noinline)) void trace_origin(char* out, size_t size)
{
    uintptr_t frames[kTraceFrames];
    const uint32_t n = host_backtrace_capture(frames, kTraceFrames, 0);
    size_t used = 0;
    uint32_t found = 0;
    out[0] = '\0';
    for (uint32_t i = 0; i < n && found < kTraceFuncs; ++i) {
        const uintptr_t a = frames[i];
        ppu_host_function fn;
        if (!ppu_registry_function_at_host(a, &fn))
            continue;
        const uintptr_t limit = fn.next ? fn.next : fn.host + kLastFuncReach;
        if (a >= limit)
            continue;
        const int w = std::snprintf(out + used, size - used, "%sfunc_%08X+0x%X", found ? "<-" : "", fn.guest,
                                    static_cast<uint32_t>(a - fn.host));
        if (w < 0 || static_cast<size_t>(w) >= size - used)
            break;
        used += static_cast<size_t>(w);
        ++found;
    }
    if (!found)
        std::snprintf(out, size, "?");
}

// ---------------------------------------------------------------------------
// Console write (403, 988)

// Bytes of [ea, ea + len) that lie before the end of guest memory.
uint32_t guest_readable(uint32_t ea, uint32_t len)
{
    if (!vm_base)
        return 0;
    const uint64_t end = ppu_vm_size ? ppu_vm_size : VM_GUEST_SPACE;
    if (ea >= end)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(len, end - ea));
}

bool contains_any(const char* text, const char* const* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (std::strstr(text, words[i]))
            return true;
    return false;
}

// Repeat folding of one line (the caller holds the repeat lock): whether the
// line is written.
bool fold_line(const char* text)
{
    tty_repeat& t = s_sc.tty;
    if (t.run > 0 && std::strcmp(text, t.last) == 0) {
        ++t.run;
        if (t.run < kFoldQuietFrom || t.run % kFoldShowEvery == 0) {
            std::fprintf(stderr, "[tty] (x%llu) ", static_cast<unsigned long long>(t.run));
            return true;
        }
        return false;
    }
    if (t.run >= kFoldQuietFrom)
        std::fprintf(stderr, "[tty] previous line repeated %llu times%c", static_cast<unsigned long long>(t.run),
                     '\n');
    std::snprintf(t.last, sizeof t.last, "%s", text);
    t.run = 1;
    return true;
}

void watch_backtrace(const char* text)
{
    uintptr_t frames[kWatchFrames];
    const uint32_t n = host_backtrace_capture(frames, kWatchFrames, 0);
    std::fprintf(stderr, "[VESK_TTYWATCH] \"%.30s\" host-bt:", text);
    for (uint32_t i = 0; i < n; ++i)
        std::fprintf(stderr, " 0x%llX", static_cast<unsigned long long>(frames[i]));
    std::fprintf(stderr, "\n");
}

// The diagnostics of a line that is written (back-trace switches and the pool
// corruption markers); `text` holds up to its first 511 bytes.
void line_diagnostics(const char* text, uint32_t len, const sc_switches& sw)
{
    if (sw.tty_bt && len < kTtyBtMaxLen && std::strstr(text, sw.tty_bt) && first_n(s_sc.cnt.tty_bt, kTtyBtLines)) {
        std::fprintf(stderr, "%c[TTY_BT] \"%.90s\"%c", '\n', text, '\n');
        ppu_log_host_chain("tty-bt");
    }
    if (len < kMarkerMaxLen) {
        if (contains_any(text, kPoolMarkers, std::size(kPoolMarkers)) && first_n(s_sc.cnt.pool, kPoolLines)) {
            std::fprintf(stderr, "\n[POOLTRACE] \"%.90s\"\n", text);
            ppu_log_host_chain("pool-corrupt");
        }
        if (sw.tty_watch && contains_any(text, kWatchMarkers, std::size(kWatchMarkers)))
            watch_backtrace(text);
    }
}

void console_write(ppu_context* ctx, const sc_switches& sw)
{
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint32_t requested = lo32(ctx->gpr[5]);
    uint32_t len = requested;
    if (len > kTtyMaxLen) {
        if (first_n(s_sc.cnt.clamp, kClampLines))
            std::fprintf(stderr, "[tty] suspicious len=%u (buf=0x%08X) clamped\n", requested, buf);
        len = kTtyMaxLen;
    }
    const uint32_t avail = guest_readable(buf, len);

    const bool foldable = !sw.no_dedupe && len >= 1 && len <= kFoldMaxLen;
    const bool wants_text = foldable || len < kMarkerMaxLen || (sw.tty_bt && len < kTtyBtMaxLen);
    char text[kTtyBtScan + 1];
    text[0] = '\0';
    if (wants_text) {
        const uint32_t n = std::min(avail, kTtyBtScan);
        if (n)
            std::memcpy(text, vm_base + buf, n);
        text[n] = '\0';
    }

    std::unique_lock<std::mutex> hold(s_sc.tty.lock, std::defer_lock);
    bool show = true;
    if (foldable) {
        hold.lock();
        show = fold_line(text);
    }
    if (show) {
        if (wants_text)
            line_diagnostics(text, len, sw);
        if (avail)
            std::fwrite(vm_base + buf, 1, avail, stdout);
        std::fflush(stdout);
    }
    if (hold.owns_lock())
        hold.unlock();

    if (const uint32_t out = lo32(ctx->gpr[6]))
        vm_write32(out, requested);
    ctx->gpr[3] = 0;
}

// ---------------------------------------------------------------------------
// The numbers the front end serves

// Runs one of the kernel's mapped-memory calls that the front end serves
// itself; false when the kernel has not installed it.
bool run_mapper_call(lv2_syscall_fn fn, ppu_context* ctx)
{
    if (!fn)
        return false;
    ctx->gpr[3] = static_cast<uint64_t>(fn(ctx));
    return true;
}

void user_memory_size(ppu_context* ctx)
{
    if (const uint32_t p = lo32(ctx->gpr[3])) {
        vm_write32(p, kUserMemoryTotal);
        vm_write32(p + 4, kUserMemoryAvailable);
    }
    ctx->gpr[3] = 0;
}

__attribute__((noinline)) void no_operation_988(ppu_context* ctx)
{
    if (first_n(s_sc.cnt.op988, kOp988Lines))
        std::fprintf(stderr, "[ppu] syscall 988 PPU exception operation %u is unavailable\n", lo32(ctx->gpr[3]));
    ctx->gpr[3] = kNoOperation;
}

__attribute__((noinline)) void port_send_line(ppu_context* ctx, uintptr_t host_ret)
{
    uint32_t guest = 0;
    unsigned long long off = 0;
    nearest_caller(host_ret, &guest, &off);
    std::fprintf(stderr, "[sc-caller] port_send(port=1) from func_%08X+0x%llX data=0x%08X/0x%08X/0x%08X\n", guest,
                 off, lo32(ctx->gpr[4]), lo32(ctx->gpr[5]), lo32(ctx->gpr[6]));
}

__attribute__((noinline)) void flag100_line(ppu_context* ctx, uintptr_t host_ret, uint32_t lr)
{
    uint32_t guest = 0;
    unsigned long long off = 0;
    nearest_caller(host_ret, &guest, &off);
    std::fprintf(stderr,
                 "[sc-caller] flag=100 syscall from func_%08X+0x%llX (r5/mode=0x%08X r7/timeout=0x%08X lr=0x%08X)\n",
                 guest, off, lo32(ctx->gpr[5]), lo32(ctx->gpr[7]), lr);
}

__attribute__((noinline)) void worker_line(uint32_t num, ppu_context* ctx)
{
    const uint32_t n = s_sc.cnt.worker.fetch_add(1, std::memory_order_relaxed);
    if (n >= kWorkerLines)
        return;
    std::fprintf(stderr, "[WORKERSC tid1 #%d] syscall %llu r3=%08X r4=%08X r5=%08X r6=%08X\n",
                 static_cast<int>(n + 1), static_cast<unsigned long long>(num), lo32(ctx->gpr[3]), lo32(ctx->gpr[4]),
                 lo32(ctx->gpr[5]), lo32(ctx->gpr[6]));
}

__attribute__((noinline)) void enter_line(uint32_t num, ppu_context* ctx, uint32_t lr)
{
    const uint64_t n = s_sc.cnt.enter.fetch_add(1, std::memory_order_relaxed) + 1;
    std::fprintf(stderr, "[sc-enter] #%lu num=%llu tid=%u a3=0x%llX a4=0x%llX lr=0x%08X\n",
                 static_cast<unsigned long>(n), static_cast<unsigned long long>(num), lo32(ctx->tid),
                 static_cast<unsigned long long>(ctx->gpr[3]), static_cast<unsigned long long>(ctx->gpr[4]), lr);
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Block profile (PS3_SCBLOCK_PROF)

void block_summary(uint64_t now)
{
    block_profile& p = s_sc.prof;
    uint64_t start = p.window_ms.load(std::memory_order_relaxed);
    if (now - start < kWindowMs || !p.window_ms.compare_exchange_strong(start, now, std::memory_order_acq_rel))
        return;
    for (uint32_t n = 0; n < kProfNumbers; ++n) {
        const uint64_t ms = p.ms[n].exchange(0, std::memory_order_relaxed);
        const uint32_t calls = p.calls[n].exchange(0, std::memory_order_relaxed);
        if (ms >= kSumMinMs)
            std::fprintf(stderr, "[BLOCKSUM] syscall %d: %llums total over %u calls (last 2s)\n", static_cast<int>(n),
                         static_cast<unsigned long long>(ms), calls);
    }
}

__attribute__((noinline)) int profiled_dispatch(uint32_t num, ppu_context* ctx, uintptr_t host_ret, uint32_t lr,
                                                const sc_switches& sw)
{
    block_profile& p = s_sc.prof;
    const uint32_t a3 = lo32(ctx->gpr[3]);
    const uint32_t a4 = lo32(ctx->gpr[4]);
    const uint32_t a5 = lo32(ctx->gpr[5]);
    const uint64_t t0 = host_clock_ms();
    if (!p.started.load(std::memory_order_acquire) && !p.started.exchange(true, std::memory_order_acq_rel)) {
        p.start_ms.store(t0, std::memory_order_relaxed);
        p.window_ms.store(t0, std::memory_order_relaxed);
    }
    const int served = lv2_dispatch_syscall(num, ctx);
    const uint64_t t1 = host_clock_ms();
    const uint64_t took = t1 - t0;
    if (num < kProfNumbers) {
        p.ms[num].fetch_add(took, std::memory_order_relaxed);
        p.calls[num].fetch_add(1, std::memory_order_relaxed);
    }
    const bool blocked = took > kBlockMs || (num == kScQueueReceive && took >= kQueueBlockMs);
    if (blocked && t1 - p.start_ms.load(std::memory_order_relaxed) >= sw.block_from_ms &&
        first_n(p.lines, sw.block_max)) {
        uint32_t guest = 0;
        unsigned long long off = 0;
        nearest_caller(host_ret, &guest, &off);
        std::fprintf(stderr,
                     "[BLOCK] syscall %llu blocked %llums  caller=func_%08X+0x%llX  queue=%08X evbuf=%08X "
                     "timeout=%08X -> ret=%08X tid=%u glr=0x%08X t=%llums\n",
                     static_cast<unsigned long long>(num), static_cast<unsigned long long>(took), guest, off, a3, a4,
                     a5, lo32(ctx->gpr[3]), lo32(ctx->tid), lr, static_cast<unsigned long long>(t0));
    }
    block_summary(t1);
    return served;
}

// ---------------------------------------------------------------------------
// Kernel dispatch

void kernel_dispatch(uint32_t num, ppu_context* ctx, uintptr_t host_ret, uint32_t lr, const sc_switches& sw)
{
    const uint64_t tid = ctx->tid;
    const bool tracked = tid < PPU_SC_INFLIGHT;
    if (tracked) {
        g_sc_inflight_a3[tid].store(lo32(ctx->gpr[3]), std::memory_order_relaxed);
        g_sc_inflight_a4[tid].store(lo32(ctx->gpr[4]), std::memory_order_relaxed);
        g_sc_inflight_t0[tid].store(host_clock_coarse_ms(), std::memory_order_relaxed);
        g_sc_inflight_num[tid].store(num + 1, std::memory_order_release);
    }
    if (sw.enter) [[unlikely]]
        enter_line(num, ctx, lr);
    const uint64_t a3 = ctx->gpr[3];
    const int served = sw.block_prof ? profiled_dispatch(num, ctx, host_ret, lr, sw) : lv2_dispatch_syscall(num, ctx);
    if (!served) {
        if (first_n(s_sc.cnt.stub, kStubLines))
            std::fprintf(stderr, "[ppu] lv2_syscall %llu (stub)\n", static_cast<unsigned long long>(num));
        ctx->gpr[3] = 0;
    }
    if (sw.trace != kTraceOff) [[unlikely]]
        sc_trace(num, ctx, a3, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6]);
    if (tracked)
        g_sc_inflight_num[tid].store(0, std::memory_order_release);
}

void serve(uint32_t num, ppu_context* ctx, uintptr_t host_ret, uint32_t lr, const sc_switches& sw)
{
    switch (num) {
    case kScMmapperAllocate:
        if (run_mapper_call(s_sc.mapper.allocate_address, ctx))
            return;
        break;
    case kScMmapperSearchMap:
        if (run_mapper_call(s_sc.mapper.search_and_map, ctx))
            return;
        break;
    case kScUserMemorySize:
        user_memory_size(ctx);
        return;
    case kScTtyWrite:
        console_write(ctx, sw);
        return;
    case kScTtyWriteAlt:
        if (lo32(ctx->gpr[4]))
            console_write(ctx, sw);
        else
            no_operation_988(ctx);
        return;
    case kScPortSend:
        if (lo32(ctx->gpr[3]) == 1 && first_n(s_sc.cnt.port_send, kPortSendLines))
            port_send_line(ctx, host_ret);
        break;
    case kScUsleep:
        if (lo32(ctx->gpr[3]) == 100 && first_n(s_sc.cnt.flag100, kFlag100Lines))
            flag100_line(ctx, host_ret, lr);
        break;
    default:
        break;
    }
    kernel_dispatch(num, ctx, host_ret, lr, sw);
}

} // namespace

void lv2_syscall(ppu_context* ctx)
{
    const uintptr_t host_ret = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (!s_sc.guard_armed.load(std::memory_order_relaxed)) [[unlikely]]
        arm_guard_once();

    const uint32_t num = lv2_syscall_number(ctx);
    if ((num == kScUsleep || num == kScSleep) && g_ppu_hooks.gcm_pump)
        g_ppu_hooks.gcm_pump();
    if (ms_enabled()) [[unlikely]]
        ps3_msf("sys:%u", num);
    const bool timed = ps3_ft_recording();
    const uint64_t t_start = timed ? ps3_ft_now() : 0;
    const uint32_t lr = lo32(ctx->lr);
    ppu_prof_stamp(ctx, ppu_prof_resolve_host(host_ret));

    const sc_switches& sw = switches();
    if (sw.trace_tid && ctx->tid == 1) [[unlikely]]
        worker_line(num, ctx);

    serve(num, ctx, host_ret, lr, sw);

    if (timed) {
        const uint64_t t_end = ps3_ft_now();
        const uint32_t tid = ctx->tid <= UINT32_MAX ? lo32(ctx->tid) : UINT32_MAX;
        if (num == kScUsleep)
            ps3_ft_merge_sleep(tid, lr, t_start, t_end);
        else
            ps3_ft_span_thread(PS3_FT_KIND_SYSCALL, num, lr, tid, t_start, t_end);
    }
}

void sc_trace(uint32_t num, ppu_context* ctx, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6)
{
    const sc_switches& sw = switches();
    if (sw.trace == kTraceOff)
        return;
    const uint64_t r3 = ctx->gpr[3];
    if (sw.trace == kTraceFail && r3 < 0x80000000ull)
        return;
    char origin[kTraceFuncs * 32 + 4];
    trace_origin(origin, sizeof origin);
    std::fprintf(stderr, "[sc] %llu(0x%llX, 0x%llX, 0x%llX, 0x%llX) -> 0x%llX tid=%u glr=0x%08X from %s\n",
                 static_cast<unsigned long long>(num), static_cast<unsigned long long>(a3),
                 static_cast<unsigned long long>(a4), static_cast<unsigned long long>(a5),
                 static_cast<unsigned long long>(a6), static_cast<unsigned long long>(r3), lo32(ctx->tid),
                 lo32(ctx->lr), origin);
    std::fflush(stderr);
}

void ppu_syscall_set_mapper_calls(const ppu_syscall_mapper_calls& calls)
{
    s_sc.mapper = calls;
}

void ppu_syscall_reset_for_tests()
{
    s_sc.sw.decided.store(0);
    s_sc.guard_armed.store(false);
    {
        std::lock_guard<std::mutex> hold(s_sc.tty.lock);
        s_sc.tty.last[0] = '\0';
        s_sc.tty.run = 0;
    }
    sc_counters& c = s_sc.cnt;
    for (std::atomic<uint32_t>* a : {&c.stub, &c.op988, &c.clamp, &c.port_send, &c.flag100, &c.tty_bt, &c.pool,
                                     &c.worker})
        a->store(0);
    c.enter.store(0);
    block_profile& p = s_sc.prof;
    for (uint32_t n = 0; n < kProfNumbers; ++n) {
        p.ms[n].store(0);
        p.calls[n].store(0);
    }
    p.started.store(false);
    p.start_ms.store(0);
    p.window_ms.store(0);
    p.lines.store(0);
    for (uint32_t t = 0; t < PPU_SC_INFLIGHT; ++t) {
        g_sc_inflight_num[t].store(0);
        g_sc_inflight_a3[t].store(0);
        g_sc_inflight_a4[t].store(0);
        g_sc_inflight_t0[t].store(0);
    }
}
