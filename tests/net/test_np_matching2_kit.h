#pragma once
// Matching2 and Signaling without a server: a relay client of the test's own
// that records every body sent and keeps the handlers, so that a test feeds
// the service's answers and pushes itself, and a guest-call queue that records
// what would reach the title.
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/np_matching2.h"
#include "runtime/net/relm_connection.h"
#include "runtime/net/relm_wire.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

struct m2_sent {
    uint8_t type;
    relm_bytes body;
    void (*cb)(void*, const relm_msg*);
    void* arg;
};
struct m2_queued {
    uint32_t fn;
    uint64_t args[8];
};
struct m2_punch {
    uint32_t user_id;
    uint16_t port;
};

// Guest addresses of the test's records and callbacks.
inline constexpr uint32_t kCommId = 0x1000;
inline constexpr uint32_t kCtxOut = 0x1100;
inline constexpr uint32_t kOption = 0x1200;
inline constexpr uint32_t kReqOut = 0x1300;
inline constexpr uint32_t kParam = 0x2000;
inline constexpr uint32_t kArrays = 0x3000;
inline constexpr uint32_t kBuf = 0x10000;
inline constexpr uint32_t kCtxCb = 0x5000, kReqCb = 0x5100, kRoomCb = 0x5200, kMsgCb = 0x5300, kSigCb = 0x5400;

class M2Fake {
public:
    static M2Fake& get()
    {
        static M2Fake f;
        return f;
    }
    std::mutex lock;
    std::vector<m2_sent> sent;
    std::vector<m2_queued> queued;
    std::vector<m2_punch> punches;
    bool connected = true;
    uint32_t connect_rc = 0;
    uint32_t next_id = 1;

    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        sent.clear();
        queued.clear();
        punches.clear();
        connected = true;
        connect_rc = 0;
        next_id = 1;
    }
    static bool is_connected() { return get().connected; }
    static uint32_t connect(const char*) { return get().connect_rc; }
    static uint32_t request(uint8_t type, const void* body, uint32_t len, void (*cb)(void*, const relm_msg*),
                            void* arg)
    {
        M2Fake& f = get();
        std::lock_guard<std::mutex> g(f.lock);
        if (!f.connected)
            return 0;
        const uint8_t* b = static_cast<const uint8_t*>(body);
        f.sent.push_back({type, relm_bytes(b, b + len), cb, arg});
        return f.next_id++;
    }
    static void punch(uint32_t user_id, const uint8_t*, uint16_t port)
    {
        M2Fake& f = get();
        std::lock_guard<std::mutex> g(f.lock);
        f.punches.push_back({user_id, port});
    }
    static int32_t queue(uint32_t fn, const uint64_t (&args)[8])
    {
        M2Fake& f = get();
        std::lock_guard<std::mutex> g(f.lock);
        m2_queued q{fn, {}};
        std::memcpy(q.args, args, sizeof(q.args));
        f.queued.push_back(q);
        return 0;
    }
    // The queued calls of one descriptor, taken out of the record.
    std::vector<m2_queued> take(uint32_t fn)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<m2_queued> out, rest;
        for (const m2_queued& q : queued)
            (q.fn == fn ? out : rest).push_back(q);
        queued = rest;
        return out;
    }
    std::vector<m2_sent> take_sent()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<m2_sent> out;
        out.swap(sent);
        return out;
    }
};

inline const np_m2_relay k_m2_fake_relay{M2Fake::is_connected, M2Fake::connect, M2Fake::request, M2Fake::punch};

// Feeds one answer of the service to a sent request's handler.
inline void m2_feed(const m2_sent& s, uint8_t type, const relm_bytes& payload)
{
    relm_bytes copy = payload;
    copy.push_back(0);   // a message always owns at least one byte
    relm_msg m{type, 1, copy.data(), static_cast<uint32_t>(payload.size())};
    s.cb(s.arg, &m);
}

