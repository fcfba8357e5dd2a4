// The draw engine on a back end that only counts its calls: the end of an
// indexed 3,000-vertex mesh against the vertex fetch of its vertices alone, a
// pipeline-cache hit against FNV-1a over the same program bytes, and the
// per-frame check of 256 unchanged 256 x 256 textures against a copy of the
// bytes those hashes read.
#include "runtime/rsx_alt/rsx_engine_pipelines.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_engine_textures.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/vp_asm.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <vector>

namespace {

// ---- A back end that counts its calls and answers new handles ----

struct counter {
    // The entry points the engine calls; its ctx is set to the counter that holds it, so
    // counter_init must be given the object that stays alive while the engine is attached.
    eng_backend table{};
    uint64_t calls = 0;
    // Starts at 1 so that no handle is zero: the pipeline benchmark takes a zero handle as a
    // failure.
    uint32_t next = 1;
};
counter s_counter;

// Creating calls go through here and are counted like the others, so a calls total that has not
// moved also means that nothing was created.
uint32_t handle(void* c)
{
    auto* k = static_cast<counter*>(c);
    k->calls++;
    return k->next++;
}

void count(void* c)
{
    static_cast<counter*>(c)->calls++;
}

// Refills the table but leaves calls and next as they are, so both run on from one benchmark to
// the next. A check must therefore compare calls with a value saved earlier, not with zero. The
// lambdas capture nothing, which lets them convert to plain function pointers; they reach the
// counter only through the ctx argument.
void counter_init(counter* k)
{
    eng_backend& t = k->table;
    t = {};
    t.ctx = k;
    t.texture_create = [](void* c, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
        return handle(c);
    };
    t.texture_upload = [](void* c, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*, uint32_t,
                          uint32_t) { count(c); };
    t.texture_release = [](void* c, uint32_t) { count(c); };
    t.target_create = [](void* c, uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return handle(c); };
    t.target_release = [](void* c, uint32_t) { count(c); };
    t.depth_create = [](void* c, uint32_t, uint32_t) { return handle(c); };
    t.depth_release = [](void* c, uint32_t) { count(c); };
    t.pipeline_create = [](void* c, const char*, const char*, const eng_render_state*, const rsx_vertex_layout_plan*,
                           uint32_t, uint32_t, uint32_t) { return handle(c); };
    t.pipeline_release = [](void* c, uint32_t) { count(c); };
    t.set_targets = [](void* c, const uint32_t*, uint32_t, uint32_t) { count(c); };
    t.bind_pipeline = [](void* c, uint32_t) { count(c); };
    t.vertex_constants = [](void* c, const void*, uint32_t) { count(c); };
    t.pixel_constants = [](void* c, const void*, uint32_t) { count(c); };
    t.bind_textures = [](void* c, const uint32_t*, const eng_sampler*, uint32_t) { count(c); };
    t.bind_vertex_textures = [](void* c, const uint32_t*, const eng_sampler*, uint32_t) { count(c); };
    t.set_viewport = [](void* c, float, float, float, float) { count(c); };
    t.set_scissor = [](void* c, uint32_t, uint32_t, uint32_t, uint32_t) { count(c); };
    t.set_stencil_ref = [](void* c, uint32_t) { count(c); };
    // The vertex and index pointers are marked as used, so the work of preparing them can't be
    // dropped even though nothing draws them.
    t.draw = [](void* c, uint32_t, const void* v, uint32_t, uint32_t, const uint32_t* i, uint32_t) {
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(i);
        count(c);
    };
    t.clear_color = [](void* c, uint32_t, float, float, float, float) { count(c); };
    t.clear_depth = [](void* c, uint32_t, uint32_t, float, uint32_t) { count(c); };
    t.present = [](void* c, uint32_t) { count(c); };
}

// ---- Guest memory: local memory only ----

constexpr uint32_t LOCAL = 80u << 20;
// Built on first use and shared by the benchmarks of this binary: what one writes stays there for
// the next, so each must write the data it reads. The vector is never resized, which keeps
// pointers into it valid.
std::vector<uint8_t>& local()
{
    static std::vector<uint8_t> m(LOCAL, 0);
    return m;
}

// Answers a pointer straight into the memory, or null for another location or a range past the
// end. The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
// and pass the test.
const uint8_t* reader(void*, uint32_t location, uint32_t offset, uint32_t size)
{
    std::vector<uint8_t>& m = local();
    if (location != 0 || uint64_t(offset) + size > m.size())
        return nullptr;
    return m.data() + offset;
}

// Guest words are big-endian: 0x11223344 is stored as 11 22 33 44. There is no range check, so at
// + 3 must lie below LOCAL.
void put_be32(uint32_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        local()[at + i] = uint8_t(v >> (24 - 8 * i));
}

constexpr uint32_t COLOR = 0x100000, ZETA = 0x200000, VERTS = 0x300000, INDICES = 0x400000, FP = 0x500000,
                   TEXTURES = 0x1000000;
constexpr uint32_t W = 1280, H = 720;

void m(uint32_t method, uint32_t data)
{
    rsx_dispatch_method(&eng_g().dispatch, method, data);
}

// The engine started on the counter with a target, a depth buffer and guest
// programs reading attributes 0, 3 and 8 of an interleaved buffer.
void start_engine(uint32_t vp_instructions)
{
    // The previous engine is shut down and its back end detached before the table is rewritten, so
    // the table never changes under an engine that is using it. The new back end is in place
    // before init runs.
    rsx_draw_engine_shutdown();
    rsx_draw_engine_set_backend(nullptr);
    counter_init(&s_counter);
    rsx_draw_engine_set_backend(&s_counter.table);
    rsx_draw_engine_init(W, H);
    rsx_draw_engine_set_guest_memory(reader, nullptr);
    m(0x0208, 8 | 2 << 5 | 1 << 8);
    m(0x0200, W << 16);
    m(0x0204, H << 16);
    m(0x0194, 0xFEED0000);
    m(0x0210, COLOR);
    m(0x020C, W * 4);
    m(0x0220, 1);
    m(0x0198, 0xFEED0000);
    m(0x0214, ZETA);
    m(0x022C, W * 4);
    m(0x0324, 0x01010101);
    // Position float3, colour ubyte4 and a float2 coordinate, 24 bytes a vertex.
    m(0x1740 + 4 * 0, 24 << 8 | 3 << 4 | 2);
    // Each attribute has its own register, 4 bytes apart. The three addresses step through one
    // vertex at 0, 12 and 16, and the sizes 12 + 4 + 8 give the stride of 24 that the three format
    // words share.
    m(0x1680 + 4 * 0, VERTS);
    m(0x1740 + 4 * 3, 24 << 8 | 4 << 4 | 4);
    m(0x1680 + 4 * 3, VERTS + 12);
    m(0x1740 + 4 * 8, 24 << 8 | 2 << 4 | 2);
    m(0x1680 + 4 * 8, VERTS + 16);
    vp_program vp;
    vp.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    vp.add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(3));
    // Starting at 3 leaves room for the two moves above and the one below, so the program has
    // exactly vp_instructions instructions: 8 gives 2 + 5 + 1. The argument must be at least 4, or
    // temp 1 is read without having been written.
    for (uint32_t i = 3; i < vp_instructions; i++)
        vp.add(vp_ins().vec(VP_MUL, "xyzw").temp(1).src(0, vp_in()).src(1, vp_const()).input(8).constant(i));
    vp.add(vp_ins().vec(VP_MOV, "xyzw").out(7).src(0, vp_temp(1)));
    const std::vector<uint32_t> words = vp.words();
    // The program is copied straight into the dispatcher's store, without upload methods, starting
    // at its first slot.
    std::memcpy(eng_g().dispatch.program, words.data(), words.size() * 4);
    m(0x1EA0, 0);
    fp_program fp;
    for (int i = 0; i < 15; i++)
        fp.add(fp_ins(RSX_FP_MUL).dst(1).src(0, fp_input()).src(1, fp_input()).input(1));
    fp.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1));
    const std::vector<uint8_t> bytes = fp.bytes();
    std::memcpy(&local()[FP], bytes.data(), bytes.size());
    // The low bits of FP are zero, so the 1 sits beside the address without changing it. The
    // program bytes are already in memory at this point.
    m(0x08E4, FP | 1);
}

