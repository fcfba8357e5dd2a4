// The SPU function registry: lookups across images, the resolution order of a
// running context with overlay windows, the dispatch cache and its keys, and
// the full registry.
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_fn_registry.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kA = 0x7E000201, kB = 0x7E000202, kC = 0x7E000203;
constexpr uint32_t kShared = 0x2400, kOnlyB = 0x2410, kWindow = 0x9000, kReloc = 0x9100, kWild = 0x2800;

void fa(spu_context*) {}
void fb(spu_context*) {}
void fb2(spu_context*) {}
void fwin(spu_context*) {}
void freloc(spu_context*) {}
void fwild(spu_context*) {}

void register_once()
{
    static const bool done = [] {
        spu_begin_image(kA);
        spu_register_function(kShared, fa);
        spu_begin_image(kB);
        spu_register_function(kShared, fb);
        spu_register_function(kOnlyB, fb2);
        spu_begin_image(kC);
        spu_register_function(kWindow, fwin);
        spu_register_function(kReloc + 0x20, freloc);   // the code at its relocated base
        spu_begin_image(0);
        spu_register_function(kWild, fwild);   // an untagged unit: every image's request is cross-image
        return true;
    }();
    (void)done;
}

class SpuRegistry : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        register_once();
    }
};

TEST_F(SpuRegistry, EachImageGetsItsOwnUnitsFunction)
{
    EXPECT_EQ(spu_lookup(kShared, kA), fa);
    EXPECT_EQ(spu_lookup(kShared, kB), fb);
    EXPECT_EQ(spu_lookup(kShared, kC), nullptr);
    EXPECT_EQ(spu_lookup(kOnlyB, kA), nullptr);
    EXPECT_EQ(spu_image_of_function(kShared), kA);
    EXPECT_EQ(spu_image_of_function(0x2FFF0), -1);
    EXPECT_EQ(spu_have_function(kShared), 1);
    // Image 0 takes the first registered and reports the wildcard once.
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] {
        EXPECT_EQ(spu_lookup(kShared, 0), fa);
        EXPECT_EQ(spu_lookup(kShared, 0), fa);
    });
    EXPECT_NE(log.err.find("[spu] CROSS-IMAGE dispatch: LS 0x02400 requested by image 0, served by image 2113929729"),
              std::string::npos)
        << log.err;
    EXPECT_EQ(log.err.find("CROSS-IMAGE", log.err.find("CROSS-IMAGE") + 1), std::string::npos);
}

// Lookups on several threads at once: each cross-image triple is remembered
// and reported once.
TEST_F(SpuRegistry, CrossImageReportsFromSeveralThreadsComeOnceEach)
{
    constexpr int kThreads = 8;
    constexpr uint32_t kImages = 64;   // as many triples as are remembered
    for (int round = 0; round < 20; ++round) {
        host_state_reset_floor(host_floor::firmware);   // the remembered triples forgotten
        std::atomic<int> ready{0};
        const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) {
                    }
                    for (uint32_t image = 1; image <= kImages; ++image)
                        EXPECT_EQ(spu_lookup(kWild, image), fwild);
                });
            for (std::thread& t : threads)
                t.join();
        });
        ASSERT_EQ(kit_count_of(log.err, "[spu] CROSS-IMAGE dispatch: LS 0x02800"), kImages) << round;
    }
}

