#pragma once
// The GCM start-up import, the command-buffer callback and the runtime's own
// guest allocator in front of the primary stack.

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t SYSPRX_GCM_CALLBACK_OFFSET = 0x2F00;   // in the runtime-owned area

// Runtime-owned guest memory from 0x0F800000 (the GCM context, the network
// errno word, online structures): the bump rounded up to the alignment (at
// least 16), then size rounded up to 16 taken. 0, logged once, when the allocation
// would reach the primary stack at 0x0FE00000.
uint32_t gcm_guest_alloc(uint32_t size, uint32_t alignment);
// The store callback given to the GCM set-up: the slow-path vm_write32.
void gcm_guest_write32(uint32_t ea, uint32_t value);
// r3 context pointer address, r4 command-buffer size, r5 IO size, r6 IO address:
// builds the title's GCM context; r3 = 0.
void hle_cellGcmInitBody(ppu_context* ctx);
// The title's command-buffer callback (r3 GCM context): recycles the ring; r3 = 0.
void hle_gcm_callback(ppu_context* ctx);
