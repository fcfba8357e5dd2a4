// The shader compile cache: its key and file names, the table's answers (also
// while others append), answers from memory, from disk and from the compiler
// with their counters and messages, files that must not be trusted, the folder
// switch, the full table, and compiles of one text from several threads at once.
#include "runtime/rsx_shaders/rsx_shader_cache.h"

#include "runtime/host/host_module_path.h"
#include "runtime/host/host_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each scale gives its own text and so its own cache key: vertex_shader(2) multiplies by "2.0",
// vertex_shader(3) by "3.0".
std::string vertex_shader(int scale)
{
    return "float4 main(float4 p : POSITION) : SV_Position { return p * " + std::to_string(scale) + ".0; }\n";
}

// Takes the length from the blob, so zero bytes inside a container are kept, and the copy stays
// valid after the blob is released. The blob must not be null.
std::string bytes_of(gpu_blob* b)
{
    return std::string(static_cast<const char*>(b->get_buffer_pointer()), b->get_buffer_size());
}

// A file that is missing or can't be opened reads as an empty string, not as an error, so callers
// that need real contents check for empty first.
std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller goes on. Truncation keeps a shorter text from leaving the tail of the old file
// behind.
void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the code words out of a container; a null blob or one without such code gives an empty
// vector. Comparing these words instead of whole blobs works across sources, since a blob read
// from disk also carries the key chunk that a fresh compile lacks.
std::vector<uint32_t> spirv_of(gpu_blob* b)
{
    const uint32_t* w = nullptr;
    size_t n = 0;
    if (!b || !gpu_shader_spirv(b->get_buffer_pointer(), b->get_buffer_size(), &w, &n))
        return {};
    return std::vector<uint32_t>(w, w + n);
}

// One call of the cache; the blob is released with the object.
struct cached {
    gpu_result result = gpu_e_fail;
    gpu_blob* blob = nullptr;

    // By default the call is a loud one: it moves the counters and may print, with the name in its
    // messages. With quiet set to 1 it does neither.
    cached(const std::string& text, const char* profile = "vs_5_0", int quiet = 0, const char* name = "guest_vp2")
    {
        result = rsx_compile_cached_ex(text.data(), uint32_t(text.size()), name, profile, &blob, quiet);
    }
    // Gives back the caller's reference alone; the table holds its own, so the shader can still be
    // answered from memory afterwards. A failed compile leaves blob null.
    ~cached()
    {
        if (blob)
            blob->release();
    }
    // A copy would release the same reference a second time.
    cached(const cached&) = delete;
    cached& operator=(const cached&) = delete;
};

// The three counters are compared as one value, so a single check also proves that the other two
// did not move.
struct counts {
    uint32_t mem, disk, compiles;
    bool operator==(const counts&) const = default;
};
std::ostream& operator<<(std::ostream& o, const counts& c)
{
    return o << "{mem " << c.mem << ", disk " << c.disk << ", compiles " << c.compiles << "}";
}
// Counts since the last reset of the shader floor, which sets them back to zero. Tests that reset
// in the middle therefore expect small numbers again.
counts counters()
{
    const rsx_sbc_counters c = rsx_sbc_counters_now();
    return {c.nmemhit, c.ndiskhit, c.ncompile};
}

// A stand-in compiler: every successful compile returns a copy of one real
// container; compiles without optimisation fail when fast_fails is set.
struct fake_compiler_state {
    // Filled by the first use_fake_compiler of the process and kept for later tests, unlike the
    // counts and the switch below, which are set back on each use.
    std::string container;
    std::atomic<uint32_t> fast_calls{0};
    std::atomic<uint32_t> full_calls{0};
    std::atomic<bool> fast_fails{false};
};
fake_compiler_state s_fake;

// The source text is ignored, so all texts yield the same bytes and only their keys tell them
// apart. Each run is counted by its flags before its outcome is decided, so failed fast runs count
// too.
gpu_result fake_compile(const void*, size_t, const char*, const gpu_shader_macro*, gpu_include*, const char*,
                        const char*, uint32_t flags1, uint32_t, gpu_blob** code, gpu_blob** errors)
{
    *code = nullptr;
    const bool fast = (flags1 & gpu_compile_skip_optimization) != 0;
    (fast ? s_fake.fast_calls : s_fake.full_calls)++;
    // Only the fast run can be made to fail; the full run that follows still succeeds, which lets
    // a test watch the fallback.
    if (fast && s_fake.fast_fails) {
        const char why[] = "needs the optimizer";
        // The caller may pass no place for errors, and the message is optional: the result is a
        // failure whether or not its blob could be made. The size includes the terminating zero.
        if (errors && gpu_succeeded(gpu_create_blob(sizeof why, errors)))
            memcpy((*errors)->get_buffer_pointer(), why, sizeof why);
        return gpu_e_fail;
    }
    if (gpu_failed(gpu_create_blob(s_fake.container.size(), code)))
        return gpu_e_outofmemory;
    memcpy((*code)->get_buffer_pointer(), s_fake.container.data(), s_fake.container.size());
    return gpu_ok;
}

