// Mixing one block of every started port, and the WAV copy of the mix.
#include "runtime/host/host_env.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/media/cell_audio_mix_probe.h"
#include "runtime/media/cell_audio_state.h"
#include "runtime/media/media_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_store_inline.h"

#include <cmath>
#include <emmintrin.h>
#include <tmmintrin.h>
#include <xmmintrin.h>
#include <cstdio>
#include <cstring>

std::atomic<uint32_t> g_audio_holes[CELL_AUDIO_PORTS];

namespace {

struct mix_switches {
    host_switch wav{"AUDIO_WAV", host_switch_kind::text, host_floor::firmware, "",
                    "writes a WAV copy of the mixed sound to this file"};
    host_switch peak{"AUDIO_PEAK", host_switch_kind::flag, host_floor::firmware, "off",
                     "prints every 400th block which blocks of each port's ring hold sound, and the peaks of the mix"};
};
HOST_SWITCHES(mix_switches) s_sw;

// Blocks of a port with a float among every `step`-th that is not zero (or is NaN).
bool block_has_sound(const uint8_t* s, uint32_t floats, uint32_t step)
{
    for (uint32_t k = 0; k < floats; k += step) {
        uint32_t u;
        std::memcpy(&u, s + 4 * k, 4);
        if (u & 0xFFFFFF7Fu)   // any bit but the sign of a big-endian zero
            return true;
    }
    return false;
}

// AUDIO_PEAK's ring report: every 400th block of a port, which of its first 32
// blocks hold sound.
void ring_report(const audio_port& port, uint32_t index)
{
    static thread_local uint32_t s_port_blocks[CELL_AUDIO_PORTS];
    if (++s_port_blocks[index] % 400 != 0)
        return;
    const uint32_t bytes = static_cast<uint32_t>(port.channels * CELL_AUDIO_BLOCK_FRAMES * 4);
    const uint32_t n = port.blocks < 32 ? static_cast<uint32_t>(port.blocks) : 32;
    char map[33] = {};
    for (uint32_t b = 0; b < n; ++b) {
        const uint8_t* s = vm_span(port.ring_ea + b * bytes, bytes);
        map[b] = s && block_has_sound(s, bytes / 4, 16) ? '#' : '.';
    }
    host_log(k_log_audio_ring, "port %u ridx=%llu blk=%u ring=[%s]\n", index,
             static_cast<unsigned long long>(port.read_count), static_cast<uint32_t>(port.read_count % port.blocks),
             map);
}

// AUDIO_PEAK's peak report of the clamped mix.
void peak_report(const float* out)
{
    static thread_local uint32_t s_mixed;
    const uint32_t m = ++s_mixed;
    float p = 0.0f;
    for (uint32_t k = 0; k < 2 * CELL_AUDIO_BLOCK_FRAMES; ++k)
        p = std::fabs(out[k]) > p ? std::fabs(out[k]) : p;
    if (m % 200 == 0 || (p > 0.001f && m < 40))
        host_log(k_log_audio_peak, "block#%u peak=%.4f\n", m, static_cast<double>(p));
}

// Four big-endian words into host-order floats. The baseline instruction set
// swaps the bytes within each 16-bit half, then the halves; with SSSE3 one
// byte shuffle does it.
struct be4_sse2 {
    static __m128 load(const uint8_t* s)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i t = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        return _mm_castsi128_ps(_mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xB1), 0xB1));
    }
};
struct be4_ssse3 {
    __attribute__((target("ssse3"))) static __m128 load(const uint8_t* s)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        return _mm_castsi128_ps(
            _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)));
    }
};

// A block's samples added into the stereo mix, read straight from the guest
// block four at a time and scaled by the port's level first when it is not 1
// (x * g, as each sample was). Every output float takes the same operations in
// the same order as one frame at a time would: packing four frames changes no
// bit of the mix.
template <typename Be4, bool Scaled>
__attribute__((always_inline)) inline void add_stereo(const uint8_t* s, float* out, __m128 g)
{
    for (size_t k = 0; k < 2 * CELL_AUDIO_BLOCK_FRAMES; k += 4) {
        __m128 x = Be4::load(s + 4 * k);
        if constexpr (Scaled)
            x = _mm_mul_ps(x, g);
        _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), x));
    }
}

