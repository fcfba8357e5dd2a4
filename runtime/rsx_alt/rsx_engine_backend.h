#pragma once
// The draw engine's back-end table: the only way the engine reaches a GPU (or
// a capture tool). A back end fills one table and installs it; the engine
// calls the slots on the command processor's thread, one call at a time, with
// the table's context first.
//
// Handles are u32 values the back end chooses; 0 means none or failure.
// Slots marked optional may be empty and the engine adapts. Of the others,
// init, shutdown, finish, target_write and target_read are skipped when empty;
// the rest must be present.
//
// Engine format codes of colour targets: 3 = four 8-bit channels (4 bytes a
// pixel), 10 = four half floats (8 bytes), 11 = one 32-bit float (4 bytes),
// 12 = four 32-bit floats (16 bytes).
//
// Pointers the engine passes (pixels, constants, vertices, indices, HLSL) are
// valid only during the call; a back end that keeps data copies it.

#include <cstdint>

struct eng_render_state;        // the fixed-function state of one draw
struct eng_sampler;             // one texture unit's sampler description
struct rsx_vertex_layout_plan;  // runtime/rsx_alt/rsx_vertex_fetch.h

inline constexpr uint32_t ENG_BACKEND_SLOTS = 40;
inline constexpr uint32_t ENG_VERTEX_CONSTANT_BYTES = 8224;   // 512 x float4, position scale, position offset
inline constexpr uint32_t ENG_TEXTURE_UNITS = 16;
inline constexpr uint32_t ENG_VERTEX_TEXTURE_UNITS = 4;

// draw topologies
inline constexpr uint32_t ENG_TOPOLOGY_POINTS = 1;
inline constexpr uint32_t ENG_TOPOLOGY_LINES = 2;
inline constexpr uint32_t ENG_TOPOLOGY_LINE_STRIP = 3;
inline constexpr uint32_t ENG_TOPOLOGY_TRIANGLES = 4;

// clear_depth / clear_depth_rect mask bits
inline constexpr uint32_t ENG_CLEAR_DEPTH = 1;
inline constexpr uint32_t ENG_CLEAR_STENCIL = 2;

// finish modes
inline constexpr uint32_t ENG_FINISH_IDLE = 1;       // all submitted work complete on return
inline constexpr uint32_t ENG_FINISH_SHUTDOWN = 2;

struct eng_backend {
    void* ctx;

