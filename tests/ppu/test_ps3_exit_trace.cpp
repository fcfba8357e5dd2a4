// The exit trace: line format, the switch, back-traces, the fault handler and
// the lines of a real process exit.
#include "runtime/ppu/ps3_exit_trace.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ps3_stdio.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The search restarts one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// In the child: only the switches of the case, nothing from the test
// process's caches.
// Only the cache and the exit trace are reset: the child is a fork of the
// test process and touches no more of its state than it needs.
void child_env(const char* trace, const char* trace_file = nullptr)
{
    // The fork inherits the environment of the test process, so each switch is removed first; a
    // case that passes null then really runs with the variable unset.
    for (const char* name : {"RT_EXIT_TRACE", "RT_EXIT_TRACE_FILE", "PS3_STDIO_UNBUFFERED",
                             "PS3_STDIO_FLUSH_MS", "PS3_MILESTONE_OUT"})
        host_unsetenv(name);
    // Null and "0" are different cases: null leaves the variable unset, which the exit trace
    // treats as on.
    if (trace)
        host_setenv("RT_EXIT_TRACE", trace);
    if (trace_file)
        host_setenv("RT_EXIT_TRACE_FILE", trace_file);
    // The resets come after the variables are in place. The trace decides its switch once, so a
    // decision kept from the parent would hide the values set above.
    ps3_env_reset_for_tests();
    ps3_exit_trace_reset_for_tests();
}

class Ps3ExitTrace : public RuntimeTest {
protected:
    // The switch is set before the base class SetUp and before the first trace call of a test,
    // because the first decision holds for the rest of the run.
    void SetUp() override
    {
        env.set("RT_EXIT_TRACE", "1");
        env.unset("RT_EXIT_TRACE_FILE");
        RuntimeTest::SetUp();
    }
    EnvGuard env;
};

// Parses one captured line with sscanf and then checks by position what sscanf is too lenient to
// notice, such as the leading newline and the zero padding.
TEST_F(Ps3ExitTrace, LineCarriesTimeUptimeThreadAndMessageInOneWrite)
{
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { ps3_exit_trace("hello %d", 5); }).err;
    unsigned h = 99, m = 99, sec = 99, ms = 9999;
    unsigned long long since = 0, tid = 0;
    char name[64] = {};
    int rest = -1;
    // Seven conversions are expected because %n stores a position and is not counted. A missing
    // ")" would still return 7 but leave rest at -1, which the check on rest below catches. The 63
    // in the name conversion leaves room for the terminator in name[64].
    ASSERT_EQ(std::sscanf(err.c_str(), "\n[exit-trace] %2u:%2u:%2u.%3u +%llums tid=%llu(%63[^)]) %n", &h, &m, &sec,
                          &ms, &since, &tid, name, &rest),
              7)
        << err;
    // A newline in a sscanf format matches any white space, even none, so the exact prefix is
    // compared here.
    EXPECT_EQ(err.substr(0, 14), "\n[exit-trace] ");
    // The prefix takes 14 characters, so hours sit at 14 and 15, ':' at 16, minutes at 17 and 18,
    // seconds at 20 and 21, and '.' at 22. The fixed positions hold only if the fields are padded
    // with zeros.
    EXPECT_EQ(err[16], ':');
    EXPECT_EQ(err[22], '.');
    EXPECT_LT(h, 24u);
    EXPECT_LT(m, 60u);
    // 60 is allowed for a leap second.
    EXPECT_LT(sec, 61u);
    EXPECT_LT(ms, 1000u);
    EXPECT_EQ(tid, host_thread_current_id());
    EXPECT_STREQ(name, "-") << "an unnamed thread shows '-'";
    ASSERT_GT(rest, 0);
    // Comparing the whole remainder also proves that nothing follows the one line.
    EXPECT_EQ(err.substr(static_cast<size_t>(rest)), "hello 5\n");

    // The 3000 characters exceed the line limit. The limit covers the prefix as well, so fewer
    // than 1398 of the x's survive, but the newline is still added after the cut.
    std::string long_err =
        log_capture_run(LOG_CAPTURE_ERR, [] { ps3_exit_trace("%s", std::string(3000, 'x').c_str()); }).err;
    EXPECT_EQ(long_err.size(), 1399u) << "cut to 1398 characters, then the newline";
    EXPECT_EQ(long_err.back(), '\n');
    EXPECT_EQ(long_err[long_err.size() - 2], 'x');
}

