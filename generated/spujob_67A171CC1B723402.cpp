// Translated SPU unit of the sample's SPURS job (kSampleSpursJobWords in
// samples/sample_title.h), written by hand in the shape the translated-code
// contract prescribes: one straight block from LS 0 that sums the 16 bytes the
// job's DMA list gathered, PUTs the sum to the descriptor's output address,
// posts it to the outbound mailbox and stops.
#include "generated/spu_units.h"
#include "runtime/spu/spu_arith.h"
#include "runtime/spu/spu_recomp.h"

#define SPU_FN(addr) spujob_67A171CC1B723402_spu_func_##addr

void SPU_FN(00000000)(spu_context* ctx);

namespace {

void il(spu_reg* r, uint32_t v)
{
    r->w[0] = r->w[1] = r->w[2] = r->w[3] = v;
}

void a(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    spu_reg t;
    for (int i = 0; i < 4; ++i)
        t.w[i] = ra.w[i] + rb.w[i];
    *rt = t;
}

// rotqbyi: byte i of the result is byte (i + n) mod 16 of RA; for a whole
// number of words that is word (i + n / 4) mod 4.
void rotqbyi_words(spu_reg* rt, const spu_reg& ra, uint32_t n)
{
    const spu_reg s = ra;
    for (int i = 0; i < 4; ++i)
        rt->w[i] = s.w[(i + n / 4) & 3];
}

} // namespace

void SPU_FN(00000000)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    spu_lq(ctx, r[3].w[0], &r[5]);         // lqd r5,0(r3)
    spu_lq(ctx, r[5].w[0], &r[6]);         // lqd r6,0(r5)
    il(&r[7], 0);                          // il r7,0
    spu_sumb(&r[8], &r[6], &r[7]);         // sumb r8,r6,r7
    rotqbyi_words(&r[9], r[8], 8);         // rotqbyi r9,r8,8
    a(&r[8], r[8], r[9]);                  // a r8,r8,r9
    rotqbyi_words(&r[9], r[8], 4);         // rotqbyi r9,r8,4
    a(&r[8], r[8], r[9]);                  // a r8,r8,r9
    spu_lq(ctx, r[4].w[0] + 0x30, &r[10]); // lqd r10,0x30(r4)
    rotqbyi_words(&r[10], r[10], 8);       // rotqbyi r10,r10,8
    spu_lq(ctx, r[3].w[0] + 0x10, &r[11]); // lqd r11,0x10(r3)
    rotqbyi_words(&r[11], r[11], 12);      // rotqbyi r11,r11,12
    spu_stq(ctx, r[11].w[0], &r[8]);       // stqd r8,0(r11)
    spu_wrch(ctx, 16, &r[11]);             // wrch $MFC_LSA,r11
    spu_wrch(ctx, 18, &r[10]);             // wrch $MFC_EAL,r10
    il(&r[12], 4);                         // il r12,4
    spu_wrch(ctx, 19, &r[12]);             // wrch $MFC_Size,r12
    il(&r[13], 0);                         // il r13,0
    spu_wrch(ctx, 20, &r[13]);             // wrch $MFC_TagID,r13
    il(&r[14], 0x20);                      // il r14,0x20
    spu_wrch(ctx, 21, &r[14]);             // wrch $MFC_Cmd,r14 (PUT)
    il(&r[15], 1);                         // il r15,1
    spu_wrch(ctx, 22, &r[15]);             // wrch $MFC_WrTagMask,r15
    il(&r[16], 2);                         // il r16,2
    spu_wrch(ctx, 23, &r[16]);             // wrch $MFC_WrTagUpdate,r16
    spu_rdch(&r[17], ctx, 24);             // rdch r17,$MFC_RdTagStat
    spu_wrch(ctx, 28, &r[8]);              // wrch $SPU_WrOutMbox,r8
    spu_set_stop(ctx, 0x3020);             // stop 0x3020
    spu_stop(ctx);
}

#define SPU_ROW(addr) {0x##addr, SPU_FN(addr), "spujob_67A171CC1B723402_spu_func_" #addr}

extern const spu_function_row spujob_67A171CC1B723402_spu_function_table[] = {
    SPU_ROW(00000000),
    {0, nullptr, nullptr},
};

void spujob_67A171CC1B723402_spu_recomp_register()
{
    for (const spu_function_row* row = spujob_67A171CC1B723402_spu_function_table; row->fn; ++row)
        spu_register_function(row->address, row->fn);
}
