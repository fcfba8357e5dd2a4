// Load-reserve / store-conditional: reservations between threads, breaking by
// host stores and the coherence path, the context registry, the diagnostics and
// exact counts under contention.
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/spu/spu_reservation.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t W = 0x10020000;   // the reserved word; its line and stripe are shared below

// Sets the thread's active context as the thread entries do.
void set_active(ppu_context* c)
{
    g_active_ctx = c;
}

size_t count_lines(const std::string& s)
{
    size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

class PpuResv : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        set_active(nullptr);
    }
    void TearDown() override
    {
        // The registry holds pointers to this fixture's contexts; the reset empties it.
        set_active(nullptr);
        GuestMemoryTest::TearDown();
    }

    // A context as a created thread has it: registered before it runs guest code.
    ppu_context* thread_ctx(uint64_t tid = 0)
    {
        ctxs_.push_back(std::make_unique<ppu_context>(PpuContextBuilder().thread(tid).build()));
        ppu_resv_register(ctxs_.back().get());
        return ctxs_.back().get();
    }
    ppu_context* unregistered_ctx(uint64_t tid)
    {
        ctxs_.push_back(std::make_unique<ppu_context>(PpuContextBuilder().thread(tid).build()));
        return ctxs_.back().get();
    }

    // lwarx / stwcx. as translated code of the thread running on c performs them.
    static uint32_t lwarx(ppu_context* c, uint32_t ea)
    {
        set_active(c);
        return ppu_lwarx(c, ppu_mm_take(), ea);
    }
    static bool stwcx(ppu_context* c, uint32_t ea, uint32_t v)
    {
        set_active(c);
        ppu_stwcx(c, ea, v);
        return (c->cr & PPU_CR0_EQ) != 0;
    }

    // A runtime atomic add without a guest context (a firmware handler): its
    // read races the store-conditionals of other threads, so it is an atomic
    // load as the load-reserve's is.
    static void host_atomic_add(uint32_t ea, uint32_t n)
    {
        uint32_t v;
        do
            v = __builtin_bswap32(__atomic_load_n(reinterpret_cast<const uint32_t*>(vm_base + ea), __ATOMIC_RELAXED));
        while (!ppu_stwcx32(ea, v, v + n));
    }

    std::vector<std::unique_ptr<ppu_context>> ctxs_;
};

TEST_F(PpuResv, OfTwoReservationsOnAWordOnlyTheFirstStoreConditionalWins)
{
    ppu_context* a = thread_ctx(1);
    ppu_context* b = thread_ctx(2);
    poke_be32(W, 5);
    EXPECT_EQ(lwarx(a, W), 5u);
    EXPECT_EQ(lwarx(b, W), 5u);
    EXPECT_TRUE(stwcx(b, W, 6));
    EXPECT_EQ(a->resv_addr, PPU_RESV_BROKEN) << "the winner clears the loser's reservation";
    EXPECT_FALSE(stwcx(a, W, 7));
    EXPECT_EQ(peek_be32(W), 6u);

    // A was broken after its own inline check passed: the runtime refuses under
    // the stripe even though the word holds A's reserved value again.
    poke_be32(W, 5);
    a->resv_addr = PPU_RESV_BROKEN;
    set_active(a);
    EXPECT_EQ(ppu_stwcx32(W, 5, 7), 0);
    EXPECT_EQ(peek_be32(W), 5u) << "a refused store-conditional leaves memory alone";
    a->resv_addr = W;
    EXPECT_EQ(ppu_stwcx32(W, 5, 7), 1);
    EXPECT_EQ(peek_be32(W), 7u);
}

TEST_F(PpuResv, SuccessClearsOnlyReservationsOnItsOwnAddress)
{
    ppu_context* a = thread_ctx(1);
    ppu_context* b = thread_ctx(2);
    ppu_context* neighbour = thread_ctx(3);      // next word, same granule and stripe
    ppu_context* same_stripe = thread_ctx(4);    // 16 KiB away: same stripe, other line
    ASSERT_EQ(ppu_resv_stripe(W + 0x4000), ppu_resv_stripe(W));
    lwarx(a, W);
    lwarx(b, W);
    lwarx(neighbour, W + 4);
    lwarx(same_stripe, W + 0x4000);
    EXPECT_TRUE(stwcx(b, W, 1));
    EXPECT_EQ(a->resv_addr, PPU_RESV_BROKEN);
    EXPECT_TRUE(stwcx(neighbour, W + 4, 2));
    EXPECT_TRUE(stwcx(same_stripe, W + 0x4000, 3));
    EXPECT_EQ(peek_be32(W + 4), 2u);
    EXPECT_EQ(peek_be32(W + 0x4000), 3u);
}

