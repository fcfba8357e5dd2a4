// The vertex caches: the renderer's hash, the draw signature over the guest
// bytes a draw reads, the block table with its budget and eviction, the blob
// store and the index replay's bookkeeping on plans built by hand; then draws
// of a hand-built state through the fetch, the block path and the per-draw cache.
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/d3d12/vtx_test_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using vtx_test::LOCAL;

// Fills in both forms of the attribute that the cache reads: the guest's register words and the
// decoded fields. Type 2, size 3 and stride 12 pack to format 0xC32. A main-memory attribute has
// the top bit set in rec.offset, while e.offset stays plain and local_base is 0.
vtx_fetch_entry attr_at(int attr, uint32_t type, uint32_t size, uint32_t stride, uint32_t offset, bool main = false)
{
    vtx_fetch_entry e{};
    e.rec.format = type | size << 4 | stride << 8;
    e.rec.offset = main ? (offset | 0x80000000u) : offset;
    e.rec.stride = stride;
    e.rec.size = size;
    e.rec.type = type;
    e.rec.enabled = 1;
    e.attr = attr;
    e.main_mem = main ? 1 : 0;
    e.offset = offset;
    e.local_base = main ? 0 : LOCAL;
    return e;
}

// Map and entries have to agree: map[attr] is the index of the attribute's entry, or -1 when it is
// not fetched and its constant is used instead. The constants default to (0, 0, 0, 1).
vtx_fetch_plan plan_of(std::initializer_list<vtx_fetch_entry> entries)
{
    vtx_fetch_plan p{};
    for (int i = 0; i < 16; ++i) {
        p.map[i] = -1;
        p.constants[i][3] = 1.0f;
    }
    for (const vtx_fetch_entry& e : entries) {
        p.map[e.attr] = static_cast<int8_t>(p.count);
        p.entries[p.count++] = e;
    }
    return p;
}

// 7 is odd, so the bytes repeat only after 256 and neighbours always differ; a read that is off by
// a few bytes therefore changes the result. The sum is taken in 64 bits, so a run at the top of
// the guest space does not wrap to address 0.
void fill_pattern(uint32_t ea, uint32_t n, uint8_t seed)
{
    for (uint32_t i = 0; i < n; ++i)
        vm_base[uint64_t(ea) + i] = static_cast<uint8_t>(seed + i * 7);
}

// Runs with the cache in mode 1 and the default budget. The settings are remembered once read, so
// a test that changes the environment calls vtx_cache_reset_for_tests() afterwards to have them
// read again.
class VtxCache : public GuestMemoryTest {
protected:
    EnvGuard env_{{"RSX_VTX_CACHE", "1"}, {"RSX_VTX_CACHE_MB", nullptr}};
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        vtx_test::set_pack_mask(0x0009);   // attributes 0 and 3, 32 bytes a vertex
    }
    static uint64_t stat(rsx_vcache_counter c) { return d3d12_vtx_counters().vcache_stat[c]; }
    // Signs vertices lo..hi, both included, with the pack layout now in force. A result of 0 means
    // that the draw has no signature and must not be cached.
    static uint64_t sig(const vtx_fetch_plan& p, uint32_t lo, uint32_t hi)
    {
        return rsx_vcache_sig(&p, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride, lo, hi);
    }
};

// A position (float3) and a colour (ubyte4), each in its own array of local memory.
vtx_fetch_plan two_arrays()
{
    // 12 bytes of position and 4 of colour with strides to match, so neither array has gaps and
    // the hashed byte counts can be worked out exactly.
    return plan_of({attr_at(0, 2, 3, 12, 0x100000), attr_at(3, 4, 4, 4, 0x200000)});
}

// Pins the hash to one known value, then shows that seed, length and content all take part.
TEST(RsxHash64, KnownValueAndEveryLengthPath)
{
    EXPECT_EQ(rsx_hash64("abc", 3, 0), 0x539CF70DCE4F7345ull);
    EXPECT_NE(rsx_hash64("abc", 3, 0), 0x44BC2CF5AD770999ull) << "not XXH64";
    // Each byte of every step (32-byte lanes, 8-byte words, tail bytes) and the
    // seed reach the result.
    uint8_t buf[71];
    for (uint32_t i = 0; i < sizeof(buf); ++i)
        buf[i] = static_cast<uint8_t>(i * 13 + 1);
    const uint64_t base = rsx_hash64(buf, sizeof(buf), 5);
    EXPECT_NE(rsx_hash64(buf, sizeof(buf), 6), base);
    EXPECT_NE(rsx_hash64(buf, sizeof(buf) - 1, 5), base);
    // The positions lie on both sides of the 32-byte boundaries (31 and 32, 63 and 64) and at both
    // ends of the 71 bytes. Each flip is undone before the next, and the last check confirms that
    // the buffer is back as it was.
    for (uint32_t i : {0u, 31u, 32u, 63u, 64u, 70u}) {
        buf[i] ^= 0x40;
        EXPECT_NE(rsx_hash64(buf, sizeof(buf), 5), base) << "byte " << i;
        buf[i] ^= 0x40;
    }
    EXPECT_EQ(rsx_hash64(buf, sizeof(buf), 5), base);
}

// A signature must change with anything that could change the packed vertices, and with nothing
// else, or equal draws would miss.
TEST_F(VtxCache, SignatureFollowsTheBytesAndTheLayoutTheDrawReads)
{
    fill_pattern(LOCAL + 0x100000, 0x200, 1);
    fill_pattern(LOCAL + 0x200000, 0x100, 2);
    const vtx_fetch_plan base = two_arrays();
    const uint64_t s0 = sig(base, 0, 9);
    ASSERT_NE(s0, 0u);
    EXPECT_EQ(sig(base, 0, 9), s0) << "unchanged draw";
    // For each array, 9 strides plus the size of the last element: 120 bytes of positions and 40
    // of colours, twice because sig() ran twice, which makes 320. Bytes between the last element
    // and its next stride are not part of the draw.
    EXPECT_EQ(stat(VCS_HASH_BYTES), 2u * (9 * 12 + 12 + 9 * 4 + 4));

    // A case changes either the plan or one guest byte. The two cases marked false poke just
    // outside the ranges read and must leave the signature as it was.
    struct mutation {
        const char* what;
        void (*apply)(vtx_fetch_plan&);
        uint32_t poke;     // guest byte to change (0: none)
        bool changes;
    };
    const mutation cases[] = {
        {"last byte of the last position", nullptr, LOCAL + 0x100000 + 9 * 12 + 11, true},
        {"first colour byte", nullptr, LOCAL + 0x200000, true},
        {"byte after the last position", nullptr, LOCAL + 0x100000 + 10 * 12, false},
        {"byte before the colours", nullptr, LOCAL + 0x200000 - 1, false},
        {"attribute stride", [](vtx_fetch_plan& p) { p.entries[0].rec.stride = 16; }, 0, true},
        {"attribute type", [](vtx_fetch_plan& p) { p.entries[1].rec.type = 7; }, 0, true},
        {"attribute size", [](vtx_fetch_plan& p) { p.entries[0].rec.size = 2; }, 0, true},
        {"divider value", [](vtx_fetch_plan& p) { p.entries[0].rec.frequency = 1; }, 0, true},
        {"constant of an unfetched attribute", [](vtx_fetch_plan& p) { p.constants[5][1] = 2.0f; }, 0, true},
        {"attribute index", [](vtx_fetch_plan& p) { p.entries[1].attr = 4; }, 0, true},
    };
    for (const mutation& m : cases) {
        // Each case starts from a copy of the base plan, and the poked guest byte is flipped back
        // at the end of the pass, so every comparison with s0 sees a single change.
        vtx_fetch_plan p = base;
        if (m.apply)
            m.apply(p);
        if (m.poke)
            vm_base[m.poke] ^= 0x5A;
        EXPECT_EQ(sig(p, 0, 9) != s0, m.changes) << m.what;
        if (m.poke)
            vm_base[m.poke] ^= 0x5A;
    }
    EXPECT_NE(sig(base, 0, 10), s0) << "one vertex more";
    // Mask 0x000B packs three attributes, 48 bytes a vertex. The same guest bytes would make a
    // block of another shape, so the layout belongs to the signature.
    EXPECT_NE(rsx_vcache_sig(&base, 0x000B, 48, 0, 9), s0) << "packed layout";
    EXPECT_EQ(stat(VCS_SKIPPED), 0u);
}

