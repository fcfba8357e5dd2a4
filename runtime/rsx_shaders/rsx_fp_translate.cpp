// The fragment program translator, statement by statement and without
// optimisation: the body goes straight into the caller's buffer behind the
// register declarations, and the assembly puts the header in front of it.
#include "runtime/rsx_shaders/rsx_fp_translate.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_fp_assemble.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each message is printed at most this often per process.
constexpr uint32_t k_warning_limit = 32;
// Kept apart from k_warning_limit because the debug report can be emitted once per matching
// translation, so a replay that rebuilds the same program would otherwise repeat the same line up
// to 32 times.
constexpr uint32_t k_debug_limit = 8;
// Bounds the nesting of IF, LOOP and REP together: the 33rd construct opened while 32 are still
// open is replaced by a comment in the output.
constexpr uint32_t k_flow_depth = 32;
// Operand texts are at most 199 characters, expressions at most 639.
constexpr size_t k_operand_bytes = 200;
// Counts the terminating zero, as k_operand_bytes does. Text that does not fit makes the
// translation fail instead of being cut, since a cut expression would be broken shader source.
constexpr size_t k_expression_bytes = 640;

// The per-process message limits.
struct fp_translate_state {
    host_log_first msg_layout{k_warning_limit};   // unsupported depth comparison layout
    host_log_first msg_fetch{k_warning_limit};    // unsupported depth comparison fetch
    host_log_first msg_gamma{k_warning_limit};    // unsupported gamma fetch
    host_log_first msg_expand{k_warning_limit};   // sign-expand fetch read unexpanded
    host_log_first msg_debug{k_debug_limit};      // RSX_FP_DEBUG report
};
// One instance shared by every translation in the process, so the message limits are counted
// across programs and not per program.
fp_translate_state s_fpt;

struct fp_translate_switches {
    host_switch debug{"RSX_FP_DEBUG", host_switch_kind::text, host_floor::shaders, "",
                      "hash[:n[:reg]]: the fragment program of this structural hash outputs register reg as it "
                      "was before its n-th value-producing instruction"};
};
HOST_SWITCHES(fp_translate_switches) s_sw;

void fp_translate_forget()
{
    // A limiter added to fp_translate_state has to be added to this list as well, or its count is
    // not reset with the others.
    for (host_log_first* m :
         {&s_fpt.msg_layout, &s_fpt.msg_fetch, &s_fpt.msg_gamma, &s_fpt.msg_expand, &s_fpt.msg_debug})
        m->reset();
}

// snprintf that reports whether the whole text fitted.
__attribute__((format(printf, 3, 0))) bool fp_vformat(char* out, size_t size, const char* fmt, va_list ap)
{
    const int n = vsnprintf(out, size, fmt, ap);
    // vsnprintf returns the length the whole text would have had, without the terminator. With a
    // 200-byte buffer 199 characters fit, while a result of 200 means the last one was lost; a
    // negative result is a formatting error.
    return n >= 0 && size_t(n) < size;
}
__attribute__((format(printf, 3, 4))) bool fp_format(char* out, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const bool ok = fp_vformat(out, size, fmt, ap);
    va_end(ap);
    return ok;
}

// Indexed by component number, so the order serves both the 2-bit swizzle selectors and the write
// mask, where bit 0 is x and bit 3 is w.
const char k_letters[4] = {'x', 'y', 'z', 'w'};

// Interpolated inputs selected by W0 bits 13-16 for operands of type 1.
const char* const k_inputs[16] = {
    "_rsx_wpos(input.position)", "saturate(input.col0)", "saturate(input.col1)", "input.fog",
    "input.tc0", "input.tc1", "input.tc2", "input.tc3", "input.tc4", "input.tc5", "input.tc6", "input.tc7",
    "input.tc8", "input.tc9", "(input._rsx_front ? float4(1,1,1,1) : float4(-1,-1,-1,-1))", "float4(0,0,0,0)",
};
// Clamp selectors 1-4 (5-7 clamp nothing).
const char* const k_clamp_ranges[8] = {
    nullptr, "-65504.0, 65504.0", "-2.0, 2.0", "-1.0, 1.0", "0.0, 1.0", nullptr, nullptr, nullptr,
};
// Selectors 1 to 3 multiply by 2, 4 and 8, and 5 to 7 divide by the same factors; 0 and 4 leave
// the value alone. The text is appended directly behind the cast expression in fp_write.
const char* const k_scales[8] = {"", " * 2.0", " * 4.0", " * 8.0", "", " / 2.0", " / 4.0", " / 8.0"};
// Comparisons against 0 for the execute bits (less 1, equal 2, greater 4) other than never and always.
const char* const k_cond_ops[8] = {"", "<", "==", "<=", ">", "!=", ">=", ""};