// Gives each test its own cache folder and an empty table. State lives in the process, not in the
// fixture, so it is reset both before and after a test; otherwise entries and counters would leak
// into the next one.
class ShaderCache : public ::testing::Test {
protected:
    TempDir tmp;
    EnvGuard env;
    // Only named here, not created: the cache makes the folder when it needs it, so a test may
    // find that it does not exist.
    std::string folder;

    void SetUp() override
    {
        ASSERT_FALSE(tmp.path().empty());
        folder = tmp.path() + "/cache";
        // The environment has to be set before the reset below, because the cache fixes its folder
        // at the first request and keeps that answer until the next reset.
        env.set("RSX_SHADER_CACHE", folder.c_str());
        // A value inherited from the shell would change how many compiles a miss takes, and with
        // it the expected counters.
        env.unset("RSX_SHADER_FAST");
        host_state_reset_floor(host_floor::shaders);
    }
    void TearDown() override { host_state_reset_floor(host_floor::shaders); }

    // What a new process sees: an empty table, the same folder.
    void new_process() { host_state_reset_floor(host_floor::shaders); }

    // Builds the path from the same key and name functions that the cache offers. It holds only
    // while RSX_SHADER_CACHE still names the fixture's folder.
    std::string file_of(const std::string& text, const char* profile = "vs_5_0")
    {
        char path[RSX_SBC_PATH_BYTES];
        const rsx_sbc_key key = rsx_sbc_key_of(text.data(), uint32_t(text.size()), profile);
        // An ASSERT can't be used here, as it returns without a value and this function returns a
        // string.
        EXPECT_TRUE(rsx_sbc_file_name(path, sizeof path, folder.c_str(), key, profile));
        return path;
    }

    // Call it again after each reset of the shader floor, since the reset also forgets the
    // installed compiler. A failed ASSERT in here leaves this helper, not the test that called it.
    void use_fake_compiler()
    {
        if (s_fake.container.empty()) {
            // Compiled with the real compiler, so this must come before the fake is installed. The
            // call still leaves an entry in the table, which the reset below removes, and may
            // leave a file in the folder in force at that moment.
            cached real(vertex_shader(1), "vs_5_0", 1);
            ASSERT_EQ(real.result, gpu_ok);
            s_fake.container = bytes_of(real.blob);
            host_state_reset_floor(host_floor::shaders);
        }
        s_fake.fast_calls = 0;
        s_fake.full_calls = 0;
        s_fake.fast_fails = false;
        // Installed last, because the reset above would drop it.
        rsx_sbc_set_compiler_for_tests(fake_compile);
    }

    // The iterator throws when the folder does not exist, so a caller that is not sure must test
    // for it first.
    size_t files_in(const std::string& dir)
    {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            (void)e;
            n++;
        }
        return n;
    }
};

TEST(ShaderCacheKey, HashesLengthAndFileName)
{
    // The empty text keys by its profile alone.
    EXPECT_EQ(rsx_sbc_key_of("", 0, "vs_5_0").mix, 0x284ba1da29f6e785ull);
    // FNV-1a 64 of "a".
    EXPECT_EQ(rsx_sbc_key_of("a", 1, "").fnv, 0xaf63dc4c8601ec8cull);
    // fnv runs over text and profile as one string; mix and length tell them apart.
    const rsx_sbc_key ab_c = rsx_sbc_key_of("ab", 2, "c");
    // Both calls hash the joined string "abc", but the length counts the text without the profile:
    // 2 for "ab", 1 for "a".
    const rsx_sbc_key a_bc = rsx_sbc_key_of("a", 1, "bc");
    EXPECT_EQ(ab_c.fnv, a_bc.fnv);
    EXPECT_NE(ab_c.mix, a_bc.mix);
    EXPECT_NE(ab_c.length, a_bc.length);
    // The length bounds the text, which needs no terminating zero.
    const rsx_sbc_key part = rsx_sbc_key_of("abcdef", 3, "vs_5_0");
    EXPECT_EQ(part.fnv, rsx_sbc_key_of("abc", 3, "vs_5_0").fnv);
    EXPECT_EQ(part.length, 3u);

    char name[RSX_SBC_PATH_BYTES];
    const rsx_sbc_key k{0x0123456789abcdefull, 0xfedcba9876543210ull, 417};
    ASSERT_TRUE(rsx_sbc_file_name(name, sizeof name, "/c", k, "ps_5_0"));
    // Both hashes are written as 16 lowercase hex digits, fnv first and then mix, followed by the
    // text length in decimal and the profile.
    EXPECT_STREQ(name, "/c/0123456789abcdeffedcba9876543210_417_ps_5_0.dxbc");
    // Small hashes are padded with zeros, so the two always split at the same place; the length is
    // not padded.
    const rsx_sbc_key small{1, 2, 0};
    ASSERT_TRUE(rsx_sbc_file_name(name, sizeof name, "/c", small, "vs_5_0"));
    EXPECT_STREQ(name, "/c/00000000000000010000000000000002_0_vs_5_0.dxbc");
}

