#pragma once
// The content root: the host folder that stands for the platform's
// /dev_hdd0/game, under which the game-data folders live, and the free space
// reported to the title.

#include <cstddef>
#include <cstdint>

inline constexpr size_t CELL_GAME_CONTENT_PATH = 128;   // at most 127 characters

// Decides the content root once (PS3_HDD0_ROOT + "/game", else the guest file
// system's root + "/game", else "./gamedata/dev_hdd0/game"; cut to 127
// characters, backslashes turned into slashes, logged) and answers it; later
// calls answer the same text.
const char* content_root();
// Sets the content root (cut to 127 characters) and marks it decided, so the
// environment is not consulted; null is ignored.
void cellGame_set_content_path(const char* path);

// The free space of the content root's volume in KB as the title is told it:
// the nearest existing folder along the root counts; 4 GiB or more is
// reported as 0x27FFF00 unless PS3_GAME_FREE_SPACE_RAW starts with a character
// other than '0'.
int32_t content_free_kb_reported();

// The steps of the free-space answer, for tests. KB of `bytes` (0x7FFFFFFF
// from 2^41 bytes on), capped as the title is told unless `raw`.
int32_t content_free_kb_of(uint64_t bytes, bool raw);
// Replaces `path` by the folder above it; false when there is none (a drive or
// file-system root, or ".").
bool content_parent_path(char* path);
