#pragma once
// The FreeType-flavoured font calls: library objects allocated through the
// title's memory interface, font handles that only record what was opened,
// metrics as fixed fractions of the size and empty glyph images; and the
// cellFreeType version and library handle. Plain firmware handlers, except
// the font-size call, which takes its size in f1 (cellFontFTSetFontSize).

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_FONTFT_FONTS = 16;
inline constexpr uint32_t CELL_FONTFT_LIBRARIES = 8;
inline constexpr uint32_t CELL_FONTFT_ERROR_NOT_INITIALIZED = 0x80540001;
inline constexpr uint32_t CELL_FONTFT_ERROR_INVALID_PARAMETER = 0x80540002;
inline constexpr uint32_t CELL_FONTFT_ERROR_INVALID_FONT = 0x80540003;
inline constexpr uint32_t CELL_FONTFT_ERROR_NO_FONT_SLOT = 0x80540006;
inline constexpr uint32_t CELL_FONTFT_ERROR_ALLOCATION = 0x80540007;
inline constexpr uint32_t CELL_FREETYPE_ERROR_NOT_INITIALIZED = 0x80540101;
inline constexpr uint32_t CELL_FREETYPE_ERROR_ALREADY_INITIALIZED = 0x80540102;
inline constexpr uint32_t CELL_FREETYPE_ERROR_NULL = 0x80540103;

MEDIA_HANDLER(cellFontInitLibraryFreeTypeWithRevision);
MEDIA_HANDLER(cellFontFTReleaseLibrary);
MEDIA_HANDLER(cellFontFTInit);
MEDIA_HANDLER(cellFontFTEnd);
MEDIA_HANDLER(cellFontFTOpenFontFile);
MEDIA_HANDLER(cellFontFTOpenFontMemory);
MEDIA_HANDLER(cellFontFTCloseFont);
MEDIA_HANDLER(cellFontFTGetFontMetrics);
MEDIA_HANDLER(cellFontFTGetGlyphMetrics);
MEDIA_HANDLER(cellFontFTRenderGlyph);
MEDIA_HANDLER(cellFontFTGetCharGlyphCode);
MEDIA_HANDLER(cellFontFTGetKerning);
int32_t cellFontFTSetFontSize(uint32_t font, float size);

MEDIA_HANDLER(cellFreeTypeInit);
MEDIA_HANDLER(cellFreeTypeEnd);
MEDIA_HANDLER(cellFreeTypeGetVersion);
MEDIA_HANDLER(cellFreeTypeGetLibrary);
