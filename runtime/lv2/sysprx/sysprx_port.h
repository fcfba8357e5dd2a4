#pragma once
// The registration of the title port's own sysPrxForUser-level handlers: the
// start of the title's C runtime (sysprx_crt.h), the PPU thread wrappers
// (sysprx_threads.h), the memory-object IDs of the mapper (sysprx_mmapper.h),
// the SPU image import (sysprx_spu_image.h), the GCM start-up import with its
// runtime guest allocator (sysprx_gcm.h), and the offline network stubs
// (sysprx_net_stubs.h).
//
// The handlers read their arguments from r3 onward (low 32 bits for guest
// addresses and 32-bit values), write r3 themselves and store into guest
// memory through the slow-path writers of vm.h.

#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Registration

// Registers the rows below in their fixed order, once at start-up on the main
// thread: after the generated firmware table and the peripheral imports and
// before the cellFs handlers. Among context rows of one NID the first registered
// serves, so the online network handlers (registered first under
// PS3_NET_ONLINE) win over the offline stubs registered later.
void ppu_sysprx_register();
// PS3_NET_ONLINE: the title runs online (the network libraries above read it too).
class host_switch;
const host_switch& sysprx_port_switch_net_online();

enum ppu_sysprx_kind : uint32_t {
    PPU_SYSPRX_CTX = 0,        // context row: nid (0: the NID of label) -> ctx
    PPU_SYSPRX_FAST = 1,       // fast-table entry: the NID of label -> fast
    PPU_SYSPRX_REGISTRAR = 2,  // another library's registrar: call()
    PPU_SYSPRX_FUNCTION = 3,   // translated-function mapping at ppu_hle_inject_base + offset -> ctx
};

// One registration step.
struct ppu_sysprx_row {
    ppu_sysprx_kind kind;
    const char* label;         // the row's label, the import a fast entry serves, or the registrar's name
    uint32_t nid;              // context rows: 0 means ps3_compute_nid(label) at registration
    ps3_hle_ctx_fn ctx;        // context rows and the function mapping
    ps3_hle_fast_fn fast;      // fast entries
    void (*call)();            // registrars
    uint32_t offset;           // the function mapping: guest address - ppu_hle_inject_base
};

inline constexpr uint32_t PPU_SYSPRX_ROWS = 52;
// The registration steps in order (read-only; for coverage reports and tests).
const ppu_sysprx_row* ppu_sysprx_rows();

