// Offscreen colour targets, the main depth buffer's growth, the depth-target
// slots with their shadow scale, and the targets pass that makes them for a
// batch. Replaced resources go at once only when the GPU is known to be done
// with them; otherwise (a failed GPU wait, or a use by the command list being
// recorded) they wait in the deferred-release queue.
#include "runtime/d3d12/d3d12_targets.h"

#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct targets_switch_table {
    host_switch rsx_shadow_scale{"RSX_SHADOW_SCALE", host_switch_kind::integer, host_floor::renderer, "1",
                                 "scale (1 to 4) of shadow-map depth targets"};
    host_switch dsconv_dbg{"DSCONV_DBG", host_switch_kind::integer, host_floor::renderer, "0",
                           "traces the depth targets and conversions of this zeta offset (hexadecimal)"};
    host_switch rt_force_rgba8{"RT_FORCE_RGBA8", host_switch_kind::integer, host_floor::renderer, "0",
                               "nonzero: offscreen colour targets are RGBA8 whatever their format"};
    host_switch rsx_shadow_from_flip{"RSX_SHADOW_FROM_FLIP", host_switch_kind::integer, host_floor::renderer, "-1",
                                     "shadow-map depth targets are scaled only from this flip on"};
};
HOST_SWITCHES(targets_switch_table) s_switch;

constexpr uint32_t SHADOW_ZETAS = 8;
constexpr uint32_t MSG_RT_NEW = 8;
constexpr uint32_t MSG_DSNEW = 50;
constexpr uint32_t MSG_GROW_FAIL = 2;
constexpr uint32_t MSG_FILL_CLIP = 8;
constexpr uint32_t MSG_KEPT = 4;
constexpr uint32_t IO_PAGE_SHIFT = 20;
constexpr uint64_t IO_PAGE_BYTES = 1ull << IO_PAGE_SHIFT;

// Switches, -1 until read.
struct targets_switches {
    int force_rgba8 = -1;        // RT_FORCE_RGBA8, `atoi`
    int64_t dsconv_dbg = -1;     // DSCONV_DBG, hexadecimal
    int shadow_scale = -1;       // RSX_SHADOW_SCALE clamped to 1..4
    int shadow_log = -1;         // RSX_SHADOW_LOG set at all
    bool from_flip_read = false;
    int64_t from_flip = -1;      // RSX_SHADOW_FROM_FLIP, `atoi`, -1 unset
};

struct targets_file {
    targets_switches sw;
    // Depth-only passes rendered scaled, in order of first sight.
    uint32_t shadow_zeta[SHADOW_ZETAS];
    uint32_t shadow_zeta_n;
    // The effective scale and the frame count it was computed for.
    uint32_t shadow_eff = 1;
    bool shadow_has_frame;
    uint64_t shadow_frame;
    // Frame count + 1 of a replay whose GPU wait failed (0: none): later
    // releases of that replay defer without waiting again.
    uint64_t wait_failed;
    // Frame count + 1 of the last command list in which this file recorded a
    // use of d3d.depth (0: none).
    uint64_t depth_touched;
    uint32_t msg_rt_new, msg_dsnew, msg_grow_fail, msg_fill_clip, msg_kept;
};
targets_file s_t;

uint64_t frames_now()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

int env_atoi(const host_switch& sw, int64_t unset)
{
    if (!sw.on())
        return static_cast<int>(unset);
    return static_cast<int>(std::clamp<int64_t>(sw.int_or(10, 0), INT32_MIN, INT32_MAX));
}

bool force_rgba8()
{
    if (s_t.sw.force_rgba8 < 0)
        s_t.sw.force_rgba8 = env_atoi(s_switch.rt_force_rgba8, 0) != 0 ? 1 : 0;
    return s_t.sw.force_rgba8 != 0;
}

bool dsnew_line()
{
    if (s_t.msg_dsnew >= MSG_DSNEW)
        return false;
    ++s_t.msg_dsnew;
    return true;
}

// ---- Parting with replaced resources.

enum class retire_how { now, later, refused };

// Whether the GPU has finished everything submitted, waiting for it unless a
// wait of this replay already failed.
bool gpu_done()
{
    const uint64_t stamp = frames_now() + 1;
    if (s_t.wait_failed == stamp)
        return false;
    if (wait_for_gpu())
        return true;
    s_t.wait_failed = stamp;
    return false;
}

