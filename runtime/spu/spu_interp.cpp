// The SPU interpreter: decode table, one instruction, the run loop with its
// hand-back to translated code, the mixed dispatch, and the interpreter's
// diagnostics (call trace, statistics, step-cap and halt reports).
#include "runtime/spu/spu_interp.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_recomp.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace {

// The last run's steps and pc, read through spu_interp_steps / spu_interp_last_pc.
std::atomic<uint64_t> s_interp_steps{0};
// This is stored before every interpreted step, while the step total is stored only when a run
// ends. Both are shared by all host threads, so after concurrent runs the two values need not
// belong to the same run.
std::atomic<uint32_t> s_interp_last_pc{0};

} // namespace

uint64_t spu_interp_steps()
{
    return s_interp_steps.load(std::memory_order_relaxed);
}

uint32_t spu_interp_last_pc()
{
    return s_interp_last_pc.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// Opcodes are 11 bits wide or shorter and sit at the top of the word, so a shorter one owns every
// 11-bit pattern that begins with it. An opcode 0x1C of width 8 starts at 0x1C << 3 = 0xE0 and
// fills the eight slots 0xE0 to 0xE7. Slots that no opcode claims keep op 0, which exec reports
// and halts on.
constexpr std::array<spu_decode_entry, 2048> make_decode_tab()
{
    std::array<spu_decode_entry, 2048> t{};
    // Op numbers are the table position plus one, which keeps 0 free for undecodable words. exec
    // casts the same number to spu_op, so the enumerators and the rows of spu_op_defs must stay in
    // the same order.
    for (uint32_t i = 0; i < 199; ++i) {
        const spu_op_def& d = spu_op_defs[i];
        const uint32_t first = static_cast<uint32_t>(d.opcode) << (11 - d.width);
        for (uint32_t k = 0; k < (1u << (11 - d.width)); ++k)
            t[first + k] = {static_cast<uint8_t>(i + 1), d.form};
    }
    return t;
}

} // namespace

constinit const std::array<spu_decode_entry, 2048> spu_decode_tab = make_decode_tab();

// Takes the op number of the decode table, not the opcode bits: 0 is the undecodable word, and
// numbers past the table give "?".
const char* spu_op_name(uint32_t op)
{
    if (op == 0)
        return ".word";
    return op <= 199 ? spu_op_defs[op - 1].name : "?";
}

