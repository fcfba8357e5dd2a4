#pragma once
// cellGame: the title's boot and game-data checks under the content root, the
// permit that hands it its folders, the game-data stat callback, the parameter
// strings, and the plain handlers of the host entry points. A guest folder name
// or title ID that becomes a host folder must be one path component
// (lv2_path_is_component), else the call is refused. No dialog is ever shown.
//
// Answers: 0, 2 (DataCheck: no such game data), 0x8002CB07 bad argument,
// 0x8002CB27 not a patch, 0x8002BA01 / 0x8002BA04 (HddGameCheck: callback
// failed / bad argument).

#include <cstdint>

inline constexpr uint32_t CELL_GAME_ERROR_PARAM = 0x8002CB07;
inline constexpr uint32_t CELL_GAME_ERROR_NOTPATCH = 0x8002CB27;
inline constexpr uint32_t CELL_HDDGAME_ERROR_CBRESULT = 0x8002BA01;
inline constexpr uint32_t CELL_HDDGAME_ERROR_PARAM = 0x8002BA04;
inline constexpr uint32_t CELL_GAME_RET_NONE = 2;

// The game-data stat callback's records, in guest memory the title does not
// use: the result record, the get record and the set record one after the
// other, zeroed whole before every callback.
inline constexpr uint32_t CELL_GAME_CB_RESULT = 0x02520000;
inline constexpr uint32_t CELL_GAME_CB_GET = 0x02520020;
inline constexpr uint32_t CELL_GAME_CB_GET_SIZE = 0x1310;
inline constexpr uint32_t CELL_GAME_CB_SET = CELL_GAME_CB_GET + CELL_GAME_CB_GET_SIZE;
inline constexpr uint32_t CELL_GAME_CB_SET_SIZE = 0x10;
inline constexpr uint32_t CELL_GAME_CB_END = CELL_GAME_CB_SET + CELL_GAME_CB_SET_SIZE;
// Fields of the get record.
inline constexpr uint32_t CELL_GAME_GET_FREE_KB = 0;
inline constexpr uint32_t CELL_GAME_GET_NEW_DATA = 4;
inline constexpr uint32_t CELL_GAME_GET_CONTENT_PATH = 8;
inline constexpr uint32_t CELL_GAME_GET_DATA_PATH = 1063;
inline constexpr uint32_t CELL_GAME_GET_TITLE = 2144;
inline constexpr uint32_t CELL_GAME_GET_TITLE_ID = 4832;
inline constexpr uint32_t CELL_GAME_GET_DATA_VERSION = 4844;
inline constexpr uint32_t CELL_GAME_GET_ATTRIBUTE = 4856;
inline constexpr uint32_t CELL_GAME_GET_SIZE_KB = 4860;       // content size, -1
inline constexpr uint32_t CELL_GAME_GET_SYS_SIZE_KB = 4864;   // system files, 0

#define CELL_GAME_HANDLER(name)                                                                                    \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,      \
                  uint64_t r10)

// type out, attributes out, size out, dirName out
CELL_GAME_HANDLER(cellGameBootCheck);
// type, dirName, size out
CELL_GAME_HANDLER(cellGameDataCheck);
// contentInfoPath out, usrdirPath out
CELL_GAME_HANDLER(cellGameContentPermit);
// init, contentInfoPath out, usrdirPath out
CELL_GAME_HANDLER(cellGameCreateGameData);
// version, dirName, errDialog, funcStat
CELL_GAME_HANDLER(cellGameDataCheckCreate2);
CELL_GAME_HANDLER(cellGameDataCheckCreate);
CELL_GAME_HANDLER(cellHddGameCheck);
CELL_GAME_HANDLER(cellGamePatchCheck);
// id, buf, bufsize
CELL_GAME_HANDLER(cellGameGetParamString);
// id, text
CELL_GAME_HANDLER(cellGameSetParamString);
// id, value out
CELL_GAME_HANDLER(cellGameGetParamInt);
// size out
CELL_GAME_HANDLER(cellGameGetSizeKB);
// path out
CELL_GAME_HANDLER(cellGameGetLocalWebContentPath);
// dirName
CELL_GAME_HANDLER(cellGameDeleteGameData);
// type, errNeedSizeKB, dirName
CELL_GAME_HANDLER(cellGameContentErrorDialog);

// The host entry points as the firmware table enters them: the two setters
// read guest text; the getters, the start-up reader and the content-root
// setter take host pointers and give the guest nothing (0).
CELL_GAME_HANDLER(cell_game_plain_set_title_id);
CELL_GAME_HANDLER(cell_game_plain_set_title);
CELL_GAME_HANDLER(cell_game_plain_host_only);
