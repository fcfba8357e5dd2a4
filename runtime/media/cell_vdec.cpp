// cellVdec: four decoders, the picture queue of a decode back end, picture
// items, and the Divx family.
#include "runtime/media/cell_vdec.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/media/cell_vdec_probe.h"
#include "runtime/media/media_log.h"
#include "runtime/media/vdec_ff.h"
#include "runtime/media/vdec_picture.h"
#include "runtime/media/vdec_sequence.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct vdec_switches {
    host_switch trace{"VDEC_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                      "the video decoder logs every DecodeAu (also on with the verbose log)"};
    host_switch piclog{"VDEC_PICLOG", host_switch_kind::flag, host_floor::firmware, "off",
                       "the video decoder logs the pictures it hands out (the first 16, every 1000th, and near the AU count)"};
    host_switch idle_ms{"VDEC_IDLE_DRAIN_MS", host_switch_kind::integer, host_floor::firmware, "1500",
                        "idle time in ms after which a decode back end is drained of its held pictures; 0 never"};
};
HOST_SWITCHES(vdec_switches) s_sw;

// A pts or dts of all ones means the AU carries no such time; on_picture then fills one in.
struct vdec_au {
    uint32_t addr = 0, size = 0;
    uint64_t pts = 0, dts = 0, user_data = 0;
};

// A described picture: the no-back-end mode's current one, or a queue entry
// (which owns its pixels).
struct vdec_picture {
    uint8_t* pixels = nullptr;
    uint32_t codec_type = 0;
    vdec_au au;
    uint32_t au_number = 0;
    uint16_t width = 0, height = 0;
    uint32_t p = 0, q = 0, duration = 0;
};

// One decoder record, working in one of two ways fixed at Open. With a back end, pictures pass
// through `queue` and `current` stays unused; without one (`backend` null), each AU describes a
// black picture in `current`, flagged by `pic_ready`. The fields are read and written under the
// decoders' lock.
struct vdec_decoder {
    bool in_use = false;
    uint32_t codec_type = 0;
    uint32_t cb_func = 0, cb_arg = 0;
    bool seq_started = false;
    vdec_picture current;
    bool pic_ready = false;
    // Raised before use, so the first AU is number 1. With a back end, StartSeq sets it back to 0.
    uint32_t au_count = 0;
    uint16_t hint_w = 0, hint_h = 0;   // 0: the default size
    void* backend = nullptr;
    const vdec_backend_ops* ops = nullptr;
    vdec_picture queue[CELL_VDEC_QUEUE];
    // The queue is circular: the oldest picture sits at `pic_head` and the next free place is
    // (pic_head + pic_count) % CELL_VDEC_QUEUE.
    uint32_t pic_head = 0, pic_count = 0;
    // The last 64 AUs, each at its number modulo 64, so that a picture that comes out later finds
    // its times and user data. AU 65 takes the place of AU 1.
    vdec_au ring[64];
    // Pictures queued but not yet announced by PIC_OUT. Unlike `pic_count`, it does not fall when
    // the title takes a picture.
    uint32_t new_pics = 0;
    // The time given to the next picture whose AU has no pts: the last picture's pts plus its
    // duration.
    uint64_t next_pts = 0;
    uint32_t pics_made = 0;
    // 0 means no AU since the sequence started, and keeps the idle sweep off this decoder.
    uint64_t last_decode_ms = 0;
    // Set by the idle sweep so that one quiet spell drains once; the next accepted AU clears it.
    bool drained = false;
    uint64_t generation = 0;   // changes at every Open and Close
};

// The Divx family keeps just the size given at Open, which Decode reports back. The slot's index
// is the handle.
struct divx_slot {
    bool in_use = false;
    uint32_t width = 0, height = 0;
};

// The decoders' lock guards the records, the queues and every back-end call;
// it is never held while a callback runs.
host_rwlock s_vdec_lock{};

struct vdec_library {
    vdec_decoder dec[CELL_VDEC_DECODERS];
    divx_slot divx[4];
    // Counts up at every Open and Close and is copied into the decoder, so a handle number that is
    // reused still has a different generation.
    uint64_t generations = 0;
    // The back end that the next Open will use. Each decoder keeps its own copy, so a change here
    // leaves open decoders alone.
    const vdec_backend_ops* ops = &k_vdec_ff_ops;
    // Raised atomically, since get_picture counts after it has let go of the lock.
    uint32_t pictures_taken = 0;
    host_thread* idle_thread = nullptr;
    std::atomic<bool> idle_stop{false};
};

