// The guest printf engine and its three imports: conversions of 32- and 64-bit
// slots, floats and guest strings, the conversion directives the engine rewrites or
// refuses, capacities, the per-conversion cap, the arguments beyond the
// registers and the guest ranges the imports refuse.
#include "runtime/lv2/sysprx/kq_format.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t TEXT = 0x10000;     // "abcdef"
constexpr uint32_t FORMAT = 0x20000;   // guest format strings
constexpr uint32_t DEST = 0x30000;     // guest destination
constexpr uint32_t STACK = 0x40000;    // the caller's r1
constexpr uint64_t EINVAL_R3 = static_cast<uint64_t>(lv2_error(LV2_EINVAL));

uint64_t dbl(double d)
{
    return std::bit_cast<uint64_t>(d);
}

class KqFormat : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        put(TEXT, "abcdef");
    }
    void TearDown() override
    {
        g_active_ctx = nullptr;
        GuestMemoryTest::TearDown();
    }

    static void put(uint32_t ea, const std::string& s) { poke_bytes(ea, s.c_str(), s.size() + 1); }
    static std::string at(uint32_t ea) { return reinterpret_cast<const char*>(vm_base + ea); }

    // kq_format over register slots only, into a host buffer of n bytes.
    static std::string format(const std::string& fmt, std::vector<uint64_t> slots, uint32_t n = 4096,
                              uint32_t* count = nullptr)
    {
        std::vector<char> out(n + 1, '#');
        kq_args args{slots.data(), static_cast<uint32_t>(slots.size()), 1, 0};
        const uint32_t c = kq_format(out.data(), n, fmt.c_str(), &args);
        if (count)
            *count = c;
        EXPECT_EQ(out[n], '#') << "wrote past the capacity";
        EXPECT_EQ(std::strlen(out.data()), c) << fmt;
        return std::string(out.data(), c);
    }
};

