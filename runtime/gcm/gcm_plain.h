#pragma once
// The plain handlers of the graphics library in the firmware table: arguments as
// plain 64-bit registers (addresses and sizes as their low 32 bits), signed
// results sign-extended into r3 and unsigned ones zero-extended.

#include "runtime/vm/vm_guest_words.h"

#include <cstdint>
#include <type_traits>
#include <utility>

// cmdSize, ioSize, ioAddr
uint64_t gcm_plain_init(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                        uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// context pointer, cmdSize, ioSize, ioAddr: the default ring in runtime-owned memory; the context's address
uint64_t gcm_plain_setup_context(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                 uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// configuration out (six u32)
uint64_t gcm_plain_get_configuration(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                     uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: the control register's guest address
uint64_t gcm_plain_get_control_register(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                        uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: the control register's guest address
uint64_t gcm_plain_control_guest_addr(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                      uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// address out, size out
uint64_t gcm_plain_map_local_memory(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                    uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none
uint64_t gcm_plain_terminate(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                             uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none
uint64_t gcm_plain_set_default_command_buffer(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                              uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: 1024
uint64_t gcm_plain_get_default_command_word_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                                 uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: 256
uint64_t gcm_plain_get_default_segment_word_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                                 uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// size
uint64_t gcm_plain_set_default_fifo_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                         uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// mode
uint64_t gcm_plain_init_default_fifo_mode(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                          uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// local memory size (0: keep): the local memory address
uint64_t gcm_plain_syscall_bringup(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                   uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// ea, offset out
uint64_t gcm_plain_address_to_offset(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                     uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// ea, size, offset out
uint64_t gcm_plain_map_main_memory(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                   uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// ea, io, size
uint64_t gcm_plain_map_ea_io_address(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                     uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// ea, io, size, flags
uint64_t gcm_plain_map_ea_io_address_with_flags(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                                uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// ea
uint64_t gcm_plain_unmap_ea_io_address(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                       uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// io
uint64_t gcm_plain_unmap_io_address(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                    uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// io, address out
uint64_t gcm_plain_io_offset_to_address(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                        uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// table out (two u32)
uint64_t gcm_plain_get_offset_table(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                    uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: the IO space not covered by mappings
uint64_t gcm_plain_get_max_io_map_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                       uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// size
uint64_t gcm_plain_reserve_io_map_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                       uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// size
uint64_t gcm_plain_unreserve_io_map_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                         uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none
uint64_t gcm_plain_sort_remap_ea_io_address(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                            uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// offset: its guest address
uint64_t gcm_plain_resolve_offset(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                  uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// IO offset: its guest address, 0 when unmapped
uint64_t gcm_plain_resolve_io(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                              uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// is_local, offset: the guest address
uint64_t gcm_plain_resolve_located(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                   uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// ea, io, size
uint64_t gcm_plain_syscall_iomap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                 uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// io, size
uint64_t gcm_plain_syscall_iounmap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                   uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: one drain of the command FIFO
uint64_t gcm_plain_rsx_process_fifo(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                    uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: 1 when a flip was pending and put equals get (the flag is taken), else 0
uint64_t gcm_plain_take_flip_pending_synced(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                            uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: the display buffers to the alternative draw engine (never started)
uint64_t gcm_plain_replay_display_buffers_to_engine(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                                    uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// offset, pitch, width, height out (guest addresses, each may be 0): 1 and the
// current scan-out buffer, or 0 when it is not registered
uint64_t gcm_plain_current_scanout(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                   uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// text buffer (guest address), size: the flip state's line, its whole length
uint64_t gcm_plain_flip_debug(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                              uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// none: makes the kick event; 1 once it exists
uint64_t gcm_plain_fifo_kick_event(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                                   uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// drain, lock-wait and gap seconds out (f64), drains out (i32), stop counts out
// (six u32), guest addresses each 0 or not: the drain profile, then zeroed
uint64_t gcm_plain_prof_take(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6,
                             uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);

namespace gcm_plain_detail {

template <typename T>
T arg(uint64_t r)
{
    if constexpr (sizeof(T) == 8)
        return static_cast<T>(r);
    else
        return static_cast<T>(lo32(r));
}

template <typename R, typename... A, size_t... I>
uint64_t call(R (*f)(A...), const uint64_t* r, std::index_sequence<I...>)
{
    if constexpr (std::is_void_v<R>) {
        f(arg<A>(r[I])...);
        return 0;
    } else if constexpr (std::is_signed_v<R>) {
        return static_cast<uint64_t>(static_cast<int64_t>(f(arg<A>(r[I])...)));
    } else {
        return static_cast<uint64_t>(f(arg<A>(r[I])...));
    }
}

template <typename R, typename... A>
constexpr size_t arity(R (*)(A...))
{
    return sizeof...(A);
}

} // namespace gcm_plain_detail

// The plain form of a handler whose arguments are 32-bit (the registers' low
// halves, from r3 on) or 64-bit values: a signed result sign-extended into r3,
// an unsigned one zero-extended, none as 0.
template <auto F>
uint64_t gcm_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                   uint64_t r10)
{
    static_assert(gcm_plain_detail::arity(F) <= 8);
    const uint64_t r[8] = {r3, r4, r5, r6, r7, r8, r9, r10};
    return gcm_plain_detail::call(F, r, std::make_index_sequence<gcm_plain_detail::arity(F)>{});
}
