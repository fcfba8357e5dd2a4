// The texture pack's costs, each beside a baseline doing the same work:
//  - the key (XXH64) of a 4 MiB level against a memcpy of it;
//  - the pack's hooks of one upload (key, observe, index look-up) against
//    the upload itself (the same 256x256 texture refilled in place);
//  - the PNG encoding of a 1024x1024 picture against zlib's compress2 at
//    level 1 of the same filtered bytes (both sizes as counters);
//  - the inflater against zlib's inflate of the same stream;
//  - the DDS load of a 2048x2048 BC1 file with mips (warm page cache)
//    against a read of its bytes;
//  - an application from the RAM cache against the guest upload of the same
//    size, both into a kept resource.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_png_encode.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"
#include "runtime/rsx_shaders/rsx_tex_pack.h"
#include "runtime/rsx_shaders/rsx_tex_pack_hooks.h"
#include "runtime/rsx_shaders/rsx_tex_replace.h"
#include "runtime/rsx_shaders/rsx_tex_replace_load.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t TEX = 0x10000000;

uint64_t s_frames = 1;
uint64_t frames()
{
    return s_frames;
}
bool wait_ok()
{
    return true;
}
std::vector<gpu_object*> s_deferred;
bool take_deferred(gpu_object* o, uint64_t, uint64_t)
{
    s_deferred.push_back(o);
    return true;
}

