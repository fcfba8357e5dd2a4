// Raw SPUs: ids and windows, the register windows the guest-memory accessors
// forward, proxy DMA, run control, the interrupt status and mask, interrupt
// threads, and slots reused while an old SPU still runs.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/lv2/kernel/lv2_interrupt.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_hooks.h"
#include "runtime/spu/spu_pending_probe.h"
#include "runtime/spu/spu_ports.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_raw.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/spu/spu_syscalls.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guest address where the system calls under test store their results. Most calls share it, so a
// value has to be read before the next call overwrites it.
constexpr uint32_t kOut = 0x10000000;
constexpr uint32_t kSrc = 0x10100000;   // proxy GET sources
// Offset in a raw SPU's window at which the local store ends and the register part begins. The
// offsets below are counted from the start of the window too.
constexpr uint32_t kRegs = 0x40000;

constexpr uint32_t kLsa = 0x43004, kEal = 0x4300C, kSizeTag = 0x43010, kCmd = 0x43014;
constexpr uint32_t kOutMbox = 0x44004, kInMbox = 0x4400C, kMboxStat = 0x44014, kRunCntl = 0x4401C;
constexpr uint32_t kStatus = 0x44024;

std::atomic<int> g_hold_release{0};

// Stops with code 3 at once.
void raw_stop3(spu_context* ctx)
{
    // The code must be set before the stop. It shows up in the upper half of the status register,
    // so code 3 reads as 0x00030002.
    spu_set_stop(ctx, 3);
    spu_stop(ctx);
}

// Answers each inbound word w with w + 1 in the interrupt mailbox and w + 2
// in the outbound mailbox, `count` times (the count is the first word).
void raw_echo(spu_context* ctx)
{
    spu_reg v{};
    // Channel 29 is the inbound mailbox, and reading it waits while it is empty. The SPU can
    // therefore be started before the PPU side has stored any word.
    spu_rdch(&v, ctx, 29);
    const uint32_t count = v.w[0];
    for (uint32_t i = 0; i < count; ++i) {
        spu_reg in{};
        spu_rdch(&in, ctx, 29);
        spu_reg w{};
        w.w[0] = in.w[0] + 1;
        // The interrupt word goes out before the outbound one. For 0x40 the handler gets 0x41 and
        // the main thread 0x42.
        spu_wrch(ctx, 30, &w);
        w.w[0] = in.w[0] + 2;
        spu_wrch(ctx, 28, &w);
    }
    // Once all words are answered the stop code appears as status 0x30100002, which a test can
    // wait for.
    spu_set_stop(ctx, 0x3010);
    spu_stop(ctx);
}

// Waits on the inbound mailbox until stopped.
void raw_hold(spu_context* ctx)
{
    // Has no way out of its own: the loop ends only when a run-control store of 0 stops the SPU
    // while it waits in the read.
    for (;;) {
        spu_reg v{};
        spu_rdch(&v, ctx, 29);
    }
}

class SpuRaw : public GuestMemoryTest {
protected:
    // The raw SPU system calls by number. sys_raw_spu_init fills it in, and the tests call the
    // entries directly without guest code in between.
    lv2_syscall_fn table[1024] = {};

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        sys_raw_spu_init(table);
    }

    // Runs f with the error log captured and thrown away, and returns f's result. The result type
    // has to be default-constructible, so a lambda with nothing to report returns 0.
    template <typename F>
    static auto quiet(F&& f)
    {
        decltype(f()) r{};
        log_capture_run(LOG_CAPTURE_ERR, [&] { r = f(); });
        return r;
    }

    // Calls system call num with args in r3, r4 and so on, as the guest would. The full 64-bit
    // result comes back, so a test can tell a zero-extended error from a sign-extended one.
    int64_t sc(int num, std::initializer_list<uint64_t> args)
    {
        PpuContextBuilder b;
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.build();
        return table[num](&ctx);
    }

    // Creates a raw SPU and returns its id, which the call stores at kOut. A test that has a
    // result there must read it first.
    uint32_t create()
    {
        EXPECT_EQ(quiet([&] { return sc(160, {kOut, 0}); }), 0);
        return peek_be32(kOut);
    }

    // Each id has a window of its own, one SPU_RAW_WINDOW apart. The id is not checked, so it has
    // to be a valid one.
    static uint32_t win(uint32_t id) { return SPU_RAW_BASE + id * SPU_RAW_WINDOW; }

    // Lays `len` bytes of a pattern unique to `seed` at kSrc, registers their
    // fingerprint for `fn` and proxy-GETs them to LS 0 in two halves.
    void load_program(uint32_t id, uint32_t seed, spu_fn fn, uint32_t len = 0x8000)
    {
        // Seeds give different patterns and so different fingerprints, which keeps the programs of
        // different tests apart in the registry.
        for (uint32_t i = 0; i < len; i += 4)
            poke_be32(kSrc + i, seed * 0x9E3779B9u + i);
        // The fingerprint covers the whole source range, so a later start finds fn only if both
        // halves are seen as one loaded range.
        spu_workload_register(spu_workload_fingerprint(vm_base + kSrc, len), fn, "raw test");
        for (uint32_t half = 0; half < 2; ++half) {
            // The default 0x8000 bytes go as 0x0000 to 0x3FFF and 0x4000 to 0x7FFF. The size sits
            // in the upper half of its register, so 0x4000 is stored as 0x40000000 with tag 0.
            vm_write32(win(id) + kLsa, half * len / 2);
            vm_write32(win(id) + kEal, kSrc + half * len / 2);
            vm_write32(win(id) + kSizeTag, (len / 2) << 16);
            // Must be the last of the four stores: the command starts the transfer with whatever
            // the other registers hold. 0x40 is a GET, from guest memory into the local store.
            vm_write32(win(id) + kCmd, 0x40);
        }
    }

    // Polls about once a millisecond, up to 20,000 times, so a condition that never comes true
    // fails the test after some 20 seconds instead of hanging it. The last look after the loop
    // catches a change during the final sleep.
    static bool wait_for(const std::function<bool()>& done)
    {
        for (int i = 0; i < 20000; ++i) {
            if (done())
                return true;
            host_sleep_ms(1);
        }
        return done();
    }
};