TEST(ShaderCacheKey, ANameThatDoesNotFitIsRefusedNotCut)
{
    const rsx_sbc_key k{1, 2, 3};
    const std::string want = "/d/00000000000000010000000000000002_3_vs_5_0.dxbc";
    // Exactly enough for the name and its terminating zero, so one byte less has to fail.
    std::vector<char> buf(want.size() + 1);
    ASSERT_TRUE(rsx_sbc_file_name(buf.data(), buf.size(), "/d", k, "vs_5_0"));
    EXPECT_EQ(std::string(buf.data()), want);
    EXPECT_FALSE(rsx_sbc_file_name(buf.data(), buf.size() - 1, "/d", k, "vs_5_0"));
    // On refusal the buffer holds an empty string. A cut name could be shared by several keys, so
    // no part of it is left for a caller to use.
    EXPECT_STREQ(buf.data(), "");

    // Profiles become part of the name: letters, digits and '_', 1 to 31 of them.
    char name[RSX_SBC_PATH_BYTES];
    EXPECT_TRUE(rsx_sbc_file_name(name, sizeof name, "/d", k, std::string(31, 'p').c_str()));
    // A slash or dots could lead out of the folder, and letters means ASCII letters: the last case
    // is one accented letter in UTF-8. Before the first of these the buffer still holds the good
    // name from above, so the empty string shows that it was cleared.
    for (const char* bad : {"", "vs/5_0", "..", "vs 5", "ps_5_0.", "\xc3\xa9"}) {
        EXPECT_FALSE(rsx_sbc_file_name(name, sizeof name, "/d", k, bad)) << bad;
        EXPECT_STREQ(name, "") << bad;
    }
    EXPECT_FALSE(rsx_sbc_file_name(name, sizeof name, "/d", k, std::string(32, 'p').c_str()));
}

// The table answers with the first entry whose three key fields are all
// equal: keys that share one hash (or the tag of the other that the index
// keeps) are told apart by the rest, and of two equal keys the earlier wins.
TEST(ShaderCacheTable, TheFirstEntryOfAllThreeFieldsAnswers)
{
    // These table tests do not use the fixture, so they have to reset the shared table themselves
    // at both ends.
    host_state_reset_floor(host_floor::shaders);
    const uint64_t f = 0x0123456789abcdefull, m = 0x1111222233334444ull;
    const rsx_sbc_key keys[] = {
        {f, m, 10},
        {f, m ^ 1, 10},                 // same fnv, same tag of mix
        {f, m ^ (1ull << 60), 10},      // same fnv, another tag
        {f, m, 11},                     // only the length differs
        {f ^ 1, m, 10},                 // only fnv differs
        {f, m, 10},                     // equal to the first
    };
    std::vector<gpu_blob*> blobs;
    for (const rsx_sbc_key& k : keys) {
        gpu_blob* b = nullptr;
        // The contents of the blobs do not matter; their addresses show which entry answered.
        ASSERT_EQ(gpu_create_blob(4, &b), gpu_ok);
        // The table takes a reference of its own and the test keeps the one from creation. A key
        // that is already present is accepted as well, so the sixth append succeeds.
        ASSERT_TRUE(rsx_sbc_append(k, b));
        blobs.push_back(b);
    }
    // For each key, the index of the blob that must come back. The last key equals the first, so
    // it gets blob 0 and never blob 5.
    const size_t want[] = {0, 1, 2, 3, 4, 0};
    for (size_t i = 0; i < std::size(keys); i++) {
        // A hit comes with a reference for the caller, which has to be released or the final count
        // below would not reach zero.
        gpu_blob* got = rsx_sbc_lookup(keys[i]);
        EXPECT_EQ(got, blobs[want[i]]) << i;
        if (got)
            got->release();
    }
    EXPECT_EQ(rsx_sbc_lookup({f, m ^ 2, 10}), nullptr);
    EXPECT_EQ(rsx_sbc_lookup({f, m, 12}), nullptr);
    // The reset must come before the releases: only when the table has let go is the test's
    // reference the last one.
    host_state_reset_floor(host_floor::shaders);
    for (gpu_blob* b : blobs)
        EXPECT_EQ(b->release(), 0u) << "the reset gave back the table's references";
}

