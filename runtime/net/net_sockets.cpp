// The title's BSD sockets over host sockets, with the P2P types bridged to the
// relay client.
//
// Slots are claimed, used and released under one lock. A call holds a use of
// its slot while it works on the host socket outside the lock; a close marks
// the slot closing and shuts the host socket down, which wakes every thread
// blocked in it, and the host socket is closed by whoever leaves last. Until
// then the slot cannot be claimed again and the host descriptor is not given
// back to the kernel, so a reused id or descriptor never hands one socket's
// data to another.
#include "runtime/net/net_sockets.h"

#include "runtime/net/net_log.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_socket.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/net/np_online.h"
#include "runtime/net/relm_wire.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace {

// Carries the title's BSD socket calls on host sockets through a table of guest ids. A typical
// call takes a use of its slot, works on the host socket without the table lock, and returns a
// count, an id or a fail() code that also updates the guest's errno word. poll and select share
// run_poll, which holds uses for all its entries. P2P datagrams pass through the relay client's
// routing and filter, and streams it hands over wait in a queue until accept takes them. Guest
// buffers for errno, h_errno, dotted text and the hostent are allocated on first request.
struct net_switches {
    host_switch trace{"PS3_NET_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                      "one line per guest socket transfer, connect failure, accept and select"};
};
HOST_SWITCHES(net_switches) s_sw;

// BSD numbering, where EWOULDBLOCK is 35 and not Linux's 11. connect compares host_socket_error()
// with these values directly, so the host layer has to report in the same numbering.
constexpr int k_EBADF = 9, k_ENOMEM = 12, k_EFAULT = 14, k_EINVAL = 22, k_EWOULDBLOCK = 35,
              k_EINPROGRESS = 36, k_EAFNOSUPPORT = 47, k_ECONNREFUSED = 61;
constexpr uint32_t k_slots = SYS_NET_SOCKETS + 1;   // slot 0 is never used
// Sizes run_poll's stack arrays; its callers must refuse more entries than this.
constexpr int32_t k_poll_max = 64;
// 64 bytes for the structure, its lists and the address, then 256 for the name: 64 + 256 = 320.
constexpr uint32_t k_hostent_size = 320;
constexpr uint32_t k_name_max = 256;   // a host name with its zero

// A slot stays active while it is closing, which keeps claim() away from it until the last user
// has left and the whole entry is reset.
struct net_socket {
    int sock = -1;
    bool active = false;    // the id is the guest's
    bool closing = false;   // closed by the guest; the host socket goes with the last user
    uint32_t users = 0;     // calls working on the host socket right now
    bool nbio = false, p2p = false, stream = false, listening = false;
    uint16_t vport = 0;
};

// A connected stream from the relay client. The queue owns sock until accept takes it or
// drain_relayed closes it.
struct relayed_entry {
    int sock;
    uint8_t ip[4];
    uint16_t port;
};

struct net_state {
    std::mutex lock;   // the table; taken before relayed_lock, never after
    net_socket slots[k_slots];
    bool initialized = false;
    // The ready count of the last traced select; with select_printed it keeps a title that polls
    // in a loop from filling the log.
    uint32_t last_select = 0;
    bool select_printed = false;

    std::mutex relayed_lock;
    relayed_entry relayed[SYS_NET_RELAYED_MAX];
    uint32_t nrelayed = 0;

