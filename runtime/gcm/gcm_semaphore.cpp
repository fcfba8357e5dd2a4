// The NV406E semaphores: offset, acquire (optionally blocking the walk, with an
// optional time limit) and release (get first, then the label).
#include "runtime/gcm/gcm_semaphore.h"

#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>

namespace {

struct sema_switches {
    host_switch sema_acquire{"GCM_SEMA_ACQUIRE", host_switch_kind::integer, host_floor::firmware, "0",
                "makes a semaphore acquire wait for its label (0: every acquire passes)"};
    host_switch sema_acquire_ms{"GCM_SEMA_ACQUIRE_MS", host_switch_kind::integer, host_floor::firmware, "0",
                "milliseconds after which a waiting acquire gives up (0: never)"};
};
HOST_SWITCHES(sema_switches) s_switch;

} // namespace

namespace {

constexpr uint32_t LABEL_OFFSET_MASK = 0xFFFF;
constexpr uint32_t OUTSIDE_LOGS = 8;
constexpr uint32_t GAVE_UP_LOGS = 12;
constexpr uint32_t RELEASE_LOGS = 40;
constexpr uint32_t WORD_LOGS = 12;
constexpr uint32_t QUIET_RELEASE_OFFSET = 0x400;  // the fence label most titles release every frame

// The acquire being waited on: the drain that first blocked on it started the timer.
struct acquire_wait {
    bool active;
    uint32_t header_get;
    uint32_t offset;
    uint32_t value;
    uint64_t since_ms;
};

// Touched only on the draining thread, under the FIFO lock.
struct sema_state {
    uint32_t offset;
    acquire_wait wait;
};
sema_state s_sema{};

struct sema_lines {
    host_log_first outside{OUTSIDE_LOGS};
    host_log_first gave_up{GAVE_UP_LOGS};
    host_log_first releases{RELEASE_LOGS};
    host_log_first words{WORD_LOGS};
};
sema_lines s_lines;

uint32_t label_offset()
{
    return s_sema.offset & LABEL_OFFSET_MASK;
}

// True when the walk goes on past the acquire.
bool acquire(uint32_t data, uint32_t header_get)
{
    const uint32_t off = label_offset();
    // Title threads write labels with plain stores; a stale read waits one drain more.
    const uint32_t label = vm_racy_load32(gcm_area_ea(GCM_LABEL_AREA + off));
    if (label == data || s_switch.sema_acquire.int_or(0, 0) == 0) {
        s_sema.wait.active = false;
        return true;
    }
    acquire_wait& w = s_sema.wait;
    const uint64_t now = ps3_ms_now();
    if (!w.active || w.header_get != header_get || w.offset != off || w.value != data)
        w = {true, header_get, off, data, now};
    const int64_t limit_ms = s_switch.sema_acquire_ms.int_or(0, 0);
    if (limit_ms > 0 && now - w.since_ms >= static_cast<uint64_t>(limit_ms)) {
        if (s_lines.gave_up.take()) {
            host_log_raw(host_log_stream::err, "[SEMA] acquire off=0x%X == 0x%08X gave up after %u ms (label 0x%08X)\n",
                         off, data, static_cast<uint32_t>(now - w.since_ms), label);
        }
        w.active = false;
        return true;
    }
    return false;
}

void release(uint32_t data, uint32_t get_after, bool get_eq_put)
{
    // A title that polls get never sees the label before get has passed the release.
    if (!get_eq_put)
        gcm_control_store(GCM_CONTROL_GET, get_after);
    if (gcm_switch_gcm_recdbg().on() && label_offset() != QUIET_RELEASE_OFFSET &&
        s_lines.releases.take()) {
        host_log_raw(host_log_stream::err, "[SEMA-REL] get=0x%08X off=0x%X val=0x%08X\n", get_after, label_offset(),
                     data);
    }
    gcm_sema_label_store(data);
}

} // namespace

gcm_sema_step gcm_sema_word(uint32_t method, uint32_t data, uint32_t header_get, uint32_t get_after,
                            bool get_eq_put)
{
    if (gcm_switch_gcm_recdbg().on() && s_lines.words.take()) {
        host_log_raw(host_log_stream::err, "[SEMA] m=0x%02X v=0x%08X off=0x%X\n", method, data, label_offset());
    }
    switch (method) {
    case NV406E_SEMAPHORE_OFFSET:
        gcm_sema_set_offset(data);
        break;
    case NV406E_SEMAPHORE_ACQUIRE:
        if (!acquire(data, header_get))
            return gcm_sema_step::blocked;
        break;
    case NV406E_SEMAPHORE_RELEASE:
        release(data, get_after, get_eq_put);
        break;
    default:
        break;
    }
    return gcm_sema_step::go_on;
}

void gcm_sema_set_offset(uint32_t data)
{
    s_sema.offset = data;
}

uint32_t gcm_sema_offset()
{
    return s_sema.offset;
}

bool gcm_sema_label_store(uint32_t data)
{
    const uint32_t off = label_offset();
    if (off + 4 > GCM_LABEL_AREA_SIZE) {
        if (s_lines.outside.take()) {
            host_log_raw(host_log_stream::err,
                         "[SEMA] release offset 0x%X lies outside the label area (0x%X bytes) -- not written\n", off,
                         GCM_LABEL_AREA_SIZE);
        }
        return false;
    }
    return vm_rt_checked32(gcm_area_ea(GCM_LABEL_AREA + off), data);
}

namespace {

// No acquire waiting, nothing logged.
void sema_reset()
{
    s_sema = sema_state{};
    for (host_log_first* lines : {&s_lines.outside, &s_lines.gave_up, &s_lines.releases, &s_lines.words})
        lines->reset();
}

} // namespace

HOST_STATE_UNIT(gcm_semaphore, host_floor::firmware, sema_reset);
