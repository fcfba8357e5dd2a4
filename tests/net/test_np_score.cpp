// sceNpScore against a scripted relay service on loopback: what each request
// sends, and how each answer lands in the title's arrays.
#include "runtime/net/np_manager.h"
#include "runtime/net/np_online.h"
#include "runtime/net/np_score.h"
#include "runtime/net/relm_connection.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"
#include "tests/net/relm_test_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guest addresses, spaced so that no output runs into the next: the 64-bit date at 0x30008 ends
// just where kRankOut begins, and the rank and comment arrays have room for every element the
// tests fill.
constexpr uint32_t kCommId = 0x10000;
constexpr uint32_t kStack = 0x20000;
constexpr uint32_t kTotal = 0x30000;
constexpr uint32_t kDate = 0x30008;
constexpr uint32_t kRankOut = 0x30010;
constexpr uint32_t kResult = 0x30018;
constexpr uint32_t kNpIds = 0x40000;
constexpr uint32_t kComment = 0x50000;
constexpr uint32_t kRanks = 0x100000;
constexpr uint32_t kComments = 0x200000;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Calls a handler directly with the last two arguments zero. The result is cut to 32 bits, so
// error codes compare as plain values such as 0x8002A1A1.
uint32_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0,
              uint64_t f = 0)
{
    return static_cast<uint32_t>(fn(a, b, c, d, e, f, 0, 0));
}

// A request as the service saw it.
struct seen_request {
    uint8_t type;
    uint32_t id;
    relm_bytes body;
};

// What the script answers to one request: frames to write (in order), and
// whether to close the connection afterwards.
struct script_reply {
    // With no frames and close left false the service stays silent and keeps the connection, which
    // is how the tests leave a request waiting.
    std::vector<relm_bytes> frames;
    bool close = false;
};

// Wraps a payload as one complete frame. The id has to be the one from the request, since answers
// are matched to their requests by it.
relm_bytes frame(uint8_t type, uint32_t id, const relm_bytes& payload)
{
    relm_bytes out;
    relm_frame_write(out, type, id, payload.data(), payload.size());
    return out;
}

// One ranking entry in the answer's own layout; comments longer than the
// service's 63 bytes are possible here.
void put_entry(relm_bytes& out, uint32_t rank, const char* id, int64_t score, const std::string& comment,
               uint64_t date)
{
    // Appends the low n bytes of v, most significant first: be(1, 4) gives 0, 0, 0, 1.
    auto be = [&out](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    be(rank, 4);
    // The id field is a fixed 16 bytes padded with zeroes, so a 16-character name fills it and has
    // no terminator.
    uint8_t oid[16] = {};
    std::memcpy(oid, id, std::min<size_t>(std::strlen(id), 16));
    out.insert(out.end(), oid, oid + 16);
    // The cast keeps the sign bits, so a score of -5 goes out as FF FF FF FF FF FF FF FB.
    be(static_cast<uint64_t>(score), 8);
    be(comment.size(), 2);
    out.insert(out.end(), comment.begin(), comment.end());
    be(date, 8);
}

// Builds the header, a 4-byte total and a 2-byte count, and lets the callback append the entries.
// The count is not taken from what the callback adds, so a test can send a count that disagrees
// with the entries.
relm_bytes ranking(uint32_t total, uint16_t count, const std::function<void(relm_bytes&)>& entries)
{
    relm_bytes out;
    // Splits the total into bytes, highest first: 500 goes out as 0, 0, 1, 0xF4.
    for (uint64_t v : {uint64_t{total >> 24}, uint64_t{(total >> 16) & 0xFF}, uint64_t{(total >> 8) & 0xFF},
                       uint64_t{total & 0xFF}})
        out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(count >> 8));
    out.push_back(static_cast<uint8_t>(count));
    entries(out);
    return out;
}

// `n` plain entries ranked 1..n with scores 1000 - rank.
relm_bytes plain_ranking(uint16_t n, uint16_t count_word)
{
    // The total is fixed at 500, well above the entries sent, so a test can tell the board's total
    // from the number of elements written.
    return ranking(500, count_word, [n](relm_bytes& out) {
        for (uint32_t i = 1; i <= n; ++i)
            put_entry(out, i, "Player", 1000 - i, "c", 0);
    });
}

// Runs each test against a service script on its own thread. The script and the test meet in seen_
// and answer_, which lock_ guards; by_range, by_npid and wait drive the library from the test's
// side.
class NpScore : public GuestMemoryTest {
protected:
    void TearDown() override
    {
        GuestMemoryTest::TearDown();   // closes the connection, so the script ends
        // The script uses members declared after service, which are destroyed before it, so the
        // service has to go here and not in the destructor. It goes second because the script's
        // read loop ends only once the connection is closed.
        service.reset();
    }

