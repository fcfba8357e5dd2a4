// The walker's observation points: a watcher in a slot sees its event with the
// walker's values; the same ring walked with the slot empty ends in the same
// place with the same output, and nobody is called. With every diagnostic
// switch off, the diagnostics leave every slot empty after the first drain but
// the fault dumps, which are always on.
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_fifo_diag.h"
#include "runtime/gcm/gcm_fifo_observe.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/gcm_ring_builder.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns walker callbacks into text and checks them against short rings laid out word by word. In
// the first test a case fills one slot and builds its ring, the watchers append lines to s_events,
// and walk() gathers the end state so that two walks can be compared. The observer table and
// s_events are globals, so walk() resets both before it builds a ring. The other two tests install
// no watchers: they reset, drain once and look at which slots the diagnostics hold afterwards.
constexpr uint32_t UNMAPPED = 0x00800000;
constexpr uint32_t CLEAR_COLOR = 0x1D90;

std::vector<std::string> s_events;

// Passes all four values whatever the format uses; printf ignores surplus arguments, so a format
// may name fewer than four. Text beyond 95 characters would be cut.
void note(const char* fmt, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0)
{
    char line[96];
    std::snprintf(line, sizeof line, fmt, a, b, c, d);
    s_events.push_back(line);
}

// One watcher per slot, each writing what it was told.
void watch_drain_begin(const gcm_ring_setup&, uint32_t get, uint32_t put)
{
    note("begin get=%X put=%X", get, put);
}
void watch_step(uint32_t get, uint32_t word, uint32_t put)
{
    note("step get=%X w=%08X put=%X", get, word, put);
}
void watch_method(uint32_t subchannel, uint32_t method, uint32_t data, uint32_t get)
{
    note("method %u:%04X=%X get=%X", subchannel, method, data, get);
}
void watch_jump(uint32_t from, uint32_t target, uint32_t put)
{
    note("jump %X->%X put=%X", from, target, put);
}
void watch_flip(uint32_t word)
{
    note("flip %08X", word);
}
// The text puts the word before the offset, so the arguments go to note() in another order than
// they arrive.
void watch_flip_marker(uint32_t io, uint32_t word, uint32_t put)
{
    note("marker %08X io=%X put=%X", word, io, put);
}
void watch_sema_blocked(uint32_t offset, uint32_t value)
{
    note("blocked %X=%X", offset, value);
}
void watch_circling(uint32_t get)
{
    note("circling get=%X", get);
}
void watch_fault(uint32_t get, const char* why)
{
    note("fault get=%X", get);
    // note() takes numbers only, so the reason is appended to the event it has just pushed.
    s_events.back() += std::string(" ") + why;
}
// The stop goes in as its number, so reordering the enum changes the expected texts.
void watch_drain_end(gcm_fifo_stop stop, uint32_t get_before, uint32_t get_after, uint32_t put)
{
    note("end %u %X->%X put=%X", static_cast<uint32_t>(stop), get_before, get_after, put);
}
// The two 64-bit values are left unnamed and out of the event, which keeps the expected text
// fixed.
void watch_drain_timed(uint64_t, uint64_t, gcm_fifo_stop stop)
{
    note("timed %u", static_cast<uint32_t>(stop));
}

struct observe_case {
    const char* point;
    // A plain function pointer: the lambdas stored here cannot capture, which is why watchers
    // report through s_events.
    void (*fill)(gcm_fifo_observers&);
    void (*build)(gcm_ring_builder&);
    // More than one where a drain stops early, as after a flip word, or where the event must be
    // shown to repeat or not to repeat.
    uint32_t drains;
    std::vector<std::string> seen;   // with the watcher in its slot
};

// How the walk ended and what it printed, to compare a watched walk with an
// unwatched one.
struct walk_result {
    uint32_t get;
    gcm_fifo_stop stop;
    uint32_t back_jumps;
    uint32_t clear_color;
    std::vector<uint32_t> trace;
    std::string out, err;

    // Compares every member, so a field added here joins the watched/unwatched comparison by
    // itself.
    bool operator==(const walk_result&) const = default;
};