// With a divider in use an attribute no longer advances one element per vertex, so the range
// lo..hi does not describe the bytes read. Such a draw gets 0 and is counted as skipped once: the
// draw signature counts it and the plan signature does not.
TEST_F(VtxCache, FrequencyDividersAndEmptyRangesGetNoSignature)
{
    for (int32_t mode : {1, 2}) {
        vtx_fetch_plan p = two_arrays();
        p.entries[1].freq_mode = mode;
        p.entries[1].rec.frequency = 4;
        const uint64_t before = stat(VCS_SKIPPED);
        EXPECT_EQ(sig(p, 0, 9), 0u) << "mode " << mode;
        EXPECT_EQ(rsx_vcache_plan_sig(&p, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride), 0u) << "mode " << mode;
        EXPECT_EQ(stat(VCS_SKIPPED), before + 1);
    }
    const vtx_fetch_plan p = two_arrays();
    EXPECT_EQ(sig(p, 5, 4), 0u) << "hi below lo";
    EXPECT_EQ(rsx_vcache_sig(&p, 1, 0, 0, 9), 0u) << "stride 0";
    EXPECT_EQ(stat(VCS_SKIPPED), 2u) << "neither of the two is counted";
}

// The signature covers content and relative layout but not addresses. Two draws of the same bytes
// in different places therefore share one block, and the block's lo is moved to the draw that uses
// it now.
TEST_F(VtxCache, EqualBytesElsewhereShareOneBlockWhoseLoFollowsTheDraw)
{
    // Position and colour interleaved, 16 bytes a vertex: one group.
    const uint32_t a = 0x100000, b = 0x340000;
    fill_pattern(LOCAL + a, 160, 9);
    std::memcpy(vm_base + LOCAL + b, vm_base + LOCAL + a, 160);
    const vtx_fetch_plan first = plan_of({attr_at(0, 2, 3, 16, a), attr_at(3, 4, 4, 16, a + 12)});
    // Vertices 100..109 of the second draw lie at b.
    const vtx_fetch_plan second = plan_of({attr_at(0, 2, 3, 16, b - 1600), attr_at(3, 4, 4, 16, b - 1600 + 12)});
    EXPECT_EQ(sig(first, 0, 9), sig(second, 100, 109));

    vcache_entry* e1 = rsx_vcache_begin(&first, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride, 0, 9, 0);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(e1->lo, 0u);
    EXPECT_EQ(e1->n, 10u);
    vcache_entry* e2 = rsx_vcache_begin(&second, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride, 100, 109, 0);
    EXPECT_EQ(e2, e1);
    // Slots are counted from lo, so with lo at 100 the second draw's vertex 100 lands in the slot
    // that vertex 0 had for the first.
    EXPECT_EQ(e1->lo, 100u);
    EXPECT_EQ(stat(VCS_NEW), 1u);
    EXPECT_EQ(stat(VCS_FOUND), 1u);
    for (uint32_t i = 0; i < e1->n; ++i)
        EXPECT_EQ(e1->valid[i], 0) << "a new block holds no vertex yet";

    // Another distance between the two attributes is another signature.
    const vtx_fetch_plan apart = plan_of({attr_at(0, 2, 3, 16, b - 1600), attr_at(3, 4, 4, 16, b - 1600 + 8)});
    EXPECT_NE(sig(apart, 100, 109), sig(first, 0, 9));

    // A changed byte makes a new block; the old one stays until evicted.
    vm_base[LOCAL + a + 20] ^= 1;
    vcache_entry* e3 = rsx_vcache_begin(&first, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride, 0, 9, 1);
    EXPECT_NE(e3, e1);
    EXPECT_EQ(stat(VCS_NEW), 2u);
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, e1->size + e3->size);
    // Ten vertices of 32 packed bytes, one valid flag for each and 64 bytes more: 394.
    EXPECT_EQ(e1->size, 10u * 32 + 10 + 64);
}

// Text after the digits is ignored, as "64MB" shows, and a value without a usable number counts as
// 0. Results below 8 are raised to 8 MiB, and an unset variable gives 192.
TEST_F(VtxCache, BudgetReadsItsMegabytesAsAtoiDoes)
{
    const struct {
        const char* value;
        uint64_t mb;
    } cases[] = {{nullptr, 192}, {"16", 16}, {"9", 9}, {"8", 8}, {"4", 8}, {"-3", 8}, {"", 8}, {"many", 8}, {"64MB", 64}};
    for (const auto& c : cases) {
        EnvGuard env({{"RSX_VTX_CACHE_MB", c.value}});
        vtx_cache_reset_for_tests();
        EXPECT_EQ(vc_budget(), c.mb << 20) << (c.value ? c.value : "unset");
    }
}

// Walks through the two eviction passes in order. The frame passed in decides which entries may
// go, and an entry used in the current frame stays even when that means refusing the new one.
TEST_F(VtxCache, EvictionFreesTwoFramesOldFirstThenNotThisFrameThenRefuses)
{
    EnvGuard env({{"RSX_VTX_CACHE_MB", "4"}});   // below 9: 8 MiB
    vtx_cache_reset_for_tests();
    ASSERT_EQ(vc_budget(), 8u << 20);
    // An entry takes 64 bytes beyond its data, so this length makes it exactly 3 MiB. Two fit into
    // the 8 MiB and a third needs an eviction.
    const uint32_t len = (3u << 20) - 64;   // 3 MiB entries
    ASSERT_NE(rsx_vcache_blob_put(0xA, len, 0), nullptr);
    ASSERT_NE(rsx_vcache_blob_put(0xB, len, 2), nullptr);
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, 6u << 20);
    // Frame 3: A (three frames old) goes; B (one frame old) stays.
    ASSERT_NE(rsx_vcache_blob_put(0xC, len, 3), nullptr);
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, 6u << 20);
    // Still frame 3: B, not used in this frame, goes now.
    ASSERT_NE(rsx_vcache_blob_put(0xD, len, 3), nullptr);
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, 6u << 20);
    // Everything left was used in frame 3: refused.
    EXPECT_EQ(rsx_vcache_blob_put(0xE, len, 3), nullptr);
    EXPECT_EQ(stat(VCS_SKIPPED), 1u);
    EXPECT_EQ(stat(VCS_RESIDENT), 6u << 20) << "taken at the last allocation";

    uint32_t n = 0;
    // Lookups confirm which entries survived, since the byte total alone would be the same
    // whichever of them had been evicted.
    EXPECT_EQ(rsx_vcache_blob_find(0xA, 3, &n), nullptr);
    EXPECT_EQ(rsx_vcache_blob_find(0xB, 3, &n), nullptr);
    EXPECT_NE(rsx_vcache_blob_find(0xC, 3, &n), nullptr);
    EXPECT_EQ(n, len);
    EXPECT_NE(rsx_vcache_blob_find(0xD, 3, &n), nullptr);
    EXPECT_EQ(rsx_vcache_blob_find(0xE, 3, &n), nullptr);
    // Larger than the whole budget: refused without evicting what is in use.
    EXPECT_EQ(rsx_vcache_blob_put(0xF, 9u << 20, 3), nullptr);
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, 6u << 20);
}

