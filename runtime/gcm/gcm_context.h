#pragma once
// The start of the graphics library: the configuration of RSX local memory and
// IO space, the runtime-owned guest area, the default command ring and its
// context, start-up and termination, and the system-call-mode bring-up.

#include <cstdint>

using gcm_guest_alloc_fn = uint32_t (*)(uint32_t size, uint32_t alignment);
using gcm_guest_write32_fn = void (*)(uint32_t ea, uint32_t value);

// Title-facing calls; out-parameters are guest addresses of big-endian words.
int32_t cellGcmInit(uint32_t cmd_size, uint32_t io_size, uint32_t io_addr);
// Builds the default command ring's context (the title port's _cellGcmInitBody):
// the guest address of the new context, or 0.
uint32_t cellGcmSetupContext(uint32_t ctx_out, uint32_t cmd_size, uint32_t io_size, uint32_t io_addr,
                             gcm_guest_alloc_fn alloc, gcm_guest_write32_fn write32);
int32_t cellGcmGetConfiguration(uint32_t config);
uint32_t cellGcmGetControlRegister();
int32_t cellGcmMapLocalMemory(uint32_t address, uint32_t size);
int32_t cellGcmTerminate();
int32_t cellGcmSetDefaultCommandBuffer();
uint32_t cellGcmGetDefaultCommandWordSize();
uint32_t cellGcmGetDefaultSegmentWordSize();
int32_t cellGcmSetDefaultFifoSize(uint32_t size);
int32_t cellGcmInitDefaultFifoMode(int32_t mode);

// Host-facing: the control register's guest address.
uint32_t cellGcm_control_guest_addr();
// The RSX system calls' first allocation: brings the runtime up without a
// default ring and enters system-call mode; returns the local memory address.
uint32_t cellGcm_syscall_bringup(uint32_t local_size);
// The local memory size the start-up or the RSX memory allocation set
// (GCM_LOCAL_SIZE while neither has).
uint32_t gcm_local_size();

// What the command processor reads of the set-up.
struct gcm_ring_setup {
    uint32_t context_ea;   // the default context, 0 until one was made
    uint32_t ctx_out_ea;   // the title's current-context pointer, 0 when none was given
    uint32_t seg_size;     // segment mode: segment size in bytes, 0 = off
    uint32_t ring_begin;   // first and one-past-last guest address of the whole segments
    uint32_t ring_end;
    bool syscall_mode;
};
gcm_ring_setup gcm_ring_setup_now();
bool gcm_initialized();
// The report DMA context (0xFEED0000 after start-up and termination).
uint32_t gcm_report_dma();
void gcm_set_report_dma(uint32_t dma);
