// Matching2's hot paths beside baselines doing the same work:
// - GetEventData of a room data internal with 16 members (the copy into guest
//   memory and the pointer fix-ups) vs a memcpy of the same bytes followed by
//   the same fix-ups as plain big-endian adds on host memory;
// - a 1 KiB room-message push from its cut frame (the message the connection
//   hands out) to its queued callback vs a memcpy of the message and one
//   cellSysutilQueueGuestCallbackArgs (both drain the queue with one pump
//   every 64 iterations);
// - the sysutil pump with Matching2's tick and 16 delayed Established events
//   not yet due vs the idle pump.
// The context's room comes from a relay of the benchmark's own, which keeps
// the handler of the create-join request and answers it.
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_m2_event_data.h"
#include "runtime/net/np_matching2.h"
#include "runtime/net/relm_connection.h"
#include "runtime/net/relm_wire.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kComm = 0x1000, kOut = 0x1100, kParam = 0x2000, kBuf = 0x100000, kMsgCb = 0x5300;

void (*g_cb)(void*, const relm_msg*) = nullptr;
void* g_arg = nullptr;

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
    g_cb = cb;
    g_arg = arg;
    return 1;
}
void punch(uint32_t, const uint8_t*, uint16_t)
{
}
const np_m2_relay k_relay{connected, connect, request, punch};

uint64_t no_guest(uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

relm_room room_of(uint16_t n, uint16_t own)
{
    relm_room r;
    r.room_id = 77;
    r.own_member = own;
    r.owner_member = 1;
    r.max_slots = 16;
    for (uint16_t i = 1; i <= n; ++i) {
        relm_member m;
        m.member_id = i;
        m.user_id = 100 + i;
        m.online_id = "Member" + std::to_string(i);
        m.ip[0] = 10;
        m.ip[3] = static_cast<uint8_t>(i);
        m.port = static_cast<uint16_t>(3658 + i);
        relm_attr a;
        a.id = 0x5B;
        a.kind = 1;
        a.data.assign(16, static_cast<uint8_t>(i));
        m.attrs.push_back(a);
        r.members.push_back(m);
    }
    return r;
}

// Context 1, started and in a room of `n` members, the player member `own`
// (the others' Established events waiting), with the room message callback
// registered.
bool in_room(uint16_t n, uint16_t own = 1)
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    host_state_reset_floor(host_floor::firmware);
    np_m2_set_relay(&k_relay);
    sceNpMatching2Init(0, 0, 0, 0, 0, 0, 0, 0);
    std::memcpy(vm_base + kComm, "NPWR00000", 9);
    if (sceNpMatching2CreateContext(0, kComm, 0, kOut, 0, 0, 0, 0) != 0)
        return false;
    sceNpMatching2RegisterRoomMessageCallback(1, kMsgCb, 0, 0, 0, 0, 0, 0);
    sceNpMatching2ContextStart(1, 0, 0, 0, 0, 0, 0, 0);
    std::memset(vm_base + kParam, 0, 100);
    g_cb = nullptr;
    if (sceNpMatching2CreateJoinRoom(1, kParam, 0, 0, 0, 0, 0, 0) != 0 || !g_cb)
        return false;
    relm_bytes body = relm_room_build(room_of(n, own));
    relm_msg m{RELM_ROOM_JOINED, 1, body.data(), static_cast<uint32_t>(body.size())};
    g_cb(g_arg, &m);
    np_m2_context_view v;
    return np_m2_context(1, &v) && v.joined;
}

void done()
{
    host_state_reset_floor(host_floor::firmware);
    np_m2_set_relay(nullptr);
    std::fflush(stdout);
}

// The room data internal of 16 members as a stored answer, with its bytes and
// pointer fields for the baseline.
struct stored_room {
    uint32_t key = 0;
    std::vector<uint8_t> data;
    std::vector<uint32_t> ptrs;
};

stored_room store_room()
{
    stored_room s;
    if (!vm_base && !alloc_guest_vm())
        return s;
    m2_room room{};
    room.room_id = 77;
    room.own_member = 1;
    room.owner_member = 1;
    room.max_slots = 16;
    room.member_count = 16;
    for (uint16_t i = 0; i < 16; ++i) {
        m2_member& m = room.members[i];
        m.member_id = static_cast<uint16_t>(i + 1);
        std::snprintf(m.online_id, sizeof(m.online_id), "Member%u", i + 1u);
        m.attrs.count = 1;
        m.attrs.attrs[0].id = 0x5B;
        m.attrs.attrs[0].kind = 1;
        m.attrs.attrs[0].len = 16;
    }
    m2_reply b;
    rb_ptr(b, rb_alloc(b, 4, 4), rb_room_internal(b, room));
    s.data = b.data;
    s.ptrs = b.ptrs;
    s.key = m2_store_event(b);
    return s;
}

