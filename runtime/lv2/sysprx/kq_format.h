#pragma once
// The guest printf engine and the formatting imports of sysPrxForUser.
//
// kq_format walks a format string and hands one conversion at a time, with one
// 64-bit argument slot, to the host's snprintf. Each conversion directive is parsed
// and rebuilt before the host sees it, so the host reads exactly the one value
// it is given and writes only into the engine's own buffer:
// - a '*' width or precision takes its own slot before the value's, as in C
//   (the low 32 bits as an int; a negative width left-justifies, a negative
//   precision is none), and is written into the rebuilt directive as a number;
// - length modifiers are the engine's own: "ll" or 'q' passes the whole slot,
//   'h'/"hh" the low 32 bits narrowed by the host, anything else ('l', 'j',
//   'z', 't', none) the low 32 bits as a 32-bit value; 'L' and every length
//   before a floating, character or string conversion are removed;
// - %n, conversions the engine does not know and conversion directives out of the
//   C order (flags, width, '.', precision, length) produce nothing; their slot
//   stays consumed;
// - widths and precisions are capped where the visible text cannot change.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// Characters allowed between '%' and the conversion character.
inline constexpr char KQ_DIRECTIVE_CHARS[] = "-+ #0123456789.*lhLqjzt";
// At most this many of them are collected; the next one is the conversion.
inline constexpr uint32_t KQ_DIRECTIVE_MAX_CHARS = 37;
// One conversion's text: at most this many characters reach the output.
inline constexpr uint32_t KQ_CONV_MAX = 1023;
// Capacities of the formatting imports.
inline constexpr uint32_t KQ_PRINTF_BUFFER = 2048;
inline constexpr uint32_t KQ_SPRINTF_CAPACITY = 65536;

// The argument slots after the format argument: the registers first, then the
// caller's parameter save area. Argument k (r3 = 0) of a variadic call lives at
// r1 + 48 + 8k of the calling thread (g_active_ctx); without one the surplus
// slots read 0, as they do when the save area leaves the guest space.
struct kq_args {
    const uint64_t* regs;   // the argument registers after the format, in order
    uint32_t reg_count;     // how many of them
    uint32_t first_arg;     // argument number of regs[0], counting r3 as 0
    uint32_t next;          // slots taken so far
};

// Save-area offset of argument 0 from the caller's r1.
inline constexpr uint32_t KQ_SAVE_AREA_OFFSET = 48;

// The next slot (and advances the cursor).
uint64_t kq_next_slot(kq_args* args);

// Formats into out (capacity n bytes, always terminated when n > 0) and returns
// the number of characters written, never the length the text would have had.
// A null format stores a zero byte when n > 0 and returns 0.
uint32_t kq_format(char* out, uint32_t n, const char* format, kq_args* args);

// Firmware handlers. _sys_printf (r3 format, r4.. arguments) writes "[PS3] "
// and the text (at most 2047 characters) to standard output; _sys_sprintf (r3
// destination, r4 format, r5..) formats into the guest destination with a
// capacity of 65,536 bytes, cut to the end of the guest space; _sys_snprintf (r3
// destination, r4 capacity, 0 counting as 1, r5 format, r6..) refuses a
// capacity that leaves the guest space. All answer the count written; a null
// destination writes nothing and answers 0; a format or destination outside the
// guest space answers LV2_EINVAL with nothing written.
uint64_t _sys_printf(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_sprintf(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);
uint64_t _sys_snprintf(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                       uint64_t r10);
// Writes "[PS3] " and the guest string at r3, or "(trap)\n" for 0, to standard
// output; answers 0 (LV2_EINVAL for a string that runs off the guest space).
uint64_t _sys_trap_process(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                           uint64_t r9, uint64_t r10);
