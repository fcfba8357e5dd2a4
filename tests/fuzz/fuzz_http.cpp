// Fuzz target of the HTTP client's text handling. Oracles: the sanitizers
// (every output goes to a buffer of exactly its room); parsed URI parts keep
// their limits and the path starts with '/'; unescaping what escaping wrote
// gives the bytes back; decoding what encoding wrote gives the bytes back and
// any decode stays within three bytes per four characters; a head's length
// comes from a header line named Content-Length holding just those digits.
#include "tests/fuzz/fuzz_http.h"

#include "runtime/net/cell_http_head.h"
#include "runtime/net/http_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The first input byte modulo 4 sends the remaining bytes to one of four checkers, which call the
// HTTP helpers and hand each expectation to a shared check. A failed expectation goes to the hook
// declared here when it is set, and otherwise to stderr and an abort. The hook may return, so a
// checker then carries on with the values that just failed. Apart from the hook, nothing here is
// kept between inputs.
void (*g_fuzz_http_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_http_fail) {
        g_fuzz_http_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_http oracle failed: %s\n", what);
    std::abort();
}

void uri(std::string_view text)
{
    const http_uri_parts u = http_parse_uri(text);
    check(u.scheme.size() <= HTTP_URI_SCHEME_MAX && u.host.size() <= HTTP_URI_HOST_MAX &&
              u.path.size() <= HTTP_URI_PATH_MAX && u.query.size() <= HTTP_URI_QUERY_MAX &&
              u.fragment.size() <= HTTP_URI_FRAGMENT_MAX && u.user.size() <= HTTP_URI_USER_MAX &&
              u.password.size() <= HTTP_URI_USER_MAX,
          "a URI part beyond its limit");
    check(!u.path.empty() && u.path[0] == '/', "a path that does not start with '/'");
    check(!http_build_uri(u).empty(), "an empty built URI");
}

void unescape(const uint8_t* p, size_t n)
{
    uint64_t len = 0;
    // A null output with no room asks only for the count, which then sizes the buffer exactly, so
    // a longer write is caught by the sanitizers.
    check(http_unescape(p, n, nullptr, 0, &len) == 0 && len <= n, "counting more bytes than the text");
    std::vector<uint8_t> out(len);
    uint64_t len2 = 0;
    check(http_unescape(p, n, out.data(), out.size(), &len2) == 0 && len2 == len, "counting and writing differ");
    const uint64_t esc = http_escaped_size(p, n);
    std::vector<uint8_t> e(esc);
    uint64_t elen = 0;
    check(http_escape(p, n, e.data(), e.size(), &elen) == 0 && elen == esc, "escaping into its exact size");
    std::vector<uint8_t> back(n);
    uint64_t blen = 0;
    // The length is compared before the bytes, so a short result fails without relying on the
    // zeros left in the buffer.
    check(http_unescape(e.data(), e.size(), back.data(), back.size(), &blen) == 0 && blen == n &&
              std::equal(back.begin(), back.end(), p),
          "unescaping an escape gives other bytes");
}

void base64(const uint8_t* p, size_t n)
{
    // Rounds up to whole groups of four characters: n = 5 gives 6 bytes of room, and the second
    // pass offers only 3. The decoder's return value is ignored here because arbitrary text may be
    // refused; only the reported length counts.
    const size_t most = (n + 3) / 4 * 3;
    for (const size_t room : {most, most / 2}) {
        std::vector<uint8_t> out(room);
        uint64_t len = 0;
        http_base64_decode(p, n, out.data(), out.size(), &len);
        check(len <= room, "a decode past its room");
    }
    // One byte more than the encoded size; the reported length must leave it out, and the decode
    // below reads only that length.
    const uint64_t need = http_base64_encoded_size(n) + 1;
    std::vector<uint8_t> text(need);
    uint64_t tlen = 0;
    check(http_base64_encode(p, n, text.data(), text.size(), &tlen) == 0 && tlen + 1 == need, "encoding into its size");
    std::vector<uint8_t> back(n);
    uint64_t blen = 0;
    check(http_base64_decode(text.data(), tlen, back.data(), back.size(), &blen) == 0 && blen == n &&
              std::equal(back.begin(), back.end(), p),
          "decoding an encoding gives other bytes");
}

void head(std::string_view bytes)
{
    const size_t end = http_head_end(bytes);
    // An end of 0 makes the whole input the head.
    const std::string_view h = end ? bytes.substr(0, end) : bytes;
    http_response_head r;
    if (http_parse_response_head(h, &r) != 0 || !r.has_length)
        return;
    bool named = false;
    for (const http_header_line& l : http_head_lines(h)) {
        check(!l.name.empty() && l.name.find(':') == std::string_view::npos, "a header name with ':'");
        std::string lower(l.name);
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "content-length") {
            std::string_view v = l.value;
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                v.remove_suffix(1);
            // Leading zeros go but the last digit stays, so "007" matches a length of 7 and "000"
            // still matches 0.
            while (v.size() > 1 && v.front() == '0')
                v.remove_prefix(1);
            // One matching line is enough when the header is repeated.
            named = named || v == std::to_string(r.length);
        }
    }
    check(named, "a length without its Content-Length line");
}

} // namespace

int fuzz_http_one(const uint8_t* data, size_t size)
{
    // Without a selector byte, size - 1 would wrap around.
    if (size == 0)
        return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    const std::string_view text(reinterpret_cast<const char*>(p), n);
    switch (data[0] % 4) {
    case 0:
        uri(text);
        break;
    case 1:
        unescape(p, n);
        break;
    case 2:
        base64(p, n);
        break;
    default:
        head(text);
        break;
    }
    return 0;
}
