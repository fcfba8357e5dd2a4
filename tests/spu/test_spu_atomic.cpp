// The lock-line atomics through the command channel: GETLLAR, PUTLLC, PUTLLUC
// and PUTQLLUC against other SPUs, host stores and stores outside the
// protocol, the commit hooks, unusable pages, and a stress of SPU, PPU and
// firmware writers sharing one line.
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_mfc.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Checks the four lock-line commands by issuing them the way an SPU program would: parameters go
// into channels, the write to channel 21 starts the command and channel 27 gives its status. The
// fixture hands out contexts and releases them at teardown. Early cases run on one thread and put
// a disturbance between GETLLAR and PUTLLC; later ones use real threads to cover the road that
// skips the lock line, torn copies and lost updates. Guest memory at vm_base, the global lock line
// and the two commit hooks are the state they share.
constexpr uint32_t kGetllar = 0xD0, kPutllc = 0xB4, kPutlluc = 0xB0, kPutqlluc = 0xB8;
// A multiple of 128, so offsets 0 to 0x7F stay in this line and kLine + 0x80 starts the next one.
constexpr uint32_t kLine = 0x30080;

class SpuAtomic : public GuestMemoryTest {
protected:
    // Contexts are released while ctxs_ still owns their memory, which is freed only when the
    // fixture is destroyed. The commit hooks are global, so they are cleared here or a later test
    // would call into this one's lambdas.
    void TearDown() override
    {
        for (spu_context* c : owned_)
            spu_context_release(c);
        g_spu_line_commit_hook = nullptr;
        g_spu_neighbour_hooks = {};
        GuestMemoryTest::TearDown();
    }
    // The fixture keeps ownership. The raw pointer stays valid when ctxs_ grows, because the
    // vector moves the unique_ptr and not the context behind it.
    spu_context* spu()
    {
        ctxs_.push_back(spu_test_context());
        owned_.push_back(ctxs_.back().get());
        return ctxs_.back().get();
    }
    std::vector<std::unique_ptr<spu_context>> ctxs_;
    std::vector<spu_context*> owned_;
};

void wr(spu_context* ctx, uint32_t ch, uint32_t v)
{
    const spu_reg r{{v, 0, 0, 0}};
    spu_wrch(ctx, ch, &r);
}

// An atomic command on (guest line, local-store line); the atomic status.
uint32_t atomic(spu_context* ctx, uint32_t cmd, uint32_t ea, uint32_t lsa = 0x1000)
{
    // The local-store and guest addresses must be in place before the command word, since the
    // write to channel 21 is what issues the command. Size and tag are not set.
    wr(ctx, 16, lsa);
    wr(ctx, 18, ea);
    wr(ctx, 21, cmd);
    spu_reg r{};
    spu_rdch(&r, ctx, 27);
    return r.w[0];
}

