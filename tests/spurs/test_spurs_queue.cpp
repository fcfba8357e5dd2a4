// SPURS queues, LF queues and barriers: the guest layout the initialisations
// write, the size query, the PPU-side push with its waiters, hostile queue
// words, SPU reservations on the lines these calls store to, and the calls
// that only log.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spurs/spurs_queue.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/spu/spu_test_context.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t k_q = 0x20000;        // 128-aligned
constexpr uint32_t k_buf = 0x21000;
constexpr uint32_t k_data = 0x30000;
constexpr uint32_t k_out = 0x30100;
constexpr uint32_t k_taskset = 0x40000;
constexpr uint32_t k_barrier = 0x22000;
constexpr uint8_t k_fill = 0xEE;

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SpursQueue : public GuestMemoryTest {
protected:
    static uint32_t call(uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                        uint64_t),
                         uint64_t r3, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0, uint64_t r7 = 0,
                         uint64_t r8 = 0, uint64_t r9 = 0, std::string* err = nullptr)
    {
        uint64_t rc = 0;
        const std::string text =
            log_capture_run(LOG_CAPTURE_ERR, [&] { rc = fn(r3, r4, r5, r6, r7, r8, r9, 0); }).err;
        if (err)
            *err += text;
        return static_cast<uint32_t>(rc);
    }
    static uint32_t init(uint32_t q, uint32_t buf, uint32_t size, uint32_t depth, uint32_t taskset = k_taskset)
    {
        return call(_cellSpursQueueInitialize, 0, taskset, q, buf, size, depth, 1);
    }
    static uint32_t size_of(uint32_t q, uint32_t* count, std::string* err = nullptr)
    {
        poke_be32(k_out, 0xDEADBEEF);
        const uint32_t rc = call(cellSpursQueueSize, q, k_out, 0, 0, 0, 0, 0, err);
        *count = peek_be32(k_out);
        return rc;
    }
    static uint32_t push(uint32_t q, std::string* err = nullptr)
    {
        return call(cellSpursQueuePushBody, q, k_data, 1, 0, 0, 0, 0, err);
    }
    static void fill(uint32_t ea, uint32_t n, uint8_t v = k_fill) { std::memset(vm_base + ea, v, n); }
    static bool all(uint32_t ea, uint32_t n, uint8_t v)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (vm_base[ea + i] != v)
                return false;
        return true;
    }
};

TEST_F(SpursQueue, InitializeWritesTheLayoutAndZeroesExactlyTheRing)
{
    fill(k_q, 128);
    fill(k_buf, 0x400);
    ASSERT_EQ(init(k_q, k_buf, 24, 5), 0u);
    EXPECT_EQ(peek_be32(k_q + 0x00), 0u);
    EXPECT_EQ(peek_be32(k_q + 0x04), 0u);
    EXPECT_EQ(peek_be32(k_q + 0x0C), 5u);
    EXPECT_EQ(peek_be32(k_q + 0x10), 24u);
    EXPECT_EQ(peek_be32(k_q + 0x14), 5u);
    EXPECT_EQ(peek_be64(k_q + 0x18), uint64_t{k_buf});
    EXPECT_EQ(peek_be64(k_q + 0x70), uint64_t{k_taskset});
    EXPECT_TRUE(all(k_q + 0x20, 0x50, 0));
    EXPECT_TRUE(all(k_q + 0x78, 8, 0));
    EXPECT_TRUE(all(k_buf, 24 * 5, 0));
    EXPECT_TRUE(all(k_buf + 24 * 5, 0x400 - 24 * 5, k_fill));

    // The LF form keeps its owner in the same place.
    fill(k_q, 128);
    ASSERT_EQ(call(_cellSpursLFQueueInitialize, 0x1234500, k_q, k_buf, 8, 2, 0), 0u);
    EXPECT_EQ(peek_be64(k_q + 0x70), 0x1234500ull);
    EXPECT_EQ(peek_be32(k_q + 0x0C), 2u);
}

