// cellAtrac: the RIFF parse, the sixteen track slots and the frame-by-frame
// decode with loops and seeks.
#include "runtime/media/cell_atrac.h"

#include "runtime/host/host_state.h"
#include "runtime/media/media_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// {E923AABF-CB58-4471-A119-FFFA01E4CE62} as the file stores it.
constexpr uint8_t k_at3p_guid[16] = {0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB, 0x71, 0x44,
                                     0xA1, 0x19, 0xFF, 0xFA, 0x01, 0xE4, 0xCE, 0x62};

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 10 08 00
// 00 gives 0x810 = 2064. Each byte is widened to unsigned before its shift, because p[3] << 24
// could overflow a signed int.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Compares exactly four bytes and ignores the literal's terminator; the caller must know that four
// bytes are readable at p.
bool tag_is(const uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

constexpr int64_t k_i32_max = std::numeric_limits<int32_t>::max();

} // namespace

// Walks the chunks from offset 12 up to the data chunk, then turns the collected fact and smpl
// values into decoder positions. Chunks after the data chunk are not looked at. On an error *out
// may be partly filled, so only a result of 0 makes it usable.
uint32_t atrac_parse_riff(const uint8_t* b, uint64_t n, atrac_riff_info* out)
{
    *out = {};
    // -1 means no loop; the handlers test loop_start >= 0 for this.
    out->loop_start = -1;
    out->loop_end = -1;
    // The length test comes first, so that both tag reads stay within the n bytes.
    if (n < 12 || !tag_is(b, "RIFF") || !tag_is(b + 8, "WAVE"))
        return CELL_ATRAC_ERROR_UNKNOWN_FORMAT;
    // 20 is the 12-byte RIFF header plus one 8-byte chunk header.
    if (n < 20)
        return CELL_ATRAC_ERROR_READSIZE_OVER;

    // base is the sample number that the file's loop points are counted from.
    bool have_data = false, have_fact = false, have_loop = false;
    uint32_t total = 0, skip = 0, base = 0, loop_first = 0, loop_last = 0;
    // Offsets and sums in 64 bits: a chunk size near 4 GiB must end the walk,
    // not wrap it back to an earlier chunk.
    for (uint64_t off = 12; off + 8 <= n;) {
        const uint8_t* c = b + off;
        const uint64_t size = le32(c + 4);
        const uint8_t* pay = c + 8;
        if (tag_is(c, "fmt ")) {
            // 48 is the chunk header plus the 40 payload bytes up to the end of the GUID at
            // payload offset 24. The bounds are tested before any of these bytes is read.
            if (off + 48 > n || size < 40 || le16(pay) != 0xFFFE || std::memcmp(pay + 24, k_at3p_guid, 16) != 0)
                return CELL_ATRAC_ERROR_UNKNOWN_FORMAT;
            out->channels = le16(pay + 2);
            out->block_align = le16(pay + 12);
        } else if (tag_is(c, "fact")) {
            if (size >= 8 && off + 16 <= n) {
                have_fact = true;
                total = le32(pay);
                skip = le32(pay + 4);
                // The third word is optional; without it the loop points are taken to count from
                // skip.
                base = size >= 12 && off + 20 <= n ? le32(pay + 8) : skip;
            }
        } else if (tag_is(c, "smpl")) {
            // 60 bytes are the 36-byte sampler header and one 24-byte loop record. The word at 28
            // is the loop count; only the first record is used, its start at 36 + 8 and its end at
            // 36 + 12.
            if (size >= 60 && off + 68 <= n && le32(pay + 28) != 0) {
                have_loop = true;
                loop_first = le32(pay + 44);
                loop_last = le32(pay + 48);
            }
        } else if (tag_is(c, "data")) {
            out->data_offset = static_cast<uint32_t>(off + 8);
            // The size as the file declares it, not cut to n: the data may reach past the bytes
            // given here, and SetData compares the two.
            out->data_size = static_cast<uint32_t>(size);
            have_data = true;
            break;
        }
        // The next header would start at off + 8 + size and needs 8 bytes itself.
        if (off + size + 16 > n)
            break;
        off += 8 + size;
    }
    // A data chunk met before any fmt chunk fails here too, as channels and block_align are still
    // 0. The zero test also protects the division below.
    if (!have_data || out->block_align == 0 || (out->channels != 1 && out->channels != 2))
        return CELL_ATRAC_ERROR_READSIZE_OVER;

    // With a skip of 2048 the first sample is 2048 + 368 = 2416; without a fact chunk it is 368.
    const int64_t first = static_cast<int64_t>(have_fact ? skip : 0) + CELL_ATRAC_FIRST_SAMPLE;
    const int64_t frames = out->data_size / out->block_align;
    // Whole frames only, then cut to the fact chunk's total. 74400 bytes in blocks of 744 are 100
    // frames, or 204800 samples; a total of 200000 with first = 2416 lowers the end to 202416.
    int64_t end = frames * AT3P_FRAME_SAMPLES;
    if (have_fact && static_cast<int64_t>(total) + first < end)
        end = static_cast<int64_t>(total) + first;
    // Positions are 32-bit signed for the title: a track they cannot hold is refused.
    if (first > k_i32_max || end > k_i32_max)
        return CELL_ATRAC_ERROR_READSIZE_OVER;
    out->first_sample = static_cast<int32_t>(first);
    out->end_sample = static_cast<int32_t>(end);
    // Loop points below base would land before the first sample, so they are ignored. With base
    // 2048 and first 2416, a file loop of 4096 to 8191 becomes [4464, 8560): the + 1 turns the
    // inclusive last sample into an exclusive end, which may not pass the track's end.
    if (have_loop && loop_last >= loop_first && loop_first >= base) {
        const int64_t ls = static_cast<int64_t>(loop_first) - base + first;
        const int64_t le = std::min<int64_t>(static_cast<int64_t>(loop_last) - base + first + 1, end);
        // An empty or inverted loop (one past the end, say) is no loop.
        if (ls < le) {
            out->loop_start = static_cast<int32_t>(ls);
            out->loop_end = static_cast<int32_t>(le);
        }
    }
    return 0;
}

