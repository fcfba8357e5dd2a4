#pragma once
// The contract between translated PPU code and the runtime.
//
// The title's PowerPC code arrives as C++ functions produced outside this
// project, one translation unit per group of guest functions. Each unit
// includes this header and nothing else of the runtime. It states:
//   - the register file (`ppu_context`) at fixed offsets,
//   - how a function reads and writes guest memory (the `ppu_mm` snapshot and
//     the inline-access rule, else the slow-path accessors),
//   - how calls, branches and returns work (direct calls, the trampoline for
//     tail branches, `ps3_indirect_call` for bctr/bctrl),
//   - the runtime entries for imports, system calls, the time base and
//     store-conditional,
//   - the per-unit helpers for rotates, masks, floating point and vectors
//     (ppu_recomp_helpers.h, included at the end).
//
// Function shape: every translated function is `void func_XXXXXXXX(ppu_context*)`
// named after its guest address (8 upper-case hex digits) and listed in
// `function_table`. Guest registers live in the context only: whatever the
// runtime changes in the context during a call is what the code sees after it.
//
// Calls and branches:
//   bl F          ctx->lr = return address; func_F(ctx); ppu_drain(ctx);
//   b F (tail)    g_trampoline_fn = func_F; return;   (also a fall-through)
//   bctrl         ctx->lr = return address; ps3_indirect_call(ctx); ppu_drain(ctx);
//   bctr          ps3_indirect_call(ctx); return;     (lr untouched)
//   bclrl         old = ctx->lr; ctx->lr = return address;
//                 ps3_indirect_call_to(ctx, (uint32_t)old); ppu_drain(ctx);
//   blr           return;   (lr is data: the host caller is the return target)
//   sc            lv2_syscall(ctx);   (number in r11, no drain)
//   import stub   a translated function that tail-calls ps3_hle_call(nid, ctx)
// Tail branches therefore never deepen the host stack: the caller's drain loop
// runs the chain.
//
// Leaving a guest thread from deep inside translated code (sys_ppu_thread_exit)
// unwinds the host stack with a C++ exception of type `ppu_thread_unwind`,
// caught by the thread's entry. Translated code must be compiled with exceptions
// enabled, must not be marked noexcept and must not catch (...) it; destructors
// of host frames in between (firmware handlers) run as the exception passes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Register file

struct alignas(16) ppu_vr {
    uint8_t b[16];   // guest byte order: byte 0 is the most significant byte of element 0
};

struct ppu_context {
    uint64_t gpr[32];        // 0x000: r0..r31
    double fpr[32];          // 0x100: f0..f31, singles stored widened to double
    ppu_vr vr[32];           // 0x200: v0..v31
    uint32_t cr;             // 0x400: CR0 in bits 31..28 (LT 8, GT 4, EQ 2, SO 1), CR7 in bits 3..0
    uint32_t pad_cr;
    uint64_t lr;             // 0x408
    uint64_t ctr;            // 0x410
    uint32_t xer;            // 0x418: SO bit 31, OV bit 30, CA bit 29
    uint32_t pad_xer;
    uint32_t vscr;           // 0x420: NJ 0x10000 (flush denormals), SAT 0x1 (sticky)
    uint32_t pad_vscr;
    uint64_t cia;            // 0x428: entry descriptor of a created thread, else 0; never written by translated code
    uint64_t tid;            // 0x430: guest thread id
    uint64_t resv_addr;      // 0x438: address of the load-reserve; 0 fresh and after every stwcx.,
                             //        0x100000000 after the runtime broke it
    uint64_t resv_val;       // 0x440: the word the load-reserve read (low 32 bits)
    uint32_t resv_holder;    // 0x448: the runtime's, read only by ppu_lwarx: see ppu_resv_hold_line
    uint32_t pad_resv;
};

static_assert(offsetof(ppu_context, gpr) == 0x000);
static_assert(offsetof(ppu_context, fpr) == 0x100);
static_assert(offsetof(ppu_context, vr) == 0x200);
static_assert(offsetof(ppu_context, cr) == 0x400);
static_assert(offsetof(ppu_context, lr) == 0x408);
static_assert(offsetof(ppu_context, ctr) == 0x410);
static_assert(offsetof(ppu_context, xer) == 0x418);
static_assert(offsetof(ppu_context, vscr) == 0x420);
static_assert(offsetof(ppu_context, cia) == 0x428);
static_assert(offsetof(ppu_context, tid) == 0x430);
static_assert(offsetof(ppu_context, resv_addr) == 0x438);
static_assert(offsetof(ppu_context, resv_val) == 0x440);
static_assert(offsetof(ppu_context, resv_holder) == 0x448);
static_assert(sizeof(ppu_vr) == 16);

