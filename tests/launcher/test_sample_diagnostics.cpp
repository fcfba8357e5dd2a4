// The renderer's diagnostics on the sample, through the launcher, in two runs
// (each switch family that writes pictures in one, the report lines in the
// other): a frame capture of one of the turning frames (its manifest as a
// golden text, its back buffer as the frames scene's picture), a burst of
// screenshots by flip, rt_save.bmp of the inset, and the PERF, RSX_PROF and
// RSX_STALL_DBG lines by pattern.
#include "tests/kit/rgb_picture.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int k_exit_code = 7;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::string& d, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

// A 24-bit bitmap as the renderer writes it (rows bottom first, padded to 4).
bool read_bmp(const std::string& path, rgb_picture* p)
{
    const std::string d = read_file(path);
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M' || (le32(d, 28) & 0xFFFF) != 24)
        return false;
    const uint32_t off = le32(d, 10);
    const int32_t w = static_cast<int32_t>(le32(d, 18)), h = static_cast<int32_t>(le32(d, 22));
    if (w <= 0 || h <= 0)
        return false;
    const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
    if (d.size() < off + row * size_t(h))
        return false;
    p->w = uint32_t(w);
    p->h = uint32_t(h);
    p->px.resize(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; ++y) {
        const char* src = d.data() + off + row * size_t(h - 1 - y);
        uint8_t* dst = p->px.data() + size_t(y) * size_t(w) * 3;
        for (int32_t x = 0; x < w; ++x) {
            dst[3 * x] = uint8_t(src[3 * x + 2]);
            dst[3 * x + 1] = uint8_t(src[3 * x + 1]);
            dst[3 * x + 2] = uint8_t(src[3 * x]);
        }
    }
    return true;
}

// Pixels of `a` and of `b` placed at (x0, y0) in it that differ by more than
// `tolerance` in a channel.
size_t pixels_beyond(const rgb_picture& a, const rgb_picture& b, uint32_t x0, uint32_t y0, int tolerance)
{
    size_t n = 0;
    for (uint32_t y = 0; y < b.h; ++y)
        for (uint32_t x = 0; x < b.w; ++x)
            for (int k = 0; k < 3; ++k) {
                const int d = int(a.px[(size_t(y0 + y) * a.w + x0 + x) * 3 + k]) - int(b.px[(size_t(y) * b.w + x) * 3 + k]);
                if (d > tolerance || d < -tolerance) {
                    ++n;
                    break;
                }
            }
    return n;
}

// The replay numbers a capture names (which replay of the run a turning
// frame is depends on how many replays the earlier scenes took).
std::string without_frame_numbers(const std::string& manifest)
{
    static const std::regex frame("(frame_count|last)=[0-9]+");
    return std::regex_replace(manifest, frame, "$1=N");
}

struct sample_run {
    TempDir tmp;
    std::string build;
    subprocess_result r;
};

// The sample through the launcher with the switches set.
void run_sample(sample_run* s, std::vector<std::pair<std::string, std::string>> env)
{
    s->build = s->tmp.path() + "/build";
    fs::create_directories(s->build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", s->build + "/game", fs::copy_options::recursive);
    subprocess_options opt;
    opt.set_env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", s->tmp.path() + "/audio.raw"},
                   {"PS3_LANG", "fr"}, {"TZ", "UTC"}};
    opt.set_env.insert(opt.set_env.end(), env.begin(), env.end());
    for (const char* v : {"PS3_VFS_ROOT", "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT",
                          "PS3_DEV_FLASH", "PS3_TITLE", "PS3_VERBOSE", "PS3_ARGV", "PS3_BOOT_PATH", "RT_EXIT_TRACE",
                          "PS3_NO_AUDIO", "PS3_MUTE", "AUDIO_WAV", "RSX_CAP_TEX", "RSX_CAP_SECS", "RTT_SAVERT_AFTER",
                          "RTT_SAVERT_SKIP"})
        opt.unset_env.push_back(v);
    s->r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", s->build}, opt);
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& head)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

} // namespace

