#pragma once
// Shared by the PPU-thread tests: guest memory, an empty thread table with the
// primary thread in record 0, the entry trampoline published, and helpers that
// make the thread calls the way guest code does (arguments in r3 upward).

#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace ppu_thread_test {

inline constexpr uint32_t kOpdArea = 0x00030000;    // entry descriptors, 16 bytes apart
inline constexpr uint32_t kNameArea = 0x00031000;   // guest names
inline constexpr uint32_t kOutArea = 0x00032000;    // out-pointers, 16 bytes apart
inline constexpr uint32_t kToc = 0x00058000;
inline constexpr uint64_t kOutsideTid = 0x7FFF0001; // a host thread that calls guest code

// A call with the caller's thread id and r3, r4, ... as given.
inline int64_t call(lv2_syscall_fn fn, uint64_t caller_tid, std::initializer_list<uint64_t> args)
{
    PpuContextBuilder b;
    int n = 3;
    for (uint64_t a : args)
        b.r(n++, a);
    ppu_context ctx = b.thread(caller_tid).toc(kToc).build();
    return fn(&ctx);
}

// Guest entries wait on these (index = their argument); the fixture sets them
// all before it empties the table.
inline host_event g_release[64];

struct create_call {
    uint32_t opd;
    uint64_t arg = 0;
    int32_t priority = 1000;
    uint32_t stack = 0x4000;
    uint64_t flags = 1;        // joinable
    uint32_t name = 0;         // guest address of the name
    uint32_t out = kOutArea;   // where the new id goes
    uint64_t caller = 1;
};

class PpuThreadTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        saved_trampoline_ = g_ppu_thread_entry_trampoline;
        g_ppu_thread_entry_trampoline = ppu_thread_entry_trampoline;
        ppu_thread_register_main();
        for (host_event& e : g_release)
            host_event_init(&e, true, false);
    }
    void TearDown() override
    {
        for (host_event& e : g_release)
            host_event_set(&e);
        // The threads end before their entry trampoline is put back.
        runtime_reset_for_tests();
        host_thread_set_name(nullptr);   // the primary thread's registration named this thread
        g_ppu_thread_entry_trampoline = saved_trampoline_;
        GuestMemoryTest::TearDown();
    }

    // Sets environment switches (null unsets); the guard forgets the cached
    // answers, so only while no created thread runs.
    void with_env(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        for (const auto& v : vars)
            v.second ? env_.set(v.first, v.second) : env_.unset(v.first);
    }

    // An entry descriptor for code (TOC 0 keeps the creator's r2). Written only
    // when it changes, since running threads may be reading it.
    static uint32_t opd(uint32_t index, uint32_t code, uint32_t toc = 0)
    {
        const uint32_t ea = kOpdArea + 16 * index;
        if (peek_be32(ea) != code || peek_be32(ea + 4) != toc) {
            poke_be32(ea, code);
            poke_be32(ea + 4, toc);
        }
        return ea;
    }
    static uint32_t name(uint32_t index, const char* text)
    {
        const uint32_t ea = kNameArea + 0x100 * index;
        poke_bytes(ea, text, std::strlen(text) + 1);
        return ea;
    }
    static uint64_t peek_be64(uint32_t ea) { return (uint64_t(peek_be32(ea)) << 32) | peek_be32(ea + 4); }

    // sys_ppu_thread_create; *tid gets the id stored through the out-pointer.
    static int64_t create(const create_call& c, uint64_t* tid = nullptr)
    {
        if (c.out)
            poke_be32(c.out, 0), poke_be32(c.out + 4, 0);
        const int64_t rc = call(sys_ppu_thread_create, c.caller,
                                {c.out, c.opd, c.arg, uint64_t(int64_t(c.priority)), c.stack, c.flags, c.name});
        if (tid && c.out)
            *tid = peek_be64(c.out);
        return rc;
    }
    // sys_ppu_thread_join by `caller`; *status gets the stored exit status.
    static int64_t join(uint64_t tid, uint64_t* status = nullptr, uint64_t caller = 1, uint32_t out = kOutArea + 8)
    {
        poke_be32(out, 0), poke_be32(out + 4, 0);
        const int64_t rc = call(sys_ppu_thread_join, caller, {tid, out});
        if (status)
            *status = peek_be64(out);
        return rc;
    }
    static int32_t state_of(uint64_t tid) { return g_ppu_threads[tid - 1].state.load(); }
    // Waits up to 10 s for the record of tid to reach `state`.
    static bool wait_state(uint64_t tid, int32_t state)
    {
        for (int i = 0; i < 10000; ++i) {
            if (state_of(tid) == state)
                return true;
            host_sleep_ms(1);
        }
        return false;
    }


private:
    void (*saved_trampoline_)(ppu_context*) = nullptr;
    EnvGuard env_;
};

} // namespace ppu_thread_test
