// Fuzz target of the vertex program translator: a five-byte header picks the
// options (compact inputs, the vertex texture units, the attribute mask of the
// compact form, the capacity of the text buffer); the rest is the program, its
// words in host order, at most the register state's 16 KiB. The text buffer
// is followed by poison.
// Oracles: the sanitizers; nothing is written at or past the capacity; a
// translation fails or counts at most one instruction per 16 bytes; its text
// is zero-terminated within the capacity, starts with the input structure, has
// balanced braces and parentheses and compiles (as the shader compile cache
// compiles it); the flatter form, when one is made, fits its buffer and
// compiles too; when the input analysis calls itself complete, the translated
// body reads no attribute outside the mask it gave.
#include "tests/fuzz/fuzz_rsx_vp_translate.h"

#include "runtime/gcm/rsx_state.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"
#include "runtime/rsx_shaders/rsx_vs_slim.h"
#include "tests/fuzz/fuzz_shader_compile.h"
#include "tests/kit/runtime_reset.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

void (*g_fuzz_rsx_vp_translate_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t HEADER_BYTES = 5;
constexpr uint32_t TEXT_BYTES = 262144;   // the vertex-shader cache's text buffer
constexpr uint32_t POISON_BYTES = 4096;
constexpr char POISON = 0x5A;

enum : uint8_t {
    COMPACT = 1,
    // bits 1-4: the vertex texture units
};

void fail(const char* what)
{
    if (g_fuzz_rsx_vp_translate_fail) {
        g_fuzz_rsx_vp_translate_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_rsx_vp_translate oracle failed: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

bool poison_holds(const std::vector<char>& buf, size_t from)
{
    for (size_t k = from; k < buf.size(); k++)
        if (buf[k] != POISON)
            return false;
    return true;
}

// Zero-terminated within capacity, the input structure first, braces and
// parentheses balanced.
bool check_text(const char* text, size_t capacity, const char* what)
{
    if (!std::memchr(text, 0, capacity)) {
        fail(what);
        return false;
    }
    long braces = 0, parens = 0;
    for (const char* p = text; *p && braces >= 0 && parens >= 0; p++) {
        braces += *p == '{' ? 1 : *p == '}' ? -1 : 0;
        parens += *p == '(' ? 1 : *p == ')' ? -1 : 0;
    }
    check(std::strncmp(text, "struct VSInput {\n", 17) == 0, "the text does not start with the input structure");
    check(braces == 0 && parens == 0, "unbalanced braces or parentheses");
    return true;
}

void check_compiles(const char* text, const char* what)
{
    const std::string why = fuzz_shader_compile_errors(text, "vs_5_0");
    if (why.empty())
        return;
    // The diagnostics name the fault; the message outlives this call.
    static std::string message;
    message = std::string(what) + ": " + why;
    fail(message.c_str());
}

// The attributes the body reads: every "v[N]" after the register set-up.
uint32_t attributes_read(const char* text)
{
    const char* body = std::strstr(text, "cc[1] = (float4)0;\n");
    uint32_t mask = 0;
    for (const char* p = body ? std::strstr(body, "v[") : nullptr; p; p = std::strstr(p + 2, "v[")) {
        if (p > text && (std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_'))
            continue;
        char* end = nullptr;
        const unsigned long n = std::strtoul(p + 2, &end, 10);
        if (end != p + 2 && *end == ']' && n < 16)
            mask |= 1u << n;
    }
    return mask;
}

} // namespace

int fuzz_rsx_vp_translate_one(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES)
        return 0;
    runtime_reset_for_tests();
    const uint8_t flags = data[0];
    const uint32_t compact = flags & COMPACT;
    const uint32_t vtex = flags >> 1 & 0xF;
    const uint32_t input_mask = uint32_t(data[1] | data[2] << 8);
    const uint32_t wanted = uint32_t(data[3] | data[4] << 8) * 8;
    const uint32_t capacity = wanted ? std::min(wanted, TEXT_BYTES) : TEXT_BYTES;
    const uint32_t len = uint32_t(std::min<size_t>(size - HEADER_BYTES, RSX_PROGRAM_BYTES));
    // An exact copy of whole words, so that a read past len is a read past the allocation.
    std::vector<uint32_t> words((len + 3) / 4);
    std::memcpy(words.data(), data + HEADER_BYTES, len);

    std::vector<char> buf(size_t(capacity) + POISON_BYTES, POISON);
    const int32_t n = rsx_vp_decompile_impl(words.data(), len, vtex, compact, input_mask, buf.data(), capacity);
    check(poison_holds(buf, capacity), "a write at or past the capacity");
    check(n >= -1, "a result below -1");
    if (n >= 0) {
        check(uint32_t(n) <= len / 16, "more instructions than the length holds");
        if (check_text(buf.data(), capacity, "the text is not zero-terminated within the capacity")) {
            check_compiles(buf.data(), "an accepted program does not compile");

            std::vector<char> slim(RSX_VS_SLIM_BYTES + POISON_BYTES, POISON);
            const rsx_vs_slim_result r = vs_slim(buf.data(), slim.data(), RSX_VS_SLIM_BYTES);
            check(poison_holds(slim, RSX_VS_SLIM_BYTES), "the flatter form wrote past its buffer");
            if (r.rewritten &&
                check_text(slim.data(), RSX_VS_SLIM_BYTES, "the flatter form is not zero-terminated in its buffer"))
                check_compiles(slim.data(), "the flatter form does not compile");

            int32_t inputs[2] = {0, 0};
            if (!compact && rsx_vp_analyze_inputs(words.data(), len, inputs) >= 0 && inputs[1])
                check((attributes_read(buf.data()) & ~uint32_t(inputs[0])) == 0,
                      "the body reads an attribute that the complete input analysis leaves out");
        }
    }
    runtime_reset_for_tests();
    return 0;
}