TEST_F(PpuResv, ChangedWordFailsAndLeavesOtherReservations)
{
    ppu_context* a = thread_ctx(1);
    ppu_context* b = thread_ctx(2);
    poke_be32(W, 5);
    lwarx(a, W);
    lwarx(b, W);
    vm_write32(W, 9);   // the slow-path writer never breaks reservations
    EXPECT_FALSE(stwcx(a, W, 6));
    EXPECT_EQ(peek_be32(W), 9u);
    EXPECT_EQ(b->resv_addr, W) << "a failed compare-and-swap breaks nobody";
    vm_write32(W, 5);
    EXPECT_TRUE(stwcx(b, W, 6)) << "B's reservation is intact and the word holds its value";
}

TEST_F(PpuResv, CoherencePathBreaksOtherThreadsOnTheLine)
{
    ppu_context* a = thread_ctx(1);
    ppu_context* b = thread_ctx(2);
    ppu_context* next_line = thread_ctx(3);
    ASSERT_TRUE(spu_coh_mark_line(W));

    // A host store into the marked line (no active context) breaks every
    // reservation on the line.
    lwarx(a, W);
    lwarx(b, W + 0x40);
    lwarx(next_line, W + 0x80);
    set_active(nullptr);
    vm_write32(W + 8, 1);
    EXPECT_EQ(a->resv_addr, PPU_RESV_BROKEN);
    EXPECT_EQ(b->resv_addr, PPU_RESV_BROKEN);
    EXPECT_EQ(next_line->resv_addr, W + 0x80);
    EXPECT_FALSE(stwcx(a, W, 1));

    // The notifying thread's own reservation stays.
    lwarx(a, W);
    lwarx(b, W + 0x40);
    set_active(a);
    spu_coh_notify_write(W + 0x10);
    EXPECT_EQ(a->resv_addr, W);
    EXPECT_EQ(b->resv_addr, PPU_RESV_BROKEN);

    // A store-conditional into the marked line goes through the lock line and
    // the notification, which breaks B's reservation on another word of the line.
    lwarx(b, W + 0x40);
    uint64_t notes = spu_coh_notifications();
    EXPECT_TRUE(stwcx(a, W, 0x77));
    EXPECT_EQ(peek_be32(W), 0x77u);
    EXPECT_EQ(spu_coh_notifications(), notes + 1);
    EXPECT_EQ(g_lockline.load(), 0) << "the lock line is released";
    EXPECT_EQ(b->resv_addr, PPU_RESV_BROKEN);
    EXPECT_TRUE(stwcx(next_line, W + 0x80, 1)) << "the next line is not touched";
}

TEST_F(PpuResv, RuntimeStoresBreakTheReservedWordOnlyWithTheSwitch)
{
    // The store keeps W's value, so only a break can make A's stwcx. fail.
    struct store_case {
        const char* name;
        bool switch_on;
        void (*store)();
        bool a_succeeds;
    };
    const store_case cases[] = {
        {"4 bytes at W, switch on", true, [] { vm_rt::vm_write32(W, 5); }, false},
        {"4 bytes at W, switch off", false, [] { vm_rt::vm_write32(W, 5); }, true},
        {"8 bytes at W - 4, switch on", true, [] { vm_rt::vm_write64(W - 4, 0xAAAAAAAA00000005ull); }, false},
        {"8 bytes at W, switch on", true, [] { vm_rt::vm_write64(W, 0x00000005BBBBBBBBull); }, false},
        {"8 bytes at W - 8, switch on", true, [] { vm_rt::vm_write64(W - 8, 1); }, true},
        {"4 bytes at W + 4, switch on", true, [] { vm_rt::vm_write32(W + 4, 1); }, true},
        {"2 bytes at W, switch on", true, [] { vm_rt::vm_write16(W, 0); }, true},
        {"slow path 4 bytes at W, switch on", true, [] { vm_write32(W, 5); }, true},
    };
    for (const store_case& c : cases) {
        EnvGuard env;
        if (c.switch_on)
            env.set("PPU_RESV_STORE", "");
        else
            env.unset("PPU_RESV_STORE");
        runtime_reset_for_tests();
        ppu_context* a = thread_ctx(1);   // the first registration decides the switch
        EXPECT_EQ(g_resv_store_active.load(), c.switch_on ? 1 : 0) << c.name;
        poke_be32(W, 5);
        lwarx(a, W);
        c.store();
        EXPECT_EQ(stwcx(a, W, 6), c.a_succeeds) << c.name;
    }
}

