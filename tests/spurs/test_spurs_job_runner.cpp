// The SPURS job runner: the local store a job finds (layout, context block,
// registers), what it leaves for the chain (mailbox and command words, the
// saved local store), and descriptors that must not write past the store.
#include "runtime/spu/spu_job_runner.h"

#include "runtime/spu/spu_recomp.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t k_desc = 0x10000;
constexpr uint32_t k_bin = 0x20000;

// What the job saw at entry.
struct seen_job {
    uint32_t r0, r1, r3, r4;
    int32_t image;
    std::vector<uint8_t> ls;
    int runs;
};
seen_job s_seen;
uint32_t s_post_mbox;       // posted to the outbound mailbox when nonzero or s_post_zero
bool s_post_zero;

void record_job(spu_context* ctx)
{
    s_seen.r0 = ctx->gpr[0].w[0];
    s_seen.r1 = ctx->gpr[1].w[0];
    s_seen.r3 = ctx->gpr[3].w[0];
    s_seen.r4 = ctx->gpr[4].w[0];
    s_seen.image = ctx->image_id;
    s_seen.ls.assign(ctx->ls, ctx->ls + SPU_LS_SIZE);
    ++s_seen.runs;
    if (s_post_mbox || s_post_zero) {
        spu_reg v{};
        v.w[0] = s_post_mbox;
        spu_wrch(ctx, 28, &v);
    }
}

uint32_t ls32(uint32_t at)
{
    return __builtin_bswap32(*reinterpret_cast<const uint32_t*>(s_seen.ls.data() + at));
}

class SpursJobRunner : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        s_seen = {};
        s_post_mbox = 0;
        s_post_zero = false;
        spurs_job_set_spu_num(0);
        spurs_job_set_ls_handle(0);
    }

    // A descriptor with a binary of `units` quadwords at k_bin (filled with 0xB1).
    static void put_desc(uint16_t units, uint32_t in = 0, uint32_t out = 0, uint16_t stack = 0, uint16_t scratch = 0)
    {
        poke_be64(k_desc + 0x00, k_bin);
        poke_be16(k_desc + 0x08, units);
        poke_be32(k_desc + 0x14, in);
        poke_be32(k_desc + 0x18, out);
        poke_be16(k_desc + 0x1C, stack);
        poke_be16(k_desc + 0x1E, scratch);
        std::vector<uint8_t> bin(units * 16u, 0xB1);
        if (!bin.empty())
            poke_bytes(k_bin, bin.data(), bin.size());
    }
    static void poke_be16(uint32_t ea, uint16_t v)
    {
        vm_base[ea] = static_cast<uint8_t>(v >> 8);
        vm_base[ea + 1] = static_cast<uint8_t>(v);
    }
    static int32_t run(int32_t desc_size = 64) { return spu_run_spurs_job(record_job, 77, k_desc, desc_size); }
};

// The regions' addresses for the layout cases the platform's jobs rely on.
TEST_F(SpursJobRunner, LaysOutTheRegionsAsTheJobExpectsThem)
{
    struct row {
        const char* what;
        uint16_t units, stack, scratch;
        uint32_t in, out;
        uint32_t io, out_at, scratch_at, stack_top;
    };
    const row rows[] = {
        {"1024-byte binary", 64, 0x100, 0, 0, 0, 0x400, 0x400, 0x400, 0x1400},
        {"1040-byte binary", 65, 0x100, 0, 0, 0, 0x800, 0x800, 0x800, 0x1800},
        {"stack 0 means 8 KiB", 64, 0, 0, 0, 0, 0x400, 0x400, 0x400, 0x2400},
        {"stack and scratch", 64, 0x100, 0x10, 0, 0, 0x400, 0x400, 0x400, 0x1800},
        {"input and output round to 1 KiB", 64, 0x100, 0x10, 1, 0x401, 0x400, 0x800, 0x1000, 0x2400},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        put_desc(r.units, r.in, r.out, r.stack, r.scratch);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(ls32(0x3FBC0), r.io);
        EXPECT_EQ(ls32(0x3FBC0 + 0x1C), r.out_at);
        EXPECT_EQ(ls32(0x3FBC0 + 0x20), r.scratch_at);
        EXPECT_EQ(s_seen.r1, r.stack_top - 32);
        EXPECT_EQ(s_seen.r0, 0x3FF00u);
        EXPECT_EQ(s_seen.r3, 0x3FBC0u);
        EXPECT_EQ(s_seen.r4, 0x3FC00u);
        EXPECT_EQ(s_seen.image, 77);
        EXPECT_EQ(ls32(0x3FBC0 + 0x24), 0x14u);
        EXPECT_EQ(ls32(0x3FBC0 + 0x2C), k_desc);
        EXPECT_EQ(s_seen.ls[r.units * 16u - 1], 0xB1);
        EXPECT_EQ(s_seen.ls[r.units * 16u], 0);
    }
}