// How `n` objects can go: at once when the list being recorded does not use
// them and the GPU finished the earlier lists; else through the deferred queue
// when it has room for all of them; else not at all (the caller keeps them and
// gives up its change).
retire_how retire_plan(bool used_by_current_list, uint32_t n)
{
    if (n == 0 || (!used_by_current_list && gpu_done()))
        return retire_how::now;
    return d3d12_defer_room() >= n ? retire_how::later : retire_how::refused;
}

void retire(gpu_object* o, retire_how how)
{
    if (!o)
        return;
    if (how == retire_how::now)
        o->release();
    else
        d3d12_defer_release(o, frames_now());
}

// A replacement given up because the old resource could go neither now nor
// later; `what` names it with a printf format of one number.
void say_kept(const char* what, uint32_t n)
{
    if (s_t.msg_kept >= MSG_KEPT)
        return;
    ++s_t.msg_kept;
    char name[48];
    std::snprintf(name, sizeof name, what, n);
    host_log(d3d12_log, "%s kept: the GPU may still use it and the deferred-release queue is full\n", name);
}

// ---- Descriptors.

gpu_cpu_descriptor_handle cpu_handle(gpu_descriptor_heap* heap, uint32_t index, uint32_t inc)
{
    gpu_cpu_descriptor_handle h = heap->get_cpu_descriptor_handle_for_heap_start();
    h.ptr += size_t(index) * inc;
    return h;
}

gpu_cpu_descriptor_handle srv_handle(uint32_t index)
{
    d3d12_renderer& rd = s_rd;
    return cpu_handle(rd.d3d.srv_heap, index, rd.d3d.srv_inc);
}

uint32_t dsv_inc()
{
    return s_rd.d3d.device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_dsv);
}

void make_dsv(gpu_resource* r, gpu_cpu_descriptor_handle at)
{
    gpu_depth_stencil_view_desc d;
    d.format = gpu_format_d24_unorm_s8_uint;
    d.view_dimension = gpu_dsv_dimension_texture2d;
    s_rd.d3d.device->create_depth_stencil_view(r, &d, at);
}

// The depth view (R24_UNORM_X8) and the stencil view (X24_G8, plane 1) of a
// D24S8 texture at SRVs `index` and `index` + 1.
void make_depth_srvs(gpu_resource* r, uint32_t index)
{
    d3d12_renderer& rd = s_rd;
    gpu_shader_resource_view_desc d;
    d.format = gpu_format_r24_unorm_x8_typeless;
    d.view_dimension = gpu_srv_dimension_texture2d;
    d.texture2d.mip_levels = 1;
    rd.d3d.device->create_shader_resource_view(r, &d, srv_handle(index));
    d.format = gpu_format_x24_typeless_g8_uint;
    d.texture2d.plane_slice = 1;
    rd.d3d.device->create_shader_resource_view(r, &d, srv_handle(index + 1));
}

gpu_resource* create_depth_texture(const gpu_resource_desc& desc)
{
    gpu_clear_value cv;
    cv.format = gpu_format_d24_unorm_s8_uint;
    cv.depth_stencil = {1.0f, 0};
    gpu_resource* r = nullptr;
    if (gpu_failed(s_rd.d3d.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, desc,
                                                           gpu_state_depth_write, &cv, &r)))
        return nullptr;
    return r;
}

// ---- The initial fill from guest memory.

uint32_t bytes_per_pixel(uint32_t format)
{
    switch (format) {
    case gpu_format_r16g16b16a16_float: return 8;
    case gpu_format_r32g32b32a32_float: return 16;
    default: return 4;
    }
}

// The guest page behind an IO page, 0 when it is not mapped.
uint32_t io_guest_page(uint64_t io_page)
{
    if (io_page >= GCM_IO_PAGES)
        return 0;
    const uint16_t g = gcm_ea_page_of(static_cast<uint32_t>(io_page));
    return g == GCM_IO_UNMAPPED ? 0 : g;
}

// Whether the RSX finds a surface at `offset` in its local memory (else in main
// memory through the IO page table), as cellGcmResolveOffset decides for its
// first byte.
bool surface_in_local_memory(uint32_t offset)
{
    const uint32_t g = io_guest_page(offset >> IO_PAGE_SHIFT);
    return g == 0 || cellGcmResolveOffset(offset) != ((g << IO_PAGE_SHIFT) | (offset & (IO_PAGE_BYTES - 1)));
}

