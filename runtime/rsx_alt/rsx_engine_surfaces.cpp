// The draw engine's colour surfaces and depth buffers, and its reads and
// writes of RSX memory (rsx_engine_state.h).
#include "runtime/rsx_alt/rsx_engine_state.h"

#include "runtime/gcm/gcm_mapped_span.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdlib>
#include <cstring>

namespace {

// One block of the draw arena; its bytes follow the header.
struct arena_block {
    arena_block* next;
    uint32_t cap;
    uint32_t used;
    alignas(16) uint8_t bytes[];
};
// The header is a multiple of 16 bytes and eng_arena_alloc rounds each size up to 16, so with
// malloc's own alignment every pointer it returns stays 16-byte aligned.
static_assert(sizeof(arena_block) % 16 == 0);

struct guest_state {
    eng_guest_reader reader = nullptr;
    void* user = nullptr;
    // Holds the linear copy eng_guest_linear makes of a tiled range. The next tiled read through
    // that function overwrites it or moves it, so its pointers are short-lived.
    uint8_t* detiled = nullptr;
    uint32_t detiled_cap = 0;
    arena_block* arena = nullptr;
};
guest_state s_guest;

struct surface_lines {
    host_log_first rejected{8};
    host_log_first created{16};
    host_log_first evicted{4};
    host_log_first none_evicted{8};
};
surface_lines s_lines;

void guest_reset()
{
    std::free(s_guest.detiled);
    for (arena_block* b = s_guest.arena; b;) {
        // The link is read before the block that holds it is freed.
        arena_block* next = b->next;
        std::free(b);
        b = next;
    }
    // Clears the pointers just freed along with the capacity, so the next use allocates afresh. It
    // also drops the reader, after which lookups go to mapped guest memory.
    s_guest = guest_state{};
    for (host_log_first* l : {&s_lines.rejected, &s_lines.created, &s_lines.evicted, &s_lines.none_evicted})
        l->reset();
}

// Writes a host range of the guest space through the runtime store sequence;
// memory a test's reader hands out (outside the guest space) by a plain copy.
bool store_host(uint8_t* dst, const uint8_t* src, uint32_t n)
{
    // The end is summed in 64 bits so that a range near the top cannot wrap round and pass. A
    // range that only partly lies in the guest space takes the plain copy below.
    if (vm_base && dst >= vm_base && uint64_t(dst - vm_base) + n <= VM_GUEST_SPACE)
        return vm_rt_checked_store_bytes(uint32_t(dst - vm_base), src, n);
    std::memmove(dst, src, n);
    return true;
}

void tiled_store(void*, uint8_t* dst, const uint8_t* src, uint32_t n)
{
    store_host(dst, src, n);
}

// The tiling code finds memory through eng_tiled_ptr and writes it through tiled_store. The null
// is the user pointer both receive and ignore, since their state is in s_guest.
constexpr rsx_tiling_mem s_eng_mem{eng_tiled_ptr, tiled_store, nullptr};

} // namespace

HOST_STATE_UNIT(rsx_engine_surfaces, host_floor::renderer, guest_reset);

void rsx_draw_engine_set_guest_memory(eng_guest_reader reader, void* user)
{
    // The reader replaces the mapped lookup for every access made through eng_guest_lookup, writes
    // included, as eng_tiled_ptr uses it too. Passing null brings the mapped lookup back.
    s_guest.reader = reader;
    s_guest.user = user;
}

const uint8_t* eng_guest_lookup(uint32_t location, uint32_t offset, uint32_t size)
{
    // Callers rely on this single check for empty and oversized ranges; a null result means the
    // range cannot be read as a whole.
    if (size == 0 || size > ENG_GUEST_MAX)
        return nullptr;
    if (s_guest.reader)
        return s_guest.reader(s_guest.user, location, offset, size);
    // Only what is mapped, as one stretch of the guest space: never an
    // unmapped main offset read as local memory, nor IO pages mapped apart
    // read as if they were one.
    return vtx_mapped_span(location == 1 ? 1 : 0, offset, size);
}

uint8_t* eng_tiled_ptr(void*, uint32_t location, uint32_t offset, uint32_t size)
{
    // Reads and writes share one lookup, so the const is cast away here for the tiling interface
    // and for eng_guest_store.
    return const_cast<uint8_t*>(eng_guest_lookup(location, offset, size));
}

const rsx_tiling_mem* eng_tiled_mem()
{
    return &s_eng_mem;
}

