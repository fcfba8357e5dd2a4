// cellDmux: eight demuxers and sixteen shared ES records; each chunk one AU in
// every enabled ES of its demuxer.
#include "runtime/media/cell_dmux.h"

#include "runtime/host/host_state.h"
#include "runtime/media/media_log.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <mutex>

namespace {

// The handle given to the title is the record's index in the table, so a closed handle's number
// comes back with a later Open.
struct dmux_demuxer {
    bool in_use = false;
    uint64_t cb_func = 0, cb_arg = 0;
    uint32_t stream_type = 0;
    uint32_t stream_addr = 0, stream_size = 0;
    uint64_t user_data = 0;
    // Chunks sent since Open, a reset or a discontinuity; the time stamps are computed from it.
    uint32_t au_count = 0;
    uint64_t generation = 0;   // changes at every Open and Close
};

struct dmux_es {
    bool in_use = false;
    // Index of the owning demuxer, meaningful only while in_use is set.
    uint32_t dmux = 0;
    uint32_t filter_major = 0;
    uint64_t cb_func = 0, cb_arg = 0;
    uint32_t au_addr = 0, au_size = 0;
    uint64_t pts = 0, dts = 0, au_user_data = 0;
    uint32_t rap = 0;
    // An ES holds one AU, not a queue: a new chunk overwrites one that was not released.
    bool au_ready = false;
    uint64_t generation = 0;   // changes at every EnableEs and DisableEs
};

// One lock over both tables; never held while a callback runs, so a callback
// may call back into the library.
struct dmux_library {
    std::mutex lock;
    dmux_demuxer dmux[CELL_DMUX_DEMUXERS];
    dmux_es es[CELL_DMUX_ES];
    // One rising counter for both tables, so a record that was freed and taken again never shows
    // the number it had before.
    uint64_t generations = 0;
};

dmux_library s_lib;

using lock_t = std::lock_guard<std::mutex>;

// Call with the lock held, and use the pointer only while it is held, as the record can be reused
// afterwards. The handle is compared in all 64 bits, so stray high bits make it invalid rather
// than naming another record.
dmux_demuxer* open_demuxer(uint64_t h)
{
    return h < CELL_DMUX_DEMUXERS && s_lib.dmux[h].in_use ? &s_lib.dmux[h] : nullptr;
}

dmux_es* open_es(uint64_t h)
{
    return h < CELL_DMUX_ES && s_lib.es[h].in_use ? &s_lib.es[h] : nullptr;
}

// Call without the lock: the guest function may re-enter the library and std::mutex is not
// recursive. A null function, or no guest caller installed, is passed over silently.
void call(uint64_t func, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4)
{
    if (func != 0 && g_ps3_guest_caller)
        g_ps3_guest_caller(lo32(func), a0, a1, a2, a3, a4, 0, 0, 0);
}

// Serves both GetAu and PeekAu. The AU stays ready, so repeated calls return the same one until it
// is released, flushed, reset or replaced. The record is copied under the lock and guest memory is
// written after it is dropped.
uint64_t get_au(uint64_t es_handle, uint32_t info_ea, uint32_t spec_ea)
{
    dmux_es e;
    {
        lock_t g(s_lib.lock);
        const dmux_es* p = open_es(es_handle);
        if (!p)
            return CELL_DMUX_ERROR_ARG;
        if (!p->au_ready)
            return CELL_DMUX_ERROR_EMPTY;
        e = *p;
    }
    if (info_ea) {
        // Each ES has one fixed slot: ES 3 has its record 3 x 64 = 0xC0 bytes into the area. The
        // title gets a pointer to it, so a later call for the same ES rewrites what that pointer
        // shows.
        const uint32_t rec = ppu_hle_inject_base + CELL_DMUX_AU_AREA + lo32(es_handle) * CELL_DMUX_AU_STRIDE;
        uint8_t b[CELL_DMUX_AU_STRIDE] = {};
        vm_put_be32(b + 0, e.au_addr);
        vm_put_be32(b + 4, e.au_size);
        vm_put_be64(b + 8, e.pts);
        vm_put_be64(b + 16, e.dts);
        vm_put_be64(b + 24, e.au_user_data);
        vm_put_be32(b + 32, e.rap);
        // The record goes first and the pointer second, so the title never receives the address of
        // a record that could not be written.
        if (!vm_rt_checked_store_bytes(rec, b, sizeof b) || !vm_rt_checked32(info_ea, rec))
            return CELL_DMUX_ERROR_ARG;
    }
    if (spec_ea && !vm_rt_checked32(spec_ea, 1))
        return CELL_DMUX_ERROR_ARG;
    return 0;
}

uint64_t reset_stream(uint64_t h)
{
    host_log(k_log_cell_dmux, "ResetStream(handle=%u)\n", lo32(h));
    lock_t g(s_lib.lock);
    dmux_demuxer* d = open_demuxer(h);
    if (!d)
        return CELL_DMUX_ERROR_ARG;
    // The ES records stay enabled and keep their generations; they only lose a waiting AU. With
    // the count back at 0, the next chunk is stamped 0 and flagged as a random-access point.
    for (dmux_es& e : s_lib.es)
        if (e.in_use && e.dmux == h)
            e.au_ready = false;
    d->stream_addr = d->stream_size = 0;
    d->au_count = 0;
    return 0;
}

} // namespace

