// The micro-step instruction set: simple loads, stores, immediates, adds and
// branches executed in place on the context.
#include "runtime/spu/spu_indirect.h"

namespace {

// Flipping the sign bit and subtracting it again extends the sign without a branch: for 10 bits,
// 0x3FF becomes 0x1FF, less 0x200 gives -1. The caller masks v first, since bits above the field
// would survive into the result.
int32_t sx(uint32_t v, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

// Fills the four words alike, as the immediate loads do.
void splat(spu_reg* r, uint32_t v)
{
    r->w[0] = r->w[1] = r->w[2] = r->w[3] = v;
}

// The E bit enables interrupts, else the D bit disables them.
void interrupt_bits(spu_context* ctx, uint32_t w)
{
    if ((w >> 18) & 1)
        ctx->machine_status = 1;
    else if ((w >> 19) & 1)
        ctx->machine_status = 0;
}

// The mask keeps the target word-aligned and inside the local store, whatever a register or a
// wrapped sum held. SPU_STEP_BRANCH means the pc is already written; SPU_STEP_NEXT leaves it
// alone.
spu_step_result branch_to(spu_context* ctx, uint32_t target)
{
    ctx->pc = target & SPU_LS_WORD_MASK;
    return SPU_STEP_BRANCH;
}

// Looks at word 0 of the register only. Bit 0 of kind picks the sense of the test, and kinds 2 and
// 3 narrow it to the low 16 bits, so 0x00010000 is nonzero as a word but zero as a halfword.
bool tested(const spu_reg& rt, uint32_t kind)
{
    // kind: 0 zero, 1 nonzero, 2 halfword zero, 3 halfword nonzero
    const uint32_t v = kind >= 2 ? (rt.w[0] & 0xFFFF) : rt.w[0];
    return (kind & 1) ? v != 0 : v == 0;
}

} // namespace

// Tries the opcode at four widths in turn: 9, 7, 8 and 11 bits. The instruction's address comes in
// as `at`, not from the context, and the pc is written only by a branch that is taken.
spu_step_result spu_microstep_one(spu_context* ctx, uint32_t at, uint32_t w)
{
    spu_reg* gpr = ctx->gpr;
    const uint32_t rt = w & 0x7F;
    const uint32_t ra = (w >> 7) & 0x7F;
    const uint32_t rb = (w >> 14) & 0x7F;
    const uint32_t i16 = (w >> 7) & 0xFFFF;
    const int32_t s16 = sx(i16, 16);
    const int32_t s10 = sx((w >> 14) & 0x3FF, 10);
    // Unsigned arithmetic lets a backward offset wrap as intended: at 0x100 with field 0xFFFF, s16
    // is -1 and rel is 0xFC.
    const uint32_t rel = at + static_cast<uint32_t>(s16) * 4;

    switch (w >> 23) {   // RI16 forms
    case 0x061: spu_lq(ctx, static_cast<uint32_t>(s16) * 4, &gpr[rt]); return SPU_STEP_NEXT;   // lqa
    case 0x041: spu_stq(ctx, static_cast<uint32_t>(s16) * 4, &gpr[rt]); return SPU_STEP_NEXT;  // stqa
    case 0x067: spu_lq(ctx, rel, &gpr[rt]); return SPU_STEP_NEXT;                              // lqr
    case 0x047: spu_stq(ctx, rel, &gpr[rt]); return SPU_STEP_NEXT;                              // stqr
    case 0x081: splat(&gpr[rt], static_cast<uint32_t>(s16)); return SPU_STEP_NEXT;             // il
    case 0x082: splat(&gpr[rt], i16 << 16); return SPU_STEP_NEXT;                              // ilhu
    // Keeps the upper half, so ilhu 0x1234 followed by iohl 0x5678 leaves 0x12345678 in each word.
    case 0x0C1:                                                                                // iohl
        for (uint32_t& v : gpr[rt].w)
            v |= i16;
        return SPU_STEP_NEXT;
    case 0x064: return branch_to(ctx, rel);                                                    // br
    case 0x060: return branch_to(ctx, i16 << 2);                                               // bra
    case 0x066: spu_set_link(&gpr[rt], at + 4); return branch_to(ctx, rel);                    // brsl
    case 0x062: spu_set_link(&gpr[rt], at + 4); return branch_to(ctx, i16 << 2);               // brasl
    case 0x040: case 0x042: case 0x044: case 0x046: {                                          // brz brnz brhz brhnz
        // The four opcodes are two apart, which maps them onto the kinds of tested(): 0x046 gives
        // 3, halfword nonzero.
        const uint32_t kind = ((w >> 23) - 0x040) / 2;
        return tested(gpr[rt], kind) ? branch_to(ctx, rel) : SPU_STEP_NEXT;
    }
    default: break;
    }
    // The 18-bit immediate is zero-extended, unlike that of il, so it can hold any local-store
    // address.
    if ((w >> 25) == 0x21) {   // ila
        splat(&gpr[rt], (w >> 7) & 0x3FFFF);
        return SPU_STEP_NEXT;
    }
    if ((w >> 25) == 0x08 || (w >> 25) == 0x09)   // hbra, hbrr
        return SPU_STEP_NEXT;
    switch (w >> 24) {   // RI10 forms
    // The immediate counts quadwords: field 0x3FF is -1 and addresses 16 bytes below word 0 of RA.
    case 0x34: spu_lq(ctx, static_cast<uint32_t>(s10 * 16) + gpr[ra].w[0], &gpr[rt]); return SPU_STEP_NEXT;   // lqd
    case 0x24: spu_stq(ctx, static_cast<uint32_t>(s10 * 16) + gpr[ra].w[0], &gpr[rt]); return SPU_STEP_NEXT;  // stqd
    case 0x1C:                                                                                                 // ai
        for (int i = 0; i < 4; ++i)
            gpr[rt].w[i] = gpr[ra].w[i] + static_cast<uint32_t>(s10);
        return SPU_STEP_NEXT;
    case 0x44:   // xori
        for (int i = 0; i < 4; ++i)
            gpr[rt].w[i] = gpr[ra].w[i] ^ static_cast<uint32_t>(s10);
        return SPU_STEP_NEXT;
    default: break;
    }
    switch (w >> 21) {   // RR forms
    case 0x0C0:   // a
        for (int i = 0; i < 4; ++i)
            gpr[rt].w[i] = gpr[ra].w[i] + gpr[rb].w[i];
        return SPU_STEP_NEXT;
    // Subtract-from: RA is taken away from RB, not the reverse. Working lane by lane keeps the
    // result right when RT is also a source.
    case 0x040:   // sf
        for (int i = 0; i < 4; ++i)
            gpr[rt].w[i] = gpr[rb].w[i] - gpr[ra].w[i];
        return SPU_STEP_NEXT;
    case 0x201: case 0x001: case 0x002: case 0x003: case 0x1AC:   // nop lnop sync dsync hbr
        return SPU_STEP_NEXT;
    case 0x1A8: {   // bi
        const uint32_t target = gpr[ra].w[0];
        interrupt_bits(ctx, w);
        return branch_to(ctx, target);
    }
    case 0x1A9: {   // bisl: read RA before writing RT
        const uint32_t target = gpr[ra].w[0];
        spu_set_link(&gpr[rt], at + 4);
        interrupt_bits(ctx, w);
        return branch_to(ctx, target);
    }
    case 0x1AA:   // iret
        interrupt_bits(ctx, w);
        return branch_to(ctx, ctx->srr0);
    // The link is written even when no enabled event is pending and the branch falls through; the
    // target is read first because RT may be RA.
    case 0x1AB: {   // bisled
        const uint32_t target = gpr[ra].w[0];
        spu_set_link(&gpr[rt], at + 4);
        if ((ctx->event_status.load(std::memory_order_acquire) & ctx->event_mask) == 0)
            return SPU_STEP_NEXT;
        interrupt_bits(ctx, w);
        return branch_to(ctx, target);
    }
    // RT is the register tested and RA holds the target. The interrupt bits take effect only when
    // the branch is taken.
    case 0x128: case 0x129: case 0x12A: case 0x12B: {   // biz binz bihz bihnz
        if (!tested(gpr[rt], (w >> 21) - 0x128))
            return SPU_STEP_NEXT;
        interrupt_bits(ctx, w);
        return branch_to(ctx, gpr[ra].w[0]);
    }
    default: break;
    }
    // No register, local-store byte or pc has been changed on this path, so the caller can still
    // run the instruction by other means.
    return SPU_STEP_OUTSIDE;
}
