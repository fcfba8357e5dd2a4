// cellAtrac over a fake decoder whose every sample names its frame, channel and
// index: the RIFF parse as a table of files, the hand-out of samples across
// frames, loops and seeks (the fake's log shows the flush and the priming
// frame), the getters, frames outside the guest space, threads sharing the
// slot table, and a smoke test of the libavcodec binding.
#include "runtime/media/at3p_decoder.h"
#include "runtime/media/cell_atrac.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/riff_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The caller picks the handle value and the library finds the slot by it; tests that need several
// handles step by 16.
constexpr uint32_t kHandle = 0x00900000;
constexpr uint32_t kFile = 0x00A00000;
constexpr uint32_t kOut = 0x00B00000;
constexpr uint32_t kCount = 0x00900100, kFinish = 0x00900104, kRemain = 0x00900108, kWord = 0x0090010C;
// Bytes per frame in most files here, so ten frames make 640 bytes of data.
constexpr uint16_t kAlign = 64;
constexpr uint8_t kReject = 0xEE;   // a frame whose byte 4 holds this is rejected by the fake

// What the fake decodes sample i of channel c in frame f to.
float named(uint32_t f, uint32_t c, uint32_t i)
{
    // With i below 2048 and c at most 1, no two samples share a value: frame 1, channel 1, index 7
    // is 4096 + 2048 + 7 = 6151. A float holds whole numbers exactly up to 2^24, far above the
    // frame numbers used here.
    return static_cast<float>(f * 4096 + c * 2048 + i);
}

// The lock is needed because ThreadsNeverShareASlot decodes from eight threads, and their fakes
// write to this one log.
struct fake_log {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(std::string s)
    {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::move(s));
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(lock);
        // Hands over the lines and empties the log in one step, so the next take() shows only what
        // was decoded since.
        return std::exchange(lines, {});
    }
};
fake_log s_fake;
// Makes fake_open return null, for the failing CreateDecoder case. SetUp clears it, so a test that
// stops early does not pass it on.
std::atomic<bool> s_fake_open_fails{false};

// Frames carry their number in their first four bytes.
class fake_decoder final : public at3p_decoder {
public:
    explicit fake_decoder(uint32_t channels) : channels_(channels) {}
    int decode(float* p0, float* p1, int* samples, const uint8_t* frame, uint32_t length) override
    {
        // Copied in host byte order, matching how frames() writes the number.
        uint32_t f;
        std::memcpy(&f, frame, 4);
        // Logged before the reject check, so a rejected frame still shows up as handed to the
        // decoder.
        s_fake.add("decode " + std::to_string(f));
        *samples = 0;
        // The length test comes first so that byte 4 is only read when it exists. A reject leaves
        // the planes untouched with 0 samples, so the silence a test then hears has to come from
        // cellAtrac.
        if (length < 5 || frame[4] == kReject)
            return -1;
        float* planes[2] = {p0, p1};
        // A mono decoder writes only p0 and never touches p1.
        for (uint32_t c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < AT3P_FRAME_SAMPLES; ++i)
                planes[c][i] = named(f, c, i);
        *samples = AT3P_FRAME_SAMPLES;
        return 0;
    }
    void flush() override { s_fake.add("flush"); }

private:
    uint32_t channels_;
};

at3p_decoder* fake_open(uint32_t channels, uint32_t* block_align)
{
    // An align of 0 asks for the default, which goes back through the pointer, the same contract
    // the libavcodec binding is tested for at the end.
    if (*block_align == 0)
        *block_align = AT3P_DEFAULT_BLOCK_ALIGN;
    if (s_fake_open_fails)
        return nullptr;
    // The caller owns the new decoder.
    return new fake_decoder(channels);
}

std::vector<uint8_t> frames(uint32_t count, uint16_t align = kAlign, uint32_t first_number = 0)
{
    // The bytes after the number stay zero, so byte 4 never equals kReject unless a test puts it
    // there. `first_number` gives tracks distinct frames.
    std::vector<uint8_t> d(static_cast<size_t>(count) * align, 0);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t n = first_number + k;
        std::memcpy(&d[static_cast<size_t>(k) * align], &n, 4);
    }
    return d;
}

uint64_t call(uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t),
              uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0)
{
    return fn(a, b, c, d, e, 0, 0, 0);
}

