#pragma once
// The guest addresses of the registered translated functions, sorted, for
// diagnostics that scan guest words for code addresses (stack scans of the
// unresolved-call record and the allocation probe). Built from the registry
// when made; meant for occasional reports, not hot paths.

#include "runtime/ppu/ppu_registry.h"

#include <algorithm>
#include <cstdint>
#include <vector>

struct ppu_guest_code_map {
    std::vector<uint32_t> starts;
    // Bound of guest code: the highest function + 64 KiB, or 0x600000 without functions.
    uint32_t code_hi = 0x600000;

    ppu_guest_code_map()
    {
        const uint32_t n = ppu_registry_snapshot(nullptr, 0);
        std::vector<ppu_host_guest_pair> pairs(n);
        const uint32_t got = std::min(ppu_registry_snapshot(pairs.data(), n), n);
        starts.reserve(got);
        for (uint32_t i = 0; i < got; ++i)
            starts.push_back(pairs[i].guest);
        std::sort(starts.begin(), starts.end());
        if (!starts.empty())
            code_hi = starts.back() > 0xFFFFFFFFu - 0x10000 ? 0xFFFFFFFFu : starts.back() + 0x10000;
    }
    // The start of the function at or below v when v lies 1 to `reach` bytes
    // after it (and below code_hi).
    bool inside(uint32_t v, uint32_t reach, uint32_t* start) const
    {
        if (v >= code_hi)
            return false;
        auto it = std::upper_bound(starts.begin(), starts.end(), v);
        if (it == starts.begin())
            return false;
        const uint32_t s = *std::prev(it);
        if (v - s < 1 || v - s > reach)
            return false;
        *start = s;
        return true;
    }
};
