// Scripted and injected pad input. Every switch is read once, on the first
// record that reaches it; the mechanisms' state is touched by every thread
// that reads a pad, so it lives under one lock. The stages change only the
// copy of the host record a cellPadGetData call builds from, never the shared
// records the poll writes.
#include "runtime/sysutil/cell_pad_input.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/sysutil/cell_pad_hooks.h"
#include "runtime/sysutil/sysutil_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

// Presses buttons and moves sticks in a caller's copy of a host pad record, as the configured
// switches ask. Both entry points, cell_pad_input_inject and cell_pad_input_apply, first call
// settle, which turns the switches into a set of mechanism bits, and return at once when no bit
// concerns them. Otherwise they take the lock in s_in and advance the counters and clocks kept
// there. The button mechanisms of apply act on port 0 alone, while the sticks and the sweep act on
// whatever port it is given. Progress counts calls or elapsed time, so how often pads are read
// decides how long a press lasts.
inline constexpr host_log_channel k_log_padsweep{"PADSWEEP", host_log_stream::err};

struct input_switches {
    host_switch script{"PAD_SCRIPT", host_switch_kind::text, host_floor::firmware, "",
                       "timed presses on port 0: time:mask entries (mask low byte button word 2, next byte word 3)"};
    host_switch hold{"PAD_SCRIPT_HOLD", host_switch_kind::integer, host_floor::firmware, "40",
                     "port-0 reads each PAD_SCRIPT press stays down (below 1: 40)"};
    host_switch clock{"PAD_CLOCK", host_switch_kind::text, host_floor::firmware, "",
                      "'flips': PAD_SCRIPT and PAD_STICK count logic flips instead of seconds"};
    host_switch file{"PAD_FILE", host_switch_kind::text, host_floor::firmware, "",
                     "a file whose lines 'mask [count]' press buttons on port 0, one press per line"};
    host_switch autopress{"PAD_AUTOPRESS", host_switch_kind::flag, host_floor::firmware, "off",
                          "presses Cross and Start on port 0 every 240 reads"};
    host_switch stick{"PAD_STICK", host_switch_kind::text, host_floor::firmware, "",
                      "lx,ly,rx,ry,from,until: fixed sticks on every built port within the time window"};
    host_switch sweep{"PAD_SWEEP", host_switch_kind::integer, host_floor::firmware, "off",
                      "seconds per step of a sweep of both sticks through nine positions"};
    host_switch inject{"ZARN_INJECT_PAD", host_switch_kind::flag, host_floor::firmware, "off",
                       "presses ZARN_PAD_BTN into the host pad for 15 of every 180 reads after ZARN_PAD_DELAY"};
    host_switch inject_btn{"ZARN_PAD_BTN", host_switch_kind::integer, host_floor::firmware, "8",
                           "host button-word bits the injected press sets (8: Start)"};
    host_switch inject_delay{"ZARN_PAD_DELAY", host_switch_kind::integer, host_floor::firmware, "3000",
                             "milliseconds before the injected press starts"};
};
HOST_SWITCHES(input_switches) s_sw;

inline constexpr int kScriptEvents = 256;
inline constexpr int32_t kDefaultHold = 40;
inline constexpr size_t kLineChars = 63;
inline constexpr size_t kPathChars = 511;
// Masks use the layout of the buttons field: word 2 in the low byte, word 3 in the high byte.
// Cross is therefore 0x4000 in a script or press file, and Start is 0x0008.
inline constexpr uint16_t kCross = 0x40 << 8;   // button word 3
inline constexpr uint16_t kStart = 0x08;        // button word 2

// Bits of input_state::on. Their sum is never negative, which keeps -1 free to mean that the
// switches have not been read.
enum : uint32_t {
    M_SCRIPT = 1,
    M_FILE = 2,
    M_AUTOPRESS = 4,
    M_STICK = 8,
    M_SWEEP = 16,
    M_INJECT = 32,
};

// One timed press. fired stays set, so an event presses once per run; hold is the number of reads
// it still has to press and is 0 both before firing and after the press ends. The log shows the
// full mask, but only its low 16 bits reach the buttons.
struct script_event {
    double time;
    uint32_t mask;
    bool fired;
    bool logged;
    int32_t hold;
};

