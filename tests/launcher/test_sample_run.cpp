// The README's run command on the sample title: the launcher boots the sample's
// entry, which writes a console line, calls firmware imports and ends the
// process with sys_process_exit(7); standard output matches the golden text
// (with the build folder written as <build>). Its sound goes to SDL's disk
// driver and the WAV copy, whose mixed frames are checked bit for bit. The
// save scene's folder is checked file by file, and the trophies scene's file.
#include "runtime/sysutil/ps3_psf.h"
#include "samples/sample_title.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The mix of one block of the audio scene's ports: its 2-channel pattern (port
// 0), its 8-channel pattern downmixed (port 1), or both, summed as the mixer
// sums them (port 0 first).
std::vector<float> audio_block(bool stereo, bool surround)
{
    std::vector<float> out(512, 0.0f);
    for (uint32_t k = 0; k < 256; ++k) {
        if (stereo) {
            out[2 * k] += std::bit_cast<float>(sample_audio_stereo(2 * (k % 16)));
            out[2 * k + 1] += std::bit_cast<float>(sample_audio_stereo(2 * (k % 16) + 1));
        }
        if (surround) {
            float f[8];
            for (uint32_t c = 0; c < 8; ++c)
                f[c] = std::bit_cast<float>(sample_audio_surround(8 * (k % 4) + c));
            const float centre = f[2] * 0.707f + f[3] * 0.5f;
            out[2 * k] += f[0] + centre + f[4] * 0.5f + f[6] * 0.3f;
            out[2 * k + 1] += f[1] + centre + f[5] * 0.5f + f[7] * 0.3f;
        }
    }
    return out;
}

// Every block of the WAV copy is silence or one of the three mixes; the ports'
// eight blocks each lie in one run (the two ports may start a block apart).
void check_wav(const std::string& wav)
{
    ASSERT_GE(wav.size(), 44u);
    ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
    uint32_t riff = 0, data = 0;
    std::memcpy(&riff, wav.data() + 4, 4);
    std::memcpy(&data, wav.data() + 40, 4);
    EXPECT_EQ(wav.size(), 44u + data);
    EXPECT_EQ(riff, data + 36);
    ASSERT_EQ(data % 2048, 0u);
    const std::vector<float> mixes[4] = {std::vector<float>(512, 0.0f), audio_block(true, false),
                                         audio_block(false, true), audio_block(true, true)};
    std::vector<int> kinds;
    for (uint32_t at = 44; at < wav.size(); at += 2048) {
        int kind = -1;
        for (int m = 0; m < 4 && kind < 0; ++m)
            if (std::memcmp(wav.data() + at, mixes[m].data(), 2048) == 0)
                kind = m;
        ASSERT_GE(kind, 0) << "block " << (at - 44) / 2048 << " is no mix of the scene's ports";
        kinds.push_back(kind);
    }
    for (int port_bit : {1, 2}) {
        int first = -1, last = -1, count = 0;
        for (int i = 0; i < static_cast<int>(kinds.size()); ++i) {
            if (kinds[i] & port_bit) {
                first = first < 0 ? i : first;
                last = i;
                ++count;
            }
        }
        EXPECT_EQ(count, static_cast<int>(kSampleAudioBlocks)) << "port bit " << port_bit;
        EXPECT_EQ(last - first + 1, count) << "port bit " << port_bit;
    }
}

// The renderer's first ten "[D3D12] bind_texture" lines reach standard output
// from the frame clock's thread, so where they fall among the title's lines
// depends on timing; they are taken out (in their order) before the comparison.
constexpr const char* k_bind_prefix = "[D3D12] bind_texture(";
std::string take_bind_lines(const std::string& out, std::vector<std::string>* lines)
{
    std::string rest;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        if (line.rfind(k_bind_prefix, 0) == 0)
            lines->push_back(line);
        else
            rest += line;
        at = end;
    }
    return rest;
}

TEST(SampleRun, TakingOutTheBindLinesKeepsEveryOtherLineInItsOrder)
{
    std::vector<std::string> lines;
    const std::string rest = take_bind_lines(
        "a\n[D3D12] bind_texture(unit=0, x)\nb [D3D12] bind_texture(\n[D3D12] bind_texture(unit=1, y)\nc", &lines);
    EXPECT_EQ(rest, "a\nb [D3D12] bind_texture(\nc");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[D3D12] bind_texture(unit=0, x)\n", "[D3D12] bind_texture(unit=1, y)\n"}));
}

