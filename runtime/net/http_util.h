#pragma once
// The HTTP library's URI and encoding helpers on host buffers: URI parsing and
// building, percent-escaping, form encoding and Base64. The guest entries
// (cell_http_util.h) hand these their guest spans; the fuzz targets and the
// benchmarks call them directly. Every size and room is 64 bits wide, so no
// test wraps near 4 GiB.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t CELL_HTTP_UTIL_ERROR_NO_MEMORY = 0x80711001;
inline constexpr uint32_t CELL_HTTP_UTIL_ERROR_NO_BUFFER = 0x80711003;
inline constexpr uint32_t CELL_HTTP_UTIL_ERROR_INVALID_BASE64 = 0x80711004;

// A URI split into its parts, each cut to its limit.
struct http_uri_parts {
    std::string scheme;     // at most 15 characters
    std::string host;       // at most 255
    std::string path;       // at most 1023, "/" when the URI has none
    std::string query;      // without its '?', at most 1023
    std::string fragment;   // without its '#', at most 255
    std::string user;       // at most 63
    std::string password;   // at most 63
    uint32_t port = 0;      // the scheme's default when the URI names none
};

inline constexpr size_t HTTP_URI_SCHEME_MAX = 15;
inline constexpr size_t HTTP_URI_HOST_MAX = 255;
inline constexpr size_t HTTP_URI_PATH_MAX = 1023;
inline constexpr size_t HTTP_URI_QUERY_MAX = 1023;
inline constexpr size_t HTTP_URI_FRAGMENT_MAX = 255;
inline constexpr size_t HTTP_URI_USER_MAX = 63;

// The same parts as views into the parsed text (already cut to their limits);
// the path is empty when the URI has none.
struct http_uri_view {
    std::string_view scheme, host, path, query, fragment, user, password;
    uint32_t port = 0;
};

// Splits the text (up to its first NUL, if any).
http_uri_parts http_parse_uri(std::string_view text);
// The same over a text that holds no NUL (the guest entry's, already cut at it).
http_uri_view http_parse_uri_view(std::string_view text);
// The URI text of the parts: "scheme://[user[:password]@]host[:port]path[?query][#fragment]",
// scheme "http" when empty, the port left out when 0 or the scheme's default,
// path "/" when empty.
std::string http_build_uri(const http_uri_parts& uri);

// The unreserved bytes: digits, letters and "-._~".
bool http_unreserved(uint8_t c);

// Percent-escapes n bytes into out (room bytes): 0 or NO_BUFFER when a byte
// does not fit (what fitted is written). A terminator follows when room is
// left. *len gets the characters written, without the terminator.
uint32_t http_escape(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len);
// The bytes http_escape writes for n bytes (without the terminator).
uint64_t http_escaped_size(const uint8_t* in, uint64_t n);
// Undoes percent-escapes of the n bytes of text; '%' not followed by two hex
// digits inside the text stays. out null only counts. NO_BUFFER when a byte
// does not fit. No terminator. *len gets the bytes produced.
uint32_t http_unescape(const uint8_t* text, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len);
// name=value, each escaped as http_escape does, a terminator when room is left.
uint32_t http_form_encode(std::string_view name, std::string_view value, uint8_t* out, uint64_t room,
                          uint64_t* len);

// 4 x ceil(n / 3), in 64 bits.
inline uint64_t http_base64_encoded_size(uint64_t n)
{
    return (n / 3 + (n % 3 != 0)) * 4;
}
// RFC 4648 Base64 with '=' padding; NO_BUFFER (nothing written) unless the
// text and its terminator fit. *len gets the text's length.
uint32_t http_base64_encode(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len);
// Decodes n characters in groups of four; a character outside the alphabet
// ('=' too) counts as missing. INVALID_BASE64 when a group's first two are not
// both valid, NO_BUFFER when a group starts with the output full; bytes of the
// last group that do not fit are dropped. *len gets the bytes written.
uint32_t http_base64_decode(const uint8_t* text, uint64_t n, uint8_t* out, uint64_t room, uint64_t* len);