    // Online against a script answering with `answer`; a title context and
    // one transaction. The transaction's id.
    uint32_t online(std::function<script_reply(const seen_request&)> answer)
    {
        // Stored before the service starts, since the script calls it from another thread as soon
        // as a request comes in.
        answer_ = std::move(answer);
        service = std::make_unique<scripted_service>([this](int s) {
            // The login answer has to go out before the request loop starts; if it cannot be
            // written there is no session to serve.
            if (!kit_write(s, kit_login_ok()))
                return;
            relm_frame f;
            relm_bytes storage;
            while (kit_read_frame(s, &f, &storage)) {
                // Keepalives are neither recorded nor answered, so they do not disturb the request
                // counts that the tests check.
                if (f.type == RELM_KEEPALIVE)
                    continue;
                // The payload is copied because the loop uses the same frame and storage again for
                // the next read.
                seen_request r{f.type, f.id, relm_bytes(f.payload, f.payload + f.len)};
                script_reply reply;
                {
                    // The lock covers both the record and the answer function, and is released
                    // before anything is written. A request is therefore in seen_ before its
                    // answer leaves, so a test that got the answer also finds the request.
                    std::lock_guard<std::mutex> g(lock_);
                    seen_.push_back(r);
                    reply = answer_(r);
                }
                for (const relm_bytes& b : reply.frames)
                    kit_write(s, b);
                // Ending the script is what drops the connection.
                if (reply.close)
                    return;
            }
        });
        // The port is known only once the service exists, and the address must be in the
        // environment before the title context is created, because the connection is expected to
        // be up right after that call.
        server_ = "127.0.0.1:" + std::to_string(service->port());
        env.apply({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", server_.c_str()}, {"PS3_NP_ONLINE_ID", "Tester"}});
        // Nine characters and their terminator fill the first ten bytes; the byte after them is
        // set to zero as well.
        std::memcpy(vm_base + kCommId, "NPWR12345", 10);
        vm_base[kCommId + 10] = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { title = call(sceNpScoreCreateTitleCtx, kCommId); });
        EXPECT_EQ(title, 1u);
        EXPECT_TRUE(np_relm_connected());
        return call(sceNpScoreCreateTransactionCtx, title);
    }
    std::vector<seen_request> seen()
    {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }

    // The context calls with their stack slots.
    uint32_t by_range(uint32_t trans, uint32_t first, uint32_t size, bool sync = false, uint32_t ranks = kRanks)
    {
        ppu_context c = PpuContextBuilder().stack(kStack).r(3, trans).r(4, 7).r(5, first).r(6, ranks)
                            .r(8, kComments).build();
        poke_be64(kStack + 120, size);
        poke_be64(kStack + 128, kDate);
        poke_be64(kStack + 136, kTotal);
        sync ? sceNpScoreGetRankingByRange_ctx(&c) : sceNpScoreGetRankingByRangeAsync_ctx(&c);
        return static_cast<uint32_t>(c.gpr[3]);
    }
    // As by_range, but the ID array in r5 moves the rank and comment arrays to r7 and r9 and the
    // stack arguments one slot up, to 128, 136 and 144. The size is also the number of IDs read
    // from kNpIds.
    uint32_t by_npid(uint32_t trans, uint32_t size, bool sync = false)
    {
        ppu_context c = PpuContextBuilder().stack(kStack).r(3, trans).r(4, 7).r(5, kNpIds).r(7, kRanks)
                            .r(9, kComments).build();
        poke_be64(kStack + 128, size);
        poke_be64(kStack + 136, kDate);
        poke_be64(kStack + 144, kTotal);
        sync ? sceNpScoreGetRankingByNpId_ctx(&c) : sceNpScoreGetRankingByNpIdAsync_ctx(&c);
        return static_cast<uint32_t>(c.gpr[3]);
    }
    // The request's outcome is the return value, a count or an error code. A poll differs: it
    // returns 0 when finished, 1 while waiting, and puts the outcome in its result word.
    uint32_t wait(uint32_t trans) { return call(sceNpScoreWaitAsync, trans, kResult); }

    EnvGuard env;
    std::unique_ptr<scripted_service> service;
    uint32_t title = 0;

private:
    std::string server_;
    std::mutex lock_;
    std::vector<seen_request> seen_;
    std::function<script_reply(const seen_request&)> answer_;
};

TEST_F(NpScore, OfflineEveryRequestEndsWithNoAnswer)
{
    const uint32_t title = call(sceNpScoreCreateTitleCtx, 0);
    ASSERT_EQ(title, 1u);
    const uint32_t trans = call(sceNpScoreCreateTransactionCtx, title);
    ASSERT_EQ(trans, 1u);
    // The synchronous call reports the missing service itself. The Async one below still starts
    // with 0, and the same code appears only in the result of the poll.
    EXPECT_EQ(call(sceNpScoreRecordScore, trans, 1, 10, 0, 0, kRankOut), 0x8002A1A1u);
    EXPECT_EQ(by_range(trans, 1, 10, true), 0x8002A1A1u);
    EXPECT_EQ(by_range(trans, 1, 10), 0u);
    EXPECT_EQ(call(sceNpScorePollAsync, trans, kResult), 0u);
    EXPECT_EQ(peek_be32(kResult), 0x8002A1A1u);
    EXPECT_EQ(call(sceNpScoreGetBoardInfo, trans, 1, kResult, 0), 0x8002A102u);   // NP is not initialised
}

TEST_F(NpScore, IdsAndTheirCodes)
{
    for (uint32_t i = 1; i <= NP_SCORE_TITLES; ++i)
        EXPECT_EQ(call(sceNpScoreCreateTitleCtx, 0), i);
    EXPECT_EQ(call(sceNpScoreCreateTitleCtx, 0), 0x8002AA04u);
    // Title 9 is refused while 8 can be destroyed once, so 8 is the last id of the table.
    EXPECT_EQ(call(sceNpScoreDestroyTitleCtx, 9), 0x8002A106u);
    EXPECT_EQ(call(sceNpScoreDestroyTitleCtx, 8), 0u);
    EXPECT_EQ(call(sceNpScoreDestroyTitleCtx, 8), 0x8002A106u);
    EXPECT_EQ(call(sceNpScoreCreateTransactionCtx, 8), 0x8002A106u);
    for (uint32_t i = 1; i <= NP_SCORE_TRANSACTIONS; ++i)
        EXPECT_EQ(call(sceNpScoreCreateTransactionCtx, 1), i);
    EXPECT_EQ(call(sceNpScoreCreateTransactionCtx, 1), 0x8002AA04u);
    // Freeing one id in the middle of a full table gives the handlers below a transaction that is
    // in range but not in use; 33 further down is one past the range. The next create has only 5
    // to hand out.
    EXPECT_EQ(call(sceNpScoreDestroyTransactionCtx, 5), 0u);
    for (handler fn : {sceNpScoreDestroyTransactionCtx, sceNpScoreAbortTransaction, sceNpScorePollAsync,
                       sceNpScoreWaitAsync, sceNpScoreRecordScoreAsync})
        EXPECT_EQ(call(fn, 5), 0x8002A106u);
    EXPECT_EQ(by_range(5, 1, 10), 0x8002A106u);
    EXPECT_EQ(by_npid(33, 10, true), 0x8002A106u);
    EXPECT_EQ(call(sceNpScoreCreateTransactionCtx, 1), 5u);
    EXPECT_EQ(call(sceNpScoreWaitAsync, 5, kResult), 0u);   // idle: nothing to wait for
    // No context 99 was created, yet setting a timeout on it returns 0.
    EXPECT_EQ(call(sceNpScoreSetTimeout, 99), 0u);
}

// What each request sends: first rank 0 as 1, at most 100 entries, the
// comment cut to 63 bytes, the IDs cut at their first zero.
TEST_F(NpScore, RequestBodies)
{
    // Records are answered with rank 4 and everything else with an empty ranking, so the range and
    // ID calls below return 0 elements, which is a success.
    const uint32_t trans = online([](const seen_request& r) {
        script_reply reply;
        if (r.type == RELM_RECORD_SCORE)
            reply.frames.push_back(frame(RELM_SCORE_RECORDED, r.id, relm_u32_build(4)));
        else
            reply.frames.push_back(frame(RELM_RANKING, r.id, plain_ranking(0, 0)));
        return reply;
    });
    const std::string comment(100, 'x');
    std::memcpy(vm_base + kComment, comment.c_str(), comment.size() + 1);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
        // The negative score travels as a 64-bit register value, and both the log line and the
        // parsed request must show it as signed again.
        EXPECT_EQ(call(sceNpScoreRecordScore, trans, 3, static_cast<uint64_t>(-12345), kComment, 0, kRankOut), 0u);
    }).out;
    EXPECT_EQ(out, "[sceNpScore] RecordScore(board 3, -12345)\n");
    EXPECT_EQ(peek_be32(kRankOut), 4u);
    EXPECT_EQ(by_range(trans, 0, 150, true), 0u);
    EXPECT_EQ(by_range(trans, 40, 20, true), 0u);
    std::memcpy(vm_base + kNpIds, "Alice", 6);
    // Sixteen characters fill the online ID completely and leave no terminator, so the reader has
    // to stop by length. The 'X' in the next byte would turn up in the request if it did not.
    // Records are 36 bytes apart.
    std::memcpy(vm_base + kNpIds + 36, "SixteenCharsLong", 16);
    vm_base[kNpIds + 36 + 16] = 'X';   // past the online ID
    EXPECT_EQ(by_npid(trans, 2, true), 0u);
    const std::vector<seen_request> s = seen();
    // The requests were made one after another, so their places are fixed: the record, two ranges,
    // then the IDs.
    ASSERT_EQ(s.size(), 4u);
    relm_score_record rec;
    ASSERT_TRUE(relm_score_record_parse(s[0].body.data(), s[0].body.size(), &rec));
    EXPECT_EQ(rec.board, 3u);
    EXPECT_EQ(rec.score, -12345);
    EXPECT_EQ(rec.comment, std::string(63, 'x'));
    relm_range range;
    ASSERT_TRUE(relm_range_parse(s[1].body.data(), s[1].body.size(), &range));
    EXPECT_EQ(range.first_rank, 1u);
    EXPECT_EQ(range.count, 100u);
    ASSERT_TRUE(relm_range_parse(s[2].body.data(), s[2].body.size(), &range));
    EXPECT_EQ(range.first_rank, 40u);
    EXPECT_EQ(range.count, 20u);
    relm_by_ids ids;
    ASSERT_TRUE(relm_by_ids_parse(s[3].body.data(), s[3].body.size(), &ids));
    EXPECT_EQ(ids.board, 7u);
    EXPECT_EQ(ids.ids, (std::vector<std::string>{"Alice", "SixteenCharsLong"}));
}

