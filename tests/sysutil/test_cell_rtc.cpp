// cellRtc: the calendar against the host's own over the years both cover and
// by hand beyond them, month and year arithmetic at month ends, the RFC texts,
// the local-time conversions under real zone rules, and the guest pointer rule.
#include "runtime/sysutil/cell_rtc.h"

#include "tests/kit/firmware_imports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

namespace {

// The error code arrives sign-extended in the 64-bit r3, and the tests compare the whole register,
// so an answer with a clear upper half would not match.
constexpr uint64_t kNull = 0xFFFFFFFF80010002ull;
// Ticks in, ticks out, date records and texts, 0x100 apart. A date record takes 16 bytes, so a
// second one fits at kRecord + 0x40 without touching kText.
constexpr uint32_t kIn = 0x00A00000, kOut = 0x00A00100, kRecord = 0x00A00200, kText = 0x00A00300;

// The two date helpers go straight at vm_base, so they rely on the poke in SetUp having run first.
class CellRtc : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        poke_be64(kIn, 0);   // commits the page the records live in
    }
    // Guest layout of a date: six big-endian 16-bit fields at offsets 0 to 10, then the 32-bit
    // microsecond at 12. The year 2000 is 0x07D0 and is stored as 07, D0, whatever the host's byte
    // order.
    static void put_datetime(uint32_t ea, const rtc_datetime& dt)
    {
        const uint16_t f[6] = {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second};
        for (int i = 0; i < 6; ++i) {
            vm_base[ea + 2 * i] = static_cast<uint8_t>(f[i] >> 8);
            vm_base[ea + 2 * i + 1] = static_cast<uint8_t>(f[i]);
        }
        poke_be32(ea + 12, dt.microsecond);
    }
    // Inverse of put_datetime; the two must agree on the offsets. Each byte pair is joined high
    // byte first.
    static rtc_datetime get_datetime(uint32_t ea)
    {
        auto u16 = [&](uint32_t o) { return static_cast<uint16_t>(vm_base[ea + o] << 8 | vm_base[ea + o + 1]); };
        return {u16(0), u16(2), u16(4), u16(6), u16(8), u16(10), peek_be32(ea + 12)};
    }
    static std::string text_at(uint32_t ea) { return reinterpret_cast<const char*>(vm_base + ea); }
};

// Comparing raw bytes works because six 16-bit fields followed by a 32-bit one leave no padding. A
// new field that brings padding in would need a comparison field by field.
bool same(const rtc_datetime& a, const rtc_datetime& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string show(const rtc_datetime& d)
{
    char b[64];
    // The width in %04u is a minimum, so year 65535 prints five digits; that text has 27
    // characters, well inside the buffer.
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%06u", d.year, d.month, d.day, d.hour, d.minute,
        d.second, d.microsecond);
    return b;
}

// Round trips through the guest calls, at the calendar's edges and beyond the
// host's range; each tick is also checked against its day count by hand.
TEST_F(CellRtc, DatesAndTicksRoundTripAcrossTheWholeYearRange)
{
    // 2000-02-29 is day 11016 after 1970: 30 x 365 + 7 leap days = 10957 up to New Year 2000, then
    // 31 + 28. For 65535 the sum gives 23,936,166 days; day 0 is the first day of year 1, so the
    // last one carries the number below it.
    const struct {
        rtc_datetime dt;
        uint64_t tick;
    } cases[] = {
        {{1, 1, 1, 0, 0, 0, 0}, 0},
        {{1969, 12, 31, 23, 59, 59, 999999}, kRtcUnixEpochTick - 1},
        {{1970, 1, 1, 0, 0, 0, 0}, kRtcUnixEpochTick},
        {{2000, 2, 29, 12, 0, 0, 1}, kRtcUnixEpochTick + (11016ull * 86400 + 43200) * 1000000 + 1},
        {{2038, 1, 19, 3, 14, 8, 0}, kRtcUnixEpochTick + 2147483648ull * 1000000},
        {{9999, 12, 31, 23, 59, 59, 999999}, (3652059ull * 86400) * 1000000 - 1},
        // 65535-12-31 is day 23,936,165 (days of 65535 years: 65535 x 365 + 16383 - 655 + 163).
        {{65535, 12, 31, 0, 0, 0, 0}, 23936165ull * 86400 * 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.dt));
        put_datetime(kRecord, c.dt);
        EXPECT_EQ(call_r3("cellRtcGetTick", {kRecord, kOut}), 0u);
        EXPECT_EQ(peek_be64(kOut), c.tick);
        poke_be64(kIn, c.tick);
        // The result goes to a second record, so a call that wrote nothing could not pass on the
        // fields put_datetime left in the first.
        EXPECT_EQ(call_r3("cellRtcSetTick", {kRecord + 0x40, kIn}), 0u);
        EXPECT_TRUE(same(get_datetime(kRecord + 0x40), c.dt)) << show(get_datetime(kRecord + 0x40));
    }
}

