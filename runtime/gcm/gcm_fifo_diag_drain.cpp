// The walker's drain-level prints: drain rate, the title's current context,
// periodic drain lines, the scan for SET_REFERENCE headers, snapshots around get
// and put, jump lines and the dump of a circling walker. They belong to the
// draining thread; every word is read through the IO map and the checked span.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo_diag.h"
#include "runtime/gcm/gcm_fifo_internal.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>

namespace {

constexpr uint64_t RATE_EVERY_MS = 2000;
constexpr int64_t DRAINDBG_EVERY = 60;
constexpr uint32_t SCANREF_PUT_MIN = 0x19EF;
constexpr uint32_t SET_REFERENCE = 0x0050;
constexpr uint32_t SNAP_LINES = 16;
constexpr uint32_t CIRCLE_DUMPS = 3;
constexpr uint32_t IO2EA_LINES = 6;
// From 8 words before get to 24 after it, 33 in all: a circling walker is about to read what
// follows, so the window leans forwards.
constexpr int32_t CIRCLE_FIRST = -8;   // words around get
constexpr int32_t CIRCLE_LAST = 24;
// Printed in place of a word that cannot be read, so that a snapshot keeps its 16 rows.
constexpr uint32_t UNMAPPED_WORD = 0xDEADDEAD;

struct drain_switches {
    host_switch rate{"GCM_RATE", host_switch_kind::flag, host_floor::firmware, "off",
                     "prints the drains per second every 2 seconds"};
    host_switch ctxdbg{"GCM_CTXDBG", host_switch_kind::flag, host_floor::firmware, "off",
                       "prints the title's current command context whenever it changes"};
    host_switch draindbg{"GCM_DRAINDBG", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints get, put and the reference of every Nth drain (GCM_DRAINDBG_EVERY) and how it ended"};
    host_switch draindbg_every{"GCM_DRAINDBG_EVERY", host_switch_kind::integer, host_floor::firmware, "60",
                               "the period in drains of GCM_DRAINDBG's lines"};
    host_switch scanref{"GCM_SCANREF", host_switch_kind::flag, host_floor::firmware, "off",
                        "once put passes 0x19EF, lists every SET_REFERENCE header between 0 and put"};
    host_switch circle_dump{"GCM_CIRCLE_DUMP", host_switch_kind::flag, host_floor::firmware, "off",
                            "dumps the last jumps and the words around get when the walker circles (three times)"};
    host_switch fifo_snap{"GCM_FIFO_SNAP", host_switch_kind::integer, host_floor::firmware, "0",
                          "prints the 16 words at get and at put at the start of the first N drains"};
};
HOST_SWITCHES(drain_switches) s_sw;

// The switches as read at first use, together with what the prints have to remember from one drain
// to the next.
struct drain_diag {
    bool read;
    bool rate, ctxdbg, draindbg, scanref, recdbg, circle;
    uint32_t draindbg_every;
    // Counts down from GCM_FIFO_SNAP; 0 or less prints no snapshots.
    int64_t snaps_left;
    uint64_t rate_since_ms, rate_drains;
    bool ctx_seen;
    uint32_t ctx_value, ctx_current;
    uint64_t drains;
    // Set at a drain's start and read at its end, so that each [DRAIN] line gets its [DRAINEND]
    // and no other drain prints one.
    bool draindbg_now;
    bool scanned;
};
drain_diag s_dd{};

// The circling dumps and the io-to-address lines are printed their first few times.
struct drain_lines {
    host_log_first circle_dumps{CIRCLE_DUMPS};
    host_log_first io2ea{IO2EA_LINES};
};
drain_lines s_lines;

// Reads the switches once and hands out the live state, not a copy: changes made through s_dd show
// in the reference as well.
const drain_diag& switches()
{
    if (!s_dd.read) {
        s_dd.read = true;
        s_dd.rate = s_sw.rate.on();
        s_dd.ctxdbg = s_sw.ctxdbg.on();
        s_dd.draindbg = s_sw.draindbg.on();
        const int64_t every = s_sw.draindbg_every.int_or(10, DRAINDBG_EVERY);
        // A period below 1 falls back to 60. Zero in particular must not get through, as the drain
        // count is divided by it. Values beyond INT32_MAX fall back too, before the cast could cut
        // them.
        s_dd.draindbg_every = static_cast<uint32_t>(every < 1 || every > INT32_MAX ? DRAINDBG_EVERY : every);
        s_dd.scanref = s_sw.scanref.on();
        s_dd.recdbg = gcm_switch_gcm_recdbg().on();
        s_dd.circle = s_sw.circle_dump.on();
        s_dd.snaps_left = s_sw.fifo_snap.int_or(10, 0);
    }
    return s_dd;
}

// The fallback is returned whenever the read fails, whatever the call left in the local.
uint32_t word_or(uint32_t io, uint32_t fallback)
{
    uint32_t w = fallback;
    return gcm_fifo_word_at(io, &w) ? w : fallback;
}

// Follows two steps of guest pointers: the title's variable holds the context's address, and the
// context holds its write position at +8. All loads are racy because the title may be writing
// these words meanwhile.
void print_context(const gcm_ring_setup& ring)
{
    if (ring.ctx_out_ea == 0)
        return;
    const uint32_t p = vm_racy_load32(ring.ctx_out_ea);
    const uint32_t current = vm_racy_load32(p + 8);
    // Silent while both the context and its write position are unchanged; the first look is
    // printed whatever it finds.
    if (s_dd.ctx_seen && p == s_dd.ctx_value && current == s_dd.ctx_current)
        return;
    s_dd.ctx_seen = true;
    s_dd.ctx_value = p;
    s_dd.ctx_current = current;
    host_log_raw(host_log_stream::err,
                 "[CTX] gCellGcmCurrentContext@0x%08X -> 0x%08X  begin=%08X end=%08X current=%08X callback=%08X  "
                 "(ours=0x%08X)\n", ring.ctx_out_ea, p, vm_racy_load32(p), vm_racy_load32(p + 4), current,
                 vm_racy_load32(p + 12), ring.context_ea);
}

// Every word position from 0 to put holding a SET_REFERENCE header.
void scan_references(uint32_t put)
{
    uint32_t found = 0;
    // The counter is 64 bits wide because put itself is included: with put at 0xFFFFFFFC a 32-bit
    // counter would wrap to 0 and the loop would not end.
    for (uint64_t io = 0; io <= put; io += 4) {
        uint32_t w = 0;
        if (!gcm_fifo_word_at(static_cast<uint32_t>(io), &w))
            continue;
        // The control words are ruled out first, since the method and count fields mean nothing in
        // them. The scan does not follow the commands, so a data word that looks like such a
        // header is listed as well.
        if (gcm_fifo_is_flip_word(w) || gcm_fifo_is_jump(w) || gcm_fifo_is_call(w) || gcm_fifo_is_unknown(w) ||
            w == GCM_FIFO_RETURN || gcm_fifo_method(w) != SET_REFERENCE || gcm_fifo_count(w) == 0)
            continue;
        ++found;
        // 0xDEAD as the argument means that the word after the header could not be read.
        host_log_raw(host_log_stream::err, "[SCANREF] io=%08X w=%08X count=%u arg=%08X\n", static_cast<uint32_t>(io), w,
                     gcm_fifo_count(w), word_or(static_cast<uint32_t>(io) + 4, 0xDEAD));
    }
    host_log_raw(host_log_stream::err, "[SCANREF] %u SET_REFERENCE in 0..%08X\n", found, put);
}

void snapshot(uint32_t get, uint32_t put)
{
    host_log_raw(host_log_stream::err, "[SNAP] get=%08X put=%08X\n", get, put);
    // The two windows are printed side by side, offsets +0 to +60 bytes.
    for (uint32_t i = 0; i < SNAP_LINES; ++i) {
        const uint32_t at = 4 * i;
        host_log_raw(host_log_stream::err, "[SNAP]  get+%-3d io=%08X w=%08X   put+%-3d io=%08X w=%08X\n",
                     static_cast<int>(at), get + at, word_or(get + at, UNMAPPED_WORD), static_cast<int>(at), put + at,
                     word_or(put + at, UNMAPPED_WORD));
    }
}

} // namespace

// Asks the switches directly and leaves the copy in s_dd alone, so deciding which observers to
// attach does not depend on a drain having run.
gcm_fifo_diag_drain_families gcm_fifo_diag_drain_wanted()
{
    return {s_sw.rate.on() || s_sw.ctxdbg.on() || s_sw.draindbg.on() || s_sw.scanref.on() ||
                s_sw.fifo_snap.int_or(10, 0) > 0,
            gcm_switch_gcm_recdbg().on(), s_sw.circle_dump.on()};
}

// Runs for every drain once any of these prints is wanted, so each block tests its own switch
// again.
void gcm_fifo_diag_drain_begin(const gcm_ring_setup& ring, uint32_t get, uint32_t put)
{
    const drain_diag& sw = switches();
    if (sw.rate) {
        const uint64_t now = host_clock_ms();
        // The first drain starts the measuring period.
        if (s_dd.rate_since_ms == 0)
            s_dd.rate_since_ms = now;
        ++s_dd.rate_drains;
        if (now - s_dd.rate_since_ms >= RATE_EVERY_MS) {
            // Divides by the time that really passed, not by the nominal 2 seconds: 150 drains in
            // 2500 ms give 60 per second.
            host_log_raw(host_log_stream::err, "[RATE] drains/sec=%.0f\n",
                         static_cast<double>(s_dd.rate_drains) * 1000.0 / static_cast<double>(now - s_dd.rate_since_ms));
            s_dd.rate_since_ms = now;
            s_dd.rate_drains = 0;
        }
    }
    if (sw.ctxdbg)
        print_context(ring);
    // The count is taken before the increment, so the first drain prints, then with a period of 60
    // the drains 60 and 120. It advances only while GCM_DRAINDBG is on.
    s_dd.draindbg_now = sw.draindbg && s_dd.drains++ % sw.draindbg_every == 0;
    if (s_dd.draindbg_now)
        host_log_raw(host_log_stream::err, "[DRAIN] getoff=%08X put=%08X ref=%08X ctx.current=%08X\n", get, put,
                     vm_racy_load32(gcm_area_ea(GCM_CONTROL_REF)),
                     ring.context_ea ? vm_racy_load32(ring.context_ea + 8) : 0);
    // The scan reads the whole ring up to put, so it is made once, at the first drain whose put
    // lies above the limit.
    if (sw.scanref && !s_dd.scanned && put > SCANREF_PUT_MIN) {
        s_dd.scanned = true;
        scan_references(put);
    }
    // Drains with put still at 0 do not use up the budget, so the snapshots are kept for a ring
    // that holds something.
    if (s_dd.snaps_left > 0 && put != 0) {
        --s_dd.snaps_left;
        snapshot(get, put);
    }
}

// Relies on gcm_fifo_diag_drain_begin having run for the same drain, as it is what sets
// draindbg_now.
void gcm_fifo_diag_drain_finish(const char* stop, uint32_t get_before, uint32_t get_after, uint32_t put)
{
    if (!s_dd.draindbg_now)
        return;
    host_log_raw(host_log_stream::err, "[DRAINEND] %s: %08X -> %08X (%u bytes), put=%08X\n", stop, get_before,
                 get_after, get_after - get_before, put);
}

void gcm_fifo_diag_jump(uint32_t from, uint32_t target, uint32_t put)
{
    if (switches().recdbg)
        host_log_raw(host_log_stream::err, "[JMP] %08X -> %08X (put=%08X)\n", from, target, put);
}

void gcm_fifo_diag_circling(uint32_t get)
{
    // The switch is tested first, so that reports do not use up the three dumps while it is off.
    if (!switches().circle || !s_lines.circle_dumps.take())
        return;
    // As many as the branch ring hands out; the jumps taken last show the loop the walker is in.
    gcm_fifo_trace_entry branches[8];
    const uint32_t n = gcm_fifo_branches(branches, 8);
    for (uint32_t i = 0; i < n; ++i)
        host_log_raw(host_log_stream::err, "[circle-jump] at io=%08X w=%08X\n", branches[i].offset, branches[i].word);
    for (int32_t i = CIRCLE_FIRST; i <= CIRCLE_LAST; ++i) {
        // In 64 bits, so that positions below 0 or past the last word are skipped and do not wrap
        // to the other end.
        const int64_t io = static_cast<int64_t>(get) + 4 * static_cast<int64_t>(i);
        uint32_t w = 0;
        if (io < 0 || io > 0xFFFFFFFC || !gcm_fifo_word_at(static_cast<uint32_t>(io), &w))
            continue;
        host_log_raw(host_log_stream::err, "[circle] %+3d io=%08X ea=%08X w=%08X\n", i, static_cast<uint32_t>(io),
                     gcm_io_offset_to_ea(static_cast<uint32_t>(io)), w);
    }
}

namespace {

constexpr uint32_t IO2EA_ALIAS = 0x11000000;
constexpr uint64_t TCONST_HEADERS = 200000;
constexpr uint32_t METHOD_SLOTS = 0x800;

// Serves two switches that share the word observer: the totals of GCM_WORD_STATS and the header
// histogram of TCONST_FIFO.
struct word_stats {
    bool read;
    uint64_t every_ms;   // GCM_WORD_STATS in milliseconds, 0 when off
    bool tconst;
    uint64_t since_ms;
    uint64_t nop, hdr, jump, call, ret;
    uint64_t tconst_headers;
    // Set with the report, which ends the counting for good until a reset.
    bool tconst_done;
    // Headers seen per method, indexed by method / 4; `dwords` adds up the data words those
    // headers announce.
    uint32_t blocks[METHOD_SLOTS];
    uint32_t dwords[METHOD_SLOTS];
};
word_stats s_ws{};

// The totals are not cleared here, so every line shows the sums since counting began. The newest 4
// branches follow as word@offset.
void word_stats_line(uint32_t get, uint32_t put)
{
    host_log_raw(host_log_stream::err,
                 "[words] nop=%llu hdr=%llu jump=%llu call=%llu ret=%llu get=0x%08X put=0x%08X jumps:",
                 static_cast<unsigned long long>(s_ws.nop), static_cast<unsigned long long>(s_ws.hdr),
                 static_cast<unsigned long long>(s_ws.jump), static_cast<unsigned long long>(s_ws.call),
                 static_cast<unsigned long long>(s_ws.ret), get, put);
    gcm_fifo_trace_entry branches[4];
    const uint32_t n = gcm_fifo_branches(branches, 4);
    for (uint32_t i = 0; i < n; ++i)
        host_log_raw(host_log_stream::err, " %08X@%08X", branches[i].word, branches[i].offset);
    host_log_raw(host_log_stream::err, "\n");
}

void tconst_report()
{
    host_log_raw(host_log_stream::err, "[TCFIFO] method histogram (blocks, dwords):%c", '\n');
    // Goes through the slots in method order, not by use, and skips those without a header; slot
    // 0x602 is printed as method 0x1808.
    for (uint32_t m = 0; m < METHOD_SLOTS; ++m)
        if (s_ws.blocks[m] != 0)
            host_log_raw(host_log_stream::err, "[TCFIFO]   0x%04X  %8u blocks %10u dwords%c", m * 4, s_ws.blocks[m],
                         s_ws.dwords[m], '\n');
}

} // namespace

// Runs for every word the walker reads, so the switches are read on the first call and kept in
// s_ws.
void gcm_fifo_diag_word(uint32_t get, uint32_t w, uint32_t put)
{
    if (!s_ws.read) {
        s_ws.read = true;
        const int64_t s = gcm_switch_gcm_word_stats().int_or(10, 0);
        s_ws.every_ms = s > 0 && s < INT32_MAX ? static_cast<uint64_t>(s) * 1000 : 0;
        s_ws.tconst = gcm_switch_tconst_fifo().on();
    }
    // A header is whatever is left once padding, flip words, jumps, calls, returns and unknown
    // words are taken out; the method and count fields are read from such words alone.
    const bool header = w != 0 && !gcm_fifo_is_flip_word(w) && !gcm_fifo_is_jump(w) && !gcm_fifo_is_call(w) &&
                        w != GCM_FIFO_RETURN && !gcm_fifo_is_unknown(w);
    if (s_ws.every_ms != 0) {
        s_ws.nop += w == 0;
        s_ws.hdr += header;
        // The order of the tests matters: a flip word counts as neither jump nor call, and a word
        // that passes as a jump is not counted again as a call.
        s_ws.jump += gcm_fifo_is_jump(w) && !gcm_fifo_is_flip_word(w);
        s_ws.call += gcm_fifo_is_call(w) && !gcm_fifo_is_flip_word(w) && !gcm_fifo_is_jump(w);
        s_ws.ret += w == GCM_FIFO_RETURN;
        // Looks at zero words still short of put, where the walker may be reading the wrong
        // memory. The remaining budget is checked without using it, so the extra loads stop after
        // the sixth line.
        if (w == 0 && get < put && s_lines.io2ea.taken() < s_lines.io2ea.limit()) {
            const uint32_t ea = gcm_io_offset_to_ea(get);
            // Added in 64 bits so that a high offset cannot wrap: 0x1000 gives 0x11001000, while
            // 0xF0000000 gives 0x101000000, which is beyond the address range and counts as
            // nothing found.
            const uint64_t alias = uint64_t(get) + IO2EA_ALIAS;
            const uint32_t there = alias <= 0xFFFFFFFC ? vm_racy_load32(static_cast<uint32_t>(alias)) : 0;
            // Reported when the other address differs from the walker's and holds a word that is
            // not zero. Only then is one of the lines used up.
            if (ea != alias && there != 0 && s_lines.io2ea.take())
                host_log_raw(host_log_stream::err, "[io2ea-mismatch] io=%08X walker_ea=%08X (w=0) alias=%08X w=%08X\n",
                             get, ea, static_cast<uint32_t>(alias), there);
        }
        const uint64_t now = host_clock_ms();
        // The first word starts the period; the time is checked at each word after it, so a line
        // can come in the middle of a drain.
        if (s_ws.since_ms == 0)
            s_ws.since_ms = now;
        else if (now - s_ws.since_ms >= s_ws.every_ms) {
            s_ws.since_ms = now;
            word_stats_line(get, put);
        }
    }
    if (s_ws.tconst && header && !s_ws.tconst_done && gcm_fifo_subchannel(w) == 0) {
        // Both tables have 0x800 slots, so this index is good for methods below 0x2000.
        const uint32_t m = gcm_fifo_method(w) >> 2;
        ++s_ws.blocks[m];
        s_ws.dwords[m] += gcm_fifo_count(w);
        // One report after 200000 headers on subchannel 0, then the histogram stops.
        if (++s_ws.tconst_headers >= TCONST_HEADERS) {
            s_ws.tconst_done = true;
            tconst_report();
        }
    }
}

namespace {

// Nothing printed or counted, the switches read again.
void drain_diag_reset()
{
    // Clearing the two `read` flags along with the counts is what makes the next drain and the
    // next word read their switches again.
    s_dd = drain_diag{};
    s_ws = word_stats{};
    s_lines.circle_dumps.reset();
    s_lines.io2ea.reset();
}

} // namespace

HOST_STATE_UNIT(gcm_fifo_diag_drain, host_floor::firmware, drain_diag_reset);

void gcm_fifo_diag_drain_reset_for_tests()
{
    drain_diag_reset();
}
