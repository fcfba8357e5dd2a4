// The draw engine's pass dumps: with RSX_ENGINE_PASS_DUMP naming a folder, a
// stretch of frames is cut into passes (draws and clears into the same targets
// and depth buffer), each written as a line of passes.txt with its colour
// targets as PPM and its depth buffer as PGM pictures (rsx_engine_state.h).
#include "runtime/rsx_alt/rsx_engine_state.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Only the folder is needed for a dump to start. read_switches copies the folder and the three
// numbers into s_pd once, while open_index reads the draws flag when the capture begins.
struct pass_switches {
    host_switch folder{"RSX_ENGINE_PASS_DUMP", host_switch_kind::text, host_floor::renderer, "unset",
                       "an existing folder: the draw engine writes passes.txt and each pass's pictures into it"};
    host_switch min_draws{"RSX_ENGINE_PASS_DUMP_MINDRAWS", host_switch_kind::integer, host_floor::renderer, "1",
                          "the pass dump starts after the first frame of at least this many draws"};
    // A value above 0 replaces the min_draws rule, since pd_present starts a capture only when
    // this is 0.
    host_switch after{"RSX_ENGINE_PASS_DUMP_AFTER", host_switch_kind::integer, host_floor::renderer, "0",
                      "the pass dump starts at the first draw or clear this many seconds in (0: by frames)"};
    host_switch max_passes{"RSX_ENGINE_PASS_DUMP_MAX", host_switch_kind::integer, host_floor::renderer, "64",
                           "the pass dump stops after this many passes"};
    host_switch draws{"RSX_ENGINE_PASS_DUMP_DRAWS", host_switch_kind::flag, host_floor::renderer, "off",
                      "the pass dump also writes one line per draw into draws.txt"};
};
HOST_SWITCHES(pass_switches) s_sw;

// read_switches moves UNREAD to ARMED, or to OFF without a folder. open_index moves on to
// CAPTURING, or to OFF when the folder or passes.txt can't be opened, and the pass limit ends in
// OFF. Only pd_reset leads back to UNREAD.
enum : uint32_t { PD_UNREAD = 0, PD_ARMED = 1, PD_CAPTURING = 2, PD_OFF = 3 };

// All the dump's state. index is open for as long as state is PD_CAPTURING, so code that may have
// ended the capture has to check state again before it writes.
struct pass_dump {
    uint32_t state = PD_UNREAD;
    std::string folder;
    uint32_t min_draws = 1;
    uint32_t after = 0;
    uint32_t max_passes = 64;
    uint64_t start_time = 0;   // seconds
    std::FILE* index = nullptr;
    std::FILE* draws = nullptr;
    // Number of the current pass and, once it is closed, the count of passes written; the picture
    // names are built from it.
    uint32_t pass = 0;
    uint32_t pass_open = 0;
    uint32_t target_count = 0;
    // Surface slots, not back-end handles. With target_count and zeta they identify the open pass.
    uint32_t targets[4] = {};
    uint32_t zeta = ENG_NO_SLOT;
    uint32_t draws_in_pass = 0, clears_in_pass = 0;
    // Collects the details of the open pass. They can't go straight to the index, because its line
    // begins with draw and clear counts that are known only at the close.
    char text[2048] = {};
    size_t text_len = 0;
};
pass_dump s_pd;

// Closes the files before the assignment drops their pointers. The fresh state is PD_UNREAD, so
// the next call reads the switches and takes the start time again.
void pd_reset()
{
    if (s_pd.index)
        std::fclose(s_pd.index);
    if (s_pd.draws)
        std::fclose(s_pd.draws);
    s_pd = pass_dump{};
}

// Clamps a switch to the 32-bit range instead of letting it wrap: -5 gives 0, and 5000000000 gives
// 4294967295.
uint32_t number(const host_switch& sw, uint32_t fallback)
{
    const int64_t v = sw.int_or(0, fallback);
    return v < 0 ? 0 : v > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(v);
}

