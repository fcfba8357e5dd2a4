/*
 * Collects timed spans in one preallocated array during a time window and writes them out as text
 * once. ps3_ft_attach installs hooks; the begin hook sets the recorder up on first use, and the
 * end hooks pass spans through a minimum length or, for sleeps, a merge per thread, then through
 * the window check into a slot. A span beginning after the window, or process exit, triggers
 * ps3_ft_dump, which stops recording. The shared g_ps3_ft holds everything, and its state field
 * publishes the set-up values to recording threads.
 */
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "runtime/ppu/diag/ppu_diag_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/host/host_clock.h"
#include "runtime/host/host_exit.h"
#include "runtime/ppu/ppu_observe.h"

namespace {

struct ftrace_env {
    host_switch ftrace{"PS3_FTRACE", host_switch_kind::text, host_floor::ppu, "",
                "records timed spans \"start s:seconds:path\" and writes them to the path"};
    host_switch min_us{"PS3_FTRACE_MIN_US", host_switch_kind::integer, host_floor::ppu, "20",
                "the frame trace drops spans shorter than this (microseconds)"};
    host_switch merge_us{"PS3_FTRACE_MERGE_US", host_switch_kind::integer, host_floor::ppu, "300",
                "sleeps closer than this are merged into one span (microseconds)"};
    host_switch cap{"PS3_FTRACE_CAP", host_switch_kind::integer, host_floor::ppu, "4194304",
                "the frame trace keeps at most this many spans"};
};
HOST_SWITCHES(ftrace_env) s_switches;

} // namespace

ps3_ft_state g_ps3_ft;

namespace {

// host_clock_ns is the performance counter, counting at 1 GHz.
constexpr double kCounterHz = 1e9;
constexpr uint64_t kDefaultMinNs = 20000;
constexpr uint64_t kDefaultMergeNs = 300000;

// Kept outside g_ps3_ft so that a reset leaves it set and a second set-up does not register the
// exit handler again.
std::atomic<bool> s_atexit_registered{false};

// Ends set-up in the given state; the false it returns serves directly as the answer of
// ps3_ft_init.
bool ft_off(uint32_t state_value)
{
    g_ps3_ft.state.store(state_value, std::memory_order_release);
    return false;
}

// Takes a slot and fills it; the kind goes in last so that a dump running at
// the same time sees either a complete record or kind 0.
void ft_store(uint32_t kind, uint32_t a, uint32_t b, uint32_t thread, uint64_t begin, uint64_t end)
{
    // The increment gives each caller a slot of its own, so no lock is needed. With capacity 100,
    // the 103rd span leaves next at 103 and dropped at 3, and the array is untouched.
    uint32_t i = g_ps3_ft.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= g_ps3_ft.capacity) {
        g_ps3_ft.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ps3_ft_rec& r = g_ps3_ft.spans[i];
    r.begin = begin;
    r.end = end;
    r.a = a;
    r.b = b;
    r.thread = thread;
    std::atomic_ref<uint32_t>(r.kind).store(kind, std::memory_order_release);
}

// The recording rules shared by every span: only while recording, only spans
// that reach into the window; a span that begins after the window ends it.
void ft_record(uint32_t kind, uint32_t a, uint32_t b, uint32_t thread, uint64_t begin, uint64_t end)
{
    // The test uses end, so for a window from 10 s to 12 s a span from 9 s to 10.5 s is kept
    // whole. One beginning at 12.5 s starts the dump and is not recorded itself.
    if (g_ps3_ft.state.load(std::memory_order_acquire) != PS3_FT_RECORDING || end < g_ps3_ft.win_start)
        return;
    if (begin > g_ps3_ft.win_end) {
        ps3_ft_dump();
        return;
    }
    ft_store(kind, a, b, thread, begin, end);
}

double ft_us(uint64_t ns)
{
    // The signed cast keeps times before t0 small and negative: 2000 ns earlier gives -2.0.
    return static_cast<double>(static_cast<int64_t>(ns - g_ps3_ft.t0)) / 1000.0;
}

} // namespace

uint64_t ps3_ft_now()
{
    return static_cast<uint64_t>(static_cast<double>(host_clock_ns()) * 1e9 / kCounterHz);
}