TEST_F(SpuRaw, CreatesGiveIdsAndWindowsAndTheSeventhIsRefusedZeroExtended)
{
    for (uint32_t id = 0; id < 6; ++id) {
        log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(sc(160, {kOut, 0}), 0); });
        EXPECT_EQ(peek_be32(kOut), id);
        char line[80];
        std::snprintf(line, sizeof line, "[spu-raw] create -> raw spu %u, window 0x%08X\n", id, win(id));
        EXPECT_EQ(t.err, line);
        // No context yet: the mirror's initial status comes from memory.
        EXPECT_EQ(vm_read32(win(id) + kMboxStat), 0x00000100u);
        // An inbound word before the first start is dropped.
        vm_write32(win(id) + kInMbox, 7);
    }
    // The seventh create finds all six slots in use. A sign-extended result would be
    // 0xFFFFFFFF80010004 and would not compare equal.
    EXPECT_EQ(sc(160, {kOut, 0}), 0x80010004) << "unsigned, not sign-extended";
    EXPECT_EQ(sc(161, {2}), 0);
    EXPECT_EQ(create(), 2u) << "a destroyed slot is taken again";
}

TEST_F(SpuRaw, BadIdsChangeNothing)
{
    const uint32_t id = create();
    // Gives the one valid SPU the mask 0x3. The calls for id 6 that follow must leave it alone,
    // which the last read of this test confirms.
    EXPECT_EQ(sc(151, {id, 0, 0x3}), 0);
    EXPECT_EQ(sc(153, {6, 0, 0xFFFFFFFFu}), 0);
    EXPECT_EQ(sc(151, {6, 0, 0}), 0);
    EXPECT_EQ(sc(150, {6, 2, 0, kOut}), 0x80010002);
    EXPECT_EQ(sc(163, {6, kOut}), 0x80010002);
    EXPECT_EQ(sc(163, {id, kOut}), 0x80010002) << "no context yet";
    // A marker at the result address: a call for a bad id returns 0 like a good one, so only the
    // unchanged memory shows that it stored nothing.
    poke_be64(kOut, 0x1234);
    EXPECT_EQ(sc(152, {6, 0, kOut}), 0);
    EXPECT_EQ(peek_be64(kOut), 0x1234u) << "nothing stored for a bad id";
    EXPECT_EQ(sc(152, {id, 0, kOut}), 0);
    EXPECT_EQ(peek_be64(kOut), 0x3u);
}

TEST_F(SpuRaw, ProxyGetsMergeIntoOneRangeAndAStopThreeReadsAsStatus)
{
    const uint32_t id = create();
    load_program(id, 1, raw_stop3);
    EXPECT_EQ(vm_read32(win(id) + kCmd), 0u) << "the command word reads 0 after a command";
    EXPECT_EQ(vm_read32(win(id) + 0x43104), 0x80000010u);
    // Enables bit 0x2 of class 2, the one a stop with a code raises, before the start; the stop
    // may follow at once.
    ASSERT_EQ(sc(151, {id, 2, 0x2}), 0);
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        vm_write32(win(id) + kRunCntl, 1);
        EXPECT_TRUE(wait_for([&] { return vm_read32(win(id) + kStatus) == 0x00030002u; }));
    });
    // The two GETs of 0x4000 bytes each meet at 0x4000 and are reported as a single range.
    EXPECT_NE(t.err.find("proxy-loaded LS 0x00000..0x08000"), std::string::npos) << t.err;
    EXPECT_EQ(sc(154, {id, 2, kOut}), 0);
    EXPECT_EQ(peek_be64(kOut), 0x2u);
    // Call 153 clears the bits that are set in its argument: the status reads 0x2 before it and 0
    // after.
    EXPECT_EQ(sc(153, {id, 2, 0x2}), 0);
    EXPECT_EQ(sc(154, {id, 2, kOut}), 0);
    EXPECT_EQ(peek_be64(kOut), 0x0u);
}

