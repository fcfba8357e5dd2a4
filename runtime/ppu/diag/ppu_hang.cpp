// Hang reports and the guest-side dumps: every guest thread's line for the flip
// watchdog, a thread's registers and stack, the rings of recent indirect-call
// targets and the breadcrumbs. They read other threads' contexts and in-flight
// slots without locks, so a line may mix values from two moments.
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_file.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/diag/ppu_icall_rings.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/ppu/ppu_syscall.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Writes text reports on guest threads from the state they leave in shared memory, without
// stopping them. The two watchdog reports walk the context table g_resv_ctxs, while
// ppu_dump_guest_stack goes deep into one thread: it reads guest memory through diag_word and
// names code addresses from a sorted list of function starts. That list, the ring file and the log
// folder live in s_hang, each under a lock of its own. The log folder must be set before the first
// ring dump, because the output of the rings is chosen once and kept until the reset.
constexpr uint32_t CODE_HI_EMPTY = 0x600000;
// The list holds starts but no lengths, so code is taken to end 64 KiB after the last start.
constexpr uint32_t CODE_HI_MARGIN = 0x10000;
constexpr uint32_t RAW_WORDS = 24;
constexpr uint32_t CHAIN_FRAMES = 24;
constexpr size_t CHAIN_CHARS = 820;
constexpr uint32_t SCAN_WORDS = 700;
constexpr size_t SCAN_CHARS = 1100;
// The farthest offset into a function at which a stack word still counts as a return address.
constexpr uint32_t SCAN_REACH = 0x3FFF;
constexpr uint32_t HANG_CTXS = 128;
constexpr uint32_t ARG_OBJECTS[] = {0x40003450, 0x40003E80};

struct syscall_name {
    uint32_t number;
    const char* name;
};
constexpr syscall_name SYSCALL_NAMES[] = {
    {41, "ppu_thread_exit"},      {44, "ppu_thread_join"},   {82, "event_flag_create"},
    {85, "event_flag_wait"},      {92, "semaphore_wait"},    {94, "semaphore_post"},
    {95, "lwmutex_create"},       {97, "_lwmutex_lock"},     {98, "_lwmutex_unlock"},
    {102, "mutex_lock"},          {104, "mutex_unlock"},     {107, "cond_wait"},
    {108, "cond_signal"},         {109, "cond_signal_all"},  {113, "_lwcond_queue_wait"},
    {130, "event_queue_receive"}, {138, "event_port_send"},  {141, "timer_usleep"},
    {142, "timer_sleep"},         {801, "fs_open"},          {802, "fs_read"},
};

// Guest addresses of the registered translated functions, sorted, rebuilt when
// the registry changed.
struct guest_functions {
    std::mutex lock;
    bool built;
    // The value of g_fn_gen that starts was built from.
    uint32_t gen;
    std::vector<uint32_t> starts;
};

// ring_lock covers ring_chosen and ring_file, dir_lock covers log_dir. ring_output takes dir_lock
// while it holds ring_lock, so code that needs both must take them in that order.
struct hang_state {
    guest_functions fns;
    std::mutex ring_lock;
    bool ring_chosen;
    host_file* ring_file;
    std::mutex dir_lock;
    char log_dir[1024];
};
// Never destroyed: guest threads may still dump stacks while the static
// destructors run at exit.
hang_state& s_hang = *new hang_state{};

// The caller holds f.lock, and must keep it for as long as it reads starts.
void refresh_locked(guest_functions& f)
{
    // Read before the snapshot: if the generation moves on during the copy, the stored value is
    // already old and the next call rebuilds. Read afterwards, it could mark an incomplete list as
    // current.
    const uint32_t gen = g_fn_gen.load(std::memory_order_acquire);
    if (f.built && f.gen == gen)
        return;
    std::vector<ppu_host_guest_pair> pairs(ppu_registry_snapshot(nullptr, 0));
    // The registry may change between the sizing call and the copying call. The min keeps a larger
    // second count from padding the list with zeroed pairs.
    pairs.resize(std::min<size_t>(ppu_registry_snapshot(pairs.data(), static_cast<uint32_t>(pairs.size())),
                                  pairs.size()));
    f.starts.clear();
    for (const ppu_host_guest_pair& p : pairs)
        f.starts.push_back(p.guest);
    std::sort(f.starts.begin(), f.starts.end());
    // unique only drops equal neighbours, so the sort has to come first.
    f.starts.erase(std::unique(f.starts.begin(), f.starts.end()), f.starts.end());
    f.gen = gen;
    f.built = true;
}

