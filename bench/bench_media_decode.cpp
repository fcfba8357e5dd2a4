// The media decoders against baselines doing the same work:
//   - cellAtracDecode of a stereo frame through a decoder that produces its
//     planes at no cost, against a loop storing the same 4096 byte-swapped
//     floats into guest memory (the call's own cost: the slot lookup, the
//     frame bookkeeping and the stores through the runtime sequence);
//   - the libavcodec binding's decode of one frame against
//     avcodec_send_packet + avcodec_receive_frame on the same padded frame
//     (the binding's own cost: the frame copy into its padded buffer and the
//     plane copies out of libavcodec's frame);
//   - cellAdecDecodeAu of a 5.1 AC-3 AU with an empty callback against a
//     memset of its 36864 bytes and two direct calls of the callback (the
//     call's own cost: the item, the checks and its log line, sent to
//     /dev/null here).
#include "runtime/host/host_state.h"
#include "runtime/media/at3p_decoder.h"
#include "runtime/media/cell_adec.h"
#include "runtime/media/cell_atrac.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Fixed guest addresses for the ATRAC benchmark. The track built below takes 80 header bytes plus
// 65536 * 8 data bytes, so from kFile it ends at 0x00A80050, short of kOut. A larger kFrames or
// kAlign must keep that gap.
constexpr uint32_t kHandle = 0x00900000;
constexpr uint32_t kFile = 0x00A00000;
constexpr uint32_t kOut = 0x00B00000;
constexpr uint32_t kCount = 0x00900100;
constexpr uint32_t kFrames = 1 << 16;
constexpr uint16_t kAlign = 8;

bool guest_ready()
{
    // Guest space is allocated once and shared: a later benchmark finds vm_base set and skips the
    // allocation.
    return vm_base || alloc_guest_vm();
}

// Planes produced at no cost: the decode call itself is measured elsewhere.
class free_decoder final : public at3p_decoder {
public:
    // Reports a full frame without touching the planes, so the caller still does all its work on a
    // frame's worth of samples.
    int decode(float*, float*, int* samples, const uint8_t*, uint32_t) override
    {
        *samples = AT3P_FRAME_SAMPLES;
        return 0;
    }
    void flush() override {}
};

at3p_decoder* free_open(uint32_t, uint32_t* align)
{
    // Zero means the caller leaves the block size to the decoder; a nonzero value is kept as it
    // is.
    if (*align == 0)
        *align = AT3P_DEFAULT_BLOCK_ALIGN;
    return new free_decoder;
}

