// The guest C library's string and memory routines (their null rules, their
// results and the ranges they refuse at the end of the guest space), character
// case, the process queries, random numbers and the module-loader stubs.
#include "runtime/lv2/sysprx/sys_libc.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A and B share "hel" and first differ at index 3, where 'l' is less than 'p'. Comparisons of 3
// bytes are therefore equal, and those of 4 or more put A first.
constexpr uint32_t A = 0x10000;   // "hello"
constexpr uint32_t B = 0x20000;   // "help"
constexpr uint32_t D = 0x30000;   // destination
// The four characters fill 0xFFFFFFFC to 0xFFFFFFFF, so a scan for the terminator runs off the
// guest space.
constexpr uint32_t E = 0xFFFFFFFC;   // "abcd" up to the last byte, no terminator
constexpr uint32_t F = 0xFFFFFFFD;   // three bytes left
// Used alone it is a null address or a zero length, because its low half is 0; combined with an
// address or a length it must change nothing.
constexpr uint64_t HIGH = 0xFFFFFFFF00000000ull;   // high halves the routines must ignore

// Widens a 32-bit result to the form r3 carries: 0xFFFFFFFF becomes 0xFFFFFFFFFFFFFFFF.
uint64_t sext(uint32_t code)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(code)));
}

using libc_fn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// The routines share one signature of eight register arguments. The tests need at most the first
// three, and the rest are passed as zero.
uint64_t call(libc_fn fn, uint64_t r3, uint64_t r4 = 0, uint64_t r5 = 0)
{
    return fn(r3, r4, r5, 0, 0, 0, 0, 0);
}

// Takes the signed 32-bit view of a result, for comparisons where only the sign matters.
int32_t low(uint64_t r3)
{
    return static_cast<int32_t>(r3);
}

class SysLibc : public GuestMemoryTest {
protected:
    // "abcd" is copied without its NUL, unlike the strings written by put(), because there is no
    // room for one.
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        put(A, "hello");
        put(B, "help");
        std::memcpy(vm_base + E, "abcd", 4);
    }
    void TearDown() override
    {
        // The random source outlives a test, so a fake one must not carry over into the next.
        sys_libc_set_random_source(nullptr);
        GuestMemoryTest::TearDown();
    }
    static void put(uint32_t ea, const std::string& s) { poke_bytes(ea, s.c_str(), s.size() + 1); }
    // Reads up to the first NUL, so the bytes at ea must be terminated.
    static std::string at(uint32_t ea) { return reinterpret_cast<const char*>(vm_base + ea); }
    static bool zero(uint32_t ea, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (vm_base[ea + i])
                return false;
        return true;
    }
};

// The answer to a null operand differs by routine. strcpy, strncat, memset and memcpy return r3 as
// it came in, high half included; strncpy and strcat return an error code; strcmp and strncmp
// return -1; strlen and memcmp return 0. HIGH counts as null because only the low 32 bits form the
// address.
TEST_F(SysLibc, NullAddressRules)
{
    const struct {
        const char* name;
        libc_fn fn;
        uint64_t r3, r4, r5;
        uint64_t result;
    } cases[] = {
        {"strlen", _sys_strlen, HIGH, 0, 0, 0},
        {"strcpy dst", _sys_strcpy, HIGH, B, 0, HIGH},
        {"strcpy src", _sys_strcpy, D, 0, 0, D},
        {"strncpy dst", _sys_strncpy, 0, B, 4, sext(SYS_LIBC_ENULL)},
        {"strncpy src", _sys_strncpy, D, HIGH, 4, sext(SYS_LIBC_ENULL)},
        {"strcat dst", _sys_strcat, 0, B, 0, sext(SYS_LIBC_ENULL)},
        {"strcat src", _sys_strcat, D, 0, 0, sext(SYS_LIBC_ENULL)},
        {"strncat dst", _sys_strncat, HIGH, B, 4, HIGH},
        {"strncat src", _sys_strncat, D, 0, 4, D},
        {"strcmp a", _sys_strcmp, 0, B, 0, sext(0xFFFFFFFF)},
        {"strcmp b", _sys_strcmp, A, 0, 0, sext(0xFFFFFFFF)},
        {"strncmp", _sys_strncmp, A, HIGH, 3, sext(0xFFFFFFFF)},
        {"memset", _sys_memset, HIGH, 'x', 4, HIGH},
        {"memcpy dst", _sys_memcpy, 0, B, 4, 0},
        {"memcpy src", _sys_memcpy, D, 0, 4, D},
        {"memcmp a", _sys_memcmp, 0, B, 4, 0},
        {"memcmp b", _sys_memcmp, A, 0, 4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.fn, c.r3, c.r4, c.r5), c.result) << c.name;
        // A write through a null destination would land at guest address 0, and one from a null
        // source would land at D. Both areas start out zero, and no row may change them.
        EXPECT_TRUE(zero(0, 16) && zero(D, 16)) << c.name << " wrote through a null operand";
    }
}

