// Fuzz target of the vertex fetch and upload: a header of switches, a packed
// layout, a draw (primitive, first, count, join start), an index array and the
// 16 vertex attribute words, followed by guest bytes placed at the top of the
// guest space and at the bottom and the end of RSX local memory (IO page 0
// maps the top page or a page of main memory; the pages after it are not
// mapped). The input runs twice, with the slack of the reservation past the
// 4 GiB and the guest bytes past local memory filled with zeros and then with
// a pattern. Oracles: the sanitizers (under AddressSanitizer the slack is
// poisoned while the input runs); both runs give the same vertices, indices
// and vertex-buffer bytes, so nothing was read from outside the guest space
// or mapped RSX memory; nothing is written past the halves of the vertex
// buffer; the range path converts the draw's vertices into the same bytes,
// with the same count, as the per-vertex path, through the SSSE3 row kernels
// and through the column kernels.
#include "tests/fuzz/fuzz_vtx_fetch.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_fetch_probe.h"
#include "runtime/d3d12/vtx_upload.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/vm/vm.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_VTX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_VTX_ASAN 1
#endif
#if defined(FUZZ_VTX_ASAN)
#include <sanitizer/asan_interface.h>
#endif

void (*g_fuzz_vtx_fetch_fail)(const char* what) = nullptr;

