// The save run for one folder: funcStat with the folder's description,
// PARAM.SFO, the funcFile loop of reads, writes and deletes, and PARAM.PFD.
// Every file the run writes goes through a temporary file in the same folder
// that is flushed and renamed over the old one, so a run cut off at any point
// leaves each file as it was or as the title wrote it; the folder is flushed
// after each rename, and after it is made, before the run reports it done.
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_file_replace.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "runtime/sysutil/cell_savedata_internal.h"
#include "runtime/sysutil/ps3_psf.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFreeKb = 1048576;
constexpr uint32_t kStatGet = 1712;
constexpr uint32_t kStatSet = 16;
constexpr uint32_t kSysParam = 1552;
constexpr uint32_t kFileEntry = 56;
constexpr uint32_t kFileGet = 80;
constexpr uint32_t kFileSet = 48;
constexpr const char* kTempSuffix = ".tmp-writing";   // 12 characters: no temporary name is a title name

// Fields of the stat-get record and its system-parameter record.
enum : uint32_t {
    GET_FREE_KB = 0,
    GET_NEW_DATA = 4,
    GET_ATIME = 8,
    GET_MTIME = 16,
    GET_CTIME = 24,
    GET_DIR_NAME = 32,
    GET_PARAM = 64,
    GET_FILE_NUM = 1628,
    GET_FILE_LISTED = 1632,
    GET_FILE_LIST = 1636,
    PARAM_TITLE = 0,
    PARAM_SUB_TITLE = 128,
    PARAM_DETAIL = 256,
    PARAM_ATTRIBUTE = 1280,
    PARAM_LIST_PARAM = 1288,
};

enum : uint32_t { OP_READ = 0, OP_WRITE = 1, OP_DELETE = 2, OP_WRITE_KEEP = 3 };
constexpr const char* kFixedNames[] = {"ICON0.PNG", "ICON1.PAM", "PIC1.PNG", "SND0.AT3"};

// One file of the folder as funcStat lists it.
struct file_record {
    uint32_t type;
    uint64_t size;
    char name[SAVEDATA_FILE_NAME];
};

// A run's outcome: the result word of the title's last callback, or a code of
// the run itself (non-zero) that ends it at once.
struct run_outcome {
    int32_t result;
    uint32_t code;
};

void copy_text(char* dst, size_t room, const char* src)
{
    cell_game_copy_text(dst, room, src);
}

uint32_t file_type_of(const char* folder, const char* name)
{
    for (uint32_t i = 0; i < 4; ++i)
        if (std::strcmp(name, kFixedNames[i]) == 0)
            return 2 + i;
    return pfd_has(folder, name) ? 0 : 1;
}

// Lists the folder's title files (not subfolders, not the system files, not a
// name no title file can have, such as a temporary file left by a run that was
// cut off); answers how many there are, recording up to `max`.
uint32_t list_files(const char* folder, file_record* out, uint32_t max)
{
    host_dir* d = host_dir_open(folder);
    if (!d)
        return 0;
    uint32_t count = 0;
    host_dir_entry e;
    while (host_dir_next(d, &e)) {
        if (e.is_dir || !savedata_file_name_ok(e.name))
            continue;
        if (count < max) {
            file_record& r = out[count];
            char path[SAVEDATA_PATH + 16];
            host_file_info info{};
            if (std::snprintf(path, sizeof path, "%s/%s", folder, e.name) < static_cast<int>(sizeof path))
                host_file_stat(path, &info);
            r.type = file_type_of(folder, e.name);
            r.size = info.size;
            copy_text(r.name, sizeof r.name, e.name);
        }
        ++count;
    }
    host_dir_close(d);
    return count;
}