namespace {

// One track. `handle` changes only with the table lock and this lock both held, taken in that
// order; the other fields need only this lock. `position` is the next sample to hand out and moves
// freely, while next_frame and held_frame tell what the decoder and `pcm` really hold.
struct atrac_slot {
    std::mutex lock;          // decoding and every field below but `handle` lookups
    uint32_t handle = 0;      // guest address of the title's handle; 0: free
    uint32_t buffer = 0;      // guest address of the file
    atrac_riff_info info{};
    at3p_decoder* decoder = nullptr;
    int32_t position = 0;
    // Jumps back to loop_start still to make: 0 plays on to end_sample, a negative count never
    // runs down.
    int32_t loop_count = 0;
    // The frame the decoder takes next. Frames must go in ascending order, as each one builds on
    // the decoder's history.
    int32_t next_frame = 0;
    // The frame whose samples are in `pcm`; -1 when there is none.
    int32_t held_frame = -1;
    float pcm[2][AT3P_FRAME_SAMPLES] = {};

    // The caller holds the table lock and the slot's lock. `pcm` keeps its old samples, which is
    // harmless because held_frame = -1 forces a decode before they are read.
    void clear()
    {
        delete decoder;
        decoder = nullptr;
        handle = 0;
        buffer = 0;
        info = {};
        position = loop_count = next_frame = 0;
        held_frame = -1;
    }
};

struct atrac_library {
    std::mutex table_lock;   // claims and handle changes (with the slot's own lock)
    atrac_slot slots[CELL_ATRAC_SLOTS];
    // Null selects libavcodec's decoder.
    at3p_open_fn open = nullptr;
};

atrac_library s_lib;

// The slot of `handle`, locked; null when no slot holds it.
atrac_slot* find_locked(uint32_t handle, std::unique_lock<std::mutex>* held)
{
    // 0 marks a free slot, so a search for it would return one.
    if (handle == 0)
        return nullptr;
    // The table lock is kept until the slot's lock is taken, so the handle cannot change between
    // the match and the lock. Afterwards the slot's lock alone is enough, since freeing or reusing
    // a slot needs it too.
    std::lock_guard<std::mutex> table(s_lib.table_lock);
    for (atrac_slot& s : s_lib.slots)
        if (s.handle == handle) {
            *held = std::unique_lock<std::mutex>(s.lock);
            return &s;
        }
    return nullptr;
}

// Declares held_slot and s in the enclosing function and may return from it, so it is used once,
// at function level. The slot stays locked until the handler returns.
#define WITH_SLOT(handle_arg)                                   \
    std::unique_lock<std::mutex> held_slot;                     \
    atrac_slot* s = find_locked(lo32(handle_arg), &held_slot);  \
    if (!s)                                                     \
        return CELL_ATRAC_ERROR_UNSET_DATA

void store32(uint32_t ea, uint32_t v)
{
    vm_rt_checked32(ea, v);
}

void store_s32(uint32_t ea, int32_t v)
{
    vm_rt_checked32(ea, static_cast<uint32_t>(v));
}

uint64_t create_decoder(uint64_t handle)
{
    WITH_SLOT(handle);
    if (s->decoder)
        return CELL_ATRAC_ERROR_DECODER_EXISTS;
    // A copy goes to the opener: whatever is written to it, the slot's block_align, from which
    // frame addresses are computed, stays as parsed.
    uint32_t align = s->info.block_align;
    const at3p_open_fn open = s_lib.open ? s_lib.open : at3p_libavcodec_open;
    s->decoder = open(s->info.channels, &align);
    return s->decoder ? 0 : CELL_ATRAC_ERROR_ALLOCATE;
}

// Decodes frame k into the slot's planes; a frame outside the guest space or
// one the decoder rejects is silence.
void decode_frame(atrac_slot& s, int32_t k)
{
    // Summed in 64 bits so that a large offset leaves the guest space instead of wrapping into it.
    // A buffer at 0x10000000 with data_offset 0x80 and blocks of 744 puts frame 3 at 0x10000938.
    const uint64_t ea = static_cast<uint64_t>(s.buffer) + s.info.data_offset +
                        static_cast<uint64_t>(k) * s.info.block_align;
    const uint8_t* frame = vm_span(ea, s.info.block_align);
    int samples = 0;
    const int rc = frame ? s.decoder->decode(s.pcm[0], s.pcm[1], &samples, frame, s.info.block_align) : -1;
    // A short frame counts as a failure as well, and both planes are cleared so that no
    // half-written samples are heard.
    if (rc < 0 || samples != static_cast<int>(AT3P_FRAME_SAMPLES))
        std::memset(s.pcm, 0, sizeof s.pcm);
}

} // namespace

