// Texture binding on the trace executor: the order in which a unit's tests
// pick the display copy, the display-depth copies, a depth target's colour
// copy, the frame copy, a sub-viewport capture, an offscreen target, a
// texture of the cache or the null view; the record's masks and indices; and
// the pipeline-key parts the units decide.
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_draw_shared.h"
#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_tex_bind.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/rsx_shaders/rsx_pso_key.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"
#include "tests/d3d12/d3d12_phases_fixture.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts occurrences of `what`, not text lines: two on one line count as two. The search resumes
// behind each match, so matches do not overlap. `what` must not be empty, since the search would
// then never advance and the loop would not end.
size_t lines(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A program at the local offset of `word` that samples the units of `mask`.
void put_program(uint32_t word, uint32_t mask)
{
    // One texture instruction per set bit of `mask`, in ascending unit order, so the program
    // samples exactly those units. With 1u << 2 it holds a single instruction, for unit 2; with
    // 0xFFFF it holds sixteen.
    fp_program p;
    for (uint32_t u = 0; u < 16; ++u)
        if (mask >> u & 1)
            p.add(fp_ins(RSX_FP_TEX).dst(1).tex(u).src(0, fp_input()).input(4));
    const std::vector<uint8_t> b = p.bytes();
    // The low two bits of the word are not part of the offset: FP_UNIT2, 0x2001, puts the bytes at
    // local offset 0x2000. The location passed here is fixed at 1, so the helper suits words whose
    // low bits are 1.
    std::memcpy(vm_base + cellGcmResolveLocated(1, word & ~3u), b.data(), b.size());
}

constexpr uint32_t DISP = 0x00200000;       // a registered display buffer
constexpr uint32_t RT_A = 0x00400000;       // an offscreen colour target, 64 x 64
constexpr uint32_t ZETA_D = 0x00600000;     // a depth-only pass's zeta
constexpr uint32_t ZETA_DISP = 0x00700000;  // the display draws' zeta
// A unit with this offset matches none of the targets the tests make, so what it gets depends on
// its guest address and format alone.
constexpr uint32_t NOWHERE = 0x00F00000;    // an offset no target has
constexpr uint32_t TEX_EA = 0x10000000;     // guest texture bytes
// The three program words lie 0x1000 apart, which leaves room for sixteen instructions without one
// program overwriting the next.
constexpr uint32_t FP_ALL = 0x00001001;     // a local program sampling all 16 units
constexpr uint32_t FP_UNIT2 = 0x00002001;   // one sampling unit 2 only
constexpr uint32_t FP_UNIT7 = 0x00003001;   // and one unit 7 only
constexpr uint32_t REMAP = 0x0000AA1B;      // not the identity
// batch() adds exactly four records, so its last one has index 3. Whatever a case adds afterwards
// starts at index 4 and leaves this index correct.
constexpr uint32_t UNDER_TEST = 3;          // the record whose unit is checked

// The copies the binding samples, trace textures the test makes.
struct fake_copies {
    // The binding receives these functions as plain pointers, so what they return has to live in
    // statics. A null pointer means that the copy does not exist; SetUp clears them all, and a
    // case sets the ones it needs.
    static inline gpu_resource* disp = nullptr;
    static inline gpu_resource* screen = nullptr;
    static inline gpu_resource* capture = nullptr;
    static inline uint32_t capture_w = 0, capture_h = 0;
    static inline gpu_resource* dispz[2] = {};
    static gpu_resource* disp_copy() { return disp; }
    static gpu_resource* screen_copy() { return screen; }
    // There is one capture or none. Setting `capture` is enough to make it visible, and subvp_at
    // takes its bounds from this count, so an index of 1 or above fails.
    static uint32_t subvp_count() { return capture ? 1 : 0; }
    static bool subvp_at(uint32_t i, d3d12_subvp_view* out)
    {
        if (i >= subvp_count())
            return false;
        *out = {capture, capture_w, capture_h};
        return true;
    }
    static bool dispz_get(uint32_t format, uint32_t w, uint32_t h, d3d12_dispz_view* out)
    {
        // The mask ignores bits 0x20 and 0x40, so 0x90 to 0x93 count as depth formats, and so do
        // 0xB0 and 0xD2, while 0x85 and 0x94 do not. The result doubles as the index: 0 is the
        // bytes copy, 1 the float copy.
        const bool f = (format & 0x9C) == 0x90;
        // Fails when the chosen copy is missing or a side lies outside 1 to 4096. The case with a
        // unit 8192 wide relies on this to end without a binding.
        if (!dispz[f] || w < 1 || w > 4096 || h < 1 || h > 4096)
            return false;
        *out = {dispz[f], uint32_t(f ? gpu_format_r32_float : gpu_format_r8g8b8a8_unorm), f};
        return true;
    }
};

// An enabled unit of 64 x 64 with the case's remap.
bound_tex_unit enabled_unit(uint32_t offset, uint32_t format)
{
    // Leaves the guest address at 0, which is enough for the key functions. Tests that bind a
    // texture from memory use the fixture's unit(), which takes the address and the size.
    bound_tex_unit t{};
    t.offset = offset;
    t.width = t.height = 64;
    t.format = format;
    t.remap = REMAP;
    t.levels = 1;
    t.enabled = 1;
    return t;
}

// Fixture for the tests that run the whole prepass. A test adds records, sets units and fake
// copies, calls bind_batch() and then compares the traced views with what the binding wrote into
// the records. The records have to stay in place while others are added, since tests keep using a
// reference across later add() calls.
class D3d12TexBind : public D3d12PhasesTest {
protected:
    // Also run by restart() in the middle of a test, so it must bring back every default a table
    // row may have changed: the switches listed here, the fake copies, the display buffer and the
    // three programs.
    void SetUp() override
    {
        // Comes first because the programs, and the texture bytes of the cases, are written
        // straight through vm_base.
        ASSERT_TRUE(kit_guest_memory_ensure());
        for (const char* v : {"RSX_DISP_TEX", "RSX_DISP_DEPTH_TEX", "SCREEN_AS_TEX", "RSX_DEPTH_REMAP",
                              "RSX_TEX_MOREFMT", "RSX_RT_SUBRECT", "RSX_DEPTH_TEX", "EMPTYTEX", "TEX_BINDDBG",
                              "RTT_VIEWRT", "RSX_GUEST_MIPS"})
            env_.unset(v);
        D3d12PhasesTest::SetUp();
        env_.set("RSX_SRV_DEDUP", "0");   // every unit's view at 256 + 16 * record + unit
        // The table is static so that its address stays valid after SetUp returns. Installing the
        // same table again on a restart does no harm.
        static const d3d12_tex_bind_copies copies = {fake_copies::disp_copy, fake_copies::screen_copy,
                                                     fake_copies::subvp_count, fake_copies::subvp_at,
                                                     fake_copies::dispz_get};
        d3d12_tex_bind_set_copies_for_tests(&copies);
        fake_copies::disp = fake_copies::screen = fake_copies::capture = nullptr;
        fake_copies::dispz[0] = fake_copies::dispz[1] = nullptr;
        fake_copies::capture_w = fake_copies::capture_h = 64;
        // Registers DISP as display buffer 0, 1280 x 720 with rows of 5120 bytes, four per pixel.
        // The assertion sits in a lambda, so its failure is recorded but does not end SetUp.
        log_capture_run(LOG_CAPTURE_BOTH, [] { ASSERT_EQ(cellGcmSetDisplayBuffer(0, DISP, 5120, 1280, 720), 0); });
        put_program(FP_ALL, 0xFFFF);
        put_program(FP_UNIT2, 1u << 2);
        put_program(FP_UNIT7, 1u << 7);
    }
    void TearDown() override
    {
        // Takes the fake copies away before their textures are released, so the binding has no
        // road left to a released resource. The base fixture is torn down last.
        d3d12_tex_bind_set_copies_for_tests(nullptr);
        release_made();
        D3d12PhasesTest::TearDown();
    }
    void release_made()
    {
        // Drops the one reference texture() got for each resource. Clearing the list afterwards
        // keeps a restart followed by TearDown from releasing the same texture twice.
        for (gpu_resource* r : made)
            r->release();
        made.clear();
    }
    // A fresh renderer and guest memory for the next case of a table.
    void restart()
    {
        // TearDown does not run here, so the textures of the last case are released by hand before
        // the renderer stops. References to records taken before the call belong to the old
        // renderer; take them again from batch() or add().
        release_made();
        stop();
        SetUp();
    }

    gpu_resource* texture(uint32_t w, uint32_t h, gpu_format f = gpu_format_r8g8b8a8_unorm)
    {
        // Makes a texture in the pixel-shader state, ready to be sampled without a transition. The
        // fixture owns it through `made`: a test must not release it and may use it until the next
        // restart or the end of the test.
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = w;
        d.height = h;
        d.format = f;
        gpu_resource* r = nullptr;
        EXPECT_EQ(dev->create_committed_resource({gpu_heap_type_default}, 0, d, gpu_state_pixel_shader_resource,
                                                 nullptr, &r),
                  gpu_ok);
        made.push_back(r);
        return r;
    }

    // The batch of every case: a depth-only pass into ZETA_D, offscreen draws
    // into RT_A and DISP, a display draw with ZETA_DISP, then the draw under
    // test (record 3), a display draw whose unit u the case sets.
    draw_record& batch(uint32_t display_zeta = ZETA_DISP)
    {
        // Record 0 gives ZETA_D a depth target whose colour copy later units can sample. It has
        // render target offset 0 like a display draw, but depth_only keeps its zeta from being
        // taken for the display's.
        draw_record& shadow = add(0);
        shadow.depth_only = 1;
        shadow.has_zeta = 1;
        shadow.zeta_offset = ZETA_D;
        shadow.rt_width = shadow.rt_height = 64;
        shadow.color_mask = 0;
        add(RT_A);
        // Record 2 is the draw that names the display's zeta: offset 0, a depth surface and not
        // depth-only. Without it a unit at ZETA_DISP would match nothing.
        draw_record& disp = add(0);
        disp.has_zeta = 1;
        disp.zeta_offset = display_zeta;
        disp.clip_width = 1280;
        disp.clip_height = 720;
        draw_record& r = add(0);
        // The program samples all sixteen units, so a case may use whichever unit it likes. A case
        // about an unsampled unit replaces this word afterwards.
        r.fp_addr = FP_ALL;
        return r;
    }
    static bound_tex_unit unit(uint32_t offset, uint32_t address, uint32_t format, uint32_t w = 64, uint32_t h = 64)
    {
        bound_tex_unit t{};
        t.offset = offset;
        t.address = address;
        t.width = w;
        t.height = h;
        t.format = format;
        t.remap = REMAP;
        t.levels = 1;
        t.enabled = 1;
        return t;
    }
    std::string bind_batch()
    {
        // targets() has to run before the prepass, and both after the last record, switch and copy
        // is in place, since later changes are not seen by this binding. The returned text is the
        // error stream only, where the diagnostic lines go.
        targets();
        return log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); }).err;
    }
    // The view made for unit u of a record.
    gpu_trace_call view(uint32_t record, uint32_t u) const
    {
        // With view sharing switched off in SetUp, a unit's descriptor index follows from its
        // place: record 3, unit 2 is 256 + 48 + 2 = 306. The first match is returned, so a test
        // with two batches should look at a record that only one of them had.
        for (const gpu_trace_call& c : calls(gpu_trace_op::create_shader_resource_view))
            if (c.arg[1] == 256 + 16 * record + u)
                return c;
        // The empty call returned below has resource 0 and would pass for a null view. The
        // recorded failure is what tells a view that was not made from one made without a
        // resource.
        ADD_FAILURE() << "no view for record " << record << " unit " << u;
        return {};
    }
    static int32_t ds_slot_of(uint32_t zeta)
    {
        // A slot counts only while it holds a resource; a stale zeta value in an emptied slot is
        // not a match. The result is -1 when no slot qualifies, the same value a record holds for
        // a unit without a depth slot.
        for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
            if (d3d12_rd().d3d.ds_slot[s].resource && d3d12_rd().d3d.ds_slot[s].zeta == zeta)
                return int32_t(s);
        return -1;
    }
    static void fill(uint32_t ea, uint32_t bytes, uint8_t value)
    {
        // Nonzero bytes make the memory look written by the title, which decides between a capture
        // and a target. The range ea to ea + bytes must lie inside guest memory.
        std::memset(vm_base + ea, value, bytes);
    }

    std::vector<gpu_resource*> made;
};