struct press {
    uint32_t mask;
    int32_t count;
};

// Settings and progress of all mechanisms. Everything but the atomic on needs the lock. The
// initial values here are repeated in input_reset, so a new field or a changed default has to go
// into both.
struct input_state {
    std::atomic<int64_t> on{-1};   // -1 until read: the mechanisms' bits
    std::mutex lock;
    // The script.
    script_event events[kScriptEvents] = {};
    int events_n = 0;
    double next_fire = 0.0;   // the earliest time of an event not fired yet
    int held = 0;             // events pressing now
    int32_t hold = kDefaultHold;
    bool flips_clock = false;
    bool clock_started = false;
    uint64_t clock_start_ms = 0;
    // The press file.
    std::string path;
    std::deque<press> queued;
    bool pending = false;
    press current{};
    // Auto-press.
    uint32_t autopress_calls = 0;
    // Sticks.
    int stick[4] = {128, 128, 128, 128};
    double stick_from = 0.0, stick_until = 1e30;
    // The sweep.
    int32_t sweep_secs = 0;
    bool sweep_started = false;
    uint64_t sweep_start_ms = 0;
    int sweep_shown = -1;
    // The injection.
    uint16_t inject_mask = 8;
    int64_t inject_delay = 3000;
    uint32_t inject_calls = 0;   // wraps; bit 31 set reads as the old signed count's negative half
    bool inject_started = false;
    uint64_t inject_start_ms = 0;
    bool inject_armed = false;
};
input_state s_in;

// Storing -1 makes the next read go through the switches again. A reader that sees the -1 early
// waits in settle for this lock, so it cannot fill in settings that the rest of the reset would
// then wipe.
void input_reset()
{
    std::lock_guard<std::mutex> g(s_in.lock);
    s_in.on.store(-1, std::memory_order_relaxed);
    for (script_event& e : s_in.events)
        e = {};
    s_in.events_n = 0;
    s_in.next_fire = 0.0;
    s_in.held = 0;
    s_in.hold = kDefaultHold;
    s_in.flips_clock = false;
    s_in.clock_started = false;
    s_in.clock_start_ms = 0;
    s_in.path.clear();
    s_in.queued.clear();
    s_in.pending = false;
    s_in.current = {};
    s_in.autopress_calls = 0;
    for (int& v : s_in.stick)
        v = 128;
    s_in.stick_from = 0.0;
    s_in.stick_until = 1e30;
    s_in.sweep_secs = 0;
    s_in.sweep_started = false;
    s_in.sweep_start_ms = 0;
    s_in.sweep_shown = -1;
    s_in.inject_mask = 8;
    s_in.inject_delay = 3000;
    s_in.inject_calls = 0;
    s_in.inject_started = false;
    s_in.inject_start_ms = 0;
    s_in.inject_armed = false;
}
HOST_STATE_UNIT(cell_pad_input, host_floor::firmware, input_reset);

// Turns text such as "5:0x08,10:0x4000" into events: Start at 5, Cross at 10, in seconds or flips.
// Base 0 lets a mask be hexadecimal, octal or decimal. The caller holds the lock.
void parse_script(const char* text)
{
    const char* p = text;
    int n = 0;
    auto separators = [&] {
        while (*p == ' ' || *p == ',')
            ++p;
    };
    while (n < kScriptEvents) {
        separators();
        if (!*p)
            break;
        char* end = nullptr;
        const double t = std::strtod(p, &end);
        p = end;
        if (*p == ':')
            ++p;
        const unsigned long m = std::strtoul(p, &end, 0);
        p = end;
        s_in.events[n++] = {t, static_cast<uint32_t>(m), false, false, 0};
    }
    // Trailing separators are skipped first, so a list of exactly 256 entries ending in a comma is
    // not reported as truncated.
    separators();
    s_in.events_n = n;
    host_log(k_log_cell_pad, "PAD_SCRIPT: %d event(s)%s\n", n,
             *p ? " -- TRUNCATED at 256, the rest are ignored" : "");
}

