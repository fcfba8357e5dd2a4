// The relay client: the online identity, the one connection, requests and the
// pump, peers with their punches and relay fallback, and the filter of the
// P2P socket, against our stand-in on loopback and on the fake clock.
#include "runtime/lv2/kernel/lv2_process_misc.h"
#include "runtime/net/np_online.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/net/relm_test_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One datagram handed to the recording sender: a copy of its bytes and the address it was meant
// for. Nothing recorded here reaches a socket.
struct sent_packet {
    relm_bytes data;
    host_sockaddr4 to;
};
// Guards g_sent, because in the threaded test the sender can be called while other threads are at
// work in the client.
std::mutex g_sent_lock;
std::vector<sent_packet> g_sent;

// Stands in for the send of the P2P socket. It copies the bytes, since the caller's buffer need
// not outlive the call, and returns len, as a send that took the whole datagram would.
int record_send(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port)
{
    sent_packet p;
    p.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    std::memcpy(p.to.ip, ip, 4);
    p.to.port = port;
    std::lock_guard<std::mutex> g(g_sent_lock);
    g_sent.push_back(p);
    return static_cast<int>(len);
}

// Records just as record_send does, but has an address of its own, so that np_relm_set_sender sees
// a sender that differs from the one before.
int record_send_too(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port)
{
    return record_send(data, len, ip, port);
}

// The packets sent since the last call, of one control type.
std::vector<sent_packet> take_sent(uint8_t type)
{
    std::lock_guard<std::mutex> g(g_sent_lock);
    std::vector<sent_packet> out;
    // The first five bytes must be there before byte 4, the control type, can be read; shorter
    // datagrams are passed over.
    for (const sent_packet& p : g_sent)
        if (p.data.size() >= 5 && p.data[4] == type)
            out.push_back(p);
    // Packets of the other types are dropped too, so a test that wants two types from one pump
    // cannot call this twice. take_sent(0) with its result ignored serves to empty the list.
    g_sent.clear();
    return out;
}

const uint8_t k_peer_ip[4] = {10, 0, 0, 2};

// Resets the runtime around each test and wraps the calls that log, so that a test can compare the
// exact text. The usual order is a server, online(), connect(), then np_relm_set_sender() and
// pumps. Tests that measure time create their FakeClock before they connect.
class RelmClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime_reset_for_tests();
        // g_sent is global and the runtime reset does not know it, so packets left by an earlier
        // test are cleared here.
        take_sent(0);
    }
    void TearDown() override { runtime_reset_for_tests(); }

    // Online against `port`, signed in as `id`.
    void online(uint16_t port, const char* id = "Tester")
    {
        // Kept as a member because the tests also look for this host:port text in the log lines.
        server_ = "127.0.0.1:" + std::to_string(port);
        env_.apply({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", server_.c_str()}, {"PS3_NP_ONLINE_ID", id}});
        port_ = port;
    }
    std::string connect()
    {
        // Returns what the connect logged. The result is checked inside the capture with EXPECT,
        // so a failed connect marks the test but does not stop it.
        return log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(np_relm_connect("NPWR99999_00"), 0u); }).out;
    }
    std::string pump()
    {
        return log_capture_run(LOG_CAPTURE_OUT, [] { np_relm_pump(); }).out;
    }
    // A datagram as the P2P socket receives it; true when the filter consumed it.
    bool filter(relm_bytes& data, host_sockaddr4 from, host_sockaddr4* seen = nullptr)
    {
        // The length goes in and comes out: for a relayed datagram the filter leaves only the
        // inner payload, and data is cut to match. Callers that use the same datagram twice must
        // therefore fill it again.
        uint32_t len = static_cast<uint32_t>(data.size());
        // from is this function's own copy, so the filter can put a peer's address in place of the
        // service's without changing the caller's; seen hands that result back.
        const bool consumed = np_relm_p2p_filter(data.data(), &len, from.ip, &from.port);
        data.resize(len);
        if (seen)
            *seen = from;
        return consumed;
    }
    // Where the client sends its probes and relayed datagrams, and the one source from which it
    // accepts their answers. Valid only after online() has set port_.
    host_sockaddr4 service() const { return host_sockaddr4_loopback(port_); }

    EnvGuard env_;
    std::string server_;
    uint16_t port_ = 0;
};

host_sockaddr4 at(const uint8_t ip[4], uint16_t port)
{
    host_sockaddr4 a;
    std::memcpy(a.ip, ip, 4);
    a.port = port;
    return a;
}