class CellAtrac : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first. The log is then emptied, since it outlives a single test
        // and may hold lines of the one before.
        GuestMemoryTest::SetUp();
        cell_atrac_set_decoder_for_tests(fake_open);
        s_fake.take();
        s_fake_open_fails = false;
    }

    // Loads the file and sets it for kHandle with a decoder; the code of SetData.
    uint32_t set(const std::vector<uint8_t>& f, bool decoder = true, uint32_t handle = kHandle,
                 uint32_t at = kFile)
    {
        poke_bytes(at, f.data(), f.size());
        uint32_t rc = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            // The size goes in both as the bytes loaded and as the buffer size, so the track
            // counts as wholly in memory. The last argument is 0 because the required size is not
            // wanted here.
            rc = static_cast<uint32_t>(call(cellAtracSetDataAndGetMemSize, handle, at, f.size(), f.size(), 0));
        });
        // A refused file gets no decoder, and `decoder` = false leaves the slot set but unable to
        // decode, which the state tests need.
        if (rc == 0 && decoder) {
            EXPECT_EQ(call(cellAtracCreateDecoder, handle), 0u);
        }
        return rc;
    }

    // One Decode: its code; the count and flags land at kCount, kFinish, kRemain.
    uint32_t decode(uint32_t handle = kHandle, uint32_t out = kOut)
    {
        return static_cast<uint32_t>(call(cellAtracDecode, handle, out, kCount, kFinish, kRemain));
    }

    float out_sample(uint32_t i, uint32_t c, uint32_t channels, uint32_t out = kOut)
    {
        // Samples are interleaved big-endian floats: sample 5 of channel 1 in stereo is word 11,
        // at byte 44. The bits are copied rather than converted, as the word already is a float's
        // pattern.
        const uint32_t w = peek_be32(out + (i * channels + c) * 4);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }

    // Signed, because the getters and the remain count use -1 as an answer.
    int32_t word(uint32_t ea) { return static_cast<int32_t>(peek_be32(ea)); }
};

// ---- the RIFF parse ----

struct riff_case {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t code;
    atrac_riff_info want;   // checked when code is 0
};

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n)
{
    v.resize(n);
    return v;
}

// A chunk claiming 0xFFFFFFF0 bytes: a 32-bit walk would step back 8 bytes onto
// a "data" header hidden at the end of the chunk before.
std::vector<uint8_t> huge_chunk_file()
{
    std::vector<uint8_t> junk = {'d', 'a', 't', 'a'};
    riff_put_le32(junk, 640);
    // From the start of the BIG! header the step is 8 + 0xFFFFFFF0 = 0xFFFFFFF8, which is -8 in 32
    // bits and lands on the last 8 bytes of JUNK.
    return riff_builder().fmt(2, kAlign).chunk("JUNK", junk).chunk("BIG!", {}, 0xFFFFFFF0).bytes();
}

