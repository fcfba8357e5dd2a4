#pragma once
// Labels, reports, tiles and zcull: what start-up, termination and the command
// stream's reports ask of them.

#include <cstdint>

// Clears the 15 tile records, the 8 zcull records and the 65,536 host report
// records.
void gcm_reports_reset();
// Writes the timestamp and value of host report record `index` (0..65535); its
// fourth word is left as it is.
void gcm_report_record_set(uint32_t index, uint64_t timestamp, uint32_t value);
