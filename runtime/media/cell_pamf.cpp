// cellPamf: eight readers of PAMF files held in guest memory, read in place.
#include "runtime/media/cell_pamf.h"

#include "runtime/host/host_state.h"
#include "runtime/media/media_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstring>
#include <mutex>

namespace {

// Answers a title's questions about a PAMF file from the file's own bytes, keeping only a small
// record per reader. Initialize checks the file and fills the record; each later call gets a copy
// of it from find and reads the header, stream table and entry point table through that copy
// without holding the lock. The Set calls search the stream table and store the chosen index
// through select, and GetStreamInfo decodes the entry at that index. Initialize must succeed
// first, because a record without a file counts as no reader.
struct pamf_reader {
    uint32_t key = 0;
    bool in_use = false;
    uint32_t file = 0;   // guest address of the file; 0 until an Initialize succeeds
    uint32_t file_size = 0;
    uint32_t data_offset = 0;
    uint32_t data_size = 0;
    // An offset from the start of the file, not a guest address; stream_entry adds the two.
    uint32_t stream_table = 0;
    // One byte in the header, so at most 255, and an index below it fits in current.
    uint8_t stream_count = 0;
    // Back to 0 at each successful Initialize, so GetStreamInfo describes the first stream until a
    // Set call picks another.
    uint8_t current = 0;
};

struct pamf_library {
    // Guards the records, not the file bytes they point to.
    std::mutex lock;
    pamf_reader readers[CELL_PAMF_READERS];
};

pamf_library s_lib;

using lock_t = std::lock_guard<std::mutex>;

// A copy of the reader's record, taken under the lock; false for a reader
// without record or without file.
bool find(uint32_t key, pamf_reader* out)
{
    if (key == 0)
        return false;
    lock_t g(s_lib.lock);
    for (const pamf_reader& r : s_lib.readers)
        if (r.in_use && r.key == key && r.file) {
            *out = r;
            return true;
        }
    return false;
}

// Writes the index to the live record, since a change to find's copy would be lost. The record is
// searched again because the lock was released in between. The index is not checked here: callers
// must have compared it with stream_count.
bool select(uint32_t key, uint8_t index)
{
    lock_t g(s_lib.lock);
    for (pamf_reader& r : s_lib.readers)
        if (r.in_use && r.key == key && r.file) {
            r.current = index;
            return true;
        }
    return false;
}

// The header word at `off` (the header was checked at Initialize).
uint32_t header32(const pamf_reader& r, uint32_t off)
{
    // The sum cannot wrap: the file has at least 44 bytes in the guest space, and the highest
    // offset passed is 40, whose word ends at 44.
    return vm_checked_load32(r.file + off);
}

// The stream entry i, or null when the table puts it outside the guest space.
// The sum is taken in 64 bits: a table offset near 4 GiB does not wrap round
// to the start of the space.
const uint8_t* stream_entry(const pamf_reader& r, uint32_t i)
{
    // With the file at 0x30000000, a table offset of 0x50 and i = 2, the entry starts at
    // 0x30000000 + 0x50 + 48 = 0x30000080.
    return vm_span(static_cast<uint64_t>(r.file) + r.stream_table + static_cast<uint64_t>(i) * CELL_PAMF_STREAM_ENTRY,
                   CELL_PAMF_STREAM_ENTRY);
}

// Entry point i as its raw 8 bytes, or null outside the guest space. The table's offset is not in
// the record; it is read from header word 36 at each call.
const uint8_t* ep_entry(const pamf_reader& r, uint32_t i)
{
    return vm_span(static_cast<uint64_t>(r.file) + header32(r, 36) + static_cast<uint64_t>(i) * CELL_PAMF_EP_ENTRY,
                   CELL_PAMF_EP_ENTRY);
}

// The stream type code of entry i; 0 (no type) when the entry is unreadable.
uint8_t type_code(const pamf_reader& r, uint32_t i)
{
    const uint8_t* e = stream_entry(r, i);
    return e ? e[0] : 0;
}

// Index of the n-th stream of the platform type, -1 when none.
int32_t nth_of_type(const pamf_reader& r, uint64_t type, uint64_t n)
{
    // n counts from 0 and only matching streams advance it. For the codes 1, 3, 1 and type 0, n =
    // 1 passes over entry 0, ignores entry 1 and returns 2.
    uint64_t seen = 0;
    for (uint32_t i = 0; i < r.stream_count; ++i) {
        const int32_t t = pamf_platform_type(type_code(r, i));
        // Only the low byte of the title's type counts. The negative test must stay first: -1 cut
        // to a byte is 255 and would match a title asking for type 255.
        if (t < 0 || static_cast<uint8_t>(t) != static_cast<uint8_t>(type))
            continue;
        if (seen++ == n)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Searches in a copy of the record, then stores the result through select. An unknown reader gets
// the stream error here, not the argument error of the getters.
uint64_t set_with_type(uint64_t reader, uint64_t type, uint64_t n)
{
    pamf_reader r;
    if (!find(lo32(reader), &r))
        return CELL_PAMF_ERROR_STREAM;
    const int32_t i = nth_of_type(r, type, n);
    if (i < 0 || !select(lo32(reader), static_cast<uint8_t>(i)))
        return CELL_PAMF_ERROR_STREAM;
    return 0;
}

// Shared by the start and end time calls, which differ only in the header offset. The 32-bit word
// is widened, so the upper half of the stored 64-bit value is 0.
uint64_t presentation_time(uint64_t reader, uint64_t out, uint32_t off)
{
    pamf_reader r;
    if (lo32(out) == 0 || !find(lo32(reader), &r))
        return CELL_PAMF_ERROR_ARG;
    return vm_rt_checked64(lo32(out), header32(r, off)) ? 0 : CELL_PAMF_ERROR_ARG;
}

} // namespace

int32_t pamf_platform_type(uint8_t code)
{
    // Indexed by the file's code, and not in rising order: code 4 gives 4, code 5 gives 3, code 6
    // gives 5. Code 0 and those above 6 have no type.
    static constexpr int8_t k_types[7] = {-1, 0, 1, 2, 4, 3, 5};
    return code <= 6 ? k_types[code] : -1;
}

uint32_t pamf_audio_channels(uint8_t code)
{
    // Codes above 8 fall back to two channels; within the table, code 1 gives 1, code 6 gives 6
    // and code 8 gives 8.
    static constexpr uint8_t k_channels[9] = {2, 1, 2, 2, 2, 2, 6, 2, 8};
    return code <= 8 ? k_channels[code] : 2;
}

// Finds the record of this key or claims a free one, then checks the file and fills the record,
// all under the lock. A rejected file still leaves its record claimed, and only pamf_reset frees
// records, so a ninth distinct key gets the argument error.
MEDIA_HANDLER(cellPamfReaderInitialize)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t key = lo32(r3), file = lo32(r4), size = lo32(r5);
    pamf_reader* rec = nullptr;
    std::unique_lock<std::mutex> g(s_lib.lock);
    if (key != 0) {
        for (pamf_reader& r : s_lib.readers)
            if (r.in_use && r.key == key) {
                rec = &r;
                break;
            }
        // Skipped when the key already has a record, so initializing a reader again does not use
        // up a second one.
        for (uint32_t i = 0; !rec && i < CELL_PAMF_READERS; ++i)
            if (!s_lib.readers[i].in_use) {
                rec = &s_lib.readers[i];
                *rec = pamf_reader{};
                rec->in_use = true;
                rec->key = key;
            }
    }
    host_log(k_log_cell_pamf, "ReaderInitialize(addr=%p, size=%u)\n",
             reinterpret_cast<void*>(static_cast<uintptr_t>(file)), size);
    // The whole file must lie in the guest space: every later read stays inside it.
    const uint8_t* p = file ? vm_span(file, size) : nullptr;
    if (!rec)
        return CELL_PAMF_ERROR_ARG;
    // A failed Initialize leaves the reader without file, whatever it read before.
    rec->file = 0;
    // Must come before the first header read; the fields below reach up to byte 43.
    if (size < CELL_PAMF_HEADER_SIZE || !p)
        return CELL_PAMF_ERROR_ARG;
    const uint32_t magic = vm_be32_at(p);
    if (std::memcmp(p, "PAMF", 4) != 0) {
        host_log(k_log_cell_pamf, "Invalid PAMF magic: 0x%08X\n", magic);
        return CELL_PAMF_ERROR_MAGIC;
    }
    // From here on find and select accept the record, so this is set only once the magic has
    // matched.
    rec->file = file;
    rec->file_size = size;
    rec->data_offset = vm_be32_at(p + 8);
    rec->data_size = vm_be32_at(p + 12);
    rec->stream_table = vm_be32_at(p + 16);
    rec->stream_count = p[21];
    rec->current = 0;
    // The log lines below use this copy, so the lock need not be held while the stream table is
    // walked.
    const pamf_reader r = *rec;
    g.unlock();
    host_log(k_log_cell_pamf,
             "PAMF v%08X: %u streams, dataOffset=0x%X, dataSize=%u, streamTableOff=0x%X, muxRate=%u\n",
             vm_be32_at(p + 4), r.stream_count, r.data_offset, r.data_size, r.stream_table, vm_be32_at(p + 32));
    for (uint32_t i = 0; i < r.stream_count; ++i) {
        // An unreadable entry is logged as type 0 and channel 0; it does not make Initialize fail.
        const uint8_t* e = stream_entry(r, i);
        const uint8_t code = e ? e[0] : 0;
        host_log(k_log_cell_pamf, "  stream[%u]: rawType=%u (sdk=%d) channel=%u\n", i, code, pamf_platform_type(code),
                 e ? e[1] : 0);
    }
    return 0;
}

MEDIA_HANDLER(cellPamfReaderGetPresentationStartTime)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    return presentation_time(r3, r4, 24);
}

