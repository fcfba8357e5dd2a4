#include "runtime/vm/vm.h"

#include "runtime/host/host_signal.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"
#include "runtime/vm/vm_observe.h"
#include "runtime/vm/vm_store_inline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

// What the common case of every slow-path access reads, on one cache line:
// the words live in a section of their own of less than 64 bytes, which starts
// on a line (the assembler directive below aligns it whatever order the
// compiler emits them in).
#define VM_HOT_LINE __attribute__((section(".data.vm_hot")))
asm(".pushsection .data.vm_hot,\"aw\"\n\t.balign 64\n\t.popsection");
VM_HOT_LINE uint8_t* vm_base = nullptr;
VM_HOT_LINE std::atomic<uint8_t*> g_spu_coh_bits{nullptr};
VM_HOT_LINE uint32_t ppu_vm_size = 0;
// The watches start undecided, and reads are not plain before their switches are read.
VM_HOT_LINE std::atomic<uint32_t> g_vm_gates{VM_STORE_GATE_WATCH | VM_READ_GATE_WATCH | VM_READ_GATE_FORCED};
VM_HOT_LINE uint32_t ppu_hle_inject_base = VM_INJECT_BASE;
int32_t vm_inline_ok = 1;
int32_t vm_inline_st_ok = 1;
vm_gate_word<int32_t, VM_STORE_GATE_SWEEP> g_null_sweep_hi{0};
std::atomic<uint32_t> g_ww_lo{0};
std::atomic<uint32_t> g_ww_hi{0};
std::atomic<int32_t> g_resv_store_active{-1};
vm_upper_hooks g_vm_hooks{};
vm_access_observers g_vm_observers{};

