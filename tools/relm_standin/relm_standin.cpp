/*
 * Runs a small in-memory matchmaking server on a TCP listener and a UDP socket that share one port
 * number. After start, the caller keeps calling step, which polls, reads, handles, writes and
 * closes. Bytes from a connection are cut into frames, and its first frame makes it a logged-in
 * main connection or a leg of a relayed stream. The frame handlers append to `out` buffers, which
 * step flushes after the reads. Users, rooms and waiting streams live in maps and refer to one
 * another by number, so a lookup can fail once the other side is gone; scores are kept by online
 * ID.
 */
#include "tools/relm_standin/relm_standin.h"

#include "runtime/host/host_random.h"
#include "runtime/net/relm_wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

struct relm_standin::conn {
    uint32_t key = 0;
    int socket = -1;
    host_sockaddr4 peer;
    relm_bytes in, out;
    // A login turns a fresh connection into `main`. A connecting leg stays `leg_waiting` until the
    // user it named accepts; an accepting leg goes from `fresh` straight to `spliced`, and its
    // partner follows at the same moment. From then on both carry raw bytes instead of frames.
    enum { fresh, main, leg_waiting, spliced } kind = fresh;
    uint32_t user_id = 0;
    uint32_t other = 0;        // the spliced leg's partner
    bool closing = false;      // close once `out` is written
};

struct relm_standin::user {
    uint32_t id = 0, token = 0;
    std::string online_id, comm_id;
    uint16_t p2p_port = 0;
    uint32_t conn = 0;
    host_sockaddr4 seen;       // the main connection's source
    host_sockaddr4 probed;     // the P2P socket as the probes show it
    bool has_probe = false;
    uint64_t room = 0;
    uint16_t member_id = 0;
    std::vector<relm_attr> attrs;
};

// Lives as long as it has a member. Member numbers count up from 1, and a number given up by a
// leaving member is not handed out again by the counter.
struct relm_standin::room {
    uint64_t id = 0;
    uint16_t owner = 0, next_member = 1;
    uint8_t slots = 0;
    uint32_t flags = 0;
    std::vector<relm_attr> external, internal;
    std::vector<uint32_t> users;   // in joining order
};

struct relm_standin::score {
    std::string online_id;
    int64_t value = 0;
    std::string comment;
    // A serial number taken from next_date_, not a clock time; between equal scores the smaller
    // one ranks first.
    uint64_t date = 0;
};

// Lives from a connect leg's request until the target's accept leg arrives or the connecting side
// closes.
struct relm_standin::stream {
    uint32_t connect_conn = 0;
    uint32_t target_user = 0;
};

namespace {

// TEST-NET-1: documentation space that no host answers from.
constexpr uint8_t k_black_hole[4] = {192, 0, 2, 1};

// Merges `changes` into `held` by id (the wire's sets are whole, but a
// creator may name one attribute twice).
void put_attrs(std::vector<relm_attr>& held, const std::vector<relm_attr>& changes)
{
    // A later entry replaces an earlier one with the same id, so two changes for id 5 leave the
    // second and `held` gains one entry.
    for (const relm_attr& a : changes) {
        auto it = std::find_if(held.begin(), held.end(), [&](const relm_attr& h) { return h.id == a.id; });
        if (it != held.end())
            *it = a;
        else
            held.push_back(a);
    }
}

} // namespace

relm_standin::relm_standin() = default;

relm_standin::~relm_standin()
{
    for (auto& [key, c] : conns_)
        host_socket_close(c->socket);
    host_socket_close(listener_);
    host_socket_close(udp_);
}

bool relm_standin::start(const relm_standin_options& opt)
{
    opt_ = opt;
    listener_ = host_socket_tcp();
    if (listener_ < 0)
        return false;
    host_socket_set_reuseaddr(listener_, true);
    if (!host_socket_bind(listener_, opt.bind) || !host_socket_listen(listener_, 16))
        return false;
    host_sockaddr4 at;
    // Binding to port 0 lets the system pick a port, so the real number is read back here and then
    // used for the UDP socket as well.
    host_socket_local_addr(listener_, &at);
    port_ = at.port;
    // accept_all loops until an accept fails, so on a blocking listener it would hang step once
    // the queue is empty.
    host_socket_set_nonblocking(listener_, true);
    udp_ = host_socket_udp();
    host_sockaddr4 udp_at = opt.bind;
    udp_at.port = port_;
    if (udp_ < 0 || !host_socket_bind(udp_, udp_at))
        return false;
    host_socket_set_nonblocking(udp_, true);
    return true;
}

