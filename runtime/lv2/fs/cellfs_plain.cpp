// The plain cellFs layer of the firmware table (see cellfs_plain.h). One lock
// covers each whole call: the layer is rarely reached, and no close can then
// free a stream under a transfer.
#include "runtime/lv2/fs/cellfs_plain.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_rename.h"
#include "runtime/lv2/fs/cellfs_diag.h"
#include "runtime/lv2/fs/cellfs_internal.h"
#include "runtime/lv2/fs/lv2_fs_stat.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Guest file calls are carried out on host files through two fixed tables, one of open streams and
// one of folder listings, where a slot's index is the descriptor the guest holds. A path call
// copies the guest string, logs it, refuses null addresses and turns the path into a host path
// with map before it touches the host. A descriptor call takes the lock, finds its slot with
// file_of or dir_of, and works on the stream or listing there. Open and opendir fill slots, close
// and closedir empty them, and plain_reset empties both tables at once.
constexpr uint32_t kPlainFiles = 256;
constexpr uint32_t kPlainDirs = 64;
// Size of every path buffer here with its NUL, so a path has at most 1023 characters.
constexpr size_t kPath = 1024;

// A slot owns its stream from open until close or plain_reset; an all-zero slot is a free one.
struct plain_file {
    bool in_use;
    // The path as the guest gave it, whereas plain_dir keeps the translated host path.
    char path[kPath];
    host_file* stream;
    uint32_t flags;
};

struct plain_dir {
    bool in_use;
    char path[kPath];
    host_dir* listing;
};

struct plain_state {
    std::mutex lock;   // held for each whole call
    plain_file files[kPlainFiles];
    plain_dir dirs[kPlainDirs];
    // One gate for the reads of all descriptors together, not one per file; used under the lock.
    host_log_first read_logs{32};
};

plain_state& plain()
{
    // Never deleted, so no destructor takes the lock away from a call made late in the process's
    // exit. The parentheses after the type matter: they zero both tables, which makes every slot
    // start free.
    static plain_state* s = new plain_state();
    return *s;
}

// The guest string at ea, "<null>" for a null address: false when it has no
// NUL within size - 1 characters before the end of guest memory (out holds
// what there is, for the log line).
bool guest_text(uint32_t ea, char* out, size_t size)
{
    // Null counts as read whole, so a caller must test the address itself before map, or the text
    // "<null>" would be translated as a path.
    if (!ea) {
        std::snprintf(out, size, "<null>");
        return true;
    }
    return vm_checked_copy_string(ea, out, size, cellfs_guest_limit()) >= 0;
}

// The host path of a guest path read whole: 0, LV2_EINVAL for a path that was
// not, LV2_ENOENT without a mapping, or the mapping service's refusal.
uint32_t map(bool whole, const char* guest, char* host)
{
    // A cut path could name some other existing file, so it is refused before the translator sees
    // it.
    if (!whole)
        return LV2_EINVAL;
    const int32_t rc = translate_path(guest, host, kPath);
    // Only -1 is reworded; another refusal keeps its 32 bits, so 0x80010034 held as a negative
    // number comes out as 0x80010034.
    return rc == 0 ? 0 : rc == -1 ? LV2_ENOENT : static_cast<uint32_t>(rc);
}

// Creates the prefix up to every separator and the whole path, skipping empty
// prefixes.
void make_folders(const char* path)
{
    // The prefixes end at separators, so the last folder, which has none after it, needs its own
    // call. Results are not looked at: a folder that already exists is normal, and a real failure
    // shows up in the open, mkdir or rename that follows.
    host_make_parent_dirs(path);
    if (*path)
        host_dir_make(path);
}

// The folders above a host path.
void make_parents(const char* host)
{
    char cut[kPath];
    // Cut in a copy, since the caller still needs the full path. "/data/save/a.bin" becomes
    // "/data/save"; "/a.bin" becomes an empty string, which make_folders skips.
    std::snprintf(cut, sizeof cut, "%s", host);
    char* last = std::strrchr(cut, '/');
    if (!last)
        return;
    *last = '\0';
    make_folders(cut);
}

