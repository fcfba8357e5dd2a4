// Asynchronous transfers of the cellFs context handlers. Each request is done
// before the call returns, at its own file offset with the stream's position
// kept, and its completion callback runs on the calling thread.
#include "runtime/lv2/fs/cellfs_aio.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/cellfs_diag.h"
#include "runtime/lv2/fs/cellfs_internal.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

struct aio_counters {
    std::atomic<uint32_t> next_read{1};
    std::atomic<uint32_t> next_write{1};
};

aio_counters s_aio;

// A big-endian field of the request record; 0 when it does not lie wholly
// below the end of guest memory.
uint64_t field(uint32_t ea, uint32_t width)
{
    if (static_cast<uint64_t>(ea) + width > cellfs_guest_limit())
        return 0;
    return width == 4 ? vm_checked_load32(ea) : vm_checked_load64(ea);
}

void aio_transfer(ppu_context* ctx, bool write)
{
    const uint32_t aio = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t id_out = static_cast<uint32_t>(ctx->gpr[4]);
    const uint32_t callback = static_cast<uint32_t>(ctx->gpr[5]);
    const uint32_t fd = static_cast<uint32_t>(field(aio + 0, 4));
    const uint64_t offset = field(aio + 8, 8);
    const uint32_t buf = static_cast<uint32_t>(field(aio + 16, 4));
    const uint64_t size = field(aio + 24, 8);

    const uint32_t id = (write ? s_aio.next_write : s_aio.next_read).fetch_add(1);
    if (id_out)
        vm_write32(id_out, id);

    uint32_t error = LV2_ENOENT;
    size_t moved = 0;
    {
        cellfs_file_ref f(fd);
        if (f) {
            // A write succeeds when it moved every byte that lies in guest memory.
            const uint64_t count = cellfs_cut_to_guest(buf, size);
            uint8_t* p = count ? vm_span(buf, count) : nullptr;
            if (!write)
                vm_note_committed(buf, count);
            host_file* s = f->stream;
            host_file_lock(s);
            const int64_t saved = host_file_tell(s);
            if (p && offset <= static_cast<uint64_t>(INT64_MAX) &&
                host_file_seek(s, static_cast<int64_t>(offset), HOST_SEEK_SET)) {
                host_file_clear_error(s);
                moved = write ? host_file_write(s, p, count) : host_file_read(s, p, count);
            }
            if (write)
                host_file_flush(s);
            if (saved >= 0)
                host_file_seek(s, saved, HOST_SEEK_SET);
            host_file_unlock(s);
            error = write && moved != count ? LV2_EIO : 0;
        }
    }
    if (cellfs_switch().fslog)
        host_log(lv2_log_fs, "aio %s id=%d fd=%d off=%llu size=%llu -> %zu\n", write ? "write" : "read",
                 static_cast<int32_t>(id), static_cast<int32_t>(fd), static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(size), moved);
    ctx->gpr[3] = 0;
    if (callback && g_ps3_guest_caller)
        g_ps3_guest_caller(callback, aio, error, id, moved, 0, 0, 0, 0);
}

} // namespace

void cellFsAioRead(ppu_context* ctx)
{
    aio_transfer(ctx, false);
}

void cellFsAioWrite(ppu_context* ctx)
{
    aio_transfer(ctx, true);
}

namespace {

// The request counters start at 1.
void aio_counters_reset()
{
    s_aio.next_read = 1;
    s_aio.next_write = 1;
}

} // namespace

HOST_STATE_UNIT(cellfs_aio, host_floor::lv2, aio_counters_reset);