namespace {

constexpr size_t HEADER_BYTES = 28 + 16 * 8;
constexpr size_t GUEST_BYTES_MAX = 0x10000;   // per place
constexpr uint32_t TOP_PAGE = 0xFFF00000;
constexpr uint32_t MAIN_PAGE = 0x30000000;
constexpr uint32_t COUNT_LIMIT = 4096;          // vertices of the draw, for a quick run
constexpr uint32_t ROOM_SLOTS = 2048;
constexpr uint32_t RANGE_LIMIT = 1024;          // vertices compared between the range and per-vertex paths
constexpr uint64_t SLACK = VM_RESERVATION_SIZE - VM_GUEST_SPACE;

enum : uint8_t {
    SW_STRIDE0_CONST = 1,
    SW_NOFREQ = 2,
    SW_REFERENCE = 4,   // RSX_VTX_FAST=0
    SW_NO_DIRECT = 8,   // RSX_VTX_DIRECT=0
    SW_IO_TOP = 16,     // IO page 0 maps the top page of the space
    SW_PARITY = 32,
};

void fail(const char* what)
{
    if (g_fuzz_vtx_fetch_fail) {
        g_fuzz_vtx_fetch_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_vtx_fetch oracle failed: %s\n", what);
    std::abort();
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

template <typename T>
void note(std::vector<uint8_t>* out, const T& v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out->insert(out->end(), p, p + sizeof v);
}

void slack_poison(bool on)
{
#if defined(FUZZ_VTX_ASAN)
    if (on)
        ASAN_POISON_MEMORY_REGION(vm_base + VM_GUEST_SPACE, SLACK);
    else
        ASAN_UNPOISON_MEMORY_REGION(vm_base + VM_GUEST_SPACE, SLACK);
#else
    (void)on;
#endif
}

// One run of the input with the slack filled with `pattern`; what it read and
// wrote goes into the transcript.
std::vector<uint8_t> run_once(const uint8_t* data, size_t size, uint8_t pattern)
{
    using namespace vtx_test;
    std::vector<uint8_t> out;
    runtime_reset_for_tests();
    std::memset(vm_base + VM_GUEST_SPACE, pattern, SLACK);
    const uint8_t sw = data[0];
    EnvGuard env;
    env.set("RSX_STRIDE0_CONST", sw & SW_STRIDE0_CONST ? "1" : nullptr);
    env.set("VP_NOFREQ", sw & SW_NOFREQ ? "1" : nullptr);
    env.set("RSX_VTX_FAST", sw & SW_REFERENCE ? "0" : nullptr);
    env.set("RSX_VTX_DIRECT", sw & SW_NO_DIRECT ? "0" : nullptr);
    gcm_io_map_start(sw & SW_IO_TOP ? TOP_PAGE : MAIN_PAGE, 0x00100000);

    const size_t guest = size - HEADER_BYTES;
    const size_t top = std::min(guest / 2, GUEST_BYTES_MAX);
    const size_t low = std::min(guest - guest / 2, GUEST_BYTES_MAX);
    std::memcpy(vm_base + (VM_GUEST_SPACE - top), data + HEADER_BYTES, top);
    std::memcpy(vm_base + GCM_LOCAL_ADDRESS, data + HEADER_BYTES + guest / 2, low);
    std::memcpy(vm_base + GCM_LOCAL_ADDRESS + GCM_LOCAL_SIZE - low, data + HEADER_BYTES + guest / 2, low);
    std::memset(vm_base + GCM_LOCAL_ADDRESS + GCM_LOCAL_SIZE, pattern, 0x100);

    auto st = make_state();
    st->index_array_offset = le32(data + 16);
    st->index_array_format = le32(data + 20);
    st->frequency_divider_op = le32(data + 24);
    for (int a = 0; a < 16; ++a) {
        const uint32_t fmt = le32(data + 28 + 8 * a);
        set_attr(st.get(), a, fmt & 0xF, fmt >> 4 & 0xF, fmt >> 8 & 0xFF, le32(data + 32 + 8 * a), fmt >> 16);
        st->vertex_arrays[a].format = fmt;
        for (int k = 0; k < 4; ++k)
            st->immediate[a][k] = static_cast<float>(a * 4 + k);
    }
    set_pack_mask((data[1] | data[2] << 8) ? (data[1] | data[2] << 8) : 1);
    std::vector<uint8_t> vb;
    use_host_vb(vb, ROOM_SLOTS);
    d3d12_rd().d3d.vb_parity = sw & SW_PARITY ? 1 : 0;

    const uint32_t first = le32(data + 4);
    const uint32_t count = le32(data + 8) % COUNT_LIMIT;
    const uint32_t start = first - (le32(data + 12) % COUNT_LIMIT);

    slack_poison(true);
    // Single vertices through every reader.
    const uint32_t probes[] = {first, first + 1, first + count, 0xFFFFFFFFu, 0};
    for (uint32_t v : probes) {
        next_draw();
        vtx_vec4 all[16], scratch[16];
        uint8_t packed[256];
        read_vp_vertex_to(st.get(), v, all, nullptr);
        read_vp_vertex_to(st.get(), v, scratch, packed);
        note(&out, all);
        out.insert(out.end(), packed, packed + d3d12_vtx_view().pk.stride);
        for (int a = 0; a < 16; ++a) {
            float f[4];
            rsx_fetch_attrib(st.get(), a, v, f);
            note(&out, f);
        }
        basic_vertex bv;
        read_rsx_vertex(st.get(), v, &bv);
        note(&out, bv);
        note(&out, vtx_index_at(st.get(), v));
    }
    // The draw's vertices per vertex and as one range: the same bytes and counts.
    {
        const uint32_t n = std::min(count, RANGE_LIMIT);
        std::vector<uint8_t> per(uint64_t(n) * d3d12_vtx_view().pk.stride), range(per.size());
        vtx_vec4 scratch[16];
        next_draw();
        const uint64_t conv0 = d3d12_vtx_counters().rp_conv;
        for (uint32_t i = 0; i < n; ++i)
            read_vp_vertex_to(st.get(), first + i, scratch, per.data() + uint64_t(i) * d3d12_vtx_view().pk.stride);
        const uint64_t conv1 = d3d12_vtx_counters().rp_conv;
        next_draw();
        d3d12_read_vp_vertices_to(st.get(), first, n, range.data());
        if (range != per)
            fail("the range path's vertices differ from the per-vertex path's");
        if (d3d12_vtx_counters().rp_conv - conv1 != conv1 - conv0)
            fail("the range path counts other conversions than the per-vertex path");
        // And through the column kernels that serve a processor without SSSE3.
        std::vector<uint8_t> columns(per.size());
        vtx_fetch_probe_no_ssse3(1);
        next_draw();
        d3d12_read_vp_vertices_to(st.get(), first, n, columns.data());
        vtx_fetch_probe_no_ssse3(0);
        if (columns != per)
            fail("the column kernels' vertices differ from the per-vertex path's");
        out.insert(out.end(), range.begin(), range.end());
    }
    // The draw through its primitive's upload.
    next_draw();
    uint32_t emitted = 0;
    const bool indexed = data[3] & 0x80;
    switch (data[3] % 6) {
    case 0:
        emitted = indexed ? upload_strip_vp_indexed(st.get(), first, count, 0) : upload_strip_vp(st.get(), first, count, 0);
        break;
    case 1:
        emitted = indexed ? upload_strip_vp_indexed(st.get(), first, count, 1) : upload_strip_vp(st.get(), first, count, 1);
        break;
    case 2:
        emitted = indexed ? upload_quad_strip_vp_indexed(st.get(), first, count)
                          : upload_quad_strip_vp(st.get(), first, count);
        break;
    case 3:
        emitted = upload_strip_join_vp(st.get(), 6 + (data[3] >> 3 & 1) * 3, indexed, start, first, first + count);
        break;
    case 4:
        emitted = upload_strip_join_vp(st.get(), 7, indexed, start, first, first + count);
        break;
    default:
        emitted = upload_tris_vp_indexed(st.get(), first, count);
        break;
    }
    slack_poison(false);
    note(&out, emitted);
    note(&out, d3d12_rd().d3d.vp_vb_off);
    const uint8_t* half = vb.data() + uint64_t(d3d12_rd().d3d.vb_parity) * d3d12_rd().batch.vp_half;
    out.insert(out.end(), half, half + d3d12_rd().d3d.vp_vb_off);
    if (uint64_t(d3d12_rd().d3d.vp_vb_off) > d3d12_rd().batch.vp_half || emitted > ROOM_SLOTS)
        fail("the upload went past its half of the vertex buffer");
    for (size_t i = 2 * d3d12_rd().batch.vp_half; i < vb.size(); ++i)
        if (vb[i] != 0xEE)
            fail("a store past the vertex buffer");
    return out;
}

} // namespace

int fuzz_vtx_fetch_one(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES || !kit_guest_memory_ensure())
        return 0;
    const std::vector<uint8_t> zero_slack = run_once(data, size, 0x00);
    const std::vector<uint8_t> pattern_slack = run_once(data, size, 0xA5);
    if (zero_slack != pattern_slack)
        fail("a read outside the guest space or mapped RSX memory: the result depends on the bytes past them");
    runtime_reset_for_tests();
    return 0;
}
