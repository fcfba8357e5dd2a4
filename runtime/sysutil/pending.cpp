// Stand-ins for the system-utility services not built yet. Each logs its name
// once, records its arguments and answers 0.
#include "runtime/host/host_state.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/sysutil/cell_gem.h"
#include "runtime/sysutil/sysutil_pending_probe.h"

#include <atomic>
#include <cstdint>

hle_pending_args g_sysutil_pending_last;

int32_t cellGemPrepareCamera(uint32_t max_exposure, float image_quality)
{
    hle_pending_note("cellGemPrepareCamera");
    return hle_pending_record(&g_sysutil_pending_last, "cellGemPrepareCamera", {max_exposure}, {image_quality});
}

int32_t cellGemForceRGB(uint32_t num, float red, float green, float blue)
{
    hle_pending_note("cellGemForceRGB");
    return hle_pending_record(&g_sysutil_pending_last, "cellGemForceRGB", {num}, {red, green, blue});
}

namespace {

// What the stand-ins recorded, as a fresh process has it.
void sysutil_probes_reset()
{
    g_sysutil_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(sysutil_pending, host_floor::firmware, sysutil_probes_reset);
