#pragma once
// SPU reservations and line watches on guest memory: the holders of lock-line
// reservations, the watches on lines, and the notification that a store into
// a marked line runs under the lock line (runtime/vm/vm_coherence.h).

#include <cstdint>

struct spu_context;

// A watch on one 128-byte line. The record is the caller's (often on its
// stack) and must be removed before it goes away.
struct spu_coh_watch {
    uint32_t line;
    void (*callback)(void* data);
    void* data;
    spu_coh_watch* next;
};

// With the lock line held after a host store into a marked line: runs the
// line's watches and breaks the reservations that SPUs hold on ea's line.
// Returns the number of reservations it broke. (The vm floor's hook; the PPU
// break and the fence come first, in spu_coh_notify_write.)
int spu_line_written(uint32_t ea);

// The notification of spu_coh_notify_write, sparing `except` (whose own store
// it is) and without the loss report. Lock line held.
int spu_coh_notify_write_except(uint32_t ea, spu_context* except);

// Lock line held: marks the line and, for a context, registers it as a holder.
void spu_coh_reserve(spu_context* ctx, uint32_t line);
// Without the lock line: takes the reservation when the context is a
// registered holder and the line is marked already; 1 when taken, else 0 and
// nothing changed.
int spu_coh_reserve_fast(spu_context* ctx, uint32_t line);

// Lock line held: fills and links the watch and marks its line.
spu_coh_watch* spu_coh_watch_add(spu_coh_watch* watch, uint32_t ea, void (*callback)(void*), void* data);
// Lock line held: unlinks the watch (its line stays marked).
void spu_coh_watch_remove(spu_coh_watch* watch);

// Takes the lock line: removes the context from the holders (null does
// nothing) and clears its coh_registered.
void spu_coh_unregister(spu_context* ctx);
// Takes the lock line: drops every holder whose context lies in [low, high)
// (contexts on the stack of a thread that ends), reporting each as a leak.
void spu_coh_forget_range(const void* low, const void* high);

// Diagnostics: registered holders, notifications served, reservations lost.
uint32_t spu_coh_holder_count();
uint64_t spu_coh_notifications();
uint32_t spu_coh_losses();
