// The draw engine's method entry, display buffers, flips and present, and the
// draw path's rectangle, index and program helpers.
#include "tests/kit/env_guard.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/log_capture.h"
#include "tests/rsx_alt/engine_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class RsxEngineEntry : public EngineTest {
protected:
    // A 64 x 32 A8R8G8B8 colour target A at local offset `offset`.
    void target_a(uint32_t offset)
    {
        // The clip registers carry the extent in their high half, and the origin stays 0. The
        // pitch of 256 is 64 pixels of 4 bytes.
        rsx_draw_engine_method(0x0200, 64u << 16);
        rsx_draw_engine_method(0x0204, 32u << 16);
        rsx_draw_engine_method(0x0208, 0x05);
        rsx_draw_engine_method(0x020C, 256);
        rsx_draw_engine_method(0x0210, offset);
        rsx_draw_engine_method(0x0220, 1);
    }
};

TEST_F(RsxEngineEntry, MethodsOfEverySubchannelLandOnTheSameRegister)
{
    // Each subchannel spans 0x2000 bytes, so 0x2100 is register 0x0100 on subchannel 1, and 0xC104
    // is 0x0104 on subchannel 6.
    rsx_draw_engine_method(0x2100, 0x1234);
    EXPECT_EQ(g().dispatch.regs[0x0100 >> 2], 0x1234u);
    rsx_draw_engine_method(0xC104, 0x5678);
    EXPECT_EQ(g().dispatch.regs[0x0104 >> 2], 0x5678u) << "subchannel 6";
    g().started = 0;
    rsx_draw_engine_method(0x0100, 1);
    EXPECT_EQ(g().dispatch.regs[0x0100 >> 2], 0x1234u) << "nothing while not started";
}

TEST_F(RsxEngineEntry, AFlipPresentsTheSurfaceOfItsDisplayBufferOrTheCurrentTarget)
{
    target_a(0x100000);
    uint32_t set[4];
    ASSERT_EQ(eng_current_target_set(set), 1u);   // surface 0 at 0x100000
    target_a(0x200000);
    ASSERT_EQ(eng_current_target_set(set), 1u);   // surface 1 at 0x200000, now current
    // Buffers find their surface by offset: this one matches surface 0, which is not the current
    // target, so presenting it proves the lookup.
    rsx_draw_engine_set_display_buffer(0, 0, 0x100000, 256, 64, 32);
    rsx_draw_engine_set_display_buffer(1, 0, 0x300000, 256, 64, 32);   // no surface there
    rsx_draw_engine_set_display_buffer(2, 0, 0x100000, 256, 0, 32);    // width 0: never chosen
    rsx_draw_engine_set_display_buffer(8, 0, 0x100000, 256, 64, 32);   // ignored
    struct row {
        uint32_t buffer;
        uint32_t shown;
    };
    // Buffer 1 has no surface at its offset and buffer 2 has no width, although its offset matches
    // surface 0; both fall back on the current target, surface 1.
    for (const row& r : {row{0, 0}, row{1, 1}, row{2, 1}, row{8, 0}}) {   // 8 is buffer 0
        rec.calls.clear();
        const uint32_t frame = g().frame;
        // The present closes the frame, and the draw count it had reached is what
        // rsx_draw_engine_guest_draws then returns.
        g().frame_draws = 5;
        rsx_draw_engine_present_buffer(r.buffer);
        EXPECT_EQ(g().presented_surface, r.shown) << r.buffer;
        EXPECT_EQ(eng_recorder_calls(rec, ENG_SLOT_PRESENT).at(0)->u[0], g().surfaces[r.shown].target);
        EXPECT_EQ(g().frame, frame + 1);
        EXPECT_EQ(rsx_draw_engine_guest_draws(), 5u);
        // The surface is stamped with the number of the frame it was shown in, before the counter
        // moves on.
        EXPECT_EQ(g().surfaces[r.shown].last_used, frame);
        EXPECT_EQ(rsx_draw_engine_current_display_buffer(), r.buffer & 7);
    }
    rsx_alt_display_buffer b{};
    EXPECT_FALSE(rsx_draw_engine_display_buffer(3, &b)) << "never set";
    ASSERT_TRUE(rsx_draw_engine_display_buffer(2, &b));
    EXPECT_EQ(b.width, 0u);
    // With no render target to be had, nothing is presented.
    target_a(0x400000);
    // No surface exists at 0x400000, so the current target would have to be created, and the mask
    // makes that one call fail. Buffer 1 has no surface of its own to fall back on either.
    rec.fail_mask = 1ull << ENG_SLOT_TARGET_CREATE;
    rec.calls.clear();
    const uint32_t frame = g().frame;
    rsx_draw_engine_note_flip(1);
    rsx_draw_engine_present();
    EXPECT_TRUE(eng_recorder_calls(rec, ENG_SLOT_PRESENT).empty());
    EXPECT_EQ(g().frame, frame);
}

