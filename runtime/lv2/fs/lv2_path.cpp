/*
 * Turns guest paths into host paths. The three translators first choose a host folder for the
 * guest path, then let contained_rest resolve the part below the mount, and only then join the two
 * with fit, so no unresolved ".." and no shortened name reaches the host. host_path and
 * sys_fs_translate_path work from the switches and the game folder alone. translate_path also
 * consults a table of added mappings and a root path, which share one mutex with their setters,
 * and hands what the table does not cover to host_path. Several steps probe the disk, so the
 * answer for one guest path can change as files appear.
 */
#include "runtime/lv2/fs/lv2_path.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/lv2_fs_switches.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ps3_dev_flash.h"
#include "runtime/host/host_env.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// All texts default to empty, and env_nonempty treats empty as unset, so a mount without a folder
// falls through to the next rule of its translator. Here usrdir_base is read only by
// sys_fs_translate_path and no_hdd_base_fallback only by host_path.
struct path_switches {
    host_switch dev_flash{"PS3_DEV_FLASH", host_switch_kind::text, host_floor::lv2, "",
                          "the host folders of /dev_flash, separated by ';' (the installed firmware folder when "
                          "empty)"};
    host_switch hdd0_root{"PS3_HDD0_ROOT", host_switch_kind::text, host_floor::lv2, "",
                          "the host folder of /dev_hdd0"};
    host_switch hdd1_root{"PS3_HDD1_ROOT", host_switch_kind::text, host_floor::lv2, "",
                          "the host folder of /dev_hdd1"};
    host_switch savedata_root{"PS3_SAVEDATA_ROOT", host_switch_kind::text, host_floor::lv2, "",
                              "the host folder of the save data under /dev_hdd0"};
    host_switch vfs_root{"PS3_VFS_ROOT", host_switch_kind::text, host_floor::lv2, "",
                         "the host folder of the game (/dev_bdvd, /app_home); the current folder when empty"};
    host_switch usrdir_base{"PS3_USRDIR_BASE", host_switch_kind::text, host_floor::lv2, "",
                            "the host folder that paths with USRDIR/ resolve under"};
    host_switch no_hdd_base_fallback{"PS3_NO_HDD_BASE_FALLBACK", host_switch_kind::flag, host_floor::lv2, "off",
                                     "'1': an HDD title's missing game folder is not looked for under the game root"};
};
HOST_SWITCHES(path_switches) s_sw;

} // namespace

