// Translated SPU unit of the sample's SPU program (samples/sample_spu.h),
// written by hand in the shape the translated-code contract prescribes.
#include "generated/spu_units.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_recomp.h"

#include <cstdio>

#define SPU_FN(addr) spujob_879AC7C0F8B06A85_spu_func_##addr

void SPU_FN(00000000)(spu_context* ctx);
void SPU_FN(00000100)(spu_context* ctx);
void SPU_FN(00000180)(spu_context* ctx);
void SPU_FN(00000200)(spu_context* ctx);
void SPU_FN(00000210)(spu_context* ctx);
void SPU_FN(00000280)(spu_context* ctx);
void SPU_FN(00000300)(spu_context* ctx);
void SPU_FN(00000340)(spu_context* ctx);
void SPU_FN(00000350)(spu_context* ctx);
void SPU_FN(00000360)(spu_context* ctx);
void SPU_FN(00000370)(spu_context* ctx);
void SPU_FN(00000580)(spu_context* ctx);
void SPU_FN(000005C0)(spu_context* ctx);
void SPU_FN(00000600)(spu_context* ctx);
void SPU_FN(00000680)(spu_context* ctx);
void SPU_FN(00000780)(spu_context* ctx);
void SPU_FN(00000800)(spu_context* ctx);
void SPU_FN(00000900)(spu_context* ctx);
void SPU_FN(00000B00)(spu_context* ctx);
void SPU_FN(00000B80)(spu_context* ctx);
void SPU_FN(00000C00)(spu_context* ctx);
void SPU_FN(00000D00)(spu_context* ctx);

namespace {

void splat(spu_reg* r, uint32_t v)
{
    r->w[0] = r->w[1] = r->w[2] = r->w[3] = v;
}

void add(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    spu_reg t;
    for (int i = 0; i < 4; ++i)
        t.w[i] = ra.w[i] + rb.w[i];
    *rt = t;
}

void addi(spu_reg* rt, const spu_reg& ra, int32_t imm)
{
    for (int i = 0; i < 4; ++i)
        rt->w[i] = ra.w[i] + static_cast<uint32_t>(imm);
}

void shl_words(spu_reg* rt, const spu_reg& ra, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        rt->w[i] = n >= 32 ? 0 : ra.w[i] << n;
}

// rotqby: byte i of the result is byte (i + n) mod 16 of RA (byte 0 the most
// significant of word 0).
void rotqby(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    uint8_t in[16], out[16];
    for (int i = 0; i < 16; ++i)
        in[i] = static_cast<uint8_t>(ra.w[i / 4] >> (24 - 8 * (i % 4)));
    const uint32_t n = rb.w[0] & 0xF;
    for (int i = 0; i < 16; ++i)
        out[i] = in[(i + n) & 0xF];
    for (int w = 0; w < 4; ++w)
        rt->w[w] = (uint32_t(out[4 * w]) << 24) | (uint32_t(out[4 * w + 1]) << 16) | (uint32_t(out[4 * w + 2]) << 8) |
                   out[4 * w + 3];
}

// The table-and-bi sequence at 0x000 and 0x300: r12 = the word at
// table + index * 4, then an indirect branch to it.
void table_branch(spu_context* ctx, uint32_t table, uint32_t index_reg)
{
    spu_reg* r = ctx->gpr;
    splat(&r[10], table);
    shl_words(&r[11], r[index_reg], 2);
    spu_lq(ctx, r[10].w[0] + r[11].w[0], &r[12]);
    add(&r[13], r[10], r[11]);
    rotqby(&r[12], r[12], r[13]);
    ctx->pc = r[12].w[0];
    g_spu_trampoline_fn = spu_indirect_branch;
}

void block_end(spu_context* ctx, uint32_t target, spu_fn fn)
{
    ctx->pc = target;
    if (spu_may_direct(ctx, target)) {
        fn(ctx);
        return;
    }
    g_spu_trampoline_fn = fn;
}

void return_r0(spu_context* ctx)
{
    ctx->pc = ctx->gpr[0].w[0];
    if (ctx->call_depth != 0)
        return;
    g_spu_trampoline_fn = spu_indirect_branch;
}

void stop_with(spu_context* ctx, uint32_t code)
{
    spu_set_stop(ctx, code);
    spu_stop(ctx);
}

void or_words(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    for (int i = 0; i < 4; ++i)
        rt->w[i] = ra.w[i] | rb.w[i];
}

void and_imm(spu_reg* rt, const spu_reg& ra, int32_t imm)
{
    for (int i = 0; i < 4; ++i)
        rt->w[i] = ra.w[i] & static_cast<uint32_t>(imm);
}

// rchcnt: the count in word 0.
void count(spu_context* ctx, spu_reg* rt, uint32_t channel)
{
    *rt = spu_reg{{spu_rchcnt(ctx, channel), 0, 0, 0}};
}

// A polling loop of two instructions (rchcnt, brz back to it).
void poll(spu_context* ctx, spu_reg* rt, uint32_t channel)
{
    do
        count(ctx, rt, channel);
    while (rt->w[0] == 0);
}

// cwd / cwx + lqd + shufb + stqd: word 0 of `value` replaces the word at `at`
// inside its quadword.
void insert_word(spu_context* ctx, uint32_t at, const spu_reg& value)
{
    spu_reg q;
    spu_lq(ctx, at, &q);
    q.w[(at >> 2) & 3] = value.w[0];
    spu_stq(ctx, at, &q);
}

// The MFC parameter channels and the command, as the program loads them.
void mfc_command(spu_context* ctx, const spu_reg& lsa, const spu_reg& eal, const spu_reg& size, const spu_reg& tag,
                 uint32_t cmd, spu_reg* scratch)
{
    spu_wrch(ctx, 16, &lsa);
    spu_wrch(ctx, 18, &eal);
    spu_wrch(ctx, 19, &size);
    spu_wrch(ctx, 20, &tag);
    splat(scratch, cmd);
    spu_wrch(ctx, 21, scratch);
}

// Tag mask, update "all", status.
void tag_wait(spu_context* ctx, const spu_reg& mask, const spu_reg& all, spu_reg* status)
{
    spu_wrch(ctx, 22, &mask);
    spu_wrch(ctx, 23, &all);
    spu_rdch(status, ctx, 24);
}

} // namespace

