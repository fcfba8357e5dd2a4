// Fuzz target of the command FIFO walker: a small header (switches, IO mappings,
// drains, clock steps, put) and command words written into the ring. Oracles:
// the sanitizers; no guest store outside the label area, the control register,
// the report area, the published IO tables, the driver information's user
// command word and the mapped ring pages; get inside the mapped ring (or on put)
// after every drain; the same input giving the same RSX state twice.
#include "tests/fuzz/fuzz_gcm_fifo.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_rsx_syscalls.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void (*g_fuzz_gcm_fifo_fail)(const char* what) = nullptr;

namespace {

constexpr uint32_t MIB = 0x100000;
constexpr uint32_t HEADER_BYTES = 20;
constexpr uint32_t MAPPINGS = 3;
constexpr uint32_t RUNTIME_AREA = 0x01000000;  // what a label or semaphore offset can reach

struct fuzz_mapping {
    uint32_t ea;
    uint32_t io;
    uint32_t size;
};

// The input's header, decoded.
struct fuzz_setup {
    uint8_t switches;
    uint32_t drains;
    uint32_t step_ms;
    uint32_t mapping_count;
    fuzz_mapping mappings[MAPPINGS];
    uint32_t put;
};

enum : uint8_t {
    SW_GET_EQ_PUT = 1,
    SW_SUBCH1_2D = 2,
    SW_SEMA_ACQUIRE = 4,
    SW_SEMA_ACQUIRE_MS = 8,
    SW_NO_CIRCLING = 16,
    SW_SPU_BLOCK = 32,
    SW_WORD_PER_DRAIN = 64,  // put moves forward one word per drain instead of at once
};

void fail(const char* what)
{
    if (g_fuzz_gcm_fifo_fail) {
        g_fuzz_gcm_fifo_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_gcm_fifo oracle failed: %s\n", what);
    std::abort();
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

fuzz_setup decode_setup(const uint8_t* h)
{
    fuzz_setup s{};
    s.switches = h[0];
    s.drains = (h[1] & 15) + 1;
    s.step_ms = h[2];
    s.mapping_count = h[3] % (MAPPINGS + 1);
    for (uint32_t i = 0; i < s.mapping_count; ++i) {
        const uint8_t* m = h + 4 + 4 * i;
        // Guest pages of the mappings: eight pages at 0x30000000, or the top page of the space.
        const uint32_t ea = m[0] == 0xFF ? 0xFFF00000 : 0x30000000 + (m[0] & 7) * MIB;
        const uint32_t pages = ea == 0xFFF00000 ? 1 : (m[2] & 1) + 1;
        s.mappings[i] = {ea, (m[1] & 0x1F) * MIB, pages * MIB};
    }
    s.put = le32(h + 16);
    return s;
}

bool io_mapped(uint32_t io)
{
    return gcm_io_offset_to_ea(io) != 0;
}

bool range_zero(uint32_t ea, uint32_t bytes)
{
    const uint8_t* p = vm_span(ea, bytes);
    static const uint8_t s_zero[4096] = {};
    for (uint32_t at = 0; at < bytes; at += sizeof s_zero) {
        const uint32_t n = bytes - at < sizeof s_zero ? bytes - at : static_cast<uint32_t>(sizeof s_zero);
        if (std::memcmp(p + at, s_zero, n) != 0)
            return false;
    }
    return true;
}

// Where the walker may store in the runtime area: labels, the control register's
// three words, the published IO tables (the mappings' own stores), the user
// command word of the driver information and the reports.
void check_runtime_area()
{
    struct span {
        uint32_t begin, end;
    };
    const span allowed[] = {
        {GCM_LABEL_AREA, GCM_LABEL_AREA + GCM_LABEL_AREA_SIZE},
        {GCM_CONTROL_PUT, GCM_CONTROL_REF + 4},
        {GCM_OFFSET_TABLE_IO, GCM_OFFSET_TABLE_EA + 2 * GCM_IO_PAGES},
        {GCM_DRIVER_INFO + RSX_DI_USER_COMMAND, GCM_DRIVER_INFO + RSX_DI_USER_COMMAND + 4},
        {GCM_REPORT_AREA, GCM_REPORT_AREA + GCM_REPORT_AREA_SIZE},
    };
    uint32_t at = 0;
    for (const span& a : allowed) {
        if (!range_zero(ppu_hle_inject_base + at, a.begin - at))
            fail("a store outside the label area, the control register, the user command word and the report area");
        at = a.end;
    }
    if (!range_zero(ppu_hle_inject_base + at, RUNTIME_AREA - at))
        fail("a store into the runtime area past the report area");
}

// The guest pages around the mappings (and page 0) stay untouched.
void check_neighbour_pages(const fuzz_setup& s)
{
    auto mapped_ea = [&s](uint32_t page_ea) {
        for (uint32_t i = 0; i < s.mapping_count; ++i)
            if (page_ea >= s.mappings[i].ea && page_ea - s.mappings[i].ea < s.mappings[i].size)
                return true;
        return false;
    };
    std::vector<uint32_t> pages = {0, 0x2FF00000};
    for (uint32_t i = 0; i < s.mapping_count; ++i)
        if (s.mappings[i].ea != 0xFFF00000)
            pages.push_back(s.mappings[i].ea + s.mappings[i].size);
    for (uint32_t page : pages)
        if (!mapped_ea(page) && !range_zero(page, MIB))
            fail("a store into a guest page outside the ring");
}

struct run_result {
    std::unique_ptr<rsx_state> state;
    uint32_t get;
    uint32_t labels[GCM_LABEL_AREA_SIZE / 4];
};

run_result run_once(const fuzz_setup& s, const uint8_t* words, size_t word_bytes)
{
    runtime_reset_for_tests();
    FakeClock clock;
    EnvGuard env;
    env.set("GCM_GET_EQ_PUT", s.switches & SW_GET_EQ_PUT ? "1" : nullptr);
    env.set("GCM_SUBCH1_2D", s.switches & SW_SUBCH1_2D ? "1" : nullptr);
    env.set("GCM_SEMA_ACQUIRE", s.switches & SW_SEMA_ACQUIRE ? "1" : nullptr);
    env.set("GCM_SEMA_ACQUIRE_MS", s.switches & SW_SEMA_ACQUIRE_MS ? "5" : nullptr);
    env.set("GCM_FIFO_CIRCLE_PASSES", s.switches & SW_NO_CIRCLING ? "0" : nullptr);

    cellGcm_syscall_bringup(0);
    for (uint32_t i = 0; i < s.mapping_count; ++i)
        cellGcm_syscall_iomap(s.mappings[i].ea, s.mappings[i].io, s.mappings[i].size);
    // The words go into the first mapping from its start; put lies inside it.
    uint32_t put = s.put & 0xFFFFC;
    if (s.mapping_count != 0) {
        const fuzz_mapping& ring = s.mappings[0];
        const size_t n = word_bytes < ring.size ? word_bytes : ring.size;
        std::memcpy(vm_span(ring.ea, n), words, n);
        put = ring.io + (s.put % ring.size & ~3u);
        if (s.switches & SW_SPU_BLOCK)
            gcm_note_spu_put(ring.ea + (s.put >> 8 & 0xFFC), (s.put >> 20 & 0xFC) + 4);
    }
    const bool word_per_drain = (s.switches & SW_WORD_PER_DRAIN) != 0 && s.mapping_count != 0;
    for (uint32_t d = 0; d < s.drains; ++d) {
        const uint32_t p = word_per_drain ? s.mappings[0].io + 4 * (d + 1) : put;
        gcm_control_store(GCM_CONTROL_PUT, p);
        cellGcm_rsx_process_fifo();
        const uint32_t get = gcm_fifo_view_now().get;
        // A later mapping may take the first one's pages away from put: get then
        // rests on the title's put, never on another unmapped word.
        if (!io_mapped(get) && get != p)
            fail("get outside the mapped ring after a drain");
        if (s.mapping_count != 0 && gcm_control_get() != (s.switches & SW_GET_EQ_PUT ? p : get))
            fail("the control register's get differs from the walker's");
        clock.advance_ms(s.step_ms);
    }
    check_runtime_area();
    check_neighbour_pages(s);

    run_result r{std::make_unique<rsx_state>(*gcm_fifo_state()), gcm_fifo_view_now().get, {}};
    std::memcpy(r.labels, vm_span(ppu_hle_inject_base + GCM_LABEL_AREA, GCM_LABEL_AREA_SIZE), GCM_LABEL_AREA_SIZE);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES || !kit_guest_memory_ensure())
        return 0;
    const fuzz_setup s = decode_setup(data);
    const run_result a = run_once(s, data + HEADER_BYTES, size - HEADER_BYTES);
    const run_result b = run_once(s, data + HEADER_BYTES, size - HEADER_BYTES);
    if (std::memcmp(a.state.get(), b.state.get(), sizeof(rsx_state)) != 0 || a.get != b.get ||
        std::memcmp(a.labels, b.labels, sizeof a.labels) != 0)
        fail("the same input gave a different RSX state");
    runtime_reset_for_tests();
    return 0;
}