// The descriptor copy: 0 means 256 bytes, a negative size counts as 0, more
// than 1024 copies 1024; its size / 128 sits in the context block's high nibble.
TEST_F(SpursJobRunner, CopiesTheDescriptorWithItsSizeInTheContextBlock)
{
    struct row {
        int32_t size;
        uint32_t copied;
        uint8_t nibble;
    };
    const row rows[] = {{0, 256, 0x20}, {-5, 256, 0x20}, {128, 128, 0x10}, {1200, 1024, 0x80}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        put_desc(4);
        for (uint32_t i = 0x50; i < 0x500; ++i)
            vm_base[k_desc + i] = 0xD5;
        ASSERT_EQ(run(r.size), 0);
        EXPECT_EQ(s_seen.ls[0x3FBC0 + 0x14], r.nibble);
        EXPECT_EQ(s_seen.ls[0x3FC00 + r.copied - 1], 0xD5);
        if (r.copied < 1024) {
            EXPECT_EQ(s_seen.ls[0x3FC00 + r.copied], 0);
        }
    }
}

TEST_F(SpursJobRunner, ABadBinarySizeRunsNothing)
{
    struct row {
        uint16_t units;
        int rc;
        const char* line;
    };
    const row rows[] = {{0, -1, "[spurs-job] job 0x00010000: bad sizeBinary=0 -- not run\n"},
                        {16385, -1, "[spurs-job] job 0x00010000: bad sizeBinary=262160 -- not run\n"},
                        {16384, 0, nullptr}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.units);
        s_seen.runs = 0;
        poke_be16(k_desc + 0x08, r.units);
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(run(), r.rc); }).err;
        EXPECT_EQ(s_seen.runs, r.rc == 0 ? 1 : 0);
        if (r.line) {
            EXPECT_NE(err.find(r.line), std::string::npos) << err;
        }
    }
    EXPECT_EQ(spu_run_spurs_job(nullptr, 1, k_desc, 64), -1);
    EXPECT_EQ(spu_run_spurs_job(record_job, 1, 0, 64), -1);
}

