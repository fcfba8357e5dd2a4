// The FreeType-flavoured font calls. Nothing here parses a font: the tables
// only remember what the title opened and at which size.
#include "runtime/media/cell_freetype.h"

#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/sys_memory.h"
#include "runtime/media/media_log.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/vm/vm_guest_words.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

inline constexpr host_log_channel k_log_ft{"cellFontFT", host_log_stream::out};
inline constexpr host_log_channel k_log_freetype{"cellFreeType", host_log_stream::out};

// in_use with library still 0 marks a slot claimed by an initialisation whose allocation has not
// finished. A release cannot find it, since release refuses address 0.
struct library_slot {
    uint32_t library = 0;
    uint32_t release = 0;   // OPD of the title's release function; 0 for none
    uint32_t arg = 0;
    bool in_use = false;
};

// The defaults are the state after a reset, so assigning font_slot{} both frees a slot and
// prepares it for the next font.
struct font_slot {
    bool in_use = false;
    float size = 16.0f;
    int32_t kind = 0;   // 1 file, 0 memory
    char path[256] = {};
};

// Both tables behind one lock: a font call may run on any guest thread.
struct ft_state {
    host_rwlock lock{};
    library_slot libraries[CELL_FONTFT_LIBRARIES];
    font_slot fonts[CELL_FONTFT_FONTS];
    bool initialized = false;
    bool freetype_initialized = false;
    uint32_t freetype_lib = 0;
};

ft_state s_ft;

using hold = host_rwlock_exclusive_hold;

// Guest memory takes the float as its 32-bit pattern. The result tells whether the store was
// accepted.
bool store_f32(uint32_t ea, float v)
{
    return vm_rt_checked32(ea, std::bit_cast<uint32_t>(v));
}

// The slot of a font handle, checked as the calls check it: the pointer, then
// initialisation, then the slot. 0 with the slot's index in *slot.
uint32_t font_of(uint32_t handle, uint32_t* slot)
{
    // The caller must hold s_ft.lock, since the table is read here without taking it.
    if (handle == 0)
        return CELL_FONTFT_ERROR_INVALID_FONT;
    if (!s_ft.initialized)
        return CELL_FONTFT_ERROR_NOT_INITIALIZED;
    // The handle's first word is the slot index written by open_font. It lives in guest memory
    // where the title can change it, so it is compared with the table before use.
    const uint32_t i = vm_checked_load32(handle);
    if (i >= CELL_FONTFT_FONTS || !s_ft.fonts[i].in_use || !vm_span(handle, 28))
        return CELL_FONTFT_ERROR_INVALID_FONT;
    *slot = i;
    return 0;
}

// Runs a firmware handler as if a guest had called it: the arguments go into r3 to r5 of a zeroed
// context, and the handler's result is passed back.
int64_t memory_call(int64_t (*fn)(ppu_context*), uint64_t r3, uint64_t r4, uint64_t r5)
{
    ppu_context ctx{};
    ctx.gpr[3] = r3;
    ctx.gpr[4] = r4;
    ctx.gpr[5] = r5;
    return fn(&ctx);
}

uint64_t open_font(int32_t kind, const char* path, uint32_t out)
{
    uint32_t i = 0;
    {
        hold g(&s_ft.lock);
        // Tested again although the callers did so, because they dropped the lock in between and
        // an End may have run.
        if (!s_ft.initialized)
            return CELL_FONTFT_ERROR_NOT_INITIALIZED;
        while (i < CELL_FONTFT_FONTS && s_ft.fonts[i].in_use)
            ++i;
        if (i == CELL_FONTFT_FONTS)
            return CELL_FONTFT_ERROR_NO_FONT_SLOT;
        font_slot& f = s_ft.fonts[i];
        // The reset zeroes path, and strncpy leaves its last byte alone, so a path cut at 255
        // characters is still terminated.
        f = font_slot{};
        f.in_use = true;
        f.kind = kind;
        std::strncpy(f.path, path, sizeof f.path - 1);
    }
    // The slot is already claimed, so the guest record can be filled without the lock. It is 28
    // bytes: index, source kind, scale and 16 zero bytes. The scale of 1.0 matches the default
    // size, 16 * 0.0625.
    vm_rt_checked32(out, i);
    vm_rt_checked32(out + 4, kind == 1 ? 1 : 2);
    store_f32(out + 8, 1.0f);
    vm_rt_checked_zero(out + 12, 16);
    return 0;
}

// A side of the glyph image: the title's size is clamped before it is
// truncated (NaN and huge values have no integer), and 0 or 1 become 1.
uint32_t glyph_side(float size, float fraction)
{
    // The negated test sends NaN to 0 along with negative sizes. Size 16 with fraction 0.8 gives
    // 12.8 and so 12.
    float v = size * fraction;
    if (!(v > 0.0f))
        v = 0.0f;
    // The cap holds an image to 4096 x 4096 bytes, 16 MiB.
    v = std::fmin(v, 4096.0f);
    const uint32_t n = static_cast<uint32_t>(v);
    return n <= 1 ? 1 : n;
}

} // namespace

