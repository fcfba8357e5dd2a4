// Diagnostic lines of the cellFs context handlers: which files a title opens,
// what its reads return, and who asked. All switches are off when unset; every
// line goes to standard error.
#include "runtime/lv2/fs/cellfs_diag.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/cellfs_internal.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The declared form of the switches. Only load() reads them, and it copies the values into a plain
// cellfs_switches, so the handlers test ordinary fields and a changed setting has no effect until
// diag_reset has run.
struct cellfs_diag_switches {
    host_switch fs_caller{"FS_CALLER", host_switch_kind::flag, host_floor::lv2, "off",
                          "the open, close and status lines name the guest caller"};
    host_switch fs_stack{"FS_STACK", host_switch_kind::text, host_floor::lv2, "",
                         "with FS_CALLER: prints the host call chain of the opens whose path contains this text"};
    host_switch read_all{"FS_READ_ALL", host_switch_kind::flag, host_floor::lv2, "off",
                         "prints every read, not only the first 50 and the first of each descriptor"};
    host_switch read_path{"FS_READ_PATH", host_switch_kind::flag, host_floor::lv2, "off",
                          "the read lines are followed by the path of the file"};
    host_switch fstat_cap{"FS_FSTAT_CAP", host_switch_kind::integer, host_floor::lv2, "off",
                          "the size that file-status calls answer at most"};
    host_switch fstat_cap_path{"FS_FSTAT_CAP_PATH", host_switch_kind::text, host_floor::lv2, "",
                               "limits FS_FSTAT_CAP to the paths that contain this text"};
    host_switch fslog{"PS3_FSLOG", host_switch_kind::flag, host_floor::lv2, "off",
                      "prints the reads' details and the status calls, and the callers of large reads into a null "
                      "buffer"};
    host_switch fslog_eof{"PS3_FSLOG_EOF", host_switch_kind::text, host_floor::lv2, "",
                          "descriptor[,limit]: that descriptor's reads past the limit report 0 bytes"};
    host_switch fslog_reads{"PS3_FSLOG_READS", host_switch_kind::text, host_floor::lv2, "",
                            "prints the reads of this descriptor, and every read of a movie file (.usm)"};
    host_switch fslog_toc{"PS3_FSLOG_TOC", host_switch_kind::flag, host_floor::lv2, "off",
                          "prints the guest stack's return addresses at reads of 50,000 bytes or more"};
    host_switch fslog_bt{"PS3_FSLOG_BT", host_switch_kind::flag, host_floor::lv2, "off",
                         "prints the host call chain of the opens of movie files (.usm)"};
};
HOST_SWITCHES(cellfs_diag_switches) s_sw;

} // namespace

