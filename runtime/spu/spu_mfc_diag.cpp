// MFC diagnostics and the PC sampling thread. Everything here runs only when
// a switch asked for it.
#include "runtime/spu/spu_mfc_diag.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

inline constexpr host_log_channel k_log_cmdhist{"cmdhist", host_log_stream::err};
inline constexpr host_log_channel k_log_mfc_trace{"mfc-trace", host_log_stream::err};
inline constexpr host_log_channel k_log_watchea{"watchea", host_log_stream::err};
inline constexpr host_log_channel k_log_watchlsa{"watchlsa", host_log_stream::err};
inline constexpr host_log_channel k_log_dmatrace{"dmatrace", host_log_stream::err};
inline constexpr host_log_channel k_log_gethist{"gethist", host_log_stream::err};
inline constexpr host_log_channel k_log_dmachk{"dmachk", host_log_stream::err};
inline constexpr host_log_channel k_log_pcsample{"pcsample", host_log_stream::err};
inline constexpr host_log_channel k_log_putea{"putea", host_log_stream::err};
inline constexpr host_log_channel k_log_dump_get{"dump-get", host_log_stream::err};
inline constexpr host_log_channel k_log_dma_range{"dma-range", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_dma{"spu-dma", host_log_stream::err};
inline constexpr host_log_channel k_log_rowcov{"rowcov", host_log_stream::err};
inline constexpr host_log_channel k_log_vrampc{"vrampc", host_log_stream::err};
inline constexpr host_log_channel k_log_h2lsrc{"h2lsrc", host_log_stream::err};
inline constexpr host_log_channel k_log_puthist{"puthist", host_log_stream::err};
inline constexpr host_log_channel k_log_dmatrace_all{"dmatrace-all", host_log_stream::err};
inline constexpr host_log_channel k_log_dmatrace_raw{"dmatrace-raw", host_log_stream::err};
inline constexpr host_log_channel k_log_cmddump{"cmddump", host_log_stream::err};
inline constexpr host_log_channel k_log_dma_watch{"dma-watch", host_log_stream::err};
inline constexpr host_log_channel k_log_stackea{"stackea", host_log_stream::err};
inline constexpr host_log_channel k_log_poison_dma{"poison-dma", host_log_stream::err};
inline constexpr host_log_channel k_log_ovl_diag{"ovl-diag", host_log_stream::err};

struct mfc_diag_switches {
    host_switch cmdhist{"SPU_CMDHIST", host_switch_kind::flag, host_floor::firmware, "off",
                        "every 300 MFC commands prints the commands by code and by image"};
    host_switch trace{"SPU_MFC_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                      "prints every MFC command, numbered per thread"};
    host_switch watchea{"SPU_WATCHEA", host_switch_kind::text, host_floor::firmware, "",
                        "prints the first 64 GETs and PUTs whose guest range covers this hexadecimal address"};
    host_switch watchea_every{"SPU_WATCHEA_EVERY", host_switch_kind::integer, host_floor::firmware, "0",
                              "after SPU_WATCHEA's first 64, prints every n-th; 0: none"};
    host_switch putea{"SPU_PUTEA", host_switch_kind::flag, host_floor::firmware, "off",
                      "prints the first 6 PUTs of each SPU (the first 64 SPU numbers)"};
    host_switch dump_get{"SPU_DUMP_GET", host_switch_kind::text, host_floor::firmware, "",
                         "prints the first 64 bytes of the first GET from this hexadecimal address"};
    host_switch dma_range{"SPU_DMA_RANGE", host_switch_kind::text, host_floor::firmware, "",
                          "lo-hi, two hexadecimal addresses: prints the first 64 transfers overlapping the range and "
                          "its GET and PUT rates every 5 seconds"};
    host_switch skip_dump{"SPU_DMA_SKIP_DUMP", host_switch_kind::flag, host_floor::firmware, "off",
                          "the first two refused-range reports also print 128 local-store bytes as text"};
    host_switch watchlsa{"SPU_WATCHLSA", host_switch_kind::text, host_floor::firmware, "",
                         "prints the first 12, then every 256th GET and PUT whose local-store range covers this "
                         "hexadecimal address"};
    host_switch dmatrace{"SPU_DMATRACE", host_switch_kind::text, host_floor::firmware, "",
                         "an image id, or all: prints the first 160 GETs and PUTs of that image"};
    host_switch gethist{"SPU_GETHIST", host_switch_kind::flag, host_floor::firmware, "off",
                        "prints the first GET from each 64 KiB page, for 48 pages"};
    host_switch dmachk{"SPU_DMACHK", host_switch_kind::flag, host_floor::firmware, "off",
                       "prints the malformed transfers that SPU_DMA_LAX lets run"};
    host_switch pcsample{"SPU_PCSAMPLE", host_switch_kind::integer, host_floor::firmware, "off",
                         "every this many seconds prints the pc and a few registers of every SPU context with an "
                         "MFC engine"};
    // The title's own investigations: its display window, its job lists and
    // its stacks.
    host_switch rowcov{"SPU_ROWCOV", host_switch_kind::text, host_floor::firmware, "",
                       "a hexadecimal guest address: the first 64 PUTs into the 2 KiB row starting there print the "
                       "row's write counts per 64 bytes"};
    host_switch vrampc{"SPU_VRAMPC", host_switch_kind::flag, host_floor::firmware, "off",
                       "every 256 PUTs into the 1 MiB from guest 0x40600000 prints them counted by the SPU "
                       "program's 4 KiB region"};
    host_switch h2lsrc{"SPU_H2LSRC", host_switch_kind::flag, host_floor::firmware, "off",
                       "the first 64 PUTs into the 1 MiB from guest 0x40600000 print how many bytes differ from "
                       "what they overwrite"};
    host_switch puthist{"SPU_PUTHIST", host_switch_kind::flag, host_floor::firmware, "off",
                        "every 1024 PUTs prints them by 1 MiB region and by size; a first PUT of the run to guest 0 "
                        "writes the local store to spu_ls_nullput.bin"};
    host_switch dmatrace_all{"SPU_DMATRACE_ALL", host_switch_kind::flag, host_floor::firmware, "off",
                             "prints the first 300 GETs and PUTs of the run and every one of images 22, 23 and "
                             "ZARN_DMA_IMG"};
    host_switch dma_img{"ZARN_DMA_IMG", host_switch_kind::integer, host_floor::firmware, "off",
                        "an image id whose GETs and PUTs SPU_DMATRACE_ALL prints as well"};
    host_switch dmatrace_raw{"SPU_DMATRACE_RAW", host_switch_kind::flag, host_floor::firmware, "off",
                             "prints every GET and PUT of image 3"};
    host_switch cmddump{"SPU_CMDDUMP", host_switch_kind::flag, host_floor::firmware, "off",
                        "prints the first 8 GETs into local store 0xC00 (a job list's fetch) with their words"};
    host_switch dma_watch{"SPU_DMA_WATCH", host_switch_kind::text, host_floor::firmware, "",
                          "a hexadecimal guest address: prints the first 64 GETs and PUTs that begin below it and "
                          "end above 0x10000"};
    host_switch stackea_watch{"SPU_STACKEA_WATCH", host_switch_kind::flag, host_floor::firmware, "off",
                              "prints the first 64 GETs and PUTs at guest stack addresses (0xD0xxxxxx) and the first "
                              "64 GETs whose data holds such an address"};
    host_switch poison_watch{"SPU_POISON_DMA_WATCH", host_switch_kind::text, host_floor::firmware, "",
                             "a hexadecimal word: prints the first 64 PUTs whose data holds it or that write into "
                             "the 1 MiB from guest 0x40600000"};
    host_switch ovl_diag{"SPU_OVL_DIAG", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the first 64 GETs of 512 bytes or more into the local store (overlay loads) with "
                         "their first 16 bytes"};
};
HOST_SWITCHES(mfc_diag_switches) s_sw;

inline constexpr uint32_t kCmdhistEvery = 300;
inline constexpr uint32_t kCmdhistImages = 16;
inline constexpr uint32_t kWatchLsaFirst = 12;
inline constexpr uint32_t kWatchLsaEvery = 256;
inline constexpr uint32_t kGethistPages = 48;
inline constexpr uint32_t kWatchEaFirst = 64;
inline constexpr uint32_t kPutEaSpus = 64;
inline constexpr uint32_t kPutEaFirst = 6;
inline constexpr uint32_t kRangeFirst = 64;
inline constexpr uint64_t kRangeRateMs = 5000;
inline constexpr uint32_t kRowBytes = 2048;
inline constexpr uint32_t kRowPiece = 64;
inline constexpr uint32_t kRowPieces = kRowBytes / kRowPiece;
inline constexpr uint32_t kTitleWindow = 0x40600000;   // the 1 MiB the title's SPUs draw into
inline constexpr uint32_t kTitleWindowEnd = kTitleWindow + 0x100000;
inline constexpr uint32_t kVrampcEvery = 256;
inline constexpr uint32_t kLsRegions = SPU_LS_SIZE >> 12;
inline constexpr uint32_t kPuthistEvery = 1024;
inline constexpr uint32_t kPutRegions = 4096;       // 1 MiB each
inline constexpr uint32_t kPutSizeBuckets = 11;     // up to 16, 32, ..., 16384 bytes
inline constexpr uint32_t kTraceAllFirst = 300;
inline constexpr uint32_t kCmdDumpLsa = 0xC00;
inline constexpr uint32_t kCmdDumpBytes = 256;
inline constexpr uint32_t kDmaWatchFloor = 0x10000;
inline constexpr uint32_t kOverlayBytes = 512;
inline constexpr uint32_t kWatchFirst = 64;

struct decided {
    std::atomic<int32_t> bits{-1};   // -1: not read yet
    bool cmdhist = false, trace = false, gethist = false;
    bool watchea = false, watchlsa = false, dmatrace = false, dmatrace_all = false;
    bool putea = false, dump_get = false, range = false;
    uint32_t watchea_at = 0, watchlsa_at = 0, dump_get_at = 0;
    uint64_t watchea_every = 0;
    uint64_t range_lo = 0, range_hi = 0;
    int32_t dmatrace_img = 0;
    std::atomic<int32_t> dmachk{-1};
    // The title's own.
    bool rowcov = false, vrampc = false, h2lsrc = false, puthist = false, trace_all = false, trace_raw = false;
    bool cmddump = false, dma_watch = false, stackea = false, poison = false, ovl = false;
    uint32_t rowcov_at = 0, dma_watch_below = 0, poison_word = 0;
    int64_t trace_all_img = -1;
    bool any_title() const
    {
        return rowcov || vrampc || h2lsrc || puthist || trace_all || trace_raw || cmddump || dma_watch || stackea ||
               poison || ovl;
    }
};

struct mfc_diag_state {
    decided sw;
    std::mutex settle_lock;
    std::atomic<uint64_t> commands{0};
    std::atomic<uint64_t> by_code[256];
    std::atomic<uint64_t> by_image[kCmdhistImages];
    std::atomic<uint32_t> watchlsa_hits{0};
    host_log_first dmatrace_lines{160};
    std::mutex gethist_lock;
    uint32_t gethist_pages[kGethistPages] = {};
    uint32_t gethist_n = 0;
    host_log_first dmachk_lines{32};
    std::atomic<uint64_t> watchea_hits{0};
    std::atomic<uint32_t> putea_n[kPutEaSpus];
    std::atomic<int> dump_get_done{0};
    host_log_first range_lines{kRangeFirst};
    std::mutex range_lock;
    uint64_t range_since_ms = 0, range_gets = 0, range_puts = 0;
    host_log_first skip_dumps{2};
    // The title's own.
    std::atomic<uint32_t> rowcov_counts[kRowPieces];
    host_log_first rowcov_lines{kWatchFirst};
    std::atomic<uint64_t> vrampc_puts{0};
    std::atomic<uint64_t> vrampc_by_region[kLsRegions];
    host_log_first h2lsrc_lines{kWatchFirst};
    std::atomic<uint64_t> puthist_puts{0};
    std::atomic<uint64_t> puthist_by_region[kPutRegions];
    std::atomic<uint64_t> puthist_by_size[kPutSizeBuckets];
    std::atomic<uint64_t> transfers{0};
    host_log_first cmddump_lines{8};
    host_log_first dma_watch_lines{kWatchFirst};
    host_log_first stackea_lines{kWatchFirst};
    host_log_first stackea_get_lines{kWatchFirst};
    host_log_first poison_lines{kWatchFirst};
    host_log_first ovl_lines{kWatchFirst};
};
mfc_diag_state s_md;

thread_local uint64_t t_trace_n = 0;

// The sampling thread: started once, stopped by the reset.
struct sampler {
    std::mutex lock;
    bool started = false;
    host_thread* thread = nullptr;
    host_event stop{};
    uint64_t period_ms = 0;
};
sampler s_pcs;

void mfc_diag_reset()
{
    s_md.sw.bits.store(-1, std::memory_order_relaxed);
    s_md.sw.dmachk.store(-1, std::memory_order_relaxed);
    s_md.commands.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& n : s_md.by_code)
        n.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& n : s_md.by_image)
        n.store(0, std::memory_order_relaxed);
    s_md.watchlsa_hits.store(0, std::memory_order_relaxed);
    s_md.dmatrace_lines.reset();
    {
        std::lock_guard<std::mutex> hold(s_md.gethist_lock);
        s_md.gethist_n = 0;
    }
    s_md.dmachk_lines.reset();
    s_md.watchea_hits.store(0, std::memory_order_relaxed);
    for (std::atomic<uint32_t>& n : s_md.putea_n)
        n.store(0, std::memory_order_relaxed);
    s_md.dump_get_done.store(0, std::memory_order_relaxed);
    s_md.range_lines.reset();
    {
        std::lock_guard<std::mutex> hold(s_md.range_lock);
        s_md.range_since_ms = s_md.range_gets = s_md.range_puts = 0;
    }
    s_md.skip_dumps.reset();
    for (std::atomic<uint32_t>& n : s_md.rowcov_counts)
        n.store(0, std::memory_order_relaxed);
    s_md.vrampc_puts.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& n : s_md.vrampc_by_region)
        n.store(0, std::memory_order_relaxed);
    s_md.puthist_puts.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& n : s_md.puthist_by_region)
        n.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& n : s_md.puthist_by_size)
        n.store(0, std::memory_order_relaxed);
    s_md.transfers.store(0, std::memory_order_relaxed);
    for (host_log_first* f : {&s_md.rowcov_lines, &s_md.h2lsrc_lines, &s_md.cmddump_lines, &s_md.dma_watch_lines,
                              &s_md.stackea_lines, &s_md.stackea_get_lines, &s_md.poison_lines, &s_md.ovl_lines})
        f->reset();
    t_trace_n = 0;
}

