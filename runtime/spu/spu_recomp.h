#pragma once
// The contract between translated SPU code and the runtime.
//
// The title's SPU programs arrive as C++ functions produced outside this
// project, one unit per program. A unit includes this header and nothing else
// of the runtime. It states:
//   - the SPU thread state (`spu_context`) at fixed offsets,
//   - how code reaches the local store (aligned quadwords through `ls_ptr`),
//   - how blocks end, call, return and branch indirectly,
//   - the runtime calls for stop, halt and channels, and the registration.
//
// Naming: a unit is `spujob_<fingerprint, 16 upper-case hex digits>`; its
// functions are `<unit>_spu_func_<LS address, 8 upper-case hex digits>`, each
// `void f(spu_context*)`, listed in the unit's `spu_function_table` (ascending
// addresses, LS 0 first, a null function ends it); `<unit>_spu_recomp_register`
// registers the rows.
//
// Block end toward a known target T:
//   ctx->pc = T; if (spu_may_direct(ctx, T)) { fT(ctx); return; }
//   g_spu_trampoline_fn = fT; return;
// A loop of one block is a host loop (no pc store, no checks).
// Call (brsl/brasl to a known entry, return address R):
//   spu_set_link(&ctx->gpr[rt], R); saved = ctx->image_id; spu_call_enter(ctx);
//   fT(ctx); spu_drain_call(ctx, R); --ctx->call_depth; spu_img_restore(ctx, saved);
// (spu_call_enter counts the call and halts the SPU through the depth guard
// when the host stack runs short, also for recursion that never drains.)
// Indirect call: the same with `ctx->pc = target; spu_indirect_branch(ctx);`.
// Return (bi r0): ctx->pc = r0.w[0]; if (ctx->call_depth) return;
//   g_spu_trampoline_fn = spu_indirect_branch; return;
// Other indirect branch: ctx->pc = target; g_spu_trampoline_fn = spu_indirect_branch; return;
// Stop: spu_set_stop(ctx, code); spu_stop(ctx); return;   (pc unchanged)
// Halt: ctx->status = 4 (conditional halts, after their line); spu_halt(ctx);
//
// Leaving a run from deep inside translated code (halt, restart, the return
// from an interrupt to the frame that took it) unwinds the host stack with the
// C++ exceptions below, caught by the execution driver and the drains. Units
// must be compiled with exceptions, must not be noexcept and must not catch
// (...) them; host frames in between unwind normally.

#include "runtime/host/host_cond.h"
#include "runtime/host/host_rwlock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

// ---------------------------------------------------------------------------
// SPU thread state

struct alignas(16) spu_reg {
    uint32_t w[4];   // word 0 (preferred slot) first, each in host byte order
};

inline constexpr uint32_t SPU_LS_SIZE = 0x40000;
inline constexpr uint32_t SPU_LS_QUAD_MASK = 0x3FFF0;   // quadword loads and stores
inline constexpr uint32_t SPU_LS_WORD_MASK = 0x3FFFC;   // instruction fetch and branch targets
inline constexpr uint32_t SPU_LS_ADDR_MASK = 0x3FFFF;   // readers of pc

// `status`
inline constexpr uint32_t SPU_STATUS_IDLE = 0;
inline constexpr uint32_t SPU_STATUS_RUNNING = 1;
inline constexpr uint32_t SPU_STATUS_STOPPED = 2;
inline constexpr uint32_t SPU_STATUS_HALTED = 4;
inline constexpr uint32_t SPU_STATUS_CHANNEL_WAIT = 8;

// One resident overlay window.
struct spu_ovl_window {
    uint32_t ls_base;
    uint32_t size;
    uint32_t src_ea;
    int32_t image_id;       // 0: window free
    uint32_t verify_state;  // 0 none, 1 pending, 2 verified, 3 mismatch
    uint32_t src_index;
    uint32_t reloc_base;    // 0: not relocated
};

struct spu_irq_frame;

// One channel queue. `front` copies the oldest queued value and keeps the last
// value read when the ring is empty; `front` and `count` are read without the
// lock by channel counts and readiness tests, so they are published with
// release stores after the slot.
struct spu_channel_ring {
    std::atomic<uint32_t> front;
    std::atomic<uint32_t> count;   // 0 to 64
    uint32_t slot[64];
    uint32_t head;                 // index of the oldest value
    std::atomic<int32_t> lock;
};
static_assert(sizeof(spu_channel_ring) == 272);

