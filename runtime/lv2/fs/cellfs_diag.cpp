// Diagnostic lines of the cellFs context handlers: which files a title opens,
// what its reads return, and who asked. All switches are off when unset; every
// line goes to standard error.
#include "runtime/lv2/fs/cellfs_diag.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/cellfs_internal.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/ppu/ppu_icall_diag.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct diag_state {
    std::mutex lock;   // first read of the switches
    std::atomic<bool> loaded{false};
    cellfs_switches sw{};
    std::atomic<uint32_t> reads{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> eof_noted{false};
    std::atomic<uint32_t> null_buf_traces{0};
};

diag_state s_diag;

void load(cellfs_switches& sw)
{
    sw = {};
    sw.fs_caller = ps3_env_is_set("FS_CALLER");
    sw.fs_stack = ps3_env_once("FS_STACK");
    sw.read_all = ps3_env_is_set("FS_READ_ALL");
    sw.read_path = ps3_env_is_set("FS_READ_PATH");
    sw.fstat_cap_set = ps3_env_nonempty("FS_FSTAT_CAP");
    sw.fstat_cap = ps3_env_int("FS_FSTAT_CAP", 0, 0);
    sw.fstat_cap_path = ps3_env_once("FS_FSTAT_CAP_PATH");
    sw.fslog = ps3_env_is_set("PS3_FSLOG");
    if (const char* eof = ps3_env_once("PS3_FSLOG_EOF"); eof && *eof) {
        char* end = nullptr;
        sw.eof_fd = static_cast<int32_t>(std::strtol(eof, &end, 0));
        sw.eof_set = end != eof;
        sw.eof_limit = (end && *end == ',') ? std::strtoll(end + 1, nullptr, 0) : 0;
    }
    if (const char* reads = ps3_env_once("PS3_FSLOG_READS")) {
        sw.reads_set = true;
        char* end = nullptr;
        const long fd = std::strtol(reads, &end, 0);
        sw.reads_fd = end != reads ? static_cast<int32_t>(fd) : -1;
    }
    sw.toc = ps3_env_is_set("PS3_FSLOG_TOC");
    sw.bt = ps3_env_is_set("PS3_FSLOG_BT");
}

bool contains_any(const char* text, size_t n, const char* const* words, size_t count)
{
    for (size_t w = 0; w < count; ++w) {
        const size_t len = std::strlen(words[w]);
        for (size_t i = 0; i + len <= n; ++i)
            if (std::memcmp(text + i, words[w], len) == 0)
                return true;
    }
    return false;
}

void magic_of(uint32_t buf, uint8_t m[4])
{
    vm_checked_load_bytes(m, buf, 4);
}

} // namespace

const cellfs_switches& cellfs_switch()
{
    if (!s_diag.loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(s_diag.lock);
        if (!s_diag.loaded.load(std::memory_order_relaxed)) {
            load(s_diag.sw);
            s_diag.loaded.store(true, std::memory_order_release);
        }
    }
    return s_diag.sw;
}

bool cellfs_diag_read_eof(uint32_t fd, long pos_before)
{
    const cellfs_switches& sw = cellfs_switch();
    if (!sw.eof_set || static_cast<int64_t>(fd) != sw.eof_fd || pos_before < sw.eof_limit)
        return false;
    if (!s_diag.eof_noted.exchange(true))
        std::fprintf(stderr, "[fs] PS3_FSLOG_EOF: fd=%d truncated at %ld bytes\n", static_cast<int32_t>(fd),
                     static_cast<long>(sw.eof_limit));
    return true;
}