TEST_F(SpuRaw, ASecondRunControlWhileRunningIsIgnoredAndAStopEndsTheRun)
{
    const uint32_t id = create();
    load_program(id, 2, raw_hold);
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        vm_write32(win(id) + kRunCntl, 1);
        // Waits until the SPU is seen running, because the second start below is only a repeated
        // one if the first has taken effect.
        EXPECT_TRUE(wait_for([&] { return vm_read32(win(id) + kStatus) != 0u; }));
        vm_write32(win(id) + kRunCntl, 1);
        vm_write32(win(id) + kRunCntl, 0);
    });
    EXPECT_NE(t.err.find("spu0 run requested while it is still running: ignored\n"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("spu0 stopped by RunCntl"), std::string::npos) << t.err;
    // Reads the status once, without waiting: it has to be 0 as soon as the store that stops the
    // SPU has returned.
    EXPECT_EQ(vm_read32(win(id) + kStatus), 0u);
}

TEST_F(SpuRaw, ASlotIsNotTakenAgainWhileItsOldSpuStillRuns)
{
    const uint32_t id = create();
    load_program(id, 3, raw_hold);
    quiet([&] {
        vm_write32(win(id) + kRunCntl, 1);
        return wait_for([&] { return vm_read32(win(id) + kStatus) != 0u; });
    });
    // The destroy succeeds although the SPU still runs. Only reusing the slot has to wait, since
    // the old program would otherwise share its window with a new SPU.
    EXPECT_EQ(sc(161, {id}), 0);
    EXPECT_EQ(create(), id + 1) << "the running SPU keeps its window";
    // The old window still takes a stop after the destroy. That ends the program, and the next
    // create gets the lower id back.
    quiet([&] {
        vm_write32(win(id) + kRunCntl, 0);
        return 0;
    });
    EXPECT_EQ(create(), id) << "once it ended the slot is free";
}

TEST_F(SpuRaw, AProxyPutBreaksAReservationOnTheLinesItWrites)
{
    const uint32_t id = create();
    constexpr uint32_t kLine = 0x10200080;
    auto holder = spu_test_context();
    // The reservation is set up under the lock-line lock, so that the registration and the
    // holder's own address and valid flag change as one step.
    spu_lockline_lock();
    spu_coh_reserve(holder.get(), kLine);
    holder->resv_ea.store(kLine);
    holder->resv_valid.store(1);
    spu_lockline_unlock();
    vm_write32(win(id) + kLsa, 0x100);
    // The PUT starts one 128-byte line below the reservation: 0x100 bytes from 0x10200000 cover
    // that line and the reserved one at 0x10200080. Checking only the first line written would
    // miss it.
    vm_write32(win(id) + kEal, kLine - 0x80);
    vm_write32(win(id) + kSizeTag, 0x100u << 16);
    vm_write32(win(id) + kCmd, 0x20);
    EXPECT_EQ(holder->resv_valid.load(), 0u);
    // The registration was made with the raw pointer, so it has to go before the holder is freed
    // at the end of the test.
    spu_coh_unregister(holder.get());
}

