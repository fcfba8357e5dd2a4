// cellRtc: ticks, dates and the two RFC texts. The calendar is our own day
// arithmetic (proleptic Gregorian over every year a tick or a record can hold),
// so no conversion depends on the host C library's range.
#include "runtime/sysutil/cell_rtc.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_timezone.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <initializer_list>

// Turns ticks in guest memory into dates, Unix times and RFC texts and back, and answers for the
// current time. The pure conversions run on signed seconds since 0001-01-01: break_seconds splits
// a count into date and time through civil_from_days, and rtc_tick_from_datetime goes the other
// way through days_from_civil. The guest handlers wrap these in one fixed order: take the low
// words of the registers, check the pointers, load the input, convert, store the result and answer
// 0. No state is kept between calls; what varies comes from the host clock and the host time zone.
HOST_STATE_NONE(cell_rtc, "pure conversions over the host clock and zone");

namespace {

constexpr uint64_t kUsPerSecond = 1000000;
// 86,400,000,000 does not fit in 32 bits, so the product has to be formed in uint64_t.
constexpr uint64_t kUsPerDay = 86400 * kUsPerSecond;
constexpr int64_t kDaysTo1970 = 719162;   // days from 0001-01-01 to 1970-01-01

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1..12).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end. 2000-02-29 becomes year 1999, month index 11.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is moved down by 399 first to get the
    // floor: year -1 gives era -1 and yoe 399, which keeps yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // (153 * index + 2) / 5 is the number of days before a month counted from March: 0 for March,
    // 31 for April, 61 for May, 337 for February.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2000-02-29 this is 4 * 146097 + 146096 - 719468 = 11016.
    return era * 146097 + doe - 719468;
}

struct civil {
    int64_t year;
    uint32_t month, day;
};

// The inverse of days_from_civil.
constexpr civil civil_from_days(int64_t z)
{
    z += 719468;
    // The same floor as in days_from_civil, here over the days of an era, so doe stays in
    // 0..146096 for days before year 0 too.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections remove the leap days counted so far, so that dividing by 365 cannot run one
    // year ahead. For doe 146096, the last day of an era, (146096 - 100 + 4 - 1) / 365 gives 399;
    // without the last term it would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const uint32_t d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    const uint32_t m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted in the year before, so the year is raised again for them.
    // Day 11016 ends as era 4, yoe 399, month 2, hence 2000-02-29.
    return {era * 400 + yoe + (m <= 2), m, d};
}

static_assert(days_from_civil(1970, 1, 1) == 0 && days_from_civil(1, 1, 1) == -kDaysTo1970);
// Day 11016 is 2000-02-29, the last day of an era, where a slip in the year estimate would show
// first.
static_assert(civil_from_days(-kDaysTo1970).year == 1 && civil_from_days(11016).month == 2);

constexpr bool is_leap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month must be 1..12, as it indexes the table directly. rtc_days_in_month tests it
// beforehand, and rtc_add_months forms it from a remainder.
uint32_t month_length(int64_t y, uint32_t m)
{
    return m == 2 && is_leap(y) ? 29 : kMonthDays[m - 1];
}

// Seconds since 0001-01-01 of a tick, and the broken-down UTC date of a second
// count that may be negative (a zone west of UTC at the very first second).
struct broken {
    int64_t year;
    uint32_t month, day, hour, minute, second, weekday;
};

// Accepts a negative count, which a zone west of UTC can produce near tick 0. The year stays 64
// bits wide here, so the RFC texts show years that rtc_datetime has to cut.
broken break_seconds(int64_t s)
{
    int64_t days = s / 86400, rem = s % 86400;
    // A negative remainder is moved into the day before. For -3600, days 0 and rem -3600 become
    // day -1 and 82800, which is 23:00 on 0000-12-31.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    const int64_t unix_days = days - kDaysTo1970;
    const civil c = civil_from_days(unix_days);
    broken b{};
    b.year = c.year;
    b.month = c.month;
    b.day = c.day;
    b.hour = static_cast<uint32_t>(rem / 3600);
    b.minute = static_cast<uint32_t>(rem / 60 % 60);
    b.second = static_cast<uint32_t>(rem % 60);
    // The second +7 and % 7 lift the negative remainder of a day before 1970 into 0..6, the range
    // that indexes kWeekdays.
    b.weekday = static_cast<uint32_t>(((unix_days + 4) % 7 + 7) % 7);   // 1970-01-01 was a Thursday
    return b;
}

