// cellAdec: four decoders answering each AU with silence and the callback
// sequence, and the Atrac3p and Celp8 families.
#include "runtime/media/cell_adec.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/media/media_log.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The count of 8 in the text is kept by `who_lines{8}` in `adec_library`; change both together.
struct adec_switches {
    host_switch who{"ADEC_WHO", host_switch_kind::flag, host_floor::firmware, "off",
                    "the audio decoder's first 8 EndSeq calls log the calling guest thread's link register and id"};
};
HOST_SWITCHES(adec_switches) s_sw;

// One cellAdec handle's record, where the handle is the index into `adec_library::dec`. `in_use`
// gates the rest: Close leaves most fields stale, and the next Open overwrites the whole record.
struct adec_decoder {
    int32_t in_use = 0;
    uint32_t codec_type = 0;
    uint32_t cb_func = 0;
    uint32_t cb_arg = 0;
    int32_t seq_started = 0;
    // Guest addresses of this handle's output item and PCM block. Open derives both from the
    // handle number, so they stay the same each time that handle is opened.
    uint32_t item_ea = 0;
    uint32_t pcm_ea = 0;
    // Set when DecodeAu has filled the block and item, cleared by GetPcm. There is one block per
    // decoder and no queue, so a second DecodeAu before GetPcm overwrites the first result.
    int32_t has_pcm = 0;
    uint32_t pcm_size = 0;
    // Owned through realloc and free by a plain pointer, so `free_au_copy` has to run before a
    // record is overwritten, or the buffer leaks.
    uint8_t* au_copy = nullptr;
    uint32_t au_copy_cap = 0;
    uint64_t generation = 0;   // changes at every Open and Close: a callback's Close or reopen shows
};

// One open handle of the Atrac3p or Celp8 family. It holds only the open parameters, because their
// decode calls write straight into the title's buffer and keep no output here.
struct codec_slot {
    bool in_use = false;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;   // Celp8: the bit rate it was opened with
};

// One lock for the records; never held while a callback runs, so a callback
// may call back into the library on its own thread.
struct adec_library {
    std::mutex lock;
    adec_decoder dec[CELL_ADEC_DECODERS];
    codec_slot atrac3p[8];
    codec_slot celp8[8];
    // Counts over all handles rather than per record: Open clears the record's own copy, so a
    // per-record counter would restart and a reopened decoder could show the old number again.
    uint64_t generations = 0;
    host_log_first notify_lines{4};
    host_log_first pcm_lines{6};
    host_log_first item_lines{6};
    host_log_first who_lines{8};
};

adec_library s_lib;

using lock_t = std::lock_guard<std::mutex>;

void store32(uint32_t ea, uint32_t v)
{
    vm_rt_checked32(ea, v);
}

// The record of an open decoder, or null (under the lock).
adec_decoder* open_decoder(uint64_t handle)
{
    // The full 64-bit register is compared, so a handle with high bits set is refused instead of
    // being cut down to a valid index.
    if (handle >= CELL_ADEC_DECODERS)
        return nullptr;
    adec_decoder& d = s_lib.dec[handle];
    return d.in_use ? &d : nullptr;
}

struct callback {
    uint32_t func = 0, arg = 0;
};

// Sends one message to the title's callback. It must be called with the library lock released,
// since the mutex is not recursive and a callback that calls cellAdec again would deadlock.
void notify(uint32_t handle, const callback& cb, uint32_t msg, uint32_t data)
{
    // Logged before the test below, so a message that cannot be delivered still leaves a line,
    // with cb=0 or caller=0 showing why.
    if (s_lib.notify_lines.take())
        host_log(k_log_cell_adec, "notify h=%u msg=%u data=0x%X cb=0x%08X arg=0x%08X caller=%d\n", handle, msg, data,
                 cb.func, cb.arg, g_ps3_guest_caller ? 1 : 0);
    if (cb.func == 0 || !g_ps3_guest_caller)
        return;
    // The AU-done data is an address and is sign-extended to 64 bits: 0xD0001000 is passed as
    // 0xFFFFFFFFD0001000. Other messages are zero-extended.
    const uint64_t d = msg == CELL_ADEC_MSG_AU_DONE ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(data)))
                                                    : data;
    g_ps3_guest_caller(cb.func, handle, msg, d, cb.arg, 0, 0, 0, 0);
}

