// The picture decoders. A sub-handle loads its source whole when its header is
// first read (a file into a host buffer of its own, a guest buffer used in
// place), and every DecodeData runs stb_image over it again.
//
// Everything the title's numbers reach is bounded before stb or a store sees
// it: a buffer source is a checked span, sizes handed to stb fit its int,
// picture sizes are 64-bit products checked against the guest space, and a
// decode that comes out at other sizes than the header gave is refused rather
// than copied past what SetParameter reported. Pixels go to guest memory as
// block stores, records through the runtime store sequence.
#include "runtime/media/cell_imgdec.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/media/media_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One log channel per library, so a line in the log names the library it came from. Each is
// reached through the log pointer of its library record.
inline constexpr host_log_channel k_log_gif{"cellGifDec", host_log_stream::out};
inline constexpr host_log_channel k_log_jpg{"cellJpgDec", host_log_stream::out};
inline constexpr host_log_channel k_log_png{"cellPngDec", host_log_stream::out};

// Selects what differs between the three libraries: record lengths and layouts, the default colour
// space, and how the status is reported.
enum class kind { gif, jpg, png };

// Offsets of a library's codes from its base.
enum : uint32_t { e_header = 1, e_stream = 2, e_arg = 3, e_seq = 4, e_busy = 5, e_open = 7 };

// One opened picture and how far it has come. Open fills the source fields, ReadHeader sets loaded
// and header_read, and SetParameter sets params_set; DecodeData refuses to run before the last two
// are set. Assigning sub_handle{} returns the slot to the free state and drops its share of the
// file bytes.
struct sub_handle {
    bool in_use = false;
    uint32_t main = 0;
    // 0 takes the source from the file called name, 1 from the guest buffer; load_source refuses
    // other values.
    uint32_t src_select = 0;
    std::string name;
    uint64_t offset = 0;
    // Upper limit on the bytes read from the file; 0 means everything from offset to the end.
    uint32_t file_size = 0;
    uint32_t buf_addr = 0;
    uint32_t buf_size = 0;
    // The picture's sizes as ReadHeader reported them. SetParameter computes the output layout
    // from them, and DecodeData compares its own result against them.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t comps = 0;
    // The title's parameter words as SetParameter last read them, sized for the longest record
    // (PNG, 7 words). The colour space is word 1 for GIF and word 2 for JPEG and PNG; word 3 is
    // the JPEG down-scale.
    uint32_t in[7] = {};
    bool header_read = false;
    bool params_set = false;
    bool loaded = false;
    // The bytes of a file source; shared so that a decode running on another
    // thread keeps them while the sub-handle is closed under it.
    std::shared_ptr<const std::vector<uint8_t>> file_data;
};

// The whole state of one decoder library. The lock guards main_in_use and subs; k, log and base
// are not changed after construction and are read without it. A handle given to the title is
// simply an index into one of the two arrays.
struct library {
    kind k;
    const host_log_channel* log;
    uint32_t base;
    std::mutex lock;
    bool main_in_use[CELL_IMGDEC_MAIN_HANDLES] = {};
    sub_handle subs[CELL_IMGDEC_SUB_HANDLES];
};

library s_gif{kind::gif, &k_log_gif, 0x80611400, {}, {}, {}};
library s_jpg{kind::jpg, &k_log_jpg, 0x80611300, {}, {}, {}};
library s_png{kind::png, &k_log_png, 0x80611200, {}, {}, {}};

using lock_t = std::lock_guard<std::mutex>;

// Adds the offset in 32 bits and then widens, so the result has a zero upper half. For example
// e_open on the GIF base gives 0x80611400 + 7 = 0x80611407, which is CELL_GIFDEC_ERROR_OPEN_FILE.
uint64_t code(const library& L, uint32_t e)
{
    return L.base + e;
}

// Call with L.lock held. The range test comes first because m is the title's number and would
// otherwise index past the array.
bool main_open(const library& L, uint32_t m)
{
    return m < CELL_IMGDEC_MAIN_HANDLES && L.main_in_use[m];
}