void cell_atrac_set_decoder_for_tests(at3p_open_fn open)
{
    // Takes effect for decoders created from now on; a slot keeps the one it has.
    s_lib.open = open;
}

CELL_ATRAC_HANDLER(cellAtracSetDataAndGetMemSize)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t handle = lo32(r3), buffer = lo32(r4), in_memory = lo32(r5), work_size = lo32(r7);
    (void)r6;
    if (handle == 0 || buffer == 0)
        return CELL_ATRAC_ERROR_ALLOCATE;
    atrac_riff_info info;
    // The title's count is cut at the end of the guest space.
    const uint64_t readable = std::min<uint64_t>(in_memory, VM_GUEST_SPACE - buffer);
    const uint8_t* bytes = vm_span(buffer, readable);
    const uint32_t rc = bytes ? atrac_parse_riff(bytes, readable, &info) : CELL_ATRAC_ERROR_UNKNOWN_FORMAT;
    if (rc) {
        // Claimed after the parse, so a bad file leaves any old track of the handle alone.
        std::lock_guard<std::mutex> table(s_lib.table_lock);
        bool any = false;
        for (atrac_slot& sl : s_lib.slots)
            any = any || sl.handle == handle || sl.handle == 0;
        // With no slot to take, the answer is ALLOCATE even for a bad file.
        if (!any)
            return CELL_ATRAC_ERROR_ALLOCATE;
        host_log(k_log_cell_atrac_err, "SetData: not an ATRAC3plus file (0x%08X)\n", rc);
        return rc;
    }
    {
        std::lock_guard<std::mutex> table(s_lib.table_lock);
        atrac_slot* slot = nullptr;
        // The handle's own slot is searched for first, in a pass of its own: a free slot may lie
        // before it, and taking that would leave two slots with one handle.
        for (atrac_slot& sl : s_lib.slots)
            if (sl.handle == handle) {
                slot = &sl;
                break;
            }
        for (atrac_slot& sl : s_lib.slots)
            if (!slot && sl.handle == 0)
                slot = &sl;
        if (!slot)
            return CELL_ATRAC_ERROR_ALLOCATE;
        const uint64_t whole = static_cast<uint64_t>(info.data_offset) + info.data_size;
        if (in_memory < whole)
            host_log(k_log_cell_atrac_err,
                     "SetData: %u of %u bytes on memory -- STREAMING is not implemented; this track will decode "
                     "garbage\n",
                     in_memory, static_cast<uint32_t>(whole));
        // Waits for a decode running on this slot before clear() deletes its decoder.
        std::lock_guard<std::mutex> sl(slot->lock);
        slot->clear();
        slot->handle = handle;
        slot->buffer = buffer;
        slot->info = info;
        // Play starts past the decoder delay and the file's skip. clear() has left loop_count at
        // 0, so no loop is played until SetLoopNum asks for it.
        slot->position = info.first_sample;
    }
    if (work_size)
        store32(work_size, 4096);
    // Uses the local info, since the slot is no longer locked here.
    host_log(k_log_cell_atrac_err, "SetData handle=0x%08X ch=%u frames=%u first=%d end=%d loop=[%d,%d)\n", handle,
             info.channels, info.data_size / info.block_align, info.first_sample, info.end_sample, info.loop_start,
             info.loop_end);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracCreateDecoder)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return create_decoder(r3);
}

