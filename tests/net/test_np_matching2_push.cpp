// Matching2's pushes and the signaling events of room members, with the
// pushes fed to the handler as the service sends them and the delays on the
// fake clock.
#include "runtime/net/np_m2_event_data.h"
#include "runtime/net/np_signaling.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/net/test_np_matching2_kit.h"

#include <string>

namespace {

class M2Push : public M2Test {
protected:
    // The events of one callback as (event, member or source) pairs, in order.
    std::vector<m2_queued> events(uint32_t fn) { return fake().take(fn); }
    std::string run(const std::function<void()>& f) { return log_capture_run(LOG_CAPTURE_OUT, f).out; }
    relm_bytes joined(uint64_t room, uint16_t id, const char* name)
    {
        return relm_member_joined_build(room, m2_wire_member(id, name, 200 + id));
    }
    relm_bytes left(uint64_t room, uint16_t id, uint16_t owner)
    {
        return relm_member_left_build({room, id, owner});
    }
};

TEST_F(M2Push, EstablishedComesAfterTheDelayAndDeadFirstForAMemberGoneSooner)
{
    FakeClock clock;
    const uint32_t id = started();
    join(id, room_of(1));
    run([&] { m2_push(RELM_PUSH_MEMBER_JOINED, joined(77, 2, "Stays")); });
    clock.advance_ms(200);
    run([&] { m2_push(RELM_PUSH_MEMBER_JOINED, joined(77, 3, "Goes")); });
    std::vector<m2_queued> room = events(kRoomCb);
    ASSERT_EQ(room.size(), 2u);
    EXPECT_EQ(room[0].args[2], 0x1101u);
    clock.advance_ms(500);
    run([&] { m2_push(RELM_PUSH_MEMBER_LEFT, left(77, 3, 1)); });
    run([] { np_m2_tick(); });
    std::vector<m2_queued> sig = events(kSigCb);
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig[0].args[2], 3u);
    EXPECT_EQ(sig[0].args[3], 0x5101u);
    clock.advance_ms(299);   // 999 ms after the first joined
    run([] { np_m2_tick(); });
    EXPECT_TRUE(events(kSigCb).empty());
    clock.advance_ms(1);
    const std::string out = run([] { np_m2_tick(); });
    sig = events(kSigCb);
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig[0].args[1], 77u);
    EXPECT_EQ(sig[0].args[2], 2u);
    EXPECT_EQ(sig[0].args[3], 0x5102u);
    EXPECT_EQ(sig[0].args[5], 0x74u);
    EXPECT_NE(out.find("[sceNpMatching2] -> signaling 0x5102 member 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[sceNpSignaling] conn 1 (Stays, 10.0.0.2:3660) established\n"), std::string::npos) << out;
    clock.advance_ms(5000);
    run([] { np_m2_tick(); });
    EXPECT_TRUE(events(kSigCb).empty());
}

TEST_F(M2Push, ADelayOfZeroEstablishesAtTheNextPump)
{
    EnvGuard env{{"PS3_NP_SIGNALING_DELAY_MS", "0"}};
    runtime_reset_for_tests();
    FakeClock clock;
    const uint32_t id = started();
    join(id, room_of(2));
    run([] { np_m2_tick(); });
    const std::vector<m2_queued> sig = events(kSigCb);
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig[0].args[3], 0x5102u);
}

// Eight contexts may each share a room with fifteen others: every one of them
// gets its Established event.
TEST_F(M2Push, TheDelayedTableServesEightFullRooms)
{
    FakeClock clock;
    init();
    for (uint32_t c = 1; c <= 8; ++c) {
        const uint32_t id = create();
        ASSERT_EQ(id, c);
        sceNpMatching2RegisterSignalingCallback(id, kSigCb, 0x74, 0, 0, 0, 0, 0);
        poke_be32(kOption, kReqCb);
        sceNpMatching2SetDefaultRequestOptParam(id, kOption, 0, 0, 0, 0, 0, 0);
        sceNpMatching2ContextStart(id, 0, 0, 0, 0, 0, 0, 0);
        run([&] { join(id, room_of(16, 1000 + c)); });
    }
    EXPECT_EQ(np_m2_delayed_count(), 8u * 15u);
    clock.advance_ms(1000);
    run([] { np_m2_tick(); });
    EXPECT_EQ(events(kSigCb).size(), 8u * 15u);
    EXPECT_EQ(np_m2_delayed_count(), 0u);
}

