/*
 * Finds the host folder that holds the game data and works out how much free space the title is
 * told it has. The root is decided on first use, or set from outside, and kept under one lock
 * until the reset. The free-space answer starts from that root, climbs to a folder that exists,
 * and turns its byte count into capped KB.
 */
#include "runtime/sysutil/cell_game_content.h"

#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/lv2_fs_switches.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "runtime/sysutil/sysutil_log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct content_switches {
    host_switch free_space_raw{"PS3_GAME_FREE_SPACE_RAW", host_switch_kind::flag, host_floor::firmware, "off",
                               "the game-data calls answer the host's free space as it is, not capped as a console "
                               "reports it (set and not 0)"};
};
HOST_SWITCHES(content_switches) s_sw;

constexpr const char* kDefaultRoot = "./gamedata/dev_hdd0/game";
// 2^41 bytes are 2^31 KB, one more than an int32_t holds.
constexpr uint64_t kRawCapBytes = 1ull << 41;
constexpr int32_t kReportedCapKb = 0x27FFF00;
constexpr int32_t kReportedFromKb = 0x400000;   // 4 GiB

// resolved, not a non-empty path, marks the root as decided: setting an empty text also counts.
struct content_state {
    std::mutex lock;
    char path[CELL_GAME_CONTENT_PATH];
    bool resolved;
};

content_state s_content{};

// The caller holds s_content.lock; std::mutex is not recursive, so it must not be locked again
// here.
void set_locked(const char* text)
{
    cell_game_copy_text(s_content.path, sizeof s_content.path, text);
    s_content.resolved = true;
}

bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

// "X:" followed by one separator.
bool is_drive_root(const char* p)
{
    return p[0] && p[1] == ':' && is_sep(p[2]) && p[3] == '\0';
}

} // namespace

// The lock is held over the whole decision, so two first callers cannot decide differently. A
// guest file system root of "." counts as not given and leads to the default.
const char* content_root()
{
    std::lock_guard<std::mutex> g(s_content.lock);
    if (s_content.resolved)
        return s_content.path;
    const char* hdd0 = lv2_fs_switch_ps3_hdd0_root().text();
    char root[1100];
    if (hdd0 && hdd0[0])
        std::snprintf(root, sizeof root, "%s/game", hdd0);
    else if (ppu_vfs_root && ppu_vfs_root[0] && std::strcmp(ppu_vfs_root, ".") != 0)
        std::snprintf(root, sizeof root, "%s/game", ppu_vfs_root);
    else
        std::snprintf(root, sizeof root, "%s", kDefaultRoot);
    set_locked(root);
    for (char* c = s_content.path; *c; ++c)
        if (*c == '\\')
            *c = '/';
    host_log(k_log_cell_game, "content root (host /dev_hdd0/game): %s\n", s_content.path);
    return s_content.path;
}

void cellGame_set_content_path(const char* path)
{
    if (!path)
        return;
    std::lock_guard<std::mutex> g(s_content.lock);
    set_locked(path);
}

// Without raw, 3 GiB gives 0x300000 KB unchanged, while 4 GiB gives 0x400000 and is answered as
// 0x27FFF00.
int32_t content_free_kb_of(uint64_t bytes, bool raw)
{
    const int32_t kb = bytes >= kRawCapBytes ? 0x7FFFFFFF : static_cast<int32_t>(bytes / 1024);
    return !raw && kb >= kReportedFromKb ? kReportedCapKb : kb;
}

bool content_parent_path(char* path)
{
    // Tested before trimming, which would turn "C:/" into "C:" and lose the root.
    if (is_drive_root(path))
        return false;
    size_t n = std::strlen(path);
    while (n > 1 && is_sep(path[n - 1]))
        path[--n] = '\0';
    // n stands for "no separator found". "./gamedata/dev_hdd0" becomes "./gamedata", then ".", and
    // there the walk ends.
    size_t sep = n;
    for (size_t i = 0; i < n; ++i)
        if (is_sep(path[i]))
            sep = i;
    if (sep == n) {
        if (std::strcmp(path, ".") == 0)
            return false;
        std::strcpy(path, ".");
        return true;
    }
    // A separator at the start or right after "X:" is the root and stays.
    const size_t keep = sep == 0 ? 1 : sep == 2 && path[1] == ':' ? 3 : sep;
    if (keep >= n)
        return false;
    path[keep] = '\0';
    return true;
}

int32_t content_free_kb_reported()
{
    char path[CELL_GAME_CONTENT_PATH];
    const char* root = content_root();
    // Works on a copy because content_parent_path shortens the text in place.
    cell_game_copy_text(path, sizeof path, root[0] ? root : ".");
    uint64_t bytes = 0;
    bool known = false;
    for (;;) {
        if (host_file_space(path, &bytes)) {
            known = true;
            break;
        }
        // Only a path that does not exist yet is walked up; any other host
        // error answers 0.
        if (host_path_exists(path) || !content_parent_path(path))
            break;
    }
    const char raw = s_sw.free_space_raw.first_char();
    return known ? content_free_kb_of(bytes, raw != '\0' && raw != '0') : 0;
}

namespace {

void content_root_reset()
{
    std::lock_guard<std::mutex> g(s_content.lock);
    s_content.path[0] = '\0';
    s_content.resolved = false;
}

} // namespace

HOST_STATE_UNIT(cell_game_content, host_floor::firmware, content_root_reset);
