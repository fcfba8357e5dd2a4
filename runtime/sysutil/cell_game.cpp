/*
 * Answers a title's questions about its own content: where its folders are, how much space there
 * is and what its parameters say. A boot or data check validates a folder name and records it in
 * s_check under a lock; ContentPermit and CreateGameData later turn that record into host folders
 * and guest paths, so a check has to come before ContentPermit. The stat-callback checks work
 * apart from that record: they fill fixed guest records, call the title and judge the result word
 * it leaves. Parameter strings live in the shared identity state, which the get and set calls edit
 * in place. Output addresses of zero are mostly treated as "not wanted".
 */
#include "runtime/sysutil/cell_game.h"

#include "runtime/host/host_dir.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/cell_game_content.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kDirName = 64;     // folder names: at most 63 characters
constexpr size_t kGuestPath = 128;  // guest paths written to the title

// Written by the two checks, read by ContentPermit and CreateGameData, always under the lock.
struct check_state {
    std::mutex lock;
    // Empty until the first check and after a reset, which the readers take as "nothing checked
    // yet".
    char check_dir[kDirName];             // the folder of the last boot or data check
    // True after a boot check without a hard-disk title ID or a data check of type 1;
    // ContentPermit then answers with disc paths.
    bool check_is_disc;
    char content_info_path[CELL_GAME_CONTENT_PATH + kDirName];
    // The 8 extra bytes take "/USRDIR", which is 7 characters.
    char usrdir_path[CELL_GAME_CONTENT_PATH + kDirName + 8];
};

check_state s_check{};

// Stores the text and its zero; nothing for a zero address.
void put_text(uint32_t ea, const char* text)
{
    if (ea)
        vm_rt_checked_store_bytes(ea, text, std::strlen(text) + 1);
}

// Skips a zero address, so handlers can pass optional output pointers straight through.
void put_u32(uint32_t ea, uint32_t v)
{
    if (ea)
        vm_rt_checked32(ea, v);
}

// The content-size record: free space, content size, system size (KB, s32).
void put_size(uint32_t ea, int32_t content_kb)
{
    // This test is needed although put_u32 has its own: for a zero record, ea + 4 and ea + 8 are
    // no longer zero and would be written.
    if (!ea)
        return;
    put_u32(ea, static_cast<uint32_t>(content_free_kb_reported()));
    put_u32(ea + 4, static_cast<uint32_t>(content_kb));
    put_u32(ea + 8, 0);
}

// A guest folder name that may become a host folder: it must end within 64
// bytes and be one path component. False (with a log line) otherwise.
bool guest_dir_name(uint32_t ea, char (&out)[kDirName], const char* entry)
{
    // The name is later joined to the content root with a "/", so it has to name one folder
    // directly below it.
    if (vm_checked_copy_string(ea, out, sizeof out) < 0 || !lv2_path_is_component(out)) {
        host_log(k_log_cell_game, "%s: refused folder name '%s'\n", entry, out);
        return false;
    }
    return true;
}

// The title ID as a folder name, or false when it cannot be one.
bool title_dir_name(char (&out)[kDirName], const char* entry)
{
    // A title ID longer than 63 characters is cut to the buffer before it is tested.
    cell_game_copy_text(out, sizeof out, cellGame_get_title_id());
    if (lv2_path_is_component(out))
        return true;
    host_log(k_log_cell_game, "%s: refused title ID '%s' as a folder name\n", entry, out);
    return false;
}

// Writes "/dev_hdd0/game/<dir>" and the same + "/USRDIR" to the two outputs.
void put_hdd_paths(uint32_t content_ea, uint32_t usrdir_ea, const char* dir)
{
    // The longest result fits: 15 characters of "/dev_hdd0/game/", 63 of name and 7 of "/USRDIR"
    // make 85, plus the zero.
    char text[kGuestPath];
    std::snprintf(text, sizeof text, "/dev_hdd0/game/%s", dir);
    put_text(content_ea, text);
    std::snprintf(text, sizeof text, "/dev_hdd0/game/%s/USRDIR", dir);
    put_text(usrdir_ea, text);
}

