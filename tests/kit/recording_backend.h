#pragma once
// A recording back end: an rsx_backend whose every operation appends one record
// of what it received, in call order, including a copy of the state or texture
// record its pointer held at the moment of the call (the decoder's records change
// with every later method). Chosen slots can be left empty (null) to show that
// the decoder skips them.
//
//   recording_backend rec;
//   recording_backend_init(&rec);            // every slot filled
//   rsx_set_backend(&rec.table);
//   ... decode ...
//   EXPECT_EQ(recording_backend_slots(rec), (std::vector<uint32_t>{6, 7, 15}));
//   rsx_set_backend(nullptr);                // before `rec` goes away

#include "runtime/gcm/rsx_state.h"

#include <cstdint>
#include <memory>
#include <vector>

// Slot numbers as the table orders them (slot 0 is the context).
enum : uint32_t {
    RSX_SLOT_INIT = 1,
    RSX_SLOT_SHUTDOWN = 2,
    RSX_SLOT_BEGIN_FRAME = 3,
    RSX_SLOT_END_FRAME = 4,
    RSX_SLOT_PRESENT = 5,
    RSX_SLOT_SET_RENDER_TARGET = 6,
    RSX_SLOT_SET_VIEWPORT = 7,
    RSX_SLOT_SET_BLEND = 8,
    RSX_SLOT_SET_DEPTH_STENCIL = 9,
    RSX_SLOT_SET_COLOR_MASK = 10,
    RSX_SLOT_SET_ALPHA_TEST = 11,
    RSX_SLOT_SET_SHADER = 12,
    RSX_SLOT_SET_VERTEX_ATTRIBS = 13,
    RSX_SLOT_CLEAR = 14,
    RSX_SLOT_DRAW_ARRAYS = 15,
    RSX_SLOT_DRAW_INDEXED = 16,
    RSX_SLOT_BIND_TEXTURE = 17,
    RSX_SLOT_COUNT = 18,
};

// Bit n of a slot mask stands for slot n.
inline constexpr uint32_t rsx_slot_bit(uint32_t slot)
{
    return 1u << slot;
}

// One operation call. `args` holds the integer arguments after the context in
// the order the operation takes them:
//   init: width, height            present: display buffer
//   clear: mask, colour, stencil   (and `depth`)
//   draw_arrays / draw_indexed: primitive, first, count
//   bind_texture: unit             (and `texture`)
struct rsx_recorded_call {
    uint32_t slot = 0;
    void* context = nullptr;          // the context pointer the call received
    uint32_t args[3] = {};
    float depth = 0.0f;               // clear only
    std::shared_ptr<const rsx_state> state;  // slots 6-13: the state as it was at the call
    rsx_texture_unit texture = {};    // bind_texture: the unit record as it was at the call
};

struct recording_backend {
    rsx_backend table = {};           // install &table; its context points back here
    std::vector<rsx_recorded_call> calls;
    int init_result = 0;              // what init answers
};

// Fills every slot except those whose bit is set in `empty_slots`, points the
// context at `rec` and forgets earlier calls.
void recording_backend_init(recording_backend* rec, uint32_t empty_slots = 0);
// The slot numbers of the calls so far, in order.
std::vector<uint32_t> recording_backend_slots(const recording_backend& rec);
// Forgets the calls so far.
void recording_backend_clear(recording_backend* rec);
// The operation name of a slot ("draw_arrays"), for failure messages.
const char* rsx_backend_slot_name(uint32_t slot);
