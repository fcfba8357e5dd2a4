// The vertex program translator. Every RSX register becomes an element of an
// HLSL array (v inputs, r temporaries, o outputs, cc condition registers, a0 and
// a1 address registers); every instruction becomes braced blocks that compute
// a value into _v and store it under the write masks. The texts are built in
// fixed buffers: a piece that does not fit with its terminating zero is not
// written and marks the translation failed.
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include "runtime/host/host_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Subtracted from branch targets that are not below it, and the bits that BRB
// and CLB test. Per thread: the main renderer's shader workers translate at the
// same time as a renderer that sets them, and each translation must see only
// its own caller's settings.
struct vp_branch_settings {
    uint32_t base = 0;
    uint32_t bits = 0;
};
constinit thread_local vp_branch_settings s_branch;

void vp_branch_forget()
{
    s_branch = vp_branch_settings{};
}

// A zero-terminated text in a fixed buffer.
struct vp_text {
    char* buf;
    uint32_t cap;   // bytes, terminating zero included
    uint32_t len;
    bool overflow;
};

struct vp_translator_state {
    char body[RSX_VP_BODY_BYTES];
    bool leader[RSX_VP_LEADER_INSTRS + 1];
};
vp_translator_state s_vpt;

const char* const k_vec_names[26] = {"NOP", "MOV", "MUL", "ADD", "MAD", "DP3", "DPH", "DP4", "DST",
                                     "MIN", "MAX", "SLT", "SGE", "ARL", "FRC", "FLR", "SEQ", "SFL",
                                     "SGT", "SLE", "SNE", "STR", "SSG", "?",   "?",   "TXL"};
const char* const k_sca_names[21] = {"NOP", "MOV", "RCP", "RCC", "RSQ", "EXP", "LOG", "LIT", "BRA", "BRI", "CAL",
                                     "CLI", "RET", "LG2", "EX2", "SIN", "COS", "BRB", "CLB", "PSH", "POP"};
const char k_letters[4] = {'x', 'y', 'z', 'w'};
// Condition codes 1..6.
const char* const k_cond_ops[8] = {"", "<", "==", "<=", ">", "!=", ">=", ""};

enum : uint32_t {
    vec_mov = 1, vec_mul, vec_add, vec_mad, vec_dp3, vec_dph, vec_dp4, vec_dst, vec_min, vec_max, vec_slt,
    vec_sge, vec_arl, vec_frc, vec_flr, vec_seq, vec_sfl, vec_sgt, vec_sle, vec_sne, vec_str, vec_ssg,
    vec_txl = 25,
};
enum : uint32_t {
    sca_mov = 1, sca_rcp, sca_rcc, sca_rsq, sca_exp, sca_log, sca_lit, sca_bra, sca_bri, sca_cal, sca_cli,
    sca_ret, sca_lg2, sca_ex2, sca_sin, sca_cos, sca_brb, sca_clb,
};

void vp_put(vp_text& t, const char* s, size_t n)
{
    if (uint64_t(t.len) + n + 1 > t.cap) {
        t.overflow = true;
        return;
    }
    memcpy(t.buf + t.len, s, n);
    t.len += uint32_t(n);
    t.buf[t.len] = 0;
}

void vp_puts(vp_text& t, const char* s)
{
    vp_put(t, s, strlen(s));
}

// Every formatted piece is short (operands are at most 95 characters), so it is
// formatted aside and then appended whole or not at all.
__attribute__((format(printf, 2, 3))) void vp_printf(vp_text& t, const char* fmt, ...)
{
    char piece[1536];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= sizeof piece) {
        t.overflow = true;
        return;
    }
    vp_put(t, piece, size_t(n));
}

// The fields of one instruction.
struct vp_instr {
    uint32_t d0, d1, d2, d3;

