// Reading RSX fragment program microcode and the scanners over it. Offsets are
// 64-bit so that no length near 4 GiB wraps; every read lies below len.
#include "runtime/rsx_shaders/rsx_fp_format.h"

#include "runtime/gcm/gcm_io_map.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Process-wide state shared by the functions below. The atomics use relaxed order because each
// value stands alone: no other data is published through them.
struct fp_format_state {
    std::atomic<int32_t> kdbg{-1};    // FP_KDBG, -1 until read
    host_log_first kdbg_calls{3};     // the calls that print
    // Constant components replaced by 0.0 in this process.
    std::atomic<uint64_t> nonfinite_constants{0};
};
fp_format_state s_fpf;

struct fp_format_switches {
    host_switch kdbg{"FP_KDBG", host_switch_kind::integer, host_floor::shaders, "0",
                     "nonzero: the first three extractions of a program's constants print what they found"};
};
HOST_SWITCHES(fp_format_switches) s_sw;

// Puts the state back to its initial values. With kdbg at -1 the next fp_kdbg call reads the
// switch again, and three further calls may print.
void fp_format_forget()
{
    s_fpf.kdbg.store(-1, std::memory_order_relaxed);
    s_fpf.kdbg_calls.reset();
    s_fpf.nonfinite_constants.store(0, std::memory_order_relaxed);
}

// Indexed directly by opcode, so the "?" entries must stay to keep later names in place: PKG is
// 0x2C, entry 44. The 6-bit opcode field can also hold 63, one past the end, which
// rsx_fp_opcode_name has to check.
const char* const k_opcode_names[63] = {
    "NOP",  "MOV",  "MUL",   "ADD",   "MAD",  "DP3",  "DP4",   "DST", "MIN",  "MAX",  "SLT",   "SGE",   "SLE",
    "SGT",  "SNE",  "SEQ",   "FRC",   "FLR",  "KIL",  "PK4B",  "UP4B", "DDX", "DDY",  "TEX",   "TXP",   "TXD",
    "RCP",  "RSQ",  "EX2",   "LG2",   "LIT",  "LRP",  "STR",   "SFL", "COS",  "SIN",  "PK2H",  "UP2H",  "POW",
    "PK4UB", "UP4UB", "PK2US", "UP2US", "?",   "PKG",  "UPG",   "DP2A", "TXL", "?",    "TXB",   "?",     "?",
    "?",    "?",    "RFL",   "?",     "DP2",  "NRM",  "DIV",   "DIVSQ", "LIF", "FENCT", "FENCB",
};

constexpr uint32_t k_fnv32_basis = 0x811C9DC5u;
constexpr uint32_t k_fnv32_prime = 0x01000193u;
// There is no 64-bit basis beside it because the structural hash starts from its caller's seed.
constexpr uint64_t k_fnv64_prime = 0x100000001B3ull;

// Takes the running hash and returns it, so hashing a program piece by piece gives the same value
// as one pass over the joined pieces.
uint32_t fnv32(uint32_t h, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * k_fnv32_prime;
    return h;
}

uint64_t fnv64(uint64_t h, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * k_fnv64_prime;
    return h;
}

uint64_t fnv64_u32le(uint64_t h, uint32_t v)
{
    // Splitting by shifts fixes the byte order, so the hash does not depend on the host's
    // endianness.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return fnv64(h, b, 4);
}

// One instruction as a walk sees it.
struct fp_step {
    const uint8_t* ins;
    bool has_constant;
    bool constant_fits;   // the 16 bytes after the instruction lie within len
};