// Decides which branch of fp_instruction handles an opcode. Only value and fetch can leave text in
// the expression buffer, and that text is what triggers a register write.
enum class fp_kind : uint8_t {
    none,        // no value and no write
    value,       // fmt with the operand texts of `arg`
    unhandled,   // a comment naming the instruction
    kil,
    fetch,       // a texture fetch built by fp_fetch
};
// For kind value, fmt takes up to three operand texts, and arg says which source fills each %s in
// turn, so a source can be reordered or used twice.
struct fp_op {
    fp_kind kind;
    bool pack;   // uses the pack helpers
    const char* fmt;
    uint8_t arg[3];
};
constexpr fp_op k_unh = {fp_kind::unhandled, false, nullptr, {0, 0, 0}};
constexpr fp_op k_nov = {fp_kind::none, false, nullptr, {0, 0, 0}};
constexpr fp_op k_fetch = {fp_kind::fetch, false, nullptr, {0, 0, 0}};
// The defaults pass sources 0, 1 and 2 in order. Three texts are always handed to the formatter,
// and a format with fewer %s ignores the rest.
constexpr fp_op fp_val(const char* fmt, uint8_t a = 0, uint8_t b = 1, uint8_t c = 2)
{
    return {fp_kind::value, false, fmt, {a, b, c}};
}
constexpr fp_op fp_pk(const char* fmt)
{
    return {fp_kind::value, true, fmt, {0, 1, 2}};
}

// Indexed directly by the opcode, so an entry may not be inserted or removed without shifting the
// meaning of those behind it. Sources are reordered where the HLSL function wants another order:
// LRP becomes lerp(src2, src1, src0), so with src0 = 0.25, src1 = 8 and src2 = 4 the result is 4 +
// 0.25 * (8 - 4) = 5.
const fp_op k_ops[64] = {
    k_nov,                                               // 0x00 NOP
    fp_val("%s"),                                        // 0x01 MOV
    fp_val("(%s) * (%s)"),                               // 0x02 MUL
    fp_val("(%s) + (%s)"),                               // 0x03 ADD
    fp_val("(%s) * (%s) + (%s)"),                        // 0x04 MAD
    fp_val("dot((%s).xyz, (%s).xyz)"),                   // 0x05 DP3
    fp_val("dot((%s), (%s))"),                           // 0x06 DP4
    k_unh,                                               // 0x07 DST
    fp_val("min((%s), (%s))"),                           // 0x08 MIN
    fp_val("max((%s), (%s))"),                           // 0x09 MAX
    fp_val("(float4)((%s) <  (%s))"),                    // 0x0A SLT
    fp_val("(float4)((%s) >= (%s))"),                    // 0x0B SGE
    fp_val("(float4)((%s) <= (%s))"),                    // 0x0C SLE
    fp_val("(float4)((%s) >  (%s))"),                    // 0x0D SGT
    fp_val("(float4)((%s) != (%s))"),                    // 0x0E SNE
    fp_val("(float4)((%s) == (%s))"),                    // 0x0F SEQ
    fp_val("frac(%s)"),                                  // 0x10 FRC
    fp_val("floor(%s)"),                                 // 0x11 FLR
    {fp_kind::kil, false, nullptr, {0, 0, 0}},           // 0x12 KIL
    fp_pk("asfloat(_rsx_pk4b(%s))"),                     // 0x13 PK4B
    fp_pk("_rsx_up4b((%s).x)"),                          // 0x14 UP4B
    fp_val("ddx(%s)"),                                   // 0x15 DDX
    fp_val("ddy(%s)"),                                   // 0x16 DDY
    k_fetch,                                             // 0x17 TEX
    k_fetch,                                             // 0x18 TXP
    k_unh,                                               // 0x19 TXD
    fp_val("(1.0 / (%s).x)"),                            // 0x1A RCP
    fp_val("rsqrt(abs((%s).x))"),                        // 0x1B RSQ
    fp_val("exp2((%s).x)"),                              // 0x1C EX2
    fp_val("log2((%s).x)"),                              // 0x1D LG2
    k_unh,                                               // 0x1E LIT
    fp_val("lerp((%s), (%s), (%s))", 2, 1, 0),           // 0x1F LRP
    k_unh,                                               // 0x20 STR
    k_unh,                                               // 0x21 SFL
    fp_val("cos((%s).x)"),                               // 0x22 COS
    fp_val("sin((%s).x)"),                               // 0x23 SIN
    fp_pk("asfloat(_rsx_pk2h(%s))"),                     // 0x24 PK2H
    fp_pk("_rsx_up2h((%s).x)"),                          // 0x25 UP2H
    fp_val("pow((%s).x, (%s).x)"),                       // 0x26 POW
    fp_pk("asfloat(_rsx_pk4ub(%s))"),                    // 0x27 PK4UB
    fp_pk("_rsx_up4ub((%s).x)"),                         // 0x28 UP4UB
    fp_pk("asfloat(_rsx_pk2us(%s))"),                    // 0x29 PK2US
    fp_pk("_rsx_up2us((%s).x)"),                         // 0x2A UP2US
    k_unh,                                               // 0x2B
    fp_pk("asfloat(_rsx_pk4ub(_rsx_lin2srgb(%s)))"),     // 0x2C PKG
    fp_pk("_rsx_srgb2lin(_rsx_up4ub((%s).x))"),          // 0x2D UPG
    k_unh,                                               // 0x2E DP2A
    k_fetch,                                             // 0x2F TXL
    k_unh,                                               // 0x30
    k_fetch,                                             // 0x31 TXB
    k_unh, k_unh, k_unh, k_unh,                          // 0x32-0x35
    k_unh,                                               // 0x36 RFL
    k_unh,                                               // 0x37
    fp_val("dot((%s).xy, (%s).xy)"),                     // 0x38 DP2
    fp_val("float4(normalize((%s).xyz), 1.0)"),          // 0x39 NRM
    fp_val("(%s) / (%s).x"),                             // 0x3A DIV
    fp_val("(abs(%s) > 0.0 ? (%s) / sqrt(abs((%s).x)) : (float4)0.0)", 0, 0, 1),  // 0x3B DIVSQ
    fp_val("float4(1.0, (%s).y, (%s).y > 0.0 ? exp2((%s).w) : 0.0, 1.0)", 0, 0, 0),  // 0x3C LIF
    k_nov,                                               // 0x3D FENCT
    k_nov,                                               // 0x3E FENCB
    k_unh,                                               // 0x3F
};

