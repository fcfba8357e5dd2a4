// The method decoder over a typical stretch of a frame's commands (state
// methods, a constant upload and a program upload taken as whole runs, a draw)
// against a plain loop that byte-swaps the same words and stores them into an
// array (the baseline). Both count one item per data word.
#include "runtime/gcm/rsx_state.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct bench_run {
    uint32_t method;
    uint32_t first;  // index of the first data word in the stream
    uint32_t count;
};

struct bench_stream {
    std::vector<bench_run> runs;
    std::vector<uint8_t> words;  // big-endian, as they lie in the ring
    uint32_t word_count = 0;
};

void add_run(bench_stream* s, uint32_t method, const std::vector<uint32_t>& data)
{
    s->runs.push_back({method, s->word_count, static_cast<uint32_t>(data.size())});
    for (uint32_t d : data) {
        const uint32_t be = __builtin_bswap32(d);
        const size_t at = s->words.size();
        s->words.resize(at + 4);
        std::memcpy(s->words.data() + at, &be, 4);
        ++s->word_count;
    }
}

std::vector<uint32_t> counting(uint32_t n, uint32_t base)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = base + i * 0x01010101u;
    return v;
}

// One draw's worth: surface and viewport set-up, blend, depth and stencil,
// a texture unit, the vertex arrays, 16 constant slots, a 128-word program and
// the draw itself.
bench_stream make_stream()
{
    bench_stream s;
    add_run(&s, 0x200, {0x05000000, 0x02D00000, 0x00000121, 0x1400, 0x00100000, 0x00200000, 0x00300000, 0x1400,
                        0x1});
    add_run(&s, 0xA00, {0x05000000, 0x02D00000});
    add_run(&s, 0x8C0, {0x05000000, 0x02D00000});
    add_run(&s, 0x310, {1, 0x03020302, 0x03030303, 0, 0x80068006, 0x01010101});
    add_run(&s, 0xA6C, {0x203, 1, 1});
    add_run(&s, 0x328, {1, 0xFF, 0x207, 0, 0xFF, 0x1E00, 0x1E00, 0x1E00});
    add_run(&s, 0x1A00, {0x00400000, 0x00018529, 0x00030303, 0x80000000, 0x0000AAE4, 0x02022000, 0x01000100, 0});
    add_run(&s, 0x1840, {0x400});
    add_run(&s, 0x1680, counting(16, 0x00010000));
    add_run(&s, 0x1740, counting(16, 0x00001022));
    add_run(&s, 0x8E4, {0x00500001});
    add_run(&s, 0x1D60, {0x40});
    // 16 constant slots in two runs of the load slot and eight slots each.
    for (uint32_t slot : {256u, 264u}) {
        std::vector<uint32_t> constants = counting(33, 0x3F800000 + slot);
        constants[0] = slot;
        add_run(&s, 0x1EFC, constants);
    }
    add_run(&s, 0x1E9C, {0});
    for (uint32_t i = 0; i < 4; ++i)
        add_run(&s, 0xB80, counting(32, 0x40000000 + i));
    add_run(&s, 0x1808, {5});
    add_run(&s, 0x1814, {(2u << 24) | 0});
    add_run(&s, 0x1808, {0});
    return s;
}

void decode_stream(rsx_state* st, const bench_stream& s)
{
    for (const bench_run& r : s.runs) {
        const uint8_t* data = s.words.data() + 4 * r.first;
        if (rsx_process_vp_run(st, r.method, data, r.count))
            continue;
        for (uint32_t i = 0; i < r.count; ++i) {
            uint32_t w;
            std::memcpy(&w, data + 4 * i, 4);
            rsx_process_method(st, r.method + 4 * i, __builtin_bswap32(w));
        }
    }
}

void BM_RsxBaselineSwapAndStore(benchmark::State& state)
{
    const bench_stream s = make_stream();
    std::vector<uint32_t> out(s.word_count);
    for (auto _ : state) {
        for (const bench_run& r : s.runs) {
            const uint8_t* data = s.words.data() + 4 * r.first;
            for (uint32_t i = 0; i < r.count; ++i) {
                uint32_t w;
                std::memcpy(&w, data + 4 * i, 4);
                out[r.first + i] = __builtin_bswap32(w);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * s.word_count);
}

void BM_RsxDecodeMix(benchmark::State& state)
{
    const bench_stream s = make_stream();
    auto st = std::make_unique<rsx_state>();
    rsx_state_init(st.get());
    decode_stream(st.get(), s);  // the first draws' logs happen outside the timing
    for (uint32_t i = 0; i < 40; ++i)
        decode_stream(st.get(), s);
    for (auto _ : state) {
        decode_stream(st.get(), s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * s.word_count);
}

} // namespace

BENCHMARK(BM_RsxBaselineSwapAndStore);
BENCHMARK(BM_RsxDecodeMix);
