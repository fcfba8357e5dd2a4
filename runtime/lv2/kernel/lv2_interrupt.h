#pragma once
// Interrupt tags and interrupt threads (firmware library sys_interrupt), booked
// only: no interrupt thread is ever started and nothing is ever delivered. Tag
// IDs are the entry numbers 0..31, interrupt-thread IDs 0..15. Each call but
// eoi first writes its line to standard output.

#include <cstdint>

inline constexpr uint32_t LV2_INTERRUPT_TAGS = 32;
inline constexpr uint32_t LV2_INTERRUPT_THREADS = 16;

// Firmware handlers. Failures: LV2_EINTR_NULL_OUT for a zero out-pointer,
// LV2_EINTR_FULL for a full table, LV2_EINTR_NO_SUCH for a tag or interrupt
// thread not in use.
// r3 tag out (u32), r5 class.
uint64_t sys_interrupt_tag_create(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
// r3 tag.
uint64_t sys_interrupt_tag_destroy(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
// r3 interrupt-thread out (u32), r4 tag, r5 thread, r6 argument (both kept).
uint64_t sys_interrupt_thread_establish(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                        uint64_t r8, uint64_t r9, uint64_t r10);
// r3 interrupt thread.
uint64_t sys_interrupt_thread_disestablish(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                           uint64_t r8, uint64_t r9, uint64_t r10);
// Always 0.
uint64_t sys_interrupt_thread_eoi(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);

// The PPU core's questions at the end of a thread's entry: whether `tid` is an
// established interrupt thread, and whether to run its entry again. Booked only:
// no thread is ever one, so both answer 0.
int lv2_interrupt_is_handler(uint64_t tid);
int lv2_interrupt_wait(uint64_t tid);

