// A runtime helper for the two-process Matching2 tests: a program on the
// network layer that plays one title's side of a room through sceNpMatching2
// and sceNpSignaling, with its records in guest memory and its callbacks
// recorded instead of run, pumping the relay client itself.
//   np_matching2_peer host|guest [fast]
// The host creates a room with an integer attribute, waits for the guest,
// exchanges room messages, sees the guest's room data, kicks it and leaves;
// the guest searches with a filter on that attribute, joins, answers the
// message, changes the internal room data and waits to be removed. Both print
// their signaling events and the other's P2P address from GetConnectionInfo,
// and once Established both trade three numbered datagrams through a guest
// P2P datagram socket bound before the context starts. "fast" runs the clock
// a hundred times real time from Established on, so that the relay client's
// three silent seconds before it relays a peer's datagrams pass in 30 ms.
// Exits 0 when its script is done, 1 when 8 s of real time pass first.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/net_sockets.h"
#include "runtime/net/np_m2_event_data.h"
#include "runtime/net/np_matching2.h"
#include "runtime/net/np_online.h"
#include "runtime/net/np_signaling.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr host_log_channel k_out{"peer", host_log_stream::out};

constexpr uint32_t kComm = 0x1000, kOut = 0x1100, kOpt = 0x1200, kParam = 0x2000, kArr = 0x3000, kBuf = 0x10000;
constexpr uint32_t kReqCb = 0x5100, kRoomCb = 0x5200, kMsgCb = 0x5300, kSigCb = 0x5400, kConnCb = 0x5500;
// The P2P socket's addresses and datagrams.
constexpr uint32_t kSockAt = 0x6000, kSockTo = 0x6010, kSockFrom = 0x6020, kSockLen = 0x6030, kSend = 0x6100,
                   kRecv = 0x6200;

struct call {
    uint32_t fn;
    uint64_t a[8];
};
std::vector<call> s_calls;

int32_t record(uint32_t fn, const uint64_t (&args)[8])
{
    call c{fn, {}};
    std::memcpy(c.a, args, sizeof(c.a));
    s_calls.push_back(c);
    return 0;
}

uint64_t real_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A clock that goes on from the real one at the moment it is installed, a
// hundred times as fast, so that readings never step back.
constexpr uint64_t k_fast = 100;
uint64_t s_fast_from = 0;
uint64_t fast_now(void*)
{
    return s_fast_from + (real_ns() - s_fast_from) * k_fast;
}
void fast_sleep(void*, uint64_t ns)
{
    const uint64_t real = ns / k_fast;
    timespec ts{static_cast<time_t>(real / 1000000000ull), static_cast<long>(real % 1000000000ull)};
    nanosleep(&ts, nullptr);
}
const host_clock_source k_fast_clock{fast_now, fast_sleep, nullptr};
bool s_fast = false;

// In real time, whatever clock the runtime reads.
uint64_t s_deadline = 0;
bool out_of_time()
{
    return real_ns() > s_deadline;
}

// Pumps until a call of `fn` with argument `index` equal to `value` arrives;
// false when the time runs out.
bool wait_for(uint32_t fn, int index, uint64_t value, call* out = nullptr)
{
    for (;;) {
        for (size_t i = 0; i < s_calls.size(); ++i)
            if (s_calls[i].fn == fn && s_calls[i].a[index] == value) {
                if (out)
                    *out = s_calls[i];
                s_calls.erase(s_calls.begin() + static_cast<long>(i));
                return true;
            }
        if (out_of_time())
            return false;
        np_relm_pump();
        host_sleep_ms(1);
    }
}

void be32(uint32_t ea, uint32_t v)
{
    vm_put_be32(vm_base + ea, v);
}

void be16(uint32_t ea, uint16_t v)
{
    vm_base[ea] = static_cast<uint8_t>(v >> 8);
    vm_base[ea + 1] = static_cast<uint8_t>(v);
}

std::string fetch_text(const call& c, int key_at, int size_at)
{
    m2_get_event_data(1, static_cast<uint32_t>(c.a[key_at]), kBuf, static_cast<uint32_t>(c.a[size_at]));
    const uint32_t text = vm_be32_at(vm_base + kBuf + 12), len = vm_be32_at(vm_base + kBuf + 16);
    const uint32_t from = vm_be32_at(vm_base + kBuf + 8);
    return std::string(reinterpret_cast<const char*>(vm_base + from)) + ": " +
           std::string(reinterpret_cast<const char*>(vm_base + text), len);
}