// Blobs and blocks live under one budget but are told apart when looked up, so an equal key cannot
// hand a caller the wrong kind of data. A block is also matched by its vertex count and pack
// layout.
TEST_F(VtxCache, BlobsAndBlocksOfOneKeyAreApart)
{
    // blob_put returns room for the caller to fill. The same address coming back from blob_find
    // shows that the data is kept in place.
    uint8_t* blob = rsx_vcache_blob_put(0x77, 40, 5);
    ASSERT_NE(blob, nullptr);
    std::memset(blob, 0xAB, 40);
    uint32_t len = 0;
    EXPECT_EQ(rsx_vcache_blob_find(0x77, 6, &len), blob);
    EXPECT_EQ(len, 40u);
    EXPECT_EQ(rsx_vcache_blob_find(0x78, 6, &len), nullptr);
    // A block of the same key is another entry, and no blob.
    vcache_entry* blk = rsx_vcache_block(0x77, 4, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride, 0, 6);
    ASSERT_NE(blk, nullptr);
    EXPECT_NE(blk->data, blob);
    EXPECT_EQ(rsx_vcache_blob_find(0x77, 6, &len), blob);
    EXPECT_EQ(rsx_vcache_block(0x77, 4, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride, 2, 6), blk);
    EXPECT_EQ(blk->lo, 2u);
    vcache_entry* other = rsx_vcache_block(0x77, 4, 0x0001, 16, 2, 6);
    EXPECT_NE(other, blk) << "another layout is another block";
    EXPECT_NE(rsx_vcache_block(0x77, 5, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride, 2, 6), blk)
        << "another count too";
    // Three blocks were made (the first, the one of another layout, the one of another count) and
    // one was found again. The blob enters neither counter.
    EXPECT_EQ(stat(VCS_NEW), 3u);
    EXPECT_EQ(stat(VCS_FOUND), 1u);
}

// An indexed draw has to scan its indices to learn which vertices it reads. A span too wide for
// the number of indices is turned down, since hashing it would cost more than the few vertices it
// converts.
TEST_F(VtxCache, DrawRangeOfIndexedDrawsComesFromTheIndexArray)
{
    auto st = std::make_unique<rsx_state>();
    fill_pattern(LOCAL + 0x100000, 0x20000, 3);
    fill_pattern(LOCAL + 0x200000, 0x8000, 4);
    const vtx_fetch_plan p = two_arrays();
    st->index_array_offset = 0x300000;
    st->index_array_format = 0x10;   // local memory, 16-bit
    struct range_case {
        std::vector<uint16_t> indices;
        uint32_t first;
        bool cached;
        uint32_t lo, n;
    };
    // The limit on highest minus lowest index is 8 per index plus 256, so 280 for three. Row two
    // spans 3..7, which is 5 vertices. Row three starts at position 3 and spans 2..280: 278
    // passes, and n is 279.
    const range_case cases[] = {
        {{0, 1, 5000}, 0, false, 0, 0},           // 5000 is not below 3 x 8 + 256
        {{3, 7, 5}, 0, true, 3, 5},
        {{9, 9, 9, 2, 280, 3}, 3, true, 2, 279},  // positions 3..5 only; 278 < 3 x 8 + 256
        {{0, 303, 1}, 0, false, 0, 0},            // 303 is not below 280
    };
    for (const range_case& c : cases) {
        for (size_t i = 0; i < c.indices.size(); ++i) {
            // Guest indices are big-endian, so they are swapped before being stored.
            const uint16_t be = __builtin_bswap16(c.indices[i]);
            std::memcpy(vm_base + LOCAL + 0x300000 + 2 * i, &be, 2);
        }
        d3d12_vtx_set_draw({0, c.first, static_cast<uint32_t>(c.indices.size()) - c.first, {}, 1});
        const uint64_t skipped = stat(VCS_SKIPPED);
        // The state supplies the index array and the draw set just before supplies first and
        // count. The plan pointer is recorded even when the draw ends up without a signature.
        d3d12_vcb_plan_rebuilt(st.get(), &p);
        EXPECT_EQ(d3d12_vtx_view().vcb_draw.sig != 0, c.cached) << c.indices.size();
        EXPECT_EQ(d3d12_vtx_view().vcb_draw.plan, &p);
        EXPECT_EQ(stat(VCS_SKIPPED), skipped + (c.cached ? 0 : 1));
        if (c.cached) {
            EXPECT_EQ(d3d12_vtx_view().vcb_draw.lo, c.lo);
            EXPECT_EQ(d3d12_vtx_view().vcb_draw.n, c.n);
            // The range found by the scan must lead to the same signature as signing that range
            // directly; otherwise indexed and plain draws could not share a block.
            EXPECT_EQ(d3d12_vtx_view().vcb_draw.sig, sig(p, c.lo, c.lo + c.n - 1));
        }
    }
    // 32-bit indices in main memory through the IO map.
    cellGcm_syscall_iomap(0x20000000, 0, 0x100000);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t be = __builtin_bswap32(100 + i * 2);
        std::memcpy(vm_base + 0x20000010 + 4 * i, &be, 4);
    }
    // Offset 0x10 in IO page 0 is guest address 0x20000010, where the three indices 100, 102 and
    // 104 were just written. The lowest is 100 and the span holds 5 vertices.
    st->index_array_offset = 0x10;
    st->index_array_format = 0x21;
    d3d12_vtx_set_draw({0, 0, 3, {}, 1});
    d3d12_vcb_plan_rebuilt(st.get(), &p);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.lo, 100u);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.n, 5u);
    // Non-indexed: first..first + count - 1.
    d3d12_vtx_set_draw({0, 40, 6, {}, 0});
    d3d12_vcb_plan_rebuilt(st.get(), &p);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.lo, 40u);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.n, 6u);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.tried, 0);
}

// With the cache off the hook returns before it needs anything from the state, so a null state
// will do for this draw, and no counter moves, not even the one for skipped draws.
TEST_F(VtxCache, CacheOffMakesNoSignatureBlockOrBlob)
{
    EnvGuard env({{"RSX_VTX_CACHE", nullptr}});
    vtx_cache_reset_for_tests();
    const vtx_fetch_plan p = two_arrays();
    d3d12_vtx_set_draw({0, 0, 6, {}, 0});
    d3d12_vcb_plan_rebuilt(nullptr, &p);
    EXPECT_EQ(rsx_vcache_mode(), 0);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.sig, 0u);
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, 0u);
    for (uint64_t v : d3d12_vtx_counters().vcache_stat)
        EXPECT_EQ(v, 0u);
}

