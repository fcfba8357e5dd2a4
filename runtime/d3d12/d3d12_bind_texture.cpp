// The back end's bind_texture operation: a fragment texture unit of the
// register state becomes the bound unit record that every later draw copies.
// An unaccepted format leaves the unit's previous record in place, so a draw
// may still sample what was bound there before. Frame-clock thread.
#include "runtime/d3d12/d3d12_draw.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/vm/vm.h"

#include <algorithm>

namespace {

d3d12_renderer& s_rd = d3d12_rd();

// resolve_auto and probe change the address a texture unit gets; the other three only print.
struct bind_switches {
    host_switch resolve_auto{"TEX_RESOLVE_AUTO", host_switch_kind::flag, host_floor::renderer, "off",
                             "texture units resolve their offset through the IO map first"};
    host_switch probe{"TEX_PROBE", host_switch_kind::flag, host_floor::renderer, "off",
                      "a texture whose memory reads empty takes the other location when that holds bytes "
                      "(\"[TEX_PROBE]\")"};
    host_switch texfmt_all{"TEXFMT_ALL", host_switch_kind::flag, host_floor::renderer, "off",
                           "prints the first 256 new texture units bound (\"[TEXFMT_ALL]\")"};
    host_switch movie_bind{"MOVIE_BIND", host_switch_kind::flag, host_floor::renderer, "off",
                           "prints movie-sized textures with the bytes at both locations (\"[mv-bind]\")"};
    host_switch texfmtdbg{"TEXFMTDBG", host_switch_kind::flag, host_floor::renderer, "off",
                          "prints the first 64 new texture units recorded (\"[TEXFMT]\")"};
};
HOST_SWITCHES(bind_switches) s_sw;

// The keys a diagnostic has printed, the first N of them.
template <uint32_t N>
struct seen_keys {
    // Only the first `count` entries hold keys. The search is linear, over at most 256 entries
    // with the sizes used here.
    uint32_t keys[N];
    uint32_t count;
    // True the first time `key` comes while there is room.
    bool add(uint32_t key)
    {
        // A full table refuses unseen keys too, so each diagnostic prints at most N lines until
        // bind_forget empties its table.
        if (count >= N)
            return false;
        for (uint32_t i = 0; i < count; ++i)
            if (keys[i] == key)
                return false;
        keys[count++] = key;
        return true;
    }
};

struct bind_state {
    seen_keys<256> texfmt_all;
    seen_keys<8> cube;
    seen_keys<32> probe;
    seen_keys<64> texfmt;
    uint32_t movie_lines;
    host_log_first calls{10};
};
bind_state s_bt;

void bind_forget()
{
    s_bt.texfmt_all = {};
    s_bt.cube = {};
    s_bt.probe = {};
    s_bt.texfmt = {};
    s_bt.movie_lines = 0;
    s_bt.calls.reset();
}

// Non-zero bytes among every `step`th of `bytes` bytes from ea; bytes outside
// the guest space read as zero.
uint32_t nonzero_every(uint32_t ea, uint64_t bytes, uint32_t step)
{
    // The movie-bind print calls this before d3d12_bind_texture has checked vm_base, so the check
    // is needed here as well.
    if (!vm_base)
        return 0;
    uint32_t n = 0;
    // A sample, not a full count: 640x360 is 230400 bytes, and a step of 137 reads 1682 of them.
    for (uint64_t i = 0; i < bytes; i += step) {
        // The sum is 64 bits wide, so an address near the top of the 32-bit range runs past the
        // guest space and ends the loop instead of wrapping to low memory.
        const uint64_t at = uint64_t(ea) + i;
        if (at >= VM_GUEST_SPACE)
            break;
        n += vm_base[at] != 0;
    }
    return n;
}

} // namespace

HOST_STATE_UNIT(d3d12_bind_texture, host_floor::renderer, bind_forget);

