// The sampler heap: a unit's registers become a 16-byte key, found through a
// linear-probe bucket index over the keys of the slots made so far; a new key
// gets the next slot and its descriptor. Slots are never rewritten, so a new
// descriptor goes where no submitted command list looks and needs no GPU wait.
#include "runtime/d3d12/d3d12_sampler_slot.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_samplers.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"
#include "runtime/rsx_shaders/rsx_tex_unit.h"

#include <algorithm>
#include <cstring>

namespace {

// Maps a texture unit's registers to a descriptor slot in the sampler heap. vp_sampler drives it:
// key_of masks the registers down to the bits that shape a sampler, bucket_of picks where the
// search starts, and on a miss rsx_sampler_desc decodes the key into a descriptor. The decoder
// sees the key and not the registers, so a register bit it is to use must first be let through the
// masks of key_of. Keys, buckets, slot count and heap are shared through the renderer's d3d
// record.
d3d12_renderer& s_rd = d3d12_rd();

constexpr uint32_t WRAP_BORDER = 4;

// Folds the upper bits of the mixed word into the lower ones, since the mask keeps just the low
// 12. The mask works as a modulo because the bucket count, 4096, is a power of two.
uint32_t bucket_of(const d3d12_sampler_key& k)
{
    const uint32_t h = k.address * 0x9E3779B1u ^ k.filter * 0x85EBCA77u ^ k.control * 0xC2B2AE3Du ^
                       k.border * 0x27D4EB2Fu;
    return ((h >> 15) ^ h) & (D3D12_SAMPLER_BUCKETS - 1);
}

gpu_texture_address_mode address_mode(uint32_t wrap)
{
    switch (wrap) {
    case 2: return gpu_texture_address_mode_mirror;
    case 3: case 5: return gpu_texture_address_mode_clamp;
    case 4: return gpu_texture_address_mode_border;
    case 6: case 7: case 8: return gpu_texture_address_mode_mirror_once;
    default: return gpu_texture_address_mode_wrap;
    }
}

// vp_sampler hands these two slots out without comparing any key, so both descriptors must be
// filled before a draw samples through them.
uint32_t default_slot(uint32_t unit)
{
    return unit == 0 ? 0 : 1;
}

// A stored key against one held in registers, as two 64-bit halves: building
// a vector from a key just written to the stack stalls on store forwarding.
bool same_key(const d3d12_sampler_key& stored, uint64_t lo, uint64_t hi)
{
    // Relies on little-endian layout and the field order of the key: address and filter form the
    // first half, control and border the second, just as vp_sampler packs lo and hi.
    uint64_t w[2];
    std::memcpy(w, &stored, sizeof w);
    return ((w[0] ^ lo) | (w[1] ^ hi)) == 0;
}

// Bits that cannot change the sampler are cleared, so that units differing in them alone share a
// slot instead of using up the heap.
[[gnu::always_inline]] inline d3d12_sampler_key key_of(const bound_tex_unit& tex, uint32_t mip_skip, bool guest_mips)
{
    d3d12_sampler_key k;
    k.address = tex.address_modes & 0xF0F0F;
    k.filter = tex.filter & 0x7071FFF;
    // With guest mips, bit 31 becomes a marker for rsx_sampler_desc and the low four bits are
    // replaced by the skip. Without them just the anisotropy stays, and units with different skips
    // get the same key.
    k.control = guest_mips ? (tex.control0 & 0x7FFFFFF0u) | (mip_skip & 0xF) | 0x80000000u : tex.control0 & 0x70;
    const bool border = (k.address & 0xF) == WRAP_BORDER || (k.address >> 8 & 0xF) == WRAP_BORDER ||
                        (k.address >> 16 & 0xF) == WRAP_BORDER;
    k.border = border ? tex.border_colour : 0;
    return k;
}

} // namespace

HOST_STATE_NONE(d3d12_sampler_heap, "its keys and bucket index are group 9 of the renderer's device record");

d3d12_sampler_key d3d12_sampler_key_of(const bound_tex_unit& tex, uint32_t mip_skip, bool guest_mips)
{
    return key_of(tex, mip_skip, guest_mips);
}