TEST_F(RelmClient, TheOnlineIdComesFromTheSwitchesAsFilteredText)
{
    // Each row is one way to settle the ID. Twenty characters are cut to the first 16, and the
    // space and "!" of "Ali ce!" are dropped. "Jo" is too short, so online the USER value is tried
    // next; offline, as with "9lives", there is no such fallback. An unusable USER leads to
    // PS3Player without a look at LOGNAME, which counts only when USER is unset.
    const struct {
        const char* online_id;
        const char* user;
        const char* logname;
        bool online;
        const char* want;   // null: no ID
        const char* line;   // the whole output
    } cases[] = {
        {"Player_TwentyChars12", nullptr, nullptr, true, "Player_TwentyCha", "[relm] player \"Player_TwentyCha\"\n"},
        {"Ali ce!", nullptr, nullptr, false, "Alice", "[relm] player \"Alice\" (offline)\n"},
        {"Jo", "Sam_1", nullptr, true, "Sam_1",
         "[relm] \"Jo\" is not a valid online ID (3-16 letters, digits, - or _, starting with a letter)\n"
         "[relm] player \"Sam_1\"\n"},
        {"9lives", nullptr, nullptr, false, nullptr,
         "[relm] \"9lives\" is not a valid online ID (3-16 letters, digits, - or _, starting with a letter)\n"},
        {nullptr, "Jo", "logan", true, "PS3Player", "[relm] player \"PS3Player\"\n"},
        {nullptr, nullptr, "logan", true, "logan", "[relm] player \"logan\"\n"},
        {nullptr, "someone", nullptr, false, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.online_id ? c.online_id : "(unset)");
        // Each row starts from a fresh runtime, so that an ID settled by the row before cannot
        // decide this one.
        runtime_reset_for_tests();
        EnvGuard env({{"PS3_NP_ONLINE_ID", c.online_id}, {"USER", c.user}, {"LOGNAME", c.logname},
                      {"PS3_NET_ONLINE", c.online ? "1" : nullptr}, {"RELM_SERVER", c.online ? "127.0.0.1:1" : nullptr}});
        const char* got = nullptr;
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { got = np_relm_identity(); }).out;
        EXPECT_EQ(got ? std::string(got) : "(null)", c.want ? c.want : "(null)");
        EXPECT_EQ(out, c.line);
        // Unlike np_relm_identity, this call has an answer even without an ID: the default name.
        EXPECT_STREQ(np_relm_online_id(), c.want ? c.want : "PS3Player");
    }
}