    uint32_t vec_op() const { return d1 >> 22 & 0x1F; }
    uint32_t sca_op() const { return d1 >> 27 & 0x1F; }
    uint32_t vec_mask() const { return d3 >> 13 & 0xF; }   // bit 3 x .. bit 0 w
    uint32_t sca_mask() const { return d3 >> 17 & 0xF; }
    uint32_t input_index() const { return d1 >> 8 & 0xF; }
    uint32_t const_index() const { return d1 >> 12 & 0x3FF; }
    uint32_t cond() const { return d0 >> 10 & 7; }
    bool cond_test() const { return d0 >> 13 & 1; }
    uint32_t cc_reg() const { return d0 >> 25 & 1; }
    uint32_t addr_reg() const { return d0 >> 24 & 1; }
    uint32_t vec_temp() const { return d0 >> 15 & 0x3F; }
    uint32_t sca_temp() const { return d3 >> 7 & 0x3F; }
    uint32_t out_reg() const { return d3 >> 2 & 0x1F; }
    bool saturate() const { return d0 >> 26 & 1; }
    bool vec_to_output() const { return d0 >> 30 & 1; }
    bool cc_update() const { return (d0 >> 14 & 1) && (d0 >> 29 & 1); }
    bool rel_const() const { return d3 >> 1 & 1; }
    bool end() const { return d3 & 1; }
    // The condition swizzle letter of component c (0 x .. 3 w).
    char cond_swizzle(uint32_t c) const { return k_letters[d0 >> (8 - 2 * c) & 3]; }
    uint32_t src(int i) const
    {
        if (i == 0)
            return (d2 >> 23) | (d1 & 0xFF) << 9;
        if (i == 1)
            return d2 >> 6 & 0x1FFFF;
        return (d3 >> 21) | (d2 & 0x3F) << 11;
    }
    bool src_abs(int i) const { return d0 >> (21 + i) & 1; }
    uint32_t branch_target() const
    {
        uint32_t t = (d0 >> 23 & 1) << 9 | (d2 & 0x3F) << 3 | d3 >> 29;
        return t >= s_branch.base ? t - s_branch.base : t;
    }
};

vp_instr vp_fetch(const uint32_t* words, uint32_t n)
{
    const uint32_t* w = words + size_t(n) * 4;
    return {w[0], w[1], w[2], w[3]};
}

bool vp_is_flow(uint32_t sca_op)
{
    return (sca_op >= sca_bra && sca_op <= sca_ret) || sca_op == sca_brb || sca_op == sca_clb;
}

bool vp_has_instr(uint32_t n, uint32_t len)
{
    return (uint64_t(n) + 1) * 16 <= len;
}

// The letters of a write mask (bit 3 x .. bit 0 w) in x, y, z, w order.
void vp_mask_letters(uint32_t mask, char out[5])
{
    int k = 0;
    for (uint32_t c = 0; c < 4; c++)
        if (mask >> (3 - c) & 1)
            out[k++] = k_letters[c];
    out[k] = 0;
}

// The text of source i: "-", "abs" and the register part with its swizzle.
void vp_operand(const vp_instr& in, int i, char out[96])
{
    const uint32_t s = in.src(i);
    char reg[64];
    switch (s & 3) {
    case 2:
        snprintf(reg, sizeof reg, "v[%u]", in.input_index());
        break;
    case 3:
        if (in.rel_const())
            snprintf(reg, sizeof reg, "vp_c[(%uu + a%u.%c) & 511u]", in.const_index(), in.addr_reg(),
                     k_letters[in.d0 & 3]);
        else
            snprintf(reg, sizeof reg, "vp_c[%u]", in.const_index() & 0x1FF);
        break;
    default:
        snprintf(reg, sizeof reg, "r[%u]", s >> 2 & 0x1F);
        break;
    }
    snprintf(out, 96, in.src_abs(i) ? "%sabs(%s).%c%c%c%c" : "%s(%s).%c%c%c%c", (s >> 16 & 1) ? "-" : "", reg,
             k_letters[s >> 14 & 3], k_letters[s >> 12 & 3], k_letters[s >> 10 & 3], k_letters[s >> 8 & 3]);
}

