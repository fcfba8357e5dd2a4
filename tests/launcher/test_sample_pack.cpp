// The sample's texture pack through the README's run command: the generator's
// pack beside the game folder names its three images by the keys of the
// textures scene's texture file; the launcher with TEX_DUMP writes the
// textures the title uses into the dump folder under their keys, each PNG
// holding the texels; with TEX_REPLACE on the pack (loaded on the frame thread) two images
// replace their textures and the wrong-aspect one is refused, as the exit
// lines say. Keys are computed here with libxxhash from the game folder's
// bytes; the replaced picture is compared in test_sample_picture.cpp.
#include "samples/sample_pack.h"
#include "samples/sample_title.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_bytes(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> game_textures()
{
    return read_bytes(std::string(TOVARIN_BIN_DIR) + "/game/" + kSampleTexFilePath);
}

std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

// The launcher on a copy of the game folder as the README runs it, with `env`.
subprocess_result run_launcher(const TempDir& tmp, const std::vector<std::pair<std::string, std::string>>& env)
{
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);
    subprocess_options opt;
    opt.timeout_ms = 60000;
    opt.set_env = env;
    for (const char* v : {"PS3_VFS_ROOT", "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_TITLE",
                          "TEX_DUMP", "TEX_REPLACE", "TEX_DUMP_DELAY", "TEX_REPLACE_ASYNC", "TEX_REPLACE_MB",
                          "TEX_REPLACE_MIPS", "TEX_REPLACE_RAM_MB", "TEX_RGBA"})
        opt.unset_env.push_back(v);
    for (const auto& [name, value] : env)
        std::erase(opt.unset_env, name);
    return run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build}, opt);
}

TEST(SamplePack, EachImageIsNamedByTheKeyOfItsTexture)
{
    const std::vector<uint8_t> file = game_textures();
    ASSERT_EQ(file.size(), kSampleTexFileSize);
    const std::set<std::string> want = {
        sample_pack_name(sample_pack_key(file, kSamplePackChecker), kSamplePackCheckerRest),
        sample_pack_name(sample_pack_key(file, kSamplePackDxt1), kSamplePackDxt1Rest),
        sample_pack_name(sample_pack_key(file, kSamplePackStrip), kSamplePackStripRest),
    };
    EXPECT_EQ(names_in(std::string(TOVARIN_BIN_DIR) + "/" + kSamplePackDir), want);
}

// A dumped texture: where its level 0 lies, and its texels as R, G, B, A rows
// when the test knows them (empty: the name alone is checked).
struct dumped {
    const char* what;
    std::vector<uint8_t> level0;
    uint32_t width, height, format;
    std::vector<uint8_t> rgba;
};

std::vector<uint8_t> bytes_at(const std::vector<uint8_t>& f, uint32_t at, uint32_t n)
{
    return std::vector<uint8_t>(f.begin() + at, f.begin() + at + n);
}

// Linear A8R8G8B8 texels (rows `pitch` bytes apart) as R, G, B, A rows.
std::vector<uint8_t> argb_rows(const std::vector<uint8_t>& f, uint32_t at, uint32_t w, uint32_t h, uint32_t pitch)
{
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = &f[at + y * pitch + 4 * x];
            px.insert(px.end(), {p[1], p[2], p[3], p[0]});
        }
    return px;
}

// The swizzled checker's level 0 in row order.
std::vector<uint8_t> checker_rows(const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < kSampleTexCheckerSize; ++y)
        for (uint32_t x = 0; x < kSampleTexCheckerSize; ++x) {
            const uint8_t* p = &f[kSampleTexCheckerAt + 4 * sample_tex_morton(x, y)];
            px.insert(px.end(), {p[1], p[2], p[3], p[0]});
        }
    return px;
}

// The 8x8 DXT1 texture's texels as the dump decodes blocks: a 5-bit field v
// becomes v x 255 / 31 and a 6-bit one v x 255 / 63 (integer division); four
// colours when c0 > c1, else three and transparent black (the scene's second
// block).
std::vector<uint8_t> dxt1_rows(const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> px(8 * 8 * 4);
    for (uint32_t b = 0; b < 4; ++b) {
        const uint8_t* k = &f[kSampleTexDxt1At + 8 * b];
        const uint32_t c[2] = {uint32_t(k[0] | k[1] << 8), uint32_t(k[2] | k[3] << 8)};
        int pal[4][4];
        for (int i = 0; i < 2; ++i) {
            const int r = c[i] >> 11, g = c[i] >> 5 & 63, bl = c[i] & 31;
            pal[i][0] = r * 255 / 31, pal[i][1] = g * 255 / 63, pal[i][2] = bl * 255 / 31, pal[i][3] = 255;
        }
        for (int ch = 0; ch < 3; ++ch) {
            pal[2][ch] = c[0] > c[1] ? (2 * pal[0][ch] + pal[1][ch]) / 3 : (pal[0][ch] + pal[1][ch]) / 2;
            pal[3][ch] = c[0] > c[1] ? (pal[0][ch] + 2 * pal[1][ch]) / 3 : 0;
        }
        pal[2][3] = 255;
        pal[3][3] = c[0] > c[1] ? 255 : 0;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const uint32_t i = k[4 + y] >> (2 * x) & 3;
                uint8_t* o = &px[((4 * (b / 2) + y) * 8 + 4 * (b % 2) + x) * 4];
                for (int ch = 0; ch < 4; ++ch)
                    o[ch] = uint8_t(pal[i][ch]);
            }
    }
    return px;
}