// How ranking answers land: never more elements than the array holds, the
// request asked or the answer has; elements the answer does not fill keep
// what the title had there.
TEST_F(NpScore, RankingAnswersFillAtMostWhatWasAskedAndHeld)
{
    struct row {
        const char* what;
        uint32_t array_size;
        uint16_t entries, count_word;
        // The smallest of the array size, the limit of 100, the entries sent and the count word.
        // For 150 asked and 120 sent it is 100; for an array of 10 with 6 entries and a count word
        // of 4 it is 4.
        uint32_t written;
    } const rows[] = {
        {"150 asked as 100, 3 sent", 150, 3, 3, 3},
        {"more entries than the array", 2, 5, 5, 2},
        {"more than asked", 150, 120, 120, 100},
        {"a count word below the entries", 10, 6, 4, 4},
        {"a count word above the entries", 10, 3, 9, 3},
    };
    // The script reads these by reference on the service's thread. Each synchronous call has its
    // answer before the loop changes them, so a row never sees the values of the next.
    uint16_t sent = 0, count_word = 0;
    const uint32_t trans = online([&](const seen_request& r) {
        script_reply reply;
        reply.frames.push_back(frame(RELM_RANKING, r.id, plain_ranking(sent, count_word)));
        return reply;
    });
    for (const row& r : rows) {
        // 160 elements are more than the 100 a request can bring, so the element after the last
        // one written has the fill in every row.
        std::memset(vm_base + kRanks, 0xEE, 160 * 128);
        std::memset(vm_base + kComments, 0xEE, 160 * 64);
        sent = r.entries;
        count_word = r.count_word;
        EXPECT_EQ(by_range(trans, 1, r.array_size, true), r.written) << r.what;
        // Entry i carries rank i, so the rank word of the last element, at offset 88, equals the
        // number written. With 3 written it is at 2 * 128 + 88 = 344, and the byte at 384 must be
        // untouched.
        EXPECT_EQ(peek_be32(kRanks + (r.written - 1) * 128 + 88), r.written) << r.what;
        EXPECT_EQ(vm_base[kRanks + r.written * 128], 0xEE) << r.what;
        EXPECT_EQ(vm_base[kComments + (r.written - 1) * 64], 'c') << r.what;
        EXPECT_EQ(vm_base[kComments + (r.written - 1) * 64 + 1], 0) << r.what;
        EXPECT_EQ(vm_base[kComments + r.written * 64], 0xEE) << r.what;
        EXPECT_EQ(peek_be32(kTotal), 500u);
        EXPECT_EQ(peek_be64(kDate), 0u);
    }
}

