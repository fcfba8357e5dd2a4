#pragma once
// Host stack capture for diagnostics: the return addresses of the calling
// thread and the load address of the program image, so that reports can print
// addresses relative to the image (stable across runs with address-space
// layout randomisation).

#include <cstdint>

// Fills `out` with up to `max` return addresses, innermost first, and returns
// how many it stored. The first address is the return address into the caller
// of host_backtrace_capture; `skip` leaves out that many further frames (skip 1
// from a helper starts the list in the helper's caller).
uint32_t host_backtrace_capture(uintptr_t* out, uint32_t max, uint32_t skip);

// The address at which the program image (the executable, not a shared
// library) starts in memory.
uintptr_t host_program_base();

// The shared object that holds `addr`: its file name without folders (at most
// `size` bytes with the terminator) and its load address. False when no loaded
// object holds it, and for addresses inside the program image itself.
bool host_module_of(uintptr_t addr, char* name, uint32_t size, uintptr_t* base);

// The start of the function whose unwind entry covers `addr`, from the
// program's unwind tables; false when no entry covers it.
bool host_unwind_function_start(uintptr_t addr, uintptr_t* start);