inline constexpr uint32_t PPU_CR0_LT = 0x80000000u;
inline constexpr uint32_t PPU_CR0_GT = 0x40000000u;
inline constexpr uint32_t PPU_CR0_EQ = 0x20000000u;
inline constexpr uint32_t PPU_CR0_SO = 0x10000000u;
inline constexpr uint32_t PPU_XER_SO = 0x80000000u;
inline constexpr uint32_t PPU_XER_OV = 0x40000000u;
inline constexpr uint32_t PPU_XER_CA = 0x20000000u;
inline constexpr uint32_t PPU_VSCR_NJ = 0x00010000u;
inline constexpr uint32_t PPU_VSCR_SAT = 0x00000001u;
inline constexpr uint64_t PPU_RESV_BROKEN = 0x100000000ull;

// resv_addr is the one context field that other threads write: the runtime
// breaks a reservation by storing PPU_RESV_BROKEN into it. Every access, the
// owner's included, is atomic and relaxed (the stripe lock of the
// store-conditional orders what needs ordering); on x86-64 each is the plain
// 8-byte move it replaces.
inline uint64_t ppu_resv_addr_load(ppu_context* ctx)
{
    return std::atomic_ref<uint64_t>(ctx->resv_addr).load(std::memory_order_relaxed);
}

inline void ppu_resv_addr_store(ppu_context* ctx, uint64_t v)
{
    std::atomic_ref<uint64_t>(ctx->resv_addr).store(v, std::memory_order_relaxed);
}

// So that breaking reservations visits only the contexts that may hold one on
// the line concerned, a registered context is listed in the holder sets of the
// line buckets of its latest load-reserves. resv_holder caches, for the owner's
// thread alone, its registry index + 1 (bits 0..7; 0 when the context is not
// recorded, which is then never listed) and the bucket + 1 of its latest two
// load-reserves in different buckets (bits 8..19 and 20..31; 0 for none). A
// load-reserve in one of those buckets costs two compares; one in another
// bucket calls the runtime.
inline constexpr uint32_t PPU_RESV_LINE_SETS = 1024;

inline uint32_t ppu_resv_line_set(uint32_t ea)
{
    return (ea >> 7) & (PPU_RESV_LINE_SETS - 1);
}

// Lists ctx (recorded) in the holder set of ea's line bucket, unless it is
// listed there already; a context stays listed in its last four buckets.
void ppu_resv_hold(ppu_context* ctx, uint32_t ea);

inline void ppu_resv_hold_line(ppu_context* ctx, uint32_t ea)
{
    const uint32_t h = ctx->resv_holder;
    const uint32_t set = ppu_resv_line_set(ea) + 1;
    if ((h & 0xFFu) != 0 && ((h >> 8) & 0xFFFu) != set && (h >> 20) != set) [[unlikely]]
        ppu_resv_hold(ctx, ea);
}

// A translated guest function.
using ppu_recomp_fn = void (*)(ppu_context* ctx);

// One row of the table delivered with the translated code.
struct ppu_function_entry {
    uint32_t addr;        // guest address
    ppu_recomp_fn fn;     // host function
    const char* name;     // "func_%08X"
};
extern const ppu_function_entry function_table[];
extern const uint32_t function_table_count;

// Thrown to leave a guest thread (see the unwinding rule above).
struct ppu_thread_unwind {
    uint64_t status;
};

// ---------------------------------------------------------------------------
// Thread state

// The continuation slot: a tail branch stores its target here and returns; the
// caller's drain loop runs it. The only thread-local translated code touches.
// constinit: no dynamic initialisation, so every access is a plain TLS access
// with no initialisation call in front of it.
extern thread_local constinit ppu_recomp_fn g_trampoline_fn;
// The context this host thread runs guest code on (runtime use only).
extern thread_local constinit ppu_context* g_active_ctx;

// Drain loop: run continuations until none is left.
inline void ppu_drain(ppu_context* ctx)
{
    while (ppu_recomp_fn next = g_trampoline_fn) {
        g_trampoline_fn = nullptr;
        next(ctx);
    }
}

// ---------------------------------------------------------------------------
// Guest memory

extern uint8_t* vm_base;
extern uint32_t ppu_vm_size;
extern uint32_t ppu_hle_inject_base;
extern int32_t vm_inline_ok;
extern int32_t vm_inline_st_ok;
extern std::atomic<uint32_t> g_vm_gates;
extern std::atomic<uint8_t*> g_spu_coh_bits;
// The bits of g_vm_gates that keep translated code's stores out of line:
// the atomic-address watch and the null-write sweep.
inline constexpr uint32_t PPU_MM_STORE_GATES = 2u | 4u;

