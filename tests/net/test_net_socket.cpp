// The title's sockets over real loopback host sockets: the id table, the
// result convention and errno word, checked guest buffers, the don't-wait
// flag, poll and select, options, names and addresses, the P2P sockets with
// the relay client, and closes while other threads block.
#include "runtime/host/host_socket.h"
#include "runtime/host/host_thread.h"
#include "runtime/net/net_sockets.h"
#include "runtime/net/np_online.h"
#include "runtime/net/relm_wire.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/net/relm_test_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls the sys_net functions directly, without the import layer, and lets them work on real host
// sockets over loopback. Arguments go through the fixed guest addresses below: a test pokes an
// address, option or poll entry in the guest's big-endian layout, makes the call and peeks at the
// answer. NetSocket installs a guest allocator and finalizes the network after each test; the
// fixtures derived from it add a free P2P port, then a scripted service with a signed-in relay
// client. The addresses are shared, so helpers such as bound_udp overwrite kAddr and a test must
// poke its own values after calling them.
constexpr uint32_t kAddr = 0x10000;    // a guest sockaddr_in
constexpr uint32_t kAddr2 = 0x10020;
constexpr uint32_t kLen = 0x10040;     // a guest length word
constexpr uint32_t kBuf = 0x20000;     // guest data
constexpr uint32_t kOut = 0x30000;     // guest option values, poll entries, sets
constexpr uint32_t kOut2 = 0x30400;
constexpr uint32_t kOut3 = 0x30800;
constexpr uint32_t kText = 0x40000;

// Builds the result of a failed call: the errno sits in the low bits of SYS_NET_ERROR, and the
// signed type makes it negative. err(35), for example, is 0x80010223.
int32_t err(int e)
{
    return static_cast<int32_t>(SYS_NET_ERROR | static_cast<uint32_t>(e));
}

std::atomic<uint32_t> g_next_alloc{0};
// Hands out guest memory by moving a counter forward; nothing is given back. fetch_add returns the
// old value, so a block starts where the last one ended, and sizes round up to 16: 20 becomes (20
// + 15) & ~15 = 32. The second argument is ignored.
uint32_t test_alloc(uint32_t size, uint32_t)
{
    return g_next_alloc.fetch_add((size + 15) & ~15u);
}

// Counts the entries of /proc/self/fd. Reading the directory takes a descriptor of its own, which
// is counted too, so only the comparison of two counts means something.
size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A free loopback port for the P2P sockets (tests never bind a fixed port).
uint16_t free_udp_port()
{
    const int u = host_socket_udp();
    host_socket_bind(u, host_sockaddr4{});
    host_sockaddr4 at;
    host_socket_local_addr(u, &at);
    // The port has to be given up here, because the title's P2P socket binds the same number
    // later. Nothing reserves it in between.
    host_socket_close(u);
    return at.port;
}

// Listens on a loopback port of the host's choosing: bind asks for port 0 and the constructor
// reads the real one back. The destructor closes only the listening socket; connections accepted
// from it belong to whoever accepted them.
struct host_listener {
    int s = -1;
    uint16_t port = 0;
    host_listener()
    {
        s = host_socket_tcp();
        EXPECT_TRUE(host_socket_bind(s, host_sockaddr4_loopback(0)));
        EXPECT_TRUE(host_socket_listen(s, 16));
        host_sockaddr4 at;
        host_socket_local_addr(s, &at);
        port = at.port;
    }
    ~host_listener() { host_socket_close(s); }
};

// A connected pair of host sockets.
struct host_pair {
    // The connecting end is a, the accepted end b. A test that hands b to the network layer must
    // set it to -1, or the destructor would close a descriptor that has another owner by then.
    int a = -1, b = -1;
    host_pair()
    {
        // One thread can do both ends because the connection completes in the listener's backlog
        // before accept is called. The listener goes away with the constructor; the connected pair
        // does not need it.
        host_listener l;
        a = host_socket_tcp();
        EXPECT_TRUE(host_socket_connect(a, host_sockaddr4_loopback(l.port), 2000));
        b = host_socket_accept(l.s, nullptr);
    }
    ~host_pair()
    {
        host_socket_close(a);
        host_socket_close(b);
    }
};

// The state of a kernel thread ('S' while it sleeps in a blocking call).
char thread_state(uint64_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(f, line);
    // The line reads like "12 (name) S ...", and a thread's name may itself hold spaces or
    // parentheses. Searching for the last ')' skips the name, and the state letter is two
    // characters further on. A thread that has ended leaves no line, which gives '?'.
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Works in two steps: it waits until the other thread has published its id, then polls the
// kernel's state for it. The second wait is bounded and gives up without an error, so a caller
// must not take the return as proof that the thread sleeps.
void wait_until_asleep(const std::atomic<uint64_t>& tid)
{
    while (tid.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 200000 && thread_state(tid.load()) != 'S'; ++i)
        std::this_thread::yield();
}

class NetSocket : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Allocation starts far above the fixed addresses the tests use, so a block cannot overlap
        // them. It also keeps the first block away from address 0, which stands for "no buffer" in
        // the calls that return guest addresses.
        g_next_alloc = 0x00800000;
        sys_net_set_allocator(test_alloc);
    }
    void TearDown() override
    {
        // Closes whatever sockets the test left open. The socket table outlives the fixture, and
        // the tests count on ids starting at 1 again.
        sys_net_finalize_network();
        GuestMemoryTest::TearDown();
    }

    // Writes a 16-byte guest address: length 16, family 2, the port in bytes 2 and 3 with the high
    // byte first, the IPv4 address in bytes 4 to 7, and the virtual port of the P2P sockets in
    // bytes 8 and 9. Port 6000 is stored as 0x17, 0x70. The remaining bytes are zero.
    static void put_addr(uint32_t ea, host_sockaddr4 a, uint16_t vport = 0)
    {
        uint8_t b[16] = {16, 2, static_cast<uint8_t>(a.port >> 8), static_cast<uint8_t>(a.port)};
        std::memcpy(b + 4, a.ip, 4);
        b[8] = static_cast<uint8_t>(vport >> 8);
        b[9] = static_cast<uint8_t>(vport);
        poke_bytes(ea, b, 16);
    }
    // Reads the same layout back but does not look at the length and family bytes, so a test that
    // cares about those must peek at them itself.
    static host_sockaddr4 get_addr(uint32_t ea, uint16_t* vport = nullptr)
    {
        host_sockaddr4 a;
        a.port = static_cast<uint16_t>(vm_base[ea + 2] << 8 | vm_base[ea + 3]);
        std::memcpy(a.ip, vm_base + ea + 4, 4);
        if (vport)
            *vport = static_cast<uint16_t>(vm_base[ea + 8] << 8 | vm_base[ea + 9]);
        return a;
    }
    static uint16_t peek_be16(uint32_t ea) { return static_cast<uint16_t>(vm_base[ea] << 8 | vm_base[ea + 1]); }
    static void poke_be16(uint32_t ea, uint16_t v)
    {
        vm_base[ea] = static_cast<uint8_t>(v >> 8);
        vm_base[ea + 1] = static_cast<uint8_t>(v);
    }

    // A datagram socket bound to loopback at any port, and where it is.
    static int32_t bound_udp(host_sockaddr4* at = nullptr)
    {
        const int32_t id = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM, 0);
        EXPECT_GT(id, 0);
        put_addr(kAddr, host_sockaddr4_loopback(0));
        EXPECT_EQ(sys_net_bnet_bind(id, kAddr), 0);
        // The bind asked for port 0, so the real port is only known from getsockname. Asking for
        // it overwrites kAddr2 and kLen besides kAddr; a destination address in kAddr2 must
        // therefore be poked after this helper has run.
        if (at) {
            EXPECT_EQ(sys_net_bnet_getsockname(id, kAddr2, kLen), 0);
            *at = get_addr(kAddr2);
        }
        return id;
    }
    // A guest stream socket connected to a host listener, and the host's end.
    static int32_t connected_tcp(const host_listener& l, int* host_end)
    {
        // Connecting before accepting works in one thread, since the connection waits in the
        // listener's backlog. The accepted host socket passes to the caller, which has to close
        // it.
        const int32_t id = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM, 0);
        put_addr(kAddr, host_sockaddr4_loopback(l.port));
        EXPECT_EQ(sys_net_bnet_connect(id, kAddr), 0);
        *host_end = host_socket_accept(l.s, nullptr);
        EXPECT_GE(*host_end, 0);
        return id;
    }
    static std::string quiet(const std::function<void()>& fn) { return log_capture_run(LOG_CAPTURE_OUT, fn).out; }
};