// The guest text at ea for a log line: "<null>" for 0, cut to the buffer.
const char* log_text(uint32_t ea, char (&buf)[kGuestPath])
{
    if (!ea)
        return "<null>";
    vm_checked_copy_string(ea, buf, sizeof buf);
    return buf;
}

// The data-check-create family's stat callback: records zeroed whole, the
// get record filled, funcStat(result, get, set) called; its result word.
int32_t gamedata_stat_callback(const char* entry, uint32_t version, const char* dir, uint32_t func_stat)
{
    host_log(k_log_cell_game, "%s(version=%u dir='%s' funcStat=0x%08X)\n", entry, version, dir, func_stat);
    // Without a guest caller the callback is skipped and 0 returned, which the calling handlers
    // report as success.
    const ps3_guest_caller_fn call = g_ps3_guest_caller;
    if (!call)
        return 0;
    // Clears what an earlier check left in these fixed records. A callback that writes no result
    // word is therefore read as 0, not as the last title answer.
    vm_rt_checked_zero(CELL_GAME_CB_RESULT, CELL_GAME_CB_END - CELL_GAME_CB_RESULT);
    const cell_game_identity& id = cell_game_identity_state();
    const uint32_t get = CELL_GAME_CB_GET;
    char text[kGuestPath];
    put_u32(get + CELL_GAME_GET_FREE_KB, static_cast<uint32_t>(content_free_kb_reported()));
    put_u32(get + CELL_GAME_GET_NEW_DATA, 0);
    std::snprintf(text, 96, "/dev_hdd0/game/%s", dir);
    put_text(get + CELL_GAME_GET_CONTENT_PATH, text);
    std::snprintf(text, 96, "/dev_hdd0/game/%s/USRDIR", dir);
    put_text(get + CELL_GAME_GET_DATA_PATH, text);
    char title[128];
    cell_game_copy_text(title, sizeof title, id.s_title);
    put_text(get + CELL_GAME_GET_TITLE, title);
    // Room for 9 characters and the zero: a folder "ABCD12345SAVE" is reported as title ID
    // "ABCD12345".
    cell_game_copy_text(text, 10, dir);
    put_text(get + CELL_GAME_GET_TITLE_ID, text);
    // Room for 5 characters and the zero, enough for a version such as "01.00".
    cell_game_copy_text(text, 6, id.s_app_ver);
    put_text(get + CELL_GAME_GET_DATA_VERSION, text);
    put_u32(get + CELL_GAME_GET_ATTRIBUTE, 0);
    // The same -1 that put_size writes for the content size in the boot and data checks.
    put_u32(get + CELL_GAME_GET_SIZE_KB, 0xFFFFFFFFu);
    put_u32(get + CELL_GAME_GET_SYS_SIZE_KB, 0);

    call(func_stat, CELL_GAME_CB_RESULT, CELL_GAME_CB_GET, CELL_GAME_CB_SET, 0, 0, 0, 0, 0);
    // The callback answers through memory, so its result is loaded from the record after the call;
    // a negative one means failure to the handlers.
    const int32_t result = static_cast<int32_t>(vm_checked_load32(CELL_GAME_CB_RESULT));
    host_log(k_log_cell_game, "%s: funcStat returned result=%d\n", entry, result);
    return result;
}

// The checks' shared front: dirName and funcStat required, the name one
// component; the callback's result, or -1 without them.
int64_t data_check_create(const char* entry, uint64_t version, uint64_t dir_ea, uint64_t func_stat)
{
    // A refused argument and a negative callback result both come out negative, so the caller
    // cannot tell them apart and returns one error for both.
    char dir[kDirName];
    if (!lo32(dir_ea) || !lo32(func_stat) || !guest_dir_name(lo32(dir_ea), dir, entry))
        return -1;
    return gamedata_stat_callback(entry, lo32(version), dir, lo32(func_stat));
}