// The owner's permissions stand for everybody's.
uint32_t mode_bits(const host_file_info& st)
{
    // The type bit comes first, then each owner bit is spread to all three classes: a file with
    // owner bits 0600 gives 0x8000 + 0666 = 0x81B6, a folder with 0700 gives 0x41FF.
    uint32_t m = st.is_dir ? 0x4000 : 0x8000;
    if (st.permissions & 0400)
        m |= 0444;
    if (st.permissions & 0200)
        m |= 0222;
    if (st.permissions & 0100)
        m |= 0111;
    return m;
}

// Without st the times and the size are stored as zero and only the mode and block size carry
// information. Nothing is written when the guest range has no span.
void put_stat(uint32_t ea, uint32_t mode, const host_file_info* st)
{
    uint8_t* p = vm_span(ea, LV2_FS_STAT_SIZE);
    if (!p)
        return;
    lv2_fs_stat_store(p, {mode, st ? st->atime : 0, st ? st->mtime : 0, st ? st->ctime : 0, st ? st->size : 0, 4096});
}

// Call with the lock held and use the pointer only while holding it. All 64 bits of fd are
// compared, so 0x100000003 is refused, not taken for descriptor 3.
plain_file* file_of(uint64_t fd)
{
    plain_state& s = plain();
    if (fd >= kPlainFiles || !s.files[fd].in_use)
        return nullptr;
    return &s.files[fd];
}

// Same rules as file_of, but folders are numbered separately from 0: folder 5 and file 5 have
// nothing to do with each other.
plain_dir* dir_of(uint64_t fd)
{
    plain_state& s = plain();
    if (fd >= kPlainDirs || !s.dirs[fd].in_use)
        return nullptr;
    return &s.dirs[fd];
}

// The distinct translated functions among the host return addresses.
void print_open_trace()
{
    uintptr_t frames[32];
    const uint32_t n = host_backtrace_capture(frames, 32, 0);
    // As large as frames, because each frame adds at most one entry.
    uint32_t seen[32];
    uint32_t count = 0;
    host_log_raw(host_log_stream::out, "[FSBT]");
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t fn = ppu_prof_resolve_host(frames[i]);
        // Frames that resolve to 0 are passed over and repeats are dropped in order of first
        // sight: A, A, B, A prints A B.
        if (!fn || std::find(seen, seen + count, fn) != seen + count)
            continue;
        seen[count++] = fn;
        host_log_raw(host_log_stream::out, " %08X", fn);
    }
    host_log_raw(host_log_stream::out, "\n");
}

// Turns the guest's flag bits into an fopen mode. The low two bits choose the access; 0x40, 0x200
// and 0x400 act as create, truncate and append. So 0x241 gives "wb", 0x42 gives "a+b" and 0x2
// gives "r+b". Access values 0 and 3 both end in "rb", whatever the other bits say.
const char* open_mode(uint32_t flags)
{
    const uint32_t access = flags & 3;
    const bool create = flags & 0x40, trunc = flags & 0x200, append = flags & 0x400;
    // fopen has no write-only mode that keeps a file and demands that it exists, so "r+b" stands
    // in when neither create nor truncate is set.
    if (access == 1)
        return append ? "ab" : (create || trunc) ? "wb" : "r+b";
    if (access == 2) {
        if (append)
            return "a+b";
        // "a+b" creates a missing file but keeps the contents of an existing one; "w+b" would
        // empty it.
        if (create)
            return trunc ? "w+b" : "a+b";
        return trunc ? "w+b" : "r+b";
    }
    return "rb";
}

} // namespace