TEST_F(NetSocket, IdsRunFromOneLowestFirstAndTheFullTableLeavesNoHostSocketOpen)
{
    std::vector<int32_t> ids;
    const std::string out = quiet([&] {
        for (uint32_t i = 0; i < SYS_NET_SOCKETS; ++i)
            ids.push_back(sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM, 0));
    });
    for (uint32_t i = 0; i < SYS_NET_SOCKETS; ++i)
        ASSERT_EQ(ids[i], static_cast<int32_t>(i + 1));
    EXPECT_NE(out.find("[sys_net] socket(2, 2, 0) -> 127\n"), std::string::npos);
    const size_t before = open_descriptors();
    // With the table full this must fail with 12, out of memory. Equal descriptor counts before
    // and after show that the failed call left no host socket behind.
    EXPECT_EQ(sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM, 0), err(12));
    EXPECT_EQ(open_descriptors(), before);
    // The higher id is freed first and the lower one last, and both sockets opened next must come
    // back in ascending order. Freeing them this way round tells "lowest free id" apart from
    // "oldest freed id", which would give 40 first.
    EXPECT_EQ(sys_net_bnet_close(40), 0);
    EXPECT_EQ(sys_net_bnet_close(7), 0);
    quiet([&] {
        EXPECT_EQ(sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM, 0), 7);
        EXPECT_EQ(sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM, 0), 40);
    });
}

TEST_F(NetSocket, BadIdsFamiliesAndTypesFailAndTheErrnoWordFollows)
{
    quiet([] {});
    int32_t closed = 0;
    quiet([&] { closed = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM, 0); });
    ASSERT_EQ(sys_net_bnet_close(closed), 0);
    EXPECT_EQ(sys_net_bnet_close(closed), err(9)) << "closing twice";
    const uint32_t errno_ea = sys_net_errno_loc();
    ASSERT_NE(errno_ea, 0u);
    EXPECT_EQ(peek_be32(errno_ea), 9u) << "the word starts with the last errno";
    put_addr(kAddr, host_sockaddr4_loopback(1));
    // The list covers both edges of the valid range 1 to 127, a negative id, and an id inside the
    // range whose socket has been closed.
    for (const int32_t id : {0, 128, -1, closed}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(sys_net_bnet_bind(id, kAddr), err(9));
        EXPECT_EQ(sys_net_bnet_send(id, kBuf, 4, 0), err(9));
        EXPECT_EQ(sys_net_bnet_recvfrom(id, kBuf, 4, 0, 0, 0), err(9));
        EXPECT_EQ(sys_net_bnet_getsockopt(id, 0xFFFF, 0x1008, kOut, kLen), err(9));
        EXPECT_EQ(sys_net_bnet_listen(id, 1), err(9));
    }
    const struct {
        int32_t family, type;
    } bad[] = {{2, 3}, {1, 1}, {2, 0}, {2, 5}, {0, 2}};
    for (const auto& b : bad) {
        SCOPED_TRACE(std::to_string(b.family) + "," + std::to_string(b.type));
        // Cleared before each row, so that the 22 read afterwards must come from this row's call
        // and not from the one before.
        poke_be32(errno_ea, 0);
        EXPECT_EQ(sys_net_bnet_socket(b.family, b.type, 0), err(22));
        EXPECT_EQ(peek_be32(errno_ea), 22u);
    }
    int32_t id = 0;
    quiet([&] { id = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM, 0); });
    // A null address is an invalid argument, 22, and not a fault; an address that runs past the
    // end of memory gives 14 instead, as the next test checks.
    EXPECT_EQ(sys_net_bnet_bind(id, 0), err(22));
    EXPECT_EQ(sys_net_bnet_connect(id, 0), err(22));
    EXPECT_EQ(sys_net_bnet_poll(kOut, 65, 0), err(22));
    EXPECT_EQ(sys_net_bnet_poll(0, 1, 0), err(22));
}