void pcsample_stop()
{
    std::lock_guard<std::mutex> hold(s_pcs.lock);
    if (s_pcs.thread) {
        host_event_set(&s_pcs.stop);
        host_thread_join(s_pcs.thread, -1);
        host_thread_close(s_pcs.thread);
        s_pcs.thread = nullptr;
    }
    s_pcs.started = false;
}

bool hex_address(const host_switch& sw, uint32_t* out)
{
    if (!sw.nonempty())
        return false;
    *out = static_cast<uint32_t>(sw.uint_or(16, 0));
    return true;
}

// "lo-hi" in hexadecimal, lo below hi; false otherwise.
bool parse_range(const char* text, uint64_t* lo, uint64_t* hi)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    *lo = std::strtoull(text, &end, 16);
    if (end == text || *end != '-')
        return false;
    const char* second = end + 1;
    *hi = std::strtoull(second, &end, 16);
    return end != second && *lo < *hi;
}

uint32_t settle()
{
    int32_t bits = s_md.sw.bits.load(std::memory_order_acquire);
    if (bits >= 0)
        return static_cast<uint32_t>(bits);
    // Several threads may come here at once; one reads the switches.
    std::lock_guard<std::mutex> hold(s_md.settle_lock);
    bits = s_md.sw.bits.load(std::memory_order_acquire);
    if (bits >= 0)
        return static_cast<uint32_t>(bits);
    decided& d = s_md.sw;
    d.cmdhist = s_sw.cmdhist.on();
    d.trace = s_sw.trace.on();
    d.gethist = s_sw.gethist.on();
    d.watchea = hex_address(s_sw.watchea, &d.watchea_at);
    d.watchlsa = hex_address(s_sw.watchlsa, &d.watchlsa_at);
    d.watchlsa_at &= SPU_LS_ADDR_MASK;
    const char* img = s_sw.dmatrace.text();
    d.dmatrace = img && *img;
    d.dmatrace_all = d.dmatrace && (std::strcmp(img, "all") == 0 || std::strcmp(img, "ALL") == 0);
    d.dmatrace_img = static_cast<int32_t>(s_sw.dmatrace.int_or(0, -1));
    d.watchea_every = s_sw.watchea_every.uint_or(0, 0);
    d.putea = s_sw.putea.on();
    d.dump_get = hex_address(s_sw.dump_get, &d.dump_get_at);
    d.range = parse_range(s_sw.dma_range.text(), &d.range_lo, &d.range_hi);
    d.rowcov = hex_address(s_sw.rowcov, &d.rowcov_at);
    d.vrampc = s_sw.vrampc.on();
    d.h2lsrc = s_sw.h2lsrc.on();
    d.puthist = s_sw.puthist.on();
    d.trace_all = s_sw.dmatrace_all.on();
    d.trace_all_img = s_sw.dma_img.int_or(0, -1);
    d.trace_raw = s_sw.dmatrace_raw.on();
    d.cmddump = s_sw.cmddump.on();
    d.dma_watch = hex_address(s_sw.dma_watch, &d.dma_watch_below);
    d.stackea = s_sw.stackea_watch.on();
    d.poison = hex_address(s_sw.poison_watch, &d.poison_word);
    d.ovl = s_sw.ovl_diag.on();
    bits = ((d.cmdhist || d.trace) ? SPU_MFCDIAG_COMMAND : 0) |
           ((d.watchea || d.watchlsa || d.dmatrace || d.gethist || d.putea || d.dump_get || d.range || d.any_title())
                ? SPU_MFCDIAG_TRANSFER
                : 0);
    d.bits.store(bits, std::memory_order_release);
    return static_cast<uint32_t>(bits);
}