TEST_F(CellAtrac, RiffParseTable)
{
    // Sample 0 of a title lies at position 368 of the decoder's output, so expected positions are
    // the file's numbers plus 368.
    const int32_t f368 = 368;
    // The data starts at 80: 12 bytes of RIFF header, 60 of fmt chunk and 8 of data header. The
    // cut files below stop at chosen points of this layout.
    const std::vector<uint8_t> base = riff_builder().fmt(2, kAlign).data(frames(10)).bytes();
    // Positions in `want` are decoder positions with exclusive ends. With a total of 10000, a skip
    // of 100 and a base of 50, the first sample is 100 + 368 = 468 and the end 10468; the loop
    // 50..149 becomes 0..99 and then 468 to 568. A loop end past the track is cut to its end,
    // while a loop starting before the base or past the end is dropped, shown as -1. The overflow
    // row has 0x00200000 one-byte frames, which is 2^21 * 2048 = 2^32 samples.
    std::vector<riff_case> cases = {
        {"no fact", base, 0, {2, kAlign, 80, 640, f368, 20480, -1, -1}},
        {"fact without base", riff_builder().fmt(1, kAlign).fact(10000, 100).data(frames(10)).bytes(), 0,
         {1, kAlign, 96, 640, 468, 10468, -1, -1}},
        {"fact with base and loop", riff_builder().fmt(2, kAlign).fact(10000, 100, 50).smpl(50, 149).data(frames(10)).bytes(),
         0, {2, kAlign, 168, 640, 468, 10468, 468, 568}},
        {"the loop 0..99999", riff_builder().fmt(2, kAlign).fact(200000, 0, 0).smpl(0, 99999).data(frames(50)).bytes(),
         0, {2, kAlign, 168, 3200, f368, 102400, 368, 100368}},
        {"loop end cut at the end", riff_builder().fmt(2, kAlign).fact(1000, 0, 0).smpl(10, 5000).data(frames(10)).bytes(),
         0, {2, kAlign, 168, 640, f368, 1368, 378, 1368}},
        {"loop past the end", riff_builder().fmt(2, kAlign).fact(1000, 0, 0).smpl(5000, 6000).data(frames(10)).bytes(), 0,
         {2, kAlign, 168, 640, f368, 1368, -1, -1}},
        {"smpl without loops", riff_builder().fmt(2, kAlign).smpl(0, 10, 0).data(frames(10)).bytes(), 0,
         {2, kAlign, 148, 640, f368, 20480, -1, -1}},
        {"loop before the base", riff_builder().fmt(2, kAlign).fact(1000, 0, 20).smpl(10, 30).data(frames(10)).bytes(), 0,
         {2, kAlign, 168, 640, f368, 1368, -1, -1}},
        {"odd chunk size not rounded", riff_builder().chunk("JUNK", {1, 2, 3}).fmt(2, kAlign).data(frames(10)).bytes(), 0,
         {2, kAlign, 91, 640, f368, 20480, -1, -1}},
        {"huge total does not wrap the end", riff_builder().fmt(2, kAlign).fact(0xFFFFFFF0, 0).data(frames(10)).bytes(),
         0, {2, kAlign, 96, 640, f368, 20480, -1, -1}},
        {"wrong GUID", riff_builder().fmt(2, kAlign, false).data(frames(10)).bytes(), 0x80610312, {}},
        {"not RIFF", [] { auto v = riff_builder().fmt(2, kAlign).data(frames(1)).bytes(); v[0] = 'X'; return v; }(),
         0x80610312, {}},
        {"11 bytes", cut(base, 11), 0x80610312, {}},
        {"19 bytes", cut(base, 19), 0x80610315, {}},
        {"20 bytes, a fmt header alone", cut(base, 20), 0x80610312, {}},
        {"20 bytes, an empty chunk", riff_builder().chunk("JUNK", {}).bytes(), 0x80610315, {}},
        {"fmt cut short", cut(base, 50), 0x80610312, {}},
        {"no data chunk", riff_builder().fmt(2, kAlign).bytes(), 0x80610315, {}},
        {"three channels", riff_builder().fmt(3, kAlign).data(frames(10)).bytes(), 0x80610315, {}},
        {"block align 0", riff_builder().fmt(2, 0).data(frames(10)).bytes(), 0x80610315, {}},
        {"size 0xFFFFFFF0 ends the walk", huge_chunk_file(), 0x80610315, {}},
        {"skip past 32 bits", riff_builder().fmt(2, kAlign).fact(1000, 0x7FFFFFF0).data(frames(10)).bytes(), 0x80610315,
         {}},
        {"more frames than 32 bits of samples", riff_builder().fmt(2, 1).data({0, 0, 0, 0}, 0x00200000).bytes(),
         0x80610315, {}},
    };
    for (const riff_case& c : cases) {
        SCOPED_TRACE(c.what);
        atrac_riff_info got;
        // ASSERT, since the fields of `got` mean nothing if the code differs from the expected
        // one.
        ASSERT_EQ(atrac_parse_riff(c.file.data(), c.file.size(), &got), c.code);
        if (c.code)
            continue;
        EXPECT_EQ(got.channels, c.want.channels);
        EXPECT_EQ(got.block_align, c.want.block_align);
        EXPECT_EQ(got.data_offset, c.want.data_offset);
        EXPECT_EQ(got.data_size, c.want.data_size);
        EXPECT_EQ(got.first_sample, c.want.first_sample);
        EXPECT_EQ(got.end_sample, c.want.end_sample);
        EXPECT_EQ(got.loop_start, c.want.loop_start);
        EXPECT_EQ(got.loop_end, c.want.loop_end);
    }
}

TEST_F(CellAtrac, SetDataRefusesABadFileWithALine)
{
    const std::vector<uint8_t> f = riff_builder().fmt(2, kAlign, false).data(frames(2)).bytes();
    poke_bytes(kFile, f.data(), f.size());
    uint64_t rc = 0;
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        rc = call(cellAtracSetDataAndGetMemSize, kHandle, kFile, f.size(), f.size(), 0);
    });
    EXPECT_EQ(rc, 0x80610312u);
    EXPECT_EQ(t.err, "[cellAtrac] SetData: not an ATRAC3plus file (0x80610312)\n");
    // The refused file left no slot behind: the handle gets the same code as one that was never
    // set.
    EXPECT_EQ(call(cellAtracCreateDecoder, kHandle), 0x80610322u);
}

