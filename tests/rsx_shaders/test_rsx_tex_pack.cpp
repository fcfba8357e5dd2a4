// The pack key, the folder names, the index and the dump observer with its
// frame step, driven directly (the cache's side is in the replacement tests).
#include "runtime/rsx_shaders/rsx_png_encode.h"
#include "runtime/rsx_shaders/rsx_tex_dump_frame.h"
#include "runtime/rsx_shaders/rsx_tex_dump_writer.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_tex_pack.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_shaders/png_oracle.h"
#include "runtime/host/host_exit.h"

#include <xxhash.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds n repeatable bytes from a linear congruential generator, so a test can make the same data
// again from n and the seed. The top byte of the state is used because the low bits repeat
// quickly: multiplier and increment are both odd, so the lowest bit merely alternates.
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

// The one byte written is no image, which is enough where files are indexed by name. The stream is
// a temporary, so the file is closed when the statement ends.
void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

class TexPack : public RuntimeTest {
protected:
    // The pack as the first upload starts it, with the given switches.
    void start(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        // The variables are set before the reset and the startup, so that trp_startup works from
        // this test's switches and not from state an earlier test left.
        env.apply(vars);
        runtime_reset_for_tests();
        log_capture_run(LOG_CAPTURE_ERR, [] { trp_startup(); });
    }
    void wait_written(uint32_t n)
    {
        // Failed and already existing files count as finished too, so a write that fails ends the
        // wait and shows in the checks after it. There is no time limit: n must not exceed the
        // number of jobs queued.
        while (trp_writer_counts_now().written + trp_writer_counts_now().failed + trp_writer_counts_now().existed < n)
            std::this_thread::yield();
    }
    EnvGuard env{{"TEX_DUMP", nullptr}, {"TEX_REPLACE", nullptr}, {"TEX_DUMP_DELAY", nullptr}};
};

TEST_F(TexPack, KeyIsTheLibrarysXxh64WithTheSizeAndFormatSeed)
{
    const std::vector<uint8_t> b = bytes(4096, 1);
    const uint64_t seed = trp_key_seed(256, 128, 0xA5);
    // The height sits at bit 0, the width at bit 28 and the format at bit 56. For 256x128 in
    // format 0xA5 the seed is 0xA500001000000080.
    EXPECT_EQ(seed, 128ull ^ (256ull << 28) ^ (0xA5ull << 56));
    EXPECT_EQ(trp_hash(b.data(), b.size(), seed), XXH64(b.data(), b.size(), seed));
    EXPECT_NE(trp_key_seed(256, 256, 0x85), trp_key_seed(256, 256, 0xA5));
    EXPECT_EQ(trp_hash(nullptr, 0, 7), XXH64(nullptr, 0, 7));
}