TEST(SampleRun, BootsTheEntryAndMatchesTheGoldenOutput)
{
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);
    // The firmware folder the launcher finds beside the game: the text-and-pictures scene's fonts.
    fs::create_directories(build + "/dev_flash");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/dev_flash", build + "/dev_flash", fs::copy_options::recursive);

    subprocess_options opt;
    opt.set_env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", tmp.path() + "/audio.raw"},
                   {"AUDIO_WAV", tmp.path() + "/mix.wav"}, {"PS3_LANG", "fr"}, {"TZ", "UTC"}};
    for (const char* v : {"MSGDIALOG_ANSWER", "MSGDIALOG_NOBUTTON_WAITS", "PS3_DISCGAME_BOOT", "PS3_VFS_ROOT", "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT",
                          "PS3_DEV_FLASH", "PS3_TITLE", "PS3_VERBOSE", "PS3_ARGV", "PS3_BOOT_PATH", "RT_EXIT_TRACE",
                          "PS3_NO_AUDIO", "PS3_MUTE", "PS3_NET_ONLINE", "RELM_SERVER", "PS3_NP_ONLINE_ID"})
        opt.unset_env.push_back(v);
    const std::time_t started = std::time(nullptr);
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build}, opt);
    const std::time_t ended = std::time(nullptr);
    EXPECT_EQ(r.exit_code, kSampleExitCode) << r.err;
    const std::string golden = read_file(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_run.txt");
    std::vector<std::string> binds;
    EXPECT_EQ(take_bind_lines(replace_all(r.out, build, "<build>"), &binds), golden);
    // The textures scene's units in the order its first frame binds them: the
    // checker (the inset's quad, then the display's two), the R5G6B5 strip, DXT1,
    // DXT5, G8B8, the small texture once per wrap mode, the cube map; the ten
    // lines end there.
    const std::vector<std::string> want_binds = {
        "[D3D12] bind_texture(unit=0, offset=0x2001000, fmt=0x85, 64x64)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2007000, fmt=0xA4, 64x8)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008000, fmt=0x86, 8x8)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008100, fmt=0x88, 8x8)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008200, fmt=0xAB, 8x8)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008400, fmt=0xA5, 4x4)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008400, fmt=0xA5, 4x4)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008400, fmt=0xA5, 4x4)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008400, fmt=0xA5, 4x4)\n",
        "[D3D12] bind_texture(unit=0, offset=0x2008800, fmt=0x85, 8x8)\n",
    };
    EXPECT_EQ(binds, want_binds);
    check_wav(read_file(tmp.path() + "/mix.wav"));
    EXPECT_NE(r.err.find("[ppu] loaded 12 PT_LOAD segments, entry OPD 0x00020000\n"), std::string::npos) << r.err;
    // The exit trace's last line: sys_process_exit's road ends with the code.
    const std::string detach = "process detach (ExitProcess path) exit code=7 (0x7)\n";
    ASSERT_GE(r.err.size(), detach.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - detach.size()), detach) << r.err;

    // The save scene's folder: PARAM.SFO in its save form with the title's
    // parameters, PARAM.PFD naming the secure file, each file's bytes, nothing
    // else (no temporary file) and nothing outside the save root.
    const std::string saves = build + "/savedata/dev_hdd0/home/00000001/savedata";
    const std::string slot = saves + "/" + kSampleSaveDir;
    ASSERT_EQ(fs::file_size(slot + "/PARAM.SFO"), 2736u);
    psf_save_params params{};
    ps3_psf_read_save((slot + "/PARAM.SFO").c_str(), &params);
    EXPECT_STREQ(params.title, kSampleSaveTextTitle.text);
    EXPECT_STREQ(params.sub_title, kSampleSaveTextSubTitle.text);
    EXPECT_STREQ(params.detail, kSampleSaveTextDetail.text);
    EXPECT_STREQ(params.list_param, kSampleSaveTextListParam.text);
    std::string data(kSampleSaveDataSize, '\0');
    for (uint32_t i = 0; i < kSampleSaveDataSize; ++i)
        data[i] = static_cast<char>(i & 0xFF);
    EXPECT_EQ(read_file(slot + "/DATA.BIN"), data);
    EXPECT_EQ(read_file(slot + "/NOTE.TXT"), kSampleSaveTextNote.text);
    EXPECT_EQ(read_file(slot + "/ICON0.PNG"), kSampleSaveTextIcon.text);
    EXPECT_EQ(read_file(slot + "/PARAM.PFD"), "DATA.BIN\n");
    size_t files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(slot)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 5u) << "PARAM.SFO, PARAM.PFD and the three files";
    size_t folders = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(saves)) {
        (void)e;
        ++folders;
    }
    EXPECT_EQ(folders, 1u) << "the missing folder's load and the refused name made none";
    EXPECT_FALSE(fs::exists(build + "/savedata/dev_hdd0/home/00000001/NPWZ37012-ESCAPE"));

    // The trophies scene's file under the save root: trophies 3 and 7 in ID
    // order, each with its unlock time in host seconds (taken during the run),
    // nothing else in the folder (no temporary file), and nothing of the
    // communication ID that would have climbed out of it.
    const std::string trophies = build + "/savedata/trophies";
    const std::string text = read_file(build + "/savedata/" + kSampleNpTrophyFile);
    std::vector<long long> times;
    const std::string key = "\"timestamp\": ";
    std::string shape = text;
    for (size_t at = shape.find(key); at != std::string::npos; at = shape.find(key, at + key.size())) {
        const size_t digits = at + key.size();
        const size_t end = shape.find_first_not_of("0123456789", digits);
        ASSERT_NE(end, digits) << text;
        times.push_back(std::stoll(shape.substr(digits, end - digits)));
        shape.replace(digits, end - digits, "T");
    }
    EXPECT_EQ(shape, "{\n  \"trophies\": [\n"
                     "    { \"id\": 3, \"timestamp\": T },\n"
                     "    { \"id\": 7, \"timestamp\": T }\n"
                     "  ]\n}\n");
    ASSERT_EQ(times.size(), 2u) << text;
    for (long long t : times) {
        EXPECT_GE(t, static_cast<long long>(started));
        EXPECT_LE(t, static_cast<long long>(ended));
    }
    std::vector<std::string> trophy_files;
    for (const fs::directory_entry& e : fs::directory_iterator(trophies))
        trophy_files.push_back(e.path().filename().string());
    EXPECT_EQ(trophy_files, std::vector<std::string>{"NPWR37012.json"});
    for (const std::string& p : {build + "/x.json", build + "/savedata/x.json", tmp.path() + "/x.json"})
        EXPECT_FALSE(fs::exists(p)) << p;
}


