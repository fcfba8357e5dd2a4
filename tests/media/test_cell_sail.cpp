// The movie player: the events of Boot, OpenStream, Start, Stop and CloseStream
// as an expected list, refused starts, descriptors and their URIs, callbacks
// that finalise or destroy the player, PS3_NO_SAIL and the adapters.
#include "runtime/media/cell_sail.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// kPlayer is both the guest address of the player and the key it is found by. kArg is handed to
// Initialize2 and must come back as the first argument of every callback.
constexpr uint32_t kPlayer = 0x00900000, kUri = 0x00910000, kDescW = 0x00920000, kOut = 0x00920010;
constexpr uint32_t kCb = 0x00930000, kArg = 0x5A11;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Unlike call() in the resolution tests, this does not capture output, so a test wraps it in out()
// where the log matters.
uint64_t raw(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0)
{
    return fn(a, b, c, d, e, 0, 0, 0);
}

// One callback as the guest sees it. The defaulted comparison lets whole event lists be compared
// in order.
struct event {
    uint32_t major, minor;
    uint64_t a0, a1;
    bool operator==(const event&) const = default;
};

// Lets a failed comparison print events as readable tuples.
std::ostream& operator<<(std::ostream& o, const event& e)
{
    return o << "(" << e.major << "," << e.minor << "," << e.a0 << "," << e.a1 << ")";
}

class CellSail : public GuestMemoryTest {
protected:
    // Captures standard output around `body`.
    std::string out(const std::function<void()>& body) { return log_capture_run(LOG_CAPTURE_OUT, body).out; }
    // The second callback argument packs major in its high 32 bits and minor in its low 32:
    // 0x0000000200000001 is major 2, minor 1. The event is stored before `also` runs, so events
    // sent from inside `also` land after it in the list.
    void listen(FakeGuestCaller& guest, std::function<void(const event&)> also = {})
    {
        guest.on(kCb, [this, also](const fake_guest_call& c) {
            EXPECT_EQ(c.args[0], kArg);
            const event e{static_cast<uint32_t>(c.args[1] >> 32), static_cast<uint32_t>(c.args[1]), c.args[2],
                          c.args[3]};
            events.push_back(e);
            if (also)
                also(e);
            return 0;
        });
    }
    // Needs a player that is already initialised. Every call overwrites the same text at kUri, so
    // earlier descriptors end up pointing at the newest string. The returned handle is read back
    // from guest memory.
    uint32_t descriptor(const char* uri, uint32_t player = kPlayer)
    {
        std::strcpy(reinterpret_cast<char*>(vm_base + kUri), uri);
        EXPECT_EQ(raw(cellSailPlayerCreateDescriptor, player, 1, 0, kUri, kDescW), 0u);
        return peek_be32(kDescW);
    }
    std::vector<event> events;
};

TEST_F(CellSail, TheWholeMovieSequenceAsEvents)
{
    FakeGuestCaller guest;
    listen(guest);
    std::string text = out([&] {
        // Initialize2 sends an event itself, the first in the list below.
        ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, kCb, kArg), 0u);
        const uint32_t d = descriptor("x-cell-fs:/dev_hdd0/movie.pam");
        ASSERT_EQ(d, 1u);
        ASSERT_EQ(raw(cellSailPlayerAddDescriptor, kPlayer, d), 0u);
        // Each call gets its own last argument, which comes back in its completion event and ties
        // that event to the call.
        ASSERT_EQ(raw(cellSailPlayerBoot, kPlayer, 0xB0), 0u);
        ASSERT_EQ(raw(cellSailPlayerOpenStream, kPlayer, 0x0B), 0u);
        ASSERT_EQ(raw(cellSailPlayerStart, kPlayer, 0, 0x57), 0u);
        // Start has already run to its end here, so Stop acts on an open stream that is no longer
        // playing and still sends its full series.
        ASSERT_EQ(raw(cellSailPlayerStop, kPlayer, 0x5F), 0u);
        ASSERT_EQ(raw(cellSailPlayerCloseStream, kPlayer, 0xC5), 0u);
    });
    // Major 3 carries the new state in a0. Major 2 reports a finished call, with the call in minor
    // and its last argument in a1. Boot thus reads: state 1, done with 0xB0, state 2. Start goes
    // through 5, 6 and 7 and back to 4 within the one call, because the movie is skipped for lack
    // of a decoder.
    const std::vector<event> want = {
        {3, 0, 0, 0},                                                        // Initialize2
        {3, 0, 1, 0}, {2, 1, 0, 0xB0}, {3, 0, 2, 0},                         // Boot
        {3, 0, 3, 0}, {4, 0, 1, 0}, {2, 2, 0, 0x0B}, {3, 0, 4, 0},           // OpenStream
        {3, 0, 5, 0}, {2, 10, 0, 0x57}, {3, 0, 6, 0}, {3, 0, 7, 0}, {3, 0, 4, 0},   // Start
        {3, 0, 7, 0}, {2, 11, 0, 0x5F}, {3, 0, 4, 0},                        // Stop
        {3, 0, 8, 0}, {5, 0, 1, 0}, {2, 3, 0, 0xC5}, {3, 0, 2, 0},           // CloseStream
    };
    EXPECT_EQ(events, want);
    EXPECT_NE(text.find("[cellSail] no decoder: movie x-cell-fs:/dev_hdd0/movie.pam skipped\n"), std::string::npos);
    EXPECT_NE(text.find("[cellSail] event major=2 minor=10 arg0=0x0 arg1=0x57\n"), std::string::npos);
    out([&] { EXPECT_EQ(raw(cellSailPlayerGetState, kPlayer, kOut), 0u); });
    // Closing the stream returns the player to the state Boot left it in, as the last event says.
    EXPECT_EQ(peek_be32(kOut), 2u);
}

