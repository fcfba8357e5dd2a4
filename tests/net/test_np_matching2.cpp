// sceNpMatching2 without a server: contexts and their events, requests and
// their answers, the room search, room requests byte for byte, and the
// answers fed to the handlers as the service would send them.
#include "runtime/net/np_m2_event_data.h"
#include "runtime/net/np_online.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/net/relm_test_kit.h"
#include "tests/net/test_np_matching2_kit.h"

#include <string>

namespace {

using M2Contexts = M2Test;

// Term has to drop the contexts as well as the library. Slot 1 was taken before it, so a view of
// slot 1 that reads unused after the second init shows that nothing survived. The view can be read
// for an unused slot too, which is why np_m2_context is asserted to succeed first.
TEST_F(M2Contexts, InitTwiceIsRefusedAndTermThenInitClearsEveryContext)
{
    EXPECT_EQ(init(), 0u);
    EXPECT_EQ(init(), M2_ERR_ALREADY_INIT);
    const uint32_t id = create();
    ASSERT_EQ(id, 1u);
    EXPECT_EQ(sceNpMatching2Term(0, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(create(), 0u);   // no library: 0x80022C01
    EXPECT_EQ(sceNpMatching2CreateContext(0, kCommId, 0, kCtxOut, 0, 0, 0, 0), M2_ERR_NOT_INIT);
    EXPECT_EQ(init(), 0u);
    np_m2_context_view v;
    ASSERT_TRUE(np_m2_context(1, &v));
    EXPECT_FALSE(v.used);
}

TEST_F(M2Contexts, EightContextsAndTheNinthIsRefused)
{
    init();
    for (uint32_t i = 1; i <= 8; ++i)
        EXPECT_EQ(create(), i);
    EXPECT_EQ(sceNpMatching2CreateContext(0, kCommId, 0, kCtxOut, 0, 0, 0, 0), M2_ERR_NO_CONTEXT);
    // With all eight ids taken, freeing 3 leaves one gap, and the next create must hand out 3
    // again instead of counting on to 9.
    EXPECT_EQ(sceNpMatching2DestroyContext(3, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(create(), 3u);
    // 9 lies one past the last id, so this covers the upper bound of the id check, not just an
    // unused slot.
    EXPECT_EQ(sceNpMatching2DestroyContext(9, 0, 0, 0, 0, 0, 0, 0), M2_ERR_BAD_CONTEXT);
}

TEST_F(M2Contexts, StartQueuesItsEventWithTheRelayUpOrDown)
{
    // ContextStart returns 0 in both rows: a relay that cannot be reached shows only in the queued
    // event, through its event, cause and error values. A caller that looks at the return value
    // alone cannot tell the two apart.
    const struct {
        const char* name;
        uint32_t connect_rc;
        uint64_t event, cause, error;
        bool started;
    } cases[] = {
        {"reached", 0, 0x6F02, 11, 0, true},
        {"not reached", 0xFFFFFFFF, 0x6F01, 10, M2_ERR_NOT_STARTED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row begins from a fresh runtime and an empty fake. connect_rc must be in place
        // before the start, whose outcome depends on it.
        runtime_reset_for_tests();
        fake().clear();
        fake().connect_rc = c.connect_rc;
        init();
        const uint32_t id = create();
        sceNpMatching2RegisterContextCallback(id, kCtxCb, 0x71, 0, 0, 0, 0, 0);
        EXPECT_EQ(sceNpMatching2ContextStart(id, 0, 0, 0, 0, 0, 0, 0), 0u);
        // The context callback gets the context id, event, cause and error, then the argument
        // given at registration, here 0x71. Exactly one entry may be queued, for the failed start
        // too.
        const std::vector<m2_queued> q = fake().take(kCtxCb);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].args[0], id);
        EXPECT_EQ(q[0].args[1], c.event);
        EXPECT_EQ(q[0].args[2], c.cause);
        EXPECT_EQ(q[0].args[3], c.error);
        EXPECT_EQ(q[0].args[4], 0x71u);
        // A request needs the started context.
        EXPECT_EQ(sceNpMatching2GetServerInfo(id, 0, 0, 0, 0, 0, 0, 0), c.started ? 0u : M2_ERR_NOT_STARTED);
    }
}

TEST_F(M2Contexts, TheImmediateRequestsAnswerAtOnceThroughTheQueue)
{
    const uint32_t id = started();
    // Each row gives the event id and the size of the event data. A size of 0 means that the
    // answer carries no data, and its key must then be 0 as well.
    const struct {
        const char* name;
        uint64_t (*call)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
        uint16_t event;
        uint32_t size;
    } cases[] = {
        {"server info", sceNpMatching2GetServerInfo, 0x0001, 4},
        {"world list", sceNpMatching2GetWorldInfoList, 0x0002, 68},
        {"server context", sceNpMatching2CreateServerContext, 0x0009, 0},
        {"server context gone", sceNpMatching2DeleteServerContext, 0x000A, 0},
        {"ping", sceNpMatching2SignalingGetPingInfo, 0x0E01, 24},
    };
    // Request ids run on across the rows and across different calls: the first is 1 and the fifth
    // is 5. The id written to kReqOut must match the one the callback gets, since a title pairs
    // the answer with its request by it.
    uint32_t req = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(id, 0, 0, kReqOut, 0, 0, 0, 0), 0u);
        EXPECT_EQ(peek_be32(kReqOut), ++req);
        const std::vector<m2_queued> q = fake().take(kReqCb);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].args[1], req);
        EXPECT_EQ(q[0].args[2], c.event);
        EXPECT_EQ(q[0].args[4], 0u);
        EXPECT_EQ(q[0].args[5], c.size);
        EXPECT_EQ(q[0].args[6], 0x75u);
        EXPECT_EQ(q[0].args[3] != 0, c.size != 0);
        if (c.size) {
            // The key from the callback's fourth argument fetches the data, and the return value
            // is the number of bytes. The limit of 256 is above the largest row, 68, so no answer
            // here is cut.
            EXPECT_EQ(m2_get_event_data(id, static_cast<uint32_t>(q[0].args[3]), kBuf, 256), c.size);
        }
    }
    // kBuf still holds the data of the last row that had some, so the ping must stay the last row
    // with a size in the table for these two checks to hold.
    EXPECT_EQ(peek_be32(kBuf), 0x00010000u);    // the ping's server id
    EXPECT_EQ(peek_be32(kBuf + 16), 30000u);     // and its round trip
    // Not started: refused, and no callback follows.
    EXPECT_EQ(sceNpMatching2ContextStop(id, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(sceNpMatching2CreateServerContext(id, 0, 0, 0, 0, 0, 0, 0), M2_ERR_NOT_STARTED);
    EXPECT_TRUE(fake().take(kReqCb).empty());
}

// The NP manager calls NP online whenever the relay service is configured,
// while a context's start fails when that service cannot be reached.
TEST_F(M2Contexts, NpIsOnlineWhileAStartFailsForAnUnreachableService)
{
    // This case needs a start that tries the address in RELM_SERVER, so the fake is not to answer
    // for the relay. The queued callbacks are still collected through the fake below.
    np_m2_set_relay(nullptr);
    // Nothing listens on port 1 of the loopback address.
    EnvGuard env{{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", "127.0.0.1:1"}, {"PS3_NP_ONLINE_ID", "Tester"}};
    // The reset follows the change of environment, so the runtime set up from here on sees the new
    // settings and holds no context from the fixture.
    runtime_reset_for_tests();
    EXPECT_TRUE(np_relm_enabled());
    init();
    const uint32_t id = create();
    sceNpMatching2RegisterContextCallback(id, kCtxCb, 0x71, 0, 0, 0, 0, 0);
    log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(sceNpMatching2ContextStart(id, 0, 0, 0, 0, 0, 0, 0), 0u); });
    const std::vector<m2_queued> q = fake().take(kCtxCb);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].args[1], 0x6F01u);
    EXPECT_EQ(q[0].args[3], M2_ERR_NOT_STARTED);
    // Asked again after the failed start: the failure belongs to the context and must not turn NP
    // offline.
    EXPECT_TRUE(np_relm_enabled());
    EXPECT_EQ(sceNpMatching2GetServerInfo(id, 0, 0, 0, 0, 0, 0, 0), M2_ERR_NOT_STARTED);
}

