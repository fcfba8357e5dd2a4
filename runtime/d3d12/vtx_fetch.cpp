// Vertex attribute fetch and conversion: the per-draw fetch plan, the seven RSX
// vertex types decoded from big-endian guest memory into float4, frequency
// dividers, constant attributes, the reference path, the basic vertex of the
// built-in pipelines and the packed-vertex reader.
//
// Element offsets keep the RSX's 32-bit arithmetic (offset + element x stride
// wraps), but an element is read only from mapped RSX memory, through the
// checked span: its bytes at or past the end of local memory, in an IO page
// that is not mapped or past the 32-bit offsets read as zero and are reported.
#include "runtime/d3d12/vtx_fetch.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_fetch_probe.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_vertex_block.h"
#include "runtime/gcm/rsx_vertex_scalar.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <tmmintrin.h>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct vtx_fetch_switch_table {
    host_switch rsx_vtx_direct{"RSX_VTX_DIRECT", host_switch_kind::flag, host_floor::renderer, "on",
                               "0: vertices are not decoded straight into the packed layout"};
    host_switch rsx_stride0_const{"RSX_STRIDE0_CONST", host_switch_kind::flag, host_floor::renderer, "off",
                                  "attributes of stride 0 take their constant value"};
    host_switch vp_nofreq{"VP_NOFREQ", host_switch_kind::flag, host_floor::renderer, "off",
                          "ignores the attributes' frequency dividers"};
    host_switch vtx_typedbg{"VTX_TYPEDBG", host_switch_kind::flag, host_floor::renderer, "off",
                            "reports vertex types outside 1-7, once per type"};
};
HOST_SWITCHES(vtx_fetch_switch_table) s_switch;

} // namespace
#endif

namespace {

constexpr uint32_t BOUND_LINES = 8;   // "[VTXBOUND]" lines per run
constexpr uint32_t RANGE_BLOCK_BYTES = 4096;   // packed bytes a block of the range path converts at once

struct fetch_switches {
    int fast = -1;           // RSX_VTX_FAST
    int direct = -1;         // RSX_VTX_DIRECT, off with VTX_POS
    int stride0_const = -1;  // RSX_STRIDE0_CONST
    int nofreq = -1;         // VP_NOFREQ
    int typedbg = -1;        // VTX_TYPEDBG
};

// One slot of the packed layout as the direct path reads it: the entry's
// decoder, element size and address terms copied next to each other, or the
// constant of an attribute that is not fetched.
enum direct_kind : uint32_t {
    DK_CONSTANT,   // not fetched
    DK_FLOAT2,     // the common element types, decoded inline
    DK_FLOAT3,
    DK_FLOAT4,
    DK_UNORM8X4,
    DK_OTHER,      // through the entry's decoder
};

// A column of the range path: n elements at src, src + stride, ... decoded
// into the 16-byte vectors at out, out + out_stride, ...
using column_fn = void (*)(const vtx_fetch_entry* e, const uint8_t* src, uint32_t stride, uint8_t* out,
                           uint32_t out_stride, uint32_t n);

struct direct_slot {
    uint32_t kind;
    void (*decode)(const vtx_fetch_entry*, const uint8_t*, float*);
    column_fn column;
    const vtx_fetch_entry* entry;   // null: the constant
    const float* constant;
    uint32_t base;                  // the offset (RSX offset of element 0)
    uint32_t stride;
    uint32_t len;
    int32_t freq_mode;
    uint32_t freq;
    int32_t main_mem;
};

// A slot of the per-vertex row kernel: the element of a vertex is the 16
// bytes at origin + base + vertex x stride (32-bit offset arithmetic), shuffled,
// converted and filled as the range path's row kernel does; a constant is its
// vector read with stride 0. An element offset above `limit` (its element would
// pass the end of local memory, or its 16-byte load the guest space) leaves the
// vertex to the scalar direct fetch.
struct vertex_row {
    alignas(16) uint8_t shuffle[16];
    alignas(16) uint32_t fill[4];
    alignas(16) float divisor[4];
    const uint8_t* origin;
    uint32_t base;
    uint32_t stride;
    uint32_t limit;
    int32_t shift;
    uint32_t convert;
};

struct fetch_state {
    fetch_switches sw;
    int direct_ok = -1;          // the direct packed path's switches: direct, no speed check
    int vs = -1;                 // VTX_STATS counts conversions
    int ssse3 = -1;              // the processor has SSSE3 (the row kernel's byte shuffles)
    uint32_t typedbg_seen = 0;   // one bit per unhandled type number (mod 32)
    direct_slot slots[16];
    // The per-vertex row kernel's slots, laid out with the direct slots; valid
    // when every slot is a constant or a local element of a type with a shuffle
    // form without a divider, and the processor has SSSE3.
    vertex_row rows[16];
    bool rows_ok = false;
    uint32_t slot_count = 0;
    uint32_t slot_mask = 0;      // vtx.pk.mask the slots were laid out for
    bool slots_valid = false;    // false after every plan rebuild
    // The plan the slots were laid out from: a plan rebuilt elsewhere (the
    // index-list sync) has another serial or state.
    uint32_t slot_serial = 0;
    const rsx_state* slot_st = nullptr;
};
fetch_state s_fs;

// The first elements outside mapped memory are reported.
host_log_first s_bound_lines{BOUND_LINES};


const float k_zero4[4] = {0.0f, 0.0f, 0.0f, 0.0f};

int sw_fast()
{
    if (s_fs.sw.fast < 0)
        s_fs.sw.fast = d3d12_switch_rsx_vtx_fast().first_char() == '0' ? 0 : 1;
    return s_fs.sw.fast;
}

int sw_direct()
{
    if (s_fs.sw.direct < 0)
        s_fs.sw.direct = s_switch.rsx_vtx_direct.first_char() == '0' || d3d12_switch_vtx_pos().on() ? 0 : 1;
    return s_fs.sw.direct;
}

int sw_stride0_const()
{
    if (s_fs.sw.stride0_const < 0)
        s_fs.sw.stride0_const = s_switch.rsx_stride0_const.on() ? 1 : 0;
    return s_fs.sw.stride0_const;
}

int sw_nofreq()
{
    if (s_fs.sw.nofreq < 0)
        s_fs.sw.nofreq = s_switch.vp_nofreq.on() ? 1 : 0;
    return s_fs.sw.nofreq;
}

// Components of an element: the size when 1-3, else 4.
inline uint32_t comp_count(uint32_t size)
{
    return size >= 1 && size <= 3 ? size : 4;
}

} // namespace