const uint8_t* eng_guest_linear(uint32_t location, uint32_t offset, uint32_t size)
{
    // A linear range is returned in place without a copy, while a tiled one is unpacked into the
    // shared buffer. A caller that needs several ranges at once must use eng_fetch_ptr, which
    // gives each tiled range its own arena memory.
    const uint8_t* p = eng_guest_lookup(location, offset, size);
    if (!p)
        return nullptr;
    rsx_tile_region region{};
    if (!rsx_tiling_find(location, offset, size, &region))
        return p;
    // The buffer only grows. When realloc fails the old block and its capacity are still valid, so
    // neither is touched before the new pointer is known.
    if (s_guest.detiled_cap < size) {
        void* grown = std::realloc(s_guest.detiled, size);
        if (!grown)
            return nullptr;
        s_guest.detiled = static_cast<uint8_t*>(grown);
        s_guest.detiled_cap = size;
    }
    if (!rsx_tiled_read(&s_eng_mem, location, offset, s_guest.detiled, size))
        return nullptr;
    return s_guest.detiled;
}

int eng_guest_store(uint32_t location, uint32_t offset, const void* src, uint32_t n)
{
    // An empty store succeeds before any lookup, which would refuse a size of zero.
    if (n == 0)
        return 1;
    // The range may end exactly at the top of the 32-bit space: offset 0xFFFFFFF0 with 16 bytes
    // passes, with 17 it is refused.
    if (uint64_t(offset) + n > 0x100000000ull)
        return 0;
    rsx_tile_region region{};
    // Tiled ranges must be written through the tiling code, because their bytes do not lie one
    // after another in guest memory. Only untiled ranges go on to the direct store.
    if (rsx_tiling_find(location, offset, n, &region))
        return rsx_tiled_write(&s_eng_mem, location, offset, src, n) ? 1 : 0;
    uint8_t* dst = eng_tiled_ptr(nullptr, location, offset, n);
    return dst && store_host(dst, static_cast<const uint8_t*>(src), n) ? 1 : 0;
}

void eng_arena_reset()
{
    // Blocks stay allocated and only their fill marks go back to zero. Every pointer handed out
    // earlier, including those from eng_fetch_ptr, may be overwritten from here on.
    for (arena_block* b = s_guest.arena; b; b = b->next)
        b->used = 0;
}

uint8_t* eng_arena_alloc(uint32_t size)
{
    // Rounds up to the next multiple of 16: 1 becomes 16, 16 stays 16 and 17 becomes 32. The sum
    // is 64-bit so that sizes near the 32-bit limit do not wrap to a small number.
    const uint64_t need = (uint64_t(size) + 15) & ~uint64_t(15);
    // Size 0 gives need 0 and is refused. The upper limit keeps need within the block's 32-bit
    // counters.
    if (need == 0 || need > 0xFFFFFFF0ull)
        return nullptr;
    // First fit over all blocks. Blocks never move or grow, so pointers from earlier calls stay
    // valid while the arena gets larger.
    for (arena_block* b = s_guest.arena; b; b = b->next)
        if (b->cap - b->used >= need) {
            uint8_t* p = b->bytes + b->used;
            b->used += uint32_t(need);
            return p;
        }
    // Small requests share a block of at least 1 MiB; a request for 100 bytes takes 112 and leaves
    // 1048464 for later ones. A larger request gets a block of its own size.
    const uint64_t cap = need < (1u << 20) ? (1u << 20) : need;
    auto* b = static_cast<arena_block*>(std::malloc(sizeof(arena_block) + cap));
    if (!b)
        return nullptr;
    b->next = s_guest.arena;
    b->cap = uint32_t(cap);
    b->used = uint32_t(need);
    s_guest.arena = b;
    return b->bytes;
}

const uint8_t* eng_fetch_ptr(void*, uint32_t location, uint32_t offset, uint32_t size)
{
    const uint8_t* p = eng_guest_lookup(location, offset, size);
    if (!p)
        return nullptr;
    rsx_tile_region region{};
    if (!rsx_tiling_find(location, offset, size, &region))
        return p;
    // A de-tiled copy cut at the end of the 32-bit space would hold fewer
    // bytes than the caller reads.
    if (uint64_t(offset) + size > 0x100000000ull)
        return nullptr;
    // The copy lives until eng_arena_reset, so one draw can hold several tiled ranges at the same
    // time.
    uint8_t* copy = eng_arena_alloc(size);
    if (!copy || !rsx_tiled_read(&s_eng_mem, location, offset, copy, size))
        return nullptr;
    return copy;
}

