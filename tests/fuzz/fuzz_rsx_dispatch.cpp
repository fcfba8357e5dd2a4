// Fuzz target of the alternative renderers' front: the input is a stream of
// (method, data) pairs, little-endian words, fed to a dispatcher whose sinks
// fetch each draw's vertices through the planner over a bounded fake RSX
// memory (the input's tail bytes, in local memory only; the reader refuses
// anything else). Oracles: the sanitizers, so no read leaves what the reader
// handed out; the batch fetch gives the one-vertex fetch's results; a remap's
// unique count is at most its input and its map names only unique items.
#include "tests/fuzz/fuzz_rsx_dispatch.h"

#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void (*g_fuzz_rsx_dispatch_fail)(const char* what) = nullptr;

namespace {

void fail(const char* what)
{
    if (g_fuzz_rsx_dispatch_fail)
        g_fuzz_rsx_dispatch_fail(what);
    else
        std::abort();
}

struct fuzz_run {
    std::vector<uint8_t> memory;
    rsx_vertex_remap remap{};
};

const uint8_t* read_memory(void* ctx, uint32_t location, uint32_t offset, uint32_t length)
{
    auto* run = static_cast<fuzz_run*>(ctx);
    if (location != 0 || length == 0 || uint64_t{offset} + length > run->memory.size())
        return nullptr;
    return run->memory.data() + offset;
}

// Fetches a draw both ways and remaps its items.
void draw(fuzz_run* run, rsx_dispatch_state* s, std::vector<rsx_vertex_item> items, const uint8_t* inline_data,
          uint32_t inline_len)
{
    rsx_vertex_layout_plan layout{};
    rsx_vertex_layout_plan_init(&layout, s->regs[0x1FF0 / 4] | 1);
    rsx_vertex_fetch_plan plan{};
    rsx_vertex_fetch_plan_init(&plan, s, &layout, read_memory, run);
    rsx_vertex_fetch_plan_set_inline(&plan, s, inline_data, inline_len);
    const uint32_t n = static_cast<uint32_t>(items.size());
    rsx_vertex_fetch_plan_prepare(&plan, items.data(), n);
    std::vector<uint8_t> many(uint64_t{layout.out_stride} * n), one(many.size());
    const int many_ok = rsx_vertex_fetch_many(&plan, items.data(), n, many.data());
    int one_ok = 1;
    for (uint32_t i = 0; i < n && one_ok; ++i)
        one_ok = rsx_vertex_fetch_one(&plan, &items[i], one.data() + uint64_t{i} * layout.out_stride);
    if (many_ok != one_ok || (many_ok && many != one))
        fail("the batch fetch differs from the one-vertex fetch");
    uint32_t unique = 0;
    if (rsx_vertex_remap_build(&run->remap, items.data(), n, &unique)) {
        if (unique > n)
            fail("more unique items than items");
        for (uint32_t i = 0; i < n; ++i)
            if (rsx_vertex_remap_index(&run->remap, i) >= unique)
                fail("a remapped index past the unique items");
    }
}

struct sink_ctx {
    fuzz_run* run;
};

std::vector<rsx_vertex_item> array_items(const rsx_dispatch_state* s, uint32_t first, uint32_t count, bool indexed)
{
    std::vector<rsx_vertex_item> items;
    const int32_t base = indexed ? static_cast<int32_t>(rsx_dsp_vertex_data_base_index(s)) : 0;
    for (uint32_t i = 0; i < count && i < 256; ++i)
        items.push_back({(first + i) * (indexed ? 7u : 1u), base});
    return items;
}

} // namespace

int fuzz_rsx_dispatch_one(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // The first word: how many bytes of the tail are the fake memory.
    uint32_t memory_bytes;
    std::memcpy(&memory_bytes, data, 4);
    memory_bytes = static_cast<uint32_t>(std::min<size_t>(memory_bytes & 0xFFFF, size - 4));
    fuzz_run run;
    run.memory.assign(data + size - memory_bytes, data + size);
    const uint8_t* words = data + 4;
    const size_t pairs = (size - 4 - memory_bytes) / 8;

    static auto s = std::make_unique<rsx_dispatch_state>();
    rsx_dispatch_sinks sinks{};
    sink_ctx ctx{&run};
    sinks.ctx = &ctx;
    sinks.draw_arrays = [](void* c, rsx_dispatch_state* st, uint32_t first, uint32_t count) {
        draw(static_cast<sink_ctx*>(c)->run, st, array_items(st, first, count, false), nullptr, 0);
    };
    sinks.draw_index = [](void* c, rsx_dispatch_state* st, uint32_t first, uint32_t count) {
        draw(static_cast<sink_ctx*>(c)->run, st, array_items(st, first, count, true), nullptr, 0);
    };
    sinks.inline_array = [](void* c, rsx_dispatch_state* st, const uint8_t* bytes, uint32_t len) {
        std::vector<rsx_vertex_item> items;
        for (uint32_t i = 0; i < 64; ++i)
            items.push_back({i, 0});
        draw(static_cast<sink_ctx*>(c)->run, st, items, bytes, len);
    };
    rsx_dispatch_init(s.get(), &sinks);
    for (size_t i = 0; i < pairs; ++i) {
        uint32_t method, value;
        std::memcpy(&method, words + 8 * i, 4);
        std::memcpy(&value, words + 8 * i + 4, 4);
        rsx_dispatch_method(s.get(), method, value);
    }
    rsx_vertex_remap_destroy(&run.remap);
    return 0;
}