// Walks the instructions of [data, data + len): visit(step) returns false to
// stop. True when the walk stopped after an end instruction. Every instruction,
// flow control included, may carry a constant, as the translator reads them, so
// every scanner sees the instructions the translator translates.
template <typename Visit>
bool fp_walk(const uint8_t* data, uint32_t len, Visit&& visit)
{
    // A tail shorter than one instruction is never visited. With len 40 and a constant-bearing
    // first instruction, the next offset is 32, 48 exceeds 40, and the walk ends without an end
    // instruction.
    for (uint64_t off = 0; off + RSX_FP_INSTR_BYTES <= len;) {
        const uint8_t* ins = data + off;
        fp_step s{ins, rsx_fp_raw_has_constant(ins), off + 2 * RSX_FP_INSTR_BYTES <= len};
        // The visitor runs before the end test, so it sees the end instruction too. If it returns
        // false there, the walk still counts as not ended.
        if (!visit(s))
            return false;
        if (rsx_fp_raw_end(ins))
            return true;
        // A constant that does not fit cannot be misread as an instruction: with len 24 at offset
        // 0 the step is 16, and 16 + 16 already exceeds 24, so the loop stops.
        off += s.has_constant && s.constant_fits ? 2 * RSX_FP_INSTR_BYTES : RSX_FP_INSTR_BYTES;
    }
    return false;
}

void swizzle_of(uint32_t bits, uint8_t out[4])
{
    // Two bits per component, x lowest: 0xE4 gives 0, 1, 2, 3, the identity swizzle.
    for (int c = 0; c < 4; c++)
        out[c] = uint8_t(bits >> (2 * c) & 3);
}

int32_t fp_kdbg()
{
    int32_t v = s_fpf.kdbg.load(std::memory_order_relaxed);
    if (v < 0) {
        v = int32_t(s_sw.kdbg.int_or(10, 0));
        // A negative reading must not be stored as it is, since fp_kdbg would take it for "not
        // read yet" and read the switch on every call.
        v = v < 0 ? 1 : v;   // any nonzero reading switches it on
        s_fpf.kdbg.store(v, std::memory_order_relaxed);
    }
    return v;
}

void fp_kdbg_report(const float* out, int32_t count, int32_t stored)
{
    // The switch is tested first so that calls made while it is off use up none of the three
    // reports.
    if (!fp_kdbg() || !s_fpf.kdbg_calls.take())
        return;
    host_log(rsx_log_fp_consts, "%d consts%c", count, 10);
    // Runs to stored, not count: a constant cut off by len is counted but its floats were never
    // written. With a null out, stored is 0 and nothing is dereferenced.
    for (int32_t i = 0; i < stored; i++)
        host_log_raw(host_log_stream::err, "   k[%2d] = (%g %g %g %g)%c", i, out[4 * i], out[4 * i + 1],
                     out[4 * i + 2], out[4 * i + 3], 10);
}

} // namespace

HOST_STATE_UNIT(rsx_fp_format, host_floor::shaders, fp_format_forget);

rsx_fp_instr rsx_fp_decode(const uint8_t* ins)
{
    // Zeroing matters for has_constant, which the source loop only ever ORs into.
    rsx_fp_instr i{};
    for (int k = 0; k < 4; k++)
        i.w[k] = rsx_fp_word(ins + 4 * k);
    const uint32_t w0 = i.w[0], w1 = i.w[1], w2 = i.w[2], w3 = i.w[3];
    i.end = w0 & 1;
    i.dst_index = w0 >> 1 & 0x3F;
    i.dst_half = w0 >> 7 & 1;
    i.update_cc = w0 >> 8 & 1;
    i.write_mask = w0 >> 9 & 0xF;
    i.input = w0 >> 13 & 0xF;
    i.tex_unit = w0 >> 17 & 0xF;
    i.bx2 = w0 >> 21 & 1;
    i.opcode = w0 >> 24 & 0x3F;
    i.no_dest = w0 >> 30 & 1;
    i.saturate = w0 >> 31;
    i.exec = w1 >> 18 & 7;
    swizzle_of(w1 >> 21, i.cond_swizzle);
    i.abs0 = w1 >> 29 & 1;
    i.cc_update_reg = w1 >> 30 & 1;
    i.cc_test_reg = w1 >> 31;
    i.abs1 = w2 >> 18 & 1;
    for (int k = 0; k < 3; k++)
        i.clamp[k] = w2 >> (19 + 3 * k) & 7;
    i.scale = w2 >> 28 & 7;
    i.flow = w2 >> 31;
    i.div_w = w3 >> 31;
    for (int k = 0; k < 3; k++) {
        // Source k sits in the low 18 bits of W(k+1), sharing that word with the condition, clamp
        // or flow fields above it.
        const uint32_t s = i.w[k + 1];
        rsx_fp_src& src = i.src[k];
        src.type = s & 3;
        src.index = s >> 2 & 0x3F;
        src.half = s >> 8 & 1;
        swizzle_of(s >> 9, src.swizzle);
        src.negate = s >> 17 & 1;
        i.has_constant |= src.type == RSX_FP_SRC_CONST;
    }
    // The flow fields are filled for every instruction and overlap the ordinary ones, so flow
    // decides which set to read. The shift also drops the flow flag: W2 = 0x80000010 gives offset
    // 0x40.
    i.else_offset = w2 << 2;
    i.end_offset = w3 << 2;
    i.loop_end = w2 >> 2 & 0xFF;
    i.loop_init = w2 >> 10 & 0xFF;
    i.loop_step = w2 >> 19 & 0xFF;
    return i;
}

