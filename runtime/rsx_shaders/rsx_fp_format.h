#pragma once
// RSX fragment programs: the microcode the title uploads into RSX memory, read
// as 16-byte instructions of four words W0..W3, and the small scanners that run
// over a program before or instead of translating it: its byte size, its inline
// constants, two hashes, the masks of texture units it samples, and the
// depth-compare descriptor of a texture unit.
//
// Every scanner takes a pointer to the first instruction and a byte length and
// never reads past that length, whatever the words say. Programs read from
// guest memory come through rsx_fp_guest_program, which bounds the length at
// RSX_FP_PROGRAM_BYTES and at the end of the guest space.
//
// Word value: the four bytes b0 b1 b2 b3 of a word (memory order) give
// b2 << 24 | b3 << 16 | b0 << 8 | b1, big-endian with its 16-bit halves swapped.

#include <cstdint>

inline constexpr uint32_t RSX_FP_INSTR_BYTES = 16;
// The length callers read from guest memory: 256 instructions.
inline constexpr uint32_t RSX_FP_PROGRAM_BYTES = 4096;
// Inline constants a collection holds.
inline constexpr uint32_t RSX_FP_MAX_CONSTANTS = 2048;
// The largest constant magnitude kept (3.0e38); beyond it, NaN and infinities read 0.
inline constexpr uint32_t RSX_FP_CONSTANT_LIMIT_BITS = 0x7F61B1E6;

// Opcodes (W0 bits 24-29) that the scanners and the translator name.
enum rsx_fp_opcode : uint32_t {
    RSX_FP_NOP = 0x00, RSX_FP_MOV, RSX_FP_MUL, RSX_FP_ADD, RSX_FP_MAD, RSX_FP_DP3, RSX_FP_DP4, RSX_FP_DST,
    RSX_FP_MIN, RSX_FP_MAX, RSX_FP_SLT, RSX_FP_SGE, RSX_FP_SLE, RSX_FP_SGT, RSX_FP_SNE, RSX_FP_SEQ,
    RSX_FP_FRC = 0x10, RSX_FP_FLR, RSX_FP_KIL, RSX_FP_PK4B, RSX_FP_UP4B, RSX_FP_DDX, RSX_FP_DDY, RSX_FP_TEX,
    RSX_FP_TXP, RSX_FP_TXD, RSX_FP_RCP, RSX_FP_RSQ, RSX_FP_EX2, RSX_FP_LG2, RSX_FP_LIT, RSX_FP_LRP,
    RSX_FP_STR = 0x20, RSX_FP_SFL, RSX_FP_COS, RSX_FP_SIN, RSX_FP_PK2H, RSX_FP_UP2H, RSX_FP_POW, RSX_FP_PK4UB,
    RSX_FP_UP4UB, RSX_FP_PK2US, RSX_FP_UP2US, RSX_FP_PKG = 0x2C, RSX_FP_UPG, RSX_FP_DP2A, RSX_FP_TXL,
    RSX_FP_TXB = 0x31, RSX_FP_TEX_33 = 0x33, RSX_FP_TEX_34 = 0x34, RSX_FP_RFL = 0x36, RSX_FP_DP2 = 0x38,
    RSX_FP_NRM, RSX_FP_DIV, RSX_FP_DIVSQ, RSX_FP_LIF, RSX_FP_FENCT, RSX_FP_FENCB,
};
// Flow opcodes (the opcode field of an instruction with the flow-control flag).
enum rsx_fp_flow_opcode : uint32_t {
    RSX_FP_FLOW_BRK = 0,
    RSX_FP_FLOW_IF = 2,
    RSX_FP_FLOW_LOOP = 3,
    RSX_FP_FLOW_REP = 4,
};
// Source operand types (W1..W3 bits 0-1).
enum rsx_fp_operand_type : uint32_t {
    RSX_FP_SRC_TEMP = 0,
    RSX_FP_SRC_INPUT = 1,
    RSX_FP_SRC_CONST = 2,   // an inline constant follows the instruction
    RSX_FP_SRC_CONST3 = 3,  // read as a constant, but none follows
};
// The execute bits of W1 18-20: run when the tested component is <, =, > 0.
enum : uint32_t {
    RSX_FP_EXEC_LT = 1,
    RSX_FP_EXEC_EQ = 2,
    RSX_FP_EXEC_GT = 4,
    RSX_FP_EXEC_ALWAYS = 7,
};

// The value of the word at p (four bytes, memory order).
inline uint32_t rsx_fp_word(const uint8_t* p)
{
    return uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[0]) << 8 | p[1];
}