TEST_F(SpuRaw, AMaskedInterruptMailboxWordWakesTheBoundThread)
{
    // With the port hooks as start-up installs them: a raw SPU's interrupt
    // mailbox words are no SPURS user events.
    spu_ports_install_hooks();
    const uint32_t id = create();
    load_program(id, 4, raw_echo);
    uint32_t tag = 0;
    // Creates the tag for class 2 of this SPU. The SPU's id sits in the tag from bit 8 up and the
    // class in the low bits.
    ASSERT_EQ(sc(150, {id, 2, 0, kOut}), 0);
    tag = peek_be32(kOut);
    EXPECT_EQ(tag, 0x52000002u + (id << 8));
    constexpr uint64_t kThread = 0x1001;
    // Binds the tag to a thread id. The handle stored at kOut is 64 bits wide and equals the tag.
    ASSERT_EQ(quiet([&] { return sc(84, {kOut, tag, kThread}); }), 0);
    EXPECT_EQ(peek_be64(kOut), tag);
    EXPECT_EQ(ps3_intr_is_handler(kThread), 1);
    // Bit 0x1 of class 2 lets interrupt-mailbox words through. It is set before the start, so the
    // first word already finds the interrupt enabled.
    ASSERT_EQ(sc(151, {id, 2, 0x1}), 0);
    std::atomic<uint32_t> got{0};
    std::thread handler([&] {
        // Sleeps until the bound interrupt arrives. 1 means woken by an interrupt; after the tag
        // is disestablished the same call returns 0, and a handler should end.
        if (ps3_intr_wait(kThread) == 1) {
            PpuContextBuilder b;
            b.r(3, id).r(4, kOut + 0x100);
            ppu_context ctx = b.build();
            table[163](&ctx);
            got.store(peek_be32(kOut + 0x100));
        }
    });
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        vm_write32(win(id) + kRunCntl, 1);
        // The words have to follow the start, because a word stored before the first start is
        // dropped. The first one is the echo count, the second the value to echo.
        vm_write32(win(id) + kInMbox, 1);
        vm_write32(win(id) + kInMbox, 0x40);
        handler.join();
        // The low byte of the mailbox status counts the words waiting in the outbound mailbox.
        // Polling it first makes sure that the read below finds one.
        EXPECT_TRUE(wait_for([&] { return (vm_read32(win(id) + kMboxStat) & 0xFF) == 1; }));
        EXPECT_EQ(vm_read32(win(id) + kOutMbox), 0x42u);
        EXPECT_TRUE(wait_for([&] { return vm_read32(win(id) + kStatus) == 0x30100002u; }));
    });
    EXPECT_EQ(got.load(), 0x41u);
    EXPECT_EQ(t.err.find("SPURS user event"), std::string::npos) << t.err;
    EXPECT_EQ(sc(89, {tag, 0}), 0);
    EXPECT_EQ(ps3_intr_wait(kThread), 0) << "a disestablished thread ends";
}

TEST_F(SpuRaw, EstablishingATagAgainRebindsItAndANinthTagIsRefused)
{
    quiet([&] {
        EXPECT_EQ(sc(84, {0, 0x52000000u, 1}), 0);
        // Binding the same tag to thread 2 takes it away from thread 1, and it still uses one
        // place in the table.
        EXPECT_EQ(sc(84, {0, 0x52000000u, 2}), 0);
        EXPECT_EQ(ps3_intr_is_handler(1), 0);
        EXPECT_EQ(ps3_intr_is_handler(2), 1);
        // Seven more tags bring the table to eight, so the tag after the loop is the ninth and is
        // refused. The 0 passed as result address shows that the handle may be left out.
        for (uint32_t i = 1; i < 8; ++i)
            EXPECT_EQ(sc(84, {0, 0x52000000u + i, 10 + i}), 0);
        EXPECT_EQ(sc(84, {0, 0x52000100u, 99}), 0x80010001);
        return 0;
    });
}

// The raw SPU sets interrupt-mailbox bits while the PPU handler clears them:
// no interrupt may be lost between the SPU's set and the PPU's clear.
TEST_F(SpuRaw, NoInterruptIsLostWhileTheHandlerClearsTheStatus)
{
    const uint32_t id = create();
    load_program(id, 5, raw_echo);
    ASSERT_EQ(sc(150, {id, 2, 0, kOut}), 0);
    const uint32_t tag = peek_be32(kOut);
    constexpr uint64_t kThread = 0x2002;
    ASSERT_EQ(quiet([&] { return sc(84, {0, tag, kThread}); }), 0);
    ASSERT_EQ(sc(151, {id, 2, 0x1}), 0);
    constexpr uint32_t kWords = 48;   // below the ring depth: no word is dropped
    std::atomic<uint32_t> intr_words{0};
    std::thread handler([&] {
        // One interrupt may stand for several words, so the loop counts words and not wake-ups,
        // and waits again only while some of the 48 are still to come.
        while (intr_words.load() < kWords && ps3_intr_wait(kThread) == 1) {
            // Clear first, then drain: a word that arrives after the clear
            // raises the status again.
            PpuContextBuilder b;
            b.r(3, id).r(4, 0).r(5, 0x1);
            ppu_context clear = b.build();
            table[153](&clear);
            // Bits 16 to 23 of the mailbox status count the words waiting in the interrupt
            // mailbox. The loop empties it completely before the next wait.
            while ((vm_read32(win(id) + kMboxStat) >> 16) & 0xFF) {
                PpuContextBuilder r;
                r.r(3, id).r(4, kOut + 0x200);
                ppu_context read = r.build();
                table[163](&read);
                intr_words.fetch_add(1);
            }
        }
    });
    std::vector<uint32_t> out;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        vm_write32(win(id) + kRunCntl, 1);
        vm_write32(win(id) + kInMbox, kWords);
        // Feeding and draining run on separate threads. The echo sends each answer before it reads
        // the next word, so a single thread waiting for inbound room could wait on an SPU that is
        // itself waiting for its output to be read.
        std::thread feeder([&] {
            for (uint32_t i = 0; i < kWords; ++i) {
                // Bits 8 to 15 count the free places in the inbound mailbox. Each word waits for
                // one, so none of the 48 is stored into a full mailbox.
                while ((vm_read32(win(id) + kMboxStat) >> 8 & 0xFF) == 0)
                    std::this_thread::yield();
                vm_write32(win(id) + kInMbox, i * 4);
            }
        });
        while (out.size() < kWords) {
            if (vm_read32(win(id) + kMboxStat) & 0xFF)
                out.push_back(vm_read32(win(id) + kOutMbox));
            else
                std::this_thread::yield();
        }
        feeder.join();
        handler.join();
    });
    ASSERT_EQ(out.size(), kWords);
    for (uint32_t i = 0; i < kWords; ++i)
        EXPECT_EQ(out[i], i * 4 + 2) << i;
    EXPECT_EQ(intr_words.load(), kWords);
}

