// A save run of 16 files of 64 KiB (funcStat, then one funcFile pass per
// file, each written through a temporary file that is flushed to the device
// and renamed) beside the same 16 files written with plain host calls: without
// a flush to the device, with one per file, and with the temporary file,
// flush and rename done by hand. The ratios to read: the run against the
// hand-made durable writes (what the run itself costs), and against the plain
// writes (what the durability costs).
#include "runtime/host/host_env.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_rename.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/cell_savedata.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFiles = 16;
constexpr uint32_t kFileSize = 65536;
constexpr uint32_t kSetBuf = 0x00A00000;
constexpr uint32_t kNames = 0x00A00100;   // 16 names, 16 bytes apart
constexpr uint32_t kDir = 0x00A00200;
constexpr uint32_t kBuf = 0x00A10000;
constexpr uint32_t kFuncStat = 0x00030000;
constexpr uint32_t kFuncFile = 0x00030010;

struct bench_state {
    std::string root;
    uint32_t pass;
};
bench_state s_b;

// The title's two callbacks: funcStat goes on, funcFile writes file i in pass i.
uint64_t bench_guest(uint32_t opd, uint64_t cb, uint64_t, uint64_t set, uint64_t, uint64_t, uint64_t, uint64_t,
                     uint64_t)
{
    const uint32_t c = static_cast<uint32_t>(cb), st = static_cast<uint32_t>(set);
    if (opd == kFuncStat) {
        vm_rt_checked32(c, 0);
        s_b.pass = 0;
        return 0;
    }
    if (s_b.pass == kFiles) {
        vm_rt_checked32(c, 1);
        return 0;
    }
    vm_rt_checked32(c, 0);
    vm_rt_checked32(st + 0, 1);
    vm_rt_checked32(st + 8, 1);
    vm_rt_checked32(st + 28, kNames + 16 * s_b.pass);
    vm_rt_checked32(st + 32, 0);
    vm_rt_checked32(st + 36, kFileSize);
    vm_rt_checked32(st + 40, kFileSize);
    vm_rt_checked32(st + 44, kBuf);
    ++s_b.pass;
    return 0;
}

bool set_up()
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    if (s_b.root.empty()) {
        s_b.root = (std::filesystem::temp_directory_path() / "tovarin_bench_savedata").string();
        std::filesystem::create_directories(s_b.root + "/plain");
        host_setenv("PS3_GAMEDATA_ROOT", s_b.root.c_str());
        ps3_env_reset_for_tests();
        for (uint32_t i = 0; i < kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "FILE%02u.BIN", i);
            vm_rt_checked_store_bytes(kNames + 16 * i, name, sizeof name);
        }
        vm_rt_checked_store_bytes(kDir, "NPWZ37012-BENCH", 16);
        std::vector<uint8_t> bytes(kFileSize);
        for (uint32_t i = 0; i < kFileSize; ++i)
            bytes[i] = static_cast<uint8_t>(i * 31);
        vm_rt_checked_store_bytes(kBuf, bytes.data(), kFileSize);
        vm_rt_checked32(kSetBuf + 4, 0);
    }
    g_ps3_guest_caller = bench_guest;
    return true;
}

void BM_SaveRun16Files64K(benchmark::State& state)
{
    if (!set_up()) {
        state.SkipWithError("no guest space");
        return;
    }
    uint64_t rc = 0;
    for (auto _ : state)
        rc |= cellSaveDataAutoSave2(0, kDir, 0, kSetBuf, kFuncStat, kFuncFile, 0, 0);
    if (rc)
        state.SkipWithError("the save run failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}
BENCHMARK(BM_SaveRun16Files64K)->Unit(benchmark::kMillisecond);

// The same bytes with plain host calls: how = 0 plain, 1 flushed to the device,
// 2 through a temporary file, flushed and renamed.
void plain_writes(benchmark::State& state, int how)
{
    if (!set_up()) {
        state.SkipWithError("no guest space");
        return;
    }
    const uint8_t* src = vm_span(kBuf, kFileSize);
    bool ok = true;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kFiles; ++i) {
            char path[512], tmp[530];
            std::snprintf(path, sizeof path, "%s/plain/FILE%02u.BIN", s_b.root.c_str(), i);
            std::snprintf(tmp, sizeof tmp, "%s.tmp-writing", path);
            host_file* f = host_file_open(how == 2 ? tmp : path,
                                          HOST_FILE_WRITE | HOST_FILE_CREATE | HOST_FILE_TRUNCATE);
            ok = ok && f && host_file_write(f, src, kFileSize) == kFileSize;
            if (how >= 1)
                ok = ok && host_file_flush(f) && host_file_sync(f);
            ok = host_file_close(f) && ok;
            if (how == 2)
                ok = ok && host_rename_replace(tmp, path);
        }
    }
    if (!ok)
        state.SkipWithError("a plain write failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}

void BM_PlainWrites16Files64K(benchmark::State& state)
{
    plain_writes(state, 0);
}
BENCHMARK(BM_PlainWrites16Files64K)->Unit(benchmark::kMillisecond);

void BM_PlainWritesSynced16Files64K(benchmark::State& state)
{
    plain_writes(state, 1);
}
BENCHMARK(BM_PlainWritesSynced16Files64K)->Unit(benchmark::kMillisecond);

void BM_PlainWritesSyncedRenamed16Files64K(benchmark::State& state)
{
    plain_writes(state, 2);
}
BENCHMARK(BM_PlainWritesSyncedRenamed16Files64K)->Unit(benchmark::kMillisecond);

} // namespace
