#pragma once
// The host's local time zone, in the shape the guest's time-zone call reports.

#include <cstdint>

struct host_timezone {
    int32_t standard_minutes;   // standard time's offset east of UTC
    int32_t summer_minutes;     // the extra offset of summer time while it is in effect, else 0
};

// The zone in effect now; false when the host cannot tell.
bool host_timezone_query(host_timezone* out);
