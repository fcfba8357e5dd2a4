// The title port of the supported build.
#include "src/title_port.h"

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_state.h"
#include "target_elf.h"

#include <cstdint>

namespace {

struct title_port_state {
    uint32_t composed_flip;   // the flip-request count whose picture got the inset
};
title_port_state s_port;

void title_port_reset()
{
    s_port = title_port_state{};
}

HOST_STATE_UNIT(title_port, host_floor::launcher, title_port_reset);

} // namespace

void title_port_present()
{
    // A request lasts one replay and makes even an empty batch present, so it
    // is made once per flip: the frame clock's further presents of the same
    // flip replay nothing and keep the composed picture.
    const uint32_t flips = cellGcm_flip_request_count();
    if (kTargetHasInset && flips != s_port.composed_flip) {
        s_port.composed_flip = flips;
        rsx_d3d12_frontend_get().composite_from_offscreen(kTargetInsetOffset);
    }
    rsx_d3d12_frontend_get().present();
}

