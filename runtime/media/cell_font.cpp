// cellFont over stb_truetype. Every font's bytes are host memory the slot owns
// (a memory font is copied at open, so the title rewriting its buffer cannot
// move an offset the table checks accepted), and every table and glyph stb
// reads has been bounded first: stb itself checks nothing.
#include "runtime/media/cell_font.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/lv2/kernel/sys_memory.h"
#include "runtime/media/cell_font_tables.h"
#include "runtime/media/cell_freetype.h"
#include "runtime/media/media_log.h"
#include "runtime/ppu/diag/ps3_milestone.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <stb_truetype.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Serves font calls whose arguments are guest addresses, keeping the real state in host-side slots
// and giving the title only small indices into them. Opening claims a slot, fills its bytes,
// checks the tables and sets up stb; later calls find the slot again through the index in the
// guest record. Scales set on a font drive its layout, metrics and rendering, which share one
// cached measurement per character. Rendering clips an stb bitmap to the surface's window and
// writes it to the surface's buffer or, when that is 0, to the bound renderer's buffer. Handlers
// that touch slots take one non-recursive lock, and the helpers expect it to be held already.
inline constexpr host_log_channel k_log_font{"cellFont", host_log_stream::out};

// load_font marks each glyph unknown, and outline_ok then settles it as ok or refused for as long
// as the font stays open.
enum class glyph_check : uint8_t { unknown, ok, refused };

struct glyph_metrics {
    // This is also the order of the guest record, 32 bytes in all. compute_metrics leaves entries
    // 5 and 6 at 0.
    float v[8] = {};   // width, height, bearing x, bearing y, advance, vertical bearing x, y, vertical advance
    // Pixel row of the box's upper edge relative to the baseline, with y growing downward, so a
    // glyph standing on the baseline has a negative top.
    int32_t top = 0;
    uint32_t glyph = 0;
};

struct cached_metrics {
    uint32_t code = 0;
    uint32_t scale_x = 0, scale_y = 0;   // the scales' bits; NaN never matches a finite scale
    // Needed because an untouched entry would otherwise match character 0 at scale 0 by 0, whose
    // key is all zero bits.
    bool valid = false;
    glyph_metrics m;
};

struct font_slot {
    bool in_use = false;
    uint32_t type = 0;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    float weight = 0.0f;
    float slant = 0.0f;
    // Index into the renderer slots, or -1 when unbound. release_renderer resets it, so it does
    // not outlive the renderer it names.
    int32_t renderer = -1;
    uint32_t library = 0;
    // info keeps a raw pointer into these bytes, so the vector must not be resized or replaced
    // while the font is valid.
    std::vector<uint8_t> data;
    stbtt_fontinfo info{};
    // Stays false for a memory font that opened without parsing. Test it before using info, tables
    // or outlines.
    bool valid = false;
    font_tables tables;
    std::vector<glyph_check> outlines;   // per glyph, filled on first use
    // The last metrics answered per character (direct-mapped by its code),
    // valid for the scales they were made at: text is laid out from the
    // same few characters frame after frame.
    std::vector<cached_metrics> metrics_cache;
};

struct renderer_slot {
    bool in_use = false;
    uint32_t library = 0;
    uint32_t buffer = 0;
    uint32_t size = 0;
    // True only when cellFontCreateRenderer obtained the buffer itself; a buffer supplied by the
    // title is left alone on release.
    bool allocated = false;
};

struct font_state {
    std::mutex lock;   // guards everything below
    font_slot fonts[CELL_FONT_FONTS];
    renderer_slot renderers[CELL_FONT_RENDERERS];
    bool initialized = false;
};

font_state s_font;

using hold = std::lock_guard<std::mutex>;

// Widens without sign extension: 0x80540002 is returned as 0x0000000080540002. The calls returning
// int32_t cast their codes instead and so return negative numbers.
uint64_t code(uint32_t c)
{
    return c;
}

bool store_f32(uint32_t ea, float v)
{
    return vm_rt_checked32(ea, std::bit_cast<uint32_t>(v));
}

// A record of floats, big-endian, through the store sequence (eight bytes a store).
void store_f32s(uint32_t ea, const float* v, uint32_t n)
{
    // Room for eight floats, the most a caller passes; a larger n would run past the array.
    uint8_t be[32];
    for (uint32_t i = 0; i < n; ++i)
        vm_put_be32(be + 4 * i, std::bit_cast<uint32_t>(v[i]));
    vm_rt_checked_store_bytes(ea, be, 4ull * n);
}

// The slot of a guest font record, or null: the pointer nonzero, its first
// word at most 7, that slot in use.
font_slot* font_at(uint32_t font)
{
    if (font == 0 || !vm_span(font, 4))
        return nullptr;
    // Only this index is taken from the guest record, so copies of a record name the same slot,
    // and the type and scales beside it are not read back.
    const uint32_t id = vm_checked_load32(font);
    if (id >= CELL_FONT_FONTS || !s_font.fonts[id].in_use)
        return nullptr;
    return &s_font.fonts[id];
}

// Writes 16 bytes. Both opening paths check that span before they claim a slot.
void write_font_record(uint32_t font, uint32_t id, const font_slot& f)
{
    vm_rt_checked32(font, id);
    vm_rt_checked32(font + 4, f.type);
    store_f32(font + 8, f.scale_x);
    store_f32(font + 12, f.scale_y);
}

