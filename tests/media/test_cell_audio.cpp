// cellAudio over a fake audio device that takes exactly the blocks the test
// hands it (and can hang), and over the clock path on the fake clock: port
// errors, mixing and the 8-channel downmix against hand-computed frames, read
// indices and block tags, notify events per block, start/stop races, quit with
// a stuck device, the notify table's limit, the schedule's arithmetic and the
// WAV copy.
#include "runtime/host/host_audio_device.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/media/cell_audio.h"
#include "runtime/media/cell_audio_mix_probe.h"
#include "runtime/ppu/ppu_hle.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guest scratch memory: tests build the argument block for cellAudioPortOpen at kParam, and calls
// write their results at kOut. Results of successive calls overlap there, so each one must be read
// before the next call.
constexpr uint32_t kParam = 0x00A00000;
constexpr uint32_t kOut = 0x00A00100;
// The fill level at which the device counts as full: 60 ms at 48000 Hz, which is 2880 frames.
constexpr int64_t kBuf = 2880;

// A device that has room for one block per token and hangs in its wait while stuck.
struct fake_device {
    // One token lets one 256-frame block through. The test adds tokens and submit takes them on
    // the mixer's thread, hence the atomic.
    std::atomic<int> tokens{0};
    std::atomic<bool> stuck{false};
    std::atomic<bool> open_fails{false};
    std::atomic<int> opens{0}, closes{0}, waits{0};
    // Guards frames, which the mixer's thread appends to while the test copies it.
    std::mutex lock;
    std::vector<float> frames;
    // The initialisers follow the field order of host_audio_backend. The last one, this, comes
    // back to open as ctx, so the object must stay at its address while the backend is installed.
    host_audio_backend be{open, queued, submit, wait, close, driver, this};

    static void* open(void* ctx, uint32_t, uint32_t, char* why, uint32_t n)
    {
        auto* f = static_cast<fake_device*>(ctx);
        if (f->open_fails) {
            std::snprintf(why, n, "no device in this test");
            return nullptr;
        }
        f->opens++;
        return f;
    }
    // With a token the level is one block below full (2880 - 256 = 2624), so exactly one block
    // fits. Without one the buffer looks full and the mixer has to wait.
    static int64_t queued(void* d)
    {
        return static_cast<fake_device*>(d)->tokens.load() > 0 ? kBuf - 256 : kBuf;
    }
    static bool submit(void* d, const float* p, uint32_t n)
    {
        auto* f = static_cast<fake_device*>(d);
        std::lock_guard<std::mutex> g(f->lock);
        // n counts stereo frames, so the block holds 2 * n floats: 512 for 256 frames.
        f->frames.insert(f->frames.end(), p, p + 2 * n);
        f->tokens--;
        return true;
    }
    static void wait(void* d, uint32_t)
    {
        auto* f = static_cast<fake_device*>(d);
        // Counted before the sleep, so a test that sees waits above zero knows that the mixer's
        // thread has entered this function.
        f->waits++;
        do
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        while (f->stuck.load());
    }
    static void close(void* d) { static_cast<fake_device*>(d)->closes++; }
    static const char* driver(void*) { return "fake"; }
};

// Calls an HLE function with up to three arguments and zeros for the rest. What it prints is
// captured and dropped, so tests that check the log capture it themselves.
uint64_t call(ps3_hle_fn fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0)
{
    uint64_t rc = 0;
    log_capture_run(LOG_CAPTURE_BOTH, [&] { rc = fn(a, b, c, 0, 0, 0, 0, 0); });
    return rc;
}

