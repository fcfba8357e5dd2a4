// The texture cache: slots, memo, content checks, the upload ring and the
// staging, decode and copy of a texture's levels and faces.
#include "runtime/rsx_shaders/rsx_tex_cache.h"

#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_hash.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_tex_pack_hooks.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Answers texture requests with a slot number from a fixed table, and uploads guest texels when
// the slot's copy is missing or stale. vp_upload_tex_slot tries the memo, then request_slow scans
// the slots, hashes the guest bytes behind an older match, and if need be plans an upload that
// fill_slot stages, decodes and records. tex_cache_frame_begin has to run before each frame's
// requests: it clears the validated marks, which also protect slots from eviction, and rewinds
// half of the staging ring. The state in s_tc is shared without a lock.
struct tex_cache_switches {
    host_switch budget{"TEX_BUDGET", host_switch_kind::integer, host_floor::shaders, "0",
                       "above 0: at most that many texture requests per frame; later ones get no texture"};
    host_switch memo{"RSX_TEX_MEMO", host_switch_kind::flag, host_floor::shaders, "on",
                     "0: every texture request of a frame scans the cache instead of the memo"};
    host_switch nocache{"TEX_NOCACHE", host_switch_kind::integer, host_floor::shaders, "0",
                        "nonzero: a cached texture is uploaded again once per frame without a content check"};
    host_switch chg_log{"RSX_TEX_CHG_LOG", host_switch_kind::integer, host_floor::shaders, "0",
                        "number of \"[TEXCHG]\" lines printed for textures whose content changed"};
    host_switch off_bias{"TEX_OFF_BIAS", host_switch_kind::integer, host_floor::shaders, "0",
                         "1: level 0 is read one level size below the address; 2: one mip chain above it; "
                         "3: above it only when the level reads empty"};
    host_switch avgdbg{"TEX_AVGDBG", host_switch_kind::integer, host_floor::shaders, "0",
                       "nonzero: prints the average texel of the first 64 four-byte textures uploaded (\"[TEXAVG]\")"};
    host_switch hilite{"TEX_HILITE", host_switch_kind::integer, host_floor::shaders, "0",
                       "nonzero: paints the reddish 512-square texture the content test looks for red"};
    host_switch markempty{"TEX_MARKEMPTY", host_switch_kind::integer, host_floor::shaders, "0",
                          "nonzero: paints textures whose level 0 reads empty magenta (\"[TEXEMPTY]\")"};
    host_switch mipdbg{"RSX_MIPDBG", host_switch_kind::integer, host_floor::shaders, "0",
                       "above 0: prints each new shape of uploaded mip chain (\"[mips]\")"};
};
HOST_SWITCHES(tex_cache_switches) s_sw;

// A deferred object the renderer's queue had no room for, with the frame it
// was dropped in.
struct kept_object {
    // The reference stays owned here until the renderer's queue accepts the object or
    // release_everything drops it.
    gpu_object* obj;
    // Offered again with the original frame, so the waiting period counts from the drop and not
    // from the retry.
    uint64_t frame;
};

// The list sits beside the cache record because the record is handed out read-only and reset by
// plain assignment. The record's own kept field repeats the list's length and has to be set
// wherever the list changes.
struct tex_cache_state {
    rsx_tex_cache c;
    std::vector<kept_object> kept;
};
tex_cache_state s_tc{};
rsx_tex_cache& s_c = s_tc.c;

host_log_first s_refusals{16};
// The speed check's second lookup, which neither reads nor sets the memo.
bool s_memo_bypass = false;
host_log_first s_failures{16};

// Without a frame counter every frame is number 0, which lets the cache run with a context that is
// only partly filled in.
uint64_t frame_now()
{
    const rsx_gpu_context& g = rsx_gpu();
    return g.frame_count ? g.frame_count() : 0;
}

// Hands an object the GPU may still read to the renderer's deferred release;
// one it refuses stays here until frame_begin offers it again.
void defer(gpu_object* obj)
{
    if (!obj)
        return;
    const uint64_t frame = frame_now();
    const rsx_gpu_context& g = rsx_gpu();
    // Ownership passes only when the callback returns true. A missing callback or a refusal leaves
    // the reference with this cache, so the object must be stored below or it would leak.
    if (g.defer_release && g.defer_release(obj, frame, RSX_TEX_DEFER_FRAMES))
        return;
    s_tc.kept.push_back({obj, frame});
    s_c.kept = static_cast<uint32_t>(s_tc.kept.size());
}

void offer_kept()
{
    const rsx_gpu_context& g = rsx_gpu();
    // Without a callback nothing can be handed over, so the list simply waits for a later frame.
    if (s_tc.kept.empty() || !g.defer_release)
        return;
    size_t k = 0;
    // Compacts the list in place. k never passes the entry being read, so a refused object
    // overwrites one already dealt with and the order holds. With three entries of which the
    // middle one is refused, k ends at 1 and the resize drops the other two.
    for (const kept_object& o : s_tc.kept)
        if (!g.defer_release(o.obj, o.frame, RSX_TEX_DEFER_FRAMES))
            s_tc.kept[k++] = o;
    s_tc.kept.resize(k);
    s_c.kept = static_cast<uint32_t>(k);
}

// Accepts null but leaves the caller's pointer as it was; callers overwrite it afterwards, or a
// later release would drop the reference twice.
void release(gpu_object* obj)
{
    if (obj)
        obj->release();
}

// Releases at once, past the deferred queue, so the GPU must have finished with every texture and
// staging buffer before this runs.
void release_everything()
{
    for (tex_cache_slot& s : s_c.slots) {
        release(s.resource);
        release(s.upload);
    }
    // The ring stays mapped from its creation on, so this is the one place that unmaps it.
    if (s_c.ring && s_c.ring_map)
        s_c.ring->unmap(0, nullptr);
    release(s_c.ring);
    for (const kept_object& o : s_tc.kept)
        release(o.obj);
    s_tc.kept.clear();
    s_tc.kept.shrink_to_fit();
    // Clears the pointers released above together with the memo, counters and ring_refused, so the
    // next upload tries to make the ring again.
    s_c = rsx_tex_cache{};
}

// Goes further than tex_cache_release_all: the message allowances start afresh too, as they would
// in a new process.
void tex_cache_forget()
{
    release_everything();
    s_refusals.reset();
    s_failures.reset();
    s_memo_bypass = false;
}

uint32_t memo_index(uint32_t address, uint32_t width, uint32_t height, uint32_t format)
{
    // The products wrap at 32 bits and the shift keeps the top ten, so the index lies in 0..1023.
    // Cube and pitch are left out: requests may share an entry, which is why a memo answer is
    // always compared with its slot's full key.
    return ((address * 0x9E3779B1u) ^ (width * 0x85EBCA77u) ^ (height * 0xC2B2AE3Du) ^ format) >> 22;
}

