// The firmware-import dispatcher: NIDs, the fast table's probe sequence, which
// row serves a NID, the TOC register across a call, the per-thread cache,
// unresolved imports, in-flight names and the dispatcher's reports.
#include "runtime/ppu/ppu_hle.h"

#include "runtime/gcm/gcm_handlers.h"
#include "runtime/ppu/ppu_observe_probe.h"
#include "runtime/ppu/ppu_prx.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Registers small recording handlers, dispatches imports through ps3_hle_call with a freshly built
// guest context, and checks what came back. A call tries a fast handler first; if there is none or
// it declines, the full road runs the graphics pump and looks for a module export, a context row
// or a plain row, and answers 0 when nothing serves the NID. Evidence comes from g_log, from r2
// and r3, from the TOC slot in the guest stack and from captured standard error. Switches are read
// once and cached, so a test sets them through env() before it registers handlers.
constexpr uint32_t kSp = 0x0FE80000;
constexpr uint64_t kToc = 0x0000000000ABC000ull;
constexpr uint32_t kNidA = 0x11111111;
constexpr uint32_t kNidB = 0x22222222;

// Checked at compile time, which proves that ps3_nid works in constant expressions; HleNid
// compares the same names with the run-time function.
static_assert(ps3_nid("sys_process_exit") == 0xE6F2C1E7u);
static_assert(ps3_nid("cellGcmInit") == 0xB477F06Au);
static_assert(ps3_nid("sys_ppu_thread_create") == 0x24A1EA07u);

uint32_t count_of(const std::string& text, const std::string& what)
{
    uint32_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too. The
    // texts searched for here do not overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What the test handlers saw.
struct handler_log {
    std::vector<std::string> ran;
    uint64_t slot_seen = 0;           // the TOC save slot when the handler ran
    uint64_t plain_args[8] = {};
    // A copy taken while ctx_a runs, because the dispatcher has cleared the live entries again by
    // the time the call returns.
    const char* inflight_seen[PS3_HLE_INFLIGHT] = {};
};
// Shared by the handlers, which are plain function pointers and have no other place to report to.
// SetUp replaces it for each test; a test that dispatches in a loop must clear it itself if it
// compares the whole list of handlers run.
handler_log g_log;

uint64_t read_slot()
{
    // 40 bytes above the stack pointer is where the 64-bit PowerPC ABI has a caller keep its TOC
    // register. It matches only contexts whose r1 is kSp.
    return vm_read64(kSp + 40);
}

uint64_t plain_a(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                 uint64_t r10)
{
    g_log.ran.push_back("plain_a");
    g_log.slot_seen = read_slot();
    const uint64_t args[8] = {r3, r4, r5, r6, r7, r8, r9, r10};
    std::copy(args, args + 8, g_log.plain_args);
    // Wider than 32 bits, so a dispatcher that cut the result to a word would lose the leading A.
    return 0xA0000000A;
}
uint64_t plain_b(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    g_log.ran.push_back("plain_b");
    return 0xB;
}
// Changes r2 and the save slot, as a misbehaving handler might.
void ctx_a(ppu_context* ctx)
{
    g_log.ran.push_back("ctx_a");
    g_log.slot_seen = read_slot();
    for (uint32_t i = 0; i < PS3_HLE_INFLIGHT; ++i)
        g_log.inflight_seen[i] = g_hle_inflight[i];
    ctx->gpr[2] = 0xDEAD;
    vm_write64(kSp + 40, 0xBAD);
    ctx->gpr[3] = 0xC7A;
}
void ctx_b(ppu_context* ctx)
{
    g_log.ran.push_back("ctx_b");
    ctx->gpr[3] = 0xC7B;
}
int fast_done(ppu_context* ctx)
{
    g_log.ran.push_back("fast_done");
    g_log.slot_seen = read_slot();
    ctx->gpr[2] = 0x7777;
    vm_write64(kSp + 40, 0x5555);
    ctx->gpr[3] = 0xFA57;
    // A nonzero return tells the dispatcher that the import is finished. The odd values left in r2
    // and in the slot then show whether anything was restored behind the handler's back.
    return 1;
}
int fast_declines(ppu_context*)
{
    g_log.ran.push_back("fast_declines");
    g_log.slot_seen = read_slot();
    // The slot is spoiled before declining, so that the next handler sees the right TOC only if
    // the full road stores it a second time.
    vm_write64(kSp + 40, 0x5555);
    return 0;
}

// 65 distinct fast handlers, each leaving its index + 1000 in r3.
template <int I>
int fast_mark(ppu_context* ctx)
{
    ctx->gpr[3] = 1000 + I;
    return 1;
}
template <size_t... I>
constexpr std::array<ps3_hle_fast_fn, sizeof...(I)> make_marks(std::index_sequence<I...>)
{
    // A handler receives nothing but the context, so its index has to be part of its type. The
    // pack expands to fast_mark<0> up to fast_mark<64>, one more than the fast table has slots.
    return {&fast_mark<int(I)>...};
}
constexpr auto kMarks = make_marks(std::make_index_sequence<65>{});

class Hle : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Clears what earlier tests recorded, since g_log outlives the fixture.
        g_log = handler_log{};
    }
    // Changes switches before the dispatcher first reads them (its reset also
    // empties the tables, so call it before registering).
    void env(const char* name, const char* value)
    {
        // A null value removes the variable, which differs from an empty string: an empty
        // VESK_NOSPILL still counts as set.
        if (value)
            env_.set(name, value);
        else
            env_.unset(name);
        // The variable has to be changed first, or the resets would let the old value be read
        // again. As each call empties the handler tables, a test that sets several switches makes
        // all its env() calls and then registers.
        ps3_env_reset_for_tests();
        ps3_hle_reset_for_tests();
        ppu_observe_detach_for_tests();   // the traces decide their switches when they attach
    }
    static ppu_context guest(uint64_t tid = 1)
    {
        // The return address 0x00012344 and the 0x33 in r3 reappear in the expected report texts,
        // so changing them here breaks those strings. A call overwrites r3, which is why tests
        // build a new context for the next one.
        return PpuContextBuilder().stack(kSp).toc(kToc).lr(0x00012344).thread(tid).r(3, 0x33).build();
    }
    // Dispatches with standard error captured.
    static std::string call_err(uint32_t nid, ppu_context& ctx)
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] { ps3_hle_call(nid, &ctx); }).err;
    }

    // Removes the dispatcher's switches from the environment before SetUp runs, so that variables
    // exported in the shell that starts the tests cannot change a result. A test that needs a new
    // switch should have it listed here as well.
    EnvGuard env_{{"PS3_HLE_TRACE", nullptr}, {"PS3_HLE_ARGS", nullptr}, {"VESK_NOSPILL", nullptr}, {"ZARN_NETOFFLINE", nullptr}, {"PS3_HLE_TOP", nullptr},
                  {"PS3_EXIT_CHAIN", nullptr}, {"PS3_HLE_PTRCHECK", nullptr}, {"ZARN_TUNERFIX", nullptr},
                  {"PS3_FTRACE", nullptr}, {"ZARN_FORCE_HLE", nullptr}, {"ZARN_NO_REENTRY_ISO", nullptr}};
};

