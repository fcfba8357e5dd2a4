/*
 * Serves the guest's file calls on top of host streams. A handler takes its arguments from the
 * guest registers, turns a guest path into a host path or a descriptor into a counted reference,
 * does the host work and leaves an LV2 code in register 3. Files and folders share one descriptor
 * table whose lock guards the slots, paths and reference counts, while the lock of each stream
 * keeps a seek and the transfer after it together. A close empties the slot at once, but the
 * stream lives until the last reference goes. ppu_fs_register ties the handlers to their names and
 * arranges a flush at exit.
 */
#include "runtime/lv2/fs/cellfs.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/cellfs_aio.h"
#include "runtime/lv2/fs/cellfs_diag.h"
#include "runtime/lv2/fs/cellfs_dir.h"
#include "runtime/lv2/fs/cellfs_internal.h"
#include "runtime/lv2/fs/lv2_fs_stat.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct cellfs_block_switches {
    host_switch block_size{"PS3_FS_BLOCK_SIZE", host_switch_kind::integer, host_floor::lv2, "4096",
                           "the block size the two block-size calls answer"};
};
HOST_SWITCHES(cellfs_block_switches) s_sw;

} // namespace

namespace {

// Register 3 carries the first argument in and the result out, so a handler must have read that
// argument before it answers.
void answer(ppu_context* ctx, uint32_t code)
{
    ctx->gpr[3] = code;
}

// Budgets for log lines that a title could repeat without end: such a line is written only when
// take() agrees, and descriptors_reset starts the budgets afresh.
struct cellfs_counters {
    host_log_first read_with_offset_logs{8};
    host_log_first sdata_by_fd_logs{4};
    host_log_first fstat_logs{12};
};

cellfs_counters s_counters;

// Stores a freshly opened stream under a new descriptor and reports it; on a
// full table the stream is closed again.
uint32_t install_stream(host_file* stream, bool usm, const char* guest, uint32_t out, int32_t* fd_out)
{
    // The record starts with one reference, which belongs to the table once the slot is filled and
    // is given up by cellFsClose or descriptors_reset.
    cellfs_file* file = new (std::nothrow) cellfs_file{stream, 1, {CELLFS_DIR_NONE}, usm, {true}};
    if (!file) {
        host_file_close(stream);
        return LV2_EIO;
    }
    const int32_t fd = cellfs_fd_alloc(file, nullptr, guest);
    // The record never reached the table, so no one else can hold it and it is freed directly
    // instead of through cellfs_file_release.
    if (fd < 0) {
        host_file_close(stream);
        delete file;
        return LV2_EMFILE;
    }
    if (out)
        vm_write32(out, static_cast<uint32_t>(fd));
    *fd_out = fd;
    return 0;
}

// A stream that last moved the other way is repositioned at its own offset
// first, as C streams require between directions (stream locked by the caller).
void turn(cellfs_file* f, uint8_t direction)
{
    // Relaxed order is enough because the stream lock already orders the calls that change the
    // direction. After a read that stopped at offset 100, a write seeks by 0 and stays at 100; a
    // second write in a row skips the seek.
    const uint8_t last = f->direction.load(std::memory_order_relaxed);
    if (last != CELLFS_DIR_NONE && last != direction)
        host_file_seek(f->stream, 0, HOST_SEEK_CUR);
    f->direction.store(direction, std::memory_order_relaxed);
}

// Searches a private copy of the path, so the table lock is not held during the search. The match
// is case sensitive and may lie anywhere in the path.
bool path_has(uint32_t fd, const char* part)
{
    char path[CELLFS_FD_PATH];
    cellfs_fd_path(fd, path);
    return std::strstr(path, part) != nullptr;
}

// Answers of name operations: the errno of the host call mapped by name.
uint32_t name_outcome(bool ok)
{
    // errno is read only here, so nothing that could change it may run between the host call and
    // this function.
    return ok ? 0 : cellfs_errno_code(errno);
}

} // namespace

// ---------------------------------------------------------------------------
// The descriptor table.

cellfs_table& cellfs_tables()
{
    // Never destroyed: exit handlers flush through it.
    static cellfs_table* table = new cellfs_table();
    return *table;
}

