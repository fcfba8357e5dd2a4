// The picture encoders. Encode reads the picture through one checked span,
// converts the pixels stb_image_write cannot take as they lie, encodes in host
// memory and places the stream where the title's output record says.
#include "runtime/media/cell_imgenc.h"

#include "runtime/host/host_state.h"
#include "runtime/media/media_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <stb_image_write.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// In the header's implementation part only (built in cell_img_stb.cpp); its
// result is freed with free().
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

inline constexpr host_log_channel k_log_jpgenc{"cellJpgEnc", host_log_stream::out};
inline constexpr host_log_channel k_log_pngenc{"cellPngEnc", host_log_stream::out};

// One encoder: the title's eight parameter words as Create read them. Word 0 is the width, 1 the
// height, 2 the colour space and, for JPEG, 3 the quality.
struct enc_handle {
    bool in_use = false;
    uint32_t words[8] = {};
};

// State of one encoder library. The lock guards handles only; the codes and the log channel are
// set once, and a handle given to the title is an index into the array.
struct enc_library {
    uint32_t e_arg, e_busy, e_encode;
    const host_log_channel* log;
    std::mutex lock;
    enc_handle handles[CELL_IMGENC_HANDLES];
};

enc_library s_jpg{CELL_JPGENC_ERROR_ARG, CELL_JPGENC_ERROR_BUSY, CELL_JPGENC_ERROR_ENCODE, &k_log_jpgenc, {}, {}};
enc_library s_png{CELL_PNGENC_ERROR_ARG, CELL_PNGENC_ERROR_BUSY, CELL_PNGENC_ERROR_ENCODE, &k_log_pngenc, {}, {}};

using lock_t = std::lock_guard<std::mutex>;

// The store doubles as the address check: if it fails, the title gets the argument error.
uint64_t query_attr(enc_library& L, uint32_t attr)
{
    if (attr == 0 || !vm_rt_checked32(attr, CELL_IMGENC_ATTR_MEMORY))
        return L.e_arg;
    return 0;
}

// Reads the parameters into a local array first. With a null param the array stays 0, so the log
// line has values to print before the call is refused. Picture sizes are not judged here but at
// each encode.
uint64_t create(enc_library& L, bool jpeg, uint32_t param, uint32_t handle_ea)
{
    uint32_t w[8] = {};
    if (param)
        for (uint32_t k = 0; k < 8; ++k)
            w[k] = vm_checked_load32(param + 4 * k);
    if (jpeg)
        host_log(*L.log, "Create(%ux%u, quality=%u)\n", w[0], w[1], w[3]);
    else
        host_log(*L.log, "Create(%ux%u, colorSpace=%u)\n", w[0], w[1], w[2]);
    if (param == 0 || handle_ea == 0 || !vm_span(handle_ea, 4))
        return L.e_arg;
    // A quality of 0 asks for the default, so the stored word is never 0 for JPEG.
    if (jpeg && w[3] == 0)
        w[3] = 85;
    uint32_t h = 0;
    {
        lock_t g(L.lock);
        while (h < CELL_IMGENC_HANDLES && L.handles[h].in_use)
            ++h;
        if (h == CELL_IMGENC_HANDLES)
            return L.e_busy;
        L.handles[h].in_use = true;
        // Filled under the same lock that marks the slot, so handle_of cannot return a handle with
        // old words.
        std::memcpy(L.handles[h].words, w, sizeof w);
    }
    vm_rt_checked32(handle_ea, h);
    return 0;
}

// Hands out a copy, so an encode runs without the lock and a Destroy meanwhile does not change its
// parameters.
bool handle_of(enc_library& L, uint64_t h, enc_handle* out)
{
    lock_t g(L.lock);
    if (h >= CELL_IMGENC_HANDLES || !L.handles[h].in_use)
        return false;
    *out = L.handles[h];
    return true;
}

uint64_t destroy(enc_library& L, uint64_t h)
{
    lock_t g(L.lock);
    if (h >= CELL_IMGENC_HANDLES || !L.handles[h].in_use)
        return L.e_arg;
    L.handles[h] = enc_handle{};
    return 0;
}

