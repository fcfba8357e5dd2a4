#pragma once
// The register file of one guest PPU thread, at the fixed offsets translated code
// is compiled against.

#include <cstddef>
#include <cstdint>

struct alignas(16) ppu_vr {
    uint8_t b[16];
};

struct ppu_context {
    uint64_t gpr[32];        // 0x000
    double fpr[32];          // 0x100
    ppu_vr vr[32];           // 0x200
    uint32_t cr;             // 0x400: CR0 in bits 31..28, CR7 in bits 3..0
    uint32_t pad_cr;
    uint64_t lr;             // 0x408
    uint64_t ctr;            // 0x410
    uint32_t xer;            // 0x418: SO, OV, CA in bits 31, 30, 29
    uint32_t pad_xer;
    uint32_t vscr;           // 0x420: NJ 0x10000, SAT 0x1
    uint32_t pad_vscr;
    uint64_t cia;            // 0x428: entry descriptor of a created thread, else 0
    uint64_t tid;            // 0x430: guest thread id
    uint64_t resv_addr;      // 0x438: 0 fresh, 0x100000000 after the runtime broke it
    uint64_t resv_val;       // 0x440: the word loaded by the load-reserve
};

// A translated guest function ("func_%08X"): runs on the thread's context.
using ppu_recomp_fn = void (*)(ppu_context* ctx);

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
