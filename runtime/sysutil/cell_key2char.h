#pragma once
// cellKey2Char: four conversion contexts that turn keyboard codes (USB HID
// usages) into ASCII characters with the shift keys and caps lock. A handle is
// the context's index. Every entry point is a plain firmware handler.

#include <cstdint>

inline constexpr uint32_t CELL_K2C_ERROR_NO_FREE_CONTEXT = 0x80121601;
inline constexpr uint32_t CELL_K2C_ERROR_BAD_HANDLE = 0x80121602;
inline constexpr uint32_t CELL_K2C_ERROR_NULL_POINTER = 0x80121603;

inline constexpr uint32_t CELL_K2C_CONTEXTS = 4;

// Modifier bits of the keyboard data and the LED bit of caps lock.
inline constexpr uint32_t CELL_KB_MKEY_SHIFT = 0x02 | 0x20;   // left or right shift
inline constexpr uint32_t CELL_KB_LED_CAPS_LOCK = 0x02;

#define CELL_K2C_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_K2C_HANDLER(cellKey2CharOpen);
CELL_K2C_HANDLER(cellKey2CharClose);
CELL_K2C_HANDLER(cellKey2CharKeyCodeToChar);
CELL_K2C_HANDLER(cellKey2CharSetMode);
CELL_K2C_HANDLER(cellKey2CharGetMode);

// The characters of the digit row with shift (codes 30..39) and of the
// punctuation keys without and with shift (codes 45..56), US layout.
inline constexpr uint8_t k_key2char_shifted_digits[10] = {0x21, 0x40, 0x23, 0x24, 0x25,
                                                          0x5E, 0x26, 0x2A, 0x28, 0x29};
inline constexpr uint8_t k_key2char_symbols[2][12] = {
    {0x2D, 0x3D, 0x5B, 0x5D, 0x5C, 0x23, 0x3B, 0x27, 0x60, 0x2C, 0x2E, 0x2F},
    {0x5F, 0x2B, 0x7B, 0x7D, 0x7C, 0x7E, 0x3A, 0x22, 0x7E, 0x3C, 0x3E, 0x3F},
};