void SPU_FN(00000000)(spu_context* ctx)
{
    table_branch(ctx, 0x080, 3);
}

void SPU_FN(00000100)(spu_context* ctx)
{
    spu_set_link(&ctx->gpr[0], 0x104);
    const int32_t saved = ctx->image_id;
    spu_call_enter(ctx);
    SPU_FN(00000180)(ctx);
    spu_drain_call(ctx, 0x104);
    --ctx->call_depth;
    spu_img_restore(ctx, saved);
    stop_with(ctx, 0x3000);
}

void SPU_FN(00000180)(spu_context* ctx)
{
    add(&ctx->gpr[3], ctx->gpr[4], ctx->gpr[5]);
    return_r0(ctx);
}

void SPU_FN(00000200)(spu_context* ctx)
{
    add(&ctx->gpr[6], ctx->gpr[6], ctx->gpr[4]);
    block_end(ctx, 0x210, SPU_FN(00000210));
}

void SPU_FN(00000210)(spu_context* ctx)
{
    addi(&ctx->gpr[7], ctx->gpr[7], -1);
    if (ctx->gpr[7].w[0] != 0) {
        block_end(ctx, 0x200, SPU_FN(00000200));
        return;
    }
    stop_with(ctx, 0x3001);
}

void SPU_FN(00000280)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    splat(&r[8], 0x3FFFC);
    spu_stq(ctx, r[8].w[0], &r[4]);
    splat(&r[9], 0x40000);
    for (uint32_t& w : r[9].w)
        w |= 0x0010;
    spu_lq(ctx, r[9].w[0], &r[5]);
    stop_with(ctx, 0x3002);
}

void SPU_FN(00000300)(spu_context* ctx)
{
    table_branch(ctx, 0x400, 4);
}

void SPU_FN(00000340)(spu_context* ctx)
{
    splat(&ctx->gpr[3], 100);
    stop_with(ctx, 0x3003);
}

void SPU_FN(00000350)(spu_context* ctx)
{
    splat(&ctx->gpr[3], 101);
    stop_with(ctx, 0x3003);
}

void SPU_FN(00000360)(spu_context* ctx)
{
    splat(&ctx->gpr[3], 102);
    stop_with(ctx, 0x3003);
}

void SPU_FN(00000370)(spu_context* ctx)
{
    stop_with(ctx, 0x3003);
}

void SPU_FN(00000580)(spu_context* ctx)
{
    splat(&ctx->gpr[0], 0x5C0);
    return_r0(ctx);
}

