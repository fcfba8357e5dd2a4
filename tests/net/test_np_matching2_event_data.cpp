// Matching2's answer data: the layouts the title reads, byte for byte, the
// event store's keys and slots, and the copy into the title's buffer with its
// pointers relocated.
#include "runtime/net/np_m2_event_data.h"

#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hex(const uint8_t* p, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof(b), "%02x", p[i]);
        out += b;
        if (i % 16 == 15 && i + 1 < n)
            out += '\n';
        else if (i % 4 == 3 && i + 1 < n)
            out += ' ';
    }
    return out;
}

m2_attr bin_attr(uint16_t id, const char* data)
{
    m2_attr a{};
    a.id = id;
    a.kind = 1;
    a.len = static_cast<uint16_t>(std::strlen(data));
    std::memcpy(a.data, data, a.len);
    return a;
}

// Room 0x1122334455667788 with 4 slots: "Host" (member 1, owner) with
// attribute 0x5B "ab", "Guest" (member 2, the player) without attributes,
// and the room's internal attribute 0x57 with empty data.
m2_room two_member_room()
{
    m2_room r{};
    r.joined = 1;
    r.room_id = 0x1122334455667788ull;
    r.own_member = 2;
    r.owner_member = 1;
    r.max_slots = 4;
    r.flags = 0x00000040;
    r.internal.attrs[0] = bin_attr(0x57, "");
    r.internal.count = 1;
    r.member_count = 2;
    m2_member& host = r.members[0];
    host.member_id = 1;
    std::strcpy(host.online_id, "Host");
    host.join_us = 1700000000000000ull;
    host.attrs.attrs[0] = bin_attr(0x5B, "ab");
    host.attrs.count = 1;
    m2_member& guest = r.members[1];
    guest.member_id = 2;
    std::strcpy(guest.online_id, "Guest");
    guest.join_us = 1700000001000000ull;
    return r;
}

class M2EventData : public GuestMemoryTest {};

// Offsets: room 0x000, host member 0x048 (user info 0x04C, name block 0x0A0,
// zero block 0x0D0, attribute 0x150 with its data at 0x15C), guest member
// 0x160 (user info 0x164, blocks 0x1B8 and 0x1E8), room attribute 0x268 with
// its reserved byte at 0x274, the last.
TEST_F(M2EventData, ARoomDataInternalWithTwoMembersIsLaidOutAsTheTitleReadsIt)
{
    m2_reply b;
    const m2_room room = two_member_room();
    ASSERT_EQ(rb_room_internal(b, room), 0u);
    ASSERT_EQ(b.size(), 0x275u);
    const auto at = [&](uint32_t off, uint32_t n) { return hex(b.data.data() + off, n); };
    // The room: ids, slots, first member, own (guest), owner (host), flags, attributes.
    EXPECT_EQ(at(0, 72), "00010000 00000001 00000000 00000000\n"
                         "11223344 55667788 00000000 00000000\n"
                         "00000004 00000048 00000002 00000160\n"
                         "00000048 00000000 00000000 00000040\n"
                         "00000268 00000001");
    // The host: next member, user info (ID, name and zero block pointers),
    // join date, member id, owner flag, the byte 2, its attribute array.
    EXPECT_EQ(at(0x48, 88), "00000160 486f7374 00000000 00000000\n"
                            "00000000 00000000 00000000 00000000\n"
                            "00000000 00000000 000000a0 000000d0\n"
                            "00060a24 181e4000 00010000 80000000\n"
                            "00000000 00000000 02000000 00000150\n"
                            "00000001 00000000");
    EXPECT_EQ(at(0xA0, 8), "486f7374 00000000");
    EXPECT_EQ(at(0x150, 16), "005b0000 0000015c 00000002 61620000");
    // The guest: last in the chain, no owner flag, no attributes.
    EXPECT_EQ(at(0x160, 4), "00000000");
    EXPECT_EQ(at(0x160 + 56, 8), "00020000 00000000");
    EXPECT_EQ(at(0x160 + 76, 8), "00000000 00000000");
    // Empty data still points at a byte of its own.
    EXPECT_EQ(at(0x268, 12), "00570000 00000274 00000000");
    EXPECT_EQ(b.ptrs.size(), 12u);
}