bool slot_matches(const tex_cache_slot& s, uint32_t address, uint32_t width, uint32_t height, uint32_t format,
                  uint32_t cube, uint32_t pitch)
{
    // The resource test keeps an emptied slot, whose key is all zeros, from matching. The address
    // compared is the one requested, not the one read, so a texture whose data was found elsewhere
    // is still recognised. The level count is not part of the key.
    return s.resource && s.key_address == address && s.width == width && s.height == height && s.format == format &&
           s.cube == cube && s.pitch == pitch;
}

// The bytes of level 0 the content hash covers: a block format's block rows
// x pitch, else width x height x bytes per texel (the pitch not used).
uint64_t level0_hash_bytes(const rsx_tex_layout& l, uint32_t width, uint32_t height)
{
    return l.block_compressed ? l.byte_size : uint64_t(width) * height * l.src_bpp;
}

bool dense_check(const rsx_tex_layout& l, uint64_t n)
{
    // Small formats up to 8 MiB have every byte hashed; the rest is sampled. A 2048x2048 texture
    // at two bytes per texel is exactly 8388608 bytes and still counts as dense.
    return !l.block_compressed && l.decode_class <= rsx_tex_class_two_bytes && n <= 8388608;
}

struct hash_result {
    // While this is false the hash is 0 and means nothing, so it has to be tested before any
    // comparison.
    bool ok;        // every byte lay in the guest space
    bool dense;
    // Bytes of level 0 alone; the mip tail is not counted in the statistics or the change lines.
    uint64_t n;
    uint32_t hash;
};

hash_result content_hash(uint32_t data, const rsx_tex_layout& l, uint32_t width, uint32_t height,
                         uint32_t tail_offset, uint32_t tail_length)
{
    hash_result r{};
    r.n = level0_hash_bytes(l, width, height);
    r.dense = dense_check(l, r.n);
    // One span check covers the whole level, after which the checksum functions read without
    // further tests.
    const uint8_t* p = vm_span(data, r.n);
    if (!p)
        return r;
    uint32_t h = r.dense ? tex_csum_dense(p, r.n) : tex_csum_sparse(p, r.n);
    // The tail runs from level 1 to the end of the last level, so a change in the smaller levels
    // alone can be noticed too. It is sampled even when level 0 is dense.
    if (tail_length) {
        uint32_t t = 0xA2771ADBu;
        if (tail_length >= 4) {
            const uint8_t* q = vm_span(uint64_t(data) + tail_offset, tail_length);
            if (!q)
                return r;
            // Without the multiplication, a tail sum equal to level 0's would cancel it in the XOR
            // and leave 0.
            t = tex_csum_sparse(q, tail_length) * 0x1F0030CDu;
        }
        h ^= t;
    }
    r.hash = h;
    r.ok = true;
    return r;
}

// Every 97th byte of the first min(size, 128 KiB) bytes is zero (or the span
// is not in the guest space, which reads as nothing there).
bool reads_empty(uint64_t address, uint64_t size)
{
    const uint64_t n = std::min<uint64_t>(size, 131072);
    const uint8_t* p = vm_span(address, n);
    if (!p)
        return true;
    // A full 128 KiB takes 1352 probes. As 97 leaves 1 when divided by 4, successive probes move
    // through all four bytes of a four-byte texel instead of staying in one channel.
    for (uint64_t i = 0; i < n; i += 97)
        if (p[i])
            return false;
    return true;
}

// TEX_OFF_BIAS: where level 0 is read. False when that lies past the guest space.
bool data_address(uint32_t address, uint32_t width, uint32_t height, const rsx_tex_layout& l, uint64_t* out)
{
    const int64_t bias = s_sw.off_bias.int_or(10, 0);
    // Block formats count as one byte per texel here, so their sizes are estimates rather than the
    // layout's byte count.
    const uint64_t b = l.block_compressed ? 1 : l.src_bpp;
    *out = address;
    if (bias <= 0)
        return true;
    if (bias == 1) {
        const uint64_t below = uint64_t(width) * height * b;
        // An address that is not above the level's size is left alone, as the subtraction would
        // otherwise reach 0 or wrap.
        if (address > below)
            *out = address - below;
        return true;
    }
    uint64_t size = 0;
    // Adds up levels until 1x1, or until a side would halve to zero. For 8x2 at four bytes that is
    // 64 + 16 = 80: after 4x1 the height becomes 0, so the narrower levels are not counted.
    for (uint64_t w = width, h = height;;) {
        size += w * h * b;
        if (w == 1 && h == 1)
            break;
        if (!(w >>= 1) || !(h >>= 1))
            break;
    }
    const uint64_t above = uint64_t(address) + size;
    // Values above 2 all take the conditional path: the address moves only when level 0 reads
    // empty.
    if (bias == 2 || reads_empty(address, uint64_t(width) * height * b))
        *out = above;
    return *out < RSX_TEX_GUEST_SPACE;
}

// The face stride with the guest's layout off: the levels' sizes, each level
// halved with a floor of 1, rounded up to 128.
uint64_t plain_face_stride(uint32_t format, uint32_t width, uint32_t height, uint32_t levels)
{
    // The 4x4 size is arbitrary; only the format's block flag, block size and bytes per texel are
    // taken from this layout.
    rsx_tex_layout l;
    rsx_texture_layout(format, 4, 4, &l);
    uint64_t sum = 0;
    uint64_t w = width, h = height;
    for (uint32_t k = 0; k < std::max(levels, 1u); ++k) {
        // Block formats round each side up to whole blocks, so a 5x5 level takes 2x2 of them.
        if (l.block_compressed)
            sum += ((h + 3) >> 2) * ((w + 3) >> 2) * l.block_bytes;
        else
            sum += w * l.src_bpp * h;
        w = std::max<uint64_t>(w >> 1, 1);
        h = std::max<uint64_t>(h >> 1, 1);
    }
    // A single 4x4 level at four bytes is 64 bytes and gives a stride of 128.
    return (sum + 127) & ~uint64_t(127);
}

// Leaves the resource, the upload buffer with its size, the last use and the replacement fields as
// they are; callers deal with those themselves.
void clear_key(tex_cache_slot& s)
{
    s.key_address = 0;
    s.data_address = 0;
    s.width = 0;
    s.height = 0;
    s.format = 0;
    s.pitch = 0;
    s.cube = 0;
    s.hash = 0;
    s.mip_count = 0;
    s.mip_tail_offset = 0;
    s.mip_tail_length = 0;
    s.validated = 0;
}