TEST_F(CellAtrac, SetDataLogsTheTrackAndThePartlyLoadedWarning)
{
    // The file is 148 bytes of headers and 4 * 64 of data, 404 in all. The call below claims 10
    // fewer as loaded, which earns the warning but is still accepted.
    const std::vector<uint8_t> f = riff_builder().fmt(2, kAlign).smpl(0, 99).data(frames(4)).bytes();
    poke_bytes(kFile, f.data(), f.size());
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(call(cellAtracSetDataAndGetMemSize, kHandle, kFile, f.size() - 10, 0, kWord), 0u);
    });
    EXPECT_EQ(t.err, "[cellAtrac] SetData: 394 of 404 bytes on memory -- STREAMING is not implemented; this track "
                     "will decode garbage\n"
                     "[cellAtrac] SetData handle=0x00900000 ch=2 frames=4 first=368 end=8192 loop=[368,468)\n");
    EXPECT_EQ(peek_be32(kWord), 4096u);
}

// ---- decoding ----

TEST_F(CellAtrac, InterleavesOneAndTwoChannels)
{
    for (uint16_t ch : {1, 2}) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(set(riff_builder().fmt(ch, kAlign).data(frames(4)).bytes()), 0u);
        ASSERT_EQ(decode(), 0u);
        // The first call starts at position 368, inside frame 0, so it hands out 2048 - 368 = 1680
        // samples; index 1679 is the last sample of that frame.
        ASSERT_EQ(peek_be32(kCount), 2048u - 368u);
        for (uint32_t i : {0u, 1u, 1000u, 1679u})
            for (uint32_t c = 0; c < ch; ++c)
                EXPECT_EQ(out_sample(i, c, ch), named(0, c, 368 + i)) << i << " " << c;
        EXPECT_EQ(peek_be32(kFinish), 0u);
        // -1 stands for a track that is wholly in memory, with no frames left to load.
        EXPECT_EQ(word(kRemain), -1);
        ASSERT_EQ(decode(), 0u);
        EXPECT_EQ(peek_be32(kCount), 2048u);
        EXPECT_EQ(out_sample(0, ch - 1, ch), named(1, ch - 1, 0));
        EXPECT_EQ(call(cellAtracDeleteDecoder, kHandle), 0u);
    }
}

TEST_F(CellAtrac, ACallNearAFrameEndHandsOutOnlyTheRest)
{
    ASSERT_EQ(set(riff_builder().fmt(2, kAlign).data(frames(4)).bytes()), 0u);
    // Play positions count title samples: 3628 + 368 = 3996, which is index 1948 of frame 1 and
    // leaves 100 samples there.
    ASSERT_EQ(call(cellAtracResetPlayPosition, kHandle, 2 * 2048 - 100 - 368), 0u);
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(peek_be32(kCount), 100u);
    EXPECT_EQ(out_sample(99, 1, 2), named(1, 1, 2047));
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(peek_be32(kCount), 2048u);
    EXPECT_EQ(out_sample(0, 0, 2), named(2, 0, 0));
    // Frame 0 is decoded only to prime the decoder for frame 1. There is no flush, as the fresh
    // decoder had decoded nothing yet.
    EXPECT_EQ(s_fake.take(), (std::vector<std::string>{"decode 0", "decode 1", "decode 2"}));
}

TEST_F(CellAtrac, TheLastFrameFinishesTheTrack)
{
    // The fact chunk sets the end at 2000 + 368 = 2368, inside frame 1, although four frames are
    // there. The calls hand out 1680 and then 320 samples.
    ASSERT_EQ(set(riff_builder().fmt(2, kAlign).fact(2000, 0).data(frames(4)).bytes()), 0u);
    uint32_t handed = 0;
    while (decode() == 0)
        handed += peek_be32(kCount);
    EXPECT_EQ(handed, 2000u);
    EXPECT_EQ(peek_be32(kFinish), 1u);
    EXPECT_EQ(decode(), 0x80610331u);
    // The count is set to 0 on the refused call, so a caller that adds it up without looking at
    // the code gains nothing.
    EXPECT_EQ(peek_be32(kCount), 0u);
    EXPECT_EQ(call(cellAtracGetNextDecodePosition, kHandle, kWord), 0x80610331u);
}

