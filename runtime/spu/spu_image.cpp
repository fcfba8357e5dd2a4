// SPU images: import and open (system calls 156 and 157), close, and the
// segment loaders. The guest record is the image: nothing is kept on the host
// side but the source note the thread-group start fingerprints by.
#include "runtime/spu/spu_image.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_raw.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct image_switches {
    host_switch dump_import{"SPU_DUMP_IMPORT", host_switch_kind::text, host_floor::firmware, "",
                            "a folder: each imported SPU ELF is written there as import_<address>.elf (16 at most)"};
};
HOST_SWITCHES(image_switches) s_sw;

// An ELF32 header is 52 bytes. Of each program header only the first 24 are read, which ends just
// behind the memory size at offset 20.
constexpr uint32_t kElfHeader = 52;
constexpr uint32_t kPhdrRead = 24;
constexpr uint32_t kPhdrDefault = 32;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kDumpSlots = 16;
constexpr uint32_t kPlainSegLimit = 64;
constexpr size_t kHostPath = 1024;

// The ELF addresses dumped so far (SPU_DUMP_IMPORT).
struct dump_state {
    // Guards dumped and count; the file itself is written after it is let go.
    std::mutex lock;
    uint32_t dumped[kDumpSlots];
    uint32_t count;
};
dump_state s_dump;

// The first imports of the run name the translated functions that asked for
// them.
constexpr uint32_t kBacktraceImports = 3;
constexpr uint32_t kBacktraceFrames = 24;
constexpr uintptr_t kBacktraceReach = 0x14000;
host_log_first s_import_bt{kBacktraceImports};

// Captures the host stack and prints the guest address of each frame the PPU registry can place,
// passing over the rest. take() spends one of the three permits, so later imports return before
// the capture.
void import_backtrace()
{
    if (!s_import_bt.take())
        return;
    uintptr_t frames[kBacktraceFrames];
    const uint32_t n = host_backtrace_capture(frames, kBacktraceFrames, 0);
    // Each frame adds a space and eight digits, 9 characters, so 24 frames need 216 and the
    // terminator one more. Nothing is cut off, which is what lets len add up snprintf's answers.
    char line[kBacktraceFrames * 9 + 1];
    size_t len = 0;
    line[0] = '\0';
    for (uint32_t i = 0; i < n; ++i) {
        ppu_host_function f{};
        if (ppu_registry_function_at_host(frames[i], &f) && frames[i] - f.host < kBacktraceReach)
            len += static_cast<size_t>(std::snprintf(line + len, sizeof line - len, " %08X", f.guest));
    }
    host_log(k_log_spu_report, "  import bt:%s\n", line);
}

// A segment as import gathers it on the host; the guest table is written from these once their
// number is known.
struct seg_entry {
    uint32_t type, ls, size, src;
};

bool is_elf(const uint8_t* p)
{
    return p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F';
}

// A failed import leaves a record without entry, table or segments, so a loader given it finds
// nothing to apply.
void zero_image(uint32_t image)
{
    if (image)
        vm_rt_checked_zero(image, SPU_IMAGE_RECORD_SIZE);
}

// The bytes SPU_DUMP_IMPORT writes: every PT_LOAD's file end, or the end of the
// section headers when that lies further and below the cap; never past guest
// memory.
uint64_t dump_length(uint32_t elf, const uint8_t* eh)
{
    uint64_t len = 64;
    const uint64_t phoff = vm_be32_at(eh + 0x1C);
    const uint64_t phentsize = vm_be16_at(eh + 0x2A) ? vm_be16_at(eh + 0x2A) : kPhdrDefault;
    const uint32_t phnum = vm_be16_at(eh + 0x2C);
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint8_t* ph = vm_span(uint64_t(elf) + phoff + i * phentsize, kPhdrRead);
        if (!ph)
            break;
        if (vm_be32_at(ph) == kPtLoad)
            len = std::max<uint64_t>(len, uint64_t(vm_be32_at(ph + 4)) + vm_be32_at(ph + 16));
    }
    // Offset of the section headers plus entry size times count: an offset of 0x2000 with 10
    // entries of 40 bytes ends at 0x2190.
    const uint64_t sh_end = uint64_t(vm_be32_at(eh + 0x20)) + uint64_t(vm_be16_at(eh + 0x2E)) * vm_be16_at(eh + 0x30);
    if (sh_end > len && sh_end < SPU_IMAGE_DUMP_MAX)
        len = sh_end;
    len = std::min<uint64_t>(len, SPU_IMAGE_DUMP_MAX);
    return std::min<uint64_t>(len, VM_GUEST_SPACE - elf);
}