namespace {

struct vm_switch_table {
    host_switch force_read_addr{"PPU_FORCE_READ_ADDR", host_switch_kind::integer, host_floor::vm, "",
                                "a hexadecimal address whose 8- and 32-bit slow-path reads answer the forced value "
                                "without reading memory; sends every read through the slow path"};
    host_switch force_read_val{"PPU_FORCE_READ_VAL", host_switch_kind::integer, host_floor::vm, "0",
                               "the forced value of PPU_FORCE_READ_ADDR (hexadecimal)"};
    host_switch gcm_refpoll{"GCM_REFPOLL", host_switch_kind::flag, host_floor::vm, "on",
                            "beginning with 0: a guest read of the GCM reference word does not first publish the "
                            "next completed fence"};
};

// Constructed on first use: the accessor set-up reads it from a static constructor.
const vm_switch_table& vm_sw()
{
    HOST_SWITCHES(vm_switch_table) s_sw;
    return s_sw;
}

// Switches the readers consult, each decided on first use.
struct vm_switches {
    std::atomic<int32_t> decided;   // 0 not yet, 1 decided
    // Nonzero until decided, then while a forced read value is set.
    vm_gate_word<int32_t, VM_READ_GATE_FORCED> forced_reads{1};
    bool force_on;
    uint32_t force_addr;
    uint32_t force_val;
    bool gcm_refpoll;
};

struct vm_state {
    vm_switches sw;
    std::atomic<uint64_t> committed[(VM_GUEST_SPACE / VM_GRANULE) / 64];
};

vm_state s_vm;

const vm_switches& switches()
{
    vm_switches& sw = s_vm.sw;
    if (sw.decided.load(std::memory_order_acquire))
        return sw;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (!sw.decided.load(std::memory_order_relaxed)) {
        const char* addr = vm_sw().force_read_addr.text();
        sw.force_on = addr && *addr;
        sw.force_addr = sw.force_on ? static_cast<uint32_t>(std::strtoull(addr, nullptr, 16)) : 0;
        sw.force_val = static_cast<uint32_t>(vm_sw().force_read_val.uint_or(16, 0));
        sw.gcm_refpoll = vm_sw().gcm_refpoll.first_char() != '0';
        sw.decided.store(1, std::memory_order_release);
        sw.forced_reads.store(sw.force_on ? 1 : 0, std::memory_order_release);
    }
    return sw;
}

inline bool in_raw_spu_regs(uint32_t ea)
{
    return ea - VM_RAW_SPU_BASE < VM_RAW_SPU_SIZE && (ea & VM_RAW_SPU_REG_MASK) != 0;
}

inline bool read_watch_on()
{
    return g_vm_read_watch.load(std::memory_order_relaxed) != 0;
}

inline bool store_watch_on()
{
    return g_vm_store_watch.load(std::memory_order_relaxed) != 0 ||
           g_barrier_sync_watch.load(std::memory_order_relaxed) != 0;
}

template <typename T>
inline T load_be(uint32_t ea)
{
    T v;
    std::memcpy(&v, vm_base + ea, sizeof v);
    if constexpr (sizeof(T) == 2)
        v = __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        v = __builtin_bswap32(v);
    else if constexpr (sizeof(T) == 8)
        v = __builtin_bswap64(v);
    return v;
}

template <typename T>
inline T byte_swapped(T v)
{
    if constexpr (sizeof(T) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else if constexpr (sizeof(T) == 8)
        return __builtin_bswap64(v);
    else
        return v;
}

template <typename T>
inline void store_raw_be(uint32_t ea, T v)
{
    if constexpr (sizeof(T) == 2)
        v = __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        v = __builtin_bswap32(v);
    else if constexpr (sizeof(T) == 8)
        v = __builtin_bswap64(v);
    std::memcpy(vm_base + ea, &v, sizeof v);
}

// The store itself, shared by both writer families: under the lock line with the
// coherence notification when ea's line is marked, else plain. Only the first
// byte's line is tested.
template <typename T>
__attribute__((noinline)) void store_under_lockline(uint32_t ea, T v)
{
    spu_lockline_lock();
    // SPUs read marked lines without the lock line (GETLLAR's fast road, the
    // lazy reservation check): an aligned store is one atomic store.
    if (ea % sizeof(T) == 0) {
        __atomic_store_n(reinterpret_cast<T*>(vm_base + ea), byte_swapped(v), __ATOMIC_RELAXED);
    } else {
        store_raw_be(ea, v);
    }
    spu_coh_notify_write_unlock(ea);
}

template <typename T>
inline void store_coherent(uint32_t ea, T v)
{
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    if (bits && spu_coh_line_marked(bits, ea)) [[unlikely]]
        store_under_lockline(ea, v);
    else
        store_raw_be(ea, v);
}

inline bool out_of_bounds(uint32_t ea, uint32_t width)
{
    return ppu_vm_size != 0 && static_cast<uint64_t>(ea) + width > ppu_vm_size;
}

#define HOST_RET() reinterpret_cast<uintptr_t>(__builtin_return_address(0))

// The common case of the slow-path accessors, decided by one combined test: no
// accessor limit, no watch, no forced read, no value diagnostics, and an address
// clear of the null area, the raw SPU windows and the GCM reference word. The
// accessors then do what their full paths would do with every check passing.
inline bool plain_read(uint32_t ea)
{
    const uint32_t gates = ppu_vm_size | (g_vm_gates.load(std::memory_order_relaxed) & VM_READ_GATES);
    return gates == 0 && ea - VM_NULL_AREA_END < VM_INLINE_LIMIT - VM_NULL_AREA_END &&
           ea != ppu_hle_inject_base + VM_GCM_REF_OFFSET;
}

// A raw SPU register with nothing that watches or limits accesses (the gates of
// the plain roads): the register hook answers before the full path's tests,
// all of which would pass. A title polls these registers.
inline bool raw_window_read(uint32_t ea)
{
    const uint32_t gates = ppu_vm_size | (g_vm_gates.load(std::memory_order_relaxed) & VM_READ_GATES);
    return gates == 0 && in_raw_spu_regs(ea);
}

inline bool raw_window_store(uint32_t ea)
{
    const uint32_t gates = ppu_vm_size | (g_vm_gates.load(std::memory_order_relaxed) & VM_STORE_GATES);
    return gates == 0 && in_raw_spu_regs(ea);
}

// Makes the granule at off read-write except its guard pages.
bool commit_granule(uint64_t off)
{
    const uint32_t guards = off < VM_GUEST_SPACE ? vm_guard_mask_of_granule(static_cast<uint32_t>(off)) : 0;
    if (guards == 0)
        return host_vm_protect(vm_base + off, VM_GRANULE, HOST_VM_READWRITE);
    constexpr uint32_t pages = VM_GRANULE / VM_GUARD_PAGE;
    for (uint32_t i = 0; i < pages;) {
        if (guards & (1u << i)) {
            ++i;
            continue;
        }
        uint32_t run = i;
        while (run < pages && !(guards & (1u << run)))
            ++run;
        if (!host_vm_protect(vm_base + off + uint64_t(i) * VM_GUARD_PAGE, uint64_t(run - i) * VM_GUARD_PAGE,
                             HOST_VM_READWRITE))
            return false;
        i = run;
    }
    return true;
}

host_fault_action vm_commit_veh(const host_fault& f)
{
    if (f.kind != host_fault_kind::access_violation || !vm_base)
        return HOST_FAULT_CONTINUE_SEARCH;
    uintptr_t base = reinterpret_cast<uintptr_t>(vm_base);
    if (f.address < base || f.address - base >= VM_RESERVATION_SIZE)
        return HOST_FAULT_CONTINUE_SEARCH;
    // A guard page stays closed: the fault is the overflow or wild access it
    // guards against, for the handlers after this one to report.
    if (f.address - base < VM_GUEST_SPACE && vm_is_guard(static_cast<uint32_t>(f.address - base)))
        return HOST_FAULT_CONTINUE_SEARCH;
    uint64_t off = (f.address - base) & ~(VM_GRANULE - 1);
    if (!commit_granule(off))
        return HOST_FAULT_CONTINUE_SEARCH;
    if (off < VM_GUEST_SPACE)
        vm_note_committed(static_cast<uint32_t>(off), VM_GRANULE);
    return HOST_FAULT_RESUME;
}

// The accessors' switches and limits as a fresh process has them (the
// reserved space and its committed granules stay for the process).
void forget_switches_and_limits()
{
    s_vm.sw.decided.store(0, std::memory_order_release);
    s_vm.sw.forced_reads.store(1, std::memory_order_release);
    ppu_vm_size = 0;
    g_ww_lo.store(0);
    g_ww_hi.store(0);
    g_null_sweep_hi.store(0);
    g_resv_store_active.store(-1);
}

} // namespace

HOST_STATE_UNIT(vm_accessors, host_floor::vm, forget_switches_and_limits);

const host_switch& vm_switch_ppu_force_read_addr()
{
    return vm_sw().force_read_addr;
}

bool alloc_guest_vm()
{
    host_fault_add_handler(vm_commit_veh, /*first=*/true);
    void* p = host_vm_reserve(VM_RESERVATION_SIZE, VM_GRANULE);
    if (!p)
        return false;
    vm_base = static_cast<uint8_t*>(p);
    ppu_vm_size = 0;
    return true;
}

namespace {

// The observation points. Each is one test of its entry (and of its gate where
// it has one); the entry's observer runs only while attached. Always inlined:
// the full paths are cold, and a cold function calls even tiny helpers out of line.
[[gnu::always_inline]] inline void raise_out_of_range(uint32_t ea, int width)
{
    if (const auto f = g_vm_observers.out_of_range)
        f(ea, width);
}

[[gnu::always_inline]] inline void raise_read_begin(uint32_t ea, int width, uintptr_t ret)
{
    if (read_watch_on()) [[unlikely]]
        if (const auto f = g_vm_observers.read_begin)
            f(ea, width, ret);
}

[[gnu::always_inline]] inline void raise_read_done(uint32_t ea, uint64_t v, int width, uintptr_t ret)
{
    if (const auto f = g_vm_observers.read_done)
        f(ea, v, width, ret);
}

[[gnu::always_inline]] inline void raise_null_read(uint32_t ea, int width, uintptr_t ret)
{
    if (const auto f = g_vm_observers.null_read)
        f(ea, width, ret);
}

[[gnu::always_inline]] inline void raise_store_begin(uint32_t ea, uint64_t v, int width, uintptr_t ret)
{
    if (const auto f = g_vm_observers.store_begin)
        f(ea, v, width, ret);
}

[[gnu::always_inline]] inline void raise_store_made(uint32_t ea, uint64_t v, int width, uintptr_t ret)
{
    if (const auto f = g_vm_observers.store_made) [[unlikely]]
        f(ea, v, width, ret);
}

[[gnu::always_inline]] inline void raise_window_store(uint32_t ea, uint64_t v, int width)
{
    if (const auto f = g_vm_observers.window_store)
        f(ea, v, width);
}

// The full paths: every rule and observation point of each width, in order.
__attribute__((noinline, cold)) uint8_t read8_full(uint32_t ea, uintptr_t ret)
{
    if (ppu_vm_size != 0 && ea >= ppu_vm_size) {
        raise_out_of_range(ea, 1);
        return 0;
    }
    const vm_switches& sw = switches();
    if (sw.force_on && ea == sw.force_addr)
        return static_cast<uint8_t>(sw.force_val);
    raise_read_begin(ea, 1, ret);
    uint8_t v = vm_base[ea];
    raise_read_done(ea, v, 1, ret);
    if (ea < VM_NULL_AREA_END) [[unlikely]]
        raise_null_read(ea, 1, ret);
    return v;
}

__attribute__((noinline, cold)) uint16_t read16_full(uint32_t ea, uintptr_t ret)
{
    switches();   // decided here too, so that the plain reads of every width open
    if (out_of_bounds(ea, 2)) {
        raise_out_of_range(ea, 2);
        return 0;
    }
    raise_read_begin(ea, 2, ret);
    uint16_t v = load_be<uint16_t>(ea);
    raise_read_done(ea, v, 2, ret);
    return v;
}

// The full 32-bit read after its bounds, watch, null-area and register steps.
inline uint32_t read32_memory(uint32_t ea, uintptr_t ret)
{
    const vm_switches& sw = switches();
    if (sw.force_on && ea == sw.force_addr) [[unlikely]]
        return sw.force_val;
    if (ea == ppu_hle_inject_base + VM_GCM_REF_OFFSET && sw.gcm_refpoll && g_vm_hooks.gcm_ref_poll) [[unlikely]]
        g_vm_hooks.gcm_ref_poll();
    uint32_t v = load_be<uint32_t>(ea);
    raise_read_done(ea, v, 4, ret);
    return v;
}

__attribute__((noinline, cold)) uint32_t read32_full(uint32_t ea, uintptr_t ret)
{
    // Decided before a register hook can answer: a thread that reads nothing
    // but raw SPU registers would otherwise keep the gate of the undecided
    // switches open, and every one of its reads on the full path.
    switches();
    if (out_of_bounds(ea, 4)) {
        raise_out_of_range(ea, 4);
        return 0;
    }
    raise_read_begin(ea, 4, ret);
    if (ea < VM_NULL_AREA_END) [[unlikely]] {
        raise_null_read(ea, 4, ret);
    } else if (in_raw_spu_regs(ea)) [[unlikely]] {
        if (const auto f = g_vm_hooks.raw_spu_read)
            return f(ea, ret);
    }
    return read32_memory(ea, ret);
}

__attribute__((noinline)) uint32_t read32_unserved(uint32_t ea, uintptr_t ret)
{
    return read32_memory(ea, ret);
}

// The register hook, or the full path's memory step when no floor serves the
// windows. Both are jumps: the accessor keeps no frame of its own.
inline uint32_t read32_raw_window(uint32_t ea, uintptr_t ret)
{
    if (const auto f = g_vm_hooks.raw_spu_read) [[likely]]
        return f(ea, ret);
    return read32_unserved(ea, ret);
}

__attribute__((noinline, cold)) uint64_t read64_full(uint32_t ea, uintptr_t ret)
{
    switches();
    if (out_of_bounds(ea, 8)) {
        raise_out_of_range(ea, 8);
        return 0;
    }
    uint64_t v = load_be<uint64_t>(ea);
    raise_read_done(ea, v, 8, ret);
    if (ea < VM_NULL_AREA_END) [[unlikely]]
        raise_null_read(ea, 8, ret);
    return v;
}

// Steps shared by the slow-path writers before the store: bounds, then the null
// area (stores below 0x1000 are dropped unless their observer lets them
// through) or the null-write sweep. True when the store is to be made.
inline bool slow_store_allowed(uint32_t ea, uint32_t width, uint64_t reported, uintptr_t ret)
{
    bool oob = width == 1 ? (ppu_vm_size != 0 && ea >= ppu_vm_size) : out_of_bounds(ea, width);
    if (oob) {
        raise_out_of_range(ea, static_cast<int>(width));
        return false;
    }
    if (ea < VM_NULL_STORE_END) [[unlikely]] {
        const auto f = g_vm_observers.null_store;
        return f && !f(ea, reported, static_cast<int>(width), ret);
    }
    if (g_null_sweep_hi.load(std::memory_order_relaxed) != 0) [[unlikely]] {
        const auto f = g_vm_observers.sweep_store;
        return !(f && f(ea));
    }
    return true;
}

__attribute__((noinline, cold)) void write8_full(uint32_t ea, uint8_t v, uintptr_t ret)
{
    if (store_watch_on())
        raise_store_begin(ea, v, 1, ret);
    if (!slow_store_allowed(ea, 1, v, ret))
        return;
    raise_store_made(ea, v, 1, ret);
    store_coherent(ea, v);
}

__attribute__((noinline, cold)) void write16_full(uint32_t ea, uint16_t v, uintptr_t ret)
{
    if (store_watch_on())
        raise_store_begin(ea, v, 2, ret);
    if (!slow_store_allowed(ea, 2, v, ret))
        return;
    store_coherent(ea, v);
}

__attribute__((noinline, cold)) void write32_full(uint32_t ea, uint32_t v, uintptr_t ret)
{
    if (store_watch_on())
        raise_store_begin(ea, v, 4, ret);
    if (!slow_store_allowed(ea, 4, v, ret))
        return;
    raise_store_made(ea, v, 4, ret);
    store_coherent(ea, v);
    if (in_raw_spu_regs(ea) && g_vm_hooks.raw_spu_store) [[unlikely]]
        g_vm_hooks.raw_spu_store(ea, v, 4);
}

// What the full path does for a register store when every rule passes.
__attribute__((noinline)) void write32_raw_window(uint32_t ea, uint32_t v, uintptr_t ret)
{
    raise_store_made(ea, v, 4, ret);
    store_coherent(ea, v);
    if (const auto f = g_vm_hooks.raw_spu_store)
        f(ea, v, 4);
}

__attribute__((noinline, cold)) void write64_full(uint32_t ea, uint64_t v, uintptr_t ret)
{
    if (store_watch_on()) {
        raise_store_begin(ea, v >> 32, 4, ret);
        if (store_watch_on())
            raise_store_begin(ea + 4, static_cast<uint32_t>(v), 4, ret);
    }
    if (!slow_store_allowed(ea, 8, v >> 32, ret))
        return;
    store_coherent(ea, v);
}

} // namespace

uint8_t vm_read8(uint32_t ea)
{
    if (plain_read(ea)) [[likely]]
        return vm_base[ea];
    return read8_full(ea, HOST_RET());
}

uint16_t vm_read16(uint32_t ea)
{
    if (plain_read(ea)) [[likely]]
        return load_be<uint16_t>(ea);
    return read16_full(ea, HOST_RET());
}

uint32_t vm_read32_unserved(uint32_t ea, uintptr_t ret)
{
    return read32_unserved(ea, ret);
}

uint32_t vm_read32(uint32_t ea)
{
    if (plain_read(ea)) [[likely]]
        return load_be<uint32_t>(ea);
    if (raw_window_read(ea))
        return read32_raw_window(ea, HOST_RET());
    return read32_full(ea, HOST_RET());
}

uint64_t vm_read64(uint32_t ea)
{
    if (plain_read(ea)) [[likely]]
        return load_be<uint64_t>(ea);
    return read64_full(ea, HOST_RET());
}

void vm_write8(uint32_t ea, uint8_t v)
{
    if (vm_store_is_plain(ea)) [[likely]]
        return store_coherent(ea, v);
    write8_full(ea, v, HOST_RET());
}

void vm_write16(uint32_t ea, uint16_t v)
{
    if (vm_store_is_plain(ea)) [[likely]]
        return store_coherent(ea, v);
    write16_full(ea, v, HOST_RET());
}

void vm_write32(uint32_t ea, uint32_t v)
{
    if (vm_store_is_plain(ea)) [[likely]]
        return store_coherent(ea, v);
    if (raw_window_store(ea))
        return write32_raw_window(ea, v, HOST_RET());
    write32_full(ea, v, HOST_RET());
}

void vm_write64(uint32_t ea, uint64_t v)
{
    if (vm_store_is_plain(ea)) [[likely]]
        return store_coherent(ea, v);
    write64_full(ea, v, HOST_RET());
}

namespace vm_rt {

namespace {

template <typename T>
inline void runtime_store(uint32_t ea, T v)
{
    uint32_t lo = g_ww_lo.load(std::memory_order_relaxed);
    uint32_t hi = g_ww_hi.load(std::memory_order_relaxed);
    if (ea >= lo && ea < hi) [[unlikely]]
        raise_window_store(ea, v, static_cast<int>(sizeof(T)));
    store_coherent(ea, v);
    if constexpr (sizeof(T) >= 4) {
        if (g_resv_store_active.load(std::memory_order_relaxed) > 0) [[unlikely]] {
            // An 8-byte store covers two words; a reservation on either one goes.
            if constexpr (sizeof(T) == 8) {
                if (g_vm_hooks.resv_break_store_range)
                    g_vm_hooks.resv_break_store_range(ea, 8);
            } else if (g_vm_hooks.resv_break_store) {
                g_vm_hooks.resv_break_store(ea);
            }
        }
    }
}

} // namespace

void vm_write8(uint32_t ea, uint8_t v) { runtime_store(ea, v); }
void vm_write16(uint32_t ea, uint16_t v) { runtime_store(ea, v); }
void vm_write32(uint32_t ea, uint32_t v) { runtime_store(ea, v); }
void vm_write64(uint32_t ea, uint64_t v) { runtime_store(ea, v); }

namespace {

// What follows an atomic store into a guest word besides the store itself.
__attribute__((noinline)) void atomic_stored(uint32_t ea, uint32_t v, uintptr_t ret)
{
    uint32_t lo = g_ww_lo.load(std::memory_order_relaxed);
    uint32_t hi = g_ww_hi.load(std::memory_order_relaxed);
    if (ea >= lo && ea < hi) [[unlikely]]
        raise_window_store(ea, v, 4);
    if (store_watch_on()) [[unlikely]]
        raise_store_begin(ea, v, 4, ret);
    raise_store_made(ea, v, 4, ret);
    if (g_resv_store_active.load(std::memory_order_relaxed) > 0 && g_vm_hooks.resv_break_store) [[unlikely]]
        g_vm_hooks.resv_break_store(ea);
}

} // namespace

bool vm_cas32(uint32_t ea, uint32_t* expected, uint32_t desired)
{
    uint32_t* word = reinterpret_cast<uint32_t*>(vm_base + ea);
    uint32_t want = __builtin_bswap32(*expected);
    const bool marked = spu_coh_is_reserved(ea) != 0;
    if (marked)
        spu_lockline_lock();
    const bool ok = __atomic_compare_exchange_n(word, &want, __builtin_bswap32(desired), false, __ATOMIC_SEQ_CST,
                                                __ATOMIC_SEQ_CST);
    if (marked) {
        if (ok)
            spu_coh_notify_write(ea);
        spu_lockline_unlock();
    }
    if (!ok) {
        *expected = __builtin_bswap32(want);
        return false;
    }
    atomic_stored(ea, desired, HOST_RET());
    return true;
}

uint32_t vm_exchange32(uint32_t ea, uint32_t v)
{
    uint32_t* word = reinterpret_cast<uint32_t*>(vm_base + ea);
    const bool marked = spu_coh_is_reserved(ea) != 0;
    if (marked)
        spu_lockline_lock();
    const uint32_t old = __atomic_exchange_n(word, __builtin_bswap32(v), __ATOMIC_SEQ_CST);
    if (marked) {
        spu_coh_notify_write(ea);
        spu_lockline_unlock();
    }
    atomic_stored(ea, v, HOST_RET());
    return __builtin_bswap32(old);
}

} // namespace vm_rt

void vm_note_committed(uint32_t ea, uint64_t len)
{
    if (len == 0)
        return;
    uint64_t first = ea / VM_GRANULE;
    uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(ea) + len - 1, VM_GUEST_SPACE - 1) / VM_GRANULE;
    for (uint64_t g = first; g <= last; ++g)
        s_vm.committed[g / 64].fetch_or(1ull << (g % 64), std::memory_order_relaxed);
}

bool vm_is_committed(uint32_t ea)
{
    uint64_t g = ea / VM_GRANULE;
    return (s_vm.committed[g / 64].load(std::memory_order_relaxed) >> (g % 64)) & 1;
}
