// The relay service's wire format: frames cut and written as the service and
// the system send them, the payload forms and the UDP control packets byte
// for byte.
#include "runtime/net/relm_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns pairs of hex digits into bytes. Spaces between pairs only mark the fields for the reader.
relm_bytes hex(const char* text)
{
    relm_bytes out;
    // Asking for two characters keeps the loop inside the text. A single digit left at the end is
    // dropped.
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

TEST(RelmWire, ServiceFramesCutByTypeAndLength)
{
    const struct {
        const char* name;
        const char* bytes;
        // Bytes the cut consumes, head included, or 0 while the frame is incomplete. In the first
        // row that is 3 + 6 = 9, and of the 6 the id takes four, leaving a payload of 2.
        size_t taken;
        uint8_t type;
        // A reply has an id only when its length has room for four bytes. At length 3 the id reads
        // as 0 and all three bytes are payload.
        uint32_t id;
        size_t len;
    } cases[] = {
        {"reply with an id", "93 0006 00000007 aabb", 9, 0x93, 7, 2},
        {"reply of length 3 has no id", "93 0003 000001", 6, 0x93, 0, 3},
        {"reply of length 0", "8f 0000", 3, 0x8F, 0, 0},
        {"reply of length 4 is an id alone", "b0 0004 00000009", 7, 0xB0, 9, 0},
        {"push carries no id", "a5 0008 0000000000000001", 11, 0xA5, 0, 8},
        {"head not complete", "93 00", 0, 0, 0, 0},
        {"body not complete", "93 0006 00000007 aa", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const relm_bytes b = hex(c.bytes);
        relm_frame f;
        ASSERT_EQ(relm_frame_cut(b.data(), b.size(), &f), c.taken);
        // Nothing was cut, so `f` holds no frame to compare.
        if (!c.taken)
            continue;
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.len, c.len);
    }
}

TEST(RelmWire, APushAndAReplyOfLengthTwentyDifferInTheirPayload)
{
    relm_bytes push = {0xA4, 0x00, 0x14};
    // Both frames are 23 bytes with the same length field. Only the type tells that the reply's
    // first four bytes are an id, so its payload is 16 where the push has 20.
    push.resize(3 + 20, 0x11);
    relm_bytes reply = {0x93, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05};
    reply.resize(3 + 20, 0x22);
    relm_frame f;
    ASSERT_EQ(relm_frame_cut(push.data(), push.size(), &f), 23u);
    EXPECT_EQ(f.len, 20u);
    EXPECT_EQ(f.id, 0u);
    ASSERT_EQ(relm_frame_cut(reply.data(), reply.size(), &f), 23u);
    EXPECT_EQ(f.len, 16u);
    EXPECT_EQ(f.id, 5u);
}

TEST(RelmWire, FramesOfTheSystemHoldAtMost65531PayloadBytes)
{
    relm_bytes out;
    const relm_bytes big(65532, 0x5A);
    // The id counts toward the 16-bit length, and 4 + 65532 = 65536 no longer fits. The writer
    // must refuse before it appends anything, or half a frame would stay in the stream.
    EXPECT_FALSE(relm_frame_write(out, 0x15, 1, big.data(), 65532));
    EXPECT_TRUE(out.empty());
    // The largest frame there is: 4 + 65531 = 65535, which is the ffff in the head below.
    ASSERT_TRUE(relm_frame_write(out, 0x15, 0x01020304, big.data(), 65531));
    ASSERT_EQ(out.size(), 7u + 65531u);
    EXPECT_EQ(relm_bytes(out.begin(), out.begin() + 7), hex("15 ffff 01020304"));
    relm_frame f;
    ASSERT_EQ(relm_frame_cut_request(out.data(), out.size(), &f), out.size());
    EXPECT_EQ(f.id, 0x01020304u);
    EXPECT_EQ(f.len, 65531u);

    out.clear();
    // Without a payload the length is still 4, for the id.
    relm_frame_write(out, RELM_KEEPALIVE, 3, nullptr, 0);
    EXPECT_EQ(out, hex("02 0004 00000003"));
}

TEST(RelmWire, LoginIsThirtyBytesAndItsAnswerComesInThreeSizes)
{
    const relm_bytes login = relm_login_build({"NPWR99999_00", "Player_1", 3658});
    // Twelve bytes of communication ID, the online ID filled with zeros to sixteen, and the port
    // with its high byte first: 3658 is 0e4a. That makes 12 + 16 + 2 = 30.
    EXPECT_EQ(login, hex("4e50575239393939395f3030 506c617965725f31 0000000000000000 0e4a"));
    relm_login back;
    ASSERT_TRUE(relm_login_parse(login.data(), login.size(), &back));
    // The names must come back without the zeros that filled their fields.
    EXPECT_EQ(back.comm_id, "NPWR99999_00");
    EXPECT_EQ(back.online_id, "Player_1");
    EXPECT_EQ(back.p2p_port, 3658);

    const struct {
        const char* bytes;
        bool ok;
        uint32_t token;
        // Only the lowest bit of the thirteenth byte counts: 01 offers the relay, while fe does
        // not, although it is not zero.
        bool relay;
    } answers[] = {
        {"00000007 0a000001", true, 0, false},
        {"00000007 0a000001 cafef00d", true, 0xCAFEF00D, false},
        {"00000007 0a000001 cafef00d 01", true, 0xCAFEF00D, true},
        {"00000007 0a000001 cafef00d fe", true, 0xCAFEF00D, false},
        {"00000007 0a0000", false, 0, false},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.bytes);
        const relm_bytes b = hex(a.bytes);
        relm_login_answer got;
        ASSERT_EQ(relm_login_answer_parse(b.data(), b.size(), &got), a.ok);
        // The seven-byte answer can't hold both user id and address, so it is refused as a whole
        // and has no fields to check.
        if (!a.ok)
            continue;
        EXPECT_EQ(got.user_id, 7u);
        // The address stays in network order, so index 0 is the first number of the dotted form,
        // here 0a.
        EXPECT_EQ(got.public_ip[0], 10);
        EXPECT_EQ(got.token, a.token);
        EXPECT_EQ(got.relay, a.relay);
    }
}