TEST_F(Ps3ExitTrace, ThreadNamesAreCutTo47AsciiCharacters)
{
    struct name_case {
        const char* name;
        const char* shown;
    };
    // The last name has 50 characters, 40 digits and 10 letters; cut to 47 it ends in "g". The
    // second has a two-byte and a three-byte UTF-8 character, and each becomes a single '?'.
    const name_case cases[] = {
        {"stdio flusher", "stdio flusher"},
        {"w\xC3\xB6rker \xE2\x82\xAC", "w?rker ?"},   // one '?' per character, not per byte
        {"0123456789012345678901234567890123456789abcdefghij", "0123456789012345678901234567890123456789abcdefg"},
    };
    for (const name_case& c : cases) {
        std::string err;
        // The thread entry is a lambda without captures, so it can serve as a plain function
        // pointer; the result string reaches it through this struct. Both live on this stack frame
        // and must outlast the thread.
        struct run_arg {
            std::string* err;
        } arg{&err};
        host_thread_options opts;
        opts.name = c.name;
        host_thread* t = host_thread_create(
            [](void* p) {
                static_cast<run_arg*>(p)->err->assign(
                    log_capture_run(LOG_CAPTURE_ERR, [] { ps3_exit_trace("named"); }).err);
            },
            &arg, opts);
        ASSERT_NE(t, nullptr);
        // The join must succeed before err is read, since the thread assigns to it.
        ASSERT_TRUE(host_thread_join(t, 5000000));
        host_thread_close(t);
        EXPECT_TRUE(contains(err, std::string("(") + c.shown + ") named\n")) << err;
    }
}

// With the switch off, the plain line, the back-trace and the detach line must all stay silent.
// The second half changes the variable without a reset, so the earlier decision has to stand.
TEST_F(Ps3ExitTrace, SwitchOffWritesNothingAndIsDecidedOnce)
{
    env.set("RT_EXIT_TRACE", "0");
    ps3_exit_trace_reset_for_tests();   // the trace decides its switch again
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        ps3_exit_trace("silent");
        ps3_exit_trace_bt("silent");
        ps3_exit_trace_tls(1);
    }).err;
    EXPECT_EQ(err, "");
    EXPECT_FALSE(ps3_exit_trace_enabled());

    env.set("RT_EXIT_TRACE", "1");
    EXPECT_FALSE(ps3_exit_trace_enabled()) << "decided once per run";
}

// Gives the back-trace a caller with a known address. It must not be inlined, or the return
// address would lie in the lambda that calls it.
__attribute__((noinline)) void bt_probe()
{
    ps3_exit_trace_bt("probe");
    // Keeps the call above from being the last action of the function. As a tail call it could
    // become a jump, and the first address recorded would then belong to the caller of bt_probe.
    __asm__ volatile("" ::: "memory");
}

TEST_F(Ps3ExitTrace, BackTraceStartsInTheCallerRelativeToTheProgram)
{
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { bt_probe(); }).err;
    const std::string tag = " probe host-bt rva:";
    size_t at = err.find(tag);
    ASSERT_NE(at, std::string::npos) << err;
    ASSERT_EQ(err.back(), '\n');
    std::vector<std::string> addrs;
    // Takes what follows the tag, without the final newline that the length leaves out through the
    // -1.
    std::string list = err.substr(at + tag.size(), err.size() - 1 - at - tag.size());
    // Each address must be preceded by one space: " 1A2B x7F00" gives "1A2B" and "x7F00". The last
    // address has no space after it, so npos ends the loop.
    for (size_t p = 0; p < list.size();) {
        ASSERT_EQ(list[p], ' ') << list;
        size_t end = list.find(' ', p + 1);
        addrs.push_back(list.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1));
        p = end == std::string::npos ? list.size() : end;
    }
    ASSERT_FALSE(addrs.empty());
    EXPECT_LE(addrs.size(), 24u);
    for (const std::string& a : addrs) {
        // An 'x' prefix marks an address outside the program image; it is removed before the check
        // for upper-case hex digits.
        std::string hex = a[0] == 'x' ? a.substr(1) : a;
        EXPECT_FALSE(hex.empty());
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
    }
    ASSERT_NE(addrs[0][0], 'x') << "the caller lies inside the program image";
    // The printed value is relative to the program base, so adding the base gives back the
    // absolute return address.
    uintptr_t first = host_program_base() + std::stoull(addrs[0], nullptr, 16);
    uintptr_t probe = reinterpret_cast<uintptr_t>(&bt_probe);
    EXPECT_GT(first, probe) << "the first address is the return address into the caller";
    // A return address lies behind the start of its function, and 256 bytes is a generous bound
    // for a function as small as bt_probe.
    EXPECT_LT(first, probe + 256);
}

