// The demultiplexer with the kit's fake guest caller: AUs in every enabled ES,
// their time stamps and random-access flags, the callback order, the AU
// record GetAu hands out, and callbacks that close the demuxer or disable and
// re-enable ES records inside SetStream.
#include "runtime/media/cell_dmux.h"
#include "runtime/ppu/ppu_recomp.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds chunks to the demuxer handlers and checks which callbacks hear of them, in what order, and
// what AU each ES record then holds. The fixture's open and enable return the handles that the
// handlers write to guest memory; set_stream delivers a chunk and get_au follows the address GetAu
// hands back. Tests that look at callbacks call record before the first set_stream. Handles are
// slots in tables shared by the whole module and are reused after a close, so the expected numbers
// depend on what was opened and freed before.
constexpr uint32_t kType = 0x00900000, kHandleW = 0x00900010, kFilter = 0x00900020, kEsW = 0x00900030;
constexpr uint32_t kInfoW = 0x00900040, kSpecW = 0x00900044;
constexpr uint32_t kDmuxCb = 0x00930000, kEsCb = 0x00930100, kChunk = 0x00940000;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Six arguments are open here, as Open and EnableEs take the address for the new handle in fifth
// or sixth place.
uint64_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0,
              uint64_t f = 0)
{
    uint64_t rc = 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(a, b, c, d, e, f, 0, 0); });
    return rc;
}

// One callback as the guest saw it. The demuxer handle is in a0 and the title's own argument in
// arg, whose position differs between the two kinds of callback.
struct seen {
    std::string who;   // "es<n>" or "dmux"
    uint64_t a0, a1, a2, arg;
    bool operator==(const seen&) const = default;
};

class CellDmux : public GuestMemoryTest {
protected:
    uint32_t open(uint64_t arg = 0xD0)
    {
        poke_be32(kType, 5);
        EXPECT_EQ(call(cellDmuxOpen, kType, 0, kDmuxCb, arg, kHandleW), 0u);
        return peek_be32(kHandleW);
    }
    // The new ES handle is read from the word the handler wrote, so a failed enable shows up in
    // the expectation and leaves whatever that word held before.
    uint32_t enable(uint32_t dmux, uint64_t arg)
    {
        poke_be32(kFilter, 0xE0);
        poke_be32(kFilter + 4, 0);
        EXPECT_EQ(call(cellDmuxEnableEs, dmux, kFilter, 0, kEsCb, arg, kEsW), 0u);
        return peek_be32(kEsW);
    }
    uint64_t set_stream(uint32_t dmux, uint32_t size = 0x800, bool discont = false)
    {
        // The flag counts by its low byte alone: 0x100 has to read as no discontinuity and 0x101
        // as one. 0x5555 is user data that comes back in the AU record.
        return call(cellDmuxSetStream, dmux, kChunk, size, discont ? 0x101 : 0x100, 0x5555);
    }
    // The AU record GetAu hands out: address, size, PTS, random-access flag.
    struct au {
        uint32_t addr, size;
        uint64_t pts, dts, user;
        uint32_t rap;
    };
    au get_au(uint32_t es)
    {
        EXPECT_EQ(call(cellDmuxGetAu, es, kInfoW, kSpecW), 0u);
        const uint32_t rec = peek_be32(kInfoW);
        // The record lies in an area of the injected memory with one fixed slot per ES handle, so
        // ES 1 is one stride after ES 0.
        EXPECT_EQ(rec, ppu_hle_inject_base + CELL_DMUX_AU_AREA + es * CELL_DMUX_AU_STRIDE);
        EXPECT_EQ(peek_be32(kSpecW), 1u);
        // The offsets are address 0, size 4, PTS 8, DTS 16, user data 24 and random-access flag
        // 32, all big-endian.
        return {peek_be32(rec), peek_be32(rec + 4), peek_be64(rec + 8), peek_be64(rec + 16), peek_be64(rec + 24),
                peek_be32(rec + 32)};
    }
    // Records every callback; `es_hook` runs inside each ES callback.
    void record(FakeGuestCaller& guest, std::vector<seen>* out, std::function<void(const fake_guest_call&)> es_hook = {})
    {
        // The hook is captured by value because the parameter is gone when the callback runs,
        // while out is a pointer that must stay valid until then. The call is noted before the
        // hook runs, so a hook that closes the demuxer still leaves its own entry.
        guest.on(kEsCb, [out, es_hook](const fake_guest_call& c) {
            out->push_back({"es" + std::to_string(c.args[1]), c.args[0], c.args[1], c.args[2], c.args[4]});
            if (es_hook)
                es_hook(c);
            return 0;
        });
        guest.on(kDmuxCb, [out](const fake_guest_call& c) {
            // This callback has no ES handle among its arguments, so the title's argument comes
            // one place earlier than in the ES callback.
            out->push_back({"dmux", c.args[0], c.args[1], c.args[2], c.args[3]});
            return 0;
        });
    }
};

