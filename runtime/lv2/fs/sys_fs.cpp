// The lv2 file-system calls on descriptors: open with its retry, read, write,
// close, lseek, fstat, fsync and ftruncate, and the registrar of every call.
#include "runtime/lv2/fs/sys_fs.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/lv2_fs_stat.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/lv2/fs/sys_fs_dir.h"
#include "runtime/lv2/fs/sys_fs_internal.h"
#include "runtime/lv2/fs/sys_fs_path.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct sys_fs_switches {
    host_switch titleopen{"VESK_TITLEOPEN", host_switch_kind::flag, host_floor::lv2, "off",
                          "prints the opens of paths that contain \"Titles\", with the host stack"};
    host_switch titlefix{"VESK_TITLEFIX", host_switch_kind::flag, host_floor::lv2, "off",
                         "an open of a Titles folder opens its Titles_English.xml"};
    host_switch fsdbg{"VESK_FSDBG", host_switch_kind::flag, host_floor::lv2, "off",
                      "prints every read with its path, position and first bytes"};
    host_switch fstrace{"PS3_FSTRACE", host_switch_kind::integer, host_floor::lv2, "off",
                        "prints every this many reads (200 when not a positive number)"};
};
HOST_SWITCHES(sys_fs_switches) s_sw;

} // namespace

// Guards in_use, closing and stream of the slots. Looking a file up or flushing all takes it
// shared; opening, closing and giving a slot back take it exclusive. Reads and writes run without
// it, on a reference.
host_rwlock g_sys_fs_slot_lock{};

