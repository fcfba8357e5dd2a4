// cellVpost: four handles, no processing.
#include "runtime/media/cell_vpost.h"

#include "runtime/host/host_state.h"
#include "runtime/media/media_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <mutex>

namespace {

// Keeps a table of video post-processing handles behind one mutex and answers the title's calls
// without processing a picture. Init claims a free slot, copies eight configuration words into it
// and hands its index back through guest memory. Exec and End take that index and refuse one that
// isn't open, and End or the reset puts a slot back to its default, free state.
struct vpost_handle {
    bool in_use = false;
    uint32_t config[8] = {};
};

struct vpost_library {
    std::mutex lock;
    vpost_handle handles[CELL_VPOST_HANDLES];
};

vpost_library s_lib;

using lock_t = std::lock_guard<std::mutex>;

// The caller must hold s_lib.lock, which isn't recursive, so this doesn't take it. The full 64-bit
// register is compared, so a value with high bits set fails before it can index the table.
bool open_handle(uint64_t h)
{
    return h < CELL_VPOST_HANDLES && s_lib.handles[h].in_use;
}

} // namespace

MEDIA_HANDLER(cellVpostQuery)
{
    MEDIA_UNUSED(r3, r5, r6, r7, r8, r9, r10);
    const uint32_t attr = lo32(r4);
    if (attr == 0 || !vm_rt_checked32(attr, 0x100000))
        return CELL_VPOST_ERROR_ARG;
    return 0;
}

MEDIA_HANDLER(cellVpostInit)
{
    MEDIA_UNUSED(r4, r6, r7, r8, r9, r10);
    const uint32_t cfg = lo32(r3), handle_ea = lo32(r5);
    host_log(k_log_cell_vpost, "Init()\n");
    // Refused before a slot is claimed, so a bad argument leaves the table unchanged.
    if (cfg == 0 || handle_ea == 0 || !vm_span(handle_ea, 4))
        return CELL_VPOST_ERROR_ARG;
    uint32_t words[8];
    for (uint32_t k = 0; k < 8; ++k)
        words[k] = vm_checked_load32(cfg + 4 * k);
    uint32_t h = 0;
    {
        lock_t g(s_lib.lock);
        // The lowest free slot wins: with 0 and 1 open, ending 0 makes the next Init return 0.
        while (h < CELL_VPOST_HANDLES && s_lib.handles[h].in_use)
            ++h;
        if (h == CELL_VPOST_HANDLES)
            return CELL_VPOST_ERROR_BUSY;
        s_lib.handles[h].in_use = true;
        for (uint32_t k = 0; k < 8; ++k)
            s_lib.handles[h].config[k] = words[k];
    }
    vm_rt_checked32(handle_ea, h);
    return 0;
}

MEDIA_HANDLER(cellVpostEnd)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_vpost, "End(%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    if (!open_handle(r3))
        return CELL_VPOST_ERROR_HANDLE;
    s_lib.handles[r3] = vpost_handle{};
    return 0;
}

MEDIA_HANDLER(cellVpostExec)
{
    MEDIA_UNUSED(r4, r6, r8, r9, r10);
    {
        // The lock covers just the handle check, which comes first: a closed handle with null
        // pictures gets the handle error.
        lock_t g(s_lib.lock);
        if (!open_handle(r3))
            return CELL_VPOST_ERROR_HANDLE;
    }
    if (lo32(r5) == 0 || lo32(r7) == 0)
        return CELL_VPOST_ERROR_ARG;
    return 0;
}

namespace {

void vpost_reset()
{
    lock_t g(s_lib.lock);
    for (vpost_handle& h : s_lib.handles)
        h = vpost_handle{};
}

} // namespace

HOST_STATE_UNIT(cell_vpost, host_floor::firmware, vpost_reset);
