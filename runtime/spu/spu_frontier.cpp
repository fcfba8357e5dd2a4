// The frontier trace ring. Writers claim a slot with one fetch-and-add and
// publish it through its stamp: the stamp goes to 0, the fields are stored, the
// stamp goes to sequence + 1. Readers (the dumps) copy a record and keep it only
// when the stamp read after the copy still names the sequence they want, so a
// slot caught mid-write or claimed again is left out, never printed torn.
// Every field is reached through relaxed atomic references: a writer that
// lands while a dump copies is a race the stamps resolve, not undefined
// behaviour.
#include "runtime/spu/spu_frontier.h"
#include "runtime/spu/spu_frontier_probe.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Keeps a fixed-size ring of trace records in memory and writes it to files on request.
// kq_frontier_trace_init allocates and enables the ring; an arm, explicit, at start or at a frame
// count, then opens it to emitters, whose records pass the type filters before append stores them.
// A dump disarms the ring, writes the binary file and, depending on the mode, the text file, and
// in the numbered modes can arm it again. Writers and dumps share one state object of atomics
// without a lock, and the slot stamps tell which records are whole.
inline constexpr host_log_channel k_log_frontier{"frontier-ring", host_log_stream::err};

struct frontier_switches {
    host_switch ring{"PS3_FRONTIER_RING", host_switch_kind::text, host_floor::firmware, "",
                     "the frontier trace ring: 1 configured dormant, 2 armed at start with numbered dumps that "
                     "re-arm, 3 numbered dumps armed at frame 300; unset or 0: off"};
    host_switch path{"PS3_FRONTIER_RING_PATH", host_switch_kind::text, host_floor::firmware,
                     "scratch/frontier_ring", "prefix of the frontier ring's dump file names"};
    host_switch compact{"PS3_FRONTIER_RING_COMPACT", host_switch_kind::flag, host_floor::firmware, "off",
                        "1: the frontier ring drops spu-halt and fifo-park records"};
    host_switch parity{"PS3_FRONTIER_RING_PARITY", host_switch_kind::flag, host_floor::firmware, "off",
                       "1: the frontier ring keeps only the parity types (41 to 48) and writes no arm records"};
    host_switch tsv{"PS3_FRONTIER_RING_TSV", host_switch_kind::flag, host_floor::firmware, "off",
                    "1: numbered frontier dumps write the text file too"};
};
HOST_SWITCHES(frontier_switches) s_sw;

// Used twice: mode 3 arms at this frame, and in both numbered modes a dump before it is refused
// unless its reason is kAlwaysReason.
inline constexpr uint32_t kArmFrame = 300;
// The limit for modes 2 and 3; without numbering a single dump is made, because a second would
// reuse the same file name.
inline constexpr int kNumberedDumps = 8;
inline constexpr uint32_t kAlwaysReason = 3;   // a dump reason the frame gate never refuses
inline constexpr uint64_t kClockFrequency = 1000000000;   // record times are nanoseconds
inline constexpr size_t kPrefixMax = 1023;
inline constexpr size_t kNameMax = kPrefixMax + 32;   // the prefix, "_d", a count and ".bin"

// Enabled means the ring is configured, armed means emitters should record; a ring can be enabled
// and still dormant. The owner holds the memory, while writers and dumps reach it through the
// atomic pointer. The dump counter also counts requests refused for exceeding the limit.
struct frontier_state {
    // The ring, allocated on configuration; published before `enabled`.
    std::atomic<kq_frontier_record*> records{nullptr};
    std::unique_ptr<kq_frontier_record[]> owner;
    std::atomic<uint64_t> write_count{0};
    std::atomic<int32_t> enabled{0};
    std::atomic<int32_t> armed{0};
    std::atomic<int32_t> compact{0};
    std::atomic<int32_t> parity_only{0};
    std::atomic<int32_t> tsv_enabled{0};
    std::atomic<int32_t> rearm_after_dump{0};
    std::atomic<int32_t> arm_on_progress{0};
    std::atomic<uint32_t> progress{0};
    std::atomic<int32_t> dumped{0};
    char prefix[kPrefixMax + 1] = "scratch/frontier_ring";
};
frontier_state s_fr;

