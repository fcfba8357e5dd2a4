// The shader text around a translated fragment program. The header depends on
// what the body uses (inputs, helper functions), so it is built after the body
// in a buffer of its own and then put in front of it.
#include "runtime/rsx_shaders/rsx_fp_assemble.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Wraps a translated body into a complete pixel shader text. rsx_fp_body_begin writes the register
// declarations, the translated statements follow, rsx_fp_body_epilogue closes main, and
// rsx_fp_assemble then searches the finished body to decide which declarations the header needs,
// so the calls must come in that order. Epilogue and header both derive the outputs from the same
// facts, which therefore must not change between the two. A text that fails once stays failed, so
// the result needs checking just at the end. The unnormalized-coordinate rewrite is a separate
// pass over plain zero-terminated text.
struct fp_assemble_state {
    std::atomic<int32_t> shadow_pcf{-1};   // RSX_SHADOW_PCF, -1 until read
};
fp_assemble_state s_fpa;

struct fp_assemble_switches {
    host_switch shadow_pcf{"RSX_SHADOW_PCF", host_switch_kind::integer, host_floor::shaders, "0",
                           "above 0: depth comparisons of units with normalized coordinates are filtered over a "
                           "4 x 4 texel footprint"};
};
HOST_SWITCHES(fp_assemble_switches) s_sw;

// Marks the cached switch as unread, so the next fp_shadow_pcf_on reads it again.
void fp_assemble_forget()
{
    s_fpa.shadow_pcf.store(-1, std::memory_order_relaxed);
}

bool fp_shadow_pcf_on()
{
    // Two threads may both find -1 and both read the switch. Each stores a plain 0 or 1 and no
    // other data depends on the store, so relaxed ordering is enough.
    int32_t v = s_fpa.shadow_pcf.load(std::memory_order_relaxed);
    if (v < 0) {
        const char* s = s_sw.shadow_pcf.text();
        // Unset, non-numeric and negative texts all give 0, and "2" gives 1. A negative number is
        // never stored, which keeps -1 free as the unread mark.
        v = s && atoi(s) > 0 ? 1 : 0;
        s_fpa.shadow_pcf.store(v, std::memory_order_relaxed);
    }
    return v;
}

// The structure is left open on purpose: fp_build_header may add tc8, tc9 and the front-face flag
// before it writes the closing brace.
const char k_input_struct[] =
    "struct PSInput {\n"
    "    float4 position : SV_POSITION; float4 col0 : COLOR0; float4 col1 : COLOR1;\n"
    "    float4 fog : FOG;\n"
    "    float4 tc0:TEXCOORD0; float4 tc1:TEXCOORD1; float4 tc2:TEXCOORD2; float4 tc3:TEXCOORD3;\n"
    "    float4 tc4:TEXCOORD4; float4 tc5:TEXCOORD5; float4 tc6:TEXCOORD6; float4 tc7:TEXCOORD7;\n";

// The choice is left to the shader's compilation: with the macro defined, p.w is taken as it is,
// otherwise it is inverted.
const char k_inv_w[] =
    "#ifdef RSX_FRAGCOORD_W_IS_RCP\n#define _rsx_inv_w(p) ((p).w)\n"
    "#else\n#define _rsx_inv_w(p) (1.0 / (p).w)\n#endif\n";

// A nonzero fp_alpha.y flips the vertical position: with fp_alpha.y = 720 and fp_alpha.z = 0, a y
// of 100.5 becomes 619.5. Being a macro, it may stand before the constant buffer that declares
// fp_alpha, but it can be used only where that buffer is declared.
const char k_wpos_buffered[] =
    "#define _rsx_wpos(p) float4((p).x + fp_alpha.z, (fp_alpha.y != 0.0 ? fp_alpha.y - (p).y : (p).y) + "
    "fp_alpha.z, (p).z, (p).w)\n";

// Depth comparisons for compare functions 0 (never) to 7 (always).
const char* const k_shadow_compare[8] = {
    "0.0", "depth < reference", "depth == reference", "depth <= reference",
    "depth > reference", "depth != reference", "depth >= reference", "1.0",
};

const char k_shadow_dims[] =
    "    uint width, height; %s.GetDimensions(width, height);\n    float2 size = float2(width, height);\n";
const char k_shadow_cell[] =
    "    float2 position = uv * size - 0.5;\n    float2 base = floor(position); float2 fraction = position - base;\n";
