// The system utilities' peripheral imports: the motion-controller adapters'
// register rules (floats from f1 upward, sign-extended results) and the tick
// checks of cellRtcTickAddWeeks.
#include "runtime/host/host_vm.h"
#include "runtime/sysutil/sysutil_pending_probe.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kRtcInvalidPointer = 0xFFFFFFFF80010602ull;

class SysutilPeripheral : public FirmwareImportsTest {};   // the runtime reset empties the stand-in records

TEST_F(SysutilPeripheral, AdaptersPassRegistersAsTheCallingConventionPlacesThem)
{
    const float f03 = 0.3f, f11 = 1.1f;
    kit_check_adapter_cases({
        {"cellGemPrepareCamera", {{3, 0xABCDEF0000000007ull}}, {{1, 0.3}}, &g_sysutil_pending_last,
         "cellGemPrepareCamera", {7}, {f03}, -5, 0xFFFFFFFFFFFFFFFBull},
        {"cellGemForceRGB", {{3, 3}}, {{1, 0.25}, {2, 0.5}, {3, 1.1}}, &g_sysutil_pending_last, "cellGemForceRGB",
         {3}, {0.25, 0.5, f11}, static_cast<int32_t>(0x80121804u), 0xFFFFFFFF80121804ull},
    });
}

// Ticks in touched memory: the weeks become signed 64-bit microseconds.
TEST_F(SysutilPeripheral, TickAddWeeksPassesMicroseconds)
{
    const uint32_t dst = 0x00A00000, src = 0x00A00008;
    poke_be64(dst, 0);
    poke_be64(src, 1000);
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
        EXPECT_STREQ(last.fn, "cellRtcTickAddMicroseconds");
        EXPECT_EQ(last.i[0], dst);
        EXPECT_EQ(last.i[1], src);
        EXPECT_EQ(static_cast<int64_t>(last.i[2]), c.us) << "r5 = 0x" << std::hex << c.r5;
        EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFF80010002ull) << "the result, sign-extended";
    }
}

TEST_F(SysutilPeripheral, TickAddWeeksRefusesTicksOutsideCommittedAccessibleMemory)
{
    const uint32_t good = 0x00A00000;
    poke_be64(good, 5);
    poke_be64(0xFFFFFFF9u, 0);   // committed, but the address is past the last full tick
    poke_be64(0xFFFFFFF0u, 0);
    poke_be64(0x6B1FFFF0u, 0);   // touched up to a 2 MiB boundary (also with huge pages), nothing after it
    const uint32_t untouched = 0x6A340000;

    // A read-only page takes a source but not a destination.
    const uint32_t read_only = 0x6C000000;
    poke_be64(read_only, 7);
    ASSERT_TRUE(host_vm_protect(vm_base + read_only, host_vm_page_size(), HOST_VM_READ));
    struct restore_page {
        uint8_t* p;
        ~restore_page() { host_vm_protect(p, host_vm_page_size(), HOST_VM_READWRITE); }
    } restore{vm_base + read_only};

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
    EXPECT_EQ(peek_be32(good + 4), 5u);
}

} // namespace
