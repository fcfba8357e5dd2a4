#pragma once
// Folders of the cellFs context handlers, in the descriptor space of cellfs.h:
// listings read whole at open and sorted by name, "." and ".." included. Each
// handler takes its arguments from r3 on and answers in r3.

#include "runtime/ppu/ppu_recomp.h"

void cellFsOpendir(ppu_context* ctx);              // path, descriptor out (u32)
void cellFsReaddir(ppu_context* ctx);              // descriptor, 258-byte entry out, bytes out (u64)
void cellFsGetDirectoryEntries(ppu_context* ctx);  // descriptor, buffer, size, count out (u32)
void cellFsClosedir(ppu_context* ctx);             // descriptor
