// Translated SPU unit of the sample's SPURS policy module (kSampleSpursWlPmWords
// in samples/sample_title.h), written by hand in the shape the translated-code
// contract prescribes: one block from LS 0xA00 that increments the word at the
// workload data's address by a GETLLAR / PUTLLC pair, again while the
// reservation is lost, and returns through r0 (the kernel's exit entry).
#include "generated/spu_units.h"
#include "runtime/spu/spu_recomp.h"

#define SPU_FN(addr) spujob_981EEB82611147A7_spu_func_##addr

void SPU_FN(00000A00)(spu_context* ctx);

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

// rotqbyi / shlqbyi by a whole number of words: word i of the result is word
// i + n / 4 of RA, rotated round or (shlqbyi) zero past the end.
void rotqbyi_words(spu_reg* rt, const spu_reg& ra, uint32_t n)
{
    const spu_reg s = ra;
    for (int i = 0; i < 4; ++i)
        rt->w[i] = s.w[(i + n / 4) & 3];
}

void shlqbyi_words(spu_reg* rt, const spu_reg& ra, uint32_t n)
{
    const spu_reg s = ra;
    for (uint32_t i = 0; i < 4; ++i)
        rt->w[i] = i + n / 4 < 4 ? s.w[i + n / 4] : 0;
}

} // namespace

void SPU_FN(00000A00)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    rotqbyi_words(&r[5], r[4], 4);         // rotqbyi r5,r4,4
    il(&r[6], 0x2000);                     // il r6,0x2000
    il(&r[7], 0xD0);                       // il r7,0xD0
    il(&r[8], 0xB4);                       // il r8,0xB4
    il(&r[9], 1);                          // il r9,1
    shlqbyi_words(&r[9], r[9], 12);        // shlqbyi r9,r9,12
    do {
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[7]);          // wrch $MFC_Cmd,r7 (GETLLAR)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
        spu_lq(ctx, r[6].w[0], &r[11]);    // lqd r11,0(r6)
        a(&r[11], r[11], r[9]);            // a r11,r11,r9
        spu_stq(ctx, r[6].w[0], &r[11]);   // stqd r11,0(r6)
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[8]);          // wrch $MFC_Cmd,r8 (PUTLLC)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
    } while (r[10].w[0] != 0);             // brnz r10,0xA18
    ctx->pc = r[0].w[0];                   // bi r0
    if (ctx->call_depth != 0)
        return;
    g_spu_trampoline_fn = spu_indirect_branch;
}

#define SPU_ROW(addr) {0x##addr, SPU_FN(addr), "spujob_981EEB82611147A7_spu_func_" #addr}

extern const spu_function_row spujob_981EEB82611147A7_spu_function_table[] = {
    SPU_ROW(00000A00),
    {0, nullptr, nullptr},
};

void spujob_981EEB82611147A7_spu_recomp_register()
{
    for (const spu_function_row* row = spujob_981EEB82611147A7_spu_function_table; row->fn; ++row)
        spu_register_function(row->address, row->fn);
}