uint32_t vtx_element_bytes(uint32_t type, uint32_t size)
{
    switch (type) {
    case 6:
        return 4;
    case 4:
    case 7:
        return comp_count(size);
    case 1:
    case 3:
    case 5:
        return 2 * comp_count(size);
    default:
        return 4 * comp_count(size);
    }
}

namespace {

// Frequency mode of divider f under the attribute's operation bit.
int32_t freq_mode_of(uint32_t f, bool modulo)
{
    if (f == 0 || (f == 1 && !modulo) || sw_nofreq())
        return 0;
    return modulo ? 1 : 2;
}

inline uint32_t element_index(int32_t mode, uint32_t f, uint32_t v)
{
    if (mode == 1)
        return v % f;
    if (mode == 2)
        return v / f;
    return v;
}

// RSX offset of the entry's element for vertex v.
inline uint32_t entry_offset(const vtx_fetch_entry* e, uint32_t v)
{
    return e->offset + element_index(e->freq_mode, e->rec.frequency, v) * e->rec.stride;
}

inline float be_float(const uint8_t* p)
{
    const uint32_t u = vm_be32_at(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void report_unhandled_type(const vtx_fetch_entry* e, int attr)
{
    if (s_fs.sw.typedbg < 0)
        s_fs.sw.typedbg = s_switch.vtx_typedbg.on() ? 1 : 0;
    const uint32_t bit = 1u << (e->rec.type & 31);
    if (!s_fs.sw.typedbg || (s_fs.typedbg_seen & bit))
        return;
    s_fs.typedbg_seen |= bit;
    host_log(d3d12_log_vtxtype, "UNHANDLED type=%u attr=%d size=%u stride=%u\n", e->rec.type, attr, e->rec.size,
             e->rec.stride);
}

// A whole element of type T with N components (missing ones filled).
template <uint32_t T, uint32_t N>
void decode_typed(const vtx_fetch_entry*, const uint8_t* src, float* out)
{
    if constexpr (T == 6) {
        const uint32_t word = vm_be32_at(src);
        const float x = rsx_cmp_x(word);
        const float y = N >= 2 ? rsx_cmp_y(word) : 0.0f;
        const float z = N >= 3 ? rsx_cmp_z(word) : 0.0f;
        rsx_vertex_store4(out, x, y, z, 1.0f);
    } else {
        rsx_vertex_store4(out, rsx_vertex_component<T>(src, 0), N >= 2 ? rsx_vertex_component<T>(src, 1) : 0.0f,
                          N >= 3 ? rsx_vertex_component<T>(src, 2) : 0.0f,
                          N >= 4 ? rsx_vertex_component<T>(src, 3) : 1.0f);
    }
}

// Types outside 1-7 read as floats and are reported once per type.
template <uint32_t N>
void decode_unhandled(const vtx_fetch_entry* e, const uint8_t* src, float* out)
{
    report_unhandled_type(e, e->attr);
    decode_typed<2, N>(e, src, out);
}

// A column of elements of type T with N components, each decoded as decode_typed does.
template <uint32_t T, uint32_t N>
void column_typed(const vtx_fetch_entry* e, const uint8_t* src, uint32_t stride, uint8_t* out, uint32_t out_stride,
                  uint32_t n)
{
    if constexpr (T == 2 && N >= 2) {
        rsx_vertex_column_float<N>(src, stride, out, out_stride, n, vm_base + VM_GUEST_SPACE);
    } else {
        for (uint32_t i = 0; i < n; ++i, src += stride, out += out_stride)
            decode_typed<T, N>(e, src, reinterpret_cast<float*>(out));
    }
}

// The report of an unhandled type comes at the column's first element, as at
// the first vertex of the per-vertex path.
template <uint32_t N>
void column_unhandled(const vtx_fetch_entry* e, const uint8_t* src, uint32_t stride, uint8_t* out,
                      uint32_t out_stride, uint32_t n)
{
    report_unhandled_type(e, e->attr);
    column_typed<2, N>(e, src, stride, out, out_stride, n);
}

using decode_fn = void (*)(const vtx_fetch_entry*, const uint8_t*, float*);

// The element decoder and the column decoder of one type and size.
struct elem_kernels {
    decode_fn decode;
    column_fn column;
};

template <uint32_t T>
elem_kernels kernels_of_size(uint32_t n)
{
    switch (n) {
    case 1:
        return {decode_typed<T, 1>, column_typed<T, 1>};
    case 2:
        return {decode_typed<T, 2>, column_typed<T, 2>};
    case 3:
        return {decode_typed<T, 3>, column_typed<T, 3>};
    default:
        return {decode_typed<T, 4>, column_typed<T, 4>};
    }
}

elem_kernels kernels_of(uint32_t type, uint32_t size)
{
    const uint32_t n = comp_count(size);
    switch (type) {
    case 1:
        return kernels_of_size<1>(n);
    case 2:
        return kernels_of_size<2>(n);
    case 3:
        return kernels_of_size<3>(n);
    case 4:
        return kernels_of_size<4>(n);
    case 5:
        return kernels_of_size<5>(n);
    case 6:
        return kernels_of_size<6>(n);
    case 7:
        return kernels_of_size<7>(n);
    default:
        switch (n) {
        case 1:
            return {decode_unhandled<1>, column_unhandled<1>};
        case 2:
            return {decode_unhandled<2>, column_unhandled<2>};
        case 3:
            return {decode_unhandled<3>, column_unhandled<3>};
        default:
            return {decode_unhandled<4>, column_unhandled<4>};
        }
    }
}

decode_fn decoder_of(uint32_t type, uint32_t size)
{
    return kernels_of(type, size).decode;
}

// Decodes a whole element at src (elem_bytes readable) into out.
inline void decode_element(const vtx_fetch_entry* e, const uint8_t* src, float* out)
{
    if (e->decode) {
        e->decode(e, src, out);
        return;
    }
    decoder_of(e->rec.type, e->rec.size)(e, src, out);
}

void report_unmapped(int attr, int32_t main_mem, uint32_t off, uint32_t len, uint32_t got)
{
    if (!s_bound_lines.take())
        return;
    host_log(d3d12_log_vtxbound,
             "a%d element at %s offset 0x%08X: %u of its %u bytes lie outside mapped RSX memory: read "
             "as zero\n",
             attr, main_mem ? "main" : "local", off, len - got, len);
}

// An element not in one stretch of mapped memory: its mapped bytes gathered
// page by page, the rest zero (reported when there is a rest).
__attribute__((noinline)) void fetch_element_gathered(const vtx_fetch_entry* e, int attr, uint32_t off, float* out)
{
    uint8_t buf[16] = {};
    const uint32_t len = e->elem_bytes;
    const uint32_t got = vm_base ? vtx_mapped_gather(e->main_mem, off, len, buf) : 0;
    if (got < len && vm_base)
        report_unmapped(attr, e->main_mem, off, len, got);
    fetch_decode(e, attr, buf, len, out);
}

// The element of `e` at RSX offset off, read from mapped memory only.
inline void fetch_element(const vtx_fetch_entry* e, int attr, uint32_t off, float* out)
{
    if (const uint8_t* p = vtx_mapped_span(e->main_mem, off, e->elem_bytes)) {
        decode_element(e, p, out);
        return;
    }
    fetch_element_gathered(e, attr, off, out);
}

// The entry of one attribute taken straight from the state.
void entry_from_state(const rsx_state* st, int a, vtx_fetch_entry* e)
{
    e->rec = st->vertex_arrays[a];
    e->attr = a;
    e->freq_mode = freq_mode_of(e->rec.frequency, (st->frequency_divider_op >> a & 1) != 0);
    e->main_mem = (e->rec.offset >> 31) & 1;
    e->offset = e->rec.offset & 0x7FFFFFFFu;
    e->local_base = e->main_mem ? 0 : cellGcmResolveLocated(1, 0);
    e->elem_bytes = vtx_element_bytes(e->rec.type, e->rec.size);
    e->decode = decoder_of(e->rec.type, e->rec.size);
}

inline bool attr_fetched(const rsx_vertex_array& a)
{
    return a.enabled && vm_base && (a.stride != 0 || !sw_stride0_const());
}

inline void pack_from(const vtx_vec4* in, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
    if (rd.vtx.pk.count >= 16) {
        std::memcpy(packed, in, 256);
        return;
    }
    for (uint32_t j = 0; j < rd.vtx.pk.count; ++j)
        std::memcpy(packed + 16 * j, in[rd.vtx.pk.attr_of_slot[j] & 15], 16);
}

void speed_check(const rsx_state* state, const vtx_vec4* fast, uint32_t vertex)
{
    if (!speed_chk() || !d3d12_speed_chk_vertex_due())
        return;
    vtx_vec4 ref[16];
    for (int a = 0; a < 16; ++a)
        rsx_fetch_attrib(state, a, vertex, ref[a]);
    d3d12_speed_chk_counted(0, std::memcmp(ref, fast, sizeof ref) == 0);
}

void layout_vertex_rows();
#if defined(__x86_64__)
__attribute__((target("ssse3"))) bool vertex_rows_ssse3(const vertex_row* r, uint32_t n, uint32_t vertex,
                                                        uint8_t* out);
#endif

void layout_direct_slots(const vtx_fetch_plan* plan)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t count = rd.vtx.pk.count < 16 ? rd.vtx.pk.count : 16;
    for (uint32_t j = 0; j < count; ++j) {
        const int a = rd.vtx.pk.attr_of_slot[j] & 15;
        direct_slot& d = s_fs.slots[j];
        d = direct_slot{};
        d.constant = plan->constants[a];
        if (plan->map[a] < 0)
            continue;
        const vtx_fetch_entry* e = &plan->entries[plan->map[a]];
        d.decode = e->decode;
        d.column = kernels_of(e->rec.type, e->rec.size).column;
        d.entry = e;
        const uint32_t n = comp_count(e->rec.size);
        d.kind = e->rec.type == 2 && n >= 2 ? DK_FLOAT2 + (n - 2) : e->rec.type == 4 && n == 4 ? DK_UNORM8X4 : DK_OTHER;
        d.base = e->offset;
        d.stride = e->rec.stride;
        d.len = e->elem_bytes;
        d.freq_mode = e->freq_mode;
        d.freq = e->rec.frequency;
        d.main_mem = e->main_mem;
    }
    s_fs.slot_count = count;
    s_fs.slot_mask = rd.vtx.pk.mask;
    s_fs.slots_valid = true;
    s_fs.slot_serial = rd.vtx.fplan_serial;
    s_fs.slot_st = rd.vtx.fplan_st;
    layout_vertex_rows();
}

inline void sync_direct_slots()
{
    d3d12_renderer& rd = s_rd;
    if (!s_fs.slots_valid || s_fs.slot_mask != rd.vtx.pk.mask || s_fs.slot_serial != rd.vtx.fplan_serial ||
        s_fs.slot_st != rd.vtx.fplan_st)
        layout_direct_slots(&rd.vtx.fplan);
}

// RSX offset of the slot's element for a vertex.
inline uint32_t slot_offset(const direct_slot& d, uint32_t vertex)
{
    return d.base + element_index(d.freq_mode, d.freq, vertex) * d.stride;
}

// The direct packed fetch of the current plan: the same values as
// rsx_fetch_vertex_pk over vtx.pk's slots, with the per-slot terms laid out once
// per draw.
inline void fetch_direct(uint32_t vertex, uint8_t* packed)
{
    sync_direct_slots();
    const uint32_t count = s_fs.slot_count;
#if defined(__x86_64__)
    if (s_fs.rows_ok && vertex_rows_ssse3(s_fs.rows, count, vertex, packed)) {
        ++s_rd.probes.fetch.vertex_rows;
        return;
    }
#endif
    // The stores into the slot may alias any state as far as the compiler
    // knows: the loop reads its terms from locals.
    float* out = reinterpret_cast<float*>(packed);
    for (uint32_t j = 0; j < count; ++j, out += 4) {
        const direct_slot d = s_fs.slots[j];
        if (d.kind == DK_CONSTANT) {
            std::memcpy(out, d.constant, 16);
            continue;
        }
        const uint32_t off = slot_offset(d, vertex);
        const uint8_t* p = vtx_mapped_span(d.main_mem, off, d.len);
        if (!p) {
            fetch_element_gathered(d.entry, d.entry->attr, off, out);
            continue;
        }
        switch (d.kind) {
        case DK_FLOAT2:
            rsx_vertex_store4(out, be_float(p), be_float(p + 4), 0.0f, 1.0f);
            break;
        case DK_FLOAT3:
            rsx_vertex_store4(out, be_float(p), be_float(p + 4), be_float(p + 8), 1.0f);
            break;
        case DK_FLOAT4:
            rsx_vertex_store4(out, be_float(p), be_float(p + 4), be_float(p + 8), be_float(p + 12));
            break;
        case DK_UNORM8X4:
            rsx_vertex_store4(out, k_rsx_unorm8.v[p[0]], k_rsx_unorm8.v[p[1]], k_rsx_unorm8.v[p[2]],
                              k_rsx_unorm8.v[p[3]]);
            break;
        default:
            d.decode(d.entry, p, out);
            break;
        }
    }
}

} // namespace

float rsx_rd_bef(const uint8_t* src)
{
    return be_float(src);
}

float rsx_rd_half_be(const uint8_t* src)
{
    return rsx_half_to_float(vm_be16_at(src));
}

void fetch_decode(const vtx_fetch_entry* entry, int attr, const uint8_t* src, uint32_t avail, float out[4])
{
    if (attr != entry->attr) {
        // The unhandled-type report names the entry's attribute.
        vtx_fetch_entry named = *entry;
        named.attr = attr;
        fetch_decode(&named, attr, src, avail, out);
        return;
    }
    const uint32_t len = vtx_element_bytes(entry->rec.type, entry->rec.size);
    if (src && avail >= len) {
        decode_element(entry, src, out);
        return;
    }
    uint8_t buf[16] = {};
    if (src)
        std::memcpy(buf, src, avail < len ? avail : len);
    decode_element(entry, buf, out);
}

void rsx_fetch_plan_build(const rsx_state* state, vtx_fetch_plan* plan)
{
    plan->count = 0;
    for (int a = 0; a < 16; ++a) {
        plan->map[a] = -1;
        std::memcpy(plan->constants[a], state->immediate[a], 16);
        if (!attr_fetched(state->vertex_arrays[a]))
            continue;
        entry_from_state(state, a, &plan->entries[plan->count]);
        plan->map[a] = static_cast<int8_t>(plan->count);
        ++plan->count;
    }
}

const vtx_fetch_plan* vtx_plan_take(const rsx_state* state)
{
    d3d12_renderer& rd = s_rd;
    rsx_fetch_plan_build(state, &rd.vtx.fplan);
    rd.vtx.fplan_serial = rd.vtx.serial;
    rd.vtx.fplan_st = state;
    return &rd.vtx.fplan;
}

bool vtx_plan_sync(const rsx_state* state)
{
    const d3d12_renderer& rd = s_rd;
    if (rd.vtx.fplan_serial == rd.vtx.serial && rd.vtx.fplan_st == state)
        return false;
    vtx_plan_take(state);
    s_fs.slots_valid = false;
    d3d12_vcb_plan_rebuilt(state, &rd.vtx.fplan);
    return true;
}

void rsx_fetch_attrib(const rsx_state* state, int attr, uint32_t vertex, float out[4])
{
    attr &= 15;
    std::memcpy(out, state->immediate[attr], 16);
    if (!attr_fetched(state->vertex_arrays[attr]))
        return;
    vtx_fetch_entry e;
    entry_from_state(state, attr, &e);
    fetch_element(&e, attr, entry_offset(&e, vertex), out);
}

void rsx_fetch_vertex16(const vtx_fetch_plan* plan, uint32_t vertex, vtx_vec4* out)
{
    std::memcpy(out, plan->constants, sizeof plan->constants);
    for (int32_t i = 0; i < plan->count; ++i) {
        const vtx_fetch_entry* e = &plan->entries[i];
        fetch_element(e, e->attr, entry_offset(e, vertex), out[e->attr]);
    }
}

void rsx_fetch_vertex_pk(const vtx_fetch_plan* plan, uint32_t vertex, const uint8_t* attrs, uint32_t count,
                         vtx_vec4* out)
{
    for (uint32_t j = 0; j < count; ++j) {
        const int a = attrs[j] & 15;
        const int idx = plan->map[a];
        if (idx < 0) {
            std::memcpy(out[j], plan->constants[a], 16);
            continue;
        }
        const vtx_fetch_entry* e = &plan->entries[idx];
        fetch_element(e, a, entry_offset(e, vertex), out[j]);
    }
}

void vtx_pack16(const vtx_vec4* in, uint8_t* packed)
{
    pack_from(in, packed);
}

namespace {

// The reference path of RSX_VTX_FAST=0: every attribute straight from the state.
__attribute__((noinline)) void read_reference(const rsx_state* state, uint32_t vertex, vtx_vec4* out,
                                              uint8_t* packed)
{
    rsx_fetch_attrib(state, 0, vertex, out[0]);
    rsx_vtx_pos_dbg(state, out);
    for (int a = 1; a < 16; ++a)
        rsx_fetch_attrib(state, a, vertex, out[a]);
    if (packed)
        pack_from(out, packed);
}

// The full fetch of all 16 attributes through the plan, with the position
// print, the speed check and the profile (kept out of the direct path's frame).
__attribute__((noinline)) void read_full(const rsx_state* state, uint32_t vertex, vtx_vec4* out, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
    const bool profiling = rd.counters.rp_tsc_on != 0;
    const uint64_t t0 = profiling ? host_clock_ns() : 0;
    vtx_vec4 v[16];
    rsx_fetch_vertex16(&rd.vtx.fplan, vertex, v);
    const uint64_t t1 = profiling ? host_clock_ns() : 0;
    rsx_vtx_pos_dbg(state, v);
    if (packed)
        pack_from(v, packed);
    else
        std::memcpy(out, v, sizeof v);
    speed_check(state, v, vertex);
    if (profiling) {
        rd.vtx.counters.rp_tsc[0] += t1 - t0;
        rd.vtx.counters.rp_tsc[1] += host_clock_ns() - t1;
    }
}

} // namespace

namespace {

// vtx.counters.rp_conv and the VTX_STATS conversion counter, for n vertices read.
inline void count_conversions(uint64_t n)
{
    d3d12_renderer& rd = s_rd;
    rd.vtx.counters.rp_conv += n;
    if (s_fs.vs < 0)
        s_fs.vs = d3d12_vs_on();
    if (s_fs.vs)
        d3d12_vs_add(26, n);
}

// The direct packed fetch's switches: RSX_VTX_DIRECT (off with VTX_POS) and no speed check.
inline bool direct_on()
{
    if (s_fs.direct_ok < 0)
        s_fs.direct_ok = sw_direct() && !speed_chk() ? 1 : 0;
    return s_fs.direct_ok != 0;
}

// Whether every element of the slot for vertices first .. first + count - 1
// lies wholly in one stretch of mapped RSX memory, so that no element needs the
// gathered read and its report.
bool slot_inside(const direct_slot& d, uint32_t first, uint32_t count)
{
    if (d.kind == DK_CONSTANT)
        return true;
    if (!vm_base)
        return false;
    if (d.main_mem || d.freq_mode != 0) {
        for (uint32_t i = 0; i < count; ++i)
            if (!vtx_mapped_span(d.main_mem, slot_offset(d, first + i), d.len))
                return false;
        return true;
    }
    // Linear in local memory: the offsets are off0 + i x stride while they stay below its end.
    const uint64_t off0 = slot_offset(d, first);
    return off0 + uint64_t(count - 1) * d.stride + d.len <= GCM_LOCAL_SIZE;
}

// Guest address of a local slot's element (inside local memory).
inline uint32_t local_address(const direct_slot& d, uint32_t vertex)
{
    return d.entry->local_base + slot_offset(d, vertex);
}

// One slot over the range, every element in one stretch of mapped memory.
void column_direct(const direct_slot& d, uint32_t first, uint32_t count, uint8_t* out, uint32_t out_stride)
{
    if (d.kind == DK_CONSTANT) {
        for (uint32_t i = 0; i < count; ++i, out += out_stride)
            std::memcpy(out, d.constant, 16);
        return;
    }
    if (!d.main_mem && d.freq_mode == 0) {
        d.column(d.entry, vm_base + local_address(d, first), d.stride, out, out_stride, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i, out += out_stride)
        d.decode(d.entry, vtx_mapped_span(d.main_mem, slot_offset(d, first + i), d.len), reinterpret_cast<float*>(out));
}

// The range path's conditions, checked after the plan is synced: the direct
// packed fetch would serve every vertex, no vertex comes from a cache block,
// and no element needs the gathered read.
bool range_direct_ok(uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    if (!direct_on() || rd.counters.rp_tsc_on || rd.vtx.vcb_draw.sig)
        return false;
    sync_direct_slots();
    if (rd.vtx.pk.stride != 16 * s_fs.slot_count)
        return false;
    for (uint32_t j = 0; j < s_fs.slot_count; ++j)
        if (!slot_inside(s_fs.slots[j], first, count))
            return false;
    return true;
}

using row_slot = rsx_vertex_row_slot;
constexpr uint32_t ROW_SLOTS = RSX_VERTEX_ROW_SLOTS;   // the most slots the row kernels take

// Whether the processor has SSSE3 (the row kernels' byte shuffles) and the
// tests leave it to them.
bool row_kernels_on()
{
    if (s_rd.probes.fetch.no_ssse3)
        return false;
    if (s_fs.ssse3 < 0)
        s_fs.ssse3 = rsx_vertex_rows_supported() ? 1 : 0;
    return s_fs.ssse3 != 0;
}

// The row slot of a direct slot for vertices first .. first + count - 1, all
// inside mapped memory; false when the row kernels cannot read it: a
// divider, main memory, a type without a shuffle form (halves, 11:11:10,
// unhandled ones) or a 16-byte load that would pass the top of the guest space.
// Whether the row kernels can read the slot at all: a constant, or a local
// element without a divider of a type with a shuffle form.
bool row_readable(const direct_slot& d)
{
    if (d.kind == DK_CONSTANT)
        return true;
    const uint32_t type = d.entry->rec.type;
    return !d.main_mem && d.freq_mode == 0 && rsx_vertex_row_type(type);
}

// The shuffle, fill, divisor, shift and conversion of a readable slot (a
// constant keeps its bytes as they are).
template <class Row>
void row_terms_of(const direct_slot& d, Row* r)
{
    if (d.kind == DK_CONSTANT)
        rsx_vertex_row_terms(0, 4, r);
    else
        rsx_vertex_row_terms(d.entry->rec.type, comp_count(d.entry->rec.size), r);
}

bool row_slot_of(const direct_slot& d, uint32_t first, uint32_t count, row_slot* r)
{
    *r = row_slot{};
    if (!row_readable(d))
        return false;
    row_terms_of(d, r);
    if (d.kind == DK_CONSTANT) {
        r->src = reinterpret_cast<const uint8_t*>(d.constant);
        return true;
    }
    // A 16-byte load may read past the element (past the end of local memory
    // too): the shuffle drops those bytes; it must not pass the guest space.
    const uint32_t ea0 = local_address(d, first);
    if (uint64_t(ea0) + uint64_t(count - 1) * d.stride + 16 > VM_GUEST_SPACE)
        return false;
    r->src = vm_base + ea0;
    r->stride = d.stride;
    return true;
}

// The per-vertex rows of the direct slots just laid out. The element offsets
// a vertex may take are bounded as the direct fetch's checked span bounds
// them (local memory at GCM_LOCAL_ADDRESS), and so that the 16-byte load stays
// inside the guest space.
void layout_vertex_rows()
{
    s_fs.rows_ok = false;
    if (!vm_base || !row_kernels_on())
        return;
    for (uint32_t j = 0; j < s_fs.slot_count; ++j)
        if (!row_readable(s_fs.slots[j]))
            return;
    for (uint32_t j = 0; j < s_fs.slot_count; ++j) {
        const direct_slot& d = s_fs.slots[j];
        vertex_row& r = s_fs.rows[j];
        r = vertex_row{};
        row_terms_of(d, &r);
        if (d.kind == DK_CONSTANT) {
            r.origin = reinterpret_cast<const uint8_t*>(d.constant);
            r.limit = ~0u;
            continue;
        }
        r.origin = vm_base + GCM_LOCAL_ADDRESS;
        r.base = d.base;
        r.stride = d.stride;
        const uint64_t in_local = GCM_LOCAL_SIZE - d.len;
        const uint64_t in_space = VM_GUEST_SPACE - 16 - GCM_LOCAL_ADDRESS;
        r.limit = static_cast<uint32_t>(std::min(in_local, in_space));
    }
    s_fs.rows_ok = true;
}

#if defined(__x86_64__)
// One packed vertex through the rows; false (the vertex partly written) when
// an element offset is above its row's limit.
__attribute__((target("ssse3"))) bool vertex_rows_ssse3(const vertex_row* r, uint32_t n, uint32_t vertex,
                                                        uint8_t* out)
{
    for (uint32_t j = 0; j < n; ++j, out += 16) {
        const uint32_t off = r[j].base + vertex * r[j].stride;
        if (off > r[j].limit)
            return false;
        __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r[j].origin + off)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(r[j].shuffle)));
        if (r[j].convert)
            x = _mm_castps_si128(_mm_div_ps(_mm_cvtepi32_ps(_mm_sra_epi32(x, _mm_cvtsi32_si128(r[j].shift))),
                                            _mm_load_ps(r[j].divisor)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(x, _mm_load_si128(reinterpret_cast<const __m128i*>(r[j].fill))));
    }
    return true;
}
#endif

// The range in row order through a row kernel, each vertex's slots written
// one after the other so that the output streams once through the caches;
// false (nothing written) when the row kernels do not take the layout.
bool range_rows(uint32_t first, uint32_t count, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
#if defined(__x86_64__)
    const uint32_t ns = s_fs.slot_count;
    if (ns > ROW_SLOTS || !row_kernels_on())
        return false;
    row_slot slots[ROW_SLOTS];
    uint32_t conv = 0;
    uint32_t fetched = 0;
    for (uint32_t j = 0; j < ns; ++j) {
        if (!row_slot_of(s_fs.slots[j], first, count, &slots[j]))
            return false;
        conv |= slots[j].convert ? 1u << j : 0u;
        fetched += s_fs.slots[j].kind != DK_CONSTANT ? 1 : 0;
    }
    rd.probes.fetch.row_vertices += count;
    rd.probes.fetch.wide_elements += uint64_t(count) * fetched;
    rsx_vertex_rows_kernel(ns, conv)(slots, count, packed);
    return true;
#else
    (void)first;
    (void)count;
    (void)packed;
    return false;
#endif
}

// The range column by column over blocks whose packed vertices stay in the
// first-level cache until the block's last column is written.
void range_columns(uint32_t first, uint32_t count, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t block = RANGE_BLOCK_BYTES / rd.vtx.pk.stride;
    for (uint64_t done = 0; done < count; done += block) {
        const uint32_t n = count - done < block ? static_cast<uint32_t>(count - done) : block;
        uint8_t* out = packed + done * rd.vtx.pk.stride;
        for (uint32_t j = 0; j < s_fs.slot_count; ++j)
            column_direct(s_fs.slots[j], first + static_cast<uint32_t>(done), n, out + 16 * j, rd.vtx.pk.stride);
    }
}

} // namespace