// The lines the patches scene prints at the default (stock) and at
// ZFL_FPS=60 with ZFL_FPS_PACE=frames: at 60 every other frame, the first
// among them, is an in-between frame, on which the three sites are skipped and
// the pacer's site passes r4 = 0; the K and fraction words hold 2.0f, the
// divisor the fixed cadence's 2.
constexpr const char* k_patches_frames =
    "[sample] patches: cellPadInit 0; 12 frames, each a read of port 0 (the last 0), four calls and a flip (the last "
    "0)\n";
constexpr const char* k_patches_at_60 =
    "[sample] patches: calls returning to 0x1AFF0 6, 0x1B078 6, 0x1B0A4 6 and 0x9D58BC 12 times\n"
    "[sample] patches: r4 at the call returning to 0x9D58BC, one bit per frame, the first highest: 0x555\n"
    "[sample] patches: K words 0x40000000 and 2, fraction word 0x40000000, divisor 2\n";

std::vector<std::string> split(const std::string& line, char by)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == by)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The README's frame-rate run with a frame log: the scene's lines, the patch's
// lines on standard error, and one log line per frame of the scene. The ms
// column is the host's clock and left out; the flip requests the other scenes
// made before are not the scene's, so the flip column is checked against
// itself: one more each frame, and the logic flips behind it by the in-between
// frames so far. The live-draw switch is on too, and changes nothing but its
// display-buffer lines.
TEST(SampleRun, AtSixtyFramesWithFixedCadenceTheInBetweenFramesSkipTheThreeSites)
{
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);
    const std::string log = tmp.path() + "/fps.csv";
    subprocess_options opt;
    opt.set_env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", tmp.path() + "/audio.raw"},
                   {"ZFL_FPS", "60"}, {"ZFL_FPS_PACE", "frames"}, {"ZFL_FPS_LOG", log},
                   // The live-draw switch on as well: the walker feeds every word to a renderer
                   // that was never started, and the frames stay as they are.
                   {"RSX_LIVE_DRAW", "1"}};
    for (const char* v : {"ZFL_FPS_MENUS", "ZFL_FPS_UI", "ZFL_FPS_DEBUG", "PS3_VFS_ROOT", "PS3_HDD0_ROOT",
                          "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT", "PS3_TITLE", "PS3_ARGV",
                          "PS3_BOOT_PATH", "AUDIO_WAV"})
        opt.unset_env.push_back(v);
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build}, opt);
    EXPECT_EQ(r.exit_code, kSampleExitCode) << r.err;
    EXPECT_NE(r.out.find(std::string(k_patches_frames) + k_patches_at_60), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[fps] ZFL_FPS=60: logic 30 Hz, frames interpolated (fixed cadence, K=2), course only\n"),
              std::string::npos) << r.err;
    const std::string on = "[fps] seq=0x49 fps=30: interpolation on\n";
    const size_t at = r.err.find(on);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(on, at + 1), std::string::npos) << "the guard switched on once";
    EXPECT_EQ(r.err.find("interpolation off"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[live-draw] display buffer 0 = loc0:0x00100000 pitch=5120 1280x720\n"
                         "[live-draw] display buffer 1 = loc0:0x00A00000 pitch=5120 1280x720\n"),
              std::string::npos) << r.err;

    const std::vector<std::string> lines = split(read_file(log), '\n');
    ASSERT_EQ(lines.size(), 1 + kSamplePatchesFrames + 1) << "the header, a line per frame, the end";
    EXPECT_EQ(lines[0], "ms,flip,logic_flips,S,D,M,seq,rclock,rfps,slow,phase");
    EXPECT_EQ(lines.back(), "");
    unsigned long first_flip = 0, between = 0;
    for (uint32_t frame = 0; frame < kSamplePatchesFrames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1) + ": " + lines[1 + frame]);
        const std::vector<std::string> c = split(lines[1 + frame], ',');
        ASSERT_EQ(c.size(), 11u);
        const bool in_between = frame % 2 == 0;
        between += in_between ? 1 : 0;
        EXPECT_EQ(c[3], in_between ? "1" : "0");   // S
        EXPECT_EQ(c[4], "2");                      // D
        EXPECT_EQ(c[5], "2.0000");                 // M
        EXPECT_EQ(c[6], "73");                     // seq: 0x49, on a course
        EXPECT_EQ(c[8], "30");                     // rfps
        const unsigned long flip = std::stoul(c[1]);
        if (frame == 0)
            first_flip = flip;
        EXPECT_EQ(flip, first_flip + frame);
        EXPECT_EQ(flip - std::stoul(c[2]), between);
    }
}