namespace {

// Diagnostic switches, read once.
enum : uint32_t {
    // Tells "read, and all off" (1) from "not read yet" (0), so the environment is not consulted
    // again at each call.
    SW_DECIDED = 1u << 0,
    SW_TITLEOPEN = 1u << 1,   // VESK_TITLEOPEN
    SW_TITLEFIX = 1u << 2,    // VESK_TITLEFIX
    SW_FSDBG = 1u << 3,       // VESK_FSDBG
    SW_FSTRACE = 1u << 4,     // PS3_FSTRACE
};

// Each try sleeps through host_sleep_ms(1) first, so an open that keeps failing holds its guest
// thread for about three seconds or more.
constexpr uint32_t k_open_retries = 3000;
// Bits that make an open write or create: such opens are not retried.
constexpr uint32_t k_no_retry_flags = 0x241;

// A slot goes from free to open (in_use 1, refs 1), to closing once the guest closes it, and back
// to free when refs falls to 0. While closing it still counts as taken, so its descriptor is not
// handed out again under a running call.
struct fs_file_slot {
    uint32_t in_use;            // taken (also while closing)
    uint32_t closing;           // closed by the guest; the last reference closes the stream
    std::atomic<uint32_t> refs; // the open's own reference plus one per running call
    host_file* stream;
    char path[512];
    uint32_t flags;
};

struct fs_state {
    fs_file_slot files[SYS_FS_FILE_SLOTS];
    std::atomic<uint32_t> switches;
    std::atomic<uint64_t> trace_period;
    std::atomic<uint64_t> reads;       // running read number of the PS3_FSTRACE line
    std::atomic<sys_fs_opener> opener;
    bool exit_flush_registered;        // under g_sys_fs_slot_lock
};
// Static storage starts as zeros: all slots free, the switches undecided and no opener set.
fs_state s_fs;

// Runs at the first call that asks for the switches. Two threads may both get here; each works out
// the answer from the same switches and stores it, so no lock is taken.
__attribute__((noinline, cold)) uint32_t decide_switches()
{
    uint32_t sw = SW_DECIDED;
    if (s_sw.titleopen.on())
        sw |= SW_TITLEOPEN;
    if (s_sw.titlefix.on())
        sw |= SW_TITLEFIX;
    if (s_sw.fsdbg.on())
        sw |= SW_FSDBG;
    if (s_sw.fstrace.on()) {
        sw |= SW_FSTRACE;
        const int64_t n = s_sw.fstrace.int_or(10, 0);
        // Anything below 1 becomes 200, because sys_fs_read divides by this period and a zero
        // would stop the program there.
        s_fs.trace_period.store(n < 1 ? 200 : static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
    s_fs.switches.store(sw, std::memory_order_release);
    return sw;
}

inline uint32_t fs_switches()
{
    // Acquire pairs with the release in decide_switches: a thread that sees
    // the switches also sees the trace period stored before them.
    const uint32_t sw = s_fs.switches.load(std::memory_order_acquire);
    if (sw & SW_DECIDED) [[likely]]
        return sw;
    return decide_switches();
}

// A running call's hold on an open file.
struct fs_file_ref {
    fs_file_slot* slot;
    host_file* stream;
};

// Takes a reference on the open file of descriptor fd; false for a descriptor
// outside 3..258 or a slot that is not open (or already closing).
bool fs_file_acquire(uint32_t fd, fs_file_ref* ref)
{
    // The first test keeps the unsigned subtraction from wrapping for 0 to 2. Descriptor 3 is slot
    // 0 and 258 is slot 255.
    if (fd < SYS_FS_FIRST_FD || fd - SYS_FS_FIRST_FD >= SYS_FS_FILE_SLOTS)
        return false;
    fs_file_slot& s = s_fs.files[fd - SYS_FS_FIRST_FD];
    bool ok = false;
    // The state must be read and the count raised in one locked step. sys_fs_close sets closing
    // under the exclusive lock, so a call either has its reference before that and keeps the
    // stream alive, or sees closing and fails.
    host_rwlock_lock_shared(&g_sys_fs_slot_lock);
    if (s.in_use && !s.closing && s.stream) {
        s.refs.fetch_add(1, std::memory_order_acq_rel);
        ref->slot = &s;
        ref->stream = s.stream;
        ok = true;
    }
    host_rwlock_unlock_shared(&g_sys_fs_slot_lock);
    return ok;
}

// Drops a reference; the last one (after the guest's close) closes the stream
// and gives the slot back.
void fs_file_release(fs_file_slot* s)
{
    // fetch_sub gives the count before the drop, so 1 means this was the last. With a read running
    // during a close, refs goes 2, then 1 at the close, and the end of the read closes the stream.
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    // The stream is taken out under the lock but closed after it, so a slow close does not hold up
    // other files. The slot may already belong to a new open by then, hence the local copy.
    host_file* f = s->stream;
    s->stream = nullptr;
    s->closing = 0;
    s->in_use = 0;
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
    host_file_close(f);
}

// Keeps a reference for the rest of a handler.
class fs_file_hold {
public:
    explicit fs_file_hold(uint32_t fd) : ok_(fs_file_acquire(fd, &ref_)) {}
    ~fs_file_hold()
    {
        // Only a successful acquire is undone; a failed one took no reference.
        if (ok_)
            fs_file_release(ref_.slot);
    }
    // A copy would drop the same reference twice and could close the stream under another call.
    fs_file_hold(const fs_file_hold&) = delete;
    fs_file_hold& operator=(const fs_file_hold&) = delete;

    explicit operator bool() const { return ok_; }
    // This and path() are for a hold that tested true; after a failed acquire the slot is null and
    // path() would read through it.
    host_file* stream() const { return ref_.stream; }
    const char* path() const { return ref_.slot->path; }

private:
    // Must stay declared before ok_. Members are initialised in this order, and the initialiser of
    // ok_ fills ref_ through fs_file_acquire; the other way round, the {} would wipe what was just
    // acquired.
    fs_file_ref ref_{};
    bool ok_;
};

// Transfers into and out of guest memory stop at its end.
uint64_t cut_to_guest_memory(uint32_t buf, uint64_t count)
{
    // Without a set ppu_vm_size the whole guest space is the limit. With a limit of 0x1000, a
    // buffer at 0xFF0 and a count of 0x40, 0x10 bytes remain; a buffer at or beyond the limit gets
    // 0.
    const uint64_t limit = ppu_vm_size ? ppu_vm_size : VM_GUEST_SPACE;
    if (buf >= limit)
        return 0;
    return std::min<uint64_t>(count, limit - buf);
}

// The stream mode of the open flags.
const char* stream_mode(uint32_t flags)
{
    // Truncation is looked at before appending, and appending before plain access. The 'x' that
    // makes the host refuse an existing file is added only when create and exclusive are both set.
    const bool rw = (flags & SYS_FS_O_ACCMODE) == SYS_FS_O_RDWR;
    const bool exclusive = (flags & SYS_FS_O_CREAT) && (flags & SYS_FS_O_EXCL);
    if (flags & SYS_FS_O_TRUNC)
        return rw ? (exclusive ? "w+bx" : "w+b") : (exclusive ? "wbx" : "wb");
    if (flags & SYS_FS_O_APPEND)
        return rw ? (exclusive ? "a+bx" : "a+b") : (exclusive ? "abx" : "ab");
    // Write-only without truncation also gets "r+b", which keeps the contents but fails with
    // ENOENT for a missing file; sys_fs_open then creates it in a second step.
    if (rw || (flags & SYS_FS_O_ACCMODE) == 1)
        return "r+b";
    return "rb";
}

// Opens through the opener; a folder is refused with EISDIR (the host opens
// folders read-only), and *err holds the host error of a failure.
host_file* open_stream(const char* host, const char* mode, int* err)
{
    sys_fs_opener opener = s_fs.opener.load(std::memory_order_relaxed);
    // Cleared first, so an opener that fails without setting errno does not pass on an older
    // error. Such a failure reports 0, which retry_helps counts as worth another try.
    errno = 0;
    host_file* f = opener ? opener(host, mode) : host_file_open_mode(host, mode);
    if (!f) {
        *err = errno;
        return nullptr;
    }
    host_file_info st;
    // If the status cannot be read, the stream is kept and treated as a file.
    if (host_file_stat_open(f, &st) && st.is_dir) {
        host_file_close(f);
        *err = EISDIR;
        return nullptr;
    }
    return f;
}

// Errors that name a fixed state of the path: waiting does not change them.
bool retry_helps(int err)
{
    // Unlisted errors count as passing ones, for example EACCES while another process holds the
    // file.
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EROFS:
    case EINVAL:
    case EEXIST:
        return false;
    default:
        return true;
    }
}

bool ends_with(const char* s, size_t len, const char* tail)
{
    const size_t n = std::strlen(tail);
    return len >= n && std::memcmp(s + len - n, tail, n) == 0;
}

void title_open_report(const char* guest, uint64_t lr)
{
    // The report is limited to these paths because capturing the host stack at every open would be
    // slow and noisy.
    if (!std::strstr(guest, "Titles"))
        return;
    const size_t len = std::strlen(guest);
    const int ends_slash = len > 0 && (guest[len - 1] == '/' || guest[len - 1] == '\\');
    host_log(lv2_log_titleopen, "path='%s' (len=%zu, ends_slash=%d) guest_lr=0x%08X\n", guest, len, ends_slash,
             lo32(lr));
    uintptr_t frames[30];
    const uint32_t n = host_backtrace_capture(frames, 30, 0);
    // Frames are printed relative to the program's base, so they compare between runs that load it
    // at different addresses.
    const uintptr_t base = host_program_base();
    char line[32 * 20];
    size_t at = static_cast<size_t>(std::snprintf(line, sizeof line, "[TITLEOPEN-bt] rva:"));
    // snprintf answers the uncut length, so `at` can pass the end of the line; the test keeps the
    // remaining size from wrapping. 30 frames of at most 17 characters after the 19 of the heading
    // stay below the 640 bytes.
    for (uint32_t i = 0; i < n && at < sizeof line; ++i)
        at += static_cast<size_t>(std::snprintf(line + at, sizeof line - at, " %llX",
                                                static_cast<unsigned long long>(frames[i] - base)));
    host_log_raw(host_log_stream::err, "%s\n", line);
}

// A title open of a folder that names no file gets the English title list.
// The translator drops a final separator, so a guest path ending in a
// separator counts as a host path ending in one.
void title_fix(const char* guest, char* host)
{
    const size_t glen = std::strlen(guest);
    const bool guest_dir = glen > 0 && (guest[glen - 1] == '/' || guest[glen - 1] == '\\');
    const size_t len = std::strlen(host);
    if (len < 8)
        return;
    const char* add = nullptr;
    // With the guest path "/app_home/Titles/" the host path arrives as "/g/Titles" and becomes
    // "/g/Titles/Titles_English.xml". Without the guest's final separator the folder is left
    // alone.
    if (ends_with(host, len, "Titles/"))
        add = "Titles_English.xml";
    else if (guest_dir && ends_with(host, len, "Titles"))
        add = "/Titles_English.xml";
    // The text is appended in place, so host must be a buffer of at least 1024 bytes: 1023
    // characters and the NUL.
    if (!add || len + std::strlen(add) > 1023)
        return;
    std::memcpy(host + len, add, std::strlen(add) + 1);
    host_log(lv2_log_titlefix, "redirected empty-filename title open -> %s\n", host);
}

// The caller holds the lock exclusively. The reference counts are ignored, so no other file call
// may be running, or it would go on with a closed stream.
void clear_files_locked()
{
    for (fs_file_slot& s : s_fs.files) {
        host_file_close(s.stream);
        s.stream = nullptr;
        s.in_use = 0;
        s.closing = 0;
        s.flags = 0;
        s.path[0] = '\0';
        s.refs.store(0, std::memory_order_relaxed);
    }
}

void flush_all_at_exit()
{
    sys_fs_flush_all();
}

} // namespace

// ---------------------------------------------------------------------------
// Shared pieces

bool sys_fs_guest_string(uint32_t ea, char* out)
{
    return vm_checked_copy_string(ea, out, SYS_FS_PATH_SIZE) >= 0;
}

uint32_t sys_fs_host_path(uint32_t ea, char* host)
{
    char guest[SYS_FS_PATH_SIZE];
    // A null or unreadable address answers LV2_EINVAL before the translator runs, and host is then
    // not written. Otherwise the result is the translator's: 0 or its refusal.
    if (ea == 0 || !sys_fs_guest_string(ea, guest))
        return LV2_EINVAL;
    return sys_fs_translate_path(guest, host, SYS_FS_PATH_SIZE);
}

bool sys_fs_store_stat(uint32_t ea, const host_file_info& st)
{
    // The span is checked for the whole record, so a record that is not fully in guest memory is
    // refused before anything is written.
    uint8_t* p = vm_span(ea, LV2_FS_STAT_SIZE);
    if (!p)
        return false;
    // Folders and files get one fixed mode each; the host's own permissions do not reach the
    // guest. The block size is fixed too.
    lv2_fs_stat_store(p, {st.is_dir ? 0x41E4u : 0x81A4u, st.atime, st.mtime, st.ctime, st.size, 4096});
    return true;
}


// ---------------------------------------------------------------------------
// Handlers

int64_t sys_fs_open(ppu_context* ctx)
{
    const uint32_t path_ea = lo32(ctx->gpr[3]);
    const uint32_t flags = lo32(ctx->gpr[4]);
    const uint32_t fd_out = lo32(ctx->gpr[5]);
    char guest[SYS_FS_PATH_SIZE];
    // The place for the descriptor is checked before anything is opened; otherwise a file could be
    // open, or newly created, with no way to tell the guest its number.
    if (path_ea == 0 || fd_out == 0 || !vm_span(fd_out, 4) || !sys_fs_guest_string(path_ea, guest))
        return lv2_error(LV2_EINVAL);
    const uint32_t sw = fs_switches();
    if (sw & SW_TITLEOPEN)
        title_open_report(guest, ctx->lr);
    char host[SYS_FS_PATH_SIZE];
    if (const uint32_t rc = sys_fs_translate_path(guest, host, sizeof host))
        return lv2_error(rc);
    if (sw & SW_TITLEFIX)
        title_fix(guest, host);

    const bool create = flags & SYS_FS_O_CREAT;
    const bool exclusive = create && (flags & SYS_FS_O_EXCL);
    // Answers the common case early. The 'x' in the stream mode covers a file that appears between
    // this test and the open.
    if (exclusive && host_path_exists(host))
        return lv2_error(LV2_EEXIST);

    int err = 0;
    host_file* f = open_stream(host, stream_mode(flags), &err);
    // The second step of creating: write-only plus create on a new path tries "r+b", gets ENOENT,
    // and is opened here with "w+b". An existing file is opened by the first try and so keeps its
    // contents.
    if (!f && err == ENOENT && create) {
        f = open_stream(host, exclusive ? "w+bx" : "w+b", &err);
    } else if (!f && retry_helps(err) && !(flags & k_no_retry_flags)) {
        // The error is looked at after each try, so the wait ends at once when the file opens or
        // when the error turns into one that waiting cannot change, such as ENOENT.
        for (uint32_t i = 0; i < k_open_retries && !f && retry_helps(err); ++i) {
            host_sleep_ms(1);
            f = open_stream(host, stream_mode(flags), &err);
        }
        if (f)
            host_log(lv2_log_sys_fs, "open recovered after retry: %s\n", host);
    }
    if (!f) {
        if (exclusive && err == EEXIST)   // created by someone else since the check
            return lv2_error(LV2_EEXIST);
        // Looked at after the failure because a folder can fail with different host errors
        // depending on the mode. The guest gets LV2_EISDIR for a folder and LV2_ENOENT for the
        // rest; the real host error shows only in the log.
        if (host_path_is_dir(host)) {
            host_log(lv2_log_sys_fs, "open -> EISDIR (directory): %s\n", host);
            return lv2_error(LV2_EISDIR);
        }
        host_file_info st;
        const bool exists = host_file_stat(host, &st);
        host_log(lv2_log_sys_fs, "open FAILED: %s (errno=%d %s, exists=%d, size=%lld)\n", host, err,
                 std::strerror(err), exists ? 1 : 0, exists ? static_cast<long long>(st.size) : -1LL);
        return lv2_error(LV2_ENOENT);
    }

    // Taken only now, since the open and its retries can last seconds and would block every other
    // file call. The price is that a full table is noticed late and the stream has to be closed
    // again.
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    const int32_t slot =
        lv2_lowest_free_slot(SYS_FS_FILE_SLOTS, [](uint32_t s) { return s_fs.files[s].in_use != 0; });
    if (slot < 0) {
        host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
        host_file_close(f);
        return lv2_error(LV2_EMFILE);
    }
    fs_file_slot& s = s_fs.files[slot];
    s.stream = f;
    s.flags = flags;
    sys_fs_copy_cut(s.path, sizeof s.path, host);
    s.closing = 0;
    // This is the open's own reference, dropped by sys_fs_close. A relaxed store is enough because
    // other threads look at the slot only under the lock released below.
    s.refs.store(1, std::memory_order_relaxed);
    s.in_use = 1;
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);

