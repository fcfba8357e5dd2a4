#include "runtime/host/host_timezone.h"

#include <ctime>
#include <initializer_list>

namespace {

constexpr time_t HALF_YEAR = 182 * 24 * 3600;
constexpr time_t QUARTER_YEAR = 91 * 24 * 3600;

} // namespace

bool host_timezone_query(host_timezone* out)
{
    // localtime_r reads the zone settings only once; tzset follows a changed TZ.
    tzset();
    time_t now = time(nullptr);
    struct tm lt;
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &lt))
        return false;
    const long offset = lt.tm_gmtoff;   // seconds east of UTC, summer time included
    long standard = offset;
    if (lt.tm_isdst > 0) {
        // The standard offset is the one of a date outside summer time; both
        // hemispheres have one within half a year of any date.
        standard = -timezone;
        for (time_t probe : {now - HALF_YEAR, now + HALF_YEAR, now - QUARTER_YEAR, now + QUARTER_YEAR}) {
            struct tm other;
            if (localtime_r(&probe, &other) && other.tm_isdst == 0) {
                standard = other.tm_gmtoff;
                break;
            }
        }
    }
    out->standard_minutes = static_cast<int32_t>(standard / 60);
    out->summer_minutes = static_cast<int32_t>((offset - standard) / 60);
    return true;
}