TEST_F(NpScore, RankDataLayoutForRangesAndPlayers)
{
    const uint32_t trans = online([](const seen_request& r) {
        script_reply reply;
        reply.frames.push_back(frame(RELM_RANKING, r.id, ranking(2, 2, [](relm_bytes& out) {
            // A comment of 70 characters is longer than a 64-byte slot holds, so 63 arrive with a
            // terminator. Bob's rank 0 and date 0 stand for a player without a record.
            put_entry(out, 1, "Alice", 900, std::string(70, 'k'), 1);
            put_entry(out, 0, "Bob", -5, "", 0);
        })));
        return reply;
    });
    // Four elements of the larger, 136-byte kind cover both layouts that the test reads.
    std::memset(vm_base + kRanks, 0xEE, 4 * 136);
    ASSERT_EQ(by_range(trans, 1, 2, true), 2u);
    const uint8_t* e = vm_base + kRanks;
    EXPECT_STREQ(reinterpret_cast<const char*>(e), "Alice");
    // The online ID appears twice in an element, at its start and again at offset 36.
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 36), "Alice");
    EXPECT_EQ(e[16], 0);
    // All three rank words get the same rank.
    for (uint32_t off : {88u, 92u, 96u})
        EXPECT_EQ(peek_be32(kRanks + off), 1u);
    EXPECT_EQ(peek_be64(kRanks + 104), 900u);
    // Dates are in microseconds and 1970 is 62135596800 seconds on that scale, so a date of 1
    // becomes 62135596801 * 1000000.
    EXPECT_EQ(peek_be64(kRanks + 120), 62135596801000000ull);   // one second after 1970
    EXPECT_EQ(peek_be64(kRanks + 128 + 120), 0u);                // no date stays 0
    EXPECT_EQ(static_cast<int64_t>(peek_be64(kRanks + 128 + 104)), -5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + kComments)), std::string(63, 'k'));
    // By online ID: a has-data word first, then four bytes left as they were.
    std::memset(vm_base + kRanks, 0xEE, 4 * 136);
    // These elements are 136 bytes: the has-data word, the four untouched bytes, then the same
    // 128-byte layout. Each field is therefore 8 bytes further on, the second score at 136 + 8 +
    // 104, and the array ends at 272.
    ASSERT_EQ(by_npid(trans, 2, true), 2u);
    EXPECT_EQ(peek_be32(kRanks), 1u);
    EXPECT_EQ(peek_be32(kRanks + 4), 0xEEEEEEEEu);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRanks + 8), "Alice");
    EXPECT_EQ(peek_be32(kRanks + 136), 0u);   // rank 0: no data, the fields still written
    EXPECT_EQ(peek_be32(kRanks + 136 + 4), 0xEEEEEEEEu);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRanks + 136 + 8), "Bob");
    EXPECT_EQ(static_cast<int64_t>(peek_be64(kRanks + 136 + 8 + 104)), -5);
    EXPECT_EQ(vm_base[kRanks + 272], 0xEE);
}