vdec_library s_lib;

struct vdec_lock_guard {
    vdec_lock_guard() { host_rwlock_lock_exclusive(&s_vdec_lock); }
    ~vdec_lock_guard() { host_rwlock_unlock_exclusive(&s_vdec_lock); }
    vdec_lock_guard(const vdec_lock_guard&) = delete;
    vdec_lock_guard& operator=(const vdec_lock_guard&) = delete;
};

// Handles run from 1, so handle 1 is dec[0]. The full 64-bit register is compared, so a value with
// high bits set is refused rather than cut down to a valid handle. The lock must be held, for the
// record is returned by pointer.
vdec_decoder* open_decoder(uint64_t handle)
{
    if (handle < 1 || handle > CELL_VDEC_DECODERS)
        return nullptr;
    vdec_decoder& d = s_lib.dec[handle - 1];
    return d.in_use ? &d : nullptr;
}

// True while the decoder is the one that was open when the call began.
bool still_open(uint32_t handle, uint64_t generation)
{
    // Takes the lock itself, so it is called between callbacks with the lock released. Comparing
    // the generation catches a handle that was closed and given out again meanwhile.
    vdec_lock_guard g;
    const vdec_decoder* d = open_decoder(handle);
    return d && d->generation == generation;
}

// Must be called without the lock: the title's callback may call straight back into these
// handlers, which take it. A decoder opened without a callback is passed over silently.
void notify(uint32_t handle, uint32_t cb_func, uint32_t cb_arg, uint32_t msg)
{
    if (cb_func != 0 && g_ps3_guest_caller)
        g_ps3_guest_caller(cb_func, handle, msg, 0, cb_arg, 0, 0, 0, 0);
}

void free_queue(vdec_decoder& d)
{
    // Frees just the counted entries, from the head and round the end of the array. An entry that
    // get_picture took was cleared there, so its pixels are not freed twice.
    for (uint32_t k = 0; k < d.pic_count; ++k)
        std::free(d.queue[(d.pic_head + k) % CELL_VDEC_QUEUE].pixels);
    for (vdec_picture& p : d.queue)
        p = vdec_picture{};
    d.pic_head = d.pic_count = 0;
}

// Queues one picture of the back end (lock held).
void on_picture(void* record, const vdec_picture_report& r)
{
    vdec_decoder& d = *static_cast<vdec_decoder*>(record);
    if (d.pic_count == CELL_VDEC_QUEUE) {
        host_log(k_log_cell_vdec, "picture queue full; dropping the oldest\n");
        // The entry owns its pixels, so they are freed before the head moves on; the newest
        // picture then always finds a place.
        std::free(d.queue[d.pic_head].pixels);
        d.queue[d.pic_head] = vdec_picture{};
        d.pic_head = (d.pic_head + 1) % CELL_VDEC_QUEUE;
        --d.pic_count;
    }
    vdec_picture& p = d.queue[(d.pic_head + d.pic_count) % CELL_VDEC_QUEUE];
    p = vdec_picture{};
    const vdec_au& au = d.ring[r.au_number % 64];
    // The queue takes the pixels over from the back end. They are later released with std::free,
    // so a back end must allocate them to match.
    p.pixels = r.pixels;
    p.codec_type = d.codec_type;
    p.au = au;
    p.au_number = r.au_number;
    p.p = r.p;
    p.q = r.q;
    p.duration = r.duration;
    p.width = static_cast<uint16_t>(r.width);
    p.height = static_cast<uint16_t>(r.height);
    // With no pts on any AU after StartSeq, pictures of duration 3003 get 0, 3003, 6006 and so on.
    // An AU that has a pts sets the count anew: 90000 makes the following guess 93003.
    p.au.pts = au.pts == ~uint64_t{0} ? d.next_pts : au.pts;
    // A picture without a duration counts as 3003, the entry behind code 4, which
    // vdec_frame_rate_code also gives for 0.
    d.next_pts = p.au.pts + (r.duration ? r.duration : 3003);
    // Falls back on the pts worked out just above, so the order of these lines matters.
    p.au.dts = au.dts == ~uint64_t{0} ? p.au.pts : au.dts;
    ++d.pic_count;
    ++d.new_pics;
    ++d.pics_made;
}