// What a case expects of the unit: which resource, format and mapping its
// view has, and what the record says of it.
enum class picks { disp, dispz_bytes, dispz_float, target, depth_copy, screen, capture, cache, null };

const char* name_of(picks p)
{
    static const char* names[] = {"display copy", "bytes depth copy", "float depth copy", "offscreen target",
                                  "depth target's colour copy", "frame copy", "capture", "cache", "null view"};
    return names[int(p)];
}

// One row of the precedence tables. The unit is stored in the draw first, then `arrange` runs,
// then the batch is bound, so `arrange` may add records, set switches, make copies or fill memory.
struct bind_case {
    const char* what;
    uint32_t u;
    bound_tex_unit t;
    std::function<void()> arrange;
    picks want;
    // Not to be set for a row whose expected mapping is the default one: the test also checks that
    // the remap differs from the default, so that the two outcomes cannot be confused.
    bool remapped = false;   // the mapping is the unit's remap (else the default one)
    uint32_t fp = FP_ALL;    // the draw's program
};

// Each row is bound in a fresh renderer. The row's unit is checked in three ways: the resource,
// format and mapping of its view, the indices and masks in the record, and null views for the
// other fifteen units.
TEST_F(D3d12TexBind, EachUnitTakesTheFirstTestThatApplies)
{
    const uint32_t B8 = 0x81, ARGB8 = 0x85, DEPTH24 = 0x90, R5G6B5 = 0x84;
    auto display_copy = [] { fake_copies::disp = nullptr; };
    // Several rows offer two candidates at once to show which one wins: the first has both a
    // display copy and an offscreen target at DISP. Rows with a switch at 0 repeat such a setup
    // and expect the next candidate. The sixteen rows use units 0 to 15 once each, so the masks
    // are tried at each bit position.
    const std::vector<bind_case> cases = {
        {"the display buffer beats an offscreen target at its offset", 0, unit(DISP, 0, ARGB8),
         [this] { fake_copies::disp = texture(1280, 720); add(DISP); }, picks::disp},
        {"without a display copy the target at the offset follows", 1, unit(DISP, 0, ARGB8),
         [&] { display_copy(); add(DISP); }, picks::target},
        {"RSX_DISP_TEX=0 leaves the display buffer to the target", 2, unit(DISP, 0, ARGB8),
         [this] { env_.set("RSX_DISP_TEX", "0"); fake_copies::disp = texture(1280, 720); add(DISP); },
         picks::target},
        {"the display's zeta as A8R8G8B8 reads the bytes copy through its remap", 3, unit(ZETA_DISP, 0, ARGB8),
         [this] { fake_copies::dispz[0] = texture(64, 64); fake_copies::dispz[1] = texture(64, 64, gpu_format_r32_float); },
         picks::dispz_bytes, true},
        {"RSX_DEPTH_REMAP=0 reads the bytes copy with the default mapping", 4, unit(ZETA_DISP, 0, ARGB8),
         [this] { env_.set("RSX_DEPTH_REMAP", "0"); fake_copies::dispz[0] = texture(64, 64); }, picks::dispz_bytes},
        {"the display's zeta as a depth format reads the float copy", 5, unit(ZETA_DISP, 0, DEPTH24),
         [this] { fake_copies::dispz[0] = texture(64, 64); fake_copies::dispz[1] = texture(64, 64, gpu_format_r32_float); },
         picks::dispz_float},
        {"RSX_DISP_DEPTH_TEX=0 leaves the display's zeta unbound", 6, unit(ZETA_DISP, 0, DEPTH24),
         [this] { env_.set("RSX_DISP_DEPTH_TEX", "0"); fake_copies::dispz[1] = texture(64, 64, gpu_format_r32_float); },
         picks::null},
        {"a depth copy of a size past 4096 is no binding", 7, unit(ZETA_DISP, 0, DEPTH24, 8192, 64),
         [this] { fake_copies::dispz[1] = texture(64, 64, gpu_format_r32_float); }, picks::null},
        {"a depth target's zeta samples its colour copy through the remap", 8, unit(ZETA_D, 0, ARGB8), [] {},
         picks::depth_copy, true},
        {"a depth target's zeta as a depth format samples its float copy", 9, unit(ZETA_D, 0, DEPTH24), [] {},
         picks::depth_copy},
        {"a unit of the back buffer's size takes the frame copy before the target", 10,
         unit(RT_A, 0, ARGB8, 1280, 720), [this] { fake_copies::screen = texture(1280, 720); }, picks::screen},
        {"SCREEN_AS_TEX=0 leaves it to the target", 11, unit(RT_A, 0, ARGB8, 1280, 720),
         [this] { env_.set("SCREEN_AS_TEX", "0"); fake_copies::screen = texture(1280, 720); }, picks::target},
        {"a capture of the unit's size while its memory is blank", 12, unit(RT_A, TEX_EA, ARGB8),
         [this] { fake_copies::capture = texture(64, 64); }, picks::capture},
        {"once the title wrote the memory the target wins over the capture", 13, unit(RT_A, TEX_EA, ARGB8),
         [this] { fake_copies::capture = texture(64, 64); fill(TEX_EA, 64 * 64 * 4, 0x5A); }, picks::target},
        {"a capture of another size is no match", 14, unit(NOWHERE, TEX_EA, ARGB8),
         [this] { fake_copies::capture = texture(32, 64); fake_copies::capture_w = 32; }, picks::cache, true},
        {"a texture in guest memory comes from the cache", 15, unit(NOWHERE, TEX_EA, ARGB8),
         [this] { fill(TEX_EA, 64 * 64 * 4, 0x5A); }, picks::cache, true},
    };
    // Mostly the ways to end without a texture. At 0xFFFFF000 only 0x1000 bytes remain below the
    // top of the guest space, while 64 x 64 texels of four bytes need 0x4000, so the cache has to
    // refuse it. The disabled unit points at RT_A, which would match if it were enabled.
    const std::vector<bind_case> more = {
        {"B8 reads its one component in every channel", 0, unit(NOWHERE, TEX_EA, B8),
         [this] { fill(TEX_EA, 64 * 64, 0x5A); }, picks::cache},
        {"a depth format that is no target gets the null view", 1, unit(NOWHERE, TEX_EA, DEPTH24),
         [this] { fill(TEX_EA, 64 * 64 * 4, 0x5A); }, picks::null},
        {"a further format without RSX_TEX_MOREFMT gets the null view", 2, unit(NOWHERE, TEX_EA, R5G6B5),
         [this] { env_.set("RSX_TEX_MOREFMT", "0"); fill(TEX_EA, 64 * 64 * 2, 0x5A); }, picks::null},
        {"a disabled unit gets the null view", 3, [] { bound_tex_unit t = unit(RT_A, TEX_EA, ARGB8); t.enabled = 0; return t; }(),
         [] {}, picks::null},
        {"a texture the cache cannot read gets the null view", 4, unit(NOWHERE, 0xFFFFF000u, ARGB8), [] {},
         picks::null},
        {"a program that does not sample the unit leaves the display's zeta unbound", 5,
         unit(ZETA_DISP, 0, ARGB8), [this] { fake_copies::dispz[0] = texture(64, 64); }, picks::null, false, FP_UNIT2},
    };
    std::vector<bind_case> all = cases;
    all.insert(all.end(), more.begin(), more.end());
    for (size_t i = 0; i < all.size(); ++i) {
        const bind_case& c = all[i];
        SCOPED_TRACE(c.what);
        // Must come before batch(): it replaces the renderer, and with it the records that `r`
        // refers to.
        restart();
        draw_record& r = batch();
        r.fp_addr = c.fp;
        r.tex[c.u] = c.t;
        // A row that calls add(DISP) appends record 4, so the draw under test stays record 3 even
        // though the target it samples is made by a later record.
        c.arrange();
        const std::string err = bind_batch();
        const draw_record& b = d3d12_rd().d3d.records[UNDER_TEST];
        const gpu_trace_call v = view(UNDER_TEST, c.u);
        const d3d12_state& d = d3d12_rd().d3d;
        // These defaults describe a null view: no target, no depth slot, no mask bit, no resource
        // and the RGBA8 format. The branches below change just what their kind of binding adds.
        int32_t want_rt = -1, want_ds = -1;
        uint32_t want_disp = 0, want_dispz = 0;
        gpu_resource* res = nullptr;
        uint32_t format = gpu_format_r8g8b8a8_unorm;
        switch (c.want) {
        case picks::disp:
            res = fake_copies::disp;
            want_disp = 1u << c.u;
            break;
        // The low half of disp_depth_mask marks units reading the bytes copy: unit 3 gives 1 << 3.
        // The high half marks the float copy: unit 5 gives 1 << 21. So one mask tells both which
        // unit reads the display's depth and in which form.
        case picks::dispz_bytes:
            res = fake_copies::dispz[0];
            want_dispz = 1u << c.u;
            break;
        case picks::dispz_float:
            res = fake_copies::dispz[1];
            format = gpu_format_r32_float;
            want_dispz = 1u << (16 + c.u);
            break;
        case picks::target:
            want_rt = rt_index(c.t.offset);
            ASSERT_GE(want_rt, 0);
            res = d.off_rt[want_rt].resource;
            break;
        // A depth target's colour copy is found among the offscreen targets under the zeta offset,
        // so the lookup is the one used for a colour target. What sets it apart in the record is
        // that the depth slot is filled in as well.
        case picks::depth_copy:
            want_rt = rt_index(c.t.offset);
            want_ds = ds_slot_of(c.t.offset);
            ASSERT_GE(want_rt, 0);
            ASSERT_GE(want_ds, 0);
            res = d.off_rt[want_rt].resource;
            format = d.off_rt[want_rt].format;
            // The unit's own format selects the copy: 0x90 to 0x93 expect R32 float, and 0x85
            // expects RGBA8 bytes.
            EXPECT_EQ(format, uint32_t((c.t.format & 0x9C) == 0x90 ? gpu_format_r32_float : gpu_format_r8g8b8a8_unorm));
            break;
        // The frame copy and a capture leave no trace in the record: both indices stay -1 and both
        // masks 0. Only the view's resource shows that they were picked.
        case picks::screen:
            res = fake_copies::screen;
            break;
        case picks::capture:
            res = fake_copies::capture;
            break;
        case picks::cache: {
            // The record does not name a cached texture, so the resource is looked up in the cache
            // by the unit's guest address. Not finding one stops the test with the captured log,
            // since the comparison below would otherwise expect a null view.
            const rsx_tex_cache& tc = rsx_tex_cache_view();
            for (const tex_cache_slot& s : tc.slots)
                if (s.resource && s.key_address == c.t.address)
                    res = s.resource;
            ASSERT_NE(res, nullptr) << err;
            format = uint32_t(vp_tex_dxgi(c.t.format));
            break;
        }
        case picks::null:
            break;
        }
        EXPECT_EQ(v.res[0], gpu_trace_id(res)) << name_of(c.want);
        EXPECT_EQ(v.arg[2], format);
        // Masking with 0x9F drops the 0x20 and 0x40 flags, so 0xC5 is treated as 0x85. The value
        // 0x1000 for B8 is the D3D12 encoding that selects component 0 for all four channels: four
        // zero selectors plus bit 12, which a valid mapping has set.
        uint32_t mapping = gpu_default_shader_4_component_mapping;
        if (c.remapped)
            mapping = uint32_t(rsx_remap_to_d3d(int(REMAP), c.t.format & 0x9F));
        else if (c.want == picks::cache && (c.t.format & 0x9F) == 0x81)
            mapping = 0x1000;
        EXPECT_EQ(v.arg[5], mapping);
        if (c.remapped) {
            EXPECT_NE(mapping, gpu_default_shader_4_component_mapping) << "the case's remap is the identity";
        }
        EXPECT_EQ(b.tex_rt[c.u], want_rt);
        EXPECT_EQ(b.tex_ds_slot[c.u], want_ds);
        EXPECT_EQ(b.disp_tex_mask, want_disp);
        EXPECT_EQ(b.disp_depth_mask, want_dispz);
        // The remaining units must still have a view, made without a resource. view() reports a
        // failure if one was left out, so this loop checks both that the descriptors exist and
        // that they are empty.
        for (uint32_t u = 0; u < 16; ++u) {
            if (u != c.u) {
                EXPECT_EQ(view(UNDER_TEST, u).res[0], 0u) << u;
            }
        }
        EXPECT_EQ(errors(), "");
    }
}

