#pragma once
// Event queues: the receive (blocking, timed and polling) and the try-receive.

#include <cstdint>

struct ppu_context;

// System calls (each takes the calling context and returns the result for r3).
int64_t sys_event_queue_receive(ppu_context* ctx);      // 130: r3 ID, r4 event out, r5 timeout (us)
int64_t sys_event_queue_tryreceive(ppu_context* ctx);   // 131: r3 ID, r4 array, r5 maximum, r6 number out