void read_switches()
{
    if (s_pd.state != PD_UNREAD)
        return;
    // The delay in `after` counts from the first call that gets here, not from program start.
    s_pd.start_time = host_clock_ms() / 1000;
    if (!s_sw.folder.nonempty()) {
        s_pd.state = PD_OFF;
        return;
    }
    s_pd.folder = s_sw.folder.text();
    s_pd.min_draws = number(s_sw.min_draws, 1);
    s_pd.after = number(s_sw.after, 0);
    s_pd.max_passes = number(s_sw.max_passes, 64);
    s_pd.state = PD_ARMED;
}

// The format attribute lets the compiler check the arguments against the format. The name part
// holds 63 characters and a longer one is cut; the folder has no such limit.
std::string path(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string path(const char* fmt, ...)
{
    char name[64];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(name, sizeof name, fmt, ap);
    va_end(ap);
    return s_pd.folder + "/" + name;
}

void append(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void append(const char* fmt, ...)
{
    // Once the buffer is full, further pieces are dropped and the pass keeps the text it has.
    if (s_pd.text_len + 1 >= sizeof s_pd.text)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_pd.text + s_pd.text_len, sizeof s_pd.text - s_pd.text_len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not the length it wrote. With 2040 bytes used, a
    // 20-byte piece returns 20, and the clamp gives 2047, the place of the terminator, rather than
    // 2060.
    if (n > 0)
        s_pd.text_len = std::min(sizeof s_pd.text - 1, s_pd.text_len + size_t(n));
}

float as_float(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint8_t to_byte(float v)
{
    // Written as a negated test so that NaN also gives 0. Both range checks must come before the
    // cast, since converting an out-of-range float to uint8_t is undefined. In between the value
    // is rounded: 0.5 becomes 128.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

// Decodes by hand, for pictures only: infinity becomes the largest finite half, 65504, and NaN
// becomes 0. Exponent 0 covers zero and the subnormals, in steps of 2^-24. For example 0x3800 has
// exponent 14 and mantissa 0, which gives 2^-1 = 0.5.
float half_to_float(uint16_t h)
{
    const uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FF;
    float v;
    if (e == 0)
        v = std::ldexp(float(m), -24);
    else if (e == 31)
        v = m ? 0.0f : 65504.0f;
    else
        v = std::ldexp(1.0f + float(m) / 1024.0f, int(e) - 15);
    return (h & 0x8000) ? -v : v;
}

// Needs an open index; the per-draw file is optional. PD_OFF keeps later calls from starting
// another capture in the same folder.
void stop_after_limit()
{
    host_file_printf(s_pd.index, "stopped after %u passes\n", s_pd.pass);
    std::fclose(s_pd.index);
    s_pd.index = nullptr;
    if (s_pd.draws)
        std::fclose(s_pd.draws);
    s_pd.draws = nullptr;
    s_pd.state = PD_OFF;
    host_log(rsx_alt_log_engine, "pass dump: %u passes written to %s\n", s_pd.pass, s_pd.folder.c_str());
}

// The depth picture of a pass; minimum and maximum -1 when nothing was read.
void write_depth(uint32_t zeta, double* lo, double* hi, uint32_t* w_out, uint32_t* h_out)
{
    *lo = -1;
    *hi = -1;
    const eng_state& g = eng_g();
    const eng_zeta& z = g.zetas[zeta];
    uint32_t w = z.width, h = z.height;
    // The picture shrinks to the written part, where 0 means no limit is recorded. A 1280x720
    // buffer with a written size of 640x0 gives 640x720.
    if (z.written_width && z.written_width < w)
        w = z.written_width;
    if (z.written_height && z.written_height < h)
        h = z.written_height;
    *w_out = w;
    *h_out = h;
    eng_backend& b = *g.backend;
    // The size has already been handed out, so the caller can print it on each early return, with
    // lo and hi still at -1.
    if (!b.depth_read || !z.depth || !w || !h)
        return;
    float* values = static_cast<float*>(std::calloc(uint64_t(w) * h, sizeof(float)));
    if (!values)
        return;
    const std::string p = path("pass%03u_z.pgm", s_pd.pass);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) {
        std::free(values);
        return;
    }
    // finish is an optional slot. It runs before the read so that the draws recorded so far are in
    // the depth values.
    if (b.finish)
        b.finish(b.ctx, ENG_FINISH_IDLE);
    if (b.depth_read(b.ctx, z.depth, 0, 0, w, h, values, w * 4) == 0) {
        // Starts from the opposite ends of the 0..1 depth range, so the first value read sets both
        // limits.
        float mn = 1.0f, mx = 0.0f;
        for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
            mn = values[i] < mn ? values[i] : mn;
            mx = values[i] > mx ? values[i] : mx;
        }
        // Stretches the depths found over the whole grey range, as scene depths often lie close
        // together. With 0.5..0.75, a depth of 0.625 gives 127. For a flat buffer the divisor 1
        // avoids dividing by zero and the picture is black.
        const float div = mx > mn ? mx - mn : 1.0f;
        host_file_printf(f, "P5\n%u %u\n255\n", w, h);
        uint8_t* row = static_cast<uint8_t*>(std::malloc(w));
        for (uint32_t y = 0; row && y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const float v = (values[uint64_t(y) * w + x] - mn) / div * 255.0f;
                row[x] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : uint8_t(v);
            }
            std::fwrite(row, 1, w, f);
        }
        std::free(row);
        *lo = mn;
        *hi = mx;
    }
    std::fclose(f);
    std::free(values);
}

bool open_index()
{
    // The folder must already exist and is not created. Either failure here turns the dump off, so
    // it isn't tried again at each draw.
    if (!host_path_is_dir(s_pd.folder.c_str())) {
        s_pd.state = PD_OFF;
        return false;
    }
    s_pd.index = std::fopen(path("passes.txt").c_str(), "w");
    if (!s_pd.index) {
        s_pd.state = PD_OFF;
        return false;
    }
    // If draws.txt can't be opened the pointer stays null; the capture goes on and pd_note leaves
    // out the per-draw lines.
    if (s_sw.draws.on())
        s_pd.draws = std::fopen(path("draws.txt").c_str(), "w");
    s_pd.state = PD_CAPTURING;
    s_pd.pass_open = 0;
    return true;
}

// A delayed start: at the first draw or clear `after` seconds in.
void maybe_start_late()
{
    // Both times are whole seconds, so the start can come up to a second early: from 10.9 s to
    // 13.0 s counts as 3.
    if (s_pd.state == PD_ARMED && s_pd.after && host_clock_ms() / 1000 - s_pd.start_time >= s_pd.after &&
        open_index())
        host_file_printf(s_pd.index, "from a draw of frame %u, %u s in\n", eng_g().frame, s_pd.after);
}

// The source of a texture unit in the pass text: the surface and depth buffer
// at its place with their write serials.
void source_tag(uint32_t location, uint32_t offset, char* out, size_t cap)
{
    const eng_state& g = eng_g();
    size_t n = 0;
    out[0] = 0;
    for (uint32_t i = 0; i < g.surface_count; ++i)
        if (g.surfaces[i].target && g.surfaces[i].location == location && g.surfaces[i].offset == offset) {
            // snprintf returns the length written, which is where the depth tag continues. A place
            // known as both reads like "S2@17,Z0@9"; the first match of each kind wins.
            n = size_t(std::snprintf(out, cap, "S%u@%llu", i,
                                     static_cast<unsigned long long>(g.surfaces[i].write_serial)));
            break;
        }
    for (uint32_t i = 0; i < g.zeta_count; ++i)
        if (g.zetas[i].location == location && g.zetas[i].offset == offset) {
            if (n < cap)
                std::snprintf(out + n, cap - n, "%sZ%u@%llu", n ? "," : "", i,
                              static_cast<unsigned long long>(g.zetas[i].write_serial));
            break;
        }
}

} // namespace

