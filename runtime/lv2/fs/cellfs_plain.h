#pragma once
// The plain cellFs layer of the firmware table: its own descriptors (files 3
// to 255, folders 0 to 63), paths through the mapping service translate_path,
// a "[cellFs]" line on standard output for every call, arguments as plain
// 64-bit values (addresses as their low 32 bits), results written big-endian.
// The cellFs names share their names with the context handlers of cellfs.h
// (those take a ppu_context); the dispatcher prefers a context row of the same
// NID, so of these only cellFsTruncate and cellFsRename answer the title.
//
// Answers: 0, 0x80010002 invalid argument, 0x80010005 cannot write, 0x80010006
// no such file or no mapping, 0x80010009 permission, 0x8001000D null address,
// 0x80010012 is a folder, 0x80010014 exists, 0x8001002A bad descriptor,
// 0x8001002C no free descriptor.

#include <cstdint>

// path, flags, descriptor out
uint64_t cellFsOpen(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                    uint64_t r10);
// descriptor
uint64_t cellFsClose(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
// descriptor, buffer, count, bytes out (u64)
uint64_t cellFsRead(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                    uint64_t r10);
// descriptor, buffer, count, bytes out (u64); flushed
uint64_t cellFsWrite(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
// descriptor, 32-bit offset, whence, position out (u64)
uint64_t cellFsLseek(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
// descriptor, status out
uint64_t cellFsFstat(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
// path, status out
uint64_t cellFsStat(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                    uint64_t r10);
// path, size: an existing file only
uint64_t cellFsTruncate(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                        uint64_t r10);
// descriptor, size
uint64_t cellFsFtruncate(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                         uint64_t r10);
// path, sector size out, block size out (u64): 512 and 4096
uint64_t cellFsGetBlockSize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
// path, block size out (u32), free blocks out (u64)
uint64_t cellFsGetFreeSize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                           uint64_t r10);
// path, mode: 0
uint64_t cellFsChmod(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
// path, descriptor out (0..63)
uint64_t cellFsOpendir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                       uint64_t r10);
// descriptor, 258-byte entry out, bytes out (u64)
uint64_t cellFsReaddir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                       uint64_t r10);
// descriptor
uint64_t cellFsClosedir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                        uint64_t r10);
// path, mode: creates the folders above it too
uint64_t cellFsMkdir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
// from, to: creates the folders above the target
uint64_t cellFsRename(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);
// path
uint64_t cellFsUnlink(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);

// The mapping service as plain imports over guest strings: root folder (r3);
// prefix, target (r3, r4); guest path, out buffer, out size (r3..r5), answering
// 0 or -1 as translate_path does.
uint64_t hle_cellfs_set_root_path(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t hle_cellfs_add_path_mapping(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                     uint64_t r9, uint64_t r10);
uint64_t hle_cellfs_translate_path(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);

// Host helpers over host paths held in guest memory (no translation).
// Path: creates it and every folder above it; 0, or 0x80010002 for a null or
// unreadable path or one longer than 1023 characters.
uint64_t cellFsUtilMkdirAll(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
// Path, size out (u64): the size as a 32-bit signed value.
uint64_t cellFsUtilGetFileSize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// Path, buffer, length, bytes out (u64): from the start of the file.
uint64_t cellFsUtilReadFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
// Path, buffer, length, bytes out (u64): creates or empties the file.
uint64_t cellFsUtilWriteFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                             uint64_t r10);
// Source, target: copied in 8192-byte pieces.
uint64_t cellFsUtilCopyFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
// Path: 1 when it exists, else 0.
uint64_t cellFsUtilExists(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                          uint64_t r10);

// Tests: closes the plain layer's files and folders.
void cellfs_plain_reset_for_tests();
