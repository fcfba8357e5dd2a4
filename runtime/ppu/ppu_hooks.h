#pragma once
// What the PPU core asks of the floors above it at run time: the graphics
// handler pump, the kernel's interrupt threads and the title patches. The floor
// that serves a hook installs it at start-up; a hook that is not installed
// answers as a system in which that floor has nothing to do (no handler pending,
// no interrupt thread, no patch).

#include <cstdint>

struct ppu_context;

struct ppu_upper_hooks {
    // Runs the title's pending graphics handlers on the calling guest thread
    // (the firmware-import dispatcher and the system-call front end).
    void (*gcm_pump)();
    // 1 when guest thread `tid` is the thread established for an interrupt slot.
    int (*intr_is_handler)(uint64_t tid);
    // Blocks until an interrupt is pending for the slot of thread `tid`; nonzero
    // to run the handler entry again, 0 when the slot is gone.
    int (*intr_wait)(uint64_t tid);
    // Called after a loaded module's cellSpursInitialize when VESK_SPURSKERNEL is
    // set (the SPURS kernel's spawn on the initialising thread).
    void (*spurs_kernel_postinit)(ppu_context* ctx);
    // Runs after the ELF loader put the image in guest memory (the title patches' boot).
    void (*image_loaded)();
    // Asked before an indirect call while g_zfl_fps is set, only for the return
    // addresses in icall_skip_sites (the hot path compares them inline; 0 marks
    // an unused slot): nonzero skips the call.
    int (*icall_skip)(uint32_t return_address, uint64_t* r4);
    uint32_t icall_skip_sites[4];
    // The host thread draining the command FIFO now, 0 when none (the sampler's
    // PS3_SAMPLE_DRAIN).
    uint64_t (*gcm_drain_tid)();
    // Copies up to `cap` (host function, local-store address) pairs of the SPU
    // function registry; returns how many it holds (the sampler's map).
    uint32_t (*spu_functions)(struct ppu_host_guest_pair* out, uint32_t cap);
};
extern ppu_upper_hooks g_ppu_hooks;

// Start-up: installs the PPU core's reservation breaks into the guest-memory hooks.
void ppu_install_hooks();