class GcmFifoObserveTest : public GcmRingTest {
protected:
    walk_result walk(const observe_case& c, bool watched)
    {
        fresh();
        // Must follow fresh(), which leaves the diagnostics' own observers attached; their
        // drain_begin would otherwise choose slots at the first drain and disturb the case.
        g_gcm_fifo_observers = {};
        if (watched)
            c.fill(g_gcm_fifo_observers);
        s_events.clear();
        c.build(ring);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] {
            for (uint32_t i = 0; i < c.drains; ++i)
                drain();
        });
        gcm_fifo_trace_entry trace[64];
        const uint32_t n = gcm_fifo_trace(trace, 64);
        walk_result r{gcm_fifo_view_now().get, gcm_fifo_view_now().last_stop, gcm_fifo_view_now().back_jumps,
                      gcm_fifo_state()->clear_color, {}, text.out, text.err};
        // Folds offset and word into one number, enough to compare two walks: offset 8 with word 0
        // gives 0x800.
        for (uint32_t i = 0; i < n; ++i)
            r.trace.push_back(trace[i].offset << 8 ^ trace[i].word);
        return r;
    }
};

// Five words, so put is 0x14: header and data at 0 and 4, zeros at 8, C and 10. The header
// 00041D90 is count 1 shifted left by 18, plus method 1D90. The three zeros are taken as one step,
// at get 8.
void clear_then_nops(gcm_ring_builder& r)
{
    r.method(CLEAR_COLOR, {0x77});
    r.nops(3);
}

TEST_F(GcmFifoObserveTest, AWatcherSeesItsEventAndAnEmptySlotChangesNothing)
{
    EnvGuard env{{"GCM_SEMA_ACQUIRE", "1"}};
    const observe_case cases[] = {
        {"drain begin", [](gcm_fifo_observers& o) { o.drain_begin = watch_drain_begin; }, clear_then_nops, 1,
         {"begin get=0 put=14"}},
        {"step", [](gcm_fifo_observers& o) { o.step = watch_step; }, clear_then_nops, 1,
         {"step get=0 w=00041D90 put=14", "step get=8 w=00000000 put=14"}},
        {"data word taken singly", [](gcm_fifo_observers& o) { o.method = watch_method; },
         [](gcm_ring_builder& r) { r.method(0x100, {5, 6}, 7); }, 1, {"method 7:0100=5 get=0", "method 7:0104=6 get=0"}},
        {"jump", [](gcm_fifo_observers& o) { o.jump = watch_jump; },
         [](gcm_ring_builder& r) {
             // The jump at 0 skips the words from 4 up to 10; the two words written there bring
             // put to 18.
             r.jump(0x10);
             r.seek(0x10);
             r.method(CLEAR_COLOR, {1});
         },
         1, {"jump 0->10 put=18"}},
        {"flip word", [](gcm_fifo_observers& o) { o.flip = watch_flip; },
         [](gcm_ring_builder& r) {
             // A drain stops after a flip word, so two drains are needed; the flip slot hears of
             // both the plain word and the marker.
             r.flip_word(2);
             r.flip_marker(1);
         },
         2, {"flip FEAD0002", "flip FEAD0101"}},
        {"flip marker", [](gcm_fifo_observers& o) { o.flip_marker = watch_flip_marker; },
         [](gcm_ring_builder& r) {
             // The plain word at 0 must stay unreported here, leaving just the marker at offset 4.
             r.flip_word(2);
             r.flip_marker(1);
         },
         2, {"marker FEAD0101 io=4 put=8"}},
        {"blocked acquire", [](gcm_fifo_observers& o) { o.sema_blocked = watch_sema_blocked; },
         [](gcm_ring_builder& r) {
             // Nothing writes 5 to the semaphore at 40, so both drains block and report it again.
             r.method(0x64, {0x40});
             r.method(0x68, {5});
         },
         2, {"blocked 40=5", "blocked 40=5"}},
        {"circling", [](gcm_fifo_observers& o) { o.circling = watch_circling; },
         [](gcm_ring_builder& r) {
             // Jumps at 0 and 8 lead to each other while put lies at 100, never reached. Four
             // drains yield a single event.
             r.jump(8);
             r.nops(1);
             r.jump(0);
             r.seek(0x100);
         },
         4, {"circling get=0"}},
        {"fault", [](gcm_fifo_observers& o) { o.fault = watch_fault; },
         [](gcm_ring_builder& r) {
             // The clear fills 0 and 4, so the faulting jump is at get 8.
             r.method(CLEAR_COLOR, {1});
             r.jump(UNMAPPED);
         },
         1, {"fault get=8 unmapped-JUMP"}},
        {"drain end", [](gcm_fifo_observers& o) { o.drain_end = watch_drain_end; },
         [](gcm_ring_builder& r) { r.flip_word(0); r.method(CLEAR_COLOR, {1}); }, 2,
         {"end 1 0->4 put=C", "end 0 4->C put=C"}},
        {"timed drain", [](gcm_fifo_observers& o) { o.drain_timed = watch_drain_timed; }, clear_then_nops, 2,
         {"timed 0", "timed 0"}},
    };
    for (const observe_case& c : cases) {
        SCOPED_TRACE(c.point);
        const walk_result watched = walk(c, true);
        // Checked before the second walk, which clears s_events.
        EXPECT_EQ(s_events, c.seen);
        const walk_result unwatched = walk(c, false);
        EXPECT_TRUE(s_events.empty());
        EXPECT_EQ(watched, unwatched) << "watched:\n" << watched.err << "unwatched:\n" << unwatched.err;
    }
}