TEST_F(CellDmux, EachChunkIsOneAuInEveryEsInHandleOrderThenTheDemuxerHears)
{
    FakeGuestCaller guest;
    std::vector<seen> calls;
    record(guest, &calls);
    const uint32_t d = open();
    const uint32_t a = enable(d, 0xA0), b = enable(d, 0xB0);
    ASSERT_EQ(a, 0u);
    ASSERT_EQ(b, 1u);
    EXPECT_EQ(call(cellDmuxGetAu, a, kInfoW, 0), CELL_DMUX_ERROR_EMPTY) << "before any chunk";
    ASSERT_EQ(set_stream(d), 0u);
    // The title's arguments 0xA0, 0xB0 and 0xD0 show that every callback gets the value given when
    // its own record was made.
    EXPECT_EQ(calls, (std::vector<seen>{{"es0", d, 0, 0, 0xA0}, {"es1", d, 1, 0, 0xB0}, {"dmux", d, 0, 0, 0xD0}}));
    for (uint32_t es : {a, b}) {
        const au x = get_au(es);
        EXPECT_EQ(x.addr, kChunk);
        EXPECT_EQ(x.size, 0x800u);
        EXPECT_EQ(x.pts, 0u);
        EXPECT_EQ(x.dts, 0u);
        EXPECT_EQ(x.user, 0x5555u);
        EXPECT_EQ(x.rap, 1u);
    }
    EXPECT_EQ(get_au(a).size, 0x800u) << "GetAu does not consume";
    EXPECT_EQ(call(cellDmuxPeekAu, a, 0, 0), 0u);
    EXPECT_EQ(call(cellDmuxReleaseAu, a), 0u);
    // The release empties the record; the GetAu and PeekAu calls before it left the AU in place.
    EXPECT_EQ(call(cellDmuxGetAu, a, kInfoW, 0), CELL_DMUX_ERROR_EMPTY);
}

TEST_F(CellDmux, TimeStampsCountChunksAndADiscontinuityStartsOver)
{
    const uint32_t d = open();
    const uint32_t es = enable(d, 0);
    // Each chunk adds 3003 to the PTS, so the third has 6006. A PTS of 0 goes with a random-access
    // flag of 1, both at the start and after the discontinuity. No AU is released between steps:
    // the new chunk replaces the one held.
    struct {
        bool discont;
        uint64_t pts;
        uint32_t rap;
    } steps[] = {{false, 0, 1}, {false, 3003, 0}, {false, 6006, 0}, {true, 0, 1}, {false, 3003, 0}};
    for (const auto& s : steps) {
        ASSERT_EQ(set_stream(d, 16, s.discont), 0u);
        const au x = get_au(es);
        EXPECT_EQ(x.pts, s.pts);
        EXPECT_EQ(x.rap, s.rap);
    }
    ASSERT_EQ(call(cellDmuxResetStreamAndWaitDone, d), 0u);
    EXPECT_EQ(call(cellDmuxGetAu, es, kInfoW, 0), CELL_DMUX_ERROR_EMPTY);
    ASSERT_EQ(set_stream(d), 0u);
    // Without the reset this chunk would carry 6006, after the 3003 of the last step.
    EXPECT_EQ(get_au(es).pts, 0u);
}

