// FIFO diagnostics: the dumps around a fault, the word-level switches and their
// method histogram, the flip-word and marker lines, and the flip watchdog thread. Everything but the watchdog
// belongs to the draining thread.
#include "runtime/gcm/gcm_fifo_diag.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo_internal.h"
#include "runtime/gcm/gcm_fifo_observe.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// Bounds the fault dumps for the process, since a stream that keeps faulting would otherwise print
// up to 87 lines each time.
constexpr uint32_t DUMPS_MAX = 3;
constexpr uint32_t TRACE_WORDS = 64;
// The window leans backwards, 20 words before get and 2 after it, because what led the walker to a
// bad word lies before it.
constexpr int32_t DUMP_FIRST = -20;
constexpr int32_t DUMP_LAST = 2;
constexpr uint32_t HIST_SLOTS = 8 * 0x800;    // subchannel x (method / 4)
constexpr uint32_t HIST_PRINTED = 16;
constexpr uint64_t WD_POLL_MS = 500;
constexpr int WD_DUMPS = 3;
constexpr uint32_t FT_KIND_SEMA_WAIT = 5;
constexpr uint32_t FT_KIND_DRAIN = 7;
constexpr uint32_t FT_KIND_FLIP = 8;
constexpr uint32_t SUBCH7_LINES = 16;
constexpr uint32_t VAL_WATCH_LINES = 64;
// Counted in data words of every method, not in draws or headers.
constexpr uint64_t FEED_EVERY = 200000;
constexpr uint32_t NV4097_SET_BEGIN_END = 0x1808;
constexpr uint32_t NV4097_DRAW_ARRAYS = 0x1814;
constexpr uint32_t NV4097_DRAW_INDEX_ARRAY = 0x1824;
// Looking at the file system for every command word would swamp the walker, so the gate may open
// or close up to 256 words late.
constexpr uint32_t GATE_CHECK_EVERY = 256;
constexpr uint32_t FLIP_WORD_LINES = 8;
constexpr uint64_t FLIP_WORD_EVERY = 200;
constexpr uint32_t SURFACE_METHODS[] = {0x210, 0x214, 0x218, 0x288, 0x28C, 0x1A20};

bool is_surface_method(uint32_t method)
{
    return std::find(std::begin(SURFACE_METHODS), std::end(SURFACE_METHODS), method) != std::end(SURFACE_METHODS);
}

// These are the switches used by this unit alone; the ones shared with other code come through the
// gcm_switch_ functions.
struct diag_switches {
    host_switch subch7{"GCM_SUBCH7", host_switch_kind::flag, host_floor::firmware, "off",
                       "walks every command word singly and prints the first 16 subchannel-7 methods"};
    host_switch objdbg{"GCM_OBJDBG", host_switch_kind::flag, host_floor::firmware, "off",
                       "walks every command word singly and prints each object bound to a subchannel (standard "
                       "output)"};
    host_switch subch_gate{"GCM_SUBCH_GATE", host_switch_kind::text, host_floor::firmware, "",
                           "walks every command word singly; while the file it names exists, prints the surface "
                           "methods and the methods of subchannels 1 to 7"};
    host_switch val_watch{"GCM_VAL_WATCH", host_switch_kind::integer, host_floor::firmware, "off",
                          "walks every command word singly and prints the first 64 data words equal to this "
                          "hexadecimal value"};
    host_switch method_hist{"GCM_METHOD_HIST", host_switch_kind::integer, host_floor::firmware, "0",
                            "walks every command word singly and prints the 16 most used methods every N seconds"};
    host_switch hang_wd{"HANG_WD", host_switch_kind::integer, host_floor::firmware, "0",
                        "starts the flip watchdog at the first flip marker: reports the guest threads when no flip "
                        "came for N seconds (three times)"};
};
HOST_SWITCHES(diag_switches) s_sw;

// The word-level switches, read once (again after the tests' reset).
struct word_switches {
    // False makes switches() read everything again, so clearing the struct is all a reset needs.
    bool read;
    bool on;
    uint64_t hist_ms;   // GCM_METHOD_HIST in milliseconds, 0 when off
    bool subch7;
    bool objdbg;
    bool feed;
    bool val_watch;
    uint32_t watched;   // GCM_VAL_WATCH's value
    const char* gate;   // GCM_SUBCH_GATE's file, null when off
};

