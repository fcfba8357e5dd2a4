// Host back-traces named by translated function: the calling thread's return
// addresses, each looked up in the registry's reverse map (the translated
// function whose host code starts nearest below it).
#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_log.h"
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_registry.h"

#include <cstdio>
#include <cstring>

namespace {

// Captures the calling thread's host return addresses and prints them as guest functions in three
// layouts. Each entry point fills its own array of up to 48 frames, looks the frames up one by one
// and flushes standard error at the end. They differ in how far past a function's start a frame
// may lie and in what happens to a frame without a match.
constexpr uint32_t BT_FRAMES = 48;
// The lookup takes the nearest start below an address, so the reach decides what still counts as a
// match. A frame 6000 bytes past a start is named with this 2 MiB reach and with GCS_REACH, but
// dropped with HOSTBT_REACH.
constexpr uintptr_t CHAIN_REACH = 2u << 20;
constexpr uintptr_t HOSTBT_REACH = 5119;
constexpr size_t HOSTBT_CHARS = 1520;
constexpr uintptr_t GCS_REACH = 0x7FFF;

// The offset of a host address in its module: from the program's load base for
// the program itself, from the shared object's base otherwise.
unsigned long long module_offset(uintptr_t a)
{
    char name[64];
    uintptr_t base = 0;
    if (host_module_of(a, name, sizeof name, &base))
        return a - base;
    const uintptr_t prog = host_program_base();
    // An address below the program's base gives 0 instead of a wrapped difference.
    return a >= prog ? a - prog : 0;
}

} // namespace

__attribute__((noinline)) void ppu_log_host_chain(const char* tag)
{
    uintptr_t frames[BT_FRAMES];
    const uint32_t n = host_backtrace_capture(frames, BT_FRAMES, 0);
    host_log_raw(host_log_stream::err, "[CHAIN:%s]", tag ? tag : "?");
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t guest = 0;
        uintptr_t off = 0;
        if (ppu_host_function_near(frames[i], CHAIN_REACH, &guest, &off))
            host_log_raw(host_log_stream::err, " %08X", guest);
    }
    host_log_raw(host_log_stream::err, "\n");
    host_log_flush(host_log_stream::err);
}

__attribute__((noinline)) void zarn_host_bt(const char* tag)
{
    uintptr_t frames[BT_FRAMES];
    const uint32_t n = host_backtrace_capture(frames, BT_FRAMES, 0);
    char line[HOSTBT_CHARS + 64];
    int len = std::snprintf(line, sizeof line, "[HOSTBT %s]", tag ? tag : "?");
    // snprintf returns the untruncated length, so an overlong tag ends the loop before any frame.
    // An entry has at most 14 characters at this reach, and the 64 spare bytes hold the last one.
    for (uint32_t i = 0; i < n && len > 0 && static_cast<size_t>(len) < HOSTBT_CHARS; ++i) {
        uint32_t guest = 0;
        uintptr_t off = 0;
        if (ppu_host_function_near(frames[i], HOSTBT_REACH, &guest, &off))
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " %08X+%llX", guest,
                                 static_cast<unsigned long long>(off));
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
    host_log_flush(host_log_stream::err);
}

__attribute__((noinline)) void ppu_guest_callstack(const char* tag)
{
    uintptr_t frames[BT_FRAMES];
    const uint32_t n = host_backtrace_capture(frames, BT_FRAMES, 0);
    const char* t = tag ? tag : "?";
    host_log_raw(host_log_stream::err, "[GCS:%s] host rva:", t);
    for (uint32_t i = 0; i < n; ++i) {
        // This lookup returns 0 for no function; the frame is then still printed with its offset.
        const uint32_t guest = ppu_prof_resolve_host(frames[i]);
        if (guest)
            host_log_raw(host_log_stream::err, " %llX(f_%08X)", module_offset(frames[i]), guest);
        else
            host_log_raw(host_log_stream::err, " %llX", module_offset(frames[i]));
    }
    host_log_raw(host_log_stream::err, "\n[GCS:%s] host-bt->guest:", t);
    uint32_t last = 0;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t guest = 0;
        uintptr_t off = 0;
        if (!ppu_host_function_near(frames[i], GCS_REACH, &guest, &off))
            continue;
        // Neighbouring matches in one function give one entry with the first offset, so A, A, B, A
        // prints A, B, A. The flag keeps the first match from being compared with the initial 0.
        if (any && guest == last)
            continue;
        host_log_raw(host_log_stream::err, " func_%08X+0x%llX", guest, static_cast<unsigned long long>(off));
        last = guest;
        any = true;
    }
    host_log_raw(host_log_stream::err, "\n");
    host_log_flush(host_log_stream::err);
}