// The steps run in one renderer without a restart, because what is tested is the value that
// survives from one batch to the next.
TEST_F(D3d12TexBind, TheDisplayZetaFollowsTheLatestDisplayDrawWithADepthSurface)
{
    uint32_t zeta = 0xDEAD;
    // Before the first batch there is no known zeta and the call reports false. The value in
    // `zeta` is compared below only when the call reports true.
    EXPECT_FALSE(d3d12_dr_disp_zeta(&zeta));
    struct step {
        uint32_t rt_offset, zeta, has_zeta, depth_only;
        bool known;
        uint32_t want;
    };
    // An offscreen draw, a display draw without depth and a depth-only
    // display pass name nothing; the zeta stays known across batches.
    const step steps[] = {{RT_A, 0x100000, 1, 0, false, 0},     {0, 0x200000, 0, 0, false, 0},
                          {0, 0x300000, 1, 1, false, 0},        {0, 0x400000, 1, 0, true, 0x400000},
                          {RT_A, 0x500000, 1, 0, true, 0x400000}, {0, 0x600000, 1, 0, true, 0x600000}};
    for (const step& s : steps) {
        // Starts the next batch by dropping the old records while the renderer's other state
        // stays.
        d3d12_rd().d3d.record_count = 0;
        draw_record& r = add(s.rt_offset);
        r.zeta_offset = s.zeta;
        r.has_zeta = s.has_zeta;
        r.depth_only = s.depth_only;
        bind_batch();
        EXPECT_EQ(d3d12_dr_disp_zeta(&zeta), s.known) << std::hex << s.zeta;
        if (s.known) {
            EXPECT_EQ(zeta, s.want);
        }
    }
}

