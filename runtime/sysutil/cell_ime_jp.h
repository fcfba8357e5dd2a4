#pragma once
// cellImeJp: a plain character buffer per handle. Nothing is converted: the
// converted string is the string as typed.

#include <cstdint>

inline constexpr uint32_t CELL_IMEJP_ERROR_PARAM = 0x80040603;   // bad argument or handle
inline constexpr uint32_t CELL_IMEJP_ERROR_FULL = 0x80040604;    // no free handle, or a full buffer
inline constexpr uint32_t IMEJP_HANDLES = 4;
inline constexpr uint32_t IMEJP_MAX_CHARS = 255;

#define CELL_IMEJP_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_IMEJP_HANDLER(cellImeJpOpen);
CELL_IMEJP_HANDLER(cellImeJpClose);
CELL_IMEJP_HANDLER(cellImeJpReset);
CELL_IMEJP_HANDLER(cellImeJpSetInputMode);
CELL_IMEJP_HANDLER(cellImeJpGetInputMode);
CELL_IMEJP_HANDLER(cellImeJpAddChar);
CELL_IMEJP_HANDLER(cellImeJpBackspace);
CELL_IMEJP_HANDLER(cellImeJpConfirm);
CELL_IMEJP_HANDLER(cellImeJpGetInputString);
CELL_IMEJP_HANDLER(cellImeJpGetConvertedString);