    std::mutex buf_lock;   // the static guest buffers, each allocated once
    uint32_t h_errno_ea = 0, ntoa_ea = 0, hostent_ea = 0;
};
net_state s;

// One value for the whole process, kept here even before the title has asked for a guest errno
// word.
std::atomic<int32_t> s_errno{0};
// 0 until sys_net_errno_loc has allocated the word; from then on fail() mirrors each error into
// it.
std::atomic<uint32_t> s_errno_ea{0};
// The id of the P2P datagram socket the relay client sends through, or -1 for none.
std::atomic<int32_t> s_p2p_dgram{-1};
std::atomic<ps3_net_guest_alloc_fn> s_alloc{nullptr};

// --- Results ---

int32_t fail(int e)
{
    // Records the error and builds the return value: EFAULT gives SYS_NET_ERROR | 14. The callers
    // of run_poll test for a negative result, so SYS_NET_ERROR must carry the sign bit.
    s_errno.store(e, std::memory_order_relaxed);
    // The acquire pairs with the release store in sys_net_errno_loc, so an address seen here
    // already holds its first value.
    if (const uint32_t ea = s_errno_ea.load(std::memory_order_acquire))
        vm_rt_checked32(ea, static_cast<uint32_t>(e));
    return static_cast<int32_t>(SYS_NET_ERROR | static_cast<uint32_t>(e));
}

int32_t fail_host()
{
    // Call it straight after the failed host call, since a later one may replace the host's error.
    return fail(host_socket_error());
}

// A guest buffer for a host call: null for address 0 with length 0; false
// (EFAULT) for address 0 with a length, or a range that leaves guest space.
bool guest_buffer(uint32_t ea, uint32_t len, uint8_t** out)
{
    if (ea == 0) {
        *out = nullptr;
        return len == 0;
    }
    *out = vm_span(ea, len);
    return *out != nullptr;
}

// An optional guest output of n bytes: address 0 is "not wanted".
bool optional_out(uint32_t ea, uint32_t n)
{
    return ea == 0 || vm_span(ea, n) != nullptr;
}

uint32_t alloc_locked(uint32_t* slot, uint32_t size)
{
    // The caller holds buf_lock. A missing allocator or a failed allocation leaves the field 0, so
    // the next request tries again.
    if (*slot == 0)
        if (ps3_net_guest_alloc_fn a = s_alloc.load(std::memory_order_acquire))
            *slot = a(size, 16);
    return *slot;
}

uint32_t static_buffer(uint32_t net_state::*which, uint32_t size)
{
    // The member pointer picks which address field to fill; the lock keeps two threads from
    // allocating the same buffer twice.
    std::lock_guard<std::mutex> g(s.buf_lock);
    return alloc_locked(&(s.*which), size);
}

// --- The table ---

struct slot_use {
    // A copy of the slot's fields as they were when the use was taken. A later change by another
    // call, such as a new non-blocking mode, does not show here.
    int32_t id = 0;
    int sock = -1;
    bool nbio = false, p2p = false, stream = false, listening = false;
    uint16_t vport = 0;
};

void release_host_locked(net_socket& n)
{
    // Only for a slot without users. The reset clears active, and just then does the id become
    // claimable again.
    host_socket_close(n.sock);
    n = net_socket{};
}

bool acquire_locked(int32_t id, slot_use* u)
{
    // Checked before indexing, as the id comes from the guest; 0 and negative ids, including the
    // -1 of s_p2p_dgram, fail here.
    if (id < 1 || id > static_cast<int32_t>(SYS_NET_SOCKETS))
        return false;
    net_socket& n = s.slots[id];
    if (!n.active || n.closing)
        return false;
    // Counted under the table lock, so a close that follows sees the user and leaves the host
    // socket open for it.
    ++n.users;
    *u = {id, n.sock, n.nbio, n.p2p, n.stream, n.listening, n.vport};
    return true;
}

void release_locked(const slot_use& u)
{
    // The last user of a closing slot closes the host socket; on a slot still open only the count
    // drops.
    net_socket& n = s.slots[u.id];
    if (--n.users == 0 && n.closing)
        release_host_locked(n);
}

// Takes a use of an open id; false (nothing taken) for any other.
bool acquire(int32_t id, slot_use* u)
{
    std::lock_guard<std::mutex> g(s.lock);
    return acquire_locked(id, u);
}

void release(const slot_use& u)
{
    std::lock_guard<std::mutex> g(s.lock);
    release_locked(u);
}

// Holds a use for the length of a call.
class use_guard {
public:
    explicit use_guard(int32_t id) : ok_(acquire(id, &u_)) {}
    ~use_guard()
    {
        // A guard that got no use must give none back, or the count would drop below the real
        // number of users.
        if (ok_)
            release(u_);
    }
    // A copy would release the same use twice.
    use_guard(const use_guard&) = delete;
    use_guard& operator=(const use_guard&) = delete;
    bool ok() const { return ok_; }
    const slot_use& operator*() const { return u_; }
    const slot_use* operator->() const { return &u_; }

private:
    // Must stay declared before ok_: members are built in this order, and the initializer of ok_
    // fills u_ through acquire().
    slot_use u_;
    bool ok_;
};

bool closing(int32_t id)
{
    // The caller must hold a use of the id; this keeps the slot from being reset and claimed for
    // another socket between its checks.
    std::lock_guard<std::mutex> g(s.lock);
    return s.slots[id].closing;
}

// The lowest free id for a host socket, or 0 (the table is full).
int32_t claim(int sock, bool p2p, bool stream, uint16_t vport)
{
    std::lock_guard<std::mutex> g(s.lock);
    // Starts at 1, so that 0 can mean a full table. Closing slots are still active and are passed
    // over.
    for (uint32_t i = 1; i < k_slots; ++i) {
        net_socket& n = s.slots[i];
        if (!n.active) {
            n = net_socket{};
            n.sock = sock;
            n.active = true;
            n.p2p = p2p;
            n.stream = stream;
            n.vport = vport;
            return static_cast<int32_t>(i);
        }
    }
    return 0;
}

// Guest close and finalize: the slot is the guest's no more; the host socket
// closes now or with its last user, who is woken by the shutdown.
void close_locked(net_socket& n)
{
    // The caller holds the table lock and has checked that the slot is active and not yet closing.
    n.closing = true;
    // With no users the socket closes here. Otherwise both directions are shut down, which wakes
    // blocked users, and release_locked closes it when the count reaches 0.
    if (n.users == 0)
        release_host_locked(n);
    else
        host_socket_shutdown(n.sock, 2);
}

void drain_relayed()
{
    relayed_entry taken[SYS_NET_RELAYED_MAX];
    uint32_t count;
    {
        // The entries are copied out and the queue emptied under the lock; the host closes follow
        // outside it, so the relay client's thread is not held up.
        std::lock_guard<std::mutex> g(s.relayed_lock);
        count = s.nrelayed;
        std::memcpy(taken, s.relayed, sizeof(relayed_entry) * count);
        s.nrelayed = 0;
    }
    for (uint32_t i = 0; i < count; ++i)
        host_socket_close(taken[i].sock);
}

uint32_t relayed_count()
{
    // A snapshot only: another accept may empty the queue right after, so the taker relies on the
    // result of take_relayed.
    std::lock_guard<std::mutex> g(s.relayed_lock);
    return s.nrelayed;
}

bool take_relayed(relayed_entry* out)
{
    std::lock_guard<std::mutex> g(s.relayed_lock);
    if (s.nrelayed == 0)
        return false;
    *out = s.relayed[0];
    // First in, first out: with three queued, the later two move down one place. The ranges
    // overlap, hence memmove.
    std::memmove(s.relayed, s.relayed + 1, sizeof(relayed_entry) * (s.nrelayed - 1));
    --s.nrelayed;
    return true;
}

void ensure_initialized()
{
    // socket() calls this as well, so a title may open sockets without initializing the network
    // first.
    std::lock_guard<std::mutex> g(s.lock);
    s.initialized = true;
}

// --- Guest formats ---

std::string_view dotted(const uint8_t ip[4], char (&buf)[16])
{
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return buf;
}

host_sockaddr4 read_sockaddr(const uint8_t* p, uint16_t* vport = nullptr)
{
    // Reads the big-endian port at offset 2, the address at 4 and, if asked, the virtual port at
    // 8. The length and family bytes in front are not looked at, and p must reach 10 bytes.
    host_sockaddr4 a;
    a.port = vm_be16_at(p + 2);
    std::memcpy(a.ip, p + 4, 4);
    if (vport)
        *vport = vm_be16_at(p + 8);
    return a;
}

// Writes the 16-byte address (the caller checked both outputs) and its length;
// vport >= 0 fills a P2P socket's virtual port field.
void write_sockaddr(uint32_t ea, uint32_t len_ea, const host_sockaddr4& a, int32_t vport)
{
    if (ea) {
        // The first byte is the structure's length and the second the family, 2 for IPv4. The port
        // goes high byte first: 8080 becomes 0x1F, 0x90.
        uint8_t b[16] = {16, 2};
        b[2] = static_cast<uint8_t>(a.port >> 8);
        b[3] = static_cast<uint8_t>(a.port);
        std::memcpy(b + 4, a.ip, 4);
        vm_block_store(ea, b, 16);
        // Written after the block, whose zeros would otherwise wipe it out.
        if (vport >= 0)
            vm_rt::vm_write16(ea + 8, static_cast<uint16_t>(vport));
    }
    if (len_ea)
        vm_rt_checked32(len_ea, 16);
}

// Seconds and microseconds as microseconds, saturating instead of overflowing;
// a negative total is 0.
uint64_t timeval_us(int64_t sec, int64_t usec)
{
    // Each part is raised to 0 by itself, so -1 s and 500 us give 500 us.
    if (sec < 0)
        sec = 0;
    if (usec < 0)
        usec = 0;
    constexpr uint64_t k_max = std::numeric_limits<uint64_t>::max();
    const uint64_t s_part = static_cast<uint64_t>(sec);
    // Tested by division before the multiplication, which could wrap round.
    if (s_part > k_max / 1000000u)
        return k_max;
    const uint64_t us = s_part * 1000000u;
    // Compares with the room left below the maximum, because the sum itself could wrap.
    return us > k_max - static_cast<uint64_t>(usec) ? k_max : us + static_cast<uint64_t>(usec);
}

bool trace_on()
{
    return s_sw.trace.on();
}

void trace(const char* op, int32_t id, const host_sockaddr4* peer, int32_t result)
{
    // Leaves before any formatting, so a transfer with tracing off costs only the switch test.
    if (!trace_on())
        return;
    const host_local_time t = host_clock_local_time();
    char ip[16] = "-";
    if (peer)
        dotted(peer->ip, ip);
    host_log_raw(host_log_stream::out, "[sys_net %02u:%02u:%02u.%03u] %s(%d) %s:%u -> %d (host error %d)\n", t.hour,
                 t.minute, t.second, t.millisecond, op, id, ip, peer ? peer->port : 0u, result,
                 result < 0 ? host_socket_error() : 0);
}

uint32_t recv_flags(int32_t guest)
{
    // Translates only peek and wait-all; other guest flags are dropped, and don't-wait is handled
    // by dontwait().
    uint32_t f = 0;
    if (guest & SYS_NET_MSG_PEEK)
        f |= HOST_MSG_PEEK;
    if (guest & SYS_NET_MSG_WAITALL)
        f |= HOST_MSG_WAITALL;
    return f;
}

// The guest's don't-wait flag on a blocking socket: this call only.
uint32_t dontwait(const slot_use& u, int32_t guest)
{
    // A socket already non-blocking needs no flag, as its host socket returns at once anyway.
    return !u.nbio && (guest & SYS_NET_MSG_DONTWAIT) ? static_cast<uint32_t>(HOST_MSG_DONTWAIT) : 0u;
}

int32_t count_result(int64_t r)
{
    // Guest results are 32-bit and negative means failure, so a larger count is capped at
    // 0x7FFFFFFF instead of turning negative.
    return r < 0 ? fail_host() : static_cast<int32_t>(r > 0x7FFFFFFF ? 0x7FFFFFFF : r);
}

// --- The poll engine ---

struct poll_entry {
    // asked and answer use the guest's bits: 0x01 readable, 0x04 writable, and in answers also
    // 0x08 error, 0x10 hang-up and 0x20 for an id that is not open.
    int32_t id;
    int16_t asked;
    int16_t answer;
};

// The number of entries with an answer, or a failure result.
int32_t run_poll(poll_entry* e, int32_t count, int32_t timeout_ms)
{
    // count must not exceed k_poll_max. Uses are held across the wait, so a socket closed by
    // another thread is shut down and wakes the poll instead of vanishing under it.
    slot_use uses[k_poll_max];
    host_pollfd fds[k_poll_max];
    // Maps a host poll index back to its entry, since bad ids get no host descriptor: for entries
    // good, bad, good it holds 0 and 2.
    int32_t at[k_poll_max];
    bool relayed_ready[k_poll_max] = {};
    bool held[k_poll_max];
    int32_t nhost = 0, ready = 0;
    bool at_once = false;
    {
        // One lock for every entry's use.
        std::lock_guard<std::mutex> g(s.lock);
        for (int32_t i = 0; i < count; ++i)
            held[i] = acquire_locked(e[i].id, &uses[i]);
    }
    for (int32_t i = 0; i < count; ++i) {
        e[i].answer = 0;
        // An id that is not open is an answer in itself, so the others are polled without waiting.
        if (!held[i]) {
            e[i].answer = 0x20;
            at_once = true;
            continue;
        }
        const slot_use& u = uses[i];
        // A relayed stream does not show on the listener's host socket, so the queue is asked as
        // well; otherwise the title would not learn that accept can succeed.
        if ((e[i].asked & 0x01) && u.p2p && u.stream && u.listening && relayed_count() > 0) {
            relayed_ready[i] = true;
            at_once = true;
        }
        uint16_t ev = 0;
        if (e[i].asked & 0x01)
            ev |= HOST_POLL_IN;
        if (e[i].asked & 0x04)
            ev |= HOST_POLL_OUT;
        // Added even when neither direction was asked for, so errors and hang-ups are still
        // reported.
        fds[nhost] = {u.sock, ev, 0};
        at[nhost++] = i;
    }
    if (at_once)
        timeout_ms = 0;
    int32_t result = 0;
    if (nhost > 0) {
        // On failure the answers are skipped, but the result is returned only after the uses have
        // been released below.
        if (host_socket_poll(fds, static_cast<size_t>(nhost), timeout_ms) < 0)
            result = fail_host();
        for (int32_t k = 0; k < nhost && result == 0; ++k) {
            int16_t& a = e[at[k]].answer;
            const uint16_t r = fds[k].revents;
            // The host may report nothing for a listener whose stream waits in the relay queue; it
            // still counts as readable.
            if ((r & HOST_POLL_IN) || relayed_ready[at[k]])
                a |= 0x01;
            if (r & HOST_POLL_OUT)
                a |= 0x04;
            // An invalid host descriptor outranks an error: 0x20 is set instead of 0x08, not
            // beside it.
            if (r & HOST_POLL_NVAL)
                a |= 0x20;
            else if (r & HOST_POLL_ERR)
                a |= 0x08;
            if (r & HOST_POLL_HUP)
                a |= 0x10;
        }
    } else if (timeout_ms > 0) {
        // Reached with a positive timeout only when there are no entries, where the call serves as
        // a plain sleep. A negative timeout without entries returns at once.
        host_sleep_ms(static_cast<uint64_t>(timeout_ms));
    }
    // Each held entry got a host descriptor, so nhost of 0 means there is no use to give back.
    if (nhost > 0) {
        std::lock_guard<std::mutex> g(s.lock);
        for (int32_t i = 0; i < count; ++i)
            if (held[i])
                release_locked(uses[i]);
    }
    if (result != 0)
        return result;
    // Counts entries, not bits: one socket both readable and writable adds 1.
    for (int32_t i = 0; i < count; ++i)
        ready += e[i].answer != 0;
    return ready;
}

// --- State ---

void net_reset()
{
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Closes each host socket without waiting for users, unlike a guest close.
        for (net_socket& n : s.slots)
            if (n.active)
                host_socket_close(n.sock);
        for (net_socket& n : s.slots)
            n = net_socket{};
        s.initialized = false;
        s.last_select = 0;
        s.select_printed = false;
    }
    drain_relayed();
    {
        std::lock_guard<std::mutex> g(s.buf_lock);
        // The addresses are only forgotten; the next request allocates anew from whichever
        // allocator is set then.
        s.h_errno_ea = s.ntoa_ea = s.hostent_ea = 0;
    }
    s_errno.store(0);
    s_errno_ea.store(0);
    s_p2p_dgram.store(-1);
    s_alloc.store(nullptr);
}

} // namespace

