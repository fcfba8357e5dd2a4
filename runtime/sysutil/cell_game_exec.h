#pragma once
// cellGameExec and cellGameRecording: the exit parameter kept for the next
// title, the exit to the shelf, the boot information of a disc game, and game
// recording without a recorder (flags only).
//
// Answers: 0, 0x80010002 null pointer, 0x80010006 no exit parameter set,
// 0x80610701 recording not initialised, 0x80610702 already initialised,
// 0x80610703 null duration pointer.

#include "runtime/sysutil/cell_game.h"

#include <cstdint>

inline constexpr uint32_t CELL_GAME_EXIT_PARAM_SIZE = 52;

// param: 52 bytes kept unchanged (type word, then the next title ID)
CELL_GAME_HANDLER(cellGameSetExitParam);
// param out
CELL_GAME_HANDLER(cellGameGetExitParam);
// Ends the process with exit code 0.
CELL_GAME_HANDLER(cellGameExitToShelf);
// type out, dirName out (32 bytes), execData out
CELL_GAME_HANDLER(cellGameGetBootGameInfo);

CELL_GAME_HANDLER(cellGameRecordingInit);
CELL_GAME_HANDLER(cellGameRecordingEnd);
CELL_GAME_HANDLER(cellGameRecordingStart);
CELL_GAME_HANDLER(cellGameRecordingStop);
CELL_GAME_HANDLER(cellGameRecordingPause);
CELL_GAME_HANDLER(cellGameRecordingResume);
CELL_GAME_HANDLER(cellGameRecordingIsRecording);
// duration out
CELL_GAME_HANDLER(cellGameRecordingGetDuration);
