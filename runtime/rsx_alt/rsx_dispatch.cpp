// The register-file dispatcher (rsx_dispatch.h).
#include "runtime/rsx_alt/rsx_dispatch.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// Kept as raw bits because the register file and the four-word vectors below hold words, not
// floats.
constexpr uint32_t ONE = 0x3F800000u;   // 1.0f

struct dispatch_switches {
    host_switch const_log{"RSX_CONST_LOG", host_switch_kind::text, host_floor::renderer, "",
                          "\"low,high\": logs the alternative renderers' transform constant writes in that index range"};
};
HOST_SWITCHES(dispatch_switches) s_sw;

// The constant log's range, read at the first constant upload of the process.
struct const_log_range {
    // Stored last with release order once low and high are in place, so a thread that loads 2 with
    // acquire order also sees both limits.
    std::atomic<int> state{0};   // 0 unread, 1 off, 2 on
    std::atomic<int> low{0}, high{0};
};

// Shared by every dispatcher instance in the process, unlike rsx_dispatch_state, which belongs to
// one renderer.
struct dispatch_lines {
    host_log_first dropped{8};
    host_log_first constants{400};
    const_log_range range;
};
dispatch_lines s_lines;

// Putting the range state back to 0 makes the next constant upload parse the switch text again;
// until then the short path in rsx_dispatch_method stays closed.
void dispatch_lines_reset()
{
    s_lines.dropped.reset();
    s_lines.constants.reset();
    s_lines.range.state.store(0, std::memory_order_relaxed);
    s_lines.range.low.store(0, std::memory_order_relaxed);
    s_lines.range.high.store(0, std::memory_order_relaxed);
}

// m is a byte offset and must be below 0x10000: nothing is checked here, and regs ends at word
// 0x3FFF. rsx_dispatch_method makes that test for the guest's methods.
inline uint32_t& reg(rsx_dispatch_state* s, uint32_t m)
{
    return s->regs[m >> 2];
}

inline uint32_t reg(const rsx_dispatch_state* s, uint32_t m)
{
    return s->regs[m >> 2];
}

inline void count_write(rsx_dispatch_state* s, uint32_t m)
{
    uint32_t& w = s->writes[m >> 2];
    // The comparison adds 1 until the counter reaches UINT32_MAX and 0 from then on, so it
    // saturates without a branch.
    w += w != UINT32_MAX;
}

void log_constant(uint32_t k, uint32_t c, uint32_t data, uint32_t m, uint32_t slot)
{
    const_log_range& r = s_lines.range;
    int state = r.state.load(std::memory_order_acquire);
    if (state == 0) {
        // A negative low means off; it stays so when there is no text or no number can be read
        // from it.
        int low = -1, high = 0;
        const char* t = s_sw.const_log.text();
        // One number is enough to pass: "12,20" logs constants 12 to 20, while "5" leaves high at
        // 0 and so turns the log on with a range that matches nothing.
        if (t && std::sscanf(t, "%d,%d", &low, &high) < 1)
            low = -1;
        r.low.store(low, std::memory_order_relaxed);
        r.high.store(high, std::memory_order_relaxed);
        state = low >= 0 ? 2 : 1;
        r.state.store(state, std::memory_order_release);
    }
    // The index is widened to a signed 64-bit value so that the int limits keep their sign;
    // compared as uint32_t, a high of -1 would become the largest index.
    if (state != 2 || static_cast<int64_t>(k) < r.low.load(std::memory_order_relaxed) ||
        static_cast<int64_t>(k) > r.high.load(std::memory_order_relaxed))
        return;
    // Tested after the range, so that writes outside it never reach take().
    if (s_lines.constants.take())
        host_log(rsx_alt_log_const_load, "c[%u].%c = 0x%08X (method 0x%04X id=%u)\n", k, "xyzw"[c], data, m, slot);
}

} // namespace

HOST_STATE_UNIT(rsx_dispatch, host_floor::renderer, dispatch_lines_reset);