std::vector<uint8_t> noise(uint64_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (uint8_t& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// A picture of smooth gradients with some noise, as game textures are.
std::vector<uint8_t> picture(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> v(uint64_t(w) * h * 4);
    uint32_t x = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < w; ++i) {
            x = x * 1664525u + 1013904223u;
            uint8_t* p = &v[(uint64_t(y) * w + i) * 4];
            p[0] = static_cast<uint8_t>(i / 4 + ((x >> 28) & 3));
            p[1] = static_cast<uint8_t>(y / 4);
            p[2] = static_cast<uint8_t>((i + y) / 8);
            p[3] = 255;
        }
    return v;
}

void BM_TrpHash4M(benchmark::State& state)
{
    const std::vector<uint8_t> src = noise(4u << 20, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(trp_hash(src.data(), src.size(), 0x1234));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_TrpHash4M);

void BM_Memcpy4M(benchmark::State& state)
{
    const std::vector<uint8_t> src = noise(4u << 20, 1);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy4M);

void BM_PngEncode1024(benchmark::State& state)
{
    const std::vector<uint8_t> px = picture(1024, 1024);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        trp_png_encode(px.data(), 1024, 1024, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_out"] = double(out.size());
}
BENCHMARK(BM_PngEncode1024)->Unit(benchmark::kMillisecond);

// zlib's level 1 of the filtered picture (the filtering is done once, before).
void BM_ZlibCompress2Level1_1024(benchmark::State& state)
{
    const std::vector<uint8_t> px = picture(1024, 1024);
    std::vector<uint8_t> filtered(1024 * (1 + 4 * 1024));
    trp_png_filter(px.data(), 1024, 1024, filtered.data());
    std::vector<uint8_t> out(compressBound(filtered.size()));
    uLongf n = 0;
    for (auto _ : state) {
        n = out.size();
        compress2(out.data(), &n, filtered.data(), filtered.size(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_out"] = double(n);
}
BENCHMARK(BM_ZlibCompress2Level1_1024)->Unit(benchmark::kMillisecond);

struct stream_setup {
    std::vector<uint8_t> filtered, z;
    stream_setup()
    {
        const std::vector<uint8_t> px = picture(1024, 1024);
        filtered.resize(1024 * (1 + 4 * 1024));
        trp_png_filter(px.data(), 1024, 1024, filtered.data());
        std::vector<uint8_t> out(compressBound(filtered.size()));
        uLongf n = out.size();
        compress2(out.data(), &n, filtered.data(), filtered.size(), 6);
        z.assign(out.begin(), out.begin() + n);
    }
};

void BM_TrpInflate1024(benchmark::State& state)
{
    stream_setup s;
    std::vector<uint8_t> out(s.filtered.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(trp_inflate(s.z.data(), s.z.size(), out.data(), out.size()));
    if (out != s.filtered)
        state.SkipWithError("the inflater gave other bytes");
}
BENCHMARK(BM_TrpInflate1024)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate1024(benchmark::State& state)
{
    stream_setup s;
    std::vector<uint8_t> out(s.filtered.size());
    for (auto _ : state) {
        uLongf n = out.size();
        uncompress(out.data(), &n, s.z.data(), s.z.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ZlibInflate1024)->Unit(benchmark::kMillisecond);

// A 2048x2048 BC1 file with its 12 levels, in the temporary folder.
struct dds_file {
    std::string path;
    dds_file()
    {
        path = (std::filesystem::temp_directory_path() / "tovarin_bench_bc1_2048.dds").string();
        std::vector<uint8_t> f(128, 0);
        auto put = [&](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
        std::memcpy(f.data(), "DDS ", 4);
        put(4, 124);
        put(12, 2048);
        put(16, 2048);
        put(28, 12);
        put(80, 4);
        std::memcpy(f.data() + 84, "DXT1", 4);
        uint64_t data = 0;
        for (uint32_t s = 2048; s >= 1; s /= 2)
            data += uint64_t((s + 3) / 4) * ((s + 3) / 4) * 8;
        const std::vector<uint8_t> body = noise(data, 3);
        f.insert(f.end(), body.begin(), body.end());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
    }
    ~dds_file() { std::filesystem::remove(path); }
};

void BM_DdsLoadBc1_2048(benchmark::State& state)
{
    dds_file f;
    for (auto _ : state) {
        trp_image img{};
        if (!trp_dds_load(f.path.c_str(), &img))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.pixels[0]);
        trp_img_free(&img);
    }
}
BENCHMARK(BM_DdsLoadBc1_2048)->Unit(benchmark::kMicrosecond);

void BM_ReadFileBc1_2048(benchmark::State& state)
{
    dds_file f;
    for (auto _ : state) {
        host_file_info info;
        host_file_stat(f.path.c_str(), &info);
        host_file* h = host_file_open(f.path.c_str(), HOST_FILE_READ);
        uint8_t* buf = static_cast<uint8_t*>(std::malloc(info.size));
        benchmark::DoNotOptimize(host_file_read(h, buf, info.size));
        host_file_close(h);
        std::free(buf);
    }
}
BENCHMARK(BM_ReadFileBc1_2048)->Unit(benchmark::kMicrosecond);

// A device, a list and a view heap in the shader code's context, the pack's
// switches set, and guest memory with one 256x256 A8R8G8B8 texture.
struct pack_setup {
    gpu_device* dev = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_descriptor_heap* heap = nullptr;
    std::string dir;
    bool ok = false;
    // pack: 0 off, 1 replacing, 2 replacing and dumping.
    explicit pack_setup(int pack)
    {
        if (!vm_base && !alloc_guest_vm())
            return;
        dir = (std::filesystem::temp_directory_path() / "tovarin_bench_pack").string();
        std::filesystem::create_directories(dir);
        // An index of 1,000 files, none of them this texture's.
        for (uint32_t i = 0; i < 1000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/%016x_bench.png", i * 7919u + 1);
            std::ofstream(dir + name) << "x";
        }
        if (pack >= 1)
            setenv("TEX_REPLACE", dir.c_str(), 1);
        if (pack >= 2)
            setenv("TEX_DUMP", (dir + "/dump").c_str(), 1);
        setenv("TEX_REPLACE_ASYNC", "0", 1);
        setenv("TEX_REPLACE_MIPS", "0", 1);
        ps3_env_reset_for_tests();
        host_state_reset_floor(host_floor::shaders);
        gpu_set_executor(gpu_executor::trace);
        if (gpu_failed(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev)))
            return;
        dev->create_command_queue(gpu_command_queue_desc{}, &queue);
        dev->create_command_allocator(gpu_command_list_type_direct, &alloc);
        dev->create_command_list(0, gpu_command_list_type_direct, alloc, nullptr, &list);
        gpu_descriptor_heap_desc hd;
        hd.num_descriptors = 16;
        hd.flags = gpu_descriptor_heap_flag_shader_visible;
        dev->create_descriptor_heap(hd, &heap);
        rsx_gpu_context g{dev, nullptr, &wait_ok, &frames};
        g.cmd_list = list;
        g.srv_heap = heap;
        g.defer_release = &take_deferred;
        rsx_gpu_set_context(g);
        const std::vector<uint8_t> b = noise(256 * 256 * 4, 5);
        std::memcpy(vm_base + TEX, b.data(), b.size());
        ok = true;
    }
    void submit()
    {
        list->close();
        queue->execute_command_lists(1, &list);
        list->reset(alloc, nullptr);
        for (gpu_object* o : s_deferred)
            o->release();
        s_deferred.clear();
    }
    ~pack_setup()
    {
        submit();
        host_state_reset_floor(host_floor::shaders);
        rsx_gpu_set_context(rsx_gpu_context{});
        for (gpu_object* o : {static_cast<gpu_object*>(list), static_cast<gpu_object*>(alloc),
                              static_cast<gpu_object*>(queue), static_cast<gpu_object*>(heap),
                              static_cast<gpu_object*>(dev)})
            if (o)
                o->release();
        gpu_set_executor(gpu_executor::vulkan);
        for (const char* v : {"TEX_REPLACE", "TEX_DUMP", "TEX_REPLACE_ASYNC", "TEX_REPLACE_MIPS"})
            unsetenv(v);
        ps3_env_reset_for_tests();
        std::filesystem::remove_all(dir);
    }
};

// The hooks of one upload of an unchanged texture, dumping and replacing on.
void BM_PackHooksOfOneUpload256(benchmark::State& state)
{
    pack_setup s(2);
    if (!s.ok) {
        state.SkipWithError("no guest memory or device");
        return;
    }
    std::vector<tex_cache_slot> table(RSX_TEX_CACHE_SLOTS);
    trp_offer_upload(table.data(), 0, TEX, 256, 256, 0x85, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(trp_offer_upload(table.data(), 0, TEX, 256, 256, 0x85, 1));
}
BENCHMARK(BM_PackHooksOfOneUpload256)->Unit(benchmark::kMicrosecond);

// The upload the hooks sit in: the same texture refilled in place each frame
// (one sampled word changes, so the check fails), the pack off.
void BM_GuestUpload256(benchmark::State& state)
{
    pack_setup s(0);
    if (!s.ok) {
        state.SkipWithError("no guest memory or device");
        return;
    }
    vp_upload_tex_slot(TEX, 256, 256, 0x85, 0, 1, 0);
    uint32_t n = 0;
    for (auto _ : state) {
        ++s_frames;
        tex_cache_frame_begin(s_frames);
        vm_base[TEX] ^= 1;
        benchmark::DoNotOptimize(vp_upload_tex_slot(TEX, 256, 256, 0x85, 0, 1, 0));
        if (++n % 64 == 0) {
            state.PauseTiming();
            s.submit();
            state.ResumeTiming();
        }
    }
    if (rsx_tex_cache_view().stats.uploads < 2)
        state.SkipWithError("the texture was not uploaded again");
}
BENCHMARK(BM_GuestUpload256)->Unit(benchmark::kMicrosecond);

// A 256x256 one-level replacement applied from the RAM cache into a slot
// that keeps its resource.
void BM_TexrepApplyFromRam256(benchmark::State& state)
{
    pack_setup s(1);
    if (!s.ok) {
        state.SkipWithError("no guest memory or device");
        return;
    }
    const std::vector<uint8_t> px = noise(256 * 256 * 4, 9);
    std::vector<uint8_t> file;
    trp_png_encode(px.data(), 256, 256, &file);
    std::ofstream(s.dir + "/00000000000000ab_ram.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    host_state_reset_floor(host_floor::shaders);
    rsx_gpu_context g{s.dev, nullptr, &wait_ok, &frames};
    g.cmd_list = s.list;
    g.srv_heap = s.heap;
    g.defer_release = &take_deferred;
    rsx_gpu_set_context(g);
    trp_startup();
    trp_entry* e = trp_find(0xab);
    tex_cache_slot t{};
    if (!e || !texrep_apply(t, e, 256, 256, 1)) {
        state.SkipWithError("no replacement");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(texrep_apply(t, e, 256, 256, 1));
        if (++n % 64 == 0) {
            state.PauseTiming();
            s.submit();
            state.ResumeTiming();
        }
    }
    if (texrep_stats_now().ram_hits < 1)
        state.SkipWithError("not served from the RAM cache");
    s.submit();
    t.resource->release();
}
BENCHMARK(BM_TexrepApplyFromRam256)->Unit(benchmark::kMicrosecond);

} // namespace
