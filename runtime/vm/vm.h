#pragma once
// The guest address space: one host reservation of 4 GiB + 64 KiB, guest address
// A at vm_base + A, every datum big-endian. The slow-path accessors below are what
// translated code calls when an access is not inline; firmware handlers read
// through them too and write either through them or through the runtime store
// writers (namespace vm_rt), which add the write watch and reservation breaks.

#include "runtime/vm/vm_gates.h"

#include <atomic>
#include <cstdint>

// Guest address map.
inline constexpr uint32_t VM_NULL_AREA_END = 0x00010000;    // 0..0xFFFF: null area
inline constexpr uint32_t VM_NULL_STORE_END = 0x00001000;   // stores below are dropped
inline constexpr uint32_t VM_ELF_BASE = 0x00010000;
inline constexpr uint32_t VM_SPU_IMAGE_BASE = 0x0D000000;
inline constexpr uint32_t VM_SPU_FILE_IMAGE_BASE = 0x0D800000;
inline constexpr uint32_t VM_TLS_BLOCK_BASE = 0x0E000000;
inline constexpr uint32_t VM_RUNTIME_ALLOC_BASE = 0x0F800000;
inline constexpr uint32_t VM_MAIN_STACK_BASE = 0x0FE00000;
inline constexpr uint32_t VM_MAIN_STACK_TOP = 0x0FF00000;
inline constexpr uint32_t VM_USER_BASE = 0x10000000;
inline constexpr uint32_t VM_THREAD_TLS_BASE = 0x10F00000;
inline constexpr uint32_t VM_THREAD_TLS_END = 0x11000000;
inline constexpr uint32_t VM_INJECT_BASE = 0x20000000;      // runtime-owned area, 16 MiB
inline constexpr uint32_t VM_MAPPED_BASE = 0x40000000;
inline constexpr uint32_t VM_HEAP_BASE = 0x50000000;
inline constexpr uint32_t VM_AUDIO_PORT_BASE = 0x58000000;
inline constexpr uint32_t VM_VM_AREA_BASE = 0x60000000;
inline constexpr uint32_t VM_RSX_LOCAL_BASE = 0xC0000000;
inline constexpr uint32_t VM_THREAD_STACK_BASE = 0xD0000000;
inline constexpr uint32_t VM_CALLBACK_STACK_BASE = 0xDF000000;
inline constexpr uint32_t VM_RAW_SPU_BASE = 0xE0000000;     // 1 MiB per raw SPU, 6 of them
inline constexpr uint32_t VM_RAW_SPU_SIZE = 0x00600000;
inline constexpr uint32_t VM_RAW_SPU_REG_MASK = 0x000C0000; // problem-state register offsets
inline constexpr uint32_t VM_INLINE_LIMIT = 0xE0000000;     // at and above: never inline
inline constexpr uint64_t VM_RESERVATION_SIZE = 0x100010000ull;
inline constexpr uint64_t VM_GUEST_SPACE = 0x100000000ull;
inline constexpr uint64_t VM_GRANULE = 0x10000;
inline constexpr uint32_t VM_GUARD_PAGE = 0x1000;           // guard pages are host pages
inline constexpr uint32_t VM_GCM_REF_OFFSET = 0x2008;       // reference word in the runtime area

extern uint8_t* vm_base;                 // null until alloc_guest_vm succeeds
extern uint32_t ppu_vm_size;             // accessor limit; 0 = the whole 4 GiB
extern uint32_t ppu_hle_inject_base;     // 0x20000000
extern int32_t vm_inline_ok;             // translated code may read inline
extern int32_t vm_inline_st_ok;          // translated code may write inline
extern vm_gate_word<int32_t, VM_STORE_GATE_SWEEP> g_null_sweep_hi;   // a null-write sweep forces stores slow
extern std::atomic<uint32_t> g_ww_lo, g_ww_hi; // write-watch window [lo, hi) of host stores
extern std::atomic<int32_t> g_resv_store_active; // -1 undecided, 0 off, 1 on

