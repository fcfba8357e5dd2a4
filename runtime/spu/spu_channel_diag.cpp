// Channel diagnostics: poll counts by channel, the summary of who polls, the
// tag-update probe and the frame-trace spans of blocking waits. Everything
// here runs only when a switch asked for it.
#include "runtime/spu/spu_channel_diag.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "runtime/spu/spu_diag.h"
#include "runtime/spu/spu_recomp.h"

#include <atomic>
#include <mutex>

namespace {

inline constexpr host_log_channel k_log_polltrace{"polltrace", host_log_stream::err};
inline constexpr host_log_channel k_log_whopolls{"whopolls", host_log_stream::err};
inline constexpr host_log_channel k_log_tagprobe{"tagprobe", host_log_stream::err};

struct chdiag_switches {
    host_switch whopolls{"SPU_WHOPOLLS", host_switch_kind::integer, host_floor::firmware, "off",
                         "every n channel counts (below 1: 4000000) prints what the counting SPU polled and its "
                         "event, signal, reservation and MFC state"};
    host_switch lsdump{"SPU_LSDUMP", host_switch_kind::text, host_floor::firmware, "",
                       "the hexadecimal local-store address whose eight words SPU_WHOPOLLS adds to its summary"};
    host_switch tagprobe{"SPU_TAGPROBE", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the first 40 tag-update writes of image 2 with mask, completed tags and status"};
};
HOST_SWITCHES(chdiag_switches) s_sw;

// Channels are the instruction's 7-bit field.
inline constexpr uint32_t kChannels = 128;
// SPU_WHOPOLLS keeps its counts per SPU slot (thread id AND 7).
inline constexpr uint32_t kSlots = 8;
inline constexpr uint64_t kPollEvery = 2000000;
inline constexpr int64_t kWhoDefault = 4000000;

// The per-channel counts and the total are raised separately with relaxed atomics, so a print made
// while other threads count may list channels that do not add up exactly to its total.
struct by_channel {
    std::atomic<uint64_t> n[kChannels];
    std::atomic<uint64_t> total;
};

// The plain fields are written under settle_lock before bits is published, and readers look at
// them only after loading bits with acquire. who_every stays 0 until SPU_WHOPOLLS is found on, so
// who_polls, which divides by it, may run only behind the SPU_CHDIAG_WHO bit.
struct decided {
    std::atomic<int32_t> bits{-1};   // -1: not read yet
    uint64_t who_every = 0;
    // Kept apart from the address because 0 is itself an address that can be dumped.
    bool lsdump = false;
    uint32_t lsdump_at = 0;
    std::atomic<int32_t> tagprobe{-1};
};

struct chdiag_state {
    decided sw;
    std::mutex settle_lock;
    by_channel reads, counts;
    by_channel who[kSlots];
    std::atomic<uint64_t> who_total{0};
    std::atomic<uint64_t> atomics{0};
    std::atomic<uint64_t> atomic_by_cmd[4];   // GETLLAR, PUTLLC, PUTLLUC, PUTQLLUC
    host_log_first tagprobe_lines{40};
};
chdiag_state s_cd;

// The end of the calling thread's last blocking wait (0: none yet).
thread_local uint64_t t_last_wait_end = 0;

void clear(by_channel& c)
{
    for (std::atomic<uint64_t>& n : c.n)
        n.store(0, std::memory_order_relaxed);
    c.total.store(0, std::memory_order_relaxed);
}

void chdiag_reset()
{
    // Going back to -1 makes the next settle read the switches again. The plain settings need no
    // clearing: settle rewrites them before it publishes bits, except who_every, which goes unread
    // while SPU_WHOPOLLS is off.
    s_cd.sw.bits.store(-1, std::memory_order_relaxed);
    s_cd.sw.tagprobe.store(-1, std::memory_order_relaxed);
    clear(s_cd.reads);
    clear(s_cd.counts);
    for (by_channel& c : s_cd.who)
        clear(c);
    s_cd.who_total.store(0, std::memory_order_relaxed);
    s_cd.atomics.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& n : s_cd.atomic_by_cmd)
        n.store(0, std::memory_order_relaxed);
    s_cd.tagprobe_lines.reset();
    t_last_wait_end = 0;
}

// Returns the cached gate bits and reads the switches only on the first call after a reset. Once
// bits is 0 or more, a call costs one acquire load and no lock.
uint32_t settle()
{
    int32_t bits = s_cd.sw.bits.load(std::memory_order_acquire);
    if (bits >= 0)
        return static_cast<uint32_t>(bits);
    // Several threads may come here at once; one reads the switches.
    std::lock_guard<std::mutex> hold(s_cd.settle_lock);
    // Tested again under the lock, since another thread may have settled the word while this one
    // waited.
    bits = s_cd.sw.bits.load(std::memory_order_acquire);
    if (bits >= 0)
        return static_cast<uint32_t>(bits);
    bits = 0;
    if (spu_dispatch_switch_polltrace().on())
        bits |= SPU_CHDIAG_POLL;
    if (s_sw.whopolls.on()) {
        int64_t every = s_sw.whopolls.int_or(0, kWhoDefault);
        // A period below 1 becomes the default, so 0 or -5 gives 4000000 and the modulo in
        // who_polls never divides by zero.
        s_cd.sw.who_every = static_cast<uint64_t>(every < 1 ? kWhoDefault : every);
        bits |= SPU_CHDIAG_WHO;
    }
    s_cd.sw.lsdump = s_sw.lsdump.nonempty();
    s_cd.sw.lsdump_at = static_cast<uint32_t>(s_sw.lsdump.uint_or(16, 0)) & SPU_LS_WORD_MASK;
    // The release store comes last: a thread that sees the bits also sees who_every and the dump
    // settings written above.
    s_cd.sw.bits.store(bits, std::memory_order_release);
    return static_cast<uint32_t>(bits);
}

// One line of a kind's totals, channels in order.
void print_totals(const char* what, uint64_t n, const by_channel& c)
{
    host_log(k_log_polltrace, "%llu %s:", static_cast<unsigned long long>(n), what);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        const uint64_t v = c.n[ch].load(std::memory_order_relaxed);
        if (v)
            host_log_raw(host_log_stream::err, " ch%u=%llu", ch, static_cast<unsigned long long>(v));
    }
    host_log_raw(host_log_stream::err, "\n");
}

