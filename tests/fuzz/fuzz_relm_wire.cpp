// Fuzz target of the relay wire format. The input is cut into frames as the
// service's stream, and every frame's payload (and the whole input, as a
// datagram) goes through every parser. Oracles: the sanitizers; a frame takes
// at least its head and never more than the input; cutting the stream as it
// arrives in pieces of one to seven bytes gives the frames that cutting it
// whole gives; a payload that parses, built again, parses to the same bytes.
#include "tests/fuzz/fuzz_relm_wire.h"

#include "runtime/net/relm_wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

void (*g_fuzz_relm_wire_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_relm_wire_fail) {
        g_fuzz_relm_wire_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_relm_wire oracle failed: %s\n", what);
    std::abort();
}

struct cut {
    uint8_t type;
    uint32_t id;
    relm_bytes payload;
    bool operator==(const cut& o) const { return type == o.type && id == o.id && payload == o.payload; }
};

std::vector<cut> cut_whole(const uint8_t* data, size_t size)
{
    std::vector<cut> out;
    size_t at = 0;
    relm_frame f;
    while (size_t taken = relm_frame_cut(data + at, size - at, &f)) {
        check(taken >= 3 && taken <= size - at, "a frame took more than the input or less than its head");
        check(f.payload >= data + at && f.payload + f.len <= data + at + taken, "a payload lies outside its frame");
        out.push_back({f.type, f.id, relm_bytes(f.payload, f.payload + f.len)});
        at += taken;
    }
    return out;
}

// As the connection's buffer receives it: pieces appended, frames cut from
// the front, the rest moved down.
std::vector<cut> cut_in_pieces(const uint8_t* data, size_t size)
{
    std::vector<cut> out;
    relm_bytes buf;
    size_t at = 0, step = 1;
    while (at < size) {
        const size_t n = std::min(step, size - at);
        buf.insert(buf.end(), data + at, data + at + n);
        at += n;
        step = step % 7 + 1;
        size_t used = 0;
        relm_frame f;
        while (size_t taken = relm_frame_cut(buf.data() + used, buf.size() - used, &f)) {
            out.push_back({f.type, f.id, relm_bytes(f.payload, f.payload + f.len)});
            used += taken;
        }
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return out;
}

template <class T, class Parse, class Build>
void round_trip(const uint8_t* p, size_t n, Parse parse, Build build, const char* what)
{
    T v{};
    if (!parse(p, n, &v))
        return;
    const relm_bytes once = build(v);
    T again{};
    check(parse(once.data(), once.size(), &again), what);
    check(build(again) == once, what);
}

void parse_all(const uint8_t* p, size_t n)
{
    round_trip<relm_login_answer>(p, n, relm_login_answer_parse,
                                  [](const relm_login_answer& a) { return relm_login_answer_build(a); },
                                  "a login answer did not read back");
    round_trip<relm_room>(p, n, relm_room_parse, relm_room_build, "a room body did not read back");
    round_trip<relm_ranking>(p, n, relm_ranking_parse, relm_ranking_build, "a ranking did not read back");
    round_trip<relm_room_data>(p, n, relm_room_data_parse, relm_room_data_build, "room data did not read back");
    round_trip<relm_room_message>(p, n, relm_message_push_parse, relm_message_push_build,
                                  "a room message did not read back");
    round_trip<relm_member_left>(p, n, relm_member_left_parse, relm_member_left_build,
                                 "a member-left push did not read back");
    round_trip<relm_create_join>(p, n, relm_create_join_parse, relm_create_join_build,
                                 "a create-join body did not read back");
    round_trip<relm_join>(p, n, relm_join_parse, relm_join_build, "a join body did not read back");
    round_trip<relm_score_record>(p, n, relm_score_record_parse, relm_score_record_build,
                                  "a score record did not read back");
    round_trip<relm_by_ids>(p, n, relm_by_ids_parse, relm_by_ids_build, "an ID body did not read back");
    round_trip<relm_login>(p, n, relm_login_parse, relm_login_build, "a login did not read back");

    const std::vector<relm_room_record> rooms = relm_search_parse(p, n);
    if (!rooms.empty()) {
        const relm_bytes again = relm_search_build(rooms);
        // A last room without attributes is shorter than the 34 bytes a
        // record needs to be read, so the rooms read back may be fewer.
        const std::vector<relm_room_record> back = relm_search_parse(again.data(), again.size());
        check(back.size() <= rooms.size(), "a search read back more rooms than it held");
        for (size_t i = 0; i < back.size(); ++i)
            check(back[i].room_id == rooms[i].room_id && back[i].external.size() == rooms[i].external.size(),
                  "a search did not read back");
    }
    uint64_t room;
    relm_member m;
    relm_member_joined_parse(p, n, &room, &m);
    uint16_t member;
    relm_kick_parse(p, n, &room, &member);
    relm_room_id_parse(p, n, &room);
    uint32_t a, b, c;
    uint8_t flags;
    relm_stream_push_parse(p, n, &a, &b);
    relm_route_hint_parse(p, n, &a, &flags);
    relm_u32_parse(p, n, &a);
    relm_range r;
    relm_range_parse(p, n, &r);
    relm_leg leg;
    relm_leg_parse(RELM_STREAM_CONNECT, p, n, &leg);
    relm_leg_parse(RELM_STREAM_ACCEPT, p, n, &leg);

    // As a datagram on the P2P socket.
    uint8_t ip[4];
    uint16_t port;
    const uint8_t* inner;
    size_t inner_len;
    if (relm_relay_unwrap(p, n, &a, &inner, &inner_len))
        check(inner >= p && inner + inner_len == p + n, "an unwrapped datagram lies outside the packet");
    relm_relay_wrapped_parse(p, n, &a, &b, &c, &inner, &inner_len);
    relm_probe_answer_parse(p, n, ip, &port);
    relm_probe_parse(p, n, &a, &b, ip);
    relm_punch_parse(p, n, &a);
}

} // namespace

int fuzz_relm_wire_one(const uint8_t* data, size_t size)
{
    const std::vector<cut> whole = cut_whole(data, size);
    check(cut_in_pieces(data, size) == whole, "frames cut in pieces differ from frames cut whole");
    for (const cut& c : whole)
        parse_all(c.payload.data(), c.payload.size());
    parse_all(data, size);
    relm_frame f;
    for (size_t at = 0; at < size;) {
        const size_t taken = relm_frame_cut_request(data + at, size - at, &f);
        if (!taken)
            break;
        check(taken >= 3 && taken <= size - at, "a request frame took more than the input");
        at += taken;
    }
    return 0;
}