TEST_F(CellSail, RefusedStartsAndOpensSendNothing)
{
    FakeGuestCaller guest;
    listen(guest);
    out([&] {
        ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, kCb, kArg), 0u);
        ASSERT_EQ(raw(cellSailPlayerBoot, kPlayer, 0), 0u);
        // Drops the events of Initialize2 and Boot, so the list checked at the end holds only what
        // the refused calls might send.
        events.clear();
        EXPECT_EQ(raw(cellSailPlayerStart, kPlayer, 0, 0), CELL_SAIL_ERROR_STATE);
        EXPECT_EQ(raw(cellSailPlayerOpenStream, kPlayer, 0), CELL_SAIL_ERROR_STATE) << "no descriptor added";
        // An address 4 bytes off matches no player. That gives the argument error, while a known
        // player in the wrong state gives the state error.
        EXPECT_EQ(raw(cellSailPlayerBoot, kPlayer + 4, 0), CELL_SAIL_ERROR_ARG);
        EXPECT_EQ(raw(cellSailPlayerStart, kPlayer + 4, 0, 0), CELL_SAIL_ERROR_ARG);
    });
    EXPECT_TRUE(events.empty());
}

TEST_F(CellSail, WithoutCallerTheStatesStillAdvance)
{
    // A callback address is set but no FakeGuestCaller exists to run it. The calls must still
    // succeed and the state must still move.
    out([&] {
        ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, kCb, kArg), 0u);
        const uint32_t d = descriptor("m");
        ASSERT_EQ(raw(cellSailPlayerAddDescriptor, kPlayer, d), 0u);
        ASSERT_EQ(raw(cellSailPlayerBoot, kPlayer, 0), 0u);
        ASSERT_EQ(raw(cellSailPlayerOpenStream, kPlayer, 0), 0u);
        ASSERT_EQ(raw(cellSailPlayerStart, kPlayer, 0, 0), 0u);
        ASSERT_EQ(raw(cellSailPlayerGetState, kPlayer, kOut), 0u);
    });
    // State 4, the same state in which Start ends when a callback listens.
    EXPECT_EQ(peek_be32(kOut), 4u);
    EXPECT_EQ(raw(cellSailPlayerPause, kPlayer), 0u);
    EXPECT_EQ(raw(cellSailPlayerIsPaused, kPlayer), 1u);
    out([&] { EXPECT_EQ(raw(cellSailPlayerSetPaused, kPlayer, 0), 0u); });
    EXPECT_EQ(raw(cellSailPlayerIsPaused, kPlayer), 0u);
    // An unknown player reads as not paused: the result is a flag and carries no error code.
    EXPECT_EQ(raw(cellSailPlayerIsPaused, kPlayer + 4), 0u);
    // The return value is the mode that was passed in, not a status.
    out([&] { EXPECT_EQ(raw(cellSailPlayerSetRepeatMode, kPlayer, 7), 7u); });
}

