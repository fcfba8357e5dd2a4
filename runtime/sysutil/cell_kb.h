#pragma once
// cellKb: up to two keyboards. Port 0 is a connected keyboard from Init on;
// keys reach the library only through the key-event entry (a host call and a
// row of its own name that no title import carries), so a title normally reads
// a keyboard without keys. Every entry point is a plain firmware handler that
// answers the library's result code.

#include <cstdint>

inline constexpr uint32_t CELL_KB_ERROR_INVALID_PARAMETER = 0x80121202;
inline constexpr uint32_t CELL_KB_ERROR_ALREADY_INITIALIZED = 0x80121203;
inline constexpr uint32_t CELL_KB_ERROR_UNINITIALIZED = 0x80121204;
inline constexpr uint32_t CELL_KB_ERROR_NO_DEVICE = 0x80121205;

inline constexpr uint32_t CELL_KB_PORTS = 2;
inline constexpr uint32_t CELL_KB_MAX_KEYCODES = 62;
inline constexpr uint32_t CELL_KB_DATA_BYTES = 12 + 2 * CELL_KB_MAX_KEYCODES;   // 136
inline constexpr uint32_t CELL_KB_READ_MODE_EVENTS = 1;   // otherwise the held keys
inline constexpr uint32_t CELL_KB_CODE_TYPE_ASCII = 1;    // otherwise raw key codes

#define CELL_KB_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_KB_HANDLER(cellKbInit);
CELL_KB_HANDLER(cellKbEnd);
CELL_KB_HANDLER(cellKbGetInfo);
CELL_KB_HANDLER(cellKbGetData);
CELL_KB_HANDLER(cellKbSetReadMode);
CELL_KB_HANDLER(cellKbSetCodeType);
CELL_KB_HANDLER(cellKbClearBuf);
// The key-event row: port, code, down; answers 0.
CELL_KB_HANDLER(cellKb_keyEvent);

// Key intake from the host: ignored for ports 2 and above and while the
// library is not initialised.
void cell_kb_key_event(uint32_t port, uint32_t code, bool down);

// The character cellKbGetData reports for a key code in the character code
// type: letters, digits and the control keys; any other code as it is.
uint32_t cell_kb_code_to_ascii(uint32_t code, bool shift);