// Null for a number out of range or a free slot. Call with L.lock held, and do not keep the
// pointer after releasing it: Close or Destroy may reset the slot and Open may give it to another
// picture.
sub_handle* sub_of(library& L, uint32_t s)
{
    return s < CELL_IMGDEC_SUB_HANDLES && L.subs[s].in_use ? &L.subs[s] : nullptr;
}

// The data of a loaded source: the file's bytes or the guest buffer, checked
// again at every use (the title may have unmapped nothing, but the span is
// cheap and the record is the title's).
struct source_bytes {
    const uint8_t* p = nullptr;
    size_t n = 0;
};

// A file source is recognised by its file_data, so a buffer source must leave that null. An empty
// result means the guest span no longer checks out, and callers test p before using n. The pointer
// into file_data lasts only as long as some copy of the sub-handle holds its share.
source_bytes bytes_of(const sub_handle& s)
{
    if (s.file_data)
        return {s.file_data->data(), s.file_data->size()};
    if (const uint8_t* p = vm_span(s.buf_addr, s.buf_size))
        return {p, s.buf_size};
    return {};
}

// Makes the source ready for bytes_of and sets loaded only on success, so a failed ReadHeader
// tries the load again next time. Both branches keep the length within INT_MAX, which the int
// casts at the stb calls rely on.
uint64_t load_source(library& L, sub_handle& s)
{
    if (s.src_select == 1) {
        // stb takes an int length; a buffer past the space or past that is not loadable.
        if (s.buf_size == 0 || s.buf_size > INT_MAX || !vm_span(s.buf_addr, s.buf_size))
            return code(L, e_open);
        // Nothing is copied here: the bytes stay in guest memory and the title can still change
        // them between ReadHeader and DecodeData.
        s.loaded = true;
        return 0;
    }
    if (s.src_select != 0)
        return code(L, e_open);
    char host[1100];
    if (cellfs_translate_path(s.name.c_str(), host, sizeof host) != 0) {
        host_log(*L.log, "Cannot translate path: %s\n", s.name.c_str());
        return code(L, e_open);
    }
    std::FILE* f = std::fopen(host, "rb");
    if (!f) {
        host_log(*L.log, "Cannot open file: %s (host: %s)\n", s.name.c_str(), host);
        return code(L, e_open);
    }
    // Stays at -1 if the seek fails, which makes the size below 0 and ends in e_open like an empty
    // file.
    long len = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        len = std::ftell(f);
    // Only the low 32 bits of the offset count. With a file of 1000 bytes and an offset of 200,
    // 800 bytes remain; a file_size of 500 cuts that to 500, while 0 or 900 leaves 800. An offset
    // of 1000 or more leaves 0, which is refused. The comparison comes before the subtraction so
    // that the unsigned result cannot wrap.
    const uint64_t off = s.offset & 0xFFFFFFFFu;
    uint64_t size = len > 0 && static_cast<uint64_t>(len) > off ? static_cast<uint64_t>(len) - off : 0;
    if (s.file_size != 0 && s.file_size < size)
        size = s.file_size;
    if (size < 1) {
        std::fclose(f);
        host_log(*L.log, "File is empty or offset past end: %s\n", s.name.c_str());
        return code(L, e_open);
    }
    auto data = std::make_shared<std::vector<uint8_t>>();
    // The length is checked before resize, so an oversized file is refused without allocating for
    // it.
    bool ok = size <= INT_MAX && std::fseek(f, static_cast<long>(off), SEEK_SET) == 0;
    if (ok) {
        data->resize(size);
        // A short read counts as failure; a partly filled buffer is never handed on as a source.
        ok = std::fread(data->data(), 1, size, f) == size;
    }
    std::fclose(f);
    if (!ok)
        return code(L, e_open);
    host_log(*L.log, "Loaded %u bytes from '%s'\n", static_cast<uint32_t>(size), s.name.c_str());
    // Published only after the read succeeded. From here on the bytes are const and may be shared
    // with a running decode.
    s.file_data = std::move(data);
    s.loaded = true;
    return 0;
}

// ---- Create, Destroy, Open, Close -------------------------------------------

