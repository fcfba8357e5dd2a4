#pragma once
// Translating hand-assembled fragment programs in tests: the whole text, its
// body (the instructions' blocks between the register declarations and the
// output epilogue) and its compile through the graphics layer's HLSL compiler.

#include "runtime/rsx_shaders/rsx_fp_assemble.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/shader_compile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string fp_compile_errors(const std::string& text)
{
    return shader_compile_errors(text, "ps_5_0", "fp");
}

// The options of rsx_fp_decompile_internal.
struct fp_options {
    uint32_t control = 0x40;   // colours from file r, no depth export
    uint32_t cube = 0;
    uint32_t volume = 0;
    bool buffered = false;
    const rsx_fp_shadow_desc* shadow = nullptr;
    const uint8_t* gamma = nullptr;
    const uint8_t* expand = nullptr;
};

struct FpTranslateTest : RuntimeTest {
    std::vector<char> buf = std::vector<char>(RSX_FP_TEXT_BYTES);
    uint32_t constants = 0xDEADBEEF;   // the constant count of the last translation

    // The result of a translation into the first `capacity` bytes of buf.
    uint32_t translate_raw(const std::vector<uint8_t>& bytes, const fp_options& o, uint32_t capacity = RSX_FP_TEXT_BYTES)
    {
        constants = 0xDEADBEEF;
        return rsx_fp_decompile_internal(bytes.data(), uint32_t(bytes.size()), o.control, o.cube, o.volume,
                                         o.buffered, o.shadow, o.gamma, o.expand, buf.data(), capacity, &constants);
    }

    // The text of a program that must translate all its instructions and compile.
    std::string translate(const fp_program& p, const fp_options& o = {})
    {
        const uint32_t n = translate_raw(p.bytes(), o);
        EXPECT_EQ(n, uint32_t(p.ins.size()));
        if (n == RSX_FP_TRANSLATE_FAILED)
            return "<failed>";
        const std::string text(buf.data());
        EXPECT_EQ(fp_compile_errors(text), "") << text;
        return text;
    }
    std::string body(const fp_program& p, const fp_options& o = {}) { return body_of(translate(p, o)); }

    static std::string body_of(const std::string& text)
    {
        size_t a = text.find(RSX_FP_BODY_PROLOGUE);
        size_t b = text.find("    float4 _o = ");
        if (b == std::string::npos)
            b = text.find("    PSOutput _out;\n");
        if (a == std::string::npos || b == std::string::npos || b < a)
            return "<no body>";
        a += sizeof RSX_FP_BODY_PROLOGUE - 1;
        return text.substr(a, b - a);
    }
    // The text before the body (header and the entry line).
    static std::string header_of(const std::string& text)
    {
        const size_t a = text.find(RSX_FP_BODY_PROLOGUE);
        return a == std::string::npos ? "<no header>" : text.substr(0, a);
    }
};

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