// The big-endian guest word at ea when it lies in the guest space outside any
// guard page: a diagnostic never faults on a corrupt address.
bool diag_word(uint64_t ea, uint32_t* out)
{
    // The bound keeps all four bytes below 4 GiB and the casts below lossless: 0xFFFFFFFC passes,
    // 0xFFFFFFFD does not. Callers add offsets in 64 bits, so an address near the top fails here
    // instead of wrapping to 0.
    const uint8_t* p = ea <= 0xFFFFFFFCull ? vm_span(ea, 4) : nullptr;
    // On failure *out stays untouched, which is why callers preset their words to 0.
    if (!p || vm_is_guard(static_cast<uint32_t>(ea)))
        return false;
    *out = vm_racy_load32(static_cast<uint32_t>(ea));
    return true;
}

// Appends printf text to a line buffer, keeping it terminated.
void line_add(char* line, size_t cap, size_t* len, const char* text)
{
    const size_t n = std::strlen(text);
    // A text goes in whole or not at all. With cap 10 and length 6, three characters fit with the
    // terminator (6 + 3 + 1 = 10) and four are dropped.
    if (*len + n + 1 > cap)
        return;
    std::memcpy(line + *len, text, n + 1);
    *len += n;
}

void ring_output()
{
    // BCTRL_RING: two or more characters send the dumps to the ring file of the
    // log folder, a shorter value to standard error.
    std::lock_guard<std::mutex> hold(s_hang.ring_lock);
    if (!s_hang.ring_chosen) {
        // Set before the attempt, so a missing folder or a failed open settles on standard error,
        // even if a folder is set later.
        s_hang.ring_chosen = true;
        const char* v = ppu_icall_switch_bctrl_ring().text();
        char path[1200];
        if (v && std::strlen(v) >= 2 && ppu_diag_log_path("bctrl_ring.txt", path, sizeof path))
            s_hang.ring_file = host_file_open_mode(path, "w");
    }
}

void ring_write(const char* text, size_t n)
{
    ring_output();
    if (s_hang.ring_file) {
        host_file_write(s_hang.ring_file, text, n);
        host_file_flush(s_hang.ring_file);
    } else {
        std::fwrite(text, 1, n, stderr);
        host_log_flush(host_log_stream::err);
    }
}

} // namespace

// A number outside the table gives "?", never null, so the result can go straight to a %s.
const char* ppu_hang_syscall_name(uint32_t n)
{
    for (const syscall_name& s : SYSCALL_NAMES)
        if (s.number == n)
            return s.name;
    return "?";
}

// The exclusive upper bound for words that may be code addresses: a last start of 0x00512340 gives
// 0x00522340. With nothing registered yet it is CODE_HI_EMPTY.
uint32_t ppu_code_hi()
{
    guest_functions& f = s_hang.fns;
    std::lock_guard<std::mutex> hold(f.lock);
    refresh_locked(f);
    return f.starts.empty() ? CODE_HI_EMPTY : f.starts.back() + CODE_HI_MARGIN;
}

uint32_t ppu_guest_function_start(uint32_t ea)
{
    guest_functions& f = s_hang.fns;
    std::lock_guard<std::mutex> hold(f.lock);
    refresh_locked(f);
    // Finds the first start above ea and steps back one. With starts 0x10200 and 0x10400, 0x103FC
    // gives 0x10200, 0x10400 gives itself and 0x10100 gives 0. The distance is not limited here,
    // so an address far past the last function still gets that function.
    auto above = std::upper_bound(f.starts.begin(), f.starts.end(), ea);
    return above == f.starts.begin() ? 0 : *std::prev(above);
}

// The limit is inclusive, and the outputs are written only on success. The write guard's fault
// handler has its own form of this test on the async lookup, since it may interrupt a thread that
// holds the registry's locks.
bool ppu_host_function_near(uintptr_t host, uintptr_t limit, uint32_t* guest, uintptr_t* offset)
{
    ppu_host_function fn;
    if (!ppu_registry_function_at_host(host, &fn) || host - fn.host > limit)
        return false;
    *guest = fn.guest;
    *offset = host - fn.host;
    return true;
}