// Reads the switches once (under the lock).
int64_t settle()
{
    // Pairs with the release store at the end: a thread that sees the bits here also sees the
    // settings written before them. Callers must not hold the lock yet, because the slow path
    // takes it and std::mutex is not recursive.
    const int64_t on = s_in.on.load(std::memory_order_acquire);
    if (on >= 0) [[likely]]
        return on;
    std::lock_guard<std::mutex> g(s_in.lock);
    // Another thread may have finished the reading while this one waited for the lock.
    if (s_in.on.load(std::memory_order_relaxed) >= 0)
        return s_in.on.load(std::memory_order_relaxed);
    int64_t bits = 0;
    const char* clock = s_sw.clock.text();
    s_in.flips_clock = clock && std::strcmp(clock, "flips") == 0;
    if (s_sw.script.nonempty()) {
        bits |= M_SCRIPT;
        const int64_t hold = s_sw.hold.nonempty() ? std::atoi(s_sw.hold.text()) : kDefaultHold;
        s_in.hold = hold < 1 ? kDefaultHold : static_cast<int32_t>(hold);
        parse_script(s_sw.script.text());
    }
    if (s_sw.file.nonempty()) {
        s_in.path = s_sw.file.text();
        if (s_in.path.size() > kPathChars) {
            host_log(k_log_cell_pad, "PAD_FILE: a path of %zu characters (more than %zu) refused\n", s_in.path.size(),
                     kPathChars);
            s_in.path.clear();
        } else {
            bits |= M_FILE;
        }
    }
    if (s_sw.autopress.on())
        bits |= M_AUTOPRESS;
    if (s_sw.stick.nonempty()) {
        bits |= M_STICK;
        // Fields missing at the end keep their defaults, centred sticks and a window from 0 to
        // 1e30. "0,128" alone holds the left stick fully left for the whole run.
        std::sscanf(s_sw.stick.text(), "%d,%d,%d,%d,%lf,%lf", &s_in.stick[0], &s_in.stick[1], &s_in.stick[2],
                    &s_in.stick[3], &s_in.stick_from, &s_in.stick_until);
    }
    if (s_sw.sweep.nonempty()) {
        // Text that does not start with a number gives 0 and leaves the sweep off. The check also
        // keeps a zero divisor out of run_sweep.
        const int secs = std::atoi(s_sw.sweep.text());
        if (secs > 0) {
            bits |= M_SWEEP;
            s_in.sweep_secs = secs;
        }
    }
    if (s_sw.inject.on()) {
        bits |= M_INJECT;
        s_in.inject_mask = static_cast<uint16_t>(s_sw.inject_btn.nonempty()
                                                     ? std::strtoul(s_sw.inject_btn.text(), nullptr, 0)
                                                     : 8);
        s_in.inject_delay = s_sw.inject_delay.nonempty() ? std::strtol(s_sw.inject_delay.text(), nullptr, 0) : 3000;
    }
    // Has to stay last: once the bits are visible, other threads skip the lock in settle and rely
    // on the settings being complete.
    s_in.on.store(bits, std::memory_order_release);
    return bits;
}

// The clock of the script and the sticks: logic flips, or seconds since the
// first built record.
double pad_clock()
{
    // The seconds branch needs clock_start_ms, which cell_pad_input_apply sets before its first
    // call here. 2500 ms after that start gives 2.5.
    if (s_in.flips_clock) {
        const cell_pad_hooks hooks = cell_pad_installed_hooks();
        return hooks.logic_flips ? static_cast<double>(hooks.logic_flips()) : 0.0;
    }
    return static_cast<double>(host_clock_ms() - s_in.clock_start_ms) / 1000.0;
}

