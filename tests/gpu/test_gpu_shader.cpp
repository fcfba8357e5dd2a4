// The HLSL compiler: the shader shapes the renderer compiles, the signatures
// that callers read, register bindings, varying locations, SV_Position.w in
// pixel shaders, error text, and compiles from several threads at once.
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/gpu/gpu_shader_spirv.h"

#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One compile, released at the end of the scope.
struct compiled {
    gpu_result result = gpu_e_fail;
    gpu_blob* code = nullptr;
    gpu_blob* errors = nullptr;

    // A failed compile is not reported here: the result is stored, and the test has to check it
    // before it touches the code. The text length comes from the string, so a test of the length
    // argument has to call gpu_compile directly.
    compiled(const std::string& text, const char* target, uint32_t flags = 0, const char* name = "test",
             const gpu_shader_macro* defines = nullptr, const char* entry = "main") {
        result = gpu_compile(text.data(), text.size(), name, defines, nullptr, entry, target, flags, 0, &code, &errors);
    }
    // Either blob may be missing, for instance errors after a clean compile, hence the two
    // separate checks.
    ~compiled() {
        if (code) code->release();
        if (errors) errors->release();
    }
    // A copy would hold the same two blobs and release them a second time.
    compiled(const compiled&) = delete;
    compiled& operator=(const compiled&) = delete;

    // data() and size() need a code blob, so they may be called only after a successful compile.
    // spirv() tests code first and can be called without one.
    const void* data() const { return code->get_buffer_pointer(); }
    size_t size() const { return code->get_buffer_size(); }
    std::string error_text() const {
        // The string ends at the first NUL in the blob. BrokenProgramsReturnTheirErrorText checks
        // separately that this is also the end of the blob.
        return errors ? std::string(static_cast<const char*>(errors->get_buffer_pointer())) : std::string();
    }
    std::vector<uint32_t> spirv() const {
        const uint32_t* w = nullptr;
        size_t n = 0;
        // A missing blob and a container without SPIR-V both give an empty vector, which a test
        // can tell from real code because a module has at least its header.
        if (!code || !gpu_shader_spirv(data(), size(), &w, &n)) return {};
        return std::vector<uint32_t>(w, w + n);
    }
    std::string disassembly() const {
        std::string text;
        spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
        // Friendly names print ids as %input_a0 instead of numbers, and the lookups below search
        // for such names. Indentation is not requested, so a line starts directly with its result
        // id or opcode, as result_of and decoration require.
        tools.Disassemble(spirv(), &text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES);
        return text;
    }
};

// The attribute input mask of a container, read byte by byte the way the
// vertex-shader cache reads it (bit n for every ATTRn input element whose
// read mask is nonzero; -1 for anything else in the first ISGN chunk).
int attr_mask_of(const void* code, size_t size) {
    const auto* b = static_cast<const uint8_t*>(code);
    auto u32 = [&](size_t at) {
        // Copied byte by byte, because an offset taken from the container need not be aligned for
        // a uint32_t.
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    };
    // The fixed header takes 32 bytes: the tag, a 16-byte digest, a version word, the total size
    // at byte 24 and the chunk count at byte 28. The chunk offsets follow it.
    if (!b || size < 32 || memcmp(b, "DXBC", 4) != 0) return -1;
    uint32_t c = u32(28);
    // The product is computed in 64 bits, so a huge chunk count cannot wrap round and pass the
    // size check.
    if (c == 0 || size < 32 + 4ull * c) return -1;
    for (uint32_t i = 0; i < c; i++) {
        uint64_t o = u32(32 + 4 * i);
        if (size < o + 8) return -1;
        if (memcmp(b + o, "ISGN", 4) != 0) continue;
        // A chunk is a tag, a length word and d bytes of payload starting at o + 8. A signature
        // payload holds the element count, one more word and then 24 bytes per element, so e
        // elements need 8 + 24 * e bytes; four need 104.
        uint64_t d = u32(o + 4);
        if (d < 8 || o + 8 + d > size) return -1;
        uint64_t e = u32(o + 8);
        if (d < 8 + 24 * e) return -1;
        int mask = 0;
        for (uint64_t k = 0; k < e; k++) {
            size_t el = size_t(o + 16 + 24 * k);
            uint32_t name = u32(el), index = u32(el + 4);
            // The name offset counts from the start of the payload. Comparing five bytes includes
            // the closing NUL, so a longer name such as ATTRIB does not match.
            if (name + 5 > d || memcmp(b + o + 8 + name, "ATTR", 5) != 0 || index > 15) return -1;
            // Byte 21 of an element is its read mask, next to the declared mask at byte 20. An
            // input that is declared but not read therefore sets no bit.
            if (b[el + 21]) mask |= 1 << index;
        }
        // Returning here ends the search at the first ISGN chunk. A signature without elements
        // gives 0, which differs from the -1 for a container without such a chunk.
        return mask;
    }
    return -1;
}

std::vector<gpu_signature_element> signature(const compiled& c, const char* tag) {
    std::vector<gpu_signature_element> out;
    int n = gpu_shader_signature_count(c.data(), c.size(), tag);
    // A negative count skips the loop and gives an empty vector. A failed read is recorded as a
    // test failure but still adds a zeroed element, so the positions of the later ones stay in
    // step with their indices.
    for (int i = 0; i < n; i++) {
        gpu_signature_element e{};
        EXPECT_TRUE(gpu_shader_signature_element(c.data(), c.size(), tag, uint32_t(i), &e));
        out.push_back(e);
    }
    return out;
}

