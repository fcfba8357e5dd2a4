// Overlay sources and the resident windows a GET opens, stack-reset entries,
// and the lock guard of PUTs.
//
// Registration may run while SPU threads dispatch (a port registering late), so
// a row is written whole under the table's lock and only then counted; readers
// take the count with acquire and never see a half-written row.
#include "runtime/spu/spu_overlay.h"

#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// One byte for each word address modulo 4 KiB, so entries 4 KiB apart share a byte. A nonzero byte
// only says that a scan is worth making; the scan compares the full address.
uint8_t g_spu_stack_reset_hint[1024];

namespace {

constexpr host_log_channel k_log_lockguard{"lockguard", host_log_stream::err};
constexpr host_log_channel k_log_spu_ovl_dump{"spu-ovl-dump", host_log_stream::err};

struct overlay_switches {
    host_switch reloc_off{"SPU_RELOC_OFF", host_switch_kind::flag, host_floor::firmware, "off",
                          "1: relocated overlay regions are refused at registration"};
    host_switch lockguard{"SPU_LOCKGUARD", host_switch_kind::text, host_floor::firmware, "off",
                          "a hex guest address: PUTs over the lock word there whose halves do not step by one are "
                          "logged"};
    host_switch dump_ovl{"SPU_DUMP_OVL", host_switch_kind::text, host_floor::firmware, "off",
                         "<folder>[,<LS address>]: GETs of 256 bytes or more to the LS address (default 0x5000) "
                         "from a new guest address, and the GETs continuing them, are written to "
                         "<folder>/ovl_<address>.bin"};
};
HOST_SWITCHES(overlay_switches) s_sw;

// Must stay a power of two for the probe's wrap, and must match the 9 bits addr_slot() returns.
// With at most 128 sources the set is at most a quarter full, so a probe soon meets a free slot.
constexpr uint32_t kAddrSlots = 512;

// One row serves every kind of source. is_sig chooses between matching by content and by address,
// region_size between opening a window and switching the overlay image, and ver_count and
// reloc_base refine a region.
struct ovl_source {
    uint32_t ea;             // 0 for a signature source
    int32_t image;
    uint8_t sig[16];
    uint32_t is_sig;
    uint32_t region_size;    // 0: a plain streamed source
    uint32_t ver_ls_base;
    uint32_t ver_count;      // 0: no verified region
    // Owned by the row once it is in the table; overlay_reset() frees the block through this
    // pointer.
    spu_ovl_piece* ver_pieces;   // one private block holding the pieces and their bytes
    uint32_t reloc_base;     // 0: not relocated
};

struct reset_row {
    uint32_t lsa;
    int32_t image;
};

// The lock orders writers only. Lookups on SPU threads go without it and rely on rows staying
// unchanged once counted, until a reset clears the table.
struct overlay_state {
    std::mutex lock;   // registrations
    ovl_source src[SPU_OVL_SOURCES_MAX] = {};
    std::atomic<uint32_t> count{0};
    // The source addresses: 0 free, else bit 32 set and the address below.
    std::atomic<uint64_t> addr_set[kAddrSlots] = {};
    std::atomic<bool> have_sig{false};
    reset_row reset[SPU_STACK_RESET_MAX] = {};
    std::atomic<uint32_t> reset_count{0};
    host_log_first stream_lines{32};
    host_log_first lockguard_lines{32};
    // The overlay dump: the guest addresses whose bodies were dumped, and the
    // generation that ends every thread's stream at a reset.
    std::mutex dump_lock;
    uint32_t dumped[256] = {};
    uint32_t ndumped = 0;
    // Starts at 1 because a thread's stream uses 0 for having no file open.
    std::atomic<uint32_t> dump_gen{1};
};
overlay_state s_ovl;

constexpr uint32_t kDumpMinGet = 256;
constexpr uint32_t kDumpDefaultLs = 0x5000;
constexpr size_t kDumpDirMax = 399;

// The body this thread is dumping: the next GET that continues it (guest
// address and LS offset both) is appended to its file.
struct dump_stream {
    uint32_t gen = 0;   // 0 or a past generation: no stream
    uint32_t next_ea = 0;
    uint32_t next_ls = 0;
    // The spare 32 bytes hold the slash, ovl_, eight hex digits, .bin and the terminator, 18 in
    // all.
    char path[kDumpDirMax + 32] = "";
};
constinit thread_local dump_stream t_dump;

// Copies from guest memory, not from the local store. The file is closed before the write's result
// is considered, so a short write does not leave it open.
bool write_dump(const char* path, const char* mode, uint32_t ea, uint32_t size)
{
    const uint8_t* bytes = vm_span(ea, size);
    if (!bytes)
        return false;
    host_file* f = host_file_open_mode(path, mode);
    if (!f)
        return false;
    const bool ok = host_file_write(f, bytes, size) == size;
    return host_file_close(f) && ok;
}

// True when ea was not dumped before and is now remembered.
bool remember_dumped(uint32_t ea)
{
    std::lock_guard<std::mutex> hold(s_ovl.dump_lock);
    for (uint32_t i = 0; i < s_ovl.ndumped; ++i)
        if (s_ovl.dumped[i] == ea)
            return false;
    // A full table gives the same answer as a known address; the caller tells the two apart with
    // was_dumped().
    if (s_ovl.ndumped == 256)
        return false;
    s_ovl.dumped[s_ovl.ndumped++] = ea;
    return true;
}

bool was_dumped(uint32_t ea)
{
    std::lock_guard<std::mutex> hold(s_ovl.dump_lock);
    for (uint32_t i = 0; i < s_ovl.ndumped; ++i)
        if (s_ovl.dumped[i] == ea)
            return true;
    return false;
}

// SPU_DUMP_OVL: overlay bodies as they are streamed into the local store.
__attribute__((noinline, cold)) void dump_overlay_get(const spu_context* ctx, const char* spec, uint32_t ea,
                                                      uint32_t lsa, uint32_t size)
{
    const char* comma = std::strchr(spec, ',');
    const size_t dir_len = comma ? static_cast<size_t>(comma - spec) : std::strlen(spec);
    if (dir_len == 0 || dir_len > kDumpDirMax)
        return;   // a folder that does not fit is not cut to another one
    const uint32_t at = comma ? static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0)) : kDumpDefaultLs;
    const uint32_t gen = s_ovl.dump_gen.load(std::memory_order_acquire);
    dump_stream& st = t_dump;
    // A reset cannot reach the thread-local streams of other threads, so each thread drops its own
    // here when the generation has moved on.
    if (st.gen != gen)
        st = {};
    if (size >= kDumpMinGet && lsa == at) {
        if (remember_dumped(ea)) {
            std::snprintf(st.path, sizeof st.path, "%.*s/ovl_%08X.bin", static_cast<int>(dir_len), spec, ea);
            st.gen = write_dump(st.path, "wb", ea, size) ? gen : 0;
            st.next_ea = ea + size;
            st.next_ls = lsa + size;
            host_log(k_log_spu_ovl_dump, "img=%d body ea=0x%08X size=%u -> %s\n", ctx->image_id, ea, size, st.path);
            return;
        }
        // An address dumped before is not written twice, and ending the stream keeps its later
        // pieces from being appended. A new address refused by a full table goes on to the
        // continuation test instead.
        if (was_dumped(ea)) {
            st.gen = 0;
            return;
        }
    }
    // Both addresses must follow on. After a body of 0x4000 bytes from 0x100000 to LS 0x5000, only
    // a GET from 0x104000 to 0x9000 is appended.
    if (st.gen == gen && ea == st.next_ea && lsa == st.next_ls) {
        if (!write_dump(st.path, "ab", ea, size))
            st.gen = 0;
        st.next_ea = ea + size;
        st.next_ls = lsa + size;
        return;
    }
    // Any other GET ends the stream, even a small unrelated one between two pieces of a body.
    st.gen = 0;
}

