#pragma once
// The texture cache: the textures recorded draws sample, read from guest
// memory, decoded and held in 256 slots, and uploaded again only when their
// bytes change. A slot is checked at most once per frame (the slot's validated
// flag and a memo answer every later request of the frame); the check hashes
// small one- and two-byte textures whole and samples about 1,024 words of any
// other. Uploads stage into a 64 MiB upload ring mapped once, one 32 MiB half
// per command allocator, or into the slot's own upload buffer when the half is
// full, and are copied on the frame's command list before the batch's draws.
// Replaced resources and upload buffers go through the renderer's deferred
// release; one it has no room for is kept here and offered again every frame.
//
// The device, the command list, the view heap, the frame index and the
// deferred release come from rsx_gpu(). Frame-clock thread only, unlocked.
//
// Guest sizes are checked before anything is made: every byte the request
// reads (hash, mip tail, levels, six faces one stride apart) lies in the guest
// space or the request fails with a line, and a texture whose staged size
// passes RSX_TEX_FOOTPRINT_CAP fails too, since the host allocations follow
// the guest's sizes (a six-face 4096-square 128-bit texture is 1.5 GiB).

#include <cstdint>

struct gpu_resource;

inline constexpr uint32_t RSX_TEX_CACHE_SLOTS = 256;
inline constexpr uint32_t RSX_TEX_NO_SLOT = 0xFFFFFFFFu;
inline constexpr uint32_t RSX_TEX_MEMO_ENTRIES = 1024;
inline constexpr uint64_t RSX_TEX_RING_BYTES = 64ull << 20;
inline constexpr uint64_t RSX_TEX_RING_HALF = RSX_TEX_RING_BYTES / 2;
inline constexpr uint64_t RSX_TEX_RING_ALIGN = 512;
// The largest staged size (all levels and faces, with the layer's row
// alignment) a request may have: twice the console's 256 MiB of video memory,
// as decoding 16-bit colour to RGBA8 doubles a texture. Larger ones fail.
inline constexpr uint64_t RSX_TEX_FOOTPRINT_CAP = 512ull << 20;
// Replays a replaced resource waits before its release.
inline constexpr uint64_t RSX_TEX_DEFER_FRAMES = 6;

struct tex_cache_slot {
    gpu_resource* resource;    // null: the slot is empty
    gpu_resource* upload;      // the slot's own upload buffer, used when the ring half is full
    uint32_t data_address;     // where level 0 was last read
    uint32_t width;
    uint32_t height;
    uint32_t format;           // the format byte as requested, flags included
    uint32_t pitch;
    uint32_t hash;             // content hash of level 0 and the mip tail
    uint32_t cube;
    uint32_t key_address;      // the address the texture was requested with
    uint32_t validated;        // checked or filled in the current frame
    uint32_t last_used;        // low 32 bits of the frame count at the last request
    uint32_t rep_width;        // replacement in the resource; 0: none
    uint32_t rep_height;
    uint32_t rep_mips;
    uint32_t rep_format;
    uint64_t rep_bytes;
    uint32_t mip_count;        // levels in the resource (0 while a replacement is in it)
    uint32_t mip_tail_offset;  // from the data address to level 1; 0: no tail
    uint32_t mip_tail_length;  // from level 1 to the end of the last level
    uint64_t upload_size;
    const void* pending_replacement;
};

// Content-check and upload statistics; times are host_clock nanoseconds.
struct rsx_tex_check_stats {
    uint64_t sparse_hashes;
    uint64_t sparse_ns;
    uint64_t dense_hashes;
    uint64_t dense_ns;
    uint64_t dense_bytes;
    uint64_t changed;
    uint64_t uploads;
    uint64_t evictions;
    uint64_t upload_ns;   // time of the requests that uploaded
};

struct rsx_tex_cache {
    tex_cache_slot slots[RSX_TEX_CACHE_SLOTS];
    int16_t memo[RSX_TEX_MEMO_ENTRIES];   // slot + 1; 0: empty
    gpu_resource* ring;                   // the upload ring; null until first needed
    uint32_t ring_refused;                // its creation or mapping failed: own buffers from then on
    uint8_t* ring_map;
    uint64_t ring_used[2];                // byte cursor of each half
    rsx_tex_check_stats stats;
    uint64_t budget_frame;                // TEX_BUDGET's frame and its requests so far
    uint32_t budget_used;
    uint32_t change_lines;                // "[TEXCHG]" lines printed
    uint32_t kept;                        // objects the deferred release had no room for
    // The request switches as the frame's first request read them
    // (switch_read 0: not yet in this frame), so that its repeats read none.
    uint32_t switch_read;
    int32_t budget;                       // TEX_BUDGET
    uint32_t memo_on;                     // RSX_TEX_MEMO
    uint32_t nocache;                     // TEX_NOCACHE
    int64_t change_log;                   // RSX_TEX_CHG_LOG
    uint32_t speed;                       // RSX_SPEED_CHECK above 0
    uint32_t tex_remap;                   // TEX_REMAP nonzero
    // RSX_SPEED_CHECK: memo answers checked against a lookup without the
    // memo, and the checks that answered another slot (never zeroed).
    uint64_t speed_checks;
    uint64_t speed_mismatches;
    // The key address of the 512-square texture the content test identified
    // (0: none), and the unit word the binding last bound it with, whose
    // texture the test skips.
    uint32_t duck_off;
    uint32_t duck_raw;
    // The diagnostics' memory: "[mips]" keys and "[TEXREMAP]" and "[TEXUP]" lines.
    uint32_t mip_keys[128];
    uint32_t mip_key_n;
    uint32_t remap_lines;
    uint32_t texup_lines;
    // TEX_AVGDBG, TEX_HILITE and TEX_MARKEMPTY as the frame read them, the
    // face addresses "[TEXAVG]" named and the lines of the other two.
    uint32_t avgdbg;
    uint32_t hilite;
    uint32_t markempty;
    uint32_t avg_faces[64];
    uint32_t avg_face_n;
    uint32_t hilite_lines;
    uint32_t empty_lines;
};

// The cache as it stands, for the renderer's binding and reports and for tests.
const rsx_tex_cache& rsx_tex_cache_view();

// The slot holding the texture at guest `address` (level 0, face 0), or
// RSX_TEX_NO_SLOT when none can be provided: a zero argument, no guest memory,
// device, command list or view heap, the frame's budget spent, every slot used
// in this frame, bytes outside the guest space, a staged size past the cap, or
// a failed creation, staging or decode. `levels` is the unit's mip count,
// `pitch` its row pitch. The copies go into the context's command list, which
// must be open.
uint32_t vp_upload_tex_slot(uint32_t address, uint32_t width, uint32_t height, uint32_t format, uint32_t cube,
                            uint32_t levels, uint32_t pitch);

// The binding's unit word of the texture the content test identified; the
// test skips the texture of that key address.
void tex_cache_note_duck_raw(uint32_t raw);

// The dense content hash of n bytes.
uint32_t tex_csum_dense(const uint8_t* data, uint64_t n);
// The sparse content hash: FNV-1a over about 1,024 little-endian words.
uint32_t tex_csum_sparse(const uint8_t* data, uint64_t n);
// Counts one content check.
void texperf_csum(bool dense, uint64_t length, uint64_t ns, bool unchanged);
// The statistics since the last call, and zeroes them.
rsx_tex_check_stats tex_cache_take_stats();

// The renderer's shutdown, after its last GPU wait: releases every resource,
// upload buffer and kept object and the ring.
void tex_cache_release_all();