uint8_t* eng_decode_buffer(uint32_t size)
{
    eng_state& g = eng_g();
    // One buffer serves surface seeding and texture uploads. A call may move it and its next user
    // overwrites it, so the pixels must reach the backend before anyone asks for it again.
    if (g.decode_cap < size) {
        void* p = std::realloc(g.decode_buf, size);
        if (!p)
            return nullptr;
        g.decode_buf = static_cast<uint8_t*>(p);
        g.decode_cap = size;
    }
    return g.decode_buf;
}

namespace {

// Least recently used slot at least two frames old; -1 with the message when
// none is.
int32_t evict(const char* table, uint32_t count, uint32_t (*last_used)(uint32_t), bool (*excluded)(uint32_t))
{
    const uint32_t frame = eng_g().frame;
    int32_t best = -1;
    uint32_t best_used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t used = last_used(i);
        // In frame 10, entries used in frame 10 or 9 are kept and one used in frame 8 may go. The
        // test for used > frame is needed because the unsigned difference would wrap to a huge
        // age.
        if (frame - used < 2 || used > frame || excluded(i))
            continue;
        // Strictly less, so the lowest index wins between entries of equal age.
        if (best < 0 || used < best_used) {
            best = int32_t(i);
            best_used = used;
        }
    }
    if (best >= 0) {
        if (s_lines.evicted.take())
            host_log(rsx_alt_log_engine, "%s table full: %s\n", table, "evicting the least recently used");
    } else if (s_lines.none_evicted.take()) {
        host_log(rsx_alt_log_engine, "%s table full: %s\n", table,
                 "every entry was used this frame or the last, none evicted");
    }
    return best;
}

// Initial pixels of a new 8-bit surface from guest memory, rows `pitch` apart;
// null when there are none to take.
const uint8_t* seed_pixels(uint32_t location, uint32_t offset, uint32_t width, uint32_t height, uint32_t pitch)
{
    if (location != 1)
        return nullptr;
    // A pitch of 0 is let through to the layout code; any other must hold a full row of 4-byte
    // pixels, such as 5120 bytes for a width of 1280.
    if (pitch != 0 && uint64_t(pitch) < uint64_t(width) * 4)
        return nullptr;
    rsx_tex_layout layout{};
    rsx_texture_layout_pitched(0xA5, width, height, pitch, &layout);
    const uint64_t bytes = rsx_texture_source_bytes(layout, width, height);
    if (bytes == 0 || bytes > ENG_GUEST_MAX)
        return nullptr;
    // The source may be the de-tiling buffer and the output is the decode buffer. They are
    // separate allocations, so decoding does not overwrite its own input.
    const uint8_t* src = eng_guest_linear(location, offset, uint32_t(bytes));
    const uint64_t out_bytes = uint64_t(width) * 4 * height;
    if (!src || out_bytes > 0xFFFFFFFFu)
        return nullptr;
    uint8_t* dst = eng_decode_buffer(uint32_t(out_bytes));
    if (!dst || !rsx_texture_decode(dst, width * 4, src, bytes, width, height, &layout,
                                    uint32_t(rsx_texture_argb_is_rgba())))
        return nullptr;
    return dst;
}

uint32_t surface_last_used(uint32_t i)
{
    return eng_g().surfaces[i].last_used;
}
bool surface_presented(uint32_t i)
{
    // Keeps evict from handing out the surface that is being presented, however old its last use
    // is.
    return i == eng_g().presented_surface;
}
uint32_t zeta_last_used(uint32_t i)
{
    return eng_g().zetas[i].last_used;
}
bool never(uint32_t)
{
    return false;
}

} // namespace