TEST(RelmWire, AttributeListsStopAtTheFirstAttributeThatDoesNotFit)
{
    const struct {
        const char* name;
        const char* bytes;
        // False only when the list claims more bytes than the payload has, as with a count of 9
        // and 7 bytes following. An attribute that does not fit within the list ends the reading
        // but is no failure.
        bool ok;
        // Attributes read before the first bad one. An integer takes 2 + 1 + 4 = 7 bytes and a
        // binary five plus its data, so the first row's 7 + 5 fills its list of 12 exactly.
        size_t taken;
    } cases[] = {
        {"integer and binary", "000c 0001 00 00000005 0002 01 0000", true, 2},
        {"integer cut short", "0006 0001 00 000000", true, 0},
        {"binary head past the list", "000a 0001 00 00000005 0002 01", true, 1},
        {"binary data past the list", "000d 0001 00 00000005 0002 01 0002 ff", true, 1},
        {"binary longer than 256", "0105 0001 01 0101", true, 0},
        {"list shorter than 3", "0002 0001", true, 0},
        {"count past the payload", "0009 0001 00 00000005", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relm_bytes b = hex(c.bytes);
        // The text gives only the start of this list. Zeros fill it to its stated 0x105 bytes, so
        // that it is not turned down for running past the payload.
        if (std::string(c.name) == "binary longer than 256")
            b.resize(2 + 0x105, 0);
        size_t at = 0;
        std::vector<relm_attr> attrs;
        ASSERT_EQ(relm_attrs_read(b.data(), b.size(), &at, &attrs), c.ok);
        EXPECT_EQ(attrs.size(), c.taken);
        if (c.ok) {
            // Even when reading stopped early, the position moves to the end of the list, so
            // whatever follows it is read from the right place.
            EXPECT_EQ(at, b.size());
        }
    }

    std::vector<relm_attr> many(20, relm_attr{3, 0, 9, {}});
    relm_bytes out;
    relm_attrs_write(out, many);
    // The writer stops at 16 attributes: the 20 given here leave two count bytes and 16 times 7,
    // so 114 bytes.
    EXPECT_EQ(out.size(), 2u + 16 * 7);
}

TEST(RelmWire, RoomBodiesRoundTripAndABrokenMemberFailsTheBody)
{
    relm_room r;
    // Eight different bytes, so a swapped order or a lost half would show in the round trip.
    r.room_id = 0x1122334455667788ull;
    r.own_member = 2;
    r.owner_member = 1;
    r.max_slots = 8;
    r.flags = 0x40;
    r.external = {{1, 0, 77, {}}};
    relm_member m;
    m.member_id = 1;
    m.user_id = 42;
    m.online_id = "Host";
    m.ip[0] = 192;
    m.port = 3658;
    m.attrs = {{0x5C, 1, 0, {1, 2, 3}}};
    // Two members that differ only in their id, which proves that the second is read from where
    // the first ends, behind its name and attributes.
    r.members = {m, m};
    r.members[1].member_id = 2;
    const relm_bytes b = relm_room_build(r);
    relm_room back;
    ASSERT_TRUE(relm_room_parse(b.data(), b.size(), &back));
    EXPECT_EQ(back.room_id, r.room_id);
    ASSERT_EQ(back.members.size(), 2u);
    EXPECT_EQ(back.members[1].member_id, 2);
    EXPECT_EQ(back.members[0].online_id, "Host");
    EXPECT_EQ(back.members[0].port, 3658);
    ASSERT_EQ(back.members[0].attrs.size(), 1u);
    EXPECT_EQ(back.members[0].attrs[0].data, (relm_bytes{1, 2, 3}));
    // One missing byte breaks the last member, and the whole body is refused instead of coming
    // back with one member fewer.
    EXPECT_FALSE(relm_room_parse(b.data(), b.size() - 1, &back));

    const relm_bytes d = relm_room_data_build({5, 2, relm_u32_build(0x80)});
    // The value makes up four of these bytes. The other eleven are the fields in front of it.
    EXPECT_EQ(d.size(), 15u);
}

TEST(RelmWire, RankingEntriesNeedTheirCommentAndDate)
{
    // The second entry has an empty comment and no date, values that must still take their place
    // in the encoding.
    relm_ranking r{3, {{1, "A", 100, "gg", 1700000000}, {2, "B", 90, "", 0}}};
    const relm_bytes b = relm_ranking_build(r);
    relm_ranking back;
    ASSERT_TRUE(relm_ranking_parse(b.data(), b.size(), &back));
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].comment, "gg");
    EXPECT_EQ(back.entries[0].date, 1700000000u);
    // Unlike a room body, a ranking cut short still parses. The entry that lost its last byte is
    // dropped and the complete one before it stays.
    ASSERT_TRUE(relm_ranking_parse(b.data(), b.size() - 1, &back));
    EXPECT_EQ(back.entries.size(), 1u);
    // Five bytes do not even hold the fields in front of the entries, and that does fail.
    EXPECT_FALSE(relm_ranking_parse(b.data(), 5, &back));
}

