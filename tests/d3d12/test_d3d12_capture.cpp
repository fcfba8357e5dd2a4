// Frame captures on the trace executor: which replays RSX_CAP and its filters
// choose, the manifest of a known batch, its limits (4096 operations, 96
// textures), the raw texture ranges and the vertex lines bounded by what the
// batch wrote.
#include "runtime/d3d12/d3d12_dumps.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "tests/d3d12/d3d12_replay_fixture.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_text(const std::string& p)
{
    // Binary mode keeps line ends as they were written, which the exact manifest comparison needs.
    // A file that cannot be opened reads as an empty string, so the caller's comparison fails
    // instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> v;
    // Iterating over a directory that does not exist would throw; an empty list lets the test
    // report what it expected.
    if (!std::filesystem::exists(dir))
        return v;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before tests compare them or take
    // the first and last.
    std::sort(v.begin(), v.end());
    return v;
}

// The frame numbers of the "[RSXCAP] frame N" lines.
std::vector<uint64_t> captured_frames(const std::string& err)
{
    std::vector<uint64_t> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long f = 0;
        // sscanf returns the number of converted values, so a line counts when its prefix matches
        // and a number follows. Lines of other kinds return 0 or EOF and are skipped.
        if (std::sscanf(line.c_str(), "[RSXCAP] frame %llu ->", &f) == 1)
            out.push_back(f);
    }
    return out;
}

// Every test follows one path: set the switches, reset the runtime, start the renderer, add
// records, empty the batch, and then run the capture step for chosen frame numbers. The results
// are the lines on standard error and the files below `dir`. Because the frame number is stored by
// hand, hundreds of frames can pass without a real replay for each.
class D3d12Capture : public D3d12ReplayTest {
protected:
    void SetUp() override
    {
        D3d12ReplayTest::SetUp();
        // Captures land in a temporary directory of the test. A test that starts a second run can
        // point the switch elsewhere.
        env_.set("RSX_CAP_DIR", dir.path().c_str());
    }
    // The batch's records stay in place after it was emptied: the capture
    // reads them with the record count the batch had.
    static void set_frame(uint64_t f) { d3d12_rd().d3d.frame_count.store(f); }
    // Calls the capture step once per frame from..to with a batch of `records`.
    std::string run_frames(uint64_t from, uint64_t to, uint32_t records = 1)
    {
        // Both ends of the range are included, and standard error is returned because the capture
        // lines are printed there.
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   for (uint64_t f = from; f <= to; ++f) {
                       // The number must be stored before the step runs, since that is what the
                       // step compares with RSX_CAP.
                       set_frame(f);
                       d3d12_capture_after_exec(0, records);
                   }
               }).err;
    }
    TempDir dir;
};

} // namespace

TEST_F(D3d12Capture, TheCaptureSwitchChoosesItsFrames)
{
    struct row {
        const char* cap;
        uint64_t to;
        std::vector<uint64_t> frames;
    };
    // The value reads as start, count and step. "100:2:10" takes 100 and 110; a zero count and
    // step still give one capture; a start of 0 begins at frame 200. In the last case the run ends
    // at 251, so the third frame is never reached.
    const row cases[] = {
        {"5", 300, {5}},
        {"0:3", 300, {200, 201, 202}},
        {"100:2:10", 300, {100, 110}},
        {"7:0:0", 300, {7}},
        {"250:3", 251, {250, 251}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.cap);
        env_.set("RSX_CAP", c.cap);
        // The reset follows the new switch value and precedes the start, so a case does not
        // inherit the captures already counted by the one before.
        runtime_reset_for_tests();
        started(64, 32);
        add_legacy();
        d3d12_batch_empty(true);
        EXPECT_EQ(captured_frames(run_frames(0, c.to)), c.frames);
        stop();
    }
}

