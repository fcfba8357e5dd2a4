#pragma once
// The plain handlers of the graphics library in the firmware table: arguments as
// plain 64-bit registers (addresses and sizes as their low 32 bits), signed
// results sign-extended into r3 and unsigned ones zero-extended.

#include <cstdint>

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