bool read_rgba_png(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* px)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGBA;
    *w = img.width;
    *h = img.height;
    px->resize(PNG_IMAGE_SIZE(img));
    const bool ok = png_image_finish_read(&img, nullptr, px->data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

std::string dump_name(const dumped& d)
{
    const uint64_t seed = uint64_t(d.height) ^ uint64_t(d.width) << 28 ^ uint64_t(d.format) << 56;
    char name[64];
    std::snprintf(name, sizeof name, "%016llx_%ux%u_f%02x.png",
                  static_cast<unsigned long long>(XXH64(d.level0.data(), d.level0.size(), seed)), d.width, d.height,
                  d.format);
    return name;
}

TEST(SamplePack, TheDumpFolderHoldsTheScenesTexturesByKey)
{
    const std::vector<uint8_t> f = game_textures();
    ASSERT_EQ(f.size(), kSampleTexFileSize);
    const uint32_t rewrite = 4 * kSampleTexRewriteWords;
    const dumped want[] = {
        {"checker", bytes_at(f, kSampleTexCheckerAt, 64 * 64 * 4), 64, 64, 0x85, checker_rows(f)},
        {"strip", bytes_at(f, kSampleTexStripAt, 8 * kSampleTexStripPitch), 64, 8, 0xA4, {}},
        {"DXT1", bytes_at(f, kSampleTexDxt1At, 32), 8, 8, 0x86, dxt1_rows(f)},
        {"DXT5", bytes_at(f, kSampleTexDxt5At, 64), 8, 8, 0x88, {}},
        {"wrap", bytes_at(f, kSampleTexWrapAt, 64), 4, 4, 0xA5, argb_rows(f, kSampleTexWrapAt, 4, 4, 16)},
        // what the title writes over the rewritten texture for the second frame, settled from then on (the
        // texels the first frame samples are written too unless the new ones reach the upload before it)
        {"rewritten", bytes_at(f, kSampleTexRewriteNextAt, rewrite), 4, 4, 0xA5,
         argb_rows(f, kSampleTexRewriteNextAt, 4, 4, 16)},
        // the depth scene's texture whose memory nothing wrote
        {"unwritten", std::vector<uint8_t>(size_t(4) * kSampleDepthSubW * kSampleDepthSubH, 0), kSampleDepthSubW,
         kSampleDepthSubH, 0xA5, std::vector<uint8_t>(size_t(4) * kSampleDepthSubW * kSampleDepthSubH, 0)},
    };
    TempDir tmp;
    const std::string dir = tmp.path() + "/dump";
    const subprocess_result r = run_launcher(tmp, {{"TEX_DUMP", dir}, {"TEX_DUMP_DELAY", "0"}});
    ASSERT_EQ(r.exit_code, kSampleExitCode) << r.err;
    EXPECT_NE(r.err.find("[texdump] dumping to " + dir + " (delay 0 frames)\n"), std::string::npos) << r.err;
    const std::set<std::string> names = names_in(dir);
    for (const dumped& d : want) {
        const std::string name = dump_name(d);
        ASSERT_TRUE(names.count(name)) << d.what << ": no " << name << " in the dump folder";
        if (d.rgba.empty())
            continue;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(read_rgba_png(dir + "/" + name, &w, &h, &px)) << name;
        EXPECT_EQ(w, d.width) << d.what;
        EXPECT_EQ(h, d.height) << d.what;
        EXPECT_EQ(px, d.rgba) << d.what;
    }
    // Every file is a finished dump named by the rules: key, size, format.
    for (const std::string& n : names)
        EXPECT_TRUE(n.size() > 21 && n.find_first_not_of("0123456789abcdef") == 16 && n[16] == '_' &&
                    n.ends_with(".png"))
            << n;
}

TEST(SamplePack, TwoImagesReplaceTheirTexturesAndTheWrongAspectIsRefused)
{
    TempDir tmp;
    const std::string pack = std::string(TOVARIN_BIN_DIR) + "/" + kSamplePackDir;
    const subprocess_result r = run_launcher(tmp, {{"TEX_REPLACE", pack}, {"TEX_REPLACE_ASYNC", "0"}});
    ASSERT_EQ(r.exit_code, kSampleExitCode) << r.err;
    const std::vector<uint8_t> f = game_textures();
    const std::string strip = sample_pack_name(sample_pack_key(f, kSamplePackStrip), kSamplePackStripRest);
    for (const std::string& line : {
             "[texrep] indexed 3, replaced 0 (dir " + pack + ", cap 768 MB)\n",
             "[texrep] indexed 3, replaced 1 (64x64 -> 128x128, 8 mips, " + pack + "/" +
                 sample_pack_name(sample_pack_key(f, kSamplePackChecker), kSamplePackCheckerRest) + ")\n",
             "[texrep] indexed 3, replaced 2 (8x8 -> 16x16, 2 mips, " + pack + "/" +
                 sample_pack_name(sample_pack_key(f, kSamplePackDxt1), kSamplePackDxt1Rest) + ")\n",
             "[texrep] " + pack + "/" + strip + " is 64x64 but the texture is 64x8 (aspect must match), keeping the "
                                                 "original\n",
             std::string("[texrep] exit: indexed 3, replaced 2 (load failures 1, over cap 0, render-thread cost "),
         })
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

} // namespace
