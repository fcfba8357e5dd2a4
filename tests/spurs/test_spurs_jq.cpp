// Job queues: the attribute record and its setters, every call's answers,
// the ring's limit, waits, misses, descriptor sizes, the queue and port
// lifecycles, and the races a queue freed and taken again must not lose.
#include "tests/spurs/test_spurs_jq_fixture.h"

#include "runtime/host/host_thread.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

namespace jq_test {
namespace {

using call = std::function<uint32_t()>;

// One setter call and the word it should leave behind. The call is stored as a closure so that the
// loop can reset the record before running it. In a refused case, `word` is therefore the initial
// value, such as 1 at 0x04 or 256 at 0x0C.
struct attr_case {
    const char* name;
    call run;
    uint32_t rc;
    uint32_t offset;   // the word the call stores (rc 0), or the word that must stay
    uint32_t word;
};

// Adds nothing to the shared fixture. It gives the tests here their own suite name and serves as
// the base for SpursJqGenerations below.
class SpursJq : public SpursJqTest {};

TEST_F(SpursJq, AttributeInitializeWritesTheInitialRecord)
{
    // The record starts as 0xEE bytes, so a word that the call fails to write shows up as
    // 0xEEEEEEEE and cannot pass for a zero.
    std::vector<uint8_t> junk(64, 0xEE);
    poke_bytes(k_attr, junk.data(), junk.size());
    ASSERT_EQ(cellSpursJobQueueAttributeInitialize(k_attr, 0, 0, 0, 0, 0, 0, 0), 0u);
    // Words 1 to 3 are the ones the setters reach at offsets 0x04, 0x08 and 0x0C. The twelve
    // values not listed are zero by aggregate initialisation, so the loop also checks that the
    // rest of the 64-byte record is cleared.
    const uint32_t expected[16] = {0x4A514154, 1, 1, 256};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(peek_be32(k_attr + 4 * i), expected[i]) << "word " << i;
    EXPECT_EQ(cellSpursJobQueueAttributeInitialize(0, 0, 0, 0, 0, 0, 0, 0), SPURS_JQ_ENULL);
    EXPECT_EQ(cellSpursJobQueueAttributeInitialize(k_attr + 4, 0, 0, 0, 0, 0, 0, 0), SPURS_JQ_EALIGN);
}

TEST_F(SpursJq, AttributeSettersCheckTheirValueThenTheRecord)
{
    const uint32_t a = k_attr, bare = k_attr + 0x100;   // `bare` was never initialised
    // Turns a guest call with eight 64-bit arguments into a `call`. The inner lambda captures by
    // value because it runs in the loop below, long after the arguments of `set` are gone.
    const auto set = [](uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t),
                        uint32_t attr, uint32_t v, uint32_t w = 0) { return [=] { return uint32_t(fn(attr, v, w, 0, 0, 0, 0, 0)); }; };
    // The refusals fix the order of the checks: the value, then null, then the record's marker.
    // That is why a max grab of 0 on a null record answers EINVAL and not ENULL. For descriptors,
    // 48 and 1040 fall outside 64 to 1024, while 72 lies inside that range and is still refused.
    // Flags are stored as 0 or 1 whatever nonzero value comes in. The 0x100 case would fail if the
    // flag were cut to its low byte before the test.
    const attr_case cases[] = {
        {"max grab 16", set(cellSpursJobQueueAttributeSetMaxGrab, a, 16), 0, 0x04, 16},
        {"max grab 0", set(cellSpursJobQueueAttributeSetMaxGrab, a, 0), SPURS_JQ_EINVAL, 0x04, 1},
        {"max grab 17", set(cellSpursJobQueueAttributeSetMaxGrab, a, 17), SPURS_JQ_EINVAL, 0x04, 1},
        {"max grab 0 on null: the value first", set(cellSpursJobQueueAttributeSetMaxGrab, 0, 0), SPURS_JQ_EINVAL, 0x04, 1},
        {"max grab on null", set(cellSpursJobQueueAttributeSetMaxGrab, 0, 2), SPURS_JQ_ENULL, 0x04, 1},
        {"max grab unmarked", set(cellSpursJobQueueAttributeSetMaxGrab, bare, 2), SPURS_JQ_EINVAL, 0x04, 1},
        {"grab parameters", set(cellSpursJobQueueAttributeSetGrabParameters, a, 5, 7), 0, 0x08, 5},
        {"grab parameters' second is max grab", set(cellSpursJobQueueAttributeSetGrabParameters, a, 5, 7), 0, 0x04, 7},
        {"grab parameters unmarked", set(cellSpursJobQueueAttributeSetGrabParameters, bare, 5, 7), SPURS_JQ_EINVAL, 0x08, 1},
        {"descriptor 64", set(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor, a, 64), 0, 0x0C, 64},
        {"descriptor 1024", set(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor, a, 1024), 0, 0x0C, 1024},
        {"descriptor 48", set(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor, a, 48), SPURS_JQ_EINVAL, 0x0C, 256},
        {"descriptor 1040", set(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor, a, 1040), SPURS_JQ_EINVAL, 0x0C, 256},
        {"descriptor 72", set(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor, a, 72), SPURS_JQ_EINVAL, 0x0C, 256},
        {"descriptor on null", set(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor, 0, 128), SPURS_JQ_ENULL, 0x0C, 256},
        {"entry lock 2", set(cellSpursJobQueueAttributeSetSubmitWithEntryLock, a, 2), 0, 0x10, 1},
        {"busy waiting 0x100", set(cellSpursJobQueueAttributeSetDoBusyWaiting, a, 0x100), 0, 0x14, 1},
        {"halt on error", set(cellSpursJobQueueAttributeSetIsHaltOnError, a, 1), 0, 0x18, 1},
        {"memory check", set(cellSpursJobQueueAttributeSetIsJobTypeMemoryCheck, a, 9), 0, 0x1C, 1},
        {"flag on null", set(cellSpursJobQueueAttributeSetIsHaltOnError, 0, 1), SPURS_JQ_ENULL, 0x18, 0},
        {"flag unmarked", set(cellSpursJobQueueAttributeSetDoBusyWaiting, bare, 1), SPURS_JQ_EINVAL, 0x14, 0},
    };
    for (const attr_case& c : cases) {
        // A fresh record for each case keeps the cases independent of their order and makes the
        // initial values the right expectation after a refusal.
        ASSERT_EQ(cellSpursJobQueueAttributeInitialize(a, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(c.run(), c.rc) << c.name;
        EXPECT_EQ(peek_be32(a + c.offset), c.word) << c.name;
        // `bare` must stay zero in each case, which shows that a setter refused for a missing
        // marker has not already stored its value.
        EXPECT_EQ(peek_be32(bare + c.offset), 0u) << c.name;
    }
    ASSERT_EQ(cellSpursJobQueueAttributeInitialize(a, 0, 0, 0, 0, 0, 0, 0), 0u);
    // The flag is set first because its word is already 0 in a new record. Clearing it straight
    // away would prove nothing.
    EXPECT_EQ(cellSpursJobQueueAttributeSetSubmitWithEntryLock(a, 1, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(cellSpursJobQueueAttributeSetSubmitWithEntryLock(a, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(peek_be32(a + 0x10), 0u) << "a zero flag clears the word";
}

TEST_F(SpursJq, EveryCallAnswersItsCodes)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    // `unknown` and `stray` are addresses where nothing was created, while `job` is a proper
    // descriptor. A refusal that uses them therefore comes from the queue or port lookup and not
    // from the job.
    const uint32_t unknown = jq(5), stray = port(9), job = record(0, 1);
    // The cases run in order against one queue and one port, and no push among them may be
    // accepted. "wait past the pushes" depends on this: waiting for sequence 1 is EINVAL only
    // while the queue has handed out no sequence number.
    const struct {
        const char* name;
        call run;
        uint32_t rc;
    } cases[] = {
        {"create at 0", [] { return create(0); }, SPURS_JQ_ENULL},
        {"create misaligned", [] { return create(jq(0) + 0x40); }, SPURS_JQ_EALIGN},
        {"create again", [] { return create(jq(0)); }, SPURS_JQ_EPERM},
        {"_create again", [] { return uint32_t(_cellSpursCreateJobQueue(1, 0x360001, k_spurs, jq(0), 0, 0, 0, 0)); },
         SPURS_JQ_EPERM},
        {"shutdown unknown", [=] { return shutdown(unknown); }, SPURS_JQ_ESRCH},
        {"join unknown", [=] { return join(unknown); }, SPURS_JQ_ESRCH},
        {"destroy unknown", [=] { return uint32_t(cellSpursDestroyJobQueue(unknown, 0, 0, 0, 0, 0, 0, 0)); },
         SPURS_JQ_ESRCH},
        {"push unknown", [=] { return push(unknown, job); }, SPURS_JQ_ESRCH},
        {"push job unknown", [=] { return uint32_t(cellSpursJobQueuePushJob(unknown, job, 0, 0, 0, 0, 0, 0)); },
         SPURS_JQ_ESRCH},
        {"push job 0", [] { return push(jq(0), 0); }, SPURS_JQ_ENULL},
        {"push misaligned job", [=] { return push(jq(0), job + 8); }, SPURS_JQ_EALIGN},
        {"wait unknown", [=] { return wait(unknown, 1); }, SPURS_JQ_ESRCH},
        {"wait 0", [] { return wait(jq(0), 0); }, SPURS_JQ_EINVAL},
        {"wait past the pushes", [] { return wait(jq(0), 1); }, SPURS_JQ_EINVAL},
        {"try wait 0", [] { return uint32_t(cellSpursJobQueueTryWait(jq(0), 0, 0, 0, 0, 0, 0, 0)); }, SPURS_JQ_EINVAL},
        {"try wait unknown", [=] { return uint32_t(cellSpursJobQueueTryWait(unknown, 1, 0, 0, 0, 0, 0, 0)); },
         SPURS_JQ_ESRCH},
        {"count at 0", [] { return uint32_t(cellSpursJobQueueGetCount(jq(0), 0, 0, 0, 0, 0, 0, 0)); }, SPURS_JQ_ENULL},
        {"count unknown", [=] { return uint32_t(cellSpursJobQueueGetCount(unknown, words(0), 0, 0, 0, 0, 0, 0)); },
         SPURS_JQ_ESRCH},
        {"join before shutdown", [] { return join(jq(0)); }, SPURS_JQ_EPERM},
        {"port at 0", [] { return port_create(0, jq(0)); }, SPURS_JQ_ENULL},
        {"port of queue 0", [] { return port_create(port(1), 0); }, SPURS_JQ_ENULL},
        {"port of an unknown queue", [=] { return port_create(port(1), unknown); }, SPURS_JQ_ESRCH},
        {"destroy port 0", [] { return port_destroy(0); }, SPURS_JQ_ESRCH},
        {"destroy unknown port", [=] { return port_destroy(stray); }, SPURS_JQ_ESRCH},
        {"push through port 0", [=] { return port_push(0, job, 0, true); }, SPURS_JQ_ESRCH},
        {"push through an unknown port", [=] { return port_push(stray, job, 0, true); }, SPURS_JQ_ESRCH},
        {"port push of job 0", [] { return port_push(port(0), 0, 0, true); }, SPURS_JQ_ENULL},
        {"sync unknown port", [=] { return sync(stray); }, SPURS_JQ_ESRCH},
        {"push-sync unknown port",
         [=] { return uint32_t(cellSpursJobQueuePort2PushSync(stray, job, 0, 0, 0, 0, 0, 0)); }, SPURS_JQ_ESRCH},
        {"signal", [] { return uint32_t(cellSpursJobQueueSendSignal(jq(0), 3, 0, 0, 0, 0, 0, 0)); }, 0},
        {"semaphore", [] { return uint32_t(cellSpursJobQueueSemaphoreTryAcquire(jq(0), 0, 0, 0, 0, 0, 0, 0)); }, 0},
        {"sync with nothing pushed", [] { return sync(port(0), true); }, 0},
        {"count", [] { return uint32_t(cellSpursJobQueueGetCount(jq(0), words(0), 0, 0, 0, 0, 0, 0)); }, 0},
    };
    // Filled with ones so that the zero read after the loop must have been stored by the count
    // call.
    poke_be32(words(0), 0xFFFFFFFF);
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.rc) << c.name;
    EXPECT_EQ(peek_be32(words(0)), 0u) << "nothing queued";
    EXPECT_EQ(runs().size(), 0u) << "no refused push ran";
}

TEST_F(SpursJq, PushesRunInOrderAndWaitReturnsAfterTheLastSequence)
{
    ASSERT_EQ(create(jq(0)), 0u);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(push(jq(0), record(i, 100 + i), 0, words(i)), 0u);
    // PushJob takes its sequence word as the fourth argument and draws from the same numbering as
    // the pushes above, so this sixth push gets 6.
    EXPECT_EQ(cellSpursJobQueuePushJob(jq(0), record(5, 105), 0, words(5), 0, 0, 0, 0), 0u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(peek_be32(words(i)), i + 1) << "the sequence number of push " << i;
    // Waiting for the last sequence is enough to cover the five before it, because the queue runs
    // its jobs in push order. The ids checked below confirm that order.
    ASSERT_EQ(wait(jq(0), 6), 0u);
    const std::vector<run_record> r = runs();
    ASSERT_EQ(r.size(), 6u) << "the job of the last sequence has finished";
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(r[i].id, 100 + i);
    EXPECT_EQ(cellSpursJobQueueTryWait(jq(0), 6, 0, 0, 0, 0, 0, 0), 0u);
    // Sequence 7 has not been handed out, so the wait is refused at once. Blocking here would hang
    // the test, since no later push is coming.
    EXPECT_EQ(wait(jq(0), 7), SPURS_JQ_EINVAL);
    ASSERT_EQ(cellSpursJobQueueGetCount(jq(0), words(9), 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(peek_be32(words(9)), 0u);
    const spurs_jq_counts c = spurs_jq_counts_of(jq(0));
    EXPECT_EQ(c.ran, 6u);
    EXPECT_EQ(c.misses + c.implausible, 0u);
}

TEST_F(SpursJq, ThePushAfterAFullRingBlocksOrIsRefused)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    ASSERT_EQ(push(jq(0), gate(0)), 0u);
    // The gate job must be running, not just queued, before the ring is filled. It then holds its
    // entry until the gate opens, so no entry comes free during the checks below.
    ASSERT_TRUE(eventually([] { return g_gate_entered.load() == 1; }));
    // The running gate job keeps its entry: 1,023 more fill the ring.
    const uint32_t job = record(1, 7);
    for (uint32_t i = 1; i < SPURS_JQ_RING; ++i)
        ASSERT_EQ(push(jq(0), job), 0u) << i;
    // The last argument selects between blocking and refusing. With `false`, a full ring answers
    // EAGAIN, and the push uses up no sequence number, as the count of 1025 below shows.
    EXPECT_EQ(port_push(port(0), job, 0, false), SPURS_JQ_EAGAIN);
    // Sequence 1 is the gate job, which is still running, so the non-blocking wait reports busy.
    EXPECT_EQ(cellSpursJobQueueTryWait(jq(0), 1, 0, 0, 0, 0, 0, 0), SPURS_JQ_EBUSY);
    std::atomic<bool> opened{false}, returned_before{false};
    std::atomic<uint32_t> rc{1};
    std::thread pusher([&] {
        rc = push(jq(0), job, 0, words(0));
        // Read after the push has returned. If the push came back while the ring was still full,
        // `opened` would still be false and this would become true.
        returned_before = !opened.load();
    });
    // The gate may open only once the pusher is known to be asleep. Otherwise an entry could come
    // free before the push looked, and the blocking path would not be tested.
    EXPECT_TRUE(eventually([] { return spurs_jq_waiters() == 1; })) << "the 1,025th push waits";
    // Set before the gate opens. In the other order, a push that waited correctly could return
    // between the two steps, read false and be reported as early.
    opened = true;
    open_gate();
    pusher.join();
    EXPECT_EQ(rc.load(), 0u);
    EXPECT_FALSE(returned_before.load());
    // One gate job, 1,023 fillers and this push make 1025.
    EXPECT_EQ(peek_be32(words(0)), 1025u);
    EXPECT_EQ(sync(port(0)), 0u);
    EXPECT_EQ(wait(jq(0), 1025), 0u);
    // Gate jobs leave no run record, so 1,025 jobs give 1,024 records: the 1,023 fillers and the
    // push that waited.
    EXPECT_EQ(runs().size(), 1024u);
}

TEST_F(SpursJq, AMissIsReportedOncePerBinaryAndStillFinishes)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    const uint32_t none_a = k_bin_none, none_b = k_bin_none + 0x100;
    // The two unknown binaries differ in both address and content, so each should get its own
    // report.
    std::vector<uint8_t> a(64, 0x11), b(64, 0x22);
    poke_bytes(none_a, a.data(), a.size());
    poke_bytes(none_b, b.data(), b.size());
    // The sync stays inside the capture because the worker writes these lines while it handles the
    // jobs. Without it, the capture could end before the last line came out.
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(port_push(port(0), desc(0, none_a), 0, true), 0u);
        EXPECT_EQ(port_push(port(0), desc(1, none_a), 0, true), 0u);
        EXPECT_EQ(port_push(port(0), desc(2, none_b), 0, true), 0u);
        // This uses the address of a binary that has already missed, but the zero size puts it
        // under `implausible` and not under `misses`.
        EXPECT_EQ(port_push(port(0), desc(3, none_a, 0, 0, 0), 0, true), 0u);   // sizeBinary 0
        EXPECT_EQ(port_push(port(0), record(4, 9), 0, true), 0u);
        // Returns only if jobs without an image also count as finished for their port. Otherwise
        // the sync would wait for them forever.
        EXPECT_EQ(sync(port(0)), 0u);
    });
    EXPECT_EQ(kit_count_of(text.err, "no lifted image for binary 0x00110200 "), 1u) << text.err;
    EXPECT_EQ(kit_count_of(text.err, "no lifted image for binary 0x00110300 "), 1u) << text.err;
    EXPECT_EQ(kit_count_of(text.err, "implausible binary"), 1u) << text.err;
    const spurs_jq_counts c = spurs_jq_counts_of(jq(0));
    EXPECT_EQ(c.finished, 5u);
    // Counters go by job and log lines by binary: two pushes of `none_a` and one of `none_b` make
    // three misses but only two lines.
    EXPECT_EQ(c.misses, 3u);
    EXPECT_EQ(c.implausible, 1u);
    EXPECT_EQ(c.ran, 1u);
}

TEST_F(SpursJq, PortPushesUseTheirSizeOnlyWhenItIsADescriptorSize)
{
    ASSERT_EQ(cellSpursJobQueueAttributeInitialize(k_attr, 0, 0, 0, 0, 0, 0, 0), 0u);
    // Makes 128 the queue's default, which differs from the initial 256, so a code of 0x10 shows
    // that the attribute's size was used.
    ASSERT_EQ(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor(k_attr, 128, 0, 0, 0, 0, 0, 0), 0u);
    ASSERT_EQ(create(jq(0), k_attr), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    // The code holds whole multiples of 128 in its high nibble: 1024 / 128 = 8 gives 0x80, 256
    // gives 0x20, and 64 rounds down to 0x00. The sizes 40, 0, 1040 and 72 are no descriptor sizes
    // and fall back to 128. 1024 and 256 are used although they exceed the queue's own maximum, so
    // a port's size is not limited by it.
    const struct {
        uint32_t size;
        uint8_t code;   // copy size >> 3: 128 gives 0x10
    } cases[] = {{40, 0x10}, {1024, 0x80}, {0, 0x10}, {1040, 0x10}, {72, 0x10}, {256, 0x20}, {64, 0x00}};
    uint32_t n = 0;
    for (const auto& c : cases) {
        // The blocking flag alternates from case to case, so both kinds of port push go through
        // the same size rule.
        ASSERT_EQ(port_push(port(0), record(n, c.size), c.size, n % 2 == 0), 0u) << c.size;
        ++n;
    }
    ASSERT_EQ(push(jq(0), record(99, 0)), 0u);   // a queue push of size 0 takes the default too
    ASSERT_EQ(sync(port(0)), 0u);
    // The sync above covers the port's seven jobs only. The eighth went straight to the queue and
    // needs this wait, and its number is 8 because port pushes draw from the queue's sequence too.
    ASSERT_EQ(wait(jq(0), 8), 0u);
    const std::vector<run_record> r = runs();
    ASSERT_EQ(r.size(), 8u);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(r[i].copy_code, cases[i].code) << "size " << cases[i].size;
    EXPECT_EQ(r[7].copy_code, 0x10);
}

TEST_F(SpursJq, QueueSlotsAreSixteen)
{
    for (uint32_t i = 0; i < SPURS_JQ_QUEUES; ++i)
        ASSERT_EQ(create(jq(i)), 0u) << i;
    EXPECT_EQ(create(jq(16)), SPURS_JQ_ENOMEM);
    // All sixteen slots are taken here, so EPERM and not ENOMEM shows that the address is compared
    // before a free slot is looked for.
    EXPECT_EQ(create(jq(3)), SPURS_JQ_EPERM) << "a second queue at the same address";
    // Destroy is called on a live queue with no Shutdown or Join before it, and it still gives the
    // slot back.
    ASSERT_EQ(cellSpursDestroyJobQueue(jq(3), 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(create(jq(16)), 0u) << "a joined queue's slot is free again";
}

TEST_F(SpursJq, ShutdownAndJoinInTheirOrderOnly)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    ASSERT_EQ(port_push(port(0), record(0, 1), 0, true), 0u);
    EXPECT_EQ(join(jq(0)), SPURS_JQ_EPERM);
    ASSERT_EQ(shutdown(jq(0)), 0u);
    EXPECT_EQ(shutdown(jq(0)), SPURS_JQ_EPERM);
    // A shut-down queue is still known until it is joined, hence EPERM here and ESRCH after the
    // Join.
    EXPECT_EQ(push(jq(0), record(1, 2)), SPURS_JQ_EPERM) << "a shut-down queue takes no pushes";
    EXPECT_EQ(port_push(port(0), record(1, 2), 0, true), SPURS_JQ_EPERM);
    poke_be32(words(0), 0xFFFFFFFF);
    ASSERT_EQ(join(jq(0), words(0)), 0u);
    EXPECT_EQ(peek_be32(words(0)), 0u) << "the exit code";
    EXPECT_EQ(port_destroy(port(0)), SPURS_JQ_ESRCH) << "Join freed the queue's ports";
    EXPECT_EQ(join(jq(0)), SPURS_JQ_ESRCH);
    // Shutdown turns away new jobs but lets those already accepted finish, and Join returns after
    // them.
    EXPECT_EQ(runs().size(), 1u) << "the drained job ran, the refused ones did not";
}

TEST_F(SpursJq, APortDestroyWaitsForItsJobsAndAPortSlotsAreSixtyFour)
{
    ASSERT_EQ(create(jq(0)), 0u);
    for (uint32_t i = 0; i < SPURS_JQ_PORTS; ++i)
        ASSERT_EQ(port_create(port(i), jq(0)), 0u) << i;
    EXPECT_EQ(port_create(port(64), jq(0)), SPURS_JQ_ENOMEM);
    // With all 64 entries in use, this succeeds only because the port's existing entry is found
    // before a free one is sought.
    EXPECT_EQ(port_create(port(5), jq(0)), 0u) << "the same port takes its own entry";
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(port_push(port(1), record(i, i), 0, true), 0u);
    // No sync comes first, so the three records below depend on Destroy itself waiting.
    ASSERT_EQ(port_destroy(port(1)), 0u);
    EXPECT_EQ(runs().size(), 3u) << "Destroy returned after the port's jobs";
    EXPECT_EQ(port_create(port(64), jq(0)), 0u);
    EXPECT_EQ(sync(port(1)), SPURS_JQ_ESRCH);
}

TEST_F(SpursJq, APushSyncWaitsForThePortAndAnswersARefusedPush)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    poke_be32(words(0), 0xFFFFFFFF);
    ASSERT_EQ(cellSpursJobQueuePort2PushSync(port(0), record(0, 4), 0, 0, words(0), 0, 0, 0), 0u);
    // Checked right after the call with no further wait, so the job must have finished by the time
    // PushSync returned.
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(peek_be32(words(0)), 0u);
    ASSERT_EQ(shutdown(jq(0)), 0u);
    // A refused push must hand back its own code. Going on to the sync would answer 0, since the
    // port has nothing outstanding.
    EXPECT_EQ(cellSpursJobQueuePort2PushSync(port(0), record(1, 5), 0, 0, 0, 0, 0, 0), SPURS_JQ_EPERM);
}

// The profile is printed by the worker that finishes a job once two seconds
// have passed since the last one, and starts over.
TEST_F(SpursJq, TheProfileLineComesEveryTwoSeconds)
{
    EnvGuard env{{"JQ_PROF", "1"}};
    FakeClock clock;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        ASSERT_EQ(create(jq(0)), 0u);
        ASSERT_EQ(port_create(port(0), jq(0)), 0u);
        ASSERT_EQ(port_push(port(0), record(0, 1), 0, true), 0u);
        ASSERT_EQ(sync(port(0)), 0u);
        // One millisecond short of the interval, so the second job must finish without printing.
        clock.advance_ms(1999);
        ASSERT_EQ(push(jq(0), record(1, 2)), 0u);
        // The second job has to finish before the clock moves again. If it ended at 2,500 ms, it
        // could print the line itself, with two jobs in place of three.
        ASSERT_EQ(wait(jq(0), 2), 0u);
        // 1,999 + 501 = 2,500 ms, which gives the "2.5s" in the expected line. The third job is
        // the first to finish past two seconds.
        clock.advance_ms(501);
        ASSERT_EQ(push(jq(0), record(2, 3)), 0u);
        ASSERT_EQ(shutdown(jq(0)), 0u);
        ASSERT_EQ(join(jq(0)), 0u);   // after the worker's last line
    });
    // Counting the bare prefix as well rules out a second profile line with other numbers, which
    // the full-line check below would miss.
    EXPECT_EQ(kit_count_of(text.err, "[cellSpursJq] prof "), 1u) << text.err;
    EXPECT_EQ(kit_count_of(text.err, "[cellSpursJq] prof 2.5s: 3 job(s) run 0 ms (avg 0.00 max 0.00) | guest "
                                     "blocked: push 0 wait(s) 0 ms, sync 1 call(s) 0 ms | queued 0\n"),
              1u)
        << text.err;
}

// Two Joins of one queue: the first joins it, the second answers as a Join
// after it. Both must be waiting before the worker can end.
TEST_F(SpursJq, TwoJoinsAtOnceJoinOnce)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(push(jq(0), gate(0)), 0u);
    ASSERT_TRUE(eventually([] { return g_gate_entered.load() == 1; }));
    ASSERT_EQ(shutdown(jq(0)), 0u);
    // Starts at 1, which is neither expected answer, so a thread that stored nothing would be
    // noticed.
    uint32_t rc[2] = {1, 1};
    std::thread a([&] { rc[0] = join(jq(0)); });
    std::thread b([&] { rc[1] = join(jq(0)); });
    EXPECT_TRUE(eventually([] { return spurs_jq_waiters() == 2; }));
    open_gate();
    a.join();
    b.join();
    // Either thread may win the Join. Sorting puts the 0 first, so the checks do not depend on
    // which one did.
    std::sort(rc, rc + 2);
    EXPECT_EQ(rc[0], 0u);
    EXPECT_EQ(rc[1], SPURS_JQ_ESRCH);
    EXPECT_EQ(create(jq(0)), 0u);
    EXPECT_EQ(create(jq(1)), 0u) << "the slot was freed once";
}

// The seam runs in the sleeping call's thread: it joins the queue the call
// waits on and creates another in its slot before the call looks again.
std::atomic<uint32_t> s_seam_key{0};
std::function<void()> s_seam_body;
// Swapping the key to 0 before the body runs makes this fire once. The body calls Join on the same
// queue, which can itself sleep and come back here with the same key, and without the swap it
// would recurse. `want` is a copy because a failed exchange overwrites it.
void seam_once(spurs_jq_seam where, uint32_t key)
{
    uint32_t want = key;
    if (where == spurs_jq_seam::before_wait && s_seam_key.compare_exchange_strong(want, 0))
        s_seam_body();
}

class SpursJqGenerations : public SpursJq {
protected:
    void TearDown() override
    {
        s_seam_body = nullptr;
        SpursJq::TearDown();
    }
    // Runs `sleeper` on its own thread: true when it returned while the queue
    // now in the slot had finished nothing.
    static bool returns(const std::function<uint32_t()>& sleeper, uint32_t* rc)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            *rc = sleeper();
            done = true;
        });
        // Sampled before the gates open. After that, even a sleeper that was fooled by the new
        // queue can return, and its return must not count as a success.
        const bool in_time = eventually([&] { return done.load(); });
        open_gate();   // a sleeper that reads the new queue's counters ends with its job
        t.join();
        return in_time;
    }
};