TEST_F(PpuResv, ResvOffMakesStoreConditionalABareCompareAndSwap)
{
    for (bool off : {false, true}) {
        EnvGuard env;
        if (off)
            env.set("PPU_RESV_OFF", "");
        else
            env.unset("PPU_RESV_OFF");
        ppu_resv_reset_for_tests();   // the registry decides the switch again; guest memory stays
        ppu_context* a = thread_ctx(1);
        ppu_context* b = thread_ctx(2);
        poke_be32(W, 5);
        lwarx(a, W);
        lwarx(b, W);
        ASSERT_TRUE(stwcx(b, W, 6));
        lwarx(b, W);
        ASSERT_TRUE(stwcx(b, W, 5));   // the same value back
        EXPECT_EQ(stwcx(a, W, 7), off) << (off ? "off" : "on");
        EXPECT_EQ(peek_be32(W), off ? 7u : 5u);

        // No reservation check at all: a context without one still stores.
        set_active(a);
        a->resv_addr = 0;
        uint32_t now = peek_be32(W);
        EXPECT_EQ(ppu_stwcx32(W, now, 8), off ? 1 : 0);
        ppu_resv_reset_for_tests();   // the next case registers contexts of its own
        ctxs_.clear();
    }
}

TEST_F(PpuResv, DoublewordTwinAndAddressesThatCannotBeReserved)
{
    ppu_context* a = thread_ctx(1);
    set_active(a);
    a->resv_addr = W;
    EXPECT_EQ(ppu_stdcx64(W, 0, 0x0102030405060708ull), 1);
    EXPECT_EQ(peek_be32(W), 0x01020304u);
    EXPECT_EQ(peek_be32(W + 4), 0x05060708u);
    a->resv_addr = W;
    EXPECT_EQ(ppu_stdcx64(W, 0, 1), 0) << "the doubleword changed";

    struct bad_case {
        uint64_t ea;
        int width;
    };
    const bad_case cases[] = {{W + 2, 4}, {W + 4, 8}, {0x100000000ull, 4}, {0x100000000ull, 8}};
    for (const bad_case& c : cases) {
        a->resv_addr = c.ea;
        int r = c.width == 4 ? ppu_stwcx32(c.ea, 0, 1) : ppu_stdcx64(c.ea, 0, 1);
        EXPECT_EQ(r, 0) << std::hex << c.ea << " width " << c.width;
    }
    EXPECT_EQ(peek_be32(W + 4), 0x05060708u);
}

TEST_F(PpuResv, ReRegisteringAContextTakesNoNewIndex)
{
    // Four thread slots reused by 1000 threads: the table never fills.
    ppu_context* slots[4];
    for (ppu_context*& s : slots)
        s = thread_ctx();
    for (int i = 0; i < 1000; ++i)
        ppu_resv_register(slots[i % 4]);
    ppu_resv_register(nullptr);
    EXPECT_EQ(g_resv_ctx_n.load(), 4);

    ppu_context* later = thread_ctx();
    EXPECT_EQ(g_resv_ctx_n.load(), 5);
    EXPECT_EQ(g_resv_ctxs[4].load(), later);
    lwarx(later, W);
    lwarx(slots[0], W);
    EXPECT_TRUE(stwcx(slots[0], W, 1));
    EXPECT_EQ(later->resv_addr, PPU_RESV_BROKEN) << "a later thread is recorded and gets broken";
}

