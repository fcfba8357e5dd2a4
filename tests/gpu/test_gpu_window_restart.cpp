// The renderer's window thread over several starts in one process: every
// shutdown asks its own thread to destroy the window, so the thread ends with
// the shutdown instead of being waited for and left behind.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_clock.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Threads of this process whose kernel name is `name`.
int threads_named(const char* name)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            continue;
        char comm[64] = {};
        if (std::fgets(comm, sizeof comm, f)) {
            comm[std::strcspn(comm, "\n")] = 0;
            if (std::strcmp(comm, name) == 0)
                ++n;
        }
        std::fclose(f);
    }
    closedir(d);
    return n;
}

// How a start ends: the window closed by its user first (the pump then asks for
// the destruction), or the renderer shut down with the window still open.
enum class ending { closed_then_shutdown, shutdown_alone };

struct restart_case {
    const char* what;
    ending first;
    ending second;
};

class RendererWindowRestart : public RuntimeTest, public ::testing::WithParamInterface<restart_case> {};

void run_one_start(ending how, int start)
{
    SCOPED_TRACE(testing::Message() << "start " << start);
    rsx_d3d12_backend_set_window_mode(0, 1);   // hidden: a window in memory, no X needed
    gpu_window* w = d3d12_window_setup(64, 48, "restart");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(d3d12_window_thread_on(), 1);
    ASSERT_EQ(threads_named("d3d12 window"), 1);
    d3d12_renderer& rd = d3d12_rd();
    rd.d3d.hwnd = w;
    if (how == ending::closed_then_shutdown) {
        gpu_window_post_message(w, gpu_wm_close, 0, 0);
        const uint64_t end = host_clock_ms() + 5000;
        while (rd.d3d.close_requested.load() == 0 && host_clock_ms() < end)
            host_sleep_ms(1);
        ASSERT_NE(rd.d3d.close_requested.load(), 0u);
        EXPECT_EQ(rsx_d3d12_backend_pump_messages(), -1);
    }
    d3d12_window_teardown(w);
    rd.d3d.hwnd = nullptr;
    rd.d3d.close_requested.store(0);
    // The teardown joins the thread; the kernel drops the thread's entry from
    // /proc a moment after the join returns, so its absence is awaited, briefly.
    const uint64_t gone_by = host_clock_ms() + 2000;
    while (threads_named("d3d12 window") != 0 && host_clock_ms() < gone_by)
        host_sleep_ms(1);
    EXPECT_EQ(threads_named("d3d12 window"), 0);
}

TEST_P(RendererWindowRestart, EveryShutdownEndsItsOwnWindowThread)
{
    const restart_case& c = GetParam();
    ASSERT_EQ(threads_named("d3d12 window"), 0);
    run_one_start(c.first, 1);
    run_one_start(c.second, 2);
    run_one_start(c.second, 3);
}

const restart_case k_cases[] = {
    {"ShutdownAlone", ending::shutdown_alone, ending::shutdown_alone},
    {"ClosedThenShutdown", ending::closed_then_shutdown, ending::closed_then_shutdown},
    {"ClosedFirstThenShutdownAlone", ending::closed_then_shutdown, ending::shutdown_alone},
    {"ShutdownAloneThenClosed", ending::shutdown_alone, ending::closed_then_shutdown},
};

INSTANTIATE_TEST_SUITE_P(Starts, RendererWindowRestart, ::testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<restart_case>& i) { return std::string(i.param.what); });

} // namespace