HOST_STATE_UNIT(net_sockets, host_floor::firmware, net_reset);

void sys_net_set_allocator(ps3_net_guest_alloc_fn alloc)
{
    s_alloc.store(alloc, std::memory_order_release);
}

int32_t sys_net_initialize_network_ex(uint32_t)
{
    // The argument is not used. A repeated call succeeds too.
    ensure_initialized();
    return 0;
}

int32_t sys_net_finalize_network()
{
    {
        std::lock_guard<std::mutex> g(s.lock);
        // The sender's socket is closed too; a later socket taking its id must
        // not become the relay client's sender.
        if (s_p2p_dgram.exchange(-1) != -1)
            np_relm_set_sender(nullptr);
        // Slots already closing are left to their last user; a second close would act on a socket
        // that is already on its way out.
        for (uint32_t i = 1; i < k_slots; ++i)
            if (s.slots[i].active && !s.slots[i].closing)
                close_locked(s.slots[i]);
    }
    // Nobody can accept them any more.
    drain_relayed();
    return 0;
}

int32_t sys_net_bnet_socket(int32_t family, int32_t type, int32_t protocol)
{
    ensure_initialized();
    const bool known = type == SYS_NET_SOCK_STREAM || type == SYS_NET_SOCK_DGRAM ||
                       type == SYS_NET_SOCK_DGRAM_P2P || type == SYS_NET_SOCK_STREAM_P2P;
    // Only family 2, IPv4, is served.
    if (family != 2 || !known)
        return fail(k_EINVAL);
    // A P2P type uses the same kind of host socket as its plain counterpart. The title's protocol
    // number is not passed on for it; 0 lets the host choose.
    const bool p2p = type == SYS_NET_SOCK_DGRAM_P2P || type == SYS_NET_SOCK_STREAM_P2P;
    const bool stream = type == SYS_NET_SOCK_STREAM || type == SYS_NET_SOCK_STREAM_P2P;
    const int sock = host_socket_open(stream, p2p ? 0 : protocol);
    if (sock < 0)
        return fail_host();
    const int32_t id = claim(sock, p2p, stream, 0);
    // The table did not take the socket, so it still belongs to this call and must be closed here.
    if (id == 0) {
        host_socket_close(sock);
        return fail(k_ENOMEM);
    }
    host_log(k_log_net, "socket(%d, %d, %d) -> %d\n", family, type, protocol, id);
    return id;
}