TEST_F(SpuAtomic, AReservationCommitsOnceAndOnlyWhileTheLineIsUnchanged)
{
    // between runs after self's GETLLAR and before its PUTLLC. status is what that PUTLLC must
    // answer, 0 for committed and 1 for refused, and self_events is what self's event status must
    // hold afterwards.
    struct row {
        const char* what;
        void (*between)(spu_context* self, spu_context* other);
        uint32_t status;
        uint32_t self_events;
    };
    // The rows separate two ways to lose a line. A host store or another SPU's commit notifies the
    // holder, so the lost event is raised. A direct write to vm_base notifies nobody, so PUTLLC
    // can refuse only because the bytes differ from those reserved; rewriting the same byte
    // therefore still commits.
    const row rows[] = {
        {"no other writer", [](spu_context*, spu_context*) {}, 0, 0},
        {"a host store of one byte", [](spu_context*, spu_context*) { vm_rt::vm_write8(kLine + 0x7F, 9); }, 1,
         SPU_EVENT_RESV_LOST},
        {"a store outside the protocol", [](spu_context*, spu_context*) { vm_base[kLine + 3] ^= 1; }, 1, 0},
        {"a store outside the protocol of the same bytes",
         [](spu_context*, spu_context*) { vm_base[kLine + 3] = vm_base[kLine + 3]; }, 0, 0},
        {"another SPU committed first",
         [](spu_context*, spu_context* other) {
             // The other SPU makes its own reservation and changes byte 0, so its commit alters
             // the line and takes self's reservation with an event.
             atomic(other, kGetllar, kLine, 0x2000);
             other->ls[0x2000] ^= 0xFF;
             EXPECT_EQ(atomic(other, kPutllc, kLine, 0x2000), 0u);
         },
         1, SPU_EVENT_RESV_LOST},
        {"a PUTLLC to another line", [](spu_context*, spu_context*) {}, 1, 0},
        {"the SPU's own PUT into the line",
         [](spu_context* self, spu_context*) {
             // A plain 16-byte PUT (command 0x20) through the same channels. It costs self the
             // commit, yet raises no lost event on self.
             wr(self, 16, 0x3000);
             wr(self, 18, kLine);
             wr(self, 19, 16);
             wr(self, 21, 0x20);
         },
         1, 0},
    };
    for (const row& r : rows) {
        // New contexts for each row, so no event or reservation of the row before shows up in the
        // checks.
        spu_context* self = spu();
        spu_context* other = spu();
        // Byte i becomes i * 3 modulo 256: byte 0 is 0, byte 3 is 9 and byte 0x7F is 0x7D. None of
        // the stores that should change the line happens to write the value already there.
        for (uint32_t i = 0; i < 128; ++i)
            vm_base[kLine + i] = static_cast<uint8_t>(i * 3);
        // Both addresses are rounded down to 128 bytes: 0x300C5 gives 0x30080 and 0x103F gives
        // 0x1000. Status 4 is GETLLAR's own answer.
        EXPECT_EQ(atomic(self, kGetllar, kLine + 0x45, 0x103F), 4u) << r.what << ": low bits are ignored";
        EXPECT_EQ(std::memcmp(self->ls + 0x1000, vm_base + kLine, 128), 0) << r.what;
        EXPECT_EQ(std::memcmp(self->resv_data, vm_base + kLine, 128), 0) << r.what;
        // The mark that tells a commit from a refusal: no other writer puts 0xEE into byte 0, so
        // finding it in guest memory means this PUTLLC stored its line.
        self->ls[0x1000] = 0xEE;
        r.between(self, other);
        // This row has an empty step and differs only in the PUTLLC's target. It is recognised by
        // its text, so this string and the one in the table must stay equal.
        const bool other_line = std::string(r.what) == "a PUTLLC to another line";
        const uint32_t target = other_line ? kLine + 0x80 : kLine;
        EXPECT_EQ(atomic(self, kPutllc, target), r.status) << r.what;
        EXPECT_EQ(vm_base[target] == 0xEE, r.status == 0) << r.what;
        // The reservation is used up by the PUTLLC whether it commits or not.
        EXPECT_EQ(self->resv_valid.load(), 0u) << r.what;
        EXPECT_EQ(self->event_status.load(), r.self_events) << r.what;
        // Without a new GETLLAR a second PUTLLC fails and writes nothing.
        self->ls[0x1001] = 0xDD;
        EXPECT_EQ(atomic(self, kPutllc, kLine), 1u) << r.what;
        EXPECT_NE(vm_base[kLine + 1], 0xDD) << r.what;
        // Neither a commit nor a refusal may leave the lock line held.
        EXPECT_EQ(g_lockline.load(), 0) << r.what;
    }
}

TEST_F(SpuAtomic, UnconditionalStoresTakeEveryReservationIncludingTheirOwn)
{
    for (uint32_t cmd : {kPutlluc, kPutqlluc}) {
        spu_context* self = spu();
        spu_context* other = spu();
        atomic(self, kGetllar, kLine);
        atomic(other, kGetllar, kLine);
        // Local-store address 0x3FFFF rounds down to 0x3FF80, the last line of the 256 KB store,
        // so the byte at 0x3FF85 lands at offset 5 of the guest line.
        self->ls[0x3FF80 + 5] = 0x5A;
        EXPECT_EQ(atomic(self, cmd, kLine, 0x3FFFF), 2u) << "local-store line 0x3FF80";
        EXPECT_EQ(vm_base[kLine + 5], 0x5A);
        // The issuer loses its own reservation too and gets the event, unlike a successful PUTLLC,
        // which leaves the event status at 0.
        for (spu_context* c : {self, other}) {
            EXPECT_EQ(c->resv_valid.load(), 0u);
            EXPECT_EQ(c->event_status.load(), SPU_EVENT_RESV_LOST);
        }
    }
}