// Queue words the title gets wrong, and a ring whose size passes 4 GiB: a
// 32-bit product of 0x10001 x 0x10000 is 0x10000, a range that would pass the
// check and be zeroed. Nothing is written for any of them.
TEST_F(SpursQueue, InitializeRefusesWhatItCannotLayOutAndWritesNothing)
{
    struct row {
        const char* what;
        uint32_t q, buf, size, depth, rc;
    };
    const row rows[] = {
        {"null queue", 0, k_buf, 16, 4, 0x80410911},
        {"null buffer", k_q, 0, 16, 4, 0x80410911},
        {"entry size 0", k_q, k_buf, 0, 4, 0x80410902},
        {"depth 0", k_q, k_buf, 16, 0, 0x80410902},
        {"a ring past 4 GiB", k_q, k_buf, 0x10000, 0x10001, 0x8041090D},
        {"a ring past the guest space's end", k_q, 0xFFFFFF00, 16, 17, 0x8041090D},
        {"a queue at the guest space's end", 0xFFFFFFC0, k_buf, 16, 4, 0x8041090D},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fill(k_q, 128);
        fill(k_buf, 0x20000);
        EXPECT_EQ(init(r.q, r.buf, r.size, r.depth), r.rc);
        EXPECT_TRUE(all(k_q, 128, k_fill));
        EXPECT_TRUE(all(k_buf, 0x20000, k_fill));
    }
}

// The ring is zeroed through the runtime's store sequence: an SPU that
// reserved one of its lines loses the reservation, so its PUTLLC of the old
// copy cannot write the old entries back.
TEST_F(SpursQueue, InitializeBreaksAnSpuReservationOnTheRing)
{
    auto ctx = spu_test_context();
    spu_context_release_guard release(ctx.get());
    const auto wr = [&](uint32_t ch, uint32_t v) {
        const spu_reg reg{{v, 0, 0, 0}};
        spu_wrch(ctx.get(), ch, &reg);
    };
    const auto atomic = [&](uint32_t cmd, uint32_t line) {
        wr(16, 0x1000);
        wr(18, line);
        wr(21, cmd);
        spu_reg st{};
        spu_rdch(&st, ctx.get(), 27);
        return st.w[0];
    };
    fill(k_buf, 0x200);
    ASSERT_EQ(atomic(0xD0, k_buf + 0x100), 4u);   // GETLLAR of the ring's third line
    ASSERT_EQ(init(k_q, k_buf, 32, 12), 0u);
    EXPECT_EQ(ctx->event_status.load() & SPU_EVENT_RESV_LOST, SPU_EVENT_RESV_LOST);
    EXPECT_EQ(atomic(0xB4, k_buf + 0x100), 1u);   // PUTLLC of the copy taken before
    EXPECT_TRUE(all(k_buf, 32 * 12, 0));
    EXPECT_EQ(g_lockline.load(), 0);
}

TEST_F(SpursQueue, SizeCountsModuloTwiceTheDepth)
{
    struct row {
        const char* what;
        uint32_t pop, push;
        int32_t depth;
        uint32_t rc, count;
    };
    const row rows[] = {
        {"pop 3, push 1 on a depth of 4", 3, 1, 4, 0, 6},
        {"push 0xFFFFFFFE stands for 1", 0, 0xFFFFFFFE, 4, 0, 1},
        {"both indices complemented", ~2u, ~5u, 4, 0, 3},
        {"an empty ring", 5, 5, 4, 0, 0},
        {"a full ring", 0, 4, 4, 0, 4},
        {"a depth near 2^31", 3, 1, 0x7FFFFFFF, 0, 0xFFFFFFFC},
        {"depth 0", 0, 1, 0, 0x80410902, 0xDEADBEEF},
        {"a negative depth", 0, 1, -4, 0x80410902, 0xDEADBEEF},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        poke_be32(k_q + 0x00, r.pop);
        poke_be32(k_q + 0x04, r.push);
        poke_be32(k_q + 0x0C, static_cast<uint32_t>(r.depth));
        uint32_t count = 0;
        EXPECT_EQ(size_of(k_q, &count), r.rc);
        EXPECT_EQ(count, r.count);
    }
    uint32_t count = 0;
    EXPECT_EQ(size_of(k_q + 0x40, &count), 0x80410910u);
    EXPECT_EQ(call(cellSpursQueueSize, 0, k_out), 0x80410911u);
    EXPECT_EQ(call(cellSpursQueueSize, k_q, 0), 0x80410911u);
    poke_be32(k_q + 0x0C, 4);
    EXPECT_EQ(call(cellSpursQueueSize, k_q, 0xFFFFFFFE), 0x8041090Du);
    // A fresh queue holds nothing.
    ASSERT_EQ(init(k_q, k_buf, 16, 4), 0u);
    EXPECT_EQ(size_of(k_q, &count), 0u);
    EXPECT_EQ(count, 0u);
}