// Copies bytes [pos, pos + n) of the surface at RSX `offset` to dst: local
// memory up to its end, main memory page by page through the IO page table.
// What lies outside mapped RSX memory or the guest space reads zero. Returns
// the bytes that were mapped.
uint64_t surface_read(uint8_t* dst, uint32_t offset, bool local, uint64_t pos, uint64_t n)
{
    std::memset(dst, 0, n);
    const uint64_t begin = uint64_t(offset) + pos;
    const uint64_t end = begin + n;
    if (local) {
        if (begin >= GCM_LOCAL_SIZE)
            return 0;
        const uint64_t take = std::min<uint64_t>(end, GCM_LOCAL_SIZE) - begin;
        const uint8_t* src = vm_span(uint64_t(GCM_LOCAL_ADDRESS) + begin, take);
        if (!src)
            return 0;
        std::memcpy(dst, src, take);
        return take;
    }
    uint64_t got = 0;
    for (uint64_t p = begin; p < end;) {
        const uint64_t page = p >> IO_PAGE_SHIFT;
        const uint64_t take = std::min(end, (page + 1) << IO_PAGE_SHIFT) - p;
        if (const uint32_t g = io_guest_page(page)) {
            const uint64_t ea = (uint64_t(g) << IO_PAGE_SHIFT) | (p & (IO_PAGE_BYTES - 1));
            if (const uint8_t* src = vm_span(ea, take)) {
                std::memcpy(dst + (p - begin), src, take);
                got += take;
            }
        }
        p += take;
    }
    return got;
}

// One row of big-endian guest pixels into the texture's layout: A,R,G,B bytes
// become R,G,B,A; halves swap their two bytes; floats reverse their four.
void convert_row(uint8_t* p, uint64_t bytes, uint32_t format)
{
    switch (format) {
    case gpu_format_r16g16b16a16_float:
        for (uint64_t i = 0; i + 2 <= bytes; i += 2)
            std::swap(p[i], p[i + 1]);
        break;
    case gpu_format_r32g32b32a32_float:
    case gpu_format_r32_float:
        for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
            uint32_t v;
            std::memcpy(&v, p + i, 4);
            v = __builtin_bswap32(v);
            std::memcpy(p + i, &v, 4);
        }
        break;
    default:
        for (uint64_t i = 0; i + 4 <= bytes; i += 4)
            std::rotate(p + i, p + i + 1, p + i + 4);
        break;
    }
}

// A mapped upload-heap buffer of `bytes` in the generic-read state, or null.
gpu_resource* upload_buffer(uint64_t bytes, uint8_t** map)
{
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = bytes;
    d.layout = gpu_texture_layout_row_major;
    gpu_resource* buf = nullptr;
    if (gpu_failed(s_rd.d3d.device->create_committed_resource({gpu_heap_type_upload}, gpu_heap_flag_none, d,
                                                           gpu_state_generic_read, nullptr, &buf)))
        return nullptr;
    void* p = nullptr;
    const gpu_range nothing_read{0, 0};
    if (gpu_failed(buf->map(0, &nothing_read, &p)) || !p) {
        buf->release();
        return nullptr;
    }
    *map = static_cast<uint8_t*>(p);
    return buf;
}

// Fills a new target from its guest surface (rows width x bytes per pixel
// apart) through an upload buffer and records the copy.
void fill_from_guest(d3d12_off_rt& e, uint32_t index)
{
    d3d12_renderer& rd = s_rd;
    if (!vm_base || !rd.d3d.cmd_list)
        return;
    const uint64_t row_bytes = uint64_t(e.width) * bytes_per_pixel(e.format);
    const uint64_t pitch = (row_bytes + gpu_texture_data_pitch_alignment - 1) / gpu_texture_data_pitch_alignment *
                           gpu_texture_data_pitch_alignment;
    uint8_t* map = nullptr;
    gpu_resource* up = upload_buffer(pitch * e.height, &map);
    if (!up)
        return;
    const bool local = surface_in_local_memory(e.offset);
    uint64_t mapped = 0;
    for (uint32_t y = 0; y < e.height; ++y) {
        uint8_t* row = map + uint64_t(y) * pitch;
        mapped += surface_read(row, e.offset, local, uint64_t(y) * row_bytes, row_bytes);
        convert_row(row, row_bytes, e.format);
    }
    up->unmap(0, nullptr);
    const uint64_t all = row_bytes * e.height;
    if (mapped < all && s_t.msg_fill_clip < MSG_FILL_CLIP) {
        ++s_t.msg_fill_clip;
        host_log(d3d12_log,
                 "offscreen RT %u: off=0x%X %ux%u reaches outside mapped RSX memory: %llu of %llu bytes "
                 "read as zero\n",
                 index, e.offset, e.width, e.height, (unsigned long long)(all - mapped), (unsigned long long)all);
    }
    gpu_texture_copy_location dst;
    dst.resource = e.resource;
    dst.type = gpu_texture_copy_type_subresource_index;
    gpu_texture_copy_location src;
    src.resource = up;
    src.type = gpu_texture_copy_type_placed_footprint;
    src.placed_footprint.footprint = {static_cast<gpu_format>(e.format), e.width, e.height, 1,
                                      static_cast<uint32_t>(pitch)};
    rd.d3d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    e.upload = up;
}