// Clears a slot and gives its bytes back.
void free_font(font_slot& f)
{
    // Assigning a fresh slot releases the vectors and also drops the renderer binding, the cached
    // metrics and the outline verdicts, so nothing carries over to the next font.
    f = font_slot{};
}

// The slot is marked in use before it holds a font, so a caller that fails afterwards must pass it
// to free_font or it stays taken. CELL_FONT_FONTS means the table is full.
uint32_t claim_font()
{
    for (uint32_t i = 0; i < CELL_FONT_FONTS; ++i) {
        if (!s_font.fonts[i].in_use) {
            free_font(s_font.fonts[i]);
            s_font.fonts[i].in_use = true;
            return i;
        }
    }
    return CELL_FONT_FONTS;
}

// Bounds the data's tables, then hands it to stb; the slot's info is valid
// only when both accept it.
bool load_font(font_slot& f, uint32_t subfont)
{
    const int64_t start = font_offset_for_index(f.data.data(), f.data.size(), subfont);
    // Tested before the narrowing casts below. Both openers cap the data at CELL_FONT_MAX_FILE, so
    // an accepted start fits uint32_t and int.
    if (start < 0 || static_cast<uint64_t>(start) >= f.data.size())
        return false;
    if (!font_tables_check(f.data.data(), f.data.size(), static_cast<uint32_t>(start), &f.tables))
        return false;
    if (!stbtt_InitFont(&f.info, f.data.data(), static_cast<int>(start)))
        return false;
    // One entry per glyph, which is why glyph_of must keep its answers below num_glyphs.
    f.outlines.assign(f.tables.num_glyphs, glyph_check::unknown);
    f.valid = true;
    return true;
}

// Reads a font file whole: false with the answer in *rc (the open-failed code
// when the file cannot be opened, which alone is worth a line).
bool read_host_file(const char* host, std::vector<uint8_t>* out, uint32_t* rc, bool* unopened)
{
    *rc = CELL_FONT_ERROR_OPEN_FAILED;
    // The error_code overloads report a failure instead of throwing through the handler.
    std::error_code ec;
    *unopened = !std::filesystem::is_regular_file(host, ec);
    if (*unopened)
        return false;
    const uintmax_t len = std::filesystem::file_size(host, ec);
    // A size that cannot be read, or one of 11 bytes or fewer, keeps the open-failed code set
    // above, but unopened is false, so open_file logs nothing.
    if (ec || len <= 11)
        return false;
    if (len > CELL_FONT_MAX_FILE) {
        *rc = CELL_FONT_ERROR_NO_SLOT;
        return false;
    }
    std::FILE* file = std::fopen(host, "rb");
    *unopened = file == nullptr;
    if (!file)
        return false;
    bool ok = true;
    // The allocation failure is caught here so that control still reaches fclose below. A short
    // read is also a failure, and it keeps the open-failed code.
    try {
        out->resize(static_cast<size_t>(len));
    } catch (const std::bad_alloc&) {
        ok = false;
        *rc = CELL_FONT_ERROR_NO_SLOT;
    }
    if (ok)
        ok = std::fread(out->data(), 1, out->size(), file) == out->size();
    std::fclose(file);
    return ok;
}

// Opens a font file named by a guest path into a free slot.
uint64_t open_file(uint32_t font_out, const char* guest, uint32_t subfont, uint32_t type, uint32_t library)
{
    // Runs under the caller's lock. The output record is checked before a slot is claimed, so this
    // refusal has nothing to undo.
    if (!vm_span(font_out, 16))
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    const uint32_t id = claim_font();
    if (id == CELL_FONT_FONTS)
        return code(CELL_FONT_ERROR_NO_SLOT);
    font_slot& f = s_font.fonts[id];
    char host[1100];
    // Any answer but 0 is a refusal: -1 for no mount, a code for a path that
    // climbs out of its mount or does not fit.
    if (cellfs_translate_path(guest, host, sizeof host) != 0) {
        host_log(k_log_font, "Cannot open font file: %s\n", guest);
        free_font(f);
        return code(CELL_FONT_ERROR_OPEN_FAILED);
    }
    uint32_t rc = 0;
    bool unopened = false;
    // Read straight into the slot's own vector, so the pointer stb takes in load_font stays good
    // for the font's life.
    if (!read_host_file(host, &f.data, &rc, &unopened)) {
        if (unopened)
            host_log(k_log_font, "Cannot open font file: %s\n", guest);
        free_font(f);
        return code(rc);
    }
    if (!load_font(f, subfont)) {
        host_log(k_log_font, "Cannot load font data: %s\n", guest);
        free_font(f);
        return code(CELL_FONT_ERROR_OPEN_FAILED);
    }
    // Must precede write_font_record, which copies the type to the guest. The library is what
    // cellFontEndLibrary matches on; fonts opened by path or from memory carry 0.
    f.type = type;
    f.library = library;
    write_font_record(font_out, id, f);
    return 0;
}

struct fontset_file {
    uint32_t type;
    const char* name;
};

// Types 0x18 and 0x209 open the same file. A type not listed here is refused before any slot is
// claimed.
constexpr fontset_file k_fontsets[] = {
    {0x00, "SCE-PS3-RD-R-LATIN.TTF"},  {0x01, "SCE-PS3-RD-L-LATIN.TTF"},  {0x02, "SCE-PS3-RD-B-LATIN.TTF"},
    {0x18, "SCE-PS3-RD-R-LATIN2.TTF"}, {0x40, "SCE-PS3-SR-R-LATIN.TTF"},  {0x41, "SCE-PS3-SR-R-LATIN2.TTF"},
    {0x209, "SCE-PS3-RD-R-LATIN2.TTF"},
};