// The first line of a disassembly that contains `text` (without its line
// feed), or an empty string. `text` may end with the line feed.
std::string line_with(const std::string& dis, const std::string& text) {
    const size_t at = dis.find(text);
    if (at == std::string::npos) return {};
    // The search for the previous line feed starts just before the match. A match at 0 is handled
    // apart, because at - 1 would wrap to npos and search the whole text from its end.
    const size_t begin = at == 0 ? 0 : dis.rfind('\n', at - 1) + 1;   // npos + 1 is 0
    // Searching from the match on finds the line feed that ends this line, also when the searched
    // text itself ends with it.
    const size_t end = dis.find('\n', at);
    return dis.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The result name of an instruction line "%name = Op...", without the '%'.
std::string result_of(const std::string& line) {
    const size_t eq = line.find(" = ");
    // For "%12 = OpLoad %float %9" the separator is at 3, so characters 1 and 2 are returned:
    // "12". An instruction without a result gives an empty string.
    return line.size() > 1 && line[0] == '%' && eq != std::string::npos ? line.substr(1, eq - 1) : std::string();
}

// The value of decoration `what` (Binding, Location, DescriptorSet) on the
// variable with friendly name `var` in a disassembly; -1 when absent.
long decoration(const std::string& dis, const std::string& var, const std::string& what) {
    // The percent sign before the name and the space after it make the whole name match: looking
    // for c0 does not find c01.
    const std::string lead = "OpDecorate %" + var + " " + what + " ";
    const std::string line = line_with(dis, lead);
    // Accepts the line only if it starts with the searched text. An empty line from line_with ends
    // up here too, so a missing variable reads as -1.
    if (line.rfind(lead, 0) != 0) return -1;
    const std::string value = line.substr(lead.size());
    // Refuses operands that are not plain digits, on which stol would throw or stop early.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(value);
}

// The friendly name of the variable of cbuffer `block`.
std::string cbuffer_var(const std::string& dis, const std::string& block) {
    // The variable is found by its pointer type, which carries the name of the block, as the
    // variable itself need not. The line feed in the search text pins the match to the end of the
    // line, where the storage class is the last operand.
    return result_of(line_with(dis, " = OpVariable %_ptr_Uniform_" + block + " Uniform\n"));
}

// ---- The shapes of the renderer's shaders ----------------------------------------------------------

const char* const k_vs_output_and_constants =
    "struct VSOutput {\n    float4 pos:SV_Position; float4 col0:COLOR0; float4 col1:COLOR1;\n    float4 fog:FOG;\n"
    "    float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3;\n"
    "    float4 t4:TEXCOORD4; float4 t5:TEXCOORD5; float4 t6:TEXCOORD6; float4 t7:TEXCOORD7;\n"
    "    float4 t8:TEXCOORD8; float4 t9:TEXCOORD9;\n};\n"
    "cbuffer VPConst : register(b0) {\n    float4 vp_c[512];\n    float4 vp_posscale;\n    float4 vp_posoffset;\n};\n"
    "float vp_mul1(float a, float b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }\n"
    "float4 vp_mul(float4 a, float4 b) { return float4(vp_mul1(a.x, b.x), vp_mul1(a.y, b.y), vp_mul1(a.z, b.z), vp_mul1(a.w, b.w)); }\n"
    "float vp_dot3(float4 a, float4 b) { float4 m = vp_mul(a, b); return m.x + m.y + m.z; }\n"
    "float vp_dot4(float4 a, float4 b) { float4 m = vp_mul(a, b); return m.x + m.y + m.z + m.w; }\n";

// Goes at the end of main: it reads the output registers and closes the function. The fog takes
// o[5].x in all four components, t0 to t8 come from o[7] to o[15], and t9 comes from o[6]. The
// registers must be spelled o[n], since slim_vertex_program rewrites exactly that text.
const char* const k_vs_epilogue =
    "    VSOutput Out;\n    float4 _p = o[0];\n"
    "    Out.pos = float4(_p.xyz * vp_posscale.xyz + _p.w * vp_posoffset.xyz, _p.w);\n"
    "    Out.col0 = o[1]; Out.col1 = o[2]; Out.fog = o[5].xxxx;\n"
    "    Out.t0=o[7];  Out.t1=o[8];  Out.t2=o[9];  Out.t3=o[10];\n"
    "    Out.t4=o[11]; Out.t5=o[12]; Out.t6=o[13]; Out.t7=o[14];\n"
    "    Out.t8=o[15]; Out.t9=o[6];\n    return Out;\n}\n";

// A translated vertex program in the general form: all sixteen inputs, the
// register arrays, a vertex texture, and the program-counter loop with its
// call stack and relative constant addressing.
std::string vertex_program_with_flow() {
    std::string s = "struct VSInput {\n";
    for (int i = 0; i < 16; i++) s += "    float4 a" + std::to_string(i) + ":ATTR" + std::to_string(i) + ";\n";
    s += "};\n";
    s += k_vs_output_and_constants;
    s += "Texture2D rsx_vtex0 : register(t16);\nSamplerState rsx_vsamp0 : register(s0);\n";
    s += "VSOutput main(VSInput input) {\n    float4 v[16];\n";
    // This copies all sixteen inputs into the array, including those the program does not use
    // later. The signature test therefore allows more read inputs than the program needs.
    for (int i = 0; i < 16; i++) s += "    v[" + std::to_string(i) + "]=input.a" + std::to_string(i) + ";\n";
    // The blocks run as follows. Block 0 pushes 3 and jumps to 5, which runs in the same pass and
    // returns to 3. The next pass runs block 3, which goes to 6 if cc[0].x is negative and
    // otherwise to 5. Block 6 sets _pc to -1; block 5 does so too, now that the call stack is
    // empty. A negative _pc ends the loop, and 16384 passes bound it. The mask 511 keeps the
    // relative constant index inside vp_c[512].
    s += "    float4 r[32]; float4 o[16];\n"
         "    [unroll] for (int _i=0;_i<32;_i++) r[_i]=(float4)0;\n"
         "    [unroll] for (int _j=0;_j<16;_j++) o[_j]=float4(0,0,0,1);\n"
         "    int4 a0 = (int4)0; int4 a1 = (int4)0;\n"
         "    float4 cc[2]; cc[0] = (float4)0; cc[1] = (float4)0;\n"
         "    int _pc = 0; int _cs[8]; int _csp = 0;\n"
         "    [loop] for (int _it = 0; _it < 16384 && _pc >= 0; _it++) {\n"
         "    if (_pc == 0) {\n"
         "    { int4 _a = (int4)floor((v[3]).xyzw); a0.x = _a.x; }\n"
         "    { float4 _v = (float4)(vp_dot4(((v[0]).xyzw),((vp_c[(12u + a0.x) & 511u]).xyzw))); _v = saturate(_v);\n"
         "        o[0].x = _v.x;\n    }\n"
         "    { float4 _v = (float4)(vp_mul((v[1]).xyzw,(vp_c[4]).xyzw)+(-(r[2]).wzyx));\n"
         "        o[1].xyzw = _v.xyzw;\n        r[2].xyzw = _v.xyzw;\n        cc[0].xyzw = _v.xyzw;\n    }\n"
         "    /* FLOW CAL @2 -> 5 cond=7 test=0 swz=xyzw */\n"
         "        if (true) { _cs[_csp] = 3; _csp = min(_csp + 1, 7); _pc = 5; } else _pc = 3;\n"
         "    }\n"
         "    if (_pc == 3) {\n"
         "    { float4 _v = (float4)(float4(1.0, max((v[2]).x, 0.0), ((v[2]).x > 0.0) ? exp2(clamp((v[2]).w, -127.996, 127.996) * log2(max((v[2]).y, 1e-10))) : 0.0, 1.0));\n"
         "        if (cc[0].x < 0.0) o[7].x = _v.x;\n        if (cc[0].y < 0.0) o[7].y = _v.y;\n    }\n"
         "    /* FLOW BRA @4 -> 6 cond=1 test=1 swz=xxxx */\n"
         "        _pc = (cc[0].x < 0.0) ? 6 : 5;\n"
         "    }\n"
         "    if (_pc == 5) {\n"
         "    { float4 _v = (float4)(rsx_vtex0.SampleLevel(rsx_vsamp0, (v[8]).xy, 0.0));\n        o[8].xyzw = _v.xyzw;\n    }\n"
         "    { float4 _v = (float4)(rsqrt(max(abs((r[2]).x), 1e-10)));\n        o[5].x = _v.x;\n    }\n"
         "    /* FLOW RET @5 -> 0 cond=7 test=0 swz=xyzw */\n"
         "        if (true) { if (_csp > 0) { _csp--; _pc = _cs[_csp]; } else _pc = -1; } else _pc = 6;\n"
         "    }\n"
         "    if (_pc == 6) {\n"
         "    { float4 _v = (float4)(vp_dot3(((v[15]).xyzw),((vp_c[511]).xyzw)));\n        o[15].xy = _v.xy;\n    }\n"
         "        _pc = -1;\n    }\n"
         "    }\n";
    s += k_vs_epilogue;
    return s;
}

// The same kind of program after the flattening rewrite: no loop, scalars
// instead of register arrays, and a compact input list with only the vertex index.
std::string slim_vertex_program() {
    // Builds one declaration and one line of assignments. For two registers v with the value X
    // that is "float4 v_0, v_1;" followed by "v_0=X; v_1=X;".
    auto names = [](const char* letter, int n, const char* init) {
        std::string decl = "    float4 ", set;
        for (int i = 0; i < n; i++) {
            decl += std::string(i ? ", " : "") + letter + "_" + std::to_string(i);
            set += std::string(" ") + letter + "_" + std::to_string(i) + "=" + init + ";";
        }
        return decl + ";\n   " + set + "\n";
    };
    std::string s = "struct VSInput {\n    uint vertex_id:SV_VertexID;\n};\n";
    s += k_vs_output_and_constants;
    s += "VSOutput main(VSInput input) {\n";
    // The scalars take the place of v[16], r[32] and o[16] of the general form. The body then uses
    // v_0, r_4, o_0 and o_1, so the counts must cover those numbers.
    s += names("v", 16, "float4(0,0,0,1)");
    s += names("r", 32, "(float4)0");
    s += names("o", 16, "float4(0,0,0,1)");
    s += "    int4 a0 = (int4)0; int4 a1 = (int4)0;\n"
         "    float4 cc[2]; cc[0] = (float4)0; cc[1] = (float4)0;\n"
         "    {\n"
         "    { float4 _v = (float4)(vp_dot4(((v_0).xyzw),((vp_c[0]).xyzw)));\n        o_0.x = _v.x;\n    }\n"
         "    { float4 _v = (float4)(vp_dot4(((v_0).xyzw),((vp_c[3]).xyzw)));\n        o_0.w = _v.w;\n    }\n"
         "    { float4 _v = (float4)(frac(r_4) + (float)input.vertex_id);\n        o_1.xyzw = _v.xyzw;\n    }\n"
         "    }\n";
    std::string epilogue = k_vs_epilogue;
    // Turns o[5].xxxx into o_5.xxxx, because this program has no array o. The closing bracket is
    // part of the search text, so o[1] does not match inside o[15]. The replacement does not
    // contain the searched text, so the inner loop ends.
    for (int i = 15; i >= 0; i--) {
        const std::string from = "o[" + std::to_string(i) + "]", to = "o_" + std::to_string(i);
        for (size_t at; (at = epilogue.find(from)) != std::string::npos;) epilogue.replace(at, from.size(), to);
    }
    return s + epilogue;
}

// The struct is left open. fragment_program_2d appends two more coordinates and the front-face
// flag before closing it; fragment_program_non_2d closes it at once.
const char* const k_ps_input =
    "struct PSInput {\n    float4 position : SV_POSITION; float4 col0 : COLOR0; float4 col1 : COLOR1;\n    float4 fog : FOG;\n"
    "    float4 tc0:TEXCOORD0; float4 tc1:TEXCOORD1; float4 tc2:TEXCOORD2; float4 tc3:TEXCOORD3;\n"
    "    float4 tc4:TEXCOORD4; float4 tc5:TEXCOORD5; float4 tc6:TEXCOORD6; float4 tc7:TEXCOORD7;\n";

// These are locals, so the text has to be inserted after the opening brace of main. Everything is
// set to zero because the programs read registers they have not written, such as r[3] and r[7] in
// the 2D program.
const char* const k_ps_registers =
    "    float4 r[48]; float4 h[48];\n"
    "    [unroll] for (int _i = 0; _i < 48; _i++) { r[_i] = (float4)0; h[_i] = (float4)0; }\n"
    "    float4 cc0 = (float4)0; float4 cc1 = (float4)0;\n";

// A translated fragment program of 2D units: texture and sampler arrays, the
// per-draw constants as the fix-ups leave them, nested flow, a loop with a
// break, discard, two render targets, depth export and the alpha test.
std::string fragment_program_2d() {
    std::string s = k_ps_input;
    // The shapes are compiled without macros, so _rsx_inv_w takes the branch that divides by w.
    // fp_alpha is all zero here, which makes _rsx_wpos return the position unchanged: no offset is
    // added and y is not flipped.
    s += "    float4 tc8:TEXCOORD8; float4 tc9:TEXCOORD9;\n    bool _rsx_front : SV_IsFrontFace;\n};\n"
         "#ifdef RSX_FRAGCOORD_W_IS_RCP\n#define _rsx_inv_w(p) ((p).w)\n#else\n#define _rsx_inv_w(p) (1.0 / (p).w)\n#endif\n"
         "#define _rsx_wpos(p) float4((p).x + fp_alpha.z, (fp_alpha.y != 0.0 ? fp_alpha.y - (p).y : (p).y) + fp_alpha.z, (p).z, (p).w)\n"
         "Texture2D    rsx_tex[16] : register(t0);\n"
         "SamplerState rsx_samp[16] : register(s0);\n"
         "cbuffer PSConstants : register(b1) {\n    float4 rsx_texscale[4];\n    float4 rsx_alphatest;\n    float4 fp_constants[3];\n};\n"
         "static const float4 fp_alpha = float4(0, 0, 0, 0);\n"
         "uint _rsx_pk4ub(float4 v) { uint4 b = (uint4)round(saturate(v) * 255.0); return b.x | b.y << 8 | b.z << 16 | b.w << 24; }\n"
         "float4 _rsx_up2h(float v) { uint u = asuint(v); return float4(f16tof32(u & 65535), f16tof32(u >> 16), f16tof32(u & 65535), f16tof32(u >> 16)); }\n"
         "float4 _rsx_gamma_input(float4 v, uint mask) {\n"
         "    float4 d = v > 0.04045 ? pow(max((v + 0.055) / 1.055, 0), 2.4) : v / 12.92;\n"
         "    return float4((mask & 1u) ? d.x : v.x, (mask & 2u) ? d.y : v.y, (mask & 4u) ? d.z : v.z, (mask & 8u) ? d.w : v.w);\n}\n"
         "float4 _rsx_akill(uint u, float4 v) {\n    if (rsx_texscale[u].z != 0.0 && v.a < 0.000001) discard;\n    return v;\n}\n"
         "struct PSOutput {\n    float4 t0 : SV_TARGET0;\n    float4 t1 : SV_TARGET1;\n    float depth : SV_Depth;\n};\n"
         "PSOutput main(PSInput input) {\n";
    s += k_ps_registers;
    // The texture and sampler arrays are indexed with constants only; a varying index into such an
    // array is one of the refused programs further down. The mask 7 makes _rsx_gamma_input convert
    // x, y and z and leave w alone. Comparing a value with itself is false for NaN, so the outputs
    // replace NaN with 0. In the alpha test, function 6 with reference 0.5 keeps alpha 0.5 and
    // above, 7 keeps everything, and 0 discards.
    s += "    { float4 _v = (float4)(_rsx_akill(0u, rsx_tex[0].Sample(rsx_samp[0], (input.tc0 * _rsx_inv_w(input.position)).xy * float2(0.0015625, 0.00208333333)))); r[0].xyzw = _v.xyzw; }\n"
         "    { float4 _v = (float4)(_rsx_gamma_input(rsx_tex[3].Sample(rsx_samp[3], (input.tc1).xy / (input.tc1).w), 7u)) * 2.0; _v = saturate(_v); h[4].xyzw = _v.xyzw; }\n"
         "    { float4 _v = (float4)(rsx_tex[15].SampleLevel(rsx_samp[15], (r[1]).xy, (fp_constants[0]).x));\n"
         "      cc0.xyzw = _v.xyzw;\n    }\n"
         "    if (cc0.x > 0.0) {\n"
         "    { float4 _v = (float4)(lerp((r[3]), (fp_constants[1]), (input.col0)));\n"
         "      float4 _p = (float4)((cc0).xyzw >= (float4)0.0);\n"
         "      r[2].xyzw = (_p.xyzw != 0.0) ? _v.xyzw : r[2].xyzw;\n"
         "      cc1.xyzw = r[2].xyzw;\n    }\n"
         "    } else {\n"
         "    { float4 _v = (float4)(asfloat(_rsx_pk4ub(input.col1))); r[5].x = _v.x; }\n"
         "    }\n"
         "    if (cc1.x != 0.0) [loop] for (int _l0 = 0; _l0 < 4; _l0 += 1) {\n"
         "    { float4 _v = (float4)(rsx_tex[2].SampleBias(rsx_samp[2], (input.tc2).xy, (r[7]).x)); r[7].xyzw = _v.xyzw; }\n"
         "    if (cc0.y < 0.0) break;\n"
         "    }\n"
         "    { float4 _v = (float4)(_rsx_up2h((r[5]).x) + _rsx_wpos(input.position) + input.tc9 + (input._rsx_front ? 1.0 : 0.0)); r[1].xyzw = _v.xyzw; }\n"
         "    if (any(cc1.xyzw < (float4)0)) discard;\n"
         "    PSOutput _out;\n"
         "    float4 _o0 = r[0];\n    _out.t0 = (_o0 == _o0) ? _o0 : (float4)0;\n"
         "    float4 _o1 = r[2];\n    _out.t1 = (_o1 == _o1) ? _o1 : (float4)0;\n"
         "    float _d = r[1].z;\n    _out.depth = (_d == _d) ? saturate(_d) : 0.0;\n"
         "    PSOutput _rsx_out = _out;\n"
         "    if (rsx_alphatest.x != 0.0) {\n"
         "        const float _rsx_a = _rsx_out.t0.a, _rsx_r = rsx_alphatest.y;\n"
         "        const uint _rsx_f = (uint)rsx_alphatest.z;\n"
         "        const bool _rsx_pass =\n"
         "            _rsx_f == 1u ? _rsx_a <  _rsx_r : _rsx_f == 2u ? _rsx_a == _rsx_r :\n"
         "            _rsx_f == 3u ? _rsx_a <= _rsx_r : _rsx_f == 4u ? _rsx_a >  _rsx_r :\n"
         "            _rsx_f == 5u ? _rsx_a != _rsx_r : _rsx_f == 6u ? _rsx_a >= _rsx_r :\n"
         "            _rsx_f == 7u;\n"
         "        if (!_rsx_pass) discard;\n    }\n"
         "    return _rsx_out;\n}\n";
    return s;
}

// A fragment program with cube and volume units (one declaration per unit)
// and a depth-compare unit with the 2x2 blended lookup.
std::string fragment_program_non_2d() {
    std::string s = k_ps_input;
    s += "};\n";
    // The units have different types, so they cannot share one array. Unit 1 is a cube and unit 2
    // a volume, and u is both the number in the name and the t register.
    for (int u = 0; u < 16; u++) {
        const char* type = u == 1 ? "TextureCube" : u == 2 ? "Texture3D  " : "Texture2D  ";
        s += std::string(type) + " rsx_tex" + std::to_string(u) + " : register(t" + std::to_string(u) + ");\n";
    }
    s += "SamplerState rsx_samp[16] : register(s0);\n"
         "float _rsx_shadow_cmp4(float reference, float depth) { return (float)(depth <= reference); }\n"
         "float4 _rsx_shadow4(float3 coordinate) {\n    float reference = saturate(coordinate.z);\n"
         "    uint width, height; rsx_tex4.GetDimensions(width, height);\n    float2 size = float2(width, height);\n"
         "    float2 uv = coordinate.xy;\n"
         "    float2 position = uv * size - 0.5;\n    float2 base = floor(position); float2 fraction = position - base;\n";
    // Offsets from the base texel to the centres of the 2x2 block. With a width of 4 and u = 0.5
    // the position is 0.5 * 4 - 0.5 = 1.5, so the base is 1, the fraction is 0.5, and the samples
    // fall at 1.5 / 4 and 2.5 / 4.
    const char* off[4][2] = {{"0.5", "0.5"}, {"1.5", "0.5"}, {"0.5", "1.5"}, {"1.5", "1.5"}};
    for (int k = 0; k < 4; k++)
        s += "    float d" + std::to_string(k) + " = rsx_tex4.SampleLevel(rsx_samp[4], (base + float2(" + off[k][0] + ", " +
             off[k][1] + ")) / size, 0.0).r;\n    float c" + std::to_string(k) + " = _rsx_shadow_cmp4(reference, d" +
             std::to_string(k) + ");\n";
    // Blends the four comparison results, each 0 or 1, rather than the depths. With c0 and c2 at
    // 1, c1 and c3 at 0 and fraction.x at 0.25, both rows give 0.75 and so does the result.
    s += "    return (float4)lerp(lerp(c0, c1, fraction.x), lerp(c2, c3, fraction.x), fraction.y);\n}\n"
         "float4 main(PSInput input) : SV_TARGET {\n";
    s += k_ps_registers;
    // Unit 1 is sampled with a three-component direction and unit 2 with a coordinate divided by
    // w. Unit 4 is reached through _rsx_shadow4, which compares in the shader and so needs no
    // comparison sampler.
    s += "    { float4 _v = (float4)(rsx_tex1.Sample(rsx_samp[1], (input.tc1).xyz)); r[0].xyzw = _v.xyzw; }\n"
         "    { float4 _v = (float4)(rsx_tex2.Sample(rsx_samp[2], (input.tc2).xyz / (input.tc2).w)); r[1].xyzw = _v.xyzw; }\n"
         "    { float4 _v = (float4)(_rsx_shadow4((input.tc4).xyz)); r[2].xyzw = _v.xyzw; }\n"
         "    { float4 _v = (float4)(rsx_tex0.Sample(rsx_samp[0], (input.tc0).xy)); h[0].xyzw = _v.xyzw; }\n"
         "    { float4 _v = (float4)(r[0] * r[1] + r[2]); r[0].xyzw = _v.xyzw; }\n"
         "    float4 _o = r[0];\n    return (_o == _o) ? _o : (float4)0;\n}\n";
    return s;
}

// The matrix is applied as a sum of columns scaled by x, y and z, plus the fourth column for an
// implied w of 1. No matrix type is used, so no row or column packing rule comes into play.
const char* const k_vs_basic =
    "cbuffer cb0 : register(b0) { float4 mvp_col0; float4 mvp_col1; float4 mvp_col2; float4 mvp_col3; };\n"
    "struct VSIn { float3 pos : POSITION; float4 col : COLOR; };\n"
    "struct VSOut { float4 pos : SV_POSITION; float4 col : COLOR; };\n"
    "VSOut main(VSIn i) { VSOut o;\n"
    "    o.pos = mvp_col0 * i.pos.x + mvp_col1 * i.pos.y + mvp_col2 * i.pos.z + mvp_col3;\n"
    "    o.col = i.col; return o; }\n";
const char* const k_ps_basic =
    "struct PSIn { float4 pos : SV_POSITION; float4 col : COLOR; };\n"
    "float4 main(PSIn i) : SV_TARGET { return i.col; }\n";
const char* const k_ps_tex =
    "Texture2D tex : register(t0);\nSamplerState smp : register(s0);\n"
    "struct PSIn { float4 pos : SV_POSITION; float4 col : COLOR; float2 uv : TEXCOORD; };\n"
    "float4 main(PSIn i) : SV_TARGET {\n"
    "    float c = tex.Sample(smp, float2(i.uv.x * 10.0, i.uv.y * 8.0 + 0.59)).r;\n"
    "    return float4(i.col.rgb, i.col.a * c); }\n";
// Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), and so the corners (-1,1), (3,1) and
// (-1,-3). That triangle covers the whole clip square without a vertex buffer.
const char* const k_fullscreen_vs =
    "float4 main(uint id : SV_VertexID) : SV_POSITION {\n"
    "    float2 p = float2((id << 1) & 2, id & 2);\n"
    "    return float4(p * float2(2, -2) + float2(-1, 1), 0, 1); }\n";
// Spreads a 24-bit depth over three channels and puts the stencil in the fourth. For d = 0x123456
// red gets 0x34, green 0x56 and alpha 0x12, and blue takes the stencil byte. saturate keeps d
// within 24 bits, so d >> 16 needs no mask.
const char* const k_depth_copy_ps =
    "Texture2D<float> depth : register(t0);\nTexture2D<uint2> stencil : register(t1);\n"
    "float4 main(float4 pos : SV_POSITION) : SV_TARGET {\n"
    "    int3 p = int3(pos.xy, 0);\n"
    "    uint d = (uint)round(saturate(depth.Load(p)) * 16777215.0);\n"
    "    uint s = stencil.Load(p).y;\n"
    "    return float4((d >> 8) & 255, d & 255, s & 255, d >> 16) / 255.0; }\n";
// Takes the full set of colour, fog and coordinate inputs but reads only c0 and t0. A sample of
// exactly 0.5 is discarded.
const char* const k_coverage_ps =
    "Texture2D tex : register(t0);\nSamplerState smp : register(s0);\n"
    "struct PSIn { float4 pos : SV_Position; float4 c0 : COLOR0; float4 c1 : COLOR1; float4 fog : FOG;\n"
    "    float4 t0 : TEXCOORD0; float4 t1 : TEXCOORD1; float4 t2 : TEXCOORD2; float4 t3 : TEXCOORD3;\n"
    "    float4 t4 : TEXCOORD4; float4 t5 : TEXCOORD5; float4 t6 : TEXCOORD6; float4 t7 : TEXCOORD7; };\n"
    "float4 main(PSIn i) : SV_Target {\n"
    "    if (tex.Sample(smp, i.t0.xy).r <= 0.5) discard;\n"
    "    return float4(i.c0.rgb, 1); }\n";

// name and target point at string literals, while text is owned because several of the programs
// are put together at run time.
struct shape {
    const char* name;
    const char* target;
    std::string text;
};

std::vector<shape> renderer_shapes() {
    return {
        {"vertex program with flow control", "vs_5_0", vertex_program_with_flow()},
        {"flattened vertex program", "vs_5_0", slim_vertex_program()},
        {"fragment program, 2D units", "ps_5_0", fragment_program_2d()},
        {"fragment program, cube, volume and depth-compare units", "ps_5_0", fragment_program_non_2d()},
        {"basic vertex shader", "vs_5_0", k_vs_basic},
        {"basic pixel shader", "ps_5_0", k_ps_basic},
        {"textured pixel shader", "ps_5_0", k_ps_tex},
        {"full-screen triangle", "vs_5_0", k_fullscreen_vs},
        {"depth copy", "ps_5_0", k_depth_copy_ps},
        {"coverage test", "ps_5_0", k_coverage_ps},
    };
}

TEST(GpuShader, RendererShapesCompileToValidVulkanCode) {
    for (const shape& s : renderer_shapes()) {
        // Both settings have to give valid code, since the optimiser could otherwise hide a fault
        // in what the front end produces.
        for (uint32_t flags : {0u, gpu_compile_skip_optimization}) {
            SCOPED_TRACE(std::string(s.name) + (flags ? " (without optimisation)" : ""));
            compiled c(s.text, s.target, flags);
            ASSERT_EQ(c.result, gpu_ok) << c.error_text();
            ASSERT_NE(c.code, nullptr);
            // A clean compile leaves the error blob null instead of returning an empty text.
            EXPECT_EQ(c.errors, nullptr) << c.error_text();
            EXPECT_TRUE(gpu_shader_container_check(c.data(), c.size()));
            uint32_t stated;
            // The word at byte 24 of the header states the size of the whole container and has to
            // agree with the blob that holds it.
            memcpy(&stated, static_cast<const uint8_t*>(c.data()) + 24, 4);
            EXPECT_EQ(stated, c.size());

            // Checked here on its own, so the test does not lean on the compiler's validation.
            std::vector<uint32_t> words = c.spirv();
            ASSERT_FALSE(words.empty());
            std::string problems;
            spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
            // Has to be set before Validate, which reports its findings through this callback;
            // without it the failure message would be empty.
            tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
                problems += m;
                problems += "\n";
            });
            EXPECT_TRUE(tools.Validate(words)) << problems;
            const std::string dis = c.disassembly();
            // The first letter of the target selects the expected stage. The entry point has to be
            // called main.
            const char* model = s.target[0] == 'v' ? "OpEntryPoint Vertex %main \"main\"" : "OpEntryPoint Fragment %main \"main\"";
            EXPECT_NE(dis.find(model), std::string::npos);
            // Drivers need not know glslang's HLSL extensions.
            EXPECT_EQ(dis.find("SPV_GOOGLE"), std::string::npos);
            EXPECT_EQ(dis.find("UserSemantic"), std::string::npos);
        }
    }
}