// Puts either a file or a folder, whichever is not null, into the lowest free slot and returns its
// number. On success the table takes over the caller's reference; on -1 the caller still owns the
// object and has to free it.
int32_t cellfs_fd_alloc(cellfs_file* file, cellfs_folder* folder, const char* guest)
{
    cellfs_table& t = cellfs_tables();
    std::lock_guard<std::mutex> g(t.fd_lock);
    for (uint32_t fd = CELLFS_FIRST_FD; fd < CELLFS_FDS; ++fd) {
        // Files and folders draw on the same numbers, so a slot is free only when both arrays are
        // empty there. One descriptor can then never name a file and a folder at once.
        if (!t.files[fd] && !t.dirs[fd]) {
            if (file) {
                file->direction.store(CELLFS_DIR_NONE, std::memory_order_relaxed);
                t.files[fd] = file;
                if (guest)
                    std::snprintf(t.fd_path[fd], CELLFS_FD_PATH, "%.*s", static_cast<int>(CELLFS_FD_PATH - 1), guest);
            } else {
                t.dirs[fd] = folder;
            }
            return static_cast<int32_t>(fd);
        }
    }
    return -1;
}

void cellfs_fd_path(uint32_t fd, char* out)
{
    cellfs_table& t = cellfs_tables();
    std::lock_guard<std::mutex> g(t.fd_lock);
    // Copied under the lock so that an open on another thread cannot change the path halfway. The
    // modulo keeps the index inside the table, and out must have room for CELLFS_FD_PATH bytes.
    std::memcpy(out, t.fd_path[fd % CELLFS_FDS], CELLFS_FD_PATH);
}

// Finds the file and counts the reference under one hold of the lock. If the two steps were apart,
// a close on another thread could free the file between them. An unknown descriptor leaves the
// reference empty, which callers have to test before use.
cellfs_file_ref::cellfs_file_ref(uint32_t fd) : file_(nullptr)
{
    if (fd >= CELLFS_FDS)
        return;
    cellfs_table& t = cellfs_tables();
    std::lock_guard<std::mutex> g(t.fd_lock);
    if ((file_ = t.files[fd]))
        ++file_->refs;
}

cellfs_file_ref::~cellfs_file_ref()
{
    // When the guest closed the descriptor during the call, this may be the last reference, and
    // the stream is then closed here and not in cellFsClose.
    if (file_)
        cellfs_file_release(file_);
}

cellfs_folder_ref::cellfs_folder_ref(uint32_t fd) : folder_(nullptr)
{
    if (fd >= CELLFS_FDS)
        return;
    cellfs_table& t = cellfs_tables();
    std::lock_guard<std::mutex> g(t.fd_lock);
    if ((folder_ = t.dirs[fd]))
        ++folder_->refs;
}

cellfs_folder_ref::~cellfs_folder_ref()
{
    if (folder_)
        cellfs_folder_release(folder_);
}

// Drops one reference and closes the stream with the last one. The caller must not hold fd_lock,
// which is taken here, and must not touch the file afterwards.
void cellfs_file_release(cellfs_file* file)
{
    {
        std::lock_guard<std::mutex> g(cellfs_tables().fd_lock);
        if (--file->refs != 0)
            return;
    }
    // The table gives up its own reference only after emptying the slot, so at a count of 0 no
    // lookup can find the file any more. The host close can therefore run without the lock and
    // does not hold up other descriptors.
    host_file_close(file->stream);
    delete file;
}

void cellfs_folder_release(cellfs_folder* folder)
{
    {
        std::lock_guard<std::mutex> g(cellfs_tables().fd_lock);
        if (--folder->refs != 0)
            return;
    }
    // Outside the lock for the same reason as in cellfs_file_release.
    host_dir_close(folder->listing);
    delete folder;
}

void cellfs_flush_all()
{
    cellfs_table& t = cellfs_tables();
    // Held over all the flushes, so no file can be freed while the loop uses it; opens and closes
    // on other threads wait until it is done.
    std::lock_guard<std::mutex> g(t.fd_lock);
    for (cellfs_file* f : t.files)
        if (f)
            host_file_flush(f->stream);
}

// ---------------------------------------------------------------------------
// Shared helpers.

uint64_t cellfs_guest_limit()
{
    // While ppu_vm_size is still zero the whole guest space counts as the limit.
    return ppu_vm_size ? ppu_vm_size : VM_GUEST_SPACE;
}

// Shortens a transfer so that it ends at the guest memory limit. With a limit of 0x10000000,
// 0x1000 bytes at 0x0FFFFF00 become 0x100, and an address at or past the limit gives 0.
uint64_t cellfs_cut_to_guest(uint32_t ea, uint64_t count)
{
    const uint64_t limit = cellfs_guest_limit();
    if (ea >= limit)
        return 0;
    // Subtracting from the limit cannot overflow, whereas ea + count could wrap for a huge 64-bit
    // count from the guest.
    return std::min<uint64_t>(count, limit - ea);
}

