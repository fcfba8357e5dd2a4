#pragma once
// Asynchronous transfers of the cellFs context handlers, completed before the
// call returns: request record (u32 descriptor @0, u64 offset @8, u32 buffer
// @16, u64 size @24), request id out (u32; reads and writes count separately
// from 1), completion callback (function descriptor; called with the record,
// the error code, the id and the bytes moved). The position of the stream is
// kept.

#include "runtime/ppu/ppu_recomp.h"

void cellFsAioRead(ppu_context* ctx);
void cellFsAioWrite(ppu_context* ctx);