TEST_F(RsxEngineEntry, TheCentrePixelReadsAsAarrggbb)
{
    target_a(0x100000);
    rsx_draw_engine_present();
    const uint32_t t = g().surfaces[0].target;
    const uint8_t red[4] = {0xFF, 0x00, 0x00, 0xFF};
    // Pixel 32, 16 is the centre of the 64 x 32 target. The bytes are in R, G, B, A order, so
    // opaque red reads back as 0xFFFF0000.
    rec.table.target_write(rec.table.ctx, t, 32, 16, 1, 1, red, 4);
    EXPECT_EQ(rsx_draw_engine_readback_center(), 0xFFFF0000u);
    // Without a read function in the table the answer is 0, not a failure.
    eng_recorder_clear_slots(&rec, {ENG_SLOT_TARGET_READ});
    EXPECT_EQ(rsx_draw_engine_readback_center(), 0u);
}

// The title's thread registers display buffers and notes flips while the
// frame clock presents: each present sees whole records.
TEST_F(RsxEngineEntry, DisplayBuffersAndFlipsSetFromATitleThreadWhileTheEnginePresents)
{
    target_a(0x100000);
    uint32_t set[4];
    ASSERT_EQ(eng_current_target_set(set), 1u);
    std::atomic<bool> presenting{false}, stop{false};
    std::thread title([&] {
        // Waits for the first present so that the updates overlap with presenting instead of
        // finishing before it.
        while (!presenting.load()) {
        }
        for (uint32_t i = 1; i < 4000; ++i) {
            // Even buffers point at 0x200000, where no surface exists, so the presents alternate
            // between the lookup and the fallback and still have something to show.
            rsx_draw_engine_set_display_buffer(i & 7, 0, (i & 1) ? 0x100000 : 0x200000, 256, 64, 32);
            rsx_draw_engine_note_flip(i);
        }
        stop.store(true);
    });
    uint32_t presents = 0;
    do {
        rsx_draw_engine_present();
        ++presents;
        // Must be set inside the loop after a present, since the title thread spins on it and
        // would otherwise never reach stop.
        presenting.store(true);
    } while (!stop.load());
    title.join();
    // Equal only if no present was skipped, because a present without a target leaves the frame
    // number unchanged.
    EXPECT_EQ(g().frame, presents);
    EXPECT_EQ(rsx_draw_engine_current_display_buffer(), 3999u & 7);
}