// Pictures made since the count was last taken (lock held).
uint32_t take_new(vdec_decoder& d)
{
    const uint32_t n = d.new_pics;
    d.new_pics = 0;
    return n;
}

// Sends one PIC_OUT for each picture, checking before each that the decoder is still the same one,
// since the callback before may have closed it.
void send_pictures(uint32_t handle, uint32_t cb_func, uint32_t cb_arg, uint64_t generation, uint32_t n)
{
    for (uint32_t k = 0; k < n && still_open(handle, generation); ++k)
        notify(handle, cb_func, cb_arg, CELL_VDEC_MSG_PIC_OUT);
}

// Drains back ends that hold pictures back while the title has stopped sending AUs, so that a
// title waiting for the last pictures gets them without calling EndSeq. Each decoder is handled
// under the lock, which is dropped before its callbacks go out.
void idle_sweep(uint64_t now_ms, uint64_t idle_ms)
{
    for (uint32_t h = 1; h <= CELL_VDEC_DECODERS; ++h) {
        uint32_t n, cb_func, cb_arg;
        uint64_t generation;
        {
            vdec_lock_guard g;
            vdec_decoder* d = open_decoder(h);
            // A drain needs a started sequence, an empty queue, fewer pictures than AUs and enough
            // quiet. With 10 AUs, 7 pictures, the last AU at 1000 ms and a limit of 1500, a sweep
            // at 2400 passes by and one at 2600 drains.
            if (!d || !d->backend || !d->seq_started || d->drained || d->pic_count != 0 ||
                d->pics_made >= d->au_count || d->last_decode_ms == 0 || now_ms - d->last_decode_ms < idle_ms)
                continue;
            d->drained = true;
            d->ops->drain(d->backend, on_picture, d);
            host_log(k_log_cell_vdec, "handle %u idle %llu ms: drained to %u of %u pictures\n", h,
                     static_cast<unsigned long long>(idle_ms), d->pics_made, d->au_count);
            n = take_new(*d);
            // Copied while the lock is held, because the record may be closed or reused once it is
            // released.
            cb_func = d->cb_func;
            cb_arg = d->cb_arg;
            generation = d->generation;
        }
        send_pictures(h, cb_func, cb_arg, generation, n);
    }
}

// Looks at the decoders every 50 ms until vdec_stop sets the flag. The switch is read once, at the
// start; with 0 the thread ends at once, and its stored pointer still keeps later Opens from
// starting another.
void idle_thread(void*)
{
    const uint64_t idle_ms = s_sw.idle_ms.uint_or(0, 1500);
    if (idle_ms == 0)
        return;
    while (!s_lib.idle_stop.load(std::memory_order_acquire)) {
        host_sleep_ms(50);
        idle_sweep(host_clock_ms(), idle_ms);
    }
}

bool trace_on()
{
    return s_sw.trace.on() || ps3_log_verbose();
}

// The picture item of a described picture (256 bytes, zeros where unwritten).
void write_item(uint32_t item, const vdec_picture& p, bool backend)
{
    uint8_t b[CELL_VDEC_ITEM_STRIDE] = {};
    vm_put_be32(b + 0x00, p.codec_type);
    vm_put_be32(b + 0x04, p.au.addr);
    vm_put_be32(b + 0x08, p.au.size);
    b[0x0C] = 1;
    vm_put_be64(b + 0x10, p.au.pts);
    // All ones, the value that on_picture reads as no time; the same goes for the word after the
    // dts.
    vm_put_be64(b + 0x18, ~uint64_t{0});
    vm_put_be64(b + 0x20, p.au.dts);
    vm_put_be64(b + 0x28, ~uint64_t{0});
    vm_put_be64(b + 0x30, p.au.user_data);
    // The guest address of this item's own second half, where the codec's part begins with the
    // size as two big-endian 16-bit values.
    vm_put_be32(b + 0x48, item + 0x80);
    b[0x80] = static_cast<uint8_t>(p.width >> 8);
    b[0x81] = static_cast<uint8_t>(p.width);
    b[0x82] = static_cast<uint8_t>(p.height >> 8);
    b[0x83] = static_cast<uint8_t>(p.height);
    // Only a real back end fills these bytes; a black picture leaves them zero. Values 1 to 3 of
    // `p` become 0 to 2 here, and anything else becomes 3.
    if (backend && p.codec_type == VDEC_CODEC_AVC) {
        b[0x84] = static_cast<uint8_t>(p.p >= 1 && p.p <= 3 ? p.p - 1 : 3);
        b[0x85] = 3;
        b[0x86] = p.p == 1 && p.q != 0 ? 1 : 0;
    } else if (backend && p.codec_type == VDEC_CODEC_MPEG2) {
        // An exact 16:9 test in whole numbers: 1280x720 gives 11520 on both sides and so 3, while
        // 720x480 gives 6480 against 7680 and so 2.
        b[0x84] = uint64_t{p.width} * 9 == uint64_t{p.height} * 16 ? 3 : 2;
        b[0x85] = static_cast<uint8_t>(vdec_frame_rate_code(p.duration));
        b[0x86] = 1;
        b[0x92] = static_cast<uint8_t>(p.p >= 1 && p.p <= 3 ? p.p : 0);
    }
    vm_rt_checked_store_bytes(item, b, sizeof b);
}

