// The 2D engine: the objects' state, the routing by subchannel, the inline
// colour words of NV308A and the memory windows every rectangle is checked
// against. The NV3089 blit itself is in gcm_blit_cpu.cpp.
#include "runtime/gcm/gcm_blit2d.h"

#include "runtime/gcm/gcm_blit2d_internal.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// These are not consulted on each method: gcm_2d_sw reads them once and keeps the decoded values
// in g_gcm_2d.sw until the next reset.
struct blit2d_switches {
    host_switch gcm2d_dbg{"GCM2D_DBG", host_switch_kind::integer, host_floor::firmware, "8",
                "logs the first N 2D methods the engine does not handle"};
    host_switch gcm2d_trace{"GCM2D_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                "prints every 2D method the engine receives"};
    host_switch nv309e_blit{"NV309E_BLIT", host_switch_kind::flag, host_floor::firmware, "on",
                "swizzled 2D blits; 0 turns them off"};
    host_switch nv3089_rowcopy{"NV3089_ROWCOPY", host_switch_kind::flag, host_floor::firmware, "on",
                "copies unscaled 2D blits row by row; 0 turns that off"};
    host_switch nv3089_dbg{"NV3089_DBG", host_switch_kind::integer, host_floor::firmware, "0",
                "prints the first N scaled 2D blits"};
    host_switch nv3089_gate{"NV3089_GATE", host_switch_kind::text, host_floor::firmware, "",
                "prints every scaled 2D blit's parameters while the file it names exists"};
};
HOST_SWITCHES(blit2d_switches) s_switch;

} // namespace

gcm_2d_state g_gcm_2d{};
gcm_2d_lines g_gcm_2d_lines;