TEST_F(CellAtrac, LoopsRewindThenPlayOnAndABackwardSeekPrimes)
{
    // Loop over samples 3000..5999 of the title: decoder positions 3368..6368,
    // frames 1 to 3; the end at 12 frames.
    const std::vector<uint8_t> f = riff_builder().fmt(2, kAlign).fact(20000, 0, 0).smpl(3000, 5999).data(frames(12)).bytes();
    // `loops` is the number given to SetLoopNum, where -1 repeats without end and 0 plays straight
    // through.
    struct loop_case {
        int32_t loops;
        uint32_t passes;    // rewinds before the track would end (checked up to 5)
        bool finishes;
    };
    for (const loop_case& lc : {loop_case{2, 2, true}, loop_case{-1, 5, false}, loop_case{0, 0, true}}) {
        SCOPED_TRACE(lc.loops);
        ASSERT_EQ(set(f), 0u);
        ASSERT_EQ(call(cellAtracSetLoopNum, kHandle, static_cast<uint32_t>(lc.loops)), 0u);
        // Drops earlier decodes, so that the log compared below starts with this pass's first
        // frame.
        s_fake.take();
        uint32_t rewinds = 0, calls = 0;
        int32_t last = -1;
        uint32_t rc = 0;
        // The endless case stops at its sixth rewind; the cap of 200 calls keeps a track that
        // never ends or rewinds from hanging the test.
        while ((rc = decode()) == 0 && rewinds < 6 && ++calls < 200) {
            const float first = out_sample(0, 0, 2);
            // Turns a channel 0 sample back into its decoder position. Position 3368 is index 1320
            // of frame 1, named 4096 + 1320 = 5416; 5416 / 4096 * 2048 gives 2048, and 5416 % 2048
            // gives 1320.
            const int32_t pos = static_cast<int32_t>(first) / 4096 * 2048 + static_cast<int32_t>(first) % 2048;
            // Positions only grow while the track plays on, so a smaller one is a rewind, and it
            // must land exactly on the loop start.
            if (pos < last) {
                ++rewinds;
                EXPECT_EQ(pos, 3368);
            }
            // The position after the last sample handed out, which is where the next call should
            // start if there is no rewind.
            last = pos + word(kCount);
            // Finished only with the last samples of the track handed out.
            EXPECT_EQ(peek_be32(kFinish), last == 20368 && lc.finishes ? 1u : 0u) << last;
        }
        if (lc.finishes) {
            EXPECT_EQ(rc, 0x80610331u);
            EXPECT_EQ(rewinds, lc.passes);
            EXPECT_EQ(last, 20368);
        } else {
            EXPECT_EQ(rewinds, 6u);
        }
        const std::vector<std::string> log = s_fake.take();
        if (lc.passes) {
            // The first rewind: frames up to 3 decoded, then the flush, frame 0
            // primed again before frame 1 (0 for the frame 1 target), and on.
            ASSERT_GE(log.size(), 7u);
            EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
                      (std::vector<std::string>{"decode 0", "decode 1", "decode 2", "decode 3", "flush", "decode 0",
                                                "decode 1"}));
        }
        EXPECT_EQ(call(cellAtracDeleteDecoder, kHandle), 0u);
    }
}

TEST_F(CellAtrac, ASeekBackPrimesWithTheFrameBefore)
{
    ASSERT_EQ(set(riff_builder().fmt(1, kAlign).data(frames(8)).bytes()), 0u);
    // Puts the decoder at the start of frame 6, so that the next seek goes backwards.
    ASSERT_EQ(call(cellAtracResetPlayPosition, kHandle, 6 * 2048 - 368), 0u);
    ASSERT_EQ(decode(), 0u);
    ASSERT_EQ(call(cellAtracResetPlayPosition, kHandle, 4 * 2048 + 5 - 368), 0u);
    s_fake.take();
    ASSERT_EQ(decode(), 0u);
    // Going back from frame 6 to frame 4 needs a flush, because the decoder carries state from
    // frame to frame. Frame 3 is then decoded only to rebuild that state.
    EXPECT_EQ(s_fake.take(), (std::vector<std::string>{"flush", "decode 3", "decode 4"}));
    EXPECT_EQ(out_sample(0, 0, 1), named(4, 0, 5));
    // The held frame again: nothing decoded.
    ASSERT_EQ(call(cellAtracResetPlayPosition, kHandle, 4 * 2048 - 368), 0u);
    // Frame 4 is still in the slot's buffer, so moving back within it needs neither a flush nor a
    // decode.
    ASSERT_EQ(decode(), 0u);
    EXPECT_TRUE(s_fake.take().empty());
}