// Places the stream as the output record asks and writes the record.
uint64_t deliver(enc_library& L, uint32_t out, const uint8_t* stream, uint64_t len)
{
    const uint32_t dst = vm_checked_load32(out + 4), cap = vm_checked_load32(out + 0x0C);
    if (dst != 0 && (len > cap || !vm_block_store(dst, stream, len)))
        return L.e_encode;
    vm_rt_checked32(out, 0);
    vm_rt_checked32(out + 8, static_cast<uint32_t>(len));
    return 0;
}

// The JPEG stream in host memory. A piece that cannot be kept is counted, so
// that the encode answers out of memory instead of a cut stream.
struct jpg_sink {
    std::vector<uint8_t> bytes;
    bool dropped = false;
};

// stb calls this for each piece of the stream. The exception is caught here because it must not
// pass through stb's code, and after one lost piece the rest are ignored, since they would follow
// a gap.
void jpg_write_cb(void* ctx, void* data, int size)
{
    auto* sink = static_cast<jpg_sink*>(ctx);
    if (size <= 0 || sink->dropped)
        return;
    try {
        const auto* p = static_cast<const uint8_t*>(data);
        sink->bytes.insert(sink->bytes.end(), p, p + size);
    } catch (const std::bad_alloc&) {
        sink->dropped = true;
    }
}

// Turns the picture into 3 components or 1, encodes it into a host vector and delivers it. Failed
// allocations answer e_busy.
uint64_t jpg_encode(uint64_t handle, uint32_t pic, uint32_t out)
{
    enc_library& L = s_jpg;
    enc_handle h;
    if (!handle_of(L, handle, &h) || pic == 0 || out == 0 || !vm_span(out, 0x10))
        return L.e_arg;
    const uint32_t width = h.words[0], height = h.words[1], cs = h.words[2];
    const int quality = static_cast<int>(std::min<uint32_t>(h.words[3], 100));
    // Bytes per source pixel: 4 for colour spaces 0 and 1, 1 for 3, and 3 for the rest. The 4-byte
    // forms lose their alpha, so channels is 3 for them: 640x480 reads 1228800 bytes and encodes
    // 921600.
    const uint32_t bpp = cs == 0 || cs == 1 ? 4 : cs == 3 ? 1 : 3;
    const int channels = cs == 3 ? 1 : 3;
    // The stream's frame header holds each side in 16 bits.
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return L.e_encode;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    const uint8_t* src = vm_span(pic, pixels * bpp);
    if (!src)
        return L.e_arg;
    std::vector<uint8_t> rgb;
    jpg_sink sink;
    try {
        if (bpp == 4) {
            rgb.resize(pixels * 3);
            const uint32_t skip = cs == 0 ? 1 : 0;   // A, R, G, B drops the first byte, R, G, B, A the last
            for (uint64_t i = 0; i < pixels; ++i)
                std::memcpy(&rgb[i * 3], src + i * 4 + skip, 3);
            src = rgb.data();
        }
        // Reserves the raw picture size up front, so the callback seldom has to grow the vector
        // while stb is running.
        sink.bytes.reserve(pixels * static_cast<uint64_t>(channels));
    } catch (const std::bad_alloc&) {
        return L.e_busy;
    }
    const int ok = stbi_write_jpg_to_func(jpg_write_cb, &sink, static_cast<int>(width), static_cast<int>(height),
                                          channels, src, quality ? quality : 85);
    if (!ok)
        return L.e_encode;
    // The callback cannot report failure to stb, so stb may return success for a stream with lost
    // pieces; this flag is the test for that.
    if (sink.dropped)
        return L.e_busy;
    return deliver(L, out, sink.bytes.data(), sink.bytes.size());
}

