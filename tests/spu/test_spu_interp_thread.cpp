// Interpreted SPU threads: a group thread of a program no unit translates runs
// in the interpreter to its stop code, and a thread bound to an event queue is
// re-run for each send or blocking receive, one run of a record at a time.
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_ports.h"
#include "runtime/spu/spu_thread_group.h"
#include "runtime/spu/spu_thread_table.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/spu_asm.h"
#include "tests/spu/spu_group_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace as = spu_asm;

// No unit translates anything at these addresses.
constexpr uint32_t kSegLs = 0x1E00;
constexpr uint32_t kSegSize = 0x200;
// The entry lies 0x80 bytes into the segment, so a program has 0x180 bytes, or 96 instructions,
// before the copied range ends at 0x1FFF.
constexpr uint32_t kEntry = 0x1E80;
constexpr uint32_t kWorkSlot = 0x2000;    // outside the segment: carries over between runs
// The slots are 16 bytes apart because stqa and lqa move a whole quadword; closer slots would
// overwrite each other.
constexpr uint32_t kCountSlot = 0x2010;
constexpr uint32_t kSumSlot = 0x2020;

class SpuInterpThread : public SpuGroupTest {
protected:
    static constexpr uint32_t kProgram = 0x10010000;
    static constexpr uint32_t kSegment = 0x10003000;
    static constexpr uint32_t kImage = 0x10003100;

    // An image of one copied segment (LS 0x1E00-0x1FFF) holding `p`.
    uint32_t program_image(const as::program& p)
    {
        // The program is assembled in a scratch local store at its final addresses, so absolute
        // operands and branch targets fit. Only the segment's slice reaches guest memory, and
        // anything assembled outside it is lost.
        std::vector<uint8_t> ls(SPU_LS_SIZE, 0);
        p.write(ls.data());
        std::memcpy(vm_base + kProgram, ls.data() + kSegLs, kSegSize);
        poke_be32(kSegment, 1);
        poke_be32(kSegment + 4, kSegLs);
        poke_be32(kSegment + 8, kSegSize);
        poke_be32(kSegment + 12, 0);
        // The guest source address goes into both words at +16 and +20, so either one gives the
        // same address.
        poke_be32(kSegment + 16, kProgram);
        poke_be32(kSegment + 20, kProgram);
        poke_be32(kImage, 0);
        poke_be32(kImage + 4, kEntry);
        poke_be32(kImage + 8, kSegment);
        poke_be32(kImage + 12, 1);
        return kImage;
    }
    // Creates a thread in slot 0 of the group and returns the id the handler writes to kOut. Each
    // call reuses the same guest addresses for program, image and arguments, so a second call
    // replaces what the first one laid out there.
    uint32_t interpreted_thread(uint32_t group, const as::program& p)
    {
        const uint32_t img = program_image(p);
        const uint32_t args = kArgs;
        for (uint32_t i = 0; i < 4; ++i)
            poke_be64(args + 8 * i, 0x1111 * (i + 1));
        EXPECT_EQ(quiet([&] { return call(sys_spu_thread_initialize_handler, {kOut, group, 0, img, 0, args}); }), 0);
        return peek_be32(kOut);
    }
    // Reads one big-endian word; at a slot's own address that is the first word of the stored
    // quadword. 0xDEADDEAD marks a thread without a local store and matches no expected value.
    uint32_t ls_word(uint32_t tid, uint32_t at)
    {
        const uint8_t* ls = spu_thread_get_local_store(tid);
        return ls ? vm_be32_at(ls + at) : 0xDEADDEAD;
    }
    // A failed ASSERT returns from this helper only, and the calling test goes on unbound.
    void bind(uint32_t tid, uint32_t queue)
    {
        ASSERT_EQ(quiet([&] { return call(sys_spu_thread_connect_event_handler, {tid, queue, 1, 1}); }), 0);
    }
    // Passes on the dispatcher's answer, 1 when the image ran and 0 when it did not, and keeps its
    // log output off the test's stderr.
    int rerun(uint32_t q, uint32_t work)
    {
        int r = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { r = spu_dispatch_frame_by_queue(q, work); });
        return r;
    }

    // Computes with instructions no micro-step knows, stores the result, stops.
    static as::program arithmetic_program()
    {
        as::program p;
        // The last steps mix float and integer work on the same bits: 4.5 is 0x40900000, its bytes
        // 0x40 and 0x90 have one and two bits set, so cntb gives 0x01020000 and the integer add
        // stores 0x41920000.
        p.org(kEntry) << as::ilhu(5, 0x3FC0)                  // 1.5
                      << as::fa(6, 5, 5)                        // 3.0
                      << as::fm(6, 6, 5)                        // 4.5
                      << as::cntb(7, 6)
                      << as::a(6, 6, 7)
                      << as::stqa(6, kSumSlot)
                      << as::stqa(3, kSumSlot + 0x10)         // the first argument as the job ABI lays it
                      << as::stop(0x123);
        return p;
    }
    // The work word from the inbound mailbox (with RD_SPU_FRAME_MBOX), a run counter.
    static as::program rerun_program()
    {
        as::program p;
        // The channel count is tested first, since reading an empty inbound mailbox would stall;
        // brz then skips the rdch at +8 and lands on the store at +12. The counter is a plain
        // load, add and store, so it stays exact only if runs never overlap.
        p.org(kEntry) << as::rchcnt(8, 29) << as::brz(8, kEntry + 4, kEntry + 12) << as::rdch(7, 29)
                      << as::stqa(7, kWorkSlot) << as::lqa(9, kCountSlot) << as::ai(9, 9, 1)
                      << as::stqa(9, kCountSlot) << as::stop(0x77);
        return p;
    }
};