// The fields that the fast scanners test on raw instruction bytes.
inline bool rsx_fp_raw_end(const uint8_t* ins)
{
    return ins[1] & 1;
}
inline uint32_t rsx_fp_raw_opcode(const uint8_t* ins)
{
    return ins[2] & 0x3F;
}
inline uint32_t rsx_fp_raw_tex_unit(const uint8_t* ins)
{
    return (ins[3] >> 1) & 0xF;
}
inline bool rsx_fp_raw_bx2(const uint8_t* ins)
{
    return ins[3] & 0x20;
}
inline bool rsx_fp_raw_flow(const uint8_t* ins)
{
    return ins[10] & 0x80;
}
// Any of the three sources is of type 2: 16 bytes of constant follow.
inline bool rsx_fp_raw_has_constant(const uint8_t* ins)
{
    return (ins[5] & 3) == RSX_FP_SRC_CONST || (ins[9] & 3) == RSX_FP_SRC_CONST || (ins[13] & 3) == RSX_FP_SRC_CONST;
}

// One source operand, from the low 18 bits of its word.
struct rsx_fp_src {
    uint32_t type;        // rsx_fp_operand_type
    uint32_t index;       // register (type 0)
    bool half;            // h file rather than r (type 0)
    uint8_t swizzle[4];   // component read for x, y, z, w: 0 x .. 3 w
    bool negate;
};

// One decoded instruction. The flow fields are meaningful only with `flow` set
// and the source fields only without it.
struct rsx_fp_instr {
    uint32_t w[4];   // W0..W3 as values
    // W0
    bool end;
    uint32_t dst_index;    // 0-63
    bool dst_half;
    bool update_cc;        // the result updates condition register `cc_update_reg`
    uint32_t write_mask;   // x bit 0 .. w bit 3; 0 means all four (see rsx_fp_write_mask)
    uint32_t input;        // the interpolated input read by operands of type 1
    uint32_t tex_unit;
    bool bx2;              // expand the fetched value from [0, 1] to [-1, 1]
    uint32_t opcode;       // rsx_fp_opcode, or rsx_fp_flow_opcode with `flow`
    bool no_dest;          // the result only feeds a condition register
    bool saturate;
    // W1
    uint32_t exec;            // RSX_FP_EXEC_* bits; 7 always, 0 never
    uint8_t cond_swizzle[4];  // condition components tested for x, y, z, w
    bool abs0;
    uint32_t cc_update_reg;
    uint32_t cc_test_reg;
    // W2
    bool abs1;
    uint32_t clamp[3];   // per source: 0 none, 1-4 the translator's ranges
    uint32_t scale;      // 0 none, 1 x2, 2 x4, 3 x8, 4 none, 5 /2, 6 /4, 7 /8
    bool flow;           // the opcode is a flow opcode
    // W3
    bool div_w;          // texture-coordinate inputs are divided by the interpolated w
    rsx_fp_src src[3];
    bool has_constant;   // a source is of type 2: an inline constant follows
    // Flow fields: if (else and end byte offsets), loop and repeat (counts, end).
    uint32_t else_offset;   // W2 x 4
    uint32_t end_offset;    // W3 x 4
    uint32_t loop_end;      // W2 bits 2-9
    uint32_t loop_init;     // W2 bits 10-17
    uint32_t loop_step;     // W2 bits 19-26
};

// Decodes the 16 bytes at ins.
rsx_fp_instr rsx_fp_decode(const uint8_t* ins);
// The write mask with "none set" read as all four.
inline uint32_t rsx_fp_write_mask(const rsx_fp_instr& i)
{
    return i.write_mask ? i.write_mask : 0xF;
}

// Texture-fetch opcodes: TEX, TXP, TXD, TXL, TXB, 0x33, 0x34.
bool rsx_fp_is_tex_fetch(uint32_t opcode);
// The fetches whose result may be expanded: TEX, TXP, TXL, TXB.
bool rsx_fp_is_expandable_fetch(uint32_t opcode);

// Constant components replaced by 0.0 in this process (NaN, infinities and
// magnitudes beyond 3.0e38).
uint64_t rsx_fp_nonfinite_constants();
// The converted word, or 0 (counted) when it is not a float of magnitude at most 3.0e38.
uint32_t rsx_fp_sanitize_constant_word(uint32_t word);
// The four sanitised components of the inline constant at p.
void rsx_fp_read_constant(const uint8_t* p, float out[4]);

// The mnemonic of an opcode for diagnostics; "?" for unnamed ones and above 62.
const char* rsx_fp_opcode_name(uint32_t opcode);

// Byte size up to and including the end instruction and its inline constant
// (which counts only when it lies wholly within len); 0 for null data or no
// end instruction within len.
uint32_t rsx_fp_program_size(const uint8_t* data, uint32_t len);