// Calls the handler directly with made-up faults, so nothing really crashes. Every call must
// answer that the search goes on, whether or not the fault was reported.
TEST_F(Ps3ExitTrace, FaultHandlerReportsErrorCodesOnlyAndAtMost16Times)
{
    uintptr_t base = host_program_base();
    // The report shows these values again: the write flag and 0x1234 become "info=1,1234", and
    // base + 0x100 becomes both addr and "rva 0x100".
    host_fault av{host_fault_kind::access_violation, HOST_FAULT_CODE_ACCESS_VIOLATION, 0x1234, base + 0x100,
                  true, nullptr};
    host_fault read_av = av;
    read_av.is_write = false;
    host_fault ill{host_fault_kind::illegal_instruction, HOST_FAULT_CODE_ILLEGAL_INSTRUCTION, base + 0x200,
                   base + 0x200, false, nullptr};
    host_fault brk{host_fault_kind::breakpoint, HOST_FAULT_CODE_BREAKPOINT, base, base, false, nullptr};
    // Only the code differs from av, the kind is still an access violation. Its absence from the
    // output therefore shows that the code is what decides.
    host_fault cpp = av;
    cpp.code = 0xE06D7363;

    char addr[64];
    std::snprintf(addr, sizeof addr, "addr=0x%llX ", static_cast<unsigned long long>(base + 0x100));
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(ps3_exit_trace_veh(av), HOST_FAULT_CONTINUE_SEARCH);
        EXPECT_EQ(ps3_exit_trace_veh(read_av), HOST_FAULT_CONTINUE_SEARCH);
        EXPECT_EQ(ps3_exit_trace_veh(ill), HOST_FAULT_CONTINUE_SEARCH);
        EXPECT_EQ(ps3_exit_trace_veh(brk), HOST_FAULT_CONTINUE_SEARCH);
        EXPECT_EQ(ps3_exit_trace_veh(cpp), HOST_FAULT_CONTINUE_SEARCH);
    }).err;
    EXPECT_TRUE(contains(err, std::string("unresolved exception code=0xC0000005 ") + addr + "(rva 0x100) info=1,1234\n"))
        << err;
    EXPECT_TRUE(contains(err, "(rva 0x100) info=0,1234\n")) << err;
    EXPECT_TRUE(contains(err, "unresolved exception code=0xC000001D ")) << err;
    // The two info values are filled in for access violations only: this fault carries base +
    // 0x200 as its address too, yet prints "0,0".
    EXPECT_TRUE(contains(err, "(rva 0x200) info=0,0\n")) << err;
    EXPECT_EQ(count_of(err, "unresolved exception"), 3u) << "no breakpoint, no C++ exception";
    EXPECT_EQ(count_of(err, "exception host-bt rva:"), 3u);

    std::string more = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 20; ++i)
            ps3_exit_trace_veh(av);
    }).err;
    // Three reports came from the first capture, so 13 of these 20 calls may still write. The
    // breakpoint and the C++ exception used up none of the 16.
    EXPECT_EQ(count_of(more, "unresolved exception"), 13u) << "16 per run in all";
}

TEST_F(Ps3ExitTrace, ProcessDetachLineIsWrittenOnce)
{
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        ps3_exit_trace_tls(300);
        ps3_exit_trace_tls(300);
    }).err;
    // The code appears in decimal and in hex: 300 is 0x12C. The second call adds nothing.
    EXPECT_EQ(count_of(err, "process detach (ExitProcess path) exit code=300 (0x12C)\n"), 1u) << err;
}

TEST(Ps3ExitTraceProcess, NormalExitTracesStartAndExitUnlessSwitchedOff)
{
    struct exit_case {
        const char* trace;   // RT_EXIT_TRACE, null: unset
        bool on;
    };
    // Unset counts as on, and so does a word such as "yes". A value that merely begins with '0',
    // such as "0ff", counts as off.
    const exit_case cases[] = {{nullptr, true}, {"1", true}, {"yes", true}, {"0", false}, {"0ff", false}};
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.trace ? c.trace : "(unset)");
        log_capture_child child = log_capture_run_child([&] {
            child_env(c.trace);
            ps3_stdio_init();
            ps3_exit_trace("from the title");
            return 0;
        });
        ASSERT_TRUE(child.exited);
        const std::string& err = child.text.err;
        if (!c.on) {
            // Only the tag is checked, because the buffering message of ps3_stdio_init still goes
            // to standard error when the trace is off.
            EXPECT_FALSE(contains(err, "[exit-trace]")) << err;
            continue;
        }
        size_t on = err.find("on (pid " + std::to_string(child.pid) + "); RT_EXIT_TRACE=0 turns it off\n");
        size_t title = err.find("from the title\n");
        size_t exit = err.find("exit() called: atexit handlers running\n");
        size_t bt = err.find("exit() host-bt rva: ");
        ASSERT_NE(on, std::string::npos) << err;
        ASSERT_NE(exit, std::string::npos) << err;
        ASSERT_NE(bt, std::string::npos) << err;
        // The position of the title line needs no check of its own: npos is the largest size_t, so
        // a missing line would fail the next comparison.
        EXPECT_LT(on, title);
        EXPECT_LT(title, exit);
        EXPECT_LT(exit, bt);
        // The child returns from its body without noting a code or calling host_exit_now, so the
        // detach line has no code to report and is left out.
        EXPECT_FALSE(contains(err, "process detach")) << "no exit code was noted";
    }
}

