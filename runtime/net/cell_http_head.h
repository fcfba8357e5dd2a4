#pragma once
// The HTTP client's response head on host bytes: the status line, the body
// length and the header lines, for cellHttp and its fuzz target.

#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr uint32_t CELL_HTTP_ERROR_RECV = 0x80710109;

struct http_response_head {
    uint32_t status = 0;
    bool status_line_ok = false;
    bool has_length = false;
    uint64_t length = 0;
};

struct http_header_line {
    std::string_view name;
    std::string_view value;   // without leading spaces and tabs
};

// The offset just past the blank line that ends the head (CR LF CR LF), or 0
// when the bytes hold no complete head.
size_t http_head_end(std::string_view bytes);
// Parses a complete head (status line to blank line): 0, or CELL_HTTP_ERROR_RECV
// for a status line that is not "HTTP/<n>.<n> <n>", a Content-Length line whose
// value is not digits within 64 bits, or two Content-Length lines that disagree.
// Only a line named Content-Length (in any case) gives the length.
uint32_t http_parse_response_head(std::string_view head, http_response_head* out);
// The header lines between the status line and the blank line, in order; a
// trailing CR is dropped, a line without ':' or starting with one is skipped.
std::vector<http_header_line> http_head_lines(std::string_view head);
