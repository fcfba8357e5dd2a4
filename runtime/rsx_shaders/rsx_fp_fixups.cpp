// Text edits of translated pixel shaders for state outside the program.
#include "runtime/rsx_shaders/rsx_fp_fixups.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_fp_edit.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_switches.h"

#include <cstring>

namespace {

// Decisions read once, -1 until then.
struct fp_fixup_decisions {
    int constbuf = -1;
    int wpos_scale = -1;
    int shadow_dbg = -1;
};
fp_fixup_decisions s_fx;

struct fp_fixup_switches {
    host_switch constbuf{"FP_CONSTBUF", host_switch_kind::flag, host_floor::shaders, "on",
                         "fragment program constants come from the per-draw constant buffer (\"0\": written into "
                         "the shader text as literals)"};
    host_switch shadow_dbg{"RSX_SHADOW_DBG", host_switch_kind::flag, host_floor::shaders, "off",
                           "fragments left of x = 400 show the last depth comparison's reference, depth and result"};
};
HOST_SWITCHES(fp_fixup_switches) s_sw;

void fp_fixups_forget()
{
    // Back at -1, each decision is read from its switch again at its next use.
    s_fx = fp_fixup_decisions{};
}

// Whether [from, to) selects three components somewhere: ".xyz" not followed
// by a fourth letter (a whole ".xyzw" swizzle of an operand is not one).
bool fx_has_xyz(const rsx_fp_edit& t, size_t from, size_t to)
{
    // In "uv.xyz)" the match counts. In "v.xyzw" the following w is a letter, so it does not.
    // Nothing at or after to is looked at.
    for (size_t i = from; i + 4 <= to; i++)
        if (memcmp(t.buf + i, ".xyz", 4) == 0 && !(i + 4 < to && t.buf[i + 4] >= 'a' && t.buf[i + 4] <= 'z'))
            return true;
    return false;
}

// Searched for byte for byte, so it has to equal the translator's own line; any difference makes
// fp_rebind_b1 report -1.
const char k_cbuffer_head[] = "cbuffer PSConstants : register(b1) {\n";

// Takes three strings: the output's type, the old return expression and the value whose alpha is
// tested. The expression is evaluated once, into _rsx_out. A comparison of 0 or above 7 falls
// through to the last arm, which is false, and discards. fp_apply_shadow_dbg and
// fp_override_output look for the _rsx_out names and the ending written here.
const char k_alpha_test[] =
    "    %s _rsx_out = %s;\n"
    "    if (rsx_alphatest.x != 0.0) {\n"
    "        const float _rsx_a = %s.a, _rsx_r = rsx_alphatest.y;\n"
    "        const uint _rsx_f = (uint)rsx_alphatest.z;\n"
    "        const bool _rsx_pass =\n"
    "            _rsx_f == 1u ? _rsx_a <  _rsx_r : _rsx_f == 2u ? _rsx_a == _rsx_r :\n"
    "            _rsx_f == 3u ? _rsx_a <= _rsx_r : _rsx_f == 4u ? _rsx_a >  _rsx_r :\n"
    "            _rsx_f == 5u ? _rsx_a != _rsx_r : _rsx_f == 6u ? _rsx_a >= _rsx_r :\n"
    "            _rsx_f == 7u;\n"
    "        if (!_rsx_pass) discard;\n"
    "    }\n"
    "    return _rsx_out;\n"
    "}\n";

// The z of the unit's own rsx_texscale row switches the kill per draw, so the same text serves
// draws with and without it.
const char k_akill_function[] = "float4 _rsx_akill(uint u, float4 v) {\n"
                                "    if (rsx_texscale[u].z != 0.0 && v.a < 0.000001) discard;\n"
                                "    return v;\n"
                                "}\n";
static_assert(sizeof k_akill_function - 1 == 115);

// x is scaled by row 0's w and offset by row 2's, y by rows 1 and 3: with a scale of 0.5 and an
// offset of 10, x = 100 becomes 60. An x scale of 0 means no scaling for both axes, so a zeroed
// row leaves the position alone.
const char k_wpos_function[] = "float4 _rsx_wpos_s(float4 p) {\n"
                               "    return rsx_texscale[0].w != 0.0\n"
                               "        ? float4(p.x * rsx_texscale[0].w + rsx_texscale[2].w,\n"
                               "                 p.y * rsx_texscale[1].w + rsx_texscale[3].w, p.z, p.w) : p;\n"
                               "}\n";
static_assert(sizeof k_wpos_function - 1 == 208);

// The scaled form does not contain this one, because _rsx_wpos_s( stands between the outer call
// and its argument; a rewritten read is therefore not matched again.
const char k_wpos_read[] = "_rsx_wpos(input.position)";
const char k_wpos_scaled[] = "_rsx_wpos(_rsx_wpos_s(input.position))";

bool shadow_dbg_on()
{
    if (s_fx.shadow_dbg < 0)
        s_fx.shadow_dbg = s_sw.shadow_dbg.on() ? 1 : 0;
    return s_fx.shadow_dbg != 0;
}

// Inserts line before every occurrence of anchor; skipped where it would not fit.
void fx_insert_before_each(rsx_fp_edit& t, const char* anchor, const char* line)
{
    // After an insertion the anchor sits strlen(line) further on. The search must step over both,
    // or it would find the same anchor again and keep inserting.
    const size_t skip = strlen(line) + strlen(anchor);
    for (int64_t at = rsx_fp_edit_find(t, anchor); at >= 0;) {
        const bool done = rsx_fp_edit_insert(t, size_t(at), line);
        at = rsx_fp_edit_find(t, anchor, size_t(at) + (done ? skip : strlen(anchor)));
    }
}

} // namespace