TEST_F(SpuRegistry, ARunningContextResolvesWindowsThenTaskOverlayAndOwnImage)
{
    auto ctx = spu_test_context(kA);
    EXPECT_EQ(spu_lifted_lookup_full(ctx.get(), kShared, nullptr), fa);
    ctx->ovl_image = kB;
    EXPECT_EQ(spu_lifted_lookup_full(ctx.get(), kShared, nullptr), fb);
    ctx->task_image = kC;   // no function there under the task image: the overlay image answers
    EXPECT_EQ(spu_lifted_lookup_full(ctx.get(), kShared, nullptr), fb);
    ctx->task_image = 0;
    // A window decides alone for its range.
    ctx->ovl_win[0] = {0x9000, 0x100, 0, kC, 0, 0, 0};
    EXPECT_EQ(spu_lifted_lookup_full(ctx.get(), kWindow, nullptr), fwin);
    ctx->ovl_win[0].verify_state = 3;
    EXPECT_EQ(spu_lifted_lookup_full(ctx.get(), kWindow, nullptr), nullptr);
    ctx->ovl_win[0].verify_state = 1;   // pending: checked against the local store
    EXPECT_EQ(spu_lifted_lookup_full(ctx.get(), kWindow, nullptr), fwin);
    EXPECT_EQ(ctx->ovl_win[0].verify_state, 2u);
    // A relocated window looks the code up at its relocated base.
    ctx->ovl_win[1] = {0xA000, 0x100, 0, kC, 0, 0, kReloc};
    uint32_t relocated = 0;
    EXPECT_EQ(spu_lifted_lookup_full(ctx.get(), 0xA020, &relocated), freloc);
    EXPECT_EQ(relocated, 1u);
    EXPECT_EQ(ctx->reloc_delta, static_cast<int32_t>(0xA000 - kReloc));
}

TEST_F(SpuRegistry, TheDispatchCacheMissesWhenAKeyChanges)
{
    EnvGuard env{{"SPU_DISPATCH_CACHE", "shadow"}};
    host_state_reset_floor(host_floor::firmware);   // the mode is read again
    auto ctx = spu_test_context(kA);
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), kShared), fa);
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), kShared), fa);
    EXPECT_NE(ctx->dcache_id, 0u);
    spu_dcache_counters c = spu_dcache_shadow_counters();
    EXPECT_EQ(c.misses, 1u);
    EXPECT_EQ(c.hits, 1u);
    ctx->ovl_gen += 1;   // an overlay layout change
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), kShared), fa);
    ctx->image_id = kB;
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), kShared), fb);
    c = spu_dcache_shadow_counters();
    EXPECT_EQ(c.misses, 3u);
    EXPECT_EQ(c.mismatches, 0u);
    // Another context never takes the first one's slot.
    auto other = spu_test_context(kB);
    EXPECT_EQ(spu_lifted_lookup(other.get(), kShared), fb);
    EXPECT_EQ(spu_dcache_shadow_counters().misses, 4u);
}