int32_t eng_surface_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height, uint32_t format,
                        uint32_t pitch, uint32_t aa)
{
    eng_state& g = eng_g();
    // A zero dimension stands for the engine's own size.
    if (width == 0)
        width = g.width;
    if (height == 0)
        height = g.height;
    const bool plausible = width <= ENG_MAX_DIMENSION && height <= ENG_MAX_DIMENSION;
    int32_t slot = -1;
    bool replacing = false;
    for (uint32_t i = 0; i < g.surface_count; ++i) {
        eng_surface& s = g.surfaces[i];
        if (s.location != location || s.offset != offset)
            continue;
        const bool same_size = s.width == width && s.height == height;
        // A smaller request with the same nonzero pitch and sample layout draws into the larger
        // surface already there: 640x360 at pitch 5120 is served by a 1280x720 surface of pitch
        // 5120.
        const bool inside = pitch != 0 && pitch == s.pitch && s.aa == aa && s.width >= width && s.height >= height;
        if (s.format == format && (same_size || inside)) {
            s.last_used = g.frame;
            return int32_t(i);
        }
        if (!plausible) {
            if (s_lines.rejected.take())
                host_log(rsx_alt_log_engine, "rejected implausible surface 0x%X %ux%u; keeping the %s target\n",
                         offset, width, height, "existing");
            return int32_t(i);
        }
        // Same address but another size or format: the surface is rebuilt in its own slot, so one
        // address does not end up with two surfaces.
        slot = int32_t(i);
        replacing = true;
        break;
    }
    if (slot < 0) {
        if (!plausible) {
            if (s_lines.rejected.take())
                host_log(rsx_alt_log_engine, "rejected implausible surface 0x%X %ux%u; keeping the %s target\n",
                         offset, width, height, "absent");
            return -1;
        }
        if (g.surface_count < ENG_SURFACES) {
            // The count is raised only after the target exists, so a failed creation leaves the
            // table unchanged.
            slot = int32_t(g.surface_count);
        } else {
            // A failed creation leaves the evicted slot as it was.
            slot = evict("surface", g.surface_count, surface_last_used, surface_presented);
            if (slot < 0)
                return -1;
        }
    }
    eng_surface& s = g.surfaces[slot];
    const uint8_t* pixels = nullptr;
    if (format == ENG_FMT_RGBA8 && location == 1)
        pixels = seed_pixels(location, offset, width, height, pitch);
    eng_backend& b = *g.backend;
    // The new target is created before the old one is released, so a failure can still fall back
    // on the old one.
    const uint32_t target = b.target_create(b.ctx, format, width, height, pixels, pixels ? width * 4 : 0);
    // A failed rebuild returns the slot with its old target, so drawing can go on. A failed
    // eviction must return -1, as that slot still belongs to another address.
    if (!target)
        return replacing && s.target ? slot : -1;
    if (s.copy && b.texture_release)
        b.texture_release(b.ctx, s.copy);
    if (s.target && b.target_release)
        b.target_release(b.ctx, s.target);
    // The slot's pitch outlives the reset below; eng_current_target_set writes the current pitch
    // once it has the slot.
    const uint32_t kept_pitch = s.pitch;
    s = eng_surface{};
    s.location = location;
    s.offset = offset;
    s.width = width;
    s.height = height;
    s.pitch = kept_pitch;
    s.aa = aa;
    s.format = format;
    s.target = target;
    s.last_used = g.frame;
    if (uint32_t(slot) == g.surface_count)
        ++g.surface_count;
    if (s_lines.created.take())
        host_log(rsx_alt_log_engine, "surface %u:0x%08X %ux%u fmt %d%s\n", location, offset, width, height,
                 int(format), pixels ? " (seeded from guest memory)" : "");
    return slot;
}

uint32_t eng_current_target_set(uint32_t out[4])
{
    eng_state& g = eng_g();
    rsx_dsp_surface sf{};
    rsx_dsp_get_surface(&g.dispatch, &sf);
    const uint32_t format = eng_format_of_color(sf.color_format);
    // Both sample counts are packed into one value to compare: sample_v 1 and sample_h 2 give
    // 0x102.
    const uint32_t aa = (sf.sample_v << 8) | sf.sample_h;
    const uint32_t sel = sf.color_target;
    const auto get = [&](uint32_t c, uint32_t w, uint32_t h) {
        const int32_t slot = eng_surface_get(sf.color_in_main[c] ? 1 : 0, sf.color_offset[c], w, h, format,
                                             sf.color_pitch[c], aa);
        if (slot >= 0)
            g.surfaces[slot].pitch = sf.color_pitch[c];
        return slot;
    };
    // Selector 2 draws to colour 1 alone; every other selector starts with colour 0.
    const int32_t first = get(sel == 2 ? 1 : 0, sf.width, sf.height);
    if (first < 0)
        return 0;
    out[0] = uint32_t(first);
    // Further targets take the size of the first surface actually found, which can be larger than
    // the size asked for.
    const uint32_t w = g.surfaces[first].width, h = g.surfaces[first].height;
    uint32_t n = 1;
    // Colour c is used when the selector is above limits[c - 1]. Selector 0x13 passes 0x12 but not
    // 0x16 and gives two targets, 0x17 gives three and 0x1F four.
    const uint32_t limits[3] = {0x12, 0x16, 0x1E};
    for (uint32_t c = 1; c < 4; ++c) {
        if (sel <= limits[c - 1])
            break;
        const int32_t slot = get(c, w, h);
        if (slot < 0)
            return n;
        // A surface may appear only once in the set, so the first repeat ends it and the targets
        // found so far are used.
        for (uint32_t k = 0; k < n; ++k)
            if (out[k] == uint32_t(slot))
                return n;
        out[n++] = uint32_t(slot);
    }
    return n;
}

