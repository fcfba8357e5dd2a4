// One mixed block of eight started 8-channel ports (read, downmix, zero the
// consumed blocks, store the read indices, clamp) against a plain float sum of
// as many samples with the same clears (the output, the consumed bytes, the
// clamp), in a form the compiler vectorises. Per second of audio the
// mixer runs 187.5 blocks: the share of one core is 187.5 x the block's time.
#include "runtime/host/host_audio_device.h"
#include "runtime/host/host_state.h"
#include "runtime/media/cell_audio.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kParam = 0x00A00000;
constexpr uint32_t kOut = 0x00A00100;
constexpr uint32_t kBlockFloats = 8 * CELL_AUDIO_BLOCK_FRAMES;

// A device that never has room: the mixing thread waits and leaves the mixing to the benchmark.
void* full_open(void* ctx, uint32_t, uint32_t, char*, uint32_t) { return ctx; }
int64_t full_queued(void*) { return 1 << 20; }
bool full_submit(void*, const float*, uint32_t) { return true; }
void full_wait(void*, uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
void full_close(void*) {}
const char* full_driver(void*) { return "full"; }
int s_dev;
const host_audio_backend k_full = {full_open, full_queued, full_submit, full_wait, full_close, full_driver, &s_dev};

void put_be64(uint32_t ea, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(vm_base + ea, &v, 8);
}

bool prepare()
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    host_audio_set_backend_for_tests(&k_full);
    host_state_reset_floor(host_floor::firmware);
    if (cellAudioInit(0, 0, 0, 0, 0, 0, 0, 0) != 0)
        return false;
    put_be64(kParam, 8);
    put_be64(kParam + 8, 8);
    for (uint32_t p = 0; p < 8; ++p) {
        if (cellAudioPortOpen(kParam, kOut, 0, 0, 0, 0, 0, 0) != 0 || cellAudioPortStart(p, 0, 0, 0, 0, 0, 0, 0) != 0)
            return false;
    }
    return true;
}

void BM_AudioMixEightSurroundPorts(benchmark::State& state)
{
    if (!prepare())
        return state.SkipWithError("cellAudio did not start");
    float out[2 * CELL_AUDIO_BLOCK_FRAMES];
    for (auto _ : state) {
        audio_mix_one_block(out);
        benchmark::DoNotOptimize(out);
    }
    cellAudioQuit(0, 0, 0, 0, 0, 0, 0, 0);
    host_audio_set_backend_for_tests(nullptr);
}
BENCHMARK(BM_AudioMixEightSurroundPorts);

// The same clears as the mixer (the output block, each consumed block, the
// clamp), and a sum the compiler packs as the mixer packs its own: each port's
// block summed into the output block a run of 512 floats at a time.
void BM_AudioPlainSumAndMemset(benchmark::State& state)
{
    constexpr uint32_t kOutFloats = 2 * CELL_AUDIO_BLOCK_FRAMES;
    std::vector<float> ports(8 * kBlockFloats, 0.25f);
    float out[kOutFloats];
    for (auto _ : state) {
        std::memset(out, 0, sizeof out);
        for (uint32_t p = 0; p < 8; ++p) {
            const float* s = ports.data() + p * kBlockFloats;
            for (uint32_t run = 0; run < kBlockFloats; run += kOutFloats) {
                for (uint32_t k = 0; k < kOutFloats; ++k)
                    out[k] += s[run + k];
            }
            std::memset(ports.data() + p * kBlockFloats, 0, kBlockFloats * sizeof(float));
        }
        for (uint32_t k = 0; k < kOutFloats; ++k)
            out[k] = out[k] > 1.0f ? 1.0f : (out[k] < -1.0f ? -1.0f : out[k]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AudioPlainSumAndMemset);

} // namespace