MEDIA_HANDLER(cellFontInitLibraryFreeTypeWithRevision)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint64_t revision = r3;
    const uint32_t config = lo32(r4), out = lo32(r5);
    // Zeroing out first tests the address and leaves the title a null library if a later step
    // fails.
    if (out == 0 || !vm_rt_checked32(out, 0))
        return CELL_FONTFT_ERROR_INVALID_PARAMETER;
    if (config == 0)
        return CELL_FONTFT_ERROR_INVALID_PARAMETER;
    const uint32_t arg = vm_checked_load32(config + 4), alloc = vm_checked_load32(config + 8),
                   release = vm_checked_load32(config + 12);
    // The title supplies both functions or neither, because memory from its allocator has to go
    // back through its own release function.
    if ((alloc == 0) != (release == 0))
        return CELL_FONTFT_ERROR_INVALID_PARAMETER;
    uint32_t slot = 0;
    {
        hold g(&s_ft.lock);
        while (slot < CELL_FONTFT_LIBRARIES && s_ft.libraries[slot].in_use)
            ++slot;
        if (slot == CELL_FONTFT_LIBRARIES)
            return CELL_FONTFT_ERROR_ALLOCATION;
        // The lock is dropped before allocating, since the allocator may be the title's code and
        // could make font calls itself. Without the claim, another thread could take the same slot
        // meanwhile.
        s_ft.libraries[slot] = {0, release, arg, true};   // claimed while the allocation runs
    }
    uint32_t library = 0;
    if (alloc) {
        library = lo32(ppu_guest_call(alloc, arg, 12, 0, 0, 0, 0, 0, 0));
    } else {
        // The system call delivers its address through out. The zero stored there earlier is what
        // marks a failure if nothing is written.
        memory_call(sys_memory_allocate, 12, 0x200, out);
        library = vm_checked_load32(out);
    }
    if (library == 0) {
        // A failed allocation must give its claim back, or the slot would stay taken until a
        // reset.
        hold g(&s_ft.lock);
        s_ft.libraries[slot].in_use = false;
        return CELL_FONTFT_ERROR_ALLOCATION;
    }
    // The three words fill the 12 bytes requested. They are written before the slot receives the
    // address, so a release cannot find a half-built object.
    vm_rt_checked32(library, 0);
    vm_rt_checked32(library + 4, static_cast<uint32_t>(revision));
    vm_rt_checked32(library + 8, 0);
    {
        hold g(&s_ft.lock);
        s_ft.libraries[slot].library = library;
    }
    vm_rt_checked32(out, library);
    host_log(k_log_ft, "InitLibraryFreeType: revision=0x%llX library=0x%08X\n",
             static_cast<unsigned long long>(revision), library);
    return 0;
}

MEDIA_HANDLER(cellFontFTReleaseLibrary)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    const uint32_t library = lo32(r3);
    if (library == 0)
        return CELL_FONTFT_ERROR_INVALID_PARAMETER;
    library_slot found;
    {
        hold g(&s_ft.lock);
        uint32_t i = 0;
        while (i < CELL_FONTFT_LIBRARIES && !(s_ft.libraries[i].in_use && s_ft.libraries[i].library == library))
            ++i;
        if (i == CELL_FONTFT_LIBRARIES)
            return CELL_FONTFT_ERROR_INVALID_PARAMETER;
        // The slot is copied and cleared under the lock, and the memory is freed after it. A
        // second release of the same library then finds no slot instead of freeing twice, and the
        // title's function runs without the lock held.
        found = s_ft.libraries[i];
        s_ft.libraries[i] = library_slot{};
    }
    if (found.release) {
        ppu_guest_call(found.release, found.arg, library, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    // With no release function recorded, the memory came from sys_memory_allocate and goes back to
    // its counterpart.
    return static_cast<uint64_t>(memory_call(sys_memory_free, library, 0, 0));
}

MEDIA_HANDLER(cellFontFTInit)
{
    MEDIA_UNUSED(r3, r5, r6, r7, r8, r9, r10);
    host_log(k_log_ft, "Init()\n");
    {
        hold g(&s_ft.lock);
        // A second Init without an End between is refused, which keeps it from wiping fonts still
        // open.
        if (s_ft.initialized)
            return CELL_FONTFT_ERROR_INVALID_PARAMETER;
        for (font_slot& f : s_ft.fonts)
            f = font_slot{};
        s_ft.initialized = true;
    }
    if (lo32(r4))
        vm_rt_checked32(lo32(r4), 1);
    return 0;
}

MEDIA_HANDLER(cellFontFTEnd)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_ft, "End()\n");
    hold g(&s_ft.lock);
    // Only fonts are dropped. Libraries keep their slots until they are released, because their
    // guest memory is still allocated.
    for (font_slot& f : s_ft.fonts)
        f = font_slot{};
    s_ft.initialized = false;
    return 0;
}

