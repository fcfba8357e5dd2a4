// SPURS event flags under load: PPU threads set, clear, wait (AND and OR) and
// try-wait on a few flags while SPU test contexts set bits by lock-line
// stores, a task waits in a wait slot, and one thread re-initialises a flag
// under a sleeper. Every exchange is a hand-over that deadlocks if a set is
// lost, so the watchdog stands for "no set lost" as well as for "no deadlock
// between the hook, the sets and the waits".
#include "runtime/spurs/spurs_kernel.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/spurs/test_spurs_ef_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace spurs_ef_test;

constexpr uint32_t k_pairs = 4;
constexpr uint32_t k_rounds = 150;
constexpr uint32_t k_flag_a = 0x500000;   // the pairs' go and answer bits
constexpr uint32_t k_flag_c = 0x500100;   // re-initialised under its sleeper
constexpr uint32_t k_flag_d = 0x500200;   // the task's wait slot
constexpr uint32_t k_patterns = 0x510000; // 16 bytes per thread
constexpr uint32_t k_task = 5;

// A 16-bit change of a flag word as an SPU task's program makes it: under
// the lock line, with the reservations on the line broken.
void locked_update16(uint32_t ea, uint16_t set, uint16_t clear)
{
    spu_lockline_lock();
    const uint16_t v = static_cast<uint16_t>(__atomic_load_n(vm_base + ea, __ATOMIC_ACQUIRE) << 8 |
                                             __atomic_load_n(vm_base + ea + 1, __ATOMIC_ACQUIRE));
    const uint16_t n = static_cast<uint16_t>((v | set) & ~clear);
    __atomic_store_n(vm_base + ea, static_cast<uint8_t>(n >> 8), __ATOMIC_RELEASE);
    __atomic_store_n(vm_base + ea + 1, static_cast<uint8_t>(n), __ATOMIC_RELEASE);
    if (spu_coh_is_reserved(ea))
        spu_coh_notify_write(ea);
    spu_lockline_unlock();
}

uint16_t locked_load16(uint32_t ea)
{
    spu_lockline_lock();
    const uint16_t v = static_cast<uint16_t>(__atomic_load_n(vm_base + ea, __ATOMIC_ACQUIRE) << 8 |
                                             __atomic_load_n(vm_base + ea + 1, __ATOMIC_ACQUIRE));
    spu_lockline_unlock();
    return v;
}

uint32_t wait_bits(uint32_t flag, uint32_t pattern_ea, uint16_t pattern, uint32_t mode)
{
    __atomic_store_n(vm_base + pattern_ea, static_cast<uint8_t>(pattern >> 8), __ATOMIC_RELAXED);
    __atomic_store_n(vm_base + pattern_ea + 1, static_cast<uint8_t>(pattern), __ATOMIC_RELAXED);
    return static_cast<uint32_t>(cellSpursEventFlagWait(flag, pattern_ea, mode, 0, 0, 0, 0, 0));
}

class SpursEventFlagStress : public SpursEventFlag {
protected:
    void SetUp() override
    {
        SpursEventFlag::SetUp();
        previous_hook_ = g_spu_line_commit_hook;
        g_spu_line_commit_hook = spurs_commit_hook;
    }
    void TearDown() override
    {
        g_spu_line_commit_hook = previous_hook_;
        SpursEventFlag::TearDown();
    }
    void (*previous_hook_)(uint32_t) = nullptr;
};

