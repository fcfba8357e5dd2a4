#pragma once
// Shared by the tests of the title port's sysPrxForUser handlers: guest memory,
// every bump pointer and counter of the handlers at its start, the cached
// switches forgotten, and calls made the way guest code makes them.

#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_syscall.h"
#include "runtime/host/host_env.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

class SysprxTest : public GuestMemoryTest {
protected:
    // Calls a context handler with r3, r4, ... as given; the context afterwards.
    static ppu_context call(ps3_hle_ctx_fn fn, std::initializer_list<uint64_t> args, uint64_t tid = 1)
    {
        PpuContextBuilder b;
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.thread(tid).build();
        fn(&ctx);
        return ctx;
    }

    static void poke_be16(uint32_t ea, uint16_t v)
    {
        v = __builtin_bswap16(v);
        std::memcpy(vm_base + ea, &v, 2);
    }
    static uint16_t peek_be16(uint32_t ea)
    {
        uint16_t v;
        std::memcpy(&v, vm_base + ea, 2);
        return __builtin_bswap16(v);
    }
};