// Shutdown comes first, while the counter is still attached, so the engine has a back end for any
// release it makes.
void stop_engine()
{
    rsx_draw_engine_shutdown();
    rsx_draw_engine_set_backend(nullptr);
}

// ---- The end of an indexed 3,000-vertex mesh ----

constexpr uint32_t GRID_W = 60, GRID_H = 50, MESH_VERTICES = GRID_W * GRID_H;

// Two triangles for each of the 59 x 49 cells, 17,346 indices in all. The first cell has a = 0, b
// = 1, c = 60, d = 61 and gives 0, 1, 60 and 1, 61, 60, both wound the same way.
std::vector<uint32_t> mesh_indices()
{
    std::vector<uint32_t> idx;
    for (uint32_t y = 0; y + 1 < GRID_H; y++)
        for (uint32_t x = 0; x + 1 < GRID_W; x++) {
            const uint32_t a = y * GRID_W + x, b = a + 1, c = a + GRID_W, d = c + 1;
            idx.insert(idx.end(), {a, b, c, b, d, c});
        }
    return idx;
}

void write_mesh()
{
    for (uint32_t i = 0; i < MESH_VERTICES; i++) {
        // The layout must match the attribute offsets set in start_engine. Vertex 61 starts 1,464
        // bytes in and has position (1, 1, 0.5).
        const uint32_t at = VERTS + 24 * i;
        put_be32(at, std::bit_cast<uint32_t>(float(i % GRID_W)));
        put_be32(at + 4, std::bit_cast<uint32_t>(float(i / GRID_W)));
        put_be32(at + 8, std::bit_cast<uint32_t>(0.5f));
        put_be32(at + 12, 0xFF8040FF);
        put_be32(at + 16, std::bit_cast<uint32_t>(float(i % GRID_W) / GRID_W));
        put_be32(at + 20, std::bit_cast<uint32_t>(float(i / GRID_W) / GRID_H));
    }
}