// Stores _v into dst under the mask, conditionally when the instruction tests
// a condition other than "true".
void vp_store(vp_text& t, const vp_instr& in, const char* dst, uint32_t mask)
{
    char letters[5];
    vp_mask_letters(mask, letters);
    if (!in.cond_test() || in.cond() == 7) {
        if (letters[0])
            vp_printf(t, "        %s.%s = _v.%s;\n", dst, letters, letters);
        return;
    }
    if (in.cond() == 0)
        return;
    for (uint32_t c = 0; c < 4; c++)
        if (mask >> (3 - c) & 1)
            vp_printf(t, "        if (cc[%u].%c %s 0.0) %s.%c = _v.%c;\n", in.cc_reg(), in.cond_swizzle(c),
                      k_cond_ops[in.cond()], dst, k_letters[c], k_letters[c]);
}

// The value block of a vector or scalar result and its stores.
void vp_emit_result(vp_text& t, const vp_instr& in, const char* expr, uint32_t mask, bool to_output,
                    uint32_t temp, bool to_cc)
{
    char dst[16];
    vp_printf(t, "    { float4 _v = (float4)(%s);%s\n", expr, in.saturate() ? " _v = saturate(_v);" : "");
    if (to_output && in.out_reg() != 31) {
        snprintf(dst, sizeof dst, "o[%u]", in.out_reg() & 0xF);
        vp_store(t, in, dst, mask);
    }
    if (temp != 63) {
        snprintf(dst, sizeof dst, "r[%u]", temp & 0x1F);
        vp_store(t, in, dst, mask);
    }
    if (to_cc) {
        snprintf(dst, sizeof dst, "cc[%u]", in.cc_reg());
        vp_store(t, in, dst, mask);
    }
    vp_puts(t, "    }\n");
}

// The expression of a vector opcode, false when it has none.
bool vp_vec_expr(const vp_instr& in, const char s[3][96], uint32_t vtex_mask, char* e, size_t n)
{
    switch (in.vec_op()) {
    case vec_mov: snprintf(e, n, "%s", s[0]); return true;
    case vec_mul: snprintf(e, n, "vp_mul((%s),(%s))", s[0], s[1]); return true;
    case vec_add: snprintf(e, n, "(%s)+(%s)", s[0], s[2]); return true;
    case vec_mad: snprintf(e, n, "vp_mul((%s),(%s))+(%s)", s[0], s[1], s[2]); return true;
    case vec_dp3: snprintf(e, n, "vp_dot3((%s),(%s))", s[0], s[1]); return true;
    case vec_dph: snprintf(e, n, "(vp_dot3((%s),(%s))+(%s).w)", s[0], s[1], s[1]); return true;
    case vec_dp4: snprintf(e, n, "vp_dot4((%s),(%s))", s[0], s[1]); return true;
    case vec_dst: snprintf(e, n, "float4(1,(%s).y*(%s).y,(%s).z,(%s).w)", s[0], s[1], s[0], s[1]); return true;
    case vec_min: snprintf(e, n, "min((%s),(%s))", s[0], s[1]); return true;
    case vec_max: snprintf(e, n, "max((%s),(%s))", s[0], s[1]); return true;
    case vec_slt: snprintf(e, n, "(float4)((%s)<(%s))", s[0], s[1]); return true;
    case vec_sge: snprintf(e, n, "(float4)((%s)>=(%s))", s[0], s[1]); return true;
    case vec_frc: snprintf(e, n, "frac(%s)", s[0]); return true;
    case vec_flr: snprintf(e, n, "floor(%s)", s[0]); return true;
    case vec_seq: snprintf(e, n, "(float4)((%s)==(%s))", s[0], s[1]); return true;
    case vec_sfl: snprintf(e, n, "(float4)0"); return true;
    case vec_sgt: snprintf(e, n, "(float4)((%s)>(%s))", s[0], s[1]); return true;
    case vec_sle: snprintf(e, n, "(float4)((%s)<=(%s))", s[0], s[1]); return true;
    case vec_sne: snprintf(e, n, "(float4)((%s)!=(%s))", s[0], s[1]); return true;
    case vec_str: snprintf(e, n, "float4(1,1,1,1)"); return true;
    case vec_ssg: snprintf(e, n, "sign(%s)", s[0]); return true;
    case vec_txl: {
        const uint32_t unit = in.d2 >> 8 & 3;
        if (vtex_mask >> unit & 1)
            snprintf(e, n, "rsx_vtex%u.SampleLevel(rsx_vsamp%u, (%s).xy, 0.0)", unit, unit, s[0]);
        else
            snprintf(e, n, "float4(0,0,0,0)");
        return true;
    }
    default: return false;
    }
}

