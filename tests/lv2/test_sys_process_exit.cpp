// Ending the process at the title's request: the firmware import and system
// calls 3 and 22 record the code and end the process with it through the exit
// path (exit handlers run, static destructors do not), unless a hold switch
// parks the calling thread.
#include "runtime/host/host_exit.h"
#include "runtime/lv2/kernel/sys_process_exit.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/host/host_env.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Runs in the child's exit path: shows what sys_process_exit recorded.
void report_recorded_exit()
{
    std::fprintf(stderr, "recorded code=%d called=%d\n", g_sys_process_exit_code.load(),
                 g_sys_process_exit_called.load());
}

TEST(SysProcessExit, ImportEndsTheProcessWithTheCodeThroughTheExitPath)
{
    log_capture_child child = log_capture_run_child([] {
        host_on_exit(report_recorded_exit);
        sys_process_exit(0xFFFFFFFF00000007ull, 0, 0, 0, 0, 0, 0, 0);
        return 99;   // not reached
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 7);
    EXPECT_EQ(child.text.out, "[sysPrxForUser] sys_process_exit(code=7)\n");
    EXPECT_NE(child.text.err.find("recorded code=7 called=1\n"), std::string::npos) << child.text.err;
}

// A static object a title thread still uses when another thread ends the process.
struct in_use_at_exit {
    ~in_use_at_exit() { std::fprintf(stderr, "static destructor ran\n"); }
    std::atomic<uint64_t> uses{0};
};

TEST(SysProcessExit, EndsWithoutStaticDestructorsWhileOtherThreadsRun)
{
    log_capture_child child = log_capture_run_child([] {
        static in_use_at_exit shared;
        host_on_exit(report_recorded_exit);
        std::printf("buffered line");   // no newline: only the exit path's flush writes it
        std::thread([] {
            for (;;)
                shared.uses.fetch_add(1, std::memory_order_relaxed);
        }).detach();
        while (shared.uses.load() == 0)
            std::this_thread::yield();
        sys_process_exit(9, 0, 0, 0, 0, 0, 0, 0);
        return 99;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 9);
    EXPECT_EQ(child.text.out, "buffered line[sysPrxForUser] sys_process_exit(code=9)\n");
    EXPECT_NE(child.text.err.find("recorded code=9 called=1\n"), std::string::npos) << child.text.err;
    EXPECT_EQ(child.text.err.find("static destructor ran"), std::string::npos) << child.text.err;
}

TEST(SysProcessExit, SystemCalls3And22EndInTheImportAfterAnExitTraceLine)
{
    for (uint32_t num : {3u, 22u}) {
        log_capture_child child = log_capture_run_child([num] {
            host_on_exit(report_recorded_exit);
            lv2_register_all_syscalls(g_lv2_syscalls);
            ppu_context ctx = PpuContextBuilder().r(11, num).r(3, 0x2A).lr(0x00012340).build();
            lv2_try_syscall(&ctx);
            return 99;
        });
        ASSERT_TRUE(child.exited) << num;
        EXPECT_EQ(child.exit_code, 0x2A) << num;
        EXPECT_NE(child.text.err.find("guest sys_process_exit (syscall " + std::to_string(num) +
                                      ") code=0x2A lr=0x00012340"),
                  std::string::npos)
            << child.text.err;
        EXPECT_NE(child.text.err.find("recorded code=42 called=1\n"), std::string::npos);
        EXPECT_EQ(child.text.out, "[sysPrxForUser] sys_process_exit(code=42)\n");
    }
}

TEST(SysProcessExit, HoldSwitchesParkTheCallingThreadWhileOthersGoOn)
{
    const struct {
        const char* var;
        const char* out;
    } cases[] = {
        {"ZARN_NOEXIT", "[sysPrxForUser] sys_process_exit(code=5)\n"
                        "[sysPrxForUser] sys_process_exit IGNORED (ZARN_NOEXIT) -- parking thread\n"},
        {"DRAVELIN_HOLD", "[sysPrxForUser] sys_process_exit(code=5)\n"},
    };
    for (const auto& c : cases) {
        log_capture_child child = log_capture_run_child([&c] {
            setenv(c.var, "1", 1);
            ps3_env_reset_for_tests();   // in the child: the switch is read anew
            std::thread([] { sys_process_exit(5, 0, 0, 0, 0, 0, 0, 0); }).detach();
            for (int i = 0; i < 2000 && !g_sys_process_exit_called.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Give a thread that would exit time to do so.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::fflush(stdout);
            return g_sys_process_exit_code.load() == 5 ? 0 : 1;
        });
        ASSERT_TRUE(child.exited) << c.var;
        EXPECT_EQ(child.exit_code, 0) << c.var << ": the process outlived the call";
        EXPECT_EQ(child.text.out, c.out) << c.var;
    }
}

} // namespace