void cellfs_guest_string(uint32_t ea, char* out, size_t size)
{
    vm_checked_copy_string(ea, out, size, cellfs_guest_limit());
}

// Copies the guest path and maps it to a host path; 0 means that host can be used. Both buffers
// must have their full CELLFS_GUEST_PATH and CELLFS_HOST_PATH sizes, since only pointers are
// passed. A path that cannot be copied gives LV2_EINVAL and an empty host string.
uint32_t cellfs_translate(uint32_t ea, char* guest, char* host)
{
    if (vm_checked_copy_string(ea, guest, CELLFS_GUEST_PATH, cellfs_guest_limit()) < 0) {
        host[0] = '\0';
        return LV2_EINVAL;
    }
    return host_path(host, CELLFS_HOST_PATH, guest);
}

// Host errors without a case of their own, such as EACCES, come out as LV2_EIO.
uint32_t cellfs_errno_code(int err)
{
    switch (err) {
    case ENOENT:
        return LV2_ENOENT;
    case EEXIST:
        return LV2_EEXIST;
    case ENOTEMPTY:
        return LV2_ENOTEMPTY;
    case ENOTDIR:
        return LV2_ENOTDIR;
    case EISDIR:
        return LV2_EISDIR;
    default:
        return LV2_EIO;
    }
}

// Writes the guest's stat record field by field because it is packed: the first 64-bit time sits
// at offset 12, where a host struct would normally have padding. The last field starts at 44, so
// the record takes 52 bytes at ea.
void cellfs_write_stat(uint32_t ea, const cellfs_stat_fields& st)
{
    vm_write32(ea + 0, st.mode);
    vm_write32(ea + 4, 0);
    vm_write32(ea + 8, 0);
    vm_write64(ea + 12, static_cast<uint64_t>(st.atime));
    vm_write64(ea + 20, static_cast<uint64_t>(st.mtime));
    vm_write64(ea + 28, static_cast<uint64_t>(st.ctime));
    vm_write64(ea + 36, st.size);
    vm_write64(ea + 44, 512);
}

void cellfs_store_stat(uint8_t* p, const cellfs_stat_fields& st)
{
    lv2_fs_stat_store(p, {st.mode, st.atime, st.mtime, st.ctime, st.size, 512});
}

uint64_t cellfs_block_size()
{
    // A value of 0 falls back to 4096, so the guest is never told of a block size of zero.
    const uint64_t v = s_sw.block_size.uint_or(0, 0);
    return v ? v : 4096;
}

// ---------------------------------------------------------------------------
// Files.

void cellFsOpen(ppu_context* ctx)
{
    const uint32_t flags = lo32(ctx->gpr[4]);
    const uint32_t out = lo32(ctx->gpr[5]);
    char guest[CELLFS_GUEST_PATH];
    char host[CELLFS_HOST_PATH];
    if (const uint32_t rc = cellfs_translate(lo32(ctx->gpr[3]), guest, host))
        return answer(ctx, rc);
    // Refused before the open, because the host would open a folder for reading and hand back a
    // stream.
    if (host_path_is_dir(host))
        return answer(ctx, LV2_EISDIR);

    // The low two bits choose the access: 1 writes, 2 reads and writes, and both 0 and 3 only
    // read. Flags of 0x241, for example, give write access with create from 0x40 and truncate from
    // 0x200, but not exclusive.
    const uint32_t access = flags & 3;
    uint32_t how = access == 1 ? HOST_FILE_WRITE : access == 2 ? HOST_FILE_READ | HOST_FILE_WRITE : HOST_FILE_READ;
    if (flags & 0x40)
        how |= HOST_FILE_CREATE;
    // Exclusive needs both bits; 0x80 without the create bit 0x40 has no effect.
    if ((flags & 0xC0) == 0xC0)
        how |= HOST_FILE_EXCLUSIVE;
    if (flags & 0x200)
        how |= HOST_FILE_TRUNCATE;
    if (flags & 0x400)
        how |= HOST_FILE_APPEND;
    host_file* stream = host_file_open(host, how);
    if (!stream) {
        // Saved at once, since logging may change errno before the answer is chosen.
        const int err = errno;
        if (err == ENOMEM)   // the stream over the opened file could not be made
            return answer(ctx, LV2_EIO);
        host_log(lv2_log_fs, "open FAIL '%s' -> '%s' (flags=0x%X)\n", guest, host, flags);
        // Only an exclusive open can report that the file exists; other failures, a refused
        // permission included, reach the guest as LV2_ENOENT.
        return answer(ctx, err == EEXIST && (how & HOST_FILE_EXCLUSIVE) ? LV2_EEXIST : LV2_ENOENT);
    }
    int32_t fd = -1;
    const bool usm = std::strstr(guest, ".usm") != nullptr;
    if (uint32_t rc = install_stream(stream, usm, guest, out, &fd))
        return answer(ctx, rc);
    cellfs_diag_open(guest, fd);
    answer(ctx, 0);
}

