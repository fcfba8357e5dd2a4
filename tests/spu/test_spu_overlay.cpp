// Overlay sources and resident windows, stack-reset entries and the lock guard
// of PUTs: what a GET into the local store opens, re-checks or closes, and
// what dispatch then resolves.
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_overlay.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every id is distinct, so an `image_id` or `ovl_image` value tells which source a GET matched.
// kSig gets no functions in register_once: the tests look only for its id.
constexpr int32_t kOwn = 0x7E000421;    // the context's own image
constexpr int32_t kOvl = 0x7E000422;    // an overlay region's image
constexpr int32_t kSig = 0x7E000423;    // an overlay recognised by its first bytes
constexpr int32_t kReloc = 0x7E000424;  // an overlay translated for LS 0x2000
constexpr int32_t kReset = 0x7E000425;  // the image of the stack-reset entry
constexpr uint32_t kOvlEa = 0x00300000;
// Both kOwn and kOvl have a function at this local store address, so a lookup here shows which
// image answers: f_ovl while the overlay's window is open, f_own once it is freed.
constexpr uint32_t kWin = 0x8000;

// These three stay empty because the tests compare their addresses with what spu_lifted_lookup
// returns and never need them to do anything.
void f_own(spu_context*) {}
void f_ovl(spu_context*) {}
void f_reloc(spu_context*) {}

// What the stack-reset entry saw when it ran.
int s_entry_depth = -1;
// Set by the callers below after they reach 0x1000. It stays false when the dispatch never comes
// back to its caller, which is how a dropped caller is told from one that returned.
bool s_caller_resumed = false;

// Records the depth it is entered with. Tests set s_entry_depth to -1 first, so a run at depth 0
// differs from no run at all.
void f_reset_entry(spu_context* ctx)
{
    s_entry_depth = ctx->call_depth;
}

// A caller two calls deep that reaches LS 0x1000 through the dispatcher.
void f_deep_caller(spu_context* ctx)
{
    // A depth other than zero is needed here: an entry that then sees 0 proves that the dispatcher
    // reset the count.
    ctx->call_depth = 2;
    ctx->pc = 0x1000;
    spu_indirect_branch(ctx);
    s_caller_resumed = true;
    // Reached only when the dispatch returns, as it does with no stack-reset entry registered; it
    // undoes the depth set above.
    ctx->call_depth = 0;
}

// The same caller leaving 0x1000 as its hop.
void f_deep_hop(spu_context* ctx)
{
    ctx->call_depth = 2;
    ctx->pc = 0x1000;
    // The next function is left in the trampoline variable instead of being called, so this caller
    // has returned before the target runs. That is why s_caller_resumed becomes true with or
    // without a stack-reset entry. The depth stays at 2 for whoever runs the hop.
    g_spu_trampoline_fn = f_reset_entry;
    s_caller_resumed = true;
}

// Called from every SetUp, but the static initialiser does its work once per process. Tests that
// call runtime_reset_for_tests dispatch afterwards without registering again, so they rely on
// these functions outliving the reset.
void register_once()
{
    static const bool done = [] {
        // Registrations belong to the image begun last, so the order of these calls decides which
        // image owns each address. kWin is registered twice, once under kOwn and once under kOvl.
        spu_begin_image(kOwn);
        spu_register_function(kWin, f_own);
        spu_register_function(0x0F00, f_deep_caller);
        spu_register_function(0x0F80, f_deep_hop);
        spu_begin_image(kOvl);
        spu_register_function(kWin, f_ovl);
        spu_register_function(0x4000, f_ovl);
        spu_begin_image(kReloc);
        // 0x40 bytes past the base 0x2000 that this code was translated for; the relocation test
        // looks it up at other addresses.
        spu_register_function(0x2040, f_reloc);
        spu_begin_image(kReset);
        spu_register_function(0x1000, f_reset_entry);
        // Goes back to image 0, so that a later registration does not land in kReset.
        spu_begin_image(0);
        return true;
    }();
    (void)done;
}