// Each handle has one fixed item in guest memory, so the next GetPicItem on that handle overwrites
// the last. The handle must already be checked, as 0 would wrap.
uint32_t item_ea(uint32_t handle)
{
    return ppu_hle_inject_base + CELL_VDEC_ITEM_AREA + (handle - 1) * CELL_VDEC_ITEM_STRIDE;
}

struct picture_format {
    uint32_t type, matrix;
    uint8_t alpha;
};

// GetPicture and GetPictureExt, the alpha at `alpha_at` of the format record.
uint64_t get_picture(uint64_t handle, uint32_t format_ea, uint32_t out, uint32_t alpha_at)
{
    if (format_ea == 0)
        return CELL_VDEC_ERROR_ARG;
    // The alpha is the top byte of its word, which is the first byte at that guest address.
    const picture_format f{vm_checked_load32(format_ea), vm_checked_load32(format_ea + 4),
                           static_cast<uint8_t>(vm_checked_load32(format_ea + alpha_at) >> 24)};
    vdec_picture p;
    bool backend;
    uint32_t au_count;
    {
        vdec_lock_guard g;
        vdec_decoder* d = open_decoder(handle);
        if (!d)
            return CELL_VDEC_ERROR_ARG;
        backend = d->backend != nullptr;
        au_count = d->au_count;
        if (backend) {
            if (d->pic_count == 0)
                return CELL_VDEC_ERROR_EMPTY;
            // The pixels pass to the local copy and the entry is cleared, so the slow conversion
            // can run without the lock and neither a Close nor a full queue can free them
            // underneath it.
            p = d->queue[d->pic_head];
            d->queue[d->pic_head] = vdec_picture{};
            d->pic_head = (d->pic_head + 1) % CELL_VDEC_QUEUE;
            --d->pic_count;
        } else {
            if (!d->pic_ready)
                return CELL_VDEC_ERROR_EMPTY;
            d->pic_ready = false;
            p = d->current;
        }
    }
    if (backend && s_sw.piclog.on()) {
        const uint32_t n = __atomic_add_fetch(&s_lib.pictures_taken, 1, __ATOMIC_RELAXED);
        // The count runs over all decoders. With 100 AUs sent, the last test logs from picture 97
        // on.
        if (n <= 16 || n % 1000 == 0 || au_count < n + 4)
            host_log(k_log_cell_vdec, "GetPicture #%u (AUs %u) %ux%u type=%u matrix=%u alpha=%u -> 0x%08X\n", n,
                     au_count, p.width, p.height, f.type, f.matrix, f.alpha, out);
    }
    bool stored = true;
    // An `out` of 0 drops the picture: it has left the queue, nothing is stored and the call
    // succeeds.
    if (out != 0)
        stored = backend ? vdec_store_picture(out, p.pixels, p.width, p.height, f.type, f.matrix, f.alpha)
                         : vdec_store_black(out, f.type, p.width, p.height, f.alpha);
    // Reached whether or not the store worked, so a refused picture is used up as well. For a
    // black picture the pointer is null and this does nothing.
    std::free(p.pixels);
    // A picture that does not fit where the title asked is refused, nothing written.
    return stored ? 0 : CELL_VDEC_ERROR_ARG;
}

} // namespace