void cellFsSdataOpen(ppu_context* ctx)
{
    // Only registers 3 and 5 are used: the file is opened for reading whatever else the guest
    // passes.
    const uint32_t out = lo32(ctx->gpr[5]);
    char guest[CELLFS_GUEST_PATH];
    char host[CELLFS_HOST_PATH];
    if (const uint32_t rc = cellfs_translate(lo32(ctx->gpr[3]), guest, host))
        return answer(ctx, rc);
    // The host opens a folder read-only too; as a data file it is not found.
    host_file* stream = host_path_is_dir(host) ? nullptr : host_file_open(host, HOST_FILE_READ);
    if (!stream) {
        if (errno == ENOMEM)
            return answer(ctx, LV2_EIO);
        host_log(lv2_log_fs, "SdataOpen FAIL '%s' -> '%s'\n", guest, host);
        return answer(ctx, LV2_ENOENT);
    }
    int32_t fd = -1;
    answer(ctx, install_stream(stream, false, nullptr, out, &fd));
}

// Empties the slot first and gives up the table's reference afterwards. The number is free for the
// next open at once and a second close gets LV2_EBADF, while a read still running on another
// thread keeps the stream open until it ends.
void cellFsClose(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    cellfs_file* file = nullptr;
    if (fd < CELLFS_FDS) {
        cellfs_table& t = cellfs_tables();
        std::lock_guard<std::mutex> g(t.fd_lock);
        // A folder's descriptor has no entry in this array, so it answers LV2_EBADF here and the
        // folder stays open.
        file = t.files[fd];
        t.files[fd] = nullptr;
    }
    if (!file)
        return answer(ctx, LV2_EBADF);
    // Has to come before the release, after which the file record may be gone.
    cellfs_diag_close(static_cast<int32_t>(fd), file->usm);
    cellfs_file_release(file);
    answer(ctx, 0);
}

// Reads at the stream's current position. A short read, the end of the file and a host error all
// answer 0, and the guest learns of them only through the byte count stored at out.
void cellFsRead(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint64_t raw = ctx->gpr[5];
    const uint32_t out = lo32(ctx->gpr[6]);
    cellfs_file_ref f(fd);
    if (!f)
        return answer(ctx, LV2_EBADF);

    const uint64_t count = cellfs_cut_to_guest(buf, raw);
    uint8_t* dst = count ? vm_span(buf, count) : nullptr;
    // The kernel commits guest pages as the host read fills them; record them.
    vm_note_committed(buf, count);
    host_file* s = f->stream;
    // Held from the position query to the error query, so that another thread on the same
    // descriptor cannot move the stream or change its flags in between.
    host_file_lock(s);
    const long pos_before = static_cast<long>(host_file_tell(s));
    turn(f.get(), CELLFS_DIR_READ);
    size_t got = 0;
    // When cellfs_diag_read_eof says true the host read is skipped, and the guest gets a count of
    // 0.
    if (dst && !cellfs_diag_read_eof(fd, pos_before)) {
        // Clears marks left by an earlier read, so that eof and err below describe this one.
        host_file_clear_error(s);
        got = host_file_read(s, dst, count);
    }
    const bool eof = host_file_eof(s);
    const bool err = host_file_error(s);
    host_file_unlock(s);
    if (out)
        vm_write64(out, got);
    // The exchange hands true to a single read of each opened file, even when two threads read at
    // the same time.
    cellfs_diag_read(ctx, {fd, buf, raw, count, pos_before, got, eof, err, f->usm,
                           f->first_read.exchange(false, std::memory_order_relaxed)});
    answer(ctx, 0);
}

