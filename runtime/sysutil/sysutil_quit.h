#pragma once
// The orderly quit of the host: the title is asked to exit, and the process
// ends when it does not.

// Starts the quit once, with `reason` (null: "host"); later calls do nothing.
// Returns at once.
void ps3_host_quit(const char* reason);
