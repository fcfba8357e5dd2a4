#pragma once
// What the kernel and system libraries ask of the firmware libraries above them
// at run time: the graphics runtime (handler pump, fences, context set-up), the
// SPU runtime (event-queue dispatch, task images, raw SPU images and system
// calls), the job-chain runtime, the network and online services, and the
// system utilities. The library that serves a hook installs it at start-up; a
// hook that is not installed answers as a system in which that library has
// nothing to do (no pump, no fence, no SPU image, no online service, nothing
// registered).

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

struct host_event;

using lv2_gcm_pump_fn = void (*)();
using lv2_guest_alloc_fn = uint32_t (*)(uint32_t size, uint32_t alignment);
using lv2_guest_write32_fn = void (*)(uint32_t ea, uint32_t value);

struct lv2_upper_hooks {
    // --- Graphics runtime ---
    // The event of the graphics handler pump (null when there is none) and, in
    // *pump, the function a blocked wait runs when it fires.
    host_event* (*handler_pump_event)(lv2_gcm_pump_fn* pump);
    // Fence publications of the GCM reference word so far.
    uint64_t (*fence_publications)();
    // Builds the title's GCM context (the title port's _cellGcmInitBody).
    uint32_t (*build_gcm_context)(uint32_t ctx_out, uint32_t cmd_size, uint32_t io_size, uint32_t io_addr,
                                  lv2_guest_alloc_fn alloc, lv2_guest_write32_fn write32);
    // Recycles the command buffer of the GCM context at ctx_ea.
    void (*recycle_command_buffer)(uint32_t ctx_ea);
    // Installs the RSX system calls (666..677) into the table.
    void (*register_rsx_syscalls)(lv2_syscall_fn* table);

    // --- SPU runtime ---
    // Re-runs the SPU image bound to event queue `index` with `work`; nonzero when it did.
    int (*rerun_queue_spu_image)(uint32_t index, uint32_t work);
    // The byte span of an SPU ELF image, 0 when it is not one.
    uint64_t (*spu_image_span)(const void* image, uint64_t limit);
    // Starts an SPU task ELF on a host thread of its own.
    int32_t (*start_spu_task)(const void* image, uint32_t size, uint32_t ctx_ea);
    // Tells the raw SPU runtime the source ELF and entry of an imported image.
    void (*note_raw_spu_image)(uint32_t src_ea, uint32_t entry);
    // Installs the SPU runtime's system calls (raw SPUs, images, thread
    // groups, threads, ports and mailboxes) and its firmware handlers.
    void (*register_raw_spu_syscalls)(lv2_syscall_fn* table);
    // Binds an interrupt thread to a tag in the raw SPU runtime's table (0, or
    // -1 when it is full) and frees a tag's binding there.
    int (*bind_interrupt_thread)(uint32_t tag, uint64_t ppu_thread);
    void (*unbind_interrupt_thread)(uint32_t tag);
    // The SPU image calls (system calls 156 and 157).
    int64_t (*open_spu_image)(ppu_context* ctx);
    int64_t (*import_spu_image)(ppu_context* ctx);

    // --- Job-chain runtime ---
    // Completes the job chains' pending work (the semaphore wait asks first).
    void (*complete_pending_jobs)();

    // --- Network and online services ---
    // Registers the host-socket context handlers (PS3_NET_ONLINE).
    void (*register_host_sockets)(lv2_guest_alloc_fn alloc);
    // Registers the NP score context handlers.
    void (*register_np_score)();
    // The relay client's validated online ID, or null while online services are off.
    const char* (*online_id)();
    // Pumps the online relay client and ticks the EULA dialog (the sysutil pump
    // runs both before it delivers anything).
    void (*pump_online_relay)();
    void (*tick_eula_dialog)();

    // --- System utilities ---
    // Register the save-data and the video-out context handlers.
    void (*register_savedata)();
    void (*register_video_out_config)();
    // The title ID of the game folder the HDD paths belong to, or null.
    const char* (*hdd_title_id)();
    // Waits for the save-data writes of other threads, before the process ends
    // on this thread (`who` names the exit in the log).
    void (*finish_savedata_writes)(const char* who);
};
extern lv2_upper_hooks g_lv2_hooks;

// Offers event-queue work to the SPU interpreter; nonzero when it re-ran an image.
int lv2_spu_dispatch_frame(uint32_t index, uint32_t work);

// Start-up: installs the kernel's interrupt threads into the PPU core's hooks.
void lv2_install_hooks();