// One open brace in the generated text. The entries form a stack whose top is the innermost
// construct, and offsets are compared with the byte position of the next instruction.
struct fp_flow_entry {
    bool loop;
    uint32_t end;        // byte offset that closes the construct
    uint32_t else_off;   // byte offset of the else branch, 0 for none
};

// RSX_FP_DEBUG as hash[:n[:reg]].
struct fp_debug_settings {
    bool configured;
    uint64_t hash;
    long n;
    char reg[32];
};

// Parses from left to right and returns early with configured still false when a part is missing,
// so a setting takes effect only with the hash, the count and a register name starting with h or
// r.
fp_debug_settings fp_debug_settings_read()
{
    fp_debug_settings d{};
    const char* s = s_sw.debug.text();
    if (!s)
        return d;
    char* end = nullptr;
    // Base 16, with or without a leading 0x; end is left on the first character that is not a hex
    // digit, which has to be the colon.
    d.hash = strtoull(s, &end, 16);
    if (*end != ':')
        return d;
    d.n = strtol(end + 1, &end, 10);
    if (*end != ':')
        return d;
    // The register text is kept whole, including a swizzle such as "r2.xy", because
    // fp_debug_capture splits it later; snprintf cuts it at 31 characters.
    snprintf(d.reg, sizeof d.reg, "%s", end + 1);
    d.configured = d.reg[0] == 'h' || d.reg[0] == 'r';
    return d;
}

struct fp_translation {
    const uint8_t* program;
    uint32_t len;
    uint32_t non2d;   // cube or volume units: textures declared one by one
    uint32_t cube, volume;
    bool buffered;
    // Null when no unit compares depth, otherwise 16 entries indexed by texture unit; a nonzero
    // mode marks a comparing unit.
    const rsx_fp_shadow_desc* shadow;
    // Null or one byte per unit. The low four bits select the components to convert, and a zero
    // byte leaves the unit alone.
    const uint8_t* gamma;
    const uint8_t* expand;

    rsx_fp_text body;
    uint32_t count;         // instructions translated
    uint32_t const_index;   // earlier instructions with an inline constant
    fp_flow_entry flow[k_flow_depth];
    uint32_t flow_n;
    // Counts only the loops among the open flow entries, so that a break nested in an IF inside a
    // loop is still recognised as being in a loop.
    uint32_t loop_depth;
    // Never goes down, unlike loop_depth, so each loop gets its own variable name (_l0, _l1 and so
    // on) even after earlier loops have closed.
    uint32_t loop_counter;
    uint32_t written;       // rsx_fp_written_bit of the output registers
    bool uses_pack;
    uint32_t values;        // value-producing instructions translated
    fp_debug_settings debug;
    bool debug_active;
    bool debug_emitted;
};

bool fp_shadow_unit(const fp_translation& t, uint32_t u)
{
    return t.shadow && t.shadow[u].mode;
}

bool fp_is_unexpandable_fetch(uint32_t op)
{
    return op == RSX_FP_TXD || op == RSX_FP_TEX_33 || op == RSX_FP_TEX_34;
}

// Writes four letters and a terminator: selectors {3, 3, 0, 1} give "wwxy". The mask with 3 keeps
// the index inside k_letters.
void fp_swizzle(char out[5], const uint8_t swz[4])
{
    for (int c = 0; c < 4; c++)
        out[c] = k_letters[swz[c] & 3];
    out[4] = 0;
}

// The letters of the write mask in the order x, y, z, w.
void fp_mask_letters(char out[5], uint32_t mask)
{
    // Gives a packed string without gaps, so mask 0b1010 becomes "yw". The same string is used on
    // both sides of an assignment, which keeps the components in their own lanes.
    int n = 0;
    for (int c = 0; c < 4; c++)
        if (mask >> c & 1)
            out[n++] = k_letters[c];
    out[n] = 0;
}

