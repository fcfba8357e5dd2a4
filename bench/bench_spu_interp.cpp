// The SPU interpreter and arithmetic against baselines doing the same work:
// an interpreted integer loop against the same loop written as a translated
// unit would write it, one interpreted nop against a table lookup and an
// indirect call, the single-precision helpers against host float operations
// (and with every lane on the fix helpers), spu_dfma against std::fma, and an
// interpreted job run against two local-store copies plus the same program run
// directly.
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_recomp.h"
#include "tests/kit/spu_asm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace as = spu_asm;

constexpr uint32_t kLoop = 0x1000;
constexpr uint32_t kRounds = 1000;
constexpr uint32_t kLoopWords = 7;   // six loop instructions and the branch counted per round

void spu_test_put(spu_context* ctx, uint32_t at, uint32_t w)
{
    const uint32_t be = __builtin_bswap32(w);
    std::memcpy(ctx->ls + at, &be, 4);
}

std::unique_ptr<spu_context> fresh()
{
    auto ctx = std::make_unique<spu_context>();
    ctx->ls_ptr = ctx->ls;
    ctx->image_id = -1;
    return ctx;
}

// r3 counts down; r4 walks a 4 KiB buffer; r5 += r6 each round; a shufb and
// the quadword load and store of the buffer.
void write_loop(spu_context* ctx)
{
    as::program p;
    p.org(kLoop) << as::lqx(7, 4, 8) << as::a(5, 5, 6) << as::shufb(7, 7, 5, 9) << as::stqx(7, 4, 8)
                 << as::ai(8, 8, 16) << as::ai(3, 3, -1) << as::brnz(3, kLoop + 24, kLoop) << as::stop(1);
    p.write(ctx->ls);
}
void loop_registers(spu_context* ctx)
{
    ctx->gpr[3] = spu_reg{{kRounds, 0, 0, 0}};
    ctx->gpr[4] = spu_reg{{0x8000, 0, 0, 0}};
    ctx->gpr[6] = spu_reg{{1, 2, 3, 4}};
    ctx->gpr[8] = spu_reg{{0, 0, 0, 0}};
    ctx->gpr[9] = spu_reg{{0x10111213, 0x03020100, 0x14151617, 0x07060504}};
}