    // 1. Start-up; nonzero fails the engine's start.
    int (*init)(void* ctx, uint32_t width, uint32_t height);
    // 2.
    void (*shutdown)(void* ctx);
    // 3. ENG_FINISH_IDLE before read-backs, pass dumps and flushes;
    //    ENG_FINISH_SHUTDOWN at shutdown.
    void (*finish)(void* ctx, uint32_t mode);
    // 4. class_code: the texture layout's class plus 1 for classes 1 to 11,
    //    else 1; faces 1 or 6; remap: the texture's remap word; rsx_format:
    //    the format byte.
    uint32_t (*texture_create)(void* ctx, uint32_t class_code, uint32_t width, uint32_t height, uint32_t levels,
                               uint32_t faces, uint32_t remap, uint32_t rsx_format);
    // 5.
    void (*texture_upload)(void* ctx, uint32_t texture, uint32_t face, uint32_t level, uint32_t width,
                           uint32_t height, const void* pixels, uint32_t row_bytes, uint32_t rows);
    // 6.
    void (*texture_release)(void* ctx, uint32_t texture);
    // 7. pixels (null: undefined contents) in the format's layout, row_bytes apart.
    uint32_t (*target_create)(void* ctx, uint32_t format, uint32_t width, uint32_t height, const void* pixels,
                              uint32_t row_bytes);
    // 8.
    void (*target_release)(void* ctx, uint32_t target);
    // 9. pixels in R, G, B, A byte order.
    void (*target_write)(void* ctx, uint32_t target, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                         const void* pixels, uint32_t row_bytes);
    // 10. A handle that samples `texture` with the component remap (the low
    //     16 bits of the remap word) for that format byte.
    uint32_t (*texture_view)(void* ctx, uint32_t texture, uint32_t remap, uint32_t rsx_format);
    // 11.
    uint32_t (*depth_create)(void* ctx, uint32_t width, uint32_t height);
    // 12.
    void (*depth_release)(void* ctx, uint32_t depth);
    // 13. A texture holding the depth values as they are now.
    uint32_t (*depth_snapshot)(void* ctx, uint32_t depth, uint32_t width, uint32_t height);
    // 14. HLSL texts with vertex inputs ATTR0..ATTR15 (four floats each,
    //     `vertex_stride` bytes a vertex, as the layout places them) and the
    //     constant buffer VPConst at b0.
    uint32_t (*pipeline_create)(void* ctx, const char* vs_hlsl, const char* ps_hlsl, const eng_render_state* state,
                                const rsx_vertex_layout_plan* layout, uint32_t vertex_stride, uint32_t format,
                                uint32_t target_count);
    // 15.
    void (*pipeline_release)(void* ctx, uint32_t pipeline);
    // 16. count 1 to 4; depth 0 for none.
    void (*set_targets)(void* ctx, const uint32_t* targets, uint32_t count, uint32_t depth);
    // 17.
    void (*bind_pipeline)(void* ctx, uint32_t pipeline);
    // 18. ENG_VERTEX_CONSTANT_BYTES.
    void (*vertex_constants)(void* ctx, const void* data, uint32_t bytes);
    // 19.
    void (*pixel_constants)(void* ctx, const void* data, uint32_t bytes);
    // 20. ENG_TEXTURE_UNITS handles and samplers; bit i of mask: unit i bound.
    void (*bind_textures)(void* ctx, const uint32_t* textures, const eng_sampler* samplers, uint32_t mask);
    // 21. ENG_VERTEX_TEXTURE_UNITS handles and samplers.
    void (*bind_vertex_textures)(void* ctx, const uint32_t* textures, const eng_sampler* samplers, uint32_t mask);
    // 22.
    void (*set_viewport)(void* ctx, float x, float y, float width, float height);
    // 23.
    void (*set_scissor)(void* ctx, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    // 24.
    void (*set_stencil_ref)(void* ctx, uint32_t ref);
    // 25. Optional: when present the engine sends the RSX bounds instead of
    //     substituting a test against a depth snapshot.
    void (*set_depth_bounds)(void* ctx, float lower, float upper);
    // 26. Optional; depth_bits 16 or 24.
    void (*set_depth_bias)(void* ctx, float factor, float units, uint32_t depth_bits);
    // 27. ENG_TOPOLOGY_*; indices null (and index_count 0) for a plain draw.
    void (*draw)(void* ctx, uint32_t topology, const void* vertices, uint32_t vertex_count, uint32_t vertex_stride,
                 const uint32_t* indices, uint32_t index_count);
    // 28.
    void (*clear_color)(void* ctx, uint32_t target, float r, float g, float b, float a);
    // 29. mask: ENG_CLEAR_DEPTH, ENG_CLEAR_STENCIL.
    void (*clear_depth)(void* ctx, uint32_t depth, uint32_t mask, float depth_value, uint32_t stencil);
    // 30.
    void (*present)(void* ctx, uint32_t target);
    // 31. Pixels in R, G, B, A byte order, or four half floats for a format-10
    //     target, row_bytes apart.
    void (*target_read)(void* ctx, uint32_t target, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                        void* dst, uint32_t row_bytes);
    // 32. Optional; 0 on success.
    int (*depth_read)(void* ctx, uint32_t depth, uint32_t x, uint32_t y, uint32_t width, uint32_t height, float* dst,
                      uint32_t row_bytes);
    // 33. Optional: a texture holding a copy of the target's current contents.
    uint32_t (*target_copy)(void* ctx, uint32_t target);
    // 34, 35. Optional, both or neither: volume textures.
    uint32_t (*texture3d_create)(void* ctx, uint32_t class_code, uint32_t width, uint32_t height, uint32_t depth,
                                 uint32_t levels, uint32_t remap, uint32_t rsx_format);
    void (*texture3d_upload)(void* ctx, uint32_t texture, uint32_t slice, uint32_t level, uint32_t width,
                             uint32_t height, const void* pixels, uint32_t row_bytes);
    // 36. Optional and never called: its presence says texture_upload may
    //     upload a changed texture again into its existing handle.
    void (*texture_reupload)(void* ctx);
    // 37. Optional: a texture of the depth converted for the format byte
    //     (already ANDed with 0x9F).
    uint32_t (*depth_to_colour)(void* ctx, uint32_t depth, uint32_t width, uint32_t height, uint32_t rsx_format);
    // 38. Optional; without it limited colour clears become whole clears.
    void (*clear_color_rect)(void* ctx, uint32_t target, float r, float g, float b, float a, uint32_t x, uint32_t y,
                             uint32_t width, uint32_t height);
    // 39. Optional; without it limited depth clears become whole clears.
    void (*clear_depth_rect)(void* ctx, uint32_t depth, uint32_t mask, float depth_value, uint32_t stencil,
                             uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    // 40. Optional: the constant colour of blend factors 0x8001 to 0x8004
    //     (register 0x031C, A8R8G8B8, as rsx_blend_factor_color gives it: its
    //     alpha in all four channels when only the constant alpha is used),
    //     as R, G, B, A in [0, 1]. Without it those factors take the back
    //     end's default colour.
    void (*set_blend_color)(void* ctx, float r, float g, float b, float a);
};

static_assert(sizeof(eng_backend) == sizeof(void*) * (1 + ENG_BACKEND_SLOTS), "one pointer a slot");