const char* direction(uint32_t cmd)
{
    return (cmd & 0x40) ? "GET" : "PUT";
}

void cmdhist(const spu_context* ctx, uint32_t cmd)
{
    s_md.by_code[cmd & 0xFF].fetch_add(1, std::memory_order_relaxed);
    s_md.by_image[static_cast<uint32_t>(ctx->image_id) % kCmdhistImages].fetch_add(1, std::memory_order_relaxed);
    const uint64_t n = s_md.commands.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % kCmdhistEvery != 0)
        return;
    host_log(k_log_cmdhist, "%llu commands:", static_cast<unsigned long long>(n));
    for (uint32_t c = 0; c < 256; ++c) {
        const uint64_t v = s_md.by_code[c].load(std::memory_order_relaxed);
        if (v)
            host_log_raw(host_log_stream::err, " 0x%02X=%llu", c, static_cast<unsigned long long>(v));
    }
    host_log_raw(host_log_stream::err, " |");
    for (uint32_t i = 0; i < kCmdhistImages; ++i) {
        const uint64_t v = s_md.by_image[i].load(std::memory_order_relaxed);
        if (v)
            host_log_raw(host_log_stream::err, " img%u=%llu", i, static_cast<unsigned long long>(v));
    }
    host_log_raw(host_log_stream::err, "\n");
}