// Writes an ELF once per source address: a second import from the same address is skipped even if
// the bytes there have changed, and after 16 addresses nothing more is written until a reset.
void dump_import(uint32_t elf, const uint8_t* eh)
{
    const char* folder = s_sw.dump_import.live();
    if (!folder || !*folder)
        return;
    {
        std::lock_guard<std::mutex> hold(s_dump.lock);
        for (uint32_t i = 0; i < s_dump.count; ++i)
            if (s_dump.dumped[i] == elf)
                return;
        if (s_dump.count == kDumpSlots)
            return;
        // Noted before the file is written, so two threads importing the same ELF do not both
        // write it; a dump that then fails is not tried again.
        s_dump.dumped[s_dump.count++] = elf;
    }
    const uint64_t len = dump_length(elf, eh);
    const uint8_t* bytes = vm_span(elf, len);
    if (!bytes)
        return;
    std::vector<char> path(std::strlen(folder) + 32);
    std::snprintf(path.data(), path.size(), "%s/import_%08X.elf", folder, elf);
    if (host_file* f = host_file_open_mode(path.data(), "wb")) {
        host_file_write(f, bytes, len);
        host_file_close(f);
        host_log(k_log_spu_report, "import dumped: %s (%u bytes)\n", path.data(), static_cast<uint32_t>(len));
    }
}

} // namespace

// Builds the guest record and its segment table from the program headers. The segments point into
// the source ELF and no bytes are copied, so the ELF has to stay in place until the image is
// loaded.
int64_t sys_spu_image_import_handler(ppu_context* ctx)
{
    const uint32_t image = lo32(ctx->gpr[3]);
    const uint32_t elf = lo32(ctx->gpr[4]);
    const uint8_t* eh = elf ? vm_span(elf, kElfHeader) : nullptr;
    if (!image || !eh) {
        zero_image(image);
        ctx->gpr[3] = lv2_error(LV2_EFAULT);
        return lv2_error(LV2_EFAULT);
    }
    if (!is_elf(eh)) {
        zero_image(image);
        host_log(k_log_spu_report, "image_import img=0x%08X src=0x%08X -- not an ELF\n", image, elf);
        ctx->gpr[3] = lv2_error(LV2_ENOEXEC);
        return lv2_error(LV2_ENOEXEC);
    }
    const uint32_t entry = vm_be32_at(eh + 0x18);
    spu_raw_note_image(elf, entry);

    // Program headers at 64-bit offsets from the ELF; the walk ends at the
    // first one that leaves guest memory.
    const uint64_t phoff = vm_be32_at(eh + 0x1C);
    // An entry size of 0 is read as the usual 32 bytes; otherwise the walk would stay on the first
    // program header.
    const uint64_t phentsize = vm_be16_at(eh + 0x2A) ? vm_be16_at(eh + 0x2A) : kPhdrDefault;
    const uint32_t phnum = vm_be16_at(eh + 0x2C);
    seg_entry segs[SPU_IMAGE_MAX_SEGS];
    uint32_t n = 0;
    for (uint32_t i = 0; i < phnum && n < SPU_IMAGE_MAX_SEGS; ++i) {
        const uint8_t* ph = vm_span(uint64_t(elf) + phoff + i * phentsize, kPhdrRead);
        if (!ph)
            break;
        if (vm_be32_at(ph) != kPtLoad)
            continue;
        const uint32_t offset = vm_be32_at(ph + 4);
        const uint32_t vaddr = vm_be32_at(ph + 8);
        const uint32_t filesz = vm_be32_at(ph + 16);
        const uint32_t memsz = vm_be32_at(ph + 20);
        // Taken before the copy is added, because a segment with a fill needs two slots: at n = 30
        // both fit, at n = 31 only the copy does.
        const bool room_for_fill = n < SPU_IMAGE_MAX_SEGS - 1;
        segs[n++] = {SPU_IMAGE_SEG_COPY, vaddr, filesz, elf + offset};
        // What the file does not hold becomes a fill: address 0x3000 with 0x1200 bytes in the file
        // and 0x2000 in memory gives a copy of 0x1200 at 0x3000 and a fill of 0xE00 at 0x4200.
        if (filesz < memsz && room_for_fill)
            segs[n++] = {SPU_IMAGE_SEG_FILL, vaddr + filesz, memsz - filesz, 0};
    }

    // The table is placed before it is written, so it never crosses its area's end.
    const uint32_t table = n ? ps3_spu_area_claim(ps3_spu_area::tables, n * SPU_IMAGE_SEG_SIZE, 8) : 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t e = table + k * SPU_IMAGE_SEG_SIZE;
        vm_rt_checked32(e + 0x0, segs[k].type);
        vm_rt_checked32(e + 0x4, segs[k].ls);
        vm_rt_checked32(e + 0x8, segs[k].size);
        // Both source words get the same value, since the plain rules read 0x14 and the lifted
        // ones 0x10 first. A fill carries 0 in both and so writes zeros under either.
        vm_rt_checked32(e + 0x10, segs[k].src);
        vm_rt_checked32(e + 0x14, segs[k].src);
    }
    // An ELF without loadable segments still imports with success: table and count are 0, which
    // spu_image_load_segments takes as nothing to do.
    vm_rt_checked32(image + 0x0, 0);
    vm_rt_checked32(image + 0x4, entry);
    vm_rt_checked32(image + 0x8, table);
    vm_rt_checked32(image + 0xC, n);
    // The group start fingerprints the image by its source ELF.
    ps3_spu_image_record(image, elf);
    host_log(k_log_spu_report, "image_import img=0x%08X src=0x%08X -> entry=0x%05X nsegs=%d\n", image, elf, entry,
             static_cast<int>(n));
    dump_import(elf, eh);
    import_backtrace();
    ctx->gpr[3] = 0;
    return 0;
}

