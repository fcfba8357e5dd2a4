#pragma once
// Shared fixture of the SPU thread-group suites: guest memory, the group and
// thread calls made as the title makes them, and small translated programs
// at fixed local-store addresses that the groups' threads run.
//
// The programs read their scenario from r3 as a lifted thread's set-up lays
// an argument out (word 0 the high half, word 1 the low half):
//   kStopProgram:   word 0 the stop code, word 1 the outbound mailbox word
//                   (none when the stop code has bit 0x8000 set);
//   kHoldProgram:   waits until the suite releases it, then exits with word 1;
//   kPortProgram:   writes word 1 to the outbound mailbox and word 0 to the
//                   interrupt mailbox, then exits with the inbound reply.
//   kEchoProgram:   word 1 times: an inbound word plus kEchoAdd sent on SPU
//                   port 1 with its sequence number, the reply read; exits
//                   with the number of exchanges whose reply was 0.

#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_group_run.h"
#include "runtime/spu/spu_ports.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_thread_group.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

inline constexpr int32_t kGroupTestImage = 0x7A;
// The image records below carry no segments, so a thread's image is found
// from its entry alone: the programs sit where no other SPU test registers a
// function, or the first registration at the address wins when the whole
// binary runs in one process.
inline constexpr uint32_t kStopProgram = 0x7000;
inline constexpr uint32_t kHoldProgram = 0x7100;
inline constexpr uint32_t kPortProgram = 0x7200;
inline constexpr uint32_t kEchoProgram = 0x7300;
inline constexpr uint32_t kUntranslated = 0x5000;
inline constexpr uint32_t kEchoAdd = 1000;
inline constexpr uint32_t kNoMailboxWord = 0x8000;

inline std::atomic<int> g_group_hold_release{0};
inline std::atomic<int> g_group_hold_inside{0};

inline void group_test_stop(spu_context* ctx)
{
    const uint32_t code = ctx->gpr[3].w[0];
    if (!(code & kNoMailboxWord))
        spu_ring_push(&ctx->out_mbox, ctx->gpr[3].w[1]);
    spu_set_stop(ctx, code & 0x3FFF);
    spu_stop(ctx);
}