// What the word traces have printed and counted.
struct word_traces {
    // Tells a subchannel that was never bound from one bound to handle 0, so that a first binding
    // of 0 is still printed.
    bool object_known[8];
    uint32_t object[8];
    uint64_t feed_words;
    int64_t begin_end, draw_arrays, draw_index;
    uint32_t gate_words;   // words since the gate file was last looked at
    bool gate_open;
};

// The blocked semaphore acquire whose span is open.
struct sema_wait {
    // Outlives a single drain: a wait stays open over as many drains as stop on the same acquire,
    // and becomes one span when it ends.
    bool open;
    // The start of the drain that first stopped on the acquire, on the frame trace's clock.
    uint64_t begin;
    uint32_t offset;
    uint32_t value;
};

// The families attached to the walker's observation points.
struct families {
    // While false, attach() installs the deciding functions in place of the families' own
    // observers.
    bool decided;     // the switches were read (at the first drain)
    bool ft;          // frame-trace spans
    bool hist;        // the method histogram's periodic line
    // Follows word_switches::on, so one word-level switch routes the data words of all of them
    // through gcm_fifo_diag_method.
    bool word_level;  // the word traces and the histogram's counts
    bool step;        // the word counts and the header histogram
    bool drain;       // the drain-level prints
    bool jump;
    bool circling;
    bool watchdog;
    bool flip_words;  // GCM_FLIPCOUNT's count of decoded flip words
    bool markers;     // GCM_MARKER_DBG's line at every marker reached
    bool prof;
};

// All state that a reset clears by assigning an empty value. It has no lock of its own: the
// draining thread owns it, and decide_drain_timed takes the FIFO lock before it touches it.
struct diag_state {
    families att;
    // Also the sign for ft_drain_end and ft_sema_blocked that this drain is not traced, so it must
    // go back to 0 when the drain ends.
    uint64_t ft_begin;   // the running drain's start on the frame trace, 0 when it does not record
    sema_wait wait;
    word_switches sw;
    word_traces tr;
    uint64_t hist_since_ms;
    uint64_t flip_words;
    uint32_t hist[HIST_SLOTS];
};
diag_state s_diag{};

// The dumps and the word traces are printed their first few times.
struct diag_lines {
    host_log_first dumps{DUMPS_MAX};
    host_log_first subch7{SUBCH7_LINES};
    host_log_first val_watch{VAL_WATCH_LINES};
    host_log_first flip_words{FLIP_WORD_LINES};
};
diag_lines s_lines;

// Kept out of diag_state on purpose of its lifetime: a reset leaves it set, because the watchdog
// thread runs on and a second one must not be started beside it.
std::atomic<bool> s_wd_started{false};

// Reads the switches on the first call and answers from the copy afterwards, as this is asked for
// every data word.
const word_switches& switches()
{
    if (!s_diag.sw.read) {
        // Any of these being set makes the walker go word by word. TCONST_FIFO is not among them:
        // it needs the word observer but no data words, and decide() adds it to `step` alone.
        const host_switch* const word_level[] = {&gcm_switch_gcm_word_stats(), &s_sw.subch7,      &s_sw.objdbg,
                                                 &s_sw.subch_gate,             &s_sw.val_watch,   &s_sw.method_hist,
                                                 &gcm_switch_rsx_live_feed_dbg(), &gcm_switch_rsx_live_draw()};
        bool on = false;
        for (const host_switch* sw : word_level)
            on = on || sw->nonempty();
        // Zero or a negative number of seconds turns the histogram off; 5 becomes 5000 ms.
        const int64_t hist_s = s_sw.method_hist.int_or(0, 0);
        // The values follow the field order of word_switches, and `read` is set with them, so a
        // new field must be put at the same place in both.
        s_diag.sw = {true,
                     on,
                     hist_s > 0 ? static_cast<uint64_t>(hist_s) * 1000 : 0,
                     s_sw.subch7.nonempty(),
                     s_sw.objdbg.nonempty(),
                     gcm_switch_rsx_live_feed_dbg().nonempty(),
                     s_sw.val_watch.nonempty(),
                     static_cast<uint32_t>(s_sw.val_watch.uint_or(16, 0)),
                     s_sw.subch_gate.nonempty() ? s_sw.subch_gate.text() : nullptr};
    }
    return s_diag.sw;
}

