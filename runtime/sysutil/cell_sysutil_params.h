#pragma once
// The small sysutil services that answer the title's questions about the
// console at once: system parameters (the language above all), the
// background-music player, the system cache, the boot disc and the
// system-settings dialog. Nothing is shown.

#include <cstdint>

inline constexpr uint32_t CELL_SYSUTIL_ERROR_VALUE_PARAM = 0x8002B002;
inline constexpr uint32_t CELL_SYSCACHE_ERROR_PARAM = 0x80010002;
inline constexpr uint32_t CELL_DISCGAME_ERROR_NOT_DISCBOOT = 0x8002BD02;

// Where a language came from, for its log line.
struct sysutil_language_choice {
    int32_t number;       // 0..19
    const char* source;   // "PS3_LANG", "host" or "default"
    bool unrecognised;    // PS3_LANG was set but named no language
};

// The platform's language number for a tag ("en-gb", "PT-BR"; ASCII case
// ignored), or -1.
int32_t sysutil_language_of_tag(const char* tag);
// The tag a host locale (ll_CC[.codeset][@mod]) stands for, or null ("C",
// "POSIX", a language the platform has no number for).
const char* sysutil_tag_of_locale(const char* locale);
// The language for a PS3_LANG value (null or empty: none) and a host locale.
sysutil_language_choice sysutil_language_choose(const char* ps3_lang, const char* locale);
// The system language: chosen once per process from PS3_LANG and the host's
// locale, logged then, the same number for every later call.
int32_t sysutil_system_language();

// The time-zone parameters from the one zone the runtime reports everywhere
// (the host's standard offset, and whether summer time is in effect).
int32_t sysutil_timezone_minutes();
int32_t sysutil_summer_time();

#define CELL_SYSUTIL_PARAMS_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilGetSystemParamInt);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilGetSystemParamString);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilEnableBgmPlayback);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilDisableBgmPlayback);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilEnableBgmPlaybackEx);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilDisableBgmPlaybackEx);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilSetBgmPlaybackExtraParam);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilGetBgmPlaybackStatus);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysCacheMount);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysCacheClear);
CELL_SYSUTIL_PARAMS_HANDLER(cellDiscGameGetBootDiscInfo);
CELL_SYSUTIL_PARAMS_HANDLER(cellDiscGameRegisterDiscChangeCallback);
CELL_SYSUTIL_PARAMS_HANDLER(cellDiscGameUnregisterDiscChangeCallback);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysconfOpen);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysconfAbort);
CELL_SYSUTIL_PARAMS_HANDLER(cellSysutilIsMeetingApp);

// The guest path of the mounted system cache ("" when cleared), copied out.
void sysutil_cache_path(char (&out)[1056]);
