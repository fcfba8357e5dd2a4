#pragma once
// The plain cellFs layer of the firmware table: its own descriptors (files 3
// to 255, folders 0 to 63), paths through the mapping service translate_path
// (whose mounts are those of the context handlers) and refused as theirs are,
// a "[cellFs]" line on standard output for every call, arguments as plain
// 64-bit values (addresses as their low 32 bits), results written big-endian.
// The table enters cellfs_plain_open under the NID of cellFsOpen and so on; the
// dispatcher prefers a context row of the same NID (cellfs.h), so of these only
// cellFsTruncate and cellFsRename answer the title.
//
// Answers: 0, 0x80010002 invalid argument or path, 0x80010005 cannot write,
// 0x80010006 no such file or no mapping, 0x80010009 permission, 0x8001000D null
// address, 0x80010012 is a folder, 0x80010014 exists, 0x8001002A bad
// descriptor, 0x8001002C no free descriptor, 0x80010034 host path too long.

#include <cstdint>

// path, flags, descriptor out
uint64_t cellfs_plain_open(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                           uint64_t r9, uint64_t r10);
// descriptor
uint64_t cellfs_plain_close(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// descriptor, buffer, count, bytes out (u64)
uint64_t cellfs_plain_read(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                           uint64_t r9, uint64_t r10);
// descriptor, buffer, count, bytes out (u64); flushed
uint64_t cellfs_plain_write(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// descriptor, 32-bit offset, whence, position out (u64)
uint64_t cellfs_plain_lseek(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// descriptor, status out
uint64_t cellfs_plain_fstat(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// path, status out
uint64_t cellfs_plain_stat(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                           uint64_t r9, uint64_t r10);
// path, size: an existing file only
uint64_t cellfs_plain_truncate(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// descriptor, size
uint64_t cellfs_plain_ftruncate(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
// path, sector size out, block size out (u64): 512 and 4096
uint64_t cellfs_plain_get_block_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                     uint64_t r9, uint64_t r10);
// path, block size out (u32), free blocks out (u64)
uint64_t cellfs_plain_get_free_size(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                    uint64_t r9, uint64_t r10);
// path, mode: 0
uint64_t cellfs_plain_chmod(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// path, descriptor out (0..63)
uint64_t cellfs_plain_opendir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                              uint64_t r9, uint64_t r10);
// descriptor, 258-byte entry out, bytes out (u64)
uint64_t cellfs_plain_readdir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                              uint64_t r9, uint64_t r10);
// descriptor
uint64_t cellfs_plain_closedir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// path, mode: creates the folders above it too
uint64_t cellfs_plain_mkdir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// from, to: creates the folders above the target
uint64_t cellfs_plain_rename(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                             uint64_t r9, uint64_t r10);
// path
uint64_t cellfs_plain_unlink(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                             uint64_t r9, uint64_t r10);

// The mapping service as plain imports over guest strings: root folder (r3);
// prefix, target (r3, r4); guest path, out buffer, out size (r3..r5), answering
// 0 or -1 as translate_path does.
uint64_t cellfs_plain_set_root_path(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                    uint64_t r9, uint64_t r10);
uint64_t cellfs_plain_add_path_mapping(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                       uint64_t r9, uint64_t r10);
uint64_t cellfs_plain_translate_path(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                     uint64_t r9, uint64_t r10);
