// The plain handlers of the graphics library (see gcm_plain.h).
#include "runtime/gcm/gcm_plain.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_fifo_diag.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Widening through int64_t copies the sign bit into the upper half, so -1 becomes
// 0xFFFFFFFFFFFFFFFF while 5 stays 5. Handlers that answer an address or a size return it directly
// instead.
uint64_t r3_of(int32_t v)
{
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

} // namespace

// Every handler here has the same eight-register signature, so that one function type fits them
// all; the registers a call does not use stay unnamed. lo32 drops the upper half of a register, so
// 0x100000010 arrives as 0x10.
uint64_t gcm_plain_init(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3_of(cellGcmInit(lo32(r3), lo32(r4), lo32(r5)));
}

uint64_t gcm_plain_setup_context(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    // The registers supply only the four numbers; the guest allocator and the 32-bit guest store
    // are handed over as functions, so the set-up code gets its memory and makes its writes
    // through them.
    return cellGcmSetupContext(lo32(r3), lo32(r4), lo32(r5), lo32(r6), gcm_guest_alloc, gcm_guest_write32);
}

uint64_t gcm_plain_get_configuration(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // The register goes on as a guest address in number form; this wrapper neither dereferences it
    // nor tests it for 0.
    return r3_of(cellGcmGetConfiguration(lo32(r3)));
}

uint64_t gcm_plain_get_control_register(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Passing an address through r3_of would turn 0xC0000000 into 0xFFFFFFFFC0000000, so it goes
    // out as it is.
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
    // The low half is reinterpreted as signed before the call: 0xFFFFFFFF in the register arrives
    // as mode -1.
    return r3_of(cellGcmInitDefaultFifoMode(static_cast<int32_t>(lo32(r3))));
}

uint64_t gcm_plain_syscall_bringup(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellGcm_syscall_bringup(lo32(r3));
}

uint64_t gcm_plain_address_to_offset(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    // The first argument is the address to translate and the second the guest address for the
    // result; r3 carries only the status. gcm_plain_io_offset_to_address is the opposite direction
    // with the same layout.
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
    // The order is ea, io, size, whereas gcm_plain_map_main_memory takes ea, size and then an
    // output address; swapping them would still compile, as all three are plain 32-bit numbers.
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
    // This form finds the mapping by its effective address; gcm_plain_unmap_io_address takes the
    // IO address instead.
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
    // The location flag comes first and the offset second. It is not range-checked here, so the
    // callee sees whatever signed value the low half holds.
    return cellGcmResolveLocated(static_cast<int32_t>(lo32(r3)), lo32(r4));
}

uint64_t gcm_plain_syscall_iomap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    cellGcm_syscall_iomap(lo32(r3), lo32(r4), lo32(r5));
    // The call has no result of its own, so r3 is set to a definite 0.
    return 0;
}

uint64_t gcm_plain_syscall_iounmap(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Unmapping needs no effective address, so the IO address moves up to r3 and the size to r4,
    // one register earlier than in gcm_plain_syscall_iomap.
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

// The guest forms of the host-facing calls that take host pointers: their
// outputs go to guest addresses through the checked runtime store, never to a
// register value taken as a host pointer.

uint64_t gcm_plain_current_scanout(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    // The host call fills this local array, and only its values are then stored to the guest. On
    // failure the handler returns before the stores, so the title's outputs keep their old
    // contents.
    uint32_t v[4];
    if (!cellGcm_current_scanout(&v[0], &v[1], &v[2], &v[3]))
        return 0;
    const uint64_t outs[4] = {r3, r4, r5, r6};
    // Output i receives v[i], so both arrays must keep the order offset, pitch, width, height. An
    // output whose low 32 bits are 0 is skipped and the others are still written.
    for (int i = 0; i < 4; ++i)
        if (lo32(outs[i]))
            vm_rt_checked32(lo32(outs[i]), v[i]);
    return 1;
}

uint64_t gcm_plain_flip_debug(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    char line[512];
    // n is the length of the whole line and may exceed what the array holds; a negative n means
    // there is nothing to copy.
    const int n = cellGcm_flip_debug(line, sizeof line);
    const uint32_t buffer = lo32(r3), size = lo32(r4);
    if (buffer && size && n >= 0) {
        // One byte is kept for the terminator on both sides: size 16 with n 40 copies 15 bytes,
        // and size 1024 with n 600 copies 511. The test for a nonzero size must come first, as
        // size - 1 would wrap at 0.
        const uint32_t copy = std::min<uint32_t>(size - 1, std::min<uint32_t>(static_cast<uint32_t>(n), sizeof line - 1));
        // The span covers the text and its terminator, summed in 64 bits. When it is null nothing
        // is written, but the length is still returned.
        if (uint8_t* p = vm_span(buffer, uint64_t(copy) + 1)) {
            std::memcpy(p, line, copy);
            // The copy may end in the middle of the line, so the terminator is written separately
            // and not taken from the source.
            p[copy] = 0;
        }
    }
    // The full length is returned even after a shortened copy, so a caller can tell that its
    // buffer was too small when the result is size or more.
    return static_cast<uint64_t>(static_cast<int64_t>(n));
}

uint64_t gcm_plain_fifo_kick_event(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // The event is made on first use; the guest gets a token, not the host handle.
    return cellGcm_fifo_kick_event() ? 1 : 0;
}

// drain, lock and gap seconds out (f64), drains out (i32), six stop counts out (u32)
uint64_t gcm_plain_prof_take(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t,
                             uint64_t)
{
    double secs[3];
    int32_t drains = 0;
    uint32_t stops[GCM_PROF_STOPS];
    // The profile is taken before the output addresses are looked at, and taking it zeroes it. A
    // figure whose address is 0 is therefore dropped, not kept for the next call.
    cellGcm_prof_take(&secs[0], &secs[1], &secs[2], &drains, stops);
    const uint64_t outs[3] = {r3, r4, r5};
    // The seconds are stored as their 64-bit pattern, not converted to an integer: 1.0 goes out as
    // 0x3FF0000000000000. Each output needs eight bytes.
    for (int i = 0; i < 3; ++i)
        if (lo32(outs[i]))
            vm_rt_checked64(lo32(outs[i]), std::bit_cast<uint64_t>(secs[i]));
    if (lo32(r6))
        vm_rt_checked32(lo32(r6), static_cast<uint32_t>(drains));
    // One address serves the whole array, so it is tested once. The counts lie four bytes apart:
    // with r7 at 0x1000, stops[2] goes to 0x1008.
    if (lo32(r7))
        for (uint32_t i = 0; i < GCM_PROF_STOPS; ++i)
            vm_rt_checked32(lo32(r7) + 4 * i, stops[i]);
    return 0;
}
