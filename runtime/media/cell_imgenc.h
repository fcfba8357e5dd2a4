#pragma once
// The picture encoders: JPEG and PNG of a picture in guest memory, through
// stb_image_write. Four handles per library fix the picture's size, colour
// space and (JPEG) quality. Plain firmware handlers.
//
// Encode's output record (big-endian u32 words):
//   0x00  written: 0
//   0x04  read: guest address for the stream; 0 asks for its length only
//   0x08  written: the stream's length in bytes
//   0x0C  read: bytes available at 0x04; a stream longer than that is not written
//         and Encode answers the encoding-failed code

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_IMGENC_HANDLES = 4;
inline constexpr uint32_t CELL_IMGENC_ATTR_MEMORY = 0x00100000;

inline constexpr uint32_t CELL_JPGENC_ERROR_ARG = 0x80611102;
inline constexpr uint32_t CELL_JPGENC_ERROR_BUSY = 0x80611103;
inline constexpr uint32_t CELL_JPGENC_ERROR_ENCODE = 0x80611105;
inline constexpr uint32_t CELL_PNGENC_ERROR_ARG = 0x80611202;
inline constexpr uint32_t CELL_PNGENC_ERROR_BUSY = 0x80611203;
inline constexpr uint32_t CELL_PNGENC_ERROR_ENCODE = 0x80611205;

MEDIA_HANDLER(cellJpgEncQueryAttr);
MEDIA_HANDLER(cellJpgEncCreate);
MEDIA_HANDLER(cellJpgEncDestroy);
MEDIA_HANDLER(cellJpgEncReset);
MEDIA_HANDLER(cellJpgEncEncode);

MEDIA_HANDLER(cellPngEncQueryAttr);
MEDIA_HANDLER(cellPngEncCreate);
MEDIA_HANDLER(cellPngEncDestroy);
MEDIA_HANDLER(cellPngEncReset);
MEDIA_HANDLER(cellPngEncEncode);
