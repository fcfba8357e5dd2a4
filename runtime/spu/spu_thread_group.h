#pragma once
// lv2 SPU thread groups and threads: the system calls that create, fill,
// query and free them, and the accessors the runners use to reach a thread's
// local store, group and published context.

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

struct spu_context;

// What runs an SPU thread that has no translated entry: (tid, argument block
// address, reserved, data) to the thread's exit status.
using spu_fallback_fn = uint32_t (*)(uint32_t tid, uint32_t arg_ea, uint32_t reserved, uint64_t data);

// Installs every SPU thread, group, port and mailbox call (158 to 251) and the
// image calls 156 and 157.
void spu_thread_syscalls_install(lv2_syscall_fn* table);

int64_t sys_spu_thread_get_exit_status_handler(ppu_context* ctx);       // 165
int64_t sys_spu_thread_set_argument_handler(ppu_context* ctx);          // 166
int64_t sys_spu_initialize_handler(ppu_context* ctx);                   // 169
int64_t sys_spu_thread_group_create_handler(ppu_context* ctx);          // 170
int64_t sys_spu_thread_group_destroy_handler(ppu_context* ctx);         // 171
int64_t sys_spu_thread_initialize_handler(ppu_context* ctx);            // 172
int64_t sys_spu_thread_write_ls_handler(ppu_context* ctx);              // 181
int64_t sys_spu_thread_read_ls_handler(ppu_context* ctx);               // 182
int64_t sys_spu_thread_set_spu_cfg_handler(ppu_context* ctx);           // 187
int64_t sys_spu_thread_get_spu_cfg_handler(ppu_context* ctx);           // 188
// 158, 174 to 176 and 192 to 194: accepted without effect.
int64_t sys_spu_thread_stub(ppu_context* ctx);

// Thread-table accessors (a tid names a thread in use).
// The thread's local store (its context's, else a zeroed 256 KiB buffer made on
// first use); null for no such thread, a context without local store, or a
// failed allocation.
uint8_t* spu_thread_get_local_store(uint32_t tid);
uint32_t spu_thread_local_store_size();
// The thread's group id, 0 for no such thread.
uint32_t spu_thread_get_group_id(uint32_t tid);
// Publishes the context a running worker uses (null withdraws it), so that
// mailbox writes reach the live run; no such thread: ignored.
void spu_thread_publish_ctx(uint32_t tid, spu_context* ctx);
// The mailbox word kept for the next fallback run, cleared; 0 for no such thread.
uint32_t spu_thread_take_pending_inmbox(uint32_t tid);
