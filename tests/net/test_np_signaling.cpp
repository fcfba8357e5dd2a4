// sceNpSignaling: contexts and handlers, connections from room members and
// the title's activations, their events, and the status and information
// queries.
#include "runtime/net/np_signaling.h"

#include "tests/kit/log_capture.h"
#include "tests/net/test_np_matching2_kit.h"

#include <string>

namespace {

// Drives the signaling calls through guest memory and checks their return codes, output words, log
// text and the events queued for the title's handlers. Connections come from two sides: peer()
// reports what a room knows of a member, activate() is the title asking for one, and both meet in
// one connection table. SetUp initialises the library, so a test starts with no contexts or
// connections. The calls share kOut for context and connection numbers, so a result must be read
// before the next call, and got() removes the events it returns.
constexpr uint32_t kHandler = 0x6000, kExt = 0x6100, kHandler2 = 0x6200, kNpId = 0x7000, kOut = 0x7100;

class Signaling : public M2Test {
protected:
    // Returns 0 on failure, which no real context can be mistaken for because their numbers start
    // at 1.
    uint32_t ctx(uint32_t handler = kHandler, uint32_t arg = 0x81)
    {
        if (sceNpSignalingCreateCtx(0, handler, arg, kOut, 0, 0, 0, 0) != 0)
            return 0;
        return peek_be32(kOut);
    }
    void np_id(const char* id, uint8_t after = 0)
    {
        // Clearing all 36 bytes first keeps the tail of a longer, earlier ID from extending a
        // shorter one. An ID may fill 16 bytes; byte 16 is then set separately.
        std::memset(vm_base + kNpId, 0, 36);
        std::memcpy(vm_base + kNpId, id, std::strlen(id));
        vm_base[kNpId + 16] = after;
    }
    uint64_t activate(uint32_t c, const char* id, uint8_t after = 0)
    {
        np_id(id, after);
        uint64_t rc = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { rc = sceNpSignalingActivateConnection(c, kNpId, kOut, 0, 0, 0, 0, 0); });
        return rc;
    }
    static void peer(const char* id, bool up, uint8_t last = 2)
    {
        // The address is 10.0.0.last with port 3660, which is 0x0E4C, the two bytes the address
        // rows below expect.
        const uint8_t ip[4] = {10, 0, 0, last};
        log_capture_run(LOG_CAPTURE_OUT, [&] { np_signaling_room_peer(id, ip, 3660, up); });
    }
    // Events queued for `fn`, in order.
    std::vector<uint64_t> got(uint32_t fn)
    {
        std::vector<uint64_t> out;
        for (const m2_queued& q : fake().take(fn))
            out.push_back(q.args[2]);
        // Argument 2 carries the event; the context, the connection and the title's own argument
        // travel in arguments 0, 1 and 4.
        return out;
    }
    void SetUp() override
    {
        M2Test::SetUp();
        log_capture_run(LOG_CAPTURE_OUT, [] { sceNpSignalingInit(0, 0, 0, 0, 0, 0, 0, 0); });
    }
};

using events = std::vector<uint64_t>;

TEST_F(Signaling, ContextsAreCountedAndCheckedAgainstTheLibrary)
{
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        for (uint32_t i = 1; i <= 8; ++i)
            EXPECT_EQ(ctx(), i);
        EXPECT_EQ(sceNpSignalingCreateCtx(0, kHandler, 0, kOut, 0, 0, 0, 0), 0x80022A04u);
        // The null output is reported although all eight contexts are taken, so arguments are
        // checked before room in the table.
        EXPECT_EQ(sceNpSignalingCreateCtx(0, kHandler, 0, 0, 0, 0, 0, 0), 0x80022A03u);
        EXPECT_EQ(sceNpSignalingDestroyCtx(9, 0, 0, 0, 0, 0, 0, 0), 0x80022A06u);
        EXPECT_EQ(sceNpSignalingDestroyCtx(2, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(sceNpSignalingDestroyCtx(2, 0, 0, 0, 0, 0, 0, 0), 0x80022A06u);
        EXPECT_EQ(sceNpSignalingInit(0, 0, 0, 0, 0, 0, 0, 0), 0x80022A02u);
        sceNpSignalingTerm(0, 0, 0, 0, 0, 0, 0, 0);
        // Neither this library nor NP initialised.
        EXPECT_EQ(sceNpSignalingCreateCtx(0, kHandler, 0, kOut, 0, 0, 0, 0), 0x80022A01u);
    });
}