void relm_standin::step(int timeout_ms)
{
    std::vector<host_pollfd> fds;
    // keys[i] belongs to fds[i + 2], since the listener and the UDP socket take the first two
    // places.
    std::vector<uint32_t> keys;
    fds.push_back({listener_, HOST_POLL_IN, 0});
    fds.push_back({udp_, HOST_POLL_IN, 0});
    for (auto& [key, c] : conns_) {
        uint16_t ev = c->closing ? 0 : HOST_POLL_IN;
        if (!c->out.empty())
            ev |= HOST_POLL_OUT;
        fds.push_back({c->socket, ev, 0});
        keys.push_back(key);
    }
    if (host_socket_poll(fds.data(), fds.size(), timeout_ms) <= 0)
        return;
    // Connections accepted here have no poll entry yet, so they are first read on a later step.
    if (fds[0].revents)
        accept_all();
    if (fds[1].revents)
        serve_udp();
    for (size_t i = 0; i < keys.size(); ++i) {
        auto it = conns_.find(keys[i]);
        if (it == conns_.end())
            continue;
        conn& c = *it->second;
        if (fds[i + 2].revents & (HOST_POLL_IN | HOST_POLL_HUP | HOST_POLL_ERR))
            read_conn(c);
    }
    // Flushing after the reads lets an answer, or a push to another connection, leave in the same
    // step. Closing waits for a second pass because close_conn erases from the map being walked;
    // the leave notices it queues go out on a later step.
    std::vector<uint32_t> done;
    for (auto& [key, c] : conns_) {
        flush(*c);
        if (c->closing && c->out.empty())
            done.push_back(key);
    }
    for (uint32_t key : done)
        close_conn(key);
}

void relm_standin::accept_all()
{
    for (;;) {
        host_sockaddr4 peer;
        const int s = host_socket_accept(listener_, &peer);
        if (s < 0)
            return;
        host_socket_set_nonblocking(s, true);
        host_socket_set_nodelay(s, true);
        auto c = std::make_unique<conn>();
        c->key = next_conn_++;
        c->socket = s;
        c->peer = peer;
        conns_[c->key] = std::move(c);
    }
}

void relm_standin::flush(conn& c)
{
    while (!c.out.empty()) {
        const int64_t put = host_socket_send(c.socket, c.out.data(), c.out.size());
        if (put <= 0) {
            // A full socket buffer keeps the rest of the output for the next try. Another error
            // discards it, because step closes a connection once its output is empty and
            // unsendable bytes would hold it open.
            if (put < 0 && host_socket_error() != HOST_SOCK_EWOULDBLOCK) {
                c.out.clear();
                c.closing = true;
            }
            return;
        }
        c.out.erase(c.out.begin(), c.out.begin() + put);
    }
}

void relm_standin::read_conn(conn& c)
{
    uint8_t buf[16384];
    for (;;) {
        const int64_t got = host_socket_recv(c.socket, buf, sizeof buf);
        if (got < 0 && host_socket_error() == HOST_SOCK_EWOULDBLOCK)
            break;
        // A zero or failed receive ends the connection and drops its own unsent output. The
        // partner of a spliced leg keeps its output, so bytes already taken from this side can
        // still be sent before the partner closes.
        if (got <= 0) {
            c.closing = true;
            c.out.clear();
            if (c.kind == conn::spliced)
                if (auto it = conns_.find(c.other); it != conns_.end())
                    it->second->closing = true;
            return;
        }
        if (c.kind == conn::spliced) {
            if (auto it = conns_.find(c.other); it != conns_.end())
                it->second->out.insert(it->second->out.end(), buf, buf + got);
            continue;
        }
        c.in.insert(c.in.end(), buf, buf + got);
        size_t used = 0;
        relm_frame f;
        // Handling a frame can close or splice the connection, so both conditions are tested again
        // before the next cut. A partial frame cuts as 0 and stays in `in` until more bytes
        // arrive.
        while (c.kind != conn::spliced && !c.closing) {
            const size_t taken = relm_frame_cut_request(c.in.data() + used, c.in.size() - used, &f);
            if (!taken)
                break;
            handle(c, f.type, f.id, f.payload, f.len);
            used += taken;
        }
        // Bytes after a leg's frame already belong to the stream.
        if (c.kind == conn::spliced && used < c.in.size())
            if (auto it = conns_.find(c.other); it != conns_.end())
                it->second->out.insert(it->second->out.end(), c.in.begin() + used, c.in.end());
        c.in.erase(c.in.begin(), c.kind == conn::spliced ? c.in.end() : c.in.begin() + used);
    }
}

