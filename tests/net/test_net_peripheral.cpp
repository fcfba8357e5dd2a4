// The socket library's peripheral import: inet_aton's adapter passes the low 32
// bits of both addresses and sign-extends the answer.
#include "runtime/net/net_pending_probe.h"
#include "tests/kit/firmware_imports.h"

#include <gtest/gtest.h>

namespace {

class NetPeripheral : public FirmwareImportsTest {};   // the runtime reset empties the stand-in records

TEST_F(NetPeripheral, AdapterPassesRegistersAsTheCallingConventionPlacesThem)
{
    kit_check_adapter_cases({
        {"inet_aton", {{3, 0x1234500050000ull}, {4, 0x50010}}, {}, &g_net_pending_last, "sys_net_bnet_inet_aton",
         {0x50000, 0x50010}, {}, 1, 1},
    });
}

} // namespace