TEST_F(SpuAtomic, CommitsAreReportedAfterTheLockLineIsReleased)
{
    // Static because the hooks are plain function pointers and their lambdas cannot capture. It
    // outlives the test body, hence the clear.
    static std::vector<std::pair<char, uint32_t>> s_seen;
    s_seen.clear();
    g_spu_neighbour_hooks.taskset_line_committed = [](uint32_t line) {
        EXPECT_EQ(g_lockline.load(), 0);
        s_seen.emplace_back('t', line);
    };
    g_spu_line_commit_hook = [](uint32_t line) {
        EXPECT_EQ(g_lockline.load(), 0);
        s_seen.emplace_back('h', line);
    };
    spu_context* ctx = spu();
    atomic(ctx, kGetllar, kLine);
    EXPECT_EQ(atomic(ctx, kPutllc, kLine), 0u);
    EXPECT_EQ(atomic(ctx, kPutllc, kLine), 1u);   // a failed PUTLLC reports nothing
    EXPECT_EQ(atomic(ctx, kPutlluc, kLine + 0x100), 2u);
    // Two commits give two entries each, the taskset hook before the general one, and the
    // addresses are line addresses.
    EXPECT_EQ(s_seen, (std::vector<std::pair<char, uint32_t>>{
                          {'t', kLine}, {'h', kLine}, {'t', kLine + 0x100}, {'h', kLine + 0x100}}));
}

TEST_F(SpuAtomic, AnUnusableLineIsSkipped)
{
    ASSERT_TRUE(vm_guard_add(0xB0000, VM_GUARD_PAGE));
    spu_context* ctx = spu();
    // Filled with 0x77 so that the zeros found below must have been written by the GETLLAR.
    std::memset(ctx->ls + 0x1000, 0x77, 128);
    // The status is the usual 4 although no line was read. The difference is in the context:
    // resv_ea records the address but resv_valid stays 0.
    EXPECT_EQ(atomic(ctx, kGetllar, 0xB0000), 4u);
    EXPECT_EQ(ctx->ls[0x1000], 0);
    EXPECT_EQ(ctx->ls[0x107F], 0);
    EXPECT_EQ(ctx->resv_valid.load(), 0u);
    EXPECT_EQ(ctx->resv_ea.load(), 0xB0000u);
    // Status 1 in place of the 2 an unconditional store normally answers.
    EXPECT_EQ(atomic(ctx, kPutlluc, 0xB0000), 1u);
    vm_guard_remove(0xB0000, VM_GUARD_PAGE);
}

TEST_F(SpuAtomic, TheSecondGetllarOfAHolderTakesTheFastRoad)
{
    spu_context* ctx = spu();
    atomic(ctx, kGetllar, kLine);
    EXPECT_EQ(ctx->coh_registered, 1u);
    EXPECT_EQ(spu_coh_holder_count(), 1u);
    // The store takes the reservation but leaves the context registered and the line marked, the
    // two things the fast road needs.
    vm_rt::vm_write32(kLine, 0x01020304);
    EXPECT_EQ(ctx->resv_valid.load(), 0u);
    // Held by nobody else, the lock line would deadlock a slow road: it must not be taken.
    spu_lockline_lock();
    // The join returns only if this GETLLAR gets by without the lock line, which the main thread
    // holds.
    std::thread fast([&] { atomic(ctx, kGetllar, kLine); });
    fast.join();
    spu_lockline_unlock();
    EXPECT_EQ(ctx->resv_valid.load(), 1u);
    EXPECT_EQ(ctx->getllar_count, 2u);
    EXPECT_EQ(std::memcmp(ctx->ls + 0x1000, vm_base + kLine, 128), 0);
}

