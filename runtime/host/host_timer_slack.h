#pragma once
// Timer precision of the process: Linux lets a thread's timed sleeps and waits
// end up to its timer slack (50 us by default) late so that wake-ups can be
// batched. Short guest sleeps and timer periods need the precise form.

// Sets the calling thread's timer slack to the smallest value; threads it
// creates afterwards inherit it. False when the host refuses.
bool host_keep_timer_precision();
// The calling thread's timer slack in nanoseconds (0 when unknown).
unsigned long long host_timer_slack_ns();