// Mirrors cellFsRead: the range is cut to guest memory, and a short or failed write still answers
// 0 with the bytes written stored at out.
void cellFsWrite(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint32_t out = lo32(ctx->gpr[6]);
    cellfs_file_ref f(fd);
    if (!f)
        return answer(ctx, LV2_EBADF);
    const uint64_t count = cellfs_cut_to_guest(buf, ctx->gpr[5]);
    const uint8_t* src = count ? vm_span(buf, count) : nullptr;
    cellfs_diag_write(ctx, buf, count);
    size_t put = 0;
    host_file* s = f->stream;
    host_file_lock(s);
    turn(f.get(), CELLFS_DIR_WRITE);
    if (src)
        put = host_file_write(s, src, count);
    host_file_unlock(s);
    if (out)
        vm_write64(out, put);
    answer(ctx, 0);
}

// Moves the stream and reports the new position. When the host seek fails, the old position is put
// back, out is left alone and the answer is LV2_EINVAL.
void cellFsLseek(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const int64_t offset = static_cast<int64_t>(ctx->gpr[4]);
    const uint32_t whence = lo32(ctx->gpr[5]);
    const uint32_t out = lo32(ctx->gpr[6]);
    cellfs_file_ref f(fd);
    if (!f)
        return answer(ctx, LV2_EBADF);
    if (cellfs_switch().fs_caller) {
        char by[128];
        ppu_guest_caller(by, sizeof by);
        host_log(lv2_log_fs, "lseek fd=%d off=%lld whence=%u  (by %s)\n", static_cast<int32_t>(fd),
                 static_cast<long long>(offset), whence, by);
    }
    // The guest's number is cast straight to host_file_whence below, so anything above 2 must be
    // refused first.
    if (whence > 2)
        return answer(ctx, LV2_EINVAL);
    host_file* s = f->stream;
    host_file_lock(s);
    const int64_t saved = host_file_tell(s);
    const bool moved = host_file_seek(s, offset, static_cast<host_file_whence>(whence));
    int64_t now = -1;
    if (moved) {
        now = host_file_tell(s);
        // The seek has already done what a change of direction needs, so turn() can skip its own
        // at the next read or write.
        f->direction.store(CELLFS_DIR_NONE, std::memory_order_relaxed);
    } else if (saved >= 0) {
        host_file_seek(s, saved, HOST_SEEK_SET);
    }
    host_file_unlock(s);
    if (!moved || now < 0)
        return answer(ctx, LV2_EINVAL);
    if (out)
        vm_write64(out, static_cast<uint64_t>(now));
    answer(ctx, 0);
}

// Reads at a given offset without moving the position that cellFsRead and cellFsWrite go on from.
// With the position at 100, a read of 512 bytes at 4096 covers 4096 to 4607 and leaves the
// position at 100. The stream lock spans the save, read and restore, so no other call that takes
// it sees the temporary position.
void cellFsReadWithOffset(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const int64_t offset = static_cast<int64_t>(ctx->gpr[4]);
    const uint32_t buf = lo32(ctx->gpr[5]);
    const uint64_t raw = ctx->gpr[6];
    const uint32_t out = lo32(ctx->gpr[7]);
    cellfs_file_ref f(fd);
    if (!f)
        return answer(ctx, LV2_EBADF);
    if (offset < 0)
        return answer(ctx, LV2_EINVAL);
    const uint64_t count = cellfs_cut_to_guest(buf, raw);
    uint8_t* dst = count ? vm_span(buf, count) : nullptr;
    vm_note_committed(buf, count);
    size_t got = 0;
    host_file* s = f->stream;
    host_file_lock(s);
    const int64_t saved = host_file_tell(s);
    // A failed seek skips the read: got stays 0 and the call still answers 0.
    if (host_file_seek(s, offset, HOST_SEEK_SET) && dst) {
        host_file_clear_error(s);
        got = host_file_read(s, dst, count);
    }
    if (saved >= 0)
        host_file_seek(s, saved, HOST_SEEK_SET);
    // Recorded because this read bypasses turn(); a write that follows will then reposition first.
    f->direction.store(CELLFS_DIR_READ, std::memory_order_relaxed);
    host_file_unlock(s);
    if (out)
        vm_write64(out, got);
    if (s_counters.read_with_offset_logs.take())
        host_log(lv2_log_fs, "read_with_offset fd=%d off=%lld nbytes=%llu -> %zu\n", static_cast<int32_t>(fd),
                 static_cast<long long>(offset), static_cast<unsigned long long>(raw), got);
    answer(ctx, 0);
}