TEST_F(SpuRaw, StartAndStopInALoopClosesEveryThread)
{
    const uint32_t id = create();
    // The program is loaded once. The 20 starts below all run from the same local store contents.
    load_program(id, 6, raw_hold);
    quiet([&] {
        for (int i = 0; i < 20; ++i) {
            vm_write32(win(id) + kRunCntl, 1);
            EXPECT_TRUE(wait_for([&] { return vm_read32(win(id) + kStatus) != 0u; }));
            // The stop must have finished by the time the store returns, because the next round
            // starts the SPU again at once and a start while it runs is ignored.
            vm_write32(win(id) + kRunCntl, 0);
            EXPECT_EQ(vm_read32(win(id) + kStatus), 0u);
        }
        return 0;
    });
    EXPECT_EQ(sc(161, {id}), 0);
    // Every start may leave a host thread that has ended but is not yet cleaned up. After the
    // destroy all of them must be collectable.
    EXPECT_TRUE(host_thread_reap_closed(5000000));
}

} // namespace

namespace {

TEST_F(SpuRaw, GuestDrivenLengthsAndRangesAreSummedIn64Bits)
{
    // The note's length is the section table's end: e_shoff + e_shentsize x
    // e_shnum. Sums that wrap in 32 bits are far past 1 MiB and note nothing.
    constexpr uint32_t kElf = 0x10300000;
    // The first row ends at 0x1000 + 4 * 0x28 = 0x10A0 and is noted. The last row has no section
    // table, so its end is 0 and there is nothing to note.
    const struct {
        uint32_t shoff;
        uint16_t shentsize, shnum;
        bool noted;
    } notes[] = {
        {0x1000, 0x28, 4, true},
        {0xFFFFFF00u, 0x40, 8, false},   // wraps to 0x100 in 32 bits
        {0, 0, 0, false},
    };
    for (const auto& c : notes) {
        poke_be32(kElf + 0x20, c.shoff);
        vm_base[kElf + 0x2E] = static_cast<uint8_t>(c.shentsize >> 8);
        vm_base[kElf + 0x2F] = static_cast<uint8_t>(c.shentsize);
        vm_base[kElf + 0x30] = static_cast<uint8_t>(c.shnum >> 8);
        vm_base[kElf + 0x31] = static_cast<uint8_t>(c.shnum);
        log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { spu_raw_note_image(kElf, 0x80); });
        EXPECT_EQ(t.err.find("image_import") != std::string::npos, c.noted) << std::hex << c.shoff << t.err;
    }

    // Proxy transfers whose guest range leaves the 4 GiB do nothing.
    const uint32_t id = create();
    // Marks the spot in the local store where a GET would land; a GET that is carried out even
    // partly would overwrite the marker.
    poke_be32(win(id) + 0x100, 0xA5A5A5A5u);
    for (uint32_t cmd : {0x40u, 0x20u}) {
        vm_write32(win(id) + kLsa, 0x100);
        vm_write32(win(id) + kEal, 0xFFFFF000u);
        // 0xFFFFF000 + 0x2000 goes 0x1000 bytes past the 4 GiB. In 32 bits the end would wrap to
        // 0x1000 and look valid.
        vm_write32(win(id) + kSizeTag, 0x2000u << 16);
        vm_write32(win(id) + kCmd, cmd);
        EXPECT_EQ(peek_be32(win(id) + 0x100), 0xA5A5A5A5u) << cmd;
        // The command register reads 0 after a refused transfer too, so a guest that polls it does
        // not get stuck.
        EXPECT_EQ(vm_read32(win(id) + kCmd), 0u);
    }
}

} // namespace