void SPU_FN(000005C0)(spu_context* ctx)
{
    stop_with(ctx, 0x3004);
}

void SPU_FN(00000600)(spu_context* ctx)
{
    if (ctx->gpr[3].w[0] == 5) {
        host_log(k_log_spu, "HALT-ASSERT heqi pc=0x00600 img=%d\n", ctx->image_id);
        ctx->status.store(SPU_STATUS_HALTED, std::memory_order_release);
        spu_halt(ctx);
    }
    stop_with(ctx, 0x3005);
}

void SPU_FN(00000680)(spu_context* ctx)
{
    // 0x700 has no translation: the dispatcher finds what is there.
    ctx->pc = 0x700;
    g_spu_trampoline_fn = spu_indirect_branch;
}

// The program's recursion has no base case: the depth guard ends it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
void SPU_FN(00000780)(spu_context* ctx)
{
    addi(&ctx->gpr[4], ctx->gpr[4], 1);
    spu_set_link(&ctx->gpr[0], 0x788);
    const int32_t saved = ctx->image_id;
    spu_call_enter(ctx);
    SPU_FN(00000780)(ctx);
    spu_drain_call(ctx, 0x788);
    --ctx->call_depth;
    spu_img_restore(ctx, saved);
    return_r0(ctx);
}
#pragma GCC diagnostic pop

// Mailbox echo: each inbound word plus signal 1 goes out as an SPU port event
// (data on 28, port and sequence on 30) and the reply comes back on 29.
void SPU_FN(00000800)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    poll(ctx, &r[20], 3);
    spu_rdch(&r[21], ctx, 3);
    splat(&r[22], 0);
    r[23] = r[4];
    if (r[23].w[0] != 0) {
        do {
            poll(ctx, &r[20], 29);
            spu_rdch(&r[24], ctx, 29);
            add(&r[24], r[24], r[21]);
            spu_wrch(ctx, 28, &r[24]);
            splat(&r[25], 0x01000000);
            or_words(&r[25], r[25], r[22]);
            spu_wrch(ctx, 30, &r[25]);
            poll(ctx, &r[20], 29);
            spu_rdch(&r[26], ctx, 29);
            addi(&r[22], r[22], 1);
            addi(&r[23], r[23], -1);
        } while (r[23].w[0] != 0);
    }
    r[27] = r[22];
    block_end(ctx, 0xC00, SPU_FN(00000C00));
}

// DMA: GET, tag wait, every word + 1, PUT, tag wait; then a PUT list whose
// second element stalls, acknowledged once the stall is seen.
void SPU_FN(00000900)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    splat(&r[40], 0x4000);
    splat(&r[41], 0x1000);
    splat(&r[42], 1);
    mfc_command(ctx, r[40], r[4], r[41], r[42], 0x40, &r[43]);
    splat(&r[44], 2);
    tag_wait(ctx, r[44], r[44], &r[45]);
    r[46] = r[40];
    splat(&r[47], 0x100);
    do {
        spu_lq(ctx, r[46].w[0], &r[48]);
        addi(&r[48], r[48], 1);
        spu_stq(ctx, r[46].w[0], &r[48]);
        addi(&r[46], r[46], 16);
        addi(&r[47], r[47], -1);
    } while (r[47].w[0] != 0);
    mfc_command(ctx, r[40], r[5], r[41], r[42], 0x20, &r[43]);
    tag_wait(ctx, r[44], r[44], &r[45]);
    // The list's elements: size, then the guest address.
    splat(&r[56], 0x3E00);
    splat(&r[51], 0x1000);
    add(&r[50], r[5], r[51]);
    splat(&r[52], 0x400);
    splat(&r[53], 0x80000400);
    splat(&r[54], 0);
    splat(&r[55], 4);
    do {
        add(&r[57], r[56], r[54]);
        insert_word(ctx, r[57].w[0], r[52]);
        insert_word(ctx, r[57].w[0] + 4, r[50]);
        add(&r[50], r[50], r[52]);
        addi(&r[54], r[54], 8);
        addi(&r[55], r[55], -1);
    } while (r[55].w[0] != 0);
    insert_word(ctx, r[56].w[0] + 8, r[53]);
    spu_wrch(ctx, 16, &r[40]);
    splat(&r[58], 0);
    spu_wrch(ctx, 17, &r[58]);
    spu_wrch(ctx, 18, &r[56]);
    splat(&r[59], 32);
    spu_wrch(ctx, 19, &r[59]);
    spu_wrch(ctx, 20, &r[44]);
    splat(&r[43], 0x24);
    spu_wrch(ctx, 21, &r[43]);
    poll(ctx, &r[62], 25);
    spu_rdch(&r[62], ctx, 25);
    spu_wrch(ctx, 26, &r[44]);
    splat(&r[63], 4);
    tag_wait(ctx, r[63], r[44], &r[45]);
    splat(&r[27], 0);
    block_end(ctx, 0xC00, SPU_FN(00000C00));
}