TEST_F(TexPack, FolderNamesKeepSlashesAndDropTrailingOnes)
{
    struct row {
        const char* in;
        std::string out;
    };
    const row rows[] = {
        {"/tmp/dump", "/tmp/dump"},   {"/tmp/dump//", "/tmp/dump"}, {"rel/dir/", "rel/dir"},
        {"/", "/"},                   {"///", "/"},                 {"", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(trp_folder_name(r.in), r.out) << r.in;
    // A slash and 4094 letters make 4095 characters, the longest name that is kept; one more gives
    // an empty string. An empty input gives an empty string too, so the result alone does not tell
    // the two cases apart.
    EXPECT_EQ(trp_folder_name(("/" + std::string(4094, 'a')).c_str()).size(), 4095u);
    EXPECT_TRUE(trp_folder_name(("/" + std::string(4095, 'a')).c_str()).empty());
}

TEST_F(TexPack, IndexNames)
{
    struct row {
        const char* name;
        bool in;
        uint64_t key;
        uint32_t dds;
    };
    // The key is the first 16 characters read as hexadecimal in either case, and what follows them
    // is free text up to the extension. The last dot decides the extension, so "x.png.txt" is
    // refused and ".a.b.DdS" is a DDS file.
    const row rows[] = {
        {"0123456789abcdef_x.PNG", true, 0x0123456789abcdefull, 0},
        {"0123456789ABCDEFz.png", true, 0x0123456789abcdefull, 0},
        {"0123456789abcde.png", false, 0, 0},           // 15 digits, 19 characters
        {"0123456789abcdeg_x.png", false, 0, 0},         // a non-hexadecimal 16th
        {"0123456789abcdef.dds", true, 0x0123456789abcdefull, 1},
        {"0123456789abcdef.a.b.DdS", true, 0x0123456789abcdefull, 1},
        {"0123456789abcdef_x.bmp", false, 0, 0},
        {"0123456789abcdef_x.png.txt", false, 0, 0},
    };
    for (const row& r : rows) {
        uint64_t key = 0;
        // Starts at 9, which no row expects, so an accepted name whose type was never written
        // fails the check below.
        uint32_t dds = 9;
        ASSERT_EQ(trp_index_name(r.name, &key, &dds), r.in) << r.name;
        if (r.in) {
            EXPECT_EQ(key, r.key) << r.name;
            EXPECT_EQ(dds, r.dds) << r.name;
        }
    }
}

TEST_F(TexPack, TheIndexTakesFourLevelsSkipsDotsAndPrefersDds)
{
    TempDir dir;
    const fs::path root = dir.path();
    // Both files carry key a1. The DDS file wins although it lies one folder deeper, and the pair
    // leaves a single entry.
    touch(root / "00000000000000a1_dup.png");
    touch(root / "sub" / "00000000000000a1_dup.dds");
    // Folder d is the fourth level below the root and is still searched; e is the fifth and is
    // not.
    touch(root / "a" / "b" / "c" / "d" / "00000000000000b4_depth4.png");
    touch(root / "a" / "b" / "c" / "d" / "e" / "00000000000000b5_depth5.png");
    touch(root / ".hidden" / "00000000000000c1_x.png");
    touch(root / ".00000000000000c2_x.png");
    touch(root / "00000000000000c3_x.txt");
    // A path past 260 characters is indexed under its whole name.
    const fs::path deep = root / std::string(120, 'p') / std::string(120, 'q') / "00000000000000d1_long.png";
    touch(deep);
    start({{"TEX_REPLACE", (dir.path() + "/").c_str()}});
    ASSERT_EQ(trp_state(), 1);
    EXPECT_EQ(trp_repl_dir(), dir.path());
    // The three keys are a1, b4 and d1.
    EXPECT_EQ(trp_index_size(), 3u);
    const trp_entry* dup = trp_find(0xa1);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->is_dds, 1u);
    EXPECT_EQ(dup->path, (root / "sub" / "00000000000000a1_dup.dds").string());
    EXPECT_NE(trp_find(0xb4), nullptr);
    EXPECT_EQ(trp_find(0xb5), nullptr);
    EXPECT_EQ(trp_find(0xc1), nullptr);
    EXPECT_EQ(trp_find(0xc2), nullptr);
    EXPECT_EQ(trp_find(0xc3), nullptr);
    const trp_entry* d = trp_find(0xd1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->path, deep.string());
    EXPECT_TRUE(fs::exists(d->path));
    // Strictly rising keys also show that no key is held twice.
    for (uint32_t i = 1; i < trp_index_size(); ++i)
        EXPECT_LT(trp_index_at(i - 1)->key, trp_index_at(i)->key);
}

TEST_F(TexPack, AFolderNameTooLongTurnsItsFeatureOffWithALine)
{
    // This test does not use start(), which throws the startup text away. The name is 5 + 4100 =
    // 4105 characters, the number the log line must give.
    env.apply({{"TEX_DUMP", ("/tmp/" + std::string(4100, 'x')).c_str()}});
    runtime_reset_for_tests();
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [] { trp_startup(); });
    EXPECT_EQ(trp_state(), 0);
    EXPECT_FALSE(trp_dumping());
    EXPECT_NE(t.err.find("[texdump] folder name of 4105 characters is too long, dumping off"), std::string::npos)
        << t.err;
}