bool rsx_fp_is_tex_fetch(uint32_t opcode)
{
    return opcode == RSX_FP_TXD || opcode == RSX_FP_TEX_33 || opcode == RSX_FP_TEX_34 ||
           rsx_fp_is_expandable_fetch(opcode);
}

bool rsx_fp_is_expandable_fetch(uint32_t opcode)
{
    return opcode == RSX_FP_TEX || opcode == RSX_FP_TXP || opcode == RSX_FP_TXL || opcode == RSX_FP_TXB;
}

uint32_t rsx_fp_sanitize_constant_word(uint32_t word)
{
    // Integer compare of the magnitude bits: NaNs and infinities lie above the limit too.
    if ((word & 0x7FFFFFFFu) <= RSX_FP_CONSTANT_LIMIT_BITS)
        return word;
    // Counts every reading, so scanning the same program twice counts twice. The pipeline's
    // program_digest compares the total before and after its scan and does not memoise a program
    // that raised it.
    s_fpf.nonfinite_constants.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void rsx_fp_read_constant(const uint8_t* p, float out[4])
{
    for (int c = 0; c < 4; c++) {
        const uint32_t w = rsx_fp_sanitize_constant_word(rsx_fp_word(p + 4 * c));
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&out[c], &w, 4);
    }
}

const char* rsx_fp_opcode_name(uint32_t opcode)
{
    return opcode < 63 ? k_opcode_names[opcode] : "?";
}

uint32_t rsx_fp_program_size(const uint8_t* data, uint32_t len)
{
    if (!data)
        return 0;
    uint64_t size = 0;
    const bool ended = fp_walk(data, len, [&](const fp_step& s) {
        // Overwritten at each step, so the last visit, the end instruction, leaves the total.
        // Three instructions with a constant after the second give 16 + 32 + 16 = 64.
        size = uint64_t(s.ins - data) + RSX_FP_INSTR_BYTES * (s.has_constant && s.constant_fits ? 2 : 1);
        return true;
    });
    return ended ? uint32_t(size) : 0;
}

int32_t rsx_fp_collect_constants(const uint8_t* data, uint32_t len, rsx_fp_constant_list* out)
{
    if (!data || !out)
        return -1;
    uint32_t n = 0;
    bool ok = true;
    const bool ended = fp_walk(data, len, [&](const fp_step& s) {
        if (!s.has_constant)
            return true;
        // Both tests come before the read and the store, which would otherwise pass the end of
        // data or of out->k.
        if (!s.constant_fits || n == RSX_FP_MAX_CONSTANTS) {
            ok = false;
            return false;
        }
        rsx_fp_read_constant(s.ins + RSX_FP_INSTR_BYTES, out->k[n++]);
        return true;
    });
    // Constants stored before a failure remain in k, so only count tells a reader how many are
    // valid.
    out->count = ended && ok ? n : 0;
    return ended && ok ? int32_t(n) : -1;
}