// Gives each test a fresh context running kOwn, with its overlay windows unset, on top of the
// guest memory fixture.
class SpuOverlay : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        register_once();
        ctx = spu_test_context(kOwn);
    }
    // A GET of `size` bytes from `ea` to `lsa`, as the MFC reports it.
    std::string get(uint32_t ea, uint32_t lsa, uint32_t size)
    {
        // Only the report is made here and no bytes are copied, so a test that depends on local
        // store contents has to write them into `ctx->ls` itself. The captured error log is
        // returned for tests that check the printed line.
        return log_capture_run(LOG_CAPTURE_ERR, [&] { spu_overlay_note_get(ctx.get(), ea, lsa, size); }).err;
    }
    std::unique_ptr<spu_context> ctx;
};

// The window covers 0x8000 to 0x8FFF. What decides its fate is whether a GET overlaps that range
// and, if so, whether source and destination are still the same distance apart as when it opened.
TEST_F(SpuOverlay, AReStreamedOverlayKeepsItsWindowAndOtherDataFreesIt)
{
    ASSERT_EQ(spu_overlay_register_region(kOvlEa, 0x1000, kOvl), 1u);
    get(kOvlEa, kWin, 0x1000);
    EXPECT_EQ(ctx->ovl_win[0].image_id, kOvl);
    EXPECT_EQ(ctx->ovl_win[0].ls_base, kWin);
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), kWin), f_ovl);
    // The whole overlay again refills the same window; its second half from
    // the matching source offset leaves it as it is.
    get(kOvlEa, kWin, 0x1000);
    EXPECT_EQ(ctx->ovl_win[1].image_id, 0);
    // The generation is taken after the refill, so the checks below measure only the later GETs:
    // none for the matching half, exactly one step when the window is freed.
    const uint32_t gen = ctx->ovl_gen;
    get(kOvlEa + 0x800, kWin + 0x800, 0x800);
    EXPECT_EQ(ctx->ovl_win[0].image_id, kOvl);
    EXPECT_EQ(ctx->ovl_gen, gen);
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), kWin), f_ovl);
    // A GET beside the window changes nothing either.
    get(0x00400000, kWin + 0x1000, 0x100);
    // That GET starts at 0x9000, the first byte after the window, so the two ranges touch but do
    // not overlap.
    EXPECT_EQ(ctx->ovl_win[0].image_id, kOvl);
    // Other data over part of it frees the window; the cached answer goes with it.
    get(0x00400000, kWin + 0x100, 0x10);
    EXPECT_EQ(ctx->ovl_win[0].image_id, 0);
    EXPECT_EQ(ctx->ovl_gen, gen + 1);
    // With the window gone, the same address resolves in the context's own image again. A stale
    // cached answer would still give f_ovl.
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), kWin), f_own);
}

// The other tests call the note function directly; this one goes through the real transfer, to
// show that the MFC makes the report itself, both for the GET that opens a window and for the one
// that frees it.
TEST_F(SpuOverlay, TheMfcReportsEveryGetIntoTheLocalStore)
{
    spu_overlay_register_region(kOvlEa, 0x1000, kOvl);
    ASSERT_EQ(mfc_do_transfer(ctx.get(), kWin, kOvlEa, 0x1000, 0x40), 0);
    EXPECT_EQ(ctx->ovl_win[0].image_id, kOvl);
    // 0x80 bytes from an unrelated address over the start of the window are enough to close all
    // 0x1000 bytes of it.
    ASSERT_EQ(mfc_do_transfer(ctx.get(), kWin, 0x00400000, 0x80, 0x40), 0);
    EXPECT_EQ(ctx->ovl_win[0].image_id, 0);
}

