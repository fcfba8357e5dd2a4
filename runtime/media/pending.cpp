// Stand-ins for the font library, not built yet. Each logs its name once,
// records its arguments and answers 0.
#include "runtime/host/host_state.h"
#include "runtime/media/cell_font.h"
#include "runtime/media/media_pending_probe.h"
#include "runtime/ppu/hle_pending.h"

// Answers the font calls by funnelling them through one helper, which notes the call's name and
// then records the name and arguments in this single global record. The helper's result becomes
// the call's result where there is one. The firmware reset clears the record, so nothing recorded
// earlier carries over.
hle_pending_args g_media_pending_last;

namespace {

// Integers and floats travel in separate lists, so their relative order in the signature is lost.
// Floats widen to double without loss.
int32_t pending(const char* name, std::initializer_list<uint64_t> ints, std::initializer_list<double> floats = {})
{
    hle_pending_note(name);
    return hle_pending_record(&g_media_pending_last, name, ints, floats);
}

// Sign-extends before the unsigned cast, so -1 is recorded as 0xFFFFFFFFFFFFFFFF and not
// 0x00000000FFFFFFFF. The explicit cast is also needed because a braced list rejects a signed
// variable as a narrowing conversion.
uint64_t s32(int32_t v)
{
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

} // namespace

void cellFontRenderSurfaceInit(uint32_t surface, uint32_t buffer, int32_t buffer_width_bytes,
                               int32_t pixel_size_bytes, int32_t width, int32_t height)
{
    // This call returns nothing to the title, so the helper's result is dropped.
    pending("cellFontRenderSurfaceInit",
            {surface, buffer, s32(buffer_width_bytes), s32(pixel_size_bytes), s32(width), s32(height)});
}

int32_t cellFontCreateRenderer(uint32_t library, uint32_t config, uint32_t renderer)
{
    return pending("cellFontCreateRenderer", {library, config, renderer});
}

int32_t cellFontDestroyRenderer(uint32_t renderer_handle)
{
    return pending("cellFontDestroyRenderer", {renderer_handle});
}

int32_t cellFontBindRenderer(uint32_t font, uint32_t renderer_handle)
{
    return pending("cellFontBindRenderer", {font, renderer_handle});
}

int32_t cellFontSetScalePixel(uint32_t font, float width, float height)
{
    return pending("cellFontSetScalePixel", {font}, {width, height});
}

int32_t cellFontSetupRenderScalePixel(uint32_t font, float width, float height)
{
    return pending("cellFontSetupRenderScalePixel", {font}, {width, height});
}

int32_t cellFontSetEffectWeight(uint32_t font, float weight)
{
    return pending("cellFontSetEffectWeight", {font}, {weight});
}

int32_t cellFontSetEffectSlant(uint32_t font, float slant)
{
    return pending("cellFontSetEffectSlant", {font}, {slant});
}

int32_t cellFontRenderCharGlyphImage(uint32_t font, uint32_t code, uint32_t surface, float x, float y,
                                     uint32_t glyph_metrics, uint32_t transfer_info)
{
    // x and y stand between surface and glyph_metrics in the signature but go in the float list,
    // so glyph_metrics is integer 3, counted from 0.
    return pending("cellFontRenderCharGlyphImage", {font, code, surface, glyph_metrics, transfer_info}, {x, y});
}

namespace {

// What the stand-ins recorded, as a fresh process has it.
void media_probes_reset()
{
    g_media_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(media_pending, host_floor::firmware, media_probes_reset);
