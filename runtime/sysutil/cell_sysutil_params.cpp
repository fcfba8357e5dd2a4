// System parameters, background music, the system cache, the boot disc and the
// system-settings dialog.
#include "runtime/sysutil/cell_sysutil_params.h"

#include "runtime/host/host_dir.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_timezone.h"
#include "runtime/lv2/fs/lv2_fs_switches.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <strings.h>

namespace {

struct params_switches {
    host_switch lang{"PS3_LANG", host_switch_kind::text, host_floor::firmware, "",
                     "the system language: a number 0..19 or a tag (ja, en, fr, ..., pt-br, en-gb); the host's "
                     "locale when unset"};
    host_switch discgame_boot{"PS3_DISCGAME_BOOT", host_switch_kind::integer, host_floor::firmware, "1",
                              "'0': the game does not count as booted from disc"};
};
HOST_SWITCHES(params_switches) s_sw;

// The language is atomic so that it can be read without the lock once chosen; the lock makes sure
// only one thread does the choosing.
struct params_state {
    std::mutex lock;
    std::atomic<int32_t> language{-1};   // -1: not chosen yet
    char cache_path[1056] = {};          // guarded by `lock`
};
params_state s_params;

void params_reset()
{
    // Holding the lock keeps the reset from falling between another thread's choice of language
    // and its store.
    std::lock_guard hold(s_params.lock);
    s_params.language.store(-1, std::memory_order_relaxed);
    s_params.cache_path[0] = '\0';
}

struct language_tag {
    const char* tag;
    int32_t number;
};

// Several tags may share a number, as pt and pt-pt do. Each tag that sysutil_tag_of_locale can
// return needs a row here, or that host language ends up as English.
constexpr language_tag kTags[] = {
    {"ja", 0}, {"en", 1}, {"en-us", 1}, {"fr", 2}, {"es", 3}, {"de", 4}, {"it", 5}, {"nl", 6},
    {"pt", 7}, {"pt-pt", 7}, {"ru", 8}, {"ko", 9}, {"zh-t", 10}, {"zh-s", 11}, {"fi", 12}, {"sv", 13},
    {"da", 14}, {"no", 15}, {"pl", 16}, {"pt-br", 17}, {"en-gb", 18}, {"tr", 19},
};

// Host languages the platform has a number for, by their two-letter code.
constexpr const char* kHostLanguages[] = {"ja", "en", "fr", "es", "de", "it", "nl", "pt", "ru", "ko", "fi",
    "sv", "da", "no", "pl", "tr"};

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// At most size - 1 characters of `text` and a zero at guest `ea`.
bool store_text(uint32_t ea, uint32_t size, const char* text)
{
    // size must not be 0, or size - 1 wraps and the limit is lost. "User" with size 3 gives n = 2
    // and stores "Us" and a zero. The local buffer also caps any text at 63 characters.
    const size_t n = std::min<size_t>(std::strlen(text), size - 1);
    char buf[64] = {};
    std::memcpy(buf, text, std::min(n, sizeof buf - 1));
    return vm_rt_checked_store_bytes(ea, buf, std::min(n, sizeof buf - 1) + 1);
}

// The text is passed as an argument to %s, so a percent sign in it is printed as it is.
uint64_t log_only(const char* line)
{
    host_log(k_log_cell_sysutil, "%s\n", line);
    return 0;
}

} // namespace

HOST_STATE_UNIT(cell_sysutil_params, host_floor::firmware, params_reset);

// Case is ignored, so "PT-BR" gives 17; an unlisted tag gives -1.
int32_t sysutil_language_of_tag(const char* tag)
{
    for (const language_tag& t : kTags)
        if (strcasecmp(t.tag, tag) == 0)
            return t.number;
    return -1;
}