// Maps the path, opens the stream and only then looks for a free slot, so with a full table the
// host file may already have been created when LV2_EMFILE is answered. The descriptor is written
// to the guest only on success.
uint64_t cellfs_plain_open(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t flags = lo32(r4);
    char guest[kPath];
    const bool whole = guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "Open(path='%s', flags=0x%X, fd_out=0x%08X)\n", guest, flags, lo32(r5));
    if (!lo32(r3) || !lo32(r5))
        return LV2_EFAULT;
    std::lock_guard<std::mutex> g(plain().lock);
    if (cellfs_switch().bt)
        print_open_trace();
    char host[kPath];
    if (const uint32_t rc = map(whole, guest, host)) {
        host_log(lv2_log_cellfs, "Open: no path mapping for '%s'\n", guest);
        return rc;
    }
    // Checked before anything is created, so a folder gets its own answer and not the general one
    // for a failed open.
    host_file_info st;
    if (host_file_stat(host, &st) && st.is_dir)
        return LV2_EISDIR;
    if (flags & 0x40)
        make_parents(host);
    // Exclusive creation: 'x' makes the creating modes fail on an existing file.
    const bool exclusive = (flags & 0xC0) == 0xC0;
    // The longest modes built here have four characters, such as "w+bx", and fit with their NUL.
    char mode[8];
    const char* base = open_mode(flags);
    // 0xC1 becomes "wbx". The modes starting with 'r' never create, so they get no 'x'.
    std::snprintf(mode, sizeof mode, "%s%s", base, exclusive && base[0] != 'r' ? "x" : "");
    host_file* f = host_file_open_mode(host, mode);
    // "rb" and "r+b" cannot create, so a create request that failed gets a second try with a mode
    // that does. Flags 0x40 on a missing file go from "rb" to "w+b". EEXIST is left out because it
    // is the answer an exclusive creation is meant to give.
    if (!f && (flags & 0x40) && errno != EEXIST) {
        std::snprintf(mode, sizeof mode, "w+b%s", exclusive ? "x" : "");
        f = host_file_open_mode(host, mode);
    }
    if (!f) {
        // Saved at once, since the logging below may change errno.
        const int err = errno;
        host_log(lv2_log_cellfs, "Open: fopen('%s', '%s') failed: %s\n", host, mode, std::strerror(err));
        if (err == EEXIST && exclusive)
            return LV2_EEXIST;
        return err == EACCES || err == EPERM ? LV2_EPERM : LV2_ENOENT;
    }
    plain_state& s = plain();
    // The lowest free slot wins, so a closed descriptor's number is soon reused. With files
    // numbered 3 to 255, 253 can be open together.
    for (uint32_t fd = CELLFS_FIRST_FD; fd < kPlainFiles; ++fd) {
        plain_file& pf = s.files[fd];
        if (pf.in_use)
            continue;
        pf.in_use = true;
        pf.stream = f;
        pf.flags = flags;
        std::snprintf(pf.path, sizeof pf.path, "%s", guest);
        vm_plain_result32(lo32(r5), fd);
        host_log(lv2_log_cellfs, "Open: fd=%d -> '%s'\n", static_cast<int32_t>(fd), host);
        return 0;
    }
    // No slot took ownership of the stream, so it has to be closed here or it would leak.
    host_file_close(f);
    return LV2_EMFILE;
}

// A second close of the same descriptor finds in_use cleared and answers LV2_EBADF, unless an open
// has reused the slot in between.
uint64_t cellfs_plain_close(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(lv2_log_cellfs, "Close(fd=%d)\n", static_cast<int32_t>(lo32(r3)));
    std::lock_guard<std::mutex> g(plain().lock);
    plain_file* pf = file_of(r3);
    if (!pf)
        return LV2_EBADF;
    host_file_close(pf->stream);
    *pf = plain_file{};
    return 0;
}

