#pragma once
// The default samplers of the translated-program path.

#include <cstdint>

struct gpu_device;
struct gpu_descriptor_heap;

// Writes the default samplers (slot 0 point and clamp, slot 1 linear and wrap)
// into the start of the sampler heap; the number of slots written.
uint32_t vp_sampler_defaults(gpu_device* device, gpu_descriptor_heap* heap, uint32_t increment);