TEST_F(SpuInterpThread, AGroupThreadWithoutTranslationRunsInTheInterpreterToItsStop)
{
    // The cast gives both list elements the type const char*, without which the loop could not
    // deduce one. Null is the pass with RD_SPU_INTERP_ASYNC unset.
    for (const char* async : {static_cast<const char*>(nullptr), "1"}) {
        EnvGuard env{{"RD_SPU_INTERP", "1"}, {"RD_SPU_INTERP_ASYNC", async}};
        host_state_reset_floor(host_floor::firmware);
        spu_ports_install_hooks();
        const uint32_t g = create(1);
        const uint32_t tid = interpreted_thread(g, arithmetic_program());
        ASSERT_EQ(start(g), 0);
        // The join has to come before the checks, as an async run may still be going when start
        // returns.
        const join_result j = join(g);
        EXPECT_EQ(j.rc, 0);
        int32_t status = 0;
        EXPECT_EQ(exit_status(tid, &status), 0);
        EXPECT_EQ(status, 0x123) << (async ? "async" : "in group start");
        // 1.5 + 1.5 = 3.0, times 1.5 = 4.5 (0x40900000); cntb of its bytes is 0x01020000.
        EXPECT_EQ(ls_word(tid, kSumSlot), 0x40900000u + 0x01020000u);
        EXPECT_EQ(ls_word(tid, kSumSlot + 0x10), 0x1111u) << "argument words low half first";
        EXPECT_EQ(ls_word(tid, kSumSlot + 0x14), 0u);
        EXPECT_EQ(destroy(g), 0);
    }
}

TEST_F(SpuInterpThread, EachEventOnTheBoundQueueReRunsTheImageWithItsWorkWord)
{
    const uint32_t g = create(1);
    const uint32_t tid = interpreted_thread(g, rerun_program());
    bind(tid, 5);
    // This call must precede the EnvGuard. The count of 1 after the next run also shows that this
    // one executed nothing.
    EXPECT_EQ(rerun(5, 0x20001000), 0) << "off without RD_SPU_INTERP";
    EnvGuard env{{"RD_SPU_INTERP", "1"}, {"RD_SPU_FRAME_MBOX", "1"}};
    EXPECT_EQ(rerun(5, 0x20001000), 1);
    EXPECT_EQ(ls_word(tid, kWorkSlot), 0x20001000u) << "the first inbound read is the work word";
    EXPECT_EQ(ls_word(tid, kCountSlot), 1u);
    // A work word of 0 stands for a receive, which brings no word of its own.
    EXPECT_EQ(rerun(5, 0), 1) << "a receive re-runs with the remembered word";
    EXPECT_EQ(ls_word(tid, kWorkSlot), 0x20001000u);
    EXPECT_EQ(ls_word(tid, kCountSlot), 2u) << "bytes outside the segments carry over";
    EXPECT_EQ(rerun(6, 1), 0) << "no thread is bound to queue 6";
    // Queue ids from 64 on are not remembered.
    bind(interpreted_thread(create(1), rerun_program()), 70);
    // The id is read back from kOut, where interpreted_thread had it written; this relies on bind
    // leaving kOut alone.
    const uint32_t tid70 = peek_be32(kOut);
    EXPECT_EQ(rerun(70, 0x30000000), 1);
    EXPECT_EQ(rerun(70, 0), 1);
    EXPECT_EQ(ls_word(tid70, kWorkSlot), 0u);
    // A count of 2 shows that the second run took place, so the 0 in the work slot was stored by
    // it and is not a slot left untouched.
    EXPECT_EQ(ls_word(tid70, kCountSlot), 2u);
}

