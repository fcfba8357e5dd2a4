#pragma once
// Host virtual memory: large reservations whose pages are committed on first
// touch, discarded (zero again) on request, and protected for guard ranges.

#include <cstdint>

// Reserves size bytes readable and writable, aligned to alignment (a power of
// two; 0 or less than a page means page alignment). No memory is committed until
// touched. Null on failure.
void* host_vm_reserve(uint64_t size, uint64_t alignment);
// Reserves [addr, addr + size) with no access, at exactly that address, for a
// trap range that catches stray uses of it: never over a live mapping (the
// request is refused then). addr and size must be page aligned. False when the
// host refuses.
bool host_vm_reserve_trap(uintptr_t addr, uint64_t size);
// Gives back a reservation (or a page-aligned part of one).
void host_vm_release(void* p, uint64_t size);
// Drops the contents of the pages of [p, p + size): they read zero again and no
// longer count as committed. p must be page aligned. False on failure.
bool host_vm_discard(void* p, uint64_t size);

enum host_vm_prot { HOST_VM_NONE, HOST_VM_READ, HOST_VM_READWRITE };
// Changes the access of the pages of [p, p + size); p must be page aligned.
bool host_vm_protect(void* p, uint64_t size, host_vm_prot prot);
uint64_t host_vm_page_size();

// Queries for checks before host code touches guest-chosen memory (one region
// walk each; meant for occasional calls, not hot paths).
// Whether any page of [p, p + size) holds memory of its own, i.e. was touched and
// not discarded since. False for unmapped pages.
bool host_vm_touched(const void* p, uint64_t size);
// Whether every page of [p, p + size) is mapped readable, and writable too when
// `write`; a range that was protected as a guard (no access, or read-only for a
// write) fails.
bool host_vm_allows(const void* p, uint64_t size, bool write);