// Fixture that puts the fake device in place of the host's backend before a test calls
// cellAudioInit. Tests then drive the mixer through run_blocks and read what it delivered through
// frames.
class CellAudio : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        host_audio_set_backend_for_tests(&dev.be);
        // Unset, so that a value in the developer's own environment doesn't make the tests write a
        // WAV file.
        env.set("AUDIO_WAV", nullptr);
    }
    void TearDown() override
    {
        // Must come first: a mixer thread still hanging in wait can only go on once this is
        // cleared. The backend pointer is taken back last, before dev is destroyed.
        dev.stuck = false;
        GuestMemoryTest::TearDown();
        host_audio_set_backend_for_tests(nullptr);
    }
    static void poke_float(uint32_t ea, float f)
    {
        // The bits go through an integer because guest floats are big-endian, and poke_be32 stores
        // them in that order.
        uint32_t u;
        std::memcpy(&u, &f, 4);
        poke_be32(ea, u);
    }
    // Writes the two 64-bit parameters, checks the return code and gives back the port number
    // found at kOut. When an error is expected, that word is only what an earlier call left there,
    // so such callers ignore the result.
    uint32_t open_port(uint64_t channels, uint64_t blocks, uint64_t expect = 0)
    {
        poke_be64(kParam, channels);
        poke_be64(kParam + 8, blocks);
        EXPECT_EQ(call(cellAudioPortOpen, kParam, kOut), expect) << channels << "x" << blocks;
        return peek_be32(kOut);
    }
    static uint32_t ring(uint32_t port) { return CELL_AUDIO_PORT_BASE + port * CELL_AUDIO_PORT_SPAN; }
    // Hands the device n blocks and waits until the mixer has delivered them.
    void run_blocks(int n)
    {
        // Read before the tokens are added. Otherwise the mixer could deliver a block first, and
        // the target would be one too high and never be reached.
        const uint64_t target = g_audio_counters.blocks.load() + n;
        dev.tokens += n;
        // Gives up after 20000 sleeps of at least 100 microseconds, so a dead mixer fails the test
        // after two seconds or more instead of hanging it. The check below also fails if more than
        // n blocks went out.
        for (int i = 0; i < 20000 && g_audio_counters.blocks.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(g_audio_counters.blocks.load(), target);
    }
    std::vector<float> frames()
    {
        std::lock_guard<std::mutex> g(dev.lock);
        return dev.frames;
    }
    EnvGuard env;
    fake_device dev;
};

TEST_F(CellAudio, CallsBeforeInitAndInitTwice)
{
    // Port 0 and valid output addresses are passed, so the missing Init is the only reason for an
    // error.
    for (auto fn : {cellAudioQuit, cellAudioPortOpen, cellAudioPortClose, cellAudioPortStart, cellAudioPortStop,
                    cellAudioGetPortConfig, cellAudioPortGetStatus, cellAudioGetPortBlockTag,
                    cellAudioGetPortTimestamp, cellAudioCreateNotifyEventQueue, cellAudioSetNotifyEventQueue,
                    cellAudioRemoveNotifyEventQueue})
        EXPECT_EQ(call(fn, 0, kOut, kOut), CELL_AUDIO_ERROR_NOT_INIT);
    EXPECT_EQ(call(cellAudioSetPersonalDevice, 1, 2), 0u);
    {
        // The guard lives only in this block, so the next Init runs without the switch.
        EnvGuard no{{"PS3_NO_AUDIO", "1"}};
        EXPECT_EQ(call(cellAudioInit), CELL_AUDIO_ERROR_NOT_INIT);
    }
    EXPECT_EQ(call(cellAudioInit), 0u);
    EXPECT_EQ(call(cellAudioInit), CELL_AUDIO_ERROR_ALREADY_INIT);
    EXPECT_EQ(call(cellAudioQuit), 0u);
    EXPECT_EQ(dev.closes.load(), 1);
    EXPECT_EQ(call(cellAudioQuit), CELL_AUDIO_ERROR_NOT_INIT);
}