// "[mhist]" with the 16 most used {subchannel, method} pairs in descending
// count order, then the counts restart.
void hist_report()
{
    // Picks the largest count, prints it and sets it to zero so that the next pass finds the
    // runner-up. This scans all 16384 slots up to 16 times, which is acceptable once per period.
    // With no counts at all it prints nothing, not even the prefix.
    bool any = false;
    for (uint32_t printed = 0; printed < HIST_PRINTED; ++printed) {
        const uint32_t* top = std::max_element(std::begin(s_diag.hist), std::end(s_diag.hist));
        if (*top == 0)
            break;
        // Undoes the indexing of gcm_fifo_diag_method: slot 0x0E02 is subchannel 0x0E02 / 0x800 =
        // 1 and method 0x602 * 4 = 0x1808.
        const uint32_t slot = static_cast<uint32_t>(top - s_diag.hist);
        host_log_raw(host_log_stream::err, "%s %u:%04X=%u", any ? "" : "[mhist]", slot / 0x800, (slot % 0x800) * 4,
                     *top);
        any = true;
        s_diag.hist[slot] = 0;
    }
    if (any)
        host_log_raw(host_log_stream::err, "\n");
    // The slots below the first 16 still hold counts; without this they would leak into the next
    // period.
    std::fill(std::begin(s_diag.hist), std::end(s_diag.hist), 0u);
}

bool watchdog_seconds_valid(int64_t seconds)
{
    // Keeps the third threshold, 3 x seconds x 1000 ms, within 32 signed bits: the largest
    // accepted value is 715827, which gives 2147481000. It also bounds the cast to int in the
    // arming line.
    return seconds > 0 && seconds <= INT32_MAX / 3000;
}

// The seconds travel in the pointer value itself, so there is no argument block to own or free.
void watchdog_thread(void* arg)
{
    gcm_hang_wd(static_cast<int64_t>(reinterpret_cast<intptr_t>(arg)));
}

// attach() installs the two deciding functions and they in turn lead back to attach(), so one side
// has to be declared ahead.
void attach();
void decide_drain_begin(const gcm_ring_setup& ring, uint32_t get, uint32_t put);
void decide_drain_timed(uint64_t lock_wait_ns, uint64_t drain_ns, gcm_fifo_stop stop);

} // namespace

// Prints two views: the words actually read, in reading order and so across jumps, then the words
// lying around `get` in the ring as they are now. The budget is taken first, so a fault beyond the
// third costs no reads.
void gcm_fifo_dump_around(uint32_t get, const char*)
{
    if (!s_lines.dumps.take())
        return;
    gcm_fifo_trace_entry trace[TRACE_WORDS];
    const uint32_t n = gcm_fifo_trace(trace, TRACE_WORDS);
    for (uint32_t i = 0; i < n; ++i) {
        // Zero words are skipped, since padding would bury the commands.
        const uint32_t w = trace[i].word;
        if (w != 0)
            host_log_raw(host_log_stream::err, "[FIFOSTEP] io=%08X w=%08X  type=%u method=0x%04X count=%u\n",
                         trace[i].offset, w, w >> 29, gcm_fifo_method(w), gcm_fifo_count(w));
    }
    for (int32_t i = DUMP_FIRST; i <= DUMP_LAST; ++i) {
        // Worked out in 64 bits so that a window reaching past either end of the IO range is cut
        // off and does not wrap: with get at 0x10 the first position is 16 - 80 = -64 and is left
        // out.
        const int64_t io = static_cast<int64_t>(get) + 4 * static_cast<int64_t>(i);
        if (io < 0 || io > 0xFFFFFFFC)
            continue;
        uint32_t w = 0;
        if (!gcm_fifo_word_at(static_cast<uint32_t>(io), &w))
            continue;
        host_log_raw(host_log_stream::err, "[FIFODUMP] %+3d io=%08X w=%08X%s\n", i, static_cast<uint32_t>(io), w,
                     i == 0 ? "   <-- bad word" : "");
    }
    // Pushes the dump out at once, so that it is not lost if the process dies soon after the
    // fault.
    host_log_flush(host_log_stream::err);
}

bool gcm_fifo_word_diag()
{
    return switches().on;
}

