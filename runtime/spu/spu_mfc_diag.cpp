// MFC diagnostics and the PC sampling thread. Everything here runs only when
// a switch asked for it.
#include "runtime/spu/spu_mfc_diag.h"

#include "runtime/host/host_event.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_recomp.h"

#include <atomic>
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

struct mfc_diag_switches {
    host_switch cmdhist{"SPU_CMDHIST", host_switch_kind::flag, host_floor::firmware, "off",
                        "every 300 MFC commands prints the commands by code and by image"};
    host_switch trace{"SPU_MFC_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                      "prints every MFC command, numbered per thread"};
    host_switch watchea{"SPU_WATCHEA", host_switch_kind::text, host_floor::firmware, "",
                        "prints every GET and PUT whose guest range covers this hexadecimal address"};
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
};
HOST_SWITCHES(mfc_diag_switches) s_sw;

inline constexpr uint32_t kCmdhistEvery = 300;
inline constexpr uint32_t kCmdhistImages = 16;
inline constexpr uint32_t kWatchLsaFirst = 12;
inline constexpr uint32_t kWatchLsaEvery = 256;
inline constexpr uint32_t kGethistPages = 48;

struct decided {
    std::atomic<int32_t> bits{-1};   // -1: not read yet
    bool cmdhist = false, trace = false, gethist = false;
    bool watchea = false, watchlsa = false, dmatrace = false, dmatrace_all = false;
    uint32_t watchea_at = 0, watchlsa_at = 0;
    int32_t dmatrace_img = 0;
    std::atomic<int32_t> dmachk{-1};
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
    bits = ((d.cmdhist || d.trace) ? SPU_MFCDIAG_COMMAND : 0) |
           ((d.watchea || d.watchlsa || d.dmatrace || d.gethist) ? SPU_MFCDIAG_TRANSFER : 0);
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
    if (d.watchea && covers(ea, size, d.watchea_at))
        host_log(k_log_watchea, "%s img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u covers 0x%08X\n", direction(cmd),
                 ctx->image_id, pc, ls_at, ea, size, d.watchea_at);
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
