// Voice chat: Avc2's events at the next pump, and cellVoice's ports byte for
// byte through Create, Update and GetPortInfo, with every entry's answer while
// the library is down.
#include "runtime/sysutil/cell_avc2.h"
#include "runtime/sysutil/cell_voice.h"
#include "runtime/sysutil/sysutil_events.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/sysutil/services_fixture.h"

#include <cstring>

namespace {

// Calls the Avc2 and cellVoice entries by name through the services fixture and compares their
// answers, their printed lines and the bytes they leave in guest memory. Avc2 requests queue
// events, and a fake guest function installed at the callback address records them when the
// sysutil pump runs, so the tests have to pump before they look. The cellVoice tests keep one rule
// of order in view: Init opens the library, ports are created and used, and End shuts it so that
// the same calls are refused again.
constexpr uint32_t kCallback = 0x00030100;
constexpr uint32_t kParam = 0x00A10000;
constexpr uint32_t kOut = 0x00A10100;
// Two bytes below the top of the 32-bit space, so a 36-byte port record starting here cannot fit.
constexpr uint32_t kPastSpace = 0xFFFFFFFE;
constexpr uint64_t kNotInit = fw_err(CELL_VOICE_ERROR_NOT_INIT);
constexpr uint64_t kNull = fw_err(CELL_VOICE_ERROR_NULL);
constexpr uint64_t kBadPort = fw_err(CELL_VOICE_ERROR_BAD_PORT);
constexpr uint64_t kNoPort = fw_err(CELL_VOICE_ERROR_NO_PORT);
constexpr uint64_t kUnusable = fw_err(CELL_VOICE_ERROR_PORT_UNUSABLE);

class VoiceChat : public ServicesTest {
protected:
    // Runs one sysutil pump with standard output captured and checks that it answers 0. The queued
    // Avc2 events reach the fake callback inside this call.
    static std::string pump()
    {
        return log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellSysutilCheckCallback(), 0); }).out;
    }
    FakeGuestCaller guest;
    // One entry per callback call, holding all eight arguments, so the unused ones can be compared
    // with zero too.
    std::vector<std::vector<uint64_t>> seen;
};

TEST_F(VoiceChat, Avc2EventsArriveAtTheNextPumpInOrderWithTheUserData)
{
    guest.on(kCallback, [&](const fake_guest_call& c) {
        seen.push_back(std::vector<uint64_t>(c.args, c.args + 8));
        return 0;
    });
    std::string lines;
    // With no callback stored the request still answers 0 but leaves no event behind; the count of
    // two after the pump confirms it.
    EXPECT_EQ(run("cellSysutilAvc2JoinChatRequest", {}), 0u) << "no callback yet: nothing is queued";
    // The third argument is the callback and the fourth its user data, which comes back as the
    // third argument of the events.
    EXPECT_EQ(run("cellSysutilAvc2LoadAsync", {1, 2, kCallback, 0xCAFE}, &lines), 0u);
    EXPECT_EQ(run("cellSysutilAvc2JoinChatRequest", {}), 0u);
    EXPECT_EQ(lines, "[cellSysutilAvc2] LoadAsync: voice chat up, silent\n");
    EXPECT_TRUE(seen.empty()) << "never inside the request";
    pump();
    // An event carries its number first and the user data third, with zeros elsewhere: 1 follows
    // the load and 5 the join.
    const std::vector<uint64_t> load = {1, 0, 0xCAFE, 0, 0, 0, 0, 0}, join = {5, 0, 0xCAFE, 0, 0, 0, 0, 0};
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], load);
    EXPECT_EQ(seen[1], join);

    seen.clear();
    // These three requests are left unpumped on purpose, so that their events are still waiting
    // when the next Load brings in other user data.
    for (const char* call : {"cellSysutilAvc2LeaveChatRequest", "cellSysutilAvc2UnloadAsync", "cellSysutilAvc2Unload"})
        EXPECT_EQ(run(call, {}), 0u);
    lines.clear();
    EXPECT_EQ(run("cellSysutilAvc2Load", {0, 0, kCallback, 7}, &lines), 0u);
    EXPECT_EQ(lines, "[cellSysutilAvc2] Load: voice chat up, silent\n");
    pump();
    ASSERT_EQ(seen.size(), 4u);
    // Pairs of event number and user data. The first three were queued under 0xCAFE and keep it
    // although Load set 7 before the pump ran; the load event itself carries 7.
    const uint64_t events[][2] = {{7, 0xCAFE}, {3, 0xCAFE}, {3, 0xCAFE}, {1, 7}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i][0], events[i][0]) << i;
        EXPECT_EQ(seen[i][2], events[i][1]) << i;
    }
}

