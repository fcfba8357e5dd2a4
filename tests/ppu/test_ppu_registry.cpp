// The function registry: insert and replace, linear probing with wrap-around,
// the full table, the start-up registration with its memmove override, the host
// memmove itself, the one host-to-guest map and its naming of host return
// addresses, and the snapshot.
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Registers host functions under guest addresses and reads them back by guest address, by host
// address and as a snapshot. Registering or replacing an entry raises a generation counter, and
// the host-to-guest map counts as current only for the generation it was built from, so several
// tests alternate registrations and lookups on purpose. The memmove tests leave the table aside
// and call the native routine directly, with destination, source and length in r3, r4 and r5.
void fn_a(ppu_context* ctx)
{
    ctx->gpr[3] = 0xA;
}

// Stores a different value from fn_a, so the two bodies are not identical and cannot be folded
// into one address, which the host address tests depend on.
void fn_b(ppu_context* ctx)
{
    ctx->gpr[3] = 0xB;
}

// Tests expect exact function counts, so the base fixture has to leave the registry empty before
// each one.
class Registry : public RuntimeTest {};

TEST_F(Registry, RegisteringAnAddressTwiceReplacesItBumpsTheGenerationAndCountsOnce)
{
    // Later checks are relative to this value, as the counter need not start at zero.
    const uint32_t gen = g_fn_gen.load();
    ppu_register_function(0x00010200, fn_a);
    EXPECT_EQ(ppu_function_count(), 1u);
    EXPECT_EQ(g_fn_gen.load(), gen + 1);
    EXPECT_EQ(ppu_lookup_function(0x00010200), fn_a);

    ppu_register_function(0x00010200, fn_b);
    EXPECT_EQ(ppu_function_count(), 1u);
    EXPECT_EQ(g_fn_gen.load(), gen + 2);
    EXPECT_EQ(ppu_lookup_function(0x00010200), fn_b);

    ppu_register_function(0x00010204, nullptr);   // null marks empty slots: ignored
    EXPECT_EQ(ppu_function_count(), 1u);
    EXPECT_EQ(g_fn_gen.load(), gen + 2);
    EXPECT_EQ(ppu_lookup_function(0x00010204), nullptr);
}

TEST_F(Registry, CollidingAddressesProbeOnAndWrapPastTheLastSlot)
{
    // Addresses 2^18 apart share a slot; start at the address that hashes to the
    // last slot so that the second one wraps to slot 0.
    uint32_t last = 0;
    // The search ends below 2^18, because those addresses cover every slot exactly once.
    while (ppu_fn_slot(last) != PPU_FN_HASH_MASK)
        ++last;
    const uint32_t a = last, b = last + PPU_FN_HASH_SLOTS, c = last + 2 * PPU_FN_HASH_SLOTS;
    ppu_register_function(a, fn_a);
    ppu_register_function(b, fn_b);
    // a took the last slot, so the probe for b moved on from there to slot 0.
    EXPECT_EQ(g_addr[0].load(), b);
    EXPECT_EQ(ppu_lookup_function(a), fn_a);
    EXPECT_EQ(ppu_lookup_function(b), fn_b);
    // c starts at the same slot, passes a and b without a match and stops at the empty slot 1. A
    // lookup that trusted the slot alone would return fn_a.
    EXPECT_EQ(ppu_lookup_function(c), nullptr);
    EXPECT_EQ(ppu_function_count(), 2u);
}

TEST_F(Registry, FullTableDropsNewAddressesWithFourReportsAndStillReplaces)
{
    // Addresses 0 .. 2^18-1 map one to one onto the slots (the multiplier is odd).
    for (uint32_t a = 0; a < PPU_FN_HASH_SLOTS; ++a)
        ppu_register_function(a, fn_a);
    ASSERT_EQ(ppu_function_count(), PPU_FN_HASH_SLOTS);

    const uint32_t gen = g_fn_gen.load();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] {
        for (uint32_t i = 0; i < 6; ++i)
            ppu_register_function(PPU_FN_HASH_SLOTS + i, fn_b);
    });
    EXPECT_EQ(kit_count_of(log.err, "[ppu] function table full"), 4u) << log.err;
    // 262144 is 2^18, or 0x40000 in hex, which is also the first address that finds no room.
    EXPECT_NE(log.err.find("[ppu] function table full (262144/262144) -- raise PPU_HASH_BITS; 0x00040000 dropped\n"),
              std::string::npos)
        << log.err;
    EXPECT_EQ(g_fn_gen.load(), gen);
    EXPECT_EQ(ppu_function_count(), PPU_FN_HASH_SLOTS);
    // A full table has no empty slot to end the probe, so the lookup must give up by itself after
    // going round.
    EXPECT_EQ(ppu_lookup_function(PPU_FN_HASH_SLOTS), nullptr);

    // 0x1234 is already in the table from the filling loop, so replacing it needs no free slot.
    ppu_register_function(0x1234, fn_b);
    EXPECT_EQ(ppu_lookup_function(0x1234), fn_b);
    EXPECT_EQ(g_fn_gen.load(), gen + 1);
}