TEST_F(CellDmux, TablesHandlesAndFlush)
{
    FakeGuestCaller guest;
    std::vector<seen> calls;
    record(guest, &calls);
    for (uint32_t k = 0; k < CELL_DMUX_DEMUXERS; ++k)
        EXPECT_EQ(open(), k);
    EXPECT_EQ(call(cellDmuxOpen, kType, 0, 0, 0, kHandleW), CELL_DMUX_ERROR_BUSY);
    // The table is full here, yet the null type is reported, so arguments are checked before a
    // free slot is sought.
    EXPECT_EQ(call(cellDmuxOpen, 0, 0, 0, 0, kHandleW), CELL_DMUX_ERROR_ARG);
    // Sixteen ES records shared by all demuxers.
    for (uint32_t k = 0; k < CELL_DMUX_ES; ++k)
        EXPECT_EQ(enable(k % 2, k), k);
    // Demuxer 2 is open, so the missing ES record is what refuses it. The next two calls fail on
    // their arguments although the table is just as full.
    EXPECT_EQ(call(cellDmuxEnableEs, 2, kFilter, 0, 0, 0, kEsW), CELL_DMUX_ERROR_BUSY);
    EXPECT_EQ(call(cellDmuxEnableEs, 8, kFilter, 0, 0, 0, kEsW), CELL_DMUX_ERROR_ARG);
    EXPECT_EQ(call(cellDmuxEnableEs, 2, 0, 0, 0, 0, kEsW), CELL_DMUX_ERROR_ARG);
    // Closing demuxer 1 frees its eight ES records.
    ASSERT_EQ(call(cellDmuxClose, 1), 0u);
    EXPECT_EQ(call(cellDmuxClose, 1), CELL_DMUX_ERROR_ARG);
    // ES 1 went with its demuxer: the odd handles were enabled on demuxer 1.
    EXPECT_EQ(call(cellDmuxGetAu, 1, 0, 0), CELL_DMUX_ERROR_ARG);
    // The lowest free record is handed out again, now owned by demuxer 2.
    EXPECT_EQ(enable(2, 0x22), 1u);
    ASSERT_EQ(set_stream(2), 0u);
    // Forgets the callbacks of the chunk, so the comparison below sees the flush alone.
    calls.clear();
    ASSERT_EQ(call(cellDmuxFlushEs, 1), 0u);
    EXPECT_EQ(calls, (std::vector<seen>{{"es1", 2, 1, CELL_DMUX_MSG_FLUSH_DONE, 0x22}}));
    // The flush also dropped the AU that the chunk had put there.
    EXPECT_EQ(call(cellDmuxGetAu, 1, 0, 0), CELL_DMUX_ERROR_EMPTY);
    EXPECT_EQ(call(cellDmuxDisableEs, 16), CELL_DMUX_ERROR_ARG);
    EXPECT_EQ(call(cellDmuxSetStream, 9, 0, 0, 0, 0), CELL_DMUX_ERROR_ARG);
}

// A callback inside SetStream may close the demuxer, or disable an ES and
// enable another in its record: the records that went get nothing more.
TEST_F(CellDmux, CallbacksThatCloseOrDisableInsideSetStreamStopWhatWouldGoToTheRecordsThatWent)
{
    struct {
        const char* what;
        std::function<void(uint32_t dmux, uint32_t other)> in_es0;
        std::vector<std::string> heard;
        uint64_t es1_get_au;   // what GetAu on ES record 1 answers afterwards
    } cases[] = {
        {"close the demuxer", [](uint32_t d, uint32_t) { cellDmuxClose(d, 0, 0, 0, 0, 0, 0, 0); }, {"es0"}, CELL_DMUX_ERROR_ARG},
        {"disable ES 1", [](uint32_t, uint32_t) { cellDmuxDisableEs(1, 0, 0, 0, 0, 0, 0, 0); }, {"es0", "dmux"},
         CELL_DMUX_ERROR_ARG},
        {"disable ES 1 and enable it again on the other demuxer",
         [](uint32_t, uint32_t other) {
             // ES 0 is still enabled, so the new ES lands in record 1 again. It must not take over
             // the chunk being delivered, hence EMPTY afterwards and no es1 callback.
             cellDmuxDisableEs(1, 0, 0, 0, 0, 0, 0, 0);
             cellDmuxEnableEs(other, kFilter, 0, kEsCb, 0, kEsW, 0, 0);
         },
         {"es0", "dmux"}, CELL_DMUX_ERROR_EMPTY},
        {"disable ES 1 and enable it again on the same demuxer",
         [](uint32_t d, uint32_t) {
             cellDmuxDisableEs(1, 0, 0, 0, 0, 0, 0, 0);
             cellDmuxEnableEs(d, kFilter, 0, kEsCb, 0, kEsW, 0, 0);
         },
         {"es0", "dmux"}, CELL_DMUX_ERROR_EMPTY},
        {"nothing", [](uint32_t, uint32_t) {}, {"es0", "es1", "dmux"}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the addresses in guest memory, so each one starts from cleared memory.
        kit_guest_memory_clear();
        FakeGuestCaller guest;
        std::vector<seen> calls;
        const uint32_t d = open(), other = open();
        bool once = true;
        record(guest, &calls, [&](const fake_guest_call& fc) {
            // Acts on the first callback of ES 0, before ES 1 has had its turn in the delivery
            // loop.
            if (fc.args[1] == 0 && once) {
                once = false;
                log_capture_run(LOG_CAPTURE_OUT, [&] { c.in_es0(d, other); });
            }
        });
        ASSERT_EQ(enable(d, 0), 0u);
        ASSERT_EQ(enable(d, 0), 1u);
        ASSERT_EQ(set_stream(d), 0u);
        std::vector<std::string> heard;
        for (const seen& s : calls)
            heard.push_back(s.who);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(call(cellDmuxGetAu, 1, 0, 0), c.es1_get_au);
        // Frees the slots, because the next case expects ES handles 0 and 1 again. The result goes
        // unchecked, as the first case has already closed this demuxer.
        call(cellDmuxClose, d);
        call(cellDmuxClose, other);
    }
}

} // namespace