// Parameter strings: the text of an id and its room (without the zero), or null.
char* param_text(uint32_t id, size_t* room)
{
    cell_game_identity& g = cell_game_identity_state();
    struct target {
        char* text;
        size_t size;
    };
    target t{nullptr, 0};
    // All ids from 0 to 21 share the one title, so setting any of them changes what the others
    // return.
    if (id <= 21)
        t = {g.s_title, sizeof g.s_title};
    else if (id == 100)
        t = {g.s_title_id, sizeof g.s_title_id};
    else if (id == 101)
        t = {g.s_version, sizeof g.s_version};
    else if (id == 105)
        t = {g.s_system_ver, sizeof g.s_system_ver};
    else if (id == 106)
        t = {g.s_app_ver, sizeof g.s_app_ver};
    // An unknown id leaves a size of 0, and the test keeps 0 - 1 from wrapping to a huge room.
    if (room)
        *room = t.size ? t.size - 1 : 0;
    return t.text;
}

// A host setter fed with the guest text at ea (cut to N - 1 characters);
// nothing for an address outside guest memory.
template <size_t N>
void set_from_guest(uint32_t ea, void (*set)(const char*))
{
    char text[N];
    if (ea && vm_span(ea, 1)) {
        vm_checked_copy_string(ea, text, sizeof text);
        set(text);
    }
}

} // namespace

// Takes the title ID as the folder name and records it for ContentPermit. The title gets the type
// at r3, 0 at r4, the size record at r5 and the folder name at r6.
CELL_GAME_HANDLER(cellGameBootCheck)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game, "BootCheck()\n");
    const char* root = content_root();
    char dir[kDirName];
    if (!title_dir_name(dir, "BootCheck"))
        return CELL_GAME_ERROR_PARAM;
    // A hard-disk title ID decides both answers: with one the type is 2 and the check is not a
    // disc check, without one the type is 1 and it is.
    const bool hdd = cellGame_get_hdd_title_id() != nullptr;
    {
        // All four fields change under one lock, so a reader cannot pair this folder with an
        // earlier check's disc flag.
        std::lock_guard<std::mutex> g(s_check.lock);
        std::snprintf(s_check.content_info_path, sizeof s_check.content_info_path, "%s/%s", root, dir);
        std::snprintf(s_check.usrdir_path, sizeof s_check.usrdir_path, "%s/%s/USRDIR", root, dir);
        s_check.check_is_disc = !hdd;
        cell_game_copy_text(s_check.check_dir, sizeof s_check.check_dir, dir);
    }
    const uint32_t type = hdd ? 2 : 1;
    put_u32(lo32(r3), type);
    put_u32(lo32(r4), 0);
    put_size(lo32(r5), -1);
    char short_id[32];
    // The title receives at most 31 characters, while the record above keeps up to 63.
    cell_game_copy_text(short_id, sizeof short_id, dir);
    put_text(lo32(r6), short_id);
    host_log(k_log_cell_game, "BootCheck: type=%u, titleId='%s'\n", type, dir);
    return 0;
}

// A zero name at r4 stands for the title ID. The check is recorded before the folder is looked up,
// so CreateGameData can use the name even when the answer is that no data exists.
CELL_GAME_HANDLER(cellGameDataCheck)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t type = lo32(r3);
    char dir[kDirName];
    if (lo32(r4)) {
        if (!guest_dir_name(lo32(r4), dir, "DataCheck"))
            return CELL_GAME_ERROR_PARAM;
    } else if (!title_dir_name(dir, "DataCheck")) {
        return CELL_GAME_ERROR_PARAM;
    }
    host_log(k_log_cell_game, "DataCheck(type=%u, dir='%s')\n", type, dir);
    {
        std::lock_guard<std::mutex> g(s_check.lock);
        s_check.check_is_disc = type == 1;
        cell_game_copy_text(s_check.check_dir, sizeof s_check.check_dir, dir);
    }
    const char* root = content_root();
    put_size(lo32(r5), -1);
    // A disc check succeeds without looking for a host folder.
    if (type == 1)
        return 0;
    char host[CELL_GAME_CONTENT_PATH + kDirName];
    std::snprintf(host, sizeof host, "%s/%s", root, dir);
    if (host_path_is_dir(host))
        return 0;
    // A missing folder has a known size, so the -1 stored above becomes 0. The test matters
    // because a zero r5 plus 4 would pass put_u32's own.
    if (lo32(r5))
        put_u32(lo32(r5) + 4, 0);
    return CELL_GAME_RET_NONE;
}