    host_log(lv2_log_sys_fs, "open OK: %s\n", host);
    // The descriptor is the slot number plus SYS_FS_FIRST_FD: slot 0 is descriptor 3.
    lv2_store_id(fd_out, static_cast<uint32_t>(slot) + SYS_FS_FIRST_FD);
    return 0;
}

int64_t sys_fs_read(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint64_t want = ctx->gpr[5];
    const uint32_t out = lo32(ctx->gpr[6]);
    // The reference lasts until the handler returns, so a close from another guest thread during
    // the read cannot take the stream away.
    fs_file_hold file(fd);
    if (!file)
        return lv2_error(LV2_EBADF);
    const uint32_t sw = fs_switches();
    // Asked for only when a trace will print it, and before the read, so it is where the read
    // began.
    const long pos = (sw & (SW_FSDBG | SW_FSTRACE)) ? static_cast<long>(host_file_tell(file.stream())) : 0;
    const uint64_t count = cut_to_guest_memory(buf, want);
    size_t got = 0;
    uint8_t* p = count ? vm_span(buf, count) : nullptr;
    // The noted length is rounded up to whole 4096-byte pages: 1 byte counts as 4096 and 4097 as
    // 8192. With no usable buffer the read is skipped and the count stays 0.
    if (p) {
        // The guest space is committed on first touch; note the pages as
        // committed, as a host commit of them would.
        vm_note_committed(buf, (count + 4095) & ~uint64_t{4095});
        host_file_clear_error(file.stream());   // a file that grew since the last end of file reads on
        got = host_file_read(file.stream(), p, count);
    }
    // The guest learns of a short read, the end of the file or an unusable buffer from this count
    // alone; the call itself still answers 0.
    vm_plain_result64(out, got);

    if (sw & SW_FSTRACE) {
        // Each read gets its own number even when several threads read at once; with a period of
        // 200, numbers 200, 400 and so on are printed.
        const uint64_t n = s_fs.reads.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n % s_fs.trace_period.load(std::memory_order_relaxed) == 0)
            host_log(lv2_log_fs, "n=%lu fd=%d off=%ld size=%llu -> %llu\n", static_cast<unsigned long>(n),
                     static_cast<int>(fd), pos, static_cast<unsigned long long>(want),
                     static_cast<unsigned long long>(got));
    }
    if (sw & SW_FSDBG) {
        uint8_t head[4] = {0, 0, 0, 0};
        // A read of fewer than four bytes leaves the other places zero, so the printed zeros need
        // not be file data.
        if (p)
            std::memcpy(head, p, std::min<size_t>(got, 4));
        host_log(lv2_log_fsdbg, "read fd=%d '%s' pos=%ld want=%llu got=%zu head=%02X%02X%02X%02X lr=0x%08X\n",
                 static_cast<int>(fd), file.path(), pos, static_cast<unsigned long long>(want), got, head[0],
                 head[1], head[2], head[3], lo32(ctx->lr));
    }
    return 0;
}