// Element addresses are 64-bit: an array that ends past 4 GiB gets the
// elements that fit and no write wraps round to the bottom of guest space.
TEST_F(NpScore, ARankArrayEndingPastTheGuestSpaceGetsTheElementsThatFit)
{
    const uint32_t trans = online([](const seen_request& r) {
        script_reply reply;
        reply.frames.push_back(frame(RELM_RANKING, r.id, plain_ranking(3, 3)));
        return reply;
    });
    // 0xFFFFFF80 + 128 is exactly 4 GiB, so element 0 fits to the last byte and element 1 would
    // begin at address 0, with its rank at 88, or 0x58.
    constexpr uint32_t kHigh = 0xFFFFFF80u;   // one element fits
    EXPECT_EQ(by_range(trans, 1, 3, true, kHigh), 1u);
    EXPECT_EQ(peek_be32(kHigh + 88), 1u);
    EXPECT_EQ(peek_be32(0x58), 0u);   // where element 1's rank would wrap to
    EXPECT_EQ(vm_base[kComments + 64], 0);   // its comment is not written either
    // Only 16 bytes are left here, so not even one element fits. The call returns 0 elements and
    // not an error.
    EXPECT_EQ(by_range(trans, 1, 3, true, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(peek_be32(kTotal), 500u);
}

TEST_F(NpScore, ErrorAnswersAndEmptyMessagesGiveNoAnswer)
{
    const uint32_t trans = online([](const seen_request& r) {
        script_reply reply;
        // A rank needs four bytes. With three the answer is treated like no answer at all, and the
        // rank output keeps its 77.
        if (r.type == RELM_RECORD_SCORE)
            reply.frames.push_back(frame(RELM_SCORE_RECORDED, r.id, relm_bytes{0, 0, 1}));   // too short
        else
            reply.frames.push_back(frame(RELM_ERROR, r.id, relm_u32_build(3)));
        return reply;
    });
    poke_be32(kRankOut, 77);
    EXPECT_EQ(call(sceNpScoreRecordScore, trans, 1, 5, 0, 0, kRankOut), 0x8002A1A1u);
    EXPECT_EQ(peek_be32(kRankOut), 77u);
    poke_be32(kTotal, 9);
    EXPECT_EQ(by_range(trans, 1, 3, true), 0x8002A1A1u);
    EXPECT_EQ(peek_be32(kTotal), 9u);   // nothing written
}

// An answer that comes after its transaction was aborted and started again
// belongs to the old request and is dropped: the new request's arrays get
// only the new answer.
TEST_F(NpScore, ALateAnswerAfterAnAbortAndANewRequestIsDropped)
{
    // Holds the id of the first request, which the script leaves open until the second one
    // arrives. Only the script touches it while requests are running.
    std::vector<uint32_t> held;
    const uint32_t trans = online([&](const seen_request& r) {
        script_reply reply;
        if (held.empty()) {
            held.push_back(r.id);   // the first request is answered only after the second
            return reply;
        }
        // The stale answer goes out ahead of the fresh one on the same connection, so the library
        // meets it first. Both belong to the same transaction number, and only the request id
        // tells them apart; the totals 111 and 222 show which one landed.
        reply.frames.push_back(frame(RELM_RANKING, held[0], ranking(111, 1, [](relm_bytes& out) {
            put_entry(out, 1, "Stale", 1, "old", 0);
        })));
        reply.frames.push_back(frame(RELM_RANKING, r.id, ranking(222, 1, [](relm_bytes& out) {
            put_entry(out, 9, "Fresh", 2, "new", 0);
        })));
        return reply;
    });
    ASSERT_EQ(by_range(trans, 1, 5), 0u);
    EXPECT_EQ(call(sceNpScorePollAsync, trans, kResult), 1u);   // still waiting
    EXPECT_EQ(call(sceNpScoreAbortTransaction, trans), 0u);
    // Waiting on the aborted request collects its abort code, after which the same transaction can
    // start another.
    EXPECT_EQ(wait(trans), 0x8002A10Au);
    ASSERT_EQ(by_range(trans, 1, 5), 0u);
    EXPECT_EQ(wait(trans), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRanks), "Fresh");
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kComments), "new");
    EXPECT_EQ(peek_be32(kTotal), 222u);
}