TEST(RelmWire, ControlPacketsByteForByte)
{
    const uint8_t local[4] = {192, 168, 1, 20};
    uint8_t probe[RELM_PROBE_SIZE];
    relm_probe_write(probe, 0x01020304, 0xA0B0C0D0, local);
    // Four bytes of "RELM", the type, two 32-bit numbers with the high byte first, and the local
    // address as it stands: 17 bytes.
    EXPECT_EQ(relm_bytes(probe, probe + sizeof probe), hex("52454c4d 01 01020304 a0b0c0d0 c0a80114"));

    uint8_t punch[RELM_PUNCH_SIZE];
    relm_punch_write(punch, 9);
    EXPECT_EQ(relm_bytes(punch, punch + sizeof punch), hex("52454c4d 02 00000009"));

    uint8_t wrapped[32];
    // The head is 4 + 1 + 3 * 4 = 17 bytes, so three bytes of data need 20. With room for 19 the
    // result is 0.
    EXPECT_EQ(relm_relay_wrap(wrapped, 19, 1, 2, 3, "hi!", 3), 0u);
    ASSERT_EQ(relm_relay_wrap(wrapped, 20, 1, 2, 3, "hi!", 3), 20u);
    EXPECT_EQ(relm_bytes(wrapped, wrapped + 20), hex("52454c4d 03 00000001 00000002 00000003 686921"));

    const relm_bytes answer = hex("52454c4d 81 cb007101 1f90");
    uint8_t ip[4];
    uint16_t port;
    ASSERT_TRUE(relm_probe_answer_parse(answer.data(), answer.size(), ip, &port));
    EXPECT_EQ(ip[0], 0xCB);
    // 1f90 is 8080 once the parser has turned it from network order.
    EXPECT_EQ(port, 8080);
    // The answer is 4 + 1 + 4 + 2 = 11 bytes, so ten cut the port in half.
    EXPECT_FALSE(relm_probe_answer_parse(answer.data(), 10, ip, &port));

    const relm_bytes in = hex("52454c4d 03 00000007 abcd");
    uint32_t source;
    const uint8_t* inner;
    size_t inner_len;
    // A datagram from the relay names only its source, so its head is 9 bytes where the one sent
    // to the relay has 17. The remaining two bytes are the inner datagram.
    ASSERT_TRUE(relm_relay_unwrap(in.data(), in.size(), &source, &inner, &inner_len));
    EXPECT_EQ(source, 7u);
    EXPECT_EQ(inner_len, 2u);
    EXPECT_EQ(inner[0], 0xAB);
    // "RELM", type 3 and fewer than 4 more bytes: a control packet, but no datagram.
    const relm_bytes short_relay = hex("52454c4d 03 000000");
    EXPECT_TRUE(relm_is_control(short_relay.data(), short_relay.size()));
    EXPECT_FALSE(relm_relay_unwrap(short_relay.data(), short_relay.size(), &source, &inner, &inner_len));
    // The four letters alone are not enough. Without a type byte the packet does not count as
    // control.
    EXPECT_FALSE(relm_is_control(short_relay.data(), 4));
}