// Each axis has the weights 1 - f, 1, 1 and f, which add up to 3, so the 16 products add up to 9
// and the tap text divides by that. The two loops opened here are closed by k_shadow_pcf_tap, so
// the pieces must be written as a pair.
const char k_shadow_pcf[] =
    "    float wx[4] = { 1.0 - fraction.x, 1.0, 1.0, fraction.x };\n"
    "    float wy[4] = { 1.0 - fraction.y, 1.0, 1.0, fraction.y };\n"
    "    float sum = 0.0;\n"
    "    [unroll] for (int j = 0; j < 4; j++) {\n"
    "        [unroll] for (int i = 0; i < 4; i++) {\n";
// Offsets of i - 0.5 reach the centres of texels base - 1 to base + 2. Each depth is compared
// before the weighting, so the average is taken over comparison results and not over depths.
const char k_shadow_pcf_tap[] =
    "            float depth = %s.SampleLevel(rsx_samp[%u], (base + float2(i - 0.5, j - 0.5)) / size, 0.0).r;\n"
    "            sum += wx[i] * wy[j] * _rsx_shadow_cmp%u(reference, depth);\n"
    "        }\n    }\n    return (float4)(sum / 9.0);\n}\n";
const char k_shadow_bilinear_tap[] =
    "    float d%u = %s.SampleLevel(rsx_samp[%u], (base + float2(%s, %s)) / size, 0.0).r;\n"
    "    float c%u = _rsx_shadow_cmp%u(reference, d%u);\n";
// c0 and c1 are the left and right texels of the first row, c2 and c3 those of the next. With
// results 1, 0, 1, 1 and fraction (0.25, 0.5) the rows give 0.75 and 1, and the function returns
// 0.875.
const char k_shadow_bilinear_end[] =
    "    return (float4)lerp(lerp(c0, c1, fraction.x), lerp(c2, c3, fraction.x), fraction.y);\n}\n";
const char k_shadow_point[] =
    "    float depth = %s.SampleLevel(rsx_samp[%u], uv, 0.0).r;\n"
    "    return (float4)_rsx_shadow_cmp%u(reference, depth);\n}\n";

// Per component c: the sRGB-decoded value where mask bit c is set.
const char k_gamma_input[] =
    "float4 _rsx_gamma_input(float4 v, uint mask) {\n"
    "    float4 decoded = v > 0.04045 ? pow(max((v + 0.055) / 1.055, 0.0), 2.4) : v / 12.92;\n"
    "    bool4 take = bool4((mask & 1u) != 0u, (mask & 2u) != 0u, (mask & 4u) != 0u, (mask & 8u) != 0u);\n"
    "    return take ? decoded : v;\n}\n";
// Per component c: the value expanded to [-1, 1] where mask bit c is set; bit
// 4: the texel has 16-bit components.
const char k_expand_input[] =
    "float4 _rsx_expand_input(float4 v, uint mask, bool bx2) {\n"
    "    float4 e = bx2 ? v * 2.0 - 1.0 : (mask & 16u) != 0u ? (floor(v * 65535.0 + 0.5) - 32768.0) / 32767.0\n"
    "                                                        : (floor(v * 255.0 + 0.5) - 128.0) / 127.0;\n"
    "    bool4 take = bool4((mask & 1u) != 0u, (mask & 2u) != 0u, (mask & 4u) != 0u, (mask & 8u) != 0u);\n"
    "    return take ? e : v;\n}\n";
// The results of packs are uints that the translated code reinterprets with asfloat.
const char k_pack_functions[] =
    "uint _rsx_pk4ub(float4 v) { uint4 b = (uint4)round(saturate(v) * 255.0); "
    "return b.x | b.y << 8 | b.z << 16 | b.w << 24; }\n"
    "float4 _rsx_up4ub(float v) { uint u = asuint(v); "
    "return float4(u & 255u, (u >> 8) & 255u, (u >> 16) & 255u, u >> 24) / 255.0; }\n"
    "uint _rsx_pk4b(float4 v) { uint4 b = (uint4)((int4)round(clamp(v, -1.0, 1.0) * 127.0)) & 255u; "
    "return b.x | b.y << 8 | b.z << 16 | b.w << 24; }\n"
    "float4 _rsx_up4b(float v) { uint u = asuint(v); int4 b = (int4)uint4(u << 24, u << 16, u << 8, u) >> 24; "
    "return clamp(float4(b) / 127.0, -1.0, 1.0); }\n"
    "uint _rsx_pk2us(float4 v) { uint2 b = (uint2)round(saturate(v.xy) * 65535.0); return b.x | b.y << 16; }\n"
    "float4 _rsx_up2us(float v) { uint u = asuint(v); "
    "return float4(u & 65535u, u >> 16, u & 65535u, u >> 16) / 65535.0; }\n"
    "uint _rsx_pk2h(float4 v) { return f32tof16(v.x) | f32tof16(v.y) << 16; }\n"
    "float4 _rsx_up2h(float v) { uint u = asuint(v); "
    "float2 f = float2(f16tof32(u & 65535u), f16tof32(u >> 16)); return float4(f, f); }\n"
    "float4 _rsx_lin2srgb(float4 cl) { cl = saturate(cl); "
    "return saturate(cl < 0.0031308 ? cl * 12.92 : 1.055 * pow(cl, 1.0 / 2.4) - 0.055); }\n"
    "float4 _rsx_srgb2lin(float4 cs) { return cs > 0.04045 ? pow(max(cs + 0.055, 0.0) / 1.055, 2.4) : cs / 12.92; }\n";

