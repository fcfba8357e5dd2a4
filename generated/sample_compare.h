#pragma once
// The compares of the sample's translated scenes: cmpwi / cmplw into CR0 as
// the guest's instructions set it (LT, GT or EQ, and SO copied from XER.SO).
#include "runtime/ppu/ppu_recomp.h"

static inline void cr0_set(ppu_context* ctx, uint32_t lt_gt_eq)
{
    ctx->cr = (ctx->cr & 0x0FFFFFFFu) | lt_gt_eq | ((ctx->xer & PPU_XER_SO) ? PPU_CR0_SO : 0);
}

static inline void cr0_compare_signed(ppu_context* ctx, int32_t a, int32_t b)
{
    cr0_set(ctx, a < b ? PPU_CR0_LT : a > b ? PPU_CR0_GT : PPU_CR0_EQ);
}

static inline void cr0_compare_unsigned(ppu_context* ctx, uint32_t a, uint32_t b)
{
    cr0_set(ctx, a < b ? PPU_CR0_LT : a > b ? PPU_CR0_GT : PPU_CR0_EQ);
}