TEST_F(Registry, StartUpRegistrationTakesTheTableAndTheMemmoveOverrideOnlyWhenAsked)
{
    for (bool memfix : {false, true}) {
        SCOPED_TRACE(memfix);
        EnvGuard env;
        if (memfix)
            env.set("ZARN_MEMFIX", "1");
        else
            env.unset("ZARN_MEMFIX");
        ppu_registry_reset_for_tests();   // the registry decides the switch again
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] { ppu_recomp_register(function_table, function_table_count); });

        for (uint32_t i = 0; i < function_table_count; ++i)
            EXPECT_EQ(ppu_lookup_function(function_table[i].addr), function_table[i].fn) << function_table[i].name;
        // The override adds one to the count because function_table has no entry at 0x0036FA74;
        // without the switch, a lookup there gives null.
        EXPECT_EQ(ppu_function_count(), function_table_count + (memfix ? 1 : 0));
        EXPECT_EQ(ppu_lookup_function(0x0036FA74), memfix ? zarn_memmove_0036FA74 : nullptr);
        EXPECT_EQ(log.err.find("[ppu] ZARN_MEMFIX: overrode func_0036FA74 with native memmove\n") != std::string::npos,
                  memfix)
            << log.err;
    }
}

TEST_F(Registry, SnapshotCopiesUpToItsCapacityAndCountsEverything)
{
    ppu_register_function(0x10000, fn_a);
    ppu_register_function(0x20000, fn_b);
    ppu_register_function(0x30000, fn_a);
    // A null buffer with capacity 0 just asks for the count.
    EXPECT_EQ(ppu_registry_snapshot(nullptr, 0), 3u);

    ppu_host_guest_pair pairs[2] = {};
    // The result is the total, 3, and not the 2 pairs written, so a caller must not use it
    // unclamped as the length of its buffer.
    EXPECT_EQ(ppu_registry_snapshot(pairs, 2), 3u);
    // Which two of the three arrive is left open; each must agree with the forward lookup, and a
    // pair left unwritten would show as host 0.
    for (const ppu_host_guest_pair& p : pairs) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ppu_lookup_function(p.guest)), p.host);
        EXPECT_NE(p.host, 0u);
    }
}

TEST_F(Registry, HostAddressesAreNamedAfterTheFunctionStartingAtOrBelowThem)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(fn_a);
    const uintptr_t b = reinterpret_cast<uintptr_t>(fn_b);
    // The linker decides which function lies lower, so the expected guest addresses are derived
    // from the actual order.
    const uintptr_t lo = std::min(a, b), hi = std::max(a, b);
    const uint32_t lo_guest = lo == a ? 0x10000 : 0x20000;
    const uint32_t hi_guest = lo == a ? 0x20000 : 0x10000;
    // Recognisable values show that a failed lookup does not write to its output.
    ppu_host_function fn{1, 2, 3};
    EXPECT_FALSE(ppu_registry_function_at_host(hi, &fn)) << "nothing registered";
    EXPECT_EQ(fn.host, 1u) << "untouched";
    EXPECT_EQ(ppu_prof_resolve_host(hi), 0u);

    ppu_register_function(0x10000, fn_a);
    ppu_register_function(0x30000, fn_a);   // the same host function again: named after 0x10000
    EXPECT_EQ(ppu_prof_resolve_host(a + 1), 0x10000u);
    // The lookup just above has already built a map, so this registration must make that map stale
    // for fn_b to be found.
    ppu_register_function(0x20000, fn_b);   // the map follows the registry
    EXPECT_EQ(ppu_prof_resolve_host(b + 1), 0x20000u);

    // An entry reaches up to the start of the next registered host function, and next is 0 for the
    // highest one. That one has no upper end, so even hi + 0x100000 is named after it.
    const struct {
        uintptr_t host;
        bool found;
        ppu_host_function fn;
    } cases[] = {
        {lo - 1, false, {}},
        {lo, true, {lo, lo_guest, hi}},
        {hi - 1, true, {lo, lo_guest, hi}},
        {hi, true, {hi, hi_guest, 0}},
        {hi + 0x100000, true, {hi, hi_guest, 0}},
    };
    for (const auto& c : cases) {
        ppu_host_function got{};
        ASSERT_EQ(ppu_registry_function_at_host(c.host, &got), c.found) << std::hex << c.host;
        if (!c.found)
            continue;
        EXPECT_EQ(got.host, c.fn.host);
        EXPECT_EQ(got.guest, c.fn.guest);
        EXPECT_EQ(got.next, c.fn.next);
        EXPECT_EQ(ppu_prof_resolve_host(c.host), c.fn.guest);
    }
    // The loop has just resolved hi, so a remembered answer would show up here as a nonzero guest
    // address.
    ppu_registry_reset_for_tests();
    EXPECT_EQ(ppu_prof_resolve_host(hi), 0u) << "a memo never outlives the registry it came from";
}

