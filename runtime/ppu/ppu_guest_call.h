#pragma once
// Calls from host code into guest code: firmware callbacks and thread entries.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

inline constexpr uint32_t PPU_CB_SLOTS = 64;
inline constexpr uint32_t PPU_CB_SLOT_SIZE = 0x40000;
inline constexpr uint32_t PPU_MAIN_TLS_POINTER = 0x10F07000;

// Calls the guest function descriptor opd with a1..a8 in r3..r10 on this host
// thread; the callee's r3, or 0 when the call could not be made.
uint64_t ppu_guest_call(uint32_t opd, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                        uint64_t a6, uint64_t a7, uint64_t a8);
// The same with the code address and TOC given directly.
bool ppu_guest_call_ct_checked(uint32_t code, uint32_t toc, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                               uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8, uint64_t* result);
uint64_t ppu_guest_call_ct(uint32_t code, uint32_t toc, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                           uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8);
// r1 for a new guest call on this thread (caller may be null); 0 when the call
// must not be made (no stack of its own is free, or the caller sits at the
// bottom of its callback stack).
uint32_t ppu_cb_stack_sp(const ppu_context* caller);
// Runs a created PPU thread's entry OPD (held in ctx->cia) to completion.
void ppu_thread_entry_trampoline(ppu_context* ctx);
void ppu_install_thread_trampoline();
bool ppu_opd_resolve(uint32_t opd, uint32_t* code, uint32_t* toc);
void ppu_register_opd_fixup(uint32_t opd, uint32_t code, uint32_t toc);
// A TLS block for a new thread; its r13.
uint32_t ppu_tls_new_block();
// Copies the TLS template into a block at `block` (file bytes, then zeros up to
// the template's memory size); used for the primary image and every thread block.
void ppu_tls_fill_block(uint32_t block);
inline constexpr uint32_t PPU_TLS_POINTER_OFFSET = 0x7000;   // r13 = block + 0x7000

// Tests: the TLS cursor and its window-full message only.
void ppu_tls_reset_for_tests();
// Tests: the calling thread's callback slot, -1 while it owns none.
int32_t ppu_cb_slot_of_this_thread();
