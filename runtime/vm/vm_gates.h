#pragma once
// The one word the slow-path accessors test for every diagnostic at once. Each
// word that sends stores or reads to the full path (the store and read
// watches, the atomic-address watch, the null-write sweep, the value
// diagnostics, a forced read value) keeps its bits of g_vm_gates set while it
// is nonzero, so the common case of an access reads the gate word and the
// accessor limit and takes one branch.

#include <atomic>
#include <cstdint>

// Bits that send stores to the full path.
inline constexpr uint32_t VM_STORE_GATE_WATCH = 1u;     // g_vm_store_watch
inline constexpr uint32_t VM_STORE_GATE_BARRIER = 2u;   // g_barrier_sync_watch
inline constexpr uint32_t VM_STORE_GATE_SWEEP = 4u;     // g_null_sweep_hi
inline constexpr uint32_t VM_STORE_GATE_VALUES = 8u;    // g_vm_diag_active
inline constexpr uint32_t VM_STORE_GATES = 0xFFu;
// Bits that send reads to the full path.
inline constexpr uint32_t VM_READ_GATE_WATCH = 0x100u;    // g_vm_read_watch
inline constexpr uint32_t VM_READ_GATE_VALUES = 0x200u;   // g_vm_diag_active
inline constexpr uint32_t VM_READ_GATE_FORCED = 0x400u;   // a forced read value, or not yet decided
inline constexpr uint32_t VM_READ_GATES = 0xFF00u;

// Bit set: the word is or may be nonzero. A bit may stay set a moment after
// its word went back to 0 (an access then takes the full path once more,
// which is always right), never the other way round.
extern std::atomic<uint32_t> g_vm_gates;

// A diagnostic word that keeps its bits of the gate word: reads are plain
// atomic loads; every store updates the bits after the word.
template <typename T, uint32_t Bits>
class vm_gate_word {
public:
    constexpr explicit vm_gate_word(T v) : word_(v) {}
    vm_gate_word(const vm_gate_word&) = delete;
    vm_gate_word& operator=(const vm_gate_word&) = delete;

    T load(std::memory_order order = std::memory_order_seq_cst) const { return word_.load(order); }
    operator T() const { return load(); }

    // Sequentially consistent whatever order is asked (these stores are rare):
    // a clearing store reads the word again after it cleared the bit, so a
    // concurrent setting store always leaves the bit set.
    void store(T v, std::memory_order = std::memory_order_seq_cst)
    {
        word_.store(v, std::memory_order_seq_cst);
        if (v != 0) {
            g_vm_gates.fetch_or(Bits, std::memory_order_seq_cst);
            return;
        }
        g_vm_gates.fetch_and(~Bits, std::memory_order_seq_cst);
        if (word_.load(std::memory_order_seq_cst) != 0)
            g_vm_gates.fetch_or(Bits, std::memory_order_seq_cst);
    }
    T operator=(T v)
    {
        store(v);
        return v;
    }

private:
    std::atomic<T> word_;
};
