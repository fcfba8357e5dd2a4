// The peripheral imports: registration, the context adapters' register rules
// (floats from f1 upward, r8/r9 behind them, low 32 bits of addresses, sign- or
// zero-extended results) and the tick checks of cellRtcTickAddWeeks.
#include "runtime/host/host_vm.h"
#include "runtime/media/media_pending_probe.h"
#include "runtime/net/net_pending_probe.h"
#include "runtime/sysutil/sysutil_pending_probe.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kSp = 0x0FE80000;
// The whole of r3 is compared, and the refusals differ in their upper half: the clock one is
// sign-extended, the font one zero-extended.
constexpr uint64_t kRtcInvalidPointer = 0xFFFFFFFF80010602ull;
constexpr uint64_t kFontInvalidParameter = 0x0000000080540002ull;

class PeripheralImports : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        ps3_hle_reset_for_tests();
        hle_pending_reset_for_tests();
        ppu_hle_set_title_table(ppu_hle_generated_table);
        ppu_hle_init();
        ps3_register_peripheral_imports();
        // The records are globals, so an answer or count from an earlier test would carry over.
        // Zeroing also makes 0 the default answer, which the last test relies on.
        for (hle_pending_args* rec : {&g_media_pending_last, &g_sysutil_pending_last, &g_net_pending_last})
            *rec = {};
    }
    void TearDown() override
    {
        // The registrations and pending counts are global too and are reset so that they do not
        // reach the next test.
        ps3_hle_reset_for_tests();
        hle_pending_reset_for_tests();
        GuestMemoryTest::TearDown();
    }

    // Dispatches the import as a translated stub does; the stand-ins' log lines are kept out of the output.
    static void call(const char* import, ppu_context* ctx)
    {
        // Replaces whatever r1 held, so the tests here build contexts without a stack.
        ctx->gpr[1] = kSp;
        log_capture_run(LOG_CAPTURE_ERR, [&] { ps3_hle_call(ps3_compute_nid(import), ctx); });
    }

    // Stores in guest byte order, so 1000 ends in the bytes 03 E8. The memcpy permits addresses
    // that are not a multiple of eight.
    static void poke_be64(uint32_t ea, uint64_t v)
    {
        v = __builtin_bswap64(v);
        std::memcpy(vm_base + ea, &v, 8);
    }
};

struct adapter_case {
    const char* import;
    std::vector<std::pair<int, uint64_t>> gpr;
    std::vector<std::pair<int, double>> fpr;
    // Points at the global record of the library that serves the import; not owned.
    hle_pending_args* rec;
    const char* fn;
    std::vector<uint64_t> ints;
    std::vector<double> floats;
    // Signed 32-bit, so that r3 shows how it was widened: -5 becomes 0xFFFFFFFFFFFFFFFB.
    int32_t answer;
    uint64_t r3;   // after the call
};