int32_t eng_zdepth_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height)
{
    eng_state& g = eng_g();
    // The asked size is what the draw uses and is recorded as the used extent; the wanted size is
    // at least the engine's. With a 1280x720 engine, a 640x360 request gets a 1280x720 buffer with
    // 640x360 marked used.
    const uint32_t asked_w = width ? width : g.width, asked_h = height ? height : g.height;
    const uint32_t want_w = width < g.width ? g.width : width;
    const uint32_t want_h = height < g.height ? g.height : height;
    if (want_w > ENG_MAX_DIMENSION || want_h > ENG_MAX_DIMENSION)
        return -1;
    int32_t slot = -1;
    bool replacing = false;
    uint32_t make_w = want_w, make_h = want_h;
    for (uint32_t i = 0; i < g.zeta_count; ++i) {
        eng_zeta& z = g.zetas[i];
        if (z.location != location || z.offset != offset)
            continue;
        if (z.width >= want_w && z.height >= want_h) {
            z.last_used = g.frame;
            const uint32_t uw = asked_w < z.width ? asked_w : z.width;
            const uint32_t uh = asked_h < z.height ? asked_h : z.height;
            // The used extent only grows while the buffer lives, so a small pass does not hide
            // what a larger one used.
            if (uw > z.used_width)
                z.used_width = uw;
            if (uh > z.used_height)
                z.used_height = uh;
            return int32_t(i);
        }
        slot = int32_t(i);
        replacing = true;
        // A rebuilt buffer covers both the old and the new size: 2048x512 asked for 1280x720
        // becomes 2048x720. This keeps alternating sizes from rebuilding it each time.
        if (z.width > make_w)
            make_w = z.width;
        if (z.height > make_h)
            make_h = z.height;
        break;
    }
    if (slot < 0) {
        if (g.zeta_count < ENG_ZETAS) {
            slot = int32_t(g.zeta_count);
        } else {
            slot = evict("zeta", g.zeta_count, zeta_last_used, never);
            if (slot < 0)
                return -1;
        }
    }
    eng_backend& b = *g.backend;
    const uint32_t depth = b.depth_create(b.ctx, make_w, make_h);
    eng_zeta& z = g.zetas[slot];
    // As with surfaces, a failed rebuild keeps the old, smaller buffer, and a failed eviction
    // leaves the slot to its owner.
    if (!depth)
        return replacing && z.depth ? slot : -1;
    if (z.depth && b.depth_release)
        b.depth_release(b.ctx, z.depth);
    // The colour view and snapshots were made from the old depth contents, so they go with it.
    if (b.texture_release)
        for (uint32_t t : {z.colour_view, z.snapshot, z.bounds_snapshot})
            if (t)
                b.texture_release(b.ctx, t);
    z = eng_zeta{};
    z.location = location;
    z.offset = offset;
    z.width = make_w;
    z.height = make_h;
    z.depth = depth;
    z.last_used = g.frame;
    z.used_width = asked_w < make_w ? asked_w : make_w;
    z.used_height = asked_h < make_h ? asked_h : make_h;
    if (uint32_t(slot) == g.zeta_count)
        ++g.zeta_count;
    return slot;
}

uint32_t eng_zdepth_snapshot(uint32_t zeta, uint32_t width, uint32_t height)
{
    eng_state& g = eng_g();
    if (zeta >= g.zeta_count)
        return 0;
    eng_zeta& z = g.zetas[zeta];
    if (!z.depth || !z.written)
        return 0;
    if (width == 0 || width > z.width)
        width = z.width;
    if (height == 0 || height > z.height)
        height = z.height;
    // The snapshot is reused while it is marked valid and has the same clamped size, so several
    // units reading one depth buffer share a copy.
    if (z.snapshot_valid && z.snapshot && z.snapshot_width == width && z.snapshot_height == height)
        return z.snapshot;
    eng_backend& b = *g.backend;
    const uint32_t snap = b.depth_snapshot ? b.depth_snapshot(b.ctx, z.depth, width, height) : 0;
    if (!snap)
        return 0;
    // The backend may return the handle it gave before; releasing it then would destroy the
    // snapshot just taken.
    if (z.snapshot && z.snapshot != snap && b.texture_release)
        b.texture_release(b.ctx, z.snapshot);
    z.snapshot = snap;
    z.snapshot_width = width;
    z.snapshot_height = height;
    z.snapshot_valid = 1;
    return snap;
}
