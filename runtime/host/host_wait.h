#pragma once
// Waits on "this object or that event", in the manner of WaitForMultipleObjects
// over two handles without wait-all. The wait consumes what it reports (a unit of
// the semaphore, the signal of an auto-reset event) and nothing else; when both
// are ready at once the first one is reported.

#include <cstdint>

struct host_semaphore;
struct host_event;

enum host_wait_result { HOST_WAIT_FIRST = 0, HOST_WAIT_SECOND = 1, HOST_WAIT_TIMEOUT = 2 };

// timeout_us: microseconds, negative for no limit, 0 to only look.
host_wait_result host_wait_sem_or_event(host_semaphore* sem, host_event* ev, int64_t timeout_us);
host_wait_result host_wait_event_or_event(host_event* first, host_event* second, int64_t timeout_us);
