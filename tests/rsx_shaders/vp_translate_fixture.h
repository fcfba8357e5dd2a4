#pragma once
// Translating hand-assembled vertex programs in tests: the text, its body (the
// instructions' blocks between the register set-up and the output stores) and
// its compile through the graphics layer's HLSL compiler.

#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/shader_compile.h"
#include "tests/kit/vp_asm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The translator's own 256 KiB text buffer, as the vertex shader cache uses it.
inline constexpr uint32_t VP_TEST_TEXT_BYTES = 262144;

// The compiler's diagnostics for a vertex shader text, empty when it compiles.
inline std::string vp_compile_errors(const std::string& text)
{
    return shader_compile_errors(text, "vs_5_0", "vp");
}

struct VpTranslateTest : RuntimeTest {
    std::vector<char> buf = std::vector<char>(VP_TEST_TEXT_BYTES);

    // The translation with the instruction count it returned.
    int32_t translate(const std::vector<uint32_t>& words, std::string* out, uint32_t vtex_mask = 0,
                      uint32_t compact = 0, uint32_t input_mask = 0xFFFF)
    {
        int32_t n = rsx_vp_decompile_impl(words.data(), uint32_t(words.size() * 4), vtex_mask, compact, input_mask,
                                          buf.data(), uint32_t(buf.size()));
        *out = n >= 0 ? std::string(buf.data()) : std::string();
        return n;
    }
    std::string translate(const vp_program& p, uint32_t vtex_mask = 0, uint32_t compact = 0,
                          uint32_t input_mask = 0xFFFF)
    {
        std::string out;
        EXPECT_EQ(translate(p.words(), &out, vtex_mask, compact, input_mask), int32_t(p.ins.size()));
        return out;
    }

    static std::string body_of(const std::string& text)
    {
        static const char start[] = "cc[1] = (float4)0;\n";
        const size_t a = text.find(start);
        const size_t b = text.find("    VSOutput Out;\n");
        if (a == std::string::npos || b == std::string::npos || b < a)
            return "<no body>";
        return text.substr(a + sizeof start - 1, b - a - (sizeof start - 1));
    }
};