TEST_F(PpuResv, AContextIsBrokenWhereItsLatestLoadReserveWas)
{
    // W + 0x80 is the next line; W + 0x20000 is a line of W's bucket.
    ppu_context* a = thread_ctx(1);
    ppu_context* b = thread_ctx(2);
    struct move_case {
        uint32_t earlier;   // a's load-reserves before its last one
        uint32_t last;
        bool broken;        // by b's store-conditional on W
    };
    const move_case cases[] = {
        {W + 0x80, W, true},
        {W, W + 0x80, false},
        {W + 0x20000, W, true},
        {W, W + 0x20000, false},
        {W + 0x80, W + 0x20000, false},
    };
    for (const move_case& c : cases) {
        lwarx(a, c.earlier);
        lwarx(a, c.last);
        lwarx(b, W);
        EXPECT_TRUE(stwcx(b, W, 1));
        EXPECT_EQ(a->resv_addr, c.broken ? PPU_RESV_BROKEN : c.last) << std::hex << c.earlier << " then " << c.last;
    }

    // A context is listed in its last four buckets: after four others, W's
    // bucket is entered anew.
    lwarx(a, W);
    for (uint32_t line = 1; line <= 4; ++line)
        lwarx(a, W + 0x80 * line);
    lwarx(a, W);
    lwarx(b, W);
    EXPECT_TRUE(stwcx(b, W, 3));
    EXPECT_EQ(a->resv_addr, PPU_RESV_BROKEN) << "listed again in W's bucket";

    // A fresh context's listing of W is the oldest of four when it reserves W
    // again and a fifth bucket replaces it: the next load-reserve on W lists it
    // anew.
    ppu_context* c = thread_ctx(3);
    for (uint32_t line : {0u, 1u, 2u, 3u, 0u, 4u, 0u})
        lwarx(c, W + 0x80 * line);
    lwarx(b, W);
    EXPECT_TRUE(stwcx(b, W, 4));
    EXPECT_EQ(c->resv_addr, PPU_RESV_BROKEN) << "listed again after its listing was replaced";

    // A thread slot's context is cleared for its next thread and registers
    // again: it is listed as before.
    lwarx(a, W);
    std::memset(reinterpret_cast<uint8_t*>(a) + offsetof(ppu_context, resv_val), 0,
                sizeof *a - offsetof(ppu_context, resv_val));
    ppu_resv_register(a);
    lwarx(a, W);
    lwarx(b, W);
    EXPECT_TRUE(stwcx(b, W, 2));
    EXPECT_EQ(a->resv_addr, PPU_RESV_BROKEN);
}

TEST_F(PpuResv, ContextsBeyondTheTableStillPairTheirOwnReservations)
{
    for (int i = 0; i < 128; ++i)
        thread_ctx(static_cast<uint64_t>(i));
    ppu_context* first = ctxs_.front().get();
    ppu_context* late = thread_ctx(129);
    EXPECT_EQ(g_resv_ctx_n.load(), 129);
    poke_be32(W, 5);
    EXPECT_EQ(lwarx(late, W), 5u);
    EXPECT_TRUE(stwcx(late, W, 6));
    EXPECT_EQ(peek_be32(W), 6u);

    // Not recorded, so nobody breaks it; the changed word still makes it fail.
    lwarx(late, W);
    lwarx(first, W);
    EXPECT_TRUE(stwcx(first, W, 7));
    EXPECT_EQ(late->resv_addr, W);
    EXPECT_FALSE(stwcx(late, W, 8));
    EXPECT_EQ(peek_be32(W), 7u);
}

// --- Diagnostics ---------------------------------------------------------

TEST_F(PpuResv, ResvDiagReportsEachUnregisteredContextOnce)
{
    EnvGuard env{{"RESV_DIAG", ""}};
    ppu_context* registered = thread_ctx(1);
    std::vector<ppu_context*> strangers;
    for (int i = 0; i < 70; ++i)
        strangers.push_back(unregistered_ctx(100 + static_cast<uint64_t>(i)));
    log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int round = 0; round < 2; ++round) {
            lwarx(registered, W);
            stwcx(registered, W, 1);
            for (ppu_context* s : strangers) {
                lwarx(s, W);
                stwcx(s, W, 1);
            }
        }
    });
    char first[128];
    std::snprintf(first, sizeof first, "[RESV-UNREG] stwcx/stdcx by UNREGISTERED ctx=%p tid=100 (n_reg=1)\n",
                  static_cast<void*>(strangers[0]));
    EXPECT_EQ(text.err.substr(0, text.err.find('\n') + 1), first);
    EXPECT_EQ(count_lines(text.err), 64u) << "one line per context, for the first 64 contexts";
    EXPECT_EQ(text.err.find("tid=1 "), std::string::npos);
}