// Goes through each kind of memory (local, mapped main, unmapped main) up to its last valid byte
// and one element beyond it, first for attributes and then for index arrays. A range that does not
// fit is refused whole: 0, a log line and one more skipped draw.
TEST_F(VtxCache, RangesOutsideMappedRsxMemoryAreNotCached)
{
    // Local offset GCM_LOCAL_SIZE - 0x200: 32 float4 end exactly at the end of local memory.
    const uint32_t end = GCM_LOCAL_SIZE;
    // 32 elements of 16 bytes are 0x200 bytes, which ends on the last byte of local memory. A 33rd
    // makes 0x210, the length that the log line reports.
    const vtx_fetch_plan p = plan_of({attr_at(0, 2, 4, 16, end - 0x200)});
    vtx_test::set_pack_mask(0x0001);
    fill_pattern(LOCAL + end - 0x200, 0x200, 5);
    const uint64_t s0 = sig(p, 0, 31);
    EXPECT_NE(s0, 0u);
    // The guest bytes past local memory are never read.
    vm_base[LOCAL + end] ^= 0xFF;
    EXPECT_EQ(sig(p, 0, 31), s0);
    vm_base[LOCAL + end] ^= 0xFF;

    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(sig(p, 0, 32), 0u) << "one vertex past the end";
    });
    EXPECT_NE(log.err.find("[RSX_CACHE] attribute bytes at local offset 0xF8FFE00+0x210 lies outside mapped RSX "
                           "memory: the draw is not cached"),
              std::string::npos)
        << log.err;
    EXPECT_EQ(stat(VCS_SKIPPED), 1u);
    // A local offset whose address would be the top of the guest space.
    const vtx_fetch_plan far = plan_of({attr_at(0, 2, 4, 16, 0x3FFFFE00)});
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(sig(far, 0, 31), 0u); });
    EXPECT_EQ(stat(VCS_SKIPPED), 2u);

    // Main memory: the top page of the guest space as IO page 1 is cached to
    // its end; the unmapped IO page 2 after it, or an unmapped page (which no
    // longer falls back to local memory), is not.
    cellGcm_syscall_iomap(0xFFF00000, 0x100000, 0x100000);
    // IO offset 0x1FFE00 is 0xFFE00 into IO page 1, so guest address 0xFFFFFE00: the last 0x200
    // bytes of the guest space. An end computed in 32 bits would wrap to 0 here.
    const vtx_fetch_plan top = plan_of({attr_at(0, 2, 4, 16, 0x1FFE00, true)});
    fill_pattern(0xFFFFFE00u, 0x200, 6);
    EXPECT_NE(sig(top, 0, 31), 0u);
    log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(sig(top, 0, 32), 0u);
        const vtx_fetch_plan unmapped = plan_of({attr_at(0, 2, 4, 16, 0x500000, true)});
        EXPECT_EQ(sig(unmapped, 0, 3), 0u);
    });
    EXPECT_NE(log.err.find("[RSX_CACHE] attribute bytes at main offset 0x1FFE00+0x210 lies outside mapped RSX memory"),
              std::string::npos)
        << log.err;
    EXPECT_EQ(stat(VCS_SKIPPED), 4u);

    // An index array that runs past the end of local memory gives the draw no block.
    auto st = std::make_unique<rsx_state>();
    // Four bytes remain before the end, room for two 16-bit indices. The draw of three needs six
    // bytes and is refused; the draw of two passes.
    st->index_array_offset = end - 4;
    st->index_array_format = 0x10;
    d3d12_vtx_set_draw({0, 0, 3, {}, 1});
    log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_vcb_plan_rebuilt(st.get(), &p); });
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.sig, 0u);
    EXPECT_EQ(stat(VCS_SKIPPED), 5u);
    d3d12_vtx_set_draw({0, 0, 2, {}, 1});   // two indices fit: 1 and 0
    const uint8_t two[4] = {0, 1, 0, 0};
    std::memcpy(vm_base + LOCAL + end - 4, two, 4);
    d3d12_vcb_plan_rebuilt(st.get(), &p);
    EXPECT_NE(d3d12_vtx_view().vcb_draw.sig, 0u);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.lo, 0u);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.n, 2u);
    // Main-memory indices in an unmapped IO page, with local bytes where the fall-back would read.
    st->index_array_offset = 0x500000;
    st->index_array_format = 0x11;
    // Valid indices are placed at the same local offset on purpose. If the unmapped main offset
    // were read from local memory instead, the draw would get a signature and the check below
    // would fail.
    std::memcpy(vm_base + LOCAL + 0x500000, two, 4);
    log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_vcb_plan_rebuilt(st.get(), &p); });
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.sig, 0u);
    EXPECT_EQ(stat(VCS_SKIPPED), 6u);
}

// Each case picks numbers whose 32-bit product would look small and harmless, so a narrowed
// multiplication would produce a signature or a block where 0 or null is expected.
TEST_F(VtxCache, SizeProductsAreTakenInSixtyFourBits)
{
    // With no fetched attribute, vertices 0..0xFFFFFFFF are 2^32 x 32 bytes:
    // a 32-bit product would wrap to 0 and pass the budget.
    const vtx_fetch_plan none = plan_of({});
    // Mask 0x0009 gives 32 packed bytes, so the block would need 2^37 bytes. The plan fetches
    // nothing, which leaves the size of the packed block as the one reason to refuse.
    EXPECT_EQ(sig(none, 0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(rsx_vcache_sig(&none, 1, 16, 0x10000000, 0x1FFFFFFF), 0u) << "2^28 x 16 bytes, wraps to 0";
    EXPECT_EQ(stat(VCS_SKIPPED), 2u);
    // stride x hi above 4 GiB: 0x01100000 x 255 wraps to 0x0EF00000 in 32 bits.
    const vtx_fetch_plan wide = plan_of({attr_at(0, 4, 4, 255, 0)});
    EXPECT_EQ(sig(wide, 0x01100000, 0x01100000), 0u);
    EXPECT_EQ(stat(VCS_SKIPPED), 3u);
    // A block's size in 64 bits: a huge block is refused by the budget, not
    // allocated with a wrapped size.
    EXPECT_EQ(rsx_vcache_block(0x99, 0x10000001, 0xFFFF, 256, 0, 0), nullptr);
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, 0u);
}

// IO pages that follow each other may lie anywhere in guest memory, so a range that crosses a 1
// MiB boundary has to be translated again for the second page.
TEST_F(VtxCache, MainMemoryIsHashedPerIoPage)
{
    // IO page 0 at guest 0x20000000, IO page 1 at 0x30000000: not contiguous.
    cellGcm_syscall_iomap(0x20000000, 0, 0x100000);
    cellGcm_syscall_iomap(0x30000000, 0x100000, 0x100000);
    vtx_test::set_pack_mask(0x0001);
    fill_pattern(0x200FFF00, 0x100, 6);
    fill_pattern(0x30000000, 0x100, 7);
    fill_pattern(0x20100000, 0x100, 8);
    // Elements of 16 bytes at 0xFFFF0 and 0x100000: both sides of the cut.
    const vtx_fetch_plan p = plan_of({attr_at(0, 2, 4, 16, 0xFFFF0, true)});
    const uint64_t s0 = sig(p, 0, 1);
    ASSERT_NE(s0, 0u);
    vm_base[0x30000004] ^= 1;
    EXPECT_NE(sig(p, 0, 1), s0) << "bytes of IO page 1";
    vm_base[0x30000004] ^= 1;
    vm_base[0x20100004] ^= 1;
    EXPECT_EQ(sig(p, 0, 1), s0) << "the guest page after IO page 0 is not read";
    vm_base[0x20100004] ^= 1;

    // An element across the cut reads on into guest page 0x201: refused.
    const vtx_fetch_plan across = plan_of({attr_at(0, 2, 4, 16, 0xFFFF8, true)});
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(sig(across, 0, 1), 0u); });
    EXPECT_EQ(stat(VCS_SKIPPED), 1u);
    // With contiguous pages the same element is hashed.
    cellGcm_syscall_iomap(0x20100000, 0x100000, 0x100000);
    EXPECT_NE(sig(across, 0, 1), 0u);
}

// Hashes the source bytes of an explicit vertex list, in list order, for draws whose vertices are
// too scattered for a range. Reordering or shortening the list changes the result, because the
// packed output would change with it.
TEST_F(VtxCache, GatherFollowsTheListedVerticesOnly)
{
    const vtx_fetch_plan p = plan_of({attr_at(0, 2, 4, 16, 0x100000), attr_at(3, 4, 4, 4, 0x200000)});
    fill_pattern(LOCAL + 0x100000, 0x100, 1);
    fill_pattern(LOCAL + 0x200000, 0x40, 2);
    const uint32_t list[3] = {2, 0, 5};
    const uint64_t g0 = rsx_vcache_gather(&p, list, 3);
    EXPECT_NE(g0, 0u);
    // Three vertices of 16 + 4 bytes: 60. Nothing is read for vertices that are not in the list.
    EXPECT_EQ(stat(VCS_HASH_BYTES), 3u * (16 + 4));
    vm_base[LOCAL + 0x100000 + 3 * 16] ^= 1;
    EXPECT_EQ(rsx_vcache_gather(&p, list, 3), g0) << "vertex 3 is not listed";
    vm_base[LOCAL + 0x200000 + 5 * 4 + 3] ^= 1;
    EXPECT_NE(rsx_vcache_gather(&p, list, 3), g0) << "vertex 5's colour";
    vm_base[LOCAL + 0x200000 + 5 * 4 + 3] ^= 1;
    const uint32_t other_order[3] = {0, 2, 5};
    EXPECT_NE(rsx_vcache_gather(&p, other_order, 3), g0);
    EXPECT_NE(rsx_vcache_gather(&p, list, 2), g0);

    // An element at the end of local memory counts with its own bytes only;
    // one cut by the end, or in an unmapped IO page, refuses the gather
    // (skipped): the fetch reads zeros there, which no blob may keep.
    const uint32_t end = GCM_LOCAL_SIZE;
    const vtx_fetch_plan last = plan_of({attr_at(0, 2, 4, 16, end - 16)});
    const uint32_t v0[1] = {0};
    vm_base[LOCAL + end - 16] = 1;
    const uint64_t t0 = rsx_vcache_gather(&last, v0, 1);
    EXPECT_NE(t0, 0u);
    vm_base[LOCAL + end] ^= 0xFF;
    EXPECT_EQ(rsx_vcache_gather(&last, v0, 1), t0);
    vm_base[LOCAL + end] ^= 0xFF;
    const uint64_t skipped = stat(VCS_SKIPPED);
    const vtx_fetch_plan cut = plan_of({attr_at(0, 2, 4, 16, end - 8)});
    const vtx_fetch_plan unmapped = plan_of({attr_at(0, 2, 4, 16, 0x500000, true)});
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(rsx_vcache_gather(&cut, v0, 1), 0u);
        EXPECT_EQ(rsx_vcache_gather(&unmapped, v0, 1), 0u);
    });
    EXPECT_EQ(stat(VCS_SKIPPED), skipped + 2);
}

