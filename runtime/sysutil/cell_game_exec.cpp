/*
 * Keeps the exit parameter and the recording flags in one record under one lock, and answers the
 * guest calls that read or change them. Guest pointers arrive in the low word of a register and
 * are checked before the exit parameter or the duration is copied. Recording has to be initialised
 * before it can be switched or queried, and switching it only changes a flag. The exit to the
 * shelf logs the kept parameter, runs the save-data step and ends the process.
 */
#include "runtime/sysutil/cell_game_exec.h"

#include "runtime/host/host_exit.h"
#include "runtime/host/host_state.h"
#include "runtime/sysutil/cell_savedata.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kNullPointer = 0x80010002;
constexpr uint32_t kNotSet = 0x80010006;
constexpr uint32_t kRecNotInit = 0x80610701;
constexpr uint32_t kRecAlreadyInit = 0x80610702;
constexpr uint32_t kRecNullPointer = 0x80610703;

struct exec_state {
    std::mutex lock;
    uint8_t exit_param[CELL_GAME_EXIT_PARAM_SIZE];
    bool exit_param_set;
    bool initialized;   // game recording
    bool recording;
};

exec_state s_exec{};

// The type is the first word of the parameter, stored big-endian: bytes 00 00 00 02 read as 2.
uint32_t exit_type(const uint8_t* p)
{
    return vm_be32_at(p);
}

// Switches recording on or off when initialised.
uint64_t set_recording(bool on)
{
    std::lock_guard<std::mutex> g(s_exec.lock);
    if (!s_exec.initialized)
        return kRecNotInit;
    // Not a toggle: starting twice or stopping while stopped also answers 0.
    s_exec.recording = on;
    return 0;
}

} // namespace

CELL_GAME_HANDLER(cellGameSetExitParam)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint8_t* p = lo32(r3) ? vm_span(lo32(r3), CELL_GAME_EXIT_PARAM_SIZE) : nullptr;
    if (!p) {
        host_log(k_log_cell_game_exec, "SetExitParam(type=%u, titleId=%.16s)\n", 0u, "(null)");
        return kNullPointer;
    }
    // One local copy serves both the log and the stored state, so they agree even if the guest
    // changes its memory meanwhile. The title ID starts at byte 4, and %.16s bounds the read when
    // no zero byte ends it.
    uint8_t kept[CELL_GAME_EXIT_PARAM_SIZE];
    std::memcpy(kept, p, sizeof kept);
    host_log(k_log_cell_game_exec, "SetExitParam(type=%u, titleId=%.16s)\n", exit_type(kept),
             reinterpret_cast<const char*>(kept + 4));
    std::lock_guard<std::mutex> g(s_exec.lock);
    std::memcpy(s_exec.exit_param, kept, sizeof kept);
    s_exec.exit_param_set = true;
    return 0;
}

CELL_GAME_HANDLER(cellGameGetExitParam)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game_exec, "GetExitParam()\n");
    // The pointer is checked first, so a bad one answers kNullPointer even when no parameter was
    // ever set.
    if (!lo32(r3) || !vm_span(lo32(r3), CELL_GAME_EXIT_PARAM_SIZE))
        return kNullPointer;
    // Copied out under the lock and written to the guest after its release, so the lock is not
    // held during the guest store.
    uint8_t kept[CELL_GAME_EXIT_PARAM_SIZE];
    {
        std::lock_guard<std::mutex> g(s_exec.lock);
        if (!s_exec.exit_param_set)
            return kNotSet;
        std::memcpy(kept, s_exec.exit_param, sizeof kept);
    }
    vm_rt_checked_store_bytes(lo32(r3), kept, sizeof kept);
    return 0;
}

CELL_GAME_HANDLER(cellGameExitToShelf)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game_exec, "ExitToShelf() -- terminating process\n");
    {
        // This scope releases the lock before the save-data step and the exit. Nothing is returned
        // afterwards: the handler relies on host_exit_now not coming back.
        std::lock_guard<std::mutex> g(s_exec.lock);
        if (s_exec.exit_param_set)
            host_log(k_log_cell_game_exec, "  Next title: %.16s (type=%u)\n",
                     reinterpret_cast<const char*>(s_exec.exit_param + 4), exit_type(s_exec.exit_param));
    }
    ps3_savedata_before_exit("ExitToShelf");
    host_exit_now(0);
}

// The answer is fixed: type 1, 32 zero bytes for the folder name and 0 for the last value. Each
// output is optional, and a null pointer just skips it.
CELL_GAME_HANDLER(cellGameGetBootGameInfo)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game_exec, "GetBootGameInfo() -> DISC\n");
    if (lo32(r3))
        vm_rt_checked32(lo32(r3), 1);
    if (lo32(r4))
        vm_rt_checked_zero(lo32(r4), 32);
    if (lo32(r5))
        vm_rt_checked32(lo32(r5), 0);
    return 0;
}

CELL_GAME_HANDLER(cellGameRecordingInit)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game_recording, "Init()\n");
    std::lock_guard<std::mutex> g(s_exec.lock);
    // A second Init is refused before the flags are touched, so a running recording stays on.
    if (s_exec.initialized)
        return kRecAlreadyInit;
    s_exec.initialized = true;
    s_exec.recording = false;
    return 0;
}

// Answers 0 even without an Init before it; afterwards Init is accepted again.
CELL_GAME_HANDLER(cellGameRecordingEnd)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game_recording, "End()\n");
    std::lock_guard<std::mutex> g(s_exec.lock);
    s_exec.initialized = false;
    s_exec.recording = false;
    return 0;
}

CELL_GAME_HANDLER(cellGameRecordingStart)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game_recording, "Start()\n");
    return set_recording(true);
}

// Same effect as Start; no earlier Pause is required.
CELL_GAME_HANDLER(cellGameRecordingResume)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return set_recording(true);
}

CELL_GAME_HANDLER(cellGameRecordingStop)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_game_recording, "Stop()\n");
    return set_recording(false);
}

// Same effect as Stop: no separate paused state is kept, so IsRecording then answers 0.
CELL_GAME_HANDLER(cellGameRecordingPause)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return set_recording(false);
}

// The state comes back in the return value itself: 1 or 0, or kRecNotInit before Init.
CELL_GAME_HANDLER(cellGameRecordingIsRecording)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(s_exec.lock);
    if (!s_exec.initialized)
        return kRecNotInit;
    return s_exec.recording ? 1 : 0;
}

CELL_GAME_HANDLER(cellGameRecordingGetDuration)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    {
        // Checked before the pointer, so an uninitialised call with a null pointer answers
        // kRecNotInit. With a good pointer the duration is always 0.
        std::lock_guard<std::mutex> g(s_exec.lock);
        if (!s_exec.initialized)
            return kRecNotInit;
    }
    if (!lo32(r3) || !vm_span(lo32(r3), 4))
        return kRecNullPointer;
    vm_rt_checked32(lo32(r3), 0);
    return 0;
}

namespace {

// Clears field by field because the record holds a mutex and cannot be assigned as a whole.
void exit_param_reset()
{
    std::lock_guard<std::mutex> g(s_exec.lock);
    std::memset(s_exec.exit_param, 0, sizeof s_exec.exit_param);
    s_exec.exit_param_set = false;
    s_exec.initialized = false;
    s_exec.recording = false;
}

} // namespace

HOST_STATE_UNIT(cell_game_exec, host_floor::firmware, exit_param_reset);