// --- SearchRoom ---

struct search_case {
    const char* name;
    uint32_t range_start, range_max, flag_filter, flag_attrs;
    std::vector<std::array<uint32_t, 3>> filters;   // operator, id, value
    std::vector<uint32_t> listed;                   // room ids, in order
    uint32_t matches;
};

// Builds a room whose one external attribute is 0x4C. Kind 0 makes it an integer with `level` as
// its value. With binary_level it is kind 1 with two data bytes, so that the same id can be
// present in a form an integer filter must not accept.
relm_room_record search_room(uint64_t id, uint8_t members, uint8_t slots, uint32_t level, bool binary_level = false)
{
    relm_room_record r;
    r.room_id = id;
    r.owner_id = "Owner" + std::to_string(id);
    r.members = members;
    r.max_slots = slots;
    relm_attr a;
    a.id = 0x4C;
    a.kind = binary_level ? 1 : 0;
    a.value = level;
    if (binary_level)
        a.data = {1, 2};
    r.external.push_back(a);
    return r;
}

// Runs a search from the title's parameter block to the event data the title reads. Each call
// starts a context of its own, so a test that searches more than once resets the runtime and
// clears the fake in between.
class M2Search : public M2Test {
protected:
    // The answer of a search with `c`'s parameters over `rooms`.
    std::vector<uint8_t> search(const search_case& c, const std::vector<relm_room_record>& rooms, uint32_t* size)
    {
        const uint32_t id = started();
        // The block is zeroed first because the pair at +40 and +44 is not written here and must
        // not keep values from an earlier use of the memory.
        std::memset(vm_base + kParam, 0, 56);
        poke_be32(kParam + 16, c.range_start);
        poke_be32(kParam + 20, c.range_max);
        poke_be32(kParam + 24, c.flag_filter);
        poke_be32(kParam + 28, c.flag_attrs);
        for (size_t i = 0; i < c.filters.size(); ++i) {
            // A filter entry is 12 bytes: the operator at +0, a big-endian 16-bit id at +4 and the
            // 32-bit value at +8. For {6, 0x4C, 30} that is 06 at +0, 00 4C at +4 and 00 00 00 1E
            // at +8.
            vm_base[kArrays + i * 12] = static_cast<uint8_t>(c.filters[i][0]);
            vm_base[kArrays + i * 12 + 4] = 0;
            vm_base[kArrays + i * 12 + 5] = static_cast<uint8_t>(c.filters[i][1]);
            poke_be32(static_cast<uint32_t>(kArrays + i * 12 + 8), c.filters[i][2]);
        }
        poke_be32(kParam + 32, c.filters.empty() ? 0 : kArrays);
        poke_be32(kParam + 36, static_cast<uint32_t>(c.filters.size()));
        // The list of attribute ids wanted in the answer holds one 16-bit id, 0x4C. Only its low
        // byte is written, so the high byte must already be 0. At +0x200 it is clear of the
        // filters up to 42 entries, 42 x 12 = 504.
        vm_base[kArrays + 0x200 + 1] = 0x4C;
        poke_be32(kParam + 48, kArrays + 0x200);
        poke_be32(kParam + 52, 1);
        EXPECT_EQ(sceNpMatching2SearchRoom(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
        std::vector<m2_sent> s = fake().take_sent();
        EXPECT_EQ(s.size(), 1u);
        // EXPECT lets the function go on, and ASSERT cannot be used in a function that returns a
        // value, so it leaves by hand before s[0]. The empty result then fails the caller's check
        // for at least 16 bytes.
        if (s.empty())
            return {};
        EXPECT_EQ(s[0].type, RELM_SEARCH);
        // The body is the same for any parameters: the range, flags and filters are not sent. They
        // are applied to the rooms of the answer, which is why the test can choose the rooms
        // freely and expect the runtime to sort them out.
        EXPECT_EQ(s[0].body, relm_u32_build(100));
        // Answers the captured request as the relay would. The callback is queued only by this, so
        // the queue is read after it.
        log_capture_run(LOG_CAPTURE_OUT, [&] { m2_feed(s[0], RELM_SEARCH_RESULT, relm_search_build(rooms)); });
        const std::vector<m2_queued> q = fake().take(kReqCb);
        EXPECT_EQ(q.size(), 1u);
        if (q.empty())
            return {};
        EXPECT_EQ(q[0].args[2], 0x0106u);
        EXPECT_EQ(q[0].args[4], 0u);
        *size = static_cast<uint32_t>(q[0].args[5]);
        // The data is written to kBuf with its inner pointers as guest addresses. Callers subtract
        // kBuf from a pointer to get an offset into the returned copy.
        EXPECT_EQ(m2_get_event_data(id, static_cast<uint32_t>(q[0].args[3]), kBuf, 0x8000), *size);
        return std::vector<uint8_t>(vm_base + kBuf, vm_base + kBuf + *size);
    }
};

TEST_F(M2Search, RangesFlagsAndFiltersChooseTheListedRooms)
{
    // Rooms 1..6; room 2 is full, room 5 carries its level as binary data.
    const std::vector<relm_room_record> rooms = {
        search_room(1, 1, 4, 10), search_room(2, 4, 4, 20), search_room(3, 2, 4, 30),
        search_room(4, 1, 8, 40), search_room(5, 1, 4, 50, true), search_room(6, 3, 4, 60),
    };
    // The rows pin down the operators: 1 is equal, 2 not equal, 3 below, 6 at least, and 7 accepts
    // any integer. Several filters must all pass. Room 5 fails every row with a filter, operator 7
    // included, as its 0x4C is binary. The last row shows that a missing attribute is not taken
    // for 0, as its filter asks for exactly 0. The flag row keeps rooms whose bit 0x20000000
    // equals the 0 asked for, so the full room 2 drops out.
    const search_case cases[] = {
        {"range start 0 is 1", 0, 10, 0, 0, {}, {1, 2, 3, 4, 5, 6}, 6},
        {"start 3, at most 2", 3, 2, 0, 0, {}, {3, 4}, 6},
        {"full rooms filtered out", 1, 10, 0x20000000, 0, {}, {1, 3, 4, 5, 6}, 5},
        {"level at least 30", 1, 10, 0, 0, {{6, 0x4C, 30}}, {3, 4, 6}, 3},
        {"level below 30, a binary level never passes", 1, 10, 0, 0, {{3, 0x4C, 30}}, {1, 2}, 2},
        {"level equal and not equal", 1, 10, 0, 0, {{1, 0x4C, 40}, {2, 0x4C, 30}}, {4}, 1},
        {"operator 7 passes", 1, 10, 0, 0, {{7, 0x4C, 0}}, {1, 2, 3, 4, 6}, 5},
        {"a filter on an id no room has", 1, 10, 0, 0, {{1, 0x99, 0}}, {}, 0},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_reset_for_tests();
        fake().clear();
        uint32_t size = 0;
        const std::vector<uint8_t> d = search(c, rooms, &size);
        ASSERT_GE(d.size(), 16u);
        EXPECT_EQ(vm_be32_at(&d[0]), c.range_start ? c.range_start : 1);
        EXPECT_EQ(vm_be32_at(&d[4]), c.matches);
        ASSERT_EQ(vm_be32_at(&d[8]), c.listed.size());
        // The rooms form a linked list: the fourth word of the head points to the first, and the
        // first word of each room to the next. Walking it checks the order as well as the ids.
        uint32_t at = vm_be32_at(&d[12]);
        for (uint32_t want : c.listed) {
            ASSERT_NE(at, 0u);
            const uint32_t off = at - kBuf;
            EXPECT_EQ(vm_be64_at(&d[off + 24]), want);
            at = vm_be32_at(&d[off]);
        }
        // The list must end in 0 right after the last expected room. With no room listed the loop
        // does not run, and this checks the head's own pointer.
        EXPECT_EQ(at, 0u);
    }
}

TEST_F(M2Search, AListedRoomCarriesItsSlotsOwnerAndTheAttributesAskedFor)
{
    const search_case c{"one", 1, 10, 0, 0, {}, {2}, 1};
    uint32_t size = 0;
    const std::vector<uint8_t> d = search(c, {search_room(2, 4, 4, 20)}, &size);
    // The 16-byte head and one 88-byte room are the least that the fixed offsets below need.
    ASSERT_GE(d.size(), 16u + 88u);
    const uint32_t room = vm_be32_at(&d[12]) - kBuf;
    EXPECT_EQ(room, 16u);
    EXPECT_EQ(vm_be32_at(&d[room]), 0u);                          // the last
    EXPECT_EQ(vm_be16_at(&d[room + 12]), 4u);                     // public slots
    // Open slots are the slots less the members, 4 - 4 = 0. This goes together with the member
    // count of 4 at +38 and the full flag at +60.
    EXPECT_EQ(vm_be16_at(&d[room + 32]), 0u);                     // none open
    EXPECT_EQ(vm_be16_at(&d[room + 38]), 4u);
    EXPECT_EQ(vm_be32_at(&d[room + 60]), 0x20000000u);            // full
    const uint32_t owner = vm_be32_at(&d[room + 48]) - kBuf;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[owner])), "Owner2");
    ASSERT_EQ(vm_be32_at(&d[room + 68]), 1u);
    // An integer attribute in the answer takes 8 bytes, with its 16-bit id at +0 and its value at
    // +4. It is listed because the search asked for 0x4C.
    const uint32_t ints = vm_be32_at(&d[room + 64]) - kBuf;
    EXPECT_EQ(vm_be16_at(&d[ints]), 0x4Cu);
    EXPECT_EQ(vm_be32_at(&d[ints + 4]), 20u);
    EXPECT_EQ(vm_be32_at(&d[room + 76]), 0u);
    EXPECT_EQ(vm_be32_at(&d[room + 84]), 0u);
}