TEST_F(CellRtc, TicksAgreeWithTheHostCalendarFrom1970To3000)
{
    // The fixed seed repeats the same instants on each run, so a failure can be reproduced. The
    // checks are ASSERTs to stop at the first mismatch instead of reporting up to 20000 of them.
    std::mt19937_64 rng(20261228);
    const int64_t last = 32503680000;   // 3000-01-01
    for (int i = 0; i < 20000; ++i) {
        const time_t t = static_cast<time_t>(rng() % static_cast<uint64_t>(last));
        struct tm g {};
        ASSERT_TRUE(gmtime_r(&t, &g));
        const uint32_t us = static_cast<uint32_t>(rng() % 1000000);
        const uint64_t tick = kRtcUnixEpochTick + static_cast<uint64_t>(t) * 1000000 + us;
        const rtc_datetime dt = rtc_datetime_from_tick(tick);
        // struct tm counts years from 1900 and months from 0, but days of the month from 1.
        ASSERT_EQ(dt.year, g.tm_year + 1900) << t;
        ASSERT_EQ(dt.month, g.tm_mon + 1) << t;
        ASSERT_EQ(dt.day, g.tm_mday) << t;
        ASSERT_EQ(dt.hour * 3600 + dt.minute * 60 + dt.second, g.tm_hour * 3600 + g.tm_min * 60 + g.tm_sec) << t;
        ASSERT_EQ(dt.microsecond, us);
        ASSERT_EQ(rtc_tick_from_datetime(dt), tick);
    }
}

// Fields out of range carry over as timegm does.
TEST_F(CellRtc, GetTickNormalisesFieldsAsTimegmDoes)
{
    // The fourth row carries through each field: June 31 is 1 July, 25 hours make 2 July 01:00, 61
    // minutes 02:01 and 61 seconds 02:02:01. Day 400 of February 2023 lies 399 days after the 1st,
    // on 6 March 2024.
    const rtc_datetime cases[] = {
        {2023, 13, 1, 0, 0, 0, 0},   // January 2024
        {2024, 3, 0, 0, 0, 0, 0},    // February 29
        {2023, 0, 15, 0, 0, 0, 0},   // December 2022
        {2023, 6, 31, 25, 61, 61, 0},
        {2023, 2, 400, 0, 0, 0, 0},
    };
    for (const rtc_datetime& dt : cases) {
        struct tm t {};
        t.tm_year = dt.year - 1900;
        t.tm_mon = dt.month - 1;
        t.tm_mday = dt.day;
        t.tm_hour = dt.hour;
        t.tm_min = dt.minute;
        t.tm_sec = dt.second;
        const uint64_t expected = kRtcUnixEpochTick + static_cast<uint64_t>(timegm(&t)) * 1000000;
        EXPECT_EQ(rtc_tick_from_datetime(dt), expected) << show(dt);
    }
}

