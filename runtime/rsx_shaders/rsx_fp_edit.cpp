// Bounded edits of shader texts.
#include "runtime/rsx_shaders/rsx_fp_edit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

rsx_fp_edit rsx_fp_edit_over(char* text, uint32_t cap)
{
    // strnlen stops at cap, so a text with no zero gets len == cap, which the len < cap test in
    // rsx_fp_edit_usable turns away.
    return {text, cap, text && cap ? strnlen(text, cap) : 0};
}

bool rsx_fp_edit_usable(const rsx_fp_edit& t)
{
    return t.buf && t.cap && t.len < t.cap;
}

bool rsx_fp_edit_replace(rsx_fp_edit& t, size_t at, size_t n, const char* s, size_t m)
{
    // at is tested first so that t.len - at cannot wrap. With len 10 and cap 16, replacing 2 bytes
    // by 7 just fits: 8 + 7 + 1 = 16.
    if (at > t.len || n > t.len - at || uint64_t(t.len - n) + m + 1 > t.cap)
        return false;
    // The + 1 carries the zero along with the tail. s must not point into t.buf, since this move
    // may overwrite it before the copy.
    memmove(t.buf + at + m, t.buf + at + n, t.len - at - n + 1);
    memcpy(t.buf + at, s, m);
    t.len = t.len - n + m;
    return true;
}

bool rsx_fp_edit_insert(rsx_fp_edit& t, size_t at, const char* s)
{
    return rsx_fp_edit_replace(t, at, 0, s, strlen(s));
}

int64_t rsx_fp_edit_find(const rsx_fp_edit& t, const char* s, size_t from)
{
    if (!rsx_fp_edit_usable(t) || from > t.len)
        return -1;
    const char* p = strstr(t.buf + from, s);
    return p ? p - t.buf : -1;
}

int64_t rsx_fp_edit_find_last(const rsx_fp_edit& t, const char* s)
{
    int64_t last = -1;
    // Steps by one byte, so a last match that overlaps the one before it is found too.
    for (int64_t at = rsx_fp_edit_find(t, s); at >= 0; at = rsx_fp_edit_find(t, s, size_t(at) + 1))
        last = at;
    return last;
}

uint32_t rsx_fp_edit_count(const rsx_fp_edit& t, const char* s, size_t from)
{
    uint32_t n = 0;
    // s must not be empty: with a step of 0 the loop would find the same offset for ever.
    const size_t step = strlen(s);
    for (int64_t at = rsx_fp_edit_find(t, s, from); at >= 0; at = rsx_fp_edit_find(t, s, size_t(at) + step))
        n++;
    return n;
}

int64_t rsx_fp_edit_matching(const rsx_fp_edit& t, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < t.len; i++) {
        // open must be the offset of a "("; on any other character the depth is 0 at once and open
        // itself comes back.
        depth += t.buf[i] == '(' ? 1 : t.buf[i] == ')' ? -1 : 0;
        if (depth == 0)
            return int64_t(i);
    }
    return -1;
}

int rsx_fp_edit_format(char* out, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(out, size, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so n == size already means that the last character
    // was cut.
    return n < 0 || size_t(n) >= size ? -1 : n;
}

bool rsx_fp_edit_final_return(const rsx_fp_edit& t, rsx_fp_final_return* out)
{
    static const char k_return[] = "    return ";
    static const char k_close[] = ";\n}\n";
    const int64_t ret = rsx_fp_edit_find_last(t, k_return);
    if (ret < 0 || !out)
        return false;
    const size_t from = size_t(ret) + (sizeof k_return - 1);
    const int64_t stop = rsx_fp_edit_find(t, k_close, from);
    if (stop < 0 || size_t(stop) == from || size_t(stop) - from > RSX_FP_RETURN_EXPR_MAX)
        return false;
    *out = {size_t(ret), from, size_t(stop) - from, size_t(stop) + (sizeof k_close - 1)};
    return true;
}