void relm_standin::reply(conn& c, uint8_t type, uint32_t id, const std::vector<uint8_t>& payload)
{
    relm_frame_write_reply(c.out, type, id, payload.data(), payload.size());
}

void relm_standin::push_to(uint32_t user_id, uint8_t type, const std::vector<uint8_t>& payload)
{
    user* u = user_of(user_id);
    if (!u)
        return;
    // Pushes carry id 0, as they answer no request. For a user who is gone nothing is sent and the
    // caller is not told.
    if (auto it = conns_.find(u->conn); it != conns_.end())
        reply(*it->second, type, 0, payload);
}

relm_standin::user* relm_standin::user_of(uint32_t id)
{
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : it->second.get();
}

// Legs and datagrams arrive on other sockets than the login did, so the token handed out at login
// ties them to the user. An unknown id and a wrong token both give null.
relm_standin::user* relm_standin::checked(uint32_t id, uint32_t token)
{
    user* u = user_of(id);
    return u && u->token == token ? u : nullptr;
}

host_sockaddr4 relm_standin::p2p_of(const user& u) const
{
    // A probed address is the UDP source as this server saw it, so it wins. Without a probe the
    // address is put together from the main connection's IP and the UDP port the client named at
    // login.
    host_sockaddr4 a = u.has_probe ? u.probed : u.seen;
    if (!u.has_probe)
        a.port = u.p2p_port;
    if (opt_.black_hole)
        std::memcpy(a.ip, k_black_hole, 4);
    return a;
}

void relm_standin::handle(conn& c, uint8_t type, uint32_t id, const uint8_t* p, size_t n)
{
    // The first frame fixes what the connection is. A type other than login, connect or accept
    // closes it without an answer.
    if (c.kind == conn::fresh) {
        if (type == RELM_LOGIN)
            handle_login(c, id, p, n);
        else if (type == RELM_STREAM_CONNECT || type == RELM_STREAM_ACCEPT)
            handle_leg(c, type, p, n);
        else
            c.closing = true;
        return;
    }
    // Keepalives, the type chosen by opt_.ignore_type and frames from a leg still waiting for its
    // partner are dropped here without a reply.
    if (c.kind != conn::main || type == RELM_KEEPALIVE || static_cast<int>(type) == opt_.ignore_type)
        return;
    user* u = user_of(c.user_id);
    if (!u)
        return;
    if (type >= 0x10 && type <= 0x16)
        handle_room(c, *u, type, id, p, n);
    else if (type >= 0x20 && type <= 0x22)
        handle_score(*u, c, type, id, p, n);
    else
        reply(c, RELM_ERROR, id, relm_u32_build(1));
}

void relm_standin::handle_login(conn& c, uint32_t id, const uint8_t* p, size_t n)
{
    relm_login l;
    if (!relm_login_parse(p, n, &l) || l.online_id.empty()) {
        reply(c, RELM_ERROR, id, relm_u32_build(1));
        c.closing = true;
        return;
    }
    // Online IDs are unique among logged-in users. An ID is free again once close_conn has removed
    // the user who held it.
    for (auto& [uid, other] : users_)
        if (other->online_id == l.online_id) {
            reply(c, RELM_ERROR, id, relm_u32_build(RELM_ERR_ID_IN_USE));
            c.closing = true;
            return;
        }
    auto u = std::make_unique<user>();
    u->id = next_user_++;
    if (!host_random_bytes(&u->token, sizeof u->token))
        u->token = static_cast<uint32_t>(std::rand());
    u->online_id = l.online_id;
    u->comm_id = l.comm_id;
    u->p2p_port = l.p2p_port;
    u->conn = c.key;
    u->seen = c.peer;
    // The answer takes what it needs before the user is moved into the map, since `u` is empty
    // afterwards.
    relm_login_answer a;
    a.user_id = u->id;
    std::memcpy(a.public_ip, c.peer.ip, 4);
    a.token = u->token;
    a.relay = !opt_.no_relay;
    c.kind = conn::main;
    c.user_id = u->id;
    users_[u->id] = std::move(u);
    reply(c, RELM_LOGIN_OK, id, relm_login_answer_build(a));
}