// Whether [at, at + size) covers x, in 64 bits.
bool covers(uint64_t at, uint32_t size, uint64_t x)
{
    return x >= at && x < at + size;
}

// The first GET from a page not seen before, while fewer than 48 were seen.
bool first_get_of_page(uint32_t page)
{
    std::lock_guard<std::mutex> hold(s_md.gethist_lock);
    for (uint32_t i = 0; i < s_md.gethist_n; ++i)
        if (s_md.gethist_pages[i] == page)
            return false;
    if (s_md.gethist_n == kGethistPages)
        return false;
    s_md.gethist_pages[s_md.gethist_n++] = page;
    return true;
}

void range_note(const spu_context* ctx, uint32_t cmd, uint32_t ls_at, uint32_t ea, uint32_t size)
{
    if (s_md.range_lines.take())
        host_log(k_log_dma_range, "%s img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u in 0x%08llX-0x%08llX\n",
                 direction(cmd), ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, ls_at, ea, size,
                 static_cast<unsigned long long>(s_md.sw.range_lo), static_cast<unsigned long long>(s_md.sw.range_hi));
    std::lock_guard<std::mutex> hold(s_md.range_lock);
    const uint64_t now = host_clock_ms();
    if (s_md.range_since_ms == 0)
        s_md.range_since_ms = now;
    ++((cmd & 0x40) ? s_md.range_gets : s_md.range_puts);
    const uint64_t span = now - s_md.range_since_ms;
    if (span < kRangeRateMs)
        return;
    host_log(k_log_dma_range, "rates over %llu ms: %llu GETs/s, %llu PUTs/s\n", static_cast<unsigned long long>(span),
             static_cast<unsigned long long>(s_md.range_gets * 1000 / span),
             static_cast<unsigned long long>(s_md.range_puts * 1000 / span));
    s_md.range_since_ms = now;
    s_md.range_gets = s_md.range_puts = 0;
}

