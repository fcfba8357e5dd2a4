// cellSubdisplay: the library starts and stops, but no sub-display ever connects
// and no touch arrives.
#include "runtime/sysutil/cell_subdisplay.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>

namespace {

constexpr host_log_channel k_log_subdisplay{"cellSubdisplay", host_log_stream::out};

// Init sets this flag, End and the host-state reset clear it. It publishes no other data, so
// relaxed order is enough throughout.
std::atomic<bool> s_initialized{false};

void subdisplay_reset()
{
    s_initialized.store(false, std::memory_order_relaxed);
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

bool initialized()
{
    return s_initialized.load(std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT(cell_subdisplay, host_floor::firmware, subdisplay_reset);

#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellSubdisplayInit(NO_ARGS)
{
    host_log(k_log_subdisplay, "Init()\n");
    // The exchange reads the old value and sets the flag in one step, so of two threads calling at
    // once one gets 0 and the other ALREADY_INIT.
    return s_initialized.exchange(true, std::memory_order_relaxed) ? answer(CELL_SUBDISPLAY_ERROR_ALREADY_INIT) : 0;
}

uint64_t cellSubdisplayEnd(NO_ARGS)
{
    host_log(k_log_subdisplay, "End()\n");
    // Ending without a prior Init also answers 0, unlike Start and Stop.
    s_initialized.store(false, std::memory_order_relaxed);
    return 0;
}

uint64_t cellSubdisplayStart(NO_ARGS)
{
    host_log(k_log_subdisplay, "Start()\n");
    // Nothing records a start, so Stop after Init answers 0 whether or not Start was called.
    return initialized() ? 0 : answer(CELL_SUBDISPLAY_ERROR_NOT_INIT);
}

uint64_t cellSubdisplayStop(NO_ARGS)
{
    host_log(k_log_subdisplay, "Stop()\n");
    return initialized() ? 0 : answer(CELL_SUBDISPLAY_ERROR_NOT_INIT);
}

uint64_t cellSubdisplayGetRequiredMemory(ARG3)
{
    const uint32_t out = lo32(r3);
    // Works before Init as well. A zero address is refused before the store is tried.
    return out && vm_rt_checked32(out, SUBDISPLAY_REQUIRED_MEMORY) ? 0 : answer(CELL_SUBDISPLAY_ERROR_PARAM);
}

uint64_t cellSubdisplayGetTouchData(ARG3)
{
    // Checked ahead of the address, so a zero address before Init gets NOT_INIT, not PARAM.
    if (!initialized())
        return answer(CELL_SUBDISPLAY_ERROR_NOT_INIT);
    const uint32_t out = lo32(r3);
    return out && vm_rt_checked_zero(out, SUBDISPLAY_TOUCH_DATA_BYTES) ? 0 : answer(CELL_SUBDISPLAY_ERROR_PARAM);
}

uint64_t cellSubdisplayIsConnected(NO_ARGS)
{
    // After Init the 0 means "not connected".
    return initialized() ? 0 : answer(CELL_SUBDISPLAY_ERROR_NOT_INIT);
}
