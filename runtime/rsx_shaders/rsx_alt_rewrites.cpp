// Rewrites of translated shader texts for fixed-function state.
#include "runtime/rsx_shaders/rsx_alt_rewrites.h"

#include "runtime/rsx_shaders/rsx_fp_assemble.h"
#include "runtime/rsx_shaders/rsx_fp_edit.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Encodes linear colour for an sRGB target: the clamp at 0 keeps pow away from
// negative values, whose result is undefined.
const char k_srgb_output_function[] =
    "float4 _rsx_srgb_output(float4 c) { float3 v = max(c.rgb, 0.0); "
    "return float4(saturate(v < 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055), c.a); }\n";
// The terminating zero is left out, since this length is added to the text length when
// rsx_fp_apply_srgb_output sums the room it needs.
constexpr size_t k_srgb_output_function_len = sizeof k_srgb_output_function - 1;

// These strings are matched byte for byte against the translated text, spaces and line ends
// included. A change in how the translators print one of them makes the rewrite that looks for it
// answer -1, or 0 in the case of the window-position read.
const char k_wpos_read[] = "_rsx_wpos(input.position)";
const char k_alpha_row[] = "    float4 fp_alpha;\n";
const char k_vs_last_output[] = "    float4 t8:TEXCOORD8; float4 t9:TEXCOORD9;\n";
const char k_vs_return[] = "    return Out;\n";

// The operators of comparisons 0x201..0x206.
const char* const k_cmp_ops[6] = {"<", "==", "<=", ">", "!=", ">="};

// The alpha test's reference as HLSL: %.9g gives every finite float back
// exactly; infinities and NaN, which it would print as words the compiler does
// not know, go as their bits.
void alpha_ref_literal(char out[48], float reference)
{
    if (std::isfinite(reference)) {
        rsx_fp_edit_format(out, 48, "%.9g", double(reference));
        return;
    }
    // The bits are copied rather than converted, so infinity goes out as asfloat(0x7F800000u) and
    // a NaN keeps its payload.
    uint32_t bits;
    memcpy(&bits, &reference, 4);
    rsx_fp_edit_format(out, 48, "asfloat(0x%08Xu)", bits);
}

// Shared by both public forms, which differ only in the HLSL expression passed as `reference`. The
// final return becomes a local holding the colour, a conditional discard and a return of that
// local, so the returned expression is evaluated once.
int32_t apply_alpha_test(char* text, uint32_t size, uint32_t function, const char* reference)
{
    if (!text || !size)
        return -1;
    if (function < RSX_CMP_NEVER || function > RSX_CMP_GEQUAL)
        return 0;
    rsx_fp_edit t = rsx_fp_edit_over(text, size);
    rsx_fp_final_return ret;
    if (!rsx_fp_edit_usable(t) || !rsx_fp_edit_final_return(t, &ret))
        return -1;
    // With multiple targets the returned value is a structure, and the test looks at the alpha of
    // t0 alone; a discard then drops the fragment for all of them.
    const bool multi = rsx_fp_edit_find(t, "struct PSOutput") >= 0;
    char condition[64];
    // 0x200 has no operator. The table starts at 0x201, so 0x206 takes entry 5, ">=".
    if (function == RSX_CMP_NEVER)
        rsx_fp_edit_format(condition, sizeof condition, "false");
    else
        rsx_fp_edit_format(condition, sizeof condition, "%s.a %s _rsx_alpha_ref", multi ? "_rsx_out.t0" : "_rsx_out",
                           k_cmp_ops[function - RSX_CMP_LESS]);
    // The new ending is built in its own buffer because the returned expression is still read from
    // the text that the replacement overwrites. The test is written as a negated pass condition,
    // so an unordered "<" or ">=" with a NaN discards.
    char tail[512];
    const int n = rsx_fp_edit_format(tail, sizeof tail,
                                     "    %s _rsx_out = %.*s;\n    const float _rsx_alpha_ref = %s;\n"
                                     "    if (!(%s)) discard;\n    return _rsx_out;\n}\n",
                                     multi ? "PSOutput" : "float4", int(ret.expr_len), t.buf + ret.expr, reference,
                                     condition);
    if (n < 1)
        return -1;
    return rsx_fp_edit_replace(t, ret.at, ret.end - ret.at, tail, size_t(n)) ? 1 : -1;
}

} // namespace

int32_t rsx_fp_apply_alpha_test(char* text, uint32_t size, uint32_t function, float reference)
{
    char ref[48];
    alpha_ref_literal(ref, reference);
    return apply_alpha_test(text, size, function, ref);
}

int32_t rsx_fp_apply_alpha_test_buffered(char* text, uint32_t size, uint32_t function)
{
    return apply_alpha_test(text, size, function, "fp_alpha.x");
}

