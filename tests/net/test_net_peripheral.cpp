// The socket library's peripheral import: inet_aton's adapter passes the low 32
// bits of both addresses and sign-extends the answer.
#include "tests/kit/firmware_imports.h"

#include <gtest/gtest.h>

namespace {

class NetPeripheral : public FirmwareImportsTest {};

TEST_F(NetPeripheral, AdapterPassesRegistersAsTheCallingConventionPlacesThem)
{
    poke_bytes(0x50000, "10.1.2.254", 11);
    poke_bytes(0x50020, "10.1.2.256", 11);
    // The upper halves of both registers are not part of the addresses.
    EXPECT_EQ(call_r3("inet_aton", {0x1234500050000ull, 0xFFFFFFFF00050010ull}), 1u);
    EXPECT_EQ(peek_be32(0x50010), 0x0A0102FEu);
    EXPECT_EQ(call_r3("inet_aton", {0x50020, 0x50030}), 0u);
    EXPECT_EQ(peek_be32(0x50030), 0u);
}

} // namespace