void frontier_reset()
{
    // Flags go down first and the pointer is withdrawn before the memory is freed. Call it with no
    // writer or dump running, since nothing here waits for one that already loaded the pointer.
    s_fr.armed.store(0, std::memory_order_relaxed);
    s_fr.enabled.store(0, std::memory_order_relaxed);
    s_fr.records.store(nullptr, std::memory_order_relaxed);
    s_fr.owner.reset();
    s_fr.write_count.store(0, std::memory_order_relaxed);
    s_fr.compact.store(0, std::memory_order_relaxed);
    s_fr.parity_only.store(0, std::memory_order_relaxed);
    s_fr.tsv_enabled.store(0, std::memory_order_relaxed);
    s_fr.rearm_after_dump.store(0, std::memory_order_relaxed);
    s_fr.arm_on_progress.store(0, std::memory_order_relaxed);
    s_fr.progress.store(0, std::memory_order_relaxed);
    s_fr.dumped.store(0, std::memory_order_relaxed);
    std::snprintf(s_fr.prefix, sizeof s_fr.prefix, "%s", "scratch/frontier_ring");
}
HOST_STATE_UNIT(spu_frontier, host_floor::firmware, frontier_reset);

// Relaxed is enough for the fields: the exchanges on the stamp before and after them provide the
// order.
template <class T> void put(T& field, T value) { std::atomic_ref<T>(field).store(value, std::memory_order_relaxed); }
// Acquire on each field load keeps the closing stamp read in copy_record from moving ahead of the
// field reads it has to validate.
template <class T> T get(T& field) { return std::atomic_ref<T>(field).load(std::memory_order_acquire); }

// Claims the next slot and stores the fields behind a zero stamp; the caller
// publishes with the returned sequence.
kq_frontier_record& claim(kq_frontier_record* ring, uint64_t& seq, uint32_t type, uint32_t actor, uint32_t pc,
                          const uint32_t (&a)[6])
{
    // The fetch-and-add gives each writer its own sequence without a lock. The slot is the
    // sequence modulo the capacity, so sequence kq_frontier_capacity overwrites the record of
    // sequence 0.
    seq = s_fr.write_count.fetch_add(1, std::memory_order_relaxed);
    kq_frontier_record& r = ring[seq % kq_frontier_capacity];
    // Zeroing the stamp comes first, and the acquire half of the exchange keeps the field stores
    // after it. Otherwise a reader could find new fields under the old stamp and accept them.
    std::atomic_ref<uint64_t>(r.stamp).exchange(0, std::memory_order_acq_rel);
    put(r.time, host_clock_ns());
    put(r.type, type);
    put(r.actor, actor);
    put(r.pc, pc);
    for (int i = 0; i < 6; ++i)
        put(r.a[i], a[i]);
    return r;
}

void append(uint32_t type, uint32_t actor, uint32_t pc, const uint32_t (&a)[6])
{
    // Null until the ring is configured. Neither the armed flag nor the type filters are tested
    // here; that is left to the callers.
    kq_frontier_record* ring = s_fr.records.load(std::memory_order_acquire);
    if (!ring)
        return;
    uint64_t seq = 0;
    kq_frontier_record& r = claim(ring, seq, type, actor, pc, a);
    // The release makes the fields visible no later than the stamp. Adding 1 separates the record
    // of sequence 0 (stamp 1) from an empty or half-written slot (stamp 0).
    std::atomic_ref<uint64_t>(r.stamp).exchange(seq + 1, std::memory_order_release);
}