rtc_datetime datetime_of_seconds(int64_t s, uint32_t microsecond)
{
    const broken b = break_seconds(s);
    return {static_cast<uint16_t>(b.year), static_cast<uint16_t>(b.month), static_cast<uint16_t>(b.day),
        static_cast<uint16_t>(b.hour), static_cast<uint16_t>(b.minute), static_cast<uint16_t>(b.second),
        microsecond};
}

// --- guest records -----------------------------------------------------------

bool read_tick(uint32_t ea, uint64_t* out)
{
    // The span is tested before the load. Handlers ignore the result because check has already
    // passed the same 8 bytes.
    if (!vm_span(ea, 8))
        return false;
    *out = vm_checked_load64(ea);
    return true;
}

bool read_datetime(uint32_t ea, rtc_datetime* out)
{
    const uint8_t* p = vm_span(ea, kRtcDateTimeBytes);
    if (!p)
        return false;
    *out = {vm_be16_at(p), vm_be16_at(p + 2), vm_be16_at(p + 4), vm_be16_at(p + 6), vm_be16_at(p + 8),
        vm_be16_at(p + 10), vm_be32_at(p + 12)};
    return true;
}

bool write_datetime(uint32_t ea, const rtc_datetime& dt)
{
    // The record is built big-endian in a host buffer and stored in one call, so the guest layout
    // does not depend on the host's byte order or on the padding of rtc_datetime.
    uint8_t b[kRtcDateTimeBytes];
    const uint16_t f[6] = {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second};
    for (int i = 0; i < 6; ++i) {
        b[2 * i] = static_cast<uint8_t>(f[i] >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(f[i]);
    }
    vm_put_be32(b + 12, dt.microsecond);
    return vm_rt_checked_store_bytes(ea, b, sizeof b);
}

uint64_t answer(uint32_t code)
{
    // The cast to int32_t makes a code such as 0x80010602 negative before it is widened to the
    // 64-bit result register.
    return hle_sext(static_cast<int32_t>(code));
}

// Checks every pointer of a call (write pointers last) and answers the first refusal.
struct pointer {
    uint32_t ea, bytes;
    bool write;
};

uint32_t check(std::initializer_list<pointer> ps)
{
    // The order of the list decides the answer when several pointers are bad: the first refusal
    // wins, and nothing has been read or written by then.
    for (const pointer& p : ps)
        if (const uint32_t code = rtc_guest_pointer_check(p.ea, p.bytes, p.write))
            return code;
    return 0;
}

// out <- f(in) for the calls of the shape (tick out, tick in, ...).
template <typename F>
uint64_t tick_to_tick(uint64_t r3, uint64_t r4, F f)
{
    // The output comes first in the registers. The input is loaded in full before the store, so
    // both may name the same address.
    const uint32_t out = lo32(r3), in = lo32(r4);
    if (const uint32_t code = check({{in, 8, false}, {out, 8, true}}))
        return answer(code);
    uint64_t tick = 0;
    read_tick(in, &tick);
    vm_rt_checked64(out, f(tick));
    return 0;
}

uint64_t current_calendar_ms()
{
    return lv2_time_calendar_ns() / 1000000;
}

uint64_t store_current_clock(uint32_t out, int64_t offset_seconds)
{
    if (const uint32_t code = check({{out, kRtcDateTimeBytes, true}}))
        return answer(code);
    const uint64_t ms = current_calendar_ms();
    // The offset is added to whole seconds, leaving the fraction alone. With ms = 1500 and offset
    // 0, s is 62135596801 and the microsecond field 500000.
    const int64_t s = static_cast<int64_t>(ms / 1000) + static_cast<int64_t>(kRtcUnixEpochTick / kUsPerSecond) +
        offset_seconds;
    write_datetime(out, datetime_of_seconds(s, static_cast<uint32_t>(ms % 1000) * 1000));
    return 0;
}

template <uint32_t (*Format)(char (&)[kRtcRfcTextBytes], uint64_t, int32_t)>
uint64_t format_rfc(uint64_t r3, uint64_t r4, uint64_t r5)
{
    const uint32_t out = lo32(r3), in = lo32(r4);
    // The full 33 bytes must lie in guest space even when the text is shorter.
    if (const uint32_t code = check({{in, 8, false}, {out, kRtcRfcTextBytes, true}}))
        return answer(code);
    uint64_t tick = 0;
    read_tick(in, &tick);
    char text[kRtcRfcTextBytes];
    const uint32_t n = Format(text, tick, static_cast<int32_t>(r5));
    // Stores the text and its zero, not the rest of the buffer. text_length holds n to 32 at most,
    // so n + 1 stays within text.
    vm_rt_checked_store_bytes(out, text, n + 1);
    return 0;
}

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
    "Dec"};