TEST_F(NetSocket, GuestBuffersAreCheckedBeforeAnyHostCall)
{
    host_listener l;
    int host_end = -1;
    int32_t id = 0;
    host_sockaddr4 at;
    int32_t udp = 0;
    quiet([&] {
        id = connected_tcp(l, &host_end);
        udp = bound_udp(&at);
    });
    // In 32 bits, 0xFFFFFF00 + 0x200 wraps round to 0x100, which looks like an ordinary low
    // address. The length check has to be made in wider arithmetic to catch it.
    const uint32_t past = 0xFFFFFF00u;   // 0x200 bytes from here end past 4 GiB
    // Several rows miss the end by little. An address at 0xFFFFFFF8 has 8 of its 16 bytes inside;
    // of two 8-byte poll entries there, the first fits exactly and the second does not; a select
    // set at 0xFFFFFFC0 has room for 64 of its 128 bytes. The rows share two open sockets, so a 9
    // for a bad id cannot hide a missing check.
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"send past the end", [&] { return sys_net_bnet_send(id, past, 0x200, 0); }},
        {"send from address 0", [&] { return sys_net_bnet_send(id, 0, 4, 0); }},
        {"recv past the end", [&] { return sys_net_bnet_recv(id, past, 0x200, 0x80); }},
        {"recv into address 0", [&] { return sys_net_bnet_recv(id, 0, 4, 0x80); }},
        {"sendto past the end", [&] { return sys_net_bnet_sendto(udp, past, 0x200, 0, kAddr2); }},
        {"sendto an address past the end", [&] { return sys_net_bnet_sendto(udp, kBuf, 4, 0, 0xFFFFFFF8u); }},
        {"recvfrom past the end", [&] { return sys_net_bnet_recvfrom(udp, past, 0x200, 0, 0, 0); }},
        {"recvfrom an address out past the end", [&] { return sys_net_bnet_recvfrom(udp, kBuf, 64, 0, 0xFFFFFFF8u, 0); }},
        {"recvfrom a length out past the end", [&] { return sys_net_bnet_recvfrom(udp, kBuf, 64, 0, kAddr, 0xFFFFFFFEu); }},
        {"bind an address past the end", [&] { return sys_net_bnet_bind(udp, 0xFFFFFFF8u); }},
        {"connect an address past the end", [&] { return sys_net_bnet_connect(udp, 0xFFFFFFF8u); }},
        {"getsockname out past the end", [&] { return sys_net_bnet_getsockname(udp, 0xFFFFFFF8u, kLen); }},
        {"setsockopt value past the end", [&] { return sys_net_bnet_setsockopt(udp, 0xFFFF, 0x1002, past, 0x200); }},
        {"getsockopt value past the end", [&] { return sys_net_bnet_getsockopt(udp, 0xFFFF, 0x1008, 0xFFFFFFFEu, 0); }},
        {"poll entries past the end", [&] { return sys_net_bnet_poll(0xFFFFFFF8u, 2, 0); }},
        {"select set past the end", [&] { return sys_net_bnet_select(8, 0xFFFFFFC0u, 0, 0, 0); }},
    };
    // A datagram waits, so a receive that ran would take it.
    put_addr(kAddr2, at);
    ASSERT_EQ(sys_net_bnet_sendto(udp, kBuf, 4, 0, kAddr2), 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), err(14));
    }
    EXPECT_EQ(sys_net_bnet_recvfrom(udp, kBuf, 64, 0, kAddr, kLen), 4) << "the datagram is still there";
    // inet_pton returns a plain -1 and leaves the number in sys_net_last_errno, unlike the calls
    // in the table, whose result carries it. The output address is 0xFFFFFFFE, so two of the four
    // bytes would fall past the end.
    EXPECT_EQ(sys_net_bnet_inet_pton(2, kText, past + 0xFE), -1);
    EXPECT_EQ(sys_net_last_errno(), 14);
    // Nothing reached the stream's peer, and a zero-length send of address 0 is no fault.
    EXPECT_EQ(sys_net_bnet_send(id, 0, 0, 0), 0);
    char b[8];
    EXPECT_EQ(host_socket_recv_flags(host_end, b, sizeof b, HOST_MSG_DONTWAIT), -1);
    host_socket_close(host_end);
}

TEST_F(NetSocket, DontWaitNonBlockingAndConnectInProgress)
{
    int32_t id = 0;
    quiet([&] { id = bound_udp(); });
    // The numbers are the guest's, not the host's: a receive that would block is 35 here, where
    // Linux itself says 11.
    EXPECT_EQ(sys_net_bnet_recv(id, kBuf, 16, SYS_NET_MSG_DONTWAIT), err(35));
    EXPECT_EQ(sys_net_bnet_recvfrom(id, kBuf, 16, SYS_NET_MSG_DONTWAIT, kAddr, kLen), err(35));
    EXPECT_EQ(sys_net_bnet_getsockopt(id, 0xFFFF, 0x1100, kOut, kLen), 0);
    EXPECT_EQ(peek_be32(kOut), 0u);
    poke_be32(kOut, 1);
    EXPECT_EQ(sys_net_bnet_setsockopt(id, 0xFFFF, 0x1100, kOut, 4), 0);
    EXPECT_EQ(sys_net_bnet_recv(id, kBuf, 16, 0), err(35)) << "the host socket is non-blocking now";
    // A value that is neither 0 nor 1 is put in first, so the 1 below can only have been written
    // by getsockopt.
    poke_be32(kOut, 0xFFFF);
    EXPECT_EQ(sys_net_bnet_getsockopt(id, 0xFFFF, 0x1100, kOut, kLen), 0);
    EXPECT_EQ(peek_be32(kOut), 1u);
    EXPECT_EQ(peek_be32(kLen), 4u);

    host_listener l;
    int32_t tcp = 0;
    quiet([&] { tcp = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM, 0); });
    poke_be32(kOut, 1);
    ASSERT_EQ(sys_net_bnet_setsockopt(tcp, 0xFFFF, 0x1100, kOut, 4), 0);
    put_addr(kAddr, host_sockaddr4_loopback(l.port));
    int32_t r = 0;
    quiet([&] { r = sys_net_bnet_connect(tcp, kAddr); });
    EXPECT_TRUE(r == err(36) || r == 0) << std::hex << r;   // loopback may finish at once
}

TEST_F(NetSocket, APeerClosingWhileTheTitleSendsIsAnErrorNotASignal)
{
    host_listener l;
    int host_end = -1;
    int32_t id = 0;
    quiet([&] { id = connected_tcp(l, &host_end); });
    host_socket_close(host_end);
    int32_t r = 0;
    // The first sends may still succeed, because the host learns that the peer is gone only when
    // its answer to the data comes back. The loop goes on until a send fails, with 32 for a broken
    // pipe or 54 for a reset; a SIGPIPE would end the whole test program instead.
    for (int i = 0; i < 1000 && r >= 0; ++i)
        r = sys_net_bnet_send(id, kBuf, 512, 0);
    EXPECT_TRUE(r == err(32) || r == err(54)) << std::hex << r;
}

TEST_F(NetSocket, PollAnswersInvalidIdsAtOnceAndCountZeroSleepsOnTheClock)
{
    FakeClock clock;
    int32_t id = 0;
    host_sockaddr4 at;
    quiet([&] { id = bound_udp(&at); });
    // Entry 0: an id that is not open; entry 1: an idle socket asked for reading.
    poke_be32(kOut, 99);
    // An entry is 8 bytes: the id, then the asked events at +4 and the answered ones at +6. The
    // answers are preset to 0x7777, so the test notices if poll leaves the idle entry unwritten
    // rather than setting it to 0.
    poke_be16(kOut + 4, 0x01);
    poke_be16(kOut + 6, 0x7777);
    poke_be32(kOut + 8, static_cast<uint32_t>(id));
    poke_be16(kOut + 12, 0x01);
    poke_be16(kOut + 14, 0x7777);
    EXPECT_EQ(sys_net_bnet_poll(kOut, 2, -1), 1) << "an invalid id makes the wait 0";
    EXPECT_EQ(peek_be16(kOut + 6), 0x20);
    EXPECT_EQ(peek_be16(kOut + 14), 0);
    EXPECT_EQ(clock.sleep_calls(), 0u);
    // With no entries poll is a plain sleep: 250 ms are 250 * 1,000,000 ns on the fake clock, and
    // no real time passes.
    EXPECT_EQ(sys_net_bnet_poll(0, 0, 250), 0);
    EXPECT_EQ(clock.slept_ns(), 250000000u);
    // A datagram and a writable ask.
    put_addr(kAddr2, at);
    ASSERT_EQ(sys_net_bnet_sendto(id, kBuf, 3, 0, kAddr2), 3);
    // Asks for reading (0x01) and writing (0x04) together; both hold, yet poll returns 1 because
    // it counts entries, not events.
    poke_be16(kOut + 12, 0x05);
    EXPECT_EQ(sys_net_bnet_poll(kOut + 8, 1, 2000), 1);
    EXPECT_EQ(peek_be16(kOut + 14), 0x05);
}