// Releases a renderer: its guest buffer first, when it allocated one; a
// failed release keeps the renderer.
uint32_t release_renderer(uint32_t i)
{
    renderer_slot& r = s_font.renderers[i];
    if (r.allocated) {
        // The kernel call takes its argument from a guest register, so a blank context with the
        // address in r3 stands for the title's own call.
        ppu_context ctx{};
        ctx.gpr[3] = r.buffer;
        if (sys_memory_free(&ctx) != 0)
            return CELL_FONT_ERROR_RELEASE_FAILED;
    }
    r = renderer_slot{};
    // Fonts hold the renderer by index, so a binding left behind would silently attach to
    // whichever renderer takes this slot next.
    for (font_slot& f : s_font.fonts)
        if (f.in_use && f.renderer == static_cast<int32_t>(i))
            f.renderer = -1;
    return 0;
}

// The font's glyph scale: scale y over the font's height in font units.
float glyph_scale(const font_slot& f)
{
    if (!f.valid)
        return 0.0f;
    // The descender is normally negative, so subtracting it adds the part below the baseline. With
    // ascender 1638, descender -410 and scale y 32, the result is 32 / 2048, or 1/64 pixel per
    // font unit.
    return f.scale_y / static_cast<float>(f.tables.ascender - f.tables.descender);
}

// A glyph as stb's lookup answers it, 0 past Unicode and past the font's glyphs.
uint32_t glyph_of(const font_slot& f, uint32_t code)
{
    if (code > 0x10FFFF)
        return 0;
    const int g = stbtt_FindGlyphIndex(&f.info, static_cast<int>(code));
    // A character map can name a glyph past the font's count, and the result indexes both the hmtx
    // rows and the outlines vector.
    return g > 0 && static_cast<uint32_t>(g) < f.tables.num_glyphs ? static_cast<uint32_t>(g) : 0;
}

// floor and ceil of a product that may be anything a title's float makes, as
// ints that every later sum can hold (truncation is cheaper than the library
// floor on the build's baseline instruction set).
constexpr double kIntRange = 1e9;

int32_t floor_int(double v)
{
    // The comparison is negated so that NaN lands here too. Then v != v picks it out and answers
    // 0, while a large negative value is clamped.
    if (!(v > -kIntRange))
        return v != v ? 0 : -1000000000;
    if (v > kIntRange)
        return 1000000000;
    // The cast drops the fraction toward zero, which is one too high for negative fractions: -2.5
    // becomes -2, and since -2 > -2.5 one is taken off, giving -3. For 2.5 the 2 stands.
    const int32_t i = static_cast<int32_t>(v);
    return i - (i > v);
}

int32_t ceil_int(double v)
{
    if (!(v > -kIntRange))
        return v != v ? 0 : -1000000000;
    if (v > kIntRange)
        return 1000000000;
    // The mirror of floor_int: 2.5 truncates to 2, which is below 2.5, so it becomes 3, while -2.5
    // truncates to -2 and stays.
    const int32_t i = static_cast<int32_t>(v);
    return i + (i < v);
}

// A metric of any finite scale as a finite float.
float metric(double v)
{
    // The limit lies just under the largest float, so the narrowing cast has no out-of-range value
    // to convert.
    return static_cast<float>(std::clamp(v, -3.0e38, 3.0e38));
}

glyph_metrics compute_metrics(const font_slot& f, uint32_t code)
{
    glyph_metrics m;
    // Fallback proportions of the scale. At 20 by 20 they give width 12, height 16, bearing y 14,
    // advance 12 and vertical advance 20. The glyph stays 0.
    if (!f.valid) {
        m.v[0] = 0.6f * f.scale_x;
        m.v[1] = 0.8f * f.scale_y;
        m.v[3] = 0.7f * f.scale_y;
        m.v[4] = 0.6f * f.scale_x;
        m.v[7] = f.scale_y;
        return m;
    }
    m.glyph = glyph_of(f, code);
    // Glyph 0 is the font's missing-glyph shape. It is not measured, only given an advance of half
    // the scale, and rendering skips it.
    if (m.glyph == 0) {
        m.v[4] = 0.5f * f.scale_x;
        return m;
    }
    const font_tables& t = f.tables;
    const uint8_t* d = f.data.data();
    // TrueType stores numbers big-endian, and the cast brings the sign back: bytes FF 38 read as
    // -200.
    auto s16 = [&](uint32_t off) { return static_cast<int16_t>(d[off] << 8 | d[off + 1]); };
    int32_t advance = 0, bearing = 0;
    if (m.glyph < t.num_hmetrics) {
        advance = s16(t.hmtx + 4 * m.glyph);
        bearing = s16(t.hmtx + 4 * m.glyph + 2);
    } else {
        // hmtx holds num_hmetrics pairs of advance and bearing, then bare bearings for the
        // remaining glyphs, which share the last advance. With 3 pairs, glyph 5 takes its advance
        // at hmtx + 8 and its bearing at hmtx + 12 + 4.
        advance = s16(t.hmtx + 4 * (t.num_hmetrics - 1));
        bearing = s16(t.hmtx + 4 * t.num_hmetrics + 2 * (m.glyph - t.num_hmetrics));
    }
    const double s = glyph_scale(f);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t off = 0, len = 0;
    int32_t width = 0, height = 0;
    // The range check comes first because stb reads the glyph's header unchecked. When either call
    // declines, as for a space, the box stays 0 while bearing and advance still count.
    if (font_glyph_range(d, t, m.glyph, &off, &len) && stbtt_GetGlyphBox(&f.info, static_cast<int>(m.glyph), &x0, &y0, &x1, &y1)) {
        // Font y grows upward and pixel y downward, so the edges are negated and swapped, then
        // rounded outward to cover partial pixels. At scale 1/64, a box of x 100 to 1000 and y -20
        // to 1400 gives columns 1 to 16 and rows -22 to 1: width 15, height 23, bearing y 22.
        const int32_t left = floor_int(x0 * s), top = floor_int(-y1 * s);
        const int32_t right = ceil_int(x1 * s), bottom = ceil_int(-y0 * s);
        // Both edges lie within plus or minus 1e9, so the difference is at most 2e9 and fits
        // int32_t.
        width = right - left;
        height = bottom - top;
        m.top = top;
    }
    m.v[0] = static_cast<float>(width);
    m.v[1] = static_cast<float>(height);
    m.v[2] = metric(bearing * s);
    m.v[3] = static_cast<float>(-m.top);
    m.v[4] = metric(advance * s);
    m.v[7] = static_cast<float>(height);
    return m;
}


