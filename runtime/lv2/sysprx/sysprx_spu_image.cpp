// The SPU image import: the platform image record gets a segment table built
// from the source ELF's loadable segments (copy entries, plus a fill entry for
// each segment's zeroed tail), and the source is recorded for the SPU side.
#include "runtime/lv2/sysprx/sysprx_spu_image.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Turns an SPU ELF in guest memory into the image record and segment table that the title's later
// SPU calls work with. The import handler checks the headers, gathers entries in a local array,
// claims guest memory for the table, writes it out, and then records the source and fills in the
// image record. The claim, record and lookup functions can also be called from elsewhere; they
// share one lock with the reset. Three atomics describe the latest image that had loadable
// segments.
struct spu_image_switches {
    host_switch diag{"SPU_IMAGE_DIAG", host_switch_kind::flag, host_floor::lv2, "off",
                     "prints the segments of every imported SPU image"};
};
HOST_SWITCHES(spu_image_switches) s_sw;

} // namespace

// These three are stored one after the other, the span last and with release order. A reader that
// loads the span first with acquire order sees a source and start at least as new.
std::atomic<uint32_t> g_spu_image_src_ea{0};
std::atomic<uint32_t> g_spu_image_ls_start{0};
std::atomic<uint32_t> g_spu_image_span{0};

namespace {

struct spu_image_source {
    uint32_t image;    // platform image record, 0 = empty
    uint32_t source;   // its source ELF
};

// The recorded sources and the two area bumps, under s_spu_img_lock.
std::mutex s_spu_img_lock;
// Slots fill from the front and are emptied only by the reset, so no used slot follows an empty
// one.
spu_image_source s_spu_img_src[SYSPRX_SPU_IMAGES];
uint32_t s_spu_table_bump = VM_SPU_IMAGE_BASE;
uint32_t s_spu_file_bump = VM_SPU_FILE_IMAGE_BASE;

constexpr uint32_t kElfHeaderSize = 52;
// Only the first six words of a program header are read; the distance between headers comes from
// the ELF header.
constexpr uint32_t kPhdrReadSize = 24;       // type, offset, vaddr, paddr, filesz, memsz
constexpr uint32_t kPhdrDefaultSize = 32;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kDiagMarker = 0x0052E1E8;
constexpr uint32_t kDiagQuad0 = 0x248;
constexpr uint32_t kDiagQuad1 = 0x2CB0;
constexpr uint32_t kDiagQuadToDescriptor = 0x150;
constexpr uint32_t kDiagDescriptorWords = 0x140;
constexpr int32_t kDiagScanBack = 1024;
constexpr int32_t kDiagScanAhead = 1020;
constexpr uint32_t kDiagScanLimit = 0xCFFFFFFF;

struct spu_seg {
    uint32_t type;
    uint32_t ls;
    uint32_t size;
    uint32_t src;   // written twice: words 16 and 20
};

// Ends an import before anything has been claimed or written, so the image record keeps its old
// contents while the title still reads 0 in r3.
void not_an_elf(ppu_context* ctx)
{
    host_log(lv2_log_hle, "_sys_spu_image_import: src not an ELF -> no-op\n");
    host_log_flush(host_log_stream::err);
    ctx->gpr[3] = 0;
}

// Looks for the title's SPU descriptor around r6 (SPU_IMAGE_DIAG).
void diag_scan(uint32_t r6)
{
    for (int32_t off = -kDiagScanBack; off <= kDiagScanAhead; off += 4) {
        const int64_t at = int64_t(r6) + off;
        // The sum is signed and 64 bits wide, so a small r6 gives a negative address that is
        // skipped instead of wrapping to the top of memory.
        if (at < 0)
            continue;
        const uint32_t ea = static_cast<uint32_t>(at);
        const uint32_t w = vm_checked_load32(ea);
        if (w == kDiagMarker)
            host_log_raw(host_log_stream::err, "        descriptor marker 0x0052E1E8 at r6%+d (0x%08X)\n", off, ea);
        if (w == kDiagQuad0 && vm_checked_load32(ea + 4) == kDiagQuad1) {
            // A quad found at 0x00530150 puts the descriptor at 0x00530000, and the four words
            // printed start at 0x00530140, just before the quad.
            const uint32_t d = ea - kDiagQuadToDescriptor;
            const uint32_t q = d + kDiagDescriptorWords;
            host_log_raw(host_log_stream::err,
                         "        image quad {248,2CB0,80,2CB0} at r6%+d (0x%08X) => descriptor+0x150, "
                         "descriptor=0x%08X, its +0x140=%08X %08X %08X %08X\n",
                         off, ea, d, vm_checked_load32(q), vm_checked_load32(q + 4), vm_checked_load32(q + 8),
                         vm_checked_load32(q + 12));
        }
    }
}

} // namespace