uint32_t be32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// The first aligned big-endian word of [p, p + size) that `match` takes: its
// offset, or -1.
template <typename F>
int64_t find_word(const uint8_t* p, uint32_t size, F&& match)
{
    for (uint32_t off = 0; off + 4 <= size; off += 4)
        if (match(be32(p + off)))
            return off;
    return -1;
}

bool in_title_window(uint32_t ea, uint32_t size)
{
    return ea < kTitleWindowEnd && uint64_t(ea) + size > kTitleWindow;
}

bool is_stack_address(uint32_t ea)
{
    return (ea >> 24) == 0xD0;
}

// SPU_ROWCOV: the row's 64-byte pieces this PUT writes, counted, then the row.
void rowcov_note(const spu_context* ctx, uint32_t pc, uint32_t ea, uint32_t size)
{
    const uint64_t row = s_md.sw.rowcov_at;
    const uint64_t lo = std::max<uint64_t>(ea, row);
    const uint64_t hi = std::min<uint64_t>(uint64_t(ea) + size, row + kRowBytes);
    if (lo >= hi)
        return;
    for (uint64_t piece = (lo - row) / kRowPiece; piece <= (hi - 1 - row) / kRowPiece; ++piece)
        s_md.rowcov_counts[piece].fetch_add(1, std::memory_order_relaxed);
    if (!s_md.rowcov_lines.take())
        return;
    char line[kRowPieces * 11 + 1];
    size_t len = 0;
    line[0] = '\0';
    for (const std::atomic<uint32_t>& n : s_md.rowcov_counts)
        len += static_cast<size_t>(std::snprintf(line + len, sizeof line - len, " %u", n.load(std::memory_order_relaxed)));
    host_log(k_log_rowcov, "PUT img=%d pc=0x%05X ea=0x%08X size=%u row 0x%08X:%s\n", ctx->image_id, pc, ea, size,
             static_cast<uint32_t>(row), line);
}

void vrampc_note(uint32_t pc)
{
    s_md.vrampc_by_region[pc >> 12].fetch_add(1, std::memory_order_relaxed);
    const uint64_t n = s_md.vrampc_puts.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % kVrampcEvery != 0)
        return;
    char line[kLsRegions * 24 + 1];
    size_t len = 0;
    line[0] = '\0';
    for (uint32_t r = 0; r < kLsRegions; ++r)
        if (const uint64_t v = s_md.vrampc_by_region[r].load(std::memory_order_relaxed))
            len += static_cast<size_t>(
                std::snprintf(line + len, sizeof line - len, " 0x%05X=%llu", r << 12, static_cast<unsigned long long>(v)));
    host_log(k_log_vrampc, "%llu PUTs into 0x%08X-0x%08X by pc region:%s\n", static_cast<unsigned long long>(n),
             kTitleWindow, kTitleWindowEnd - 1, line);
}