void read_vp_vertex_to(const rsx_state* state, uint32_t vertex, vtx_vec4* out, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
    count_conversions(1);
    if (!sw_fast()) {
        read_reference(state, vertex, out, packed);
        return;
    }
    if (rd.vtx.fplan_serial != rd.vtx.serial || rd.vtx.fplan_st != state)
        vtx_plan_sync(state);
    // Checked here, where the renderer is at hand: most draws have no block.
    if (rd.vtx.vcb_draw.sig && d3d12_vcb_read(state, vertex, out, packed))
        return;
    if (packed && direct_on() && !rd.counters.rp_tsc_on) {
        fetch_direct(vertex, packed);
        return;
    }
    read_full(state, vertex, out, packed);
}

void d3d12_read_vp_vertices_to(const rsx_state* state, uint32_t first, uint32_t count, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
    if (count == 0)
        return;
    if (sw_fast()) {
        if (rd.vtx.fplan_serial != rd.vtx.serial || rd.vtx.fplan_st != state)
            vtx_plan_sync(state);
        if (range_direct_ok(first, count)) {
            count_conversions(count);
            rd.vtx.counters.rp_range += count;
            if (s_fs.slot_count == 0)
                return;
            if (!range_rows(first, count, packed))
                range_columns(first, count, packed);
            return;
        }
    }
    vtx_vec4 scratch[16];
    for (uint32_t i = 0; i < count; ++i)
        read_vp_vertex_to(state, first + i, scratch, packed + uint64_t(i) * rd.vtx.pk.stride);
}

