#pragma once
// The live-draw renderer's present, its timing ring and shutdown, and movie
// mode with the interface compositor.
//
// A flip presents the colour surface behind the flipped display buffer: copied
// into the swap chain's back buffer when its size and format match, drawn
// scaled into it otherwise, then presented with vertical sync. Each present is
// timed into a ring of 16384 records that any thread may read while the
// presenting thread writes (a sequence word per record). A host thread that
// plays a movie presents its frames through rsx_live_draw_present_rgba under
// the method entry's exclusion; with RSX_MOVIE_COMPOSITE_UI the title's light
// interface text, captured at each guest flip, is blended over every frame.
//
// Threads: rsx_live_draw_present and the capture run on the method side (the
// flip sink); the movie entry points on a host thread; the fps query and the
// timing reads on any thread.

#include <cstdint>

struct ld_state;

// ---- Present ---------------------------------------------------------------------------

// Presents after a flip of display buffer `buffer` (the flip sink calls it
// outside movie mode). Does nothing before start-up or after a fatal failure.
void rsx_live_draw_present(uint32_t buffer);

// The surface slot a flip of `buffer` shows: the slot holding the display
// buffer's memory, else the slot its last noted resolve named; -1 when neither
// applies (the present then falls back to the current colour target).
int32_t ld_present_scanout_slot(const ld_state& g, uint32_t buffer);

// How a surface reaches the back buffer: a whole-resource copy needs the back
// buffers' size and format, anything else is drawn scaled over the whole back
// buffer (stretching to the display size).
enum class ld_present_route : uint8_t { copy, scaled };
ld_present_route ld_present_route_for(uint32_t surface_width, uint32_t surface_height, uint32_t surface_format,
                                      uint32_t display_width, uint32_t display_height);

// The four ring offsets and the two descriptor table counters return to 0
// (after a flush: the GPU has read everything they name).
void ld_restart_rings(ld_state& g);
// Starts the next frame: the rings and tables as above and the depth-cleared
// mark return to 0; with `recycles` also the frame's constant-ring recycle
// counter.
void ld_frame_restart(ld_state& g, bool recycles);

// ---- Present timing --------------------------------------------------------------------

inline constexpr uint32_t LD_PRESENT_RING = 16384;

// One present as the ring keeps it. Times in 100-ns units; the thread fields
// are filled only with RSX_SCHEDULE_DIAG.
struct ld_present_sample {
    uint64_t present_id;   // 1-based
    uint32_t guest_frame;
    int64_t counter;       // host_clock ticks (ld_g().ctr.qpc_frequency per second)
    uint64_t process_kernel_100ns, process_user_100ns;
    uint64_t thread_kernel_100ns, thread_user_100ns;
    uint32_t thread_id;
};

// Records a present of guest frame `frame` now; the frame numbered 2293
// writes the CSV at once.
void ld_present_measure_record(uint32_t frame);
// The same with a given counter value (tests feed a synthetic clock).
void ld_present_measure_record_at(uint32_t frame, int64_t counter);
// Writes the timing CSV "scratch/present_qpc_<pid>.csv" once per run (the
// first call that finds a present decides; later calls do nothing).
void ld_present_measure_dump();
void rsx_live_draw_dump_present_samples();
// Frames per second over the recent presents (at most 30 s, or 15 s once 30
// intervals are taken); 0 when unknown.
double rsx_live_draw_get_present_fps();
// A consistent copy of the record of present `present_id`; false when the
// ring no longer (or does not yet) hold it, or a write raced the read.
bool ld_present_sample_read(uint64_t present_id, ld_present_sample* out);
// Presents recorded since start-up.
uint64_t ld_present_total();

// ---- Shutdown --------------------------------------------------------------------------

// Writes the timing CSV, flushes, and releases every object the renderer holds
// (pipelines, shader blobs, textures, surfaces, zeta slots, the compositor's
// buffers, rings, heaps, back buffers, swap chain, list, allocator, queue,
// fence, device), closes the recording pipe and zeroes the record, so a later
// rsx_live_draw_init starts clean. Nothing before start-up.
void rsx_live_draw_shutdown();

// ---- Recording (LD_RECORD) -------------------------------------------------------------

// True while presents are piped to the encoder. The encoder is started at the
// first present with an argument vector (the value of LD_RECORD is one
// argument, never parsed by a shell); when it stops reading, the recording
// ends and the run goes on.
bool ld_record_active();
// Frames written to the encoder since start-up.
uint64_t ld_record_frames();

// ---- Movie mode and the interface compositor -------------------------------------------

// Movie mode on (non-zero) or off; a host entry point.
void rsx_live_draw_set_movie_mode(int on);
// Presents one movie frame of width x height RGBA8 pixels (rows packed); a
// host entry point. Cropped to the display size; a narrower frame leaves the
// rest of the back buffer as it was.
void rsx_live_draw_present_rgba(const uint8_t* pixels, uint32_t width, uint32_t height);
// 1 when the compositor's buffers exist or were made, else 0.
int ld_movie_overlay_ensure();
// The flip sink's capture in movie mode with the compositor: reads the current
// colour surface back (only the part overlapping the display, and only an
// RGBA8 surface), builds the coverage mask and advances the frame.
void ld_movie_capture_overlay();

// The compositor's CPU halves, on plain arrays so tests and benchmarks reach
// them without a device.
//
// Builds the width x height coverage mask from the captured interface (RGBA8,
// rows of width x 4 bytes): light, nearly grey pixels of the lower middle
// region, plus a one-value halo when accepted. True when accepted; *glyphs and
// *area (when given) the glyph pixels found and the region's size.
bool ld_overlay_build_mask(const uint8_t* rgba, uint8_t* mask, uint32_t width, uint32_t height, uint64_t* glyphs,
                           uint64_t* area);
// Blends the captured interface over `rows` rows of `columns` movie pixels
// (rows `pitch` bytes apart, in place). The overlay arrays are `overlay_width`
// pixels wide.
void ld_overlay_blend(uint8_t* frame, uint32_t pitch, uint32_t columns, uint32_t rows, const uint8_t* overlay_rgba,
                      const uint8_t* mask, uint32_t overlay_width);