constexpr uint32_t kMetricsCache = 64;

glyph_metrics metrics_of(font_slot& f, uint32_t code)
{
    if (f.metrics_cache.empty())
        f.metrics_cache.resize(kMetricsCache);
    // Characters 64 apart share an entry and evict each other: 0x41 and 0x81 both land on entry 1.
    cached_metrics& c = f.metrics_cache[code % kMetricsCache];
    const uint32_t sx = std::bit_cast<uint32_t>(f.scale_x), sy = std::bit_cast<uint32_t>(f.scale_y);
    // The key must cover whatever compute_metrics reads that can change while the font is open.
    // That is only the two scales now; the font's bytes and tables are fixed at open.
    if (!c.valid || c.code != code || c.scale_x != sx || c.scale_y != sy) {
        c.m = compute_metrics(f, code);
        c.code = code;
        c.scale_x = sx;
        c.scale_y = sy;
        c.valid = true;
    }
    // Returned by value, since write_metrics rearranges its copy for the vertical call.
    return c.m;
}

// Whether stb may build this glyph's outline; checked once per glyph.
bool outline_ok(font_slot& f, uint32_t glyph)
{
    // The font must be valid and the glyph must come from glyph_of; a font that did not parse has
    // an empty vector here.
    glyph_check& c = f.outlines[glyph];
    if (c == glyph_check::unknown)
        c = font_glyph_outline_ok(f.data.data(), f.tables, glyph) ? glyph_check::ok : glyph_check::refused;
    return c == glyph_check::ok;
}

bool scale_ok(float v)
{
    // Zero passes. Layout and metrics accept it, and the renderer draws nothing for it.
    return std::isfinite(v) && v >= 0.0f;
}

struct surface_record {
    uint32_t buffer, pitch;
    int32_t pixel_bytes, width, height;
    uint32_t x0, y0, x1, y1;
};

surface_record read_surface(uint32_t ea)
{
    // Address 0 yields an all-zero record, which the renderer later refuses for its zero pixel
    // size.
    uint32_t w[9] = {};
    if (ea != 0)
        for (uint32_t i = 0; i < 9; ++i)
            w[i] = vm_checked_load32(ea + 4 * i);
    return {w[0], w[1], static_cast<int32_t>(w[2]), static_cast<int32_t>(w[3]), static_cast<int32_t>(w[4]),
            w[5], w[6], w[7], w[8]};
}

} // namespace

MEDIA_HANDLER(cellFontInit)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_font, "Init()\n");
    hold g(s_font.lock);
    if (s_font.initialized)
        return code(CELL_FONT_ERROR_ALREADY_INITIALIZED);
    for (font_slot& f : s_font.fonts)
        free_font(f);
    for (renderer_slot& r : s_font.renderers)
        r = renderer_slot{};
    s_font.initialized = true;
    return 0;
}

MEDIA_HANDLER(cellFontInitializeWithRevision)
{
    return cellFontInit(r3, r4, r5, r6, r7, r8, r9, r10);
}

MEDIA_HANDLER(cellFontEnd)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_font, "End()\n");
    hold g(s_font.lock);
    if (!s_font.initialized)
        return code(CELL_FONT_ERROR_UNINITIALIZED);
    // Renderers go first because releasing one can fail. The early return then leaves the library
    // initialized and its fonts open, so the title can call again; renderers already released stay
    // released.
    for (uint32_t i = 0; i < CELL_FONT_RENDERERS; ++i)
        if (s_font.renderers[i].in_use)
            if (const uint32_t rc = release_renderer(i))
                return code(rc);
    for (font_slot& f : s_font.fonts)
        free_font(f);
    s_font.initialized = false;
    return 0;
}

MEDIA_HANDLER(cellFontEndLibrary)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    const uint32_t library = lo32(r3);
    {
        // This scope gives the lock up before the library is released. The mutex is not recursive,
        // so a title callback that entered cellFont while it was held would block.
        hold g(s_font.lock);
        for (uint32_t i = 0; i < CELL_FONT_RENDERERS; ++i)
            if (s_font.renderers[i].in_use && s_font.renderers[i].library == library)
                if (const uint32_t rc = release_renderer(i))
                    return code(rc);
    }
    // Outside the lock: the release may call the title's own release function.
    if (const uint64_t rc = cellFontFTReleaseLibrary(library, 0, 0, 0, 0, 0, 0, 0))
        return rc;
    // The table may have changed while the lock was free, so the fonts are matched afresh here.
    hold g(s_font.lock);
    for (font_slot& f : s_font.fonts)
        if (f.in_use && f.library == library)
            free_font(f);
    return 0;
}

