// The PAMF reader over files from the kit's PAMF builder: initialisation and
// its records, stream selection, stream information, EP entries, and tables
// that point past the file or past the end of the guest space.
#include "runtime/media/cell_pamf.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/pamf_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reader, the file and the output stand 64 KiB apart, which leaves room for the several
// readers that some tests place above kReader.
constexpr uint32_t kReader = 0x00800000, kFile = 0x00810000, kOut = 0x00820000;

uint64_t call(uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t),
              uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0)
{
    return fn(a, b, c, d, 0, 0, 0, 0);
}

class CellPamf : public GuestMemoryTest {
protected:
    // Places the file at `at` and initialises `reader` over it; Initialize's code.
    uint64_t init(const std::vector<uint8_t>& f, uint32_t reader = kReader, uint32_t at = kFile,
                  std::string* out = nullptr)
    {
        // The size passed to Initialize is that of the vector, so a test shortens the vector to
        // offer a shorter file. The bytes must fit between `at` and the end of the guest space.
        poke_bytes(at, f.data(), f.size());
        uint64_t rc = 0;
        const std::string text = log_capture_run(LOG_CAPTURE_OUT, [&] {
            rc = call(cellPamfReaderInitialize, reader, at, f.size());
        }).out;
        if (out)
            *out = text;
        return rc;
    }
};

TEST_F(CellPamf, InitializeChecksSizeAndMagicAndKeepsTheRecordOfAFailure)
{
    std::vector<uint8_t> f = pamf_builder().bytes();
    ASSERT_EQ(f.size(), 48u);
    // One byte less than a header. This is refused by the size alone, as no file has been placed
    // yet.
    EXPECT_EQ(call(cellPamfReaderInitialize, kReader, kFile, 43), CELL_PAMF_ERROR_ARG);
    EXPECT_EQ(init(std::vector<uint8_t>(f.begin(), f.begin() + 44)), 0u) << "44 bytes are a header";
    EXPECT_EQ(call(cellPamfReaderInitialize, kReader, 0, 48), CELL_PAMF_ERROR_ARG);
    EXPECT_EQ(call(cellPamfReaderInitialize, 0, kFile, 48), CELL_PAMF_ERROR_ARG);
    std::string log;
    EXPECT_EQ(init(pamf_builder().magic("PAMG").bytes(), kReader, kFile, &log), CELL_PAMF_ERROR_MAGIC);
    // The magic is logged as a big-endian word: P, A, M, G are 0x50, 0x41, 0x4D, 0x47.
    EXPECT_EQ(log, "[cellPamf] ReaderInitialize(addr=0x810000, size=48)\n[cellPamf] Invalid PAMF magic: 0x50414D47\n");
    EXPECT_EQ(call(cellPamfReaderGetNumberOfStreams, kReader), CELL_PAMF_ERROR_ARG)
        << "a failed Initialize leaves the reader without file";

    // Eight failing readers keep their records: a ninth gets none, the eight still initialise.
    for (uint32_t k = 1; k < 8; ++k)
        EXPECT_EQ(call(cellPamfReaderInitialize, kReader + 0x100 * k, kFile, 10), CELL_PAMF_ERROR_ARG);
    // The file is good and only the table is full. A record belongs to the reader's guest address,
    // which is why the eight known readers can be initialised again below.
    EXPECT_EQ(init(f, kReader + 0x900), CELL_PAMF_ERROR_ARG);
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(init(f, kReader + 0x100 * k), 0u) << k;
}