// The test goes to the very top of main, where rsx_fp_apply_wpos_grid also inserts, so the rewrite
// applied last runs first. Applied after the grid, the test loads depth at the unscaled pixel;
// applied before it, at the gridded position.
int32_t rsx_fp_apply_depth_bounds(char* text, uint32_t size, uint32_t unit)
{
    rsx_fp_edit t = rsx_fp_edit_over(text, size);
    if (unit >= 16 || !rsx_fp_edit_usable(t) || rsx_fp_edit_find(t, "fp_dbounds") >= 0)
        return -1;
    char decl[64], name[16];
    // The unit's own declaration is tried first, then the array form. The space after the number
    // keeps unit 1 from matching rsx_tex11, and a unit declared with another texture type matches
    // neither.
    rsx_fp_edit_format(decl, sizeof decl, "Texture2D   rsx_tex%u : register(t%u);\n", unit, unit);
    if (rsx_fp_edit_find(t, decl) >= 0)
        rsx_fp_edit_format(name, sizeof name, "rsx_tex%u", unit);
    else if (rsx_fp_edit_find(t, "Texture2D    rsx_tex[16] : register(t0);\n") >= 0)
        rsx_fp_edit_format(name, sizeof name, "rsx_tex[%u]", unit);
    else
        return -1;
    // Each search starts where the previous one matched, so the brace found is the one that opens
    // main and not that of an earlier function or structure.
    const int64_t alpha = rsx_fp_edit_find(t, k_alpha_row);
    const int64_t entry = alpha < 0 ? -1 : rsx_fp_edit_find(t, " main(PSInput input)", size_t(alpha));
    const int64_t open = entry < 0 ? -1 : rsx_fp_edit_find(t, "{\n", size_t(entry));
    if (open < 0)
        return -1;
    static const char k_row[] = "    float4 fp_dbounds;\n";
    char test[192];
    // Load fetches the single texel under the pixel, without filtering. Both bounds are inclusive:
    // a depth equal to fp_dbounds.x or fp_dbounds.y is kept.
    const int n = rsx_fp_edit_format(test, sizeof test,
                                     "    { const float _rsx_zs = %s.Load(int3(int2(input.position.xy), 0)).r;\n"
                                     "      if (_rsx_zs < fp_dbounds.x || _rsx_zs > fp_dbounds.y) discard; }\n",
                                     name);
    // The room for both insertions is checked together before either is made, because a failure
    // between them would leave a half-rewritten text.
    if (n < 1 || uint64_t(t.len) + (sizeof k_row - 1) + uint64_t(n) + 1 > size)
        return -1;
    // The later edit first, so the earlier offset still holds.
    rsx_fp_edit_replace(t, size_t(open) + 2, 0, test, size_t(n));
    rsx_fp_edit_insert(t, size_t(alpha) + (sizeof k_alpha_row - 1), k_row);
    return 1;
}

int32_t rsx_fp_apply_srgb_output(char* text, uint32_t size)
{
    rsx_fp_edit t = rsx_fp_edit_over(text, size);
    rsx_fp_final_return ret;
    if (!rsx_fp_edit_usable(t) || rsx_fp_edit_find(t, "_rsx_srgb_output") >= 0 ||
        !rsx_fp_edit_final_return(t, &ret) || ret.end != t.len)
        return -1;
    // A structure has to be encoded member by member, a plain float4 in one call. The encoding
    // passes alpha through unchanged.
    const bool multi = rsx_fp_edit_find(t, "struct PSOutput") >= 0;
    char lines[1024];
    rsx_fp_text tail = rsx_fp_text_over(lines, sizeof lines);
    rsx_fp_text_printf(tail, "    %s _rsx_color_out = %.*s;\n", multi ? "PSOutput" : "float4", int(ret.expr_len),
                       t.buf + ret.expr);
    if (multi) {
        uint32_t targets = 0;
        // Only targets whose declaration is in the text are encoded, as naming an undeclared
        // member would not compile.
        for (uint32_t u = 0; u < 4; u++) {
            char member[40];
            rsx_fp_edit_format(member, sizeof member, "    float4 t%u : SV_TARGET%u;", u, u);
            if (rsx_fp_edit_find(t, member) < 0)
                continue;
            rsx_fp_text_printf(tail, "    _rsx_color_out.t%u = _rsx_srgb_output(_rsx_color_out.t%u);\n", u, u);
            targets++;
        }
        if (!targets)
            return -1;
    } else {
        rsx_fp_text_put(tail, "    _rsx_color_out = _rsx_srgb_output(_rsx_color_out);\n");
    }
    rsx_fp_text_put(tail, "    return _rsx_color_out;\n}\n");
    if (!tail.ok)
        return -1;
    // The final size is the old text less the replaced ending, plus the new ending and the
    // function. It is settled here so that neither edit below runs out of room.
    const uint64_t grown = uint64_t(t.len) - (ret.end - ret.at) + tail.len + k_srgb_output_function_len;
    if (grown + 1 > size)
        return -1;
    // The ending is replaced first, while its offsets still hold; inserting the function at the
    // front moves everything after it. The function has to come first because HLSL wants it
    // declared before main calls it.
    rsx_fp_edit_replace(t, ret.at, ret.end - ret.at, lines, tail.len);
    rsx_fp_edit_insert(t, 0, k_srgb_output_function);
    return 1;
}