TEST(GpuShader, VertexInputSignatureListsInputsWithMasks) {
    // The semantic indices have gaps and the vectors have different widths, so the test can tell a
    // register from an index and a declared mask from a full one. a3 is declared but not read.
    const std::string text =
        "struct VSInput { float4 a0:ATTR0; float4 a3:ATTR3; float3 a5:ATTR5; float2 a9:ATTR9; };\n"
        "float4 main(VSInput input) : SV_Position { return input.a0 + float4(input.a5, 1) + input.a9.xyxy; }\n";
    for (uint32_t flags : {0u, gpu_compile_skip_optimization}) {
        SCOPED_TRACE(flags);
        compiled c(text, "vs_5_0", flags);
        ASSERT_EQ(c.result, gpu_ok) << c.error_text();
        std::vector<gpu_signature_element> in = signature(c, "ISGN");
        ASSERT_EQ(in.size(), 4u);
        const struct {
            uint32_t index, reg;
            // Registers count up in declaration order whatever the semantic index: ATTR9 is the
            // fourth input and gets register 3. A float3 has mask 0x7 and a float2 0x3. ATTR3
            // keeps its declared mask 0xF with a read mask of 0, with and without optimisation.
            uint8_t mask, read_mask;
        } want[] = {{0, 0, 0xF, 0xF}, {3, 1, 0xF, 0}, {5, 2, 0x7, 0x7}, {9, 3, 0x3, 0x3}};
        for (size_t i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(in[i].semantic_name, "ATTR");
            EXPECT_EQ(in[i].semantic_index, want[i].index);
            EXPECT_EQ(in[i].reg, want[i].reg);
            EXPECT_EQ(in[i].mask, want[i].mask);
            EXPECT_EQ(in[i].read_mask, want[i].read_mask);
            EXPECT_EQ(in[i].system_value, gpu_sv_undefined);
            EXPECT_EQ(in[i].component_type, gpu_component_float32);
        }
        // What the vertex-shader cache reads: ATTR0, ATTR5 and ATTR9 are used, ATTR3 is not.
        EXPECT_EQ(attr_mask_of(c.data(), c.size()), 0x221);
        // Inputs sit at the Location of their register.
        const std::string dis = c.disassembly();
        // a5 is at 2 although its semantic index is 5. a3 is not looked up, because the code does
        // not read it.
        EXPECT_EQ(decoration(dis, "input_a0", "Location"), 0);
        EXPECT_EQ(decoration(dis, "input_a5", "Location"), 2);
        EXPECT_EQ(decoration(dis, "input_a9", "Location"), 3);
    }
}