// Brings a file into guest memory and has the import handler build the image from there. The
// host-side checks come before the guest area is claimed, so a file that is missing, too large,
// cut short or no ELF takes up no space in it.
int64_t sys_spu_image_open_handler(ppu_context* ctx)
{
    const uint32_t image = lo32(ctx->gpr[3]);
    const uint32_t path_ea = lo32(ctx->gpr[4]);
    const auto answer = [ctx](uint32_t code) {
        const int64_t r = code ? lv2_error(code) : 0;
        ctx->gpr[3] = static_cast<uint64_t>(r);
        return r;
    };
    // Done before the path is looked at, so a failure ahead of the import leaves an empty record
    // of type 1. The import then writes type 0, or zeroes the record if it fails.
    if (image) {
        vm_rt_checked_zero(image, SPU_IMAGE_RECORD_SIZE);
        vm_rt_checked32(image, 1);
    }
    if (!path_ea) {
        host_log(k_log_spu_report, "image_open img=0x%08X path=NULL \xE2\x80\x94 empty image\n", image);
        return answer(0);
    }
    char guest[kHostPath];
    if (vm_checked_copy_string(path_ea, guest, sizeof guest) < 0) {
        host_log(k_log_spu_report, "image_open img=0x%08X path=0x%08X \xE2\x80\x94 unreadable path\n", image, path_ea);
        return answer(LV2_EFAULT);
    }
    char host[kHostPath];
    if (const uint32_t refused = sys_fs_translate_path(guest, host, sizeof host)) {
        host_log(k_log_spu_report, "image_open img=0x%08X path='%s' \xE2\x80\x94 refused (0x%08X)\n", image, guest,
                 refused);
        return answer(refused);
    }
    host_file* f = host_file_open_mode(host, "rb");
    if (!f) {
        host_log(k_log_spu_report, "image_open img=0x%08X path='%s' (host: %s) \xE2\x80\x94 open failed\n", image, guest,
                 host);
        return answer(LV2_ENOENT);
    }
    // A failed seek becomes -1 and is turned away by the range test below, together with an empty
    // file.
    const int64_t size = host_file_seek(f, 0, HOST_SEEK_END) ? host_file_tell(f) : -1;
    if (size < 1 || size > SPU_IMAGE_OPEN_MAX) {
        host_file_close(f);
        host_log(k_log_spu_report, "image_open img=0x%08X path='%s' \xE2\x80\x94 implausible size %ld\n", image, guest,
                 static_cast<long>(size));
        return answer(LV2_ENOENT);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    host_file_seek(f, 0, HOST_SEEK_SET);
    const size_t got = host_file_read(f, bytes.data(), bytes.size());
    host_file_close(f);
    if (got != bytes.size()) {
        host_log(k_log_spu_report, "image_open img=0x%08X path='%s' \xE2\x80\x94 short read (%zu of %ld)\n", image, guest,
                 got, static_cast<long>(size));
        return answer(LV2_ENOENT);
    }
    if (bytes.size() < 4 || !is_elf(bytes.data())) {
        host_log(k_log_spu_report, "image_open img=0x%08X path='%s' \xE2\x80\x94 not an ELF\n", image, guest);
        return answer(LV2_ENOEXEC);
    }
    const uint32_t staged = ps3_spu_area_claim(ps3_spu_area::files, static_cast<uint32_t>(size), 0x80);
    vm_block_store(staged, bytes.data(), bytes.size());
    host_log(k_log_spu_report, "image_open img=0x%08X path='%s' staged %ld bytes at 0x%08X\n", image, guest,
             static_cast<long>(size), staged);

    // The import handler takes its arguments from the registers, so r4 is lent to it with the
    // staged address, while r3 still holds the image address. r4 and r5 are put back so that the
    // caller finds its own values.
    const uint64_t r4 = ctx->gpr[4], r5 = ctx->gpr[5];
    ctx->gpr[4] = staged;
    ctx->gpr[5] = 1;
    const int64_t r = sys_spu_image_import_handler(ctx);
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->gpr[3] = static_cast<uint64_t>(r);
    return r;
}

void hle_spu_image_close(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

// Works through the table in order and writes into ls without clearing it: bytes no segment covers
// keep their old value, and a later segment wins where two overlap. When it stops early, what was
// laid down so far stays.
uint32_t spu_image_load_segments(uint32_t image, uint8_t* ls, uint32_t limit, spu_seg_rules rules)
{
    const uint8_t* rec = vm_span(image, SPU_IMAGE_RECORD_SIZE);
    if (!rec || !ls)
        return 0;
    const uint32_t segs = vm_be32_at(rec + 8);
    // Signed, so a count with the top bit set is refused instead of being read as a huge number.
    const int32_t nsegs = static_cast<int32_t>(vm_be32_at(rec + 12));
    if (!segs || nsegs <= 0)
        return 0;
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(nsegs), limit);
    uint32_t applied = 0;
    // Records skipped for their type or a zero source count as applied too, because continue still
    // runs the increment; only a break leaves its record out.
    for (uint32_t i = 0; i < count; ++i, ++applied) {
        const uint8_t* s = vm_span(uint64_t(segs) + uint64_t(i) * SPU_IMAGE_SEG_SIZE, SPU_IMAGE_SEG_SIZE);
        if (!s)
            break;
        const uint32_t type = vm_be32_at(s);
        const uint32_t at = vm_be32_at(s + 4) & SPU_LS_ADDR_MASK;
        const uint32_t size = vm_be32_at(s + 8);
        const uint32_t w10 = vm_be32_at(s + 0x10), w14 = vm_be32_at(s + 0x14);
        // The address is inside the local store by now, so the subtraction cannot wrap: at 0x3FF00
        // a size of 0x200 is cut to 0x100.
        const uint32_t length = std::min<uint32_t>(size, SPU_LS_SIZE - at);
        if (type == SPU_IMAGE_SEG_FILL) {
            // Lifted rules cut the word to its low byte: 0x12345678 fills with 0x78.
            const uint8_t fill = rules == spu_seg_rules::lifted ? static_cast<uint8_t>(w10 ? w10 : w14) : 0;
            std::memset(ls + at, fill, length);
            continue;
        }
        const uint32_t src = rules == spu_seg_rules::lifted && w10 ? w10 : w14;
        if (type != SPU_IMAGE_SEG_COPY || !src)
            continue;
        const uint8_t* from = vm_span(src, length);
        if (!from)
            break;
        std::memcpy(ls + at, from, length);
    }
    return applied;
}

// Hands back the entry word whatever number of segments went in, so the answer alone does not tell
// that the image was complete.
uint32_t spu_load_image_to_ls(uint32_t image, uint8_t* ls)
{
    if (!image || !vm_base)
        return 0;
    spu_image_load_segments(image, ls, kPlainSegLimit, spu_seg_rules::plain);
    return vm_checked_load32(image + 4);
}

namespace {

// Setting the count to 0 is enough for the dump table, since entries at or past the count are not
// read.
void image_reset()
{
    {
        std::lock_guard<std::mutex> hold(s_dump.lock);
        s_dump.count = 0;
    }
    s_import_bt.reset();
}

} // namespace

HOST_STATE_UNIT(spu_image, host_floor::firmware, image_reset);