void rsx_dispatch_init(rsx_dispatch_state* s, const rsx_dispatch_sinks* sinks)
{
    // Also empties all the sink slots, so a null sinks pointer leaves a dispatcher that only
    // records. The sinks and the seeds must come after it.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    if (sinks)
        s->sinks = *sinks;
    reg(s, 0x0324) = 0x01010101u;   // colour mask: every channel
    reg(s, 0x1834) = 0x0901u;       // front face counter-clockwise
    reg(s, 0x1D8C) = 0xFFFFFF00u;   // z/stencil clear: depth all ones, stencil 0
    reg(s, 0x1D78) = 1u;
}

namespace {

// What a 64-byte stretch of the method space does beyond storing its words:
// nothing for most, else the one form or group that lives there, so that a
// method reaches its work through one table load and one jump.
enum method_kind : uint8_t {
    // Must stay 0: method_kinds() marks only the special stretches and leaves the others
    // value-initialised.
    MK_PLAIN,
    MK_CONSTANT,     // 0x1F00: transform constants
    MK_PROGRAM,      // 0x0B80: transform program
    MK_ONE_FLOAT,    // 0x1E40
    MK_TWO_FLOATS,   // 0x1880
    MK_THREE_FLOATS, // 0x1500
    MK_SHORT2,       // 0x1900
    MK_BYTES,        // 0x1940
    MK_SHORT4,       // 0x1980
    MK_NORM_SHORT4,  // 0x0A80
    MK_BLOCK,        // 0x1C00: the canonical block, whose 0x1C0C completes attribute 0
    MK_ACTION,       // begin/end, draws, inline array, clear, flips
};

// Evaluated at compile time into 1024 one-byte entries, one for each 64 bytes. A stretch has a
// single kind, so an action stretch also covers offsets that action() has no case for; those are
// merely stored.
constexpr std::array<uint8_t, 0x10000 / 64> method_kinds()
{
    std::array<uint8_t, 0x10000 / 64> t{};
    auto mark = [&](uint32_t lo, uint32_t hi, method_kind k) {
        // lo and hi must be multiples of 64, because a whole entry is marked at a time: 0x1880 to
        // 0x1900 sets entries 0x62 and 0x63.
        for (uint32_t m = lo; m < hi; m += 64)
            t[m >> 6] = k;
    };
    mark(0x0A80, 0x0B00, MK_NORM_SHORT4);
    mark(0x0B80, 0x0C00, MK_PROGRAM);
    mark(0x1500, 0x1600, MK_THREE_FLOATS);
    mark(0x1800, 0x1840, MK_ACTION);   // 0x1808, 0x1814, 0x1818, 0x1824
    mark(0x1880, 0x1900, MK_TWO_FLOATS);
    mark(0x1900, 0x1940, MK_SHORT2);
    mark(0x1940, 0x1980, MK_BYTES);
    mark(0x1980, 0x1A00, MK_SHORT4);
    mark(0x1C00, 0x1C40, MK_BLOCK);
    mark(0x1D80, 0x1DC0, MK_ACTION);   // 0x1D94
    mark(0x1E40, 0x1E80, MK_ONE_FLOAT);
    mark(0x1F00, 0x1F80, MK_CONSTANT);
    mark(0xE900, 0xE980, MK_ACTION);   // 0xE920, 0xE924, 0xE944
    return t;
}
constexpr std::array<uint8_t, 0x10000 / 64> s_kind = method_kinds();

// Kept out of line and cold so that the logging adds no weight to the path of accepted methods.
__attribute__((noinline, cold)) void drop_method(uint32_t m, uint32_t data)
{
    if (s_lines.dropped.take())
        host_log(rsx_alt_log_dispatch, "method 0x%05X (arg 0x%08X) out of range -- dropped\n", m, data);
}

typedef uint32_t v4u __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef float v4f __attribute__((vector_size(16)));

// Stores the components of attribute n's canonical block that `keep` selects,
// each with its own counter, as four-word vectors.
inline void put4(rsx_dispatch_state* s, uint32_t n, v4u bits, v4u keep)
{
    // n must be below 16; each immediate range in method_kinds() spans exactly 16 attributes.
    // Attribute 2, for example, has its block at 0x1C20.
    uint32_t* r = &s->regs[(0x1C00 >> 2) + 4 * n];
    uint32_t* w = &s->writes[(0x1C00 >> 2) + 4 * n];
    v4u rv, wv;
    // Copied with memcpy because the arrays are only guaranteed the alignment of a uint32_t, not
    // that of a 16-byte vector.
    std::memcpy(&rv, r, 16);
    std::memcpy(&wv, w, 16);
    rv = (rv & ~keep) | (bits & keep);
    // A true vector comparison gives all ones, which is -1, in its lane. Subtracting it adds 1,
    // while lanes that are full or not kept subtract 0.
    wv -= reinterpret_cast<v4u>(wv != UINT32_MAX) & keep;   // +1 where stored, stopping at the top
    std::memcpy(r, &rv, 16);
    std::memcpy(w, &wv, 16);
}

constexpr v4u ALL = {~0u, ~0u, ~0u, ~0u};

inline v4u shorts_scaled(uint32_t lo, uint32_t hi, float scale)
{
    // The cast to int16_t restores the sign: 0xFFFF becomes -1. Scaled by 1/32767, 0x7FFF gives
    // 1.0 and 0x8000 slightly less than -1, as nothing is clamped. The last two lanes are 0 for
    // the caller to fill or mask out.
    const v4f f = {static_cast<float>(static_cast<int16_t>(lo & 0xFFFF)) * scale,
                   static_cast<float>(static_cast<int16_t>(hi & 0xFFFF)) * scale, 0.0f, 0.0f};
    return reinterpret_cast<v4u>(f);
}

// The two stores every accepted method takes.
inline void store_method(rsx_dispatch_state* s, uint32_t m, uint32_t data)
{
    count_write(s, m);
    reg(s, m) = data;
}

// The sink of the write that completes attribute 0 (a tail call, so that the
// forms that store need no frame of their own).
inline void vertex_sink(rsx_dispatch_state* s)
{
    // Outside begin/end the write still updates the block but emits no vertex. Callers come here
    // last, after put4 and store_method, so that the sink reads finished registers.
    if (s->in_begin && s->sinks.immediate_vertex)
        s->sinks.immediate_vertex(s->sinks.ctx, s);
}

__attribute__((noinline)) void upload_constant(rsx_dispatch_state* s, uint32_t m, uint32_t data)
{
    // The load slot is a guest word: a slot near 2^32 must not wrap onto
    // constants 0 to 7.
    const uint32_t slot = reg(s, 0x1EFC);
    // The method picks one of eight constants relative to the load slot: with slot 8, method
    // 0x1F14 writes constant 9, component y. Unlike the program slot, this one is not advanced
    // here.
    const uint64_t index = uint64_t{(m - 0x1F00) / 16} + slot;
    const uint32_t c = ((m - 0x1F00) / 4) & 3;
    if (index < RSX_DSP_CONSTANTS)
        s->constants[index][c] = data;
    // Taken for state 0 as well, since log_constant is what settles it. The index may need more
    // than 32 bits, so it is clamped rather than cut down to a low constant number. Writes beyond
    // the table are logged too.
    if (s_lines.range.state.load(std::memory_order_relaxed) != 1)
        log_constant(static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX)), c, data, m, slot);
}

