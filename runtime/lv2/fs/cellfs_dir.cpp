// Folders of the cellFs context handlers: open, read entry by entry or as a
// list of entries with their status, close. Listings come from the host layer
// sorted by name, "." and ".." included, so a title sees the same order on
// every host file system.
#include "runtime/lv2/fs/cellfs_dir.h"

#include "runtime/lv2/fs/cellfs_diag.h"
#include "runtime/lv2/fs/cellfs_internal.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// One byte of type, one of name length, up to 255 of name and the NUL: 1 + 1 + 255 + 1 = 258.
constexpr uint32_t kDirentSize = 258;
// The 52-byte status, the 258-byte entry and two bytes that stay zero.
constexpr uint32_t kEntrySize = 312;

void answer(ppu_context* ctx, uint32_t code)
{
    ctx->gpr[3] = code;
}

// The next entry of the listing, under its own lock; false at the end.
bool next_entry(cellfs_folder* d, host_dir_entry* e)
{
    // Two threads reading one descriptor each get a different entry; the copy in e is then used
    // without the lock.
    std::lock_guard<std::mutex> g(d->lock);
    return d->listing && host_dir_next(d->listing, e);
}

// type, name length (cut to 255), the name and its NUL.
void store_dirent(uint8_t* p, const host_dir_entry& e)
{
    // With the longest name, 255, the NUL lands at p[257], the last byte of the entry. Bytes after
    // a shorter name's NUL are left alone.
    const size_t len = std::min<size_t>(std::strlen(e.name), 255);
    p[0] = e.is_dir ? 1 : 2;
    p[1] = static_cast<uint8_t>(len);
    std::memcpy(p + 2, e.name, len);
    p[2 + len] = 0;
}

} // namespace

void cellFsOpendir(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[4]);
    char guest[CELLFS_GUEST_PATH];
    char host[CELLFS_HOST_PATH];
    host_dir* listing = nullptr;
    const uint32_t rc = cellfs_translate(lo32(ctx->gpr[3]), guest, host);
    if (rc == 0 && host[0]) {
        size_t len = std::strlen(host);
        // "/data/" becomes "/data", since the entry list adds its own slash; a lone "/" is kept.
        if (len > 1 && host[len - 1] == '/')
            host[--len] = '\0';
        listing = host_dir_open(host);
    }
    if (cellfs_switch().fslog)
        host_log(lv2_log_fs, "opendir '%s' -> %s\n", guest, listing ? "OK" : "ENOENT");
    if (!listing)
        return answer(ctx, rc ? rc : LV2_ENOENT);
    cellfs_folder* folder = new (std::nothrow) cellfs_folder();
    if (!folder) {
        // No folder record owns the listing yet, so it is closed by hand.
        host_dir_close(listing);
        return answer(ctx, LV2_ENOENT);
    }
    folder->listing = listing;
    // This is the table's reference. It must be set before cellfs_fd_alloc, after which other
    // threads can find the folder and count on it.
    folder->refs = 1;
    std::snprintf(folder->path, sizeof folder->path, "%s", host);
    const int32_t fd = cellfs_fd_alloc(nullptr, folder);
    if (fd < 0) {
        cellfs_folder_release(folder);
        return answer(ctx, LV2_EMFILE);
    }
    if (out)
        vm_write32(out, static_cast<uint32_t>(fd));
    answer(ctx, 0);
}

void cellFsReaddir(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[4]);
    const uint32_t bytes = lo32(ctx->gpr[5]);
    cellfs_folder_ref d(lo32(ctx->gpr[3]));
    if (!d)
        return answer(ctx, LV2_EBADF);
    // Checked before the cursor moves, so a bad address loses no entry.
    uint8_t* p = out ? vm_span(out, kDirentSize) : nullptr;
    if (!p)
        return answer(ctx, LV2_EFAULT);
    host_dir_entry e;
    const bool have = next_entry(d.get(), &e);
    if (have)
        store_dirent(p, e);
    // The end of the listing is a success with 0 bytes, and the entry buffer is left untouched.
    if (bytes)
        vm_write64(bytes, have ? kDirentSize : 0);
    answer(ctx, 0);
}

void cellFsGetDirectoryEntries(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint32_t size = lo32(ctx->gpr[5]);
    const uint32_t count_out = lo32(ctx->gpr[6]);
    const uint64_t limit = cellfs_guest_limit();
    // The sums are 64-bit so they cannot wrap: 0xFFFFFF00 + 0x200 gives 0x100000100, above any
    // limit.
    if (!buf || !count_out || static_cast<uint64_t>(buf) + size > limit || static_cast<uint64_t>(count_out) + 4 > limit)
        return answer(ctx, LV2_EFAULT);
    // Descriptors below 3 are replaced by 256, which lies outside the table, so the reference
    // comes out empty.
    cellfs_folder_ref d(fd >= CELLFS_FIRST_FD ? fd : CELLFS_FDS);
    if (!d)
        return answer(ctx, LV2_EBADF);
    uint8_t* base = vm_span(buf, size);
    if (!base)
        return answer(ctx, LV2_EFAULT);

    uint32_t rc = 0;
    uint32_t filled = 0;
    // Whole entries only: 1000 bytes hold 3, with 64 left over.
    const uint32_t room = size / kEntrySize;
    host_dir_entry e;
    // The room is tested first, so a full buffer takes no entry from the listing and the next call
    // continues there.
    while (filled < room && next_entry(d.get(), &e)) {
        char full[CELLFS_DIR_PATH + 260];
        std::snprintf(full, sizeof full, "%s/%s", d->path, e.name);
        host_file_info st;
        if (!host_file_stat(full, &st)) {
            // The entries completed before the failure are still counted out below.
            rc = LV2_EIO;
            break;
        }
        uint8_t* p = base + static_cast<size_t>(filled) * kEntrySize;
        std::memset(p, 0, kEntrySize);
        const uint32_t kind = st.is_dir ? 0x4000 : 0x8000;
        cellfs_store_stat(p, {kind | st.permissions, st.atime, st.mtime, st.ctime, st.size});
        // The type byte follows the fresh status, so it agrees with the mode.
        e.is_dir = st.is_dir;
        store_dirent(p + 52, e);
        ++filled;
    }
    vm_write32(count_out, filled);
    answer(ctx, rc);
}

void cellFsClosedir(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    cellfs_folder* folder = nullptr;
    if (fd < CELLFS_FDS) {
        cellfs_table& t = cellfs_tables();
        std::lock_guard<std::mutex> g(t.fd_lock);
        // Taken and cleared under one lock, so of two racing closes one gets the folder and the
        // other a bad descriptor.
        folder = t.dirs[fd];
        t.dirs[fd] = nullptr;
    }
    if (!folder)
        return answer(ctx, LV2_EBADF);
    // Called after the lock's scope has ended, because the release takes that lock itself.
    cellfs_folder_release(folder);
    answer(ctx, 0);
}
