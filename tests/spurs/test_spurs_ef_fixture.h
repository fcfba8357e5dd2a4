#pragma once
// SPURS event flags in guest memory beside one taskset: wait slots filled as
// the task side fills them, a PPU waiter on a thread of its own, and an SPU
// test context that ORs bits into a flag by GETLLAR and PUTLLC.

#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spurs/spurs_event_flag.h"
#include "tests/kit/fake_clock.h"
#include "tests/spurs/test_spurs_task_fixture.h"

#include <chrono>
#include <string>
#include <thread>

namespace spurs_ef_test {

using namespace spurs_task_test;

constexpr uint32_t k_flag = 0x500000;
constexpr uint32_t k_pattern = 0x510000;
constexpr uint32_t k_out = 0x510100;

// Flags 256 bytes apart, so that no flag lies in the object below another.
inline uint32_t flag_at(uint32_t i)
{
    return 0x520000 + 0x100 * i;
}

inline size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A real-time limit for the waits of a test (the runtime may run on a fake
// clock): true when `done` held before it.
template <class F>
bool within_seconds(F done, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline uint16_t be16(uint32_t ea)
{
    return static_cast<uint16_t>(__atomic_load_n(vm_base + ea, __ATOMIC_ACQUIRE) << 8 |
                                 __atomic_load_n(vm_base + ea + 1, __ATOMIC_ACQUIRE));
}

// ORs bits into the big-endian u16 at `ea` as an SPU task does: GETLLAR of the
// line, the change in the local store, PUTLLC, again while the reservation
// was lost.
inline void spu_line_or(spu_context* ctx, uint32_t ea, uint16_t bits)
{
    const auto wr = [&](uint32_t ch, uint32_t v) {
        const spu_reg reg{{v, 0, 0, 0}};
        spu_wrch(ctx, ch, &reg);
    };
    const auto atomic = [&](uint32_t cmd) {
        wr(16, 0x1000);
        wr(18, ea & ~0x7Fu);
        wr(21, cmd);
        spu_reg st{};
        spu_rdch(&st, ctx, 27);
        return st.w[0];
    };
    for (;;) {
        atomic(0xD0);
        uint8_t* at = ctx->ls_ptr + 0x1000 + (ea & 0x7F);
        const uint16_t v = static_cast<uint16_t>((at[0] << 8 | at[1]) | bits);
        at[0] = static_cast<uint8_t>(v >> 8);
        at[1] = static_cast<uint8_t>(v);
        if (atomic(0xB4) == 0)
            return;
    }
}

inline void spu_line_or(uint32_t ea, uint16_t bits)
{
    auto ctx = spu_test_context();
    spu_context_release_guard release(ctx.get());
    spu_line_or(ctx.get(), ea, bits);
}

// A PPU thread inside cellSpursEventFlagWait.
struct ppu_waiter {
    ppu_waiter(uint32_t flag, uint32_t pattern_ea, uint32_t mode, FakeClock* release_clock = nullptr)
        : flag_(flag), release_clock_(release_clock), th_([this, flag, pattern_ea, mode] {
              rc = static_cast<uint32_t>(cellSpursEventFlagWait(flag, pattern_ea, mode, 0, 0, 0, 0, 0));
              done.store(true);
          })
    {
    }
    ~ppu_waiter() { finish(); }
    // True when the wait returned on its own (`clock` moves on meanwhile). A
    // waiter still asleep after the limit is released (its flag's bits all
    // set, the release clock moved on); one that cannot be released ends the
    // run.
    bool finish(FakeClock* clock = nullptr)
    {
        if (!th_.joinable())
            return returned_;
        returned_ = within_seconds([&] {
            if (clock)
                clock->advance_ms(1);
            return done.load();
        });
        if (!returned_) {
            __atomic_store_n(vm_base + flag_, uint8_t{0xFF}, __ATOMIC_RELEASE);
            __atomic_store_n(vm_base + flag_ + 1, uint8_t{0xFF}, __ATOMIC_RELEASE);
            cellSpursEventFlagSet(flag_, 0xFFFF, 0, 0, 0, 0, 0, 0);
            if (!within_seconds([&] {
                    if (FakeClock* c = clock ? clock : release_clock_)
                        c->advance_ms(1);
                    return done.load();
                }))
                std::abort();
        }
        th_.join();
        return returned_;
    }
    std::atomic<bool> done{false};
    uint32_t rc = ~0u;

private:
    uint32_t flag_;
    FakeClock* release_clock_;
    bool returned_ = false;
    std::thread th_;
};

class SpursEventFlag : public SpursTaskTest {
protected:
    void SetUp() override
    {
        SpursTaskTest::SetUp();
        ASSERT_EQ(create_taskset(ts), 0u);
    }
    uint32_t init(uint32_t flag, uint8_t clear_mode, uint8_t direction = 0) const
    {
        return static_cast<uint32_t>(
            quiet([&] { return cellSpursEventFlagInitialize(ts, flag, clear_mode, direction, 0, 0, 0, 0); }));
    }
    // Atomic bytes: a waiter may be reading the word.
    static void poke_be16(uint32_t ea, uint16_t v)
    {
        __atomic_store_n(vm_base + ea, static_cast<uint8_t>(v >> 8), __ATOMIC_RELEASE);
        __atomic_store_n(vm_base + ea + 1, static_cast<uint8_t>(v), __ATOMIC_RELEASE);
    }
    static uint16_t peek_be16(uint32_t ea) { return be16(ea); }
    // Wait slot i as the task side fills it.
    static void fill_wait_slot(uint32_t flag, uint32_t i, uint16_t pattern, bool and_mode, uint8_t task)
    {
        const uint16_t b = static_cast<uint16_t>(0x8000u >> i);
        poke_be16(flag + SPURS_EF_USED, be16(flag + SPURS_EF_USED) | b);
        const uint16_t modes = be16(flag + SPURS_EF_MODES);
        poke_be16(flag + SPURS_EF_MODES, and_mode ? (modes | b) : (modes & ~b));
        poke_be16(flag + SPURS_EF_PATTERN + 2 * i, pattern);
        vm_base[flag + SPURS_EF_TASK_ID + i] = task;
    }
    void clear_signal(uint32_t task) const
    {
        vm_base[ts + TS_SIGNALLED + task / 8] &= static_cast<uint8_t>(~(0x80u >> (task % 8)));
    }
    static bool until_waiting(int32_t n)
    {
        return within_seconds([&] { return spurs_ef_ppu_waiters() >= n; });
    }
    const uint32_t ts = taskset_at(0);
};

} // namespace spurs_ef_test
