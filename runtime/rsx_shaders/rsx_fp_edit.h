#pragma once
// Bounded edits of a translated shader's text: a zero-terminated text in a
// caller's buffer of cap bytes (the zero included), searched only inside its
// terminated length and grown only when the result with its zero fits (sizes
// summed in 64 bits). An edit that does not fit changes nothing.
//
// Shared by the main renderer's text edits (rsx_fp_fixups.h) and the
// alternative renderers' (rsx_alt_rewrites.h); no state.

#include <cstddef>
#include <cstdint>

struct rsx_fp_edit {
    char* buf;
    uint32_t cap;
    size_t len;   // up to the first zero within cap; cap when there is none
};

// The text in buf; a null buffer or a zero cap gives a text that is not usable.
rsx_fp_edit rsx_fp_edit_over(char* text, uint32_t cap);
// A buffer with a zero within cap: nothing else may be searched or edited.
bool rsx_fp_edit_usable(const rsx_fp_edit& t);

// Replaces the n bytes at `at` by s[0..m); false (nothing changed) when they do
// not lie within the text or the result with its zero would not fit.
bool rsx_fp_edit_replace(rsx_fp_edit& t, size_t at, size_t n, const char* s, size_t m);
bool rsx_fp_edit_insert(rsx_fp_edit& t, size_t at, const char* s);

// The offset of the first s at or after from, or -1.
int64_t rsx_fp_edit_find(const rsx_fp_edit& t, const char* s, size_t from = 0);
int64_t rsx_fp_edit_find_last(const rsx_fp_edit& t, const char* s);
// Occurrences of s at or after from that do not overlap.
uint32_t rsx_fp_edit_count(const rsx_fp_edit& t, const char* s, size_t from = 0);
// The offset of the ")" that closes the "(" at open, or -1.
int64_t rsx_fp_edit_matching(const rsx_fp_edit& t, size_t open);

// Formats into out (size bytes); the length, or -1 when it does not fit.
__attribute__((format(printf, 3, 4))) int rsx_fp_edit_format(char* out, size_t size, const char* fmt, ...);

// A pixel shader's final return: the last "    return " and the first
// ";\n}\n" after it, with the expression between them.
struct rsx_fp_final_return {
    size_t at;         // the "    return "
    size_t expr;       // the expression's first character
    size_t expr_len;
    size_t end;        // one past the "}\n"
};
// The longest return expression the rewrites take.
inline constexpr size_t RSX_FP_RETURN_EXPR_MAX = 95;
// False when the text is not usable, has no such return or the expression is
// empty or longer than RSX_FP_RETURN_EXPR_MAX.
bool rsx_fp_edit_final_return(const rsx_fp_edit& t, rsx_fp_final_return* out);