// The signaling connection of the other player and its P2P address (ip in
// network order, port in host order); false without a connection.
bool print_peer(const char* other, uint8_t ip[4], uint16_t* port)
{
    std::memset(vm_base + kArr, 0, 64);
    std::memcpy(vm_base + kArr, other, std::strlen(other));
    if (sceNpSignalingGetConnectionFromNpId(0, kArr, kOut, 0, 0, 0, 0, 0) != 0) {
        host_log(k_out, "no connection to %s\n", other);
        return false;
    }
    const uint32_t conn = vm_be32_at(vm_base + kOut);
    sceNpSignalingGetConnectionInfo(0, conn, 4, kArr + 0x40, 0, 0, 0, 0);
    const uint8_t* p = vm_base + kArr + 0x40;
    std::memcpy(ip, p, 4);
    *port = vm_be16_at(p + 4);
    host_log(k_out, "%s at %u.%u.%u.%u:%u\n", other, p[0], p[1], p[2], p[3], *port);
    return true;
}

int32_t s_p2p = -1;

// The title's P2P datagram socket; binding it makes it the relay client's sender.
bool open_p2p_socket()
{
    sys_net_initialize_network_ex(0);
    s_p2p = sys_net_bnet_socket(2, static_cast<int32_t>(SYS_NET_SOCK_DGRAM_P2P), 0);
    std::memset(vm_base + kSockAt, 0, 16);
    vm_base[kSockAt] = 16;
    vm_base[kSockAt + 1] = 2;
    be16(kSockAt + 8, 1);   // virtual port 1
    return s_p2p > 0 && sys_net_bnet_bind(s_p2p, kSockAt) == 0;
}

uint32_t count_bits(uint32_t v)
{
    return static_cast<uint32_t>(__builtin_popcount(v));
}

void send_round(const char* me, uint32_t holding)
{
    for (uint32_t n = 1; n <= 3; ++n) {
        const int len = std::snprintf(reinterpret_cast<char*>(vm_base + kSend), 64, "%u/3 from %s, holding %u", n,
                                      me, holding);
        sys_net_bnet_sendto(s_p2p, kSend, static_cast<uint32_t>(len), 0, kSockTo);
    }
}

// Three numbered datagrams each way, "n/3 from NAME, holding k", where k is
// how many of the other's this side holds. Each side sends its three again
// whenever what it holds changed or 100 ms passed, until it holds the other's
// three and the other says it holds all of its own; then once more, so that
// the other learns it too (the road that just carried the other's word
// carries this one). Direct datagrams toward an address that never answers
// are lost until the relay client routes them through the service.
bool trade_datagrams(const char* me, const char* other, const uint8_t ip[4], uint16_t port)
{
    std::memset(vm_base + kSockTo, 0, 16);
    vm_base[kSockTo] = 16;
    vm_base[kSockTo + 1] = 2;
    be16(kSockTo + 2, port);
    std::memcpy(vm_base + kSockTo + 4, ip, 4);
    uint32_t got = 0;
    bool delivered = false, changed = true;
    uint64_t next_round = 0;
    while (!(got == 7 && delivered)) {
        if (out_of_time())
            return false;
        if (changed || host_clock_ms() >= next_round) {
            send_round(me, count_bits(got));
            next_round = host_clock_ms() + 100;
            changed = false;
        }
        for (;;) {
            be32(kSockLen, 16);
            const int32_t r = sys_net_bnet_recvfrom(s_p2p, kRecv, 63, static_cast<int32_t>(SYS_NET_MSG_DONTWAIT),
                                                    kSockFrom, kSockLen);
            if (r <= 0)
                break;
            vm_base[kRecv + r] = 0;
            unsigned n = 0, holding = 0;
            char from[20] = {};
            if (std::sscanf(reinterpret_cast<const char*>(vm_base + kRecv), "%u/3 from %19[^,], holding %u", &n,
                            from, &holding) != 3 ||
                n < 1 || n > 3 || std::strcmp(from, other) != 0)
                continue;
            delivered = delivered || holding == 3;
            if (got & (1u << (n - 1)))
                continue;
            got |= 1u << (n - 1);
            changed = true;
            const uint8_t* a = vm_base + kSockFrom;
            host_log(k_out, "P2P datagram %u from %s via %u.%u.%u.%u:%u\n", n, from, a[4], a[5], a[6], a[7],
                     vm_be16_at(a + 2));
        }
        np_relm_pump();
        host_sleep_ms(1);
    }
    send_round(me, 3);
    host_log_flush(host_log_stream::out);
    return true;
}

