// Replacement textures in the texture cache on the trace executor: applied in
// the request or after a background load, refused for aspect or cap, the RAM
// cache, an upload failure, and eight loaders with more jobs than the table.
#include "runtime/rsx_shaders/rsx_png_encode.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_tex_pack.h"
#include "runtime/rsx_shaders/rsx_tex_pack_hooks.h"
#include "runtime/rsx_shaders/rsx_tex_replace.h"
#include "runtime/rsx_shaders/rsx_tex_replace_load.h"
#include "tests/kit/log_capture.h"
#include "tests/rsx_shaders/tex_pack_fixture.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t ARGB8 = 0x85;

// Gives w x h pixels of 4 bytes each, the same for the same seed. The size is worked out in 64
// bits, so a large picture cannot wrap it.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t seed)
{
    std::vector<uint8_t> v(uint64_t(w) * h * 4);
    uint32_t x = seed;
    for (uint8_t& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// A PNG replacement file for `key` in `dir`; its RGBA8 picture.
std::vector<uint8_t> put_png(const std::string& dir, uint64_t key, uint32_t w, uint32_t h, uint32_t seed)
{
    std::vector<uint8_t> px = picture(w, h, seed), file;
    // EXPECT and not ASSERT, because a fatal gtest check needs a function that returns void and
    // this one returns the picture.
    EXPECT_TRUE(trp_png_encode(px.data(), w, h, &file));
    char name[64];
    // The key is padded to 16 digits because the index takes names that begin with 16 hexadecimal
    // digits: 0xA1 becomes 00000000000000a1_pack.png.
    std::snprintf(name, sizeof name, "/%016" PRIx64 "_pack.png", key);
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    return px;
}

// Gives the key for the guest memory as it is now. Fill the memory first, with at least the
// layout's byte size, or the file is named for other bytes than the upload sees.
uint64_t key_at(uint32_t ea, uint32_t w, uint32_t h, uint32_t format)
{
    rsx_tex_layout l;
    rsx_texture_layout(format, w, h, &l);
    return trp_hash(vm_base + ea, l.byte_size, trp_key_seed(w, h, format));
}

class TexReplace : public TexPackGpu {
protected:
    TempDir pack;
    log_capture cap;
    std::string err;
    void start_capture() { ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR)); }
    // Adds to err instead of replacing it, so a test with several captures can search the text of
    // all of them at the end.
    void stop_capture() { err += log_capture_stop(&cap).err; }
    void wait_done(uint32_t n)
    {
        // Counts loads that have finished, not ones that are applied: a sweep and another request
        // must still follow. There is no time limit, so n must not exceed the queued jobs.
        while (texrep_stats_now().done < n)
            std::this_thread::yield();
    }
};