// A short read and the end of the file both answer 0; the guest tells them apart only by the byte
// count stored at r6.
uint64_t cellfs_plain_read(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    std::lock_guard<std::mutex> g(plain().lock);
    plain_file* pf = file_of(r3);
    if (!pf)
        return LV2_EBADF;
    const uint32_t buf = lo32(r4);
    if (!buf)
        return LV2_EFAULT;
    // The count is limited to the guest memory from buf on before a span is requested. If nothing
    // is left, the stream is not touched and 0 bytes are reported.
    const uint64_t count = cellfs_cut_to_guest(buf, r5);
    uint8_t* dst = count ? vm_span(buf, count) : nullptr;
    const size_t got = dst ? host_file_read(pf->stream, dst, count) : 0;
    vm_plain_result64(lo32(r6), got);
    plain_state& s = plain();
    if (s.read_logs.take()) {
        host_log(lv2_log_cellfs, "Read(fd=%d, buf=0x%08X, %llu bytes) -> %llu", static_cast<int32_t>(lo32(r3)), buf,
                 static_cast<unsigned long long>(r5), static_cast<unsigned long long>(got));
        host_log_raw(host_log_stream::out, "  guest[0..15]:");
        // dst can be null only when got is 0, and then the loop does not run.
        for (size_t i = 0; i < std::min<size_t>(got, 16); ++i)
            host_log_raw(host_log_stream::out, " %02X", dst[i]);
        host_log_raw(host_log_stream::out, "\n");
    }
    return 0;
}

// Mirrors cellfs_plain_read: the bytes really written go to r6, and a short write still answers 0.
uint64_t cellfs_plain_write(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(lv2_log_cellfs, "Write(fd=%d, buf=0x%08X, %llu bytes)\n", static_cast<int32_t>(lo32(r3)), lo32(r4),
             static_cast<unsigned long long>(r5));
    std::lock_guard<std::mutex> g(plain().lock);
    plain_file* pf = file_of(r3);
    if (!pf)
        return LV2_EBADF;
    const uint32_t buf = lo32(r4);
    if (!buf)
        return LV2_EFAULT;
    const uint64_t count = cellfs_cut_to_guest(buf, r5);
    const uint8_t* src = count ? vm_span(buf, count) : nullptr;
    const size_t put = src ? host_file_write(pf->stream, src, count) : 0;
    // Flushed on every call so no data waits in the stream's buffer; a stat by path, which looks
    // at the host file, then sees the new size.
    host_file_flush(pf->stream);
    vm_plain_result64(lo32(r6), put);
    return 0;
}

uint64_t cellfs_plain_lseek(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Only the low 32 bits count and they are signed: 0xFFFFFFF0 moves back 16 bytes.
    const int32_t offset = static_cast<int32_t>(lo32(r4));
    host_log(lv2_log_cellfs, "Lseek(fd=%d, offset=%d, whence=%u)\n", static_cast<int32_t>(lo32(r3)), offset, lo32(r5));
    std::lock_guard<std::mutex> g(plain().lock);
    plain_file* pf = file_of(r3);
    if (!pf)
        return LV2_EBADF;
    // The cast relies on host_file_whence using the guest's numbers 0 to 2. With any other whence
    // the position stays put and is just reported.
    if (lo32(r5) <= 2)
        host_file_seek(pf->stream, offset, static_cast<host_file_whence>(lo32(r5)));
    // The position is read back from the stream, not computed from the offset; a negative tell
    // result is stored as 0.
    vm_plain_result64(lo32(r6), static_cast<uint64_t>(std::max<int64_t>(host_file_tell(pf->stream), 0)));
    return 0;
}

// The descriptor is tested before the address, so a bad descriptor with a null buffer answers
// LV2_EBADF.
uint64_t cellfs_plain_fstat(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(lv2_log_cellfs, "Fstat(fd=%d, sb=0x%08X)\n", static_cast<int32_t>(lo32(r3)), lo32(r4));
    std::lock_guard<std::mutex> g(plain().lock);
    plain_file* pf = file_of(r3);
    if (!pf)
        return LV2_EBADF;
    if (!lo32(r4))
        return LV2_EFAULT;
    host_file_info st;
    // If the host gives no status, the file is presented as a regular one with mode 0600 (0x8000 +
    // 0x180), size 0 and zero times.
    if (host_file_stat_open(pf->stream, &st))
        put_stat(lo32(r4), mode_bits(st), &st);
    else
        put_stat(lo32(r4), 0x8180, nullptr);
    return 0;
}