void SPU_FN(00000B00)(spu_context* ctx)
{
    spu_wrch(ctx, 7, &ctx->gpr[4]);
    spu_rdch(&ctx->gpr[27], ctx, 8);
    block_end(ctx, 0xC00, SPU_FN(00000C00));
}

void SPU_FN(00000B80)(spu_context* ctx)
{
    splat(&ctx->gpr[27], 7);
    spu_wrch(ctx, 28, &ctx->gpr[27]);
    stop_with(ctx, 0x101);
}

// Lock-line rounds: GETLLAR the line of the word at r6, add 1 to the word,
// PUTLLC; a lost reservation starts the round again. Then the thread exit.
void SPU_FN(00000C00)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    splat(&r[28], 16);
    and_imm(&r[29], r[6], 0x7C);
    splat(&r[30], 0x3F00);
    do {
        do {
            spu_wrch(ctx, 16, &r[30]);
            spu_wrch(ctx, 18, &r[6]);
            splat(&r[31], 0xD0);
            spu_wrch(ctx, 21, &r[31]);
            spu_rdch(&r[31], ctx, 27);
            spu_lq(ctx, r[30].w[0] + r[29].w[0], &r[32]);
            add(&r[33], r[30], r[29]);
            rotqby(&r[32], r[32], r[33]);
            addi(&r[32], r[32], 1);
            insert_word(ctx, r[30].w[0] + r[29].w[0], r[32]);
            splat(&r[31], 0xB4);
            spu_wrch(ctx, 21, &r[31]);
            spu_rdch(&r[31], ctx, 27);
        } while (r[31].w[0] != 0);
        addi(&r[28], r[28], -1);
    } while (r[28].w[0] != 0);
    spu_wrch(ctx, 28, &r[27]);
    stop_with(ctx, 0x102);
}

// The raw SPU's scenario: signal 1, an inbound word, the proxy-loaded
// quadword; one answer on each outbound mailbox, then stop 0x3010.
void SPU_FN(00000D00)(spu_context* ctx)
{
    spu_reg* r = ctx->gpr;
    spu_rdch(&r[20], ctx, 3);
    spu_rdch(&r[21], ctx, 29);
    splat(&r[22], 0x2000);
    spu_lq(ctx, r[22].w[0], &r[23]);
    add(&r[24], r[21], r[20]);
    spu_wrch(ctx, 30, &r[24]);
    add(&r[25], r[21], r[23]);
    spu_wrch(ctx, 28, &r[25]);
    stop_with(ctx, 0x3010);
}

#define SPU_ROW(addr) {0x##addr, SPU_FN(addr), "spujob_879AC7C0F8B06A85_spu_func_" #addr}

extern const spu_function_row spujob_879AC7C0F8B06A85_spu_function_table[] = {
    SPU_ROW(00000000), SPU_ROW(00000100), SPU_ROW(00000180), SPU_ROW(00000200), SPU_ROW(00000210),
    SPU_ROW(00000280), SPU_ROW(00000300), SPU_ROW(00000340), SPU_ROW(00000350), SPU_ROW(00000360),
    SPU_ROW(00000370), SPU_ROW(00000580), SPU_ROW(000005C0), SPU_ROW(00000600), SPU_ROW(00000680),
    SPU_ROW(00000780), SPU_ROW(00000800), SPU_ROW(00000900), SPU_ROW(00000B00), SPU_ROW(00000B80),
    SPU_ROW(00000C00), SPU_ROW(00000D00), {0, nullptr, nullptr},
};

void spujob_879AC7C0F8B06A85_spu_recomp_register()
{
    for (const spu_function_row* row = spujob_879AC7C0F8B06A85_spu_function_table; row->fn; ++row)
        spu_register_function(row->address, row->fn);
}