TEST_F(TexReplace, InTheRequestWhenAspectMatchesAndNeverAgainWhenItDoesNot)
{
    with({{"TEX_REPLACE", pack.path().c_str()}, {"TEX_REPLACE_ASYNC", "0"}});
    fill(0x100000, 256 * 128 * 4, 1);
    fill(0x200000, 256 * 128 * 4, 2);
    // 512x256 has the 2:1 shape of the 256x128 texture and is taken. The next file is 512x512, a
    // 1:1 shape, and is refused.
    const std::vector<uint8_t> wide = put_png(pack.path(), key_at(0x100000, 256, 128, ARGB8), 512, 256, 7);
    put_png(pack.path(), key_at(0x200000, 256, 128, ARGB8), 512, 512, 8);
    start_capture();
    next_frame();
    const uint32_t a = vp_upload_tex_slot(0x100000, 256, 128, ARGB8, 0, 1, 0);
    const uint32_t b = vp_upload_tex_slot(0x200000, 256, 128, ARGB8, 0, 1, 0);
    stop_capture();
    ASSERT_NE(a, RSX_TEX_NO_SLOT);
    ASSERT_NE(b, RSX_TEX_NO_SLOT);
    EXPECT_EQ(slot(a).rep_width, 512u);
    EXPECT_EQ(slot(a).rep_height, 256u);
    EXPECT_EQ(slot(a).rep_mips, 2u) << "one level and one doubling";
    EXPECT_EQ(slot(a).rep_bytes, 512u * 256 * 4 + 256u * 128 * 4);
    EXPECT_EQ(slot(a).validated, 1u);
    EXPECT_EQ(slot(b).rep_width, 0u);
    ASSERT_NE(slot(b).resource, nullptr) << "the guest texture stays";
    // The recorded upload has to be submitted before its result can be read back.
    submit();
    EXPECT_EQ(read_back(slot(a).resource, 0, 512 * 4), wide);
    EXPECT_NE(err.find("[texrep] indexed 2, replaced 0"), std::string::npos) << err;
    EXPECT_NE(err.find("is 512x512 but the texture is 256x128 (aspect must match), keeping the original"),
              std::string::npos)
        << err;
    const trp_stats s = trp_stats_now();
    EXPECT_EQ(s.replaced, 1u);
    EXPECT_EQ(s.repl_fail, 1u);
    // Next frame: both unchanged, nothing is tried again.
    next_frame();
    start_capture();
    EXPECT_EQ(vp_upload_tex_slot(0x100000, 256, 128, ARGB8, 0, 1, 0), a);
    EXPECT_EQ(vp_upload_tex_slot(0x200000, 256, 128, ARGB8, 0, 1, 0), b);
    stop_capture();
    EXPECT_EQ(trp_stats_now().repl_fail, 1u);
    // Still the two calls of the first frame: neither the replaced slot nor the refused one went
    // through texrep_apply again.
    EXPECT_EQ(texrep_stats_now().apply_calls, 2u);
}

TEST_F(TexReplace, InTheBackgroundTheGuestTextureShowsUntilTheLoadIsSwept)
{
    // TEX_REPLACE_ASYNC is not given, so this is the default, checked below as two loaders.
    with({{"TEX_REPLACE", pack.path().c_str()}});
    fill(0x100000, 64 * 64 * 4, 3);
    const std::vector<uint8_t> px = put_png(pack.path(), key_at(0x100000, 64, 64, ARGB8), 128, 128, 9);
    start_capture();
    next_frame();
    const uint32_t s = vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 1, 0);
    ASSERT_NE(s, RSX_TEX_NO_SLOT);
    EXPECT_EQ(slot(s).rep_width, 0u) << "the guest texture first";
    EXPECT_NE(slot(s).pending_replacement, nullptr);
    EXPECT_EQ(texrep_stats_now().loaders, 2u);
    // The load must be finished before the next frame begins. Otherwise the sweep could find
    // nothing to apply, and the request would still show the guest texture.
    wait_done(1);
    next_frame();   // the first request of the frame sweeps: the slot's check fails, the refill applies
    EXPECT_EQ(vp_upload_tex_slot(0x100000, 64, 64, ARGB8, 0, 1, 0), s);
    stop_capture();
    EXPECT_EQ(slot(s).rep_width, 128u);
    EXPECT_EQ(slot(s).pending_replacement, nullptr);
    EXPECT_EQ(texrep_stats_now().applied, 1u);
    submit();
    EXPECT_EQ(read_back(slot(s).resource, 0, 128 * 4), px);
    EXPECT_NE(err.find("[texrep] HD textures load on 2 background thread(s)"), std::string::npos) << err;
}

