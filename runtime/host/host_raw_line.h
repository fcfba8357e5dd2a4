#pragma once
// One line of text built where the C streams, the locale and allocation are off
// limits (inside a signal handler): a fixed buffer on the caller's stack,
// appended to piece by piece, and one raw write. What does not fit is dropped;
// the line's last byte is kept for its newline, so a cut line still ends one.
// Async-signal-safe.
//
//   host_raw_line l;
//   l.text("[GUARD] CLEARED 0x").hex(ea, 8).text(": 0x").hex(pre, 8).text(" -> 0\n").write(HOST_STDERR);

#include <cstdint>

class host_raw_line {
public:
    static constexpr uint32_t CAPACITY = 512;

    host_raw_line& text(const char* s);
    host_raw_line& ch(char c);
    // Upper-case hexadecimal, zero-padded to at least `width` digits.
    host_raw_line& hex(uint64_t v, uint32_t width = 0);
    // Decimal, space-padded on the right to at least `width` characters.
    host_raw_line& dec(uint64_t v, uint32_t width = 0);

    const char* data() const { return buf_; }
    uint32_t size() const { return n_; }
    // host_raw_write of the line: the bytes written, or -1.
    int64_t write(int stream) const;

private:
    host_raw_line& digits(const char* d, uint32_t count);
    char buf_[CAPACITY];
    uint32_t n_ = 0;
};