// Runs after the method's own word has been stored, so a sink that reads the registers sees it.
__attribute__((noinline)) void action(rsx_dispatch_state* s, uint32_t m, uint32_t data)
{
    const rsx_dispatch_sinks& k = s->sinks;
    switch (m) {
    case 0x1808:
        // A second begin without an end in between discards the inline words held so far. The
        // state is set before the sink is called, so the sink already sees the new pair as open.
        if (data != 0) {
            s->in_begin = 1;
            s->primitive = data;
            s->inline_len = 0;
            if (k.begin)
                k.begin(k.ctx, s, data);
        } else {
            // The inline data goes out before the end sink, and inline_len is cleared only after
            // the call that reads the buffer. primitive is left alone, so both sinks can still
            // read it.
            s->in_begin = 0;
            if (s->inline_len != 0 && k.inline_array)
                k.inline_array(k.ctx, s, s->inline_buf, s->inline_len);
            s->inline_len = 0;
            if (k.end)
                k.end(k.ctx, s);
        }
        break;
    case 0x1814:
        // The top byte holds the count less one, so a call draws 1 to 256 vertices: 0x02000010
        // gives first 16, count 3.
        if (k.draw_arrays)
            k.draw_arrays(k.ctx, s, data & 0xFFFFFF, (data >> 24) + 1);
        break;
    case 0x1818:
        // The buffer holds 16384 words. One more empties it and is itself dropped, so the next
        // word starts again at the front.
        if (s->inline_len + 4 > RSX_DSP_INLINE_BYTES) {
            s->inline_len = 0;
            ++s->inline_overflows;
        } else {
            uint8_t* p = s->inline_buf + s->inline_len;
            // Split by shifts, so the bytes are big-endian whatever the host's order: 0x3F800000
            // is stored as 3F 80 00 00.
            p[0] = static_cast<uint8_t>(data >> 24);
            p[1] = static_cast<uint8_t>(data >> 16);
            p[2] = static_cast<uint8_t>(data >> 8);
            p[3] = static_cast<uint8_t>(data);
            s->inline_len += 4;
        }
        break;
    case 0x1824:
        // Packed as for 0x1814: first in the low 24 bits, count less one in the top byte.
        if (k.draw_index)
            k.draw_index(k.ctx, s, data & 0xFFFFFF, (data >> 24) + 1);
        break;
    case 0xE920:
    case 0xE924:
    case 0xE944:
        if (k.flip)
            k.flip(k.ctx, s, data);
        break;
    case 0x1D94:
        if (k.clear)
            k.clear(k.ctx, s, data);
        break;
    default:
        break;
    }
}