TEST_F(CellRtc, MonthAndYearArithmeticKeepsTheDayInsideTheMonth)
{
    struct ymd {
        uint16_t year, month, day;
    };
    // Both sides get the same time of day, so comparing whole ticks also shows that month and year
    // steps leave the time and the microsecond alone.
    auto tick = [](ymd d) { return rtc_tick_from_datetime({d.year, d.month, d.day, 7, 8, 9, 10}); };
    auto text = [](ymd d) { return show({d.year, d.month, d.day, 0, 0, 0, 0}); };
    // The day is cut to the target month's length and not carried into the next: 31 January 2021
    // plus one month is 28 February, not 3 March. 29 February 2020 plus four years keeps its day
    // because 2024 is a leap year too.
    const struct {
        const char* call;
        ymd from;
        int32_t count;
        ymd to;
    } cases[] = {
        {"cellRtcTickAddMonths", {2021, 1, 31}, 1, {2021, 2, 28}},
        {"cellRtcTickAddMonths", {2020, 1, 31}, 1, {2020, 2, 29}},
        {"cellRtcTickAddMonths", {2021, 3, 15}, -3, {2020, 12, 15}},
        {"cellRtcTickAddMonths", {1, 2, 10}, -5, {1, 1, 10}},   // clamped at the first month
        {"cellRtcTickAddMonths", {2021, 12, 31}, 2, {2022, 2, 28}},
        {"cellRtcTickAddYears", {2020, 2, 29}, 1, {2021, 2, 28}},
        {"cellRtcTickAddYears", {2020, 2, 29}, 4, {2024, 2, 29}},
        {"cellRtcTickAddYears", {2020, 2, 29}, -20, {2000, 2, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + text(c.from) + " by " + std::to_string(c.count));
        poke_be64(kIn, tick(c.from));
        // A negative count is passed zero-extended, -3 as 0xFFFFFFFD, so the call has to take the
        // low word as signed.
        EXPECT_EQ(call_r3(c.call, {kOut, kIn, static_cast<uint32_t>(c.count)}), 0u);
        EXPECT_EQ(peek_be64(kOut), tick(c.to)) << show(rtc_datetime_from_tick(peek_be64(kOut)));
    }
}

// Counts are signed 32-bit (64-bit for seconds and microseconds), products
// wrap modulo 2^64 instead of overflowing.
TEST_F(CellRtc, TickAdditionsWrapInsteadOfOverflowing)
{
    const uint64_t start = kRtcUnixEpochTick;
    // 0xFFFFFFFF is -1 day and 0xFFFFFFFE is -2 hours. 0x7FFFFFFF days are about 1.86 x 10^20
    // microseconds, past 2^64, and the expected value wraps in the same unsigned arithmetic. 2^63
    // seconds times 1000000 is a multiple of 2^64, so that tick comes back unchanged.
    const struct {
        const char* call;
        uint64_t count;
        uint64_t expected;
    } cases[] = {
        {"cellRtcTickAddDays", 0xFFFFFFFFu, start - 86400000000ull},
        {"cellRtcTickAddDays", 0x7FFFFFFFu, start + 0x7FFFFFFFull * 86400000000ull},
        {"cellRtcTickAddHours", 0xFFFFFFFEu, start - 2 * 3600000000ull},
        {"cellRtcTickAddMinutes", 90, start + 90 * 60000000ull},
        {"cellRtcTickAddSeconds", 0x8000000000000000ull, start + 0x8000000000000000ull * 1000000},
        {"cellRtcTickAddMicroseconds", 0xFFFFFFFFFFFFFFFFull, start - 1},
        {"cellRtcTickAddMicroseconds", 0x7FFFFFFFFFFFFFFFull, start + 0x7FFFFFFFFFFFFFFFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        poke_be64(kIn, start);
        EXPECT_EQ(call_r3(c.call, {kOut, kIn, c.count}), 0u);
        EXPECT_EQ(peek_be64(kOut), c.expected);
    }
    // A date before year 1 wraps the same way.
    EXPECT_EQ(rtc_tick_from_datetime({0, 12, 31, 0, 0, 0, 0}), 0 - 86400000000ull);
}

TEST_F(CellRtc, TimeTAndCalendarQuestions)
{
    EXPECT_EQ(call_r3("cellRtcSetTime_t", {kOut, 0}), 0u);
    // Written out instead of using kRtcUnixEpochTick, which pins the constant other tests build
    // on: 719162 days x 86400 x 1000000.
    EXPECT_EQ(peek_be64(kOut), 62135596800000000ull);
    // 1234.567891 seconds after the epoch: the fraction is dropped, since rounding would give
    // 1235.
    poke_be64(kIn, 62135596800000000ull + 1234567891);
    EXPECT_EQ(call_r3("cellRtcGetTime_t", {kIn, kOut}), 0u);
    EXPECT_EQ(peek_be64(kOut), 1234u);

    // Weekdays count from 0 for Sunday, so Saturday 1 January 2000 gives 6. 1900 is divisible by
    // 100 but not by 400 and has no leap day. A month outside 1 to 12 answers 0 days, not an error
    // code.
    const struct {
        const char* call;
        std::initializer_list<uint64_t> args;
        uint64_t r3;
    } cases[] = {
        {"cellRtcGetDaysInMonth", {1900, 2}, 28},
        {"cellRtcGetDaysInMonth", {2000, 2}, 29},
        {"cellRtcGetDaysInMonth", {2023, 13}, 0},
        {"cellRtcGetDaysInMonth", {2023, 0}, 0},
        {"cellRtcGetDayOfWeek", {2000, 1, 1}, 6},
        {"cellRtcGetDayOfWeek", {1970, 1, 1}, 4},
        {"cellRtcGetDayOfWeek", {2026, 12, 28}, 1},
        {"cellRtcGetDayOfWeek", {1, 1, 1}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_r3(c.call, c.args), c.r3) << c.call;
}

TEST_F(CellRtc, RfcTextsOfTheSameInstant)
{
    const uint64_t tick = rtc_tick_from_datetime({2010, 6, 15, 8, 30, 0, 0});
    poke_be64(kIn, tick);
    // The zone is in minutes east of UTC and moves the printed time as well as the suffix: 08:30
    // at -90 reads 07:00 -0130, and -720 falls back to the evening of 14 June.
    const struct {
        const char* call;
        int32_t zone;
        const char* text;
    } cases[] = {
        {"cellRtcFormatRfc2822", -90, "Tue, 15 Jun 2010 07:00:00 -0130"},
        {"cellRtcFormatRfc2822", 0, "Tue, 15 Jun 2010 08:30:00 +0000"},
        {"cellRtcFormatRfc2822", 840, "Tue, 15 Jun 2010 22:30:00 +1400"},
        {"cellRtcFormatRfc3339", 0, "2010-06-15T08:30:00Z"},
        {"cellRtcFormatRfc3339", 60, "2010-06-15T09:30:00+01:00"},
        {"cellRtcFormatRfc3339", -720, "2010-06-14T20:30:00-12:00"},
    };
    for (const auto& c : cases) {
        // The filler makes an overrun visible: a 31-character RFC 2822 text has its zero at index
        // 31, and index 32 must still hold 0x55.
        std::memset(vm_base + kText, 0x55, 64);
        EXPECT_EQ(call_r3(c.call, {kText, kIn, static_cast<uint32_t>(c.zone)}), 0u);
        EXPECT_EQ(text_at(kText), c.text);
        EXPECT_EQ(vm_base[kText + std::strlen(c.text) + 1], 0x55) << "nothing written past the zero";
    }
    // Every zone from -12:00 to +14:00 against the host's own breakdown.
    for (int32_t zone = -720; zone <= 840; zone += 15) {
        // Moving the instant by the zone and breaking it down as UTC gives the zone's local fields
        // without touching TZ.
        const time_t t = static_cast<time_t>(tick / 1000000 - 62135596800) + zone * 60;
        struct tm g {};
        gmtime_r(&t, &g);
        char expected[64];
        // The sign is printed apart from the digits; dividing -90 itself would give -1 and -30
        // instead of 01 and 30.
        const int az = zone < 0 ? -zone : zone;
        std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S", &g);
        std::snprintf(expected + std::strlen(expected), 16, " %c%02d%02d", zone < 0 ? '-' : '+', az / 60, az % 60);
        char out[kRtcRfcTextBytes];
        rtc_format_rfc2822(out, tick, zone);
        EXPECT_STREQ(out, expected) << zone;
    }
}

// The conversions use the zone in effect now, summer time included, as every
// other road of the runtime reports it.
TEST_F(CellRtc, LocalConversionsUseTheZoneInEffectNow)
{
    const char* saved = std::getenv("TZ");
    // A later setenv may invalidate the pointer getenv returned, so the text is copied; after the
    // loop the pointer only tells whether TZ was set.
    const std::string keep = saved ? saved : "";
    // POSIX zone texts count west as positive: CET-1 is one hour ahead of UTC, NST3:30 three and a
    // half hours behind.
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3", "NST3:30", "<-0930>9:30"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        const time_t now = time(nullptr);
        struct tm lt {};
        localtime_r(&now, &lt);
        // This is today's offset, applied below to a January date. Run in July under the CET rule
        // it is 7200 seconds, although that January day itself had 3600.
        const int64_t offset_us = static_cast<int64_t>(lt.tm_gmtoff) * 1000000;
        const uint64_t utc = rtc_tick_from_datetime({2020, 1, 1, 12, 0, 0, 0});
        poke_be64(kIn, utc);
        EXPECT_EQ(call_r3("cellRtcConvertUtcToLocalTime", {kIn, kOut}), 0u);
        // A negative offset becomes a huge unsigned number, and the wrapping addition then
        // subtracts it.
        EXPECT_EQ(peek_be64(kOut), utc + static_cast<uint64_t>(offset_us));
        EXPECT_EQ(call_r3("cellRtcConvertLocalTimeToUtc", {kOut, kIn + 8}), 0u);
        EXPECT_EQ(peek_be64(kIn + 8), utc);
    }
    // The loop holds EXPECT checks, which do not leave the test, so a mismatch still reaches this
    // restore.
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(CellRtc, CurrentTimeIsTheCalendarAtMillisecondResolution)
{
    // One second of slack below the time just read; the upper limit further down is therefore two
    // seconds after it.
    const uint64_t before = (static_cast<uint64_t>(time(nullptr)) - 1) * 1000000 + kRtcUnixEpochTick;
    EXPECT_EQ(call_r3("cellRtcGetCurrentTick", {kOut}), 0u);
    const uint64_t now = peek_be64(kOut);
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 3 * 1000000);
    EXPECT_EQ(now % 1000, 0u);
    EXPECT_EQ(call_r3("cellRtcGetCurrentClockUtc", {kRecord}), 0u);
    const uint64_t clock = rtc_tick_from_datetime(get_datetime(kRecord));
    EXPECT_GE(clock, now);
    EXPECT_EQ(call_r3("cellRtcGetCurrentClock", {kRecord, static_cast<uint32_t>(-90)}), 0u);
    const uint64_t west = rtc_tick_from_datetime(get_datetime(kRecord));
    // Adding the 90 minutes back gives UTC again. This clock was read after the UTC one, so it may
    // be equal or later, by at most a second.
    EXPECT_LE(west + 90ull * 60 * 1000000, clock + 1000000);
    EXPECT_GE(west + 90ull * 60 * 1000000, clock);
}

// Guest entry points read only the low 32 bits of an address (a stack address
// arrives sign-extended); null answers 0x80010002, a range leaving the guest
// space 0x80010602.
TEST_F(CellRtc, PointerRule)
{
    const uint32_t stack = 0xD0010000;
    poke_be64(stack, 0);
    EXPECT_EQ(call_r3("cellRtcSetTime_t", {0xFFFFFFFF00000000ull | stack, 1}), 0u);
    EXPECT_EQ(peek_be64(stack), kRtcUnixEpochTick + 1000000) << "the guest word, in guest byte order";

    // At 0xFFFFFFF9 an 8-byte tick ends one byte past 4 GiB. At 0xFFFFFFF8 a tick would just fit,
    // but the 16-byte date record does not.
    const struct {
        const char* call;
        std::initializer_list<uint64_t> args;
        uint64_t r3;
    } cases[] = {
        {"cellRtcGetCurrentTick", {0}, kNull},
        {"cellRtcGetTick", {0, kOut}, kNull},
        {"cellRtcGetTick", {kRecord, 0}, kNull},
        {"cellRtcSetTick", {0, kIn}, kNull},
        {"cellRtcTickAddDays", {kOut, 0, 1}, kNull},
        {"cellRtcFormatRfc3339", {0, kIn, 0}, kNull},
        {"cellRtcGetCurrentClockUtc", {0}, kNull},
        {"cellRtcGetCurrentTick", {0xFFFFFFF9u}, 0xFFFFFFFF80010602ull},
        {"cellRtcGetTick", {0xFFFFFFF8u, kOut}, 0xFFFFFFFF80010602ull},   // a record running past 4 GiB
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_r3(c.call, c.args), c.r3) << c.call;
}

} // namespace