// Multiplicative hash; the shift by 23 keeps the top 9 bits, giving 0 to 511.
uint32_t addr_slot(uint32_t ea)
{
    return (ea * 0x9E3779B1u) >> 23;
}

// Lock held.
void addr_set_add(uint32_t ea)
{
    // The extra bit lets a source at guest address 0 be told from a free slot.
    const uint64_t v = (uint64_t{1} << 32) | ea;
    for (uint32_t i = 0, s = addr_slot(ea); i < kAddrSlots; ++i, s = (s + 1) & (kAddrSlots - 1)) {
        const uint64_t cur = s_ovl.addr_set[s].load(std::memory_order_relaxed);
        if (cur == v)
            return;
        if (cur == 0) {
            s_ovl.addr_set[s].store(v, std::memory_order_release);
            return;
        }
    }
}

bool addr_set_has(uint32_t ea)
{
    const uint64_t v = (uint64_t{1} << 32) | ea;
    for (uint32_t i = 0, s = addr_slot(ea); i < kAddrSlots; ++i, s = (s + 1) & (kAddrSlots - 1)) {
        const uint64_t cur = s_ovl.addr_set[s].load(std::memory_order_acquire);
        if (cur == v)
            return true;
        // Stopping at the first free slot is right because single addresses are not removed; only
        // a reset empties the set, and it does so as a whole.
        if (cur == 0)
            return false;
    }
    return false;
}