// A method of a stretch that is not plain, with its two stores: the immediate
// forms folded into the canonical block (each component with its own counter;
// the block is read before the method's own stores, which lie outside it, so
// that its loads need not wait for them), the sink of the write that completes
// attribute 0, the uploads and the actions. Inlined into the method entry,
// whose calls are then all tail calls.
inline void dispatch_special(rsx_dispatch_state* s, uint32_t m, uint32_t data, uint32_t kind)
{
    switch (kind) {
    case MK_CONSTANT:   // the constant log unsettled or on
        store_method(s, m, data);
        upload_constant(s, m, data);
        return;
    case MK_PROGRAM: {
        store_method(s, m, data);
        // Only the component comes from the method; the instruction comes from the slot register
        // alone, whichever of the eight groups in the window is written.
        const uint32_t c = (m / 4) & 3;
        const uint32_t slot = reg(s, 0x1E9C);
        if (slot < RSX_DSP_PROGRAM_SLOTS)
            s->program[4 * slot + c] = data;
        // The fourth word moves on to the next instruction: with slot 10, writes to 0x0B80 through
        // 0x0B8C fill program words 40 to 43 and leave 11. This bypasses the write counter, and
        // the slot keeps advancing past the table's end, where words are dropped.
        if (c == 3)
            reg(s, 0x1E9C) = slot + 1;
        return;
    }
    case MK_ONE_FLOAT:
        // One float sets the whole attribute to (x, 0, 0, 1), so all four counters advance.
        put4(s, (m - 0x1E40) / 4, v4u{data, 0, 0, ONE}, ALL);
        store_method(s, m, data);
        if (m == 0x1E40)
            vertex_sink(s);
        return;
    case MK_TWO_FLOATS: {
        const uint32_t n = (m - 0x1880) / 8;
        // The first word stores x and resets z and w to 0 and 1; y keeps its old value until the
        // second word arrives. Attribute 0 is therefore complete at 0x1884, not at 0x1880.
        if ((m & 4) == 0)
            put4(s, n, v4u{data, 0, 0, ONE}, v4u{~0u, 0, ~0u, ~0u});
        else
            put4(s, n, v4u{0, data, 0, 0}, v4u{0, ~0u, 0, 0});
        store_method(s, m, data);
        if (m == 0x1884)
            vertex_sink(s);
        return;
    }
    case MK_THREE_FLOATS: {
        const uint32_t n = (m - 0x1500) / 16;
        // Attributes are 16 bytes apart here although only three words carry data. The x word also
        // sets w to 1, and attribute 0 is complete with its z word at 0x1508.
        switch ((m >> 2) & 3) {
        case 0:
            put4(s, n, v4u{data, 0, 0, ONE}, v4u{~0u, 0, 0, ~0u});
            break;
        case 1:
            put4(s, n, v4u{0, data, 0, 0}, v4u{0, ~0u, 0, 0});
            break;
        case 2:
            put4(s, n, v4u{0, 0, data, 0}, v4u{0, 0, ~0u, 0});
            break;
        default:   // the fourth word of each attribute is not a component
            break;
        }
        store_method(s, m, data);
        if (m == 0x1508)
            vertex_sink(s);
        return;
    }
    case MK_SHORT2: {
        v4u v = shorts_scaled(data, data >> 16, 1.0f);
        // z is already 0 from shorts_scaled; w has to be set here to give (x, y, 0, 1).
        v[3] = ONE;
        put4(s, (m - 0x1900) / 4, v, ALL);
        store_method(s, m, data);
        if (m == 0x1900)
            vertex_sink(s);
        return;
    }
    case MK_BYTES: {
        // The lowest byte is x and the highest w, mapped from 0 to 255 onto 0 to 1: 0xFF000000
        // gives (0, 0, 0, 1).
        const v4i b = {static_cast<int32_t>(data & 0xFF), static_cast<int32_t>(data >> 8 & 0xFF),
                       static_cast<int32_t>(data >> 16 & 0xFF), static_cast<int32_t>(data >> 24)};
        put4(s, (m - 0x1940) / 4, reinterpret_cast<v4u>(__builtin_convertvector(b, v4f) / 255.0f), ALL);
        store_method(s, m, data);
        if (m == 0x1940)
            vertex_sink(s);
        return;
    }
    case MK_SHORT4:
    case MK_NORM_SHORT4: {
        const bool normalised = kind == MK_NORM_SHORT4;
        const uint32_t n = (m - (normalised ? 0x0A80 : 0x1980)) / 8;
        const v4u v = shorts_scaled(data, data >> 16, normalised ? 1.0f / 32767.0f : 1.0f);
        // The first word carries x and y, the second z and w. The shuffle moves the two converted
        // lanes to the upper half; with all four components supplied, no default is filled in.
        if ((m & 4) == 0)
            put4(s, n, v, v4u{~0u, ~0u, 0, 0});
        else
            put4(s, n, __builtin_shufflevector(v, v, 2, 3, 0, 1), v4u{0, 0, ~0u, ~0u});
        store_method(s, m, data);
        if (m == (normalised ? 0x0A84u : 0x1984u))
            vertex_sink(s);
        return;
    }
    case MK_BLOCK:
        store_method(s, m, data);
        // Writes straight to the block need no folding. Only the first 64 bytes, attributes 0 to
        // 3, have this kind; the rest of the block is plain, as only attribute 0 can emit a
        // vertex.
        if (m == 0x1C0C)
            vertex_sink(s);
        return;
    default:
        store_method(s, m, data);
        action(s, m, data);
        return;
    }
}

} // namespace