// The plan signature says how vertices are laid out and packed; the gather says what the bytes
// are. Replay needs both, and keeping offsets out of this one lets a moved array keep its
// signature.
TEST_F(VtxCache, PlanSignatureIsTheLayoutAlone)
{
    const vtx_fetch_plan p = two_arrays();
    const uint64_t s = rsx_vcache_plan_sig(&p, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride);
    EXPECT_NE(s, 0u);
    vtx_fetch_plan moved = p;
    moved.entries[0].offset += 0x1000;
    EXPECT_EQ(rsx_vcache_plan_sig(&moved, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride), s)
        << "addresses are the gather's business";
    vtx_fetch_plan restrided = p;
    restrided.entries[0].rec.stride = 16;
    EXPECT_NE(rsx_vcache_plan_sig(&restrided, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride), s);
    EXPECT_NE(rsx_vcache_plan_sig(&p, 0x0001, 16), s);
}

// Plays the part of an index conversion: the scratch is filled by hand, as a converted draw would
// leave it, and ixr_finish then has to place and store it. Mask 0x0001 makes a packed vertex 16
// bytes.
class IndexReplay : public VtxCache {
protected:
    void SetUp() override
    {
        VtxCache::SetUp();
        vtx_test::set_pack_mask(0x0001);
        fill_pattern(LOCAL + 0x100000, 0x200, 1);
        prepare();
    }
    // Index 0 refers to the vertex the run already had, 1 and 2 to the new ones; vb holds their 2
    // x 16 packed bytes. Tests call this again after vtx_cache_reset_for_tests(), since ixr_finish
    // works from this scratch.
    void prepare()
    {
        ASSERT_EQ(ixr_scratch(6), 1);
        // Two new vertices (guest 4 and 9) after one the run already had.
        d3d12_vtx_view().ixr.uniq[0] = 4;
        d3d12_vtx_view().ixr.uniq[1] = 9;
        const uint32_t ib[6] = {0, 1, 2, 2, 1, 0};
        std::memcpy(d3d12_vtx_view().ixr.ib, ib, sizeof(ib));
        for (uint32_t i = 0; i < 32; ++i)
            d3d12_vtx_view().ixr.vb[i] = static_cast<uint8_t>(0x80 + i);
    }
    // Two new vertices take the run from 1 to 3, with six indices, under the fixed key 0x1234.
    // found is the blob an earlier lookup gave, or null. Both outputs are cleared first, so the
    // tests can see which bytes were written.
    uint64_t finish(const uint8_t* found, uint32_t found_len)
    {
        std::memset(run_, 0, sizeof(run_));
        std::memset(dst_, 0, sizeof(dst_));
        return ixr_finish(&plan_, 0x1234, found, found_len, 1, 3, 6, run_, dst_);
    }
    vtx_fetch_plan plan_ = plan_of({attr_at(0, 2, 4, 16, 0x100000)});
    uint8_t run_[64];
    uint32_t dst_[6];
};

// prepare() asked for 6 and got the minimum of 4096. A larger request sets the capacity to exactly
// what was asked for.
TEST_F(IndexReplay, ScratchGrowsToTheDrawAndAtLeast4096)
{
    EXPECT_EQ(d3d12_vtx_view().ixr.cap, 4096u);
    EXPECT_EQ(ixr_scratch(4096), 1);
    EXPECT_EQ(d3d12_vtx_view().ixr.cap, 4096u);
    EXPECT_EQ(ixr_scratch(5000), 1);
    EXPECT_EQ(d3d12_vtx_view().ixr.cap, 5000u);
}

// The value returned is the gather signature of guest vertices 4 and 9, the same one the blob
// stores. A later replay compares it with a fresh gather to see whether the guest bytes are still
// the same.
TEST_F(IndexReplay, FinishMovesTheConversionIntoPlaceAndStoresTheBlob)
{
    const uint64_t g = finish(nullptr, 0);
    const uint32_t listed[2] = {4, 9};
    EXPECT_EQ(g, rsx_vcache_gather(&plan_, listed, 2));
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(run_[i], 0) << "vertex 0 of the run is not this draw's";
    EXPECT_EQ(std::memcmp(run_ + 16, d3d12_vtx_view().ixr.vb, 32), 0);
    EXPECT_EQ(std::memcmp(dst_, d3d12_vtx_view().ixr.ib, sizeof(dst_)), 0);
    EXPECT_EQ(stat(VCS_REPLAY_STORE), 1u);

    uint32_t len = 0;
    const uint8_t* blob = rsx_vcache_blob_find(0x1234, 0, &len);
    ASSERT_NE(blob, nullptr);
    // 32 packed bytes, 24 of indices, 8 for the vertex list and 16 besides: 80. The parser
    // recomputes this sum from the counts, so a stride of 32 would need 112 and is turned down, as
    // is a blob of under 16 bytes.
    EXPECT_EQ(len, 2u * 16 + 6 * 4 + 2 * 4 + 16);
    ixr_blob_view v;
    ASSERT_TRUE(d3d12_ixr_blob_parse(blob, len, 16, &v));
    EXPECT_EQ(v.unique, 2u);
    EXPECT_EQ(v.index_count, 6u);
    EXPECT_EQ(v.gather, g);
    EXPECT_EQ(std::memcmp(v.vertices, listed, 8), 0);
    EXPECT_EQ(std::memcmp(v.indices, dst_, sizeof(dst_)), 0);
    EXPECT_EQ(std::memcmp(v.packed, run_ + 16, 32), 0);
    EXPECT_FALSE(d3d12_ixr_blob_parse(blob, len, 32, &v)) << "another stride does not add up";
    EXPECT_FALSE(d3d12_ixr_blob_parse(blob, 15, 16, &v));
}

// Mode 2 is the self-check: a blob that was found is compared with the fresh conversion. The first
// finish() finds none, so it stores one to compare with.
TEST_F(IndexReplay, ModeTwoComparesWithTheBlobFoundInsteadOfStoring)
{
    EnvGuard env({{"RSX_VTX_CACHE", "2"}});
    vtx_cache_reset_for_tests();
    prepare();
    finish(nullptr, 0);
    ASSERT_EQ(stat(VCS_REPLAY_STORE), 1u);
    uint32_t len = 0;
    uint8_t* blob = rsx_vcache_blob_find(0x1234, 0, &len);
    ASSERT_NE(blob, nullptr);

    finish(blob, len);
    EXPECT_EQ(stat(VCS_BLOB_CHECKED), 1u);
    EXPECT_EQ(stat(VCS_BLOB_MISMATCHED), 0u);
    EXPECT_EQ(stat(VCS_REPLAY_STORE), 1u) << "nothing stored in mode 2";

    // Packed vertices are at the end of the blob, so flipping its last byte spoils vertex data
    // while counts, list and gather still match. That must count as a mismatch. The byte is
    // restored for the step after it.
    blob[len - 1] ^= 1;   // a packed vertex byte
    finish(blob, len);
    EXPECT_EQ(stat(VCS_BLOB_CHECKED), 2u);
    EXPECT_EQ(stat(VCS_BLOB_MISMATCHED), 1u);
    blob[len - 1] ^= 1;

    // The guest bytes changed: the blob's gather no longer matches, a new one is stored.
    vm_base[LOCAL + 0x100000 + 9 * 16] ^= 1;
    finish(blob, len);
    EXPECT_EQ(stat(VCS_BLOB_CHECKED), 2u);
    EXPECT_EQ(stat(VCS_REPLAY_STORE), 2u);
}

