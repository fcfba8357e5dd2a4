/*
 * Holds the one identity record of the running title and the functions that fill and read it. It
 * starts from built-in defaults; values found in a PARAM.SFO and the setters then overwrite single
 * fields. The getters hand out pointers into the record, so a text obtained earlier shows later
 * changes.
 */
#include "runtime/sysutil/cell_game_identity.h"

#include "runtime/host/host_state.h"
#include "runtime/sysutil/cell_game_sfo.h"
#include "runtime/sysutil/sysutil_log.h"

#include <cstdio>
#include <cstring>

namespace {

// The values follow the field order of cell_game_identity: title ID, title, version, system
// version, application version, kind.
constexpr cell_game_identity kDefaults = {
    "BLES00000", "Unknown Title", "01.00", "00.0000", "01.00", CELL_GAME_KIND_DISC,
};

cell_game_identity s_game = kDefaults;

// N is taken from the destination array, so each field's declared size decides where its text is
// cut.
template <size_t N>
void copy_text(char (&dst)[N], const char* src)
{
    cell_game_copy_text(dst, N, src);
}

// A key counts only when it was found and its value is not empty.
bool read_key(const char* path, const char* key, char (&value)[256])
{
    return sfo_read_string(path, key, value) == 0 && value[0] != '\0';
}

} // namespace

int cellGame_init_from_paramsfo(const char* path)
{
    // Keeps a null path away from the %s of the log lines.
    const char* shown = path ? path : "";
    char value[256];
    int result = 0;

    if (read_key(path, "TITLE_ID", value)) {
        copy_text(s_game.s_title_id, value);
        host_log(k_log_cell_game, "title id from PARAM.SFO ('%s'): '%s'\n", shown, s_game.s_title_id);
    } else {
        host_log(k_log_cell_game_err, "ERROR: no TITLE_ID read from PARAM.SFO ('%s')\n", shown);
        // Only a missing title ID makes the result -1; the other keys are still read, and a
        // missing one keeps its previous value.
        result = -1;
    }

    if (read_key(path, "CATEGORY", value)) {
        // Other categories leave the kind as it was. The log shows it plus one: disc 1, HDD 2.
        if (std::strcmp(value, "HG") == 0)
            s_game.s_game_type = CELL_GAME_KIND_HDD;
        else if (std::strcmp(value, "DG") == 0)
            s_game.s_game_type = CELL_GAME_KIND_DISC;
        host_log(k_log_cell_game, "CATEGORY '%s' -> game type %u\n", value, s_game.s_game_type + 1);
    }

    if (read_key(path, "TITLE", value))
        copy_text(s_game.s_title, value);
    if (read_key(path, "VERSION", value))
        copy_text(s_game.s_version, value);
    if (read_key(path, "PS3_SYSTEM_VER", value))
        copy_text(s_game.s_system_ver, value);
    if (read_key(path, "APP_VER", value))
        copy_text(s_game.s_app_ver, value);
    return result;
}

const char* cellGame_get_title_id()
{
    return s_game.s_title_id;
}

const char* cellGame_get_title()
{
    return s_game.s_title;
}

const char* cellGame_get_hdd_title_id()
{
    if (s_game.s_game_type != CELL_GAME_KIND_HDD || s_game.s_title_id[0] == '\0')
        return nullptr;
    return s_game.s_title_id;
}

void cellGame_set_title_id(const char* title_id)
{
    if (title_id)
        copy_text(s_game.s_title_id, title_id);
}

void cellGame_set_title(const char* title)
{
    if (title)
        copy_text(s_game.s_title, title);
}

// Hands out the record itself, so writes through it show in the getters at once; texts written
// this way must stay zero-terminated.
cell_game_identity& cell_game_identity_state()
{
    return s_game;
}

namespace {

void identity_reset()
{
    s_game = kDefaults;
}

} // namespace

HOST_STATE_UNIT(cell_game_identity, host_floor::firmware, identity_reset);
