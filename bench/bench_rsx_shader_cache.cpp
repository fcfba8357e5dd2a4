// The shader compile cache's table: a hit by key (the index probe and a
// reference for the caller, given back) in a full table of 2048 shaders,
// against a std::unordered_map lookup of the same 64-bit keys (the baseline),
// and against the same lookup that also takes and gives back a reference on
// the blob it found (the baseline with the table's work). Then a hit of the
// whole rsx_compile_cached_ex on a vertex-shader-sized text, which adds the two
// hashes over the text.
#include "runtime/rsx_shaders/rsx_shader_cache.h"

#include "runtime/host/host_state.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct filled_table {
    gpu_blob* blob = nullptr;
    std::vector<rsx_sbc_key> keys;
    std::string text;   // a 6 KiB text, kept in the table as well
};

std::string text_of(uint32_t i)
{
    return "float4 main(float4 p : POSITION) : SV_Position { return p * " + std::to_string(i) + ".0; }\n";
}

// The table as a long run has it: full, every entry a reference to one blob.
const filled_table& table()
{
    static filled_table t = [] {
        filled_table f;
        host_state_reset_floor(host_floor::shaders);
        gpu_create_blob(1024, &f.blob);
        for (uint32_t i = 0; i + 1 < RSX_SBC_ENTRIES; i++) {
            const std::string s = text_of(i);
            f.keys.push_back(rsx_sbc_key_of(s.data(), uint32_t(s.size()), "vs_5_0"));
            rsx_sbc_append(f.keys.back(), f.blob);
        }
        while (f.text.size() < 6144)
            f.text += "    r[1] = mad(v[0], vp_c[12], r[1]); // a line of a translated vertex program\n";
        rsx_sbc_append(rsx_sbc_key_of(f.text.data(), uint32_t(f.text.size()), "vs_5_0"), f.blob);
        return f;
    }();
    return t;
}

void BM_ShaderCacheLookupHit(benchmark::State& state)
{
    const filled_table& t = table();
    size_t i = 0;
    for (auto _ : state) {
        gpu_blob* b = rsx_sbc_lookup(t.keys[i]);
        if (!b) {
            state.SkipWithError("a key was not found");
            break;
        }
        b->release();
        i = (i + 1) % t.keys.size();
    }
}
BENCHMARK(BM_ShaderCacheLookupHit);

void BM_UnorderedMapLookup(benchmark::State& state)
{
    const filled_table& t = table();
    std::unordered_map<uint64_t, gpu_blob*> map;
    for (const rsx_sbc_key& k : t.keys)
        map.emplace(k.fnv, t.blob);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(t.keys[i].fnv);
        if (it == map.end()) {
            state.SkipWithError("a key was not found");
            break;
        }
        benchmark::DoNotOptimize(it->second);
        i = (i + 1) % t.keys.size();
    }
}
BENCHMARK(BM_UnorderedMapLookup);

// The baseline with the table's other work: the caller's reference, taken and
// given back, on the blob found.
void BM_UnorderedMapLookupWithReference(benchmark::State& state)
{
    const filled_table& t = table();
    std::unordered_map<uint64_t, gpu_blob*> map;
    for (const rsx_sbc_key& k : t.keys)
        map.emplace(k.fnv, t.blob);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(t.keys[i].fnv);
        if (it == map.end()) {
            state.SkipWithError("a key was not found");
            break;
        }
        it->second->add_ref();
        it->second->release();
        i = (i + 1) % t.keys.size();
    }
}
BENCHMARK(BM_UnorderedMapLookupWithReference);

void BM_ShaderCacheCompileHit6K(benchmark::State& state)
{
    const filled_table& t = table();
    for (auto _ : state) {
        gpu_blob* b = nullptr;
        if (rsx_compile_cached_ex(t.text.data(), uint32_t(t.text.size()), "guest_vp2", "vs_5_0", &b, 1) != gpu_ok) {
            state.SkipWithError("the text was not found");
            break;
        }
        b->release();
    }
    state.counters["text_bytes"] = double(t.text.size());
}
BENCHMARK(BM_ShaderCacheCompileHit6K);

} // namespace
