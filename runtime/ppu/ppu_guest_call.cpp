// Calls from host code into guest code: firmware callbacks on any host thread,
// and the entry of created PPU threads.
//
// A callback runs on a guest stack of its own: 64 slots of 256 KiB at
// 0xDF000000, one per host thread that makes callbacks, claimed on its first
// call and released when the thread ends. A callback made from inside a
// callback nests 1 KiB below the caller's r1 on the same slot. Two threads
// never share a slot: when all are claimed, or when the caller's r1 has reached
// the slot's lowest 4 KiB, the call is refused (answer 0) rather than run on a
// stack another frame is using.
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// Installed by ppu_run; created threads start through it.
void (*g_ppu_thread_entry_trampoline)(ppu_context* ctx) = nullptr;

namespace {

constexpr uint32_t kCbReserve = 0x1000;        // lowest part of a slot that nested calls leave alone
constexpr uint32_t kCbTopGap = 0x100;          // a fresh call starts this far below the slot's top
constexpr uint32_t kCbNestGap = 0x400;         // a nested call starts this far below its caller
constexpr uint64_t kHostTidMark = 0x7FFF0000;  // thread id of a host thread without a guest context
constexpr uint32_t kOpdFixupMax = 16;

// Bit k set while slot k is claimed: compare-and-swap to claim, AND to release.
std::atomic<uint64_t> s_cb_slots_used{0};

struct opd_fixup {
    uint32_t opd;
    uint32_t code;
    uint32_t toc;
};
// Registered before guest threads run; readers see entries below the count.
opd_fixup s_opd_fixups[kOpdFixupMax];
std::atomic<uint32_t> s_opd_fixup_n{0};

struct cb_stack_bounds {
    uint32_t low;
    uint32_t high;   // 0 while the thread owns no slot
};

thread_local int32_t t_cb_slot = -1;
thread_local cb_stack_bounds t_cb_bounds{0, 0};

void cb_slot_release()
{
    if (t_cb_slot >= 0)
        s_cb_slots_used.fetch_and(~(1ull << t_cb_slot), std::memory_order_acq_rel);
    t_cb_slot = -1;
    t_cb_bounds = {0, 0};
}

// Releases the thread's slot when the thread ends.
struct cb_slot_owner {
    bool armed = false;
    ~cb_slot_owner() { cb_slot_release(); }
};
thread_local cb_slot_owner t_cb_owner;

enum class cb_stack_status { ok, no_slot, exhausted };

bool cb_slot_claim()
{
    uint64_t used = s_cb_slots_used.load(std::memory_order_relaxed);
    for (;;) {
        if (used == ~0ull)
            return false;
        const int k = __builtin_ctzll(~used);
        if (s_cb_slots_used.compare_exchange_weak(used, used | (1ull << k), std::memory_order_acq_rel)) {
            t_cb_owner.armed = true;   // first use registers the thread-exit release
            t_cb_slot = k;
            t_cb_bounds.low = VM_CALLBACK_STACK_BASE + uint32_t(k) * PPU_CB_SLOT_SIZE;
            t_cb_bounds.high = t_cb_bounds.low + PPU_CB_SLOT_SIZE;
            return true;
        }
    }
}

cb_stack_status cb_stack_pick(const ppu_context* caller, uint32_t* sp)
{
    *sp = 0;
    if (t_cb_bounds.high == 0 && !cb_slot_claim())
        return cb_stack_status::no_slot;
    const cb_stack_bounds b = t_cb_bounds;
    if (caller) {
        const uint32_t r1 = static_cast<uint32_t>(caller->gpr[1]);
        if (r1 > b.low + kCbReserve && r1 <= b.high) {
            *sp = (r1 & ~15u) - kCbNestGap;
            return cb_stack_status::ok;
        }
        if (r1 >= b.low && r1 <= b.high)
            return cb_stack_status::exhausted;
    }
    *sp = (b.high & ~15u) - kCbTopGap;
    return cb_stack_status::ok;
}

// r1 for a new call, or 0 with the refusal reported.
uint32_t cb_stack_for_call(const ppu_context* caller)
{
    uint32_t sp = 0;
    switch (cb_stack_pick(caller, &sp)) {
    case cb_stack_status::ok:
        return sp;
    case cb_stack_status::no_slot:
        host_log(ppu_log,
                 "guest_call: more than %u live host threads make guest callbacks; no callback stack slot "
                 "is free -- call refused\n",
                 PPU_CB_SLOTS);
        return 0;
    case cb_stack_status::exhausted:
        host_log(ppu_log,
                 "guest_call: callback stack of slot %d exhausted (caller r1=0x%08X) -- call refused\n",
                 t_cb_slot, static_cast<uint32_t>(caller->gpr[1]));
        return 0;
    }
    return 0;
}

const opd_fixup* find_opd_fixup(uint32_t opd)
{
    const uint32_t n = s_opd_fixup_n.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
        if (s_opd_fixups[i].opd == opd)
            return &s_opd_fixups[i];
    }
    return nullptr;
}

uint64_t thread_id_for_call(const ppu_context* active)
{
    if (active)
        return active->tid;
    return kHostTidMark | (host_thread_current_id() & 0xFFFF);
}

// Puts the thread's active context back however the call is left (also when a
// thread exit unwinds through it).
struct active_ctx_scope {
    ppu_context* saved;
    explicit active_ctx_scope(ppu_context* ctx) : saved(g_active_ctx) { g_active_ctx = ctx; }
    ~active_ctx_scope() { g_active_ctx = saved; }
    active_ctx_scope(const active_ctx_scope&) = delete;
    active_ctx_scope& operator=(const active_ctx_scope&) = delete;
};