void ppu_diag_set_log_dir(const char* dir)
{
    std::lock_guard<std::mutex> hold(s_hang.dir_lock);
    // Null empties the folder, after which ppu_diag_log_path fails. A name that is too long is cut
    // to the buffer.
    std::snprintf(s_hang.log_dir, sizeof s_hang.log_dir, "%s", dir ? dir : "");
}

bool ppu_diag_log_path(const char* name, char* out, uint32_t size)
{
    std::lock_guard<std::mutex> hold(s_hang.dir_lock);
    if (!s_hang.log_dir[0] || !name || !out)
        return false;
    const int n = std::snprintf(out, size, "%s/%s", s_hang.log_dir, name);
    // snprintf returns the length it wanted, so a path that was cut is refused: ten characters
    // need a size of at least 11.
    return n > 0 && static_cast<uint32_t>(n) < size;
}

void ppu_report_hang()
{
    // The count is signed: a negative value is raised to 0 before the cast, which would otherwise
    // turn it into a huge number. HANG_CTXS caps the walk.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::max(g_resv_ctx_n.load(), 0)), HANG_CTXS);
    const uint64_t now = host_clock_coarse_ms();
    for (uint32_t i = 0; i < n; ++i) {
        const ppu_context* ctx = g_resv_ctxs[i].load(std::memory_order_acquire);
        if (!ctx)
            continue;
        const uint64_t tid = ctx->tid;
        char sc[160] = "";
        const char* hle = nullptr;
        // The in-flight tables are indexed by thread id; a thread with a larger id still gets its
        // line, without this part.
        if (tid < PPU_SC_INFLIGHT) {
            // The slot holds the call number plus one, so 0 means no call is in flight and call 0
            // stays distinct. A stored 86 prints as 85, event_flag_wait.
            const uint32_t num = g_sc_inflight_num[tid].load(std::memory_order_relaxed);
            if (num != 0) {
                // A call may begin after now was read at the top, which makes t0 the later time.
                // The report then shows 0 ms, as the unsigned difference would wrap.
                const uint64_t t0 = g_sc_inflight_t0[tid].load(std::memory_order_relaxed);
                std::snprintf(sc, sizeof sc, " IN sc %u %s(0x%X, 0x%X) for %llums", num - 1,
                              ppu_hang_syscall_name(num - 1), g_sc_inflight_a3[tid].load(std::memory_order_relaxed),
                              g_sc_inflight_a4[tid].load(std::memory_order_relaxed),
                              static_cast<unsigned long long>(now >= t0 ? now - t0 : 0));
            }
        }
        if (tid < PS3_HLE_INFLIGHT)
            hle = g_hle_inflight[tid];
        host_log_raw(host_log_stream::err,
                     "[WATCHDOG]   guest-tid %-3u lr=0x%08X r3=0x%08X r4=0x%08X sp=0x%08X%s%s%s\n",
                     static_cast<uint32_t>(tid), lo32(ctx->lr), lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[1]),
                     hle ? " IN hle " : "", hle ? hle : "", sc);
    }
    host_log_flush(host_log_stream::err);
}

void ppu_report_guest_lrs()
{
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::max(g_resv_ctx_n.load(), 0)), HANG_CTXS);
    const bool rings = ppu_icall_switch_bctrl_ring().on();
    for (uint32_t i = 0; i < n; ++i) {
        const ppu_context* ctx = g_resv_ctxs[i].load(std::memory_order_acquire);
        if (!ctx)
            continue;
        host_log_raw(host_log_stream::err, "[WATCHDOG]   guest-tid %-3u lr=0x%08X  r3=0x%08X sp=0x%08X\n",
                     static_cast<uint32_t>(ctx->tid), lo32(ctx->lr), lo32(ctx->gpr[3]), lo32(ctx->gpr[1]));
        if (rings)
            ppu_dump_bctrl_ring(lo32(ctx->tid), "watchdog");
    }
    host_log_flush(host_log_stream::err);
}