void h2lsrc_note(const spu_context* ctx, uint32_t pc, uint32_t ls_at, uint32_t ea, uint32_t size)
{
    if (!s_md.h2lsrc_lines.take())
        return;
    const uint8_t* src = ctx->ls_ptr + ls_at;
    const uint8_t* dst = vm_base + ea;
    uint32_t differ = 0, first = 0;
    for (uint32_t i = 0; i < size; ++i)
        if (src[i] != dst[i] && differ++ == 0)
            first = i;
    if (differ)
        host_log(k_log_h2lsrc, "PUT img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u: %u of %u bytes differ from guest "
                               "memory, the first at +0x%X\n",
                 ctx->image_id, pc, ls_at, ea, size, differ, size, first);
    else
        host_log(k_log_h2lsrc, "PUT img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u: the same bytes as guest memory\n",
                 ctx->image_id, pc, ls_at, ea, size);
}

// SPU_PUTHIST: the size bucket of 1..16, 17..32, ... bytes.
uint32_t size_bucket(uint32_t size)
{
    uint32_t b = 0;
    for (uint32_t top = 16; top < size && b + 1 < kPutSizeBuckets; top <<= 1)
        ++b;
    return b;
}

void puthist_note(const spu_context* ctx, uint32_t ea, uint32_t size)
{
    const uint64_t n = s_md.puthist_puts.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == 1 && ea == 0) {
        host_file* f = host_file_open_mode("spu_ls_nullput.bin", "wb");
        const bool ok = f && host_file_write(f, ctx->ls_ptr, SPU_LS_SIZE) == SPU_LS_SIZE;
        if (f)
            host_file_close(f);
        host_log(k_log_puthist, "the run's first PUT goes to guest 0: %s spu_ls_nullput.bin\n",
                 ok ? "local store written to" : "cannot write");
    }
    s_md.puthist_by_region[ea >> 20].fetch_add(1, std::memory_order_relaxed);
    s_md.puthist_by_size[size_bucket(size)].fetch_add(1, std::memory_order_relaxed);
    if (n % kPuthistEvery != 0)
        return;
    host_log(k_log_puthist, "%llu PUTs by 1 MiB region:", static_cast<unsigned long long>(n));
    for (uint32_t r = 0; r < kPutRegions; ++r)
        if (const uint64_t v = s_md.puthist_by_region[r].load(std::memory_order_relaxed))
            host_log_raw(host_log_stream::err, " 0x%03X=%llu", r, static_cast<unsigned long long>(v));
    host_log_raw(host_log_stream::err, " | by size:");
    for (uint32_t b = 0; b < kPutSizeBuckets; ++b)
        if (const uint64_t v = s_md.puthist_by_size[b].load(std::memory_order_relaxed))
            host_log_raw(host_log_stream::err, " <=%u=%llu", 16u << b, static_cast<unsigned long long>(v));
    host_log_raw(host_log_stream::err, "\n");
}

void cmddump_note(const spu_context* ctx, uint32_t pc, uint32_t ea, uint32_t size)
{
    if (!s_md.cmddump_lines.take())
        return;
    host_log(k_log_cmddump, "img=%d pc=0x%05X GET ea=0x%08X size=%u to LS 0x%03X:\n", ctx->image_id, pc, ea, size,
             kCmdDumpLsa);
    const uint32_t shown = std::min(size, kCmdDumpBytes) & ~3u;
    for (uint32_t row = 0; row < shown; row += 16) {
        host_log_raw(host_log_stream::err, "  +0x%03X:", row);
        for (uint32_t off = row; off < row + 16 && off < shown; off += 4)
            host_log_raw(host_log_stream::err, " %08X", be32(vm_base + ea + off));
        host_log_raw(host_log_stream::err, "\n");
    }
}

