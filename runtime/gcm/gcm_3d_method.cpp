// The walker's entry for the 3D class: the decoder first, then the methods whose
// effects leave the register state (reports, the report context, fences).
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo_internal.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/gcm/rsx_state.h"

namespace {

constexpr uint32_t NV4097_SET_REFERENCE = 0x50;
constexpr uint32_t NV4097_NOTIFY = 0x104;
constexpr uint32_t NV4097_SET_CONTEXT_DMA_NOTIFIES = 0x180;
constexpr uint32_t NV4097_SET_CONTEXT_DMA_SEMAPHORE = 0x1A4;
constexpr uint32_t NV4097_SET_CONTEXT_DMA_REPORT = 0x1A8;
constexpr uint32_t NV4097_GET_REPORT = 0x1800;
constexpr uint32_t NV4097_SET_SEMAPHORE_OFFSET = 0x1D6C;
constexpr uint32_t NV4097_BACK_END_WRITE_SEMAPHORE_RELEASE = 0x1D70;
constexpr uint32_t NV4097_TEXTURE_READ_SEMAPHORE_RELEASE = 0x1D74;

// Without the decode-all flag only the synchronisation methods reach the decoder.
bool is_sync_method(uint32_t method)
{
    switch (method) {
    case NV4097_SET_REFERENCE:
    case NV4097_NOTIFY:
    case NV4097_SET_CONTEXT_DMA_NOTIFIES:
    case NV4097_SET_CONTEXT_DMA_SEMAPHORE:
    case NV4097_SET_SEMAPHORE_OFFSET:
    case NV4097_BACK_END_WRITE_SEMAPHORE_RELEASE:
    case NV4097_TEXTURE_READ_SEMAPHORE_RELEASE:
        return true;
    default:
        return false;
    }
}

} // namespace

void gcm_3d_method(rsx_state* state, uint32_t method, uint32_t data, bool decode_all, uint32_t get)
{
    if (decode_all || is_sync_method(method))
        rsx_process_method(state, method, data);
    switch (method) {
    case NV4097_GET_REPORT:
        gcm_get_report(data);
        break;
    case NV4097_SET_CONTEXT_DMA_REPORT:
        gcm_set_report_dma(data);
        break;
    case NV4097_SET_REFERENCE:
        gcm_ref_push_at(rsx_last_reference(), get);
        break;
    default:
        break;
    }
}