MEDIA_HANDLER(cellFontFTOpenFontFile)
{
    MEDIA_UNUSED(r3, r5, r7, r8, r9, r10);
    const uint32_t path_ea = lo32(r4), out = lo32(r6);
    // The placeholder serves the log line only: a null path is refused below, before open_font.
    char path[256] = "(null)";
    if (path_ea)
        vm_checked_copy_string(path_ea, path, sizeof path);
    host_log(k_log_ft, "OpenFontFile(%s)\n", path);
    {
        // Tested before the arguments, so an uninitialised library is reported even when the
        // pointers are bad too.
        hold g(&s_ft.lock);
        if (!s_ft.initialized)
            return CELL_FONTFT_ERROR_NOT_INITIALIZED;
    }
    if (path_ea == 0 || out == 0 || !vm_span(out, 28))
        return CELL_FONTFT_ERROR_INVALID_FONT;
    return open_font(1, path, out);
}

MEDIA_HANDLER(cellFontFTOpenFontMemory)
{
    MEDIA_UNUSED(r3, r6, r8, r9, r10);
    const uint32_t data = lo32(r4), out = lo32(r7);
    // The size is only logged, and the data address is only tested for null; the slot records an
    // empty path.
    host_log(k_log_ft, "OpenFontMemory(size=%u)\n", lo32(r5));
    {
        hold g(&s_ft.lock);
        if (!s_ft.initialized)
            return CELL_FONTFT_ERROR_NOT_INITIALIZED;
    }
    if (data == 0 || out == 0 || !vm_span(out, 28))
        return CELL_FONTFT_ERROR_INVALID_FONT;
    return open_font(0, "", out);
}

MEDIA_HANDLER(cellFontFTCloseFont)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    const uint32_t font = lo32(r3);
    uint32_t i = 0;
    {
        hold g(&s_ft.lock);
        if (const uint32_t rc = font_of(font, &i))
            return rc;
        s_ft.fonts[i] = font_slot{};
    }
    // The handle is wiped after the lock is released; font_of has already shown that its 28 bytes
    // lie in guest memory.
    vm_rt_checked_zero(font, 28);
    return 0;
}

int32_t cellFontFTSetFontSize(uint32_t font, float size)
{
    uint32_t i = 0;
    {
        hold g(&s_ft.lock);
        if (const uint32_t rc = font_of(font, &i))
            return static_cast<int32_t>(rc);
        s_ft.fonts[i].size = size;
    }
    // The handle keeps the size as a multiple of 16: a size of 32 stores 2.0.
    store_f32(font + 8, size * 0.0625f);
    return 0;
}

namespace {

// The size of the font behind a handle, and the out record checked; 0 or a code.
uint32_t sized(uint32_t font, uint32_t out, uint32_t out_bytes, float* size)
{
    // The size is copied out under the lock, so callers compute and write guest memory without it.
    // *size is set only on success.
    hold g(&s_ft.lock);
    uint32_t i = 0;
    if (const uint32_t rc = font_of(font, &i))
        return rc;
    if (out == 0 || !vm_span(out, out_bytes))
        return CELL_FONTFT_ERROR_INVALID_FONT;
    *size = s_ft.fonts[i].size;
    return 0;
}

} // namespace

MEDIA_HANDLER(cellFontFTGetFontMetrics)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    float size = 0;
    if (const uint32_t rc = sized(lo32(r3), lo32(r4), 16, &size))
        return rc;
    // At size 16 these come to 12.8, -3.2, 19.2 and 9.6.
    static constexpr float k[4] = {0.8f, -0.2f, 1.2f, 0.6f};
    for (uint32_t j = 0; j < 4; ++j)
        store_f32(lo32(r4) + 4 * j, k[j] * size);
    return 0;
}

MEDIA_HANDLER(cellFontFTGetGlyphMetrics)
{
    MEDIA_UNUSED(r4, r6, r7, r8, r9, r10);
    float size = 0;
    if (const uint32_t rc = sized(lo32(r3), lo32(r5), 32, &size))
        return rc;
    // The first two fractions are those RenderGlyph uses for its image, so the two calls agree
    // except for truncation and clamping. Change them together.
    static constexpr float k[8] = {0.5f, 0.8f, 0.0f, 0.8f, 0.6f, -0.25f, 0.1f, 1.2f};
    for (uint32_t j = 0; j < 8; ++j)
        store_f32(lo32(r5) + 4 * j, k[j] * size);
    return 0;
}

