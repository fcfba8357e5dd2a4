// The relay connection against scripted services and our stand-in on
// loopback: the login and its answers, frames that arrive in pieces, the
// keep-alive's request id, and the bounds a flooding or stalled service
// meets.
#include "runtime/net/relm_connection.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/runtime_reset.h"
#include "tests/net/relm_test_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

// The runtime is reset on both sides of a case, so what one case leaves behind does not reach the
// next, whichever order they run in.
class RelmConnection : public ::testing::Test {
protected:
    void SetUp() override { runtime_reset_for_tests(); }
    void TearDown() override { runtime_reset_for_tests(); }
};

// Passes null for the user id and public address, which only the login table below reads. The
// result is null when the login fails. Otherwise the caller has to hand it to relm_close().
relm_client* connect_to(uint16_t port, const char* id = "Tester")
{
    return relm_connect("127.0.0.1", port, "NPWR99999_00", id, 3658, nullptr, nullptr);
}

// Serves for pushes as well, with id 0. A reply's length counts its four id bytes, so 16 payload
// bytes give length 20, while a push has no id and its length is the payload alone.
relm_bytes reply_frame(uint8_t type, uint32_t id, const relm_bytes& payload)
{
    relm_bytes out;
    relm_frame_write_reply(out, type, id, payload.data(), payload.size());
    return out;
}

// Waits (real time, bounded) until a poll hands out a message.
int poll_until(relm_client* c, relm_msg* m)
{
    // Up to 2000 rounds of about 1 ms, so roughly two seconds. The result is 1 for a message, -1
    // for a dead link and 0 when the time ran out.
    for (int i = 0; i < 2000; ++i) {
        const int r = relm_poll(c, m);
        if (r != 0)
            return r;
        // With a count of 0 the entry is not looked at, and the poll is just a 1 ms sleep in real
        // time, whatever clock the test has installed.
        host_pollfd p{-1, 0, 0};
        host_socket_poll(&p, 0, 1);
    }
    return 0;
}