TEST_F(CellPamf, HeaderValuesAndTheLogOfTheStreams)
{
    // The sizes in the log follow from this file: 48 bytes of header, three stream entries of 24
    // and two EP entries of 8 make 136, which is 0x88 where the data starts. Three bytes of
    // payload bring it to 139.
    const std::vector<uint8_t> f = pamf_builder().times(1000, 91000).mux_rate(0x1234).avc(1280, 720)
                                       .atrac3plus(2).stream(7, 3).ep(1).ep(2).payload({1, 2, 3}).bytes();
    std::string log;
    ASSERT_EQ(init(f, kReader, kFile, &log), 0u);
    EXPECT_EQ(log, "[cellPamf] ReaderInitialize(addr=0x810000, size=139)\n"
                   "[cellPamf] PAMF v30303431: 3 streams, dataOffset=0x88, dataSize=3, streamTableOff=0x30, "
                   "muxRate=4660\n"
                   "[cellPamf]   stream[0]: rawType=1 (sdk=0) channel=0\n"
                   "[cellPamf]   stream[1]: rawType=3 (sdk=2) channel=0\n"
                   "[cellPamf]   stream[2]: rawType=7 (sdk=-1) channel=3\n");
    EXPECT_EQ(call(cellPamfReaderGetNumberOfStreams, kReader), 3u);
    EXPECT_EQ(call(cellPamfReaderGetMuxRateBound, kReader), 0x1234u);
    // A reader is found by its exact address, so one four bytes further on is unknown.
    EXPECT_EQ(call(cellPamfReaderGetMuxRateBound, kReader + 4), 0u) << "no record: 0, not an error code";
    // The place is filled with ones so that a store of the low 32 bits alone would show in the
    // 64-bit value.
    poke_be64(kOut, ~0ull);
    ASSERT_EQ(call(cellPamfReaderGetPresentationStartTime, kReader, kOut), 0u);
    EXPECT_EQ(peek_be64(kOut), 1000u);
    ASSERT_EQ(call(cellPamfReaderGetPresentationEndTime, kReader, kOut), 0u);
    EXPECT_EQ(peek_be64(kOut), 91000u);
    EXPECT_EQ(call(cellPamfReaderGetPresentationEndTime, kReader, 0), CELL_PAMF_ERROR_ARG);
    ASSERT_EQ(call(cellPamfReaderGetNumberOfEp, kReader, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 2u);
}

TEST_F(CellPamf, StreamSelectionCountsStreamsOfATypeAndIgnoresChannels)
{
    // Streams 0 to 3 have the raw types 1, 3, 3 and 5. The calls below take platform types, where
    // raw 3 is 2 and raw 5 is 3, so type 2 finds streams 1 and 2.
    ASSERT_EQ(init(pamf_builder().avc(640, 480).atrac3plus(2).audio(3, 2, 0, 0, 5).audio(5, 2).bytes()), 0u);
    EXPECT_EQ(call(cellPamfReaderGetNumberOfSpecificStreams, kReader, 2), 2u);
    EXPECT_EQ(call(cellPamfReaderGetNumberOfSpecificStreams, kReader, 0x102), 2u) << "the low 8 bits compare";
    EXPECT_EQ(call(cellPamfReaderGetNumberOfSpecificStreams, kReader, 3), 1u);
    // The last argument counts within the type, from zero: number 1 of type 2 is stream 2 of the
    // file.
    EXPECT_EQ(call(cellPamfReaderSetStreamWithType, kReader, 2, 1), 0u);
    EXPECT_EQ(call(cellPamfReaderGetStreamIndex, kReader), 2u);
    EXPECT_EQ(call(cellPamfReaderSetStreamWithType, kReader, 2, 2), CELL_PAMF_ERROR_STREAM);
    // Back to stream 0 first, so that the index read after the next call shows a real change.
    EXPECT_EQ(call(cellPamfReaderSetStreamWithIndex, kReader, 0), 0u);
    // The 1 is again taken as a count among the streams of the type, which gives the same stream
    // as SetStreamWithType did.
    EXPECT_EQ(call(cellPamfReaderSetStreamWithTypeAndChannel, kReader, 2, 1), 0u);
    EXPECT_EQ(call(cellPamfReaderGetStreamIndex, kReader), 2u);
    // The file has four streams, so 4 is the first index outside it.
    EXPECT_EQ(call(cellPamfReaderSetStreamWithIndex, kReader, 4), CELL_PAMF_ERROR_STREAM);
    EXPECT_EQ(call(cellPamfReaderSetStreamWithIndex, kReader, 3), 0u);

    ASSERT_EQ(init(pamf_builder().bytes(), kReader + 8), 0u);
    EXPECT_EQ(call(cellPamfReaderSetStreamWithType, kReader + 8, 0, 0), CELL_PAMF_ERROR_STREAM);
}

TEST_F(CellPamf, StreamInformationRecords)
{
    const std::vector<uint8_t> f = pamf_builder()
                                       .avc(1280, 720, 0x64, 0x2A, 3, 1, 0x40, 0x1122, 0x3344, 0xA1B2C3D4)
                                       .audio(3, 6, 1)
                                       .audio(4, 9)
                                       .audio(5, 0, 0, 2)
                                       .stream(2)
                                       .stream(6)
                                       .bytes();
    ASSERT_EQ(init(f), 0u);
    std::string log;
    std::vector<uint8_t> avc(18, 0xEE);
    poke_bytes(kOut, avc.data(), avc.size());
    // An output of 17 bytes is too small for the 18-byte AVC record. The call still reports
    // success, so a title cannot tell from the code that nothing was written.
    log = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, kOut, 17), 0u); }).out;
    EXPECT_EQ(vm_base[kOut], 0xEE) << "a 17-byte record is not written";
    log = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, kOut, 18), 0u); }).out;
    EXPECT_EQ(log, "[cellPamf] AVC info: profile=100 level=42 1280x720 frameRate=3 aspect=1\n");
    // The values are big-endian: after profile and level come 1280 as 0x0500 and 720 as 0x02D0,
    // then the 32-bit value from the builder. The two 16-bit values fill the last four bytes.
    const std::vector<uint8_t> want_avc = {0x64, 0x2A, 0x05, 0x00, 0x02, 0xD0, 0xA1, 0xB2, 0xC3,
                                           0xD4, 0,    1,    3,    1,    0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::vector<uint8_t>(vm_base + kOut, vm_base + kOut + 18), want_avc);

    // Each record starts with the rate as a 32-bit word, 0xAC44 for 44100 and 0xBB80 for 48000,
    // followed by the channels. The sample size in byte 5 is filled in for LPCM only.
    struct {
        uint32_t index;
        std::vector<uint8_t> record;
        const char* line;
    } audio[] = {
        {1, {0, 0, 0xAC, 0x44, 6, 0, 0, 0}, "[cellPamf] ATRAC3+ info: 6 ch, 44100 Hz\n"},
        {2, {0, 0, 0xBB, 0x80, 2, 0, 0, 0}, "[cellPamf] AC3 info: 2 ch, 48000 Hz\n"},
        {3, {0, 0, 0xBB, 0x80, 2, 24, 0, 0}, "[cellPamf] LPCM info: 2 ch, 48000 Hz, 24 bits\n"},
    };
    for (const auto& a : audio) {
        SCOPED_TRACE(a.index);
        ASSERT_EQ(call(cellPamfReaderSetStreamWithIndex, kReader, a.index), 0u);
        std::vector<uint8_t> fill(8, 0xEE);
        poke_bytes(kOut, fill.data(), 8);
        log = log_capture_run(LOG_CAPTURE_OUT,
                              [&] { EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, kOut, 8), 0u); }).out;
        EXPECT_EQ(log, a.line);
        EXPECT_EQ(std::vector<uint8_t>(vm_base + kOut, vm_base + kOut + 8), a.record);
    }
    // Raw types 2 and 6 have platform types and can be selected, but there is no information
    // record for them.
    for (uint32_t index : {4u, 5u}) {
        ASSERT_EQ(call(cellPamfReaderSetStreamWithIndex, kReader, index), 0u);
        EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, kOut, 64), CELL_PAMF_ERROR_TYPE) << index;
    }
    // The selected stream is still one without a record, so the argument error shows that the null
    // output is checked before the type.
    EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, 0, 64), CELL_PAMF_ERROR_ARG);
}

