#pragma once
// Job queues in guest memory: descriptors of a recording job (its id and the
// descriptor-copy size it was given go to a host log per queue, in run order)
// and of gate jobs, each holding its worker until the test opens its gate.

#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_jq.h"
#include "runtime/spurs/spurs_jq_probe.h"
#include "tests/kit/guest_memory.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace jq_test {

constexpr uint32_t k_spurs = 0x100000;
constexpr uint32_t k_attr = 0x101000;
constexpr uint32_t k_jq = 0x102000;       // queue objects, 0x80 apart
constexpr uint32_t k_port = 0x104000;     // port objects, 0x40 apart
constexpr uint32_t k_bin_record = 0x110000;
constexpr uint32_t k_bin_gate = 0x110100;
constexpr uint32_t k_bin_none = 0x110200;   // binaries without a translation, 0x100 apart
constexpr uint32_t k_descs = 0x120000;      // descriptors, 0x400 apart: a worker copies up to 1,024 bytes of one
constexpr uint32_t k_words = 0x1F0000;      // result words the calls store

constexpr uint32_t k_log_queues = 4;
constexpr uint32_t k_log_max = 4096;

struct run_record {
    uint32_t id;
    uint8_t copy_code;   // the context block's descriptor-copy size byte (size >> 3 & 0xF0)
};

// What the recording jobs ran, per queue index (descriptor word 0x44). Each
// queue's worker is the only writer of its row; readers look after a Wait, a
// Sync or a Join, which order them after the writes.
struct run_log {
    std::atomic<uint32_t> n[k_log_queues];
    run_record runs[k_log_queues][k_log_max];
};
inline run_log g_runs;
inline std::atomic<uint32_t> g_gates_open{0};   // bit n: gate n is open
inline std::atomic<uint32_t> g_gate_entered{0};

inline uint32_t ls_be32(const spu_context* ctx, uint32_t at)
{
    const uint8_t* p = ctx->ls + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void recording_job(spu_context* ctx)
{
    const uint32_t id = ls_be32(ctx, 0x3FC00 + 0x40);
    const uint32_t q = ls_be32(ctx, 0x3FC00 + 0x44) % k_log_queues;
    const uint32_t at = g_runs.n[q].load(std::memory_order_relaxed);
    if (at < k_log_max)
        g_runs.runs[q][at] = {id, ctx->ls[0x3FBC0 + 0x14]};
    g_runs.n[q].store(at + 1, std::memory_order_release);
}

// Waits for the gate named by descriptor word 0x40.
inline void gate_job(spu_context* ctx)
{
    const uint32_t bit = 1u << (ls_be32(ctx, 0x3FC00 + 0x40) % 32);
    g_gate_entered.fetch_add(1, std::memory_order_acq_rel);
    for (uint32_t open = g_gates_open.load(std::memory_order_acquire); !(open & bit);
         open = g_gates_open.load(std::memory_order_acquire))
        g_gates_open.wait(open, std::memory_order_acquire);
}

inline void open_gate(uint32_t gate = 0xFFFFFFFF)
{
    g_gates_open.fetch_or(gate == 0xFFFFFFFF ? gate : 1u << gate, std::memory_order_acq_rel);
    g_gates_open.notify_all();
}

class SpursJqTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        for (auto& n : g_runs.n)
            n.store(0);
        g_gates_open.store(0);
        g_gate_entered.store(0);
        register_binary(k_bin_record, 0x6A, recording_job, 0x5E000041, "jq recording job");
        register_binary(k_bin_gate, 0x6C, gate_job, 0x5E000042, "jq gate job");
    }
    void TearDown() override
    {
        spurs_jq_set_seam_for_tests(nullptr);
        open_gate();   // a worker still held ends before the reset joins it
        GuestMemoryTest::TearDown();
    }

    static void register_binary(uint32_t at, uint8_t fill, spu_fn fn, int32_t image, const char* name)
    {
        std::vector<uint8_t> bin(64, fill);
        poke_bytes(at, bin.data(), bin.size());
        spu_workload_register_img(spu_workload_fingerprint(bin.data(), bin.size()), fn, image, name);
    }
    static uint32_t jq(uint32_t i = 0) { return k_jq + 0x80 * i; }
    static uint32_t port(uint32_t i = 0) { return k_port + 0x40 * i; }
    static uint32_t words(uint32_t i) { return k_words + 4 * i; }

    // Descriptor n: a job of the binary at `bin` with id and queue index.
    static uint32_t desc(uint32_t n, uint32_t bin, uint32_t id = 0, uint32_t queue = 0, uint16_t size_units = 4)
    {
        const uint32_t d = k_descs + 0x400 * n;
        poke_be64(d, bin);
        vm_base[d + 8] = static_cast<uint8_t>(size_units >> 8);
        vm_base[d + 9] = static_cast<uint8_t>(size_units);
        poke_be32(d + 0x40, id);
        poke_be32(d + 0x44, queue);
        return d;
    }
    static uint32_t record(uint32_t n, uint32_t id, uint32_t queue = 0) { return desc(n, k_bin_record, id, queue); }
    static uint32_t gate(uint32_t n, uint32_t which = 0) { return desc(n, k_bin_gate, which); }

    static uint32_t create(uint32_t q, uint32_t attr = 0) { return cellSpursCreateJobQueue(k_spurs, q, attr, 0, 0, 0, 0, 0); }
    static uint32_t push(uint32_t q, uint32_t job, uint32_t size = 0, uint32_t seq_at = 0)
    {
        return cellSpursJobQueuePush(q, job, size, 0, seq_at, 0, 0, 0);
    }
    static uint32_t port_push(uint32_t p, uint32_t job, uint32_t size, bool blocking)
    {
        return _cellSpursJobQueuePort2PushJobBody(p, job, size, 0, blocking ? 1 : 0, 0, 0, 0);
    }
    static uint32_t wait(uint32_t q, uint32_t seq) { return cellSpursJobQueueWait(q, seq, 0, 0, 0, 0, 0, 0); }
    static uint32_t sync(uint32_t p, bool nonblocking = false)
    {
        return cellSpursJobQueuePort2Sync(p, nonblocking ? 1 : 0, 0, 0, 0, 0, 0, 0);
    }
    static uint32_t shutdown(uint32_t q) { return cellSpursShutdownJobQueue(q, 0, 0, 0, 0, 0, 0, 0); }
    static uint32_t join(uint32_t q, uint32_t exit_at = 0) { return cellSpursJoinJobQueue(q, exit_at, 0, 0, 0, 0, 0, 0); }
    static uint32_t port_create(uint32_t p, uint32_t q) { return cellSpursJobQueuePort2Create(p, q, 0, 0, 0, 0, 0, 0); }
    static uint32_t port_destroy(uint32_t p) { return cellSpursJobQueuePort2Destroy(p, 0, 0, 0, 0, 0, 0, 0); }

    static std::vector<run_record> runs(uint32_t queue = 0)
    {
        const uint32_t n = g_runs.n[queue].load(std::memory_order_acquire);
        return {g_runs.runs[queue], g_runs.runs[queue] + std::min(n, k_log_max)};
    }
    // Yields until `done` holds; false after about ten seconds (a hang guard).
    template <typename F>
    static bool eventually(F done)
    {
        for (int i = 0; i < 100000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return done();
    }
};

} // namespace jq_test