// The text of source k of a non-flow instruction; false when it does not fit
// (operands are at most 199 characters).
bool fp_operand(const fp_translation& t, const rsx_fp_instr& i, int k, const float kv[4], uint32_t kindex,
                char out[k_operand_bytes])
{
    // The input selector and the inline constant belong to the instruction, not to the source, so
    // two input operands of one instruction read the same input. A type that is neither temporary
    // nor input is treated as the constant. Selectors 4 to 13 are input.tc0 to input.tc9, the only
    // inputs that div_w scales.
    const rsx_fp_src& s = i.src[k];
    char reg[96];
    bool ok;
    if (s.type == RSX_FP_SRC_TEMP)
        ok = fp_format(reg, sizeof reg, "%s[%u]", s.half ? "h" : "r", s.index);
    else if (s.type == RSX_FP_SRC_INPUT && i.div_w && i.input >= 4 && i.input <= 13)
        ok = fp_format(reg, sizeof reg, "(%s * _rsx_inv_w(input.position))", k_inputs[i.input]);
    else if (s.type == RSX_FP_SRC_INPUT)
        ok = fp_format(reg, sizeof reg, "%s", k_inputs[i.input]);
    else if (!i.has_constant)
        ok = fp_format(reg, sizeof reg, "float4(0,0,0,0)");
    else if (t.buffered)
        ok = fp_format(reg, sizeof reg, "fp_constants[%u]", kindex);
    else
        ok = fp_format(reg, sizeof reg, "float4(%g,%g,%g,%g)", double(kv[0]), double(kv[1]), double(kv[2]),
                       double(kv[3]));
    char swz[5];
    fp_swizzle(swz, s.swizzle);
    // Only sources 0 and 1 have an absolute-value flag here; source 2 never takes abs.
    const bool abs = (k == 0 && i.abs0) || (k == 1 && i.abs1);
    const char* pre = abs ? "abs(" : "";
    const char* post = abs ? ")" : "";
    // The modifiers nest in a fixed order: swizzle, abs, clamp, then negation outermost. Temporary
    // 2 with swizzle xxxx, abs, clamp selector 4 and negate becomes "-(clamp(abs((r[2]).xxxx),
    // 0.0, 1.0))"; negating before the clamp would give 0 for every input.
    const char* range = k_clamp_ranges[i.clamp[k] & 7];
    if (range)
        return ok && fp_format(out, k_operand_bytes, s.negate ? "-(clamp(%s(%s).%s%s, %s))" : "clamp(%s(%s).%s%s, %s)",
                               pre, reg, swz, post, range);
    return ok && fp_format(out, k_operand_bytes, s.negate ? "-(%s(%s).%s%s)" : "%s(%s).%s%s", pre, reg, swz, post);
}

// The comparison of the execute bits: "" for always and never.
const char* fp_cond_op(const rsx_fp_instr& i)
{
    return k_cond_ops[i.exec & 7];
}

// Emits a discard guarded by the execute bits. Never writes nothing and always discards outright;
// otherwise one passing component of the swizzled condition register is enough, as in "if
// (any(cc0.xxxx < (float4)0)) discard;".
void fp_kil(fp_translation& t, const rsx_fp_instr& i)
{
    if (i.exec == 0)
        return;
    if (i.exec == RSX_FP_EXEC_ALWAYS) {
        rsx_fp_text_put(t.body, "    discard;\n");
        return;
    }
    char swz[5];
    fp_swizzle(swz, i.cond_swizzle);
    rsx_fp_text_printf(t.body, "    if (any(cc%u.%s %s (float4)0)) discard;\n", i.cc_test_reg, swz, fp_cond_op(i));
}

// The texture name of unit u.
void fp_tex_name(const fp_translation& t, uint32_t u, char out[16])
{
    // A single cube or volume unit switches the naming for all units, 2D ones included, because
    // the textures are then separate variables and not an array: unit 3 is "rsx_tex3" instead of
    // "rsx_tex[3]".
    fp_format(out, 16, t.non2d ? "rsx_tex%u" : "rsx_tex[%u]", u);
}

// The value of a fetch of TEX, TXP, TXL or TXB into expr; false when it is
// 640 characters or more.
bool fp_fetch(const fp_translation& t, const rsx_fp_instr& i, char s[3][k_operand_bytes], char* expr)
{
    const uint32_t u = i.tex_unit;
    // Cube and volume lookups need three coordinates, 2D ones two. The choice is made per unit,
    // although the naming above depends on the whole mask.
    const char* coord = (t.non2d >> u & 1) ? "xyz" : "xy";
    char name[16];
    fp_tex_name(t, u, name);
    const size_t n = k_expression_bytes;
    switch (i.opcode) {
    case RSX_FP_TEX:
        // Comparing units go through a per-unit helper that also takes z, the depth to compare;
        // TXP divides z by w together with the coordinates.
        if (fp_shadow_unit(t, u))
            return fp_format(expr, n, "_rsx_shadow%u((%s).xyz)", u, s[0]);
        return fp_format(expr, n, "%s.Sample(rsx_samp[%u], (%s).%s)", name, u, s[0], coord);
    case RSX_FP_TXP:
        if (fp_shadow_unit(t, u))
            return fp_format(expr, n, "_rsx_shadow%u((%s).xyz / (%s).w)", u, s[0], s[0]);
        // A cube lookup depends only on the direction of the vector, so the projective divide is
        // left out for cube units. Volume units still divide, through the return below.
        if (t.cube >> u & 1)
            return fp_format(expr, n, "%s.Sample(rsx_samp[%u], (%s).xyz)", name, u, s[0]);
        return fp_format(expr, n, "%s.Sample(rsx_samp[%u], (%s).%s / (%s).w)", name, u, s[0], coord, s[0]);
    default:   // TXL, TXB
        return fp_format(expr, n, "%s.%s(rsx_samp[%u], (%s).%s, (%s).x)", name,
                         i.opcode == RSX_FP_TXL ? "SampleLevel" : "SampleBias", u, s[0], coord, s[1]);
    }
}

// Wraps expr as fmt, whose first argument is expr itself; false when the
// result would be 640 characters or more.
__attribute__((format(printf, 2, 3))) bool fp_wrap(char* expr, const char* fmt, ...)
{
    // expr is also an argument of the format, and vsnprintf may not read from the buffer it
    // writes, so the result is built here first. On failure expr keeps its old text.
    char wrapped[k_expression_bytes];
    va_list ap;
    va_start(ap, fmt);
    const bool ok = fp_vformat(wrapped, sizeof wrapped, fmt, ap);
    va_end(ap);
    if (ok)
        memcpy(expr, wrapped, sizeof wrapped);
    return ok;
}