// The first 8 calls print their line, later ones only while the count is not
// 0, up to the 64th call.
TEST_F(SpursQueue, SizeLinesStopAfterTheEighthEmptyAnswerAndTheSixtyFourthCall)
{
    ASSERT_EQ(init(k_q, k_buf, 16, 4), 0u);
    std::string err;
    uint32_t count = 0;
    for (int i = 0; i < 10; ++i)
        size_of(k_q, &count, &err);
    EXPECT_EQ(count_of(err, "[cellSpurs] QueueSize(q=0x00020000) -> 0 (pop=0 push=1"), 0u);
    EXPECT_EQ(count_of(err, "[cellSpurs] QueueSize("), 8u);
    poke_be32(k_q + 0x04, 2);
    err.clear();
    for (int i = 10; i < 70; ++i)
        size_of(k_q, &count, &err);
    EXPECT_EQ(count_of(err, "[cellSpurs] QueueSize(q=0x00020000) -> 2 (pop=0 push=2 mod=8)\n"), 54u);
}

TEST_F(SpursQueue, WithoutTheSwitchAPushOnlyLogsAndTheNinthSaysSo)
{
    EnvGuard env{{"SPURS_QUEUE_PUSH", nullptr}};
    ASSERT_EQ(init(k_q, k_buf, 16, 4), 0u);
    fill(k_data, 16, 0x11);
    std::string err;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(push(k_q, &err), 0u);
    EXPECT_EQ(count_of(err, "[cellSpurs] QueuePushBody(q=0x00020000 data=0x00030000 blocking=1)\n"), 8u);
    EXPECT_EQ(count_of(err, "[cellSpurs] QueuePushBody further logs suppressed\n"), 1u);
    EXPECT_EQ(count_of(err, "\n"), 9u);
    EXPECT_TRUE(all(k_buf, 64, 0));
    EXPECT_EQ(peek_be32(k_q + 0x04), 0u);
}

class SpursQueuePush : public SpursQueue {
protected:
    void SetUp() override
    {
        SpursQueue::SetUp();
        env_.set("SPURS_QUEUE_PUSH", "1");
    }
    EnvGuard env_;
};

// Each push stores its entry at the push index's slot and advances the index
// modulo twice the ring; a full ring is overwritten.
TEST_F(SpursQueuePush, APushStoresTheEntryAtItsSlotAndAdvancesTheIndex)
{
    ASSERT_EQ(init(k_q, k_buf, 8, 3, 0), 0u);
    fill(k_buf + 24, 8);
    struct row {
        uint32_t index_before, slot, index_after;
    };
    const row rows[] = {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {3, 0, 4}, {4, 1, 5}, {5, 2, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.index_before);
        EXPECT_EQ(peek_be32(k_q + 0x04), r.index_before);
        fill(k_data, 8, static_cast<uint8_t>(0x40 + r.index_before));
        EXPECT_EQ(push(k_q), 0u);
        EXPECT_TRUE(all(k_buf + 8 * r.slot, 8, static_cast<uint8_t>(0x40 + r.index_before)));
        EXPECT_EQ(peek_be32(k_q + 0x04), r.index_after);
    }
    EXPECT_TRUE(all(k_buf + 24, 8, k_fill));
    // A complemented push index, and a ring word of 0 that falls back to the depth.
    poke_be32(k_q + 0x04, ~4u);
    poke_be32(k_q + 0x0C, 0);
    fill(k_data, 8, 0x77);
    EXPECT_EQ(push(k_q), 0u);
    EXPECT_TRUE(all(k_buf + 8, 8, 0x77));
    EXPECT_EQ(peek_be32(k_q + 0x04), 5u);
}