TEST_F(NetSocket, SelectSetsOnlyTheBitsThatAreReadyAndRoundsItsTimeUp)
{
    FakeClock clock;
    host_listener l;
    int host_end = -1;
    int32_t id = 0;
    quiet([&] { id = connected_tcp(l, &host_end); });
    // Sets are arrays of big-endian 32-bit words with one bit per id, the lowest bit first. Id 1
    // is bit 1 (value 2) of the word at offset 0; id 33 would be the same bit of the word at
    // offset 4.
    const uint32_t bit = 1u << (static_cast<uint32_t>(id) % 32), word = static_cast<uint32_t>(id) / 32 * 4;
    for (uint32_t w = 0; w < 32; ++w) {
        poke_be32(kOut + w * 4, 0);
        poke_be32(kOut2 + w * 4, 0);
        // The except set starts with its bits on, so the check below proves that select clears the
        // full 128 bytes, not just the words up to id + 1.
        poke_be32(kOut3 + w * 4, 0xFFFFFFFF);
    }
    poke_be32(kOut + word, bit);
    poke_be32(kOut2 + word, bit);
    poke_be64(kAddr, 2);   // a timeval of 2 s
    poke_be64(kAddr + 8, 0);
    EXPECT_EQ(sys_net_bnet_select(id + 1, kOut, kOut2, kOut3, kAddr), 1);
    EXPECT_EQ(peek_be32(kOut + word), 0u) << "nothing to read";
    EXPECT_EQ(peek_be32(kOut2 + word), bit);
    for (uint32_t w = 0; w < 32; ++w)
        EXPECT_EQ(peek_be32(kOut3 + w * 4), 0u) << "the except set comes back empty";

    // Without descriptors select sleeps its timeout, rounded up to whole ms;
    // seconds too large for microseconds wait as long as a wait can.
    const struct {
        // Rounding up turns 1001 us into 2 ms, and 1 s with 500,000 us into 1500 ms. In the last
        // row the seconds times 1,000,000 exceed 2^64 by 448,384, so a wrapped product would sleep
        // only 449 ms; the wait must be held at 0x7FFFFFFF ms instead.
        int64_t sec, usec;
        uint64_t slept_ms;
    } waits[] = {{0, 1, 1}, {0, 1000, 1}, {0, 1001, 2}, {1, 500000, 1500}, {18446744073710, 0, 0x7FFFFFFF}};
    for (const auto& w : waits) {
        SCOPED_TRACE(w.sec);
        const uint64_t before = clock.slept_ns();
        poke_be64(kAddr, static_cast<uint64_t>(w.sec));
        poke_be64(kAddr + 8, static_cast<uint64_t>(w.usec));
        EXPECT_EQ(sys_net_bnet_select(0, 0, 0, 0, kAddr), 0);
        EXPECT_EQ(clock.slept_ns() - before, w.slept_ms * 1000000u);
    }
    host_socket_close(host_end);
}

TEST_F(NetSocket, OptionsTakeTheirValuesAndTheTypeIsAnswered)
{
    int32_t udp = 0, tcp = 0;
    quiet([&] {
        udp = bound_udp();
        tcp = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM, 0);
    });
    EXPECT_EQ(sys_net_bnet_getsockopt(udp, 0xFFFF, 0x1008, kOut, kLen), 0);
    EXPECT_EQ(peek_be32(kOut), 2u);
    EXPECT_EQ(sys_net_bnet_getsockopt(tcp, 0xFFFF, 0x1008, kOut, kLen), 0);
    EXPECT_EQ(peek_be32(kOut), 1u);
    // A receive time limit as a 16-byte timeval: 0 s and 1,000 us is 1 ms.
    poke_be64(kOut, 0);
    poke_be64(kOut + 8, 1000);
    ASSERT_EQ(sys_net_bnet_setsockopt(udp, 0xFFFF, 0x1006, kOut, 16), 0);
    EXPECT_EQ(sys_net_bnet_recv(udp, kBuf, 16, 0), err(35)) << "the limit ran out";
    // Seconds that overflow microseconds saturate to a limit the host takes.
    poke_be64(kOut, 0x7FFFFFFFFFFFFFFFull);
    poke_be64(kOut + 8, 999999);
    EXPECT_EQ(sys_net_bnet_setsockopt(udp, 0xFFFF, 0x1005, kOut, 16), 0);
    poke_be32(kOut, 1);
    // Rows with an empty log text must be accepted in silence, while the last two are reported as
    // ignored and still return 0, so a title that sets them carries on. The 2 in the log is tcp's
    // id, since udp was opened first. Option 0x1006 comes here with 4 bytes and above with a
    // 16-byte timeval; both lengths are taken.
    const struct {
        int32_t level, option;
        uint32_t len;
        const char* log;
    } sets[] = {
        {0xFFFF, 0x0004, 4, ""}, {0xFFFF, 0x0008, 4, ""}, {0xFFFF, 0x0020, 4, ""}, {0xFFFF, 0x0080, 8, ""},
        {0xFFFF, 0x1002, 4, ""}, {0xFFFF, 0x1006, 4, ""}, {0xFFFF, 0x1101, 4, ""}, {6, 0x0001, 4, ""},
        {0xFFFF, 0x1003, 4, "[sys_net] setsockopt(2, SOL_SOCKET, 0x1003) ignored\n"},
        {17, 0x0001, 4, "[sys_net] setsockopt(2, level 17, 0x1) ignored\n"},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE(s.option);
        const std::string out = quiet([&] { EXPECT_EQ(sys_net_bnet_setsockopt(tcp, s.level, s.option, kOut, s.len), 0); });
        EXPECT_EQ(out, s.log);
    }
}

