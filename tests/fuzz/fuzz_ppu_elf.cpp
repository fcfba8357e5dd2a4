// Fuzz target of the PPU ELF loader: the input is a whole ELF file, held in a
// buffer of exactly its size and loaded into a guest space bounded to 4 MiB, so
// that no input makes the loader fill gigabytes. Oracles: the sanitizers; a file
// that is no 64-bit big-endian ELF loads nothing and answers 0; any other answer
// is the low half of its entry field; every recorded image range lies inside
// the bound; the last segment copied holds its file bytes, then zeros up to its
// memory size; no guest byte past the bound changes; the same bytes loaded
// again give the same ranges, TLS template and priority. The title's boot hook
// is left out: it patches the title, not whatever the input is.
#include "tests/fuzz/fuzz_ppu_elf.h"

#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void (*g_fuzz_ppu_elf_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t kBound = 0x00400000;
constexpr uint32_t kCanaryBytes = 256;
constexpr uint8_t kCanary = 0xC5;

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_ppu_elf_fail) {
        g_fuzz_ppu_elf_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_ppu_elf oracle failed: %s\n", what);
    std::abort();
}

uint64_t be(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

struct load_result {
    uint32_t entry;
    std::vector<ppu_image_range> ranges;
    uint32_t tls_vaddr, tls_filesz, tls_memsz;
    int32_t priority;
};

load_result load(const uint8_t* data, size_t size)
{
    runtime_reset_for_tests();
    ppu_vm_size = kBound;
    std::memset(vm_base + kBound, kCanary, kCanaryBytes);
    const auto hook = g_ppu_hooks.image_loaded;
    g_ppu_hooks.image_loaded = nullptr;
    load_result r{};
    r.entry = ppu_load_elf_image(data, size, "fuzz.elf");
    g_ppu_hooks.image_loaded = hook;
    r.ranges = g_ppu_image_ranges;
    r.tls_vaddr = g_tls_vaddr;
    r.tls_filesz = g_tls_filesz;
    r.tls_memsz = g_tls_memsz;
    r.priority = g_ppu_primary_priority;
    for (uint32_t i = 0; i < kCanaryBytes; ++i)
        if (vm_base[kBound + i] != kCanary) {
            check(false, "a guest byte past the bound changed");
            break;
        }
    return r;
}

// The last PT_LOAD segment the loader copies, read from the file as the loader
// reads it: false when there is none.
bool last_copied_segment(const uint8_t* d, size_t size, uint64_t* offset, uint64_t* vaddr, uint64_t* filesz,
                         uint64_t* memsz)
{
    const uint64_t phoff = be(d + 0x20, 8);
    const uint32_t phnum = static_cast<uint32_t>(be(d + 0x38, 2));
    bool found = false;
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + 56ull * i;
        if (phoff > size || at > size || size - at < 56)
            break;
        const uint8_t* p = d + at;
        const uint64_t off = be(p + 0x08, 8), fs = be(p + 0x20, 8), ms = be(p + 0x28, 8);
        if (be(p, 4) != 1 || ms == 0 || off > size || fs > size - off)
            continue;
        *offset = off;
        *vaddr = be(p + 0x10, 8);
        *filesz = fs;
        *memsz = ms;
        found = true;
    }
    return found;
}

bool same(const load_result& a, const load_result& b)
{
    if (a.entry != b.entry || a.ranges.size() != b.ranges.size() || a.tls_vaddr != b.tls_vaddr ||
        a.tls_filesz != b.tls_filesz || a.tls_memsz != b.tls_memsz || a.priority != b.priority)
        return false;
    for (size_t i = 0; i < a.ranges.size(); ++i)
        if (a.ranges[i].start != b.ranges[i].start || a.ranges[i].end != b.ranges[i].end)
            return false;
    return true;
}

} // namespace

int fuzz_ppu_elf_one(const uint8_t* data, size_t size)
{
    if (!kit_guest_memory_ensure())
        return 0;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    const uint8_t* d = exact.get();

    const load_result r = load(d, size);
    const bool elf = size >= 64 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F' && d[4] == 2 && d[5] == 2;
    if (!elf)
        check(r.entry == 0 && r.ranges.empty(), "a file that is no ELF was loaded");
    if (r.entry != 0)
        check(elf && r.entry == static_cast<uint32_t>(be(d + 0x18, 8)), "the answer is not the entry field");
    for (const ppu_image_range& range : r.ranges)
        check(range.start <= range.end && range.end <= kBound, "an image range outside the guest space");

    uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0;
    if (!r.ranges.empty() && elf && last_copied_segment(d, size, &offset, &vaddr, &filesz, &memsz)) {
        const ppu_image_range& last = r.ranges.back();
        check(last.start == vaddr && last.end == vaddr + (filesz > memsz ? filesz : memsz),
              "the last range is not the last segment's");
        if (last.end <= kBound) {
            check(filesz == 0 || std::memcmp(vm_base + vaddr, d + offset, filesz) == 0,
                  "the last segment's file bytes were not copied");
            for (uint64_t i = filesz; i < memsz; ++i)
                if (vm_base[vaddr + i] != 0) {
                    check(false, "the last segment's tail was not zero-filled");
                    break;
                }
        }
    }

    check(same(r, load(d, size)), "the same file loaded differently");
    runtime_reset_for_tests();
    return 0;
}
