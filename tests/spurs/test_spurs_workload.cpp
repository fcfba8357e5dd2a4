// Workloads on a guest CellSpurs: adding and removing, contention and
// priorities, ready counts and the workload flag's receiver, and the stores
// into the instance's first line that SPU code reserves.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/spu/spu_test_context.h"
#include "tests/spurs/spurs_workload_fixture.h"

#include <string>

namespace {

// Drives the workload calls on a guest CellSpurs instance and checks three places where a result
// shows: the guest bytes at fixed offsets, the host's own slot and PM records, and the log. Tests
// first bring an instance up through the fixture's init and take workload ids from add. Runs
// happen only where a test asks for them, with spurs_kernel_look to dispatch and run_all to
// finish. The last test puts an SPU context beside the host calls, because both write the same
// first line. Several tables are sequences whose rows depend on the state left by the row before.
class SpursWorkload : public SpursWorkloadTest {};

// Ids are handed out in order until the form is full, and the next add fails without producing an
// id. The last id shows the placement best: 15 in the plain form has its record at 0xB00 + 32 * 15
// = 0xCE0, while 31 in the second form has it at 0x1000 + 32 * 15 = 0x11E0.
TEST_F(SpursWorkload, WidsRunOutAtSixteenOrThirtyTwoWithTheirRecordsWhereTheFormPutsThem)
{
    for (const bool spurs2 : {false, true}) {
        SCOPED_TRACE(spurs2);
        init(2, spurs2);
        const uint32_t n = spurs2 ? 32 : 16;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(add(0, 1), i);
        uint32_t rc = 0;
        EXPECT_EQ(add(0, 1, nullptr, &rc), ~0u);
        EXPECT_EQ(rc, SPURS_ENOMEM);
        const uint32_t last = n - 1;
        const uint32_t info = k_wl_spurs + (spurs2 ? 0x1000 + 32 * (last - 16) : 0xB00 + 32 * last);
        EXPECT_EQ(peek_be64(info), k_wl_pm);
        EXPECT_EQ(peek_be64(info + 8), 0x1122334455667788ull);
        EXPECT_EQ(peek_be32(info + 0x10), k_wl_pm_size);
        EXPECT_EQ(peek_be32(info + 0x14), last << 24);
        // The state byte follows the same split: 0x80 + 15 = 0x8F for id 15, and 0xC0 + 15 = 0xCF
        // for id 31.
        EXPECT_EQ(vm_base[k_wl_spurs + (spurs2 ? 0xC0 + last - 16 : 0x80 + last)], 2);
        // The enabled mask counts from the top bit, so sixteen workloads fill only the upper half
        // of the word.
        EXPECT_EQ(peek_be32(k_wl_spurs + 0xB0), spurs2 ? 0xFFFFFFFFu : 0xFFFF0000u);
        EXPECT_EQ(vm_base[k_wl_spurs + 0xBD], 0xFF);
        ASSERT_EQ(cellSpursFinalize(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0), 0u);
        // The second pass initialises the other form at the same address, so the whole 8192 bytes
        // are cleared to keep the first form's records out of its checks.
        std::memset(vm_base + k_wl_spurs, 0, 8192);
    }
}

TEST_F(SpursWorkload, ContentionAndPrioritiesAsAddedAndSet)
{
    // The guest bytes and the host limit are listed apart because they differ for a maximum of 0:
    // the guest reads 1 while the host slot keeps 0. Anything above 8 is cut to 8 in both, as the
    // row with 12 shows.
    struct row {
        uint32_t min_c, max_c;
        bool table;
        uint8_t guest_min, guest_max;
        uint32_t host_max;
        uint8_t prio0;
    };
    const uint8_t table[8] = {5, 0, 3, 0, 0, 0, 0, 9};
    const row rows[] = {
        {0, 0, false, 1, 1, 0, 1},   // 0 keeps the workload from running; the guest byte says 1
        {2, 12, true, 2, 8, 8, 5},
        {3, 8, false, 3, 8, 8, 1},
    };
    init(1);
    for (const row& r : rows) {
        SCOPED_TRACE(r.max_c);
        const uint32_t wid = add(r.min_c, r.max_c, r.table ? table : nullptr);
        ASSERT_NE(wid, ~0u);
        EXPECT_EQ(vm_base[k_wl_spurs + 0x40 + wid], r.guest_min);
        EXPECT_EQ(vm_base[k_wl_spurs + 0x50 + wid], r.guest_max);
        EXPECT_EQ(spurs_workload_slot(wid)->max_contention, r.host_max);
        EXPECT_EQ(vm_base[k_wl_spurs + 0xB00 + 32 * wid + 0x18], r.prio0);
        // Checking the eighth priority byte as well as the first shows that the whole table was
        // copied, and that without a table the default of 1 reaches the last byte.
        EXPECT_EQ(vm_base[k_wl_spurs + 0xB00 + 32 * wid + 0x1F], r.table ? 9 : 1);
    }
    EXPECT_EQ(cellSpursSetMaxContention(k_wl_spurs, 1, 20, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x51], 8);
    // A later set to 0 writes a real 0 into the guest byte, unlike an add with 0, which writes 1.
    EXPECT_EQ(cellSpursSetMaxContention(k_wl_spurs, 1, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x51], 0);
    // Only ids 0 to 2 were added, so 5 is in range but names no workload.
    EXPECT_EQ(cellSpursSetMaxContention(k_wl_spurs, 5, 1, 0, 0, 0, 0, 0), SPURS_ESRCH);
    std::memcpy(vm_base + k_wl_table, table, 8);
    EXPECT_EQ(cellSpursSetPriorities(k_wl_spurs, 0, k_wl_table, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(vm_base[k_wl_spurs + 0xB00 + 0x18 + 2], 3);
}

TEST_F(SpursWorkload, SpursTwoPacksContentionIntoNibbles)
{
    // Eighteen workloads are needed because ids 1 and 17 share a byte: 17 - 16 = 1, so both land
    // at 0x50 + 1.
    init(2, true);
    for (uint32_t i = 0; i < 18; ++i)
        ASSERT_EQ(add(0, i == 1 ? 3 : (i == 17 ? 6 : 2)), i);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x51], 0x63);   // wid 17 high, wid 1 low
    // Changing id 17 must replace just the high nibble. The 3 that belongs to id 1 survives,
    // taking the byte from 0x63 to 0x43.
    EXPECT_EQ(cellSpursSetMaxContention(k_wl_spurs, 17, 4, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x51], 0x43);
}

TEST_F(SpursWorkload, ReadyCountCallsKeepTheByteAndAnswerTheOldCount)
{
    init(1);
    const uint32_t wid = add(1, 1);
    // The guest count is one byte, so 300 is stored as 300 - 256 = 44, while the host slot keeps
    // the full number.
    EXPECT_EQ(ready_store(wid, 300), 0u);
    EXPECT_EQ(vm_base[k_wl_spurs + wid], 44);
    EXPECT_EQ(spurs_workload_slot(wid)->ready_count, 300u);
    struct row {
        bool compared;
        uint32_t compare, value;
        uint8_t old, after;
    };
    // The rows run in order on one count: it stays 44 through two mismatches, becomes 7 on the
    // match, then the swap stores 0x105 cut to its low byte, 5.
    const row rows[] = {
        {true, 45, 7, 44, 44},    // a mismatch answers 0 and changes nothing
        {true, 300, 7, 44, 44},   // compared as numbers: 300 is not 44
        {true, 44, 7, 44, 7},
        {false, 0, 0x105, 7, 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        // The output word is spoiled before each call, so the old count found there was written by
        // this call, even when the compare failed.
        poke_be32(k_wl_out + 0x10, 0xDEAD);
        const uint64_t rc = r.compared ? cellSpursReadyCountCompareAndSwap(k_wl_spurs, wid, k_wl_out + 0x10, r.compare,
                                                                           r.value, 0, 0, 0)
                                       : cellSpursReadyCountSwap(k_wl_spurs, wid, k_wl_out + 0x10, r.value, 0, 0, 0, 0);
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(peek_be32(k_wl_out + 0x10), r.old);
        EXPECT_EQ(vm_base[k_wl_spurs + wid], r.after);
    }
    // The refusals differ by cause: an id never added, an id beyond the range, an address 0x1000
    // past the instance, and a null output pointer.
    EXPECT_EQ(ready_store(wid + 1, 1), SPURS_ESRCH);
    EXPECT_EQ(ready_store(32, 1), SPURS_EINVAL);
    EXPECT_EQ(ready_store(wid, 1, k_wl_spurs + 0x1000), SPURS_EPERM);
    EXPECT_EQ(cellSpursReadyCountSwap(k_wl_spurs, wid, 0, 1, 0, 0, 0, 0), SPURS_ENULL);
}

TEST_F(SpursWorkload, ReadyCountStoreLogsThirtyTwoTimesThenSaysItStops)
{
    init(1);
    const uint32_t wid = add(1, 1);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                // The stored value equals the loop index, so the log shows which
                                // calls were reported: values 0 to 31 appear and 32 is the first
                                // silent one.
                                for (uint32_t i = 0; i < 40; ++i)
                                    cellSpursReadyCountStore(k_wl_spurs, wid, i, 0, 0, 0, 0, 0);
                            }).err;
    size_t lines = 0;
    // Each search restarts one character after the last match, otherwise it would find the same
    // line for ever.
    for (size_t at = err.find("ReadyCountStore(wid="); at != std::string::npos; at = err.find("ReadyCountStore(wid=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 32u);
    EXPECT_NE(err.find("[cellSpurs] ReadyCountStore further logs suppressed\n"), std::string::npos);
    EXPECT_EQ(err.find("value=32)"), std::string::npos);
}

TEST_F(SpursWorkload, TheFlagReceiverIsSetOnceAndClearedOnlyByItself)
{
    init(1, false);
    const uint32_t wid = add(1, 1);
    struct row {
        uint32_t spurs, wid, set, rc;
        uint8_t receiver;
    };
    // The order of the rows matters. The four refused calls leave the receiver at 0xFF, the fifth
    // takes it, a repeat by the same workload is refused as busy, and only then can it be cleared
    // once; a second clear finds nothing to give up.
    const row rows[] = {
        {0, 0, 1, SPURS_ENULL, 0xFF},
        {k_wl_spurs + 0x40, 0, 1, SPURS_EALIGN, 0xFF},
        {k_wl_spurs, 16, 1, SPURS_EINVAL, 0xFF},   // 16 wids in the plain form
        {k_wl_spurs, 3, 1, SPURS_ESRCH, 0xFF},     // not enabled
        {k_wl_spurs, wid, 1, 0, static_cast<uint8_t>(wid)},
        {k_wl_spurs, wid, 1, SPURS_EBUSY, static_cast<uint8_t>(wid)},
        {k_wl_spurs, wid, 0, 0, 0xFF},
        {k_wl_spurs, wid, 0, SPURS_ESTAT, 0xFF},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rc);
        // The word is zeroed before every call, so all ones afterwards prove that this call
        // succeeded in writing it; a refused call must leave the 0.
        poke_be32(k_wl_spurs + 0x6C, 0);
        uint32_t rc = 0;
        log_capture_run(LOG_CAPTURE_ERR,
                        [&] { rc = static_cast<uint32_t>(_cellSpursWorkloadFlagReceiver(r.spurs, r.wid, r.set, 0, 0, 0, 0, 0)); });
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(vm_base[k_wl_spurs + 0x77], r.receiver);
        EXPECT_EQ(peek_be32(k_wl_spurs + 0x6C), r.rc == 0 ? 0xFFFFFFFFu : 0u);
    }
    EXPECT_EQ(cellSpursGetWorkloadFlag(k_wl_spurs, k_wl_out, 0, 0, 0, 0, 0, 0), 0u);
    // The call hands back an address, not a value. The flag starts at 0x60, which puts the word
    // checked above 12 bytes into it.
    EXPECT_EQ(peek_be32(k_wl_out), k_wl_spurs + 0x60);
}

TEST_F(SpursWorkload, RemoveWaitsForTheRunAndTheWidIsResolvedAgainWhenAddedAgain)
{
    spurs_instance* inst = init(1);
    const uint32_t wid = add(1, 1);
    // The look can dispatch only with a ready count, so it is stored first; the single worker then
    // holds the workload until run_all.
    ASSERT_EQ(ready_store(wid, 1), 0u);
    ASSERT_EQ(spurs_kernel_look(inst, false), 1u);
    EXPECT_EQ(spurs_workload_pm(wid)->state, 1);
    // While the run is outstanding neither the workload nor the whole instance may go away, since
    // the worker still uses them.
    EXPECT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), SPURS_EBUSY);
    EXPECT_EQ(cellSpursFinalize(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0), SPURS_EBUSY);
    run_all(inst);
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), 0u); });
    EXPECT_EQ(vm_base[k_wl_spurs + 0x80 + wid], 3);
    EXPECT_EQ(peek_be32(k_wl_spurs + 0xB0), 0u);
    // Removal also drops the host's resolved PM state. If it stayed at 1, a workload added later
    // under the same id could run with the old PM.
    EXPECT_EQ(spurs_workload_pm(wid)->state, 0);
    EXPECT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), SPURS_ESRCH);
    EXPECT_EQ(add(1, 1), wid);
    EXPECT_EQ(ready_store(wid, 1), 0u);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(spurs_kernel_look(inst, false), 1u); }).err;
    EXPECT_NE(err.find("PM resolved"), std::string::npos) << err;
}

