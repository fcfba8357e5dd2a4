#pragma once
// The sample title: our own small stand-in for the supported build. This is
// the description the generator (make_sample_title) writes the game folder
// from: the PARAM.SFO entries and the layout and contents of EBOOT.elf. The
// sample's hand-written translated functions use the same addresses; a
// function or datum added to the sample goes into the tables below.

#include <cstdint>

// PARAM.SFO, text entries in key order.
struct sample_sfo_text {
    const char* key;
    const char* value;
    uint32_t max_len;   // room in the data table
};

inline constexpr sample_sfo_text kSampleSfo[] = {
    {"APP_VER", "01.00", 8},
    {"CATEGORY", "HG", 4},
    {"PS3_SYSTEM_VER", "03.4100", 8},
    {"TITLE", "Tovarin Sample", 128},
    {"TITLE_ID", "NPWZ37012", 16},
    {"VERSION", "01.00", 8},
};

// EBOOT.elf. Text: the code at 0x10000. Data: the entry's function descriptor,
// the TLS template and the process parameters at the start of its file bytes,
// then zero-filled memory up to its memory size (the TOC points into it).
inline constexpr uint32_t kSampleTextBase = 0x00010000;
inline constexpr uint32_t kSampleTextSize = 0x00000400;
inline constexpr uint32_t kSampleDataBase = 0x00020000;
inline constexpr uint32_t kSampleDataFileSize = 0x00000200;
inline constexpr uint32_t kSampleDataMemSize = 0x00010000;

inline constexpr uint32_t kSampleEntryOpd = 0x00020000;    // e_entry
inline constexpr uint32_t kSampleEntryCode = 0x00010200;
inline constexpr uint32_t kSampleToc = 0x00028000;

inline constexpr uint32_t kSampleTlsBase = 0x00020100;
inline constexpr uint32_t kSampleTlsFileSize = 0x00000010;
inline constexpr uint32_t kSampleTlsMemSize = 0x00000080;

inline constexpr uint32_t kSampleProcParam = 0x00020180;
inline constexpr uint32_t kSamplePrimaryPriority = 1001;
inline constexpr uint32_t kSamplePrimaryStackSize = 0x00100000;

// Big-endian words of the image outside the descriptor and the process
// parameters, each inside the file bytes of the text or the data segment.
struct sample_word {
    uint32_t address;
    uint32_t value;
};

inline constexpr sample_word kSampleWords[] = {
    // Entry: li r3,0; blr.
    {kSampleEntryCode + 0x0, 0x38600000},
    {kSampleEntryCode + 0x4, 0x4E800020},
    // TLS template: initial values of the first thread-local words.
    {kSampleTlsBase + 0x0, 0x544C5330},
    {kSampleTlsBase + 0x4, 0x00000001},
    {kSampleTlsBase + 0x8, 0x00000002},
    {kSampleTlsBase + 0xC, 0x00000003},
};