TEST(GpuShader, InputSignatureOfSystemValuesAndOfTheTranslatedForms) {
    {
        // A system value takes a register in declaration order but has no Location.
        compiled c("struct I { uint id : SV_VertexID; float4 p : POSITION; uint inst : SV_InstanceID; float4 c : COLOR1; };\n"
                   "float4 main(I i) : SV_Position { return i.p * (float)i.id + i.c * (float)i.inst; }\n",
                   "vs_5_0");
        ASSERT_EQ(c.result, gpu_ok) << c.error_text();
        std::vector<gpu_signature_element> in = signature(c, "ISGN");
        ASSERT_EQ(in.size(), 4u);
        // The signature spells system-value names in capitals, whatever the case in the source.
        EXPECT_STREQ(in[0].semantic_name, "SV_VERTEXID");
        EXPECT_EQ(in[0].system_value, gpu_sv_vertex_id);
        EXPECT_EQ(in[0].component_type, gpu_component_uint32);
        EXPECT_EQ(in[0].mask, 0x1);
        EXPECT_STREQ(in[1].semantic_name, "POSITION");
        EXPECT_EQ(in[1].reg, 1u);
        EXPECT_EQ(in[2].system_value, gpu_sv_instance_id);
        EXPECT_STREQ(in[3].semantic_name, "COLOR");
        EXPECT_EQ(in[3].semantic_index, 1u);
        EXPECT_EQ(in[3].reg, 3u);
        const std::string dis = c.disassembly();
        // The two system values take registers 0 and 2, which leaves 1 and 3 for the ordinary
        // inputs. The Locations keep those gaps instead of closing up to 0 and 1.
        EXPECT_EQ(decoration(dis, "i_p", "Location"), 1);
        EXPECT_EQ(decoration(dis, "i_c", "Location"), 3);
        // Anything but ATTR inputs makes the cache fall back to its own analysis.
        EXPECT_EQ(attr_mask_of(c.data(), c.size()), -1);
    }
    {
        compiled c(slim_vertex_program(), "vs_5_0");
        ASSERT_EQ(c.result, gpu_ok) << c.error_text();
        // The single element is SV_VertexID, which is not an ATTR input, so the mask below is -1.
        ASSERT_EQ(gpu_shader_signature_count(c.data(), c.size(), "ISGN"), 1);
        EXPECT_EQ(attr_mask_of(c.data(), c.size()), -1);
    }
    {
        // The general form lists all sixteen attributes; the code reads the ones it uses.
        compiled c(vertex_program_with_flow(), "vs_5_0");
        ASSERT_EQ(c.result, gpu_ok) << c.error_text();
        ASSERT_EQ(gpu_shader_signature_count(c.data(), c.size(), "ISGN"), 16);
        const int mask = attr_mask_of(c.data(), c.size());
        // These are the inputs the blocks of the program read: v[0] to v[3], v[8] and v[15], or
        // 0x810F. Extra bits are accepted, because the program copies every input into its array
        // first.
        const int used = 1 << 0 | 1 << 1 | 1 << 2 | 1 << 3 | 1 << 8 | 1 << 15;
        EXPECT_EQ(mask & used, used) << std::hex << mask;
    }
}