HOST_STATE_UNIT(rsx_engine_passes, host_floor::renderer, pd_reset);

// More than a query: it reads the switches on first use and can start a delayed capture. As
// pd_note calls it for each draw and clear, such a capture can begin in the middle of a frame.
int pd_capturing()
{
    read_switches();
    maybe_start_late();
    return s_pd.state == PD_CAPTURING ? 1 : 0;
}

// Starts the capture at once, without waiting for min_draws or `after`. Returns 0 when the dump is
// off or the files can't be opened.
int pd_open_index()
{
    read_switches();
    return s_pd.state == PD_OFF ? 0 : open_index() ? 1 : 0;
}

// Records one draw, or one clear when rs is null; pipeline and texture_mask are used for draws
// only. A change of targets or depth buffer closes the running pass and opens the next.
void pd_note(const uint32_t* targets, uint32_t target_count, uint32_t zeta, const eng_render_state* rs,
             uint32_t pipeline, uint32_t texture_mask)
{
    if (!pd_capturing())
        return;
    const eng_state& g = eng_g();
    if (target_count > 4)
        target_count = 4;
    // Slots are compared in order, so targets 1,2 followed by 2,1 count as two passes.
    bool same = s_pd.pass_open && s_pd.target_count == target_count && s_pd.zeta == zeta;
    for (uint32_t i = 0; same && i < target_count; ++i)
        same = s_pd.targets[i] == targets[i];
    if (!same) {
        // Reads back and writes the old pass's pictures now, so they show whatever its targets
        // hold at this moment.
        pd_close_pass();
        // Closing may have reached the pass limit, which closes the index and turns the dump off.
        if (s_pd.state != PD_CAPTURING)
            return;
        s_pd.pass_open = 1;
        s_pd.target_count = target_count;
        for (uint32_t i = 0; i < 4; ++i)
            s_pd.targets[i] = i < target_count ? targets[i] : 0;
        s_pd.zeta = zeta;
        s_pd.draws_in_pass = s_pd.clears_in_pass = 0;
        s_pd.text[0] = 0;
        s_pd.text_len = 0;
    }
    // The registers are indexed by word, hence the shift of the byte offset. Each holds an origin
    // in its low half and a size in its high half: 0x02D00010 is origin 16, size 720.
    const uint32_t sh = g.dispatch.regs[0x08C0 >> 2], sv = g.dispatch.regs[0x08C4 >> 2];
    if (!rs) {
        ++s_pd.clears_in_pass;
        append(" [clear after %u draws, scissor %u,%u %ux%u]", s_pd.draws_in_pass, sh & 0xFFFF, sv & 0xFFFF, sh >> 16,
               sv >> 16);
        return;
    }
    if (s_pd.draws) {
        host_file_printf(s_pd.draws, "pass %03u draw %u: pipe %u cmask %08X blend %u %X/%X dt %u dw %u at %u |",
                         s_pd.pass, s_pd.draws_in_pass, pipeline, rs->color_mask, rs->blend, rs->blend_src_rgb,
                         rs->blend_dst_rgb, rs->depth_test, rs->depth_write, rs->alpha_test);
        // These registers hold raw float bits, so they are reinterpreted, not converted.
        if (g.dispatch.regs[0x0A68 >> 2] & 1)
            host_file_printf(s_pd.draws, " po %g/%g", double(as_float(g.dispatch.regs[0x0A78 >> 2])),
                             double(as_float(g.dispatch.regs[0x0A7C >> 2])));
        for (uint32_t u = 0; u < ENG_TEXTURE_UNITS; ++u) {
            if (!(texture_mask >> u & 1))
                continue;
            rsx_dsp_texture t{};
            rsx_dsp_get_texture(&g.dispatch, u, &t);
            host_file_printf(s_pd.draws, " t%u %u:0x%08X f%02X %ux%u", u, t.in_main ? 1u : 0u, t.offset, t.format,
                             t.width, t.height);
        }
        host_file_printf(s_pd.draws, "\n");
    }
    // Counted after the draws.txt line, so draws are numbered from 0 there. Only the first draw of
    // a pass adds its state and textures to the pass text, while every clear adds an entry.
    ++s_pd.draws_in_pass;
    if (s_pd.draws_in_pass != 1)
        return;
    rsx_dsp_surface sf{};
    rsx_dsp_get_surface(&g.dispatch, &sf);
    rsx_dsp_viewport vp{};
    rsx_dsp_get_viewport(&g.dispatch, &vp);
    append(" rt_sel %u cfmt %u zfmt %u clip %ux%u | pipe %u dt %u dw %u df %u cmask %08X blend %u %X/%X stencil %u "
           "vpz %g+%g |",
           sf.color_target, sf.color_format, sf.depth_format, sf.width, sf.height, pipeline, rs->depth_test,
           rs->depth_write, rs->depth_func, rs->color_mask, rs->blend, rs->blend_src_rgb, rs->blend_dst_rgb,
           rs->stencil_test, double(as_float(vp.scale[2])), double(as_float(vp.offset[2])));
    for (uint32_t u = 0; u < ENG_TEXTURE_UNITS; ++u) {
        // Bit u of the mask stands for unit u: a mask of 5 lists units 0 and 2.
        if (!(texture_mask >> u & 1))
            continue;
        rsx_dsp_texture t{};
        rsx_dsp_get_texture(&g.dispatch, u, &t);
        const uint32_t location = t.in_main ? 1 : 0;
        char tag[64];
        source_tag(location, t.offset, tag, sizeof tag);
        append(" t%u %u:0x%08X f%02X %ux%u p%u%s r%04X zf%u %s", u, location, t.offset, t.format, t.width, t.height,
               t.pitch, t.cube ? " cube" : "", t.control1, t.address >> 28, tag);
    }
}