TEST_F(PeripheralImports, AdaptersPassRegistersAsTheCallingConventionPlacesThem)
{
    // Registers hold doubles, but the arguments arrive in single precision. 0.3 is not equal to
    // 0.3f, so the expected values are rounded here; 0.25, 0.5 and -2.5 are exact in both and are
    // written directly.
    const float f03 = 0.3f, f11 = 1.1f, f123 = 12.3f, f456 = 45.6f;
    // Several registers carry bits above the low 32 to show that they are dropped:
    // 0xABCDEF0000000007 must arrive as 7. In the surface row r5 = 0xFFFFFFFF must arrive as -1 in
    // 64 bits, and the answer 7 must not reach r3.
    const adapter_case cases[] = {
        {"cellGemPrepareCamera", {{3, 0xABCDEF0000000007ull}}, {{1, 0.3}}, &g_sysutil_pending_last,
         "cellGemPrepareCamera", {7}, {f03}, -5, 0xFFFFFFFFFFFFFFFBull},
        {"cellGemForceRGB", {{3, 3}}, {{1, 0.25}, {2, 0.5}, {3, 1.1}}, &g_sysutil_pending_last, "cellGemForceRGB",
         {3}, {0.25, 0.5, f11}, static_cast<int32_t>(0x80121804u), 0xFFFFFFFF80121804ull},
        {"cellFontSetScalePixel", {{3, 0x0000000100020000ull}}, {{1, 12.3}, {2, 45.6}}, &g_media_pending_last,
         "cellFontSetScalePixel", {0x20000}, {f123, f456}, static_cast<int32_t>(0x80540002u),
         0xFFFFFFFF80540002ull},
        {"cellFontSetupRenderScalePixel", {{3, 0x20000}}, {{1, 12.3}, {2, 0.0}}, &g_media_pending_last,
         "cellFontSetupRenderScalePixel", {0x20000}, {f123, 0.0}, 0, 0},
        {"cellFontSetEffectWeight", {{3, 0x20000}}, {{1, 1.1}}, &g_media_pending_last, "cellFontSetEffectWeight",
         {0x20000}, {f11}, 0, 0},
        // x and y use up r6 and r7: the metrics and transfer addresses come from r8 and r9.
        {"cellFontRenderCharGlyphImage",
         {{3, 0x30000}, {4, 0x41}, {5, 0x31000}, {6, 0x66666666}, {7, 0x77777777}, {8, 0xFFFFFFFF00032000ull},
          {9, 0x33000}},
         {{1, 1.1}, {2, -2.5}}, &g_media_pending_last, "cellFontRenderCharGlyphImage",
         {0x30000, 0x41, 0x31000, 0x32000, 0x33000}, {f11, -2.5}, -1, ~0ull},
        {"cellFontCreateRenderer", {{3, 0xFFFFFFFF00040000ull}, {4, 0x41000}, {5, 0x42000}}, {},
         &g_media_pending_last, "cellFontCreateRenderer", {0x40000, 0x41000, 0x42000},
         {}, static_cast<int32_t>(0x80540023u), 0xFFFFFFFF80540023ull},
        {"inet_aton", {{3, 0x1234500050000ull}, {4, 0x50010}}, {}, &g_net_pending_last, "sys_net_bnet_inet_aton",
         {0x50000, 0x50010}, {}, 1, 1},
        // Returns nothing: r3 keeps the surface address, whole.
        {"cellFontRenderSurfaceInit",
         {{3, 0x0000000100060000ull}, {4, 0x61000}, {5, 0xFFFFFFFF}, {6, 4}, {7, 640}, {8, 480}}, {},
         &g_media_pending_last, "cellFontRenderSurfaceInit", {0x60000, 0x61000, ~0ull, 4, 640, 480}, {}, 7,
         0x0000000100060000ull},
    };
    for (const adapter_case& c : cases) {
        SCOPED_TRACE(c.import);
        PpuContextBuilder b;
        for (auto [n, v] : c.gpr)
            b.r(n, v);
        for (auto [n, v] : c.fpr)
            b.f(n, v);
        ppu_context ctx = b.build();
        c.rec->answer = c.answer;
        const uint32_t calls_before = c.rec->calls;
        call(c.import, &ctx);
        const hle_pending_args last = hle_pending_last(c.rec);
        // One more call proves that the record belongs to this row. Otherwise the comparisons
        // below would read what an earlier row left, so the test stops.
        ASSERT_EQ(last.calls, calls_before + 1);
        EXPECT_STREQ(last.fn, c.fn);
        for (size_t i = 0; i < c.ints.size(); ++i)
            EXPECT_EQ(last.i[i], c.ints[i]) << "integer argument " << i;
        // Exact comparison on purpose: a tolerance would hide a double passed on without rounding.
        for (size_t i = 0; i < c.floats.size(); ++i)
            EXPECT_EQ(last.f[i], c.floats[i]) << "float argument " << i << " (single precision)";
        EXPECT_EQ(ctx.gpr[3], c.r3);
        c.rec->answer = 0;
    }
}

TEST_F(PeripheralImports, RendererHandlesAreReadFromTheRecordAndResultsZeroExtended)
{
    // The record's first word is the handle; the adapters must load it and pass 2 on, not 0x70000.
    poke_be32(0x70000, 2);
    g_media_pending_last.answer = static_cast<int32_t>(0x80540022u);
    ppu_context destroy = PpuContextBuilder().r(3, 0xFFFFFFFF00070000ull).build();
    call("cellFontDestroyRenderer", &destroy);
    hle_pending_args last = hle_pending_last(&g_media_pending_last);
    EXPECT_STREQ(last.fn, "cellFontDestroyRenderer");
    EXPECT_EQ(last.i[0], 2u) << "the handle word, not the record's address";
    // The answer is negative as an int32_t, yet the upper half of r3 must be zero, unlike
    // cellFontCreateRenderer in the table above.
    EXPECT_EQ(destroy.gpr[3], 0x0000000080540022ull);

    g_media_pending_last.answer = static_cast<int32_t>(0x80540020u);
    // Only r4 names a renderer record here; r3 is passed on as the address it is.
    ppu_context bind = PpuContextBuilder().r(3, 0x71000).r(4, 0x70000).build();
    call("cellFontBindRenderer", &bind);
    // The earlier result is a copy, so it has to be fetched again after each call.
    last = hle_pending_last(&g_media_pending_last);
    EXPECT_STREQ(last.fn, "cellFontBindRenderer");
    EXPECT_EQ(last.i[0], 0x71000u);
    EXPECT_EQ(last.i[1], 2u);
    EXPECT_EQ(bind.gpr[3], 0x0000000080540020ull);

    // A null record is refused before any call.
    const uint32_t calls = g_media_pending_last.calls;
    ppu_context destroy_null = PpuContextBuilder().r(3, 0).build();
    call("cellFontDestroyRenderer", &destroy_null);
    ppu_context bind_null = PpuContextBuilder().r(3, 0x71000).r(4, 0).build();
    call("cellFontBindRenderer", &bind_null);
    // The record still holds the answer 0x80540020, so this different code must come from the
    // adapter itself.
    EXPECT_EQ(destroy_null.gpr[3], kFontInvalidParameter);
    EXPECT_EQ(bind_null.gpr[3], kFontInvalidParameter);
    EXPECT_EQ(g_media_pending_last.calls, calls);
}