void cellFsFGetBlockSize(ppu_context* ctx)
{
    cellfs_file_ref f(lo32(ctx->gpr[3]));
    if (!f)
        return answer(ctx, LV2_EBADF);
    const uint64_t bs = cellfs_block_size();
    // Either output address may be null and is then skipped; both get the same size.
    if (uint32_t p = lo32(ctx->gpr[4]))
        vm_write64(p, bs);
    if (uint32_t p = lo32(ctx->gpr[5]))
        vm_write64(p, bs);
    answer(ctx, 0);
}

// Register 3 is not read, so the answer is the same whatever path the guest names.
void cellFsGetBlockSize(ppu_context* ctx)
{
    const uint64_t bs = cellfs_block_size();
    if (uint32_t p = lo32(ctx->gpr[4]))
        vm_write64(p, bs);
    if (uint32_t p = lo32(ctx->gpr[5]))
        vm_write64(p, bs);
    answer(ctx, 0);
}

void cellFsStat(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[4]);
    char guest[CELLFS_GUEST_PATH];
    char host[CELLFS_HOST_PATH];
    host_file_info st{};
    bool ok = false;
    const uint32_t rc = cellfs_translate(lo32(ctx->gpr[3]), guest, host);
    if (rc == 0) {
        size_t len = std::strlen(host);
        // Trailing slashes go so that a folder is found with or without them: "/data/save//"
        // becomes "/data/save", while a lone "/" is kept.
        while (len > 1 && host[len - 1] == '/')
            host[--len] = '\0';
        ok = host_file_stat(host, &st);
    }
    const cellfs_switches& sw = cellfs_switch();
    if (sw.fslog) {
        host_log(lv2_log_fs, "stat '%s' -> %s\n", guest, ok ? "OK" : "ENOENT");
        if (ok && std::strstr(guest, ".toc"))
            host_log(lv2_log_fsdbg, "cellFsStat('%s') -> size=0x%llX\n", guest,
                     static_cast<unsigned long long>(st.size));
    }
    // A path that could not be translated keeps its own code, and a failed host query becomes
    // LV2_ENOENT.
    if (!ok)
        return answer(ctx, rc ? rc : LV2_ENOENT);
    // The modes are fixed, 0x41FF for a folder with all permissions (octal 040777) and 0x81B6 for
    // a file that all may read and write (octal 0100666). The host's own permission bits are not
    // passed on.
    if (out)
        cellfs_write_stat(out, {st.is_dir ? 0x41FFu : 0x81B6u, st.atime, st.mtime, st.ctime, st.size});
    answer(ctx, 0);
}

// Measures the size by seeking to the end and back under the stream lock, so the guest's position
// is unchanged afterwards.
void cellFsFstat(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t out = lo32(ctx->gpr[4]);
    cellfs_file_ref f(fd);
    if (!f)
        return answer(ctx, LV2_EBADF);
    const cellfs_switches& sw = cellfs_switch();
    if (sw.fs_caller) {
        char by[128];
        ppu_guest_caller(by, sizeof by);
        host_log(lv2_log_fs, "fstat fd=%d  (by %s)\n", static_cast<int32_t>(fd), by);
    }
    host_file* s = f->stream;
    host_file_lock(s);
    const int64_t saved = host_file_tell(s);
    int64_t size = 0;
    // A position of -1 from a failed query is raised to 0, so the size is never negative.
    if (host_file_seek(s, 0, HOST_SEEK_END))
        size = std::max<int64_t>(host_file_tell(s), 0);
    if (saved >= 0)
        host_file_seek(s, saved, HOST_SEEK_SET);
    host_file_unlock(s);
    int64_t reported = size;
    // The cap only ever lowers the size: with a cap of 1000, a size of 5000 is reported as 1000
    // and one of 800 stays. It holds for every file when no path part is set, otherwise only for
    // paths that contain the part.
    if (sw.fstat_cap_set &&
        (!sw.fstat_cap_path || !*sw.fstat_cap_path || path_has(fd, sw.fstat_cap_path)) && sw.fstat_cap >= 1 &&
        sw.fstat_cap < size) {
        reported = sw.fstat_cap;
        host_log(lv2_log_fs, "fstat fd=%d size %lld -> capped %lld (FS_FSTAT_CAP)\n", static_cast<int32_t>(fd),
                 static_cast<long long>(size), static_cast<long long>(reported));
    }
    if (sw.fslog && s_counters.fstat_logs.take())
        host_log(lv2_log_fsdbg, "cellFsFstat(fd=%d) -> size=0x%llX\n", static_cast<int32_t>(fd),
                 static_cast<unsigned long long>(reported));
    if (out) {
        host_file_info st{};
        // If the host cannot supply the times they are stored as zero; the size measured above is
        // reported either way.
        const bool have = host_file_stat_open(s, &st);
        cellfs_write_stat(out, {0x81B6, have ? st.atime : 0, have ? st.mtime : 0, have ? st.ctime : 0,
                                static_cast<uint64_t>(reported)});
    }
    answer(ctx, 0);
}