TEST_F(SpuOverlay, ASignatureSourceMatchesOnlyGetsOf512BytesOrMore)
{
    uint8_t sig[16];
    for (int i = 0; i < 16; ++i)
        sig[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(spu_overlay_register_sig(sig, kSig), 1u);
    EXPECT_EQ(spu_overlay_match_sig(sig), kSig);
    uint8_t other[16] = {};
    EXPECT_EQ(spu_overlay_match_sig(other), 0);
    // The signature is compared with the bytes at the GET's destination, so they have to be in the
    // local store before the report. The source address used below is not registered, which leaves
    // the signature as the only possible match.
    std::memcpy(ctx->ls + 0x6000, sig, 16);
    struct row {
        uint32_t size;
        int32_t ovl_image;
        bool line;
    };
    // The rows share one context and their order matters. 511 bytes leave the image at 0, 512 set
    // it and print the line, and 4096 match again but print nothing because kSig is already
    // resident.
    for (const row& r : {row{16, 0, false}, row{511, 0, false}, row{512, kSig, true}, row{4096, kSig, false}}) {
        const std::string err = get(0x00500000, 0x6000, r.size);
        EXPECT_EQ(ctx->ovl_image, r.ovl_image) << r.size;
        EXPECT_EQ(err.find("-> resident ovl image " + std::to_string(kSig) + " (sig match)\n") != std::string::npos,
                  r.line)
            << r.size << ": " << err;
    }
}

TEST_F(SpuOverlay, AStreamedSourceSetsTheOverlayImage)
{
    spu_overlay_register_source(kOvlEa, kOvl);
    const std::string err = get(kOvlEa, 0x5000, 0x200);
    EXPECT_EQ(ctx->ovl_image, kOvl);
    EXPECT_EQ(err, "[spu-ovl] img=" + std::to_string(kOwn) +
                       " streamed overlay src=0x00300000 -> LS 0x05000 size=512 -> resident ovl image " +
                       std::to_string(kOvl) + "\n");
    // The same image again prints nothing.
    EXPECT_EQ(get(kOvlEa, 0x5000, 0x200), "");
}

// The state goes from 1 (pending) to 3 (mismatch) or 2 (match). The comparison happens at the
// first lookup rather than at the GET, so the GET alone always leaves the window pending.
TEST_F(SpuOverlay, AVerifiedRegionOpensOnlyAtItsBaseAndIsComparedBeforeItRuns)
{
    const uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes expected at local store address 0x4010, which is 0x10 into the region. Only the
    // pieces are compared, not the whole 0x1000 bytes.
    const spu_ovl_piece piece{0x4010, 8, code};
    ASSERT_EQ(spu_overlay_register_verified_region(kOvlEa, 0x4000, 0x1000, kOvl, &piece, 1), 1);
    get(kOvlEa, 0x5000, 0x1000);
    EXPECT_EQ(ctx->ovl_win[0].image_id, 0) << "a GET elsewhere opens no window";
    get(kOvlEa, 0x4000, 0x1000);
    ASSERT_EQ(ctx->ovl_win[0].image_id, kOvl);
    EXPECT_EQ(ctx->ovl_win[0].verify_state, 1u);
    // The local store does not hold the pieces: no answer, and none until re-verified.
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), 0x4000), nullptr);
    EXPECT_EQ(ctx->ovl_win[0].verify_state, 3u);
    std::memcpy(ctx->ls + 0x4010, code, 8);
    // The bytes are right by now, but a failed window is not compared again until a new GET makes
    // it pending.
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), 0x4000), nullptr);
    // Streamed again to the same place: pending again, and now it matches.
    const uint32_t gen = ctx->ovl_gen;
    get(kOvlEa, 0x4000, 0x1000);
    EXPECT_EQ(ctx->ovl_win[0].verify_state, 1u);
    // The generation has to move, or the earlier empty answer for 0x4000 could be served from the
    // cache and the comparison never made.
    EXPECT_GT(ctx->ovl_gen, gen);
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), 0x4000), f_ovl);
    EXPECT_EQ(ctx->ovl_win[0].verify_state, 2u);
}

