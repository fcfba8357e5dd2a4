// The adapter walk both renderers start their device with.
#include "runtime/host/gpu/gpu_adapter_walk.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <cstdio>
#include <cstring>

namespace {

// Finds a device by trying candidates in a fixed order and stopping at the first success: listed
// adapters that are not software, then the default adapter, then WARP. The RSX_D3D12_WARP switch
// can cut that order down at either end. Adapter references are released before the walk returns,
// whether or not a device came of them, so the caller is left with the device and a static text
// for the route. The describing function goes the other way, from a finished device back to its
// adapter through the LUID, to log what was picked.
struct adapter_walk_switches {
    host_switch rsx_d3d12_warp{"RSX_D3D12_WARP", host_switch_kind::text, host_floor::host, "",
                               "\"1\": only the software adapter; \"0\": never it (default: hardware first)"};
};
HOST_SWITCHES(adapter_walk_switches) s_sw;

constexpr uint32_t MAX_ADAPTERS = 16;
constexpr uint32_t BASIC_RENDER_VENDOR = 0x1414;   // the platform's own software adapter
constexpr uint32_t BASIC_RENDER_DEVICE = 0x008C;
constexpr uint64_t MIB = 1ull << 20;

// The step through uint32_t keeps a negative code from being sign-extended where unsigned long has
// 64 bits: %08lX prints 80004005, not FFFFFFFF80004005.
unsigned long hr(gpu_result r)
{
    return static_cast<uint32_t>(r);
}

// Holds a reference that the walk must release, with the description read once while listing.
struct kept_adapter {
    gpu_adapter* adapter;
    gpu_adapter_desc desc;
};

bool is_basic_render(const gpu_adapter_desc& d)
{
    return d.vendor_id == BASIC_RENDER_VENDOR && d.device_id == BASIC_RENDER_DEVICE;
}

}  // namespace

HOST_STATE_NONE(gpu_adapter_walk, "reads its switch on each walk and keeps nothing");

gpu_device* gpu_walk_adapters(gpu_factory* factory, gpu_gpu_preference pref, const host_log_channel& log,
                              const char* renderer, const char** route)
{
    gpu_device* device = nullptr;
    const char* warp_env = s_sw.rsx_d3d12_warp.text();
    int warp = -1;   // -1 unset: hardware first, WARP last
    if (warp_env && std::strcmp(warp_env, "1") == 0)
        warp = 1;
    else if (warp_env && std::strcmp(warp_env, "0") == 0)
        warp = 0;
    else if (warp_env && *warp_env)
        host_log(log, "RSX_D3D12_WARP=%s not understood (1 = WARP only, 0 = never): ignored\n", warp_env);

    if (warp != 1) {
        kept_adapter kept[MAX_ADAPTERS];
        uint32_t n = 0;
        // The bound counts kept adapters, not i: one whose description fails is released without
        // using a slot. The listing ends at the first index that fails or yields null.
        for (uint32_t i = 0; n < MAX_ADAPTERS; ++i) {
            gpu_adapter* a = nullptr;
            if (gpu_failed(factory->enum_adapter_by_gpu_preference(i, pref, &a)) || !a)
                break;
            gpu_adapter_desc d;
            if (gpu_failed(a->get_desc(&d))) {
                a->release();
                continue;
            }
            kept[n++] = {a, d};
        }
        for (uint32_t i = 0; i < n && !device; ++i) {
            if ((kept[i].desc.flags & gpu_adapter_flag_software) || is_basic_render(kept[i].desc))
                continue;
            const gpu_result r = gpu_create_device(kept[i].adapter, gpu_feature_level_11_0, &device);
            if (gpu_succeeded(r))
                *route = "adapter by GPU preference";
            else
                host_log(log, "D3D12CreateDevice on adapter %d failed (0x%08lX) (%s)\n", static_cast<int>(i), hr(r),
                         renderer);
        }
        // The chosen adapter's reference goes back too; the device is used from here on without
        // it.
        for (uint32_t i = 0; i < n; ++i)
            kept[i].adapter->release();
        // Also reached when the list was empty or held software adapters only.
        if (!device) {
            const gpu_result r = gpu_create_device(nullptr, gpu_feature_level_11_0, &device);
            if (gpu_succeeded(r))
                *route = "default adapter";
            else
                host_log(log, "D3D12CreateDevice on %s failed (0x%08lX) (%s)\n", "the default adapter", hr(r),
                         renderer);
        }
    }
    // At 1 this is the sole attempt, since the block above did not run; unset, it runs only after
    // everything above failed.
    if (!device && warp != 0) {
        gpu_adapter* a = nullptr;
        const gpu_result e = factory->enum_warp_adapter(&a);
        if (gpu_failed(e) || !a) {
            host_log(log, "EnumWarpAdapter failed (0x%08lX) (%s)\n", hr(e), renderer);
        } else {
            const gpu_result r = gpu_create_device(a, gpu_feature_level_11_0, &device);
            if (gpu_succeeded(r))
                *route = warp == 1 ? "WARP, RSX_D3D12_WARP=1" : "WARP, no hardware device";
            else
                host_log(log, "D3D12CreateDevice on %s failed (0x%08lX) (%s)\n", "WARP", hr(r), renderer);
            a->release();
        }
    }
    if (!device)
        host_log(log, "ERROR: no D3D12 device on any adapter (%s)%s\n", renderer,
                 warp == 0 ? "; RSX_D3D12_WARP=0 rules out WARP" : "");
    return device;
}

void gpu_describe_device(gpu_factory* factory, gpu_device* device, const host_log_channel& log, const char* renderer,
                         const char* route)
{
    gpu_adapter_desc d;
    gpu_adapter* a = nullptr;
    // The && order keeps get_desc from being called on a null adapter. The adapter can be present
    // although its description failed, so its release below depends on the pointer and not on
    // found.
    bool found = gpu_succeeded(factory->enum_adapter_by_luid(device->get_adapter_luid(), &a)) && a &&
                 gpu_succeeded(a->get_desc(&d));
    if (a)
        a->release();
    char name[256];
    int software = -1;
    if (found) {
        std::snprintf(name, sizeof name, "%s", d.description);
        software = is_basic_render(d) || (d.flags & gpu_adapter_flag_software) ? 1 : 0;
    } else {
        // The log line below reads the IDs and the memory size, which a failed lookup leaves
        // unset.
        d = gpu_adapter_desc{};
        std::snprintf(name, sizeof name, "?");
    }
    host_log(log, "device (%s, %s): \"%s\" vendor=0x%04X device=0x%04X software=%d VRAM %llu MB\n", renderer, route,
             name, d.vendor_id, d.device_id, software, static_cast<unsigned long long>(d.dedicated_video_memory / MIB));
}