CELL_GAME_HANDLER(cellGameContentPermit)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // A snapshot, so that folders are made and guest memory is written with the lock released. The
    // fields are copied one by one because a struct holding a mutex cannot be assigned.
    check_state s;
    {
        std::lock_guard<std::mutex> g(s_check.lock);
        std::memcpy(s.check_dir, s_check.check_dir, sizeof s.check_dir);
        std::memcpy(s.content_info_path, s_check.content_info_path, sizeof s.content_info_path);
        std::memcpy(s.usrdir_path, s_check.usrdir_path, sizeof s.usrdir_path);
        s.check_is_disc = s_check.check_is_disc;
    }
    host_log(k_log_cell_game,
             "ContentPermit() -> %s\n", s.check_is_disc ? "/dev_bdvd/PS3_GAME" : "game-data dir");
    // Disc content has fixed guest paths, and no folder is made for it.
    if (s.check_is_disc) {
        put_text(lo32(r3), "/dev_bdvd/PS3_GAME");
        put_text(lo32(r4), "/dev_bdvd/PS3_GAME/USRDIR");
        return 0;
    }
    // Without a check before it there is no folder to permit.
    if (!lv2_path_is_component(s.check_dir)) {
        host_log(k_log_cell_game, "ContentPermit: no checked folder\n");
        return CELL_GAME_ERROR_PARAM;
    }
    host_make_dirs(s.content_info_path);
    host_make_dirs(s.usrdir_path);
    char vfs[1200];
    // Without a VFS root the folder is made below the current directory, as "./game/<dir>/USRDIR".
    std::snprintf(vfs, sizeof vfs, "%s/game/%s/USRDIR", ppu_vfs_root ? ppu_vfs_root : ".", s.check_dir);
    host_make_dirs(vfs);
    put_hdd_paths(lo32(r3), lo32(r4), s.check_dir);
    return 0;
}

// Makes the folder of the last check, or of the title ID when nothing was checked, then writes its
// guest paths to r4 and r5. r3 is only tested for zero.
CELL_GAME_HANDLER(cellGameCreateGameData)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game, "CreateGameData()\n");
    if (!lo32(r3))
        return CELL_GAME_ERROR_PARAM;
    char dir[kDirName];
    {
        std::lock_guard<std::mutex> g(s_check.lock);
        // Copied out so that the lock is not held while the host folders are made.
        std::memcpy(dir, s_check.check_dir, sizeof dir);
    }
    if (!dir[0] && !title_dir_name(dir, "CreateGameData"))
        return CELL_GAME_ERROR_PARAM;
    if (!lv2_path_is_component(dir))
        return CELL_GAME_ERROR_PARAM;
    char host[CELL_GAME_CONTENT_PATH + kDirName + 8];
    std::snprintf(host, sizeof host, "%s/%s", content_root(), dir);
    host_make_dirs(host);
    // strncat's limit counts the characters to append and not the zero it adds, hence the - 1.
    std::strncat(host, "/USRDIR", sizeof host - std::strlen(host) - 1);
    host_make_dirs(host);
    put_hdd_paths(lo32(r4), lo32(r5), dir);
    return 0;
}

// Accepts version 0 only. r4 is the folder name and r6 the stat callback, and both are required.
CELL_GAME_HANDLER(cellGameDataCheckCreate2)
{
    (void)r5, (void)r7, (void)r8, (void)r9, (void)r10;
    if (lo32(r3) != 0)
        return CELL_GAME_ERROR_PARAM;
    return data_check_create("DataCheckCreate2", r3, r4, r6) < 0 ? CELL_GAME_ERROR_PARAM : 0;
}