TEST_F(SpursJqGenerations, AWaitOnAFreedAndRetakenSlotReturns)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(push(jq(0), gate(0, 0)), 0u);
    // Gate 0 has to open first, or the Join here would wait forever on the job it holds. Gate 1
    // stays shut, so the new queue also has a sequence 1, but an unfinished one. A wait that read
    // the slot's new counters would go on sleeping.
    s_seam_body = [] {
        open_gate(0);
        EXPECT_EQ(shutdown(jq(0)), 0u);
        EXPECT_EQ(join(jq(0)), 0u);
        EXPECT_EQ(create(jq(1)), 0u);   // takes the freed slot
        EXPECT_EQ(push(jq(1), gate(1, 1)), 0u);
    };
    // Armed after the setup and once the body is in place, so the first matching sleep is the one
    // under test.
    s_seam_key = jq(0);
    spurs_jq_set_seam_for_tests(seam_once);
    uint32_t rc = 1;
    EXPECT_TRUE(returns([] { return wait(jq(0), 1); }, &rc));
    EXPECT_EQ(rc, 0u);
}

TEST_F(SpursJqGenerations, ASyncOnAFreedAndRetakenPortReturns)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    ASSERT_EQ(port_push(port(0), gate(0, 0), 0, true), 0u);
    // The Join frees the port together with its queue, and the same port address is then taken for
    // queue 1 with one unfinished job. A sync that looked only at the address would wait for that
    // job.
    s_seam_body = [] {
        open_gate(0);
        EXPECT_EQ(shutdown(jq(0)), 0u);
        EXPECT_EQ(join(jq(0)), 0u);
        EXPECT_EQ(create(jq(1)), 0u);
        EXPECT_EQ(port_create(port(0), jq(1)), 0u);   // the same port, another queue
        EXPECT_EQ(port_push(port(0), gate(1, 1), 0, true), 0u);
    };
    // A sync sleeps under its port's address, so the port is the key here and not the queue.
    s_seam_key = port(0);
    spurs_jq_set_seam_for_tests(seam_once);
    uint32_t rc = 1;
    EXPECT_TRUE(returns([] { return sync(port(0)); }, &rc));
    EXPECT_EQ(rc, 0u);
}

