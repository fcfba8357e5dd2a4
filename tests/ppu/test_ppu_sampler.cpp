// The sampling profiler: a busy translated function among idle threads is named
// first; with PS3_SAMPLE_MAIN a thread waiting outside translated code is
// counted against the translated function found on its stack; no step that may
// lock or allocate runs while a thread is held; the offset file has its fixed
// name; the report times; nothing runs or prints without PS3_SAMPLE.
#include "runtime/ppu/diag/ppu_sampler.h"

#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t FN_BUSY = 0x00040000;
constexpr uint32_t FN_IDLE = 0x00040800;
constexpr uint32_t FN_WAITER = 0x00041000;

std::atomic<bool> s_stop{false};
std::atomic<uint64_t> s_spins{0};
std::atomic<uint64_t> s_busy_tid{0};

// Spins without calling anything, so that its samples lie inside it.
__attribute__((noinline)) void busy_fn(ppu_context*)
{
    s_busy_tid.store(host_thread_current_id());
    while (!s_stop.load(std::memory_order_relaxed))
        s_spins.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((noinline)) void idle_fn(ppu_context*)
{
    s_spins.fetch_add(1);
}

host_event s_idle_event;

void idle_thread(void*)
{
    host_event_wait(&s_idle_event, -1);
}

void busy_thread(void*)
{
    ppu_context ctx{};
    busy_fn(&ctx);
}

class PpuSamplerTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer delivers asynchronous signals only at its own
        // interceptors: no interrupted instruction lies in the code sampled.
        GTEST_SKIP() << "samples need asynchronous signals";
#endif
        GuestMemoryTest::SetUp();
        ppu_registry_reset_for_tests();
        ppu_indirect_reset_for_tests();
        ppu_samp_reset_for_tests();
        ppu_hang_reset_for_tests();
        s_stop.store(false);
        s_busy_tid.store(0);
    }
    void TearDown() override
    {
#if defined(__SANITIZE_THREAD__)
        return;
#endif
        ppu_samp_reset_for_tests();
        ppu_registry_reset_for_tests();
        ppu_indirect_reset_for_tests();
        ppu_hang_reset_for_tests();
        GuestMemoryTest::TearDown();
    }
};

TEST_F(PpuSamplerTest, ABusyTranslatedFunctionAmongIdleThreadsIsNamedFirst)
{
    TempDir logs;
    EnvGuard env{{"PS3_SAMPLE_RVAS", "../../any/name.txt"}};
    ppu_diag_set_log_dir(logs.path().c_str());
    ppu_register_function(FN_BUSY, busy_fn);
    ppu_register_function(FN_IDLE, idle_fn);
    host_event_init(&s_idle_event, true, false);
    std::vector<host_thread*> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(host_thread_create(idle_thread, nullptr, host_thread_options{}));
    threads.push_back(host_thread_create(busy_thread, nullptr, host_thread_options{}));
    while (s_busy_tid.load() == 0)
        std::this_thread::yield();

    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                ppu_samp_init();
                                // A hold that times out on a loaded machine drops its
                                // sample, so the rounds go on until each of the four
                                // threads could have been sampled 40 times.
                                for (int round = 0; round < 400 && ppu_samp_probe_read().samples < 40u * 4;
                                     ++round) {
                                    ppu_samp_round();
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                }
                                ppu_samp_report(500);
                            }).err;
    s_stop.store(true);
    host_event_set(&s_idle_event);
    for (host_thread* t : threads) {
        host_thread_join(t, -1);
        host_thread_close(t);
    }

    // The SPU entries are the title's translated units (the SPU program's 22 functions, the SPURS
    // job's one, the SPURS policy module's one and the SPURS task program's one), linked into every
    // program with its PPU functions.
    EXPECT_NE(err.find("[samp] map: 2 PPU + 25 SPU entries\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[samp] pdata self-check: func_0004"), std::string::npos) << err;
    EXPECT_NE(err.find("-> resolves, start MATCHES\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[samp] --- report at t=500ms ---\n"), std::string::npos) << err;
    const size_t first = err.find("[samp]   ");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.substr(first, 30), "[samp]   100.0%  func_00040000") << err;
    EXPECT_EQ(err.find("%  func_00040800"), std::string::npos) << err;
    EXPECT_NE(err.find("[samp] guest-tid " + std::to_string(static_cast<uint32_t>(s_busy_tid.load())) + ": "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[samp] host "), std::string::npos) << "idle threads wait in a host module\n" << err;

    const ppu_samp_probe probe = ppu_samp_probe_read();
    EXPECT_GE(probe.samples, 40u * 4);
    EXPECT_EQ(probe.unsafe_while_held, 0u) << "no lock or allocation while a thread is held";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(logs.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"samp_rvas.txt"});
    const std::string rvas = log_capture_read_file(logs.path() + "/samp_rvas.txt");
    EXPECT_EQ(rvas.rfind("# ", 0), 0u) << rvas;
    EXPECT_GE(std::count(rvas.begin(), rvas.end(), '\n'), 40 * 4 + 1);
}