// A callback that finalises or destroys its player ends the call that sent the event.
TEST_F(CellSail, ACallbackThatFinalisesThePlayerEndsTheCall)
{
    // Both functions share one signature, so the same checks run for each.
    for (handler fin : {cellSailPlayerFinalize, cellSailPlayerDestroy}) {
        SCOPED_TRACE(fin == cellSailPlayerFinalize ? "finalize" : "destroy");
        // The fixture is set up once for the whole test, so the second pass has to clear guest
        // memory and the event list itself.
        kit_guest_memory_clear();
        events.clear();
        FakeGuestCaller guest;
        // Acts on Boot's completion event, which arrives while Boot is still running and has one
        // state change left to send.
        listen(guest, [&](const event& e) {
            if (e.major == 2 && e.minor == 1)
                fin(kPlayer, 0, 0, 0, 0, 0, 0, 0);
        });
        out([&] {
            ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, kCb, kArg), 0u);
            EXPECT_EQ(raw(cellSailPlayerBoot, kPlayer, 0), 0u);
        });
        // The event {3, 0, 2, 0} that normally ends Boot is absent: the walk stopped once its
        // player was gone, though Boot still returned 0.
        EXPECT_EQ(events, (std::vector<event>{{3, 0, 0, 0}, {3, 0, 1, 0}, {2, 1, 0, 0}}));
        EXPECT_EQ(raw(cellSailPlayerGetState, kPlayer, kOut), CELL_SAIL_ERROR_ARG);
        // A new player in the record is not the one the walk began with.
        events.clear();
        listen(guest, [&](const event& e) {
            if (e.major == 2 && e.minor == 1) {
                fin(kPlayer, 0, 0, 0, 0, 0, 0, 0);
                // This nested call sends its own event through the same callback. It has major 3,
                // so the condition above does not match and the callback does not recurse further.
                cellSailPlayerInitialize2(kPlayer, 0, kCb, kArg, 0, 0, 0, 0);
            }
        });
        out([&] {
            ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, kCb, kArg), 0u);
            // The address is the same as before, so finding a player there is not enough. Boot
            // must notice that it is a different one, or it would move the new player to state 2.
            EXPECT_EQ(raw(cellSailPlayerBoot, kPlayer, 0), 0u);
            ASSERT_EQ(raw(cellSailPlayerGetState, kPlayer, kOut), 0u);
        });
        EXPECT_EQ(peek_be32(kOut), 0u) << "the new player stays in its first state";
        // Removes the replacement player so that the next pass starts without one.
        out([&] { raw(cellSailPlayerFinalize, kPlayer); });
    }
}