// Creates entry `index` for the offset; false (the entry stays free) when the
// texture cannot be made.
bool create_target(uint32_t index, uint32_t offset, uint32_t w, uint32_t h, gpu_format f, uint32_t rsx_format)
{
    d3d12_renderer& rd = s_rd;
    d3d12_off_rt& e = rd.d3d.off_rt[index];
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = w;
    d.height = h;
    d.format = f;
    d.flags = gpu_resource_flag_allow_render_target;
    gpu_clear_value cv;
    cv.format = f;
    gpu_resource* r = nullptr;
    if (!rd.d3d.device || gpu_failed(rd.d3d.device->create_committed_resource(
                             {gpu_heap_type_default}, gpu_heap_flag_none, d, gpu_state_copy_dest, &cv, &r)))
        return false;
    e = d3d12_off_rt{};
    e.resource = r;
    e.offset = offset;
    e.width = w;
    e.height = h;
    e.format = f;
    e.state = gpu_state_copy_dest;
    e.used = 1;
    if (dsconv_dbg_on() == offset && dsnew_line())
        host_log(d3d12_log_dsnew, "frame=%llu colour copy rt %d 0x%08X %ux%u dxgi=%u%c",
                 (unsigned long long)frames_now(), int(index), offset, w, h, unsigned(f), 10);
    char name[64];
    std::snprintf(name, sizeof name, "rt 0x%08X %ux%u rsxfmt %02X", offset, w, h, rsx_format);
    r->set_name(name);
    fill_from_guest(e, index);
    d3d12_transition(r, &e.state, gpu_state_pixel_shader_resource);
    rd.d3d.device->create_render_target_view(r, nullptr, cpu_handle(rd.d3d.offscreen_rtv_heap, index, rd.d3d.rtv_inc));
    gpu_shader_resource_view_desc sd;
    sd.format = f;
    sd.view_dimension = gpu_srv_dimension_texture2d;
    sd.texture2d.mip_levels = 1;
    rd.d3d.device->create_shader_resource_view(r, &sd, srv_handle(D3D12_SRV_OFF_RT_BASE + index));
    if (s_t.msg_rt_new < MSG_RT_NEW) {
        ++s_t.msg_rt_new;
        host_log(d3d12_log, "offscreen RT %d: off=0x%X %ux%u (render-to-texture)\n", int(index), offset, w, h);
    }
    return true;
}

// Frees an entry whose texture is replaced or evicted. An entry used this frame
// has work in the list being recorded (at least its initial fill). False when
// its resources can go neither now nor later: the entry is left as it was.
bool retire_target(d3d12_off_rt& e)
{
    const retire_how how = retire_plan(e.used != 0, (e.resource ? 1 : 0) + (e.upload ? 1 : 0));
    if (how == retire_how::refused) {
        say_kept("offscreen RT 0x%X", e.offset);
        return false;
    }
    retire(e.resource, how);
    retire(e.upload, how);
    e = d3d12_off_rt{};
    return true;
}

// ---- Depth slots.

