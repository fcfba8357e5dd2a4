#pragma once
// The on-screen keyboard, which shows nothing: loading it decides the entered
// text at once (the host's default response, else the title's initial text),
// and unloading it or asking for the input text hands that text back.
// Texts in guest memory are UTF-16 big-endian and zero-terminated.

#include <cstdint>

inline constexpr uint32_t CELL_OSKDIALOG_ERROR_UNINITIALIZED = 0x8002B301;
inline constexpr uint32_t CELL_OSKDIALOG_ERROR_ALREADY_INITIALIZED = 0x8002B302;
inline constexpr uint32_t CELL_OSKDIALOG_ERROR_PARAM = 0x8002B303;
inline constexpr uint32_t CELL_OSKDIALOG_ERROR_NOT_LOADED = 0x8002B304;
inline constexpr uint32_t CELL_OSKDIALOG_ERROR_ALREADY_LOADED = 0x8002B305;

inline constexpr uint32_t kOskTextCap = 512;   // characters of every text the dialog keeps

// The text every later load answers with (ASCII, at most 512 characters kept);
// null or empty clears it. The host's road to the guest hook of the same name.
void osk_set_default_response(const char* text);

#define CELL_OSK_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_OSK_HANDLER(cellOskDialogSetDefaultResponse);
CELL_OSK_HANDLER(cellOskDialogInit);
CELL_OSK_HANDLER(cellOskDialogEnd);
CELL_OSK_HANDLER(cellOskDialogLoadAsync);
CELL_OSK_HANDLER(cellOskDialogUnloadAsync);
CELL_OSK_HANDLER(cellOskDialogGetSize);
CELL_OSK_HANDLER(cellOskDialogAbort);
CELL_OSK_HANDLER(cellOskDialogSetInitialInputDevice);
CELL_OSK_HANDLER(cellOskDialogSetInitialKeyLayout);
CELL_OSK_HANDLER(cellOskDialogSetLayoutMode);
CELL_OSK_HANDLER(cellOskDialogSetSeparateWindowOption);
CELL_OSK_HANDLER(cellOskDialogGetInputText);
CELL_OSK_HANDLER(cellOskDialogExtInputDeviceLock);
CELL_OSK_HANDLER(cellOskDialogExtInputDeviceUnlock);