TEST_F(CellAudio, PortsOpenLowestFirstWithTheirConfiguration)
{
    ASSERT_EQ(call(cellAudioInit), 0u);
    // Six channels, then block counts of 4, 12 and 64, then zeros. The calls that succeed in this
    // file use 2 or 8 channels and 8, 16 or 32 blocks.
    for (auto bad : {std::pair<uint64_t, uint64_t>{6, 8}, {2, 4}, {2, 12}, {8, 64}, {0, 0}})
        open_port(bad.first, bad.second, CELL_AUDIO_ERROR_PARAM);
    EXPECT_EQ(call(cellAudioPortOpen, 0, kOut), CELL_AUDIO_ERROR_PARAM);
    EXPECT_EQ(call(cellAudioPortOpen, kParam, 0), CELL_AUDIO_ERROR_PARAM);
    for (uint32_t i = 0; i < CELL_AUDIO_PORTS; ++i)
        EXPECT_EQ(open_port(i & 1 ? 8 : 2, 16), i);
    open_port(2, 8, CELL_AUDIO_ERROR_PORT_FULL);
    EXPECT_EQ(call(cellAudioPortClose, 2), 0u);
    EXPECT_EQ(call(cellAudioPortClose, 2), CELL_AUDIO_ERROR_PORT_NOT_OPEN);
    EXPECT_EQ(call(cellAudioPortClose, 8), CELL_AUDIO_ERROR_PORT_NOT_OPEN);
    // A stale read index is planted in the closed port's memory, to show that reopening resets it
    // to zero.
    poke_be64(ring(2) + CELL_AUDIO_READ_INDEX_OFFSET, 5);
    EXPECT_EQ(open_port(8, 32), 2u);
    EXPECT_EQ(peek_be64(ring(2) + CELL_AUDIO_READ_INDEX_OFFSET), 0u);
    ASSERT_EQ(call(cellAudioGetPortConfig, 2, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut + 0), ring(2) + CELL_AUDIO_READ_INDEX_OFFSET);
    // Status 1 is an open port that isn't running. After Start the status is 2, as checked further
    // down.
    EXPECT_EQ(peek_be32(kOut + 4), 1u);
    EXPECT_EQ(peek_be64(kOut + 8), 8u);
    EXPECT_EQ(peek_be64(kOut + 16), 32u);
    // One block is 8 channels * 256 frames * 4 bytes = 8192 bytes, and 32 of them make 262144.
    EXPECT_EQ(peek_be32(kOut + 24), 8u * 32u * 1024u);
    EXPECT_EQ(peek_be32(kOut + 28), ring(2));
    EXPECT_EQ(call(cellAudioGetPortConfig, 2, 0), CELL_AUDIO_ERROR_PARAM);
    EXPECT_EQ(call(cellAudioGetPortConfig, 9, kOut), CELL_AUDIO_ERROR_PORT_NOT_OPEN);
    EXPECT_EQ(call(cellAudioPortStop, 2), CELL_AUDIO_ERROR_PORT_NOT_RUN);
    EXPECT_EQ(call(cellAudioPortStart, 2), 0u);
    EXPECT_EQ(call(cellAudioPortStart, 2), CELL_AUDIO_ERROR_PORT_ALREADY_RUN);
    ASSERT_EQ(call(cellAudioPortGetStatus, 2, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 2u);
    EXPECT_EQ(call(cellAudioPortGetStatus, 8, kOut), CELL_AUDIO_ERROR_PARAM);
    EXPECT_EQ(call(cellAudioGetPortBlockTag, 8, 0, kOut), CELL_AUDIO_ERROR_PARAM);
    // The port has 32 blocks, so 31 is the last valid block number.
    EXPECT_EQ(call(cellAudioGetPortBlockTag, 2, 32, kOut), CELL_AUDIO_ERROR_PARAM);
}

// Each channel count against frames computed by hand, several ports summed, the
// clamp, the consumed blocks zeroed, and a port that was filled but not started.
TEST_F(CellAudio, MixesAndDownmixesEveryStartedPort)
{
    ASSERT_EQ(call(cellAudioInit), 0u);
    const uint32_t stereo = open_port(2, 8), surround = open_port(8, 8), loud = open_port(8, 8),
                   idle = open_port(2, 8);
    for (uint32_t k = 0; k < 256; ++k) {
        // A stereo frame takes 8 bytes, left then right, and an 8-channel frame takes 32. The left
        // ramp differs in each frame, so swapped or shifted frames would show.
        poke_float(ring(stereo) + 8 * k, 0.001f * k);
        poke_float(ring(stereo) + 8 * k + 4, -0.5f);
        for (uint32_t c = 0; c < 8; ++c) {
            poke_float(ring(surround) + 32 * k + 4 * c, 0.01f * (c + 1));
            poke_float(ring(loud) + 8 * 1024 + 32 * k + 4 * c, 1.0f);   // its second block
        }
        poke_float(ring(idle) + 8 * k, 0.25f);
    }
    call(cellAudioPortStart, stereo);
    call(cellAudioPortStart, surround);
    // The capture spans run_blocks because the warning is printed by the mixer while it works
    // through the blocks, not by one of the calls above.
    log_capture_text err = log_capture_run(LOG_CAPTURE_ERR, [&] { run_blocks(1); });
    std::vector<float> got = frames();
    ASSERT_EQ(got.size(), 512u);
    const float s[8] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f};
    // The results are compared exactly and float addition depends on order, so these sums must be
    // formed in the mixer's order. Centre is about 0.0212 + 0.02 = 0.0412, which gives left 0.0972
    // and right 0.1152.
    const float centre = s[2] * 1.0f * 0.707f + s[3] * 1.0f * 0.5f;
    const float left8 = s[0] * 1.0f + centre + s[4] * 1.0f * 0.5f + s[6] * 1.0f * 0.3f;
    const float right8 = s[1] * 1.0f + centre + s[5] * 1.0f * 0.5f + s[7] * 1.0f * 0.3f;
    for (uint32_t k = 0; k < 256; ++k) {
        // Ports are added to the running sum in port order, stereo before surround. For k = 100
        // this gives about 0.1 + 0.0972 = 0.1972 on the left and -0.5 + 0.1152 = -0.3848 on the
        // right.
        float l = 0.0f, r = 0.0f;
        l += 0.001f * k * 1.0f;
        r += -0.5f * 1.0f;
        l += left8;
        r += right8;
        ASSERT_EQ(got[2 * k], l) << k;
        ASSERT_EQ(got[2 * k + 1], r) << k;
    }
    // Byte 40 is the first byte of frame 1, channel 2. It was 0x3C, the top byte of 0.03f, before
    // the block was consumed.
    EXPECT_EQ(vm_base[ring(surround) + 40], 0) << "the consumed block is zeroed";
    EXPECT_EQ(peek_be64(ring(stereo) + CELL_AUDIO_READ_INDEX_OFFSET), 1u);
    EXPECT_EQ(peek_be64(ring(idle) + CELL_AUDIO_READ_INDEX_OFFSET), 0u);
    // The loud port starts at its second block: 1 + 0.707 + 0.5 + 0.5 + 0.3 per side, clamped.
    call(cellAudioPortStop, stereo);
    call(cellAudioPortStop, surround);
    call(cellAudioPortStart, loud);
    err.err += log_capture_run(LOG_CAPTURE_ERR, [&] { run_blocks(2); }).err;
    got = frames();
    ASSERT_EQ(got.size(), 3u * 512u);
    for (uint32_t k = 0; k < 512; ++k) {
        // The loud port's first ring block was left empty and plays as silence. The filled one
        // comes out as the second block of this run, where the sum of 3.007 is cut to 1.
        ASSERT_EQ(got[512 + k], 0.0f) << k;
        ASSERT_EQ(got[1024 + k], 1.0f) << k;
    }
    // One line for each filled port while it was not started.
    for (uint32_t port : {loud, idle}) {
        const std::string line = "[cellAudio] port " + std::to_string(port) + " HAS DATA but never started";
        size_t lines = 0;
        // Stepping on by one character after a match lets find go on to the next one, so repeated
        // lines are counted.
        for (size_t at = 0; (at = err.err.find(line, at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, 1u) << err.err;
    }
}

// The "never started" warning is given once per port for the whole process,
// also when the title closes the port and opens it again.
TEST_F(CellAudio, ANeverStartedPortIsReportedOnceAcrossReopens)
{
    ASSERT_EQ(call(cellAudioInit), 0u);
    std::string err;
    for (int open = 0; open < 2; ++open) {
        const uint32_t p = open_port(2, 8);
        // The report is spent per port. This test uses port 0 and the mixing test above uses ports
        // 2 and 3, so neither takes the other's only line.
        ASSERT_EQ(p, 0u);
        poke_float(ring(p), 0.5f);
        err += log_capture_run(LOG_CAPTURE_ERR, [&] { run_blocks(2); }).err;
        call(cellAudioPortClose, p);
    }
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("HAS DATA but never started", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_EQ(call(cellAudioQuit), 0u);
}

// AUDIO_PEAK reports the loudest value of the first blocks that hold sound.
TEST_F(CellAudio, PeakReportNamesTheLoudestValue)
{
    env.set("AUDIO_PEAK", "1");
    ASSERT_EQ(call(cellAudioInit), 0u);
    const uint32_t p = open_port(2, 8);
    // Float 77 is the right sample of frame 38. It is negative, so the report must use the
    // absolute value, and 0.625 is exact in binary, so the printed digits are certain.
    poke_float(ring(p) + 4 * 77, -0.625f);
    call(cellAudioPortStart, p);
    const log_capture_text err = log_capture_run(LOG_CAPTURE_ERR, [&] { run_blocks(2); });
    EXPECT_NE(err.err.find("[audio-peak] block#"), std::string::npos) << err.err;
    EXPECT_NE(err.err.find(" peak=0.6250\n"), std::string::npos) << err.err;
    EXPECT_EQ(err.err.find(" peak=0.0000\n"), std::string::npos) << "a silent block is not reported early";
}

TEST_F(CellAudio, ReadIndexTagsAndTimestampsFollowTheConsumedBlocks)
{
    // Created before Init, so that the start time the library records is on the fake clock and can
    // be compared exactly.
    FakeClock clock;
    ASSERT_EQ(call(cellAudioInit), 0u);
    const uint64_t init_us = clock.now_ns() / 1000;
    const uint32_t p = open_port(2, 8);
    call(cellAudioPortStart, p);
    run_blocks(10);
    // Ten blocks on a ring of eight wrap round once: 10 % 8 = 2.
    EXPECT_EQ(peek_be64(ring(p) + CELL_AUDIO_READ_INDEX_OFFSET), 2u);
    // A block's tag is the number of the next mix that will read it. With ten consumed, that is
    // the smallest number from 10 up that equals the block modulo 8: block 2 gives 10, block 5
    // gives 13, block 0 gives 16 and block 1 gives 17.
    for (auto tc : {std::pair<uint64_t, uint64_t>{1, 17}, {2, 10}, {5, 13}, {0, 16}}) {
        ASSERT_EQ(call(cellAudioGetPortBlockTag, p, tc.first, kOut), 0u);
        EXPECT_EQ(peek_be64(kOut), tc.second) << tc.first;
    }
    ASSERT_EQ(call(cellAudioGetPortTimestamp, p, 0, kOut), 0u);
    EXPECT_EQ(peek_be64(kOut), init_us);
    ASSERT_EQ(call(cellAudioGetPortTimestamp, p, 10, kOut), 0u);
    // Ten blocks last 10 * 256 / 48000 s = 53333.3 microseconds, rounded down. Tag 11 lies beyond
    // the ten consumed blocks and has no time yet.
    EXPECT_EQ(peek_be64(kOut), init_us + 53333);
    EXPECT_EQ(call(cellAudioGetPortTimestamp, p, 11, kOut), CELL_AUDIO_ERROR_TAG_NOT_FOUND);
}

uint32_t pending_events(uint32_t id)
{
    return static_cast<uint32_t>(sys_event_queue_pending(id));
}

TEST_F(CellAudio, EveryNotifySlotGetsOneEventPerBlock)
{
    ASSERT_EQ(call(cellAudioInit), 0u);
    ASSERT_EQ(call(cellAudioCreateNotifyEventQueue, kOut, kOut + 8), 0u);
    const uint32_t id = peek_be32(kOut);
    const uint64_t key = peek_be64(kOut + 8);
    EXPECT_EQ(key, 0x8000000000000001ull);
    // No port is open in this test: the mixer delivers blocks and sends its events all the same.
    run_blocks(1);
    EXPECT_EQ(pending_events(id), 1u);
    ASSERT_EQ(call(cellAudioSetNotifyEventQueue, key), 0u);   // a second slot for the same queue
    run_blocks(1);
    // One event from before plus one for each of the two slots.
    EXPECT_EQ(pending_events(id), 3u);
    // Removes one slot, not both, so the next block still adds one event. Only the second removal
    // silences the queue, and a third finds nothing to remove.
    ASSERT_EQ(call(cellAudioRemoveNotifyEventQueue, key), 0u);
    run_blocks(1);
    EXPECT_EQ(pending_events(id), 4u);
    ASSERT_EQ(call(cellAudioRemoveNotifyEventQueue, key), 0u);
    EXPECT_EQ(call(cellAudioRemoveNotifyEventQueue, key), CELL_AUDIO_ERROR_PARAM);
    run_blocks(1);
    EXPECT_EQ(pending_events(id), 4u);
}

// With every slot taken the created queue is destroyed again, not leaked.
TEST_F(CellAudio, AFullNotifyTableKeepsNoQueue)
{
    ASSERT_EQ(call(cellAudioInit), 0u);
    for (uint64_t k = 1; k <= CELL_AUDIO_NOTIFY_SLOTS; ++k)
        ASSERT_EQ(call(cellAudioSetNotifyEventQueue, k), 0u);
    EXPECT_EQ(call(cellAudioSetNotifyEventQueue, 9), CELL_AUDIO_ERROR_PARAM);
    // A marker that shows whether the failed call writes to its output.
    poke_be32(kOut, 0xAAAAAAAA);
    EXPECT_EQ(call(cellAudioCreateNotifyEventQueue, kOut, kOut + 8), CELL_AUDIO_ERROR_PARAM);
    EXPECT_EQ(sys_event_find_queue_by_key(0x8000000000000001ull), 0u);
    EXPECT_EQ(peek_be32(kOut), 0xAAAAAAAAu);
    ASSERT_EQ(call(cellAudioRemoveNotifyEventQueue, 3), 0u);
    ASSERT_EQ(call(cellAudioCreateNotifyEventQueue, kOut, kOut + 8), 0u);
    EXPECT_EQ(peek_be64(kOut + 8), 0x8000000000000002ull) << "the failed call took a key too";
}

// Start and stop test and set the started flag in one step: of many racing
// calls, starts and stops alternate.
TEST_F(CellAudio, StartAndStopRacesKeepTheFlagConsistent)
{
    ASSERT_EQ(call(cellAudioInit), 0u);
    const uint32_t p = open_port(2, 8);
    std::atomic<int> starts{0}, stops{0};
    // One capture surrounds the threads, which call the functions directly instead of going
    // through call with a capture each time.
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    starts += cellAudioPortStart(p, 0, 0, 0, 0, 0, 0, 0) == 0;
                    stops += cellAudioPortStop(p, 0, 0, 0, 0, 0, 0, 0) == 0;
                }
            });
        for (auto& t : ts)
            t.join();
    });
    ASSERT_EQ(call(cellAudioPortGetStatus, p, kOut), 0u);
    // If successes strictly alternate, the difference is 1 when the port ends up running and 0
    // when it is stopped. The status is 2 or 1 in those cases, so status - 1 must match.
    EXPECT_EQ(starts.load() - stops.load(), static_cast<int>(peek_be32(kOut)) - 1);
}