// Splits the locale into language and country, then picks a tag: "pt_BR.UTF-8" gives "pt" and
// "BR", hence "pt-br". The result is a string literal that the caller must not free, or null when
// the platform has no such language.
const char* sysutil_tag_of_locale(const char* locale)
{
    if (!locale || !*locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        return nullptr;
    // ll[_CC][.codeset][@modifier]
    char ll[8] = {}, cc[8] = {};
    size_t i = 0;
    // The scan runs on to the separator even when the language is longer than 7 characters; only
    // the copying stops, which leaves the last byte of ll as its zero. Setting bit 0x20 makes
    // ASCII letters lower case.
    for (; locale[i] && locale[i] != '_' && locale[i] != '.' && locale[i] != '@'; ++i)
        if (i < sizeof ll - 1)
            ll[i] = static_cast<char>(locale[i] | 0x20);
    if (locale[i] == '_') {
        size_t j = 0;
        // Starts by stepping over the underscore. Clearing bit 0x20 makes ASCII letters upper
        // case, to match the country lists below.
        for (++i; locale[i] && locale[i] != '.' && locale[i] != '@'; ++i, ++j)
            if (j < sizeof cc - 1)
                cc[j] = static_cast<char>(locale[i] & ~0x20);
    }
    auto country_in = [&](std::initializer_list<const char*> list) {
        return std::any_of(list.begin(), list.end(), [&](const char* c) { return std::strcmp(cc, c) == 0; });
    };
    // "en_AU" gives "en-gb"; "en_US", or "en" without a country, gives "en".
    if (std::strcmp(ll, "en") == 0)
        return country_in({"GB", "AU", "NZ", "IE", "ZA", "IN"}) ? "en-gb" : "en";
    if (std::strcmp(ll, "pt") == 0)
        return std::strcmp(cc, "BR") == 0 ? "pt-br" : "pt";
    // Chinese without a listed country, including a bare "zh", counts as "zh-s".
    if (std::strcmp(ll, "zh") == 0)
        return country_in({"TW", "HK", "MO"}) ? "zh-t" : "zh-s";
    // The two codes for written Norwegian, Bokmål and Nynorsk, share the platform's one entry.
    if (std::strcmp(ll, "nb") == 0 || std::strcmp(ll, "nn") == 0)
        return "no";
    for (const char* l : kHostLanguages)
        if (std::strcmp(ll, l) == 0)
            return l;
    return nullptr;
}

// A non-empty PS3_LANG settles the matter: a number first, then a tag, and otherwise English
// marked as unrecognised. The locale is looked at only when PS3_LANG is unset or empty.
sysutil_language_choice sysutil_language_choose(const char* ps3_lang, const char* locale)
{
    if (ps3_lang && *ps3_lang) {
        // A decimal number that is the whole value, 0 to 19.
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(ps3_lang, &end, 10);
        // strtol skips leading blanks and takes a sign, so the first character must itself be a
        // digit: " 5" and "+5" fail. The end test refuses "5x" and errno a number too large for
        // long. "20" fails the range, matches no tag and ends as English.
        if (errno == 0 && *end == '\0' && ps3_lang[0] >= '0' && ps3_lang[0] <= '9' && n >= 0 && n <= 19)
            return {static_cast<int32_t>(n), "PS3_LANG", false};
        const int32_t tagged = sysutil_language_of_tag(ps3_lang);
        if (tagged >= 0)
            return {tagged, "PS3_LANG", false};
        return {1, "default", true};
    }
    const char* tag = sysutil_tag_of_locale(locale);
    // No usable locale gives -1 and then English, but without the unrecognised mark, since no
    // setting was at fault.
    const int32_t number = tag ? sysutil_language_of_tag(tag) : -1;
    return number >= 0 ? sysutil_language_choice{number, "host", false} : sysutil_language_choice{1, "default", false};
}

// The first call chooses the language and later ones return the kept number, so a changed switch
// or locale has no effect until params_reset.
int32_t sysutil_system_language()
{
    const int32_t kept = s_params.language.load(std::memory_order_acquire);
    if (kept >= 0)
        return kept;
    std::lock_guard hold(s_params.lock);
    // Looks again under the lock: a thread that waited here may find the choice already made, and
    // must not choose and log a second time.
    if (const int32_t again = s_params.language.load(std::memory_order_relaxed); again >= 0)
        return again;
    const char* ps3_lang = s_sw.lang.text();
    const sysutil_language_choice c = sysutil_language_choose(ps3_lang, host_ui_locale());
    if (c.unrecognised)
        host_log(k_log_cell_sysutil, "PS3_LANG=%s not recognised, using English\n", ps3_lang);
    host_log(k_log_cell_sysutil, "system language %d (%s)\n", c.number, c.source);
    // Release pairs with the acquire load at the top, where other threads pick up the number
    // without the lock.
    s_params.language.store(c.number, std::memory_order_release);
    return c.number;
}

int32_t sysutil_timezone_minutes()
{
    host_timezone tz{};
    // A failed query counts as offset 0. Summer time is reported separately by
    // sysutil_summer_time.
    return host_timezone_query(&tz) ? tz.standard_minutes : 0;
}

int32_t sysutil_summer_time()
{
    host_timezone tz{};
    return host_timezone_query(&tz) && tz.summer_minutes != 0 ? 1 : 0;
}

// Copies the whole array under the lock, so a mount on another thread cannot leave the caller half
// of each path. The text is empty when nothing is mounted.
void sysutil_cache_path(char (&out)[1056])
{
    std::lock_guard hold(s_params.lock);
    std::memcpy(out, s_params.cache_path, sizeof out);
}

#define ARGS uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellSysutilGetSystemParamInt(ARGS)
{
    (void)r5;
    const uint32_t id = lo32(r3), out = lo32(r4);
    if (out == 0)
        return answer(CELL_SYSUTIL_ERROR_VALUE_PARAM);
    int32_t value = 0;
    switch (id) {
    case 0x111: value = sysutil_system_language(); break;
    case 0x112: value = 1; break;   // enter is cross
    case 0x114: case 0x115: case 0x121: case 0x123: case 0x151: case 0x153: case 0x156: value = 0; break;
    case 0x116: value = sysutil_timezone_minutes(); break;
    case 0x117: value = sysutil_summer_time(); break;
    case 0x141: case 0x152: value = 1; break;
    default:
        // An unknown ID is only logged: value is still 0, gets stored, and the call succeeds.
        host_log(k_log_cell_sysutil, "GetSystemParamInt: unknown id 0x%04X\n", id);
        break;
    }
    return vm_rt_checked32(out, static_cast<uint32_t>(value)) ? 0 : answer(CELL_SYSUTIL_ERROR_VALUE_PARAM);
}

uint64_t cellSysutilGetSystemParamString(ARGS)
{
    const uint32_t id = lo32(r3), buf = lo32(r4), size = lo32(r5);
    if (buf == 0 || size == 0)
        return answer(CELL_SYSUTIL_ERROR_VALUE_PARAM);
    // Stays empty for an unknown ID, so the title receives a lone zero byte and the answer 0.
    const char* text = "";
    if (id == 0x113)
        text = "corvane_user";
    else if (id == 0x131)
        text = "User";
    else
        host_log(k_log_cell_sysutil, "GetSystemParamString: unknown id 0x%04X\n", id);
    return store_text(buf, size, text) ? 0 : answer(CELL_SYSUTIL_ERROR_VALUE_PARAM);
}

uint64_t cellSysutilEnableBgmPlayback(NO_ARGS)
{
    return log_only("EnableBgmPlayback()");
}

uint64_t cellSysutilDisableBgmPlayback(NO_ARGS)
{
    return log_only("DisableBgmPlayback()");
}

uint64_t cellSysutilEnableBgmPlaybackEx(ARGS)
{
    (void)r4, (void)r5;
    host_log(k_log_cell_sysutil, "EnableBgmPlaybackEx(%d)\n", static_cast<int32_t>(r3));
    return 0;
}

uint64_t cellSysutilDisableBgmPlaybackEx(NO_ARGS)
{
    return log_only("DisableBgmPlaybackEx()");
}

uint64_t cellSysutilSetBgmPlaybackExtraParam(NO_ARGS)
{
    return log_only("SetBgmPlaybackExtraParam()");
}

uint64_t cellSysutilGetBgmPlaybackStatus(ARGS)
{
    (void)r4, (void)r5;
    const uint32_t out = lo32(r3);
    if (out == 0)
        return answer(CELL_SYSUTIL_ERROR_VALUE_PARAM);
    // Stopped, playback disabled, no content, no fade: all zero.
    return vm_rt_checked_zero(out, 40) ? 0 : answer(CELL_SYSUTIL_ERROR_VALUE_PARAM);
}

uint64_t cellSysCacheMount(ARGS)
{
    (void)r4, (void)r5;
    const uint32_t param = lo32(r3);
    // The record is a 32-byte ID followed by 136 bytes for the path; all 168 are checked before
    // any is read or written.
    if (param == 0 || !vm_span(param, 32 + 136))
        return answer(CELL_SYSCACHE_ERROR_PARAM);
    // The 33rd byte stays zero and ends an ID that fills all 32.
    char id[33] = {};
    vm_checked_load_bytes(id, param, 32);
    host_log(k_log_cell_sysutil, "SysCacheMount(id='%s')\n", id);
    // The ID becomes a host folder name: one plain component, or nothing at all.
    if (!lv2_path_is_component(id)) {
        host_log(k_log_cell_sysutil, "SysCacheMount: refused cache ID '%s'\n", id);
        return answer(CELL_SYSCACHE_ERROR_PARAM);
    }
    char path[1056];
    std::snprintf(path, sizeof path, "/dev_hdd1/cache/%s", id);
    {
        // The lock covers just this copy; the guest store and the host folder work run without it.
        std::lock_guard hold(s_params.lock);
        std::memcpy(s_params.cache_path, path, sizeof path);
    }
    char record_path[136] = {};
    // 135 characters and a zero fill the record's 136 bytes. The prefix has 16 characters and the
    // ID at most 32, so the longest path is 48 and nothing is cut.
    std::memcpy(record_path, path, std::min<size_t>(std::strlen(path), 135));
    vm_rt_checked_store_bytes(param + 32, record_path, std::strlen(record_path) + 1);

    const host_switch& root_sw = lv2_fs_switch_ps3_hdd1_root();
    // Without a root no host folder is made and the mount still succeeds. Failures in this block
    // are likewise only logged.
    if (root_sw.nonempty()) {
        const char* root = root_sw.text();
        char cache[512], dir[512];
        const int n1 = std::snprintf(cache, sizeof cache, "%s/cache", root);
        const int n2 = std::snprintf(dir, sizeof dir, "%s/cache/%s", root, id);
        // snprintf returns the length it wanted to write, so 512 or more means the path was cut;
        // no folder is made from a cut path.
        if (n1 > 0 && n1 < static_cast<int>(sizeof cache) && n2 > 0 && n2 < static_cast<int>(sizeof dir)) {
            // The parent has to exist before the ID's own folder can be made.
            host_dir_make(cache);
            errno = 0;
            host_dir_make(dir);
            // Saved at once, before the directory test or the log can change errno. Success is
            // judged by the folder being there, so one left from an earlier mount counts as ready.
            const int err = errno;
            if (host_path_is_dir(dir))
                host_log(k_log_cell_sysutil, "SysCacheMount: host cache dir %s ready\n", dir);
            else
                host_log(k_log_cell_sysutil, "SysCacheMount: host cache dir %s NOT created (errno=%d)\n", dir, err);
        } else {
            host_log(k_log_cell_sysutil, "SysCacheMount: host cache dir %s/cache/%s NOT created (errno=%d)\n", root,
                id, ENAMETOOLONG);
        }
    }
    return 0;
}

uint64_t cellSysCacheClear(NO_ARGS)
{
    host_log(k_log_cell_sysutil, "SysCacheClear()\n");
    std::lock_guard hold(s_params.lock);
    // Forgets the mounted path, so sysutil_cache_path gives an empty text until the next mount.
    s_params.cache_path[0] = '\0';
    return 0;
}

uint64_t cellDiscGameGetBootDiscInfo(ARGS)
{
    (void)r4, (void)r5;
    const uint32_t param = lo32(r3);
    host_log(k_log_cell_sysutil, "DiscGameGetBootDiscInfo(param=0x%08X)\n", param);
    const char* title = cellGame_get_title_id();
    if (!title || !*title)
        title = "GAME00000";
    // Nine characters and a zero, which "GAME00000" fills exactly. It is stored before the disc
    // test, so the title gets its ID even when the answer is NOT_DISCBOOT.
    if (param)
        store_text(param, 10, title);
    // Only the number 0 gives NOT_DISCBOOT; a switch that is not on counts as a disc boot.
    const int64_t disc = s_sw.discgame_boot.on() ? s_sw.discgame_boot.int_or(10, 0) : 1;
    if (disc == 0) {
        host_log(k_log_cell_sysutil, "  -> NOT_DISCBOOT\n");
        return answer(CELL_DISCGAME_ERROR_NOT_DISCBOOT);
    }
    host_log(k_log_cell_sysutil, "  -> disc boot, titleId='%s'\n", title);
    return 0;
}

uint64_t cellDiscGameRegisterDiscChangeCallback(NO_ARGS)
{
    return log_only("DiscGameRegisterDiscChangeCallback()");
}

uint64_t cellDiscGameUnregisterDiscChangeCallback(NO_ARGS)
{
    return log_only("DiscGameUnregisterDiscChangeCallback()");
}

// No dialog opens: the callback is queued straight away with 0 and the title's own r5 value, so a
// title waiting for the dialog to close can go on. A zero callback queues nothing and still
// answers 0.
uint64_t cellSysconfOpen(ARGS)
{
    const uint32_t type = lo32(r3), callback = lo32(r4);
    host_log(k_log_cell_sysutil, "SysconfOpen(type=%u, func=0x%08X) -> closed\n", type, callback);
    if (callback)
        cellSysutilQueueGuestCallback(callback, 0, lo32(r5));
    return 0;
}

uint64_t cellSysconfAbort(NO_ARGS)
{
    return log_only("SysconfAbort()");
}

uint64_t cellSysutilIsMeetingApp(NO_ARGS)
{
    return 0;
}