// From Established to the three datagrams each way.
bool meet_peer(const char* me, const char* other)
{
    if (s_fast) {
        s_fast_from = real_ns();
        host_clock_set_source(&k_fast_clock);
    }
    uint8_t ip[4];
    uint16_t port = 0;
    return print_peer(other, ip, &port) && trade_datagrams(me, other, ip, port);
}

void send_message(const char* text)
{
    std::memset(vm_base + kParam, 0, 28);
    np_m2_context_view v;
    np_m2_context(1, &v);
    vm_put_be64(vm_base + kParam, v.room_id);
    vm_base[kParam + 8] = 4;
    std::memcpy(vm_base + kArr + 0x100, text, std::strlen(text));
    be32(kParam + 20, kArr + 0x100);
    be32(kParam + 24, static_cast<uint32_t>(std::strlen(text)));
    sceNpMatching2SendRoomMessage(1, kParam, 0, 0, 0, 0, 0, 0);
}

int fail(const char* what)
{
    host_log(k_out, "gave up waiting for %s\n", what);
    host_log_flush(host_log_stream::out);
    return 1;
}

int host()
{
    std::memset(vm_base + kParam, 0, 100);
    be32(kParam + 16, 4);
    vm_base[kArr + 1] = 0x4C;   // integer external attribute 0x4C = 7
    be32(kArr + 4, 7);
    be32(kParam + 32, kArr);
    be32(kParam + 36, 1);
    sceNpMatching2CreateJoinRoom(1, kParam, 0, 0, 0, 0, 0, 0);
    call c;
    if (!wait_for(kReqCb, 2, 0x0101, &c) || c.a[4] != 0)
        return fail("the room");
    np_m2_context_view v;
    np_m2_context(1, &v);
    host_log(k_out, "in room %llu\n", static_cast<unsigned long long>(v.room_id));
    host_log_flush(host_log_stream::out);
    if (!wait_for(kRoomCb, 2, 0x1101))
        return fail("the guest");
    host_log(k_out, "member joined\n");
    if (!wait_for(kSigCb, 3, 0x5102))
        return fail("Established");
    host_log(k_out, "Established\n");
    if (!meet_peer("Hostie", "Guesty"))
        return fail("the guest's datagrams");
    send_message("hello guest");
    if (!wait_for(kMsgCb, 3, 0x2102, &c))
        return fail("the guest's message");
    host_log(k_out, "message from %s\n", fetch_text(c, 4, 6).c_str());
    if (!wait_for(kRoomCb, 2, 0x1106, &c))
        return fail("the room data");
    m2_get_event_data(1, static_cast<uint32_t>(c.a[3]), kBuf, static_cast<uint32_t>(c.a[5]));
    const uint32_t room = vm_be32_at(vm_base + kBuf);
    host_log(k_out, "room data: %u internal attributes\n", vm_be32_at(vm_base + room + 68));
    std::memset(vm_base + kParam, 0, 10);
    vm_put_be64(vm_base + kParam, v.room_id);
    vm_base[kParam + 9] = 2;
    sceNpMatching2KickoutRoomMember(1, kParam, 0, 0, 0, 0, 0, 0);
    if (!wait_for(kRoomCb, 2, 0x1102))
        return fail("the guest to leave");
    host_log(k_out, "member left\n");
    if (!wait_for(kSigCb, 3, 0x5101))
        return fail("Dead");
    host_log(k_out, "Dead\n");
    vm_put_be64(vm_base + kParam, v.room_id);
    sceNpMatching2LeaveRoom(1, kParam, 0, 0, 0, 0, 0, 0);
    if (!wait_for(kReqCb, 2, 0x0103, &c))
        return fail("the leave");
    host_log(k_out, "left with 0x%08llX\n", static_cast<unsigned long long>(c.a[4]));
    return 0;
}