// Ticks in touched memory: the weeks become signed 64-bit microseconds.
TEST_F(PeripheralImports, TickAddWeeksPassesMicroseconds)
{
    // Two adjacent eight-byte ticks. Both are written first because the import refuses memory that
    // was never touched.
    const uint32_t dst = 0x00A00000, src = 0x00A00008;
    poke_be64(dst, 0);
    poke_be64(src, 1000);
    // One week is 604800000000 microseconds, and the low half of r5 is a signed count. The last
    // row's product, about -1.3e21, does not fit in 64 bits, so the expected value is computed in
    // 128 bits and cut to the low 64.
    const struct {
        uint64_t r5;
        int64_t us;
    } cases[] = {
        {0x12345678FFFFFFFFull, -604800000000ll},   // -1 week, whatever the upper half holds
        {3, 3 * 604800000000ll},
        {0, 0},
        // The product wraps as the 64-bit multiply does (and must not be undefined on the host).
        {0x80000000u, static_cast<int64_t>(static_cast<unsigned __int128>(static_cast<__int128>(INT32_MIN) *
                                                                            604800000000ll))},
    };
    for (const auto& c : cases) {
        ppu_context ctx = PpuContextBuilder().r(3, 0xFFFFFFFF00000000ull | dst).r(4, src).r(5, c.r5).build();
        g_sysutil_pending_last.answer = static_cast<int32_t>(0x80010002u);
        call("cellRtcTickAddWeeks", &ctx);
        const hle_pending_args last = hle_pending_last(&g_sysutil_pending_last);
        // Weeks have no function of their own behind the import: the adapter multiplies and calls
        // the microsecond one.
        EXPECT_STREQ(last.fn, "cellRtcTickAddMicroseconds");
        EXPECT_EQ(last.i[0], dst);
        EXPECT_EQ(last.i[1], src);
        EXPECT_EQ(static_cast<int64_t>(last.i[2]), c.us) << "r5 = 0x" << std::hex << c.r5;
        EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFF80010002ull) << "the result, sign-extended";
    }
}

TEST_F(PeripheralImports, TickAddWeeksRefusesTicksOutsideCommittedAccessibleMemory)
{
    const uint32_t good = 0x00A00000;
    poke_be64(good, 5);
    poke_be64(0xFFFFFFF9u, 0);   // committed, but the address is past the last full tick
    poke_be64(0xFFFFFFF0u, 0);
    poke_be64(0x6B1FFFF0u, 0);   // touched up to a 2 MiB boundary (also with huge pages), nothing after it
    // Nothing in this test may write here, or the two rows that use it would no longer test
    // untouched memory.
    const uint32_t untouched = 0x6A340000;

    // A read-only page takes a source but not a destination.
    const uint32_t read_only = 0x6C000000;
    // The value is stored before the page becomes read-only; afterwards this write would fault.
    poke_be64(read_only, 7);
    ASSERT_TRUE(host_vm_protect(vm_base + read_only, host_vm_page_size(), HOST_VM_READ));
    // The destructor makes the page writable again on each way out of the test, so that later
    // writes to it do not fault.
    struct restore_page {
        uint8_t* p;
        ~restore_page() { host_vm_protect(p, host_vm_page_size(), HOST_VM_READWRITE); }
    } restore{vm_base + read_only};

    // 0xFFFFFFF8 is the last address whose eight bytes still end at 4 GiB. At 0x6B1FFFFC the first
    // four bytes are touched and the other four start at 0x6B200000, so checking only the start of
    // a tick would let it through.
    const struct {
        const char* what;
        uint32_t dst, src;
        bool passes;
    } cases[] = {
        {"null destination", 0, good, false},
        {"destination past 0xFFFFFFF8", 0xFFFFFFF9u, good, false},
        {"destination at 0xFFFFFFF8", 0xFFFFFFF8u, good, true},
        {"null source", good, 0, false},
        {"untouched destination", untouched, good, false},
        {"untouched source", good, untouched, false},
        {"destination running into untouched memory", 0x6B1FFFFCu, good, false},
        {"read-only destination", read_only, good, false},
        {"read-only source", good, read_only, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t calls = g_sysutil_pending_last.calls;
        // One week is a harmless count, so only the two addresses decide the outcome.
        ppu_context ctx = PpuContextBuilder().r(3, c.dst).r(4, c.src).r(5, 1).build();
        call("cellRtcTickAddWeeks", &ctx);
        if (c.passes) {
            EXPECT_EQ(g_sysutil_pending_last.calls, calls + 1);
            EXPECT_EQ(ctx.gpr[3], 0u);
        } else {
            EXPECT_EQ(g_sysutil_pending_last.calls, calls) << "no call for a refused tick";
            EXPECT_EQ(ctx.gpr[3], kRtcInvalidPointer);
        }
    }
    // The low word of the big-endian tick is still 5, so no call stored anything there, although
    // it was the destination in several rows.
    EXPECT_EQ(peek_be32(good + 4), 5u);
}

} // namespace