// A slot whose resource cannot be trusted with its key any more: the
// resource goes through the deferred release (earlier lists may read it) and
// the key is cleared, so no later request is answered with unfilled texels.
void empty_slot(tex_cache_slot& s)
{
    // The upload buffer stays with the slot for the next fill; just the texture leaves.
    defer(s.resource);
    s.resource = nullptr;
    clear_key(s);
}

gpu_resource* create_buffer(gpu_device* dev, uint64_t bytes)
{
    // Buffers come from the upload heap in the generic-read state, and no barrier is recorded for
    // them in this cache. Any failure returns null, which callers must test.
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = bytes;
    d.layout = gpu_texture_layout_row_major;
    gpu_heap_properties heap;
    heap.type = gpu_heap_type_upload;
    gpu_resource* r = nullptr;
    if (gpu_failed(dev->create_committed_resource(heap, gpu_heap_flag_none, d, gpu_state_generic_read, nullptr, &r)))
        return nullptr;
    return r;
}

// Made once; when that fails, every upload stages in its slot's own buffer
// rather than asking for 64 MiB again at each request.
void ensure_ring(gpu_device* dev)
{
    if (s_c.ring || s_c.ring_refused)
        return;
    gpu_resource* r = create_buffer(dev, RSX_TEX_RING_BYTES);
    void* map = nullptr;
    // A null mapping counts as failure even if the call succeeded, since staging writes go
    // straight through this pointer.
    if (!r || gpu_failed(r->map(0, nullptr, &map)) || !map) {
        release(r);
        // Holds until release_everything resets the record, so neither the allocation nor the
        // message is repeated at each upload.
        s_c.ring_refused = 1;
        if (s_failures.take())
            host_log(rsx_log_tex_cache, "the upload ring could not be made: textures stage in their own buffers\n");
        return;
    }
    s_c.ring = r;
    s_c.ring_map = static_cast<uint8_t*>(map);
}