void BM_EngineSinkEndIndexedMesh3000(benchmark::State& state)
{
    start_engine(8);
    write_mesh();
    const std::vector<uint32_t> idx = mesh_indices();
    for (size_t i = 0; i < idx.size(); i++) {
        // Indices are 16-bit and big-endian; the largest, 2,999, is stored as 0B B7.
        local()[INDICES + 2 * i] = uint8_t(idx[i] >> 8);
        local()[INDICES + 2 * i + 1] = uint8_t(idx[i]);
    }
    m(0x181C, INDICES);
    m(0x1820, 0x10);
    // The dispatcher's index draws are at most 256 indices a method, as a
    // command buffer carries them.
    auto draw = [&] {
        m(0x1808, 5);
        for (uint32_t first = 0; first < idx.size(); first += 256) {
            // The top byte holds the count less one, so 256 fits as 255, and the first index takes
            // the low 24 bits. The 17,346 indices make 67 full methods and a last one of 194 from
            // index 17,152. As 256 is no multiple of three, a triangle can begin in one method and
            // end in the next, so all of them stay inside one begin/end.
            const uint32_t n = uint32_t(idx.size()) - first < 256 ? uint32_t(idx.size()) - first : 256;
            m(0x1824, (n - 1) << 24 | first);
        }
        m(0x1808, 0);
    };
    draw();   // the pipeline is built outside the timing
    const uint64_t before = s_counter.calls;
    for (auto _ : state) {
        draw();
        benchmark::ClobberMemory();
    }
    // A weak check: it shows that the back end was reached at all during the timing, not that each
    // draw arrived.
    if (s_counter.calls == before)
        state.SkipWithError("nothing was drawn");
    state.counters["indices"] = double(idx.size());
    stop_engine();
}
BENCHMARK(BM_EngineSinkEndIndexedMesh3000)->Unit(benchmark::kMicrosecond);

