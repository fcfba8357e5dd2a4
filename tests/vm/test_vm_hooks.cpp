// The guest-memory floor's hooks into the floors above it: what the accessors
// hand to an installed hook, and how they behave when a floor installed none.
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"
#include "runtime/vm/vm_observe.h"
#include "runtime/vm/vm_store_inline.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the fake upper floors were handed.
struct hook_calls {
    std::vector<std::pair<uint32_t, uint32_t>> raw_stores;   // ea, value
    std::vector<uint32_t> word_breaks;
    std::vector<std::pair<uint32_t, uint32_t>> range_breaks;
    std::vector<uint32_t> line_breaks;
    std::vector<uint32_t> spu_lines;
    uint32_t ref_polls = 0;
};
hook_calls s_calls;

class VmHooks : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        saved_ = g_vm_hooks;
        s_calls = {};
    }
    void TearDown() override
    {
        g_vm_hooks = saved_;
        GuestMemoryTest::TearDown();
    }

    static void install_fakes()
    {
        g_vm_hooks.raw_spu_read = [](uint32_t ea, uintptr_t ret) {
            return (ea & 4) == 0 ? ea ^ 0xFFFFFFFFu : vm_read32_unserved(ea, ret);   // serves only the even words
        };
        g_vm_hooks.raw_spu_store = [](uint32_t ea, uint32_t value, int) { s_calls.raw_stores.emplace_back(ea, value); };
        g_vm_hooks.gcm_ref_poll = [] { ++s_calls.ref_polls; };
        g_vm_hooks.spu_line_written = [](uint32_t ea) {
            s_calls.spu_lines.push_back(ea);
            return 2;
        };
        g_vm_hooks.resv_break_store = [](uint32_t ea) { s_calls.word_breaks.push_back(ea); };
        g_vm_hooks.resv_break_store_range = [](uint32_t ea, uint32_t len) { s_calls.range_breaks.emplace_back(ea, len); };
        g_vm_hooks.resv_break_line = [](uint32_t ea) { s_calls.line_breaks.push_back(ea); };
    }

private:
    vm_upper_hooks saved_{};
};

TEST_F(VmHooks, InstalledHooksServeRawRegistersPollTheReferenceWordAndBreakReservations)
{
    install_fakes();
    poke_be32(0xE0040000, 0x11111111u);
    poke_be32(0xE0040004, 0x22222222u);
    EXPECT_EQ(vm_read32(0xE0040000), 0x1FFBFFFFu) << "a served register read answers the host value";
    EXPECT_EQ(vm_read32(0xE0040004), 0x22222222u) << "an unserved one reads memory";
    vm_write32(0xE0040008, 5);
    ASSERT_EQ(s_calls.raw_stores.size(), 1u);
    EXPECT_EQ(s_calls.raw_stores[0], std::make_pair(0xE0040008u, 5u));

    vm_read32(ppu_hle_inject_base + VM_GCM_REF_OFFSET);
    EXPECT_EQ(s_calls.ref_polls, 1u);

    g_resv_store_active = 1;
    vm_rt::vm_write32(0x30004, 1);
    vm_rt::vm_write64(0x30010, 2);
    vm_rt::vm_write16(0x30020, 3);
    EXPECT_EQ(s_calls.word_breaks, std::vector<uint32_t>{0x30004});
    ASSERT_EQ(s_calls.range_breaks.size(), 1u);
    EXPECT_EQ(s_calls.range_breaks[0], std::make_pair(0x30010u, 8u));
    g_resv_store_active = 0;
    vm_rt::vm_write32(0x30004, 1);
    EXPECT_EQ(s_calls.word_breaks.size(), 1u) << "no breaks while the switch is off";

    EXPECT_EQ(spu_coh_notify_write(0x30080), 2) << "the SPU holders the SPU floor counted";
    EXPECT_EQ(s_calls.spu_lines, std::vector<uint32_t>{0x30080});
    EXPECT_EQ(s_calls.line_breaks, std::vector<uint32_t>{0x30080});
}

TEST_F(VmHooks, WithoutUpperFloorsMemoryIsReadAndWrittenAndNothingElseHappens)
{
    g_vm_hooks = {};
    poke_be32(0xE0040000, 0x33333333u);
    EXPECT_EQ(vm_read32(0xE0040000), 0x33333333u);
    vm_write32(0xE0040000, 6);
    EXPECT_EQ(peek_be32(0xE0040000), 6u);
    poke_be32(ppu_hle_inject_base + VM_GCM_REF_OFFSET, 7);
    EXPECT_EQ(vm_read32(ppu_hle_inject_base + VM_GCM_REF_OFFSET), 7u);

    g_resv_store_active = 1;
    vm_rt::vm_write32(0x30004, 8);
    vm_rt::vm_write64(0x30010, 9);
    EXPECT_EQ(peek_be32(0x30004), 8u);
    EXPECT_EQ(peek_be32(0x30014), 9u);

    ASSERT_TRUE(spu_coh_mark_line(0x30080));
    vm_rt::vm_write32(0x30080, 10);
    EXPECT_EQ(peek_be32(0x30080), 10u);
    EXPECT_EQ(spu_coh_notify_write(0x30080), 0) << "no SPU holds a reservation";
    EXPECT_EQ(g_lockline.load(), 0);
}