// A program's inline constants in program order: the count, then constant k
// at byte 4 + 16k.
struct rsx_fp_constant_list {
    uint32_t count;
    float k[RSX_FP_MAX_CONSTANTS][4];
};
static_assert(sizeof(rsx_fp_constant_list) == 4 + RSX_FP_MAX_CONSTANTS * 16);
// Collects the sanitised constants; returns the count, or -1 (count 0) for null
// pointers, a constant extending past len, more than 2048 constants or no end
// instruction within len.
int32_t rsx_fp_collect_constants(const uint8_t* data, uint32_t len, rsx_fp_constant_list* out);

// The constants of the per-draw constant buffer: each constant-bearing
// instruction takes the next index; while it is below max the four sanitised
// floats go to out + 4 x index. Returns min(constant-bearing instructions, max);
// a constant extending past len takes its index, stores nothing and ends the
// walk. Without an end instruction the walk ends at len. Null pointers give 0.
// FP_KDBG (decimal, read once) nonzero: the first three calls print what they found.
int32_t rsx_fp_extract_consts(const uint8_t* data, uint32_t len, float* out, int32_t max);
// FP_KDBG is nonzero: extractions may print, so a caller may not stand in for
// one with an answer it kept.
bool rsx_fp_extract_reports_on();

// 64-bit FNV-1a from seed over "FPS1", each instruction's 16 bytes (constants
// skipped), then the instruction and constant counts (u32 little-endian each).
// 0 for null data, len < 16, no end instruction within len, a constant
// extending past len or more than 2048 constants.
uint64_t rsx_fp_structural_hash(const uint8_t* data, uint32_t len, uint64_t seed);
// 32-bit FNV-1a over each instruction's 16 bytes (constants skipped) up to the
// end instruction, else up to len; 0x811C9DC5 for null data.
uint32_t rsx_fp_code_hash(const uint8_t* data, uint32_t len);

// The texture scanners' walk: texture-fetch instructions without the
// flow-control flag, stepping over inline constants as the translator does
// (a flow-control instruction with a constant operand type takes 32 bytes).
struct rsx_fp_texture_masks {
    uint32_t units;    // every unit fetched
    uint32_t gamma;    // fetches without bx2 whose gamma byte is nonzero
    uint32_t expand;   // expandable fetches whose expand byte is nonzero
    uint32_t bx2;      // expandable fetches with bx2
    bool ended;        // an end instruction lies within len
};
// One walk for all four masks; gamma and expand may be null (their masks stay 0).
rsx_fp_texture_masks rsx_fp_texture_scan(const uint8_t* data, uint32_t len, const uint8_t* gamma,
                                         const uint8_t* expand);
// Units fetched, gathered also without an end instruction; 0 for null data.
uint32_t rsx_fp_texture_units(const uint8_t* data, uint32_t len);
// These three give 0 for a null pointer or no end instruction within len.
uint32_t rsx_fp_texture_gamma_units(const uint8_t* data, uint32_t len, const uint8_t gamma[16]);
uint32_t rsx_fp_texture_expand_units(const uint8_t* data, uint32_t len, const uint8_t expand[16]);
uint32_t rsx_fp_texture_bx2_units(const uint8_t* data, uint32_t len);

// The depth-compare descriptor of one texture unit.
struct rsx_fp_shadow_desc {
    uint8_t mode;      // 0 no depth compare, 1 supported, 2 not expressible
    uint8_t func;      // 0 never .. 7 always (address word >> 28)
    uint8_t linear;    // minification filter 2, 4 or 6
    uint8_t unnorm;    // format flag 0x40
};
static_assert(sizeof(rsx_fp_shadow_desc) == 4);
// Fills *out from the unit's format byte (with flags 0x20 and 0x40), dimension
// (2 for 2D), cube flag, mip level count and filter, address and control-0 words.
void rsx_fp_shadow_desc_from_texture(rsx_fp_shadow_desc* out, uint32_t format, uint32_t dimension, uint32_t cube,
                                     uint32_t levels, uint32_t filter, uint32_t address, uint32_t control0);

// A program in guest memory: host bytes and the length that may be read, at
// most RSX_FP_PROGRAM_BYTES and never past the end of the guest space.
struct rsx_fp_guest_bytes {
    const uint8_t* data;   // null without guest memory
    uint32_t len;
    uint32_t ea;           // guest address of the first instruction
};
// The program at guest address ea.
rsx_fp_guest_bytes rsx_fp_guest_program_at(uint32_t ea);
// The program that the fragment program word of rsx_state names (offset with
// its location in bits 0-1, 1 = local memory). Callers treat word 0 as no program.
rsx_fp_guest_bytes rsx_fp_guest_program(uint32_t program_word);