// The lock and condition that blocking channel reads wait on.
struct spu_ch_sync {
    host_rwlock ch_lock;
    host_cond ch_cv;
    uint8_t spare[12];
};
static_assert(sizeof(spu_ch_sync) == 24);

struct spu_context {
    spu_reg gpr[128];                    // 0x00000: r0 link, r1 stack, r3.. arguments
    alignas(16) uint8_t ls[SPU_LS_SIZE]; // 0x00800: the embedded local store (big-endian)
    uint8_t* ls_ptr;                     // 0x40800: the local store all code uses
    uint32_t pc;                         // 0x40808
    std::atomic<uint32_t> status;        // 0x4080C: read by other threads (run control)
    uint32_t stop_code;                  // 0x40810
    uint32_t thread_id;                  // 0x40814
    uint32_t group_id;                   // 0x40818
    int32_t image_id;                    // 0x4081C
    uint32_t halt_on_empty_inmbox;       // 0x40820
    uint32_t dec_value;                  // 0x40824: last value written to the decrementer
    uint64_t dec_base_ns;                // 0x40828: host time of that write, 0 until started
    uint32_t srr0;                       // 0x40830: interrupt return address
    std::atomic<uint32_t> event_status;  // 0x40834: other threads OR bits in at any time
    uint32_t event_mask;                 // 0x40838
    // Mailboxes and signal-notification registers.
    spu_channel_ring out_mbox;           // 0x4083C
    spu_channel_ring in_mbox;
    uint32_t in_staged[4];               // handed out before the inbound mailbox
    int32_t in_staged_count;
    int32_t in_staged_next;
    spu_channel_ring out_intr_mbox;
    spu_channel_ring snr[2];             // signal-notification registers 1 and 2
    // MFC parameter channels and tag-group query.
    uint32_t mfc_lsa;
    uint32_t mfc_eah;
    uint32_t mfc_eal;
    uint32_t mfc_size;
    uint32_t mfc_tag;
    uint32_t tag_mask;
    uint32_t tag_status;
    // Lock-line reservation: `resv_ea` and `resv_valid` are read and cleared by
    // the coherence notification on other threads.
    std::atomic<uint32_t> resv_ea;
    std::atomic<uint32_t> resv_valid;
    uint32_t atomic_status;
    uint64_t getllar_count;
    uint8_t resv_data[128];              // 0x40DD8
    uint32_t pm_mode;                    // 0x40E58
    int32_t ovl_image;                   // 0x40E5C
    spu_ovl_window ovl_win[4];           // 0x40E60
    int32_t reloc_delta;                 // 0x40ED0
    uint32_t dcache_id;                  // 0x40ED4
    uint32_t ovl_gen;                    // 0x40ED8
    int32_t task_image;                  // 0x40EDC
    int32_t call_depth;                  // 0x40EE0
    uint32_t hops;                       // 0x40EE4
    uint64_t lockstep[3];                // 0x40EE8
    spu_ch_sync ch_sync;                 // 0x40F00: channel waiters' lock and condition
    uint32_t machine_status;             // 0x40F18: nonzero while interrupts are enabled
    uint32_t pad_ms;
    spu_irq_frame* irq_frame;            // 0x40F20: innermost interrupt taking frame
    uint32_t list_parked;                // bit per tag whose list waits at a stall element
    uint32_t list_stall_status;          // bit per tag stalled since channel 25 was read
    // Per tag: the parked list's next element, elements left, destination,
    // high address word (bits 63..32) and element command.
    uint32_t list_next[32];
    int32_t list_left[32];
    uint32_t list_dest[32];
    uint64_t list_ea_hi[32];
    uint32_t list_cmd[32];
    uint32_t irq_saved;
    uint32_t irq_saved_pc;
    alignas(16) spu_reg irq_regs[128];
    uint32_t interp_stop_pc;
    std::atomic<uint32_t> stop_request;
    uint32_t coh_registered;
    // The execution driver's own: drivers running this context right now (the
    // nesting check), the deferred interrupt checks after a DMA list stall,
    // and how the last run ended (`spu_run_end`).
    uint32_t run_nesting;
    int32_t sn_defer;
    uint32_t last_end;
};