// Finds the nearest entry in a table of frame durations and returns its place counted from 1. 3003
// gives 4; 3001 is 2 away from 3003 but 1 away from 3000 and gives 5.
uint32_t vdec_frame_rate_code(uint32_t d)
{
    if (d == 0)
        return 4;
    static constexpr uint32_t k_ticks[8] = {3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
    uint32_t best = 0;
    uint64_t best_gap = ~uint64_t{0};
    for (uint32_t k = 0; k < 8; ++k) {
        // The smaller is taken from the larger, as an unsigned difference the other way would wrap
        // to a huge gap.
        const uint64_t gap = d > k_ticks[k] ? d - k_ticks[k] : k_ticks[k] - d;
        // A strict comparison leaves a tie with the earlier entry: 1501 lies 1 from both 1502 and
        // 1500 and gives 7.
        if (gap < best_gap) {
            best_gap = gap;
            best = k;
        }
    }
    return best + 1;
}

// Gives the same answer for every codec: the type record is checked for null but not read. The
// whole 16-byte result is checked before the first store, so a bad address gets nothing written.
MEDIA_HANDLER(cellVdecQueryAttr)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    const uint32_t type = lo32(r3), attr = lo32(r4);
    if (type == 0 || attr == 0 || !vm_span(attr, 16))
        return CELL_VDEC_ERROR_ARG;
    vm_rt_checked32(attr, 0x100000);
    const uint8_t depth = 4;
    vm_rt_checked_store_bytes(attr + 4, &depth, 1);
    vm_rt_checked32(attr + 8, 0x10000);
    vm_rt_checked32(attr + 12, 0);
    return 0;
}

MEDIA_HANDLER(cellVdecQueryAttrEx)
{
    return cellVdecQueryAttr(r3, r4, r5, r6, r7, r8, r9, r10);
}

MEDIA_HANDLER(cellVdecOpen)
{
    MEDIA_UNUSED(r4, r7, r8, r9, r10);
    const uint32_t type_ea = lo32(r3), cb_ea = lo32(r5), handle_ea = lo32(r6);
    const uint32_t codec = type_ea ? vm_checked_load32(type_ea) : 0;
    host_log(k_log_cell_vdec, "Open(codecType=%u)\n", codec);
    if (type_ea == 0 || handle_ea == 0 || !vm_span(handle_ea, 4))
        return CELL_VDEC_ERROR_ARG;
    // The callback record is optional; without it the function is 0 and notify stays silent.
    const uint32_t cb_func = cb_ea ? vm_checked_load32(cb_ea) : 0, cb_arg = cb_ea ? vm_checked_load32(cb_ea + 4) : 0;
    uint32_t h = 1;
    bool with_backend;
    {
        // The record is picked and claimed under the lock: two threads never take one.
        vdec_lock_guard g;
        while (h <= CELL_VDEC_DECODERS && s_lib.dec[h - 1].in_use)
            ++h;
        if (h > CELL_VDEC_DECODERS)
            return CELL_VDEC_ERROR_BUSY;
        vdec_decoder& d = s_lib.dec[h - 1];
        // Clears all that the previous user of the record left, such as the size hint and the
        // counters.
        d = vdec_decoder{};
        d.in_use = true;
        d.codec_type = codec;
        d.cb_func = cb_func;
        d.cb_arg = cb_arg;
        d.ops = s_lib.ops;
        // Null is not a failure: the decoder opens all the same and hands out black pictures.
        d.backend = d.ops->open(codec);
        d.generation = ++s_lib.generations;
        with_backend = d.backend != nullptr;
    }
    vm_rt_checked32(handle_ea, h);
    host_log(k_log_cell_vdec, "Open -> handle=%u\n", h);
    if (with_backend) {
        host_log(k_log_cell_vdec, "decoding with libavcodec\n");
        // Test and creation share one hold of the lock, so two Opens at once start a single idle
        // thread. It starts with the first decoder that has a back end.
        vdec_lock_guard g;
        if (!s_lib.idle_thread) {
            host_thread_options opt;
            opt.name = "vdec idle";
            s_lib.idle_stop.store(false, std::memory_order_release);
            s_lib.idle_thread = host_thread_create(idle_thread, nullptr, opt);
        }
    }
    return 0;
}

MEDIA_HANDLER(cellVdecOpenEx)
{
    return cellVdecOpen(r3, r4, r5, r6, r7, r8, r9, r10);
}