namespace {

#if defined(__x86_64__)
// The listed vertices from `i` on through N rows held in registers, bit j of
// CONV telling whether row j converts; answers where it stopped: n, or the first vertex whose element offsets pass
// a row's limit.
template <uint32_t N, uint32_t CONV>
__attribute__((target("ssse3"))) uint32_t list_rows_fixed(const vertex_row* r, const uint32_t* vertices, uint32_t i,
                                                          uint32_t n, uint8_t* const* outs)
{
    const uint8_t* origin[N];
    uint32_t base[N], stride[N], limit[N];
    __m128i shuffle[N], fill[N], shift[N];
    __m128 divisor[N];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < N; ++j) {
        origin[j] = r[j].origin;
        base[j] = r[j].base;
        stride[j] = r[j].stride;
        limit[j] = r[j].limit;
        shuffle[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(r[j].shuffle));
        fill[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(r[j].fill));
        shift[j] = _mm_cvtsi32_si128(r[j].shift);
        divisor[j] = _mm_load_ps(r[j].divisor);
    }
    for (; i < n; ++i) {
        const uint32_t v = vertices[i];
        uint32_t off[N];
        bool inside = true;
#pragma GCC unroll 4
        for (uint32_t j = 0; j < N; ++j) {
            off[j] = base[j] + v * stride[j];
            inside &= off[j] <= limit[j];
        }
        if (!inside)
            return i;
        uint8_t* out = outs[i];
#pragma GCC unroll 4
        for (uint32_t j = 0; j < N; ++j) {
            __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(origin[j] + off[j])),
                                         shuffle[j]);
            if ((CONV >> j & 1) != 0)   // folded once the loop is unrolled
                x = _mm_castps_si128(_mm_div_ps(_mm_cvtepi32_ps(_mm_sra_epi32(x, shift[j])), divisor[j]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_or_si128(x, fill[j]));
        }
    }
    return n;
}

