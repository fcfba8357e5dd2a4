// The live-draw renderer's shader disk cache: the folder decision, the file
// format, what a load refuses (and deletes), the size limits, the counter line
// and two processes sharing one folder.
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_dir.h"
#include "runtime/rsx_alt/rsx_ld_shader_cache.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// A real container of the compiler, the base of every blob below.
const bytes& compiled_container()
{
    // Compiled on the first call and kept for the whole process. A failed compile leaves the
    // vector empty, which SetUp turns into a failure of the test.
    static const bytes code = [] {
        const char text[] = "float4 main(float4 p : POSITION) : SV_Position { return p; }";
        gpu_blob* blob = nullptr;
        bytes out;
        // The length leaves out the terminating zero of the array.
        if (gpu_compile(text, sizeof text - 1, "disk_cache_test", nullptr, nullptr, "main", "vs_5_0", 0, 0, &blob,
                        nullptr) == gpu_ok &&
            blob) {
            const auto* p = static_cast<const uint8_t*>(blob->get_buffer_pointer());
            // The bytes are copied before the blob is released, as the pointer dies with it.
            out.assign(p, p + blob->get_buffer_size());
            blob->release();
        }
        return out;
    }();
    return code;
}

bytes blob_bytes(gpu_blob* b)
{
    // Copies only. The caller keeps its reference and still has to release the blob.
    const auto* p = static_cast<const uint8_t*>(b->get_buffer_pointer());
    return bytes(p, p + b->get_buffer_size());
}

gpu_blob* blob_of(const bytes& data)
{
    gpu_blob* b = nullptr;
    // Returns null when the blob cannot be made. Otherwise the caller owns the result and must
    // release it.
    if (gpu_create_blob(data.size(), &b) != gpu_ok)
        return nullptr;
    if (!data.empty())
        memcpy(b->get_buffer_pointer(), data.data(), data.size());
    return b;
}

// A sound container of exactly `size` bytes (a multiple of 4, not below the
// compiled one plus one empty chunk).
bytes container_of_size(size_t size)
{
    const bytes& base = compiled_container();
    gpu_blob* probe = nullptr;
    // Adding a chunk with no data measures the fixed cost of a chunk. The padding is then the
    // wanted size less this measured one, and building through the library gives a container that
    // a load accepts.
    if (gpu_shader_container_add_chunk(base.data(), base.size(), "PADD", "", 0, &probe) != gpu_ok)
        return {};
    const size_t least = probe->get_buffer_size();
    probe->release();
    // The sizes are unsigned, so without this check the subtraction below would wrap to a huge
    // padding.
    if (size < least)
        return {};
    const bytes fill(size - least, 0x5A);
    gpu_blob* b = nullptr;
    if (gpu_shader_container_add_chunk(base.data(), base.size(), "PADD", fill.data(), uint32_t(fill.size()), &b) !=
        gpu_ok)
        return {};
    bytes out = blob_bytes(b);
    b->release();
    return out;
}

bytes read_file(const std::string& path)
{
    const std::string s = log_capture_read_file(path);
    return bytes(s.begin(), s.end());
}

void write_file(const std::string& path, const bytes& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    // On failure this leaves only the helper. The test goes on, with the failure recorded.
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) {
        EXPECT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    }
    fclose(f);
}

uint32_t get32(const bytes& b, size_t at)
{
    uint32_t v;
    // Copied bytewise because `at` need not be aligned in the buffer. The caller must make sure
    // that four bytes exist there.
    memcpy(&v, b.data() + at, 4);
    return v;
}

void set32(bytes& b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list, just like an empty one. The names come
    // in directory order, so a comparison with more than one name would need sorting.
    if (host_dir* d = host_dir_open(dir.c_str())) {
        host_dir_entry e;
        while (host_dir_next(d, &e))
            if (strcmp(e.name, ".") != 0 && strcmp(e.name, "..") != 0)
                out.push_back(e.name);
        host_dir_close(d);
    }
    return out;
}

// No two bytes are alike, so a swapped half or byte order shows up: the header must hold
// 0x89ABCDEF first and 0x01234567 after it.
constexpr uint64_t kKey = 0x0123456789ABCDEFull;

class LdShaderDiskCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path().empty());
        // Named but not created, since making this last level is the cache's own job.
        dir = tmp.path() + "/cache";
        env.apply({{"RSX_SHADER_CACHE_DIR", dir.c_str()}, {"RSX_NO_SHADER_DISK_CACHE", nullptr}});
        // The folder is decided once and then kept, so the reset must come after the environment
        // is set and before any call to the cache.
        runtime_reset_for_tests();
        ASSERT_FALSE(compiled_container().empty());
    }
    // Forgets the decision while the temporary folder still exists, so that the next test does not
    // inherit a path that is gone.
    void TearDown() override { runtime_reset_for_tests(); }

    std::string path_of(char kind, uint64_t key, uint32_t length)
    {
        char p[LD_SHADER_DISK_PATH_BYTES];
        int ok = 0;
        // Asking for a path is enough to make the folder decision, with its log line, which is why
        // the call is captured.
        log_capture_run(LOG_CAPTURE_ERR, [&] { ok = ld_shader_disk_cache_path(p, kind, key, length); });
        // An empty string stands for a refusal, so callers compare with that or assert that it is
        // not empty.
        return ok ? std::string(p) : std::string();
    }
    // Stores the compiled container for `source` under kKey; quiet.
    void store(char kind, const std::string& source, const bytes& blob)
    {
        gpu_blob* b = blob_of(blob);
        ASSERT_NE(b, nullptr);
        log_capture_run(LOG_CAPTURE_ERR,
                        [&] { ld_shader_disk_cache_store(kind, source.data(), uint32_t(source.size()), kKey, b); });
        // The store leaves this reference with the caller, so it is released here.
        b->release();
    }
    // Loads quietly; the blob's bytes, or nothing when the load missed.
    bool load(char kind, const std::string& source, bytes* out = nullptr, uint64_t key = kKey)
    {
        gpu_blob* b = nullptr;
        log_capture_run(LOG_CAPTURE_ERR,
                        [&] { b = ld_shader_disk_cache_load(kind, source.data(), uint32_t(source.size()), key); });
        if (!b)
            return false;
        // `out` is written only on a hit. After a miss it keeps its old content, so the return
        // value must be checked first.
        if (out)
            *out = blob_bytes(b);
        b->release();
        return true;
    }

    TempDir tmp;
    EnvGuard env;
    std::string dir;
    const std::string source = "float4 main() : SV_Position { return 0; }";
};

TEST_F(LdShaderDiskCache, AStoreWritesTheHeaderTheSourceAndTheBlobUnderTheKindKeyAndLength)
{
    const bytes& blob = compiled_container();
    store('V', source, blob);

    char name[64];
    snprintf(name, sizeof name, "V_0123456789ABCDEF_%08X.bin", unsigned(source.size()));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{name}) << "no temporary file is left";
    const bytes file = read_file(dir + "/" + name);
    // The file is a 32-byte header, then the source, then the blob, with no padding and nothing
    // after them.
    ASSERT_EQ(file.size(), 32 + source.size() + blob.size());
    EXPECT_EQ(memcmp(file.data(), "KQSC", 4), 0);
    // The header words in order: format version at 4, kind at 8 (0x56 is 'V'), source length at
    // 12, blob length at 16, a reserved zero at 20, then the key, low half first.
    EXPECT_EQ(get32(file, 4), 2u);
    EXPECT_EQ(get32(file, 8), 0x56u);
    EXPECT_EQ(get32(file, 12), source.size());
    EXPECT_EQ(get32(file, 16), blob.size());
    EXPECT_EQ(get32(file, 20), 0u);
    EXPECT_EQ(get32(file, 24), 0x89ABCDEFu);
    EXPECT_EQ(get32(file, 28), 0x01234567u);
    EXPECT_EQ(std::string(file.begin() + 32, file.begin() + 32 + long(source.size())), source);
    EXPECT_EQ(bytes(file.begin() + 32 + long(source.size()), file.end()), blob);

    bytes loaded;
    ASSERT_TRUE(load('V', source, &loaded));
    EXPECT_EQ(loaded, blob);
    EXPECT_FALSE(load('P', source)) << "the other kind has a file of its own";
    const ld_shader_disk_counters c = ld_shader_disk_cache_counters();
    EXPECT_EQ(c.writes[0], 1u);
    EXPECT_EQ(c.hits[0], 1u);
    // A file that is simply absent counts as a miss of its kind and not as a reject.
    EXPECT_EQ(c.misses[1], 1u);
    EXPECT_EQ(c.rejects, 0u);
}