MEDIA_HANDLER(cellPamfReaderGetPresentationEndTime)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    return presentation_time(r3, r4, 28);
}

MEDIA_HANDLER(cellPamfReaderGetMuxRateBound)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    pamf_reader r;
    // The result is the value itself, so an unknown reader reads as 0 and not as an error code.
    return find(lo32(r3), &r) ? header32(r, 32) : 0;
}

MEDIA_HANDLER(cellPamfReaderGetNumberOfStreams)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    pamf_reader r;
    // Count and error share the result; a count of at most 255 cannot be mistaken for an error
    // code.
    return find(lo32(r3), &r) ? r.stream_count : CELL_PAMF_ERROR_ARG;
}

// The count bounds SetStreamWithType's last argument: a result of 2 means that 0 and 1 will find a
// stream.
MEDIA_HANDLER(cellPamfReaderGetNumberOfSpecificStreams)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    pamf_reader r;
    if (!find(lo32(r3), &r))
        return CELL_PAMF_ERROR_ARG;
    uint32_t n = 0;
    for (uint32_t i = 0; i < r.stream_count; ++i) {
        const int32_t t = pamf_platform_type(type_code(r, i));
        n += t >= 0 && static_cast<uint8_t>(t) == static_cast<uint8_t>(r4);
    }
    return n;
}

