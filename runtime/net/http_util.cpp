// The URI and encoding helpers on host buffers.
#include "runtime/net/http_util.h"

#include "runtime/host/host_state.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <emmintrin.h>

// Splits URI text into parts and joins them again, and converts bytes to and from percent-escaped,
// form and Base64 text. http_parse_uri_view does the splitting with views into the caller's text,
// which must outlive them; http_parse_uri copies those views into the parts that http_build_uri
// takes. The converters write into a caller's buffer of `room` bytes and set *len on success and
// on failure alike. Two tables computed at compile time classify the bytes, so there is no mutable
// shared state.
HOST_STATE_NONE(http_util, "constant tables only");

namespace {

constexpr char k_hex[] = "0123456789ABCDEF";
constexpr char k_b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_b64_values()
{
    std::array<int8_t, 256> t{};
    // The zeros from the initialiser would read as the value of 'A', so bytes outside the
    // alphabet, '=' among them, are marked -1.
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(k_b64[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> k_b64_values = make_b64_values();

constexpr std::array<bool, 256> make_unreserved()
{
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = true;
    t['-'] = t['.'] = t['_'] = t['~'] = true;
    return t;
}
constexpr std::array<bool, 256> k_unreserved = make_unreserved();

int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Escapes one byte at out[*w], or answers false when it does not fit.
inline bool put_escaped(uint8_t c, uint8_t* out, uint64_t room, uint64_t* w)
{
    if (k_unreserved[c]) {
        // *w starts at 0 and never passes room, so the subtraction cannot wrap below zero.
        if (room - *w < 1)
            return false;
        out[(*w)++] = c;
        return true;
    }
    // An escape is written whole or not at all: with room 5 and 3 bytes written, two are left and
    // nothing is stored.
    if (room - *w < 3)
        return false;
    out[*w] = '%';
    out[*w + 1] = static_cast<uint8_t>(k_hex[c >> 4]);
    out[*w + 2] = static_cast<uint8_t>(k_hex[c & 15]);
    *w += 3;
    return true;
}

} // namespace

bool http_unreserved(uint8_t c)
{
    return k_unreserved[c];
}

namespace {

// The offset of the first byte in [from, s.size()) equal to a, b or c (name one
// twice for two), or s.size(): sixteen bytes a step, so that the URI's few
// searches together read each byte about once.
size_t find_any(std::string_view s, size_t from, char a, char b, char c)
{
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = from;
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    // A block is loaded only when all sixteen bytes lie inside the text; the loop after this one
    // takes the last bytes singly.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                         _mm_cmpeq_epi8(v, vc));
        // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first
        // match: i = 16 with mask 0b1000 gives offset 19.
        if (const int mask = _mm_movemask_epi8(hit))
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b || p[i] == c)
            return i;
    return n;
}

// [from, to) of s, cut to at most max bytes.
std::string_view part(std::string_view s, size_t from, size_t to, size_t max)
{
    return std::string_view(s.data() + from, std::min(to - from, max));
}

} // namespace

// One forward pass over the text: each search starts where the last one ended.
http_uri_view http_parse_uri_view(std::string_view text)
{
    const size_t n = text.size();
    std::string_view scheme, user, password;
    size_t at = 0;
    // The scheme ends at the text's first "://".
    for (size_t c = find_any(text, 0, ':', ':', ':'); c + 3 <= n; c = find_any(text, c + 1, ':', ':', ':'))
        if (text[c + 1] == '/' && text[c + 2] == '/') {
            scheme = part(text, 0, c, HTTP_URI_SCHEME_MAX);
            at = c + 3;
            break;
        }
    // User information when an '@' comes before any '/'.
    if (const size_t mark = find_any(text, at, '@', '/', '/'); mark < n && text[mark] == '@') {
        // The search sees only the text before the '@', so without a colon it returns mark and the
        // user name takes everything. In "bob:x:y@h" the first colon splits, giving the password
        // "x:y".
        const size_t colon = find_any(text.substr(0, mark), at, ':', ':', ':');
        user = part(text, at, colon, HTTP_URI_USER_MAX);
        if (colon < mark)
            password = part(text, colon + 1, mark, HTTP_URI_USER_MAX);
        at = mark + 1;
    }
    const size_t auth_end = find_any(text, at, '/', '?', '#');
    const std::string_view authority = text.substr(at, auth_end - at);
    std::string_view host;
    uint32_t port = 0;
    // The last colon splits off the port. "h:8080" builds 8, 80, 808, 8080, while "h:" leaves port
    // 0, because the scheme's default applies only when there is no colon.
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, std::min(colon, HTTP_URI_HOST_MAX));
        // Digits are not checked: each character adds its code minus '0', as the library's own reader does.
        for (const char c : authority.substr(colon + 1))
            port = port * 10 + static_cast<uint32_t>(static_cast<uint8_t>(c) - '0');
    } else {
        host = authority.substr(0, HTTP_URI_HOST_MAX);
        // The scheme is compared case-sensitively, so "HTTP" gets port 0.
        port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    }
    at = auth_end;
    std::string_view path, query, fragment;
    if (at < n && text[at] == '/') {
        const size_t end = find_any(text, at, '?', '#', '#');
        path = part(text, at, end, HTTP_URI_PATH_MAX);
        // Reading resumes at the real end of the path, not at its cut end, so an overlong path
        // does not spill into the query.
        at = end;
    }
    if (at < n && text[at] == '?') {
        const size_t end = find_any(text, at + 1, '#', '#', '#');
        query = part(text, at + 1, end, HTTP_URI_QUERY_MAX);
        at = end;
    }
    if (at < n && text[at] == '#')
        fragment = part(text, at + 1, n, HTTP_URI_FRAGMENT_MAX);
    // Every member named, so that nothing is cleared first.
    return http_uri_view{scheme, host, path, query, fragment, user, password, port};
}