CELL_GAME_HANDLER(cellGameDataCheckCreate)
{
    // Character 10 is the line feed that ends the log line.
    host_log(k_log_cell_game, "DataCheckCreate -> Create2%c", 10);
    return cellGameDataCheckCreate2(r3, r4, r5, r6, r7, r8, r9, r10);
}

// Tests its arguments itself instead of using data_check_create, because a negative callback
// result has its own error here, separate from that of a bad argument. Any version is accepted.
CELL_GAME_HANDLER(cellHddGameCheck)
{
    (void)r5, (void)r7, (void)r8, (void)r9, (void)r10;
    if (!lo32(r4) || !lo32(r6))
        return CELL_HDDGAME_ERROR_PARAM;
    char dir[kDirName];
    if (!guest_dir_name(lo32(r4), dir, "HddGameCheck"))
        return CELL_HDDGAME_ERROR_PARAM;
    return gamedata_stat_callback("HddGameCheck", lo32(r3), dir, lo32(r6)) < 0 ? CELL_HDDGAME_ERROR_CBRESULT : 0;
}

CELL_GAME_HANDLER(cellGamePatchCheck)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game, "PatchCheck() -> not a patch\n");
    return CELL_GAME_ERROR_NOTPATCH;
}

CELL_GAME_HANDLER(cellGameGetParamString)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r3);
    const uint32_t buf = lo32(r4);
    const uint32_t size = lo32(r5);
    host_log(k_log_cell_game, "GetParamString(id=%d, bufsize=%u)\n", static_cast<int>(id), size);
    // The title's record is [buf, buf + size): nothing outside it, and nothing
    // of it outside guest memory, is written.
    if (!buf || !size || !vm_span(buf, size))
        return CELL_GAME_ERROR_PARAM;
    // The room is not needed for reading, so null is passed for it.
    const char* text = param_text(id, nullptr);
    if (!text) {
        host_log(k_log_cell_game, "WARNING: unknown param string id %d\n", static_cast<int>(id));
        // An unknown id is not an error: the title gets a buffer of zeros and the result 0.
        text = "";
    }
    char copy[256];
    cell_game_copy_text(copy, sizeof copy, text);
    const size_t len = std::strlen(copy);
    // Leaves at least one byte for the zero: with size 5, "HELLO" is cut to n = 4.
    const size_t n = len < size - 1 ? len : size - 1;
    vm_rt_checked_store_bytes(buf, copy, n);
    // Clears the whole rest of the buffer. As n is at most size - 1, at least one byte is cleared
    // and the text always ends inside the buffer.
    vm_rt_checked_zero(buf + static_cast<uint32_t>(n), size - n);
    return 0;
}

CELL_GAME_HANDLER(cellGameSetParamString)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r3);
    if (!lo32(r4))
        return CELL_GAME_ERROR_PARAM;
    size_t room = 0;
    // Points into the identity state itself, so the copy below is what later GetParamString calls
    // return.
    char* target = param_text(id, &room);
    if (!target) {
        host_log(k_log_cell_game, "SetParamString: unknown param id %d (ignored)\n", static_cast<int>(id));
        return 0;
    }
    char text[256];
    // The limit is the field's full size, room plus the zero, so a longer text is cut and the copy
    // into the field fits: a 16-byte field has room 15 and limit 16.
    vm_checked_copy_string(lo32(r4), text, room + 1);
    std::memcpy(target, text, std::strlen(text) + 1);
    host_log(k_log_cell_game, "SetParamString(id=%d) = \"%s\"\n", static_cast<int>(id), target);
    return 0;
}