MEDIA_HANDLER(cellPamfReaderSetStreamWithType)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return set_with_type(r3, r4, lo32(r5));
}

// The channel argument counts streams of the type, as in SetStreamWithType:
// the entries' channel bytes are not compared.
MEDIA_HANDLER(cellPamfReaderSetStreamWithTypeAndChannel)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    return set_with_type(r3, r4, lo32(r5));
}

MEDIA_HANDLER(cellPamfReaderSetStreamWithIndex)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    pamf_reader r;
    // The index is compared in 32 bits before it is cut to a byte; otherwise 256 would become 0
    // and select the first stream.
    if (!find(lo32(r3), &r) || lo32(r4) >= r.stream_count || !select(lo32(r3), static_cast<uint8_t>(r4)))
        return CELL_PAMF_ERROR_STREAM;
    return 0;
}

MEDIA_HANDLER(cellPamfReaderGetStreamIndex)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    pamf_reader r;
    return find(lo32(r3), &r) ? r.current : CELL_PAMF_ERROR_ARG;
}

MEDIA_HANDLER(cellPamfReaderGetStreamInfo)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t out = lo32(r4), out_size = lo32(r5);
    pamf_reader r;
    if (out == 0 || !find(lo32(r3), &r))
        return CELL_PAMF_ERROR_ARG;
    // True for a file without streams, where both are 0.
    if (r.current >= r.stream_count)
        return CELL_PAMF_ERROR_STREAM;
    const uint8_t* e = stream_entry(r, r.current);
    if (!e)
        return CELL_PAMF_ERROR_STREAM;
    // Built here and stored in one go at the end. Bytes that a case leaves unset go out as 0, such
    // as byte 5 for codes 3 and 4.
    uint8_t rec[18] = {};
    uint32_t n = 0;
    switch (e[0]) {
    case 1: {
        // A buffer too small for the record is left untouched, and the call still answers 0.
        if (out_size < 18)
            return 0;
        rec[0] = e[2];
        rec[1] = e[3];
        std::memcpy(rec + 2, e + 14, 4);   // width, height (big-endian as stored)
        std::memcpy(rec + 6, e + 18, 4);
        // The top two bits of byte 4 become two flags, and byte 5 splits into two halves: 0x41
        // gives 4 in rec[12] and 1 in rec[13].
        rec[10] = e[4] >> 7 & 1;
        rec[11] = e[4] >> 6 & 1;
        rec[12] = e[5] >> 4;
        rec[13] = e[5] & 0x0F;
        std::memcpy(rec + 14, e + 6, 4);   // values A and B
        n = 18;
        host_log(k_log_cell_pamf, "AVC info: profile=%u level=%u %ux%u frameRate=%u aspect=%u\n", rec[0], rec[1],
                 vm_be16_at(e + 14), vm_be16_at(e + 16), rec[12], rec[13]);
        break;
    }
    case 3:
    case 4:
    case 5: {
        if (out_size < 8)
            return 0;
        // Only code 1 means 44100; other values are taken as 48000.
        const uint32_t rate = e[12] == 1 ? 44100 : 48000;
        const uint32_t ch = pamf_audio_channels(e[10]);
        vm_put_be32(rec, rate);
        rec[4] = static_cast<uint8_t>(ch);
        n = 8;
        if (e[0] == 5) {
            rec[5] = e[11] == 2 ? 24 : 16;
            host_log(k_log_cell_pamf, "LPCM info: %u ch, %u Hz, %u bits\n", ch, rate, rec[5]);
        } else {
            host_log(k_log_cell_pamf, e[0] == 3 ? "ATRAC3+ info: %u ch, %u Hz\n" : "AC3 info: %u ch, %u Hz\n", ch,
                     rate);
        }
        break;
    }
    // Codes 2 and 6 end here too: they have a platform type and can be selected, but no info
    // record.
    default:
        return CELL_PAMF_ERROR_TYPE;
    }
    return vm_rt_checked_store_bytes(out, rec, n) ? 0 : CELL_PAMF_ERROR_ARG;
}