// The expression of a scalar opcode on source 2, false when it has none.
bool vp_sca_expr(uint32_t op, const char* s2, char* e, size_t n)
{
    switch (op) {
    case sca_mov: snprintf(e, n, "%s", s2); return true;
    case sca_rcp: snprintf(e, n, "(1.0/(%s).x)", s2); return true;
    case sca_rcc: snprintf(e, n, "clamp(1.0/(%s).x, 5.42101e-20, 1.884467e19)", s2); return true;
    case sca_rsq: snprintf(e, n, "rsqrt(max(abs((%s).x), 1e-10))", s2); return true;
    case sca_exp:
    case sca_ex2: snprintf(e, n, "exp2((%s).x)", s2); return true;
    case sca_log:
    case sca_lg2: snprintf(e, n, "log2(max(abs((%s).x), 1e-10))", s2); return true;
    case sca_lit:
        snprintf(e, n,
                 "float4(1.0, max((%s).x, 0.0), ((%s).x > 0.0) ? exp2(clamp((%s).w, -127.996, 127.996) * "
                 "log2(max((%s).y, 1e-10))) : 0.0, 1.0)",
                 s2, s2, s2, s2);
        return true;
    case sca_sin: snprintf(e, n, "sin((%s).x)", s2); return true;
    case sca_cos: snprintf(e, n, "cos((%s).x)", s2); return true;
    default: return false;
    }
}

// The flow comment, and the transfer statement of a flow instruction at n.
void vp_flow(vp_text& t, const vp_instr& in, uint32_t n, char* stmt, size_t size)
{
    const uint32_t op = in.sca_op();
    const uint32_t target = in.branch_target();
    vp_printf(t, "    /* FLOW %s @%d -> %u cond=%u test=%d swz=%c%c%c%c */\n", rsx_vp_sca_name(op), int(n), target,
              in.cond(), int(in.cond_test()), in.cond_swizzle(0), in.cond_swizzle(1), in.cond_swizzle(2),
              in.cond_swizzle(3));
    char cond[32];
    if (in.cond() == 0)
        snprintf(cond, sizeof cond, "false");
    else if (in.cond() == 7)
        snprintf(cond, sizeof cond, "true");
    else
        snprintf(cond, sizeof cond, "(cc[%u].%c %s 0.0)", in.cc_reg(), in.cond_swizzle(0), k_cond_ops[in.cond()]);
    const int next = int(n + 1);
    switch (op) {
    case sca_bra:
    case sca_bri: snprintf(stmt, size, "        _pc = %s ? %u : %d;\n", cond, target, next); break;
    case sca_cal:
    case sca_cli:
        snprintf(stmt, size, "        if (%s) { _cs[_csp] = %d; _csp = min(_csp + 1, 7); _pc = %u; } else _pc = %d;\n",
                 cond, next, target, next);
        break;
    case sca_ret:
        snprintf(stmt, size,
                 "        if (%s) { if (_csp > 0) { _csp--; _pc = _cs[_csp]; } else _pc = -1; } else _pc = %d;\n", cond,
                 next);
        break;
    default: {   // BRB, CLB: decided now by the branch bits
        const bool taken = (s_branch.bits >> (in.d3 >> 23 & 0x1F) & 1) == (in.d3 >> 28 & 1);
        if (!taken)
            snprintf(stmt, size, "        _pc = %d;\n", next);
        else if (op == sca_brb)
            snprintf(stmt, size, "        _pc = %u;\n", target);
        else
            snprintf(stmt, size, "        _cs[_csp] = %d; _csp = min(_csp + 1, 7); _pc = %u;\n", next, target);
        break;
    }
    }
}

