// The renderer's diagnostics, each beside a baseline doing the same work:
//   - the stall mark with RSX_STALL_DBG off against an empty call, and on
//     against a call that makes two relaxed atomic stores (the least a mark
//     can publish);
//   - the readback writer of a 1280x720 back buffer on lavapipe against the
//     same list (reset, barriers, copy into a readback buffer, close, execute,
//     GPU waits, a new buffer each time) followed by a write of as many bytes
//     as the bitmap has.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_dumps.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_bmp.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr uint32_t k_w = 1280;
constexpr uint32_t k_h = 720;

// Kept out of line so the loop pays for a real call and return, which is the floor a disabled mark
// is compared with. DoNotOptimize uses the argument, so the body is not empty to the compiler and
// the call cannot be dropped.
__attribute__((noinline)) void empty_call(const char* stage)
{
    benchmark::DoNotOptimize(stage);
}

// Sets RSX_STALL_DBG to v, or removes it when v is null. The variable changes before the two
// resets, so that anything read again after them sees the new value; in the opposite order an old
// setting could be picked up once more.
void stall_env(const char* v)
{
    if (v)
        setenv("RSX_STALL_DBG", v, 1);
    else
        unsetenv("RSX_STALL_DBG");
    ps3_env_reset_for_tests();
    host_state_reset_floor(host_floor::renderer);
}

void BM_StallMarkOff(benchmark::State& state)
{
    // Clears a value inherited from the shell, which would otherwise turn this into the run with
    // the mark on.
    stall_env(nullptr);
    for (auto _ : state)
        d3d12_stall_mark("rf:record");
}
BENCHMARK(BM_StallMarkOff);

void BM_StallMarkOffBaseline_EmptyCall(benchmark::State& state)
{
    for (auto _ : state)
        empty_call("rf:record");
}
BENCHMARK(BM_StallMarkOffBaseline_EmptyCall);

void BM_StallMarkOn(benchmark::State& state)
{
    stall_env("5");
    for (auto _ : state)
        d3d12_stall_mark("rf:record");
    // Leaves the variable unset for the benchmarks that follow in the same process. Like the call
    // before the loop, it is outside the timed part.
    stall_env(nullptr);
}
BENCHMARK(BM_StallMarkOn);

// Atomics at namespace scope, so the stores go to shared memory as a published mark would, not to
// locals.
std::atomic<const char*> s_stage{nullptr};
std::atomic<uint64_t> s_hb{0};

