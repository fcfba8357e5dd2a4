#pragma once
// The title port's own sysPrxForUser-level context handlers: the start of the
// title's C runtime (TLS set-up, at-exit-spawn hooks, the stack test), the
// system time, the PPU thread wrappers, the memory-object IDs of the mapper,
// the SPU image import, the GCM start-up import with its runtime guest
// allocator, and the offline network stubs.
//
// The handlers read their arguments from r3 onward (low 32 bits for guest
// addresses and 32-bit values), write r3 themselves and store into guest
// memory through the slow-path writers of vm.h.

#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstdint>

// ---------------------------------------------------------------------------
// Registration

// Registers the rows below in their fixed order, once at start-up on the main
// thread: after the generated firmware table and the peripheral imports and
// before the cellFs handlers. Among context rows of one NID the first registered
// serves, so the online network handlers (registered first under
// PS3_NET_ONLINE) win over the offline stubs registered later.
void ppu_sysprx_register();

enum ppu_sysprx_kind : uint32_t {
    PPU_SYSPRX_CTX = 0,        // context row: nid (0: the NID of label) -> ctx
    PPU_SYSPRX_FAST = 1,       // fast-table entry: the NID of label -> fast
    PPU_SYSPRX_REGISTRAR = 2,  // another library's registrar: call()
    PPU_SYSPRX_FUNCTION = 3,   // translated-function mapping at ppu_hle_inject_base + offset -> ctx
};

// One registration step.
struct ppu_sysprx_row {
    ppu_sysprx_kind kind;
    const char* label;         // the row's label, the import a fast entry serves, or the registrar's name
    uint32_t nid;              // context rows: 0 means ps3_compute_nid(label) at registration
    ps3_hle_ctx_fn ctx;        // context rows and the function mapping
    ps3_hle_fast_fn fast;      // fast entries
    void (*call)();            // registrars
    uint32_t offset;           // the function mapping: guest address - ppu_hle_inject_base
};

inline constexpr uint32_t PPU_SYSPRX_ROWS = 52;
// The registration steps in order (read-only; for coverage reports and tests).
const ppu_sysprx_row* ppu_sysprx_rows();

// ---------------------------------------------------------------------------
// The title's C runtime

inline constexpr uint32_t SYSPRX_TLS_END = 0x0F800000;       // TLS blocks stop below the runtime area
inline constexpr uint32_t SYSPRX_TLS_SLACK = 0x8000;         // every block is memory size + this, 4 KiB units
inline constexpr uint32_t SYSPRX_THREAD_ID_ZERO = 0x7FFFFFFE; // stands for a context thread id of 0

// r4 TLS image address, r5 image size, r6 memory size: hands out the next TLS
// block from 0x0E000000, copies the image and zeroes the rest, sets r13 = block
// + 0x7000; r3 = 0. Refused (r3 = LV2_EINVAL, r13 untouched) when the image is
// larger than the memory size or leaves the guest space; LV2_ENOMEM when the
// block would pass 0x0F800000.
void sys_initialize_tls(ppu_context* ctx);
// r3 = microseconds since the first call.
void sys_time_get_system_time(ppu_context* ctx);
// r3 address: 1 for an address in a guest stack the runtime hands out (the
// primary stack's window 0x0E000000..0x0FFFFFFF, the created threads' stacks,
// the callback stacks), else 0.
void sys_process_is_stack(ppu_context* ctx);
// The same question for host callers.
bool sysprx_is_stack(uint32_t ea);
// r3 = 0, nothing else.
void crt_ok(ppu_context* ctx);

// ---------------------------------------------------------------------------
// PPU threads and memory-object IDs

// r3 address or 0: stores the caller's 64-bit thread id (0x7FFFFFFE for 0); r3 = 0.
void sys_ppu_thread_get_id(ppu_context* ctx);
// The lv2 thread calls, reached through their sysPrxForUser imports.
void hle_ppu_thread_create(ppu_context* ctx);
void hle_ppu_thread_exit(ppu_context* ctx);

