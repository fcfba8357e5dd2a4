// Raw SPUs: six SPUs the title drives through problem-state register windows
// in guest memory, each running its translated program on a host thread of its
// own, and the PPU interrupt threads that serve their interrupts.
#include "runtime/spu/spu_raw.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_pending_probe.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_syscalls.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr host_log_channel k_log_spu_raw{"spu-raw", host_log_stream::err};
constexpr host_log_channel k_log_intr{"intr", host_log_stream::err};
constexpr host_log_channel k_log_mbox_chain{"mbox-chain", host_log_stream::err};
constexpr host_log_channel k_log_sigstat{"sigstat", host_log_stream::err};
constexpr host_log_channel k_log_spu_mask{"spu-mask", host_log_stream::err};

struct raw_switches {
    host_switch dbg{"SPU_RAW_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                    "traces raw SPU register stores, proxy commands, outbound mailbox loads and interrupt words"};
    host_switch dump{"SPU_RAW_DUMP", host_switch_kind::text, host_floor::firmware, "off",
                     "a file: the ELF bytes of every image offered to the raw SPUs are written there"};
    host_switch dump_dir{"SPU_RAW_DUMP_DIR", host_switch_kind::text, host_floor::firmware, "off",
                         "a folder: proxy-loaded ranges that match no program are written there"};
    host_switch mbox_chain{"SPU_MBOX_CHAIN", host_switch_kind::integer, host_floor::firmware, "0",
                           "n: the first n inbound mailbox stores of each raw SPU log the code addresses on the "
                           "storing PPU thread's stack"};
    host_switch sigstat{"SPU_SIGSTAT", host_switch_kind::integer, host_floor::firmware, "off",
                        "n (below 1: 256): every n-th signal-notification store to a raw SPU logs the counts by SPU "
                        "and register"};
};
HOST_SWITCHES(raw_switches) s_sw;

constexpr uint32_t kEFault = 0x80010002u;   // bad raw SPU id
constexpr uint32_t kEBusy = 0x80010004u;    // all raw SPUs in use
constexpr uint32_t kEFull = 0x80010001u;    // all interrupt bindings taken
// A slot remembers this many separate local-store ranges between starts. A further range that
// extends none of them is not recorded, although its bytes still reach local store.
constexpr uint32_t kRanges = 8;
// Interrupt tags that can be bound at once, counted over the whole set of raw SPUs. Establishing a
// tag that is already bound reuses its entry and takes no new one.
constexpr uint32_t kBindings = 8;
// The mailbox-chain trace: the stack bytes it reads and the words it keeps.
constexpr uint32_t kChainStack = 8192;
constexpr uint32_t kChainWords = 32;

// Problem-state register offsets in a window.
constexpr uint32_t kMfcLsa = 0x43004, kMfcEal = 0x4300C, kMfcSizeTag = 0x43010, kMfcCmd = 0x43014;
constexpr uint32_t kMfcQStatus = 0x43104, kPrxyQueryMask = 0x4321C, kPrxyTagStatus = 0x4322C;
constexpr uint32_t kOutMbox = 0x44004, kInMbox = 0x4400C, kMboxStat = 0x44014, kRunCntl = 0x4401C;
constexpr uint32_t kStatus = 0x44024, kNpc = 0x44034, kSig1 = 0x5400C, kSig2 = 0x5C00C;

// 128 bytes each (a pair of lines, as hosts prefetch them): a raw SPU's host
// thread and the PPU threads polling another SPU's registers share no line,
// and the polling road finds a record by a shift.
struct alignas(128) raw_spu_rec {
    std::atomic<int> used{0};
    // Guest address of the SPU's window. Local store lies at its start and the problem-state
    // registers from 0x40000 up. It is 0 until the slot is created or a register store reaches it.
    uint32_t window = 0;
    std::atomic<spu_context*> ctx{nullptr};   // published once, then reused
    spu_fn entry_fn = nullptr;                // written by the starter while not running
    std::atomic<uint32_t> intr_tag{0};
    std::atomic<uint32_t> int_mask{0};
    // Pending interrupt bits: 0x1 for an interrupt-mailbox word, 0x2 for a stop by the program
    // itself, 0x10 for an outbound-mailbox word. Bits are added with fetch_or and removed by the
    // guest's set_int_stat call. A bit is delivered only where int_mask has it too.
    std::atomic<uint32_t> int_stat{0};
    // Set to 1 by start() when it claims the slot, and back to 0 as the last act of
    // raw_spu_thread. While it is 1, the context and the window belong to that thread, so start,
    // create and reset keep off them.
    std::atomic<int> running{0};
    // Half-open local-store ranges filled by proxy commands since the last start. They are the
    // candidates choose_range_program fingerprints when no image note is waiting.
    uint32_t range_start[kRanges] = {};
    uint32_t range_end[kRanges] = {};
    uint32_t nranges = 0;
    host_thread* thread = nullptr;   // under s_raw.slot_lock
};
// The exact size is what lets an index become a record address by a shift of 7. A new field must
// fit in the padding, or this check stops the build.
static_assert(sizeof(raw_spu_rec) == 128);

struct intr_binding {
    uint32_t tag;
    uint64_t ppu_thread;
    int used;
};

// How the parts meet: create claims a slot in spu, register stores fill its local store and
// mailboxes, and a RunCntl store picks a program and starts a host thread. That thread raises
// int_stat bits, and ps3_intr_wait matches them through intr to the PPU thread bound to the tag.
struct raw_state {
    raw_spu_rec spu[SPU_RAW_COUNT];
    // Create, destroy, start and the thread handles: one PPU call at a time.
    std::mutex slot_lock;
    // The pending image note, taken whole by the next start.
    std::mutex note_lock;
    // These three describe one image and are written together under note_lock. start() swaps the
    // entry for null as it reads it, so one noted image selects the program for one start only,
    // whichever raw SPU starts first.
    spu_fn pending_entry = nullptr;
    int32_t pending_image_id = 0;
    uint32_t pending_elf_entry = 0;
    std::mutex intr_lock;
    intr_binding intr[kBindings] = {};
    // The outbound-mailbox hook that was installed before ours. raw_out_mbox_hook passes on to it
    // the words that do not come from a raw SPU in use.
    void (*prev_out_hook)(uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    std::atomic<bool> hook_saved{false};
    host_log_first deliver_lines{8};
    // SPU_MBOX_CHAIN: inbound stores traced per raw SPU.
    std::atomic<int32_t> chain_count[SPU_RAW_COUNT] = {};
    // SPU_SIGSTAT: stores per raw SPU and register, their last values, and all.
    std::atomic<uint64_t> sig_count[SPU_RAW_COUNT][2] = {};
    std::atomic<uint32_t> sig_last[SPU_RAW_COUNT][2] = {};
    std::atomic<uint64_t> sig_total{0};
};
raw_state s_raw;

// The calling PPU thread's link register and stack pointer, 0 off a guest thread.
uint32_t caller_lr()
{
    return g_active_ctx ? static_cast<uint32_t>(g_active_ctx->lr) : 0;
}

uint32_t caller_sp()
{
    return g_active_ctx ? static_cast<uint32_t>(g_active_ctx->gpr[1]) : 0;
}

// SPU_MBOX_CHAIN: which code led the PPU thread to this store, as the code
// addresses its stack still holds.
void trace_mbox_chain(uint32_t n, uint32_t value)
{
    const int64_t limit = s_sw.mbox_chain.int_or(0, 0);
    if (limit <= 0)
        return;
    // fetch_add gives the count before this store, so the added 1 numbers the first store 1. With
    // a limit of 3, stores 1, 2 and 3 are logged and the fourth returns below.
    const int32_t k = s_raw.chain_count[n].fetch_add(1, std::memory_order_relaxed) + 1;
    if (k > limit)
        return;
    const uint32_t sp = caller_sp();
    host_log(k_log_mbox_chain, "spu%u #%d val=0x%08X lr=0x%08X sp=0x%08X:", n, k, value, caller_lr(), sp);
    uint32_t seen[kChainWords];
    uint32_t kept = 0;
    if (const uint8_t* stack = sp ? vm_span(sp, kChainStack) : nullptr)
        for (uint32_t at = 0; at < kChainStack && kept < kChainWords; at += 4) {
            const uint32_t w = vm_be32_at(stack + at);
            // Keeps words from 0x10000 to 0x8FFFFF, the range taken for code addresses, and drops
            // repeats by searching those already kept. Stack words are only filtered by value, so
            // plain data in that range is printed as well.
            if (w < 0x10000 || w > 0x8FFFFF || std::find(seen, seen + kept, w) != seen + kept)
                continue;
            seen[kept++] = w;
            host_log_raw(host_log_stream::err, " 0x%08X", w);
        }
    host_log_raw(host_log_stream::err, "\n");
}

// SPU_SIGSTAT: counts a signal-notification store; every n-th logs the counts.
void count_signal(uint32_t n, int reg, uint32_t value)
{
    if (!s_sw.sigstat.on())
        return;
    // A value below 1 becomes 256, which also keeps the modulo below from dividing by zero.
    int64_t every = s_sw.sigstat.int_or(0, 256);
    if (every < 1)
        every = 256;
    s_raw.sig_count[n][reg].fetch_add(1, std::memory_order_relaxed);
    s_raw.sig_last[n][reg].store(value, std::memory_order_relaxed);
    // Each store gets its own total, so one thread alone logs a given multiple even when several
    // store at once. With 256, the stores numbered 256, 512 and so on print a line.
    const uint64_t total = s_raw.sig_total.fetch_add(1, std::memory_order_relaxed) + 1;
    if (total % static_cast<uint64_t>(every) != 0)
        return;
    host_log(k_log_sigstat, "%llu writes;", static_cast<unsigned long long>(total));
    for (uint32_t i = 0; i < SPU_RAW_COUNT; ++i)
        for (int r = 0; r < 2; ++r)
            if (const uint64_t c = s_raw.sig_count[i][r].load(std::memory_order_relaxed))
                host_log_raw(host_log_stream::err, " spu%u.sig%d=%llu(last=0x%08X)", i, r + 1,
                             static_cast<unsigned long long>(c), s_raw.sig_last[i][r].load(std::memory_order_relaxed));
    host_log_raw(host_log_stream::err, "\n");
}

uint32_t load_word(uint32_t ea)
{
    return vm_checked_load32(ea);
}

// Register words in the window: the raw SPU's host thread and PPU threads
// refresh the mirror at the same time, so each word is one atomic store.
void store_word(uint32_t ea, uint32_t v)
{
    // The address is rounded down to a word so that the store can be atomic, and the value is
    // byte-swapped because guest memory is big-endian. An address with no span behind it is
    // skipped.
    if (uint8_t* p = vm_span(ea & ~3u, 4))
        __atomic_store_n(reinterpret_cast<uint32_t*>(p), __builtin_bswap32(v), __ATOMIC_RELAXED);
}

// SPU_Mbox_Stat: free inbound slots, outbound and interrupt words. Inline:
// a title polls it.
inline uint32_t mbox_stat(const spu_context* c)
{
    const uint32_t in = c->in_mbox.count.load(std::memory_order_acquire);
    const uint32_t out = c->out_mbox.count.load(std::memory_order_acquire);
    const uint32_t intr = c->out_intr_mbox.count.load(std::memory_order_acquire);
    // With one inbound word waiting, one outbound word and one interrupt word, the result is (3 <<
    // 8) | 1 | (1 << 16) = 0x00010301. An idle SPU reads 0x400. The min keeps a count above 4 from
    // wrapping the subtraction.
    return ((4 - std::min(in, 4u)) << 8) | (out & 0xFF) | ((intr & 0xFF) << 16);
}

// The probe of what the guest-memory accessors offered: counted with a load
// and a store, not a locked add, since every register access pays for it. Two
// threads counting at once may lose one; the suites that read it count from
// one thread.
inline void probe_count(std::atomic<uint32_t>& c)
{
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Mbox_Stat loads of this host thread until the next spin report.
constexpr uint32_t kSpinReport = 20000000;
// The count belongs to the host thread, not to an SPU, so polls of several raw SPUs by one thread
// add up. constinit guarantees a constant initial value, so the polling road needs no first-use
// initialization check.
constinit thread_local uint32_t t_spins_left = kSpinReport;

// Copies the context's status and mailbox state into the window words, for loads that are served
// from guest memory. Call it after each change to that state. A null context, as before the first
// start, leaves the words alone.
void refresh_mirror(const raw_spu_rec& r, spu_context* c)
{
    if (!c)
        return;
    store_word(r.window + kStatus, c->status.load(std::memory_order_acquire));
    store_word(r.window + kMboxStat, mbox_stat(c));
    // Shows the front word without taking it. When the mailbox is empty the mirrored word keeps
    // its last value, and only the count in Mbox_Stat says that it is stale.
    if (c->out_mbox.count.load(std::memory_order_acquire) != 0)
        store_word(r.window + kOutMbox, c->out_mbox.front.load(std::memory_order_acquire));
}

// A guest-driven copy into guest memory: the lines SPUs reserve or watch
// follow the lock-line protocol, so a reservation on them breaks.
void copy_into_guest(uint32_t dst, const uint8_t* src, uint32_t size)
{
    for (uint32_t done = 0; done < size;) {
        // Works in pieces of at most 16 KiB, the largest single MFC transfer. A copy of 40000
        // bytes goes as 16384, 16384 and 7232.
        const uint32_t n = std::min<uint32_t>(size - done, 16384);
        spu_mfc_put_lines(nullptr, dst + done, src + done, n);
        done += n;
    }
    // The hook hears of the whole range once, after the last piece is in place, and not at all for
    // an empty copy.
    if (g_spu_put_hook && size)
        g_spu_put_hook(dst, size);
}

// Notes where a proxy load put bytes, joining a piece to a range that ends where it begins. Loads
// of 0x4000 bytes at 0 and then at 0x4000 become one range 0..0x8000, so a program loaded in order
// is fingerprinted whole rather than in pieces.
void record_range(raw_spu_rec& r, uint32_t lsa, uint32_t size)
{
    const uint32_t end = lsa + size;   // at most 0x40000
    if (r.nranges == 0) {
        r.range_start[0] = lsa;
        r.range_end[0] = end;
        r.nranges = 1;
        return;
    }
    for (uint32_t i = 0; i < r.nranges; ++i)
        if (r.range_end[i] == lsa) {
            r.range_end[i] = end;
            return;
        }
    if (r.nranges < kRanges) {
        r.range_start[r.nranges] = lsa;
        r.range_end[r.nranges] = end;
        ++r.nranges;
    }
}

// Carries out an MFC proxy command at once, on the PPU thread that stored it. The parameters come
// from the window words, so the guest must have stored them before the command. The transfer is
// over when the store returns, which is what the fixed answers in reg_read_other rely on.
void proxy_command(uint32_t n, raw_spu_rec& r, uint32_t cmd)
{
    const uint32_t lsa = load_word(r.window + kMfcLsa) & SPU_LS_ADDR_MASK;
    uint32_t size = load_word(r.window + kMfcSizeTag) >> 16;
    // Cuts the transfer at the end of local store: a size of 0x4000 at 0x3F000 becomes 0x1000.
    // This keeps the copy out of the register area and record_range's end within 0x40000.
    size = std::min<uint32_t>(size, SPU_LS_SIZE - lsa);
    const uint32_t ea = load_word(r.window + kMfcEal);
    if (s_sw.dbg.on())
        host_log(k_log_spu_raw, "spu%u proxy cmd=0x%02X lsa=0x%05X ea=0x%08X size=0x%X\n", n, cmd & 0xFF, lsa, ea,
                 size);
    const uint64_t ls_ea = static_cast<uint64_t>(r.window) + lsa;
    // Bit 0x40 marks a get, from main memory into local store, and 0x20 a put, the other way. Only
    // gets are recorded, since only they can bring in a program. Both ends must have a span before
    // a byte is moved.
    if (size != 0 && (cmd & 0x40)) {
        const uint8_t* src = vm_span(ea, size);
        if (src && vm_span(ls_ea, size)) {
            copy_into_guest(static_cast<uint32_t>(ls_ea), src, size);
            record_range(r, lsa, size);
        }
    } else if (size != 0 && (cmd & 0x20)) {
        const uint8_t* src = vm_span(ls_ea, size);
        if (src && vm_span(ea, size))
            copy_into_guest(ea, src, size);
    }
    store_word(r.window + kMfcCmd, 0);
}

bool write_file(const char* path, const uint8_t* bytes, uint64_t len)
{
    host_file* f = host_file_open_mode(path, "wb");
    if (!f)
        return false;
    const bool ok = host_file_write(f, bytes, len) == len;
    // The close comes first in the condition so that the handle is released even after a short
    // write. The result is true only if both the write and the close succeeded.
    return host_file_close(f) && ok;
}

// Looks for a registered program among the proxy-loaded ranges, in the order they were recorded,
// and stops at the first match. *image_id is written only on a match, so the caller's value
// survives a failed search.
spu_fn choose_range_program(uint32_t n, raw_spu_rec& r, int32_t* image_id)
{
    spu_fn found = nullptr;
    const uint32_t npc = load_word(r.window + kNpc);
    for (uint32_t i = 0; i < r.nranges && !found; ++i) {
        const uint32_t len = r.range_end[i] - r.range_start[i];
        const uint8_t* bytes = vm_span(static_cast<uint64_t>(r.window) + r.range_start[i], len);
        if (!bytes)
            continue;
        // The hash covers exactly the recorded range, so an image loaded with extra bytes around
        // it does not match here.
        const uint64_t fp = spu_workload_fingerprint(bytes, len);
        int32_t id = 0;
        found = spu_workload_find_img(fp, &id);
        uint64_t masked_fp = 0;
        bool masked = false;
        // Second try, for a program whose image holds a parameter area that differs from load to
        // load. The masked lookup treats that area as zero, so the rest of the image decides.
        if (!found) {
            found = spu_workload_find_img_masked(bytes, len, &masked_fp, &id);
            masked = found != nullptr;
        }
        char extra[80] = "";
        if (masked)
            std::snprintf(extra, sizeof extra, " (fp=0x%016llX with its parameter area zeroed)",
                          static_cast<unsigned long long>(masked_fp));
        host_log(k_log_spu_raw, "spu%u proxy-loaded LS 0x%05X..0x%05X fp=0x%016llX npc=0x%05X -> %s%s\n", n,
                 r.range_start[i], r.range_end[i], static_cast<unsigned long long>(fp), npc,
                 found ? "lifted entry registered" : "no match", extra);
        // Only unmatched ranges are dumped. The fingerprint and start address in the file name
        // keep different images apart, while loading the same one again rewrites its file.
        if (!found)
            if (const char* dir = s_sw.dump_dir.text()) {
                char path[4096];
                std::snprintf(path, sizeof path, "%s/rawspu_%016llX_%05X.bin", dir,
                              static_cast<unsigned long long>(fp), r.range_start[i]);
                write_file(path, bytes, len);
                host_log(k_log_spu_raw, "dumped -> %s\n", path);
            }
        if (found)
            *image_id = id;
    }
    // The ranges are used up even when nothing matched, so the next start judges only what is
    // loaded after this one.
    r.nranges = 0;
    return found;
}

// Body of one run. It publishes the running status, runs the program to its end, publishes how it
// ended, and only then gives up the slot by clearing running.
void raw_spu_thread(void* arg)
{
    raw_spu_rec& r = *static_cast<raw_spu_rec*>(arg);
    const uint32_t n = static_cast<uint32_t>(&r - s_raw.spu);
    spu_context* c = r.ctx.load(std::memory_order_acquire);
    c->status.store(1, std::memory_order_release);
    refresh_mirror(r, c);
    uint32_t halted = 0;
    {
        // The inner block ends the guard's life before the final status is published, so its work
        // is done by the time the guest can see the stop.
        spu_context_release_guard release(c);
        halted = spu_run_with_halt(r.entry_fn, c);
    }
    // A stop asked for through RunCntl leaves status 0 and raises no interrupt. A program that
    // ends by itself reports its stop code and raises bit 0x2.
    if (c->stop_request.load(std::memory_order_acquire)) {
        c->status.store(0, std::memory_order_release);
        refresh_mirror(r, c);
        host_log(k_log_spu_raw, "spu%u stopped by RunCntl at pc=0x%05X\n", n, c->pc & SPU_LS_ADDR_MASK);
    } else {
        // The stop code goes in the upper half and bit 0x2 marks the stop: code 0x101 gives
        // 0x01010002. The status is stored before the interrupt bit, so a handler woken by the bit
        // already reads the final value.
        c->status.store((c->stop_code << 16) | 2, std::memory_order_release);
        r.int_stat.fetch_or(0x2, std::memory_order_acq_rel);
        refresh_mirror(r, c);
        host_log(k_log_spu_raw,
                 "spu%u stopped: halted=%d pc=0x%05X lr=0x%05X steps=%llu stop_code=0x%X outmbox(n=%u v=0x%08X) "
                 "outintr(n=%u v=0x%08X) inmbox(n=%u)\n",
                 n, static_cast<int>(halted), c->pc & SPU_LS_ADDR_MASK, c->gpr[0].w[0],
                 static_cast<unsigned long long>(c->hops), c->stop_code, c->out_mbox.count.load(),
                 c->out_mbox.front.load(), c->out_intr_mbox.count.load(), c->out_intr_mbox.front.load(),
                 c->in_mbox.count.load());
    }
    // This must stay the last use of the record and the context. Once running is 0, start() may
    // clear the context for a new run and raw_reset() may delete it.
    r.running.store(0, std::memory_order_release);
}

// Closes the handle of a thread that has ended. Slot lock held.
void close_ended_thread(raw_spu_rec& r)
{
    // A timeout of 0 only asks whether the thread has ended. If it has not, the handle stays for a
    // later call.
    if (r.thread && host_thread_join(r.thread, 0)) {
        host_thread_close(r.thread);
        r.thread = nullptr;
    }
}

// Starts a run on the storing PPU thread's request. The program comes from the pending image note,
// else from the proxy-loaded ranges, else from the previous run of this SPU. The run is given up,
// before the slot is claimed, if none of them yields an entry.
void start(uint32_t n, raw_spu_rec& r)
{
    std::lock_guard<std::mutex> hold(s_raw.slot_lock);
    spu_fn entry = nullptr;
    int32_t image_id = 0;
    uint32_t elf_entry = 0;
    {
        std::lock_guard<std::mutex> note(s_raw.note_lock);
        entry = std::exchange(s_raw.pending_entry, nullptr);
        image_id = s_raw.pending_image_id;
        elf_entry = s_raw.pending_elf_entry;
    }
    // A noted image wins over proxy-loaded ranges, which are then dropped without being looked at.
    if (entry || r.nranges == 0) {
        r.nranges = 0;
    } else {
        entry = choose_range_program(n, r, &image_id);
    }
    spu_context* c = r.ctx.load(std::memory_order_acquire);
    // A restart with no new code repeats the last program. Its image id has to be read here,
    // before the context is cleared below.
    if (!entry && r.entry_fn && c) {
        entry = r.entry_fn;
        image_id = c->image_id;
    }
    if (!entry) {
        host_log(k_log_spu_raw,
                 "spu%u run requested but no lifted image is registered -- the SPU cannot run. Lift the image and "
                 "register it (see a port's src/spu_images).\n",
                 n);
        return;
    }
    // Claims the slot in one step and tells whether a run is still going on. The steps below
    // overwrite the context, so none of them may move above this check.
    if (r.running.exchange(1, std::memory_order_acq_rel) == 1) {
        host_log(k_log_spu_raw, "spu%u run requested while it is still running: ignored\n", n);
        return;
    }
    // The previous run's thread has ended (running was 0): its handle goes now.
    if (r.thread) {
        host_thread_join(r.thread, -1);
        host_thread_close(r.thread);
        r.thread = nullptr;
    }
    // Made at the first start and kept through stop and destroy, because register loads pick up
    // the pointer without a lock. Only raw_reset frees it.
    if (!c) {
        c = new spu_context;
        r.ctx.store(c, std::memory_order_release);
    }
    // Every run begins from zeroed registers, mailboxes and counters. This also clears the
    // stop_request that stop() leaves set, without which the new run would be told to stop
    // straight away.
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    uint8_t* ls = vm_base + r.window;
    // Local store is the window's own guest memory, not a copy, so PPU accesses to the window and
    // the SPU's loads and stores meet the same bytes.
    c->ls_ptr = ls;
    // raw_out_mbox_hook recognises a raw SPU by group 0 together with this number, so it must be
    // the slot index.
    c->thread_id = n;
    c->image_id = image_id;
    r.entry_fn = entry;
    // Register 1 is the stack pointer in the SPU ABI. The value is the last 16-byte slot of the
    // 256 KiB local store.
    c->gpr[1].w[0] = 0x3FFF0;
    // SPU instructions are word-aligned, and the low bits of NPC are not part of the address, so
    // they are dropped. An NPC of 0x81 starts at 0x80, and an NPC of 0 falls back to the ELF entry
    // point from the image note.
    const uint32_t npc = load_word(r.window + kNpc) & ~3u;
    c->pc = (npc ? npc : elf_entry) & SPU_LS_ADDR_MASK;
    g_spu_force_ch_block.store(1, std::memory_order_relaxed);
    // A rough sign, for the log, of whether local store was filled. It looks at one byte in every
    // 64, which makes 4096 samples over the 0x40000 bytes.
    uint32_t lines = 0;
    for (uint32_t i = 0; i < SPU_LS_SIZE; i += 64)
        lines += ls[i] != 0;
    const uint8_t* at = ls + (c->pc & SPU_LS_WORD_MASK);
    host_log(k_log_spu_raw,
             "spu%u START pc=0x%05X ls=guest:0x%08X image=%d  LS[0..7]=%02X%02X%02X%02X%02X%02X%02X%02X  "
             "entry=%02X%02X%02X%02X  nonzero lines=%u/4096\n",
             n, c->pc, r.window, image_id, ls[0], ls[1], ls[2], ls[3], ls[4], ls[5], ls[6], ls[7], at[0], at[1],
             at[2], at[3], lines);
    host_thread_options opt;
    opt.stack_size = 1u << 20;
    opt.name = "raw spu";
    r.thread = host_thread_create(raw_spu_thread, &r, opt);
    // No thread will clear the claim, so it is undone here. Otherwise each later start would be
    // refused as still running.
    if (!r.thread)
        r.running.store(0, std::memory_order_release);
}

// Asks the program to stop and holds the storing PPU thread until it does, for about 20 seconds at
// most. The request is noticed at channel operations, so the wakes are repeated for an SPU that
// blocks on one meanwhile. On a timeout the status is left as it is.
void stop(uint32_t n, raw_spu_rec& r)
{
    spu_context* c = r.ctx.load(std::memory_order_acquire);
    if (!c)
        return;
    if (r.running.load(std::memory_order_acquire)) {
        c->stop_request.store(1, std::memory_order_release);
        spu_ch_wake(c);
        for (int i = 0; i < 20000 && r.running.load(std::memory_order_acquire); ++i) {
            spu_ch_wake(c);
            host_sleep_ms(1);
        }
        if (r.running.load(std::memory_order_acquire)) {
            host_log(k_log_spu_raw,
                     "spu%u did not stop on RunCntl = 0 (pc=0x%05X): it is not reaching a channel operation\n", n,
                     c->pc & SPU_LS_ADDR_MASK);
            return;
        }
    }
    c->status.store(0, std::memory_order_release);
}

// Splits an address in the raw SPU area into slot and offset. Windows are 1 MiB apart, so the base
// plus 0x244014 gives slot 2 and offset 0x44014. Outside the area it returns null and leaves both
// outputs unset.
raw_spu_rec* slot_of(uint32_t ea, uint32_t* n, uint32_t* off)
{
    if (ea < SPU_RAW_BASE || ea - SPU_RAW_BASE >= SPU_RAW_COUNT * SPU_RAW_WINDOW)
        return nullptr;
    *n = (ea - SPU_RAW_BASE) >> 20;
    *off = ea & (SPU_RAW_WINDOW - 1);
    return &s_raw.spu[*n];
}

// Takes outbound words from a raw SPU whose slot is in use, raises the matching interrupt bit and
// updates the mirror. Other words go on to the hook that was there before.
void raw_out_mbox_hook(uint32_t group_id, uint32_t thread_id, uint32_t intr, uint32_t value)
{
    if (group_id == 0 && thread_id < SPU_RAW_COUNT) {
        raw_spu_rec& r = s_raw.spu[thread_id];
        spu_context* c = r.ctx.load(std::memory_order_acquire);
        if (r.used.load(std::memory_order_acquire) && c) {
            if (s_sw.dbg.on())
                host_log(k_log_spu_raw, "spu%u out%s mbox = 0x%08X\n", thread_id, intr ? "-intr" : "", value);
            store_word(r.window + kOutMbox, value);
            r.int_stat.fetch_or(intr ? 0x1u : 0x10u, std::memory_order_acq_rel);
            refresh_mirror(r, c);
            return;
        }
    }
    if (s_raw.prev_out_hook)
        s_raw.prev_out_hook(group_id, thread_id, intr, value);
}

// Keeps the upper half of the guest's result register clear. 0x80010002 goes back as
// 0x0000000080010002, where a conversion through a signed 32-bit value would fill the upper half
// with ones.
int64_t result(uint32_t code)
{
    return static_cast<int64_t>(static_cast<uint64_t>(code));   // zero-extended
}

uint32_t lo32(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// Binds a tag to the PPU thread that will serve it. The handle given back is the tag itself, which
// is why disestablish can use its argument directly as a tag.
int64_t sc_interrupt_thread_establish(ppu_context* ctx)
{
    const uint32_t tag = lo32(ctx->gpr[4]);
    if (ps3_intr_establish(tag, ctx->gpr[5]) != 0)
        return result(kEFull);
    if (const uint32_t out = lo32(ctx->gpr[3]))
        vm_plain_result64(out, tag);
    return 0;
}

// Nothing is latched at delivery, so there is nothing to end here. The handler clears its
// interrupt through set_int_stat, and ps3_intr_wait looks at the bits afresh each time.
int64_t sc_interrupt_thread_eoi(ppu_context*)
{
    return 0;
}

// Frees the binding. A thread inside ps3_intr_wait finds it gone on its next round and gets 0.
int64_t sc_interrupt_thread_disestablish(ppu_context* ctx)
{
    ps3_intr_disestablish(lo32(ctx->gpr[3]));
    if (const uint32_t out = lo32(ctx->gpr[4]))
        vm_plain_result64(out, 0);
    return 0;
}

int64_t sc_raw_spu_create_interrupt_tag(ppu_context* ctx)
{
    const uint64_t id = ctx->gpr[3];
    // The full 64-bit id is compared, so a value with bits in its upper half is refused rather
    // than cut down to a valid slot.
    if (id >= SPU_RAW_COUNT)
        return result(kEFault);
    // The SPU number goes in bits 8 to 15 and the class in the low byte: SPU 3, class 2 gives
    // 0x52000302. ps3_intr_wait takes the number back out of the same bits, so the two must change
    // together.
    const uint32_t tag = 0x52000000u + (static_cast<uint32_t>(id) << 8) + (ctx->gpr[4] & 0xFF);
    s_raw.spu[id].intr_tag.store(tag, std::memory_order_relaxed);
    if (const uint32_t out = lo32(ctx->gpr[6]))
        vm_plain_result32(out, tag);
    return 0;
}

// The class argument is only logged, as one mask per SPU serves every class. An id out of range
// changes nothing and still returns 0.
int64_t sc_raw_spu_set_int_mask(ppu_context* ctx)
{
    if (spu_switch_spu_dbg_mbox().on())
        host_log(k_log_spu_mask, "spu%u class=%llu mask=0x%llX\n", static_cast<uint32_t>(ctx->gpr[3]),
                 static_cast<unsigned long long>(ctx->gpr[4]), static_cast<unsigned long long>(ctx->gpr[5]));
    if (ctx->gpr[3] < SPU_RAW_COUNT)
        s_raw.spu[ctx->gpr[3]].int_mask.store(lo32(ctx->gpr[5]), std::memory_order_release);
    return 0;
}

int64_t sc_raw_spu_get_int_mask(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[5]);
    if (ctx->gpr[3] < SPU_RAW_COUNT && out)
        vm_plain_result64(out, s_raw.spu[ctx->gpr[3]].int_mask.load(std::memory_order_acquire));
    return 0;
}

int64_t sc_raw_spu_set_int_stat(ppu_context* ctx)
{
    // The bits set in the argument are the ones cleared. The atomic and-operation keeps a bit that
    // the SPU's host thread raises at the same moment.
    if (ctx->gpr[3] < SPU_RAW_COUNT)
        s_raw.spu[ctx->gpr[3]].int_stat.fetch_and(~lo32(ctx->gpr[5]), std::memory_order_acq_rel);
    return 0;
}

int64_t sc_raw_spu_get_int_stat(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[5]);
    if (ctx->gpr[3] < SPU_RAW_COUNT && out) {
        const raw_spu_rec& r = s_raw.spu[ctx->gpr[3]];
        // Shows the guest only the bits its mask lets through, the same test that decides delivery
        // in ps3_intr_wait.
        vm_plain_result64(out, r.int_stat.load(std::memory_order_acquire) & r.int_mask.load(std::memory_order_acquire));
    }
    return 0;
}

// Hands out the lowest free slot and prepares its window. No context or thread is made yet; both
// wait for the first start.
int64_t sc_raw_spu_create(ppu_context* ctx)
{
    std::lock_guard<std::mutex> hold(s_raw.slot_lock);
    for (uint32_t n = 0; n < SPU_RAW_COUNT; ++n) {
        raw_spu_rec& r = s_raw.spu[n];
        // A destroyed slot whose SPU still runs stays taken: its context and
        // window are in use.
        if (r.used.load(std::memory_order_acquire) || r.running.load(std::memory_order_acquire))
            continue;
        close_ended_thread(r);
        r.window = SPU_RAW_BASE | (n << 20);
        // Clears only the part of the window above local store, so the local-store bytes of an
        // earlier use stay.
        if (uint8_t* regs = vm_span(static_cast<uint64_t>(r.window) + 0x40000, SPU_RAW_WINDOW - 0x40000))
            std::memset(regs, 0, SPU_RAW_WINDOW - 0x40000);
        // A slot that has never been started has no context, so polls of Mbox_Stat read this word
        // from memory. In the layout of mbox_stat it says one free inbound slot and nothing
        // outbound.
        store_word(r.window + kMboxStat, 0x00000100);
        r.nranges = 0;
        // Set after the window is prepared. The release store pairs with the acquire load in the
        // mailbox hook and in ps3_intr_wait.
        r.used.store(1, std::memory_order_release);
        // Installs the hook once, at the first create. The comparison keeps the hook from being
        // saved as its own predecessor, which would make it call itself without end.
        if (!s_raw.hook_saved.load(std::memory_order_acquire) && g_spu_out_mbox_hook != raw_out_mbox_hook) {
            s_raw.prev_out_hook = g_spu_out_mbox_hook;
            g_spu_out_mbox_hook = raw_out_mbox_hook;
            s_raw.hook_saved.store(true, std::memory_order_release);
        }
        if (const uint32_t out = lo32(ctx->gpr[3]))
            vm_plain_result32(out, n);
        host_log(k_log_spu_raw, "create -> raw spu %u, window 0x%08X\n", n, r.window);
        return 0;
    }
    return result(kEBusy);
}

// Gives the slot back without stopping its SPU. The context stays with the slot for the next user,
// and create passes the slot over while running is set.
int64_t sc_raw_spu_destroy(ppu_context* ctx)
{
    if (ctx->gpr[3] < SPU_RAW_COUNT) {
        std::lock_guard<std::mutex> hold(s_raw.slot_lock);
        raw_spu_rec& r = s_raw.spu[ctx->gpr[3]];
        r.used.store(0, std::memory_order_release);
        close_ended_thread(r);
    }
    return 0;
}

int64_t sc_raw_spu_read_puint_mb(ppu_context* ctx)
{
    const uint64_t id = ctx->gpr[3];
    spu_context* c = id < SPU_RAW_COUNT ? s_raw.spu[id].ctx.load(std::memory_order_acquire) : nullptr;
    if (!c)
        return result(kEFault);
    const uint32_t v = spu_channel_read(&c->out_intr_mbox);
    if (s_sw.dbg.on())
        host_log(k_log_spu_raw, "read_puint_mb spu%u -> 0x%08X\n", static_cast<uint32_t>(id), v);
    if (const uint32_t out = lo32(ctx->gpr[4]))
        vm_plain_result32(out, v);
    // Taking the word changed the interrupt count, so the Mbox_Stat mirror is brought up to date.
    refresh_mirror(s_raw.spu[id], c);
    return 0;
}

// Copies an image's segments into the window's local store and sets NPC, but starts nothing. It
// records no range, so the next start finds the program through the image note or the previous
// run, not by fingerprinting local store.
void hle_raw_spu_image_load(ppu_context* ctx)
{
    const uint64_t id = ctx->gpr[3];
    const uint32_t image = lo32(ctx->gpr[4]);
    if (image == 0 || id >= SPU_RAW_COUNT || !vm_base || !vm_span(image, SPU_IMAGE_RECORD_SIZE)) {
        ctx->gpr[3] = kEFault;
        return;
    }
    const uint32_t window = SPU_RAW_BASE | (static_cast<uint32_t>(id) << 20);
    const uint32_t entry = load_word(image + 4);
    const uint32_t segs = load_word(image + 8);
    const int32_t nsegs = static_cast<int32_t>(load_word(image + 12));
    // The count is read as signed, so a negative one means no segments, and a large one is capped
    // before it can drive the loop.
    const uint32_t limit = nsegs > 0 ? std::min<uint32_t>(static_cast<uint32_t>(nsegs), SPU_IMAGE_MAX_SEGS) : 0;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < limit; ++i) {
        // The sum is made in 64 bits so that a table near the top of the address space does not
        // wrap round to low memory before the span check.
        const uint64_t s = static_cast<uint64_t>(segs) + static_cast<uint64_t>(i) * SPU_IMAGE_SEG_SIZE;
        if (!vm_span(s, SPU_IMAGE_SEG_SIZE))
            break;
        const uint32_t type = load_word(static_cast<uint32_t>(s));
        const uint32_t ls = load_word(static_cast<uint32_t>(s) + 4) & SPU_LS_ADDR_MASK;
        const uint32_t size = std::min<uint32_t>(load_word(static_cast<uint32_t>(s) + 8), SPU_LS_SIZE - ls);
        const uint32_t src = load_word(static_cast<uint32_t>(s) + 0x14);
        uint8_t* dst = vm_base + window + ls;
        if (type == SPU_IMAGE_SEG_COPY && src != 0) {
            const uint8_t* from = vm_span(src, size);
            if (!from)
                break;
            copy_into_guest(window + ls, from, size);
            bytes += size;
        } else if (type == SPU_IMAGE_SEG_FILL) {
            std::memset(dst, 0, size);
        }
    }
    store_word(window + kNpc, entry);
    host_log(k_log_spu_raw, "image_load spu%u: %u segments, %u bytes into LS, NPC=0x%05X\n",
             static_cast<uint32_t>(id), limit, bytes, entry);
    ctx->gpr[3] = 0;
}

struct raw_call_row {
    int num;
    lv2_syscall_fn fn;
};
// System call numbers and their handlers. sys_raw_spu_init writes each handler at its number,
// replacing the table's previous entry.
constexpr raw_call_row k_raw_calls[] = {
    {84, sc_interrupt_thread_establish},
    {88, sc_interrupt_thread_eoi},
    {89, sc_interrupt_thread_disestablish},
    {150, sc_raw_spu_create_interrupt_tag},
    {151, sc_raw_spu_set_int_mask},
    {152, sc_raw_spu_get_int_mask},
    {153, sc_raw_spu_set_int_stat},
    {154, sc_raw_spu_get_int_stat},
    {160, sc_raw_spu_create},
    {161, sc_raw_spu_destroy},
    {163, sc_raw_spu_read_puint_mb},
};

// Stops every running raw SPU and waits for its thread.
void raw_stop_all()
{
    // The SPUs are stopped one after another, so the waits add up: each one that does not respond
    // costs about 20 seconds. Its context is kept by raw_reset, which skips a slot that is still
    // running.
    for (raw_spu_rec& r : s_raw.spu) {
        spu_context* c = r.ctx.load(std::memory_order_acquire);
        if (!c)
            continue;
        c->stop_request.store(1, std::memory_order_release);
        for (int i = 0; i < 20000 && r.running.load(std::memory_order_acquire); ++i) {
            spu_ch_wake(c);
            host_sleep_ms(1);
        }
        if (r.thread && host_thread_join(r.thread, 0)) {
            host_thread_close(r.thread);
            r.thread = nullptr;
        }
    }
}

// Brings the unit back to its state before any raw SPU was created. It deletes contexts that
// register loads use without a lock, so guest threads must no longer be polling when it runs.
void raw_reset()
{
    for (raw_spu_rec& r : s_raw.spu) {
        if (r.running.load(std::memory_order_acquire))
            continue;   // it did not stop: leave its context alone
        delete r.ctx.exchange(nullptr);
        r.used.store(0);
        r.window = 0;
        r.entry_fn = nullptr;
        r.intr_tag.store(0);
        r.int_mask.store(0);
        r.int_stat.store(0);
        r.nranges = 0;
    }
    {
        std::lock_guard<std::mutex> note(s_raw.note_lock);
        s_raw.pending_entry = nullptr;
        s_raw.pending_image_id = 0;
        s_raw.pending_elf_entry = 0;
    }
    {
        std::lock_guard<std::mutex> hold(s_raw.intr_lock);
        for (intr_binding& b : s_raw.intr)
            b = {};
    }
    // The earlier hook is put back only while ours is the one installed, so a hook set later by
    // someone else is not thrown away.
    if (g_spu_out_mbox_hook == raw_out_mbox_hook)
        g_spu_out_mbox_hook = s_raw.prev_out_hook;
    s_raw.prev_out_hook = nullptr;
    s_raw.hook_saved.store(false);
    s_raw.deliver_lines.reset();
    for (std::atomic<int32_t>& c : s_raw.chain_count)
        c.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < SPU_RAW_COUNT; ++i)
        for (int r = 0; r < 2; ++r) {
            s_raw.sig_count[i][r].store(0, std::memory_order_relaxed);
            s_raw.sig_last[i][r].store(0, std::memory_order_relaxed);
        }
    s_raw.sig_total.store(0, std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT_STOP(spu_raw, host_floor::firmware, raw_stop_all, raw_reset);

uint32_t spu_raw_mbox_stat(const spu_context* c)
{
    return mbox_stat(c);
}

namespace {

// The spin report, then the value read: a jump from the polling road, which
// then keeps nothing across a call.
__attribute__((noinline, cold)) uint32_t report_spin(uint32_t n, const spu_context* c, uint32_t value)
{
    // Rearms the counter, so a thread that keeps polling reports again after another 20000000
    // loads.
    t_spins_left = kSpinReport;
    host_log(k_log_spu_raw,
             "PPU spinning on spu%u Mbox_Stat: spu pc=0x%05X status=0x%X steps=%llu out=%u in=%u lr=0x%08X\n", n,
             c->pc & SPU_LS_ADDR_MASK, c->status.load(), static_cast<unsigned long long>(c->hops),
             c->out_mbox.count.load(), c->in_mbox.count.load(), caller_lr());
    return value;
}

// The loads other than SPU_Mbox_Stat, and SPU_Mbox_Stat of an SPU with no
// context: a register not served here reads the guest memory under it.
__attribute__((noinline)) uint32_t reg_read_other(uint32_t ea, uintptr_t ret)
{
    uint32_t n, off;
    if (!slot_of(ea, &n, &off))
        return vm_read32_unserved(ea, ret);
    raw_spu_rec& r = s_raw.spu[n];
    // A constant is enough, as proxy_command finishes each transfer before the command store
    // returns and no queue builds up.
    if (off == kMfcQStatus)
        return 0x80000010u;
    // Returns the guest's own query mask, which reports each tag it asked about as complete: a
    // mask of 0x5 reads back 0x5.
    if (off == kPrxyTagStatus)
        return load_word((ea & ~(SPU_RAW_WINDOW - 1)) + kPrxyQueryMask);
    spu_context* c = r.ctx.load(std::memory_order_acquire);
    if (c && off == kOutMbox) {
        // A load of this register consumes the word, so one guest load must lead to exactly one
        // call here.
        const uint32_t v = spu_channel_read(&c->out_mbox);
        if (s_sw.dbg.on())
            host_log(k_log_spu_raw, "R spu%u OUT_MBOX -> 0x%08X\n", n, v);
        // No wake: a raw SPU's outbound write polls for the free slot, and a
        // wake here would only rouse the SPU from its inbound-mailbox wait.
        refresh_mirror(r, c);
        return v;
    }
    if (c && off == kStatus)
        return c->status.load(std::memory_order_acquire);
    return vm_read32_unserved(ea, ret);
}

} // namespace

// SPU_Mbox_Stat is what a title polls: its road is the short one, and every
// other register leaves it by one jump.
uint32_t spu_raw_reg_read(uint32_t ea, uintptr_t ret)
{
    probe_count(g_spu_pending_calls.raw_load);
    // One unsigned comparison checks both ends of the area, since an address below the base wraps
    // to a large value and fails it too.
    const uint32_t k = ea - SPU_RAW_BASE;
    if (k < SPU_RAW_COUNT * SPU_RAW_WINDOW && (k & (SPU_RAW_WINDOW - 1)) == kMboxStat) [[likely]] {
        const uint32_t n = k >> 20;
        if (const spu_context* c = s_raw.spu[n].ctx.load(std::memory_order_acquire)) [[likely]] {
            const uint32_t value = mbox_stat(c);
            if (--t_spins_left == 0) [[unlikely]]
                return report_spin(n, c, value);
            return value;
        }
    }
    return reg_read_other(ea, ret);
}

// Acts on a guest store to a raw SPU register, on the storing thread. An address outside the
// windows is ignored.
void spu_raw_reg_store(uint32_t ea, uint32_t value, int width)
{
    probe_count(g_spu_pending_calls.raw_store);
    uint32_t n, off;
    raw_spu_rec* r = slot_of(ea, &n, &off);
    if (!r)
        return;
    if (s_sw.dbg.on())
        host_log(k_log_spu_raw, "W spu%u +0x%05X = 0x%08X (w%d) from lr=0x%08X\n", n, off, value, width,
                 caller_lr());
    // A register can be stored to before create has set the window, so its address is worked out
    // from the slot number.
    if (r->window == 0)
        r->window = SPU_RAW_BASE | (n << 20);
    spu_context* c = r->ctx.load(std::memory_order_acquire);
    switch (off) {
    case kMfcCmd:
        proxy_command(n, *r, value);
        break;
    case kInMbox:
        trace_mbox_chain(n, value);
        if (c) {
            spu_in_mbox_write(c, value);
            refresh_mirror(*r, c);
        }
        break;
    // A value of 1 starts the SPU and any other stops it. Both run on the storing PPU thread, so a
    // stop holds that thread until the SPU ends or the wait runs out.
    case kRunCntl:
        if (value == 1)
            start(n, *r);
        else
            stop(n, *r);
        break;
    case kSig1:
    case kSig2:
        // The trace numbers the two signal registers 0 and 1 as array indexes, while spu_snr_write
        // takes 1 and 2.
        count_signal(n, off == kSig1 ? 0 : 1, value);
        if (c)
            spu_snr_write(c, off == kSig1 ? 1 : 2, value, false);
        break;
    // Other registers need no action at the store. The MFC parameters, for example, are read from
    // window memory when the command arrives.
    default:
        break;
    }
}

// Fingerprints the ELF image at src_ea and leaves the program it matches for the next start. An
// image that cannot be measured or read returns early and leaves the previous note in place.
void spu_raw_note_image(uint32_t src_ea, uint32_t entry)
{
    g_spu_pending_image_notes.fetch_add(1, std::memory_order_relaxed);
    const uint8_t* hdr = vm_span(src_ea, 0x34);
    if (!hdr)
        return;
    auto be32 = [&](uint32_t at) {
        return (uint32_t(hdr[at]) << 24) | (uint32_t(hdr[at + 1]) << 16) | (uint32_t(hdr[at + 2]) << 8) | hdr[at + 3];
    };
    auto be16 = [&](uint32_t at) { return uint32_t((hdr[at] << 8) | hdr[at + 1]); };
    // An ELF header holds no file size, so the end of the section header table stands for it: its
    // offset plus entry size times entry count. With offset 0x1200 and ten entries of 40 bytes,
    // that is 0x1390. The fingerprint covers exactly this many bytes.
    const uint64_t len = static_cast<uint64_t>(be32(0x20)) + static_cast<uint64_t>(be16(0x2E)) * be16(0x30);
    if (len == 0 || len > 0x100000)
        return;
    const uint8_t* bytes = vm_span(src_ea, len);
    if (!bytes)
        return;
    // The file is opened for writing from the start, so it holds the last image offered, not a
    // collection.
    if (const char* path = s_sw.dump.text())
        if (write_file(path, bytes, len))
            host_log(k_log_spu_raw, "dumped %u bytes to %s%c", static_cast<uint32_t>(len), path, '\n');
    const uint64_t fp = spu_workload_fingerprint(bytes, len);
    int32_t id = 0;
    spu_fn fn = spu_workload_find_img(fp, &id);
    {
        std::lock_guard<std::mutex> note(s_raw.note_lock);
        // The note is replaced even when no program matched. A null entry then sends the next
        // start to the proxy-loaded ranges or the previous program, instead of to an older image.
        s_raw.pending_entry = fn;
        s_raw.pending_image_id = id;
        s_raw.pending_elf_entry = entry;
    }
    host_log(k_log_spu_raw, "image_import src=0x%08X len=%u entry=0x%05X fp=0x%016llX -> %s\n", src_ea,
             static_cast<uint32_t>(len), entry, static_cast<unsigned long long>(fp),
             fn ? "lifted entry registered" : "NO LIFTED IMAGE (SPU will not run)");
}

bool spu_raw_owns(const spu_context* ctx)
{
    // Without this test a null argument would equal the empty pointer of a slot that has no
    // context and count as owned.
    if (!ctx)
        return false;
    for (const raw_spu_rec& r : s_raw.spu)
        if (r.ctx.load(std::memory_order_acquire) == ctx)
            return true;
    return false;
}

// Binds or rebinds a tag. It looks for the tag first and only then for a free entry, so a tag has
// at most one binding and a second call just changes its thread. Returns -1 when every entry is
// taken.
int ps3_intr_establish(uint32_t tag, uint64_t ppu_thread)
{
    std::lock_guard<std::mutex> hold(s_raw.intr_lock);
    intr_binding* slot = nullptr;
    for (intr_binding& b : s_raw.intr)
        if (b.used && b.tag == tag) {
            slot = &b;
            break;
        }
    for (intr_binding& b : s_raw.intr)
        if (!slot && !b.used)
            slot = &b;
    if (!slot)
        return -1;
    *slot = {tag, ppu_thread, 1};
    host_log(k_log_intr, "tag 0x%08X -> ppu thread %llu\n", tag, static_cast<unsigned long long>(ppu_thread));
    return 0;
}

void ps3_intr_disestablish(uint32_t tag)
{
    std::lock_guard<std::mutex> hold(s_raw.intr_lock);
    for (intr_binding& b : s_raw.intr)
        if (b.used && b.tag == tag)
            b = {};
}

namespace {

// Copies the tag out while the lock is held, so the caller can go on without it. For a thread with
// several tags, the first entry found is the one used.
bool binding_of(uint64_t ppu_thread, uint32_t* tag)
{
    std::lock_guard<std::mutex> hold(s_raw.intr_lock);
    for (const intr_binding& b : s_raw.intr)
        if (b.used && b.ppu_thread == ppu_thread) {
            *tag = b.tag;
            return true;
        }
    return false;
}

} // namespace

int ps3_intr_is_handler(uint64_t ppu_thread)
{
    uint32_t tag;
    return binding_of(ppu_thread, &tag) ? 1 : 0;
}

// Blocks a handler thread until its SPU has an unmasked interrupt, then returns 1, or returns 0
// once its binding is gone. It does not clear the bits, so a handler that comes back without
// clearing them is let through again at once.
int ps3_intr_wait(uint64_t ppu_thread)
{
    for (;;) {
        uint32_t tag;
        // Looked up again on each round, so that a disestablish or a rebinding by another thread
        // takes effect within about a millisecond.
        if (!binding_of(ppu_thread, &tag))
            return 0;   // disestablished: the thread ends
        const uint32_t n = (tag >> 8) & 0xFF;
        // A tag whose SPU number is out of range delivers nothing. Its thread keeps waiting until
        // the tag is disestablished.
        if (n < SPU_RAW_COUNT) {
            const raw_spu_rec& r = s_raw.spu[n];
            if (r.used.load(std::memory_order_acquire) &&
                (r.int_stat.load(std::memory_order_acquire) & r.int_mask.load(std::memory_order_acquire))) {
                if (s_raw.deliver_lines.take())
                    host_log(k_log_intr, "deliver tag 0x%08X -> thread %llu\n", tag,
                             static_cast<unsigned long long>(ppu_thread));
                return 1;
            }
        }
        host_sleep_ms(1);
    }
}

void sys_raw_spu_init(lv2_syscall_fn* table)
{
    for (const raw_call_row& row : k_raw_calls)
        table[row.num] = row.fn;
    ps3_hle_register_ctx(ps3_compute_nid("sys_raw_spu_image_load"), "sys_raw_spu_image_load", hle_raw_spu_image_load);
    ps3_hle_register_ctx(ps3_compute_nid("sys_spu_image_close"), "sys_spu_image_close", hle_spu_image_close);
}
