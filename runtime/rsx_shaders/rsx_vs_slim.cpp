// The flatter form of translated vertex programs.
#include "runtime/rsx_shaders/rsx_vs_slim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Matched byte for byte, closing newline included. A loop header spelled any other way is not
// found, and the loop then stays.
const char k_loop[] = "    [loop] for (int _it = 0; _it < 16384 && _pc >= 0; _it++) {\n";

// One whole line as the translated text spells it, with the array it declares or fills. The text
// is compared only at the start of a line.
struct decl_line {
    const char* text;
    char letter;
    int count;
    const char* init;   // null: a declaration
};
const decl_line k_decls[] = {
    {"    float4 v[16];\n", 'v', 16, nullptr},
    {"    [unroll] for (int _k=0;_k<16;_k++) v[_k]=float4(0,0,0,1);\n", 'v', 16, "float4(0,0,0,1)"},
    {"    float4 r[32]; float4 o[16];\n", 'r', 32, nullptr},
    {"    [unroll] for (int _i=0;_i<32;_i++) r[_i]=(float4)0;\n", 'r', 32, "(float4)0"},
    {"    [unroll] for (int _j=0;_j<16;_j++) o[_j]=float4(0,0,0,1);\n", 'o', 16, "float4(0,0,0,1)"},
};

// Tells a whole identifier from the tail of a longer one: the r[ in "color[2]" follows an 'o', so
// it is not register r.
bool ident_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number at p (a leading '-' when sign); its end, or null.
const char* number(const char* p, long* v, bool sign)
{
    const char* s = p;
    if (sign && *p == '-')
        p++;
    // Requiring a digit here keeps strtol from accepting blanks or a plus sign.
    if (!digit(*p))
        return nullptr;
    while (digit(*p))
        p++;
    *v = strtol(s, nullptr, 10);
    return p;
}

// -1 ends the program, since no block test carries a negative number. Otherwise the target must be
// above the current block: inside block 3, a jump to 4 passes, while 3 or 2 needs the loop. Only
// numbers are compared, so this relies on block tests standing in ascending order in the text.
bool forward(long n, long last)
{
    return n == -1 || n > last;
}

// Every jump after the loop header goes to a later block and nothing uses the
// call stack.
bool loop_can_go(const char* text)
{
    const char* h = strstr(text, k_loop);
    if (!h)
        return false;
    const char* body = h + sizeof k_loop - 1;
    if (strstr(body, "_cs[") || strstr(body, "_csp"))
        return false;
    // Before the first block test, a jump to any block from 0 up counts as forward.
    long last = -1;
    for (const char* p = strstr(body, "_pc"); p; p = strstr(p + 3, "_pc")) {
        if ((p > text && ident_char(p[-1])) || ident_char(p[3]))
            continue;
        long n = 0, m = 0;
        const char* q = p + 3;
        if (strncmp(q, " == ", 4) == 0) {
            q = number(q + 4, &n, false);
            if (!q || strncmp(q, ") {", 3) != 0)
                return false;
            last = n;
            continue;
        }
        // Any use of _pc other than a block test or a plain assignment keeps the loop.
        if (strncmp(q, " = ", 3) != 0)
            return false;
        q += 3;
        if (const char* e = number(q, &n, true); e && *e == ';') {
            if (!forward(n, last))
                return false;
            continue;
        }
        // The conditional form "_pc = cond ? 5 : -1;" must have a single '?' and literal targets,
        // and both are checked because either may be taken. A _pc inside the condition is met by
        // the next search step.
        const char* semi = strchr(q, ';');
        const char* ask = strstr(q, " ? ");
        if (!semi || !ask || ask > semi || memchr(q, '?', size_t(ask - q)))
            return false;
        q = number(ask + 3, &n, true);
        if (!q || strncmp(q, " : ", 3) != 0)
            return false;
        q = number(q + 3, &m, true);
        if (!q || *q != ';' || !forward(n, last) || !forward(m, last))
            return false;
    }
    return true;
}

const decl_line* decl_at(const char* p)
{
    for (const decl_line& d : k_decls)
        if (strncmp(p, d.text, strlen(d.text)) == 0)
            return &d;
    return nullptr;
}

// A register reference "x[digits]" at p, with its length.
bool constant_ref(const char* text, const char* p, size_t* len)
{
    if ((*p != 'o' && *p != 'r' && *p != 'v') || p[1] != '[' || (p > text && ident_char(p[-1])))
        return false;
    const char* q = p + 2;
    while (digit(*q))
        q++;
    if (q == p + 2 || *q != ']')
        return false;
    *len = size_t(q + 1 - p);
    return true;
}