TEST_F(SpuOverlay, VerifiedRegionsOutsideTheirBoundsAreRefused)
{
    const uint8_t bytes[0x200] = {};
    struct row {
        const char* what;
        uint32_t ls_base, size;
        int32_t image;
        spu_ovl_piece piece;
        uint32_t count;
        int result;
    };
    // The local store ends at 0x40000. So 0x3F000 + 0x1000 just fits, while a size of 0x1001 is
    // one byte too long. Pieces must lie wholly inside their region: 0x4F80 + 0x100 = 0x5080
    // passes the region's end at 0x5000.
    const row rows[] = {
        {"a piece inside", 0x4000, 0x1000, kOvl, {0x4000, 0x100, bytes}, 1, 1},
        {"a piece at the very end", 0x3F000, 0x1000, kOvl, {0x3FF00, 0x100, bytes}, 1, 1},
        {"a base past the local store", 0x40000, 0x10, kOvl, {0x40000, 0x10, bytes}, 1, 0},
        {"no size", 0x4000, 0, kOvl, {0x4000, 0x10, bytes}, 1, 0},
        {"a region past the local store", 0x3F000, 0x1001, kOvl, {0x3F000, 0x10, bytes}, 1, 0},
        {"image 0", 0x4000, 0x1000, 0, {0x4000, 0x10, bytes}, 1, 0},
        {"no pieces", 0x4000, 0x1000, kOvl, {0x4000, 0x10, bytes}, 0, 0},
        {"nine pieces", 0x4000, 0x1000, kOvl, {0x4000, 0x10, bytes}, 9, 0},
        {"a piece without bytes", 0x4000, 0x1000, kOvl, {0x4000, 0x10, nullptr}, 1, 0},
        {"an empty piece", 0x4000, 0x1000, kOvl, {0x4000, 0, bytes}, 1, 0},
        {"a piece below the base", 0x4000, 0x1000, kOvl, {0x3FF0, 0x20, bytes}, 1, 0},
        {"a piece past the region", 0x4000, 0x1000, kOvl, {0x4F80, 0x100, bytes}, 1, 0},
        // Its end wraps to 0x100 in 32 bits, which lies inside.
        {"a piece whose end wraps", 0x4000, 0x1000, kOvl, {0xFFFFFF00u, 0x200, bytes}, 1, 0},
    };
    for (const row& r : rows) {
        // Holds at least one element even for a count of 0, so that row is refused for its count
        // and not for a null pointer. For nine, all nine elements really exist.
        std::vector<spu_ovl_piece> pieces(r.count ? r.count : 1, r.piece);
        const uint32_t before = spu_overlay_source_count();
        EXPECT_EQ(spu_overlay_register_verified_region(kOvlEa, r.ls_base, r.size, r.image, pieces.data(), r.count),
                  r.result)
            << r.what;
        // The table grows by one for an accepted row and by nothing for a refused one, so a
        // refusal leaves no partial row behind.
        EXPECT_EQ(spu_overlay_source_count(), before + static_cast<uint32_t>(r.result)) << r.what;
    }
}

TEST_F(SpuOverlay, ARelocatedWindowServesCodeTranslatedForAnotherBase)
{
    ASSERT_EQ(spu_overlay_register_region_reloc(kOvlEa, 0x1000, 0x2000, kReloc), 1u);
    get(kOvlEa, 0x9000, 0x1000);
    ASSERT_EQ(ctx->ovl_win[0].image_id, kReloc);
    EXPECT_EQ(ctx->ovl_win[0].reloc_base, 0x2000u);
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), 0x9040), f_reloc);
    // The delta is where the code sits minus where it was translated for: 0x9000 - 0x2000 =
    // 0x7000. Address 0x9040 less that delta is 0x2040, where f_reloc is registered.
    EXPECT_EQ(ctx->reloc_delta, 0x7000);
    // Streamed to another place it takes the same window.
    spu_overlay_register_region(0x00380000, 0x100, kOvl);
    get(0x00380000, 0x20000, 0x100);
    get(kOvlEa, 0xC000, 0x1000);
    // Slot 0 is moved instead of a new slot being opened, and the unrelated window in slot 1
    // stays. The delta follows the move: 0xC000 - 0x2000 = 0xA000.
    EXPECT_EQ(ctx->ovl_win[0].ls_base, 0xC000u);
    EXPECT_EQ(ctx->ovl_win[1].image_id, kOvl);
    EXPECT_EQ(spu_lifted_lookup(ctx.get(), 0xC040), f_reloc);
    EXPECT_EQ(ctx->reloc_delta, 0xA000);
}