uint64_t create(library& L, uint32_t main_ea, uint32_t out_ea)
{
    host_log(*L.log, "Create()\n");
    if (main_ea == 0 || !vm_span(main_ea, 4))
        return code(L, e_arg);
    uint32_t m = 0;
    {
        lock_t g(L.lock);
        while (m < CELL_IMGDEC_MAIN_HANDLES && L.main_in_use[m])
            ++m;
        if (m == CELL_IMGDEC_MAIN_HANDLES)
            return code(L, e_busy);
        // Once marked, the slot belongs to this call, so the guest stores below can run without
        // the lock and a second Create still gets another number.
        L.main_in_use[m] = true;
    }
    vm_rt_checked32(main_ea, m);
    if (out_ea)
        vm_rt_checked32(out_ea, 0x00010000);
    return 0;
}

// Also frees every sub-handle opened under this main handle. Main numbers are reused, so a
// sub-handle left behind would fall to whichever Create next received the same number.
uint64_t destroy(library& L, uint32_t m)
{
    host_log(*L.log, "Destroy(handle=%u)\n", m);
    lock_t g(L.lock);
    if (!main_open(L, m))
        return code(L, e_arg);
    for (sub_handle& s : L.subs)
        if (s.in_use && s.main == m)
            s = sub_handle{};
    L.main_in_use[m] = false;
    return 0;
}

void log_source(const library& L, const sub_handle& s)
{
    if (s.src_select == 1)
        host_log(*L.log, "  buffer: guest_addr=0x%08X size=%u\n", s.buf_addr, s.buf_size);
    else
        host_log(*L.log, "  file: '%s'\n", s.name.c_str());
}

// Reads the title's source record: the long form (GIF, JPEG) holds the file
// name inline, the short form (PNG) points at it.
void read_source(const library& L, uint32_t src, sub_handle* s)
{
    s->src_select = vm_checked_load32(src);
    if (L.k != kind::png) {
        char name[1024];
        vm_checked_load_bytes(name, src + 4, sizeof name);
        // The inline name need not be terminated by the title; one that fills all 1024 bytes is
        // cut to 1023.
        name[sizeof name - 1] = '\0';
        s->name = name;
        s->offset = vm_checked_load64(src + 0x408);
        s->file_size = vm_checked_load32(src + 0x410);
        // The long form keeps the buffer address in 64 bits; guest addresses here are 32 bits, so
        // the low half is taken.
        s->buf_addr = static_cast<uint32_t>(vm_checked_load64(src + 0x418));
        s->buf_size = vm_checked_load32(src + 0x420);
        return;
    }
    const uint32_t name_ea = vm_checked_load32(src + 4);
    char name[1024];
    // A null name pointer gives an empty name, which is harmless for a buffer source because
    // load_source does not look at the name then.
    name[0] = '\0';
    if (name_ea)
        vm_checked_copy_string(name_ea, name, sizeof name);
    s->name = name;
    s->offset = vm_checked_load64(src + 0x08);
    s->file_size = vm_checked_load32(src + 0x10);
    s->buf_addr = vm_checked_load32(src + 0x14);
    s->buf_size = vm_checked_load32(src + 0x18);
}

// Builds the sub-handle on the stack and copies it into a free slot in one step under the lock.
// The source is not touched here, so an unreadable file or a bad buffer shows up as e_open in
// ReadHeader and not in Open.
uint64_t open(library& L, uint32_t m, uint32_t sub_ea, uint32_t src, uint32_t info_ea)
{
    sub_handle fresh;
    if (src)
        read_source(L, src, &fresh);
    // GIF and JPEG log before the argument checks, even for a call that is then refused; PNG logs
    // further down, once the slot is taken.
    if (L.k != kind::png) {
        host_log(*L.log, "Open(main=%u, srcSelect=%u)\n", m, fresh.src_select);
        log_source(L, fresh);
    }
    if (sub_ea == 0 || src == 0 || !vm_span(sub_ea, 4))
        return code(L, e_arg);
    uint32_t n = 0;
    {
        lock_t g(L.lock);
        // Tested under the same lock that stores the slot, so a Destroy on another thread cannot
        // slip between the test and the store and leave a sub-handle without its main.
        if (!main_open(L, m))
            return code(L, e_seq);
        while (n < CELL_IMGDEC_SUB_HANDLES && L.subs[n].in_use)
            ++n;
        if (n == CELL_IMGDEC_SUB_HANDLES)
            return code(L, e_busy);
        fresh.in_use = true;
        fresh.main = m;
        L.subs[n] = fresh;
    }
    if (L.k == kind::png) {
        host_log(*L.log, "Open(main=%u, srcSelect=%u)\n", m, fresh.src_select);
        log_source(L, fresh);
    }
    vm_rt_checked32(sub_ea, n);
    if (info_ea)
        vm_rt_checked32(info_ea, 0);
    return 0;
}