TEST_F(D3d12Capture, TheFiltersVetoBatches)
{
    struct row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        // A plain function pointer, so the lambdas below cannot capture anything and build their
        // batch from the fixture's static helpers alone.
        void (*batch)();         // the batch each frame has
        uint32_t records;
        std::vector<uint64_t> frames;   // over frames 10..14, RSX_CAP=10:3
    };
    // An empty string counts as a set switch, and RSX_CAP_SURF is read as hexadecimal. The blend
    // filter compares the part of the key from bit 1 up: 1 | 5 << 1 is 11 and matches 5, while 1 |
    // 6 << 1 is 13 and does not. In the last case the same surface returns in every frame, so it
    // is new in frame 10 and not after.
    const row cases[] = {
        {"no filter", {}, [] { add_vp(0x100000); }, 1, {10, 11, 12}},
        {"below the records' minimum", {{"RSX_CAP_MINDRAWS", "2"}}, [] { add_vp(0x100000); }, 1, {}},
        {"empty batch", {}, [] {}, 0, {}},
        {"a display draw with NODISP", {{"RSX_CAP_NODISP", ""}}, [] { add_vp(0).rt_offset = 0; }, 1, {}},
        {"a surface that is drawn", {{"RSX_CAP_SURF", "100000"}},
         [] { add_vp(0x100000).surface_offset = 0x100000; }, 1, {10, 11, 12}},
        {"a surface that is not drawn", {{"RSX_CAP_SURF", "200000"}},
         [] { add_vp(0x100000).surface_offset = 0x100000; }, 1, {}},
        {"a surface only cleared", {{"RSX_CAP_SURF", "100000"}}, [] { add_clear().surface_offset = 0x100000; }, 1, {}},
        {"a blend key that matches", {{"RSX_CAP_SRCBLEND", "5"}}, [] { add_vp(0x100000).blend_key = 1 | 5 << 1; }, 1,
         {10, 11, 12}},
        {"a blend key that does not", {{"RSX_CAP_SRCBLEND", "5"}}, [] { add_vp(0x100000).blend_key = 1 | 6 << 1; },
         1, {}},
        {"only new surfaces", {{"RSX_SURF_LOG", ""}, {"RSX_CAP_NEWVP", ""}}, [] { add_vp(0x100000); }, 1, {10}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        // This guard lives for one pass of the loop, so the filters of one case are gone before
        // the next one starts.
        EnvGuard env;
        env.set("RSX_CAP", "10:3");
        for (const auto& [k, v] : c.env)
            env.set(k, v);
        runtime_reset_for_tests();
        started(64, 32);
        c.batch();
        d3d12_batch_empty(true);
        // Frames 13 and 14 lie past the three asked for and must stay uncaptured even when no
        // filter applies.
        EXPECT_EQ(captured_frames(run_frames(10, 14, c.records)), c.frames);
        stop();
    }
}

TEST_F(D3d12Capture, ABlendedBatchAlsoSelectsTheBatchAfterIt)
{
    env_.apply({{"RSX_CAP", "1:5"}, {"RSX_CAP_SRCBLEND", "3"}});
    runtime_reset_for_tests();
    started(64, 32);
    std::string err;
    for (uint64_t f = 1; f <= 6; ++f) {
        draw_record& r = add_vp(0x100000);
        // Frames 2 and 5 get the key 1 | 3 << 1 = 7, which matches the filter; the others get 0.
        // Frames 3 and 6 are expected as well, purely because they follow a match.
        r.blend_key = (f == 2 || f == 5) ? (1 | 3 << 1) : 0;
        d3d12_batch_empty(true);
        err += run_frames(f, f);
    }
    EXPECT_EQ(captured_frames(err), (std::vector<uint64_t>{2, 3, 5, 6}));
}