// The cap counts what the other slots hold: the second of two 672 KiB
// replacements passes 1 MiB.
TEST_F(TexReplace, TheCapRefusesAndCountsOverCap)
{
    with({{"TEX_REPLACE", pack.path().c_str()}, {"TEX_REPLACE_ASYNC", "0"}, {"TEX_REPLACE_MB", "1"}});
    fill(0x100000, 128 * 64 * 4, 4);
    fill(0x200000, 128 * 64 * 4, 5);
    put_png(pack.path(), key_at(0x100000, 128, 64, ARGB8), 512, 256, 10);
    put_png(pack.path(), key_at(0x200000, 128, 64, ARGB8), 512, 256, 11);
    start_capture();
    next_frame();
    const uint32_t a = vp_upload_tex_slot(0x100000, 128, 64, ARGB8, 0, 1, 0);
    const uint32_t b = vp_upload_tex_slot(0x200000, 128, 64, ARGB8, 0, 1, 0);
    stop_capture();
    ASSERT_NE(a, RSX_TEX_NO_SLOT);
    ASSERT_NE(b, RSX_TEX_NO_SLOT);
    // One guest level and two doublings from 128 to 512 make three levels: (131072 + 32768 + 8192)
    // x 4 = 688128 bytes, or 672 KiB. That fits in 1 MiB once but not twice.
    EXPECT_EQ(slot(a).rep_bytes, (512u * 256 + 256 * 128 + 128 * 64) * 4);
    EXPECT_EQ(slot(b).rep_width, 0u);
    EXPECT_EQ(trp_stats_now().over_cap, 1u) << err;
    // The 672 KiB held by the first slot print as 0 because the line counts whole megabytes.
    EXPECT_NE(err.find("[texrep] cache cap reached (0 MB held), " + pack.path()), std::string::npos) << err;
}