MEDIA_HANDLER(cellVdecClose)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_vdec, "Close(handle=%u)\n", lo32(r3));
    vdec_lock_guard g;
    vdec_decoder* d = open_decoder(r3);
    if (!d)
        return CELL_VDEC_ERROR_ARG;
    if (d->backend) {
        free_queue(*d);
        d->ops->close(d->backend);
        d->backend = nullptr;
    }
    d->in_use = false;
    // A call that is in the middle of its callbacks sees the new generation and stops sending.
    d->generation = ++s_lib.generations;
    return 0;
}

MEDIA_HANDLER(cellVdecStartSeq)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_vdec, "StartSeq(handle=%u)\n", lo32(r3));
    vdec_lock_guard g;
    vdec_decoder* d = open_decoder(r3);
    if (!d)
        return CELL_VDEC_ERROR_ARG;
    d->seq_started = true;
    // Starting a sequence throws away queued pictures and restarts the counts together with the
    // back end. Without a back end only the flag changes, and a picture not yet taken stays.
    if (d->backend) {
        d->ops->reset(d->backend);
        d->next_pts = 0;
        free_queue(*d);
        d->au_count = 0;
        d->pics_made = 0;
        d->last_decode_ms = 0;
        d->drained = false;
    }
    return 0;
}

// Drains the back end under the lock, then sends a PIC_OUT for each picture and SEQ_DONE last. The
// decoder stays open and its queue is kept, so the title can still fetch the pictures afterwards.
MEDIA_HANDLER(cellVdecEndSeq)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_vdec, "EndSeq(handle=%u)\n", lo32(r3));
    const uint32_t h = lo32(r3);
    uint32_t n = 0, cb_func, cb_arg;
    uint64_t generation;
    {
        vdec_lock_guard g;
        vdec_decoder* d = open_decoder(r3);
        if (!d)
            return CELL_VDEC_ERROR_ARG;
        d->seq_started = false;
        if (d->backend) {
            d->ops->drain(d->backend, on_picture, d);
            n = take_new(*d);
        }
        cb_func = d->cb_func;
        cb_arg = d->cb_arg;
        generation = d->generation;
    }
    send_pictures(h, cb_func, cb_arg, generation, n);
    if (still_open(h, generation))
        notify(h, cb_func, cb_arg, CELL_VDEC_MSG_SEQ_DONE);
    return 0;
}

// Takes one AU, sends AU_DONE, then a PIC_OUT for each picture it brought. The lock is released
// around the callbacks, so the decoder is looked up again after each gap and its generation
// compared with the one first seen.
MEDIA_HANDLER(cellVdecDecodeAu)
{
    MEDIA_UNUSED(r4, r6, r7, r8, r9, r10);
    const uint32_t info_ea = lo32(r5);
    if (r3 < 1 || r3 > CELL_VDEC_DECODERS || info_ea == 0)
        return CELL_VDEC_ERROR_ARG;
    const uint32_t h = lo32(r3);
    const uint8_t* info = vm_span(info_ea, 32);
    if (!info)
        return CELL_VDEC_ERROR_ARG;
    vdec_au au{vm_be32_at(info), vm_be32_at(info + 4), vm_be64_at(info + 8), vm_be64_at(info + 16),
               vm_be64_at(info + 24)};
    uint32_t cb_func, cb_arg, codec;
    uint64_t generation;
    bool backend;
    {
        vdec_lock_guard g;
        const vdec_decoder* d = open_decoder(h);
        if (!d)
            return CELL_VDEC_ERROR_ARG;
        cb_func = d->cb_func;
        cb_arg = d->cb_arg;
        codec = d->codec_type;
        generation = d->generation;
        backend = d->backend != nullptr;
    }
    if (trace_on())
        host_log(k_log_cell_vdec, "DecodeAu(handle=%u, addr=0x%X, size=%u, pts=%llu)\n", h, au.addr, au.size,
                 static_cast<unsigned long long>(au.pts));
    // The AU's bytes only through the checked span: an AU outside the guest
    // space is decoded as if empty.
    const uint8_t* bytes = au.size ? vm_span(au.addr, au.size) : nullptr;
    if (backend) {
        {
            vdec_lock_guard g;
            vdec_decoder* d = open_decoder(h);
            if (!d || d->generation != generation)
                return CELL_VDEC_ERROR_ARG;
            // Refused before anything is counted, so the title can take pictures out and send the
            // same AU again.
            if (d->pic_count >= CELL_VDEC_QUEUE_REFUSE)
                return CELL_VDEC_ERROR_BUSY;
            ++d->au_count;
            d->ring[d->au_count % 64] = au;
            d->new_pics = 0;
            if (bytes)
                d->ops->decode(d->backend, bytes, au.size, on_picture, d);
            d->last_decode_ms = host_clock_ms();
            d->drained = false;
        }
        notify(h, cb_func, cb_arg, CELL_VDEC_MSG_AU_DONE);
        uint32_t n;
        {
            vdec_lock_guard g;
            vdec_decoder* d = open_decoder(h);
            // The AU was already accepted when the callback closed the decoder, so the call still
            // succeeds.
            if (!d || d->generation != generation)
                return 0;
            n = take_new(*d);
        }
        send_pictures(h, cb_func, cb_arg, generation, n);
        return 0;
    }
    uint32_t w = 0, ht = 0;
    // The size is read before AU_DONE, after which the title may reuse the AU's memory.
    const bool sized = bytes && vdec_sequence_size(codec, bytes, au.size, &w, &ht);
    notify(h, cb_func, cb_arg, CELL_VDEC_MSG_AU_DONE);
    {
        vdec_lock_guard g;
        vdec_decoder* d = open_decoder(h);
        // Closed (or closed and opened again) by the callback: the AU belonged
        // to a decoder that is gone.
        if (!d || d->generation != generation)
            return 0;
        // An AU in which no size is found keeps the last one, so later pictures have the size of
        // the latest AU that gave one.
        if (sized) {
            d->hint_w = static_cast<uint16_t>(w);
            d->hint_h = static_cast<uint16_t>(ht);
        }
        ++d->au_count;
        // There is room for one picture here: a new AU replaces one that the title has not
        // fetched.
        vdec_picture& p = d->current;
        p = vdec_picture{};
        p.codec_type = d->codec_type;
        p.au = au;
        p.au_number = d->au_count;
        p.width = d->hint_w ? d->hint_w : CELL_VDEC_DEFAULT_WIDTH;
        p.height = d->hint_h ? d->hint_h : CELL_VDEC_DEFAULT_HEIGHT;
        d->pic_ready = true;
    }
    if (still_open(h, generation))
        notify(h, cb_func, cb_arg, CELL_VDEC_MSG_PIC_OUT);
    return 0;
}

