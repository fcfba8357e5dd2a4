// The checked guest words: loads, result stores and string copies at the edges
// of the guest space, and which store family reaches the write watch.
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class VmGuestWords : public GuestMemoryTest {};

constexpr uint32_t kLastWord = 0xFFFFFFFC;
constexpr uint32_t kLastDouble = 0xFFFFFFF8;

TEST_F(VmGuestWords, LoadsReadWholeWordsInsideTheSpaceAndZeroForWordsThatCrossItsEnd)
{
    poke_be32(kLastDouble, 0x01020304u);
    poke_be32(kLastWord, 0x05060708u);
    vm_base[VM_GUEST_SPACE] = 0xEE;   // the pad past 4 GiB must never be read as guest data
    EXPECT_EQ(vm_checked_load32(kLastWord), 0x05060708u);
    EXPECT_EQ(vm_checked_load64(kLastDouble), 0x0102030405060708ull);
    for (uint32_t ea : {kLastWord + 1, kLastWord + 3})
        EXPECT_EQ(vm_checked_load32(ea), 0u) << std::hex << ea;
    for (uint32_t ea : {kLastDouble + 1, kLastWord})
        EXPECT_EQ(vm_checked_load64(ea), 0u) << std::hex << ea;

    uint8_t bytes[8];
    std::memset(bytes, 0xAA, sizeof bytes);
    vm_checked_load_bytes(bytes, kLastDouble + 1, 8);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0u);
    vm_checked_load_bytes(bytes, kLastDouble, 8);
    EXPECT_EQ(bytes[0], 0x01u);
    EXPECT_EQ(bytes[7], 0x08u);
}

TEST_F(VmGuestWords, PlainResultsSkipAddressZeroAndRefuseWordsThatCrossTheEnd)
{
    struct result_case {
        uint32_t ea;
        bool wide;
        bool answer;
        bool stored;
    };
    const result_case cases[] = {
        {0, false, true, false},
        {0, true, true, false},
        {0x10000, false, true, true},
        {0x10001, true, true, true},
        {kLastWord, false, true, true},
        {kLastDouble, true, true, true},
        {kLastWord + 1, false, false, false},
        {kLastDouble + 1, true, false, false},
    };
    for (const result_case& c : cases) {
        kit_guest_memory_clear();
        const bool answer =
            c.wide ? vm_plain_result64(c.ea, 0x1122334455667788ull) : vm_plain_result32(c.ea, 0x11223344u);
        EXPECT_EQ(answer, c.answer) << std::hex << c.ea;
        const uint32_t first = c.ea <= kLastWord ? peek_be32(c.ea) : 0;
        EXPECT_EQ(first, c.stored ? 0x11223344u : 0u) << std::hex << c.ea;
        EXPECT_EQ(vm_base[VM_GUEST_SPACE], 0u) << std::hex << c.ea;
    }
}

TEST_F(VmGuestWords, OnlyTheStoreSequenceFamilyReachesTheWriteWatch)
{
    g_ww_lo = 0x50000;
    g_ww_hi = 0x50020;
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    EXPECT_TRUE(vm_plain_result32(0x50004, 1));
    EXPECT_TRUE(vm_rt_checked32(0x50010, 0x1234));
    EXPECT_FALSE(vm_rt_checked32(kLastWord + 1, 5));
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_EQ(err, "[ww-hle] 0x00050010 <- 0x1234 (w4) from an HLE (libs/)\n");
    EXPECT_EQ(peek_be32(0x50004), 1u);
    EXPECT_EQ(peek_be32(0x50010), 0x1234u);
    EXPECT_EQ(vm_base[VM_GUEST_SPACE], 0u);
}

TEST_F(VmGuestWords, RuntimeDoublewordStoresRefuseDoublewordsThatCrossTheEnd)
{
    EXPECT_TRUE(vm_rt_checked64(0x10004, 0x1122334455667788ull));
    EXPECT_EQ(peek_be32(0x10004), 0x11223344u);
    EXPECT_EQ(peek_be32(0x10008), 0x55667788u);
    EXPECT_TRUE(vm_rt_checked64(kLastDouble, 0x0102030405060708ull));
    EXPECT_EQ(peek_be32(kLastWord), 0x05060708u);
    EXPECT_FALSE(vm_rt_checked64(kLastDouble + 4, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(peek_be32(kLastWord), 0x05060708u) << "nothing of a refused store lands";
    EXPECT_EQ(vm_base[VM_GUEST_SPACE], 0u);
}

TEST_F(VmGuestWords, StringCopiesStopAtTheNulTheSizeTheLimitOrTheEndOfTheSpace)
{
    poke_bytes(0x20000, "name", 5);
    poke_bytes(0x21000, "abcdefgh", 8);   // no NUL within a 6-byte buffer
    poke_bytes(0xFFFFFFFA, "tailxy", 6);  // runs into the end of the space
    struct copy_case {
        uint32_t ea;
        size_t size;
        uint64_t limit;
        int64_t answer;
        const char* text;
    };
    const copy_case cases[] = {
        {0x20000, 16, VM_GUEST_SPACE, 4, "name"},
        {0x20000, 6, VM_GUEST_SPACE, 4, "name"},
        {0x20000, 5, VM_GUEST_SPACE, 4, "name"},   // fills the buffer exactly
        {0x20000, 4, VM_GUEST_SPACE, -1, "nam"},
        {0x21000, 6, VM_GUEST_SPACE, -1, "abcde"},
        {0x21000, 16, 0x21003, -1, "abc"},
        {0x21000, 16, 0x21000, -1, ""},
        {0xFFFFFFFA, 16, VM_GUEST_SPACE, -1, "tailxy"},
    };
    for (const copy_case& c : cases) {
        char out[16];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(vm_checked_copy_string(c.ea, out, c.size, c.limit), c.answer) << std::hex << c.ea << " " << c.size;
        EXPECT_STREQ(out, c.text) << std::hex << c.ea << " " << c.size;
    }
}

} // namespace