TEST_F(LdShaderDiskCache, TheFolderIsDecidedOnceAndEveryRefusalLeavesTheCacheOff)
{
    const std::string file_in_the_way = tmp.path() + "/plain";
    write_file(file_in_the_way, {1});
    // One character over the limit, the smallest length that has to be refused.
    const std::string too_long(LD_SHADER_DISK_DIR_MAX + 1, 'd');
    struct row {
        const char* off;        // RSX_NO_SHADER_DISK_CACHE
        std::string dir;        // RSX_SHADER_CACHE_DIR
        std::string line;       // standard error of the first call
        int32_t ready;
    };
    const row rows[] = {
        {"", dir, "[shader-disk-cache] disabled\n", 0},
        {nullptr, tmp.path() + "/missing/cache", "[shader-disk-cache] cannot create '" + tmp.path() +
                                                     "/missing/cache' error=2\n", 0},
        {nullptr, too_long, "", 0},
        {nullptr, file_in_the_way, "", 0},
        {nullptr, dir, "[shader-disk-cache] enabled dir='" + dir + "' version=2\n", 1},
    };
    for (const row& r : rows) {
        env.apply({{"RSX_NO_SHADER_DISK_CACHE", r.off}, {"RSX_SHADER_CACHE_DIR", r.dir.c_str()}});
        // Each row needs an undecided cache, as the first call under its environment settles the
        // matter.
        runtime_reset_for_tests();
        char p[LD_SHADER_DISK_PATH_BYTES];
        int first = -1, second = -1;
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            first = ld_shader_disk_cache_path(p, 'V', 1, 2);
            // A change of the switches after the decision is not seen.
            env.apply({{"RSX_NO_SHADER_DISK_CACHE", r.ready ? "" : nullptr}, {"RSX_SHADER_CACHE_DIR", dir.c_str()}});
            // By now the environment says the opposite: a refused row has been given a usable
            // folder, and the accepted row has been switched off. The answer must still match the
            // first, and no second log line may appear.
            second = ld_shader_disk_cache_path(p, 'P', 1, 2);
        });
        EXPECT_EQ(text.err, r.line) << r.dir;
        EXPECT_EQ(first, r.ready) << r.dir;
        EXPECT_EQ(second, r.ready) << r.dir;
        EXPECT_EQ(ld_shader_disk_cache_counters().ready, r.ready) << r.dir;
    }
    // The folder's parent was missing, and the attempt must not have created it.
    EXPECT_FALSE(host_path_exists((tmp.path() + "/missing").c_str())) << "one level only";
}

