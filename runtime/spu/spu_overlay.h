#pragma once
// SPU overlays, task images, stack-reset entries and the SPU-side taskset calls.
//
// SPU programs bring code into their local store at run time (streamed
// overlays, task ELFs the kernel copies in); its translated functions are
// registered under images of their own. The tables here say which image is
// resident where. Title-port code registers rows before SPU threads run; the
// sample title registers none, so every check on a dispatch or a GET costs one
// compare of an empty table.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

class host_switch;

// --- Overlay sources (at most 128, in registration order) ---
inline constexpr uint32_t SPU_OVL_SOURCES_MAX = 128;
inline constexpr uint32_t SPU_OVL_PIECES_MAX = 8;
// Signature sources match only GETs of at least this many bytes.
inline constexpr uint32_t SPU_OVL_SIG_MIN_GET = 512;

// One piece of a verified region: `len` bytes at LS offset `ls_off` that must
// equal `expected` before the window's code may run.
struct spu_ovl_piece {
    uint32_t ls_off;
    uint32_t len;
    const uint8_t* expected;
};

// A plain streamed source: a GET from `ea` makes `image` the context's overlay image.
void spu_overlay_register_source(uint32_t ea, int32_t image);
// A GET from `ea` opens a resident window of `size` bytes at its destination.
// The new source count (unchanged when refused).
uint32_t spu_overlay_register_region(uint32_t ea, uint32_t size, int32_t image);
// As a region whose code was translated for LS `reloc_base`.
uint32_t spu_overlay_register_region_reloc(uint32_t ea, uint32_t size, uint32_t reloc_base, int32_t image);
// As a region that only opens at `ls_base` and whose pieces are compared with
// the local store before its code runs. 1 when registered, 0 when refused.
int spu_overlay_register_verified_region(uint32_t ea, uint32_t ls_base, uint32_t size, int32_t image,
                                         const spu_ovl_piece* pieces, uint32_t count);
// A source recognised by the first 16 bytes of a GET. The new source count.
uint32_t spu_overlay_register_sig(const uint8_t* sig16, int32_t image);
uint32_t spu_overlay_source_count();

// The image id of the overlay whose signature the 16 bytes match, 0 when none.
int32_t spu_overlay_match_sig(const uint8_t* bytes16);
// Overlay window `index` of a context whose verification is pending: 1 when its
// verified region matches the local store.
int spu_ovl_window_verify(spu_context* ctx, int index);
// A GET brought `size` bytes from guest `ea` to local store `lsa`: opens,
// re-checks or closes the context's windows, or changes its overlay image.
void spu_overlay_note_get(spu_context* ctx, uint32_t ea, uint32_t lsa, uint32_t size);

// --- Stack-reset entries (at most 16): functions that must run at host call depth 0 ---
inline constexpr uint32_t SPU_STACK_RESET_MAX = 16;
// The new entry count (unchanged when full).
uint32_t spu_register_stack_reset_entry(uint32_t lsa, int32_t image);
// 1 when any stack-reset entry is registered.
int spu_stack_reset_entries_exist();
// Whether a stack-reset entry may sit at `pc`: a byte of the contract's hint
// table, nonzero only once an entry with the same hint slot exists. The hop
// loop and the dispatcher test it before asking for the scan.
inline bool spu_stack_reset_hinted(uint32_t pc)
{
    return __atomic_load_n(&g_spu_stack_reset_hint[(pc >> 2) & 0x3FF], __ATOMIC_RELAXED) != 0;
}
// Per hop and per dispatch: restarts the dispatch when `hop` / `fn` is a
// stack-reset entry met with translated calls on the host stack.
void spu_check_stack_reset(spu_context* ctx, spu_fn hop);
void spu_check_stack_reset_scan(spu_context* ctx, spu_fn fn);

// --- Task rows (16 of each kind) ---
inline constexpr uint32_t SPU_TASK_ROWS_MAX = 16;
// The new row count (unchanged when full).
uint32_t spu_taskset_register_task_entry(uint32_t lsa, int32_t image);
uint32_t spu_taskset_register_task_elf(uint32_t elf_ea, int32_t image, int32_t ovl_image);
// Task image of the task ELF rows keyed by `key` under `ovl_image`: 1 and the
// row's task image when a row matches.
int spu_task_row_image(uint32_t key, int32_t ovl_image, int32_t* task_image);
// The image of the task-entry row at `pc`, 0 when none.
int32_t spu_task_entry_image(uint32_t pc);

// --- The SPURS kernel's calls served on the SPU's thread ---
// The taskset system call a task makes at the kernel's LS 0xA70.
void spu_spurs_taskset_syscall(spu_context* ctx);
// Hands the event-flag bits owed to wait object `wobj` to the object.
void spu_ef_deliver_owed(uint32_t wobj);
// SPURS_EF_OBJ_DELIVER, which the SPURS event flags read too.
const host_switch& spu_switch_spurs_ef_obj_deliver();

// A transfer of `size` bytes of `data` into guest `ea` (a PUT): with
// SPU_LOCKGUARD set, reports a lock word there that does not step by one.
void spu_lockguard_check(const spu_context* ctx, uint32_t ea, const uint8_t* data, uint32_t size, const char* tag);
