// The sample title's graphics and frames scenes inside one process, with the
// recording back end installed: the launcher's registration, the frame clock's
// loop on a thread of its own with a renderer that draws nothing, and the
// scenes' translated functions called on this thread. What the guest cannot
// read (the RSX state and the back-end calls) shows that the ring it wrote was
// walked and decoded: the surface, the clear, the programs, the vertex arrays, the
// sub-buffer reached by the call, and the draw of the uploaded programs' triangle.
// The frames scene's words, the flip state and the ring show that its frames
// turned over: flips through markers and a direct one, the handlers called from
// the requests and the pump, the fences and releases in order.
#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/vm/vm.h"
#include "samples/sample_title.h"
#include "src/boot_stages.h"
#include "src/frame_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/recording_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> sample_elf()
{
    std::ifstream f(std::string(TOVARIN_BIN_DIR) + "/game/USRDIR/EBOOT.elf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// One value the scene should have left, printed when it differs.
struct scene_value {
    const char* what;
    uint64_t got;
    uint64_t want;
};

int report(const std::vector<scene_value>& values)
{
    int failed = 0;
    for (const scene_value& v : values) {
        if (v.got != v.want) {
            std::fprintf(stderr, "%s: 0x%llX, expected 0x%llX\n", v.what, static_cast<unsigned long long>(v.got),
                         static_cast<unsigned long long>(v.want));
            failed = 1;
        }
    }
    return failed;
}

uint32_t command(uint32_t at)
{
    return kSampleGfxCommands[at];
}

// The words the guest's relocation gives: the vertex memory's IO offset added.
uint32_t relocated(uint32_t at, uint32_t vertex_io)
{
    return command(at) + vertex_io;
}

// What the scene's guest words and the walker's state hold.
std::vector<scene_value> scene_results(const rsx_state& s, uint32_t vertex_io)
{
    const uint32_t put = 4 * kSampleGfxCommandWords;
    std::vector<scene_value> v = {
        {"put written", vm_read32(kSampleGfxPut), put},
        {"get seen", vm_read32(kSampleGfxGet), put},
        {"label seen", vm_read32(kSampleGfxLabelValue), kSampleGfxReleaseValue},
        {"cellGcmMapMainMemory's result", vm_read32(kSampleGfxMapRc), 0},
        {"the walker's get", gcm_control_get(), put},
        {"surface colour offset A", s.color_offset[0], command(kSampleGfxAtColorOffsetA)},
        {"surface clip width", s.clip_width, kSampleGfxSurfaceWidth},
        {"surface clip height", s.clip_height, kSampleGfxSurfaceHeight},
        {"viewport width", s.viewport_width, kSampleGfxSurfaceWidth},
        {"clear colour", s.clear_color, command(kSampleGfxAtClearColor)},
        {"scissor width, from the called sub-buffer", s.scissor_width, kSampleGfxSurfaceWidth},
        {"scissor height", s.scissor_height, kSampleGfxSurfaceHeight},
        {"transform program size", s.program_size, 16 * kSampleGfxVpInstructions},
        {"constant 0 y", float_bits(s.constants[0][1]), command(kSampleGfxAtConstants + 1)},
        {"constant 1 w", float_bits(s.constants[1][3]), command(kSampleGfxAtConstants + 7)},
        {"shader program word", s.shader_program, relocated(kSampleGfxAtShaderProgram, vertex_io)},
        {"fragment program offset", s.fragment_offset, vertex_io + kSampleGfxFragmentAt},
        {"primitive", s.primitive, kSampleGfxPrimitiveTriangles},
        {"inside begin", s.inside_begin, 0},
    };
    for (uint32_t i = 0; i < 4 * kSampleGfxVpInstructions; ++i)
        v.push_back({"transform program word", s.program[i], command(kSampleGfxAtProgram + i)});
    return v;
}

// The two vertex arrays and the two left off, as the back end is given them.
std::vector<scene_value> array_results(const rsx_state& s, uint32_t vertex_io)
{
    const rsx_vertex_array& pos = s.vertex_arrays[0];
    const rsx_vertex_array& col = s.vertex_arrays[3];
    return {
        {"position offset (main memory)", pos.offset, relocated(kSampleGfxAtPositionOffset, vertex_io)},
        {"position stride", pos.stride, kSampleGfxVertexStride},
        {"position size", pos.size, 3},
        {"position type (float)", pos.type, 2},
        {"position enabled", pos.enabled, 1},
        {"colour offset (main memory)", col.offset, relocated(kSampleGfxAtColorOffset, vertex_io)},
        {"colour stride", col.stride, kSampleGfxVertexStride},
        {"colour size", col.size, 4},
        {"colour type (unsigned bytes)", col.type, 4},
        {"colour enabled", col.enabled, 1},
        {"attribute 1 enabled", s.vertex_arrays[1].enabled, 0},
        {"attribute 2 enabled", s.vertex_arrays[2].enabled, 0},
    };
}

// The back end's calls: the clear, the flush of every group at the first
// BEGIN_END, the draw.
int check_calls(const recording_backend& rec, uint32_t vertex_io)
{
    const std::vector<uint32_t> want = {
        RSX_SLOT_CLEAR,
        RSX_SLOT_SET_RENDER_TARGET, RSX_SLOT_SET_VIEWPORT, RSX_SLOT_SET_BLEND, RSX_SLOT_SET_DEPTH_STENCIL,
        RSX_SLOT_SET_COLOR_MASK, RSX_SLOT_SET_ALPHA_TEST, RSX_SLOT_SET_SHADER, RSX_SLOT_SET_VERTEX_ATTRIBS,
        RSX_SLOT_DRAW_ARRAYS,
    };
    const std::vector<uint32_t> got = recording_backend_slots(rec);
    if (got != want) {
        std::fprintf(stderr, "back-end calls:");
        for (uint32_t slot : got)
            std::fprintf(stderr, " %s", rsx_backend_slot_name(slot));
        std::fprintf(stderr, "\n");
        return 1;
    }
    const rsx_recorded_call& clear = rec.calls[0];
    const rsx_recorded_call& shader = rec.calls[7];
    const rsx_recorded_call& attribs = rec.calls[8];
    const rsx_recorded_call& draw = rec.calls[9];
    std::vector<scene_value> v = {
        {"clear mask", clear.args[0], command(kSampleGfxAtClearMask)},
        {"clear colour", clear.args[1], command(kSampleGfxAtClearColor)},
        {"clear stencil", clear.args[2], 0},
        {"clear depth", float_bits(clear.depth), float_bits(1.0f)},
        {"set_shader: program size", shader.state->program_size, 16 * kSampleGfxVpInstructions},
        {"set_shader: fragment program offset", shader.state->fragment_offset, vertex_io + kSampleGfxFragmentAt},
        {"draw primitive", draw.args[0], kSampleGfxPrimitiveTriangles},
        {"draw first", draw.args[1], 0},
        {"draw count", draw.args[2], kSampleGfxVertexCount},
    };
    for (uint32_t i = 0; i < 4 * kSampleGfxVpInstructions; ++i)
        v.push_back({"set_shader: program word", shader.state->program[i], command(kSampleGfxAtProgram + i)});
    std::vector<scene_value> arrays = array_results(*attribs.state, vertex_io);
    v.insert(v.end(), arrays.begin(), arrays.end());
    return report(v);
}

// The fragment program where the shader program word points: main memory
// through the IO map, the scene's hand-assembled instruction.
int check_fragment_program(uint32_t fragment_offset)
{
    const uint32_t ea = cellGcmResolveLocated(0, fragment_offset);
    std::vector<scene_value> v = {{"fragment program address", ea != 0, 1}};
    for (uint32_t i = 0; ea != 0 && i < 4; ++i)
        v.push_back({"fragment program word", vm_read32(ea + 4 * i),
                     kSampleGfxVertexBlock[kSampleGfxFragmentAt / 4 + i]});
    return report(v);
}

// A renderer that starts, presents nothing and never closes its window.
int headless_init(int, int, const char*)
{
    return 0;
}
void headless_present()
{
}
int headless_pump()
{
    return 0;
}

// In the child: the sample loaded and registered, the recording back end
// installed, the frame clock running headless on a thread of its own and the
// graphics scene run on this thread; then `check` (which may run more of the
// sample) gives the child's exit code.
template <class Check>
log_capture_child run_after_graphics_scene(Check check)
{
    const std::vector<uint8_t> elf = sample_elf();
    return log_capture_run_child([&elf, &check] {
        if (elf.empty() || !kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        boot_register_handlers();
        static recording_backend rec;
        recording_backend_init(&rec);
        rsx_set_backend(&rec.table);   // before the frame clock's thread starts
        static frame_clock_loop loop{};
        frame_clock_begin(&loop, frame_clock_config{}, {headless_init, headless_present, headless_pump});
        std::thread([] {
            for (;;)
                frame_clock_wake(&loop);
        }).detach();
        ppu_guest_call_ct(kSampleGraphicsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        return check(rec);
    }, false, 30000);
}

void expect_passed_with_line(const log_capture_child& child, const std::string& line)
{
    EXPECT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    EXPECT_NE(child.text.out.find(line), std::string::npos) << child.text.out;
}

TEST(SampleGraphics, TheScenesRingDrawsATriangleWithItsProgramsAndArrays)
{
    const log_capture_child child = run_after_graphics_scene([](const recording_backend& rec) {
        const rsx_state* state = gcm_fifo_state();
        if (!state)
            return 12;
        const uint32_t vertex_io = vm_read32(kSampleGfxVertexIo);
        int failed = report(scene_results(*state, vertex_io));
        failed |= report(array_results(*state, vertex_io));
        failed |= check_calls(rec, vertex_io);
        failed |= check_fragment_program(state->fragment_offset);
        return failed;
    });
    expect_passed_with_line(child, "[sample] graphics: get 0x12C, put 0x12C, label 20 holds 0x00C0FFEE\n");
}

// What the frames scene's guest words hold after its seven frames. The vblank
// handler's calls follow the display's timing: at least one, with a count.
std::vector<scene_value> frames_words()
{
    const uint32_t frames = kSampleFramesCount;
    return {
        {"display buffer 0 registered", vm_read32(kSampleFramesDisplayRc), 0},
        {"display buffer 1 registered", vm_read32(kSampleFramesDisplayRc + 4), 0},
        {"ring flip result", vm_read32(kSampleFramesRingFlipRc), 0},
        {"direct flip result", vm_read32(kSampleFramesDirectFlipRc), 0},
        {"flip handler calls at the requests", vm_read32(kSampleFramesFlipCalls), frames},
        {"flip handler calls from the pump", vm_read32(kSampleFramesFlipCalls + 4), frames},
        {"user-command handler calls", vm_read32(kSampleFramesUserCalls), frames},
        {"the last user command", vm_read32(kSampleFramesUserLast), frames},
        {"the vblank handler ran", vm_read32(kSampleFramesVblankCalls) != 0, 1},
        {"the vblank handler was given a count", vm_read32(kSampleFramesVblankLast) != 0, 1},
        {"frames whose flip was done", vm_read32(kSampleFramesPresented), frames},
        {"frames whose fence was seen", vm_read32(kSampleFramesFences), frames},
        {"frames whose release was seen", vm_read32(kSampleFramesReleases), frames},
        {"the last fence", vm_read32(kSampleFramesLastFence), frames},
        {"the release label", vm_read32(kSampleFramesLabelValue), frames},
        {"the report's value (zpass)", vm_read32(kSampleFramesReport), 0xFFFF},
        {"flip status after the frames", vm_read32(kSampleFramesFlipStatus), 0},
    };
}

// The flip state and the display buffers the runtime keeps: six markers reached
// and one direct flip, buffer 1 (the direct flip's) current.
std::vector<scene_value> frames_flip_state()
{
    const gcm_display_buffer b0 = gcm_display_buffer_at(0);
    const gcm_display_buffer b1 = gcm_display_buffer_at(1);
    return {
        {"flip requests", cellGcm_flip_request_count(), kSampleFramesCount},
        {"current display buffer", cellGcmGetCurrentDisplayBufferId(), 1},
        {"display buffers registered", cellGcm_display_buffer_count(), 2},
        {"buffer 0 offset", b0.offset, kSampleFramesBuffer0},
        {"buffer 1 offset", b1.offset, kSampleFramesBuffer1},
        {"buffer 1 pitch", b1.pitch, kSampleFramesPitch},
        {"buffer 1 size", uint64_t{b1.width} << 32 | b1.height,
         uint64_t{kSampleGfxSurfaceWidth} << 32 | kSampleGfxSurfaceHeight},
        {"the presents that followed a flip, at least one a frame", g_frames_presented.load() >= kSampleFramesCount, 1},
        {"the inset's scaled-image blits, one a frame", gcm_2d_view_now().blits, kSampleFramesCount},
        {"the last blit's source", gcm_2d_view_now().scaled.in_offset, kSampleFramesInsetOffset},
        {"the last blit's size", gcm_2d_view_now().scaled.out_size, kSampleFramesInsetRect},
        {"the last blit's destination", gcm_2d_view_now().surface.offset, kSampleFramesBuffer0},
    };
}

// The ring after the graphics scene's commands: each frame's commands with its
// number, frames 1 to 6 followed by their flip marker (buffers 1, 0, 1 ...), and
// the walker's get at the end of the last frame.
std::vector<scene_value> frames_ring()
{
    const uint32_t ring = vm_read32(kSampleGfxRingStart);
    uint32_t at = ring + 4 * kSampleGfxCommandWords;
    std::vector<scene_value> v;
    for (uint32_t frame = 1; frame <= kSampleFramesCount; ++frame) {
        v.push_back({"the frame's clear colour", vm_read32(at + 4), kSampleFramesClearColor});
        v.push_back({"the frame's reference", vm_read32(at + 4 * kSampleFramesAtReference), frame});
        v.push_back({"the frame's user command", vm_read32(at + 4 * kSampleFramesAtUserCommand), frame});
        for (uint32_t r = 0; r < kSampleFramesRelocCount; ++r)
            v.push_back({"a relocated word of the frame", vm_read32(at + kSampleFramesRelocWords[r]),
                         kSampleFramesCommands[kSampleFramesRelocWords[r] / 4] + vm_read32(kSampleGfxVertexIo)});
        at += 4 * kSampleFramesCommandWords;
        if (frame <= kSampleFramesRingFlips) {
            v.push_back({"the frame's flip marker", vm_read32(at), GCM_FLIP_MARKER | (frame & 1)});
            at += 4;
        }
    }
    v.push_back({"the walker's get after the frames", gcm_control_get(), at - ring});
    // The prologue's copy: the frames' vertices and fragment program after the graphics scene's block.
    const uint32_t vertex_memory = vm_read32(kSampleGfxMemAddr) + kSampleGfxIoSize;
    for (uint32_t i = 0; i < kSampleFramesDrawWords; ++i)
        v.push_back({"a word of the frames' vertex memory", vm_read32(vertex_memory + kSampleFramesDrawAt + 4 * i),
                     kSampleFramesDraw[i]});
    return v;
}

// The back end's clears and draws of the frames: each frame clears the
// display's colour, the inset's colour and the display's depth, and draws the
// inset's triangle, the depth-tested pair and the blended triangle.
int check_frame_calls(const recording_backend& rec, size_t first)
{
    struct clear_kind {
        const char* what;
        uint32_t mask, colour;
        uint32_t seen;
    };
    clear_kind kinds[] = {
        {"display colour clears", 0xF0, kSampleFramesClearColor, 0},
        {"inset colour clears", 0xF0, kSampleFramesInsetClear, 0},
        {"display depth clears", 0x03, kSampleFramesInsetClear, 0},
    };
    uint32_t others = 0, draws = 0;
    for (size_t i = first; i < rec.calls.size(); ++i) {
        const rsx_recorded_call& c = rec.calls[i];
        draws += c.slot == RSX_SLOT_DRAW_ARRAYS;
        if (c.slot != RSX_SLOT_CLEAR)
            continue;
        bool known = false;
        for (clear_kind& k : kinds)
            if (c.args[0] == k.mask && c.args[1] == k.colour) {
                ++k.seen;
                known = true;
            }
        others += !known;
    }
    std::vector<scene_value> v;
    for (const clear_kind& k : kinds)
        v.push_back({k.what, k.seen, kSampleFramesCount});
    v.push_back({"other clears", others, 0});
    v.push_back({"draws", draws, kSampleFramesCount * kSampleFramesTriangles});
    return report(v);
}

TEST(SampleGraphics, TheFramesSceneTurnsOverSevenFramesWithItsHandlersFencesAndReleases)
{
    const log_capture_child child = run_after_graphics_scene([](const recording_backend& rec) {
        const size_t graphics_calls = rec.calls.size();
        ppu_guest_call_ct(kSampleFramesPrepare, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        int failed = report(frames_words());
        failed |= report(frames_flip_state());
        failed |= report(frames_ring());
        failed |= check_frame_calls(rec, graphics_calls);
        return failed;
    });
    expect_passed_with_line(child, "[sample] frames: flip handler 7 calls at the requests and 7 from the pump; "
                                   "user-command handler 7 calls, the last with 7; vblank handler ran: yes\n");
}

} // namespace