// Marks the block leaders of the first instructions; true when one of them is
// a flow instruction.
bool vp_mark_leaders(const uint32_t* words, uint32_t len)
{
    memset(s_vpt.leader, 0, sizeof s_vpt.leader);
    s_vpt.leader[0] = true;
    bool flow = false;
    for (uint32_t n = 0; n < RSX_VP_LEADER_INSTRS && vp_has_instr(n, len); n++) {
        const vp_instr in = vp_fetch(words, n);
        if (vp_is_flow(in.sca_op())) {
            flow = true;
            const uint32_t target = in.branch_target();
            if (target < RSX_VP_LEADER_INSTRS)
                s_vpt.leader[target] = true;
            s_vpt.leader[n + 1] = true;
        }
        if (in.end())
            break;
    }
    return flow;
}

// The body: every instruction's blocks, in program-counter blocks when the
// program has flow control. The instruction count, or -1 when it overflowed.
int32_t vp_body(vp_text& b, const uint32_t* words, uint32_t len, uint32_t vtex_mask, bool flow)
{
    bool open = false;
    uint32_t n = 0;
    for (; vp_has_instr(n, len) && !b.overflow; n++) {
        const vp_instr in = vp_fetch(words, n);
        if (flow && n < RSX_VP_LEADER_INSTRS && s_vpt.leader[n]) {
            if (open)
                vp_printf(b, "        _pc = %d;\n    }\n", int(n));
            vp_printf(b, "    if (_pc == %d) {\n", int(n));
            open = true;
        }
        char s[3][96];
        for (int i = 0; i < 3; i++)
            vp_operand(in, i, s[i]);

        char expr[1024];
        if (in.vec_mask() && in.vec_op()) {
            char letters[5];
            if (in.vec_op() == vec_arl) {
                vp_mask_letters(in.vec_mask(), letters);
                vp_printf(b, "    { int4 _a = (int4)floor(%s); a%u.%s = _a.%s; }\n", s[0], in.addr_reg(), letters,
                          letters);
            } else if (!vp_vec_expr(in, s, vtex_mask, expr, sizeof expr)) {
                vp_puts(b, "    /* TODO: unhandled VP vec op */\n");
            } else {
                vp_emit_result(b, in, expr, in.vec_mask(), in.vec_to_output(), in.vec_temp(), in.cc_update());
            }
        }
        char transfer[256] = "";
        if (vp_is_flow(in.sca_op()))
            vp_flow(b, in, n, transfer, sizeof transfer);
        if (in.sca_mask() && in.sca_op()) {
            if (vp_sca_expr(in.sca_op(), s[2], expr, sizeof expr))
                vp_emit_result(b, in, expr, in.sca_mask(), !in.vec_to_output(), in.sca_temp(), false);
            else
                vp_puts(b, "    /* TODO: VP flow-control op skipped */\n");
        }
        if (flow && transfer[0]) {
            vp_puts(b, transfer);
            vp_puts(b, "    }\n");
            open = false;
        }
        if (in.end()) {
            n++;
            break;
        }
    }
    if (open)
        vp_puts(b, "        _pc = -1;\n    }\n");
    return b.overflow ? -1 : int32_t(n);
}

const char k_inputs_all[] =
    "struct VSInput {\n"
    "    float4 a0:ATTR0;  float4 a1:ATTR1;  float4 a2:ATTR2;  float4 a3:ATTR3;\n"
    "    float4 a4:ATTR4;  float4 a5:ATTR5;  float4 a6:ATTR6;  float4 a7:ATTR7;\n"
    "    float4 a8:ATTR8;  float4 a9:ATTR9;  float4 a10:ATTR10; float4 a11:ATTR11;\n"
    "    float4 a12:ATTR12; float4 a13:ATTR13; float4 a14:ATTR14; float4 a15:ATTR15;\n"
    "};\n";