uint32_t ps3_spu_area_claim(ps3_spu_area area, uint32_t bytes, uint32_t align)
{
    const bool tables = area == ps3_spu_area::tables;
    const uint32_t base = tables ? VM_SPU_IMAGE_BASE : VM_SPU_FILE_IMAGE_BASE;
    const uint32_t end = tables ? VM_SPU_FILE_IMAGE_BASE : VM_TLS_BLOCK_BASE;
    // Refusing anything larger than the whole area guarantees that a claim fits once the cursor
    // returns to the base.
    if (bytes == 0 || bytes > end - base)
        return 0;
    // The mask needs a power of two as alignment. It rounds the distance to the next claim, not
    // the address returned: 100 bytes at alignment 16 advance the cursor by 112.
    const uint64_t step = (uint64_t(bytes) + align - 1) & ~uint64_t(align - 1);
    // The lock is not recursive, so this must not be called with it held; the import handler takes
    // it separately for the claim and for the record.
    std::lock_guard<std::mutex> hold(s_spu_img_lock);
    uint32_t& bump = tables ? s_spu_table_bump : s_spu_file_bump;
    // A claim that does not fit before the end starts over at the base, so the oldest blocks are
    // reused and their contents replaced.
    uint32_t at = bump;
    if (uint64_t(at) + bytes > end)
        at = base;
    // The bytes fit but the rounded step may not, so the cursor stops at the end, and the next
    // claim then starts over.
    bump = static_cast<uint32_t>(std::min<uint64_t>(at + step, end));
    return at;
}

void ps3_spu_image_record(uint32_t image, uint32_t source)
{
    std::lock_guard<std::mutex> hold(s_spu_img_lock);
    // Because no gaps exist, a known image is met before the first empty slot and gets its source
    // replaced instead of a second entry. With every slot held by other images, the table stays as
    // it is.
    for (spu_image_source& e : s_spu_img_src)
        if (e.image == image || e.image == 0) {
            e = {image, source};
            return;
        }
}

uint32_t ps3_spu_image_source_ea(uint32_t image)
{
    std::lock_guard<std::mutex> hold(s_spu_img_lock);
    // Image 0 marks an empty slot, so it must not count as a match.
    for (const spu_image_source& e : s_spu_img_src)
        if (e.image == image && image != 0)
            return e.source;
    return 0;
}