void free_au_copy(adec_decoder& d)
{
    std::free(d.au_copy);
    d.au_copy = nullptr;
    d.au_copy_cap = 0;
}

} // namespace

// Works out the PCM block size from an AC-3 frame header: channel count, plus one for the
// low-frequency channel, times 6144 bytes. A missing, short or unrecognised header gives 12288,
// the size for two channels. The largest result is 6 * 6144 = 36864, which the PCM stride between
// decoders has to hold.
uint32_t adec_ac3_pcm_size(const uint8_t* au, uint64_t n)
{
    constexpr uint32_t k_default = 12288;
    // Eight bytes are needed because the code below reads up to `au[7]`. The stream version is the
    // top five bits of byte 5, so a value above 87 (10 * 8 + 7) means version 11 or later.
    if (!au || n < 8 || au[0] != 0x0B || au[1] != 0x77 || au[5] > 87)
        return k_default;
    static constexpr uint32_t k_full_bandwidth[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    const uint32_t acmod = au[6] >> 5;
    // Position of the low-frequency flag, counted from the top bit of byte 6. It starts after the
    // three `acmod` bits and moves on by two for each optional mix or surround field that this
    // `acmod` brings.
    uint32_t bit = 3;
    if ((acmod & 1) && acmod != 1)
        bit += 2;
    if (acmod >= 4)
        bit += 2;
    if (acmod == 2)
        bit += 2;
    const uint32_t word = static_cast<uint32_t>(au[6]) << 8 | au[7];
    // Example: `au[6]` = 0xE1 gives `acmod` 7, so `bit` is 3 + 2 + 2 = 7 and the shift is 8. The
    // flag is then the lowest bit of 0xE1, which is 1, and 5 + 1 channels give 36864 bytes.
    const uint32_t lfeon = (word >> (15 - bit)) & 1;
    const uint32_t channels = k_full_bandwidth[acmod] + lfeon;
    return channels ? channels * 6144 : k_default;
}

// The codec type is only tested for null and never read, so each type gets the same three
// attribute words.
CELL_ADEC_HANDLER(cellAdecQueryAttr)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t type = lo32(r3), attr = lo32(r4);
    if (type == 0 || attr == 0)
        return CELL_ADEC_ERROR_ARG;
    store32(attr, 0x40000);
    store32(attr + 4, 0x10000);
    store32(attr + 8, 0);
    return 0;
}