// The title's own watches of one transfer that passed its checks.
void title_watches(const spu_context* ctx, uint32_t cmd, uint32_t pc, uint32_t ls_at, uint32_t ea, uint32_t size)
{
    const decided& d = s_md.sw;
    const bool get = (cmd & 0x40) != 0;
    const uint64_t n = s_md.transfers.fetch_add(1, std::memory_order_relaxed) + 1;
    if (d.trace_all && (n <= kTraceAllFirst || ctx->image_id == 22 || ctx->image_id == 23 ||
                        (d.trace_all_img >= 0 && ctx->image_id == d.trace_all_img)))
        host_log(k_log_dmatrace_all, "#%llu %s img=%d pc=0x%05X cmd=0x%X lsa=0x%05X ea=0x%08X size=%u\n",
                 static_cast<unsigned long long>(n), direction(cmd), ctx->image_id, pc, cmd, ls_at, ea, size);
    if (d.trace_raw && ctx->image_id == 3)
        host_log(k_log_dmatrace_raw, "%s pc=0x%05X cmd=0x%X lsa=0x%05X ea=0x%08X size=%u\n", direction(cmd), pc, cmd,
                 ls_at, ea, size);
    if (d.dma_watch && ea < d.dma_watch_below && uint64_t(ea) + size > kDmaWatchFloor && s_md.dma_watch_lines.take())
        host_log(k_log_dma_watch, "%s img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u begins below 0x%08X and ends "
                                  "above 0x%05X\n",
                 direction(cmd), ctx->image_id, pc, ls_at, ea, size, d.dma_watch_below, kDmaWatchFloor);
    if (d.stackea) {
        if (is_stack_address(ea) && s_md.stackea_lines.take())
            host_log(k_log_stackea, "%s img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u at a guest stack address\n",
                     direction(cmd), ctx->image_id, pc, ls_at, ea, size);
        if (get) {
            const int64_t at = find_word(vm_base + ea, size, is_stack_address);
            if (at >= 0 && s_md.stackea_get_lines.take())
                host_log(k_log_stackea, "GET img=%d pc=0x%05X ea=0x%08X size=%u carries stack address 0x%08X at "
                                        "+0x%X\n",
                         ctx->image_id, pc, ea, size, be32(vm_base + ea + at), static_cast<uint32_t>(at));
        }
    }
    if (get) {
        if (d.cmddump && ls_at == kCmdDumpLsa)
            cmddump_note(ctx, pc, ea, size);
        if (d.ovl && size >= kOverlayBytes && s_md.ovl_lines.take()) {
            const uint8_t* head = vm_base + ea;
            host_log(k_log_ovl_diag, "GET img=%d ovl=%d pc=0x%05X ea=0x%08X size=%u to LS 0x%05X, first bytes %08X "
                                     "%08X %08X %08X\n",
                     ctx->image_id, ctx->ovl_image, pc, ea, size, ls_at, be32(head), be32(head + 4), be32(head + 8),
                     be32(head + 12));
        }
        return;
    }
    if (d.rowcov)
        rowcov_note(ctx, pc, ea, size);
    const bool window = in_title_window(ea, size);
    if (d.vrampc && window)
        vrampc_note(pc);
    if (d.h2lsrc && window)
        h2lsrc_note(ctx, pc, ls_at, ea, size);
    if (d.puthist)
        puthist_note(ctx, ea, size);
    if (d.poison) {
        const uint32_t poison = d.poison_word;
        const int64_t at = find_word(ctx->ls_ptr + ls_at, size, [poison](uint32_t w) { return w == poison; });
        if ((at >= 0 || window) && s_md.poison_lines.take()) {
            char what[64];
            if (at >= 0)
                std::snprintf(what, sizeof what, "carries 0x%08X at +0x%X", poison, static_cast<uint32_t>(at));
            else
                std::snprintf(what, sizeof what, "writes into 0x%08X-0x%08X", kTitleWindow, kTitleWindowEnd - 1);
            host_log(k_log_poison_dma, "PUT img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u %s\n", ctx->image_id, pc,
                     ls_at, ea, size, what);
        }
    }
}

void sample_one(uint32_t slot, const spu_context* ctx, void*)
{
    host_log(k_log_pcsample, "slot=%u img=%d spu=0x%X pc=0x%05X lr=0x%05X r3=0x%08X r81=0x%08X r84=0x%X r13=0x%08X r14=0x%08X\n",
             slot, ctx->image_id, ctx->thread_id, ctx->pc & SPU_LS_ADDR_MASK, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK,
             ctx->gpr[3].w[0], ctx->gpr[81].w[0], ctx->gpr[84].w[0], ctx->gpr[13].w[0], ctx->gpr[14].w[0]);
}

void sampler_main(void*)
{
    while (!host_event_wait(&s_pcs.stop, static_cast<int64_t>(s_pcs.period_ms) * 1000))
        spu_pcsample_round();
}

} // namespace

HOST_STATE_UNIT_STOP(spu_mfc_diag, host_floor::firmware, pcsample_stop, mfc_diag_reset);

uint32_t spu_mfc_diag_switches()
{
    return settle();
}

void spu_mfc_diag_command(const spu_context* ctx, uint32_t cmd)
{
    if (!(settle() & SPU_MFCDIAG_COMMAND))
        return;
    if (s_md.sw.cmdhist)
        cmdhist(ctx, cmd);
    if (s_md.sw.trace)
        host_log(k_log_mfc_trace, "#%llu img=%d pc=0x%05X cmd=0x%X lsa=0x%05X ea=0x%08X:%08X size=%u tag=%u\n",
                 static_cast<unsigned long long>(++t_trace_n), ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, cmd,
                 ctx->mfc_lsa & SPU_LS_ADDR_MASK, ctx->mfc_eah, ctx->mfc_eal, ctx->mfc_size, ctx->mfc_tag);
}