void BM_EngineSinkEndBaselineFetchMany3000(benchmark::State& state)
{
    start_engine(8);
    write_mesh();
    rsx_vertex_layout_plan layout{};
    // The bits name attributes 0, 3 and 8, the ones start_engine sets up.
    rsx_vertex_layout_plan_init(&layout, 1u << 0 | 1u << 3 | 1u << 8);
    std::vector<rsx_vertex_item> items(MESH_VERTICES);
    // Each vertex is listed once, in order, so the baseline has no repeated indices to resolve.
    for (uint32_t i = 0; i < MESH_VERTICES; i++)
        items[i] = {i, 0};
    std::vector<uint8_t> out(uint64_t(MESH_VERTICES) * layout.out_stride);
    rsx_vertex_fetch_plan plan{};
    for (auto _ : state) {
        // The plan is set up again in each iteration, so its cost counts as part of the fetch; the
        // layout is built once outside.
        rsx_vertex_fetch_plan_init(&plan, &eng_g().dispatch, &layout, reader, nullptr);
        rsx_vertex_fetch_plan_prepare(&plan, items.data(), MESH_VERTICES);
        benchmark::DoNotOptimize(rsx_vertex_fetch_many(&plan, items.data(), MESH_VERTICES, out.data()));
        benchmark::ClobberMemory();
    }
    stop_engine();
}
BENCHMARK(BM_EngineSinkEndBaselineFetchMany3000)->Unit(benchmark::kMicrosecond);

// ---- A pipeline-cache hit ----

constexpr uint32_t VP_INSTRUCTIONS = 64;

void BM_EnginePipelineHit(benchmark::State& state)
{
    start_engine(VP_INSTRUCTIONS);
    eng_render_state rs;
    rsx_draw_engine_decode_render_state(&eng_g().dispatch, &rs);
    rsx_dsp_surface surf;
    rsx_dsp_get_surface(&eng_g().dispatch, &surf);
    rsx_vertex_layout_plan layout{};
    rsx_vertex_layout_plan_init(&layout, 1u << 0 | 1u << 3 | 1u << 8);
    eng_pipeline_result r;
    // This first call builds the pipeline. The timed calls pass the same arguments, so they find
    // it in the cache.
    eng_pipeline_get(&rs, &layout, 1, ENG_FMT_RGBA8, &surf, -1, &r);
    // An error set before the loop makes the loop run no iterations, so control still reaches
    // stop_engine.
    if (!r.handle || !r.guest)
        state.SkipWithError("no guest pipeline");
    for (auto _ : state) {
        eng_pipeline_get(&rs, &layout, 1, ENG_FMT_RGBA8, &surf, -1, &r);
        benchmark::DoNotOptimize(r.handle);
    }
    stop_engine();
}
BENCHMARK(BM_EnginePipelineHit);

void BM_EnginePipelineBaselineFnv1a(benchmark::State& state)
{
    start_engine(VP_INSTRUCTIONS);
    const uint32_t* vp;
    const uint8_t* fp;
    uint32_t vp_instructions = 0, fp_size = 0;
    if (!eng_guest_programs(&vp, &vp_instructions, &fp, &fp_size))
        state.SkipWithError("no guest programs");
    const uint8_t* vp_bytes = reinterpret_cast<const uint8_t*>(vp);
    // An instruction is four 32-bit words, so 64 of them are 1,024 bytes.
    const uint32_t vp_len = vp_instructions * 16;
    for (auto _ : state) {
        // One hash runs through both programs, the fragment bytes going on from the vertex result.
        // Each step needs the one before it, so the bytes can't be hashed in parallel.
        uint64_t h = 0xCBF29CE484222325ull;
        for (uint32_t i = 0; i < vp_len; i++)
            h = (h ^ vp_bytes[i]) * 0x100000001B3ull;
        for (uint32_t i = 0; i < fp_size; i++)
            h = (h ^ fp[i]) * 0x100000001B3ull;
        benchmark::DoNotOptimize(h);
    }
    state.counters["bytes"] = double(vp_len + fp_size);
    stop_engine();
}
BENCHMARK(BM_EnginePipelineBaselineFnv1a);