// The DMA list gathers packed from io, each element rounded to 16 bytes; the
// cache buffers sit from stack_top upward at 1 KiB steps.
TEST_F(SpursJobRunner, GathersTheDmaListAndTheCacheBuffers)
{
    put_desc(64, 0, 0, 0x100, 0);
    poke_be16(k_desc + 0x0A, 24);   // three elements
    poke_be64(k_desc + 0x30, 0x0000000500030000ull);  // 5 bytes from 0x30000
    poke_be64(k_desc + 0x38, 0x0000000400000000ull);  // address 0: skipped
    poke_be64(k_desc + 0x40, 0x0000800300031000ull);  // bit 15 ignored: 3 bytes from 0x31000
    poke_be32(k_desc + 0x24, 16);                     // two cache entries after the DMA list
    poke_be32(k_desc + 0x48, 0x10);
    poke_be32(k_desc + 0x4C, 0x32000);
    poke_be32(k_desc + 0x50, 0x20);
    poke_be32(k_desc + 0x54, 0x33000);
    for (uint32_t i = 0; i < 16; ++i) {
        vm_base[0x30000 + i] = static_cast<uint8_t>(0x10 + i);
        vm_base[0x31000 + i] = static_cast<uint8_t>(0x20 + i);
        vm_base[0x33000 + i] = 0xCC;
    }
    vm_base[0x32000] = 0x00;
    vm_base[0x32001] = 0x07;   // the cache buffer doubles as the command word
    ASSERT_EQ(run(), 0);
    const uint8_t* io = s_seen.ls.data() + 0x400;
    EXPECT_EQ(std::vector<uint8_t>(io, io + 6), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0}));
    EXPECT_EQ(std::vector<uint8_t>(io + 16, io + 20), (std::vector<uint8_t>{0x20, 0x21, 0x22, 0}));
    EXPECT_EQ(ls32(0x3FBC0 + 0x18) >> 16, 3u);          // DMA elements
    EXPECT_EQ(s_seen.ls[0x3FBC0 + 0x1B], 2u);           // cache entries
    EXPECT_EQ(ls32(0x3FBC0 + 0x04), 0x1400u);           // at stack_top
    EXPECT_EQ(ls32(0x3FBC0 + 0x08), 0x1800u);           // the next 1 KiB
    EXPECT_EQ(s_seen.ls[0x1800], 0xCC);
    EXPECT_EQ(spurs_job_last_words().cmd, 7u);
}

// Hostile descriptors: sizes that wrap 32-bit sums, sources outside guest
// memory and regions past the store end are dropped; nothing is written past
// the local store and the job still runs.
TEST_F(SpursJobRunner, AHostileDescriptorWritesNothingOutsideTheLocalStore)
{
    struct row {
        const char* what;
        uint32_t cache_size, cache_ea;
        uint16_t dma_size;
        uint32_t dma_ea;
        uint32_t in_size;
    };
    const row rows[] = {
        {"a cache size near 4 GiB", 0xFFFFF000u, 0x30000, 0, 0, 0},
        {"a cache entry crossing the store end", 0x3F000, 0x30000, 0, 0, 0},
        {"a DMA source at the end of guest memory", 0, 0, 0x7FFF, 0xFFFFFFF0u, 0},
        {"an input area near 4 GiB", 0, 0, 0x100, 0x30000, 0xFFFFFF00u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::memset(vm_base + k_desc, 0, 0x100);
        put_desc(64, r.in_size, 0, 0x100, 0);
        poke_be16(k_desc + 0x0A, 8);
        poke_be64(k_desc + 0x30, (uint64_t(r.dma_size) << 32) | r.dma_ea);
        poke_be32(k_desc + 0x24, 16);
        poke_be32(k_desc + 0x38, r.cache_size);
        poke_be32(k_desc + 0x3C, r.cache_ea);
        poke_be32(k_desc + 0x40, 0x400);   // a second entry that would fit on its own
        poke_be32(k_desc + 0x44, 0x30000);
        s_seen.runs = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(run(), 0); });
        EXPECT_EQ(s_seen.runs, 1);
        if (r.cache_size) {
            EXPECT_EQ(ls32(0x3FBC0 + 0x04), 0u);
            EXPECT_EQ(ls32(0x3FBC0 + 0x08), 0u);   // later entries drop with it
        }
    }
}