TEST_F(M2EventData, FetchingCopiesTheDataAndRelocatesEveryPointerToTheBuffer)
{
    m2_reply b;
    rb_room_internal(b, two_member_room());
    const std::vector<uint8_t> data = b.data;
    const uint32_t key = m2_store_event(b);
    EXPECT_TRUE(b.data.empty());
    // The same key twice, into two buffers: each relocated to its own.
    for (uint32_t buf : {0x10000u, 0x20008u}) {
        SCOPED_TRACE(buf);
        ASSERT_EQ(m2_get_event_data(1, key, buf, 0x1000), data.size());
        EXPECT_EQ(peek_be32(buf + 36), buf + 0x48);
        EXPECT_EQ(peek_be32(buf + 44), buf + 0x160);
        EXPECT_EQ(peek_be32(buf + 0x48), buf + 0x160);   // the chain
        EXPECT_EQ(peek_be32(buf + 0x160), 0u);            // its end stays 0
        EXPECT_EQ(peek_be32(buf + 0x150 + 4), buf + 0x15C);
        EXPECT_EQ(peek_be32(buf + 0x268 + 4), buf + 0x274);
        EXPECT_EQ(peek_be64(buf + 16), 0x1122334455667788ull);
        EXPECT_EQ(std::memcmp(vm_base + buf + 0x150, data.data() + 0x150, 4), 0);
    }
}

TEST_F(M2EventData, AShortBufferGetsThePartThatFitsWithOnlyItsPointersRelocated)
{
    m2_reply b;
    rb_room_internal(b, two_member_room());
    const uint32_t key = m2_store_event(b);
    const uint32_t buf = 0x10000;
    poke_be32(buf + 0x48, 0xDEADBEEF);
    // 0x4A bytes: the room's pointers are in, the host's next pointer only half.
    ASSERT_EQ(m2_get_event_data(1, key, buf, 0x4A), 0x4Au);
    EXPECT_EQ(peek_be32(buf + 36), buf + 0x48);
    EXPECT_EQ(peek_be32(buf + 64), buf + 0x268);   // relocated though its target was cut off
    EXPECT_EQ(peek_be32(buf + 0x48) >> 16, 0x0000u);
    EXPECT_EQ(peek_be32(buf + 0x48) & 0xFFFF, 0xBEEFu);   // beyond the copy: untouched
}

TEST_F(M2EventData, KeySixtyFiveTakesTheSlotOfKeyOne)
{
    uint32_t first = 0, last = 0;
    for (uint32_t i = 1; i <= 65; ++i) {
        m2_reply b;
        b.put32(rb_alloc(b, 4, 4), i);
        last = m2_store_event(b);
        if (i == 1)
            first = last;
    }
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 65u);
    EXPECT_EQ(m2_get_event_data(1, 1, 0x10000, 16), M2_ERR_NO_EVENT);
    ASSERT_EQ(m2_get_event_data(1, 65, 0x10000, 16), 4u);
    EXPECT_EQ(peek_be32(0x10000), 65u);
    ASSERT_EQ(m2_get_event_data(1, 2, 0x10000, 16), 4u);
    EXPECT_EQ(peek_be32(0x10000), 2u);
}

TEST_F(M2EventData, AWrappedKeyCounterSkipsZero)
{
    m2_events_set_next_key(0xFFFFFFFF);
    m2_reply a, b;
    rb_alloc(a, 4, 4);
    rb_alloc(b, 4, 4);
    EXPECT_EQ(m2_store_event(a), 0xFFFFFFFFu);
    EXPECT_EQ(m2_store_event(b), 1u);
    // Key 0 is "no data", whatever slot 0 holds.
    EXPECT_EQ(m2_get_event_data(1, 0, 0x10000, 16), M2_ERR_NO_EVENT);
}

TEST_F(M2EventData, FetchErrorsLeaveTheBufferAlone)
{
    m2_reply b;
    b.put32(rb_alloc(b, 8, 4), 0x12345678);
    const uint32_t key = m2_store_event(b);
    const struct {
        const char* name;
        uint32_t key, buf, size, answer;
    } cases[] = {
        {"no buffer", key, 0, 8, M2_ERR_INVALID},
        {"unknown key", key + 1, 0x10000, 8, M2_ERR_NO_EVENT},
        {"a buffer running past the guest space", key, 0xFFFFFFFC, 8, M2_ERR_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m2_get_event_data(1, c.key, c.buf, c.size), c.answer);
    }
    EXPECT_EQ(peek_be32(0x10000), 0u);
    EXPECT_EQ(m2_get_event_data(1, key, 0xFFFFFFF8, 8), 8u);
    EXPECT_EQ(peek_be32(0xFFFFFFF8), 0x12345678u);
}

} // namespace