// The SPU function registry's entries join the map through the PPU core's hook:
// samples inside an SPU function count against its local-store address.
__attribute__((noinline)) void busy_spu_fn(ppu_context*)
{
    s_busy_tid.store(host_thread_current_id());
    while (!s_stop.load(std::memory_order_relaxed))
        s_spins.fetch_add(2, std::memory_order_relaxed);
}

uint32_t one_spu_function(ppu_host_guest_pair* out, uint32_t cap)
{
    if (cap > 0)
        out[0] = {reinterpret_cast<uintptr_t>(busy_spu_fn), 0x1200};
    return 1;
}

void busy_spu_thread(void*)
{
    ppu_context ctx{};
    busy_spu_fn(&ctx);
}

TEST_F(PpuSamplerTest, SamplesInAnSpuFunctionCountAgainstItsLocalStoreAddress)
{
    ppu_register_function(FN_IDLE, idle_fn);
    const auto saved = g_ppu_hooks.spu_functions;
    g_ppu_hooks.spu_functions = one_spu_function;
    host_thread* busy = host_thread_create(busy_spu_thread, nullptr, host_thread_options{});
    while (s_busy_tid.load() == 0)
        std::this_thread::yield();

    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                ppu_samp_init();
                                for (int round = 0; round < 20; ++round) {
                                    ppu_samp_round();
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                }
                                ppu_samp_report(500);
                            }).err;
    s_stop.store(true);
    host_thread_join(busy, -1);
    host_thread_close(busy);
    g_ppu_hooks.spu_functions = saved;

    EXPECT_NE(err.find("[samp] map: 1 PPU + 1 SPU entries\n"), std::string::npos) << err;
    const size_t first = err.find("[samp]   ");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.substr(first, 32), "[samp]   100.0%  spu_LS_00001200") << err;
}

// Threads that allocate and free all the time while they are sampled with every
// counting step on: the sampler never waits for a lock a held thread owns (a
// deadlock would end the child by its time limit).
TEST_F(PpuSamplerTest, SamplingThreadsThatAllocateNeverDeadlocks)
{
    const log_capture_child child = log_capture_run_child(
        [&] {
            TempDir logs;
            EnvGuard env{{"PS3_SAMPLE_RVAS", "1"}};
            ppu_diag_set_log_dir(logs.path().c_str());
            ppu_register_function(FN_BUSY, busy_fn);
            std::atomic<bool> stop{false};
            std::vector<std::thread> hammers;
            for (int i = 0; i < 3; ++i)
                hammers.emplace_back([&] {
                    while (!stop.load(std::memory_order_relaxed)) {
                        std::vector<std::string> v(16, std::string(100, 'x'));
                        std::printf("%s", v[3].c_str() + 100);
                    }
                });
            ppu_samp_init();
            for (int round = 0; round < 300; ++round) {
                ppu_samp_round();
                if (round % 50 == 49)
                    ppu_samp_report(round);
            }
            stop.store(true);
            for (std::thread& t : hammers)
                t.join();
            return ppu_samp_probe_read().unsafe_while_held == 0 ? 0 : 3;
        },
        false, 20000);
    EXPECT_FALSE(child.timed_out);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
}

// PS3_SAMPLE_MAIN: only the boot thread is sampled; waiting in the C library,
// outside translated code, it is counted against the translated function whose
// return address lies on its stack.
std::atomic<bool> s_waiter_ready{false};