// The arm step shared by the explicit and the automatic arms.
bool arm(uint32_t actor, uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    if (!s_fr.enabled.load(std::memory_order_acquire))
        return false;
    int32_t expected = 0;
    // Only the caller that turns 0 into 1 goes on, so concurrent arms write one arm record between
    // them and the others get false.
    if (!s_fr.armed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return false;
    // Type 1 lies outside the parity range, and append does not filter, so the parity setting is
    // honoured here. The ring counts as armed either way.
    if (!s_fr.parity_only.load(std::memory_order_relaxed))
        append(1, actor, pc, {a0, a1, a2, a3, 0, 0});
    return true;
}

// A copy of the slot holding `seq`, when it holds that sequence whole.
bool copy_record(kq_frontier_record* ring, uint64_t seq, kq_frontier_record& out)
{
    kq_frontier_record& r = ring[seq % kq_frontier_capacity];
    // Any other stamp means the slot is unpublished, being written, or already reused by a later
    // sequence.
    if (get(r.stamp) != seq + 1)
        return false;
    out.time = get(r.time);
    out.type = get(r.type);
    out.actor = get(r.actor);
    out.pc = get(r.pc);
    for (int i = 0; i < 6; ++i)
        out.a[i] = get(r.a[i]);
    // The second read catches a writer that claimed the slot during the copy: the stamp is then 0
    // or belongs to a later sequence, and the mixed copy is rejected.
    out.stamp = get(r.stamp);
    return out.stamp == seq + 1;
}

void put_le(uint8_t* at, uint64_t value, int bytes)
{
    // Low byte first whatever the host's byte order. Example: 0x0102 in 4 bytes becomes 02 01 00
    // 00.
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void write_binary(const char* name, kq_frontier_record* ring, uint32_t reason, uint64_t records, uint64_t first)
{
    // Best effort: a file that cannot be opened is skipped and the dump goes on.
    std::FILE* f = std::fopen(name, "wb");
    if (!f)
        return;
    // Bytes not set below stay zero. The header fields go through put_le, while the records after
    // them are written in the host's own byte order.
    uint8_t header[kq_frontier_header_bytes] = {'K', 'Q', 'F', 'T', 'R', 'C', '1', 0};
    put_le(header + 8, 1, 4);
    put_le(header + 12, kq_frontier_record_bytes, 4);
    put_le(header + 16, kq_frontier_capacity, 4);
    put_le(header + 20, reason, 4);
    // The total ever claimed, not the number kept; together with the first retained sequence below
    // it gives a reader the range to look for.
    put_le(header + 24, records, 8);
    put_le(header + 32, first, 8);
    put_le(header + 40, kClockFrequency, 8);
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    // The slots as they lie, copied field by field in chunks (late writers may
    // still land; their stamps tell).
    constexpr size_t kChunk = 4096;
    std::vector<kq_frontier_record> chunk(kChunk);
    // Each pass copies a full chunk, so the capacity must be a multiple of kChunk or the last pass
    // would read beyond the ring.
    for (size_t base = 0; ok && base < kq_frontier_capacity; base += kChunk) {
        for (size_t i = 0; i < kChunk; ++i) {
            // Every slot is written in ring order, used or not, with no stamp check. A reader
            // restores the order from stamp - 1 and drops stamp 0.
            kq_frontier_record& r = ring[base + i];
            kq_frontier_record& c = chunk[i];
            c.stamp = get(r.stamp);
            c.time = get(r.time);
            c.type = get(r.type);
            c.actor = get(r.actor);
            c.pc = get(r.pc);
            for (int k = 0; k < 6; ++k)
                c.a[k] = get(r.a[k]);
            c.padding = 0;
        }
        // A short write ends the loop, leaving a truncated file that is still closed below.
        ok = std::fwrite(chunk.data(), sizeof(kq_frontier_record), kChunk, f) == kChunk;
    }
    std::fclose(f);
}

void write_text(const char* name, kq_frontier_record* ring, uint64_t records, uint64_t first)
{
    std::FILE* f = std::fopen(name, "w");
    if (!f)
        return;
    // The qpc column carries the record time, which is host_clock_ns nanoseconds.
    host_file_printf(f, "sequence\tqpc\ttype\tname\tactor\tpc\ta0\ta1\ta2\ta3\ta4\ta5\n");
    kq_frontier_record r{};
    for (uint64_t seq = first; seq < records; ++seq) {
        // Records that are not whole are left out, so a gap in the sequence column marks a slot
        // that was mid-write or already reused.
        if (!copy_record(ring, seq, r))
            continue;
        host_file_printf(f, "%llu\t%llu\t%u\t%s\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\n",
                         static_cast<unsigned long long>(seq), static_cast<unsigned long long>(r.time), r.type,
                         kq_frontier_type_name(r.type), r.actor, r.pc, r.a[0], r.a[1], r.a[2], r.a[3], r.a[4],
                         r.a[5]);
    }
    std::fclose(f);
}

}   // namespace

const char* kq_frontier_type_name(uint32_t type)
{
    static constexpr const char* kNames[] = {
        "arm", "ppu-site", "ppu-value", "ppu-store", "spu-job-select", "spu-dma", "spu-out-mbox", "spu-intr-mbox",
        "event-wait", "event-set", "event-queue", "spu-halt", "rsx-state", "stall", "fifo-park", "fifo-state",
        "fifo-publication", "spu-state", "spu-job-state", "spu-mfc-state", "event-state", "task-wait", "task-signal",
        "atomic-commit", "syscall", "ppu-thread", "ppu-stack", "spurs-workload", "spurs-taskset", "spurs-task",
        "jobchain", "job", "completion", "reservation", "release-journal", "frame-credit", "gcm-callback", "autopsy",
        "logical-state", "sync-state", "parity-flip", "parity-motion", "parity-motion-dma", "parity-surface",
        "parity-surface-aux", "parity-render", "parity-guest-blit", "parity-cb-recycle",
    };
    // Ties the table to the range test below: a type added to one without the other fails to
    // compile or prints as unknown.
    static_assert(std::size(kNames) == 48);
    // Types count from 1, so type 12 reads index 11, spu-halt, and type 41 gives parity-flip. Type
    // 0 and anything above 48 are unknown.
    return type >= 1 && type <= 48 ? kNames[type - 1] : "unknown";
}

int kq_frontier_trace_init()
{
    const char mode = s_sw.ring.first_char();
    // Only the first character counts. Any character other than 0 configures the ring, but just 2
    // and 3 go on to numbered dumps; the rest leave it dormant until kq_frontier_trace_arm.
    if (mode == '\0' || mode == '0')
        return 0;
    // A longer prefix is cut to 1023 characters, which leaves the file name buffers room for the
    // number and the extension.
    if (s_sw.path.nonempty())
        std::snprintf(s_fr.prefix, sizeof s_fr.prefix, "%s", s_sw.path.text());
    const int compact = s_sw.compact.first_char() == '1';
    const int parity = s_sw.parity.first_char() == '1';
    s_fr.compact.store(compact, std::memory_order_relaxed);
    s_fr.parity_only.store(parity, std::memory_order_relaxed);
    // A repeated call keeps the existing ring and its records, so pointers held by writers stay
    // valid.
    if (!s_fr.owner) {
        s_fr.owner = std::make_unique<kq_frontier_record[]>(kq_frontier_capacity);
        s_fr.records.store(s_fr.owner.get(), std::memory_order_release);
    }
    // Raised only after the ring pointer and the filters are stored, since arming and dumping test
    // this flag before they use them.
    s_fr.enabled.store(1, std::memory_order_release);
    host_log(k_log_frontier, "configured dormant capacity=%u bytes=%zu compact=%d parity=%d\n", kq_frontier_capacity,
             size_t(kq_frontier_capacity) * kq_frontier_record_bytes, compact, parity);
    host_log_flush(host_log_stream::err);
    if (mode != '2' && mode != '3')
        return 1;
    const int tsv = s_sw.tsv.first_char() == '1';
    s_fr.tsv_enabled.store(tsv, std::memory_order_relaxed);
    // This flag is what the dump takes as numbered mode: it selects the file names, the frame
    // gate, the limit of eight and the re-arming.
    s_fr.rearm_after_dump.store(1, std::memory_order_relaxed);
    if (mode == '2') {
        // The filters are already in place, so in parity mode this arms without writing an arm
        // record.
        arm(kq_frontier_actor_auto, 0, 0, 0, 0, 0);
        host_log(k_log_frontier,
                 "armed at init (PS3_FRONTIER_RING=2, numbered dumps, re-arm, cap %d, stall dumps gated until frame "
                 "%u, tsv=%d)\n",
                 kNumberedDumps, kArmFrame, tsv);
    } else {
        s_fr.arm_on_progress.store(1, std::memory_order_relaxed);
        host_log(k_log_frontier,
                 "dormant until frame %u (PS3_FRONTIER_RING=3; bootstrap emits disabled \xE2\x80\x94 the armed-at-init "
                 "ring correlated 5/5 with the early freeze, boots 49-53)\n",
                 kArmFrame);
    }
    host_log_flush(host_log_stream::err);
    return 1;
}

void kq_frontier_trace_arm(uint32_t actor, uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    arm(actor, pc, a0, a1, a2, a3);
}

void kq_frontier_trace_progress(uint32_t frame)
{
    uint32_t seen = s_fr.progress.load(std::memory_order_relaxed);
    // Raises the stored frame to the highest one seen. A failed exchange reloads seen, so the loop
    // ends once another thread has stored an equal or later frame; with 310 stored, a report of
    // 305 changes nothing.
    while (frame > seen && !s_fr.progress.compare_exchange_weak(seen, frame, std::memory_order_relaxed)) {
    }
    // The test is at or past frame 300, not equal to it, so a skipped frame number does not
    // prevent arming.
    if (frame < kArmFrame || !s_fr.arm_on_progress.load(std::memory_order_relaxed) ||
        s_fr.armed.load(std::memory_order_acquire))
        return;
    // Threads reporting frames together can all get this far; arm lets one through, so one line is
    // logged.
    if (arm(kq_frontier_actor_auto, 0, 0, 0, 0, 0)) {
        host_log(k_log_frontier, "armed at frame %u (mode 3 progress arm)\n", frame);
        host_log_flush(host_log_stream::err);
    }
}

int kq_frontier_trace_is_armed()
{
    return s_fr.armed.load(std::memory_order_acquire);
}

int kq_frontier_trace_enabled()
{
    return s_fr.enabled.load(std::memory_order_acquire);
}

// A read-only reference for code outside this unit, whose state object has internal linkage; it
// lets a probe test the flag without a call.
const std::atomic<int32_t>& kq_frontier_armed_view = s_fr.armed;

void kq_frontier_trace_emit_armed(uint32_t type, uint32_t actor, uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2,
                                  uint32_t a3, uint32_t a4, uint32_t a5)
{
    // The armed flag is not tested here, so the caller must have done it. Types 41 to 48 pass,
    // both ends included.
    if (s_fr.parity_only.load(std::memory_order_relaxed) && (type < 41 || type > 48))
        return;
    // Drops spu-halt and fifo-park. Under the parity setting both are already gone, so the two
    // filters together keep the same types as parity alone.
    if (s_fr.compact.load(std::memory_order_relaxed) && (type == 12 || type == 15))
        return;
    append(type, actor, pc, {a0, a1, a2, a3, a4, a5});
}

int kq_frontier_trace_dump(uint32_t reason)
{
    kq_frontier_record* ring = s_fr.records.load(std::memory_order_acquire);
    if (!ring || !s_fr.enabled.load(std::memory_order_acquire))
        return 0;   // never configured: nothing was recorded
    const bool numbered = s_fr.rearm_after_dump.load(std::memory_order_relaxed) != 0;
    // Refused before the counter moves, so an early request does not use up one of the eight
    // numbers.
    if (numbered && reason != kAlwaysReason && s_fr.progress.load(std::memory_order_relaxed) < kArmFrame)
        return 0;
    // The atomic increment gives concurrent requests different numbers, and so different files in
    // numbered mode; in the single-dump mode only the first gets past the limit.
    const long d = s_fr.dumped.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (d > (numbered ? kNumberedDumps : 1))
        return 0;
    // Re-arming restores what the dump interrupted: a dump before mode 3's
    // frame arms nothing.
    const bool was_armed = s_fr.armed.exchange(0, std::memory_order_acq_rel) != 0;
    // Read after disarming, so the range is nearly settled. A writer already past the armed test
    // can still claim a slot, which the stamps reveal.
    const uint64_t records = s_fr.write_count.load(std::memory_order_acquire);
    // Once the ring has wrapped, only the last capacity records remain: with capacity + 5 claimed,
    // sequences 0 to 4 are overwritten and the range starts at 5.
    const uint64_t first = records > kq_frontier_capacity ? records - kq_frontier_capacity : 0;
    char bin[kNameMax + 1];
    char tsv[kNameMax + 1];
    if (numbered) {
        std::snprintf(bin, sizeof bin, "%s_d%ld.bin", s_fr.prefix, d);
        std::snprintf(tsv, sizeof tsv, "%s_d%ld.tsv", s_fr.prefix, d);
    } else {
        std::snprintf(bin, sizeof bin, "%s.bin", s_fr.prefix);
        std::snprintf(tsv, sizeof tsv, "%s.tsv", s_fr.prefix);
    }
    write_binary(bin, ring, reason, records, first);
    // The single dump always gets its text file; numbered ones only when the TSV switch was on at
    // configuration.
    if (!numbered || s_fr.tsv_enabled.load(std::memory_order_relaxed))
        write_text(tsv, ring, records, first);
    host_log(k_log_frontier, "dumped n=%ld reason=%u records=%llu retained=%llu binary=%s text=%s\n", d, reason,
             static_cast<unsigned long long>(records), static_cast<unsigned long long>(records - first), bin, tsv);
    host_log_flush(host_log_stream::err);
    // The eighth dump leaves the ring disarmed, as no further dump would be written.
    if (numbered && was_armed && d < kNumberedDumps)
        s_fr.armed.store(1, std::memory_order_release);
    return 1;
}

void kq_frontier_trace_emit_unpublished_for_tests(uint32_t type, uint32_t actor, uint32_t pc)
{
    // Claims a slot and leaves its stamp at 0, which is how a writer stopped before publishing
    // looks to a dump. The sequence is used up all the same, so the text file shows a gap there.
    if (kq_frontier_record* ring = s_fr.records.load(std::memory_order_acquire)) {
        uint64_t seq = 0;
        claim(ring, seq, type, actor, pc, {0, 0, 0, 0, 0, 0});
    }
}
