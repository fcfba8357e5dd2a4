// The memory toolkit: the guest-pointer trap, allocation tags, the allocation
// probe and tagged debug words. Guest words are read through the checked loads.
#include "runtime/ppu/diag/ppu_mem_toolkit.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_signal.h"
#include "runtime/host/host_vm.h"
#include "runtime/ppu/ppu_guest_code_map.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct toolkit_env {
    host_switch alloctag{"PS3_ALLOCTAG", host_switch_kind::flag, host_floor::ppu, "off",
                "tags allocations so that stray pointers can be traced to them"};
    host_switch allocprobe{"ALLOCPROBE", host_switch_kind::flag, host_floor::ppu, "off",
                "reports absurd allocation sizes and prints tagged debug words"};
    // The sense is inverted: off, the default, installs the trap, and on skips both the
    // reservations and the fault handler.
    host_switch no_ptr_trap{"PS3_NO_GUEST_PTR_TRAP", host_switch_kind::flag, host_floor::ppu, "off",
                "leaves the low 4 GiB of the host address space unreserved"};
};
HOST_SWITCHES(toolkit_env) s_switches;

} // namespace

namespace {

// The lowest 64 KiB stay out of the trap, so a fault near host null is not reported as a guest
// pointer.
constexpr uintptr_t kTrapLow = 0x10000;
constexpr uintptr_t kTrapFirstEnd = 0x10000000;
constexpr uint64_t kTrapPiece = 0x10000000;   // 256 MiB
constexpr uint32_t kTrapPieces = 15;
constexpr uint64_t kTrapTop = 0x100000000ull;
constexpr uint32_t kTrapReports = 32;
constexpr uint32_t kTagRing = 8192;
constexpr uint32_t kLookupReports = 4;
constexpr uint32_t kProbeSize = 0x3FFFFFFF;
constexpr uint32_t kProbeReports = 6;
constexpr uint32_t kProbeStackWords = 900;
constexpr uint32_t kProbeCodeLo = 0x10000, kProbeCodeHi = 0x900000;
constexpr uint32_t kProbeReach = 0x2000;
constexpr size_t kProbeLine = 1300;
constexpr uint32_t kProbeHostFrames = 32;
constexpr uint32_t kDbgReports = 16;

// An id of 0 means no tag, since recorded ids start at 1.
struct alloc_tag {
    uint32_t addr, size, caller, id;
};

// tag_lock guards tags and tag_counter. The object is static, so the ring and the counter start at
// zero.
struct toolkit_state {
    std::atomic<int32_t> trap_installed;
    host_log_first trap_reports{kTrapReports};
    std::mutex tag_lock;
    alloc_tag tags[kTagRing];
    uint32_t tag_counter;
    host_log_first lookups{kLookupReports};
    host_log_first probes{kProbeReports};
    host_log_first dbg{kDbgReports};
};

toolkit_state s_tk;

// Runs inside the fault signal; passes every fault on, so that the crash path
// still reports it.
host_fault_action ps3_guest_ptr_veh(const host_fault& f)
{
    // take() comes last so that only faults in the trapped range use up the 32 reports.
    if (f.kind != host_fault_kind::access_violation || f.address < kTrapLow || f.address >= kTrapTop ||
        !s_tk.trap_reports.take())
        return HOST_FAULT_CONTINUE_SEARCH;
    char caller[96];
    ppu_guest_caller(caller, sizeof caller);
    const char* what = f.address == f.pc ? "execute" : f.is_write ? "write" : "read";
    char line[512];
    const int n = std::snprintf(line, sizeof line,
                                "\n[ps3] UNTRANSLATED GUEST POINTER: %s of guest 0x%08X as a host address\n"
                                "      (an HLE function dereferenced a pointer parameter without vm_base)\n"
                                "      guest caller: %s\n",
                                what, static_cast<uint32_t>(f.address), caller);
    // snprintf returns the length the full text would need, so a cut text is written as the 511
    // characters that line really holds.
    if (n > 0)
        host_raw_write(HOST_STDERR, line, static_cast<uint64_t>(n) < sizeof line ? n : sizeof line - 1);
    return HOST_FAULT_CONTINUE_SEARCH;
}

bool alloctag_on()
{
    return s_switches.alloctag.on();
}

bool allocprobe_on()
{
    return s_switches.allocprobe.on();
}

} // namespace

void ps3_install_guest_ptr_trap()
{
    // The exchange lets one call through even if several threads race here. With the switch on the
    // flag stays clear.
    if (s_switches.no_ptr_trap.on() || s_tk.trap_installed.exchange(1))
        return;
    uint64_t reserved = 0;
    if (host_vm_reserve_trap(kTrapLow, kTrapFirstEnd - kTrapLow))
        reserved += kTrapFirstEnd - kTrapLow;
    // Each piece is reserved separately, so a range the host refuses costs only its own share of
    // the total. If all succeed, reserved is 0xFFFF0000 and the log shows 4095 MB.
    for (uint32_t i = 1; i <= kTrapPieces; ++i)
        if (host_vm_reserve_trap(i * kTrapPiece + kTrapLow, kTrapPiece))
            reserved += kTrapPiece;
    host_fault_add_handler(ps3_guest_ptr_veh, /*first=*/true);
    host_log_raw(host_log_stream::err, "[ps3] guest-pointer trap armed (%zu MB of the low 4 GB reserved)\n",
                 static_cast<size_t>(reserved >> 20));
}