TEST(HleNid, NamesHashToThePlatformNids)
{
    const std::pair<const char*, uint32_t> rows[] = {
        {"sys_process_exit", 0xE6F2C1E7u},
        {"cellGcmInit", 0xB477F06Au},
        {"sys_ppu_thread_create", 0x24A1EA07u},
    };
    for (const auto& [name, nid] : rows) {
        EXPECT_EQ(ps3_compute_nid(name), nid) << name;
        EXPECT_EQ(ps3_nid(name), nid) << name;
    }
    // Every name length, across the one- and two-block layouts and the long
    // road, agrees with the generic SHA-1 of name + suffix.
    std::string name_n;
    for (size_t n = 0; n < 140; ++n, name_n += char('a' + n % 26)) {
        host_sha1_ctx ref{};
        host_sha1_init(ref);
        host_sha1_update(ref, name_n.data(), name_n.size());
        host_sha1_update(ref, PS3_NID_SUFFIX, sizeof PS3_NID_SUFFIX);
        uint8_t digest[20];
        host_sha1_final(ref, digest);
        uint32_t want;
        // The NID is the first four digest bytes taken in host byte order, so the copy must stay a
        // plain memcpy with no swap.
        std::memcpy(&want, digest, 4);
        ASSERT_EQ(ps3_compute_nid(name_n.c_str()), want) << n;
    }
    // Streaming the name in pieces through the SHA-1 interface gives the same digest.
    ps3_sha1_ctx a{}, b{};
    ps3_sha1_init(&a);
    ps3_sha1_init(&b);
    const char name[] = "sys_ppu_thread_create";
    ps3_sha1_update(&a, name, sizeof name - 1);
    // The bound leaves out the terminating zero, matching the sizeof name - 1 passed in one piece
    // above.
    for (size_t i = 0; i + 1 < sizeof name; ++i)
        ps3_sha1_update(&b, name + i, 1);
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(0, std::memcmp(a.h, b.h, sizeof a.h));
    // Only the buffered part is compared. The name has 21 characters, less than one 64-byte block,
    // so the 21 waiting bytes carry all the input and the hash words are still at their start
    // values.
    EXPECT_EQ(0, std::memcmp(a.block, b.block, a.total % 64));
}