// A key must change with everything that decides the converted result: plan signature, seed words,
// index positions, index bytes and, for a continued run, the draws before it. 0 means no key, so
// neither a lookup nor a store.
TEST_F(IndexReplay, KeysFollowTheIndexBytesTheSeedAndTheChain)
{
    auto st = vtx_test::make_state();
    st->index_array_offset = 0x300000;
    st->index_array_format = 0x10;
    const uint16_t idx[3] = {0x0100, 0x0200, 0x0300};   // 1, 2, 3 big-endian
    std::memcpy(vm_base + LOCAL + 0x300000, idx, sizeof(idx));

    EXPECT_EQ(d3d12_ixr_key(st.get(), false, 0, 3ull << 32, 0, 3), 0u) << "no plan signature";
    // Two plans of their own signatures: the state's, and one with an attribute.
    auto other = vtx_test::make_state();
    vtx_test::set_attr(other.get(), 0, 2, 3, 12, 0x100000);
    // Makes this state's plan signature the current one. d3d12_ixr_key takes it from the shared
    // view and not from its state argument, which is why syncing the other state below changes the
    // key for the same st.
    vtx_draw_sync_ix(st.get());
    const uint64_t k = d3d12_ixr_key(st.get(), false, 0, 3ull << 32, 0, 3);
    EXPECT_NE(k, 0u);
    EXPECT_EQ(d3d12_ixr_key(st.get(), false, 0, 3ull << 32, 0, 3), k);
    EXPECT_NE(d3d12_ixr_key(st.get(), false, 1, 3ull << 32, 0, 3), k) << "third seed word";
    EXPECT_NE(d3d12_ixr_key(st.get(), false, 0, 3ull << 32, 1, 2), k) << "other positions";
    // Byte 5 is the low byte of the third big-endian index, so index 3 becomes 2.
    vm_base[LOCAL + 0x300000 + 5] ^= 1;
    EXPECT_NE(d3d12_ixr_key(st.get(), false, 0, 3ull << 32, 0, 3), k) << "an index byte";
    vm_base[LOCAL + 0x300000 + 5] ^= 1;
    vtx_draw_sync_ix(other.get());
    EXPECT_NE(d3d12_ixr_key(st.get(), false, 0, 3ull << 32, 0, 3), k) << "plan signature";
    vtx_draw_sync_ix(st.get());

    // A continued run needs its chain, and a key consumes it.
    EXPECT_EQ(d3d12_ixr_key(st.get(), true, 0, 3ull << 32, 0, 3), 0u);
    // The chain combines the previous draw's key with its gather signature, so a continued run's
    // key also stands for the vertices already in the run. It is cleared when used, so a later
    // draw cannot pick up a stale chain.
    d3d12_ixr_chain_next(k, 0x99);
    const uint64_t chain = d3d12_vtx_view().ixr_chain;
    EXPECT_NE(chain, 0u);
    const uint64_t kc = d3d12_ixr_key(st.get(), true, 0, 3ull << 32, 0, 3);
    EXPECT_NE(kc, 0u);
    EXPECT_NE(kc, k);
    EXPECT_EQ(d3d12_vtx_view().ixr_chain, 0u);
    d3d12_ixr_chain_next(k, 0x99);
    EXPECT_EQ(d3d12_vtx_view().ixr_chain, chain);
    d3d12_ixr_chain_next(k, 0);
    EXPECT_EQ(d3d12_vtx_view().ixr_chain, 0u) << "no gather signature, no chain";

    // Index bytes past the end of local memory, or in an unmapped IO page, make no key.
    st->index_array_offset = GCM_LOCAL_SIZE - 4;
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(d3d12_ixr_key(st.get(), false, 0, 3ull << 32, 0, 3), 0u); });
    EXPECT_NE(d3d12_ixr_key(st.get(), false, 0, 2ull << 32, 0, 2), 0u);
    st->index_array_offset = 0x500000;
    st->index_array_format |= 1;
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(d3d12_ixr_key(st.get(), false, 0, 2ull << 32, 0, 2), 0u); });
}

// A conversion whose vertices are not wholly in mapped memory keeps no blob,
// and a blob whose vertices have left mapped memory is not replayed; both
// count as skipped.
TEST_F(IndexReplay, VerticesOutsideMappedMemoryKeepNoBlobAndReplayNone)
{
    finish(nullptr, 0);
    uint32_t len = 0;
    const uint8_t* blob = rsx_vcache_blob_find(0x1234, 1, &len);
    ASSERT_NE(blob, nullptr);
    // Copied out because the reset below drops the cache together with the memory the blob lies
    // in.
    const std::vector<uint8_t> kept(blob, blob + len);   // a blob made while the vertices were mapped
    vtx_cache_reset_for_tests();
    prepare();
    // Local memory ends 128 bytes after this base. Vertex 4 at byte 64 is inside, vertex 9 at byte
    // 144 is not, and one bad vertex is enough to refuse the whole gather.
    plan_ = plan_of({attr_at(0, 2, 4, 16, GCM_LOCAL_SIZE - 16 * 8)});   // vertex 9 lies past the end
    // Starts at 1, so that the 0 checked below must have come from finish().
    uint64_t g = 1;
    log_capture_run(LOG_CAPTURE_ERR, [&] { g = finish(nullptr, 0); });
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(rsx_vcache_blob_find(0x1234, 1, nullptr), nullptr);
    EXPECT_EQ(stat(VCS_REPLAY_STORE), 0u);
    EXPECT_EQ(stat(VCS_SKIPPED), 1u);

    uint8_t run[64] = {};
    uint32_t dst[6] = {};
    ixr_blob_view v;
    log_capture_run(LOG_CAPTURE_ERR,
                    [&] { EXPECT_FALSE(d3d12_ixr_replay(&plan_, kept.data(), len, 6, 0, 1, run, dst, &v)); });
    // The refused replay counts as skipped and not as stale: stale means that the guest bytes
    // could be read and were different.
    EXPECT_EQ(stat(VCS_SKIPPED), 2u);
    EXPECT_EQ(stat(VCS_STALE), 0u);
    EXPECT_EQ(stat(VCS_REPLAY_HIT), 0u);
}

// A replay copies the stored packed vertices and indices only if blob, index count, length, room
// in the buffer and guest bytes all agree. Each condition is broken in turn, and the counters show
// which refusals count as stale.
TEST_F(IndexReplay, AStoredConversionReplaysWhileItsGuestBytesStay)
{
    finish(nullptr, 0);
    uint32_t len = 0;
    const uint8_t* blob = rsx_vcache_blob_find(0x1234, 1, &len);
    ASSERT_NE(blob, nullptr);
    const std::vector<uint8_t> stored(run_ + 16, run_ + 48);
    const std::vector<uint32_t> indices(dst_, dst_ + 6);

    // Replayed at vertex 1 of a later run.
    uint8_t run[64] = {};
    uint32_t dst[6] = {};
    ixr_blob_view v;
    ASSERT_TRUE(d3d12_ixr_replay(&plan_, blob, len, 6, 0, 1, run, dst, &v));
    EXPECT_EQ(std::vector<uint8_t>(run + 16, run + 48), stored);
    EXPECT_EQ(std::vector<uint32_t>(dst, dst + 6), indices);
    EXPECT_EQ(v.unique, 2u);
    EXPECT_EQ(stat(VCS_REPLAY_HIT), 1u);

    EXPECT_FALSE(d3d12_ixr_replay(&plan_, nullptr, 0, 6, 0, 1, run, dst, &v));
    EXPECT_EQ(stat(VCS_REPLAY_MISS), 1u);
    EXPECT_FALSE(d3d12_ixr_replay(&plan_, blob, len, 5, 0, 1, run, dst, &v)) << "another index count";
    EXPECT_FALSE(d3d12_ixr_replay(&plan_, blob, len - 4, 6, 0, 1, run, dst, &v)) << "a length that does not add up";
    // Makes the vertex buffer 64 bytes so that the room check can be reached. The replay starts at
    // run vertex 1 and adds two, so three vertices, 48 bytes, have to fit after the byte offset.
    d3d12_batch_vertex_buffer_made(64, d3d12_batch_view().vp_cap, false);
    EXPECT_FALSE(d3d12_ixr_replay(&plan_, blob, len, 6, 32, 1, run, dst, &v)) << "32 + 3 x 16 bytes exceed the half";
    EXPECT_TRUE(d3d12_ixr_replay(&plan_, blob, len, 6, 16, 1, run, dst, &v)) << "16 + 3 x 16 bytes fill it";
    EXPECT_EQ(stat(VCS_STALE), 0u);

    // The last byte of the element is changed, so the comparison has to cover vertex 9 to its end.
    // The blob itself is intact; only the fresh gather differs, and that is what stale counts.
    vm_base[LOCAL + 0x100000 + 9 * 16 + 15] ^= 1;   // guest vertex 9 changed
    EXPECT_FALSE(d3d12_ixr_replay(&plan_, blob, len, 6, 0, 1, run, dst, &v));
    EXPECT_EQ(stat(VCS_STALE), 1u);
    EXPECT_EQ(stat(VCS_REPLAY_HIT), 2u);
}

