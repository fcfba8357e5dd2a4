#pragma once
// SPU event ports, mailbox hooks and user events: the calls that bind event
// queues to SPU ports (185, 186, 191, 251), the PPU's signal and inbound
// mailbox writes (184, 190), and the two channel hooks through which an SPU
// thread's interrupt-mailbox words become events.

#include "runtime/ppu/ppu_kernel_abi.h"

#include <cstdint>

struct spu_context;

int64_t sys_spu_thread_write_snr_handler(ppu_context* ctx);                        // 184
int64_t sys_spu_thread_group_connect_event_handler(ppu_context* ctx);              // 185
int64_t sys_spu_thread_group_disconnect_event_handler(ppu_context* ctx);           // 186
int64_t sys_spu_thread_write_spu_mb_handler(ppu_context* ctx);                     // 190
int64_t sys_spu_thread_connect_event_handler(ppu_context* ctx);                    // 191
int64_t sys_spu_thread_group_connect_event_all_threads_handler(ppu_context* ctx);  // 251

// The interrupt-mailbox hook: a send, throw or event-flag word is consumed
// (1); any other word goes on to the interrupt mailbox (0).
int spu_deliver_user_event(spu_context* ctx, uint32_t value);
// The outbound-mailbox hook: the word as an event on the thread's (or its
// group's) queue, dropped when there is none.
void zarn_spu_out_mbox_deliver(uint32_t group_id, uint32_t thread_id, uint32_t intr, uint32_t value);
// Start-up: the two hooks into the channels.
void spu_ports_install_hooks();
