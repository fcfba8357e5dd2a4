// cellMic: no microphone is ever attached, so every open fails and the title
// keeps to its silent path.
#include "runtime/sysutil/cell_mic.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>

namespace {

// Answers a title's microphone calls with no audio behind them. The whole state is one atomic
// flag: Init sets it, End and the host reset clear it, and only Init and SetNotifyCallback base
// their answer on it. The other calls give fixed answers, after a null check or a stored zero
// where they take an address.
constexpr host_log_channel k_log_mic{"cellMic", host_log_stream::out};

std::atomic<bool> s_initialized{false};

void mic_reset()
{
    s_initialized.store(false, std::memory_order_relaxed);
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// A zero word at the title's address; a null or unwritable address is refused.
uint64_t store_zero(uint32_t ea, uint32_t bytes)
{
    if (ea == 0)
        return answer(CELL_MIC_ERROR_PARAM);
    // Any size other than 8 stores a 32-bit word.
    const bool stored = bytes == 8 ? vm_rt_checked64(ea, 0) : vm_rt_checked32(ea, 0);
    return stored ? 0 : answer(CELL_MIC_ERROR_PARAM);
}

} // namespace

HOST_STATE_UNIT(cell_mic, host_floor::firmware, mic_reset);

// The number in a macro's name is the register it makes readable: ARG4 names r4, the second
// argument.
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG4 uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG6 uint64_t, uint64_t, uint64_t, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellMicInit(NO_ARGS)
{
    host_log(k_log_mic, "Init()\n");
    // The exchange sets the flag and fetches its old value in one step, so of two racing calls
    // just one gets 0.
    return s_initialized.exchange(true, std::memory_order_relaxed) ? answer(CELL_MIC_ERROR_ALREADY_INIT) : 0;
}

uint64_t cellMicEnd(NO_ARGS)
{
    host_log(k_log_mic, "End()\n");
    // Ending without an earlier Init also succeeds.
    s_initialized.store(false, std::memory_order_relaxed);
    return 0;
}

uint64_t cellMicOpen(ARG3)
{
    host_log(k_log_mic, "Open(%d) - no device\n", static_cast<int32_t>(r3));
    return answer(CELL_MIC_ERROR_NO_DEVICE);
}

uint64_t cellMicClose(NO_ARGS)
{
    return 0;
}

uint64_t cellMicStart(NO_ARGS)
{
    return answer(CELL_MIC_ERROR_NO_DEVICE);
}

uint64_t cellMicStop(NO_ARGS)
{
    return 0;
}

uint64_t cellMicRead(ARG6)
{
    // A null address skips the store; the answer is the same either way.
    if (const uint32_t read = lo32(r6))
        vm_rt_checked32(read, 0);
    return answer(CELL_MIC_ERROR_NO_DEVICE);
}

uint64_t cellMicGetDeviceAttr(ARG4)
{
    // The address is only tested, never written, and a null one outranks the missing device.
    return answer(lo32(r4) ? CELL_MIC_ERROR_NO_DEVICE : CELL_MIC_ERROR_PARAM);
}

uint64_t cellMicIsAttached(NO_ARGS)
{
    return 0;
}

uint64_t cellMicIsOpen(NO_ARGS)
{
    return 0;
}

uint64_t cellMicGetType(ARG4)
{
    return store_zero(lo32(r4), 4);
}

uint64_t cellMicSetNotifyCallback(NO_ARGS)
{
    // The arguments are not kept, so the answer depends on the flag alone.
    return s_initialized.load(std::memory_order_relaxed) ? 0 : answer(CELL_MIC_ERROR_NOT_INIT);
}

uint64_t cellMicGetSignalState(ARG4)
{
    return store_zero(lo32(r4), 4);
}

uint64_t cellMicSetSignalAttr(NO_ARGS)
{
    return 0;
}

uint64_t cellMicGetDeviceGUID(ARG4)
{
    return store_zero(lo32(r4), 8);
}