TEST_F(PpuResv, CaswatchLogsSuccessesIntoTheWatchedLineUpTo200)
{
    EnvGuard env{{"PPU_CASWATCH", "10020044"}};   // rounded down to the line at W
    ppu_context* a = thread_ctx(7);
    a->lr = 0x12345;
    poke_be32(W, 5);
    log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        lwarx(a, W);
        stwcx(a, W, 6);
        lwarx(a, W + 0x7C);
        stwcx(a, W + 0x7C, 0xABCDEF01u);
        lwarx(a, W + 0x80);            // next line
        stwcx(a, W + 0x80, 1);
        set_active(a);
        a->resv_addr = W;
        ppu_stwcx32(W, 5, 9);          // failed compare-and-swap
        set_active(nullptr);
        ppu_stwcx32(W, 6, 0x10);       // without a context
        for (int i = 0; i < 300; ++i)
            host_atomic_add(W + 0x40, 1);
    });
    const std::string expected_head =
        "[caswatch] 0x10020000 00000005 -> 00000006 lr=0x00012345 tid=7\n"
        "[caswatch] 0x1002007C 00000000 -> ABCDEF01 lr=0x00012345 tid=7\n"
        "[caswatch] 0x10020000 00000006 -> 00000010 lr=0x00000000 tid=0\n"
        "[caswatch] 0x10020040 00000000 -> 00000001 lr=0x00000000 tid=0\n";
    EXPECT_EQ(text.err.substr(0, expected_head.size()), expected_head);
    EXPECT_EQ(count_lines(text.err), 200u);
}

TEST_F(PpuResv, CasFailReportsTheTopAddressesEvery200000Failures)
{
    EnvGuard env{{"PPU_CAS_FAIL", ""}};
    ppu_context* a = thread_ctx(1);
    auto fail_at = [](uint32_t ea, int n) {
        for (int i = 0; i < n; ++i)
            ppu_stwcx32(ea, 1, 2);   // the word holds 0: the compare-and-swap fails
    };
    log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Refusals for a reservation that no longer matches are not failures.
        set_active(a);
        a->resv_addr = PPU_RESV_BROKEN;
        fail_at(W, 1000);
        set_active(nullptr);
        fail_at(W + 0x10, 50000);
        fail_at(W + 0x20, 70000);
        fail_at(W + 0x30, 30000);
        fail_at(W + 0x40, 30000);   // ties with +0x30, remembered later
        fail_at(W + 0x50, 10000);
        fail_at(W + 0x60, 9999);    // sixth: not shown
        fail_at(W + 0x70, 1);       // the 200,000th failure
        fail_at(W + 0x60, 200000);  // counts were cleared: only this address next time
    });
    EXPECT_EQ(text.err,
              "[cas-fail] 200000 failed store-conditionals; top EAs:\n"
              "[cas-fail]   0x10020020  x70000\n"
              "[cas-fail]   0x10020010  x50000\n"
              "[cas-fail]   0x10020030  x30000\n"
              "[cas-fail]   0x10020040  x30000\n"
              "[cas-fail]   0x10020050  x10000\n"
              "[cas-fail] 400000 failed store-conditionals; top EAs:\n"
              "[cas-fail]   0x10020060  x200000\n");
}

TEST_F(PpuResv, PutllcWhySamplesStoreConditionalsOnReservedLines)
{
    EnvGuard env{{"SPU_PUTLLC_WHY", ""}};
    ASSERT_TRUE(spu_coh_mark_line(W));
    log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        host_atomic_add(W + 0x100, 1);   // unmarked line: not counted
        for (int i = 0; i < 100001; ++i)
            host_atomic_add(W + 0x44, 1);
    });
    EXPECT_EQ(text.err,
              "[ppu-steals-resv] 1: PPU CAS on reserved line 0x10020000\n"
              "[ppu-steals-resv] 100001: PPU CAS on reserved line 0x10020000\n");
    EXPECT_EQ(peek_be32(W + 0x44), 100001u);
}

