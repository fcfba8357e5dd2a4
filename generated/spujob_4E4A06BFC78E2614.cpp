// Translated SPU unit of the sample's SPURS task program (kSampleSpursTsCode
// in samples/sample_title.h, loaded at LS 0x3000 from its task ELF), written
// by hand in the shape the translated-code contract prescribes. The
// argument's word 2 picks the role: 0 and 2 wait for a signal and then PUT
// word 0, doubled, to word 1's address; 1 sets task 0's SIGNALLED bit on the
// taskset's first line (word 3) by a GETLLAR / PUTLLC pair; 3 fills wait slot
// 0 of the event flag at word 3 (AND 0x0003, its own id), waits for the
// slot's signal, releases the slot and raises 0x0100 in one more lock-line
// section and PUTs the slot's result to word 1's address. Every role ends
// with the taskset call's exit.
#include "generated/spu_units.h"
#include "runtime/spu/spu_recomp.h"

#define SPU_FN(addr) spujob_4E4A06BFC78E2614_spu_func_##addr

void SPU_FN(00003000)(spu_context* ctx);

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

void or_(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    spu_reg t;
    for (int i = 0; i < 4; ++i)
        t.w[i] = ra.w[i] | rb.w[i];
    *rt = t;
}

void and_(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    spu_reg t;
    for (int i = 0; i < 4; ++i)
        t.w[i] = ra.w[i] & rb.w[i];
    *rt = t;
}

void andc(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    spu_reg t;
    for (int i = 0; i < 4; ++i)
        t.w[i] = ra.w[i] & ~rb.w[i];
    *rt = t;
}

// iohl: the immediate ORed into the low halfword of every word.
void or_imm_low(spu_reg* r, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r->w[i] |= v & 0xFFFF;
}

void shli(spu_reg* rt, const spu_reg& ra, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        rt->w[i] = ra.w[i] << n;
}

// fsmbi: byte i of the result is 0xFF when bit 15 - i of the immediate is set.
void fsmbi(spu_reg* rt, uint32_t mask)
{
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4; ++b)
            if (mask & (0x8000u >> (4 * i + b)))
                w |= 0xFFu << (24 - 8 * b);
        rt->w[i] = w;
    }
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

// brasl r0,0xA70: the kernel's taskset call has no translation here; the
// dispatcher serves it and comes back to the link.
void taskset_call(spu_context* ctx, uint32_t return_address)
{
    spu_set_link(&ctx->gpr[0], return_address);
    const int32_t saved = ctx->image_id;
    spu_call_enter(ctx);
    ctx->pc = 0xA70;
    g_spu_trampoline_fn = spu_indirect_branch;
    spu_drain_call(ctx, return_address);
    --ctx->call_depth;
    spu_img_restore(ctx, saved);
}

} // namespace

void SPU_FN(00003000)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    rotqbyi_words(&r[5], r[3], 8);         // rotqbyi r5,r3,8
    if (r[5].w[0] == 0)                    // brz r5,0x3010
        goto wait;
    r[6] = r[5];                           // ai r6,r5,-1
    for (int i = 0; i < 4; ++i)
        r[6].w[i] -= 1;
    goto roles;                            // br 0x30BC
wait:
    il(&r[3], 2);                          // il r3,2
    taskset_call(ctx, 0x3018);             // brasl r0,0xA70
    il(&r[20], 0x2780);                    // ila r20,0x2780
    spu_lq(ctx, r[20].w[0], &r[7]);        // lqd r7,0(r20)
    a(&r[8], r[7], r[7]);                  // a r8,r7,r7
    il(&r[10], 0x4000);                    // ila r10,0x4000
    spu_stq(ctx, r[10].w[0], &r[8]);       // stqd r8,0(r10)
    rotqbyi_words(&r[9], r[7], 4);         // rotqbyi r9,r7,4
put:
    spu_wrch(ctx, 16, &r[10]);             // wrch $MFC_LSA,r10
    spu_wrch(ctx, 18, &r[9]);              // wrch $MFC_EAL,r9
    il(&r[11], 4);                         // il r11,4
    spu_wrch(ctx, 19, &r[11]);             // wrch $MFC_Size,r11
    il(&r[12], 0);                         // il r12,0
    spu_wrch(ctx, 20, &r[12]);             // wrch $MFC_TagID,r12
    il(&r[13], 0x20);                      // il r13,0x20
    spu_wrch(ctx, 21, &r[13]);             // wrch $MFC_Cmd,r13 (PUT)
    il(&r[14], 1);                         // il r14,1
    spu_wrch(ctx, 22, &r[14]);             // wrch $MFC_WrTagMask,r14
    il(&r[15], 2);                         // il r15,2
    spu_wrch(ctx, 23, &r[15]);             // wrch $MFC_WrTagUpdate,r15
    spu_rdch(&r[16], ctx, 24);             // rdch r16,$MFC_RdTagStat
exit:
    il(&r[3], 0);                          // il r3,0
    taskset_call(ctx, 0x306C);             // brasl r0,0xA70
    spu_set_stop(ctx, 0);                  // stop 0 (the exit never comes back)
    return;
signal:
    rotqbyi_words(&r[5], r[3], 12);        // rotqbyi r5,r3,12
    il(&r[6], 0x4080);                     // ila r6,0x4080
    il(&r[7], 0xD0);                       // il r7,0xD0
    il(&r[8], 0xB4);                       // il r8,0xB4
    il(&r[9], 0x80000000u);                // ilhu r9,0x8000
    shlqbyi_words(&r[9], r[9], 12);        // shlqbyi r9,r9,12
    do {
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[7]);          // wrch $MFC_Cmd,r7 (GETLLAR)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
        spu_lq(ctx, r[6].w[0] + 0x40, &r[11]); // lqd r11,0x40(r6)
        or_(&r[11], r[11], r[9]);          // or r11,r11,r9
        spu_stq(ctx, r[6].w[0] + 0x40, &r[11]); // stqd r11,0x40(r6)
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[8]);          // wrch $MFC_Cmd,r8 (PUTLLC)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
    } while (r[10].w[0] != 0);             // brnz r10,0x3088
    goto exit;                             // br 0x3064