void rsx_dispatch_method(rsx_dispatch_state* s, uint32_t method, uint32_t data)
{
    // Keeps bits 2 to 19, so 0x101F03 is taken as 0x1F00. What remains can still exceed the
    // register file, hence the test below, which must come before the table load; a dropped method
    // is neither stored nor counted.
    const uint32_t m = method & 0xFFFFCu;
    if (m >= 0x10000) [[unlikely]] {
        drop_method(m, data);
        return;
    }
    const uint32_t kind = s_kind[m >> 6];
    // A relaxed load is enough, since state 1 means the range limits are not read.
    if (kind == MK_CONSTANT && s_lines.range.state.load(std::memory_order_relaxed) == 1) {
        // The commonest special method with the constant log settled off: its
        // slot is read before the stores, which never touch it.
        const uint64_t index = uint64_t{(m - 0x1F00) / 16} + reg(s, 0x1EFC);
        store_method(s, m, data);
        if (index < RSX_DSP_CONSTANTS)
            s->constants[index][(m >> 2) & 3] = data;
        return;
    }
    if (kind == MK_PLAIN) {
        store_method(s, m, data);
        return;
    }
    dispatch_special(s, m, data, kind);
}

void rsx_dispatch_seed_registers(rsx_dispatch_state* s, const uint32_t* words, uint32_t count)
{
    // A plain copy: no sink is called, no immediate form is folded and in_begin is not derived.
    // Registers past count keep their values, so rsx_dispatch_init has to run first, or it would
    // wipe the seeds.
    std::memcpy(s->regs, words, sizeof(uint32_t) * std::min(count, RSX_DSP_REGS));
}

