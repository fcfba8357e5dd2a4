// cellDaisy: the attribute block, creation and its two lines on standard
// output, the 32 pipes, the result codes of push, pop and the counts, and many
// threads at once on one pipe and on the pipe table.
#include "runtime/lv2/sysprx/cell_daisy.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/lv2/lv2_fifo_stress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using plain_fn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Passes zero in the four registers no handler here needs and keeps the low 32 bits of the 64-bit
// answer, so that results compare directly with the DAISY_ codes.
uint32_t call(plain_fn fn, uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0)
{
    return static_cast<uint32_t>(fn(r3, r4, r5, r6, 0, 0, 0, 0));
}

class CellDaisy : public GuestMemoryTest {
protected:
    static constexpr uint32_t kAttr = 0x00200000;
    static constexpr uint32_t kPipes = 0x00201000;   // pipe objects, 4 bytes apart
    static constexpr uint32_t kOut = 0x00202000;
    static constexpr uint32_t kEntries = 0x00210000;   // entry slots, 16 bytes apart

    // Creates a pipe of depth entries of 8 bytes with its object at obj; the answer.
    static uint32_t create(uint32_t obj, uint32_t depth, uint32_t entry_size = 8)
    {
        // Checked here as well, so a test that passes a refused size or depth fails at the
        // attribute and not only at the creation.
        EXPECT_EQ(call(cellDaisyPipeAttributeInitialize, kAttr, 0, entry_size, depth), DAISY_OK);
        uint32_t rc = 0;
        // Creation prints a line, which the capture keeps out of the test's own output. The
        // capture returns text, so the answer comes out through rc.
        log_capture_run(LOG_CAPTURE_OUT, [&] { rc = call(cellDaisyCreatePipe, 0, obj, kAttr); });
        return rc;
    }
    // The second word is the complement of the first, for example 0x00000064 with 0xFFFFFF9B,
    // which lets pop() notice an entry that was copied only in part. The source slot is shared, so
    // this helper is for one thread at a time.
    static uint32_t push(uint32_t obj, uint32_t v)
    {
        poke_be32(kEntries, v);
        poke_be32(kEntries + 4, ~v);
        return call(cellDaisyPipePush, obj, kEntries);
    }
    // The destination lies 8 bytes after the source slot of push(), so neither helper overwrites
    // the other's entry. On a refused pop *v is just what the slot held before.
    static uint32_t pop(uint32_t obj, uint32_t* v)
    {
        const uint32_t rc = call(cellDaisyPipePop, obj, kEntries + 8);
        *v = peek_be32(kEntries + 8);
        EXPECT_TRUE(rc != DAISY_OK || peek_be32(kEntries + 12) == ~*v) << "the whole entry";
        return rc;
    }
    // Serves both count imports, which store their number in guest memory and leave only the
    // result code in r3. It overwrites the word at kOut.
    static uint32_t count(plain_fn fn, uint32_t obj)
    {
        EXPECT_EQ(call(fn, obj, kOut), DAISY_OK);
        return peek_be32(kOut);
    }
};

TEST_F(CellDaisy, AttributeInitializeTakesEntrySizesAndDepthsFromOneTo256)
{
    struct attr_case {
        uint64_t attr;
        uint32_t entry_size, depth;
        uint32_t rc;
    };
    // Each refused row has one bad value beside good ones, so the answer can only come from that
    // value. For the depth, 0 and 257 lie just outside the accepted range and 1 and 256 on its
    // edges.
    const attr_case cases[] = {
        {0, 8, 4, DAISY_EINVAL},      {kAttr, 0, 4, DAISY_EINVAL}, {kAttr, 8, 0, DAISY_EINVAL},
        {kAttr, 8, 257, DAISY_EINVAL}, {kAttr, 8, 1, DAISY_OK},     {kAttr, 1, 256, DAISY_OK},
    };
    for (const attr_case& c : cases)
        EXPECT_EQ(call(cellDaisyPipeAttributeInitialize, c.attr, 0x1234, c.entry_size, c.depth), c.rc)
            << c.entry_size << " x " << c.depth;
    // The accepted rows above have already written the block, so it is filled again. Ten words are
    // marked, two more than the block's 32 bytes, to show both what gets cleared and where the
    // writing stops.
    for (uint32_t off = 0; off < 40; off += 4)
        poke_be32(kAttr + off, 0xA5A5A5A5);
    ASSERT_EQ(call(cellDaisyPipeAttributeInitialize, kAttr, 0x1234, 16, 3), DAISY_OK);
    EXPECT_EQ(peek_be32(kAttr), 0x1234u);
    EXPECT_EQ(peek_be32(kAttr + 4), 16u);
    EXPECT_EQ(peek_be32(kAttr + 8), 3u);
    for (uint32_t off = 12; off < 32; off += 4)
        EXPECT_EQ(peek_be32(kAttr + off), 0u) << off;
    EXPECT_EQ(peek_be32(kAttr + 32), 0xA5A5A5A5u);
}