// Output registers of each file: outputs 0 to 3.
const uint32_t k_output_reg[2][4] = {{0, 2, 3, 4}, {0, 4, 6, 8}};

// The colour outputs and depth export that the epilogue and the entry line share.
struct fp_outputs {
    bool half;     // colours come from file h
    uint32_t n;    // colour targets
    bool depth;    // SV_Depth from r[1].z
    // Decides between a plain SV_TARGET return and a PSOutput structure. The entry line and the
    // epilogue both ask here, because a mismatch would leave the shader uncompilable.
    bool multi() const { return n > 1 || depth; }
};

// Works out the register file, the number of targets and the depth export from the control word
// and the outputs written.
fp_outputs fp_outputs_of(const rsx_fp_shader_facts& f)
{
    fp_outputs o{};
    // Without a control word, file h is chosen only when h0 was written and r0 was not: written =
    // 0x10 selects h, while 0x11 and 0 select r.
    if (f.control == 0xFFFFFFFFu)
        o.half = !(f.written & rsx_fp_written_bit(false, 0)) && (f.written & rsx_fp_written_bit(true, 0));
    else
        o.half = !(f.control & 0x40);
    // The highest output written sets the count, gaps included: with r0 and r3 written (bits 0 and
    // 2) n is 3, and target 1 exports r2 with the zero the prologue gave it. A program that writes
    // no output still has one target.
    o.n = 1;
    for (uint32_t k = 3; k > 0; k--)
        if (f.written & rsx_fp_written_bit(o.half, k)) {
            o.n = k + 1;
            break;
        }
    // The marker 0xFFFFFFFF has the 0xE bits set too, so it must be ruled out first or every such
    // program would export depth.
    o.depth = f.control != 0xFFFFFFFFu && (f.control & 0xE);
    return o;
}

// The texture name of unit u in the shader's declarations.
void fp_texture_name(char out[16], uint32_t u, uint32_t non2d)
{
    // One Texture2D array cannot hold cube or 3D textures, so as soon as one unit needs another
    // type, all units are named singly. The declarations in fp_header_textures follow the same
    // rule, and the longest name, "rsx_tex[15]", fits in 16 bytes.
    snprintf(out, 16, non2d ? "rsx_tex%u" : "rsx_tex[%u]", u);
}