TEST_F(RsxEngineEntry, ClearAndScissorRectanglesFollowTheScaledScissor)
{
    struct row {
        const char* what;
        uint32_t format;   // surface format register (sample factors)
        uint32_t h, v;     // scissor registers
        int clear;
        eng_rect clear_rect, scissor_rect;
    };
    // The clear result is 0 for nothing to clear, 1 for the whole target and 2 for a limited
    // rectangle. With format 0x3005 only the horizontal axis doubles: x = 10 * 2 = 20, and the
    // width of 200 is cut to 200 - 20 = 180. A scissor with a zero extent counts as no scissor,
    // while one starting at 250 keeps its origin and gets width 0.
    const row rows[] = {
        {"no scissor", 0x05, 0, 0, 1, {0, 0, 200, 100}, {0, 0, 200, 100}},
        {"width 0", 0x05, 10, 20 | 50u << 16, 1, {0, 0, 200, 100}, {0, 0, 200, 100}},
        {"inside", 0x05, 10 | 100u << 16, 20 | 50u << 16, 2, {10, 20, 100, 50}, {10, 20, 100, 50}},
        {"past the edge", 0x05, 150 | 100u << 16, 20 | 50u << 16, 2, {150, 20, 50, 50}, {150, 20, 50, 50}},
        {"starting beyond the target", 0x05, 250 | 10u << 16, 10u << 16, 0, {250, 0, 0, 10}, {250, 0, 0, 10}},
        {"covering the surface", 0x05, 0 | 4000u << 16, 4000u << 16, 1, {0, 0, 200, 100}, {0, 0, 200, 100}},
        {"sample factors 2 and 1", 0x3005, 10 | 100u << 16, 20 | 50u << 16, 2, {20, 20, 180, 50},
         {20, 20, 180, 50}},
    };
    for (const row& r : rows) {
        g().dispatch.regs[0x0208 >> 2] = r.format;
        g().dispatch.regs[0x08C0 >> 2] = r.h;
        g().dispatch.regs[0x08C4 >> 2] = r.v;
        g().dispatch.regs[0x0200 >> 2] = 0;
        g().dispatch.regs[0x0204 >> 2] = 0;
        rsx_dsp_surface sf{};
        rsx_dsp_get_surface(&g().dispatch, &sf);
        eng_rect c{}, s{};
        EXPECT_EQ(eng_clear_rect(&sf, 200, 100, &c), r.clear) << r.what;
        eng_scissor_rect(&sf, 200, 100, &s);
        EXPECT_EQ(std::vector<uint32_t>({c.x, c.y, c.w, c.h}),
                  std::vector<uint32_t>({r.clear_rect.x, r.clear_rect.y, r.clear_rect.w, r.clear_rect.h}))
            << r.what;
        EXPECT_EQ(std::vector<uint32_t>({s.x, s.y, s.w, s.h}),
                  std::vector<uint32_t>({r.scissor_rect.x, r.scissor_rect.y, r.scissor_rect.w, r.scissor_rect.h}))
            << r.what;
    }
}

TEST_F(RsxEngineEntry, ThePartialClearSwitchMakesLimitedClearsWhole)
{
    EnvGuard env({{"CORVANE_ENG_RECT_CLEAR", "0"}});   // read at the first clear
    // The same scissor as the "inside" row above, which gives a limited clear of 100 x 50 when the
    // switch is not set.
    g().dispatch.regs[0x08C0 >> 2] = 10 | 100u << 16;
    g().dispatch.regs[0x08C4 >> 2] = 20 | 50u << 16;
    rsx_dsp_surface sf{};
    rsx_dsp_get_surface(&g().dispatch, &sf);
    eng_rect c{};
    EXPECT_EQ(eng_clear_rect(&sf, 200, 100, &c), 1);
    EXPECT_EQ(std::vector<uint32_t>({c.x, c.y, c.w, c.h}), std::vector<uint32_t>({0, 0, 200, 100}));
}

TEST_F(RsxEngineEntry, TheIndexScratchGrowsByDoublingFrom4096)
{
    ASSERT_EQ(dc_reserve_indices(5000), 1);
    EXPECT_EQ(g().index_cap, 8192u);
    const uint32_t* buf = g().index_buf;
    // A smaller request keeps both the buffer and its capacity, so pointers taken earlier stay
    // good until a reserve has to grow.
    ASSERT_EQ(dc_reserve_indices(100), 1);
    EXPECT_EQ(g().index_buf, buf);
    // Doubling from 8192 passes 16384 and 32768 before 65536 is enough for 40000.
    ASSERT_EQ(dc_reserve_indices(40000), 1);
    EXPECT_EQ(g().index_cap, 65536u);
}