TEST_F(KqFormat, ConversionTable)
{
    const std::string zeros37(37, '0');
    const struct {
        std::string fmt;
        std::vector<uint64_t> slots;
        const char* text;
    } cases[] = {
        // integers: the low 32 bits unless "ll" or 'q'; a single 'l' is 32-bit too
        {"%d", {0xFFFFFFFFull}, "-1"},
        {"%d", {0x00000001FFFFFFFEull}, "-2"},
        {"%i", {0x80000000ull}, "-2147483648"},
        {"%lld", {~0ull}, "-1"},
        {"%qd", {~0ull}, "-1"},
        {"%u", {(1ull << 32) + 5}, "5"},
        {"%llx", {(1ull << 32) + 5}, "100000005"},
        {"%llu", {~0ull}, "18446744073709551615"},
        {"%ld", {0x00000001FFFFFFFFull}, "-1"},
        {"%lu", {~0ull}, "4294967295"},
        {"%lx", {0x123456789ABCDEF0ull}, "9abcdef0"},
        {"%jd|%zu|%td", {0xFFFFFFFFull, (1ull << 32) + 7, 0xFFFFFFFFull}, "-1|7|-1"},
        {"%hd|%hhu|%hx", {0x18000, 0x1FF, 0x12345}, "-32768|255|2345"},
        // flags, widths, precisions
        {"%5d|%-5d|%05d|%.3d", {42, 42, 42, 5}, "   42|42   |00042|005"},
        {"%+d|% d|%+d", {7, 7, 0xFFFFFFFF}, "+7| 7|-1"},
        {"%#x|%#o|%X|%08.3x", {255, 8, 0xABC, 0x1F}, "0xff|010|ABC|     01f"},
        {"%-+6d|", {3}, "+3    |"},
        // floats: the whole slot is a double; 'L' and 'l' are dropped
        {"%f", {dbl(1.5)}, "1.500000"},
        {"%.2f|%10.3e|%g|%G", {dbl(3.14159), dbl(12345.678), dbl(0.0001), dbl(1e-20)},
         "3.14| 1.235e+04|0.0001|1E-20"},
        {"%Lf|%lf|%E", {dbl(2.5), dbl(-0.25), dbl(100.0)}, "2.500000|-0.250000|1.000000E+02"},
        {"%a", {dbl(1.0)}, "0x1p+0"},
        // characters and pointers
        {"%c%c%3c", {'h', 0x100 + 'i', '!'}, "hi  !"},
        {"%p", {0x1234}, "0x00001234"},
        {"%20p|%-p", {0x1234, 0xFFFFFFFF0000ABCDull}, "0x00001234|0x0000ABCD"},
        // '%' conversions take no slot, whatever sits between
        {"%%|%d", {9}, "%|9"},
        {"%5%%d", {9}, "%9"},
        {"100%%", {}, "100%"},
        // a '*' width or precision takes its own slot (the low 32 bits as an int),
        // before the value's; a negative width left-justifies, a negative
        // precision is none, a huge one is capped like a written one
        {"%*d|%-*d|", {5, 42, 3, 7}, "   42|7  |"},
        {"%.*f|%8.*f", {1, dbl(1.5), 3, dbl(1.25)}, "1.5|   1.250"},
        {"%*.*x|%d", {(1ull << 32) + 6, 4, 0xAB, 9}, "  00ab|9"},
        {"[%*d]|[%0*d]", {0xFFFFFFFCull, 7, 0xFFFFFFFEull, 1}, "[7   ]|[1 ]"},
        {"%.*d|%.*f", {0xFFFFFFFFull, 12, 0xFFFFFFFFull, dbl(1.5)}, "12|1.500000"},
        {"%.*s|%s", {3, TEXT, TEXT}, "abc|abcdef"},
        {"[%*s]|[%-*.*s]", {8, TEXT, 5, 2, TEXT}, "[  abcdef]|[ab   ]"},
        {"%*n|%d", {3, TEXT, 5}, "|5"},
        {"%*%%d", {4}, "%4"},
        // refused: nothing printed, the slot still consumed
        {"%n|%d", {TEXT, 5}, "|5"},
        {"%hhn%lln%d", {TEXT, TEXT, 6}, "6"},
        {"%k%d", {1, 2}, "2"},
        {"%S%C%m%d", {TEXT, 'x', 0, 3}, "3"},
        {"%5-d|%1.2.3f|%l5d|%d", {1, dbl(1.0), 2, 4}, "|||4"},
        {"%1$d%d", {1, 8}, "d8"},
        // the 38th character of a long run is the conversion (refused here)
        {"%" + zeros37 + "5d|", {1}, "d|"},
        // a text ending in '%' or an unfinished conversion directive ends before it
        {"ab%", {}, "ab"},
        {"ab%-08.3", {1}, "ab"},
        {"ab%lld", {}, "ab0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.fmt, c.slots), c.text) << c.fmt;
}

TEST_F(KqFormat, GuestStrings)
{
    put(0xFFFFFFFC, "xyz");   // its terminator is the last byte of the space
    const struct {
        const char* fmt;
        uint64_t slot;
        const char* text;
    } cases[] = {
        {"%s", 0, "(null)"},
        {"[%8s]", 0, "[  (null)]"},
        {"%s", TEXT, "abcdef"},
        {"%.3s", TEXT, "abc"},
        {"[%-8s]", TEXT, "[abcdef  ]"},
        {"[%8s]", TEXT, "[  abcdef]"},
        {"[%8.2s]", TEXT, "[      ab]"},
        {"%.10s", TEXT, "abcdef"},
        {"%ls", TEXT, "abcdef"},
        {"%s", 0xFFFFFFFF00000000ull | TEXT, "abcdef"},
        {"%s", 0xFFFFFFFC, "xyz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.fmt, {c.slot}), c.text) << c.fmt;

    // A string that runs off the end of the space prints nothing.
    std::memset(vm_base + 0xFFFFFFF0, 'q', 16);
    EXPECT_EQ(format("[%s|%d]", {0xFFFFFFF0, 3}), "[|3]");
}

TEST_F(KqFormat, CapacityCutsAndAlwaysTerminates)
{
    const struct {
        const char* fmt;
        uint32_t n;
        const char* text;
    } cases[] = {
        {"abcdef", 4, "abc"},
        {"%d", 3, "12"},
        {"%d%s", 8, "12345ab"},
        {"abcdef", 2, "a"},
        {"abcdef", 1, ""},
        {"", 16, ""},
    };
    for (const auto& c : cases) {
        uint32_t count = 99;
        EXPECT_EQ(format(c.fmt, {12345, TEXT}, c.n, &count), c.text) << c.fmt << " n=" << c.n;
        EXPECT_EQ(count, std::strlen(c.text));
    }

    char out[4] = {'#', '#', '#', '#'};
    kq_args none{nullptr, 0, 1, 0};
    EXPECT_EQ(kq_format(out, 0, "abc", &none), 0u);
    EXPECT_EQ(out[0], '#') << "capacity 0 leaves the buffer alone";
    EXPECT_EQ(kq_format(out, 4, nullptr, &none), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST_F(KqFormat, OneConversionContributesAtMost1023Characters)
{
    const struct {
        const char* fmt;
        std::vector<uint64_t> slots;
        char first;
        char last;
    } cases[] = {
        {"%2000dX", {7}, ' ', ' '},
        {"%-2000dX", {7}, '7', ' '},
        {"%.2000dX", {7}, '0', '0'},
        {"%99999999999999999999999999999999999dX", {7}, ' ', ' '},   // not padded out on the host either
        {"%.5000fX", {dbl(7.0)}, '7', '0'},
        // the same from '*' slots, the most negative width included
        {"%*dX", {2000, 7}, ' ', ' '},
        {"%*dX", {0x80000000ull, 7}, '7', ' '},
        {"%.*dX", {0x7FFFFFFFull, 7}, '0', '0'},
    };
    for (const auto& c : cases) {
        const std::string s = format(c.fmt, c.slots);
        ASSERT_EQ(s.size(), 1024u) << c.fmt;
        EXPECT_EQ(s[0], c.first) << c.fmt;
        EXPECT_EQ(s[1022], c.last) << c.fmt;
        EXPECT_EQ(s[1023], 'X') << c.fmt;
    }
}

// Arguments after the registers come from the caller's parameter save area:
// argument k (r3 = 0) at r1 + 48 + 8k, big-endian.
TEST_F(KqFormat, SurplusArgumentsComeFromTheCallersSaveArea)
{
    auto put_arg = [](uint32_t sp, uint32_t k, uint64_t v) {
        const uint64_t be = __builtin_bswap64(v);
        std::memcpy(vm_base + sp + KQ_SAVE_AREA_OFFSET + 8 * k, &be, 8);
    };
    put(FORMAT, "%d %d %d %d %d %d %d");
    put_arg(STACK, 8, 0xFFFFFFFFFFFFFFF9ull);   // sprintf: r5..r10 are arguments 2..7

    // No calling context: the surplus slot reads 0.
    EXPECT_EQ(_sys_sprintf(DEST, FORMAT, 1, 2, 3, 4, 5, 6), 13u);
    EXPECT_EQ(at(DEST), "1 2 3 4 5 6 0");

    ppu_context ctx = PpuContextBuilder().stack(STACK).build();
    g_active_ctx = &ctx;
    put(FORMAT, "%d %d %d %d %d %d %lld");
    EXPECT_EQ(_sys_sprintf(DEST, FORMAT, 1, 2, 3, 4, 5, 6), 14u);
    EXPECT_EQ(at(DEST), "1 2 3 4 5 6 -7");

    // printf's registers are r4..r10; argument 8 onwards from the stack.
    put_arg(STACK, 9, 9);
    put(FORMAT, "%d%d%d%d%d%d%d%d%d\n");
    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [] { _sys_printf(FORMAT, 1, 2, 3, 4, 5, 6, 7); });
    EXPECT_EQ(t.out, "[PS3] 1234567-79\n");

    // snprintf's are r6..r10 (arguments 3..7).
    put_arg(STACK, 8, 8);
    put(FORMAT, "%d%d%d%d%d%d%d");
    EXPECT_EQ(_sys_snprintf(DEST, 64, FORMAT, 1, 2, 3, 4, 5), 7u);
    EXPECT_EQ(at(DEST), "1234589");

    // A save area past the end of the space reads 0.
    ctx.gpr[1] = 0xFFFFFFC0;
    put(FORMAT, "%d%d%d%d%d%d%d");
    EXPECT_EQ(_sys_sprintf(DEST, FORMAT, 1, 2, 3, 4, 5, 6), 7u);
    EXPECT_EQ(at(DEST), "1234560");
}

TEST_F(KqFormat, SnprintfCapacities)
{
    put(FORMAT, "abcdef");
    const struct {
        uint64_t capacity;
        const char* text;
    } cases[] = {
        {4, "abc"},
        {0, ""},                        // 0 counts as 1: the zero byte only
        {0xFFFFFFFF00000000ull, ""},    // the low 32 bits are the capacity
        {7, "abcdef"},
    };
    for (const auto& c : cases) {
        std::memset(vm_base + DEST, '#', 16);
        EXPECT_EQ(_sys_snprintf(DEST, c.capacity, FORMAT, 0, 0, 0, 0, 0), std::strlen(c.text)) << c.capacity;
        EXPECT_EQ(at(DEST), c.text);
        EXPECT_EQ(vm_base[DEST + std::strlen(c.text) + 1], '#') << "wrote past the terminator";
    }
}

TEST_F(KqFormat, ImportsRefuseRangesOutsideTheGuestSpaceAndNullDestinations)
{
    put(FORMAT, "abc%d");

    // A null destination writes nothing and answers 0.
    EXPECT_EQ(_sys_sprintf(0, FORMAT, 1, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(_sys_snprintf(0xFFFFFFFF00000000ull, 16, FORMAT, 1, 0, 0, 0, 0), 0u);
    EXPECT_EQ(vm_base[0], 0);

    // snprintf's capacity is the guest's: refused when it leaves the space.
    EXPECT_EQ(_sys_snprintf(0xFFFFFFF0, 0x11, FORMAT, 1, 0, 0, 0, 0), EINVAL_R3);
    EXPECT_EQ(vm_base[0xFFFFFFF0], 0);
    EXPECT_EQ(_sys_snprintf(0xFFFFFFF0, 0x10, FORMAT, 1, 0, 0, 0, 0), 4u);
    // sprintf's fixed capacity is cut at the end of the space.
    EXPECT_EQ(_sys_sprintf(0xFFFFFFFA, FORMAT, 12345, 0, 0, 0, 0, 0), 5u);
    EXPECT_EQ(at(0xFFFFFFFA), "abc12");

    std::memset(vm_base + 0xFFFFFFFC, 'f', 4);   // a format without a terminator in the space

    EXPECT_EQ(_sys_sprintf(DEST, 0xFFFFFFFC, 0, 0, 0, 0, 0, 0), EINVAL_R3);
    EXPECT_EQ(_sys_snprintf(DEST, 16, 0xFFFFFFFC, 0, 0, 0, 0, 0), EINVAL_R3);
    EXPECT_EQ(vm_base[DEST], 0);

    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [] {
        EXPECT_EQ(_sys_printf(0xFFFFFFFC, 0, 0, 0, 0, 0, 0, 0), EINVAL_R3);
        EXPECT_EQ(_sys_trap_process(0xFFFFFFFC, 0, 0, 0, 0, 0, 0, 0), EINVAL_R3);
    });
    EXPECT_EQ(t.out, "");
}

TEST_F(KqFormat, NullFormats)
{
    std::memset(vm_base + DEST, '#', 4);
    EXPECT_EQ(_sys_sprintf(DEST, 0, 1, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(vm_base[DEST], 0);
    EXPECT_EQ(vm_base[DEST + 1], '#');

    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [] {
        EXPECT_EQ(_sys_printf(0, 1, 2, 0, 0, 0, 0, 0), 0u);
    });
    EXPECT_EQ(t.out, "[PS3] ");
}

TEST_F(KqFormat, PrintfAndTrapWriteToStandardOutput)
{
    put(FORMAT, "n=%d s=%s f=%.1f\n");
    put(TEXT + 0x100, "boom\n");
    uint64_t count = 0;
    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [&] {
        count = _sys_printf(FORMAT, 0xFFFFFFFF, TEXT, dbl(2.25), 0, 0, 0, 0);
        EXPECT_EQ(_sys_trap_process(0, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(_sys_trap_process(TEXT + 0x100, 0, 0, 0, 0, 0, 0, 0), 0u);
    });
    EXPECT_EQ(t.out, "[PS3] n=-1 s=abcdef f=2.2\n[PS3] (trap)\n[PS3] boom\n");
    EXPECT_EQ(count, 20u);

    // The text is cut at 2047 characters.
    put(FORMAT, "%1000d%1000d%1000d");
    t = log_capture_run(LOG_CAPTURE_OUT, [&] { count = _sys_printf(FORMAT, 1, 2, 3, 0, 0, 0, 0); });
    EXPECT_EQ(count, 2047u);
    EXPECT_EQ(t.out.size(), 6u + 2047u);
}

} // namespace
