#pragma once
// Test seam of the frontier trace ring: a writer stopped between claiming its
// slot and publishing it (its stamp stays 0, its fields are written).

#include <cstdint>

void kq_frontier_trace_emit_unpublished_for_tests(uint32_t type, uint32_t actor, uint32_t pc);
