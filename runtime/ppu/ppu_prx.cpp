/*
 * Places module images in guest memory and keeps one registry that maps export NIDs to guest
 * addresses. prx_load_module copies the image, hands its host functions to the caller's callback,
 * then enters the exports, which prx_resolve_export later finds by linear search. The registry is
 * shared by all modules and has no lock of its own. prx_image_load_file only reads a file into a
 * heap buffer; it touches neither guest memory nor the registry.
 */
#include "runtime/ppu/ppu_prx.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include "runtime/vm/vm.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct export_slot {
    uint32_t nid;
    uint32_t address;
};

struct prx_state {
    export_slot exports[PRX_EXPORT_CAPACITY];
    uint32_t count;
};

prx_state s_export_reg;

} // namespace

uint32_t prx_resolve_export(uint32_t nid)
{
    for (uint32_t i = 0; i < s_export_reg.count; ++i) {
        if (s_export_reg.exports[i].nid == nid)
            return s_export_reg.exports[i].address;
    }
    // 0 means not found, so an export whose address is 0 looks the same to the caller.
    return 0;
}

uint32_t prx_export_registry_count()
{
    return s_export_reg.count;
}

prx_load_result prx_load_module(const prx_module_desc* desc, prx_register_fn register_fn)
{
    // Zeroed first, so each early return reports loaded as 0.
    prx_load_result r{};
    if (!desc || !desc->image || desc->image_size == 0) {
        host_log(ppu_prx_log, "load failed: null/empty module\n");
        return r;
    }
    if (!vm_base) {
        host_log(ppu_prx_log, "load failed: vm_base not initialized (call vm_init before loading PRX modules)\n");
        return r;
    }
    uint8_t* dst = vm_span(desc->base, desc->image_size);
    if (!dst) {
        // The image would run past the guest space: nothing of it is copied.
        host_log(ppu_prx_log, "load failed: null/empty module\n");
        return r;
    }
    // The early returns all lie above this copy: a refused module registers no function and no
    // export.
    std::memcpy(dst, desc->image, desc->image_size);

    if (register_fn && desc->functions) {
        for (uint64_t i = 0; i < desc->function_count; ++i) {
            // Entries without a host function are passed over and not counted.
            if (desc->functions[i].host) {
                register_fn(desc->functions[i].guest_address, desc->functions[i].host);
                ++r.functions_registered;
            }
        }
    }

    uint32_t counted = 0;
    for (uint32_t i = 0; desc->exports && i < desc->export_count; ++i) {
        const prx_export_entry& e = desc->exports[i];
        // NID 0 marks an entry to ignore; it is not counted either.
        if (e.nid == 0)
            continue;
        ++counted;
        // Export offsets are relative to the module base: base 0x10000 with offset 0x240 gives
        // 0x10240.
        uint32_t address = desc->base + e.offset;
        bool updated = false;
        for (uint32_t k = 0; k < s_export_reg.count; ++k) {
            if (s_export_reg.exports[k].nid == e.nid) {
                // A NID seen before takes the new address in place, so the module loaded last wins
                // and no slot is used.
                s_export_reg.exports[k].address = address;
                updated = true;
                break;
            }
        }
        if (updated)
            continue;
        // A full registry drops only new NIDs; known ones are still updated above. The load goes
        // on and succeeds, and the logged export count includes the dropped ones.
        if (s_export_reg.count < PRX_EXPORT_CAPACITY)
            s_export_reg.exports[s_export_reg.count++] = {e.nid, address};
        else
            host_log(ppu_prx_log, "export registry full, dropping NID 0x%08X\n", e.nid);
    }

    r.loaded = 1;
    r.base = desc->base;
    r.size = desc->image_size;
    host_log(ppu_prx_log, "loaded %-12s base=0x%08X size=%u (0x%X) funcs=%u/%llu exports=%u\n",
             desc->name ? desc->name : "?", desc->base, desc->image_size, desc->image_size,
             r.functions_registered, static_cast<unsigned long long>(desc->function_count), counted);
    return r;
}

uint8_t* prx_image_load_file(const char* path, uint32_t* size_out)
{
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        host_log(ppu_prx_log, "cannot open image '%s'\n", path ? path : "");
        return nullptr;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    // An empty file is refused like a failed seek, and the upper limit keeps the size within the
    // 32-bit result.
    if (size <= 0 || size > 0x7FFFFFFF || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!buf || std::fread(buf.get(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        std::fclose(f);
        host_log(ppu_prx_log, "short read on '%s'\n", path);
        return nullptr;
    }
    std::fclose(f);
    if (size_out)
        *size_out = static_cast<uint32_t>(size);
    // Ownership passes to the caller, who must free the buffer with delete[].
    return buf.release();
}

void ps3_load_prx_modules()
{
}

namespace {

void prx_exports_reset()
{
    // Lookups stop at the count, so the old entries need no clearing.
    s_export_reg.count = 0;
}

} // namespace

HOST_STATE_UNIT(ppu_prx, host_floor::ppu, prx_exports_reset);