// Writes two functions for unit u: its comparison, then the lookup that calls it, in that order
// because HLSL wants a function declared before its use.
void fp_header_shadow(rsx_fp_text& hd, uint32_t u, const rsx_fp_shadow_desc& d, uint32_t non2d)
{
    char t[16];
    fp_texture_name(t, u, non2d);
    // The mask keeps the table index within 0 to 7. Function 3 on unit 2, for example, gives a
    // _rsx_shadow_cmp2 that returns (float)(depth <= reference).
    rsx_fp_text_printf(hd,
                       "float _rsx_shadow_cmp%u(float reference, float depth) { return (float)(%s); }\n"
                       "float4 _rsx_shadow%u(float3 coordinate) {\n    float reference = saturate(coordinate.z);\n",
                       u, k_shadow_compare[d.func & 7], u);
    const bool dims = d.linear || d.unnorm;
    if (dims)
        rsx_fp_text_printf(hd, k_shadow_dims, t);
    rsx_fp_text_put(hd, d.unnorm ? "    float2 uv = coordinate.xy / size;\n" : "    float2 uv = coordinate.xy;\n");
    // The wide filter takes precedence over the unit's own linear or point lookup, but units with
    // texel coordinates keep theirs.
    if (fp_shadow_pcf_on() && !d.unnorm) {
        // `size` was already declared above for linear units, and a second declaration in the same
        // function would not compile.
        if (!dims)
            rsx_fp_text_printf(hd, k_shadow_dims, t);
        rsx_fp_text_put(hd, k_shadow_cell);
        rsx_fp_text_put(hd, k_shadow_pcf);
        rsx_fp_text_printf(hd, k_shadow_pcf_tap, t, u, u);
    } else if (d.linear) {
        // The order of the pairs must match the lerps of k_shadow_bilinear_end: first x, then y.
        static const char* const offsets[4][2] = {{"0.5", "0.5"}, {"1.5", "0.5"}, {"0.5", "1.5"}, {"1.5", "1.5"}};
        rsx_fp_text_put(hd, k_shadow_cell);
        for (uint32_t k = 0; k < 4; k++)
            rsx_fp_text_printf(hd, k_shadow_bilinear_tap, k, t, u, offsets[k][0], offsets[k][1], k, u, k);
        rsx_fp_text_put(hd, k_shadow_bilinear_end);
    } else {
        rsx_fp_text_printf(hd, k_shadow_point, t, u, u);
    }
}

// Declares t0 to t15 whether or not the body samples them, either as one array or one by one.
void fp_header_textures(rsx_fp_text& hd, const rsx_fp_shader_facts& f, uint32_t non2d)
{
    if (!non2d) {
        rsx_fp_text_put(hd, "Texture2D    rsx_tex[16] : register(t0);\n");
        return;
    }
    for (uint32_t u = 0; u < 16; u++) {
        // A unit with both mask bits set is declared as a cube map.
        const char* type = (f.cube_mask >> u & 1)     ? "TextureCube"
                           : (f.volume_mask >> u & 1) ? "Texture3D  "
                                                      : "Texture2D  ";
        rsx_fp_text_printf(hd, "%s rsx_tex%u : register(t%u);\n", type, u, u);
    }
}

// Opens main, whose closing brace comes from the epilogue. The structure's members t0 to tn-1 and
// depth are the ones the epilogue assigns.
void fp_header_entry(rsx_fp_text& hd, const fp_outputs& o)
{
    if (!o.multi()) {
        rsx_fp_text_put(hd, "float4 main(PSInput input) : SV_TARGET {\n");
        return;
    }
    rsx_fp_text_put(hd, "struct PSOutput {\n");
    for (uint32_t k = 0; k < o.n; k++)
        rsx_fp_text_printf(hd, "    float4 t%u : SV_TARGET%u;\n", k, k);
    if (o.depth)
        rsx_fp_text_put(hd, "    float depth : SV_Depth;\n");
    rsx_fp_text_put(hd, "};\nPSOutput main(PSInput input) {\n");
}

// Searches the finished body for the names it uses and declares those, followed by what the facts
// ask for. The entry line must come last, since the body's first statement follows it directly.
void fp_build_header(rsx_fp_text& hd, const rsx_fp_text& body, const rsx_fp_shader_facts& f)
{
    const uint32_t non2d = f.cube_mask | f.volume_mask;
    rsx_fp_text_put(hd, k_input_struct);
    if (rsx_fp_text_contains(body, "input.tc8") || rsx_fp_text_contains(body, "input.tc9"))
        rsx_fp_text_put(hd, "    float4 tc8:TEXCOORD8; float4 tc9:TEXCOORD9;\n");
    if (rsx_fp_text_contains(body, "input._rsx_front"))
        rsx_fp_text_put(hd, "    bool _rsx_front : SV_IsFrontFace;\n");
    rsx_fp_text_put(hd, "};\n");
    if (rsx_fp_text_contains(body, "_rsx_inv_w("))
        rsx_fp_text_put(hd, k_inv_w);
    if (rsx_fp_text_contains(body, "_rsx_wpos("))
        rsx_fp_text_put(hd, f.buffered ? k_wpos_buffered : "#define _rsx_wpos(p) (p)\n");
    fp_header_textures(hd, f, non2d);
    rsx_fp_text_put(hd, "SamplerState rsx_samp[16] : register(s0);\n");
    // An HLSL array cannot have zero elements, so a program without inline constants still gets
    // one; fp_alpha behind it is needed by the position macro too.
    if (f.buffered)
        rsx_fp_text_printf(hd,
                           "cbuffer PSConstants : register(b1) {\n    float4 fp_constants[%u];\n"
                           "    float4 fp_alpha;\n};\n",
                           f.constant_count ? f.constant_count : 1);
    // A null descriptor table ends the loop before its first access. A unit needs both its sampled
    // bit and a nonzero mode to get functions.
    for (uint32_t u = 0; f.shadow && u < 16; u++)
        if ((f.sampled_units >> u & 1) && f.shadow[u].mode)
            fp_header_shadow(hd, u, f.shadow[u], non2d);
    if (f.gamma_units || rsx_fp_text_contains(body, "_rsx_gamma_input("))
        rsx_fp_text_put(hd, k_gamma_input);
    if (f.bx2_units || f.expand_units || rsx_fp_text_contains(body, "_rsx_expand_input("))
        rsx_fp_text_put(hd, k_expand_input);
    if (f.uses_pack)
        rsx_fp_text_put(hd, k_pack_functions);
    fp_header_entry(hd, fp_outputs_of(f));
}