TEST_F(SpuInterpThread, WorkDescriptionDumpsReadOnlyGuestMemory)
{
    EnvGuard env{{"RD_SPU_INTERP", "1"}, {"SPU_WORKDESC_DUMP", "1"}, {"SPU_WORKDESC_HDR", "1"}};
    host_state_reset_floor(host_floor::firmware);
    spu_ports_install_hooks();
    const uint32_t tid = interpreted_thread(create(1), rerun_program());
    bind(tid, 14);
    poke_be32(0x10020000, 0xCAFEF00D);
    poke_be32(0x10020004, 7);
    std::string err;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        // 0xFFFFFFC0 + 0x100 is 0x1000000C0, so only 64 bytes remain below the 4 GB limit. The run
        // itself must still go ahead and answer 1.
        EXPECT_EQ(spu_dispatch_frame_by_queue(14, 0x10020000), 1);
        // A work word whose 256 bytes would run past the end of the guest space.
        EXPECT_EQ(spu_dispatch_frame_by_queue(14, 0xFFFFFFC0), 1);
    });
    // A fresh capture around one dispatch, so the text checked below comes from the valid work
    // word alone.
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(spu_dispatch_frame_by_queue(14, 0x10020000), 1);
    });
    err = log.err;
    EXPECT_NE(err.find("[WORKDESC] tid=0x"), std::string::npos) << err;
    EXPECT_NE(err.find("  +0x000: CAFEF00D 00000007"), std::string::npos) << err;
    // 3405705229 is 0xCAFEF00D in decimal, the first word poked above.
    EXPECT_NE(err.find("w0=3405705229 w1=7 f2=0 f3=0"), std::string::npos) << err;
}

TEST_F(SpuInterpThread, AThreadWithoutAnImageIsNeverReRun)
{
    EnvGuard env{{"RD_SPU_INTERP", "1"}};
    const uint32_t g = create(1);
    const uint32_t tid = interpreted_thread(g, rerun_program());
    bind(tid, 9);
    {
        // The record is changed, so the table lock is held exclusively, and the block releases it
        // before the dispatch. With the interpreter on and the queue bound, the cleared image is
        // what is left to cause the 0.
        host_rwlock_exclusive_hold threads(spu_thread_table_lock());
        spu_thread_find_locked(tid)->image = 0;
    }
    EXPECT_EQ(rerun(9, 1), 0);
}

TEST_F(SpuInterpThread, ABusyRecordAnswersZeroAndTheEventTakesItsNormalWay)
{
    EnvGuard env{{"RD_SPU_INTERP", "1"}};
    const uint32_t g = create(1);
    const uint32_t tid = interpreted_thread(g, rerun_program());
    bind(tid, 11);
    spu_thread_rec* t = nullptr;
    {
        host_rwlock_shared_hold threads(spu_thread_table_lock());
        // The pointer is used after the lock is dropped, which holds up because this test does not
        // destroy the thread while the helper uses its record.
        t = spu_thread_find_locked(tid);
    }
    std::atomic<int> held{0}, release{0};
    std::thread other([&] {
        host_cs_enter(&t->run_lock);   // another run of the record
        held.store(1);
        while (!release.load())
            std::this_thread::yield();
        host_cs_leave(&t->run_lock);
    });
    while (!held.load())
        std::this_thread::yield();
    // The answer must come while the lock is still held: a dispatcher that waited for it would
    // hang here, as release is only set afterwards.
    EXPECT_EQ(rerun(11, 1), 0);
    release.store(1);
    other.join();
    EXPECT_EQ(rerun(11, 1), 1);
    // One run in total, so the refused call left the counter alone.
    EXPECT_EQ(ls_word(tid, kCountSlot), 1u);
}

// The run's last outbound word becomes an event on the thread's own queue; a
// hook that answers it with a re-run on the same thread must be refused.
std::atomic<int> s_nested_depth{0};
// -1 is neither dispatcher answer, so a hook that was never called cannot pass for a refusal.
std::atomic<int> s_nested_result{-1};
// These are globals because the hook is a plain function pointer and its lambda can capture
// nothing.
std::atomic<uint32_t> s_nested_queue{0};