MEDIA_HANDLER(cellDmuxOpen)
{
    MEDIA_UNUSED(r4, r8, r9, r10);
    const uint32_t type_ea = lo32(r3), handle_ea = lo32(r7);
    const uint32_t type = type_ea ? vm_checked_load32(type_ea) : 0;
    host_log(k_log_cell_dmux, "Open(streamType=%u)\n", type);
    // The handle's address is checked before a record is taken, so no demuxer is opened whose
    // handle cannot be delivered.
    if (type_ea == 0 || handle_ea == 0 || !vm_span(handle_ea, 4))
        return CELL_DMUX_ERROR_ARG;
    uint32_t h = 0;
    {
        lock_t g(s_lib.lock);
        // The lowest free record wins; reaching 8 means all are open.
        while (h < CELL_DMUX_DEMUXERS && s_lib.dmux[h].in_use)
            ++h;
        if (h == CELL_DMUX_DEMUXERS)
            return CELL_DMUX_ERROR_BUSY;
        dmux_demuxer& d = s_lib.dmux[h];
        d = dmux_demuxer{};
        d.in_use = true;
        d.cb_func = r5;
        d.cb_arg = r6;
        d.stream_type = type;
        d.generation = ++s_lib.generations;
    }
    vm_rt_checked32(handle_ea, h);
    host_log(k_log_cell_dmux, "Open -> handle=%u\n", h);
    return 0;
}

MEDIA_HANDLER(cellDmuxClose)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_dmux, "Close(handle=%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    dmux_demuxer* d = open_demuxer(r3);
    if (!d)
        return CELL_DMUX_ERROR_ARG;
    // The demuxer's ES records go with it, each with a new generation, so a SetStream that is busy
    // in a callback sees that they went.
    for (dmux_es& e : s_lib.es)
        if (e.in_use && e.dmux == r3) {
            e.in_use = false;
            e.generation = ++s_lib.generations;
        }
    d->in_use = false;
    d->generation = ++s_lib.generations;
    return 0;
}

MEDIA_HANDLER(cellDmuxEnableEs)
{
    MEDIA_UNUSED(r5, r9, r10);
    const uint32_t filter_ea = lo32(r4), es_ea = lo32(r8);
    const uint32_t major = filter_ea ? vm_checked_load32(filter_ea) : 0;
    const uint32_t minor = filter_ea ? vm_checked_load32(filter_ea + 4) : 0;
    host_log(k_log_cell_dmux, "EnableEs(dmux=%u, major=%u, minor=%u)\n", lo32(r3), major, minor);
    // The range test needs no lock; whether the demuxer is open is tested again under it below.
    if (r3 >= CELL_DMUX_DEMUXERS || filter_ea == 0 || es_ea == 0 || !vm_span(es_ea, 4))
        return CELL_DMUX_ERROR_ARG;
    uint32_t e = 0;
    {
        lock_t g(s_lib.lock);
        if (!open_demuxer(r3))
            return CELL_DMUX_ERROR_ARG;
        while (e < CELL_DMUX_ES && s_lib.es[e].in_use)
            ++e;
        if (e == CELL_DMUX_ES)
            return CELL_DMUX_ERROR_BUSY;
        dmux_es& rec = s_lib.es[e];
        rec = dmux_es{};
        rec.in_use = true;
        rec.dmux = lo32(r3);
        rec.filter_major = major;
        rec.cb_func = r6;
        rec.cb_arg = r7;
        rec.generation = ++s_lib.generations;
    }
    vm_rt_checked32(es_ea, e);
    return 0;
}

MEDIA_HANDLER(cellDmuxDisableEs)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_dmux, "DisableEs(es=%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    dmux_es* e = open_es(r3);
    if (!e)
        return CELL_DMUX_ERROR_ARG;
    e->in_use = false;
    e->generation = ++s_lib.generations;
    return 0;
}