TEST_F(SysLibc, StringRoutines)
{
    EXPECT_EQ(call(_sys_strlen, HIGH | A), 5u);

    // The returned destination keeps the caller's high half, although the copy itself ignores it.
    EXPECT_EQ(call(_sys_strcpy, HIGH | D, A), HIGH | D);
    EXPECT_EQ(at(D), "hello");

    // strncpy pads with zeros to n and leaves the bytes after n alone; a
    // source of n or more characters gets no terminator.
    std::memset(vm_base + D, '#', 16);
    EXPECT_EQ(call(_sys_strncpy, D, A, 8), 0u);
    // Five characters and three zeros make up n = 8, and the ninth byte is still the filler.
    EXPECT_EQ(std::memcmp(vm_base + D, "hello\0\0\0#", 9), 0);
    std::memset(vm_base + D, '#', 16);
    EXPECT_EQ(call(_sys_strncpy, D, A, HIGH | 3), 0u);
    EXPECT_EQ(std::memcmp(vm_base + D, "hel#", 4), 0);

    // strcat returns 0 where strncat returns its destination. D is set afresh before each call,
    // since the strncpy above left it unterminated and strcat would append to its own earlier
    // result.
    put(D, "ab");
    EXPECT_EQ(call(_sys_strcat, D, A), 0u);
    EXPECT_EQ(at(D), "abhello");
    put(D, "ab");
    EXPECT_EQ(call(_sys_strncat, D, A, 3), D);
    EXPECT_EQ(at(D), "abhel");

    EXPECT_LT(low(call(_sys_strcmp, A, B)), 0);
    EXPECT_GT(low(call(_sys_strcmp, B, A)), 0);
    EXPECT_EQ(call(_sys_strcmp, A, A), 0u);
    // Three characters stop before the difference at index 3; four include it.
    EXPECT_EQ(call(_sys_strncmp, A, B, 3), 0u);
    EXPECT_LT(low(call(_sys_strncmp, A, B, 4)), 0);
    EXPECT_EQ(call(_sys_strncmp, A, B, HIGH), 0u) << "the length is the low 32 bits";
    // Negative results reach r3 sign-extended.
    EXPECT_EQ(call(_sys_strcmp, A, B) >> 32, 0xFFFFFFFFu);
}

TEST_F(SysLibc, MemoryRoutines)
{
    // Only the low byte of the fill value counts, so 0x1AB writes 0xAB. The fifth byte must stay
    // zero, which shows that the length was taken as 4.
    EXPECT_EQ(call(_sys_memset, D, 0x1AB, HIGH | 4), D);
    EXPECT_EQ(std::memcmp(vm_base + D, "\xAB\xAB\xAB\xAB\0", 5), 0);

    put(D, "abcd");
    // A plain forward byte copy would smear the first letter and give "aaaaa". The copy also
    // replaces the old NUL at D + 4, so the text now ends at the untouched zero byte in D + 5.
    EXPECT_EQ(call(_sys_memcpy, D + 1, D, 4), D + 1) << "overlapping copies move";
    EXPECT_EQ(at(D), "aabcd");

    EXPECT_EQ(call(_sys_memcmp, A, B, 3), 0u);
    EXPECT_LT(low(call(_sys_memcmp, A, B, 4)), 0);
    EXPECT_EQ(call(_sys_memcmp, A, B, 0), 0u);
}