int64_t sys_fs_write(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint64_t want = ctx->gpr[5];
    const uint32_t out = lo32(ctx->gpr[6]);
    fs_file_hold file(fd);
    if (!file) {
        // The standard descriptors are the console's: accepted whole, nothing written.
        if (fd < SYS_FS_FIRST_FD) {
            vm_plain_result64(out, want);
            return 0;
        }
        return lv2_error(LV2_EBADF);
    }
    const uint64_t count = cut_to_guest_memory(buf, want);
    size_t written = 0;
    // As with reads, a buffer outside guest memory writes nothing and a partial write still
    // answers 0; the stored count tells them apart.
    if (const uint8_t* p = count ? vm_span(buf, count) : nullptr) {
        host_file_seek(file.stream(), 0, HOST_SEEK_CUR);   // a write after a read needs a positioning first
        written = host_file_write(file.stream(), p, count);
    }
    // Flushed after each write, so that other streams on the same file see the bytes and little is
    // lost if the program dies.
    host_file_flush(file.stream());
    vm_plain_result64(out, written);
    return 0;
}

int64_t sys_fs_close(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    if (fd < SYS_FS_FIRST_FD || fd - SYS_FS_FIRST_FD >= SYS_FS_FILE_SLOTS)
        return lv2_error(LV2_EBADF);
    fs_file_slot& s = s_fs.files[fd - SYS_FS_FIRST_FD];
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    // A second close is refused even while calls still run on the file; accepting it would drop
    // the open's reference twice.
    if (!s.in_use || s.closing) {
        host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
        return lv2_error(LV2_EBADF);
    }
    // From here no new reference can be taken, so the count can only fall.
    s.closing = 1;
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
    // Called after the unlock because the last release takes the same lock exclusively. If calls
    // are still running, the stream stays open until the last of them returns.
    fs_file_release(&s);   // the open's reference
    return 0;
}