// The cache's own mode takes hits inline: each key that changes must still
// make the slot miss (the stale function would be the wrong answer), a later
// registration must invalidate it, and a slot a relocated window filled must
// still hand its reloc_delta back.
TEST_F(SpuRegistry, TheDispatchCacheOnItsOwnMissesWhenAKeyChanges)
{
    EnvGuard env{{"SPU_DISPATCH_CACHE", nullptr}};
    host_state_reset_floor(host_floor::firmware);
    static uint32_t s_late = 0;   // a fresh address per run: registrations stay
    const uint32_t late = 0x3000 + 4 * s_late++;
    spu_begin_image(kA);
    spu_register_function(late, fa);
    spu_begin_image(0);
    struct key_case {
        const char* name;
        uint32_t address;
        spu_fn before, after;
        bool other_asks;   // the second context looks up after the change
        uint32_t ask_delta;   // added to the address looked up after the change
        void (*change)(spu_context* ctx, spu_context* other, uint32_t late);
    };
    const key_case cases[] = {
        {"image_id", kShared, fa, fb, false, 0, [](spu_context* c, spu_context*, uint32_t) { c->image_id = kB; }},
        {"ovl_image", kShared, fa, fb, false, 0, [](spu_context* c, spu_context*, uint32_t) { c->ovl_image = kB; }},
        {"task_image", kShared, fa, fb, false, 0, [](spu_context* c, spu_context*, uint32_t) { c->task_image = kB; }},
        {"ovl_gen", kWindow, fwin, nullptr, false, 0,
         [](spu_context* c, spu_context*, uint32_t) {
             c->ovl_win[0].image_id = 0;   // the window is dropped
             c->ovl_gen += 1;
         }},
        {"context id", kShared, fa, fb, true, 0,
         [](spu_context* c, spu_context* o, uint32_t) {
             o->dcache_id = c->dcache_id + 512;   // the same slot, another context
             o->image_id = kB;
         }},
        // An address of the same slot (bits 2..10 equal) with nothing there.
        {"address", kShared, fa, nullptr, false, 0x800, [](spu_context*, spu_context*, uint32_t) {}},
        {"registration", 0, fa, fb, false, 0,
         [](spu_context* c, spu_context*, uint32_t at) {
             c->task_image = kC;   // nothing under kC yet: the own image answers
             spu_begin_image(kC);
             spu_register_function(at, fb);
             spu_begin_image(0);
         }},
    };
    for (const key_case& k : cases) {
        SCOPED_TRACE(k.name);
        auto ctx = spu_test_context(kA);
        auto other = spu_test_context(kA);
        ctx->ovl_win[0] = {kWindow, 0x100, 0, kC, 0, 0, 0};
        const uint32_t at = k.address ? k.address : late;
        if (k.address == 0)
            ctx->task_image = kC;
        EXPECT_EQ(spu_lifted_lookup(ctx.get(), at), k.before);   // fills the slot
        EXPECT_EQ(spu_lifted_lookup(ctx.get(), at), k.before);   // the hit
        k.change(ctx.get(), other.get(), late);
        EXPECT_EQ(spu_lifted_lookup(k.other_asks ? other.get() : ctx.get(), at + k.ask_delta), k.after);
        if (k.other_asks) {
            EXPECT_EQ(spu_lifted_lookup(ctx.get(), at), k.before);   // the first context keeps its answer
        }
    }
    // A relocated window's slot: each hit restores the delta of its lookup.
    auto ctx = spu_test_context(kA);
    ctx->ovl_win[1] = {0xA000, 0x100, 0, kC, 0, 0, kReloc};
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), 0xA020), freloc);
    for (int i = 0; i < 2; ++i) {
        ctx->reloc_delta = 0;
        EXPECT_EQ(spu_lifted_lookup(ctx.get(), 0xA020), freloc);
        EXPECT_EQ(ctx->reloc_delta, static_cast<int32_t>(0xA000 - kReloc));
    }
}

TEST_F(SpuRegistry, AFullRegistryDropsLaterRegistrationsWithOneLine)
{
    std::vector<spu_fn_registry_entry> keep(SPU_FN_REGISTRY_MAX);
    const uint32_t n = spu_fn_registry_snapshot(keep.data(), SPU_FN_REGISTRY_MAX);
    spu_fn_registry_reset_for_tests();
    spu_begin_image(kA);
    for (uint32_t i = 0; i < SPU_FN_REGISTRY_MAX; ++i)
        spu_register_function(0x10000 + 4 * (i % 0x8000), fa);
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] {
        spu_register_function(0x3FFF0, fb);
        spu_register_function(0x3FFF4, fb);
    });
    EXPECT_EQ(spu_registry_size(), SPU_FN_REGISTRY_MAX);
    EXPECT_NE(log.err.find("[spu] FATAL: SPU function registry full at 262144 entries (SPU_FN_REGISTRY_MAX=262144) -- "
                           "image 2113929729 function 0x3FFF0"),
              std::string::npos);
    EXPECT_EQ(log.err.find("FATAL", log.err.find("FATAL") + 1), std::string::npos);
    EXPECT_EQ(spu_lookup(0x3FFF0, kA), nullptr);
    EXPECT_EQ(spu_lookup(0x10000, kA), fa);
    // Put the start-up registrations back.
    spu_fn_registry_reset_for_tests();
    for (uint32_t i = 0; i < n; ++i) {
        spu_begin_image(keep[i].image_id);
        spu_register_function(keep[i].address, keep[i].fn);
    }
    spu_begin_image(0);
}

} // namespace