// The stat-get record, big-endian, in host bytes.
void build_stat_get(uint8_t (&get)[kStatGet], const char* dir, bool is_new, const host_file_info& times,
                    const psf_save_params& params, uint32_t count, uint32_t listed)
{
    std::memset(get, 0, sizeof get);
    vm_put_be32(get + GET_FREE_KB, kFreeKb);
    vm_put_be32(get + GET_NEW_DATA, is_new ? 1 : 0);
    if (!is_new) {
        vm_put_be64(get + GET_ATIME, static_cast<uint64_t>(times.atime));
        vm_put_be64(get + GET_MTIME, static_cast<uint64_t>(times.mtime));
        vm_put_be64(get + GET_CTIME, static_cast<uint64_t>(times.ctime));
    }
    copy_text(reinterpret_cast<char*>(get + GET_DIR_NAME), SAVEDATA_DIR_NAME, dir);
    uint8_t* p = get + GET_PARAM;
    copy_text(reinterpret_cast<char*>(p + PARAM_TITLE), 128, params.title);
    copy_text(reinterpret_cast<char*>(p + PARAM_SUB_TITLE), 128, params.sub_title);
    copy_text(reinterpret_cast<char*>(p + PARAM_DETAIL), 1024, params.detail);
    vm_put_be32(p + PARAM_ATTRIBUTE, params.attribute);
    copy_text(reinterpret_cast<char*>(p + PARAM_LIST_PARAM), 8, params.list_param);
    vm_put_be32(get + GET_FILE_NUM, count);
    vm_put_be32(get + GET_FILE_LISTED, listed);
}