MEDIA_HANDLER(cellFontOpenFontset)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t library = lo32(r3), type_ea = lo32(r4), font_out = lo32(r5);
    hold g(s_font.lock);
    if (!s_font.initialized)
        return code(CELL_FONT_ERROR_UNINITIALIZED);
    if (library == 0 || type_ea == 0 || font_out == 0 || !vm_span(type_ea, 4))
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    const uint32_t type = vm_checked_load32(type_ea);
    const fontset_file* file = nullptr;
    for (const fontset_file& s : k_fontsets)
        if (s.type == type)
            file = &s;
    if (!file) {
        host_log(k_log_font, "Unsupported firmware font set 0x%X\n", type);
        return code(CELL_FONT_ERROR_NO_SUPPORT_FONTSET);
    }
    char guest[96];
    std::snprintf(guest, sizeof guest, "/dev_flash/data/font/%s", file->name);
    return open_file(font_out, guest, 0, type, library);
}

MEDIA_HANDLER(cellFontOpenFontFile)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t font_out = lo32(r3), path_ea = lo32(r4), subfont = lo32(r5);
    hold g(s_font.lock);
    if (!s_font.initialized)
        return code(CELL_FONT_ERROR_UNINITIALIZED);
    if (font_out == 0 || path_ea == 0)
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    char guest[1024];
    if (vm_checked_copy_string(path_ea, guest, sizeof guest) < 0) {
        host_log(k_log_font, "Cannot open font file: %s\n", guest);
        return code(CELL_FONT_ERROR_OPEN_FAILED);
    }
    return open_file(font_out, guest, subfont, 0, 0);
}

MEDIA_HANDLER(cellFontOpenFontMemory)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t font_out = lo32(r3), data = lo32(r4), size = lo32(r5);
    host_log(k_log_font, "OpenFontMemory(size=%u)\n", size);
    hold g(s_font.lock);
    if (!s_font.initialized)
        return code(CELL_FONT_ERROR_UNINITIALIZED);
    const uint8_t* src = vm_span(data, size);
    if (font_out == 0 || data == 0 || size == 0 || !src || !vm_span(font_out, 16))
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    if (size > CELL_FONT_MAX_FILE)
        return code(CELL_FONT_ERROR_NO_SLOT);
    const uint32_t id = claim_font();
    if (id == CELL_FONT_FONTS)
        return code(CELL_FONT_ERROR_NO_SLOT);
    font_slot& f = s_font.fonts[id];
    try {
        f.data.assign(src, src + size);
    } catch (const std::bad_alloc&) {
        free_font(f);
        return code(CELL_FONT_ERROR_NO_SLOT);
    }
    // A font that does not parse still opens; its calls answer the fallback
    // metrics and it renders nothing.
    if (!load_font(f, 0)) {
        // A memory font stays open where open_file would refuse it. Clearing info drops whatever a
        // failed stbtt_InitFont may have left in it.
        f.valid = false;
        f.info = stbtt_fontinfo{};
    }
    write_font_record(font_out, id, f);
    return 0;
}

MEDIA_HANDLER(cellFontCloseFont)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    hold g(s_font.lock);
    if (!s_font.initialized)
        return code(CELL_FONT_ERROR_UNINITIALIZED);
    font_slot* f = font_at(lo32(r3));
    if (!f)
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    // The guest record is not altered. Its index now names a free slot, which font_at refuses
    // until another open claims that slot.
    free_font(*f);
    return 0;
}

MEDIA_HANDLER(cellFontSetFontOpenMode)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    return 0;
}

int32_t cellFontCreateRenderer(uint32_t library, uint32_t config, uint32_t renderer)
{
    hold g(s_font.lock);
    if (!s_font.initialized)
        return static_cast<int32_t>(CELL_FONT_ERROR_UNINITIALIZED);
    if (library == 0 || config == 0 || renderer == 0 || !vm_span(config, 12) || !vm_span(renderer, 4))
        return static_cast<int32_t>(CELL_FONT_ERROR_INVALID_PARAMETER);
    uint32_t b = vm_checked_load32(config);
    const uint32_t initial = vm_checked_load32(config + 4), max = vm_checked_load32(config + 8);
    // Refuses a maximum below the initial size, a supplied buffer of size 0, and a buffer running
    // past 4 GiB. The sum is 64-bit because 0xFFFF0000 + 0x20000 would wrap to 0x10000 in 32 bits
    // and pass.
    if ((max != 0 && max < initial) || (b != 0 && initial == 0) || static_cast<uint64_t>(b) + initial > (1ull << 32))
        return static_cast<int32_t>(CELL_FONT_ERROR_INVALID_PARAMETER);
    // The buffer does not grow later, so one allocated here takes the maximum at once: initial
    // 0x10000 with maximum 0x100000 allocates 0x100000. A supplied buffer counts for its initial
    // size.
    const uint32_t size = b == 0 && max != 0 ? max : initial;
    // The free slot is found before memory is allocated, so a full table has no buffer to give
    // back.
    uint32_t i = 0;
    while (i < CELL_FONT_RENDERERS && s_font.renderers[i].in_use)
        ++i;
    if (i == CELL_FONT_RENDERERS)
        return static_cast<int32_t>(CELL_FONT_ERROR_RENDERER_ALLOC);
    bool allocated = false;
    // With neither a buffer nor a size, the renderer is still created, but rendering through it
    // answers CELL_FONT_ERROR_NO_BUFFER.
    if (b == 0 && size != 0) {
        ppu_context ctx{};
        ctx.gpr[3] = size;
        ctx.gpr[4] = 0x200;
        // The title's output word doubles as the place where the allocator stores the address. It
        // is read back below, then overwritten with the renderer's index.
        ctx.gpr[5] = renderer;
        if (sys_memory_allocate(&ctx) != 0)
            return static_cast<int32_t>(CELL_FONT_ERROR_RENDERER_ALLOC);
        b = vm_checked_load32(renderer);
        allocated = true;
    }
    s_font.renderers[i] = {true, library, b, size, allocated};
    vm_rt_checked32(renderer, i);
    return 0;
}