int64_t sys_fs_lseek(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const int64_t offset = static_cast<int64_t>(ctx->gpr[4]);
    const uint32_t whence = lo32(ctx->gpr[5]);
    const uint32_t out = lo32(ctx->gpr[6]);
    fs_file_hold file(fd);
    if (!file)
        return lv2_error(LV2_EBADF);
    // The value is cast straight to host_file_whence below, so anything above 2 has to stop here.
    if (whence > 2)
        return lv2_error(LV2_EINVAL);
    host_file* f = file.stream();
    // Remembered so that a failed seek leaves the guest's position where it was. A negative answer
    // means the position is unknown, and nothing is put back.
    const int64_t before = host_file_tell(f);
    if (!host_file_seek(f, offset, static_cast<host_file_whence>(whence))) {
        if (before >= 0)
            host_file_seek(f, before, HOST_SEEK_SET);
        return lv2_error(LV2_EINVAL);
    }
    // The new position is asked from the stream and counts from the start of the file: moving 5 on
    // from 10 stores 15.
    vm_plain_result64(out, static_cast<uint64_t>(host_file_tell(f)));
    return 0;
}

int64_t sys_fs_fstat(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t rec = lo32(ctx->gpr[4]);
    fs_file_hold file(fd);
    if (!file)
        return lv2_error(LV2_EBADF);
    host_file_info st;
    // The stream is not flushed first, since sys_fs_write already flushes after each write.
    if (!host_file_stat_open(file.stream(), &st))
        return lv2_error(LV2_EBADF);
    if (rec == 0 || !sys_fs_store_stat(rec, st))
        return lv2_error(LV2_EINVAL);
    return 0;
}