CELL_GAME_HANDLER(cellGameGetParamInt)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const int id = static_cast<int>(lo32(r3));
    host_log(k_log_cell_game, "GetParamInt(id=%d)\n", id);
    if (!lo32(r4))
        return CELL_GAME_ERROR_PARAM;
    // The three known ids only avoid the warning; the value stored is 0 for every id.
    if (id != 102 && id != 103 && id != 104)
        host_log(k_log_cell_game, "WARNING: unknown param int id %d\n", id);
    put_u32(lo32(r4), 0);
    return 0;
}

CELL_GAME_HANDLER(cellGameGetSizeKB)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game, "GetSizeKB()\n");
    if (!lo32(r3))
        return CELL_GAME_ERROR_PARAM;
    put_u32(lo32(r3), 0);
    return 0;
}

CELL_GAME_HANDLER(cellGameGetLocalWebContentPath)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game, "GetLocalWebContentPath()\n");
    if (!lo32(r3))
        return CELL_GAME_ERROR_PARAM;
    char text[kGuestPath];
    // Only the text is made: no folder is created or looked up.
    std::snprintf(text, sizeof text, "/dev_hdd0/game/%s/USRDIR/web", cellGame_get_title_id());
    put_text(lo32(r3), text);
    return 0;
}

CELL_GAME_HANDLER(cellGameDeleteGameData)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    char buf[kGuestPath];
    // Logged before the address is tested, so a zero one appears as "<null>" ahead of the error.
    host_log(k_log_cell_game, "DeleteGameData(dir='%s')\n", log_text(lo32(r3), buf));
    if (!lo32(r3))
        return CELL_GAME_ERROR_PARAM;
    // The folder stays on the host although the title is told of success, so a later data check
    // can still find it.
    host_log(k_log_cell_game, "WARNING: DeleteGameData not performing recursive delete for safety\n");
    return 0;
}

// No dialog is shown: the type, the folder at r5 and the size at r4 go to the log, and the title
// continues at once.
CELL_GAME_HANDLER(cellGameContentErrorDialog)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t type = lo32(r3);
    const char* name = "<unknown type>";
    switch (type) {
    case 0: name = "BROKEN_GAMEDATA"; break;
    case 1: name = "BROKEN_HDDGAME"; break;
    case 2: name = "NOSPACE"; break;
    case 100: name = "BROKEN_EXIT_GAMEDATA"; break;
    case 101: name = "BROKEN_EXIT_HDDGAME"; break;
    case 102: name = "NOSPACE_EXIT"; break;
    default: break;
    }
    char buf[kGuestPath];
    host_log(k_log_cell_game, "*** ContentErrorDialog: %s (type=%d) dir='%s' needSizeKB=%d\n", name,
             static_cast<int>(type), log_text(lo32(r5), buf), static_cast<int>(lo32(r4)));
    if (type >= 100)
        host_log(k_log_cell_game, "*** this is an EXIT dialog -- the title quits after this\n");
    // The title may quit right after this call, so the lines are pushed out now.
    host_log_flush(host_log_stream::out);
    return 0;
}

// Names of up to 63 characters are passed on; a zero address changes nothing and still returns 0.
CELL_GAME_HANDLER(cell_game_plain_set_title_id)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    set_from_guest<64>(lo32(r3), cellGame_set_title_id);
    return 0;
}

CELL_GAME_HANDLER(cell_game_plain_set_title)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    set_from_guest<256>(lo32(r3), cellGame_set_title);
    return 0;
}

CELL_GAME_HANDLER(cell_game_plain_host_only)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return 0;
}

namespace {

// With the folder name empty, ContentPermit refuses until a new check is made and CreateGameData
// falls back to the title ID. The first character is enough, since these fields are read as
// zero-ended text.
void cell_game_check_reset()
{
    std::lock_guard<std::mutex> g(s_check.lock);
    s_check.check_dir[0] = '\0';
    s_check.check_is_disc = false;
    s_check.content_info_path[0] = '\0';
    s_check.usrdir_path[0] = '\0';
}

} // namespace

HOST_STATE_UNIT(cell_game, host_floor::firmware, cell_game_check_reset);