TEST_F(VoiceChat, Avc2MicFlagAndTheCallsThatDoNothing)
{
    std::memset(vm_base + kOut, 0xEE, 8);
    // The odd address shows the width of the write: of the bytes EE EE EE EE only the second
    // becomes 00, which reads back big-endian as 0xEE00EEEE. A wider store would also clear a
    // neighbour.
    EXPECT_EQ(run("cellSysutilAvc2IsMicAttached", {0, kOut + 1}), 0u);
    EXPECT_EQ(run("cellSysutilAvc2IsMicAttached", {0, 0}), 0u);
    EXPECT_EQ(run("cellSysutilAvc2IsMicAttached", {0, 0xFFFFFFFF}), 0u);
    EXPECT_EQ(peek_be32(kOut), 0xEE00EEEEu) << "one byte";
    // All three arguments point at the marked bytes, so a call that wrote through one of them
    // would spoil the word checked after the loop.
    for (const char* call : {"cellSysutilAvc2InitParam", "cellSysutilAvc2SetAttribute",
                             "cellSysutilAvc2SetSpeakerVolumeLevel", "cellSysutilAvc2SetSpeakerMuting",
                             "cellSysutilAvc2SetVoiceMuting", "cellSysutilAvc2StartVoiceDetection",
                             "cellSysutilAvc2StopVoiceDetection", "cellSysutilAvc2StartStreaming",
                             "cellSysutilAvc2StopStreaming", "cellSysutilAvc2EnableVoiceDetection"})
        EXPECT_EQ(run(call, {kOut, kOut, kOut}), 0u) << call;
    EXPECT_EQ(peek_be32(kOut), 0xEE00EEEEu);
}

TEST_F(VoiceChat, EveryVoiceEntryAnswersNotInitialisedWhileDown)
{
    // The same table runs before Init and after End. The row with two null pointers shows that the
    // initialised test comes ahead of the pointer checks, since a running library answers it with
    // the null error.
    const std::vector<service_step> steps = {
        {"cellVoiceCreatePort", {kParam, kOut}, kNotInit},
        {"cellVoiceCreatePort", {0, 0}, kNotInit},
        {"cellVoiceDeletePort", {0}, kNotInit},
        {"cellVoiceGetPortInfo", {0, kOut}, kNotInit},
        {"cellVoiceUpdatePort", {0, kParam}, kNotInit},
        {"cellVoiceSetMuteFlag", {0, 1}, kNotInit},
        {"cellVoiceSetVolume", {0, 1}, kNotInit},
        {"cellVoiceWriteToIPort", {0, kParam, kOut}, kNotInit},
        {"cellVoiceReadFromOPort", {0, kParam, kOut}, kNotInit},
        {"cellVoiceResetPort", {0}, kNotInit},
        {"cellVoiceGetSignalState", {0, 0, kOut}, kNotInit},
        {"cellVoiceStart", {}, kNotInit},
        {"cellVoiceStop", {}, kNotInit},
        {"cellVoiceConnectIPortToOPort", {0, 1}, kNotInit},
        {"cellVoiceDisconnectIPortFromOPort", {0, 1}, kNotInit},
        {"cellVoiceSetNotifyEventType", {0}, kNotInit},
        {"cellVoiceSetCallback", {kCallback, 0}, kNotInit},
    };
    std::memset(vm_base + kOut, 0xEE, 64);
    run_steps("before Init", steps);
    ASSERT_EQ(run("cellVoiceInit", {}), 0u);
    EXPECT_EQ(run("cellVoiceInit", {}), fw_err(CELL_VOICE_ERROR_ALREADY_INIT));
    // Leaves port 0 in use when End runs, so the second pass shows that the shut library refuses
    // even an id that was valid a moment ago.
    ASSERT_EQ(run("cellVoiceCreatePort", {kParam, kOut}), 0u);
    ASSERT_EQ(run("cellVoiceEnd", {}), 0u);
    // CreatePort has just stored an id here, so the marker is written again before checking that
    // the refused calls store nothing.
    poke_be32(kOut, 0xEEEEEEEE);
    run_steps("after End", steps);
    EXPECT_EQ(peek_be32(kOut), 0xEEEEEEEEu);
}

