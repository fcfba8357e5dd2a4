#pragma once
// cellRtc: the current time and the conversions between ticks (microseconds
// since 0001-01-01 00:00:00 UTC, proleptic Gregorian) and broken-down dates.
//
// Guest entry points take guest addresses only: a register's upper half is
// dropped, so a sign-extended stack address is still the guest word it names.
// Host code calls the C++ functions below instead. All tick arithmetic wraps
// modulo 2^64, as the guest's own arithmetic does; a date before year 1 gives
// the wrapped tick.

#include <cstdint>

inline constexpr uint32_t CELL_RTC_ERROR_INVALID_POINTER = 0x80010602;   // outside accessible memory
inline constexpr uint32_t CELL_RTC_ERROR_NULL_POINTER = 0x80010002;

inline constexpr uint64_t kRtcUnixEpochTick = 62135596800000000ull;   // 1970-01-01 00:00:00
inline constexpr uint32_t kRtcDateTimeBytes = 16;
inline constexpr uint32_t kRtcRfcTextBytes = 33;   // the longest text and its zero

// The broken-down date of the guest record (+0 year .. +12 microsecond).
struct rtc_datetime {
    uint16_t year, month, day, hour, minute, second;
    uint32_t microsecond;
};

// The date as UTC; fields out of range are carried over as timegm does
// (month 13 is January of the next year, day 0 the last day of the month before).
uint64_t rtc_tick_from_datetime(const rtc_datetime& dt);
// The tick broken down as UTC (years beyond 65535 keep their low 16 bits).
rtc_datetime rtc_datetime_from_tick(uint64_t tick);

uint64_t rtc_add_months(uint64_t tick, int32_t count);
uint64_t rtc_add_years(uint64_t tick, int32_t count);
uint32_t rtc_days_in_month(int32_t year, uint32_t month);   // 0 for a month outside 1..12
uint32_t rtc_day_of_week(int32_t year, uint32_t month, uint32_t day);   // 0 Sunday; 0 for a bad month

// The host's offset from UTC in seconds: its standard zone plus summer time
// while in effect, the one zone every road of the runtime reports.
int64_t rtc_local_offset_seconds();
// Now, with millisecond resolution.
uint64_t rtc_current_tick();

// The RFC 2822 and RFC 3339 texts of `tick` seen from a zone `zone_minutes`
// east of UTC, zero-terminated in `out`; the length.
uint32_t rtc_format_rfc2822(char (&out)[kRtcRfcTextBytes], uint64_t tick, int32_t zone_minutes);
uint32_t rtc_format_rfc3339(char (&out)[kRtcRfcTextBytes], uint64_t tick, int32_t zone_minutes);

// The answer for `bytes` at guest address `ea`: 0x80010002 for null, 0x80010602
// when the range leaves the guest space or, `thorough`, is not committed and
// accessible for the access; else 0.
uint32_t rtc_guest_pointer_check(uint32_t ea, uint32_t bytes, bool write, bool thorough = false);

// Adds `microseconds` to the big-endian tick at guest `src` and stores the sum at guest `dst`.
int32_t cellRtcTickAddMicroseconds(uint32_t dst, uint32_t src, int64_t microseconds);

#define CELL_RTC_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_RTC_HANDLER(cellRtcGetCurrentTick);
CELL_RTC_HANDLER(cellRtcGetCurrentClock);
CELL_RTC_HANDLER(cellRtcGetCurrentClockLocalTime);
CELL_RTC_HANDLER(cellRtcGetCurrentClockUtc);
CELL_RTC_HANDLER(cellRtcGetTime_t);
CELL_RTC_HANDLER(cellRtcSetTime_t);
CELL_RTC_HANDLER(cellRtcTickAddYears);
CELL_RTC_HANDLER(cellRtcTickAddMonths);
CELL_RTC_HANDLER(cellRtcTickAddDays);
CELL_RTC_HANDLER(cellRtcTickAddHours);
CELL_RTC_HANDLER(cellRtcTickAddMinutes);
CELL_RTC_HANDLER(cellRtcTickAddSeconds);
CELL_RTC_HANDLER(rtc_plain_tick_add_microseconds);   // the row of cellRtcTickAddMicroseconds
CELL_RTC_HANDLER(cellRtcConvertLocalTimeToUtc);
CELL_RTC_HANDLER(cellRtcConvertUtcToLocalTime);
CELL_RTC_HANDLER(cellRtcFormatRfc2822);
CELL_RTC_HANDLER(cellRtcFormatRfc3339);
CELL_RTC_HANDLER(cellRtcGetDayOfWeek);
CELL_RTC_HANDLER(cellRtcGetDaysInMonth);
CELL_RTC_HANDLER(cellRtcSetTick);
CELL_RTC_HANDLER(cellRtcGetTick);