void spu_mfc_diag_transfer(const spu_context* ctx, uint32_t lsa, uint32_t ea, uint32_t size, uint32_t cmd)
{
    if (!(settle() & SPU_MFCDIAG_TRANSFER))
        return;
    const decided& d = s_md.sw;
    const uint32_t ls_at = lsa & SPU_LS_ADDR_MASK;
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    if (d.watchea && covers(ea, size, d.watchea_at)) {
        const uint64_t n = s_md.watchea_hits.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n <= kWatchEaFirst || (d.watchea_every && n % d.watchea_every == 0))
            host_log(k_log_watchea, "#%llu %s img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u covers 0x%08X\n",
                     static_cast<unsigned long long>(n), direction(cmd), ctx->image_id, pc, ls_at, ea, size,
                     d.watchea_at);
    }
    if (d.putea && !(cmd & 0x40) && ctx->thread_id < kPutEaSpus) {
        const uint32_t n = s_md.putea_n[ctx->thread_id].fetch_add(1, std::memory_order_relaxed) + 1;
        if (n <= kPutEaFirst)
            host_log(k_log_putea, "spu=0x%X img=%d #%u pc=0x%05X lsa=0x%05X ea=0x%08X size=%u\n", ctx->thread_id,
                     ctx->image_id, n, pc, ls_at, ea, size);
    }
    if (d.dump_get && (cmd & 0x40) && ea == d.dump_get_at && s_md.dump_get_done.exchange(1) == 0) {
        host_log(k_log_dump_get, "img=%d pc=0x%05X GET ea=0x%08X size=%u to lsa=0x%05X:", ctx->image_id, pc, ea, size,
                 ls_at);
        for (uint32_t i = 0; i < size && i < 64; ++i)
            host_log_raw(host_log_stream::err, "%s%02X", (i % 4) ? "" : " ", vm_base[ea + i]);
        host_log_raw(host_log_stream::err, "\n");
    }
    if (d.range && ea < d.range_hi && ea + static_cast<uint64_t>(size) > d.range_lo)
        range_note(ctx, cmd, ls_at, ea, size);
    if (d.watchlsa && covers(ls_at, size, d.watchlsa_at)) {
        const uint32_t n = s_md.watchlsa_hits.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n <= kWatchLsaFirst || n % kWatchLsaEvery == 0)
            host_log(k_log_watchlsa, "#%u %s img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u covers LS 0x%05X\n", n,
                     direction(cmd), ctx->image_id, pc, ls_at, ea, size, d.watchlsa_at);
    }
    if (d.dmatrace && (d.dmatrace_all || ctx->image_id == d.dmatrace_img) && s_md.dmatrace_lines.take())
        host_log(k_log_dmatrace, "%s img=%d pc=0x%05X cmd=0x%X lsa=0x%05X ea=0x%08X size=%u\n", direction(cmd),
                 ctx->image_id, pc, cmd, ls_at, ea, size);
    if (d.gethist && (cmd & 0x40) && first_get_of_page(ea >> 16))
        host_log(k_log_gethist, "page 0x%08X first GET img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u\n",
                 ea & ~0xFFFFu, ctx->image_id, pc, ls_at, ea, size);
    if (d.any_title())
        title_watches(ctx, cmd, pc, ls_at, ea, size);
}

void spu_mfc_diag_lax_malformed(const spu_context* ctx, uint32_t lsa, uint64_t ea, uint32_t size, uint32_t cmd)
{
    int32_t on = s_md.sw.dmachk.load(std::memory_order_relaxed);
    if (on < 0) {
        on = s_sw.dmachk.on() ? 1 : 0;
        s_md.sw.dmachk.store(on, std::memory_order_relaxed);
    }
    if (on && s_md.dmachk_lines.take())
        host_log(k_log_dmachk, "malformed transfer let through: img=%d pc=0x%05X cmd=0x%X lsa=0x%05X ea=0x%08X size=%u\n",
                 ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, cmd, lsa & SPU_LS_ADDR_MASK, static_cast<uint32_t>(ea),
                 size);
}

void spu_mfc_diag_skipped(const spu_context* ctx, uint32_t lsa)
{
    if (!s_sw.skip_dump.on() || !s_md.skip_dumps.take())
        return;
    const uint32_t at = lsa & SPU_LS_ADDR_MASK & ~0x7Fu;
    char text[129];
    for (uint32_t i = 0; i < 128; ++i) {
        const uint8_t c = ctx->ls_ptr[(at + i) & SPU_LS_ADDR_MASK];
        text[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    text[128] = '\0';
    host_log(k_log_spu_dma, "SKIP LS[0x%05X] as text: %s\n", at, text);
}

void spu_pcsample_start_once()
{
    if (!s_sw.pcsample.on())
        return;
    std::lock_guard<std::mutex> hold(s_pcs.lock);
    if (s_pcs.started)
        return;
    s_pcs.started = true;
    const int64_t secs = s_sw.pcsample.int_or(0, 1);
    s_pcs.period_ms = static_cast<uint64_t>(secs < 1 ? 1 : secs) * 1000;
    host_event_init(&s_pcs.stop, true, false);
    host_thread_options opt;
    opt.name = "spu pcsample";
    s_pcs.thread = host_thread_create(sampler_main, nullptr, opt);
}

bool spu_pcsample_running()
{
    std::lock_guard<std::mutex> hold(s_pcs.lock);
    return s_pcs.thread != nullptr;
}

void spu_pcsample_round()
{
    spu_mfc_for_each_engine(sample_one, nullptr);
    host_log_flush(host_log_stream::err);
}