namespace {

TEST_F(SpuRaw, TheFirmwareLibrarysEstablishBindsTheSameTable)
{
    // Installed first, so that the firmware library's calls reach the same interrupt table that
    // the system calls use and ps3_intr_is_handler asks.
    spu_install_hooks();
    uint32_t tag = 0;
    log_capture_run(LOG_CAPTURE_BOTH, [&] {
        ASSERT_EQ(sys_interrupt_tag_create(kOut, 0, 2, 0, 0, 0, 0, 0), 0u);
        // The tag has to be read before the establish call needs it. The handle goes to kOut + 8,
        // which keeps the two results apart.
        tag = peek_be32(kOut);
        ASSERT_EQ(sys_interrupt_thread_establish(kOut + 8, tag, 0x3003, 0, 0, 0, 0, 0), 0u);
    });
    EXPECT_EQ(ps3_intr_is_handler(0x3003), 1);
    log_capture_run(LOG_CAPTURE_BOTH,
                    [&] { EXPECT_EQ(sys_interrupt_thread_disestablish(peek_be32(kOut + 8), 0, 0, 0, 0, 0, 0, 0), 0u); });
    EXPECT_EQ(ps3_intr_is_handler(0x3003), 0);
}

} // namespace

namespace {

constexpr uint32_t kImage = 0x10400000;   // a sys_spu_image record
constexpr uint32_t kSegs = 0x10400100;    // its segments, 24 bytes each
// Offset of the next-program-counter register in the window, where the image load leaves the entry
// address.
constexpr uint32_t kNpc = 0x44034;

// Writes guest memory directly, in the guest's big-endian order and without the register
// forwarding of vm_write32. Use it for plain data, not for registers in a window.
void put_be32(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

// Type 1 copies size bytes from src to the local store address ls, and type 2 writes zeros there.
// The braces in the tests rely on this field order.
struct image_seg {
    uint32_t type, ls, size, src;
};

// The record and its segments as an import leaves them.
void put_image(uint32_t entry, int32_t nsegs, const std::vector<image_seg>& segs)
{
    // The count goes in as given and need not match the list, so a test can claim -1 segments
    // while real ones lie in memory.
    std::memset(vm_base + kImage, 0, 16);
    put_be32(kImage + 4, entry);
    put_be32(kImage + 8, kSegs);
    put_be32(kImage + 12, static_cast<uint32_t>(nsegs));
    for (size_t i = 0; i < segs.size(); ++i) {
        const uint32_t at = kSegs + static_cast<uint32_t>(i) * 24;
        std::memset(vm_base + at, 0, 24);
        put_be32(at, segs[i].type);
        put_be32(at + 4, segs[i].ls);
        put_be32(at + 8, segs[i].size);
        put_be32(at + 0x14, segs[i].src);
    }
}

// Runs `f` as a guest PPU thread whose code at 0x12340 called with stack `sp`.
void as_guest_thread(uint32_t sp, const std::function<void()>& f)
{
    // The context lives on this function's stack, so the active pointer must be put back before
    // returning. Diagnostics that print the caller's lr and stack take them from there.
    ppu_context caller = PpuContextBuilder().r(1, sp).lr(0x12340).build();
    ppu_context* before = g_active_ctx;
    g_active_ctx = &caller;
    f();
    g_active_ctx = before;
}

class SpuRawImageLoad : public SpuRaw {
protected:
    // The firmware import as the title calls it: r3 after the call, and the log.
    uint64_t image_load(uint64_t id, uint64_t image, std::string* err = nullptr)
    {
        // The import keeps its caller's TOC on the caller's stack.
        ppu_context ctx = PpuContextBuilder().r(1, 0x10600000).r(3, id).r(4, image).build();
        // Goes through the import table by the name's NID, so the test also covers that the
        // function is registered there and not just its body.
        const std::string e = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                  ps3_hle_call(ps3_compute_nid("sys_raw_spu_image_load"), &ctx);
                              }).err;
        if (err)
            *err = e;
        return ctx.gpr[3];
    }
};