TEST_F(Hle, FastTableProbesOnFromTheHomeSlotUntilFullAndReRegistrationReplaces)
{
    // 65 NIDs that all start their probe at slot 60, so the sequence wraps.
    std::vector<uint32_t> nids;
    // Tries small integers as NIDs and keeps those with the wanted home slot. The table has 64
    // places, so the list holds one more than can fit.
    for (uint32_t n = 1; nids.size() < 65; ++n)
        if (ps3_hle_fast_home(n) == 60)
            nids.push_back(n);
    for (uint32_t i = 0; i < 65; ++i)
        ps3_hle_register_fast(nids[i], kMarks[i]);

    for (uint32_t i = 0; i < 64; ++i) {
        ppu_context ctx = guest();
        ps3_hle_call(nids[i], &ctx);
        EXPECT_EQ(ctx.gpr[3], 1000 + i) << i;
    }
    // The 65th found no slot: it goes the full road and is unresolved.
    uint64_t pumps = gcm_pump_stats_now().entries;
    ppu_context ctx = guest();
    char line[64];
    std::snprintf(line, sizeof line, "[hle] unresolved NID 0x%08X\n", nids[64]);
    EXPECT_EQ(call_err(nids[64], ctx), line);
    EXPECT_EQ(ctx.gpr[3], 0u);
    // The pump counter tells the roads apart: a call on the full road enters the pump once, while
    // a completed fast call does not touch it.
    EXPECT_EQ(gcm_pump_stats_now().entries, pumps + 1);

    // A full table still takes a new handler for a NID it holds.
    ps3_hle_register_fast(nids[10], kMarks[64]);
    ctx = guest();
    ps3_hle_call(nids[10], &ctx);
    EXPECT_EQ(ctx.gpr[3], 1064u);
    ctx = guest();
    ps3_hle_call(nids[11], &ctx);
    EXPECT_EQ(ctx.gpr[3], 1011u);
}

TEST_F(Hle, ContextRowShadowsPlainRowsAndTheFirstRowOfAKindWins)
{
    struct row {
        const char* order;   // registration order: P plain_a, Q plain_b, C ctx_a, D ctx_b
        const char* served;
    };
    // A context row beats a plain one in either order, but within one kind the earlier row stays.
    // In DCP, ctx_b was registered before ctx_a and wins, and plain_a is not reached.
    const row rows[] = {
        {"PC", "ctx_a"},   // a context row registered later still shadows
        {"CP", "ctx_a"},
        {"PQ", "plain_a"},
        {"QP", "plain_b"},
        {"DCP", "ctx_b"},
        {"CDQ", "ctx_a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.order);
        ps3_hle_reset_for_tests();   // each order starts from empty tables
        for (const char* c = r.order; *c; ++c) {
            switch (*c) {
            case 'P': ps3_hle_register(kNidA, "plain_a", plain_a); break;
            case 'Q': ps3_hle_register(kNidA, "plain_b", plain_b); break;
            case 'C': ps3_hle_register_ctx(kNidA, "ctx_a", ctx_a); break;
            // Registered without a name, which must not keep the row from being served.
            case 'D': ps3_hle_register_ctx(kNidA, nullptr, ctx_b); break;
            }
        }
        g_log.ran.clear();
        ppu_context ctx = guest();
        ps3_hle_call(kNidA, &ctx);
        ASSERT_EQ(g_log.ran.size(), 1u);
        EXPECT_EQ(g_log.ran[0], r.served);
        EXPECT_TRUE(ps3_hle_has(kNidA));
    }
}

TEST_F(Hle, PlainHandlerGetsR3ToR10AndItsWholeResultLandsInR3)
{
    ps3_hle_register(kNidA, "plain_a", plain_a);
    ppu_context ctx = guest();
    // Each register holds its own number in both halves, r3 being 0x300000003, so a swapped or
    // shortened argument is visible. Afterwards r4 must still hold its input, as only r3 carries
    // the result.
    for (int i = 3; i <= 10; ++i)
        ctx.gpr[i] = 0x100000000ull * i + i;
    ps3_hle_call(kNidA, &ctx);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g_log.plain_args[i], 0x100000000ull * (i + 3) + (i + 3));
    EXPECT_EQ(ctx.gpr[3], 0xA0000000Aull);
    EXPECT_EQ(ctx.gpr[4], 0x400000004ull);
}

TEST_F(Hle, AFirstPlainRowWithoutHandlerLeavesTheNidUnresolved)
{
    ps3_hle_register(kNidA, "missing", nullptr);
    ps3_hle_register(kNidA, "plain_b", plain_b);
    // The first plain row decides even though its handler is null: the lookup does not move on to
    // plain_b. Both rows still count in ps3_hle_count, so a nonzero count does not mean that a NID
    // can be served.
    EXPECT_FALSE(ps3_hle_has(kNidA));
    EXPECT_FALSE(ps3_hle_has(kNidB));
    EXPECT_EQ(ps3_hle_count(), 2u);
    ppu_context ctx = guest();
    EXPECT_EQ(call_err(kNidA, ctx), "[hle] unresolved NID 0x11111111\n");
    EXPECT_TRUE(g_log.ran.empty());
    EXPECT_EQ(ctx.gpr[3], 0u);
}

TEST_F(Hle, EmptyTablesAnswerEveryImportAsUnresolved)
{
    EXPECT_EQ(ps3_hle_count(), 0u);
    EXPECT_FALSE(ps3_hle_has(kNidA));
    // The second round meets a NID the thread has already looked up without success; it must be
    // reported and answered with 0 just as the first.
    for (int i = 0; i < 2; ++i) {
        ppu_context ctx = guest();
        EXPECT_EQ(call_err(kNidA, ctx), "[hle] unresolved NID 0x11111111\n");
        EXPECT_EQ(ctx.gpr[3], 0u);
    }
}

