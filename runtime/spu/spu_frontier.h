#pragma once
// The frontier trace ring: an in-memory recorder for chasing freezes between
// the PPU, the SPUs and the RSX. Any thread appends a small fixed record (type,
// actor, pc, six arguments, a time stamp) without a lock; a dump writes the last
// 131,072 records as a binary file and a tab-separated text file. Configured
// from PS3_FRONTIER_RING*, dormant until armed, and not recording while it dumps.
//
//   PS3_FRONTIER_RING=1   configured, dormant until kq_frontier_trace_arm
//   PS3_FRONTIER_RING=2   armed at configuration, numbered dumps that re-arm
//   PS3_FRONTIER_RING=3   numbered dumps, armed once frame 300 is reported

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kq_frontier_capacity = 131072;
inline constexpr uint32_t kq_frontier_record_bytes = 56;
inline constexpr uint32_t kq_frontier_header_bytes = 48;
// Every record of one actor: the arm record's actor.
inline constexpr uint32_t kq_frontier_actor_auto = 0xFFFFFFFF;

// One record, in host byte order; the binary dump holds the slots as they lie.
struct alignas(8) kq_frontier_record {
    uint64_t stamp;   // sequence number + 1 once complete; 0 while written or never written
    uint64_t time;    // host_clock_ns when written
    uint32_t type;    // 1..48 (kq_frontier_type_name)
    uint32_t actor;
    uint32_t pc;
    uint32_t a[6];
    uint32_t padding; // never written
};
static_assert(sizeof(kq_frontier_record) == kq_frontier_record_bytes);

// Reads the switches; 1 when the ring is configured (it is then allocated).
int kq_frontier_trace_init();
// Arms a configured ring and, unless only parity types are kept, writes an arm
// record; only the first of racing arms does either.
void kq_frontier_trace_arm(uint32_t actor, uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
// Raises the frame progress; in mode 3 frame 300 arms the ring.
void kq_frontier_trace_progress(uint32_t frame);
int kq_frontier_trace_is_armed();
int kq_frontier_trace_enabled();
// Whether the ring records: a view of its owner's word, so that an emit while
// not armed is one load at the caller.
extern const std::atomic<int32_t>& kq_frontier_armed_view;
// The append behind the armed check (the filters, the slot, the stamps).
void kq_frontier_trace_emit_armed(uint32_t type, uint32_t actor, uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2,
                                  uint32_t a3, uint32_t a4, uint32_t a5);
// Appends one record when armed (and the type passes the filters).
inline void kq_frontier_trace_emit(uint32_t type, uint32_t actor, uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2,
                                   uint32_t a3, uint32_t a4, uint32_t a5)
{
    if (kq_frontier_armed_view.load(std::memory_order_acquire)) [[unlikely]]
        kq_frontier_trace_emit_armed(type, actor, pc, a0, a1, a2, a3, a4, a5);
}
// Writes the dump files; 1 when a dump was made, 0 when refused.
int kq_frontier_trace_dump(uint32_t reason);
// The text dump's name of an event type, "unknown" outside 1..48.
const char* kq_frontier_type_name(uint32_t type);
