// The texture dump's writer: the PNG bytes it encodes, every file read back by
// libpng against its order, the decoding of block dumps, the files it leaves
// (written, existed, failed) and its thread draining a queue the frame thread fills.
#include "runtime/rsx_shaders/rsx_png_encode.h"
#include "runtime/rsx_shaders/rsx_tex_dump_writer.h"
#include "runtime/host/host_dir.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_shaders/png_oracle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

trp_dump_job job_of(uint32_t kind, uint32_t w, uint32_t h, uint64_t key, const std::vector<uint8_t>& data)
{
    trp_dump_job j{};
    j.kind = kind;
    j.width = w;
    j.height = h;
    j.format = 0x85;
    j.key = key;
    j.data = static_cast<uint8_t*>(std::malloc(data.size() ? data.size() : 1));
    std::memcpy(j.data, data.data(), data.size());
    return j;
}

std::vector<uint8_t> bytes(uint64_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (uint8_t& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

class TexDumpWriter : public RuntimeTest {};

TEST_F(TexDumpWriter, OneTexelFileByteForByte)
{
    std::vector<uint8_t> png;
    const uint8_t px[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(trp_png_encode(px, 1, 1, &png));
    // IDAT: the zlib header, the fixed-Huffman bits of the filter byte 0 and
    // the four bytes as literals, the end code, the Adler-32 of the five bytes.
    std::vector<uint8_t> z;
    ASSERT_TRUE(trp_zlib_fixed(std::vector<uint8_t>{0, 0x11, 0x22, 0x33, 0x44}.data(), 5, &z));
    std::vector<uint8_t> want_z = {0x78, 0x01, 0x63, 0x10, 0x54, 0x32, 0x76, 0x01, 0x00};
    const uint8_t filtered[5] = {0, 0x11, 0x22, 0x33, 0x44};
    const uint32_t adler = static_cast<uint32_t>(adler32(1, filtered, 5));
    for (int s = 24; s >= 0; s -= 8)
        want_z.push_back(static_cast<uint8_t>(adler >> s));
    EXPECT_EQ(z, want_z);
    std::vector<uint8_t> want = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    const uint32_t ihdr_crc = static_cast<uint32_t>(crc32(0, want.data() + 12, 17));
    for (int s = 24; s >= 0; s -= 8)
        want.push_back(static_cast<uint8_t>(ihdr_crc >> s));
    const size_t idat_at = want.size();
    want.insert(want.end(), {0, 0, 0, static_cast<uint8_t>(want_z.size()), 'I', 'D', 'A', 'T'});
    want.insert(want.end(), want_z.begin(), want_z.end());
    const uint32_t idat_crc = static_cast<uint32_t>(crc32(0, want.data() + idat_at + 4, 4 + want_z.size()));
    for (int s = 24; s >= 0; s -= 8)
        want.push_back(static_cast<uint8_t>(idat_crc >> s));
    want.insert(want.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    EXPECT_EQ(png, want);
    // The table is the constant one zlib computes too.
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(trp_crc_tab[i], get_crc_table()[i]) << i;
}

TEST_F(TexDumpWriter, FiltersAndMatches)
{
    // Identical rows filter with Up after the first.
    const uint32_t w = 8, h = 5;
    std::vector<uint8_t> row = bytes(w * 4, 4), img;
    for (uint32_t y = 0; y < h; ++y)
        img.insert(img.end(), row.begin(), row.end());
    std::vector<uint8_t> f(h * (1 + w * 4));
    trp_png_filter(img.data(), w, h, f.data());
    for (uint32_t y = 1; y < h; ++y)
        EXPECT_EQ(f[y * (1 + w * 4)], 2) << y;

    // 300 equal bytes: one literal, then matches at distance 1 of 258 and 41:
    // 3 + 8 + (8 + 5) + (7 + 3 + 5) + 7 = 46 bits in 6 bytes.
    const std::vector<uint8_t> run(300, 0x41);
    std::vector<uint8_t> z;
    ASSERT_TRUE(trp_zlib_fixed(run.data(), run.size(), &z));
    EXPECT_EQ(z.size(), 2u + 6u + 4u);
    std::vector<uint8_t> back;
    ASSERT_TRUE(oracle_inflate(z.data(), z.size(), &back, 400));
    EXPECT_EQ(back, run);

    // An empty stream: the header bits, the end code and the Adler-32 of nothing.
    ASSERT_TRUE(trp_zlib_fixed(nullptr, 0, &z));
    EXPECT_EQ(z, (std::vector<uint8_t>{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

// A DXT1 block with c0 <= c1 (three colours and transparent black), DXT3,
// DXT5 in both alpha modes, 6x6 partial blocks: each file read back by libpng
// is the job's picture.
TEST_F(TexDumpWriter, EachFileReadByLibpngEqualsItsJob)
{
    TempDir dir;
    struct row {
        const char* what;
        uint32_t kind, w, h;
        std::vector<uint8_t> data;
        std::vector<uint8_t> rgba;   // empty: check against the block decoder only
    };
    // c0 = 0x0000 (black) <= c1 = 0xFFFF (white); indices 0, 1, 2, 3 in the first row, 3 elsewhere.
    const std::vector<uint8_t> dxt1 = {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> dxt1_rgba(16 * 4, 0);
    const uint8_t first_row[16] = {0, 0, 0, 255, 255, 255, 255, 255, 127, 127, 127, 255, 0, 0, 0, 0};
    std::memcpy(dxt1_rgba.data(), first_row, 16);
    // DXT5, a0 = 10 > a1 = 80 is false: a0 <= a1 gives the six-value mode with 0 and 255.
    std::vector<uint8_t> dxt5_six = {10, 80, 0x88, 0x88, 0x88, 0xFF, 0xFF, 0xFF, 0x1F, 0xF8, 0x1F, 0xF8,
                                     0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> dxt5_eight = dxt5_six;
    dxt5_eight[0] = 200;
    const row rows[] = {
        {"RGBA8", trp_kind_rgba8, 13, 7, bytes(13 * 7 * 4, 1), bytes(13 * 7 * 4, 1)},
        {"DXT1, c0 <= c1", trp_kind_dxt1, 4, 4, dxt1, dxt1_rgba},
        {"DXT3", trp_kind_dxt3, 8, 8, bytes(4 * 16, 2), {}},
        {"DXT5, a0 <= a1", trp_kind_dxt5, 4, 4, dxt5_six, {}},
        {"DXT5, a0 > a1", trp_kind_dxt5, 4, 4, dxt5_eight, {}},
        {"DXT1 6x6", trp_kind_dxt1, 6, 6, bytes(4 * 8, 3), {}},
    };
    uint64_t key = 0x1000;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        trp_dump_job j = job_of(r.kind, r.w, r.h, ++key, r.data);
        ASSERT_EQ(trp_write_dump(dir.path(), j), trp_write_result::written);
        std::free(j.data);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> got =
            oracle_png_rgba(read_file(trp_dump_file_name(dir.path(), j.key, r.w, r.h, j.format)), &w, &h);
        ASSERT_EQ(w, r.w);
        ASSERT_EQ(h, r.h);
        std::vector<uint8_t> want = r.rgba;
        if (want.empty()) {
            want.assign(uint64_t(r.w) * r.h * 4, 0xEE);
            trp_dxt_to_rgba(r.kind, r.data.data(), r.w, r.h, want.data());
        }
        EXPECT_EQ(got, want);
    }
    // The alpha modes of DXT5, texel 0 (index 0) and texel 1 (index 1): the
    // endpoints; texel 2's index 2 the first blend.
    std::vector<uint8_t> px(64);
    trp_dxt_to_rgba(trp_kind_dxt5, dxt5_six.data(), 4, 4, px.data());
    EXPECT_EQ(px[3], 10);
    EXPECT_EQ(px[7], 80);
    EXPECT_EQ(px[11], (4 * 10 + 80) / 5);
    trp_dxt_to_rgba(trp_kind_dxt5, dxt5_eight.data(), 4, 4, px.data());
    EXPECT_EQ(px[11], (6 * 200 + 80) / 7);
    // DXT3: nibble alphas times 17.
    std::vector<uint8_t> dxt3(16, 0);
    dxt3[0] = 0x2F;
    trp_dxt_to_rgba(trp_kind_dxt3, dxt3.data(), 4, 4, px.data());
    EXPECT_EQ(px[3], 15 * 17);
    EXPECT_EQ(px[7], 2 * 17);
    // 6x6: the decoder writes only the 36 texels inside the picture.
    std::vector<uint8_t> six(6 * 6 * 4 + 8, 0xAB);
    trp_dxt_to_rgba(trp_kind_dxt1, bytes(32, 3).data(), 6, 6, six.data());
    for (size_t i = 6 * 6 * 4; i < six.size(); ++i)
        ASSERT_EQ(six[i], 0xAB);
}

TEST_F(TexDumpWriter, ExistingFilesAreNeverRewrittenAndFailuresLeaveNoFile)
{
    TempDir dir;
    trp_dump_job j = job_of(trp_kind_rgba8, 4, 4, 0xABCDEF, bytes(64, 7));
    const std::string name = trp_dump_file_name(dir.path(), j.key, 4, 4, j.format);
    {
        std::ofstream(name) << "earlier run";
    }
    EXPECT_EQ(trp_write_dump(dir.path(), j), trp_write_result::existed);
    EXPECT_EQ(read_file(name).size(), 11u);
    std::filesystem::remove(name);

    // Another run's temporary of the same name is neither used nor touched.
    {
        std::ofstream(name + ".tmp") << "other run";
    }
    EXPECT_EQ(trp_write_dump(dir.path(), j), trp_write_result::written);
    EXPECT_EQ(read_file(name + ".tmp").size(), 9u);
    EXPECT_EQ(files_in(dir.path()).size(), 2u);

    // A folder that cannot be written into: failed, nothing left.
    const std::string file_as_dir = dir.path() + "/not_a_folder";
    {
        std::ofstream(file_as_dir) << "x";
    }
    EXPECT_EQ(trp_write_dump(file_as_dir, j), trp_write_result::failed);
    std::free(j.data);
}

// A disk that fills up mid-file: the short write counts failed and leaves no
// file of either name, so a later run writes the texture whole.
TEST_F(TexDumpWriter, AShortWriteFailsAndLeavesNoFile)
{
    TempDir dir;
    trp_dump_job j = job_of(trp_kind_rgba8, 256, 256, 0x5150, bytes(256 * 256 * 4, 9));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const trp_write_result r = trp_write_dump(dir.path(), j);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r, trp_write_result::failed);
    EXPECT_TRUE(files_in(dir.path()).empty());
    EXPECT_EQ(trp_write_dump(dir.path(), j), trp_write_result::written);
    std::free(j.data);
}

TEST_F(TexDumpWriter, NamesAreBuiltWholeOrRefused)
{
    // A folder past 260 characters names its own file, not a cut one.
    const std::string deep = "/tmp/" + std::string(300, 'd');
    const std::string name = trp_dump_file_name(deep, 0x0123456789ABCDEFull, 256, 128, 0xA5);
    EXPECT_EQ(name, deep + "/0123456789abcdef_256x128_fa5.png");
    EXPECT_EQ(trp_dump_file_name("/", 1, 1, 1, 0x85), "/0000000000000001_1x1_f85.png");
    EXPECT_TRUE(trp_dump_file_name("/" + std::string(4080, 'x'), 1, 1, 1, 0x85).empty());
    // A job whose name cannot be built counts failed.
    trp_dump_job j = job_of(trp_kind_rgba8, 1, 1, 1, bytes(4, 1));
    EXPECT_EQ(trp_write_dump("/" + std::string(4080, 'x'), j), trp_write_result::failed);
    std::free(j.data);
}

// The frame thread queues small jobs while the writer drains them; every one
// is written once and the queued bytes end at 0.
TEST_F(TexDumpWriter, StressQueueingWhileTheWriterDrains)
{
    TempDir dir;
    ASSERT_TRUE(trp_writer_start(dir.path()));
    constexpr uint32_t n = 300;
    for (uint32_t i = 0; i < n; ++i) {
        auto* j = new trp_dump_job(job_of(trp_kind_rgba8, 2, 2, 0x7000 + i, bytes(16, i)));
        trp_writer_queue(j);
        if (i % 7 == 0)
            (void)trp_writer_queued_bytes();
    }
    while (trp_writer_counts_now().written + trp_writer_counts_now().failed < n)
        std::this_thread::yield();
    while (trp_writer_queued_bytes() != 0)
        std::this_thread::yield();
    EXPECT_EQ(trp_writer_counts_now().written, n);
    EXPECT_EQ(trp_writer_counts_now().failed, 0u);
    EXPECT_EQ(trp_writer_queued_bytes(), 0u);
    EXPECT_EQ(files_in(dir.path()).size(), n);
}

} // namespace