TEST_F(Hle, FastHandlerThatCompletesSkipsAllBookkeeping)
{
    for (bool nospill : {false, true}) {
        SCOPED_TRACE(nospill);
        env("VESK_NOSPILL", nospill ? "" : nullptr);
        ps3_hle_register_fast(kNidA, fast_done);
        ps3_hle_register_ctx(kNidA, "ctx_a", ctx_a);
        g_log = handler_log{};
        // The previous round left 0x5555 in the slot. Without clearing it, the no-spill round
        // could not show that the TOC was not stored.
        vm_write64(kSp + 40, 0);
        const uint64_t pumps = gcm_pump_stats_now().entries;
        ppu_context ctx = guest();
        ps3_hle_call(kNidA, &ctx);
        EXPECT_EQ(g_log.ran, std::vector<std::string>{"fast_done"});
        EXPECT_EQ(g_log.slot_seen, nospill ? 0u : kToc);
        // Neither r2 nor the save slot is restored, and the pump did not run.
        EXPECT_EQ(ctx.gpr[2], 0x7777u);
        EXPECT_EQ(read_slot(), 0x5555u);
        EXPECT_EQ(ctx.gpr[3], 0xFA57u);
        EXPECT_EQ(gcm_pump_stats_now().entries, pumps);
    }
}

TEST_F(Hle, FastHandlerThatDeclinesLeadsToTheFullDispatch)
{
    ps3_hle_register_fast(kNidA, fast_declines);
    ps3_hle_register(kNidA, "plain_a", plain_a);
    const uint64_t pumps = gcm_pump_stats_now().entries;
    ppu_context ctx = guest();
    ps3_hle_call(kNidA, &ctx);
    EXPECT_EQ(g_log.ran, (std::vector<std::string>{"fast_declines", "plain_a"}));
    EXPECT_EQ(g_log.slot_seen, kToc);   // stored again after the fast handler overwrote it
    // Exactly one more, so the attempt with the fast handler did not run the pump on its own.
    EXPECT_EQ(gcm_pump_stats_now().entries, pumps + 1);
    EXPECT_EQ(ctx.gpr[3], 0xA0000000Aull);
}

TEST_F(Hle, TocIsRestoredAndStoredAtTheCallersSaveSlotOnEveryRoad)
{
    for (bool nospill : {false, true}) {
        SCOPED_TRACE(nospill);
        env("VESK_NOSPILL", nospill ? "1" : nullptr);
        ps3_hle_register_ctx(kNidA, "ctx_a", ctx_a);
        vm_write64(kSp + 40, 0);
        ppu_context ctx = guest();
        ps3_hle_call(kNidA, &ctx);
        // VESK_NOSPILL suppresses only the store ahead of the handler, so ctx_a sees the 0 written
        // above. After the call both rounds end alike: ctx_a left 0xDEAD in r2 and 0xBAD in the
        // slot, and the dispatcher puts kToc back in both.
        EXPECT_EQ(g_log.slot_seen, nospill ? 0u : kToc);
        EXPECT_EQ(ctx.gpr[2], kToc);
        EXPECT_EQ(read_slot(), kToc);
        EXPECT_EQ(ctx.gpr[3], 0xC7Au);

        vm_write64(kSp + 40, 0);   // the unresolved road too
        ctx = guest();
        ctx.gpr[1] = kSp;
        log_capture_run(LOG_CAPTURE_ERR, [&] { ps3_hle_call(kNidB, &ctx); });
        EXPECT_EQ(read_slot(), kToc);
    }
}

TEST_F(Hle, RegistrationAfterAThreadCachedTheNidIsSeenAtItsNextCall)
{
    ps3_hle_register(kNidB, "plain_b", plain_b);
    ppu_context ctx = guest();
    call_err(kNidA, ctx);   // caches "no row" for A
    EXPECT_EQ(ctx.gpr[3], 0u);

    ps3_hle_register(kNidA, "plain_a", plain_a);
    ctx = guest();
    ps3_hle_call(kNidA, &ctx);
    EXPECT_EQ(ctx.gpr[3], 0xA0000000Aull);

    // The thread has now cached plain_a for this NID, so a stale entry would run it again. The new
    // context row must drop that entry and then shadow the plain one.
    ps3_hle_register_ctx(kNidA, "ctx_b", ctx_b);
    ctx = guest();
    ps3_hle_call(kNidA, &ctx);
    EXPECT_EQ(ctx.gpr[3], 0xC7Bu);
    EXPECT_EQ(g_log.ran, (std::vector<std::string>{"plain_a", "ctx_b"}));
}

TEST_F(Hle, OnlyTheFirst40UnresolvedCallsAreReportedAndAllAnswerZero)
{
    ppu_context ctx = guest();
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // 41 different NIDs, so the limit holds for the reports together and not for each NID. The
        // 40th is 0x11111111 + 39 = 0x11111138. Setting r3 to 7 first proves that the 0 is written
        // even when the report is left out.
        for (uint32_t i = 0; i < 41; ++i) {
            ctx = guest();
            ctx.gpr[3] = 7;
            ps3_hle_call(kNidA + i, &ctx);
            EXPECT_EQ(ctx.gpr[3], 0u) << i;
        }
    }).err;
    EXPECT_EQ(count_of(err, "[hle] unresolved NID"), 40u);
    EXPECT_NE(err.find("[hle] unresolved NID 0x11111138\n"), std::string::npos);   // the 40th
    EXPECT_EQ(err.find("0x11111139"), std::string::npos);
}