bool ps3_ft_init()
{
    uint32_t expected = PS3_FT_UNSET;
    // Only the thread that moves the state out of UNSET goes on. For the others the failed
    // exchange puts the state it found into expected, so a thread arriving during set-up gets
    // false and goes on without recording.
    if (!g_ps3_ft.state.compare_exchange_strong(expected, PS3_FT_SETTING_UP, std::memory_order_acq_rel))
        return expected == PS3_FT_RECORDING;

    const char* v = s_switches.ftrace.text();
    if (!v || !v[0])
        return ft_off(PS3_FT_OFF);
    double start = 0, seconds = 0;
    int path_at = -1;
    // %n stores the characters read so far and is not counted in the result, so success is 2. For
    // "10:2:trace.txt" path_at becomes 5; it stays -1 when the second colon is missing. The
    // negated comparison also rejects a NaN length.
    if (std::sscanf(v, "%lf:%lf:%n", &start, &seconds, &path_at) < 2 || path_at < 0 || !(seconds > 0)) {
        host_log(ppu_ftrace_log, "PS3_FTRACE=<start s>:<seconds>:<path>, got '%s'\n", v);
        return ft_off(PS3_FT_OFF);
    }
    std::snprintf(g_ps3_ft.path, sizeof g_ps3_ft.path, "%s", v + path_at);
    // The switches are in microseconds and the fields in nanoseconds: 20 becomes 20000.
    g_ps3_ft.min_ns = s_switches.min_us.uint_or(10, kDefaultMinNs / 1000) * 1000;
    g_ps3_ft.merge_ns = s_switches.merge_us.uint_or(10, kDefaultMergeNs / 1000) * 1000;
    uint64_t cap = s_switches.cap.uint_or(10, PS3_FT_DEFAULT_CAP);
    if (cap == 0)
        cap = PS3_FT_DEFAULT_CAP;
    if (cap > UINT32_MAX)
        cap = UINT32_MAX;
    g_ps3_ft.capacity = static_cast<uint32_t>(cap);
    // The zeroed memory gives every slot kind 0, which the dump relies on to skip slots not yet
    // filled.
    g_ps3_ft.spans = static_cast<ps3_ft_rec*>(std::calloc(cap, sizeof(ps3_ft_rec)));
    if (!g_ps3_ft.spans) {
        host_log(ppu_ftrace_log, "no memory for %u spans\n", g_ps3_ft.capacity);
        g_ps3_ft.capacity = 0;
        return ft_off(PS3_FT_OFF);
    }

    // The window counts from this set-up, which happens on first use, and not from process start.
    g_ps3_ft.t0 = ps3_ft_now();
    g_ps3_ft.win_start = g_ps3_ft.t0 + static_cast<uint64_t>(start * 1e9);
    g_ps3_ft.win_end = g_ps3_ft.win_start + static_cast<uint64_t>(seconds * 1e9);
    if (!s_atexit_registered.exchange(true))
        host_on_exit(ps3_ft_dump_atexit);
    host_log(ppu_ftrace_log, "recording %.1f s from t=%.1f s into %s\n", seconds, start, g_ps3_ft.path);
    // This store comes last: a thread that loads RECORDING with acquire then also sees the array,
    // the window and the limits.
    g_ps3_ft.state.store(PS3_FT_RECORDING, std::memory_order_release);
    return true;
}

uint64_t ps3_ft_span(uint32_t kind, uint32_t a, uint32_t b, uint64_t begin, uint64_t end)
{
    // No minimum length applies here, unlike ps3_ft_span_thread. Returning end lets a caller use
    // it as the begin of the next span.
    ft_record(kind, a, b, 0, begin, end);
    return end;
}

void ps3_ft_span_thread(uint32_t kind, uint32_t a, uint32_t b, uint32_t thread, uint64_t begin, uint64_t end)
{
    // Needs end at or after begin, since the unsigned difference would otherwise wrap and pass. At
    // the default minimum 19999 ns is dropped and 20000 ns is kept.
    if (end - begin < g_ps3_ft.min_ns)
        return;
    ft_record(kind, a, b, thread, begin, end);
}

void ps3_ft_merge_sleep(uint32_t thread, uint32_t site, uint64_t begin, uint64_t end)
{
    if (thread >= PS3_FT_THREADS || g_ps3_ft.state.load(std::memory_order_acquire) != PS3_FT_RECORDING)
        return;
    // The run is updated without a lock, so two host threads must not pass the same index at the
    // same time.
    ps3_ft_merge& m = g_ps3_ft.merge[thread];
    // At the default gap of 300000 ns, a run ending at 1000000 accepts a sleep from the same site
    // that begins no later than 1300000.
    if (m.count && m.site == site && begin <= m.end + g_ps3_ft.merge_ns) {
        m.end = end;
        ++m.count;
        return;
    }
    // The finished run goes out with its number of sleeps in a and its site in b. It bypasses the
    // minimum length, so even a single short sleep is recorded.
    if (m.count)
        ft_record(PS3_FT_KIND_SLEEPS, m.count, m.site, thread, m.begin, m.end);
    m.begin = begin;
    m.end = end;
    m.site = site;
    m.count = 1;
}

void ps3_ft_name_thread(uint32_t thread, const char* name)
{
    if (thread >= PS3_FT_THREADS)
        return;
    // Names are cut to 27 characters; a null name is stored as empty, which the dump leaves out.
    std::snprintf(g_ps3_ft.names[thread], PS3_FT_NAME_CHARS, "%s", name ? name : "");
}