void BM_M2GetEventData16Members(benchmark::State& state)
{
    const stored_room s = store_room();
    const uint32_t size = static_cast<uint32_t>(s.data.size());
    if (!s.key || m2_get_event_data(1, s.key, kBuf, size) != size)
        state.SkipWithError("no stored room");
    for (auto _ : state) {
        benchmark::DoNotOptimize(m2_get_event_data(1, s.key, kBuf, size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    host_state_reset_floor(host_floor::firmware);
}

void BM_MemcpyPlusPointerFixups(benchmark::State& state)
{
    const stored_room s = store_room();
    const uint32_t size = static_cast<uint32_t>(s.data.size());
    uint8_t* dst = vm_base + kBuf;
    for (auto _ : state) {
        std::memcpy(dst, s.data.data(), size);
        for (uint32_t field : s.ptrs)
            if (field + 4 <= size)
                vm_put_be32(dst + field, vm_be32_at(dst + field) + kBuf);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    host_state_reset_floor(host_floor::firmware);
}

relm_bytes message_push()
{
    relm_room_message m;
    m.room_id = 77;
    m.source = 2;
    m.destination = 0;
    m.data.assign(1024, 0x5A);
    return relm_message_push_build(m);
}

void BM_M2RoomMessagePush1K(benchmark::State& state)
{
    const ps3_guest_caller_fn saved = g_ps3_guest_caller;
    g_ps3_guest_caller = no_guest;
    if (!in_room(4))
        state.SkipWithError("no room");
    // The frame as the connection hands it out, cut into its message.
    relm_bytes payload = message_push();
    const relm_msg m{RELM_PUSH_MESSAGE, 0, payload.data(), static_cast<uint32_t>(payload.size())};
    cellSysutilCheckCallback();
    uint32_t n = 0;
    for (auto _ : state) {
        np_m2_on_push(&m);
        if (++n % 64 == 0)
            cellSysutilCheckCallback();
    }
    cellSysutilCheckCallback();
    g_ps3_guest_caller = saved;
    done();
}

void BM_MemcpyPlusOneQueuedCall(benchmark::State& state)
{
    const ps3_guest_caller_fn saved = g_ps3_guest_caller;
    g_ps3_guest_caller = no_guest;
    const relm_bytes payload = message_push();
    std::vector<uint8_t> copy(1024);
    cellSysutilCheckCallback();
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(copy.data(), payload.data() + 14, 1024);
        benchmark::ClobberMemory();
        cellSysutilQueueGuestCallbackArgs(kMsgCb, {1, 77, 2, 0x2102, n, 0, 1044, 0});
        if (++n % 64 == 0)
            cellSysutilCheckCallback();
    }
    cellSysutilCheckCallback();
    g_ps3_guest_caller = saved;
    std::fflush(stdout);
}

void BM_SysutilPumpWithSixteenDelayed(benchmark::State& state)
{
    const ps3_guest_caller_fn saved = g_ps3_guest_caller;
    g_ps3_guest_caller = no_guest;
    host_setenv("PS3_NP_SIGNALING_DELAY_MS", "100000000");
    ps3_env_reset_for_tests();
    if (!in_room(16, 99) || np_m2_delayed_count() != 16)
        state.SkipWithError("no delayed events");
    cellSysutilCheckCallback();
    std::fflush(stdout);
    for (auto _ : state)
        benchmark::DoNotOptimize(cellSysutilCheckCallback());
    g_ps3_guest_caller = saved;
    host_unsetenv("PS3_NP_SIGNALING_DELAY_MS");
    ps3_env_reset_for_tests();
    done();
}

void BM_SysutilPumpIdle(benchmark::State& state)
{
    const ps3_guest_caller_fn saved = g_ps3_guest_caller;
    g_ps3_guest_caller = no_guest;
    host_state_reset_floor(host_floor::firmware);
    cellSysutilCheckCallback();
    std::fflush(stdout);
    for (auto _ : state)
        benchmark::DoNotOptimize(cellSysutilCheckCallback());
    g_ps3_guest_caller = saved;
}

} // namespace

BENCHMARK(BM_M2GetEventData16Members);
BENCHMARK(BM_MemcpyPlusPointerFixups);
BENCHMARK(BM_M2RoomMessagePush1K);
BENCHMARK(BM_MemcpyPlusOneQueuedCall);
BENCHMARK(BM_SysutilPumpWithSixteenDelayed);
BENCHMARK(BM_SysutilPumpIdle);