TEST_F(SpuOverlay, RelocatedRegionsOutsideTheLocalStoreAreRefused)
{
    struct row {
        const char* what;
        uint32_t size, base;
        // The value given to SPU_RELOC_OFF; null leaves it unset. "1" refuses the region, while
        // "0" still lets it register.
        const char* reloc_off;
        uint32_t count;
    };
    // The end may equal 0x40000 but not pass it: 0x3FF00 + 0x100 is accepted, 0x3FF00 + 0x200 =
    // 0x40100 is not.
    const row rows[] = {
        {"base 0", 0x100, 0, nullptr, 0},
        {"base past the local store", 0x100, 0x40000, nullptr, 0},
        {"code past the local store", 0x200, 0x3FF00, nullptr, 0},
        {"no size", 0, 0x2000, nullptr, 0},
        {"switched off", 0x100, 0x2000, "1", 0},
        {"the switch set otherwise", 0x100, 0x2000, "0", 1},
        {"at the end", 0x100, 0x3FF00, nullptr, 1},
    };
    for (const row& r : rows) {
        // Empties the source table, so the returned count is 1 for an accepted row and 0 for a
        // refused one, whatever the rows before it did.
        runtime_reset_for_tests();
        EnvGuard env{{"SPU_RELOC_OFF", r.reloc_off}};
        EXPECT_EQ(spu_overlay_register_region_reloc(kOvlEa, r.size, r.base, kReloc), r.count) << r.what;
    }
}

TEST_F(SpuOverlay, SourcesPast128AndRegionsPastTheLocalStoreOpenNothing)
{
    for (uint32_t i = 0; i < SPU_OVL_SOURCES_MAX; ++i)
        ASSERT_EQ(spu_overlay_register_region(0x00600000 + i * 0x1000, 0x100, kOvl), i + 1);
    // A full table returns its unchanged count, the same value the last successful call gave. The
    // GET that follows is what shows that the region was dropped.
    EXPECT_EQ(spu_overlay_register_region(kOvlEa, 0x100, kOvl), SPU_OVL_SOURCES_MAX);
    get(kOvlEa, kWin, 0x100);
    EXPECT_EQ(ctx->ovl_win[0].image_id, 0);
    // The last one registered still opens its window, unless it would pass the local store.
    get(0x00600000 + 127 * 0x1000, 0x3FF80, 0x80);
    // The region's size counts here, not the GET's: 0x3FF80 + 0x80 would fit, but the window would
    // need 0x100 bytes and end at 0x40080. From 0x3FF00 it ends exactly at 0x40000 and opens.
    EXPECT_EQ(ctx->ovl_win[0].image_id, 0);
    get(0x00600000 + 127 * 0x1000, 0x3FF00, 0x80);
    EXPECT_EQ(ctx->ovl_win[0].image_id, kOvl);
}

TEST_F(SpuOverlay, AFifthRegionFindsNoFreeWindow)
{
    for (uint32_t i = 0; i < 5; ++i)
        spu_overlay_register_region(kOvlEa + i * 0x1000, 0x1000, kOvl);
    // The four destinations lie side by side without overlapping, so no GET frees an earlier
    // window and all four slots end up taken.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(get(kOvlEa + i * 0x1000, 0x10000 + i * 0x1000, 0x1000), "");
    // A copy, not a reference, so the comparison below would notice if the fifth region pushed out
    // the last window.
    const spu_ovl_window before = ctx->ovl_win[3];
    EXPECT_EQ(get(kOvlEa + 4 * 0x1000, 0x20000, 0x1000),
              "[spu-ovl] no free resident code span for image " + std::to_string(kOvl) + "\n");
    EXPECT_EQ(ctx->ovl_win[3].ls_base, before.ls_base);
}

