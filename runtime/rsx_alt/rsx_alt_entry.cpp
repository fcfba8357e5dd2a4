// The alternative renderers' entry points (rsx_alt_entry.h).
#include "runtime/rsx_alt/rsx_alt_entry.h"

#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"

#include <atomic>

namespace {

// Eight display-buffer records, each under a sequence word: odd while a write
// is under way, so a reader on another thread (the frame clock's present)
// retries rather than take half of one record and half of the next.
class display_buffers {
public:
    void set(uint32_t id, const rsx_alt_display_buffer& b)
    {
        slot& s = slots_[id];
        const uint32_t seq = s.seq.load(std::memory_order_relaxed);
        s.seq.store(seq + 1, std::memory_order_relaxed);
        s.location.store(b.location, std::memory_order_release);
        s.offset.store(b.offset, std::memory_order_release);
        s.pitch.store(b.pitch, std::memory_order_release);
        s.width.store(b.width, std::memory_order_release);
        s.height.store(b.height, std::memory_order_release);
        s.valid.store(1, std::memory_order_release);
        s.seq.store(seq + 2, std::memory_order_release);
    }
    bool get(uint32_t id, rsx_alt_display_buffer* out) const
    {
        if (id > 7)
            return false;
        const slot& s = slots_[id];
        for (;;) {
            const uint32_t before = s.seq.load(std::memory_order_acquire);
            if (before & 1)
                continue;
            const bool valid = s.valid.load(std::memory_order_acquire) != 0;
            const rsx_alt_display_buffer b{s.location.load(std::memory_order_acquire),
                                           s.offset.load(std::memory_order_acquire),
                                           s.pitch.load(std::memory_order_acquire),
                                           s.width.load(std::memory_order_acquire),
                                           s.height.load(std::memory_order_acquire)};
            if (s.seq.load(std::memory_order_acquire) != before)
                continue;
            if (valid && out)
                *out = b;
            return valid;
        }
    }
    void reset()
    {
        for (slot& s : slots_) {
            s.seq.store(0, std::memory_order_relaxed);
            s.valid.store(0, std::memory_order_relaxed);
            for (std::atomic<uint32_t>* w : {&s.location, &s.offset, &s.pitch, &s.width, &s.height})
                w->store(0, std::memory_order_relaxed);
        }
    }

private:
    struct slot {
        std::atomic<uint32_t> seq{0};
        std::atomic<uint32_t> valid{0};
        std::atomic<uint32_t> location{0}, offset{0}, pitch{0}, width{0}, height{0};
    };
    slot slots_[8];
};

// The draw engine keeps its own records (rsx_engine_entry.cpp).
struct alt_state {
    display_buffers live_buffers;
    std::atomic<int> live_enabled{-1};   // -1 not read yet
    // Bit id: buffer id was recorded since the live-draw renderer last took it.
    std::atomic<uint32_t> live_pending{0};
};
alt_state s_alt;

void alt_reset()
{
    s_alt.live_buffers.reset();
    s_alt.live_enabled.store(-1, std::memory_order_relaxed);
    s_alt.live_pending.store(0, std::memory_order_relaxed);
}

// The live-draw renderer keeps its own record of the display buffers (what
// its present, resolves and evictions read and write, on the method side). The
// title registers buffers on its own thread, so the record is never written
// there: the method side copies each buffer recorded since it last looked, in
// its own turn, before the method or 2D hand-off that may read it. Left
// pending while the renderer does not run.
void take_display_buffers()
{
    if (!s_alt.live_pending.load(std::memory_order_relaxed)) [[likely]]
        return;
    ld_state& g = ld_g();
    if (!g.initialised)
        return;
    ld_guest_scope turn;
    const uint32_t ids = s_alt.live_pending.exchange(0, std::memory_order_acq_rel);
    for (uint32_t id = 0; id < LD_DISPLAY_BUFFERS; ++id) {
        rsx_alt_display_buffer b{};
        if ((ids >> id & 1) && s_alt.live_buffers.get(id, &b))
            g.display_buffers[id] = {b.location, b.offset, b.pitch, b.width, b.height,
                                     b.width && b.height ? 1u : 0u, 0};
    }
}

// The hand-offs to the live-draw renderer, which start-up never starts (only
// the tests' fixture does). Before it runs every method is dropped here, so
// the method entry reads its switches at the first method of a started
// renderer, whose debug layer they depend on. A blit the renderer does not
// take answers 0; the command processor makes its CPU copy in guest memory
// whatever the answer.
void live_method(uint32_t method, uint32_t data)
{
    if (!ld_g().initialised)
        return;
    take_display_buffers();
    rsx_live_draw_method(method, data);
}
int live_blit(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t dst_location,
              uint32_t dst_offset, uint32_t dst_pitch, uint32_t width, uint32_t height)
{
    if (!ld_g().initialised)
        return 0;
    take_display_buffers();
    return rsx_live_draw_blit(src_location, src_offset, src_pitch, dst_location, dst_offset, dst_pitch, width,
                              height);
}
int live_resolve_blit(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t ds_dx, uint32_t dt_dy,
                      uint32_t dst_location, uint32_t dst_offset, uint32_t dst_pitch, uint32_t clip_x, uint32_t clip_y,
                      uint32_t out_width, uint32_t out_height)
{
    if (!ld_g().initialised)
        return 0;
    take_display_buffers();
    return rsx_live_draw_resolve_blit(src_location, src_offset, src_pitch, ds_dx, dt_dy, dst_location, dst_offset,
                                      dst_pitch, clip_x, clip_y, out_width, out_height);
}
void live_note_resolve(uint32_t src_location, uint32_t src_offset, uint32_t dst_location, uint32_t dst_offset)
{
    if (!ld_g().initialised)
        return;
    take_display_buffers();
    rsx_live_draw_note_resolve(src_location, src_offset, dst_location, dst_offset);
}

} // namespace