// A job pushed through a port that is then created again for another queue
// counts for the port it was pushed through, not for its successor.
TEST_F(SpursJqGenerations, AJobCountsForThePortItWasPushedThrough)
{
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(create(jq(1)), 0u);
    ASSERT_EQ(port_create(port(0), jq(0)), 0u);
    ASSERT_EQ(port_push(port(0), gate(0, 0), 0, true), 0u);
    // Moves the port to queue 1 while its first job is still held by gate 0. The call must not
    // wait for that job, because the gate opens only later.
    ASSERT_EQ(port_create(port(0), jq(1)), 0u);
    ASSERT_EQ(push(jq(1), gate(1, 1)), 0u);
    ASSERT_EQ(port_push(port(0), record(2, 2), 0, true), 0u);   // behind gate 1 on queue 1
    open_gate(0);
    ASSERT_EQ(wait(jq(0), 1), 0u);
    // The port now has one job pushed and none finished. If queue 0's job were credited to it, it
    // would have one finished for one pushed, and this non-blocking sync would answer 0.
    EXPECT_EQ(sync(port(0), true), SPURS_JQ_EBUSY) << "queue 0's job is not the port's now";
    open_gate(1);
    ASSERT_EQ(sync(port(0)), 0u);
    // Only the record job leaves an entry; the two gate jobs do not.
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(SpursJq, APushBeforeTheWorkerStartsIsRefusedAndAFailedStartFreesTheSlot)
{
    // Static so that the lambda below can use it without a capture, since a lambda with captures
    // does not convert to a plain function pointer.
    static uint32_t s_rc[2];
    spurs_jq_set_seam_for_tests([](spurs_jq_seam where, uint32_t key) {
        if (where != spurs_jq_seam::before_worker_start)
            return;
        s_rc[0] = push(key, record(0, 1));
        // This nested create is refused for its address before it reaches a worker start of its
        // own, so the seam is not entered again.
        s_rc[1] = create(key);
    });
    // Makes the next thread creation fail, which is the one for the queue's worker.
    host_thread_fail_creates_for_tests(1);
    EXPECT_EQ(create(jq(0)), SPURS_JQ_ENOMEM);
    EXPECT_EQ(s_rc[0], SPURS_JQ_ESRCH) << "the queue is not there until its worker is";
    EXPECT_EQ(s_rc[1], SPURS_JQ_EPERM) << "nor can another take its address meanwhile";
    // Removed before the second create, which would otherwise run the nested push and create
    // again.
    spurs_jq_set_seam_for_tests(nullptr);
    EXPECT_FALSE(spurs_jq_counts_of(jq(0)).found);
    ASSERT_EQ(create(jq(0)), 0u);
    ASSERT_EQ(push(jq(0), record(1, 2)), 0u);
    // The retaken queue numbers its pushes from 1 again, and the single run record below shows
    // that the push refused in the seam left nothing behind.
    ASSERT_EQ(wait(jq(0), 1), 0u);
    EXPECT_EQ(runs().size(), 1u);
}

} // namespace
} // namespace jq_test