TEST_F(LdShaderDiskCache, WithoutAFolderTheCacheMakesScratchInTheWorkingFolder)
{
    env.unset("RSX_SHADER_CACHE_DIR");
    runtime_reset_for_tests();
    const std::string where = tmp.path();
    // Changing the working folder affects the whole process, so it happens in a child. The exit
    // codes 10, 11 and 12 tell which step failed.
    const log_capture_child child = log_capture_run_child([&] {
        if (chdir(where.c_str()) != 0)
            return 10;
        char p[LD_SHADER_DISK_PATH_BYTES];
        if (!ld_shader_disk_cache_path(p, 'P', 0xFEDCBA9876543210ull, 0x12A4))
            return 11;
        // Key and length are padded hex in the name: length 0x12A4 becomes 000012A4.
        return strcmp(p, "scratch/rsx_shader_cache_v2/P_FEDCBA9876543210_000012A4.bin") == 0 ? 0 : 12;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.text.err, "[shader-disk-cache] enabled dir='scratch/rsx_shader_cache_v2' version=2\n");
    EXPECT_TRUE(host_path_is_dir((where + "/scratch/rsx_shader_cache_v2").c_str()));
}

TEST_F(LdShaderDiskCache, AFolderTooLongForAnyFileNameLoadsNothingAndCountsNothing)
{
    // 258 characters: the folder is accepted, but no name fits in 259.
    std::string deep = tmp.path();
    // A slash goes in whenever the length reaches a multiple of 100, so the added components stay
    // at 99 characters and the file system's limit for a single name is not what refuses the path.
    while (deep.size() < LD_SHADER_DISK_DIR_MAX)
        deep += (deep.size() % 100 == 0) ? '/' : 'x';
    deep.resize(LD_SHADER_DISK_DIR_MAX);
    // A slash at the end would name the folder above instead, so it is replaced and the length
    // stays the same.
    if (deep.back() == '/')
        deep.back() = 'y';
    // Makes the levels above only, since the cache creates just the last one.
    host_make_parent_dirs(deep.c_str());
    env.set("RSX_SHADER_CACHE_DIR", deep.c_str());
    runtime_reset_for_tests();
    EXPECT_EQ(path_of('V', kKey, 4), "");
    // The folder itself was accepted, so the cache reports ready even though it cannot form a
    // single file name.
    EXPECT_EQ(ld_shader_disk_cache_counters().ready, 1);
    EXPECT_FALSE(load('V', source));
    store('V', source, compiled_container());
    const ld_shader_disk_counters c = ld_shader_disk_cache_counters();
    // The load and the store both give up before counting: no miss, no write and no reject.
    EXPECT_EQ(c.misses[0] + c.writes[0] + c.rejects, 0u);
}

// A file under the right name that a load refuses: deleted, counted as a
// reject and a miss, and rewritten by the next store.
TEST_F(LdShaderDiskCache, EveryRefusedFileIsDeletedCountedAndRewrittenByTheNextStore)
{
    const bytes& blob = compiled_container();
    // The offsets of the source and the blob in the file, handed to the damage functions so that
    // they can aim at either part.
    const size_t src_at = 32, blob_at = 32 + source.size();
    struct row {
        const char* what;
        void (*damage)(bytes& f, size_t src_at, size_t blob_at);
    };
    // Each row breaks one thing in a sound file. The changed source keeps its length and key, as
    // two sources with colliding keys would, so only a comparison of the stored text can catch it.
    // The 31-byte file is one byte short of a header.
    const row rows[] = {
        {"magic", [](bytes& f, size_t, size_t) { f[0] = 'X'; }},
        {"version 1", [](bytes& f, size_t, size_t) { set32(f, 4, 1); }},
        {"other kind", [](bytes& f, size_t, size_t) { set32(f, 8, 'P'); }},
        {"other key", [](bytes& f, size_t, size_t) { f[24] ^= 1; }},
        {"other source length", [](bytes& f, size_t, size_t) { set32(f, 12, get32(f, 12) - 1); }},
        {"blob length 0", [](bytes& f, size_t, size_t) { set32(f, 16, 0); }},
        {"blob length above 4 MiB", [](bytes& f, size_t, size_t) { set32(f, 16, 0x400001); }},
        {"short header", [](bytes& f, size_t, size_t) { f.resize(31); }},
        {"short source", [](bytes& f, size_t src_at, size_t) { f.resize(src_at + 3); }},
        {"other source of that length", [](bytes& f, size_t src_at, size_t) { f[src_at + 5] ^= 0x20; }},
        {"short blob", [](bytes& f, size_t, size_t) { f.pop_back(); }},
        {"blob that fails its checksum", [](bytes& f, size_t, size_t blob_at) { f[blob_at + 40] ^= 0x01; }},
        {"blob that is no container", [](bytes& f, size_t, size_t blob_at) { memcpy(&f[blob_at], "DXBX", 4); }},
    };
    store('V', source, blob);
    const std::string path = path_of('V', kKey, uint32_t(source.size()));
    ASSERT_FALSE(path.empty());
    const bytes good = read_file(path);
    // The damage functions write at fixed offsets without checks, so the layout is confirmed
    // first.
    ASSERT_EQ(good.size(), 32 + source.size() + blob.size());
    uint64_t n = 0;
    for (const row& r : rows) {
        // Starts from the sound bytes again, so the rows do not add up.
        bytes bad = good;
        r.damage(bad, src_at, blob_at);
        write_file(path, bad);
        n++;
        EXPECT_FALSE(load('V', source)) << r.what;
        EXPECT_FALSE(host_path_exists(path.c_str())) << r.what;
        const ld_shader_disk_counters c = ld_shader_disk_cache_counters();
        // Both counts equal the row number: a refused file adds one to each, while the successful
        // load at the end of a row adds only a hit.
        EXPECT_EQ(c.rejects, n) << r.what;
        EXPECT_EQ(c.misses[0], n) << r.what;
        store('V', source, blob);
        // The rewritten file must match byte for byte, so nothing that varies between stores may
        // enter the format.
        EXPECT_EQ(read_file(path), good) << r.what;
        EXPECT_TRUE(load('V', source)) << r.what;
    }

    // The reserved word is not read.
    bytes reserved = good;
    // Accepted with all bits set, and no reject is added. A check on this word would turn such
    // files away.
    set32(reserved, 20, 0xFFFFFFFF);
    write_file(path, reserved);
    EXPECT_TRUE(load('V', source));
    EXPECT_TRUE(host_path_exists(path.c_str()));
    EXPECT_EQ(ld_shader_disk_cache_counters().rejects, n);
}

TEST_F(LdShaderDiskCache, TheLargestBlobAndSourceAreCachedAndOneByteMoreIsNot)
{
    const bytes largest = container_of_size(LD_SHADER_DISK_BLOB_MAX);
    ASSERT_EQ(largest.size(), LD_SHADER_DISK_BLOB_MAX);
    store('P', source, largest);
    bytes loaded;
    ASSERT_TRUE(load('P', source, &loaded));
    EXPECT_EQ(loaded, largest);

    bytes over = largest;
    over.push_back(0);
    // The source length is part of the file name, so one more character gives this store a file of
    // its own. Otherwise the file stored above would be found.
    const std::string other = source + " ";
    store('P', other, over);
    EXPECT_FALSE(host_path_exists(path_of('P', kKey, uint32_t(other.size())).c_str()));

    const std::string long_source(LD_SHADER_DISK_SOURCE_MAX, 's');
    store('V', long_source, compiled_container());
    EXPECT_TRUE(load('V', long_source));

    const std::string too_long(LD_SHADER_DISK_SOURCE_MAX + 1, 's');
    store('V', too_long, compiled_container());
    const std::string path = path_of('V', kKey, uint32_t(too_long.size()));
    EXPECT_FALSE(host_path_exists(path.c_str()));
    // Nor is a file made by hand under that name ever accepted.
    bytes file(32 + too_long.size());
    memcpy(file.data(), "KQSC", 4);
    set32(file, 4, 2);
    set32(file, 8, 'V');
    set32(file, 12, uint32_t(too_long.size()));
    set32(file, 16, uint32_t(compiled_container().size()));
    set32(file, 24, uint32_t(kKey));
    set32(file, 28, uint32_t(kKey >> 32));
    memcpy(file.data() + 32, too_long.data(), too_long.size());
    file.insert(file.end(), compiled_container().begin(), compiled_container().end());
    write_file(path, file);
    EXPECT_FALSE(load('V', too_long));
    EXPECT_FALSE(host_path_exists(path.c_str()));
    const ld_shader_disk_counters c = ld_shader_disk_cache_counters();
    // One write per kind, the largest blob and the longest source. The two oversized stores count
    // nothing, and the only reject is the file made by hand.
    EXPECT_EQ(c.writes[0], 1u);
    EXPECT_EQ(c.writes[1], 1u);
    EXPECT_EQ(c.rejects, 1u);
}

TEST_F(LdShaderDiskCache, TheCounterLineComesAtCountsOneToFourAndAtPowersOfTwo)
{
    std::string want;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] {
        // From 0 to 70 the line comes at 1, 2, 3, 4, 8, 16, 32 and 64. Zero must stay silent
        // although it passes the usual n & (n - 1) test for a power of two.
        for (uint64_t n = 0; n <= 70; n++)
            ld_shader_disk_cache_progress(n);
        ld_shader_disk_cache_progress(uint64_t(1) << 63);
        // One above the largest power of two that fits in 64 bits, so it prints nothing.
        ld_shader_disk_cache_progress((uint64_t(1) << 63) + 1);
    });
    // All counts are zero because the progress call only reports and adds nothing itself.
    const std::string line = "[shader-disk-cache] hits{vs=0 ps=0} misses{vs=0 ps=0} writes{vs=0 ps=0} rejects=0\n";
    for (int i = 0; i < 9; i++)   // 1, 2, 3, 4, 8, 16, 32, 64, then 2^63
        want += line;
    EXPECT_EQ(text.err, want);

    // Misses of one kind, and writes of the other, each by their own count.
    gpu_blob* b = blob_of(compiled_container());
    ASSERT_NE(b, nullptr);
    const log_capture_text moves = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Nine loads miss under nine keys. The lines come at misses 1 to 4 and 8, and the ninth is
        // silent.
        for (uint64_t k = 0; k < 9; k++)
            ld_shader_disk_cache_load('V', source.data(), uint32_t(source.size()), k);
        for (uint64_t k = 0; k < 5; k++)
            ld_shader_disk_cache_store('P', source.data(), uint32_t(source.size()), k, b);
    });
    b->release();
    auto line_of = [](int mv, int wp) {
        return "[shader-disk-cache] hits{vs=0 ps=0} misses{vs=" + std::to_string(mv) +
               " ps=0} writes{vs=0 ps=" + std::to_string(wp) + "} rejects=0\n";
    };
    // The folder is decided by the first load, so this line comes before the counter lines. The
    // progress calls above did not trigger it.
    std::string expected = "[shader-disk-cache] enabled dir='" + dir + "' version=2\n";
    for (int mv : {1, 2, 3, 4, 8})
        expected += line_of(mv, 0);
    // The writes are judged by their own count, with the misses standing at 9 throughout. The
    // fifth write prints nothing.
    for (int wp : {1, 2, 3, 4})
        expected += line_of(9, wp);
    EXPECT_EQ(moves.err, expected);
}

