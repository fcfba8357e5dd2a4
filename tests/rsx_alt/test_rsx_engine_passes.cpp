// The draw engine's pass dumps: arming, starting at a frame with enough draws,
// cutting passes, the pictures and the pass limit.
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_alt/engine_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// A file that cannot be opened gives an empty string, which the limit test uses to show that a
// picture was not written. Binary mode keeps the bytes and sizes of the pictures exact.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class RsxEnginePasses : public EngineTest {
protected:
    // Surface 0 (64 x 32) and zeta 0 at local offsets.
    void targets()
    {
        // The returned values are the slot numbers that draw() passes on later, so they are
        // asserted here. Display buffer 0 points at the address of surface 0, which is how a
        // present finds that surface.
        ASSERT_EQ(eng_surface_get(0, 0x100000, 64, 32, ENG_FMT_RGBA8, 256, 0x101), 0);
        ASSERT_EQ(eng_surface_get(0, 0x200000, 64, 32, ENG_FMT_RGBA8, 256, 0x101), 1);
        ASSERT_EQ(eng_zdepth_get(0, 0x300000, 64, 32), 0);
        ASSERT_EQ(eng_zdepth_get(0, 0x400000, 64, 32), 1);
        rsx_draw_engine_set_display_buffer(0, 0, 0x100000, 256, 64, 32);
    }
    // Reports a draw straight to the pass recorder, without going through the engine's own draw
    // path.
    void draw(uint32_t target, uint32_t zeta, uint32_t textures = 0)
    {
        eng_render_state rs{};
        rs.color_mask = 0x01010101;
        pd_note(&target, 1, zeta, &rs, 3, textures);
    }
    // The count of guest draws is set by hand, because draw() does not raise it and the start of a
    // capture depends on it.
    void present(uint32_t draws)
    {
        g().frame_draws = draws;
        eng_present(0);
    }
    TempDir dir;
};

TEST_F(RsxEnginePasses, AnEmptyOrMissingFolderLeavesTheRecorderOff)
{
    // The variable is set before the reset and the new init, so the restarted engine runs with
    // this folder setting.
    for (const char* folder : {"", "/nonexistent/pass/dump"}) {
        EnvGuard env({{"RSX_ENGINE_PASS_DUMP", folder}});
        runtime_reset_for_tests();
        eng_recorder_init(&rec);
        rsx_draw_engine_set_backend(&rec.table);
        ASSERT_EQ(rsx_draw_engine_init(0, 0), 0);
        targets();
        present(5);
        EXPECT_EQ(pd_capturing(), 0) << folder;
        // A draw noted while the recorder is off must not open the index either.
        draw(0, 0);
        EXPECT_EQ(pd_open_index(), 0) << folder;
    }
}

TEST_F(RsxEnginePasses, CaptureStartsAfterAFrameWithTheMinimumDrawsAndCutsPassesByTargetsAndDepth)
{
    // The minimum is given in hexadecimal: 0x10 is 16, so a frame of 15 draws is too short and one
    // of 16 is enough.
    EnvGuard env({{"RSX_ENGINE_PASS_DUMP", dir.path().c_str()}, {"RSX_ENGINE_PASS_DUMP_MINDRAWS", "0x10"}});
    targets();
    present(15);
    EXPECT_EQ(pd_capturing(), 0) << "15 draws are not enough";
    present(16);
    ASSERT_EQ(pd_capturing(), 1);
    draw(0, 0, 0);
    draw(0, 0, 1);           // only the textures change: the same pass
    pd_note(nullptr, 0, ENG_NO_SLOT, nullptr, 0, 0);   // a clear of nothing: a pass of its own
    draw(0, 1);              // another depth buffer
    // Ends the captured frame. Passes 000 to 002 are taken by then, so the present gets number
    // 003.
    present(3);
    const std::string index = read_file(dir.path() + "/passes.txt");
    EXPECT_EQ(index.substr(0, index.find('\n') + 1), "frame 2 (after a frame of 16 guest draws)\n");
    EXPECT_NE(index.find("pass 000: draws 2 clears 0 | A 0x00100000 fmt 3 64x32 p0 | zeta 0x00300000"), std::string::npos)
        << index;
    EXPECT_NE(index.find("pass 001: draws 0 clears 1 | | [clear after 0 draws, scissor 0,0 0x0]\n"), std::string::npos)
        << index;
    EXPECT_NE(index.find("pass 002: draws 1 clears 0 | A 0x00100000 fmt 3 64x32 p0 | zeta 0x00400000"), std::string::npos)
        << index;
    EXPECT_NE(index.find("present003: surface 0 0x00100000, 3 guest draws\n"), std::string::npos) << index;
    const std::string ppm = read_file(dir.path() + "/pass000_t0.ppm");
    // The header is 3 + 6 + 4 = 13 bytes, followed by three bytes per pixel: 13 + 6,144 in all.
    EXPECT_EQ(ppm.substr(0, 13), "P6\n64 32\n255\n");
    EXPECT_EQ(ppm.size(), 13u + 64 * 32 * 3);
}

TEST_F(RsxEnginePasses, AnEvenDepthBufferIsABlackPictureAndTheLimitStopsTheCapture)
{
    EnvGuard env({{"RSX_ENGINE_PASS_DUMP", dir.path().c_str()}, {"RSX_ENGINE_PASS_DUMP_MAX", "3"}});
    targets();
    // The picture takes the written size, 16 x 8, and not the 64 x 32 of the buffer.
    g().zetas[0].written_width = 16;
    g().zetas[0].written_height = 8;
    present(1);
    ASSERT_EQ(pd_capturing(), 1);
    // Target and depth buffer alternate, so each of the six draws would be a pass of its own. The
    // limit of 3 ends the capture on the way, and the message must appear once only.
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t i = 0; i < 6; ++i)
            draw(i & 1, i & 1);
    });
    EXPECT_EQ(text.err, "[rsx engine] pass dump: 3 passes written to " + dir.path() + "\n");
    EXPECT_EQ(pd_capturing(), 0);
    const std::string index = read_file(dir.path() + "/passes.txt");
    EXPECT_NE(index.find(" | zeta 0x00300000 p0 depth 0..0 (16x8, written 16x8) |"), std::string::npos) << index;
    // Searching from size - 2 steps over the final newline, so this is the last line of the index.
    EXPECT_EQ(index.substr(index.rfind('\n', index.size() - 2) + 1), "stopped after 3 passes\n") << index;
    // All depths are 0, so the range from lowest to highest is empty; the picture must still be a
    // full one, 128 zero bytes after the header.
    const std::string pgm = read_file(dir.path() + "/pass000_z.pgm");
    EXPECT_EQ(pgm, std::string("P5\n16 8\n255\n") + std::string(16 * 8, '\0'));
    EXPECT_TRUE(read_file(dir.path() + "/pass003_t0.ppm").empty()) << "nothing after the limit";
}

} // namespace