// A room without attributes is 32 bytes: a 36-byte answer holds one.
TEST_F(M2Search, ALastRoomWithoutAttributesIsRead)
{
    relm_room_record bare;
    bare.room_id = 9;
    bare.owner_id = "Bare";
    bare.members = 1;
    bare.max_slots = 2;
    const search_case c{"bare", 1, 10, 0, 0, {}, {9}, 1};
    // This is the smallest answer that holds a room. A reader that wanted even one byte more than
    // the 32 before taking a room would lose it.
    EXPECT_EQ(relm_search_build({bare}).size(), 36u);
    uint32_t size = 0;
    const std::vector<uint8_t> d = search(c, {bare}, &size);
    ASSERT_GE(d.size(), 16u);
    EXPECT_EQ(vm_be32_at(&d[8]), 1u);
    // And after a room with attributes.
    runtime_reset_for_tests();
    fake().clear();
    const search_case two{"two", 1, 10, 0, 0, {}, {1, 9}, 2};
    // Here the bare room comes last, after one of a different length, so the reader has to step
    // over the first room's attributes exactly to find the 32 bytes left.
    const std::vector<uint8_t> e = search(two, {search_room(1, 1, 4, 10), bare}, &size);
    ASSERT_GE(e.size(), 16u);
    EXPECT_EQ(vm_be32_at(&e[8]), 2u);
}