TEST(GpuShader, VaryingsMeetAtLocationsOfTheirSemantics) {
    // The two structs list their members in different orders, and the pixel shader leaves out
    // COLOR1. The stages can still be joined only if a Location follows from the semantic and not
    // from the position in the struct.
    const std::string vs =
        "struct O { float4 pos : SV_Position; float4 t7 : TEXCOORD7; float4 c1 : COLOR1; float4 fog : FOG; float4 c0 : COLOR0; };\n"
        "O main(float4 p : POSITION) { O o; o.pos = p; o.t7 = p * 2; o.c1 = p * 3; o.fog = p * 4; o.c0 = p * 5; return o; }\n";
    const std::string ps =
        "struct I { float4 pos : SV_Position; float4 c0 : COLOR0; float4 fog : FOG; float4 t7 : TEXCOORD7; };\n"
        "struct O { float4 a : SV_Target0; float4 b : SV_Target1; float d : SV_Depth; };\n"
        "O main(I i) { O o; o.a = i.c0; o.b = i.t7 * i.pos; o.d = i.fog.x; return o; }\n";
    compiled v(vs, "vs_5_0"), p(ps, "ps_5_0");
    ASSERT_EQ(v.result, gpu_ok) << v.error_text();
    ASSERT_EQ(p.result, gpu_ok) << p.error_text();
    const std::string vd = v.disassembly(), pd = p.disassembly();
    EXPECT_EQ(decoration(vd, "_entryPointOutput_c0", "Location"), 0);
    EXPECT_EQ(decoration(vd, "_entryPointOutput_c1", "Location"), 1);
    EXPECT_EQ(decoration(vd, "_entryPointOutput_fog", "Location"), 2);
    // TEXCOORD7 is the second member here and the last in the pixel shader, yet both sides must
    // give 10.
    EXPECT_EQ(decoration(vd, "_entryPointOutput_t7", "Location"), 10);
    EXPECT_EQ(decoration(pd, "i_c0", "Location"), 0);
    EXPECT_EQ(decoration(pd, "i_fog", "Location"), 2);
    EXPECT_EQ(decoration(pd, "i_t7", "Location"), 10);
    // Pixel outputs are numbered by render target, separately from the varyings, so Locations 0
    // and 1 are used again here.
    EXPECT_EQ(decoration(pd, "_entryPointOutput_a", "Location"), 0);
    EXPECT_EQ(decoration(pd, "_entryPointOutput_b", "Location"), 1);

    std::vector<gpu_signature_element> vout = signature(v, "OSGN"), pin = signature(p, "ISGN"), pout = signature(p, "OSGN");
    ASSERT_EQ(vout.size(), 5u);
    EXPECT_STREQ(vout[0].semantic_name, "SV_POSITION");
    EXPECT_EQ(vout[0].system_value, gpu_sv_position);
    // SV_Position is a built-in without a Location, so its register is all ones instead of a
    // number. The other outputs show their Location as the register.
    EXPECT_EQ(vout[0].reg, 0xFFFFFFFFu);
    EXPECT_STREQ(vout[1].semantic_name, "TEXCOORD");
    EXPECT_EQ(vout[1].reg, 10u);
    ASSERT_EQ(pin.size(), 4u);
    EXPECT_EQ(pin[0].system_value, gpu_sv_position);
    EXPECT_EQ(pin[0].read_mask, 0xF);
    EXPECT_EQ(pin[2].reg, 2u);   // FOG
    ASSERT_EQ(pout.size(), 3u);
    EXPECT_EQ(pout[0].system_value, gpu_sv_target);
    EXPECT_EQ(pout[1].semantic_index, 1u);
    EXPECT_EQ(pout[1].reg, 1u);
    EXPECT_EQ(pout[2].system_value, gpu_sv_depth);
    EXPECT_EQ(pout[2].mask, 0x1);

    // Semantics outside the table spread over 24..31; two that meet are refused by name.
    std::string a, b;
    // Looks for two names with the same Location. With eight slots and 64 names there must be a
    // pair, and it turns up among the first nine at the latest. The X at the end keeps the digits
    // part of the name; otherwise SEM3 would be read as SEM with index 3.
    for (uint32_t i = 0; i < 64 && b.empty(); i++)
        for (uint32_t j = 0; j < i && b.empty(); j++)
            if (gpu_shader_varying_location(("SEM" + std::to_string(i) + "X").c_str(), 0) ==
                gpu_shader_varying_location(("SEM" + std::to_string(j) + "X").c_str(), 0))
                a = "SEM" + std::to_string(j) + "X", b = "SEM" + std::to_string(i) + "X";
    ASSERT_FALSE(b.empty());
    const uint32_t loc = gpu_shader_varying_location(a.c_str(), 0);
    EXPECT_GE(loc, 24u);
    EXPECT_LE(loc, 31u);
    // Both semantics are in one output struct, so two variables would need the same Location. The
    // error text must name both, with the implied index 0 added.
    compiled clash("struct O { float4 p : SV_Position; float4 a : " + a + "; float4 b : " + b + "; };\n"
                   "O main(float4 q : POSITION) { O o; o.p = q; o.a = q; o.b = q; return o; }\n",
                   "vs_5_0", 0, "clash");
    EXPECT_EQ(clash.result, gpu_e_fail);
    EXPECT_EQ(clash.code, nullptr);
    EXPECT_NE(clash.error_text().find(a + "0"), std::string::npos) << clash.error_text();
    EXPECT_NE(clash.error_text().find(b + "0"), std::string::npos) << clash.error_text();
}