TEST_F(CellAtrac, ARejectedFrameIsSilenceAndDecodingGoesOn)
{
    std::vector<uint8_t> d = frames(3);
    // Marks frame 1, the middle one, so there is a good frame on either side of the rejected one.
    d[kAlign + 4] = kReject;
    ASSERT_EQ(set(riff_builder().fmt(2, kAlign).data(d).bytes()), 0u);
    ASSERT_EQ(decode(), 0u);
    // 0x3F800000 is 1.0 as a float. The zero expected here later proves that silence is written
    // out, not that the buffer happened to be empty.
    poke_be32(kOut, 0x3F800000);
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(peek_be32(kCount), 2048u);
    for (uint32_t i : {0u, 2047u})
        EXPECT_EQ(out_sample(i, 1, 2), 0.0f);
    EXPECT_EQ(out_sample(0, 0, 2), 0.0f);
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(out_sample(7, 1, 2), named(2, 1, 7));
}

TEST_F(CellAtrac, FramesOutsideTheGuestSpaceAreSilence)
{
    // A track whose last frames would lie past 4 GiB: the inside ones decode
    // what memory holds, the outside ones are silence; nothing reads past it.
    const uint32_t at = static_cast<uint32_t>(VM_GUEST_SPACE - 0x100);
    // The data chunk claims ten frames but holds two. The track therefore runs on past the bytes
    // given.
    std::vector<uint8_t> f = riff_builder().fmt(2, kAlign).data(frames(2), 10 * kAlign).bytes();
    ASSERT_EQ(f.size(), 80u + 2 * kAlign);
    // Pads the file to 256 bytes, exactly up to the end of the guest space. Frame k starts at 80 +
    // 64 * k, so frame 1 ends at 208 and frame 2 would need bytes 208 to 271.
    f.resize(0x100);
    ASSERT_EQ(set(f, true, kHandle, at), 0u);
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(out_sample(0, 0, 2), named(0, 0, 368));
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(out_sample(0, 0, 2), named(1, 0, 0));
    ASSERT_EQ(decode(), 0u);   // frame 2 at 0xFFFFFFD8 .. past the end
    EXPECT_EQ(peek_be32(kCount), 2048u);
    EXPECT_EQ(out_sample(0, 1, 2), 0.0f);
    // Frame 2 never reached the decoder; its silence was made without reading the frame.
    EXPECT_EQ(s_fake.take(), (std::vector<std::string>{"decode 0", "decode 1"}));
}

TEST_F(CellAtrac, OutputThatWouldLeaveTheSpaceIsNotWritten)
{
    ASSERT_EQ(set(riff_builder().fmt(2, kAlign).data(frames(2)).bytes()), 0u);
    // 1680 stereo samples take 1680 * 8 = 13440 bytes, and only 1000 are left here.
    const uint32_t out = static_cast<uint32_t>(VM_GUEST_SPACE - 1000);
    EXPECT_NE(decode(kHandle, out), 0u);
    EXPECT_EQ(call(cellAtracGetNextDecodePosition, kHandle, kWord), 0u);
    // The refused call did not move the play position, so the same samples can be asked for again
    // with a usable buffer.
    EXPECT_EQ(peek_be32(kWord), 0u);   // nothing handed out
}

TEST_F(CellAtrac, ResetPlayPositionRefusesWhatLiesOutsideTheTrack)
{
    ASSERT_EQ(set(riff_builder().fmt(2, kAlign).data(frames(4)).bytes()), 0u);
    // The track ends at position 8192, so 7823 is the last title sample accepted and 7824 the
    // first refused. The largest int32 would overflow when 368 is added and must not wrap into
    // range.
    struct {
        int32_t sample;
        uint32_t code;
    } cases[] = {{0, 0}, {8191 - 368, 0}, {8192 - 368, 0x80610371}, {-1, 0x80610371},
                 {std::numeric_limits<int32_t>::max(), 0x80610371}, {std::numeric_limits<int32_t>::min(), 0x80610371}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(call(cellAtracResetPlayPosition, kHandle, static_cast<uint32_t>(c.sample)), c.code);
    }
    ASSERT_EQ(call(cellAtracResetPlayPosition, kHandle, 100), 0u);
    // A refused seek must leave the position where the last good one put it, here at 100.
    ASSERT_EQ(call(cellAtracResetPlayPosition, kHandle, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())),
              0x80610371u);
    ASSERT_EQ(call(cellAtracGetNextDecodePosition, kHandle, kWord), 0u);
    EXPECT_EQ(peek_be32(kWord), 100u);
}