// A range may end exactly at the last byte of the 32-bit space, but not beyond it. From
// 0xFFFFFFF0, 0x10 bytes fit and 0x11 do not. For strings the limit counts only if it is reached:
// "abcd" against "hello" is decided at the first character, while "abcd" against itself runs off
// the end.
TEST_F(SysLibc, RangesLeavingTheGuestSpaceAreRefused)
{
    const uint64_t einval = sext(LV2_EINVAL);
    // The rows share D, so their order matters. The strncpy cut at 4 leaves "abcd" there, and the
    // strncat cut at 2 then appends "ab". The refused rows in between must add nothing, or the
    // final check of D fails.
    const struct {
        const char* name;
        libc_fn fn;
        uint64_t r3, r4, r5;
        uint64_t result;
    } cases[] = {
        {"strlen unterminated", _sys_strlen, E, 0, 0, einval},
        {"strcpy from unterminated", _sys_strcpy, D, E, 0, einval},
        {"strcpy into the last bytes", _sys_strcpy, F, A, 0, einval},
        {"strncpy n past the end", _sys_strncpy, F, A, 8, einval},
        {"strncpy source runs off", _sys_strncpy, D, E, 8, einval},
        {"strncpy source cut by n", _sys_strncpy, D, E, 4, 0},
        {"strcat onto unterminated", _sys_strcat, E, A, 0, einval},
        {"strncat from unterminated", _sys_strncat, D, E, 8, einval},
        {"strncat cut by n", _sys_strncat, D, E, 2, D},
        {"strcmp equal to the end", _sys_strcmp, E, E, 0, einval},
        {"strcmp differs before the end", _sys_strcmp, E, A, 0, sext(static_cast<uint32_t>(-1))},
        {"strncmp within the space", _sys_strncmp, E, E, 4, 0},
        {"strncmp past the end", _sys_strncmp, E, E, 8, einval},
        {"memset one byte too many", _sys_memset, 0xFFFFFFF0, 'x', 0x11, einval},
        {"memcpy source", _sys_memcpy, D, 0xFFFFFFF0, 0x20, einval},
        {"memcpy destination", _sys_memcpy, 0xFFFFFFF0, A, 0x20, einval},
        {"memcmp", _sys_memcmp, A, 0xFFFFFFF0, 0x20, einval},
    };
    for (const auto& c : cases) {
        const uint64_t r = call(c.fn, c.r3, c.r4, c.r5);
        // For a strcmp that finds a difference only the sign is checked, not the exact value.
        if (c.fn == _sys_strcmp && c.result != einval)
            EXPECT_LT(low(r), 0) << c.name;
        else
            EXPECT_EQ(r, c.result) << c.name;
        // Together with the next check this covers the last 16 bytes of the space, so a routine
        // that writes part of its data before refusing is caught.
        EXPECT_TRUE(zero(0xFFFFFFF0, 12)) << c.name << " wrote near the end of the space";
        EXPECT_EQ(std::memcmp(vm_base + E, "abcd", 4), 0) << c.name;
    }
    EXPECT_EQ(at(D), "abcdab") << "the copies bounded within the space ran";

    // A fill up to the last byte is allowed.
    EXPECT_EQ(call(_sys_memset, 0xFFFFFFF0, 'x', 0x10), 0xFFFFFFF0u);
    // The fill replaces the "abcd" at E, so it has to come after the loop that relies on it.
    EXPECT_EQ(vm_base[0xFFFFFFFF], 'x');
}