TEST_F(NpScore, PollAnswersInTheCallThatFindsTheAnswerQueued)
{
    const uint32_t trans = online([](const seen_request& r) {
        script_reply reply;
        reply.frames.push_back(frame(RELM_SCORE_RECORDED, r.id, relm_u32_build(12)));
        return reply;
    });
    // A value that is not a result, so the 0 read back proves that the poll stored one.
    poke_be32(kResult, 0xFFFFFFFF);
    ASSERT_EQ(call(sceNpScoreRecordScoreAsync, trans, 1, 5, 0, 0, kRankOut), 0u);
    // Waits until the answer has reached the connection, so that the single poll below has to read
    // it and finish the request in the same call.
    ASSERT_TRUE(np_relm_wait_readable(5000));
    EXPECT_EQ(call(sceNpScorePollAsync, trans, kResult), 0u);
    EXPECT_EQ(peek_be32(kResult), 0u);
    EXPECT_EQ(peek_be32(kRankOut), 12u);
}

// A service that never answers: the wait ends once 10 s of monotonic time
// have passed, however many pumps that took.
TEST_F(NpScore, AWaitWithoutAnAnswerEndsAfterTenSeconds)
{
    const uint32_t trans = online([](const seen_request&) { return script_reply{}; });
    // Created after online(), so only the wait under test runs on the fake time, not the
    // connecting.
    FakeClock clock;
    std::atomic<bool> done{false};
    const uint64_t begin = clock.now_ns();
    // The record call blocks this thread, so another one has to move the time. Each step adds 250
    // ms, which makes 40 steps for 10 s.
    std::thread ticker([&] {
        while (!done.load()) {
            clock.advance_ms(250);
            // Polling no sockets with a timeout of 1 ms is a short real pause between the steps,
            // which leaves the waiting thread time to run.
            host_pollfd none{-1, 0, 0};
            host_socket_poll(&none, 0, 1);
        }
    });
    const uint32_t got = call(sceNpScoreRecordScore, trans, 1, 5, 0, 0, kRankOut);
    // Read before the ticker is stopped, so it may include a few extra steps; the check below is
    // only a lower bound.
    const uint64_t passed_ms = (clock.now_ns() - begin) / 1000000;
    done.store(true);
    ticker.join();
    EXPECT_EQ(got, 0x8002A1A1u);
    EXPECT_GE(passed_ms, NP_SCORE_WAIT_MS);
}