TEST_F(CellSail, DescriptorsTheirTableAndUris)
{
    out([&] {
        ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, 0, 0), 0u);
        // The second player exists only to try destroying a descriptor that the first one holds
        // open.
        ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer + 0x1000, 0, 0, 0), 0u);
    });
    std::string long_uri(600, 'u');
    uint32_t d1 = 0;
    out([&] { d1 = descriptor(long_uri.c_str()); });
    ASSERT_EQ(d1, 1u);
    // What comes back is the guest address given at creation, not the copied text. Handles run
    // from 1 to 16, so 17 is unknown and gives 0.
    EXPECT_EQ(raw(cellSailDescriptorGetUri, d1), kUri);
    EXPECT_EQ(raw(cellSailDescriptorGetUri, 17), 0u);
    // The copy is cut at 511 characters: the log shows it.
    std::string text = out([&] { descriptor(long_uri.c_str()); });
    EXPECT_NE(text.find("uri=\"" + std::string(511, 'u') + "\")"), std::string::npos);
    EXPECT_EQ(text.find(std::string(512, 'u')), std::string::npos);
    // A URI at the end of the space with no NUL before it is read up to the end, never past.
    std::memset(vm_base + 0xFFFFFFF0u, 'e', 16);
    // Sixteen bytes lie between this address and the end of the space, and all sixteen appear in
    // the log.
    text = out([&] { EXPECT_EQ(raw(cellSailPlayerCreateDescriptor, kPlayer, 1, 0, 0xFFFFFFF0u, kDescW), 0u); });
    EXPECT_NE(text.find("uri=\"eeeeeeeeeeeeeeee\")"), std::string::npos);
    text = out([&] { EXPECT_EQ(raw(cellSailPlayerCreateDescriptor, kPlayer, 1, 0, 0, kDescW), 0u); });
    EXPECT_NE(text.find("uri=\"null\""), std::string::npos);
    out([&] {
        // Four descriptors exist by now: two long ones, the one at the end of the space and the
        // null one. Handles 5 to 16 fill the table.
        for (uint32_t k = 5; k <= 16; ++k)
            EXPECT_EQ(descriptor("d"), k);
        EXPECT_EQ(raw(cellSailPlayerCreateDescriptor, kPlayer, 1, 0, kUri, kDescW), CELL_SAIL_ERROR_FULL);
        // The table is full here too, yet the null output pointer is what gets reported, so
        // arguments are checked first.
        EXPECT_EQ(raw(cellSailPlayerCreateDescriptor, kPlayer, 1, 0, kUri, 0), CELL_SAIL_ERROR_ARG);
    });
    // The stream type is the 1 passed as second argument when the descriptor was created.
    ASSERT_EQ(raw(cellSailDescriptorGetStreamType, d1, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
    EXPECT_EQ(raw(cellSailDescriptorGetStreamType, d1, 0), CELL_SAIL_ERROR_ARG);
    EXPECT_EQ(raw(cellSailDescriptorDestroyDatabase, 0), CELL_SAIL_ERROR_ARG);

    // Player 1 opens descriptor 1's stream: no one destroys it meanwhile, an
    // unregistered player included (which used to free it).
    out([&] {
        ASSERT_EQ(raw(cellSailPlayerAddDescriptor, kPlayer, d1), 0u);
        // Opening works here without Boot, as long as a descriptor has been added.
        ASSERT_EQ(raw(cellSailPlayerOpenStream, kPlayer, 0), 0u);
    });
    EXPECT_EQ(raw(cellSailPlayerDestroyDescriptor, kPlayer, d1), CELL_SAIL_ERROR_STATE);
    EXPECT_EQ(raw(cellSailPlayerDestroyDescriptor, kPlayer + 0x1000, d1), CELL_SAIL_ERROR_STATE);
    EXPECT_EQ(raw(cellSailPlayerDestroyDescriptor, 0x12345678, d1), CELL_SAIL_ERROR_STATE);
    EXPECT_EQ(raw(cellSailDescriptorGetUri, d1), kUri);
    out([&] { ASSERT_EQ(raw(cellSailPlayerCloseStream, kPlayer, 0), 0u); });
    EXPECT_EQ(raw(cellSailPlayerDestroyDescriptor, 0x12345678, d1), 0u) << "unregistered: frees a closed one";
    // The handle was freed just above, so the error is now about the argument and no longer about
    // the state.
    EXPECT_EQ(raw(cellSailPlayerDestroyDescriptor, kPlayer, d1), CELL_SAIL_ERROR_ARG);
}

TEST_F(CellSail, LibraryAndPlayerCreation)
{
    out([&] {
        // Creating a player needs the library to be initialised first, so this has to come before
        // Init.
        EXPECT_EQ(raw(cellSailPlayerCreate, 0, 0, 1, 2, kOut), CELL_SAIL_ERROR_STATE);
        ASSERT_EQ(raw(cellSailInit), 0u);
        EXPECT_EQ(raw(cellSailInit), CELL_SAIL_ERROR_STATE);
        for (uint32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(raw(cellSailPlayerCreate, 0, 0, 1, 2, kOut), 0u);
            EXPECT_EQ(peek_be32(kOut), k);
        }
        EXPECT_EQ(raw(cellSailPlayerCreate, 0, 0, 1, 2, kOut), CELL_SAIL_ERROR_FULL);
        // As with descriptors, a null output pointer is reported ahead of a full table.
        EXPECT_EQ(raw(cellSailPlayerCreate, 0, 0, 1, 2, 0), CELL_SAIL_ERROR_ARG);
        ASSERT_EQ(raw(cellSailTerm), 0u);
        ASSERT_EQ(raw(cellSailInit), 0u);
        EXPECT_EQ(raw(cellSailPlayerCreate, 0, 0, 1, 2, kOut), 0u) << "Init clears the table";
        // One player made by Create exists at this point, and four Initialize2 records still fit:
        // the two do not share a limit. Records are found by address, so a fifth address is
        // refused while a known one is taken again.
        for (uint32_t k = 0; k < 4; ++k)
            ASSERT_EQ(raw(cellSailPlayerInitialize2, kPlayer + 0x1000 * k, 0, 0, 0), 0u);
        EXPECT_EQ(raw(cellSailPlayerInitialize2, kPlayer + 0x8000, 0, 0, 0), CELL_SAIL_ERROR_FULL);
        EXPECT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, 0, 0), 0u) << "the same key reuses its record";
        EXPECT_EQ(raw(cellSailPlayerInitialize2, 0, 0, 0, 0), CELL_SAIL_ERROR_ARG);
    });
}