namespace {

// The histogram's periodic line, at a drain's start.
void hist_drain_start()
{
    // The first drain only sets the starting time. Later ones compare against it, so the line
    // comes at the first drain after the period has passed and not at all while nothing drains.
    const word_switches& sw = switches();
    if (sw.hist_ms == 0)
        return;
    const uint64_t now = host_clock_ms();
    if (s_diag.hist_since_ms == 0) {
        s_diag.hist_since_ms = now;
        return;
    }
    if (now - s_diag.hist_since_ms < sw.hist_ms)
        return;
    s_diag.hist_since_ms = now;
    hist_report();
}

} // namespace

// Each trace below is independent and tests its own switch, because one word-level switch brings
// the words here for all of them.
void gcm_fifo_diag_method(uint32_t subchannel, uint32_t method, uint32_t data, uint32_t get)
{
    const word_switches& sw = switches();
    word_traces& tr = s_diag.tr;
    // Keeps the subchannel within the 8 entries of the object tables and the histogram within its
    // slots.
    subchannel &= 7;
    if (sw.hist_ms != 0) {
        // Methods are multiples of 4, so the low two bits are dropped: subchannel 1 with method
        // 0x1808 lands at 0x800 + 0x602 = 0xE02.
        uint32_t& c = s_diag.hist[subchannel * 0x800 + ((method >> 2) & 0x7FF)];
        // Stops at the top value; a wrap to 0 would make the busiest method vanish from the
        // report.
        if (c != UINT32_MAX)
            ++c;
    }
    // take() uses up one of the lines, so it must come last, after the conditions that decide
    // whether this word is wanted.
    if (sw.subch7 && subchannel == 7 && s_lines.subch7.take()) {
        host_log_raw(host_log_stream::err, "[subch7] method=0x%04X data=0x%08X\n", method, data);
    }
    if (sw.val_watch && data == sw.watched && s_lines.val_watch.take()) {
        host_log_raw(host_log_stream::err, "[valwatch] subch=%u method=0x%04X = 0x%08X get=0x%X%c", subchannel, method,
                     data, get, '\n');
    }
    // Method 0 carries the object handle. It is printed when it differs from the last one seen on
    // that subchannel, so a title that binds the same object again every frame adds no lines.
    if (sw.objdbg && method == 0 && (!tr.object_known[subchannel] || tr.object[subchannel] != data)) {
        tr.object_known[subchannel] = true;
        tr.object[subchannel] = data;
        host_log_raw(host_log_stream::out, "[GCM-OBJ] subch=%u SET_OBJECT handle=0x%08X%c", subchannel, data, '\n');
    }
    if (sw.gate) {
        // The count is taken before the increment, so the very first word looks at the file, then
        // words 256, 512 and so on. Between looks the last answer stands.
        if (tr.gate_words++ % GATE_CHECK_EVERY == 0) {
            host_file_info info;
            tr.gate_open = host_file_stat(sw.gate, &info);
        }
        // Subchannel 0 is limited to the surface methods because it carries the bulk of the 3D
        // commands; the other subchannels are printed whole.
        if (tr.gate_open && subchannel == 0 && is_surface_method(method))
            host_log_raw(host_log_stream::err, "[surfreg] 0x%04X = 0x%08X%c", method, data, '\n');
        else if (tr.gate_open && subchannel != 0)
            host_log_raw(host_log_stream::err, "[subch] %u 0x%04X = 0x%08X%c", subchannel, method, data, '\n');
    }
    // The comparisons add 0 or 1. The three totals run on from one line to the next, so a rate is
    // the difference between two lines.
    if (sw.feed) {
        tr.begin_end += method == NV4097_SET_BEGIN_END;
        tr.draw_arrays += method == NV4097_DRAW_ARRAYS;
        tr.draw_index += method == NV4097_DRAW_INDEX_ARRAY;
        if (++tr.feed_words % FEED_EVERY == 0)
            host_log_raw(host_log_stream::out, "[feed] begin_end=%lld draw_arrays=%lld draw_index=%lld\n",
                         static_cast<long long>(tr.begin_end), static_cast<long long>(tr.draw_arrays),
                         static_cast<long long>(tr.draw_index));
    }
}

