// Whole-file helpers of the firmware table (cellFsUtil). Their paths are guest
// paths like every other, translated by host_path with its containment.
#include "runtime/lv2/fs/cellfs_util.h"

#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/lv2/fs/cellfs_internal.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/vm/vm.h"

#include <cstdio>
#include <cstring>

namespace {

// Each call does one complete job on files or folders named by guest paths, such as reading,
// writing or copying a file, and keeps nothing between calls. util_path comes first and yields the
// host path or the refusal to answer with. The host file is then opened, used and closed within
// the same call, so no descriptor is involved. Calls with an output report it through a guest
// address, while the return value carries the status.
constexpr uint32_t kCannotWrite = 0x80010005;   // the target cannot be created or written
constexpr size_t kPath = CELLFS_HOST_PATH;

// The host path of the guest path at ea: 0; LV2_EINVAL for a null address or
// a path without its NUL within 1023 characters; or the translator's refusal.
uint32_t util_path(uint32_t ea, char* host)
{
    if (!ea)
        return LV2_EINVAL;
    char guest[CELLFS_GUEST_PATH];
    // The guest text is only scratch here; callers need just the host path.
    return cellfs_translate(ea, guest, host);
}

} // namespace

uint64_t cellFsUtilMkdirAll(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char path[kPath];
    if (const uint32_t rc = util_path(lo32(r3), path))
        return rc;
    // Creates the folders above the path; the last component follows separately. Folders that
    // already exist are no error.
    host_make_parent_dirs(path);
    if (*path)
        host_dir_make(path);
    return 0;
}

uint64_t cellFsUtilGetFileSize(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char path[kPath];
    const uint32_t rc = util_path(lo32(r3), path);
    // A bad argument outranks other refusals: an unmapped path with a null r4 answers LV2_EINVAL.
    if (rc == LV2_EINVAL || !lo32(r4))
        return LV2_EINVAL;
    if (rc)
        return rc;
    host_file_info st;
    if (!host_file_stat(path, &st))
        return LV2_ENOENT;
    // The size passes through a signed 32-bit value: below 2 GiB it is unchanged, while 0xC0000000
    // is stored as 0xFFFFFFFFC0000000.
    vm_plain_result64(lo32(r4), static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(st.size))));
    return 0;
}

uint64_t cellFsUtilReadFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                            uint64_t)
{
    char path[kPath];
    const uint32_t buf = lo32(r4);
    const uint32_t rc = util_path(lo32(r3), path);
    if (rc == LV2_EINVAL || !buf)
        return LV2_EINVAL;
    if (rc)
        return rc;
    host_file* f = host_file_open_mode(path, "rb");
    if (!f)
        return LV2_ENOENT;
    // When no guest memory is left for the buffer, 0 bytes are reported with answer 0.
    const uint64_t count = cellfs_cut_to_guest(buf, r5);
    uint8_t* dst = count ? vm_span(buf, count) : nullptr;
    const size_t got = dst ? host_file_read(f, dst, count) : 0;
    host_file_close(f);
    vm_plain_result64(lo32(r6), got);
    return 0;
}

uint64_t cellFsUtilWriteFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                             uint64_t)
{
    char path[kPath];
    const uint32_t buf = lo32(r4);
    const uint32_t rc = util_path(lo32(r3), path);
    if (rc == LV2_EINVAL || !buf)
        return LV2_EINVAL;
    if (rc)
        return rc;
    // Opening with "wb" already creates or empties the target, so a count of 0 leaves an empty
    // file.
    host_file* f = host_file_open_mode(path, "wb");
    if (!f)
        return kCannotWrite;
    const uint64_t count = cellfs_cut_to_guest(buf, r5);
    const uint8_t* src = count ? vm_span(buf, count) : nullptr;
    const size_t put = src ? host_file_write(f, src, count) : 0;
    host_file_close(f);
    vm_plain_result64(lo32(r6), put);
    return 0;
}

uint64_t cellFsUtilCopyFile(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char from[kPath];
    char to[kPath];
    const uint32_t rc_from = util_path(lo32(r3), from);
    const uint32_t rc_to = util_path(lo32(r4), to);
    if (rc_from == LV2_EINVAL || rc_to == LV2_EINVAL)
        return LV2_EINVAL;
    if (rc_from || rc_to)
        return rc_from ? rc_from : rc_to;
    // The source is opened first, so a missing one leaves the target neither created nor emptied.
    host_file* in = host_file_open_mode(from, "rb");
    if (!in)
        return LV2_ENOENT;
    host_file* out = host_file_open_mode(to, "wb");
    if (!out) {
        host_file_close(in);
        return kCannotWrite;
    }
    uint32_t rc = 0;
    char piece[8192];
    size_t n;
    // 20000 bytes go over as 8192, 8192 and 3616; the next read gives 0 and ends the loop.
    while ((n = host_file_read(in, piece, sizeof piece)) > 0) {
        if (host_file_write(out, piece, n) != n) {
            rc = kCannotWrite;
            break;
        }
    }
    host_file_close(in);
    // Buffered bytes may only reach the host at close, so its result counts as part of the copy.
    if (!host_file_close(out))
        rc = kCannotWrite;
    return rc;
}

uint64_t cellFsUtilExists(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char path[kPath];
    // A null, overlong or unmapped path simply counts as not existing; no error code is returned.
    return util_path(lo32(r3), path) == 0 && host_path_exists(path) ? 1 : 0;
}