TEST_F(RelmConnection, LoginAnswersAreReadAsTheirSizeAllows)
{
    const struct {
        const char* name;
        relm_bytes answer;
        bool connects;
        uint32_t token;
        bool relay;
        // Only a refusal sets this. An answer of the wrong size or type also yields no client, but
        // leaves the error at 0.
        uint32_t error;
    } cases[] = {
        {"8 bytes: no token, no relay", kit_login_ok(8), true, 0, false, 0},
        {"12 bytes: a token, no relay", kit_login_ok(12), true, 0x5EC2E7, false, 0},
        {"13 bytes: the relay offered", kit_login_ok(13), true, 0x5EC2E7, true, 0},
        {"refused: the ID is in use", reply_frame(RELM_ERROR, 1, relm_u32_build(8)), false, 0, false, 8},
        {"7 bytes: no answer", reply_frame(RELM_LOGIN_OK, 1, relm_bytes(7, 1)), false, 0, false, 0},
        {"another type", reply_frame(RELM_DONE, 1, {}), false, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script answers without reading the login. The refusal and the malformed answers
        // carry id 1, the id the login takes as the first request of a connection.
        scripted_service svc([&](int s) { kit_write(s, c.answer); });
        uint32_t user = 0;
        uint8_t pub[4] = {};
        relm_client* client = relm_connect("127.0.0.1", svc.port(), "NPWR99999_00", "Tester", 3658, &user, pub);
        EXPECT_EQ(client != nullptr, c.connects);
        EXPECT_EQ(relm_connect_error(), c.error);
        if (client) {
            const relm_creds k = relm_client_creds(client);
            // The user id and address fill the first eight bytes of the answer, so they are there
            // even in the shortest accepted form.
            EXPECT_EQ(user, 7u);
            EXPECT_EQ(pub[0], 127);
            EXPECT_EQ(k.token, c.token);
            EXPECT_EQ(k.relay, c.relay);
            EXPECT_EQ(k.server.port, svc.port());
        }
        // Also reached with a null client in the cases that do not connect, so relm_close() has to
        // accept null.
        relm_close(client);
    }
}

TEST_F(RelmConnection, ALoginWithoutAnswerTimesOutAndLeavesNoError)
{
    fast_clock fast(200);
    // The refusal comes first to leave error 8 behind. The silent login must then bring it back to
    // 0, or a timeout would look like the earlier refusal.
    scripted_service refused([](int s) { kit_write(s, reply_frame(RELM_ERROR, 1, relm_u32_build(8))); });
    EXPECT_EQ(connect_to(refused.port()), nullptr);
    EXPECT_EQ(relm_connect_error(), 8u);
    scripted_service silent([&](int s) {
        uint8_t b[64];
        // Keeps reading until the client gives up, so the connection stays open and the login
        // fails by its time limit and not by a closed socket.
        while (host_socket_recv(s, b, sizeof b) > 0) {
        }
    });
    EXPECT_EQ(connect_to(silent.port()), nullptr);
    EXPECT_EQ(relm_connect_error(), 0u);
}

TEST_F(RelmConnection, APushBeforeTheLoginAnswerStaysQueued)
{
    scripted_service svc([](int s) {
        relm_bytes bytes = reply_frame(RELM_PUSH_REMOVED, 0, relm_room_id_build(9));
        const relm_bytes ok = kit_login_ok();
        // Both frames go out in one write with the push in front, so the login has to step over it
        // to find its own answer.
        bytes.insert(bytes.end(), ok.begin(), ok.end());
        kit_write(s, bytes);
    });
    relm_client* c = connect_to(svc.port());
    ASSERT_NE(c, nullptr);
    relm_msg m;
    // One poll is enough, with no waiting, because the push was already taken in while
    // relm_connect() looked for the answer.
    ASSERT_EQ(relm_poll(c, &m), 1);
    EXPECT_EQ(m.type, RELM_PUSH_REMOVED);
    EXPECT_EQ(m.id, 0u);
    EXPECT_EQ(m.len, 8u);
    relm_msg_free(&m);
    relm_close(c);
}

TEST_F(RelmConnection, AFrameSplitOverReadsIsQueuedWhenCompleteAndTwoInOneReadKeepTheirOrder)
{
    // The two threads take turns on this: 1 means the first five bytes are out, 2 that the client
    // has polled, 3 that the rest is written.
    std::atomic<int> stage{0};
    const relm_bytes first = reply_frame(RELM_DONE, 2, relm_bytes(16, 0xAB));   // length 20
    // Five bytes hold the type, the length and half of the id. The other 18 of the 23 follow in
    // one write with the whole second frame.
    relm_bytes rest(first.begin() + 5, first.end());
    const relm_bytes second = reply_frame(RELM_PUSH_MESSAGE, 0, relm_bytes(20, 0xCD));
    rest.insert(rest.end(), second.begin(), second.end());
    scripted_service svc([&](int s) {
        kit_write(s, kit_login_ok());
        kit_write(s, relm_bytes(first.begin(), first.begin() + 5));
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        kit_write(s, rest);
        stage = 3;
    });
    relm_client* c = connect_to(svc.port());
    ASSERT_NE(c, nullptr);
    while (stage.load() != 1)
        std::this_thread::yield();
    relm_msg m;
    // An incomplete frame is no message and no error. The poll reports nothing and the bytes wait
    // for the rest.
    EXPECT_EQ(relm_poll(c, &m), 0);
    stage = 2;
    ASSERT_EQ(poll_until(c, &m), 1);
    EXPECT_EQ(m.type, RELM_DONE);
    EXPECT_EQ(m.id, 2u);
    EXPECT_EQ(m.len, 16u);
    relm_msg_free(&m);
    ASSERT_EQ(poll_until(c, &m), 1);
    EXPECT_EQ(m.type, RELM_PUSH_MESSAGE);
    EXPECT_EQ(m.len, 20u);
    relm_msg_free(&m);
    svc.join();
    relm_close(c);
}

TEST_F(RelmConnection, AKeepAliveTakesARequestIdAfterTwentySecondsOfSilence)
{
    standin_thread server;
    // Installed before the connection is made, so its times are taken from this clock and move
    // only by advance_ms().
    FakeClock clock;
    relm_client* c = connect_to(server.port());
    ASSERT_NE(c, nullptr);
    // One byte over the limit: 65531 payload bytes and the four id bytes make 65535, the most a
    // 16-bit length can state.
    const relm_bytes big(65532, 1);
    EXPECT_EQ(relm_send(c, RELM_SEARCH, big.data(), big.size()), 0u);
    EXPECT_FALSE(relm_dead(c));
    // The login took id 1, so 2 shows that the refused send used up no id.
    EXPECT_EQ(relm_send(c, RELM_KEEPALIVE, nullptr, 0), 2u);
    relm_msg m;
    clock.advance_ms(19999);
    EXPECT_EQ(relm_poll(c, &m), 0);
    // Still 3, so the poll one millisecond short of the limit sent nothing. This send starts the
    // silence anew.
    EXPECT_EQ(relm_send(c, RELM_KEEPALIVE, nullptr, 0), 3u);
    clock.advance_ms(20000);
    EXPECT_EQ(relm_poll(c, &m), 0);
    // Id 4 went to the keep-alive that the poll sent at exactly 20000 ms, which is why this
    // request gets 5.
    EXPECT_EQ(relm_send(c, RELM_KEEPALIVE, nullptr, 0), 5u);
    relm_close(c);
}

TEST_F(RelmConnection, AFloodingServiceLeavesTheBufferAndQueueBounded)
{
    constexpr int k_frames = 3000;
    scripted_service svc([&](int s) {
        kit_write(s, kit_login_ok());
        relm_bytes flood;
        for (int i = 0; i < k_frames; ++i) {
            // Each frame is 1027 bytes on the wire, three of head and 1024 of payload, so the 3000
            // come to about 3 MB, which the client takes in over many polls.
            const relm_bytes f = reply_frame(RELM_PUSH_MESSAGE, 0, relm_bytes(1024, static_cast<uint8_t>(i)));
            flood.insert(flood.end(), f.begin(), f.end());
        }
        // One maximal frame as well.
        const relm_bytes big = reply_frame(RELM_PUSH_MESSAGE, 0, relm_bytes(65535, 7));
        flood.insert(flood.end(), big.begin(), big.end());
        kit_write(s, flood);
    });
    relm_client* c = connect_to(svc.port());
    ASSERT_NE(c, nullptr);
    int got = 0;
    size_t most_held = 0, most_queued = 0;
    relm_msg m;
    while (got < k_frames + 1 && poll_until(c, &m) == 1) {
        // The maximal push was written last, so its size is expected only once the 3000 small ones
        // are through. This checks the order as well as the lengths.
        EXPECT_EQ(m.len, got < k_frames ? 1024u : 65535u);
        relm_msg_free(&m);
        ++got;
        most_held = std::max(most_held, relm_buffer_capacity(c));
        most_queued = std::max(most_queued, relm_queued_bytes(c));
    }
    EXPECT_EQ(got, k_frames + 1);
    EXPECT_LE(most_held, RELM_BUFFER_MAX);
    // The bound adds one poll's reading to a full buffer, since bytes held from before can become
    // messages in the same poll.
    EXPECT_LE(most_queued, RELM_READ_PER_POLL + RELM_BUFFER_MAX);
    relm_close(c);
}

TEST_F(RelmConnection, AWriteToAStalledServiceGivesUpAndMarksTheLinkDead)
{
    std::atomic<bool> done{false};
    scripted_service svc([&](int s) {
        kit_write(s, kit_login_ok());
        // Holds the connection open without reading, so the client's writes pile up in the socket
        // buffers until one can't go on.
        while (!done.load())
            std::this_thread::yield();
    });
    relm_client* c = connect_to(svc.port());
    ASSERT_NE(c, nullptr);
    relm_set_send_limit(c, 100);
    const relm_bytes big(RELM_MAX_PAYLOAD, 0x42);
    int sent = 0;
    // The count only keeps the loop finite. A send that returns 0 is the expected way out.
    while (sent < 10000 && relm_send(c, RELM_MESSAGE, big.data(), big.size()) != 0)
        ++sent;
    EXPECT_LT(sent, 10000);
    EXPECT_TRUE(relm_dead(c));
    relm_msg m;
    EXPECT_EQ(relm_poll(c, &m), -1);
    // Has to be set before the service goes out of scope, or its script would spin on and never
    // return.
    done = true;
    relm_close(c);
}

} // namespace