// Clamps instead of wrapping, so an enormous offset cannot turn into a small end address that
// passes the span check.
uint64_t sat_add(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Returns false in every case so that plan_upload can report and refuse in one statement.
bool refuse_outside(uint64_t data, uint32_t width, uint32_t height, uint32_t format, uint32_t cube, uint64_t bytes)
{
    if (s_refusals.take())
        host_log(rsx_log_tex_cache, "texture 0x%08llX %ux%u fmt=0x%02X%s: %llu bytes do not fit in the guest space\n",
                 static_cast<unsigned long long>(data), width, height, format, cube ? " cube" : "",
                 static_cast<unsigned long long>(bytes));
    return false;
}

// TEX_REMAP: a level 0 that reads empty is looked for among the video-memory
// uploads the command stream noted.
uint64_t remapped(uint64_t data, uint32_t width, uint32_t height, const rsx_tex_layout& l)
{
    const uint64_t size = uint64_t(width) * height * (l.block_compressed ? 1 : l.src_bpp);
    // The upload notes are searched by a 32-bit size, so a larger level keeps its address, as does
    // one with a nonzero probe.
    if (size > UINT32_MAX || (size && !reads_empty(data, size)))
        return data;
    const uint32_t found = rsx_find_vram_upload(static_cast<uint32_t>(size));
    if (!found)
        return data;
    if (s_c.remap_lines < 8) {
        ++s_c.remap_lines;
        host_log(rsx_log_tex_remap, "0x%08X (%ux%u, %u bytes) -> 0x%08X%c", static_cast<uint32_t>(data), width, height,
                 static_cast<uint32_t>(size), found, 10);
    }
    return found;
}

// RSX_MIPDBG: each new shape of upload, up to 128.
void mip_lines(uint32_t format, uint32_t width, uint32_t height, uint32_t levels, uint32_t cube, uint32_t uploaded,
               uint32_t swizzled, uint32_t pitch)
{
    if (s_sw.mipdbg.int_or(10, 0) <= 0 || s_c.mip_key_n >= 128)
        return;
    // The fields can overlap once width or height is large, so this is a hash and not an exact
    // packing. Two shapes that share a key cost no more than one log line.
    const uint32_t key = format << 24 ^ width << 12 ^ levels << 20 ^ cube << 31 ^ height;
    if (std::find(s_c.mip_keys, s_c.mip_keys + s_c.mip_key_n, key) != s_c.mip_keys + s_c.mip_key_n)
        return;
    s_c.mip_keys[s_c.mip_key_n++] = key;
    host_log(rsx_log_tex_mips, "fmt=0x%02X %ux%u header levels=%u uploaded=%u cube=%d swz=%d pitch=%u\n", format, width,
             height, levels, uploaded, int(cube), int(swizzled), pitch);
}

// A guest byte for the diagnostics; 0 outside the guest space.
uint8_t guest_byte(uint64_t ea)
{
    const uint8_t* p = vm_span(ea, 1);
    return p ? *p : 0;
}

// The diagnostics of one decoded face: "[TEXUP]" (RTT_DUMP, the first six
// uploads), "[CUBEFACE]" (CUBEDBG) and the content test of 512-square
// four-byte textures.
void face_lines(uint32_t key_address, uint64_t face, uint32_t f, uint32_t width, uint32_t height,
                const rsx_tex_layout& l, uint32_t cube, uint64_t stride)
{
    const uint64_t b = l.block_compressed ? 1 : l.src_bpp;
    if (f == 0 && gcm_switch_rtt_dump().on() && s_c.texup_lines < 6) {
        ++s_c.texup_lines;
        char line[160];
        int n = std::snprintf(line, sizeof line, "off=0x%X fmt=0x%X row0:", static_cast<uint32_t>(face), l.format);
        // Samples the first row, the start of row 240 and column 320 of that row. For a 640-wide
        // four-byte texture these are offsets 0, 614400 and 615680. On smaller textures the later
        // ones lie past the level and show whatever is there, or zeros outside the guest space.
        const uint64_t at[3] = {0, 240ull * width * b, (240ull * width + 320) * b};
        const char* names[3] = {"", "  row240:", "  mid:"};
        for (uint32_t k = 0; k < 3; ++k) {
            // The finished line has at most 122 characters, so n stays below the buffer size and
            // the subtraction cannot wrap.
            n += std::snprintf(line + n, sizeof line - size_t(n), "%s", names[k]);
            for (uint64_t i = 0; i < 8; ++i)
                n += std::snprintf(line + n, sizeof line - size_t(n), " %02X", guest_byte(face + at[k] + i));
        }
        host_log(rsx_log_tex_up, "%s\n", line);
    }
    if (cube && rsx_tex_cubedbg_on()) {
        uint32_t c = 0;
        for (uint64_t i = 0; i < stride; i += 97)
            c = c * 131 + guest_byte(face + i);
        host_log(rsx_log_cubeface, "f=%u off=0x%X bytes=%u bpp=%u swz=%d csum=%08X%c", f, static_cast<uint32_t>(face),
                 static_cast<uint32_t>(stride), l.src_bpp, int(l.swizzled), c, 10);
    }
    if (l.block_compressed || l.src_bpp != 4 || width != 512 || height != 512 || key_address == s_c.duck_raw)
        return;
    const uint8_t* p = vm_span(face, 512 * 512 * 4);
    if (!p)
        return;
    uint32_t sum[3] = {};
    // Samples sit 211 texels apart; the last byte read is at 1242 * 844 + 2 = 1048250, inside the
    // 1048576 bytes checked above.
    for (uint32_t k = 0; k < 1243; ++k)
        for (uint32_t c = 0; c < 3; ++c)
            sum[c] += p[k * 844 + c];
    // The limits are averages multiplied by the 1243 samples: 1243 * 201 = 249843, so the first
    // channel must average at least 201, the second at least 141, and the third less than 90.
    // Remembering the address keeps one texture from being reported at each upload.
    if (sum[0] > 249842 && sum[1] > 175262 && sum[2] <= 111869 && s_c.duck_off != key_address) {
        s_c.duck_off = key_address;
        host_log(rsx_log_ducktex, "resolved=0x%08X identified by content%c", key_address, 10);
    }
}

// Paints the staged level 0 with a four-byte colour, whole groups within each
// row's own bytes.
void paint(uint8_t* staged, uint64_t row_pitch, const rsx_tex_layout& l, const uint8_t colour[4])
{
    // Uses the decoded row's length and not the staging pitch, so the padding between rows stays
    // untouched.
    const uint64_t row_bytes = l.decoded_row_pitch;
    for (uint32_t y = 0; y < l.rows; ++y)
        for (uint64_t x = 0; x + 4 <= row_bytes; x += 4)
            std::memcpy(staged + y * row_pitch + x, colour, 4);
}

// The diagnostics that look at (and may paint) a face's staged level 0:
// "[TEXAVG]", TEX_HILITE and TEX_MARKEMPTY.
void staged_lines(uint64_t face, uint32_t width, uint32_t height, uint32_t format, const rsx_tex_layout& l,
                  uint8_t* staged, uint64_t row_pitch)
{
    if (l.block_compressed || !(s_c.avgdbg | s_c.hilite | s_c.markempty))
        return;
    const uint64_t n = uint64_t(width) * height * l.src_bpp;
    const uint8_t* p = vm_span(face, n);
    if (!p)
        return;
    const uint32_t raw = static_cast<uint32_t>(face);
    // Each face address is reported once; the list of 64 also limits how many lines a run prints.
    if (s_c.avgdbg && l.src_bpp == 4 && s_c.avg_face_n < 64 &&
        std::find(s_c.avg_faces, s_c.avg_faces + s_c.avg_face_n, raw) == s_c.avg_faces + s_c.avg_face_n) {
        s_c.avg_faces[s_c.avg_face_n++] = raw;
        uint64_t sum[4] = {}, count = 0;
        uint32_t lo = 255, hi = 0;
        // Steps 37 four-byte texels at a time. A 64x64 texture has 16384 bytes and gives 111
        // samples, the last at byte 16280.
        for (uint64_t i = 0; i + 3 < n; i += 148, ++count) {
            for (uint32_t c = 0; c < 4; ++c)
                sum[c] += p[i + c];
            lo = std::min<uint32_t>(lo, p[i + 3]);
            hi = std::max<uint32_t>(hi, p[i + 3]);
        }
        if (count)
            host_log(rsx_log_texavg, "raw=0x%08X %4ux%-4u fmt=0x%02X avgRGBA=(%3u,%3u,%3u,%3u) alpha[%u..%u]%c", raw,
                     width, height, format, unsigned(sum[0] / count), unsigned(sum[1] / count),
                     unsigned(sum[2] / count), unsigned(sum[3] / count), lo, hi, 10);
    }
    if (s_c.hilite && l.src_bpp == 4 && width == 512 && height == 512) {
        uint64_t sum[3] = {};
        // 7085 is the largest count that fits: the last sample starts at 7084 * 148 = 1048432, and
        // one more would start past the 1048576 bytes of the level.
        for (uint64_t k = 0; k < 7085; ++k)
            for (uint32_t c = 0; c < 3; ++c)
                sum[c] += p[k * 148 + c];
        const uint32_t avg[3] = {uint32_t(sum[0] / 7085), uint32_t(sum[1] / 7085), uint32_t(sum[2] / 7085)};
        if (avg[0] > 200 && avg[1] > 140 && avg[2] <= 89) {
            static constexpr uint8_t red[4] = {255, 0, 0, 255};
            // Painting changes the staged copy alone. The content hash is taken from guest memory,
            // so the colour does not cause another upload in the next frame.
            paint(staged, row_pitch, l, red);
            if (s_c.hilite_lines < 4) {
                ++s_c.hilite_lines;
                host_log(rsx_log_texhilite, "duck texture off=0x%08X avg=(%u,%u,%u) -> red%c", raw, avg[0], avg[1],
                         avg[2], 10);
            }
        }
    }
    if (s_c.markempty) {
        bool empty = true;
        // Probes the whole level, unlike reads_empty with its 128 KiB limit, and stops at the
        // first nonzero byte.
        for (uint64_t i = 0; i < n && empty; i += 61)
            empty = p[i] == 0;
        if (empty) {
            static constexpr uint8_t magenta[4] = {255, 0, 255, 255};
            paint(staged, row_pitch, l, magenta);
            if (s_c.empty_lines < 8) {
                ++s_c.empty_lines;
                host_log(rsx_log_texempty, "off=0x%08X %ux%u fmt=0x%02X -> magenta%c", raw, width, height, format, 10);
            }
        }
    }
}

// What a request reads and uploads, worked out before any slot or object is touched.
struct upload_plan {
    // The first levels entries are filled; entry 0 is the base level at offset 0 when the texture
    // is uploaded without its smaller levels.
    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    uint32_t levels;
    uint32_t faces;
    // Distance between cube faces in guest memory; 0 for a plain texture, whose single face never
    // uses it.
    uint64_t stride;
    gpu_resource_desc desc;
    // Ordered face by face with the levels inside: entry face * levels + level. Offsets start at 0
    // and are moved to the staging position when the copies are recorded.
    gpu_placed_subresource_footprint fp[RSX_TEX_MAX_LEVELS * 6];
    uint64_t total;
};

// False, with a line, when a byte the upload reads lies outside the guest
// space or the staged size passes the cap.
bool plan_upload(uint64_t data, uint32_t width, uint32_t height, uint32_t format, uint32_t cube, uint32_t levels,
                 uint32_t pitch, const rsx_tex_layout& l0, gpu_device* dev, upload_plan* p)
{
    p->levels = 0;
    if (rsx_guest_mips_on() && levels >= 2)
        p->levels = rsx_texture_mip_chain(format, width, height, levels, pitch, p->chain);
    // A chain of fewer than two levels is dropped in favour of the request's own pitched layout,
    // so levels is at least 1 from here on.
    if (p->levels < 2) {
        p->levels = 1;
        p->chain[0] = rsx_tex_mip{width, height, 0, l0};
    }
    p->faces = cube ? 6 : 1;
    p->stride = 0;
    // The stride follows the level count of the request, not the number uploaded, because skipped
    // levels still take up room between the guest's faces.
    if (cube)
        p->stride = rsx_guest_mips_on() ? rsx_texture_cube_face_stride(format, width, height, levels, pitch)
                                        : plain_face_stride(format, width, height, levels);
    // The end of the last byte read: the hash's level 0, each level's decode
    // in each face, the mip tail (inside the levels). Sizes saturate, so a
    // level that cannot be in the guest space reads as past it.
    if (cube && !p->stride)
        return refuse_outside(data, width, height, format, cube, UINT64_MAX);
    uint64_t face_end = 0;
    for (uint32_t k = 0; k < p->levels; ++k) {
        const rsx_tex_mip& m = p->chain[k];
        // The decoder and the tail hash measure a level differently, so the larger of the two
        // sizes is what has to be readable.
        const uint64_t src = std::max(rsx_texture_source_bytes(m.layout, m.width, m.height), m.layout.byte_size);
        face_end = std::max(face_end, sat_add(m.offset, src));
    }
    // The furthest byte lies in the last face. With a stride of 0x8000 and a face end of 0x5580, a
    // cube reads up to 5 * 0x8000 + 0x5580 = 0x2D580.
    const uint64_t end = std::max(level0_hash_bytes(l0, width, height),
                                  sat_add(uint64_t(p->faces - 1) * p->stride, face_end));
    // One check over the full range comes before any slot is touched, so a refused request leaves
    // the cache as it was.
    if (!vm_span(data, end))
        return refuse_outside(data, width, height, format, cube, end);
    p->desc = gpu_resource_desc{};
    p->desc.dimension = gpu_resource_dimension_texture2d;
    p->desc.width = width;
    p->desc.height = height;
    p->desc.depth_or_array_size = static_cast<uint16_t>(p->faces);
    p->desc.mip_levels = static_cast<uint16_t>(p->levels);
    p->desc.format = static_cast<gpu_format>(vp_tex_dxgi(format));
    // Preset to the maximum, so a query that leaves the size unwritten is refused by the cap below
    // instead of staging an undefined amount.
    p->total = ~0ull;
    dev->get_copyable_footprints(p->desc, 0, p->levels * p->faces, 0, p->fp, nullptr, nullptr, &p->total);
    if (p->total > RSX_TEX_FOOTPRINT_CAP) {
        if (s_refusals.take())
            host_log(rsx_log_tex_cache, "texture 0x%08llX %ux%u fmt=0x%02X%s stages %llu bytes, above the cap\n",
                     static_cast<unsigned long long>(data), width, height, format, cube ? " cube" : "",
                     static_cast<unsigned long long>(p->total));
        return false;
    }
    return true;
}

void say_failure(const char* what, uint32_t address, uint32_t width, uint32_t height, uint32_t format)
{
    if (s_failures.take())
        host_log(rsx_log_tex_cache, "%s for texture 0x%08X %ux%u fmt=0x%02X\n", what, address, width, height, format);
}

void transition(gpu_command_list* list, gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition.resource = r;
    b.transition.subresource = gpu_resource_barrier_all_subresources;
    b.transition.state_before = before;
    b.transition.state_after = after;
    list->resource_barrier(1, &b);
}

// Steps after the target is chosen: resource, staging, decode, copies, record.
uint32_t fill_slot(uint32_t index, uint32_t address, uint32_t data, uint32_t width, uint32_t height, uint32_t format,
                   uint32_t cube, const upload_plan& p, uint32_t frame32)
{
    const rsx_gpu_context& g = rsx_gpu();
    tex_cache_slot& t = s_c.slots[index];
    // A guest texture replaces a replacement only through the deferred
    // release; another shape is released at once, as the replay waited for
    // the GPU before its prepass and no list of this frame names the slot.
    if (t.resource) {
        if (t.rep_width) {
            defer(t.resource);
            t.resource = nullptr;
            t.rep_width = t.rep_height = t.rep_mips = t.rep_format = 0;
            t.rep_bytes = 0;
        } else if (t.width != width || t.height != height || t.format != format || t.cube != cube ||
                   t.mip_count != p.levels) {
            t.resource->release();
            t.resource = nullptr;
            release(t.upload);
            t.upload = nullptr;
            t.upload_size = 0;
        }
    }
    // Also tells which state the texture is in: a reused one is readable by shaders and needs a
    // barrier before the copy, while a new one starts as a copy destination.
    const bool kept = t.resource != nullptr;
    if (!t.resource) {
        // The old key goes before the creation is tried, so a failure leaves an empty slot that
        // matches nothing. This wipes the pitch too, which request_slow writes again after
        // success.
        clear_key(t);
        gpu_heap_properties heap;
        heap.type = gpu_heap_type_default;
        if (gpu_failed(g.device->create_committed_resource(heap, gpu_heap_flag_none, p.desc, gpu_state_copy_dest,
                                                           nullptr, &t.resource))) {
            t.resource = nullptr;
            say_failure("texture creation failed", address, width, height, format);
            return RSX_TEX_NO_SLOT;
        }
    }
    t.mip_count = p.levels;
    // Staging: the frame's ring half while it has room, else the slot's own buffer.
    if (t.upload && t.upload_size < p.total) {
        // Too small for this upload, but an earlier list may still copy from it, so it leaves
        // through the deferred release.
        defer(t.upload);
        t.upload = nullptr;
        t.upload_size = 0;
    }
    ensure_ring(g.device);
    // The low bit of the frame index picks the half, as it does in tex_cache_frame_begin; the two
    // must agree, or the rewind would clear the wrong half.
    const uint32_t half = (g.frame_index ? g.frame_index() : 0) & 1;
    // Rounds up to the alignment, which has to be a power of two for the mask to work. With 512, a
    // fill of 1000 would place the next texture at 1024.
    const uint64_t pos = (s_c.ring_used[half] + RSX_TEX_RING_ALIGN - 1) & ~(RSX_TEX_RING_ALIGN - 1);
    uint8_t* staging = nullptr;
    gpu_resource* src = nullptr;
    uint64_t base = 0;
    bool own = false;
    if (s_c.ring && pos + p.total <= RSX_TEX_RING_HALF) {
        base = half * RSX_TEX_RING_HALF + pos;
        staging = s_c.ring_map + base;
        src = s_c.ring;
        // The room stays taken even if decoding fails later; it comes back when this half is
        // rewound.
        s_c.ring_used[half] = pos + p.total;
    } else {
        // A buffer that is still large enough is written again. Within a frame that cannot
        // overwrite texels of a recorded copy, because a filled slot is validated and is then
        // neither refilled nor evicted until the next frame begins.
        if (!t.upload) {
            t.upload = create_buffer(g.device, p.total);
            t.upload_size = t.upload ? p.total : 0;
        }
        void* map = nullptr;
        if (!t.upload || gpu_failed(t.upload->map(0, nullptr, &map)) || !map) {
            say_failure(t.upload ? "upload buffer map failed" : "upload buffer creation failed", address, width,
                        height, format);
            // The texture holds old or undefined texels at this point, so the slot must not keep a
            // key that could match.
            empty_slot(t);
            return RSX_TEX_NO_SLOT;
        }
        staging = static_cast<uint8_t*>(map);
        src = t.upload;
        own = true;
    }
    if (g.rdoc_name) {
        char name[64];
        std::snprintf(name, sizeof name, "gtex 0x%08X fmt %02X %ux%u%s", data, format, width, height,
                      cube ? " cube" : "");
        g.rdoc_name(t.resource, name);
    }
    // Decode every level of every face (the plan checked the spans).
    const uint32_t rgba = static_cast<uint32_t>(rsx_texture_argb_is_rgba());
    bool decoded = true;
    for (uint32_t f = 0; f < p.faces && decoded; ++f) {
        const uint64_t face = uint64_t(data) + f * p.stride;
        for (uint32_t k = 0; k < p.levels && decoded; ++k) {
            const rsx_tex_mip& m = p.chain[k];
            // Face 2, level 1 of a cube with four levels is entry 2 * 4 + 1 = 9.
            const gpu_placed_subresource_footprint& fp = p.fp[f * p.levels + k];
            const uint64_t len = rsx_texture_source_bytes(m.layout, m.width, m.height);
            const uint8_t* s = vm_span(face + m.offset, len);
            // The footprint offset is relative to this texture's staging area, whose start already
            // includes the ring position.
            decoded = s && rsx_texture_decode(staging + fp.offset, fp.footprint.row_pitch, s, len, m.width, m.height,
                                              &m.layout, rgba);
        }
        if (decoded) {
            // Runs after the face is decoded and before the copies are recorded, so anything the
            // diagnostics paint is what the GPU receives.
            face_lines(address, face, f, width, height, p.chain[0].layout, cube, p.stride);
            const gpu_placed_subresource_footprint& fp0 = p.fp[f * p.levels];
            staged_lines(face, width, height, format, p.chain[0].layout, staging + fp0.offset,
                         fp0.footprint.row_pitch);
        }
    }
    // Comes before the failure test so that the buffer is unmapped on both paths; the ring is left
    // mapped.
    if (own)
        t.upload->unmap(0, nullptr);
    // No command has been recorded yet, so giving up needs nothing undone in the list.
    if (!decoded) {
        say_failure("decode failed", address, width, height, format);
        empty_slot(t);
        return RSX_TEX_NO_SLOT;
    }
    gpu_command_list* list = g.cmd_list;
    if (kept)
        transition(list, t.resource, gpu_state_pixel_shader_resource, gpu_state_copy_dest);
    for (uint32_t sub = 0; sub < p.levels * p.faces; ++sub) {
        gpu_texture_copy_location dst;
        dst.resource = t.resource;
        dst.type = gpu_texture_copy_type_subresource_index;
        dst.subresource_index = sub;
        gpu_texture_copy_location from;
        from.resource = src;
        from.type = gpu_texture_copy_type_placed_footprint;
        from.placed_footprint = p.fp[sub];
        // The plan's offsets count from 0; adding base selects the ring position, or leaves them
        // alone for the slot's own buffer, where base is 0.
        from.placed_footprint.offset += base;
        list->copy_texture_region(&dst, 0, 0, 0, &from, nullptr);
    }
    // Leaves the texture in the state that a later refill of this slot takes as its starting
    // point.
    transition(list, t.resource, gpu_state_copy_dest, gpu_state_pixel_shader_resource);

    // The address read and the address requested are stored apart: later content checks hash the
    // first, while lookups compare the second.
    t.data_address = data;
    t.key_address = address;
    t.width = width;
    t.height = height;
    t.format = format;
    t.cube = cube;
    t.validated = 1;
    t.last_used = frame32;
    t.mip_tail_offset = 0;
    t.mip_tail_length = 0;
    // A cube records no tail, so its content check covers level 0 of the first face.
    if (!cube && p.levels >= 2) {
        const rsx_tex_mip& last = p.chain[p.levels - 1];
        t.mip_tail_offset = static_cast<uint32_t>(p.chain[1].offset);
        // With level 1 at 0x10000 and a last level of 0x400 bytes at 0x15000, the tail is 0x5400
        // bytes long.
        t.mip_tail_length = static_cast<uint32_t>(last.offset + last.layout.byte_size - p.chain[1].offset);
    }
    // request_slow compares this with a hash made from its own level 0 layout, so both layouts
    // must cover the same bytes, or the texture would be uploaded in every frame.
    t.hash = content_hash(data, p.chain[0].layout, width, height, t.mip_tail_offset, t.mip_tail_length).hash;
    return index;
}

void frame_switches(uint64_t frame)
{
    s_c.switch_read = 1;
    // Clamped before narrowing, so a huge setting stays a huge budget instead of wrapping to a
    // small or negative one.
    s_c.budget = static_cast<int32_t>(std::clamp<int64_t>(s_sw.budget.int_or(10, 0), INT32_MIN, INT32_MAX));
    // Only a leading 0 turns the memo off; any other text leaves it on.
    s_c.memo_on = s_sw.memo.first_char() != '0';
    s_c.nocache = s_sw.nocache.int_or(10, 0) != 0;
    s_c.change_log = s_sw.chg_log.int_or(10, 0);
    s_c.speed = rsx_shaders_switch_rsx_speed_check().int_or(10, 0) > 0;
    s_c.tex_remap = rsx_shaders_switch_tex_remap().int_or(10, 0) != 0;
    s_c.avgdbg = s_sw.avgdbg.int_or(10, 0) != 0;
    s_c.hilite = s_sw.hilite.int_or(10, 0) != 0;
    s_c.markempty = s_sw.markempty.int_or(10, 0) != 0;
    trp_sweep_loads(s_c.slots, frame);
}

// The request past the memo: lookup, content check, and the upload. Apart
// from the memo's path, so that a frame's repeats pay for none of its frame.
[[gnu::noinline]] uint32_t request_slow(uint32_t address, uint32_t width, uint32_t height, uint32_t format,
                                        uint32_t cube, uint32_t levels, uint32_t pitch, uint64_t frame, uint32_t mi)
{
    const rsx_gpu_context& g = rsx_gpu();
    const uint32_t frame32 = static_cast<uint32_t>(frame);
    // Under the speed check's bypass the memo is not written either, so the check leaves the entry
    // it is testing unchanged.
    const bool memo_on = s_c.memo_on != 0 && !s_memo_bypass;
    rsx_tex_layout l0;
    rsx_texture_layout_pitched(format, width, height, pitch, &l0);

    // The first matching slot; else the victim among the slots not used in
    // this frame: the first empty one, else the least recently used.
    int32_t match = -1, victim = -1;
    bool victim_empty = false;
    // The scan continues after an empty slot is found, since a match further along still takes
    // precedence over any victim.
    for (uint32_t i = 0; i < RSX_TEX_CACHE_SLOTS; ++i) {
        const tex_cache_slot& s = s_c.slots[i];
        if (slot_matches(s, address, width, height, format, cube, pitch)) {
            match = static_cast<int32_t>(i);
            break;
        }
        // A validated slot has been answered in this frame and recorded draws may name it, so it
        // cannot be a victim. Once an empty slot is chosen, nothing better can be found.
        if (s.validated || victim_empty)
            continue;
        if (!s.resource) {
            victim = static_cast<int32_t>(i);
            victim_empty = true;
        } else if (victim < 0 || s.last_used < s_c.slots[victim].last_used) {
            victim = static_cast<int32_t>(i);
        }
    }
    if (match >= 0) {
        tex_cache_slot& s = s_c.slots[match];
        s.last_used = frame32;
        // Stored one higher than the slot number, so that 0 can mean no entry.
        if (memo_on)
            s_c.memo[mi] = static_cast<int16_t>(match + 1);
        if (s.validated)
            return static_cast<uint32_t>(match);
        // With the content check switched off, control falls through to the upload, which refills
        // the matching slot.
        if (!s_c.nocache) {
            const uint64_t t0 = host_clock_ns();
            const hash_result h =
                content_hash(s.data_address, l0, width, height, s.mip_tail_offset, s.mip_tail_length);
            texperf_csum(h.dense, h.n, host_clock_ns() - t0, h.ok && h.hash == s.hash);
            // Unreadable bytes count as changed even if the hashes happen to be equal.
            if (h.ok && h.hash == s.hash) {
                s.validated = 1;
                return static_cast<uint32_t>(match);
            }
            if (s_c.change_lines < s_c.change_log) {
                ++s_c.change_lines;
                host_log(rsx_log_tex_chg, "frame %llu off=0x%08X %ux%u fmt=0x%02X %llu bytes\n",
                         static_cast<unsigned long long>(frame), s.data_address, width, height, format,
                         static_cast<unsigned long long>(h.n));
            }
        }
    }

    uint64_t data = address;
    upload_plan plan;
    upload_plan* p = &plan;
    const bool placed = data_address(address, width, height, l0, &data);
    if (placed && s_c.tex_remap)
        data = remapped(data, width, height, l0);
    if (!placed ||
        !plan_upload(data, width, height, format, cube, levels, pitch, l0, g.device, p)) {
        // plan_upload prints its own refusals; this line covers an address that the bias moved
        // past the guest space.
        if (data >= RSX_TEX_GUEST_SPACE && s_refusals.take())
            host_log(rsx_log_tex_cache, "texture 0x%08X %ux%u fmt=0x%02X is read past the guest space\n", address,
                     width, height, format);
        return RSX_TEX_NO_SLOT;
    }
    // A changed texture is refilled in its own slot, so at most one slot is replaced per request.
    // Without a match and with all slots used in this frame there is no target, and the request
    // gets no texture.
    const int32_t target = match >= 0 ? match : victim;
    if (target < 0)
        return RSX_TEX_NO_SLOT;
    mip_lines(format, width, height, levels, cube, p->levels, l0.swizzled, pitch);
    tex_cache_slot& t = s_c.slots[target];
    ++s_c.stats.uploads;
    // Refreshing the same address is not an eviction; the count goes up when another address loses
    // its slot.
    if (t.resource && t.key_address != address)
        ++s_c.stats.evictions;
    t.last_used = frame32;
    t.pitch = pitch;
    // When the pack hook takes the upload, the slot is recorded here under the guest texture's key
    // and fill_slot is skipped. Cubes are never offered.
    if (!cube && trp_offer_upload(s_c.slots, static_cast<uint32_t>(target), static_cast<uint32_t>(data), width, height,
                                  format, p->levels)) {
        t.key_address = address;
        t.data_address = static_cast<uint32_t>(data);
        t.width = width;
        t.height = height;
        t.format = format;
        t.cube = 0;
        t.validated = 1;
        t.mip_count = 0;
        t.mip_tail_offset = 0;
        t.mip_tail_length = 0;
        // Hashed without a tail, in step with the zero tail length stored above, which the next
        // frame's check will use. Changed guest bytes are thus noticed under a replacement too.
        t.hash = content_hash(t.data_address, l0, width, height, 0, 0).hash;
        if (memo_on)
            s_c.memo[mi] = static_cast<int16_t>(target + 1);
        return static_cast<uint32_t>(target);
    }
    const uint32_t r = fill_slot(static_cast<uint32_t>(target), address, static_cast<uint32_t>(data), width, height,
                                 format, cube, *p, frame32);
    if (r != RSX_TEX_NO_SLOT) {
        // Written again because fill_slot clears the whole key when it creates a new texture. A
        // pitch of 0 left behind would make a pitched texture miss its own slot at the next
        // request.
        t.pitch = pitch;
        if (memo_on)
            s_c.memo[mi] = static_cast<int16_t>(target + 1);
    }
    return r;
}

} // namespace