void ppu_dump_bctrl_ring(uint32_t tid, const char* tag)
{
    // Ids that agree in the masked low bits share a ring, and the tid printed below is this ring
    // number, not the full id.
    const uint32_t ring = tid & (PPU_BCTRL_RINGS - 1);
    const uint32_t pos = g_bctrl_pos[ring].load(std::memory_order_acquire);
    if (pos == 0)
        return;
    const uint32_t n = std::min(pos, PPU_BCTRL_RING_LEN);
    // Nine characters for each target (a space and eight digits), room for the heading and tag,
    // and two for the newline and the terminator.
    std::vector<char> text(64 + 256 + 9 * PPU_BCTRL_RING_LEN + 2);
    int len = std::snprintf(text.data(), text.size(), "[BCTRL:%s] tid=%u last %u indirect targets:",
                            tag ? tag : "?", ring, n);
    for (uint32_t i = 0; i < n && len > 0 && static_cast<size_t>(len) < text.size(); ++i) {
        // Walks from the oldest kept entry to the newest. If the ring had 64 entries and pos were
        // 70, i = 0 would read slot (70 - 64) & 63 = 6 and the last step slot 5.
        const uint32_t at = (pos - n + i) & (PPU_BCTRL_RING_LEN - 1);
        len += std::snprintf(text.data() + len, text.size() - static_cast<size_t>(len), " %08X",
                             g_bctrl_ring[ring][at].load(std::memory_order_relaxed));
    }
    if (len <= 0)
        return;
    // A long tag can push len past the buffer, because snprintf counts what it wanted to write.
    // The clamp leaves a place for the newline, which replaces the terminator; ring_write gets the
    // length and needs none.
    len = std::min<int>(len, static_cast<int>(text.size()) - 2);
    text[static_cast<size_t>(len++)] = '\n';
    ring_write(text.data(), static_cast<size_t>(len));
}

// Prints the last value and the hit count of each breadcrumb slot; slots with a count of 0 are
// left out.
void pomr_breadcrumb_dump(const char* tag)
{
    host_log_raw(host_log_stream::err, "[BC:%s]:", tag ? tag : "?");
    for (uint32_t i = 0; i < PPU_BC_SLOTS; ++i) {
        const uint32_t count = g_bc_cnt[i].load(std::memory_order_relaxed);
        if (count != 0)
            host_log_raw(host_log_stream::err, " t%d=%08X(%u)", static_cast<int>(i),
                         g_bc_last[i].load(std::memory_order_relaxed), count);
    }
    host_log_raw(host_log_stream::err, "\n");
    host_log_flush(host_log_stream::err);
}