const char k_outputs_constants_helpers[] =
    "struct VSOutput {\n"
    "    float4 pos:SV_Position; float4 col0:COLOR0; float4 col1:COLOR1;\n"
    "    float4 fog:FOG;\n"
    "    float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3;\n"
    "    float4 t4:TEXCOORD4; float4 t5:TEXCOORD5; float4 t6:TEXCOORD6; float4 t7:TEXCOORD7;\n"
    "    float4 t8:TEXCOORD8; float4 t9:TEXCOORD9;\n"
    "};\n"
    "cbuffer VPConst : register(b0) {\n"
    "    float4 vp_c[512];\n"
    "    float4 vp_posscale;\n"
    "    float4 vp_posoffset;\n"
    "};\n"
    "float vp_mul1(float a, float b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }\n"
    "float4 vp_mul(float4 a, float4 b) { return float4(vp_mul1(a.x, b.x), vp_mul1(a.y, b.y), vp_mul1(a.z, b.z), "
    "vp_mul1(a.w, b.w)); }\n"
    "float vp_dot3(float4 a, float4 b) { float4 m = vp_mul(a, b); return m.x + m.y + m.z; }\n"
    "float vp_dot4(float4 a, float4 b) { float4 m = vp_mul(a, b); return m.x + m.y + m.z + m.w; }\n";

const char k_load_inputs_all[] =
    "    float4 v[16];\n"
    "    v[0]=input.a0;  v[1]=input.a1;  v[2]=input.a2;  v[3]=input.a3;\n"
    "    v[4]=input.a4;  v[5]=input.a5;  v[6]=input.a6;  v[7]=input.a7;\n"
    "    v[8]=input.a8;  v[9]=input.a9;  v[10]=input.a10; v[11]=input.a11;\n"
    "    v[12]=input.a12; v[13]=input.a13; v[14]=input.a14; v[15]=input.a15;\n";

const char k_registers[] =
    "    float4 r[32]; float4 o[16];\n"
    "    [unroll] for (int _i=0;_i<32;_i++) r[_i]=(float4)0;\n"
    "    [unroll] for (int _j=0;_j<16;_j++) o[_j]=float4(0,0,0,1);\n"
    "    int4 a0 = (int4)0; int4 a1 = (int4)0;\n"
    "    float4 cc[2]; cc[0] = (float4)0; cc[1] = (float4)0;\n";

const char k_loop_open[] =
    "    int _pc = 0; int _cs[8]; int _csp = 0;\n"
    "    [loop] for (int _it = 0; _it < 16384 && _pc >= 0; _it++) {\n";

const char k_outputs_store[] =
    "    VSOutput Out;\n"
    "    float4 _p = o[0];\n"
    "    Out.pos = float4(_p.xyz * vp_posscale.xyz + _p.w * vp_posoffset.xyz, _p.w);\n"
    "    Out.col0 = o[1]; Out.col1 = o[2]; Out.fog = o[5].xxxx;\n"
    "    Out.t0=o[7];  Out.t1=o[8];  Out.t2=o[9];  Out.t3=o[10];\n"
    "    Out.t4=o[11]; Out.t5=o[12]; Out.t6=o[13]; Out.t7=o[14];\n"
    "    Out.t8=o[15]; Out.t9=o[6];\n"
    "    return Out;\n"
    "}\n";

}  // namespace

HOST_STATE_UNIT(rsx_vp_translate, host_floor::shaders, vp_branch_forget);

const char* rsx_vp_vec_name(uint32_t op)
{
    return op < 26 ? k_vec_names[op] : "?";
}

const char* rsx_vp_sca_name(uint32_t op)
{
    return op < 21 ? k_sca_names[op] : "?";
}

uint32_t rsx_vp_program_size_instrs(const uint32_t* words, uint32_t len)
{
    if (!words)
        return 0;
    for (uint32_t n = 0; vp_has_instr(n, len); n++)
        if (vp_fetch(words, n).end())
            return n + 1;
    return 0;
}