TEST(Ps3ExitTraceProcess, TheRuntimesExitRoadWritesTheDetachLineLastWithItsCode)
{
    // host_exit_now ends with _exit, past the destructor hook; from the main
    // thread and from another one, with a code the platform reports as unsigned.
    const struct {
        bool other_thread;
        int code;
        const char* line;
    } cases[] = {
        {false, 7, "process detach (ExitProcess path) exit code=7 (0x7)\n"},
        {true, 300, "process detach (ExitProcess path) exit code=300 (0x12C)\n"},
        {false, -1, "process detach (ExitProcess path) exit code=4294967295 (0xFFFFFFFF)\n"},
    };
    for (const auto& c : cases) {
        // The body has no return statement because host_exit_now does not come back, so the int
        // result type has to be spelled out.
        log_capture_child child = log_capture_run_child([&]() -> int {
            child_env(nullptr);
            ps3_stdio_init();
            // There is no newline and no flush, so the text is still in the stdio buffer when the
            // exit begins. _exit does not write such buffers, which leaves the flush to the exit
            // road itself.
            std::printf("buffered title output");
            // The process ends inside the thread, so this join does not return and the call below
            // serves only the cases on the main thread.
            if (c.other_thread)
                std::thread([&] { host_exit_now(c.code); }).join();
            host_exit_now(c.code);
        });
        ASSERT_TRUE(child.exited) << c.code;
        // The parent sees only the low 8 bits of the code: 300 arrives as 44 and -1 as 255. The
        // trace line keeps all 32 bits.
        EXPECT_EQ(child.exit_code, c.code & 0xFF);
        const std::string& err = child.text.err;
        EXPECT_EQ(count_of(err, "process detach"), 1u) << err;
        const size_t exit = err.find("exit() host-bt rva: ");
        const size_t detach = err.find(c.line);
        ASSERT_NE(exit, std::string::npos) << err;
        ASSERT_NE(detach, std::string::npos) << err;
        EXPECT_LT(exit, detach) << "after the exit handlers";
        EXPECT_EQ(err.substr(detach + std::strlen(c.line)), "") << "the last line";
        EXPECT_EQ(child.text.out, "buffered title output") << "the console buffer is flushed";
    }
}

TEST(Ps3ExitTraceProcess, TraceFileGetsTheSameLinesAppended)
{
    // The file starts with a line of its own, so a trace that truncated instead of appending would
    // be noticed.
    std::string path = log_capture_temp_path("exit-trace");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("earlier run\n", f);
    std::fclose(f);

    log_capture_child child = log_capture_run_child([&] {
        child_env(nullptr, path.c_str());
        ps3_stdio_init();
        // Only notes the code and does not end the process; the normal return below then runs the
        // exit handlers and the destructor hook.
        ps3_exit_trace_note_exit_code(7);
        return 7;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 7);
    std::string file = log_capture_read_file(path);
    // Removed before its text is checked, so a failing check below leaves no file behind.
    std::remove(path.c_str());

    EXPECT_EQ(file.rfind("earlier run\n\n[exit-trace] ", 0), 0u) << file;
    // The four are the "on" line, the "exit() called" line, its back-trace and the detach line.
    EXPECT_EQ(count_of(file, "[exit-trace]"), 4u) << file;
    EXPECT_TRUE(contains(file, "on (pid ")) << file;
    EXPECT_TRUE(contains(file, "exit() called: atexit handlers running\n")) << file;
    // The destructor hook runs after the exit handlers, with the noted code.
    size_t exit = file.find("exit() host-bt rva: ");
    size_t detach = file.find("process detach (ExitProcess path) exit code=7 (0x7)\n");
    ASSERT_NE(detach, std::string::npos) << file;
    EXPECT_LT(exit, detach);

    // Standard error also carries the stdio message, so only the trace lines are gathered, each
    // from its leading newline through its closing one. The search for the closing newline starts
    // at at + 1 to skip the leading one.
    std::string err_lines;
    for (size_t at = child.text.err.find("\n[exit-trace]"); at != std::string::npos;
         at = child.text.err.find("\n[exit-trace]", at + 1))
        err_lines += child.text.err.substr(at, child.text.err.find('\n', at + 1) + 1 - at);
    EXPECT_EQ(err_lines, file.substr(std::string("earlier run\n").size())) << "standard error gets the same lines";
}

} // namespace