// Prints the registers, the raw words at the stack pointer, two fixed objects, the call chain
// along the back links, and last a scan of the stack for return addresses. The scan can still find
// callers when the links are broken.
void ppu_dump_guest_stack(ppu_context* ctx, const char* tag)
{
    if (!ctx || !vm_base)
        return;
    const char* t = tag ? tag : "?";
    const uint32_t sp = lo32(ctx->gpr[1]);
    host_log_raw(host_log_stream::err,
                 "[GSTACK:%s] sp=0x%08X cia=0x%08X lr=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r28=0x%08X r29=0x%08X "
                 "r31=0x%08X r30=0x%08X r13=0x%08X tid=%u\n",
                 t, sp, lo32(ctx->cia), lo32(ctx->lr), lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5]),
                 lo32(ctx->gpr[28]), lo32(ctx->gpr[29]), lo32(ctx->gpr[31]), lo32(ctx->gpr[30]), lo32(ctx->gpr[13]),
                 static_cast<uint32_t>(ctx->tid));
    for (int row = 0; row < 4; ++row) {
        host_log_raw(host_log_stream::err, "      r%-2d:", row * 8);
        for (int i = 0; i < 8; ++i)
            host_log_raw(host_log_stream::err, " %08X", lo32(ctx->gpr[row * 8 + i]));
        host_log_raw(host_log_stream::err, "\n");
    }
    host_log_raw(host_log_stream::err, "      rawstk:");
    for (uint32_t i = 0; i < RAW_WORDS; ++i) {
        const uint64_t ea = uint64_t(sp) + 4ull * i;
        uint32_t w = 0;
        // The first unreadable word ends the row: the line is closed here, since the newline below
        // is only written after the last word, and the address is reported.
        if (!diag_word(ea, &w)) {
            host_log_raw(host_log_stream::err, "\n");
            vm_oob_report(static_cast<uint32_t>(ea), 4);
            break;
        }
        host_log_raw(host_log_stream::err, " %08X", w);
        if (i + 1 == RAW_WORDS)
            host_log_raw(host_log_stream::err, "\n");
    }
    for (uint32_t obj : ARG_OBJECTS) {
        uint32_t table = 0, code = 0, toc = 0;
        // An object that cannot be read is skipped. If only its table is bad, the line still
        // prints, with code and toc at their preset 0.
        if (!diag_word(obj + 12, &table))
            continue;
        diag_word(table, &code);
        diag_word(uint64_t(table) + 4, &toc);
        host_log_raw(host_log_stream::err,
                     "      ARG[0x%08X] vtbl=0x%08X -> method code=0x%08X toc=0x%08X (worker body?)\n", obj, table,
                     code, toc);
    }

    const uint32_t code_hi = ppu_code_hi();
    // Both passes test the length before they add an item. At most 1099 characters plus an item of
    // 47 and its terminator stay within the 1164 bytes.
    char line[SCAN_CHARS + 64];
    char item[48];
    size_t len = 0;
    line[0] = '\0';
    // The back chain: each frame's first doubleword holds the caller's frame
    // (its low word), whose saved link register is the word at +20.
    uint32_t frame = sp;
    for (uint32_t k = 0; k < CHAIN_FRAMES && len < CHAIN_CHARS; ++k) {
        uint32_t next = 0, saved = 0;
        // Each link must lead to a higher address, so a zero link or a loop ends the walk. With sp
        // 0xD0001000 and 0xD0001080 in the word at 0xD0001004, the saved link register is read at
        // 0xD0001094.
        if (!diag_word(uint64_t(frame) + 4, &next) || next <= frame || !diag_word(uint64_t(next) + 20, &saved))
            break;
        if (saved > 0xFFFF && saved < code_hi) {
            // 0 means the address lies below every known start; the plain address is printed then.
            const uint32_t start = ppu_guest_function_start(saved);
            if (start)
                std::snprintf(item, sizeof item, " func_%08X+0x%X", start, saved - start);
            else
                std::snprintf(item, sizeof item, " 0x%08X", saved);
            line_add(line, sizeof line, &len, item);
        }
        frame = next;
    }
    host_log_raw(host_log_stream::err, "[GSTACK:%s] chain:%s\n", t, line);

    len = 0;
    line[0] = '\0';
    uint32_t previous = 0;
    for (uint32_t i = 0; i < SCAN_WORDS && len < SCAN_CHARS; ++i) {
        uint32_t w = 0;
        if (!diag_word(uint64_t(sp) + 4ull * i, &w))
            break;
        // A value equal to the last one printed is skipped, even with other words in between, so
        // repeats do not fill the line.
        if (w <= 0xFFFF || w >= code_hi || w == previous)
            continue;
        const uint32_t start = ppu_guest_function_start(w);
        // A word equal to a start is more likely a function pointer than a return address, so the
        // offset must be at least 1. For a start of 0x10200, words from 0x10201 to 0x141FF are
        // accepted.
        if (!start || w - start < 1 || w - start > SCAN_REACH)
            continue;
        previous = w;
        std::snprintf(item, sizeof item, " func_%08X+0x%X", start, w - start);
        line_add(line, sizeof line, &len, item);
    }
    host_log_raw(host_log_stream::err, "[GSTACK:%s] sp=0x%08X:%s\n", t, sp, line);
    host_log_flush(host_log_stream::err);
}

// Each lock is released before the next is taken, so the reset cannot deadlock with a ring dump
// that holds ring_lock and waits for dir_lock.
void ppu_hang_reset_for_tests()
{
    {
        std::lock_guard<std::mutex> hold(s_hang.fns.lock);
        // Forces a rebuild at the next lookup, even if g_fn_gen has not changed.
        s_hang.fns.built = false;
        s_hang.fns.starts.clear();
    }
    {
        std::lock_guard<std::mutex> hold(s_hang.ring_lock);
        if (s_hang.ring_file)
            host_file_close(s_hang.ring_file);
        s_hang.ring_file = nullptr;
        // Lets the next dump read the switch and choose its output again.
        s_hang.ring_chosen = false;
    }
    ppu_diag_set_log_dir(nullptr);
}

HOST_STATE_UNIT(ppu_hang, host_floor::ppu, ppu_hang_reset_for_tests);