TEST_F(VoiceChat, PortsKeepTheirParametersByteForByte)
{
    ASSERT_EQ(run("cellVoiceInit", {}), 0u);
    uint8_t param[VOICE_PORT_PARAM_BYTES];
    // Gives each byte its own value, so a shifted or swapped copy cannot pass. The first word is
    // then overwritten with the port type in big-endian order.
    for (uint32_t i = 0; i < sizeof param; ++i)
        param[i] = static_cast<uint8_t>(0x10 + i);
    const uint32_t types[] = {1, 2, 3, 4};   // the first word: the port type
    for (uint32_t t = 0; t < 4; ++t) {
        param[0] = param[1] = param[2] = 0;
        param[3] = static_cast<uint8_t>(types[t]);
        poke_bytes(kParam, param, sizeof param);
        EXPECT_EQ(run("cellVoiceCreatePort", {kParam, kOut}), 0u);
        // Ids are handed out from 0 upwards in order of creation.
        EXPECT_EQ(peek_be32(kOut), t);
    }
    // An update replaces bytes 4..11, and 12..15 too for types 2 and 4.
    uint8_t update[16];
    std::memset(update, 0xA5, sizeof update);
    poke_bytes(kParam + 0x80, update, sizeof update);
    for (uint32_t id = 0; id < 4; ++id) {
        ASSERT_EQ(run("cellVoiceUpdatePort", {id, kParam + 0x80}), 0u);
        // Marked afresh for each port, so the byte just after the 36-byte record shows whether
        // GetPortInfo wrote too far.
        std::memset(vm_base + kOut, 0xEE, 64);
        ASSERT_EQ(run("cellVoiceGetPortInfo", {id, kOut}), 0u);
        uint8_t want[VOICE_PORT_PARAM_BYTES];
        std::memcpy(want, param, sizeof want);
        // The array still holds type 4 from the last creation, so the port's own type is put back.
        // The update's first word is A5 throughout, yet the stored type must stay.
        want[3] = static_cast<uint8_t>(types[id]);
        // Port 0 has type 1, so 8 bytes change and bytes 12..15 keep 1C 1D 1E 1F; port 1 has type
        // 2, so 12 bytes change and those four become A5 as well.
        std::memset(want + 4, 0xA5, types[id] == 2 || types[id] == 4 ? 12 : 8);
        EXPECT_EQ(std::memcmp(vm_base + kOut, want, sizeof want), 0) << "port " << id;
        EXPECT_EQ(vm_base[kOut + VOICE_PORT_PARAM_BYTES], 0xEE) << "36 bytes";
    }
    EXPECT_EQ(run("cellVoiceGetPortInfo", {0, 0}), kNull);
    EXPECT_EQ(run("cellVoiceGetPortInfo", {0, kPastSpace}), kNull);
    // A null record gives the no-port error here, unlike the null error of the other two entries.
    EXPECT_EQ(run("cellVoiceUpdatePort", {0, 0}), kNoPort);
    // The refused creations must not use up a port, or the twelve that follow would not all fit.
    // The address 0xFFFFFFF0 leaves 16 bytes where 36 are needed.
    EXPECT_EQ(run("cellVoiceCreatePort", {0, kOut}), kNull);
    EXPECT_EQ(run("cellVoiceCreatePort", {kParam, 0}), kNull);
    EXPECT_EQ(run("cellVoiceCreatePort", {0xFFFFFFF0, kOut}), kNull) << "a record past the space";
    // Twelve more fill the table; the seventeenth finds no port.
    for (uint32_t id = 4; id < VOICE_PORTS; ++id)
        ASSERT_EQ(run("cellVoiceCreatePort", {kParam, kOut}), 0u);
    EXPECT_EQ(run("cellVoiceCreatePort", {kParam, kOut}), kNoPort);
    // Init again (after End) frees them all.
    ASSERT_EQ(run("cellVoiceEnd", {}), 0u);
    ASSERT_EQ(run("cellVoiceInit", {}), 0u);
    // Port 0 existed before End, so this answer shows that its entry was released.
    EXPECT_EQ(run("cellVoiceGetPortInfo", {0, kOut}), kBadPort);
}