// An SPU holding a reservation on the instance's first line loses it to every
// host store into the line, and its PUTLLC of the old copy fails: otherwise it
// would write the old bytes back over a ready count or a contention limit.
TEST_F(SpursWorkload, EveryStoreIntoTheFirstLineBreaksAnSpuReservation)
{
    // The second form is used, so contention values sit in nibbles and the final check masks them.
    // The first two ids are 0 and 1, which is why the add made by the table lands at 0x52.
    init(2, true);
    const uint32_t wid = add(1, 2);
    ASSERT_EQ(add(1, 2), wid + 1);
    struct row {
        const char* what;
        uint64_t (*call)(uint32_t wid);
        uint32_t offset;
        uint8_t value;
    };
    const row rows[] = {
        {"ReadyCountStore", [](uint32_t w) { return cellSpursReadyCountStore(k_wl_spurs, w, 9, 0, 0, 0, 0, 0); }, 0, 9},
        {"ReadyCountSwap", [](uint32_t w) { return cellSpursReadyCountSwap(k_wl_spurs, w, k_wl_out, 4, 0, 0, 0, 0); }, 0, 4},
        {"SetMaxContention", [](uint32_t w) { return cellSpursSetMaxContention(k_wl_spurs, w, 5, 0, 0, 0, 0, 0); }, 0x50, 5},
        {"AddWorkload",
         [](uint32_t) {
             return cellSpursAddWorkload(k_wl_spurs, k_wl_out, k_wl_pm, k_wl_pm_size, 0, 0, 0, 7);
         },
         0x52, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto ctx = spu_test_context();
        // Declared after the context, the guard releases it before the context is destroyed, also
        // when an ASSERT leaves the loop early.
        spu_context_release_guard release(ctx.get());
        const auto wr = [&](uint32_t ch, uint32_t v) {
            const spu_reg reg{{v, 0, 0, 0}};
            spu_wrch(ctx.get(), ch, &reg);
        };
        // The local address and the line address must be in place before the command is written,
        // because that write starts the transfer. The status read back is 4 for GETLLAR, and for
        // PUTLLC 0 on success or 1 when the reservation was lost.
        const auto atomic = [&](uint32_t cmd) {
            wr(16, 0x1000);
            wr(18, k_wl_spurs);
            wr(21, cmd);
            spu_reg st{};
            spu_rdch(&st, ctx.get(), 27);
            return st.w[0];
        };
        ASSERT_EQ(atomic(0xD0), 4u);   // GETLLAR
        log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(r.call(wid), 0u); });
        EXPECT_EQ(ctx->event_status.load() & SPU_EVENT_RESV_LOST, SPU_EVENT_RESV_LOST);
        // One byte of the local copy is changed, so the line the SPU tries to write back is not
        // simply the one it read.
        ctx->ls[0x1000 + 0x3F] ^= 0x5A;
        EXPECT_EQ(atomic(0xB4), 1u);   // PUTLLC of the copy taken before the store
        // In the contention bytes only the low nibble belongs to the ids tested; ready counts use
        // the whole byte.
        EXPECT_EQ(vm_base[k_wl_spurs + r.offset] & (r.offset >= 0x50 ? 0x0F : 0xFF), r.value);
        EXPECT_EQ(g_lockline.load(), 0);
    }
}

} // namespace