// Applications straight into slots of the test's own: the RAM cache's budget decides.
TEST_F(TexReplace, TheRamCacheServesATextureThatComesBack)
{
    struct row {
        const char* what;
        const char* ram_mb;
        uint32_t image;
        uint32_t hits, loads, entries;
    };
    // Hits and loads add up to the two applications in each row. In the last row the picture takes
    // 512 x 512 x 4 bytes, 1 MiB, against a quarter of the budget, 256 KiB.
    const row rows[] = {
        {"default budget: the second is a hit", nullptr, 64, 1, 1, 1},
        {"budget 0: every application reads the file", "0", 64, 0, 2, 0},
        {"an image above a quarter of the budget is applied, not kept", "1", 512, 0, 2, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        put_png(dir.path(), 0xA1, r.image, r.image, 11);
        // The counters must start from zero here for every row, since each row's expected numbers
        // stand for its own two applications.
        with({{"TEX_REPLACE", dir.path().c_str()}, {"TEX_REPLACE_ASYNC", "0"}, {"TEX_REPLACE_RAM_MB", r.ram_mb}});
        start_capture();
        trp_startup();
        trp_entry* e = trp_find(0xA1);
        ASSERT_NE(e, nullptr);
        tex_cache_slot one{}, two{};
        EXPECT_EQ(texrep_apply(one, e, 64, 64, 1), 1);
        EXPECT_EQ(texrep_apply(two, e, 64, 64, 1), 1);
        stop_capture();
        const texrep_stats s = texrep_stats_now();
        EXPECT_EQ(s.ram_hits, r.hits);
        EXPECT_EQ(s.ram_loads, r.loads);
        EXPECT_EQ(s.ram_entries, r.entries);
        // The recorded uploads are submitted while their textures still exist. These slots are
        // outside the cache's table, so the test releases the resources itself.
        submit();
        one.resource->release();
        two.resource->release();
    }
}

TEST_F(TexReplace, AnUploadFailureMarksTheEntry)
{
    put_png(pack.path(), 0xB2, 32, 32, 12);
    with({{"TEX_REPLACE", pack.path().c_str()}, {"TEX_REPLACE_ASYNC", "0"}});
    start_capture();
    trp_startup();
    trp_entry* e = trp_find(0xB2);
    ASSERT_NE(e, nullptr);
    tex_cache_slot t{};
    // The failure is armed after the startup, so it meets the creation of the replacement and not
    // an earlier call.
    gpu_trace_fail_call(gpu_trace_op::create_committed_resource, 1, gpu_e_outofmemory);
    EXPECT_EQ(texrep_apply(t, e, 32, 32, 1), 0);
    stop_capture();
    // The entry carries the mark, while the slot is left empty with nothing half applied.
    EXPECT_EQ(e->failed, 1u);
    EXPECT_EQ(t.resource, nullptr);
    EXPECT_EQ(t.rep_width, 0u);
    EXPECT_EQ(trp_stats_now().repl_fail, 1u);
    EXPECT_NE(err.find("[texrep] D3D upload of " + e->path + " failed, keeping the original"), std::string::npos)
        << err;
}

// An object the renderer's deferred release has no room for is kept and
// offered again at the next sweep, never released at once.
TEST_F(TexReplace, ARefusedDeferredObjectIsKeptAndOfferedAgain)
{
    put_png(pack.path(), 0xC3, 16, 16, 13);
    with({{"TEX_REPLACE", pack.path().c_str()}, {"TEX_REPLACE_ASYNC", "0"}});
    start_capture();
    trp_startup();
    tex_cache_slot t{};
    // With no room the deferred release refuses the upload buffer. The application itself still
    // succeeds, so the refusal shows in the kept count alone.
    pack_fake_defer::room = 0;
    EXPECT_EQ(texrep_apply(t, trp_find(0xC3), 16, 16, 1), 1);
    stop_capture();
    EXPECT_EQ(texrep_stats_now().kept, 1u) << "the upload buffer";
    submit();
    pack_fake_defer::room = 8;
    // The sweep is given a bare pointer and no length, so the table must have the full number of
    // slots even though all are empty.
    std::vector<tex_cache_slot> table(RSX_TEX_CACHE_SLOTS);
    trp_sweep_loads(table.data(), 1);
    EXPECT_EQ(texrep_stats_now().kept, 0u);
    EXPECT_EQ(pack_fake_defer::held.size(), 1u);
    t.resource->release();
}

// Eight loaders, more jobs than the table holds: the rest load on the frame
// thread; every queued one finishes and is applied after the sweep.
TEST_F(TexReplace, EightLoadersWithMoreJobsThanTheTable)
{
    constexpr uint32_t n = TEXREP_JOBS + 8;
    for (uint32_t i = 0; i < n; ++i)
        put_png(pack.path(), 0x1000 + i, 8, 8, i);
    with({{"TEX_REPLACE", pack.path().c_str()}, {"TEX_REPLACE_ASYNC", "8"}});
    start_capture();
    trp_startup();
    std::vector<tex_cache_slot> mine(n), table(RSX_TEX_CACHE_SLOTS);
    uint32_t applied = 0;
    // Adds 1 for each texture applied at once and 0 for each one queued. The exact counts below
    // hold however fast the loaders are, because a finished job keeps its place in the table until
    // the sweep.
    for (uint32_t i = 0; i < n; ++i)
        applied += texrep_apply(mine[i], trp_find(0x1000 + i), 8, 8, 1);
    EXPECT_EQ(texrep_stats_now().loaders, 8u);
    EXPECT_EQ(texrep_stats_now().queued, TEXREP_JOBS);
    EXPECT_EQ(texrep_stats_now().sync, 8u);
    EXPECT_EQ(applied, 8u);
    wait_done(TEXREP_JOBS);
    trp_sweep_loads(table.data(), 1);
    // A rep_width of 0 marks a slot with no replacement yet. The eight loaded on this thread are
    // skipped, so no slot is filled twice.
    for (uint32_t i = 0; i < n; ++i)
        if (!mine[i].rep_width)
            applied += texrep_apply(mine[i], trp_find(0x1000 + i), 8, 8, 1);
    stop_capture();
    EXPECT_EQ(applied, n);
    // This count covers the background loads; the eight others are in sync.
    EXPECT_EQ(texrep_stats_now().applied, TEXREP_JOBS);
    EXPECT_EQ(texrep_stats_now().jobs, 0u);
    submit();
    for (tex_cache_slot& t : mine)
        t.resource->release();
}

} // namespace