// The 8-channel downmix, four frames at a time: left = front left + centre +
// 0.5 x surround left + 0.3 x back left, centre = 0.707 x centre + 0.5 x LFE.
template <typename Be4, bool Scaled>
__attribute__((always_inline)) inline void add_downmix(const uint8_t* s, float* out, __m128 g)
{
    const __m128 c707 = _mm_set1_ps(0.707f), c5 = _mm_set1_ps(0.5f), c3 = _mm_set1_ps(0.3f);
    for (size_t k = 0; k < CELL_AUDIO_BLOCK_FRAMES; k += 4) {
        const uint8_t* f = s + 4 * 8 * k;
        __m128 a0 = Be4::load(f), b0 = Be4::load(f + 16), a1 = Be4::load(f + 32), b1 = Be4::load(f + 48);
        __m128 a2 = Be4::load(f + 64), b2 = Be4::load(f + 80), a3 = Be4::load(f + 96), b3 = Be4::load(f + 112);
        if constexpr (Scaled) {
            a0 = _mm_mul_ps(a0, g), a1 = _mm_mul_ps(a1, g), a2 = _mm_mul_ps(a2, g), a3 = _mm_mul_ps(a3, g);
            b0 = _mm_mul_ps(b0, g), b1 = _mm_mul_ps(b1, g), b2 = _mm_mul_ps(b2, g), b3 = _mm_mul_ps(b3, g);
        }
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);   // channels 0..3 of the four frames
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);   // channels 4..7
        const __m128 centre = _mm_add_ps(_mm_mul_ps(a2, c707), _mm_mul_ps(a3, c5));
        const __m128 left =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, centre), _mm_mul_ps(b0, c5)), _mm_mul_ps(b2, c3));
        const __m128 right =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(a1, centre), _mm_mul_ps(b1, c5)), _mm_mul_ps(b3, c3));
        float* o = out + 2 * k;
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(left, right)));
        _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(left, right)));
    }
}

template <typename Be4>
__attribute__((always_inline)) inline void add_block(const uint8_t* s, uint32_t channels, float g, float* out)
{
    const __m128 gv = _mm_set1_ps(g);
    if (channels == 2)
        g != 1.0f ? add_stereo<Be4, true>(s, out, gv) : add_stereo<Be4, false>(s, out, gv);
    else
        g != 1.0f ? add_downmix<Be4, true>(s, out, gv) : add_downmix<Be4, false>(s, out, gv);
}

void add_block_sse2(const uint8_t* s, uint32_t channels, float g, float* out)
{
    add_block<be4_sse2>(s, channels, g, out);
}

// Flattened: the shared kernels and the shuffle inline into this one body.
__attribute__((target("ssse3"), flatten)) void add_block_ssse3(const uint8_t* s, uint32_t channels, float g, float* out)
{
    add_block<be4_ssse3>(s, channels, g, out);
}