// With every switch off the diagnostics stay only at the fault slot once the
// first drain has found the frame trace off; the walker then costs one
// predicted branch per point.
TEST_F(GcmFifoObserveTest, WithEverySwitchOffOnlyTheFaultDumpsStayAttached)
{
    // Shows that the slot starts out filled; without this the null check after the drain could
    // pass with nothing ever attached.
    ASSERT_NE(g_gcm_fifo_observers.drain_begin, nullptr) << "the families decide at the first drain";
    ring.method(CLEAR_COLOR, {1});
    drain();
    const gcm_fifo_observers& o = g_gcm_fifo_observers;
    EXPECT_EQ(o.drain_begin, nullptr);
    EXPECT_EQ(o.step, nullptr);
    EXPECT_EQ(o.method, nullptr);
    EXPECT_EQ(o.jump, nullptr);
    EXPECT_EQ(o.flip, nullptr);
    EXPECT_EQ(o.flip_marker, nullptr);
    EXPECT_EQ(o.sema_blocked, nullptr);
    EXPECT_EQ(o.circling, nullptr);
    EXPECT_EQ(o.drain_end, nullptr);
    EXPECT_EQ(o.drain_timed, nullptr);
    EXPECT_FALSE(o.word_level);
    EXPECT_EQ(o.fault, gcm_fifo_dump_around);
}

// A family whose switch is on takes its slots at the first drain after the
// reset, and only those.
TEST_F(GcmFifoObserveTest, AFamilyWithItsSwitchOnTakesItsSlots)
{
    struct family_case {
        const char* name;
        const char* value;
        bool gcm_fifo_observers::*flag;          // or null
        // Pointer to a slot, not to a function: step and jump share this signature, so one field
        // serves both.
        void (*gcm_fifo_observers::*slot)(uint32_t, uint32_t, uint32_t);  // or null
    };
    const family_case cases[] = {
        {"GCM_RECDBG", "1", nullptr, &gcm_fifo_observers::jump},
        {"TCONST_FIFO", "1", nullptr, &gcm_fifo_observers::step},
        {"GCM_SUBCH7", "1", &gcm_fifo_observers::word_level, &gcm_fifo_observers::step},
    };
    for (const family_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before fresh(), so that the switch is already on when the diagnostics are reset and
        // then decide at the drain.
        EnvGuard env{{c.name, c.value}};
        fresh();
        ring.method(CLEAR_COLOR, {1});
        drain();
        const gcm_fifo_observers& o = g_gcm_fifo_observers;
        EXPECT_NE(o.*c.slot, nullptr);
        // The flag is just tested for null, never followed: GCM_RECDBG expects word_level false,
        // GCM_SUBCH7 true.
        EXPECT_EQ(o.word_level, c.flag != nullptr);
        EXPECT_EQ(o.drain_timed, nullptr);
        EXPECT_EQ(o.circling, nullptr);
    }
    EnvGuard prof{{"RSX_PROF", "1"}};
    fresh();
    // An empty ring will do, since the slots are chosen when a drain begins, not when a word is
    // read.
    drain();
    EXPECT_NE(g_gcm_fifo_observers.drain_timed, nullptr);
    EXPECT_EQ(g_gcm_fifo_observers.jump, nullptr);
}

} // namespace