gpu_sampler_desc rsx_sampler_desc(const d3d12_sampler_key& k)
{
    static constexpr uint32_t k_aniso[8] = {1, 2, 4, 6, 8, 10, 12, 16};
    // Minification values 2, 4, 6 and 7 filter linearly within a level, and 5 and up also blend
    // between levels. For example min 6 with mag 2 and no anisotropy gives 0x1 | 0x4 | 0x10 =
    // 0x15, linear throughout.
    const uint32_t min = (k.filter >> 16) & 7, mag = (k.filter >> 24) & 7, aniso = (k.control >> 4) & 7;
    const bool mag_linear = mag == 2 || mag == 4;
    const bool min_linear = (min & 3) == 2 || min == 4 || min == 7;
    gpu_sampler_desc d;
    if (mag_linear && min_linear && aniso) {
        d.filter = gpu_filter_anisotropic;
        d.max_anisotropy = k_aniso[aniso];
    } else {
        d.filter = gpu_filter((min >= 5 ? 0x1u : 0u) | (mag_linear ? 0x4u : 0u) | (min_linear ? 0x10u : 0u));
        d.max_anisotropy = 1;
    }
    d.address_u = address_mode(k.address & 0xF);
    d.address_v = address_mode(k.address >> 8 & 0xF);
    d.address_w = address_mode(k.address >> 16 & 0xF);
    // The left shift brings bit 12 to the sign position and the right shift extends it: 0x1F00
    // becomes -256, a bias of -1.0.
    d.mip_lod_bias = float(int32_t(k.filter << 19) >> 19) / 256.0f;   // a signed 13-bit field
    d.comparison_func = gpu_comparison_func_never;
    d.border_color[0] = float((k.border >> 16) & 0xFF) / 255.0f;
    d.border_color[1] = float((k.border >> 8) & 0xFF) / 255.0f;
    d.border_color[2] = float(k.border & 0xFF) / 255.0f;
    d.border_color[3] = float(k.border >> 24) / 255.0f;
    d.min_lod = 0.0f;
    d.max_lod = gpu_float32_max;
    // The upper limit moves up by the skip: a field of 0x300 is 3.0, and with a skip of 1 max_lod
    // becomes 4.0. The std::max keeps the range from turning inverted when the guest's maximum
    // lies below its minimum.
    if (k.control & 0x80000000u) {   // the guest's LOD limits, above the levels the cache added
        const float skip = float(k.control & 0xF);
        if (min >= 3) {
            d.min_lod = float((k.control >> 19) & 0xFFF) / 256.0f;
            d.max_lod = std::max(d.min_lod, skip + float((k.control >> 7) & 0xFFF) / 256.0f);
        } else {
            d.max_lod = skip;   // an unmipmapped texture samples the level of its own size
        }
    }
    return d;
}

uint32_t vp_sampler(const bound_tex_unit& tex, uint32_t mip_skip, uint32_t unit)
{
    if (!tex.enabled)
        return default_slot(unit);
    auto& d = s_rd.d3d;
    // Zero means not read yet, 1 off and 2 on, so the switch is asked once and later keys are
    // built the same way.
    if (!d.sampler_guest_mips) [[unlikely]]
        d.sampler_guest_mips = rsx_guest_mips_on() ? 2 : 1;
    const d3d12_sampler_key key = key_of(tex, mip_skip, d.sampler_guest_mips == 2);
    const uint64_t lo = key.address | uint64_t(key.filter) << 32, hi = key.control | uint64_t(key.border) << 32;
    uint32_t b = bucket_of(key);
    bool empty = false;
    // Buckets hold slot + 1, which leaves 0 to mean empty. An empty bucket proves the key is new,
    // because entries are never removed from a probe chain here. The bound ends the search even if
    // no bucket is empty.
    for (uint32_t probes = 0; probes < D3D12_SAMPLER_BUCKETS; ++probes) {
        const uint32_t held = d.sampler_buckets[b];
        if (held == 0) {
            empty = true;
            break;
        }
        const uint32_t slot = held - 1;
        if (slot < d.sampler_count && same_key(d.sampler_keys[slot], lo, hi)) [[likely]]
            return slot;
        b = (b + 1) & (D3D12_SAMPLER_BUCKETS - 1);
    }
    if (!empty || d.sampler_count >= D3D12_SAMPLER_HEAP_SIZE || !d.sampler_heap || !d.device) {
        if (d.sampler_count >= D3D12_SAMPLER_HEAP_SIZE && !d.sampler_full_reported) {
            d.sampler_full_reported = true;
            host_log(d3d12_log_sampler, "sampler heap full (%u states), new states use the defaults\n",
                     D3D12_SAMPLER_HEAP_SIZE);
        }
        return default_slot(unit);
    }
    const uint32_t slot = d.sampler_count++;
    // The probe stopped at bucket b, so a later search for this key walks the same path and finds
    // it there.
    d.sampler_buckets[b] = uint16_t(slot + 1);
    d.sampler_keys[slot] = key;
    gpu_cpu_descriptor_handle h = d.sampler_heap->get_cpu_descriptor_handle_for_heap_start();
    h.ptr += size_t(slot) * d.sampler_inc;
    d.device->create_sampler(rsx_sampler_desc(key), h);
    return slot;
}