void create_ds_slot(uint32_t s, uint32_t zeta, uint32_t w, uint32_t h)
{
    d3d12_renderer& rd = s_rd;
    d3d12_ds_slot& slot = rd.d3d.ds_slot[s];
    if (!rd.d3d.ds_dsv_heap) {
        gpu_descriptor_heap_desc hd;
        hd.type = gpu_descriptor_heap_type_dsv;
        hd.num_descriptors = D3D12_DS_SLOTS;
        if (gpu_failed(rd.d3d.device->create_descriptor_heap(hd, &rd.d3d.ds_dsv_heap))) {
            rd.d3d.ds_dsv_heap = nullptr;
            return;
        }
    }
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = w;
    d.height = h;
    d.format = gpu_format_r24g8_typeless;
    d.flags = gpu_resource_flag_allow_depth_stencil;
    gpu_resource* r = create_depth_texture(d);
    if (!r)
        return;
    slot = d3d12_ds_slot{};
    slot.resource = r;
    slot.zeta = zeta;
    slot.width = w;
    slot.height = h;
    slot.state = gpu_state_depth_write;
    slot.conv_gen = -1;
    slot.last_frame = frames_now();
    if (dsconv_dbg_on() == zeta && dsnew_line())
        host_log(d3d12_log_dsnew, "frame=%llu slot %d ds 0x%08X %ux%u%c", (unsigned long long)frames_now(), int(s),
                 zeta, w, h, 10);
    make_dsv(r, cpu_handle(rd.d3d.ds_dsv_heap, s, dsv_inc()));
    if (rd.d3d.srv_heap)
        make_depth_srvs(r, D3D12_SRV_DS_SLOT_BASE + 2 * s);
}

// Frees a slot (a free one stays so); false when its resource can go neither
// now nor later: it is left as it was.
bool free_ds_slot(d3d12_ds_slot& slot)
{
    if (!slot.resource)
        return true;
    // Nothing in the targets pass records work on a slot, so only the GPU's
    // earlier lists may still use it.
    const retire_how how = retire_plan(false, 1);
    if (how == retire_how::refused) {
        say_kept("depth slot 0x%X", slot.zeta);
        return false;
    }
    retire(slot.resource, how);
    slot = d3d12_ds_slot{};
    return true;
}

// The record's depth slot: found by zeta and grown in place when too small, or
// a free or unused slot taken; nothing when all six are in use this frame.
void ds_slot_for(const draw_record& rec)
{
    d3d12_renderer& rd = s_rd;
    uint32_t w = shadow_ds_dim(&rec, rec.rt_width);
    uint32_t h = shadow_ds_dim(&rec, rec.rt_height);
    if (w == 0 || h == 0 || !rd.d3d.device)
        return;
    const uint64_t now = frames_now();
    int found = -1;
    for (uint32_t s = 0; s < D3D12_DS_SLOTS && found < 0; ++s)
        if (rd.d3d.ds_slot[s].resource && rd.d3d.ds_slot[s].zeta == rec.zeta_offset)
            found = int(s);
    if (found >= 0) {
        d3d12_ds_slot& slot = rd.d3d.ds_slot[found];
        slot.last_frame = now;
        if (slot.width >= w && slot.height >= h)
            return;
        w = std::max(w, slot.width);
        h = std::max(h, slot.height);
    } else {
        for (uint32_t s = 0; s < D3D12_DS_SLOTS && found < 0; ++s)
            if (!rd.d3d.ds_slot[s].resource)
                found = int(s);
        for (uint32_t s = 0; s < D3D12_DS_SLOTS && found < 0; ++s)
            if (rd.d3d.ds_slot[s].last_frame != now)
                found = int(s);
        if (found < 0)
            return;
    }
    if (free_ds_slot(rd.d3d.ds_slot[found]))
        create_ds_slot(uint32_t(found), rec.zeta_offset, w, h);
}

bool shadow_listed(uint32_t zeta)
{
    return std::find(s_t.shadow_zeta, s_t.shadow_zeta + s_t.shadow_zeta_n, zeta) != s_t.shadow_zeta + s_t.shadow_zeta_n;
}

int64_t shadow_from_flip()
{
    if (!s_t.sw.from_flip_read) {
        s_t.sw.from_flip = env_atoi(s_switch.rsx_shadow_from_flip, -1);
        s_t.sw.from_flip_read = true;
    }
    return s_t.sw.from_flip;
}

// The depth slots that hold a resource, in slot order; nothing in the colour
// copies' loop makes or drops a slot, so the list holds for the whole loop.
struct live_slots {
    uint32_t zeta[D3D12_DS_SLOTS];
    uint8_t slot[D3D12_DS_SLOTS];
    uint32_t n = 0;
};