// ---- getters and slots ----

TEST_F(CellAtrac, Getters)
{
    ASSERT_EQ(set(riff_builder().fmt(2, 560).data(frames(5, 560)).bytes()), 0u);
    const uint32_t a = kWord, b = kWord + 4, c = kWord + 8;
    ASSERT_EQ(call(cellAtracGetSoundInfo, kHandle, a, b, c), 0u);
    // The end sample is inclusive and counted in title samples: 5 * 2048 = 10240 positions, less
    // 368, less 1.
    EXPECT_EQ(word(a), 5 * 2048 - 369);
    EXPECT_EQ(word(b), -1);
    EXPECT_EQ(word(c), -1);
    ASSERT_EQ(call(cellAtracGetNextDecodePosition, kHandle, a), 0u);
    EXPECT_EQ(word(a), 0);
    ASSERT_EQ(call(cellAtracGetBitrate, kHandle, a), 0u);
    // In kbit/s: 560 bytes for 2048 samples at 48 kHz are 560 * 8 * 48 / 2048 = 105.
    EXPECT_EQ(word(a), 105);
    ASSERT_EQ(call(cellAtracGetChannel, kHandle, a), 0u);
    EXPECT_EQ(word(a), 2);
    ASSERT_EQ(call(cellAtracGetMaxSample, kHandle, a), 0u);
    EXPECT_EQ(word(a), 2048);
    ASSERT_EQ(call(cellAtracGetNextSample, kHandle, a), 0u);
    // What the next Decode would hand out, not the frame size: the first 368 samples of frame 0
    // are skipped.
    EXPECT_EQ(word(a), 2048 - 368);
    ASSERT_EQ(call(cellAtracGetRemainFrame, kHandle, a), 0u);
    EXPECT_EQ(word(a), -1);
    // A track without a loop refuses a repeat count but accepts 0, which asks for nothing.
    EXPECT_EQ(call(cellAtracSetLoopNum, kHandle, 1), 0x80610361u);
    EXPECT_EQ(call(cellAtracSetLoopNum, kHandle, 0), 0u);
    ASSERT_EQ(call(cellAtracGetLoopInfo, kHandle, a, b), 0u);
    EXPECT_EQ(word(a), 0);
    EXPECT_EQ(word(b), 0);

    // Sets a new track on a handle that is still in use. Its loop is reported as in the file, 0 to
    // 99999 inclusive, not as the decoder positions 368 to 100368.
    ASSERT_EQ(set(riff_builder().fmt(2, kAlign).fact(200000, 0, 0).smpl(0, 99999).data(frames(50)).bytes()), 0u);
    ASSERT_EQ(call(cellAtracGetSoundInfo, kHandle, a, b, c), 0u);
    EXPECT_EQ(word(b), 0);
    EXPECT_EQ(word(c), 99999);
    ASSERT_EQ(call(cellAtracSetLoopNum, kHandle, static_cast<uint32_t>(-1)), 0u);
    ASSERT_EQ(call(cellAtracGetLoopInfo, kHandle, a, b), 0u);
    EXPECT_EQ(word(a), -1);
    EXPECT_EQ(word(b), 1);
}

TEST_F(CellAtrac, SlotsAndDecoderStates)
{
    const std::vector<uint8_t> f = riff_builder().fmt(2, kAlign).data(frames(2)).bytes();
    EXPECT_EQ(call(cellAtracGetChannel, kHandle, kWord), 0x80610322u);
    EXPECT_EQ(call(cellAtracSetDataAndGetMemSize, 0, kFile, f.size()), 0x80610301u);
    EXPECT_EQ(call(cellAtracSetDataAndGetMemSize, kHandle, 0, f.size()), 0x80610301u);
    ASSERT_EQ(set(f, false), 0u);
    EXPECT_EQ(decode(), 0x80610321u);
    s_fake_open_fails = true;
    // A failed open must leave the slot as it was, without a decoder, so that the next line can
    // still create one. A second create after that is refused.
    EXPECT_EQ(call(cellAtracCreateDecoder, kHandle), 0x80610301u);
    s_fake_open_fails = false;
    EXPECT_EQ(call(cellAtracCreateDecoderExt, kHandle, 1, 2), 0u);
    EXPECT_EQ(call(cellAtracCreateDecoder, kHandle), 0x80610323u);
    // SetData again starts the slot afresh: no decoder.
    ASSERT_EQ(set(f, false), 0u);
    EXPECT_EQ(decode(), 0x80610321u);
    // Starts at 1, because kHandle already holds a slot; the loop takes the rest and the handle
    // after it finds none free.
    for (uint32_t k = 1; k < CELL_ATRAC_SLOTS; ++k)
        ASSERT_EQ(set(f, false, kHandle + 16 * k), 0u) << k;
    EXPECT_EQ(set(f, false, kHandle + 16 * CELL_ATRAC_SLOTS), 0x80610301u);
    // A bad file on a 17th handle answers the full table first.
    EXPECT_EQ(set(riff_builder().fmt(2, kAlign, false).bytes(), false, kHandle + 16 * 17), 0x80610301u);
    // Deleting frees the whole slot, even one that never had a decoder, so the handle is unknown
    // afterwards and a new one fits in.
    EXPECT_EQ(call(cellAtracDeleteDecoder, kHandle + 16), 0u);
    EXPECT_EQ(call(cellAtracGetChannel, kHandle + 16, kWord), 0x80610322u);
    EXPECT_EQ(set(f, false, kHandle + 16 * CELL_ATRAC_SLOTS), 0u);
}