// A register access keeps the rules of every other access: beyond the accessor
// limit it answers 0 or is dropped without asking the hooks, and with a watch on
// the watch sees it before the hook answers.
TEST_F(VmHooks, RegisterAccessesKeepTheLimitAndTheWatches)
{
    install_fakes();
    const vm_access_observers saved = g_vm_observers;
    static std::vector<std::string> seen;
    seen.clear();
    const uint32_t reg = 0xE0044010;
    poke_be32(reg, 0x77777777u);

    ppu_vm_size = 0xE0000000;
    g_vm_observers = {};
    g_vm_observers.out_of_range = [](uint32_t, int) { seen.emplace_back("out of range"); };
    EXPECT_EQ(vm_read32(reg), 0u);
    vm_write32(reg, 1);
    EXPECT_EQ(peek_be32(reg), 0x77777777u);
    EXPECT_TRUE(s_calls.raw_stores.empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"out of range", "out of range"}));
    ppu_vm_size = 0;

    seen.clear();
    g_vm_observers.read_begin = [](uint32_t, int, uintptr_t) { seen.emplace_back("read watch"); };
    g_vm_observers.store_begin = [](uint32_t, uint64_t, int, uintptr_t) { seen.emplace_back("store watch"); };
    g_vm_read_watch = 1;
    g_vm_store_watch = 1;
    EXPECT_EQ(vm_read32(reg), ~reg);
    vm_write32(reg, 2);
    g_vm_read_watch = 0;
    g_vm_store_watch = 0;
    EXPECT_EQ(seen, (std::vector<std::string>{"read watch", "store watch"}));
    ASSERT_EQ(s_calls.raw_stores.size(), 1u);
    EXPECT_EQ(s_calls.raw_stores[0], std::make_pair(reg, 2u));
    g_vm_observers = saved;
}

// The atomic forms of the lock words: the answer and the word as the guest
// sees it, and what a store hands the upper floors. Only a store breaks
// reservations (while switched on) or notifies a marked line; a failed
// compare-and-swap changes nothing. Each case runs inline and, with the
// write-watch window over the word, through the out-of-line form.
TEST_F(VmHooks, AtomicFormsStoreBigEndianAndTakeTheStoreSequencesSteps)
{
    install_fakes();
    const uint32_t plain = 0x30204;
    const uint32_t marked = 0x30304;
    ASSERT_TRUE(spu_coh_mark_line(marked));
    for (bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "out of line" : "inline");
        s_calls = {};
        g_ww_lo = watched ? plain : 0;
        g_ww_hi = watched ? marked + 4 : 0;
        g_resv_store_active = 1;
        poke_be32(plain, 7);
        uint32_t expected = 6;
        EXPECT_FALSE(vm_rt::vm_cas32_inline(plain, &expected, 9));
        EXPECT_EQ(expected, 7u) << "a failed compare-and-swap answers the word";
        EXPECT_EQ(peek_be32(plain), 7u);
        EXPECT_TRUE(s_calls.word_breaks.empty()) << "nothing was stored";
        EXPECT_TRUE(vm_rt::vm_cas32_inline(plain, &expected, 0x01020304));
        EXPECT_EQ(peek_be32(plain), 0x01020304u);
        EXPECT_EQ(vm_rt::vm_exchange32_inline(plain, 5), 0x01020304u);
        EXPECT_EQ(peek_be32(plain), 5u);
        EXPECT_EQ(s_calls.word_breaks, (std::vector<uint32_t>{plain, plain}));
        g_resv_store_active = 0;

        poke_be32(marked, 0);
        expected = 0;
        EXPECT_TRUE(vm_rt::vm_cas32_inline(marked, &expected, 1));
        EXPECT_EQ(vm_rt::vm_exchange32_inline(marked, 0), 1u);
        expected = 3;
        EXPECT_FALSE(vm_rt::vm_cas32_inline(marked, &expected, 4));
        EXPECT_EQ(s_calls.spu_lines, (std::vector<uint32_t>{marked, marked})) << "each store notified its line";
        EXPECT_EQ(g_lockline.load(), 0) << "the lock line was let go";
        EXPECT_EQ(s_calls.word_breaks.size(), 2u) << "no breaks while the switch is off";
    }
    g_ww_lo = 0;
    g_ww_hi = 0;
}

} // namespace