void ps3_ft_dump()
{
    // The end of the window and process exit can both ask for a dump; the exchange lets one of
    // them through.
    if (g_ps3_ft.dumping.exchange(1, std::memory_order_acq_rel))
        return;
    g_ps3_ft.state.store(PS3_FT_OFF, std::memory_order_release);
    if (!g_ps3_ft.spans)
        return;

    // Runs still open have not reached the array yet. ft_store is called directly because the
    // state is already OFF and ft_record would refuse them; once the array is full they are
    // skipped.
    for (uint32_t t = 0; t < PS3_FT_THREADS; ++t) {
        ps3_ft_merge& m = g_ps3_ft.merge[t];
        if (m.count && g_ps3_ft.next.load(std::memory_order_relaxed) < g_ps3_ft.capacity)
            ft_store(PS3_FT_KIND_SLEEPS, m.count, m.site, t, m.begin, m.end);
    }

    FILE* f = std::fopen(g_ps3_ft.path, "w");
    if (!f) {
        host_log(ppu_ftrace_log, "cannot write %s\n", g_ps3_ft.path);
        return;
    }
    uint32_t used = g_ps3_ft.next.load(std::memory_order_acquire);
    // next also counts the spans that found no room, so it is cut back before it serves as an
    // array bound.
    if (used > g_ps3_ft.capacity)
        used = g_ps3_ft.capacity;
    uint32_t dropped = g_ps3_ft.dropped.load(std::memory_order_relaxed);
    host_file_printf(f, "# ps3_ftrace start_us=%.3f end_us=%.3f spans=%u dropped=%u\n", ft_us(g_ps3_ft.win_start),
                 ft_us(g_ps3_ft.win_end), used, dropped);
    for (uint32_t t = 0; t < PS3_FT_THREADS; ++t)
        if (g_ps3_ft.names[t][0])
            host_file_printf(f, "T %u %s\n", t, g_ps3_ft.names[t]);
    uint32_t written = 0;
    for (uint32_t i = 0; i < used; ++i) {
        const ps3_ft_rec& r = g_ps3_ft.spans[i];
        uint32_t kind = std::atomic_ref<const uint32_t>(r.kind).load(std::memory_order_acquire);
        // Slots another thread is still filling are passed over, so the written count in the log
        // can be lower than the spans value in the file's first line.
        if (!kind)
            continue;
        host_file_printf(f, "%u %u %x %x %.3f %.3f\n", kind, r.thread, r.a, r.b, ft_us(r.begin), ft_us(r.end));
        ++written;
    }
    std::fclose(f);
    host_log(ppu_ftrace_log, "wrote %u spans (%u dropped) to %s\n", written, dropped, g_ps3_ft.path);
}

void ps3_ft_dump_atexit()
{
    ps3_ft_dump();
}

void ps3_ft_reset_for_tests()
{
    // No thread may be recording during a reset, because the array is freed without a lock.
    std::free(g_ps3_ft.spans);
    g_ps3_ft.spans = nullptr;
    g_ps3_ft.state.store(PS3_FT_UNSET);
    g_ps3_ft.dumping.store(0);
    g_ps3_ft.next.store(0);
    g_ps3_ft.capacity = 0;
    g_ps3_ft.dropped.store(0);
    g_ps3_ft.t0 = g_ps3_ft.win_start = g_ps3_ft.win_end = 0;
    g_ps3_ft.min_ns = g_ps3_ft.merge_ns = 0;
    std::memset(g_ps3_ft.path, 0, sizeof g_ps3_ft.path);
    std::memset(g_ps3_ft.merge, 0, sizeof g_ps3_ft.merge);
    std::memset(g_ps3_ft.names, 0, sizeof g_ps3_ft.names);
}

HOST_STATE_UNIT(ps3_frame_trace, host_floor::ppu, ps3_ft_reset_for_tests);

// The observation points this family watches.
namespace {

constexpr uint32_t kScUsleep = 141;

bool ft_span_begin(uint64_t* begin)
{
    if (!ps3_ft_recording())
        return false;
    *begin = ps3_ft_now();
    return true;
}

void ft_import_span(uint32_t nid, uint32_t lr, uint32_t thread, uint64_t begin)
{
    ps3_ft_span_thread(PS3_FT_KIND_HLE, nid, lr, thread, begin, ps3_ft_now());
}

void ft_syscall_span(uint32_t num, uint32_t lr, uint32_t thread, uint64_t begin)
{
    const uint64_t end = ps3_ft_now();
    // Sleeps skip the length filter and go to the merge, with the link register as their site.
    if (num == kScUsleep)
        ps3_ft_merge_sleep(thread, lr, begin, end);
    else
        ps3_ft_span_thread(PS3_FT_KIND_SYSCALL, num, lr, thread, begin, end);
}

void ft_thread_named(uint64_t tid, const char* name)
{
    // The check may itself set the recorder up, so a thread named before the first span can still
    // keep its name.
    if (ps3_ft_recording())
        ps3_ft_name_thread(static_cast<uint32_t>(tid), name);
}

} // namespace

void ps3_ft_attach(ppu_observers& obs)
{
    // Without the switch the hooks stay as they were.
    if (!s_switches.ftrace.nonempty())
        return;
    obs.span_begin = ft_span_begin;
    obs.import_span = ft_import_span;
    obs.syscall_span = ft_syscall_span;
    obs.thread_named = ft_thread_named;
}