TEST_F(M2Push, MemberAndOwnerEventsFollowTheRoom)
{
    const uint32_t id = started();
    join(id, room_of(3));
    relm_bytes short_left = left(77, 2, 1);
    short_left.resize(11);
    const struct {
        const char* name;
        uint8_t type;
        relm_bytes payload;
        std::vector<uint64_t> room_events;
        uint32_t members;
    } cases[] = {
        {"a member leaves, the owner stays", RELM_PUSH_MEMBER_LEFT, left(77, 3, 1), {0x1102}, 2},
        {"another room", RELM_PUSH_MEMBER_LEFT, left(78, 2, 1), {}, 2},
        {"an unknown member", RELM_PUSH_MEMBER_LEFT, left(77, 9, 1), {}, 2},
        {"too short", RELM_PUSH_MEMBER_LEFT, short_left, {}, 2},
        {"a member joins", RELM_PUSH_MEMBER_JOINED, joined(77, 4, "Late"), {0x1101}, 3},
        {"the owner leaves for member 2", RELM_PUSH_MEMBER_LEFT, left(77, 1, 2), {0x1102, 0x1105}, 2},
        {"an unknown push", 0xA9, left(77, 2, 1), {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run([&] { m2_push(c.type, c.payload); });
        const std::vector<m2_queued> ev = events(kRoomCb);
        ASSERT_EQ(ev.size(), c.room_events.size());
        for (size_t i = 0; i < ev.size(); ++i) {
            EXPECT_EQ(ev[i].args[1], 77u);
            EXPECT_EQ(ev[i].args[2], c.room_events[i]);
            EXPECT_EQ(ev[i].args[6], 0x72u);
        }
        np_m2_context_view v;
        np_m2_context(id, &v);
        EXPECT_EQ(v.member_count, c.members);
    }
    np_m2_context_view v;
    np_m2_context(id, &v);
    EXPECT_EQ(v.owner_member, 2u);
}

TEST_F(M2Push, TheOwnerChangeAndMemberDataReachTheTitle)
{
    const uint32_t id = started();
    join(id, room_of(2));
    run([&] { m2_push(RELM_PUSH_MEMBER_LEFT, left(77, 2, 2)); });
    const std::vector<m2_queued> ev = events(kRoomCb);
    ASSERT_EQ(ev.size(), 2u);
    // Member left: the member's data behind the 28-byte head, cause 1.
    ASSERT_EQ(m2_get_event_data(id, static_cast<uint32_t>(ev[0].args[3]), kBuf, 0x1000), ev[0].args[5]);
    EXPECT_EQ(peek_be32(kBuf), kBuf + 32);
    EXPECT_EQ(vm_base[kBuf + 4], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + kBuf + 32 + 4)), "Peer2");
    // Owner changed: previous 1, new 2, cause 1.
    ASSERT_EQ(ev[1].args[5], 28u);
    ASSERT_EQ(m2_get_event_data(id, static_cast<uint32_t>(ev[1].args[3]), kBuf, 28), 28u);
    EXPECT_EQ(peek_be32(kBuf), 0x00010002u);
    EXPECT_EQ(vm_base[kBuf + 4], 1);
}

