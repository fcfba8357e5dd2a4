// Buffered console output. Every case runs in a child process: the buffers, the
// flusher and the exit, abort and crash handlers are process-wide for good.
#include "runtime/ppu/ps3_stdio.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using env_list = std::vector<std::pair<const char*, const char*>>;

// In the child: a clean switch set (nothing inherited from the test process's
// caches), then the variables of the case.
// Only the cache and the exit trace are reset: the child is a fork of the
// test process and touches no more of its state than it needs.
void child_env(const env_list& vars)
{
    // Clears before it sets, so a switch that the case does not list is unset in the child
    // whatever the test process had.
    for (const char* name : {"RT_EXIT_TRACE", "RT_EXIT_TRACE_FILE", "PS3_STDIO_UNBUFFERED",
                             "PS3_STDIO_FLUSH_MS", "PS3_MILESTONE_OUT"})
        host_unsetenv(name);
    for (const auto& [name, value] : vars)
        host_setenv(name, value);
    // Must follow the changes above, or the child could go on with values cached before the fork.
    ps3_env_reset_for_tests();
    ps3_exit_trace_reset_for_tests();
}

void raw_out(const char* text)
{
    host_raw_write(HOST_STDOUT, text, std::strlen(text));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Only a whole number from 1 to 10000 is accepted, so "20ms" is refused and not read as 20. An
// empty value acts like an unset one: it gives 50 without a message.
TEST(Ps3Stdio, FlushIntervalOutOfRangeOrNotANumberFallsBackTo50)
{
    struct flush_case {
        const char* value;   // null: unset
        const char* ignored; // expected message, null for none
        const char* every;
    };
    const flush_case cases[] = {
        {"0", "[stdio] PS3_STDIO_FLUSH_MS=0 ignored (1..10000), using 50\n", "flushed every 50 ms"},
        {"10001", "[stdio] PS3_STDIO_FLUSH_MS=10001 ignored (1..10000), using 50\n", "flushed every 50 ms"},
        {"20ms", "[stdio] PS3_STDIO_FLUSH_MS=20ms ignored (1..10000), using 50\n", "flushed every 50 ms"},
        {"20", nullptr, "flushed every 20 ms"},
        {"10000", nullptr, "flushed every 10000 ms"},
        {"", nullptr, "flushed every 50 ms"},
        {nullptr, nullptr, "flushed every 50 ms"},
    };
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        log_capture_child child = log_capture_run_child([&] {
            // The exit trace would write to standard error as well; with it off, the message about
            // the ignored value can be expected at the very start of the text.
            env_list vars = {{"RT_EXIT_TRACE", "0"}};
            if (c.value)
                vars.emplace_back("PS3_STDIO_FLUSH_MS", c.value);
            child_env(vars);
            ps3_stdio_init();
            return 0;
        });
        ASSERT_TRUE(child.exited);
        // Compares both ways: the message must appear for a refused value and must be absent for
        // an accepted one.
        EXPECT_EQ(contains(child.text.err, "ignored"), c.ignored != nullptr) << child.text.err;
        if (c.ignored) {
            EXPECT_EQ(child.text.err.rfind(c.ignored, 0), 0u) << child.text.err;
        }
        EXPECT_TRUE(contains(child.text.err,
                             std::string("[stdio] stdout/stderr buffered (64 KB each), ") + c.every +
                                 " (PS3_STDIO_UNBUFFERED=1: unbuffered)\n"))
            << child.text.err;
    }
}