// Pixels go to stb straight from guest memory, except for colour space 0, which is reordered
// first.
uint64_t png_encode(uint64_t handle, uint32_t pic, uint32_t out)
{
    enc_library& L = s_png;
    enc_handle h;
    if (!handle_of(L, handle, &h) || pic == 0 || out == 0 || !vm_span(out, 0x10))
        return L.e_arg;
    const uint32_t width = h.words[0], height = h.words[1], cs = h.words[2];
    // Colour spaces 0 and 1 have 4 channels, 3 has 2, and the rest have 1.
    const int channels = cs == 0 || cs == 1 ? 4 : cs == 3 ? 2 : 1;
    host_log(*L.log, "Encode(%ux%u, %d channels)\n", width, height, channels);
    // stb works in int: the filtered rows, one filter byte each, must fit.
    const uint64_t row = static_cast<uint64_t>(width) * channels;
    if (width == 0 || height == 0 || (row + 1) * height > INT_MAX)
        return L.e_encode;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    const uint8_t* src = vm_span(pic, row * height);
    if (!src)
        return L.e_arg;
    std::vector<uint8_t> rgba;
    // PNG stores alpha last, while colour space 0 has it first: 10, 20, 30, 40 becomes 20, 30, 40,
    // 10.
    if (cs == 0) {
        try {
            rgba.resize(pixels * 4);
        } catch (const std::bad_alloc&) {
            return L.e_busy;
        }
        for (uint64_t i = 0; i < pixels; ++i) {
            const uint8_t* p = src + i * 4;
            uint8_t* q = &rgba[i * 4];
            q[0] = p[1];
            q[1] = p[2];
            q[2] = p[3];
            q[3] = p[0];
        }
        src = rgba.data();
    }
    int len = 0;
    unsigned char* stream = stbi_write_png_to_mem(src, static_cast<int>(row), static_cast<int>(width),
                                                  static_cast<int>(height), channels, &len);
    if (!stream)
        return L.e_encode;
    const uint64_t rc = deliver(L, out, stream, static_cast<uint64_t>(len));
    // Freed before the result is looked at, so a refused delivery does not leak the stream.
    std::free(stream);
    if (rc == 0)
        host_log(*L.log, "Encode complete: %u bytes\n", static_cast<uint32_t>(len));
    return rc;
}

} // namespace

MEDIA_HANDLER(cellJpgEncQueryAttr)
{
    MEDIA_UNUSED(r3, r5, r6, r7, r8, r9, r10);
    return query_attr(s_jpg, lo32(r4));
}

MEDIA_HANDLER(cellJpgEncCreate)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    return create(s_jpg, true, lo32(r3), lo32(r4));
}

MEDIA_HANDLER(cellJpgEncDestroy)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return destroy(s_jpg, lo32(r3));
}

// An encode leaves nothing behind in the handle, so Reset has nothing to clear and only tells
// whether the handle is open.
MEDIA_HANDLER(cellJpgEncReset)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    enc_handle h;
    return handle_of(s_jpg, lo32(r3), &h) ? 0 : s_jpg.e_arg;
}

MEDIA_HANDLER(cellJpgEncEncode)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return jpg_encode(lo32(r3), lo32(r4), lo32(r5));
}

MEDIA_HANDLER(cellPngEncQueryAttr)
{
    MEDIA_UNUSED(r3, r5, r6, r7, r8, r9, r10);
    return query_attr(s_png, lo32(r4));
}

MEDIA_HANDLER(cellPngEncCreate)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    return create(s_png, false, lo32(r3), lo32(r4));
}

MEDIA_HANDLER(cellPngEncDestroy)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_pngenc, "Destroy(%u)\n", lo32(r3));
    return destroy(s_png, lo32(r3));
}

MEDIA_HANDLER(cellPngEncReset)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    enc_handle h;
    return handle_of(s_png, lo32(r3), &h) ? 0 : s_png.e_arg;
}

MEDIA_HANDLER(cellPngEncEncode)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return png_encode(lo32(r3), lo32(r4), lo32(r5));
}

namespace {

// Frees the handles of both libraries, holding one lock at a time. An encode already running goes
// on with its copied parameters.
void imgenc_reset()
{
    for (enc_library* L : {&s_jpg, &s_png}) {
        lock_t g(L->lock);
        for (enc_handle& h : L->handles)
            h = enc_handle{};
    }
}

} // namespace

HOST_STATE_UNIT(cell_imgenc, host_floor::firmware, imgenc_reset);