namespace {

// Flipping the sign bit and subtracting it again extends it upwards. With 10 bits, 0x3FF ^ 0x200 =
// 0x1FF, and minus 0x200 that is -1, while 0x1FF stays 511. The caller must have masked off all
// bits above `bits`.
constexpr int32_t sext(uint32_t v, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

} // namespace

namespace {

// Inlined into each operation, where `form` is a constant.
[[gnu::always_inline]] inline uint32_t decode_imm(uint32_t w, uint32_t pc, uint32_t form)
{
    const uint32_t i16 = (w >> 7) & 0xFFFF;
    switch (form) {
    case 1: return (w >> 7) & 0x3FFFF;
    case 2: return i16;
    // The field counts words. The mask wraps the byte address to the 256 KB local store and rounds
    // it down to a quadword, so a field of 5 gives 0x14 and then 0x10.
    case 3: return (i16 << 2) & 0x3FFF0;
    case 4: return (pc + (i16 << 2)) & 0x3FFF0;
    // The field is not sign-extended, because the wrap at 256 KB does the same work. At pc 0x100 a
    // field of 0xFFFF adds 0x3FFFC, giving 0x400FC, which is masked to 0xFC, one word back.
    case 5: return (pc + (i16 << 2)) & 0x3FFFF;
    case 6: return i16 << 2;
    case 7: return static_cast<uint32_t>(sext(i16, 16));
    case 8: return i16;
    case 9: return static_cast<uint32_t>(sext((w >> 14) & 0x3FF, 10));
    // The signed field counts quadwords, so 0x3FF is -1 and yields a byte offset of -16.
    case 10: return static_cast<uint32_t>(sext((w >> 14) & 0x3FF, 10) * 16);
    case 11: return (w >> 14) & 0xFF;
    case 12: return w & 0x3FFF;
    // A signed 7-bit count. The right shifts in exec negate it and mask it again, so the extended
    // upper bits do no harm there.
    case 13: return static_cast<uint32_t>(sext((w >> 14) & 0x7F, 7));
    case 14: return (w >> 14) & 0x7F;
    default: return 0;
    }
}

} // namespace

// Entry for callers outside this unit, where the form is usually a run-time value and the switch
// is really executed.
uint32_t spu_decode_imm(uint32_t w, uint32_t pc, uint32_t form)
{
    return decode_imm(w, pc, form);
}

// ---------------------------------------------------------------------------
// Diagnostics

namespace {

struct interp_switches {
    host_switch stats{"SPU_INTERP_STATS", host_switch_kind::integer, host_floor::firmware, "0",
                      "the SPU interpreter's report period in seconds: steps per second, the busiest pages and "
                      "entries; 0: none"};
    host_switch trace{"ZARN_SPU_TRACE", host_switch_kind::integer, host_floor::firmware, "0",
                      "the next n interpreted runs that end in a stop, halt or undecodable word print their last "
                      "64 pcs"};
    host_switch stepcap{"SPU_STEPCAP", host_switch_kind::integer, host_floor::firmware, "0",
                        "with ZARN_SPU_TRACE: an interpreted run ends after this many steps with a report"};
    host_switch gate1{"ZARN_CRI_GATE1TRACE", host_switch_kind::integer, host_floor::firmware, "0",
                      "the next n times the interpreted pc leaves LS 0x26E80-0x26F13, print the gate's registers "
                      "and words"};
    host_switch calltrace{"SPU_CALLTRACE", host_switch_kind::flag, host_floor::firmware, "off",
                          "interpreted halts print the last 32 calls"};
};
HOST_SWITCHES(interp_switches) s_sw;

// The slot number is a 32-bit counter modulo this, so it has to be a power of two for the order to
// survive the counter's wrap to zero.
constexpr uint32_t kTraceSlots = 32;
// A report period can hold this many different keys in each table. Keys that come later are not
// counted until a report has cleared the rows.
constexpr int kStatRows = 64;
constexpr uint32_t kPcRing = 64;

// Three parallel arrays, one row per key. A count of 0 marks a free row, and a negative count
// marks a row that stats_top has already printed in the current report.
struct stat_table {
    std::atomic<int32_t> img[kStatRows];
    std::atomic<uint32_t> pc[kStatRows];
    std::atomic<int64_t> cnt[kStatRows];
};

// One instance serves all host threads. The accesses are relaxed because the values feed only
// diagnostics and order no other memory.
struct interp_state {
    // The call trace: record n goes to slot n modulo 32.
    std::atomic<uint32_t> trace_from[kTraceSlots];
    std::atomic<uint32_t> trace_to[kTraceSlots];
    std::atomic<uint32_t> trace_i{0};
    // Switches read once: -1 until read.
    std::atomic<int64_t> stats_period{-1};
    // This and gate1_left are also counted down as reports are taken. They stop at 0, and
    // read_once treats only negative values as unread, so a used-up count is not loaded from its
    // switch again.
    std::atomic<int64_t> trace_left{-1};
    std::atomic<int64_t> stepcap{-1};
    std::atomic<int64_t> gate1_left{-1};
    stat_table pages;
    stat_table entries;
    std::atomic<uint64_t> stats_total{0};
    std::atomic<int64_t> stats_t0{-1};
};
interp_state s_is;

int64_t read_once(std::atomic<int64_t>& cached, const host_switch& sw)
{
    int64_t v = cached.load(std::memory_order_relaxed);
    if (v < 0) {
        v = sw.int_or(0, 0);
        // A negative setting becomes 0, since -1 in the cache means "not read yet" and would cause
        // a fresh read of the switch on each call.
        if (v < 0)
            v = 0;
        cached.store(v, std::memory_order_relaxed);
    }
    return v;
}

// Counts one step or run under (image, pc): the first empty row or the row of
// the key; a full table drops it.
void stat_count(stat_table& t, int32_t img, uint32_t pc)
{
    for (int i = 0; i < kStatRows; ++i) {
        const int64_t c = t.cnt[i].load(std::memory_order_relaxed);
        // Rows fill from the front and are cleared together, so the first free row also proves
        // that the key is not further down.
        if (c == 0) {
            t.img[i].store(img, std::memory_order_relaxed);
            t.pc[i].store(pc, std::memory_order_relaxed);
            t.cnt[i].store(1, std::memory_order_relaxed);
            return;
        }
        if (t.img[i].load(std::memory_order_relaxed) == img && t.pc[i].load(std::memory_order_relaxed) == pc) {
            t.cnt[i].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

// Picks the largest count n times instead of sorting. With counts 5, 9 and 7 and n = 2 it prints
// 9, then 7. The table is empty afterwards, so each report covers only its own period.
void stats_top(const char* title, stat_table& t, int n)
{
    host_log_raw(host_log_stream::err, "  top %s:\n", title);
    for (int k = 0; k < n; ++k) {
        int best = -1;
        int64_t best_c = 0;
        for (int i = 0; i < kStatRows; ++i) {
            const int64_t c = t.cnt[i].load(std::memory_order_relaxed);
            if (c > best_c)
                best = i, best_c = c;
        }
        // No positive count is left: the table held fewer than n rows.
        if (best < 0)
            break;
        host_log_raw(host_log_stream::err, "    img=0x%08X ls=0x%05X  %lld\n",
                     static_cast<uint32_t>(t.img[best].load(std::memory_order_relaxed)),
                     t.pc[best].load(std::memory_order_relaxed), static_cast<long long>(best_c));
        // The negated count drops out of the next search for a maximum but still differs from 0,
        // so stat_count does not take the row for a free one.
        t.cnt[best].store(-best_c, std::memory_order_relaxed);
    }
    for (std::atomic<int64_t>& c : t.cnt)
        c.store(0, std::memory_order_relaxed);
}

// Files the start of a run under the overlay that covers it, so that overlays sharing one
// local-store window are counted apart. When windows overlap, the last match wins.
void stats_entry(const spu_context* ctx, uint32_t pc)
{
    int32_t img = ctx->image_id;
    uint32_t at = pc;
    for (const spu_ovl_window& w : ctx->ovl_win) {
        if (w.image_id != 0 && pc >= w.ls_base && pc < w.ls_base + w.size) {
            img = w.image_id;
            // Turns the local-store address into the address the overlay's image was built for.
            // With ls_base 0x3000 and reloc_base 0x10000, pc 0x3120 is counted as 0x10120. A
            // reloc_base of 0 keeps the local-store address.
            at = w.reloc_base != 0 ? pc - w.ls_base + w.reloc_base : pc;
        }
    }
    stat_count(s_is.entries, img, at);
}

void stats_step(const spu_context* ctx, uint32_t pc, int64_t period)
{
    // Steps are grouped by 1 KB page, because single addresses would fill the 64 rows at once.
    stat_count(s_is.pages, ctx->image_id, pc & ~0x3FFu);
    const uint64_t total = s_is.stats_total.fetch_add(1, std::memory_order_relaxed) + 1;
    // The clock is read only once in 65536 steps, which keeps this cheap on the path of every
    // instruction. A report can therefore come no sooner than the next such step after the period
    // has passed.
    if ((total & 0xFFFF) != 0)
        return;
    const int64_t now = static_cast<int64_t>(host_clock_ms());
    const int64_t t0 = s_is.stats_t0.load(std::memory_order_relaxed);
    // The first checkpoint only starts the clock. Without this there would be no starting time to
    // measure the period from.
    if (t0 < 0) {
        s_is.stats_t0.store(now, std::memory_order_relaxed);
        return;
    }
    if (now - t0 < period * 1000)
        return;
    host_log(k_log_spu_interp, "%.1fM steps/s over %lds\n", static_cast<double>(total) / 1e6 / period,
             static_cast<long>(period));
    stats_top("pages (steps)", s_is.pages, 6);
    stats_top("entries (calls)", s_is.entries, 8);
    s_is.stats_total.store(0, std::memory_order_relaxed);
    s_is.stats_t0.store(now, std::memory_order_relaxed);
}

// The last 64 pcs of a run, kept while ZARN_SPU_TRACE has reports left.
struct pc_ring {
    // Not initialised: print reads only the entries that add has written, as limited by n.
    uint32_t pc[kPcRing];
    uint64_t n = 0;
    void add(uint32_t p) { pc[n++ % kPcRing] = p; }
    // Prints oldest first. After 70 pcs, 64 are held and the oldest is at index (70 - 64) % 64 =
    // 6, from where the loop wraps round to index 5.
    void print() const
    {
        const uint64_t have = n < kPcRing ? n : kPcRing;
        for (uint64_t i = 0; i < have; ++i)
            host_log_raw(host_log_stream::err, " %05X", pc[(n - have + i) % kPcRing]);
        host_log_raw(host_log_stream::err, "\n");
    }
    int count() const { return static_cast<int>(n < kPcRing ? n : kPcRing); }
};

// Local store keeps the big-endian byte order of the SPU, so the word is swapped for the host. The
// mask wraps the address and aligns it to a word, and the memcpy avoids reading bytes through a
// pointer of another type.
uint32_t be_word(const spu_context* ctx, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, ctx->ls_ptr + (at & SPU_LS_WORD_MASK), 4);
    return __builtin_bswap32(v);
}

// Takes one report of ZARN_SPU_TRACE's count when there is one left.
bool take_trace_report()
{
    // A failed exchange reloads `left`, so the loop tests the current count again. Threads that
    // compete for the last report cannot push the count below zero.
    int64_t left = s_is.trace_left.load(std::memory_order_relaxed);
    while (left > 0)
        if (s_is.trace_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return true;
    return false;
}

// Takes one report from the count in the same way as take_trace_report. The register values
// printed are word 0, the preferred slot.
void gate1_report(const spu_context* ctx)
{
    int64_t left = s_is.gate1_left.load(std::memory_order_relaxed);
    bool take = false;
    while (left > 0 && !take)
        take = s_is.gate1_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed);
    if (!take)
        return;
    const spu_reg* g = ctx->gpr;
    host_log(k_log_gate1,
             "func_00026E80 ret r3=%08X | LS2FB0=%08X LS2FB4=%08X LS2FB8=%08X | LS1E0=%08X LS1E4=%08X "
             "LS1E8=%08X | r1=%05X r29=%08X r32=%08X r16=%08X r22=%08X r8=%08X r6=%08X\n",
             g[3].w[0], be_word(ctx, 0x2FB0), be_word(ctx, 0x2FB4), be_word(ctx, 0x2FB8), be_word(ctx, 0x1E0),
             be_word(ctx, 0x1E4), be_word(ctx, 0x1E8), g[1].w[0], g[29].w[0], g[32].w[0], g[16].w[0], g[22].w[0],
             g[8].w[0], g[6].w[0]);
}

} // namespace

// The fetch_add gives each caller a record number of its own, so two threads recording at once
// write to different slots. The result is the number of calls recorded so far, this one included.
uint32_t spu_trace_call(uint32_t caller, uint32_t target)
{
    const uint32_t n = s_is.trace_i.fetch_add(1, std::memory_order_relaxed);
    s_is.trace_from[n % kTraceSlots].store(caller, std::memory_order_relaxed);
    s_is.trace_to[n % kTraceSlots].store(target, std::memory_order_relaxed);
    return n + 1;
}

uint32_t spu_trace_recent(uint32_t* callers, uint32_t* targets, uint32_t max)
{
    const uint32_t count = s_is.trace_i.load(std::memory_order_relaxed);
    uint32_t have = count < kTraceSlots ? count : kTraceSlots;
    if (have > max)
        have = max;
    for (uint32_t i = 0; i < have; ++i) {
        // Walks from the oldest wanted record to the newest. With 40 calls recorded and max 4, the
        // records 36 to 39 are read from slots 4 to 7.
        const uint32_t slot = (count - have + i) % kTraceSlots;
        callers[i] = s_is.trace_from[slot].load(std::memory_order_relaxed);
        targets[i] = s_is.trace_to[slot].load(std::memory_order_relaxed);
    }
    return have;
}

void spu_trace_dump(uint32_t pc)
{
    if (!s_sw.calltrace.on())
        return;
    host_log(k_log_spu_trace_calls, "halt at LS 0x%05X; last %d calls (from->to):\n", pc, static_cast<int>(kTraceSlots));
    uint32_t from[kTraceSlots], to[kTraceSlots];
    const uint32_t n = spu_trace_recent(from, to, kTraceSlots);
    for (uint32_t i = 0; i < n; ++i)
        host_log_raw(host_log_stream::err, "   0x%05X -> 0x%05X\n", from[i], to[i]);
}

// ---------------------------------------------------------------------------
// One instruction

namespace {

// Views of a register for lane-wise arithmetic. The words are held in host order, so word lanes
// match w[0] to w[3], but on a little-endian host halfword i of the instruction set is lane i ^ 1
// and byte i is lane i ^ 3. Lane-wise operations need not care; anything that names a position
// does. A vector compare yields all ones or zero in each lane, which is the result the SPU
// compares want.
typedef uint32_t v4u __attribute__((vector_size(16)));
typedef int32_t v4s __attribute__((vector_size(16)));
typedef uint16_t v8u __attribute__((vector_size(16)));
typedef int16_t v8s __attribute__((vector_size(16)));
typedef uint8_t v16u __attribute__((vector_size(16)));
typedef int8_t v16s __attribute__((vector_size(16)));

// Reinterprets the 16 bytes and converts no values. It is used, for example, to turn a signed
// compare mask into an unsigned vector.
template <typename T, typename F>
inline T vcast(const F& f)
{
    static_assert(sizeof(T) == 16 && sizeof(F) == 16);
    T t;
    std::memcpy(&t, &f, 16);
    return t;
}
// ld and st copy whole registers, so an operation has read all its sources before it writes. That
// is what allows RT to be the same register as RA or RB in the one-line cases of exec.
template <typename V>
inline V ld(const spu_reg& r)
{
    V v;
    std::memcpy(&v, &r, 16);
    return v;
}
template <typename V>
inline void st(spu_reg& r, const V& v)
{
    std::memcpy(&r, &v, 16);
}
inline v4u splat4(uint32_t x)
{
    return v4u{x, x, x, x};
}
inline v8u splat8(uint16_t x)
{
    return v8u{x, x, x, x, x, x, x, x};
}
inline v16u splat16(uint8_t x)
{
    return v16u{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x};
}

// The register as one 128-bit number, word 0 most significant.
inline unsigned __int128 q_of(const spu_reg& r)
{
    return (static_cast<unsigned __int128>(r.w[0]) << 96) | (static_cast<unsigned __int128>(r.w[1]) << 64) |
           (static_cast<unsigned __int128>(r.w[2]) << 32) | r.w[3];
}
inline void set_q(spu_reg& r, unsigned __int128 q)
{
    r.w[0] = static_cast<uint32_t>(q >> 96);
    r.w[1] = static_cast<uint32_t>(q >> 64);
    r.w[2] = static_cast<uint32_t>(q >> 32);
    r.w[3] = static_cast<uint32_t>(q);
}
// Shifting a 128-bit value by 128 or more is undefined in C++, whereas the SPU counts reach 31
// bytes. Counts from 16 up therefore give zero explicitly.
inline unsigned __int128 shl_bytes(unsigned __int128 q, uint32_t n)
{
    return n >= 16 ? 0 : q << (8 * n);
}
inline unsigned __int128 shr_bytes(unsigned __int128 q, uint32_t n)
{
    return n >= 16 ? 0 : q >> (8 * n);
}
inline unsigned __int128 rotl_bits(unsigned __int128 q, uint32_t n)
{
    n &= 127;
    // A count of 0 needs its own case, as the right shift would otherwise be by the full 128 bits.
    return n == 0 ? q : (q << n) | (q >> (128 - n));
}

inline uint8_t byte_of(const spu_reg& r, uint32_t i)   // ISA byte i
{
    // Byte 0 of the instruction set is the most significant byte of w[0], which a little-endian
    // host stores at offset 3. The exclusive or with 3 reverses the position within each word.
    return reinterpret_cast<const uint8_t*>(r.w)[i ^ 3];
}
inline void set_byte(spu_reg& r, uint32_t i, uint8_t v)
{
    reinterpret_cast<uint8_t*>(r.w)[i ^ 3] = v;
}

// The insertion masks of cbd .. cdx: the identity pattern 0x10..0x1F with
// `size` bytes at t replaced by the preferred-slot pattern of that size.
inline void insertion_mask(spu_reg& r, uint32_t t, uint32_t size)
{
    for (uint32_t i = 0; i < 16; ++i)
        set_byte(r, i, static_cast<uint8_t>(0x10 + i));
    // The preferred slot is byte 3 for a byte, bytes 2 and 3 for a halfword, and starts at byte 0
    // for a word or doubleword. For size 2 at t = 6 the mask has 02 03 in bytes 6 and 7 and 0x10 +
    // i elsewhere, so shufb puts the new value there and keeps the rest of its second operand. The
    // caller must align t to `size`, or t + i would run past byte 15.
    const uint32_t start = size == 1 ? 3 : size == 2 ? 2 : 0;
    for (uint32_t i = 0; i < size; ++i)
        set_byte(r, t + i, static_cast<uint8_t>(start + i));
}

inline void set_link(spu_reg& r, uint32_t next)
{
    spu_set_link(&r, next);
}

inline void interrupt_bits(spu_context* ctx, uint32_t w)
{
    // Bit 18 of the word enables interrupts and bit 19 disables them. With neither bit set the
    // state stays as it was, and if both are set the enable is taken.
    if ((w >> 18) & 1)
        ctx->machine_status = 1;
    else if ((w >> 19) & 1)
        ctx->machine_status = 0;
}

// A single compared by value: exponent 0 is zero of either sign.
inline int32_t fkey(uint32_t x)
{
    if (((x >> 23) & 0xFF) == 0)
        return 0;
    // Without the sign, a larger magnitude is a larger bit pattern, so the signed result orders as
    // the floats do: 1.0 gives 0x3F800000 and -1.0 gives minus that. Exponent 255 is not singled
    // out, as SPU singles have no infinities or NaNs and treat it as an ordinary large number.
    const int32_t m = static_cast<int32_t>(x & 0x7FFFFFFF);
    return (x & 0x80000000u) ? -m : m;
}
inline uint32_t fmag(uint32_t x)
{
    return ((x >> 23) & 0xFF) == 0 ? 0 : x & 0x7FFFFFFF;
}
inline double dval(const spu_reg& r, int i)
{
    // Element i is 0 or 1. The even word is the more significant half of the double.
    const uint64_t b = (static_cast<uint64_t>(r.w[2 * i]) << 32) | r.w[2 * i + 1];
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}
inline void set_dmask(spu_reg& r, int i, bool on)
{
    r.w[2 * i] = r.w[2 * i + 1] = on ? 0xFFFFFFFFu : 0;
}

// Ends a run for the halt instructions. It returns before exec writes ctx->pc, so the pc still
// names the halting instruction. The stop code is set before the releasing store of the status, so
// a thread that acquires the halted status also sees the code.
int halt(spu_context* ctx, uint32_t pc)
{
    spu_trace_dump(pc);
    ctx->stop_code = 0x1000;
    ctx->status.store(SPU_STATUS_HALTED, std::memory_order_release);
    return 1;
}

} // namespace

namespace {

// One operation: `op` and `form` are constants in each instantiation below,
// so the switch folds to its one case and the immediate to its one form.
[[gnu::always_inline]] inline int exec(spu_context* ctx, uint32_t w, uint32_t pc, uint8_t op, uint8_t form)
{
    const uint32_t at = pc & SPU_LS_WORD_MASK;
    const spu_decode_entry d{op, form};
    const uint32_t next = (pc + 4) & SPU_LS_WORD_MASK;
    spu_reg* gpr = ctx->gpr;
    const uint32_t rt = w & 0x7F, ra = (w >> 7) & 0x7F, rb = (w >> 14) & 0x7F;
    // The four-register forms keep their target in bits 21 to 27 and use the low seven bits, the
    // target of other forms, as a third source. Their cases must write gpr[rt4] and not RT.
    const uint32_t rt4 = (w >> 21) & 0x7F, rc = w & 0x7F;   // four-register forms
    const uint32_t imm = decode_imm(w, at, d.form);
    // These are references into the register file, and rt, ra and rb may name the same register. A
    // case that writes RT before it has finished reading RA or RB would read its own result.
    spu_reg& RT = gpr[rt];
    const spu_reg& RA = gpr[ra];
    const spu_reg& RB = gpr[rb];
    uint32_t new_pc = next;
    // Only records the target. ctx->pc changes after the switch, so a case can still set links or
    // interrupt state after calling this.
    auto branch = [&](uint32_t target) { new_pc = target & SPU_LS_ADDR_MASK; };

    switch (static_cast<spu_op>(d.op)) {
    case SPU_OP_NONE:
        // Returns without moving the pc, which keeps pointing at the word that could not be
        // decoded.
        host_log(k_log_spu_interp_op, "unimplemented op '%s' (0x%08X) at LS 0x%05X\n", spu_op_name(0), w, at);
        ctx->status.store(SPU_STATUS_HALTED, std::memory_order_release);
        return 1;

    // --- Loads, stores and immediate loads ---
    case SPU_OP_LQA: case SPU_OP_LQR: spu_lq(ctx, imm, &RT); break;
    case SPU_OP_LQD: spu_lq(ctx, RA.w[0] + imm, &RT); break;
    case SPU_OP_LQX: spu_lq(ctx, RA.w[0] + RB.w[0], &RT); break;
    case SPU_OP_STQA: case SPU_OP_STQR: spu_stq(ctx, imm, &RT); break;
    case SPU_OP_STQD: spu_stq(ctx, RA.w[0] + imm, &RT); break;
    case SPU_OP_STQX: spu_stq(ctx, RA.w[0] + RB.w[0], &RT); break;
    case SPU_OP_IL: case SPU_OP_ILA: st(RT, splat4(imm)); break;
    case SPU_OP_ILH: st(RT, splat8(static_cast<uint16_t>(imm))); break;
    case SPU_OP_ILHU: st(RT, splat4(imm << 16)); break;
    // Ors into the value RT already holds, which is how a 32-bit constant is completed after ilhu
    // has set the upper half.
    case SPU_OP_IOHL: st(RT, ld<v4u>(RT) | splat4(imm)); break;
    case SPU_OP_FSMBI: spu_fsmbi(&RT, imm); break;

    // --- Integer arithmetic ---
    case SPU_OP_A: st(RT, ld<v4u>(RA) + ld<v4u>(RB)); break;
    case SPU_OP_AH: st(RT, ld<v8u>(RA) + ld<v8u>(RB)); break;
    case SPU_OP_AI: st(RT, ld<v4u>(RA) + splat4(imm)); break;
    case SPU_OP_AHI: st(RT, ld<v8u>(RA) + splat8(static_cast<uint16_t>(imm))); break;
    // "Subtract from": the first operand is taken away from the second, so the order is RB - RA
    // here and in the other sf forms.
    case SPU_OP_SF: st(RT, ld<v4u>(RB) - ld<v4u>(RA)); break;
    case SPU_OP_SFH: st(RT, ld<v8u>(RB) - ld<v8u>(RA)); break;
    case SPU_OP_SFI: st(RT, splat4(imm) - ld<v4u>(RA)); break;
    case SPU_OP_SFHI: st(RT, splat8(static_cast<uint16_t>(imm)) - ld<v8u>(RA)); break;
    case SPU_OP_ADDX: st(RT, ld<v4u>(RA) + ld<v4u>(RB) + (ld<v4u>(RT) & 1)); break;
    // RB + ~RA equals RB - RA - 1, so a low bit of 1 in RT means that no borrow came in. With RB 5
    // and RA 3 the result is 2 for a bit of 1 and 1 for a bit of 0.
    case SPU_OP_SFX: st(RT, ld<v4u>(RB) + ~ld<v4u>(RA) + (ld<v4u>(RT) & 1)); break;
    case SPU_OP_CG: {
        const v4u s = ld<v4u>(RA) + ld<v4u>(RB);
        // An unsigned sum that wrapped is smaller than either operand, so this compare is the
        // carry out of each word.
        st(RT, vcast<v4u>(s < ld<v4u>(RA)) & 1);
        break;
    }
    // Yields 1 when the subtraction RB - RA needs no borrow, the sense that sfx expects in RT.
    case SPU_OP_BG: st(RT, vcast<v4u>(ld<v4u>(RB) >= ld<v4u>(RA)) & 1); break;
    case SPU_OP_CGX: {
        spu_reg o;
        // The sum is formed in 64 bits because the incoming carry can itself cause the overflow:
        // 0xFFFFFFFF + 0 + 1 has a carry out of 1.
        for (int i = 0; i < 4; ++i)
            o.w[i] = static_cast<uint32_t>((static_cast<uint64_t>(RA.w[i]) + RB.w[i] + (RT.w[i] & 1)) >> 32);
        RT = o;
        break;
    }
    case SPU_OP_BGX: spu_bgx(&RT, &RA, &RB, &RT); break;
    case SPU_OP_MPY: {
        // Shifting up and arithmetically back down sign-extends the low halfword, so a word
        // 0x0001FFFF becomes -1. The left shift is done on the unsigned view, and the product of
        // two 16-bit values fits in 32 bits.
        const v4s a = vcast<v4s>(ld<v4u>(RA) << 16) >> 16, b = vcast<v4s>(ld<v4u>(RB) << 16) >> 16;
        st(RT, a * b);
        break;
    }
    case SPU_OP_MPYU: st(RT, (ld<v4u>(RA) & 0xFFFF) * (ld<v4u>(RB) & 0xFFFF)); break;
    case SPU_OP_MPYI: st(RT, (vcast<v4s>(ld<v4u>(RA) << 16) >> 16) * static_cast<int32_t>(imm)); break;
    case SPU_OP_MPYUI: st(RT, (ld<v4u>(RA) & 0xFFFF) * (imm & 0xFFFF)); break;
    case SPU_OP_MPYA: {
        const spu_reg& A = gpr[ra];
        const spu_reg& B = gpr[rb];
        const v4s a = vcast<v4s>(ld<v4u>(A) << 16) >> 16, b = vcast<v4s>(ld<v4u>(B) << 16) >> 16;
        // The addition uses unsigned lanes so that it wraps modulo 2^32 as the instruction does.
        st(gpr[rt4], vcast<v4u>(a * b) + ld<v4u>(gpr[rc]));
        break;
    }
    // A partial product. A full 32-bit multiply is mpyh(a,b) + mpyh(b,a) + mpyu(a,b), so only the
    // low 16 bits of this product matter and the shift may drop the rest.
    case SPU_OP_MPYH: st(RT, ((ld<v4u>(RA) >> 16) * (ld<v4u>(RB) & 0xFFFF)) << 16); break;
    case SPU_OP_MPYS: {
        const v4s a = vcast<v4s>(ld<v4u>(RA) << 16) >> 16, b = vcast<v4s>(ld<v4u>(RB) << 16) >> 16;
        st(RT, (a * b) >> 16);
        break;
    }
    case SPU_OP_MPYHH: st(RT, (ld<v4s>(RA) >> 16) * (ld<v4s>(RB) >> 16)); break;
    case SPU_OP_MPYHHA: st(RT, ld<v4u>(RT) + vcast<v4u>((ld<v4s>(RA) >> 16) * (ld<v4s>(RB) >> 16))); break;
    case SPU_OP_MPYHHU: st(RT, (ld<v4u>(RA) >> 16) * (ld<v4u>(RB) >> 16)); break;
    case SPU_OP_MPYHHAU: st(RT, ld<v4u>(RT) + (ld<v4u>(RA) >> 16) * (ld<v4u>(RB) >> 16)); break;
    case SPU_OP_CLZ: {
        spu_reg o;
        // __builtin_clz is undefined for 0, so a zero word gets its count of 32 separately.
        for (int i = 0; i < 4; ++i)
            o.w[i] = RA.w[i] ? static_cast<uint32_t>(__builtin_clz(RA.w[i])) : 32;
        RT = o;
        break;
    }
    case SPU_OP_CNTB: {
        // Counts bits inside each byte by adding pairs, then nibbles. For 0xFF the steps are 0xAA,
        // 0x44 and (0x44 + 0x04) & 0x0F = 8.
        v16u x = ld<v16u>(RA);
        x = x - ((x >> 1) & 0x55);
        x = (x & 0x33) + ((x >> 2) & 0x33);
        st(RT, (x + (x >> 4)) & 0x0F);
        break;
    }
    case SPU_OP_FSMB: spu_fsmb(&RT, &RA); break;
    case SPU_OP_FSMH: {
        const uint32_t m = RA.w[0] & 0xFF;
        uint16_t h[8];
        // The highest mask bit belongs to halfword 0, and h[i ^ 1] puts it where the host keeps
        // that halfword. A mask of 0x80 sets only the upper half of w[0].
        for (int i = 0; i < 8; ++i)
            h[i ^ 1] = ((m >> (7 - i)) & 1) ? 0xFFFF : 0;
        std::memcpy(&RT, h, 16);
        break;
    }
    case SPU_OP_FSM: {
        const uint32_t m = RA.w[0] & 0xF;
        spu_reg o;
        for (int i = 0; i < 4; ++i)
            o.w[i] = ((m >> (3 - i)) & 1) ? 0xFFFFFFFFu : 0;
        RT = o;
        break;
    }
    case SPU_OP_GBB: spu_gbb(&RT, &RA); break;
    case SPU_OP_GBH: spu_gbh(&RT, &RA); break;
    case SPU_OP_GB: {
        // Gathers the low bit of each word, with word 0 ending up as bit 3. It is the counterpart
        // of fsm, which spreads four such bits over the words.
        uint32_t g = 0;
        for (int i = 0; i < 4; ++i)
            g |= (RA.w[i] & 1) << (3 - i);
        st(RT, v4u{g, 0, 0, 0});
        break;
    }
    case SPU_OP_AVGB: {
        const v16u a = ld<v16u>(RA), b = ld<v16u>(RB);
        // The rounded-up average without a ninth bit. For 5 and 8 this is 2 + 4 + 1 = 7, the same
        // as (5 + 8 + 1) >> 1.
        st(RT, (a >> 1) + (b >> 1) + ((a | b) & 1));
        break;
    }
    case SPU_OP_ABSDB: {
        const v16u a = ld<v16u>(RA), b = ld<v16u>(RB);
        // Both differences are computed modulo 256 and the mask keeps the one that did not wrap.
        // For a = 3 and b = 10 the mask is 0 and b - a = 7 is taken.
        const v16u m = vcast<v16u>(a > b);
        st(RT, ((a - b) & m) | ((b - a) & ~m));
        break;
    }
    case SPU_OP_SUMB: spu_sumb(&RT, &RA, &RB); break;
    case SPU_OP_XSBH: st(RT, vcast<v8s>(ld<v8u>(RA) << 8) >> 8); break;
    case SPU_OP_XSHW: st(RT, vcast<v4u>(vcast<v4s>(ld<v4u>(RA) << 16) >> 16)); break;
    case SPU_OP_XSWD: {
        spu_reg o;
        for (int i = 0; i < 2; ++i) {
            o.w[2 * i + 1] = RA.w[2 * i + 1];
            o.w[2 * i] = (RA.w[2 * i + 1] & 0x80000000u) ? 0xFFFFFFFFu : 0;
        }
        RT = o;
        break;
    }

    // --- Logic ---
    case SPU_OP_AND: st(RT, ld<v4u>(RA) & ld<v4u>(RB)); break;
    case SPU_OP_ANDC: st(RT, ld<v4u>(RA) & ~ld<v4u>(RB)); break;
    case SPU_OP_ANDBI: st(RT, ld<v16u>(RA) & splat16(static_cast<uint8_t>(imm))); break;
    case SPU_OP_ANDHI: st(RT, ld<v8u>(RA) & splat8(static_cast<uint16_t>(imm))); break;
    case SPU_OP_ANDI: st(RT, ld<v4u>(RA) & splat4(imm)); break;
    case SPU_OP_OR: st(RT, ld<v4u>(RA) | ld<v4u>(RB)); break;
    case SPU_OP_ORC: st(RT, ld<v4u>(RA) | ~ld<v4u>(RB)); break;
    case SPU_OP_ORBI: st(RT, ld<v16u>(RA) | splat16(static_cast<uint8_t>(imm))); break;
    case SPU_OP_ORHI: st(RT, ld<v8u>(RA) | splat8(static_cast<uint16_t>(imm))); break;
    case SPU_OP_ORI: st(RT, ld<v4u>(RA) | splat4(imm)); break;
    case SPU_OP_ORX: st(RT, v4u{RA.w[0] | RA.w[1] | RA.w[2] | RA.w[3], 0, 0, 0}); break;
    case SPU_OP_XOR: st(RT, ld<v4u>(RA) ^ ld<v4u>(RB)); break;
    case SPU_OP_XORBI: st(RT, ld<v16u>(RA) ^ splat16(static_cast<uint8_t>(imm))); break;
    case SPU_OP_XORHI: st(RT, ld<v8u>(RA) ^ splat8(static_cast<uint16_t>(imm))); break;
    case SPU_OP_XORI: st(RT, ld<v4u>(RA) ^ splat4(imm)); break;
    case SPU_OP_NAND: st(RT, ~(ld<v4u>(RA) & ld<v4u>(RB))); break;
    case SPU_OP_NOR: st(RT, ~(ld<v4u>(RA) | ld<v4u>(RB))); break;
    case SPU_OP_EQV: st(RT, ~(ld<v4u>(RA) ^ ld<v4u>(RB))); break;
    case SPU_OP_SELB: {
        // A 1 bit in the selector takes the bit from RB, a 0 bit takes it from RA.
        const v4u c = ld<v4u>(gpr[rc]);
        st(gpr[rt4], (ld<v4u>(gpr[ra]) & ~c) | (ld<v4u>(gpr[rb]) & c));
        break;
    }
    case SPU_OP_SHUFB: {
        const spu_reg A = gpr[ra], B = gpr[rb], C = gpr[rc];
        spu_reg o;
        for (uint32_t i = 0; i < 16; ++i) {
            // Selectors with the top bit set give constants, and the ranges have to be tested from
            // the highest down because each test is only a lower bound. Below 0x80, bit 0x10
            // chooses RB and the low four bits the byte, so 0x13 is byte 3 of RB. Bits 0x20 and
            // 0x40 are ignored there.
            const uint8_t c = byte_of(C, i);
            uint8_t v;
            if (c >= 0xE0)
                v = 0x80;
            else if (c >= 0xC0)
                v = 0xFF;
            else if (c >= 0x80)
                v = 0x00;
            else
                v = (c & 0x10) ? byte_of(B, c & 0xF) : byte_of(A, c & 0xF);
            set_byte(o, i, v);
        }
        gpr[rt4] = o;
        break;
    }

    // --- Shifts and rotates ---
    case SPU_OP_SHLH: spu_shlh(&RT, &RA, &RB); break;
    case SPU_OP_SHLHI: {
        // The count keeps five bits, so 16 to 31 are valid and empty the halfword. They are
        // handled apart because a lane shift must be smaller than the lane.
        const uint32_t n = imm & 0x1F;
        st(RT, n >= 16 ? splat8(0) : vcast<v8u>(ld<v8u>(RA) << n));
        break;
    }
    case SPU_OP_SHL: {
        const v4u n = ld<v4u>(RB) & 0x3F;
        // Counts run from 0 to 63. The shift itself uses n & 31 to stay defined, and the compare
        // mask then clears the lanes whose count was 32 or more.
        st(RT, (ld<v4u>(RA) << (n & 31)) & vcast<v4u>(n < 32));
        break;
    }
    case SPU_OP_SHLI: {
        const uint32_t n = imm & 0x3F;
        st(RT, n >= 32 ? splat4(0) : vcast<v4u>(ld<v4u>(RA) << n));
        break;
    }
    case SPU_OP_ROTH: spu_roth(&RT, &RA, &RB); break;
    case SPU_OP_ROTHI: {
        const uint32_t n = imm & 0xF;
        const v8u a = ld<v8u>(RA);
        // For n = 0 the right shift would be by the whole lane width, so the value is passed
        // through.
        st(RT, n == 0 ? a : vcast<v8u>((a << n) | (a >> (16 - n))));
        break;
    }
    case SPU_OP_ROT: {
        const v4u n = ld<v4u>(RB) & 31, a = ld<v4u>(RA);
        st(RT, (a << n) | ((a >> ((32 - n) & 31)) & vcast<v4u>(n != 0)));
        break;
    }
    case SPU_OP_ROTI: {
        const uint32_t n = imm & 31;
        const v4u a = ld<v4u>(RA);
        st(RT, n == 0 ? a : vcast<v4u>((a << n) | (a >> (32 - n))));
        break;
    }
    case SPU_OP_ROTHM: spu_rothm(&RT, &RA, &RB); break;
    case SPU_OP_ROTHMI: {
        // The "rotate and mask" forms are right shifts whose count is given negated: an immediate
        // of -4 gives n = 4. Counts of 16 to 31 give zero.
        const uint32_t n = (0u - imm) & 0x1F;
        st(RT, n >= 16 ? splat8(0) : vcast<v8u>(ld<v8u>(RA) >> n));
        break;
    }
    case SPU_OP_ROTM: spu_rotm(&RT, &RA, &RB); break;
    case SPU_OP_ROTMI: {
        const uint32_t n = (0u - imm) & 0x3F;
        st(RT, n >= 32 ? splat4(0) : vcast<v4u>(ld<v4u>(RA) >> n));
        break;
    }
    case SPU_OP_ROTMAH: spu_rothma(&RT, &RA, &RB); break;
    case SPU_OP_ROTMAHI: {
        const uint32_t n = (0u - imm) & 0x1F;
        // An arithmetic shift by 15 already leaves only copies of the sign, so larger counts are
        // cut to 15 instead of giving zero.
        st(RT, ld<v8s>(RA) >> static_cast<int16_t>(n >= 16 ? 15 : n));
        break;
    }
    case SPU_OP_ROTMA: {
        spu_reg o;
        for (int i = 0; i < 4; ++i) {
            // The count is negated and taken modulo 64. For RB = -40 it is 40, which is limited to
            // 31 and leaves only the sign.
            const uint32_t n = (0u - RB.w[i]) & 0x3F;
            o.w[i] = static_cast<uint32_t>(static_cast<int32_t>(RA.w[i]) >> (n >= 32 ? 31 : n));
        }
        RT = o;
        break;
    }
    case SPU_OP_ROTMAI: {
        const uint32_t n = (0u - imm) & 0x3F;
        st(RT, ld<v4s>(RA) >> static_cast<int32_t>(n >= 32 ? 31 : n));
        break;
    }
    case SPU_OP_SHLQBI: set_q(RT, q_of(RA) << (RB.w[0] & 7)); break;
    case SPU_OP_SHLQBII: set_q(RT, q_of(RA) << (imm & 7)); break;
    case SPU_OP_SHLQBY: set_q(RT, shl_bytes(q_of(RA), RB.w[0] & 0x1F)); break;
    case SPU_OP_SHLQBYI: set_q(RT, shl_bytes(q_of(RA), imm & 0x1F)); break;
    // The byte part of a bit count, meant to be paired with shlqbi, which takes the lowest three
    // bits. A shift by 21 is 21 >> 3 = 2 bytes here and 21 & 7 = 5 bits there.
    case SPU_OP_SHLQBYBI: set_q(RT, shl_bytes(q_of(RA), (RB.w[0] >> 3) & 0x1F)); break;
    case SPU_OP_ROTQBY: set_q(RT, rotl_bits(q_of(RA), 8 * (RB.w[0] & 0xF))); break;
    case SPU_OP_ROTQBYI: set_q(RT, rotl_bits(q_of(RA), 8 * (imm & 0xF))); break;
    case SPU_OP_ROTQBYBI: set_q(RT, rotl_bits(q_of(RA), 8 * ((RB.w[0] >> 3) & 0xF))); break;
    case SPU_OP_ROTQBI: set_q(RT, rotl_bits(q_of(RA), RB.w[0] & 7)); break;
    case SPU_OP_ROTQBII: set_q(RT, rotl_bits(q_of(RA), imm & 7)); break;
    case SPU_OP_ROTQMBY: set_q(RT, shr_bytes(q_of(RA), (0u - RB.w[0]) & 0x1F)); break;
    case SPU_OP_ROTQMBYI: set_q(RT, shr_bytes(q_of(RA), (0u - imm) & 0x1F)); break;
    // The negated bit count is reduced to bytes first and negated afterwards. For RB = -24, (RB >>
    // 3) & 0x1F is 29, and (0 - 29) & 0x1F is 3 bytes.
    case SPU_OP_ROTQMBYBI: set_q(RT, shr_bytes(q_of(RA), (0u - ((RB.w[0] >> 3) & 0x1F)) & 0x1F)); break;
    case SPU_OP_ROTQMBI: set_q(RT, q_of(RA) >> ((0u - RB.w[0]) & 7)); break;
    case SPU_OP_ROTQMBII: set_q(RT, q_of(RA) >> ((0u - imm) & 7)); break;

    // --- Insertion masks ---
    case SPU_OP_CBD: insertion_mask(RT, (RA.w[0] + imm) & 0xF, 1); break;
    case SPU_OP_CBX: insertion_mask(RT, (RA.w[0] + RB.w[0]) & 0xF, 1); break;
    // Masking with 0xE aligns the position to a halfword; the word and doubleword forms below use
    // 0xC and 0x8. This keeps insertion_mask inside the register.
    case SPU_OP_CHD: insertion_mask(RT, (RA.w[0] + imm) & 0xE, 2); break;
    case SPU_OP_CHX: insertion_mask(RT, (RA.w[0] + RB.w[0]) & 0xE, 2); break;
    case SPU_OP_CWD: insertion_mask(RT, (RA.w[0] + imm) & 0xC, 4); break;
    case SPU_OP_CWX: insertion_mask(RT, (RA.w[0] + RB.w[0]) & 0xC, 4); break;
    case SPU_OP_CDD: insertion_mask(RT, (RA.w[0] + imm) & 0x8, 8); break;
    case SPU_OP_CDX: insertion_mask(RT, (RA.w[0] + RB.w[0]) & 0x8, 8); break;

    // --- Integer compares ---
    case SPU_OP_CEQ: st(RT, ld<v4u>(RA) == ld<v4u>(RB)); break;
    case SPU_OP_CEQH: st(RT, ld<v8u>(RA) == ld<v8u>(RB)); break;
    case SPU_OP_CEQB: st(RT, ld<v16u>(RA) == ld<v16u>(RB)); break;
    case SPU_OP_CEQI: st(RT, ld<v4u>(RA) == splat4(imm)); break;
    case SPU_OP_CEQHI: st(RT, ld<v8u>(RA) == splat8(static_cast<uint16_t>(imm))); break;
    case SPU_OP_CEQBI: st(RT, ld<v16u>(RA) == splat16(static_cast<uint8_t>(imm))); break;
    // The cgt forms compare signed lanes and the clgt forms unsigned ones. For 0xFFFFFFFF against
    // 0, cgt is false and clgt is true.
    case SPU_OP_CGT: st(RT, ld<v4s>(RA) > ld<v4s>(RB)); break;
    case SPU_OP_CGTH: st(RT, ld<v8s>(RA) > ld<v8s>(RB)); break;
    case SPU_OP_CGTB: st(RT, ld<v16s>(RA) > ld<v16s>(RB)); break;
    case SPU_OP_CGTI: st(RT, ld<v4s>(RA) > vcast<v4s>(splat4(imm))); break;
    case SPU_OP_CGTHI: st(RT, ld<v8s>(RA) > vcast<v8s>(splat8(static_cast<uint16_t>(imm)))); break;
    case SPU_OP_CGTBI: st(RT, ld<v16s>(RA) > vcast<v16s>(splat16(static_cast<uint8_t>(imm)))); break;
    case SPU_OP_CLGT: st(RT, ld<v4u>(RA) > ld<v4u>(RB)); break;
    case SPU_OP_CLGTH: st(RT, ld<v8u>(RA) > ld<v8u>(RB)); break;
    case SPU_OP_CLGTB: st(RT, ld<v16u>(RA) > ld<v16u>(RB)); break;
    case SPU_OP_CLGTI: st(RT, ld<v4u>(RA) > splat4(imm)); break;
    case SPU_OP_CLGTHI: st(RT, ld<v8u>(RA) > splat8(static_cast<uint16_t>(imm))); break;
    case SPU_OP_CLGTBI: st(RT, ld<v16u>(RA) > splat16(static_cast<uint8_t>(imm))); break;

    // --- Halts ---
    case SPU_OP_HEQ: if (RA.w[0] == RB.w[0]) return halt(ctx, at); break;
    case SPU_OP_HEQI: if (RA.w[0] == imm) return halt(ctx, at); break;
    case SPU_OP_HGT: if (static_cast<int32_t>(RA.w[0]) > static_cast<int32_t>(RB.w[0])) return halt(ctx, at); break;
    case SPU_OP_HGTI: if (static_cast<int32_t>(RA.w[0]) > static_cast<int32_t>(imm)) return halt(ctx, at); break;
    case SPU_OP_HLGT: if (RA.w[0] > RB.w[0]) return halt(ctx, at); break;
    case SPU_OP_HLGTI: if (RA.w[0] > imm) return halt(ctx, at); break;

    // --- Branches ---
    case SPU_OP_BR: case SPU_OP_BRA: branch(imm); break;
    case SPU_OP_BRSL: case SPU_OP_BRASL:
        set_link(RT, next);
        // Records direct calls for the halt report. The indirect call bisl below makes no entry,
        // so the trace shows only brsl and brasl from interpreted code.
        spu_trace_call(at, imm & SPU_LS_ADDR_MASK);
        branch(imm);
        break;
    case SPU_OP_BRZ: if (RT.w[0] == 0) branch(imm); break;
    case SPU_OP_BRNZ: if (RT.w[0] != 0) branch(imm); break;
    // The halfword tests look at the low 16 bits of word 0, which is the preferred halfword slot.
    case SPU_OP_BRHZ: if ((RT.w[0] & 0xFFFF) == 0) branch(imm); break;
    case SPU_OP_BRHNZ: if ((RT.w[0] & 0xFFFF) != 0) branch(imm); break;
    case SPU_OP_BI:
        interrupt_bits(ctx, w);
        branch(RA.w[0] & SPU_LS_WORD_MASK);
        break;
    case SPU_OP_BISL: {
        // The target is read before the link is written, because rt and ra may be the same
        // register and the link would then overwrite the address.
        const uint32_t target = RA.w[0] & SPU_LS_WORD_MASK;
        set_link(RT, next);
        interrupt_bits(ctx, w);
        branch(target);
        break;
    }
    case SPU_OP_BISLED: {
        const uint32_t target = RA.w[0] & SPU_LS_WORD_MASK;
        set_link(RT, next);
        // The link register is written in either case. The branch and the change of interrupt
        // state happen only when an event selected by the mask is pending.
        if ((ctx->event_status.load(std::memory_order_acquire) & ctx->event_mask) != 0) {
            interrupt_bits(ctx, w);
            branch(target);
        }
        break;
    }
    case SPU_OP_BIZ: case SPU_OP_BINZ: case SPU_OP_BIHZ: case SPU_OP_BIHNZ: {
        const bool half = d.op == SPU_OP_BIHZ || d.op == SPU_OP_BIHNZ;
        const bool nonzero = d.op == SPU_OP_BINZ || d.op == SPU_OP_BIHNZ;
        const uint32_t v = half ? (RT.w[0] & 0xFFFF) : RT.w[0];
        // One test serves all four forms: binz and bihnz branch on a nonzero value, biz and bihz
        // on zero.
        if ((v != 0) == nonzero) {
            interrupt_bits(ctx, w);
            branch(RA.w[0] & SPU_LS_WORD_MASK);
        }
        break;
    }
    case SPU_OP_IRET: {
        const uint32_t target = ctx->srr0 & SPU_LS_WORD_MASK;
        interrupt_bits(ctx, w);
        // The register copy taken at interrupt entry is restored only if this return goes back to
        // the interrupted pc. Any other iret leaves the registers and the saved copy alone.
        // Clearing irq_saved makes the copy usable once.
        if (ctx->irq_saved && target == (ctx->irq_saved_pc & SPU_LS_ADDR_MASK)) {
            std::memcpy(ctx->gpr, ctx->irq_regs, sizeof ctx->gpr);
            ctx->irq_saved = 0;
        }
        branch(target);
        break;
    }

    // --- Hints, no-ops and special registers ---
    case SPU_OP_HBR: case SPU_OP_HBRA: case SPU_OP_HBRR: case SPU_OP_NOP: case SPU_OP_LNOP:
    case SPU_OP_SYNC: case SPU_OP_DSYNC: case SPU_OP_MTSPR: case SPU_OP_FSCRWR:
        break;
    // Writes to these registers are ignored by the case above, and reads give zero in all four
    // words.
    case SPU_OP_MFSPR: case SPU_OP_FSCRRD: st(RT, splat4(0)); break;

    // --- Stops and channels ---
    case SPU_OP_STOP: case SPU_OP_STOPD:
        // The pc moves past the stop before it is raised, because the return skips the common
        // update below. A run that goes on after the stop then resumes at the next instruction.
        ctx->pc = next;
        spu_set_stop(ctx, d.op == SPU_OP_STOP ? imm : 0x3FFF);
        return 1;
    case SPU_OP_RDCH: {
        spu_reg v;
        spu_rdch(&v, ctx, ra);
        gpr[rt] = v;
        break;
    }
    case SPU_OP_WRCH: spu_wrch(ctx, ra, &RT); break;
    case SPU_OP_RCHCNT: {
        const uint32_t n = spu_rchcnt(ctx, ra);
        st(gpr[rt], v4u{n, 0, 0, 0});
        break;
    }

    // --- Single precision ---
    case SPU_OP_FA: spu_fa(&RT, &RA, &RB); break;
    case SPU_OP_FS: spu_fs(&RT, &RA, &RB); break;
    case SPU_OP_FM: spu_fm(&RT, &RA, &RB); break;
    case SPU_OP_FMA: spu_fma(&gpr[rt4], &gpr[ra], &gpr[rb], &gpr[rc]); break;
    case SPU_OP_FMS: spu_fms(&gpr[rt4], &gpr[ra], &gpr[rb], &gpr[rc]); break;
    case SPU_OP_FNMS: spu_fnms(&gpr[rt4], &gpr[ra], &gpr[rb], &gpr[rc]); break;
    case SPU_OP_FI: spu_fi(&RT, &RA, &RB); break;
    case SPU_OP_FREST: spu_frest(&RT, &RA); break;
    case SPU_OP_FRSQEST: spu_frsqest(&RT, &RA); break;
    case SPU_OP_CFLTS: spu_cflts(&RT, &RA, imm); break;
    case SPU_OP_CFLTU: spu_cfltu(&RT, &RA, imm); break;
    case SPU_OP_CSFLT: spu_csflt(&RT, &RA, imm); break;
    case SPU_OP_CUFLT: spu_cuflt(&RT, &RA, imm); break;
    case SPU_OP_FCEQ: case SPU_OP_FCGT: case SPU_OP_FCMEQ: case SPU_OP_FCMGT: {
        // Singles are compared through fkey and fmag and not as host floats, since the host would
        // tell denormals from zero and treat exponent 255 as infinity or NaN.
        spu_reg o;
        for (int i = 0; i < 4; ++i) {
            bool on;
            if (d.op == SPU_OP_FCEQ)
                on = fkey(RA.w[i]) == fkey(RB.w[i]);
            else if (d.op == SPU_OP_FCGT)
                on = fkey(RA.w[i]) > fkey(RB.w[i]);
            else if (d.op == SPU_OP_FCMEQ)
                on = fmag(RA.w[i]) == fmag(RB.w[i]);
            else
                on = fmag(RA.w[i]) > fmag(RB.w[i]);
            o.w[i] = on ? 0xFFFFFFFFu : 0;
        }
        RT = o;
        break;
    }

    // --- Double precision ---
    case SPU_OP_DFA: spu_dfa(&RT, &RA, &RB); break;
    case SPU_OP_DFS: spu_dfs(&RT, &RA, &RB); break;
    case SPU_OP_DFM: spu_dfm(&RT, &RA, &RB); break;
    case SPU_OP_DFMA: spu_dfma(&RT, &RA, &RB, &RT); break;
    case SPU_OP_DFMS: spu_dfms(&RT, &RA, &RB, &RT); break;
    case SPU_OP_DFNMA: spu_dfnma(&RT, &RA, &RB, &RT); break;
    case SPU_OP_DFNMS: spu_dfnms(&RT, &RA, &RB, &RT); break;
    case SPU_OP_DFTSV: spu_dftsv(&RT, &RA, (w >> 14) & 0x7F); break;
    case SPU_OP_FESD: spu_fesd(&RT, &RA); break;
    case SPU_OP_FRDS: spu_frds(&RT, &RA); break;
    case SPU_OP_DFCEQ: case SPU_OP_DFCGT: case SPU_OP_DFCMEQ: case SPU_OP_DFCMGT: {
        spu_reg o;
        for (int i = 0; i < 2; ++i) {
            // Doubles follow the host's IEEE compares, unlike the singles: a NaN on either side
            // makes all four forms false, and the two zeros are equal.
            const double x = dval(RA, i), y = dval(RB, i);
            bool on;
            if (d.op == SPU_OP_DFCEQ)
                on = x == y;
            else if (d.op == SPU_OP_DFCGT)
                on = x > y;
            else if (d.op == SPU_OP_DFCMEQ)
                on = __builtin_fabs(x) == __builtin_fabs(y);
            else
                on = __builtin_fabs(x) > __builtin_fabs(y);
            set_dmask(o, i, on);
        }
        RT = o;
        break;
    }
    }
    // Reached by every case that ends in break. Halts, stops and undecodable words have returned 1
    // before this point and settled the pc themselves.
    ctx->pc = new_pc;
    return 0;
}

using exec_fn = int (*)(spu_context*, uint32_t, uint32_t);

template <uint8_t OP>
int exec_op(spu_context* ctx, uint32_t w, uint32_t pc)
{
    // Op 0 has no row in spu_op_defs, so its form is given directly and index -1 is never formed.
    return exec(ctx, w, pc, OP, OP == 0 ? 0 : spu_op_defs[OP - 1].form);
}

template <size_t... I>
constexpr std::array<exec_fn, 200> make_exec_by_op(std::index_sequence<I...>)
{
    // The handler's position is its op number: 199 operations and the undecodable op 0 make 200
    // entries.
    return {&exec_op<static_cast<uint8_t>(I)>...};
}

// The decode table turned into one handler a top-11-bit pattern: a step is a
// fetch, one lookup and one call.
constexpr std::array<exec_fn, 2048> make_exec_tab()
{
    const std::array<exec_fn, 200> by_op = make_exec_by_op(std::make_index_sequence<200>{});
    const std::array<spu_decode_entry, 2048> dec = make_decode_tab();
    std::array<exec_fn, 2048> t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = by_op[dec[i].op];
    return t;
}

constinit const std::array<exec_fn, 2048> s_exec = make_exec_tab();

} // namespace

int spu_step(spu_context* ctx)
{
    // Runs exactly one instruction at ctx->pc. The result is 0 when execution goes on at the new
    // ctx->pc and 1 when a stop, halt or undecodable word ended it. The top 11 bits of the word
    // are the index, the same bits that make_decode_tab lays its opcodes out by.
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    const uint32_t w = be_word(ctx, pc & SPU_LS_WORD_MASK);
    return s_exec[w >> 21](ctx, w, pc);
}

// ---------------------------------------------------------------------------
// Running

namespace {

// The taskset kernel's system-call entry, served by host code.
bool taskset_entry(const spu_context* ctx, uint32_t pc)
{
    // Applies either to image 22 itself or, in policy-module mode, to another image whose
    // local-store word at 0x27C4 names the same entry. Requiring one of the two keeps ordinary
    // code that happens to lie at 0xA70 from being taken for a system call.
    return pc == 0xA70 && (ctx->image_id == 22 || (ctx->pm_mode != 0 && be_word(ctx, 0x27C4) == 0x00000A70));
}

// A stop 0x110 (receive event) with an event the calling thread's port send
// left for it: the queue number leaves the outbound mailbox and the program
// reads 0, data1, data2, data3 from its inbound mailbox.
bool take_pending_event(spu_context* ctx)
{
    if (ctx->stop_code != 0x110 || g_lv2_port_send_evt_valid == 0)
        return false;
    // Only the side effect is wanted: the program wrote the queue number before stopping, and it
    // must be gone before the mailbox is used again.
    spu_channel_read(&ctx->out_mbox);
    ctx->in_staged[0] = 0;
    for (int i = 0; i < 3; ++i)
        ctx->in_staged[i + 1] = g_lv2_port_send_evt[i];
    ctx->in_staged_count = 4;
    ctx->in_staged_next = 0;
    // The event is used up, so a later receive stop is not answered with the same data.
    g_lv2_port_send_evt_valid = 0;
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_release);
    return true;
}

void stepcap_report(const spu_context* ctx, uint32_t pc, uint64_t steps, const pc_ring& ring)
{
    host_log(k_log_spu_trace, "STEPCAP pc=0x%05X after %llu steps; last %d PCs:", pc,
             static_cast<unsigned long long>(steps), ring.count());
    ring.print();
    host_log(k_log_spu_trace,
             "LS ctx: RUN=%08X READY=%08X PEND=%08X ENA=%08X SIG=%08X WAIT=%08X | 2790=%08X 2794=%08X 27D8=%08X "
             "2FB0=%08X\n",
             be_word(ctx, 0x2700), be_word(ctx, 0x2710), be_word(ctx, 0x2720), be_word(ctx, 0x2730),
             be_word(ctx, 0x2740), be_word(ctx, 0x2750), be_word(ctx, 0x2790), be_word(ctx, 0x2794),
             be_word(ctx, 0x27D8), be_word(ctx, 0x2FB0));
}

} // namespace

// Executes from `start` until translated code or stop_pc is reached, the program stops, or the
// step cap is hit. It returns the hand-over pc in the first case, the stop code in the second and
// 0x2000 at the cap. The number alone does not tell these apart, so callers look at ctx->status,
// as spu_dispatch does.
uint32_t spu_interp_run_until(spu_context* ctx, uint32_t start, uint32_t stop_pc)
{
    const spu_fp_env fp_env;
    const uint32_t pc0 = start & SPU_LS_WORD_MASK;
    const int64_t period = read_once(s_is.stats_period, s_sw.stats);
    const int64_t tracing = read_once(s_is.trace_left, s_sw.trace);
    // The cap counts only while trace reports are enabled. 0 means no cap.
    const int64_t cap = tracing > 0 ? read_once(s_is.stepcap, s_sw.stepcap) : 0;
    const bool gate1 = read_once(s_is.gate1_left, s_sw.gate1) > 0;
    if (period >= 1)
        stats_entry(ctx, pc0);
    ctx->pc = pc0;
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_release);
    uint64_t steps = 0;
    pc_ring ring;
    bool in_gate = false;
    uint32_t result = 0;
    for (;;) {
        // Done before the look-up of translated code, so the host serves the system call even if
        // that address has been translated. It is a loop because the return address can be the
        // entry again.
        while (taskset_entry(ctx, ctx->pc)) {
            const int32_t saved = ctx->image_id;
            // The host routine runs under image id 22, and the program's own id is put back before
            // its code is looked up again. The call returns through register 0, the link register.
            ctx->image_id = 22;
            spu_spurs_taskset_syscall(ctx);
            ctx->image_id = saved;
            ctx->pc = ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK;
        }
        const uint32_t pc = ctx->pc;
        // A negative image id never hands over, so such code is interpreted until it stops.
        // Otherwise the test comes before the step, and a run that starts on a translated address
        // returns at once with no steps.
        if (ctx->image_id >= 0) {
            if ((stop_pc != 0 && pc == stop_pc) || spu_lifted_lookup(ctx, pc)) {
                result = pc;
                break;
            }
        }
        s_interp_last_pc.store(pc, std::memory_order_relaxed);
        if (tracing > 0)
            ring.add(pc);
        if (period >= 1)
            stats_step(ctx, pc, period);
        if (gate1) {
            const bool inside = pc >= 0x26E80 && pc <= 0x26F13;
            // Reports on the first pc after the range, before that instruction runs, so the
            // registers are still those the range left behind.
            if (in_gate && !inside)
                gate1_report(ctx);
            in_gate = inside;
        }
        ++steps;
        // The equality makes this fire at most once a run. If no trace report is left, the run
        // simply goes on past the cap. The instruction at pc is counted here but has not been
        // executed.
        if (cap > 0 && steps == static_cast<uint64_t>(cap) && take_trace_report()) {
            stepcap_report(ctx, pc, steps, ring);
            result = 0x2000;
            break;
        }
        if (spu_step(ctx) == 0) [[likely]]
            continue;
        // A receive stop that can be answered at once does not end the run: the mailbox is filled
        // and the loop goes on after the stop instruction.
        if (take_pending_event(ctx))
            continue;
        // From here the program has really ended, so the result is a stop code and not an address.
        result = ctx->stop_code;
        if (tracing > 0 && take_trace_report()) {
            host_log(k_log_spu_trace, "halt stop=0x%X pc=0x%05X after %llu steps; last %d PCs:", ctx->stop_code,
                     ctx->pc, static_cast<unsigned long long>(steps), ring.count());
            ring.print();
        }
        break;
    }
    s_interp_steps.store(steps, std::memory_order_relaxed);
    return result;
}

uint32_t spu_interp_run(spu_context* ctx, uint32_t pc)
{
    return spu_interp_run_until(ctx, pc, 0);
}

// Alternates between the two ways of running: interpreted code continues until it meets a
// translated function, and that function is then called once. It returns the next pc or, when the
// interpreter ended in a stop, normally the stop code.
uint32_t spu_dispatch(spu_context* ctx, uint32_t pc)
{
    for (;;) {
        pc &= SPU_LS_WORD_MASK;
        if (spu_fn fn = spu_lifted_lookup(ctx, pc)) {
            ctx->pc = pc;
            fn(ctx);
            // Only one translated function is run. Where it left ctx->pc is handed to the caller,
            // who decides whether to dispatch again.
            return ctx->pc;
        }
        const uint32_t r = spu_interp_run(ctx, pc);
        const uint32_t next = (r & SPU_LS_WORD_MASK) == pc ? pc : r;
        const uint32_t status = ctx->status.load(std::memory_order_acquire);
        // After a stop or halt the result is a code and must not be followed as an address. The
        // second test ends the loop when the run came back to where it started, which would
        // otherwise repeat forever without progress.
        if ((status & (SPU_STATUS_STOPPED | SPU_STATUS_HALTED)) != 0 || next == pc)
            return next;
        pc = next;
    }
}

namespace {

// Returns the unit to its starting state. The cached switches go back to -1 and not 0, so the next
// run reads them again and the report counts start afresh.
void interp_reset()
{
    for (uint32_t i = 0; i < kTraceSlots; ++i) {
        s_is.trace_from[i].store(0, std::memory_order_relaxed);
        s_is.trace_to[i].store(0, std::memory_order_relaxed);
    }
    s_is.trace_i.store(0, std::memory_order_relaxed);
    for (std::atomic<int64_t>* v : {&s_is.stats_period, &s_is.trace_left, &s_is.stepcap, &s_is.gate1_left})
        v->store(-1, std::memory_order_relaxed);
    for (stat_table* t : {&s_is.pages, &s_is.entries})
        for (int i = 0; i < kStatRows; ++i) {
            t->img[i].store(0, std::memory_order_relaxed);
            t->pc[i].store(0, std::memory_order_relaxed);
            t->cnt[i].store(0, std::memory_order_relaxed);
        }
    s_is.stats_total.store(0, std::memory_order_relaxed);
    s_is.stats_t0.store(-1, std::memory_order_relaxed);
    s_interp_steps.store(0, std::memory_order_relaxed);
    s_interp_last_pc.store(0, std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT(spu_interp, host_floor::firmware, interp_reset);