// Returns 1 while tagging is off, 0 for a null address, and otherwise the id of the new tag.
uint32_t vesk_record_alloc(uint32_t addr, uint32_t size, uint32_t caller_lr)
{
    if (!alloctag_on())
        return 1;
    if (addr == 0)
        return 0;
    std::lock_guard<std::mutex> hold(s_tk.tag_lock);
    const uint32_t id = s_tk.tag_counter + 1;
    // The slot follows from the counter before it advances: id 1 goes to slot 0, id 8192 to slot
    // 8191, and id 8193 overwrites slot 0.
    s_tk.tags[s_tk.tag_counter % kTagRing] = {addr, size, caller_lr, id};
    s_tk.tag_counter = id;
    return id;
}

void vesk_lookup_alloc(uint32_t addr)
{
    if (!alloctag_on() || !s_tk.lookups.take())
        return;
    alloc_tag best{};
    {
        std::lock_guard<std::mutex> hold(s_tk.tag_lock);
        // Until the ring has filled, only the slots written since the last reset are searched, so
        // older contents beyond them are ignored.
        const uint32_t used = s_tk.tag_counter < kTagRing ? s_tk.tag_counter : kTagRing;
        for (uint32_t i = 0; i < used; ++i) {
            const alloc_tag& t = s_tk.tags[i];
            // Frees are not recorded here, so several tags can cover one address, and the highest
            // id picks the newest. Subtracting avoids overflow in addr + size: for 0x1000 with
            // size 0x20, 0x101F matches and 0x1020 does not.
            if (addr >= t.addr && static_cast<uint64_t>(addr) - t.addr < t.size && t.id > best.id)
                best = t;
        }
    }
    if (best.id)
        host_log_raw(host_log_stream::err,
                     "[alloc-tag] garbage obj 0x%08X is in alloc 0x%08X size=%u off=0x%X allocLR=0x%08X id=%u\n", addr,
                     best.addr, best.size, addr - best.addr, best.caller, best.id);
    else
        host_log_raw(host_log_stream::err,
                     "[alloc-tag] garbage obj 0x%08X is in NO live alloc -> use-after-free or pool/untracked\n", addr);
}

// Reports sizes from 0x40000000 up, which includes negative values passed as unsigned, such as
// 0xFFFFFFF0 for -16. It returns 0 whether or not it reports.
uint32_t ppu_alloc_probe(ppu_context* ctx, uint32_t size, uint32_t obj, uint32_t sp)
{
    if (!allocprobe_on() || size <= kProbeSize || !s_tk.probes.take())
        return 0;
    host_log_raw(host_log_stream::err,
                 "\n[ALLOCPROBE] size=0x%08X (%d) obj=0x%08X sp=0x%08X lr=0x%08X bswap(size)=0x%08X\n", size,
                 static_cast<int32_t>(size), obj, sp, ctx ? lo32(ctx->lr) : 0, __builtin_bswap32(size));
    const ppu_guest_code_map code;
    char line[kProbeLine + 1];
    size_t len = static_cast<size_t>(std::snprintf(line, sizeof line, "      GSTACK-codeptrs:"));
    uint32_t previous = 0;
    // The bound is computed in 64 bits, so a stack pointer near the top of the address range
    // cannot wrap round to low memory. At most 3600 bytes are scanned.
    for (uint32_t i = 0; i < kProbeStackWords && sp + 4ull * i + 4 <= VM_GUEST_SPACE; ++i) {
        const uint32_t v = vm_checked_load32(sp + 4 * i);
        uint32_t start = 0;
        // previous holds the last printed value, so a repeat is dropped even when skipped words
        // lie between the two.
        if (v == previous || v < kProbeCodeLo || v >= kProbeCodeHi || !code.inside(v, kProbeReach - 1, &start))
            continue;
        const int w = std::snprintf(line + len, sizeof line - len, " %08X(func_%08X+0x%X)", v, start, v - start);
        // A full buffer ends the scan. The line stays terminated, possibly with its last entry cut
        // short.
        if (w < 0 || static_cast<size_t>(w) >= sizeof line - len)
            break;
        len += static_cast<size_t>(w);
        previous = v;
    }
    host_log_raw(host_log_stream::err, "%s\n      HOST-chain:", line);
    uintptr_t frames[kProbeHostFrames];
    const uint32_t n = host_backtrace_capture(frames, kProbeHostFrames, 0);
    const uintptr_t base = host_program_base();
    // Frames print as offsets from the program base, so they compare between runs that load at
    // different addresses.
    for (uint32_t i = 0; i < n; ++i)
        host_log_raw(host_log_stream::err, " +%llX", static_cast<unsigned long long>(frames[i] - base));
    host_log_raw(host_log_stream::err, "\n");
    ppu_log_host_chain("alloc-badsize");
    return 0;
}

// All tags share the one limit of 16 lines, so a busy call site can use it up for the others.
void ppu_dbg4(const char* tag, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    if (!allocprobe_on() || !s_tk.dbg.take())
        return;
    host_log_raw(host_log_stream::err, "[DBG:%s] a=0x%08X b=0x%08X c=0x%08X d=0x%08X\n", tag ? tag : "", a, b, c, d);
}

namespace {

// trap_installed is left set because the reservations and the handler are not undone here;
// clearing it would let the next install add the handler again.
void mem_toolkit_reset()
{
    s_tk.trap_reports.reset();
    {
        std::lock_guard<std::mutex> hold(s_tk.tag_lock);
        // Resetting the counter is enough to empty the ring, because lookups read only as many
        // slots as it counts. Ids start again at 1.
        s_tk.tag_counter = 0;
    }
    s_tk.lookups.reset();
    s_tk.probes.reset();
    s_tk.dbg.reset();
}

} // namespace

HOST_STATE_UNIT(ppu_mem_toolkit, host_floor::ppu, mem_toolkit_reset);