// The title's arrays are checked with their whole size in 64 bits: a count
// whose size wraps in 32 bits does not pass for a small array.
TEST_F(M2Search, ArraysWhoseSizeRunsPastTheGuestSpaceAreRefused)
{
    const uint32_t id = started();
    // `field` is the offset of the array's pointer, and the count follows it 4 bytes on. Cut to 32
    // bits both sizes would be 8 bytes, which would fit at kArrays.
    const struct {
        const char* name;
        uint32_t field, count;
    } cases[] = {
        {"integer filters", 32, 0x15555556},   // x 12 = 2^32 + 8
        {"attribute ids", 48, 0x80000004},     // x 2 = 2^32 + 8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(vm_base + kParam, 0, 56);
        poke_be32(kParam + c.field, kArrays);
        poke_be32(kParam + c.field + 4, c.count);
        // The refusal is the return value itself, not a later event, and the check after the loop
        // shows that no search went to the relay.
        EXPECT_EQ(sceNpMatching2SearchRoom(id, kParam, 0, 0, 0, 0, 0, 0), M2_ERR_INVALID);
    }
    EXPECT_TRUE(fake().take_sent().empty());
}

// --- Room requests ---

class M2Rooms : public M2Test {};

// The list as it goes over the wire. Its first two bytes come ahead of the attributes, and the
// room data test below skips them.
relm_bytes attr_list(const std::vector<relm_attr>& attrs)
{
    relm_bytes out;
    relm_attrs_write(out, attrs);
    return out;
}