TEST_F(CellSail, NoSailRefusesEveryPlayerBeforeTouchingIt)
{
    EnvGuard env{{"PS3_NO_SAIL", "1"}};
    // A pattern in the player's memory makes any write by the refused call visible.
    std::memset(vm_base + kPlayer, 0x77, 16);
    const std::string text = out([&] {
        EXPECT_EQ(raw(cellSailPlayerInitialize2, kPlayer, 0, kCb, kArg), CELL_SAIL_ERROR_ARG);
    });
    EXPECT_NE(text.find("[cellSail] PS3_NO_SAIL -- reporting player creation failure\n"), std::string::npos);
    EXPECT_EQ(vm_base[kPlayer], 0x77);
    // The refused player was not registered either.
    EXPECT_EQ(raw(cellSailPlayerGetState, kPlayer, kOut), CELL_SAIL_ERROR_ARG);
}

TEST_F(CellSail, AdaptersNeverDeliverAFrame)
{
    // Fills 4 bytes more than the 256 the adapter clears. Byte 255 must become 0 and byte 256 must
    // keep 0x77, which pins the size of the cleared area.
    std::memset(vm_base + kOut, 0x77, 260);
    std::string text = out([&] {
        EXPECT_EQ(raw(cellSailSoundAdapterInitialize, kOut, 0), 0u);
        EXPECT_EQ(raw(cellSailGraphicsAdapterInitialize, 0, 0), CELL_SAIL_ERROR_ARG);
        // Five rounds go past the log limit of three lines, which each kind of adapter counts for
        // itself.
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(raw(cellSailSoundAdapterGetFrame, kOut, 256, kOut), CELL_SAIL_ERROR_EMPTY);
            EXPECT_EQ(raw(cellSailGraphicsAdapterGetFrame2, kOut, kOut, 0, 0, 0), CELL_SAIL_ERROR_EMPTY);
        }
        // The missing output pointer wins over the empty answer, so it is checked before the
        // adapter reports that it has no frame.
        EXPECT_EQ(raw(cellSailSoundAdapterGetFrame, kOut, 256, 0), CELL_SAIL_ERROR_ARG);
    });
    EXPECT_EQ(vm_base[kOut + 255], 0u);
    EXPECT_EQ(vm_base[kOut + 256], 0x77);
    size_t lines = 0;
    // Stepping one character past each match keeps the search moving. Graphics lines count as
    // well, because GetFrame2 contains GetFrame.
    for (size_t at = 0; (at = text.find("GetFrame", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 6u) << "the first three of each kind";
    EXPECT_EQ(raw(cellSailSoundAdapterUpdateAvSync, 0), CELL_SAIL_ERROR_ARG);
    EXPECT_EQ(raw(cellSailGraphicsAdapterUpdateAvSync, 1), 0u);
    // The allocator copies the two function words and keeps its argument.
    poke_be32(kUri, 0x11);
    poke_be32(kUri + 4, 0x22);
    // The record is three words: the two function words at 0 and 4, then the argument at 8.
    ASSERT_EQ(raw(cellSailMemAllocatorInitialize, kDescW, kUri, 0x33), 0u);
    EXPECT_EQ(peek_be32(kDescW + 8), 0x33u);
    EXPECT_EQ(peek_be32(kDescW + 4), 0x22u);
    // An address that is not a multiple of 4 is refused.
    EXPECT_EQ(raw(cellSailMemAllocatorInitialize, kDescW + 2, kUri, 0), CELL_SAIL_ERROR_ARG);
    // The 12-byte record does not fit in the 8 bytes left before the end of the space.
    EXPECT_EQ(raw(cellSailMemAllocatorInitialize, 0xFFFFFFF8u, kUri, 0), CELL_SAIL_ERROR_ARG);
}

} // namespace