TEST_F(NetSocket, AddressesConvertBothWaysAndNamesResolveWithin256Bytes)
{
    poke_bytes(kText, "192.168.0.77", 13);
    EXPECT_EQ(sys_net_bnet_inet_pton(2, kText, kOut), 1);
    EXPECT_EQ(peek_be32(kOut), 0xC0A8004Du);
    EXPECT_EQ(sys_net_bnet_inet_addr(kText), 0xC0A8004Du);
    // A family other than 2 is an error, -1 with errno 47, whereas text that does not parse is the
    // answer 0.
    EXPECT_EQ(sys_net_bnet_inet_pton(10, kText, kOut), -1);
    EXPECT_EQ(sys_net_last_errno(), 47);
    EXPECT_EQ(sys_net_bnet_inet_pton(2, 0, kOut), -1);
    EXPECT_EQ(sys_net_last_errno(), 14);
    poke_bytes(kText + 0x100, "1.2.3", 6);
    EXPECT_EQ(sys_net_bnet_inet_pton(2, kText + 0x100, kOut), 0);
    EXPECT_EQ(sys_net_bnet_inet_addr(kText + 0x100), 0xFFFFFFFFu);
    const uint32_t ntoa = sys_net_bnet_inet_ntoa(0x7F000001);
    ASSERT_NE(ntoa, 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + ntoa), "127.0.0.1");
    // The second call overwrites the first one's text at the same address, so a title has to copy
    // the string before it asks again.
    EXPECT_EQ(sys_net_bnet_inet_ntoa(0xFFFFFFFF), ntoa) << "one buffer";
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + ntoa), "255.255.255.255");

    poke_bytes(kText, "localhost", 10);
    uint32_t h = 0;
    std::string out = quiet([&] { h = sys_net_bnet_gethostbyname(kText); });
    ASSERT_NE(h, 0u);
    EXPECT_EQ(out, "[sys_net] gethostbyname('localhost') -> 127.0.0.1\n");
    // The answer is laid out in guest words relative to h: the name pointer leads to h + 64, then
    // come family 2 at h + 8 and address length 4 at h + 12. The word at h + 16 points to a list
    // whose first entry points to the address itself at h + 48.
    EXPECT_EQ(peek_be32(h + 0), h + 64);
    EXPECT_EQ(peek_be32(h + 8), 2u);
    EXPECT_EQ(peek_be32(h + 12), 4u);
    EXPECT_EQ(peek_be32(peek_be32(h + 16)), h + 48);
    EXPECT_EQ(peek_be32(h + 44), 0u);
    EXPECT_EQ(peek_be32(h + 48), 0x7F000001u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + h + 64), "localhost");

    // An empty name does not resolve; a 300-letter name is cut at 255 and fails
    // without being read on.
    const uint32_t herr = sys_net_h_errno_loc();
    ASSERT_NE(herr, 0u);
    // Set to 0 first, so that the 1 (host not found) seen after the failed lookup was written by
    // that lookup.
    poke_be32(herr, 0);
    poke_bytes(kText, "", 1);
    quiet([&] { EXPECT_EQ(sys_net_bnet_gethostbyname(kText), 0u); });
    EXPECT_EQ(peek_be32(herr), 1u);
    const std::string longer(300, 'a');
    poke_bytes(kText, longer.c_str(), longer.size() + 1);
    out = quiet([&] { EXPECT_EQ(sys_net_bnet_gethostbyname(kText), 0u); });
    EXPECT_EQ(out, "[sys_net] gethostbyname('" + std::string(255, 'a') + "') failed\n");
}

TEST_F(NetSocket, WithoutAnAllocatorTheGuestBuffersAreNotMade)
{
    // Takes away the allocator that SetUp installed, before anything has asked for a guest buffer.
    // The functions must then answer 0. The name "localhost" resolves in the test above, so its 0
    // here comes from having no place to put the answer.
    sys_net_set_allocator(nullptr);
    poke_bytes(kText, "localhost", 10);
    EXPECT_EQ(sys_net_errno_loc(), 0u);
    EXPECT_EQ(sys_net_bnet_inet_ntoa(1), 0u);
    EXPECT_EQ(sys_net_bnet_gethostbyname(kText), 0u);
    EXPECT_EQ(sys_net_h_errno_loc(), 0u);
}

TEST_F(NetSocket, SomeCallsFromManyThreadsGetTheirOwnIds)
{
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    quiet([&] {
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // Four threads open 50 sockets each, 200 in all, which is more than the table's
                // 127 ids. At most four are open at once, so the run passes only if closed ids are
                // given out again and no id goes to two threads.
                for (int i = 0; i < 50; ++i) {
                    const int32_t id = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM, 0);
                    // Nobody else may hold this id while we do: a second close fails.
                    if (id <= 0 || sys_net_bnet_close(id) != 0)
                        ++bad;
                }
            });
        // The threads are joined inside the capture, so their log lines fall within it and none is
        // written after it has ended.
        for (std::thread& t : threads)
            t.join();
    });
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(NetSocket, CloseWakesAThreadBlockedInRecvOrAcceptAndTheIdIsReusedCleanly)
{
    for (int round = 0; round < 10; ++round) {
        for (const bool in_accept : {false, true}) {
            SCOPED_TRACE(in_accept ? "accept" : "recv");
            int32_t id = 0;
            host_sockaddr4 at;
            quiet([&] {
                if (in_accept) {
                    id = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM, 0);
                    put_addr(kAddr, host_sockaddr4_loopback(0));
                    EXPECT_EQ(sys_net_bnet_bind(id, kAddr), 0);
                    EXPECT_EQ(sys_net_bnet_listen(id, 4), 0);
                } else {
                    id = bound_udp(&at);
                }
            });
            // A limit, so that a wake that never comes fails the test instead of hanging it.
            poke_be32(kOut, 3000);
            ASSERT_EQ(sys_net_bnet_setsockopt(id, 0xFFFF, 0x1006, kOut, 4), 0);
            std::atomic<uint64_t> tid{0};
            int32_t got = 1;
            std::thread blocked([&] {
                // Publishes the kernel's id of this thread, which the main thread needs to look up
                // its state.
                tid = host_thread_current_id();
                got = in_accept ? sys_net_bnet_accept(id, kAddr2, kLen) : sys_net_bnet_recv(id, kBuf, 64, 0);
            });
            // The close must meet a thread that already blocks. If it came earlier, the call would
            // just find a closed id and the wake-up would go untested.
            wait_until_asleep(tid);
            ASSERT_EQ(sys_net_bnet_close(id), 0);
            blocked.join();
            // A woken accept must report the bad id, 9. A woken recv may also return 0, as at the
            // end of data. The starting value 1 and the time limit's 35 both fail this check, so
            // neither an unwritten result nor a timed-out wait passes for a wake-up.
            EXPECT_TRUE(in_accept ? got == err(9) : (got == 0 || got == err(9))) << std::hex << got;
            // The id is free again and its new socket is nobody else's.
            int32_t again = 0;
            quiet([&] { again = bound_udp(); });
            // The lowest free id is the one just closed. The fresh socket must take it even though
            // another thread was using it a moment ago.
            EXPECT_EQ(again, id);
            EXPECT_EQ(sys_net_bnet_close(again), 0);
        }
    }
}

class NetSocketP2p : public NetSocket {
protected:
    void SetUp() override
    {
        NetSocket::SetUp();
        port_ = free_udp_port();
        port_text_ = std::to_string(port_);
        // The number goes to the network layer through the environment, so it has to be set before
        // a test binds a P2P socket. The text form is kept for the log lines the tests compare.
        env_.apply({{"PS3_NET_P2P_PORT", port_text_.c_str()}});
    }
    EnvGuard env_;
    uint16_t port_ = 0;
    std::string port_text_;
};