TEST_F(M2Rooms, CreateJoinSendsTheMergedSetsByteForByte)
{
    const uint32_t id = started();
    std::memset(vm_base + kParam, 0, 100);
    // The slot count travels as one byte, so 300 must become 255. Plain truncation would give 300
    // - 256 = 44.
    poke_be32(kParam + 16, 300);           // more than a byte holds
    poke_be32(kParam + 20, 0x01020304);
    // Integer external 0x4C = 5 and 20 more integers 0x100.., then binary 0x4C "xy".
    const uint32_t ints = kArrays, bins = kArrays + 0x400, data = kArrays + 0x800;
    // An entry is 8 bytes, the 16-bit id first and the value at +4. The first is id 0x4C with
    // value 5, the others have i as both id and value, from 1 to 19. That makes 20 entries, more
    // than the 16 that are sent.
    for (uint32_t i = 0; i < 20; ++i) {
        vm_base[ints + i * 8] = 0;
        vm_base[ints + i * 8 + 1] = static_cast<uint8_t>(i == 0 ? 0x4C : i);
        poke_be32(ints + i * 8 + 4, i == 0 ? 5 : i);
    }
    std::memcpy(vm_base + data, "xy", 2);
    vm_base[bins + 1] = 0x4C;
    poke_be32(bins + 4, data);
    poke_be32(bins + 8, 2);
    poke_be32(kParam + 32, ints);
    poke_be32(kParam + 36, 20);
    poke_be32(kParam + 40, bins);
    poke_be32(kParam + 44, 1);
    // The creator's member attribute 0x5B with 300 bytes of data: 256 are taken.
    const uint32_t member = kArrays + 0x600;
    vm_base[member + 1] = 0x5B;
    poke_be32(member + 4, data);
    poke_be32(member + 8, 300);
    poke_be32(kParam + 92, member);
    poke_be32(kParam + 96, 1);
    ASSERT_EQ(sceNpMatching2CreateJoinRoom(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
    const std::vector<m2_sent> s = fake().take_sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, RELM_CREATE_JOIN);
    std::vector<relm_attr> a;
    relm_attr bin;
    bin.id = 0x4C;
    bin.kind = 1;
    bin.data = {'x', 'y'};
    a.push_back(bin);   // the binary one replaced the integer of its id
    // Ids 1 to 15 follow the binary 0x4C, which makes 16 in all, and the integers 16 to 19 are
    // left out. The binary attribute stands first because it took over the place of the integer
    // with its id.
    for (uint16_t i = 1; i < 16; ++i) {
        relm_attr x;
        x.id = i;
        x.value = i;
        a.push_back(x);
    }
    relm_attr m;
    m.id = 0x5B;
    m.kind = 1;
    m.data.assign(vm_base + data, vm_base + data + 256);
    // The body opens with the slot byte and the 32-bit value from +20 in big-endian order, then
    // come three attribute lists. The middle one is empty but still written, since the reader
    // finds each list by where the one before it ends.
    relm_bytes want = {255, 1, 2, 3, 4};
    for (const relm_bytes& part : {attr_list(a), attr_list({}), attr_list({m})})
        want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(s[0].body, want);
}

TEST_F(M2Rooms, AJoinedAnswerFillsTheRoomAndReadsAtMostSixteenMembers)
{
    const uint32_t id = started();
    // Twenty members are sent, four more than a context keeps, so the reader must stop at 16
    // without refusing the whole answer.
    relm_room room = room_of(20);
    room.owner_member = 3;
    room.flags = 0x40;
    relm_attr a;
    a.id = 0x57;
    a.kind = 1;
    a.data = {9};
    room.internal.push_back(a);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { join(id, room); }).out;
    EXPECT_NE(out.find("[sceNpMatching2] created room 77 as member 1 (16/16)\n"), std::string::npos) << out;
    np_m2_context_view v;
    ASSERT_TRUE(np_m2_context(id, &v));
    EXPECT_TRUE(v.joined);
    EXPECT_EQ(v.member_count, 16u);
    EXPECT_EQ(v.owner_member, 3u);
    EXPECT_EQ(v.internal_count, 1u);
    EXPECT_EQ(std::string(v.members[15].online_id), "Peer16");
    EXPECT_EQ(fake().punches.size(), 16u);   // every member read is punched toward, the player too
    // One delayed entry for each member read other than the player: 16 - 1 = 15.
    EXPECT_EQ(np_m2_delayed_count(), 15u);
}

