// The draw engine's on-switch and start-up, render-state decode and hash, the
// triangle-list writer, guest lookups and the CPU blit's coherence hooks.
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/rsx_alt/engine_fixture.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each row sets the variable and the default, then asks twice: once with no back end, where the
// answer is 0, and once with one, where it must be the row's want. The first answer is not
// remembered, or rows wanting 1 would stay at 0. The "Dispatch" and "dispatch " rows show that the
// match is exact, in case and in length.
TEST(RsxEngineSwitch, AnswersOnlyWithABackEndAndThenRemembersItsFirstAnswer)
{
    struct row {
        const char* value;
        uint32_t default_on;
        int want;
    };
    const row rows[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {"", 1, 1}, {"dispatch", 0, 1},
        {"Dispatch", 1, 0}, {"dispatch ", 1, 0}, {"1", 1, 0},
    };
    eng_recorder rec;
    eng_recorder_init(&rec);
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "unset");
        EnvGuard env({{"CORVANE_RSX_ENGINE", r.value}});
        // Drops the answer remembered from the previous row. Without it the second row, which
        // wants 1, would still get the 0 of the first.
        runtime_reset_for_tests();
        rsx_draw_engine_set_default(r.default_on);
        EXPECT_EQ(rsx_draw_engine_enabled(), 0) << "no back end";
        rsx_draw_engine_set_backend(&rec.table);
        EXPECT_EQ(rsx_draw_engine_enabled(), r.want);
        // Both inputs now point the other way: the default is flipped here and the variable below
        // is set to the value that would give the opposite answer. Only a remembered answer can
        // still equal want.
        rsx_draw_engine_set_default(!r.default_on);
        EnvGuard later({{"CORVANE_RSX_ENGINE", r.want ? "off" : "dispatch"}});
        EXPECT_EQ(rsx_draw_engine_enabled(), r.want) << "remembered";
        // Detached inside the loop so that the next row starts with no back end, as its first
        // check expects.
        rsx_draw_engine_set_backend(nullptr);
    }
    runtime_reset_for_tests();
}

TEST(RsxEngineSwitch, StartUpNeedsABackEndAndFailsCleanlyWhenItsInitFails)
{
    runtime_reset_for_tests();
    EXPECT_EQ(rsx_draw_engine_init(0, 0), -1);
    eng_recorder rec;
    eng_recorder_init(&rec);
    // The mask holds one bit per back-end slot, so this makes the init slot alone report failure.
    rec.fail_mask = 1ull << ENG_SLOT_INIT;
    rsx_draw_engine_set_backend(&rec.table);
    EXPECT_EQ(rsx_draw_engine_init(640, 480), -1);
    // A failed start must leave nothing half built: the engine is not marked started and holds no
    // vc_block.
    EXPECT_EQ(eng_g().started, 0u);
    EXPECT_EQ(eng_g().vc_block, nullptr);
    // The same back end then starts normally, which shows that a failed start is not remembered
    // and can be tried again.
    rec.fail_mask = 0;
    // A width and height of 0 ask for the default size, which the log line and the two fields
    // below show to be 1280x720.
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] { EXPECT_EQ(rsx_draw_engine_init(0, 0), 0); });
    EXPECT_EQ(text.err, "[rsx engine] register-file draw engine up (1280x720)\n");
    EXPECT_EQ(eng_g().width, 1280u);
    EXPECT_EQ(eng_g().height, 720u);
    rsx_draw_engine_set_backend(nullptr);
    runtime_reset_for_tests();
}