// Appends a row (lock held); the new count, unchanged when the table is full.
uint32_t append(const ovl_source& row)
{
    const uint32_t n = s_ovl.count.load(std::memory_order_relaxed);
    if (n >= SPU_OVL_SOURCES_MAX)
        return n;
    // Added before the row is counted, so a reader that sees the new count also finds the address.
    // One that sees the address early merely scans the older rows and matches nothing.
    if (!row.is_sig)
        addr_set_add(row.ea);
    s_ovl.src[n] = row;
    s_ovl.count.store(n + 1, std::memory_order_release);
    // Set after the count: spu_overlay_match_sig() reads the flag first and the count second, so
    // once it sees the flag it sees the row too.
    if (row.is_sig)
        s_ovl.have_sig.store(true, std::memory_order_release);
    return n + 1;
}

ovl_source region_row(uint32_t ea, uint32_t size, int32_t image)
{
    ovl_source row{};
    row.ea = ea;
    row.image = image;
    row.region_size = size;
    return row;
}

bool region_size_ok(uint32_t size)
{
    return size >= 1 && size <= SPU_LS_SIZE;
}

// The window a region GET to `d` takes: free, or already at `d`, or (relocated)
// holding the same image. -1 when none.
int pick_window(const spu_context* ctx, uint32_t d, const ovl_source& s)
{
    for (int i = 0; i < 4; ++i) {
        const spu_ovl_window& w = ctx->ovl_win[i];
        if (w.image_id == 0 || w.ls_base == d || (s.reloc_base != 0 && w.image_id == s.image))
            return i;
    }
    return -1;
}

// Lookups take no lock and may be comparing against a piece block freed here, so this must run
// while no SPU thread is using the tables.
void overlay_reset()
{
    std::lock_guard<std::mutex> hold(s_ovl.lock);
    const uint32_t n = s_ovl.count.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i)
        ::operator delete(s_ovl.src[i].ver_pieces);
    s_ovl.count.store(0, std::memory_order_release);
    for (ovl_source& s : s_ovl.src)
        s = {};
    for (std::atomic<uint64_t>& a : s_ovl.addr_set)
        a.store(0, std::memory_order_relaxed);
    s_ovl.have_sig.store(false, std::memory_order_relaxed);
    s_ovl.reset_count.store(0, std::memory_order_release);
    for (reset_row& r : s_ovl.reset)
        r = {};
    for (uint8_t& h : g_spu_stack_reset_hint)
        __atomic_store_n(&h, 0, __ATOMIC_RELAXED);
    s_ovl.stream_lines.reset();
    s_ovl.lockguard_lines.reset();
    {
        std::lock_guard<std::mutex> dump(s_ovl.dump_lock);
        s_ovl.ndumped = 0;
    }
    s_ovl.dump_gen.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace

HOST_STATE_UNIT(spu_overlay, host_floor::firmware, overlay_reset);

void spu_overlay_register_source(uint32_t ea, int32_t image)
{
    std::lock_guard<std::mutex> hold(s_ovl.lock);
    append(region_row(ea, 0, image));
}

uint32_t spu_overlay_register_region(uint32_t ea, uint32_t size, int32_t image)
{
    std::lock_guard<std::mutex> hold(s_ovl.lock);
    if (!region_size_ok(size))
        return s_ovl.count.load(std::memory_order_relaxed);
    return append(region_row(ea, size, image));
}

