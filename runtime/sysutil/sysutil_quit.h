#pragma once
// The orderly quit of the host: the title is asked to exit, gets its grace
// time, any save-data run in progress is waited for and no new one may start,
// and the process ends when the title did not end it.

// Starts the quit once, with `reason` (null: "host"); later calls do nothing.
// Returns at once.
void ps3_host_quit(const char* reason);
