// The offline network stubs: the network looks up and idle. Sockets are
// numbered, sends succeed in full, receives would block, polls and selects find
// nothing after a short sleep (so that polling loops do not spin).
#include "runtime/lv2/sysprx/sysprx_net_stubs.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <mutex>

std::atomic<uint32_t> g_net_errno_ea{0};

namespace {

struct net_state {
    std::mutex errno_lock;   // the first errno request allocates the word
    std::atomic<uint32_t> next_socket{SYSPRX_NET_FIRST_SOCKET};
};
net_state s_net;

constexpr uint32_t kPollMaxFds = 64;
constexpr uint32_t kPollFdSize = 8;          // u32 descriptor, u16 events, u16 returned events
constexpr uint32_t kPollReventsOffset = 6;
constexpr int32_t kPollIdleMs = 10;          // a negative timeout: wait forever, here briefly
constexpr int32_t kPollMaxMs = 100;
constexpr uint32_t kFdSetWords = 32;         // 1024 descriptors
constexpr uint64_t kSelectMaxUs = 100000;
constexpr uint64_t kSelectIdleMs = 10;

uint32_t errno_word()
{
    uint32_t ea = g_net_errno_ea.load(std::memory_order_acquire);
    if (ea)
        return ea;
    std::lock_guard<std::mutex> hold(s_net.errno_lock);
    ea = g_net_errno_ea.load(std::memory_order_relaxed);
    if (!ea) {
        ea = gcm_guest_alloc(16, 16);
        g_net_errno_ea.store(ea, std::memory_order_release);
    }
    return ea;
}

void clear_fd_set(uint32_t set)
{
    if (!set || !vm_span(set, kFdSetWords * 4))
        return;
    for (uint32_t i = 0; i < kFdSetWords; ++i)
        vm_write32(set + 4 * i, 0);
}

} // namespace

void hle_net_errno_loc(ppu_context* ctx)
{
    const uint32_t ea = errno_word();
    if (ea)
        vm_write32(ea, SYSPRX_NET_EWOULDBLOCK);
    ctx->gpr[3] = ea;
}

void hle_net_wouldblock(ppu_context* ctx)
{
    if (const uint32_t ea = g_net_errno_ea.load(std::memory_order_acquire))
        vm_write32(ea, SYSPRX_NET_EWOULDBLOCK);
    ctx->gpr[3] = ~0ull;
}

void hle_net_poll(ppu_context* ctx)
{
    const uint32_t fds = lo32(ctx->gpr[3]);
    const uint32_t count = lo32(ctx->gpr[4]);
    const int32_t timeout = static_cast<int32_t>(ctx->gpr[5]);
    int32_t ms = timeout;
    if (timeout < 0)
        ms = kPollIdleMs;
    else if (timeout > kPollMaxMs)
        ms = kPollMaxMs;
    if (ms > 0)
        host_sleep_ms(static_cast<uint64_t>(ms));
    const uint32_t n = count < kPollMaxFds ? count : kPollMaxFds;
    if (fds && n && vm_span(fds, uint64_t(n) * kPollFdSize))
        for (uint32_t i = 0; i < n; ++i)
            vm_write16(fds + i * kPollFdSize + kPollReventsOffset, 0);
    ctx->gpr[3] = 0;
}

void hle_net_select(ppu_context* ctx)
{
    const uint32_t timeout = lo32(ctx->gpr[7]);
    if (timeout) {
        const uint64_t sec = vm_read64(timeout);
        const uint64_t usec = vm_read64(timeout + 8);
        // Anything from a second up sleeps the longest, so the sum cannot overflow.
        const uint64_t t = sec ? kSelectMaxUs : (usec < kSelectMaxUs ? usec : kSelectMaxUs);
        if (t > 0)
            host_sleep_ms((t + 999) / 1000);
    } else {
        host_sleep_ms(kSelectIdleMs);
    }
    clear_fd_set(lo32(ctx->gpr[4]));
    clear_fd_set(lo32(ctx->gpr[5]));
    clear_fd_set(lo32(ctx->gpr[6]));
    ctx->gpr[3] = 0;
}

void hle_net_zero(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

void hle_net_socket(ppu_context* ctx)
{
    ctx->gpr[3] = s_net.next_socket.fetch_add(1, std::memory_order_relaxed);
}

void hle_net_sendto(ppu_context* ctx)
{
    ctx->gpr[3] = lo32(ctx->gpr[5]);
}

namespace {

void net_stubs_reset()
{
    g_net_errno_ea.store(0);
    s_net.next_socket.store(SYSPRX_NET_FIRST_SOCKET);
}

} // namespace

HOST_STATE_UNIT(sysprx_net_stubs, host_floor::lv2, net_stubs_reset);
