// Fuzz target of Matching2's answer and push handlers. The first byte picks
// the road: 0 a room body answering a create-join, 1 a search body answering
// a search, anything else pushes to a context in a room of three; the rest is
// the payload, or for pushes a run of (type, length u16, payload) records.
// Between pushes the delayed table is ticked. Oracles: the sanitizers; every
// answer and event that reached the queue is fetched whole, its size as
// announced, and each pointer the fetch relocated lies inside the fetched
// bytes; the room never holds more than 16 members or attributes.
#include "tests/fuzz/fuzz_np_matching2.h"

#include "runtime/host/host_state.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/np_m2_event_data.h"
#include "runtime/net/np_matching2.h"
#include "runtime/net/relm_connection.h"
#include "runtime/net/relm_wire.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/guest_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

void (*g_fuzz_np_matching2_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t kComm = 0x1000, kOut = 0x1100, kOpt = 0x1200, kParam = 0x2000, kBuf = 0x100000;
constexpr uint32_t kReqCb = 0x5100, kRoomCb = 0x5200, kMsgCb = 0x5300, kSigCb = 0x5400;
constexpr uint32_t kBufSize = 0x40000;

struct queued {
    uint32_t fn;
    uint64_t args[8];
};
struct sent {
    void (*cb)(void*, const relm_msg*);
    void* arg;
};
std::vector<queued> g_queued;
std::vector<sent> g_sent;

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_np_matching2_fail) {
        g_fuzz_np_matching2_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_np_matching2 oracle failed: %s\n", what);
    std::abort();
}

bool connected()
{
    return true;
}
uint32_t connect(const char*)
{
    return 0;
}
uint32_t request(uint8_t, const void*, uint32_t, void (*cb)(void*, const relm_msg*), void* arg)
{
    if (cb)
        g_sent.push_back({cb, arg});
    return 1;
}
void punch(uint32_t, const uint8_t*, uint16_t)
{
}
int32_t queue(uint32_t fn, const uint64_t (&args)[8])
{
    queued q{fn, {}};
    std::memcpy(q.args, args, sizeof(q.args));
    g_queued.push_back(q);
    return 0;
}
const np_m2_relay k_relay{connected, connect, request, punch};

void deliver(uint8_t type, const uint8_t* p, size_t n, bool push)
{
    std::vector<uint8_t> copy(p, p + n);
    copy.push_back(0);
    relm_msg m{type, push ? 0u : 1u, copy.data(), static_cast<uint32_t>(n)};
    if (push) {
        np_m2_on_push(&m);
    } else {
        for (const sent& s : g_sent)
            s.cb(s.arg, &m);
        g_sent.clear();
    }
}

// Fetches every queued answer and event and checks what came back.
void fetch_all()
{
    for (const queued& q : g_queued) {
        uint64_t key = 0, size = 0;
        if (q.fn == kReqCb || q.fn == kRoomCb) {
            key = q.args[3];
            size = q.args[5];
        } else if (q.fn == kMsgCb) {
            key = q.args[4];
            size = q.args[6];
        } else {
            continue;
        }
        if (!key)
            continue;
        check(size <= kBufSize, "an answer larger than the fuzz buffer");
        std::memset(vm_base + kBuf, 0, kBufSize);
        const uint32_t got = m2_get_event_data(1, static_cast<uint32_t>(key), kBuf, kBufSize);
        check(got == size, "a fetch did not give the announced size");
        // Fetching into a second buffer moves every relocated word by the
        // same distance; the other words stay as they were.
        const uint32_t second = kBuf + kBufSize;
        check(m2_get_event_data(1, static_cast<uint32_t>(key), second, kBufSize) == size, "a second fetch differs");
        for (uint32_t at = 0; at + 4 <= size; at += 4) {
            const uint32_t a = vm_be32_at(vm_base + kBuf + at), b = vm_be32_at(vm_base + second + at);
            if (a == b)
                continue;
            check(b - a == kBufSize, "a word differs between two fetches by another distance");
            check(a >= kBuf && a < kBuf + size, "a relocated pointer leaves the answer");
        }
    }
    g_queued.clear();
}

void check_room()
{
    np_m2_context_view v;
    if (!np_m2_context(1, &v))
        return;
    check(v.member_count <= 16 && v.external_count <= 16 && v.internal_count <= 16, "a room holds more than 16");
}

bool g_ready = false;

void set_up()
{
    if (!g_ready) {
        kit_guest_memory_ensure();
        np_m2_set_relay(&k_relay);
        net_neighbour_hooks hooks = net_installed_neighbour_hooks();
        hooks.queue_guest_call = queue;
        net_set_neighbour_hooks(hooks);
        g_ready = true;
    }
    host_state_reset_floor(host_floor::firmware);
    g_queued.clear();
    g_sent.clear();
    sceNpMatching2Init(0, 0, 0, 0, 0, 0, 0, 0);
    std::memcpy(vm_base + kComm, "NPWR00000", 9);
    sceNpMatching2CreateContext(0, kComm, 0, kOut, 0, 0, 0, 0);
    sceNpMatching2RegisterRoomEventCallback(1, kRoomCb, 0, 0, 0, 0, 0, 0);
    sceNpMatching2RegisterRoomMessageCallback(1, kMsgCb, 0, 0, 0, 0, 0, 0);
    sceNpMatching2RegisterSignalingCallback(1, kSigCb, 0, 0, 0, 0, 0, 0);
    vm_put_be32(vm_base + kOpt, kReqCb);
    sceNpMatching2SetDefaultRequestOptParam(1, kOpt, 0, 0, 0, 0, 0, 0);
    sceNpMatching2ContextStart(1, 0, 0, 0, 0, 0, 0, 0);
    std::memset(vm_base + kParam, 0, 128);
}

void room_of_three()
{
    relm_room r;
    r.room_id = 77;
    r.own_member = 1;
    r.owner_member = 1;
    r.max_slots = 16;
    for (uint16_t i = 1; i <= 3; ++i) {
        relm_member m;
        m.member_id = i;
        m.user_id = i;
        m.online_id = "Member" + std::to_string(i);
        m.port = 1000;
        r.members.push_back(m);
    }
    const relm_bytes body = relm_room_build(r);
    sceNpMatching2CreateJoinRoom(1, kParam, 0, 0, 0, 0, 0, 0);
    deliver(RELM_ROOM_JOINED, body.data(), body.size(), false);
}

} // namespace

int fuzz_np_matching2_one(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    set_up();
    const uint8_t road = data[0];
    const uint8_t* p = data + 1;
    size_t n = size - 1;
    if (road == 0) {
        sceNpMatching2CreateJoinRoom(1, kParam, 0, 0, 0, 0, 0, 0);
        deliver(RELM_ROOM_JOINED, p, n, false);
    } else if (road == 1) {
        vm_put_be32(vm_base + kParam + 20, 20);   // up to 20 listed
        sceNpMatching2SearchRoom(1, kParam, 0, 0, 0, 0, 0, 0);
        deliver(RELM_SEARCH_RESULT, p, n, false);
    } else {
        room_of_three();
        while (n >= 3) {
            const uint8_t type = p[0];
            const size_t len = std::min<size_t>(relm_get16(p + 1), n - 3);
            deliver(type, p + 3, len, true);
            np_m2_tick();
            check_room();
            p += 3 + len;
            n -= 3 + len;
        }
    }
    check_room();
    fetch_all();
    return 0;
}