// Replaces every occurrence of `from` by `to` (of the same length).
void fp_replace_same_length(char* text, const char* from, const char* to)
{
    const size_t n = strlen(from);
    // The search resumes behind the replaced text, and exactly n bytes are copied, so neither the
    // text's length nor its terminating zero changes.
    for (char* p = strstr(text, from); p; p = strstr(p + n, from))
        memcpy(p, to, n);
}

} // namespace

HOST_STATE_UNIT(rsx_fp_assemble, host_floor::shaders, fp_assemble_forget);

rsx_fp_text rsx_fp_text_over(char* buf, uint32_t cap)
{
    if (buf && cap)
        buf[0] = 0;
    return {buf, cap, 0, buf && cap};
}

void rsx_fp_text_put(rsx_fp_text& t, const char* s)
{
    const size_t n = strlen(s);
    // The sum is taken in 64 bits so that it cannot wrap. Testing ok first means that a short
    // piece is refused as well once a longer one has failed, which keeps gaps out of the text.
    if (!t.ok || uint64_t(t.len) + n + 1 > t.cap) {
        t.ok = false;
        return;
    }
    // Copying n + 1 bytes keeps the text terminated after every append, which the searches in
    // rsx_fp_text_contains rely on.
    memcpy(t.buf + t.len, s, n + 1);
    t.len += uint32_t(n);
}

void rsx_fp_text_printf(rsx_fp_text& t, const char* fmt, ...)
{
    // Every formatted piece is short (operands of at most 199 characters,
    // expressions of at most 639), so it is formatted aside and appended whole.
    char piece[2048];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole piece would have had, so 2048 or more means it was
    // cut. The text is failed instead of receiving half a statement.
    if (n < 0 || size_t(n) >= sizeof piece) {
        t.ok = false;
        return;
    }
    rsx_fp_text_put(t, piece);
}

bool rsx_fp_text_contains(const rsx_fp_text& t, const char* s)
{
    return t.buf && t.cap && strstr(t.buf, s);
}

int rsx_fp_output_of(bool half, uint32_t reg)
{
    // h6 gives 2, for example, while r1 gives -1 because it feeds no colour output.
    for (int k = 0; k < 4; k++)
        if (k_output_reg[half][k] == reg)
            return k;
    return -1;
}

void rsx_fp_body_begin(rsx_fp_text& body)
{
    rsx_fp_text_put(body, RSX_FP_BODY_PROLOGUE);
}

void rsx_fp_body_epilogue(rsx_fp_text& body, const rsx_fp_shader_facts& f)
{
    const fp_outputs o = fp_outputs_of(f);
    const char* file = o.half ? "h" : "r";
    if (!o.multi()) {
        // A NaN is unequal to itself, so the select turns just those components into 0: (0.5, NaN,
        // 1, 1) leaves as (0.5, 0, 1, 1).
        rsx_fp_text_printf(body, "    float4 _o = %s[0];\n    return (_o == _o) ? _o : (float4)0;\n}\n", file);
        return;
    }
    rsx_fp_text_put(body, "    PSOutput _out;\n");
    for (uint32_t k = 0; k < o.n; k++)
        rsx_fp_text_printf(body, "    float4 _o%u = %s[%u];\n    _out.t%u = (_o%u == _o%u) ? _o%u : (float4)0;\n", k,
                           file, k_output_reg[o.half][k], k, k, k, k);
    // Depth comes from file r even when the colours come from file h.
    if (o.depth)
        rsx_fp_text_put(body, "    float _d = r[1].z;\n    _out.depth = (_d == _d) ? saturate(_d) : 0.0;\n");
    rsx_fp_text_put(body, "    return _out;\n}\n");
}

