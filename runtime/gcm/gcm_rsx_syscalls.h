#pragma once
// The RSX driver's system calls (666..677), through which a title that carries
// its own graphics library reaches the graphics runtime: the device, the local
// memory handle and address, the context with the addresses of its DMA control
// area, driver information and reports, IO mappings, the context attributes
// (FIFO put and get, display buffers) and the device map. The first memory or
// context allocation brings the runtime up in system-call mode and sets up the
// driver information of the guest area once, with the graphics interrupt event
// queue through which user commands of the command stream reach the title.

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

// What the driver hands the title.
inline constexpr uint32_t RSX_MEMORY_HANDLE = 0x5A5A0001;
inline constexpr uint32_t RSX_CONTEXT_ID = 0x55555555;
inline constexpr uint64_t RSX_DEVICE_MAPPED = 8;                // the one device the map serves
inline constexpr uint32_t RSX_DMACTL_DEFAULT_OFF = 64;          // DMA control area below the control register
inline constexpr uint32_t RSX_CONTEXT_MEMORY_SIZE = 0x10000000; // the memory size a context allocation sets up
inline constexpr uint32_t RSX_LOCAL_MEMORY_MAX = 0x10000000;    // RSX local memory's window of the guest space
inline constexpr uint64_t RSX_ISR_QUEUE_KEY = 0x8000000000005250ull;
inline constexpr uint32_t RSX_ISR_QUEUE_SIZE = 32;
inline constexpr uint32_t RSX_ATTR_FIFO = 0x001;                // context attribute packets
inline constexpr uint32_t RSX_ATTR_DISPLAY_BUFFER = 0x104;
inline constexpr uint32_t RSX_KNOWN_PACKETS = 32;

// Fields of the driver information block (offsets from its start, u32 each).
inline constexpr uint32_t RSX_DI_VERSION = 0x0000;         // 0x211
inline constexpr uint32_t RSX_DI_SIZE_WORD = 0x0004;       // 0x5C
inline constexpr uint32_t RSX_DI_MEMORY_SIZE = 0x0008;
inline constexpr uint32_t RSX_DI_CORE_CLOCK = 0x0010;      // Hz
inline constexpr uint32_t RSX_DI_MEMORY_CLOCK = 0x0014;    // Hz
inline constexpr uint32_t RSX_DI_HANDLER_MASK = 0x12C0;    // the title's installed handlers, read only
inline constexpr uint32_t RSX_DI_USER_COMMAND = 0x12CC;    // the last user command of the stream
inline constexpr uint32_t RSX_DI_ISR_QUEUE = 0x12D0;       // the interrupt event queue's id
inline constexpr uint32_t RSX_HANDLER_USER = 0x80;         // handler mask: a user-command handler
inline constexpr uint64_t RSX_EVENT_USER_COMMAND = 0x80;   // data2 of the user-command event

// Stores the twelve handlers into slots 666..677 of `table`.
void sys_rsx_init(lv2_syscall_fn* table);

// The handlers: arguments from r3 on, out-parameters are guest addresses written
// big-endian through the runtime store sequence when not 0. An out-parameter or
// range that leaves the guest space is refused before anything happens.
int64_t sc_rsx_device_open(ppu_context* ctx);        // 666
int64_t sc_rsx_device_close(ppu_context* ctx);       // 667
int64_t sc_rsx_memory_allocate(ppu_context* ctx);    // 668: r3 handle out, r4 local address out (u64), r5 size, r6 flags
int64_t sc_rsx_memory_free(ppu_context* ctx);        // 669
int64_t sc_rsx_context_allocate(ppu_context* ctx);   // 670: r3 id out, r4 DMA control, r5 driver info, r6 reports
                                                     //      out (u64 each), r8 system mode
int64_t sc_rsx_context_free(ppu_context* ctx);       // 671
int64_t sc_rsx_context_iomap(ppu_context* ctx);      // 672: r4 IO offset, r5 guest address, r6 size
int64_t sc_rsx_context_iounmap(ppu_context* ctx);    // 673: r4 IO offset, r5 size
int64_t sc_rsx_context_attribute(ppu_context* ctx);  // 674: r4 packet, r5..r7 its words
int64_t sc_rsx_device_map(ppu_context* ctx);         // 675: r3 address out (u64), r4 second out (u64), r5 device
int64_t sc_rsx_device_unmap(ppu_context* ctx);       // 676
int64_t sc_rsx_attribute(ppu_context* ctx);          // 677

// The driver information set-up, once per process: zeroes the device page, the
// driver information and the report area, fills the driver information with
// `memory_size` as the memory size and creates the interrupt event queue.
void rsx_driver_info_init(uint32_t memory_size);
// Context attribute 1: the title's library sets put and get of its ring (the
// control register's words and the walker's get; the walker's call return
// slot is emptied).
void cellGcm_syscall_set_fifo(uint32_t put, uint32_t get);
// The interrupt event queue's id, 0 when there is none.
uint32_t rsx_isr_queue_id();
// The DMA control address a context allocation hands out.
uint32_t rsx_dma_control_address();
