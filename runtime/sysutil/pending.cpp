// Stand-ins for the system-utility services not built yet. Each logs its name
// once, records its arguments and answers 0.
#include "runtime/host/host_state.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/sysutil/cell_gem.h"
#include "runtime/sysutil/cell_msg_dialog.h"
#include "runtime/sysutil/cell_rtc.h"
#include "runtime/sysutil/sysutil_pending_probe.h"

#include <atomic>
#include <cstdint>

hle_pending_args g_sysutil_pending_last;
std::atomic<uint32_t> g_sysutil_pending_msg_ticks{0};

// No dialog is ever open; the pump calls this every frame, so it stays silent.
void cellMsgDialog_tick()
{
    g_sysutil_pending_msg_ticks.fetch_add(1, std::memory_order_relaxed);
}

int32_t cellRtcTickAddMicroseconds(uint32_t dst, uint32_t src, int64_t microseconds)
{
    hle_pending_note("cellRtcTickAddMicroseconds");
    return hle_pending_record(&g_sysutil_pending_last, "cellRtcTickAddMicroseconds",
                              {dst, src, static_cast<uint64_t>(microseconds)});
}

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
    g_sysutil_pending_msg_ticks.store(0);
}

} // namespace

HOST_STATE_UNIT(sysutil_pending, host_floor::firmware, sysutil_probes_reset);