// Appends the low n bytes of x, lowest first: 0xFFFE with n = 2 gives FE FF. n may be at most 4,
// since a shift by 32 is undefined.
void put_le(std::vector<uint8_t>& v, uint32_t x, int n)
{
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::vector<uint8_t> stereo_track()
{
    static const uint8_t guid[16] = {0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB, 0x71, 0x44,
                                     0xA1, 0x19, 0xFF, 0xFA, 0x01, 0xE4, 0xCE, 0x62};
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // The chunk size counts what follows it up to "data": 2 + 2 + 4 + 4 + 2 + 10 + 16 + 12 = 52.
    // Adding or dropping a field means changing it too.
    put_le(f, 52, 4);
    put_le(f, 0xFFFE, 2);
    put_le(f, 2, 2);
    put_le(f, 44100, 4);
    put_le(f, 0, 4);
    put_le(f, kAlign, 2);
    for (int i = 0; i < 10; ++i)
        f.push_back(0);
    f.insert(f.end(), guid, guid + 16);
    for (int i = 0; i < 12; ++i)
        f.push_back(0);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    put_le(f, kFrames * kAlign, 4);
    f.resize(f.size() + kFrames * kAlign, 0);
    return f;
}

void BM_AtracDecodeStereoFrame(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    host_state_reset_floor(host_floor::firmware);
    cell_atrac_set_decoder_for_tests(free_open);
    const std::vector<uint8_t> f = stereo_track();
    std::memcpy(vm_base + kFile, f.data(), f.size());
    // Only the set-up runs with standard error on /dev/null; it is restored before the timed loop,
    // and before the check of ok, so a failed set-up puts it back too.
    const int saved = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    // The calls depend on each other in this order, and && stops at the first that fails.
    const bool ok = cellAtracSetDataAndGetMemSize(kHandle, kFile, f.size(), f.size(), 0, 0, 0, 0) == 0 &&
                    cellAtracCreateDecoder(kHandle, 0, 0, 0, 0, 0, 0, 0) == 0 &&
                    cellAtracResetPlayPosition(kHandle, 2048 - 368, 0, 0, 0, 0, 0, 0) == 0;
    dup2(saved, 2);
    close(saved);
    close(null_fd);
    if (!ok)
        return state.SkipWithError("the track did not set");
    for (auto _ : state) {
        // A nonzero result, such as at the end of the track, moves the position back to the
        // starting sample, 1680. That iteration does not retry the decode; the next one does.
        if (cellAtracDecode(kHandle, kOut, kCount, 0, 0, 0, 0, 0) != 0)
            cellAtracResetPlayPosition(kHandle, 2048 - 368, 0, 0, 0, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    host_state_reset_floor(host_floor::firmware);
}
BENCHMARK(BM_AtracDecodeStereoFrame);

void BM_AtracDecodeBaselineSwappedStores(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    static float planes[2][AT3P_FRAME_SAMPLES] = {};
    for (auto _ : state) {
        uint8_t* out = vm_base + kOut;
        for (uint32_t i = 0; i < AT3P_FRAME_SAMPLES; ++i)
            for (uint32_t c = 0; c < 2; ++c) {
                // Interleaves the two planes: sample 3 of channel 1 lands at byte (3 * 2 + 1) * 4
                // = 28. The float's bits go through an integer by memcpy, so the swap breaks no
                // aliasing rule.
                uint32_t w;
                std::memcpy(&w, &planes[c][i], 4);
                w = __builtin_bswap32(w);
                std::memcpy(out + (i * 2 + c) * 4, &w, 4);
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AtracDecodeBaselineSwappedStores);

// One zero ATRAC3plus frame of the default size.
std::vector<uint8_t> zero_frame()
{
    return std::vector<uint8_t>(AT3P_DEFAULT_BLOCK_ALIGN, 0);
}

void BM_At3pLibavcodecDecode(benchmark::State& state)
{
    // Passed as 0 for the binding to fill in, then used as the frame size in decode. The frame
    // holds AT3P_DEFAULT_BLOCK_ALIGN bytes, so align must not exceed that.
    uint32_t align = 0;
    std::unique_ptr<at3p_decoder> d(at3p_libavcodec_open(2, &align));
    if (!d)
        return state.SkipWithError("no ATRAC3plus decoder");
    const std::vector<uint8_t> frame = zero_frame();
    static float p0[AT3P_FRAME_SAMPLES], p1[AT3P_FRAME_SAMPLES];
    int samples = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->decode(p0, p1, &samples, frame.data(), align));
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = samples;
}
BENCHMARK(BM_At3pLibavcodecDecode);

void BM_At3pBaselineSendReceive(benchmark::State& state)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        return state.SkipWithError("no ATRAC3plus decoder");
    // The decoder reads these fields when it opens, so they have to be set before avcodec_open2.
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->sample_rate = 44100;
    ctx->block_align = AT3P_DEFAULT_BLOCK_ALIGN;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return state.SkipWithError("the decoder did not open");
    }
    // libavcodec may read past the end of a packet, hence the zeroed padding, which pkt->size
    // leaves out.
    std::vector<uint8_t> buf(AT3P_DEFAULT_BLOCK_ALIGN + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        // The packet only borrows buf, which the vector still owns and av_packet_free does not
        // release.
        pkt->data = buf.data();
        pkt->size = AT3P_DEFAULT_BLOCK_ALIGN;
        if (avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, frame) >= 0)
            av_frame_unref(frame);
        benchmark::ClobberMemory();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_At3pBaselineSendReceive);

uint64_t s_callback_calls;

uint64_t empty_callback(uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    ++s_callback_calls;
    return 0;
}

constexpr uint32_t kType = 0x00900200, kCbRec = 0x00900210, kHandleW = 0x00900220, kInfo = 0x00900240;
constexpr uint32_t kAu = 0x00910000;

void put_be32(uint32_t ea, uint32_t v)
{
    // Assumes a little-endian host: 0x00930000 is stored as 00 93 00 00.
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

void BM_AdecDecodeAu51(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    host_state_reset_floor(host_floor::firmware);
    put_be32(kType, CELL_ADEC_CODEC_AC3);
    // These two words are the values the baseline below passes to the callback as its first and
    // fifth arguments.
    put_be32(kCbRec, 0x00930000);
    put_be32(kCbRec + 4, 1);
    const uint8_t au[16] = {0x0B, 0x77, 0, 0, 0, 0x40, 0xE1, 0};
    std::memcpy(vm_base + kAu, au, sizeof au);
    put_be32(kInfo, kAu);
    put_be32(kInfo + 4, sizeof au);
    const ps3_guest_caller_fn saved_caller = g_ps3_guest_caller;
    // Swapped in before the open, so that callbacks from there on reach the empty function; the
    // old caller is put back after the loop.
    g_ps3_guest_caller = empty_callback;
    // Flushes earlier output while it can still reach the real stdout. The flush after the loop
    // does the reverse, sending buffered log lines to /dev/null before stdout returns.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    bool ok = cellAdecOpen(kType, 0, kCbRec, kHandleW, 0, 0, 0, 0) == 0;
    // Uses handle 0 without reading kHandleW, relying on the reset above to make this the first
    // decoder opened.
    for (auto _ : state)
        benchmark::DoNotOptimize(cellAdecDecodeAu(0, kInfo, 0, 0, 0, 0, 0, 0));
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
    g_ps3_guest_caller = saved_caller;
    host_state_reset_floor(host_floor::firmware);
    // Reported last, so that a failed open goes through the same restoring steps.
    if (!ok)
        state.SkipWithError("the decoder did not open");
}
BENCHMARK(BM_AdecDecodeAu51);

void BM_AdecBaselineMemsetAndTwoCalls(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    const uint32_t pcm = ppu_hle_inject_base + CELL_ADEC_PCM_AREA;
    // Volatile makes each call load the pointer again, so the compiler can neither inline the
    // callback nor drop it.
    ps3_guest_caller_fn volatile cb = empty_callback;
    for (auto _ : state) {
        cb(0x00930000, 0, 0, kInfo, 1, 0, 0, 0, 0);
        std::memset(vm_base + pcm, 0, 36864);
        benchmark::ClobberMemory();
        cb(0x00930000, 0, 1, 0, 1, 0, 0, 0, 0);
    }
}
BENCHMARK(BM_AdecBaselineMemsetAndTwoCalls);

} // namespace
