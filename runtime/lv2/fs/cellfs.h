#pragma once
// The cellFs library as the title reaches it: context handlers over one table
// of host streams and folder listings (descriptors 3 to 255, shared by files
// and folders, lowest free first). Guest paths are translated with host_path;
// without any host call, a path that has no NUL within 1023 bytes before the
// end of guest memory answers 0x80010002, one that climbs out of its mount
// 0x80010006, and one whose host path does not fit 0x80010034.
//
// Each handler takes its arguments from r3 on (addresses and descriptors as the
// low 32 bits) and answers in r3: 0, or 0x80010002 invalid argument, 0x80010003
// not implemented, 0x80010006 no such file, 0x8001000D bad address, 0x80010012
// is a folder, 0x80010014 exists, 0x8001002A bad descriptor, 0x8001002B I/O
// error, 0x8001002C no free descriptor, 0x8001002E not a folder, 0x80010036
// folder not empty. Transfers go straight between the host file and guest
// memory and are cut at the end of guest memory.
//
// The plain handlers of the firmware table (another, older layer with its own
// descriptors) are in cellfs_plain.h, the cellFsUtil helpers in cellfs_util.h.

#include "runtime/ppu/ppu_recomp.h"

// Registers the 30 context handlers once at start-up, after the generated
// table and the peripheral imports, and arranges that open guest files are
// flushed when the process exits.
void ppu_fs_register();

// Flushes every open guest file stream (process exit).
void cellfs_flush_all();

// Files. Open: path, flags (access flags & 3: 1 write-only, 2 read-write, else
// read-only; 0x40 create, 0x80 with 0x40 exclusive, 0x200 truncate, 0x400
// append), descriptor out (u32).
void cellFsOpen(ppu_context* ctx);
void cellFsSdataOpen(ppu_context* ctx);      // path, -, descriptor out: read-only
void cellFsClose(ppu_context* ctx);          // descriptor
void cellFsRead(ppu_context* ctx);           // descriptor, buffer, count (64-bit), bytes out (u64)
void cellFsWrite(ppu_context* ctx);          // descriptor, buffer, count, bytes out (u64)
void cellFsLseek(ppu_context* ctx);          // descriptor, offset (s64), whence 0..2, position out (u64)
void cellFsReadWithOffset(ppu_context* ctx); // descriptor, offset, buffer, count, bytes out; position kept
void cellFsFGetBlockSize(ppu_context* ctx);  // descriptor, sector size out, block size out (u64)
void cellFsGetBlockSize(ppu_context* ctx);   // path (ignored), sector size out, block size out
void cellFsStat(ppu_context* ctx);           // path, 52-byte status out
void cellFsFstat(ppu_context* ctx);          // descriptor, 52-byte status out
void cellFsFsync(ppu_context* ctx);          // descriptor: flushes; always 0
void cellFsFtruncate(ppu_context* ctx);      // descriptor, size (64-bit)
void cellFsGetFreeSize(ppu_context* ctx);    // path (ignored), block size out (u32), free blocks out (u64)
void cellFsSdataOpenByFd(ppu_context* ctx);  // not implemented
// Succeed without doing anything.
void cellFsChmod(ppu_context* ctx);
void cellFsUtime(ppu_context* ctx);
void cellFsAllocateFileAreaWithoutZeroFill(ppu_context* ctx);

// Names: the operation on the host, its real outcome.
void cellFsMkdir(ppu_context* ctx);          // path: creates the folders above it too
void cellFsRmdir(ppu_context* ctx);          // path
void cellFsUnlink(ppu_context* ctx);         // path

// The asynchronous transfers' setup calls: nothing to set up, always 0.
void cellFsAioInit(ppu_context* ctx);
void cellFsAioFinish(ppu_context* ctx);
void cellFsAioCancel(ppu_context* ctx);

// Folders are in cellfs_dir.h, the asynchronous transfers in cellfs_aio.h.
