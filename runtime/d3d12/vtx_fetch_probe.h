#pragma once
// Test probe of the SSSE3 row kernels: the vertices the range path's kernel
// converted and the elements it read with 16-byte loads, the vertices the
// per-vertex road converted with the same shuffles, and a switch that makes
// both behave as on a processor without SSSE3.

#include <cstdint>

struct vtx_fetch_probe {
    uint64_t row_vertices;    // vertices the row kernel converted
    uint64_t wide_elements;   // elements it read with a 16-byte load
    uint64_t vertex_rows;     // vertices the per-vertex road converted with the row shuffles
    int no_ssse3;             // set: the column kernels serve every range, the scalar decode every vertex (cleared by the reset)
};
// What the row kernel has done so far.
const vtx_fetch_probe& vtx_fetch_probe_view();
// Makes the range path behave as on a processor without SSSE3 (or not).
void vtx_fetch_probe_no_ssse3(int on);