using list_fn = uint32_t (*)(const vertex_row* r, const uint32_t* vertices, uint32_t i, uint32_t n,
                             uint8_t* const* outs);

template <uint32_t N, uint32_t... C>
constexpr std::array<list_fn, 16> lists_of(std::integer_sequence<uint32_t, C...>)
{
    return {list_rows_fixed<N, C % (1u << N)>...};
}

// The list kernel of 1-4 rows and each set of converting rows.
const std::array<list_fn, 16> k_lists[ROW_SLOTS] = {
    lists_of<1>(std::make_integer_sequence<uint32_t, 16>{}),
    lists_of<2>(std::make_integer_sequence<uint32_t, 16>{}),
    lists_of<3>(std::make_integer_sequence<uint32_t, 16>{}),
    lists_of<4>(std::make_integer_sequence<uint32_t, 16>{}),
};

// The listed vertices from `i` on through the rows (held in registers for 1-4
// of them); answers where it stopped: n, or the first vertex whose element
// offsets pass a row's limit.
__attribute__((target("ssse3"))) uint32_t list_rows_ssse3(const vertex_row* r, uint32_t slots,
                                                          const uint32_t* vertices, uint32_t i, uint32_t n,
                                                          uint8_t* const* outs)
{
    if (slots >= 1 && slots <= ROW_SLOTS) {
        uint32_t conv = 0;
        for (uint32_t j = 0; j < slots; ++j)
            conv |= r[j].convert ? 1u << j : 0u;
        return k_lists[slots - 1][conv](r, vertices, i, n, outs);
    }
    for (; i < n; ++i) {
        if (!vertex_rows_ssse3(r, slots, vertices[i], outs[i]))
            return i;
    }
    return n;
}
#endif

} // namespace