// The value is judged as text and not as a number: "00" counts as on because it is not exactly
// "0". Both variables get the same value in each pass, so one table covers both flags.
TEST(RsxEngineSwitch, TheStartFlagsAreOnWhenSetNonEmptyAndNotExactlyZero)
{
    eng_recorder rec;
    eng_recorder_init(&rec);
    for (const auto& [value, want] : std::vector<std::pair<const char*, bool>>{
             {nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"1", true}}) {
        EnvGuard env({{"CORVANE_ENG_TEXHASH_FULL", value}, {"CORVANE_ENG_DEPTH_VIA_GUEST", value}});
        runtime_reset_for_tests();
        rsx_draw_engine_set_backend(&rec.table);
        ASSERT_EQ(rsx_draw_engine_init(0, 0), 0);
        EXPECT_EQ(eng_texhash_full_always(), want) << (value ? value : "unset");
        EXPECT_EQ(eng_depth_via_guest(), want) << (value ? value : "unset");
        rsx_draw_engine_set_backend(nullptr);
    }
    runtime_reset_for_tests();
}

// ---- Render state ----

rsx_dispatch_state& seeded_state()
{
    // One static object serves every call, and each call initialises it again. A reference from an
    // earlier call therefore sees its register changes wiped by the next one, so take what you
    // need, such as a hash, before calling again.
    static rsx_dispatch_state s;
    rsx_dispatch_init(&s, nullptr);
    return s;
}

uint64_t hash_of(const rsx_dispatch_state& s)
{
    // Zeroed first, so a field the decoder might leave alone cannot bring stray stack contents
    // into the hash.
    eng_render_state rs{};
    rsx_draw_engine_decode_render_state(&s, &rs);
    // The seed is the same for every call, so two results can differ only through the decoded
    // state.
    return rsx_draw_engine_hash_render_state(&rs, 0xCBF29CE484222325ull);
}

// Each row changes a single register of a freshly seeded state and compares the hash with that of
// the untouched state. Rows with differs false matter as much as the others: a hash that moved for
// them would tell apart states that can share a pipeline.
TEST(RsxEngineRenderState, OnlyWhatShapesThePipelineChangesTheHash)
{
    runtime_reset_for_tests();
    struct row {
        const char* what;
        uint32_t reg, value;
        bool differs;
    };
    const row rows[] = {
        {"alpha reference", 0x030C, 0x80, false},
        {"colour format other than 11", 0x0208, 0x0C, false},
        {"colour format 11 (float target)", 0x0208, 0x0B, true},
        {"alpha function", 0x0308, 0x0204, true},
        {"depth clamp", 0x1D78, 0, true},
        {"back stencil pass", 0x0364, 0x1E01, true},
        {"depth bounds", 0x0380, 1, true},
        {"stencil function mask above its low byte", 0x0338, 0xFF00, false},
    };
    const uint64_t base = hash_of(seeded_state());
    for (const row& r : rows) {
        rsx_dispatch_state& s = seeded_state();
        // Registers are named by byte offset but stored as 32-bit words, so 0x030C is found at
        // index 0xC3.
        s.regs[r.reg >> 2] = r.value;
        EXPECT_EQ(hash_of(s) != base, r.differs) << r.what;
    }
    eng_render_state rs{};
    rsx_draw_engine_decode_render_state(&seeded_state(), &rs);
    // The same decoded state under two seeds must give two hashes, so the seed really enters the
    // result and hashes can be chained.
    EXPECT_NE(rsx_draw_engine_hash_render_state(&rs, 1), rsx_draw_engine_hash_render_state(&rs, 2)) << "seeded";
}

// With the switch unset, the rows fit a clamp that is on when the low four bits are 0 or when bits
// 4 to 7 are not: 0x11 gives 1 through its upper digit, 0x02 gives 0, and 0x100 gives 1 because
// its low digit is 0. An empty switch acts as unset, while "0" and "x" hold the clamp off even for
// register value 0.
TEST(RsxEngineRenderState, DepthClampFollowsRegister1D78UnderItsSwitch)
{
    struct row {
        const char* sw;
        uint32_t c;
        uint32_t want;
    };
    const row rows[] = {
        {nullptr, 1, 0}, {nullptr, 0, 1}, {nullptr, 0x10, 1}, {nullptr, 0x11, 1}, {nullptr, 0x02, 0},
        {nullptr, 0x100, 1}, {"", 0, 1}, {"0", 0, 0}, {"2", 0x10, 1}, {"x", 0, 0},
    };
    for (const row& r : rows) {
        EnvGuard env({{"CORVANE_ENG_DEPTH_CLAMP", r.sw}});
        runtime_reset_for_tests();
        rsx_dispatch_state& s = seeded_state();
        s.regs[0x1D78 >> 2] = r.c;
        eng_render_state rs{};
        rsx_draw_engine_decode_render_state(&s, &rs);
        EXPECT_EQ(rs.depth_clamp, r.want) << (r.sw ? r.sw : "unset") << " 0x" << std::hex << r.c;
    }
    runtime_reset_for_tests();
}