// Data may be bound to the open PSID, which a configured online ID names
// even while NP is offline.
TEST_F(RelmClient, AConfiguredOnlineIdNamesTheOpenPsid)
{
    uint32_t none[4], alice[4], again[4];
    {
        // The inner scope ends this guard before the next one is made, so the two sets of
        // variables do not overlap.
        EnvGuard env({{"PS3_NP_ONLINE_ID", nullptr}, {"PS3_NET_ONLINE", nullptr}, {"PS3_OPEN_PSID", nullptr}});
        runtime_reset_for_tests();
        lv2_open_psid(none);
    }
    EnvGuard env({{"PS3_NP_ONLINE_ID", "Alice"}, {"PS3_NET_ONLINE", nullptr}, {"PS3_OPEN_PSID", nullptr}});
    runtime_reset_for_tests();
    log_capture_run(LOG_CAPTURE_OUT, [&] { lv2_open_psid(alice); });
    // The reset between the two reads makes the second one work from the name again, so equal
    // values show that the PSID follows from the name and not from a value kept in memory.
    runtime_reset_for_tests();
    log_capture_run(LOG_CAPTURE_OUT, [&] { lv2_open_psid(again); });
    // Without a configured ID the PSID is all zero; that is the value the named one has to differ
    // from.
    EXPECT_EQ(std::vector<uint32_t>(none, none + 4), std::vector<uint32_t>(4, 0));
    EXPECT_NE(std::vector<uint32_t>(alice, alice + 4), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(std::vector<uint32_t>(alice, alice + 4), std::vector<uint32_t>(again, again + 4));
}

TEST_F(RelmClient, TheServerSplitsAtItsLastColonAndOneAttemptIsMade)
{
    uint16_t closed;
    {
        standin_thread gone;
        closed = gone.port();
    }
    const std::string with_port = "127.0.0.1:" + std::to_string(closed);
    // A bare host gets port 36100. With two colons the last one splits, so the host is
    // "no-such-host.invalid:1" and the port 2. Names under .invalid are reserved and do not
    // resolve, so these rows need no network.
    const struct {
        const char* server;
        std::string line;
    } cases[] = {
        {with_port.c_str(), "[relm] could not reach " + with_port + " -- NP stays offline\n"},
        {"no-such-host.invalid", "[relm] could not reach no-such-host.invalid:36100 -- NP stays offline\n"},
        {"no-such-host.invalid:1:2", "[relm] could not reach no-such-host.invalid:1:2 -- NP stays offline\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        runtime_reset_for_tests();
        EnvGuard env({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", c.server}, {"PS3_NP_ONLINE_ID", "Tester"}});
        uint32_t first = 0, second = 0;
        // Both calls fail, yet the expected output holds one failure line: the second call returns
        // the first one's result without another attempt.
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
            first = np_relm_connect("NPWR99999_00");
            second = np_relm_connect("NPWR99999_00");
        }).out;
        EXPECT_EQ(first, 0xFFFFFFFFu);
        EXPECT_EQ(second, 0xFFFFFFFFu);
        EXPECT_EQ(out, "[relm] player \"Tester\"\n" + c.line);
    }
    runtime_reset_for_tests();
    // A server address alone does not turn the client on. While it is off, a connect fails with
    // 0xFFFFFFFF and a request returns 0, the value that means it was not sent.
    EnvGuard offline({{"PS3_NET_ONLINE", nullptr}, {"RELM_SERVER", "127.0.0.1"}});
    EXPECT_FALSE(np_relm_enabled());
    EXPECT_EQ(np_relm_connect("NPWR99999_00"), 0xFFFFFFFFu);
    EXPECT_EQ(np_relm_request(RELM_SEARCH, nullptr, 0, nullptr, nullptr), 0u);
}

TEST_F(RelmClient, AConnectionIsMadeOnceAndATakenIdNamesTheVariable)
{
    standin_thread server;
    online(server.port(), "Taken");
    // This client is opened directly, outside the runtime, and holds the name "Taken" as user 1
    // until relm_close. The runtime's own login then collides with it.
    relm_client* first = relm_connect("127.0.0.1", server.port(), "NPWR99999_00", "Taken", 1, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [] {
        EXPECT_EQ(np_relm_connect("NPWR99999_00"), 0xFFFFFFFFu);
    }).out;
    EXPECT_NE(out.find("[relm] " + server_ + ": another player there is already \"Taken\" -- pick another with "
                                             "PS3_NP_ONLINE_ID. NP stays offline\n"),
              std::string::npos)
        << out;
    relm_close(first);

    // A failed attempt is not repeated within one run of the runtime, so the new name can only be
    // tried after a reset.
    runtime_reset_for_tests();
    env_.set("PS3_NP_ONLINE_ID", "Fresh");
    env_.set("PS3_NET_P2P_PORT", "4000");
    // The first client was user 1, so this login is expected to be user 2.
    out = connect();
    EXPECT_NE(out.find("[relm] connected to " + server_ + " as \"Fresh\" (NPWR99999_00), user 2, seen from "
                                                          "127.0.0.1, p2p port 4000\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(np_relm_connected());
    // While connected, a further connect reports success at once.
    EXPECT_EQ(np_relm_connect("NPWR99999_00"), 0u);
}

TEST_F(RelmClient, TheLoginTokenIsNeverLogged)
{
    // The scripted service's token is 0x5EC2E7 (6210279).
    scripted_service svc([](int s) {
        // The login reply goes out without reading the request first. The loop then drains
        // whatever the client sends, so the connection stays open until the client ends it.
        kit_write(s, kit_login_ok());
        uint8_t b[64];
        while (host_socket_recv(s, b, sizeof b) > 0) {
        }
    });
    online(svc.port());
    np_relm_set_sender(record_send);
    std::string out = connect() + pump();
    // A punch gives the second pump a peer to send to, so the log searched below covers the login,
    // the probe and the punch.
    np_relm_punch(9, k_peer_ip, 5000);
    out += pump();
    // The number could be printed in decimal or in hex of either case, so the search covers these
    // forms.
    for (const char* token : {"6210279", "5ec2e7", "5EC2E7", "5ec2e7"})
        EXPECT_EQ(out.find(token), std::string::npos) << out;
    // svc is destroyed at the end of this body, before TearDown runs. The reset takes the client
    // down while the service is still there to read.
    runtime_reset_for_tests();
}

TEST_F(RelmClient, ProbesComeEveryHalfSecondUntilAnsweredThenEveryTwentySeconds)
{
    standin_thread server;
    online(server.port());
    FakeClock clock;
    connect();
    np_relm_set_sender(record_send);
    pump();
    std::vector<sent_packet> probes = take_sent(RELM_UDP_PROBE);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].to, service());
    EXPECT_EQ(probes[0].data.size(), RELM_PROBE_SIZE);
    // Each pair of steps adds up to 500 ms: nothing is sent at 499 ms, and one probe goes out a
    // millisecond later. The second pair shows that the interval repeats and does not grow.
    const struct {
        uint64_t advance_ms;
        size_t probes;
    } unanswered[] = {{499, 0}, {1, 1}, {499, 0}, {1, 1}};
    for (const auto& step : unanswered) {
        clock.advance_ms(step.advance_ms);
        pump();
        EXPECT_EQ(take_sent(RELM_UDP_PROBE).size(), step.probes);
    }
    uint8_t answer[11];
    const uint8_t pub[4] = {203, 0, 113, 7};
    relm_probe_answer_write(answer, sizeof answer, pub, 40000);
    relm_bytes a(answer, answer + 11);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_TRUE(filter(a, service())); }).out;
    EXPECT_EQ(out, "[relm] P2P socket seen at 203.0.113.7:40000\n");
    // The filter may have changed the buffer and its length, so the answer is filled in again. It
    // carries the same address as before, and an address already known is not logged twice.
    a.assign(answer, answer + 11);
    out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_TRUE(filter(a, service())); }).out;
    EXPECT_EQ(out, "");
    // With an answer in hand the interval becomes 20 seconds. It is tested at its edge: 19999 ms
    // sends nothing, 20000 ms sends one probe.
    clock.advance_ms(19999);
    pump();
    EXPECT_EQ(take_sent(RELM_UDP_PROBE).size(), 0u);
    clock.advance_ms(1);
    pump();
    EXPECT_EQ(take_sent(RELM_UDP_PROBE).size(), 1u);

    // A new sender probes at once, and the next answer is news again.
    np_relm_set_sender(record_send_too);
    // No time has passed since the last probe, so only the change of sender can cause this one.
    // The client treats the new sender as another socket, whose outside address has to be learned
    // afresh.
    pump();
    EXPECT_EQ(take_sent(RELM_UDP_PROBE).size(), 1u);
    a.assign(answer, answer + 11);
    out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_TRUE(filter(a, service())); }).out;
    EXPECT_EQ(out, "[relm] P2P socket seen at 203.0.113.7:40000\n");
}