void BM_InterpretedIntegerLoop(benchmark::State& state)
{
    auto ctx = fresh();
    write_loop(ctx.get());
    for (auto _ : state) {
        loop_registers(ctx.get());
        benchmark::DoNotOptimize(spu_interp_run(ctx.get(), kLoop));
    }
    state.counters["insns/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRounds * kLoopWords,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretedIntegerLoop);

// The loop as a translated unit writes it: a host loop of one block with the
// contract's quadword moves and a byte-wise shufb.
__attribute__((noinline)) void translated_loop(spu_context* ctx)
{
    spu_reg* g = ctx->gpr;
    do {
        spu_lq(ctx, g[4].w[0] + g[8].w[0], &g[7]);
        for (int i = 0; i < 4; ++i)
            g[5].w[i] += g[6].w[i];
        uint8_t a[16], b[16], c[16], o[16];
        std::memcpy(a, &g[7], 16);
        std::memcpy(b, &g[5], 16);
        std::memcpy(c, &g[9], 16);
        for (int i = 0; i < 16; ++i) {
            const uint8_t k = c[i ^ 3];
            o[i ^ 3] = k >= 0xE0 ? 0x80 : k >= 0xC0 ? 0xFF : k >= 0x80 ? 0 : (k & 0x10) ? b[(k & 0xF) ^ 3] : a[(k & 0xF) ^ 3];
        }
        std::memcpy(&g[7], o, 16);
        spu_stq(ctx, g[4].w[0] + g[8].w[0], &g[7]);
        for (int i = 0; i < 4; ++i)
            g[8].w[i] += 16;
        for (int i = 0; i < 4; ++i)
            g[3].w[i] -= 1;
    } while (g[3].w[0] != 0);
    spu_set_stop(ctx, 1);
}

void BM_TranslatedIntegerLoop(benchmark::State& state)
{
    auto ctx = fresh();
    for (auto _ : state) {
        loop_registers(ctx.get());
        translated_loop(ctx.get());
        benchmark::DoNotOptimize(ctx->gpr[5]);
    }
    state.counters["insns/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRounds * kLoopWords,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranslatedIntegerLoop);

void BM_StepOfANop(benchmark::State& state)
{
    auto ctx = fresh();
    for (uint32_t at = 0; at < 0x1000; at += 4)
        spu_test_put(ctx.get(), at, as::nop());
    ctx->pc = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(spu_step(ctx.get()));
        ctx->pc &= 0xFFC;
    }
}
BENCHMARK(BM_StepOfANop);

// The floor of a decoder: a word fetched, one table lookup, one indirect call.
__attribute__((noinline)) void op_next(spu_context* ctx)
{
    ctx->pc = (ctx->pc + 4) & SPU_LS_WORD_MASK;
}
void (*volatile g_ops[2048])(spu_context*);

void BM_TableLookupAndIndirectCall(benchmark::State& state)
{
    auto ctx = fresh();
    for (auto& op : g_ops)
        op = op_next;
    for (uint32_t at = 0; at < 0x1000; at += 4)
        spu_test_put(ctx.get(), at, as::nop());
    ctx->pc = 0;
    for (auto _ : state) {
        uint32_t w;
        std::memcpy(&w, ctx->ls_ptr + ctx->pc, 4);
        g_ops[__builtin_bswap32(w) >> 21](ctx.get());
        ctx->pc &= 0xFFC;
        benchmark::DoNotOptimize(ctx->pc);
    }
}
BENCHMARK(BM_TableLookupAndIndirectCall);

// --- Single precision: ordinary operands (every lane on the fast path) and
// operands with exponent 255 (every lane on the fix helpers) ---

spu_reg quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return spu_reg{{a, b, c, d}};
}

template <int op>
void BM_SpuSingle(benchmark::State& state)
{
    const bool fix = state.range(0) != 0;
    spu_reg a = fix ? quad(0x7F812345, 0x7FC00001, 0xFF800011, 0x7FFFFFFF) : quad(0x3F812345, 0x40C00001, 0xBF800011, 0x42000000);
    spu_reg b = quad(0x3F000001, 0x3E800003, 0x40400005, 0x3F7FFFFF);
    spu_reg c = quad(0x3C000001, 0xBD800003, 0x3E400005, 0x3FFFFFFF);
    spu_reg r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        if constexpr (op == 0)
            spu_fa(&r, &a, &b);
        else if constexpr (op == 1)
            spu_fm(&r, &a, &b);
        else
            spu_fma(&r, &a, &b, &c);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SpuSingle<0>)->Name("BM_SpuFa")->Arg(0)->Arg(1);
BENCHMARK(BM_SpuSingle<1>)->Name("BM_SpuFm")->Arg(0)->Arg(1);
BENCHMARK(BM_SpuSingle<2>)->Name("BM_SpuFma")->Arg(0)->Arg(1);

template <int op>
void BM_HostSingle(benchmark::State& state)
{
    float a[4] = {1.01f, 6.0f, -1.0f, 32.0f}, b[4] = {0.5f, 0.25f, 3.0f, 0.99f}, c[4] = {0.0078f, -0.0625f, 0.19f, 1.99f};
    float r[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        for (int i = 0; i < 4; ++i) {
            if constexpr (op == 0)
                r[i] = a[i] + b[i];
            else if constexpr (op == 1)
                r[i] = a[i] * b[i];
            else
                r[i] = a[i] * b[i] + c[i];
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HostSingle<0>)->Name("BM_HostFloatAdd");
BENCHMARK(BM_HostSingle<1>)->Name("BM_HostFloatMul");
BENCHMARK(BM_HostSingle<2>)->Name("BM_HostFloatMulAdd");

// The two doublewords of each operand, high word first as in a register.
constexpr uint64_t kDfmaA[2] = {0x3FF0000000000001ull, 0x4000000000000003ull};
constexpr uint64_t kDfmaB[2] = {0x3FE0000000000005ull, 0x3FD0000000000007ull};
constexpr uint64_t kDfmaC[2] = {0x3FB0000000000009ull, 0xBFC000000000000Bull};

spu_reg dquad(const uint64_t (&v)[2])
{
    return quad(static_cast<uint32_t>(v[0] >> 32), static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1] >> 32),
                static_cast<uint32_t>(v[1]));
}

void BM_SpuDfma(benchmark::State& state)
{
    spu_reg a = dquad(kDfmaA), b = dquad(kDfmaB), c = dquad(kDfmaC);
    spu_reg r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        spu_dfma(&r, &a, &b, &c);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SpuDfma);

// The same operands' values (the baseline once used other ones, whose fused
// products the library may take longer or shorter over).
void BM_StdFma(benchmark::State& state)
{
    double a[2], b[2], c[2], r[2];
    std::memcpy(a, kDfmaA, 16);
    std::memcpy(b, kDfmaB, 16);
    std::memcpy(c, kDfmaC, 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        for (int i = 0; i < 2; ++i)
            r[i] = std::fma(a[i], b[i], c[i]);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StdFma);

// --- An interpreted job run against its own parts: the copies in and out and
// the same program on a prepared context ---

void write_job(uint8_t* ls)
{
    as::program p;
    p.org(0x100) << as::il(3, 20) << as::ai(4, 4, 1) << as::ai(3, 3, -1) << as::brnz(3, 0x108, 0x104) << as::stop(0x55);
    p.write(ls);
}

void BM_InterpretedJobRun(benchmark::State& state)
{
    std::vector<uint8_t> ls(SPU_LS_SIZE, 0);
    write_job(ls.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(spu_run_interp_job(ls.data(), 0x100, 0, 0, 0, 0));
}
BENCHMARK(BM_InterpretedJobRun);

void BM_TwoCopiesAndTheProgram(benchmark::State& state)
{
    std::vector<uint8_t> ls(SPU_LS_SIZE, 0);
    write_job(ls.data());
    auto ctx = fresh();
    for (auto _ : state) {
        std::memcpy(ctx->ls, ls.data(), SPU_LS_SIZE);
        benchmark::DoNotOptimize(spu_interp_run(ctx.get(), 0x100));
        std::memcpy(ls.data(), ctx->ls, SPU_LS_SIZE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TwoCopiesAndTheProgram);

} // namespace
