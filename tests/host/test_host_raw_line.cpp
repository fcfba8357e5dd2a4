// The signal-safe line: text, characters, hexadecimal and decimal numbers with
// their padding, a line cut at its capacity that still ends with its newline,
// and its one raw write.
#include "runtime/host/host_console.h"
#include "runtime/host/host_raw_line.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the string from the pointer and the size, so the comparison covers exactly the bytes the
// line holds.
std::string of(const host_raw_line& l)
{
    return std::string(l.data(), l.size());
}

TEST(HostRawLine, NumbersAndTheirPadding)
{
    // The width is a minimum and never cuts digits: 0x1234 at width 2 stays "1234". Hexadecimal
    // pads with zeros on the left, decimal with spaces on the right, and null text adds nothing.
    const struct {
        host_raw_line line;
        const char* text;
    } cases[] = {
        {host_raw_line().hex(0), "0"},
        {host_raw_line().hex(0, 8), "00000000"},
        {host_raw_line().hex(0xABCDEF12u, 8), "ABCDEF12"},
        {host_raw_line().hex(0x1234, 2), "1234"},
        {host_raw_line().hex(~0ull), "FFFFFFFFFFFFFFFF"},
        {host_raw_line().dec(0), "0"},
        {host_raw_line().dec(7, 2), "7 "},
        {host_raw_line().dec(24, 2), "24"},
        {host_raw_line().dec(~0ull), "18446744073709551615"},
        {host_raw_line().text("r").dec(8, 2).ch(':').text(nullptr), "r8 :"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(of(c.line), c.text);
}

TEST(HostRawLine, ACutLineStillEndsWithItsNewline)
{
    host_raw_line l;
    for (uint32_t i = 0; i < host_raw_line::CAPACITY + 10; ++i)
        l.ch('x');
    // The last byte is held back for a newline. The hex digits that follow are dropped, the first
    // newline takes that byte, and the second finds no room.
    EXPECT_EQ(l.size(), host_raw_line::CAPACITY - 1);
    l.hex(0xFF).text("\n");
    EXPECT_EQ(l.size(), host_raw_line::CAPACITY);
    EXPECT_EQ(of(l), std::string(host_raw_line::CAPACITY - 1, 'x') + "\n");
    l.text("\n");
    EXPECT_EQ(l.size(), host_raw_line::CAPACITY) << "nothing past the capacity";
}

TEST(HostRawLine, IsWrittenInOneRawWrite)
{
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
                                // Nine bytes: four of "[T] ", four digits and the newline.
                                EXPECT_EQ(host_raw_line().text("[T] ").hex(0x2A, 4).text("\n").write(HOST_STDERR), 9);
                            }).err;
    EXPECT_EQ(err, "[T] 002A\n");
}

} // namespace