// --- Contention ----------------------------------------------------------

// Each owner counts on a word of its own, so guest memory is not shared; what is
// shared is every context's resv_addr, which the other owners' successful
// store-conditionals look at and a breaker thread keeps breaking, and the holder
// masks of the lines, which owners moving between lines change while the others
// read them. Under ThreadSanitizer this is the test of those accesses being
// atomic.
TEST_F(PpuResv, ReservationsBrokenFromOtherThreadsLoseNoIncrement)
{
    constexpr uint32_t PER_OWNER = 5000;
    constexpr uint32_t NEXT_LINE = 0x80;
    struct owners_case {
        const char* name;
        int owners;
        int idle_before;        // registered ahead of the owners, holding no reservation
        uint32_t stride;        // between the owners' words
        bool alternate_lines;   // every other increment goes to the word one line further
    };
    const owners_case cases[] = {
        {"4 owners 256 bytes apart", 4, 0, 0x100, false},
        {"8 owners on one line among 128 registered contexts, moving between two lines", 8,
         static_cast<int>(PPU_RESV_MAX_CTXS) - 8, 4, true},
    };
    for (const owners_case& c : cases) {
        SCOPED_TRACE(c.name);
        kit_guest_memory_clear();
        ppu_resv_reset_for_tests();
        ctxs_.clear();
        for (int i = 0; i < c.idle_before; ++i)
            thread_ctx(static_cast<uint64_t>(1000 + i));
        std::vector<ppu_context*> owners;
        for (int i = 0; i < c.owners; ++i)
            owners.push_back(thread_ctx(static_cast<uint64_t>(i + 1)));
        auto word_of = [&c](int i) { return W + c.stride * static_cast<uint32_t>(i); };
        std::atomic<int> counting{c.owners};
        std::vector<std::thread> threads;
        for (int i = 0; i < c.owners; ++i) {
            threads.emplace_back([&, i] {
                ppu_context* ctx = owners[static_cast<size_t>(i)];
                set_active(ctx);
                const ppu_mm mm = ppu_mm_take();
                for (uint32_t n = 0; n < PER_OWNER; ++n) {
                    const uint32_t ea = word_of(i) + (c.alternate_lines && (n & 1) ? NEXT_LINE : 0);
                    do {
                        uint32_t v = ppu_lwarx(ctx, mm, ea);
                        ppu_stwcx(ctx, ea, v + 1);
                    } while (!(ctx->cr & PPU_CR0_EQ));
                }
                set_active(nullptr);
                counting.fetch_sub(1);
            });
        }
        threads.emplace_back([&] {
            while (counting.load() > 0) {
                for (int i = 0; i < c.owners; ++i) {
                    for (uint32_t line : {0u, NEXT_LINE}) {
                        ppu_resv_break_store(word_of(i) + line);
                        ppu_resv_break_store_range(word_of(i) + line, 8);
                        ppu_resv_break_line(word_of(i) + line);
                    }
                }
                std::this_thread::yield();
            }
        });
        for (std::thread& t : threads)
            t.join();
        const uint32_t per_word = c.alternate_lines ? PER_OWNER / 2 : PER_OWNER;
        for (int i = 0; i < c.owners; ++i) {
            EXPECT_EQ(peek_be32(word_of(i)), per_word) << i;
            if (c.alternate_lines) {
                EXPECT_EQ(peek_be32(word_of(i) + NEXT_LINE), per_word) << i;
            }
        }
        for (ppu_context* o : owners)
            EXPECT_EQ(o->resv_addr, 0u) << "every store-conditional leaves the reservation cleared";
    }
}

struct stress_case {
    const char* name;
    bool neighbour_stores;   // a thread stores to other words of W's line and granule
    bool host_adds;          // a thread without a context adds to W through ppu_stwcx32
    bool same_stripe;        // another thread counts on a word 16 KiB away (same stripe)
    bool marked_line;        // W's line is marked for SPUs: the lock-line path
    bool resv_store;         // runtime stores break reservations
    int idle_before;         // contexts registered ahead of the counters, each holding a
                             // reservation on a word of W's line that no thread stores to
};

