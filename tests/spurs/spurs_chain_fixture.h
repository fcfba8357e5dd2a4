#pragma once
// A SPURS instance with one event queue on a dynamic port, command lists and
// job descriptors in guest memory, and a translated job registered by
// fingerprint that counts its runs in guest memory.

#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace spurs_test {

constexpr uint32_t k_spurs = 0x100000;
constexpr uint32_t k_port_byte = 0x102000;
constexpr uint32_t k_bin = 0x110000;        // the counting job's binary
constexpr uint32_t k_descs = 0x120000;      // descriptors, 0x100 apart
constexpr uint32_t k_counts = 0x130000;     // one run counter per descriptor
constexpr uint32_t k_events = 0x140000;     // tryreceive's array
constexpr uint32_t k_number = 0x14F000;

// The counting job: the descriptor copy's word at 0x40 names its counter.
inline void counting_job(spu_context* ctx)
{
    const uint8_t* w = ctx->ls + 0x3FC00 + 0x40;
    const uint32_t counter = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
    if (counter)
        __atomic_fetch_add(reinterpret_cast<uint32_t*>(vm_base + counter), 1u, __ATOMIC_ACQ_REL);
}

struct chain_event {
    uint64_t jc, data2, data3;
    bool operator==(const chain_event&) const = default;
};

class SpursChainTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        std::vector<uint8_t> bin(64, 0x6B);
        poke_bytes(k_bin, bin.data(), bin.size());
        spu_workload_register_img(spu_workload_fingerprint(bin.data(), bin.size()), counting_job, 0x5E000001,
                                  "counting job");
        ASSERT_EQ(cellSpursInitialize(k_spurs, 2, 0, 0, 0, 0, 0, 0), 0u);
        queue = sys_event_queue_create_direct(0x5005, queue_size());
        ASSERT_NE(queue, 0u);
        ASSERT_EQ(cellSpursAttachLv2EventQueue(k_spurs, queue, k_port_byte, 1, 0, 0, 0, 0), 0u);
    }
    void TearDown() override { GuestMemoryTest::TearDown(); }
    virtual uint32_t queue_size() const { return 127; }

    // Descriptor i: the counting job with its own counter.
    static uint32_t desc(uint32_t i)
    {
        const uint32_t d = k_descs + 0x100 * i;
        poke_be64(d, k_bin);
        vm_base[d + 8] = 0;
        vm_base[d + 9] = 4;   // 64 bytes
        poke_be32(d + 0x40, counter(i));
        return d;
    }
    static uint32_t counter(uint32_t i) { return k_counts + 4 * i; }
    static uint32_t runs(uint32_t i) { return __atomic_load_n(reinterpret_cast<uint32_t*>(vm_base + counter(i)), __ATOMIC_ACQUIRE); }

    // Writes a command list at `at`.
    static void list(uint32_t at, const std::vector<uint64_t>& words)
    {
        for (size_t i = 0; i < words.size(); ++i)
            poke_be64(at + static_cast<uint32_t>(8 * i), words[i]);
    }
    static uint64_t job(uint32_t i) { return desc(i); }
    static constexpr uint64_t k_sync = 2, k_end = 0x7F, k_abort = 0x07, k_return = 0x77;
    static uint64_t guard_cmd(uint32_t addr) { return addr | 0x0F; }
    static uint64_t jump(uint32_t to) { return to | 1; }
    static uint64_t call(uint32_t to) { return to | 4; }

    void create(uint32_t jc, uint32_t entry, uint32_t size_desc = 256)
    {
        ASSERT_EQ(cellSpursCreateJobChain(k_spurs, jc, entry, size_desc, 1, 0, 1, 0), 0u);
    }

    // Takes the events the queue holds now.
    std::vector<chain_event> take_events()
    {
        ppu_context ctx = PpuContextBuilder().r(3, queue).r(4, k_events).r(5, 127).r(6, k_number).build();
        EXPECT_EQ(sys_event_queue_tryreceive(&ctx), 0);
        std::vector<chain_event> out;
        const uint32_t n = peek_be32(k_number);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back({peek_be64(k_events + 32 * i + 8), peek_be64(k_events + 32 * i + 16),
                           peek_be64(k_events + 32 * i + 24)});
        return out;
    }

    uint32_t queue = 0;
};

} // namespace spurs_test