// Works from the path alone and needs no open descriptor; a host path that cannot be examined
// answers LV2_ENOENT.
uint64_t cellfs_plain_stat(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char guest[kPath];
    const bool whole = guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "Stat(path='%s', sb=0x%08X)\n", guest, lo32(r4));
    if (!lo32(r3) || !lo32(r4))
        return LV2_EFAULT;
    char host[kPath];
    host_file_info st;
    if (const uint32_t rc = map(whole, guest, host))
        return rc;
    if (!host_file_stat(host, &st))
        return LV2_ENOENT;
    put_stat(lo32(r4), mode_bits(st), &st);
    return 0;
}

uint64_t cellfs_plain_truncate(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char guest[kPath];
    const bool whole = guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "Truncate(path='%s', size=%llu)\n", guest, static_cast<unsigned long long>(r4));
    if (!lo32(r3))
        return LV2_EFAULT;
    char host[kPath];
    if (const uint32_t rc = map(whole, guest, host))
        return rc;
    host_file* f = host_file_open(host, HOST_FILE_WRITE);
    if (!f)
        return LV2_ENOENT;
    // The result is kept so that the file is closed on both outcomes. A failed open answers
    // LV2_ENOENT, a failed resize LV2_EIO.
    const bool ok = host_file_truncate(f, r4);
    host_file_close(f);
    return ok ? 0 : LV2_EIO;
}

uint64_t cellfs_plain_ftruncate(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(lv2_log_cellfs, "Ftruncate(fd=%d, size=%llu)\n", static_cast<int32_t>(lo32(r3)),
             static_cast<unsigned long long>(r4));
    std::lock_guard<std::mutex> g(plain().lock);
    plain_file* pf = file_of(r3);
    if (!pf)
        return LV2_EBADF;
    // Must come before the resize: bytes still buffered would otherwise be written afterwards and
    // could lengthen the file again.
    host_file_flush(pf->stream);
    host_file_truncate(pf->stream, r4);
    return 0;
}

// The path is only logged and never mapped, so every non-null address gets the same two constants.
uint64_t cellfs_plain_get_block_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    char guest[kPath];
    guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "GetBlockSize(path='%s')\n", guest);
    if (!lo32(r3))
        return LV2_EFAULT;
    vm_plain_result64(lo32(r4), 512);
    vm_plain_result64(lo32(r5), 4096);
    return 0;
}

uint64_t cellfs_plain_get_free_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    char guest[kPath];
    const bool whole = guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "GetFreeSize(path='%s')\n", guest);
    if (!lo32(r3))
        return LV2_EFAULT;
    // The fallback when the path has no mapping or the host gives no figure: 0x40000 blocks of
    // 4096 bytes, which is 1 GiB.
    uint64_t blocks = 0x40000;
    char host[kPath];
    uint64_t free_bytes = 0;
    if (map(whole, guest, host) == 0 && host_file_space(host, &free_bytes))
        blocks = free_bytes / 4096;
    vm_plain_result32(lo32(r4), 4096);
    vm_plain_result64(lo32(r5), blocks);
    return 0;
}

// The mode is logged and not applied; the host file is neither changed nor looked for.
uint64_t cellfs_plain_chmod(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char guest[kPath];
    guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "Chmod(path='%s', mode=0%o)\n", guest, lo32(r4));
    return lo32(r3) ? 0 : LV2_EFAULT;
}