// GETLLAR's two copies are of one read: while another thread rewrites the
// line outside the protocol, the local-store line always equals resv_data.
TEST_F(SpuAtomic, TheLocalStoreAndTheReservationHoldTheSameBytes)
{
    spu_context* ctx = spu();
    atomic(ctx, kGetllar, kLine);   // registered: later ones take the fast road
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Sixteen 8-byte words fill the 128-byte line. Writing through vm_base takes no lock line
        // and notifies no holder, so the writer can run in the middle of a GETLLAR.
        uint64_t* words = reinterpret_cast<uint64_t*>(vm_base + kLine);
        for (uint64_t v = 1; !stop.load(std::memory_order_relaxed); ++v)
            for (int i = 0; i < 16; ++i)
                __atomic_store_n(&words[i], v, __ATOMIC_RELAXED);
    });
    uint32_t torn = 0;
    for (int i = 0; i < 20000; ++i) {
        atomic(ctx, kGetllar, kLine);
        // Compared with resv_data and not with guest memory, which has moved on by now. The line
        // may mix words of two rounds; only the two copies have to agree.
        torn += std::memcmp(ctx->ls + 0x1000, ctx->resv_data, 128) != 0;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0u);
}

// SPU contexts increment one word of a line by GETLLAR/PUTLLC, PPU threads
// another by lwarx/stwcx., and a firmware writer stores a third: every count
// comes out exact.
uint32_t be32(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return __builtin_bswap32(v);
}

void share_one_line(std::vector<spu_context*> spus, int ppu_threads)
{
    constexpr uint32_t kPerSpu = 3000, kPerPpu = 3000, kStores = 3000;
    // Three words of the same 128-byte line. PUTLLC stores the whole line, so a commit from an
    // outdated copy would put old values back into the other two words. If the writer's 3000
    // arrived after the GETLLAR and the commit still went through, fw_word would return to 2999.
    const uint32_t spu_word = kLine, ppu_word = kLine + 0x40, fw_word = kLine + 0x7C;
    std::vector<std::unique_ptr<ppu_context>> ppus;
    for (int i = 0; i < ppu_threads; ++i) {
        ppus.push_back(std::make_unique<ppu_context>(PpuContextBuilder().thread(static_cast<uint64_t>(i + 1)).build()));
        ppu_resv_register(ppus.back().get());
    }
    std::vector<std::thread> threads;
    for (spu_context* c : spus)
        threads.emplace_back([c, spu_word] {
            // n moves on only when the PUTLLC answers 0. After a refusal the loop goes back to
            // GETLLAR for a fresh copy, so each counted pass is exactly one increment.
            for (uint32_t n = 0; n < kPerSpu;) {
                atomic(c, kGetllar, spu_word);
                uint32_t v;
                std::memcpy(&v, c->ls + 0x1000, 4);
                // The word is big-endian in local store: swap to host order, add one, swap back.
                v = __builtin_bswap32(__builtin_bswap32(v) + 1);
                std::memcpy(c->ls + 0x1000, &v, 4);
                if (atomic(c, kPutllc, spu_word) == 0)
                    ++n;
            }
        });
    for (auto& p : ppus)
        threads.emplace_back([ctx = p.get(), ppu_word] {
            g_active_ctx = ctx;
            const ppu_mm mm = ppu_mm_take();
            for (uint32_t n = 0; n < kPerPpu; ++n) {
                // CR0's EQ bit is set when stwcx. has stored. Otherwise the value must be loaded
                // again, because v may be out of date.
                do {
                    const uint32_t v = ppu_lwarx(ctx, mm, ppu_word);
                    ppu_stwcx(ctx, ppu_word, v + 1);
                } while (!(ctx->cr & PPU_CR0_EQ));
            }
            g_active_ctx = nullptr;
        });
    threads.emplace_back([fw_word] {
        for (uint32_t n = 1; n <= kStores; ++n)
            vm_rt::vm_write32(fw_word, n);
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(be32(spu_word), static_cast<uint32_t>(spus.size()) * kPerSpu);
    EXPECT_EQ(be32(ppu_word), static_cast<uint32_t>(ppu_threads) * kPerPpu);
    EXPECT_EQ(be32(fw_word), kStores);
}

TEST_F(SpuAtomic, SpusAndAFirmwareWriterShareOneLine)
{
    // With no PPU threads ppu_word must still be 0 at the end, while the SPUs bring their word to
    // 3 * 3000 = 9000.
    share_one_line({spu(), spu(), spu()}, 0);
}

TEST_F(SpuAtomic, SpuPpuAndFirmwareWritersShareOneLine)
{
    // Expected totals are 9000 for three SPUs, 6000 for two PPU threads and 3000 for the writer's
    // last store.
    share_one_line({spu(), spu(), spu()}, 2);
}

} // namespace