int32_t rsx_fp_extract_consts(const uint8_t* data, uint32_t len, float* out, int32_t max)
{
    int32_t index = 0, stored = 0;
    if (data && out) {
        fp_walk(data, len, [&](const fp_step& s) {
            if (!s.has_constant)
                return true;
            // Tested before the fit, so the result never exceeds a non-negative max. A caller
            // detects overflow by passing one more than it can use: program_digest passes 76, and
            // a result of 76 means more than 75 constants.
            if (index >= max)
                return false;   // nothing more is stored or counted
            if (!s.constant_fits) {
                // The cut-off constant still takes its index, which leaves the result one above
                // stored and its four floats in out untouched.
                index++;
                return false;
            }
            rsx_fp_read_constant(s.ins + RSX_FP_INSTR_BYTES, out + 4 * index);
            stored = ++index;
            return true;
        });
    }
    fp_kdbg_report(out, index, stored);
    return index;
}

bool rsx_fp_extract_reports_on()
{
    // program_digest asks this before using its memo, because a memo hit would skip the extraction
    // and its report.
    return fp_kdbg() != 0;
}

uint64_t rsx_fp_structural_hash(const uint8_t* data, uint32_t len, uint64_t seed)
{
    if (!data || len < RSX_FP_INSTR_BYTES)
        return 0;
    static const uint8_t k_tag[4] = {'F', 'P', 'S', '1'};
    uint64_t h = fnv64(seed, k_tag, 4);
    uint32_t instrs = 0, constants = 0;
    bool ok = true;
    const bool ended = fp_walk(data, len, [&](const fp_step& s) {
        // Checked before hashing, so a program that cannot be collected by
        // rsx_fp_collect_constants gets no structural hash either.
        if (s.has_constant && (!s.constant_fits || constants == RSX_FP_MAX_CONSTANTS)) {
            ok = false;
            return false;
        }
        h = fnv64(h, s.ins, RSX_FP_INSTR_BYTES);
        instrs++;
        constants += s.has_constant;
        return true;
    });
    if (!ended || !ok)
        return 0;
    // Programs that differ only in the values of their constants hash alike, since those bytes
    // never enter h.
    return fnv64_u32le(fnv64_u32le(h, instrs), constants);
}

// Unlike the structural hash it has no failure value: a missing end or a cut-off constant is
// accepted. The pipeline key uses it when constants go to the buffer, so programs differing only
// in constant values can share a pipeline.
uint32_t rsx_fp_code_hash(const uint8_t* data, uint32_t len)
{
    uint32_t h = k_fnv32_basis;
    if (data) {
        fp_walk(data, len, [&](const fp_step& s) {
            h = fnv32(h, s.ins, RSX_FP_INSTR_BYTES);
            return true;
        });
    }
    return h;
}

rsx_fp_texture_masks rsx_fp_texture_scan(const uint8_t* data, uint32_t len, const uint8_t* gamma,
                                         const uint8_t* expand)
{
    rsx_fp_texture_masks m{};
    if (!data)
        return m;
    m.ended = fp_walk(data, len, [&](const fp_step& s) {
        const uint32_t op = rsx_fp_raw_opcode(s.ins);
        // The flow flag is tested first because it gives the opcode field another meaning; a fetch
        // number there is no fetch.
        if (rsx_fp_raw_flow(s.ins) || !rsx_fp_is_tex_fetch(op))
            return true;
        // The unit is 0 to 15, so gamma and expand need 16 entries when given.
        const uint32_t u = rsx_fp_raw_tex_unit(s.ins), bit = 1u << u;
        const bool bx2 = rsx_fp_raw_bx2(s.ins), expandable = rsx_fp_is_expandable_fetch(op);
        m.units |= bit;
        // Decided per fetch and ORed per unit: if unit 3 is fetched once with bx2 by TEX and once
        // without, and its gamma byte is set, bit 3 (0x8) appears in both the gamma and bx2 masks.
        if (gamma && gamma[u] && !bx2)
            m.gamma |= bit;
        if (expand && expand[u] && expandable)
            m.expand |= bit;
        if (bx2 && expandable)
            m.bx2 |= bit;
        return true;
    });
    return m;
}