uint32_t spu_overlay_register_region_reloc(uint32_t ea, uint32_t size, uint32_t reloc_base, int32_t image)
{
    std::lock_guard<std::mutex> hold(s_ovl.lock);
    // A base of 0 is refused because the row uses 0 for not relocated. The region must also fit at
    // its translated address: base 0x3F000 takes up to 0x1000 bytes in the 256 KiB local store.
    if (reloc_base == 0 || reloc_base >= SPU_LS_SIZE || size == 0 ||
        uint64_t(reloc_base) + size > SPU_LS_SIZE || s_sw.reloc_off.first_char() == '1')
        return s_ovl.count.load(std::memory_order_relaxed);
    ovl_source row = region_row(ea, size, image);
    row.reloc_base = reloc_base;
    return append(row);
}

// Checks every piece before allocating, then copies them, so the caller's array and bytes need not
// outlive the call. The table lock is taken only for the append.
int spu_overlay_register_verified_region(uint32_t ea, uint32_t ls_base, uint32_t size, int32_t image,
                                         const spu_ovl_piece* pieces, uint32_t count)
{
    // Every sum in 64 bits: a piece whose end wraps in 32 would pass the
    // inside test and the lazy verification would then read past the local
    // store.
    const uint64_t end = uint64_t(ls_base) + size;
    if (ls_base >= SPU_LS_SIZE || size == 0 || end > SPU_LS_SIZE || image <= 0 || !pieces || count == 0 ||
        count > SPU_OVL_PIECES_MAX)
        return 0;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const spu_ovl_piece& p = pieces[i];
        if (!p.expected || p.len == 0 || p.ls_off < ls_base || uint64_t(p.ls_off) + p.len > end)
            return 0;
        bytes += p.len;
    }
    // The array of pieces comes first and the bytes follow it. With 16-byte pieces, two of 64 and
    // 32 bytes make a block of 128, their data at offsets 32 and 96.
    auto* block = static_cast<uint8_t*>(::operator new(sizeof(spu_ovl_piece) * count + bytes, std::nothrow));
    if (!block)
        return 0;
    auto* copy = reinterpret_cast<spu_ovl_piece*>(block);
    uint8_t* data = block + sizeof(spu_ovl_piece) * count;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(data, pieces[i].expected, pieces[i].len);
        copy[i] = {pieces[i].ls_off, pieces[i].len, data};
        data += pieces[i].len;
    }
    ovl_source row = region_row(ea, size, image);
    row.ver_ls_base = ls_base;
    row.ver_count = count;
    row.ver_pieces = copy;
    std::lock_guard<std::mutex> hold(s_ovl.lock);
    const uint32_t before = s_ovl.count.load(std::memory_order_relaxed);
    // An unchanged count means the table was full. The block then belongs to no row, so it has to
    // be freed here.
    if (append(row) == before) {
        ::operator delete(block);
        return 0;
    }
    return 1;
}

// Leaves the region size at 0, so a match changes the context's overlay image and opens no window.
uint32_t spu_overlay_register_sig(const uint8_t* sig16, int32_t image)
{
    ovl_source row{};
    row.image = image;
    row.is_sig = 1;
    std::memcpy(row.sig, sig16, 16);
    std::lock_guard<std::mutex> hold(s_ovl.lock);
    return append(row);
}

uint32_t spu_overlay_source_count()
{
    return s_ovl.count.load(std::memory_order_acquire);
}

// With several equal signatures the one registered first wins.
int32_t spu_overlay_match_sig(const uint8_t* bytes16)
{
    if (!s_ovl.have_sig.load(std::memory_order_acquire))
        return 0;
    const uint32_t n = s_ovl.count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
        const ovl_source& s = s_ovl.src[i];
        if (s.is_sig && std::memcmp(s.sig, bytes16, 16) == 0)
            return s.image;
    }
    return 0;
}