int32_t sys_net_bnet_close(int32_t id)
{
    bool was_p2p_listener = false, other_listener = false;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // A slot already closing counts as closed, so a second close by the guest gets EBADF even
        // while a user is still inside.
        if (id < 1 || id > static_cast<int32_t>(SYS_NET_SOCKETS) || !s.slots[id].active || s.slots[id].closing)
            return fail(k_EBADF);
        net_socket& n = s.slots[id];
        // Read before close_locked, which may reset the slot at once.
        was_p2p_listener = n.p2p && n.stream && n.listening;
        // Clears the sender only if it is this very id; closing another socket leaves the relay
        // client's sender in place.
        int32_t expected = id;
        if (s_p2p_dgram.compare_exchange_strong(expected, -1))
            np_relm_set_sender(nullptr);
        close_locked(n);
        // Runs after the close, so the socket just closed, now reset or marked closing, does not
        // count as a remaining listener.
        for (uint32_t i = 1; i < k_slots; ++i) {
            const net_socket& o = s.slots[i];
            other_listener = other_listener || (o.active && !o.closing && o.p2p && o.stream && o.listening);
        }
    }
    // The queue waits for a P2P listener's accept; with the last one gone
    // nobody would take the streams.
    if (was_p2p_listener && !other_listener)
        drain_relayed();
    return 0;
}

int32_t sys_net_bnet_bind(int32_t id, uint32_t addr)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    if (addr == 0)
        return fail(k_EINVAL);
    const uint8_t* p = vm_span(addr, 16);
    if (!p)
        return fail(k_EFAULT);
    uint16_t vport = 0;
    host_sockaddr4 at = read_sockaddr(p, &vport);
    // The title's own address and port are set aside: a P2P socket binds to the relay client's
    // port, and the virtual port is just remembered in the slot.
    if (u->p2p) {
        at = host_sockaddr4{};
        at.port = np_relm_p2p_port();
        if (u->stream)
            host_socket_set_reuseaddr(u->sock, true);
    }
    if (!host_socket_bind(u->sock, at)) {
        // The shared port may be taken. A P2P stream then tries port 0, which lets the host pick a
        // free one; any other socket reports the failure.
        if (!(u->p2p && u->stream))
            return fail_host();
        at.port = 0;
        if (!host_socket_bind(u->sock, at))
            return fail_host();
    }
    // Starts as the requested address, so the log line still has a value if the host cannot tell
    // the real one.
    host_sockaddr4 used = at;
    host_socket_local_addr(u->sock, &used);
    if (u->p2p) {
        // Goes into the slot for later calls; the copy held by this call's use keeps its earlier
        // value.
        std::lock_guard<std::mutex> g(s.lock);
        s.slots[id].vport = vport;
    }
    char ip[16];
    host_log(k_log_net, "bind(%d, %s:%u%s)\n", id, dotted(used.ip, ip).data(), used.port, u->p2p ? ", p2p" : "");
    // The first P2P datagram socket to bind becomes the sender. With one already set the exchange
    // fails, and this socket stays an ordinary receiver.
    int32_t none = -1;
    if (u->p2p && !u->stream && s_p2p_dgram.compare_exchange_strong(none, id))
        np_relm_set_sender(sys_net_p2p_send);
    return 0;
}

int32_t sys_net_bnet_listen(int32_t id, int32_t backlog)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    if (!host_socket_listen(u->sock, backlog))
        return fail_host();
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Set only after the host socket listens, because run_poll, accept and close take this
        // flag as proof of a listener.
        s.slots[id].listening = true;
    }
    // From here on the relay client can deliver streams, which sys_net_relayed_stream queues for
    // accept.
    if (u->p2p)
        np_relm_set_stream_sink(sys_net_relayed_stream);
    host_log(k_log_net, "listen(%d)\n", id);
    return 0;
}