HOST_STATE_UNIT(rsx_fp_fixups, host_floor::shaders, fp_fixups_forget);

int32_t fp_rebind_b1(char* text, uint32_t cap, uint32_t count)
{
    rsx_fp_edit t = rsx_fp_edit_over(text, cap);
    if (!rsx_fp_edit_usable(t))
        return -1;
    const int64_t head = rsx_fp_edit_find(t, k_cbuffer_head);
    // The first "};" line after the head is taken as the block's end, so the block may not hold
    // another one inside.
    const int64_t tail = head < 0 ? -1 : rsx_fp_edit_find(t, "};\n", size_t(head));
    if (tail < 0)
        return -1;
    char block[256];
    // An array of 0 rows is not valid in HLSL, hence at least one. fp_constants starts at row 5,
    // after four scale rows and the alpha test row. The fp_alpha line added at the end is what
    // fp_apply_wpos_scale anchors on, so that edit comes after this one.
    const int n = rsx_fp_edit_format(
        block, sizeof block,
        "%s    float4 rsx_texscale[4];\n    float4 rsx_alphatest;\n    float4 fp_constants[%u];\n};\n%s",
        k_cbuffer_head, count ? count : 1, RSX_FP_ALPHA_LINE);
    if (n < 1)
        return -1;
    return rsx_fp_edit_replace(t, size_t(head), size_t(tail + 3 - head), block, size_t(n)) ? 1 : -1;
}

int32_t fp_apply_dynamic_alpha_test(char* text, uint32_t cap)
{
    rsx_fp_edit t = rsx_fp_edit_over(text, cap);
    if (!rsx_fp_edit_usable(t))
        return -1;
    rsx_fp_final_return ret;
    if (!rsx_fp_edit_final_return(t, &ret))
        return -1;
    // A copy with its own zero, because the expression in the buffer runs on into the rest of the
    // text and is overwritten by the replacement below. rsx_fp_edit_final_return has already
    // limited it to 95 characters.
    char expr[RSX_FP_RETURN_EXPR_MAX + 1];
    memcpy(expr, t.buf + ret.expr, ret.expr_len);
    expr[ret.expr_len] = 0;
    // With several outputs the alpha of the first one, t0, decides for the whole fragment.
    const bool multi = rsx_fp_edit_find(t, "struct PSOutput") >= 0;
    char out[768];
    const int n = rsx_fp_edit_format(out, sizeof out, k_alpha_test, multi ? "PSOutput" : "float4", expr,
                                     multi ? "_rsx_out.t0" : "_rsx_out");
    if (n < 1)
        return -1;
    // Replaces everything from the return to the end of the text; k_alpha_test brings its own
    // closing brace. main therefore has to be the last function.
    return rsx_fp_edit_replace(t, ret.at, t.len - ret.at, out, size_t(n)) ? 1 : -1;
}