http_uri_parts http_parse_uri(std::string_view text)
{
    // The view parser takes NUL as an ordinary character, so the text is ended at its first NUL
    // here.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    const http_uri_view v = http_parse_uri_view(text);
    http_uri_parts u;
    u.scheme = v.scheme;
    u.host = v.host;
    if (v.path.empty())
        u.path.assign(1, '/');
    else
        u.path = v.path;
    u.query = v.query;
    u.fragment = v.fragment;
    u.user = v.user;
    u.password = v.password;
    u.port = v.port;
    return u;
}

std::string http_build_uri(const http_uri_parts& uri)
{
    std::string s = uri.scheme.empty() ? std::string("http") : uri.scheme;
    s += "://";
    if (!uri.user.empty()) {
        s += uri.user;
        // A password is written only beside a user name; without one it is dropped.
        if (!uri.password.empty()) {
            s += ':';
            s += uri.password;
        }
        s += '@';
    }
    s += uri.host;
    // Any scheme but "https" counts 80 as its default: "ftp" with port 21 writes ":21", but with
    // port 80 writes no port. Port 0 is left out too.
    const uint32_t def = uri.scheme == "https" ? 443 : 80;
    if (uri.port != 0 && uri.port != def) {
        s += ':';
        s += std::to_string(uri.port);
    }
    // The parts are joined without escaping, so a path that already carries its '?' and '#' passes
    // through unchanged.
    s += uri.path.empty() ? std::string("/") : uri.path;
    if (!uri.query.empty()) {
        s += '?';
        s += uri.query;
    }
    if (!uri.fragment.empty()) {
        s += '#';
        s += uri.fragment;
    }
    return s;
}

// Counts the characters without a closing NUL: "a b" gives 1 + 3 + 1 = 5.
uint64_t http_escaped_size(const uint8_t* in, uint64_t n)
{
    uint64_t size = 0;
    for (uint64_t i = 0; i < n; ++i)
        size += k_unreserved[in[i]] ? 1 : 3;
    return size;
}

uint32_t http_escape(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len)
{
    uint64_t w = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (!put_escaped(in[i], out, room, &w)) {
            *len = w;
            return CELL_HTTP_UTIL_ERROR_NO_BUFFER;
        }
    }
    // The NUL is written only when a byte is left. "a b" fills room 5 exactly and succeeds
    // unterminated; room 6 also holds the NUL.
    if (w < room)
        out[w] = 0;
    *len = w;
    return 0;
}

uint32_t http_unescape(const uint8_t* text, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len)
{
    uint64_t w = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t c = text[i];
        // Two more bytes must follow the '%'. "%41" becomes 'A', while "%4" at the end and "%zz"
        // are copied as they stand, and '+' stays '+'.
        if (c == '%' && n - i > 2) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<uint8_t>(hi << 4 | lo);
                i += 2;
            }
        }
        // Without an output buffer the loop only counts, so a caller can learn the size first; no
        // NUL is added in either case.
        if (out) {
            if (w >= room) {
                *len = w;
                return CELL_HTTP_UTIL_ERROR_NO_BUFFER;
            }
            out[w] = c;
        }
        ++w;
    }
    *len = w;
    return 0;
}