HOST_STATE_UNIT(rsx_tex_cache, host_floor::shaders, tex_cache_forget);

const rsx_tex_cache& rsx_tex_cache_view()
{
    return s_c;
}

uint32_t tex_csum_sparse(const uint8_t* data, uint64_t n)
{
    uint32_t h = 0x811C9DC5u;
    // Up to 5119 bytes the step is 4 and all whole words are read; above that about a thousand are
    // sampled. One MiB gives a step of 1024 and 1024 words. The step need not be a multiple of 4,
    // hence the memcpy.
    const uint64_t step = std::max<uint64_t>(n, 4096) >> 10;
    // Fewer than four bytes hash to the starting value, as no whole word can be read.
    for (uint64_t o = 0; o + 3 < n; o += step) {
        uint32_t w;
        std::memcpy(&w, data + o, 4);
        h = (h ^ w) * 16777619u;
    }
    return h;
}

uint32_t tex_csum_dense(const uint8_t* data, uint64_t n)
{
    if (rsx_shaders_switch_rsx_tex_hash_lazy().int_or(10, 1) != 0) {
        const uint64_t h = rsx_hash64(data, n, 32380);
        // Folds the upper half into the lower, so all 64 bits influence the 32 that are stored.
        return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
    }
    uint64_t h = 0xCBF29CE484222325ull;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
        // Multiplication carries differences only towards the high bits; the shift brings them
        // back down before the next word.
        h ^= h >> 29;
    }
    for (; i < n; ++i)
        h = (h ^ data[i]) * 0x100000001B3ull;
    return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

