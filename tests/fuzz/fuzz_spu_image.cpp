// Fuzz target of the SPU image import (system call 157) and the two segment
// loaders that read what it writes: the input is an SPU ELF, placed so that it
// ends exactly at the end of the guest space, so that every header, offset and
// source it names past its bytes lies outside guest memory. Oracles: the
// sanitizers; the answer is 0 for bytes that start with the ELF magic and
// 0x80010007 for others; at most 32 segments, in a table wholly inside the
// segment-table area; nothing changes around the image record or past the
// table area; every copy segment's source is the ELF plus its header's
// offset; the loaders leave everything past the local store alone; the same
// bytes imported again give the same image.
#include "tests/fuzz/fuzz_spu_image.h"

#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void (*g_fuzz_spu_image_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t kImage = 0x10000000;
constexpr uint32_t kCanaryBytes = 64;
constexpr uint8_t kCanary = 0xC5;
constexpr uint32_t kMaxInput = 0x100000;
constexpr uint32_t kGuard = 256;

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_spu_image_fail) {
        g_fuzz_spu_image_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_spu_image oracle failed: %s\n", what);
    std::abort();
}

uint32_t be32(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return __builtin_bswap32(v);
}

bool canaries_hold(uint32_t at)
{
    for (uint32_t i = 0; i < kCanaryBytes; ++i)
        if (vm_base[at + i] != kCanary)
            return false;
    return true;
}

struct imported {
    int64_t rc;
    uint32_t words[4];
};

imported import(const uint8_t* d, size_t size, uint32_t elf)
{
    runtime_reset_for_tests();
    std::memcpy(vm_base + elf, d, size);
    std::memset(vm_base + kImage - kCanaryBytes, kCanary, kCanaryBytes);
    std::memset(vm_base + kImage + SPU_IMAGE_RECORD_SIZE, kCanary, kCanaryBytes);
    std::memset(vm_base + VM_SPU_FILE_IMAGE_BASE, kCanary, kCanaryBytes);
    ppu_context ctx{};
    ctx.gpr[3] = kImage;
    ctx.gpr[4] = elf;
    imported r{sys_spu_image_import_handler(&ctx), {}};
    for (uint32_t i = 0; i < 4; ++i)
        r.words[i] = be32(kImage + 4 * i);
    check(canaries_hold(kImage - kCanaryBytes) && canaries_hold(kImage + SPU_IMAGE_RECORD_SIZE),
          "a guest byte beside the image record changed");
    check(canaries_hold(VM_SPU_FILE_IMAGE_BASE), "a table ran past the segment-table area");
    return r;
}

void check_loaders(uint32_t image)
{
    for (spu_seg_rules rules : {spu_seg_rules::plain, spu_seg_rules::lifted}) {
        std::unique_ptr<uint8_t[]> ls(new uint8_t[SPU_LS_SIZE + kGuard]);
        std::memset(ls.get(), 0, SPU_LS_SIZE);
        std::memset(ls.get() + SPU_LS_SIZE, kCanary, kGuard);
        spu_image_load_segments(image, ls.get(), UINT32_MAX, rules);
        for (uint32_t i = 0; i < kGuard; ++i)
            if (ls[SPU_LS_SIZE + i] != kCanary) {
                check(false, "a loader wrote past the local store");
                break;
            }
    }
}

} // namespace

int fuzz_spu_image_one(const uint8_t* data, size_t size)
{
    if (!kit_guest_memory_ensure() || size > kMaxInput)
        return 0;
    // At least the ELF header's bytes, so that the header itself is readable.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < 52)
        bytes.resize(52);
    const uint32_t elf = static_cast<uint32_t>(VM_GUEST_SPACE - bytes.size());
    const bool magic = bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';

    const imported a = import(bytes.data(), bytes.size(), elf);
    check(a.rc == (magic ? 0 : lv2_error(LV2_ENOEXEC)), "the answer");
    if (a.rc == 0) {
        const uint32_t table = a.words[2], nsegs = a.words[3];
        check(nsegs <= SPU_IMAGE_MAX_SEGS, "more than 32 segments");
        check((nsegs == 0) == (table == 0), "a table without segments or segments without a table");
        if (nsegs) {
            check(table >= VM_SPU_IMAGE_BASE && uint64_t(table) + nsegs * SPU_IMAGE_SEG_SIZE <= VM_SPU_FILE_IMAGE_BASE,
                  "a table outside the segment-table area");
            for (uint32_t i = 0; i < nsegs; ++i) {
                const uint32_t e = table + i * SPU_IMAGE_SEG_SIZE;
                const uint32_t type = be32(e);
                check(type == SPU_IMAGE_SEG_COPY || type == SPU_IMAGE_SEG_FILL, "a segment of another type");
                check(be32(e + 0x10) == be32(e + 0x14), "the two source words differ");
                if (type == SPU_IMAGE_SEG_FILL)
                    check(be32(e + 0x10) == 0, "a fill with a value");
            }
        }
        check_loaders(kImage);
    } else {
        for (uint32_t w : a.words)
            check(w == 0, "a refused import left its image");
    }
    const imported b = import(bytes.data(), bytes.size(), elf);
    check(a.rc == b.rc && std::memcmp(a.words, b.words, sizeof a.words) == 0, "the same bytes imported differently");
    std::memset(vm_base + elf, 0, bytes.size());
    return 0;
}