TEST_F(M2Rooms, JoinedAnswersThatBreakOffOrComeFromAnotherTypeFail)
{
    const relm_bytes good = relm_room_build(room_of(2));
    relm_bytes cut = good;
    cut.erase(cut.end() - 3, cut.end());   // the last member's list
    // The join call returns 0 in every row, and a failure arrives as the error of event 0x0102.
    // The relay's error 3 has a code of its own, while a wrong answer type fails even with a good
    // payload. Type 0 with no payload is how a lost connection reaches the handler.
    const struct {
        const char* name;
        uint8_t type;
        relm_bytes payload;
        uint64_t error;
        bool joined;
    } cases[] = {
        {"whole", RELM_ROOM_JOINED, good, 0, true},
        {"a member cut", RELM_ROOM_JOINED, cut, M2_ERR_ANSWER, false},
        {"sixteen bytes", RELM_ROOM_JOINED, relm_bytes(good.begin(), good.begin() + 16), M2_ERR_ANSWER, false},
        {"done instead", RELM_DONE, good, M2_ERR_ANSWER, false},
        {"room full", RELM_ERROR, relm_u32_build(3), 0x80022B19, false},
        {"connection lost", 0, {}, M2_ERR_SEND, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_reset_for_tests();
        fake().clear();
        const uint32_t id = started();
        std::memset(vm_base + kParam, 0, 24);
        ASSERT_EQ(sceNpMatching2JoinRoom(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
        const std::vector<m2_sent> s = fake().take_sent();
        ASSERT_EQ(s.size(), 1u);
        log_capture_run(LOG_CAPTURE_OUT, [&] { m2_feed(s[0], c.type, c.payload); });
        const std::vector<m2_queued> q = fake().take(kReqCb);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].args[2], 0x0102u);
        EXPECT_EQ(q[0].args[4], c.error);
        // Only a successful join carries event data. The context must agree with it: no partly
        // read room may be left behind as joined.
        EXPECT_EQ(q[0].args[5] != 0, c.joined);
        np_m2_context_view v;
        np_m2_context(id, &v);
        EXPECT_EQ(v.joined, c.joined);
    }
}

// The answer of a request made on a context that has since been destroyed and
// made anew must not fill the new context's room.
TEST_F(M2Rooms, AnAnswerForAContextMadeAnewIsDropped)
{
    const uint32_t id = started();
    std::memset(vm_base + kParam, 0, 24);
    ASSERT_EQ(sceNpMatching2JoinRoom(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
    const std::vector<m2_sent> s = fake().take_sent();
    ASSERT_EQ(s.size(), 1u);
    sceNpMatching2DestroyContext(id, 0, 0, 0, 0, 0, 0, 0);
    // The new context gets the same id, so the id alone cannot tell that the answer belongs to the
    // old one. That makes this the case where a plain lookup by id would fill the wrong room.
    ASSERT_EQ(create(), id);
    log_capture_run(LOG_CAPTURE_OUT, [&] { m2_feed(s[0], RELM_ROOM_JOINED, relm_room_build(room_of(3))); });
    np_m2_context_view v;
    np_m2_context(id, &v);
    EXPECT_FALSE(v.joined);
    EXPECT_EQ(v.member_count, 0u);
    EXPECT_EQ(np_m2_delayed_count(), 0u);
    // The request is still answered, once and with an error, so a title waiting for it is not left
    // hanging.
    const std::vector<m2_queued> q = fake().take(kReqCb);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].args[4], M2_ERR_BAD_CONTEXT);
}

TEST_F(M2Rooms, RoomMessagesFanOutWithOnlyTheLastTracked)
{
    const uint32_t id = started();
    join(id, room_of(4));
    std::memcpy(vm_base + kArrays, "hello", 5);
    const uint32_t list = kArrays + 0x100;
    for (uint32_t i = 0; i < 3; ++i) {
        vm_base[list + i * 2] = 0;
        vm_base[list + i * 2 + 1] = static_cast<uint8_t>(i + 2);
    }
    // The cast type decides how +12 is read: for 1 it holds a 16-bit member id in its upper half,
    // 0x00030000 giving 3, and for 2 it is a pointer to 16-bit ids with their count at +16. Cast 4
    // sends one message to destination 0.
    const struct {
        const char* name;
        uint8_t cast;
        uint32_t at12, at16;
        std::vector<uint16_t> dests;
    } cases[] = {
        {"everyone", 4, 0, 0, {0}},
        {"one member", 1, 0x00030000, 0, {3}},
        {"a list of three", 2, list, 3, {2, 3, 4}},
        {"an empty list", 2, list, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(vm_base + kParam, 0, 28);
        poke_be64(kParam, 77);
        vm_base[kParam + 8] = c.cast;
        poke_be32(kParam + 12, c.at12);
        poke_be32(kParam + 16, c.at16);
        poke_be32(kParam + 20, kArrays);
        poke_be32(kParam + 24, 5);
        ASSERT_EQ(sceNpMatching2SendRoomMessage(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
        const std::vector<m2_sent> s = fake().take_sent();
        ASSERT_EQ(s.size(), c.dests.size());
        for (size_t i = 0; i < s.size(); ++i) {
            relm_room_message m;
            ASSERT_TRUE(relm_message_parse(s[i].body.data(), s[i].body.size(), &m));
            EXPECT_EQ(m.destination, c.dests[i]);
            EXPECT_EQ(m.room_id, 77u);
            EXPECT_EQ(std::string(m.data.begin(), m.data.end()), "hello");
            // One request may become several messages but must raise one event, so only the last
            // message carries a callback. The list of three sends to 2 and 3 without one and to 4
            // with it.
            EXPECT_EQ(s[i].cb != nullptr, i + 1 == s.size());
        }
        // An empty list sends nothing, so there is no message to answer, and no event follows
        // although the call returned 0.
        if (!s.empty())
            log_capture_run(LOG_CAPTURE_OUT, [&] { m2_feed(s.back(), RELM_DONE, {}); });
        EXPECT_EQ(fake().take(kReqCb).size(), s.empty() ? 0u : 1u);
    }
    // Too long a message.
    poke_be32(kParam + 24, 65281);
    EXPECT_EQ(sceNpMatching2SendRoomMessage(id, kParam, 0, 0, 0, 0, 0, 0), M2_ERR_INVALID);
    // A member list whose size wraps in 32 bits.
    vm_base[kParam + 8] = 2;
    poke_be32(kParam + 16, 0x80000004);
    // The length goes back to 5 so that only the member list can cause the refusal: 0x80000004 x 2
    // = 2^32 + 8.
    poke_be32(kParam + 24, 5);
    EXPECT_EQ(sceNpMatching2SendRoomMessage(id, kParam, 0, 0, 0, 0, 0, 0), M2_ERR_INVALID);
    EXPECT_TRUE(fake().take_sent().empty());
}

TEST_F(M2Rooms, SetRoomDataInternalSendsTheFlagsFirstOnlyWithAFilter)
{
    const uint32_t id = started();
    relm_room room = room_of(2);
    room.flags = 0x0F;
    join(id, room);
    // The rows share one joined room, so the second starts from the flags the first left. Only
    // bits in the filter change: 0x0F keeps its low bits, 0x30 comes in under the filter 0xF0, and
    // the result is 0x3F. Without a filter the 0xFF is ignored.
    const struct {
        const char* name;
        uint32_t filter, attrs;
        std::vector<uint8_t> kinds;   // of the bodies sent, in order
        uint32_t flags;               // the context's afterwards
    } cases[] = {
        {"no filter", 0, 0xFF, {1}, 0x0F},
        {"a filter", 0xF0, 0x30, {2, 1}, 0x3F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(vm_base + kParam, 0, 24);
        poke_be32(kParam + 8, c.filter);
        poke_be32(kParam + 12, c.attrs);
        ASSERT_EQ(sceNpMatching2SetRoomDataInternal(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
        const std::vector<m2_sent> s = fake().take_sent();
        ASSERT_EQ(s.size(), c.kinds.size());
        for (size_t i = 0; i < s.size(); ++i) {
            relm_room_data d;
            ASSERT_TRUE(relm_room_data_parse(s[i].body.data(), s[i].body.size(), &d));
            EXPECT_EQ(d.kind, c.kinds[i]);
            // The parameter block was zeroed and gives no room id, so the 77 in the body comes
            // from the room the context has joined.
            EXPECT_EQ(d.room_id, 77u);
            EXPECT_EQ(s[i].cb != nullptr, d.kind == 1);
            if (d.kind == 2) {
                EXPECT_EQ(s[i].body.size(), 15u);
            }
        }
        // The flags are read before the relay's answer is fed, so the context takes them over when
        // the request is made.
        np_m2_context_view v;
        np_m2_context(id, &v);
        EXPECT_EQ(v.flags, c.flags);
        // Success raises the room data internal updated event.
        log_capture_run(LOG_CAPTURE_OUT, [&] { m2_feed(s.back(), RELM_DONE, {}); });
        EXPECT_EQ(fake().take(kReqCb).size(), 1u);
        const std::vector<m2_queued> ev = fake().take(kRoomCb);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].args[2], 0x1106u);
    }
}

TEST_F(M2Rooms, ALeaveAnsweredWithAnErrorStillEndsTheRoom)
{
    const uint32_t id = started();
    join(id, room_of(3));
    poke_be64(kParam, 77);
    ASSERT_EQ(sceNpMatching2LeaveRoom(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
    const std::vector<m2_sent> s = fake().take_sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].body, relm_room_id_build(77));
    // Error 9 has no code of its own, unlike error 3 in the join test, and comes out as the
    // general M2_ERR_ANSWER. The event still carries the 8-byte room id.
    log_capture_run(LOG_CAPTURE_OUT, [&] { m2_feed(s[0], RELM_ERROR, relm_u32_build(9)); });
    const std::vector<m2_queued> q = fake().take(kReqCb);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].args[2], 0x0103u);
    EXPECT_EQ(q[0].args[4], M2_ERR_ANSWER);
    ASSERT_EQ(q[0].args[5], 8u);
    ASSERT_EQ(m2_get_event_data(id, static_cast<uint32_t>(q[0].args[3]), kBuf, 8), 8u);
    EXPECT_EQ(peek_be64(kBuf), 77u);
    // The two other members, 2 and 3, each get a signaling event with 0x5101 when the room ends,
    // and the entries still delayed from the join are dropped. Otherwise they could fire for a
    // room the context has left.
    const std::vector<m2_queued> sig = fake().take(kSigCb);
    ASSERT_EQ(sig.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sig[i].args[2], i + 2);
        EXPECT_EQ(sig[i].args[3], 0x5101u);
    }
    np_m2_context_view v;
    np_m2_context(id, &v);
    EXPECT_FALSE(v.joined);
    EXPECT_EQ(np_m2_delayed_count(), 0u);
}

TEST_F(M2Rooms, RoomDataRequestsNeedARoomAndSendTheWholeSet)
{
    const uint32_t id = started();
    std::memset(vm_base + kParam, 0, 32);
    // Both calls are refused while no room is joined, as they have no room data to work on.
    EXPECT_EQ(sceNpMatching2SetRoomDataExternal(id, kParam, 0, 0, 0, 0, 0, 0), M2_ERR_INVALID);
    EXPECT_EQ(sceNpMatching2SetRoomDataInternal(id, kParam, 0, 0, 0, 0, 0, 0), M2_ERR_INVALID);
    relm_room room = room_of(2);
    relm_attr old;
    old.id = 0x4D;
    old.value = 1;
    room.external.push_back(old);
    join(id, room);
    vm_base[kArrays + 1] = 0x4E;
    poke_be32(kArrays + 4, 2);
    poke_be32(kParam + 8, kArrays);
    poke_be32(kParam + 12, 1);
    ASSERT_EQ(sceNpMatching2SetRoomDataExternal(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
    const std::vector<m2_sent> s = fake().take_sent();
    ASSERT_EQ(s.size(), 1u);
    relm_attr added;
    added.id = 0x4E;
    added.value = 2;
    // The title passes only 0x4E, but the body holds 0x4D as well: the new attribute is merged
    // into the set kept from the join, and the whole set is sent. Kind 0 marks external data, and
    // the list goes in without its first two bytes.
    relm_room_data d{77, 0, {}};
    const relm_bytes list = attr_list({old, added});
    d.data.assign(list.begin() + 2, list.end());
    EXPECT_EQ(s[0].body, relm_room_data_build(d));
}

} // namespace

namespace {

// Writes up to n bytes from `from` as hex in groups of four, so that "Owner1" padded to 8 bytes
// reads 4f776e65 72310000. It stops at the end of the data, so an answer that is too short shows
// up as a mismatch and not as a read past the vector.
std::string hex_of(const std::vector<uint8_t>& d, size_t from, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = from; i < from + n && i < d.size(); ++i) {
        std::snprintf(b, sizeof(b), "%02x", d[i]);
        out += b;
        if ((i - from) % 4 == 3 && i + 1 < from + n)
            out += ' ';
    }
    return out;
}

// Room 1 (1 of 4, level 10) and room 2 (full, level 20), relocated to kBuf:
// the head, room 1 at +16 with its owner at +104 and its level at +324, room 2
// at +336 with its owner at +424 and its level at +644.
TEST_F(M2Search, ASearchAnswerOfTwoRoomsIsLaidOutAsTheTitleReadsIt)
{
    const search_case c{"two", 1, 10, 0, 0, {}, {1, 2}, 2};
    uint32_t size = 0;
    const std::vector<uint8_t> d = search(c, {search_room(1, 1, 4, 10), search_room(2, 4, 4, 20)}, &size);
    // The last block ends the answer: the level of room 2 at 644 plus 8 bytes is 652. The level of
    // room 1 ends at 332, and room 2 begins at 336, 4 bytes further on.
    ASSERT_EQ(size, 652u);
    EXPECT_EQ(hex_of(d, 0, 16), "00000001 00000002 00000002 00010010");
    // Pointers are kBuf plus an offset: 00010150 is the next room at 336, 00010068 the owner at
    // 104 and 00010144 the level at 324. The word 00030004 holds the 3 open slots, 4 - 1, in its
    // upper half.
    EXPECT_EQ(hex_of(d, 16, 88), "00010150 00010000 00000001 00040000 00000000 00000000 00000000 00000001 "
                                 "00030004 00000001 00000000 00000000 00010068 00000000 00000000 00000000 "
                                 "00010144 00000001 00000000 00000000 00000000 00000000");
    EXPECT_EQ(hex_of(d, 104, 44), "4f776e65 72310000 00000000 00000000 00000000 00000000 00000000 00000000 "
                                  "00000000 00010094 000100c4");
    EXPECT_EQ(hex_of(d, 148, 8), "4f776e65 72310000");
    EXPECT_EQ(hex_of(d, 324, 8), "004c0000 0000000a");
    EXPECT_EQ(hex_of(d, 336, 88), "00000000 00010000 00000001 00040000 00000000 00000000 00000000 00000002 "
                                  "00000004 00000004 00000000 00000000 000101a8 00000000 00000000 20000000 "
                                  "00010284 00000001 00000000 00000000 00000000 00000000");
    EXPECT_EQ(hex_of(d, 644, 8), "004c0000 00000014");
}

TEST_F(M2Rooms, ARoomMessageIsLaidOutAsTheTitleReadsIt)
{
    const uint32_t id = started();
    // The push names its sender only by member id 2. The name Peer2 in the user info is found
    // among the members of the joined room, so the join must come first.
    join(id, room_of(2));
    relm_room_message m;
    m.room_id = 77;
    m.source = 2;
    m.destination = 1;
    m.data = {'h', 'i', '!'};
    log_capture_run(LOG_CAPTURE_OUT, [&] { m2_push(RELM_PUSH_MESSAGE, relm_message_push_build(m)); });
    const std::vector<m2_queued> q = fake().take(kMsgCb);
    ASSERT_EQ(q.size(), 1u);
    // The message callback has its key and size one place later than the request callback, at 4
    // and 6 here against 3 and 5. The size is 248 bytes of blocks plus the 3 of the message, with
    // no rounding at the end.
    ASSERT_EQ(q[0].args[6], 251u);
    ASSERT_EQ(m2_get_event_data(id, static_cast<uint32_t>(q[0].args[4]), kBuf, 0x1000), 251u);
    const std::vector<uint8_t> d(vm_base + kBuf, vm_base + kBuf + 251);
    // Head, destination block, the sender's user info and its blocks, the bytes.
    EXPECT_EQ(hex_of(d, 0, 20), "00010000 00010014 0001001c 000100f8 00000003");
    EXPECT_EQ(hex_of(d, 20, 8), "00010000 00000000");
    EXPECT_EQ(hex_of(d, 28, 44), "50656572 32000000 00000000 00000000 00000000 00000000 00000000 00000000 "
                                 "00000000 00010048 00010078");
    EXPECT_EQ(hex_of(d, 72, 8), "50656572 32000000");
    EXPECT_EQ(hex_of(d, 248, 3), "686921");
}

} // namespace
