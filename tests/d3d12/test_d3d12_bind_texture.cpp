// The bind_texture operation: which units are recorded, what a record holds,
// the B8 atlas's flags, and the diagnostics that read guest memory.
#include "runtime/d3d12/d3d12_draw.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test hands made-up register sets to d3d12_bind_texture and then reads what it left in the
// renderer's state. `d` is a reference to that state, not a copy, so a test can plant an old
// record or atlas flag before a bind and see afterwards whether it survived. Switches go through
// `env_`, and the diagnostics are checked as captured text.
class D3d12BindTexture : public GuestMemoryTest {
protected:
    d3d12_state& d = d3d12_rd().d3d;
    EnvGuard env_;
};

// A unit of `w` x `h` with format byte `format` at `offset` in `location`
// (1 local), every other register distinct.
rsx_texture_unit unit_of(uint32_t format, uint32_t w, uint32_t h, uint32_t offset = 0x1000, uint32_t location = 1)
{
    // Value-initialised, so a register not set below is zero rather than stack garbage.
    rsx_texture_unit t{};
    t.offset = offset;
    // Shifts bind tighter than |, so the fields are level count, format byte, a fixed bit 4 and
    // the location. Format 0x85 in location 1 gives 0x00078511; a test that sets the cube bit (4)
    // gets 0x00078515.
    t.format = 7u << 16 | format << 8 | 1u << 4 | location;
    t.address = 0x00030201;
    t.control0 = 0x80000070;
    t.control1 = 0x0000AAE4;
    t.filter = 0x02010000;
    // Width sits in the upper half: 640x480 is 0x028001E0.
    t.image_rect = w << 16 | h;
    t.border_color = 0xFF102030;
    // The upper bits are filled so that a pitch read without masking would not come out as 512.
    t.control3 = 0xFFF00000 | 512;
    return t;
}

void bind(uint32_t unit, const rsx_texture_unit& t)
{
    // The captured output is dropped on purpose; it keeps the report lines of the first calls out
    // of the test log.
    log_capture_run(LOG_CAPTURE_OUT, [&] { d3d12_bind_texture(nullptr, unit, &t); });
}

TEST_F(D3d12BindTexture, AUnitIsRecordedOnlyWithAnAcceptedFormat)
{
    // A null switch value means the variable is unset, which the trace message below prints as
    // such.
    struct row {
        uint32_t format;
        const char* morefmt;
        const char* depth_tex;
        bool recorded;
    };
    // 0x85, 0xA5 and 0xC5 are one code with the flag bits 0x20 and 0x40 added, and all are
    // accepted. 0x05 lacks bit 0x80 and is refused. The later rows show that each switch governs
    // its own codes: 0x90 stays accepted with MOREFMT off as long as DEPTH_TEX is on.
    const row rows[] = {
        {0x85, nullptr, nullptr, true},  {0xA5, nullptr, nullptr, true},   // linear flag
        {0xC5, nullptr, nullptr, true},                                    // unnormalized flag
        {0x81, nullptr, nullptr, true},  {0x86, nullptr, nullptr, true},  {0x9F, nullptr, nullptr, true},
        {0x8E, nullptr, nullptr, false}, {0x89, nullptr, nullptr, false}, {0x05, nullptr, nullptr, false},
        {0x84, nullptr, nullptr, true},  {0x84, "0", nullptr, false},     {0x9B, "0", nullptr, false},
        {0x92, nullptr, nullptr, true},  {0x92, nullptr, "0", false},     {0x90, "0", "1", true},
        {0x93, nullptr, "0", false},     {0x94, nullptr, "0", true},      // X16 is not a depth format
    };
    for (const row& r : rows) {
        runtime_reset_for_tests();
        env_.set("RSX_TEX_MOREFMT", r.morefmt);
        env_.set("RSX_DEPTH_TEX", r.depth_tex);
        // An older, enabled record is planted first. A refused format must leave it as it was, so
        // `enabled` reads 1 in both outcomes and the offset, 0x2000 or 0xDEAD, is what tells them
        // apart.
        d.tex_units[3] = bound_tex_unit{};
        d.tex_units[3].offset = 0xDEAD;
        d.tex_units[3].enabled = 1;
        bind(3, unit_of(r.format, 64, 32, 0x2000));
        SCOPED_TRACE(testing::Message() << std::hex << r.format << " MOREFMT " << (r.morefmt ? r.morefmt : "unset")
                                        << " DEPTH_TEX " << (r.depth_tex ? r.depth_tex : "unset"));
        EXPECT_EQ(d.tex_units[3].offset, r.recorded ? 0x2000u : 0xDEADu);
        EXPECT_EQ(d.tex_units[3].enabled, 1u);
    }
}

