// cellFs against the host calls it stands on: reading a 64 MiB file in 1 MiB
// chunks straight into guest memory against read() into a host buffer, and an
// open and close through the path translators against open/close of the final
// host path. The handlers' log lines go to /dev/null while measuring.
#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/cellfs.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The size is an exact multiple of kChunk, 64 chunks in all; the write and read loops step by
// whole chunks and depend on it.
constexpr uint64_t kFileSize = 64ull << 20;
constexpr uint64_t kChunk = 1ull << 20;
constexpr uint32_t kPathEa = 0x10000000;
constexpr uint32_t kOutEa = 0x10001000;
constexpr uint32_t kBufEa = 0x30000000;

struct bench_tree {
    std::string game;   // game root
    std::string data;   // host path of the 64 MiB file
    bool ok = false;
};

void remove_tree();

// The tree is built once, on the first call, and shared by all the benchmarks here. Any step that
// fails returns early with ok still false, so callers test ok before they use the paths.
const bench_tree& tree()
{
    static bench_tree t = [] {
        bench_tree b;
        char tmpl[] = "/tmp/tovarin-bench-cellfs-XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl holds the real directory name only
        // after this call.
        if (!mkdtemp(tmpl))
            return b;
        b.game = tmpl;
        const std::string usrdir = b.game + "/USRDIR";
        if (::mkdir(usrdir.c_str(), 0777) != 0)
            return b;
        b.data = usrdir + "/data.bin";
        const int fd = ::open(b.data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return b;
        std::vector<char> chunk(kChunk, 'd');
        bool written = true;
        // A short or failed write clears written and ends the loop, so ok is true only for a file
        // of the full 64 MiB.
        for (uint64_t done = 0; done < kFileSize && written; done += kChunk)
            written = ::write(fd, chunk.data(), kChunk) == static_cast<ssize_t>(kChunk);
        ::close(fd);
        b.ok = written;
        std::atexit(remove_tree);
        return b;
    }();
    return t;
}

void remove_tree()
{
    const bench_tree& t = tree();
    ::unlink(t.data.c_str());
    ::rmdir((t.game + "/USRDIR").c_str());
    ::rmdir(t.game.c_str());
}

// Points the translators at the bench tree and silences standard error.
class quiet_guest {
public:
    explicit quiet_guest(benchmark::State& state)
    {
        // On failure ok_ stays false and standard error is untouched; the caller must check ok()
        // and return before it calls a handler.
        if (!tree().ok || (!vm_base && !alloc_guest_vm())) {
            state.SkipWithError("no bench tree or guest space");
            return;
        }
        // The root string belongs to the static tree, so it outlives this object.
        ppu_vfs_root = tree().game.c_str();
        ps3_env_reset_for_tests();
        host_state_reset_floor(host_floor::lv2);
        // Flushed before the switch so that text already buffered still reaches the real standard
        // error.
        std::fflush(stderr);
        saved_ = ::dup(2);
        // Descriptor 2 becomes a duplicate of this one, so closing the original afterwards leaves
        // the redirection in place.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
        ok_ = true;
    }
    ~quiet_guest()
    {
        if (!ok_)
            return;
        // The reset and the flush come before descriptor 2 is restored, so log lines still in the
        // buffer go to /dev/null too.
        host_state_reset_floor(host_floor::lv2);
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Calls a handler directly, without the dispatcher: four arguments go into registers 3 to 6, the
// other registers are zero, and the low 32 bits of register 3 come back as the result.
uint32_t call(void (*fn)(ppu_context*), uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    ppu_context ctx{};
    ctx.gpr[3] = a;
    ctx.gpr[4] = b;
    ctx.gpr[5] = c;
    ctx.gpr[6] = d;
    fn(&ctx);
    return static_cast<uint32_t>(ctx.gpr[3]);
}

void put_path(const char* guest)
{
    std::memcpy(vm_base + kPathEa, guest, std::strlen(guest) + 1);
}

// The handlers store big-endian words: the bytes 00 00 00 05 read back as 5 after the swap.
uint32_t out_word()
{
    uint32_t v;
    std::memcpy(&v, vm_base + kOutEa, 4);
    return __builtin_bswap32(v);
}

void BM_CellFsRead64MiBIntoGuestMemory(benchmark::State& state)
{
    quiet_guest q(state);
    if (!q.ok())
        return;
    put_path("/dev_bdvd/PS3_GAME/USRDIR/data.bin");
    if (call(cellFsOpen, kPathEa, 0, kOutEa, 0) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    // The descriptor is copied out now because the reads below are given the same kOutEa for their
    // own output, which may replace it.
    const uint32_t fd = out_word();
    for (auto _ : state) {
        // Back to the start of the file; without this, every pass after the first would begin at
        // the end and have nothing to read.
        call(cellFsLseek, fd, 0, 0, 0);
        for (uint64_t done = 0; done < kFileSize; done += kChunk)
            call(cellFsRead, fd, kBufEa, kChunk, kOutEa);
        benchmark::ClobberMemory();
    }
    call(cellFsClose, fd, 0, 0, 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CellFsRead64MiBIntoGuestMemory)->Unit(benchmark::kMillisecond);

void BM_HostRead64MiBIntoHostBuffer(benchmark::State& state)
{
    if (!tree().ok) {
        state.SkipWithError("no bench tree");
        return;
    }
    const int fd = ::open(tree().data.c_str(), O_RDONLY);
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        // Each chunk lands in the same 1 MiB buffer, as in the guest version, so both sides touch
        // the same amount of destination memory.
        for (uint64_t done = 0; done < kFileSize; done += kChunk)
            benchmark::DoNotOptimize(::read(fd, buf.data(), kChunk));
        benchmark::ClobberMemory();
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_HostRead64MiBIntoHostBuffer)->Unit(benchmark::kMillisecond);

void BM_CellFsOpenCloseThroughTranslators(benchmark::State& state)
{
    quiet_guest q(state);
    if (!q.ok())
        return;
    // The title's form of the path: found through the PS3_GAME fallback.
    put_path("/dev_bdvd/PS3_GAME/USRDIR/data.bin");
    for (auto _ : state) {
        if (call(cellFsOpen, kPathEa, 0, kOutEa, 0) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        // The descriptor is read from guest memory on each pass, since an open need not return the
        // same number twice.
        call(cellFsClose, out_word(), 0, 0, 0);
    }
}
BENCHMARK(BM_CellFsOpenCloseThroughTranslators);

void BM_HostOpenCloseOfTheFinalPath(benchmark::State& state)
{
    if (!tree().ok) {
        state.SkipWithError("no bench tree");
        return;
    }
    // The path is fetched outside the loop, so only the two system calls are timed.
    const char* path = tree().data.c_str();
    for (auto _ : state) {
        const int fd = ::open(path, O_RDONLY);
        benchmark::DoNotOptimize(fd);
        ::close(fd);
    }
}
BENCHMARK(BM_HostOpenCloseOfTheFinalPath);

} // namespace
