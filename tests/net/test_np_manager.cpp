// The NP manager, NP Basic and the EULA dialog as the title calls them, signed
// in and not: the identity records byte for byte, the callbacks queued for the
// next sysutil pump, the EULA request's life from the call to the pump, and the
// fake user name read while another thread sets it.
#include "runtime/host/host_clock.h"
#include "runtime/net/np_basic.h"
#include "runtime/net/np_eula.h"
#include "runtime/net/np_manager.h"
#include "runtime/net/np_online.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/runtime_reset.h"
#include "tests/sysutil/services_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two guest addresses 0x10000 bytes apart: outputs go to kOut and input strings to kText, so the
// longest string written here, 342 bytes at kText + 0x400, cannot run into a record under test.
constexpr uint32_t kOut = 0x00A10000;
constexpr uint32_t kText = 0x00A20000;
constexpr uint32_t kCallback = 0x00030100;
// Two bytes below the top of the 32-bit guest space, so a record longer than two bytes starting
// here would run past the end. It stands for an output address that is not zero and still has to
// be refused.
constexpr uint32_t kPastSpace = 0xFFFFFFFE;
constexpr uint64_t kNotInit = fw_err(SCE_NP_ERROR_NOT_INITIALIZED);
constexpr uint64_t kInvalid = fw_err(SCE_NP_ERROR_INVALID_ARGUMENT);
constexpr uint64_t kOffline = fw_err(SCE_NP_ERROR_OFFLINE);

using call_args = std::vector<uint64_t>;

// Fixture shared by the tests below. The fake guest caller stands in for title code at kCallback,
// so a callback the runtime delivers ends up as an entry in `seen`, while printed lines are
// captured as strings and compared whole.
class NpManager : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // Eight arguments are copied whatever the callback uses, so expected values in the tests
        // are written out to eight entries with trailing zeros. The copy is needed because `seen`
        // outlives the call record.
        guest.on(kCallback, [this](const fake_guest_call& c) {
            seen.push_back(call_args(c.args, c.args + 8));
            return 0;
        });
    }
    // As a fresh process with `env` applied: the runtime reset, then the firmware tables again.
    void fresh_run(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        // The reset comes first so that nothing from an earlier table row survives, and the
        // environment is applied before the tables are initialised and before np_relm_identity()
        // is called. The recorded calls are dropped last, so a run starts with `seen` empty.
        runtime_reset_for_tests();
        env.apply(vars);
        ppu_hle_set_title_table(ppu_hle_generated_table);
        ppu_hle_init();
        ps3_register_peripheral_imports();
        // The relay client's player line belongs to its own tests.
        log_capture_run(LOG_CAPTURE_OUT, [] { np_relm_identity(); });
        seen.clear();
    }
    // Runs one sysutil check and returns what it printed. Queued guest callbacks arrive as a side
    // effect in `seen`. The expectation inside is non-fatal, so a failing pump still returns its
    // text and the caller carries on.
    static std::string pump()
    {
        return log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellSysutilCheckCallback(), 0); }).out;
    }
    // Writes straight into guest memory with no bounds check. The tests fill with 0xEE before a
    // call so that a zero the call wrote can be told from a byte it left alone.
    void fill(uint32_t ea, uint8_t v, size_t n) { std::memset(vm_base + ea, v, n); }
    void put_string(uint32_t ea, const std::string& s)
    {
        // The terminator takes one byte more than the text, so a string of n characters needs n +
        // 1 free bytes at ea.
        std::copy(s.begin(), s.end(), vm_base + ea);
        vm_base[ea + s.size()] = 0;
    }
    // The record at ea is `text` followed by zeros up to `size`, and the byte after it untouched (0xEE).
    void expect_record(uint32_t ea, size_t text_at, const std::string& text, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            // With text_at 0 and "PS3Player", bytes 0 to 8 must be the letters and byte 9 onwards
            // zero. A fatal failure here leaves only this helper, not the test that called it.
            const uint8_t want = i >= text_at && i < text_at + text.size() ? text[i - text_at] : 0;
            ASSERT_EQ(vm_base[ea + i], want) << "byte " << i;
        }
        // Holds only if the caller filled at least size + 1 bytes with 0xEE beforehand.
        EXPECT_EQ(vm_base[ea + size], 0xEE) << "nothing past the record";
    }

    EnvGuard env;
    FakeGuestCaller guest;
    // One entry per delivered callback, in order of delivery. Tests clear it between phases, since
    // the counts and whole-list comparisons would otherwise include earlier calls.
    std::vector<call_args> seen;
};