TEST_F(RelmClient, APeerGetsFivePunchesAndIsReArmedAtMostEveryThreeSeconds)
{
    standin_thread server;
    online(server.port());
    FakeClock clock;
    connect();
    np_relm_set_sender(record_send);
    np_relm_punch(9, k_peer_ip, 5000);
    std::vector<size_t> punches;
    // The pumps run at 0, 200, 400 and so on up to 1200 ms. The first five each send one punch;
    // the last two find none left. The clock stands at 1400 ms after the loop.
    for (int i = 0; i < 7; ++i) {
        pump();
        punches.push_back(take_sent(RELM_UDP_PUNCH).size());
        clock.advance_ms(200);
    }
    EXPECT_EQ(punches, (std::vector<size_t>{1, 1, 1, 1, 1, 0, 0}));
    // The same member record again: too soon (1400 ms after arming), then due.
    np_relm_punch(9, k_peer_ip, 5000);
    pump();
    EXPECT_EQ(take_sent(RELM_UDP_PUNCH).size(), 0u);
    // 1400 + 1600 brings the clock to 3000 ms after the peer was armed, the first moment at which
    // the same record arms it again. One pump then sends one punch of the new five.
    clock.advance_ms(1600);
    np_relm_punch(9, k_peer_ip, 5000);
    pump();
    const std::vector<sent_packet> p = take_sent(RELM_UDP_PUNCH);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].to, at(k_peer_ip, 5000));
    EXPECT_EQ(p[0].data.size(), RELM_PUNCH_SIZE);
}

TEST_F(RelmClient, PunchesNeverGoToAddressesThatCannotBePeers)
{
    standin_thread server;
    online(server.port());
    FakeClock clock;
    connect();
    np_relm_set_sender(record_send);
    // Addresses that name no single host: the 0.x.x.x range, broadcast and both ends of multicast.
    // The last row has a usable address but port 0.
    const struct {
        uint8_t ip[4];
        uint16_t port;
    } cases[] = {
        {{0, 0, 0, 0}, 5000}, {{0, 1, 2, 3}, 5000}, {{255, 255, 255, 255}, 5000},
        {{224, 0, 0, 1}, 5000}, {{239, 255, 255, 250}, 1900}, {{10, 0, 0, 3}, 0},
    };
    uint32_t user = 20;
    // Each address gets a user ID of its own, so no row can replace the one before it.
    for (const auto& c : cases)
        np_relm_punch(user++, c.ip, c.port);
    for (int i = 0; i < 3; ++i) {
        pump();
        clock.advance_ms(200);
    }
    EXPECT_EQ(take_sent(RELM_UDP_PUNCH).size(), 0u);
}

