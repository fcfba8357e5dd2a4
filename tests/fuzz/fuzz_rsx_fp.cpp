// Fuzz target of the fragment program scanners: the input is a program placed
// in RSX local memory, either at an ordinary offset or so that it ends at the
// top of the guest space, read back through the guest reader. The bytes past
// the guest space (the reservation's spare tail) hold texture fetches with end
// flags. Oracles: the sanitizers; the reader's length stops at 4096 bytes and at
// the end of the guest space; every scanner gives the same answer on an exact
// copy of the readable bytes (so nothing beyond them counts); the answers agree
// with each other (size within len, constants collected = constants extracted,
// the special masks within the plain one).
#include "tests/fuzz/fuzz_rsx_fp.h"

#include "runtime/gcm/gcm_io_map.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/vm/vm.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void (*g_fuzz_rsx_fp_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t HEADER_BYTES = 4;
constexpr uint32_t ORDINARY_EA = GCM_LOCAL_ADDRESS + 0x100;
constexpr uint32_t POISON_BYTES = 4096;

enum : uint8_t {
    AT_TOP = 1,   // the program ends at the top of the guest space
};

void fail(const char* what)
{
    if (g_fuzz_rsx_fp_fail) {
        g_fuzz_rsx_fp_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_rsx_fp oracle failed: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// A TEX of unit 15 with bx2, a constant operand and the end flag, in memory order.
void put_poison(uint8_t* p)
{
    const uint32_t words[4] = {1u | RSX_FP_TEX << 24 | 15u << 17 | 1u << 21, RSX_FP_SRC_CONST, 0, 0};
    for (uint32_t at = 0; at < POISON_BYTES; at += 16)
        for (uint32_t w = 0; w < 4; w++)
            fp_put_word(p + at + 4 * w, words[w]);
}

struct fp_answers {
    uint32_t size;
    int32_t collected;
    int32_t extracted;       // with room for every constant
    int32_t extracted_max;   // with the input's max
    uint64_t structural;
    uint32_t code;
    rsx_fp_texture_masks masks;
    uint32_t units, gamma, expand, bx2;
    std::unique_ptr<rsx_fp_constant_list> list{new rsx_fp_constant_list};
    std::vector<float> consts = std::vector<float>(4 * RSX_FP_MAX_CONSTANTS, -7.0f);
};

void scan(const uint8_t* data, uint32_t len, int32_t max, const uint8_t* gamma, const uint8_t* expand, fp_answers& a)
{
    a.size = rsx_fp_program_size(data, len);
    a.collected = rsx_fp_collect_constants(data, len, a.list.get());
    a.extracted = rsx_fp_extract_consts(data, len, a.consts.data(), int32_t(RSX_FP_MAX_CONSTANTS));
    std::vector<float> small(4 * size_t(std::max(max, 1)));
    a.extracted_max = rsx_fp_extract_consts(data, len, small.data(), max);
    a.structural = rsx_fp_structural_hash(data, len, 0x14650FB0739D0383ull);
    a.code = rsx_fp_code_hash(data, len);
    a.masks = rsx_fp_texture_scan(data, len, gamma, expand);
    a.units = rsx_fp_texture_units(data, len);
    a.gamma = rsx_fp_texture_gamma_units(data, len, gamma);
    a.expand = rsx_fp_texture_expand_units(data, len, expand);
    a.bx2 = rsx_fp_texture_bx2_units(data, len);
}

void compare(const fp_answers& a, const fp_answers& b)
{
    check(a.size == b.size, "program size differs from the exact copy's");
    check(a.collected == b.collected, "collected constants differ from the exact copy's");
    check(a.extracted == b.extracted && a.extracted_max == b.extracted_max,
          "extracted constants differ from the exact copy's");
    check(a.structural == b.structural, "structural hash differs from the exact copy's");
    check(a.code == b.code, "code hash differs from the exact copy's");
    check(a.units == b.units && a.gamma == b.gamma && a.expand == b.expand && a.bx2 == b.bx2,
          "texture masks differ from the exact copy's");
    check(std::memcmp(a.consts.data(), b.consts.data(), a.consts.size() * sizeof(float)) == 0,
          "extracted values differ from the exact copy's");
}

void agree(const fp_answers& a, uint32_t len, int32_t max)
{
    check(a.size <= len && a.size % 16 == 0, "program size beyond len or not whole instructions");
    check(a.structural == 0 || a.size != 0, "a structural hash without an end instruction");
    check(a.collected < 0 || a.size != 0, "constants collected without an end instruction");
    if (a.collected >= 0) {
        check(a.extracted == a.collected, "extracted and collected counts differ");
        check(std::memcmp(a.consts.data(), a.list->k, 16 * size_t(a.collected)) == 0,
              "extracted and collected values differ");
    }
    check(a.extracted_max == std::min(a.extracted, std::max(max, 0)), "extract with max is not the clipped count");
    check(a.units == a.masks.units, "texture units differ from the scan's");
    check(((a.gamma | a.expand | a.bx2) & ~a.units) == 0, "a special mask outside the plain one");
    check(a.masks.ended || (a.gamma | a.expand | a.bx2) == 0, "special masks without an end instruction");
}

} // namespace

int fuzz_rsx_fp_one(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES || !kit_guest_memory_ensure())
        return 0;
    runtime_reset_for_tests();
    const uint8_t flags = data[0];
    const int32_t max = int32_t(int8_t(data[1]));   // -128 .. 127
    uint8_t gamma[16], expand[16];
    for (int u = 0; u < 16; u++) {
        gamma[u] = (data[2] >> (u & 7) & 1) ? uint8_t(0x3 + u) : 0;
        expand[u] = (data[3] >> (u & 7) & 1) ? uint8_t(0x1F - u) : 0;
    }
    const uint8_t* prog = data + HEADER_BYTES;
    const uint32_t n = uint32_t(std::min<size_t>(size - HEADER_BYTES, RSX_FP_PROGRAM_BYTES));

    put_poison(vm_base + VM_GUEST_SPACE);
    const uint32_t placed = flags & AT_TOP ? n & ~3u : n;
    const uint32_t ea = flags & AT_TOP && placed ? uint32_t(VM_GUEST_SPACE - placed) : ORDINARY_EA;
    std::memcpy(vm_base + ea, prog, placed);

    const rsx_fp_guest_bytes g = rsx_fp_guest_program((ea - GCM_LOCAL_ADDRESS) | 1);
    check(g.ea == ea && g.data == vm_base + ea, "the reader resolved another address");
    check(uint64_t(g.len) == std::min<uint64_t>(RSX_FP_PROGRAM_BYTES, VM_GUEST_SPACE - ea),
          "the reader's length passes 4096 bytes or the end of the guest space");

    fp_answers in_guest, in_copy;
    scan(g.data, g.len, max, gamma, expand, in_guest);
    const std::vector<uint8_t> copy(g.data, g.data + g.len);
    scan(copy.data(), uint32_t(copy.size()), max, gamma, expand, in_copy);
    compare(in_guest, in_copy);
    agree(in_guest, g.len, max);

    runtime_reset_for_tests();
    return 0;
}