TEST_F(CellAtrac, ThreadsNeverShareASlot)
{
    // Each thread sets, decodes and deletes its own track over and over; a
    // sample of another thread's track, or a lost slot, fails it.
    constexpr uint32_t kThreads = 8, kRounds = 60;
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t t = 0; t < kThreads; ++t) {
        // Thread t gets frames numbered from 100 * (t + 1), so a first sample from another
        // thread's track has a different value.
        files.push_back(riff_builder().fmt(1, kAlign).data(frames(2, kAlign, 100 * (t + 1))).bytes());
        // The files go in before the threads start, 0x1000 apart; the threads only read them.
        poke_bytes(kFile + t * 0x1000, files[t].data(), files[t].size());
    }
    std::atomic<uint32_t> faults{0};
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::vector<std::thread> threads;
        // `t` is captured by value because the loop changes it while the threads already run.
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // The output areas are 0x4000 bytes apart, more than the 1680 * 4 = 6720 bytes of
                // one mono decode, so threads never write over each other's samples.
                const uint32_t handle = kHandle + 16 * t, out = kOut + t * 0x4000, cnt = kCount + 0x1000 + t * 16;
                for (uint32_t r = 0; r < kRounds; ++r) {
                    // The steps run in order and stop at the first that fails, so a round adds at
                    // most one fault.
                    if (call(cellAtracSetDataAndGetMemSize, handle, kFile + t * 0x1000, files[t].size()) != 0 ||
                        call(cellAtracCreateDecoder, handle) != 0 || call(cellAtracDecode, handle, out, cnt, 0, 0) != 0 ||
                        out_sample(0, 0, 1, out) != named(100 * (t + 1), 0, 368) ||
                        call(cellAtracDeleteDecoder, handle) != 0)
                        faults++;
                }
            });
        // Joined inside the capture, so no thread logs after the capture has ended.
        for (std::thread& th : threads)
            th.join();
    });
    EXPECT_EQ(faults.load(), 0u);
}

// ---- the libavcodec binding ----

TEST(At3pLibavcodec, OpensWithTheDefaultAlignAndDecodesAPaddedZeroFrame)
{
    // 0 asks the binding for its default align, which it writes back; the frame below is then made
    // that long.
    uint32_t align = 0;
    std::unique_ptr<at3p_decoder> d;
    log_capture_run(LOG_CAPTURE_ERR, [&] { d.reset(at3p_libavcodec_open(2, &align)); });
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(align, AT3P_DEFAULT_BLOCK_ALIGN);
    std::vector<uint8_t> frame(align, 0);
    std::vector<float> p0(AT3P_FRAME_SAMPLES, 1.0f), p1(AT3P_FRAME_SAMPLES, 1.0f);
    // Starts at -1, a value neither outcome allows, so a decode that forgets to set the count is
    // noticed.
    int samples = -1, rc = 0;
    log_capture_run(LOG_CAPTURE_ERR, [&] { rc = d->decode(p0.data(), p1.data(), &samples, frame.data(), align); });
    // Whether libavcodec accepts an all-zero frame is left open; the test only requires that the
    // count agrees with the code, a full frame or 0.
    if (rc >= 0)
        EXPECT_EQ(samples, static_cast<int>(AT3P_FRAME_SAMPLES));
    else
        EXPECT_EQ(samples, 0);
    // Flushing has to work after either outcome, a rejected frame included.
    d->flush();
}

} // namespace
