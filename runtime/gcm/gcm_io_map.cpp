// The IO address map: two page tables over 1 MiB pages, the mapping records,
// the IO space accounting and the translations. The map has no lock: every table
// entry and record word is atomic, so the walker, the renderer and the SPU put
// hook always read whole words while a guest thread changes the map.
#include "runtime/gcm/gcm_io_map.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

// Both switches are silent at their defaults. Their values are copied into s_a2o by a2o_decide, so
// the translation path tests plain atomics instead of the switches.
struct a2o_switch_table {
    host_switch a2o_dbg{"A2O_DBG", host_switch_kind::integer, host_floor::firmware, "0",
                "samples the first N addresses translated to IO offsets"};
    host_switch a2o_faildbg{"A2O_FAILDBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the first 12 addresses that could not be translated to IO offsets"};
};
HOST_SWITCHES(a2o_switch_table) s_switch;

} // namespace

namespace {

// One mapping: guest start, IO start and size in bytes. The other three words mean something only
// while `used` is non-zero, so a reader loads `used` with acquire before it looks at them.
struct io_record {
    std::atomic<uint32_t> ea;
    std::atomic<uint32_t> io;
    std::atomic<uint32_t> size;
    std::atomic<uint32_t> used;
};

// One SPU command block: its IO start in the low word, its end in the high
// word, so a reader never pairs one block's start with another's end.
struct spu_block {
    // Zero stands for an empty block, because readers count a block as present only when its end
    // lies above its start.
    std::atomic<uint64_t> span{0};
};

// Example: start 0x00100000 and end 0x00100080 pack into 0x0010008000100000.
constexpr uint64_t block_span(uint32_t start, uint32_t end)
{
    return static_cast<uint64_t>(end) << 32 | start;
}
constexpr uint32_t span_start(uint64_t s) { return static_cast<uint32_t>(s); }
constexpr uint32_t span_end(uint64_t s) { return static_cast<uint32_t>(s >> 32); }

// An address splits into a page number and an offset in the page: 0x30023456 is page 0x300, offset
// 0x23456. A 32-bit address shifted by 20 is at most 0xFFF, so it can index either table without a
// bounds check.
constexpr uint32_t PAGE_SHIFT = 20;
constexpr uint32_t PAGE_MASK = 0xFFFFF;
constexpr uint32_t SPU_BLOCKS = 16;

std::atomic<uint16_t> s_io_address_table[GCM_IO_PAGES];  // guest page -> IO page
std::atomic<uint16_t> s_ea_address_table[GCM_IO_PAGES];  // IO page -> guest page
io_record s_io_mappings[GCM_IO_RECORDS];
// One past the highest record handed out. Unmapping does not lower it, so free records may lie
// below it; gcm_note_spu_put uses it to cut its scan short.
std::atomic<uint32_t> s_io_mapping_hw{0};
std::atomic<uint32_t> s_io_map_reserved{0};
// One flag per MiB of local offset, set when cellGcmAddressToOffset hands out an offset there. The
// 1024 flags reach up to 0x40000000, hence the range test before each use.
std::atomic<uint8_t> s_local_offset_page[1024];
std::atomic<bool> s_offset_tables_published{false};
// Raised as the last step of gcm_io_map_start. cellGcmMapMainMemory and the auto-mapping in
// cellGcmAddressToOffset refuse to work while it is false.
std::atomic<bool> s_initialised{false};
std::atomic<uint32_t> s_io_addr{0};  // the start-up IO region
std::atomic<uint32_t> s_io_size{0};
spu_block s_spu_blk[SPU_BLOCKS];
// The ring's write index. A putter claims the slot under it by setting
// SPU_BLOCK_FILLING with the advanced index, fills it, then clears the bit;
// others wait out that short window so nobody extends the stale block the
// claimed slot still holds.
constexpr uint32_t SPU_BLOCK_FILLING = 0x80000000u;
std::atomic<uint32_t> s_spu_blk_w{0};

void fill_tables(uint16_t v)
{
    for (uint32_t i = 0; i < GCM_IO_PAGES; ++i) {
        s_io_address_table[i].store(v, std::memory_order_release);
        s_ea_address_table[i].store(v, std::memory_order_release);
    }
}

void clear_records()
{
    for (io_record& r : s_io_mappings) {
        r.used.store(0, std::memory_order_relaxed);
        r.ea.store(0, std::memory_order_relaxed);
        r.io.store(0, std::memory_order_relaxed);
        r.size.store(0, std::memory_order_relaxed);
    }
    s_io_mapping_hw.store(0);
}

// Writes one entry of a published copy through the runtime store sequence.
void store_copy_entry(uint32_t copy_offset, uint32_t index, uint16_t v)
{
    // Entries are 16 bits wide, so entry 3 of the guest-to-IO copy lies 0x3006 bytes above
    // ppu_hle_inject_base.
    const uint32_t ea = ppu_hle_inject_base + copy_offset + index * 2;
    if (vm_span(ea, 2))
        vm_rt::vm_write16(ea, v);
}

// True when `pages` pages from page `first` all lie inside a table.
bool pages_in_tables(uint32_t first, uint32_t pages)
{
    // Subtracting instead of adding keeps a large page count from wrapping. With first = 0xFFF,
    // one page fits and two do not.
    return first < GCM_IO_PAGES && pages <= GCM_IO_PAGES - first;
}

// Forgets the SPU command blocks on IO page i once the page is unmapped or
// shows another guest page: its words are no longer the ones the SPU wrote.
void forget_spu_blocks_on(uint32_t i)
{
    // The bounds are 64-bit because the end of IO page 0xFFF is 0x100000000, which a 32-bit word
    // cannot hold.
    const uint64_t lo = static_cast<uint64_t>(i) << PAGE_SHIFT;
    const uint64_t hi = lo + PAGE_MASK + 1;
    for (spu_block& b : s_spu_blk) {
        uint64_t cur = b.span.load(std::memory_order_acquire);
        // A putter may extend the block meanwhile: forget whatever it became.
        while (span_end(cur) > span_start(cur) && span_start(cur) < hi && span_end(cur) > lo &&
               !b.span.compare_exchange_weak(cur, 0, std::memory_order_acq_rel))
            ;
    }
}

// Pairs guest page e with IO page i in both tables. An earlier partner of
// either page that still points back at it is unmapped, so that no reverse
// entry names a page that is now mapped elsewhere.
void pair_pages(uint32_t e, uint32_t i)
{
    const uint16_t old_i = s_io_address_table[e].load(std::memory_order_relaxed);
    const uint16_t old_e = s_ea_address_table[i].load(std::memory_order_relaxed);
    // Example: guest page 5 moves from IO page 1 to IO page 2. Entry 1 still names page 5, so it
    // is unmapped; had it already named another guest page, that newer pairing would be left
    // alone.
    if (old_i != GCM_IO_UNMAPPED && old_i != i && old_i < GCM_IO_PAGES &&
        s_ea_address_table[old_i].load(std::memory_order_relaxed) == e) {
        s_ea_address_table[old_i].store(GCM_IO_UNMAPPED, std::memory_order_release);
        // GCM_IO_PAGES is outside the tables and makes the mirror skip that side, so one published
        // entry is rewritten instead of two.
        gcm_mirror_offset_entry(GCM_IO_PAGES, old_i);
        forget_spu_blocks_on(old_i);
    }
    // Tested apart from the back pointer below: the IO page shows other memory from here on,
    // whether or not its former guest page still points at it.
    if (old_e != GCM_IO_UNMAPPED && old_e != e)
        forget_spu_blocks_on(i);
    if (old_e != GCM_IO_UNMAPPED && old_e != e && old_e < GCM_IO_PAGES &&
        s_io_address_table[old_e].load(std::memory_order_relaxed) == i) {
        s_io_address_table[old_e].store(GCM_IO_UNMAPPED, std::memory_order_release);
        gcm_mirror_offset_entry(old_e, GCM_IO_PAGES);
    }
    // Pairing the same two pages again passes all the tests above, so it merely rewrites equal
    // values and keeps the SPU blocks. The mirror call comes last because it copies what the
    // tables hold at that moment.
    s_io_address_table[e].store(static_cast<uint16_t>(i), std::memory_order_release);
    s_ea_address_table[i].store(static_cast<uint16_t>(e), std::memory_order_release);
    gcm_mirror_offset_entry(e, i);
}

// Pairs consecutive pages on both sides: ea 0x30000000, io 0x00100000 and 2 pages give 0x300 with
// 1 and 0x301 with 2. The caller must have checked both runs with pages_in_tables, as nothing here
// bounds the indexes.
void pair_run(uint32_t ea, uint32_t io, uint32_t pages)
{
    for (uint32_t k = 0; k < pages; ++k)
        pair_pages((ea >> PAGE_SHIFT) + k, (io >> PAGE_SHIFT) + k);
}

void unpair_pages(uint32_t e, uint32_t i)
{
    s_io_address_table[e].store(GCM_IO_UNMAPPED, std::memory_order_release);
    s_ea_address_table[i].store(GCM_IO_UNMAPPED, std::memory_order_release);
    gcm_mirror_offset_entry(e, i);
    forget_spu_blocks_on(i);
}

// The first free record, raising the high-water mark over it; -1 when all are used.
int32_t take_free_record()
{
    // The record is found but not claimed: it stays free until fill_record sets `used`. A caller
    // that gives up in between, as cellGcmMapMainMemory does when no IO run is free, has no record
    // to hand back.
    for (uint32_t n = 0; n < GCM_IO_RECORDS; ++n) {
        if (s_io_mappings[n].used.load(std::memory_order_acquire) == 0) {
            uint32_t hw = s_io_mapping_hw.load();
            // The mark is raised and not lowered, so a thread holding a smaller n leaves a larger
            // mark from another thread in place.
            while (hw < n + 1 && !s_io_mapping_hw.compare_exchange_weak(hw, n + 1)) {
            }
            return static_cast<int32_t>(n);
        }
    }
    return -1;
}

void fill_record(int32_t n, uint32_t ea, uint32_t io, uint32_t size)
{
    io_record& r = s_io_mappings[n];
    r.ea.store(ea, std::memory_order_relaxed);
    r.io.store(io, std::memory_order_relaxed);
    r.size.store(size, std::memory_order_relaxed);
    // Stored last with release, so whoever sees `used` set also sees the address, offset and size
    // written above.
    r.used.store(1, std::memory_order_release);
}

// The guest address of IO offset `off` when its page maps to a guest page other
// than 0 and unmapped; 0 otherwise.
uint32_t resolve_io_page(uint32_t off)
{
    const uint16_t p = s_ea_address_table[off >> PAGE_SHIFT].load(std::memory_order_acquire);
    // Guest page 0 counts as no mapping, which frees the value 0 to mean failure for the callers.
    // Example: with IO page 1 on guest page 0x300, offset 0x00123456 resolves to 0x30023456.
    if (p == 0 || p == GCM_IO_UNMAPPED)
        return 0;
    return (static_cast<uint32_t>(p) << PAGE_SHIFT) | (off & PAGE_MASK);
}

uint32_t mapped_size()
{
    // Summed in 64 bits because the records together can exceed 32 bits. The total is then capped
    // at 0xFFFFFFFF, which still compares as more than the IO space. Overlapping records each
    // count in full.
    uint64_t total = 0;
    for (const io_record& r : s_io_mappings)
        if (r.used.load(std::memory_order_acquire))
            total += r.size.load(std::memory_order_relaxed);
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

// True for 0 as well, which is why the mapping calls test for a zero size separately.
bool is_mib_multiple(uint32_t v)
{
    return (v & PAGE_MASK) == 0;
}

// The first record in use whose `field` starts at `start`; -1 when none.
int32_t record_starting_at(std::atomic<uint32_t> io_record::*field, uint32_t start)
{
    // Compares start addresses alone: an address in the middle of a mapping finds nothing.
    for (uint32_t n = 0; n < GCM_IO_RECORDS; ++n)
        if (s_io_mappings[n].used.load(std::memory_order_acquire) &&
            (s_io_mappings[n].*field).load(std::memory_order_relaxed) == start)
            return static_cast<int32_t>(n);
    return -1;
}

void unmap_record(int32_t n)
{
    io_record& r = s_io_mappings[n];
    const uint32_t ea = r.ea.load(std::memory_order_relaxed);
    const uint32_t io = r.io.load(std::memory_order_relaxed);
    const uint32_t pages = r.size.load(std::memory_order_relaxed) >> PAGE_SHIFT;
    for (uint32_t k = 0; k < pages; ++k) {
        const uint32_t e = (ea >> PAGE_SHIFT) + k;
        const uint32_t i = (io >> PAGE_SHIFT) + k;
        if (e < GCM_IO_PAGES && i < GCM_IO_PAGES)
            unpair_pages(e, i);
    }
    // Released after the pages are unpaired, so that take_free_record does not hand the record out
    // while its pages are still being taken down.
    r.used.store(0, std::memory_order_release);
}

// Unmaps the first record in use whose `field` starts at `start`; a failure
// without a message when there is none.
int32_t unmap_starting_at(std::atomic<uint32_t> io_record::*field, uint32_t start, const char* fmt)
{
    const int32_t n = record_starting_at(field, start);
    if (n < 0)
        return CELL_GCM_ERROR_FAILURE;
    host_log(gcm_log, fmt, start);
    unmap_record(n);
    return 0;
}

// Forgets the handed-out local offsets and the SPU command blocks.
void clear_notes()
{
    for (std::atomic<uint8_t>& f : s_local_offset_page)
        f.store(0, std::memory_order_relaxed);
    for (spu_block& b : s_spu_blk)
        b.span.store(0, std::memory_order_relaxed);
    s_spu_blk_w.store(0);
}

} // namespace

void gcm_io_map_start(uint32_t io_addr, uint32_t io_size)
{
    clear_records();
    s_io_map_reserved.store(0);
    clear_notes();
    s_io_addr.store(io_addr);
    s_io_size.store(io_size);
    fill_tables(GCM_IO_UNMAPPED);
    // Publication lasts for the process: a later start mirrors the new tables.
    for (uint32_t i = 0; i < GCM_IO_PAGES; ++i)
        gcm_mirror_offset_entry(i, i);
    if (io_addr != 0 && io_size != 0) {
        // Rounds up so that a partly used last page is mapped too: 0x180000 bytes take 2 pages.
        // The sum is 64-bit, so a size near 4 GiB does not wrap.
        uint32_t pages = static_cast<uint32_t>((static_cast<uint64_t>(io_size) + PAGE_MASK) >> PAGE_SHIFT);
        const uint32_t first = io_addr >> PAGE_SHIFT;
        // A region that would run past the last guest page is cut short instead of refused.
        // `first` is at most 0xFFF, so at least one page remains.
        if (pages > GCM_IO_PAGES - first)
            pages = GCM_IO_PAGES - first;
        for (uint32_t j = 0; j < pages; ++j)
            pair_pages(first + j, j);
        // clear_records has just freed the whole array, so record 0 is written directly. Bypassing
        // take_free_record means the high-water mark has to be set by hand.
        fill_record(0, io_addr, 0, io_size);
        s_io_mapping_hw.store(1);
    }
    // Set last with release: a thread that reads true with acquire also sees the tables and the
    // first record filled in.
    s_initialised.store(true, std::memory_order_release);
}

void gcm_io_map_terminate()
{
    // Lowered before the tables are cleared, so that calls which test it stop adding pages first.
    // The local-offset flags and SPU blocks stay until the next start, and the published copies
    // keep being updated.
    s_initialised.store(false);
    clear_records();
    s_io_map_reserved.store(0);
    s_io_addr.store(0);
    s_io_size.store(0);
    fill_tables(GCM_IO_UNMAPPED);
    for (uint32_t i = 0; i < GCM_IO_PAGES; ++i)
        gcm_mirror_offset_entry(i, i);
}

namespace {

// The AddressToOffset diagnostics, decided once (again after a test reset).
struct a2o_switches {
    // Guards the two settings below: they are stored first and this flag last with release, so a
    // thread that sees it set can read them relaxed.
    std::atomic<bool> decided{false};
    std::atomic<int64_t> sample_limit{0};   // A2O_DBG
    std::atomic<bool> fail_log{false};      // A2O_FAILDBG
    std::atomic<int64_t> sampled{0};
    host_log_first failure_lines{12};
};
a2o_switches s_a2o;

void a2o_decide()
{
    if (s_a2o.decided.load(std::memory_order_acquire)) [[likely]]
        return;
    s_a2o.sample_limit.store(s_switch.a2o_dbg.int_or(10, 0), std::memory_order_relaxed);
    s_a2o.fail_log.store(s_switch.a2o_faildbg.on(), std::memory_order_relaxed);
    s_a2o.decided.store(true, std::memory_order_release);
}

// A2O_DBG=n: a sample of the first n addresses translated (how many of 79 bytes
// spread over the first KiB are not zero), to see what a title maps.
void a2o_sample(uint32_t ea)
{
    a2o_decide();
    const int64_t limit = s_a2o.sample_limit.load(std::memory_order_relaxed);
    // The counter moves only when sampling is on. With a limit of 2, callers draw 0, 1, 2 and so
    // on, and the third is the first to be turned away.
    if (limit <= 0 || s_a2o.sampled.fetch_add(1, std::memory_order_relaxed) >= limit)
        return;
    uint32_t nonzero = 0;
    // The stride of 13 puts the last probe at 13 * 78 = 1014, still inside the first KiB. The
    // address is widened to 64 bits so that probes near the top of the guest space do not wrap to
    // its bottom, and a byte without a host span counts as zero.
    for (uint32_t k = 0; k < 79; ++k) {
        const uint8_t* p = vm_span(uint64_t(ea) + 13 * k, 1);
        nonzero += p && *p ? 1 : 0;
    }
    host_log_raw(host_log_stream::err, "[A2O] ea=0x%08X  (first 1KB nonzero=%u/79)\n", ea, nonzero);
}

void a2o_failed(uint32_t ea)
{
    a2o_decide();
    // The switch is tested first, so no line of the limited budget is used up while the log is
    // off.
    if (s_a2o.fail_log.load(std::memory_order_relaxed) &&
        s_a2o.failure_lines.take())
        host_log_raw(host_log_stream::err, "[A2O] FAILED ea=0x%08X (not in local or IO space)%c", ea, '\n');
}

} // namespace

namespace {

// Not started: no mapping, both tables unmapped, nothing noted or logged.
void io_map_reset()
{
    s_a2o.decided.store(false);
    s_a2o.sampled.store(0);
    s_a2o.failure_lines.reset();
    s_initialised.store(false);
    // Cleared here and not in start or terminate, which go on updating the guest copies once a
    // title has asked for them.
    s_offset_tables_published.store(false);
    clear_records();
    s_io_map_reserved.store(0);
    s_io_addr.store(0);
    s_io_size.store(0);
    // Zero, not GCM_IO_UNMAPPED, because that is what the static tables hold before the first
    // start.
    fill_tables(0);
    clear_notes();
}

} // namespace

HOST_STATE_UNIT(gcm_io_map, host_floor::firmware, io_map_reset);

void gcm_io_map_reset_for_tests()
{
    io_map_reset();
}


// Tries local memory, then the page table, then the start-up region, and at last maps the page on
// demand. The order matters: each later step runs only for addresses the earlier ones did not
// translate, and a failure past the null check stores 0 in `out`.
int32_t cellGcmAddressToOffset(uint32_t ea, uint32_t out)
{
    if (out == 0)
        return CELL_GCM_ERROR_INVALID_VALUE;
    a2o_sample(ea);
    if (ea >= GCM_LOCAL_ADDRESS && ea - GCM_LOCAL_ADDRESS < gcm_local_size()) {
        const uint32_t off = ea - GCM_LOCAL_ADDRESS;
        // Remembers that this MiB was handed out as a local offset, so that cellGcmResolveOffset
        // later prefers local memory over an IO page with the same number.
        if (off < 0x40000000)
            s_local_offset_page[off >> PAGE_SHIFT].store(1, std::memory_order_release);
        vm_rt_checked32(out, off);
        return 0;
    }
    const uint16_t q = s_io_address_table[ea >> PAGE_SHIFT].load(std::memory_order_acquire);
    if (q != GCM_IO_UNMAPPED) {
        vm_rt_checked32(out, (static_cast<uint32_t>(q) << PAGE_SHIFT) | (ea & PAGE_MASK));
        return 0;
    }
    const uint32_t io_addr = s_io_addr.load();
    // Catches an address of the start-up region whose table entry is unmapped; its offset is
    // simply the distance from the start of the region.
    if (io_addr != 0 && ea >= io_addr && ea - io_addr < s_io_size.load()) {
        vm_rt_checked32(out, ea - io_addr);
        return 0;
    }
    // Page 0 must not reach the auto-mapping below: resolve_io_page reads guest page 0 as
    // unmapped, so the offset handed out could not be turned back into an address.
    if (ea <= PAGE_MASK) {
        host_log(gcm_log, "AddressToOffset REFUSED: ea 0x%08X is not a mappable address (page 0)\n", ea);
        vm_rt_checked32(out, 0);
        return CELL_GCM_ERROR_INVALID_VALUE;
    }
    // Addresses from GCM_LOCAL_ADDRESS upwards that missed local memory and the tables are not
    // main memory to map on demand, and before start-up there is no map to add to.
    if (ea >= GCM_LOCAL_ADDRESS || !s_initialised.load(std::memory_order_acquire)) {
        host_log(gcm_log, "WARNING: AddressToOffset failed for 0x%08X\n", ea);
        vm_rt_checked32(out, 0);
        a2o_failed(ea);
        return CELL_GCM_ERROR_FAILURE;
    }
    // The search starts at 1, leaving out IO page 0, where the start-up region begins, and ends at
    // page 255, the last one below GCM_IO_SPACE.
    uint32_t p = 1;
    while (p < GCM_IO_SPACE >> PAGE_SHIFT && s_ea_address_table[p].load(std::memory_order_acquire) != GCM_IO_UNMAPPED)
        ++p;
    if (p == GCM_IO_SPACE >> PAGE_SHIFT) {
        host_log(gcm_log, "AddressToOffset: no free IO page to auto-map ea 0x%08X\n", ea);
        vm_rt_checked32(out, 0);
        return CELL_GCM_ERROR_FAILURE;
    }
    pair_pages(ea >> PAGE_SHIFT, p);
    // The pairing already serves translations without a record. What a missing record costs is the
    // size accounting, unmapping by start address and the noting of SPU puts on that page.
    const int32_t n = take_free_record();
    if (n < 0)
        host_log(gcm_log,
                 "WARNING: auto-map has no free IO mapping slot; the FIFO will not be able to walk io 0x%08X\n",
                 p << PAGE_SHIFT);
    else
        fill_record(n, ea & ~PAGE_MASK, p << PAGE_SHIFT, 0x100000);
    host_log(gcm_log, "AddressToOffset: auto-mapped ea 0x%08X -> io 0x%08X\n", ea & ~PAGE_MASK, p << PAGE_SHIFT);
    vm_rt_checked32(out, (p << PAGE_SHIFT) | (ea & PAGE_MASK));
    return 0;
}

// Picks the IO offset itself, taking the lowest run of free IO pages that is long enough, and
// stores it in `out`. The arguments, the state and a free record are checked before the search, so
// a refusal leaves the page tables as they were.
int32_t cellGcmMapMainMemory(uint32_t ea, uint32_t size, uint32_t out)
{
    host_log(gcm_log, "MapMainMemory(ea=0x%08X, size=0x%X)\n", ea, size);
    if (out == 0) {
        host_log(gcm_log, "MapMainMemory REFUSED: offset out-param is NULL\n");
        return CELL_GCM_ERROR_INVALID_VALUE;
    }
    if (size == 0 || !is_mib_multiple(size)) {
        host_log(gcm_log, "MapMainMemory REFUSED: size 0x%X is not a non-zero multiple of 1MB\n", size);
        return CELL_GCM_ERROR_INVALID_ALIGNMENT;
    }
    if (!is_mib_multiple(ea)) {
        host_log(gcm_log, "MapMainMemory REFUSED: ea 0x%08X is not 1MB aligned\n", ea);
        return CELL_GCM_ERROR_INVALID_ALIGNMENT;
    }
    const uint32_t pages = size >> PAGE_SHIFT;
    if (!pages_in_tables(ea >> PAGE_SHIFT, pages)) {
        host_log(gcm_log, "MapMainMemory REFUSED: ea 0x%08X + size 0x%X leaves the guest space\n", ea, size);
        return CELL_GCM_ERROR_INVALID_VALUE;
    }
    if (!s_initialised.load(std::memory_order_acquire)) {
        host_log(gcm_log, "MapMainMemory REFUSED: cellGcmInit has not run (no IO page table)\n");
        return CELL_GCM_ERROR_UNINITIALIZED;
    }
    const int32_t n = take_free_record();
    if (n < 0) {
        host_log(gcm_log, "WARNING: no free IO mapping slots\n");
        return CELL_GCM_ERROR_FAILURE;
    }
    constexpr uint32_t last = GCM_IO_SPACE >> PAGE_SHIFT;  // IO pages 1 to 255
    uint32_t first = 0;
    // Page 0 is not searched, so `first` == 0 can mean that nothing was found. Example with 3
    // pages wanted and IO page 3 taken: start 1 stops at k = 2, start becomes 3, and the loop's
    // increment goes on from 4.
    for (uint32_t start = 1; start + pages <= last && first == 0; ++start) {
        uint32_t k = 0;
        while (k < pages && s_ea_address_table[start + k].load(std::memory_order_acquire) == GCM_IO_UNMAPPED)
            ++k;
        if (k == pages)
            first = start;
        else
            start += k;  // the run cannot start before the taken page
    }
    if (first == 0) {
        host_log(gcm_log, "MapMainMemory REFUSED: no free run of 0x%X bytes of IO space\n", size);
        return CELL_GCM_ERROR_UNINITIALIZED;
    }
    const uint32_t io = first << PAGE_SHIFT;
    host_log(gcm_log, "MapMainMemory -> io 0x%08X\n", io);
    fill_record(n, ea, io, size);
    pair_run(ea, io, pages);
    vm_rt_checked32(out, io);
    return 0;
}

// Maps at an IO offset the caller chooses, anywhere in the 4096-entry table, so it is not held to
// GCM_IO_SPACE.
int32_t cellGcmMapEaIoAddress(uint32_t ea, uint32_t io, uint32_t size)
{
    host_log(gcm_log, "MapEaIoAddress(ea=0x%08X, io=0x%08X, size=0x%X)\n", ea, io, size);
    if (!is_mib_multiple(ea) || !is_mib_multiple(io)) {
        host_log(gcm_log, "MapEaIoAddress REFUSED: ea 0x%08X / io 0x%08X not 1MB aligned\n", ea, io);
        return CELL_GCM_ERROR_INVALID_ALIGNMENT;
    }
    if (size == 0 || !is_mib_multiple(size)) {
        host_log(gcm_log, "MapEaIoAddress REFUSED: size 0x%X is not a non-zero multiple of 1MB\n", size);
        return CELL_GCM_ERROR_INVALID_ALIGNMENT;
    }
    const uint32_t pages = size >> PAGE_SHIFT;
    if (!pages_in_tables(ea >> PAGE_SHIFT, pages) || !pages_in_tables(io >> PAGE_SHIFT, pages)) {
        host_log(gcm_log, "MapEaIoAddress REFUSED: ea 0x%08X / io 0x%08X + size 0x%X run past the page tables\n", ea,
                 io, size);
        return CELL_GCM_ERROR_INVALID_VALUE;
    }
    // Only a record starting at exactly this address is refused. Other overlaps go through, and
    // pair_pages then detaches the earlier partners page by page.
    if (record_starting_at(&io_record::ea, ea) >= 0) {
        host_log(gcm_log, "MapEaIoAddress REFUSED: ea 0x%08X is already mapped\n", ea);
        return CELL_GCM_ERROR_ADDRESS_OVERWRAP;
    }
    const int32_t n = take_free_record();
    if (n < 0) {
        host_log(gcm_log, "MapEaIoAddress REFUSED: no free IO mapping slots\n");
        return CELL_GCM_ERROR_FAILURE;
    }
    fill_record(n, ea, io, size);
    pair_run(ea, io, pages);
    return 0;
}

// A stricter front for cellGcmMapEaIoAddress: it keeps the IO range inside GCM_IO_SPACE and
// refuses a request that overlaps a record in use on either side, not just one with an equal
// start.
int32_t cellGcmMapEaIoAddressWithFlags(uint32_t ea, uint32_t io, uint32_t size, uint32_t flags)
{
    if (flags != 2)
        return CELL_GCM_ERROR_INVALID_VALUE;
    if (size == 0 || !is_mib_multiple(ea) || !is_mib_multiple(io) || !is_mib_multiple(size))
        return CELL_GCM_ERROR_INVALID_ALIGNMENT;
    // Ends are 64-bit so that a mapping of the last guest page, 0xFFF00000 plus 0x100000, gives
    // 0x100000000 and is accepted instead of wrapping to 0.
    const uint64_t ea_end = static_cast<uint64_t>(ea) + size;
    const uint64_t io_end = static_cast<uint64_t>(io) + size;
    if (ea_end > 0x100000000ull || io_end > GCM_IO_SPACE)
        return CELL_GCM_ERROR_INVALID_VALUE;
    for (const io_record& r : s_io_mappings) {
        if (!r.used.load(std::memory_order_acquire))
            continue;
        const uint64_t r_ea = r.ea.load(std::memory_order_relaxed);
        const uint64_t r_io = r.io.load(std::memory_order_relaxed);
        const uint64_t r_size = r.size.load(std::memory_order_relaxed);
        // Ends are exclusive: against a record at 0x30000000 of size 0x200000, a request at
        // 0x30100000 overlaps and one at 0x30200000 does not. The IO ranges are tested the same
        // way.
        if ((ea < r_ea + r_size && r_ea < ea_end) || (io < r_io + r_size && r_io < io_end))
            return CELL_GCM_ERROR_ADDRESS_OVERWRAP;
    }
    return cellGcmMapEaIoAddress(ea, io, size);
}

// Takes down the whole mapping that starts at `ea`; there is no partial unmapping, and an address
// inside a mapping fails.
int32_t cellGcmUnmapEaIoAddress(uint32_t ea)
{
    return unmap_starting_at(&io_record::ea, ea, "UnmapEaIoAddress(ea=0x%08X)\n");
}

int32_t cellGcmUnmapIoAddress(uint32_t io)
{
    return unmap_starting_at(&io_record::io, io, "UnmapIoAddress(io=0x%08X)\n");
}

int32_t cellGcmIoOffsetToAddress(uint32_t io, uint32_t out)
{
    if (out == 0)
        return CELL_GCM_ERROR_INVALID_VALUE;
    const uint16_t p = s_ea_address_table[io >> PAGE_SHIFT].load(std::memory_order_acquire);
    // Unlike resolve_io_page, this accepts an entry of guest page 0 and returns the address it
    // gives.
    if (p == GCM_IO_UNMAPPED) {
        host_log(gcm_log, "WARNING: IoOffsetToAddress failed for 0x%08X\n", io);
        vm_rt_checked32(out, 0);
        return CELL_GCM_ERROR_FAILURE;
    }
    vm_rt_checked32(out, (static_cast<uint32_t>(p) << PAGE_SHIFT) | (io & PAGE_MASK));
    return 0;
}

int32_t cellGcmGetOffsetTable(uint32_t table)
{
    if (table == 0)
        return CELL_GCM_ERROR_INVALID_VALUE;
    // Must come before the loop, since gcm_mirror_offset_entry does nothing until it is set. From
    // here on the pairing functions keep the guest copies current.
    s_offset_tables_published.store(true, std::memory_order_release);
    for (uint32_t i = 0; i < GCM_IO_PAGES; ++i)
        gcm_mirror_offset_entry(i, i);
    // The title receives two guest pointers, first the table indexed by guest page, then the one
    // indexed by IO page.
    vm_rt_checked32(table, ppu_hle_inject_base + GCM_OFFSET_TABLE_IO);
    vm_rt_checked32(table + 4, ppu_hle_inject_base + GCM_OFFSET_TABLE_EA);
    return 0;
}

uint32_t cellGcmGetMaxIoMapSize()
{
    const uint32_t used = mapped_size();
    return used > GCM_IO_SPACE ? 0 : GCM_IO_SPACE - used;
}

int32_t cellGcmReserveIoMapSize(uint32_t size)
{
    // Mapped and reserved bytes share one budget: with 0x04000000 mapped and 0x08000000 reserved,
    // 0x04000000 of the 0x10000000 is left. The 64-bit sum cannot wrap.
    const uint64_t taken = static_cast<uint64_t>(mapped_size()) + s_io_map_reserved.load();
    const uint64_t left = taken > GCM_IO_SPACE ? 0 : GCM_IO_SPACE - taken;
    if (size > left)
        return CELL_GCM_ERROR_FAILURE;
    s_io_map_reserved.fetch_add(size);
    return 0;
}

int32_t cellGcmUnreserveIoMapSize(uint32_t size)
{
    // Giving back more than is reserved is refused, since the unsigned total would otherwise wrap
    // to a huge value.
    if (size > s_io_map_reserved.load())
        return CELL_GCM_ERROR_FAILURE;
    s_io_map_reserved.fetch_sub(size);
    return 0;
}

// Reports success and leaves the map alone; lookups index the tables by page, so they depend on no
// sort order.
int32_t cellGcmSortRemapEaIoAddress()
{
    return 0;
}

// The offset arrives without its location, so 0x00200000 could mean local memory or IO page 2. A
// MiB once handed out as local wins, then a mapped IO page, and local memory is the fallback.
uint32_t cellGcmResolveOffset(uint32_t offset)
{
    const bool flagged_local =
        offset < 0x40000000 && s_local_offset_page[offset >> PAGE_SHIFT].load(std::memory_order_acquire) != 0;
    if (!flagged_local) {
        const uint32_t a = resolve_io_page(offset);
        if (a != 0)
            return a;
    }
    return GCM_LOCAL_ADDRESS + offset;
}

uint32_t cellGcmResolveIO(uint32_t offset)
{
    return resolve_io_page(offset);
}

// The caller names the location, so the local-offset flags are not consulted. A main offset on an
// unmapped page still falls back to a local address; gcm_mapped_run is the variant that reports it
// as unmapped.
uint32_t cellGcmResolveLocated(int32_t is_local, uint32_t offset)
{
    if (is_local == 0) {
        const uint32_t a = resolve_io_page(offset);
        if (a != 0)
            return a;
    }
    return GCM_LOCAL_ADDRESS + offset;
}

uint32_t gcm_mapped_run(int32_t is_local, uint32_t offset, uint32_t* ea)
{
    if (is_local) {
        const uint32_t size = gcm_local_size();
        if (offset >= size)
            return 0;
        *ea = GCM_LOCAL_ADDRESS + offset;
        return size - offset;
    }
    const uint32_t a = resolve_io_page(offset);
    if (a == 0)
        return 0;
    *ea = a;
    // Stops at the page end because the next IO page may show an unrelated guest page. Offset
    // 0x001FFF00 gives 0x100 bytes; a caller wanting more asks again from the next page.
    return (PAGE_MASK + 1) - (offset & PAGE_MASK);
}

uint16_t gcm_io_page_of(uint32_t ea_page)
{
    return ea_page < GCM_IO_PAGES ? s_io_address_table[ea_page].load(std::memory_order_acquire) : GCM_IO_UNMAPPED;
}

// Success is a separate result because 0 is a valid IO offset. On false, *io is left untouched.
bool gcm_ea_to_io(uint32_t ea, uint32_t* io)
{
    const uint16_t page = gcm_io_page_of(ea >> PAGE_SHIFT);
    if (page == GCM_IO_UNMAPPED)
        return false;
    *io = (static_cast<uint32_t>(page) << PAGE_SHIFT) | (ea & PAGE_MASK);
    return true;
}

uint16_t gcm_ea_page_of(uint32_t io_page)
{
    return io_page < GCM_IO_PAGES ? s_ea_address_table[io_page].load(std::memory_order_acquire) : GCM_IO_UNMAPPED;
}

// Takes page numbers rather than values and copies the current table entries, so callers store to
// the tables first. An index of GCM_IO_PAGES or more skips that side.
void gcm_mirror_offset_entry(uint32_t ea_page, uint32_t io_page)
{
    if (!s_offset_tables_published.load(std::memory_order_acquire))
        return;
    if (ea_page < GCM_IO_PAGES)
        store_copy_entry(GCM_OFFSET_TABLE_IO, ea_page, s_io_address_table[ea_page].load(std::memory_order_acquire));
    if (io_page < GCM_IO_PAGES)
        store_copy_entry(GCM_OFFSET_TABLE_EA, io_page, s_ea_address_table[io_page].load(std::memory_order_acquire));
}

void cellGcm_syscall_iomap(uint32_t ea, uint32_t io, uint32_t size)
{
    // Rounds up, so a size of 1 byte still covers one page.
    const uint32_t pages = static_cast<uint32_t>((static_cast<uint64_t>(size) + PAGE_MASK) >> PAGE_SHIFT);
    if (!pages_in_tables(ea >> PAGE_SHIFT, pages) || !pages_in_tables(io >> PAGE_SHIFT, pages)) {
        host_log(gcm_log, "syscall iomap REFUSED: ea 0x%08X / io 0x%08X + size 0x%X run past the page tables\n", ea, io,
                 size);
        return;
    }
    pair_run(ea, io, pages);
    const int32_t n = take_free_record();
    if (n >= 0)
        fill_record(n, ea, io, size);
    // Without a configured start-up region, the first mapping made here takes that role and serves
    // the fallback in cellGcmAddressToOffset.
    if (s_io_size.load() == 0) {
        s_io_addr.store(ea);
        s_io_size.store(size);
    }
}

void cellGcm_syscall_iounmap(uint32_t io, uint32_t size)
{
    const uint16_t p = s_ea_address_table[io >> PAGE_SHIFT].load(std::memory_order_acquire);
    if (p == GCM_IO_UNMAPPED || (p & 0xFFF) == 0)
        return;
    const uint32_t pages = size >> PAGE_SHIFT;
    for (uint32_t k = 0; k < pages; ++k) {
        // The guest side is counted up from the partner of the first IO page: with p = 0x300 and
        // IO page 0x10, step 2 unpairs 0x302 and 0x12.
        const uint32_t e = (p & 0xFFFu) + k;
        const uint32_t i = (io >> PAGE_SHIFT) + k;
        if (e >= GCM_IO_PAGES || i >= GCM_IO_PAGES)
            break;
        unpair_pages(e, i);
    }
}

namespace {

// Extends the newest block when the put continues it, else claims the next
// slot. Two SPUs putting at once each keep their block.
void note_spu_block(uint32_t io, uint32_t end)
{
    uint32_t w = s_spu_blk_w.load(std::memory_order_acquire);
    for (;;) {
        if (w & SPU_BLOCK_FILLING) {
            __builtin_ia32_pause();
            w = s_spu_blk_w.load(std::memory_order_acquire);
            continue;
        }
        // The newest block sits just below the write index; adding SPU_BLOCKS first makes index 0
        // wrap to slot 15.
        spu_block& newest = s_spu_blk[(w + SPU_BLOCKS - 1) % SPU_BLOCKS];
        uint64_t cur = newest.span.load(std::memory_order_acquire);
        // Example: a block from 0x100000 to 0x100080 followed by a put of 0x80 bytes at 0x100080
        // becomes 0x100000 to 0x100100. An empty block is not extended, even when the put begins
        // at offset 0.
        if (span_end(cur) == io && span_end(cur) > span_start(cur)) {
            if (newest.span.compare_exchange_strong(cur, block_span(span_start(cur), end),
                                                    std::memory_order_acq_rel))
                return;
            // The block was extended or forgotten by another thread since it was read, so the
            // whole decision is made again from a fresh index.
            w = s_spu_blk_w.load(std::memory_order_acquire);
            continue;
        }
        const uint32_t next = (w + 1) % SPU_BLOCKS;
        // Succeeds only if the index still has the value from which `newest` was chosen; otherwise
        // the exchange reloads w and the loop starts over. The claimed slot holds the oldest block
        // once the ring is full, and that one is overwritten.
        if (s_spu_blk_w.compare_exchange_weak(w, next | SPU_BLOCK_FILLING, std::memory_order_acq_rel)) {
            s_spu_blk[w].span.store(block_span(io, end), std::memory_order_release);
            s_spu_blk_w.store(next, std::memory_order_release);
            return;
        }
    }
}

} // namespace

void gcm_note_spu_put(uint32_t ea, uint32_t size)
{
    if (size == 0 || size > 0x40000)
        return;
    const uint32_t hw = s_io_mapping_hw.load(std::memory_order_acquire);
    // The first record that contains `ea` decides the outcome, and a put outside the mappings
    // leaves no note.
    for (uint32_t n = 0; n < hw && n < GCM_IO_RECORDS; ++n) {
        const io_record& r = s_io_mappings[n];
        if (!r.used.load(std::memory_order_acquire))
            continue;
        const uint32_t r_ea = r.ea.load(std::memory_order_relaxed);
        const uint32_t r_size = r.size.load(std::memory_order_relaxed);
        if (r_size == 0 || ea < r_ea || ea - r_ea >= r_size)
            continue;
        // A put that runs past the end of its record is dropped, not split, even if another record
        // continues there.
        if (r_size - (ea - r_ea) < size)
            return;
        const uint64_t io = static_cast<uint64_t>(ea - r_ea) + r.io.load(std::memory_order_relaxed);
        // Block ends are kept in 32 bits, so a range whose end would not fit is not noted.
        if (io + size > UINT32_MAX)
            return;
        note_spu_block(static_cast<uint32_t>(io), static_cast<uint32_t>(io + size));
        return;
    }
}

gcm_spu_block gcm_spu_block_at(uint32_t i)
{
    const uint64_t s = s_spu_blk[i % SPU_BLOCKS].span.load(std::memory_order_acquire);
    return {span_start(s), span_end(s)};
}

uint32_t gcm_spu_block_write_index()
{
    // The filling bit is masked off, so during a claim this already returns the advanced index
    // while the slot just below it may still show its former block.
    return s_spu_blk_w.load(std::memory_order_acquire) & ~SPU_BLOCK_FILLING;
}