int32_t cellFontDestroyRenderer(uint32_t renderer_handle)
{
    hold g(s_font.lock);
    if (!s_font.initialized)
        return static_cast<int32_t>(CELL_FONT_ERROR_UNINITIALIZED);
    if (renderer_handle >= CELL_FONT_RENDERERS || !s_font.renderers[renderer_handle].in_use)
        return static_cast<int32_t>(CELL_FONT_ERROR_RENDERER_INVALID);
    return static_cast<int32_t>(release_renderer(renderer_handle));
}

int32_t cellFontBindRenderer(uint32_t font, uint32_t renderer_handle)
{
    hold g(s_font.lock);
    if (!s_font.initialized)
        return static_cast<int32_t>(CELL_FONT_ERROR_UNINITIALIZED);
    font_slot* f = font_at(font);
    if (!f || renderer_handle >= CELL_FONT_RENDERERS || !s_font.renderers[renderer_handle].in_use)
        return static_cast<int32_t>(CELL_FONT_ERROR_INVALID_PARAMETER);
    // A font must be unbound before it can be bound again, even to the same renderer. Several
    // fonts may share one renderer.
    if (f->renderer != -1)
        return static_cast<int32_t>(CELL_FONT_ERROR_ALREADY_BOUND);
    f->renderer = static_cast<int32_t>(renderer_handle);
    return 0;
}

MEDIA_HANDLER(cellFontUnbindRenderer)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    hold g(s_font.lock);
    if (!s_font.initialized)
        return code(CELL_FONT_ERROR_UNINITIALIZED);
    font_slot* f = font_at(lo32(r3));
    if (!f)
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    f->renderer = -1;
    return 0;
}

namespace {

// Scale x and y; `keep_zero` keeps the old value for a 0.
int32_t set_scale(uint32_t font, float w, float h, bool keep_zero)
{
    hold g(s_font.lock);
    if (!s_font.initialized)
        return static_cast<int32_t>(CELL_FONT_ERROR_UNINITIALIZED);
    font_slot* f = font_at(font);
    // A scale is a pixel size: NaN, infinities and negatives have no glyphs.
    if (!f || !scale_ok(w) || !scale_ok(h))
        return static_cast<int32_t>(CELL_FONT_ERROR_INVALID_PARAMETER);
    // Both values were checked above, so a bad height leaves the width untouched. From 24 by 24, a
    // call with 0 and 32 gives 24 by 32 when keep_zero is set and 0 by 32 otherwise. Cached
    // metrics need no clearing, as the scales are part of their key.
    if (!(keep_zero && w == 0.0f))
        f->scale_x = w;
    if (!(keep_zero && h == 0.0f))
        f->scale_y = h;
    store_f32(font + 8, f->scale_x);
    store_f32(font + 12, f->scale_y);
    return 0;
}

} // namespace

int32_t cellFontSetScalePixel(uint32_t font, float width, float height)
{
    return set_scale(font, width, height, false);
}

int32_t cellFontSetupRenderScalePixel(uint32_t font, float width, float height)
{
    return set_scale(font, width, height, true);
}

int32_t cellFontSetEffectWeight(uint32_t font, float weight)
{
    hold g(s_font.lock);
    // No initialized test is needed: before cellFontInit and after a successful cellFontEnd no
    // slot is in use, so font_at answers null.
    font_slot* f = font_at(font);
    if (!f)
        return static_cast<int32_t>(CELL_FONT_ERROR_INVALID_PARAMETER);
    f->weight = weight;
    return 0;
}

int32_t cellFontSetEffectSlant(uint32_t font, float slant)
{
    hold g(s_font.lock);
    font_slot* f = font_at(font);
    if (!f)
        return static_cast<int32_t>(CELL_FONT_ERROR_INVALID_PARAMETER);
    f->slant = slant;
    return 0;
}

MEDIA_HANDLER(cellFontGetHorizontalLayout)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    const uint32_t out = lo32(r4);
    hold g(s_font.lock);
    if (!s_font.initialized)
        return code(CELL_FONT_ERROR_UNINITIALIZED);
    font_slot* f = font_at(lo32(r3));
    if (!f || out == 0 || !vm_span(out, 12))
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    float v[3];
    if (f->valid) {
        const float s = glyph_scale(*f);
        const font_tables& t = f->tables;
        // With ascender 1638, descender -410, line gap 128 and scale y 32, the factor is 1/64 and
        // the three values are 25.59375, 34 and 32. The last one is the scale itself.
        v[0] = static_cast<float>(t.ascender) * s;
        v[1] = static_cast<float>(t.ascender - t.descender + t.line_gap) * s;
        v[2] = static_cast<float>(t.ascender - t.descender) * s;
    } else {
        v[0] = 0.8f * f->scale_y;
        v[1] = 1.2f * f->scale_y;
        v[2] = f->scale_y;
    }
    store_f32s(out, v, 3);
    return 0;
}