TEST_F(Hle, NetOfflineAnswersItsErrorForItsNidsOnly)
{
    struct row {
        uint32_t nid;
        bool offline;
        uint64_t r3;
    };
    // The third row repeats a listed NID with the switch off and the fourth uses an unlisted NID
    // with it on; both are plain unresolved imports. The error is a zero-extended 32-bit value,
    // unlike the sign-extended one of the tuner fix.
    const row rows[] = {
        {0x05893E7Cu, true, 0x80010002u}, {0x9FB6228Eu, true, 0x80010002u},
        {0x9FB6228Eu, false, 0},          {0x12345678u, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.nid);
        env("ZARN_NETOFFLINE", r.offline ? "1" : nullptr);
        ppu_context ctx = guest();
        call_err(r.nid, ctx);
        EXPECT_EQ(ctx.gpr[3], r.r3);
    }
}

TEST_F(Hle, InFlightNamesAreKeptOnlyForThreadIdsBelow64)
{
    ps3_hle_register_ctx(kNidA, "ctx_a", ctx_a);
    // 63 is the last id with an entry and 64 the first without. 69 would land on entry 5 if the id
    // were merely masked to six bits, so it shows that large ids are left out and not folded onto
    // another thread's entry.
    for (uint64_t tid : {5ull, 63ull, 64ull, 69ull}) {
        SCOPED_TRACE(tid);
        ppu_context ctx = guest(tid);
        ps3_hle_call(kNidA, &ctx);
        for (uint32_t i = 0; i < PS3_HLE_INFLIGHT; ++i) {
            if (i == tid)
                EXPECT_STREQ(g_log.inflight_seen[i], "ctx_a");
            else
                EXPECT_EQ(g_log.inflight_seen[i], nullptr) << i;
            EXPECT_EQ(g_hle_inflight[i], nullptr) << i;
        }
        EXPECT_EQ(ctx.gpr[3], 0xC7Au);   // dispatched all the same
    }
}

TEST_F(Hle, FirmwareCallsBecomeFrameTraceSpansOfKind15)
{
    TempDir dir;
    const std::string path = dir.path() + "/ft.txt";
    FakeClock clock(50ull * 1000000000ull);
    env_.set("PS3_FTRACE", ("0:100:" + path).c_str());
    env_.set("PS3_FTRACE_MIN_US", "10");
    // The dispatcher and the trace decide their switches again.
    ps3_hle_reset_for_tests();
    ps3_ft_reset_for_tests();

    // A context handler that takes 40 us, a plain one that takes none and a fast one.
    static FakeClock* s_clock;
    // The handlers are lambdas converted to function pointers and so cannot capture; the clock
    // reaches them through a static pointer. It points at a local of this test, so these handlers
    // must not be called after the test ends.
    s_clock = &clock;
    ps3_hle_register_ctx(kNidA, "slow", [](ppu_context*) { s_clock->advance_us(40); });
    ps3_hle_register(kNidB, "quick", plain_b);
    ps3_hle_register_fast(0x33333333, [](ppu_context*) {
        s_clock->advance_us(40);
        return 1;
    });
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t nid : {kNidA, kNidB, 0x33333333u}) {
            ppu_context ctx = guest(7);
            ps3_hle_call(nid, &ctx);
        }
        ps3_ft_dump();
    });
    std::vector<std::string> lines = kit_lines_of(log_capture_read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    // Kind, thread id, NID, return address, start and duration in microseconds. The plain call
    // took no time and falls below the 10 us minimum; the fast call took 40 us as well but leaves
    // no span, since that road keeps no books.
    EXPECT_EQ(lines[1], "15 7 11111111 12344 0.000 40.000");
    ps3_ft_reset_for_tests();   // frees the spans
}

TEST_F(Hle, ProcessExitWritesTheExitChainForANonzeroCodeOrWhenAsked)
{
    // Stack words: code addresses, a repeat, the excluded value, a 0x300xxxxx
    // address, and data.
    const uint32_t words[] = {0x00012340, 0x00012340, 0x008969A8, 0x30012345, 0x00000005, 0x008FFFFC, 0x00900000};
    for (uint32_t i = 0; i < 7; ++i)
        vm_write32(kSp + 4 * i, words[i]);
    struct row {
        uint64_t code;
        bool asked;
        bool chain;
    };
    for (const row& r : {row{1, false, true}, row{0, false, false}, row{0, true, true}}) {
        SCOPED_TRACE(r.code);
        // env() empties the tables, so the handler has to be registered again after it in each
        // round.
        env("PS3_EXIT_CHAIN", r.asked ? "1" : nullptr);
        ps3_hle_register(0xE6F2C1E7u, "sys_process_exit", plain_b);
        ppu_context ctx = guest();
        ctx.gpr[3] = r.code;
        std::string err = call_err(0xE6F2C1E7u, ctx);
        char head[96];
        std::snprintf(head, sizeof head, "[exit-chain] code=0x%X lr=0x00012344 sp=0x%08X\n", unsigned(r.code), kSp);
        EXPECT_EQ(err.find(head) != std::string::npos, r.chain) << err;
        // Of the seven words the repeat appears once, the excluded 0x008969A8 and the small 5 are
        // dropped, and 0x00900000 lies just past the code range while 0x008FFFFC is still inside.
        // The order is that of the stack.
        EXPECT_EQ(err.find("[exit-chain] codeptrs: 00012340 30012345 008FFFFC\n") != std::string::npos, r.chain)
            << err;
        EXPECT_EQ(err.find("[exit-chain] HOST-bt rva: ") != std::string::npos, r.chain);
        EXPECT_EQ(ctx.gpr[3], 0xBu);   // dispatched as any other NID
    }
}