HOST_STATE_UNIT(rsx_alt_entry, host_floor::renderer, alt_reset);

int rsx_live_draw_enabled()
{
    int on = s_alt.live_enabled.load(std::memory_order_acquire);
    if (on < 0) {
        const host_switch& sw = gcm_switch_rsx_live_draw();
        on = sw.on() && sw.first_char() != '0' ? 1 : 0;
        s_alt.live_enabled.store(on, std::memory_order_release);
    }
    return on;
}

void rsx_live_draw_set_display_buffer(uint32_t id, uint32_t location, uint32_t offset, uint32_t pitch,
                                      uint32_t width, uint32_t height)
{
    if (id > 7)
        return;
    const rsx_alt_display_buffer b{location, offset, pitch, width, height};
    s_alt.live_buffers.set(id, b);
    s_alt.live_pending.fetch_or(1u << id, std::memory_order_release);
    host_log(rsx_alt_log_live_draw, "display buffer %u = loc%u:0x%08X pitch=%u %ux%u\n", id, location, offset, pitch,
             width, height);
}

bool rsx_live_draw_display_buffer(uint32_t id, rsx_alt_display_buffer* out)
{
    return s_alt.live_buffers.get(id, out);
}

void rsx_live_draw_replay_display_buffers()
{
    uint32_t ids = 0;
    for (uint32_t id = 0; id < LD_DISPLAY_BUFFERS; ++id)
        ids |= rsx_live_draw_display_buffer(id, nullptr) ? 1u << id : 0;
    s_alt.live_pending.fetch_or(ids, std::memory_order_release);
}

void rsx_live_draw_take_display_buffers()
{
    take_display_buffers();
}

void rsx_alt_install_hooks()
{
    gcm_alt_renderer_hooks& h = g_gcm_alt_hooks;
    h.draw_engine_enabled = rsx_draw_engine_enabled;
    h.draw_engine_method = rsx_draw_engine_method;
    h.draw_engine_note_flip = rsx_draw_engine_note_flip;
    h.draw_engine_set_display_buffer = rsx_draw_engine_set_display_buffer;
    h.live_draw_enabled = rsx_live_draw_enabled;
    h.live_draw_method = live_method;
    h.live_draw_set_display_buffer = rsx_live_draw_set_display_buffer;
    h.draw_engine_guest_read = rsx_draw_engine_guest_read;
    h.draw_engine_guest_wrote = rsx_draw_engine_guest_wrote;
    h.live_draw_blit = live_blit;
    h.live_draw_resolve_blit = live_resolve_blit;
    h.live_draw_note_resolve = live_note_resolve;
}