TEST(GpuShader, RegistersLandAtTheDocumentedBindings) {
    const std::string text =
        "cbuffer k : register(b0) { float4 k0; };\n"
        "cbuffer frag : register(b1) { float4 k1; };\n"
        "Texture2D<float> depth : register(t0);\n"
        "Texture2D<uint2> stencil : register(t1);\n"
        "Texture2D lone : register(t5);\n"
        "Texture2D units[4] : register(t8);\n"
        "SamplerState s_a : register(s0);\n"
        "SamplerState s_b[2] : register(s3);\n"
        "float4 main(float4 pos : SV_Position) : SV_Target {\n"
        "    int3 p = int3(pos.xy, 0);\n"
        "    return k0 + k1 * depth.Load(p) + (float)stencil.Load(p).y + lone.Sample(s_a, pos.xy)\n"
        "         + units[0].Sample(s_b[0], pos.xy) + units[3].Sample(s_b[1], pos.xy); }\n";
    compiled c(text, "ps_5_0");
    ASSERT_EQ(c.result, gpu_ok) << c.error_text();
    const std::string dis = c.disassembly();
    // The block variables are looked up through their type; the textures and samplers below go by
    // their own names.
    const std::string k = cbuffer_var(dis, "k"), frag = cbuffer_var(dis, "frag");
    // An array counts up from its first register, so units[3] at t8 is t11 and s_b[1] at s3 is s4.
    // Its elements become separate variables, and the disassembly turns the brackets into
    // underscores: units[3] reads as units_3_.
    const struct {
        std::string var;
        long binding;
    } want[] = {
        {k, gpu_binding_shift_cbv + 0},            {frag, gpu_binding_shift_cbv + 1},
        {"depth", gpu_binding_shift_srv + 0},      {"stencil", gpu_binding_shift_srv + 1},
        {"lone", gpu_binding_shift_srv + 5},       {"units_0_", gpu_binding_shift_srv + 8},
        {"units_3_", gpu_binding_shift_srv + 11},  {"s_a", gpu_binding_shift_sampler + 0},
        {"s_b_0_", gpu_binding_shift_sampler + 3}, {"s_b_1_", gpu_binding_shift_sampler + 4},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.var);
        // A variable that is missing from the disassembly gives -1 and so fails here, as does an
        // empty name from cbuffer_var.
        EXPECT_EQ(decoration(dis, w.var, "Binding"), w.binding) << dis;
        // All register types share descriptor set 0, so it is the shifts that keep b0, t0 and s0
        // apart.
        EXPECT_EQ(decoration(dis, w.var, "DescriptorSet"), 0);
    }
    // The vertex texture units of translated vertex programs sit at t16.. .
    compiled v(vertex_program_with_flow(), "vs_5_0");
    ASSERT_EQ(v.result, gpu_ok) << v.error_text();
    const std::string vd = v.disassembly();
    // t16 comes straight after the sixteen units t0-t15 that the fragment programs use, so both
    // stages can share one set.
    EXPECT_EQ(decoration(vd, "rsx_vtex0", "Binding"), long(gpu_binding_shift_srv + 16));
    EXPECT_EQ(decoration(vd, "rsx_vsamp0", "Binding"), long(gpu_binding_shift_sampler + 0));
}

TEST(GpuShader, PixelShaderPositionWIsClipSpaceW) {
    // Vulkan's FragCoord.w is 1/w; Direct3D's SV_Position.w is w itself.
    compiled c("float4 main(float4 p : SV_Position) : SV_Target { return float4(p.w, 0, 0, 1); }\n", "ps_5_0");
    ASSERT_EQ(c.result, gpu_ok) << c.error_text();
    const std::string dis = c.disassembly();
    const std::string decorated = line_with(dis, " BuiltIn FragCoord");
    ASSERT_EQ(decorated.rfind("OpDecorate %", 0), 0u) << dis;
    // "OpDecorate %" is 12 characters long, so the name runs from there to the next space. The
    // checks below follow this variable by name through the access chain, the load and the
    // division.
    const std::string frag = decorated.substr(12, decorated.find(' ', 12) - 12);
    // w read from FragCoord (component 3) ...
    const std::string chain = result_of(line_with(dis, " = OpAccessChain %_ptr_Input_float %" + frag + " %uint_3\n"));
    ASSERT_FALSE(chain.empty()) << dis;
    const std::string w = result_of(line_with(dis, " = OpLoad %float %" + chain + "\n"));
    ASSERT_FALSE(w.empty()) << dis;
    // ... and inverted before the shader sees it.
    EXPECT_NE(dis.find("OpFDiv %float %float_1 %" + w + "\n"), std::string::npos) << dis;
}

