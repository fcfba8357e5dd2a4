#pragma once
// Test probe of the shader code: the records that tests and benchmarks arrange
// by hand around the code they drive (a default vertex shader and generation,
// cache entries, the pipeline cache), and resets of one unit alone for tests
// that keep the rest of the shader floor (a device, default pipelines) across
// them. The code itself never calls these.

struct rsx_fp_pipelines;
struct rsx_vp_pipelines;
struct rsx_vs_cache;

rsx_vp_pipelines& rsx_vp_default_probe();
// Its counters only: entries go in through fp_pso_cache_insert, which keeps the
// index beside them in step.
rsx_fp_pipelines& rsx_fp_pipelines_probe();
rsx_vs_cache& rsx_vs_cache_probe();

// As a new process has them: the pipeline cache (its pipelines released, its
// switches and messages forgotten), the build's debugging switches and
// messages, the fix-ups' switches, RSX_VB_PACK.
void rsx_fp_pipelines_reset_for_tests();
void rsx_fp_debug_reset_for_tests();
void rsx_fp_fixups_reset_for_tests();
void rsx_pso_key_reset_for_tests();
