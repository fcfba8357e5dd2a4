#pragma once
// The one stand-in of system calls whose subsystem is not built yet. A slot
// holding it answers 0, as a number that nobody serves does, and the first call
// of each number logs "[lv2] <handler name> (syscall <n>) is not implemented yet
// -- answering 0". The registrars of unbuilt subsystems install it under the
// names of the handlers they will store, so building a subsystem means
// replacing its registrar, number by number; a slot counts as a stand-in for as
// long as it still holds what was installed here (lv2_syscall_coverage).

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstddef>
#include <cstdint>

struct lv2_pending_row {
    uint32_t num;
    const char* name;   // the handler the slot will hold
};

// Installs the shared stand-in at each row's number under its name.
void lv2_pending_install(lv2_syscall_fn* table, const lv2_pending_row* rows, size_t count);
template <size_t N>
void lv2_pending_install(lv2_syscall_fn* table, const lv2_pending_row (&rows)[N])
{
    lv2_pending_install(table, rows, N);
}
// Installs a stand-in that has a symbol of its own (because other code calls it
// by name) at `num` under `name`.
void lv2_pending_install_fn(lv2_syscall_fn* table, uint32_t num, lv2_syscall_fn fn, const char* name);

// The shared slot handler: the number comes from the low 32 bits of r11.
int64_t lv2_pending_syscall(ppu_context* ctx);
// The stand-in's answer for a number: counts the call, logs the first one, 0.
int64_t lv2_pending_answer(uint32_t num, const char* name);

// Whether slot `num` of `table` still holds the stand-in installed there.
bool lv2_pending_holds(const lv2_syscall_fn* table, uint32_t num);
// The name installed at `num`, or null.
const char* lv2_pending_name(uint32_t num);
// Calls that reached the stand-in for `num`.
uint32_t lv2_pending_calls(uint32_t num);

