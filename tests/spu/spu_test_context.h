#pragma once
// Zeroed SPU contexts for the SPU suites, with the local store set up as a
// thread start does it.

#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_recomp.h"

#include <cstring>
#include <memory>

inline std::unique_ptr<spu_context> spu_test_context(int32_t image_id = 0)
{
    auto ctx = std::make_unique<spu_context>();
    ctx->ls_ptr = ctx->ls;
    ctx->image_id = image_id;
    ctx->status.store(SPU_STATUS_RUNNING);
    return ctx;
}

inline void spu_test_put_be32(spu_context* ctx, uint32_t at, uint32_t v)
{
    const uint32_t be = __builtin_bswap32(v);
    std::memcpy(ctx->ls_ptr + at, &be, 4);
}

inline uint32_t spu_test_be32(const spu_context* ctx, uint32_t at)
{
    uint32_t be;
    std::memcpy(&be, ctx->ls_ptr + at, 4);
    return __builtin_bswap32(be);
}

// The channel hooks start-up installs taken away while it lives, put back
// after: for tests that play the other side of the interrupt mailbox
// themselves or install hooks of their own.
class spu_channel_hooks_off {
public:
    spu_channel_hooks_off()
    {
        g_spu_user_event_hook = nullptr;
        g_spu_out_mbox_hook = nullptr;
    }
    ~spu_channel_hooks_off()
    {
        g_spu_user_event_hook = user_event_;
        g_spu_out_mbox_hook = out_mbox_;
    }
    spu_channel_hooks_off(const spu_channel_hooks_off&) = delete;
    spu_channel_hooks_off& operator=(const spu_channel_hooks_off&) = delete;

private:
    int (*user_event_)(spu_context*, uint32_t) = g_spu_user_event_hook;
    void (*out_mbox_)(uint32_t, uint32_t, uint32_t, uint32_t) = g_spu_out_mbox_hook;
};
