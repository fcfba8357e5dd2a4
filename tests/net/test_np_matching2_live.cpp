// Matching2 through the relay client and our stand-in server on loopback,
// and title threads using the context table while another thread pumps.
#include "runtime/net/np_m2_event_data.h"
#include "runtime/net/np_online.h"
#include "runtime/net/np_signaling.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/net/relm_test_kit.h"
#include "tests/net/test_np_matching2_kit.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

class M2Live : public M2Test {
protected:
    void SetUp() override
    {
        M2Test::SetUp();
        np_m2_set_relay(nullptr);
    }
    uint32_t online_started(uint16_t port)
    {
        server_ = "127.0.0.1:" + std::to_string(port);
        env_.apply({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", server_.c_str()}, {"PS3_NP_ONLINE_ID", "Tester"}});
        runtime_reset_for_tests();
        uint32_t id = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { id = started(); });
        return id;
    }
    // Pumps until a request callback arrived (2 s of real time at most).
    std::vector<m2_queued> answer()
    {
        for (int i = 0; i < 2000; ++i) {
            log_capture_run(LOG_CAPTURE_OUT, [] { np_relm_pump(); });
            std::vector<m2_queued> q = fake().take(kReqCb);
            if (!q.empty())
                return q;
            host_pollfd none{-1, 0, 0};
            host_socket_poll(&none, 0, 1);
        }
        return {};
    }
    EnvGuard env_;
    std::string server_;
};

// The flags body of SetRoomDataInternal and the earlier bodies of a room
// message to several members go out without a callback: they hold no entry of
// the relay client's pending table.
TEST_F(M2Live, UntrackedBodiesHoldNoPendingEntry)
{
    standin_thread server;
    const uint32_t id = online_started(server.port());
    ASSERT_TRUE(np_relm_connected());
    std::memset(vm_base + kParam, 0, 100);
    poke_be32(kParam + 16, 4);
    ASSERT_EQ(sceNpMatching2CreateJoinRoom(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
    std::vector<m2_queued> q = answer();
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].args[4], 0u);
    np_m2_context_view v;
    np_m2_context(id, &v);
    ASSERT_TRUE(v.joined);
    EXPECT_EQ(np_relm_pending_count(), 0u);

    std::memset(vm_base + kParam, 0, 24);
    poke_be32(kParam + 8, 0xFF);
    poke_be32(kParam + 12, 0x12);
    ASSERT_EQ(sceNpMatching2SetRoomDataInternal(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(np_relm_pending_count(), 1u);
    q = answer();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].args[4], 0u);

    std::memset(vm_base + kParam, 0, 28);
    poke_be64(kParam, v.room_id);
    vm_base[kParam + 8] = 2;
    for (uint32_t i = 0; i < 3; ++i)
        vm_base[kArrays + i * 2 + 1] = static_cast<uint8_t>(i + 2);
    poke_be32(kParam + 12, kArrays);
    poke_be32(kParam + 16, 3);
    ASSERT_EQ(sceNpMatching2SendRoomMessage(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(np_relm_pending_count(), 1u);
    q = answer();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(np_relm_pending_count(), 0u);
}

using M2Threads = M2Test;

// Title threads create, destroy, register and query contexts while another
// thread delivers pushes and ticks, as the pumping thread does.
TEST_F(M2Threads, TitleThreadsAndThePumpShareTheContextTable)
{
    const uint32_t first = started();
    join(first, room_of(2));
    std::atomic<bool> stop{false};
    std::memcpy(vm_base + kCommId, "NPWR12345", 9);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::thread pump([&] {
            uint16_t member = 3;
            while (!stop.load()) {
                m2_push(RELM_PUSH_MEMBER_JOINED,
                        relm_member_joined_build(77, m2_wire_member(member, "Visitor", 300 + member)));
                m2_push(RELM_PUSH_MEMBER_LEFT, relm_member_left_build({77, member, 1}));
                np_m2_tick();
                member = static_cast<uint16_t>(member == 9 ? 3 : member + 1);
            }
        });
        std::vector<std::thread> title;
        for (int t = 0; t < 3; ++t)
            title.emplace_back([&, t] {
                const uint32_t out = kCtxOut + 0x10 * (t + 1), st = kArrays + 0x40 * t;
                for (int i = 0; i < 200; ++i) {
                    if (sceNpMatching2CreateContext(0, kCommId, 0, out, 0, 0, 0, 0) == 0) {
                        const uint32_t id = vm_base[out] << 8 | vm_base[out + 1];
                        sceNpMatching2RegisterRoomEventCallback(id, kRoomCb, t, 0, 0, 0, 0, 0);
                        sceNpMatching2SetDefaultRequestOptParam(id, kOption, 0, 0, 0, 0, 0, 0);
                        sceNpMatching2DestroyContext(id, 0, 0, 0, 0, 0, 0, 0);
                    }
                    // The context the pushes go to: its callbacks and members.
                    sceNpMatching2RegisterRoomEventCallback(first, kRoomCb, t, 0, 0, 0, 0, 0);
                    sceNpMatching2RegisterSignalingCallback(first, kSigCb, t, 0, 0, 0, 0, 0);
                    sceNpMatching2SignalingGetConnectionStatus(first, 77, 2, st, st + 8, st + 16, 0, 0);
                    np_m2_context_view v;
                    np_m2_context(first, &v);
                }
            });
        for (std::thread& th : title)
            th.join();
        stop.store(true);
        pump.join();
    });
    np_m2_context_view v;
    ASSERT_TRUE(np_m2_context(first, &v));
    EXPECT_TRUE(v.joined);
    EXPECT_EQ(v.member_count, 2u);
    for (uint32_t id = 2; id <= 8; ++id) {
        ASSERT_TRUE(np_m2_context(id, &v));
        EXPECT_FALSE(v.used);
    }
}

} // namespace