// Two bytes, the type then the channel. The demultiplexer reads a filter id as
// two words; only its log line depends on the difference.
MEDIA_HANDLER(cellPamfStreamTypeToEsFilterId)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t out = lo32(r5);
    const uint8_t bytes[2] = {static_cast<uint8_t>(r3), static_cast<uint8_t>(r4)};
    if (out == 0 || !vm_rt_checked_store_bytes(out, bytes, 2))
        return CELL_PAMF_ERROR_ARG;
    return 0;
}

MEDIA_HANDLER(cellPamfReaderGetNumberOfEp)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    pamf_reader r;
    if (lo32(r4) == 0 || !find(lo32(r3), &r))
        return CELL_PAMF_ERROR_ARG;
    return vm_rt_checked32(lo32(r4), header32(r, 40)) ? 0 : CELL_PAMF_ERROR_ARG;
}

MEDIA_HANDLER(cellPamfReaderGetEp)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t index = lo32(r4), out = lo32(r5);
    pamf_reader r;
    if (out == 0 || !find(lo32(r3), &r))
        return CELL_PAMF_ERROR_ARG;
    // Valid indices run from 0 to the count less one: with a count of 3, index 3 is refused.
    if (index >= header32(r, 40))
        return CELL_PAMF_ERROR_EP;
    const uint8_t* e = ep_entry(r, index);
    if (!e)
        return CELL_PAMF_ERROR_EP;
    // Entry and destination are both guest memory and may overlap; the local copy makes the store
    // independent of that.
    uint8_t copy[CELL_PAMF_EP_ENTRY];
    std::memcpy(copy, e, sizeof copy);
    return vm_rt_checked_store_bytes(out, copy, sizeof copy) ? 0 : CELL_PAMF_ERROR_ARG;
}

namespace {

void pamf_reset()
{
    lock_t g(s_lib.lock);
    for (pamf_reader& r : s_lib.readers)
        r = pamf_reader{};
}

} // namespace

HOST_STATE_UNIT(cell_pamf, host_floor::firmware, pamf_reset);