uint8_t vm_read8(uint32_t ea);
uint16_t vm_read16(uint32_t ea);
uint32_t vm_read32(uint32_t ea);
uint64_t vm_read64(uint32_t ea);
void vm_write8(uint32_t ea, uint8_t v);
void vm_write16(uint32_t ea, uint16_t v);
void vm_write32(uint32_t ea, uint32_t v);
void vm_write64(uint32_t ea, uint64_t v);

// The memory snapshot a translated function takes on entry.
struct ppu_mm {
    uint8_t* base;          // vm_base
    int64_t read_limit;     // L when inline reads are on, else 0
    int64_t store_limit;    // L when inline reads and stores are on, else 0
    uint32_t slow_read_ea;  // the GCM reference word: 32-bit reads of it always go slow
};

inline constexpr uint32_t PPU_MM_INLINE_LO = 0x10000;
inline constexpr uint32_t PPU_MM_INLINE_HI = 0xE0000000;

inline ppu_mm ppu_mm_take()
{
    uint32_t m = (ppu_vm_size >= 1 && ppu_vm_size <= 0xDFFFFFFFu) ? ppu_vm_size : PPU_MM_INLINE_HI;
    int64_t l = m > PPU_MM_INLINE_LO ? static_cast<int64_t>(m) - PPU_MM_INLINE_LO : 0;
    ppu_mm mm;
    mm.base = vm_base;
    mm.read_limit = vm_inline_ok ? l : 0;
    mm.store_limit = (vm_inline_ok && vm_inline_st_ok) ? l : 0;
    mm.slow_read_ea = ppu_hle_inject_base + 0x2008;
    return mm;
}

// d = (ea - 0x10000) in 32 bits, compared as signed 64-bit against limit - w.
inline bool vm_mm_in(int64_t limit, uint32_t ea, uint32_t w)
{
    return static_cast<int64_t>(static_cast<uint32_t>(ea - PPU_MM_INLINE_LO)) <= limit - static_cast<int64_t>(w);
}

// Inline read rule; 4-byte reads of the reference word always go slow.
inline bool vm_mm_ok(const ppu_mm& mm, uint32_t ea, uint32_t w)
{
    return vm_mm_in(mm.read_limit, ea, w) && (w != 4 || ea != mm.slow_read_ea);
}

// Inline store rule: in range, no store watch or null sweep, and the first
// byte's 128-byte line not marked in the coherence bitmap.
inline bool vm_mm_st_ok(const ppu_mm& mm, uint32_t ea, uint32_t w)
{
    if (!vm_mm_in(mm.store_limit, ea, w))
        return false;
    if (g_vm_gates.load(std::memory_order_relaxed) & PPU_MM_STORE_GATES)
        return false;
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    return !bits || !((__atomic_load_n(&bits[ea >> 10], __ATOMIC_RELAXED) >> ((ea >> 7) & 7)) & 1);
}

inline uint8_t vm_read8_mm(const ppu_mm& mm, uint32_t ea)
{
    return vm_mm_ok(mm, ea, 1) ? mm.base[ea] : vm_read8(ea);
}
inline uint16_t vm_read16_mm(const ppu_mm& mm, uint32_t ea)
{
    if (!vm_mm_ok(mm, ea, 2))
        return vm_read16(ea);
    uint16_t v;
    std::memcpy(&v, mm.base + ea, 2);
    return __builtin_bswap16(v);
}
inline uint32_t vm_read32_mm(const ppu_mm& mm, uint32_t ea)
{
    if (!vm_mm_ok(mm, ea, 4))
        return vm_read32(ea);
    uint32_t v;
    std::memcpy(&v, mm.base + ea, 4);
    return __builtin_bswap32(v);
}
inline uint64_t vm_read64_mm(const ppu_mm& mm, uint32_t ea)
{
    if (!vm_mm_ok(mm, ea, 8))
        return vm_read64(ea);
    uint64_t v;
    std::memcpy(&v, mm.base + ea, 8);
    return __builtin_bswap64(v);
}
inline void vm_write8_mm(const ppu_mm& mm, uint32_t ea, uint8_t v)
{
    if (vm_mm_st_ok(mm, ea, 1))
        mm.base[ea] = v;
    else
        vm_write8(ea, v);
}
inline void vm_write16_mm(const ppu_mm& mm, uint32_t ea, uint16_t v)
{
    if (!vm_mm_st_ok(mm, ea, 2))
        return vm_write16(ea, v);
    v = __builtin_bswap16(v);
    std::memcpy(mm.base + ea, &v, 2);
}
inline void vm_write32_mm(const ppu_mm& mm, uint32_t ea, uint32_t v)
{
    if (!vm_mm_st_ok(mm, ea, 4))
        return vm_write32(ea, v);
    v = __builtin_bswap32(v);
    std::memcpy(mm.base + ea, &v, 4);
}
inline void vm_write64_mm(const ppu_mm& mm, uint32_t ea, uint64_t v)
{
    if (!vm_mm_st_ok(mm, ea, 8))
        return vm_write64(ea, v);
    v = __builtin_bswap64(v);
    std::memcpy(mm.base + ea, &v, 8);
}
// Vector loads and stores move raw bytes (the register holds guest byte order)
// and never take the slow path or the coherence test.
inline void vm_raw_ld16(const ppu_mm& mm, uint32_t ea, ppu_vr* out)
{
    std::memcpy(out->b, mm.base + (ea & ~0xFu), 16);
}
inline void vm_raw_st16(const ppu_mm& mm, uint32_t ea, const ppu_vr* in)
{
    std::memcpy(mm.base + (ea & ~0xFu), in->b, 16);
}