TEST_F(VoiceChat, PortIdsOutOfRangeOrNotInUse)
{
    ASSERT_EQ(run("cellVoiceInit", {}), 0u);
    ASSERT_EQ(run("cellVoiceCreatePort", {kParam, kOut}), 0u);
    ASSERT_EQ(run("cellVoiceCreatePort", {kParam, kOut}), 0u);
    ASSERT_EQ(run("cellVoiceDeletePort", {1}), 0u);
    // Id 1 was created and deleted, 4 and 8 were not created, 16 is the first past the table and
    // 0xFFFFFFFF is the largest 32-bit value. Update, Reset and GetSignalState answer with a
    // different error from the rest.
    for (uint64_t id : {1ull, 4ull, 8ull, 16ull, 0xFFFFFFFFull}) {
        const std::vector<service_step> steps = {
            {"cellVoiceDeletePort", {id}, kBadPort},
            {"cellVoiceGetPortInfo", {id, kOut}, kBadPort},
            {"cellVoiceUpdatePort", {id, kParam}, kUnusable},
            {"cellVoiceSetMuteFlag", {id, 1}, kBadPort},
            {"cellVoiceSetVolume", {id, 1}, kBadPort},
            {"cellVoiceWriteToIPort", {id, kParam, kOut}, kBadPort},
            {"cellVoiceReadFromOPort", {id, kParam, kOut}, kBadPort},
            {"cellVoiceResetPort", {id}, kUnusable},
            {"cellVoiceGetSignalState", {id, 0, kOut}, kUnusable},
        };
        run_steps(std::to_string(id).c_str(), steps);
    }
    // The size word offered to WriteToIPort; it must come back as 0. The signal state goes to kOut
    // + 8, clear of this word.
    poke_be32(kOut, 100);
    // Port 1 is still deleted here, so the connect row shows that connecting does not check its
    // ids. A live port still gets the no-device answer from GetSignalState.
    const std::vector<service_step> live = {
        {"cellVoiceSetMuteFlag", {0, 1}, 0},
        {"cellVoiceSetVolume", {0, 1}, 0},
        {"cellVoiceWriteToIPort", {0, kParam, kOut}, 0},
        {"cellVoiceReadFromOPort", {0, kParam, 0}, 0},
        {"cellVoiceResetPort", {0}, 0},
        {"cellVoiceGetSignalState", {0, 3, kOut + 8}, fw_err(CELL_VOICE_ERROR_NO_DEVICE)},
        {"cellVoiceStart", {}, 0},
        {"cellVoiceStop", {}, 0},
        {"cellVoiceConnectIPortToOPort", {0, 1}, 0},
        {"cellVoiceSetCallback", {kCallback, 0}, 0},
    };
    run_steps("port 0", live);
    EXPECT_EQ(peek_be32(kOut), 0u) << "nothing consumed";
}

TEST_F(VoiceChat, TheOneTimeLinesPrintOnceAndBeforeTheInitialisedTest)
{
    std::string lines;
    // Init has not been called, so the lines must be printed ahead of the refusal. The text
    // gathers over both passes, and the second must add nothing.
    for (int i = 0; i < 2; ++i) {
        run("cellVoiceUpdatePort", {3, kParam}, &lines);
        run("cellVoiceResetPort", {5}, &lines);
        run("cellVoiceGetSignalState", {6, 2, kOut}, &lines);
    }
    EXPECT_EQ(lines, "[cellVoice] UpdatePort(3): parameters stored, no voice processing\n"
                     "[cellVoice] ResetPort(5): no voice buffers to flush (stub)\n"
                     "[cellVoice] GetSignalState(6, attr=2): no microphone -> DEVICE_NOT_PRESENT\n");
}

} // namespace