// A Quit whose wait runs out frees nothing the thread still holds, and no
// second mixer starts until the first has ended.
TEST_F(CellAudio, QuitWithAStuckDevice)
{
    cell_audio_set_quit_wait_for_tests(100);
    dev.stuck = true;
    ASSERT_EQ(call(cellAudioInit), 0u);
    const uint32_t p = open_port(2, 8);
    call(cellAudioPortStart, p);
    // Quit must not be called before the mixer hangs in the device, or it could end in time and
    // the test would miss its case. There are no tokens, so the mixer is sure to come to wait.
    while (dev.waits.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(call(cellAudioQuit), 0u);
    EXPECT_EQ(dev.closes.load(), 0) << "the thread still uses its device";
    EXPECT_EQ(call(cellAudioInit), CELL_AUDIO_ERROR_AUDIOSYSTEM);
    EXPECT_EQ(dev.opens.load(), 1);
    dev.stuck = false;
    // The late thread closes the device itself once it is released. That happens on its own time,
    // so the test polls.
    for (int i = 0; i < 2000 && dev.closes.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(dev.closes.load(), 1);
    EXPECT_EQ(call(cellAudioInit), 0u);
    EXPECT_EQ(dev.opens.load(), 2);
    EXPECT_EQ(call(cellAudioQuit), 0u);
}

// PS3_AUDIO_BUF_MS from 10 to 500 sizes the device's buffer, anything else gives 60 ms.
TEST_F(CellAudio, TheBufferLengthFollowsItsSwitchWithinItsRange)
{
    // At 48 frames per millisecond, 10 gives 480, 500 gives 24000 and the default of 60 gives
    // 2880. Values just outside the range, text and an unset variable take the default.
    for (auto c : {std::pair<const char*, uint32_t>{nullptr, 2880}, {"5", 2880}, {"600", 2880}, {"10", 480},
                   {"500", 24000}, {"x", 2880}}) {
        env.set("PS3_AUDIO_BUF_MS", c.first);
        // Called directly, since call would swallow the line that is checked here.
        log_capture_text out = log_capture_run(LOG_CAPTURE_OUT, [&] { cellAudioInit(0, 0, 0, 0, 0, 0, 0, 0); });
        const std::string line = "driver, " + std::to_string(c.second) + " frames buffered\n";
        EXPECT_NE(out.out.find(line), std::string::npos) << (c.first ? c.first : "unset") << ": " << out.out;
        call(cellAudioQuit);
    }
}

TEST(CellAudioSchedule, DueTimesDoNotOverflow)
{
    for (uint64_t i : {0ull, 1ull, 2ull, 3ull, 187ull, 1ull << 40, 1ull << 62, ~0ull}) {
        // The reference is computed in 128 bits. For i = 2^40 the product is about 2.8e23 and
        // overflows 64 bits, although the result of about 5.9e18 fits. For the largest i the
        // result itself doesn't fit, and the low 64 bits are compared.
        const unsigned __int128 ns = static_cast<unsigned __int128>(i) * 1000000000u * 256u / 48000u;
        EXPECT_EQ(cell_audio_block_ns(i), static_cast<uint64_t>(ns)) << i;
        const unsigned __int128 us = static_cast<unsigned __int128>(i) * 256000000u / 48000u;
        EXPECT_EQ(cell_audio_tag_us(i), static_cast<uint64_t>(us)) << i;
    }
}

// Without a device the clock paces: 187.5 blocks per second of (fake) time,
// and a stall restarts the schedule instead of a burst.
TEST_F(CellAudio, TheClockPathKeepsTheBlockRate)
{
    dev.open_fails = true;
    FakeClock clock;
    const uint64_t t0 = clock.now_ns();
    ASSERT_EQ(call(cellAudioInit), 0u);
    // On the fake clock the mixer runs ahead as fast as it can; what it has
    // delivered at a moment must match that moment's schedule.
    uint64_t before = 0, blocks = 0, after = 0;
    while (blocks < 375) {
        // The clock is read on both sides of the counter, because the mixer keeps running between
        // the reads. The count then belongs to some moment from before to after.
        before = clock.now_ns() - t0;
        blocks = g_audio_counters.blocks.load();
        after = clock.now_ns() - t0;
    }
    // The last block, number blocks - 1, must not have come early, and the next one may be at most
    // 1 ms late. For 375 blocks, after is at least 1994.67 ms and before at most 2001 ms.
    EXPECT_LE(cell_audio_block_ns(blocks - 1), after) << blocks;
    EXPECT_LE(before, cell_audio_block_ns(blocks) + 1000000) << blocks;
    EXPECT_EQ(call(cellAudioQuit), 0u);
}

// A stall of more than 50 ms restarts the schedule at the current time instead
// of catching up with a burst of blocks.
TEST_F(CellAudio, AStallRestartsTheScheduleWithoutABurst)
{
    dev.open_fails = true;
    FakeClock clock;
    const uint64_t t0 = clock.now_ns();
    ASSERT_EQ(call(cellAudioInit), 0u);
    // The raw counter is compared with the schedule, which needs a count that starts from zero at
    // Init. The wait makes sure that the schedule is under way before the clock jumps.
    while (g_audio_counters.blocks.load() < 20)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    clock.advance_ms(500);
    uint64_t blocks = 0, after = 0;
    while (blocks < 120) {
        blocks = g_audio_counters.blocks.load();
        after = clock.now_ns() - t0;
    }
    // After a restart the blocks stay about 500 ms behind the original schedule, while a burst
    // would bring them back onto it. Asking for 400 ms leaves some slack: for 120 blocks, after
    // must be at least 634.67 + 400 = 1034.67 ms.
    EXPECT_LE(cell_audio_block_ns(blocks - 1) + 400000000, after) << blocks;
    EXPECT_EQ(call(cellAudioQuit), 0u);
}

TEST_F(CellAudio, TheWavCopyHoldsTheMixAndClosesAtItsLimit)
{
    TempDir dir;
    const std::string path = dir.path() + "/mix.wav";
    env.set("AUDIO_WAV", path.c_str());
    // One mixed block is 256 frames * 2 channels * 4 bytes = 2048 bytes, so the file is full after
    // three of the five blocks run below.
    cell_audio_wav_set_limit_for_tests(3 * 2048);
    ASSERT_EQ(call(cellAudioInit), 0u);
    const uint32_t p = open_port(2, 8);
    for (uint32_t i = 0; i < 8 * 512; ++i)
        poke_float(ring(p) + 4 * i, static_cast<float>(i % 977) / 1000.0f - 0.4f);
    call(cellAudioPortStart, p);
    log_capture_run(LOG_CAPTURE_ERR, [&] { run_blocks(5); });
    EXPECT_EQ(call(cellAudioQuit), 0u);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Much larger than the expected file, so that a file that went past its limit is seen as too
    // long.
    std::vector<uint8_t> bytes(100000);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    // A 44-byte header and three blocks. The size at byte 4 counts what follows it, 36 header
    // bytes plus the data, and the size at byte 40 counts the data alone.
    ASSERT_EQ(bytes.size(), 44u + 3 * 2048);
    uint32_t riff, data;
    std::memcpy(&riff, &bytes[4], 4);
    std::memcpy(&data, &bytes[40], 4);
    EXPECT_EQ(riff, 36u + 3 * 2048);
    EXPECT_EQ(data, 3u * 2048);
    const std::vector<float> got = frames();
    // The file holds the same 32-bit floats as the device received, so the bytes can be compared
    // without conversion.
    EXPECT_EQ(std::memcmp(bytes.data() + 44, got.data(), 3 * 2048), 0);
}

// The mixer's two kernels (the baseline byte swap and the SSSE3 shuffle) give
// the same bits, for stereo and 8-channel blocks, at full and reduced level,
// with signed zeros, NaNs, infinities and values beyond the clamp in the block.
TEST(CellAudioMix, BothKernelsGiveTheSameBits)
{
    if (!audio_mix_host_has_ssse3())
        GTEST_SKIP() << "the host has no SSSE3: only the baseline kernel runs";
    const struct {
        uint32_t channels;
        float gain;
        uint32_t seed;
    } cases[] = {{2, 1.0f, 1}, {2, 0.5f, 2}, {2, 0.123f, 3}, {8, 1.0f, 4}, {8, 0.75f, 5}, {8, 0.001f, 6}};
    const float specials[] = {-0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -3.5f, 2.0e30f};
    for (const auto& c : cases) {
        std::vector<uint8_t> block(8 * CELL_AUDIO_BLOCK_FRAMES * 4);
        uint32_t x = c.seed;
        for (uint32_t i = 0; i < c.channels * CELL_AUDIO_BLOCK_FRAMES; ++i) {
            // Unsigned arithmetic wraps, so each seed gives a repeatable sequence. Read as signed
            // and divided by 1e9, the values lie within about 2.15 either side of zero, and many
            // exceed the clamp.
            x = x * 1664525u + 1013904223u;
            float f = static_cast<float>(static_cast<int32_t>(x)) / 1.0e9f;
            // 61 is odd, so the special values move between channels. Even a stereo block of 512
            // samples has nine such places, enough for the six values.
            if (i % 61 == 0)
                f = specials[(i / 61) % (sizeof specials / sizeof specials[0])];
            uint32_t u;
            std::memcpy(&u, &f, 4);
            // The kernels read guest memory, so the samples are stored big-endian.
            u = __builtin_bswap32(u);
            std::memcpy(block.data() + 4 * i, &u, 4);
        }
        float baseline[2 * CELL_AUDIO_BLOCK_FRAMES], shuffled[2 * CELL_AUDIO_BLOCK_FRAMES];
        for (uint32_t k = 0; k < 2 * CELL_AUDIO_BLOCK_FRAMES; ++k)
            baseline[k] = shuffled[k] = 0.25f * static_cast<float>(k % 7) - 0.5f;
        audio_mix_add_block_for_tests(false, block.data(), c.channels, c.gain, baseline);
        audio_mix_add_block_for_tests(true, block.data(), c.channels, c.gain, shuffled);
        // Compared as bytes because == would call equal NaNs different and take -0.0 and 0.0 for
        // the same.
        EXPECT_EQ(std::memcmp(baseline, shuffled, sizeof baseline), 0) << c.channels << " channels, gain " << c.gain;
    }
}

} // namespace

// A mixing thread that cannot start fails Init: nothing is left open and the
// library stays uninitialised, so a later Init starts afresh.
TEST_F(CellAudio, AMixingThreadThatCannotStartFailsInit)
{
    host_thread_fail_creates_for_tests(1);
    EXPECT_EQ(call(cellAudioInit), CELL_AUDIO_ERROR_AUDIOSYSTEM);
    // Switched off before the checks, so that the second Init below can create its thread.
    host_thread_fail_creates_for_tests(0);
    // The device is opened before the thread is created, so the failed Init has one to give back.
    EXPECT_EQ(dev.opens.load(), 1);
    EXPECT_EQ(dev.closes.load(), 1) << "the device of the failed Init is closed";
    EXPECT_EQ(call(cellAudioPortOpen, kParam, kOut), CELL_AUDIO_ERROR_NOT_INIT);
    EXPECT_EQ(call(cellAudioQuit), CELL_AUDIO_ERROR_NOT_INIT);
    ASSERT_EQ(call(cellAudioInit), 0u);
    open_port(2, 8);
    EXPECT_EQ(call(cellAudioQuit), 0u);
    EXPECT_EQ(dev.closes.load(), 2);
}