struct tex {
    uint32_t address, width, height, format;
    std::vector<uint8_t> data;
};

rsx_tex_layout layout_of(const tex& t)
{
    rsx_tex_layout l;
    rsx_texture_layout(t.format, t.width, t.height, &l);
    return l;
}

// Takes the steps of an upload: layout, key, then trp_observe. The hash reads l.byte_size bytes,
// so t.data must hold at least that many.
void observe(const tex& t, uint64_t frame)
{
    const rsx_tex_layout l = layout_of(t);
    const uint64_t key = trp_hash(t.data.data(), l.byte_size, trp_key_seed(t.width, t.height, t.format));
    trp_observe(t.address, t.width, t.height, t.format, key, l, t.data.data(), frame);
}

TEST_F(TexPack, DumpsAreNamedByKeyAndEqualBytesShareOneFile)
{
    TempDir dir;
    start({{"TEX_DUMP", (dir.path() + "//").c_str()}, {"TEX_DUMP_DELAY", "0"}});
    ASSERT_TRUE(trp_dumping());
    EXPECT_EQ(trp_dump_dir(), dir.path());
    const std::vector<uint8_t> b = bytes(256 * 256 * 4, 5);
    // The first two have equal bytes, size and format at different addresses, so they share a key.
    // The third differs in format alone and gets its own: three parked entries become two queued
    // keys.
    const tex a{0x100000, 256, 256, 0x85, b}, same{0x300000, 256, 256, 0x85, b}, linear{0x500000, 256, 256, 0xA5, b};
    // The frame step runs before the replay's uploads.
    trp_dump_frame(1);
    observe(a, 1);
    observe(same, 1);
    observe(linear, 1);
    EXPECT_EQ(trp_stats_now().npend, 3u);
    EXPECT_EQ(trp_stats_now().queued_keys, 0u);
    trp_dump_frame(2);   // delay 0: the next frame queues it
    EXPECT_EQ(trp_stats_now().queued_keys, 2u);
    EXPECT_EQ(trp_stats_now().npend, 0u);
    // The files are written on another thread, so the folder may be listed only after both jobs
    // are finished.
    wait_written(2);
    // The expected names use XXH64 itself and not trp_hash, so they do not depend on the code
    // under test for the hash.
    const uint64_t k85 = XXH64(b.data(), b.size(), trp_key_seed(256, 256, 0x85));
    const uint64_t ka5 = XXH64(b.data(), b.size(), trp_key_seed(256, 256, 0xA5));
    char n85[64], na5[64];
    std::snprintf(n85, sizeof n85, "%016llx_256x256_f85.png", static_cast<unsigned long long>(k85));
    std::snprintf(na5, sizeof na5, "%016llx_256x256_fa5.png", static_cast<unsigned long long>(ka5));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no set order, and which key is smaller is not
    // known here, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {n85, na5};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    // The linear file holds the texels as the decoder makes them.
    std::ifstream in(dir.path() + "/" + na5, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> px = oracle_png_rgba(file, &w, &h);
    std::vector<uint8_t> want_px(256 * 256 * 4);
    const rsx_tex_layout l = layout_of(linear);
    // 1024 is the length of an output row: 256 texels of 4 bytes.
    ASSERT_TRUE(rsx_texture_decode(want_px.data(), 1024, b.data(), b.size(), 256, 256, &l, 0));
    EXPECT_EQ(px, want_px);
}

TEST_F(TexPack, ATextureChangingEveryFrameIsCountedOnceAsDynamicAndNeverWritten)
{
    TempDir dir;
    start({{"TEX_DUMP", dir.path().c_str()}, {"TEX_DUMP_DELAY", "2"}});
    for (uint64_t f = 1; f <= 12; ++f) {
        trp_dump_frame(f);
        // The frame number is the seed, so the same address shows new bytes each frame. With a
        // delay of 2, the bytes parked in one frame are replaced in the next, before they are due.
        observe(tex{0x100000, 16, 16, 0x85, bytes(16 * 16 * 4, static_cast<uint32_t>(f))}, f);
    }
    const trp_stats s = trp_stats_now();
    EXPECT_EQ(s.dyn_keys, 1u);
    EXPECT_EQ(s.queued_keys, 0u);
    EXPECT_EQ(s.npend, 0u);
    EXPECT_EQ(s.pend_bytes, 0u);
    // A change more than 119 frames later starts the count again and is dumped.
    observe(tex{0x100000, 16, 16, 0x85, bytes(16 * 16 * 4, 999)}, 200);
    // The last change was in frame 12, so frame 200 comes 188 frames later. With a delay of 2 the
    // texture parked in frame 200 is due in frame 202.
    trp_dump_frame(202);
    EXPECT_EQ(trp_stats_now().queued_keys, 1u);
}

TEST_F(TexPack, ParkedAndQueuedCapsDropWhatDoesNotFit)
{
    TempDir dir;
    start({{"TEX_DUMP", dir.path().c_str()}, {"TEX_DUMP_DELAY", "0"}});
    // Two parked entries, and a queue of at most one 16x16 texture.
    trp_set_caps_for_tests({2, 1ull << 20, 16 * 16 * 4, 49152});
    for (uint32_t i = 0; i < 3; ++i)
        observe(tex{0x100000 + i * 0x10000, 16, 16, 0x85, bytes(16 * 16 * 4, 50 + i)}, 1);
    EXPECT_EQ(trp_stats_now().npend, 2u);
    EXPECT_EQ(trp_stats_now().dropped, 1u) << "no parked entry free";
    // The writer may not have taken the first job yet: the second fits the
    // queue only once it has.
    trp_set_caps_for_tests({2, 1ull << 20, 0, 49152});
    // With a queue cap of 0 bytes a 1024-byte texture cannot be queued, however far the writer
    // thread has come, so the counts below do not depend on timing.
    for (uint32_t i = 0; i < 2; ++i)
        observe(tex{0x200000 + i * 0x10000, 16, 16, 0x85, bytes(16 * 16 * 4, 60 + i)}, 1);
    trp_dump_frame(2);
    EXPECT_EQ(trp_stats_now().dropped, 3u) << "the queue's bytes cap";
    EXPECT_EQ(trp_stats_now().queued_keys, 0u);
    EXPECT_EQ(trp_stats_now().npend, 0u);
}

TEST_F(TexPack, ReportLines)
{
    TempDir dir;
    start({{"TEX_DUMP", dir.path().c_str()}, {"TEX_REPLACE", dir.path().c_str()}});
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [] { trp_report("exit"); });
    EXPECT_NE(t.err.find("[texdump] exit (frame 0): seen 0, written 0, existed 0, failed 0, dropped 0, "
                         "dynamic-skipped 0, unsupported-fmt 0, pending 0, render-thread cost 0.0 ms\n"),
              std::string::npos)
        << t.err;
    EXPECT_NE(t.err.find("[texrep] exit: indexed 0, replaced 0 (load failures 0, over cap 0, render-thread cost "
                         "0.0 ms)\n"),
              std::string::npos)
        << t.err;
}

// The title may end the process from any thread through host_exit_now, which
// skips the C runtime's exit handlers: the exit report runs there too.
TEST_F(TexPack, TheExitReportRunsWhenTheTitleEndsTheProcess)
{
    TempDir dir;
    // The startup is left to the child, because the report has to come from the process that ends.
    env.apply({{"TEX_DUMP", dir.path().c_str()}});
    runtime_reset_for_tests();
    const log_capture_child c = log_capture_run_child([] {
        trp_startup();
        host_exit_now(0);
        // Reached if host_exit_now returns; the 1 differs from the exit code of 0 expected below.
        return 1;
    });
    ASSERT_TRUE(c.exited);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_NE(c.text.err.find("[texdump] exit (frame 0): seen 0"), std::string::npos) << c.text.err;
}

} // namespace
