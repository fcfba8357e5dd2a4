// Fuzz target of the SPU ELF image span and the loading into a local store: the
// input is the image, held in a buffer of exactly its size, loaded into a
// zeroed 256 KiB local store with guard bytes after it. Oracles: the
// sanitizers; the span is at most the bytes given and 0 when the bytes are no
// SPU ELF; the load answers 0 or 1, and only 0 for no SPU ELF; a success
// stores the entry field, a failure leaves the out-parameter alone; nothing past
// the local store changes; the last loadable segment of a success holds its
// file bytes, then zeros up to its memory size; the same bytes loaded again
// give the same local store and answer.
#include "tests/fuzz/fuzz_spu_elf.h"

#include "runtime/spu/spu_elf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

void (*g_fuzz_spu_elf_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t kLs = 0x40000;
constexpr uint32_t kGuard = 256;
constexpr uint8_t kGuardByte = 0x5C;
constexpr uint32_t kUntouched = 0xDEADBEEF;

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_spu_elf_fail) {
        g_fuzz_spu_elf_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_spu_elf oracle failed: %s\n", what);
    std::abort();
}

uint32_t be(const uint8_t* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

struct loaded {
    int rc;
    uint32_t entry;
    std::unique_ptr<uint8_t[]> ls;
};

loaded load(const uint8_t* d, size_t size)
{
    loaded r{0, kUntouched, std::make_unique<uint8_t[]>(kLs + kGuard)};
    std::memset(r.ls.get() + kLs, kGuardByte, kGuard);
    r.rc = spu_elf_load_to_ls(d, size, r.ls.get(), &r.entry);
    for (uint32_t i = 0; i < kGuard; ++i)
        if (r.ls[kLs + i] != kGuardByte) {
            check(false, "a byte past the local store changed");
            break;
        }
    return r;
}

} // namespace

int fuzz_spu_elf_one(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    const uint8_t* d = exact.get();
    const bool elf = size >= 52 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F' && d[4] == 1 && d[5] == 2;

    const uint64_t span = spu_elf_image_size(d, size);
    check(span <= size, "a span past the bytes given");
    check(elf || span == 0, "a span for bytes that are no SPU ELF");

    const loaded a = load(d, size);
    check(a.rc == 0 || a.rc == 1, "a load answer other than 0 and 1");
    check(elf || a.rc == 0, "bytes that are no SPU ELF were loaded");
    check(a.rc == 1 ? a.entry == be(d + 0x18, 4) : a.entry == kUntouched, "the entry out-parameter");

    if (a.rc == 1) {
        // The last loadable segment, walked as the loader walks the headers.
        const uint32_t phoff = be(d + 0x1C, 4), phnum = be(d + 0x2C, 2);
        const uint32_t stride = be(d + 0x2A, 2) > 32 ? be(d + 0x2A, 2) : 32;
        for (uint32_t i = phnum; i > 0; --i) {
            const uint64_t at = phoff + static_cast<uint64_t>(i - 1) * stride;
            if (at + 32 > size || be(d + at, 4) != 1)
                continue;
            const uint32_t offset = be(d + at + 4, 4), vaddr = be(d + at + 8, 4);
            const uint32_t filesz = be(d + at + 16, 4), memsz = be(d + at + 20, 4);
            check(filesz == 0 || std::memcmp(a.ls.get() + vaddr, d + offset, filesz) == 0,
                  "the last segment's file bytes were not copied");
            for (uint32_t k = filesz; k < memsz; ++k)
                if (a.ls[vaddr + k] != 0) {
                    check(false, "the last segment's tail was not zero-filled");
                    break;
                }
            break;
        }
    }

    const loaded b = load(d, size);
    check(a.rc == b.rc && a.entry == b.entry && std::memcmp(a.ls.get(), b.ls.get(), kLs) == 0,
          "the same image loaded differently");
    return 0;
}
