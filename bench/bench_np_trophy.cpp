// UnlockTrophy (the checks, the banner, the whole file rebuilt and replaced
// through a temporary file) vs host_file_write_replace of the same text. A
// context holds 128 trophies, so both start over every 128 unlocks, outside
// the timing, with the file removed.
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_file_replace.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_trophy.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Times growing trophy files: each unlock adds one entry and writes the whole file again, so cost
// rises with the count and both benchmarks must pass through the same counts to be comparable. The
// library side runs in a private temporary folder with a guest caller that does nothing and
// standard output silenced. The baseline prepares its texts beforehand and times only the writing.
constexpr uint32_t kOut = 0x00B00000;
constexpr uint32_t kCommId = 0x00B00100;
constexpr uint32_t kStatusCb = 0x00B00200;

uint64_t no_guest(uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

std::string bench_folder()
{
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // local array. An empty result tells the caller that no folder was made.
    char tmpl[] = "/tmp/tovarin-bench-trophy-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return made ? made : "";
}

// The unlock's banner goes to standard output; while timing it goes nowhere.
class quiet_stdout {
public:
    quiet_stdout()
    {
        // Flushing first sends text already buffered to the real output instead of losing it to
        // the null device.
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // Descriptor 1 now refers to the null device by itself, so the extra descriptor can go.
        close(null);
    }
    ~quiet_stdout()
    {
        // Banner text still buffered must be flushed before the real output returns, or it would
        // appear there.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

// kOut is not read back: the 1, 1 here and in the unlock call rely on the first context and handle
// after an init both being numbered 1.
void open_context()
{
    sceNpTrophyInit(0, 0, 0, 0, 0, 0, 0, 0);
    sceNpTrophyCreateContext(kOut, kCommId, 0, 0, 0, 0, 0, 0);
    sceNpTrophyCreateHandle(kOut, 0, 0, 0, 0, 0, 0, 0);
    sceNpTrophyRegisterContext(1, 1, kStatusCb, 0, 0, 0, 0, 0);
}

// The text the library writes with trophies 0..n-1 unlocked at time t.
std::string text_of(uint32_t n, uint64_t t)
{
    std::string text = "{\n  \"trophies\": [";
    char entry[96];
    for (uint32_t id = 0; id < n; ++id) {
        // The comma goes before every entry but the first, so none trails: with n = 2, id 0 adds
        // no comma and id 1 adds one.
        std::snprintf(entry, sizeof entry, "%s\n    { \"id\": %u, \"timestamp\": %llu }", id ? "," : "", id,
                      static_cast<unsigned long long>(t));
        text += entry;
    }
    return text + "\n  ]\n}\n";
}

void BM_NpTrophyUnlock(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    const std::string dir = bench_folder();
    if (dir.empty()) {
        state.SkipWithError("no folder");
        return;
    }
    host_state_reset_floor(host_floor::firmware);
    const ps3_guest_caller_fn saved = g_ps3_guest_caller;
    g_ps3_guest_caller = no_guest;
    np_trophy_set_storage_path(dir.c_str());
    std::memcpy(vm_base + kCommId, "BENCH0001", 10);
    const std::string file = dir + "/BENCH0001.json";
    uint32_t id = 0;
    quiet_stdout quiet;
    open_context();
    for (auto _ : state) {
        if (id == NP_TROPHY_SLOTS) {
            state.PauseTiming();
            // The library is shut down before its file is deleted and is opened again only
            // afterwards, so the new context starts with no stored unlocks and id can restart at
            // 0.
            sceNpTrophyTerm(0, 0, 0, 0, 0, 0, 0, 0);
            host_file_remove(file.c_str());
            open_context();
            id = 0;
            state.ResumeTiming();
        }
        if (sceNpTrophyUnlockTrophy(1, 1, id++, 0, 0, 0, 0, 0) != 0) {
            state.SkipWithError("unlock refused");
            break;
        }
    }
    host_state_reset_floor(host_floor::firmware);
    g_ps3_guest_caller = saved;
    // The file goes before the folder, as a folder must be empty to be removed.
    host_file_remove(file.c_str());
    host_dir_remove(dir.c_str());
}

void BM_WriteReplaceOfTheSameText(benchmark::State& state)
{
    const std::string dir = bench_folder();
    if (dir.empty()) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string file = dir + "/BENCH0001.json", tmp = file + ".tmp";
    // texts[k] holds k + 1 trophies, so the first write has one entry, like the file after a first
    // unlock. Building them here keeps formatting out of the timing.
    std::vector<std::string> texts;
    for (uint32_t n = 1; n <= NP_TROPHY_SLOTS; ++n)
        texts.push_back(text_of(n, 1767000000));
    uint32_t id = 0;
    for (auto _ : state) {
        if (id == NP_TROPHY_SLOTS) {
            state.PauseTiming();
            host_file_remove(file.c_str());
            id = 0;
            state.ResumeTiming();
        }
        const std::string& t = texts[id++];
        if (!host_file_write_replace(file.c_str(), tmp.c_str(), 0, t.data(), t.size(), false)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    host_file_remove(file.c_str());
    host_dir_remove(dir.c_str());
}

} // namespace

BENCHMARK(BM_NpTrophyUnlock);
BENCHMARK(BM_WriteReplaceOfTheSameText);