TEST_F(SysLibc, CaseMappingIsTheCLocales)
{
    // The punctuation marks are the direct neighbours of 'a', 'z', 'A' and 'Z', to catch ranges
    // that are off by one. 0x100 + 'a' must come back unchanged; cutting it to a byte would turn
    // it into 'A'.
    const struct {
        int32_t in, upper, lower;
    } cases[] = {
        {'a', 'A', 'a'}, {'z', 'Z', 'z'}, {'A', 'A', 'a'}, {'Z', 'Z', 'z'}, {'5', '5', '5'},
        {'`', '`', '`'}, {'{', '{', '{'}, {'@', '@', '@'}, {'[', '[', '['},
        {0xE9, 0xE9, 0xE9}, {-1, -1, -1}, {0x100 + 'a', 0x100 + 'a', 0x100 + 'a'},
    };
    for (const auto& c : cases) {
        // The argument goes in zero-extended and the result comes back sign-extended: -1 is passed
        // as 0x00000000FFFFFFFF and returned as 0xFFFFFFFFFFFFFFFF.
        EXPECT_EQ(call(_sys_toupper, static_cast<uint32_t>(c.in)), sext(static_cast<uint32_t>(c.upper))) << c.in;
        EXPECT_EQ(call(_sys_tolower, static_cast<uint32_t>(c.in)), sext(static_cast<uint32_t>(c.lower))) << c.in;
    }
}

TEST_F(SysLibc, ProcessQueries)
{
    EXPECT_EQ(call(sys_process_getpid, 0), 1001u);
    EXPECT_EQ(call(sys_process_is_spu_lock_line_reservation_address, A, 1), 0u);

    std::memset(vm_base + D, 0xFF, 8);
    // A null output address is accepted here and simply skipped, whereas get_paramsfo below
    // reports it as an error.
    EXPECT_EQ(call(sys_process_get_number_of_object, 1, 0), 0u);
    EXPECT_EQ(vm_base[D], 0xFF);
    EXPECT_EQ(call(sys_process_get_number_of_object, 1, D), 0u);
    EXPECT_EQ(peek_be32(D), 0u);
    // The count is a 4-byte word, so the fifth byte keeps its filler.
    EXPECT_EQ(vm_base[D + 4], 0xFF);
    // Two bytes remain at this address, too few for the word.
    EXPECT_EQ(call(sys_process_get_number_of_object, 1, 0xFFFFFFFE), sext(LV2_EINVAL));

    // The extra byte is a guard that shows a write past the end of the record.
    std::memset(vm_base + D, 0xFF, SYS_PARAMSFO_SIZE + 1);
    EXPECT_EQ(call(sys_process_get_paramsfo, 0), sext(SYS_LIBC_ENULL));
    EXPECT_EQ(call(sys_process_get_paramsfo, D), 0u);
    EXPECT_TRUE(zero(D, SYS_PARAMSFO_SIZE));
    EXPECT_EQ(vm_base[D + SYS_PARAMSFO_SIZE], 0xFF);
    EXPECT_EQ(call(sys_process_get_paramsfo, 0xFFFFFF80), sext(LV2_EINVAL));
    EXPECT_TRUE(zero(0xFFFFFF80, 0x70));
}

struct fake_source {
    static inline uint64_t calls = 0;
    static inline uint64_t last_n = 0;
    static bool fill(void* out, uint64_t n)
    {
        ++calls;
        last_n = n;
        std::memset(out, 0x5A, n);
        return true;
    }
    // Leaves the buffer untouched and only counts the call.
    static bool fail(void*, uint64_t)
    {
        ++calls;
        return false;
    }
};

