#pragma once
// User commands of the command stream and the guest graphics handlers.

#include <cstdint>

// Clears the pending user command and its pending word (start-up, termination).
void gcm_user_command_reset();
// Subchannel-7 method 0xB00 (raise: the user command interrupt, then the pending
// command when a guest user handler is installed) or 0xB04 (pending command only).
void gcm_user_command_from_stream(uint32_t data, bool raise);
// The RSX system calls' user-command interrupt, raised for every data word of
// subchannel-7 method 0xB00.
void rsx_raise_user_cmd(uint32_t argument);