void rsx_dispatch_seed_transform_program(rsx_dispatch_state* s, const uint32_t* words, uint32_t count)
{
    // count is in words, four to an instruction, so at most 2176 are taken.
    std::memcpy(s->program, words, sizeof(uint32_t) * std::min(count, RSX_DSP_PROGRAM_SLOTS * 4));
}

void rsx_dispatch_seed_transform_constants(rsx_dispatch_state* s, const uint32_t* words, uint32_t count)
{
    // The rows lie back to back, so word 4 * i + c of the input lands in constants[i][c].
    std::memcpy(s->constants, words, sizeof(uint32_t) * std::min(count, RSX_DSP_CONSTANTS * 4));
}

// ---- Accessors ----

uint32_t rsx_dsp_clear_color(const rsx_dispatch_state* s)
{
    return reg(s, 0x1D90);
}

uint32_t rsx_dsp_clear_zstencil(const rsx_dispatch_state* s)
{
    return reg(s, 0x1D8C);
}

void rsx_dsp_get_surface(const rsx_dispatch_state* s, rsx_dsp_surface* out)
{
    const uint32_t format = reg(s, 0x0208);
    rsx_dsp_surface r{};
    r.color_format = format & 0x1F;
    r.depth_format = (format >> 5) & 7;
    r.surface_type = (format >> 8) & 0xF;
    r.aa_mode = (format >> 12) & 0xF;
    // Modes 3 to 5 double the width. The next line tests the mode's upper three bits and so
    // matches modes 4 and 5 only, which double the height as well.
    r.sample_h = (r.aa_mode >= 3 && r.aa_mode <= 5) ? 2 : 1;
    r.sample_v = (format & 0xE000) == 0x4000 ? 2 : 1;
    const uint32_t hx = reg(s, 0x0200), vy = reg(s, 0x0204);
    const uint32_t sh = r.sample_h == 2 ? 1 : 0, sv = r.sample_v == 2 ? 1 : 0;
    // Each word has the origin in its low half and the size in its high half: 0x02800000 is x 0,
    // width 640, or 1280 when sampled twice.
    r.clip_x = (hx & 0xFFFF) << sh;
    r.width = (hx >> 16) << sh;
    r.clip_y = (vy & 0xFFFF) << sv;
    r.height = (vy >> 16) << sv;
    // The four targets' registers are not evenly spaced, so they are listed; index i must mean the
    // same target in all three tables.
    static constexpr uint32_t offsets[4] = {0x0210, 0x0218, 0x0288, 0x028C};
    static constexpr uint32_t pitches[4] = {0x020C, 0x021C, 0x0280, 0x0284};
    static constexpr uint32_t dmas[4] = {0x0194, 0x018C, 0x01B4, 0x01B8};
    for (int i = 0; i < 4; ++i) {
        r.color_offset[i] = reg(s, offsets[i]);
        r.color_pitch[i] = reg(s, pitches[i]);
        r.color_in_main[i] = reg(s, dmas[i]) == 0xFEED0001u;
    }
    r.color_target = reg(s, 0x0220);
    r.zeta_offset = reg(s, 0x0214);
    r.zeta_pitch = reg(s, 0x022C);
    r.zeta_in_main = reg(s, 0x0198) == 0xFEED0001u;
    *out = r;
}