namespace {

uint64_t write_metrics(uint32_t font, uint32_t code_point, uint32_t out, bool vertical)
{
    hold g(s_font.lock);
    font_slot* f = font_at(font);
    if (!f || out == 0 || !vm_span(out, 32))
        return code(CELL_FONT_ERROR_INVALID_PARAMETER);
    glyph_metrics m = metrics_of(*f, code_point);
    // Same record with the pairs exchanged: the computed bearings move to entries 5 and 6, leaving
    // 0 in 2 and 3, while the box height becomes entry 4 and the horizontal advance entry 7.
    if (vertical) {
        std::swap(m.v[2], m.v[5]);
        std::swap(m.v[3], m.v[6]);
        std::swap(m.v[4], m.v[7]);
    }
    store_f32s(out, m.v, 8);
    return 0;
}

} // namespace

MEDIA_HANDLER(cellFontGetRenderCharGlyphMetrics)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return write_metrics(lo32(r3), lo32(r4), lo32(r5), false);
}

MEDIA_HANDLER(cellFontGetRenderCharGlyphMetricsVertical)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return write_metrics(lo32(r3), lo32(r4), lo32(r5), true);
}

void cellFontRenderSurfaceInit(uint32_t surface, uint32_t buffer, int32_t buffer_width_bytes,
                               int32_t pixel_size_bytes, int32_t width, int32_t height)
{
    if (surface == 0 || !vm_span(surface, 36))
        return;
    // Negative sizes become 0. The last four words then open the clip window over the whole
    // surface, from 0, 0 to w, h.
    const uint32_t w = width < 0 ? 0 : static_cast<uint32_t>(width), h = height < 0 ? 0 : static_cast<uint32_t>(height);
    const uint32_t words[9] = {buffer, static_cast<uint32_t>(buffer_width_bytes), static_cast<uint32_t>(pixel_size_bytes),
                               w, h, 0, 0, w, h};
    for (uint32_t i = 0; i < 9; ++i)
        vm_rt_checked32(surface + 4 * i, words[i]);
}