// Lines of a run's standard error that start with the prefix, in their order.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : split(text, '\n'))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The README's tweak-file run: a boot tweak into the sequence object, a frame
// tweak through its pointer while the mode byte is 0, a watch on the flip word,
// a dump of the sequence object from flip 3 and the 0x1C0C8 guard on; the
// expand aspect on a 2560x1080 window (k = 2.37 / 1.78 = 1.3333); and a
// scripted Cross press at logic flip 0, which the pads scene's first read
// sees. The flip count the earlier scenes leave is theirs: the scene's frames
// are checked against the first of them.
TEST(SampleRun, WithATweakFileTheExpandAspectAndAScriptedPressTheScenesShowTheirEffects)
{
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);
    const std::string dump = tmp.path() + "/sequence.bin";
    const std::string tweaks = tmp.path() + "/tweaks.json";
    {
        std::ofstream f(tweaks, std::ios::binary);
        f << "// the sample's tweaks\n"
             "{\n"
             "  \"tweaks\": [\n"
             "    {\"name\": \"tag\", \"addr\": \"0x00DB8DC8\", \"value\": \"0x5EC0B007\", \"when\": \"boot\"},\n"
             "    {\"name\": \"course\", \"addr\": \"[0x00DB8D68] + 12\", \"value\": 0x4A,\n"
             "     \"if\": {\"addr\": 0x00DB8D84, \"type\": \"u8\", \"eq\": 0}}\n"
             "  ],\n"
             "  \"watch\": [{\"name\": \"flip\", \"addr\": \"0x00DB8D80\"}],\n"
             "  \"dumps\": [{\"addr\": \"[0x00DB8D68]\", \"len\": 16, \"file\": \"" << dump << "\", \"at_flip\": 3}],\n"
             "  \"insn\": [{\"addr\": \"0x0001C0C8\"}]\n"
             "}\n";
    }
    subprocess_options opt;
    opt.set_env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", tmp.path() + "/audio.raw"},
                   {"ZFL_TWEAKS", tweaks}, {"RSX_ASPECT", "expand"}, {"PAD_CLOCK", "flips"},
                   {"PAD_SCRIPT", "0:0x4000"}};
    for (const char* v : {"ZFL_FPS", "ZFL_WIDECULL", "ZFL_WIDECULL_K", "ZFL_WIDECULL_AB", "PAD_FILE", "PAD_STICK",
                          "PAD_SWEEP", "PAD_AUTOPRESS", "PAD_SCRIPT_HOLD", "ZARN_INJECT_PAD", "PS3_VFS_ROOT",
                          "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT", "PS3_TITLE",
                          "PS3_ARGV", "PS3_BOOT_PATH", "AUDIO_WAV"})
        opt.unset_env.push_back(v);
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build,
                                          "--width", "2560", "--height", "1080"}, opt);
    EXPECT_EQ(r.exit_code, kSampleExitCode) << r.err;

    // Cross (bit 6 of the second digital word) held from the first read.
    EXPECT_NE(r.out.find("[cellPad] PAD_SCRIPT t=0.0s press 0x4000\n"
                         "[sample] pads: cellPadInit(1) -> 0, a second cellPadInit -> 0x80121103, "
                         "cellPadGetData(port 7) -> 0x80121102\n"
                         "[sample] pads: port 0 idle: length 8, digital words 0x0 0x40 (0)\n"),
              std::string::npos) << r.out;
    // The stock frames; the guarded load gives 0x34, the other stays 0x36; k in the culling word.
    EXPECT_NE(r.out.find(std::string(k_patches_frames) +
                         "[sample] patches: calls returning to 0x1AFF0 12, 0x1B078 12, 0x1B0A4 12 and 0x9D58BC 12 times\n"
                         "[sample] patches: r4 at the call returning to 0x9D58BC, one bit per frame, the first highest: "
                         "0xFFF\n"
                         "[sample] patches: K words 0x00000000 and 0, fraction word 0x00000000, divisor 2\n"
                         "[sample] patches: r4 0x34 at 0x1C0C8 and 0x36 at 0x1C4C8, k word 0x3FAAAAAB\n"),
              std::string::npos) << r.out;

    EXPECT_EQ(lines_starting(r.err, "[widecull]"),
              (std::vector<std::string>{"[widecull] RSX_ASPECT=expand: culling aspect x k (k word 0x00D9C1F8)",
                                        "[widecull] k = 1.3333"}));

    const std::vector<std::string> tw = lines_starting(r.err, "[TWEAK]");
    ASSERT_GE(tw.size(), 5u) << r.err;
    const std::vector<std::string> head(tw.begin(), tw.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{
        "[TWEAK] ZFL_TWEAKS=" + tweaks + ": 2 tweaks, 1 dumps, 1 insn entries",
        "[TWEAK]   #0 'tag' 0x00DB8DC8 u32 = 1.58968628e+09 when=boot flips[0,0)",
        "[TWEAK]   #1 'course' [0x00DB8D68] + 12 u32 = 74 when=frame flips[0,0) (conditional)",
        "[TWEAK] insn 0x0001C0C8 38800036 -> 38800034 guard ON (boot sequence FIRST -> DBG_START_MENU; live only in a "
        "build lifted with its --insn-patches line)",
        "[TWEAK] boot 'tag' 0x00DB8DC8=0x00DB8DC8 u32 0x0 -> 0x5EC0B007 (flip 0)"}));
    // The first tick writes the course once (the title leaves it), reads the
    // flip word before the scene's first frame and takes the dump; then one
    // watch line per frame, on the frame's flip (after the text-and-pictures
    // scene's flips, which come between).
    ASSERT_EQ(tw.size(), 5u + 3u + kSamplePatchesFrames) << r.err;
    const std::string first = tw[5].substr(tw[5].rfind(" (flip "));
    const unsigned long flip = std::stoul(first.substr(7));
    EXPECT_GE(flip, 3u) << "the dump waits for flip 3";
    EXPECT_EQ(tw[5], "[TWEAK] frame 'course' [0x00DB8D68] + 12=0x00DB8DCC u32 0x49 -> 0x4A" + first);
    EXPECT_EQ(tw[6], "[TWEAK] watch 'flip' 0x00DB8D80 = 0xFFFFFFFF" + first);
    EXPECT_EQ(tw[7], "[TWEAK] dump 0x00DB8DC0+0x10 -> " + dump + first);
    for (uint32_t frame = 0; frame < kSamplePatchesFrames; ++frame) {
        char want[96];
        std::snprintf(want, sizeof want, "[TWEAK] watch 'flip' 0x00DB8D80 = 0x%X (flip %lu)", frame,
                      flip + kSampleFontsFrames + frame);
        EXPECT_EQ(tw[8 + frame], want);
    }

    // The sequence object: the boot tweak's word at +8, the frame tweak's at +12.
    const std::string want_dump("\0\0\0\0\0\0\0\0\x5E\xC0\xB0\x07\0\0\0\x4A", 16);
    EXPECT_EQ(read_file(dump), want_dump);
}

} // namespace