TEST_F(D3d12Capture, SecondsCountFromTheFirstReplayAfterThem)
{
    // The fake clock has to exist before the reset below, which takes the start time from it.
    FakeClock clock;
    env_.apply({{"RSX_CAP", "0:2:5"}, {"RSX_CAP_SECS", "2"}});
    runtime_reset_for_tests();   // the process clock starts now
    started(64, 32);
    add_legacy();
    d3d12_batch_empty(true);
    // The clock has not moved, so zero of the two seconds have passed, however high the frame
    // numbers are.
    std::string err = run_frames(300, 310);
    EXPECT_TRUE(captured_frames(err).empty()) << "before the time no frame counts";
    clock.advance_ms(2500);
    // The step of 5 puts the second capture at 406. The run goes on to 420 to show that the count
    // of 2 ends it, since 411 and 416 would be next.
    err = run_frames(400, 420);
    // The first replay after the time (400) latches 401 as the first frame.
    EXPECT_EQ(captured_frames(err), (std::vector<uint64_t>{401, 406}));
}

TEST_F(D3d12Capture, AKnownBatchGivesItsManifest)
{
    env_.set("RSX_CAP", "3");
    runtime_reset_for_tests();
    started(64, 32);
    draw_record& c = add_clear(0xF1);
    c.rt_offset = 0x100000;
    c.clear_color[0] = 0.25f;
    c.clear_color[3] = 1.0f;
    c.clear_depth = 1.0f;
    c.zeta_offset = 0x200000;
    draw_record& d = add_vp(0x100000);
    d.viewport[2] = 64;
    d.viewport[3] = 32;
    d.fp_addr = 0x3001;
    d.vs_index = 7;
    d.blend_enable = 1;
    d.blend_key = 0x2B;
    d.surface_offset = 0x100000;
    // The values are positional, so their order must follow the struct: address, offset, width,
    // height, format and so on. The manifest shows both of the first two: "t0=" prints the offset
    // 0x00400000, while "off=" in the detail line prints the address 0x10400000. The pitch of 64
    // is 16 pixels of 4 bytes.
    d.tex[0] = bound_tex_unit{0x10400000, 0x400000, 16, 8, 0xA5, 0xE4, 1, 64, 0, 1, 0x10101, 0x2000, 0x80000000, 0};
    d.cull_flags = 5;
    d.zs_key = 0x1234;
    d.alpha_key = 0x10580;
    d3d12_batch_empty(true);
    const std::string err = run_frames(3, 3, 2);
    ASSERT_EQ(captured_frames(err), std::vector<uint64_t>{3}) << err;
    // The folder number counts captures, not frames: frame 3 is the first one captured and goes to
    // frame_00.
    const std::string sub = dir.path() + "/frame_00";
    const std::string m = read_text(sub + "/manifest.txt");
    // The constant blocks and vertices are the upload buffers' (all zero
    // here); the draw's debug record was not written (RSX_CAP was not set
    // while recording), so its words read zero.
    const std::string want =
        "frame_count=3 draws=2 backbuffer=64x32 present=1\n"
        "--- ops ---\n"
        "op000 CLEAR rt=0x00100000 mrt=0x0/0x0/0x0 cc=(0.250,0.000,0.000,1.000) mask=0xF1 z=1 zeta=0x00200000 nocolor=0\n"
        "op001 DRAW  rt=0x00100000 mrt=0x0/0x0/0x0 vp=0,0,64x32 fp=0x00003001 vs=7 n=3 cmask=F blend=1 bk=0x2B "
        "t0=0x00400000 t1=0x00000000 t2=0x00000000 t3=0x00000000\n"
        "      at=0x10580 zs=0x1234 cull=5 fpctrl=0x0 zeta=0x00000000 nocolor=0 disp=0 surf=0x00100000 disptex=0x0\n"
        "      t0 off=0x10400000 fmt=0xA5 (LN) 16x8 remap=0x00E4 c0=0x80000000 filt=0x00002000 addr=0x00010101\n"
        "      call prim=0 first=0 count=0 ix=0 ixoff=0x0 ixdma=0x0 vpstart=0 brb=0x0 a0 off=0x0 stride=0 type=0 "
        "size=0 pos=[0..0, 0..0, 0..0, 0..0] zraw=0x0 sfmt=0x0 ctgt=0\n"
        "      k: (0 0 0 0) (0 0 0 0) (0 0 0 0) (0 0 0 0) (0 0 0 0) (0 0 0 0)\n"
        "--- vp constants (first offscreen geometry draws) ---\n"
        "op001 vs=7 lastNZslot=0 maxabs=0.000\n";
    // The whole text is compared, so a changed field, space or order in the manifest has to be
    // changed here too.
    EXPECT_EQ(m, want);
    EXPECT_NE(err.find("[RSXCAP] frame 3 -> " + sub + " (2 ops)\n"), std::string::npos) << err;
    // No .raw file appears although texture 0 is enabled, because RSX_CAP_TEX is not set.
    EXPECT_EQ(files_in(sub), (std::vector<std::string>{"backbuffer.bmp", "manifest.txt"}));
}

