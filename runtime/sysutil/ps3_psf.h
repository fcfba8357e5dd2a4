#pragma once
// PARAM.SFO of a save-data folder: the reader that describes an existing save
// to the title (binary form, or a hand-written text form) and the writer of the
// one fixed form every save writes (2736 bytes, eleven entries in key order).
// The layout is in cell_game_sfo.h.

#include <cstddef>
#include <cstdint>

// The save's system parameters as PARAM.SFO carries them; texts are
// zero-terminated within their arrays.
struct psf_save_params {
    char title[128];        // at most 127 characters
    char sub_title[128];    // 127
    char detail[1024];      // 1023
    char list_param[8];     // 7
    uint32_t attribute;
};

inline constexpr uint32_t PSF_SAVE_FILE_SIZE = 2736;
inline constexpr uint32_t PSF_SAVE_ENTRIES = 11;
// The reader looks at no more than this many bytes of a file.
inline constexpr uint32_t PSF_SAVE_READ_MAX = 8192;

// Fills `out` from `n` bytes of a save's PARAM.SFO: zeroed first, so what
// cannot be taken stays empty (attribute 0). Bytes that do not begin with the
// magic are read as the text form (TITLE=, SUB_TITLE=, DETAIL=, ATTRIBUTE=,
// LIST_PARAM= lines). Never reads outside the n bytes.
void ps3_psf_parse_save(const uint8_t* bytes, size_t n, psf_save_params* out);
// The same for the first PSF_SAVE_READ_MAX bytes of the file at `path`; a file
// that cannot be opened leaves everything empty.
void ps3_psf_read_save(const char* path, psf_save_params* out);

// Builds the save form into `out`: the texts cut to their room (title and
// subtitle 127 characters, detail 1023, list parameter 7, `dir_name` 63) and
// the attribute. Answers PSF_SAVE_FILE_SIZE.
uint32_t ps3_psf_build(const psf_save_params& params, const char* dir_name, uint8_t (&out)[PSF_SAVE_FILE_SIZE]);
// Builds the save form and writes it whole to `path` ("wb"); false when the
// file cannot be written.
bool ps3_psf_write_save(const char* path, const psf_save_params& params, const char* dir_name);