// Takes the lowest free record and returns its index as the handle. r4 is ignored: the item and
// PCM block lie in the runtime's own injected area, not in memory the title passes.
CELL_ADEC_HANDLER(cellAdecOpen)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t type_ea = lo32(r3), cb_ea = lo32(r5), handle_ea = lo32(r6);
    (void)r4;
    const uint32_t codec = type_ea ? vm_checked_load32(type_ea) : 0;
    host_log(k_log_cell_adec, "Open(codecType=%u, cb=0x%08X, handle=0x%08X)\n", codec, cb_ea, handle_ea);
    // A handle word the title could not receive opens nothing.
    if (type_ea == 0 || handle_ea == 0 || !vm_span(handle_ea, 4))
        return CELL_ADEC_ERROR_ARG;
    uint32_t h = 0, item = 0, pcm = 0;
    {
        lock_t g(s_lib.lock);
        while (h < CELL_ADEC_DECODERS && s_lib.dec[h].in_use)
            ++h;
        if (h == CELL_ADEC_DECODERS)
            return CELL_ADEC_ERROR_BUSY;
        adec_decoder& d = s_lib.dec[h];
        // Has to come before the assignment, which would otherwise drop the pointer to a buffer
        // still allocated.
        free_au_copy(d);
        d = adec_decoder{};
        d.in_use = 1;
        d.codec_type = codec;
        // The callback record is two words, function then argument. Without one, `cb_func` stays 0
        // and `notify` sends nothing for this handle.
        if (cb_ea) {
            d.cb_func = vm_checked_load32(cb_ea);
            d.cb_arg = vm_checked_load32(cb_ea + 4);
        }
        d.item_ea = item = ppu_hle_inject_base + CELL_ADEC_ITEM_AREA + h * CELL_ADEC_ITEM_STRIDE;
        d.pcm_ea = pcm = ppu_hle_inject_base + CELL_ADEC_PCM_AREA + h * CELL_ADEC_PCM_STRIDE;
        d.generation = ++s_lib.generations;
    }
    store32(handle_ea, h);
    host_log(k_log_cell_adec, "Open -> handle=%u item=0x%08X pcm=0x%08X%s\n", h, item, pcm, "");
    return 0;
}

CELL_ADEC_HANDLER(cellAdecClose)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_adec, "Close(handle=%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    adec_decoder* d = open_decoder(r3);
    if (!d)
        return CELL_ADEC_ERROR_ARG;
    free_au_copy(*d);
    d->in_use = 0;
    // A DecodeAu waiting in its AU-done callback compares this number afterwards, and so notices
    // the close even when the handle has been opened again meanwhile.
    d->generation = ++s_lib.generations;
    return 0;
}

CELL_ADEC_HANDLER(cellAdecStartSeq)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_adec, "StartSeq(handle=%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    adec_decoder* d = open_decoder(r3);
    if (!d)
        return CELL_ADEC_ERROR_ARG;
    d->seq_started = 1;
    return 0;
}

CELL_ADEC_HANDLER(cellAdecEndSeq)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // The switch is tested first, so calls made while it is off do not use up the eight lines.
    if (s_sw.who.on() && s_lib.who_lines.take()) {
        const ppu_context* ctx = g_active_ctx;
        host_log(k_log_cell_adec, "EndSeq from guest lr=0x%08X tid=%llu\n", ctx ? lo32(ctx->lr) : 0,
                 static_cast<unsigned long long>(ctx ? ctx->tid : 0));
    }
    host_log(k_log_cell_adec, "EndSeq(handle=%u)\n", lo32(r3));
    callback cb;
    {
        lock_t g(s_lib.lock);
        adec_decoder* d = open_decoder(r3);
        if (!d)
            return CELL_ADEC_ERROR_ARG;
        d->seq_started = 0;
        // Copied while the lock is held, because `notify` runs after its release, when another
        // thread may already have closed or reopened the record.
        cb = {d->cb_func, d->cb_arg};
    }
    notify(lo32(r3), cb, CELL_ADEC_MSG_SEQ_DONE, 0);
    return 0;
}