int32_t cellFontRenderCharGlyphImage(uint32_t font, uint32_t code_point, uint32_t surface, float x, float y,
                                     uint32_t glyph_metrics_out, uint32_t transfer_info)
{
    constexpr int32_t kInvalid = static_cast<int32_t>(CELL_FONT_ERROR_INVALID_PARAMETER);
    hold g(s_font.lock);
    if (!s_font.initialized)
        return static_cast<int32_t>(CELL_FONT_ERROR_UNINITIALIZED);
    font_slot* fp = font_at(font);
    if (!fp)
        return kInvalid;
    font_slot& f = *fp;
    const glyph_metrics m = metrics_of(f, code_point);
    // Metrics are stored before the surface is examined, so the title gets them even when the
    // drawing is refused. An unusable address is skipped rather than reported.
    if (glyph_metrics_out && vm_span(glyph_metrics_out, 32))
        store_f32s(glyph_metrics_out, m.v, 8);

    const surface_record sr = read_surface(surface);
    const uint32_t sw = sr.width < 0 ? 0 : static_cast<uint32_t>(sr.width);
    const uint32_t sh = sr.height < 0 ? 0 : static_cast<uint32_t>(sr.height);
    // The window is cut to the surface: on a surface 100 wide, a window from 20 to 200 becomes 20
    // to 100.
    const uint32_t x0 = std::min(sr.x0, sw), y0 = std::min(sr.y0, sh);
    const uint32_t x1 = std::min(sr.x1, sw), y1 = std::min(sr.y1, sh);
    // Cleared up front so that later exits which draw nothing leave an empty transfer, not stale
    // values.
    if (transfer_info)
        vm_rt_checked_zero(transfer_info, 24);

    // A pitch that holds a full row keeps a write at any column below the width inside its own
    // row. The products are 64-bit so that large sizes cannot wrap past the test.
    if (sr.pixel_bytes <= 0 || sr.width <= 0 || sr.height <= 0 ||
        static_cast<uint64_t>(sr.pitch) < static_cast<uint64_t>(sr.width) * static_cast<uint64_t>(sr.pixel_bytes) ||
        !std::isfinite(x) || !std::isfinite(y))
        return kInvalid;
    const uint64_t bytes = static_cast<uint64_t>(sh) * sr.pitch;
    uint32_t target = sr.buffer;
    bool renderer_buffer = false;
    if (target == 0) {
        if (f.renderer < 0 || !s_font.renderers[f.renderer].in_use)
            return static_cast<int32_t>(CELL_FONT_ERROR_RENDERER_UNBIND);
        const renderer_slot& r = s_font.renderers[f.renderer];
        if (r.buffer == 0 || r.size < bytes)
            return static_cast<int32_t>(CELL_FONT_ERROR_NO_BUFFER);
        target = r.buffer;
        renderer_buffer = true;
    }
    if (static_cast<uint64_t>(target) + bytes > (1ull << 32) || !vm_span(target, bytes))
        return kInvalid;
    // Reported only after the surface and target have passed, so a bad surface takes precedence
    // over a font without glyph data.
    if (!f.valid)
        return static_cast<int32_t>(CELL_FONT_ERROR_NO_GLYPH_DATA);
    if (x0 >= x1 || y0 >= y1)
        return 0;
    // outline_ok has to come before the stb bitmap calls below, which walk the outline.
    if (m.glyph == 0 || !outline_ok(f, m.glyph))
        return 0;

    // stb converts scaled coordinates to int without a check, and sizes its
    // bitmap from them: the scale stays where every 16-bit coordinate scales
    // into int, and no side passes the limit.
    const float s = glyph_scale(f);
    // The negated test also stops NaN. At 512, a coordinate of -32768 scales to -16777216, well
    // within int.
    if (!(s > 0.0f) || s > 512.0f)
        return 0;
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    // The box is asked for first because the bitmap call allocates one byte per pixel; the side
    // limit holds that to 16 MiB.
    stbtt_GetGlyphBitmapBoxSubpixel(&f.info, static_cast<int>(m.glyph), s, s, 0, 0, &bx0, &by0, &bx1, &by1);
    if (bx1 - bx0 <= 0 || by1 - by0 <= 0 || static_cast<uint32_t>(bx1 - bx0) > CELL_FONT_MAX_BITMAP_SIDE ||
        static_cast<uint32_t>(by1 - by0) > CELL_FONT_MAX_BITMAP_SIDE)
        return 0;
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* bitmap =
        stbtt_GetGlyphBitmapSubpixel(&f.info, s, s, 0, 0, static_cast<int>(m.glyph), &w, &h, &xoff, &yoff);
    if (!bitmap)
        return 0;

    const double X = static_cast<double>(m.v[2]) + x;
    // y names the top of the line: the scaled ascender leads down to the baseline, and yoff,
    // usually negative, back up to the bitmap's top. With yoff -22, ascender 1638 at 1/64 and y
    // 10, Y is 13.59375, drawn from row 13.
    const double Y = static_cast<double>(yoff) + static_cast<double>(s) * f.tables.ascender + y;
    bool stored = false;
    // Compared as doubles before any cast, since a finite but huge position would not fit int64_t.
    // What passes overlaps the window, or nearly so.
    if (!(X <= static_cast<double>(x0) - w || X >= x1 || Y <= static_cast<double>(y0) - h || Y >= y1)) {
        const int64_t ix = static_cast<int64_t>(X), iy = static_cast<int64_t>(Y);
        // Half-open clip ranges: a bitmap 10 wide placed at -3 covers columns 0 to 7, and its
        // first three columns are dropped.
        const int64_t c0 = std::max<int64_t>(ix, x0), c1 = std::min<int64_t>(ix + w, x1);
        const int64_t r0 = std::max<int64_t>(iy, y0), r1 = std::min<int64_t>(iy + h, y1);
        if (c0 < c1 && r0 < r1) {
            // A renderer's buffer is wiped for each glyph that reaches the window, so it holds one
            // glyph at a time. A title's own buffer keeps what was there.
            if (renderer_buffer)
                vm_block_zero(target, bytes);
            const uint64_t pitch = sr.pitch, pb = static_cast<uint64_t>(sr.pixel_bytes);
            const uint64_t first = target + static_cast<uint64_t>(r0) * pitch;
            // The span starts at column 0 of the first row and ends at c1 in the last. With pitch
            // 256, one byte per pixel, rows 13 to 36 and c1 16, it is 22 * 256 + 16 = 5648 bytes.
            const uint64_t span = static_cast<uint64_t>(r1 - r0 - 1) * pitch + static_cast<uint64_t>(c1) * pb;
            vm_block_write(static_cast<uint32_t>(first), span, [&](uint8_t* dst) {
                for (int64_t r = r0; r < r1; ++r) {
                    // Shifted by ix so that the surface column indexes the bitmap directly: with
                    // ix -3, column 0 reads bitmap column 3.
                    const uint8_t* src = bitmap + (r - iy) * w - ix;
                    uint8_t* row = dst + static_cast<uint64_t>(r - r0) * pitch;
                    for (int64_t c = c0; c < c1; ++c) {
                        // Zero coverage leaves the background alone. Other values overwrite
                        // without blending, and only the first byte of each pixel is written.
                        if (const uint8_t v = src[c]) {
                            row[static_cast<uint64_t>(c) * pb] = v;
                            stored = true;
                        }
                    }
                }
            });
            if (transfer_info) {
                // Describes the clipped rectangle only: the address of its first pixel, the pitch,
                // its columns and rows, the surface record's address, and the pitch again.
                const uint32_t info[6] = {static_cast<uint32_t>(first + static_cast<uint64_t>(c0) * pb), sr.pitch,
                                          static_cast<uint32_t>(c1 - c0), static_cast<uint32_t>(r1 - r0), surface,
                                          sr.pitch};
                for (uint32_t i = 0; i < 6; ++i)
                    vm_rt_checked32(transfer_info + 4 * i, info[i]);
            }
        }
    }
    // Every path past the null check above must reach this call, so a return added in between
    // would leak the bitmap.
    stbtt_FreeBitmap(bitmap, nullptr);
    if (stored)
        ps3_ms("font:glyph-pixels-written");
    return 0;
}

namespace {

void font_reset()
{
    hold g(s_font.lock);
    for (font_slot& f : s_font.fonts)
        free_font(f);
    // Unlike cellFontEnd, this forgets the renderers without calling sys_memory_free, so it has no
    // failure to report.
    for (renderer_slot& r : s_font.renderers)
        r = renderer_slot{};
    s_font.initialized = false;
}

} // namespace

HOST_STATE_UNIT(cell_font, host_floor::firmware, font_reset);