// A call of its own, as the mark is.
__attribute__((noinline)) void two_relaxed_stores(const char* stage)
{
    s_stage.store(stage, std::memory_order_relaxed);
    // A separate load and store avoids the cost of an atomic read-modify-write. That counts
    // correctly with one writer only: two threads that both read 7 would both store 8 and lose a
    // step.
    s_hb.store(s_hb.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void BM_StallMarkOnBaseline_TwoRelaxedStores(benchmark::State& state)
{
    for (auto _ : state)
        two_relaxed_stores("rf:record");
}
BENCHMARK(BM_StallMarkOnBaseline_TwoRelaxedStores);

// Keeps the renderer running for the length of one benchmark. The destructor shuts it down only
// after a successful start, so the early return on !ok needs no clean-up of its own.
struct started_renderer {
    bool ok = false;
    started_renderer()
    {
        gpu_set_executor(gpu_executor::vulkan);
        // The executor and the window mode are chosen before init, which is the call that starts
        // the renderer.
        rsx_d3d12_backend_set_window_mode(0, 1);
        ok = rsx_d3d12_backend_init(k_w, k_h, "bench") == 0;
    }
    ~started_renderer()
    {
        if (ok)
            rsx_d3d12_backend_shutdown();
    }
};

// Prefers the memory-backed /dev/shm to keep disk speed out of the figures, and falls back to /tmp
// when it is not writable. The process id keeps two runs at the same time from writing one file.
std::string out_path()
{
    return std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tovarin_bench_diag_" +
           std::to_string(getpid()) + ".bmp";
}

void BM_CapReadbackWrite1280x720(benchmark::State& state)
{
    started_renderer r;
    if (!r.ok) {
        state.SkipWithError("no renderer");
        return;
    }
    const std::string path = out_path();
    // Nothing is presented in the loop, so buffer 0 serves every iteration, and its state is given
    // to the writer as present.
    gpu_resource* bb = d3d12_rd().d3d.back_buffers[0];
    for (auto _ : state) {
        if (!d3d12_cap_readback_write(bb, k_w, k_h, gpu_format_r8g8b8a8_unorm, gpu_state_present, 0, path.c_str()))
            state.SkipWithError("not written");
    }
    unlink(path.c_str());
}
BENCHMARK(BM_CapReadbackWrite1280x720)->Unit(benchmark::kMillisecond);

void BM_CapReadbackWriteBaseline_CopyAndWrite(benchmark::State& state)
{
    started_renderer r;
    if (!r.ok) {
        state.SkipWithError("no renderer");
        return;
    }
    const std::string path = out_path();
    d3d12_state& d = d3d12_rd().d3d;
    gpu_resource* bb = d.back_buffers[0];
    // Rounds the row up to a multiple of 256 bytes, the row alignment D3D12 asks of a placed
    // footprint. Here 1280 * 4 = 5120 is already 20 * 256 and stays; a width of 1281 would give
    // 5124 and round up to 5376.
    const uint32_t pitch = (k_w * 4 + 255) & ~255u;
    // The bytes to write are prepared once, outside the timing. They are not the pixels read back,
    // so whatever the real writer does with those pixels shows up as its cost over this baseline.
    const std::vector<uint8_t> file(rsx_bmp_file_bytes(k_w, k_h), 0x5A);
    for (auto _ : state) {
        gpu_resource_desc desc;
        desc.dimension = gpu_resource_dimension_buffer;
        desc.width = uint64_t(pitch) * k_h;
        desc.layout = gpu_texture_layout_row_major;
        gpu_resource* buf = nullptr;
        d.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, desc, gpu_state_copy_dest,
                                            nullptr, &buf);
        // The allocator may only be reset once the GPU has finished with the lists recorded from
        // it.
        wait_for_gpu();
        d.allocators[0]->reset();
        d.cmd_list->reset(d.allocators[0], nullptr);
        gpu_resource_barrier b;
        b.transition = {bb, gpu_resource_barrier_all_subresources, gpu_state_present, gpu_state_copy_source};
        d.cmd_list->resource_barrier(1, &b);
        gpu_texture_copy_location dst;
        dst.resource = buf;
        dst.type = gpu_texture_copy_type_placed_footprint;
        dst.placed_footprint.footprint = {gpu_format_r8g8b8a8_unorm, k_w, k_h, 1, pitch};
        gpu_texture_copy_location src;
        src.resource = bb;
        d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        // Returns the back buffer to the present state, which the first barrier of the next
        // iteration names as its starting state.
        b.transition = {bb, gpu_resource_barrier_all_subresources, gpu_state_copy_source, gpu_state_present};
        d.cmd_list->resource_barrier(1, &b);
        d.cmd_list->close();
        d.queue->execute_command_lists(1, &d.cmd_list);
        // The copy must be complete before the buffer is mapped, or the mapping could show
        // unfinished data.
        wait_for_gpu();
        void* data = nullptr;
        const gpu_range read{0, size_t(pitch) * k_h};
        buf->map(0, &read, &data);
        benchmark::DoNotOptimize(data);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed open skips the write, and a short write counts as a failure too. The descriptor
        // is closed below in either case if it was opened.
        if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
            state.SkipWithError("write failed");
        if (fd >= 0)
            close(fd);
        // An empty range tells unmap that the CPU wrote nothing to the buffer.
        const gpu_range none{0, 0};
        buf->unmap(0, &none);
        buf->release();
    }
    unlink(path.c_str());
}
BENCHMARK(BM_CapReadbackWriteBaseline_CopyAndWrite)->Unit(benchmark::kMillisecond);

} // namespace
