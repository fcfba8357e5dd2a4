// A tiled write of a 1 MiB region (pitch 4096, 256 rows) through the tiling
// copy, 32-byte block by block at their tiled places, against a linear write of
// the same bytes with memcpy.
#include "runtime/gcm/rsx_tiling.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t REGION = 0x100000;
constexpr uint32_t BYTES = 0x100000;
constexpr uint32_t PITCH = 4096;

struct host_memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(3 * BYTES);
};

uint8_t* host_ptr(void* user, uint32_t, uint32_t offset, uint32_t length)
{
    auto* m = static_cast<host_memory*>(user);
    return uint64_t(offset) + length <= m->bytes.size() ? m->bytes.data() + offset : nullptr;
}

void BM_TiledWrite1MiB(benchmark::State& state)
{
    host_memory mem;
    const rsx_tiling_mem table{host_ptr, nullptr, &mem};
    const std::vector<uint8_t> src(BYTES, 0x5A);
    rsx_tiling_set(0, 1, REGION, BYTES, PITCH, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rsx_tiled_write(&table, 1, REGION, src.data(), BYTES));
        benchmark::ClobberMemory();
    }
    rsx_tiling_set(0, 0, 0, 0, 0, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * BYTES);
}
BENCHMARK(BM_TiledWrite1MiB);

void BM_LinearWrite1MiBMemcpy(benchmark::State& state)
{
    host_memory mem;
    const std::vector<uint8_t> src(BYTES, 0x5A);
    for (auto _ : state) {
        std::memcpy(mem.bytes.data() + REGION, src.data(), BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BYTES);
}
BENCHMARK(BM_LinearWrite1MiBMemcpy);

} // namespace