// Runs in three steps: under the lock it sizes the output, without the lock it sends AU-done, and
// under the lock again it writes the silent block and item before sending PCM-out. The record is
// looked up afresh in the third step because the callback may have changed it. Both messages are
// sent before the call returns.
CELL_ADEC_HANDLER(cellAdecDecodeAu)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t info_ea = lo32(r4);
    if (r3 >= CELL_ADEC_DECODERS || info_ea == 0)
        return CELL_ADEC_ERROR_ARG;
    const uint32_t h = lo32(r3);
    uint8_t info[24];
    const uint8_t* info_p = vm_span(info_ea, sizeof info);
    if (!info_p)
        return CELL_ADEC_ERROR_ARG;
    // Taken to host memory before any callback, so the item built later carries the words as they
    // were at the call, even if the title reuses its record in the callback.
    std::memcpy(info, info_p, sizeof info);
    const uint32_t au_ea = vm_be32_at(info), au_size = vm_be32_at(info + 4);
    callback cb;
    uint64_t generation;
    // Block size for codecs other than AC-3. An AC-3 unit that cannot be read or copied gets 12288
    // from `adec_ac3_pcm_size` instead.
    uint32_t n = 8192;
    {
        lock_t g(s_lib.lock);
        adec_decoder* d = open_decoder(h);
        if (!d)
            return CELL_ADEC_ERROR_ARG;
        host_log(k_log_cell_adec, "DecodeAu(handle=%u, addr=0x%X, size=%u)\n", h, au_ea, au_size);
        if (d->codec_type == CELL_ADEC_CODEC_AC3) {
            const uint8_t* au = au_ea && au_size >= 1 && au_size <= 65536 ? vm_span(au_ea, au_size) : nullptr;
            bool copied = false;
            if (au) {
                if (d->au_copy_cap < au_size) {
                    // A failed realloc leaves the old buffer valid, so pointer and capacity change
                    // only on success. The capacity test below then fails and the unit is treated
                    // as unreadable.
                    if (void* grown = std::realloc(d->au_copy, au_size)) {
                        d->au_copy = static_cast<uint8_t*>(grown);
                        d->au_copy_cap = au_size;
                    }
                }
                if (d->au_copy_cap >= au_size) {
                    std::memcpy(d->au_copy, au, au_size);
                    copied = true;
                }
            }
            // The header is read before the AU-done callback, which may close
            // the decoder (freeing the copy) or reopen it.
            n = adec_ac3_pcm_size(copied ? d->au_copy : nullptr, copied ? au_size : 0);
        }
        cb = {d->cb_func, d->cb_arg};
        generation = d->generation;
    }
    notify(h, cb, CELL_ADEC_MSG_AU_DONE, info_ea);
    uint32_t item, pcm;
    {
        lock_t g(s_lib.lock);
        adec_decoder* d = open_decoder(h);
        // Closed or reopened by the callback: the AU belonged to a decoder that
        // is gone, so no block or item is made for it and no PCM out is sent.
        if (!d || d->generation != generation)
            return 0;
        item = d->item_ea;
        pcm = d->pcm_ea;
        // The decoded result is silence: `n` zero bytes, whatever the unit contained.
        vm_block_zero(pcm, n);
        d->pcm_size = n;
        store32(item + 0x00, h);
        store32(item + 0x04, 0);
        store32(item + 0x08, pcm);
        store32(item + 0x0C, n);
        // The 64-byte block after the item is cleared before its size word at 0x54 is stored; the
        // other order would wipe that word. The item points to this block from 0x10.
        vm_block_zero(item + 0x40, 64);
        store32(item + 0x54, n);
        store32(item + 0x10, item + 0x40);
        // The six saved words of the title's AU record go to item offsets 0x18 to 0x2C.
        for (uint32_t k = 0; k < 6; ++k)
            store32(item + 0x18 + 4 * k, vm_be32_at(info + 4 * k));
        // Set before the PCM-out message, so the callback can fetch the item and the PCM straight
        // away.
        d->has_pcm = 1;
    }
    notify(h, cb, CELL_ADEC_MSG_PCM_OUT, 0);
    return 0;
}

CELL_ADEC_HANDLER(cellAdecGetPcm)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r4);
    if (s_lib.pcm_lines.take())
        host_log(k_log_cell_adec, "GetPcm(handle=%u out=0x%08X)\n", lo32(r3), out);
    lock_t g(s_lib.lock);
    adec_decoder* d = open_decoder(r3);
    if (!d)
        return CELL_ADEC_ERROR_ARG;
    if (!d->has_pcm)
        return CELL_ADEC_ERROR_EMPTY;
    if (out && d->pcm_size) {
        if (const uint8_t* src = vm_span(d->pcm_ea, d->pcm_size))
            vm_block_store(out, src, d->pcm_size);
    }
    // The block counts as taken even when `out` is 0, and the next GetPcm or GetPcmItem reports
    // empty until another unit is decoded.
    d->has_pcm = 0;
    return 0;
}