int64_t sys_fs_fsync(ppu_context* ctx)
{
    fs_file_hold file(lo32(ctx->gpr[3]));
    if (!file)
        return lv2_error(LV2_EBADF);
    // Must precede the sync, which covers only what has left the stream's own buffer.
    if (!host_file_flush(file.stream()))
        return lv2_error(LV2_EIO);
    // Only a real device error is passed on. Other failures, for example on a file system that
    // cannot sync, count as done.
    if (!host_file_sync(file.stream()) && errno == EIO)
        return lv2_error(LV2_EIO);
    return 0;
}

int64_t sys_fs_ftruncate(ppu_context* ctx)
{
    const int64_t size = static_cast<int64_t>(ctx->gpr[4]);
    fs_file_hold file(lo32(ctx->gpr[3]));
    if (!file)
        return lv2_error(LV2_EBADF);
    // The size is read as signed, so a value with the top bit set is refused here instead of
    // becoming an enormous length.
    if (size < 0)
        return lv2_error(LV2_EINVAL);
    // Bytes still in the buffer would otherwise be written after the cut and could make the file
    // grow again.
    host_file_flush(file.stream());
    if (!host_file_truncate(file.stream(), static_cast<uint64_t>(size)))
        return lv2_error(LV2_EINVAL);
    return 0;
}