TEST_F(Signaling, AnActivationPendingUntilEstablishedSendsTenAndTwelveOnce)
{
    const uint32_t c = ctx();
    log_capture_run(LOG_CAPTURE_OUT, [&] { sceNpSignalingAddExtendedHandler(c, kExt, 0x82, 0, 0, 0, 0, 0); });
    std::string out;
    np_id("Peer");
    // Called directly and not through activate(), because the log line is compared here.
    out = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(sceNpSignalingActivateConnection(c, kNpId, kOut, 0, 0, 0, 0, 0), 0u);
    }).out;
    EXPECT_EQ(out, "[sceNpSignaling] ActivateConnection(ctx=1, Peer) -> conn 1 (pending)\n");
    EXPECT_EQ(peek_be32(kOut), 1u);
    EXPECT_TRUE(got(kHandler).empty());
    peer("Peer", true);
    // The plain handler hears just 1 and 0; events 10 and 12 reach the extended handler alone.
    EXPECT_EQ(got(kHandler), events({1}));
    EXPECT_EQ(got(kExt), events({1, 10, 12}));
    peer("Peer", true);   // no change: nothing
    EXPECT_TRUE(got(kExt).empty());
    // Dead clears the activation: Established again sends 1 but no 10 or 12.
    peer("Peer", false);
    EXPECT_EQ(got(kHandler), events({0}));
    EXPECT_EQ(got(kExt), events({0}));
    peer("Peer", true);
    EXPECT_EQ(got(kHandler), events({1}));
    EXPECT_EQ(got(kExt), events({1}));
    // Activated anew while active: 1 at once, then 10 and 12.
    EXPECT_EQ(activate(c, "Peer"), 0u);
    EXPECT_EQ(got(kHandler), events({1}));
    EXPECT_EQ(got(kExt), events({1, 10, 12}));
    // The activation made just before still stands, so the repeat brings 1 without another 10 and
    // 12.
    EXPECT_EQ(activate(c, "Peer"), 0u);
    EXPECT_EQ(got(kExt), events({1}));
}

TEST_F(Signaling, EveryContextHearsEveryConnection)
{
    const uint32_t a = ctx(kHandler, 0x81), b = ctx(kHandler2, 0x91);
    peer("Peer", true);
    const std::vector<m2_queued> qa = fake().take(kHandler), qb = fake().take(kHandler2);
    ASSERT_EQ(qa.size(), 1u);
    ASSERT_EQ(qb.size(), 1u);
    EXPECT_EQ(qa[0].args[0], a);
    EXPECT_EQ(qb[0].args[0], b);
    EXPECT_EQ(qa[0].args[1], 1u);
    EXPECT_EQ(qa[0].args[4], 0x81u);
    EXPECT_EQ(qb[0].args[4], 0x91u);
}