MEDIA_HANDLER(cellVdecGetPicItem)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    const uint32_t out = lo32(r4);
    // The range is tested on the full register before it is cut to 32 bits; otherwise 0x100000001
    // would pass as handle 1.
    if (r3 < 1 || r3 > CELL_VDEC_DECODERS || out == 0)
        return CELL_VDEC_ERROR_ARG;
    const uint32_t h = lo32(r3), item = item_ea(h);
    {
        vdec_lock_guard g;
        const vdec_decoder* d = open_decoder(h);
        if (!d)
            return CELL_VDEC_ERROR_ARG;
        if (d->backend) {
            if (d->pic_count == 0)
                return CELL_VDEC_ERROR_EMPTY;
            // The picture is described but stays in the queue, so repeated calls show the same one
            // until GetPicture takes it. Holding the lock keeps the head from being taken while it
            // is read.
            write_item(item, d->queue[d->pic_head], true);
        } else {
            if (!d->pic_ready)
                return CELL_VDEC_ERROR_EMPTY;
            write_item(item, d->current, false);
        }
    }
    return vm_rt_checked32(out, item) ? 0 : CELL_VDEC_ERROR_ARG;
}

MEDIA_HANDLER(cellVdecGetPicture)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return get_picture(r3, lo32(r4), lo32(r5), 8);
}

// The alpha at +12 of the format record; otherwise GetPicture, the black
// picture included: answering 0 with nothing written would have the title
// show a picture it never got.
MEDIA_HANDLER(cellVdecGetPictureExt)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return get_picture(r3, lo32(r4), lo32(r5), 12);
}

MEDIA_HANDLER(cellVdecSetFrameRate)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_vdec, "SetFrameRate(handle=%u, code=%u)\n", lo32(r3), lo32(r4));
    vdec_lock_guard g;
    // Only the handle is checked; the code is logged and not kept, so picture times are
    // unaffected.
    return open_decoder(r3) ? 0 : CELL_VDEC_ERROR_ARG;
}

