#pragma once
// Module export registry: a loaded PRX module publishes its exports by NID so
// that an import can reach guest code of the module. Nothing loads a module in
// this build (ps3_load_prx_modules loads nothing), so lookups answer 0.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

struct prx_function_entry {
    uint32_t guest_address;
    ppu_recomp_fn host;
};

struct prx_export_entry {
    uint32_t nid;
    uint32_t offset;   // from the module's base
};

struct prx_module_desc {
    const char* name;   // may be null
    uint32_t base;
    const uint8_t* image;
    uint32_t image_size;
    const prx_function_entry* functions;
    uint64_t function_count;
    const prx_export_entry* exports;
    uint32_t export_count;
};

struct prx_load_result {
    uint32_t loaded;
    uint32_t functions_registered;
    uint32_t base;
    uint32_t size;
};

using prx_register_fn = void (*)(uint32_t guest_address, ppu_recomp_fn host);

inline constexpr uint32_t PRX_EXPORT_CAPACITY = 2048;

uint32_t prx_resolve_export(uint32_t nid);
uint32_t prx_export_registry_count();
prx_load_result prx_load_module(const prx_module_desc* desc, prx_register_fn register_fn);
// The whole file in a new buffer (free with delete[]), or null.
uint8_t* prx_image_load_file(const char* path, uint32_t* size_out);
// Start-up hook: loads the title's PRX modules (none in this build).
void ps3_load_prx_modules();