int32_t rsx_vp_analyze_inputs(const uint32_t* words, uint32_t len, int32_t out[2])
{
    if (!words || !out)
        return -1;
    const uint32_t count = rsx_vp_program_size_instrs(words, len);
    if (count == 0) {
        out[0] = 0xFFFF;
        out[1] = 0;
        return -1;
    }
    uint32_t mask = 0;
    bool complete = true;
    for (uint32_t n = 0; n < count; n++) {
        const vp_instr in = vp_fetch(words, n);
        uint32_t used = 0;   // bit i: source i
        if (in.vec_mask() && in.vec_op()) {
            switch (in.vec_op()) {
            case vec_mov: case vec_arl: case vec_frc: case vec_flr: case vec_ssg: case vec_txl: used |= 1; break;
            case vec_mul: case vec_dp3: case vec_dph: case vec_dp4: case vec_dst: case vec_min: case vec_max:
            case vec_slt: case vec_sge: case vec_seq: case vec_sgt: case vec_sle: case vec_sne: used |= 3; break;
            case vec_add: used |= 5; break;
            case vec_mad: used |= 7; break;
            case vec_sfl: case vec_str: break;
            default: complete = false; break;
            }
        }
        if (in.sca_mask() && in.sca_op()) {
            const uint32_t op = in.sca_op();
            if ((op >= sca_mov && op <= sca_lit) || (op >= sca_lg2 && op <= sca_cos))
                used |= 4;
            else
                complete = false;
        }
        for (int i = 0; i < 3; i++)
            if ((used >> i & 1) && (in.src(i) & 3) == 2)
                mask |= 1u << in.input_index();
    }
    out[0] = complete ? int32_t(mask) : 0xFFFF;
    out[1] = complete ? 1 : 0;
    return int32_t(count);
}

int32_t rsx_vp_decompile_impl(const uint32_t* words, uint32_t len, uint32_t vtex_mask, uint32_t compact,
                              uint32_t input_mask, char* out, uint32_t capacity)
{
    if (capacity < RSX_VP_MIN_CAPACITY || !out || !words)
        return -1;
    out[0] = 0;
    s_vpt.body[0] = 0;
    vp_text body{s_vpt.body, RSX_VP_BODY_BYTES, 0, false};
    const bool flow = vp_mark_leaders(words, len);
    const int32_t count = vp_body(body, words, len, vtex_mask, flow);
    if (count < 0)
        return -1;

    vp_text t{out, capacity, 0, false};
    if (compact) {
        vp_puts(t, "struct VSInput {\n");
        if (!(input_mask & 0xFFFF))
            vp_puts(t, "    uint vertex_id:SV_VertexID;\n");
        for (uint32_t a = 0; a < 16; a++)
            if (input_mask >> a & 1)
                vp_printf(t, "    float4 a%u:ATTR%u;\n", a, a);
        vp_puts(t, "};\n");
    } else {
        vp_puts(t, k_inputs_all);
    }
    vp_puts(t, k_outputs_constants_helpers);
    for (uint32_t u = 0; u < 4; u++)
        if (vtex_mask >> u & 1)
            vp_printf(t, "Texture2D rsx_vtex%u : register(t%u);\nSamplerState rsx_vsamp%u : register(s%u);\n", u,
                      16 + u, u, u);
    vp_puts(t, "VSOutput main(VSInput input) {\n");
    if (compact) {
        vp_puts(t, "    float4 v[16];\n    [unroll] for (int _k=0;_k<16;_k++) v[_k]=float4(0,0,0,1);\n");
        for (uint32_t a = 0; a < 16; a++)
            if (input_mask >> a & 1)
                vp_printf(t, "    v[%u]=input.a%u;\n", a, a);
    } else {
        vp_puts(t, k_load_inputs_all);
    }
    vp_puts(t, k_registers);
    if (flow) {
        vp_puts(t, k_loop_open);
        vp_put(t, body.buf, body.len);
        vp_puts(t, "    }\n");
    } else {
        vp_put(t, body.buf, body.len);
    }
    vp_puts(t, k_outputs_store);
    return t.overflow ? -1 : count;
}

int32_t rsx_vp_decompile(const uint32_t* words, uint32_t len, char* out, uint32_t capacity)
{
    return rsx_vp_decompile_impl(words, len, 0, 0, 0xFFFF, out, capacity);
}

void rsx_vp_set_branch_settings(uint32_t base, uint32_t bits)
{
    s_branch.base = base;
    s_branch.bits = bits;
}

void rsx_vp_branch_settings(uint32_t* base, uint32_t* bits)
{
    if (base)
        *base = s_branch.base;
    if (bits)
        *bits = s_branch.bits;
}