int32_t sys_net_bnet_accept(int32_t id, uint32_t addr_out, uint32_t len_out)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    // Checked before anything is accepted, so a bad output address does not cost the title a
    // connection.
    if (!optional_out(addr_out, 16) || !optional_out(len_out, 4))
        return fail(k_EFAULT);
    const bool p2p_stream = u->p2p && u->stream;
    bool listening = u->listening;
    if (p2p_stream && !u->nbio) {
        // Relayed streams arrive through another thread's pump; look between
        // short waits.
        for (;;) {
            // The use keeps the slot in place but not open, so each round looks for a close by
            // another thread.
            if (closing(id))
                return fail(k_EBADF);
            if (listening && relayed_count() > 0)
                break;
            host_pollfd p{u->sock, HOST_POLL_IN, 0};
            // Zero means 100 ms passed with nothing to do, so the queue is looked at again; a
            // relayed stream thus waits about that long at most. Ready and failed both leave the
            // loop, and the accept below finds out which it was.
            if (host_socket_poll(&p, 1, 100) != 0)
                break;
        }
        // A close shuts the socket down, which itself ends the poll, so the flag is read once more
        // before accepting.
        if (closing(id))
            return fail(k_EBADF);
    }
    int c = -1;
    host_sockaddr4 peer;
    relayed_entry r;
    // Relayed streams go before the host socket's own connections. Entries without a valid
    // descriptor are dropped, and the loop tries the next.
    while (c < 0 && p2p_stream && listening && take_relayed(&r)) {
        if (r.sock < 0)
            continue;
        c = r.sock;
        std::memcpy(peer.ip, r.ip, 4);
        peer.port = r.port;
        // The stream comes from the relay client, so its host mode is set to match the listener's.
        host_socket_set_nonblocking(c, u->nbio);
    }
    if (c < 0) {
        c = host_socket_accept(u->sock, &peer);
        // An accept that fails because another thread closed the listener is reported as EBADF,
        // not as the error the shutdown caused.
        if (c < 0)
            return fail(closing(id) ? k_EBADF : host_socket_error());
    }
    // The new socket takes over the listener's P2P kind and virtual port.
    const int32_t nid = claim(c, u->p2p, true, u->vport);
    if (nid == 0) {
        host_socket_close(c);
        return fail(k_ENOMEM);
    }
    if (trace_on())
        host_log(k_log_net, "accept(%d) -> %d\n", id, nid);
    // For a P2P socket the peer's port also fills the virtual port field; -1 leaves that field
    // zero for plain sockets.
    write_sockaddr(addr_out, len_out, peer, u->p2p ? peer.port : -1);
    return nid;
}

int32_t sys_net_bnet_connect(int32_t id, uint32_t addr)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    if (addr == 0)
        return fail(k_EINVAL);
    const uint8_t* p = vm_span(addr, 16);
    if (!p)
        return fail(k_EFAULT);
    uint16_t vport = 0;
    host_sockaddr4 to = read_sockaddr(p, &vport);
    const bool p2p_stream = u->p2p && u->stream;
    // A non-zero virtual port replaces the ordinary one: port 3000 with virtual port 40 connects
    // to 40.
    if (p2p_stream && vport != 0)
        to.port = vport;
    char ip[16];
    host_log(k_log_net, "connect(%d, %s:%u)\n", id, dotted(to.ip, ip).data(), to.port);
    if (p2p_stream) {
        // Three outcomes: -1 is a refusal, 0 or more is a connected host socket that now belongs
        // to this slot, and any other negative value falls through to a direct connection.
        const int r = np_relm_stream_connect(to.ip, to.port);
        if (r == -1)
            return fail(k_ECONNREFUSED);
        if (r >= 0) {
            bool nbio;
            {
                std::lock_guard<std::mutex> g(s.lock);
                net_socket& n = s.slots[id];
                host_socket_close(n.sock);
                // The title keeps its id while the host socket behind it changes. The mode is read
                // from the slot, not from this call's older copy, and then applied to the new
                // socket.
                n.sock = r;
                nbio = n.nbio;
            }
            host_socket_set_nonblocking(r, nbio);
            return 0;
        }
    }
    // A blocking socket waits as long as the kernel tries.
    if (host_socket_connect(u->sock, to, u->nbio ? 0 : 0xFFFFFFFFu))
        return 0;
    // A non-blocking connect still under way may come back as EWOULDBLOCK; BSD callers expect
    // EINPROGRESS for it.
    const int e = host_socket_error() == k_EWOULDBLOCK ? k_EINPROGRESS : host_socket_error();
    if (trace_on())
        host_log(k_log_net, "connect(%d) failed, errno %d\n", id, e);
    return fail(e);
}

int32_t sys_net_bnet_shutdown(int32_t id, int32_t how)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    // The slot stays open; the id must still be closed by the guest.
    return host_socket_shutdown(u->sock, how) ? 0 : fail_host();
}

int32_t sys_net_bnet_send(int32_t id, uint32_t buf, uint32_t len, int32_t flags)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    uint8_t* data;
    // An empty send may pass address 0; with a length it is EFAULT.
    if (!guest_buffer(buf, len, &data))
        return fail(k_EFAULT);
    const int32_t r = count_result(host_socket_send_flags(u->sock, data, len, dontwait(*u, flags)));
    trace("send", id, nullptr, r);
    return r;
}

int32_t sys_net_bnet_sendto(int32_t id, uint32_t buf, uint32_t len, int32_t flags, uint32_t addr)
{
    // Without an address this is a plain send on a connected socket; it leaves before a use is
    // taken, since send takes its own.
    if (addr == 0)
        return sys_net_bnet_send(id, buf, len, flags);
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    uint8_t* data;
    const uint8_t* a = vm_span(addr, 16);
    if (!guest_buffer(buf, len, &data) || !a)
        return fail(k_EFAULT);
    const host_sockaddr4 to = read_sockaddr(a);
    // A datagram the relay client has taken counts as sent in full, and the host socket is not
    // used.
    if (u->p2p && np_relm_p2p_route(data, len, to.ip, to.port))
        return static_cast<int32_t>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
    const int32_t r = count_result(host_socket_sendto_flags(u->sock, data, len, &to, dontwait(*u, flags)));
    trace("sendto", id, &to, r);
    return r;
}

int32_t sys_net_bnet_recv(int32_t id, uint32_t buf, uint32_t size, int32_t flags)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    uint8_t* data;
    if (!guest_buffer(buf, size, &data))
        return fail(k_EFAULT);
    const int64_t r = host_socket_recv_flags(u->sock, data, size, recv_flags(flags) | dontwait(*u, flags));
    // Failures return before the trace, so only successful receives are traced here.
    if (r < 0)
        return fail_host();
    trace("recv", id, nullptr, static_cast<int32_t>(r));
    return count_result(r);
}

