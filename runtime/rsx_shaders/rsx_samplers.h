#pragma once
// The default samplers of the translated-program path: slot 0 point and clamp,
// slot 1 linear and wrap. Units whose own state has no slot sample with them
// (slot 0 for unit 0, slot 1 for the others).

#include <cstdint>

struct gpu_device;
struct gpu_descriptor_heap;
struct gpu_sampler_desc;

inline constexpr uint32_t RSX_SAMPLER_DEFAULTS = 2;

// Writes the default samplers into the start of the sampler heap; the number
// of slots written (0 without a device or heap).
uint32_t vp_sampler_defaults(gpu_device* device, gpu_descriptor_heap* heap, uint32_t increment);

// The description of default slot 0 or 1.
const gpu_sampler_desc& rsx_sampler_default_desc(uint32_t slot);