TEST_F(RsxEngineEntry, TheDebugListsSkipAndDumpTheirHashes)
{
    // Entries are hexadecimal, in either case and with or without 0x. In the second list the space
    // after 2a ends the reading, so 3 is never dumped.
    EnvGuard env({{"RSX_ENGINE_SKIP_FP", "0x1f,0,2A,zz,3"}, {"RSX_ENGINE_REGDUMP_FP", "2a 3"}});
    g().dispatch.regs[0x0100 >> 2] = 7;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] {
        EXPECT_EQ(eng_debug_fp(0x2A, 4), 1);
        // The skip answer repeats on every call, but the register dump for a hash is printed the
        // first time only.
        EXPECT_EQ(eng_debug_fp(0x2A, 4), 1);
        EXPECT_EQ(eng_debug_fp(0x3, 4), 0) << "reading stopped at zz";
        EXPECT_EQ(eng_debug_fp(0x1F, 4), 1);
        EXPECT_EQ(eng_debug_fp(0, 4), 0) << "a zero entry is dropped";
    });
    EXPECT_EQ(text.err, "[rsx regdump] fp 000000000000002a pipe 4 frame 0 begin\n"
                        "[rsx regdump] 0x0100 = 0x00000007\n"
                        "[rsx regdump] 0x0324 = 0x01010101\n"   // the dispatcher's seeds
                        "[rsx regdump] 0x1834 = 0x00000901\n"
                        "[rsx regdump] 0x1D78 = 0x00000001\n"
                        "[rsx regdump] 0x1D8C = 0xFFFFFF00\n"
                        "[rsx regdump] fp 000000000000002a end\n")
        << "once per hash; the entry without a comma after it ends the list";
}

// The fragment program's size is measured only in the bytes that are readable
// from its start: the instructions past the end of its mapping are not its own.
TEST_F(RsxEngineEntry, TheFragmentProgramIsMeasuredWithinItsMapping)
{
    // IO offset 4 MiB maps guest 0x38000000; the guest space right after it
    // holds what the IO offset after it does not.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x38000000, 4 * MIB, MIB), 0);
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1), 2);
    const std::vector<uint8_t> program = p.bytes();
    const uint32_t bytes = uint32_t(program.size());
    // A vertex program of one instruction with its end bit.
    g().dispatch.program[3] = 1;
    rsx_draw_engine_method(0x1EA0, 0);   // start slot 0
    struct row {
        const char* what;
        uint32_t io;     // the program's IO offset
        uint32_t ea;     // where its words lie
        uint32_t want;   // measured size
    };
    // The mapping covers IO offsets 4 to 5 MiB and guest addresses 0x38000000 to 0x38100000. The
    // second row ends exactly on that boundary and still counts; the third has just 16 bytes
    // inside it.
    const row rows[] = {
        {"inside the mapping", 4 * MIB + 0x1000, 0x38001000, bytes},
        {"ending at the mapping's end", 5 * MIB - bytes, 0x38100000 - bytes, bytes},
        {"running past the mapping's end", 5 * MIB - 16, 0x38100000 - 16, 0},
    };
    for (const row& r : rows) {
        // Clears the mapped MiB and the one after it, so a program left by an earlier row cannot
        // be measured in place of this one.
        std::memset(vm_base + 0x38000000, 0, 2 * MIB);
        // All the words are written even when they run past the mapping, so the rest of the
        // program is there in guest memory and only the mapping can stop the measuring.
        poke_bytes(r.ea, program.data(), program.size());
        // The low two bits give the location, and 2 is main memory, so the address goes through
        // the IO mapping.
        rsx_draw_engine_method(0x08E4, r.io | 2);
        const uint32_t* vp = nullptr;
        const uint8_t* fp = nullptr;
        uint32_t vp_n = 0, fp_n = 0;
        EXPECT_EQ(eng_guest_programs(&vp, &vp_n, &fp, &fp_n), r.want ? 1 : 0) << r.what;
        EXPECT_EQ(fp_n, r.want) << r.what;
        if (r.want) {
            // The pointer leads straight into guest memory, not to a copy, so it shows whatever
            // the guest writes there later.
            EXPECT_EQ(fp, vm_base + r.ea) << r.what;
        }
    }
}

} // namespace