void relm_standin::handle_leg(conn& c, uint8_t type, const uint8_t* p, size_t n)
{
    relm_leg leg;
    const user* u = relm_leg_parse(type, p, n, &leg) ? checked(leg.user_id, leg.token) : nullptr;
    const std::vector<uint8_t> none;
    if (!u) {
        // handle passes no request id to this method, so a leg's answers use the fixed id 1.
        reply(c, RELM_ERROR, 1, relm_u32_build(1));
        c.closing = true;
        return;
    }
    if (type == RELM_STREAM_CONNECT) {
        if (!user_of(leg.target)) {
            reply(c, RELM_ERROR, 1, relm_u32_build(1));
            c.closing = true;
            return;
        }
        auto s = std::make_unique<stream>();
        s->connect_conn = c.key;
        s->target_user = leg.target;
        const uint32_t sid = next_stream_++;
        streams_[sid] = std::move(s);
        // The connecting leg gets no answer yet. The target learns the stream number through its
        // main connection and must open a leg of its own with that number.
        c.kind = conn::leg_waiting;
        push_to(leg.target, RELM_PUSH_STREAM, relm_stream_push_build(sid, u->id));
        return;
    }
    auto it = streams_.find(leg.target);
    if (it == streams_.end() || it->second->target_user != u->id || !conns_.count(it->second->connect_conn)) {
        reply(c, RELM_ERROR, 1, relm_u32_build(1));
        c.closing = true;
        return;
    }
    conn& other = *conns_[it->second->connect_conn];
    streams_.erase(it);
    // Both open answers are queued before the legs are spliced, so they stand ahead of the first
    // stream byte in either output. The stream entry is already gone, so a second accept of the
    // same number fails.
    reply(other, RELM_LEG_OPEN, 1, none);
    reply(c, RELM_LEG_OPEN, 1, none);
    other.kind = conn::spliced;
    c.kind = conn::spliced;
    other.other = c.key;
    c.other = other.key;
}

std::vector<uint8_t> relm_standin::member_record(const room& r, uint16_t member_id) const
{
    (void)r;
    relm_bytes out;
    // Member numbers start at 1 in each room, so the room must match as well as the number.
    // Without a match the result is empty.
    for (const auto& [uid, u] : users_)
        if (u->member_id == member_id && u->room == r.id) {
            relm_member m;
            m.member_id = member_id;
            m.user_id = u->id;
            m.online_id = u->online_id;
            const host_sockaddr4 a = p2p_of(*u);
            std::memcpy(m.ip, a.ip, 4);
            m.port = a.port;
            m.attrs = u->attrs;
            relm_member_write(out, m);
        }
    return out;
}

void relm_standin::leave_room(user& u, bool kicked)
{
    auto it = rooms_.find(u.room);
    if (it == rooms_.end())
        return;
    room& r = *it->second;
    r.users.erase(std::remove(r.users.begin(), r.users.end(), u.id), r.users.end());
    const uint16_t left = u.member_id;
    if (kicked)
        push_to(u.id, RELM_PUSH_REMOVED, relm_room_id_build(r.id));
    u.room = 0;
    u.member_id = 0;
    if (r.users.empty()) {
        rooms_.erase(it);
        return;
    }
    // The list is in joining order, so ownership passes to the earliest remaining member: when
    // owner 1 leaves members 2 and 3 behind, 2 takes over. This comes before the notices because
    // they carry the new owner's number.
    if (r.owner == left)
        r.owner = user_of(r.users.front())->member_id;
    for (uint32_t other : r.users)
        push_to(other, RELM_PUSH_MEMBER_LEFT, relm_member_left_build({r.id, left, r.owner}));
}

