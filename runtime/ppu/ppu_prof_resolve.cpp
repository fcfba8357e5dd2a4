// The host-to-guest function map of the diagnostic reports, built once from the
// registry on first use.
#include "runtime/ppu/ppu_registry.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

struct inv_state {
    std::once_flag built;
    std::vector<ppu_host_guest_pair> pairs;   // sorted by host address
};

inv_state& inv()
{
    // Allocated once and never freed, so no destructor at exit takes the map away from a thread
    // that is still resolving.
    static inv_state* s = new inv_state;
    return *s;
}

struct resolve_memo {
    uintptr_t host;
    uint32_t guest;
};
thread_local resolve_memo t_resolve_memo[256];

} // namespace

uint32_t ppu_prof_resolve_host(uintptr_t a)
{
    inv_state& s = inv();
    // Direct-mapped by address bits 2 to 9: 0x1404 uses slot 1, and so does 0x1804, which replaces
    // it.
    resolve_memo& m = t_resolve_memo[(a >> 2) & 0xFF];
    std::call_once(s.built, [&s] {
        uint32_t n = ppu_registry_snapshot(nullptr, 0);
        s.pairs.resize(n);
        n = ppu_registry_snapshot(s.pairs.data(), n);
        s.pairs.resize(n);
        std::sort(s.pairs.begin(), s.pairs.end(),
                  [](const ppu_host_guest_pair& x, const ppu_host_guest_pair& y) { return x.host < y.host; });
    });
    if (s.pairs.empty())
        return 0;
    // An unused slot holds host 0, so address 0 must not count as a hit.
    if (m.host == a && a != 0)
        return m.guest;
    // Finds the last start at or below the address. With starts 0x100 and 0x200, 0x1F0 gives the
    // first function and 0x80 gives 0.
    auto it = std::upper_bound(s.pairs.begin(), s.pairs.end(), a,
                               [](uintptr_t v, const ppu_host_guest_pair& p) { return v < p.host; });
    uint32_t answer = it == s.pairs.begin() ? 0 : std::prev(it)->guest;
    m = {a, answer};
    return answer;
}