TEST_F(D3d12BindTexture, TheRecordTakesEveryRegisterAndTheResolvedAddress)
{
    // The register values differ from one another, so two swapped fields in the record would show
    // up here.
    bind(5, unit_of(0x85, 640, 480, 0x00123400, 1));
    const bound_tex_unit& b = d.tex_units[5];
    EXPECT_EQ(b.address, GCM_LOCAL_ADDRESS + 0x00123400);
    EXPECT_EQ(b.offset, 0x00123400u);
    EXPECT_EQ(b.width, 640u);
    EXPECT_EQ(b.height, 480u);
    EXPECT_EQ(b.format, 0x85u);
    EXPECT_EQ(b.remap, 0xAAE4u);
    EXPECT_EQ(b.levels, 7u);
    EXPECT_EQ(b.pitch, 512u);
    EXPECT_EQ(b.cube, 0u);
    EXPECT_EQ(b.enabled, 1u);
    EXPECT_EQ(b.address_modes, 0x00030201u);
    EXPECT_EQ(b.filter, 0x02010000u);
    EXPECT_EQ(b.control0, 0x80000070u);
    EXPECT_EQ(b.border_colour, 0xFF102030u);
    // The neighbouring unit must stay untouched by a bind to unit 5.
    EXPECT_EQ(d.tex_units[4].enabled, 0u);

    rsx_texture_unit cube = unit_of(0x85, 16, 16);
    // Bit 2 of the format word marks a cube map; it lies below the format byte, so the code stays
    // 0x85.
    cube.format |= 4;
    bind(6, cube);
    EXPECT_EQ(d.tex_units[6].cube, 1u);

    // Main memory through the IO map; with TEX_RESOLVE_AUTO a local unit too.
    gcm_io_map_start(0x30000000, 0x00100000);
    // Location 2 goes through the IO map: offset 0x800 into a mapping that starts at 0x30000000
    // gives 0x30000800.
    bind(7, unit_of(0x85, 16, 16, 0x00000800, 2));
    EXPECT_EQ(d.tex_units[7].address, 0x30000800u);
    // From here the IO map is tried before the unit's own location. Offset 0x800 lies in the
    // mapped 1 MiB, so even a unit marked local resolves to main memory.
    env_.set("TEX_RESOLVE_AUTO", "1");
    bind(8, unit_of(0x85, 16, 16, 0x00000800, 1));
    EXPECT_EQ(d.tex_units[8].address, 0x30000800u);
    bind(9, unit_of(0x85, 16, 16, 0x00200000, 1));   // not IO-mapped: the unit's own location
    EXPECT_EQ(d.tex_units[9].address, GCM_LOCAL_ADDRESS + 0x00200000);
}

TEST_F(D3d12BindTexture, WithoutSizeOrUnitNothingIsRecorded)
{
    // One zero dimension is enough to refuse the bind, so both are tried.
    bind(2, unit_of(0x85, 0, 16));
    bind(2, unit_of(0x85, 16, 0));
    EXPECT_EQ(d.tex_units[2].enabled, 0u);
    // Set by hand, so that a zero-sized B8 bind that cleared the flag would be noticed.
    d.atlas_bound = 1;
    bind(2, unit_of(0x81, 0, 16));
    EXPECT_EQ(d.atlas_bound, 1u) << "the atlas is untouched too";
    bind(16, unit_of(0x85, 16, 16));   // only units 0 to 15 have records
    bind(0xFFFFFFFF, unit_of(0x81, 8, 8));
    EXPECT_EQ(d.atlas_bound, 1u);
    // The width of 8 comes from the bind to unit 0xFFFFFFFF. A B8 texture therefore reaches the
    // atlas even when its unit number has no record, while the loop below shows that no record was
    // written.
    EXPECT_EQ(d.atlas_w, 8u);
    for (const bound_tex_unit& b : d.tex_units)
        EXPECT_EQ(b.enabled, 0u);
    // There is nothing to compare: the check is that a null texture returns without a crash.
    d3d12_bind_texture(nullptr, 0, nullptr);
}

TEST_F(D3d12BindTexture, B8TexturesFeedTheAtlas)
{
    bind(0, unit_of(0x81, 64, 64, 0x4000));
    EXPECT_EQ(d.atlas_addr, GCM_LOCAL_ADDRESS + 0x4000);
    EXPECT_EQ(d.atlas_bound, 1u);
    EXPECT_EQ(d.atlas_reupload, 1u);
    // Plays the part of a finished upload: ready, with nothing pending. The next bind has to raise
    // the upload flag again by itself.
    d.atlas_ready = 1;
    d.atlas_reupload = 0;
    // 0xA1 is 0x81 with the linear flag 0x20, so it still counts as B8.
    bind(1, unit_of(0xA1, 64, 64, 0x8000));   // the same size: stays ready, uploaded again
    EXPECT_EQ(d.atlas_ready, 1u);
    EXPECT_EQ(d.atlas_reupload, 1u);
    EXPECT_EQ(d.atlas_addr, GCM_LOCAL_ADDRESS + 0x8000);
    bind(1, unit_of(0x81, 32, 64, 0x8000));   // another size: not ready
    EXPECT_EQ(d.atlas_ready, 0u);
    EXPECT_EQ(d.atlas_w, 32u);
    bind(2, unit_of(0x8E, 64, 64));            // another code, even unaccepted, unbinds it
    EXPECT_EQ(d.atlas_bound, 0u);
    EXPECT_EQ(d.tex_units[2].enabled, 0u);
}

