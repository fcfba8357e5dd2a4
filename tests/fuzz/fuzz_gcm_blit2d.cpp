// Fuzz target of the 2D engine: a small header (switches, IO mappings, a tiled
// region) and method/data pairs on subchannels 2 to 7. Oracles: the sanitizers;
// every store lands in RSX local memory or in the guest pages the input mapped
// for the RSX: the pages around the mappings, around local memory, page 0 and
// the slack of the reservation past the 4 GiB stay zero.
#include "tests/fuzz/fuzz_gcm_blit2d.h"

#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/vm/vm.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

void (*g_fuzz_gcm_blit2d_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t MIB = 0x100000;
constexpr uint32_t HEADER_BYTES = 8;
constexpr uint32_t OP_BYTES = 7;
constexpr uint32_t MAPPINGS = 3;
constexpr uint32_t MAIN_PAGES_EA = 0x30000000;  // eight candidate guest pages from here
constexpr uint32_t TOP_PAGE = 0xFFF00000;
constexpr uint32_t AREA_LIMIT = 1u << 20;       // out and in sizes: any width or height, at most this area
constexpr uint32_t SWIZZLE_LOG2_LIMIT = 10;

// The methods that mean something to some object; an op picks one of them
// unless it names a raw method.
constexpr uint32_t k_methods[] = {0x184, 0x188, 0x300, 0x304, 0x308, 0x30C, 0x310, 0x314, 0x318,
                                  0x31C, 0x400, 0x404, 0x408, 0x40C, 0x7FC, 0x500};

enum : uint8_t {
    SW_NO_ROWCOPY = 1,
    SW_NO_SWIZZLE = 2,
    SW_TILED = 4,  // the first mapping is a tiled region of pitch 0x400
};

struct fuzz_mapping {
    uint32_t ea, io, size;
};

void fail(const char* what)
{
    if (g_fuzz_gcm_blit2d_fail) {
        g_fuzz_gcm_blit2d_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_gcm_blit2d oracle failed: %s\n", what);
    std::abort();
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool bytes_zero(const uint8_t* p, uint64_t n)
{
    static const uint8_t s_zero[4096] = {};
    for (uint64_t at = 0; at < n; at += sizeof s_zero)
        if (std::memcmp(p + at, s_zero, std::min<uint64_t>(n - at, sizeof s_zero)) != 0)
            return false;
    return true;
}

// Keeps each blit small enough for a quick run, at any width or height the
// 16-bit size fields can name; the engine's own checks are what is fuzzed.
uint32_t bounded(uint32_t sub, uint32_t method, uint32_t data)
{
    if ((sub & 6) == 6 && (method == 0x314 || method == 0x400)) {
        const uint32_t w = data & 0xFFFF;
        uint32_t h = data >> 16;
        if (w * h > AREA_LIMIT)
            h = AREA_LIMIT / w;
        return h << 16 | w;
    }
    if ((sub & 6) == 4 && method == 0x300) {
        const uint32_t lw = std::min<uint32_t>(data >> 16 & 0x1F, SWIZZLE_LOG2_LIMIT);
        const uint32_t lh = std::min<uint32_t>(data >> 24 & 0x1F, SWIZZLE_LOG2_LIMIT);
        return (data & 0xE0E0FFFF) | lw << 16 | lh << 24;
    }
    return data;
}

void check_untouched(const std::vector<fuzz_mapping>& maps)
{
    auto mapped = [&maps](uint32_t page) {
        for (const fuzz_mapping& m : maps)
            if (page >= m.ea && page - m.ea < m.size)
                return true;
        return false;
    };
    std::vector<uint32_t> pages = {0, MAIN_PAGES_EA - MIB, GCM_LOCAL_ADDRESS - MIB,
                                   GCM_LOCAL_ADDRESS + GCM_LOCAL_SIZE, TOP_PAGE};
    for (uint32_t k = 0; k <= 8; ++k)
        pages.push_back(MAIN_PAGES_EA + k * MIB);
    for (uint32_t page : pages)
        if (!mapped(page) && !bytes_zero(vm_base + page, MIB))
            fail("a store into a guest page not mapped for the RSX");
    if (!bytes_zero(vm_base + VM_GUEST_SPACE, VM_RESERVATION_SIZE - VM_GUEST_SPACE))
        fail("a store past the 4 GiB guest space");
}

} // namespace

int fuzz_gcm_blit2d_one(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES || !kit_guest_memory_ensure())
        return 0;
    runtime_reset_for_tests();
    {
        EnvGuard env;
        env.set("NV3089_ROWCOPY", data[0] & SW_NO_ROWCOPY ? "0" : nullptr);
        env.set("NV309E_BLIT", data[0] & SW_NO_SWIZZLE ? "0" : nullptr);
        cellGcm_syscall_bringup(0);
        std::vector<fuzz_mapping> maps;
        const uint32_t count = data[1] % (MAPPINGS + 1);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* m = data + 2 + 2 * i;
            const bool top = m[0] == 0xFF;
            const uint32_t ea = top ? TOP_PAGE : MAIN_PAGES_EA + (m[0] & 7) * MIB;
            const uint32_t pages = top ? 1 : (m[1] >> 4 & 1) + 1;
            maps.push_back({ea, (m[1] & 7) * MIB, pages * MIB});
            cellGcm_syscall_iomap(ea, (m[1] & 7) * MIB, pages * MIB);
        }
        if ((data[0] & SW_TILED) && !maps.empty())
            rsx_tiling_set(0, 1, maps[0].io, maps[0].size, 0x400, data[2] & 3);
        for (size_t at = HEADER_BYTES; at + OP_BYTES <= size; at += OP_BYTES) {
            const uint8_t* op = data + at;
            const uint32_t sub = 2 + op[0] % 6;
            const uint32_t method = op[1] & 0x80 ? ((op[1] & 0x1F) << 8 | op[2]) & 0x1FFC
                                                 : k_methods[op[1] % (sizeof k_methods / sizeof k_methods[0])];
            gcm_2d_method(sub, method, bounded(sub, method, le32(op + 3)));
        }
        check_untouched(maps);
    }
    runtime_reset_for_tests();
    return 0;
}