// With the entry registered, reaching 0x1000 at depth 2 must run it at depth 0. A direct dispatch
// then never returns to f_deep_caller; f_deep_hop had already returned, so only its depth is
// reset. Without the entry, 0x1000 is an ordinary target that sees depth 2.
TEST_F(SpuOverlay, AStackResetEntryRunsAtDepthZero)
{
    struct row {
        const char* what;
        bool registered;
        uint32_t entry_pc;   // the caller that reaches 0x1000
        int depth_seen;
        bool caller_resumed;
    };
    const row rows[] = {
        {"dispatched at depth 2", true, 0x0F00, 0, false},
        {"a hop at depth 2", true, 0x0F80, 0, true},
        {"dispatched, no entry", false, 0x0F00, 2, true},
        {"a hop, no entry", false, 0x0F80, 2, true},
    };
    for (const row& r : rows) {
        runtime_reset_for_tests();
        if (r.registered) {
            ASSERT_EQ(spu_register_stack_reset_entry(0x41000, kReset), 1u) << r.what;   // masked to 0x1000
        }
        EXPECT_EQ(spu_stack_reset_entries_exist(), r.registered ? 1 : 0);
        EXPECT_EQ(spu_stack_reset_hinted(0x1000), r.registered) << r.what;
        s_entry_depth = -1;
        s_caller_resumed = false;
        // Each row needs a new context, because the callers change the depth and f_deep_hop leaves
        // it at 2.
        ctx = spu_test_context(kOwn);
        ctx->pc = r.entry_pc;
        // 0x1000 belongs to another image: the context reaches it as its overlay.
        ctx->ovl_image = kReset;
        // The run wrapper is the outer frame that control comes back to when the dispatch drops
        // its caller.
        spu_run_with_halt(spu_indirect_branch, ctx.get());
        EXPECT_EQ(s_entry_depth, r.depth_seen) << r.what;
        EXPECT_EQ(s_caller_resumed, r.caller_resumed) << r.what;
    }
}

// With no deeper caller to drop, the entry is run like any other function, and the run ends as an
// ordinary return with result 0.
TEST_F(SpuOverlay, AStackResetEntryMetAtDepthZeroRunsDirectly)
{
    spu_register_stack_reset_entry(0x1000, kReset);
    ctx->ovl_image = kReset;
    ctx->pc = 0x1000;
    s_entry_depth = -1;
    EXPECT_EQ(spu_run_with_halt(spu_indirect_branch, ctx.get()), 0u);
    EXPECT_EQ(s_entry_depth, 0);
    EXPECT_EQ(ctx->last_end, SPU_END_RETURN);
}

TEST_F(SpuOverlay, StackResetEntriesPast16AreDropped)
{
    for (uint32_t i = 0; i < SPU_STACK_RESET_MAX; ++i)
        ASSERT_EQ(spu_register_stack_reset_entry(0x2000 + 4 * i, kReset), i + 1);
    EXPECT_EQ(spu_register_stack_reset_entry(0x3100, kReset), SPU_STACK_RESET_MAX);
    EXPECT_FALSE(spu_stack_reset_hinted(0x3100));
    // The sixteenth and last entry kept, at 0x203C: the refused one must not have replaced it.
    EXPECT_TRUE(spu_stack_reset_hinted(0x2000 + 4 * 15));
}

