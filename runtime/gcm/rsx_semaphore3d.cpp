// The synchronisation methods of the 3D class: the last reference, NOTIFY with
// its context, and the 3D semaphore releases into labels. A label in main
// memory is found through the IO map; any other label lies in the label area of
// the runtime-owned guest area, and an offset whose word would leave that area
// is refused, so that commands cannot reach the control register or the
// published IO tables through a label.
#include "runtime/gcm/rsx_sync_methods.h"

#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr uint32_t CONTEXT_LOGS = 8;
constexpr uint32_t FIRST_RELEASE_OFFSETS = 64;
constexpr uint32_t LABEL_WRITE_LOGS = 8;
constexpr uint32_t REFUSED_LOGS = 8;

// The words are written on the draining thread only; the last reference is
// atomic because the fence code may read it from elsewhere.
struct sync_state {
    std::atomic<uint32_t> last_reference{0};
    uint32_t notify_context = 0;
    uint32_t semaphore_context = 0;
    uint32_t semaphore_offset = 0;
    host_log_first context_lines{CONTEXT_LOGS};
    uint32_t release_offsets[FIRST_RELEASE_OFFSETS] = {};
    uint32_t release_offset_count = 0;
    host_log_first label_write_lines{LABEL_WRITE_LOGS};
    host_log_first refused_lines{REFUSED_LOGS};
};

sync_state s_sync;

// Bytes 0 and 2 of a back-end release trade places.
uint32_t swap_bytes_0_2(uint32_t d)
{
    return ((d >> 16) & 0xFF) | (d & 0xFF00FF00u) | ((d & 0xFF) << 16);
}

void write_label(uint32_t ea, uint32_t value)
{
    if (vm_span(ea, 4))
        vm_write32(ea, value);
}

void log_first_back_end_release(uint32_t off, uint32_t value)
{
    for (uint32_t i = 0; i < s_sync.release_offset_count; ++i)
        if (s_sync.release_offsets[i] == off)
            return;
    if (s_sync.release_offset_count == FIRST_RELEASE_OFFSETS)
        return;
    s_sync.release_offsets[s_sync.release_offset_count++] = off;
    host_log_raw(host_log_stream::err, "[RSX] first back-end release @off 0x%X val 0x%08X\n", off, value);
}

void release(uint32_t method, uint32_t raw)
{
    const bool back_end = method == RSX_M_BACK_END_RELEASE;
    const uint32_t value = back_end ? swap_bytes_0_2(raw) : raw;
    if (s_sync.semaphore_context == RSX_SEMAPHORE_MAIN_MEMORY) {
        const uint32_t ea = cellGcmResolveIO(s_sync.semaphore_offset);
        if (ea != 0)
            write_label(ea, value);
        return;
    }
    const uint32_t off = s_sync.semaphore_offset & 0xFFFFFF;
    if (off + 4 > GCM_LABEL_AREA + GCM_LABEL_AREA_SIZE) {
        if (s_sync.refused_lines.take()) {
            host_log_raw(host_log_stream::err,
                         "[RSX] semaphore release @off 0x%X outside the label area -- not written\n", off);
        }
        return;
    }
    const uint32_t ea = ppu_hle_inject_base + off;
    if (back_end) {
        log_first_back_end_release(off, value);
        if (s_sync.label_write_lines.take()) {
            host_log_raw(host_log_stream::err, "[RSX] label write @0x%08X = 0x%08X (sync fence, raw 0x%08X)\n", ea,
                         value, raw);
        }
    }
    write_label(ea, value);
}

} // namespace

void rsx_sync_method(uint32_t method, uint32_t data)
{
    switch (method) {
    case RSX_M_SET_REFERENCE:
        s_sync.last_reference.store(data, std::memory_order_relaxed);
        break;
    case RSX_M_NOTIFY:
        gcm_notify(s_sync.notify_context);
        break;
    case RSX_M_NOTIFY_CONTEXT:
        s_sync.notify_context = data;
        break;
    case RSX_M_SEMAPHORE_CONTEXT:
        if (data != s_sync.semaphore_context && s_sync.context_lines.take()) {
            host_log_raw(host_log_stream::err, "[RSX] semaphore context dma = 0x%08X\n", data);
        }
        s_sync.semaphore_context = data;
        break;
    case RSX_M_SEMAPHORE_OFFSET:
        s_sync.semaphore_offset = data;
        break;
    case RSX_M_BACK_END_RELEASE:
    case RSX_M_TEXTURE_RELEASE:
        release(method, data);
        break;
    default:
        break;
    }
}

uint32_t rsx_last_reference()
{
    return s_sync.last_reference.load(std::memory_order_relaxed);
}

namespace {

// No reference, no context or offset, nothing logged.
void sync_methods_reset()
{
    s_sync.last_reference.store(0, std::memory_order_relaxed);
    s_sync.notify_context = 0;
    s_sync.semaphore_context = 0;
    s_sync.semaphore_offset = 0;
    s_sync.context_lines.reset();
    s_sync.release_offset_count = 0;
    s_sync.label_write_lines.reset();
    s_sync.refused_lines.reset();
}

} // namespace

HOST_STATE_UNIT(rsx_sync_methods, host_floor::firmware, sync_methods_reset);

void rsx_sync_reset_for_tests()
{
    sync_methods_reset();
}