void texperf_csum(bool dense, uint64_t length, uint64_t ns, bool unchanged)
{
    rsx_tex_check_stats& s = s_c.stats;
    if (dense) {
        ++s.dense_hashes;
        s.dense_ns += ns;
        s.dense_bytes += length;
    } else {
        ++s.sparse_hashes;
        s.sparse_ns += ns;
    }
    // request_slow passes false for unreadable bytes as well, so those are counted as changes.
    if (!unchanged)
        ++s.changed;
}

// Each call reports what happened since the one before, as the counters restart from zero.
rsx_tex_check_stats tex_cache_take_stats()
{
    const rsx_tex_check_stats s = s_c.stats;
    s_c.stats = rsx_tex_check_stats{};
    return s;
}

void tex_cache_frame_begin(uint64_t)
{
    // Clearing the marks makes each slot prove its contents again at its next use and opens it to
    // eviction. It also disarms last frame's memo entries, which are not cleared themselves.
    for (tex_cache_slot& s : s_c.slots)
        s.validated = 0;
    s_c.switch_read = 0;
    // The replay waited for the GPU before its prepass: what this allocator's
    // earlier list staged has been copied.
    const rsx_gpu_context& g = rsx_gpu();
    // The other half is left alone, as it belongs to the frame with the opposite index bit.
    s_c.ring_used[(g.frame_index ? g.frame_index() : 0) & 1] = 0;
    offer_kept();
}

