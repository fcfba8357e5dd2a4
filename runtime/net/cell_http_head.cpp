// The response head of the HTTP client.
#include "runtime/net/cell_http_head.h"

#include "runtime/host/host_state.h"

// Parses the head of an HTTP response from bytes already received, with no I/O and no state
// between calls. One function finds where the head ends. Another reads the status line, then walks
// the header lines produced by the splitter to settle the body length. A malformed status line or
// an unusable length fails the whole parse, while other odd header lines are skipped.
HOST_STATE_NONE(cell_http_head, "pure parsing");

namespace {

// Reads decimal digits from *at and leaves *at on the first character not consumed. It fails when
// there are none or the value passes 64 bits; *v is untouched on overflow.
bool digits(std::string_view s, size_t* at, uint64_t* v)
{
    const size_t start = *at;
    uint64_t n = 0;
    while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9') {
        const uint64_t d = static_cast<uint64_t>(s[*at] - '0');
        // Tests before multiplying, so n never wraps: with n = 1844674407370955161, a next digit
        // of 5 just fits and 6 is refused.
        if (n > (UINT64_MAX - d) / 10)
            return false;
        n = n * 10 + d;
        ++*at;
    }
    *v = n;
    return *at > start;
}

bool ieq(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trim_end(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Returns the head's size including the blank line, or 0 while it is incomplete; a match gives at
// least 4.
size_t http_head_end(std::string_view bytes)
{
    const size_t at = bytes.find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : at + 4;
}

uint32_t http_parse_response_head(std::string_view head, http_response_head* out)
{
    *out = {};
    // "HTTP/%d.%d %d", as the library has always read it: spaces before the code.
    if (head.substr(0, 5) != "HTTP/")
        return CELL_HTTP_ERROR_RECV;
    size_t at = 5;
    uint64_t major = 0, minor = 0, status = 0;
    if (!digits(head, &at, &major) || at >= head.size() || head[at] != '.')
        return CELL_HTTP_ERROR_RECV;
    ++at;
    if (!digits(head, &at, &minor))
        return CELL_HTTP_ERROR_RECV;
    const size_t before = at;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t'))
        ++at;
    if (at == before || !digits(head, &at, &status) || status > 0xFFFFFFFFu)
        return CELL_HTTP_ERROR_RECV;
    // Stored before the headers are checked, so a bad Content-Length returns an error with the
    // status already filled in.
    out->status = static_cast<uint32_t>(status);
    out->status_line_ok = true;
    for (const http_header_line& h : http_head_lines(head)) {
        if (!ieq(h.name, "content-length"))
            continue;
        const std::string_view v = trim_end(h.value);
        size_t i = 0;
        uint64_t n = 0;
        // The whole value must be digits: "12, 12" stops at the comma and is refused, as is an
        // empty value.
        if (!digits(v, &i, &n) || i != v.size())
            return CELL_HTTP_ERROR_RECV;
        // Repeated lengths pass only if they agree.
        if (out->has_length && out->length != n)
            return CELL_HTTP_ERROR_RECV;
        out->has_length = true;
        out->length = n;
    }
    return 0;
}

std::vector<http_header_line> http_head_lines(std::string_view head)
{
    std::vector<http_header_line> lines;
    size_t at = head.find("\r\n");
    if (at == std::string_view::npos)
        return lines;
    at += 2;
    while (at < head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string_view::npos)
            end = head.size();
        std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;   // the blank line ends the head
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        lines.push_back({line.substr(0, colon), value});
    }
    return lines;
}