// Compares only the registered pieces; bytes of the region between them are not looked at. It
// leaves verify_state as it was, so recording the outcome is up to the caller.
int spu_ovl_window_verify(spu_context* ctx, int index)
{
    const spu_ovl_window& w = ctx->ovl_win[index];
    const uint32_t n = s_ovl.count.load(std::memory_order_acquire);
    // A window no registered region opened has nothing to compare.
    if (w.src_index >= n)
        return 1;
    const ovl_source& s = s_ovl.src[w.src_index];
    for (uint32_t i = 0; i < s.ver_count; ++i) {
        const spu_ovl_piece& p = s.ver_pieces[i];
        if (uint64_t(p.ls_off) + p.len > SPU_LS_SIZE || std::memcmp(ctx->ls_ptr + p.ls_off, p.expected, p.len) != 0)
            return 0;
    }
    return 1;
}

// Must be called after the bytes have arrived, since signatures are compared in the local store.
// Existing windows are settled first, so that one this GET overwrote counts as free when a new one
// is picked. ovl_gen goes up with each change to a window.
void spu_overlay_note_get(spu_context* ctx, uint32_t ea, uint32_t lsa, uint32_t size)
{
    const uint64_t d = lsa & SPU_LS_ADDR_MASK;
    const uint64_t end = d + size;
    if (const char* spec = s_sw.dump_ovl.text()) [[unlikely]]
        dump_overlay_get(ctx, spec, ea, static_cast<uint32_t>(d), size);
    for (spu_ovl_window& w : ctx->ovl_win) {
        // Both ranges are half-open: a GET that ends exactly at the window's base leaves it
        // untouched.
        if (w.image_id == 0 || end <= w.ls_base || d >= uint64_t(w.ls_base) + w.size)
            continue;
        // The offset into the source must equal the offset into the window. For a window at 0x5000
        // of size 0x8000 from 0x100000, a GET from 0x104000 to 0x9000 belongs to it, while the
        // same bytes sent to 0xA000 close it. A GET starting below the window closes it as well.
        if (d >= w.ls_base && uint64_t(ea) == uint64_t(w.src_ea) + (d - w.ls_base)) {
            // The same overlay streamed to the same place again: the window
            // stays, its code is compared again before it runs.
            if (w.verify_state != 0) {
                w.verify_state = 1;
                ++ctx->ovl_gen;
            }
        } else {
            w.image_id = 0;
            ++ctx->ovl_gen;
        }
    }
    const uint32_t n = s_ovl.count.load(std::memory_order_acquire);
    if (n == 0)
        return;
    // The 16 bytes must lie inside the local store, as a destination near its end would make the
    // comparison read beyond it.
    const bool by_sig = size >= SPU_OVL_SIG_MIN_GET && d + 16 <= SPU_LS_SIZE &&
                        s_ovl.have_sig.load(std::memory_order_acquire);
    // The address set spares a GET from an unregistered address the scan of all rows.
    if (!by_sig && !addr_set_has(ea))
        return;
    const uint8_t* first = ctx->ls_ptr + d;
    for (uint32_t i = 0; i < n; ++i) {
        const ovl_source& s = s_ovl.src[i];
        if (s.is_sig ? !(by_sig && std::memcmp(first, s.sig, 16) == 0) : s.ea != ea)
            continue;
        if (s.region_size != 0) {
            // The size of the region counts here, not that of the GET: a 0x2000-byte region sent
            // to 0x3F000 would end at 0x41000 and opens nothing.
            if (d + s.region_size > SPU_LS_SIZE)
                return;
            // Moves on to later rows, so one guest address can have several verified rows, each
            // for its own base.
            if (s.ver_count != 0 && s.ver_ls_base != d)
                continue;
            const int wi = pick_window(ctx, static_cast<uint32_t>(d), s);
            if (wi < 0) {
                host_log(k_log_spu_ovl, "no free resident code span for image %d\n", s.image);
                return;
            }
            // The window spans the whole region although this GET may bring only its first part;
            // the GETs that follow keep it open through the offset test above. Pieces are
            // therefore marked as pending rather than compared now. The row index stays valid
            // because rows are only appended between resets.
            ctx->ovl_win[wi] = {static_cast<uint32_t>(d), s.region_size, ea, s.image, s.ver_count != 0 ? 1u : 0u, i,
                                s.reloc_base};
            ++ctx->ovl_gen;
            return;
        }
        // The image is already current, so nothing changes and no log line is used up.
        if (s.image == ctx->ovl_image)
            return;
        ctx->ovl_image = s.image;
        if (s_ovl.stream_lines.take())
            host_log(k_log_spu_ovl,
                     "img=%d streamed overlay src=0x%08X -> LS 0x%05X size=%u -> resident ovl image %d%s\n",
                     ctx->image_id, ea, static_cast<uint32_t>(d), size, ctx->ovl_image, s.is_sig ? " (sig match)" : "");
        return;
    }
}