// An offscreen draw of an earlier batch (the display buffers not yet
// registered) made a depth slot for the zeta the display draws name later:
// that zeta then reads the display's depth, not the slot's old copy.
TEST_F(D3d12TexBind, TheDisplaysZetaReadsTheDisplaysDepthAfterAnEarlierOffscreenUseOfIt)
{
    draw_record& early = add(RT_A);
    early.has_zeta = 1;
    early.zeta_offset = ZETA_DISP;
    bind_batch();
    // Confirms the setup: unless the first batch really made a slot for this zeta, the later check
    // for -1 would prove nothing.
    ASSERT_GE(ds_slot_of(ZETA_DISP), 0);
    // The second batch belongs to a later frame of the same renderer, so the slot made above is
    // still there when it is bound.
    d3d12_rd().d3d.record_count = 0;
    d3d12_rd().d3d.frame_count.fetch_add(1);

    fake_copies::dispz[1] = texture(64, 64, gpu_format_r32_float);
    // batch() contains a display draw whose zeta is ZETA_DISP, so the offset that meant an
    // offscreen depth surface before now means the display's. The slot has to be gone afterwards,
    // and the unit reads the float copy: bit 16 is unit 0 in the high half of the mask.
    batch().tex[0] = unit(ZETA_DISP, 0, 0x90);
    bind_batch();
    EXPECT_EQ(ds_slot_of(ZETA_DISP), -1);
    const draw_record& b = d3d12_rd().d3d.records[UNDER_TEST];
    EXPECT_EQ(view(UNDER_TEST, 0).res[0], gpu_trace_id(fake_copies::dispz[1]));
    EXPECT_EQ(b.disp_depth_mask, 1u << 16);
    EXPECT_EQ(b.tex_ds_slot[0], -1);
    EXPECT_EQ(b.tex_rt[0], -1);
    EXPECT_EQ(errors(), "");
}

// Both units set the cube flag on identical layouts, so the unit number is the only reason for a
// different result: unit 0 is cached as a cube, unit 5 as a flat texture.
TEST_F(D3d12TexBind, CubeTexturesAreCubesOnTheFirstFourUnitsOnly)
{
    // Six faces of 16 x 16 texels take 6 * 1024 = 6144 bytes, well below the 0x10000 between the
    // two textures. The separate addresses let the loop tell their cache slots apart.
    const uint32_t face = 16 * 16 * 4;
    fill(TEX_EA, 6 * face, 0x33);
    fill(TEX_EA + 0x10000, 6 * face, 0x44);
    draw_record& r = batch();
    r.tex[0] = unit(NOWHERE, TEX_EA, 0x85, 16, 16);
    r.tex[0].cube = 1;
    r.tex[5] = unit(NOWHERE, TEX_EA + 0x10000, 0x85, 16, 16);
    r.tex[5].cube = 1;
    bind_batch();
    uint32_t cubes = 0, flat = 0;
    for (const tex_cache_slot& s : rsx_tex_cache_view().slots) {
        if (s.resource && s.key_address == TEX_EA)
            cubes += s.cube;
        if (s.resource && s.key_address == TEX_EA + 0x10000)
            flat += !s.cube;
    }
    EXPECT_EQ(cubes, 1u);
    EXPECT_EQ(flat, 1u);
    EXPECT_EQ(errors(), "");
}

