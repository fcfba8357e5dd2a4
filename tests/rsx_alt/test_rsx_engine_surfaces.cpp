// The draw engine's colour surfaces and depth buffers: reuse, replacement,
// eviction, growth, the depth snapshot and the seed from guest memory.
#include "tests/kit/log_capture.h"
#include "tests/rsx_alt/engine_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the engine's lookups for colour surfaces, depth buffers and the current target set, then
// checks the slot returned, the table entry in g() and the backend calls captured in rec. Slots
// index g().surfaces or g().zetas, and -1 is a refusal. Clearing rec.calls between steps keeps
// setup out of the expectations, and a bit set in rec.fail_mask makes that backend call fail.
// Several tests write table fields directly to bring about a state, such as an age or a written
// flag, without drawing.
class RsxEngineSurfaces : public EngineTest {};

TEST_F(RsxEngineSurfaces, ASmallerRequestWithTheSamePitchReusesTheSurfaceAndAnotherPitchReplacesIt)
{
    const int32_t big = eng_surface_get(0, 0x100000, 1280, 720, ENG_FMT_RGBA8, 5120, 0x101);
    ASSERT_EQ(big, 0);
    // Later requests are compared with this pitch, so it is set to the 1280 * 4 bytes of a full
    // row.
    g().surfaces[big].pitch = 5120;
    const uint32_t target = g().surfaces[big].target;
    rec.calls.clear();
    EXPECT_EQ(eng_surface_get(0, 0x100000, 640, 360, ENG_FMT_RGBA8, 5120, 0x101), big);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(eng_surface_get(0, 0x100000, 640, 360, ENG_FMT_RGBA8, 2560, 0x101), big) << "replaced in place";
    // Creating the new target before releasing the old one means a failed creation can leave the
    // slot intact.
    EXPECT_EQ(eng_recorder_slots(rec), (std::vector<uint32_t>{ENG_SLOT_TARGET_CREATE, ENG_SLOT_TARGET_RELEASE}));
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_TARGET_RELEASE)[0]->u[0], target);
    EXPECT_EQ(g().surfaces[big].width, 640u);
    EXPECT_EQ(g().surface_count, 1u);
    rec.calls.clear();
    // The entry is 640 wide by now, so a width of 1280 afterwards must come from the engine's
    // size.
    EXPECT_EQ(eng_surface_get(0, 0x100000, 0, 0, ENG_FMT_RGBA16F, 0, 0x101), big) << "another format";
    EXPECT_EQ(g().surfaces[big].width, 1280u) << "0 stands for the engine's size";
    EXPECT_EQ(g().surfaces[big].format, ENG_FMT_RGBA16F);
}

TEST_F(RsxEngineSurfaces, AnImplausibleRequestKeepsTheExistingSurfaceOrIsRefused)
{
    const int32_t slot = eng_surface_get(0, 0x100000, 256, 256, ENG_FMT_RGBA8, 1024, 0x101);
    rec.calls.clear();
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // This address already has a surface, so its slot comes back with the size unchanged; the
        // next address has none to fall back on and gets -1.
        EXPECT_EQ(eng_surface_get(0, 0x100000, 9000, 16, ENG_FMT_RGBA8, 1024, 0x101), slot);
        EXPECT_EQ(eng_surface_get(0, 0x200000, 16, 8193, ENG_FMT_RGBA8, 1024, 0x101), -1);
    });
    EXPECT_EQ(text.err,
              "[rsx engine] rejected implausible surface 0x100000 9000x16; keeping the existing target\n"
              "[rsx engine] rejected implausible surface 0x200000 16x8193; keeping the absent target\n");
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(g().surfaces[slot].width, 256u);
}