// Does nothing without an open pass, so callers need not check. The pictures are written while the
// index line is being built, and a picture that can't be made doesn't stop the line.
void pd_close_pass()
{
    if (s_pd.state != PD_CAPTURING || !s_pd.pass_open)
        return;
    const eng_state& g = eng_g();
    host_file_printf(s_pd.index, "pass %03u: draws %u clears %u |", s_pd.pass, s_pd.draws_in_pass,
                     s_pd.clears_in_pass);
    for (uint32_t i = 0; i < s_pd.target_count; ++i) {
        const eng_surface& s = g.surfaces[s_pd.targets[i]];
        // Targets are lettered by position, A to D, while the picture names use the numbers 0 to
        // 3.
        host_file_printf(s_pd.index, " %c 0x%08X fmt %d %ux%u p%u", 'A' + int(i), s.offset, int(s.format), s.width,
                         s.height, s.pitch);
        pd_write_surface(s_pd.targets[i], path("pass%03u_t%u.ppm", s_pd.pass, i).c_str());
    }
    if (s_pd.zeta != ENG_NO_SLOT && s_pd.zeta < g.zeta_count) {
        const eng_zeta& z = g.zetas[s_pd.zeta];
        double lo, hi;
        uint32_t w, h;
        write_depth(s_pd.zeta, &lo, &hi, &w, &h);
        host_file_printf(s_pd.index, " | zeta 0x%08X p%u depth %.9g..%.9g (%ux%u, written %ux%u)", z.offset, z.pitch,
                         lo, hi, w, h, z.written_width, z.written_height);
    }
    host_file_printf(s_pd.index, " |%s\n", s_pd.text);
    // Hands each finished line to the system, so it survives if the program crashes later.
    std::fflush(s_pd.index);
    // Must follow the pictures, which take their names from this number. The limit is tested after
    // the increment, so a limit of 0 still gives one pass.
    ++s_pd.pass;
    s_pd.pass_open = 0;
    if (s_pd.pass >= s_pd.max_passes)
        stop_after_limit();
}