// Called at every flip marker, so the usual case has to be cheap: one load once the thread has
// been started. A HANG_WD value out of range leaves the flag clear and starts nothing.
void gcm_flip_watchdog_arm()
{
    if (s_wd_started.load(std::memory_order_acquire))
        return;
    const int64_t seconds = s_sw.hang_wd.int_or(10, 0);
    if (!watchdog_seconds_valid(seconds))
        return;
    // The load above is a shortcut; this exchange is what lets a single caller through when two
    // arrive together.
    if (s_wd_started.exchange(true, std::memory_order_acq_rel))
        return;
    host_log_raw(host_log_stream::err, "[WATCHDOG] flip watchdog armed: %ds\n", static_cast<int>(seconds));
    host_thread_options opt;
    opt.name = "gcm_hang_wd";
    if (host_thread* t = host_thread_create(watchdog_thread, reinterpret_cast<void*>(static_cast<intptr_t>(seconds)),
    opt))
        host_thread_close(t);
}

// Polls the flip count and measures the time since it last changed. The loop has no exit, so it
// must run on a thread of its own. It keeps its state in locals and shares nothing with the
// draining thread's diagnostics.
void gcm_hang_wd(int64_t seconds)
{
    const uint64_t stall_ms = static_cast<uint64_t>(seconds) * 1000;
    uint32_t seen = cellGcm_flip_request_count();
    uint64_t since = host_clock_ms();
    int dumps = 0;
    for (;;) {
        host_sleep_ms(WD_POLL_MS);
        const uint32_t flips = cellGcm_flip_request_count();
        const uint64_t now = host_clock_ms();
        if (flips != seen) {
            // Said only after a stall that was reported, so ordinary flips stay silent.
            if (dumps > 0)
                host_log_raw(host_log_stream::err, "[WATCHDOG] flips resumed after %llums (flips=%u)\n",
                             static_cast<unsigned long long>(now - since), flips);
            // A new flip restarts the clock and gives back all three reports for the next stall.
            seen = flips;
            since = now;
            dumps = 0;
            continue;
        }
        // The threshold grows with each report: for 10 seconds they fall due at 10000, 20000 and
        // 30000 ms without a flip, each up to about one poll late. After the third the thread
        // stays quiet until the count moves.
        if (dumps >= WD_DUMPS || now - since < stall_ms * static_cast<uint64_t>(dumps + 1))
            continue;
        ++dumps;
        host_log_raw(host_log_stream::err, "[WATCHDOG] no guest flip for %llums (flips=%u), dump %d\n",
                     static_cast<unsigned long long>(now - since), flips, dumps);
        ppu_report_hang();
        // An optional hook; it is empty when nothing has been installed for the job dump.
        if (void (*jobs)() = g_gcm_neighbour_hooks.spurs_wd_dump)
            jobs();
        // A hung title may be killed next, so the report is written out now.
        host_log_flush(host_log_stream::err);
    }
}