TEST_F(RsxEngineSurfaces, AFullTableEvictsTheLeastRecentlyUsedOlderThanTheLastFrameButNotThePresentedOne)
{
    for (uint32_t i = 0; i < ENG_SURFACES; ++i) {
        g().frame = i / 32;   // slots 0-31 in frame 0, 32-63 in frame 1
        ASSERT_EQ(eng_surface_get(0, 0x100000 + i * 0x10000, 16, 16, ENG_FMT_RGBA8, 64, 0x101), int32_t(i));
    }
    // In frame 1 the entries stamped 0 still count as the last frame's, so there is no candidate.
    g().frame = 1;
    log_capture_text text = log_capture_run(
        LOG_CAPTURE_ERR, [] { EXPECT_EQ(eng_surface_get(0, 0x900000, 16, 16, ENG_FMT_RGBA8, 64, 0x101), -1); });
    EXPECT_EQ(text.err,
              "[rsx engine] surface table full: every entry was used this frame or the last, none evicted\n");
    g().frame = 2;
    g().presented_surface = 0;
    // Slots 0 to 31 are now two frames old. Presenting slot 0 and restamping slot 1 leaves slot 2
    // as the first of the oldest.
    g().surfaces[1].last_used = 1;
    text = log_capture_run(
        LOG_CAPTURE_ERR, [] { EXPECT_EQ(eng_surface_get(0, 0x900000, 16, 16, ENG_FMT_RGBA8, 64, 0x101), 2); });
    EXPECT_EQ(text.err, "[rsx engine] surface table full: evicting the least recently used\n")
        << "slot 0 is shown, slot 1 was used last frame";
    EXPECT_EQ(g().surface_count, ENG_SURFACES);
    // A failed creation leaves the evicted slot as it was.
    g().frame = 3;
    rec.fail_mask = 1ull << ENG_SLOT_TARGET_CREATE;
    // Slot 3 is the next victim: it is still stamped 0, while slot 2 was refilled in frame 2.
    const uint32_t before = g().surfaces[3].offset;
    EXPECT_EQ(eng_surface_get(0, 0xA00000, 16, 16, ENG_FMT_RGBA8, 64, 0x101), -1);
    EXPECT_EQ(g().surfaces[3].offset, before);
}

TEST_F(RsxEngineSurfaces, ZetaBuffersTakeAtLeastTheEngineSizeAndGrowInPlace)
{
    const int32_t z = eng_zdepth_get(0, 0x400000, 640, 360);
    ASSERT_EQ(z, 0);
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_DEPTH_CREATE)[0]->u, (std::vector<uint32_t>{1280, 720}));
    EXPECT_EQ(g().zetas[z].used_width, 640u);
    EXPECT_EQ(eng_zdepth_get(0, 0x400000, 1000, 100), z);
    EXPECT_EQ(g().zetas[z].used_width, 1000u) << "the used extent grows";
    // The used extent is a maximum per axis, so a height of 100 does not shrink 360.
    EXPECT_EQ(g().zetas[z].used_height, 360u);
    const uint32_t old = g().zetas[z].depth;
    // An invented texture number, so that its release can be recognised among the recorded calls.
    g().zetas[z].snapshot = 77;
    rec.calls.clear();
    EXPECT_EQ(eng_zdepth_get(0, 0x400000, 1920, 700), z);
    // A width of 1920 exceeds 1280 and forces a new buffer; its height stays 720 although 700 was
    // asked for.
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_DEPTH_CREATE)[0]->u, (std::vector<uint32_t>{1920, 720}));
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_DEPTH_RELEASE)[0]->u[0], old);
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_TEXTURE_RELEASE)[0]->u[0], 77u);
    // A snapshot belongs to the depth buffer it was taken from, so replacing the buffer drops it
    // too.
    EXPECT_EQ(g().zetas[z].snapshot, 0u);
    EXPECT_EQ(g().zeta_count, 1u);
    EXPECT_EQ(eng_zdepth_get(0, 0x400000, 8193, 16), -1);
}

TEST_F(RsxEngineSurfaces, TheDepthSnapshotIsTakenOnceUntilTheBufferChanges)
{
    const int32_t z = eng_zdepth_get(0, 0x400000, 0, 0);
    EXPECT_EQ(eng_zdepth_snapshot(uint32_t(z), 0, 0), 0u) << "never written";
    g().zetas[z].written = 1;
    rec.calls.clear();
    const uint32_t a = eng_zdepth_snapshot(uint32_t(z), 0, 0);
    EXPECT_NE(a, 0u);
    // 5000x800 is cut to 1280x720, the same extent that 0x0 stands for, so the first snapshot
    // still answers.
    EXPECT_EQ(eng_zdepth_snapshot(uint32_t(z), 5000, 800), a) << "cut to the buffer";
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_DEPTH_SNAPSHOT).size(), 1u);
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_DEPTH_SNAPSHOT)[0]->u,
              (std::vector<uint32_t>{g().zetas[z].depth, 1280, 720}));
    // Clearing the flag plays the part of a later depth change.
    g().zetas[z].snapshot_valid = 0;
    const uint32_t b = eng_zdepth_snapshot(uint32_t(z), 0, 0);
    EXPECT_NE(b, a);
    EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_TEXTURE_RELEASE)[0]->u[0], a);
}

