#pragma once
// Memory tools kept for porting work that nothing in the runtime calls: a trap
// for guest addresses used as host pointers, allocation tags that tell which
// allocation a stray object pointer lies in, a probe of absurd allocation sizes
// and tagged debug words. Each is off unless its switch is set.

#include <cstdint>

struct ppu_context;

// Reserves the low 4 GiB of the host address space with no access, where the
// host allows it (PS3_NO_GUEST_PTR_TRAP skips it), so that a firmware handler
// that dereferences a guest pointer without the guest base faults into a
// report naming the access and its translated caller. Once per process.
void ps3_install_guest_ptr_trap();
// Tags an allocation (PS3_ALLOCTAG): its id, 1 with the switch off, 0 for address 0.
uint32_t vesk_record_alloc(uint32_t addr, uint32_t size, uint32_t caller_lr);
// Reports the newest tagged allocation holding addr (PS3_ALLOCTAG, first 4 calls).
void vesk_lookup_alloc(uint32_t addr);
// Reports an allocation size above 0x3FFFFFFF (ALLOCPROBE, first 6) with the
// guest code addresses on the stack and the host chain; answers 0.
uint32_t ppu_alloc_probe(ppu_context* ctx, uint32_t size, uint32_t obj, uint32_t sp);
// Prints four tagged words (ALLOCPROBE, first 16 calls).
void ppu_dbg4(const char* tag, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