// Two kinds of unit share one mask and one item array. Unnormalized unit u sets bit u and has
// `packed` 1; a unit showing part of a larger target sets bit 16 + u and packs the target's size.
// Unit 2 therefore gives 1 << 2 or 1 << 18.
TEST_F(D3d12TexBind, UnnormalizedAndSubRectangleUnits)
{
    struct row {
        const char* what;
        uint32_t format, w, h, pitch;
        const char* subrect;
        bool clear;
        uint32_t fp;
        uint32_t want_bits;
        rsx_pso_dims want;
    };
    // Width in the upper half, height in the lower: 1280 x 720 becomes 0x050002D0.
    const uint32_t target = (1280u << 16) + 720;
    // A row of the target takes 1280 * 4 = 5120 bytes. That pitch is accepted and 0 skips the
    // comparison, while 1024 and 10240 are refused. A unit must also be smaller than the target:
    // the full 1280 x 720 and a width of 2048 give no item. Format 0xC5 is 0x85 with the
    // unnormalized flag 0x40, and it takes the other kind of item even though the sizes would fit.
    const row rows[] = {
        {"a 256-square unit of a 1280x720 target with its row pitch", 0x85, 256, 256, 5120, nullptr, false, FP_ALL,
         1u << 18, {256, 256, target}},
        {"no pitch is no test", 0x85, 256, 256, 0, nullptr, false, FP_ALL, 1u << 18, {256, 256, target}},
        {"a pitch below the target's rows", 0x85, 256, 256, 1024, nullptr, false, FP_ALL, 0, {0, 0, 0}},
        {"a pitch of two rows", 0x85, 256, 256, 10240, nullptr, false, FP_ALL, 0, {0, 0, 0}},
        {"the whole target", 0x85, 1280, 720, 5120, nullptr, false, FP_ALL, 0, {0, 0, 0}},
        {"wider than the target", 0x85, 2048, 256, 0, nullptr, false, FP_ALL, 0, {0, 0, 0}},
        {"RSX_RT_SUBRECT=0", 0x85, 256, 256, 5120, "0", false, FP_ALL, 0, {0, 0, 0}},
        {"a clear", 0x85, 256, 256, 5120, nullptr, true, FP_ALL, 0, {0, 0, 0}},
        {"a program that does not sample the unit", 0x85, 256, 256, 5120, nullptr, false, FP_UNIT7, 0, {0, 0, 0}},
        {"unnormalized coordinates", 0xC5, 256, 256, 5120, nullptr, false, FP_ALL, 1u << 2, {256, 256, 1}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        restart();
        env_.set("RSX_RT_SUBRECT", c.subrect);
        draw_record& big = add(RT_A, 1280, 720);
        // A program word of 0 samples no units, so this record only serves to make the 1280 x 720
        // target.
        big.fp_addr = 0;
        draw_record& r = add(0);
        r.fp_addr = c.fp;
        r.is_clear = c.clear;
        r.tex[2] = unit(RT_A, 0, c.format, c.w, c.h);
        r.tex[2].pitch = c.pitch;
        bind_batch();
        // The binding of a clear is the prepass's to skip; the unit's target
        // index is set by hand there, as a translated draw's binding sets it.
        if (c.clear)
            r.tex_rt[2] = rt_index(RT_A);
        // Makes sure that the unit really refers to the target in every row; otherwise an expected
        // mask of 0 could come from a missing target instead of the rule being tested.
        ASSERT_EQ(r.tex_rt[2], rt_index(RT_A));
        // Left without initial values on purpose of the check: dr_unnorm_units has to write all
        // sixteen entries, with zeros for units outside the mask, as the loop at the end requires.
        rsx_pso_dims items[16];
        EXPECT_EQ(dr_unnorm_units(&r, items), c.want_bits);
        EXPECT_EQ(items[2].width, c.want.width);
        EXPECT_EQ(items[2].height, c.want.height);
        EXPECT_EQ(items[2].packed, c.want.packed);
        for (uint32_t u = 0; u < 16; ++u) {
            if (u != 2) {
                EXPECT_EQ(items[u].width + items[u].height + items[u].packed, 0u) << u;
            }
        }
    }
}

// The key parts alone: no renderer needed.
class D3d12TexBindKeys : public GuestMemoryTest {
protected:
    EnvGuard env_;
};

// Each unit has four bits in the key, so unit 3 starts at bit 12. The low three bits hold the
// compare function and the fourth is set for linear filtering: linear with function 1 gives 9 <<
// 12 = 0x9000, point with function 6 gives 0x6000. Unsupported units contribute 0.
TEST_F(D3d12TexBindKeys, ShadowKeyOfDepthCompareUnits)
{
    // filter: minification in bits 16-18, magnification 24-26; the compare
    // function is address >> 28; control 0 enables it with bit 31.
    const uint32_t linear = 0x02020000, point = 0x01010000;
    struct row {
        const char* what;
        uint32_t format, filter, address, levels;
        const char* depth_tex;
        uint64_t want;
    };
    const row rows[] = {
        {"a linear LESS compare", 0x90, linear, 1u << 28, 1, nullptr, uint64_t(1 | 8) << 12},
        {"a point GEQUAL compare", 0x92, point, 6u << 28, 1, nullptr, uint64_t(6) << 12},
        {"no compare function", 0x90, linear, 0, 1, nullptr, 0},
        {"not a depth format", 0x85, linear, 1u << 28, 1, nullptr, 0},
        {"mips are not translated", 0x90, linear, 1u << 28, 4, nullptr, 0},
        {"RSX_DEPTH_TEX=0", 0x90, linear, 1u << 28, 1, "0", 0},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        // Resets the runtime state for each row, so that a message printed for an earlier row
        // cannot keep this row's message from appearing.
        runtime_reset_for_tests();
        env_.set("RSX_DEPTH_TEX", c.depth_tex);
        draw_record r{};
        r.tex[3] = enabled_unit(ZETA_D, c.format);
        r.tex[3].filter = c.filter;
        r.tex[3].address_modes = c.address;
        r.tex[3].levels = c.levels;
        r.tex[3].control0 = 0x80000000u;
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(dr_shadow_key(&r), c.want); }).err;
        // The message is expected for one row, chosen by its text. Changing that row's description
        // means changing the string here too.
        EXPECT_EQ(err.find("compare not translated") != std::string::npos, std::string(c.what) == "mips are not translated");
    }
}