// The arguments are those that replay successfully in mode 1. In mode 2 they are refused, so that
// every draw is converted and can be compared with its blob.
TEST_F(IndexReplay, ModeTwoNeverReplays)
{
    EnvGuard env({{"RSX_VTX_CACHE", "2"}});
    vtx_cache_reset_for_tests();
    prepare();
    finish(nullptr, 0);
    uint32_t len = 0;
    const uint8_t* blob = rsx_vcache_blob_find(0x1234, 1, &len);
    ASSERT_NE(blob, nullptr);
    uint8_t run[64];
    uint32_t dst[6];
    ixr_blob_view v;
    EXPECT_FALSE(d3d12_ixr_replay(&plan_, blob, len, 6, 0, 1, run, dst, &v));
    EXPECT_EQ(stat(VCS_REPLAY_HIT), 0u);
}

// ---- Through the fetch: draws of a hand-built state read with read_vp_vertex_to.

class VtxBlockPath : public VtxCache {
protected:
    void SetUp() override
    {
        VtxCache::SetUp();
        vtx_test::set_pack_mask(0x000B);   // attributes 0, 1 and 3: 48 bytes a vertex
        vtx_test::set_attr(st_.get(), 0, 2, 3, 12, 0x100000);
        vtx_test::set_attr(st_.get(), 1, 2, 2, 8, 0x200000);
        vtx_test::set_attr(st_.get(), 3, 4, 4, 4, 0x300000);
        // Attribute 2 is not fetched, so this value has to come from the plan's constants; the
        // test of the full output looks for it.
        st_->immediate[2][0] = 7.0f;
        fill_pattern(LOCAL + 0x100000, 0x400, 0x10);
        fill_pattern(LOCAL + 0x200000, 0x400, 0x20);
        fill_pattern(LOCAL + 0x300000, 0x400, 0x30);
    }
    // A non-indexed draw of vertices first..first + count - 1, packed.
    std::vector<uint8_t> draw(uint32_t first, uint32_t count, std::initializer_list<uint32_t> extra = {})
    {
        // Starting a new draw is what makes the next read rebuild the fetch plan and look for a
        // block. Without it the reads would go on with the plan and block of the draw before.
        vtx_test::next_draw();
        d3d12_vtx_set_draw({5, first, count, {}, 0});
        std::vector<uint8_t> out;
        vtx_vec4 scratch[16];
        auto read = [&](uint32_t v) {
            // The output grows first and the pointer is taken afterwards, since resize may move
            // the storage.
            out.resize(out.size() + d3d12_vtx_view().pk.stride);
            read_vp_vertex_to(st_.get(), v, scratch, out.data() + out.size() - d3d12_vtx_view().pk.stride);
        };
        for (uint32_t v = first; v < first + count; ++v)
            read(v);
        for (uint32_t v : extra)
            read(v);
        return out;
    }
    // The same vertices converted straight from the state, without any cache.
    std::vector<uint8_t> reference(uint32_t first, uint32_t count, std::initializer_list<uint32_t> extra = {})
    {
        vtx_fetch_plan p;
        // Builds a plan of its own from the state, so neither the current draw's plan nor its
        // block can influence the expected bytes.
        rsx_fetch_plan_build(st_.get(), &p);
        std::vector<uint8_t> out;
        auto one = [&](uint32_t v) {
            vtx_vec4 all[16];
            rsx_fetch_vertex16(&p, v, all);
            out.resize(out.size() + d3d12_vtx_view().pk.stride);
            vtx_pack16(all, out.data() + out.size() - d3d12_vtx_view().pk.stride);
        };
        for (uint32_t v = first; v < first + count; ++v)
            one(v);
        for (uint32_t v : extra)
            one(v);
        return out;
    }
    // Only the frame counter moves. Blocks outlive a frame, so an unchanged draw is expected to
    // find its block again.
    static void next_frame() { d3d12_rd().d3d.frame_count.fetch_add(1, std::memory_order_relaxed); }
    std::unique_ptr<rsx_state> st_ = vtx_test::make_state();
};

// The first draw stores ten vertices and the second takes all ten from the block. The changes
// after that stay in the state, so each case builds on the ones before it.
TEST_F(VtxBlockPath, UnchangedDrawsHitAndChangedBytesStrideOrDividerMiss)
{
    EXPECT_EQ(draw(0, 10), reference(0, 10));
    EXPECT_EQ(stat(VCS_NEW), 1u);
    EXPECT_EQ(stat(VCS_STORE), 10u);
    EXPECT_EQ(stat(VCS_HIT), 0u);

    next_frame();
    EXPECT_EQ(draw(0, 10), reference(0, 10)) << "unchanged draw, next frame";
    EXPECT_EQ(stat(VCS_FOUND), 1u);
    EXPECT_EQ(stat(VCS_HIT), 10u);
    EXPECT_EQ(stat(VCS_STORE), 10u);

    struct change {
        const char* what;
        void (*apply)(rsx_state*);
        bool block;   // the changed draw still gets a block
    };
    const change cases[] = {
        {"one colour byte", [](rsx_state*) { vm_base[LOCAL + 0x300000 + 4 * 4 + 2] ^= 0x11; }, true},
        {"the stride of attribute 1", [](rsx_state* st) { vtx_test::set_attr(st, 1, 2, 2, 12, 0x200000); }, true},
        {"a divider in use", [](rsx_state* st) { vtx_test::set_attr(st, 3, 4, 4, 4, 0x300000, 3); }, false},
    };
    for (const change& c : cases) {
        c.apply(st_.get());
        const uint64_t hits = stat(VCS_HIT), fresh = stat(VCS_NEW), skipped = stat(VCS_SKIPPED);
        next_frame();
        EXPECT_EQ(draw(0, 10), reference(0, 10)) << c.what;
        // Looking at the hit counter as well as the bytes catches a block that was reused wrongly
        // but happened to hold the right data.
        EXPECT_EQ(stat(VCS_HIT), hits) << c.what << ": nothing stale is reused";
        EXPECT_EQ(stat(VCS_NEW), fresh + (c.block ? 1 : 0)) << c.what;
        EXPECT_EQ(stat(VCS_SKIPPED), skipped + (c.block ? 0 : 1)) << c.what;
    }
}