// The word is two 16-bit halves judged separately: each may stay or go up by one, wrapping at 16
// bits. From 0010/FFFF, 0011/0000 is accepted, while 0012 in the high half or FFFE in the low half
// is reported.
TEST_F(SpuOverlay, TheLockGuardReportsLockWordsThatDoNotStepByOne)
{
    constexpr uint32_t kLock = 0x00310040;
    struct row {
        const char* what;
        uint32_t put_ea, size;
        uint16_t hi, lo;   // the halves the PUT carries
        bool line;
    };
    const row rows[] = {
        {"unchanged", kLock, 4, 0x0010, 0xFFFF, false},
        {"each half one up, the low one wrapping", kLock - 0x40, 0x80, 0x0011, 0x0000, false},
        {"the high half two up", kLock, 4, 0x0012, 0xFFFF, true},
        {"the low half back", kLock - 4, 8, 0x0010, 0xFFFE, true},
        {"a PUT holding only part of the word", kLock + 2, 0x10, 0x5555, 0x5555, false},
        {"a PUT ending inside the word", kLock - 0x10, 0x12, 0x5555, 0x5555, false},
    };
    for (const row& r : rows) {
        runtime_reset_for_tests();
        EnvGuard env{{"SPU_LOCKGUARD", "0x00310040"}};
        // This is the old value that the PUT's bytes are compared with. The check only reads and
        // reports; no transfer is made.
        poke_be32(kLock, 0x0010FFFF);
        std::vector<uint8_t> data(r.size, 0x55);
        // The halves are placed only when the PUT covers all four bytes of the word; otherwise the
        // 0x55 filling stays. Widening to 64 bits keeps the sums from wrapping.
        if (r.put_ea <= kLock && uint64_t(kLock) + 4 <= uint64_t(r.put_ea) + r.size) {
            const uint32_t at = kLock - r.put_ea;
            // Written high byte first, as guest memory holds it. For the PUT that starts at kLock
            // - 0x40, `at` is 0x40.
            data[at] = r.hi >> 8;
            data[at + 1] = r.hi & 0xFF;
            data[at + 2] = r.lo >> 8;
            data[at + 3] = r.lo & 0xFF;
        }
        ctx->pc = 0x1234;
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    spu_lockguard_check(ctx.get(), r.put_ea, data.data(), r.size, "put");
                                }).err;
        char want[160];
        std::snprintf(want, sizeof want, "[lockguard] put img=%d pc=0x01234 ea=0x%08X size=%u: 0010/FFFF -> %04X/%04X\n",
                      kOwn, r.put_ea, r.size, r.hi, r.lo);
        EXPECT_EQ(err, r.line ? std::string(want) : std::string()) << r.what;
    }
    // Off without the switch.
    runtime_reset_for_tests();
    const uint8_t bad[4] = {0x99, 0x99, 0x99, 0x99};
    // The null context is usable only because a guard that is switched off returns before it needs
    // one.
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [&] { spu_lockguard_check(nullptr, kLock, bad, 4, "put"); }).err, "");
}

// The overlay dump: a body GET of 256 bytes or more to the dump address from a
// guest address not seen before starts a file; GETs that continue it (guest
// address and LS offset both) append; any other GET ends the stream, and a body
// seen before is not dumped again.
TEST_F(SpuOverlay, TheOverlayDumpWritesEachNewBodyAndWhatContinuesIt)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    constexpr uint32_t kA = 0x00320000, kB = 0x00330000;
    // Different patterns for the two bodies, so a file holding bytes from the wrong source address
    // does not compare equal.
    for (uint32_t i = 0; i < 0x1000; ++i) {
        vm_base[kA + i] = static_cast<uint8_t>(i * 3 + 1);
        vm_base[kB + i] = static_cast<uint8_t>(i * 5 + 2);
    }
    auto bytes = [](uint32_t ea, uint32_t n) { return std::string(reinterpret_cast<char*>(vm_base + ea), n); };
    const std::string file_a = dir.path() + "/ovl_00320000.bin";
    const std::string file_b = dir.path() + "/ovl_00330000.bin";
    {
        EnvGuard env{{"SPU_DUMP_OVL", dir.path().c_str()}};
        runtime_reset_for_tests();
        EXPECT_EQ(get(kB, 0x5000, 0xFF), "") << "below 256 bytes";
        EXPECT_EQ(get(kB, 0x5100, 0x400), "") << "not the dump address";
        EXPECT_EQ(log_capture_read_file(file_b), "");
        char line[256];
        std::snprintf(line, sizeof line, "[spu-ovl-dump] img=%d body ea=0x00320000 size=512 -> %s\n", kOwn,
                      file_a.c_str());
        // This GET opens the stream, and the line names the first GET's size, 512, not the final
        // length. Later pieces are appended without a line.
        EXPECT_EQ(get(kA, 0x5000, 0x200), line);
        EXPECT_EQ(get(kA + 0x200, 0x5200, 0x100), "");
        EXPECT_EQ(get(kA + 0x300, 0x5400, 0x100), "") << "the LS offset does not continue: the stream ends";
        // Follows on from the GET before it in both addresses, but that one had already ended the
        // stream, so nothing is appended. The file stays at 0x200 + 0x100 = 0x300 bytes.
        EXPECT_EQ(get(kA + 0x400, 0x5500, 0x100), "");
        EXPECT_EQ(log_capture_read_file(file_a), bytes(kA, 0x300));
        EXPECT_EQ(get(kA, 0x5000, 0x200), "") << "a body seen before";
        EXPECT_EQ(get(kA + 0x200, 0x5200, 0x100), "");
        EXPECT_EQ(log_capture_read_file(file_a), bytes(kA, 0x300)) << "its stream does not start again";
    }
    {
        // An address after the comma replaces 0x5000, so the GET that would start a dump by
        // default now prints nothing.
        EnvGuard env{{"SPU_DUMP_OVL", (dir.path() + ",0x8000").c_str()}};
        runtime_reset_for_tests();
        EXPECT_EQ(get(kB, 0x5000, 0x100), "");
        EXPECT_NE(get(kB, 0x8000, 0x100), "") << "the address after the comma";
        EXPECT_EQ(log_capture_read_file(file_b), bytes(kB, 0x100));
    }
    {
        EnvGuard env{{"SPU_DUMP_OVL", (std::string(400, 'd') + ",0x5000").c_str()}};
        runtime_reset_for_tests();
        EXPECT_EQ(get(kA, 0x5000, 0x200), "") << "a folder longer than 399 characters dumps nothing";
    }
}