// A descriptor that is not open is no error here: nothing is flushed and the answer is still 0.
void cellFsFsync(ppu_context* ctx)
{
    cellfs_file_ref f(lo32(ctx->gpr[3]));
    if (f)
        host_file_flush(f->stream);
    answer(ctx, 0);
}

void cellFsFtruncate(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint64_t size = ctx->gpr[4];
    cellfs_file_ref f(fd);
    if (!f)
        return answer(ctx, LV2_EBADF);
    // Buffered data must reach the file before its length changes; written later, it could make
    // the file longer than the new size again.
    host_file_flush(f->stream);
    const bool ok = host_file_truncate(f->stream, size);
    if (cellfs_switch().fslog)
        host_log(lv2_log_fs, "ftruncate fd=%d size=%llu -> %s\n", static_cast<int32_t>(fd),
                 static_cast<unsigned long long>(size), ok ? "OK" : "FAIL");
    answer(ctx, ok ? 0 : LV2_EIO);
}

// The answer is fixed and does not ask the host disk: blocks of 4096 bytes, 0x800000 of them,
// which makes 32 GiB.
void cellFsGetFreeSize(ppu_context* ctx)
{
    if (uint32_t p = lo32(ctx->gpr[4]))
        vm_write32(p, 4096);
    if (uint32_t p = lo32(ctx->gpr[5]))
        vm_write64(p, 0x800000);
    answer(ctx, 0);
}

void cellFsSdataOpenByFd(ppu_context* ctx)
{
    if (s_counters.sdata_by_fd_logs.take())
        host_log(lv2_log_fs, "cellFsSdataOpenByFd(fd=%d) not implemented -> CELL_ENOSYS\n",
                 static_cast<int32_t>(lo32(ctx->gpr[3])));
    answer(ctx, LV2_ENOSYS);
}

// Answers 0 without reading its arguments, so host permissions stay as they are. The handlers from
// here to cellFsAioCancel all work this way.
void cellFsChmod(ppu_context* ctx)
{
    answer(ctx, 0);
}

void cellFsUtime(ppu_context* ctx)
{
    answer(ctx, 0);
}

void cellFsAllocateFileAreaWithoutZeroFill(ppu_context* ctx)
{
    answer(ctx, 0);
}

void cellFsAioInit(ppu_context* ctx)
{
    answer(ctx, 0);
}

void cellFsAioFinish(ppu_context* ctx)
{
    answer(ctx, 0);
}

void cellFsAioCancel(ppu_context* ctx)
{
    answer(ctx, 0);
}

// ---------------------------------------------------------------------------
// Names.

void cellFsMkdir(ppu_context* ctx)
{
    char guest[CELLFS_GUEST_PATH];
    char host[CELLFS_HOST_PATH];
    if (const uint32_t rc = cellfs_translate(lo32(ctx->gpr[3]), guest, host))
        return answer(ctx, rc);
    size_t len = std::strlen(host);
    // Done before the parents are made, so that the last name is not taken for a parent itself:
    // for "x/y/", y could otherwise be created early and host_dir_make would find it there
    // already.
    while (len > 1 && host[len - 1] == '/')
        host[--len] = '\0';
    host_make_parent_dirs(host);
    const uint32_t rc = len ? name_outcome(host_dir_make(host)) : LV2_ENOENT;
    // The log counts a folder that already exists as OK, but the guest still receives LV2_EEXIST.
    if (cellfs_switch().fslog)
        host_log(lv2_log_fs, "mkdir '%s' -> '%s' (%s)\n", guest, host,
                 rc == 0 || (rc == LV2_EEXIST && host_path_is_dir(host)) ? "OK" : "FAIL");
    answer(ctx, rc);
}

void cellFsRmdir(ppu_context* ctx)
{
    char guest[CELLFS_GUEST_PATH];
    char host[CELLFS_HOST_PATH];
    if (const uint32_t rc = cellfs_translate(lo32(ctx->gpr[3]), guest, host))
        return answer(ctx, rc);
    // The answer below depends on the errno of this call, so no other call may come between them.
    const bool ok = host_dir_remove(host);
    // POSIX lets a folder that is not empty answer EEXIST too.
    answer(ctx, !ok && errno == EEXIST ? LV2_ENOTEMPTY : name_outcome(ok));
}