void rsx_dsp_get_viewport(const rsx_dispatch_state* s, rsx_dsp_viewport* out)
{
    rsx_dsp_viewport r{};
    const uint32_t h = reg(s, 0x0A00), v = reg(s, 0x0A04);
    r.x = h & 0xFFFF;
    r.width = h >> 16;
    r.y = v & 0xFFFF;
    r.height = v >> 16;
    for (uint32_t i = 0; i < 4; ++i) {
        // Copied as raw bits; the caller has to reinterpret them as floats.
        r.scale[i] = reg(s, 0x0A30 + 4 * i);
        r.offset[i] = reg(s, 0x0A20 + 4 * i);
    }
    *out = r;
}

void rsx_dsp_get_vertex_attr(const rsx_dispatch_state* s, uint32_t index, rsx_dsp_vertex_attr* out)
{
    rsx_dsp_vertex_attr r{};
    if (index < 16) {
        const uint32_t f = reg(s, 0x1740 + 4 * index), o = reg(s, 0x1680 + 4 * index);
        // For example, 0x0C32 decodes as type 2, size 3, stride 12, frequency 0.
        r.type = f & 7;
        r.size = (f >> 4) & 15;
        r.stride = (f >> 8) & 255;
        r.frequency = f >> 16;
        // The top bit of the offset word is the memory location and must not leak into the offset.
        r.offset = o & 0x7FFFFFFF;
        r.location = o >> 31;
    }
    *out = r;
}

void rsx_dsp_get_texture(const rsx_dispatch_state* s, uint32_t unit, rsx_dsp_texture* out)
{
    rsx_dsp_texture r{};
    if (unit < 16) {
        // Each unit has eight consecutive words, but its pitch and depth share a word in a
        // separate table at 0x1840.
        const uint32_t b = 0x1A00 + 32 * unit;
        const uint32_t format = reg(s, b + 4), rect = reg(s, b + 24), pd = reg(s, 0x1840 + 4 * unit);
        r.control0 = reg(s, b + 12);
        r.enabled = r.control0 >> 31;
        r.offset = reg(s, b) & 0x7FFFFFFF;
        r.in_main = (format & 3) == 2;
        r.format = (format >> 8) & 0xFF;
        r.dimension = (format >> 4) & 0xF;
        r.cube = (format >> 2) & 1;
        r.mip_levels = format >> 16;
        // Width is in the high half, the reverse of a low-half-first reading: 0x01000080 is 256
        // wide and 128 high.
        r.width = rect >> 16;
        r.height = rect & 0xFFFF;
        r.pitch = pd & 0xFFFFF;
        r.depth = pd >> 20;
        r.address = reg(s, b + 8);
        r.control1 = reg(s, b + 16);
        r.filter = reg(s, b + 20);
        r.border_color = reg(s, b + 28);
    }
    *out = r;
}