// Runs the same sequence over the four combinations of the two settings. Only the row with both
// set may answer online; either one alone must behave exactly like neither.
TEST_F(NpManager, SignedInExactlyWhenTheRelayServiceIsConfigured)
{
    // A null pointer in these rows means the variable is not set for that run.
    const struct {
        const char* what;
        const char* online;   // PS3_NET_ONLINE
        const char* server;   // RELM_SERVER
        bool signed_in;
    } cases[] = {
        {"nothing set", nullptr, nullptr, false},
        {"network only", "1", nullptr, false},
        {"relay only", nullptr, "127.0.0.1:1", false},
        {"both", "1", "127.0.0.1:1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_run({{"PS3_NET_ONLINE", c.online}, {"RELM_SERVER", c.server}, {"PS3_NP_ONLINE_ID", "TovarinHost"}});
        std::string lines;
        // Fatal on failure because the rest of the row needs an initialised manager. The pool size
        // 0x20000 is the 131072 in the expected line. Captured text is appended to `lines`, so one
        // string collects several calls; the repeated init below is left out of it on purpose.
        ASSERT_EQ(run("sceNpInit", {0x20000, 0x00B00000}, &lines), 0u);
        EXPECT_EQ(run("sceNpInit", {0x20000, 0x00B00000}), fw_err(SCE_NP_ERROR_ALREADY_INITIALIZED));
        fill(kOut, 0xEE, 8);
        EXPECT_EQ(run("sceNpManagerGetStatus", {kOut}, &lines), 0u);
        // Offline is -1 as a signed 32-bit word, which reads back as 0xFFFFFFFF. Because the
        // buffer held 0xEE bytes, either value proves the call wrote it.
        EXPECT_EQ(vm_checked_load32(kOut), c.signed_in ? 3u : 0xFFFFFFFFu);
        EXPECT_EQ(run("sceNpManagerGetStatus", {kOut}, &lines), 0u) << "the same answer prints once";
        const char* status = c.signed_in ? "ONLINE" : "OFFLINE";
        EXPECT_EQ(lines, std::string("[sceNp] Init(poolSize=131072, username=\"TovarinHost\")\n[sceNp] "
                                     "ManagerGetStatus() -> ") + status + "\n");

        // Registration succeeds offline too; 0xCAFE is the title's own argument and must come back
        // unchanged in each callback.
        EXPECT_EQ(run("sceNpManagerRegisterCallback", {kCallback, 0xCAFE}), 0u);
        lines.clear();
        // 1024 is accepted as the last argument here, while the account test below shows 1025
        // being refused, which fixes the limit from both sides.
        EXPECT_EQ(run("sceNpManagerRequestTicket2", {kOut, 0, kText, 0, 1024}, &lines),
                  c.signed_in ? 0u : kOffline);
        EXPECT_EQ(lines, c.signed_in ? "[sceNp] ManagerRequestTicket2() -> GOT_TICKET failed (relm issues no tickets)\n"
                                     : "[sceNp] ManagerRequestTicket2() -> OFFLINE\n");
        EXPECT_TRUE(seen.empty()) << "never inside the request";
        pump();
        if (c.signed_in) {
            // Online, the request itself returns 0 and the failure arrives later: first a call
            // with 3, the same value the status call gave, then 255 with the no-ticket error.
            // Comparing the whole list fixes the order and the count as well as the arguments.
            const std::vector<call_args> want = {{3, 0, 0xCAFE, 0, 0, 0, 0, 0},
                                                 {255, SCE_NP_ERROR_NO_TICKET, 0xCAFE, 0, 0, 0, 0, 0}};
            EXPECT_EQ(seen, want);
        } else {
            EXPECT_TRUE(seen.empty());
        }
        seen.clear();
        pump();
        EXPECT_TRUE(seen.empty()) << "each call is queued once";

        fill(kOut, 0xEE, 16);
        // Read before the call so that it is a true lower bound for the time the call returns.
        const uint64_t before = host_clock_wall_seconds();
        EXPECT_EQ(run("sceNpManagerGetNetworkTime", {kOut}), c.signed_in ? 0u : kOffline);
        if (c.signed_in) {
            const uint64_t tick = vm_checked_load64(kOut);
            // The clock's seconds become microseconds on top of the 1970 offset: if `before` were
            // 100, the tick would have to lie 100,000,000 to 105,000,000 above NP_TICKS_AT_1970.
            // The five seconds allow for a slow machine.
            EXPECT_GE(tick, before * 1000000 + NP_TICKS_AT_1970);
            EXPECT_LE(tick, (before + 5) * 1000000 + NP_TICKS_AT_1970);
            EXPECT_EQ(tick % 1000000, 0u) << "whole seconds";
        } else {
            // An offline refusal must leave the output as it was, here still the 0xEE fill.
            EXPECT_EQ(vm_checked_load64(kOut), 0xEEEEEEEEEEEEEEEEull);
        }
        EXPECT_EQ(run("sceNpManagerGetAccountRegion", {kOut, kOut + 8}), c.signed_in ? 0u : kOffline);
        if (c.signed_in) {
            EXPECT_EQ(vm_checked_load32(kOut), 0x75730000u) << "'u' 's' 0 0";
            EXPECT_EQ(vm_checked_load32(kOut + 8), 1u);
        }
    }
}

// Fixes which error each call gives before sceNpInit. Most share the manager's code, but several
// services have codes of their own, and a few calls work without any initialisation.
TEST_F(NpManager, EveryCallAnswersNotInitialisedBeforeInit)
{
    // The exceptions are easy to break when checks are unified: unregistering the manager callback
    // answers 0, and sceNpScoreInit reports the manager's error while sceNpScoreTerm reports the
    // score service's.
    const std::vector<service_step> steps = {
        {"sceNpTerm", {}, kNotInit},
        {"sceNpManagerGetStatus", {kOut}, kNotInit},
        {"sceNpManagerRegisterCallback", {kCallback, 1}, kNotInit},
        {"sceNpManagerUnregisterCallback", {}, 0},
        {"sceNpManagerGetNpId", {kOut}, kNotInit},
        {"sceNpGetNpId", {0, kOut}, kNotInit},
        {"sceNpManagerGetOnlineId", {kOut}, kNotInit},
        {"sceNpGetOnlineName", {0, kOut}, kNotInit},
        {"sceNpGetUserProfile", {0, kOut}, kNotInit},
        {"sceNpGetAccountRegion", {0, kOut}, kNotInit},
        {"sceNpManagerGetAccountAge", {kOut}, kNotInit},
        {"sceNpGetMyLanguages", {kOut}, kNotInit},
        {"sceNpManagerGetContentRatingFlag", {kOut, kOut + 4}, kNotInit},
        {"sceNpManagerGetChatRestrictionFlag", {kOut}, kNotInit},
        {"sceNpManagerRequestTicket2", {kOut, 0, kText, 0, 0}, kNotInit},
        {"sceNpManagerGetTicket", {0, kOut}, kNotInit},
        {"sceNpManagerGetTicketParam", {0, kOut}, kNotInit},
        {"sceNpManagerGetNetworkTime", {kOut}, kNotInit},
        {"sceNpScoreInit", {}, kNotInit},
        {"sceNpScoreTerm", {}, fw_err(SCE_NP_SCORE_ERROR_NOT_INITIALIZED)},
        {"sceNpFriendlist", {1, 0, 0}, fw_err(SCE_NP_FRIENDLIST_ERROR_NOT_INITIALIZED)},
        {"sceNpFriendlistAbortGui", {}, fw_err(SCE_NP_FRIENDLIST_ERROR_NOT_INITIALIZED)},
        {"sceNpProfileCallGui", {kOut, 1, 0, 0}, fw_err(SCE_NP_PROFILE_ERROR_NOT_INITIALIZED)},
        {"sceNpProfileAbortGui", {}, fw_err(SCE_NP_FRIENDLIST_ERROR_NOT_INITIALIZED)},
        {"sceNpCustomMenuRegisterActions", {kOut, kCallback, 0, 0}, fw_err(SCE_NP_CUSTOM_MENU_ERROR_NOT_INITIALIZED)},
        {"sceNpCustomMenuActionSetActivation", {kOut, 0}, fw_err(SCE_NP_CUSTOM_MENU_ERROR_NOT_INITIALIZED)},
        {"sceNpBasicAddPlayersHistory", {kOut, 0}, fw_err(SCE_NP_BASIC_ERROR_NOT_INITIALIZED)},
        {"sceNpBasicGetBlockListEntry", {0, kOut}, fw_err(SCE_NP_BASIC_ERROR_NOT_INITIALIZED)},
        // NP Basic without either flag.
        {"sceNpBasicTerm", {}, kNotInit},
        {"sceNpBasicRegisterHandler", {1, kCallback, 2}, kNotInit},
        {"sceNpBasicUnregisterHandler", {}, kNotInit},
        {"sceNpBasicGetFriendListEntry", {}, kNotInit},
        {"sceNpBasicSetPresence", {kOut, 4}, kNotInit},
        {"sceNpBasicSendMessage", {0}, kNotInit},
        {"sceNpBasicRecvInGameInvitation", {0, 0, kOut}, kNotInit},
        {"sceNpBasicAddBlockListEntry", {0}, kNotInit},
        // No initialisation needed.
        {"sceNpBasicGetFriendListEntryCount", {kOut}, 0},
        {"sceNpBasicGetEvent", {}, fw_err(SCE_NP_BASIC_ERROR_NO_EVENT)},
        {"sceNpBasicSetPresenceDetails", {kOut, 4}, fw_err(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT)},
        {"sceNpBasicAddPlayersHistoryAsync", {0, 0, 0, kOut + 8}, 0},
        {"sceNpBasicRegisterContextSensitiveHandler", {}, 0},
    };
    // Two steps succeed and write a word, at kOut and kOut + 8. Without the fill, the friend count
    // of 0 could not be told from memory nobody touched.
    fill(kOut, 0xEE, 16);
    run_steps("before init", steps);
    EXPECT_EQ(vm_checked_load32(kOut), 0u) << "zero friends";
    EXPECT_EQ(vm_checked_load32(kOut + 8), 1u) << "request id";
    // A pool size of 0 is accepted. The second Term failing shows that the first one really ended
    // the initialised state.
    EXPECT_EQ(run("sceNpInit", {0, 0}), 0u);
    EXPECT_EQ(run("sceNpTerm", {}), 0u);
    EXPECT_EQ(run("sceNpTerm", {}), kNotInit);
}

// Checks each identity call against the whole record it writes, its printed line, and its refusal
// of a zero or out-of-range output address.
TEST_F(NpManager, IdentityRecordsByteForByte)
{
    fresh_run({{"PS3_NP_ONLINE_ID", nullptr}, {"PS3_NET_ONLINE", nullptr}, {"RELM_SERVER", nullptr}});
    ASSERT_EQ(run("sceNpInit", {0, 0}), 0u);
    const struct {
        const char* import;
        // Keeping the output address last lets the loop swap it for a bad one through back(),
        // whether or not a user number precedes it.
        std::vector<uint64_t> args;   // the output last
        size_t size;
        size_t text_at;
        const char* line;
    } cases[] = {
        {"sceNpManagerGetNpId", {kOut}, NP_ID_SIZE, 0, "GetNpId(user=0)"},
        {"sceNpGetNpId", {2, kOut}, NP_ID_SIZE, 0, "GetNpId(user=2)"},
        {"sceNpManagerGetOnlineId", {kOut}, NP_ONLINE_ID_SIZE, 0, "GetOnlineId(user=0)"},
        {"sceNpGetOnlineId", {1, kOut}, NP_ONLINE_ID_SIZE, 0, "GetOnlineId(user=1)"},
        {"sceNpManagerGetOnlineName", {kOut}, NP_ONLINE_NAME_SIZE, 0, "GetOnlineName(user=0)"},
        {"sceNpGetOnlineName", {0, kOut}, NP_ONLINE_NAME_SIZE, 0, "GetOnlineName(user=0)"},
    };
    // Without a configured online ID: the fake user name, then one set by the
    // title (20 characters, of which the first 16 are used).
    put_string(kText, "ABCDEFGHIJKLMNOPQRST");
    // The two names depend on the call at the end of the loop body: the first pass sees the
    // default, then the title's 20 characters are set and the second pass sees \"A\" to \"P\".
    // Moving that call would break the first pass.
    for (const char* name : {"PS3Player", "ABCDEFGHIJKLMNOP"}) {
        SCOPED_TRACE(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.import);
            fill(kOut, 0xEE, 256);
            std::string lines;
            EXPECT_EQ(run(c.import, c.args, &lines), 0u);
            expect_record(kOut, c.text_at, name, c.size);
            EXPECT_EQ(lines, std::string("[sceNp] ") + c.line + " -> \"" + name + "\"\n");
            // Works on a copy, because the table row is used again with its good address on the
            // next pass.
            std::vector<uint64_t> zero = c.args;
            zero.back() = 0;
            EXPECT_EQ(run(c.import, zero), kInvalid);
            zero.back() = kPastSpace;
            EXPECT_EQ(run(c.import, zero), kInvalid);
        }
        fill(kOut, 0xEE, 256);
        EXPECT_EQ(run("sceNpGetUserProfile", {0, kOut}), 0u);
        // The profile holds the name twice, at its start and again at NP_ID_SIZE, each padded with
        // zeros. For byte NP_ID_SIZE + 2, `at` is 2 and the third letter is expected; byte 2
        // expects the same letter.
        for (size_t i = 0; i < NP_USER_PROFILE_SIZE; ++i) {
            const std::string n = name;
            const size_t at = i >= NP_ID_SIZE ? i - NP_ID_SIZE : i;
            const uint8_t want = at < n.size() ? n[at] : 0;
            ASSERT_EQ(vm_base[kOut + i], want) << "profile byte " << i;
        }
        EXPECT_EQ(vm_base[kOut + NP_USER_PROFILE_SIZE], 0xEE);
        EXPECT_EQ(run("sceNpSetFakeUsername", {kText}), 0u);
    }
    // Setting from address 0 reports success yet keeps the earlier name, which the next two checks
    // read back through both accessors.
    EXPECT_EQ(run("sceNpSetFakeUsername", {0}), 0u) << "nothing for address 0";
    EXPECT_STREQ(np_fake_username(), "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(np_relm_online_id(), "ABCDEFGHIJKLMNOP") << "the relay client shows the fake name";

    // A configured online ID wins.
    fresh_run({{"PS3_NP_ONLINE_ID", "TovarinHost"}});
    ASSERT_EQ(run("sceNpInit", {0, 0}), 0u);
    fill(kOut, 0xEE, 64);
    EXPECT_EQ(run("sceNpManagerGetNpId", {kOut}), 0u);
    expect_record(kOut, 0, "TovarinHost", NP_ID_SIZE);
}

// Covers the constant account answers, then the argument checks of the ticket and score calls. No
// relay is configured for it, so a well-formed region request through the manager answers offline.
TEST_F(NpManager, TheFixedAccountAndTheTicketCalls)
{
    ASSERT_EQ(run("sceNpInit", {0, 0}), 0u);
    std::string lines;
    fill(kOut, 0xEE, 32);
    EXPECT_EQ(run("sceNpGetAccountRegion", {1, kOut}, &lines), 0u);
    // This call gives the region as upper-case 'U' 'S' (0x55, 0x53) in the low half of the word.
    // The manager's version, checked in the sign-in test, puts lower-case letters in the high
    // half, so the two cannot share an encoder unchanged.
    EXPECT_EQ(vm_checked_load32(kOut), 0x00005553u);
    EXPECT_EQ(run("sceNpGetAccountAge", {1, kOut + 4}, &lines), 0u);
    EXPECT_EQ(run("sceNpManagerGetAccountAge", {kOut + 8}, &lines), 0u);
    EXPECT_EQ(vm_checked_load32(kOut + 4), 25u);
    EXPECT_EQ(vm_checked_load32(kOut + 8), 25u);
    // Three words are written, 12 bytes from kOut + 12 to kOut + 23: the language 1 and two zeros
    // for the unused places. The byte at kOut + 24 must stay 0xEE.
    EXPECT_EQ(run("sceNpGetMyLanguages", {kOut + 12}, &lines), 0u);
    EXPECT_EQ(vm_checked_load32(kOut + 12), 1u);
    EXPECT_EQ(vm_checked_load32(kOut + 16), 0u);
    EXPECT_EQ(vm_checked_load32(kOut + 20), 0u);
    EXPECT_EQ(vm_base[kOut + 24], 0xEE);
    EXPECT_EQ(lines, "[sceNp] GetAccountRegion(user=1) -> US\n[sceNp] GetAccountAge(user=1) -> 25\n"
                     "[sceNp] GetAccountAge(user=0) -> 25\n[sceNp] GetMyLanguages() -> English\n");
    // Filled again because the steps below write to the same addresses, and old results could pass
    // for new ones.
    fill(kOut, 0xEE, 32);
    // Argument checks come before the offline answer: a zero region output is invalid, and only
    // the complete call is refused as offline. Ticket parameter 11 gets as far as \"no ticket\"
    // while 12 is out of range. The score steps at the end depend on their order, as they walk
    // through term, init, init again and term.
    const std::vector<service_step> steps = {
        {"sceNpGetAccountRegion", {0, 0}, kInvalid},
        {"sceNpManagerGetAccountRegion", {0, kOut}, kInvalid},
        {"sceNpManagerGetAccountRegion", {kOut, 0}, kInvalid},
        {"sceNpManagerGetAccountRegion", {kOut, kOut + 4}, kOffline},
        {"sceNpGetAccountAge", {0, 0}, kInvalid},
        {"sceNpGetMyLanguages", {0}, kInvalid},
        {"sceNpManagerGetContentRatingFlag", {kOut, kOut + 4}, 0},
        {"sceNpManagerGetContentRatingFlag", {0, 0}, 0},
        {"sceNpManagerGetChatRestrictionFlag", {kOut + 8}, 0},
        {"sceNpManagerGetChatRestrictionFlag", {0}, 0},
        {"sceNpManagerRequestTicket2", {0, 0, kText, 0, 0}, fw_err(SCE_NP_ERROR_INVALID_TICKET_REQUEST)},
        {"sceNpManagerRequestTicket2", {kOut, 0, 0, 0, 0}, fw_err(SCE_NP_ERROR_INVALID_TICKET_REQUEST)},
        {"sceNpManagerRequestTicket2", {kOut, 0, kText, 0, 1025}, fw_err(SCE_NP_ERROR_INVALID_TICKET_REQUEST)},
        {"sceNpManagerGetTicket", {0, 0}, kInvalid},
        {"sceNpManagerGetTicket", {0, kOut + 12}, 0},
        {"sceNpManagerGetTicketParam", {11, kOut}, fw_err(SCE_NP_ERROR_NO_TICKET)},
        {"sceNpManagerGetTicketParam", {12, kOut}, kInvalid},
        {"sceNpManagerGetTicketParam", {0, 0}, kInvalid},
        {"sceNpManagerGetNetworkTime", {0}, kInvalid},
        {"sceNpScoreTerm", {}, fw_err(SCE_NP_SCORE_ERROR_NOT_INITIALIZED)},
        {"sceNpScoreInit", {}, 0},
        {"sceNpScoreInit", {}, fw_err(SCE_NP_SCORE_ERROR_ALREADY_INITIALIZED)},
        {"sceNpScoreTerm", {}, 0},
    };
    run_steps("account", steps);
    EXPECT_EQ(vm_checked_load32(kOut), 0u) << "not restricted";
    EXPECT_EQ(vm_checked_load32(kOut + 4), 25u);
    EXPECT_EQ(vm_checked_load32(kOut + 8), 0u);
    EXPECT_EQ(vm_checked_load32(kOut + 12), 0u) << "ticket size";
    // The last step terminated the score service, so the flag is down before it is raised again
    // directly below.
    EXPECT_FALSE(np_score_is_initialized());
    EXPECT_EQ(run("sceNpScoreInit", {}), 0u);
    EXPECT_TRUE(np_score_is_initialized());
}

// With the manager initialised, the social calls get past the first check. This test shows what
// comes next: argument errors first, then the answer of a service with nobody online.
TEST_F(NpManager, GuiSocialAndBasicCallsAnswerAsAnOfflineService)
{
    ASSERT_EQ(run("sceNpInit", {0, 0}), 0u);
    put_string(kText, "Friend01");
    put_string(kText + 0x100, "a subject");
    // One string at the description limit and one just over it: 341 characters reach the
    // history-unavailable answer, 342 give the too-long error. The strings start 0x200 bytes
    // apart, so they do not overlap.
    put_string(kText + 0x200, std::string(341, 'd'));
    put_string(kText + 0x400, std::string(342, 'd'));
    // The steps share state and run in order. The handler is registered before sceNpBasicInit is
    // ever called, and the second sceNpBasicTerm answers not initialised although sceNpInit is
    // still in force.
    const std::vector<service_step> steps = {
        {"sceNpFriendlist", {0, 0, 0}, fw_err(SCE_NP_FRIENDLIST_ERROR_INVALID_ARGUMENT)},
        {"sceNpFriendlist", {1, 0x1234, 5}, kOffline},
        {"sceNpFriendlistAbortGui", {}, fw_err(SCE_NP_FRIENDLIST_ERROR_NO_DIALOG)},
        {"sceNpProfileCallGui", {0, 1, 0, 0}, fw_err(SCE_NP_PROFILE_ERROR_INVALID_ARGUMENT)},
        {"sceNpProfileCallGui", {kText, 0, 0, 0}, fw_err(SCE_NP_PROFILE_ERROR_INVALID_ARGUMENT)},
        {"sceNpProfileCallGui", {kText, 1, 0x42, 0x100000000ull}, kOffline},
        {"sceNpProfileAbortGui", {}, fw_err(SCE_NP_PROFILE_ERROR_NO_DIALOG)},
        {"sceNpCustomMenuRegisterActions", {0, kCallback, 0, 0}, fw_err(SCE_NP_CUSTOM_MENU_ERROR_INVALID_ARGUMENT)},
        {"sceNpCustomMenuRegisterActions", {kOut, kCallback, 7, 3}, fw_err(SCE_NP_CUSTOM_MENU_ERROR_NO_MENU)},
        {"sceNpCustomMenuActionSetActivation", {0, 0}, fw_err(SCE_NP_CUSTOM_MENU_ERROR_INVALID_ARGUMENT)},
        {"sceNpCustomMenuActionSetActivation", {kOut, 1}, fw_err(SCE_NP_CUSTOM_MENU_ERROR_NO_ACTIONS)},
        {"sceNpBasicAddPlayersHistory", {0, 0}, fw_err(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT)},
        {"sceNpBasicAddPlayersHistory", {kOut + 0x80, 0}, fw_err(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT)},   // empty ID
        {"sceNpBasicAddPlayersHistory", {kText, kText + 0x200}, fw_err(SCE_NP_BASIC_ERROR_HISTORY_UNAVAILABLE)},
        {"sceNpBasicAddPlayersHistory", {kText, kText + 0x400}, fw_err(SCE_NP_BASIC_ERROR_DESCRIPTION_TOO_LONG)},
        {"sceNpBasicGetBlockListEntry", {0, 0}, fw_err(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT)},
        {"sceNpBasicGetBlockListEntry", {3, kOut}, fw_err(SCE_NP_ERROR_NO_BLOCK_LIST)},
        // NP Basic counts as initialised through the manager.
        {"sceNpBasicRegisterHandler", {1, kCallback, 2}, 0},
        {"sceNpBasicUnregisterHandler", {}, 0},
        {"sceNpBasicGetFriendListEntry", {}, fw_err(SCE_NP_ERROR_ID_NOT_FOUND)},
        {"sceNpBasicGetFriendPresence", {}, fw_err(SCE_NP_ERROR_ID_NOT_FOUND)},
        {"sceNpBasicSetPresence", {0, 0}, kInvalid},
        {"sceNpBasicSetPresence", {kOut, 4}, 0},
        {"sceNpBasicSetPresenceDetails", {kOut, 0}, fw_err(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT)},
        {"sceNpBasicSetPresenceDetails", {0, 1}, fw_err(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT)},
        {"sceNpBasicSetPresenceDetails", {kOut, 3}, fw_err(SCE_NP_BASIC_ERROR_PRESENCE_UNAVAILABLE)},
        {"sceNpBasicSendMessage", {kText}, fw_err(SCE_NP_ERROR_MESSAGE_UNAVAILABLE)},
        {"sceNpBasicSendMessageAttachment", {kText, kText + 0x100}, fw_err(SCE_NP_ERROR_MESSAGE_UNAVAILABLE)},
        {"sceNpBasicSendMessageAttachment", {0, 0}, fw_err(SCE_NP_ERROR_MESSAGE_UNAVAILABLE)},
        {"sceNpBasicSendInGameInvitation", {kText}, fw_err(SCE_NP_ERROR_MESSAGE_UNAVAILABLE)},
        {"sceNpBasicRecvInGameInvitation", {0, 0, 0}, fw_err(SCE_NP_ERROR_ID_NOT_FOUND)},
        {"sceNpBasicAddBlockListEntry", {kText}, 0},
        {"sceNpBasicGetBlockListEntryCount", {0}, kInvalid},
        {"sceNpBasicGetPlayersHistoryEntryCount", {0, kOut + 4}, 0},
        {"sceNpBasicInit", {0, 100}, 0},
        {"sceNpBasicInit", {0, 100}, fw_err(SCE_NP_ERROR_ALREADY_INITIALIZED)},
        {"sceNpBasicTerm", {}, 0},
        {"sceNpBasicTerm", {}, kNotInit},
    };
    // A single string collects the output of all steps, so the comparison at the end also fixes
    // the order of the lines and shows which calls print nothing.
    std::string out;
    for (const service_step& s : steps)
        EXPECT_EQ(run(s.import, s.args, &out), s.r3) << s.import;
    // The dispatcher keeps standard error to itself: the three lines written
    // there, through the handlers.
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Called directly with all eight register arguments, the unused ones zero. The values
        // repeat those in the table, so the text can be matched to the same refusals.
        sceNpFriendlist(1, 0x1234, 5, 0, 0, 0, 0, 0);
        sceNpProfileCallGui(kText, 1, 0x42, 0x100000000ull, 0, 0, 0, 0);
        sceNpBasicGetBlockListEntry(3, kOut, 0, 0, 0, 0, 0, 0);
    }).err;
    // The stored handler is still the one from the register step, after the unregister and both
    // Term steps.
    EXPECT_EQ(np_basic_handler().handler, kCallback);
    EXPECT_EQ(err, "[sceNp] Friendlist(arg=0x00001234, container=5): offline\n"
                   "[sceNp] ProfileCallGui(arg=0x00000042, options=0x100000000): offline\n"
                   "[sceNp] GetBlockListEntry(3): no online block list\n");
    // A line is printed for some refused calls too: SetPresence, Init and Term each appear twice,
    // once for a call that succeeded and once for one that failed. Address 0 is printed as (null).
    EXPECT_EQ(out, "[sceNp] CustomMenuRegisterActions: no online menu (arg=0x00000007 options=0x3)\n"
                   "[sceNp] CustomMenuActionSetActivation: no registered actions (options=0x1)\n"
                   "[sceNpBasic] RegisterHandler()\n[sceNpBasic] UnregisterHandler()\n"
                   "[sceNpBasic] SetPresence()\n[sceNpBasic] SetPresence()\n"
                   "[sceNpBasic] SetPresenceDetails: publishing unavailable (options=3)\n"
                   "[sceNpBasic] SendMessage(to=Friend01)\n"
                   "[sceNpBasic] SendMessageAttachment(to=Friend01, subj=a subject)\n"
                   "[sceNpBasic] SendMessageAttachment(to=(null), subj=(null))\n"
                   "[sceNpBasic] SendInGameInvitation(to=Friend01)\n"
                   "[sceNpBasic] AddBlockListEntry(Friend01)\n"
                   "[sceNpBasic] Init(poolSize=100)\n[sceNpBasic] Init(poolSize=100)\n"
                   "[sceNpBasic] Term()\n[sceNpBasic] Term()\n");
}