TEST_F(RelmClient, ASilentPeerIsRelayedAtTheFirstPumpPastThreeSecondsOnlyWhenOffered)
{
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "relay offered" : "no relay");
        runtime_reset_for_tests();
        relm_standin_options opt;
        opt.no_relay = !offered;
        standin_thread server(opt);
        online(server.port());
        FakeClock clock;
        connect();
        np_relm_set_sender(record_send);
        const uint8_t heard_ip[4] = {10, 0, 0, 3};
        np_relm_punch(9, k_peer_ip, 5000);
        np_relm_punch(10, heard_ip, 5000);
        pump();
        relm_bytes hello = {'h', 'i'};
        EXPECT_FALSE(filter(hello, at(heard_ip, 5000)));
        // The limit is exclusive: at exactly 3000 ms the peer still counts as direct, and the pump
        // at 3001 ms makes the switch.
        clock.advance_ms(3000);
        EXPECT_EQ(pump(), "");
        clock.advance_ms(1);
        EXPECT_EQ(pump(), offered ? "[relm] nothing direct from 10.0.0.2:5000; its datagrams go through the relay\n" : "");
        // Clears the probes and punches of the pumps above, so that only what the two route calls
        // send is counted.
        take_sent(0);
        // True means that the client has sent the datagram through the relay; false leaves it to
        // the caller to send directly.
        const bool routed = np_relm_p2p_route("data", 4, k_peer_ip, 5000);
        EXPECT_EQ(routed, offered);
        EXPECT_FALSE(np_relm_p2p_route("data", 4, heard_ip, 5000));
        const std::vector<sent_packet> wrapped = take_sent(RELM_UDP_RELAY);
        ASSERT_EQ(wrapped.size(), offered ? 1u : 0u);
        if (offered) {
            EXPECT_EQ(wrapped[0].to, service());
            EXPECT_EQ(wrapped[0].data.size(), RELM_RELAY_HEAD + 4);
            // Byte 13 of the wrapped datagram starts the user ID of the peer it is meant for, here
            // 9, behind a header of RELM_RELAY_HEAD bytes.
            EXPECT_EQ(relm_get32(wrapped[0].data.data() + 13), 9u);
        }
    }
}

TEST_F(RelmClient, OnlyTheServiceRelaysAndAnswersProbesAndOnlyPeersReachTheTitle)
{
    standin_thread server;
    online(server.port());
    connect();
    np_relm_set_sender(record_send);
    np_relm_punch(9, k_peer_ip, 5000);
    uint8_t buf[64];
    const size_t relayed = relm_relay_deliver_write(buf, sizeof buf, 9, "hey", 3);
    // buf is reused for each datagram, so each one is copied out before the next is written.
    const relm_bytes from_nine(buf, buf + relayed);
    const size_t relayed_unknown = relm_relay_deliver_write(buf, sizeof buf, 77, "hey", 3);
    const relm_bytes from_unknown(buf, buf + relayed_unknown);
    const uint8_t pub[4] = {1, 2, 3, 4};
    relm_probe_answer_write(buf, sizeof buf, pub, 1);
    const relm_bytes answer(buf, buf + 11);
    host_sockaddr4 forger = service();
    forger.port = static_cast<uint16_t>(forger.port + 1);
    host_sockaddr4 other_host = service();
    other_host.ip[3] = 2;
    const relm_bytes plain = {'x', 'y'};

    // Consumed means that the title never sees the datagram. Only the last row gets through, since
    // it comes from the address of the peer added above.
    const struct {
        const char* name;
        relm_bytes data;
        host_sockaddr4 from;
        bool consumed;
    } cases[] = {
        {"relayed from another port", from_nine, forger, true},
        {"relayed from another host", from_nine, other_host, true},
        {"relayed from a user who is no peer", from_unknown, service(), true},
        {"probe answer from another port", answer, forger, true},
        {"plain datagram from a stranger", plain, forger, true},
        {"plain datagram from the peer", plain, at(k_peer_ip, 5000), false},
    };
    std::string out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relm_bytes d = c.data;
        out += log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(filter(d, c.from), c.consumed); }).out;
    }
    EXPECT_EQ(out, "");   // no forged probe answer was taken for the service's

    relm_bytes d = from_nine;
    host_sockaddr4 seen;
    EXPECT_FALSE(filter(d, service(), &seen));
    EXPECT_EQ(d, (relm_bytes{'h', 'e', 'y'}));
    EXPECT_EQ(seen, at(k_peer_ip, 5000));
}