namespace {

// Shared by all threads that run handlers. The counters are atomics and need no lock; sw is plain
// data that load() fills under the lock before loaded becomes true.
struct diag_state {
    std::mutex lock;   // first read of the switches
    std::atomic<bool> loaded{false};
    cellfs_switches sw{};
    std::atomic<uint32_t> reads{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> eof_noted{false};
    host_log_first null_buf_traces{2};
};

diag_state s_diag;

// Fills the snapshot; the caller holds s_diag.lock. The record is cleared first because the
// descriptor fields below are set only when their switch has text, and a value from before a reset
// would otherwise survive.
void load(cellfs_switches& sw)
{
    sw = {};
    sw.fs_caller = s_sw.fs_caller.on();
    sw.fs_stack = s_sw.fs_stack.text();
    sw.read_all = s_sw.read_all.on();
    sw.read_path = s_sw.read_path.on();
    // Whether a cap is given is kept apart from its value, so a cap of 0 differs from no cap.
    sw.fstat_cap_set = s_sw.fstat_cap.nonempty();
    sw.fstat_cap = s_sw.fstat_cap.int_or(0, 0);
    sw.fstat_cap_path = s_sw.fstat_cap_path.text();
    sw.fslog = s_sw.fslog.on();
    // "5,4096" gives descriptor 5 and limit 4096; "5" alone gives limit 0, which covers that
    // descriptor's reads from the start of the file. With ",100" strtol converts nothing, end
    // stays at eof and eof_set remains false. Base 0 also accepts 0x numbers.
    if (const char* eof = s_sw.fslog_eof.text(); eof && *eof) {
        char* end = nullptr;
        sw.eof_fd = static_cast<int32_t>(std::strtol(eof, &end, 0));
        sw.eof_set = end != eof;
        sw.eof_limit = (end && *end == ',') ? std::strtoll(end + 1, nullptr, 0) : 0;
    }
    // Text without a leading number, such as "all", leaves reads_fd at -1 but still sets
    // reads_set, so the movie lines are printed without those of a single descriptor.
    if (const char* reads = s_sw.fslog_reads.text()) {
        sw.reads_set = true;
        char* end = nullptr;
        const long fd = std::strtol(reads, &end, 0);
        sw.reads_fd = end != reads ? static_cast<int32_t>(fd) : -1;
    }
    sw.toc = s_sw.fslog_toc.on();
    sw.bt = s_sw.fslog_bt.on();
}

// Plain byte search over the first n bytes: the text needs no NUL, and zero bytes inside it do not
// end the search. A word longer than n fails the bound at i = 0.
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

// Loads four bytes however many the read returned; after a shorter read the rest is what the
// buffer held before.
void magic_of(uint32_t buf, uint8_t m[4])
{
    vm_checked_load_bytes(m, buf, 4);
}

} // namespace

const cellfs_switches& cellfs_switch()
{
    // The acquire load pairs with the release store below: a thread that sees loaded as true also
    // sees every field load() wrote, without taking the lock.
    if (!s_diag.loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(s_diag.lock);
        // Second test, because another thread may have loaded the switches while this one waited.
        // Relaxed order is enough here, since the mutex already orders the two.
        if (!s_diag.loaded.load(std::memory_order_relaxed)) {
            load(s_diag.sw);
            s_diag.loaded.store(true, std::memory_order_release);
        }
    }
    return s_diag.sw;
}

// Only the position at the start of the read counts: with limit 4096, a read at 4000 goes through
// whole and one at 4096 reports 0 bytes. The descriptor is widened unsigned, so a negative number
// in the switch matches none.
bool cellfs_diag_read_eof(uint32_t fd, long pos_before)
{
    const cellfs_switches& sw = cellfs_switch();
    if (!sw.eof_set || static_cast<int64_t>(fd) != sw.eof_fd || pos_before < sw.eof_limit)
        return false;
    // exchange lets one thread through, so the notice appears once until the next reset.
    if (!s_diag.eof_noted.exchange(true))
        host_log(lv2_log_fs, "PS3_FSLOG_EOF: fd=%d truncated at %ld bytes\n", static_cast<int32_t>(fd),
                 static_cast<long>(sw.eof_limit));
    return true;
}

void cellfs_diag_read(const ppu_context* ctx, const cellfs_read_note& r)
{
    const cellfs_switches& sw = cellfs_switch();
    // fetch_add returns the count before this read, so the first 50 reads carry the numbers 0 to
    // 49. The total adds r.got again for the same reason, to include the present read.
    const uint32_t nth = s_diag.reads.fetch_add(1, std::memory_order_relaxed);
    const uint64_t total = s_diag.total.fetch_add(r.got, std::memory_order_relaxed) + r.got;
    const int32_t fd = static_cast<int32_t>(r.fd);
    const bool first = r.first_on_fd && r.fd < 64;
    uint8_t m[4];
    magic_of(r.buf, m);
    if (nth < 50 || first || sw.read_all)
        host_log(lv2_log_fs, "read fd=%d nbytes=%llu -> %zu (magic=%02X%02X%02X%02X, total=%llu)%s\n", fd,
                 static_cast<unsigned long long>(r.raw_count), r.got, m[0], m[1], m[2], m[3],
                 static_cast<unsigned long long>(total), first ? "  <= FIRST READ ON THIS FD" : "");
    if (sw.read_path && r.fd < 64) {
        char path[CELLFS_FD_PATH];
        cellfs_fd_path(r.fd, path);
        host_log_raw(host_log_stream::err, "        from %s\n", path);
    }
    if (sw.fslog) {
        if (nth < 20)
            host_log(lv2_log_fsdbg,
                     "fd=%d raw_nbytes=0x%llX clamped=0x%llX buf=0x%08X fpos_before=%ld n=%zu eof=%d "
                     "err=%d\n",
                     fd, static_cast<unsigned long long>(r.raw_count), static_cast<unsigned long long>(r.count),
                     r.buf, r.pos_before, r.got, r.eof ? 1 : 0, r.err ? 1 : 0);
        // take() stands last so that only reads meeting the other two conditions use up a trace.
        // The size tested is what the guest asked for, before the cut to guest memory.
        if (r.buf == 0 && r.raw_count > 0x10000 && s_diag.null_buf_traces.take()) {
            uintptr_t frames[16];
            const uint32_t n = host_backtrace_capture(frames, 16, 0);
            // Printed relative to the program's base, so the numbers can be compared between runs
            // that load it at different addresses.
            const uintptr_t base = host_program_base();
            host_log(lv2_log_fsbt, "null-buf read caller rvas:");
            for (uint32_t i = 0; i < n; ++i)
                host_log_raw(host_log_stream::err, " 0x%llX", static_cast<unsigned long long>(frames[i] - base));
            host_log_raw(host_log_stream::err, "\n");
        }
    }
    if (sw.reads_set) {
        // The test for 0 or more keeps the "no number" value -1 from matching a guest descriptor
        // of 0xFFFFFFFF, which is -1 once converted to int32_t.
        if (sw.reads_fd >= 0 && fd == sw.reads_fd)
            host_log(lv2_log_fsread, "fd=%d want=%llu got=%zu pos=%ld\n", fd,
                     static_cast<unsigned long long>(r.raw_count), r.got, r.pos_before);
        if (r.usm)
            host_log(lv2_log_usmrd, "READ usm fd=%d nbytes=%llu -> %zu magic=%02X%02X%02X%02X pos=%ld lr=0x%08X\n",
                     fd, static_cast<unsigned long long>(r.raw_count), r.got, m[0], m[1], m[2], m[3],
                     r.pos_before, static_cast<uint32_t>(ctx->lr));
    }
    if (sw.toc && r.raw_count >= 50000) {
        const uint32_t sp = static_cast<uint32_t>(ctx->gpr[1]);
        host_log(lv2_log_toc, "data.toc read into buf=0x%08X n=%zu; lr=0x%08llX; guest-stack RAs:\n", r.buf, r.got,
                 static_cast<unsigned long long>(ctx->lr));
        // Looks at 128 words upwards from the stack pointer and prints those between 0x10000 and
        // 0x5FFFFF. It follows no frame links, so a data word or a leftover value in that range is
        // listed too.
        for (uint32_t off = 0; off < 512; off += 4) {
            const uint32_t v = vm_checked_load32(sp + off);
            if (v >= 0x10000 && v <= 0x5FFFFF)
                host_log(lv2_log_toc, "  ra 0x%08X (@sp+0x%X)\n", v, off);
        }
    }
}

// Prints one line for each call even with all switches off; the switches add the caller and the
// call chains.
void cellfs_diag_open(const char* guest, int32_t fd)
{
    const cellfs_switches& sw = cellfs_switch();
    if (sw.fs_caller) {
        char by[128];
        ppu_guest_caller(by, sizeof by);
        host_log(lv2_log_fs, "open '%s' -> fd %d  (opened by %s)\n", guest, fd, by);
        // Reached only with FS_CALLER on, so FS_STACK alone prints nothing.
        if (sw.fs_stack && std::strstr(guest, sw.fs_stack))
            ppu_log_host_chain("fs-open");
    } else {
        host_log(lv2_log_fs, "open '%s' -> fd %d\n", guest, fd);
    }
    // Separate from the branches above, so a movie's open is logged a second time under its own
    // tag. The match is case-sensitive and may lie anywhere in the path.
    if (sw.bt && std::strstr(guest, ".usm")) {
        host_log(lv2_log_usmbt, "open '%s' -> fd %d\n", guest, fd);
        ppu_log_host_chain("usm-open");
    }
}

// Unlike an open, a close prints nothing unless a switch asks for it.
void cellfs_diag_close(int32_t fd, bool usm)
{
    const cellfs_switches& sw = cellfs_switch();
    if (sw.fs_caller) {
        char by[128];
        ppu_guest_caller(by, sizeof by);
        host_log(lv2_log_fs, "close fd=%d  (by %s)\n", fd, by);
    }
    if (sw.reads_set && usm)
        host_log(lv2_log_usmrd, "CLOSE usm fd=%d\n", fd);
}

// Limited to writes of 1 to 4095 bytes whose beginning contains one of the words below.
void cellfs_diag_write(const ppu_context* ctx, uint32_t buf, uint64_t count)
{
    if (!cellfs_switch().bt || count == 0 || count >= 4096)
        return;
    static const char* const kWords[] = {"config", "Config", "Mystery", "downsample", "RenderTarget"};
    char head[256];
    // At most 255 bytes, which leaves room for the NUL: a write of 300 bytes gives n = 255 and the
    // NUL goes to head[255]. A word that ends beyond those bytes is not found.
    const size_t n = static_cast<size_t>(count < 255 ? count : 255);
    vm_checked_load_bytes(head, buf, static_cast<uint32_t>(n));
    if (!contains_any(head, n, kWords, sizeof kWords / sizeof kWords[0]))
        return;
    head[n] = '\0';
    const uint32_t sp = static_cast<uint32_t>(ctx->gpr[1]);
    host_log(lv2_log_cfgbt, "write \"%.60s\" lr=0x%08X sp=0x%08X\n", head, static_cast<uint32_t>(ctx->lr), sp);
    uint32_t frame = sp;
    for (int i = 0; i < 24; ++i) {
        const uint32_t chain = vm_checked_load32(frame);
        // Each link must lead to a higher address than the last, so damaged links cannot make the
        // walk circle; the loop count bounds it as well.
        if (chain <= frame || chain > 0x0FFFFFFF)
            break;
        host_log(lv2_log_cfgbt, "  #%d lr=0x%08X\n", i, vm_checked_load32(chain + 16));
        frame = chain;
    }
}

namespace {

// The switches not read and nothing traced yet.
void diag_reset()
{
    // Keeps the reset from overlapping a load in progress. With loaded false, the next
    // cellfs_switch() reads the switches again, and with the counters at 0 the first 50 reads are
    // printed anew.
    std::lock_guard<std::mutex> g(s_diag.lock);
    s_diag.loaded.store(false);
    s_diag.reads = 0;
    s_diag.total = 0;
    s_diag.eof_noted = false;
    s_diag.null_buf_traces.reset();
}

} // namespace

HOST_STATE_UNIT(cellfs_diag, host_floor::lv2, diag_reset);