uint32_t spu_register_stack_reset_entry(uint32_t lsa, int32_t image)
{
    std::lock_guard<std::mutex> hold(s_ovl.lock);
    const uint32_t n = s_ovl.reset_count.load(std::memory_order_relaxed);
    if (n >= SPU_STACK_RESET_MAX)
        return n;
    // Masked like the pc in the scan, which compares the two directly.
    const uint32_t at = lsa & SPU_LS_ADDR_MASK;
    s_ovl.reset[n] = {at, image};
    s_ovl.reset_count.store(n + 1, std::memory_order_release);
    // Raised after the row is counted. LS 0x3A10 uses slot 0x284, as does 0x0A10.
    __atomic_store_n(&g_spu_stack_reset_hint[(at >> 2) & 0x3FF], 1, __ATOMIC_RELEASE);
    return n + 1;
}

int spu_stack_reset_entries_exist()
{
    return s_ovl.reset_count.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

// At depth 0 there are no host frames to drop, so the cheap tests come before the scan. A caller
// going straight to the scan must make the depth and pm_mode tests itself, as the scan does not.
void spu_check_stack_reset(spu_context* ctx, spu_fn hop)
{
    if (ctx->call_depth != 0 && ctx->pm_mode == 0 && spu_stack_reset_entries_exist())
        spu_check_stack_reset_scan(ctx, hop);
}

void spu_check_stack_reset_scan(spu_context* ctx, spu_fn fn)
{
    if (!spu_driver_armed())
        return;
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    const uint32_t n = s_ovl.reset_count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
        const reset_row& r = s_ovl.reset[i];
        // The address alone is not enough, because images can have different code at the same
        // place; the row's image must resolve to the very function about to run.
        if (r.lsa == pc && spu_lookup(pc, static_cast<uint32_t>(r.image)) == fn) {
            // The entry runs at depth 0: the nested host frames are dropped.
            g_spu_trampoline_fn = nullptr;
            spu_restart_dispatch(ctx);
            return;
        }
    }
}

// Must run before the PUT's copy, because the old lock word is read from guest memory and the new
// one from `data`.
void spu_lockguard_check(const spu_context* ctx, uint32_t ea, const uint8_t* data, uint32_t size, const char* tag)
{
    if (!s_sw.lockguard.on()) [[likely]]
        return;
    const uint64_t g = s_sw.lockguard.uint_or(16, 0);
    // The whole 4-byte word has to lie within the transfer; a PUT covering part of it is ignored.
    // The sums are in 64 bits, so a range at the top of guest memory does not wrap.
    if (!data || g < ea || g + 4 > uint64_t(ea) + size)
        return;
    const uint8_t* old = vm_span(g, 4);
    if (!old)
        return;
    const uint8_t* now = data + (g - ea);
    const uint16_t old_hi = vm_be16_at(old), old_lo = vm_be16_at(old + 2);
    const uint16_t new_hi = vm_be16_at(now), new_lo = vm_be16_at(now + 2);
    // A half may stay as it is or grow by one, wrapping from 0xFFFF to 0. From 0005/0004, a change
    // to 0006/0004 is quiet and one to 0008/0004 is reported.
    auto steps = [](uint16_t was, uint16_t is) { return is == was || is == static_cast<uint16_t>(was + 1); };
    // take() comes last so that PUTs with proper steps do not use up the 32 lines.
    if ((steps(old_hi, new_hi) && steps(old_lo, new_lo)) || !s_ovl.lockguard_lines.take())
        return;
    host_log(k_log_lockguard, "%s img=%d pc=0x%05X ea=0x%08X size=%u: %04X/%04X -> %04X/%04X\n", tag,
             ctx ? ctx->image_id : -1, ctx ? ctx->pc & SPU_LS_ADDR_MASK : 0u, ea, size, old_hi, old_lo, new_hi,
             new_lo);
}