int32_t fp_apply_alpha_kill(char* text, uint32_t cap)
{
    rsx_fp_edit t = rsx_fp_edit_over(text, cap);
    if (!rsx_fp_edit_usable(t))
        return -1;
    const int64_t main_at = rsx_fp_edit_find(t, " main(PSInput input)");
    // Samples are searched from here on, so those in helper functions above main stay unwrapped.
    if (main_at < 0)
        return -1;
    int32_t wraps = 0;
    for (uint32_t u = 0; u < 4; u++) {
        // Textures are declared either as an array or one by one. The "." after the number keeps
        // unit 1 from matching rsx_tex10.
        for (const char* form : {"rsx_tex[%u].Sample", "rsx_tex%u.Sample"}) {
            char name[32], prefix[32];
            rsx_fp_edit_format(name, sizeof name, form, u);
            rsx_fp_edit_format(prefix, sizeof prefix, "_rsx_akill(%uu, ", u);
            const size_t prefix_len = strlen(prefix);
            for (int64_t at = rsx_fp_edit_find(t, name, size_t(main_at)); at >= 0;) {
                const int64_t open = rsx_fp_edit_find(t, "(", size_t(at) + strlen(name));
                const int64_t close = open < 0 ? -1 : rsx_fp_edit_matching(t, size_t(open));
                if (close < 0)
                    return -1;
                // The closing ")" first: inserting the prefix moves it.
                if (t.len + prefix_len + 2 > t.cap)
                    return -1;
                rsx_fp_edit_insert(t, size_t(close) + 1, ")");
                rsx_fp_edit_insert(t, size_t(at), prefix);
                wraps++;
                // The prefix moved the old ")" to close + prefix_len and the added one follows it,
                // so this is the first byte after the wrapped call. Without the skip the same
                // Sample would be found and wrapped again.
                at = rsx_fp_edit_find(t, name, size_t(close) + prefix_len + 2);
            }
        }
    }
    if (wraps == 0)
        return 0;
    // Goes back to the start of main's line, so that the helper lands before the return type and
    // is declared ahead of its calls.
    size_t line = size_t(rsx_fp_edit_find(t, " main(PSInput input)"));
    while (line > 0 && t.buf[line - 1] != '\n')
        line--;
    return rsx_fp_edit_insert(t, line, k_akill_function) ? wraps : -1;
}

int32_t fp_apply_subrect_scale(char* text, uint32_t cap, uint32_t mask, const rsx_pso_dims dims[16])
{
    rsx_fp_edit t = rsx_fp_edit_over(text, cap);
    if (!rsx_fp_edit_usable(t) || !dims)
        return 0;
    int32_t scaled = 0;
    for (uint32_t i = 0; i < 16; i++) {
        if (!(mask >> i & 1))
            continue;
        // A packed size of 0x050002D0 is 1280 by 720; dims of 640 by 360 then give the factor
        // float2(0.5, 0.5). A zero in either half would divide by zero.
        const uint32_t w = dims[i].packed >> 16, h = dims[i].packed & 0xFFFF;
        if (!w || !h)
            continue;
        char scale[96];
        // Nine significant digits are enough to give back the same 32-bit float.
        const int n = rsx_fp_edit_format(scale, sizeof scale, " * float2(%.9g, %.9g)",
                                         double(dims[i].width) / w, double(dims[i].height) / h);
        if (n < 1)
            continue;
        // The "(" right after Sample leaves out SampleLevel and the like. The factor goes just
        // before the call's closing ")", so the coordinate has to be the last argument.
        for (const char* form : {"rsx_tex[%u].Sample(rsx_samp[%u],", "rsx_tex%u.Sample(rsx_samp[%u],"}) {
            char pattern[64];
            rsx_fp_edit_format(pattern, sizeof pattern, form, i, i);
            for (int64_t at = rsx_fp_edit_find(t, pattern); at >= 0;) {
                const int64_t open = rsx_fp_edit_find(t, "(", size_t(at));
                const int64_t close = open < 0 ? -1 : rsx_fp_edit_matching(t, size_t(open));
                if (close < 0)
                    break;
                // Continues after the whole call, moved on by the factor's length when one was
                // inserted, so no call is scaled twice.
                size_t next = size_t(close) + 1;
                if (!fx_has_xyz(t, size_t(open), size_t(close))) {
                    if (!rsx_fp_edit_replace(t, size_t(close), 0, scale, size_t(n)))
                        return scaled;
                    scaled++;
                    next += size_t(n);
                }
                at = rsx_fp_edit_find(t, pattern, next);
            }
        }
    }
    return scaled;
}

int32_t fp_apply_wpos_scale(char* text, uint32_t cap)
{
    rsx_fp_edit t = rsx_fp_edit_over(text, cap);
    if (!rsx_fp_edit_usable(t) || rsx_fp_edit_find(t, "_rsx_wpos_s(") >= 0)
        return -1;
    const int64_t anchor = rsx_fp_edit_find(t, RSX_FP_ALPHA_LINE);
    if (anchor < 0)
        return -1;
    // Room for the helper and all the reads is checked before the first edit, so the inserts below
    // cannot stop halfway. Each read grows by 13 bytes: two reads need 208 + 26 bytes and the
    // zero.
    const size_t grow = strlen(k_wpos_scaled) - strlen(k_wpos_read);
    if (t.len + (sizeof k_wpos_function - 1) + grow * rsx_fp_edit_count(t, k_wpos_read) + 1 > t.cap)
        return -1;
    // Behind the constant buffer that fp_rebind_b1 writes, since the helper reads rsx_texscale and
    // HLSL wants it declared first.
    const size_t after = size_t(anchor) + strlen(RSX_FP_ALPHA_LINE);
    rsx_fp_edit_insert(t, after, k_wpos_function);
    for (int64_t at = rsx_fp_edit_find(t, k_wpos_read, after); at >= 0;
         at = rsx_fp_edit_find(t, k_wpos_read, size_t(at) + strlen(k_wpos_scaled)))
        rsx_fp_edit_replace(t, size_t(at), strlen(k_wpos_read), k_wpos_scaled, strlen(k_wpos_scaled));
    return 1;
}