CELL_ATRAC_HANDLER(cellAtracCreateDecoderExt)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return create_decoder(r3);
}

// Frees the whole slot, not just its decoder: the title must set the data again before it can use
// this handle.
CELL_ATRAC_HANDLER(cellAtracDeleteDecoder)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // Under the table lock too: the handle changes.
    std::lock_guard<std::mutex> table(s_lib.table_lock);
    const uint32_t handle = lo32(r3);
    for (atrac_slot& s : s_lib.slots)
        if (handle && s.handle == handle) {
            std::lock_guard<std::mutex> sl(s.lock);
            s.clear();
            return 0;
        }
    return CELL_ATRAC_ERROR_UNSET_DATA;
}

// Hands out at most the rest of one frame per call: settle the limit and a due loop jump, bring
// the decoder to the frame of `position`, copy, then advance.
CELL_ATRAC_HANDLER(cellAtracDecode)
{
    (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r4), count_ea = lo32(r5), finish_ea = lo32(r6), remain_ea = lo32(r7);
    WITH_SLOT(r3);
    if (!s->decoder)
        return CELL_ATRAC_ERROR_NO_DECODER;
    // Zeroed before anything can fail, so the error returns below leave a count of 0.
    if (count_ea)
        store32(count_ea, 0);
    const atrac_riff_info& in = s->info;
    const bool has_loop = in.loop_start >= 0;
    // A lambda because the answer changes when the jump below uses up the last loop: the limit
    // then moves from loop_end to end_sample and the tail is played.
    auto limit_now = [&] { return has_loop && s->loop_count != 0 ? in.loop_end : in.end_sample; };
    int32_t limit = limit_now();
    if (s->position >= limit && has_loop && s->loop_count != 0) {
        // The jump is made by the call after the one that reached loop_end. With loop_count 1 the
        // section is heard twice: once on the way in and once after this jump.
        s->position = in.loop_start;
        if (s->loop_count > 0)
            --s->loop_count;
        limit = limit_now();
    }
    if (s->position >= limit) {
        if (finish_ea)
            store32(finish_ea, 1);
        return CELL_ATRAC_ERROR_ALL_DECODED;
    }
    const int32_t frame = s->position / static_cast<int32_t>(AT3P_FRAME_SAMPLES);
    const int32_t offset = s->position % static_cast<int32_t>(AT3P_FRAME_SAMPLES);
    // Position 2416 is frame 1, offset 368, so this call gives 1680 samples and the next starts at
    // 4096. A limit inside the frame shortens it further.
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(AT3P_FRAME_SAMPLES) - offset, limit - s->position);
    // A jump or seek within the held frame needs no decoding.
    if (frame != s->held_frame) {
        if (frame < s->next_frame) {
            // Backward: the decoder's history belongs to later frames. The frame
            // before the target is decoded again to prime it.
            s->decoder->flush();
            // Frame 5 restarts at 4; frames 1 and 0 restart at 0.
            s->next_frame = frame > 1 ? frame - 1 : 0;
        }
        // A forward seek decodes every frame in between as well, to keep the history unbroken;
        // only the last one remains in `pcm`.
        for (; s->next_frame <= frame; ++s->next_frame)
            decode_frame(*s, s->next_frame);
        s->held_frame = frame;
    }
    const uint32_t channels = in.channels;
    const uint64_t bytes = static_cast<uint64_t>(n) * channels * 4;
    // The whole range is tested before the first sample is written. On failure `position` stays,
    // so the same samples can be asked for again.
    if (vm_span(out, bytes)) {
        for (int32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels; ++c) {
                uint32_t w;
                // Moves the float's bits unchanged into a word. Channels are interleaved: in
                // stereo, sample 5 of channel 1 is word 11, byte 44.
                std::memcpy(&w, &s->pcm[c][offset + i], 4);
                vm_rt::vm_write32(static_cast<uint32_t>(out + (static_cast<uint64_t>(i) * channels + c) * 4), w);
            }
    } else {
        // Samples that would leave the guest space are not handed out.
        return CELL_ATRAC_ERROR_ALLOCATE;
    }
    s->position += n;
    if (count_ea)
        store32(count_ea, static_cast<uint32_t>(n));
    // Stays 0 while a loop jump is still to come, even at the end of the track.
    if (finish_ea)
        store32(finish_ea, (!has_loop || s->loop_count == 0) && s->position >= in.end_sample ? 1 : 0);
    // The same fixed answer as GetRemainFrame; it does not follow `position`.
    if (remain_ea)
        store_s32(remain_ea, -1);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetRemainFrame)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    store_s32(lo32(r4), -1);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetChannel)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    store32(lo32(r4), s->info.channels);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetMaxSample)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    store32(lo32(r4), AT3P_FRAME_SAMPLES);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetNextSample)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    // Only the rest of the current frame, 1680 at position 2416; Decode may give fewer when its
    // limit falls inside the frame.
    store32(lo32(r4), AT3P_FRAME_SAMPLES - static_cast<uint32_t>(s->position) % AT3P_FRAME_SAMPLES);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetSoundInfo)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    const atrac_riff_info& in = s->info;
    const bool has_loop = in.loop_start >= 0;
    // Counted from the title's sample 0, with inclusive ends: a track [2416, 202416) reports
    // 199999, and a loop [4464, 8560) reports 2048 and 6143.
    store_s32(lo32(r4), in.end_sample - in.first_sample - 1);
    store_s32(lo32(r5), has_loop ? in.loop_start - in.first_sample : -1);
    store_s32(lo32(r6), has_loop ? in.loop_end - in.first_sample - 1 : -1);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetNextDecodePosition)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    if (s->position >= s->info.end_sample)
        return CELL_ATRAC_ERROR_ALL_DECODED;
    store_s32(lo32(r4), s->position - s->info.first_sample);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetBitrate)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    // Bytes per frame x 8 x 48000 / 2048 / 1000, which is kbit/s at 48 kHz; a block of 744 gives
    // 139, the fraction cut.
    store32(lo32(r4), s->info.block_align * 384000u / 2048000u);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracGetLoopInfo)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    store_s32(lo32(r4), s->loop_count);
    store32(lo32(r5), s->info.loop_start >= 0 ? 1 : 0);
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracSetLoopNum)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    const int32_t count = static_cast<int32_t>(lo32(r4));
    // 0 is accepted without a loop, as it asks for none.
    if (count != 0 && s->info.loop_start < 0)
        return CELL_ATRAC_ERROR_NO_LOOP;
    s->loop_count = count;
    return 0;
}

CELL_ATRAC_HANDLER(cellAtracResetPlayPosition)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    WITH_SLOT(r3);
    // In 64 bits: a sample near the ends of the 32-bit range must not wrap into the track.
    const int64_t target = static_cast<int64_t>(static_cast<int32_t>(lo32(r4))) + s->info.first_sample;
    if (target >= s->info.end_sample || target < s->info.first_sample)
        return CELL_ATRAC_ERROR_BAD_POSITION;
    // Only the position moves; the next Decode flushes or rolls the decoder forward as needed.
    // loop_count stays as it was.
    s->position = static_cast<int32_t>(target);
    return 0;
}

namespace {

// Tracks as a fresh process has them: every slot free, libavcodec's decoder.
void atrac_reset()
{
    // Table lock before slot lock, as everywhere, so this cannot deadlock with a handler.
    std::lock_guard<std::mutex> table(s_lib.table_lock);
    for (atrac_slot& s : s_lib.slots) {
        std::lock_guard<std::mutex> sl(s.lock);
        s.clear();
    }
    s_lib.open = nullptr;
}

} // namespace

HOST_STATE_UNIT(cell_atrac, host_floor::firmware, atrac_reset);