static_assert(offsetof(spu_context, gpr) == 0x0);
static_assert(offsetof(spu_context, ls) == 0x800);
static_assert(offsetof(spu_context, ls_ptr) == 0x40800);
static_assert(offsetof(spu_context, pc) == 0x40808);
static_assert(offsetof(spu_context, status) == 0x4080C);
static_assert(offsetof(spu_context, stop_code) == 0x40810);
static_assert(offsetof(spu_context, image_id) == 0x4081C);
static_assert(offsetof(spu_context, event_status) == 0x40834);
static_assert(offsetof(spu_context, event_mask) == 0x40838);
static_assert(offsetof(spu_context, dec_base_ns) == 0x40828);
static_assert(offsetof(spu_context, srr0) == 0x40830);
static_assert(offsetof(spu_context, out_mbox) == 0x4083C);
static_assert(offsetof(spu_context, resv_ea) == 0x40DC0);
static_assert(offsetof(spu_context, getllar_count) == 0x40DD0);
static_assert(offsetof(spu_context, resv_data) == 0x40DD8);
static_assert(offsetof(spu_context, resv_data) + 128 == offsetof(spu_context, pm_mode));
static_assert(offsetof(spu_context, ch_sync) == 0x40F00);
static_assert(offsetof(spu_context, pm_mode) == 0x40E58);
static_assert(offsetof(spu_context, call_depth) == 0x40EE0);
static_assert(offsetof(spu_context, hops) == 0x40EE4);
static_assert(offsetof(spu_context, machine_status) == 0x40F18);
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);

// ---------------------------------------------------------------------------
// Runtime operations translated code calls

using spu_fn = void (*)(spu_context*);

// The pending next hop of the calling host thread; the driver runs it.
extern constinit thread_local spu_fn g_spu_trampoline_fn;
// Direct tail calls allowed when 1 or more (-1 until the driver decides).
extern std::atomic<int32_t> g_spu_direct;
// Nonzero bytes mark targets that may be stack-reset entries ((target >> 2) & 0x3FF).
extern uint8_t g_spu_stack_reset_hint[1024];
// Local-store diagnostic switches: -1 until the first access settles them.
extern std::atomic<int32_t> g_spu_ls_rdiag;
extern std::atomic<int32_t> g_spu_ls_wdiag;

// The calling thread's stack floor for translated calls (0: no run) and the
// configured call-depth limit (INT32_MAX: none), set by the driver.
extern constinit thread_local uintptr_t g_spu_stack_floor;
extern constinit thread_local int32_t g_spu_depth_limit;
extern constinit thread_local uintptr_t g_spu_drain_floor;
extern constinit thread_local uint32_t g_spu_drain_depth;

// The drain of a callee that did not come straight back to the return
// address, or of a call far down the host stack or near the depth limit.
void spu_drain_call_slow(spu_context* ctx, uint32_t return_address);
void spu_depth_guard(spu_context* ctx);
// The caller's image after a translated call (inline: every call site runs it).
inline void spu_img_restore(spu_context* ctx, int32_t saved_image_id)
{
    ctx->image_id = saved_image_id;
}
void spu_indirect_branch(spu_context* ctx);
// Ends the run through the thread's driver; with no driver armed it returns
// and the code after it carries on.
void spu_halt(spu_context* ctx);
void spu_stop(spu_context* ctx);
void spu_rdch(spu_reg* out, spu_context* ctx, uint32_t channel);
void spu_wrch(spu_context* ctx, uint32_t channel, const spu_reg* value);
uint32_t spu_rchcnt(spu_context* ctx, uint32_t channel);
void spu_ls_read_diag(spu_context* ctx, uint32_t address);
void spu_ls_write_diag(spu_context* ctx, uint32_t address, const uint32_t* words);

// Registration (static constructors, before the launcher).
void spu_begin_image(int32_t image_id);
void spu_register_function(uint32_t address, spu_fn fn);
void spu_workload_register_img(uint64_t fingerprint, spu_fn entry, int32_t image_id, const char* name);