// Each read: events fire in list order once the clock reaches them and press
// for their hold. A read with nothing due and nothing held looks at two words.
void run_script(cell_pad_host_record& h, double now)
{
    // next_fire starts at 0, so the first read does a full scan and finds the real earliest time.
    // Once all events have fired it becomes 1e300 and this exit is taken as soon as the last hold
    // runs out.
    if (now < s_in.next_fire && s_in.held == 0)
        return;
    double next = 1e300;
    int held = 0;
    for (int i = 0; i < s_in.events_n; ++i) {
        script_event& e = s_in.events[i];
        // Events that came due since the last read all fire in this one, and their masks are
        // combined.
        if (!e.fired && now >= e.time) {
            e.fired = true;
            e.hold = s_in.hold;
        }
        if (!e.fired && e.time < next)
            next = e.time;
        if (e.hold <= 0)
            continue;
        // The count drops before it is tested but the press still happens, so a hold of 40 covers
        // exactly 40 reads. On the last one hold reaches 0 and the event no longer counts as held.
        --e.hold;
        held += e.hold > 0;
        h.buttons = static_cast<uint16_t>(h.buttons | (e.mask & 0xFFFF));
        if (!e.logged) {
            e.logged = true;
            host_log(k_log_cell_pad, "PAD_SCRIPT t=%.1fs press 0x%04X\n", e.time, e.mask);
        }
    }
    s_in.next_fire = next;
    s_in.held = held;
}

// Every line of the file is one press, queued in order; the file is emptied
// once read, so a line written later is a new press.
void read_press_file()
{
    // A file that cannot be opened simply means no press for now; run_press_file tries again on a
    // later read.
    std::FILE* f = std::fopen(s_in.path.c_str(), "r");
    if (!f)
        return;
    bool any = false;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        const size_t len = std::strlen(line);
        const bool whole = len > 0 && line[len - 1] == '\n';
        if (!whole) {
            // The rest of an over-long line belongs to this press.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        line[kLineChars < len ? kLineChars : len] = '\0';
        char* end = nullptr;
        const unsigned long mask = std::strtoul(line, &end, 0);
        // Parsing goes on where the mask ended: "0x4000 10" is Cross with a count of 10, and
        // "0x08" alone has no count, reads as 0 and gets 40. PAD_SCRIPT_HOLD has no effect here.
        const long count = std::strtol(end, nullptr, 0);
        if (mask != 0) {
            s_in.queued.push_back({static_cast<uint32_t>(mask), count < 1 ? kDefaultHold : static_cast<int32_t>(count)});
            any = true;
        }
    }
    std::fclose(f);
    // Emptied: every line written later is a new press.
    if (any)
        if (std::FILE* t = std::fopen(s_in.path.c_str(), "w"))
            std::fclose(t);
}

// Opens the file only when no press is active and the queue is empty, so lines written meanwhile
// wait until the earlier ones are done.
void run_press_file(cell_pad_host_record& h, uint32_t len)
{
    if (!s_in.pending) {
        if (s_in.queued.empty())
            read_press_file();
        if (!s_in.queued.empty()) {
            s_in.current = s_in.queued.front();
            s_in.queued.pop_front();
            s_in.pending = true;
            host_log(k_log_cell_pad, "PAD_FILE press 0x%04X\n", s_in.current.mask);
            host_log_flush(host_log_stream::out);
        }
    }
    if (!s_in.pending)
        return;
    h.buttons = static_cast<uint16_t>(h.buttons | (s_in.current.mask & 0xFFFF));
    // Only records with new data use up the count, though the button is also set on the others.
    // The next queued press starts on the following read with no release between, so two lines
    // "0x08 5" act as one press of ten such records.
    if (len > 0 && --s_in.current.count <= 0)
        s_in.pending = false;
}

// The casts keep the low 8 bits, so only 0 to 255 arrives as written; 256 would become 0.
void set_sticks(cell_pad_host_record& h, int lx, int ly, int rx, int ry)
{
    h.left_x = static_cast<uint8_t>(lx);
    h.left_y = static_cast<uint8_t>(ly);
    h.right_x = static_cast<uint8_t>(rx);
    h.right_y = static_cast<uint8_t>(ry);
    h.connected = 1;
}

