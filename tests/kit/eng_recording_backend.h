#pragma once
// A recording back end for the draw engine: an eng_backend whose every slot
// appends one record of its call, in call order, with copies of what its
// pointers held (pixels, constants, vertices, indices, HLSL, the render state,
// the layout, the samplers). Behind the records it keeps small CPU pictures of
// its targets and depth buffers, so what the engine reads back is what it wrote
// or cleared. Slots can be left empty (null) or made to fail.
//
//   eng_recorder rec;
//   eng_recorder_init(&rec);                     // every slot filled
//   rsx_draw_engine_set_backend(&rec.table);
//   ...
//   EXPECT_EQ(eng_recorder_slots(rec), (std::vector<uint32_t>{ENG_SLOT_TARGET_CREATE}));
//   rsx_draw_engine_set_backend(nullptr);        // before `rec` goes away

#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Slot numbers in the table's order (slot 0 is the context).
enum : uint32_t {
    ENG_SLOT_INIT = 1,
    ENG_SLOT_SHUTDOWN,
    ENG_SLOT_FINISH,
    ENG_SLOT_TEXTURE_CREATE,
    ENG_SLOT_TEXTURE_UPLOAD,
    ENG_SLOT_TEXTURE_RELEASE,
    ENG_SLOT_TARGET_CREATE,
    ENG_SLOT_TARGET_RELEASE,
    ENG_SLOT_TARGET_WRITE,
    ENG_SLOT_TEXTURE_VIEW,
    ENG_SLOT_DEPTH_CREATE,
    ENG_SLOT_DEPTH_RELEASE,
    ENG_SLOT_DEPTH_SNAPSHOT,
    ENG_SLOT_PIPELINE_CREATE,
    ENG_SLOT_PIPELINE_RELEASE,
    ENG_SLOT_SET_TARGETS,
    ENG_SLOT_BIND_PIPELINE,
    ENG_SLOT_VERTEX_CONSTANTS,
    ENG_SLOT_PIXEL_CONSTANTS,
    ENG_SLOT_BIND_TEXTURES,
    ENG_SLOT_BIND_VERTEX_TEXTURES,
    ENG_SLOT_SET_VIEWPORT,
    ENG_SLOT_SET_SCISSOR,
    ENG_SLOT_SET_STENCIL_REF,
    ENG_SLOT_SET_DEPTH_BOUNDS,
    ENG_SLOT_SET_DEPTH_BIAS,
    ENG_SLOT_DRAW,
    ENG_SLOT_CLEAR_COLOR,
    ENG_SLOT_CLEAR_DEPTH,
    ENG_SLOT_PRESENT,
    ENG_SLOT_TARGET_READ,
    ENG_SLOT_DEPTH_READ,
    ENG_SLOT_TARGET_COPY,
    ENG_SLOT_TEXTURE3D_CREATE,
    ENG_SLOT_TEXTURE3D_UPLOAD,
    ENG_SLOT_TEXTURE_REUPLOAD,
    ENG_SLOT_DEPTH_TO_COLOUR,
    ENG_SLOT_CLEAR_COLOR_RECT,
    ENG_SLOT_CLEAR_DEPTH_RECT,
    ENG_SLOT_SET_BLEND_COLOR,
};
static_assert(ENG_SLOT_SET_BLEND_COLOR == ENG_BACKEND_SLOTS);

// One call: its slot, its integer arguments in order (handles, sizes, modes),
// its float arguments in order, and copies of what its pointers held.
struct eng_call {
    uint32_t slot = 0;
    std::vector<uint32_t> u;
    std::vector<float> f;
    std::vector<uint8_t> bytes;       // pixels, constants, vertices
    std::vector<uint32_t> indices;    // draw: the index list; set_targets and bind_*: the handles
    std::vector<eng_sampler> samplers;
    std::string vs, ps;               // pipeline_create
    eng_render_state state{};         // pipeline_create
    rsx_vertex_layout_plan layout{};  // pipeline_create
    uint32_t result = 0;              // the handle (or code) it answered
};

// A target or depth buffer as the recorder keeps it: rows of `texel` bytes
// (targets: the engine format's texel size; depth: one float).
struct eng_picture {
    uint32_t format = 0, width = 0, height = 0, texel = 0;
    std::vector<uint8_t> pixels;
};

struct eng_recorder {
    eng_backend table{};
    std::vector<eng_call> calls;
    std::map<uint32_t, eng_picture> targets;
    std::map<uint32_t, eng_picture> depths;
    uint32_t next_handle = 1;
    uint64_t fail_mask = 0;   // bit s: slot s fails (0 handle, nonzero code)
};

// Fills every slot and empties the records.
void eng_recorder_init(eng_recorder* rec);
// Empties the listed slots.
void eng_recorder_clear_slots(eng_recorder* rec, const std::vector<uint32_t>& slots);
// The slot numbers of the calls so far, in order (optionally only those of `filter`).
std::vector<uint32_t> eng_recorder_slots(const eng_recorder& rec, const std::vector<uint32_t>& filter = {});
// The calls of one slot, in order.
std::vector<const eng_call*> eng_recorder_calls(const eng_recorder& rec, uint32_t slot);
// The 4 bytes of a target pixel (an 8-bit target), or 0 past its edge.
uint32_t eng_recorder_pixel(const eng_recorder& rec, uint32_t target, uint32_t x, uint32_t y);
