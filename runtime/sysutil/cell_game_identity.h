#pragma once
// The title's identity: title ID, title, versions and whether it is a disc or
// an HDD game. The launcher fills it from the title's PARAM.SFO before the
// title runs; the title may change it later through cellGame's parameter
// strings.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t CELL_GAME_KIND_DISC = 0;
inline constexpr uint32_t CELL_GAME_KIND_HDD = 1;

struct cell_game_identity {
    char s_title_id[64];     // at most 63 characters
    char s_title[256];       // at most 255
    char s_version[16];      // VERSION, at most 15
    char s_system_ver[16];   // PS3_SYSTEM_VER, at most 15
    char s_app_ver[16];      // APP_VER, at most 15
    uint32_t s_game_type;    // CELL_GAME_KIND_DISC or CELL_GAME_KIND_HDD
};

// Copies at most size - 1 characters of `src` and a zero byte.
inline void cell_game_copy_text(char* dst, size_t size, const char* src)
{
    const size_t n = strnlen(src, size - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

// Reads TITLE_ID, CATEGORY, TITLE, VERSION, PS3_SYSTEM_VER and APP_VER from
// the PARAM.SFO at `path`; a key counts only when found and not empty. 0, or
// -1 when no title ID could be read (the previous one stays).
int cellGame_init_from_paramsfo(const char* path);

// The current texts; never null.
const char* cellGame_get_title_id();
const char* cellGame_get_title();
// The title ID of an HDD game, or null for a disc game or an empty title ID.
const char* cellGame_get_hdd_title_id();

// Overwrite the title ID (cut to 63 characters) or the title (255); null is
// ignored.
void cellGame_set_title_id(const char* title_id);
void cellGame_set_title(const char* title);

// The identity for the rest of cellGame (parameter strings, checks).
cell_game_identity& cell_game_identity_state();