TEST(GpuShader, BrokenProgramsReturnTheirErrorText) {
    const struct {
        const char* what;
        const char* target;
        std::string text;
        const char* expect;   // expected in the error text
    } cases[] = {
        {"undeclared identifier", "ps_5_0", "float4 main() : SV_Target {\n    return colour;\n}\n", "guest_fp(2): error: "},
        {"syntax error", "vs_5_0", "float4 main() : SV_Position { return float4(0,0,0,1) }\n", "guest_fp(1): error: "},
        {"no entry point", "ps_5_0", "float4 other() : SV_Target { return 0; }\n", "Entry point not found"},
        {"#error", "ps_5_0", "#error the translator lost its way\nfloat4 main() : SV_Target { return 0; }\n",
         "the translator lost its way"},
        {"target not offered", "gs_5_0", "float4 main() : SV_Target { return 0; }\n", "gs_5_0"},
        {"dynamic index into a texture array", "ps_5_0",
         "Texture2D t[4] : register(t0);\nSamplerState s : register(s0);\n"
         "float4 main(float4 p : SV_Position, uint k : TEXCOORD0) : SV_Target { return t[k].Sample(s, p.xy); }\n",
         "error"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The source name passed here comes back as the prefix of the messages, followed by the
        // line number. The undeclared identifier is on the second line of its text, hence
        // guest_fp(2).
        compiled c(k.text, k.target, 0, "guest_fp");
        EXPECT_EQ(c.result, gpu_e_fail);
        EXPECT_EQ(c.code, nullptr);
        ASSERT_NE(c.errors, nullptr);
        const auto* text = static_cast<const char*>(c.errors->get_buffer_pointer());
        const size_t n = c.errors->get_buffer_size();
        // More than one byte means that there is text in front of the closing NUL.
        ASSERT_GT(n, 1u);
        EXPECT_EQ(text[n - 1], '\0');   // callers print it with %s
        // The first NUL is also the last byte, so printing the text as a C string loses nothing.
        EXPECT_EQ(strlen(text), n - 1);
        EXPECT_NE(c.error_text().find(k.expect), std::string::npos) << c.error_text();
    }
    {
        // The undeclared name is named, and the tallies of the front end are not passed on.
        compiled c("float4 main() : SV_Target {\n    return colour;\n}\n", "ps_5_0", 0, "guest_fp");
        // The message has to say which name is unknown, not just that the compile failed.
        EXPECT_NE(c.error_text().find("colour"), std::string::npos) << c.error_text();
        EXPECT_EQ(c.error_text().find("compilation errors"), std::string::npos) << c.error_text();
    }
    // Without a result pointer the call is refused; without an error pointer it still fails cleanly.
    const std::string ok = "float4 main() : SV_Target { return 1; }\n";
    // The program itself is correct, so the missing result pointer is what gets refused.
    EXPECT_EQ(gpu_compile(ok.data(), ok.size(), "x", nullptr, nullptr, "main", "ps_5_0", 0, 0, nullptr, nullptr),
              gpu_e_invalidarg);
    // Starts as a non-null value that must not be dereferenced, so the check below proves that a
    // failed compile sets the pointer to null and does not merely leave it alone.
    gpu_blob* code = reinterpret_cast<gpu_blob*>(1);
    const std::string bad = "float4 main() : SV_Target { return nothing; }\n";
    EXPECT_EQ(gpu_compile(bad.data(), bad.size(), "x", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code, nullptr),
              gpu_e_fail);
    EXPECT_EQ(code, nullptr);
}

TEST(GpuShader, DefinesEntryPointsAndTheSourceLength) {
    // Macros are defined before the text; the length bounds the text (no NUL needed).
    const gpu_shader_macro defines[] = {{"NEEDED", nullptr}, {"SCALE", "2.0"}, {nullptr, nullptr}};
    std::string text = "#ifndef NEEDED\n#error NEEDED is not defined\n#endif\n"
                       "float4 shade(float4 p : SV_Position) : SV_Target { return p * SCALE; }\n";
    // Taken before the tail is added. The tail is not valid HLSL, so reading past the given length
    // would make the compile fail.
    const size_t length = text.size();
    text += "this tail does not belong to the program";
    gpu_blob* code = nullptr;
    gpu_blob* errors = nullptr;
    ASSERT_EQ(gpu_compile(text.data(), length, "fx", defines, nullptr, "shade", "ps_5_0", 0, 0, &code, &errors), gpu_ok)
        << (errors ? static_cast<const char*>(errors->get_buffer_pointer()) : "");
    // Whatever the entry function is called, the SPIR-V entry point is "main".
    const uint32_t* w = nullptr;
    size_t n = 0;
    ASSERT_TRUE(gpu_shader_spirv(code->get_buffer_pointer(), code->get_buffer_size(), &w, &n));
    std::string dis;
    // The default options print plain numeric ids, so the entry point is recognised by its quoted
    // name and not by its id.
    spvtools::SpirvTools(SPV_ENV_VULKAN_1_1).Disassemble(w, n, &dis);
    const std::string entry = line_with(dis, "OpEntryPoint Fragment %");
    EXPECT_NE(entry.find(" \"main\" "), std::string::npos) << dis.substr(0, 400);
    code->release();
    if (errors) errors->release();

    // The tail is cut off here, because compiled passes the full length of its string. That leaves
    // the missing macro as the one reason to fail.
    compiled without(text.substr(0, length), "ps_5_0", 0, "fx", nullptr, "shade");
    EXPECT_EQ(without.result, gpu_e_fail);
    EXPECT_NE(without.error_text().find("NEEDED is not defined"), std::string::npos) << without.error_text();
}

TEST(GpuShader, ContainerDamageIsDetected) {
    compiled c(k_ps_tex, "ps_5_0");
    ASSERT_EQ(c.result, gpu_ok) << c.error_text();
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(c.data()), static_cast<const uint8_t*>(c.data()) + c.size());
    ASSERT_TRUE(gpu_shader_container_check(bytes.data(), bytes.size()));
    // Flips one bit in turn in the byte right after the tag, near the start, in the middle and in
    // the last byte. Each round works on a fresh copy, so the damage does not add up.
    for (size_t at : {size_t(4), size_t(40), bytes.size() / 2, bytes.size() - 1}) {
        std::vector<uint8_t> bad = bytes;
        bad[at] ^= 0x10;
        EXPECT_FALSE(gpu_shader_container_check(bad.data(), bad.size())) << at;
    }
    EXPECT_FALSE(gpu_shader_container_check(bytes.data(), bytes.size() - 4));
    // A signature element whose name runs off the chunk is refused.
    const uint8_t* isgn = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(gpu_shader_find_chunk(bytes.data(), bytes.size(), "ISGN", &isgn, &len));
    // The chunk data begins with two words, and the first word of the first element, its name
    // offset, comes after them.
    const size_t name_word = size_t(isgn - bytes.data()) + 8;
    // An offset equal to the chunk length points just past the last byte of the chunk, the
    // smallest value that is out of range.
    const uint32_t past = len;
    memcpy(&bytes[name_word], &past, 4);
    gpu_signature_element e{};
    EXPECT_FALSE(gpu_shader_signature_element(bytes.data(), bytes.size(), "ISGN", 0, &e));
}

TEST(GpuShader, AnAddedChunkLeavesTheShaderAndItsSignaturesReadable) {
    compiled c(k_vs_basic, "vs_5_0");
    ASSERT_EQ(c.result, gpu_ok) << c.error_text();
    EXPECT_TRUE(gpu_shader_container_sound(c.data(), c.size()));
    // Five bytes without a closing NUL, so that both the padding and the stated length get tested.
    const char data[5] = {'k', 'e', 'y', 's', '!'};
    gpu_blob* more = nullptr;
    ASSERT_EQ(gpu_shader_container_add_chunk(c.data(), c.size(), "RKEY", data, sizeof data, &more), gpu_ok);
    const void* m = more->get_buffer_pointer();
    const size_t n = more->get_buffer_size();
    EXPECT_EQ(n, c.size() + 4 + 8 + 8);   // one more offset, the chunk header, the data padded to 8
    EXPECT_TRUE(gpu_shader_container_check(m, n));
    EXPECT_TRUE(gpu_shader_container_sound(m, n));
    const uint8_t* d = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(gpu_shader_find_chunk(m, n, "RKEY", &d, &len));
    // The stated length stays at the five bytes that were passed in, although the chunk takes up
    // eight.
    EXPECT_EQ(len, sizeof data);
    // Reads past the stated length on purpose: the three padding bytes belong to the container and
    // must be zero. The explicit count keeps the NULs in the expected string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 8), std::string("keys!\0\0\0", 8));

    const uint32_t* w = nullptr;
    size_t words = 0;
    ASSERT_TRUE(gpu_shader_spirv(m, n, &w, &words));
    // The extra entry in the offset table moves the chunks behind it, so the shader has to be
    // found again by its tag and must be the same word for word.
    EXPECT_EQ(std::vector<uint32_t>(w, w + words), c.spirv());
    for (const char* tag : {"ISGN", "OSGN"}) {
        const int count = gpu_shader_signature_count(c.data(), c.size(), tag);
        ASSERT_GT(count, 0) << tag;
        ASSERT_EQ(gpu_shader_signature_count(m, n, tag), count) << tag;
        for (int i = 0; i < count; i++) {
            gpu_signature_element a{}, b{};
            ASSERT_TRUE(gpu_shader_signature_element(c.data(), c.size(), tag, uint32_t(i), &a));
            ASSERT_TRUE(gpu_shader_signature_element(m, n, tag, uint32_t(i), &b));
            EXPECT_STREQ(a.semantic_name, b.semantic_name);
            EXPECT_EQ(a.reg, b.reg);
            EXPECT_EQ(a.mask, b.mask);
        }
    }
    more->release();

    // Only sound containers grow.
    std::vector<uint8_t> bad(static_cast<const uint8_t*>(c.data()), static_cast<const uint8_t*>(c.data()) + c.size());
    // One changed bit in the middle must be enough for the container to be refused, and no new
    // blob may be handed out.
    bad[bad.size() / 2] ^= 1;
    gpu_blob* none = nullptr;
    EXPECT_FALSE(gpu_shader_container_sound(bad.data(), bad.size()));
    EXPECT_EQ(gpu_shader_container_add_chunk(bad.data(), bad.size(), "RKEY", data, sizeof data, &none),
              gpu_e_invalidarg);
    EXPECT_EQ(none, nullptr);
}