TEST_F(CellDaisy, CreateWritesItsLineAndStoresThePipeNumber)
{
    ASSERT_EQ(call(cellDaisyPipeAttributeInitialize, kAttr, 0, 24, 5), DAISY_OK);
    struct create_case {
        uint64_t obj, attr;
        uint32_t rc;
        const char* line;
    };
    // The refused rows come before the good ones, so a refusal that used up a pipe would shift the
    // numbers checked below. The object at 0xFFFFFFFE has only two bytes left before the end of
    // the 32-bit space, too few for its word. The line is expected even for refused calls, with
    // zeros when there is no attribute to read.
    const create_case cases[] = {
        {kPipes, 0, DAISY_EINVAL, "[cellDaisy] CreatePipe(entrySize=0, depth=0)\n"},
        {0, kAttr, DAISY_EINVAL, "[cellDaisy] CreatePipe(entrySize=24, depth=5)\n"},
        {0xFFFFFFFEu, kAttr, DAISY_EINVAL, "[cellDaisy] CreatePipe(entrySize=24, depth=5)\n"},
        {kPipes, kAttr, DAISY_OK, "[cellDaisy] CreatePipe(entrySize=24, depth=5)\n"},
        {kPipes + 4, kAttr, DAISY_OK, "[cellDaisy] CreatePipe(entrySize=24, depth=5)\n"},
    };
    for (const create_case& c : cases) {
        // Starts as a value that is not the expected code of any row, so a call that never ran
        // cannot pass.
        uint32_t rc = ~0u;
        const std::string out =
            log_capture_run(LOG_CAPTURE_OUT, [&] { rc = call(cellDaisyCreatePipe, 0, c.obj, c.attr); }).out;
        EXPECT_EQ(rc, c.rc) << c.line;
        EXPECT_EQ(out, c.line);
    }
    // Numbers start at 0, so an object word of zero names a real pipe and does not mean "none".
    EXPECT_EQ(peek_be32(kPipes), 0u);
    EXPECT_EQ(peek_be32(kPipes + 4), 1u);
    EXPECT_EQ(count(cellDaisyPipeGetFreeCount, kPipes + 4), 5u);

    // Both calls use the same object, the second after its pipe is gone. One capture spans them,
    // so an extra line from the second would break the exact comparison.
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                          EXPECT_EQ(call(cellDaisyDestroyPipe, kPipes + 4), DAISY_OK);
                          EXPECT_EQ(call(cellDaisyDestroyPipe, kPipes + 4), DAISY_EINVAL);
                      }).out;
    EXPECT_EQ(out, "[cellDaisy] DestroyPipe(1)\n") << "an unknown pipe writes nothing";
}

TEST_F(CellDaisy, ThirtyTwoPipesServeThroughTheirObjectsAndTheThirtyThirdIsRefused)
{
    // All pipes stay open together, which fills the table before the next creation is tried.
    for (uint32_t i = 0; i < DAISY_PIPES; ++i)
        ASSERT_EQ(create(kPipes + 4 * i, 2), DAISY_OK) << i;
    EXPECT_EQ(create(kPipes + 4 * DAISY_PIPES, 2), DAISY_ENOMEM);
    // Every pipe receives its value before any is emptied, so two pipes sharing storage would mix
    // them up: pipe 7 takes 107 and must give 107 back.
    for (uint32_t i = 0; i < DAISY_PIPES; ++i) {
        EXPECT_EQ(peek_be32(kPipes + 4 * i), i);
        EXPECT_EQ(push(kPipes + 4 * i, 100 + i), DAISY_OK) << i;
    }
    for (uint32_t i = 0; i < DAISY_PIPES; ++i) {
        uint32_t v = 0;
        EXPECT_EQ(pop(kPipes + 4 * i, &v), DAISY_OK) << i;
        EXPECT_EQ(v, 100 + i);
    }
    // A destroyed pipe's number is handed out again.
    log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call(cellDaisyDestroyPipe, kPipes + 4 * 7), DAISY_OK); });
    // Has to come before the next creation, after which pipe 7 is in use again.
    EXPECT_EQ(push(kPipes + 4 * 7, 1), DAISY_EINVAL);
    // The other 31 pipes are still open, so 7 is the only free number however the table is
    // searched.
    EXPECT_EQ(create(kOut, 2), DAISY_OK);
    EXPECT_EQ(peek_be32(kOut), 7u);
}