TEST_F(NetSocketP2p, DatagramSocketsBindToTheP2pPortAndTheFirstIsTheRelaySender)
{
    int32_t first = 0, second = 0;
    std::string out = quiet([&] {
        first = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM_P2P, 0);
        second = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM_P2P, 0);
    });
    put_addr(kAddr, host_sockaddr4_loopback(1234), 3);
    out = quiet([&] { EXPECT_EQ(sys_net_bnet_bind(first, kAddr), 0); });
    EXPECT_EQ(out, "[sys_net] bind(1, 0.0.0.0:" + port_text_ + ", p2p)\n");
    EXPECT_EQ(sys_net_p2p_dgram_id(), first);
    // A failed bind, here 48 for an address in use, must not take the sender's role away from the
    // first socket.
    EXPECT_EQ(sys_net_bnet_bind(second, kAddr), err(48)) << "the port is the first's";
    EXPECT_EQ(sys_net_p2p_dgram_id(), first);
    ASSERT_EQ(sys_net_bnet_getsockname(first, kAddr2, kLen), 0);
    EXPECT_EQ(get_addr(kAddr2).port, port_);

    // The sender sends from the P2P socket; a received datagram carries the
    // socket's own virtual port when the relay client lets it through.
    const int peer = host_socket_udp();
    ASSERT_TRUE(host_socket_bind(peer, host_sockaddr4_loopback(0)));
    host_sockaddr4 peer_at;
    host_socket_local_addr(peer, &peer_at);
    EXPECT_EQ(sys_net_p2p_send("hi", 2, peer_at.ip, peer_at.port), 2);
    char b[8];
    host_sockaddr4 from;
    host_pollfd p{peer, HOST_POLL_IN, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    EXPECT_EQ(host_socket_recvfrom(peer, b, sizeof b, &from), 2);
    EXPECT_EQ(from.port, port_);
    // The punch comes before the peer sends, so the relay client already knows this address, as
    // user 5's, when the datagram arrives.
    np_relm_punch(5, peer_at.ip, peer_at.port);
    ASSERT_EQ(host_socket_sendto(peer, "back", 4, host_sockaddr4_loopback(port_)), 4);
    EXPECT_EQ(sys_net_bnet_recvfrom(first, kBuf, 64, 0, kAddr, kLen), 4);
    uint16_t vport = 0;
    EXPECT_EQ(get_addr(kAddr, &vport), peer_at);
    EXPECT_EQ(vport, 3);
    host_socket_close(peer);

    EXPECT_EQ(sys_net_bnet_close(first), 0);
    EXPECT_EQ(sys_net_p2p_dgram_id(), -1);
    EXPECT_EQ(sys_net_p2p_send("hi", 2, peer_at.ip, peer_at.port), -1);

    // Finalize closes the sender's socket; the id's next owner is no sender.
    int32_t again = 0;
    quiet([&] {
        again = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM_P2P, 0);
        EXPECT_EQ(sys_net_bnet_bind(again, kAddr), 0);
    });
    EXPECT_EQ(sys_net_p2p_dgram_id(), again);
    EXPECT_EQ(sys_net_finalize_network(), 0);
    int32_t plain = 0;
    quiet([&] { plain = bound_udp(); });
    // Getting the same id back is what gives the next two checks their force: a sender remembered
    // by its id alone would now be this ordinary socket.
    EXPECT_EQ(plain, again);
    EXPECT_EQ(sys_net_p2p_dgram_id(), -1);
    EXPECT_EQ(sys_net_p2p_send("hi", 2, peer_at.ip, peer_at.port), -1);
}