// The instant of the RFC texts: whole seconds since 0001-01-01 plus the zone.
broken zoned(uint64_t tick, int32_t zone_minutes)
{
    // Dividing the tick first brings the count below 2^45, so the cast to signed and the zone
    // cannot overflow.
    return break_seconds(static_cast<int64_t>(tick / kUsPerSecond) + static_cast<int64_t>(zone_minutes) * 60);
}

uint32_t text_length(int n)
{
    // snprintf answers the length it wanted, not what it wrote. A wanted 40 is reported as 32, the
    // characters that fit before the zero.
    return n < 0 ? 0 : (n >= static_cast<int>(kRtcRfcTextBytes) ? kRtcRfcTextBytes - 1 : static_cast<uint32_t>(n));
}

} // namespace

// --- conversions ---------------------------------------------------------------

uint64_t rtc_tick_from_datetime(const rtc_datetime& dt)
{
    // Months carried into years (a month of 0 is December of the year before),
    // then days, hours, minutes and seconds added as counts, as timegm does.
    const int64_t months = static_cast<int64_t>(dt.year) * 12 + static_cast<int64_t>(dt.month) - 1;
    // Both fields are unsigned, so months is -1 at the lowest, for year 0 and month 0. That case
    // is turned into December of year -1 below.
    int64_t y = months / 12, m0 = months % 12;
    if (m0 < 0) {
        m0 += 12;
        --y;
    }
    // The date is taken at day 1 and the day field is added as a count, which lets any 16-bit day
    // carry over: day 0 of March 2024 gives 29 February.
    const int64_t days = days_from_civil(y, static_cast<uint32_t>(m0 + 1), 1) + kDaysTo1970 + dt.day - 1;
    const int64_t seconds = days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second;
    // A date before year 1 has negative seconds, which the unsigned product wraps modulo 2^64.
    return static_cast<uint64_t>(seconds) * kUsPerSecond + dt.microsecond;
}

rtc_datetime rtc_datetime_from_tick(uint64_t tick)
{
    return datetime_of_seconds(static_cast<int64_t>(tick / kUsPerSecond), static_cast<uint32_t>(tick % kUsPerSecond));
}

uint64_t rtc_add_months(uint64_t tick, int32_t count)
{
    rtc_datetime dt = rtc_datetime_from_tick(tick);
    // For 2024-01-31 plus one month this is 24288 + 1 + 1 - 13 = 24277, which splits into year
    // 2024 and month 2.
    int64_t m = static_cast<int64_t>(dt.year) * 12 + dt.month + count - 13;   // months since January of year 1
    // A result before year 1 stops at January of year 1; the day and the time of day are kept.
    if (m < 0)
        m = 0;
    const int64_t year = m / 12 + 1;
    dt.year = static_cast<uint16_t>(year);
    dt.month = static_cast<uint16_t>(m % 12 + 1);
    // Measured on the narrowed year, the one the tick is built from, so the length and the date
    // agree. 31 January 2024 plus a month is cut to 29 February.
    const uint32_t last = month_length(dt.year, dt.month);
    if (dt.day > last)
        dt.day = static_cast<uint16_t>(last);
    return rtc_tick_from_datetime(dt);
}

uint64_t rtc_add_years(uint64_t tick, int32_t count)
{
    rtc_datetime dt = rtc_datetime_from_tick(tick);
    // The sum keeps its low 16 bits, and a negative count works through the unsigned wrap. There
    // is no stop at year 1 as in rtc_add_months.
    dt.year = static_cast<uint16_t>(dt.year + static_cast<uint32_t>(count));
    // Tested on the new year: 2024-02-29 plus one year becomes 2025-02-28, plus four years it
    // stays the 29th.
    if (dt.month == 2 && dt.day == 29 && !is_leap(dt.year))
        dt.day = 28;
    return rtc_tick_from_datetime(dt);
}

uint32_t rtc_days_in_month(int32_t year, uint32_t month)
{
    return month >= 1 && month <= 12 ? month_length(year, month) : 0;
}

uint32_t rtc_day_of_week(int32_t year, uint32_t month, uint32_t day)
{
    // Month offsets for a year whose January and February count with the year before. For
    // 1970-01-01, y is 1969 and 1969 + 492 - 19 + 4 + 0 + 1 = 2447, whose remainder by 7 is 4, a
    // Thursday.
    static constexpr int64_t kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12)
        return 0;
    const int64_t y = static_cast<int64_t>(year) - (month < 3);
    const int64_t v = (y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + day) % 7;
    return static_cast<uint32_t>(v < 0 ? v + 7 : v);
}

