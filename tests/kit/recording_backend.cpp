/*
 * Fills a table of back end operations with functions that log their calls. The table carries its
 * owning recorder as the context, so every operation finds its way back to the call list through
 * that one pointer. Each operation appends a record through a shared helper and then fills in the
 * arguments it received. Initialisation must come before the table is installed, and the recorder
 * must stay at the same address while the table is in use.
 */
#include "tests/kit/recording_backend.h"

namespace {

recording_backend* owner(void* context)
{
    return static_cast<recording_backend*>(context);
}

// Appends a record with the slot and context set and returns a reference to it for the caller to
// complete. The next append may reallocate the vector, so the reference must be used at once and
// not kept.
rsx_recorded_call& record(void* context, uint32_t slot)
{
    rsx_recorded_call call;
    call.slot = slot;
    call.context = context;
    return owner(context)->calls.emplace_back(call);
}

// The table's functions are not told which slot they were called through, so the slot number is a
// template argument and each slot gets its own instance.
template <uint32_t Slot>
void record_state(void* context, const rsx_state* state)
{
    // The shared pointer lets records be copied or moved as the vector grows without copying the
    // whole state again.
    record(context, Slot).state = std::make_shared<const rsx_state>(*state);
}

template <uint32_t Slot>
void record_plain(void* context)
{
    record(context, Slot);
}

template <uint32_t Slot>
void record_draw(void* context, uint32_t primitive, uint32_t first, uint32_t count)
{
    rsx_recorded_call& c = record(context, Slot);
    c.args[0] = primitive;
    c.args[1] = first;
    c.args[2] = count;
}

int record_init(void* context, uint32_t width, uint32_t height)
{
    rsx_recorded_call& c = record(context, RSX_SLOT_INIT);
    c.args[0] = width;
    c.args[1] = height;
    // The call is recorded even when the configured answer means failure to the caller.
    return owner(context)->init_result;
}

void record_present(void* context, uint32_t display_buffer)
{
    record(context, RSX_SLOT_PRESENT).args[0] = display_buffer;
}

// The state pointer is ignored here, so the record's state stays null. Depth has its own field
// because args holds integers.
void record_clear(void* context, const rsx_state*, uint32_t mask, uint32_t color, float depth, uint8_t stencil)
{
    rsx_recorded_call& c = record(context, RSX_SLOT_CLEAR);
    c.args[0] = mask;
    c.args[1] = color;
    c.args[2] = stencil;
    c.depth = depth;
}

void record_bind_texture(void* context, uint32_t unit, const rsx_texture_unit* texture)
{
    rsx_recorded_call& c = record(context, RSX_SLOT_BIND_TEXTURE);
    c.args[0] = unit;
    c.texture = *texture;
}

// Fn is deduced from both the table field and the recorder, so a recorder whose signature differs
// from its slot does not compile.
template <typename Fn>
void fill(Fn*& slot_fn, Fn* fn, uint32_t slot, uint32_t empty_slots)
{
    // With empty_slots = 0x8000, bit 15 is set and only draw_arrays becomes null.
    slot_fn = (empty_slots & rsx_slot_bit(slot)) ? nullptr : fn;
}

} // namespace

void recording_backend_init(recording_backend* rec, uint32_t empty_slots)
{
    rec->calls.clear();
    rsx_backend& t = rec->table;
    // A copy of the recorder would keep this pointer and log into the original, so initialise each
    // recorder in place. init_result is left as the test set it.
    t.context = rec;
    fill(t.init, record_init, RSX_SLOT_INIT, empty_slots);
    fill(t.shutdown, record_plain<RSX_SLOT_SHUTDOWN>, RSX_SLOT_SHUTDOWN, empty_slots);
    fill(t.begin_frame, record_plain<RSX_SLOT_BEGIN_FRAME>, RSX_SLOT_BEGIN_FRAME, empty_slots);
    fill(t.end_frame, record_plain<RSX_SLOT_END_FRAME>, RSX_SLOT_END_FRAME, empty_slots);
    fill(t.present, record_present, RSX_SLOT_PRESENT, empty_slots);
    fill(t.set_render_target, record_state<RSX_SLOT_SET_RENDER_TARGET>, RSX_SLOT_SET_RENDER_TARGET, empty_slots);
    fill(t.set_viewport, record_state<RSX_SLOT_SET_VIEWPORT>, RSX_SLOT_SET_VIEWPORT, empty_slots);
    fill(t.set_blend, record_state<RSX_SLOT_SET_BLEND>, RSX_SLOT_SET_BLEND, empty_slots);
    fill(t.set_depth_stencil, record_state<RSX_SLOT_SET_DEPTH_STENCIL>, RSX_SLOT_SET_DEPTH_STENCIL, empty_slots);
    fill(t.set_color_mask, record_state<RSX_SLOT_SET_COLOR_MASK>, RSX_SLOT_SET_COLOR_MASK, empty_slots);
    fill(t.set_alpha_test, record_state<RSX_SLOT_SET_ALPHA_TEST>, RSX_SLOT_SET_ALPHA_TEST, empty_slots);
    fill(t.set_shader, record_state<RSX_SLOT_SET_SHADER>, RSX_SLOT_SET_SHADER, empty_slots);
    fill(t.set_vertex_attribs, record_state<RSX_SLOT_SET_VERTEX_ATTRIBS>, RSX_SLOT_SET_VERTEX_ATTRIBS,
         empty_slots);
    fill(t.clear, record_clear, RSX_SLOT_CLEAR, empty_slots);
    fill(t.draw_arrays, record_draw<RSX_SLOT_DRAW_ARRAYS>, RSX_SLOT_DRAW_ARRAYS, empty_slots);
    fill(t.draw_indexed, record_draw<RSX_SLOT_DRAW_INDEXED>, RSX_SLOT_DRAW_INDEXED, empty_slots);
    fill(t.bind_texture, record_bind_texture, RSX_SLOT_BIND_TEXTURE, empty_slots);
}

std::vector<uint32_t> recording_backend_slots(const recording_backend& rec)
{
    std::vector<uint32_t> v;
    v.reserve(rec.calls.size());
    for (const rsx_recorded_call& c : rec.calls)
        v.push_back(c.slot);
    return v;
}

void recording_backend_clear(recording_backend* rec)
{
    rec->calls.clear();
}

const char* rsx_backend_slot_name(uint32_t slot)
{
    // Indexed by slot number, so the order must follow the enum; entry 0 names the context, which
    // has no constant there.
    static const char* const k_names[RSX_SLOT_COUNT] = {
        "context",          "init",           "shutdown",       "begin_frame",       "end_frame",
        "present",          "set_render_target", "set_viewport", "set_blend",        "set_depth_stencil",
        "set_color_mask",   "set_alpha_test", "set_shader",     "set_vertex_attribs", "clear",
        "draw_arrays",      "draw_indexed",   "bind_texture",
    };
    return slot < RSX_SLOT_COUNT ? k_names[slot] : "?";
}