live_slots live_depth_slots()
{
    live_slots l;
    for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
        if (s_rd.d3d.ds_slot[s].resource) {
            l.zeta[l.n] = s_rd.d3d.ds_slot[s].zeta;
            l.slot[l.n++] = uint8_t(s);
        }
    return l;
}

// The colour copies of every depth slot that a draw samples: the slot's size,
// an R32_FLOAT copy for depth texture formats, else RGBA8 (d3d12_ds_convert.h).
void sampled_depth_copies(draw_record& rec, const live_slots& live)
{
    for (const bound_tex_unit& u : rec.tex) {
        if (!u.enabled || u.offset == 0)
            continue;
        for (uint32_t k = 0; k < live.n; ++k) {
            if (live.zeta[k] != u.offset)
                continue;
            s_rd.d3d.ds_slot[live.slot[k]].last_frame = frames_now();
            d3d12_ds_copy_get(live.slot[k], u.format);
            break;
        }
    }
}

// The slots that hold a zeta, a bit per slot.
uint32_t slots_of_zeta(uint32_t zeta)
{
    uint32_t bits = 0;
    for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
        if (s_rd.d3d.ds_slot[s].resource && s_rd.d3d.ds_slot[s].zeta == zeta)
            bits |= 1u << s;
    return bits;
}

// Slots whose zeta a display draw of this batch names as the display's depth
// (made when the surface was an offscreen one, e.g. before the display buffers
// were registered): what is drawn there from now on goes to the main depth
// buffer, so the slot holds an old picture that would stand in the way of the
// display's depth. Each goes unless a record of this batch drew into it.
void drop_display_zeta_slots(uint32_t slots)
{
    for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
        if (slots >> s & 1 && s_rd.d3d.ds_slot[s].last_frame != frames_now())
            free_ds_slot(s_rd.d3d.ds_slot[s]);
}

// The cache lines of a record that the pass reads or writes for every record:
// the batch is larger than the core's cache, and each record is some twenty
// lines of which the pass touches these few.
void prefetch_target_fields(const draw_record& rec)
{
    const char* at = reinterpret_cast<const char*>(&rec);
    __builtin_prefetch(at + offsetof(draw_record, vp));
    __builtin_prefetch(at + offsetof(draw_record, tex_ds_slot), 1);
    __builtin_prefetch(at + offsetof(draw_record, tex_ds_slot) + sizeof rec.tex_ds_slot - 1, 1);
    __builtin_prefetch(at + offsetof(draw_record, rt_offset));
    __builtin_prefetch(at + offsetof(draw_record, depth_only));
}

} // namespace

gpu_format d3d12_rt_format(uint32_t rsx_format)
{
    static constexpr gpu_format wide[3] = {gpu_format_r16g16b16a16_float, gpu_format_r32g32b32a32_float,
                                           gpu_format_r32_float};
    const uint32_t f = rsx_format & 0x1F;
    return f >= 11 && f <= 13 ? wide[f - 11] : gpu_format_r8g8b8a8_unorm;
}

uint32_t off_rt_get(uint32_t offset, int32_t width, int32_t height, uint32_t rsx_format, bool by_format, bool* made)
{
    d3d12_renderer& rd = s_rd;
    if (made)
        *made = false;
    if (offset == 0 || !rd.d3d.offscreen_rtv_heap || !rd.d3d.srv_heap || width < 0 || height < 0)
        return OFF_RT_NONE;
    const uint32_t w = width ? uint32_t(width) : rd.d3d.width;
    const uint32_t h = height ? uint32_t(height) : rd.d3d.height;
    const gpu_format f = force_rgba8() ? gpu_format_r8g8b8a8_unorm : d3d12_rt_format(rsx_format);
    uint32_t index = OFF_RT_NONE;
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS && index == OFF_RT_NONE; ++i)
        if (rd.d3d.off_rt[i].resource && rd.d3d.off_rt[i].offset == offset &&
            (!by_format || rd.d3d.off_rt[i].format == uint32_t(f)))
            index = i;
    if (index != OFF_RT_NONE) {
        d3d12_off_rt& e = rd.d3d.off_rt[index];
        if (e.width == w && e.height == h && e.format == f) {
            e.used = 1;
            return index;
        }
        if (!retire_target(e))
            return OFF_RT_NONE;
    } else {
        for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS && index == OFF_RT_NONE; ++i)
            if (!rd.d3d.off_rt[i].resource)
                index = i;
        for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS && index == OFF_RT_NONE; ++i)
            if (!rd.d3d.off_rt[i].used)
                index = i;
        if (index == OFF_RT_NONE)
            return OFF_RT_NONE;
        if (rd.d3d.off_rt[index].resource && !retire_target(rd.d3d.off_rt[index]))
            return OFF_RT_NONE;
    }
    if (!create_target(index, offset, w, h, f, rsx_format))
        return OFF_RT_NONE;
    if (made)
        *made = true;
    return index;
}