// The waiting bytes: the oldest of 1..3 tasks is woken and the others move
// down; four recorded (or a queue without a taskset) wake nobody and keep
// their bytes.
TEST_F(SpursQueuePush, APushWakesTheOldestOfUpToThreeWaitingTasks)
{
    struct row {
        const char* what;
        uint32_t taskset;
        uint8_t before[4];
        uint8_t after[4];
        bool signalled;
    };
    const row rows[] = {
        {"one waiter", k_taskset, {1, 7, 0, 0}, {0, 0, 0, 0}, true},
        {"three waiters", k_taskset, {3, 7, 8, 9}, {2, 8, 9, 0}, true},
        {"four waiters", k_taskset, {4, 7, 8, 9}, {4, 7, 8, 9}, false},
        {"nobody waits", k_taskset, {0, 7, 8, 9}, {0, 7, 8, 9}, false},
        {"no taskset", 0, {2, 7, 8, 0}, {2, 7, 8, 0}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(init(k_q, k_buf, 16, 4, r.taskset), 0u);
        poke_bytes(k_q + 0x20, r.before, 4);
        std::memset(vm_base + k_taskset + 0x40, 0, 16);   // the taskset's SIGNALLED set
        std::string err;
        EXPECT_EQ(push(k_q, &err), 0u);
        EXPECT_EQ(std::memcmp(vm_base + k_q + 0x20, r.after, 4), 0);
        if (r.signalled) {
            // Task 7's bit: 0x80 >> 7 of the set's first byte.
            EXPECT_EQ(vm_base[k_taskset + 0x40], 0x01);
            EXPECT_EQ(std::count(vm_base + k_taskset + 0x41, vm_base + k_taskset + 0x50, 0), 15);
            EXPECT_NE(err.find(" woke=7 "), std::string::npos) << err;
        } else {
            EXPECT_EQ(std::count(vm_base + k_taskset + 0x40, vm_base + k_taskset + 0x50, 0), 16);
            EXPECT_NE(err.find(" woke=-1 "), std::string::npos) << err;
        }
    }
}

// Queue words that name a slot outside the guest space: the slot's address is
// computed in 64 bits (buffer 0x10000 + slot 16 x 0x10000000 would wrap to
// 0x10000 in 32 bits), and a push that cannot store its entry stores nothing,
// not even the new index.
TEST_F(SpursQueuePush, HostileQueueWordsWriteNothingOutsideTheirRanges)
{
    struct row {
        const char* what;
        uint32_t ring, size, depth;
        uint64_t buffer;
        uint32_t push_index, data, rc;
    };
    const row rows[] = {
        {"a slot past 4 GiB", 32, 0x10000000, 32, 0x10000, 16, k_data, 0x8041090D},
        {"an entry past the guest space's end", 4, 0x100, 4, 0xFFFFFE00, 2, k_data, 0x8041090D},
        {"entry data past the guest space's end", 4, 0x100, 4, k_buf, 0, 0xFFFFFF80, 0x8041090D},
        {"only the buffer's low word counts", 4, 16, 4, 0xFFFFFFFF00000000ull, 0, k_data, 0x80410902},
        {"entry size 0", 4, 0, 4, k_buf, 0, k_data, 0x80410902},
        {"depth 0", 4, 16, 0, k_buf, 0, k_data, 0x80410902},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        poke_be32(k_q + 0x04, r.push_index);
        poke_be32(k_q + 0x0C, r.ring);
        poke_be32(k_q + 0x10, r.size);
        poke_be32(k_q + 0x14, r.depth);
        poke_be64(k_q + 0x18, r.buffer);
        vm_base[k_q + 0x20] = 1;
        vm_base[k_q + 0x21] = 5;
        poke_be64(k_q + 0x70, k_taskset);
        fill(0x10000, 0x100);
        fill(k_data, 0x100, 0x5A);
        EXPECT_EQ(call(cellSpursQueuePushBody, k_q, r.data, 0), r.rc);
        EXPECT_TRUE(all(0x10000, 0x100, k_fill));
        EXPECT_EQ(peek_be32(k_q + 0x04), r.push_index);
        EXPECT_EQ(vm_base[k_q + 0x20], 1);
        EXPECT_TRUE(all(0xFFFFFF00, 0x100, 0));
    }
    EXPECT_EQ(call(cellSpursQueuePushBody, 0, k_data, 0), 0x80410911u);
    EXPECT_EQ(call(cellSpursQueuePushBody, k_q, 0, 0), 0x80410911u);
    EXPECT_EQ(call(cellSpursQueuePushBody, 0xFFFFFFC0, k_data, 0), 0x8041090Du);
}

// The push index and the waiting bytes change in one lock-line section with
// the coherence notification: an SPU that reserved the queue's line (a pop
// under way) loses the reservation, and its PUTLLC of the old copy, which
// would put back the old index and the woken task, fails.
TEST_F(SpursQueuePush, APushBreaksAnSpuReservationOnTheQueuesLine)
{
    ASSERT_EQ(init(k_q, k_buf, 16, 4), 0u);
    vm_base[k_q + 0x20] = 1;
    vm_base[k_q + 0x21] = 3;
    auto ctx = spu_test_context();
    spu_context_release_guard release(ctx.get());
    const auto wr = [&](uint32_t ch, uint32_t v) {
        const spu_reg reg{{v, 0, 0, 0}};
        spu_wrch(ctx.get(), ch, &reg);
    };
    const auto atomic = [&](uint32_t cmd) {
        wr(16, 0x1000);
        wr(18, k_q);
        wr(21, cmd);
        spu_reg st{};
        spu_rdch(&st, ctx.get(), 27);
        return st.w[0];
    };
    ASSERT_EQ(atomic(0xD0), 4u);
    EXPECT_EQ(push(k_q), 0u);
    EXPECT_EQ(ctx->event_status.load() & SPU_EVENT_RESV_LOST, SPU_EVENT_RESV_LOST);
    ctx->ls[0x1000] ^= 1;   // the pop's own change to its copy
    EXPECT_EQ(atomic(0xB4), 1u);
    EXPECT_EQ(peek_be32(k_q + 0x04), 1u);
    EXPECT_EQ(vm_base[k_q + 0x20], 0);
    EXPECT_EQ(g_lockline.load(), 0);
}

TEST_F(SpursQueue, BarrierTotalsFromOneTo128)
{
    struct row {
        const char* what;
        uint32_t taskset, barrier, total, rc;
    };
    const row rows[] = {
        {"128", k_taskset, k_barrier, 128, 0},
        {"1", k_taskset, k_barrier, 1, 0},
        {"129", k_taskset, k_barrier, 129, 0x80410902},
        {"0", k_taskset, k_barrier, 0, 0x80410902},
        {"null taskset", 0, k_barrier, 4, 0x80410911},
        {"null barrier", k_taskset, 0, 4, 0x80410911},
        {"a misaligned barrier", k_taskset, k_barrier + 0x40, 4, 0x80410910},
        {"a misaligned taskset", k_taskset + 8, k_barrier, 4, 0x80410910},
        {"the guest space's last line", k_taskset, 0xFFFFFF80, 4, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fill(k_barrier, 0x100);
        std::string err;
        EXPECT_EQ(call(cellSpursBarrierInitialize, r.taskset, r.barrier, r.total, 0, 0, 0, 0, &err), r.rc);
        if (r.rc == 0 && r.barrier == k_barrier) {
            EXPECT_EQ(peek_be32(k_barrier + 0x04), r.total);
            EXPECT_EQ(peek_be32(k_barrier + 0x34), r.taskset);
            EXPECT_TRUE(all(k_barrier, 4, 0));
            EXPECT_TRUE(all(k_barrier + 0x38, 0x48, 0));
            EXPECT_TRUE(all(k_barrier + 0x80, 0x80, k_fill));
            EXPECT_NE(err.find("[cellSpurs] BarrierInitialize(taskset=0x00040000, barrier=0x00022000, total="),
                      std::string::npos);
        } else if (r.rc != 0) {
            EXPECT_TRUE(all(k_barrier, 0x100, k_fill));
        }
    }
}

TEST_F(SpursQueue, TheCallsThatOnlyLogAnswerZeroWithinTheirLimits)
{
    struct row {
        uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
        const char* line;
    };
    const row rows[] = {
        {cellSpursQueueClear, "[cellSpurs] QueueClear(q=0x00020000)\n"},
        {cellSpursQueueAttachLv2EventQueue, "[cellSpurs] QueueAttachLv2EventQueue(q=0x00020000)\n"},
        {cellSpursLFQueueAttachLv2EventQueue, "[cellSpurs] LFQueueAttachLv2EventQueue(q=0x00020000)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string err;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(call(r.fn, k_q, 0, 0, 0, 0, 0, 0, &err), 0u);
        EXPECT_EQ(count_of(err, r.line), 8u);
        EXPECT_EQ(count_of(err, "\n"), 8u);
    }
}

} // namespace