// Resetting the slot drops its share of the file bytes. A DecodeData already running works on its
// own copy and keeps them until it returns.
uint64_t close(library& L, uint32_t n)
{
    host_log(*L.log, "Close(sub=%u)\n", n);
    lock_t g(L.lock);
    sub_handle* s = sub_of(L, n);
    if (!s)
        return code(L, e_seq);
    *s = sub_handle{};
    return 0;
}

// ---- ReadHeader ----------------------------------------------------------------

uint64_t read_header(library& L, uint32_t n, uint32_t info_ea)
{
    host_log(*L.log, "ReadHeader(sub=%u)\n", n);
    // Words in the info record: 32 bytes for GIF, 16 for JPEG, 28 for PNG. The span check and the
    // final store loop both use this number.
    const uint32_t words = L.k == kind::gif ? 8 : L.k == kind::jpg ? 4 : 7;
    lock_t g(L.lock);
    sub_handle* s = sub_of(L, n);
    if (!s)
        return code(L, e_seq);
    if (info_ea == 0 || !vm_span(info_ea, 4 * words))
        return code(L, e_arg);
    // A source that loaded but had a bad header stays loaded, so a repeated ReadHeader parses the
    // same source again without opening the file.
    if (!s->loaded)
        if (const uint64_t rc = load_source(L, *s))
            return rc;
    const source_bytes b = bytes_of(*s);
    if (!b.p)
        return code(L, e_open);
    uint32_t info[8] = {};
    int w = 0, h = 0, c = 0;
    const bool ok = stbi_info_from_memory(b.p, static_cast<int>(b.n), &w, &h, &c) != 0;
    if (L.k == kind::gif) {
        if (!ok) {
            host_log(*L.log, "stbi_info failed: %s\n", stbi_failure_reason());
            // 13 bytes is the signature plus the screen descriptor; the reads up to b.p[12] below
            // depend on this test.
            if (b.n < 13)
                return code(L, e_header);
            if (std::memcmp(b.p, "GIF", 3) != 0)
                return code(L, e_stream);
            // The sides are little-endian 16-bit values: bytes 0x40, 0x01 give 0x40 | 0x01 << 8 =
            // 320.
            w = b.p[6] | b.p[7] << 8;
            h = b.p[8] | b.p[9] << 8;
            c = 4;
            host_log(*L.log, "  %ux%u (header parse)\n", static_cast<uint32_t>(w), static_cast<uint32_t>(h));
        } else {
            host_log(*L.log, "  %ux%u\n", static_cast<uint32_t>(w), static_cast<uint32_t>(h));
        }
        // Tested again because stb goes by content and may have accepted another picture format
        // here. In that case words 2 to 7 stay 0.
        if (b.n > 12 && std::memcmp(b.p, "GIF", 3) == 0) {
            // The packed byte of the screen descriptor. For 0xF7 this gives info[2] = 1, info[3] =
            // 7 + 1 = 8, info[4] = 0 and info[5] = 2 << 7 = 256 colour table entries.
            const uint8_t packed = b.p[10];
            info[2] = packed >> 7 & 1;
            info[3] = ((packed >> 4) & 7) + 1;
            info[4] = packed >> 3 & 1;
            info[5] = 2u << (packed & 7);
            info[6] = b.p[11];
            info[7] = b.p[12];
        }
    } else {
        if (!ok) {
            host_log(*L.log, "stbi_info failed: %s\n", stbi_failure_reason());
            return code(L, e_header);
        }
        host_log(*L.log, "  %ux%u, %u components\n", static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                 static_cast<uint32_t>(c));
        info[2] = static_cast<uint32_t>(c);
        if (L.k == kind::jpg) {
            info[3] = c == 1 ? 1 : 2;
        } else {
            // Indexed by component count: 1 gives 1, 2 gives 9, 3 gives 2 and 4 gives 10. Entry 0
            // is there so that the count can index directly. PNG words 5 and 6 stay 0.
            static constexpr uint32_t k_space[5] = {0, 1, 9, 2, 10};
            info[3] = c >= 1 && c <= 4 ? k_space[c] : 0;
            info[4] = 8;
        }
    }
    info[0] = static_cast<uint32_t>(w);
    info[1] = static_cast<uint32_t>(h);
    s->width = info[0];
    s->height = info[1];
    s->comps = static_cast<uint32_t>(c);
    for (uint32_t k = 0; k < words; ++k)
        vm_rt_checked32(info_ea + 4 * k, info[k]);
    s->header_read = true;
    return 0;
}