// The summary the binding writes stands in for the units wherever the key
// and the replay read them: a record summarised and the same record walked
// unit by unit give the same enabled units, cube mask, unnormalised units and
// shadow key, whatever the disabled units' registers hold.
TEST_F(D3d12TexBindKeys, TheUnitsSummaryAnswersAsTheUnitsDo)
{
    // Each unit below gets a linear compare and the enabling control bit, whether it is enabled or
    // not and whatever its format. Differences in the shadow key can then come only from the
    // enabled flag, the format and the unit number.
    const uint32_t compare = 1u << 28, linear = 0x02020000;
    struct unit_row {
        uint32_t unit, enabled, cube, format, w, h;
    };
    struct row {
        const char* what;
        std::vector<unit_row> units;
        const char* cube_tex;   // RSX_CUBE_TEX
    };
    // The rows aim at where the two roads could part: cube flags past unit 3, sizes with one side
    // 0, disabled units whose registers still look interesting, and formats that match a depth
    // format only once the 0x20 and 0x40 flags are removed.
    const row rows[] = {
        {"no unit", {}, nullptr},
        {"disabled units with cube, unnormalised and depth registers",
         {{0, 0, 1, 0xC5, 16, 16}, {3, 0, 1, 0x90, 16, 16}, {9, 0, 0, 0xD0, 8, 8}}, nullptr},
        {"cubes on the first four units and past them",
         {{0, 1, 1, 0x85, 16, 16}, {2, 1, 1, 0x85, 16, 16}, {3, 1, 0, 0x85, 16, 16}, {4, 1, 1, 0x85, 16, 16},
          {15, 1, 1, 0x85, 16, 16}},
         nullptr},
        {"RSX_CUBE_TEX=0", {{1, 1, 1, 0x85, 16, 16}}, "0"},
        {"unnormalised units need both sides",
         {{1, 1, 0, 0xC5, 32, 8}, {5, 1, 0, 0xC5, 0, 8}, {6, 1, 0, 0xC5, 8, 0}, {14, 1, 0, 0x45, 4, 4}}, nullptr},
        {"depth formats, linear and unnormalised among them",
         {{0, 1, 0, 0x90, 16, 16}, {1, 1, 0, 0x91, 16, 16}, {2, 1, 0, 0x92, 16, 16}, {3, 1, 0, 0x93, 16, 16},
          {4, 1, 0, 0x94, 16, 16}, {7, 1, 0, 0xB0, 16, 16}, {8, 1, 0, 0xD2, 16, 16}, {12, 1, 1, 0x90, 16, 16}},
         nullptr},
        {"every unit enabled", {{0, 1, 1, 0x90, 1, 1},  {1, 1, 0, 0xC5, 2, 2},  {2, 1, 0, 0x85, 3, 3},
                                {3, 1, 1, 0x81, 4, 4},  {4, 1, 0, 0xB2, 5, 5},  {5, 1, 0, 0x86, 6, 6},
                                {6, 1, 1, 0xC1, 7, 7},  {7, 1, 0, 0x91, 8, 8},  {8, 1, 0, 0x85, 9, 9},
                                {9, 1, 0, 0xD3, 10, 0}, {10, 1, 0, 0x85, 0, 0}, {11, 1, 1, 0x90, 12, 12},
                                {12, 1, 0, 0x8B, 13, 13}, {13, 1, 0, 0xC5, 14, 14}, {14, 1, 0, 0x85, 15, 15},
                                {15, 1, 0, 0x92, 16, 16}},
         nullptr},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        runtime_reset_for_tests();
        env_.set("RSX_CUBE_TEX", c.cube_tex);
        draw_record walked{};
        for (const unit_row& u : c.units) {
            bound_tex_unit& t = walked.tex[u.unit];
            t = enabled_unit(ZETA_D, u.format);
            t.enabled = u.enabled;
            t.cube = u.cube;
            t.width = u.w;
            t.height = u.h;
            t.filter = linear;
            t.address_modes = compare;
            t.control0 = 0x80000000u;
        }
        // -1 means that the unit samples no target. The zeros of a fresh record would name target
        // 0 instead and bring the sub-rectangle rule into the comparison.
        std::fill(std::begin(walked.tex_rt), std::end(walked.tex_rt), -1);
        // Copied before summarizing, so the two records differ in the summary alone. The
        // assertions below confirm that one road has a valid summary and the other does not,
        // without which the test would compare one road with itself.
        draw_record summed = walked;
        d3d12_tex_summarize(&summed);
        ASSERT_TRUE(summed.tex_summary.valid);
        ASSERT_FALSE(walked.tex_summary.valid);
        EXPECT_EQ(d3d12_dr_enabled_units(&summed), d3d12_dr_enabled_units(&walked));
        EXPECT_EQ(dr_cube_mask(&summed), dr_cube_mask(&walked));
        // Each road from a fresh limiter, so that both may print their lines.
        uint64_t key[2] = {};
        std::string said[2];
        // Road 0 takes the summarized record and road 1 the one walked unit by unit. The printed
        // text is compared along with the keys, so a summary must not swallow a message either.
        for (int road = 0; road < 2; ++road) {
            runtime_reset_for_tests();
            said[road] = log_capture_run(LOG_CAPTURE_ERR, [&] { key[road] = dr_shadow_key(road ? &walked : &summed); }).err;
        }
        EXPECT_EQ(key[0], key[1]);
        EXPECT_EQ(said[0], said[1]);
        rsx_pso_dims a[16], b[16];
        // The two arrays start with different bytes. An entry that either call fails to write
        // would hold 0xA5A5A5A5 on one side and could not equal 0x5A5A5A5A on the other, so
        // leftover memory cannot pass as agreement.
        std::memset(a, 0xA5, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        EXPECT_EQ(dr_unnorm_units(&summed, a), dr_unnorm_units(&walked, b));
        for (uint32_t u = 0; u < 16; ++u) {
            EXPECT_EQ(a[u].width, b[u].width) << u;
            EXPECT_EQ(a[u].height, b[u].height) << u;
            EXPECT_EQ(a[u].packed, b[u].packed) << u;
        }
    }
}

TEST_F(D3d12TexBindKeys, ProgramUnitsAreRememberedPerProgram)
{
    put_program(FP_ALL, 0xFFFF);
    put_program(FP_UNIT2, 1u << 2);
    // A word of 0 means no program and gives an empty mask. A program that cannot be read gives
    // the opposite, 0xFFFF, so that each unit counts as sampled.
    EXPECT_EQ(fp_units_cached(0), 0u);
    // Local offset 0x40000000 resolves past the top of the guest space; a
    // program whose first two words do not both lie in it cannot be read.
    EXPECT_EQ(fp_units_cached(0x40000001), 0xFFFFu);
    // The low bits 01 select local memory, and the offset 0x3FFFFFFC resolves to 0xFFFFFFFC. The
    // first word fits there, but the second would start at 4 GB.
    EXPECT_EQ(fp_units_cached(0x3FFFFFFD), 0xFFFFu);
    EXPECT_EQ(fp_units_cached(FP_UNIT2), 1u << 2);
    EXPECT_EQ(fp_units_cached(FP_ALL), 0xFFFFu);
    // The same entry holds until the program's first words change.
    put_program(FP_UNIT2, 1u << 7);
    EXPECT_EQ(fp_units_cached(FP_UNIT2), 1u << 7);
    // The index is (0x2001 >> 4) & 63 = 0, and the same sum for FP_ALL also gives 0. Entries can
    // therefore be shared by several programs, and the stored word has to be compared before the
    // mask is used.
    const d3d12_fp_units_entry& e = d3d12_tex_bind_view().fp_units[(FP_UNIT2 >> 4) & 63];
    EXPECT_EQ(e.word, FP_UNIT2);
    EXPECT_EQ(e.mask, 1u << 7);
}

// The remap applies when three things hold together: the unit's format is A8R8G8B8, the copy holds
// RGBA8 bytes and RSX_DEPTH_REMAP is not 0. Format 0xA5 is 0x85 with the flag 0x20 and behaves the
// same, which is why the expected mapping is computed from 0x85.
TEST_F(D3d12TexBindKeys, DepthBytesAreReadThroughTheRemapOnlyAsA8R8G8B8Bytes)
{
    struct row {
        uint32_t format, copy;
        const char* depth_remap;
        bool remapped;
    };
    const row rows[] = {
        {0x85, gpu_format_r8g8b8a8_unorm, nullptr, true},   {0xA5, gpu_format_r8g8b8a8_unorm, nullptr, true},
        {0x85, gpu_format_r32_float, nullptr, false},       {0x90, gpu_format_r8g8b8a8_unorm, nullptr, false},
        {0x85, gpu_format_r8g8b8a8_unorm, "0", false},      {0x85, gpu_format_r8g8b8a8_unorm, "1", true},
    };
    for (const row& c : rows) {
        // The report for a remap is printed once, so the state is reset for each row; otherwise
        // only the first row with this remap would show the line checked below.
        runtime_reset_for_tests();
        env_.set("RSX_DEPTH_REMAP", c.depth_remap);
        std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                              EXPECT_EQ(depth_bytes_mapping(c.format, REMAP, c.copy),
                                        c.remapped ? uint32_t(rsx_remap_to_d3d(int(REMAP), 0x85))
                                                   : gpu_default_shader_4_component_mapping)
                                  << std::hex << c.format << " " << c.copy;
                          }).err;
        EXPECT_EQ(err.find("crossbar 0xAA1B") != std::string::npos, c.remapped);
    }
    // Each distinct remap is reported once, eight in all.
    runtime_reset_for_tests();
    // Twelve different remaps, each passed twice, make 24 calls. Repeats add no line, and the
    // remaps after the eighth are no longer reported, which leaves 8.
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
                                for (uint32_t k = 0; k < 12; ++k)
                                    for (int twice = 0; twice < 2; ++twice)
                                        depth_bytes_mapping(0x85, 0xAA00 + k, gpu_format_r8g8b8a8_unorm);
                            }).err;
    EXPECT_EQ(lines(err, "crossbar"), 8u);
}