namespace {

// The IO map is walked in pages of 1 MiB, so an offset splits into a page number above bit 20 and
// a position within the page below it.
constexpr uint32_t PAGE_SHIFT = 20;
constexpr uint64_t PAGE = 1ull << PAGE_SHIFT;
constexpr uint32_t TRACE_SUMMARY_AFTER = 400000;

// One bit per subchannel and method word: three bits of subchannel above eleven bits of word
// index. Subchannel 3 with method 0x30C gives 3 * 2048 + 195 = 6339, which is bit 3 of byte 792.
// The subchannel must already be masked to 0..7 or the index leaves that range.
void note_first_use(uint32_t sub, uint32_t method, uint32_t data)
{
    gcm_2d_state& s = g_gcm_2d;
    const uint32_t bit = sub << 11 | (method >> 2 & 0x7FF);
    if (!(s.trace_seen[bit >> 3] & (1u << (bit & 7)))) {
        s.trace_seen[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
        host_log_raw(host_log_stream::err, "[GCM2D-TRACE] subch=%u method=0x%04X (first, data=0x%08X)%c", sub, method,
                     data, '\n');
    }
    // gcm_2d_method counts the call before tracing it, so the summary comes with the 400000th
    // method and includes it. The figures are methods received per subchannel, not distinct ones.
    if (s.calls == TRACE_SUMMARY_AFTER && !s.trace_summarised) {
        s.trace_summarised = true;
        host_log_raw(host_log_stream::err, "[GCM2D-TRACE] --- subchannels used: ");
        for (uint32_t i = 0; i < 8; ++i)
            if (s.methods[i])
                host_log_raw(host_log_stream::err, "%u(%u methods) ", i, s.methods[i]);
        host_log_raw(host_log_stream::err, "---%c", '\n');
    }
}

// The pitch word names neither surface: the swizzled blit is guarded by the
// NV3062 destination pitch too, so a title may set it for either.
void surface_method(uint32_t method, uint32_t data)
{
    gcm_2d_state& s = g_gcm_2d;
    nv3062_regs& r = s.surface;
    switch (method) {
    case 0x184:
    // The chosen flag remembers which kind of destination was named last: a context, format or
    // offset written here clears it, and the swizzled surface's own methods set it again. Both
    // context methods land in one register, so the later write stands.
    case 0x188: r.context = data; s.swizzle.chosen = false; break;
    case 0x300: r.format = data; s.swizzle.chosen = false; break;
    case 0x304: r.pitches = data; break;
    case 0x30C: r.offset = data; s.swizzle.chosen = false; break;
    default: break;
    }
}

// NV308A: a colour word at the point's row, one pixel further per method.
void inline_word(uint32_t method, uint32_t data)
{
    const gcm_2d_state& s = g_gcm_2d;
    // Method 0x400 is the point itself and each further word moves one pixel right. With point
    // 0x00020010, method 0x408 and a destination pitch of 256, x is 18 and y is 2, so the word
    // goes 2 * 256 + 4 * 18 = 584 bytes past the surface offset.
    const uint32_t x = (s.point & 0xFFFF) + (method - 0x400) / 4;
    const uint32_t y = s.point >> 16;
    const uint32_t pitch = s.surface.pitches >> 16;
    // Summed in 64 bits because a large row and pitch on top of the offset can pass 4 GiB. Such a
    // sum gets an empty window below and is refused, where a 32-bit sum would wrap to a low
    // offset.
    const uint64_t offset = s.surface.offset + static_cast<uint64_t>(y) * pitch + 4ull * x;
    const bool local = s.surface.context != GCM_2D_MAIN_MEMORY;
    const gcm_2d_window win = offset <= 0xFFFFFFFFu ? gcm_2d_resolve(local, static_cast<uint32_t>(offset), 4)
                                                    : gcm_2d_window{};
    if (g_gcm_2d_lines.inline_writes.take()) {
        host_log_raw(host_log_stream::err,
                     "[GCM2D] inline write dst=0x%08X (off=0x%X dma=0x%X pt=%u,%u pitch=%u) = 0x%08X\n", win.ea,
                     static_cast<uint32_t>(offset), s.surface.context, x, y, pitch, data);
    }
    if (win.avail < 4) {
        gcm_2d_refuse("NV308A inline word", offset, 4, win);
        return;
    }
    // Narrowing loses nothing here: an offset above 32 bits had an empty window and has already
    // returned.
    const uint32_t off = static_cast<uint32_t>(offset);
    if (gcm_rect_tiled(local, off, 4, 1)) {
        // The tiled writer takes bytes rather than a word, so the value is laid out big-endian
        // first.
        uint8_t be[4];
        vm_put_be32(be, data);
        rsx_tiled_write(&g_gcm_2d_mem, 1, off, be, 4);
        return;
    }
    vm_rt::vm_write32(win.ea, data);
}

// Method 0x304 has two meanings on these subchannels. Once a 0x300 has recorded its subchannel,
// 0x304 there is the swizzled surface's offset; on the other subchannel, or before any 0x300, it
// is the inline point. After 0x300 on subchannel 4, a 0x304 on 4 sets the offset and one on 5 sets
// the point.
void swizzle_or_point_method(uint32_t sub, uint32_t method, uint32_t data)
{
    gcm_2d_state& s = g_gcm_2d;
    if (method == 0x300) {
        s.swizzle.format = data;
        s.swizzle.seen = true;
        s.swizzle.chosen = true;
        s.swizzle.subchannel = sub;
        // The size is stored as two log2 values, so 0x08090000 prints as 512x256. The five-bit
        // masks keep each shift below 32, beyond which shifting a 32-bit one is undefined.
        if (g_gcm_2d_lines.swizzle_formats.take()) {
            host_log_raw(host_log_stream::err, "[NV309E] format=0x%08X (log2 %ux%u fmt=0x%X)%c", data,
                         1u << (data >> 16 & 0x1F), 1u << (data >> 24 & 0x1F), data & 0xFFFF, '\n');
        }
    } else if (method == 0x304) {
        if (s.swizzle.seen && sub == s.swizzle.subchannel) {
            s.swizzle.offset = data;
            s.swizzle.chosen = true;
        } else
            s.point = data;
    } else if (method >= 0x400 && method <= 0x7FC) {
        // The range holds 256 words, so one run reaches at most 255 pixels to the right of the
        // point.
        inline_word(method, data);
    }
}

// Everything but 0x40C only latches a value. The write of the input point starts the blit at once,
// so the other registers have to be set before it; those not rewritten keep what an earlier blit
// was given.
void scaled_image_method(uint32_t method, uint32_t data)
{
    nv3089_regs& r = g_gcm_2d.scaled;
    switch (method) {
    case 0x184: r.context = data; break;
    case 0x300: r.format = data; break;
    case 0x308: r.clip_point = data; break;
    case 0x30C: r.clip_size = data; break;
    case 0x310: r.out_point = data; break;
    case 0x314: r.out_size = data; break;
    case 0x318: r.ds_dx = data; break;
    case 0x31C: r.dt_dy = data; break;
    case 0x400: r.in_size = data; break;
    case 0x404: r.in_format = data; break;
    case 0x408: r.in_offset = data; break;
    case 0x40C:
        r.in_point = data;
        nv3089_blit();
        break;
    default: break;
    }
}

// The tiled-copy table's callbacks: RSX memory through the checked windows.
uint8_t* tiled_ptr(void*, uint32_t location, uint32_t offset, uint32_t length)
{
    if (length == 0)
        return nullptr;
    // Location 1 is main memory in this table, hence the inverted test for the is_local argument.
    const gcm_2d_window win = gcm_2d_resolve(location != 1, offset, length);
    // On the local path the available size comes from the offset alone, so the address is tested
    // separately. A range that is mapped only in part gives null, not a shorter span.
    if (win.ea == 0 || win.avail < length)
        return nullptr;
    return vm_span(win.ea, length);
}

// Turns the host pointer back into a guest address so that the write goes through gcm_store and
// its line notifications. The destination has to point into guest memory, as the pointers from
// tiled_ptr do.
void tiled_store(void*, uint8_t* destination, const uint8_t* source, uint32_t length)
{
    gcm_store(static_cast<uint32_t>(destination - vm_base), source, length);
}

} // namespace

const rsx_tiling_mem g_gcm_2d_mem = {tiled_ptr, tiled_store, nullptr};

const gcm_2d_switches& gcm_2d_sw()
{
    gcm_2d_switches& sw = g_gcm_2d.sw;
    if (!sw.decided) {
        sw.unhandled_logs = static_cast<uint32_t>(s_switch.gcm2d_dbg.uint_or(0, 8));
        sw.trace = s_switch.gcm2d_trace.on();
        // Only a leading 0 turns these two off; any other text leaves them on.
        sw.swizzle_blit = s_switch.nv309e_blit.first_char() != '0';
        sw.row_copy = s_switch.nv3089_rowcopy.first_char() != '0';
        sw.blit_logs = static_cast<uint32_t>(s_switch.nv3089_dbg.uint_or(10, 0));
        sw.gate = s_switch.nv3089_gate.nonempty() ? s_switch.nv3089_gate.text() : nullptr;
        // The line counters live outside g_gcm_2d and need their limits handed over. gcm_2d_method
        // calls this function before it takes an unhandled line, so the limit is in place by then.
        // Scaled and swizzled blits share the number but count separately.
        g_gcm_2d_lines.unhandled.set_limit(sw.unhandled_logs);
        g_gcm_2d_lines.blits.set_limit(sw.blit_logs);
        g_gcm_2d_lines.swizzled.set_limit(sw.blit_logs);
        sw.decided = true;
    }
    return sw;
}

// The need only says how far to look: the window may come back shorter or longer, and the caller
// must compare avail with its own size. For main memory at offset 0x1FF000 with a need of 0x2000,
// the first page leaves 0x1000 bytes; if the next IO page maps to the next guest page, avail
// becomes 0x101000.
gcm_2d_window gcm_2d_resolve(bool is_local, uint32_t offset, uint64_t need)
{
    gcm_2d_window w{};
    w.ea = cellGcmResolveLocated(is_local ? 1 : 0, offset);
    if (!is_local && cellGcmResolveIO(offset) != 0) {
        // Main memory: the IO pages from the offset on that map to consecutive guest pages.
        w.main = true;
        const uint32_t io_page = offset >> PAGE_SHIFT;
        const uint32_t ea_page = gcm_ea_page_of(io_page);
        w.avail = PAGE - (offset & (PAGE - 1));
        // Callers treat the window as one linear range from ea, so the walk stops at the first IO
        // page whose guest page does not directly follow.
        for (uint32_t k = 1; w.avail < need && ea_page + k < GCM_IO_PAGES && gcm_ea_page_of(io_page + k) == ea_page + k;
             ++k)
            w.avail += PAGE;
        return w;
    }
    const uint32_t local_size = gcm_local_size();
    // An offset at or past the end gives 0; the bare subtraction would wrap to a huge size.
    w.avail = offset < local_size ? local_size - offset : 0;
    return w;
}

void gcm_2d_refuse(const char* what, uint64_t offset, uint64_t bytes, const gcm_2d_window& win)
{
    // Counted before the log limit is checked, so the total stays right after the lines run out.
    ++g_gcm_2d.refused;
    if (!g_gcm_2d_lines.refusals.take())
        return;
    host_log_raw(host_log_stream::err,
                 "[GCM2D] %s refused: 0x%llX bytes at offset 0x%llX leave the mapped %s memory (0x%llX bytes there)\n",
                 what, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(offset),
                 win.main ? "main" : "local", static_cast<unsigned long long>(win.avail));
}

// One scratch buffer that only grows. A call that grows it may move it, so a pointer from an
// earlier call must not be used afterwards. Null means too large or out of memory.
uint8_t* gcm_2d_rows(uint64_t bytes)
{
    gcm_rows_buffer& b = g_gcm_2d.rows;
    if (bytes <= b.cap)
        return b.rows;
    if (bytes > GCM_2D_ROWS_LIMIT)
        return nullptr;
    // The result is kept apart until checked: on failure realloc leaves the old block alive, and
    // rows and cap still describe it.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(b.rows, bytes));
    if (!grown)
        return nullptr;
    b.rows = grown;
    b.cap = bytes;
    return grown;
}

bool gcm_store(uint32_t ea, const void* source, uint32_t length)
{
    uint8_t* dst = vm_span(ea, length);
    if (!dst)
        return false;
    // Has to return before the line numbers are worked out, since length - 1 would otherwise put
    // the last line before the first, or wrap at address 0.
    if (length == 0)
        return true;
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    const uint64_t first = ea >> 7;
    const uint64_t last = (static_cast<uint64_t>(ea) + length - 1) >> 7;
    bool marked = false;
    for (uint64_t line = first; bits && line <= last && !marked; ++line)
        marked = spu_coh_line_marked(bits, static_cast<uint32_t>(line << 7));
    if (!marked) {
        std::memmove(dst, source, length);
        return true;
    }
    // The copy and its notifications happen under one hold of the lock. The marks are read again
    // here because they may have changed since the scan, and only marked lines are notified.
    spu_lockline_lock();
    std::memmove(dst, source, length);
    for (uint64_t line = first; line <= last; ++line)
        if (spu_coh_line_marked(bits, static_cast<uint32_t>(line << 7)))
            spu_coh_notify_write(static_cast<uint32_t>(line << 7));
    spu_lockline_unlock();
    return true;
}

void gcm_2d_method(uint32_t subchannel, uint32_t method, uint32_t data)
{
    gcm_2d_state& s = g_gcm_2d;
    const uint32_t sub = subchannel & 7;
    ++s.methods[sub];
    ++s.calls;
    if (gcm_2d_sw().trace)
        note_first_use(sub, method, data);
    // Dropping the low bit routes subchannels in pairs: 2 and 3 to the surface, 4 and 5 to the
    // swizzled surface and inline words, 6 and 7 to the scaled blit. Nothing handles 0 and 1.
    switch (sub & 6) {
    case 0:
        if (g_gcm_2d_lines.unhandled.take()) {
            host_log_raw(host_log_stream::err, "[GCM2D-UNH] subch %u method 0x%04X data=0x%08X\n", sub, method, data);
        }
        break;
    case 2: surface_method(method, data); break;
    case 4: swizzle_or_point_method(sub, method, data); break;
    default: scaled_image_method(method, data); break;
    }
}

gcm_2d_view gcm_2d_view_now()
{
    const gcm_2d_state& s = g_gcm_2d;
    gcm_2d_view v{s.surface, s.point, s.swizzle, s.scaled, {}, s.blits, s.refused};
    // An array cannot be initialised from another array in the braces above, so the counts are
    // left empty there and copied here.
    std::memcpy(v.methods, s.methods, sizeof v.methods);
    return v;
}

namespace {

// The engine's registers, switches and counters start over; the row buffer is kept for reuse.
void blit2d_reset()
{
    // Saved first, because clearing the state would lose the only pointer to the allocation along
    // with its capacity. The cleared switches are read again on the next method.
    const gcm_rows_buffer rows = g_gcm_2d.rows;
    g_gcm_2d = {};
    g_gcm_2d.rows = rows;
    // These counters are not part of g_gcm_2d, so the assignment above does not touch them. One
    // missing from this list would carry its count over the reset.
    for (host_log_first* lines : {&g_gcm_2d_lines.unhandled, &g_gcm_2d_lines.swizzle_formats,
                                  &g_gcm_2d_lines.inline_writes, &g_gcm_2d_lines.refusals, &g_gcm_2d_lines.blits,
                                  &g_gcm_2d_lines.swizzled, &g_gcm_2d_lines.unsupported})
        lines->reset();
}

} // namespace

HOST_STATE_UNIT(gcm_blit2d, host_floor::firmware, blit2d_reset);