void relm_standin::handle_room(conn& c, user& u, uint8_t type, uint32_t id, const uint8_t* p, size_t n)
{
    // Answers the join and tells the other members. `u` must already be in r.users with its member
    // number set, since the records are looked up by that number.
    auto joined = [&](room& r) {
        relm_room body;
        body.room_id = r.id;
        body.own_member = u.member_id;
        body.owner_member = r.owner;
        body.max_slots = r.slots;
        body.flags = r.flags;
        body.external = r.external;
        body.internal = r.internal;
        relm_bytes out = relm_room_build(body);
        out.pop_back();   // the member count, written again with the records
        out.push_back(static_cast<uint8_t>(r.users.size()));
        for (uint32_t uid : r.users) {
            const relm_bytes m = member_record(r, user_of(uid)->member_id);
            out.insert(out.end(), m.begin(), m.end());
        }
        reply(c, RELM_ROOM_JOINED, id, out);
        for (uint32_t uid : r.users) {
            if (uid == u.id)
                continue;
            relm_bytes push = relm_room_id_build(r.id);
            const relm_bytes m = member_record(r, u.member_id);
            push.insert(push.end(), m.begin(), m.end());
            push_to(uid, RELM_PUSH_MEMBER_JOINED, push);
            if (opt_.hints) {
                push_to(uid, RELM_PUSH_ROUTE_HINT, relm_route_hint_build(u.id, 1));
                push_to(u.id, RELM_PUSH_ROUTE_HINT, relm_route_hint_build(uid, 1));
            }
        }
    };
    const relm_bytes none;
    switch (type) {
    case RELM_CREATE_JOIN: {
        relm_create_join cj;
        if (!relm_create_join_parse(p, n, &cj))
            return reply(c, RELM_ERROR, id, relm_u32_build(1));
        // The old room is left after the request has parsed, so a malformed one does not cost the
        // user its present room.
        leave_room(u, false);
        auto r = std::make_unique<room>();
        r->id = next_room_++;
        r->slots = cj.max_slots;
        r->flags = cj.flags;
        r->external = cj.external;
        r->internal = cj.internal;
        u.room = r->id;
        u.member_id = r->next_member++;
        u.attrs = cj.member;
        r->owner = u.member_id;
        r->users.push_back(u.id);
        // The reference is taken before the pointer moves into the map; the room object itself
        // stays in place on the heap.
        room& ref = *r;
        rooms_[r->id] = std::move(r);
        return joined(ref);
    }
    case RELM_JOIN: {
        relm_join j;
        if (!relm_join_parse(p, n, &j))
            return reply(c, RELM_ERROR, id, relm_u32_build(1));
        auto it = rooms_.find(j.room_id);
        if (it == rooms_.end())
            return reply(c, RELM_ERROR, id, relm_u32_build(2));
        room& r = *it->second;
        // An unknown room (code 2) and a full one (code 3) are refused before leave_room runs, so
        // a user whose join fails stays where it was.
        if (r.users.size() >= r.slots)
            return reply(c, RELM_ERROR, id, relm_u32_build(3));
        // A user already in this room keeps its number and place; its attributes are replaced and
        // the join is announced again.
        if (u.room != r.id) {
            leave_room(u, false);
            u.room = r.id;
            u.member_id = r.next_member++;
            r.users.push_back(u.id);
        }
        u.attrs = j.member;
        return joined(r);
    }
    // The request's payload is not read: the list takes rooms as the map gives them, full ones
    // too, and stops at 100.
    case RELM_SEARCH: {
        std::vector<relm_room_record> list;
        for (const auto& [rid, r] : rooms_) {
            relm_room_record rec;
            rec.room_id = r->id;
            for (uint32_t uid : r->users)
                if (user_of(uid)->member_id == r->owner)
                    rec.owner_id = user_of(uid)->online_id;
            rec.members = static_cast<uint8_t>(r->users.size());
            rec.max_slots = r->slots;
            rec.flags = r->flags;
            rec.external = r->external;
            list.push_back(rec);
            if (list.size() == 100)
                break;
        }
        return reply(c, RELM_SEARCH_RESULT, id, relm_search_build(list));
    }
    case RELM_LEAVE:
        leave_room(u, false);
        return reply(c, RELM_DONE, id, none);
    case RELM_SET_DATA: {
        relm_room_data d;
        auto it = relm_room_data_parse(p, n, &d) ? rooms_.find(d.room_id) : rooms_.end();
        if (it == rooms_.end())
            return reply(c, RELM_ERROR, id, relm_u32_build(2));
        room& r = *it->second;
        std::vector<relm_attr> attrs;
        size_t at = 0;
        // relm_attrs_read is given the list with a big-endian 16-bit length in front, which has to
        // be rebuilt from the parsed data; 300 bytes give 0x01 0x2C.
        relm_bytes list = {static_cast<uint8_t>(d.data.size() >> 8), static_cast<uint8_t>(d.data.size())};
        list.insert(list.end(), d.data.begin(), d.data.end());
        if (d.kind == 2 && d.data.size() == 4)
            r.flags = relm_get32(d.data.data());
        else if (relm_attrs_read(list.data(), list.size(), &at, &attrs))
            put_attrs(d.kind == 0 ? r.external : r.internal, attrs);
        reply(c, RELM_DONE, id, none);
        for (uint32_t uid : r.users)
            if (uid != u.id)
                push_to(uid, RELM_PUSH_ROOM_DATA, relm_room_data_build(d));
        return;
    }
    case RELM_MESSAGE: {
        relm_room_message m;
        auto it = relm_message_parse(p, n, &m) ? rooms_.find(m.room_id) : rooms_.end();
        if (it == rooms_.end())
            return reply(c, RELM_ERROR, id, relm_u32_build(2));
        m.source = u.member_id;
        for (uint32_t uid : it->second->users) {
            const user* to = user_of(uid);
            if (uid != u.id && (m.destination == 0 || to->member_id == m.destination))
                push_to(uid, RELM_PUSH_MESSAGE, relm_message_push_build(m));
        }
        return reply(c, RELM_DONE, id, none);
    }
    case RELM_KICK: {
        uint64_t rid = 0;
        uint16_t member = 0;
        auto it = relm_kick_parse(p, n, &rid, &member) ? rooms_.find(rid) : rooms_.end();
        if (it == rooms_.end() || it->second->owner != u.member_id)
            return reply(c, RELM_ERROR, id, relm_u32_build(4));
        // leave_room erases from the list being walked, so the loop must stop right after it.
        for (uint32_t uid : it->second->users)
            if (user_of(uid)->member_id == member && uid != u.id) {
                leave_room(*user_of(uid), true);
                break;
            }
        return reply(c, RELM_DONE, id, none);
    }
    default:
        return reply(c, RELM_ERROR, id, relm_u32_build(1));
    }
}