TEST_F(Hle, SaveDataListCallsAreTracedThreeTimes)
{
    // r7 points to a function descriptor whose first word is the code address, which the trace
    // prints after the arrow. r8 is 0 and must print as code 0.
    vm_write32(0x00200000, 0x00123450);   // statCb descriptor
    const char dir[] = "BLES00000-SAVE-0123456789ABCDEFGHIJ";
    for (size_t i = 0; i < sizeof dir; ++i)
        vm_write8(0x00300000 + uint32_t(i), uint8_t(dir[i]));
    ppu_context ctx = guest();
    ctx.gpr[4] = 0x00300000;
    ctx.gpr[7] = 0x00200000;
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 4; ++i) {
            // Each call gets a copy, because the unresolved import sets r3 to 0 and the later
            // lines would no longer show 0x33.
            ppu_context c = ctx;
            ps3_hle_call(0xCDC6AEFDu, &c);
        }
    }).err;
    EXPECT_EQ(count_of(err, "[SAVEDATA] nid=0xCDC6AEFD r3=0x00000033 r4=0x00300000 r5=0x00000000 r6=0x00000000 "
                            "r7(statCb OPD)=0x00200000->code=func_00123450 r8(fileCb OPD)=0x00000000->code=func_00000000 "
                            "r9=0x00000000 r10=0x00000000\n"),
              3u);
    // The directory name has 35 characters and the trace prints 31 of them, so the text ends at F.
    EXPECT_EQ(count_of(err, "[SAVEDATA]   r4 dirName='BLES00000-SAVE-0123456789ABCDEF'\n"), 3u);
}

TEST_F(Hle, TopReportListsTheMostCalledPlainImportsEachWindow)
{
    FakeClock clock;
    env("PS3_HLE_TOP", "2");
    ps3_hle_register(kNidA, "plain_a", plain_a);
    ps3_hle_register(kNidB, "plain_b", plain_b);
    ps3_hle_register_ctx(0x33333333, "ctx_b", ctx_b);   // context calls are not counted
    auto call = [](uint32_t nid, uint64_t tid) {
        ppu_context ctx = guest(tid);
        ps3_hle_call(nid, &ctx);
    };
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        call(kNidA, 1);   // opens the window
        for (int i = 0; i < 5; ++i)
            call(kNidB, 2);
        call(kNidA, 3);
        call(0x33333333, 3);
        // The window runs from the first counted call. At 1999 ms the call is still only counted;
        // one millisecond later the next call closes the window.
        clock.advance_ms(1999);
        call(kNidA, 3);
        clock.advance_ms(1);
        call(kNidA, 4);   // reaches 2 s: report
        call(kNidB, 4);
    }).err;
    // The reporting call is itself included: plain_a ran for threads 1, 3, 3 and 4, which makes 4,
    // and the line names the last caller. The final call for plain_b comes after the report and
    // belongs to the next window.
    EXPECT_EQ(err, "--- HLE calls (last 2s) ---\n"
                   "         5  plain_b                              tid=2   lr=0x00012344\n"
                   "         4  plain_a                              tid=4   lr=0x00012344\n");
}

TEST_F(Hle, TunerFixAnswersTheModuleLookupWithoutAHandler)
{
    env("ZARN_TUNERFIX", "1");
    ps3_hle_register(0xE0998DBFu, "sys_prx_get_module_id_by_name", plain_b);
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 4; ++i) {
            ppu_context ctx = guest();
            ps3_hle_call(0xE0998DBFu, &ctx);
            // The 32-bit error 0x8001112E sign-extended to the full register, so guest code that
            // tests r3 as a signed value sees a negative number.
            EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFF8001112Eull);
            EXPECT_EQ(ctx.gpr[2], kToc);
        }
    }).err;
    EXPECT_TRUE(g_log.ran.empty());
    // Four calls are answered alike but only the first three are logged.
    EXPECT_EQ(count_of(err, "[TUNERFIX] sysPrxForUser 0xE0998DBF -> 0x8001112E (profiler not loaded)\n"), 3u);
}