// Every o[, r[ and v[ outside the declaration lines has a constant index.
bool arrays_can_split(const char* text)
{
    // One variable index keeps all three arrays. Declaration lines are skipped first because their
    // own v[_k] style indices would refuse every text. A text with no register reference passes
    // too, and vs_slim then hands back a plain copy as rewritten.
    bool line_start = true;
    for (const char* p = text; *p;) {
        if (line_start) {
            if (const decl_line* d = decl_at(p)) {
                p += strlen(d->text);
                continue;
            }
        }
        size_t len = 0;
        if ((*p == 'o' || *p == 'r' || *p == 'v') && p[1] == '[' && !(p > text && ident_char(p[-1]))) {
            if (!constant_ref(text, p, &len))
                return false;
            p += len;
            line_start = false;
            continue;
        }
        line_start = *p == '\n';
        p++;
    }
    return true;
}

// Bounded output with a sticky failure: once a piece does not fit, later puts do nothing.
struct writer {
    char* out;
    size_t cap;
    size_t n;
    bool ok;
    void put(const char* s, size_t len)
    {
        // The extra 1 holds room for the closing zero: with cap 10 and n 6, three bytes fit and
        // four do not.
        if (!ok || n + len + 1 > cap) {
            ok = false;
            return;
        }
        memcpy(out + n, s, len);
        n += len;
    }
    void put_text(const char* s) { put(s, strlen(s)); }
    void names(char letter, int count)
    {
        char b[24];
        for (int i = 0; i < count; i++) {
            const int k = snprintf(b, sizeof b, "%s%c_%d", i ? ", " : "", letter, i);
            put(b, size_t(k));
        }
    }
};

void split_decl(writer& w, const decl_line& d)
{
    if (!d.init) {
        w.put_text("    float4 ");
        w.names(d.letter, d.count);
        w.put_text(";");
        // The line that declares r declares o as well, so both lists must come out here.
        if (d.letter == 'r') {
            w.put_text(" float4 ");
            w.names('o', 16);
            w.put_text(";");
        }
    } else {
        w.put_text("    ");
        char b[48];
        for (int i = 0; i < d.count; i++)
            w.put(b, size_t(snprintf(b, sizeof b, " %c_%d=%s;", d.letter, i, d.init)));
    }
    w.put_text("\n");
}

} // namespace

rsx_vs_slim_result vs_slim(const char* text, char* out, size_t capacity)
{
    rsx_vs_slim_result r{false, false, false};
    if (!text || !out || capacity == 0)
        return r;
    r.loop_dropped = loop_can_go(text);
    r.arrays_split = arrays_can_split(text);
    if (!r.loop_dropped && !r.arrays_split)
        return r;
    writer w{out, capacity, 0, true};
    // Null when the loop stays, so the comparison with p below never matches.
    const char* loop = r.loop_dropped ? strstr(text, k_loop) : nullptr;
    bool line_start = true;
    for (const char* p = text; *p && w.ok;) {
        if (p == loop) {
            // A bare brace replaces the header so that the loop's closing brace still has its
            // partner.
            w.put_text("    {\n");
            p += sizeof k_loop - 1;
            line_start = true;
            continue;
        }
        if (r.arrays_split) {
            // Declarations go before references, and only whole lines are replaced. Each ends in a
            // newline, so line_start stays true for the one that follows.
            if (line_start) {
                if (const decl_line* d = decl_at(p)) {
                    split_decl(w, *d);
                    p += strlen(d->text);
                    continue;
                }
            }
            size_t len = 0;
            if (constant_ref(text, p, &len)) {
                w.put(p, 1);
                w.put_text("_");
                // len counts the letter and both brackets: "r[12]" has len 5, so 2 digits are
                // copied and the result is "r_12".
                w.put(p + 2, len - 3);
                p += len;
                line_start = false;
                continue;
            }
        }
        line_start = *p == '\n';
        w.put(p++, 1);
    }
    // out holds a cut text without its zero here, so all flags are cleared and the caller keeps
    // the translation.
    if (!w.ok) {
        r.loop_dropped = r.arrays_split = false;
        return r;
    }
    out[w.n] = 0;
    r.rewritten = true;
    return r;
}