TEST_F(RelmClient, APunchStampsAPeerOnlyWithThatPeersUserId)
{
    standin_thread server;
    online(server.port());
    FakeClock clock;
    connect();
    np_relm_set_sender(record_send);
    np_relm_punch(9, k_peer_ip, 5000);
    pump();
    uint8_t punch[RELM_PUNCH_SIZE];
    // User 10's punch from user 9's address. It is still consumed, as control traffic is not for
    // the title, but last_heard_ms stays at 0, the value of a peer not heard from yet.
    relm_punch_write(punch, 10);
    relm_bytes wrong(punch, punch + sizeof punch);
    EXPECT_TRUE(filter(wrong, at(k_peer_ip, 5000)));
    np_relm_peer_view v;
    ASSERT_TRUE(np_relm_peer(0, &v));
    EXPECT_EQ(v.last_heard_ms, 0u);
    relm_punch_write(punch, 9);
    relm_bytes right(punch, punch + sizeof punch);
    EXPECT_TRUE(filter(right, at(k_peer_ip, 5000)));
    ASSERT_TRUE(np_relm_peer(0, &v));
    EXPECT_NE(v.last_heard_ms, 0u);
}

TEST_F(RelmClient, TheTableHoldsAFullRoomAndThenReusesThePeerSilentLongest)
{
    standin_thread server;
    online(server.port());
    FakeClock clock;
    connect();
    uint8_t ip[4] = {10, 0, 1, 0};
    // Fills the table with users 100 and up, ten milliseconds apart. Each datagram stamps its
    // sender with a later time, while index 5 keeps the stamp 0.
    for (uint32_t i = 0; i < NP_RELM_PEERS; ++i) {
        ip[3] = static_cast<uint8_t>(i + 1);
        np_relm_punch(100 + i, ip, 5000);
        // Every peer but the sixth is heard from.
        relm_bytes d = {1};
        clock.advance_ms(10);
        if (i != 5)
            filter(d, at(ip, 5000));
    }
    np_relm_peer_view v;
    // Peers sit in the order they were added, and filling the last slot has pushed nobody out.
    for (uint32_t i = 0; i < NP_RELM_PEERS; ++i) {
        ASSERT_TRUE(np_relm_peer(i, &v));
        EXPECT_EQ(v.user_id, 100 + i);
    }
    ip[3] = 200;
    // One more than the table holds. Index 5, never heard from, gives way, even though index 0 is
    // the older entry. The slot starts over with the new user, address and all five punches.
    np_relm_punch(500, ip, 5000);
    ASSERT_TRUE(np_relm_peer(5, &v));
    EXPECT_EQ(v.user_id, 500u);
    EXPECT_EQ(v.ip[3], 200);
    EXPECT_EQ(v.punches_left, 5u);
}

// The order in which callbacks ran, as short strings that a test can compare in one go. It is
// global because the callbacks are plain functions with no access to the fixture, so each test
// clears it before use.
struct call_log {
    std::mutex lock;
    std::vector<std::string> events;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
};
call_log g_calls;

// Writes "<arg>:<type>". The argument is a small number disguised as a pointer and is never
// dereferenced; it tells which request was answered.
void on_answer(void* arg, const relm_msg* m)
{
    g_calls.add(std::to_string(reinterpret_cast<uintptr_t>(arg)) + ":" + std::to_string(m->type));
}

TEST_F(RelmClient, ALostConnectionAnswersTheWaitingRequestsInTableOrder)
{
    relm_standin_options opt;
    opt.ignore_type = RELM_SEARCH;
    auto server = std::make_unique<standin_thread>(opt);
    online(server->port());
    connect();
    g_calls.events.clear();
    const relm_bytes count = relm_u32_build(100);
    for (uintptr_t i = 1; i <= 3; ++i)
        EXPECT_NE(np_relm_request(RELM_SEARCH, count.data(), 4, on_answer, reinterpret_cast<void*>(i)), 0u);
    EXPECT_EQ(np_relm_pending_count(), 3u);
    server->kill();
    std::string out;
    // The break arrives over a real socket, so the test pumps until the client notices, with a
    // bound on the rounds so that a failure cannot hang it.
    for (int i = 0; i < 2000 && np_relm_connected(); ++i) {
        out += pump();
        // A poll of no sockets with a timeout of 1 is just a portable sleep of one millisecond.
        host_pollfd none{-1, 0, 0};
        host_socket_poll(&none, 0, 1);
    }
    EXPECT_EQ(out, "[relm] connection lost\n");
    // Each waiting callback runs once with message type 0, which stands for the lost connection,
    // in the order the requests were made.
    EXPECT_EQ(g_calls.events, (std::vector<std::string>{"1:0", "2:0", "3:0"}));
    EXPECT_EQ(np_relm_pending_count(), 0u);
    // A lost connection is not made again: later connects fail for the rest of the run.
    EXPECT_EQ(np_relm_connect("NPWR99999_00"), 0xFFFFFFFFu);
}