TEST(PamfCodes, ChannelsAndPlatformTypes)
{
    // Only the codes 1, 6 and 8 stand for their own number of channels; the others, also those
    // past the table, come out as 2.
    const uint32_t channels[] = {2, 1, 2, 2, 2, 2, 6, 2, 8, 2, 2};
    for (uint8_t code = 0; code <= 10; ++code)
        EXPECT_EQ(pamf_audio_channels(code), channels[code]) << int(code);
    // Raw 4 and 5 change places, giving 4 and 3, so the platform type cannot be had by subtracting
    // one. Codes without a type give -1.
    const int32_t types[] = {-1, 0, 1, 2, 4, 3, 5, -1, -1};
    for (uint8_t code = 0; code <= 8; ++code)
        EXPECT_EQ(pamf_platform_type(code), types[code]) << int(code);
    EXPECT_EQ(pamf_platform_type(255), -1);
}

TEST_F(CellPamf, EpEntriesAndTheFilterId)
{
    // No two bytes of these values are alike, so a wrong byte order or a read at the wrong offset
    // cannot pass by chance.
    ASSERT_EQ(init(pamf_builder().avc(16, 16).ep(0x0102030405060708ull).ep(0x1112131415161718ull).bytes()), 0u);
    ASSERT_EQ(call(cellPamfReaderGetEp, kReader, 1, kOut), 0u);
    EXPECT_EQ(peek_be64(kOut), 0x1112131415161718ull);
    // Two entries have the indexes 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(call(cellPamfReaderGetEp, kReader, 2, kOut), CELL_PAMF_ERROR_EP);
    EXPECT_EQ(call(cellPamfReaderGetEp, kReader, 0, 0), CELL_PAMF_ERROR_ARG);
    EXPECT_EQ(call(cellPamfReaderGetEp, kReader + 4, 0, kOut), CELL_PAMF_ERROR_ARG);

    poke_be32(kOut, 0xEEEEEEEE);
    EXPECT_EQ(call(cellPamfStreamTypeToEsFilterId, 0x1E0, 3, kOut), 0u);
    // Only the low byte of 0x1E0 is kept. E0 and 03 are stored, and the two bytes behind them
    // still hold the fill.
    EXPECT_EQ(peek_be32(kOut), 0xE003EEEEu) << "two bytes: the type, then the channel";
    EXPECT_EQ(call(cellPamfStreamTypeToEsFilterId, 1, 0, 0), CELL_PAMF_ERROR_ARG);
    // The address itself is inside the space, but the second of the two bytes would lie past it.
    EXPECT_EQ(call(cellPamfStreamTypeToEsFilterId, 1, 0, 0xFFFFFFFF), CELL_PAMF_ERROR_ARG);
}

