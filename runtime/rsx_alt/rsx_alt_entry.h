#pragma once
// The alternative renderers' entry points that the command processor calls
// (installed into its hook table, gcm_alt_renderers.h, at start-up): their
// enable checks, display-buffer records and flip note, and the method, blit and
// coherence hand-offs. Start-up starts neither renderer, so the draw engine
// answers "off" (it answers only once a back end is installed; its entry points
// are in rsx_engine_state.h) and the live-draw renderer's switch follows
// RSX_LIVE_DRAW. The live-draw hand-offs reach the renderer's method entry,
// blits and resolves once it is started (rsx_live_draw.h; only tests start
// it) and return at once (a blit answering 0) before; the display-buffer
// records and the live-draw renderer's log line of each are kept either way.

#include <cstdint>

// A display buffer as the title registered it; location 0 local memory.
struct rsx_alt_display_buffer {
    uint32_t location, offset, pitch, width, height;
};

// 0 while no back end is installed, which start-up never does; then
// CORVANE_RSX_ENGINE ("dispatch") or the installed default, decided once
// (rsx_engine_state.cpp).
int rsx_draw_engine_enabled();
void rsx_draw_engine_set_display_buffer(uint32_t id, uint32_t location, uint32_t offset, uint32_t pitch,
                                        uint32_t width, uint32_t height);   // an id above 7 is ignored
void rsx_draw_engine_note_flip(uint32_t id);                               // records id & 7
uint32_t rsx_draw_engine_current_display_buffer();
// 1 when RSX_LIVE_DRAW is set and does not begin with '0'; read once.
int rsx_live_draw_enabled();
// Records the buffer (an id above 7 is ignored) and logs it. The live-draw
// renderer's own record takes it on the method side: at the next method or 2D
// hand-off once the renderer runs, or rsx_live_draw_take_display_buffers.
void rsx_live_draw_set_display_buffer(uint32_t id, uint32_t location, uint32_t offset, uint32_t pitch,
                                      uint32_t width, uint32_t height);
// Offers every buffer recorded so far again, for a live-draw renderer started
// after an earlier one took them.
void rsx_live_draw_replay_display_buffers();
// On the method side, outside its turn: copies the buffers recorded since the
// last take into the running live-draw renderer's record (nothing, and they
// stay offered, while it does not run).
void rsx_live_draw_take_display_buffers();

// The records, read from any thread while the title's thread writes them: true
// and a whole record (never a mix of two writes) when buffer id was set.
bool rsx_draw_engine_display_buffer(uint32_t id, rsx_alt_display_buffer* out);
bool rsx_live_draw_display_buffer(uint32_t id, rsx_alt_display_buffer* out);

// Fills the command processor's hook table.
void rsx_alt_install_hooks();
