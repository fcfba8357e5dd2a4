// Fuzz target of the task read-only-area pattern reader: the input is a task
// ELF held in a buffer of exactly its size, so that a read past it is the
// sanitizer's to find. Oracles: the sanitizers; bytes that are no 32-bit
// big-endian ELF give no block; every block of the pattern is one a complete
// program header asks for, and every such header's blocks are there (a
// reference walk of its own, with 64-bit sums); a prefix of the bytes never
// gives a block the whole does not; the same bytes give the same pattern; the
// context-save size counts 2 KiB per block beside the first 2 KiB.
#include "tests/fuzz/fuzz_task_pattern.h"

#include "runtime/spurs/spurs_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

void (*g_fuzz_task_pattern_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_task_pattern_fail) {
        g_fuzz_task_pattern_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_task_pattern oracle failed: %s\n", what);
    std::abort();
}

uint64_t be(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

bool block_set(const spurs_ro_pattern& p, uint32_t b)
{
    return (p.w[b / 64] >> (63 - b % 64)) & 1;
}

// The blocks the headers ask for, one flag per block.
void reference(const uint8_t* d, size_t size, bool out[128])
{
    std::memset(out, 0, 128);
    if (size < 0x2E || std::memcmp(d, "\x7F" "ELF\x01\x02", 6) != 0)
        return;
    const uint64_t phoff = be(d + 0x1C, 4), phnum = be(d + 0x2C, 2);
    const uint64_t stride = be(d + 0x2A, 2) < 32 ? 32 : be(d + 0x2A, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * stride;
        if (at + 0x1C > size)
            return;
        const uint64_t type = be(d + at, 4), vaddr = be(d + at + 8, 4), memsz = be(d + at + 0x14, 4);
        const uint64_t flags = be(d + at + 0x18, 4);
        if (type != 1 || memsz == 0 || (flags & 2) != 0 || vaddr + memsz > 0x40000)
            continue;
        for (uint64_t b = vaddr / 2048; b <= (vaddr + memsz - 1) / 2048; ++b)
            out[b] = true;
    }
}

} // namespace

int fuzz_task_pattern_one(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    const uint8_t* d = exact.get();

    const spurs_ro_pattern p = spurs_task_ro_pattern(d, size);
    bool want[128];
    reference(d, size, want);
    uint32_t blocks = 0;
    for (uint32_t b = 0; b < 128; ++b) {
        check(block_set(p, b) == want[b], block_set(p, b) ? "a block no header asks for" : "a header's block missing");
        blocks += block_set(p, b);
    }
    check(spurs_context_save_size(p) == 2048 + 2048 * blocks, "the context-save size");

    const spurs_ro_pattern again = spurs_task_ro_pattern(d, size);
    check(again.w[0] == p.w[0] && again.w[1] == p.w[1], "the same bytes gave another pattern");

    const spurs_ro_pattern half = spurs_task_ro_pattern(d, size / 2);
    check((half.w[0] & ~p.w[0]) == 0 && (half.w[1] & ~p.w[1]) == 0, "a prefix gave a block the whole does not");
    return 0;
}