void relm_standin::handle_score(user& u, conn& c, uint8_t type, uint32_t id, const uint8_t* p, size_t n)
{
    // Our order: higher scores first, ties by the earlier record.
    auto sorted = [](std::vector<score>& board) {
        std::stable_sort(board.begin(), board.end(), [](const score& a, const score& b) {
            return a.value != b.value ? a.value > b.value : a.date < b.date;
        });
    };
    auto entry = [](const score& s, uint32_t rank) {
        return relm_rank_entry{rank, s.online_id, s.value, s.comment, s.date};
    };
    if (type == RELM_RECORD_SCORE) {
        relm_score_record r;
        if (!relm_score_record_parse(p, n, &r))
            return reply(c, RELM_ERROR, id, relm_u32_build(1));
        std::vector<score>& board = boards_[r.board];
        auto it = std::find_if(board.begin(), board.end(), [&](const score& s) { return s.online_id == u.online_id; });
        // A first score is added and a higher one replaces the old. An equal or lower score
        // changes nothing, so sending 500 twice keeps the first comment and date and with them the
        // place in a tie.
        if (it == board.end())
            board.push_back({u.online_id, r.score, r.comment, next_date_++});
        else if (r.score > it->value)
            *it = {u.online_id, r.score, r.comment, next_date_++};
        sorted(board);
        uint32_t rank = 0;
        for (size_t i = 0; i < board.size(); ++i)
            if (board[i].online_id == u.online_id)
                rank = static_cast<uint32_t>(i + 1);
        return reply(c, RELM_SCORE_RECORDED, id, relm_u32_build(rank));
    }
    relm_ranking out;
    if (type == RELM_RANGE) {
        relm_range r;
        if (!relm_range_parse(p, n, &r))
            return reply(c, RELM_ERROR, id, relm_u32_build(1));
        std::vector<score>& board = boards_[r.board];
        out.total = static_cast<uint32_t>(board.size());
        // Ranks count from 1, and 0 is taken as 1. A first rank of 3 with count 2 gives indexes 2
        // and 3, ranks 3 and 4; a first rank past the end gives no entries.
        const size_t first = r.first_rank ? r.first_rank - 1 : 0;
        for (size_t i = first; i < board.size() && out.entries.size() < r.count; ++i)
            out.entries.push_back(entry(board[i], static_cast<uint32_t>(i + 1)));
    } else {
        relm_by_ids r;
        if (!relm_by_ids_parse(p, n, &r))
            return reply(c, RELM_ERROR, id, relm_u32_build(1));
        std::vector<score>& board = boards_[r.board];
        out.total = static_cast<uint32_t>(board.size());
        for (const std::string& want : r.ids) {
            // This entry with rank 0 stays when the ID is not on the board, so the answer has one
            // entry per requested ID, in the same order.
            relm_rank_entry e{0, want, 0, "", 0};
            for (size_t i = 0; i < board.size(); ++i)
                if (board[i].online_id == want)
                    e = entry(board[i], static_cast<uint32_t>(i + 1));
            out.entries.push_back(e);
        }
    }
    reply(c, RELM_RANKING, id, relm_ranking_build(out));
}