// Bits 1 and 2 of eaBinary name no other program: the copy starts at the
// address with its low three bits cleared, as the fingerprint does.
TEST_F(SpursJobRunner, TheBinaryAddressDropsItsLowThreeBits)
{
    EXPECT_EQ(spurs_job_binary_ea(0x1234567800030006ull), 0x00030000u);
    put_desc(4);
    poke_be64(k_desc, 0x30006);
    for (uint32_t i = 0; i < 8; ++i)
        vm_base[0x30000 + i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(s_seen.ls[0], 0xA0);
    EXPECT_EQ(s_seen.ls[6], 0xA6);
}

TEST_F(SpursJobRunner, TheJobcrtMarkerGetsItsFields)
{
    for (const bool marker : {true, false}) {
        SCOPED_TRACE(marker);
        put_desc(0x30);
        if (marker)
            poke_bytes(k_bin + 0x30, "JOBCRT Ver13", 12);
        spurs_job_set_spu_num(3);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(ls32(0x3FBC0 + 0x14) & 0xFFFFFF, marker ? 0x3FBF0u : 0u);
        EXPECT_EQ(ls32(0x1C8), marker ? 3u : 0xB1B1B1B1u);
        EXPECT_EQ(ls32(0x1CC), marker ? 0x14u : 0xB1B1B1B1u);
        EXPECT_EQ(s_seen.ls[0x170], marker ? 0 : 0xB1);
        EXPECT_EQ(s_seen.ls[0x21F], marker ? 0 : 0xB1);
    }
}

TEST_F(SpursJobRunner, TheMailboxWordIsValidOnlyWhenNonzero)
{
    put_desc(4);
    s_post_zero = true;
    ASSERT_EQ(run(), 0);
    uint32_t word = 1;
    EXPECT_EQ(spurs_job_last_words().mbox_valid, 0u);
    EXPECT_FALSE(spurs_job_take_mbox(&word));
    s_post_mbox = 0x1234;
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(spurs_job_take_mbox(&word));
    EXPECT_EQ(word, 0x1234u);
    EXPECT_FALSE(spurs_job_take_mbox(&word));   // taken once
}

// The saved local store belongs to the owner whose job finished last.
TEST_F(SpursJobRunner, TheSavedLocalStoreIsReadOnlyByItsOwner)
{
    uint8_t b[4] = {};
    EXPECT_FALSE(spurs_job_ls_read(0x5000, 0, 4, b));   // no job yet
    put_desc(4);
    spurs_job_set_ls_handle(0x5000);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(spurs_job_ls_read(0x5000, 0, 4, b));
    EXPECT_EQ(b[0], 0xB1);
    EXPECT_FALSE(spurs_job_ls_read(0x6000, 0, 4, b));
    EXPECT_FALSE(spurs_job_ls_read(0, 0, 4, b));
    EXPECT_FALSE(spurs_job_ls_read(0x5000, 0x3FFFE, 4, b));
    spurs_job_set_ls_handle(0x6000);
    ASSERT_EQ(run(), 0);
    EXPECT_FALSE(spurs_job_ls_read(0x5000, 0, 4, b));
    EXPECT_TRUE(spurs_job_ls_read(0x6000, 0x3FBC0, 4, b));
    EXPECT_EQ(b[2], 0x04);   // io of a 64-byte binary: 0x400
    EXPECT_EQ(b[3], 0x00);
}

// The saved store of a job whose thread has ended is still the one a reader
// gets, until another thread's job replaces it; each thread keeps writing its
// own buffers.
TEST_F(SpursJobRunner, TheSavedStoreOutlivesTheThreadThatRanTheJob)
{
    put_desc(4);
    auto job_on_a_thread = [&](uint32_t handle) {
        std::thread t([&] {
            spurs_job_set_ls_handle(handle);
            EXPECT_EQ(run(), 0);
        });
        t.join();
    };
    job_on_a_thread(0x5000);
    uint8_t b[4] = {};
    ASSERT_TRUE(spurs_job_ls_read(0x5000, 0x3FBC0, 4, b));
    EXPECT_EQ(b[2], 0x04);
    job_on_a_thread(0x6000);
    EXPECT_FALSE(spurs_job_ls_read(0x5000, 0x3FBC0, 4, b));
    ASSERT_TRUE(spurs_job_ls_read(0x6000, 0, 4, b));
    EXPECT_EQ(b[0], 0xB1);
    // Jobs on this thread alternate its two buffers; each read is the last job's.
    for (uint32_t h = 0x7000; h < 0x7004; ++h) {
        spurs_job_set_ls_handle(h);
        ASSERT_EQ(run(), 0);
        EXPECT_TRUE(spurs_job_ls_read(h, 0, 4, b)) << h;
        EXPECT_FALSE(spurs_job_ls_read(h - 1, 0, 4, b)) << h;
    }
}

} // namespace