MEDIA_HANDLER(cellVdecDivxOpen)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    const uint32_t param = lo32(r3), handle_ea = lo32(r4);
    host_log(k_log_cell_vdec_divx, "Open()\n");
    if (handle_ea == 0 || !vm_span(handle_ea, 4))
        return CELL_VDEC_DIVX_ERROR_ARG;
    // Without a parameter record the size is 1920x1080; otherwise it comes from the words at +4
    // and +8.
    const uint32_t w = param ? vm_checked_load32(param + 4) : 1920;
    const uint32_t ht = param ? vm_checked_load32(param + 8) : 1080;
    uint32_t k = 0;
    {
        vdec_lock_guard g;
        while (k < 4 && s_lib.divx[k].in_use)
            ++k;
        if (k == 4)
            return CELL_VDEC_DIVX_ERROR_BUSY;
        s_lib.divx[k] = {true, w, ht};
    }
    // Divx handles run from 0 to 3, unlike those of cellVdecOpen, which start at 1.
    vm_rt_checked32(handle_ea, k);
    return 0;
}

MEDIA_HANDLER(cellVdecDivxClose)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_vdec_divx, "Close(%u)\n", lo32(r3));
    vdec_lock_guard g;
    if (r3 >= 4 || !s_lib.divx[r3].in_use)
        return CELL_VDEC_DIVX_ERROR_ARG;
    s_lib.divx[r3] = {};
    return 0;
}

// Decodes nothing: it zeroes the output buffer and reports the size given at Open. Either address
// may be 0 to leave that part out.
MEDIA_HANDLER(cellVdecDivxDecode)
{
    MEDIA_UNUSED(r4, r5, r9, r10);
    const uint32_t out = lo32(r6), len = lo32(r7), info = lo32(r8);
    divx_slot s;
    {
        vdec_lock_guard g;
        if (r3 >= 4 || !s_lib.divx[r3].in_use)
            return CELL_VDEC_DIVX_ERROR_ARG;
        // Copied under the lock, so the guest memory can be written after it is released.
        s = s_lib.divx[r3];
    }
    if (out != 0 && len != 0 && !vm_block_zero(out, len))
        return CELL_VDEC_DIVX_ERROR_ARG;
    if (info != 0) {
        uint8_t b[32] = {};
        vm_put_be32(b, s.width);
        vm_put_be32(b + 4, s.height);
        if (!vm_rt_checked_store_bytes(info, b, sizeof b))
            return CELL_VDEC_DIVX_ERROR_ARG;
    }
    return 0;
}

MEDIA_HANDLER(cellVdecDivxReset)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    vdec_lock_guard g;
    return r3 < 4 && s_lib.divx[r3].in_use ? 0 : CELL_VDEC_DIVX_ERROR_ARG;
}

void vdec_use_backend_for_tests(const vdec_backend_ops* ops)
{
    vdec_lock_guard g;
    // Null goes back to the built-in back end. Decoders already open keep the one they were opened
    // with.
    s_lib.ops = ops ? ops : &k_vdec_ff_ops;
}

void vdec_idle_sweep_for_tests(uint64_t now_ms, uint64_t idle_ms)
{
    idle_sweep(now_ms, idle_ms);
}

namespace {

void vdec_stop()
{
    host_thread* t;
    {
        vdec_lock_guard g;
        t = s_lib.idle_thread;
        // Taking the pointer out under the lock makes a second stop return early.
        s_lib.idle_thread = nullptr;
    }
    if (!t)
        return;
    s_lib.idle_stop.store(true, std::memory_order_release);
    // The lock must not be held here: idle_sweep takes it, and a join under it could wait for
    // ever. The flag is set first, so the thread leaves its loop after the current pass.
    host_thread_join(t, -1);
    host_thread_close(t);
}

void vdec_reset()
{
    vdec_lock_guard g;
    for (vdec_decoder& d : s_lib.dec) {
        if (d.backend) {
            free_queue(d);
            // Closed through the decoder's own table, which may differ from the library's current
            // one.
            d.ops->close(d.backend);
        }
        d = vdec_decoder{};
    }
    for (divx_slot& s : s_lib.divx)
        s = {};
    s_lib.generations = 0;
    s_lib.ops = &k_vdec_ff_ops;
    s_lib.pictures_taken = 0;
    // Lets the next idle thread run. The old one must have been joined by now, or it would miss
    // the stop and go on looping.
    s_lib.idle_stop.store(false, std::memory_order_release);
}

} // namespace

HOST_STATE_UNIT_STOP(cell_vdec, host_floor::firmware, vdec_stop, vdec_reset);
