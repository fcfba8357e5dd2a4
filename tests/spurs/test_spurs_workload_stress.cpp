// Ready counts changed by PPU calls while SPUs commit lock-line increments to
// the same first line and the kernel dispatches: nothing either side stores is
// lost (in the ThreadSanitizer run).
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "tests/spu/spu_test_context.h"
#include "tests/spurs/spurs_workload_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Sets three kinds of writer on one 128-byte line and then checks exact totals. Producer threads
// raise one workload's ready count by compare-and-swap, another thread overwrites a second
// workload's count, and SPU contexts increment a counter at 0x30 with reservations. The main
// thread plays the kernel, taking ready counts down by dispatching and running. A lost update on
// either side shows up as a wrong dispatch total or a wrong counter.
class SpursWorkloadStress : public SpursWorkloadTest {};

// Runs one atomic command between local store 0x1000 and the line at ea, and returns its status.
// The channel writes keep the order of the list, with the command last because writing it starts
// the transfer.
uint32_t spu_atomic(spu_context* ctx, uint32_t cmd, uint32_t ea)
{
    for (auto [ch, v] : {std::pair{16u, 0x1000u}, {18u, ea}, {21u, cmd}}) {
        const spu_reg reg{{v, 0, 0, 0}};
        spu_wrch(ctx, ch, &reg);
    }
    spu_reg st{};
    spu_rdch(&st, ctx, 27);
    return st.w[0];
}

TEST_F(SpursWorkloadStress, ReadyCountsAndSpuIncrementsOnOneLineAreAllKept)
{
    // The expected totals follow from these: 2 * 400 = 800 dispatches and 2 * 400 = 800
    // increments.
    constexpr uint32_t k_producers = 2, k_adds = 400, k_spus = 2, k_increments = 400;
    spurs_instance* inst = init(3);
    const uint32_t counted = add(1, 3), other = add(1, 3);
    uint64_t dispatched = 0;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Counts the two producers and the store-and-swap thread. The SPU threads are left out, as
        // they add no ready counts, and are simply joined at the end.
        std::atomic<uint32_t> producing{k_producers + 1};
        std::vector<std::thread> threads;
        for (uint32_t p = 0; p < k_producers; ++p)
            threads.emplace_back([&, p] {
                for (uint32_t n = 0; n < k_adds;) {
                    const uint32_t old = spurs_line_peek(k_wl_spurs, counted);
                    // The count is one byte and must not wrap. A swap is tried only from 200 or
                    // less, so the count never passes 201.
                    if (old > 200) {
                        std::this_thread::yield();
                        continue;
                    }
                    // Each producer has its own output word, at +0x80 and +0x100, so neither reads
                    // the other's old count.
                    const uint32_t out = k_wl_out + 0x80 * (1 + p);
                    ASSERT_EQ(cellSpursReadyCountCompareAndSwap(k_wl_spurs, counted, out, old, old + 1, 0, 0, 0), 0u);
                    // A failed compare also answers 0, so success is told by the returned old
                    // count. It is byte-swapped because guest memory is big-endian.
                    n += __builtin_bswap32(*reinterpret_cast<uint32_t*>(vm_base + out)) == old;
                }
                producing.fetch_sub(1);
            });
        // Stores and swaps of another wid's count share the line.
        threads.emplace_back([&] {
            // The last store, at i = 399, writes 399 % 3 = 0, so this workload ends with nothing
            // ready.
            for (uint32_t i = 0; i < k_adds; ++i) {
                if (i % 2)
                    cellSpursReadyCountStore(k_wl_spurs, other, i % 3, 0, 0, 0, 0, 0);
                else
                    cellSpursReadyCountSwap(k_wl_spurs, other, k_wl_out + 0x200, i % 4, 0, 0, 0, 0);
            }
            producing.fetch_sub(1);
        });
        for (uint32_t s = 0; s < k_spus; ++s)
            threads.emplace_back([&] {
                auto ctx = spu_test_context();
                spu_context_release_guard release(ctx.get());
                for (uint32_t n = 0; n < k_increments;) {
                    spu_atomic(ctx.get(), 0xD0, k_wl_spurs);
                    uint8_t* v = ctx->ls + 0x1000 + 0x30;
                    // The counter is big-endian in the local copy, so it is taken apart and
                    // rebuilt byte by byte.
                    const uint32_t next = (uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3]) + 1;
                    v[0] = static_cast<uint8_t>(next >> 24);
                    v[1] = static_cast<uint8_t>(next >> 16);
                    v[2] = static_cast<uint8_t>(next >> 8);
                    v[3] = static_cast<uint8_t>(next);
                    // A PUTLLC that lost its reservation adds nothing to n, and the loop starts
                    // over with a fresh GETLLAR.
                    n += spu_atomic(ctx.get(), 0xB4, k_wl_spurs) == 0;
                }
            });
        // The kernel's side: looks and runs until the producers are done and
        // the counted workload has nothing left.
        for (;;) {
            // Sampled before the look: once it is true no producer can raise the count again, so a
            // zero read later in the same pass is final.
            const bool done = producing.load() == 0;
            spurs_kernel_look(inst, false);
            // Dispatches are counted between the look and run_all, while the workers taken by the
            // look are still busy.
            for (uint32_t w = 0; w < 3; ++w)
                if (inst->workers[w].busy.load() && inst->workers[w].wid == counted)
                    ++dispatched;
            run_all(inst);
            if (done && spurs_line_peek(k_wl_spurs, counted) == 0)
                break;
        }
        for (std::thread& t : threads)
            t.join();
    });
    EXPECT_EQ(dispatched, uint64_t(k_producers) * k_adds);
    EXPECT_EQ(peek_be32(k_wl_spurs + 0x30), k_spus * k_increments);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x20 + counted], 0);
}

} // namespace