void poll(by_channel& c, const char* what, uint32_t channel)
{
    // The mask keeps the index inside the 128 counters whatever the caller passes.
    c.n[channel & (kChannels - 1)].fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the old total, so adding 1 gives this call its own number. With several
    // threads counting, exactly one gets 2000000 and prints; the counts are not cleared, so later
    // lines stay cumulative.
    const uint64_t n = c.total.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % kPollEvery == 0)
        print_totals(what, n, c);
}

// Builds the word from big-endian bytes, independent of the host's byte order: 12 34 56 78 gives
// 0x12345678. The address is masked on each call, so the later words of a dump are masked too.
uint32_t ls_word(const spu_context* ctx, uint32_t at)
{
    const uint8_t* p = ctx->ls_ptr + (at & SPU_LS_WORD_MASK);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void who_polls(const spu_context* ctx, uint32_t channel)
{
    // Thread ids that differ by a multiple of 8 share a slot: 0x3 and 0xB both count in slot 3.
    by_channel& slot = s_cd.who[ctx->thread_id & (kSlots - 1)];
    slot.n[channel & (kChannels - 1)].fetch_add(1, std::memory_order_relaxed);
    slot.total.fetch_add(1, std::memory_order_relaxed);
    // The period runs over the counts of all SPUs together, while the line shows only the slot of
    // the SPU whose count reached the multiple. A rarely polling SPU may therefore seldom be the
    // one printed.
    const uint64_t n = s_cd.who_total.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % s_cd.sw.who_every != 0)
        return;
    host_log(k_log_whopolls, "%llu counts: spu=0x%X img=%d pc=0x%05X polled:", static_cast<unsigned long long>(n),
             ctx->thread_id, ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        const uint64_t v = slot.n[ch].load(std::memory_order_relaxed);
        if (v)
            host_log_raw(host_log_stream::err, " ch%u=%llu", ch, static_cast<unsigned long long>(v));
    }
    // These fields are loaded one after another while other threads may change them, so the line
    // is not one consistent snapshot.
    host_log_raw(host_log_stream::err, " ev[stat=0x%X mask=0x%X] snr[1=%u 2=%u] resv[valid=%u ea=0x%08X] lsa=0x%05X",
                 ctx->event_status.load(std::memory_order_relaxed), ctx->event_mask,
                 ctx->snr[0].count.load(std::memory_order_relaxed), ctx->snr[1].count.load(std::memory_order_relaxed),
                 ctx->resv_valid.load(std::memory_order_relaxed), ctx->resv_ea.load(std::memory_order_relaxed),
                 ctx->mfc_lsa & SPU_LS_ADDR_MASK);
    if (s_cd.sw.lsdump) {
        const uint32_t at = s_cd.sw.lsdump_at;
        host_log_raw(host_log_stream::err, " LS[0x%05X]=", at);
        // Eight consecutive words, at offsets 0 to 28 from the chosen address.
        for (uint32_t i = 0; i < 8; ++i)
            host_log_raw(host_log_stream::err, "%s%08X", i ? " " : "", ls_word(ctx, at + 4 * i));
    }
    host_log_raw(host_log_stream::err, "\n");
}

} // namespace