TEST(RelmWire, StreamPushesAndLegFrames)
{
    const relm_bytes push = relm_stream_push_build(5, 6);
    EXPECT_EQ(push.size(), 8u);
    uint32_t stream, from;
    EXPECT_TRUE(relm_stream_push_parse(push.data(), 8, &stream, &from));
    // A push is two 32-bit numbers, so at seven bytes the second is incomplete.
    EXPECT_FALSE(relm_stream_push_parse(push.data(), 7, &stream, &from));
    // Only the connect frame ends in a port, 80 as 0050. Its length is 4 for the id, 12 for three
    // numbers and 2 for the port, so 0x12, while the accept frame stops at 0x10.
    EXPECT_EQ(relm_leg_frame_build({RELM_STREAM_CONNECT, 1, 2, 3, 80}),
              hex("30 0012 00000001 00000001 00000002 00000003 0050"));
    EXPECT_EQ(relm_leg_frame_build({RELM_STREAM_ACCEPT, 1, 2, 5, 0}),
              hex("31 0010 00000001 00000001 00000002 00000005"));
    const relm_bytes hint = relm_route_hint_build(4, 1);
    uint32_t user;
    uint8_t flags;
    ASSERT_TRUE(relm_route_hint_parse(hint.data(), hint.size(), &user, &flags));
    EXPECT_EQ(user, 4u);
    EXPECT_EQ(flags, 1);
    // Twelve bytes are too few for a hint, so the parser has to refuse them and not hand out a
    // partial result.
    EXPECT_FALSE(relm_route_hint_parse(hint.data(), 12, &user, &flags));
}

} // namespace