void hle_sys_spu_image_import(ppu_context* ctx)
{
    const uint32_t img = lo32(ctx->gpr[3]);
    const uint32_t src = lo32(ctx->gpr[4]);
    const uint32_t r5 = lo32(ctx->gpr[5]);
    const uint32_t r6 = lo32(ctx->gpr[6]);
    host_log(lv2_log_hle, "_sys_spu_image_import(img=0x%08X src=0x%08X r5=0x%08X r6=0x%08X)\n", img, src, r5,
             r6);
    // Set before the first early return, so every path answers 0.
    ctx->gpr[3] = 0;
    if (!img || !src)
        return;

    // The header and every program header must lie in guest memory.
    const uint8_t* eh = vm_span(src, kElfHeaderSize);
    if (!eh || eh[0] != 0x7F || eh[1] != 'E' || eh[2] != 'L' || eh[3] != 'F')
        return not_an_elf(ctx);
    const uint16_t machine = vm_be16_at(eh + 18);
    const uint32_t entry = vm_be32_at(eh + 24);
    const uint32_t phoff = vm_be32_at(eh + 28);
    const uint32_t phentsize = vm_be16_at(eh + 42) ? vm_be16_at(eh + 42) : kPhdrDefaultSize;
    const uint32_t phnum = vm_be16_at(eh + 44);
    // Checking all headers up front lets the loop below use its pointers untested and keeps a bad
    // file from leaving a half-made table. The sum is 64 bits wide, so a large offset cannot wrap
    // back into valid memory.
    for (uint32_t i = 0; i < phnum; ++i)
        if (!vm_span(uint64_t(src) + phoff + uint64_t(i) * phentsize, kPhdrReadSize))
            return not_an_elf(ctx);

    spu_seg segs[SYSPRX_SPU_SEGS];
    uint32_t n = 0;
    for (uint32_t i = 0; i < phnum && n < SYSPRX_SPU_SEGS; ++i) {
        const uint8_t* ph = vm_span(uint64_t(src) + phoff + uint64_t(i) * phentsize, kPhdrReadSize);
        if (vm_be32_at(ph) != kPtLoad)
            continue;
        const uint32_t offset = vm_be32_at(ph + 4);
        const uint32_t vaddr = vm_be32_at(ph + 8);
        const uint32_t filesz = vm_be32_at(ph + 16);
        const uint32_t memsz = vm_be32_at(ph + 20);
        // Read before the copy entry is added, so it asks for two free entries. With only one
        // left, the copy takes it and the zeroed tail gets no entry.
        const bool room_for_fill = n < SYSPRX_SPU_SEGS - 1;
        // A segment at 0x3000 with 0x200 file bytes and 0x280 memory bytes gives a copy of 0x200
        // at 0x3000 and a fill of 0x80 at 0x3200.
        segs[n++] = {SYSPRX_SPU_SEG_COPY, vaddr, filesz, src + offset};
        if (memsz > filesz && room_for_fill)
            segs[n++] = {SYSPRX_SPU_SEG_FILL, vaddr + filesz, memsz - filesz, 0};
    }

    // Alignment 1 packs the tables end to end. Without loadable segments nothing is claimed, and
    // the record gets table 0 and count 0.
    const uint32_t table = n ? ps3_spu_area_claim(ps3_spu_area::tables, n * SYSPRX_SPU_SEG_SIZE, 1) : 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t e = table + k * SYSPRX_SPU_SEG_SIZE;
        vm_write32(e + 0, segs[k].type);
        vm_write32(e + 4, segs[k].ls);
        vm_write32(e + 8, segs[k].size);
        vm_write32(e + 16, segs[k].src);
        vm_write32(e + 20, segs[k].src);
    }
    // An image without loadable segments leaves the previous image's values in place.
    if (n) {
        g_spu_image_src_ea.store(segs[0].src, std::memory_order_relaxed);
        g_spu_image_ls_start.store(segs[0].ls, std::memory_order_relaxed);
        // Measured from the start of the first entry to the start of the last, so the last entry's
        // size is not included and a single entry gives 0.
        g_spu_image_span.store(segs[n - 1].ls - segs[0].ls, std::memory_order_release);
    }

    ps3_spu_image_record(img, src);
    if (g_lv2_hooks.note_raw_spu_image)
        g_lv2_hooks.note_raw_spu_image(src, entry);

    vm_write32(img + 0, 0);
    vm_write32(img + 4, entry);
    vm_write32(img + 8, table);
    vm_write32(img + 12, n);

    host_log(lv2_log_hle, "_sys_spu_image_import -> entry=0x%05X nsegs=%d machine=%u (SPU=23)\n", entry,
             static_cast<int>(n), static_cast<unsigned>(machine));
    if (s_sw.diag.on()) {
        for (uint32_t k = 0; k < n; ++k)
            host_log_raw(host_log_stream::err,
                         "        seg[%d] type=%u ls=0x%05X size=%u src=0x%08X%08X\n", static_cast<int>(k),
                         segs[k].type, segs[k].ls, segs[k].size, segs[k].src, segs[k].src);
        // The upper limit keeps r6 plus the 1020 bytes scanned ahead within 32 bits.
        if (r6 >= 1 && r6 <= kDiagScanLimit)
            diag_scan(r6);
    }
    host_log_flush(host_log_stream::err);
}

namespace {

void spu_image_reset()
{
    // Taken so that no claim or lookup sees the sources cleared but the cursors not yet rewound.
    std::lock_guard<std::mutex> hold(s_spu_img_lock);
    for (spu_image_source& e : s_spu_img_src)
        e = {0, 0};
    s_spu_table_bump = VM_SPU_IMAGE_BASE;
    s_spu_file_bump = VM_SPU_FILE_IMAGE_BASE;
    g_spu_image_src_ea.store(0);
    g_spu_image_ls_start.store(0);
    g_spu_image_span.store(0);
}

} // namespace

HOST_STATE_UNIT(sysprx_spu_image, host_floor::lv2, spu_image_reset);