TEST_F(VtxBlockPath, VerticesOutsideTheBlockAndFullOutput)
{
    // The block covers vertices 0..3. A read outside that range is still answered correctly, by
    // converting it without storing, and is counted as uncached.
    EXPECT_EQ(draw(0, 4, {20}), reference(0, 4, {20}));
    EXPECT_EQ(stat(VCS_UNCACHED), 1u) << "vertex 20 lies outside 0..3";

    // A vertex answered from a valid block as 16 vectors: the constants, then
    // the stored attributes.
    draw(0, 4);
    vtx_test::next_draw();
    d3d12_vtx_set_draw({5, 0, 4, {}, 0});
    vtx_vec4 full[16];
    read_vp_vertex_to(st_.get(), 2, full, nullptr);
    // Four hits come from the repeated draw and the fifth from this single read. A null output
    // pointer asks for the 16 unpacked vectors and not for the packed bytes.
    EXPECT_EQ(stat(VCS_HIT), 5u);
    vtx_fetch_plan p;
    rsx_fetch_plan_build(st_.get(), &p);
    vtx_vec4 want[16];
    rsx_fetch_vertex16(&p, 2, want);
    for (int a : {0, 1, 3})
        EXPECT_EQ(std::memcmp(full[a], want[a], 16), 0) << a;
    EXPECT_EQ(full[2][0], 7.0f);
    EXPECT_EQ(full[5][3], 1.0f);
}

// In mode 2 each reuse is also converted afresh, and the fresh bytes are both returned and written
// back. The spoiled vertex 3 therefore does not reach the output and is reported once, not again
// in the draw after.
TEST_F(VtxBlockPath, ModeTwoConvertsEveryReuseAgainAndRepairsAMismatch)
{
    EnvGuard env({{"RSX_VTX_CACHE", "2"}});
    vtx_cache_reset_for_tests();
    draw(0, 10);
    vcache_entry* b = d3d12_vtx_view().vcb_draw.cur;
    ASSERT_NE(b, nullptr);
    b->data[3 * 48 + 5] ^= 0x40;   // vertex 3 of the block goes bad
    EXPECT_EQ(draw(0, 10), reference(0, 10));
    EXPECT_EQ(stat(VCS_HIT), 10u);
    EXPECT_EQ(stat(VCS_CHECKED), 10u);
    EXPECT_EQ(stat(VCS_MISMATCHED), 1u);
    EXPECT_EQ(draw(0, 10), reference(0, 10));
    EXPECT_EQ(stat(VCS_MISMATCHED), 1u) << "the slot took the fresh bytes";
}

// The same draw runs twice, so any reuse would show up as a counter other than 0.
TEST_F(VtxBlockPath, WithTheCacheOffDrawsConvertAsWithoutIt)
{
    EnvGuard env({{"RSX_VTX_CACHE", nullptr}});
    vtx_cache_reset_for_tests();
    EXPECT_EQ(draw(0, 10), reference(0, 10));
    EXPECT_EQ(draw(0, 10), reference(0, 10));
    EXPECT_EQ(d3d12_vtx_view().vc_bytes, 0u);
    for (uint64_t v : d3d12_vtx_counters().vcache_stat)
        EXPECT_EQ(v, 0u);
}

// This cache is separate from the blocks: it holds unpacked vertices for one draw, in a table
// indexed by vertex number modulo VC_SLOTS. rp_conv counts the conversions, so each step shows
// whether a lookup reused a slot.
TEST_F(VtxBlockPath, PerDrawCacheConvertsEachVertexOncePerDraw)
{
    vc_begin_draw();
    vtx_test::next_draw();
    const uint64_t conv0 = d3d12_vtx_counters().rp_conv;
    const vtx_vec4* a = vc_lookup(st_.get(), 5);
    ASSERT_NE(a, nullptr);
    vtx_vec4 want[16];
    vtx_fetch_plan p;
    rsx_fetch_plan_build(st_.get(), &p);
    rsx_fetch_vertex16(&p, 5, want);
    EXPECT_EQ(std::memcmp(a, want, sizeof(want)), 0);
    EXPECT_EQ(vc_lookup(st_.get(), 5), a);
    EXPECT_EQ(d3d12_vtx_counters().rp_conv, conv0 + 1) << "the second lookup converts nothing";
    // 8192 apart: the same slot.
    EXPECT_EQ(vc_lookup(st_.get(), 5 + VC_SLOTS), a);
    EXPECT_EQ(d3d12_vtx_counters().rp_conv, conv0 + 2);
    vc_lookup(st_.get(), 5);
    EXPECT_EQ(d3d12_vtx_counters().rp_conv, conv0 + 3) << "evicted by vertex 8197";
    // The next draw converts again.
    vc_begin_draw();
    vc_lookup(st_.get(), 5);
    EXPECT_EQ(d3d12_vtx_counters().rp_conv, conv0 + 4);
    // The generation wraps after 2^32 draws: a slot filled in generation 1
    // before the wrap is not taken for the generation 1 after it.
    vtx_cache_reset_for_tests();
    vc_begin_draw();
    ASSERT_EQ(d3d12_vtx_view().vc.cur, 1u);
    vc_lookup(st_.get(), 6);
    // Puts the generation at its last value, so the next vc_begin_draw wraps it. It continues at
    // 1, the number that vertex 6's slot still bears, so the old slots have to be cleared at the
    // wrap or vertex 6 would be taken as converted.
    vc_probe_generation(UINT32_MAX);
    vc_begin_draw();
    EXPECT_EQ(d3d12_vtx_view().vc.cur, 1u);
    const uint64_t conv1 = d3d12_vtx_counters().rp_conv;
    vc_lookup(st_.get(), 6);
    EXPECT_EQ(d3d12_vtx_counters().rp_conv, conv1 + 1);
}

// Under VTX_CACHE_CHECK bad stays 0, because no guest byte changes between the two lookups. Under
// VTX_NOCACHE the lookup returns null, and the caller has to convert the vertex itself.
TEST_F(VtxBlockPath, PerDrawCacheSwitches)
{
    {
        EnvGuard env({{"VTX_CACHE_CHECK", "1"}});
        vtx_cache_reset_for_tests();
        vc_begin_draw();
        vc_lookup(st_.get(), 1);
        vc_lookup(st_.get(), 1);
        EXPECT_EQ(d3d12_vtx_view().vc.hits, 2u);
        EXPECT_EQ(d3d12_vtx_view().vc.bad, 0u);
    }
    EnvGuard env({{"VTX_NOCACHE", "1"}});
    vtx_cache_reset_for_tests();
    vc_begin_draw();
    EXPECT_EQ(vc_lookup(st_.get(), 1), nullptr);
}

TEST_F(VtxBlockPath, IndexListSyncRebuildsThePlanWithoutADrawSignature)
{
    d3d12_vtx_set_draw({5, 0, 10, {}, 0});
    // The loop below stops on equality, so a serial already beyond 40 would send it round the
    // whole range; this check rules that out first.
    ASSERT_LE(d3d12_vtx_view().serial, 40u);
    while (d3d12_vtx_view().serial != 40)
        d3d12_vtx_next_draw();
    // The index-list path wants the plan and its layout signature but no range signature, since it
    // identifies its vertices by gather. The plan is stamped with the draw's serial and its state.
    vtx_draw_sync_ix(st_.get());
    EXPECT_EQ(d3d12_vtx_view().fplan_serial, 40u);
    EXPECT_EQ(d3d12_vtx_view().fplan_st, st_.get());
    EXPECT_EQ(d3d12_vtx_view().fplan.count, 3);
    EXPECT_EQ(d3d12_vtx_view().vcb_draw.sig, 0u) << "no draw signature";
    EXPECT_EQ(d3d12_vtx_view().ixr_psig,
              rsx_vcache_plan_sig(&d3d12_vtx_view().fplan, d3d12_vtx_view().pk.mask, d3d12_vtx_view().pk.stride));
    EXPECT_NE(d3d12_vtx_view().ixr_psig, 0u);

    vtx_test::set_attr(st_.get(), 1, 2, 2, 8, 0x200000, 2);   // a divider in use
    // The serial has not moved since the last sync, yet the divider is noticed: this call builds
    // the plan from the state again each time.
    vtx_draw_sync_ix(st_.get());
    EXPECT_EQ(d3d12_vtx_view().ixr_psig, 0u);

    // The divider is taken out again before the last sync, so the 0 at the end can only come from
    // the replay switch.
    EnvGuard env({{"RSX_VTX_REPLAY", "0"}});
    vtx_cache_reset_for_tests();
    vtx_test::set_attr(st_.get(), 1, 2, 2, 8, 0x200000);
    vtx_draw_sync_ix(st_.get());
    EXPECT_EQ(d3d12_vtx_view().ixr_psig, 0u);
}

} // namespace
