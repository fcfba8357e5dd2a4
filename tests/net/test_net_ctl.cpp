// cellNetCtl and the cellNet resolver as the title calls them: the connected
// and disconnected answers, the network information byte for byte, the handler
// slots, the net start dialog's events through the real sysutil pump, and
// resolver entries with names that never reach the machine's DNS.
#include "runtime/net/net_ctl.h"
#include "runtime/net/net_resolver.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/runtime_reset.h"
#include "tests/sysutil/services_fixture.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the network control and resolver calls by name through the fixture's run, on guest
// memory, and compares r3, the bytes written and the log lines. Three kinds of state matter:
// whether Init has been called, the three handler slots, and the eight resolver entries, which
// work without Init. The PS3_NET_ONLINE variable picks the connected or the offline answers.
// Dialog requests leave their events for the pump, so that test registers its callbacks first and
// pumps last. Areas are filled with 0xEE where a test must tell a written zero from an untouched
// byte.
constexpr uint32_t kOut = 0x00A10000;
constexpr uint32_t kName = 0x00A20000;
constexpr uint32_t kPastSpace = 0xFFFFFFFE;
constexpr uint64_t kNotInit = fw_err(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
// The resolver calls answer with this one code for a bad id, a bad address and a failed lookup
// alike; a full table has a different code.
constexpr uint64_t kResolverFail = fw_err(CELL_NET_CTL_ERROR_HANDLER_MAX);

class NetCtl : public ServicesTest {
protected:
    // As a fresh process: the runtime reset, then the firmware tables again.
    static void fresh_run()
    {
        // State left by an earlier case, such as a completed Init, would change the next one's
        // answers, so the loops that need a clean start call this first.
        runtime_reset_for_tests();
        ppu_hle_set_title_table(ppu_hle_generated_table);
        ppu_hle_init();
        ps3_register_peripheral_imports();
    }
    uint32_t be32(uint32_t ea) const { return vm_checked_load32(ea); }
    void fill(uint32_t ea, uint8_t v, size_t n) { std::memset(vm_base + ea, v, n); }
    void put_string(uint32_t ea, const std::string& s)
    {
        std::copy(s.begin(), s.end(), vm_base + ea);
        vm_base[ea + s.size()] = 0;
    }
    std::string text_at(uint32_t ea) const { return reinterpret_cast<const char*>(vm_base + ea); }
};

TEST_F(NetCtl, ConnectedExactlyWhenTheSwitchIsSet)
{
    // Presence decides, not the value: "0" and the empty text connect just as "1" does, and only
    // an unset variable is offline.
    const struct {
        const char* online;   // PS3_NET_ONLINE, null: unset
        uint32_t state;
        uint64_t state_r3;
        uint32_t link;
        uint32_t dialog_result;
        const char* state_line;
        const char* dialog_line;
    } cases[] = {
        {nullptr, 0, kNotInit, 0, CELL_NET_CTL_ERROR_DIALOG_CANCELED,
         "[cellNetCtl] GetState() -> error NOT_INITIALIZED (offline mode)\n",
         "[cellNetCtl] NetStartDialogUnloadAsync() -> result=0x80130190 (cancelled: offline)\n"},
        {"1", 3, 0, 1, 0, "[cellNetCtl] GetState() -> IPObtained\n",
         "[cellNetCtl] NetStartDialogUnloadAsync() -> result=0x00000000 (connected)\n"},
        {"0", 3, 0, 1, 0, "[cellNetCtl] GetState() -> IPObtained\n",
         "[cellNetCtl] NetStartDialogUnloadAsync() -> result=0x00000000 (connected)\n"},
        {"", 3, 0, 1, 0, "[cellNetCtl] GetState() -> IPObtained\n",
         "[cellNetCtl] NetStartDialogUnloadAsync() -> result=0x00000000 (connected)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.online ? c.online : "(unset)");
        fresh_run();
        EnvGuard env{{"PS3_NET_ONLINE", c.online}};
        EXPECT_EQ(run("cellNetCtlGetState", {kOut}), kNotInit) << "before Init";
        std::string lines;
        EXPECT_EQ(run("cellNetCtlInit", {}, &lines), 0u);
        // Runs without the lines argument, as do the other probes here, so the comparison below
        // sees three lines: Init, GetState and the dialog.
        EXPECT_EQ(run("cellNetCtlInit", {}), fw_err(CELL_NET_CTL_ERROR_NOT_TERMINATED));
        // Offline the call fails yet still stores state 0; the 0xEE bytes make that zero visible
        // as a write.
        fill(kOut, 0xEE, 8);
        EXPECT_EQ(run("cellNetCtlGetState", {kOut}, &lines), c.state_r3);
        EXPECT_EQ(be32(kOut), c.state) << "written in both modes";
        EXPECT_EQ(run("cellNetCtlGetState", {0}), fw_err(CELL_NET_CTL_ERROR_INVALID_ADDR));
        EXPECT_EQ(run("cellNetCtlGetInfo", {4, kOut}), 0u);
        EXPECT_EQ(be32(kOut), c.link);
        fill(kOut, 0xEE, 8);
        EXPECT_EQ(run("cellNetCtlNetStartDialogUnloadAsync", {kOut}, &lines), 0u);
        EXPECT_EQ(be32(kOut), 0xEEEEEEEEu) << "the size field is the title's";
        EXPECT_EQ(be32(kOut + 4), c.dialog_result);
        EXPECT_EQ(lines, std::string("[cellNetCtl] Init()\n") + c.state_line + c.dialog_line);
        EXPECT_EQ(run("cellNetCtlTerm", {}), 0u);
        EXPECT_EQ(run("cellNetCtlGetInfo", {4, kOut}), kNotInit);
    }
}

TEST_F(NetCtl, InformationByCodeInAClearedRecord)
{
    EnvGuard env{{"PS3_NET_ONLINE", "1"}};
    ASSERT_EQ(run("cellNetCtlInit", {}), 0u);
    const struct {
        int32_t code;
        uint32_t word;          // a big-endian number, when text is null
        const char* text;
    } cases[] = {
        {1, 0, nullptr},    {3, 1500, nullptr}, {4, 1, nullptr},   {5, 5, nullptr},
        {13, 0, nullptr},   {21, 0, nullptr},   {24, 1, nullptr},  {17, 0, "255.255.255.0"},
        {18, 0, "192.168.1.1"}, {19, 0, NET_CTL_PRIMARY_DNS}, {20, 0, NET_CTL_SECONDARY_DNS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fill(kOut, 0xEE, NET_CTL_INFO_SIZE + 4);
        std::string lines;
        EXPECT_EQ(run("cellNetCtlGetInfo", {static_cast<uint32_t>(c.code), kOut}, &lines), 0u);
        EXPECT_EQ(lines, "[cellNetCtl] GetInfo(code=" + std::to_string(c.code) + ") -> OK\n");
        size_t used = 4;
        if (c.text) {
            EXPECT_EQ(text_at(kOut), c.text);
            used = std::strlen(c.text) + 1;
        } else {
            EXPECT_EQ(be32(kOut), c.word);
        }
        for (size_t i = used; i < NET_CTL_INFO_SIZE; ++i)
            ASSERT_EQ(vm_base[kOut + i], 0) << "byte " << i;
        EXPECT_EQ(vm_base[kOut + NET_CTL_INFO_SIZE], 0xEE) << "nothing past the 256 bytes";
    }
    // The host's address is machine-dependent: only its form is pinned.
    EXPECT_EQ(run("cellNetCtlGetInfo", {16, kOut}), 0u);
    in_addr a{};
    // inet_pton answers 1 only for a well-formed dotted address. The rfind with position 0 tests
    // the prefix alone, so a 127 further in would pass.
    EXPECT_EQ(inet_pton(AF_INET, text_at(kOut).c_str(), &a), 1) << text_at(kOut);
    EXPECT_NE(text_at(kOut).rfind("127.", 0), 0u) << "never a loopback address";

    // An unknown code is refused, but the record is cleared all the same. The code is logged as
    // signed, so 0xFFFFFFFF appears as -1.
    for (uint32_t code : {0u, 6u, 25u, 0xFFFFFFFFu}) {
        fill(kOut, 0xEE, NET_CTL_INFO_SIZE);
        std::string lines;
        EXPECT_EQ(run("cellNetCtlGetInfo", {code, kOut}, &lines), fw_err(CELL_NET_CTL_ERROR_INVALID_CODE)) << code;
        EXPECT_EQ(lines, "[cellNetCtl] GetInfo(code=" + std::to_string(static_cast<int32_t>(code)) +
                             ") - unknown code\n");
        for (size_t i = 0; i < NET_CTL_INFO_SIZE; ++i)
            ASSERT_EQ(vm_base[kOut + i], 0) << "code " << code << " byte " << i;
    }
    EXPECT_EQ(run("cellNetCtlGetInfo", {1, 0}), fw_err(CELL_NET_CTL_ERROR_INVALID_ADDR));
    // Only two bytes remain from 0xFFFFFFFE, so the 256-byte record cannot fit.
    EXPECT_EQ(run("cellNetCtlGetInfo", {1, kPastSpace}), fw_err(CELL_NET_CTL_ERROR_INVALID_ADDR));
}

TEST_F(NetCtl, TheEthernetAddressFollowsThePublicOnlineId)
{
    // The first three bytes are fixed and the last three are the low 24 bits of the ID's hash:
    // 0x155EFFE8 gives 5E FF E8, its top byte dropped. A null or empty ID gets fixed bytes
    // instead.
    const struct {
        const char* id;
        uint8_t mac[6];
    } cases[] = {
        // FNV-1a("TovarinHost") = 0x155EFFE8.
        {"TovarinHost", {0x00, 0x04, 0x1F, 0x5E, 0xFF, 0xE8}},
        {"", {0x00, 0x04, 0x1F, 0xAB, 0xCD, 0xEF}},
        {nullptr, {0x00, 0x04, 0x1F, 0xAB, 0xCD, 0xEF}},
    };
    for (const auto& c : cases) {
        uint8_t mac[6];
        net_ctl_ether_addr(c.id, mac);
        EXPECT_EQ(std::memcmp(mac, c.mac, 6), 0) << (c.id ? c.id : "(null)");
    }
    // Through the title's call, twice in two runs: the same address.
    for (int runs = 0; runs < 2; ++runs) {
        // A fresh run each time shows that the address depends on the ID and not on state carried
        // over. PS3_NET_ONLINE is unset, so this code is answered offline too.
        fresh_run();
        EnvGuard env{{"PS3_NP_ONLINE_ID", "TovarinHost"}, {"PS3_NET_ONLINE", nullptr}};
        ASSERT_EQ(run("cellNetCtlInit", {}), 0u);
        ASSERT_EQ(run("cellNetCtlGetInfo", {2, kOut}), 0u);
        EXPECT_EQ(std::memcmp(vm_base + kOut, cases[0].mac, 6), 0) << "run " << runs;
    }
    fresh_run();
    EnvGuard env{{"PS3_NP_ONLINE_ID", nullptr}, {"PS3_NET_ONLINE", nullptr}};
    ASSERT_EQ(run("cellNetCtlInit", {}), 0u);
    ASSERT_EQ(run("cellNetCtlGetInfo", {2, kOut}), 0u);
    EXPECT_EQ(std::memcmp(vm_base + kOut, cases[1].mac, 6), 0) << "no online ID";
}

TEST_F(NetCtl, NatInformationAndHandlerSlots)
{
    EXPECT_EQ(run("cellNetCtlGetNatInfo", {kOut}), kNotInit);
    EXPECT_EQ(run("cellNetCtlAddHandler", {0x30100, 7, kOut}), kNotInit);
    EXPECT_EQ(run("cellNetCtlDelHandler", {0}), kNotInit);
    ASSERT_EQ(run("cellNetCtlInit", {}), 0u);

    fill(kOut, 0xEE, 24);
    std::string lines;
    EXPECT_EQ(run("cellNetCtlGetNatInfo", {kOut}, &lines), 0u);
    EXPECT_EQ(lines, "[cellNetCtl] GetNatInfo() -> NAT Type 2\n");
    // The first word equals the record's own size, five words of 4 bytes, and the fourth is the
    // type that the log line names. The sixth word, at offset 20, must keep its fill.
    const uint32_t nat[5] = {20, 0, 0, 2, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(be32(kOut + 4 * i), nat[i]) << i;
    EXPECT_EQ(be32(kOut + 20), 0xEEEEEEEEu);
    EXPECT_EQ(run("cellNetCtlGetNatInfo", {0}), fw_err(CELL_NET_CTL_ERROR_INVALID_ADDR));

    lines.clear();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run("cellNetCtlAddHandler", {0x30100 + i, 70 + i, kOut + 4 * i}, &lines), 0u);
        EXPECT_EQ(be32(kOut + 4 * i), i);
    }
    EXPECT_EQ(lines, "[cellNetCtl] AddHandler(hid=0)\n[cellNetCtl] AddHandler(hid=1)\n[cellNetCtl] AddHandler(hid=2)\n");
    EXPECT_EQ(net_ctl_handler(1).handler, 0x30101u);
    EXPECT_EQ(net_ctl_handler(1).arg, 71u);
    // All three slots are taken at this point, yet a null handler or a null id address is answered
    // with INVALID_ADDR, so the arguments are checked before a slot is looked for. Id 3 lies
    // outside the table, whereas id 1 after its removal is inside but free, hence the two
    // different codes.
    const std::vector<service_step> steps = {
        {"cellNetCtlAddHandler", {0x30200, 0, kOut}, fw_err(CELL_NET_CTL_ERROR_HANDLER_MAX)},
        {"cellNetCtlAddHandler", {0, 0, kOut}, fw_err(CELL_NET_CTL_ERROR_INVALID_ADDR)},
        {"cellNetCtlAddHandler", {0x30200, 0, 0}, fw_err(CELL_NET_CTL_ERROR_INVALID_ADDR)},
        {"cellNetCtlDelHandler", {3}, fw_err(CELL_NET_CTL_ERROR_INVALID_ID)},
        {"cellNetCtlDelHandler", {1}, 0},
        {"cellNetCtlDelHandler", {1}, fw_err(CELL_NET_CTL_ERROR_ID_NOT_FOUND)},
        {"cellNetCtlAddHandler", {0x30300, 9, kOut + 32}, 0},   // the freed slot, lowest first
    };
    run_steps("slots", steps);
    EXPECT_EQ(be32(kOut + 32), 1u);
    EXPECT_EQ(run("cellNetCtlTerm", {}), 0u);
    ASSERT_EQ(run("cellNetCtlInit", {}), 0u);
    EXPECT_FALSE(net_ctl_handler(0).used) << "Term and Init clear the slots";
}

TEST_F(NetCtl, TheNetStartDialogsTwelveEventsArriveAtTheNextPumpInOrder)
{
    FakeGuestCaller guest;
    std::vector<std::pair<uint32_t, uint64_t>> seen;   // (slot, status)
    // Every slot gets its own guest address, 0x30100 to 0x30130, and its own user data, 0x500 to
    // 0x503, so the recorded calls show which callback ran. The lambda keeps a reference to seen,
    // which must outlive the pump call.
    for (uint32_t slot = 0; slot < 4; ++slot) {
        guest.on(0x30100 + 0x10 * slot, [&seen, slot](const fake_guest_call& c) {
            EXPECT_EQ(c.args[1], 0u) << "parameter";
            EXPECT_EQ(c.args[2], 0x500u + slot) << "user data";
            seen.emplace_back(slot, c.args[0]);
            return 0;
        });
        // An ASSERT inside the lambda leaves only the lambda, so a failed registration is reported
        // while the test goes on.
        log_capture_run(LOG_CAPTURE_OUT,
                        [&] { ASSERT_EQ(cellSysutilRegisterCallback(slot, 0x30100 + 0x10 * slot, 0x500 + slot), 0); });
    }
    std::string lines;
    // None of the three requests needs cellNetCtlInit, which this test does not call.
    EXPECT_EQ(run("cellNetCtlNetStartDialogLoadAsync", {kOut}, &lines), 0u);
    EXPECT_EQ(run("cellNetCtlNetStartDialogAbortAsync", {}, &lines), 0u);
    EXPECT_EQ(run("cellNetCtlNetStartDialogUnloadAsync", {0}, &lines), 0u) << "a zero result pointer is allowed";
    EXPECT_EQ(lines, "[cellNetCtl] NetStartDialogLoadAsync() -> auto-connect\n"
                     "[cellNetCtl] NetStartDialogAbortAsync()\n"
                     "[cellNetCtl] NetStartDialogUnloadAsync() -> result=0x80130190 (cancelled: offline)\n");
    EXPECT_TRUE(seen.empty()) << "never inside the request";
    log_capture_run(LOG_CAPTURE_OUT, [] { cellSysutilCheckCallback(); });
    // Three events for four slots make twelve calls. All slots receive one event before the next
    // event starts, so the event is the outer loop.
    std::vector<std::pair<uint32_t, uint64_t>> want;
    for (uint32_t event : {NET_CTL_EVENT_DIALOG_LOADED, NET_CTL_EVENT_DIALOG_FINISHED, NET_CTL_EVENT_DIALOG_UNLOADED})
        for (uint32_t slot = 0; slot < 4; ++slot)
            want.emplace_back(slot, event);
    EXPECT_EQ(seen, want);
}

TEST_F(NetCtl, ResolverEntriesAndNamesThatNeverReachTheMachinesDns)
{
    std::string lines;
    EXPECT_EQ(run("cellNetResolverCreate", {kOut}, &lines), 0u) << "no cellNetInitialize needed";
    EXPECT_EQ(be32(kOut), 0u);
    put_string(kName, "localhost");
    fill(kOut + 16, 0xEE, 8);
    // Despite its name the call has finished the lookup when it returns, so the poll that follows
    // at once already answers 0. The address is stored as four bytes in network order, and the
    // byte behind them stays.
    EXPECT_EQ(run("cellNetResolverStartAsynDNS", {0, kName, kOut + 16}, &lines), 0u);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(vm_base + kOut + 16, loopback, 4), 0);
    EXPECT_EQ(vm_base[kOut + 20], 0xEE);
    EXPECT_EQ(run("cellNetResolverPollDNS", {0, kOut + 8}), 0u);
    EXPECT_EQ(be32(kOut + 8), 0u) << "done";

    EXPECT_EQ(run("cellNetResolverCreate", {kOut + 4}), 0u);
    EXPECT_EQ(be32(kOut + 4), 1u);
    // The poll word is 1 for an entry with no finished lookup and 0 once one has ended.
    EXPECT_EQ(run("cellNetResolverPollDNS", {1, kOut + 8}), 0u);
    EXPECT_EQ(be32(kOut + 8), 1u) << "created, not done";
    put_string(kName, "no-such-host.invalid");
    fill(kOut + 16, 0xEE, 4);
    // The failure shows in this r3 and in the log; the poll word below reads the same as after a
    // success.
    EXPECT_EQ(run("cellNetResolverStartAsynDNS", {1, kName, kOut + 16}, &lines), kResolverFail);
    EXPECT_EQ(be32(kOut + 16), 0xEEEEEEEEu) << "nothing written";
    EXPECT_EQ(run("cellNetResolverPollDNS", {1, kOut + 8}), 0u);
    EXPECT_EQ(be32(kOut + 8), 0u) << "a failed lookup is done too";
    EXPECT_EQ(lines, "[cellNet] ResolverCreate()\n"
                     "[cellNet] ResolverStartAsynDNS(id=0, host=localhost)\n"
                     "[cellNet] ResolverStartAsynDNS(id=1, host=no-such-host.invalid)\n"
                     "[cellNet] DNS lookup failed for no-such-host.invalid\n");

    // Entries 0 and 1 are in use here, 2 is free and 8 is past the table. Polling accepts a null
    // result address, where creating and starting refuse one. Destroying entry 1 succeeds once;
    // the repeat finds it free.
    const std::vector<service_step> steps = {
        {"cellNetResolverStartAsynDNS", {8, kName, kOut}, kResolverFail},
        {"cellNetResolverStartAsynDNS", {0, 0, kOut}, kResolverFail},
        {"cellNetResolverStartAsynDNS", {0, kName, 0}, kResolverFail},
        {"cellNetResolverStartAsynDNS", {2, kName, kOut}, kResolverFail},   // a free entry
        {"cellNetResolverPollDNS", {2, kOut}, kResolverFail},
        {"cellNetResolverPollDNS", {8, kOut}, kResolverFail},
        {"cellNetResolverPollDNS", {0, 0}, 0},
        {"cellNetResolverCreate", {0}, kResolverFail},
        {"cellNetResolverDestroy", {8}, kResolverFail},
        {"cellNetResolverDestroy", {2}, kResolverFail},
        {"cellNetResolverDestroy", {1}, 0},
        {"cellNetResolverDestroy", {1}, kResolverFail},
    };
    run_steps("resolver", steps);
    // Entry 0 is still held from the start of the test, so the seven creations hand out 1 to 7 and
    // fill the table.
    for (uint32_t i = 1; i < NET_RESOLVERS; ++i) {
        EXPECT_EQ(run("cellNetResolverCreate", {kOut + 32}), 0u);
        EXPECT_EQ(be32(kOut + 32), i) << "lowest free first";
    }
    EXPECT_EQ(run("cellNetResolverCreate", {kOut + 32}), fw_err(CELL_NET_CTL_ERROR_ID_NOT_FOUND)) << "a ninth";
}

TEST_F(NetCtl, AHostNameLongerThanTheLimitIsRefusedBeforeTheLookup)
{
    ASSERT_EQ(run("cellNetResolverCreate", {kOut}), 0u);
    // Resolvable if read to its end: 300 characters ending in ".localhost".
    const std::string name = std::string(290, 'a') + ".localhost";
    put_string(kName, name);
    fill(kOut + 16, 0xEE, 4);
    EXPECT_EQ(run("cellNetResolverStartAsynDNS", {0, kName, kOut + 16}), kResolverFail);
    EXPECT_EQ(be32(kOut + 16), 0xEEEEEEEEu);
    // The poll still answers 1, so the length is checked before the entry is marked, and entry 0
    // can be used again for the calls below.
    EXPECT_EQ(run("cellNetResolverPollDNS", {0, kOut + 8}), 0u);
    EXPECT_EQ(be32(kOut + 8), 1u) << "the entry is untouched";
    // A name that runs into the end of guest memory is not read past it.
    std::memset(vm_base + 0xFFFFFFF0u, 'b', 16);
    EXPECT_EQ(run("cellNetResolverStartAsynDNS", {0, 0xFFFFFFF0u, kOut + 16}), kResolverFail);
    // 255 characters is still a name.
    put_string(kName, std::string(245, 'c') + ".localhost");
    // 245 + 10 = 255 characters pass, where the 290 + 10 = 300 above were refused.
    EXPECT_EQ(run("cellNetResolverStartAsynDNS", {0, kName, kOut + 16}), 0u);
}

TEST_F(NetCtl, ThreadsClaimDistinctResolversAndHandlerSlots)
{
    // The handler calls need Init; the resolver calls do without it.
    ASSERT_EQ(run("cellNetCtlInit", {}), 0u);
    constexpr int kThreads = 8, kRounds = 200;
    // Each thread counts in its own element, so no lock is needed, and the counts are read after
    // the joins.
    std::vector<int> clashes(kThreads, 0);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &clashes] {
                // Separate words 0x100 apart keep one thread's id from being overwritten by
                // another's.
                const uint32_t out = kOut + 0x100 * t;
                for (int i = 0; i < kRounds; ++i) {
                    // If two threads were given the same entry, the second destroy would find it
                    // free and fail, and that is counted as a clash.
                    if (cellNetResolverCreate(out, 0, 0, 0, 0, 0, 0, 0) == 0) {
                        const uint32_t id = vm_checked_load32(out);
                        // Held by this thread alone until it destroys it.
                        if (cellNetResolverDestroy(id, 0, 0, 0, 0, 0, 0, 0) != 0)
                            ++clashes[t];
                    }
                    // Eight threads share three slots, so an addition may be refused while all are
                    // taken; that is no clash, and the round simply goes on.
                    if (cellNetCtlAddHandler(0x30100, t, out + 4, 0, 0, 0, 0, 0) == 0) {
                        const uint32_t id = vm_checked_load32(out + 4);
                        if (cellNetCtlDelHandler(id, 0, 0, 0, 0, 0, 0, 0) != 0)
                            ++clashes[t];
                    }
                }
            });
        for (std::thread& th : threads)
            th.join();
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(clashes[t], 0) << "thread " << t;
    // Each successful creation was paired with a destroy, so an entry still in use here would mean
    // that one was lost.
    for (uint32_t i = 0; i < NET_RESOLVERS; ++i)
        EXPECT_FALSE(net_resolver_entry(i).used) << i;
}

} // namespace