void run_sweep(cell_pad_host_record& h)
{
    static constexpr uint8_t kSteps[9][4] = {{128, 128, 128, 128}, {128, 0, 128, 128}, {128, 255, 128, 128},
                                             {0, 128, 128, 128},   {255, 128, 128, 128}, {128, 128, 128, 0},
                                             {128, 128, 128, 255}, {128, 128, 0, 128},   {128, 128, 255, 128}};
    const uint64_t now = host_clock_ms();
    if (!s_in.sweep_started) {
        s_in.sweep_started = true;
        s_in.sweep_start_ms = now;
    }
    // Whole seconds divided by the step length: with 2 s steps, 7500 ms gives 7 / 2 = 3, the left
    // stick fully left, and the cycle repeats after 18 s. All ports share the start time and so
    // show the same step.
    const int step = static_cast<int>(((now - s_in.sweep_start_ms) / 1000 / static_cast<uint64_t>(s_in.sweep_secs)) % 9);
    const uint8_t* row = kSteps[step];
    set_sticks(h, row[0], row[1], row[2], row[3]);
    if (step != s_in.sweep_shown) {
        s_in.sweep_shown = step;
        host_log(k_log_padsweep, "step %d: l=(%u,%u) r=(%u,%u)%c", step, row[0], row[1], row[2], row[3], '\n');
    }
}

}   // namespace

// Calls for all ports share one counter. Until armed, the clock is looked at on every 256th call
// only: the first look starts the delay, and a later one that finds it elapsed arms the press. The
// delay therefore ends on a multiple of 256 calls, not at the exact millisecond.
void cell_pad_input_inject(uint32_t, cell_pad_host_record& h)
{
    if (!(settle() & M_INJECT)) [[likely]]
        return;
    std::lock_guard<std::mutex> g(s_in.lock);
    const uint32_t old = s_in.inject_calls;
    const uint32_t now = old + 1;
    s_in.inject_calls = now;
    if (!s_in.inject_armed) {
        if (now % 256 == 0) {
            const uint64_t ms = host_clock_ms();
            if (!s_in.inject_started) {
                s_in.inject_started = true;
                // The signed comparison lets a negative delay count as already elapsed at the
                // second look.
                s_in.inject_start_ms = ms;
            } else if (static_cast<int64_t>(ms - s_in.inject_start_ms) >= s_in.inject_delay) {
                s_in.inject_armed = true;
            }
        }
        return;
    }
    // While the top bit of the counter is set, the copy passes through untouched, until the
    // counter wraps to 0.
    if (old & 0x80000000u)
        return;
    // If call 512 arms the press, 513 % 180 is 153 and the button stays up; calls 540 to 554 hold
    // it down. Outside those 15 calls the masked bits are cleared, which also hides a real press
    // of the same buttons.
    if (now % 180 <= 14)
        h.buttons = static_cast<uint16_t>(h.buttons | s_in.inject_mask);
    else
        h.buttons = static_cast<uint16_t>(h.buttons & ~s_in.inject_mask);
    h.connected = 1;
}

void cell_pad_input_apply(uint32_t port, cell_pad_host_record& h, uint32_t len)
{
    const int64_t on = settle();
    if (on == 0) [[likely]]
        return;
    std::lock_guard<std::mutex> g(s_in.lock);
    // The first call with any mechanism on starts the clock, whichever port it is for.
    if (!s_in.clock_started) {
        s_in.clock_started = true;
        s_in.clock_start_ms = host_clock_ms();
    }
    // One reading of the clock serves the script and the sticks.
    const double now = (on & (M_SCRIPT | M_STICK)) ? pad_clock() : 0.0;
    if (port == 0) {
        if (on & M_AUTOPRESS) {
            // Cross is down for reads 0 to 11 of each 240 and Start for reads 120 to 131, so the
            // two never overlap.
            const uint32_t n = s_in.autopress_calls++ % 240;
            if (n <= 11)
                h.buttons = static_cast<uint16_t>(h.buttons | kCross);
            else if (n >= 120 && n <= 131)
                h.buttons = static_cast<uint16_t>(h.buttons | kStart);
        }
        if (on & M_SCRIPT)
            run_script(h, now);
        if (on & M_FILE)
            run_press_file(h, len);
    }
    if (on & M_STICK) {
        // The window includes its start and excludes its end: with 5 and 10, the sticks are set at
        // 5.0 and left alone at 10.0.
        if (now >= s_in.stick_from && s_in.stick_until > now)
            set_sticks(h, s_in.stick[0], s_in.stick[1], s_in.stick[2], s_in.stick[3]);
    }
    // Runs after the fixed sticks and writes all four axes, so the sweep wins when both are on.
    if (on & M_SWEEP)
        run_sweep(h);
}