// ---------------------------------------------------------------------------
// Registrar, exit flush, test seams

void sys_fs_flush_all()
{
    // Shared is enough: fs_file_release needs the lock exclusively to take a stream out, so none
    // can be closed during the loop. Files in closing are flushed too while their stream is there.
    host_rwlock_lock_shared(&g_sys_fs_slot_lock);
    for (fs_file_slot& s : s_fs.files)
        if (s.in_use && s.stream)
            host_file_flush(s.stream);
    host_rwlock_unlock_shared(&g_sys_fs_slot_lock);
}

void sys_fs_init(lv2_syscall_fn* table)
{
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    // The flag is tested and set in one locked step, so however often this runs, the exit flush is
    // registered once.
    const bool register_flush = !s_fs.exit_flush_registered;
    s_fs.exit_flush_registered = true;
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
    if (register_flush)
        host_on_exit(flush_all_at_exit);

    static constexpr struct {
        uint32_t num;
        lv2_syscall_fn fn;
    } k_calls[] = {
        {801, sys_fs_open},   {802, sys_fs_read},    {803, sys_fs_write},    {804, sys_fs_close},
        {805, sys_fs_opendir}, {806, sys_fs_readdir}, {807, sys_fs_closedir}, {808, sys_fs_stat},
        {809, sys_fs_fstat},  {811, sys_fs_mkdir},   {812, sys_fs_rename},   {813, sys_fs_rmdir},
        {814, sys_fs_unlink}, {818, sys_fs_lseek},   {820, sys_fs_fsync},    {831, sys_fs_truncate},
        {832, sys_fs_ftruncate},
    };
    // The call number is the index, so the table needs at least 833 entries. Entries not listed
    // keep what they held.
    for (const auto& c : k_calls)
        table[c.num] = c.fn;
}

void sys_fs_set_opener_for_tests(sys_fs_opener fn)
{
    // Null brings the host's own open back. open_stream loads the opener at every try, so a change
    // also reaches an open that is still retrying.
    s_fs.opener.store(fn, std::memory_order_relaxed);
}

namespace {

// Every file closed, the switches not decided and the host opener back:
// start-up, or a test between runs. (The exit flush stays registered.)
void files_reset()
{
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    clear_files_locked();
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
    // Zero means undecided, so the next call reads the switches again and sets the trace period
    // anew if tracing is on.
    s_fs.switches.store(0, std::memory_order_relaxed);
    s_fs.trace_period.store(0, std::memory_order_relaxed);
    s_fs.reads.store(0, std::memory_order_relaxed);
    s_fs.opener.store(nullptr, std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT(sys_fs, host_floor::lv2, files_reset);