TEST_F(Hle, PointerCheckFlagsResultsThatLookLikeHostPointers)
{
    static uint64_t s_result;
    env("PS3_HLE_PTRCHECK", "1");
    ps3_hle_register(kNidA, "returns", [](uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t) { return s_result; });
    // Only the low 32 bits are judged and printed: 0x7FFF12345678F000 is reported as 0x5678F000.
    // Values from 0x10000000 on are suspicious, but the error codes tried here, up to 0x8002FFFF,
    // are not; 0x80030000 is flagged again.
    const std::pair<uint64_t, bool> rows[] = {
        {0x10000000, true}, {0x7FFF12345678F000ull, true}, {0x0FFFFFFF, false}, {0x80010002, false},
        {0x8002FFFF, false}, {0x80030000, true},
    };
    for (const auto& [result, flagged] : rows) {
        s_result = result;
        ppu_context ctx = guest();
        std::string err = call_err(kNidA, ctx);
        char line[128];
        std::snprintf(line, sizeof line,
                      "[PTRLEAK] NID 0x11111111 returns returned 0x%08X (out-of-guest-RAM host ptr?)\n",
                      uint32_t(result));
        EXPECT_EQ(err, flagged ? std::string(line) : std::string()) << std::hex << result;
        // The check only reports; the full 64-bit result still reaches the guest.
        EXPECT_EQ(ctx.gpr[3], result);
    }
}

// The register traces: PS3_HLE_TRACE prints the first N imports of any NID,
// PS3_HLE_ARGS the first six calls of its one NID; the profiler module lookup
// answered by ZARN_TUNERFIX is never traced.
TEST_F(Hle, RegisterTracesPrintTheirFirstCallsOnly)
{
    struct row {
        const char* trace;
        const char* args;
        const char* tunerfix;
        size_t trace_lines;
        size_t args_lines;
    };
    // Each round makes nine traceable calls, one of A and eight of B, plus the module lookup. In
    // the last row the limit of 100 would leave room for a tenth line, so 9 shows that the lookup
    // was skipped and not cut off. A count of 0 or less and text that is not a hexadecimal NID
    // both switch the trace off.
    const row rows[] = {
        {"2", nullptr, nullptr, 2, 0},   // 9 calls, 2 traced
        {"0", nullptr, nullptr, 0, 0},
        {"-3", nullptr, nullptr, 0, 0},
        {nullptr, "22222222", nullptr, 0, 6},   // 8 calls of B, 6 traced
        {nullptr, "zz", nullptr, 0, 0},         // no NID
        {"100", "E0998DBF", "1", 9, 0},         // the lookup is answered before the traces
    };
    for (const row& r : rows) {
        env("PS3_HLE_TRACE", r.trace);
        env("PS3_HLE_ARGS", r.args);
        env("ZARN_TUNERFIX", r.tunerfix);
        ps3_hle_register(kNidA, "plain_a", plain_a);
        ps3_hle_register(kNidB, "plain_b", plain_b);
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
            ppu_context a = guest();
            ps3_hle_call(kNidA, &a);
            for (int i = 0; i < 8; ++i) {
                ppu_context b = guest();
                ps3_hle_call(kNidB, &b);
            }
            ppu_context lookup = guest();
            ps3_hle_call(0xE0998DBFu, &lookup);
        }).err;
        const std::string where = std::string(r.trace ? r.trace : "-") + "/" + (r.args ? r.args : "-");
        EXPECT_EQ(count_of(err, "[HLETRACE] "), r.trace_lines) << where << "\n" << err;
        EXPECT_EQ(count_of(err, "[hle-args] "), r.args_lines) << where << "\n" << err;
        if (r.trace_lines) {
            EXPECT_NE(err.find("[HLETRACE] nid=0x11111111 r3=0x00000033 r4=0x00000000 r5=0x00000000 lr=0x00012344\n"),
                      std::string::npos)
                << err;
        }
        if (r.args_lines) {
            EXPECT_NE(err.find("[hle-args] nid=0x22222222 r3=0x00000033 r4=0x00000000 r5=0x00000000 r6=0x00000000 "
                               "r7=0x00000000 r8=0x00000000 r9=0x00000000 r10=0x00000000 lr=0x00012344\n"),
                      std::string::npos)
                << err;
        }
        EXPECT_EQ(err.find("nid=0xE0998DBF"), std::string::npos) << where;
    }
}

TEST_F(Hle, InitWarnsOnlyWhenTheRegistrationTableRegisteredNothing)
{
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { ppu_hle_init(); }).err;
    // Whether the registration table holds rows depends on what is linked into the test, so the
    // warning is compared with the count and not simply expected. rfind with position 0 tests that
    // the output starts with this text.
    const bool warned = err.rfind("\n[ps3] WARNING: no HLE handlers are registered.\n", 0) == 0;
    EXPECT_EQ(warned, ps3_hle_count() == 0) << err;
    // Rows registered before (or by) the table silence the warning.
    ps3_hle_reset_for_tests();
    ps3_hle_register(kNidA, "plain_a", plain_a);
    err = log_capture_run(LOG_CAPTURE_ERR, [] { ppu_hle_init(); }).err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
}