// Writes the colours as 8-bit RGB and drops alpha. An unusable slot, a missing read-back or an
// empty surface returns before any file is created.
void pd_write_surface(uint32_t slot, const char* file)
{
    const eng_state& g = eng_g();
    if (slot >= g.surface_count || !g.backend || !g.backend->target_read)
        return;
    const eng_surface& s = g.surfaces[slot];
    const uint32_t texel = eng_format_bytes(s.format);
    if (!s.target || !texel || !s.width || !s.height)
        return;
    const uint64_t row = uint64_t(s.width) * texel;
    // Zeroed, so texels the read doesn't fill come out black. Rows are packed without padding,
    // matching the pitch passed to target_read.
    uint8_t* px = static_cast<uint8_t*>(std::calloc(row * s.height, 1));
    uint8_t* out = static_cast<uint8_t*>(std::malloc(uint64_t(s.width) * 3));
    // If either allocation failed no file is opened, and the code falls through to the two frees,
    // which accept null.
    std::FILE* f = px && out ? std::fopen(file, "wb") : nullptr;
    if (f) {
        eng_backend& b = *g.backend;
        if (b.finish)
            b.finish(b.ctx, ENG_FINISH_IDLE);
        b.target_read(b.ctx, s.target, 0, 0, s.width, s.height, px, uint32_t(row));
        host_file_printf(f, "P6\n%u %u\n255\n", s.width, s.height);
        for (uint32_t y = 0; y < s.height; ++y) {
            const uint8_t* src = px + row * y;
            for (uint32_t x = 0; x < s.width; ++x) {
                uint8_t* o = out + 3 * uint64_t(x);
                const uint8_t* t = src + uint64_t(x) * texel;
                if (s.format == ENG_FMT_RGBA8) {
                    std::memcpy(o, t, 3);
                } else if (s.format == ENG_FMT_RGBA16F) {
                    for (int c = 0; c < 3; ++c) {
                        uint16_t h;
                        std::memcpy(&h, t + 2 * c, 2);
                        o[c] = to_byte(half_to_float(h));
                    }
                } else if (s.format == ENG_FMT_R32F) {
                    float v;
                    std::memcpy(&v, t, 4);
                    // The single channel is repeated to give a grey picture; values outside 0..1
                    // are clamped, not scaled as in the depth pictures.
                    o[0] = o[1] = o[2] = to_byte(v);
                } else {
                    for (int c = 0; c < 3; ++c) {
                        float v;
                        std::memcpy(&v, t + 4 * c, 4);
                        o[c] = to_byte(v);
                    }
                }
            }
            std::fwrite(out, 3, s.width, f);
        }
        std::fclose(f);
    }
    std::free(px);
    std::free(out);
}