void d3d12_read_vp_vertex_list_to(const rsx_state* state, const uint32_t* vertices, uint32_t n, uint8_t* const* outs)
{
    d3d12_renderer& rd = s_rd;
    uint32_t i = 0;
#if defined(__x86_64__)
    if (n != 0 && sw_fast()) {
        if (rd.vtx.fplan_serial != rd.vtx.serial || rd.vtx.fplan_st != state)
            vtx_plan_sync(state);
        if (!rd.vtx.vcb_draw.sig && direct_on() && !rd.counters.rp_tsc_on) {
            sync_direct_slots();
            while (s_fs.rows_ok && i < n) {
                const uint32_t done = list_rows_ssse3(s_fs.rows, s_fs.slot_count, vertices, i, n, outs);
                count_conversions(done - i);
                rd.probes.fetch.vertex_rows += done - i;
                if (done == n)
                    return;
                vtx_vec4 scratch[16];
                read_vp_vertex_to(state, vertices[done], scratch, outs[done]);
                i = done + 1;
            }
        }
    }
#endif
    vtx_vec4 scratch[16];
    for (; i < n; ++i)
        read_vp_vertex_to(state, vertices[i], scratch, outs[i]);
}

bool vtx_unpacked_attrs_quiet(const rsx_state* state, uint32_t lo, uint32_t hi)
{
    const d3d12_renderer& rd = s_rd;
    vtx_plan_sync(state);
    const vtx_fetch_plan& plan = rd.vtx.fplan;
    for (int32_t i = 0; i < plan.count; ++i) {
        const vtx_fetch_entry& e = plan.entries[i];
        if (rd.vtx.pk.mask >> e.attr & 1)
            continue;
        if (e.rec.type < 1 || e.rec.type > 7 || e.main_mem || e.freq_mode != 0)
            return false;
        const uint64_t lo_off = uint64_t(e.offset) + uint64_t(lo) * e.rec.stride;
        const uint64_t hi_end = uint64_t(e.offset) + uint64_t(hi) * e.rec.stride + e.elem_bytes;
        if (lo_off > GCM_LOCAL_SIZE || hi_end > GCM_LOCAL_SIZE)
            return false;
    }
    return true;
}