inline constexpr uint32_t SYSPRX_MMAPPER_FIRST_ID = 0x1000;
// Labels "sys_mmapper_allocate_memory" and "..._from_container": hand out the
// next memory-object ID (0x1000, 0x1001, ...), record its size for the mapping
// system call and store it (u32) at the ID address; r3 = 0. Nothing is
// reserved here. r3 size, r4 flags, r5 ID address / r3 size, r4 container, r5
// flags, r6 ID address.
void hle_sys_mmapper_allocate_memory(ppu_context* ctx);
void hle_sys_mmapper_allocate_memory_from_container(ppu_context* ctx);

// ---------------------------------------------------------------------------
// GCM start-up

inline constexpr uint32_t SYSPRX_GCM_CALLBACK_OFFSET = 0x2F00;   // in the runtime-owned area

// Runtime-owned guest memory from 0x0F800000 (the GCM context, the network
// errno word, online structures): the bump rounded up to the alignment (at
// least 16), then size rounded up to 16 taken. 0, logged once, when the allocation
// would reach the primary stack at 0x0FE00000.
uint32_t gcm_guest_alloc(uint32_t size, uint32_t alignment);
// The store callback given to the GCM set-up: the slow-path vm_write32.
void gcm_guest_write32(uint32_t ea, uint32_t value);
// r3 context pointer address, r4 command-buffer size, r5 IO size, r6 IO address:
// builds the title's GCM context; r3 = 0.
void hle_cellGcmInitBody(ppu_context* ctx);
// The title's command-buffer callback (r3 GCM context): recycles the ring; r3 = 0.
void hle_gcm_callback(ppu_context* ctx);

// ---------------------------------------------------------------------------
// SPU image import

inline constexpr uint32_t SYSPRX_SPU_IMAGES = 32;
inline constexpr uint32_t SYSPRX_SPU_SEGS = 32;        // entries of one segment table
inline constexpr uint32_t SYSPRX_SPU_SEG_SIZE = 24;
inline constexpr uint32_t SYSPRX_SPU_SEG_COPY = 1;
inline constexpr uint32_t SYSPRX_SPU_SEG_FILL = 2;

// r3 image record, r4 source ELF, r5 and r6 logged: fills the platform image
// record with a segment table built from the ELF's loadable segments and
// records the source; r3 = 0 (a missing or non-ELF source changes nothing).
void hle_sys_spu_image_import(ppu_context* ctx);
// The first entry holding `image` or free receives {image, source}; nothing
// when all hold other images.
void ps3_spu_image_record(uint32_t image, uint32_t source);
// The source ELF recorded for an image record address, 0 when none.
uint32_t ps3_spu_image_source_ea(uint32_t image);
// The last imported image, for the SPU DMA code: source address of its first
// segment, its first segment's local-store address, and the local-store distance
// from its first to its last segment.
extern std::atomic<uint32_t> g_spu_image_src_ea;
extern std::atomic<uint32_t> g_spu_image_ls_start;
extern std::atomic<uint32_t> g_spu_image_span;

// ---------------------------------------------------------------------------
// Offline network stubs: the network is up and idle

inline constexpr uint32_t SYSPRX_NET_EWOULDBLOCK = 35;
inline constexpr uint32_t SYSPRX_NET_FIRST_SOCKET = 3;

// Guest address of the errno word, 0 until first asked for.
extern std::atomic<uint32_t> g_net_errno_ea;

void hle_net_errno_loc(ppu_context* ctx);   // r3 = the errno word (35 stored)
void hle_net_wouldblock(ppu_context* ctx);  // errno 35, r3 = -1
void hle_net_poll(ppu_context* ctx);        // r3 fds, r4 count, r5 timeout ms: short sleep, nothing ready
void hle_net_select(ppu_context* ctx);      // r4..r6 sets, r7 timeout: short sleep, sets cleared
void hle_net_zero(ppu_context* ctx);        // r3 = 0
void hle_net_socket(ppu_context* ctx);      // r3 = 3, 4, 5, ...
void hle_net_sendto(ppu_context* ctx);      // r3 = the length in r5

// ---------------------------------------------------------------------------
// Tests: every bump pointer, counter, table and message limit back to its start.
void ppu_sysprx_reset_for_tests();