roles:
    if (r[6].w[0] == 0)                    // brz r6,0x3070
        goto signal;
    r[6] = r[5];                           // ai r6,r5,-3
    for (int i = 0; i < 4; ++i)
        r[6].w[i] -= 3;
    if (r[6].w[0] != 0)                    // brnz r6,0x3010
        goto wait;
    // role 3: wait slot 0 of the flag filled under the lock line
    rotqbyi_words(&r[5], r[3], 12);        // rotqbyi r5,r3,12
    il(&r[6], 0x4080);                     // ila r6,0x4080
    il(&r[7], 0xD0);                       // il r7,0xD0
    il(&r[8], 0xB4);                       // il r8,0xB4
    il(&r[9], 0x80000000u);                // ilhu r9,0x8000
    or_imm_low(&r[9], 0x8000);             // iohl r9,0x8000
    fsmbi(&r[13], 0x00F0);                 // fsmbi r13,0x00F0
    and_(&r[9], r[9], r[13]);              // and r9,r9,r13
    il(&r[12], 3);                         // il r12,3
    shli(&r[12], r[12], 16);               // shli r12,r12,16
    shlqbyi_words(&r[12], r[12], 12);      // shlqbyi r12,r12,12
    il(&r[20], 0x27D0);                    // ila r20,0x27D0
    spu_lq(ctx, r[20].w[0], &r[13]);       // lqd r13,0(r20)
    rotqbyi_words(&r[13], r[13], 8);       // rotqbyi r13,r13,8
    shli(&r[13], r[13], 24);               // shli r13,r13,24
    shlqbyi_words(&r[13], r[13], 12);      // shlqbyi r13,r13,12
    do {
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[7]);          // wrch $MFC_Cmd,r7 (GETLLAR)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
        for (uint32_t off : {0x00u, 0x10u, 0x50u}) { // the three quadwords of the slot
            const spu_reg& mask = off == 0x00 ? r[9] : off == 0x10 ? r[12] : r[13];
            spu_lq(ctx, r[6].w[0] + off, &r[11]); // lqd r11,off(r6)
            or_(&r[11], r[11], mask);      // or r11,r11,mask
            spu_stq(ctx, r[6].w[0] + off, &r[11]); // stqd r11,off(r6)
        }
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[8]);          // wrch $MFC_Cmd,r8 (PUTLLC)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
    } while (r[10].w[0] != 0);             // brnz r10,0x3108
    il(&r[3], 2);                          // il r3,2
    taskset_call(ctx, 0x3158);             // brasl r0,0xA70
    il(&r[20], 0x2780);                    // ila r20,0x2780
    spu_lq(ctx, r[20].w[0], &r[7]);        // lqd r7,0(r20)
    rotqbyi_words(&r[5], r[7], 12);        // rotqbyi r5,r7,12
    rotqbyi_words(&r[9], r[7], 4);         // rotqbyi r9,r7,4
    il(&r[6], 0x4080);                     // ila r6,0x4080
    il(&r[14], 0xD0);                      // il r14,0xD0
    il(&r[15], 0xB4);                      // il r15,0xB4
    il(&r[16], 0x01000000u);               // ilhu r16,0x0100
    shlqbyi_words(&r[16], r[16], 12);      // shlqbyi r16,r16,12
    fsmbi(&r[17], 0x30F0);                 // fsmbi r17,0x30F0
    il(&r[18], 0x80000000u);               // ilhu r18,0x8000
    or_imm_low(&r[18], 0x8000);            // iohl r18,0x8000
    and_(&r[17], r[17], r[18]);            // and r17,r17,r18
    do {
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[14]);         // wrch $MFC_Cmd,r14 (GETLLAR)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
        spu_lq(ctx, r[6].w[0], &r[11]);    // lqd r11,0(r6)
        andc(&r[11], r[11], r[17]);        // andc r11,r11,r17
        or_(&r[11], r[11], r[16]);         // or r11,r11,r16
        spu_stq(ctx, r[6].w[0], &r[11]);   // stqd r11,0(r6)
        spu_wrch(ctx, 16, &r[6]);          // wrch $MFC_LSA,r6
        spu_wrch(ctx, 18, &r[5]);          // wrch $MFC_EAL,r5
        spu_wrch(ctx, 21, &r[15]);         // wrch $MFC_Cmd,r15 (PUTLLC)
        spu_rdch(&r[10], ctx, 27);         // rdch r10,$MFC_RdAtomicStat
    } while (r[10].w[0] != 0);             // brnz r10,0x318C
    il(&r[10], 0x40B0);                    // ila r10,0x40B0
    goto put;                              // br 0x3030
}

#define SPU_ROW(addr) {0x##addr, SPU_FN(addr), "spujob_4E4A06BFC78E2614_spu_func_" #addr}

extern const spu_function_row spujob_4E4A06BFC78E2614_spu_function_table[] = {
    SPU_ROW(00003000),
    {0, nullptr, nullptr},
};

void spujob_4E4A06BFC78E2614_spu_recomp_register()
{
    for (const spu_function_row* row = spujob_4E4A06BFC78E2614_spu_function_table; row->fn; ++row)
        spu_register_function(row->address, row->fn);
}