TEST_F(NetSocketP2p, SendtoAPeerThatIsRelayedGoesThroughTheRelay)
{
    standin_thread server;
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    // The service's address and the player's name must be in the environment before
    // np_relm_connect runs.
    env_.apply({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", at.c_str()}, {"PS3_NP_ONLINE_ID", "Tester"}});
    FakeClock clock;
    int32_t id = 0;
    quiet([&] {
        ASSERT_EQ(np_relm_connect("NPWR99999_00"), 0u);
        id = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM_P2P, 0);
        put_addr(kAddr, host_sockaddr4{});
        ASSERT_EQ(sys_net_bnet_bind(id, kAddr), 0);
    });
    // A silent peer on loopback: its punches arrive, nothing answers them.
    const int peer = host_socket_udp();
    ASSERT_TRUE(host_socket_bind(peer, host_sockaddr4_loopback(0)));
    host_sockaddr4 peer_at;
    host_socket_local_addr(peer, &peer_at);
    np_relm_punch(9, peer_at.ip, peer_at.port);
    std::string out = quiet([] { np_relm_pump(); });
    // The first pump ran at the start of the fake clock's time. After 3001 ms without an answer
    // from the peer, the second one gives up the direct path and switches this peer to the relay,
    // with no real waiting.
    clock.advance_ms(3001);
    out = quiet([] { np_relm_pump(); });
    ASSERT_NE(out.find("its datagrams go through the relay"), std::string::npos) << out;
    poke_bytes(kBuf, "data", 4);
    put_addr(kAddr2, peer_at);
    // The title is told 4, the length of its own datagram, although the relay wraps it in a longer
    // one.
    EXPECT_EQ(sys_net_bnet_sendto(id, kBuf, 4, 0, kAddr2), 4);
    // Only the relay client's own packets reached the peer directly.
    char b[64];
    int64_t r;
    // Empties the peer's queue without blocking, until the receive fails. Punches may be in it;
    // the title's 4 bytes may not.
    while ((r = host_socket_recv_flags(peer, b, sizeof b, HOST_MSG_DONTWAIT)) >= 0)
        EXPECT_FALSE(r == 4 && std::memcmp(b, "data", 4) == 0);
    host_socket_close(peer);
}

// A service that signs the player in and then only listens; its UDP side is a
// host socket on the same port, from which the test relays datagrams.
class NetSocketP2pOnline : public NetSocketP2p {
protected:
    void SetUp() override
    {
        NetSocketP2p::SetUp();
        // The script sends the login answer, then reads and discards until the connection ends. It
        // stops only when the client's side closes, which is why TearDown resets the runtime
        // before it destroys the service.
        svc_ = std::make_unique<scripted_service>([](int s) {
            kit_write(s, kit_login_ok());
            uint8_t b[64];
            while (host_socket_recv(s, b, sizeof b) > 0) {
            }
        });
        server_ = "127.0.0.1:" + std::to_string(svc_->port());
        env_.apply({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", server_.c_str()}, {"PS3_NP_ONLINE_ID", "Tester"}});
        // TCP and UDP ports are separate, so this socket can share the service's number. Datagrams
        // sent from it carry the service's address, as relayed ones do.
        svc_udp_ = host_socket_udp();
        ASSERT_TRUE(host_socket_bind(svc_udp_, host_sockaddr4_loopback(svc_->port())));
        quiet([&] {
            ASSERT_EQ(np_relm_connect("NPWR99999_00"), 0u);
            id_ = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM_P2P, 0);
            put_addr(kAddr, host_sockaddr4{}, 3);
            ASSERT_EQ(sys_net_bnet_bind(id_, kAddr), 0);
        });
    }
    void TearDown() override
    {
        host_socket_close(svc_udp_);
        // Closing the connection ends the service's script.
        runtime_reset_for_tests();
        svc_.reset();
        NetSocketP2p::TearDown();
    }
    // The service hands the socket a datagram of user `from`.
    void relay_in(uint32_t from, const std::vector<uint8_t>& data)
    {
        // The wire buffer is the title's data plus the relay's inbound head. The writer returns
        // the length it used, and that many bytes go to the P2P port.
        std::vector<uint8_t> wire(data.size() + RELM_RELAY_HEAD_IN);
        const size_t n = relm_relay_deliver_write(wire.data(), wire.size(), from, data.data(), data.size());
        ASSERT_EQ(host_socket_sendto(svc_udp_, wire.data(), n, host_sockaddr4_loopback(port_)),
                  static_cast<int64_t>(n));
    }
    std::unique_ptr<scripted_service> svc_;
    std::string server_;
    int svc_udp_ = -1;
    int32_t id_ = 0;
};

// Makes bytes that show a shift or a wrong start: 1, 8, 15 and so on, modulo 256. As 7 is odd, the
// sequence repeats only after 256 bytes, so data moved by the few bytes of a head cannot match.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

TEST_F(NetSocketP2pOnline, ARelayedDatagramReachesTheTitleWholeWhenItsBufferFitsIt)
{
    // The wrapped datagram is longer than the title's by the relay head; the
    // title's buffer holds the title's datagram, not the wrapping.
    const uint8_t peer_ip[4] = {10, 0, 0, 9};
    // Nothing runs at 10.0.0.9. The datagrams come from the service on loopback, but the title
    // must see user 9's own address and port as their sender.
    np_relm_punch(9, peer_ip, 5000);
    // A buffer shorter than the datagram gets its front part and the rest is dropped, as with
    // ordinary UDP: 20 bytes into 12 give 12, and the next row must not find the other 8. The last
    // row offers 1 MiB, far more than a datagram can fill.
    const struct {
        size_t len, buffer, want;
    } cases[] = {{20, 20, 20},       {20, 12, 12},     {1, 1, 1},          {1500, 1500, 1500},
                 {9000, 9000, 9000}, {9000, 100, 100}, {9000, 1 << 20, 9000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + " bytes into " + std::to_string(c.buffer));
        const std::vector<uint8_t> data = pattern(c.len);
        relay_in(9, data);
        // Marks 16 bytes beyond what may be written. For 20 bytes into 12, 28 bytes are set to
        // 0xEE and the byte at index 12 must still be 0xEE afterwards.
        std::memset(vm_base + kBuf, 0xEE, std::min(c.buffer, c.len) + 16);
        ASSERT_EQ(sys_net_bnet_recvfrom(id_, kBuf, static_cast<uint32_t>(c.buffer), 0, kAddr2, kLen),
                  static_cast<int32_t>(c.want));
        EXPECT_EQ(std::memcmp(vm_base + kBuf, data.data(), c.want), 0);
        EXPECT_EQ(vm_base[kBuf + c.want], 0xEE) << "nothing past the datagram";
        uint16_t vport = 0;
        EXPECT_EQ(get_addr(kAddr2, &vport), (host_sockaddr4{{10, 0, 0, 9}, 5000}));
        EXPECT_EQ(vport, 3);
    }
}

TEST_F(NetSocketP2pOnline, APeekLooksPastTheRelayClientsOwnPacketsAtTheTitlesDatagram)
{
    const uint8_t peer_ip[4] = {10, 0, 0, 9};
    np_relm_punch(9, peer_ip, 5000);
    // The relay client's own packets (here a punch, longer than the title's
    // buffer) are consumed on the way; a peek must not stop at them.
    uint8_t punch[RELM_PUNCH_SIZE];
    relm_punch_write(punch, 9);
    ASSERT_EQ(host_socket_sendto(svc_udp_, punch, sizeof punch, host_sockaddr4_loopback(port_)),
              static_cast<int64_t>(sizeof punch));
    relay_in(9, {'p', 'e', 'e', 'k'});
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "peek" : "read");
        // Cleared in both rounds, so the read cannot pass on the bytes the peek left in the
        // buffer.
        std::memset(vm_base + kBuf, 0, 8);
        EXPECT_EQ(sys_net_bnet_recvfrom(id_, kBuf, 4, i == 0 ? int32_t{SYS_NET_MSG_PEEK} : 0, kAddr2, kLen), 4);
        EXPECT_EQ(std::memcmp(vm_base + kBuf, "peek", 4), 0);
        EXPECT_EQ(get_addr(kAddr2), (host_sockaddr4{{10, 0, 0, 9}, 5000}));
    }
    // The queue is empty now: the peek left the datagram for the read, the read took it, and the
    // punch did not come out as data.
    EXPECT_EQ(sys_net_bnet_recvfrom(id_, kBuf, 4, SYS_NET_MSG_DONTWAIT, kAddr2, kLen), err(35));
}

TEST_F(NetSocketP2pOnline, AP2pStreamReadWithRecvfromGetsItsBytes)
{
    // A stream has no datagrams for the relay client to look at: its bytes,
    // from an address that is no peer's, all go to the title.
    int32_t listener = 0, client = 0;
    quiet([&] {
        listener = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM_P2P, 0);
        put_addr(kAddr, host_sockaddr4{}, 9);
        ASSERT_EQ(sys_net_bnet_bind(listener, kAddr), 0);
        ASSERT_EQ(sys_net_bnet_listen(listener, 4), 0);
        ASSERT_EQ(sys_net_bnet_getsockname(listener, kAddr2, kLen), 0);
        client = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM_P2P, 0);
        // The listener's real port goes into the virtual port field, which is where a P2P stream
        // connect looks for it; the 1 in the port field is a dummy.
        put_addr(kAddr, host_sockaddr4_loopback(1), get_addr(kAddr2).port);
        ASSERT_EQ(sys_net_bnet_connect(client, kAddr), 0);
    });
    const int32_t got = sys_net_bnet_accept(listener, kAddr2, kLen);
    ASSERT_GT(got, 0);
    // The second chunk looks like one of the relay client's packets.
    uint8_t control[RELM_PUNCH_SIZE];
    // A datagram with these bytes would be kept by the relay client. In a stream they are the
    // title's data and must arrive unchanged.
    relm_punch_write(control, 9);
    for (const std::vector<uint8_t>& chunk :
         {std::vector<uint8_t>{'b', 'y', 't', 'e', 's'}, std::vector<uint8_t>(control, control + sizeof control)}) {
        poke_bytes(kBuf, chunk.data(), chunk.size());
        ASSERT_EQ(sys_net_bnet_send(client, kBuf, static_cast<uint32_t>(chunk.size()), 0),
                  static_cast<int32_t>(chunk.size()));
        poke_be32(kOut, static_cast<uint32_t>(got));
        poke_be16(kOut + 4, 0x01);
        // Waits until the bytes have arrived, because the receive below does not block and could
        // otherwise come too soon.
        ASSERT_EQ(sys_net_bnet_poll(kOut, 1, 2000), 1);
        std::memset(vm_base + kBuf + 64, 0, 16);
        EXPECT_EQ(sys_net_bnet_recvfrom(got, kBuf + 64, 16, SYS_NET_MSG_DONTWAIT, kAddr2, kLen),
                  static_cast<int32_t>(chunk.size()));
        EXPECT_EQ(std::memcmp(vm_base + kBuf + 64, chunk.data(), chunk.size()), 0);
    }
}