inline void m2_push(uint8_t type, const relm_bytes& payload)
{
    relm_bytes copy = payload;
    copy.push_back(0);
    relm_msg m{type, 0, copy.data(), static_cast<uint32_t>(payload.size())};
    np_m2_on_push(&m);
}

inline relm_member m2_wire_member(uint16_t id, const char* name, uint32_t user)
{
    relm_member m;
    m.member_id = id;
    m.user_id = user;
    m.online_id = name;
    m.ip[0] = 10;
    m.ip[3] = static_cast<uint8_t>(id);
    m.port = static_cast<uint16_t>(3658 + id);
    return m;
}

class M2Test : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        M2Fake::get().clear();
        previous_hooks_ = net_installed_neighbour_hooks();
        net_neighbour_hooks hooks = previous_hooks_;
        hooks.queue_guest_call = M2Fake::queue;
        net_set_neighbour_hooks(hooks);
        np_m2_set_relay(&k_m2_fake_relay);
    }
    void TearDown() override
    {
        np_m2_set_relay(nullptr);
        net_set_neighbour_hooks(previous_hooks_);
        GuestMemoryTest::TearDown();
    }
    M2Fake& fake() { return M2Fake::get(); }

    static uint32_t init() { return static_cast<uint32_t>(sceNpMatching2Init(0, 0, 0, 0, 0, 0, 0, 0)); }
    // A new context for "NPWR12345" number 1: its id, or 0.
    uint32_t create()
    {
        std::memcpy(vm_base + kCommId, "NPWR12345", 9);
        vm_base[kCommId + 10] = 1;
        if (sceNpMatching2CreateContext(0, kCommId, 0, kCtxOut, 0, 0, 0, 0) != 0)
            return 0;
        return static_cast<uint32_t>(vm_base[kCtxOut] << 8 | vm_base[kCtxOut + 1]);
    }
    // Init, a context with every callback and the option's request callback, started.
    uint32_t started()
    {
        init();
        const uint32_t id = create();
        sceNpMatching2RegisterContextCallback(id, kCtxCb, 0x71, 0, 0, 0, 0, 0);
        sceNpMatching2RegisterRoomEventCallback(id, kRoomCb, 0x72, 0, 0, 0, 0, 0);
        sceNpMatching2RegisterRoomMessageCallback(id, kMsgCb, 0x73, 0, 0, 0, 0, 0);
        sceNpMatching2RegisterSignalingCallback(id, kSigCb, 0x74, 0, 0, 0, 0, 0);
        poke_be32(kOption, kReqCb);
        poke_be32(kOption + 4, 0x75);
        sceNpMatching2SetDefaultRequestOptParam(id, kOption, 0, 0, 0, 0, 0, 0);
        sceNpMatching2ContextStart(id, 0, 0, 0, 0, 0, 0, 0);
        fake().take(kCtxCb);
        return id;
    }
    // The context joins `room` through a create-join request answered with it.
    void join(uint32_t id, const relm_room& room)
    {
        std::memset(vm_base + kParam, 0, 100);
        poke_be32(kParam + 16, room.max_slots);
        ASSERT_EQ(sceNpMatching2CreateJoinRoom(id, kParam, 0, 0, 0, 0, 0, 0), 0u);
        std::vector<m2_sent> s = fake().take_sent();
        ASSERT_EQ(s.size(), 1u);
        m2_feed(s[0], RELM_ROOM_JOINED, relm_room_build(room));
        fake().take(kReqCb);
    }
    // A room of `n` members: the player is member 1 and owner, the others 2..n.
    static relm_room room_of(uint32_t n, uint64_t room_id = 77)
    {
        relm_room r;
        r.room_id = room_id;
        r.own_member = 1;
        r.owner_member = 1;
        r.max_slots = 16;
        for (uint32_t i = 1; i <= n; ++i) {
            const std::string name = i == 1 ? "Me" : "Peer" + std::to_string(i);
            r.members.push_back(m2_wire_member(static_cast<uint16_t>(i), name.c_str(), 100 + i));
        }
        return r;
    }

private:
    net_neighbour_hooks previous_hooks_{};
};