MEDIA_HANDLER(cellFontFTRenderGlyph)
{
    MEDIA_UNUSED(r4, r6, r7, r8, r9, r10);
    const uint32_t glyph = lo32(r5);
    float size = 0;
    if (const uint32_t rc = sized(lo32(r3), glyph, 20, &size))
        return rc;
    // Size 16 gives 8 x 12, an image of 96 bytes at one byte per pixel.
    const uint32_t w = glyph_side(size, 0.5f), h = glyph_side(size, 0.8f);
    const uint32_t buffer = vm_checked_load32(glyph);
    // The image is zeroed through the checked block store: a buffer that runs
    // past the guest space is refused before anything is written.
    if (buffer && !vm_span(buffer, static_cast<uint64_t>(w) * h))
        return CELL_FONTFT_ERROR_INVALID_FONT;
    // A null buffer skips only the clearing, so a title can still learn the image size that way.
    // The width is stored again at + 12.
    vm_rt_checked32(glyph + 4, w);
    vm_rt_checked32(glyph + 8, h);
    vm_rt_checked32(glyph + 12, w);
    store_f32(glyph + 16, 0.0f);
    if (buffer)
        vm_block_zero(buffer, static_cast<uint64_t>(w) * h);
    return 0;
}

MEDIA_HANDLER(cellFontFTGetCharGlyphCode)
{
    MEDIA_UNUSED(r3, r6, r7, r8, r9, r10);
    // The character code comes back unchanged as the glyph code: 0x41 gives 0x41. No font or
    // initialisation is consulted.
    if (lo32(r5) == 0 || !vm_rt_checked32(lo32(r5), lo32(r4)))
        return CELL_FONTFT_ERROR_INVALID_FONT;
    return 0;
}

MEDIA_HANDLER(cellFontFTGetKerning)
{
    MEDIA_UNUSED(r3, r4, r5, r8, r9, r10);
    // Both results are optional and zero. A zero word is also the pattern of 0.0f, so it reads the
    // same either way.
    if (lo32(r6))
        vm_rt_checked32(lo32(r6), 0);
    if (lo32(r7))
        vm_rt_checked32(lo32(r7), 0);
    return 0;
}

MEDIA_HANDLER(cellFreeTypeInit)
{
    MEDIA_UNUSED(r3, r5, r6, r7, r8, r9, r10);
    host_log(k_log_freetype, "Init()\n");
    {
        hold g(&s_ft.lock);
        // This flag is separate from the one cellFontFTInit sets; neither call needs the other.
        if (s_ft.freetype_initialized)
            return CELL_FREETYPE_ERROR_ALREADY_INITIALIZED;
        s_ft.freetype_initialized = true;
        // The handle is a plain marker, the same 1 that is written to the title below.
        s_ft.freetype_lib = 1;
    }
    if (lo32(r4))
        vm_rt_checked32(lo32(r4), 1);
    return 0;
}

MEDIA_HANDLER(cellFreeTypeEnd)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_freetype, "End()\n");
    hold g(&s_ft.lock);
    s_ft.freetype_initialized = false;
    s_ft.freetype_lib = 0;
    return 0;
}

MEDIA_HANDLER(cellFreeTypeGetVersion)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    const uint32_t out = lo32(r3);
    // All 12 bytes are tested before the first store, so the version is never partly written.
    if (out == 0 || !vm_span(out, 12))
        return CELL_FREETYPE_ERROR_NULL;
    vm_rt_checked32(out, 2);
    vm_rt_checked32(out + 4, 4);
    vm_rt_checked32(out + 8, 12);
    return 0;
}

MEDIA_HANDLER(cellFreeTypeGetLibrary)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    const uint32_t out = lo32(r3);
    if (out == 0)
        return CELL_FREETYPE_ERROR_NULL;
    uint32_t lib = 0;
    {
        hold g(&s_ft.lock);
        if (!s_ft.freetype_initialized)
            return CELL_FREETYPE_ERROR_NOT_INITIALIZED;
        // Copied under the lock so that the guest store can follow without it. An End in between
        // does not change the answer.
        lib = s_ft.freetype_lib;
    }
    return vm_rt_checked32(out, lib) ? 0 : CELL_FREETYPE_ERROR_NULL;
}

namespace {

// Puts every field of s_ft except the lock back to its starting value. No guest release function
// is called and no guest memory freed.
void freetype_reset()
{
    hold g(&s_ft.lock);
    for (library_slot& l : s_ft.libraries)
        l = library_slot{};
    for (font_slot& f : s_ft.fonts)
        f = font_slot{};
    s_ft.initialized = false;
    s_ft.freetype_initialized = false;
    s_ft.freetype_lib = 0;
}

} // namespace

HOST_STATE_UNIT(cell_freetype, host_floor::firmware, freetype_reset);