void cellfs_diag_read(const ppu_context* ctx, const cellfs_read_note& r)
{
    const cellfs_switches& sw = cellfs_switch();
    const uint32_t nth = s_diag.reads.fetch_add(1, std::memory_order_relaxed);
    const uint64_t total = s_diag.total.fetch_add(r.got, std::memory_order_relaxed) + r.got;
    const int32_t fd = static_cast<int32_t>(r.fd);
    const bool first = r.first_on_fd && r.fd < 64;
    uint8_t m[4];
    magic_of(r.buf, m);
    if (nth < 50 || first || sw.read_all)
        std::fprintf(stderr, "[fs] read fd=%d nbytes=%llu -> %zu (magic=%02X%02X%02X%02X, total=%llu)%s\n", fd,
                     static_cast<unsigned long long>(r.raw_count), r.got, m[0], m[1], m[2], m[3],
                     static_cast<unsigned long long>(total), first ? "  <= FIRST READ ON THIS FD" : "");
    if (sw.read_path && r.fd < 64) {
        char path[CELLFS_FD_PATH];
        cellfs_fd_path(r.fd, path);
        std::fprintf(stderr, "        from %s\n", path);
    }
    if (sw.fslog) {
        if (nth < 20)
            std::fprintf(stderr,
                         "[FSDBG] fd=%d raw_nbytes=0x%llX clamped=0x%llX buf=0x%08X fpos_before=%ld n=%zu eof=%d "
                         "err=%d\n",
                         fd, static_cast<unsigned long long>(r.raw_count), static_cast<unsigned long long>(r.count),
                         r.buf, r.pos_before, r.got, r.eof ? 1 : 0, r.err ? 1 : 0);
        if (r.buf == 0 && r.raw_count > 0x10000 && s_diag.null_buf_traces.fetch_add(1) < 2) {
            uintptr_t frames[16];
            const uint32_t n = host_backtrace_capture(frames, 16, 0);
            const uintptr_t base = host_program_base();
            std::fprintf(stderr, "[FSBT] null-buf read caller rvas:");
            for (uint32_t i = 0; i < n; ++i)
                std::fprintf(stderr, " 0x%llX", static_cast<unsigned long long>(frames[i] - base));
            std::fprintf(stderr, "\n");
        }
    }
    if (sw.reads_set) {
        if (sw.reads_fd >= 0 && fd == sw.reads_fd)
            std::fprintf(stderr, "[fsread] fd=%d want=%llu got=%zu pos=%ld\n", fd,
                         static_cast<unsigned long long>(r.raw_count), r.got, r.pos_before);
        if (r.usm)
            std::fprintf(stderr, "[USMRD] READ usm fd=%d nbytes=%llu -> %zu magic=%02X%02X%02X%02X pos=%ld lr=0x%08X\n",
                         fd, static_cast<unsigned long long>(r.raw_count), r.got, m[0], m[1], m[2], m[3],
                         r.pos_before, static_cast<uint32_t>(ctx->lr));
    }
    if (sw.toc && r.raw_count >= 50000) {
        const uint32_t sp = static_cast<uint32_t>(ctx->gpr[1]);
        std::fprintf(stderr, "[TOC] data.toc read into buf=0x%08X n=%zu; lr=0x%08llX; guest-stack RAs:\n", r.buf, r.got,
                     static_cast<unsigned long long>(ctx->lr));
        for (uint32_t off = 0; off < 512; off += 4) {
            const uint32_t v = vm_checked_load32(sp + off);
            if (v >= 0x10000 && v <= 0x5FFFFF)
                std::fprintf(stderr, "[TOC]   ra 0x%08X (@sp+0x%X)\n", v, off);
        }
    }
}

void cellfs_diag_open(const char* guest, int32_t fd)
{
    const cellfs_switches& sw = cellfs_switch();
    if (sw.fs_caller) {
        char by[128];
        ppu_guest_caller(by, sizeof by);
        std::fprintf(stderr, "[fs] open '%s' -> fd %d  (opened by %s)\n", guest, fd, by);
        if (sw.fs_stack && std::strstr(guest, sw.fs_stack))
            ppu_log_host_chain("fs-open");
    } else {
        std::fprintf(stderr, "[fs] open '%s' -> fd %d\n", guest, fd);
    }
    if (sw.bt && std::strstr(guest, ".usm")) {
        std::fprintf(stderr, "[USMBT] open '%s' -> fd %d\n", guest, fd);
        ppu_log_host_chain("usm-open");
    }
}

void cellfs_diag_close(int32_t fd, bool usm)
{
    const cellfs_switches& sw = cellfs_switch();
    if (sw.fs_caller) {
        char by[128];
        ppu_guest_caller(by, sizeof by);
        std::fprintf(stderr, "[fs] close fd=%d  (by %s)\n", fd, by);
    }
    if (sw.reads_set && usm)
        std::fprintf(stderr, "[USMRD] CLOSE usm fd=%d\n", fd);
}

void cellfs_diag_write(const ppu_context* ctx, uint32_t buf, uint64_t count)
{
    if (!cellfs_switch().bt || count == 0 || count >= 4096)
        return;
    static const char* const kWords[] = {"config", "Config", "Mystery", "downsample", "RenderTarget"};
    char head[256];
    const size_t n = static_cast<size_t>(count < 255 ? count : 255);
    vm_checked_load_bytes(head, buf, static_cast<uint32_t>(n));
    if (!contains_any(head, n, kWords, sizeof kWords / sizeof kWords[0]))
        return;
    head[n] = '\0';
    const uint32_t sp = static_cast<uint32_t>(ctx->gpr[1]);
    std::fprintf(stderr, "[cfgbt] write \"%.60s\" lr=0x%08X sp=0x%08X\n", head, static_cast<uint32_t>(ctx->lr), sp);
    uint32_t frame = sp;
    for (int i = 0; i < 24; ++i) {
        const uint32_t chain = vm_checked_load32(frame);
        if (chain <= frame || chain > 0x0FFFFFFF)
            break;
        std::fprintf(stderr, "[cfgbt]   #%d lr=0x%08X\n", i, vm_checked_load32(chain + 16));
        frame = chain;
    }
}

namespace {

// The switches not read and nothing traced yet.
void diag_reset()
{
    std::lock_guard<std::mutex> g(s_diag.lock);
    s_diag.loaded.store(false);
    s_diag.reads = 0;
    s_diag.total = 0;
    s_diag.eof_noted = false;
    s_diag.null_buf_traces = 0;
}

} // namespace

HOST_STATE_UNIT(cellfs_diag, host_floor::lv2, diag_reset);