// Unlike cellfs_plain_open, this finds the slot first and opens afterwards, so a full table
// answers LV2_EMFILE with nothing to close.
uint64_t cellfs_plain_opendir(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char guest[kPath];
    const bool whole = guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "Opendir(path='%s', fd_out=0x%08X)\n", guest, lo32(r4));
    if (!lo32(r3) || !lo32(r4))
        return LV2_EFAULT;
    char host[kPath];
    if (const uint32_t rc = map(whole, guest, host))
        return rc;
    std::lock_guard<std::mutex> g(plain().lock);
    plain_state& s = plain();
    for (uint32_t fd = 0; fd < kPlainDirs; ++fd) {
        plain_dir& d = s.dirs[fd];
        if (d.in_use)
            continue;
        host_dir* listing = host_dir_open(host);
        if (!listing) {
            host_log(lv2_log_cellfs, "Opendir: FindFirstFile('%s') failed\n", host);
            return LV2_ENOENT;
        }
        // Set only after the listing opened, so a failed open leaves the slot free.
        d.in_use = true;
        d.listing = listing;
        std::snprintf(d.path, sizeof d.path, "%s", host);
        vm_plain_result32(lo32(r4), fd);
        return 0;
    }
    return LV2_EMFILE;
}

uint64_t cellfs_plain_readdir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(lv2_log_cellfs, "Readdir(fd=%d)\n", static_cast<int32_t>(lo32(r3)));
    std::lock_guard<std::mutex> g(plain().lock);
    plain_dir* d = dir_of(r3);
    if (!d)
        return LV2_EBADF;
    // The whole entry must be writable before the listing advances; a refused call therefore loses
    // no entry.
    uint8_t* p = lo32(r4) ? vm_span(lo32(r4), 258) : nullptr;
    if (!p)
        return LV2_EFAULT;
    host_dir_entry e;
    // The end of the listing is a success with 0 bytes at r5, and the entry buffer stays as it
    // was.
    if (!host_dir_next(d->listing, &e)) {
        vm_plain_result64(lo32(r5), 0);
        return 0;
    }
    // The entry is a type byte, a length byte and 256 bytes of name with NUL, 258 in all.
    // "EBOOT.BIN" stores length 9 and its NUL at p[11]; a name cut to 255 puts the NUL at p[257],
    // the last byte.
    const size_t len = std::min<size_t>(std::strlen(e.name), 255);
    p[0] = e.is_dir ? 1 : 2;
    p[1] = static_cast<uint8_t>(len);
    std::memcpy(p + 2, e.name, len);
    p[2 + len] = 0;
    vm_plain_result64(lo32(r5), 258);
    return 0;
}

// Frees the listing and the slot together, so the number can be handed out by the next opendir.
uint64_t cellfs_plain_closedir(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(lv2_log_cellfs, "Closedir(fd=%d)\n", static_cast<int32_t>(lo32(r3)));
    std::lock_guard<std::mutex> g(plain().lock);
    plain_dir* d = dir_of(r3);
    if (!d)
        return LV2_EBADF;
    host_dir_close(d->listing);
    *d = plain_dir{};
    return 0;
}

uint64_t cellfs_plain_mkdir(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char guest[kPath];
    const bool whole = guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "Mkdir(path='%s', mode=0%o)\n", guest, lo32(r4));
    if (!lo32(r3))
        return LV2_EFAULT;
    char host[kPath];
    if (const uint32_t rc = map(whole, guest, host))
        return rc;
    // Folders above may already exist without harm; only the last component decides the answer.
    make_parents(host);
    if (host_dir_make(host))
        return 0;
    // Read directly after host_dir_make, before another call can change errno.
    if (errno == EEXIST)
        return LV2_EEXIST;
    host_log(lv2_log_cellfs, "Mkdir: mkdir('%s') failed: %s\n", host, std::strerror(errno));
    return LV2_ENOENT;
}

// Both strings are copied before the null test so the log line can show both. The source is mapped
// first, so its refusal is the one answered when both paths are bad.
uint64_t cellfs_plain_rename(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char from[kPath];
    char to[kPath];
    const bool whole = guest_text(lo32(r3), from, sizeof from);
    const bool whole_to = guest_text(lo32(r4), to, sizeof to);
    host_log(lv2_log_cellfs, "Rename(from='%s', to='%s')\n", from, to);
    if (!lo32(r3) || !lo32(r4))
        return LV2_EFAULT;
    char host_from[kPath];
    char host_to[kPath];
    if (const uint32_t rc = map(whole, from, host_from))
        return rc;
    if (const uint32_t rc = map(whole_to, to, host_to))
        return rc;
    // A rename creates no folders, so the target's must exist beforehand; they remain even if the
    // rename then fails.
    make_parents(host_to);
    if (!host_rename_noreplace(host_from, host_to)) {
        host_log(lv2_log_cellfs, "Rename: rename('%s', '%s') failed: %s\n", host_from, host_to, std::strerror(errno));
        return LV2_ENOENT;
    }
    return 0;
}

