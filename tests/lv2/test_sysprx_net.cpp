// The offline network stubs: the errno word, numbered sockets, full sends,
// receives that would block, and polls and selects that sleep briefly on the
// runtime's clock and find nothing.
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/lv2/sysprx/sysprx_net_stubs.h"
#include "tests/kit/fake_clock.h"
#include "tests/lv2/sysprx_fixture.h"

#include <gtest/gtest.h>

namespace {

using SysprxNet = SysprxTest;

TEST_F(SysprxNet, ReceivesWouldBlockAndSetTheErrnoWordOnceItExists)
{
    EXPECT_EQ(call(hle_net_wouldblock, {}).gpr[3], ~0ull);
    EXPECT_EQ(g_net_errno_ea.load(), 0u) << "no errno word before the title asks for it";

    // The word comes from the runtime's guest allocator, after what it handed out before.
    EXPECT_EQ(gcm_guest_alloc(0x24, 0), 0x0F800000u);
    const uint64_t ea = call(hle_net_errno_loc, {}).gpr[3];
    EXPECT_EQ(ea, 0x0F800030u);
    EXPECT_EQ(peek_be32(0x0F800030), 35u);
    EXPECT_EQ(gcm_guest_alloc(4, 0), 0x0F800040u) << "the word takes 16 bytes";

    poke_be32(0x0F800030, 0);
    EXPECT_EQ(call(hle_net_wouldblock, {}).gpr[3], ~0ull);
    EXPECT_EQ(peek_be32(0x0F800030), 35u);
    poke_be32(0x0F800030, 0);
    EXPECT_EQ(call(hle_net_errno_loc, {}).gpr[3], ea) << "the same word every time";
    EXPECT_EQ(peek_be32(0x0F800030), 35u);
}

TEST_F(SysprxNet, SocketsAreNumberedAndSendsCountInFull)
{
    EXPECT_EQ(call(hle_net_socket, {2, 2, 0}).gpr[3], 3u);
    EXPECT_EQ(call(hle_net_socket, {2, 2, 0}).gpr[3], 4u);
    EXPECT_EQ(call(hle_net_socket, {2, 1, 0}).gpr[3], 5u);
    EXPECT_EQ(call(hle_net_sendto, {3, 0x20000, 1400, 0, 0x20100, 16}).gpr[3], 1400u);
    EXPECT_EQ(call(hle_net_zero, {3}).gpr[3], 0u);
}

TEST_F(SysprxNet, PollSleepsBrieflyAndClearsReturnedEvents)
{
    const struct {
        int32_t timeout_ms;
        uint64_t slept_ms;
    } cases[] = {{500, 100}, {101, 100}, {100, 100}, {40, 40}, {1, 1}, {0, 0}, {-1, 10}, {INT32_MIN, 10}};
    for (const auto& c : cases) {
        FakeClock clock;
        const ppu_context ctx = call(hle_net_poll, {0, 0, static_cast<uint32_t>(c.timeout_ms) | 0xFFFFFFFF00000000ull});
        EXPECT_EQ(ctx.gpr[3], 0u);
        EXPECT_EQ(clock.slept_ns(), c.slept_ms * 1000000) << c.timeout_ms;
        EXPECT_EQ(clock.sleep_calls(), c.slept_ms ? 1u : 0u) << c.timeout_ms;
    }

    // At most 64 descriptors are looked at; their requested events stay.
    constexpr uint32_t kFds = 0x00020000;
    for (uint32_t i = 0; i < 70; ++i) {
        poke_be32(kFds + 8 * i, i);
        poke_be16(kFds + 8 * i + 4, 0x0001);
        poke_be16(kFds + 8 * i + 6, 0xFFFF);
    }
    FakeClock clock;
    EXPECT_EQ(call(hle_net_poll, {kFds, 70, 0}).gpr[3], 0u);
    for (uint32_t i = 0; i < 70; ++i) {
        EXPECT_EQ(peek_be32(kFds + 8 * i), i);
        EXPECT_EQ(peek_be16(kFds + 8 * i + 4), 0x0001u);
        EXPECT_EQ(peek_be16(kFds + 8 * i + 6), i < 64 ? 0u : 0xFFFFu) << i;
    }
    // An array that leaves the guest space is not touched.
    EXPECT_EQ(call(hle_net_poll, {0xFFFFFFF8, 2, 0}).gpr[3], 0u);
}

TEST_F(SysprxNet, SelectSleepsAtMostATenthOfASecondAndClearsTheSets)
{
    constexpr uint32_t kTimeout = 0x00021000;
    const struct {
        uint64_t sec, usec;
        uint64_t slept_ms;
    } cases[] = {
        {0, 0, 0},
        {0, 1, 1},                      // rounded up to a millisecond
        {0, 1500, 2},
        {0, 250000, 100},
        {5, 0, 100},
        {~0ull, ~0ull, 100},            // no overflow of seconds x 10^6
        {0x010F'B656'68C2'6139ull, 0, 100},   // seconds x 10^6 wraps to 64 in 64 bits
    };
    for (const auto& c : cases) {
        poke_be64(kTimeout, c.sec);
        poke_be64(kTimeout + 8, c.usec);
        FakeClock clock;
        EXPECT_EQ(call(hle_net_select, {0, 0, 0, 0, kTimeout}).gpr[3], 0u);
        EXPECT_EQ(clock.slept_ns(), c.slept_ms * 1000000) << c.sec << " s " << c.usec << " us";
    }
    {
        FakeClock clock;
        call(hle_net_select, {0, 0, 0, 0, 0});
        EXPECT_EQ(clock.slept_ns(), 10'000'000u) << "no timeout address";
    }

    constexpr uint32_t kRead = 0x00022000, kExcept = 0x00022200;
    std::memset(vm_base + kRead, 0xFF, 0x400);
    FakeClock clock;
    call(hle_net_select, {0, kRead, 0, kExcept, 0});
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(vm_base[kRead + i], 0) << i;
        ASSERT_EQ(vm_base[kExcept + i], 0) << i;
    }
    EXPECT_EQ(vm_base[kRead + 128], 0xFF) << "a set is 128 bytes";
    EXPECT_EQ(vm_base[kExcept + 128], 0xFF);
}

} // namespace