TEST_F(SpuRawImageLoad, SegmentsAreCopiedOrZeroedIntoTheWindowAndTheEntryBecomesTheNpc)
{
    const uint32_t id = create();
    for (uint32_t i = 0; i < 0x200; ++i)
        vm_base[kSrc + i] = static_cast<uint8_t>(i + 1);
    std::memset(vm_base + win(id) + 0x1000, 0xEE, 0x100);
    std::memset(vm_base + win(id) + 0x2000, 0xEE, 0x10);
    // 0x40100 is masked to 0x100. The last segment would end at 0x3FF80 + 0x200 = 0x40180, so only
    // its first 0x80 bytes fit.
    put_image(0x1234, 4,
              {{1, 0x40100, 0x100, kSrc},      // copy; the LS address is masked
               {2, 0x1000, 0x80, 0},           // zero
               {1, 0x2000, 0x10, 0},           // copy without a source: nothing
               {1, 0x3FF80, 0x200, kSrc}});    // copy cut at the end of the local store
    const uint32_t notes = g_spu_pending_image_notes.load();
    std::string err;
    EXPECT_EQ(image_load(id, kImage, &err), 0u);
    // 384 is the 0x100 and 0x80 bytes of the two copies; with the 0x80 zeroed bytes it would be
    // 512. The segment count includes the one without a source.
    EXPECT_EQ(err, "[spu-raw] image_load spu" + std::to_string(id) +
                       ": 4 segments, 384 bytes into LS, NPC=0x01234\n");
    EXPECT_EQ(std::memcmp(vm_base + win(id) + 0x100, vm_base + kSrc, 0x100), 0);
    EXPECT_EQ(vm_base[win(id) + 0x107F], 0u);
    EXPECT_EQ(vm_base[win(id) + 0x1080], 0xEEu) << "zeroed to the segment's size only";
    EXPECT_EQ(vm_base[win(id) + 0x2000], 0xEEu);
    EXPECT_EQ(std::memcmp(vm_base + win(id) + 0x3FF80, vm_base + kSrc, 0x80), 0);
    // The first register byte directly follows the end of the local store. An uncut copy would
    // have put 0x81 here, the source byte at offset 0x80.
    EXPECT_EQ(vm_base[win(id) + kRegs], 0u) << "nothing reaches the register part";
    EXPECT_EQ(peek_be32(win(id) + kNpc), 0x1234u);
    EXPECT_EQ(g_spu_pending_image_notes.load(), notes) << "no image note";
}

TEST_F(SpuRawImageLoad, SegmentCountsAndArgumentsOutsideTheirRange)
{
    const uint32_t id = create();
    struct row {
        const char* what;
        uint64_t id;
        uint64_t image;
        int32_t nsegs;
        uint64_t r3;
        uint32_t applied;   // segments whose mark reached the local store
    };
    // An empty or negative count is no error: the call returns 0 and still sets the entry. The row
    // with upper bits matters because its low 32 bits alone are a valid id.
    const row rows[] = {
        {"forty segments: the first 32", id, kImage, 40, 0, 32},
        {"no segments", id, kImage, 0, 0, 0},
        {"a negative count", id, kImage, -1, 0, 0},
        {"no image", id, 0, 1, 0x80010002u, 0},
        {"id 6", 6, kImage, 1, 0x80010002u, 0},
        {"an id with upper bits", (uint64_t{1} << 32) | id, kImage, 1, 0x80010002u, 0},
    };
    for (const row& r : rows) {
        std::vector<image_seg> segs;
        for (uint32_t i = 0; i < 40; ++i) {
            vm_base[kSrc + i] = 0xA0;
            // Forty one-byte segments go to neighbouring addresses, so the number of 0xA0 bytes
            // from 0x100 on is the number of segments applied.
            segs.push_back({1, 0x100 + i, 1, kSrc + i});
        }
        std::memset(vm_base + win(id) + 0x100, 0, 40);
        // A marker value: a refused call must leave the next program counter as it was, an
        // accepted one replaces it with 0x500.
        poke_be32(win(id) + kNpc, 0x77);
        put_image(0x500, r.nsegs, segs);
        EXPECT_EQ(image_load(r.id, r.image), r.r3) << r.what;
        uint32_t applied = 0;
        for (uint32_t i = 0; i < 40; ++i)
            applied += vm_base[win(id) + 0x100 + i] == 0xA0;
        EXPECT_EQ(applied, r.applied) << r.what;
        EXPECT_EQ(peek_be32(win(id) + kNpc), r.r3 == 0 ? 0x500u : 0x77u) << r.what;
    }
}

