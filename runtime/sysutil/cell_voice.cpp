// cellVoice's port table, under one lock: the title creates and updates ports
// from its own threads. Guest memory is read into a copy before the lock is
// taken and written from a copy after it is let go.
#include "runtime/sysutil/cell_voice.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr host_log_channel k_log_voice{"cellVoice", host_log_stream::out};

// The first big-endian word of param is the port's type, which cellVoiceUpdatePort reads back. The
// bytes mean something only while in_use is set; an unused slot is all zero.
struct voice_port {
    bool in_use;
    uint8_t param[VOICE_PORT_PARAM_BYTES];
};

// Read without s_lock, so it is atomic. Relaxed order is enough because it publishes no other
// data: the table itself is only touched under the lock.
std::atomic<bool> s_initialized{false};
std::mutex s_lock;
voice_port s_ports[VOICE_PORTS];
host_log_first s_update_line{1};
host_log_first s_reset_line{1};
host_log_first s_signal_line{1};

// Puts back the state of a fresh process, log-line counters included. The flag drops before the
// lock is taken, so calls arriving from then on are turned away while the table is being emptied.
void voice_reset()
{
    s_initialized.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(s_lock);
    for (voice_port& p : s_ports)
        p = {};
    s_update_line.reset();
    s_reset_line.reset();
    s_signal_line.reset();
}

// The cast makes a code with its top bit set negative, so it widens with ones: 0x80310801 goes
// back in the 64-bit register as 0xFFFFFFFF80310801.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

bool initialized()
{
    return s_initialized.load(std::memory_order_relaxed);
}

// The port of an id in use, or null; the caller holds the lock.
voice_port* port_of(uint64_t id)
{
    // Only the low 32 bits of the register count as the id. The range test must come first, since
    // the id comes straight from the title and indexes the table: 15 is the last slot, 16 gives
    // null.
    const uint32_t i = lo32(id);
    return i < VOICE_PORTS && s_ports[i].in_use ? &s_ports[i] : nullptr;
}

// The lock is gone when this returns, so the answer may be stale at once. That is enough for
// callers that touch no port field afterwards; those that do must hold the lock and use port_of.
bool port_in_use(uint64_t id)
{
    std::lock_guard<std::mutex> g(s_lock);
    return port_of(id) != nullptr;
}

// The answer of a call that only needs a port in use.
uint64_t port_answer(uint64_t id, uint32_t in_use, uint32_t otherwise)
{
    // An in_use of 0 means plain success. A nonzero one is an error code given even though the
    // port exists, as cellVoiceGetSignalState does.
    if (!initialized())
        return answer(CELL_VOICE_ERROR_NOT_INIT);
    return port_in_use(id) ? (in_use ? answer(in_use) : 0) : answer(otherwise);
}

// The data calls: nothing moves, so the size word becomes 0.
uint64_t no_data(uint64_t id, uint32_t size_ea)
{
    if (!initialized())
        return answer(CELL_VOICE_ERROR_NOT_INIT);
    if (!port_in_use(id))
        return answer(CELL_VOICE_ERROR_BAD_PORT);
    // The size word is written only once both checks have passed, so a failed call leaves it
    // alone. A zero address skips the write and still answers 0.
    if (size_ea)
        vm_rt_checked32(size_ea, 0);
    return 0;
}

uint64_t not_initialised_or_zero()
{
    return initialized() ? 0 : answer(CELL_VOICE_ERROR_NOT_INIT);
}

} // namespace

HOST_STATE_UNIT(cell_voice, host_floor::firmware, voice_reset);

// Handlers share one eight-register signature; these macros name just the registers a body reads,
// so ARG35 names r3 and r5 and leaves the rest unnamed.
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG35 uint64_t r3, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellVoiceInit(NO_ARGS)
{
    host_log(k_log_voice, "Init()\n");
    // Taken before the flag flips: a cellVoiceCreatePort that already sees the flag set still
    // waits here until the table is cleared, so its new port cannot be wiped. Of two racing calls,
    // one clears the table and the other gets ALREADY_INIT.
    std::lock_guard<std::mutex> g(s_lock);
    if (s_initialized.exchange(true, std::memory_order_relaxed))
        return answer(CELL_VOICE_ERROR_ALREADY_INIT);
    for (voice_port& p : s_ports)
        p = {};
    return 0;
}

uint64_t cellVoiceEnd(NO_ARGS)
{
    host_log(k_log_voice, "End()\n");
    // The ports stay in the table, out of reach behind the flag, until the next cellVoiceInit
    // clears them. Ending without an init also answers 0.
    s_initialized.store(false, std::memory_order_relaxed);
    return 0;
}

uint64_t cellVoiceCreatePort(ARG34)
{
    if (!initialized())
        return answer(CELL_VOICE_ERROR_NOT_INIT);
    const uint32_t param_ea = lo32(r3), id_ea = lo32(r4);
    const uint8_t* param = param_ea ? vm_span(param_ea, VOICE_PORT_PARAM_BYTES) : nullptr;
    // Both addresses are checked before a slot is claimed, so a bad id address cannot leave a port
    // in use whose number the title never received.
    if (!param || id_ea == 0 || !vm_span(id_ea, 4))
        return answer(CELL_VOICE_ERROR_NULL);
    uint8_t copy[VOICE_PORT_PARAM_BYTES];
    std::memcpy(copy, param, sizeof copy);
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> g(s_lock);
        // The lowest free slot wins and its index is the id: with 0 and 2 in use, the new port is
        // 1. Search and claim share one hold of the lock, so two threads cannot get the same slot.
        while (id < VOICE_PORTS && s_ports[id].in_use)
            ++id;
        if (id == VOICE_PORTS)
            return answer(CELL_VOICE_ERROR_NO_PORT);
        s_ports[id].in_use = true;
        std::memcpy(s_ports[id].param, copy, sizeof copy);
    }
    vm_rt_checked32(id_ea, id);
    return 0;
}