// Hands out the item's address without consuming it. A title therefore calls this before GetPcm,
// which clears `has_pcm`.
CELL_ADEC_HANDLER(cellAdecGetPcmItem)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r4);
    lock_t g(s_lib.lock);
    if (s_lib.item_lines.take())
        host_log(k_log_cell_adec, "GetPcmItem(handle=%u out=0x%08X hasPcm=%d)\n", lo32(r3), out,
                 r3 < CELL_ADEC_DECODERS ? s_lib.dec[r3].has_pcm : -1);
    adec_decoder* d = open_decoder(r3);
    if (!d)
        return CELL_ADEC_ERROR_ARG;
    if (!d->has_pcm)
        return CELL_ADEC_ERROR_EMPTY;
    if (out)
        store32(out, d->item_ea);
    return 0;
}

// ---- the Atrac3p and Celp8 families ----

namespace {

// Looks up an open handle of either family; the caller holds the lock.
codec_slot* family_slot(codec_slot (&slots)[8], uint64_t handle)
{
    return handle < 8 && slots[handle].in_use ? &slots[handle] : nullptr;
}

// The lowest free slot, taken; -1 when none.
int32_t family_take(codec_slot (&slots)[8], uint32_t channels, uint32_t rate)
{
    for (int32_t k = 0; k < 8; ++k)
        if (!slots[k].in_use) {
            slots[k] = {true, channels, rate};
            return k;
        }
    return -1;
}

// The two constants agree with the decode call: 2048 * 16 / 8 = 4096, the bytes it clears per
// channel.
void atrac3p_info(uint32_t ea, const codec_slot& s)
{
    store32(ea, s.channels);
    store32(ea + 4, s.sample_rate);
    store32(ea + 8, 2048);
    store32(ea + 12, 16);
}

} // namespace

CELL_ADEC_HANDLER(cellAdecAtrac3pOpen)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t param = lo32(r3), handle_ea = lo32(r4);
    host_log(k_log_cell_adec_atrac3p, "Open()\n");
    if (handle_ea == 0 || !vm_span(handle_ea, 4))
        return CELL_ADEC_ATRAC3P_ERROR_ARG;
    // Without a parameter record the slot gets 2 channels at 48000. A title's own count is stored
    // unchecked here; the decode call tests the size it leads to.
    const uint32_t channels = param ? vm_checked_load32(param) : 2;
    const uint32_t rate = param ? vm_checked_load32(param + 4) : 48000;
    int32_t k;
    {
        lock_t g(s_lib.lock);
        k = family_take(s_lib.atrac3p, channels, rate);
    }
    if (k < 0)
        return CELL_ADEC_ATRAC3P_ERROR_BUSY;
    store32(handle_ea, static_cast<uint32_t>(k));
    return 0;
}

CELL_ADEC_HANDLER(cellAdecAtrac3pClose)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_adec_atrac3p, "Close(%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    codec_slot* s = family_slot(s_lib.atrac3p, r3);
    if (!s)
        return CELL_ADEC_ATRAC3P_ERROR_ARG;
    *s = {};
    return 0;
}

// Answers a frame with silence. The input in r4 and r5 is not looked at, and the stream
// information is written only after the output block has been cleared.
CELL_ADEC_HANDLER(cellAdecAtrac3pDecode)
{
    (void)r4, (void)r5, (void)r9, (void)r10;
    const uint32_t out = lo32(r6), out_size = lo32(r7), info_ea = lo32(r8);
    codec_slot s;
    {
        lock_t g(s_lib.lock);
        const codec_slot* p = family_slot(s_lib.atrac3p, r3);
        if (!p)
            return CELL_ADEC_ATRAC3P_ERROR_ARG;
        s = *p;
    }
    // The channel count is the title's: the block size in 64 bits, and checked.
    const uint64_t bytes = static_cast<uint64_t>(s.channels) * 4096;
    if (out == 0 || out_size < bytes || !vm_block_zero(out, bytes))
        return CELL_ADEC_ATRAC3P_ERROR_ARG;
    if (info_ea)
        atrac3p_info(info_ea, s);
    return 0;
}