TEST_F(PpuResv, ConcurrentIncrementsGiveTheExactTotal)
{
    constexpr int THREADS = 8;
    constexpr uint32_t PER_THREAD = 20000;
    constexpr uint32_t HOST_ADDS = 20000;
    const stress_case cases[] = {
        {"lwarx/stwcx. only", false, false, false, false, false, 0},
        {"with host stores to neighbouring words", true, false, false, false, true, 0},
        {"with host atomic adds on the word", false, true, false, false, false, 0},
        {"with a counter on the same stripe", false, false, true, false, false, 0},
        {"on a line SPUs watch", true, true, false, true, false, 0},
        // The counters take the last 8 of the 128 recorded registry slots.
        {"among 128 registered contexts", true, true, false, false, true,
         static_cast<int>(PPU_RESV_MAX_CTXS) - THREADS},
    };
    for (const stress_case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_reset_for_tests();
        ctxs_.clear();
        if (c.marked_line) {
            ASSERT_TRUE(spu_coh_mark_line(W));
        }
        std::vector<std::pair<ppu_context*, uint32_t>> idle;
        for (int i = 0; i < c.idle_before; ++i) {
            idle.emplace_back(thread_ctx(static_cast<uint64_t>(1000 + i)), W + 0x10 + 4 * static_cast<uint32_t>(i % 12));
            lwarx(idle.back().first, idle.back().second);
        }
        std::vector<ppu_context*> counters;
        for (int i = 0; i < THREADS + (c.same_stripe ? 1 : 0); ++i)
            counters.push_back(thread_ctx(static_cast<uint64_t>(i + 1)));
        g_resv_store_active = c.resv_store ? 1 : 0;

        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> counting{static_cast<int>(counters.size()) + (c.host_adds ? 1 : 0)};
        auto start = [&] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
        };
        std::vector<std::thread> threads;
        for (size_t t = 0; t < counters.size(); ++t) {
            ppu_context* ctx = counters[t];
            uint32_t ea = t < static_cast<size_t>(THREADS) ? W : W + 0x4000;
            threads.emplace_back([&, ctx, ea] {
                start();
                set_active(ctx);
                const ppu_mm mm = ppu_mm_take();
                for (uint32_t i = 0; i < PER_THREAD; ++i) {
                    do {
                        uint32_t v = ppu_lwarx(ctx, mm, ea);
                        ppu_stwcx(ctx, ea, v + 1);
                    } while (!(ctx->cr & PPU_CR0_EQ));
                }
                counting.fetch_sub(1);
            });
        }
        if (c.host_adds) {
            threads.emplace_back([&] {
                start();
                for (uint32_t i = 0; i < HOST_ADDS; ++i)
                    host_atomic_add(W, 1);
                counting.fetch_sub(1);
            });
        }
        uint32_t last_neighbour = 0;
        if (c.neighbour_stores) {
            threads.emplace_back([&] {
                start();
                const ppu_mm mm = ppu_mm_take();
                uint32_t i = 0;
                while (counting.load() > 0) {
                    ++i;
                    vm_write32(W + 4, i);
                    vm_write32_mm(mm, W + 8, i);
                    vm_rt::vm_write32(W + 12, i);
                    vm_rt::vm_write64(W + 0x40, i);
                    // On a marked line every store breaks every reservation on
                    // it; leave the counters room to finish.
                    if (c.marked_line)
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
                last_neighbour = i;
            });
        }
        while (ready.load() != static_cast<int>(threads.size()))
            std::this_thread::yield();
        go = true;
        for (std::thread& t : threads)
            t.join();

        EXPECT_EQ(peek_be32(W), THREADS * PER_THREAD + (c.host_adds ? HOST_ADDS : 0));
        if (c.same_stripe) {
            EXPECT_EQ(peek_be32(W + 0x4000), PER_THREAD);
        }
        if (c.neighbour_stores) {
            EXPECT_EQ(peek_be32(W + 4), last_neighbour);
            EXPECT_EQ(peek_be32(W + 12), last_neighbour);
        }
        for (const auto& [ctx, ea] : idle)
            EXPECT_EQ(ctx->resv_addr, ea) << "a reservation on a word nobody stored to stays";
        for (const std::atomic<uint32_t>& s : g_resv_locks)
            ASSERT_EQ(s.load(), 0u) << "every stripe is released";
        EXPECT_EQ(g_lockline.load(), 0);
    }
}

} // namespace