namespace {

// Larger than kPathSize on purpose: translate_path lets host_path fill such a buffer and can then
// see, and refuse, a result of 1024 characters or more.
constexpr size_t kHostPathSize = 1100;
constexpr size_t kPathSize = 1024;
constexpr size_t kMappingSlots = 16;

// Firmware folders of host_path when PS3_DEV_FLASH names none.
constexpr const char* kDefaultDevFlash = "/usr/local/share/tovarin/dev_flash";

// Each entry ends in '/', which after_mount relies on: it compares one character less to accept a
// bare mount. The slash also keeps "/dev_usb/" from matching "/dev_usb000/x", so the order of the
// entries does not matter.
constexpr const char* kMounts[] = {"/dev_bdvd/", "/app_home/", "/dev_hdd0/", "/dev_hdd1/",
                                   "/dev_flash/", "/host_root/", "/dev_usb000/", "/dev_usb/"};

constexpr const char kSavePrefix[] = "/dev_hdd0/home/00000001/savedata";
constexpr size_t kSavePrefixLen = sizeof(kSavePrefix) - 1; // 32

// A zeroed entry is a free one. Entries are overwritten or added but not freed singly; only
// mappings_reset empties the table.
struct path_mapping {
    char prefix[128];
    char target[1024];
    uint32_t in_use;
};

struct lv2_path_state {
    std::mutex lock; // guards everything below
    path_mapping mappings[kMappingSlots];
    char root_path[1024];
};

// A local static is built on the first call, so a caller that runs during static initialisation
// still finds a constructed mutex and the root ".".
lv2_path_state& state()
{
    static lv2_path_state s{{}, {}, {'.', '\0'}};
    return s;
}

// Formatting cut at the buffer size (truncation is intended); the length the
// whole text would have, as snprintf answers.
__attribute__((format(printf, 3, 4))) int bounded(char* out, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return n;
}

// The title ID of an HDD game (the system utilities' title identity), or null.
const char* hdd_title_id()
{
    return g_lv2_hooks.hdd_title_id ? g_lv2_hooks.hdd_title_id() : nullptr;
}

bool begins(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The text goes in as an argument of "%s", not as the format, so a '%' in a path stays a plain
// character. The result ends in a NUL even when cut; out and s must not overlap.
void copy_cut(char* out, size_t out_size, const char* s)
{
    bounded(out, out_size, "%s", s);
}

// Formatting that must fit whole: 0, or LV2_ENAMETOOLONG with out emptied.
__attribute__((format(printf, 3, 4))) uint32_t fit(char* out, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
    // A length equal to size is already too long, because the NUL needs a byte: with size 4, "abc"
    // (3) fits and "abcd" (4) is refused. A negative n is a formatting error and is refused the
    // same way.
    if (n >= 0 && static_cast<size_t>(n) < size)
        return 0;
    out[0] = '\0';
    return LV2_ENAMETOOLONG;
}

// Host paths use '/' only: a guest '\' is a separator too.
void to_slashes(char* s)
{
    for (; *s; ++s)
        if (*s == '\\')
            *s = '/';
}

// The rest below a mount, with '\' taken as '/', resolved lexically (never
// longer than the rest itself): 0, LV2_ENOENT when it climbs above the mount, or
// LV2_ENAMETOOLONG when it does not fit out.
uint32_t contained_rest(const char* rest, char* out, size_t out_size)
{
    char tmp[kHostPathSize];
    // Measured before the copy, so copy_cut cannot cut anything here. Since resolving never
    // lengthens the text, the same test also covers the result in out.
    if (std::strlen(rest) >= std::min(out_size, sizeof tmp))
        return LV2_ENAMETOOLONG;
    copy_cut(tmp, sizeof tmp, rest);
    // Must come before lv2_path_contain, which splits at '/' only: "a\..\..\b" would otherwise
    // pass as one harmless-looking name and become a climbing path once the slashes are turned.
    to_slashes(tmp);
    return lv2_path_contain(tmp, out, out_size) ? 0 : LV2_ENOENT;
}

const char* vfs_root()
{
    return (ppu_vfs_root && *ppu_vfs_root) ? ppu_vfs_root : ".";
}

// A set env value; an empty one counts as unset.
const char* env_nonempty(const host_switch& sw)
{
    const char* v = sw.text();
    return (v && *v) ? v : nullptr;
}

// A firmware folder list with at least one non-empty entry, else null.
const char* flash_list(const char* list)
{
    if (!list)
        return nullptr;
    for (const char* p = list; *p; ++p)
        if (*p != ';')
            return list;
    return nullptr;
}

// Rest after the first mount that begins the path (or that the path equals
// without the final '/', when `bare` is allowed); null when none matches.
const char* after_mount(const char* guest, bool bare)
{
    for (const char* m : kMounts) {
        size_t len = std::strlen(m);
        if (std::strncmp(guest, m, len) == 0)
            return guest + len;
        // The bare form compares without the final '/' and wants the guest path to end there:
        // "/dev_bdvd" gives a pointer to its own NUL, an empty rest, while "/dev_bdvd2" matches
        // nothing.
        if (bare && std::strncmp(guest, m, len - 1) == 0 && guest[len - 1] == '\0')
            return guest + len - 1;
    }
    return nullptr;
}

// Empties out and passes the code through, so a translator can refuse in one return statement and
// leave no half-built path behind.
uint32_t refuse(char* out, size_t out_size, uint32_t code)
{
    if (out && out_size)
        out[0] = '\0';
    return code;
}

// A candidate that was formatted whole (rc 0) and exists replaces the path.
void replace_if_exists(char* path, size_t size, uint32_t rc, const char* candidate)
{
    // rc is tested first because a failed fit leaves the candidate empty. A candidate too long for
    // the caller's buffer is dropped and the path stays as it was.
    if (rc == 0 && host_path_exists(candidate) && std::strlen(candidate) < size)
        std::memcpy(path, candidate, std::strlen(candidate) + 1);
}

// The firmware file of `rest` in the folder list: 0, or LV2_ENAMETOOLONG.
uint32_t flash_path(char* out, size_t size, const char* list, const char* rest)
{
    // The join is made in a roomier buffer and then measured by fit against the caller's size, so
    // a path too long for out is refused.
    char whole[kHostPathSize * 2];
    ps3_dev_flash_path(whole, sizeof whole, list, rest);
    return fit(out, size, "%s", whole);
}

// The mounts whose host folders the environment names, one table for every
// layer's translator: the save folder, hdd0 and hdd1.
enum env_mount { MOUNT_NONE, MOUNT_SAVE, MOUNT_HDD0, MOUNT_HDD1 };

// The host path of a guest path under one of those mounts: which mount served
// (MOUNT_NONE: none, out untouched), and in *rc 0 or the refusal (out empty).
env_mount env_mount_path(const char* guest, char* out, size_t size, uint32_t* rc)
{
    const char* save_root = env_nonempty(s_sw.savedata_root);
    const char* hdd0 = env_nonempty(s_sw.hdd0_root);
    const char* hdd1 = env_nonempty(s_sw.hdd1_root);
    env_mount which = MOUNT_NONE;
    const char* root = nullptr;
    const char* below = nullptr;
    // Tested before hdd0 because the save prefix lies under "/dev_hdd0/"; the other way round, a
    // set hdd0 folder would take every save path. The next character must be '/' or the end, so
    // "/dev_hdd0/home/00000001/savedata2" is not a save path.
    if (save_root && std::strncmp(guest, kSavePrefix, kSavePrefixLen) == 0 &&
        (guest[kSavePrefixLen] == '/' || guest[kSavePrefixLen] == '\0')) {
        which = MOUNT_SAVE;
        root = save_root;
        below = guest + kSavePrefixLen;
    } else if (hdd0 && begins(guest, "/dev_hdd0/")) {
        which = MOUNT_HDD0;
        root = hdd0;
        // 10 is the length of "/dev_hdd0/"; the hdd1 mount has the same length.
        below = guest + 10;
    } else if (hdd1 && begins(guest, "/dev_hdd1/")) {
        which = MOUNT_HDD1;
        root = hdd1;
        below = guest + 10;
    } else {
        return MOUNT_NONE;
    }
    // With the save folder "/s", the guest path "/dev_hdd0/home/00000001/savedata/A/F" has the
    // rest "A/F" and becomes "/s/dev_hdd0/home/00000001/savedata/A/F". Under hdd0 at "/h",
    // "/dev_hdd0/game/F" becomes "/h/game/F".
    char rest[kHostPathSize];
    if ((*rc = contained_rest(below, rest, sizeof rest)) != 0) {
        out[0] = '\0';
        return which;
    }
    // Save paths keep their mount names below the save folder.
    *rc = which == MOUNT_SAVE ? fit(out, size, "%s%s%s%s", root, kSavePrefix, *rest ? "/" : "", rest)
                              : fit(out, size, "%s/%s", root, rest);
    // The host folder comes from the environment and may hold '\' itself. After a failed fit out
    // is empty and nothing changes.
    to_slashes(out);
    return which;
}

// Length of the mount (with its final '/') that begins the guest path or that
// the path equals without the final '/'; 0 for none.
size_t mount_prefix_len(const char* guest)
{
    const char* rest = after_mount(guest, true);
    if (!rest)
        return 0;
    // Both spellings of a mount give the same length, which translate_path compares with mapping
    // lengths: "/dev_hdd0/x" and "/dev_hdd0/" give 10, and "/dev_hdd0" gives 9 + 1 = 10.
    return *rest || rest[-1] == '/' ? static_cast<size_t>(rest - guest) : static_cast<size_t>(rest - guest) + 1;
}

bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

// The tests run left to right and stop at the first mismatch, so a string shorter than three
// characters is not read past its NUL.
bool is_drive(const char* s)
{
    return ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' && is_sep(s[2]);
}

// The caller holds s.lock.
void add_mapping_locked(lv2_path_state& s, const char* prefix, const char* target)
{
    // The prefix is cut before the search so that it is compared in the form in which it is
    // stored; a prefix over 127 characters would otherwise miss its own entry and take a new slot
    // at each call.
    char cut[128];
    copy_cut(cut, sizeof cut, prefix);
    for (path_mapping& m : s.mappings) {
        if (m.in_use && std::strcmp(m.prefix, cut) == 0) {
            copy_cut(m.target, sizeof m.target, target);
            return;
        }
    }
    for (path_mapping& m : s.mappings) {
        if (!m.in_use) {
            copy_cut(m.prefix, sizeof m.prefix, cut);
            copy_cut(m.target, sizeof m.target, target);
            m.in_use = 1;
            return;
        }
    }
}

} // namespace

// Builds the result component by component in buf, using it as a stack. "a//b/../c" grows to "a",
// then "a/b", falls back to "a" at the "..", and ends as "a/c". The disk is not consulted, so
// symbolic links play no part. On false, out is not written.
bool lv2_path_contain(const char* rest, char* out, size_t out_size)
{
    if (!out || out_size == 0)
        return false;
    size_t len = 0; // may exceed out_size - 1 only in `want`; output is cut
    char buf[kHostPathSize * 2];
    const char* p = rest ? rest : "";
    while (*p) {
        while (*p == '/')
            ++p;
        const char* end = std::strchr(p, '/');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == 0)
            break;
        if (n == 1 && p[0] == '.') {
            // stays
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            // Nothing left to drop means the path climbs above its start: "a/../b" gives "b", but
            // "a/../../b" is refused even though it would come down again.
            if (len == 0)
                return false;
            while (len > 0 && buf[len - 1] != '/')
                --len;
            if (len > 0)
                --len; // the separator before the dropped component
        } else {
            // The 2 covers the separator before this component and the final NUL.
            if (len + n + 2 > sizeof buf)
                break; // longer than any host path we form; cut
            if (len > 0)
                buf[len++] = '/';
            std::memcpy(buf + len, p, n);
            len += n;
        }
        p += n;
    }
    buf[len] = '\0';
    // This copy shortens silently when out is too small, so a caller that must not get another
    // name has to check the length first, as contained_rest does.
    copy_cut(out, out_size, buf);
    return true;
}

