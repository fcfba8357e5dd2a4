#pragma once
// Guest paths to host paths. The title names its files by the platform's mount
// paths ("/dev_bdvd/", "/dev_hdd0/", "/dev_flash/" ...); three translators turn
// such a path into a host path, each for its own callers, and all three end in
// the PS3_GAME fallback so that a game folder with or without PS3_GAME/ is found.
//
// The host folders of the save data, "/dev_hdd0/" and "/dev_hdd1/" come from
// one table (PS3_SAVEDATA_ROOT, PS3_HDD0_ROOT, PS3_HDD1_ROOT) for all three, so
// what one layer writes there every other finds.
//
// Every translator resolves "." and ".." of the part below the matched mount
// lexically; a path that would climb above its mount's host folder is refused
// with LV2_ENOENT, and a host path that does not fit the output whole with
// LV2_ENAMETOOLONG (out set to the empty string either way), never cut into
// another name. Host paths use '/' only.

#include <cstddef>
#include <cstdint>

// Host path for the cellFs context handlers (out: 1100 bytes): 0 or a refusal.
uint32_t host_path(char* out, size_t out_size, const char* guest);

// Host path for the lv2 file-system calls (out: 1024 bytes): 0 or a refusal.
uint32_t sys_fs_translate_path(const char* guest, char* out, size_t size);

// The plain mapping service: the longest of the added mappings and the mounts
// of host_path (a mapping of the same prefix wins) translates; a mount answers
// what host_path answers. 0 with the host path in out; -1 when guest or out is
// null, out_size is 0 or nothing matches (out untouched); a refusal as int32
// (out empty), LV2_ENAMETOOLONG also when the path reaches 1024 characters or
// does not fit out_size.
int32_t translate_path(const char* guest, char* out, size_t out_size);
int32_t cellfs_translate_path(const char* guest, char* out, size_t out_size);

// Replaces the target of the mapping with this prefix, else fills the first
// free of the 16 slots (prefix cut to 127 characters, target to 1023); does
// nothing when all are in use or an argument is null.
void cellfs_add_path_mapping(const char* prefix, const char* target);
// Folder under which relative mapping targets lie (cut to 1023 characters).
void cellfs_set_root_path(const char* root);

// Rewrites path in place (bounded by size) when a candidate with or without
// the PS3_GAME folder exists; else leaves it unchanged.
void ps3_vfs_ps3game_fallback(char* path, size_t size);

// Resolves "." and ".." of a relative path lexically and collapses repeated
// '/' (a leading '/' is dropped): false when it climbs above its start.
bool lv2_path_contain(const char* rest, char* out, size_t out_size);

// Whether a name from guest or peer text may become one host path component:
// 1 to 255 bytes, no '/' or '\\', not "." or "..".
bool lv2_path_is_component(const char* name);