inline float be_float_at(const uint8_t* p)
{
    const uint32_t u = vm_be32_at(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Zeros a consumed block: one plain memset when nothing watches any of its
// lines, else line by line, the runtime store sequence where something does.
void zero_block(uint32_t ea, uint32_t n)
{
    uint8_t* p = vm_span(ea, n);
    if (!p)
        return;
    const bool watched = ea + n - 1 >= g_ww_lo.load(std::memory_order_relaxed) &&
                         ea < g_ww_hi.load(std::memory_order_relaxed);
    if (!watched && g_resv_store_active.load(std::memory_order_relaxed) <= 0 &&
        !g_spu_coh_bits.load(std::memory_order_acquire)) {
        std::memset(p, 0, n);
        return;
    }
    for (uint32_t off = 0; off < n; off += 128) {
        const uint32_t len = n - off < 128 ? n - off : 128;
        if (vm_rt::span_is_bare(ea + off, len))
            std::memset(p + off, 0, len);
        else
            vm_rt_checked_zero(ea + off, len);
    }
}

// A port that was filled but never started is reported once: the title
// withheld its PortStart.
void warn_if_filled(audio_port& port, uint32_t index)
{
    if (port.warned || !port.ring_ea)
        return;
    const uint8_t* ring = vm_span(port.ring_ea, port.ring_size);
    if (!ring)
        return;
    for (uint32_t off = 0; off + 4 <= port.ring_size; off += 64 * 4) {
        const float f = be_float_at(ring + off);
        if (f != 0.0f || std::isnan(f)) {
            port.warned = true;
            host_log(k_log_cell_audio_err, "port %u HAS DATA but never started -- game withheld PortStart\n", index);
            return;
        }
    }
}

void mix_port(audio_port& port, uint32_t index, float* out)
{
    const float g = port.level > 0.0f ? (port.level < 1.0f ? port.level : 1.0f) : 1.0f;
    const uint64_t block = port.read_count % port.blocks;
    const uint32_t bytes = static_cast<uint32_t>(port.channels * CELL_AUDIO_BLOCK_FRAMES * 4);
    const uint32_t ea = static_cast<uint32_t>(port.ring_ea + block * bytes);
    const uint8_t* s = vm_span(ea, bytes);
    if (!s)
        return;
    if (media_switch_audio_rate().on()) {
        const bool sound = block_has_sound(s, bytes / 4, 2);
        if (!sound && port.had_sound)
            g_audio_holes[index].fetch_add(1, std::memory_order_relaxed);
        port.had_sound = sound;
    }
    const uint32_t channels = static_cast<uint32_t>(port.channels);
    if (__builtin_cpu_supports("ssse3"))
        add_block_ssse3(s, channels, g, out);
    else
        add_block_sse2(s, channels, g, out);
    zero_block(ea, bytes);
    ++port.read_count;
    if (port.read_index_ea)
        vm_rt_checked64(port.read_index_ea, port.read_count % port.blocks);
}

// The WAV copy's file and the frames it holds.
struct wav_state {
    bool tried = false;
    host_file* f = nullptr;
    uint64_t frames = 0;
    uint64_t limit = 0;   // data bytes; 0: the default
};
wav_state s_wav;

// The largest whole number of blocks whose RIFF size (data + 36) fits in 32 bits.
constexpr uint64_t WAV_DEFAULT_LIMIT = (0xFFFFFFFFull - 36) / 2048 * 2048;

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void wav_open()
{
    s_wav.tried = true;
    const char* path = s_sw.wav.text();
    if (!path || !*path)
        return;
    s_wav.f = host_file_open_mode(path, "wb");
    if (!s_wav.f) {
        host_log(k_log_cell_audio_err, "AUDIO_WAV: cannot open '%s', no copy\n", path);
        return;
    }
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put_le32(h + 16, 16);
    put_le16(h + 20, 3);   // IEEE float
    put_le16(h + 22, 2);
    put_le32(h + 24, CELL_AUDIO_RATE);
    put_le32(h + 28, CELL_AUDIO_RATE * 8);
    put_le16(h + 32, 8);
    put_le16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    host_file_write(s_wav.f, h, sizeof h);
    audio_wav_fixup();
}

} // namespace

void audio_mix_one_block(float out[2 * CELL_AUDIO_BLOCK_FRAMES])
{
    std::memset(out, 0, 2 * CELL_AUDIO_BLOCK_FRAMES * sizeof(float));
    audio_state& st = audio_shared();
    {
        std::lock_guard<std::mutex> g(st.lock);
        for (uint32_t i = 0; i < CELL_AUDIO_PORTS; ++i) {
            audio_port& port = st.ports[i];
            if (!port.in_use.load(std::memory_order_relaxed))
                continue;
            if (!port.started.load(std::memory_order_relaxed)) {
                warn_if_filled(port, i);
                continue;
            }
            if (!port.ring_ea)
                continue;
            if (s_sw.peak.on())
                ring_report(port, i);
            mix_port(port, i, out);
        }
    }
    // Clamped to [-1, 1] four at a time; a NaN stays (min and max answer their
    // second operand when either is NaN).
    const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
    for (size_t k = 0; k < 2 * CELL_AUDIO_BLOCK_FRAMES; k += 4)
        _mm_storeu_ps(out + k, _mm_max_ps(minus_one, _mm_min_ps(one, _mm_loadu_ps(out + k))));
    if (s_sw.peak.on())
        peak_report(out);
}

bool audio_mix_host_has_ssse3()
{
    return __builtin_cpu_supports("ssse3");
}

void audio_mix_add_block_for_tests(bool ssse3, const uint8_t* block, uint32_t channels, float gain, float* out)
{
    if (ssse3 && __builtin_cpu_supports("ssse3"))
        add_block_ssse3(block, channels, gain, out);
    else
        add_block_sse2(block, channels, gain, out);
}

void audio_wav_append(const float* block)
{
    if (!s_wav.tried)
        wav_open();
    if (!s_wav.f)
        return;
    const uint64_t limit = s_wav.limit ? s_wav.limit : WAV_DEFAULT_LIMIT;
    if (s_wav.frames * 8 + 2048 > limit) {
        // The RIFF sizes are 32-bit: the copy ends whole at its limit.
        audio_wav_fixup();
        host_file_close(s_wav.f);
        s_wav.f = nullptr;
        host_log(k_log_cell_audio_err, "AUDIO_WAV: the copy reached %llu bytes of data and is closed\n",
                 static_cast<unsigned long long>(s_wav.frames * 8));
        return;
    }
    // Little-endian floats, as the host holds them.
    host_file_write(s_wav.f, block, 2 * CELL_AUDIO_BLOCK_FRAMES * sizeof(float));
    s_wav.frames += CELL_AUDIO_BLOCK_FRAMES;
    if (s_wav.frames % 96000 == 0)
        audio_wav_fixup();
}

void audio_wav_fixup()
{
    if (!s_wav.f)
        return;
    const uint64_t data = s_wav.frames * 8;
    uint8_t b[4];
    host_file_flush(s_wav.f);
    host_file_seek(s_wav.f, 4, HOST_SEEK_SET);
    put_le32(b, static_cast<uint32_t>(data + 36));
    host_file_write(s_wav.f, b, 4);
    host_file_seek(s_wav.f, 40, HOST_SEEK_SET);
    put_le32(b, static_cast<uint32_t>(data));
    host_file_write(s_wav.f, b, 4);
    host_file_flush(s_wav.f);
    host_file_seek(s_wav.f, 0, HOST_SEEK_END);
}

void cell_audio_wav_set_limit_for_tests(uint64_t data_bytes)
{
    s_wav.limit = data_bytes;
}

namespace {

// The copy is closed and forgotten with its limit; the mixer has stopped.
void audio_mix_reset()
{
    if (s_wav.f)
        host_file_close(s_wav.f);
    s_wav = wav_state{};
    s_wav.limit = 0;
    for (std::atomic<uint32_t>& h : g_audio_holes)
        h.store(0);
}

} // namespace

HOST_STATE_UNIT(cell_audio_mix, host_floor::firmware, audio_mix_reset);