// The unit record and the atlas fields are updated under separate conditions: a B8 texture on unit
// 16 or above still becomes the atlas although it gets no unit record.
void d3d12_bind_texture(void*, uint32_t unit, const rsx_texture_unit* t)
{
    if (!t)
        return;
    // Width sits in the high half: 0x02800168 is 640x360.
    const uint32_t width = t->image_rect >> 16, height = t->image_rect & 0xFFFF;
    // The record keeps the whole format byte; `code`, without the bits outside the mask, is what
    // the acceptance test and the atlas test compare.
    const uint32_t format = (t->format >> 8) & 0xFF, code = format & RSX_TEX_FORMAT_MASK;
    // For example 0x00098105 gives location 1, the cube bit set, format byte 0x81 and 9 levels.
    // Location 1 is resolved as local memory, every other value as main memory.
    const uint32_t location = t->format & 3, cube = (t->format >> 2) & 1, levels = t->format >> 16;
    const uint32_t pitch = t->control3 & 0xFFFFF;

    if (s_sw.texfmt_all.on() && s_bt.texfmt_all.add(unit ^ t->offset ^ format << 24))
        host_log(d3d12_log_texfmt_all,
                 "unit=%u fmt=0x%02X %ux%u pitch=%u off=0x%08X remap=0x%08X ctrl0=0x%08X filter=0x%08X addr=0x%08X%c",
                 unit, format, width, height, pitch, t->offset, t->control1, t->control0, t->filter, t->address, 10);
    if (cube && rsx_tex_cubedbg_on() && s_bt.cube.add(t->offset))
        host_log(d3d12_log_cube, "unit=%u offset=0x%08X %ux%u fmt=0x%02X raw_format=0x%08X (cubemap bit SET)%c", unit,
                 t->offset, width, height, format, t->format, 10);
    if (s_bt.calls.take())
        host_log(d3d12_log_out, "bind_texture(unit=%u, offset=0x%X, fmt=0x%02X, %ux%u)\n", unit, t->offset, format,
                 width, height);
    if (s_sw.movie_bind.on() && ((width == 640 && height == 360) || (width == 320 && height == 180)) &&
        s_bt.movie_lines < 24) {
        ++s_bt.movie_lines;
        const uint32_t local = cellGcmResolveLocated(1, t->offset), main = cellGcmResolveLocated(0, t->offset);
        const uint64_t bytes = uint64_t(width) * height;
        host_log(d3d12_log_mv_bind, "unit=%u fmt=0x%02X loc=%u %ux%u off=0x%X | LOCAL ea=0x%08X nz=%u | MAIN ea=0x%08X nz=%u\n",
                 unit, format, location, width, height, t->offset, local, nonzero_every(local, bytes, 137), main,
                 nonzero_every(main, bytes, 137));
    }

    // Returning here leaves both the unit's record and the atlas fields as the previous bind left
    // them.
    if (!vm_base || !width || !height)
        return;
    d3d12_state& d = s_rd.d3d;
    // The unit test also guards the index into tex_units below.
    if (unit < 16 && tex_fmt_accepted(code, rsx_depth_tex_on() != 0)) {
        // Zero from the IO map means no mapping was found, and the location bits then decide as
        // they do with the switch off.
        uint32_t address = s_sw.resolve_auto.on() ? cellGcmResolveIO(t->offset) : 0;
        if (!address)
            address = cellGcmResolveLocated(location == 1, t->offset);
        if (s_sw.probe.on() && address) {
            const uint32_t other = cellGcmResolveLocated(location != 1, t->offset);
            const uint64_t texels = uint64_t(width) * height;
            // At least two texels are required because the sample is half a byte per texel; a
            // single texel would give a sample of 0 bytes, which always reads as empty.
            if (other && other != address && address < 0xE0000000u && other < 0xE0000000u && texels >= 2) {
                // A 64x64 texture samples 2048 bytes, read at 293 places; from 8192 texels on the
                // sample stays at 4096 bytes.
                const uint64_t bytes = std::min<uint64_t>(texels / 2, 4096);
                const uint32_t here = nonzero_every(address, bytes, 7), there = nonzero_every(other, bytes, 7);
                // The address moves only when the named location reads empty and the other does
                // not. If both are empty or both hold bytes, the location bits win.
                if (!here && there) {
                    // Only the print is limited to new offsets; the address is switched on every
                    // bind that meets the condition.
                    if (s_bt.probe.add(t->offset))
                        host_log(d3d12_log_tex_probe, "0x%08X: %s empty, using %s (%u non-zero)%c", t->offset,
                                 location == 1 ? "local" : "main", location == 1 ? "main" : "local", there, 10);
                    address = other;
                }
            }
        }
        bound_tex_unit& b = d.tex_units[unit];
        b.address = address;
        b.offset = t->offset;
        b.width = width;
        b.height = height;
        b.format = format;
        b.remap = t->control1;
        b.levels = levels;
        b.pitch = pitch;
        b.cube = cube;
        b.address_modes = t->address;
        b.filter = t->filter;
        b.control0 = t->control0;
        b.border_colour = t->border_color;
        if (s_sw.texfmtdbg.on() && s_bt.texfmt.add(unit << 24 | format << 16 | width))
            host_log(d3d12_log_texfmt, "unit=%u fmt=0x%02X %ux%u mips=%u cube=%d off=0x%X%c", unit, format, width, height,
                     levels, int(cube), t->offset, 10);
        // Nothing in this function clears `enabled`, so a bind can turn a unit on but not off.
        b.enabled = 1;
    }
    if (code == 0x81) {
        // The atlas address comes from the location bits alone; TEX_RESOLVE_AUTO and TEX_PROBE
        // affect only the unit record.
        d.atlas_addr = cellGcmResolveLocated(location == 1, t->offset);
        // This must compare before the new size is stored below. A changed size drops the ready
        // mark, while a bind of the same size keeps it and only asks for another upload.
        if (width != d.atlas_w || height != d.atlas_h)
            d.atlas_ready = 0;
        d.atlas_w = width;
        d.atlas_h = height;
        d.atlas_bound = 1;
        d.atlas_reupload = 1;
    } else {
        // The most recent bind that got this far decides, whichever unit it was for. Address, size
        // and ready mark stay, so binding a B8 texture of the same size again finds the atlas
        // still ready.
        d.atlas_bound = 0;
    }
}