int guest()
{
    std::memset(vm_base + kParam, 0, 56);
    be32(kParam + 16, 1);
    be32(kParam + 20, 10);
    vm_base[kArr] = 1;   // attribute 0x4C equal to 7
    vm_base[kArr + 5] = 0x4C;
    be32(kArr + 8, 7);
    be32(kParam + 32, kArr);
    be32(kParam + 36, 1);
    sceNpMatching2SearchRoom(1, kParam, 0, 0, 0, 0, 0, 0);
    call c;
    if (!wait_for(kReqCb, 2, 0x0106, &c) || c.a[4] != 0)
        return fail("the search");
    m2_get_event_data(1, static_cast<uint32_t>(c.a[3]), kBuf, static_cast<uint32_t>(c.a[5]));
    if (vm_be32_at(vm_base + kBuf + 8) != 1)
        return fail("one listed room");
    const uint32_t first = vm_be32_at(vm_base + kBuf + 12);
    const uint64_t room = vm_be64_at(vm_base + first + 24);
    host_log(k_out, "found room %llu\n", static_cast<unsigned long long>(room));
    std::memset(vm_base + kParam, 0, 24);
    vm_put_be64(vm_base + kParam, room);
    sceNpMatching2JoinRoom(1, kParam, 0, 0, 0, 0, 0, 0);
    if (!wait_for(kReqCb, 2, 0x0102, &c) || c.a[4] != 0)
        return fail("the join");
    host_log(k_out, "joined\n");
    if (!wait_for(kSigCb, 3, 0x5102))
        return fail("Established");
    host_log(k_out, "Established\n");
    if (!meet_peer("Guesty", "Hostie"))
        return fail("the host's datagrams");
    if (!wait_for(kMsgCb, 3, 0x2102, &c))
        return fail("the host's message");
    host_log(k_out, "message from %s\n", fetch_text(c, 4, 6).c_str());
    send_message("hello host");
    std::memset(vm_base + kParam, 0, 24);
    vm_base[kArr + 0x201] = 0x57;
    std::memcpy(vm_base + kArr + 0x280, "gd", 2);
    be32(kArr + 0x204, kArr + 0x280);
    be32(kArr + 0x208, 2);
    be32(kParam + 16, kArr + 0x200);
    be32(kParam + 20, 1);
    sceNpMatching2SetRoomDataInternal(1, kParam, 0, 0, 0, 0, 0, 0);
    if (!wait_for(kRoomCb, 2, 0x1103))
        return fail("the removal");
    host_log(k_out, "removed\n");
    if (!wait_for(kSigCb, 3, 0x5101))
        return fail("Dead");
    host_log(k_out, "Dead\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !alloc_guest_vm())
        return 2;
    const bool is_host = std::strcmp(argv[1], "host") == 0;
    s_fast = argc > 2 && std::strcmp(argv[2], "fast") == 0;
    s_deadline = real_ns() + 8000000000ull;
    {
        net_neighbour_hooks hooks = net_installed_neighbour_hooks();
        hooks.queue_guest_call = record;
        net_set_neighbour_hooks(hooks);
    }
    sceNpSignalingInit(0, 0, 0, 0, 0, 0, 0, 0);
    sceNpSignalingCreateCtx(0, kConnCb, 0, kOut, 0, 0, 0, 0);
    sceNpMatching2Init(0, 0, 0, 0, 0, 0, 0, 0);
    std::memcpy(vm_base + kComm, "NPWR12345", 9);
    sceNpMatching2CreateContext(0, kComm, 0, kOut, 0, 0, 0, 0);
    sceNpMatching2RegisterContextCallback(1, kReqCb + 0x80, 0, 0, 0, 0, 0, 0);
    sceNpMatching2RegisterRoomEventCallback(1, kRoomCb, 0, 0, 0, 0, 0, 0);
    sceNpMatching2RegisterRoomMessageCallback(1, kMsgCb, 0, 0, 0, 0, 0, 0);
    sceNpMatching2RegisterSignalingCallback(1, kSigCb, 0, 0, 0, 0, 0, 0);
    be32(kOpt, kReqCb);
    sceNpMatching2SetDefaultRequestOptParam(1, kOpt, 0, 0, 0, 0, 0, 0);
    if (!open_p2p_socket())
        return fail("a P2P socket");
    sceNpMatching2ContextStart(1, 0, 0, 0, 0, 0, 0, 0);
    const int rc = np_relm_connected() ? (is_host ? host() : guest()) : fail("the relay");
    host_log_flush(host_log_stream::out);
    host_clock_set_source(nullptr);
    return rc;
}