// Reads past the file but inside the guest space are the title's business;
// reads past the guest space are refused, never wrapped round to its start.
TEST_F(CellPamf, TablesPastTheEndOfTheGuestSpaceAreRefused)
{
    // A 64-byte file in the last 64 bytes of the space.
    constexpr uint32_t kLast = 0xFFFFFFC0;
    // Looks like a valid stream entry of raw type 3. An address that wrapped round to 0 would find
    // it and report a stream, so the mistake could not go unnoticed.
    const uint8_t wrapped_entry[24] = {3, 9};
    struct {
        const char* what;
        pamf_builder file;
        uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
        uint64_t arg, want;
    } cases[] = {
        {"stream table past the space", pamf_builder().stream_table_offset(0x40).stream_count(1),
         cellPamfReaderGetStreamInfo, kOut, CELL_PAMF_ERROR_STREAM},
        {"stream entry 1 past the space", pamf_builder().stream_table_offset(0x28).stream_count(2),
         cellPamfReaderSetStreamWithIndex, 1, 0},
        {"EP table past the space", pamf_builder().ep_table_offset(0x3C).ep_count(1), cellPamfReaderGetEp, 0,
         CELL_PAMF_ERROR_EP},
        {"EP table wrapping to 0", pamf_builder().ep_table_offset(0x40).ep_count(1), cellPamfReaderGetEp, 0,
         CELL_PAMF_ERROR_EP},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty memory, and the bait at address 0 has to be written again
        // after the clearing.
        kit_guest_memory_clear();
        poke_bytes(0, wrapped_entry, sizeof wrapped_entry);   // what a 32-bit sum would read
        std::vector<uint8_t> f = c.file.bytes();
        // With 64 bytes the file ends exactly at the last byte of the space, so an offset of 0x40
        // is the first address past it.
        f.resize(64);
        // Initialize accepts all of these files: the table offsets are checked when a table is
        // used.
        ASSERT_EQ(init(f, kReader, kLast), 0u);
        if (c.fn == cellPamfReaderGetStreamInfo) {
            EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, kOut, 64), c.want);
            // An entry outside the space has no type, so it is not counted, not even as the type
            // that the bait at 0 would give.
            EXPECT_EQ(call(cellPamfReaderGetNumberOfSpecificStreams, kReader, 2), 0u);
        } else if (c.fn == cellPamfReaderGetEp) {
            EXPECT_EQ(call(cellPamfReaderGetEp, kReader, 0, kOut), c.want);
        } else {
            // Entry 0 lies inside the space, entry 1 (the selection target) outside: it has no type, so
            // selecting it by type finds nothing, by index is allowed and its information is refused.
            EXPECT_EQ(call(cellPamfReaderSetStreamWithIndex, kReader, 1), 0u);
            // The table starts at 0x28 and an entry is 24 bytes. Entry 0 therefore ends at 0x40,
            // right at the end of the space, and entry 1 lies wholly outside.
            EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, kOut, 64), CELL_PAMF_ERROR_STREAM);
            EXPECT_EQ(call(cellPamfReaderSetStreamWithType, kReader, 2, 0), CELL_PAMF_ERROR_STREAM);
        }
    }
    // A file whose bytes would run past the space is no file.
    kit_guest_memory_clear();
    // The length is one byte more than the 0x40 left from kLast to the end of the space.
    EXPECT_EQ(call(cellPamfReaderInitialize, kReader, kLast, 0x41), CELL_PAMF_ERROR_ARG);
    // A table past the file but inside the space is read where it points.
    const std::vector<uint8_t> f = pamf_builder().stream_table_offset(0x1000).stream_count(1).bytes();
    // Raw type 3 with the channel code 1 in byte 10. The single channel read back below can only
    // come from this entry, as the default would be 2.
    const uint8_t entry[24] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    poke_bytes(kFile + 0x1000, entry, sizeof entry);
    ASSERT_EQ(init(f), 0u);
    EXPECT_EQ(call(cellPamfReaderGetStreamInfo, kReader, kOut, 8), 0u);
    EXPECT_EQ(vm_base[kOut + 4], 1u);
}

} // namespace
