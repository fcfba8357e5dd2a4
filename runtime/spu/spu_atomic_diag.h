#pragma once
// Diagnostics of the lock-line commands, all off by default: the trace of the
// first atomic commands (SPU_ATOMTRACE), every command on one watched line with
// its bytes (SPU_ATOM_EA, SPU_ATOM_EA_MAX, SPU_ATOM_FULL) and the GETLLARs of
// one line by local-store address (SPU_LLARWATCH). The commands call them
// after they ran, behind one cached gate word.

#include <cstdint>

struct spu_context;

// Whether any of them is on, read once per reset (SPU_ATOM_EA also arms the
// store watch on its line then).
bool spu_atomic_diag_on();
// After an atomic command on guest line `line`.
void spu_atomic_diag(const spu_context* ctx, uint32_t cmd, uint32_t line);