// ---- The per-frame check of 256 unchanged textures ----

constexpr uint32_t TEXTURE_COUNT = 256, SIDE = 256, TEXTURE_BYTES = SIDE * SIDE * 4;

// The multiplier is odd, so different values of i give different words even after the product
// wraps, and no two textures are alike. The 256 textures of 256 KiB fill 64 MiB from the 16 MiB
// mark and end exactly at LOCAL; a larger count or side needs more memory there.
void fill_textures()
{
    for (uint32_t i = 0; i < TEXTURE_COUNT * TEXTURE_BYTES; i += 4)
        put_be32(TEXTURES + i, i * 2654435761u);
}

void BM_EngineTextureCheck256(benchmark::State& state)
{
    start_engine(8);
    fill_textures();
    // The first pass creates and uploads the textures outside the timing.
    for (uint32_t t = 0; t < TEXTURE_COUNT; t++)
        eng_texture_slot(0, TEXTURES + t * TEXTURE_BYTES, 0x85 | 0x20, SIDE, SIDE, 1, SIDE * 4, 0, 0xAAE4, 1);
    const uint64_t uploads = s_counter.calls;
    eng_state& g = eng_g();
    for (auto _ : state) {
        // No flip runs here, so the frame number is advanced by hand; otherwise all passes would
        // fall in the same frame.
        g.frame++;
        for (uint32_t t = 0; t < TEXTURE_COUNT; t++)
            benchmark::DoNotOptimize(eng_texture_slot(0, TEXTURES + t * TEXTURE_BYTES, 0x85 | 0x20, SIDE, SIDE, 1,
                                                      SIDE * 4, 0, 0xAAE4, 1));
    }
    // The total must be exactly unchanged, so any back-end call in the loop, not just an upload,
    // fails the run.
    if (s_counter.calls != uploads)
        state.SkipWithError("an unchanged texture was uploaded again");
    stop_engine();
}
BENCHMARK(BM_EngineTextureCheck256)->Unit(benchmark::kMicrosecond);

// The same bytes copied: each texture's sparse samples (64 bytes at each
// 2 KiB step and the last 64) every frame, and one texture in eight whole,
// the eighth that the staggered full hashes take in a frame.
void BM_EngineTextureCheckBaselineMemcpy(benchmark::State& state)
{
    // No engine is started: the copies need only the guest bytes.
    fill_textures();
    std::vector<uint8_t> dst(TEXTURE_BYTES);
    const uint8_t* base = local().data() + TEXTURES;
    uint32_t frame = 0;
    for (auto _ : state) {
        frame++;
        for (uint32_t t = 0; t < TEXTURE_COUNT; t++) {
            const uint8_t* src = base + uint64_t(t) * TEXTURE_BYTES;
            uint32_t o = 0;
            // 128 samples of 64 bytes, packed one after another into 8,192 bytes. The last begins
            // at 260,096, so the tail copied below, from 262,080, is not among them.
            for (uint32_t at = 0; at + 64 <= TEXTURE_BYTES; at += 2048, o += 64)
                std::memcpy(dst.data() + o, src + at, 64);
            std::memcpy(dst.data() + o, src + TEXTURE_BYTES - 64, 64);
            // Picks 32 of the 256 textures in a frame, 8 MiB, and a different 32 in the next, so
            // each is copied whole once in eight frames.
            if ((t & 7) == (frame & 7))
                std::memcpy(dst.data(), src, TEXTURE_BYTES);
            // Inside the texture loop, because the next texture overwrites dst and the earlier
            // copies could otherwise be dropped as dead stores.
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_EngineTextureCheckBaselineMemcpy)->Unit(benchmark::kMicrosecond);

}   // namespace