// Tries up to three rewrites: the title's "/game/ID/" becomes "/PS3_GAME/", an existing
// "/PS3_GAME/" is taken out, or PS3_GAME is put in front of "/USRDIR/". Each candidate must exist
// on the host to replace the path.
void ps3_vfs_ps3game_fallback(char* path, size_t size)
{
    // A path that exists is left alone, so the rewrites cannot hide a real file.
    if (!path || !*path || size == 0 || host_path_exists(path))
        return;
    char cand[kPathSize];
    const char* id = hdd_title_id();
    if (id && *id) {
        char pat[48];
        // n is the length of the whole pattern and also the distance to the text behind it. A
        // pattern that did not fit pat is skipped, since a cut one could match the wrong folder.
        int n = bounded(pat, sizeof pat, "/game/%s/", id);
        if (n > 0 && static_cast<size_t>(n) < sizeof pat) {
            const char* at = std::strstr(path, pat);
            if (at) {
                size_t off = static_cast<size_t>(at - path);
                const char* rest = at + n;
                // 10 is the length of "/PS3_GAME/", and 1023 characters plus the NUL fill cand.
                // With the ID "X", "/g/game/X/USRDIR/a" has off 2 and becomes
                // "/g/PS3_GAME/USRDIR/a". If that does not exist, the rewrites below are still
                // tried.
                if (off + std::strlen(rest) + 10 <= 1023 &&
                    fit(cand, sizeof cand, "%.*s/PS3_GAME/%s", static_cast<int>(off), path, rest) == 0) {
                    to_slashes(cand);
                    if (host_path_exists(cand) && std::strlen(cand) < size) {
                        std::memcpy(path, cand, std::strlen(cand) + 1);
                        return;
                    }
                }
            }
        }
    }
    if (const char* at = std::strstr(path, "/PS3_GAME/")) {
        size_t off = static_cast<size_t>(at - path);
        if (off < 1023) {
            // "/g/PS3_GAME/USRDIR/a" becomes "/g/USRDIR/a".
            const uint32_t rc = fit(cand, sizeof cand, "%.*s/%s", static_cast<int>(off), path, at + 10);
            replace_if_exists(path, size, rc, cand);
        }
        // Returns even when the candidate was missing; going on would put a second PS3_GAME in
        // front of "/USRDIR/".
        return;
    }
    if (const char* at = std::strstr(path, "/USRDIR/")) {
        size_t off = static_cast<size_t>(at - path);
        if (off + std::strlen(at) + 10 <= 1023) {
            // The text at `at` brings its own '/', so the format has none: "/g/USRDIR/a" becomes
            // "/g/PS3_GAME/USRDIR/a".
            const uint32_t rc = fit(cand, sizeof cand, "%.*s/PS3_GAME%s", static_cast<int>(off), path, at);
            replace_if_exists(path, size, rc, cand);
        }
    }
}

