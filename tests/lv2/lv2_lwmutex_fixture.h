#pragma once
// Shared by the lightweight mutex, condition, spin-lock and once-call tests:
// guest memory, fresh host tables, and the context handlers called the way
// translated code calls them (arguments in r3 upward, the answer in r3), on the
// test thread or on guest threads of their own (tests/lv2/lv2_sync_fixture.h).

#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/sysprx/lv2_lwcond.h"
#include "runtime/lv2/sysprx/lv2_lwmutex.h"
#include "runtime/lv2/sysprx/lv2_lwmutex_plain.h"
#include "runtime/lv2/sysprx/lv2_once.h"
#include "runtime/lv2/sysprx/lv2_spinlock.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/lv2/lv2_sync_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

// A context handler in the shape GuestThread runs: the handler's r3.
template <ps3_hle_ctx_fn F>
int64_t lwm_as_call(ppu_context* ctx)
{
    F(ctx);
    return static_cast<uint32_t>(ctx->gpr[3]);
}

// The calling host thread's id, as a call GuestThread can run.
inline int64_t lwm_host_tid_call(ppu_context*)
{
    return static_cast<int64_t>(host_thread_current_id());
}

// Runs a context handler on this thread as guest thread `tid`; its r3.
inline uint32_t lwm_call(ps3_hle_ctx_fn fn, uint64_t tid, std::initializer_list<uint64_t> args)
{
    PpuContextBuilder b;
    int n = 3;
    for (uint64_t a : args)
        b.r(n++, a);
    ppu_context ctx = b.thread(tid).build();
    fn(&ctx);
    return static_cast<uint32_t>(ctx.gpr[3]);
}

class LwMutexTest : public GuestMemoryTest {
public:
    static constexpr uint32_t kMutex = 0x00200000;   // mutex objects, 0x20 apart
    static constexpr uint32_t kAttr = 0x00210000;    // creation attribute
    static constexpr uint32_t kCond = 0x00220000;    // condition objects
    static constexpr uint32_t kWord = 0x00230000;    // spin-lock and once-control words
    static constexpr uint32_t kStacks = 0x00300000;  // per-thread stack pointers, 64 KiB apart
    static constexpr uint32_t kSyncRecursive = 0x10;
    static constexpr uint32_t kSyncNotRecursive = 0x20;

protected:

    // Creates the mutex object at m (context handler) with a protocol and recursive word.
    static void create(uint32_t m, uint32_t recursive = kSyncNotRecursive)
    {
        poke_be32(kAttr, 2);
        poke_be32(kAttr + 4, recursive);
        EXPECT_EQ(lwm_call(sys_lwmutex_create, 1, {m, kAttr}), 0u);
    }
    static uint32_t owner(uint32_t m) { return peek_be32(m); }
    static uint32_t count(uint32_t m) { return peek_be32(m + 12); }

    EnvGuard env_;
};
