#pragma once
// The cellFsUtil helpers of the firmware table: whole-file operations on guest
// paths, translated as the cellFs handlers translate theirs (host_path, with
// its containment). Arguments as plain 64-bit values (addresses as their low
// 32 bits), results written big-endian. A path refused by the translator
// answers its code (0x80010006 for one that climbs out of its mount), a null
// path or one without its NUL within 1023 characters 0x80010002.

#include <cstdint>

// Path: creates it and every folder above it; 0.
uint64_t cellFsUtilMkdirAll(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// Path, size out (u64): the size as a 32-bit signed value.
uint64_t cellFsUtilGetFileSize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// Path, buffer, length, bytes out (u64): from the start of the file.
uint64_t cellFsUtilReadFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// Path, buffer, length, bytes out (u64): creates or empties the file.
uint64_t cellFsUtilWriteFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                             uint64_t r9, uint64_t r10);
// Source, target: copied in 8192-byte pieces.
uint64_t cellFsUtilCopyFile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                            uint64_t r9, uint64_t r10);
// Path: 1 when it exists, else 0.
uint64_t cellFsUtilExists(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                          uint64_t r9, uint64_t r10);

