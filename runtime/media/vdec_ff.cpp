// The empty decode back end: no context, so every decoder answers with black
// pictures of its own.
#include "runtime/media/vdec_ff.h"

#include "runtime/host/host_state.h"

HOST_STATE_NONE(vdec_ff, "the empty back end keeps nothing");

void* vdec_ff_open(uint32_t)
{
    return nullptr;
}

int32_t vdec_ff_decode(void*, const uint8_t*, uint32_t, vdec_on_picture_fn, void*)
{
    return -1;
}

void vdec_ff_drain(void*, vdec_on_picture_fn, void*) {}

void vdec_ff_reset(void*) {}

void vdec_ff_close(void*) {}