TEST_F(NpScore, ALostConnectionCompletesEveryWaitingTransaction)
{
    uint32_t requests = 0;
    const uint32_t first = online([&](const seen_request&) {
        script_reply reply;
        // The first request is left unanswered and the second closes the connection, so both
        // transactions are waiting when it is lost.
        reply.close = ++requests == 2;
        return reply;
    });
    const uint32_t second = call(sceNpScoreCreateTransactionCtx, title);
    ASSERT_EQ(call(sceNpScoreRecordScoreAsync, first, 1, 5, 0, 0, kRankOut), 0u);
    ASSERT_EQ(by_range(second, 1, 5), 0u);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
        // The first wait notices the loss and the second finds its transaction already completed,
        // so the log has the line once and not once per wait.
        EXPECT_EQ(wait(first), 0x8002A1A1u);
        EXPECT_EQ(wait(second), 0x8002A1A1u);
    }).out;
    EXPECT_EQ(out, "[relm] connection lost\n");
    EXPECT_EQ(call(sceNpScoreGetBoardInfo, first, 1, kResult, 0), 0x8002A102u);
}

// The two calls the service has no answer for, once NP and the score library
// are up and the service is reached: their argument checks in order, then
// 0x8002A409. GetRankingByNpIdPcId takes at most 101 IDs.
TEST_F(NpScore, BoardInfoAndRankingsByPcIdAnswerThatTheServiceHasNone)
{
    const uint32_t trans = online([](const seen_request&) { return script_reply{}; });
    // Both have to be up before the calls below. Without NP the board call stops at 0x8002A102, as
    // it does offline, and never gets to its argument checks.
    log_capture_run(LOG_CAPTURE_OUT, [] {
        ASSERT_EQ(np_manager_init(0x10000, 0x60000), 0);
        ASSERT_EQ(call(sceNpScoreInit), 0u);
    });
    struct row {
        const char* what;
        uint32_t trans, ids, count;
        uint32_t code;
    } const rows[] = {
        {"101 IDs", trans, kNpIds, 101, 0x8002A409},
        {"102 IDs", trans, kNpIds, 102, 0x8002A1AD},
        {"no IDs", trans, kNpIds, 0, 0x8002A104},
        {"no ID array", trans, 0, 1, 0x8002A1A1},
        {"an unknown transaction", 9, kNpIds, 1, 0x8002A1A3},
    };
    for (const row& r : rows) {
        // The registers are laid out as in by_npid, with the ID count at stack offset 128. Each
        // row after the first changes one argument, so each code belongs to one check.
        ppu_context c = PpuContextBuilder().stack(kStack).r(3, r.trans).r(4, 7).r(5, r.ids).r(7, kRanks)
                            .r(9, kComments).build();
        poke_be64(kStack + 128, r.count);
        log_capture_run(LOG_CAPTURE_ERR, [&] { sceNpScoreGetRankingByNpIdPcId_ctx(&c); });
        EXPECT_EQ(static_cast<uint32_t>(c.gpr[3]), r.code) << r.what;
    }
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(call(sceNpScoreGetBoardInfo, trans, 1, kResult, 0), 0x8002A409u);
    }).err;
    EXPECT_NE(err.find("board metadata unavailable"), std::string::npos) << err;
    // The same call with one argument changed each time: a null output, a nonzero option, then a
    // transaction that was never created.
    EXPECT_EQ(call(sceNpScoreGetBoardInfo, trans, 1, 0, 0), 0x8002A1A1u);
    EXPECT_EQ(call(sceNpScoreGetBoardInfo, trans, 1, kResult, 1), 0x8002A104u);
    EXPECT_EQ(call(sceNpScoreGetBoardInfo, 9, 1, kResult, 0), 0x8002A1A3u);
    EXPECT_TRUE(seen().empty());   // nothing of either went to the service
}