// Two processes storing the same shader at once: neither sees a torn file,
// neither's store fails, and the last complete file stays.
TEST_F(LdShaderDiskCache, TwoProcessesStoringOneKeyAtOnceNeverTearTheFile)
{
    const bytes& blob = compiled_container();
    ASSERT_FALSE(path_of('V', kKey, uint32_t(source.size())).empty());   // decided before the fork
    constexpr int kRounds = 24;
    // The pipe is a starting gate. Nothing is ever written to it: each child blocks in read until
    // all write ends are closed, and then gets 0.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
        kid = fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            // A child that kept its own copy of the write end would wait for ever, because the
            // pipe would never reach its end.
            close(go[1]);
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
            char token;
            if (read(go[0], &token, 1) != 0)
                _exit(20);
            gpu_blob* b = blob_of(blob);
            int torn = 0;
            for (int i = 0; i < kRounds; i++) {
                ld_shader_disk_cache_store('V', source.data(), uint32_t(source.size()), kKey, b);
                // A key just stored must load at once, whichever process wrote last, so a miss
                // here counts as a torn or vanished file.
                if (gpu_blob* got = ld_shader_disk_cache_load('V', source.data(), uint32_t(source.size()), kKey))
                    got->release();
                else
                    torn++;
            }
            const ld_shader_disk_counters c = ld_shader_disk_cache_counters();
            // Leaves without running the destructors and exit handlers inherited from the parent,
            // which would remove the shared temporary folder. All 24 stores must also have counted
            // as writes.
            _exit(torn == 0 && c.rejects == 0 && c.writes[0] == kRounds ? 0 : 1);
        }
    }
    close(go[0]);
    close(go[1]);   // both start at once
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a store failed or a load met a torn file";
    }
    char name[64];
    snprintf(name, sizeof name, "V_0123456789ABCDEF_%08X.bin", unsigned(source.size()));
    // One name means that neither process left a temporary file behind.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
    bytes loaded;
    // The parent reads the file that was left last, which must be complete and hold the same blob.
    ASSERT_TRUE(load('V', source, &loaded));
    EXPECT_EQ(loaded, blob);
}

} // namespace