// Gamma conversion and expansion of a fetched value (expr empty when the
// fetch produced none); false when the wrapped expression is too long.
bool fp_wrap_fetch(const fp_translation& t, const rsx_fp_instr& i, char* expr)
{
    const uint32_t u = i.tex_unit, op = i.opcode;
    const bool expandable = rsx_fp_is_expandable_fetch(op);
    const bool value = expr[0] != 0;
    // Gamma conversion comes first, so a later expansion wraps the converted value. An instruction
    // with bx2 skips it and takes its own expansion below.
    if (value && expandable && t.gamma && t.gamma[u] && !i.bx2 &&
        !fp_wrap(expr, "_rsx_gamma_input(%s, %uu)", expr, t.gamma[u] & 0xFu))
        return false;
    if (!i.bx2 && !(t.expand && t.expand[u]))
        return true;
    // These fetches cannot be expanded, but that does not fail the translation: it logs and goes
    // on. The gamma table is stricter, since fp_instruction rejects the same opcodes on a gamma
    // unit.
    if (fp_is_unexpandable_fetch(op)) {
        if (s_fpt.msg_expand.take())
            host_log(rsx_log_fp_translate, "sign-expand fetch opcode %u unsupported on unit %u (read unexpanded)\n",
                     op, u);
        return true;
    }
    if (!value || !expandable || fp_shadow_unit(t, u))
        return true;
    // bx2 comes from the instruction and overrides the unit's table: mask 15 covers all four
    // components whatever expand holds.
    if (i.bx2)
        return fp_wrap(expr, "_rsx_expand_input(%s, %uu, %s)", expr, 15u, "true");
    // Bits 0 to 3 select components; bit 4 is passed on to the helper without selecting one, which
    // is why the test below looks at the low four bits alone.
    uint32_t m = t.expand[u] & 0x1F;
    // The 0xF0 keeps bit 4 of m even when the gamma byte has it set. With expand 0x1F and gamma
    // 0x13, m becomes 0x1C: x and y drop out, z, w and bit 4 remain.
    if (t.gamma)
        m &= ~uint32_t(t.gamma[u]) | 0xF0;   // components already gamma-converted stay
    return !(m & 0xF) || fp_wrap(expr, "_rsx_expand_input(%s, %uu, %s)", expr, m, "false");
}

// Writes one braced block that computes _v, applies scale and then saturate, and stores it through
// the write mask. The braces let every instruction reuse the names _v and _p. Scaling comes first:
// 0.75 with selector 1 becomes 1.5 and saturates to 1.0.
void fp_write(fp_translation& t, const rsx_fp_instr& i, const char* expr)
{
    // Neither a register nor a condition register would receive the value, so no text is needed.
    if (i.no_dest && !i.update_cc)
        return;
    const char* file = i.dst_half ? "h" : "r";
    const uint32_t d = i.dst_index;
    char m[5];
    fp_mask_letters(m, rsx_fp_write_mask(i));
    const char* sat = i.saturate ? " _v = saturate(_v);" : "";
    const char* scale = k_scales[i.scale & 7];
    rsx_fp_text& b = t.body;
    // The short form for the plain case. The cast to float4 also spreads scalar results such as
    // dot or rsqrt over the four components, so the mask below can pick any of them.
    if (i.exec == RSX_FP_EXEC_ALWAYS && !i.no_dest && !i.update_cc) {
        rsx_fp_text_printf(b, "    { float4 _v = (float4)(%s)%s;%s %s[%u].%s = _v.%s; }\n", expr, scale, sat, file,
                           d, m, m);
    } else {
        rsx_fp_text_printf(b, "    { float4 _v = (float4)(%s)%s;%s\n", expr, scale, sat);
        // Without a destination the condition register takes _v directly and the execute bits are
        // not looked at.
        if (i.no_dest) {
            rsx_fp_text_printf(b, "      cc%u.%s = _v.%s;\n", i.cc_update_reg, m, m);
        } else {
            if (i.exec == RSX_FP_EXEC_ALWAYS) {
                rsx_fp_text_printf(b, "      %s[%u].%s = _v.%s;\n", file, d, m, m);
            } else if (i.exec == 0) {
                rsx_fp_text_put(b, "      /* exec_if=none: write suppressed */\n");
            } else {
                char swz[5];
                fp_swizzle(swz, i.cond_swizzle);
                // _p is computed from the condition register before that register can be updated
                // below, so an instruction that tests and updates the same one tests the old
                // value. Selection is per component: with swizzle wzyx, the write to x depends on
                // the w of the condition register. Components that fail keep the register's old
                // value.
                rsx_fp_text_printf(b,
                                   "      float4 _p = (float4)((cc%u).%s %s (float4)0.0);\n"
                                   "      %s[%u].%s = (_p.%s != 0.0) ? _v.%s : %s[%u].%s;\n",
                                   i.cc_test_reg, swz, fp_cond_op(i), file, d, m, m, m, file, d, m);
            }
            // Copies from the register, not from _v, so components whose write was suppressed pass
            // on the value the register already held. It therefore has to follow the store.
            if (i.update_cc)
                rsx_fp_text_printf(b, "      cc%u.%s = %s[%u].%s;\n", i.cc_update_reg, m, file, d, m);
        }
        rsx_fp_text_put(b, "    }\n");
    }
    // A negative output means the register is not an output register and sets no bit. The bit
    // depends on the destination alone, not on whether the execute condition holds at run time.
    const int output = i.no_dest ? -1 : rsx_fp_output_of(i.dst_half, d);
    if (output >= 0)
        t.written |= rsx_fp_written_bit(i.dst_half, uint32_t(output));
}