void relm_standin::serve_udp()
{
    uint8_t buf[2048];
    for (;;) {
        host_sockaddr4 from;
        const int64_t got = host_socket_recvfrom(udp_, buf, sizeof buf, &from);
        // The socket does not block, so a negative result ends the loop once the queued datagrams
        // are read.
        if (got < 0)
            return;
        const size_t n = static_cast<size_t>(got);
        uint32_t uid = 0, token = 0, target = 0;
        uint8_t local[4];
        const uint8_t* inner = nullptr;
        size_t inner_len = 0;
        if (relm_probe_parse(buf, n, &uid, &token, local)) {
            user* u = checked(uid, token);
            if (!u)
                continue;
            // This is the address other members are given from now on, and the one relayed
            // datagrams are sent to. A later probe replaces it, which follows a client whose
            // outside port changes.
            u->probed = from;
            u->has_probe = true;
            uint8_t answer[11];
            relm_probe_answer_write(answer, sizeof answer, from.ip, from.port);
            host_socket_sendto(udp_, answer, sizeof answer, from);
        } else if (relm_relay_wrapped_parse(buf, n, &uid, &token, &target, &inner, &inner_len)) {
            const user* u = checked(uid, token);
            const user* to = user_of(target);
            if (!u || !to || !to->has_probe)
                continue;
            uint8_t out[2048];
            const size_t len = relm_relay_deliver_write(out, sizeof out, u->id, inner, inner_len);
            if (len)
                host_socket_sendto(udp_, out, len, to->probed);
        }
    }
}

void relm_standin::close_conn(uint32_t key)
{
    auto it = conns_.find(key);
    if (it == conns_.end())
        return;
    conn& c = *it->second;
    // The login ends with its main connection, while the end of a leg leaves the user in place.
    // The room is left first because leave_room works on the user that the next line destroys.
    if (c.kind == conn::main)
        if (user* u = user_of(c.user_id)) {
            leave_room(*u, false);
            users_.erase(u->id);
        }
    // Drops the streams still waiting on this connection. erase returns the next iterator, so the
    // loop does not step on from an erased entry.
    for (auto s = streams_.begin(); s != streams_.end();)
        s = s->second->connect_conn == key ? streams_.erase(s) : std::next(s);
    host_socket_close(c.socket);
    conns_.erase(it);
}

// Options that are not named keep the value the caller put in *opt. An option that needs a value
// but comes last falls through to the unknown-option error.
bool relm_standin_parse_args(int argc, char** argv, relm_standin_options* opt, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--port" && has_value) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            // Refuses an empty value, trailing characters as in 80x, and numbers past 65535.
            // strtoul accepts -1 but wraps it to the largest unsigned long, which the range test
            // then refuses.
            if (!*argv[i] || *end || v > 65535) {
                *error = "--port wants a number from 0 to 65535";
                return false;
            }
            opt->bind.port = static_cast<uint16_t>(v);
        } else if (a == "--bind" && has_value) {
            if (!host_socket_parse4(argv[++i], opt->bind.ip)) {
                *error = "--bind wants a dotted IPv4 address";
                return false;
            }
        } else if (a == "--no-relay") {
            opt->no_relay = true;
        } else if (a == "--black-hole") {
            opt->black_hole = true;
        } else if (a == "--hints") {
            opt->hints = true;
        } else if (a == "--ignore" && has_value) {
            // Base 0 reads 0x16, 22 and 026 as the same type. The mask keeps the low byte, and
            // text that is no number gives 0.
            opt->ignore_type = static_cast<int>(std::strtol(argv[++i], nullptr, 0) & 0xFF);
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}