// ---- SetParameter ----------------------------------------------------------

// Components and colour-space code of an output colour space (JPEG, PNG).
struct out_space {
    uint32_t comps;
    uint32_t code;
};

// Used by both SetParameter and DecodeData, so the layout reported to the title and the pixels
// later written agree. An unknown value falls back to 3 components with code 2 for JPEG and 4
// components with code 10 otherwise.
out_space space_of(const library& L, uint32_t cs)
{
    switch (cs) {
    case 1: return {1, 1};
    case 2: return {3, 2};
    case 10: return {4, 10};
    case 20: return {4, 20};
    default: return L.k == kind::jpg ? out_space{3, 2} : out_space{4, 10};
    }
}

// A scale word of 0 means no reduction, which also keeps scaled from dividing by 0.
uint32_t jpeg_scale(const sub_handle& s)
{
    return s.in[3] ? s.in[3] : 1;
}

// The reduced side of a JPEG picture down-scaled by s: at least 1.
uint32_t scaled(uint32_t side, uint32_t s)
{
    return side < s ? 1 : side / s;
}

// Stores the title's parameters for DecodeData and answers with the layout the output buffer must
// have. It needs a successful ReadHeader first, since the sizes come from there. It may be called
// again; the last parameters win.
uint64_t set_parameter(library& L, uint32_t n, uint32_t in_ea, uint32_t out_ea)
{
    const uint32_t in_words = L.k == kind::gif ? 3 : L.k == kind::jpg ? 5 : 7;
    const uint32_t out_bytes = L.k == kind::gif ? 0x1C : 0x24;
    lock_t g(L.lock);
    sub_handle* s = sub_of(L, n);
    if (!s)
        return code(L, e_seq);
    if (in_ea == 0 || out_ea == 0 || !vm_span(out_ea, out_bytes))
        return code(L, e_arg);
    if (!s->header_read)
        return code(L, e_seq);
    for (uint32_t k = 0; k < in_words; ++k)
        s->in[k] = vm_checked_load32(in_ea + 4 * k);
    // Held in 64 bits so that the row pitch, written as a 64-bit value, is computed at full width.
    const uint64_t w = s->width, h = s->height;
    if (L.k == kind::gif) {
        const uint32_t cs = s->in[1] ? s->in[1] : 10;
        // GIF output has 4 components per pixel. A 320x200 picture reports a pitch of 1280 and a
        // total of 256000 bytes.
        vm_rt_checked64(out_ea, w * 4);
        vm_rt_checked32(out_ea + 0x08, static_cast<uint32_t>(w));
        vm_rt_checked32(out_ea + 0x0C, static_cast<uint32_t>(h));
        vm_rt_checked32(out_ea + 0x10, 4);
        vm_rt_checked32(out_ea + 0x14, cs);
        vm_rt_checked32(out_ea + 0x18, static_cast<uint32_t>(w * 4 * h));
    } else if (L.k == kind::jpg) {
        const out_space o = space_of(L, s->in[2]);
        const uint32_t sc = jpeg_scale(*s);
        // The same scale and rounding as in DecodeData. For 640x480 at scale 2 with 3 components
        // this reports 320x240, a pitch of 960 and a total of 230400 bytes.
        const uint64_t ow = scaled(s->width, sc), oh = scaled(s->height, sc);
        vm_rt_checked64(out_ea, o.comps * ow);
        vm_rt_checked32(out_ea + 0x08, static_cast<uint32_t>(ow));
        vm_rt_checked32(out_ea + 0x0C, static_cast<uint32_t>(oh));
        vm_rt_checked32(out_ea + 0x10, o.comps);
        vm_rt_checked32(out_ea + 0x14, 0);
        vm_rt_checked32(out_ea + 0x18, o.code);
        vm_rt_checked32(out_ea + 0x1C, sc);
        vm_rt_checked32(out_ea + 0x20, static_cast<uint32_t>(oh * o.comps * ow));
    } else {
        const out_space o = space_of(L, s->in[2]);
        host_log(*L.log, "SetParameter(sub=%u, outputColorSpace=%u)\n", n, s->in[2]);
        vm_rt_checked64(out_ea, w * o.comps);
        vm_rt_checked32(out_ea + 0x08, static_cast<uint32_t>(w));
        vm_rt_checked32(out_ea + 0x0C, static_cast<uint32_t>(h));
        vm_rt_checked32(out_ea + 0x10, o.comps);
        vm_rt_checked32(out_ea + 0x14, 8);
        vm_rt_checked32(out_ea + 0x18, 0);
        vm_rt_checked32(out_ea + 0x1C, o.code);
        vm_rt_checked32(out_ea + 0x20, static_cast<uint32_t>(w * o.comps * h));
    }
    s->params_set = true;
    return 0;
}