// End to end against our stand-in: the library's player and a rival on a
// connection of its own record on one board, then read it by range and by
// online ID with ranks, comments and dates.
TEST_F(NpScore, TwoPlayersRecordAndReadTheBoardThroughTheStandIn)
{
    standin_thread server;
    // The rival has to meet the title on the same board, so this name must match what the library
    // makes of kCommId, which holds only the nine characters before the underscore.
    relm_client* rival = relm_connect("127.0.0.1", server.port(), "NPWR12345_00", "Rival", 3659, nullptr, nullptr);
    ASSERT_NE(rival, nullptr);
    relm_score_record rec;
    rec.board = 7;
    rec.score = 500;
    rec.comment = "rival was here";
    const relm_bytes body = relm_score_record_build(rec);
    relm_msg m;
    // The rival records first, and the later checks depend on it: Tester's 900 has to overtake an
    // existing 500, and the rival's date has to be the earlier one. The message belongs to the
    // test until relm_msg_free.
    ASSERT_EQ(relm_call(rival, RELM_RECORD_SCORE, body.data(), body.size(), &m, 5000), 1);
    EXPECT_EQ(m.type, RELM_SCORE_RECORDED);
    relm_msg_free(&m);

    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    env.apply({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", at.c_str()}, {"PS3_NP_ONLINE_ID", "Tester"}});
    std::memcpy(vm_base + kCommId, "NPWR12345", 10);
    uint32_t trans = 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        // The new title id goes straight into the transaction call, so a failed title context
        // would show up as a failure of the record below.
        trans = call(sceNpScoreCreateTransactionCtx, call(sceNpScoreCreateTitleCtx, kCommId));
        std::memcpy(vm_base + kComment, "mine", 5);
        EXPECT_EQ(call(sceNpScoreRecordScore, trans, 7, 900, kComment, 0, kRankOut), 0u);
    });
    EXPECT_EQ(peek_be32(kRankOut), 1u);

    // Elements come in rank order, so Tester is first and Rival is 128 bytes further on, with his
    // comment 64 bytes into the other array.
    ASSERT_EQ(by_range(trans, 1, 10, true), 2u);
    EXPECT_EQ(peek_be32(kTotal), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRanks), "Tester");
    EXPECT_EQ(peek_be32(kRanks + 88), 1u);
    EXPECT_EQ(peek_be64(kRanks + 104), 900u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kComments), "mine");
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRanks + 128), "Rival");
    EXPECT_EQ(peek_be32(kRanks + 128 + 96), 2u);
    EXPECT_EQ(peek_be64(kRanks + 128 + 104), 500u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kComments + 64), "rival was here");
    // The stand-in dates its records in seconds since 1970; the rival's came first.
    const uint64_t rival_date = peek_be64(kRanks + 128 + 120), mine = peek_be64(kRanks + 120);
    EXPECT_GT(rival_date, NP_SCORE_TICKS_AT_1970);
    // The dates arrive in whole seconds, so nothing is left below one million microseconds.
    EXPECT_EQ((rival_date - NP_SCORE_TICKS_AT_1970) % 1000000, 0u);
    EXPECT_EQ(mine - rival_date, 1000000u);

    // The names are copied without terminators; these zeroes end them and clear what was there
    // before.
    std::memset(vm_base + kNpIds, 0, 3 * 36);
    std::memcpy(vm_base + kNpIds, "Rival", 5);
    std::memcpy(vm_base + kNpIds + 36, "Nobody", 6);
    std::memcpy(vm_base + kNpIds + 72, "Tester", 6);
    // The answer keeps the order of the question, not of the ranks: Rival, Nobody, Tester. Nobody
    // counts among the three, with his has-data word at 0. The element starts are 0, 136 and 272,
    // and the rank is at 8 + 88 in each.
    ASSERT_EQ(by_npid(trans, 3, true), 3u);
    EXPECT_EQ(peek_be32(kRanks), 1u);
    EXPECT_EQ(peek_be32(kRanks + 8 + 88), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kComments), "rival was here");
    EXPECT_EQ(peek_be32(kRanks + 136), 0u);   // Nobody has no record
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRanks + 136 + 8), "Nobody");
    EXPECT_EQ(peek_be32(kRanks + 272), 1u);
    EXPECT_EQ(peek_be32(kRanks + 272 + 8 + 88), 1u);
    // This connection belongs to the test and not to the library, so the test closes it itself.
    relm_close(rival);
}

} // namespace