namespace {

// recv_p2p_datagram's answer when it found no memory for a large datagram.
constexpr int64_t k_no_memory = std::numeric_limits<int64_t>::min();

// One datagram of a P2P datagram socket for the title, past the relay
// client's own packets. A relayed datagram arrives wrapped, so it is received
// into a buffer with room for the wrapping: into the title's buffer alone it
// would lose its last bytes, and a control packet cut short would no longer
// look like one and reach the title. A peek that meets a packet the relay
// client consumed takes it off the queue, or the next peek would meet it again.
int64_t recv_p2p_datagram(int sock, uint8_t* out, uint32_t size, host_sockaddr4* from, uint32_t flags)
{
    // No datagram is longer than 64 KiB, wrapped or not.
    constexpr size_t k_datagram_max = 65536;
    uint8_t local[2048];
    std::unique_ptr<uint8_t[]> heap;
    // For a title buffer of 1000 bytes this is 1000 plus the wrapping, which stays on the stack if
    // it fits in 2048; larger sizes go to the heap, up to 64 KiB.
    const size_t cap = std::min(static_cast<size_t>(size) + RELM_RELAY_HEAD_IN, k_datagram_max);
    uint8_t* wire = local;
    if (cap > sizeof local) {
        // The non-throwing form gives null on failure, so lack of memory becomes a guest error and
        // not an exception.
        heap.reset(new (std::nothrow) uint8_t[cap]);
        if (!heap)
            return k_no_memory;
        wire = heap.get();
    }
    for (;;) {
        const int64_t r = host_socket_recvfrom_flags(sock, wire, cap, from, flags);
        // An error or an empty datagram goes straight to the caller; neither is shown to the
        // filter.
        if (r <= 0)
            return r;
        uint32_t n = static_cast<uint32_t>(r);
        // The filter answers true for a packet it has consumed. Otherwise it may have changed the
        // length and sender in place, so n and from are used only after it.
        if (!np_relm_p2p_filter(wire, &n, from->ip, &from->port)) {
            // What does not fit is cut off: 300 bytes into a buffer of 100 copy and return 100.
            const uint32_t taken = n < size ? n : size;
            if (taken)
                std::memcpy(out, wire, taken);
            return taken;
        }
        if (flags & HOST_MSG_PEEK) {
            // The removed packet's sender goes to a throw-away address, and don't-wait keeps this
            // extra receive from blocking.
            host_sockaddr4 gone;
            if (host_socket_recvfrom_flags(sock, wire, cap, &gone, HOST_MSG_DONTWAIT) < 0)
                return -1;
        }
    }
}

} // namespace

int32_t sys_net_bnet_recvfrom(int32_t id, uint32_t buf, uint32_t size, int32_t flags, uint32_t addr_out,
                              uint32_t len_out)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    uint8_t* data;
    if (!guest_buffer(buf, size, &data))
        return fail(k_EFAULT);
    if (!optional_out(addr_out, 16) || !optional_out(len_out, 4))
        return fail(k_EFAULT);
    const uint32_t host_flags = recv_flags(flags) | dontwait(*u, flags);
    host_sockaddr4 from;
    int64_t r;
    // A stream has no datagrams: its bytes are all the title's.
    if (u->p2p && !u->stream)
        r = recv_p2p_datagram(u->sock, data, size, &from, host_flags);
    else
        r = host_socket_recvfrom_flags(u->sock, data, size, &from, host_flags);
    // Tested before the general failure, because the marker is negative too and has no host error
    // behind it.
    if (r == k_no_memory)
        return fail(k_ENOMEM);
    if (r < 0)
        return fail_host();
    // On a P2P socket the virtual port field is filled with this socket's own virtual port; -1
    // leaves it zero on others.
    write_sockaddr(addr_out, len_out, from, u->p2p ? u->vport : -1);
    trace("recvfrom", id, &from, static_cast<int32_t>(r));
    return count_result(r);
}

int32_t sys_net_bnet_setsockopt(int32_t id, int32_t level, int32_t option, uint32_t value, uint32_t len)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    const uint8_t* p = nullptr;
    if (value != 0 && len != 0) {
        p = vm_span(value, len);
        if (!p)
            return fail(k_EFAULT);
    }
    // A missing value, or one shorter than 4 bytes, reads as 0, which turns a switch off.
    const uint32_t v = p && len >= 4 ? vm_be32_at(p) : 0;
    const int sock = u->sock;
    bool ok = true;
    if (level == 0xFFFF) {
        switch (option) {
        // Two guest options share the host's address reuse setting.
        case 0x0004:
        case 0x0200: ok = host_socket_set_reuseaddr(sock, v != 0); break;
        case 0x0008: ok = host_socket_set_keepalive(sock, v != 0); break;
        case 0x0020: ok = host_socket_set_broadcast(sock, v != 0); break;
        // Two words, on/off and seconds, of which the low 16 bits count. With fewer than 8 bytes
        // the seconds are 0.
        case 0x0080: {
            const uint32_t secs = p && len >= 8 ? vm_be32_at(p + 4) : 0;
            ok = host_socket_set_linger(sock, (v & 0xFFFF) != 0, static_cast<int>(secs & 0xFFFF));
            break;
        }
        case 0x1001: ok = host_socket_set_send_buffer(sock, static_cast<int>(v)); break;
        case 0x1002: ok = host_socket_set_recv_buffer(sock, static_cast<int>(v)); break;
        case 0x1005:
        case 0x1006: {
            // 16 bytes are a pair of 64-bit seconds and microseconds: 2 and 500000 give 2500 ms,
            // any part below a millisecond being dropped. A shorter value is taken as
            // milliseconds.
            const uint64_t ms = p && len >= 16
                ? timeval_us(static_cast<int64_t>(vm_be64_at(p)), static_cast<int64_t>(vm_be64_at(p + 8))) / 1000
                : v;
            ok = option == 0x1005 ? host_socket_set_send_timeout(sock, ms) : host_socket_set_recv_timeout(sock, ms);
            break;
        }
        case 0x1100: {
            {
                std::lock_guard<std::mutex> g(s.lock);
                // The slot remembers the mode because connect, accept and dontwait() decide by it;
                // the host socket is switched as well.
                s.slots[id].nbio = v != 0;
            }
            ok = host_socket_set_nonblocking(sock, v != 0);
            break;
        }
        // Accepted without effect and without a log line.
        case 0x1101:
        case 0x1102: break;
        // Unknown options succeed, so a title that checks the result carries on.
        default: host_log(k_log_net, "setsockopt(%d, SOL_SOCKET, 0x%X) ignored\n", id, option); break;
        }
    } else if (level == 6 && option == 0x0001) {
        ok = host_socket_set_nodelay(sock, v != 0);
    } else {
        // Only the no-delay option of level 6, TCP, is passed to the host; anything else outside
        // the socket level is logged and succeeds.
        host_log(k_log_net, "setsockopt(%d, level %d, 0x%X) ignored\n", id, level, option);
    }
    return ok ? 0 : fail_host();
}

