#pragma once
// What the save-data requests and the save run share: the result codes, the
// save root, the guest scratch region in which every callback's records are
// carved, the name rules, the run itself and PARAM.PFD.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CELL_SAVEDATA_ERROR_CBRESULT = 0x8002B401;
inline constexpr uint32_t CELL_SAVEDATA_ERROR_ACCESS_ERROR = 0x8002B402;
inline constexpr uint32_t CELL_SAVEDATA_ERROR_INTERNAL = 0x8002B403;
inline constexpr uint32_t CELL_SAVEDATA_ERROR_PARAM = 0x8002B404;
inline constexpr uint32_t CELL_SAVEDATA_ERROR_BUSY = 0x8002B408;
inline constexpr uint32_t CELL_SAVEDATA_ERROR_NODATA = 0x8002B40B;

inline constexpr uint32_t SAVEDATA_DIRLIST_MAX = 2048;
inline constexpr uint32_t SAVEDATA_FILELIST_MAX = 2048;
inline constexpr size_t SAVEDATA_DIR_NAME = 32;    // at most 31 characters
inline constexpr size_t SAVEDATA_FILE_NAME = 13;   // at most 12 characters
inline constexpr size_t SAVEDATA_PATH = 1024 + 64;
inline constexpr uint32_t SAVEDATA_DIR_ENTRY = 48;

// The callback-result record every callback gets.
inline constexpr uint32_t SAVEDATA_CB_RESULT = 0;
inline constexpr uint32_t SAVEDATA_CB_USERDATA = 16;
inline constexpr uint32_t SAVEDATA_CB_SIZE = 32;

// Callback results the title may answer.
inline constexpr int32_t SAVEDATA_CB_ERR_FAILURE = -2;
inline constexpr int32_t SAVEDATA_CB_ERR_NODATA = -4;

// The save root, decided on first use (PS3_GAMEDATA_ROOT + the user's save
// folder, or the default under the working directory) and created.
const char* savedata_root();
// Save root + "/" + a checked folder name.
void savedata_folder_path(const char* dir, char (&out)[SAVEDATA_PATH]);

// The scratch region: every callback dispatch starts again at its base; a
// carve answers the guest address of `size` zeroed bytes, or 0 when they would
// not end within the region.
void savedata_scratch_restart();
uint32_t savedata_scratch_carve(uint32_t size);

// A save folder name: 1 to 31 bytes and one path component. A title file
// name: 1 to 12 bytes, one path component, and not one of the system files.
bool savedata_dir_name_ok(const char* name);
bool savedata_file_name_ok(const char* name);

// The temporary file beside `path` that a write goes through: its name is
// longer than any title file's, so it can never be one.
void savedata_temp_path(const char* path, char (&out)[SAVEDATA_PATH + 16]);

// The run for one folder (the caller counts it as in progress): 0, or a
// result code above.
int32_t savedata_execute_run(const char* dir, bool save, uint32_t set_buf, uint32_t func_stat, uint32_t func_file,
                             uint32_t userdata);

// PARAM.PFD of a save folder: whether `name` is one of its lines; appending a
// name once (the whole file replaced through a temporary file): false when it
// could not be written.
bool pfd_has(const char* folder, const char* name);
bool pfd_add(const char* folder, const char* name);