int64_t rtc_local_offset_seconds()
{
    host_timezone tz{};
    // When the host cannot tell its zone, local time is treated as UTC.
    if (!host_timezone_query(&tz))
        return 0;
    return static_cast<int64_t>(tz.standard_minutes + tz.summer_minutes) * 60;
}

uint64_t rtc_current_tick()
{
    const uint64_t ms = current_calendar_ms();
    return ms / 1000 * kUsPerSecond + ms % 1000 * 1000 + kRtcUnixEpochTick;
}

uint32_t rtc_format_rfc2822(char (&out)[kRtcRfcTextBytes], uint64_t tick, int32_t zone_minutes)
{
    const broken b = zoned(tick, zone_minutes);
    // Widened before the sign is changed, as the lowest int32_t has no positive counterpart in 32
    // bits. Zone -330 prints as -0530.
    const int64_t az = zone_minutes < 0 ? -static_cast<int64_t>(zone_minutes) : zone_minutes;
    return text_length(std::snprintf(out, sizeof out, "%s, %02u %s %04lld %02u:%02u:%02u %c%02lld%02lld",
        kWeekdays[b.weekday], b.day, kMonths[b.month - 1], static_cast<long long>(b.year), b.hour, b.minute,
        b.second, zone_minutes < 0 ? '-' : '+', static_cast<long long>(az / 60), static_cast<long long>(az % 60)));
}

uint32_t rtc_format_rfc3339(char (&out)[kRtcRfcTextBytes], uint64_t tick, int32_t zone_minutes)
{
    const broken b = zoned(tick, zone_minutes);
    const long long year = static_cast<long long>(b.year);
    // UTC has its own form ending in Z; other zones print a sign and hours:minutes, +05:30 for
    // 330.
    if (zone_minutes == 0)
        return text_length(std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02uZ", year, b.month, b.day,
            b.hour, b.minute, b.second));
    const int64_t az = zone_minutes < 0 ? -static_cast<int64_t>(zone_minutes) : zone_minutes;
    return text_length(std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02u%c%02lld:%02lld", year,
        b.month, b.day, b.hour, b.minute, b.second, zone_minutes < 0 ? '-' : '+', static_cast<long long>(az / 60),
        static_cast<long long>(az % 60)));
}

uint32_t rtc_guest_pointer_check(uint32_t ea, uint32_t bytes, bool write, bool thorough)
{
    if (ea == 0)
        return CELL_RTC_ERROR_NULL_POINTER;
    if (!vm_span(ea, bytes))
        return CELL_RTC_ERROR_INVALID_POINTER;
    // Asking the host whether the pages are committed and writable costs microseconds,
    // a hundred times the call itself; only the weeks adapter asks (it always has).
    if (thorough && !vm_range_accessible(ea, bytes, write))
        return CELL_RTC_ERROR_INVALID_POINTER;
    return 0;
}

int32_t cellRtcTickAddMicroseconds(uint32_t dst, uint32_t src, int64_t microseconds)
{
    // A negative count becomes its value modulo 2^64, so adding it moves the tick back. The cast
    // returns the 32-bit code that answer had widened.
    return static_cast<int32_t>(tick_to_tick(dst, src, [&](uint64_t t) {
        return t + static_cast<uint64_t>(microseconds);
    }));
}

// --- guest entry points ------------------------------------------------------------

#define RTC_ARGS uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellRtcGetCurrentTick(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t out = lo32(r3);
    if (const uint32_t code = check({{out, 8, true}}))
        return answer(code);
    vm_rt_checked64(out, rtc_current_tick());
    return 0;
}

uint64_t cellRtcGetCurrentClock(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // r4 is a signed number of minutes in the low word.
    return store_current_clock(lo32(r3), static_cast<int64_t>(static_cast<int32_t>(r4)) * 60);
}

uint64_t cellRtcGetCurrentClockLocalTime(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    return store_current_clock(lo32(r3), rtc_local_offset_seconds());
}

uint64_t cellRtcGetCurrentClockUtc(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return store_current_clock(lo32(r3), 0);
}

uint64_t cellRtcGetTime_t(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t in = lo32(r3), out = lo32(r4);
    if (const uint32_t code = check({{in, 8, false}, {out, 8, true}}))
        return answer(code);
    uint64_t tick = 0;
    read_tick(in, &tick);
    // Both sides are cut to seconds before subtracting, so a tick one microsecond before 1970
    // gives -1. Earlier times come out as two's complement.
    vm_rt_checked64(out, tick / kUsPerSecond - kRtcUnixEpochTick / kUsPerSecond);
    return 0;
}

