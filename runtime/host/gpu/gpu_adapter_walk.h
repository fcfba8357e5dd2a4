#pragma once
// How a renderer gets its device: the listed hardware adapters in order of
// preference, then the default adapter, then the CPU adapter, as
// RSX_D3D12_WARP allows ("1": the CPU adapter only; "0": never it; anything
// else, with a line saying so, or unset: hardware first). Each failure and the
// device chosen are lines of the caller's channel naming the caller.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_log.h"

// The device, or null (with the "no D3D12 device" line). `route` receives how
// it was found: "adapter by GPU preference", "default adapter",
// "WARP, RSX_D3D12_WARP=1" or "WARP, no hardware device".
gpu_device* gpu_walk_adapters(gpu_factory* factory, gpu_gpu_preference preference, const host_log_channel& log,
                              const char* renderer, const char** route);
// The line that names the device's adapter, its IDs, whether it is a software
// adapter and its memory ("?", zeros and -1 when it cannot be described).
void gpu_describe_device(gpu_factory* factory, gpu_device* device, const host_log_channel& log,
                         const char* renderer, const char* route);