namespace {

// The frame-trace spans of the walker. Their switch is the frame trace's own:
// they stay attached until the first drain finds the recorder off.
uint64_t ft_drain_begin()
{
    // 0 stands for "not recorded" all the way to the drain's end.
    if (ps3_ft_recording())
        return ps3_ft_now();
    // Only the off state detaches the family. In any other state that is not recording, the
    // observers stay so that a later drain can still be traced.
    if (g_ps3_ft.state.load(std::memory_order_acquire) == PS3_FT_OFF) {
        s_diag.att.ft = false;
        attach();
    }
    return 0;
}

// Closes a finished semaphore wait and then records the drain itself. A drain whose start was not
// recorded has no usable beginning and adds neither.
void ft_drain_end(uint64_t begin, bool sema_blocked)
{
    if (begin == 0)
        return;
    const uint64_t end = ps3_ft_now();
    sema_wait& wait = s_diag.wait;
    // A drain that stopped for some other reason has got past the acquire, so the wait ends here;
    // one that stopped on a semaphore keeps it open for the next drain.
    if (wait.open && !sema_blocked) {
        ps3_ft_span(FT_KIND_SEMA_WAIT, wait.offset, wait.value, wait.begin, end);
        wait.open = false;
    }
    // Drains shorter than the recorder's minimum are dropped. The first value is 1 when the drain
    // left a wait open, which tells a blocked drain from one that ran through.
    if (end - begin >= g_ps3_ft.min_ns)
        ps3_ft_span(FT_KIND_DRAIN, wait.open ? 1 : 0, 0, begin, end);
}

void ft_flip(uint32_t word)
{
    if (!ps3_ft_recording())
        return;
    const uint64_t now = ps3_ft_now();
    // A flip is a moment, so its span begins and ends at the same time; the low three bits of the
    // word go with it.
    ps3_ft_span(FT_KIND_FLIP, word & 7, 0, now, now);
}

void ft_sema_blocked(uint32_t offset, uint32_t value)
{
    const uint64_t drain_begin = s_diag.ft_begin;
    sema_wait& wait = s_diag.wait;
    // Stopping again on the same offset and value is the same wait going on, so its first start
    // time is kept. For example, three blocked drains in a row give one span from the first
    // drain's start.
    if (drain_begin == 0 || (wait.open && wait.offset == offset && wait.value == value))
        return;
    // The walker is now held up by a different acquire, so the older wait is closed at this
    // drain's start, exactly where the new one begins.
    if (wait.open)
        ps3_ft_span(FT_KIND_SEMA_WAIT, wait.offset, wait.value, wait.begin, drain_begin);
    wait = {true, drain_begin, offset, value};
}

// What the families watch at a drain's start and end, in their order.
void on_drain_begin(const gcm_ring_setup& ring, uint32_t get, uint32_t put)
{
    // A copy, because ft_drain_begin may detach its family and refill the slots while this
    // function is still running.
    const families att = s_diag.att;
    if (att.ft)
        s_diag.ft_begin = ft_drain_begin();
    if (att.hist)
        hist_drain_start();
    if (att.drain)
        gcm_fifo_diag_drain_begin(ring, get, put);
}

void on_drain_end(gcm_fifo_stop stop, uint32_t get_before, uint32_t get_after, uint32_t put)
{
    // Read afresh: if the frame trace detached itself at this drain's start, there is nothing to
    // close.
    if (s_diag.att.ft)
        ft_drain_end(s_diag.ft_begin, stop == gcm_fifo_stop::sema);
    // Cleared even when the family is off, so that no later drain works with an old start time.
    s_diag.ft_begin = 0;
    if (s_diag.att.drain)
        gcm_fifo_diag_drain_finish(gcm_fifo_stop_name(stop), get_before, get_after, put);
}

void on_flip(uint32_t word)
{
    if (s_diag.att.ft)
        ft_flip(word);
    if (s_diag.att.flip_words) {
        // The first 8 words are printed one by one, then every 200th: 200, 400 and so on. The
        // count goes up either way.
        const uint64_t n = ++s_diag.flip_words;
        if (s_lines.flip_words.take() || n % FLIP_WORD_EVERY == 0)
            host_log_raw(host_log_stream::err, "[flipword] %llu FIFO flip words decoded%c",
                         static_cast<unsigned long long>(n), '\n');
    }
}

void on_flip_marker(uint32_t io, uint32_t word, uint32_t put)
{
    if (s_diag.att.markers) {
        const gcm_flip_view v = gcm_flip_view_now();
        host_log_raw(host_log_stream::err, "[marker] drain io=0x%X w=0x%08X fq=%u fr=%u put=0x%X%c", io, word,
                     v.queued, v.reached, put, '\n');
    }
    // Called again at each marker; the arming function itself sees to it that this starts one
    // thread.
    if (s_diag.att.watchdog)
        gcm_flip_watchdog_arm();
}

void on_drain_timed(uint64_t lock_wait_ns, uint64_t drain_ns, gcm_fifo_stop stop)
{
    gcm_fifo_prof_note(lock_wait_ns, drain_ns, static_cast<int>(stop));
}

// Fills the walker's slots from the families that are attached.
void attach()
{
    // Turns the family flags into observer slots. An empty slot spares the walker the call, so a
    // family that is off should leave its slot null. It is run again whenever the flags change.
    const families att = s_diag.att;
    gcm_fifo_observers& obs = g_gcm_fifo_observers;
    if (!att.decided) {
        // Only the two slots of a drain's start decide; the rest stay empty until then.
        obs.drain_begin = decide_drain_begin;
        obs.step = nullptr;
        obs.method = nullptr;
        obs.word_level = false;
        obs.jump = nullptr;
        obs.circling = nullptr;
        obs.flip = nullptr;
        obs.flip_marker = nullptr;
        obs.sema_blocked = nullptr;
        obs.drain_end = nullptr;
        // Stored atomically, unlike the others: this observer is called outside the drain, without
        // the FIFO lock, so another thread may be at this slot while it is filled.
        __atomic_store_n(&obs.drain_timed, &decide_drain_timed, __ATOMIC_RELAXED);
        // The fault dump depends on no switch and stays in place both before and after the
        // decision.
        obs.fault = gcm_fifo_dump_around;
        return;
    }
    // Several families share this slot, so it holds one function that tests them in turn. It must
    // be installed as soon as any one of them is attached.
    obs.drain_begin = att.ft || att.hist || att.drain ? on_drain_begin : nullptr;
    obs.drain_end = att.ft || att.drain ? on_drain_end : nullptr;
    obs.step = att.step ? gcm_fifo_diag_word : nullptr;
    obs.method = att.word_level ? gcm_fifo_diag_method : nullptr;
    obs.word_level = att.word_level;
    obs.jump = att.jump ? gcm_fifo_diag_jump : nullptr;
    obs.circling = att.circling ? gcm_fifo_diag_circling : nullptr;
    obs.flip = att.ft || att.flip_words ? on_flip : nullptr;
    obs.flip_marker = att.watchdog || att.markers ? on_flip_marker : nullptr;
    obs.sema_blocked = att.ft ? ft_sema_blocked : nullptr;
    __atomic_store_n(&obs.drain_timed, att.prof ? &on_drain_timed : nullptr, __ATOMIC_RELAXED);
    obs.fault = gcm_fifo_dump_around;
}

// The families attach at the first drain, when the switches are read as the
// walker's own are (start-up wiring runs before any of them can be read).
void decide()
{
    // Both deciding functions lead here, and whichever runs second must not decide anew, or it
    // would bring back a frame-trace family that has already detached.
    if (s_diag.att.decided)
        return;
    families att{};
    att.decided = true;
    // Attached without asking; ft_drain_begin takes it off again if the recorder turns out to be
    // off.
    att.ft = true;
    att.hist = switches().hist_ms != 0;
    att.word_level = switches().on;
    att.step = att.word_level || gcm_switch_tconst_fifo().on();
    gcm_fifo_diag_drain_families drain = gcm_fifo_diag_drain_wanted();
    att.drain = drain.drain;
    att.jump = drain.jump;
    att.circling = drain.circling;
    // The same test as in gcm_flip_watchdog_arm, so the marker observer is attached only for a
    // value that can start the thread.
    att.watchdog = watchdog_seconds_valid(s_sw.hang_wd.int_or(10, 0));
    att.flip_words = gcm_switch_gcm_flipcount().on();
    att.markers = gcm_switch_gcm_marker_dbg().int_or(0, 0) != 0;
    att.prof = gcm_switch_rsx_prof().int_or(0, 0) != 0;
    // attach() works from s_diag, so the flags must be stored before it is called.
    s_diag.att = att;
    attach();
}

void decide_drain_begin(const gcm_ring_setup& ring, uint32_t get, uint32_t put)
{
    decide();
    // The slot now holds the real observer or nothing. Passing the call on lets the drain that
    // decided be watched like any other.
    if (const auto on_begin = g_gcm_fifo_observers.drain_begin)
        on_begin(ring, get, put);
}

void decide_drain_timed(uint64_t lock_wait_ns, uint64_t drain_ns, gcm_fifo_stop stop)
{
    // Outside the drain: the lock keeps other drains off the slots meanwhile.
    gcm_fifo_lock();
    decide();
    gcm_fifo_unlock();
    // Forwards this first measurement, which would otherwise be missing from the profile.
    if (const auto on_timed = g_gcm_fifo_observers.drain_timed)
        on_timed(lock_wait_ns, drain_ns, stop);
}

// A fresh process: nothing counted, nothing decided.
void fifo_diag_reset()
{
    // Empties the flags, the counts and the switch copies together; s_wd_started lies outside and
    // keeps its value.
    s_diag = diag_state{};
    for (host_log_first* lines : {&s_lines.dumps, &s_lines.subch7, &s_lines.val_watch, &s_lines.flip_words})
        lines->reset();
    // With `decided` false again, this puts the deciding functions back, so the next drain reads
    // the switches anew.
    attach();
}

} // namespace

HOST_STATE_UNIT(gcm_fifo_diag, host_floor::firmware, fifo_diag_reset);

void gcm_fifo_diag_install()
{
    // Nothing is decided at start-up, so this fills the deciding slots and the fault dump and
    // reads no switch.
    attach();
}

void gcm_fifo_diag_reset_for_tests()
{
    // Both halves have to be reset: the drain-level unit keeps its own copies of the switches and
    // its own counts.
    fifo_diag_reset();
    gcm_fifo_diag_drain_reset_for_tests();
}