// The lookup of fault handlers gives the map's answers on both its roads: off
// the registry hash while no current map is published, and off the map.
TEST_F(Registry, TheLockFreeLookupAnswersAsTheMapDoesWithAndWithoutAPublishedMap)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(fn_a);
    const uintptr_t b = reinterpret_cast<uintptr_t>(fn_b);
    const uintptr_t lo = std::min(a, b), hi = std::max(a, b);
    ppu_host_function fn{1, 2, 3};
    EXPECT_FALSE(ppu_registry_function_at_host_async(hi, &fn)) << "nothing registered";
    EXPECT_EQ(fn.host, 1u) << "untouched";

    // The higher guest address goes in first, so a rule of first registered wins would give
    // 0x30000 and fail.
    ppu_register_function(0x30000, fn_a);
    ppu_register_function(0x10000, fn_a);   // the same host function: named after the lowest
    ppu_register_function(0x20000, fn_b);
    const uintptr_t hosts[] = {lo - 1, lo, lo + 1, hi - 1, hi, hi + 0x100000};
    struct answer {
        bool found;
        ppu_host_function fn;
    };
    // The order of the three passes matters: the locked lookup publishes the map, so running it
    // first would send both lock-free passes down the map road and leave the hash road untested.
    std::vector<answer> from_hash, from_map, locked;
    for (uintptr_t h : hosts) {
        answer x{};
        x.found = ppu_registry_function_at_host_async(h, &x.fn);   // no map of this generation yet
        from_hash.push_back(x);
    }
    for (uintptr_t h : hosts) {
        answer x{};
        x.found = ppu_registry_function_at_host(h, &x.fn);   // publishes the map
        locked.push_back(x);
    }
    for (uintptr_t h : hosts) {
        answer x{};
        x.found = ppu_registry_function_at_host_async(h, &x.fn);
        from_map.push_back(x);
    }
    for (size_t i = 0; i < std::size(hosts); ++i) {
        // Only hosts[0], at lo - 1, lies below both functions.
        EXPECT_EQ(locked[i].found, i != 0) << i;
        for (const std::vector<answer>* road : {&from_hash, &from_map}) {
            const answer& x = (*road)[i];
            ASSERT_EQ(x.found, locked[i].found) << i << (road == &from_hash ? " hash" : " map");
            if (!x.found)
                continue;
            EXPECT_EQ(x.fn.host, locked[i].fn.host) << i;
            EXPECT_EQ(x.fn.guest, locked[i].fn.guest) << i;
            EXPECT_EQ(x.fn.next, locked[i].fn.next) << i;
        }
    }
    EXPECT_EQ(locked[1].fn.guest, lo == a ? 0x10000u : 0x20000u);

    ppu_registry_reset_for_tests();
    EXPECT_FALSE(ppu_registry_function_at_host_async(hi, &fn)) << "the published map went with the registry";
}

// The guest caller seen from inside a registered host function.
char s_caller[64];

// Inlining would leave no return address inside this function, and the name is found from the host
// stack, so it has to stay a call of its own.
__attribute__((noinline)) void names_its_caller(ppu_context* ctx)
{
    ppu_guest_caller(s_caller, sizeof s_caller);
    ctx->gpr[3] = 1;   // keeps the call above from being a tail call
}