void cellFsUnlink(ppu_context* ctx)
{
    char guest[CELLFS_GUEST_PATH];
    char host[CELLFS_HOST_PATH];
    if (const uint32_t rc = cellfs_translate(lo32(ctx->gpr[3]), guest, host))
        return answer(ctx, rc);
    answer(ctx, name_outcome(host_file_remove(host)));
}

// ---------------------------------------------------------------------------
// Registration.

namespace {

struct cellfs_ctx_entry {
    const char* name;
    ps3_hle_ctx_fn fn;
};

// The spelling of each name matters: ps3_compute_nid derives from it the number under which the
// handler is registered.
constexpr cellfs_ctx_entry kHandlers[] = {
    {"cellFsOpen", cellFsOpen},
    {"cellFsSdataOpen", cellFsSdataOpen},
    {"cellFsClose", cellFsClose},
    {"cellFsRead", cellFsRead},
    {"cellFsWrite", cellFsWrite},
    {"cellFsLseek", cellFsLseek},
    {"cellFsReadWithOffset", cellFsReadWithOffset},
    {"cellFsFGetBlockSize", cellFsFGetBlockSize},
    {"cellFsGetBlockSize", cellFsGetBlockSize},
    {"cellFsStat", cellFsStat},
    {"cellFsFstat", cellFsFstat},
    {"cellFsOpendir", cellFsOpendir},
    {"cellFsGetDirectoryEntries", cellFsGetDirectoryEntries},
    {"cellFsReaddir", cellFsReaddir},
    {"cellFsClosedir", cellFsClosedir},
    {"cellFsMkdir", cellFsMkdir},
    {"cellFsRmdir", cellFsRmdir},
    {"cellFsUnlink", cellFsUnlink},
    {"cellFsFsync", cellFsFsync},
    {"cellFsFtruncate", cellFsFtruncate},
    {"cellFsGetFreeSize", cellFsGetFreeSize},
    {"cellFsChmod", cellFsChmod},
    {"cellFsUtime", cellFsUtime},
    {"cellFsSdataOpenByFd", cellFsSdataOpenByFd},
    {"cellFsAllocateFileAreaWithoutZeroFill", cellFsAllocateFileAreaWithoutZeroFill},
    {"cellFsAioInit", cellFsAioInit},
    {"cellFsAioFinish", cellFsAioFinish},
    {"cellFsAioRead", cellFsAioRead},
    {"cellFsAioWrite", cellFsAioWrite},
    {"cellFsAioCancel", cellFsAioCancel},
};

// Covers files that the guest never closed, whose streams may still hold unwritten data.
void flush_at_exit()
{
    cellfs_flush_all();
}

} // namespace

void ppu_fs_register()
{
    for (const cellfs_ctx_entry& e : kHandlers)
        ps3_hle_register_ctx(ps3_compute_nid(e.name), e.name, e.fn);
    static std::atomic<bool> exit_hook{false};
    // The exchange adds the exit hook only once, however often registration runs.
    if (!exit_hook.exchange(true))
        host_on_exit(flush_at_exit);
}

namespace {

// Every descriptor closed, the counters and switches not decided: start-up,
// or a test between runs.
void descriptors_reset()
{
    cellfs_table& t = cellfs_tables();
    cellfs_file* files[CELLFS_FDS];
    cellfs_folder* dirs[CELLFS_FDS];
    {
        // The table is copied and emptied under the lock, but the releases wait until it is free:
        // cellfs_file_release and cellfs_folder_release take the same mutex, so calling them here
        // would deadlock.
        std::lock_guard<std::mutex> g(t.fd_lock);
        std::memcpy(files, t.files, sizeof files);
        std::memcpy(dirs, t.dirs, sizeof dirs);
        std::memset(t.files, 0, sizeof t.files);
        std::memset(t.dirs, 0, sizeof t.dirs);
        std::memset(t.fd_path, 0, sizeof t.fd_path);
    }
    // Gives up only the table's references; a file that a handler is still using closes when that
    // handler ends.
    for (cellfs_file* f : files)
        if (f)
            cellfs_file_release(f);
    for (cellfs_folder* d : dirs)
        if (d)
            cellfs_folder_release(d);
    s_counters.read_with_offset_logs.reset();
    s_counters.sdata_by_fd_logs.reset();
    s_counters.fstat_logs.reset();
}

} // namespace

HOST_STATE_UNIT(cellfs, host_floor::lv2, descriptors_reset);