void fp_apply_shadow_dbg(char* text, uint32_t cap)
{
    if (!shadow_dbg_on())
        return;
    rsx_fp_edit t = rsx_fp_edit_over(text, cap);
    if (!rsx_fp_edit_usable(t) || rsx_fp_edit_find(t, "float4 _rsx_shadow") < 0)
        return;
    const int64_t cmp = rsx_fp_edit_find(t, "float _rsx_shadow_cmp");
    if (cmp < 0)
        return;
    // Declared ahead of the comparison functions that write it. Its w starts at 0 and each
    // recorded comparison sets it to 1, so fragments that compared nothing keep their colour.
    rsx_fp_edit_insert(t, size_t(cmp), "static float4 _rsx_sdbg = (float4)0;\n");
    fx_insert_before_each(
        t, "    return (float4)lerp(lerp(c0, c1, fraction.x), lerp(c2, c3, fraction.x), fraction.y);",
        "    _rsx_sdbg = float4(reference, d0, lerp(lerp(c0, c1, fraction.x), lerp(c2, c3, fraction.x), "
        "fraction.y), 1.0);\n");
    // The edit above records the blend of four comparisons; this one covers returns of a single
    // comparison, where the result is 1 when depth > reference.
    fx_insert_before_each(t, "    return (float4)_rsx_shadow_cmp",
                          "    _rsx_sdbg = float4(reference, depth, depth > reference ? 1.0 : 0.0, 1.0);\n");
    // This is the ending k_alpha_test writes, so the alpha test edit has to come first; with no
    // such ending nothing is shown.
    const int64_t ret = rsx_fp_edit_find_last(t, "    return _rsx_out;\n}");
    if (ret < 0)
        return;
    char line[256];
    const int n = rsx_fp_edit_format(line, sizeof line,
                                     "    if (_rsx_sdbg.w != 0.0 && input.position.x < 400.0) _rsx_out%s = "
                                     "float4(saturate(_rsx_sdbg.x), saturate(_rsx_sdbg.y), _rsx_sdbg.z, 1.0);\n",
                                     rsx_fp_edit_find(t, "PSOutput _rsx_out") >= 0 ? ".t0" : "");
    if (n > 0)
        rsx_fp_edit_replace(t, size_t(ret), 0, line, size_t(n));
}

int32_t fp_override_output(char* text, uint32_t cap, const char* expr)
{
    rsx_fp_edit t = rsx_fp_edit_over(text, cap);
    if (!rsx_fp_edit_usable(t) || !expr)
        return -1;
    const int64_t ret = rsx_fp_edit_find_last(t, "    return ");
    if (ret < 0)
        return -1;
    // The order matters: after the alpha test a text can hold both _out and _rsx_out, and the
    // return then gives _rsx_out. Assigning _out.t0 at that point would have no effect.
    const char* target = rsx_fp_edit_find(t, "PSOutput _rsx_out") >= 0 ? "_rsx_out.t0"
                         : rsx_fp_edit_find(t, "float4 _rsx_out") >= 0 ? "_rsx_out"
                         : rsx_fp_edit_find(t, "PSOutput _out;") >= 0  ? "_out.t0"
                                                              : nullptr;
    if (!target)
        return -1;
    char line[320];
    const int n = rsx_fp_edit_format(line, sizeof line, "    %s = %s;\n", target, expr);
    if (n < 1)
        return -1;
    // The assignment goes in after the alpha test, so discarded fragments stay discarded. A second
    // call lands nearer the return and wins over the first.
    return rsx_fp_edit_replace(t, size_t(ret), 0, line, size_t(n)) ? 1 : -1;
}

bool fp_constbuf_on()
{
    // Only a leading "0" turns it off; a value such as "off" leaves it on.
    if (s_fx.constbuf < 0)
        s_fx.constbuf = s_sw.constbuf.first_char() == '0' ? 0 : 1;
    return s_fx.constbuf != 0;
}

bool wpos_scale_on()
{
    if (s_fx.wpos_scale < 0)
        s_fx.wpos_scale = rsx_shaders_switch_rsx_wpos_scale().first_char() == '0' ? 0 : 1;
    return s_fx.wpos_scale != 0;
}

void rsx_fp_fixups_reset_for_tests()
{
    fp_fixups_forget();
}
