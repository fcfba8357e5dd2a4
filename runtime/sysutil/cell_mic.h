#pragma once
// cellMic: no microphone is ever attached. Every open and start fails with the
// no-device code, so the title keeps to its silent path.

#include <cstdint>

inline constexpr uint32_t CELL_MIC_ERROR_NOT_INIT = 0x80140101;
inline constexpr uint32_t CELL_MIC_ERROR_ALREADY_INIT = 0x80140102;
inline constexpr uint32_t CELL_MIC_ERROR_PARAM = 0x80140103;
inline constexpr uint32_t CELL_MIC_ERROR_NO_DEVICE = 0x80140104;

#define CELL_MIC_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_MIC_HANDLER(cellMicInit);
CELL_MIC_HANDLER(cellMicEnd);
CELL_MIC_HANDLER(cellMicOpen);
CELL_MIC_HANDLER(cellMicClose);
CELL_MIC_HANDLER(cellMicStart);
CELL_MIC_HANDLER(cellMicStop);
CELL_MIC_HANDLER(cellMicRead);
CELL_MIC_HANDLER(cellMicGetDeviceAttr);
CELL_MIC_HANDLER(cellMicIsAttached);
CELL_MIC_HANDLER(cellMicIsOpen);
CELL_MIC_HANDLER(cellMicGetType);
CELL_MIC_HANDLER(cellMicSetNotifyCallback);
CELL_MIC_HANDLER(cellMicGetSignalState);
CELL_MIC_HANDLER(cellMicSetSignalAttr);
CELL_MIC_HANDLER(cellMicGetDeviceGUID);
