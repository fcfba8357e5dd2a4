/*
 * Builds a line in a fixed buffer: text, digits, hex and dec all append through ch, which alone
 * checks the capacity, and write sends the first n_ bytes.
 */
#include "runtime/host/host_raw_line.h"

#include "runtime/host/host_console.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

host_raw_line& host_raw_line::ch(char c)
{
    // The last byte stays free for a newline that ends a cut line.
    if (n_ + 1 < CAPACITY || (c == '\n' && n_ < CAPACITY))
        buf_[n_++] = c;
    return *this;
}

host_raw_line& host_raw_line::text(const char* s)
{
    if (!s)
        return *this;
    for (; *s; ++s)
        ch(*s);
    return *this;
}

host_raw_line& host_raw_line::digits(const char* d, uint32_t count)
{
    // Digits arrive lowest first, so they are appended backwards: 0x1F comes in as F, 1 and goes
    // out as 1F.
    for (uint32_t i = count; i > 0; --i)
        ch(d[i - 1]);
    return *this;
}

host_raw_line& host_raw_line::hex(uint64_t v, uint32_t width)
{
    char d[16];
    uint32_t count = 0;
    // Testing after the first digit makes zero print as 0.
    do {
        d[count++] = kHexDigits[v & 15];
        v >>= 4;
    } while (v && count < 16);
    for (uint32_t i = count; i < width; ++i)
        ch('0');
    return digits(d, count);
}

host_raw_line& host_raw_line::dec(uint64_t v, uint32_t width)
{
    // The largest 64-bit value has 20 decimal digits.
    char d[20];
    uint32_t count = 0;
    do {
        d[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && count < 20);
    digits(d, count);
    for (uint32_t i = count; i < width; ++i)
        ch(' ');
    return *this;
}

int64_t host_raw_line::write(int stream) const
{
    return host_raw_write(stream, buf_, n_);
}