// Reserves the guest space and installs the commit handler; true on success.
bool alloc_guest_vm();
// Decides vm_inline_ok / vm_inline_st_ok from the diagnostic switches present in
// the environment (the memory diagnostics own it, with their switches). Runs
// during static initialisation; callable again by tests.
void VmInlineInit();
// The switch of the forced reads, which also turns inline reads off.
class host_switch;
const host_switch& vm_switch_ppu_force_read_addr();

// Slow-path accessors of translated code.
uint8_t vm_read8(uint32_t ea);
uint16_t vm_read16(uint32_t ea);
uint32_t vm_read32(uint32_t ea);
uint64_t vm_read64(uint32_t ea);
void vm_write8(uint32_t ea, uint8_t v);
void vm_write16(uint32_t ea, uint16_t v);
void vm_write32(uint32_t ea, uint32_t v);
void vm_write64(uint32_t ea, uint64_t v);

// The runtime store writers of the firmware libraries: write watch, byte swap,
// lock line on marked lines, and (4 and 8 bytes, while switched on) the break of
// PPU reservations on the word. No bounds or null-area checks.
namespace vm_rt {
void vm_write8(uint32_t ea, uint8_t v);
void vm_write16(uint32_t ea, uint16_t v);
void vm_write32(uint32_t ea, uint32_t v);
void vm_write64(uint32_t ea, uint64_t v);

// Atomic forms for the firmware's lock words in guest memory (ea 4-aligned, a
// word the slow-path writers would store; the caller checks). Both are
// sequentially consistent and take the runtime store sequence's steps when they
// store: the lock line and the coherence notification on a marked line, the
// write watch, the store watch and value diagnostics, and (while switched on) the
// break of PPU reservations on the word. Values are host order; the guest word
// is big-endian.
// Stores desired when the word holds *expected and answers true; otherwise
// answers false with the word's value in *expected.
bool vm_cas32(uint32_t ea, uint32_t* expected, uint32_t desired);
// Stores v and answers the word's previous value.
uint32_t vm_exchange32(uint32_t ea, uint32_t v);
} // namespace vm_rt

// The checked span: a host pointer to [ea, ea + len) when the range lies wholly in
// the guest space (64-bit arithmetic) and the space is reserved, else null. Every
// host access driven by a guest length, offset or pointer goes through it.
inline uint8_t* vm_span(uint64_t ea, uint64_t len)
{
    if (!vm_base || ea > VM_GUEST_SPACE || len > VM_GUEST_SPACE - ea)
        return nullptr;
    return vm_base + ea;
}
// Plain host pointer for a guest address (masked to 32 bits); null without a space.
inline uint8_t* vm_ptr(uint32_t ea)
{
    return vm_base ? vm_base + ea : nullptr;
}

// Committed granules: the kernel commits on first touch; this bitmap records the
// granules that host code committed explicitly or that faulted in, so that
// "committed?" has one answer.
void vm_note_committed(uint32_t ea, uint64_t len);
bool vm_is_committed(uint32_t ea);
// Whether the len bytes from ea lie wholly in guest memory that is committed
// (a granule committed explicitly, or touched since the space was reserved) and
// whose host pages allow the access: readable, and writable too when `write`, so
// guard ranges fail. False without a guest space or past the 4 GiB.
bool vm_range_accessible(uint32_t ea, uint32_t len, bool write);

// Guard pages: whole pages of guest memory (VM_GUARD_PAGE multiples) that stay
// no-access. The commit handler never opens them, so a touch faults through to
// the other fault handlers and, unhandled, ends the process as a crash. False
// without a guest space or for a range that is not whole pages inside it.
bool vm_guard_add(uint32_t ea, uint32_t len);
// Opens the pages again (read-write) and forgets them as guards.
void vm_guard_remove(uint32_t ea, uint32_t len);
bool vm_is_guard(uint32_t ea);
// The guard pages of the 64 KiB granule at granule_ea: bit i for its page i.
uint32_t vm_guard_mask_of_granule(uint32_t granule_ea);