// Frees everything at once, so it needs an idle GPU; unlike the reset for a new process, it leaves
// the message allowances as they are.
void tex_cache_release_all()
{
    release_everything();
}

namespace {

// RSX_SPEED_CHECK: the memo's answer against the lookup without it.
[[gnu::noinline]] void speed_check(uint32_t hit, uint32_t address, uint32_t width, uint32_t height, uint32_t format,
                                   uint32_t cube, uint32_t levels, uint32_t pitch, uint32_t mi)
{
    const rsx_gpu_context& g = rsx_gpu();
    // Must be set around the lookup and cleared after it, or the following requests would go on
    // without writing the memo.
    s_memo_bypass = true;
    const uint32_t again =
        request_slow(address, width, height, format, cube, levels, pitch, g.frame_count ? g.frame_count() : 0, mi);
    s_memo_bypass = false;
    ++s_c.speed_checks;
    // A mismatch means that the scan reached another matching slot first; it is counted, and the
    // memo's answer is still returned.
    s_c.speed_mismatches += again != hit;
}

} // namespace

void tex_cache_note_duck_raw(uint32_t raw)
{
    // face_lines skips its content test for this address, so a texture already known by address is
    // not searched for again.
    s_c.duck_raw = raw;
}

uint32_t vp_upload_tex_slot(uint32_t address, uint32_t width, uint32_t height, uint32_t format, uint32_t cube,
                            uint32_t levels, uint32_t pitch)
{
    const rsx_gpu_context& g = rsx_gpu();
    // Slots compare this field for equality, so any nonzero argument has to become 1 to match.
    cube = cube ? 1 : 0;
    // The first request of a frame reads the switches and sweeps the finished
    // background loads; the frame's repeats call nothing more.
    if (!s_c.switch_read)
        frame_switches(g.frame_count ? g.frame_count() : 0);
    if (s_c.budget > 0) {
        const uint64_t frame = g.frame_count ? g.frame_count() : 0;
        if (s_c.budget_frame != frame) {
            s_c.budget_frame = frame;
            s_c.budget_used = 0;
        }
        // Counts each request, memo hits and invalid arguments included. With a budget of 100, the
        // hundredth request passes and the next one gets no texture.
        if (s_c.budget_used++ >= static_cast<uint32_t>(s_c.budget))
            return RSX_TEX_NO_SLOT;
    }
    if (!address || !width || !height || !vm_base || !g.device || !g.cmd_list || !g.srv_heap)
        return RSX_TEX_NO_SLOT;

    // A slot validated in this frame took this frame's count as its last use then.
    const uint32_t mi = memo_index(address, width, height, format);
    if (s_c.memo_on && s_c.memo[mi] > 0) {
        const tex_cache_slot& s = s_c.slots[s_c.memo[mi] - 1];
        // The memo entry is just a hint: its slot may have been refilled for another texture or
        // date from an earlier frame, so both the mark and the full key are tested.
        if (s.validated && slot_matches(s, address, width, height, format, cube, pitch)) {
            const uint32_t hit = static_cast<uint32_t>(s_c.memo[mi] - 1);
            if (s_c.speed)
                speed_check(hit, address, width, height, format, cube, levels, pitch, mi);
            return hit;
        }
    }

    // The upload time is taken here, past the memo, so that a frame's
    // repeats read no clock.
    const uint64_t frame = g.frame_count ? g.frame_count() : 0;
    const uint64_t uploads = s_c.stats.uploads;
    const uint64_t t0 = host_clock_ns();
    const uint32_t slot = request_slow(address, width, height, format, cube, levels, pitch, frame, mi);
    // The time is charged only if an upload was attempted, and then includes the slot scan and the
    // content check before it. An attempt that fails in fill_slot counts as well.
    if (s_c.stats.uploads != uploads)
        s_c.stats.upload_ns += host_clock_ns() - t0;
    return slot;
}
