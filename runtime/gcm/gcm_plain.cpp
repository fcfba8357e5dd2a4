// The plain handlers of the graphics library (see gcm_plain.h).
#include "runtime/gcm/gcm_plain.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/vm/vm_guest_words.h"

namespace {

uint64_t r3_of(int32_t v)
{
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

} // namespace

uint64_t gcm_plain_init(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3_of(cellGcmInit(lo32(r3), lo32(r4), lo32(r5)));
}

uint64_t gcm_plain_setup_context(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    return cellGcmSetupContext(lo32(r3), lo32(r4), lo32(r5), lo32(r6), gcm_guest_alloc, gcm_guest_write32);
}

uint64_t gcm_plain_get_configuration(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3_of(cellGcmGetConfiguration(lo32(r3)));
}

uint64_t gcm_plain_get_control_register(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcmGetControlRegister();
}

uint64_t gcm_plain_control_guest_addr(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcm_control_guest_addr();
}

uint64_t gcm_plain_map_local_memory(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    return r3_of(cellGcmMapLocalMemory(lo32(r3), lo32(r4)));
}

uint64_t gcm_plain_terminate(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3_of(cellGcmTerminate());
}

uint64_t gcm_plain_set_default_command_buffer(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                              uint64_t)
{
    return r3_of(cellGcmSetDefaultCommandBuffer());
}

uint64_t gcm_plain_get_default_command_word_size(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                 uint64_t)
{
    return cellGcmGetDefaultCommandWordSize();
}

uint64_t gcm_plain_get_default_segment_word_size(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                 uint64_t)
{
    return cellGcmGetDefaultSegmentWordSize();
}

uint64_t gcm_plain_set_default_fifo_size(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                         uint64_t)
{
    return r3_of(cellGcmSetDefaultFifoSize(lo32(r3)));
}

uint64_t gcm_plain_init_default_fifo_mode(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t)
{
    return r3_of(cellGcmInitDefaultFifoMode(static_cast<int32_t>(lo32(r3))));
}

uint64_t gcm_plain_syscall_bringup(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcm_syscall_bringup(lo32(r3));
}

uint64_t gcm_plain_address_to_offset(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    return r3_of(cellGcmAddressToOffset(lo32(r3), lo32(r4)));
}

uint64_t gcm_plain_map_main_memory(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    return r3_of(cellGcmMapMainMemory(lo32(r3), lo32(r4), lo32(r5)));
}

uint64_t gcm_plain_map_ea_io_address(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    return r3_of(cellGcmMapEaIoAddress(lo32(r3), lo32(r4), lo32(r5)));
}

uint64_t gcm_plain_map_ea_io_address_with_flags(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t,
                                                uint64_t, uint64_t)
{
    return r3_of(cellGcmMapEaIoAddressWithFlags(lo32(r3), lo32(r4), lo32(r5), lo32(r6)));
}

uint64_t gcm_plain_unmap_ea_io_address(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t)
{
    return r3_of(cellGcmUnmapEaIoAddress(lo32(r3)));
}

uint64_t gcm_plain_unmap_io_address(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3_of(cellGcmUnmapIoAddress(lo32(r3)));
}

uint64_t gcm_plain_io_offset_to_address(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                        uint64_t)
{
    return r3_of(cellGcmIoOffsetToAddress(lo32(r3), lo32(r4)));
}

uint64_t gcm_plain_get_offset_table(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3_of(cellGcmGetOffsetTable(lo32(r3)));
}

uint64_t gcm_plain_get_max_io_map_size(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcmGetMaxIoMapSize();
}

uint64_t gcm_plain_reserve_io_map_size(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t)
{
    return r3_of(cellGcmReserveIoMapSize(lo32(r3)));
}

uint64_t gcm_plain_unreserve_io_map_size(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                         uint64_t)
{
    return r3_of(cellGcmUnreserveIoMapSize(lo32(r3)));
}

uint64_t gcm_plain_sort_remap_ea_io_address(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                            uint64_t)
{
    return r3_of(cellGcmSortRemapEaIoAddress());
}

uint64_t gcm_plain_resolve_offset(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcmResolveOffset(lo32(r3));
}

uint64_t gcm_plain_resolve_io(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcmResolveIO(lo32(r3));
}

uint64_t gcm_plain_resolve_located(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcmResolveLocated(static_cast<int32_t>(lo32(r3)), lo32(r4));
}

uint64_t gcm_plain_syscall_iomap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    cellGcm_syscall_iomap(lo32(r3), lo32(r4), lo32(r5));
    return 0;
}

uint64_t gcm_plain_syscall_iounmap(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    cellGcm_syscall_iounmap(lo32(r3), lo32(r4));
    return 0;
}

uint64_t gcm_plain_rsx_process_fifo(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    cellGcm_rsx_process_fifo();
    return 0;
}

uint64_t gcm_plain_take_flip_pending_synced(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                            uint64_t)
{
    return cellGcm_take_flip_pending_synced();
}

uint64_t gcm_plain_replay_display_buffers_to_engine(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                    uint64_t, uint64_t)
{
    cellGcm_replay_display_buffers_to_engine();
    return 0;
}