uint32_t host_path(char* out, size_t out_size, const char* guest)
{
    if (!out || out_size == 0)
        return 0;
    if (out_size > kHostPathSize)
        out_size = kHostPathSize;
    if (!guest)
        guest = "";
    char rest[kHostPathSize];

    uint32_t rc = 0;
    const env_mount mount = env_mount_path(guest, out, out_size, &rc);
    if (mount == MOUNT_HDD0 && rc == 0) {
        // The game-folder retry: an HDD title's own folder missing under hdd0
        // may lie under the game root.
        const char* id = hdd_title_id();
        if (s_sw.no_hdd_base_fallback.first_char() != '1' && id && *id && begins(guest + 10, "game/")) {
            size_t id_len = std::strlen(id);
            // 15 skips "/dev_hdd0/" (10) and "game/" (5). The '/' wanted after the ID keeps a
            // folder whose name merely starts with the ID out of the retry.
            const char* after = guest + 15;
            if (std::strncmp(after, id, id_len) == 0 && after[id_len] == '/' && !host_path_exists(out)) {
                char inner[kPathSize];
                char cand[kPathSize];
                // Resolved again from the title's folder: "ID/../other/a" is fine below hdd0 but
                // climbs out of the title's folder, so it gets no candidate under the game root.
                if (contained_rest(after + id_len + 1, inner, sizeof inner) == 0) {
                    const uint32_t made = fit(cand, sizeof cand, "%s/%s", vfs_root(), inner);
                    to_slashes(cand);
                    replace_if_exists(out, out_size, made, cand);
                }
            }
        }
    }
    // A path served by the environment table ends here, whether translated or refused, and skips
    // the PS3_GAME search at the end.
    if (mount != MOUNT_NONE)
        return rc;

    if (begins(guest, "/dev_flash/")) {
        if ((rc = contained_rest(guest + 11, rest, sizeof rest)) != 0)
            return refuse(out, out_size, rc);
        const char* list = flash_list(s_sw.dev_flash.text());
        rc = flash_path(out, out_size, list ? list : kDefaultDevFlash, rest);
        to_slashes(out);
        return rc;
    }

    // What remains shares the game folder: "/dev_bdvd/a" and "/app_home/a" name the same host
    // file, and so does "/dev_hdd0/a" while no hdd0 folder is set. A path without a known mount
    // loses one leading '/' and is treated alike.
    const char* raw = after_mount(guest, true);
    if (!raw)
        raw = guest[0] == '/' ? guest + 1 : guest;
    if ((rc = contained_rest(raw, rest, sizeof rest)) != 0 || (rc = fit(out, out_size, "%s/%s", vfs_root(), rest)) != 0)
        return refuse(out, out_size, rc);
    to_slashes(out);
    ps3_vfs_ps3game_fallback(out, out_size);
    return 0;
}

