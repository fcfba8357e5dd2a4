#pragma once
// The guest C library of sysPrxForUser: string and memory routines, character
// case, process queries, random numbers and the module-loader stubs. Every
// import is a plain firmware handler (r3..r10 in, r3 out). Guest pointers are
// the low 32 bits of their register; every host access driven by a guest
// address or length goes through the checked span, and a range (or a string)
// that leaves the 4 GiB guest space is refused with LV2_EINVAL, nothing touched.
// 32-bit results (codes, comparisons, characters) reach r3 sign-extended.
// The formatting imports are in kq_format.h; sys_process_exit in sys_process_exit.h.

#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_process_misc.h"

#include <cstddef>
#include <cstdint>

// Null-pointer answer of the routines below.
inline constexpr uint32_t SYS_LIBC_ENULL = LV2_EFAULT;
// No such module (sys_prx_get_module_id_by_name).
inline constexpr uint32_t SYS_LIBC_ENOMODULE = 0x8001112E;
// The host random source gave nothing (sys_get_random_number): the
// kernel's input/output error.
inline constexpr uint32_t SYS_LIBC_ERANDOM = LV2_EIO;
// Bytes sys_process_get_paramsfo clears.
inline constexpr uint32_t SYS_PARAMSFO_SIZE = 256;
// What sys_process_getpid answers.
inline constexpr uint32_t SYS_PROCESS_PID = LV2_PROCESS_PID;

// Length of the zero-terminated guest string at ea, with its terminator wholly
// inside the guest space; false when the string runs off the end of the space
// (or there is no space).
bool sys_libc_guest_strlen(uint32_t ea, uint64_t* len);

// String routines. r3/r4 are guest addresses, lengths the low 32 bits of r5.
// strlen: length (0 for address 0); strcpy/strncat/memset/memcpy: r3 back
// (nothing done for a null address); strncpy/strcat: 0, or SYS_LIBC_ENULL for
// a null address; strcmp/strncmp: the sign-carrying result in the low 32 bits,
// -1 for a null operand; memcmp: likewise, 0 for a null operand.
uint64_t _sys_strlen(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_strcpy(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_strncpy(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);
uint64_t _sys_strcat(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_strncat(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);
uint64_t _sys_strcmp(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_strncmp(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);
uint64_t _sys_memset(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_memcpy(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_memcmp(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
// Character case of r3 in the "C" locale.
uint64_t _sys_toupper(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);
uint64_t _sys_tolower(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);

// Process queries: the pid (SYS_PROCESS_PID); the object count (stores a u32 0
// at r4 through the runtime store when r4 is nonzero, answers 0); the plain
// lock-line query (0); the PARAM.SFO copy (clears SYS_PARAMSFO_SIZE bytes at r3,
// SYS_LIBC_ENULL for 0).
uint64_t sys_process_getpid(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
uint64_t sys_process_get_number_of_object(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                          uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t sys_process_is_spu_lock_line_reservation_address(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                                          uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t sys_process_get_paramsfo(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);

// Fills r4 bytes at r3 from the host random source: SYS_LIBC_ENULL when r3 or
// r4 is 0, LV2_EINVAL when the range leaves the guest space, SYS_LIBC_ERANDOM
// when the source fails (the buffer may then be partly filled), else 0.
uint64_t sys_get_random_number(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// Test seam: replaces the host random source (null restores it).
using sys_random_source_fn = bool (*)(void* out, uint64_t n);
void sys_libc_set_random_source(sys_random_source_fn fn);

// Module-loader stubs: a log line each; exitspawn answers 0, the module lookup
// stores a u32 0 at r5 (when nonzero) and answers SYS_LIBC_ENOMODULE.
uint64_t sys_prx_exitspawn_with_level(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                      uint64_t r9, uint64_t r10);
uint64_t sys_prx_get_module_id_by_name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                       uint64_t r9, uint64_t r10);

// Console helpers no import reaches: one character to standard error (0), no
// input (-1), a run of bytes to standard error (0).
int console_putc(int c);
int console_getc();
int console_write(const void* data, size_t len);
