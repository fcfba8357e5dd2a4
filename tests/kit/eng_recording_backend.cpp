// The draw engine's recording back end (eng_recording_backend.h).
#include "tests/kit/eng_recording_backend.h"

#include <algorithm>
#include <cstring>

namespace {

// Recovers the recorder from the table's context pointer, which eng_recorder_init points at the
// recorder itself.
eng_recorder* R(void* ctx)
{
    return static_cast<eng_recorder*>(ctx);
}

// Bit number `slot` of the mask makes that slot fail: a mask of 0x20 fails slot 5 alone. Slots
// that do not ask here ignore their bit.
bool fails(eng_recorder* r, uint32_t slot)
{
    return (r->fail_mask >> slot & 1) != 0;
}

// Appends the call and returns a reference so the slot can add bytes, indices or a result. The
// reference is good only until the next record(), because the list may reallocate as it grows.
eng_call& record(eng_recorder* r, uint32_t slot, std::vector<uint32_t> u, std::vector<float> f = {})
{
    eng_call c;
    c.slot = slot;
    c.u = std::move(u);
    c.f = std::move(f);
    r->calls.push_back(std::move(c));
    return r->calls.back();
}

// Takes a copy, so a test can check the data after the caller has reused its buffer. A null
// pointer or a zero length leaves the call's bytes empty.
void copy_bytes(eng_call& c, const void* p, uint64_t n)
{
    if (p && n)
        c.bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// Zero means failure, and a failed create uses up no number. One counter serves all kinds of
// object, so a texture and a target do not share a handle. The handle is also kept in the call as
// its result.
uint32_t new_handle(eng_recorder* r, eng_call& c, uint32_t slot)
{
    c.result = fails(r, slot) ? 0 : r->next_handle++;
    return c.result;
}

// Rows are tightly packed and start zeroed: 4 x 2 pixels of 4 bytes take 32 bytes. The 64-bit
// product keeps large sizes from wrapping.
eng_picture make_picture(uint32_t format, uint32_t w, uint32_t h, uint32_t texel)
{
    eng_picture p;
    p.format = format;
    p.width = w;
    p.height = h;
    p.texel = texel;
    p.pixels.assign(uint64_t(w) * h * texel, 0);
    return p;
}

// Copies a rectangle between a picture and caller rows, clipped to the picture.
void rect_copy(eng_picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t* rows, uint32_t row_bytes,
               bool into_picture)
{
    // Clipping only shortens the copy: with x = 6 and w = 4 in a picture 8 wide, columns 6 and 7
    // are copied and the last two pixels of the caller's row are left alone.
    for (uint32_t j = 0; j < h && y + j < p.height; ++j)
        for (uint32_t i = 0; i < w && x + i < p.width; ++i) {
            // The picture has no row padding while the caller's rows lie row_bytes apart. In a
            // picture 8 wide with 4-byte texels, pixel (2, 1) is at (8 + 2) * 4 = 40.
            uint8_t* px = p.pixels.data() + (uint64_t(y + j) * p.width + x + i) * p.texel;
            uint8_t* other = rows + uint64_t(j) * row_bytes + uint64_t(i) * p.texel;
            if (into_picture)
                std::memcpy(px, other, p.texel);
            else
                std::memcpy(other, px, p.texel);
        }
}

// Encodes the colour once in the picture's format and stamps it over the clipped rectangle. A
// format other than the three handled here is filled with zeros.
void fill_colour(eng_picture& p, float r, float g, float b, float a, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    uint8_t texel[16] = {};
    const float c[4] = {r, g, b, a};
    if (p.format == ENG_FMT_RGBA8) {
        // Clamps, then rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 2.0 gives 255.
        for (int k = 0; k < 4; ++k)
            texel[k] = uint8_t(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
    } else if (p.format == ENG_FMT_R32F) {
        std::memcpy(texel, &r, 4);
    } else if (p.format == ENG_FMT_RGBA32F) {
        std::memcpy(texel, c, 16);
    }
    for (uint32_t j = y; j < y + h && j < p.height; ++j)
        for (uint32_t i = x; i < x + w && i < p.width; ++i)
            std::memcpy(p.pixels.data() + (uint64_t(j) * p.width + i) * p.texel, texel, p.texel);
}

// Here 0 is success and 1 failure, the reverse of the create slots, where 0 is the failed handle.
int init(void* ctx, uint32_t w, uint32_t h)
{
    eng_call& c = record(R(ctx), ENG_SLOT_INIT, {w, h});
    c.result = fails(R(ctx), ENG_SLOT_INIT) ? 1 : 0;
    return int(c.result);
}
void shutdown(void* ctx)
{
    record(R(ctx), ENG_SLOT_SHUTDOWN, {});
}
void finish(void* ctx, uint32_t mode)
{
    record(R(ctx), ENG_SLOT_FINISH, {mode});
}
// Textures exist only as handles and logged calls; pixel contents are simulated for targets and
// depth buffers alone.
uint32_t texture_create(void* ctx, uint32_t cls, uint32_t w, uint32_t h, uint32_t levels, uint32_t faces,
                        uint32_t remap, uint32_t fmt)
{
    eng_call& c = record(R(ctx), ENG_SLOT_TEXTURE_CREATE, {cls, w, h, levels, faces, remap, fmt});
    return new_handle(R(ctx), c, ENG_SLOT_TEXTURE_CREATE);
}
void texture_upload(void* ctx, uint32_t t, uint32_t face, uint32_t level, uint32_t w, uint32_t h, const void* px,
                    uint32_t row_bytes, uint32_t rows)
{
    eng_call& c = record(R(ctx), ENG_SLOT_TEXTURE_UPLOAD, {t, face, level, w, h, row_bytes, rows});
    // The size comes from `rows`, not from h, so the two may differ.
    copy_bytes(c, px, uint64_t(row_bytes) * rows);
}
void texture_release(void* ctx, uint32_t t)
{
    record(R(ctx), ENG_SLOT_TEXTURE_RELEASE, {t});
}
uint32_t target_create(void* ctx, uint32_t fmt, uint32_t w, uint32_t h, const void* px, uint32_t row_bytes)
{
    eng_recorder* r = R(ctx);
    // The pointer is logged as a 1 or 0 flag, which tells a create with initial pixels from one
    // without.
    eng_call& c = record(r, ENG_SLOT_TARGET_CREATE, {fmt, w, h, row_bytes, px ? 1u : 0u});
    copy_bytes(c, px, uint64_t(row_bytes) * h);
    const uint32_t handle = new_handle(r, c, ENG_SLOT_TARGET_CREATE);
    // A create made to fail stays in the log with its bytes but gets no picture, so later writes
    // to handle 0 find nothing.
    if (handle) {
        // A format with no known texel size is stored with 4 bytes per pixel.
        eng_picture p = make_picture(fmt, w, h, eng_format_bytes(fmt) ? eng_format_bytes(fmt) : 4);
        if (px)
            rect_copy(p, 0, 0, w, h, const_cast<uint8_t*>(static_cast<const uint8_t*>(px)), row_bytes, true);
        r->targets[handle] = std::move(p);
    }
    return handle;
}
// Drops the picture but not the log entries, so pixels must be checked before the release.
void target_release(void* ctx, uint32_t t)
{
    record(R(ctx), ENG_SLOT_TARGET_RELEASE, {t});
    R(ctx)->targets.erase(t);
}
void target_write(void* ctx, uint32_t t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const void* px,
                  uint32_t row_bytes)
{
    eng_call& c = record(R(ctx), ENG_SLOT_TARGET_WRITE, {t, x, y, w, h, row_bytes});
    copy_bytes(c, px, uint64_t(row_bytes) * h);
    // A write to an unknown handle is logged and otherwise ignored.
    auto it = R(ctx)->targets.find(t);
    if (it != R(ctx)->targets.end())
        rect_copy(it->second, x, y, w, h, const_cast<uint8_t*>(static_cast<const uint8_t*>(px)), row_bytes, true);
}
// The view gets a handle of its own and no entry among the targets, so the target's pixels cannot
// be read through it.
uint32_t texture_view(void* ctx, uint32_t t, uint32_t remap, uint32_t fmt)
{
    eng_call& c = record(R(ctx), ENG_SLOT_TEXTURE_VIEW, {t, remap, fmt});
    return new_handle(R(ctx), c, ENG_SLOT_TEXTURE_VIEW);
}
uint32_t depth_create(void* ctx, uint32_t w, uint32_t h)
{
    eng_recorder* r = R(ctx);
    eng_call& c = record(r, ENG_SLOT_DEPTH_CREATE, {w, h});
    const uint32_t handle = new_handle(r, c, ENG_SLOT_DEPTH_CREATE);
    // Holds one 4-byte float per pixel, starting at 0.0; there is no stencil storage.
    if (handle)
        r->depths[handle] = make_picture(0, w, h, 4);
    return handle;
}
void depth_release(void* ctx, uint32_t d)
{
    record(R(ctx), ENG_SLOT_DEPTH_RELEASE, {d});
    R(ctx)->depths.erase(d);
}
// Only a new handle is made; the depth values are not copied, so the snapshot has no contents to
// read back.
uint32_t depth_snapshot(void* ctx, uint32_t d, uint32_t w, uint32_t h)
{
    eng_call& c = record(R(ctx), ENG_SLOT_DEPTH_SNAPSHOT, {d, w, h});
    return new_handle(R(ctx), c, ENG_SLOT_DEPTH_SNAPSHOT);
}
uint32_t pipeline_create(void* ctx, const char* vs, const char* ps, const eng_render_state* state,
                         const rsx_vertex_layout_plan* layout, uint32_t stride, uint32_t fmt, uint32_t count)
{
    eng_call& c = record(R(ctx), ENG_SLOT_PIPELINE_CREATE, {stride, fmt, count});
    // Shader texts, state and layout are copied, so the caller's objects need not outlive the
    // call. A null text becomes an empty string, and a null state or layout leaves the call's
    // default.
    c.vs = vs ? vs : "";
    c.ps = ps ? ps : "";
    if (state)
        c.state = *state;
    if (layout)
        c.layout = *layout;
    return new_handle(R(ctx), c, ENG_SLOT_PIPELINE_CREATE);
}
void pipeline_release(void* ctx, uint32_t p)
{
    record(R(ctx), ENG_SLOT_PIPELINE_RELEASE, {p});
}
// The target handles go into the call's indices, while u holds the count and the depth handle.
void set_targets(void* ctx, const uint32_t* t, uint32_t count, uint32_t depth)
{
    eng_call& c = record(R(ctx), ENG_SLOT_SET_TARGETS, {count, depth});
    if (t)
        c.indices.assign(t, t + count);
}
void bind_pipeline(void* ctx, uint32_t p)
{
    record(R(ctx), ENG_SLOT_BIND_PIPELINE, {p});
}
void vertex_constants(void* ctx, const void* data, uint32_t bytes)
{
    copy_bytes(record(R(ctx), ENG_SLOT_VERTEX_CONSTANTS, {bytes}), data, bytes);
}
void pixel_constants(void* ctx, const void* data, uint32_t bytes)
{
    copy_bytes(record(R(ctx), ENG_SLOT_PIXEL_CONSTANTS, {bytes}), data, bytes);
}
// Shared by the pixel and vertex texture slots, which differ in slot number and unit count. All
// `units` entries are copied whatever the mask says, so a test must apply the mask itself.
void bind_units(void* ctx, uint32_t slot, uint32_t units, const uint32_t* t, const eng_sampler* s, uint32_t mask)
{
    eng_call& c = record(R(ctx), slot, {mask});
    if (t)
        c.indices.assign(t, t + units);
    if (s)
        c.samplers.assign(s, s + units);
}
void bind_textures(void* ctx, const uint32_t* t, const eng_sampler* s, uint32_t mask)
{
    bind_units(ctx, ENG_SLOT_BIND_TEXTURES, ENG_TEXTURE_UNITS, t, s, mask);
}
void bind_vertex_textures(void* ctx, const uint32_t* t, const eng_sampler* s, uint32_t mask)
{
    bind_units(ctx, ENG_SLOT_BIND_VERTEX_TEXTURES, ENG_VERTEX_TEXTURE_UNITS, t, s, mask);
}
void set_viewport(void* ctx, float x, float y, float w, float h)
{
    record(R(ctx), ENG_SLOT_SET_VIEWPORT, {}, {x, y, w, h});
}
void set_scissor(void* ctx, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    record(R(ctx), ENG_SLOT_SET_SCISSOR, {x, y, w, h});
}
void set_stencil_ref(void* ctx, uint32_t ref)
{
    record(R(ctx), ENG_SLOT_SET_STENCIL_REF, {ref});
}
void set_depth_bounds(void* ctx, float lo, float hi)
{
    record(R(ctx), ENG_SLOT_SET_DEPTH_BOUNDS, {}, {lo, hi});
}
void set_depth_bias(void* ctx, float factor, float units, uint32_t bits)
{
    // Integers and floats are kept apart, so `bits` is u[0] although it is the last argument.
    record(R(ctx), ENG_SLOT_SET_DEPTH_BIAS, {bits}, {factor, units});
}
// Nothing is rasterised: target and depth pictures stay as they were. The vertex and index data
// are copied, so three vertices of stride 16 add 48 bytes; without an index array the indices stay
// empty but index_count is still logged.
void draw(void* ctx, uint32_t topology, const void* v, uint32_t count, uint32_t stride, const uint32_t* idx,
          uint32_t index_count)
{
    eng_call& c = record(R(ctx), ENG_SLOT_DRAW, {topology, count, stride, index_count});
    copy_bytes(c, v, uint64_t(count) * stride);
    if (idx)
        c.indices.assign(idx, idx + index_count);
}
void clear_color(void* ctx, uint32_t t, float r, float g, float b, float a)
{
    record(R(ctx), ENG_SLOT_CLEAR_COLOR, {t}, {r, g, b, a});
    // Unlike a draw, a clear does change the picture, so its colour can be read back afterwards.
    auto it = R(ctx)->targets.find(t);
    if (it != R(ctx)->targets.end())
        fill_colour(it->second, r, g, b, a, 0, 0, it->second.width, it->second.height);
}
// Shared by the full and the rectangle clear. A mask without the depth bit changes nothing, as
// stencil values are only logged.
void fill_depth(eng_recorder* r, uint32_t d, uint32_t mask, float v, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    auto it = r->depths.find(d);
    if (it == r->depths.end() || !(mask & ENG_CLEAR_DEPTH))
        return;
    eng_picture& p = it->second;
    for (uint32_t j = y; j < y + h && j < p.height; ++j)
        for (uint32_t i = x; i < x + w && i < p.width; ++i)
            std::memcpy(p.pixels.data() + (uint64_t(j) * p.width + i) * 4, &v, 4);
}
void clear_depth(void* ctx, uint32_t d, uint32_t mask, float v, uint32_t stencil)
{
    record(R(ctx), ENG_SLOT_CLEAR_DEPTH, {d, mask, stencil}, {v});
    // The largest size stands for the whole buffer: from origin 0 the sum does not wrap, and the
    // picture's own bounds end the loops.
    fill_depth(R(ctx), d, mask, v, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
}
// Leaves just the handle in the log; the presented pixels are those of that target.
void present(void* ctx, uint32_t t)
{
    record(R(ctx), ENG_SLOT_PRESENT, {t});
}
void target_read(void* ctx, uint32_t t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, void* dst,
                 uint32_t row_bytes)
{
    record(R(ctx), ENG_SLOT_TARGET_READ, {t, x, y, w, h, row_bytes});
    auto it = R(ctx)->targets.find(t);
    // With an unknown handle or a null destination the caller's buffer stays untouched, and this
    // slot has no way to report it.
    if (it != R(ctx)->targets.end() && dst)
        rect_copy(it->second, x, y, w, h, static_cast<uint8_t*>(dst), row_bytes, false);
}
int depth_read(void* ctx, uint32_t d, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float* dst, uint32_t row_bytes)
{
    eng_recorder* r = R(ctx);
    eng_call& c = record(r, ENG_SLOT_DEPTH_READ, {d, x, y, w, h, row_bytes});
    auto it = r->depths.find(d);
    // A forced failure, an unknown buffer and a null destination all give 1, in the log as well as
    // to the caller, and write nothing.
    if (fails(r, ENG_SLOT_DEPTH_READ) || it == r->depths.end() || !dst) {
        c.result = 1;
        return 1;
    }
    rect_copy(it->second, x, y, w, h, reinterpret_cast<uint8_t*>(dst), row_bytes, false);
    return 0;
}
// The copy has a handle but no picture, so reading a pixel from it gives 0 whatever the source
// holds.
uint32_t target_copy(void* ctx, uint32_t t)
{
    eng_call& c = record(R(ctx), ENG_SLOT_TARGET_COPY, {t});
    return new_handle(R(ctx), c, ENG_SLOT_TARGET_COPY);
}
uint32_t texture3d_create(void* ctx, uint32_t cls, uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t remap,
                          uint32_t fmt)
{
    eng_call& c = record(R(ctx), ENG_SLOT_TEXTURE3D_CREATE, {cls, w, h, d, levels, remap, fmt});
    return new_handle(R(ctx), c, ENG_SLOT_TEXTURE3D_CREATE);
}
void texture3d_upload(void* ctx, uint32_t t, uint32_t slice, uint32_t level, uint32_t w, uint32_t h, const void* px,
                      uint32_t row_bytes)
{
    copy_bytes(record(R(ctx), ENG_SLOT_TEXTURE3D_UPLOAD, {t, slice, level, w, h, row_bytes}), px,
               uint64_t(row_bytes) * h);
}
void texture_reupload(void* ctx)
{
    record(R(ctx), ENG_SLOT_TEXTURE_REUPLOAD, {});
}
// No conversion takes place; like target_copy, this hands out a handle without contents.
uint32_t depth_to_colour(void* ctx, uint32_t d, uint32_t w, uint32_t h, uint32_t fmt)
{
    eng_call& c = record(R(ctx), ENG_SLOT_DEPTH_TO_COLOUR, {d, w, h, fmt});
    return new_handle(R(ctx), c, ENG_SLOT_DEPTH_TO_COLOUR);
}
void clear_color_rect(void* ctx, uint32_t t, float r, float g, float b, float a, uint32_t x, uint32_t y, uint32_t w,
                      uint32_t h)
{
    record(R(ctx), ENG_SLOT_CLEAR_COLOR_RECT, {t, x, y, w, h}, {r, g, b, a});
    auto it = R(ctx)->targets.find(t);
    if (it != R(ctx)->targets.end())
        fill_colour(it->second, r, g, b, a, x, y, w, h);
}
// Depth, mask and stencil come first in u, as in the full clear, followed by the rectangle.
void clear_depth_rect(void* ctx, uint32_t d, uint32_t mask, float v, uint32_t stencil, uint32_t x, uint32_t y,
                      uint32_t w, uint32_t h)
{
    record(R(ctx), ENG_SLOT_CLEAR_DEPTH_RECT, {d, mask, stencil, x, y, w, h}, {v});
    fill_depth(R(ctx), d, mask, v, x, y, w, h);
}
void set_blend_color(void* ctx, float r, float g, float b, float a)
{
    record(R(ctx), ENG_SLOT_SET_BLEND_COLOR, {}, {r, g, b, a});
}

} // namespace

// Starts the recorder afresh, dropping earlier calls, pictures and the fail mask, so a test sets
// its failures after this. The table keeps the recorder's own address: the recorder must stay in
// place, and a copy's table would still log into the first one.
void eng_recorder_init(eng_recorder* rec)
{
    *rec = eng_recorder{};
    eng_backend& t = rec->table;
    t.ctx = rec;
    t.init = init;
    t.shutdown = shutdown;
    t.finish = finish;
    t.texture_create = texture_create;
    t.texture_upload = texture_upload;
    t.texture_release = texture_release;
    t.target_create = target_create;
    t.target_release = target_release;
    t.target_write = target_write;
    t.texture_view = texture_view;
    t.depth_create = depth_create;
    t.depth_release = depth_release;
    t.depth_snapshot = depth_snapshot;
    t.pipeline_create = pipeline_create;
    t.pipeline_release = pipeline_release;
    t.set_targets = set_targets;
    t.bind_pipeline = bind_pipeline;
    t.vertex_constants = vertex_constants;
    t.pixel_constants = pixel_constants;
    t.bind_textures = bind_textures;
    t.bind_vertex_textures = bind_vertex_textures;
    t.set_viewport = set_viewport;
    t.set_scissor = set_scissor;
    t.set_stencil_ref = set_stencil_ref;
    t.set_depth_bounds = set_depth_bounds;
    t.set_depth_bias = set_depth_bias;
    t.draw = draw;
    t.clear_color = clear_color;
    t.clear_depth = clear_depth;
    t.present = present;
    t.target_read = target_read;
    t.depth_read = depth_read;
    t.target_copy = target_copy;
    t.texture3d_create = texture3d_create;
    t.texture3d_upload = texture3d_upload;
    t.texture_reupload = texture_reupload;
    t.depth_to_colour = depth_to_colour;
    t.clear_color_rect = clear_color_rect;
    t.clear_depth_rect = clear_depth_rect;
    t.set_blend_color = set_blend_color;
}

// Treats the table as an array of pointers and nulls the chosen ones, so a back end lacking some
// slots can be imitated. Slot numbers must therefore match the member order: with 8-byte pointers,
// slot 3 is at byte 24. Slot 0 and numbers past the end are skipped.
void eng_recorder_clear_slots(eng_recorder* rec, const std::vector<uint32_t>& slots)
{
    for (uint32_t s : slots)
        if (s >= 1 && s <= ENG_BACKEND_SLOTS)
            std::memset(reinterpret_cast<char*>(&rec->table) + s * sizeof(void*), 0, sizeof(void*));
}

// Keeps the order of the calls and their repeats, so whole sequences can be compared; an empty
// filter lets every call through.
std::vector<uint32_t> eng_recorder_slots(const eng_recorder& rec, const std::vector<uint32_t>& filter)
{
    std::vector<uint32_t> out;
    for (const eng_call& c : rec.calls)
        if (filter.empty() || std::find(filter.begin(), filter.end(), c.slot) != filter.end())
            out.push_back(c.slot);
    return out;
}

// The pointers lead into the recorder's own list, so they go stale once another call is recorded
// or the recorder is initialised again.
std::vector<const eng_call*> eng_recorder_calls(const eng_recorder& rec, uint32_t slot)
{
    std::vector<const eng_call*> out;
    for (const eng_call& c : rec.calls)
        if (c.slot == slot)
            out.push_back(&c);
    return out;
}

// Gives 0 for an unknown target or a point outside it, which looks the same as a zero pixel.
uint32_t eng_recorder_pixel(const eng_recorder& rec, uint32_t target, uint32_t x, uint32_t y)
{
    auto it = rec.targets.find(target);
    if (it == rec.targets.end() || x >= it->second.width || y >= it->second.height)
        return 0;
    uint32_t v;
    // Takes the first four bytes in host order: on a little-endian host opaque red in RGBA8 reads
    // 0xFF0000FF. For the float formats these are the bits of the red channel.
    std::memcpy(&v, it->second.pixels.data() + (uint64_t(y) * it->second.width + x) * it->second.texel, 4);
    return v;
}