// ---------------------------------------------------------------------------
// Runtime entries

void ps3_indirect_call(ppu_context* ctx);                      // bctr / bctrl: target = low 32 bits of ctr
void ps3_indirect_call_to(ppu_context* ctx, uint32_t target);  // bclrl: target = the old lr
void ps3_hle_call(uint32_t nid, ppu_context* ctx);             // firmware import stub
void lv2_syscall(ppu_context* ctx);                            // sc
uint64_t ppu_timebase_now();                                   // mftb
// stwcx. when ctx->resv_addr == ea: 1 when the word still held `reserved` and
// the reservation was intact and `value` was stored.
int ppu_stwcx32(uint64_t ea, uint32_t reserved, uint32_t value);
int ppu_stdcx64(uint64_t ea, uint64_t reserved, uint64_t value);

// lwarx rD, ea: read the word, remember the reservation. Translated code
// reserves only through here: a context is listed as a holder of the line
// (before the read, so that a winner storing after the read finds it) and only
// listed holders are broken by other threads.
inline uint32_t ppu_lwarx(ppu_context* ctx, const ppu_mm& mm, uint32_t ea)
{
    ppu_resv_hold_line(ctx, ea);
    // Another thread's stwcx. stores this word with a compare-and-swap while we
    // read it: an atomic load (relaxed, a plain move on x86-64) of the aligned
    // word that any store-conditional can pair with. An unaligned lwarx never
    // pairs with one (the store-conditional refuses it) and reads as any load.
    uint32_t v;
    if ((ea & 3) == 0 && vm_mm_ok(mm, ea, 4)) [[likely]]
        v = __builtin_bswap32(__atomic_load_n(reinterpret_cast<const uint32_t*>(mm.base + ea), __ATOMIC_RELAXED));
    else
        v = vm_read32_mm(mm, ea);
    ppu_resv_addr_store(ctx, ea);
    ctx->resv_val = v;
    return v;
}

// stwcx. rS, ea: CR0.EQ = success; LT and GT clear; SO copies XER.SO. The
// reservation is gone afterwards either way. A reservation the runtime broke
// (0x100000000) never matches, so that store fails without a call.
inline void ppu_stwcx(ppu_context* ctx, uint32_t ea, uint32_t value)
{
    bool ok = ppu_resv_addr_load(ctx) == ea && ppu_stwcx32(ea, static_cast<uint32_t>(ctx->resv_val), value) != 0;
    ctx->cr = (ctx->cr & 0x0FFFFFFFu) | (ok ? PPU_CR0_EQ : 0) | ((ctx->xer & PPU_XER_SO) ? PPU_CR0_SO : 0);
    ppu_resv_addr_store(ctx, 0);
}

// Title-patch switches that select alternative forms compiled into a few
// guest instructions. A guest thread of the patches writes them while other
// guest threads run translated code that reads them: atomics (`if (g_zfl_fps)`
// reads as before).
extern std::atomic<int32_t> g_zfl_fps;
extern std::atomic<int32_t> g_zfl_tw_insn_0001C0C8;
extern std::atomic<int32_t> g_zfl_tw_insn_0001C4C8;

#include "runtime/ppu/ppu_recomp_helpers.h"