// ---- Triangle lists ----

std::vector<uint32_t> expand(uint32_t primitive, uint32_t count, std::vector<uint32_t> restarts = {},
                             const uint32_t* source = nullptr)
{
    // The count sizes the buffer, just as a caller would use it, so the writer below must be given
    // the same primitive, count and restarts.
    const uint32_t n = rsx_draw_engine_topology_index_count(primitive, count, restarts.data(),
                                                            uint32_t(restarts.size()));
    // Eight spare words hold a marker that is no index used in these tests, so a write just past
    // the count shows up without running off the vector.
    std::vector<uint32_t> out(n + 8, 0xDEAD);
    const uint32_t w = rsx_draw_engine_write_topology_indices(primitive, count, restarts.data(),
                                                              uint32_t(restarts.size()), source, out.data());
    // Non-fatal checks are needed here, because the fatal ASSERT macros return without a value and
    // this function returns a vector.
    EXPECT_EQ(w, n) << "primitive " << primitive << " count " << count;
    EXPECT_EQ(out[n], 0xDEADu) << "nothing written past the count";
    out.resize(n);
    return out;
}

TEST(RsxEngineTopology, StripsFansQuadsAndPolygonsBecomeTriangleLists)
{
    using v = std::vector<uint32_t>;
    // A strip of n vertices gives n - 2 triangles, here 3 from 5. The second is written 2, 1, 3
    // and not 1, 2, 3, because every other triangle of a strip is turned round and the swap keeps
    // all of them facing the same way.
    EXPECT_EQ(expand(6, 5), (v{0, 1, 2, 2, 1, 3, 2, 3, 4}));
    EXPECT_EQ(expand(7, 5), (v{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(expand(10, 4), (v{0, 1, 2, 0, 2, 3}));
    // Each step of two vertices adds a quad, split into two triangles: the first from 0, 1, 2 and
    // 1, 3, 2, the second from 2, 3, 4 and 3, 5, 4.
    EXPECT_EQ(expand(9, 6), (v{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}));
    EXPECT_EQ(expand(9, 7), (v{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4})) << "an odd last vertex is dropped";
    // Separate quads take four vertices each, so 7 vertices give one quad and the last three are
    // dropped. In the line below, 7 vertices give two whole triangles and one is dropped.
    EXPECT_EQ(expand(8, 7), (v{0, 1, 2, 2, 3, 0}));
    EXPECT_EQ(expand(5, 7), (v{0, 1, 2, 3, 4, 5}));
    // Primitive values with no triangle form give an empty list, even with plenty of vertices.
    for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 11u, 0xFFu})
        EXPECT_TRUE(expand(p, 12).empty()) << p;
    for (uint32_t p : {6u, 7u, 10u})
        EXPECT_TRUE(expand(p, 2).empty()) << p;
    EXPECT_TRUE(expand(9, 3).empty());
}

TEST(RsxEngineTopology, RestartsCutStripsFansAndQuadStripsButNotLists)
{
    using v = std::vector<uint32_t>;
    // A restart is a position in the vertex sequence at which a new segment begins. Cutting 10
    // vertices at 4 gives segments of 4 and 6, so 2 + 4 triangles or 18 indices, and vertex 4 is
    // kept as the first of the second segment.
    const v strip = expand(6, 10, {4});
    EXPECT_EQ(strip.size(), 18u) << "segments of 4 and 6";
    EXPECT_EQ(v(strip.begin(), strip.begin() + 6), (v{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(v(strip.begin() + 6, strip.begin() + 9), (v{4, 5, 6}));
    // The fan's centre moves with the restart: the second triangle is built round vertex 3 and not
    // round vertex 0.
    EXPECT_EQ(expand(7, 6, {3}), (v{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(expand(9, 8, {4}), (v{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
    EXPECT_EQ(expand(5, 6, {1}), (v{0, 1, 2, 3, 4, 5})) << "triangles ignore restarts";
    EXPECT_EQ(expand(8, 4, {2}), (v{0, 1, 2, 2, 3, 0})) << "quads ignore restarts";
    // The cuts give empty segments at 0, the segment 0 to 2 with too few vertices, an empty one at
    // 2, and finally 2 to 5, which holds one triangle.
    EXPECT_EQ(expand(6, 5, {0, 0, 2, 2}), (v{2, 3, 4})) << "empty and short segments give nothing";
    EXPECT_EQ(expand(6, 4, {9}), (v{0, 1, 2, 2, 1, 3})) << "a restart past the end";
    // This restart count must be turned down before the list is read, since the list is null here.
    // The writer below has to refuse it too and leave its output alone.
    EXPECT_EQ(rsx_draw_engine_topology_index_count(6, 10, nullptr, 0xFFFFFFFFu), 0u);
    const uint32_t restarts[1] = {4};
    uint32_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(rsx_draw_engine_write_topology_indices(6, 10, restarts, 0xFFFFFFFFu, nullptr, out), 0u);
    EXPECT_EQ(out[0], 7u);
    const uint32_t source[5] = {40, 41, 42, 43, 44};
    // With a source list the positions are looked up in it, so the fan's 0, 1, 2 comes out as 40,
    // 41, 42.
    EXPECT_EQ(expand(7, 5, {}, source), (v{40, 41, 42, 40, 42, 43, 40, 43, 44}));
}

// The count and the writer agree for every primitive, count and restart list.
TEST(RsxEngineTopology, TheCountAlwaysMatchesWhatIsWritten)
{
    // A fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        // Gives 4 to 11, so the values at both ends, which have no triangle form, are drawn as
        // well.
        const uint32_t primitive = 4 + rng() % 8;
        const uint32_t count = rng() % 40;
        // Up to four restarts, each 0 to 8 above the one before. The list is thus in ascending
        // order but can hold duplicates, start at 0 or run past the count.
        std::vector<uint32_t> restarts;
        for (uint32_t k = rng() % 5, at = 0; k > 0; --k)
            restarts.push_back(at += rng() % 9);
        // The comparison of count and writer happens inside expand; the checks below add that each
        // index names a real vertex and that only whole triangles come out.
        const std::vector<uint32_t> out = expand(primitive, count, restarts);
        for (uint32_t i : out)
            ASSERT_LT(i, count);
        ASSERT_EQ(out.size() % 3, 0u);
    }
}

// ---- Guest memory ----

class RsxEngineGuest : public EngineTest {};

TEST_F(RsxEngineGuest, LookupsReadOnlyMappedMemoryAsOneStretch)
{
    // IO offset 4 MiB at one guest place, 5 MiB at a place that does not follow it.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x31000000, 4 * MIB, MIB), 0);
    ASSERT_EQ(cellGcmMapEaIoAddress(0x32000000, 5 * MIB, MIB), 0);
    poke_be32(MAIN_EA + 0x100, 0x11223344);
    poke_be32(GCM_LOCAL_ADDRESS + 0x700000, 0x55667788);
    struct row {
        const char* what;
        uint32_t location, offset, size;
        const uint8_t* want;
    };
    // A null result stands for any range that one pointer cannot cover. At 5 MiB - 0x10 the first
    // 16 bytes are at 0x310FFFF0 and the rest at 0x32000000, so no single stretch exists. The
    // offset 0xFFFFFFF0 plus 0x20 would wrap round to 0x10. Local memory does hold data at
    // 0x700000, so the unmapped main row would catch a lookup that fell back to it.
    const row rows[] = {
        {"mapped main memory", 1, 0x100, 4, vm_base + MAIN_EA + 0x100},
        {"mapped pages that follow each other", 1, 2 * MIB + 0xFFFF0, 0x20, vm_base + MAIN_EA + 2 * MIB + 0xFFFF0},
        {"local memory", 0, 0x700000, 4, vm_base + GCM_LOCAL_ADDRESS + 0x700000},
        {"an unmapped main offset (not local memory)", 1, 0x700000, 4, nullptr},
        {"IO pages mapped apart", 1, 5 * MIB - 0x10, 0x20, nullptr},
        {"past the end of local memory", 0, GCM_LOCAL_SIZE - 0x10, 0x20, nullptr},
        {"past the top of the 32-bit offsets", 1, 0xFFFFFFF0u, 0x20, nullptr},
        {"size 0", 1, 0x100, 0, nullptr},
        {"above 256 MiB", 1, 0, 0x10000001, nullptr},
    };
    for (const row& r : rows) {
        EXPECT_EQ(eng_guest_linear(r.location, r.offset, r.size), r.want) << r.what;
        // Pointers are compared, not contents: for a range that is not tiled the fetch hands out
        // guest memory itself and makes no copy.
        EXPECT_EQ(eng_fetch_ptr(nullptr, r.location, r.offset, r.size), r.want) << r.what;
    }
}

TEST_F(RsxEngineGuest, ATiledRangeReadsDeTiledAndTheFetchCopyLivesInTheDrawArena)
{
    // The multiplier is odd, so every word of the range is different and any move of bytes shows
    // in a comparison.
    for (uint32_t i = 0; i < 0x20000; i += 4)
        poke_be32(MAIN_EA + 0x100000 + i, i * 2654435761u);
    rsx_tiling_set(0, 1, 0x100000, 0x20000, 0x200, 0);
    std::vector<uint8_t> want(0x400);
    // The tiling code's own read provides the expected bytes for both lookups below.
    ASSERT_EQ(rsx_tiled_read(eng_tiled_mem(), 1, 0x100200, want.data(), 0x400), 1u);
    // Guards the test itself: if the tiled and raw bytes were equal, the comparisons below would
    // pass even without de-tiling.
    ASSERT_NE(std::memcmp(want.data(), vm_base + MAIN_EA + 0x100200, 0x400), 0) << "the tiling moves bytes";
    const uint8_t* linear = eng_guest_linear(1, 0x100200, 0x400);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(std::memcmp(linear, want.data(), 0x400), 0);
    const uint8_t* a = eng_fetch_ptr(nullptr, 1, 0x100200, 0x400);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::memcmp(a, want.data(), 0x400), 0);
    // Copies are placed one after another, so the first one stays intact while the same draw
    // fetches more.
    const uint8_t* b = eng_fetch_ptr(nullptr, 1, 0x100200, 0x400);
    EXPECT_EQ(b, a + 0x400) << "the next copy of the same draw";
    // Resetting rewinds the arena to its start, so a pointer fetched for one draw must not be used
    // after this call.
    eng_arena_reset();
    EXPECT_EQ(eng_fetch_ptr(nullptr, 1, 0x100200, 0x400), a) << "reused at the next draw";
}

// A reader that answers every range from one buffer, as a test's guest memory.
struct whole_space {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x20000);
    // The masked offset is at most 0xFFFF, so reads of up to 64 KiB stay inside the 128 KiB
    // buffer. The location is ignored and the size term adds nothing.
    static const uint8_t* read(void* user, uint32_t, uint32_t offset, uint32_t size)
    {
        auto* w = static_cast<whole_space*>(user);
        return w->bytes.data() + (offset & 0xFFFF) + 0 * size;
    }
};

TEST_F(RsxEngineGuest, ATiledFetchCutAtTheTopOfTheOffsetsIsRefused)
{
    whole_space mem;
    rsx_draw_engine_set_guest_memory(whole_space::read, &mem);
    // The tiled range ends exactly at 2^32. Since the reader answers any offset, the refusal below
    // has to come from the fetch's own range check.
    rsx_tiling_set(0, 1, 0xFFFF0000u, 0x10000, 0x200, 0);
    EXPECT_NE(eng_fetch_ptr(nullptr, 1, 0xFFFF0000u, 0x1000), nullptr);
    EXPECT_EQ(eng_fetch_ptr(nullptr, 1, 0xFFFFFF00u, 0x200), nullptr) << "only 0x100 bytes lie below 2^32";
}

// ---- Coherence hooks ----

class RsxEngineCoherence : public EngineTest {
protected:
    static constexpr uint32_t SURFACE = 0x200000;   // main memory
    static constexpr uint32_t PITCH = 512;          // 128 pixels of 4 bytes

    // Creates the surface, fixes its pitch and then clears the recorded calls, so that a test sees
    // only what its own hook call sends to the back end.
    int32_t surface(uint32_t format = ENG_FMT_RGBA8, uint32_t width = 128, uint32_t height = 4)
    {
        const int32_t slot = eng_surface_get(1, SURFACE, width, height, format, PITCH, 0x101);
        EXPECT_GE(slot, 0);
        g().surfaces[slot].pitch = PITCH;
        rec.calls.clear();
        return slot;
    }
};

TEST_F(RsxEngineCoherence, AWrittenRowLandsAtItsPixelColumnClippedAtTheRightEdge)
{
    const int32_t slot = surface();
    for (uint32_t x = 0; x < 128; ++x)
        for (uint32_t y = 0; y < 4; ++y)
            poke_be32(MAIN_EA + SURFACE + y * PITCH + x * 4, 0xFF000000u | y << 16 | x);   // A R G B
    struct row {
        const char* what;
        uint32_t offset, width, rows;
        std::vector<uint32_t> want;   // target, x, y, width, height, row bytes
    };
    const uint32_t t = g().surfaces[slot].target;
    const row rows[] = {
        {"64 pixels at byte column 128", SURFACE + 128, 64, 1, {t, 32, 0, 64, 1, 256}},
        {"past the right edge", SURFACE + PITCH + 320, 64, 1, {t, 80, 1, 48, 1, 192}},
        {"past the bottom", SURFACE + 3 * PITCH, 8, 5, {t, 0, 3, 8, 1, 32}},
    };
    for (const row& r : rows) {
        rec.calls.clear();
        rsx_draw_engine_guest_wrote(1, r.offset, PITCH, r.width, r.rows);
        const auto writes = eng_recorder_calls(rec, ENG_SLOT_TARGET_WRITE);
        ASSERT_EQ(writes.size(), 1u) << r.what;
        EXPECT_EQ(writes[0]->u, r.want) << r.what;
    }
    // A8R8G8B8 in guest memory, R, G, B, A on the target.
    EXPECT_EQ(eng_recorder_pixel(rec, t, 32, 0), 0xFF200000u) << "bytes 00 00 20 FF";
    // This is the last pixel of the clipped second write. Guest bytes FF 01 00 7F become 01 00 7F
    // FF on the target, which read as a little-endian word give 0xFF7F0001.
    EXPECT_EQ(eng_recorder_pixel(rec, t, 127, 1), 0xFF7F0001u) << "bytes 01 00 7F FF";
    // Guest memory holds 0xFF00001F for this pixel, so a write starting one column too early would
    // be seen.
    EXPECT_EQ(eng_recorder_pixel(rec, t, 31, 0), 0u) << "left of the write untouched";
}

TEST_F(RsxEngineCoherence, ARowReadBackIsStoredThroughTheRuntimeAndBreaksAnSpuReservation)
{
    const int32_t slot = surface();
    const uint32_t t = g().surfaces[slot].target;
    std::vector<uint8_t> red(128 * 4 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 0xFF;       // R
        red[i + 1] = 0x10;   // G
        red[i + 2] = 0x20;   // B
        red[i + 3] = 0x80;   // A
    }
    // Fills the target directly through the back end, so guest memory still holds none of these
    // pixels until the read hook stores them.
    rec.table.target_write(rec.table.ctx, t, 0, 0, 128, 4, red.data(), 512);
    // An SPU holds a reservation on the line the read-back lands in.
    const uint32_t line = MAIN_EA + SURFACE + 128;
    auto spu = spu_test_context();
    // The reservation is set up under the lock-line lock, with the address stored before the valid
    // flag so that the flag never goes with an old address.
    spu_lockline_lock();
    spu_coh_reserve(spu.get(), line & ~127u);
    spu->resv_ea.store(line & ~127u);
    spu->resv_valid.store(1);
    spu_lockline_unlock();
    rec.calls.clear();
    rsx_draw_engine_guest_read(1, SURFACE + 128, PITCH, 64, 1);
    // The finish must come before the read, so that drawing already queued is complete when the
    // pixels are copied out.
    EXPECT_EQ(eng_recorder_slots(rec), (std::vector<uint32_t>{ENG_SLOT_FINISH, ENG_SLOT_TARGET_READ}));
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_TARGET_READ)[0]->u, (std::vector<uint32_t>{t, 32, 0, 64, 1, 256}));
    EXPECT_EQ(peek_be32(MAIN_EA + SURFACE + 128), 0x80FF1020u) << "A R G B in guest memory";
    EXPECT_EQ(peek_be32(MAIN_EA + SURFACE + 128 + 63 * 4), 0x80FF1020u);
    EXPECT_EQ(peek_be32(MAIN_EA + SURFACE + 128 + 64 * 4), 0u) << "only the blit's pixels";
    // A plain copy into guest memory would leave this flag set, and the SPU could then complete
    // its conditional store over changed data.
    EXPECT_EQ(spu->resv_valid.load(), 0u) << "the store took the SPU's reservation";
    // The context is taken out of the coherence tracking before it is destroyed at the end of the
    // test.
    spu_coh_unregister(spu.get());
}

TEST_F(RsxEngineCoherence, HalfFloatRowsAreByteSwappedAndUnmatchedBlitsAreLoggedWithinTheBudget)
{
    EnvGuard env({{"RSX_ENGINE_COHERENCE_LOG", "3"}});
    // Half-float pixels take 8 bytes, so 64 of them fill the same 512-byte pitch.
    const int32_t slot = surface(ENG_FMT_RGBA16F, 64, 2);
    const uint32_t t = g().surfaces[slot].target;
    std::vector<uint8_t> px(64 * 8 * 2);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i);
    rec.table.target_write(rec.table.ctx, t, 0, 0, 64, 2, px.data(), 512);
    // Byte column 4 is inside pixel 0: the row starts half-way into it.
    rsx_draw_engine_guest_read(1, SURFACE + 4, PITCH, 2, 1);
    // Each target byte holds its own index, and each 16-bit half is swapped on its own: bytes 04
    // 05 06 07 are stored as 05 04 07 06. The two words checked lie 4 and 8 bytes into the line,
    // while the first word stays 0 because the read began after it.
    EXPECT_EQ(peek_be32(MAIN_EA + SURFACE + 4), 0x05040706u);
    EXPECT_EQ(peek_be32(MAIN_EA + SURFACE + 8), 0x09080B0Au);
    EXPECT_EQ(peek_be32(MAIN_EA + SURFACE), 0u);
    // The matched read above has already used one line of the budget, outside this capture. Two of
    // the three writes use the rest, so the third write and the unmatched read at 0x300000 print
    // nothing.
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] {
        for (int i = 0; i < 3; ++i)
            rsx_draw_engine_guest_wrote(1, SURFACE + 4, PITCH, 2, 1);   // not an 8-bit surface
        rsx_draw_engine_guest_read(1, 0x300000, PITCH, 2, 1);
    });
    EXPECT_EQ(text.err,
              "[rsx engine] guest_wrote 1:0x00200004 2x1: no A8R8G8B8 surface\n"
              "[rsx engine] guest_wrote 1:0x00200004 2x1: no A8R8G8B8 surface\n")
        << "the budget of 3 took the read line first";
}

} // namespace