// Raw writes bypass the buffers, so "MARK" shows where buffered text was at
// that moment.
TEST(Ps3Stdio, OutputIsHeldUntilTheFlusherOrTheExitWritesIt)
{
    struct order_case {
        const char* name;
        const char* flush_ms;
        const char* unbuffered;
        // Runs in the child between the buffered text and the raw mark, so the order of the two in
        // the output shows whether this step flushed.
        void (*between)();
        const char* expected;
    };
    // The interval of 10000 ms keeps the periodic flush out of the way, so only the step under
    // test can put "text" first. The interval case instead sleeps 200 ms, about twenty periods of
    // 10 ms, to leave room for a slow machine.
    const order_case cases[] = {
        {"held until exit", "10000", nullptr, [] {}, "MARK\ntext\n"},
        {"flusher interval", "10", nullptr, [] { host_sleep_ms(200); }, "text\nMARK\n"},
        {"crash flush asks the flusher", "10000", nullptr, [] { ps3_stdio_flush_crash(); }, "text\nMARK\n"},
        {"direct flush", "10000", nullptr, [] { ps3_stdio_flush(); }, "text\nMARK\n"},
        {"unbuffered", "10000", "1", [] {}, "text\nMARK\n"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture_child child = log_capture_run_child([&] {
            env_list vars = {{"RT_EXIT_TRACE", "0"}, {"PS3_STDIO_FLUSH_MS", c.flush_ms}};
            if (c.unbuffered)
                vars.emplace_back("PS3_STDIO_UNBUFFERED", c.unbuffered);
            child_env(vars);
            ps3_stdio_init();
            std::printf("text\n");
            c.between();
            raw_out("MARK\n");
            return 0;
        });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.text.out, c.expected);
        // The message about buffering appears only when buffering is on, so its absence confirms
        // that the unbuffered switch took effect.
        EXPECT_EQ(contains(child.text.err, "[stdio] stdout/stderr buffered"), c.unbuffered == nullptr)
            << child.text.err;
    }
}

TEST(Ps3Stdio, CrashOutsideAnyHandlerStillWritesTheBufferedOutput)
{
    log_capture_child child = log_capture_run_child([] {
        child_env({{"PS3_STDIO_FLUSH_MS", "10000"}});
        ps3_stdio_init();
        std::printf("out before crash\n");
        std::fprintf(stderr, "err before crash\n");
        // Address 16 is not mapped, so the store faults. Being volatile, neither the value nor the
        // store can be optimised away.
        volatile uintptr_t bad = 16;
        *reinterpret_cast<volatile int*>(bad) = 1;
        return 0;
    });
    // The handlers report and flush but do not swallow the fault; the child must still die of
    // SIGSEGV so that its parent sees a crash.
    ASSERT_FALSE(child.exited) << child.text.err;
    EXPECT_EQ(child.signal, SIGSEGV);
    EXPECT_EQ(child.text.out, "out before crash\n");
    const std::string& err = child.text.err;
    size_t veh = err.find("unresolved exception code=0xC0000005 addr=0x");
    size_t bt = err.find("exception host-bt rva: ");
    size_t filter = err.find("unhandled exception filter: code=0xC0000005 addr=0x");
    // Only the presence of this text is required. Its place among the trace lines is left open,
    // because it waits in a buffer while they are written.
    size_t text = err.find("err before crash\n");
    ASSERT_NE(veh, std::string::npos) << err;
    ASSERT_NE(bt, std::string::npos) << err;
    ASSERT_NE(filter, std::string::npos) << err;
    ASSERT_NE(text, std::string::npos) << err;
    // The handler reports first with its back-trace, and the filter for unhandled faults comes
    // after it. Both must show up, since no handler in the child takes the fault.
    EXPECT_LT(veh, bt);
    EXPECT_LT(bt, filter);
    // The leading 1 marks a write, and the address is printed in hex, so 16 appears as 10.
    EXPECT_TRUE(contains(err, "info=1,10\n")) << "a write to address 0x10";
}

// abort() runs no exit handlers and need not flush open streams, so with an interval of 10000 ms
// the buffered line can be expected only if the abort handler writes it.
TEST(Ps3Stdio, AbortIsTracedAndFlushesFirst)
{
    log_capture_child child = log_capture_run_child([] {
        child_env({{"PS3_STDIO_FLUSH_MS", "10000"}});
        ps3_stdio_init();
        std::printf("out before abort\n");
        std::abort();
        return 0;
    });
    ASSERT_FALSE(child.exited);
    // The signal must still end the process after the handler has traced and flushed.
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.text.out, "out before abort\n");
    EXPECT_TRUE(contains(child.text.err, "SIGABRT: abort() (std::terminate's default ends here too)\n"))
        << child.text.err;
    EXPECT_TRUE(contains(child.text.err, "abort host-bt rva: ")) << child.text.err;
}

} // namespace