TEST_F(Hle, CachesAreThreadLocalAndEachThreadScansOnItsFirstCall)
{
    ps3_hle_register(kNidA, "plain_a", plain_a);
    ps3_hle_register_ctx(kNidB, "ctx_b", ctx_b);
    uint64_t r3[2] = {};
    // The rows were registered on the main thread, so the new thread starts with an empty cache
    // and must find them in the shared tables.
    std::thread t([&] {
        ppu_context ctx = guest(2);
        ps3_hle_call(kNidA, &ctx);
        r3[0] = ctx.gpr[3];
        ctx = guest(2);
        ps3_hle_call(kNidB, &ctx);
        r3[1] = ctx.gpr[3];
    });
    // The results are written by the other thread and may be read only after the join.
    t.join();
    EXPECT_EQ(r3[0], 0xA0000000Aull);
    EXPECT_EQ(r3[1], 0xC7Bu);
}

// The module-export road: a loaded module's export is served by running its
// guest code through the indirect-call path.
constexpr uint32_t kNidCriWait = 0x5EF96465;
// The registers as the module's code found them. SetUp sets both to 0, so a 0 in g_seen_r2 after a
// call means that the module did not run.
uint64_t g_seen_r1, g_seen_r2;
void module_export_code(ppu_context* ctx)
{
    g_seen_r1 = ctx->gpr[1];
    g_seen_r2 = ctx->gpr[2];
    ctx->gpr[3] = 0x3D;
}

class HleModule : public Hle {
protected:
    void SetUp() override
    {
        Hle::SetUp();
        // Two big-endian words forming a function descriptor: code at 0x000A0000, where
        // module_export_code is registered, and TOC 0x000B0000. Both exports use offset 0 and so
        // share it.
        static const uint8_t image[8] = {0x00, 0x0A, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00};   // code, toc
        static const prx_function_entry fns[] = {{0x000A0000, module_export_code}};
        static const prx_export_entry exports[] = {{kNidA, 0}, {kNidCriWait, 0}};
        prx_module_desc desc{"mod", 0x00400000, image, sizeof image, fns, 1, exports, 2};
        log_capture_run(LOG_CAPTURE_ERR, [&] { prx_load_module(&desc, ppu_register_function); });
        // Gives the same NID a host handler, so the tests can tell which side served a call.
        ps3_hle_register(kNidA, "plain_a", plain_a);
        g_seen_r1 = g_seen_r2 = 0;
    }
};

TEST_F(HleModule, ExportRunsBelowTheCallersFrameWithItsOwnToc)
{
    for (bool iso : {true, false}) {
        SCOPED_TRACE(iso);
        env("ZARN_NO_REENTRY_ISO", iso ? nullptr : "1");
        ps3_hle_register(kNidA, "plain_a", plain_a);   // the module export goes first
        ppu_context ctx = guest();
        ctx.gpr[1] = kSp + 8;
        ps3_hle_call(kNidA, &ctx);
        EXPECT_EQ(ctx.gpr[3], 0x3Du);
        EXPECT_EQ(g_seen_r2, 0x000B0000u);
        // With isolation the export gets a stack 0x1000 below the caller's, aligned down:
        // 0x0FE80008 - 0x1000 = 0x0FE7F008, which becomes 0x0FE7F000. The extra 8 in r1 is there
        // to make the alignment visible. Either way the caller's r1 and r2 come back unchanged.
        EXPECT_EQ(g_seen_r1, iso ? kSp - 0x1000 : kSp + 8);
        EXPECT_EQ(ctx.gpr[1], kSp + 8);
        EXPECT_EQ(ctx.gpr[2], kToc);
        EXPECT_TRUE(g_log.ran.empty());
    }
}

TEST_F(HleModule, ForceHleSendsListedNidsToTheHostTables)
{
    // The list is comma-separated hexadecimal without a prefix. Both NIDs are exported by the
    // module too, so without the switch its code would serve them.
    env("ZARN_FORCE_HLE", "5ef96465,11111111");
    ps3_hle_register(kNidA, "plain_a", plain_a);
    ppu_context ctx = guest();
    EXPECT_EQ(call_err(kNidA, ctx), "[FORCE-HLE] nid=0x11111111: bypassing libsre, using HLE\n");
    EXPECT_EQ(ctx.gpr[3], 0xA0000000Aull);
    EXPECT_EQ(g_seen_r2, 0u);

    // The one listed NID that still reaches the module when it waits on the
    // event flag named by ZARN_CRI_EVFLAG (default 0x6B4600).
    ps3_hle_register(kNidCriWait, "plain_b", plain_b);
    ctx = guest();
    EXPECT_EQ(call_err(kNidCriWait, ctx), "[FORCE-HLE] nid=0x5EF96465: bypassing libsre, using HLE\n");
    EXPECT_EQ(ctx.gpr[3], 0xBu);
    ctx = guest();
    // The event flag's address is taken from r4. The earlier call left r4 without it and went to
    // plain_b; with the address present the result is the module's 0x3D, although the NID is still
    // on the list.
    ctx.gpr[4] = 0x006B4600;
    EXPECT_EQ(call_err(kNidCriWait, ctx), "[FORCE-HLE] cri eventflag 0x006B4600 -> REAL libsre (stamps +0xC=0xFF)\n");
    EXPECT_EQ(ctx.gpr[3], 0x3Du);
}

} // namespace