TEST_F(D3d12Capture, AManifestListsAtMost4096OperationsAndReportsTheWholeCount)
{
    env_.set("RSX_CAP", "1");
    runtime_reset_for_tests();
    started(64, 32);
    for (uint32_t i = 0; i < D3D12_MAX_RECORDS; ++i)
        add_clear();
    d3d12_batch_empty(true);
    // The count is passed directly and lies above the listing limit, so the header must say 5000
    // while the list ends at op4095.
    run_frames(1, 1, 5000);
    const std::string m = read_text(dir.path() + "/frame_00/manifest.txt");
    // rfind with position 0 tests whether the text starts with this string.
    EXPECT_EQ(m.rfind("frame_count=1 draws=5000 ", 0), 0u) << m.substr(0, 80);
    EXPECT_EQ(d3d12_occurrences(m, " CLEAR "), 4096u);
    EXPECT_NE(m.find("op4095 CLEAR"), std::string::npos);
}

TEST_F(D3d12Capture, RawTexturesAreTheFirst96MetAndTheirRangesAre64BitAndCutAtTheSpacesEnd)
{
    env_.apply({{"RSX_CAP", "1"}, {"RSX_CAP_TEX", ""}});
    runtime_reset_for_tests();
    started(64, 32);
    // 100 distinct swizzled 4x4 A8R8G8B8 textures (64 bytes each), one per record.
    for (uint32_t i = 0; i < 100; ++i) {
        draw_record& r = add_vp(0x100000);
        r.tex[0] = bound_tex_unit{};
        r.tex[0].enabled = 1;
        // 4 x 4 pixels of 4 bytes are 64 bytes, so a step of 0x100 keeps the textures apart and
        // gives each its own file name.
        r.tex[0].address = 0x10000000 + i * 0x100;
        r.tex[0].width = r.tex[0].height = 4;
        r.tex[0].format = 0x85;
    }
    d3d12_batch_empty(true);
    run_frames(1, 1, 100);
    std::vector<std::string> raws;
    for (const std::string& f : files_in(dir.path() + "/frame_00"))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".raw")
            raws.push_back(f);
    ASSERT_EQ(raws.size(), 96u);
    EXPECT_EQ(raws.front(), "tex_10000000_85_4x4_p0.raw");
    // The 96th texture has index 95, or 0x5F, hence 0x10005F00. Sorting by name equals sorting by
    // address here because the hex digits have a fixed width.
    EXPECT_EQ(raws.back(), "tex_10005F00_85_4x4_p0.raw");
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/frame_00/" + raws.front()), 64u);
    stop();

    // A linear unit whose pitch x height passes 32 bits is too large to
    // write (in 32 bits it wraps to 64 KiB); one near the end of the space is
    // cut at its end.
    TempDir dir2;
    // A new directory, because this run also starts at frame_00 and would otherwise mix with the
    // files of the first.
    env_.apply({{"RSX_CAP", "1"}, {"RSX_CAP_TEX", ""}, {"RSX_CAP_DIR", dir2.path().c_str()}});
    runtime_reset_for_tests();
    started(64, 32);
    draw_record& big = add_vp(0x100000);
    big.tex[0] = bound_tex_unit{};
    // 0x10000 bytes times 0x10001 rows is 0x100010000; the low 32 bits alone would be 0x10000, a
    // size that looks harmless.
    big.tex[0] = {0x10000000, 0, 16, 0x10001, 0xA5, 0, 1, 0x10000, 0, 1, 0, 0, 0, 0};
    draw_record& edge = add_vp(0x100000);
    edge.tex[0] = {0xFFFFF000, 0, 16, 128, 0xA5, 0, 1, 64, 0, 1, 0, 0, 0, 0};   // 8 KiB from 4 KiB before the end
    d3d12_batch_empty(true);
    run_frames(1, 1, 2);
    const std::string sub = dir2.path() + "/frame_00";
    EXPECT_FALSE(std::filesystem::exists(sub + "/tex_10000000_A5_16x65537_p65536.raw"));
    ASSERT_TRUE(std::filesystem::exists(sub + "/tex_FFFFF000_A5_16x128_p64.raw")) << ::testing::PrintToString(files_in(sub));
    // 64 x 128 is 8,192 bytes, but just 4,096 remain from 0xFFFFF000 to the end of the space.
    EXPECT_EQ(std::filesystem::file_size(sub + "/tex_FFFFF000_A5_16x128_p64.raw"), 4096u);
}