bool depth_ensure(uint32_t width, uint32_t height)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.depth || !rd.d3d.device)
        return false;
    if (width <= rd.d3d.depth_w && height <= rd.d3d.depth_h)
        return true;
    if (width > D3D12_DEPTH_MAX_DIM || height > D3D12_DEPTH_MAX_DIM)
        return false;
    const uint32_t nw = std::max(width, rd.d3d.depth_w);
    const uint32_t nh = std::max(height, rd.d3d.depth_h);
    gpu_resource_desc d = rd.d3d.depth->get_desc();
    d.width = nw;
    d.height = nh;
    gpu_resource* r = create_depth_texture(d);
    const retire_how how = r ? retire_plan(s_t.depth_touched == frames_now() + 1, 1) : retire_how::refused;
    if (how == retire_how::refused) {
        if (r) {
            r->release();   // never used
            say_kept("depth buffer of width %u", rd.d3d.depth_w);
        } else if (s_t.msg_grow_fail < MSG_GROW_FAIL) {
            ++s_t.msg_grow_fail;
            host_log(d3d12_log, "depth buffer grow to %ux%u failed\n", nw, nh);
        }
        return false;
    }
    retire(rd.d3d.depth, how);
    rd.d3d.depth = r;
    rd.d3d.depth_w = nw;
    rd.d3d.depth_h = nh;
    if (rd.d3d.dsv_heap)
        make_dsv(r, rd.d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start());
    if (d3d12_marks_view().dispz_views && rd.d3d.srv_heap)
        make_depth_srvs(r, D3D12_SRV_DEPTH);
    if (rd.d3d.cmd_list && rd.d3d.dsv_heap) {
        rd.d3d.cmd_list->clear_depth_stencil_view(rd.d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start(),
                                                 gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
        s_t.depth_touched = frames_now() + 1;
    }
    d3d12_marks_main_depth_changed();
    host_log(d3d12_log, "depth buffer grown to %ux%u for a %ux%u target\n", nw, nh, width, height);
    return true;
}

uint32_t shadow_scale()
{
    if (s_t.sw.shadow_scale < 0) {
        int v = 1;
        if (s_switch.rsx_shadow_scale.on())
            v = std::clamp(env_atoi(s_switch.rsx_shadow_scale, 1), 1, 4);
        s_t.sw.shadow_scale = v;
        if (v > 1)
            host_log(d3d12_log_shadow, "depth-only passes at %dx%c", v, 10);
    }
    if (s_t.sw.shadow_scale < 2)
        return 1;
    const uint64_t now = frames_now();
    if (s_t.shadow_has_frame && s_t.shadow_frame == now)
        return s_t.shadow_eff;
    uint32_t eff = uint32_t(s_t.sw.shadow_scale);
    const uint32_t flips = cellGcm_flip_request_count();
    const int64_t from = shadow_from_flip();
    if (from >= 0 && int64_t(flips) < from)
        eff = 1;
    if (eff != s_t.shadow_eff)
        host_log(d3d12_log_shadow, "scale %d from flip %u frame %llu%c", int(eff), flips, (unsigned long long)now, 10);
    s_t.shadow_eff = eff;
    s_t.shadow_frame = now;
    s_t.shadow_has_frame = true;
    return eff;
}

bool d3d12_shadow_zeta_listed(uint32_t zeta)
{
    return shadow_listed(zeta);
}