TEST_F(RelmClient, ARequestWithoutACallbackTakesNoPendingEntry)
{
    standin_thread server;
    online(server.port());
    connect();
    const relm_bytes count = relm_u32_build(100);
    // Requests sent without a callback still get a nonzero result, but nobody waits for their
    // answers, so they must not fill the pending table.
    for (int i = 0; i < 70; ++i)
        EXPECT_NE(np_relm_request(RELM_SEARCH, count.data(), 4, nullptr, nullptr), 0u);
    EXPECT_EQ(np_relm_pending_count(), 0u);
    EXPECT_NE(np_relm_request(RELM_SEARCH, count.data(), 4, on_answer, nullptr), 0u);
    EXPECT_EQ(np_relm_pending_count(), 1u);
}

// Pumps from within a delivery, as a title's callback might. Were the inner pump to deliver the
// second message, the log would read begin 1, begin 2, end 2, end 1. Payload byte 14 is the single
// data byte that tells the two messages apart.
void nested_push(const relm_msg* m)
{
    g_calls.add("begin " + std::to_string(m->payload[14]));
    np_relm_pump();
    g_calls.add("end " + std::to_string(m->payload[14]));
}

TEST_F(RelmClient, APumpInsideADeliveryLeavesTheNextMessageToTheFirst)
{
    scripted_service svc([](int s) {
        relm_bytes bytes = kit_login_ok();
        for (uint8_t i = 1; i <= 2; ++i) {
            relm_room_message m;
            m.room_id = 1;
            m.data = {i};
            const relm_bytes body = relm_message_push_build(m);
            relm_frame_write_reply(bytes, RELM_PUSH_MESSAGE, 0, body.data(), body.size());
        }
        // The login reply and both pushes leave in one write, so that the second message can
        // already be waiting while the first is being delivered.
        kit_write(s, bytes);
        uint8_t b[64];
        while (host_socket_recv(s, b, sizeof b) > 0) {
        }
    });
    online(svc.port());
    connect();
    g_calls.events.clear();
    np_relm_on_push(nested_push);
    for (int i = 0; i < 2000 && g_calls.events.size() < 4; ++i) {
        pump();
        host_pollfd none{-1, 0, 0};
        host_socket_poll(&none, 0, 1);
    }
    EXPECT_EQ(g_calls.events, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
    runtime_reset_for_tests();
}

// A sink owns the socket it is given, so it closes it. The refusal test expects that it is not
// called at all.
void stream_sink(int socket, const uint8_t*, uint16_t)
{
    g_calls.add("sink");
    host_socket_close(socket);
}

TEST_F(RelmClient, AStreamFromAUserWhoIsNoPeerIsRefusedWithoutALeg)
{
    standin_thread server;
    online(server.port());
    connect();
    np_relm_set_stream_sink(stream_sink);
    g_calls.events.clear();
    // The runtime logged in first and is user 1; this one becomes user 2. No np_relm_punch call
    // makes it a peer, which is why its stream is refused.
    relm_client* other = relm_connect("127.0.0.1", server.port(), "NPWR99999_00", "Other", 1, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    const relm_creds k = relm_client_creds(other);
    // The stranger asks for a stream to us (user 1); nobody accepts it.
    std::thread asker([&] { EXPECT_EQ(relm_stream_connect(k, 1, 80, 100), -1); });
    std::string out;
    for (int i = 0; i < 2000 && out.empty(); ++i) {
        out += pump();
        host_pollfd none{-1, 0, 0};
        host_socket_poll(&none, 0, 1);
    }
    // The thread uses k by reference, so it has to end before this scope does; joining also
    // completes its check that the connect failed with -1.
    asker.join();
    EXPECT_EQ(out, "[relm] stream from user 2 refused: not a room member\n");
    EXPECT_TRUE(g_calls.events.empty());
    relm_close(other);
}

TEST_F(RelmClient, AMemberStreamIsSplicedThroughTheRelayBothWays)
{
    relm_standin_options opt;
    opt.hints = true;
    standin_thread server(opt);
    online(server.port());
    connect();
    // The sink is a lambda passed as a plain function, which cannot capture, so the socket goes
    // through a static. The initializer runs only once per process, hence the separate assignment
    // below for repeated runs.
    static int s_accepted = -1;
    s_accepted = -1;
    np_relm_set_stream_sink([](int socket, const uint8_t*, uint16_t port) {
        s_accepted = socket;
        g_calls.add("sink " + std::to_string(port));
    });
    g_calls.events.clear();
    relm_client* other = relm_connect("127.0.0.1", server.port(), "NPWR99999_00", "Other", 1, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // Makes user 2 a peer, which is what lets its stream in. The sink is then given the peer's
    // port from this record, 6000, and not the 80 that was asked for.
    np_relm_punch(2, k_peer_ip, 6000);
    const relm_creds k = relm_client_creds(other);
    int leg = -1;
    // relm_stream_connect waits for the other side, which only answers when pumped, so it needs a
    // thread of its own.
    std::thread asker([&] { leg = relm_stream_connect(k, 1, 80, 3000); });
    for (int i = 0; i < 2000 && s_accepted < 0; ++i) {
        pump();
        host_pollfd none{-1, 0, 0};
        host_socket_poll(&none, 0, 1);
    }
    asker.join();
    ASSERT_GE(leg, 0);
    ASSERT_GE(s_accepted, 0);
    EXPECT_EQ(g_calls.events, (std::vector<std::string>{"sink 6000"}));
    // Sends the text in at one end and collects it at the other. A stream may deliver it in
    // pieces, so it reads until all n bytes are there. The poll's timeout, an error or a close
    // ends the wait, and the comparison then fails on the short text.
    auto carry = [](int from, int to, const char* text) {
        const size_t n = std::strlen(text);
        EXPECT_EQ(host_socket_send(from, text, n), static_cast<int64_t>(n));
        std::string got;
        while (got.size() < n) {
            host_pollfd p{to, HOST_POLL_IN, 0};
            if (host_socket_poll(&p, 1, 2000) != 1)
                break;
            char b[64];
            const int64_t r = host_socket_recv(to, b, sizeof b);
            if (r <= 0)
                break;
            got.append(b, static_cast<size_t>(r));
        }
        return got;
    };
    EXPECT_EQ(carry(leg, s_accepted, "ping"), "ping");
    EXPECT_EQ(carry(s_accepted, leg, "pong!"), "pong!");
    // Both ends belong to the test once the connect has returned and the sink has run.
    host_socket_close(leg);
    host_socket_close(s_accepted);
    relm_close(other);
}

// Runs the calls a title may make from several threads against a steady pump. What is checked at
// the end is the peer table; the rest of its worth lies in running it under a thread checker.
TEST_F(RelmClient, RouteFilterAndPunchFromFourThreadsWhileOnePumps)
{
    standin_thread server;
    online(server.port());
    connect();
    np_relm_set_sender(record_send);
    std::atomic<bool> stop{false};
    std::thread pumper([&] {
        while (!stop.load())
            np_relm_pump();
    });
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&, t] {
            uint8_t ip[4] = {10, 0, 2, static_cast<uint8_t>(t + 1)};
            for (int i = 0; i < 300; ++i) {
                np_relm_punch(static_cast<uint32_t>(50 + t), ip, 5000);
                np_relm_p2p_route("abc", 3, ip, 5000);
                relm_bytes d = {'x'};
                uint32_t len = 1;
                uint16_t port = 5000;
                np_relm_p2p_filter(d.data(), &len, ip, &port);
                // The sender changes once, halfway through, while the pump and the other threads
                // may be using the old one.
                if (i == 150 && t == 0)
                    np_relm_set_sender(record_send_too);
            }
        });
    for (std::thread& u : users)
        u.join();
    // Set only after the four threads have ended, so that the pump runs beside them for their
    // whole life.
    stop = true;
    pumper.join();
    np_relm_peer_view v;
    uint32_t peers = 0;
    for (uint32_t i = 0; i < NP_RELM_PEERS; ++i)
        peers += np_relm_peer(i, &v);
    // np_relm_peer returns true for a slot in use, so the sum counts the peers: four, without
    // duplicates.
    EXPECT_EQ(peers, 4u);
    take_sent(0);
}

} // namespace
