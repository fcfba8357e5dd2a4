// The SDL2 audio queue on SDL's clocked drivers without sound hardware: frames
// queue and drain in real time, and the disk driver's file holds what was
// submitted, bit for bit.
#include "runtime/host/host_audio_device.h"
#include "runtime/host/host_clock.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Opens the audio queue on SDL drivers picked through the environment, submits float frames and
// watches the queued count fall. The variables are set before each open, because the driver is
// chosen there, and stay set until the device is closed. One test checks the pace, one the written
// samples, one the reason given when opening fails.
TEST(HostAudioDevice, DummyDriverDrainsTheQueueInRealTime)
{
    EnvGuard env{{"SDL_AUDIODRIVER", "dummy"}};
    char why[160] = {};
    host_audio_device* d = host_audio_open(48000, 2, 2880, why, sizeof why);
    ASSERT_NE(d, nullptr) << why;
    EXPECT_STREQ(host_audio_driver(d), "dummy");
    EXPECT_EQ(host_audio_buffer_frames(d), 2880u);
    std::vector<float> frames(2 * 4800, 0.25f);
    ASSERT_TRUE(host_audio_submit(d, frames.data(), 4800, false));
    // The device may already have taken some of the 4800 frames, so the count is checked as a
    // range.
    const int64_t queued = host_audio_queued_frames(d);
    EXPECT_GT(queued, 0);
    EXPECT_LE(queued, 4800);
    host_sleep_ms(60);
    EXPECT_LT(host_audio_queued_frames(d), queued);
    host_audio_close(d);
}

TEST(HostAudioDevice, DiskDriverWritesTheSubmittedFrames)
{
    TempDir dir;
    const std::string file = dir.path() + "/out.raw";
    EnvGuard env{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file.c_str()}, {"SDL_DISKAUDIODELAY", "0"}};
    host_audio_device* d = host_audio_open(48000, 2, 2880, nullptr, 0);
    ASSERT_NE(d, nullptr);
    std::vector<float> frames(2 * 512);
    // The samples run from 1/2048 to 1024/2048. None is zero, so the first non-zero value in the
    // file marks their start, and each is exact in a float.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<float>(i + 1) / 2048.0f;
    ASSERT_TRUE(host_audio_submit(d, frames.data(), 512, false));
    ASSERT_TRUE(host_audio_submit(d, frames.data(), 256, true));   // silent: zeros of the same length
    const uint64_t until = host_clock_ms() + 2000;
    while (host_audio_queued_frames(d) > 0 && host_clock_ms() < until)
        host_sleep_ms(2);
    // Closed before the file is read, so that the driver has finished writing it.
    host_audio_close(d);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<float> got;
    float v;
    while (std::fread(&v, 4, 1, f) == 1)
        got.push_back(v);
    std::fclose(f);
    // The device may play silence before the first frames arrive.
    size_t at = 0;
    while (at < got.size() && got[at] == 0.0f)
        ++at;
    // After the 1024 samples come the silent submission's 256 frames of two channels, 512 zeros.
    ASSERT_GE(got.size(), at + frames.size() + 512) << got.size();
    EXPECT_EQ(std::memcmp(got.data() + at, frames.data(), frames.size() * 4), 0);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(got[at + frames.size() + i], 0.0f) << i;
}

TEST(HostAudioDevice, NoDeviceTellsWhy)
{
    EnvGuard env{{"SDL_AUDIODRIVER", "no-such-driver"}};
    char why[160] = {};
    EXPECT_EQ(host_audio_open(48000, 2, 2880, why, sizeof why), nullptr);
    EXPECT_NE(why[0], '\0');
}

} // namespace