TEST_F(CellDaisy, PushAndPopNeverWaitAndKeepOrderAcrossTheWrap)
{
    ASSERT_EQ(create(kPipes, 3), DAISY_OK);
    constexpr uint32_t kUnknown = kPipes + 0x100;
    poke_be32(kPipes + 4, DAISY_PIPES);   // a number past the table
    poke_be32(kUnknown, 5);               // a pipe not in use
    struct rc_case {
        const char* name;
        plain_fn fn;
        uint64_t r3, r4;
        uint32_t rc;
    };
    // No row stores an entry, so the pipe is still empty for the two empty rows and for the rounds
    // below. A null destination on that empty pipe answers DAISY_EINVAL, which shows that the
    // address is checked before the contents. An 8-byte entry at 0xFFFFFFFC and a 4-byte count at
    // 0xFFFFFFFE would both run past the 32-bit space.
    const rc_case cases[] = {
        {"push, null object", cellDaisyPipePush, 0, kEntries, DAISY_EINVAL},
        {"push, number past the table", cellDaisyPipeTryPush, kPipes + 4, kEntries, DAISY_EINVAL},
        {"push, pipe not in use", cellDaisyPipePush, kUnknown, kEntries, DAISY_EINVAL},
        {"push, null source", cellDaisyPipePush, kPipes, 0, DAISY_EINVAL},
        {"push, source past the space", cellDaisyPipePush, kPipes, 0xFFFFFFFCu, DAISY_EINVAL},
        {"pop, empty", cellDaisyPipePop, kPipes, kEntries, DAISY_EEMPTY},
        {"try-pop, empty", cellDaisyPipeTryPop, kPipes, kEntries, DAISY_EEMPTY},
        {"pop, null destination", cellDaisyPipePop, kPipes, 0, DAISY_EINVAL},
        {"pop, unknown pipe", cellDaisyPipeTryPop, kUnknown, kEntries, DAISY_EINVAL},
        {"count, null address", cellDaisyPipeGetCount, kPipes, 0, DAISY_EINVAL},
        {"free count, unknown pipe", cellDaisyPipeGetFreeCount, kUnknown, kOut, DAISY_EINVAL},
        {"count, address past the space", cellDaisyPipeGetCount, kPipes, 0xFFFFFFFEu, DAISY_EINVAL},
        {"destroy, null object", cellDaisyDestroyPipe, 0, 0, DAISY_EINVAL},
    };
    for (const rc_case& c : cases)
        EXPECT_EQ(call(c.fn, c.r3, c.r4), c.rc) << c.name;

    // The counters run on through all rounds, so 12 different values pass through a pipe of depth
    // 3 and a stale or repeated entry shows at once.
    uint32_t next_in = 0, next_out = 0, v = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(push(kPipes, next_in++), DAISY_OK);
        // A push that waited for room would hang here, as no other thread pops. The refused 99
        // must not turn up in the pops that follow.
        EXPECT_EQ(push(kPipes, 99), DAISY_EFULL);
        poke_be32(kEntries, 99);
        EXPECT_EQ(call(cellDaisyPipeTryPush, kPipes, kEntries), DAISY_EFULL);
        EXPECT_EQ(count(cellDaisyPipeGetCount, kPipes), 3u);
        EXPECT_EQ(count(cellDaisyPipeGetFreeCount, kPipes), 0u);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(pop(kPipes, &v), DAISY_OK);
            EXPECT_EQ(v, next_out++);
        }
        // The last entry of the round leaves through the try import, which must continue the same
        // order as the two pops before it.
        EXPECT_EQ(call(cellDaisyPipeTryPop, kPipes, kEntries + 8), DAISY_OK);
        EXPECT_EQ(peek_be32(kEntries + 8), next_out++);
        EXPECT_EQ(count(cellDaisyPipeGetFreeCount, kPipes), 3u);
    }
}

// ---- many threads, counted ----

