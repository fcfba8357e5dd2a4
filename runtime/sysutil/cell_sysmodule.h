#pragma once
// cellSysmodule, where the title loads the platform's firmware modules (every
// module's functions are always present here, so loading only records the
// title's request), and cellUserInfo, which describes the console's one user.

#include <cstdint>

inline constexpr uint32_t CELL_SYSMODULE_ERROR_UNKNOWN = 0x80012002;
inline constexpr uint32_t CELL_SYSMODULE_ERROR_UNLOADED = 0x80012003;
inline constexpr uint32_t CELL_USERINFO_ERROR_PARAM = 0x8002B203;
inline constexpr uint32_t CELL_USERINFO_ERROR_NOUSER = 0x8002B204;

inline constexpr uint32_t kUserInfoUserId = 1;
inline constexpr const char* kUserInfoHomeDir = "/dev_hdd0/home/00000001";

// The loaded-flag slot of a module ID (below 0x100, or 0xF000..0xF0FF at
// 0x100 + low byte); -1 for any other 32-bit ID.
int32_t sysmodule_slot(uint32_t id);
// The module's name for the log lines, "UNKNOWN" for IDs without one.
const char* sysmodule_id_to_name(uint32_t id);
// Whether a "...Ex" call accepts the ID.
bool sysmodule_ex_permitted(uint32_t id);

#define CELL_SYSMODULE_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_SYSMODULE_HANDLER(cellSysmoduleInitialize);
CELL_SYSMODULE_HANDLER(cellSysmoduleFinalize);
CELL_SYSMODULE_HANDLER(cellSysmoduleLoadModule);
CELL_SYSMODULE_HANDLER(cellSysmoduleUnloadModule);
CELL_SYSMODULE_HANDLER(cellSysmoduleIsLoaded);
CELL_SYSMODULE_HANDLER(cellSysmoduleIsLoadedEx);
CELL_SYSMODULE_HANDLER(cellSysmoduleLoadModuleEx);
CELL_SYSMODULE_HANDLER(cellSysmoduleUnloadModuleEx);

CELL_SYSMODULE_HANDLER(cellUserInfoGetStat);
CELL_SYSMODULE_HANDLER(cellUserInfoGetList);
CELL_SYSMODULE_HANDLER(cellUserInfoSelectUser_ListSet);
CELL_SYSMODULE_HANDLER(cellUserInfoSelectUser_ListGet);
CELL_SYSMODULE_HANDLER(cellUserInfoEnableOverlay);
CELL_SYSMODULE_HANDLER(cellUserInfoGetHomeDir);