void read_rsx_vertex(const rsx_state* state, uint32_t vertex, basic_vertex* out)
{
    *out = basic_vertex{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f}};
    if (!state || !vm_base)
        return;
    // Both attributes are read without a frequency divider.
    auto element = [state, vertex](int a, float* v) {
        vtx_fetch_entry e;
        entry_from_state(state, a, &e);
        e.freq_mode = 0;
        fetch_element(&e, a, entry_offset(&e, vertex), v);
    };
    const rsx_vertex_array& pos = state->vertex_arrays[0];
    if (pos.enabled && pos.type == 2 && pos.size >= 2) {
        float v[4];
        element(0, v);
        float x = v[0], y = v[1], z = pos.size >= 3 ? v[2] : 0.0f;
        if (std::fabs(x) > 2.0f || std::fabs(y) > 2.0f) {
            x = 2.0f * (x - std::floor(x)) - 1.0f;
            y = 1.0f - 2.0f * (y - std::floor(y));
            z = 0.0f;
            if (pos.size >= 4) {
                out->uv[0] = v[2];
                out->uv[1] = v[3];
            }
        }
        out->pos[0] = x;
        out->pos[1] = y;
        out->pos[2] = z;
    }
    const rsx_vertex_array& col = state->vertex_arrays[3];
    if (col.enabled && col.size >= 3 && (col.type == 2 || col.type == 4)) {
        float v[4];
        element(3, v);
        out->colour[0] = v[0];
        out->colour[1] = v[1];
        out->colour[2] = v[2];
        out->colour[3] = col.size >= 4 ? v[3] : 1.0f;
    }
}