TEST_F(CellDaisy, OnePipeDeliversEveryEntryOnceAndInEachProducersOrder)
{
    // 16,000 entries go through 16 places, so producers can meet a full pipe and consumers an
    // empty one.
    constexpr uint32_t kProducers = 4, kConsumers = 4, kPerProducer = 4000;
    ASSERT_EQ(create(kPipes, 16), DAISY_OK);
    const fifo_stress_counts n = fifo_stress_run(
        kProducers, kConsumers, kPerProducer,
        [](uint32_t p, fifo_item it) {
            // Each producer has its own source slot, since the handler reads the entry from guest
            // memory and a shared slot could change under it. Producer 3 uses 0x00210030; the
            // consumers' slots start at 0x00211000.
            const uint32_t src = kEntries + p * 16;
            poke_be32(src, it.producer);
            poke_be32(src + 4, it.seq);
            // Even sequence numbers go through try-push and odd ones through push, so one
            // producer's order has to hold across both imports.
            const uint32_t rc = call(it.seq % 2 ? cellDaisyPipePush : cellDaisyPipeTryPush, kPipes, src);
            // Only a full pipe is worth another try. Other errors become -1, which the run counts
            // as a push failure.
            return rc == DAISY_OK ? 1 : rc == DAISY_EFULL ? 0 : -1;
        },
        [](uint32_t c, fifo_item* it) {
            const uint32_t dst = kEntries + 0x1000 + c * 16;
            // Every refusal counts as "try again", so an error that persists shows up as a stalled
            // run.
            if (call(c % 2 ? cellDaisyPipePop : cellDaisyPipeTryPop, kPipes, dst) != DAISY_OK)
                return false;
            *it = fifo_item{peek_be32(dst), peek_be32(dst + 4)};
            return true;
        });
    fifo_stress_expect_clean(n, uint64_t{kProducers} * kPerProducer);
    EXPECT_EQ(count(cellDaisyPipeGetCount, kPipes), 0u);
}

TEST_F(CellDaisy, ManyThreadsCreatingAndDestroyingPipesNeverShareOne)
{
    // Each thread creates a pipe, checks it is the pipe's only owner, moves a
    // few entries through it and destroys it again, round after round: without
    // the table's lock two creators could take one free pipe.
    constexpr uint32_t kThreads = 12, kRounds = 300, kEntriesPerRound = 3;
    // All threads create from this one block, so it is written before they start. The depth equals
    // the entries of a round, so a thread alone on its pipe never finds it full.
    ASSERT_EQ(call(cellDaisyPipeAttributeInitialize, kAttr, 0, 8, kEntriesPerRound), DAISY_OK);
    // Indexed by pipe number: 0 means free, otherwise the holder's thread index plus one, which
    // keeps thread 0 apart from free. With 12 threads holding one pipe each at most, the 32 pipes
    // cannot run out.
    std::atomic<uint32_t> owners[DAISY_PIPES] = {};
    std::atomic<uint32_t> shared{0}, lost{0}, failures{0};
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_OUT));
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint32_t obj = kPipes + 4 * t;
            const uint32_t slot = kEntries + 16 * t;
            for (uint32_t r = 0; r < kRounds; ++r) {
                if (call(cellDaisyCreatePipe, 0, obj, kAttr) != DAISY_OK) {
                    ++failures;
                    continue;
                }
                const uint32_t n = peek_be32(obj);
                // The exchange claims the number and returns the former holder in one step, so two
                // threads given the same pipe cannot both see 0. The range test comes first to
                // keep the index inside owners.
                if (n >= DAISY_PIPES || owners[n].exchange(t + 1) != 0)
                    ++shared;
                for (uint32_t i = 0; i < kEntriesPerRound; ++i) {
                    // The value carries the thread and the entry, for example 0x00050002 for entry
                    // 2 of thread 5, so an entry from another thread never matches.
                    poke_be32(slot, t << 16 | i);
                    failures += call(cellDaisyPipePush, obj, slot) != DAISY_OK;
                }
                for (uint32_t i = 0; i < kEntriesPerRound; ++i) {
                    if (call(cellDaisyPipePop, obj, slot + 8) != DAISY_OK || peek_be32(slot + 8) != (t << 16 | i))
                        ++lost;
                }
                // Released before the pipe is destroyed: afterwards another thread may already
                // have been given the number, and its claim would be reported as shared or be
                // wiped out.
                if (n < DAISY_PIPES)
                    owners[n].store(0);
                failures += call(cellDaisyDestroyPipe, obj) != DAISY_OK;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Stopped before the checks, so that their failure messages reach the real standard output.
    log_capture_stop(&cap);
    EXPECT_EQ(shared.load(), 0u);
    EXPECT_EQ(lost.load(), 0u);
    EXPECT_EQ(failures.load(), 0u);
}

} // namespace