struct spu_function_row {
    uint32_t address;
    spu_fn fn;
    const char* name;
};

// ---------------------------------------------------------------------------
// Inline shapes

// Copies 16 bytes with the four bytes of each word reversed, in one vector
// register: the bytes of each half-word swapped, then the half-words of each
// word (a word-by-word loop through memory costs a store-forwarding stall per
// quadword, and two 8-byte swaps twice the instructions).
inline void spu_qword_swap(void* dst, const void* src)
{
    const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(src));
    __m128i t = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xB1), 0xB1);
    _mm_storeu_si128(static_cast<__m128i*>(dst), t);
}

// Quadword load: LS bytes 0..3 become word 0, most significant byte first.
inline void spu_lq(spu_context* ctx, uint32_t ea, spu_reg* rt)
{
    if (g_spu_ls_rdiag.load(std::memory_order_relaxed) != 0)
        spu_ls_read_diag(ctx, ea);
    spu_qword_swap(rt, ctx->ls_ptr + (ea & SPU_LS_QUAD_MASK));
}

inline void spu_stq(spu_context* ctx, uint32_t ea, const spu_reg* rt)
{
    const uint32_t a = ea & SPU_LS_QUAD_MASK;
    spu_qword_swap(ctx->ls_ptr + a, rt);
    if (g_spu_ls_wdiag.load(std::memory_order_relaxed) != 0)
        spu_ls_write_diag(ctx, a, rt->w);
}

// A local-store word that another thread writes while a one-block loop polls
// it: an atomic load (the word is 4-aligned inside the local store).
inline uint32_t spu_ls_poll32(spu_context* ctx, uint32_t ea)
{
    uint32_t* p = reinterpret_cast<uint32_t*>(ctx->ls_ptr + (ea & SPU_LS_WORD_MASK));
    return __builtin_bswap32(std::atomic_ref<uint32_t>(*p).load(std::memory_order_acquire));
}

// The link word {return address, 0, 0, 0}.
inline void spu_set_link(spu_reg* rt, uint32_t return_address)
{
    rt->w[0] = return_address & SPU_LS_ADDR_MASK;
    rt->w[1] = rt->w[2] = rt->w[3] = 0;
}

// A stop instruction's state: the code first, then the status that readers
// on other threads test (two aligned stores, never one straddling store).
inline void spu_set_stop(spu_context* ctx, uint32_t code)
{
    ctx->stop_code = code & 0x3FFF;
    ctx->status.store(SPU_STATUS_STOPPED, std::memory_order_release);
}

// Counts a translated call; below the stack floor or at the depth limit the
// depth guard halts the SPU.
// After a translated call: runs the hops the callee left until control is back
// at the return address. Inline, the common case costs no call: the callee
// came straight back, and the caller's frame lies above the line under which
// the depth guard asks the host stack (g_spu_drain_floor, the highest address
// while no driver runs on the thread) with fewer translated calls in progress
// than half the depth limit (g_spu_drain_depth).
inline void spu_drain_call(spu_context* ctx, uint32_t return_address)
{
    if (!g_spu_trampoline_fn && ((ctx->pc ^ return_address) & SPU_LS_ADDR_MASK) == 0 &&
        reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) > g_spu_drain_floor &&
        static_cast<uint32_t>(ctx->call_depth) < g_spu_drain_depth) [[likely]]
        return;
    spu_drain_call_slow(ctx, return_address);
}

inline void spu_call_enter(spu_context* ctx)
{
    ++ctx->call_depth;
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < g_spu_stack_floor ||
        ctx->call_depth >= g_spu_depth_limit)
        spu_depth_guard(ctx);
}

// The four conditions of a direct tail call toward `target`.
inline bool spu_may_direct(spu_context* ctx, uint32_t target)
{
    if (g_spu_direct.load(std::memory_order_relaxed) < 1 || ctx->hops == 0 ||
        g_spu_stack_reset_hint[(target >> 2) & 0x3FF] != 0)
        return false;
    return ctx->machine_status == 0 ||
           (ctx->event_status.load(std::memory_order_relaxed) & ctx->event_mask) == 0;
}

// The arithmetic the instructions need beyond single host operations: one
// copy for every unit and the interpreter.
#include "runtime/spu/spu_arith.h"