void rsx_dsp_get_vertex_texture(const rsx_dispatch_state* s, uint32_t unit, rsx_dsp_vertex_texture* out)
{
    rsx_dsp_vertex_texture r{};
    if (unit < 4) {
        const uint32_t b = 0x0900 + 32 * unit;
        // Laid out like the fragment units except that pitch and depth sit at b + 16, the place of
        // control1 there, which is why this record has no control1.
        const uint32_t format = reg(s, b + 4), pd = reg(s, b + 16), rect = reg(s, b + 24);
        r.control0 = reg(s, b + 12);
        r.enabled = r.control0 >> 31;
        r.offset = reg(s, b) & 0x7FFFFFFF;
        r.in_main = (format & 3) == 2;
        r.format = (format >> 8) & 0xFF;
        r.dimension = (format >> 4) & 0xF;
        r.cube = (format >> 2) & 1;
        r.mip_levels = format >> 16;
        r.width = rect >> 16;
        r.height = rect & 0xFFFF;
        r.pitch = pd & 0xFFFFF;
        r.depth = pd >> 20;
        r.address = reg(s, b + 8);
        r.filter = reg(s, b + 20);
        r.border_color = reg(s, b + 28);
    }
    *out = r;
}

void rsx_dsp_get_index_array(const rsx_dispatch_state* s, rsx_dsp_index_array* out)
{
    // Bits 4 to 11 all zero mean 32-bit indices: 0x01 gives location 1 with is32 set, 0x11 the
    // same location with is32 clear.
    const uint32_t format = reg(s, 0x1820);
    *out = {reg(s, 0x181C), format & 0xF, (format & 0xFF0) == 0 ? 1u : 0u};
}

void rsx_dsp_vertex_default(const rsx_dispatch_state* s, uint32_t attr, float out[4])
{
    uint32_t w[4] = {0, 0, 0, ONE};
    if (attr < 16) {
        const uint32_t* block = &s->regs[(0x1C00 + 16 * attr) >> 2];
        // Tests bits, not float values: a block holding only -0.0 counts as set, while one
        // explicitly written as four zeros still yields (0, 0, 0, 1).
        if (block[0] | block[1] | block[2] | block[3])
            std::memcpy(w, block, sizeof w);
    }
    for (int i = 0; i < 4; ++i)
        out[i] = std::bit_cast<float>(w[i]);
}

uint32_t rsx_dsp_vertex_data_base_offset(const rsx_dispatch_state* s)
{
    return reg(s, 0x1738);
}

uint32_t rsx_dsp_vertex_data_base_index(const rsx_dispatch_state* s)
{
    return reg(s, 0x173C);
}

uint32_t rsx_dsp_fragment_program(const rsx_dispatch_state* s, uint32_t* in_main)
{
    const uint32_t w = reg(s, 0x08E4);
    if (in_main)
        *in_main = (w & 3) == 2;
    // The low two bits are the location, not part of the offset: 0x12342 gives offset 0x12340 in
    // main memory.
    return w & ~3u;
}

uint32_t rsx_dsp_shader_control(const rsx_dispatch_state* s)
{
    return reg(s, 0x1D60);
}

uint32_t rsx_dsp_vp_start(const rsx_dispatch_state* s)
{
    return reg(s, 0x1EA0);
}

uint32_t rsx_dsp_restart_index_enabled(const rsx_dispatch_state* s, uint32_t allow_wide)
{
    // The conditional applies to the whole expression. With allow_wide 0, a restart index above
    // 0xFFFF disables restart, as no 16-bit index could equal it.
    return reg(s, 0x1DAC) != 0 && (allow_wide != 0 || reg(s, 0x1DB0) <= 0xFFFF) ? 1u : 0u;
}

uint32_t rsx_dsp_restart_index(const rsx_dispatch_state* s)
{
    // Returned as stored, whether or not restart is enabled.
    return reg(s, 0x1DB0);
}
