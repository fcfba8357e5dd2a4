#pragma once
// Labels, reports, tiles and zcull: what start-up and termination ask of them.

// Clears the 15 tile records, the 8 zcull records and the 65,536 host report
// records.
void gcm_reports_reset();