// Checks the subject limit of 255 bytes from both sides, and a string with no terminator before
// guest memory ends.
TEST_F(NpManager, AnAttachmentSubjectLongerThanTheLimitIsRefusedUnread)
{
    ASSERT_EQ(run("sceNpInit", {0, 0}), 0u);
    put_string(kText, "Friend01");
    put_string(kText + 0x100, std::string(300, 's'));
    std::string lines;
    EXPECT_EQ(run("sceNpBasicSendMessageAttachment", {kText, kText + 0x100}, &lines), kInvalid);
    EXPECT_EQ(lines, "[sceNpBasic] SendMessageAttachment(to=Friend01): the subject at 0x00A20100 is unreadable or "
                     "longer than 255 bytes\n");
    // Running into the end of guest memory is no different.
    std::memset(vm_base + 0xFFFFFFF0u, 's', 16);
    // The 16 letters fill 0xFFFFFFF0 to 0xFFFFFFFF, so a search for the terminator reaches the
    // last guest byte without finding one and must stop there.
    EXPECT_EQ(run("sceNpBasicSendMessageAttachment", {kText, 0xFFFFFFF0u}), kInvalid);
    // Exactly 255 passes the length check and gets the usual message-unavailable answer, so the
    // limit is inclusive.
    put_string(kText + 0x100, std::string(255, 's'));
    EXPECT_EQ(run("sceNpBasicSendMessageAttachment", {kText, kText + 0x100}),
              fw_err(SCE_NP_ERROR_MESSAGE_UNAVAILABLE));
}

