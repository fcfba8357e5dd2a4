// The list of peripheral tables that the firmware libraries add at start-up.
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/host/host_state.h"

namespace {

constexpr uint32_t kMaxTables = 8;

struct peripheral_state {
    ppu_hle_table (*tables[kMaxTables])();
    uint32_t count;
};

peripheral_state s_peripheral;

} // namespace

void ppu_peripheral_add_table(ppu_hle_table (*table)())
{
    // The scan comes before the append, so a repeated table keeps its first position and uses no
    // slot.
    for (uint32_t i = 0; i < s_peripheral.count; ++i)
        if (s_peripheral.tables[i] == table)
            return;
    // A null pointer or a table beyond the eighth is ignored without a message. Stored entries are
    // therefore non-null, and a walk can stop at the first null.
    if (table && s_peripheral.count < kMaxTables)
        s_peripheral.tables[s_peripheral.count++] = table;
}

ppu_hle_table (*ppu_peripheral_table_at(uint32_t i))()
{
    return i < s_peripheral.count ? s_peripheral.tables[i] : nullptr;
}

HOST_STATE_NONE(ppu_peripheral, "the peripheral tables, registered once at start-up");