int32_t sys_net_bnet_getsockopt(int32_t id, int32_t level, int32_t option, uint32_t value_out, uint32_t len_out)
{
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    if (!optional_out(value_out, 4) || !optional_out(len_out, 4))
        return fail(k_EFAULT);
    int answer = 0;
    bool ok = true;
    if (level == 0xFFFF) {
        switch (option) {
        case 0x1001: ok = host_socket_get_option(u->sock, host_sockopt::send_buffer, &answer); break;
        case 0x1002: ok = host_socket_get_option(u->sock, host_sockopt::recv_buffer, &answer); break;
        case 0x1007: ok = host_socket_get_option(u->sock, host_sockopt::error, &answer); break;
        case 0x1008:
            ok = host_socket_get_option(u->sock, host_sockopt::stream_type, &answer);
            // The host's answer is turned into the BSD type numbers, 1 for a stream and 2 for a
            // datagram, so a P2P socket shows as its plain counterpart.
            answer = answer ? 1 : 2;
            break;
        case 0x1100: answer = u->nbio; break;
        // An option not listed succeeds with the value 0.
        default: break;
        }
    }
    if (!ok)
        return fail_host();
    if (value_out)
        vm_rt_checked32(value_out, static_cast<uint32_t>(answer));
    // The answer is always one 32-bit word, so the length is 4 whatever the title passed in.
    if (len_out)
        vm_rt_checked32(len_out, 4);
    return 0;
}

namespace {

int32_t socket_name(int32_t id, uint32_t addr_out, uint32_t len_out, bool peer)
{
    // Serves getsockname and getpeername, which differ only in the host query; the virtual port
    // field stays zero.
    use_guard u(id);
    if (!u.ok())
        return fail(k_EBADF);
    if (!optional_out(addr_out, 16) || !optional_out(len_out, 4))
        return fail(k_EFAULT);
    host_sockaddr4 a;
    if (!(peer ? host_socket_peer_addr(u->sock, &a) : host_socket_local_addr(u->sock, &a)))
        return fail_host();
    write_sockaddr(addr_out, len_out, a, -1);
    return 0;
}

} // namespace

int32_t sys_net_bnet_getsockname(int32_t id, uint32_t addr_out, uint32_t len_out)
{
    return socket_name(id, addr_out, len_out, false);
}

int32_t sys_net_bnet_getpeername(int32_t id, uint32_t addr_out, uint32_t len_out)
{
    return socket_name(id, addr_out, len_out, true);
}

int32_t sys_net_bnet_poll(uint32_t fds, int32_t count, int32_t timeout_ms)
{
    // A count of 0 is allowed, even without an array, and ends as a sleep in run_poll. The upper
    // limit protects the fixed arrays.
    if (count < 0 || count > k_poll_max || (count > 0 && fds == 0))
        return fail(k_EINVAL);
    // Each guest entry takes 8 bytes: the id at 0, the asked bits at 4 and the answer at 6. The
    // count is widened before it is multiplied.
    const uint8_t* p = count ? vm_span(fds, static_cast<uint64_t>(count) * 8) : nullptr;
    if (count && !p)
        return fail(k_EFAULT);
    poll_entry e[k_poll_max];
    for (int32_t i = 0; i < count; ++i)
        e[i] = {static_cast<int32_t>(vm_be32_at(p + i * 8)), static_cast<int16_t>(vm_be16_at(p + i * 8 + 4)), 0};
    const int32_t r = run_poll(e, count, timeout_ms);
    // On failure the guest's answer fields keep their old contents.
    if (r < 0)
        return r;
    for (int32_t i = 0; i < count; ++i) {
        vm_rt::vm_write16(fds + static_cast<uint32_t>(i) * 8 + 6, static_cast<uint16_t>(e[i].answer));
    }
    return r;
}

int32_t sys_net_bnet_select(int32_t nfds, uint32_t readfds, uint32_t writefds, uint32_t exceptfds, uint32_t timeout)
{
    // A guest set is 128 bytes, 1024 bits, so a larger nfds would read past it.
    if (nfds > 1024)
        nfds = 1024;
    if (nfds < 0)
        nfds = 0;
    // The whole set has to be in guest memory whatever nfds is, since all of it is cleared further
    // down.
    const uint8_t* rs = readfds ? vm_span(readfds, 128) : nullptr;
    const uint8_t* ws = writefds ? vm_span(writefds, 128) : nullptr;
    const uint8_t* tv = timeout ? vm_span(timeout, 16) : nullptr;
    if ((readfds && !rs) || (writefds && !ws) || (exceptfds && !vm_span(exceptfds, 128)) || (timeout && !tv))
        return fail(k_EFAULT);
    poll_entry e[k_poll_max];
    int32_t n = 0;
    for (int32_t j = 0; j < nfds; ++j) {
        // Id 37 lies in word 1 at bit 5, mask 0x20; the words are big-endian.
        const uint32_t word = static_cast<uint32_t>(j) / 32, bit = 1u << (static_cast<uint32_t>(j) % 32);
        int16_t asked = 0;
        if (rs && (vm_be32_at(rs + word * 4) & bit))
            asked |= 0x01;
        if (ws && (vm_be32_at(ws + word * 4) & bit))
            asked |= 0x04;
        // An id present only in the exception set is not polled.
        if (!asked)
            continue;
        // The 65th socket asked for fails the call before anything is waited on.
        if (n == k_poll_max)
            return fail(k_EINVAL);
        e[n++] = {j, asked, 0};
    }
    // Without a timeout the wait has no limit, which the host poll takes as -1.
    int32_t timeout_ms = -1;
    if (tv) {
        const uint64_t us = timeval_us(static_cast<int64_t>(vm_be64_at(tv)), static_cast<int64_t>(vm_be64_at(tv + 8)));
        // Rounded up, so 1500 us waits 2 ms and 1 us waits 1 ms; rounding down would turn short
        // waits into busy polling.
        const uint64_t ms = us / 1000 + (us % 1000 != 0);
        timeout_ms = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(ms);
    }
    const int32_t r = run_poll(e, n, timeout_ms);
    if (r < 0)
        return r;
    // The inputs were copied into e, so the sets can now be cleared and refilled with ready ids
    // alone. The exception set comes back empty.
    for (const uint32_t set : {readfds, writefds, exceptfds})
        if (set)
            for (uint32_t w = 0; w < 32; ++w)
                vm_rt_checked32(set + w * 4, 0);
    int32_t bits = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t j = static_cast<uint32_t>(e[i].id), word = j / 32, bit = 1u << (j % 32);
        // An error or a hang-up also counts as readable, so the title goes on to receive and
        // learns of it there. For writing only an error does.
        const bool rd = (e[i].asked & 0x01) && (e[i].answer & (0x01 | 0x08 | 0x10));
        const bool wr = (e[i].asked & 0x04) && (e[i].answer & (0x04 | 0x08));
        if (rd)
            vm_rt_checked32(readfds + word * 4, vm_checked_load32(readfds + word * 4) | bit);
        if (wr)
            vm_rt_checked32(writefds + word * 4, vm_checked_load32(writefds + word * 4) | bit);
        // Unlike poll this counts bits: a socket ready both ways adds 2.
        bits += rd + wr;
    }
    if (trace_on()) {
        bool print;
        {
            std::lock_guard<std::mutex> g(s.lock);
            // Prints the first select, each one with something ready and the first empty one after
            // that; further empty ones are silent.
            print = !s.select_printed || bits != 0 || s.last_select != 0;
            s.select_printed = true;
            s.last_select = static_cast<uint32_t>(bits);
        }
        if (print)
            host_log(k_log_net, "socketselect(nfds %d, %d fds asked) -> %d ready\n", nfds, n, bits);
    }
    return bits;
}