// Translates an instruction carrying the flow-control flag. next is the offset behind the
// instruction and its inline constant; a construct has to end beyond it to have a body.
void fp_flow(fp_translation& t, const rsx_fp_instr& i, uint64_t next)
{
    // Branches need a single boolean, so just the first swizzle component is tested, unlike the
    // any() of KIL. Execute bits 1 with swizzle y give "cc0.y < 0.0".
    char cond[32] = "true";
    if (i.exec == 0)
        fp_format(cond, sizeof cond, "false");
    else if (i.exec != RSX_FP_EXEC_ALWAYS)
        fp_format(cond, sizeof cond, "cc%u.%c %s 0.0", i.cc_test_reg, k_letters[i.cond_swizzle[0] & 3], fp_cond_op(i));
    switch (i.opcode) {
    case RSX_FP_FLOW_IF:
    case RSX_FP_FLOW_LOOP:
    case RSX_FP_FLOW_REP: {
        const uint32_t end = i.end_offset;
        if (t.flow_n == k_flow_depth || end <= next) {
            rsx_fp_text_put(t.body, "    /* TODO: malformed flow-control op skipped */\n");
            return;
        }
        if (i.opcode == RSX_FP_FLOW_IF) {
            rsx_fp_text_printf(t.body, "    if (%s) {\n", cond);
            // An else offset equal to the end means there is no else branch. Storing 0 keeps
            // fp_close_flow from taking it for one.
            t.flow[t.flow_n++] = {false, end, i.else_offset == end ? 0 : i.else_offset};
            return;
        }
        const int c = int(t.loop_counter);
        // The if has no brace of its own, so the single closing brace of the for ends both and
        // loops close with the same text as IF. A step of 0 is replaced by 1, since the counter
        // would otherwise never reach its limit.
        rsx_fp_text_printf(t.body, "    if (%s) [loop] for (int _l%d = %u; _l%d < %u; _l%d += %u) {\n", cond, c,
                           i.loop_init, c, i.loop_end, c, i.loop_step ? i.loop_step : 1);
        t.flow[t.flow_n++] = {true, end, 0};
        t.loop_counter++;
        t.loop_depth++;
        return;
    }
    case RSX_FP_FLOW_BRK:
        // A break outside a loop would not compile, so it is dropped there.
        if (t.loop_depth > 0)
            rsx_fp_text_printf(t.body, "    if (%s) break;\n", cond);
        return;
    default:
        rsx_fp_text_put(t.body, "    /* TODO: CAL/RET flow-control op skipped */\n");
        return;
    }
}

// Closes the constructs that end at offset, or opens the else branch that starts there.
void fp_close_flow(fp_translation& t, uint64_t offset)
{
    // Works from the innermost construct outwards and goes on after each pop, so several
    // constructs ending at one offset all close. If an inner IF ends where the outer else begins,
    // the output is "    }" followed by "    } else {".
    while (t.flow_n) {
        fp_flow_entry& top = t.flow[t.flow_n - 1];
        if (top.end == offset) {
            rsx_fp_text_put(t.body, "    }\n");
            // Subtracts 1 for a loop and 0 for an IF.
            t.loop_depth -= top.loop;
            t.flow_n--;
            continue;
        }
        if (top.else_off && top.else_off == offset) {
            rsx_fp_text_put(t.body, "    } else {\n");
            // Clearing the offset marks the else branch as opened, leaving just the end of the
            // construct to wait for.
            top.else_off = 0;
        }
        return;
    }
}

// Copies the chosen register into _rsx_dbg once, ahead of the instruction about to be translated.
// t.values counts the values already produced, so n = 0 captures the state before the first one
// and a negative n never matches.
void fp_debug_capture(fp_translation& t)
{
    if (!t.debug_active || t.debug_emitted || long(t.values) != t.debug.n)
        return;
    // strtoul stops at the dot, so "r2.xy" gives index 2 and the text from the dot is appended as
    // a swizzle. An index of 48 or more falls back to register 0.
    unsigned long index = strtoul(t.debug.reg + 1, nullptr, 10);
    const char* dot = strchr(t.debug.reg, '.');
    rsx_fp_text_printf(t.body, "    _rsx_dbg = (float4)((%c[%lu])%s);\n", t.debug.reg[0], index < 48 ? index : 0,
                       dot ? dot : "");
    t.debug_emitted = true;
}

void fp_debug_finish(fp_translation& t)
{
    if (!t.debug_active)
        return;
    if (s_fpt.msg_debug.take())
        host_log(rsx_log_fp_translate, "RSX_FP_DEBUG %016llx: %s after instruction %ld%s\n",
                static_cast<unsigned long long>(t.debug.hash), t.debug.reg, t.debug.n,
                t.debug_emitted ? "" : " not reached (program is shorter)");
    // Runs after the instruction loop has closed its braces, so it sits at the outer level of the
    // body and overrides what the program left in r[0] and h[0]. Setting w to 1 keeps the captured
    // value from depending on its own alpha.
    if (t.debug_emitted)
        rsx_fp_text_put(t.body, "    { float4 _d = _rsx_dbg; _d.w = 1.0; r[0] = _d; h[0] = _d; }\n");
}

