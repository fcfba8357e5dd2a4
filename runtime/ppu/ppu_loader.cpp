// Loading the title's PPU ELF: PT_LOAD segments are copied into guest memory
// as they are in the file (guest memory holds big-endian bytes), the PT_TLS
// template and the primary thread's priority are recorded, then the diagnostic
// switches and the title patches' boot hooks run.
//
// Every range taken from the file is checked in 64-bit arithmetic before it is
// used: a file range beyond the file skips its segment. The whole ELF is refused
// before anything is copied when its program headers are not 56 bytes each or
// do not all lie within the file, or when a guest range lies beyond the guest
// space (or beyond ppu_vm_size when that is set), or the segments to copy add
// up to more than that space: the copy work stays bounded by the guest space.
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"

#include "runtime/host/host_state.h"

#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

std::vector<ppu_image_range> g_ppu_image_ranges;
uint32_t g_tls_vaddr = 0;
uint32_t g_tls_filesz = 0;
uint32_t g_tls_memsz = 0;
int32_t g_ppu_primary_priority = 1001;

namespace {

// What the loader recorded about the image; the primary priority stays as the
// last image left it.
void image_records_reset()
{
    g_ppu_image_ranges.clear();
    g_tls_vaddr = g_tls_filesz = g_tls_memsz = 0;
}

} // namespace

HOST_STATE_UNIT(ppu_loader, host_floor::ppu, image_records_reset);

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtTls = 7;
constexpr uint32_t kPtProcParam = 0x60000001;
constexpr uint32_t kProcParamMagic = 0x13BCC5F6;
constexpr uint32_t kProcParamMinSize = 32;
constexpr uint32_t kPriorityLimit = 3072;
constexpr int32_t kDefaultPriority = 1001;
constexpr uint64_t kElfHeaderSize = 64;
constexpr uint64_t kPhdrSize = 56;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

struct elf_phdr {
    uint32_t type;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t filesz;
    uint64_t memsz;
};

struct elf_view {
    const uint8_t* data;
    uint64_t size;
    uint64_t phoff;
    uint16_t phentsize;
    uint16_t phnum;
};

// Program header i, false when its 56 bytes do not lie within the file.
bool phdr_at(const elf_view& elf, uint32_t i, elf_phdr* out)
{
    if (elf.phoff > elf.size)
        return false;
    // phoff <= size < 2^63 and i * phentsize < 2^32: no overflow.
    uint64_t at = elf.phoff + uint64_t(i) * elf.phentsize;
    if (at > elf.size || elf.size - at < kPhdrSize)
        return false;
    const uint8_t* p = elf.data + at;
    out->type = be32(p);
    out->offset = be64(p + 0x08);
    out->vaddr = be64(p + 0x10);
    out->filesz = be64(p + 0x20);
    out->memsz = be64(p + 0x28);
    return true;
}

bool file_range_ok(const elf_view& elf, const elf_phdr& ph)
{
    return ph.offset <= elf.size && ph.filesz <= elf.size - ph.offset;
}

// The guest range a segment occupies: [vaddr, vaddr + max(filesz, memsz)).
uint64_t guest_extent(const elf_phdr& ph)
{
    return std::max(ph.filesz, ph.memsz);
}

// The range lies within the guest space, and within ppu_vm_size when that is set.
bool guest_range_ok(const elf_phdr& ph)
{
    const uint64_t bound = ppu_vm_size ? uint64_t(ppu_vm_size) : VM_GUEST_SPACE;
    const uint64_t len = guest_extent(ph);
    return ph.vaddr <= bound && len <= bound - ph.vaddr;
}

// The PT_LOAD segments that will be copied.
bool loads_segment(const elf_view& elf, const elf_phdr& ph)
{
    return ph.type == kPtLoad && ph.memsz != 0 && file_range_ok(elf, ph);
}

// Refuses the ELF when its program-header table is not e_phnum headers of 56
// bytes inside the file.
bool header_table_ok(const elf_view& elf)
{
    if (elf.phnum == 0)
        return true;
    if (elf.phentsize != kPhdrSize) {
        host_log(ppu_log, "program header size %u is not %u, refused\n", elf.phentsize,
                 static_cast<unsigned>(kPhdrSize));
        return false;
    }
    // phnum * 56 < 2^22: the sum cannot wrap once phoff <= size.
    if (elf.phoff > elf.size || elf.size - elf.phoff < uint64_t(elf.phnum) * kPhdrSize) {
        host_log(ppu_log, "%u program headers at 0x%llX exceed ELF (0x%llX), refused\n", elf.phnum,
                 static_cast<unsigned long long>(elf.phoff), static_cast<unsigned long long>(elf.size));
        return false;
    }
    return true;
}

// Refuses the ELF when a segment that would be used lies outside guest memory,
// or when the segments to copy cover more than the guest space between them.
bool guest_ranges_ok(const elf_view& elf)
{
    const uint64_t bound = ppu_vm_size ? uint64_t(ppu_vm_size) : VM_GUEST_SPACE;
    uint64_t total = 0;
    elf_phdr ph;
    for (uint32_t i = 0; i < elf.phnum && phdr_at(elf, i, &ph); ++i) {
        if (!loads_segment(elf, ph) && ph.type != kPtTls)
            continue;
        if (!guest_range_ok(ph) || !vm_span(ph.vaddr, guest_extent(ph))) {
            host_log(ppu_log, "segment %u vaddr 0x%llX+0x%llX exceeds VM (0x%X), skipped\n", i,
                     static_cast<unsigned long long>(ph.vaddr), static_cast<unsigned long long>(ph.memsz),
                     ppu_vm_size);
            return false;
        }
        // Each extent is at most the bound: the sum stays far below 2^64.
        if (loads_segment(elf, ph))
            total += guest_extent(ph);
    }
    if (total > bound) {
        host_log(ppu_log, "segments cover 0x%llX bytes, more than the VM (0x%llX), refused\n",
                 static_cast<unsigned long long>(total), static_cast<unsigned long long>(bound));
        return false;
    }
    return true;
}