TEST_F(D3d12Capture, VertexLinesStopAtTheEndOfTheHalfTheBatchWrote)
{
    env_.apply({{"RSX_CAP", "1"}, {"RSX_CAP_CB", "display"}});
    runtime_reset_for_tests();
    started(64, 32);
    d3d12_renderer& rd = d3d12_rd();
    ASSERT_NE(rd.d3d.vp_vb_map, nullptr);
    const uint64_t half = rd.batch.vp_half;
    // A display draw whose first two vertices are the last ones of half 0 (only
    // attribute 0 stored, 16 bytes each); its count of 100 is not what was uploaded.
    ASSERT_EQ(rd.d3d.vb_parity, 0);
    // An offset of 0 makes this a display draw, the kind RSX_CAP_CB asks for here.
    draw_record& r = add_vp(0);
    r.vertex_count = 100;
    r.pack_mask = 1;
    // Two vertices of 16 bytes fit before the end of the half. The claimed 100 would need 1,600
    // bytes and run far into the other half.
    r.vb_offset = uint32_t(half - 32);
    const float pos[8] = {1, 2, 3, 1, -4, 5, 6, 1};
    std::memcpy(rd.d3d.vp_vb_map + half - 32, pos, sizeof pos);
    // Bytes of 0x7F read as huge floats, so a third vertex or a widened position range would stand
    // out in the manifest.
    std::memset(rd.d3d.vp_vb_map + half, 0x7F, 64);   // the other half: never read for this batch
    d3d12_batch_empty(true);
    run_frames(1, 1, 1);
    const std::string m = read_text(dir.path() + "/frame_00/manifest.txt");
    EXPECT_EQ(d3d12_occurrences(m, "      v0: a0="), 1u);
    EXPECT_NE(m.find("      v1: a0=(-4 5 6 1) a1=(0 0 0 0)"), std::string::npos) << m;
    EXPECT_EQ(m.find("      v2: a0="), std::string::npos) << m;
    // One such line for each of the two vertices that fit.
    EXPECT_EQ(d3d12_occurrences(m, ": a8=("), 2u);
    // The range covers these two vertices alone: x from -4 to 1, y from 2 to 5, z from 3 to 6 and
    // w fixed at 1.
    EXPECT_NE(m.find("pos=[-4..1, 2..5, 3..6, 1..1]"), std::string::npos) << m;
}