TEST_F(SpursEventFlagStress, SetsWaitsTaskSlotsAndReinitialisationsLoseNothing)
{
    ASSERT_EQ(init(k_flag_a, 0), 0u);
    ASSERT_EQ(init(k_flag_c, 0), 0u);
    ASSERT_EQ(init(k_flag_d, 0), 0u);
    vm_base[k_flag_d + SPURS_EF_TASK_ID] = k_task;   // the task's id in slot 0, every round
    std::atomic<uint32_t> finished{0};
    std::atomic<uint32_t> failures{0};
    std::atomic<bool> noise_quit{false};
    std::atomic<uint32_t> c_rounds{0};
    std::atomic<uint32_t> d_rounds{0};
    std::atomic<uint32_t> pair_rounds[k_pairs] = {};
    std::vector<std::thread> threads;
    uint32_t expected = 0;
    bool deadlocked = false;
    std::string report;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR | LOG_CAPTURE_OUT, [&] {
        // Pairs on flag A: a setter raises its go bit (by PPU Set, or by an
        // SPU's PUTLLC every other round) and waits for the answer bit; the
        // waiter takes go (AND or OR, clear mode 0 clears it) and answers.
        for (uint32_t p = 0; p < k_pairs; ++p) {
            const uint16_t go = static_cast<uint16_t>(1u << p), answer = static_cast<uint16_t>(0x100u << p);
            threads.emplace_back([&, p, go, answer] {
                auto ctx = spu_test_context();
                spu_context_release_guard release(ctx.get());
                for (uint32_t r = 0; r < k_rounds; ++r) {
                    if (r & 1)
                        spu_line_or(ctx.get(), k_flag_a, go);
                    else
                        cellSpursEventFlagSet(k_flag_a, go, 0, 0, 0, 0, 0, 0);
                    if (wait_bits(k_flag_a, k_patterns + 16 * p, answer, 1) != 0)
                        failures.fetch_add(1);
                }
                finished.fetch_add(1);
            });
            threads.emplace_back([&, p, go, answer] {
                for (uint32_t r = 0; r < k_rounds; ++r) {
                    if (wait_bits(k_flag_a, k_patterns + 16 * (p + 8), go, (p & 1) ? 1 : 2) != 0)
                        failures.fetch_add(1);
                    pair_rounds[p].fetch_add(1);
                    cellSpursEventFlagSet(k_flag_a, answer, 0, 0, 0, 0, 0, 0);
                }
                finished.fetch_add(1);
            });
            expected += 2;
        }
        // Noise on flag A that must not disturb the pairs: bits nobody uses.
        threads.emplace_back([&] {
            for (uint32_t i = 0; !noise_quit.load(); ++i) {
                vm_base[k_patterns + 0xF0] = 0x80;
                vm_base[k_patterns + 0xF1] = 0x00;
                if (cellSpursEventFlagTryWait(k_flag_a, k_patterns + 0xF0, 2, 0, 0, 0, 0, 0) != SPURS_EF_EBUSY)
                    failures.fetch_add(1);
                cellSpursEventFlagClear(k_flag_a, 0x8000, 0, 0, 0, 0, 0, 0);
                spurs_ef_set_from_spu(k_flag_a, 0);
                if ((i & 63) == 0)
                    std::this_thread::yield();
            }
        });
        // Flag C: re-initialised again and again under its sleeper, then set.
        threads.emplace_back([&] {
            for (uint32_t r = 0; r < k_rounds / 3; ++r) {
                if (wait_bits(k_flag_c, k_patterns + 0xC0, 0x0001, 1) != 0)
                    failures.fetch_add(1);
                c_rounds.fetch_add(1);
            }
            finished.fetch_add(1);
        });
        threads.emplace_back([&] {
            for (uint32_t r = 0; r < k_rounds / 3; ++r) {
                for (uint32_t i = 0; i < 4; ++i) {
                    cellSpursEventFlagInitialize(ts, k_flag_c, 0, 0, 0, 0, 0, 0);
                    cellSpursEventFlagSet(k_flag_c, 0x0002, 0, 0, 0, 0, 0, 0);
                }
                cellSpursEventFlagSet(k_flag_c, 0x0001, 0, 0, 0, 0, 0, 0);
                while (c_rounds.load() == r)
                    std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
        expected += 2;
        // Flag D: a task fills wait slot 0 by lock-line stores, says so by an
        // SPU-side set of 0x0100, and waits for its signal; the PPU thread
        // waits for that bit and sets the slot's pattern.
        threads.emplace_back([&] {
            for (uint32_t r = 0; r < k_rounds; ++r) {
                locked_update16(k_flag_d + SPURS_EF_PATTERN, 0x0001, 0xFFFE);
                locked_update16(k_flag_d + SPURS_EF_MODES, 0, 0x8000);
                locked_update16(k_flag_d + SPURS_EF_USED, 0x8000, 0);
                spurs_ef_set_from_spu(k_flag_d, 0x0100);
                spu_taskset_wait_signal(ts, k_task);
                if (locked_load16(k_flag_d + SPURS_EF_RESULT) != 0x0001)
                    failures.fetch_add(1);
                locked_update16(k_flag_d + SPURS_EF_USED, 0, 0x8000);
                locked_update16(k_flag_d + SPURS_EF_SATISFIED, 0, 0x8000);
                d_rounds.fetch_add(1);
            }
            finished.fetch_add(1);
        });
        threads.emplace_back([&] {
            for (uint32_t r = 0; r < k_rounds; ++r) {
                if (wait_bits(k_flag_d, k_patterns + 0xD0, 0x0100, 2) != 0)
                    failures.fetch_add(1);
                cellSpursEventFlagSet(k_flag_d, 0x0001, 0, 0, 0, 0, 0, 0);
            }
            finished.fetch_add(1);
        });
        expected += 2;
        if (!within_seconds([&] { return finished.load() == expected; }, 120)) {
            deadlocked = true;
            report = "event-flag stress deadlocked: " + std::to_string(finished.load()) + " of " +
                     std::to_string(expected) + " threads done; C " + std::to_string(c_rounds.load()) + ", D " +
                     std::to_string(d_rounds.load()) + " rounds; pairs";
            for (uint32_t p = 0; p < k_pairs; ++p)
                report += " " + std::to_string(pair_rounds[p].load());
            report += "; flags A " + std::to_string(be16(k_flag_a)) + " C " + std::to_string(be16(k_flag_c)) +
                      " D " + std::to_string(be16(k_flag_d));
            for (std::thread& t : threads)
                t.detach();
            return;
        }
        noise_quit.store(true);
        for (std::thread& t : threads)
            t.join();
    }).err;
    if (deadlocked) {
        // The threads cannot be released: the run ends here.
        ADD_FAILURE() << report;
        std::fflush(stdout);
        std::abort();
    }
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(be16(k_flag_a) & 0x7FFF, 0u) << "every go and answer bit was taken";
    EXPECT_EQ(spurs_ef_ppu_waiters(), 0);
    EXPECT_EQ(d_rounds.load(), k_rounds);
    EXPECT_EQ(err.find("no free sync slots"), std::string::npos);
}

} // namespace
