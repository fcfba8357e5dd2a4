// Translation of a 128-instruction vertex program (a transform, lighting and
// texture-coordinate shape: DP4, MAD, DP3, RSQ, LIT, MAX, conditional stores)
// into HLSL, against the graphics layer's compile of the resulting text for
// vs_5_0 (the baseline): the translator should be negligible beside it.
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"
#include "tests/kit/vp_asm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t k_instructions = 128;

// Builds the same program on every call: four DP4 rows, a repeating mix of six kinds of
// instruction, and one closing MOV. With k_instructions at 128, the mix fills numbers 4 to 126.
std::vector<uint32_t> program_words()
{
    static const char* const k_rows[4] = {"x", "y", "z", "w"};
    vp_program p;
    for (uint32_t n = 0; n < 4; n++)   // position: four rows of the transform
        p.add(vp_ins().vec(VP_DP4, k_rows[n]).out(0).src(0, vp_in()).src(1, vp_const()).input(0).constant(n));
    while (p.ins.size() < k_instructions - 1) {
        // The instruction's own number picks its shape and operands. Because 24 is a multiple of
        // 6, n % 6 and t % 6 agree, so each case keeps to its own four values of t. For n = 31, t
        // is 7 and case 1 runs, with stemp 9 and constant 39. The highest temp index asked for is
        // 24, from t + 1 at t = 23 in the default case.
        const uint32_t n = uint32_t(p.ins.size());
        const uint32_t t = n % 24;
        switch (n % 6) {
        case 0:
            p.add(vp_ins().vec(VP_MAD, "xyzw").temp(t).src(0, vp_in()).src(1, vp_const()).src(2, vp_temp(t + 1))
                      .input(n % 16).constant(8 + n));
            break;
        case 1:
            p.add(vp_ins().vec(VP_DP3, "x").sca(VP_RSQ, "w").temp(t).stemp(t + 2).src(0, vp_temp(t))
                      .src(1, vp_const("zyxw")).src(2, vp_temp(t + 1, "xxxx")).constant(8 + n));
            break;
        case 2:
            p.add(vp_ins().vec(VP_MAX, "xyz").sca(VP_LIT, "xyzw").temp(t).stemp(t + 3).src(0, vp_temp(t).neg())
                      .src(1, vp_const()).src(2, vp_temp(t + 2)).constant(8 + n).sat());
            break;
        case 3:
            p.add(vp_ins().vec(VP_ADD, "xyzw").temp(t).update_cc(0).src(0, vp_temp(t)).src(2, vp_const().neg())
                      .constant(8 + n));
            break;
        case 4:
            // The condition tested here was updated by the case 3 instruction just before, except
            // at n = 4, which precedes the first update at n = 9. Since n is even in this case, 7
            // + n % 8 gives only outputs 7, 9, 11 and 13.
            p.add(vp_ins().vec(VP_MUL, "xyzw").out(7 + n % 8).src(0, vp_temp(t)).src(1, vp_in("xyxy")).input(n % 16)
                      .cond(VP_GE, "xyzw", 0));
            break;
        default:
            p.add(vp_ins().vec(VP_MOV, "xyzw").out(1).sca(VP_RCP, "x").stemp(t).src(0, vp_temp(t))
                      .src(2, vp_temp(t + 1, "wwww")));
            break;
        }
    }
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(2).src(0, vp_temp(3)));
    return p.words();
}

void BM_VpTranslate128(benchmark::State& state)
{
    const std::vector<uint32_t> words = program_words();
    std::vector<char> text(262144);
    for (auto _ : state) {
        // The program size is passed in bytes, hence the factor of 4. A full translation returns
        // the instruction count, so any value other than 128 is reported as an error.
        int32_t n = rsx_vp_decompile(words.data(), uint32_t(words.size() * 4), text.data(), uint32_t(text.size()));
        if (n != int32_t(k_instructions))
            state.SkipWithError("the program did not translate");
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.counters["hlsl_bytes"] = double(strlen(text.data()));
}
BENCHMARK(BM_VpTranslate128);

void BM_VpCompileTranslation128(benchmark::State& state)
{
    const std::vector<uint32_t> words = program_words();
    std::vector<char> text(262144);
    // Translated once, ahead of the loop, so that only the compile is timed.
    if (rsx_vp_decompile(words.data(), uint32_t(words.size() * 4), text.data(), uint32_t(text.size())) < 0) {
        state.SkipWithError("the program did not translate");
        return;
    }
    const size_t len = strlen(text.data());
    for (auto _ : state) {
        gpu_blob* code = nullptr;
        gpu_result r = gpu_compile(text.data(), len, "vp", nullptr, nullptr, "main", "vs_5_0", 0, 0, &code, nullptr);
        if (r != gpu_ok || !code) {
            state.SkipWithError("the translation did not compile");
            break;
        }
        // Released within the loop, or each iteration would leave a blob behind.
        code->release();
    }
}
BENCHMARK(BM_VpCompileTranslation128)->Unit(benchmark::kMillisecond);

} // namespace