TEST_F(D3d12BindTexture, TheFirstTenCallsAreReportedOnStandardOutput)
{
    const log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [] {
        // Two calls more than are reported, so a missing limit would add lines. The index stays
        // below 16, so the mask leaves it unchanged.
        for (uint32_t i = 0; i < 12; ++i) {
            const rsx_texture_unit u = unit_of(0x86, 32, 16, 0x100 * i);
            d3d12_bind_texture(nullptr, i & 15, &u);
        }
    });
    std::string want;
    // The offsets are i * 0x100, so for a single digit i the hex text is that digit followed by
    // "00"; zero prints as a bare "0".
    for (uint32_t i = 0; i < 10; ++i)
        want += "[D3D12] bind_texture(unit=" + std::to_string(i) + ", offset=0x" +
                (i ? std::to_string(i) + "00" : std::string("0")) + ", fmt=0x86, 32x16)\n";
    EXPECT_EQ(t.out, want);
    EXPECT_EQ(t.err, "");
}

TEST_F(D3d12BindTexture, DiagnosticLinesOfNewKeys)
{
    env_.set("TEXFMTDBG", "1");
    env_.set("CUBEDBG", "1");
    rsx_texture_unit cube = unit_of(0x85, 16, 16, 0x5000);
    cube.format |= 4;
    // The same unit is bound twice, yet each diagnostic may print one line, because the second
    // bind brings no new key.
    const log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        d3d12_bind_texture(nullptr, 1, &cube);
        d3d12_bind_texture(nullptr, 1, &cube);
    });
    EXPECT_EQ(t.err, "[CUBE] unit=1 offset=0x00005000 16x16 fmt=0x85 raw_format=0x00078515 (cubemap bit SET)\n"
                     "[TEXFMT] unit=1 fmt=0x85 16x16 mips=7 cube=1 off=0x5000\n");
}

TEST_F(D3d12BindTexture, MovieLinesReadOnlyInsideTheGuestSpace)
{
    // IO page 0 is the top page of the guest space: a 640x360 texture at its
    // end reaches past the 4 GiB; what lies past reads as zero.
    gcm_io_map_start(0xFFF00000, 0x00100000);
    // IO offset 0xFF000 resolves to 0xFFFFF000, which leaves 4,096 bytes of guest space. At a
    // pitch of 512, 360 rows need 184,320 bytes, so the read has to be cut. The two bytes set here
    // are the nz=2 of the MAIN half of the line.
    vm_base[0xFFFFF000u] = 1;
    vm_base[0xFFFFF000u + 137] = 1;
    env_.set("MOVIE_BIND", "1");
    const rsx_texture_unit u = unit_of(0x85, 640, 360, 0x000FF000, 2);
    const log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [&] { d3d12_bind_texture(nullptr, 0, &u); });
    EXPECT_EQ(t.err, "[mv-bind] unit=0 fmt=0x85 loc=2 640x360 off=0xFF000 | LOCAL ea=0xC00FF000 nz=0 | MAIN "
                     "ea=0xFFFFF000 nz=2\n");
    EXPECT_EQ(d.tex_units[0].address, 0xFFFFF000u);
}

TEST_F(D3d12BindTexture, AProbeTakesTheOtherLocationWhenTheChosenOneReadsEmpty)
{
    gcm_io_map_start(0x30000000, 0x00100000);
    env_.set("TEX_PROBE", "1");
    // 14 is 2 * 7, so this byte is among those probed, and it is the one non-zero byte the line
    // reports.
    vm_base[GCM_LOCAL_ADDRESS + 0x800 + 14] = 9;   // every 7th byte of the first 2,048 is looked at
    const rsx_texture_unit u = unit_of(0x85, 64, 64, 0x800, 2);
    log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        d3d12_bind_texture(nullptr, 4, &u);
        d3d12_bind_texture(nullptr, 4, &u);
    });
    EXPECT_EQ(d.tex_units[4].address, GCM_LOCAL_ADDRESS + 0x800);
    EXPECT_EQ(t.err, "[TEX_PROBE] 0x00000800: main empty, using local (1 non-zero)\n") << "once per offset";
    // 3 is no multiple of 7, so the probe misses this byte and the local copy is still chosen.
    vm_base[0x30000800u + 3] = 5;   // between the probed bytes: main still reads empty
    bind(4, u);
    EXPECT_EQ(d.tex_units[4].address, GCM_LOCAL_ADDRESS + 0x800);
    // Now a probed byte of main memory is set. The unit's own location wins again although local
    // memory is not empty either, so the choice is made anew at each bind and not remembered per
    // offset.
    vm_base[0x30000800u + 7] = 5;
    bind(4, u);
    EXPECT_EQ(d.tex_units[4].address, 0x30000800u);
}

} // namespace
