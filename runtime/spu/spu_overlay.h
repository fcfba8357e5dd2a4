#pragma once
// SPU overlays, task images, stack-reset entries and the SPU-side taskset calls.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

// 1 when any stack-reset entry is registered.
int spu_stack_reset_entries_exist();
// Per hop and per dispatch: restarts the dispatch when `hop` / `fn` is a
// stack-reset entry met with translated calls on the host stack.
void spu_check_stack_reset(spu_context* ctx, spu_fn hop);
void spu_check_stack_reset_scan(spu_context* ctx, spu_fn fn);
// The taskset system call a task makes at the kernel's LS 0xA70.
void spu_spurs_taskset_syscall(spu_context* ctx);
// The image id of the overlay whose signature the 16 bytes match, 0 when none.
int32_t spu_overlay_match_sig(const uint8_t* bytes16);
// Overlay window `index` of a context whose verification is pending: 1 when its
// verified region matches the local store.
int spu_ovl_window_verify(spu_context* ctx, int index);
// Task image of the task ELF rows keyed by `key` under `ovl_image`: 1 and the
// row's task image when a row matches.
int spu_task_row_image(uint32_t key, int32_t ovl_image, int32_t* task_image);
// The image of the task-entry row at `pc`, 0 when none.
int32_t spu_task_entry_image(uint32_t pc);
// A GET brought `size` bytes from guest `ea` to local store `lsa`.
void spu_overlay_note_get(spu_context* ctx, uint32_t ea, uint32_t lsa, uint32_t size);
