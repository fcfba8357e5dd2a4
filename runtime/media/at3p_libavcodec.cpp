// The ATRAC3plus decoder through libavcodec: one codec context per track, each
// frame copied into a buffer with the zero padding the decoder reads past a
// packet's end, and libavcodec's log lines filtered into ours.
#include "runtime/host/host_state.h"
#include "runtime/media/at3p_decoder.h"
#include "runtime/media/media_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

HOST_STATE_NONE(at3p_libavcodec, "the log filter is installed once per process and holds nothing");

namespace {

// A shared library's own logging function cannot be replaced by defining one of
// the same name, so the filter goes in as libavcodec's log callback. Information,
// verbose, debug and trace lines are dropped; the rest is printed.
void av_log_filter(void*, int level, const char* fmt, va_list args)
{
    if (level == AV_LOG_INFO || level == AV_LOG_VERBOSE || level == AV_LOG_DEBUG || level == AV_LOG_TRACE)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n')
        text[--n] = '\0';   // libavcodec brings its own; the line gets exactly one
    host_log(k_log_cell_atrac_err, "Atrac3/3+: %s\n", text);
}

std::once_flag s_log_once;

class libav_decoder final : public at3p_decoder {
public:
    libav_decoder(AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame, uint32_t block_align)
        : ctx_(ctx), pkt_(pkt), frame_(frame), buf_(block_align + AV_INPUT_BUFFER_PADDING_SIZE, 0)
    {
    }
    ~libav_decoder() override
    {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }

    int decode(float* plane0, float* plane1, int* samples, const uint8_t* bytes, uint32_t length) override
    {
        *samples = 0;
        if (length == 0)
            return -1;
        if (length + static_cast<size_t>(AV_INPUT_BUFFER_PADDING_SIZE) > buf_.size())
            buf_.resize(length + static_cast<size_t>(AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(buf_.data(), bytes, length);
        std::memset(buf_.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        pkt_->data = buf_.data();
        pkt_->size = static_cast<int>(length);
        int rc = avcodec_send_packet(ctx_, pkt_);
        pkt_->data = nullptr;
        pkt_->size = 0;
        if (rc < 0)
            return rc;
        rc = avcodec_receive_frame(ctx_, frame_);
        if (rc < 0)
            return rc;
        if (frame_->format != AV_SAMPLE_FMT_FLTP) {
            av_frame_unref(frame_);
            return -1;
        }
        // libavcodec decodes into its own frame; the planes are copied out.
        const int n = std::min<int>(frame_->nb_samples, static_cast<int>(AT3P_FRAME_SAMPLES));
        const int channels = frame_->ch_layout.nb_channels;
        float* planes[2] = {plane0, plane1};
        for (int c = 0; c < channels && c < 2; ++c)
            if (planes[c])
                std::memcpy(planes[c], frame_->extended_data[c], static_cast<size_t>(n) * sizeof(float));
        *samples = frame_->nb_samples;
        av_frame_unref(frame_);
        return 0;
    }

    void flush() override { avcodec_flush_buffers(ctx_); }

private:
    AVCodecContext* ctx_;
    AVPacket* pkt_;
    AVFrame* frame_;
    std::vector<uint8_t> buf_;   // one frame and its zero padding
};

} // namespace

at3p_decoder* at3p_libavcodec_open(uint32_t channels, uint32_t* block_align)
{
    std::call_once(s_log_once, [] { av_log_set_callback(av_log_filter); });
    if (*block_align == 0)
        *block_align = AT3P_DEFAULT_BLOCK_ALIGN;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
    if (!codec)
        return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = ctx && pkt && frame && channels <= 8;
    if (ok) {
        av_channel_layout_default(&ctx->ch_layout, static_cast<int>(channels));
        ctx->sample_rate = 44100;
        ctx->block_align = static_cast<int>(*block_align);
        ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    if (!ok) {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return new libav_decoder(ctx, pkt, frame, *block_align);
}