TEST_F(Registry, GuestCallerNamesTheRegisteredFunctionOnTheHostStack)
{
    ppu_context ctx = PpuContextBuilder().build();
    names_its_caller(&ctx);
    EXPECT_STREQ(s_caller, "?");   // nothing registered

    ppu_register_function(0x00010400, names_its_caller);
    names_its_caller(&ctx);
    const std::string named = s_caller;
    ASSERT_EQ(named.rfind("func_00010400+0x", 0), 0u) << named;
    // The prefix func_00010400+0x is 16 characters long, so parsing starts at the hex digits of
    // the offset.
    const unsigned long off = std::strtoul(named.c_str() + 16, nullptr, 16);
    // A return address lies after the call instruction, so the offset cannot be 0.
    EXPECT_GT(off, 0u);
    EXPECT_LT(off, 0x20000u);

    char tiny[8];
    ppu_guest_caller(tiny, sizeof tiny);   // cut, still terminated
    EXPECT_LT(std::strlen(tiny), sizeof tiny);
}

TEST_F(Registry, UnliftedStubReportsItsFirstTwentyCalls)
{
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] {
        for (int i = 0; i < 25; ++i)
            ppu_unlifted_stub(0x00ABCDE0);
    });
    // Of the 25 calls the last five are silent, and each one returns to its caller.
    EXPECT_EQ(kit_count_of(log.err, "[ppu] call to unlifted function 0x00ABCDE0\n"), 20u);
}

class RegistryMemmove : public GuestMemoryTest {};

TEST_F(RegistryMemmove, CopiesOverlappingRangesLikeMemmoveAndKeepsR3)
{
    struct copy_case {
        uint32_t dst, src, n;
    };
    const uint32_t base = 0x10010000;
    // The cases are a destination inside the source range, where a plain forward copy would
    // overwrite bytes not yet read, a destination below an overlapping source, separate ranges,
    // and a length of zero.
    for (const copy_case& c : {copy_case{base + 3, base, 40}, copy_case{base, base + 5, 40},
                               copy_case{base + 100, base, 64}, copy_case{base + 7, base, 0}}) {
        SCOPED_TRACE(c.dst - base);
        std::vector<uint8_t> expect(256);
        // 7 is odd, so all 256 byte values differ and a misplaced byte shows up.
        for (uint32_t i = 0; i < 256; ++i)
            expect[i] = static_cast<uint8_t>(i * 7 + 1);
        // Guest memory must receive the pattern before expect is moved, or the routine would start
        // from the finished result.
        poke_bytes(base, expect.data(), expect.size());
        std::memmove(&expect[c.dst - base], &expect[c.src - base], c.n);

        // The upper half of r3 is set to show that only the low 32 bits serve as the address,
        // while the full 64-bit value must survive the call.
        ppu_context ctx = PpuContextBuilder().r(3, 0xFFFFFFFF00000000ull | c.dst).r(4, c.src).r(5, c.n).build();
        zarn_memmove_0036FA74(&ctx);
        EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFF00000000ull | c.dst);
        // Comparing all 256 bytes also catches writes outside the destination range.
        EXPECT_EQ(std::memcmp(vm_base + base, expect.data(), expect.size()), 0);
    }
}

TEST_F(RegistryMemmove, ReportsACopyOverTheWatchedWordWithTheSourceWordThatLandsThere)
{
    // The watched word 0x400240A8 is 0xA8 past the destination, so its new value comes from
    // 0x40030000 + 0xA8.
    poke_be32(0x400300A8, 0xCAFEF00D);
    ppu_context ctx = PpuContextBuilder().r(3, 0x40024000).r(4, 0x40030000).r(5, 0x100).build();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&ctx] {
        zarn_memmove_0036FA74(&ctx);
        ctx.gpr[5] = 0xA8;   // ends at the word: not covered
        zarn_memmove_0036FA74(&ctx);
    });
    // The whole log is compared, so the second, shorter copy must print nothing.
    EXPECT_EQ(log.err,
              "[memfix] copy dst=0x40024000 src=0x40030000 n=0x100 -> 0x400240A8 gets src[0x400300A8]=0xCAFEF00D\n");
    EXPECT_EQ(peek_be32(0x400240A8), 0xCAFEF00Du);
}

} // namespace