TEST_F(D3d12TexBind, TheTextureTheCacheIdentifiedIsFollowedByItsUnitWord)
{
    // Fills 512 * 512 * 4 bytes, 1 MB, with a single colour. The cache identifies the texture by
    // its contents, so the size and these texel values are part of the test's input.
    for (uint32_t i = 0; i < 512 * 512; ++i) {
        const uint8_t texel[4] = {255, 200, 50, 255};
        std::memcpy(vm_base + TEX_EA + 4 * i, texel, 4);
    }
    draw_record& r = batch();
    r.tex[1] = unit(NOWHERE, TEX_EA, 0x85, 512, 512);
    EXPECT_NE(bind_batch().find("[DUCKTEX] resolved=0x10000000"), std::string::npos);
    // Two values are kept: the resolved guest address, and the offset as the unit's register held
    // it. The vertex side and the cache must agree on the latter.
    EXPECT_EQ(rsx_tex_cache_view().duck_off, TEX_EA);
    EXPECT_EQ(d3d12_vtx_view().duck_raw, NOWHERE);
    EXPECT_EQ(rsx_tex_cache_view().duck_raw, NOWHERE);
}

// Each row turns on one switch and counts its line in a batch with two identical draws. A count of
// 1 shows that the second draw adds none, a count of 2 that each binding is reported. The program,
// size and offset in the text come from the row's unit.
TEST_F(D3d12TexBind, DiagnosticLinesOfThePrepass)
{
    struct row {
        const char* sw;
        const char* value;
        bound_tex_unit t;
        std::function<void()> arrange;
        const char* line;
        size_t count;
    };
    // The value for DSCONV_DBG is the hexadecimal offset to watch and equals NOWHERE, so the unit
    // of the same row matches it. "op 3" in the expected text is the index of the draw under test.
    const std::vector<row> rows = {
        {"SCREENTEX", "1", unit(RT_A, 0, 0x85, 1280, 720), [] {},
         "[SCREENTEX] unit=0 raw=0x00400000 1280x720 fmt=0x85 fp=0x1001 verts=3 vp=0,0 0x0", 1},
        {"SCREEN_AS_TEX", "1", unit(RT_A, 0, 0x85, 1280, 720), [this] { fake_copies::screen = texture(1280, 720); },
         "[SCREENTEX] bound frame copy at unit 0 for fp=0x1001 (1280x720)", 2},
        {"DSCONV_DBG", "F00000", unit(NOWHERE, 0, 0x85), [] {}, "[DSBIND] frame=0 op 3 unit 0 ds -1 crt -1", 1},
        {"SUBVP_DBG", "1", unit(RT_A, TEX_EA, 0x85), [this] { fake_copies::capture = texture(64, 64); },
         "[SUBVP] unit 0 fp=0x1001 <- captured 64x64", 2},
        {"TEX_BINDDBG", "1", unit(NOWHERE, 0, 0x85), [] {}, "[TEXBIND] null SRV unit=0 raw=0xF00000", 1},
        {"EMPTYTEX", "1", unit(NOWHERE, TEX_EA, 0x85), [] {},
         "[EMPTYTEX] fp=0x1001 unit=0 raw=0x00F00000 res=0x10000000 64x64 fmt=0x85 verts=3 vp=0,0 0x0", 1},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.sw);
        restart();
        // Set after the restart, because SetUp unsets several of these switches.
        env_.set(c.sw, c.value);
        draw_record& r = batch();
        r.tex[0] = c.t;
        // A second draw of the same program: the per-program lines are not
        // repeated, the first-N lines are.
        draw_record& again = add(0);
        again.fp_addr = FP_ALL;
        again.tex[0] = c.t;
        c.arrange();
        const std::string err = bind_batch();
        EXPECT_EQ(lines(err, c.line), c.count) << err;
    }
}

// The switch holds the target's offset in hexadecimal, 0x400000 being RT_A. The binding rewrites
// unit 0 in the record itself, so the test can read the change from `r`. The offscreen draw added
// after it must keep its unit disabled.
TEST_F(D3d12TexBind, RttViewrtShowsTheTargetOnEveryDisplayDraw)
{
    env_.set("RTT_VIEWRT", "400000");
    draw_record& r = batch();
    draw_record& offscreen = add(RT_A);
    bind_batch();
    EXPECT_EQ(r.tex[0].offset, RT_A);
    EXPECT_EQ(r.tex[0].enabled, 1u);
    EXPECT_EQ(r.tex_rt[0], rt_index(RT_A));
    EXPECT_EQ(view(UNDER_TEST, 0).res[0], gpu_trace_id(d3d12_rd().d3d.off_rt[rt_index(RT_A)].resource));
    EXPECT_EQ(offscreen.tex[0].enabled, 0u);
}