TEST_F(M2Push, RoomDataPushesChangeTheSetsAndRaiseTheirEvents)
{
    const uint32_t id = started();
    relm_room room = room_of(2);
    room.flags = 0x11;
    join(id, room);
    relm_bytes list;
    relm_attr a;
    a.id = 0x57;
    a.kind = 1;
    a.data = {1, 2, 3};
    relm_attrs_write(list, {a, a});
    const relm_bytes attrs(list.begin() + 2, list.end());
    const struct {
        const char* name;
        uint8_t kind;
        relm_bytes data;
        bool raised;
        uint32_t flags_new, flags_prev;   // 0 and 0: no pair
        uint32_t attr_count;
    } cases[] = {
        {"external", 0, attrs, false, 0, 0, 0},
        {"internal", 1, attrs, true, 0, 0, 2},
        {"flags", 2, {0, 0, 0, 0x22}, true, 0x22, 0x11, 0},
        {"flags of 3 bytes", 2, {0, 0, 0x33}, true, 0x22, 0x22, 0},
        {"another kind", 7, {}, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run([&] { m2_push(RELM_PUSH_ROOM_DATA, relm_room_data_build({77, c.kind, c.data})); });
        const std::vector<m2_queued> ev = events(kRoomCb);
        ASSERT_EQ(ev.size(), c.raised ? 1u : 0u);
        if (!c.raised)
            continue;
        EXPECT_EQ(ev[0].args[2], 0x1106u);
        std::memset(vm_base + kBuf, 0, 0x2000);
        m2_get_event_data(id, static_cast<uint32_t>(ev[0].args[3]), kBuf, 0x2000);
        EXPECT_EQ(peek_be32(kBuf), kBuf + 40);   // the room data internal after the head
        if (c.flags_new || c.flags_prev) {
            EXPECT_EQ(peek_be32(peek_be32(kBuf + 4)), c.flags_new);
            EXPECT_EQ(peek_be32(peek_be32(kBuf + 8)), c.flags_prev);
        } else {
            EXPECT_EQ(peek_be32(kBuf + 4), 0u);
        }
        EXPECT_EQ(peek_be32(kBuf + 32), c.attr_count);
        if (c.attr_count) {
            const uint32_t list_at = peek_be32(kBuf + 28);
            EXPECT_EQ(peek_be32(list_at), peek_be32(kBuf + 40 + 64));
            EXPECT_EQ(peek_be32(list_at + 4), peek_be32(kBuf + 40 + 64) + 12);
        }
    }
    np_m2_context_view v;
    np_m2_context(id, &v);
    EXPECT_EQ(v.external_count, 2u);
    EXPECT_EQ(v.internal_count, 2u);
    EXPECT_EQ(v.flags, 0x22u);
}

TEST_F(M2Push, RoomMessagesCarryTheirSenderAndCast)
{
    const uint32_t id = started();
    join(id, room_of(2));
    const struct {
        const char* name;
        uint16_t source, destination;
        const char* sender;
        uint8_t cast;
        uint16_t dest_field;
    } cases[] = {
        {"to everyone", 2, 0, "Peer2", 4, 1},
        {"to the player", 2, 1, "Peer2", 1, 1},
        {"from a stranger", 9, 0, "", 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relm_room_message m;
        m.room_id = 77;
        m.source = c.source;
        m.destination = c.destination;
        m.data.assign(1024, 0x5A);
        run([&] { m2_push(RELM_PUSH_MESSAGE, relm_message_push_build(m)); });
        const std::vector<m2_queued> q = events(kMsgCb);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].args[1], 77u);
        EXPECT_EQ(q[0].args[2], c.source);
        EXPECT_EQ(q[0].args[3], 0x2102u);
        EXPECT_EQ(q[0].args[7], 0x73u);
        ASSERT_EQ(m2_get_event_data(id, static_cast<uint32_t>(q[0].args[4]), kBuf, 0x1000), q[0].args[6]);
        EXPECT_EQ(vm_base[kBuf + 1], c.cast);
        EXPECT_EQ(vm_be16_at(vm_base + peek_be32(kBuf + 4)), c.dest_field);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + peek_be32(kBuf + 8))), c.sender);
        EXPECT_EQ(peek_be32(kBuf + 16), 1024u);
        EXPECT_EQ(vm_base[peek_be32(kBuf + 12) + 1023], 0x5A);
    }
}

TEST_F(M2Push, RemovalEndsTheRoomWithDeadToEveryOtherMember)
{
    FakeClock clock;
    const uint32_t id = started();
    join(id, room_of(3));
    run([] { m2_push(RELM_PUSH_REMOVED, relm_room_id_build(77)); });
    const std::vector<m2_queued> ev = events(kRoomCb);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].args[2], 0x1103u);
    ASSERT_EQ(m2_get_event_data(id, static_cast<uint32_t>(ev[0].args[3]), kBuf, 28), 28u);
    EXPECT_EQ(vm_base[kBuf], 2);
    EXPECT_EQ(events(kSigCb).size(), 2u);
    clock.advance_ms(2000);
    run([] { np_m2_tick(); });
    EXPECT_TRUE(events(kSigCb).empty());
    // Out of the room, pushes for it are ignored.
    run([&] { m2_push(RELM_PUSH_MEMBER_LEFT, left(77, 2, 1)); });
    EXPECT_TRUE(events(kRoomCb).empty());
}

TEST_F(M2Push, AFullRoomTakesNoSeventeenthMember)
{
    const uint32_t id = started();
    join(id, room_of(16));
    run([&] { m2_push(RELM_PUSH_MEMBER_JOINED, joined(77, 17, "Extra")); });
    EXPECT_TRUE(events(kRoomCb).empty());
    np_m2_context_view v;
    np_m2_context(id, &v);
    EXPECT_EQ(v.member_count, 16u);
}

TEST_F(M2Push, ConnectionStatusAnswersForTheCurrentRoomOnly)
{
    const uint32_t id = started();
    join(id, room_of(2));
    const uint32_t status = kArrays, addr = kArrays + 8, port = kArrays + 16;
    const struct {
        const char* name;
        uint64_t room;
        uint16_t member;
        uint32_t status, addr;
        uint16_t port;
    } cases[] = {
        {"a member", 77, 2, 2, 0x0A000002, 3660},
        {"another room", 78, 2, 0, 0, 0},
        {"no such member", 77, 5, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(vm_base + kArrays, 0xFF, 24);
        run([&] {
            EXPECT_EQ(sceNpMatching2SignalingGetConnectionStatus(id, c.room, c.member, status, addr, port, 0, 0), 0u);
        });
        EXPECT_EQ(peek_be32(status), c.status);
        EXPECT_EQ(peek_be32(addr), c.addr);
        EXPECT_EQ(vm_be16_at(vm_base + port), c.port);
    }
    EXPECT_EQ(sceNpMatching2SignalingGetConnectionStatus(9, 77, 2, status, addr, port, 0, 0), M2_ERR_BAD_CONTEXT);
}

} // namespace
