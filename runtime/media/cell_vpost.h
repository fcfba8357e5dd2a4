#pragma once
// cellVpost: the title's video post-processor. Four handles that keep the
// title's configuration and answer Exec without touching either picture.
// Plain firmware handlers.

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_VPOST_ERROR_ARG = 0x80610003;
inline constexpr uint32_t CELL_VPOST_ERROR_BUSY = 0x80610004;
inline constexpr uint32_t CELL_VPOST_ERROR_HANDLE = 0x80610005;
inline constexpr uint32_t CELL_VPOST_HANDLES = 4;

MEDIA_HANDLER(cellVpostQuery);
MEDIA_HANDLER(cellVpostInit);
MEDIA_HANDLER(cellVpostEnd);
MEDIA_HANDLER(cellVpostExec);