uint64_t cellfs_plain_unlink(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char guest[kPath];
    const bool whole = guest_text(lo32(r3), guest, sizeof guest);
    host_log(lv2_log_cellfs, "Unlink(path='%s')\n", guest);
    if (!lo32(r3))
        return LV2_EFAULT;
    char host[kPath];
    if (const uint32_t rc = map(whole, guest, host))
        return rc;
    // Every host failure answers LV2_ENOENT; the actual reason appears only in the log.
    if (!host_file_remove(host)) {
        host_log(lv2_log_cellfs, "Unlink: remove('%s') failed: %s\n", host, std::strerror(errno));
        return LV2_ENOENT;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The mapping service over guest strings.

uint64_t cellfs_plain_set_root_path(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // A null address leaves the current root in place and still answers 0.
    if (!lo32(r3))
        return 0;
    char root[kPath];
    cellfs_guest_string(lo32(r3), root, sizeof root);
    cellfs_set_root_path(root);
    return 0;
}

uint64_t cellfs_plain_add_path_mapping(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    // Both strings are needed; with either one null no mapping is added and the answer is still 0.
    if (!lo32(r3) || !lo32(r4))
        return 0;
    char prefix[kPath];
    char target[kPath];
    cellfs_guest_string(lo32(r3), prefix, sizeof prefix);
    cellfs_guest_string(lo32(r4), target, sizeof target);
    cellfs_add_path_mapping(prefix, target);
    return 0;
}

uint64_t cellfs_plain_translate_path(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    const uint32_t out = lo32(r4);
    // Three limits meet here: the guest's stated size, the end of guest memory and the local host
    // buffer. The translator gets the smallest, so its result fits both buffers.
    const uint64_t size = std::min<uint64_t>(cellfs_cut_to_guest(out, lo32(r5)), kPath);
    uint8_t* dst = out && size ? vm_span(out, size) : nullptr;
    if (!lo32(r3) || !dst)
        return static_cast<uint64_t>(-1);
    char guest[kPath];
    cellfs_guest_string(lo32(r3), guest, sizeof guest);
    char host[kPath];
    host[0] = '\x01';   // tells "out untouched" from "out emptied"
    // Translated into a local buffer so the guest receives just the text and its NUL: "/a" changes
    // three bytes. On failure the guest's first byte is cleared only if the translator emptied its
    // output; a remaining '\x01' means the guest buffer is left alone.
    const int32_t rc = translate_path(guest, host, static_cast<size_t>(size));
    if (rc == 0)
        std::memcpy(dst, host, std::strlen(host) + 1);
    else if (host[0] == '\0')
        dst[0] = 0;
    // Every refusal becomes -1, widened with its sign to 64 one bits.
    return static_cast<uint64_t>(static_cast<int64_t>(rc == 0 ? 0 : -1));
}

namespace {

// The plain layer's files and folders closed: start-up, or a test between runs.
void plain_reset()
{
    plain_state& s = plain();
    std::lock_guard<std::mutex> g(s.lock);
    // The members are cleared one by one because the lock, held here, cannot be assigned over.
    for (plain_file& f : s.files) {
        if (f.in_use)
            host_file_close(f.stream);
        f = plain_file{};
    }
    for (plain_dir& d : s.dirs) {
        if (d.in_use)
            host_dir_close(d.listing);
        d = plain_dir{};
    }
    s.read_logs.reset();
}

} // namespace

// The only use of plain_reset, which nothing above calls directly.
HOST_STATE_UNIT(cellfs_plain, host_floor::lv2, plain_reset);