// A new 8-bit surface in main memory starts from what guest memory holds,
// rows `pitch` apart.
TEST_F(RsxEngineSurfaces, ASurfaceIsSeededFromGuestMemoryWithItsOwnPitch)
{
    constexpr uint32_t width = 16, height = 3;
    struct row {
        // Bytes between guest rows; 0 means packed rows, here 16 * 4 = 64.
        uint32_t pitch;
        bool seeded;
    };
    uint32_t at = 0x100000;
    // 63 is one byte short of a 64-byte row, so that surface is created without a seed.
    for (const row& r : {row{128, true}, row{0, true}, row{63, false}}) {
        SCOPED_TRACE(r.pitch);
        // A fresh address per case keeps the previous surface from being found again.
        at += 0x10000;
        const uint32_t rows_apart = r.pitch ? r.pitch : width * 4;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                poke_be32(MAIN_EA + at + y * rows_apart + x * 4, 0x80000000u | y << 16 | x << 8 | 0x11);   // A R G B
        rec.calls.clear();
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            ASSERT_GE(eng_surface_get(1, at, width, height, ENG_FMT_RGBA8, r.pitch, 0x101), 0);
        });
        const auto creates = eng_recorder_calls(rec, ENG_SLOT_TARGET_CREATE);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates[0]->u[4], r.seeded ? 1u : 0u);
        EXPECT_EQ(text.err.find("(seeded from guest memory)") != std::string::npos, r.seeded);
        if (!r.seeded)
            continue;
        // The seed is handed over packed at 64 bytes a row, whatever the guest pitch was.
        EXPECT_EQ(creates[0]->u[3], width * 4);
        const std::vector<uint8_t>& px = creates[0]->bytes;
        ASSERT_EQ(px.size(), width * 4 * height);
        // Row 2, pixel 5: R = 2 (the guest row, not a sheared one), G = 5, B = 0x11, A = 0x80.
        const uint8_t* p = px.data() + (2 * width + 5) * 4;
        // For the pitch of 128, reading the guest rows as if packed would fetch row 2 from byte
        // 128, which is guest row 1, and red would be 1.
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{2, 5, 0x11, 0x80}));
    }
}

TEST_F(RsxEngineSurfaces, TheTargetSetResolvesColourTargetsUntilAFailureOrARepeat)
{
    const auto set = [](uint32_t method, uint32_t v) { rsx_draw_engine_method(method, v); };
    set(0x0200, 64u << 16);   // clip width 64
    set(0x0204, 32u << 16);   // clip height 32
    set(0x0208, 0x05);        // A8R8G8B8
    const uint32_t offsets[4] = {0x0210, 0x0218, 0x0288, 0x028C};
    // The registers of the last two targets lie apart from the first two, hence tables rather than
    // a stride.
    const uint32_t pitches[4] = {0x020C, 0x021C, 0x0280, 0x0284};
    for (uint32_t c = 0; c < 4; ++c) {
        set(offsets[c], 0x10000 * (c + 1));
        set(pitches[c], 256 * (c + 1));
    }
    struct row {
        uint32_t selection;
        std::vector<uint32_t> offsets;
    };
    const row rows[] = {
        {0, {0x10000}},
        {1, {0x10000}},
        {2, {0x20000}},
        {0x13, {0x10000, 0x20000}},
        {0x17, {0x10000, 0x20000, 0x30000}},
        {0x1F, {0x10000, 0x20000, 0x30000, 0x40000}},
    };
    for (const row& r : rows) {
        set(0x0220, r.selection);
        uint32_t out[4] = {};
        const uint32_t n = eng_current_target_set(out);
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < n; ++i) {
            got.push_back(g().surfaces[out[i]].offset);
            // For offset 0x30000 the shift gives 3, so the pitch must be 768.
            EXPECT_EQ(g().surfaces[out[i]].pitch, 256 * (got.back() >> 16)) << "the pitch is stored";
            EXPECT_EQ(g().surfaces[out[i]].width, 64u);
        }
        EXPECT_EQ(got, r.offsets) << "selection 0x" << std::hex << r.selection;
    }
    set(offsets[2], 0x20000);   // C where B is
    set(pitches[2], 512);
    set(0x0220, 0x1F);
    // C takes B's pitch as well as its offset, because another pitch at that address would ask for
    // a replacement instead of finding B's surface.
    uint32_t out[4] = {};
    EXPECT_EQ(eng_current_target_set(out), 2u) << "a repeat ends the set";
    set(offsets[2], 0x30000);
    rec.fail_mask = 1ull << ENG_SLOT_TARGET_CREATE;
    set(offsets[3], 0x50000);
    // D at 0x50000 has no surface yet and needs the creation that fails; the three targets before
    // it still count.
    EXPECT_EQ(eng_current_target_set(out), 3u) << "a failed target ends it";
    set(offsets[0], 0x60000);
    // The first target now fails, and nothing after it is tried in its place, so the set is empty.
    EXPECT_EQ(eng_current_target_set(out), 0u);
}

} // namespace