namespace {

// Dotted text at a guest address: false when it cannot be read or is no address.
bool guest_dotted(uint32_t text, uint8_t out[4])
{
    char buf[k_name_max];
    // Text that does not end within 256 bytes fails like a malformed address.
    return vm_checked_copy_string(text, buf, sizeof buf) >= 0 && host_socket_parse4(buf, out);
}

} // namespace

int32_t sys_net_bnet_inet_pton(int32_t family, uint32_t text, uint32_t out)
{
    if (family != 2) {
        // The errno word is set, but the call returns a plain -1, not the code made by fail().
        fail(k_EAFNOSUPPORT);
        return -1;
    }
    char buf[k_name_max];
    if (text == 0 || out == 0 || !vm_span(out, 4) || vm_checked_copy_string(text, buf, sizeof buf) < 0) {
        fail(k_EFAULT);
        return -1;
    }
    uint8_t ip[4];
    // Malformed text is no error here: 0 is returned and errno left alone, while -1 is kept for
    // bad arguments.
    if (!host_socket_parse4(buf, ip))
        return 0;
    vm_block_store(out, ip, 4);
    return 1;
}

int32_t sys_net_bnet_inet_aton(uint32_t text, uint32_t out)
{
    uint8_t ip[4];
    if (text == 0 || !guest_dotted(text, ip))
        return 0;
    // With no output address the call only checks the text.
    if (out != 0 && !vm_block_store(out, ip, 4)) {
        fail(k_EFAULT);
        return 0;
    }
    return 1;
}

uint32_t sys_net_bnet_inet_addr(uint32_t text)
{
    uint8_t ip[4];
    if (text == 0 || !guest_dotted(text, ip))
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ip[0]) << 24 | static_cast<uint32_t>(ip[1]) << 16 |
           static_cast<uint32_t>(ip[2]) << 8 | ip[3];
}

uint32_t sys_net_bnet_inet_ntoa(uint32_t addr)
{
    // All calls share this one buffer, so each result overwrites the one before, as with the BSD
    // function.
    const uint32_t ea = static_buffer(&net_state::ntoa_ea, 16);
    if (ea == 0)
        return 0;
    char text[16] = {};
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF,
                  addr & 0xFF);
    vm_block_store(ea, text, 16);
    return ea;
}

uint32_t sys_net_bnet_gethostbyname(uint32_t name)
{
    // One hostent serves all calls; the next successful lookup overwrites it.
    const uint32_t h = static_buffer(&net_state::hostent_ea, k_hostent_size);
    if (h == 0 || name == 0)
        return 0;
    char host[k_name_max];
    host_sockaddr4 a;
    // A name with no end within 256 bytes is not read on.
    if (vm_checked_copy_string(name, host, sizeof host) < 0 || host_socket_resolve4(host, 0, &a, 1) == 0) {
        host_log(k_log_net, "gethostbyname('%s') failed\n", host);
        // 1 is the BSD code for a host not found. If no guest word can be allocated, the failure
        // shows only in the returned 0.
        if (const uint32_t he = sys_net_h_errno_loc())
            vm_rt_checked32(he, 1);
        return 0;
    }
    // Layout from h: the structure at 0, an empty alias list at 32, the address list at 40, the
    // address at 48 and the name at 64. Zeroing first supplies the null entries that end both
    // lists.
    vm_rt_checked_zero(h, k_hostent_size);
    vm_rt_checked32(h + 0, h + 64);
    vm_rt_checked32(h + 4, h + 32);
    // Family 2, IPv4, followed by the address length of 4 bytes.
    vm_rt_checked32(h + 8, 2);
    vm_rt_checked32(h + 12, 4);
    vm_rt_checked32(h + 16, h + 40);
    vm_rt_checked32(h + 40, h + 48);
    vm_block_store(h + 48, a.ip, 4);
    // The name has at most 255 characters and its zero, which fills the block from 64 to 320 at
    // most.
    vm_block_store(h + 64, host, std::strlen(host) + 1);
    char ip[16];
    host_log(k_log_net, "gethostbyname('%s') -> %s\n", host, dotted(a.ip, ip).data());
    return h;
}

uint32_t sys_net_errno_loc()
{
    uint32_t ea;
    {
        std::lock_guard<std::mutex> g(s.buf_lock);
        // Looked at under buf_lock, so two first callers do not allocate two words.
        ea = s_errno_ea.load(std::memory_order_acquire);
        if (ea == 0)
            if (ps3_net_guest_alloc_fn a = s_alloc.load(std::memory_order_acquire))
                ea = a(4, 16);
        if (ea == 0)
            return 0;
        // The word gets the current error before its address is published, so an error from before
        // this call is not lost. The address is stored last.
        vm_rt_checked32(ea, static_cast<uint32_t>(s_errno.load(std::memory_order_relaxed)));
        s_errno_ea.store(ea, std::memory_order_release);
    }
    return ea;
}

uint32_t sys_net_h_errno_loc()
{
    return static_buffer(&net_state::h_errno_ea, 4);
}

int sys_net_p2p_send(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port)
{
    // While no sender is set the id is -1, the use is refused and the relay client gets -1. The
    // use also keeps the socket open during the send if the title closes it.
    use_guard u(s_p2p_dgram.load(std::memory_order_acquire));
    if (!u.ok())
        return -1;
    host_sockaddr4 to;
    std::memcpy(to.ip, ip, 4);
    to.port = port;
    return static_cast<int>(host_socket_sendto_flags(u->sock, data, len, &to, 0));
}

void sys_net_relayed_stream(int socket, const uint8_t ip[4], uint16_t port)
{
    {
        // Called by the relay client and takes ownership of the socket, queued or not.
        std::lock_guard<std::mutex> g(s.relayed_lock);
        if (s.nrelayed < SYS_NET_RELAYED_MAX) {
            relayed_entry& e = s.relayed[s.nrelayed++];
            e.sock = socket;
            std::memcpy(e.ip, ip, 4);
            e.port = port;
            return;
        }
    }
    // The queue is full, so the stream is closed here, outside the lock.
    host_socket_close(socket);
}

int32_t sys_net_p2p_dgram_id()
{
    return s_p2p_dgram.load(std::memory_order_acquire);
}

uint32_t sys_net_relayed_queued()
{
    return relayed_count();
}

int32_t sys_net_last_errno()
{
    return s_errno.load(std::memory_order_relaxed);
}