TEST_F(SysLibc, RandomNumbers)
{
    // The host source fills the buffer; two fills differ.
    EXPECT_EQ(call(sys_get_random_number, D, 64), 0u);
    EXPECT_EQ(call(sys_get_random_number, D + 64, 64), 0u);
    EXPECT_FALSE(zero(D, 64));
    // Two honest 64-byte fills match with a chance of 1 in 2^512, so equality means the source is
    // not random.
    EXPECT_NE(std::memcmp(vm_base + D, vm_base + D + 64, 64), 0);

    sys_libc_set_random_source(fake_source::fill);
    fake_source::calls = 0;
    const struct {
        uint64_t r3, r4;
        uint64_t result;
        // How often the source must have run for this row. Refused and empty requests must not
        // reach it.
        uint64_t calls;
    } cases[] = {
        {0, 16, sext(SYS_LIBC_ENULL), 0},
        {D, 0, sext(SYS_LIBC_ENULL), 0},
        {D, HIGH, 0, 0},                        // the size is the low 32 bits
        {0xFFFFFFF0, 0x11, sext(LV2_EINVAL), 0},
        {HIGH | 0xFFFFFFF0, 0x10, 0, 1},
    };
    // A size of 0 is an error, yet HIGH, whose low half is also 0, succeeds without touching the
    // source. The two rows differ only in the high half of r4.
    for (const auto& c : cases) {
        EXPECT_EQ(call(sys_get_random_number, c.r3, c.r4), c.result) << std::hex << c.r3 << " " << c.r4;
        EXPECT_EQ(fake_source::calls, c.calls) << std::hex << c.r3 << " " << c.r4;
        fake_source::calls = 0;
    }
    EXPECT_EQ(vm_base[0xFFFFFFFF], 0x5A);

    // A failing source is reported, not papered over.
    sys_libc_set_random_source(fake_source::fail);
    std::memset(vm_base + D, 0, 16);
    EXPECT_EQ(call(sys_get_random_number, D, 16), sext(LV2_EIO));
    // One call means that a failure is passed on at once, without a retry.
    EXPECT_EQ(fake_source::calls, 1u);
}

TEST_F(SysLibc, ModuleLoaderStubs)
{
    put(A, "cellLibA");
    // Spoils the output word, so that the zero expected after the failed lookup must have been
    // written by the call.
    vm_base[D] = 0xFF;
    uint64_t found = 0;
    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call(sys_prx_exitspawn_with_level, 0), 0u);
        found = call(sys_prx_get_module_id_by_name, A, 0, D);
        // A null name gives the same "no module" code as an unknown one and is logged as "(null)".
        // A null output address is accepted too.
        EXPECT_EQ(call(sys_prx_get_module_id_by_name, 0, 0, 0), sext(SYS_LIBC_ENOMODULE));
        EXPECT_EQ(call(sys_prx_get_module_id_by_name, E, 0, 0), sext(LV2_EINVAL));
    });
    EXPECT_EQ(found, sext(SYS_LIBC_ENOMODULE));
    EXPECT_EQ(peek_be32(D), 0u);
    // Four calls give three lines: the unterminated name at E is refused before anything is
    // logged.
    EXPECT_EQ(t.out, "[sysPrxForUser] sys_prx_exitspawn_with_level() - no-op\n"
                     "[sysPrxForUser] sys_prx_get_module_id_by_name('cellLibA')\n"
                     "[sysPrxForUser] sys_prx_get_module_id_by_name('(null)')\n");
}

// These helpers take host pointers and use no guest memory, so the test does without the fixture.
// A null pointer or a zero length writes nothing, which leaves just "x" and "yz", in call order.
TEST(SysLibcConsole, HelpersWriteToStandardError)
{
    log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [] {
        EXPECT_EQ(console_putc('x'), 0);
        EXPECT_EQ(console_write("yz", 2), 0);
        EXPECT_EQ(console_write(nullptr, 5), 0);
        EXPECT_EQ(console_write("q", 0), 0);
        EXPECT_EQ(console_getc(), -1);
    });
    EXPECT_EQ(t.err, "xyz");
    EXPECT_EQ(t.out, "");
}

} // namespace