// ---- DecodeData -------------------------------------------------------------

void rotate_to_argb(uint8_t* px, uint64_t pixels)
{
    for (uint64_t i = 0; i < pixels; ++i) {
        uint8_t* p = px + 4 * i;
        const uint8_t a = p[3];
        p[3] = p[2];
        p[2] = p[1];
        p[1] = p[0];
        p[0] = a;
    }
}

// Box filter over s x s source pixels (fewer at the right and bottom edges)
// into ow x oh pixels.
std::vector<uint8_t> box_down(const uint8_t* src, uint32_t w, uint32_t h, uint32_t ch, uint32_t s, uint32_t ow,
                              uint32_t oh)
{
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * ch);
    for (uint32_t oy = 0; oy < oh; ++oy) {
        const uint64_t y0 = static_cast<uint64_t>(oy) * s, y1 = std::min<uint64_t>(y0 + s, h);
        for (uint32_t ox = 0; ox < ow; ++ox) {
            const uint64_t x0 = static_cast<uint64_t>(ox) * s, x1 = std::min<uint64_t>(x0 + s, w);
            const uint64_t count = (y1 - y0) * (x1 - x0);
            for (uint32_t c = 0; c < ch; ++c) {
                uint64_t sum = 0;
                for (uint64_t y = y0; y < y1; ++y)
                    for (uint64_t x = x0; x < x1; ++x)
                        sum += src[(y * w + x) * ch + c];
                // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 +
                // 2) / 4 = 3.
                out[(static_cast<size_t>(oy) * ow + ox) * ch + c] = static_cast<uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return out;
}

// Frees stb's pixels on every return path of decode_data. It must not be copied, since both copies
// would free the same block.
struct stb_pixels {
    uint8_t* p = nullptr;
    ~stb_pixels() { stbi_image_free(p); }
};

// Reports the outcome in the library's own record: GIF in the second word of ctrl, with the first
// cleared only on success; JPEG in the first word of ctrl; PNG in the last of four words at out,
// which may be null. GIF and JPEG need a non-null ctrl, which decode_data has checked.
void write_status(const library& L, uint32_t ctrl, uint32_t out, bool ok)
{
    const uint32_t status = ok ? 0 : 1;
    if (L.k == kind::gif) {
        if (ok)
            vm_rt_checked32(ctrl, 0);
        vm_rt_checked32(ctrl + 4, status);
    } else if (L.k == kind::jpg) {
        vm_rt_checked32(ctrl, status);
    } else if (out) {
        vm_rt_checked32(out, 0);
        vm_rt_checked32(out + 4, 0);
        vm_rt_checked32(out + 8, 0);
        vm_rt_checked32(out + 12, status);
    }
}

// Copies the sub-handle under the lock and decodes without it, so a long decode does not hold up
// other calls and a Close in the meantime does no harm to file bytes. Argument and sequence errors
// return before any status is written; later failures write a failing status as well.
uint64_t decode_data(library& L, uint32_t n, uint32_t data_ea, uint32_t ctrl, uint32_t out)
{
    host_log(*L.log, "DecodeData(sub=%u)\n", n);
    sub_handle s;
    {
        lock_t g(L.lock);
        const sub_handle* live = sub_of(L, n);
        if (!live)
            return code(L, e_seq);
        // PNG may pass a null ctrl, which means rows without padding.
        if (data_ea == 0 || (L.k != kind::png && ctrl == 0))
            return code(L, e_arg);
        if (!live->header_read || !live->params_set)
            return code(L, e_seq);
        // The copy takes its own share of file_data; a guest buffer is not held this way, which is
        // why its span and sizes are checked again below.
        s = *live;
    }
    const source_bytes b = bytes_of(s);
    const out_space o = L.k == kind::gif ? out_space{4, s.in[1] == 20 ? 20u : 10u} : space_of(L, s.in[2]);
    int w = 0, h = 0, file_ch = 0;
    stb_pixels px;
    // Asking for o.comps makes stb convert to that many components whatever the file holds, so the
    // sizes below use o.comps and not file_ch.
    if (b.p)
        px.p = stbi_load_from_memory(b.p, static_cast<int>(b.n), &w, &h, &file_ch, static_cast<int>(o.comps));
    const char* why = px.p ? nullptr : b.p ? stbi_failure_reason() : "source no longer in guest memory";
    // The title sized its output from the header: a picture of other sizes
    // (the buffer changed since) is refused, never copied past them.
    if (px.p && (static_cast<uint32_t>(w) != s.width || static_cast<uint32_t>(h) != s.height))
        why = "picture sizes differ from the header's";
    if (why) {
        host_log(*L.log, "stbi_load failed: %s\n", why);
        write_status(L, ctrl, out, false);
        return code(L, e_stream);
    }
    const uint64_t pixels = static_cast<uint64_t>(s.width) * s.height;
    // stb puts alpha last; code 20 wants it first.
    if (o.comps == 4 && o.code == 20)
        rotate_to_argb(px.p, pixels);

    if (L.k == kind::png) {
        const uint64_t row = static_cast<uint64_t>(s.width) * o.comps;
        // The title's pitch may widen a row but not narrow it. With a row of 400 bytes, a pitch of
        // 512 is used as given, while 256 becomes 400, so rows do not overlap.
        const uint64_t pitch = std::max(row, ctrl ? vm_checked_load64(ctrl) : 0);
        // The pitch is the title's: bound it before it multiplies.
        if (pitch > VM_GUEST_SPACE || (s.height - 1) * pitch + row > VM_GUEST_SPACE - data_ea) {
            host_log(*L.log, "  decoded rows leave the guest space\n");
            write_status(L, ctrl, out, false);
            return code(L, e_arg);
        }
        // Stored row by row so that the padding between rows in guest memory is left as it was.
        for (uint32_t r = 0; r < s.height; ++r)
            vm_block_store(static_cast<uint32_t>(data_ea + r * pitch), px.p + r * row, row);
        host_log(*L.log, "  decoded %ux%u -> guest 0x%08X (pitch %llu, row %u)\n", s.width, s.height, data_ea,
                 static_cast<unsigned long long>(pitch), static_cast<uint32_t>(row));
        write_status(L, ctrl, out, true);
        return 0;
    }

    const uint8_t* src = px.p;
    std::vector<uint8_t> reduced;
    uint32_t ow = s.width, oh = s.height;
    if (L.k == kind::jpg) {
        const uint32_t sc = jpeg_scale(s);
        // Only JPEG is reduced. src then points into reduced, which has to live until the store
        // below.
        if (sc > 1) {
            ow = scaled(s.width, sc);
            oh = scaled(s.height, sc);
            reduced = box_down(px.p, s.width, s.height, o.comps, sc, ow, oh);
            src = reduced.data();
        }
    }
    const uint64_t bytes = static_cast<uint64_t>(ow) * oh * o.comps;
    // GIF and JPEG rows lie close together without padding, so one store takes the whole picture.
    if (!vm_block_store(data_ea, src, bytes)) {
        host_log(*L.log, "  decoded picture leaves the guest space\n");
        write_status(L, ctrl, out, false);
        return code(L, e_arg);
    }
    if (L.k == kind::gif)
        host_log(*L.log, "  decoded %ux%u (%u bytes)\n", ow, oh, static_cast<uint32_t>(bytes));
    else
        host_log(*L.log, "  decoded %ux%u (%u bytes) -> guest 0x%08X\n", ow, oh, static_cast<uint32_t>(bytes),
                 data_ea);
    write_status(L, ctrl, out, true);
    return 0;
}

} // namespace

// Defines one library's handlers on top of the shared functions. The calls that work on a picture
// take the sub-handle from r4 and ignore the main handle in r3; each sub-handle already records
// its main. Create takes the two output addresses from r3 and r5.
#define IMGDEC_HANDLERS(Prefix, lib)                                                                   \
    MEDIA_HANDLER(Prefix##Create)                                                                      \
    {                                                                                                  \
        MEDIA_UNUSED(r4, r6, r7, r8, r9, r10);                                                         \
        return create(lib, lo32(r3), lo32(r5));                                                        \
    }                                                                                                  \
    MEDIA_HANDLER(Prefix##Destroy)                                                                     \
    {                                                                                                  \
        MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);                                                     \
        return destroy(lib, lo32(r3));                                                                 \
    }                                                                                                  \
    MEDIA_HANDLER(Prefix##Open)                                                                        \
    {                                                                                                  \
        MEDIA_UNUSED(r7, r8, r9, r10);                                                                 \
        return open(lib, lo32(r3), lo32(r4), lo32(r5), lo32(r6));                                      \
    }                                                                                                  \
    MEDIA_HANDLER(Prefix##ReadHeader)                                                                  \
    {                                                                                                  \
        MEDIA_UNUSED(r3, r6, r7, r8, r9, r10);                                                         \
        return read_header(lib, lo32(r4), lo32(r5));                                                   \
    }                                                                                                  \
    MEDIA_HANDLER(Prefix##SetParameter)                                                                \
    {                                                                                                  \
        MEDIA_UNUSED(r3, r7, r8, r9, r10);                                                             \
        return set_parameter(lib, lo32(r4), lo32(r5), lo32(r6));                                       \
    }                                                                                                  \
    MEDIA_HANDLER(Prefix##DecodeData)                                                                  \
    {                                                                                                  \
        MEDIA_UNUSED(r3, r8, r9, r10);                                                                 \
        return decode_data(lib, lo32(r4), lo32(r5), lo32(r6), lo32(r7));                               \
    }                                                                                                  \
    MEDIA_HANDLER(Prefix##Close)                                                                       \
    {                                                                                                  \
        MEDIA_UNUSED(r3, r5, r6, r7, r8, r9, r10);                                                     \
        return close(lib, lo32(r4));                                                                   \
    }

IMGDEC_HANDLERS(cellGifDec, s_gif)
IMGDEC_HANDLERS(cellJpgDec, s_jpg)
IMGDEC_HANDLERS(cellPngDec, s_png)

namespace {

// Frees all handles, dropping file bytes that no running decode still holds. Taking the lock lets
// a call already inside the library finish its locked part first.
void reset_library(library& L)
{
    lock_t g(L.lock);
    for (bool& m : L.main_in_use)
        m = false;
    for (sub_handle& s : L.subs)
        s = sub_handle{};
}

// Takes the three locks one after another and never two together, so no lock order is needed
// between the libraries.
void imgdec_reset()
{
    reset_library(s_gif);
    reset_library(s_jpg);
    reset_library(s_png);
}

} // namespace

HOST_STATE_UNIT(cell_imgdec, host_floor::firmware, imgdec_reset);