// A recorded draw carries the summary of the units it copied, and the binding
// trusts it: the same record written without a summary binds the same views,
// indices and masks, also when the binding itself rewrites a unit.
TEST_F(D3d12TexBind, ARecordSummarisedWhenWrittenBindsAsOneWithoutASummary)
{
    const uint32_t ARGB8 = 0x85, DEPTH24 = 0x90;
    struct row {
        const char* what;
        std::function<void(bound_tex_unit* units)> arrange;
    };
    const row rows[] = {
        {"no unit enabled, a target's and a cube's registers behind them",
         [](bound_tex_unit* t) {
             t[0] = unit(RT_A, 0, ARGB8);
             t[0].enabled = 0;
             t[5] = unit(NOWHERE, TEX_EA, ARGB8);
             t[5].cube = 1;
             t[5].enabled = 0;
         }},
        {"a target, a cached cube and a cached texture",
         [this](bound_tex_unit* t) {
             t[2] = unit(RT_A, 0, ARGB8);
             t[1] = unit(NOWHERE, TEX_EA, ARGB8);
             t[1].cube = 1;
             t[9] = unit(NOWHERE, TEX_EA + 0x40000, ARGB8);
             fill(TEX_EA, 0x80000, 0x5A);
         }},
        {"the display copy and a depth target's float copy",
         [this](bound_tex_unit* t) {
             fake_copies::disp = texture(1280, 720);
             t[0] = unit(DISP, 0, ARGB8);
             t[7] = unit(ZETA_D, 0, DEPTH24);
         }},
        {"RTT_VIEWRT rewrites unit 0 of a display draw with no unit enabled",
         [this](bound_tex_unit*) { env_.set("RTT_VIEWRT", "400000"); }},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        restart();
        batch();
        // These are the current unit registers that the record writer copies from, not those of a
        // record. They are cleared first so that the units a row does not set are disabled.
        bound_tex_unit* units = d3d12_rd().d3d.tex_units;
        std::fill(units, units + 16, bound_tex_unit{});
        c.arrange(units);
        std::unique_ptr<rsx_state> st = vtx_test::make_state();
        st->shader_program = FP_ALL;
        // The renderer borrows the state only while the record is written. The pointer is cleared
        // directly afterwards, before an assertion can leave the test and before `st` is destroyed
        // at the end of the row.
        d3d12_rd().d3d.state = st.get();
        draw_record* written = d3d12_draw_write_vp_record(0, 3, false);
        d3d12_rd().d3d.state = nullptr;
        ASSERT_NE(written, nullptr);
        const uint32_t a = d3d12_rd().d3d.record_count - 1;
        // Offset 0 makes it a display draw, which the RTT_VIEWRT row depends on: that switch does
        // not touch offscreen draws.
        ASSERT_EQ(written->rt_offset, 0u);
        ASSERT_TRUE(written->tex_summary.valid);
        // A summary computed anew from the copied units must equal, byte for byte, the one stored
        // while the record was written.
        draw_record walked = *written;
        walked.tex_summary = {};
        d3d12_tex_summarize(&walked);
        EXPECT_EQ(std::memcmp(&walked.tex_summary, &written->tex_summary, sizeof walked.tex_summary), 0);
        draw_record& plain = add(0);
        // Copying the whole record would also copy its constant buffer slot, so the slot add()
        // gave the second record is saved and put back. The two records then differ in that slot
        // and in the summary, and go through the same batch.
        const uint32_t b = d3d12_rd().d3d.record_count - 1, cb = plain.cb_slot;
        plain = *written;
        plain.cb_slot = cb;
        plain.tex_summary = {};
        bind_batch();
        const draw_record& ra = d3d12_rd().d3d.records[a];
        const draw_record& rb = d3d12_rd().d3d.records[b];
        for (uint32_t u = 0; u < 16; ++u) {
            SCOPED_TRACE(u);
            // The records are compared unit by unit through their own descriptors, disabled units
            // included, so their null views have to agree as well.
            const gpu_trace_call va = view(a, u), vb = view(b, u);
            EXPECT_EQ(va.res[0], vb.res[0]);
            EXPECT_EQ(va.arg[2], vb.arg[2]);
            EXPECT_EQ(va.arg[3], vb.arg[3]);
            EXPECT_EQ(va.arg[5], vb.arg[5]);
            EXPECT_EQ(ra.tex_rt[u], rb.tex_rt[u]);
            EXPECT_EQ(ra.tex_ds_slot[u], rb.tex_ds_slot[u]);
            EXPECT_EQ(ra.tex_mip_skip[u], rb.tex_mip_skip[u]);
        }
        EXPECT_EQ(ra.disp_tex_mask, rb.disp_tex_mask);
        EXPECT_EQ(ra.disp_depth_mask, rb.disp_depth_mask);
        // After the binding both records carry the same summary: it was made for the one without,
        // and in the RTT_VIEWRT row it has to reflect the rewritten unit 0 on both.
        EXPECT_EQ(std::memcmp(&ra.tex_summary, &rb.tex_summary, sizeof ra.tex_summary), 0);
    }
    // The last row's unit 0 shows the target on both roads.
    const int32_t shown = rt_index(RT_A);
    ASSERT_GE(shown, 0);
    EXPECT_EQ(view(d3d12_rd().d3d.record_count - 1, 0).res[0], gpu_trace_id(d3d12_rd().d3d.off_rt[shown].resource));
}

TEST_F(D3d12TexBind, SubRectangleLinesNameAcceptedUnitsOrCandidates)
{
    struct row {
        const char* value;
        uint32_t pitch;
        const char* line;
    };
    // The scale is the unit's size over the target's: 256 / 1280 = 0.2000 and 256 / 720 = 0.3556.
    // The value 1 reports accepted units, so a pitch of 1024 prints nothing there. With -4 the
    // refused unit is reported as a candidate, with the mask of units its program samples.
    const row rows[] = {
        {"1", 5120, "[SUBRECT] fp=0x00001001 unit 2 tex 0x00400000 256x256 pitch=5120 <- target 1280x720 (scale 0.2000,0.3556)"},
        {"1", 1024, nullptr},
        {"-4", 1024, "[SUBRECT?] fp=0x00001001 unit 2 tex 0x00400000 256x256 pitch=1024 fmt=0x85 <- target 1280x720 dxgi=28 used=0xFFFF"},
    };
    for (const row& c : rows) {
        restart();
        env_.set("RSX_RT_SUBRECT_DBG", c.value);
        draw_record& big = add(RT_A, 1280, 720);
        big.fp_addr = 0;
        draw_record& r = add(0);
        r.fp_addr = FP_ALL;
        r.tex[2] = unit(RT_A, 0, 0x85, 256, 256);
        r.tex[2].pitch = c.pitch;
        // The prepass asks for the units of the draw's pipeline key more than once.
        const std::string err = bind_batch();
        // A row without a line searches for the bare word, which occurs in both forms of the
        // message, so neither an accepted unit nor a candidate may be printed.
        if (c.line)
            EXPECT_EQ(lines(err, c.line), 1u) << err;
        else
            EXPECT_EQ(lines(err, "SUBRECT"), 0u) << err;
    }
}

// The texture starts 0x10000 bytes below the top but would need 256 * 256 * 4 = 0x40000, so a scan
// of its full size would run past the guest space. The last window expected, 0xFFF00000 plus 1 MB,
// ends exactly at 4 GB.
TEST_F(D3d12TexBind, EmptyTextureScansStopAtTheTopOfTheGuestSpace)
{
    env_.set("EMPTYTEX", "1");
    draw_record& r = batch();
    r.tex[0] = unit(NOWHERE, 0xFFFF0000u, 0x85, 256, 256);
    targets();
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); }).err;
    EXPECT_EQ(lines(err, "[EMPTYSCAN]"), 4u);
    EXPECT_EQ(lines(err, "[EMPTYTEX]"), 1u);
    EXPECT_NE(err.find("[EMPTYSCAN] 0xFFF00000..+1MB nonzero 0/1027"), std::string::npos) << err;
}

TEST_F(D3d12TexBind, NullViewsAreReportedForTheFirstUnits)
{
    // The number is the limit of lines. Units 0 to 3 have no address and match no target, so they
    // get four null views, of which the first two are reported, beginning with unit 0.
    env_.set("TEX_BINDDBG", "2");
    draw_record& r = batch();
    for (uint32_t u = 0; u < 4; ++u)
        r.tex[u] = unit(NOWHERE, 0, 0x85);
    targets();
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); }).err;
    EXPECT_EQ(lines(err, "[TEXBIND] null SRV"), 2u);
    EXPECT_NE(err.find("[TEXBIND] null SRV unit=0 raw=0xF00000 off=0x0 64x64 fmt=0x85"), std::string::npos) << err;
}

} // namespace