uint32_t sys_fs_translate_path(const char* guest, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    if (!guest)
        guest = "";
    char root[512];
    // Takes the game folder from the PS3_VFS_ROOT switch, whereas host_path goes by ppu_vfs_root.
    const char* vfs = env_nonempty(s_sw.vfs_root);
    copy_cut(root, sizeof root, vfs ? vfs : ".");
    char rest[kPathSize];

    uint32_t rc = 0;
    if (env_mount_path(guest, out, size, &rc) != MOUNT_NONE)
        return rc;
    // There is no default firmware folder here: without a usable PS3_DEV_FLASH list, a
    // "/dev_flash/" path goes on to the mount table and lands under the game folder.
    const char* flash = flash_list(s_sw.dev_flash.text());
    if (flash && begins(guest, "/dev_flash/")) {
        if ((rc = contained_rest(guest + 11, rest, sizeof rest)) != 0)
            return refuse(out, size, rc);
        rc = flash_path(out, size, flash, rest);
        to_slashes(out);
        return rc;
    }

    // raw keeps "USRDIR/" and drops all before it: "/dev_bdvd/PS3_GAME/USRDIR/a" becomes
    // "USRDIR/a" below the base folder, or below the game folder when no base is set.
    const char* raw = std::strstr(guest, "USRDIR/");
    if (raw) {
        if (const char* base = env_nonempty(s_sw.usrdir_base)) {
            if ((rc = contained_rest(raw, rest, sizeof rest)) != 0 || (rc = fit(out, size, "%s/%s", base, rest)) != 0)
                return refuse(out, size, rc);
            to_slashes(out);
            return 0;
        }
    } else if (!(raw = after_mount(guest, false))) {
        if (const char* app = std::strstr(guest, "app_home/"))
            raw = app + 9;
        else
            raw = guest[0] == '/' ? guest + 1 : guest;
    }
    if ((rc = contained_rest(raw, rest, sizeof rest)) != 0 || (rc = fit(out, size, "%s/%s", root, rest)) != 0)
        return refuse(out, size, rc);
    to_slashes(out);

    char cand[kPathSize];
    // The candidates are tried in a fixed order and the first that exists stays. For the root "/g"
    // and "/dev_bdvd/USRDIR/a" these are "/g/USRDIR/a", "/g/extracted/USRDIR/a",
    // "/g/USRDIR/USRDIR/a" and last "/g/PS3_GAME/USRDIR/a".
    if (!host_path_exists(out)) {
        if (const char* usr = std::strstr(guest, "/USRDIR/")) {
            char inner[kPathSize];
            if (contained_rest(usr + 8, inner, sizeof inner) == 0) {
                const uint32_t made = fit(cand, sizeof cand, "%s/extracted/USRDIR/%s", root, inner);
                to_slashes(cand);
                replace_if_exists(out, size, made, cand);
            }
        }
    }
    // Serves paths that leave the folder out: "/app_home/data/a" is also looked for as
    // "/g/USRDIR/data/a".
    if (!host_path_exists(out)) {
        const uint32_t made = fit(cand, sizeof cand, "%s/USRDIR/%s", root, rest);
        to_slashes(cand);
        replace_if_exists(out, size, made, cand);
    }
    ps3_vfs_ps3game_fallback(out, size);
    return 0;
}

