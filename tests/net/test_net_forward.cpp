// The network library's exports under PS3_NET_ONLINE: the 28 forwarders shadow
// the title port's offline answers for any value of the switch, and their
// results reach r3 sign-extended, except the addresses and inet_addr.
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/net/net_sockets.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Calls the title's network imports by name through call_r3 and checks the whole 64-bit r3 that
// comes back. start() builds the import registrations anew for one setting of PS3_NET_ONLINE, so
// both tests call it before their first import. The first test goes through four settings of the
// switch and tells the host sockets from the offline answers by their ids and results; ids and
// addresses from earlier calls feed later ones, so the order of its lines matters. The second
// calls the layer's own names with the switch unset.
const char* const k_exports[] = {
    "socket", "socketclose", "bind", "listen", "accept", "connect", "shutdown", "send", "sendto", "recv",
    "recvfrom", "setsockopt", "getsockopt", "getsockname", "getpeername", "socketpoll", "socketselect",
    "inet_aton", "inet_addr", "inet_ntoa", "inet_pton", "gethostbyname", "_sys_net_errno_loc",
    "_sys_net_h_errno_loc", "sys_net_initialize_network_ex", "sys_net_finalize_network",
    "sys_net_free_thread_context", "sys_net_abort_resolver",
};

class NetForward : public FirmwareImportsTest {
protected:
    void TearDown() override
    {
        sys_net_finalize_network();
        FirmwareImportsTest::TearDown();
    }
    // Start-up as the launcher runs it, with the switch as given (null: unset).
    std::string start(const char* online)
    {
        // The environment is set before registration, because the registration at the end reports
        // on the switch. Only that last step is captured, so the returned text holds the
        // registration's own log lines.
        env_.apply({{"PS3_NET_ONLINE", online}});
        runtime_reset_for_tests();
        ppu_hle_set_title_table(ppu_hle_generated_table);
        ppu_hle_init();
        ps3_register_peripheral_imports();
        return log_capture_run(LOG_CAPTURE_OUT, [] { ppu_sysprx_register(); }).out;
    }
    EnvGuard env_;
};

TEST_F(NetForward, AnyValueOfTheSwitchInstallsTheForwardersAndUnsetKeepsTheOfflineAnswers)
{
    poke_bytes(0x50000, "10.0.0.1", 9);
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "1"}) {
        SCOPED_TRACE(value ? std::string("\"") + value + "\"" : "(unset)");
        const std::string out = start(value);
        poke_bytes(0x50000, "10.0.0.1", 9);
        // Presence decides, not content: the empty string and "0" turn the host sockets on just as
        // "1" does.
        const bool online = value != nullptr;
        EXPECT_EQ(out.find("[sys_net] PS3_NET_ONLINE: host sockets registered (28 exports)\n") != std::string::npos,
                  online)
            << out;
        std::string socket_log;
        uint64_t first = 0, second = 0;
        socket_log = log_capture_run(LOG_CAPTURE_OUT, [&] {
            // The upper half of the family register is filled with ones; only the low 32 bits, 2,
            // may count, so this call must succeed like the plain one below.
            first = call_r3("socket", {0xFFFFFFFF00000002ull, SYS_NET_SOCK_DGRAM, 0});
            second = call_r3("socket", {2, SYS_NET_SOCK_DGRAM, 0});
        }).out;
        // Host ids start at 1 and offline ones at 3, so the first id already shows which side
        // answered.
        EXPECT_EQ(first, online ? 1u : 3u);
        EXPECT_EQ(second, online ? 2u : 4u);
        EXPECT_EQ(call_r3("sendto", {first, 0x60000, 12, 0, 0}), online ? 0xFFFFFFFF80010227ull : 12u)
            << "online: a datagram socket without a peer wants a destination (EDESTADDRREQ)";
        EXPECT_EQ(call_r3("recv", {first, 0x60000, 16, SYS_NET_MSG_DONTWAIT}), online ? 0xFFFFFFFF80010223ull : ~0ull);
        // inet_aton parses in every mode.
        EXPECT_EQ(call_r3("inet_aton", {0x50000, 0x50010}), 1u);
        EXPECT_EQ(peek_be32(0x50010), 0x0A000001u);
        if (!online)
            continue;
        for (const char* name : k_exports)
            EXPECT_TRUE(ps3_hle_has(ps3_compute_nid(name))) << name;
        // A failure is negative in all 64 bits; the number and the addresses are not.
        EXPECT_EQ(call_r3("socket", {2, 3, 0}), 0xFFFFFFFF80010216ull);
        poke_bytes(0x50020, "255.255.255.254", 16);
        EXPECT_EQ(call_r3("inet_addr", {0x50020}), 0xFFFFFFFEull);
        const uint64_t errno_ea = call_r3("_sys_net_errno_loc", {});
        EXPECT_NE(errno_ea, 0u);
        EXPECT_EQ(errno_ea >> 32, 0u);
        // The 22 was left by the refused socket type above; a failing call added in between would
        // change it.
        EXPECT_EQ(peek_be32(static_cast<uint32_t>(errno_ea)), 22u);
        EXPECT_NE(call_r3("inet_ntoa", {0x7F000001}), 0u);
        EXPECT_NE(call_r3("_sys_net_h_errno_loc", {}), 0u);
        EXPECT_EQ(call_r3("socketclose", {first}), 0u);
        EXPECT_EQ(call_r3("socketclose", {first}), 0xFFFFFFFF80010209ull);
        EXPECT_EQ(call_r3("sys_net_free_thread_context", {}), 0u);
        EXPECT_EQ(call_r3("sys_net_abort_resolver", {}), 0u);
        EXPECT_EQ(call_r3("sys_net_finalize_network", {}), 0u);
        // This receive may block, so an id that outlived finalize would hang here instead of
        // returning 9.
        EXPECT_EQ(call_r3("recv", {second, 0x60000, 16, 0}), 0xFFFFFFFF80010209ull) << "finalize closed it";
    }
}

TEST_F(NetForward, TheLayersOwnNamesServeAsPlainRowsOfTheTitleTable)
{
    start(nullptr);
    poke_bytes(0x50020, "255.255.255.254", 16);
    EXPECT_EQ(call_r3("sys_net_bnet_socket", {2, 3, 0}), 0xFFFFFFFF80010216ull);
    // The text lies at 0x00050020; the ones in the upper half of the register must be dropped.
    EXPECT_EQ(call_r3("sys_net_bnet_inet_addr", {0xFFFFFFFF00050020ull}), 0xFFFFFFFEull);
    EXPECT_EQ(call_r3("sys_net_bnet_close", {5}), 0xFFFFFFFF80010209ull);
}

} // namespace
