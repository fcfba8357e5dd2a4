// Fuzz target of the fragment program translator: an eight-byte header picks
// the options (literal or buffered constants, control word, cube and volume
// units, depth-compare descriptors, gamma and expand tables, the capacity of
// the text buffer and the unit sizes of the coordinate rewrite); the rest is
// the program, at most 4096 bytes. The text buffer is followed by poison.
// Oracles: the sanitizers; nothing is written at or past the capacity; a
// translation fails or counts at most one instruction per 16 bytes, and its
// text is zero-terminated within the capacity, starts with the input
// structure and has balanced braces and parentheses, and it compiles (as the
// shader compile cache compiles it); the coordinate rewrite keeps those
// properties or reports -1, and never writes past the capacity; with the cube
// units skipped, as the pipeline builder calls it, its text compiles too.
#include "tests/fuzz/fuzz_rsx_fp_translate.h"

#include "runtime/rsx_shaders/rsx_fp_assemble.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "tests/fuzz/fuzz_shader_compile.h"
#include "tests/kit/runtime_reset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

void (*g_fuzz_rsx_fp_translate_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t HEADER_BYTES = 8;
constexpr uint32_t POISON_BYTES = 4096;
constexpr char POISON = 0x5A;

enum : uint8_t {
    BUFFERED = 1,
    SHADOW = 2,
    GAMMA = 4,
    EXPAND = 8,
    CONTROL_AUTO = 16,
};

void fail(const char* what)
{
    if (g_fuzz_rsx_fp_translate_fail) {
        g_fuzz_rsx_fp_translate_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_rsx_fp_translate oracle failed: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

void check_poison(const std::vector<char>& buf, uint32_t capacity)
{
    for (size_t k = capacity; k < buf.size(); k++)
        if (buf[k] != POISON) {
            fail("a write at or past the capacity");
            return;
        }
}

// Zero-terminated within capacity, the input structure first, braces and
// parentheses balanced (the translator's and the rewrite's texts never open
// one without closing it).
void check_text(const char* text, uint32_t capacity)
{
    const void* zero = std::memchr(text, 0, capacity);
    check(zero != nullptr, "the text is not zero-terminated within the capacity");
    if (!zero)
        return;
    check(std::strncmp(text, "struct PSInput {\n", 17) == 0, "the text does not start with the input structure");
    long braces = 0, parens = 0;
    for (const char* p = text; *p; p++) {
        braces += *p == '{' ? 1 : *p == '}' ? -1 : 0;
        parens += *p == '(' ? 1 : *p == ')' ? -1 : 0;
        if (braces < 0 || parens < 0)
            break;
    }
    check(braces == 0 && parens == 0, "unbalanced braces or parentheses");
}

void check_compiles(const char* text, const char* what)
{
    const std::string why = fuzz_shader_compile_errors(text, "ps_5_0");
    if (why.empty())
        return;
    // The diagnostics name the fault; the message outlives this call.
    static std::string message;
    message = std::string(what) + ": " + why;
    fail(message.c_str());
}

} // namespace

int fuzz_rsx_fp_translate_one(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES)
        return 0;
    runtime_reset_for_tests();
    const uint8_t flags = data[0];
    const uint32_t control = flags & CONTROL_AUTO ? 0xFFFFFFFFu : data[1] & 0x4Eu;
    const uint32_t cube = data[2], volume = data[3];
    const uint32_t wanted = uint32_t(data[4] | data[5] << 8) * 8;
    const uint32_t capacity = wanted ? std::min(wanted, RSX_FP_TEXT_BYTES) : RSX_FP_TEXT_BYTES;
    rsx_fp_shadow_desc shadow[16];
    uint8_t gamma[16], expand[16];
    for (uint32_t u = 0; u < 16; u++) {
        const bool on = data[6] >> (u & 7) & 1;
        shadow[u] = {uint8_t(on ? 1 + (u % 5 == 4) : 0), uint8_t(u & 7), uint8_t(u & 1), uint8_t(u >> 1 & 1)};
        gamma[u] = on ? uint8_t(u | 1) : 0;
        expand[u] = (data[6] >> ((u + 3) & 7) & 1) ? uint8_t(0x1F - u) : 0;
    }
    const uint8_t* prog = data + HEADER_BYTES;
    const uint32_t len = uint32_t(std::min<size_t>(size - HEADER_BYTES, RSX_FP_PROGRAM_BYTES));
    // An exact copy, so that a read past len is a read past the allocation.
    const std::vector<uint8_t> program(prog, prog + len);

    std::vector<char> buf(size_t(capacity) + POISON_BYTES, POISON);
    uint32_t nconst = 0xDEADBEEF;
    const uint32_t n = rsx_fp_decompile_internal(program.data(), len, control, cube, volume, flags & BUFFERED,
                                                 flags & SHADOW ? shadow : nullptr, flags & GAMMA ? gamma : nullptr,
                                                 flags & EXPAND ? expand : nullptr, buf.data(), capacity, &nconst);
    check_poison(buf, capacity);
    if (n != RSX_FP_TRANSLATE_FAILED) {
        check(n <= len / 16, "more instructions than the length holds");
        check(flags & BUFFERED ? nconst <= RSX_FP_MAX_CONSTANTS : nconst == 0, "the constant count is wrong");
        check_text(buf.data(), capacity);
        check_compiles(buf.data(), "an accepted program does not compile");

        rsx_fp_unit_dims dims[16];
        for (uint32_t u = 0; u < 16; u++)
            dims[u] = {uint32_t(data[7] >> (u & 3) & 3) * 100u, 64u + u, u & 3};
        // The rewrite as the pipeline builder makes it, which leaves the cube
        // units alone, must still compile.
        std::vector<char> built(buf.begin(), buf.begin() + capacity);
        if (rsx_fp_apply_unnorm_scale(built.data(), int32_t(capacity), 0xFFFF, dims, cube, volume) > 0)
            check_compiles(built.data(), "the coordinate rewrite's text does not compile");
        const int32_t r = rsx_fp_apply_unnorm_scale(buf.data(), int32_t(capacity), 0xFFFF, dims, data[7] & 0x11,
                                                     volume);
        check(r >= -1, "the coordinate rewrite returned below -1");
        check_poison(buf, capacity);
        check_text(buf.data(), capacity);
        check(std::strstr(buf.data(), "rsx_TEX") == nullptr, "the coordinate rewrite left a renamed call");
    }
    runtime_reset_for_tests();
    return 0;
}
