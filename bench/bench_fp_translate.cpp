// Translation of a 64-instruction fragment program (texture fetches, MAD and
// DP3 lighting terms with inline constants, condition-code updates and
// conditional stores, an if/else) into HLSL, against the graphics layer's
// compile of the resulting text for ps_5_0 (the baseline): the translator
// should be negligible beside it.
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "tests/kit/fp_asm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Builds one synthetic RSX fragment program in memory and times two stages of its journey
// separately. program_bytes assembles the same byte stream on each call, and both benchmarks start
// from it. The first runs the translator inside the timed loop; the second translates once
// beforehand and times only gpu_compile on the finished text. Both take a return value equal to
// this constant as success, so program_bytes has to produce exactly this many instructions.
constexpr uint32_t k_instructions = 64;

std::vector<uint8_t> program_bytes()
{
    fp_program p;
    p.add(fp_ins(RSX_FP_TEX).dst(1).tex(0).src(0, fp_input()).input(4));
    p.add(fp_ins(RSX_FP_TXP).dst(2, true).tex(1).bx2().src(0, fp_input()).input(5));
    // An if/else over the next two instructions.
    p.add(fp_ins().flow(RSX_FP_FLOW_IF).cond(RSX_FP_EXEC_GT, "xxxx").if_offsets(4 * 16, 5 * 16));
    // The IF's targets are byte offsets at 16 bytes an instruction: this MUL is instruction 3, the
    // ADD is 4 (offset 64) and the join is 5 (offset 80). They hold because none of the first five
    // instructions carries an inline constant.
    p.add(fp_ins(RSX_FP_MUL).dst(3).src(0, fp_temp(1)).src(1, fp_input()).input(1));
    p.add(fp_ins(RSX_FP_ADD).dst(3).src(0, fp_temp(1)).src(1, fp_temp(2, "xyzw", true)));
    // Fills indices 5 to 62 and leaves the last place for the closing MAD.
    while (p.ins.size() < k_instructions - 1) {
        const uint32_t n = uint32_t(p.ins.size());
        // Destinations run from 1 to 12. As 5 and 12 share no factor, no pair of case and register
        // comes twice: n = 5 is case 0 on register 6, n = 17 is case 2 on it.
        const uint32_t t = 1 + n % 12;
        const float f = float(n) * 0.125f;
        switch (n % 5) {
        case 0:
            p.add(fp_ins(RSX_FP_MAD).dst(t).src(0, fp_temp(t)).src(1, fp_const()).src(2, fp_temp(t + 1, "wzyx"))
                      .constant(f, 1 - f, 0.5f, 2));
            break;
        case 1:
            p.add(fp_ins(RSX_FP_DP3).dst(t).mask("x").src(0, fp_temp(t)).src(1, fp_input("zyxw")).input(6).sat());
            break;
        case 2:
            // Keeps only the condition codes of register minus constant, which the conditional MOV
            // at the next index tests: n = 7 sets them, n = 8 reads them.
            p.add(fp_ins(RSX_FP_ADD).no_dest().update_cc(0).src(0, fp_temp(t)).src(1, fp_const().neg())
                      .constant(f, f, f, f));
            break;
        case 3:
            p.add(fp_ins(RSX_FP_MOV).dst(t, true).src(0, fp_temp(t + 2).neg()).abs(0).clamp(0, 3)
                      .cond(RSX_FP_EXEC_LT | RSX_FP_EXEC_EQ, "xyzw", 0));
            break;
        default:
            p.add(fp_ins(RSX_FP_TEX).dst(t).tex(n % 4).src(0, fp_temp(t)).scale(5));
            break;
        }
    }
    // Register 0 is written here alone, since the loop's destinations start at 1.
    p.add(fp_ins(RSX_FP_MAD).dst(0).src(0, fp_temp(3)).src(1, fp_temp(4)).src(2, fp_temp(5)));
    return p.bytes();
}

void BM_FpTranslate64(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = program_bytes();
    std::vector<char> text(RSX_FP_TEXT_BYTES);
    for (auto _ : state) {
        const uint32_t n =
            rsx_fp_decompile(bytes.data(), uint32_t(bytes.size()), 0x40, text.data(), uint32_t(text.size()));
        if (n != k_instructions)
            state.SkipWithError("the program did not translate");
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.counters["hlsl_bytes"] = double(strlen(text.data()));
}
BENCHMARK(BM_FpTranslate64);

void BM_FpCompileTranslation64(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = program_bytes();
    std::vector<char> text(RSX_FP_TEXT_BYTES);
    const uint32_t n = rsx_fp_decompile(bytes.data(), uint32_t(bytes.size()), 0x40, text.data(), uint32_t(text.size()));
    if (n != k_instructions) {
        state.SkipWithError("the program did not translate");
        return;
    }
    const size_t len = strlen(text.data());
    for (auto _ : state) {
        gpu_blob* code = nullptr;
        gpu_result r = gpu_compile(text.data(), len, "fp", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code, nullptr);
        if (r != gpu_ok || !code) {
            state.SkipWithError("the translation did not compile");
            break;
        }
        // Each pass gets a blob of its own, so it is released before the next one.
        code->release();
    }
}
BENCHMARK(BM_FpCompileTranslation64)->Unit(benchmark::kMillisecond);

} // namespace
