// Host threads as the scheduler sees them: the priority level asked for and
// the CPU time a thread has used.
#include "runtime/host/host_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Shared by the tests here, so each one sets it to 0 before creating its thread and to 1 before
// joining; a join with -1 would otherwise wait forever.
std::atomic<int> s_stop{0};

void spin_main(void*)
{
    // Spins without yielding or sleeping, so the thread keeps using the CPU time that the last
    // test measures.
    while (!s_stop.load())
        ;
}

// The nice value of a thread (field 19 of its stat line).
int nice_of(uint64_t tid)
{
    // The thread must still be running: once its entry is gone the line is empty and substr
    // throws.
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(f, line);
    // The name in parentheses may itself hold spaces or ')', so counting starts after the last
    // ')'; skipping two characters lands on field 3.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    // Seventeen reads, fields 3 to 19, each overwriting the last, leave the nice value in field.
    for (int i = 3; i <= 19; ++i)
        rest >> field;
    return std::stoi(field);
}

TEST(HostThreadSched, PriorityKeepsTheLevelAskedForAndNormalIsNiceZero)
{
    s_stop = 0;
    host_thread* t = host_thread_create(spin_main, nullptr, {});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(host_thread_get_priority(t), host_thread_priority::normal);
    host_thread_set_priority(t, host_thread_priority::above_normal);
    EXPECT_EQ(host_thread_get_priority(t), host_thread_priority::above_normal);
    const int raised = nice_of(host_thread_id(t));
    EXPECT_TRUE(raised == -1 || raised == 0) << "raised, or refused without privileges: " << raised;
    host_thread_set_priority(t, host_thread_priority::normal);
    EXPECT_EQ(host_thread_get_priority(t), host_thread_priority::normal);
    EXPECT_EQ(nice_of(host_thread_id(t)), 0);
    s_stop = 1;
    EXPECT_TRUE(host_thread_join(t, -1));
    host_thread_close(t);
    EXPECT_EQ(host_thread_get_priority(nullptr), host_thread_priority::normal);
}

TEST(HostThreadSched, BelowNormalIsNiceTenAndNeverRefused)
{
    s_stop = 0;
    host_thread* t = host_thread_create(spin_main, nullptr, {});
    ASSERT_NE(t, nullptr);
    host_thread_set_priority(t, host_thread_priority::below_normal);
    EXPECT_EQ(host_thread_get_priority(t), host_thread_priority::below_normal);
    // Raising the nice value needs no privileges, so exactly 10 is expected here, unlike the
    // raised level above.
    EXPECT_EQ(nice_of(host_thread_id(t)), 10);
    s_stop = 1;
    EXPECT_TRUE(host_thread_join(t, -1));
    host_thread_close(t);
}

TEST(HostThreadSched, CpuTimeGrowsWhileTheThreadRunsAndIsZeroOnceItEnded)
{
    s_stop = 0;
    host_thread* t = host_thread_create(spin_main, nullptr, {});
    ASSERT_NE(t, nullptr);
    uint64_t first = 0;
    while ((first = host_thread_cpu_us(t)) < 2000)
        ;
    uint64_t later = first;
    // Two readings may be equal, so this polls until the value changes; the check below then
    // rejects a step backwards.
    while (later == first)
        later = host_thread_cpu_us(t);
    EXPECT_GT(later, first);
    s_stop = 1;
    EXPECT_TRUE(host_thread_join(t, -1));
    EXPECT_EQ(host_thread_cpu_us(t), 0u);
    host_thread_close(t);
    EXPECT_EQ(host_thread_cpu_us(nullptr), 0u);
}

} // namespace