TEST(GpuShader, CompilesFromManyThreadsAgreeWithOneThread) {
    // The smaller shapes: under AddressSanitizer the page faults of many
    // threads compiling at once make the big ones very slow.
    const std::vector<shape> shapes = {
        {"flattened vertex program", "vs_5_0", slim_vertex_program()},
        {"fragment program, cube, volume and depth-compare units", "ps_5_0", fragment_program_non_2d()},
        {"basic vertex shader", "vs_5_0", k_vs_basic},
        {"textured pixel shader", "ps_5_0", k_ps_tex},
        {"full-screen triangle", "vs_5_0", k_fullscreen_vs},
        {"depth copy", "ps_5_0", k_depth_copy_ps},
    };
    // The bytes of one compile after another, made before the threads start and only read by them.
    // The containers must match byte for byte, so a compile may not depend on what runs beside it.
    std::vector<std::vector<uint8_t>> expected;
    for (const shape& s : shapes) {
        compiled c(s.text, s.target);
        ASSERT_EQ(c.result, gpu_ok) << s.name << ": " << c.error_text();
        expected.emplace_back(static_cast<const uint8_t*>(c.data()), static_cast<const uint8_t*>(c.data()) + c.size());
    }
    constexpr int k_threads = 4;
    // Sized up front with one counter per thread. A thread writes only its own counter and the
    // totals are read after the joins, so no lock is needed.
    std::vector<int> mismatches(k_threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++)
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < shapes.size(); round++) {
                // Each thread starts one shape further on: thread 3 takes them in the order 3, 4,
                // 5, 0, 1, 2. That way different shapes are compiled at the same time, and each
                // thread still covers all six.
                const size_t i = (round + size_t(t)) % shapes.size();
                compiled c(shapes[i].text, shapes[i].target);
                // The order matters: size() needs a code blob, and memcmp may run only once the
                // sizes agree. Failures are counted here and reported by the main thread.
                if (c.result != gpu_ok || c.size() != expected[i].size() ||
                    memcmp(c.data(), expected[i].data(), c.size()) != 0)
                    mismatches[size_t(t)]++;
            }
        });
    // The threads hold references to locals of this test, so they have to be joined before it goes
    // on.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < k_threads; t++) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

// The point-size edit the Vulkan executor makes for point pipelines: the
// result is valid SPIR-V whose entry point lists a PointSize output it writes
// 1.0 into before returning; shaders that write their own size, and pixel
// shaders, are left alone.
TEST(GpuShader, APointSizeIsAddedOnlyToVertexShadersWithoutOne) {
    const std::string plain = "float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1.0); }\n";
    const std::string varying =   // PSIZE is an ordinary output in this API
        "struct o_t { float4 pos : SV_Position; float size : PSIZE; };\n"
        "o_t main(float3 p : POSITION) { o_t o; o.pos = float4(p, 1.0); o.size = 4.0; return o; }\n";
    // The attribute makes this output the real PointSize built-in, whereas the plain PSIZE above
    // does not count as one and still gets the edit.
    const std::string sized =
        "struct o_t { float4 pos : SV_Position; [[vk::builtin(\"PointSize\")]] float size : PSIZE; };\n"
        "o_t main(float3 p : POSITION) { o_t o; o.pos = float4(p, 1.0); o.size = 4.0; return o; }\n";
    const std::string early =   // two returns in the entry function once inlined
        "float4 main(float3 p : POSITION) : SV_Position { if (p.x > 0.0) return float4(p, 2.0); return float4(p, 1.0); }\n";
    const struct {
        const char* name;
        const std::string* text;
        const char* target;
        bool edited;
    } cases[] = {
        {"plain vertex shader", &plain, "vs_5_0", true},
        {"vertex shader with two returns", &early, "vs_5_0", true},
        {"vertex shader with a PSIZE varying", &varying, "vs_5_0", true},
        {"vertex shader writing its own point size", &sized, "vs_5_0", false},
        {"pixel shader", &plain, "ps_5_0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = *c.text;
        // The pixel case needs a program of its own; its entry in the table only fills the text
        // field.
        if (c.target[0] == 'p') text = "float4 main(float4 p : SV_Position) : SV_Target { return p; }\n";
        compiled sh(text, c.target, gpu_compile_skip_optimization);
        ASSERT_EQ(sh.result, gpu_ok) << sh.error_text();
        std::vector<uint32_t> words = sh.spirv();
        // The edit works on the vector in place, so the words are kept to show that a refused edit
        // changes nothing.
        const std::vector<uint32_t> before = words;
        ASSERT_EQ(spirv_add_point_size(words), c.edited) << sh.disassembly();
        if (!c.edited) {
            EXPECT_EQ(words, before);
            continue;
        }
        std::string problems;
        spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
        tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
            problems += m;
        });
        EXPECT_TRUE(tools.Validate(words)) << problems;
        spirv_interface itf;
        std::string why;
        ASSERT_TRUE(spirv_read_interface(words, &itf, &why)) << why;
        uint32_t size_var = 0;
        // Built-in 1 is PointSize. An id of 0 is not valid in SPIR-V, so size_var can use it to
        // mean not found, and a second match fails the check inside the loop.
        for (const spirv_io_var& v : itf.vars)
            if (v.builtin == 1) {
                EXPECT_EQ(size_var, 0u) << "one PointSize output";
                size_var = v.id;
                EXPECT_TRUE(v.output);
            }
        ASSERT_NE(size_var, 0u);
        // Every return of the entry function follows a store of 1.0 into it.
        uint32_t entry = 0, one = 0, current = 0, returns = 0, stored_returns = 0;
        size_t previous = 0;
        // A module starts with five header words. The first word of an instruction holds its
        // length in words in the upper half and its opcode in the lower half, so the upper half
        // leads to the next instruction.
        for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
            const uint32_t op = words[at] & 0xFFFF;
            // Word 2 is the id of the entry function, after the execution model. Entry points and
            // constants come before the functions in a module, so entry and one are known by the
            // time a return is reached.
            if (op == 15 && entry == 0) entry = words[at + 2];                                    // OpEntryPoint
            // 0x3F800000 is the bit pattern of 1.0 as a 32-bit float. Word 1 is the type, word 2
            // the result id and word 3 the value.
            if (op == 43 && words[at + 3] == 0x3F800000u) one = words[at + 2];                     // OpConstant 1.0
            if (op == 54) current = words[at + 2];                                                 // OpFunction
            // Returns of other functions do not count, because they do not end the shader.
            if (op == 253 && current == entry) {                                                   // OpReturn
                ++returns;
                // 62 is OpStore, with the pointer in word 1 and the value in word 2. The store has
                // to be the instruction directly before the return.
                if ((words[previous] & 0xFFFF) == 62 && words[previous + 1] == size_var && words[previous + 2] == one)
                    ++stored_returns;
            }
            previous = at;
        }
        // Without a single return the comparison below would hold at 0 = 0 and prove nothing.
        EXPECT_GE(returns, 1u);
        EXPECT_EQ(stored_returns, returns);
        EXPECT_EQ(spirv_add_point_size(words), false) << "a second edit finds the size written";
    }
}

}   // namespace