TEST_F(NetSocketP2p, RelayedStreamsQueueForTheListenerAndCloseWhenNobodyCanTakeThem)
{
    int32_t listener = 0;
    quiet([&] {
        listener = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM_P2P, 0);
        put_addr(kAddr, host_sockaddr4_loopback(80), 0);
        ASSERT_EQ(sys_net_bnet_bind(listener, kAddr), 0);
        ASSERT_EQ(sys_net_bnet_listen(listener, 4), 0);
    });
    std::vector<std::unique_ptr<host_pair>> pairs;
    const uint8_t ip[4] = {127, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        pairs.push_back(std::make_unique<host_pair>());
        // The port numbers 6000 to 6008 mark the order of arrival, so the accept below can show
        // that it takes the oldest. The layer becomes the owner of b with this call.
        sys_net_relayed_stream(pairs.back()->b, ip, static_cast<uint16_t>(6000 + i));
        pairs.back()->b = -1;   // the layer's now
    }
    // The queue holds eight streams, so the last of the nine finds no room.
    EXPECT_EQ(sys_net_relayed_queued(), 8u);
    // The ninth was closed at once: its far end reads the end of the stream.
    char b[8];
    host_pollfd p{pairs[8]->a, HOST_POLL_IN, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    EXPECT_EQ(host_socket_recv(pairs[8]->a, b, sizeof b), 0);

    // A readable ask sees the queue; accept takes its head with the peer's port
    // in the virtual port field.
    poke_be32(kOut, static_cast<uint32_t>(listener));
    poke_be16(kOut + 4, 0x01);
    EXPECT_EQ(sys_net_bnet_poll(kOut, 1, -1), 1);
    EXPECT_EQ(peek_be16(kOut + 6), 0x01);
    const int32_t got = sys_net_bnet_accept(listener, kAddr2, kLen);
    ASSERT_GT(got, 0);
    uint16_t vport = 0;
    EXPECT_EQ(get_addr(kAddr2, &vport).port, 6000);
    EXPECT_EQ(vport, 6000);
    EXPECT_EQ(peek_be32(kLen), 16u);
    poke_bytes(kBuf, "ok", 2);
    EXPECT_EQ(sys_net_bnet_send(got, kBuf, 2, 0), 2);
    // The guest's id leads to the first pair: what the title sends on it comes out at that pair's
    // far end.
    ASSERT_EQ(host_socket_recv(pairs[0]->a, b, sizeof b), 2);
    EXPECT_EQ(sys_net_relayed_queued(), 7u);

    // Closing the listener closes the seven still queued.
    EXPECT_EQ(sys_net_bnet_close(listener), 0);
    EXPECT_EQ(sys_net_relayed_queued(), 0u);
    // Pairs 1 to 7 were still queued; pair 0 had been accepted and pair 8 turned away. A far end
    // that reads 0 shows that the layer closed its side and did not just forget the stream.
    for (int i = 1; i < 8; ++i) {
        host_pollfd q{pairs[i]->a, HOST_POLL_IN, 0};
        ASSERT_EQ(host_socket_poll(&q, 1, 2000), 1) << i;
        EXPECT_EQ(host_socket_recv(pairs[i]->a, b, sizeof b), 0) << i;
    }

    // And finalize closes what waits without a listener's close.
    pairs.push_back(std::make_unique<host_pair>());
    sys_net_relayed_stream(pairs.back()->b, ip, 7000);
    pairs.back()->b = -1;
    EXPECT_EQ(sys_net_finalize_network(), 0);
    EXPECT_EQ(sys_net_relayed_queued(), 0u);
    p = {pairs.back()->a, HOST_POLL_IN, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    EXPECT_EQ(host_socket_recv(pairs.back()->a, b, sizeof b), 0);
}

TEST_F(NetSocketP2p, AP2pStreamToAPeerThatIsNotRelayedConnectsDirectlyAtItsVirtualPort)
{
    int32_t listener = 0, client = 0;
    std::string out = quiet([&] {
        listener = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM_P2P, 0);
        put_addr(kAddr, host_sockaddr4{}, 9);
        ASSERT_EQ(sys_net_bnet_bind(listener, kAddr), 0);
        ASSERT_EQ(sys_net_bnet_listen(listener, 4), 0);
    });
    // The P2P port, unless another program holds it for TCP (then any port).
    ASSERT_EQ(sys_net_bnet_getsockname(listener, kAddr2, kLen), 0);
    // The port is asked for, not assumed to be port_, because the listener may have had to settle
    // for another one.
    const uint16_t at = get_addr(kAddr2).port;
    out = quiet([&] {
        client = sys_net_bnet_socket(2, SYS_NET_SOCK_STREAM_P2P, 0);
        // The virtual port field names the peer's port; the port field is not used.
        put_addr(kAddr, host_sockaddr4_loopback(1), at);
        EXPECT_EQ(sys_net_bnet_connect(client, kAddr), 0);
    });
    EXPECT_NE(out.find("[sys_net] connect(2, 127.0.0.1:" + std::to_string(at) + ")\n"), std::string::npos) << out;
    // A blocking P2P accept waits in short polls and takes the host's connection.
    const int32_t got = sys_net_bnet_accept(listener, kAddr2, kLen);
    ASSERT_GT(got, 0);
    uint16_t vport = 0;
    const host_sockaddr4 peer = get_addr(kAddr2, &vport);
    // For an accepted P2P stream the peer's port stands in both fields, so a title finds it
    // whichever one it reads.
    EXPECT_EQ(vport, peer.port);
    poke_bytes(kBuf, "line\n", 5);
    EXPECT_EQ(sys_net_bnet_send(client, kBuf, 5, 0), 5);
    // Wait-all holds the receive until the 5 bytes are there, since a stream may deliver them in
    // pieces.
    EXPECT_EQ(sys_net_bnet_recv(got, kBuf + 16, 5, SYS_NET_MSG_WAITALL), 5);
    EXPECT_EQ(std::memcmp(vm_base + kBuf + 16, "line\n", 5), 0);
}

} // namespace