// Lookups take no lock: while two threads append, readers find every key an
// appender has announced, with its own shader.
TEST(ShaderCacheTable, LookupsWhileOthersAppend)
{
    host_state_reset_floor(host_floor::shaders);
    // Both writers together append 1200 entries. They all have to fit, since a full table keeps no
    // more and readers would then miss announced keys.
    constexpr uint32_t k_per_writer = 600;
    struct writer {
        std::vector<rsx_sbc_key> keys;
        std::vector<gpu_blob*> blobs;
        std::atomic<uint32_t> appended{0};
    };
    writer w[2];
    for (uint32_t t = 0; t < 2; t++)
        for (uint32_t i = 0; i < k_per_writer; i++) {
            // Writer 0 uses scales 0 to 599 and writer 1 uses 600 to 1199, so no two keys are
            // equal and each lookup has one right answer. All keys and blobs are ready before a
            // thread starts; the vectors do not change while they are shared.
            const std::string text = vertex_shader(int(t * k_per_writer + i));
            w[t].keys.push_back(rsx_sbc_key_of(text.data(), uint32_t(text.size()), "vs_5_0"));
            gpu_blob* b = nullptr;
            ASSERT_EQ(gpu_create_blob(4, &b), gpu_ok);
            w[t].blobs.push_back(b);
        }
    std::atomic<uint32_t> wrong{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 2; t++)
        threads.emplace_back([&w, t] {
            for (uint32_t i = 0; i < k_per_writer; i++) {
                rsx_sbc_append(w[t].keys[i], w[t].blobs[i]);
                // Stored after the append and with release order: a reader that sees i + 1 may
                // rely on entries 0 to i being in the table. Announced earlier, a key could
                // rightly be missing.
                w[t].appended.store(i + 1, std::memory_order_release);
            }
        });
    for (uint32_t r = 0; r < 3; r++)
        threads.emplace_back([&w, &wrong, r] {
            // Runs while either writer is still busy, and for two rounds at least, so a reader
            // that starts after both have finished still checks something.
            for (uint32_t round = 0; w[0].appended.load() < k_per_writer || w[1].appended.load() < k_per_writer ||
                                     round < 2;
                 round++)
                for (writer& x : w) {
                    const uint32_t n = x.appended.load(std::memory_order_acquire);
                    // The three readers share the work by index: reader 0 takes 0, 3, 6, reader 1
                    // takes 1, 4, 7, and reader 2 takes 2, 5, 8.
                    for (uint32_t i = r; i < n; i += 3) {
                        gpu_blob* b = rsx_sbc_lookup(x.keys[i]);
                        // A missing entry comes back as null and counts as wrong, just like
                        // another key's blob.
                        if (b != x.blobs[i])
                            wrong++;
                        if (b)
                            b->release();
                    }
                }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(rsx_sbc_count(), 2 * k_per_writer);
    host_state_reset_floor(host_floor::shaders);
    for (writer& x : w)
        for (gpu_blob* b : x.blobs)
            b->release();
}

TEST_F(ShaderCache, MissThenMemoryHitThenDiskHitInTheNextProcess)
{
    const std::string text = vertex_shader(2);
    log_capture_text log;
    std::string first_bytes;
    {
        log = log_capture_run(LOG_CAPTURE_BOTH, [&] {
            cached c(text);
            // Inside a lambda a failed ASSERT leaves the lambda only; the test itself goes on.
            ASSERT_EQ(c.result, gpu_ok);
            first_bytes = bytes_of(c.blob);
        });
    }
    EXPECT_EQ(counters(), (counts{0, 0, 1}));
    EXPECT_EQ(rsx_sbc_counters_now().hitch_ncompile, 1u);
    EXPECT_GT(rsx_sbc_counters_now().compile, 0.0);
    // There was one compile, so both sums hold the same single time and can be compared exactly.
    EXPECT_EQ(rsx_sbc_counters_now().hitch_compile, rsx_sbc_counters_now().compile);
    EXPECT_EQ(log.out, "");
    // A search from the end limited to position 0 asks whether the text starts with this. The time
    // that follows differs from run to run, so the message is checked in two pieces.
    EXPECT_EQ(log.err.rfind("[shader] guest_vp2 compiled without optimization in ", 0), 0u) << log.err;
    EXPECT_NE(log.err.find(" ms (" + std::to_string(text.size()) + " bytes HLSL)\n"), std::string::npos) << log.err;
    EXPECT_EQ(rsx_sbc_count(), 1u);

    // The file: the compiler's container and a key chunk, a sound container.
    const std::string file = read_bytes(file_of(text));
    ASSERT_GT(file.size(), first_bytes.size());
    EXPECT_TRUE(gpu_shader_container_sound(file.data(), file.size()));
    EXPECT_TRUE(gpu_shader_find_chunk(file.data(), file.size(), "RKEY", nullptr, nullptr));
    EXPECT_FALSE(gpu_shader_find_chunk(first_bytes.data(), first_bytes.size(), "RKEY", nullptr, nullptr));
    EXPECT_EQ(files_in(folder), 1u) << "no temporary file is left";

    {
        cached again(text);
        ASSERT_EQ(again.result, gpu_ok);
        // An answer from memory is the compiler's own container; the key chunk exists only in the
        // file.
        EXPECT_EQ(bytes_of(again.blob), first_bytes);
        EXPECT_EQ(counters(), (counts{1, 0, 1}));
        // A quiet caller moves no counter.
        cached quiet(text, "vs_5_0", 1);
        EXPECT_EQ(quiet.result, gpu_ok);
        EXPECT_EQ(counters(), (counts{1, 0, 1}));
        // The same text for another profile is another shader.
        cached other(text, "vs_4_0");
        EXPECT_EQ(other.result, gpu_ok);
        // Both blobs are alive here, so different addresses do mean different shaders.
        EXPECT_NE(other.blob, again.blob);
        EXPECT_EQ(counters(), (counts{1, 0, 2}));
    }

    new_process();
    {
        cached from_disk(text);
        ASSERT_EQ(from_disk.result, gpu_ok);
        EXPECT_EQ(counters(), (counts{0, 1, 0}));
        // The blob from disk is the whole file, key chunk included, and so is longer than what the
        // first process got from the compiler.
        EXPECT_EQ(bytes_of(from_disk.blob), file);
        cached memory(text);
        // The disk hit also entered the table, so the second request gets the very same blob.
        EXPECT_EQ(memory.blob, from_disk.blob);
        EXPECT_EQ(counters(), (counts{1, 1, 0}));
    }
}

// Every file that is not a sound container keyed for this very text and
// profile is compiled again and replaced; a blob from it never reaches the
// caller.
TEST_F(ShaderCache, FilesThatAreDamagedOrForeignAreCompiledAgainAndReplaced)
{
    const std::string text = vertex_shader(3);
    const std::string other = vertex_shader(4);
    std::string good, bare, foreign;
    std::vector<uint32_t> want_code;
    {
        cached a(text), b(other);
        ASSERT_EQ(a.result, gpu_ok);
        ASSERT_EQ(b.result, gpu_ok);
        bare = bytes_of(a.blob);
        want_code = spirv_of(a.blob);
    }
    good = read_bytes(file_of(text));
    foreign = read_bytes(file_of(other));
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(foreign.empty());
    // Guards the foreign case below: were both files equal, it would test nothing.
    ASSERT_NE(good, foreign);

    // Overwrites the 32-bit total size that a DXBC container keeps at byte 24, after the magic,
    // the 16-byte checksum and the version.
    auto with_size_word = [](std::string s, uint32_t v) {
        memcpy(&s[24], &v, 4);
        return s;
    };
    // Toggling one bit changes the byte whatever its value was.
    auto flipped = [](std::string s, size_t at) {
        s[at] = char(s[at] ^ 0x20);
        return s;
    };
    struct damage {
        const char* what;
        std::string bytes;
    };
    // Each case spoils the sound file in one way. For a file of 1000 bytes, the first size case
    // claims 999 in 1000 bytes and the second 1002 in 1001, so the word and the real length
    // disagree in both directions. The key is changed near the end of the file because the key
    // chunk comes last.
    const std::vector<damage> cases = {
        {"the first 32 bytes", good.substr(0, 32)},
        {"empty", ""},
        {"a size word one short", with_size_word(good, uint32_t(good.size() - 1))},
        {"a size word one long, and a byte more", with_size_word(good + '\0', uint32_t(good.size() + 2))},
        {"cut by four bytes", good.substr(0, good.size() - 4)},
        {"a byte of the code changed", flipped(good, good.size() / 2)},
        {"a byte of the key changed", flipped(good, good.size() - 3)},
        {"another magic", "DXBD" + good.substr(4)},
        {"no key chunk: the bare compiler's container", bare},
        {"the sound file of another text", foreign},
        {"text, not a container", std::string(4096, 'x')},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        write_bytes(file_of(text), d.bytes);
        // Without this reset the table would answer from memory and the damaged file would never
        // be read.
        new_process();
        {
            cached c(text);
            ASSERT_EQ(c.result, gpu_ok);
            // A rejected file is not counted as a disk hit, only the compile that replaces it.
            EXPECT_EQ(counters(), (counts{0, 0, 1}));
            EXPECT_EQ(spirv_of(c.blob), want_code);
            EXPECT_TRUE(gpu_shader_container_sound(c.blob->get_buffer_pointer(), c.blob->get_buffer_size()));
        }
        // Byte equality requires the compile to give the same output each time. It also means that
        // the next case starts from a sound file.
        EXPECT_EQ(read_bytes(file_of(text)), good) << "the file was replaced";
        new_process();
        cached again(text);
        EXPECT_EQ(counters(), (counts{0, 1, 0}));
    }
}

TEST_F(ShaderCache, TheFolderSwitch)
{
    struct folder_case {
        const char* value;   // null: unset
        bool on;
        std::string want;    // the folder, relative to the working folder
    };
    const std::string exe = host_module_path();
    const std::string exe_folder = exe.substr(0, exe.rfind('/')) + "/shader_cache_d3d12";
    // Remembered so that the cleanup below removes the default folder only if this test brought it
    // into being.
    const bool exe_folder_existed = fs::exists(exe_folder);
    // The longest folder: its parent exists, as only one level is made.
    const std::string longest = std::string(200, 'a') + "/" + std::string(RSX_SBC_DIR_MAX - 201, 'b');
    const std::string too_long(RSX_SBC_DIR_MAX + 1, 'd');
    // Only the exact text "0" turns the cache off; "00" is an ordinary folder name. An empty value
    // and an unset variable both mean the default folder beside the executable.
    const folder_case cases[] = {
        {"0", false, ""},
        {"00", true, "00"},
        {"cache dir", true, "cache dir"},
        {"", true, exe_folder},
        {nullptr, true, exe_folder},
        {longest.c_str(), true, longest},
        {too_long.c_str(), false, ""},
    };
    const fs::path cwd = fs::current_path();
    // Relative folders are made below the working folder, so it is moved into the temporary one.
    // That setting belongs to the whole process and has to be put back after the loop.
    fs::current_path(tmp.path());
    fs::create_directory(std::string(200, 'a'));
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("RSX_SHADER_CACHE=\"") + c.value + "\"" : std::string("unset"));
        if (c.value)
            env.set("RSX_SHADER_CACHE", c.value);
        else
            env.unset("RSX_SHADER_CACHE");
        host_state_reset_floor(host_floor::shaders);
        const char* dir = nullptr;
        log_capture_text log = log_capture_run(LOG_CAPTURE_BOTH, [&] { dir = rsx_sbc_dir(); });
        EXPECT_EQ(dir != nullptr, c.on);
        if (dir) {
            EXPECT_EQ(std::string(dir), c.want);
            EXPECT_TRUE(fs::is_directory(dir)) << "the folder is made";
            // Compares addresses, not texts: a second request returns the same stored string.
            EXPECT_EQ(rsx_sbc_dir(), dir) << "the answer is fixed";
        }
        // An address comparison that works because the case holds the pointer of too_long itself.
        if (c.value == too_long.c_str())
            EXPECT_EQ(log.err, "[shader] RSX_SHADER_CACHE is longer than 259 characters: no disk cache\n");
        else
            EXPECT_EQ(log.err, "");
    }
    fs::current_path(cwd);
    if (!exe_folder_existed && fs::is_directory(exe_folder) && fs::is_empty(exe_folder))
        fs::remove(exe_folder);

    // With the cache off nothing is written.
    env.set("RSX_SHADER_CACHE", "0");
    host_state_reset_floor(host_floor::shaders);
    cached c(vertex_shader(5));
    EXPECT_EQ(c.result, gpu_ok);
    // The loop used other folder names and nothing has made this one, so its absence shows that
    // the compile wrote no file.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ShaderCache, AFullTableStillCompilesAndWritesFilesButKeepsNoMore)
{
    use_fake_compiler();
    for (uint32_t i = 0; i < RSX_SBC_ENTRIES; i++) {
        cached c("text " + std::to_string(i));
        ASSERT_EQ(c.result, gpu_ok) << i;
    }
    EXPECT_EQ(rsx_sbc_count(), RSX_SBC_ENTRIES);
    // The fake's fast run succeeds, so each miss costs one compile.
    EXPECT_EQ(counters(), (counts{0, 0, RSX_SBC_ENTRIES}));

    const std::string extra = "one text too many";
    {
        cached c(extra);
        ASSERT_EQ(c.result, gpu_ok);
    }
    EXPECT_EQ(rsx_sbc_count(), RSX_SBC_ENTRIES);
    EXPECT_TRUE(fs::exists(file_of(extra)));
    EXPECT_EQ(counters(), (counts{0, 0, RSX_SBC_ENTRIES + 1}));
    {
        cached c(extra);
        EXPECT_EQ(c.result, gpu_ok);
        EXPECT_EQ(counters(), (counts{0, 1, RSX_SBC_ENTRIES + 1})) << "from disk, not from memory";
        cached first("text 0");
        cached last("text " + std::to_string(RSX_SBC_ENTRIES - 1));
        // The oldest and the newest entry both still answer from memory: a full table turns new
        // entries away and evicts none.
        EXPECT_EQ(counters(), (counts{2, 1, RSX_SBC_ENTRIES + 1}));
    }
}

TEST_F(ShaderCache, FastCompileFirstThenTheFullOneWithoutAWord)
{
    use_fake_compiler();
    s_fake.fast_fails = true;
    log_capture_text log = log_capture_run(LOG_CAPTURE_BOTH, [] {
        cached c("needs the full compile");
        EXPECT_EQ(c.result, gpu_ok);
    });
    EXPECT_EQ(log.out, "");
    // The failed fast run is not reported once the full run succeeds, and the full run is not
    // announced.
    EXPECT_EQ(log.err, "");
    EXPECT_EQ(s_fake.fast_calls.load(), 1u);
    EXPECT_EQ(s_fake.full_calls.load(), 1u);
    EXPECT_EQ(counters(), (counts{0, 0, 2})) << "both runs count";
    EXPECT_TRUE(fs::exists(file_of("needs the full compile")));

    // RSX_SHADER_FAST below 1 goes straight to the full compile; unset, empty
    // of digits or 1 and above tries the fast one first.
    struct fast_case {
        const char* value;
        uint32_t fast_calls;
    };
    // The value "off" holds no number and acts like "0" here: no fast run.
    for (const fast_case& f : {fast_case{"0", 0}, fast_case{"-3", 0}, fast_case{"off", 0}, fast_case{"1", 1},
                               fast_case{"7", 1}, fast_case{nullptr, 1}}) {
        SCOPED_TRACE(f.value ? f.value : "unset");
        if (f.value)
            env.set("RSX_SHADER_FAST", f.value);
        else
            env.unset("RSX_SHADER_FAST");
        host_state_reset_floor(host_floor::shaders);
        // Has to follow the reset, which dropped the fake, and it also clears fast_fails from the
        // first part, so a fast run succeeds again.
        use_fake_compiler();
        // The text differs from case to case because files outlive the reset: a repeated text
        // would be a disk hit and nothing would be compiled.
        cached c(std::string("fast ") + (f.value ? f.value : "unset"));
        EXPECT_EQ(c.result, gpu_ok);
        EXPECT_EQ(s_fake.fast_calls.load(), f.fast_calls);
        EXPECT_EQ(s_fake.full_calls.load(), 1u - f.fast_calls);
        EXPECT_EQ(rsx_sbc_fast_compile_on(), f.fast_calls == 1);
    }
}

TEST_F(ShaderCache, MessagesAreLimitedAndQuietCallersPrintNothing)
{
    // Compile failures go to standard output with the compiler's text, 16 at most.
    log_capture_text log = log_capture_run(LOG_CAPTURE_BOTH, [] {
        for (int i = 0; i < 20; i++) {
            cached bad("this is not HLSL " + std::to_string(i), "vs_5_0", 0, "guest_fp");
            EXPECT_LT(bad.result, 0);
            EXPECT_EQ(bad.blob, nullptr);
        }
    });
    size_t lines = 0;
    for (size_t at = 0; (at = log.out.find("[D3D12] guest_fp compile FAIL: ", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 16u) << log.out;
    EXPECT_NE(log.out.find("error"), std::string::npos) << log.out;
    EXPECT_EQ(log.err, "");
    // Failures are not remembered either, so asking for the same bad text again compiles it again.
    EXPECT_EQ(rsx_sbc_count(), 0u);
    EXPECT_FALSE(fs::exists(folder) && files_in(folder) != 0) << "failures write no file";

    // Fast compiles are announced 8 times at most; quiet callers never.
    log = log_capture_run(LOG_CAPTURE_BOTH, [] {
        for (int i = 0; i < 3; i++) {
            cached quiet(vertex_shader(100 + i), "vs_5_0", 1);
            EXPECT_EQ(quiet.result, gpu_ok);
            cached loud_fail("still not HLSL", "vs_5_0", 1);
            EXPECT_LT(loud_fail.result, 0);
        }
    });
    EXPECT_EQ(log.out, "");
    EXPECT_EQ(log.err, "");
    // Each of the 20 bad texts cost a fast and a full run, 40 in all. The quiet calls in between,
    // good and bad, added nothing.
    EXPECT_EQ(counters(), (counts{0, 0, 20 * 2}));

    use_fake_compiler();
    log = log_capture_run(LOG_CAPTURE_BOTH, [] {
        for (int i = 0; i < 10; i++) {
            cached c("fast " + std::to_string(i));
            EXPECT_EQ(c.result, gpu_ok);
        }
    });
    lines = 0;
    for (size_t at = 0; (at = log.err.find("compiled without optimization", at)) != std::string::npos; at++)
        lines++;
    // Ten loud fast compiles, eight lines. The quiet ones before did not use up any of the eight.
    EXPECT_EQ(lines, 8u) << log.err;
}

TEST_F(ShaderCache, AFileNameThatDoesNotFitMeansNoDiskCacheForThatText)
{
    // Called once while the fixture's folder is still in force: if the real container has yet to
    // be compiled, its file lands there and not in the long folder, whose files are counted below.
    use_fake_compiler();
    // The longest folder there may be, under the temporary folder.
    const std::string longest = tmp.path() + "/" + std::string(RSX_SBC_DIR_MAX - tmp.path().size() - 1, 'd');
    ASSERT_EQ(longest.size(), RSX_SBC_DIR_MAX);
    env.set("RSX_SHADER_CACHE", longest.c_str());
    host_state_reset_floor(host_floor::shaders);
    use_fake_compiler();

    // The renderer's profiles fit.
    for (const char* profile : {"vs_5_0", "ps_5_0"}) {
        // A folder of 259 characters, a slash, 32 hex digits, "_4_", the six of the profile,
        // ".dxbc" and the zero take 307 bytes, which is within the 324 that the message below
        // names.
        cached c("fits", profile);
        EXPECT_EQ(c.result, gpu_ok);
    }
    EXPECT_EQ(files_in(longest), 2u);

    // A longer profile does not: the text compiles, no file is written under
    // this or any other name, and the message comes once.
    const std::string profile(RSX_SBC_PROFILE_MAX, 'p');
    // With 31 characters of profile the same sum is 332 bytes, more than 324, so no name can be
    // formed.
    log_capture_text log = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        for (const char* text : {"first", "second"}) {
            cached c(text, profile.c_str());
            EXPECT_EQ(c.result, gpu_ok);
        }
    });
    EXPECT_EQ(files_in(longest), 2u);
    EXPECT_EQ(log.out, "");
    const std::string message = "[shader] guest_vp2: no cache file name for profile \"" + profile +
                                "\" in 324 bytes: compiled without the disk cache\n";
    // Found at position 0 and, in the next check, not again from position 1 on: the message came
    // first and once, though two texts had no file name.
    EXPECT_EQ(log.err.find(message), 0u) << log.err;
    EXPECT_EQ(log.err.find(message, 1), std::string::npos) << log.err;
    // Two runs for "fits" under two profiles, then one each for "first" and "second".
    EXPECT_EQ(s_fake.fast_calls.load(), 4u);
    // Kept in memory all the same.
    cached again("first", profile.c_str());
    EXPECT_EQ(rsx_sbc_counters_now().nmemhit, 1u);
}

// Several threads compile one text at once (the pipeline workers do so
// quietly): every one gets the same shader, one sound file is left, and no
// counter moves.
TEST_F(ShaderCache, OneTextFromSeveralThreadsAtOnce)
{
    const std::string text = vertex_shader(6);
    constexpr int k_threads = 6;
    std::atomic<int> ready{0};
    // Sized before the threads start; each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::vector<uint32_t>> code(k_threads);
    std::vector<gpu_result> results(k_threads, gpu_e_fail);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Holds each thread until all six have arrived, so that their requests overlap instead
            // of the first one filling the cache for the rest.
            while (ready.load() < k_threads)
                std::this_thread::yield();
            cached c(text, "vs_5_0", 1);
            results[size_t(t)] = c.result;
            code[size_t(t)] = spirv_of(c.blob);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < k_threads; t++) {
        EXPECT_EQ(results[size_t(t)], gpu_ok) << t;
        EXPECT_FALSE(code[size_t(t)].empty()) << t;
        // Compares code, not blob addresses, so the check holds whether the threads shared one
        // compile or ran several.
        EXPECT_EQ(code[size_t(t)], code[0]) << t;
    }
    EXPECT_EQ(counters(), (counts{0, 0, 0}));
    // Only a lower bound: the test does not fix how many entries the racing threads leave for the
    // one key.
    EXPECT_GE(rsx_sbc_count(), 1u);
    EXPECT_EQ(files_in(folder), 1u) << "one file, no temporary left";

    cached loud(text);
    // The entry left by quiet calls serves a loud one, and that hit is the first thing counted.
    EXPECT_EQ(counters(), (counts{1, 0, 0}));
    new_process();
    cached from_disk(text);
    EXPECT_EQ(counters(), (counts{0, 1, 0}));
    EXPECT_EQ(spirv_of(from_disk.blob), code[0]);
}

} // namespace
