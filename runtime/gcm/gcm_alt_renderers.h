#pragma once
// The alternative renderers' enable checks and notifications. Neither renderer
// is started in this build: nothing installs these hooks, and an empty hook
// answers "off" or does nothing.

#include <cstdint>

struct gcm_alt_renderer_hooks {
    int (*draw_engine_enabled)();
    void (*draw_engine_method)(uint32_t method, uint32_t data);
    void (*draw_engine_note_flip)(uint32_t id);
    void (*draw_engine_set_display_buffer)(uint32_t id, uint32_t location, uint32_t offset, uint32_t pitch,
                                           uint32_t width, uint32_t height);
    int (*live_draw_enabled)();
    void (*live_draw_method)(uint32_t method_and_subchannel, uint32_t data);
    void (*live_draw_set_display_buffer)(uint32_t id, uint32_t location, uint32_t offset, uint32_t pitch,
                                         uint32_t width, uint32_t height);
    // The CPU blit's hand-offs. Locations: 1 main memory, 0 local memory; widths
    // in pixels (4-byte pixels for the draw engine's coherence calls).
    void (*draw_engine_guest_read)(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t rows);
    void (*draw_engine_guest_wrote)(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width,
                                    uint32_t rows);
    int (*live_draw_blit)(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t dst_location,
                          uint32_t dst_offset, uint32_t dst_pitch, uint32_t width, uint32_t height);
    int (*live_draw_resolve_blit)(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t ds_dx,
                                  uint32_t dt_dy, uint32_t dst_location, uint32_t dst_offset, uint32_t dst_pitch,
                                  uint32_t clip_x, uint32_t clip_y, uint32_t out_width, uint32_t out_height);
    void (*live_draw_note_resolve)(uint32_t src_location, uint32_t src_offset, uint32_t dst_location,
                                   uint32_t dst_offset);
};
extern gcm_alt_renderer_hooks g_gcm_alt_hooks;

inline bool gcm_draw_engine_enabled()
{
    return g_gcm_alt_hooks.draw_engine_enabled && g_gcm_alt_hooks.draw_engine_enabled() != 0;
}
inline bool gcm_live_draw_enabled()
{
    return g_gcm_alt_hooks.live_draw_enabled && g_gcm_alt_hooks.live_draw_enabled() != 0;
}