// Takes a guest text of at most room - 1 characters from a copied record.
void take_text(char* dst, size_t room, const uint8_t* src, size_t src_room)
{
    const size_t n = strnlen(reinterpret_cast<const char*>(src), std::min(room - 1, src_room));
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Makes the save folder. One it had to make is flushed into the folder that
// holds it, so a save reported done outlives a power loss; false (errno set)
// when that flush fails. A folder that cannot be made is reported by the write
// that follows.
bool make_save_folder(const char* folder)
{
    if (host_path_is_dir(folder))
        return true;
    host_make_dirs(folder);
    char parent[SAVEDATA_PATH];
    copy_text(parent, sizeof parent, folder);
    if (char* slash = std::strrchr(parent, '/'))
        *slash = '\0';
    return !host_path_is_dir(folder) || host_file_sync_dir(parent);
}

// A file renamed into the save folder, and the folder flushed after it.
bool replace_in_folder(const char* folder, const char* path, const char* tmp, uint64_t offset, const void* src,
                       size_t n, bool keep_old)
{
    return host_file_write_replace(path, tmp, offset, src, n, keep_old) && host_file_sync_dir(folder);
}

// PARAM.SFO in its save form from the title's system-parameter record.
bool write_param_sfo(const char* folder, const char* dir, uint32_t param_ea)
{
    uint8_t rec[kSysParam];
    if (!vm_span(param_ea, sizeof rec)) {
        errno = EFAULT;
        return false;
    }
    vm_checked_load_bytes(rec, param_ea, sizeof rec);
    psf_save_params params{};
    take_text(params.title, sizeof params.title, rec + PARAM_TITLE, 128);
    take_text(params.sub_title, sizeof params.sub_title, rec + PARAM_SUB_TITLE, 128);
    take_text(params.detail, sizeof params.detail, rec + PARAM_DETAIL, 1024);
    take_text(params.list_param, sizeof params.list_param, rec + PARAM_LIST_PARAM, 8);
    params.attribute = vm_be32_at(rec + PARAM_ATTRIBUTE);
    uint8_t image[PSF_SAVE_FILE_SIZE];
    const uint32_t n = ps3_psf_build(params, dir, image);
    char path[SAVEDATA_PATH + 16];
    std::snprintf(path, sizeof path, "%s/PARAM.SFO", folder);
    char tmp[SAVEDATA_PATH + 16];
    savedata_temp_path(path, tmp);
    return replace_in_folder(folder, path, tmp, 0, image, n, false);
}

// One file operation of the set record at `set`: the bytes moved, or a code.
run_outcome file_operation(const char* folder, uint32_t set)
{
    const uint32_t op = vm_checked_load32(set + 0);
    const uint32_t type = vm_checked_load32(set + 8);
    const uint32_t name_ea = vm_checked_load32(set + 28);
    const uint32_t offset = vm_checked_load32(set + 32);
    const uint32_t size = vm_checked_load32(set + 36);
    const uint32_t buf_size = vm_checked_load32(set + 40);
    const uint32_t buf = vm_checked_load32(set + 44);
    char title_name[SAVEDATA_FILE_NAME + 1] = "";
    // A name with no zero within its room or before the end of guest memory
    // is too long or has no end: refused either way, never taken cut.
    const bool title_name_ended = !name_ea || vm_checked_copy_string(name_ea, title_name, sizeof title_name) >= 0;
    const uint32_t n = std::min(size, buf_size);

    int32_t rc = 0;
    char name[SAVEDATA_FILE_NAME + 1] = "";
    if (type <= 1)
        copy_text(name, sizeof name, title_name);
    else if (type <= 5)
        copy_text(name, sizeof name, kFixedNames[type - 2]);
    // A title name must not replace the system files; the fixed names are
    // none of them.
    if (type > 5 || (type <= 1 && (!name_ea || !title_name_ended)) || !savedata_file_name_ok(name) ||
        (op != OP_DELETE && !buf))
        rc = static_cast<int32_t>(CELL_SAVEDATA_ERROR_PARAM);

    char path[SAVEDATA_PATH + 16];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    if (rc == 0 && op == OP_READ) {
        const uint8_t* dst_ok = vm_span(buf, n);
        host_file* f = host_file_open(path, HOST_FILE_READ);
        if (!f) {
            host_log(k_log_cell_save_data, "file read: cannot open '%s'\n", path);
            rc = static_cast<int32_t>(CELL_SAVEDATA_ERROR_ACCESS_ERROR);
        } else if (!dst_ok) {
            host_file_close(f);
            rc = static_cast<int32_t>(CELL_SAVEDATA_ERROR_PARAM);
        } else {
            host_file_info info{};
            host_file_stat_open(f, &info);
            const uint64_t left = info.size > offset ? info.size - offset : 0;
            std::vector<uint8_t> bytes;
            size_t got = 0;
            bool ok = true;
            try {
                bytes.resize(static_cast<size_t>(std::min<uint64_t>(n, left)));
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            ok = ok && (offset == 0 || host_file_seek(f, offset, HOST_SEEK_SET));
            if (ok && !bytes.empty()) {
                got = host_file_read(f, bytes.data(), bytes.size());
                ok = !host_file_error(f);
            }
            ok = host_file_close(f) && ok;
            // Into the title's buffer through the runtime store sequence.
            if (ok && got)
                ok = vm_rt_checked_store_bytes(buf, bytes.data(), got);
            rc = ok ? static_cast<int32_t>(got) : static_cast<int32_t>(CELL_SAVEDATA_ERROR_ACCESS_ERROR);
        }
    } else if (rc == 0 && (op == OP_WRITE || op == OP_WRITE_KEEP)) {
        const uint8_t* src = vm_span(buf, n);
        if (!src) {
            rc = static_cast<int32_t>(CELL_SAVEDATA_ERROR_PARAM);
        } else {
            char tmp[SAVEDATA_PATH + 16];
            savedata_temp_path(path, tmp);
            const bool keep_old = !(op == OP_WRITE && offset == 0);
            if (!make_save_folder(folder) || !replace_in_folder(folder, path, tmp, offset, src, n, keep_old)) {
                host_log(k_log_cell_save_data, "file write: cannot write '%s' (%s)\n", path, std::strerror(errno));
                rc = static_cast<int32_t>(CELL_SAVEDATA_ERROR_ACCESS_ERROR);
            } else if (type == 0 && !pfd_add(folder, name)) {
                host_log(k_log_cell_save_data, "PARAM.PFD: cannot add '%s' (%s)\n", name, std::strerror(errno));
                rc = static_cast<int32_t>(CELL_SAVEDATA_ERROR_ACCESS_ERROR);
            } else {
                rc = static_cast<int32_t>(n);
            }
        }
    } else if (rc == 0 && op == OP_DELETE) {
        // A file that is not there is deleted already; any other failure is
        // the title's to know.
        if (!host_file_remove(path) && errno != ENOENT) {
            host_log(k_log_cell_save_data, "file delete: cannot remove '%s' (%s)\n", path, std::strerror(errno));
            rc = static_cast<int32_t>(CELL_SAVEDATA_ERROR_ACCESS_ERROR);
        }
    }
    host_log(k_log_cell_save_data,
             "file op=%u type=%u name='%s' off=%u size=%u buf=%u -> %d\n", op, type, title_name,
             offset, size, buf_size, rc);
    return rc < 0 ? run_outcome{0, static_cast<uint32_t>(rc)} : run_outcome{rc, 0};
}

// The funcFile loop: one operation per call until the title answers non-zero.
run_outcome file_loop(const char* folder, uint32_t func_file, uint32_t userdata)
{
    uint32_t moved = 0;
    for (;;) {
        const ps3_guest_caller_fn call = g_ps3_guest_caller;
        if (!call)
            return {0, CELL_SAVEDATA_ERROR_CBRESULT};
        savedata_scratch_restart();
        const uint32_t cb = savedata_scratch_carve(SAVEDATA_CB_SIZE);
        const uint32_t get = savedata_scratch_carve(kFileGet);
        const uint32_t set = savedata_scratch_carve(kFileSet);
        if (!cb || !get || !set)
            return {0, CELL_SAVEDATA_ERROR_CBRESULT};
        vm_rt_checked32(cb + SAVEDATA_CB_USERDATA, userdata);
        vm_rt_checked32(get + 0, moved);
        call(func_file, cb, get, set, 0, 0, 0, 0, 0);
        userdata = vm_checked_load32(cb + SAVEDATA_CB_USERDATA);
        // Guest pages are committed by the host on first touch, host file
        // reads into them included: nothing to prepare for the buffer.
        const int32_t result = static_cast<int32_t>(vm_checked_load32(cb + SAVEDATA_CB_RESULT));
        if (result != 0)
            return {result, 0};
        const run_outcome op = file_operation(folder, set);
        if (op.code)
            return op;
        moved = static_cast<uint32_t>(op.result);
    }
}

// The funcStat call: records carved and written, the title's result, or a
// run failure (-2).
int32_t stat_callback(const char* dir, bool is_new, const host_file_info& times, const psf_save_params& params,
                      const std::vector<file_record>& files, uint32_t count, uint32_t func_stat, uint32_t userdata,
                      uint32_t* cb_out, uint32_t* set_out)
{
    const ps3_guest_caller_fn call = g_ps3_guest_caller;
    if (!call)
        return SAVEDATA_CB_ERR_FAILURE;
    savedata_scratch_restart();
    const uint32_t cb = savedata_scratch_carve(SAVEDATA_CB_SIZE);
    const uint32_t get = savedata_scratch_carve(kStatGet);
    const uint32_t set = savedata_scratch_carve(kStatSet);
    if (!cb || !get || !set) {
        host_log(k_log_cell_save_data, "scratch alloc failed\n");
        return SAVEDATA_CB_ERR_FAILURE;
    }
    const uint32_t listed = std::min<uint32_t>(count, static_cast<uint32_t>(files.size()));
    uint8_t get_bytes[kStatGet];
    build_stat_get(get_bytes, dir, is_new, times, params, count, listed);
    if (listed) {
        const uint32_t bytes = (listed * kFileEntry + 15) & ~15u;
        const uint32_t array = savedata_scratch_carve(bytes);
        if (!array)
            return SAVEDATA_CB_ERR_FAILURE;
        std::vector<uint8_t> entries(bytes, 0);
        for (uint32_t i = 0; i < listed; ++i) {
            uint8_t* e = entries.data() + i * kFileEntry;
            vm_put_be32(e + 0, files[i].type);
            vm_put_be64(e + 8, files[i].size);
            copy_text(reinterpret_cast<char*>(e + 40), SAVEDATA_FILE_NAME, files[i].name);
        }
        vm_rt_checked_store_bytes(array, entries.data(), bytes);
        vm_put_be32(get_bytes + GET_FILE_LIST, array);
    }
    vm_rt_checked32(cb + SAVEDATA_CB_USERDATA, userdata);
    vm_rt_checked_store_bytes(get, get_bytes, sizeof get_bytes);
    host_log(k_log_cell_save_data, "dispatching funcStat OPD=0x%08X (cb=0x%X get=0x%X set=0x%X, isNew=%d, "
             "userdata=0x%08X)\n",
             func_stat, cb, get, set, is_new ? 1 : 0, userdata);
    call(func_stat, cb, get, set, 0, 0, 0, 0, 0);
    const int32_t result = static_cast<int32_t>(vm_checked_load32(cb + SAVEDATA_CB_RESULT));
    host_log(k_log_cell_save_data, "funcStat returned cbResult.result=%d\n", result);
    *cb_out = cb;
    *set_out = set;
    return result;
}

uint32_t negative_result_code(int32_t result)
{
    return result == SAVEDATA_CB_ERR_NODATA ? CELL_SAVEDATA_ERROR_NODATA : CELL_SAVEDATA_ERROR_CBRESULT;
}

} // namespace

void savedata_temp_path(const char* path, char (&out)[SAVEDATA_PATH + 16])
{
    if (std::snprintf(out, sizeof out, "%s%s", path, kTempSuffix) >= static_cast<int>(sizeof out))
        out[0] = '\0';   // a path this long was never built: the folder is at most SAVEDATA_PATH - 1
}

int32_t savedata_execute_run(const char* dir, bool save, uint32_t set_buf, uint32_t func_stat, uint32_t func_file,
                             uint32_t userdata)
{
    const char* mode = save ? "SAVE" : "LOAD";
    if (!savedata_dir_name_ok(dir)) {
        host_log(k_log_cell_save_data,
                 "%s: refused folder name '%s' (rc=0x%08X)\n", mode, dir, CELL_SAVEDATA_ERROR_PARAM);
        return static_cast<int32_t>(CELL_SAVEDATA_ERROR_PARAM);
    }
    char folder[SAVEDATA_PATH];
    savedata_folder_path(dir, folder);
    char sfo[SAVEDATA_PATH + 16];
    std::snprintf(sfo, sizeof sfo, "%s/PARAM.SFO", folder);
    const bool is_new = !(host_path_is_dir(folder) && host_path_exists(sfo) && !host_path_is_dir(sfo));
    host_log(k_log_cell_save_data, "%s dir='%s' (new=%d)\n", mode, dir, is_new ? 1 : 0);

    const uint32_t file_list_max = vm_checked_load32(set_buf + 4);
    if (file_list_max > SAVEDATA_FILELIST_MAX)
        return static_cast<int32_t>(CELL_SAVEDATA_ERROR_PARAM);
    std::vector<file_record> files;
    try {
        files.resize(file_list_max);
    } catch (const std::bad_alloc&) {
        return static_cast<int32_t>(CELL_SAVEDATA_ERROR_INTERNAL);
    }
    const uint32_t count = !is_new && file_list_max ? list_files(folder, files.data(), file_list_max) : 0;
    host_file_info times{};
    psf_save_params params{};
    if (!is_new) {
        host_file_stat(folder, &times);
        ps3_psf_read_save(sfo, &params);
    }

    uint32_t cb = 0, set = 0;
    int32_t result = stat_callback(dir, is_new, times, params, files, count, func_stat, userdata, &cb, &set);
    if (result < 0) {
        host_log(k_log_cell_save_data, "stat callback returned error %d\n", result);
        return static_cast<int32_t>(negative_result_code(result));
    }
    const uint32_t param_ea = vm_checked_load32(set + 0);
    if (save && param_ea) {
        if (!make_save_folder(folder) || !write_param_sfo(folder, dir, param_ea)) {
            host_log(k_log_cell_save_data,
                     "PARAM.SFO: cannot write '%s' (%s) (rc=0x%08X)\n", sfo, std::strerror(errno),
                     CELL_SAVEDATA_ERROR_ACCESS_ERROR);
            return static_cast<int32_t>(CELL_SAVEDATA_ERROR_ACCESS_ERROR);
        }
    }
    if (func_file && result == 0) {
        const run_outcome out = file_loop(folder, func_file, vm_checked_load32(cb + SAVEDATA_CB_USERDATA));
        if (out.code)
            return static_cast<int32_t>(out.code);
        result = out.result;
        if (result < 0)
            return static_cast<int32_t>(negative_result_code(result));
    }
    host_log(k_log_cell_save_data, "%s complete for '%s'\n", mode, dir);
    return 0;
}

bool pfd_has(const char* folder, const char* name)
{
    char path[SAVEDATA_PATH + 16];
    std::snprintf(path, sizeof path, "%s/PARAM.PFD", folder);
    host_file* f = host_file_open(path, HOST_FILE_READ);
    if (!f)
        return false;
    bool found = false;
    std::string line;
    bool cut = false;   // past the line's first CR, or its 63rd character
    char c;
    while (!found && host_file_read(f, &c, 1) == 1) {
        if (c == '\n') {
            found = line == name;
            line.clear();
            cut = false;
        } else if (c == '\r' || line.size() == 63) {
            cut = true;
        }
        if (!cut && c != '\n')
            line.push_back(c);
    }
    found = found || (!line.empty() && line == name);
    host_file_close(f);
    return found;
}

bool pfd_add(const char* folder, const char* name)
{
    if (pfd_has(folder, name))
        return true;
    char path[SAVEDATA_PATH + 16];
    std::snprintf(path, sizeof path, "%s/PARAM.PFD", folder);
    host_file_info info{};
    const uint64_t end = host_file_stat(path, &info) ? info.size : 0;
    char line[SAVEDATA_FILE_NAME + 2];
    const int n = std::snprintf(line, sizeof line, "%s\n", name);
    char tmp[SAVEDATA_PATH + 16];
    savedata_temp_path(path, tmp);
    return replace_in_folder(folder, path, tmp, end, line, static_cast<size_t>(n), true);
}