int32_t rsx_fp_apply_wpos_grid(char* text, uint32_t size, uint32_t h, uint32_t v)
{
    if (!h || !v || !size || !text)
        return -1;
    if (h == 1 && v == 1)
        return 0;
    rsx_fp_edit t = rsx_fp_edit_over(text, size);
    if (!rsx_fp_edit_usable(t))
        return -1;
    // Only the translated program's own read counts. The depth-bounds test uses input.position
    // directly and does not trigger the rewrite.
    if (rsx_fp_edit_find(t, k_wpos_read) < 0)
        return 0;
    if (rsx_fp_edit_find(t, "input.position.xy = floor(") >= 0)
        return -1;
    // Zero can stand for "not found", since a match puts the offset past the entry line. The two
    // spellings are the single-colour main and the one returning a structure.
    size_t body = 0;
    for (const char* entry : {"main(PSInput input) : SV_TARGET {\n", "main(PSInput input) {\n"}) {
        const int64_t at = rsx_fp_edit_find(t, entry);
        if (at >= 0) {
            body = size_t(at) + strlen(entry);
            break;
        }
    }
    if (!body)
        return -1;
    char line[128];
    // Overwriting the input before the body runs makes each later read see the grid. With h = 2,
    // pixels at x 4.5 and 5.5 give floor(2.25) and floor(2.75), so both read 2.5.
    if (rsx_fp_edit_format(line, sizeof line,
                           "    input.position.xy = floor(input.position.xy / float2(%u, %u)) + 0.5;\n", h, v) < 1)
        return -1;
    return rsx_fp_edit_insert(t, body, line) ? 1 : -1;
}

int32_t rsx_vp_apply_user_clip(char* text, uint32_t size, uint32_t key)
{
    if (!key)
        return 0;
    rsx_fp_edit t = rsx_fp_edit_over(text, size);
    if (!rsx_fp_edit_usable(t))
        return -1;
    const int64_t outputs = rsx_fp_edit_find(t, k_vs_last_output);
    const int64_t ret = rsx_fp_edit_find_last(t, k_vs_return);
    // This also catches a missing return, whose -1 is below any valid offset.
    if (outputs < 0 || ret < outputs)
        return -1;
    static const char* const k_plane_output[6] = {"o[5].y", "o[5].z", "o[5].w", "o[6].y", "o[6].z", "o[6].w"};
    char dist[6][16];
    // The rasteriser clips where a clip distance is negative, so mode 1 negates the output and
    // mode 2 passes it as it is. A plane that is off gets the constant 0.5, which never clips. Key
    // 0x106, for example, gives o[5].y for plane 0, -(o[5].z) for plane 1 and -(o[6].z) for plane
    // 4.
    for (uint32_t i = 0; i < 6; i++) {
        const uint32_t sense = key >> (2 * i) & 3;
        if (sense == 1)
            rsx_fp_edit_format(dist[i], sizeof dist[i], "-(%s)", k_plane_output[i]);
        else if (sense == 2)
            rsx_fp_edit_format(dist[i], sizeof dist[i], "%s", k_plane_output[i]);
        else
            rsx_fp_edit_format(dist[i], sizeof dist[i], "0.5");
    }
    // Planes 4 and 5 have their modes in bits 8 to 11, so a key up to 255 leaves both off and
    // needs no second output.
    const bool six = key > 255;
    char decl[96], assign[192];
    const int nd = rsx_fp_edit_format(decl, sizeof decl, "    float4 clipd0:SV_ClipDistance0;%s\n",
                                      six ? " float2 clipd1:SV_ClipDistance1;" : "");
    int na = rsx_fp_edit_format(assign, sizeof assign, "    Out.clipd0 = float4(%s, %s, %s, %s);\n", dist[0], dist[1],
                                dist[2], dist[3]);
    if (six && na > 0) {
        const int more =
            rsx_fp_edit_format(assign + na, sizeof assign - size_t(na), "    Out.clipd1 = float2(%s, %s);\n", dist[4],
                               dist[5]);
        na = more < 0 ? -1 : na + more;
    }
    if (nd < 1 || na < 1 || uint64_t(t.len) + uint64_t(nd) + uint64_t(na) + 1 > size)
        return -1;
    // The assignments go in before the declarations, which sit earlier in the text and would shift
    // the return's offset.
    rsx_fp_edit_replace(t, size_t(ret), 0, assign, size_t(na));
    rsx_fp_edit_replace(t, size_t(outputs) + (sizeof k_vs_last_output - 1), 0, decl, size_t(nd));
    return 0;
}