uint64_t cellRtcSetTime_t(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t out = lo32(r3);
    if (const uint32_t code = check({{out, 8, true}}))
        return answer(code);
    // The whole 64-bit register is the time, so negative times reach back before 1970.
    vm_rt_checked64(out, r4 * kUsPerSecond + kRtcUnixEpochTick);
    return 0;
}

uint64_t cellRtcTickAddYears(RTC_ARGS)
{
    return tick_to_tick(r3, r4, [&](uint64_t t) { return rtc_add_years(t, static_cast<int32_t>(r5)); });
}

uint64_t cellRtcTickAddMonths(RTC_ARGS)
{
    return tick_to_tick(r3, r4, [&](uint64_t t) { return rtc_add_months(t, static_cast<int32_t>(r5)); });
}

// The signed counts, widened and multiplied modulo 2^64.
uint64_t cellRtcTickAddDays(RTC_ARGS)
{
    // The count is a signed low word: 0xFFFFFFFF becomes -1, and the sum moves one day back modulo
    // 2^64.
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r5)));
    return tick_to_tick(r3, r4, [&](uint64_t t) { return t + n * kUsPerDay; });
}

uint64_t cellRtcTickAddHours(RTC_ARGS)
{
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r5)));
    return tick_to_tick(r3, r4, [&](uint64_t t) { return t + n * 3600 * kUsPerSecond; });
}

uint64_t cellRtcTickAddMinutes(RTC_ARGS)
{
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r5)));
    return tick_to_tick(r3, r4, [&](uint64_t t) { return t + n * 60 * kUsPerSecond; });
}

uint64_t cellRtcTickAddSeconds(RTC_ARGS)
{
    // Unlike days, hours and minutes, the count here is the full 64-bit register.
    return tick_to_tick(r3, r4, [&](uint64_t t) { return t + r5 * kUsPerSecond; });
}

uint64_t rtc_plain_tick_add_microseconds(RTC_ARGS)
{
    return tick_to_tick(r3, r4, [&](uint64_t t) { return t + r5; });
}

uint64_t cellRtcConvertLocalTimeToUtc(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    const uint64_t offset = static_cast<uint64_t>(rtc_local_offset_seconds()) * kUsPerSecond;
    // This call has its input in r3 and its output in r4, so the two are swapped for tick_to_tick.
    // The offset comes from the host at the time of the call, not from the date in t.
    return tick_to_tick(r4, r3, [&](uint64_t t) { return t - offset; });
}

uint64_t cellRtcConvertUtcToLocalTime(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    const uint64_t offset = static_cast<uint64_t>(rtc_local_offset_seconds()) * kUsPerSecond;
    return tick_to_tick(r4, r3, [&](uint64_t t) { return t + offset; });
}

uint64_t cellRtcFormatRfc2822(RTC_ARGS)
{
    return format_rfc<rtc_format_rfc2822>(r3, r4, r5);
}

uint64_t cellRtcFormatRfc3339(RTC_ARGS)
{
    return format_rfc<rtc_format_rfc3339>(r3, r4, r5);
}

uint64_t cellRtcGetDayOfWeek(RTC_ARGS)
{
    return rtc_day_of_week(static_cast<int32_t>(r3), lo32(r4), lo32(r5));
}

uint64_t cellRtcGetDaysInMonth(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return rtc_days_in_month(static_cast<int32_t>(r3), lo32(r4));
}

uint64_t cellRtcSetTick(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t out = lo32(r3), in = lo32(r4);
    // The sizes differ by side: 8 bytes of tick are read and a 16-byte record is written.
    if (const uint32_t code = check({{in, 8, false}, {out, kRtcDateTimeBytes, true}}))
        return answer(code);
    uint64_t tick = 0;
    read_tick(in, &tick);
    write_datetime(out, rtc_datetime_from_tick(tick));
    return 0;
}

uint64_t cellRtcGetTick(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // The record is the input in r3 and the tick the output in r4, the reverse of cellRtcSetTick.
    // Fields out of range are not refused but carried by rtc_tick_from_datetime.
    const uint32_t in = lo32(r3), out = lo32(r4);
    if (const uint32_t code = check({{in, kRtcDateTimeBytes, false}, {out, 8, true}}))
        return answer(code);
    rtc_datetime dt{};
    read_datetime(in, &dt);
    vm_rt_checked64(out, rtc_tick_from_datetime(dt));
    return 0;
}