int32_t translate_path(const char* guest, char* out, size_t out_size)
{
    if (!guest || !out || out_size == 0)
        return -1;
    char target[1024];
    char root[1024];
    // match_len counts the guest characters the mapping covers, while best below ranks prefixes by
    // their full length. They differ by one when the guest path lacks the prefix's final '/'.
    size_t match_len = 0;
    bool mapped = false;
    {
        lv2_path_state& s = state();
        std::lock_guard<std::mutex> g(s.lock);
        size_t best = 0;
        const path_mapping* hit = nullptr;
        size_t guest_len = std::strlen(guest);
        for (const path_mapping& m : s.mappings) {
            if (!m.in_use)
                continue;
            size_t len = std::strlen(m.prefix);
            if (std::strncmp(guest, m.prefix, len) == 0) {
                // A strict comparison: an empty prefix, of length 0, can never become the hit.
                if (len > best) {
                    best = len;
                    hit = &m;
                    match_len = len;
                }
            } else if (len > 1 && m.prefix[len - 1] == '/' && guest_len == len - 1 &&
                       std::strncmp(guest, m.prefix, len - 1) == 0 && len > best) {
                // The mapping "/data/" also serves the guest path "/data": best is 6, match_len 5,
                // and the rest is empty.
                best = len;
                hit = &m;
                match_len = len - 1;
            }
        }
        // The mounts of every layer stand as mappings of their own; a mapping
        // of the same or a longer prefix wins.
        const size_t mount = mount_prefix_len(guest);
        // For "/dev_hdd0/a" the mount counts 10, so a mapping of "/dev_hdd0/" (10) wins and one of
        // "/dev_hdd0" (9) loses to host_path. Target and root are copied out so that the lock is
        // not held during the disk probes below.
        if (hit && mount <= best) {
            mapped = true;
            copy_cut(target, sizeof target, hit->target);
            copy_cut(root, sizeof root, s.root_path);
        } else if (!mount) {
            return -1;
        }
    }

    char buf[kHostPathSize];
    uint32_t rc = 0;
    size_t len = 0;
    if (!mapped) {
        rc = host_path(buf, sizeof buf, guest);
        len = std::strlen(buf);
        if (rc == 0 && len >= kPathSize)
            rc = LV2_ENAMETOOLONG;
    } else {
        char rest[kPathSize];
        rc = contained_rest(guest + match_len, rest, sizeof rest);
        if (rc == 0) {
            size_t tlen = std::strlen(target);
            // The rest has no leading '/', so one is added unless the rest is empty or the target
            // already ends in a separator.
            const char* sep = (*rest && tlen > 0 && !is_sep(target[tlen - 1])) ? "/" : "";
            // A target that starts with a separator or a drive stands alone; "data" under the root
            // "." gives "./data/a" for the rest "a".
            if (is_sep(target[0]) || is_drive(target))
                rc = fit(buf, kPathSize, "%s%s%s", target, sep, rest);
            else
                rc = fit(buf, kPathSize, "%s/%s%s%s", root, target, sep, rest);
            len = std::strlen(buf);
        }
    }
    if (rc != 0) {
        out[0] = '\0';
        return static_cast<int32_t>(rc);
    }
    // Trailing separators go, but the one that makes a root stays: "/data/" becomes "/data", while
    // "/" and "C:/" are kept whole.
    size_t keep = is_drive(buf) ? 3 : 1;
    while (len > keep && is_sep(buf[len - 1]))
        buf[--len] = '\0';
    to_slashes(buf);
    if (mapped)
        ps3_vfs_ps3game_fallback(buf, kPathSize);
    // Measured after the fallback, which can lengthen the path.
    if (std::strlen(buf) >= out_size) {
        out[0] = '\0';
        return static_cast<int32_t>(LV2_ENAMETOOLONG);
    }
    std::memcpy(out, buf, std::strlen(buf) + 1);
    return 0;
}

