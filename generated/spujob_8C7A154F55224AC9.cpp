// Translated SPU unit of the sample's SPU program (samples/sample_spu.h),
// written by hand in the shape the translated-code contract prescribes.
#include "generated/spu_units.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_recomp.h"

#include <cstdio>

// Sixteen blocks of an SPU program, each a C++ function that works on the registers in ctx and is
// keyed by its local-store address. A block ends in a stop code, a return through r0 or a branch.
// A branch sets ctx->pc, then either calls the target directly or leaves a function in
// g_spu_trampoline_fn to be run next. The table at the end pairs addresses with functions, and
// registering it makes the blocks known to the runtime by address.
#define SPU_FN(addr) spujob_FD736FB17BAF9B86_spu_func_##addr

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

// A negative imm works through unsigned wraparound: -1 becomes 0xFFFFFFFF, so 5 gives 4 and 0
// gives 0xFFFFFFFF.
void addi(spu_reg* rt, const spu_reg& ra, int32_t imm)
{
    for (int i = 0; i < 4; ++i)
        rt->w[i] = ra.w[i] + static_cast<uint32_t>(imm);
}

void shl_words(spu_reg* rt, const spu_reg& ra, uint32_t n)
{
    // C++ leaves a 32-bit shift by 32 or more undefined, so those counts give 0 explicitly.
    for (int i = 0; i < 4; ++i)
        rt->w[i] = n >= 32 ? 0 : ra.w[i] << n;
}

// rotqby: byte i of the result is byte (i + n) mod 16 of RA (byte 0 the most
// significant of word 0).
void rotqby(spu_reg* rt, const spu_reg& ra, const spu_reg& rb)
{
    // The bytes are copied out first because rt may be ra, as in table_branch.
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
    // The load fetches the whole quadword, so the wanted word must be rotated into word 0. With
    // table 0x080 and index 2 the address is 0x088, and rotating by its low four bits, 8, brings
    // word 2 to the front.
    spu_lq(ctx, r[10].w[0] + r[11].w[0], &r[12]);
    add(&r[13], r[10], r[11]);
    rotqby(&r[12], r[12], r[13]);
    ctx->pc = r[12].w[0];
    g_spu_trampoline_fn = spu_indirect_branch;
}

// The pc is set on both paths. A direct call nests on the host stack; otherwise the block returns
// first and the trampoline runs fn.
void block_end(spu_context* ctx, uint32_t target, spu_fn fn)
{
    ctx->pc = target;
    if (spu_may_direct(ctx, target)) {
        fn(ctx);
        return;
    }
    g_spu_trampoline_fn = fn;
}

// Inside a translated call the plain C++ return already leads back to the calling block. At depth
// 0 there is no such caller, so the address in r0 is reached by an indirect branch.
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

} // namespace

void SPU_FN(00000000)(spu_context* ctx)
{
    table_branch(ctx, 0x080, 3);
}

void SPU_FN(00000100)(spu_context* ctx)
{
    spu_set_link(&ctx->gpr[0], 0x104);
    // The image id is kept in a host local, out of the callee's reach, and put back once the call
    // has drained.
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

// Counts r7 down after the addition at 0x200, so that block runs at least once: r4 = 3, r6 = 0, r7
// = 4 ends with r6 = 12. Starting with r7 = 0 wraps to 0xFFFFFFFF and keeps looping.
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
    // 0x3FFFC is the last word of the 256 KB local store, while r9 becomes 0x40010, past its end.
    // The block therefore relies on how spu_lq brings an address into range.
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

// Leaves r3 as it came, unlike the three blocks before it, which share this stop code and are told
// apart by 100, 101 or 102 in r3.
void SPU_FN(00000370)(spu_context* ctx)
{
    stop_with(ctx, 0x3003);
}

void SPU_FN(00000580)(spu_context* ctx)
{
    // No call sets this link: r0 is loaded by hand, so at depth 0 the return acts as a jump to
    // 0x5C0.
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
        // The release store publishes the halted status, with the writes before it, ahead of
        // spu_halt.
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
    // Counts in r4 how many levels of the recursion were entered.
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

#define SPU_ROW(addr) {0x##addr, SPU_FN(addr), "spujob_FD736FB17BAF9B86_spu_func_" #addr}

// The end marker is the null function, not the address, since address 0 is a real block.
extern const spu_function_row spujob_FD736FB17BAF9B86_spu_function_table[] = {
    SPU_ROW(00000000), SPU_ROW(00000100), SPU_ROW(00000180), SPU_ROW(00000200), SPU_ROW(00000210),
    SPU_ROW(00000280), SPU_ROW(00000300), SPU_ROW(00000340), SPU_ROW(00000350), SPU_ROW(00000360),
    SPU_ROW(00000370), SPU_ROW(00000580), SPU_ROW(000005C0), SPU_ROW(00000600), SPU_ROW(00000680),
    SPU_ROW(00000780), {0, nullptr, nullptr},
};

void spujob_FD736FB17BAF9B86_spu_recomp_register()
{
    for (const spu_function_row* row = spujob_FD736FB17BAF9B86_spu_function_table; row->fn; ++row)
        spu_register_function(row->address, row->fn);
}