inline void group_test_hold(spu_context* ctx)
{
    g_group_hold_inside.fetch_add(1);
    while (!g_group_hold_release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_group_hold_inside.fetch_sub(1);
    spu_ring_push(&ctx->out_mbox, ctx->gpr[3].w[1]);
    spu_set_stop(ctx, 0x102);
    spu_stop(ctx);
}

inline void group_test_port(spu_context* ctx)
{
    spu_reg v{};
    v.w[0] = ctx->gpr[3].w[1];
    spu_wrch(ctx, 28, &v);
    v.w[0] = ctx->gpr[3].w[0];
    spu_wrch(ctx, 30, &v);
    spu_reg reply{};
    spu_rdch(&reply, ctx, 29);
    spu_ring_push(&ctx->out_mbox, reply.w[0]);
    spu_set_stop(ctx, 0x102);
    spu_stop(ctx);
}

// Polls as SPU programs do: the count first, then the read.
inline uint32_t group_test_read_inbound(spu_context* ctx)
{
    while (spu_rchcnt(ctx, 29) == 0)
        std::this_thread::yield();
    spu_reg v{};
    spu_rdch(&v, ctx, 29);
    return v.w[0];
}

inline void group_test_echo(spu_context* ctx)
{
    const uint32_t words = ctx->gpr[3].w[1];
    uint32_t answered = 0;
    for (uint32_t i = 0; i < words; ++i) {
        spu_reg v{};
        v.w[0] = group_test_read_inbound(ctx) + kEchoAdd;
        spu_wrch(ctx, 28, &v);
        v.w[0] = (1u << 24) | i;
        spu_wrch(ctx, 30, &v);
        answered += group_test_read_inbound(ctx) == 0 ? 1 : 0;
    }
    spu_ring_push(&ctx->out_mbox, answered);
    spu_set_stop(ctx, 0x102);
    spu_stop(ctx);
}

inline void group_test_register_programs()
{
    static const bool done = [] {
        spu_begin_image(kGroupTestImage);
        spu_register_function(kStopProgram, group_test_stop);
        spu_register_function(kHoldProgram, group_test_hold);
        spu_register_function(kPortProgram, group_test_port);
        spu_register_function(kEchoProgram, group_test_echo);
        spu_begin_image(0);
        return true;
    }();
    (void)done;
}

class SpuGroupTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kOut = 0x10000000;    // result words
    static constexpr uint32_t kOut2 = 0x10000010;
    static constexpr uint32_t kAttr = 0x10000100;
    static constexpr uint32_t kName = 0x10000200;
    static constexpr uint32_t kImages = 0x10001000;  // one image record per entry, 16 bytes apart
    static constexpr uint32_t kArgs = 0x10002000;    // argument blocks, 32 bytes apart

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        group_test_register_programs();
        // The hooks as start-up installs them, whatever a test before left.
        spu_ports_install_hooks();
        g_group_hold_release.store(0);
    }
    void TearDown() override
    {
        g_group_hold_release.store(1);
        GuestMemoryTest::TearDown();
    }

    template <typename F>
    static int64_t quiet(F&& f)
    {
        int64_t r = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { r = f(); });
        return r;
    }
    static int64_t call(lv2_syscall_fn fn, std::initializer_list<uint64_t> args, ppu_context* out = nullptr)
    {
        PpuContextBuilder b;
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.build();
        const int64_t r = fn(&ctx);
        if (out)
            *out = ctx;
        return r;
    }
    uint32_t create(uint32_t num, const char* name = nullptr)
    {
        uint32_t attr = 0;
        if (name) {
            std::memcpy(vm_base + kName, name, std::strlen(name) + 1);
            poke_be32(kAttr, static_cast<uint32_t>(std::strlen(name)) + 1);
            poke_be32(kAttr + 4, kName);
            poke_be32(kAttr + 8, 0);
            attr = kAttr;
        }
        EXPECT_EQ(call(sys_spu_thread_group_create_handler, {kOut, num, 100, attr}), 0);
        return peek_be32(kOut);
    }
    // An image record whose entry is `entry`, without segments.
    uint32_t image(uint32_t entry)
    {
        const uint32_t at = kImages + (entry >> 4 & 0xFF0);
        poke_be32(at, 0);
        poke_be32(at + 4, entry);
        poke_be32(at + 8, 0);
        poke_be32(at + 12, 0);
        return at;
    }
    // A thread running `entry` with first argument (high << 32 | low).
    uint32_t thread(uint32_t group, uint32_t index, uint32_t entry, uint32_t high = 0, uint32_t low = 0)
    {
        const uint32_t args = kArgs + index * 32 + (group & 0x1F) * 0x100;
        poke_be64(args, (uint64_t(high) << 32) | low);
        poke_be64(args + 8, 0);
        poke_be64(args + 16, 0);
        poke_be64(args + 24, 0);
        EXPECT_EQ(quiet([&] { return call(sys_spu_thread_initialize_handler, {kOut, group, index, image(entry), 0, args}); }), 0);
        return peek_be32(kOut);
    }
    int64_t start(uint32_t group)
    {
        return quiet([&] { return call(sys_spu_thread_group_start_handler, {group}); });
    }
    struct join_result {
        int64_t rc;
        uint32_t cause;
        int32_t status;
    };
    join_result join(uint32_t group)
    {
        poke_be32(kOut, 0xEEEEEEEE);
        poke_be32(kOut2, 0xEEEEEEEE);
        const int64_t rc = quiet([&] { return call(sys_spu_thread_group_join_handler, {group, kOut, kOut2}); });
        return {rc, peek_be32(kOut), static_cast<int32_t>(peek_be32(kOut2))};
    }
    int64_t destroy(uint32_t group)
    {
        return quiet([&] { return call(sys_spu_thread_group_destroy_handler, {group}); });
    }
    // Call 165: the answer, and the status where it answers 0.
    int64_t exit_status(uint32_t tid, int32_t* status)
    {
        poke_be32(kOut, 0xEEEEEEEE);
        const int64_t rc = call(sys_spu_thread_get_exit_status_handler, {tid, kOut});
        *status = static_cast<int32_t>(peek_be32(kOut));
        return rc;
    }
};