uint64_t cellVoiceDeletePort(ARG3)
{
    if (!initialized())
        return answer(CELL_VOICE_ERROR_NOT_INIT);
    std::lock_guard<std::mutex> g(s_lock);
    // Zeroing the slot also clears in_use, so the number can be handed out again by a later
    // create.
    voice_port* p = port_of(r3);
    if (!p)
        return answer(CELL_VOICE_ERROR_BAD_PORT);
    *p = {};
    return 0;
}

uint64_t cellVoiceGetPortInfo(ARG34)
{
    if (!initialized())
        return answer(CELL_VOICE_ERROR_NOT_INIT);
    uint8_t copy[VOICE_PORT_PARAM_BYTES];
    {
        std::lock_guard<std::mutex> g(s_lock);
        const voice_port* p = port_of(r3);
        if (!p)
            return answer(CELL_VOICE_ERROR_BAD_PORT);
        std::memcpy(copy, p->param, sizeof copy);
    }
    const uint32_t out = lo32(r4);
    // The port is looked up before the output address is tested, so an unknown id answers BAD_PORT
    // even when the address is bad too.
    return out && vm_rt_checked_store_bytes(out, copy, sizeof copy) ? 0 : answer(CELL_VOICE_ERROR_NULL);
}

uint64_t cellVoiceUpdatePort(ARG34)
{
    // Logged ahead of the checks, so the line can appear for a call that then fails.
    if (s_update_line.take())
        host_log(k_log_voice, "UpdatePort(%u): parameters stored, no voice processing\n", lo32(r3));
    if (!initialized())
        return answer(CELL_VOICE_ERROR_NOT_INIT);
    const uint32_t param_ea = lo32(r4);
    const uint8_t* param = param_ea ? vm_span(param_ea, 16) : nullptr;
    if (!param)
        return answer(CELL_VOICE_ERROR_NO_PORT);
    uint8_t copy[16];
    std::memcpy(copy, param, sizeof copy);
    std::lock_guard<std::mutex> g(s_lock);
    voice_port* p = port_of(r3);
    if (!p)
        return answer(CELL_VOICE_ERROR_PORT_UNUSABLE);
    // Only these ports' types carry the third and fourth words.
    const uint32_t type = vm_be32_at(p->param);
    // The type comes from the stored record and word 0 of the new one is not copied, so an update
    // cannot change a port's type. Bytes 16 to 35 keep what cellVoiceCreatePort stored.
    std::memcpy(p->param + 4, copy + 4, type == 2 || type == 4 ? 12 : 8);
    return 0;
}

// Just the port is checked. The setting itself is neither read nor kept, so cellVoiceGetPortInfo
// will not show it.
uint64_t cellVoiceSetMuteFlag(ARG3)
{
    return port_answer(r3, 0, CELL_VOICE_ERROR_BAD_PORT);
}

uint64_t cellVoiceSetVolume(ARG3)
{
    return port_answer(r3, 0, CELL_VOICE_ERROR_BAD_PORT);
}

uint64_t cellVoiceWriteToIPort(ARG35)
{
    return no_data(r3, lo32(r5));
}

uint64_t cellVoiceReadFromOPort(ARG35)
{
    return no_data(r3, lo32(r5));
}

uint64_t cellVoiceResetPort(ARG3)
{
    if (s_reset_line.take())
        host_log(k_log_voice, "ResetPort(%u): no voice buffers to flush (stub)\n", lo32(r3));
    return port_answer(r3, 0, CELL_VOICE_ERROR_PORT_UNUSABLE);
}

uint64_t cellVoiceGetSignalState(ARG34)
{
    if (s_signal_line.take())
        host_log(k_log_voice, "GetSignalState(%u, attr=%u): no microphone -> DEVICE_NOT_PRESENT\n", lo32(r3),
                 lo32(r4));
    return port_answer(r3, CELL_VOICE_ERROR_NO_DEVICE, CELL_VOICE_ERROR_PORT_UNUSABLE);
}

uint64_t cellVoiceStart(NO_ARGS)
{
    host_log(k_log_voice, "Start()\n");
    return not_initialised_or_zero();
}

uint64_t cellVoiceStop(NO_ARGS)
{
    host_log(k_log_voice, "Stop()\n");
    return not_initialised_or_zero();
}

// The port ids are not looked at, so this answers 0 after init even for ports that were never
// created.
uint64_t cellVoiceConnectIPortToOPort(NO_ARGS)
{
    return not_initialised_or_zero();
}

uint64_t cellVoiceDisconnectIPortFromOPort(NO_ARGS)
{
    return not_initialised_or_zero();
}

uint64_t cellVoiceSetNotifyEventType(NO_ARGS)
{
    return not_initialised_or_zero();
}

uint64_t cellVoiceSetCallback(NO_ARGS)
{
    return not_initialised_or_zero();
}