// Ends the pass at the frame boundary, so a pass never spans a present, and writes the picture
// shown.
void pd_present(uint32_t slot)
{
    const eng_state& g = eng_g();
    read_switches();
    // Judges the frame just ended. It has no passes in the dump, since capture starts only now,
    // hence the frame + 1 in the line; its presented picture is still written, as present000.
    if (s_pd.state == PD_ARMED && s_pd.after == 0 && g.frame_draws >= s_pd.min_draws && open_index())
        host_file_printf(s_pd.index, "frame %u (after a frame of %u guest draws)\n", g.frame + 1, g.frame_draws);
    if (s_pd.state != PD_CAPTURING)
        return;
    pd_close_pass();
    // The close may have hit the pass limit and set the index to null, so the state is checked
    // again before the index is used.
    if (s_pd.state != PD_CAPTURING)
        return;
    // The pass number has already moved on, so present003 is the picture shown after pass002.
    pd_write_surface(slot, path("present%03u.ppm", s_pd.pass).c_str());
    host_file_printf(s_pd.index, "present%03u: surface %u 0x%08X, %u guest draws\n", s_pd.pass, slot,
                     slot < g.surface_count ? g.surfaces[slot].offset : 0u, g.frame_draws);
    std::fflush(s_pd.index);
}