uint32_t shadow_ds_dim(const draw_record* r, uint32_t dimension)
{
    const uint32_t scale = shadow_scale();
    if (scale <= 1 || !r->depth_only || r->zeta_offset == 0 || dimension == 0)
        return dimension;
    if (!shadow_listed(r->zeta_offset) && s_t.shadow_zeta_n < SHADOW_ZETAS) {
        s_t.shadow_zeta[s_t.shadow_zeta_n++] = r->zeta_offset;
        if (s_t.sw.shadow_log < 0)
            s_t.sw.shadow_log = d3d12_switch_rsx_shadow_log().on() ? 1 : 0;
        if (s_t.sw.shadow_log)
            host_log(d3d12_log_shadow, "depth 0x%08X guest %ux%u -> %ux%u%c", r->zeta_offset, r->rt_width, r->rt_height,
                     r->rt_width * scale, r->rt_height * scale, 10);
    }
    return shadow_listed(r->zeta_offset) ? dimension * scale : dimension;
}

void d3d12_targets_pass()
{
    d3d12_renderer& rd = s_rd;
    for (d3d12_off_rt& e : rd.d3d.off_rt)
        e.used = 0;
    uint32_t display_zeta = 0, display_zeta_slots = 0;   // no slot holds zeta 0
    const uint32_t n = std::min(rd.d3d.record_count, D3D12_MAX_RECORDS);
    for (uint32_t i = 0; i < n; ++i) {
        draw_record& rec = rd.d3d.records[i];
        if (i + 4 < n)
            prefetch_target_fields(rd.d3d.records[i + 4]);
        if (rec.vp) {
            if (rec.rt_offset) {
                const uint32_t t = off_rt_get(rec.rt_offset, int32_t(rec.rt_width), int32_t(rec.rt_height),
                                              rec.surface_format);
                if (t != OFF_RT_NONE)
                    depth_ensure(rd.d3d.off_rt[t].width, rd.d3d.off_rt[t].height);
            }
            for (uint32_t m : rec.mrt_offset)
                if (m)
                    off_rt_get(m, int32_t(rec.rt_width), int32_t(rec.rt_height), rec.surface_format);
            if (rec.zeta_offset && (rec.rt_offset || rec.depth_only))
                ds_slot_for(rec);
            else if (rec.rt_offset == 0 && rec.has_zeta && !rec.is_clear && rec.zeta_offset != display_zeta)
                display_zeta_slots |= slots_of_zeta(display_zeta = rec.zeta_offset);
        }
        std::fill(std::begin(rec.tex_ds_slot), std::end(rec.tex_ds_slot), -1);
    }
    if (display_zeta_slots)
        drop_display_zeta_slots(display_zeta_slots);
    // Without a depth slot no unit samples one: the units of the batch (most
    // of each record's bytes) are not read at all.
    const live_slots live = live_depth_slots();
    if (live.n == 0)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        draw_record& rec = rd.d3d.records[i];
        if (rec.vp && !rec.is_clear)
            sampled_depth_copies(rec, live);
    }
}

bool d3d12_transition(gpu_resource* resource, uint32_t* state, uint32_t want)
{
    d3d12_renderer& rd = s_rd;
    if (!resource || !rd.d3d.cmd_list || *state == want)
        return false;
    gpu_resource_barrier b;
    b.transition.resource = resource;
    b.transition.state_before = *state;
    b.transition.state_after = want;
    rd.d3d.cmd_list->resource_barrier(1, &b);
    *state = want;
    return true;
}

uint32_t dsconv_dbg_on()
{
    if (s_t.sw.dsconv_dbg < 0)
        s_t.sw.dsconv_dbg = int64_t(s_switch.dsconv_dbg.uint_or(16, 0) & 0xFFFFFFFFu);
    return uint32_t(s_t.sw.dsconv_dbg);
}

void d3d12_targets_release_all()
{
    d3d12_renderer& rd = s_rd;
    for (d3d12_off_rt& e : rd.d3d.off_rt) {
        for (gpu_resource* r : {e.resource, e.upload})
            if (r)
                r->release();
        e = d3d12_off_rt{};
    }
    for (d3d12_ds_slot& slot : rd.d3d.ds_slot) {
        if (slot.resource)
            slot.resource->release();
        slot = d3d12_ds_slot{};
    }
    if (rd.d3d.ds_dsv_heap)
        rd.d3d.ds_dsv_heap->release();
    rd.d3d.ds_dsv_heap = nullptr;
}

namespace {

// The targets' switches and counts.
void forget_targets_file()
{
    s_t = targets_file{};
}

} // namespace

HOST_STATE_UNIT(d3d12_targets, host_floor::renderer, forget_targets_file);