// A port registering while SPU threads already run: every row a reader
// counts is whole (its window opens with the row's size and image), and the
// tables are read without a lock.
TEST_F(SpuOverlay, RowsRegisteredWhileAnotherThreadReadsAreSeenWhole)
{
    constexpr uint32_t kBase = 0x00700000;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> passes{0};
    std::thread reader([&] {
        // The reader has a context of its own, so the source and entry tables are the only thing
        // the two threads share besides the atomics.
        std::unique_ptr<spu_context> c = spu_test_context(kOwn);
        uint32_t bad = 0;
        for (; !done.load(std::memory_order_acquire); passes.fetch_add(1, std::memory_order_release)) {
            const uint32_t n = spu_overlay_source_count();
            for (uint32_t i = 0; i < n; ++i) {
                spu_overlay_note_get(c.get(), kBase + i * 0x100, 0x10000, 0x80);
                const spu_ovl_window& w = c->ovl_win[0];
                // Size and source address both depend on the row's index: row 5 must open with
                // size 0x85 from kBase + 0x500. A row that was counted before it was fully written
                // would show a mismatch here.
                bad += w.image_id != kOvl || w.size != 0x80 + i || w.src_ea != kBase + i * 0x100;
                // Frees slot 0 by hand, so that the next row opens there too and the four slots
                // never run out.
                c->ovl_win[0].image_id = 0;
            }
            // The first task row was registered before the first stack-reset entry.
            if (spu_stack_reset_entries_exist())
                bad += spu_task_entry_image(0x3000) != kOvl;
        }
        EXPECT_EQ(bad, 0u);
    });
    // Each row lands while the reader is between two passes over the table.
    for (uint32_t i = 0; i < SPU_OVL_SOURCES_MAX; ++i) {
        // Waits until the pass counter moves before adding the next row, so the reader completes
        // at least one pass between registrations and the table is read at many different lengths.
        for (const uint32_t seen = passes.load(std::memory_order_acquire);
             passes.load(std::memory_order_acquire) == seen;)
            std::this_thread::yield();
        spu_overlay_register_region(kBase + i * 0x100, 0x80 + i, kOvl);
        if (i < SPU_TASK_ROWS_MAX) {
            spu_taskset_register_task_entry(0x3000 + 4 * i, kOvl);
            spu_register_stack_reset_entry(0x2000 + 4 * i, kReset);
        }
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(spu_overlay_source_count(), SPU_OVL_SOURCES_MAX);
}

} // namespace