// Steps common to both guest-call forms: a fresh context on the callback stack,
// the call, the drain. False when no stack could be given.
bool run_guest_call(ppu_recomp_fn fn, uint32_t code, uint32_t toc, const uint64_t (&args)[8], uint64_t* r3)
{
    ppu_context* caller = g_active_ctx;
    const uint32_t sp = cb_stack_for_call(caller);
    if (sp == 0)
        return false;
    ppu_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[1] = sp;
    ctx.gpr[2] = toc;
    for (int i = 0; i < 8; ++i)
        ctx.gpr[3 + i] = args[i];
    ctx.gpr[13] = PPU_MAIN_TLS_POINTER;
    ctx.cia = code;
    ctx.tid = thread_id_for_call(caller);
    {
        active_ctx_scope scope(&ctx);
        fn(&ctx);
        ppu_drain(&ctx);
    }
    *r3 = ctx.gpr[3];
    return true;
}

} // namespace

uint32_t ppu_cb_stack_sp(const ppu_context* caller)
{
    uint32_t sp = 0;
    return cb_stack_pick(caller, &sp) == cb_stack_status::ok ? sp : 0;
}

int32_t ppu_cb_slot_of_this_thread()
{
    return t_cb_slot;
}

uint64_t ppu_guest_call(uint32_t opd, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                        uint64_t a7, uint64_t a8)
{
    if (opd == 0)
        return 0;
    uint32_t code = vm_read32(opd);
    uint32_t toc = vm_read32(opd + 4);
    ppu_recomp_fn fn = ppu_lookup_function(code);
    if (!fn) {
        if (const opd_fixup* f = find_opd_fixup(opd)) {
            code = f->code;
            toc = f->toc;
            fn = ppu_lookup_function(code);
        }
    }
    if (!fn) {
        host_log(ppu_log, "guest_call: OPD 0x%08X -> code 0x%08X not registered (opd: %08X %08X %08X %08X)\n",
                 opd, code, vm_read32(opd), vm_read32(opd + 4), vm_read32(opd + 8), vm_read32(opd + 12));
        return 0;
    }
    uint64_t r3 = 0;
    run_guest_call(fn, code, toc, {a1, a2, a3, a4, a5, a6, a7, a8}, &r3);
    return r3;
}

bool ppu_guest_call_ct_checked(uint32_t code, uint32_t toc, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                               uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8, uint64_t* result)
{
    if (!result || code == 0)
        return false;
    ppu_recomp_fn fn = ppu_lookup_function(code);
    if (!fn) {
        host_log(ppu_log, "guest_call_ct: code 0x%08X not registered\n", code);
        return false;
    }
    // The caller's pending continuation is not the callee's to run.
    ppu_recomp_fn pending = g_trampoline_fn;
    g_trampoline_fn = nullptr;
    uint64_t r3 = 0;
    const bool called = run_guest_call(fn, code, toc, {a1, a2, a3, a4, a5, a6, a7, a8}, &r3);
    g_trampoline_fn = pending;
    if (called)
        *result = r3;
    return called;
}

uint64_t ppu_guest_call_ct(uint32_t code, uint32_t toc, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                           uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    uint64_t r3 = 0;
    return ppu_guest_call_ct_checked(code, toc, a1, a2, a3, a4, a5, a6, a7, a8, &r3) ? r3 : 0;
}

void ppu_thread_entry_trampoline(ppu_context* ctx)
{
    const uint32_t opd = static_cast<uint32_t>(ctx->cia);
    const uint32_t code = vm_read32(opd);
    if (uint32_t toc = vm_read32(opd + 4))
        ctx->gpr[2] = toc;
    if (ctx->gpr[13] == 0)
        ctx->gpr[13] = ppu_tls_new_block();
    ppu_recomp_fn fn = ppu_lookup_function(code);
    if (!fn) {
        host_log(ppu_log, "thread entry 0x%08X (cia=0x%08X) not registered\n", code, opd);
        return;
    }
    active_ctx_scope scope(ctx);
    fn(ctx);
    ppu_drain(ctx);
}

void ppu_install_thread_trampoline()
{
    g_ppu_thread_entry_trampoline = ppu_thread_entry_trampoline;
}

bool ppu_opd_resolve(uint32_t opd, uint32_t* code, uint32_t* toc)
{
    const uint32_t c = vm_read32(opd);
    const uint32_t t = vm_read32(opd + 4);
    if (code)
        *code = c;
    if (toc)
        *toc = t;
    return c != 0;
}

void ppu_register_opd_fixup(uint32_t opd, uint32_t code, uint32_t toc)
{
    if (opd == 0 || code == 0)
        return;
    const uint32_t n = s_opd_fixup_n.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
        if (s_opd_fixups[i].opd == opd) {
            s_opd_fixups[i].code = code;
            s_opd_fixups[i].toc = toc;
            return;
        }
    }
    if (n >= kOpdFixupMax)
        return;
    s_opd_fixups[n] = {opd, code, toc};
    s_opd_fixup_n.store(n + 1, std::memory_order_release);
}

namespace {

void guest_call_reset()
{
    cb_slot_release();
    s_cb_slots_used.store(0);
    s_opd_fixup_n.store(0);
}

} // namespace

// The callback slot and bounds of the calling thread only; other threads' are
// per-thread and end with them.
HOST_STATE_UNIT(ppu_guest_call, host_floor::ppu, guest_call_reset);