int32_t cellfs_translate_path(const char* guest, char* out, size_t out_size)
{
    return translate_path(guest, out, out_size);
}

void cellfs_add_path_mapping(const char* prefix, const char* target)
{
    if (!prefix || !target)
        return;
    lv2_path_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    add_mapping_locked(s, prefix, target);
}

// Relative targets are joined to the root at translation time, so a new root also moves mappings
// that were added before it.
void cellfs_set_root_path(const char* root)
{
    if (!root)
        return;
    lv2_path_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    copy_cut(s.root_path, sizeof s.root_path, root);
}

bool lv2_path_is_component(const char* name)
{
    if (!name)
        return false;
    // Reading stops at 256 bytes, enough to tell 255 from too long without walking an endless
    // text.
    const size_t n = strnlen(name, 256);
    if (n == 0 || n > 255 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    // '\' is refused as well because to_slashes would later turn it into a separator.
    return std::strpbrk(name, "/\\") == nullptr;
}

namespace {

// No mapping and the root path "." (the switches are read anew when the
// tests empty the environment cache).
void mappings_reset()
{
    lv2_path_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Zero clears in_use, which frees every slot. The mutex lies outside the cleared array and
    // must not be wiped while it is held.
    std::memset(s.mappings, 0, sizeof s.mappings);
    copy_cut(s.root_path, sizeof s.root_path, ".");
}

} // namespace

HOST_STATE_UNIT(lv2_path, host_floor::lv2, mappings_reset);

const host_switch& lv2_fs_switch_ps3_dev_flash()
{
    return s_sw.dev_flash;
}

const host_switch& lv2_fs_switch_ps3_hdd0_root()
{
    return s_sw.hdd0_root;
}

const host_switch& lv2_fs_switch_ps3_hdd1_root()
{
    return s_sw.hdd1_root;
}

const host_switch& lv2_fs_switch_ps3_savedata_root()
{
    return s_sw.savedata_root;
}

const host_switch& lv2_fs_switch_ps3_vfs_root()
{
    return s_sw.vfs_root;
}