// One instruction without the flow-control flag; false when the translation fails.
bool fp_instruction(fp_translation& t, const rsx_fp_instr& i, const float kv[4], uint32_t kindex)
{
    const uint32_t u = i.tex_unit, op = i.opcode;
    // The value could not be converted, so the whole translation is refused before any text for
    // this instruction is written.
    if (t.gamma && t.gamma[u] && !i.bx2 && fp_is_unexpandable_fetch(op)) {
        if (s_fpt.msg_gamma.take())
            host_log(rsx_log_fp_translate, "gamma fetch opcode %u unsupported on unit %u\n", op, u);
        return false;
    }
    fp_debug_capture(t);
    char s[3][k_operand_bytes];
    // Three operand texts are built whatever the opcode uses, so an operand that is too long fails
    // the translation even if the opcode ignores it.
    for (int k = 0; k < 3; k++)
        if (!fp_operand(t, i, k, kv, kindex, s[k]))
            return false;
    const fp_op& e = k_ops[op & 0x3F];
    char expr[k_expression_bytes] = "";
    switch (e.kind) {
    case fp_kind::none:
        break;
    case fp_kind::value:
        if (!fp_format(expr, sizeof expr, e.fmt, s[e.arg[0]], s[e.arg[1]], s[e.arg[2]]))
            return false;
        // Accumulates over the program and reaches the assembly through uses_pack in the shader
        // facts.
        t.uses_pack |= e.pack;
        break;
    case fp_kind::unhandled:
        rsx_fp_text_printf(t.body, "    /* TODO: unhandled FP opcode 0x%02X (%s) words %08X %08X %08X %08X */\n", op,
                           rsx_fp_opcode_name(op), i.w[0], i.w[1], i.w[2], i.w[3]);
        break;
    case fp_kind::kil:
        fp_kil(t, i);
        break;
    case fp_kind::fetch:
        if (!fp_fetch(t, i, s, expr))
            return false;
        break;
    }
    if (rsx_fp_is_tex_fetch(op) && !fp_wrap_fetch(t, i, expr))
        return false;
    // An empty expression means the opcode produced no value (NOP, KIL or an unhandled one); it
    // writes no register and is not counted for the debug capture.
    if (expr[0]) {
        fp_write(t, i, expr);
        t.values++;
    }
    return true;
}

// The number of inline constants, or -1 when they cannot be collected.
int32_t fp_count_constants(const uint8_t* program, uint32_t len)
{
    rsx_fp_constant_list list;
    return rsx_fp_collect_constants(program, len, &list);
}

// Depth-compare units that the translation cannot express; false after the message.
bool fp_shadow_layout_ok(const fp_translation& t, uint32_t sampled)
{
    // Without a shadow table the loop does not run and the layout is accepted. Units the program
    // does not sample are skipped, so stale descriptions in unused slots do no harm.
    for (uint32_t u = 0; t.shadow && u < 16; u++) {
        const rsx_fp_shadow_desc& d = t.shadow[u];
        if (!(sampled >> u & 1) || !d.mode)
            continue;
        // Accepts mode 1 with a comparison function of 0 to 7, flags of 0 or 1, and a plain 2D
        // unit. Another combination on a sampled unit fails the translation.
        if (d.mode == 1 && d.func <= 7 && d.linear <= 1 && d.unnorm <= 1 && !(t.non2d >> u & 1))
            continue;
        if (s_fpt.msg_layout.take())
            host_log(rsx_log_fp_translate, "unsupported depth comparison layout on texture unit %u\n", u);
        return false;
    }
    return true;
}

bool fp_is_level_or_gradient_fetch(uint32_t op)
{
    return op == RSX_FP_TXD || op == RSX_FP_TXL || op == RSX_FP_TXB || op == RSX_FP_TEX_33 || op == RSX_FP_TEX_34;
}

// The instruction loop; false when the translation fails.
bool fp_translate_body(fp_translation& t)
{
    // A 64-bit offset keeps the sum from wrapping for lengths close to the 32-bit limit. A
    // trailing piece shorter than one instruction is ignored.
    for (uint64_t offset = 0; offset + RSX_FP_INSTR_BYTES <= t.len;) {
        // Has to come before decoding, so that braces ending at this offset are written ahead of
        // the instruction's own text.
        fp_close_flow(t, offset);
        const rsx_fp_instr i = rsx_fp_decode(t.program + offset);
        // The flow flag is checked first because flow instructions have their own opcode
        // constants, and the same number would mean something else here. TEX and TXP stay allowed
        // on comparing units.
        if (!i.flow && fp_shadow_unit(t, i.tex_unit) && fp_is_level_or_gradient_fetch(i.opcode)) {
            if (s_fpt.msg_fetch.take())
                host_log(rsx_log_fp_translate, "unsupported depth comparison fetch on texture unit %u\n", i.tex_unit);
            return false;
        }
        float kv[4] = {0, 0, 0, 0};
        const uint32_t kindex = t.const_index;
        uint64_t next = offset + RSX_FP_INSTR_BYTES;
        if (i.has_constant) {
            // A constant cut off by the end of the program is not read: kv stays zero and next
            // does not move past it. The loop then ends, as less than one instruction is left.
            if (offset + 2 * RSX_FP_INSTR_BYTES <= t.len) {
                rsx_fp_read_constant(t.program + offset + RSX_FP_INSTR_BYTES, kv);
                next += RSX_FP_INSTR_BYTES;
            }
            // Advances for flow instructions as well, so that fp_constants[n] belongs to the n-th
            // instruction with an inline constant, counting from 0.
            t.const_index++;
        }
        if (i.flow)
            fp_flow(t, i, next);
        else if (!fp_instruction(t, i, kv, kindex))
            return false;
        t.count++;
        if (i.end)
            break;
        offset = next;
    }
    // Balances the braces of constructs still open when the program stops, for instance when the
    // end flag is on the last instruction of an IF and its end offset is never visited.
    for (; t.flow_n; t.flow_n--)
        rsx_fp_text_put(t.body, "    }\n");
    return true;
}

} // namespace