const float* pk_rec_attr(const uint8_t* data, uint32_t mask, uint32_t vertex, int attr)
{
    mask &= 0xFFFF;
    if (mask == 0)
        mask = 1;
    if (attr < 0 || attr > 15 || !(mask >> attr & 1))
        return k_zero4;
    const uint64_t at = uint64_t(vertex) * __builtin_popcount(mask) * 16 +
                        uint64_t(__builtin_popcount(mask & ((1u << attr) - 1))) * 16;
    return reinterpret_cast<const float*>(data + at);
}

namespace {

// The fetch's switches and direct slots.
void forget_fetch_state()
{
    s_fs = fetch_state{};
    s_bound_lines.reset();
}

} // namespace

HOST_STATE_UNIT(vtx_fetch, host_floor::renderer, forget_fetch_state);

void d3d12_vtx_take_fetch_prof(uint64_t* conversions, uint64_t ticks[2])
{
    d3d12_vertex_counters& c = s_rd.vtx.counters;
    *conversions = c.rp_conv;
    ticks[0] = c.rp_tsc[0];
    ticks[1] = c.rp_tsc[1];
    c.rp_conv = 0;
    c.rp_tsc[0] = c.rp_tsc[1] = 0;
}

void vtx_fetch_reset_for_tests()
{
    forget_fetch_state();
    d3d12_renderer& rd = s_rd;
    rd.vtx.fplan = vtx_fetch_plan{};
    rd.vtx.fplan_serial = 0;
    rd.vtx.fplan_st = nullptr;
    rd.vtx.counters.rp_conv = 0;
    rd.vtx.counters.rp_range = 0;
    rd.vtx.counters.rp_tsc[0] = rd.vtx.counters.rp_tsc[1] = 0;
    rd.probes.fetch = vtx_fetch_probe{};
}

const vtx_fetch_probe& vtx_fetch_probe_view()
{
    return s_rd.probes.fetch;
}

void vtx_fetch_probe_no_ssse3(int on)
{
    s_rd.probes.fetch.no_ssse3 = on;
    s_fs.slots_valid = false;
}
