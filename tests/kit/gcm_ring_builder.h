#pragma once
// A command-ring builder for the FIFO walker's tests: writes big-endian command
// words (method headers and data, both jump forms, calls, returns, flip words,
// NOPs) at IO offsets of an IO-mapped ring in guest memory, tracking the put
// offset; and a fixture that brings the graphics runtime up in system-call mode
// (or in library mode with the default ring) with a ring mapped at IO offset 0.

#include "tests/kit/guest_memory.h"

#include <cstdint>
#include <initializer_list>

// Method header words.
constexpr uint32_t gcm_ring_header(uint32_t method, uint32_t count, uint32_t subchannel = 0,
                                   bool non_incrementing = false)
{
    return (non_incrementing ? 0x40000000u : 0u) | (count & 0x7FF) << 18 | (subchannel & 7) << 13 | (method & 0x1FFC);
}

struct gcm_ring_builder {
    uint32_t put = 0;  // IO offset of the next word

    // Writes one word at the put offset and advances it; nothing is written at an
    // unmapped offset.
    void word(uint32_t w);
    // An incrementing (or non-incrementing) header and its data.
    void method(uint32_t method, std::initializer_list<uint32_t> data, uint32_t subchannel = 0);
    void method_ni(uint32_t method, std::initializer_list<uint32_t> data, uint32_t subchannel = 0);
    void jump(uint32_t target) { word(0x20000000u | (target & 0x1FFFFFFC)); }        // the long form
    void jump_short(uint32_t target) { word((target & 0x1FFFFFFC) | 1); }          // the old form
    void call(uint32_t target) { word((target & 0x1FFFFFFC) | 2); }
    void ret() { word(0x00020000u); }
    void flip_marker(uint32_t buffer) { word(0xFEAD0100u | (buffer & 7)); }
    void flip_word(uint32_t buffer) { word(0xFEAD0000u | (buffer & 0xFF)); }
    void nops(uint32_t n);
    // Moves the put offset without writing.
    void seek(uint32_t io) { put = io; }
    // Writes the put offset into the control register.
    void publish_put() const;
};

// Writes a word at IO offset `io` through the IO map (nothing when unmapped).
void gcm_ring_poke(uint32_t io, uint32_t w);
// The word at IO offset `io` (0 when unmapped).
uint32_t gcm_ring_peek(uint32_t io);

class GcmRingTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t RING_EA = 0x30000000;
    static constexpr uint32_t RING_SIZE = 0x00200000;  // IO pages 0 and 1
    static constexpr uint32_t MIB = 0x00100000;

    // The runtime reset, system-call mode on and the ring mapped at IO offset 0.
    void SetUp() override;
    // Starts over within one test (for case tables).
    void fresh();
    // Starts over in library mode instead: the default ring of `ring_bytes` at
    // the start of the IO area (the ring's pages at IO offset 0), its context
    // stored at `ctx_out`. Returns the context's guest address.
    uint32_t setup_default_context(uint32_t ctx_out, uint32_t ring_bytes);

    // Publishes the builder's put and drains once.
    void drain();
    // Moves the walker's get to `io` (a jump written at offset 0 and one drain),
    // leaving word 0 as `word0`.
    void start_at(uint32_t io, uint32_t word0 = 0);

    static uint32_t control_get();
    static uint32_t control_put();
    static uint32_t label(uint32_t offset) { return peek_be32(ppu_hle_inject_base + offset); }

    gcm_ring_builder ring;
};