// A title's NP ID need not carry a zero after a 16-character online ID.
TEST_F(Signaling, OnlineIdsCompareWithinSixteenBytes)
{
    const uint32_t c = ctx();
    peer("SixteenCharsLong", true);
    // The 'X' directly follows the sixteenth character. A comparison that ran on to a zero would
    // see a 17-character name and open connection 2, which must stay unused.
    EXPECT_EQ(activate(c, "SixteenCharsLong", 'X'), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
    np_signaling_conn_view v;
    ASSERT_TRUE(np_signaling_conn(2, &v));
    EXPECT_FALSE(v.used);
    np_id("SixteenCharsLong", 'Y');
    // Cleared so that the 1 read below comes from the query and not from the activation.
    poke_be32(kOut, 0);
    EXPECT_EQ(sceNpSignalingGetConnectionFromNpId(0, kNpId, kOut, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
    np_id("Nobody");
    EXPECT_EQ(sceNpSignalingGetConnectionFromNpId(0, kNpId, kOut, 0, 0, 0, 0, 0), 0x80022A07u);
}

// The table keeps 16 peers; a new one takes the oldest entry that is neither
// active nor asked for by the title.
TEST_F(Signaling, ANewPeerReusesTheOldestIdleConnection)
{
    const uint32_t c = ctx();
    for (int i = 1; i <= 16; ++i)
        peer(("Peer" + std::to_string(i)).c_str(), true, static_cast<uint8_t>(i));
    // Drops the sixteen events of the fill, so that the next check sees just what "Late" causes.
    got(kHandler);
    // Full and all active: a 17th is neither recorded nor reported.
    peer("Late", true);
    EXPECT_TRUE(got(kHandler).empty());
    EXPECT_EQ(activate(c, "Late"), 0x80022A04u);
    // Peers 1..3 go; the title asks for peer 1 again (pending), so peer 2 is
    // the oldest idle one.
    for (const char* id : {"Peer1", "Peer2", "Peer3"})
        peer(id, false);
    // Peer 1 is still in the table, so asking for it gives back its old number 1 and keeps the
    // entry from being reused.
    EXPECT_EQ(activate(c, "Peer1"), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
    got(kHandler);
    peer("Late", true);
    EXPECT_EQ(got(kHandler), events({1}));
    np_signaling_conn_view v;
    ASSERT_TRUE(np_signaling_conn(2, &v));
    EXPECT_STREQ(v.online_id, "Late");
    EXPECT_EQ(v.status, 2u);
    ASSERT_TRUE(np_signaling_conn(1, &v));
    EXPECT_STREQ(v.online_id, "Peer1");
    // The next one takes peer 3's entry.
    EXPECT_EQ(activate(c, "Later"), 0u);
    EXPECT_EQ(peek_be32(kOut), 3u);
}

TEST_F(Signaling, StatusAndInformationOfAConnection)
{
    peer("Peer", true, 7);
    const uint32_t info = kOut;
    // Answers are big-endian bytes: 0x03E8 is 1000 and 0x989680 is 10000000. Refused rows have no
    // bytes, and their buffer is not looked at.
    const struct {
        const char* name;
        uint32_t conn, code;
        uint64_t answer;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"rtt", 1, 1, 0, {0, 0, 0x03, 0xE8}},
        {"bandwidth", 1, 2, 0, {0, 0x98, 0x96, 0x80}},
        {"NP ID", 1, 3, 0, {'P', 'e', 'e', 'r', 0, 0}},
        {"address", 1, 4, 0, {10, 0, 0, 7, 0x0E, 0x4C}},
        {"mapped address", 1, 5, 0, {10, 0, 0, 7, 0x0E, 0x4C}},
        {"packet loss", 1, 6, 0, {0, 0, 0, 0}},
        {"unknown code", 1, 7, 0x80022A03, {}},
        {"unused connection", 2, 4, 0x80022A07, {}},
        {"no such connection", 17, 4, 0x80022A07, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler makes an expected zero, as in the packet loss row, prove that it was written.
        std::memset(vm_base + info, 0xEE, 40);
        EXPECT_EQ(sceNpSignalingGetConnectionInfo(0, c.conn, c.code, info, 0, 0, 0, 0), c.answer);
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(vm_base + info, vm_base + info + c.bytes.size()), c.bytes);
        }
    }
    EXPECT_EQ(sceNpSignalingGetConnectionInfo(0, 1, 4, 0, 0, 0, 0, 0), 0x80022A03u);
    const uint32_t st = kArrays, addr = kArrays + 4, port = kArrays + 8;
    EXPECT_EQ(sceNpSignalingGetConnectionStatus(0, 1, st, addr, port, 0, 0, 0), 0u);
    EXPECT_EQ(peek_be32(st), 2u);
    EXPECT_EQ(peek_be32(addr), 0x0A000007u);
    // Connection 0 does not exist, yet the call must still clear its outputs. The filler shows
    // that it does, for the port in both of its two bytes.
    std::memset(vm_base + kArrays, 0xEE, 12);
    EXPECT_EQ(sceNpSignalingGetConnectionStatus(0, 0, st, addr, port, 0, 0, 0), 0x80022A07u);
    EXPECT_EQ(peek_be32(st), 0u);
    EXPECT_EQ(peek_be32(addr), 0u);
    EXPECT_EQ(vm_base[port] | vm_base[port + 1], 0);
}

} // namespace