uint32_t rsx_fp_texture_units(const uint8_t* data, uint32_t len)
{
    return rsx_fp_texture_scan(data, len, nullptr, nullptr).units;
}

uint32_t rsx_fp_texture_gamma_units(const uint8_t* data, uint32_t len, const uint8_t gamma[16])
{
    if (!gamma)
        return 0;
    const rsx_fp_texture_masks m = rsx_fp_texture_scan(data, len, gamma, nullptr);
    // The scan fills its masks even without an end instruction, so the partial result is discarded
    // here.
    return m.ended ? m.gamma : 0;
}

uint32_t rsx_fp_texture_expand_units(const uint8_t* data, uint32_t len, const uint8_t expand[16])
{
    if (!expand)
        return 0;
    const rsx_fp_texture_masks m = rsx_fp_texture_scan(data, len, nullptr, expand);
    return m.ended ? m.expand : 0;
}

uint32_t rsx_fp_texture_bx2_units(const uint8_t* data, uint32_t len)
{
    const rsx_fp_texture_masks m = rsx_fp_texture_scan(data, len, nullptr, nullptr);
    return m.ended ? m.bx2 : 0;
}

void rsx_fp_shadow_desc_from_texture(rsx_fp_shadow_desc* out, uint32_t format, uint32_t dimension, uint32_t cube,
                                     uint32_t levels, uint32_t filter, uint32_t address, uint32_t control0)
{
    if (!out)
        return;
    *out = {};
    const uint32_t func = address >> 28;
    const bool enabled = (control0 >> 31) && !(control0 & 4);
    // Leaves the zeroed descriptor, mode 0. The mask ignores bits 0, 1, 5 and 6, so 0x90 to 0x93
    // pass with or without the 0x20 and 0x40 flags.
    if (!enabled || (format & 0x9C) != 0x90 || func == 0 || func == 7)
        return;
    const uint32_t min = filter >> 16 & 7, mag = filter >> 24 & 7;
    const bool linear = min == 2 || min == 4 || min == 6;
    // Magnification must match minification: mag 2 needs min 2, 4 or 6, and mag 1 needs 1, 3 or 5.
    // Formats with bit 0 set, such as 0x91, and a func above 7 also end in mode 2.
    const bool supported = (mag == 1 || mag == 2) && min != 0 && min != 7 && (mag == 2) == linear && levels < 2 &&
                           cube == 0 && dimension == 2 && (format & 0x91) != 0x91 && !(address >> 31);
    out->mode = supported ? 1 : 2;
    out->func = uint8_t(func);
    out->linear = linear;
    out->unnorm = format >> 6 & 1;
}

rsx_fp_guest_bytes rsx_fp_guest_program_at(uint32_t ea)
{
    // Shortens the window near the top of guest memory: with 256 bytes left above ea, len is 256
    // instead of 4096.
    const uint32_t len = uint32_t(std::min<uint64_t>(RSX_FP_PROGRAM_BYTES, VM_GUEST_SPACE - ea));
    return {vm_span(ea, len), len, ea};
}

rsx_fp_guest_bytes rsx_fp_guest_program(uint32_t program_word)
{
    // The low two bits are stripped before resolving: 0x1001 means offset 0x1000 in local memory.
    return rsx_fp_guest_program_at(cellGcmResolveLocated((program_word & 3) == 1, program_word & ~3u));
}

uint64_t rsx_fp_nonfinite_constants()
{
    return s_fpf.nonfinite_constants.load(std::memory_order_relaxed);
}