// RSX_CAP at replay 45, a burst at flips 40, 42 and 44, and RTT_SAVERT of the
// inset once 60 replays passed: all inside the 60 turning frames (replays 15
// to 74, flips 18 to 77 on a quiet machine) whatever the earlier scenes took.
TEST(SampleDiagnostics, ACaptureABurstAndTheInsetsSaveOfTheTurningFrames)
{
    sample_run s;
    const std::string cap = "/cap", shots = "/shots";
    TempDir dirs;
    fs::create_directories(dirs.path() + shots);
    run_sample(&s, {{"RSX_CAP", "45"},
                    {"RSX_CAP_DIR", dirs.path() + cap},
                    {"RSX_SHOT", dirs.path() + shots},
                    {"RSX_SHOT_FLIPS", "40:46:2"},
                    {"RTT_SAVERT", "1000000"}});
    ASSERT_EQ(s.r.exit_code, k_exit_code) << s.r.err;
    EXPECT_NE(s.r.out.find("[sample] turning frames: 60 frames turned, 60 releases seen\n"), std::string::npos);

    // The capture: one folder, its manifest as the golden text says, the back
    // buffer the frames scene's picture but for the inset, which the title
    // port composes at the flip after the capture.
    const std::string frame = dirs.path() + cap + "/frame_00";
    const std::string manifest = read_file(frame + "/manifest.txt");
    const std::string golden =
        read_file(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_turning_manifest.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(without_frame_numbers(manifest), golden);
    EXPECT_EQ(lines_starting(s.r.err, "[RSXCAP] frame ").size(), 1u) << s.r.err;
    rgb_picture want, back, inset, saved;
    ASSERT_TRUE(read_png(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_frames_1280x720.png", &want));
    ASSERT_TRUE(read_bmp(frame + "/backbuffer.bmp", &back));
    ASSERT_TRUE(read_bmp(frame + "/rt_01000000.bmp", &inset));
    ASSERT_EQ(back.w, want.w);
    ASSERT_EQ(back.h, want.h);
    ASSERT_EQ(inset.w, 256u);
    ASSERT_EQ(inset.h, 256u);
    rgb_picture composed = back;
    for (uint32_t y = 0; y < inset.h; ++y)
        std::memcpy(&composed.px[size_t(y) * back.w * 3], &inset.px[size_t(y) * inset.w * 3], size_t(inset.w) * 3);
    EXPECT_EQ(pixels_beyond(want, composed, 0, 0, 2), 0u) << "drivers may round a little differently";

    // rt_save.bmp (in the launcher's folder): the inset.
    ASSERT_TRUE(read_bmp(s.build + "/rt_save.bmp", &saved)) << s.r.out;
    ASSERT_EQ(saved.w, 256u);
    ASSERT_EQ(saved.h, 256u);
    EXPECT_EQ(pixels_beyond(want, saved, 0, 0, 2), 0u);
    EXPECT_EQ(saved.px, inset.px);
    EXPECT_EQ(lines_starting(s.r.out, "[D3D12] wrote rt_save.bmp (256x256 dxgi=28)").size(), 1u) << s.r.out;

    // The burst: one shot at each step, each the frame's whole back buffer.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dirs.path() + shots))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    const char* flips[] = {"burst_000040_", "burst_000042_", "burst_000044_"};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i].rfind(flips[i], 0), 0u);
        rgb_picture shot;
        ASSERT_TRUE(read_bmp(dirs.path() + shots + "/" + names[i], &shot));
        EXPECT_EQ(shot.w, 1280u);
        EXPECT_EQ(shot.h, 720u);
    }
}

// PERF=1, RSX_PROF=1 and RSX_STALL_DBG=1 in one run: their lines as the
// reports format them, as often as the turning frames give them cause.
TEST(SampleDiagnostics, ThePerfProfileAndStallLinesOfTheTurningFrames)
{
    sample_run s;
    run_sample(&s, {{"PERF", "1"}, {"RSX_PROF", "1"}, {"RSX_STALL_DBG", "1"}});
    ASSERT_EQ(s.r.exit_code, k_exit_code) << s.r.err;
    const std::regex perf(R"(\[PERF\] N fps \| tex Ns \(N%, N calls\) \| vtx Ns \(N%, Nk verts\) \| render_frame Ns )"
                          R"(\(N%\) \| prepass Ns \(N%\) \[srv Ns N% \| pso Ns N% N calls N MISS NKB hashed\] \| )"
                          R"(guest -?Ns \(-?N%\))");
    const auto numbers = [](std::string line) {
        static const std::regex n(R"([0-9]+(\.[0-9]+)?)");
        return std::regex_replace(line, n, "N");
    };
    const std::vector<std::string> perf_lines = lines_starting(s.r.err, "[PERF] ");
    EXPECT_GE(perf_lines.size(), 60u / 20) << "a line every 20 replays";
    for (const std::string& line : perf_lines)
        EXPECT_TRUE(std::regex_match(numbers(line), perf)) << line;

    const std::regex prof(
        R"(\[RSX_PROF\] Ns N frames \(N fps\) N rf, N draws/frame rendered, N recorded \| ms/frame: rf N \[gpuwait N )"
        R"(body N tail N\] submit N present N nextwait N \| record N clear N flipcb N bpresent N \| drain N \(N passes, )"
        R"(N/frame; stop caught-up N flip N park N sema N report N other N\) lockwait N idle N \| shaders: N compiled N )"
        R"(ms, N mem hits, N disk hits; N PSOs N ms \| samplers N \| full N)");
    const std::vector<std::string> prof_lines = lines_starting(s.r.err, "[RSX_PROF] ");
    EXPECT_GE(prof_lines.size(), 1u) << "a line every 2 s";
    for (const std::string& line : prof_lines)
        EXPECT_TRUE(std::regex_match(numbers(line), prof)) << line;
    EXPECT_EQ(lines_starting(s.r.err, "[RSX_CACHE] flip ").size(), prof_lines.size());
    EXPECT_EQ(lines_starting(s.r.err, "[RSX_CACHE3] ix batches ").size(), prof_lines.size());
    EXPECT_EQ(lines_starting(s.r.err, "[RSX_PROF2]").size(), 0u);

    const std::regex stall(R"(\[STALL\] status stage=\S+ hb_age=[0-9]+ flips=[0-9]+ frames=[0-9]+ pending=[0-9]+ )"
                           R"(put=0x[0-9A-F]+ get=0x[0-9A-F]+ .*)");
    const std::vector<std::string> stall_lines = lines_starting(s.r.err, "[STALL] status ");
    EXPECT_GE(stall_lines.size(), 1u) << s.r.err;
    for (const std::string& line : stall_lines)
        EXPECT_TRUE(std::regex_match(line, stall)) << line;
}
