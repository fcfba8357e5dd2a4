// The SPU execution driver: the hop loop, the drain after translated calls,
// interrupt delivery and return, the depth guard, halt, stop and restart.
#include "runtime/host/host_env.h"
#include "runtime/host/host_stack.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_diag.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_overlay.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constinit thread_local spu_fn g_spu_trampoline_fn = nullptr;
constinit thread_local uintptr_t g_spu_stack_floor = 0;
constinit thread_local int32_t g_spu_depth_limit = INT32_MAX;
// Until a drain of the thread has learnt them, no drain takes the inline road.
constinit thread_local uintptr_t g_spu_drain_floor = UINTPTR_MAX;
constinit thread_local uint32_t g_spu_drain_depth = 0;
std::atomic<int32_t> g_spu_direct{-1};

namespace {

struct driver_switches {
    host_switch irqtrace{"SPU_IRQTRACE", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the interrupts the SPU driver takes or refuses, and the returns from them"};
    host_switch depth_max{"SPU_HOST_DEPTH_MAX", host_switch_kind::integer, host_floor::firmware, "0",
                          "the lifted call depth at whose half the depth guard runs; 0: the host stack alone decides"};
    host_switch direct{"PS3_SPU_DIRECT", host_switch_kind::text, host_floor::firmware, "",
                       "1 asks for direct tail calls between lifted SPU functions, taken only where the host stack "
                       "stays flat"};
    host_switch tailret{"SPU_TAILRET", host_switch_kind::flag, host_floor::firmware, "off",
                        "1: lifted returns go back through the trampoline"};
    host_switch pchist{"SPU_PCHIST", host_switch_kind::flag, host_floor::firmware, "off",
                       "counts the hops by address and prints the histogram every 4000000 hops (set and not 0)"};
    host_switch no_ls0_end{"SPU_NO_LS0_END", host_switch_kind::flag, host_floor::firmware, "off",
                           "a branch to local-store address 0 does not end a job (set and not 0)"};
    host_switch exittrace{"SPU_EXITTRACE", host_switch_kind::integer, host_floor::firmware, "-1",
                          "prints the last addresses of this image when its run ends"};
    host_switch steptrace{"SPU_STEPTRACE", host_switch_kind::integer, host_floor::firmware, "-1",
                          "prints every hop of this image with its registers"};
    host_switch steptrace_from{"SPU_STEPTRACE_FROM", host_switch_kind::integer, host_floor::firmware, "0",
                               "the hexadecimal address from which the step trace prints"};
    host_switch jobdrain{"SPU_JOBDRAIN", host_switch_kind::flag, host_floor::firmware, "off",
                         "the policy module's ring-full spin marks the pending job records done (set and not 0)"};
    host_switch pm_flow{"SPURS_PM_FLOW", host_switch_kind::flag, host_floor::firmware, "off",
                        "records the flow of a policy-module run (set and not 0); keeps the trampoline road"};
    host_switch sn_defer{"SPU_SN_DEFER", host_switch_kind::integer, host_floor::firmware, "0",
                         "the interrupt checks to defer after a list stall, 1 or more; 0: none"};
    host_switch argwatch{"SPU_ARGWATCH", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the registers after the entry of the first eight runs that arrive at it"};
    host_switch stop_halt{"ZARN_STOP_HALT", host_switch_kind::flag, host_floor::firmware, "off",
                          "a stop-and-signal halts the SPU instead of stopping it"};
};
HOST_SWITCHES(driver_switches) s_sw;

constexpr uint32_t kRecent = 32;
constexpr uint32_t kPch = 8;
constexpr uint32_t kDepthRing = 24;
constexpr uint32_t kFlowMax = 8192;

// Per host thread: drivers running on it, the last hop addresses and the last
// addresses its driver loop dispatched.
struct spu_thread_state {
    uint32_t armed;
    uint32_t recent[kRecent];
    uint32_t recent_n;
    uint32_t pch[kPch];
    uint32_t pch_n;
};
constinit thread_local spu_thread_state t_spu{};

// Switches read once (-1 until read) and the report counters.
struct spu_driver_state {
    std::atomic<int> tailret{-1};
    std::atomic<int> slow{-1};          // any of the slow-bookkeeping switches
    std::atomic<int> pchist{-1};
    std::atomic<int> depth_read{0};
    std::atomic<uint32_t> depth_limit{0};   // SPU_HOST_DEPTH_MAX; 0: the stack alone decides
    std::atomic<int> sn_defer{-1};
    std::atomic<int> exittrace{-2};     // image id, -1 off
    std::atomic<int> steptrace{-2};
    std::atomic<uint32_t> step_from{0};
    std::atomic<int> no_ls0_end{-1};
    std::atomic<int> jobdrain{-1};
    std::atomic<int> irqtrace{-1};
    std::atomic<int> stop_halt{-1};
    std::atomic<uint32_t> depth_ring[kDepthRing];
    std::atomic<uint32_t> depth_ring_n{0};
    std::atomic<int> depth_reported{0};
    host_log_first halt_prints{6};
    host_log_first job_complete_prints{8};
    host_log_first drain_resume_prints{8};
    host_log_first irq_take_prints{16};
    host_log_first irq_notake_prints{4};
    host_log_first irq_trace_prints{200};
    host_log_first step_prints{40};
    std::atomic<uint32_t> jobdrain_hops{0};
    host_log_first jobdrain_prints{12};
    host_log_first rwh_prints{12};
    host_log_first argwatch_prints{8};
    uint32_t exit_ring[64];
    std::atomic<uint32_t> exit_ring_n{0};
    std::atomic<spu_context*> flow_ctx{nullptr};
    uint32_t flow[kFlowMax];
    std::atomic<uint32_t> flow_n{0};
};
spu_driver_state s_drv;

// A switch read once: set and not "0".
bool env_on(const host_switch& sw)
{
    const char* v = sw.text();
    return v && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

int cached(std::atomic<int>& slot, int (*read)())
{
    int v = slot.load(std::memory_order_relaxed);
    if (v < 0) {
        v = read();
        slot.store(v, std::memory_order_relaxed);
    }
    return v;
}

int cached_image(std::atomic<int>& slot, const host_switch& sw)
{
    int v = slot.load(std::memory_order_relaxed);
    if (v == -2) {
        const char* s = sw.text();
        v = s && s[0] ? static_cast<int>(std::strtol(s, nullptr, 0)) : -1;
        slot.store(v, std::memory_order_relaxed);
    }
    return v;
}

bool irqtrace()
{
    return cached(s_drv.irqtrace, [] { return s_sw.irqtrace.on() ? 1 : 0; }) != 0;
}

bool events_pending(const spu_context* ctx)
{
    return (ctx->event_status.load(std::memory_order_acquire) & ctx->event_mask) != 0;
}

void depth_limit_read()
{
    if (s_drv.depth_read.load(std::memory_order_acquire))
        return;
    s_drv.depth_limit.store(static_cast<uint32_t>(s_sw.depth_max.uint_or(0, 0)),
                            std::memory_order_relaxed);
    s_drv.depth_read.store(1, std::memory_order_release);
}

// The depth check of the driver and the drains: the guard runs when the host
// stack runs short or the configured count limit is half reached.
// The check as it always ran, out of line.
__attribute__((noinline)) void depth_check_exact(spu_context* ctx)
{
    depth_limit_read();
    const uint32_t limit = s_drv.depth_limit.load(std::memory_order_relaxed);
    if (host_stack_left() < 2 * SPU_STACK_RESERVE ||
        (limit != 0 && static_cast<uint32_t>(ctx->call_depth) >= limit / 2))
        spu_depth_guard(ctx);
}

// The check compares this frame with a per-thread line well above the point
// where host_stack_left answers short, and asks the exact question only below
// that line or near the count limit: the answer is the same, and a drain far
// from both costs no call.
constinit thread_local uintptr_t t_depth_line = 0;   // 0: not learnt; 1: no known stack end
constexpr uintptr_t kDepthLineMargin = 4096;

__attribute__((always_inline)) inline void depth_check(spu_context* ctx)
{
    uintptr_t line = t_depth_line;
    if (line == 0) [[unlikely]] {
        const uintptr_t low = host_stack_low();
        line = low != 0 ? low + 2 * SPU_STACK_RESERVE + kDepthLineMargin : 1;
        t_depth_line = line;
    }
    const bool far = line == 1 || reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) > line;
    if (far && s_drv.depth_read.load(std::memory_order_acquire)) [[likely]] {
        const uint32_t limit = s_drv.depth_limit.load(std::memory_order_relaxed);
        if (limit == 0 || static_cast<uint32_t>(ctx->call_depth) < limit / 2)
            return;
    }
    depth_check_exact(ctx);
}

// The count is read once: the ring's store may alias it.
inline void ring_push(uint32_t* ring, uint32_t& n, uint32_t size, uint32_t v)
{
    const uint32_t at = n;
    ring[at % size] = v;
    n = at + 1;
}

uint32_t ring_read(const uint32_t* ring, uint32_t n, uint32_t size, uint32_t* out, uint32_t max)
{
    const uint32_t have = n < size ? n : size;
    const uint32_t take = have < max ? have : max;
    for (uint32_t i = 0; i < take; ++i)
        out[i] = ring[(n - take + i) % size];
    return take;
}

// Puts back what a driver changed in a context and on the thread, also when
// an exception other than the run's own ends leaves it.
struct spu_run_scope {
    spu_context* ctx;
    bool nested;
    int32_t call_depth;
    uint32_t hops;
    spu_irq_frame* irq_frame;
    uint32_t interp_stop_pc;
    uint32_t irq_saved;
    uint32_t last_end;
    uintptr_t stack_floor;
    int32_t depth_limit;

    ~spu_run_scope()
    {
        g_spu_stack_floor = stack_floor;
        g_spu_depth_limit = depth_limit;
        kq_lockstep_unregister(ctx);
        --t_spu.armed;
        --ctx->run_nesting;
        g_spu_trampoline_fn = nullptr;
        if (nested) {
            ctx->call_depth = call_depth;
            ctx->hops = hops;
            ctx->irq_frame = irq_frame;
            ctx->interp_stop_pc = interp_stop_pc;
            ctx->irq_saved = irq_saved;
            // The outer run is still going: how the inner one ended is its
            // result, not the outer run's ending.
            ctx->last_end = last_end;
        }
    }
};

// Any of the slow-bookkeeping switches (read once).
bool slow_on()
{
    return cached(s_drv.slow, [] {
               return env_on(s_sw.no_ls0_end) || env_on(s_sw.exittrace) || env_on(s_sw.steptrace) ||
                              env_on(s_sw.jobdrain)
                          ? 1
                          : 0;
           }) != 0;
}

// The PC histogram counts only with SPU_PCHIST set (read once): without it the
// driver loop does not call it.
bool pchist_on()
{
    return cached(s_drv.pchist, [] { return s_sw.pchist.on() ? 1 : 0; }) != 0;
}

// The per-hop bookkeeping, inline in the loops that run a hop each time round
// (`slow`: slow_on(), which a loop reads once).
__attribute__((always_inline)) inline void launch_check(spu_context* ctx, spu_fn hop, bool slow)
{
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    ring_push(t_spu.recent, t_spu.recent_n, kRecent, pc);
    if (spu_stack_reset_hinted(pc) && ctx->call_depth != 0 && ctx->pm_mode == 0)
        spu_check_stack_reset(ctx, hop);
    if (slow || s_drv.flow_ctx.load(std::memory_order_relaxed) != nullptr) {
        spu_task_launch_slow(ctx);
        return;
    }
    if (ctx->hops == 0 || (ctx->pc & SPU_LS_ADDR_MASK) != 0)
        ++ctx->hops;
    else
        spu_task_launch_slow(ctx);
}

__attribute__((always_inline)) inline void drain_hop(spu_context* ctx, spu_fn hop, bool slow)
{
    if (g_kq_lockstep_on.load(std::memory_order_relaxed))
        kq_lockstep_tick(ctx);
    launch_check(ctx, hop, slow);
}

void hop_loop(spu_context* ctx)
{
    const bool slow = slow_on();
    const bool pchist = pchist_on();
    while (spu_fn hop = g_spu_trampoline_fn) {
        if (ctx->call_depth != 0 && spu_tailret_enabled() &&
            ((ctx->gpr[0].w[0] ^ ctx->pc) & SPU_LS_ADDR_MASK) == 0) {
            g_spu_trampoline_fn = nullptr;
            return;
        }
        g_spu_trampoline_fn = nullptr;
        drain_hop(ctx, hop, slow);
        if (ctx->machine_status != 0) {
            if (events_pending(ctx))
                hop = spu_take_interrupt(ctx, hop);
            else if (g_spu_irqwait_diag.load(std::memory_order_relaxed))
                spu_irqwait_diag(ctx);
        }
        if (pchist)
            spu_pchist_tick(ctx);
        ring_push(t_spu.pch, t_spu.pch_n, kPch, ctx->pc & SPU_LS_ADDR_MASK);
        hop(ctx);
    }
}

// Unlinks a drain's taking frame however the drain is left.
struct spu_frame_scope {
    spu_context* ctx;
    spu_irq_frame* rec;
    ~spu_frame_scope()
    {
        if (ctx->irq_frame == rec)
            ctx->irq_frame = rec->prev;
    }
};

// The direct road's probe: a million hops between two functions that end the
// way translated blocks end (a call as the last thing they do). With tail
// calls the host stack stays flat; without them it grows, and the probe stops
// as soon as it has grown by 64 KiB.
constexpr uint32_t kProbeHops = 1000000;
constexpr uintptr_t kProbeGrowth = 64 * 1024;

struct spu_probe_state {
    uintptr_t top;
    uint32_t left;
    int grown;
};
constinit thread_local spu_probe_state t_probe{};

bool probe_goes_on()
{
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (t_probe.top > here && t_probe.top - here > kProbeGrowth) {
        t_probe.grown = 1;
        return false;
    }
    return --t_probe.left != 0;
}

void probe_b(spu_context* ctx);

__attribute__((noinline)) void probe_a(spu_context* ctx)
{
    ctx->pc = 0x10;
    if (!probe_goes_on())
        return;
    probe_b(ctx);
}

__attribute__((noinline)) void probe_b(spu_context* ctx)
{
    ctx->pc = 0x20;
    if (!probe_goes_on())
        return;
    probe_a(ctx);
}

// 1 when direct hops keep the host stack flat in this build.
int direct_road_is_flat()
{
    static spu_context s_probe_ctx;   // pc is all the probe touches (one page of zeros)
    t_probe = {reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), kProbeHops, 0};
    probe_a(&s_probe_ctx);
    return t_probe.grown ? 0 : 1;
}

} // namespace

int spu_driver_armed()
{
    return t_spu.armed != 0 ? 1 : 0;
}

const host_switch& spu_switch_spu_irqtrace()
{
    return s_sw.irqtrace;
}

void spu_direct_init()
{
    if (g_spu_direct.load(std::memory_order_acquire) >= 0)
        return;
    // The trampoline is the default road: g++ does not promise the tail calls
    // a direct road needs (not at -O0, not under the sanitizers), so a long
    // chain of direct hops could grow the host stack without bound.
    // PS3_SPU_DIRECT=1 asks for the direct road, which is taken only when the
    // probe shows a flat stack over a million direct hops in this build.
    const char* reason = nullptr;
    const host_switch* const off[] = {&spu_lockstep_switch_lockstep(), &s_sw.tailret,   &s_sw.pchist,   &s_sw.no_ls0_end,
                                      &s_sw.exittrace, &s_sw.steptrace, &s_sw.jobdrain, &s_sw.pm_flow};
    const char* direct = s_sw.direct.text();
    if (!direct || std::strcmp(direct, "1") != 0)
        reason = direct && std::strcmp(direct, "0") == 0 ? "PS3_SPU_DIRECT=0" : nullptr;
    int value = direct && std::strcmp(direct, "1") == 0 ? 1 : 0;
    if (value == 1) {
        for (const host_switch* sw : off) {
            if (env_on(*sw)) {
                reason = sw->name();
                value = 0;
                break;
            }
        }
    }
    if (value == 1 && !direct_road_is_flat()) {
        reason = "no flat host stack over 1000000 direct hops in this build";
        value = 0;
    }
    if (reason)
        host_log(k_log_spu, "direct tail calls off (%s)\n", reason);
    int32_t expected = -1;
    g_spu_direct.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

int spu_tailret_enabled()
{
    return cached(s_drv.tailret, [] {
        const char* v = s_sw.tailret.text();
        return v && v[0] == '1' ? 1 : 0;
    });
}

uint32_t spu_sn_defer_ticks()
{
    return static_cast<uint32_t>(cached(s_drv.sn_defer, [] {
        const int64_t v = s_sw.sn_defer.int_or(10, 0);
        return v >= 1 && v < 0x7FFFFFFF ? static_cast<int>(v) : 0;
    }));
}

namespace {

// After an unwind to the driver no host frame of the run is left, so neither
// are its taking frames and interpreter stops: the run goes on at pc.
spu_fn resume_at_pc(spu_context* ctx)
{
    ctx->call_depth = 0;
    ctx->irq_frame = nullptr;
    ctx->interp_stop_pc = 0;
    g_spu_trampoline_fn = nullptr;
    return spu_indirect_branch;
}

} // namespace

uint32_t spu_run_with_halt(spu_fn entry, spu_context* ctx)
{
    if (!entry || !ctx) {
        if (ctx)
            ctx->last_end = SPU_END_REFUSED;
        return 0;
    }
    if (ctx->image_id == 1 && s_drv.rwh_prints.take()) {
        host_log(k_log_rwh, "#%u img=1 ctx=%p r3=%08X r4=%08X entry=%p\n",
                 s_drv.rwh_prints.taken(), static_cast<void*>(ctx), ctx->gpr[3].w[0],
                 ctx->gpr[4].w[0], reinterpret_cast<void*>(entry));
        host_log_flush(host_log_stream::err);
    }
    // SPU arithmetic needs round to nearest with denormals kept, whatever the
    // calling (guest) thread set.
    const spu_fp_env fp_env;
    spu_run_scope scope{ctx,           ctx->run_nesting != 0, ctx->call_depth,   ctx->hops,
                        ctx->irq_frame, ctx->interp_stop_pc,  ctx->irq_saved, ctx->last_end,
                        g_spu_stack_floor, g_spu_depth_limit};
    depth_limit_read();
    const uint32_t limit = s_drv.depth_limit.load(std::memory_order_relaxed);
    g_spu_depth_limit = limit != 0 && limit < INT32_MAX ? static_cast<int32_t>(limit) : INT32_MAX;
    const uintptr_t low = host_stack_low();
    g_spu_stack_floor = low != 0 ? low + SPU_STACK_RESERVE : 0;
    ctx->irq_saved = 0;
    ctx->hops = 0;
    spu_direct_init();
    ctx->call_depth = 0;
    ctx->irq_frame = nullptr;
    ctx->interp_stop_pc = 0;
    ctx->last_end = SPU_END_RETURN;
    ++ctx->run_nesting;
    ++t_spu.armed;
    g_spu_trampoline_fn = nullptr;
    kq_lockstep_register(ctx);

    spu_fn first = entry;
    bool first_arrival = true;   // not an arrival by a restart (the entry may be spu_indirect_branch too)
    for (;;) {
        try {
            first(ctx);
            if (first_arrival && s_sw.argwatch.on() && s_drv.argwatch_prints.take()) {
                host_log(k_log_argwatch, "after entry(): img=%d pc=0x%05X r2=0x%08X r3=0x%08X r4=0x%08X\n",
                         ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, ctx->gpr[2].w[0], ctx->gpr[3].w[0],
                         ctx->gpr[4].w[0]);
                host_log_flush(host_log_stream::err);
            }
            depth_check(ctx);
            hop_loop(ctx);
            if (ctx->last_end == SPU_END_RETURN && ctx->status.load(std::memory_order_relaxed) == SPU_STATUS_STOPPED)
                ctx->last_end = SPU_END_STOP;
            return 0;
        } catch (const spu_restart_unwind&) {
            // Every host frame of the run is gone: so are their taking frames
            // and the drains the interpreter would stop at.
            first = resume_at_pc(ctx);
            first_arrival = false;
        } catch (const spu_irq_unwind&) {
            // The taking frame was abandoned before the handler returned:
            // resume at pc from the driver.
            first = resume_at_pc(ctx);
            first_arrival = false;
        } catch (const spu_halt_unwind&) {
            g_spu_trampoline_fn = nullptr;
            if (ctx->last_end == SPU_END_RETURN)
                ctx->last_end = SPU_END_HALT;
            return 1;
        }
    }
}

void spu_drain_hop(spu_context* ctx, spu_fn hop)
{
    drain_hop(ctx, hop, slow_on());
}

void spu_task_launch_check(spu_context* ctx, spu_fn hop)
{
    launch_check(ctx, hop, slow_on());
}

void spu_task_launch_slow(spu_context* ctx)
{
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    const int traced = cached_image(s_drv.exittrace, s_sw.exittrace);
    if (traced >= 0 && ctx->image_id == traced) {
        const uint32_t n = s_drv.exit_ring_n.fetch_add(1, std::memory_order_relaxed);
        s_drv.exit_ring[n % 64] = pc;
    }
    if (!cached(s_drv.no_ls0_end, [] { return env_on(s_sw.no_ls0_end) ? 1 : 0; })) {
        const uint32_t old = ctx->hops++;
        if (old != 0 && pc == 0 && ctx->pm_mode == 0 && ctx->image_id > 0) {
            if (s_drv.job_complete_prints.take())
                host_log(k_log_spurs_job, "img=%d branched to LS 0 -- job complete\n", ctx->image_id);
            if (traced >= 0 && ctx->image_id == traced) {
                const uint32_t n = s_drv.exit_ring_n.load(std::memory_order_relaxed);
                const uint32_t have = n < 64 ? n : 64;
                const uint32_t take = have < 32 ? have : 32;
                host_log(k_log_spu_exit, "img=%d last PCs:", ctx->image_id);
                for (uint32_t i = 0; i < take; ++i)
                    host_log_raw(host_log_stream::err, " %05X", s_drv.exit_ring[(n - take + i) % 64]);
                host_log_raw(host_log_stream::err, "\n");
                host_log_flush(host_log_stream::err);
            }
            spu_halt(ctx);
        }
    }
    const int stepped = cached_image(s_drv.steptrace, s_sw.steptrace);
    if (stepped >= 0 && ctx->image_id == stepped) {
        const uint32_t from = static_cast<uint32_t>(s_sw.steptrace_from.uint_or(16, 0));
        if (from == 0 || pc == from)
            s_drv.step_from.store(1, std::memory_order_relaxed);
        if (s_drv.step_from.load(std::memory_order_relaxed) && s_drv.step_prints.take()) {
            host_log(k_log_step, "pc=0x%05X r1=0x%05X r2=0x%08X r3=0x%08X r4=0x%08X\n", pc, ctx->gpr[1].w[0],
                     ctx->gpr[2].w[0], ctx->gpr[3].w[0], ctx->gpr[4].w[0]);
            host_log_flush(host_log_stream::err);
        }
    }
    if (s_drv.flow_ctx.load(std::memory_order_relaxed) == ctx) {
        const uint32_t n = s_drv.flow_n.load(std::memory_order_relaxed);
        if (n < kFlowMax) {
            s_drv.flow[n] = ctx->pc;
            s_drv.flow_n.store(n + 1, std::memory_order_relaxed);
        }
    }
    // The ring-full spin of image 2's policy module is its loop at LS 0x2318:
    // only hops there count, so no record is marked done anywhere else.
    if (cached(s_drv.jobdrain, [] { return env_on(s_sw.jobdrain) ? 1 : 0; }) && ctx->image_id == 2 &&
        ctx->pm_mode != 0 && pc == 0x2318 && (s_drv.jobdrain_hops.fetch_add(1, std::memory_order_relaxed) + 1) % 4096 == 0) {
        int marked = 0;
        for (uint32_t a = 0xDF0; a <= 0xE2C; a += 4) {
            uint8_t* rec = ctx->ls_ptr + a;
            if ((rec[0] | rec[1] | rec[2] | rec[3]) != 0 && (rec[0] & 0x80) == 0) {
                rec[0] |= 0x80;
                ++marked;
            }
        }
        if (marked && s_drv.jobdrain_prints.take())
            host_log(k_log_pm_jobdrain, "ring-full spin: marked %d pending records done\n", marked);
    }
}

namespace {

// The drain of a callee that left hops behind or returned elsewhere.
__attribute__((noinline)) void drain_call_hops(spu_context* ctx, uint32_t r)
{
    const uint32_t saved_stop = ctx->interp_stop_pc;
    spu_irq_frame rec{nullptr, 0, 0};
    spu_frame_scope frame_scope{ctx, &rec};
    for (;;) {
        spu_fn hop = g_spu_trampoline_fn;
        while (hop) {
            if (hop == spu_indirect_branch && (ctx->pc & SPU_LS_ADDR_MASK) == r) {
                g_spu_trampoline_fn = nullptr;
                ctx->interp_stop_pc = saved_stop;
                return;
            }
            g_spu_trampoline_fn = nullptr;
            ctx->interp_stop_pc = r;
            drain_hop(ctx, hop, slow_on());
            if (ctx->machine_status != 0 && events_pending(ctx)) {
                const spu_fn vector = spu_take_interrupt(ctx, hop);
                if (ctx->machine_status == 0) {
                    if (ctx->irq_frame != &rec) {
                        rec.prev = ctx->irq_frame;
                        rec.call_depth = ctx->call_depth;
                        rec.image_id = ctx->image_id;
                        ctx->irq_frame = &rec;
                    }
                    try {
                        spu_jmp_no_unwind(&rec);
                        vector(ctx);
                    } catch (const spu_irq_unwind& back) {
                        if (back.frame != &rec)
                            throw;
                        ctx->call_depth = rec.call_depth;
                        ctx->image_id = rec.image_id;
                        g_spu_trampoline_fn = spu_indirect_branch;
                        if (ctx->irq_frame == &rec)
                            ctx->irq_frame = rec.prev;
                        ctx->interp_stop_pc = saved_stop;
                    }
                    hop = g_spu_trampoline_fn;
                    continue;
                }
            }
            hop(ctx);
            hop = g_spu_trampoline_fn;
        }
        if ((ctx->pc & SPU_LS_ADDR_MASK) == r)
            break;
        const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
        spu_fn there = ctx->ovl_image != 0 ? spu_lookup(pc, static_cast<uint32_t>(ctx->ovl_image)) : nullptr;
        if (!there)
            there = spu_lookup(pc, static_cast<uint32_t>(ctx->image_id));
        if (!there) {
            ctx->interp_stop_pc = saved_stop;
            spu_restart_dispatch(ctx);
            return;
        }
        if (s_drv.drain_resume_prints.take())
            host_log(k_log_spu,
                     "drain-resume return_pc=0x%05X at lifted entry 0x%05X img=%d depth=%d ovl=%d\n",
                     r, pc, ctx->image_id, ctx->call_depth, ctx->ovl_image);
        g_spu_trampoline_fn = spu_indirect_branch;
    }
    ctx->interp_stop_pc = saved_stop;
}

} // namespace

void spu_drain_call_slow(spu_context* ctx, uint32_t return_address)
{
    spu_direct_init();
    depth_check(ctx);
    // The check has learnt the thread's line and read the limit: from now on a
    // drain far from both takes the inline road, which returns where the
    // check would (its own frame lies a little higher: the line's margin
    // covers that).
    const uintptr_t line = t_depth_line;
    const uint32_t limit = s_drv.depth_limit.load(std::memory_order_relaxed);
    g_spu_drain_floor = line == 1 ? 0 : line;
    g_spu_drain_depth = limit != 0 ? limit / 2 : UINT32_MAX;
    const uint32_t r = return_address & SPU_LS_ADDR_MASK;
    // The common case: the callee returned straight to the call's return address.
    if (!g_spu_trampoline_fn && (ctx->pc & SPU_LS_ADDR_MASK) == r) [[likely]]
        return;
    drain_call_hops(ctx, r);
}

void spu_depth_guard(spu_context* ctx)
{
    depth_limit_read();
    const uint32_t limit = s_drv.depth_limit.load(std::memory_order_relaxed);
    const uint32_t depth = ctx->call_depth > 0 ? static_cast<uint32_t>(ctx->call_depth) : 0;
    const uint64_t left = host_stack_left();
    if (left < 2 * SPU_STACK_RESERVE || (limit != 0 && depth >= limit / 2)) {
        const uint32_t n = s_drv.depth_ring_n.fetch_add(1, std::memory_order_relaxed);
        s_drv.depth_ring[n % kDepthRing].store(ctx->pc & SPU_LS_ADDR_MASK, std::memory_order_relaxed);
    }
    if (left >= SPU_STACK_RESERVE && (limit == 0 || depth < limit))
        return;
    if (s_drv.depth_reported.exchange(1, std::memory_order_relaxed) == 0) {
        host_log(k_log_spu_depth,
                 "img=%d pc=0x%05X lr=0x%05X host_depth=%u -- lifted call recursion, halting the SPU\n",
                 ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK, depth);
        host_log(k_log_spu_depth, "recent drain sites (oldest first):");
        const uint32_t n = s_drv.depth_ring_n.load(std::memory_order_relaxed);
        const uint32_t take = n < kDepthRing ? n : kDepthRing;
        for (uint32_t i = 0; i < take; ++i)
            host_log_raw(host_log_stream::err,
                         " %05X", s_drv.depth_ring[(n - take + i) % kDepthRing].load(std::memory_order_relaxed));
        host_log_raw(host_log_stream::err, "\n");
        host_log_flush(host_log_stream::err);
    }
    ctx->last_end = SPU_END_DEPTH;
    spu_halt(ctx);
}

spu_fn spu_take_interrupt(spu_context* ctx, spu_fn hop)
{
    if (ctx->sn_defer > 0) {
        --ctx->sn_defer;
        return hop;
    }
    const uint8_t* w0 = ctx->ls_ptr;
    const uint32_t word = (uint32_t(w0[0]) << 24) | (uint32_t(w0[1]) << 16) | (uint32_t(w0[2]) << 8) | w0[3];
    const uint32_t top9 = word >> 23;
    if (top9 != 0x060 && top9 != 0x064) {
        if (s_drv.irq_notake_prints.take())
            host_log(k_log_spu_int,
                     "pending (st=0x%X mask=0x%X) but LS0 word 0x%08X is no branch -- not taken\n",
                     ctx->event_status.load(std::memory_order_relaxed), ctx->event_mask, word);
        return hop;
    }
    ctx->srr0 = ctx->pc;
    ctx->machine_status = 0;
    ctx->irq_saved = 1;
    ctx->irq_saved_pc = ctx->pc;
    std::memcpy(ctx->irq_regs, ctx->gpr, sizeof ctx->gpr);
    if (irqtrace() && s_drv.irq_trace_prints.take())
        host_log(k_log_irq, "TAKE srr0=0x%05X depth=%d r13=%08X r15=%08X\n", ctx->srr0 & SPU_LS_ADDR_MASK,
                 ctx->call_depth, ctx->gpr[13].w[0], ctx->gpr[15].w[0]);
    ctx->pc = ((word >> 7) & 0xFFFF) << 2 & SPU_LS_WORD_MASK;
    if (s_drv.irq_take_prints.take()) {
        const uint8_t* j = ctx->ls_ptr + 0x12A0;
        host_log(k_log_spu_int,
                 "TAKEN img=%d events=0x%X&0x%X vector->0x%05X (srr0=0x%05X) stallstat=0x%X parked=0x%X "
                 "loadJobState@12A0=%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X\n",
                 ctx->image_id, ctx->event_status.load(std::memory_order_relaxed), ctx->event_mask, ctx->pc,
                 ctx->srr0 & SPU_LS_ADDR_MASK, ctx->list_stall_status, ctx->list_parked, j[0], j[1], j[2], j[3],
                 j[4], j[5], j[6], j[7], j[8], j[9], j[10], j[11], j[12], j[13], j[14], j[15]);
    }
    return spu_indirect_branch;
}

int spu_irq_regs_maybe_restore(spu_context* ctx)
{
    if (ctx->irq_saved != 1 || ((ctx->pc ^ ctx->irq_saved_pc) & SPU_LS_ADDR_MASK) != 0 || ctx->machine_status == 0)
        return 0;
    std::memcpy(ctx->gpr, ctx->irq_regs, sizeof ctx->gpr);
    ctx->irq_saved = 0;
    if (spu_irq_frame* f = ctx->irq_frame) {
        if (ctx->call_depth <= f->call_depth) {
            ctx->irq_frame = f->prev;
            return 1;
        }
        if (irqtrace() && s_drv.irq_trace_prints.take())
            host_log(k_log_irq, "IRET at depth %u unwinds to taking frame depth %u (srr0=0x%05X)\n",
                     static_cast<uint32_t>(ctx->call_depth), static_cast<uint32_t>(f->call_depth),
                     ctx->srr0 & SPU_LS_ADDR_MASK);
        throw spu_irq_unwind{f};
    }
    if (ctx->call_depth == 0)
        return 1;
    if (irqtrace() && s_drv.irq_trace_prints.take())
        host_log(k_log_irq, "IRET at depth %u unwinds to the driver (srr0=0x%05X)\n",
                 static_cast<uint32_t>(ctx->call_depth), ctx->srr0 & SPU_LS_ADDR_MASK);
    spu_restart_dispatch(ctx);
    return 1;
}

void spu_irq_regs_forget(spu_context* ctx)
{
    ctx->irq_saved = 0;
}

void spu_jmp_no_unwind(spu_irq_frame*) {}

void spu_halt(spu_context* ctx)
{
    if (ctx->status.load(std::memory_order_relaxed) == SPU_STATUS_HALTED && s_drv.halt_prints.take()) {
        host_log(k_log_spu_halt, "img=%d pc=0x%05X regs:", ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK);
        for (int r = 3; r <= 16; ++r)
            host_log_raw(host_log_stream::err, " r%d=%08X", r, ctx->gpr[r].w[0]);
        host_log_raw(host_log_stream::err, " r80=%08X r85=%08X\n", ctx->gpr[80].w[0], ctx->gpr[85].w[0]);
        host_log_flush(host_log_stream::err);
    }
    if (ctx->last_end == SPU_END_RETURN)
        ctx->last_end = SPU_END_HALT;
    // Without a driver armed on the thread there is no run to end: the caller
    // carries on (an unwind here would reach no handler and end the process).
    if (!t_spu.armed) {
        host_log(k_log_spu, "halt outside execution driver at 0x%05X\n", ctx->pc & SPU_LS_ADDR_MASK);
        return;
    }
    throw spu_halt_unwind{ctx};
}

void spu_stop(spu_context* ctx)
{
    ctx->status.store(SPU_STATUS_STOPPED, std::memory_order_release);
    ctx->last_end = SPU_END_STOP;
    if (cached(s_drv.stop_halt, [] { return s_sw.stop_halt.on() ? 1 : 0; }))
        spu_halt(ctx);
}

void spu_restart_dispatch(spu_context* ctx)
{
    g_spu_trampoline_fn = nullptr;
    if (t_spu.armed)
        throw spu_restart_unwind{ctx};
    host_log(k_log_spu, "non-local return outside execution driver at 0x%05X\n", ctx->pc & SPU_LS_ADDR_MASK);
    ctx->status.store(SPU_STATUS_HALTED, std::memory_order_release);
}

uint32_t spu_recent_pcs(uint32_t* out, uint32_t max)
{
    return ring_read(t_spu.recent, t_spu.recent_n, kRecent, out, max);
}

uint32_t spu_driver_recent_dispatch(uint32_t* out, uint32_t max)
{
    return ring_read(t_spu.pch, t_spu.pch_n, kPch, out, max);
}

void spu_flow_record_begin(spu_context* ctx)
{
    s_drv.flow_n.store(0, std::memory_order_relaxed);
    s_drv.flow_ctx.store(ctx, std::memory_order_release);
}

spu_context* spu_flow_record_context()
{
    return s_drv.flow_ctx.load(std::memory_order_acquire);
}

uint32_t spu_flow_record_end(uint32_t* out, uint32_t max)
{
    s_drv.flow_ctx.store(nullptr, std::memory_order_release);
    const uint32_t n = s_drv.flow_n.load(std::memory_order_relaxed);
    const uint32_t take = n < max ? n : max;
    std::memcpy(out, s_drv.flow, take * sizeof(uint32_t));
    return take;
}

namespace {

void driver_reset()
{
    for (std::atomic<int>* a : {&s_drv.tailret, &s_drv.slow, &s_drv.pchist, &s_drv.sn_defer, &s_drv.no_ls0_end, &s_drv.jobdrain,
                                &s_drv.irqtrace, &s_drv.stop_halt})
        a->store(-1, std::memory_order_relaxed);
    s_drv.exittrace.store(-2, std::memory_order_relaxed);
    s_drv.steptrace.store(-2, std::memory_order_relaxed);
    s_drv.depth_read.store(0, std::memory_order_relaxed);
    s_drv.depth_reported.store(0, std::memory_order_relaxed);
    s_drv.depth_ring_n.store(0, std::memory_order_relaxed);
    for (std::atomic<uint32_t>* c : {&s_drv.jobdrain_hops, &s_drv.step_from})
        c->store(0, std::memory_order_relaxed);
    for (host_log_first* lines : {&s_drv.halt_prints, &s_drv.job_complete_prints, &s_drv.drain_resume_prints,
                                  &s_drv.irq_take_prints, &s_drv.irq_notake_prints, &s_drv.irq_trace_prints,
                                  &s_drv.step_prints, &s_drv.jobdrain_prints, &s_drv.rwh_prints,
                                  &s_drv.argwatch_prints})
        lines->reset();
    s_drv.flow_ctx.store(nullptr, std::memory_order_relaxed);
    g_spu_direct.store(-1, std::memory_order_relaxed);
    g_spu_trampoline_fn = nullptr;
    g_spu_drain_floor = UINTPTR_MAX;
    g_spu_drain_depth = 0;
}

} // namespace

HOST_STATE_UNIT(spu_driver, host_floor::firmware, driver_reset);

const host_switch& spu_switch_spurs_pm_flow()
{
    return s_sw.pm_flow;
}