// No decoding history is kept for a slot, so a reset only has to check the handle.
CELL_ADEC_HANDLER(cellAdecAtrac3pReset)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    lock_t g(s_lib.lock);
    return family_slot(s_lib.atrac3p, r3) ? 0 : CELL_ADEC_ATRAC3P_ERROR_ARG;
}

CELL_ADEC_HANDLER(cellAdecAtrac3pGetPcmInfo)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t info_ea = lo32(r4);
    codec_slot s;
    {
        lock_t g(s_lib.lock);
        const codec_slot* p = family_slot(s_lib.atrac3p, r3);
        if (!p || info_ea == 0)
            return CELL_ADEC_ATRAC3P_ERROR_ARG;
        s = *p;
    }
    atrac3p_info(info_ea, s);
    return 0;
}

CELL_ADEC_HANDLER(cellAdecCelp8Open)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t param = lo32(r3), handle_ea = lo32(r4);
    host_log(k_log_cell_adec_celp8, "Open()\n");
    if (handle_ea == 0 || !vm_span(handle_ea, 4))
        return CELL_ADEC_CELP8_ERROR_ARG;
    const uint32_t rate = param ? vm_checked_load32(param) : 6200;
    int32_t k;
    {
        lock_t g(s_lib.lock);
        // Always one channel; the bit rate goes into the `sample_rate` field.
        k = family_take(s_lib.celp8, 1, rate);
    }
    if (k < 0)
        return CELL_ADEC_CELP8_ERROR_BUSY;
    store32(handle_ea, static_cast<uint32_t>(k));
    return 0;
}

CELL_ADEC_HANDLER(cellAdecCelp8Close)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_adec_celp8, "Close(%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    codec_slot* s = family_slot(s_lib.celp8, r3);
    if (!s)
        return CELL_ADEC_CELP8_ERROR_ARG;
    *s = {};
    return 0;
}

CELL_ADEC_HANDLER(cellAdecCelp8Decode)
{
    (void)r4, (void)r5, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r6), count_ea = lo32(r7);
    {
        lock_t g(s_lib.lock);
        if (!family_slot(s_lib.celp8, r3))
            return CELL_ADEC_CELP8_ERROR_ARG;
    }
    // 320 zero bytes go with the count of 160 reported below, two bytes for each.
    if (out == 0 || !vm_block_zero(out, 320))
        return CELL_ADEC_CELP8_ERROR_ARG;
    if (count_ea)
        store32(count_ea, 160);
    return 0;
}

CELL_ADEC_HANDLER(cellAdecCelp8Reset)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    lock_t g(s_lib.lock);
    return family_slot(s_lib.celp8, r3) ? 0 : CELL_ADEC_CELP8_ERROR_ARG;
}

namespace {

// Decoders as a fresh process has them: all free, no AU copies, the log limits full.
void adec_reset()
{
    lock_t g(s_lib.lock);
    for (adec_decoder& d : s_lib.dec) {
        // Frees each copy before its record is overwritten, since the fresh record starts with a
        // null pointer.
        free_au_copy(d);
        d = adec_decoder{};
    }
    for (codec_slot& s : s_lib.atrac3p)
        s = {};
    for (codec_slot& s : s_lib.celp8)
        s = {};
    s_lib.generations = 0;
    s_lib.notify_lines.reset();
    s_lib.pcm_lines.reset();
    s_lib.item_lines.reset();
    s_lib.who_lines.reset();
}

} // namespace

HOST_STATE_UNIT(cell_adec, host_floor::firmware, adec_reset);