TEST_F(SpuRaw, TheDiagnosticSwitchesLogWhatTheySay)
{
    // mkdtemp writes the real name over the Xs, so this must be a writable array and not a pointer
    // to a literal.
    char dir_template[] = "/tmp/spu_raw_dumpXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string elf_dump = dir + "/noted.elf";
    constexpr uint32_t kElf = 0x10300000;
    constexpr uint32_t kStack = 0x10500000;
    struct row {
        const char* what;
        const char* name;
        std::string value;
        std::function<void(uint32_t id)> act;
        std::string line;
    };
    // Of the five words laid on the stack only two are printed: 5 and 0x900000 are passed over,
    // and the second 0x10000 is not repeated.
    const std::string stack_words = " 0x00010000 0x00012344\n";
    const row rows[] = {
        {"the mask call", "SPU_DBG_MBOX", "1", [this](uint32_t id) { sc(151, {id, 2, 0x11}); },
         "[spu-mask] spu0 class=2 mask=0x11\n"},
        {"every second signal store", "SPU_SIGSTAT", "2",
         [](uint32_t id) {
             // Three stores to the first signal register and one to the second make four. With a
             // setting of 2 a line comes after the second and the fourth, with the counts so far
             // and the last value of each register.
             for (uint32_t v : {1u, 2u, 3u})
                 vm_write32(win(id) + 0x5400C, v);
             vm_write32(win(id) + 0x5C00C, 9);
         },
         "[sigstat] 2 writes; spu0.sig1=2(last=0x00000002)\n"
         "[sigstat] 4 writes; spu0.sig1=3(last=0x00000003) spu0.sig2=1(last=0x00000009)\n"},
        {"the first inbound store", "SPU_MBOX_CHAIN", "1",
         [](uint32_t id) {
             uint32_t at = kStack;
             for (uint32_t w : {0x10000u, 5u, 0x12344u, 0x10000u, 0x900000u}) {
                 put_be32(at, w);
                 at += 4;
             }
             as_guest_thread(kStack, [&] {
                 vm_write32(win(id) + kInMbox, 7);
                 vm_write32(win(id) + kInMbox, 8);
             });
         },
         "[mbox-chain] spu0 #1 val=0x00000007 lr=0x00012340 sp=0x10500000:" + stack_words},
        {"a register store names the storing code", "SPU_RAW_DBG", "1",
         [](uint32_t id) { as_guest_thread(kStack, [&] { vm_write32(win(id) + kInMbox, 7); }); },
         "[spu-raw] W spu0 +0x4400C = 0x00000007 (w4) from lr=0x00012340\n"},
        {"a noted image", "SPU_RAW_DUMP", elf_dump,
         [](uint32_t) {
             // The section table ends at 0x100 + 2 * 0x28 = 0x150, which is 336 bytes. The dump
             // takes this length and not the 0x80 passed below.
             put_be32(kElf + 0x20, 0x100);
             vm_base[kElf + 0x2F] = 0x28;
             vm_base[kElf + 0x31] = 2;
             spu_raw_note_image(kElf, 0x80);
         },
         "[spu-raw] dumped 336 bytes to " + elf_dump + "\n"},
    };
    for (const row& r : rows) {
        // A fresh runtime for each row gives the new SPU id 0, which the expected lines name, and
        // starts counters such as the signal store count from zero again.
        runtime_reset_for_tests();
        sys_raw_spu_init(table);
        // Set before the SPU is created and restored at the end of the round, so each row runs
        // with its own switch alone.
        EnvGuard env{{r.name, r.value.c_str()}};
        const uint32_t id = create();
        ASSERT_EQ(id, 0u);
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { r.act(id); }).err;
        EXPECT_NE(err.find(r.line), std::string::npos) << r.what << ":\n" << err;
    }
    // The dumped image holds the noted bytes.
    std::vector<char> bytes(400);
    std::FILE* f = std::fopen(elf_dump.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer holds 400 bytes, so a dump longer than 336 would show up here instead of being
    // cut unnoticed.
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), 336u);
    std::fclose(f);
    // Compares with guest memory as the last row left it. The row has to stay last, because
    // another round would reset the runtime in between.
    EXPECT_EQ(std::memcmp(bytes.data(), vm_base + kElf, 336), 0);
    std::remove(elf_dump.c_str());

    // A proxy-loaded range that matches no program goes to the folder.
    runtime_reset_for_tests();
    sys_raw_spu_init(table);
    EnvGuard env{{"SPU_RAW_DUMP_DIR", dir.c_str()}};
    const uint32_t id = create();
    // This pattern is not registered, so the start below finds no program for it, and that is what
    // makes the range go to the folder.
    for (uint32_t i = 0; i < 0x100; i += 4)
        poke_be32(kSrc + i, 0xC0DE0000 + i);
    vm_write32(win(id) + kLsa, 0);
    vm_write32(win(id) + kEal, kSrc);
    vm_write32(win(id) + kSizeTag, 0x100u << 16);
    vm_write32(win(id) + kCmd, 0x40);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { vm_write32(win(id) + kRunCntl, 1); }).err;
    char name[64];
    // The file is named after the fingerprint of the loaded bytes and the local store address
    // where the range starts, here 0.
    std::snprintf(name, sizeof name, "/rawspu_%016llX_00000.bin",
                  static_cast<unsigned long long>(spu_workload_fingerprint(vm_base + kSrc, 0x100)));
    const std::string path = dir + name;
    EXPECT_NE(err.find("[spu-raw] dumped -> " + path + "\n"), std::string::npos) << err;
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), 0x100u);
    std::fclose(f);
    EXPECT_EQ(std::memcmp(bytes.data(), vm_base + kSrc, 0x100), 0);
    std::remove(path.c_str());
    // Works only on an empty directory, which is why both dumps are removed before it.
    rmdir(dir.c_str());
}

} // namespace