// Follows one pending request through delivery, abort and the busy state, both offline and
// connected. The outcome is fixed when the title asks; the pump only hands it over.
TEST_F(NpManager, TheEulaAnswerIsDecidedAtTheCallAndDeliveredByThePump)
{
    // The connected row sets no relay server: unlike the sign-in state, this answer depends on the
    // network setting alone.
    const struct {
        const char* what;
        const char* online;
        const char* server;
        call_args answer;   // status, error, accepted, argument
        const char* check_line;
    } cases[] = {
        {"offline", nullptr, nullptr, {5, SCE_NP_EULA_ERROR_FETCH, 0, 0x77, 0, 0, 0, 0},
         "error (offline: the terms cannot be fetched)"},
        {"connected console", "1", nullptr, {2, 0, 1, 0x77, 0, 0, 0, 0}, "already accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_run({{"PS3_NET_ONLINE", c.online}, {"RELM_SERVER", c.server}});
        std::string lines;
        EXPECT_EQ(run("sceNpEulaAbort", {}), fw_err(SCE_NP_EULA_ERROR_NOT_PENDING));
        // Refused calls must not occupy the pending slot; if either did, the valid request that
        // follows would answer busy.
        EXPECT_EQ(run("sceNpEulaCheckEulaStatus", {0, 1, 2, kCallback, 0x77}), fw_err(SCE_NP_EULA_ERROR_INVALID_ARGUMENT));
        EXPECT_EQ(run("sceNpEulaCheckEulaStatus", {kText, 1, 2, 0, 0x77}), fw_err(SCE_NP_EULA_ERROR_INVALID_ARGUMENT));
        // 0x123456789 does not fit in 32 bits, so finding it whole in the printed line proves that
        // the argument is not cut short.
        EXPECT_EQ(run("sceNpEulaCheckEulaStatus", {kText, 0x1F, 0x123456789ull, kCallback, 0x77}, &lines), 0u);
        EXPECT_EQ(np_eula_pending().kind, 1u);
        // Check and show requests share one slot, so a pending check blocks both kinds.
        EXPECT_EQ(run("sceNpEulaCheckEulaStatus", {kText, 1, 2, kCallback, 0x78}), fw_err(SCE_NP_EULA_ERROR_BUSY));
        EXPECT_EQ(run("sceNpEulaShowCurrentEula", {kText, 2, kCallback, 0x78}), fw_err(SCE_NP_EULA_ERROR_BUSY));
        EXPECT_TRUE(seen.empty()) << "never inside the request";
        lines += pump();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.answer);
        EXPECT_EQ(np_eula_pending().kind, 0u);
        // The pump's own line closes the text because this is the first pump of the run; the show
        // request further down expects no such line from a later pump.
        EXPECT_EQ(lines, std::string("[cellSysutilNpEula] CheckEulaStatus(arg2=0x1F, arg3=0x123456789, "
                                     "cb=0x00030100) -> ") + c.check_line + "\n"
                         "[cellSysutilNpEula] callback status=" + std::to_string(c.answer[0]) + " delivered\n"
                         "[cellSysutil] CheckCallback: the title pumps sysutil\n");

        // Aborted before the pump: status 4 with the check's error and accepted values.
        seen.clear();
        EXPECT_EQ(run("sceNpEulaCheckEulaStatus", {kText, 0, 0, kCallback, 0x79}), 0u) << "a new request after the pump";
        EXPECT_EQ(run("sceNpEulaAbort", {}), 0u);
        pump();
        // Only the status changes on an abort. Offline this gives 4, the fetch error, 0, 0x79;
        // connected it gives 4, 0, 1, 0x79.
        const call_args aborted = {4, c.answer[1], c.answer[2], 0x79, 0, 0, 0, 0};
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], aborted);

        // A show request: (0, 0, argument), unchanged by an abort.
        seen.clear();
        lines.clear();
        EXPECT_EQ(run("sceNpEulaShowCurrentEula", {kText, 0xABCDEF012ull, kCallback, 0x7A}, &lines), 0u);
        EXPECT_EQ(run("sceNpEulaAbort", {}, &lines), 0u);
        lines += pump();
        // The show callback carries the title's argument third, where the check callback has it
        // fourth, so the two argument lists are not interchangeable.
        const call_args shown = {0, 0, 0x7A, 0, 0, 0, 0, 0};
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], shown);
        EXPECT_EQ(lines, "[cellSysutilNpEula] ShowCurrentEula(arg2=0xABCDEF012, cb=0x00030100) -> closed (nothing to "
                         "show)\n[cellSysutilNpEula] Abort()\n");
        // Delivery emptied the slot even though the request had been aborted, so there is nothing
        // left to abort.
        EXPECT_EQ(run("sceNpEulaAbort", {}), fw_err(SCE_NP_EULA_ERROR_NOT_PENDING));
    }
    std::string lines;
    EXPECT_EQ(run("cellSysutilNpEulaCheck", {}, &lines), 1u);
    EXPECT_EQ(lines, "[cellSysutilNpEula] cellSysutilNpEulaCheck (compat stub) -> accepted\n");
}

// One thread keeps switching the name while this one reads it. A read may give the old or the new
// name, but never a mixture.
TEST_F(NpManager, TheFakeUserNameIsReadWholeWhileTheTitleSetsIt)
{
    fresh_run({{"PS3_NP_ONLINE_ID", nullptr}, {"PS3_NET_ONLINE", nullptr}, {"RELM_SERVER", nullptr}});
    // Each name is one letter repeated over the full 16 characters, so a mixed read such as eight
    // of each matches neither.
    const std::string a(16, 'A'), b(16, 'B');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
            np_set_fake_username((i & 1 ? a : b).c_str());
    });
    // Torn reads are counted and checked only after the join. A fatal assertion inside the loop
    // would return with the thread still joinable, and its destructor would end the process.
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        // Copied into a string at once, so all three comparisons look at the same text. The
        // default name is allowed because the reader can get here before the writer's first set.
        const std::string seen_name = np_relm_online_id();
        if (seen_name != "PS3Player" && seen_name != a && seen_name != b)
            ++torn;
    }
    stop.store(true);
    // The writer uses `stop`, `a` and `b` by reference, so it has to finish before they go out of
    // scope.
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