uint32_t http_form_encode(std::string_view name, std::string_view value, uint8_t* out, uint64_t room,
                          uint64_t* len)
{
    uint64_t w = 0;
    for (const char c : name)
        if (!put_escaped(static_cast<uint8_t>(c), out, room, &w)) {
            *len = w;
            return CELL_HTTP_UTIL_ERROR_NO_BUFFER;
        }
    // The '=' between the texts is written raw, while one inside the name or value becomes "%3D".
    // Name "a b" with value "c" gives "a%20b=c", length 7.
    if (room - w < 1) {
        *len = w;
        return CELL_HTTP_UTIL_ERROR_NO_BUFFER;
    }
    out[w++] = '=';
    for (const char c : value)
        if (!put_escaped(static_cast<uint8_t>(c), out, room, &w)) {
            *len = w;
            return CELL_HTTP_UTIL_ERROR_NO_BUFFER;
        }
    if (w < room)
        out[w] = 0;
    *len = w;
    return 0;
}

uint32_t http_base64_encode(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len)
{
    const uint64_t need = http_base64_encoded_size(n);
    // Equality is refused too, because the closing NUL needs a byte of its own: 4 input bytes make
    // 8 characters and need room 9. Nothing is written on refusal.
    if (need >= room) {
        *len = 0;
        return CELL_HTTP_UTIL_ERROR_NO_BUFFER;
    }
    uint64_t i = 0, w = 0;
    for (; n - i >= 3; i += 3, w += 4) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top. "Man" is
        // 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
        const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        out[w] = static_cast<uint8_t>(k_b64[v >> 18]);
        out[w + 1] = static_cast<uint8_t>(k_b64[(v >> 12) & 63]);
        out[w + 2] = static_cast<uint8_t>(k_b64[(v >> 6) & 63]);
        out[w + 3] = static_cast<uint8_t>(k_b64[v & 63]);
    }
    // A single last byte fills two characters, its low bits padded with zeros: "M" becomes "TQ==".
    if (n - i == 1) {
        const uint32_t v = uint32_t{in[i]} << 16;
        out[w] = static_cast<uint8_t>(k_b64[v >> 18]);
        out[w + 1] = static_cast<uint8_t>(k_b64[(v >> 12) & 63]);
        out[w + 2] = '=';
        out[w + 3] = '=';
        w += 4;
    } else if (n - i == 2) {
        const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
        out[w] = static_cast<uint8_t>(k_b64[v >> 18]);
        out[w + 1] = static_cast<uint8_t>(k_b64[(v >> 12) & 63]);
        out[w + 2] = static_cast<uint8_t>(k_b64[(v >> 6) & 63]);
        out[w + 3] = '=';
        w += 4;
    }
    out[w] = 0;
    *len = w;
    return 0;
}

uint32_t http_base64_decode(const uint8_t* text, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len)
{
    uint64_t w = 0;
    for (uint64_t i = 0; i < n; i += 4) {
        int v[4];
        // Positions past the end count as -1, just like '=', so "TWE" decodes the same as "TWE=".
        for (int k = 0; k < 4; ++k)
            v[k] = i + k < n ? k_b64_values[text[i + k]] : -1;
        if (v[0] < 0 || v[1] < 0) {
            *len = w;
            return CELL_HTTP_UTIL_ERROR_INVALID_BASE64;
        }
        if (w >= room) {
            *len = w;
            return CELL_HTTP_UTIL_ERROR_NO_BUFFER;
        }
        // For "TWE" the values are 19, 22 and 4: 19 << 2 | 22 >> 4 is 77, 'M', and the next byte
        // is 6 << 4 | 4 >> 2 = 97, 'a'.
        out[w++] = static_cast<uint8_t>(v[0] << 2 | v[1] >> 4);
        if (v[2] >= 0 && w < room)
            out[w++] = static_cast<uint8_t>((v[1] & 15) << 4 | v[2] >> 2);
        // The third byte needs both last characters, so a group padded in its third place yields
        // one byte whatever its fourth holds.
        if (v[2] >= 0 && v[3] >= 0 && w < room)
            out[w++] = static_cast<uint8_t>((v[2] & 3) << 6 | v[3]);
    }
    *len = w;
    return 0;
}
