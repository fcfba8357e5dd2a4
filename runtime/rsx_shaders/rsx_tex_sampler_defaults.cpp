// The two default samplers, written once when the sampler heap is made.
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_shaders/rsx_samplers.h"

namespace {

// Builds a compile-time table of default samplers, point with clamp and linear with wrap, which
// the slot lookup and the heap writer share, so a slot number means the same sampler in both.
constexpr gpu_sampler_desc make_default(gpu_filter filter, gpu_texture_address_mode address)
{
    gpu_sampler_desc d;
    d.filter = filter;
    d.address_u = d.address_v = d.address_w = address;
    d.mip_lod_bias = 0.0f;
    d.max_anisotropy = 1;
    d.comparison_func = gpu_comparison_func(0);   // none: these samplers never compare
    d.min_lod = 0.0f;
    d.max_lod = gpu_float32_max;
    return d;
}

constexpr gpu_sampler_desc k_defaults[RSX_SAMPLER_DEFAULTS] = {
    make_default(gpu_filter_min_mag_mip_point, gpu_texture_address_mode_clamp),
    make_default(gpu_filter_min_mag_mip_linear, gpu_texture_address_mode_wrap),
};

} // namespace

const gpu_sampler_desc& rsx_sampler_default_desc(uint32_t slot)
{
    // A slot out of range falls back to slot 0, point with clamp, so the reference is valid for
    // any input.
    return k_defaults[slot < RSX_SAMPLER_DEFAULTS ? slot : 0];
}

uint32_t vp_sampler_defaults(gpu_device* device, gpu_descriptor_heap* heap, uint32_t increment)
{
    if (!device || !heap)
        return 0;
    gpu_cpu_descriptor_handle h = heap->get_cpu_descriptor_handle_for_heap_start();
    for (uint32_t slot = 0; slot < RSX_SAMPLER_DEFAULTS; ++slot) {
        device->create_sampler(k_defaults[slot], h);
        // The caller supplies the descriptor stride, which depends on the device.
        h.ptr += increment;
    }
    return RSX_SAMPLER_DEFAULTS;
}
