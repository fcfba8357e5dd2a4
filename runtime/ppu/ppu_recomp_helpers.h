#pragma once
// Per-unit helpers of translated code (rotates, masks, floating point, vectors).
// Included by ppu_recomp.h; every definition is static inline, so each unit has
// its own copy, as the translated code expects.