bool rsx_fp_assemble(rsx_fp_text& body, const rsx_fp_shader_facts& f)
{
    if (!body.ok)
        return false;
    char header[RSX_FP_HEADER_BYTES];
    rsx_fp_text hd = rsx_fp_text_over(header, sizeof header);
    fp_build_header(hd, body, f);
    // Checked before anything moves, so a header that does not fit leaves the body as it was. A
    // header of 3000 and a body of 500 characters need 3501 bytes.
    if (!hd.ok || uint64_t(hd.len) + body.len + 1 > body.cap)
        return false;
    // Source and destination overlap when the body is longer than the header, hence memmove; the
    // extra byte carries the terminating zero along. The header is then copied without its own
    // zero, which would overwrite the body's first character.
    memmove(body.buf + hd.len, body.buf, size_t(body.len) + 1);
    memcpy(body.buf, header, hd.len);
    body.len += hd.len;
    return true;
}

int32_t rsx_fp_apply_unnorm_scale(char* text, int32_t capacity, uint32_t units, const rsx_fp_unit_dims* dims,
                                  uint32_t skip_mask, uint32_t volume_mask)
{
    if (!text || !dims || !units)
        return 0;
    // A negative capacity counts as 0, so the first insertion fails and the result is -1.
    const uint64_t cap = capacity > 0 ? uint64_t(capacity) : 0;
    int32_t rewritten = 0;
    uint64_t len = strlen(text);
    bool fits = true;
    for (uint32_t i = 0; i < 16 && fits; i++) {
        if (!(units >> i & 1) || (skip_mask >> i & 1))
            continue;
        const rsx_fp_unit_dims d = dims[i];
        const bool volume = volume_mask >> i & 1;
        if (!d.width || !d.height || (volume && !d.depth))
            continue;
        // For a 1280 x 720 texture the factor reads " * float2(0.00078125, 0.00138888889)". Nine
        // significant digits are enough to give back the same 32-bit float.
        char scale[96];
        if (volume)
            snprintf(scale, sizeof scale, " * float3(%.9g, %.9g, %.9g)", 1.0 / d.width, 1.0 / d.height, 1.0 / d.depth);
        else
            snprintf(scale, sizeof scale, " * float2(%.9g, %.9g)", 1.0 / d.width, 1.0 / d.height);
        const size_t scale_len = strlen(scale);
        char patterns[2][48];
        // These are the two spellings fp_texture_name can produce, followed by the sampler
        // argument and its comma.
        snprintf(patterns[0], sizeof patterns[0], "rsx_tex[%u].Sample(rsx_samp[%u],", i, i);
        snprintf(patterns[1], sizeof patterns[1], "rsx_tex%u.Sample(rsx_samp[%u],", i, i);
        for (int k = 0; k < 2 && fits; k++) {
            // The search starts from the beginning each time, which ends only because a rewritten
            // call is renamed. It also finds a call nested in another one's coordinate.
            for (char* m = strstr(text, patterns[k]); m; m = strstr(text, patterns[k])) {
                // The call's "(" is the last one of the match; find its ")".
                char* p = m + strlen(patterns[k]);
                while (*p != '(')
                    p--;
                int depth = 0;
                // Counts parentheses from the call's own, so those inside the coordinate are
                // passed over and p stops at the one that ends the argument list.
                for (; *p; p++) {
                    depth += *p == '(' ? 1 : *p == ')' ? -1 : 0;
                    if (!depth)
                        break;
                }
                // An unclosed call cannot be rewritten, so this spelling is given up and the next
                // one tried.
                if (!*p)
                    break;
                if (len + scale_len + 1 > cap) {
                    fits = false;
                    break;
                }
                // Opens the gap in front of the ")". With len = 100 and the parenthesis at 40, 61
                // bytes move, terminating zero included.
                memmove(p + scale_len, p, size_t(len - uint64_t(p - text)) + 1);
                memcpy(p, scale, scale_len);
                len += scale_len;
                rewritten++;
                memcpy(m, "rsx_TEX", 7);   // not found again
            }
        }
    }
    // Also runs after a failed insertion, so the temporary name never remains in the text.
    fp_replace_same_length(text, "rsx_TEX", "rsx_tex");
    return fits ? rewritten : -1;
}