HOST_STATE_UNIT(spu_channel_diag, host_floor::firmware, chdiag_reset);

// The channel code merges these bits into its own gate word, where 0x100 already marks the
// histogram, so new bits here must stay below 0x100.
uint32_t spu_chdiag_switches()
{
    return settle();
}

void spu_chdiag_read(uint32_t channel)
{
    if (settle() & SPU_CHDIAG_POLL)
        poll(s_cd.reads, "reads", channel);
}

void spu_chdiag_count(const spu_context* ctx, uint32_t channel)
{
    // The two diagnostics are independent; with both on, one channel count enters both tallies.
    const uint32_t bits = settle();
    if (bits & SPU_CHDIAG_POLL)
        poll(s_cd.counts, "rchcnt", channel);
    if (bits & SPU_CHDIAG_WHO)
        who_polls(ctx, channel);
}

bool spu_chdiag_atomic_on()
{
    return (settle() & SPU_CHDIAG_POLL) != 0;
}

void spu_chdiag_atomic(uint32_t cmd)
{
    // The index order must match the names in the print below: 0xB4 gives 1, putllc. Any code
    // other than the three tested lands in 3, so callers pass only lock-line commands.
    const uint32_t which = cmd == 0xD0 ? 0 : cmd == 0xB4 ? 1 : cmd == 0xB0 ? 2 : 3;
    s_cd.atomic_by_cmd[which].fetch_add(1, std::memory_order_relaxed);
    const uint64_t n = s_cd.atomics.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % kPollEvery != 0)
        return;
    auto at = [](uint32_t i) { return static_cast<unsigned long long>(s_cd.atomic_by_cmd[i].load(std::memory_order_relaxed)); };
    host_log(k_log_polltrace, "%llu lock-line commands: getllar=%llu putllc=%llu putlluc=%llu putqlluc=%llu\n",
             static_cast<unsigned long long>(n), at(0), at(1), at(2), at(3));
}

void spu_chdiag_tag_update(const spu_context* ctx, uint32_t value, uint32_t done_tags)
{
    // Settled without a lock: threads that race here read the same switch and store the same
    // answer, and no other data depends on it, so relaxed order is enough.
    int32_t on = s_cd.sw.tagprobe.load(std::memory_order_relaxed);
    if (on < 0) {
        on = s_sw.tagprobe.on() ? 1 : 0;
        s_cd.sw.tagprobe.store(on, std::memory_order_relaxed);
    }
    // take() comes last so that writes from other images, or with the probe off, do not use up the
    // 40 lines.
    if (!on || ctx->image_id != 2 || !s_cd.tagprobe_lines.take())
        return;
    host_log(k_log_tagprobe, "img=%d pc=0x%05X update=%u mask=0x%X done=0x%X status=0x%X\n", ctx->image_id,
             ctx->pc & SPU_LS_ADDR_MASK, value, ctx->tag_mask, done_tags, ctx->tag_status);
}

uint64_t spu_chdiag_wait_begin()
{
    return ps3_ft_recording() ? ps3_ft_now() : 0;
}

void spu_chdiag_wait_end(const spu_context* ctx, uint32_t channel, uint64_t begin)
{
    // A zero begin means the trace was not recording when the wait started. A wait that recording
    // covers only in part leaves no span and does not move t_last_wait_end.
    if (begin == 0 || !ps3_ft_recording())
        return;
    const uint64_t end = ps3_ft_now();
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    ps3_ft_span_thread(SPU_FT_KIND_CHANNEL_WAIT, channel, pc, ctx->thread_id, begin, end);
    // Waits of 100 to 150 and 180 to 200 on one thread give a between span of 150 to 180. The
    // first wait has no predecessor and gives none, nor does a gap of zero length.
    if (t_last_wait_end != 0 && t_last_wait_end < begin)
        ps3_ft_span_thread(SPU_FT_KIND_BETWEEN_WAITS, static_cast<uint32_t>(ctx->image_id), ls_word(ctx, pc),
                           ctx->thread_id, t_last_wait_end, begin);
    // Stored only after the gap was recorded, which still needs the previous wait's end.
    t_last_wait_end = end;
}