TEST_F(SpuInterpThread, ARunSendingToItsOwnQueueIsNotReEntered)
{
    EnvGuard env{{"RD_SPU_INTERP", "1"}};
    const uint32_t g = create(1);
    as::program p = rerun_program();
    // Seven instructions of 4 bytes precede offset 28, so this replaces the stop of rerun_program
    // with a write of 1 to channel 28, the outbound mailbox, and a new stop. The send happens
    // after the counter is stored.
    p.org(kEntry + 28) << as::il(10, 1) << as::wrch(28, 10) << as::stop(0x77);
    const uint32_t tid = interpreted_thread(g, p);
    bind(tid, 12);
    s_nested_queue.store(12);
    s_nested_depth.store(0);
    s_nested_result.store(-1);
    auto* saved = g_spu_out_mbox_hook;
    g_spu_out_mbox_hook = [](uint32_t, uint32_t, uint32_t, uint32_t) {
        // fetch_add returns the old value, so only the first two calls dispatch; a re-entry
        // wrongly let in would end instead of recursing without limit.
        if (s_nested_depth.fetch_add(1) < 2)
            s_nested_result.store(spu_dispatch_frame_by_queue(s_nested_queue.load(), 2));
    };
    EXPECT_EQ(rerun(12, 1), 1);
    // The hook is global to the process and is put back for later tests.
    g_spu_out_mbox_hook = saved;
    EXPECT_EQ(s_nested_depth.load(), 1) << "the nested re-run did not run the program again";
    EXPECT_EQ(s_nested_result.load(), 0);
    EXPECT_EQ(ls_word(tid, kCountSlot), 1u);
}

TEST_F(SpuInterpThread, TwoThreadsSendingToOneQueueRunTheRecordOneAtATime)
{
    EnvGuard env{{"RD_SPU_INTERP", "1"}};
    const uint32_t g = create(1);
    const uint32_t tid = interpreted_thread(g, rerun_program());
    bind(tid, 13);
    std::atomic<int> ran{0};
    auto sender = [&] {
        // Adds up the 0 or 1 of each attempt; a refused one is not retried.
        for (int i = 0; i < 40; ++i)
            ran.fetch_add(spu_dispatch_frame_by_queue(13, 0x100 + i));
    };
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::thread a(sender), b(sender);
        a.join();
        b.join();
    });
    EXPECT_GE(ran.load(), 40);
    // Overlapping runs would lose counts: if both loaded 5, both would store 6, and the slot would
    // fall behind the runs reported.
    EXPECT_EQ(ls_word(tid, kCountSlot), static_cast<uint32_t>(ran.load())) << "every run saw the one before it";
}

TEST_F(SpuInterpThread, TheJobRunnerLaysOutArgumentsAndGivesTheLocalStoreBack)
{
    std::vector<uint8_t> ls(SPU_LS_SIZE, 0);
    as::program p;
    // Stores r1, r3, r6 and the mailbox word in separate slots. There is no count check before
    // rdch, so the runner has to supply a word.
    p.org(0x100) << as::stqa(1, 0x3000) << as::stqa(3, 0x3010) << as::stqa(6, 0x3020) << as::rdch(7, 29)
                 << as::stqa(7, 0x3030) << as::stop(0x55);
    p.write(ls.data());
    for (uint32_t i = 0; i < 4; ++i)
        poke_be64(kArgs + 8 * i, (uint64_t(0xA0 + i) << 32) | (0xB0 + i));
    EXPECT_EQ(spu_run_interp_job(ls.data(), 0x100, kArgs, 0x2000, 0x1000, 0x99), 0x55u);
    // The initial stack pointer is the last quadword of the 256 KB local store, 0x40000 - 0x10.
    EXPECT_EQ(vm_be32_at(ls.data() + 0x3000), 0x3FFF0u);
    // The first argument is 0x000000A0000000B0 and its low half comes first in r3. The fourth
    // argument arrives in r6, hence 0xB3 below.
    EXPECT_EQ(vm_be32_at(ls.data() + 0x3010), 0xB0u);
    EXPECT_EQ(vm_be32_at(ls.data() + 0x3014), 0xA0u);
    EXPECT_EQ(vm_be32_at(ls.data() + 0x3020), 0xB3u);
    EXPECT_EQ(vm_be32_at(ls.data() + 0x3030), 0x99u);
    // Without an argument block r3 carries the address itself.
    EXPECT_EQ(spu_run_interp_job(ls.data(), 0x100, 0, 0x2000, 0x1000, 0), 0x55u);
    // The buffer still held 0xB0 here from the first run, so the 0 shows that r3 was set anew.
    EXPECT_EQ(vm_be32_at(ls.data() + 0x3010), 0u);
}

} // namespace
