#pragma once
// The picture decoders: GIF, JPEG and PNG from a file of the title or a buffer
// in guest memory, through stb_image, into guest memory. The three libraries
// share one design (4 main handles, 8 sub-handles each) and differ in their
// codes and record layouts. Plain firmware handlers.

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_IMGDEC_MAIN_HANDLES = 4;
inline constexpr uint32_t CELL_IMGDEC_SUB_HANDLES = 8;

// Codes of the three libraries: the JPEG decoder's are 0x100 below the GIF
// decoder's, the PNG decoder's 0x200 below.
inline constexpr uint32_t CELL_GIFDEC_ERROR_HEADER = 0x80611401;
inline constexpr uint32_t CELL_GIFDEC_ERROR_STREAM_FORMAT = 0x80611402;
inline constexpr uint32_t CELL_GIFDEC_ERROR_ARG = 0x80611403;
inline constexpr uint32_t CELL_GIFDEC_ERROR_SEQ = 0x80611404;
inline constexpr uint32_t CELL_GIFDEC_ERROR_BUSY = 0x80611405;
inline constexpr uint32_t CELL_GIFDEC_ERROR_OPEN_FILE = 0x80611407;
inline constexpr uint32_t CELL_JPGDEC_ERROR_HEADER = 0x80611301;
inline constexpr uint32_t CELL_JPGDEC_ERROR_STREAM_FORMAT = 0x80611302;
inline constexpr uint32_t CELL_JPGDEC_ERROR_ARG = 0x80611303;
inline constexpr uint32_t CELL_JPGDEC_ERROR_SEQ = 0x80611304;
inline constexpr uint32_t CELL_JPGDEC_ERROR_BUSY = 0x80611305;
inline constexpr uint32_t CELL_JPGDEC_ERROR_OPEN_FILE = 0x80611307;
inline constexpr uint32_t CELL_PNGDEC_ERROR_HEADER = 0x80611201;
inline constexpr uint32_t CELL_PNGDEC_ERROR_STREAM_FORMAT = 0x80611202;
inline constexpr uint32_t CELL_PNGDEC_ERROR_ARG = 0x80611203;
inline constexpr uint32_t CELL_PNGDEC_ERROR_SEQ = 0x80611204;
inline constexpr uint32_t CELL_PNGDEC_ERROR_BUSY = 0x80611205;
inline constexpr uint32_t CELL_PNGDEC_ERROR_OPEN_FILE = 0x80611207;

MEDIA_HANDLER(cellGifDecCreate);
MEDIA_HANDLER(cellGifDecDestroy);
MEDIA_HANDLER(cellGifDecOpen);
MEDIA_HANDLER(cellGifDecReadHeader);
MEDIA_HANDLER(cellGifDecSetParameter);
MEDIA_HANDLER(cellGifDecDecodeData);
MEDIA_HANDLER(cellGifDecClose);

MEDIA_HANDLER(cellJpgDecCreate);
MEDIA_HANDLER(cellJpgDecDestroy);
MEDIA_HANDLER(cellJpgDecOpen);
MEDIA_HANDLER(cellJpgDecReadHeader);
MEDIA_HANDLER(cellJpgDecSetParameter);
MEDIA_HANDLER(cellJpgDecDecodeData);
MEDIA_HANDLER(cellJpgDecClose);

MEDIA_HANDLER(cellPngDecCreate);
MEDIA_HANDLER(cellPngDecDestroy);
MEDIA_HANDLER(cellPngDecOpen);
MEDIA_HANDLER(cellPngDecReadHeader);
MEDIA_HANDLER(cellPngDecSetParameter);
MEDIA_HANDLER(cellPngDecDecodeData);
MEDIA_HANDLER(cellPngDecClose);
