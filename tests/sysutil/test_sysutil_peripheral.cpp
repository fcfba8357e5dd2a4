// The system utilities' peripheral imports: the motion-controller adapters'
// register rules (floats from f1 upward, sign-extended results) and the tick
// checks of cellRtcTickAddWeeks, which answers as the clock library does.
#include "runtime/host/host_vm.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t kRtcInvalidPointer = 0xFFFFFFFF80010602ull;
constexpr uint64_t kRtcNullPointer = 0xFFFFFFFF80010002ull;

class SysutilPeripheral : public FirmwareImportsTest {};

TEST_F(SysutilPeripheral, AdaptersPassRegistersAsTheCallingConventionPlacesThem)
{
    // The integer argument is r3's low word, the floats f1 upward read as single
    // precision (1e39 is infinite as a float), the answer sign-extended.
    const struct {
        const char* import;
        uint64_t r3;
        std::vector<double> f;
        bool init;
        uint64_t answer;
    } cases[] = {
        {"cellGemPrepareCamera", 0xABCDEF0000000007ull, {0.3}, false, 0xFFFFFFFF80121803ull},
        {"cellGemForceRGB", 3, {0.25, 0.5, 1.1}, false, 0xFFFFFFFF80121803ull},
        {"cellGemPrepareCamera", 0xABCDEF0000000007ull, {0.3}, true, 6},
        {"cellGemForceRGB", 0xABCDEF0000000003ull, {0.25, 0.5, 1.1}, true, 1},
        {"cellGemForceRGB", 3, {0.25, 0.5, 1e39}, true, 0xFFFFFFFF80121804ull},
        {"cellGemForceRGB", 3, {1e39, 0.5, 0.25}, true, 0xFFFFFFFF80121804ull},
        {"cellGemForceRGB", 4, {0.25, 0.5, 1.1}, true, 0xFFFFFFFF80121804ull},
    };
    const uint32_t attr = 0x00A00100;
    poke_be32(attr + 4, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.import);
        if (c.init) {
            ppu_context init = PpuContextBuilder().r(3, attr).build();
            call("cellGemInit", &init);
        }
        PpuContextBuilder b;
        b.r(3, c.r3);
        for (size_t i = 0; i < c.f.size(); ++i)
            b.f(1 + static_cast<int>(i), c.f[i]);
        ppu_context ctx = b.build();
        call(c.import, &ctx);
        EXPECT_EQ(ctx.gpr[3], c.answer);
    }
}

// Ticks in touched memory: the weeks become signed 64-bit microseconds added to the source tick.
TEST_F(SysutilPeripheral, TickAddWeeksAddsMicroseconds)
{
    const uint32_t dst = 0x00A00000, src = 0x00A00008;
    const uint64_t start = 0x00DCBFFEFF2BC000ull;   // the Unix epoch's tick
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
        poke_be64(dst, 0);
        poke_be64(src, start);
        ppu_context ctx = PpuContextBuilder().r(3, 0xFFFFFFFF00000000ull | dst).r(4, src).r(5, c.r5).build();
        call("cellRtcTickAddWeeks", &ctx);
        EXPECT_EQ(ctx.gpr[3], 0u);
        EXPECT_EQ(peek_be64(dst), start + static_cast<uint64_t>(c.us)) << "r5 = 0x" << std::hex << c.r5;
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
        uint64_t refusal = kRtcInvalidPointer;
    } cases[] = {
        {"null destination", 0, good, false, kRtcNullPointer},
        {"destination past 0xFFFFFFF8", 0xFFFFFFF9u, good, false},
        {"destination at 0xFFFFFFF8", 0xFFFFFFF8u, good, true},
        {"null source", good, 0, false, kRtcNullPointer},
        {"untouched destination", untouched, good, false},
        {"untouched source", good, untouched, false},
        {"destination running into untouched memory", 0x6B1FFFFCu, good, false},
        {"read-only destination", read_only, good, false},
        {"read-only source", good, read_only, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = c.passes ? peek_be64(c.dst) : 0;
        poke_be64(good, 5);
        ppu_context ctx = PpuContextBuilder().r(3, c.dst).r(4, c.src).r(5, 1).build();
        call("cellRtcTickAddWeeks", &ctx);
        if (c.passes) {
            EXPECT_EQ(ctx.gpr[3], 0u);
            EXPECT_NE(peek_be64(c.dst), before) << "the sum is stored";
        } else {
            EXPECT_EQ(ctx.gpr[3], c.refusal);
            EXPECT_EQ(peek_be64(good), 5u) << "nothing stored for a refused tick";
        }
    }
    poke_be64(good, 5);
    EXPECT_EQ(peek_be32(good + 4), 5u);
}

} // namespace