MEDIA_HANDLER(cellDmuxSetStream)
{
    MEDIA_UNUSED(r8, r9, r10);
    const uint32_t addr = lo32(r4), size = lo32(r5);
    // Only the low byte of the register is the flag, so 0x100 counts as no discontinuity.
    const bool discont = (r6 & 0xFF) != 0;
    host_log(k_log_cell_dmux, "SetStream(handle=%u, addr=0x%X, size=%u, discont=%d)\n", lo32(r3), addr, size,
             discont ? 1 : 0);
    // An ES as it was when the chunk arrived. The generation tells it from another ES enabled
    // later in the same record.
    struct target {
        uint32_t es;
        uint64_t generation;
    };
    target targets[CELL_DMUX_ES];
    uint32_t n = 0, au_count;
    uint64_t generation, cb_func, cb_arg;
    const uint32_t h = lo32(r3);
    {
        lock_t g(s_lib.lock);
        dmux_demuxer* d = open_demuxer(r3);
        if (!d)
            return CELL_DMUX_ERROR_ARG;
        d->stream_addr = addr;
        d->stream_size = size;
        d->user_data = r7;
        // Done before au_count is copied, so this very chunk becomes the first of the new run,
        // with time stamp 0.
        if (discont) {
            d->au_count = 0;
            for (dmux_es& e : s_lib.es)
                if (e.in_use && e.dmux == h)
                    e.au_ready = false;
        }
        for (uint32_t e = 0; e < CELL_DMUX_ES; ++e)
            if (s_lib.es[e].in_use && s_lib.es[e].dmux == h)
                targets[n++] = {e, s_lib.es[e].generation};
        // Copied because the record may be closed and reopened by a callback before these values
        // are used.
        au_count = d->au_count;
        generation = d->generation;
        cb_func = d->cb_func;
        cb_arg = d->cb_arg;
    }
    // All ES of one chunk share this stamp. The third chunk has au_count 2 and gets 2 x 3003 =
    // 6006.
    const uint64_t pts = static_cast<uint64_t>(au_count) * CELL_DMUX_PTS_STEP;
    // A callback may close the demuxer, or disable an ES (and enable another in
    // its record): each record is looked at again before it gets its AU, and a
    // demuxer that is gone gets nothing more.
    for (uint32_t k = 0; k < n; ++k) {
        uint64_t es_cb, es_arg;
        {
            lock_t g(s_lib.lock);
            const dmux_demuxer* d = open_demuxer(h);
            // An open record is not enough: a callback may have closed this demuxer and opened
            // another under the same handle, which only the generation shows.
            if (!d || d->generation != generation)
                return 0;
            dmux_es& e = s_lib.es[targets[k].es];
            if (!e.in_use || e.generation != targets[k].generation)
                continue;
            e.au_addr = addr;
            e.au_size = size;
            e.pts = e.dts = pts;
            e.au_user_data = r7;
            // Set for the first chunk after Open, a reset or a discontinuity.
            e.rap = au_count == 0 ? 1 : 0;
            e.au_ready = true;
            es_cb = e.cb_func;
            es_arg = e.cb_arg;
        }
        host_log(k_log_cell_dmux, "ES %d: AU_FOUND (addr=0x%X, size=%u, pts=%llu)\n", static_cast<int>(targets[k].es),
                 addr, size, static_cast<unsigned long long>(pts));
        call(es_cb, h, targets[k].es, CELL_DMUX_MSG_AU_FOUND, 0, es_arg);
    }
    {
        lock_t g(s_lib.lock);
        dmux_demuxer* d = open_demuxer(h);
        if (!d || d->generation != generation)
            return 0;
        // Counted after the ES callbacks, and on the live record, so a reset made by one of them
        // is counted from 0.
        d->au_count += 1;
    }
    // The demuxer's callback takes its argument fourth, the ES callbacks take theirs fifth.
    call(cb_func, h, 0, 0, cb_arg, 0);
    return 0;
}

MEDIA_HANDLER(cellDmuxResetStream)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return reset_stream(r3);
}

MEDIA_HANDLER(cellDmuxResetStreamAndWaitDone)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    // SetStream does all its work on the calling thread, so there is nothing to wait for and both
    // resets are the same.
    return reset_stream(r3);
}

MEDIA_HANDLER(cellDmuxGetAu)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return get_au(r3, lo32(r4), lo32(r5));
}

MEDIA_HANDLER(cellDmuxPeekAu)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return get_au(r3, lo32(r4), lo32(r5));
}

MEDIA_HANDLER(cellDmuxReleaseAu)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    dmux_es* e = open_es(r3);
    if (!e)
        return CELL_DMUX_ERROR_ARG;
    // Releasing when no AU is ready also succeeds.
    e->au_ready = false;
    return 0;
}

MEDIA_HANDLER(cellDmuxFlushEs)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_dmux, "FlushEs(es=%u)\n", lo32(r3));
    uint64_t cb_func, cb_arg;
    uint32_t dmux;
    {
        lock_t g(s_lib.lock);
        dmux_es* e = open_es(r3);
        if (!e)
            return CELL_DMUX_ERROR_ARG;
        // Dropped before the callback runs, so a GetAu from inside it finds the ES empty.
        e->au_ready = false;
        cb_func = e->cb_func;
        cb_arg = e->cb_arg;
        dmux = e->dmux;
    }
    call(cb_func, dmux, lo32(r3), CELL_DMUX_MSG_FLUSH_DONE, 0, cb_arg);
    return 0;
}

namespace {

void dmux_reset()
{
    lock_t g(s_lib.lock);
    for (dmux_demuxer& d : s_lib.dmux)
        d = dmux_demuxer{};
    for (dmux_es& e : s_lib.es)
        e = dmux_es{};
    // The counter may restart only because every record is cleared under the same lock.
    s_lib.generations = 0;
}

} // namespace

HOST_STATE_UNIT(cell_dmux, host_floor::firmware, dmux_reset);