HOST_STATE_UNIT(rsx_fp_translate, host_floor::shaders, fp_translate_forget);

// Scans the program for facts about its textures and constants, translates the body straight into
// out, then lets the assembly add the header. Returns the number of instructions, flow control
// included, or RSX_FP_TRANSLATE_FAILED. A null shadow, gamma or expand turns that feature off.
uint32_t rsx_fp_decompile_internal(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask,
                                   uint32_t volume_mask, uint32_t buffered, const rsx_fp_shadow_desc* shadow,
                                   const uint8_t* gamma, const uint8_t* expand, char* out, uint32_t capacity,
                                   uint32_t* out_constant_count)
{
    if (!capacity || !out || !program)
        return RSX_FP_TRANSLATE_FAILED;
    fp_translation t{};
    t.program = program;
    t.len = len;
    t.cube = cube_mask;
    t.volume = volume_mask;
    t.non2d = cube_mask | volume_mask;
    t.buffered = buffered != 0;
    t.shadow = shadow;
    t.gamma = gamma;
    t.expand = expand;
    t.body = rsx_fp_text_over(out, capacity);

    const rsx_fp_texture_masks masks = rsx_fp_texture_scan(program, len, gamma, expand);
    rsx_fp_shader_facts f{};
    f.control = control;
    f.cube_mask = cube_mask;
    f.volume_mask = volume_mask;
    f.buffered = t.buffered;
    f.sampled_units = masks.units;
    f.shadow = shadow;
    // The gamma, expand and bx2 masks count only when masks.ended is set; sampled_units above is
    // used either way.
    f.gamma_units = masks.ended ? masks.gamma : 0;
    f.expand_units = masks.ended ? masks.expand : 0;
    f.bx2_units = masks.ended ? masks.bx2 : 0;
    if (!fp_shadow_layout_ok(t, masks.units))
        return RSX_FP_TRANSLATE_FAILED;
    if (t.buffered) {
        const int32_t n = fp_count_constants(program, len);
        if (n < 0)
            return RSX_FP_TRANSLATE_FAILED;
        f.constant_count = uint32_t(n);
    }
    // Stored before the body is translated, so the caller gets the count even if translation fails
    // later; the failure returns above leave it untouched.
    if (out_constant_count)
        *out_constant_count = f.constant_count;

    t.debug = fp_debug_settings_read();
    // The hash is computed only when the debug setting is complete, which spares ordinary
    // translations the extra pass.
    t.debug_active = t.debug.configured && rsx_fp_structural_hash(program, len, RSX_FP_DEBUG_SEED) == t.debug.hash;
    rsx_fp_body_begin(t.body);
    // Declared at the top of the body because the capture may sit inside a branch while
    // fp_debug_finish reads it outside. If that branch is not taken, the value shown is 0.
    if (t.debug_active)
        rsx_fp_text_put(t.body, "    float4 _rsx_dbg = (float4)0;\n");
    if (!fp_translate_body(t)) {
        // Part of the body may already be in out, so it is cut to an empty string and a caller
        // cannot mistake it for a shader.
        out[0] = 0;
        return RSX_FP_TRANSLATE_FAILED;
    }
    fp_debug_finish(t);
    // These facts are known only after the whole body has been translated, and both the epilogue
    // and the assembly receive them.
    f.written = t.written;
    f.uses_pack = t.uses_pack;
    rsx_fp_body_epilogue(t.body, f);
    if (!rsx_fp_assemble(t.body, f)) {
        out[0] = 0;
        return RSX_FP_TRANSLATE_FAILED;
    }
    return t.count;
}

// Inline constants are printed as literals, and every unit is taken as 2D without depth
// comparison.
uint32_t rsx_fp_decompile(const uint8_t* program, uint32_t len, uint32_t control, char* out, uint32_t capacity)
{
    return rsx_fp_decompile_internal(program, len, control, 0, 0, 0, nullptr, nullptr, nullptr, out, capacity,
                                     nullptr);
}

// Constants are read from fp_constants by index, so the text does not contain their values and the
// caller has to supply them in program order.
uint32_t rsx_fp_decompile_buffered_ex(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask,
                                      char* out, uint32_t capacity, uint32_t* out_constant_count)
{
    return rsx_fp_decompile_internal(program, len, control, cube_mask, 0, 1, nullptr, nullptr, nullptr, out,
                                     capacity, out_constant_count);
}

uint32_t rsx_fp_decompile_buffered_shadow_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                             uint32_t cube_mask, const rsx_fp_shadow_desc* shadow, char* out,
                                             uint32_t capacity, uint32_t* out_constant_count)
{
    return rsx_fp_decompile_internal(program, len, control, cube_mask, 0, 1, shadow, nullptr, nullptr, out,
                                     capacity, out_constant_count);
}