void load_segment(const elf_view& elf, const elf_phdr& ph)
{
    const uint64_t len = guest_extent(ph);
    uint8_t* dst = vm_span(ph.vaddr, len);
    std::memcpy(dst, elf.data + ph.offset, ph.filesz);
    if (ph.memsz > ph.filesz)
        std::memset(dst + ph.filesz, 0, ph.memsz - ph.filesz);
    vm_note_committed(static_cast<uint32_t>(ph.vaddr), len);
    g_ppu_image_ranges.push_back({ph.vaddr, ph.vaddr + len});
}

void note_proc_param(const elf_view& elf, const elf_phdr& ph)
{
    if (ph.offset > elf.size || ph.filesz < kProcParamMinSize || ph.filesz > elf.size - ph.offset)
        return;
    const uint8_t* rec = elf.data + ph.offset;
    const uint32_t size = be32(rec);
    const uint32_t magic = be32(rec + 4);
    const uint32_t priority = be32(rec + 16);
    if (size < kProcParamMinSize || size > ph.filesz || priority >= kPriorityLimit || magic != kProcParamMagic)
        return;
    g_ppu_primary_priority = static_cast<int32_t>(priority);
    host_log(ppu_log, "primary thread priority %d\n", g_ppu_primary_priority);
}

} // namespace

uint64_t be64(const uint8_t* p)
{
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
}

uint64_t ppu_image_overlap_end(uint64_t a, uint64_t b)
{
    uint64_t end = a;
    for (const ppu_image_range& r : g_ppu_image_ranges) {
        if (r.start < b && a < r.end)
            end = std::max(end, r.end);
    }
    return end;
}

uint32_t ppu_load_elf(const char* path)
{
    g_ppu_primary_priority = kDefaultPriority;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        host_log(ppu_log, "cannot open %s\n", path);
        return 0;
    }
    // The loader handles files below 2 GiB: the size is a 32-bit signed value.
    int32_t size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long end = std::ftell(f);
        if (end >= 0 && end <= INT32_MAX)
            size = static_cast<int32_t>(end);
    }
    std::unique_ptr<uint8_t[]> data;
    bool ok = size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        data.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
        ok = data && std::fread(data.get(), 1, size_t(size), f) == size_t(size);
    }
    std::fclose(f);
    if (!ok)
        return 0;
    return ppu_load_elf_image(data.get(), size_t(size), path);
}

uint32_t ppu_load_elf_image(const uint8_t* data, size_t size, const char* name)
{
    (void)name;   // every message below is about the contents, not the file
    g_ppu_primary_priority = kDefaultPriority;
    if (!data || size < kElfHeaderSize || data[0] != 0x7F || data[1] != 'E' || data[2] != 'L' || data[3] != 'F' ||
        data[4] != 2 || data[5] != 2) {
        host_log(ppu_log, "not a 64-bit big-endian ELF\n");
        return 0;
    }
    const uint32_t entry = static_cast<uint32_t>(be64(data + 0x18));
    const elf_view elf{data, uint64_t(size), be64(data + 0x20), be16(data + 0x36), be16(data + 0x38)};
    g_ppu_image_ranges.clear();
    g_tls_vaddr = g_tls_filesz = g_tls_memsz = 0;

    if (!header_table_ok(elf) || !guest_ranges_ok(elf))
        return 0;

    int loaded = 0;
    elf_phdr ph;
    for (uint32_t i = 0; i < elf.phnum && phdr_at(elf, i, &ph); ++i) {
        switch (ph.type) {
        case kPtLoad:
            if (ph.memsz == 0)
                break;
            if (!file_range_ok(elf, ph)) {
                host_log(ppu_log, "segment %u file range 0x%llX+0x%llX exceeds ELF (0x%llX), skipped\n", i,
                         static_cast<unsigned long long>(ph.offset), static_cast<unsigned long long>(ph.filesz),
                         static_cast<unsigned long long>(elf.size));
                break;
            }
            load_segment(elf, ph);
            ++loaded;
            break;
        case kPtTls:
            g_tls_vaddr = static_cast<uint32_t>(ph.vaddr);
            g_tls_filesz = static_cast<uint32_t>(ph.filesz);
            g_tls_memsz = static_cast<uint32_t>(ph.memsz);
            host_log(ppu_log, "PT_TLS template vaddr=0x%08X filesz=0x%X memsz=0x%X\n", g_tls_vaddr,
                     g_tls_filesz, g_tls_memsz);
            break;
        case kPtProcParam:
            note_proc_param(elf, ph);
            break;
        default:
            break;
        }
    }
    host_log(ppu_log, "loaded %d PT_LOAD segments, entry OPD 0x%08X\n", loaded, entry);

    ppu_observe_attach();
    if (g_ppu_observers.image_loaded)
        g_ppu_observers.image_loaded();
    if (g_ppu_hooks.image_loaded)
        g_ppu_hooks.image_loaded();
    return entry;
}