__attribute__((noinline)) void waiter_fn(ppu_context*)
{
    s_waiter_ready.store(true);
    while (!s_stop.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    s_spins.fetch_add(1);
}

TEST_F(PpuSamplerTest, MainModeCountsAWaitAgainstTheTranslatedCallerOnTheStack)
{
    EnvGuard env{{"PS3_SAMPLE_MAIN", "1"}};
    ppu_register_function(FN_WAITER, waiter_fn);
    std::string err;
    std::atomic<bool> inited{false};
    std::thread boot([&] {
        err = log_capture_run(LOG_CAPTURE_ERR, [&] { ppu_samp_init(); }).err;
        inited.store(true);
        ppu_context ctx{};
        waiter_fn(&ctx);
    });
    while (!inited.load() || !s_waiter_ready.load())
        std::this_thread::yield();
    for (int round = 0; round < 30; ++round) {
        ppu_samp_round();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s_stop.store(true);
    boot.join();
    err = log_capture_run(LOG_CAPTURE_ERR, [&] { ppu_samp_report(1000); }).err;
    EXPECT_NE(err.find(" in guest code (100.0%)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[samp]   100.0%  func_00041000  ("), std::string::npos) << err;
    EXPECT_EQ(err.find("[samp] host "), std::string::npos) << "every sample found its translated caller\n" << err;
}

TEST(PpuSamplerSchedule, ReportsFallDueAtTheDoublingTimesThenEveryTenSeconds)
{
    const uint64_t expect[] = {500, 1000, 2000, 4000, 8000, 18000, 28000, 38000};
    uint64_t t = 0;
    for (uint64_t due : expect) {
        t = ppu_samp_next_due(t);
        EXPECT_EQ(t, due);
    }
    EXPECT_EQ(ppu_samp_next_due(18500), 28000u);
}

// Without PS3_SAMPLE no sampler starts and nothing is printed, even with the
// poke address set; with PS3_SAMPLE=0 the interval is 5 ms.
TEST(PpuSamplerStart, NothingWithoutTheSwitchAndFiveMillisecondsForZero)
{
    struct start_case {
        const char* sample;
        const char* expect;
    };
    for (const start_case& c : {start_case{nullptr, ""}, start_case{"0", "[samp] sampling every 5 ms\n"},
                                start_case{"x", "[samp] sampling every 5 ms\n"},
                                start_case{"7", "[samp] sampling every 7 ms\n"}}) {
        SCOPED_TRACE(c.sample ? c.sample : "unset");
        const log_capture_child child = log_capture_run_child([&] {
            EnvGuard env{{"PS3_SAMPLE", c.sample}, {"PPU_POKE_ADDR", nullptr}};
            ps3_sampler_start();
            ps3_sampler_start();
            return 0;
        });
        ASSERT_TRUE(child.exited);
        if (!c.sample) {
            EXPECT_EQ(child.text.err, "");
        } else {
            EXPECT_NE(child.text.err.find(c.expect), std::string::npos) << child.text.err;
            const size_t at = child.text.err.find(c.expect);
            EXPECT_EQ(child.text.err.find("sampling every", at + std::strlen(c.expect)), std::string::npos);
        }
    }
}

// The poke thread writes its value over and over and breaks the reservations on
// its word, and only those (in a child: the thread runs until the process ends).
using PpuPokeTest = GuestMemoryTest;

TEST_F(PpuPokeTest, ThePokeThreadHoldsTheWordAndBreaksReservationsOnIt)
{
    constexpr uint32_t POKE_EA = 0x00290000;
    const log_capture_child child = log_capture_run_child([&] {
        EnvGuard env{{"PS3_SAMPLE", nullptr},
                     {"PPU_POKE_ADDR", "290000"},
                     {"PPU_POKE_VAL", "12345678"},
                     {"PPU_POKE_MS", "0"}};
        static ppu_context on_word{}, elsewhere{};
        ppu_resv_register(&on_word);
        ppu_resv_register(&elsewhere);
        ppu_resv_addr_store(&on_word, POKE_EA);
        ppu_resv_addr_store(&elsewhere, POKE_EA + 4);
        // The poke thread writes the word atomically; so does the test.
        auto word = [&] { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(vm_base + POKE_EA)); };
        ps3_sampler_start();
        for (int i = 0; i < 2000 && word().load() != __builtin_bswap32(0x12345678u); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        word().store(0);
        for (int i = 0; i < 2000 && word().load() != __builtin_bswap32(0x12345678u); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (word().load() != __builtin_bswap32(0x12345678u))
            return 2;
        if (ppu_resv_addr_load(&on_word) != PPU_RESV_BROKEN || ppu_resv_addr_load(&elsewhere) != POKE_EA + 4)
            return 3;
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
    EXPECT_EQ(child.text.err, "[poke] writing 0x12345678 to guest 0x00290000 every 1ms (FABRICATED state)\n");
}

} // namespace
