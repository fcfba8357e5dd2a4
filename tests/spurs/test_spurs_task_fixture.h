#pragma once
// A SPURS instance, tasksets in guest memory and one task ELF registered by
// fingerprint. The SPU runtime's dispatcher is stood in for by a seam that
// runs the registered unit on a host thread of its own (a zeroed context with
// the taskset and task id planted where the taskset call reads them) and then
// reports the task's exit to the bookkeeping, as the dispatcher's thread does.

#include "runtime/host/host_clock.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_kernel.h"
#include "runtime/spurs/spurs_signal.h"
#include "runtime/spurs/spurs_task.h"
#include "runtime/spurs/spurs_taskset.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace spurs_task_test {

constexpr uint32_t k_spurs = 0x100000;
constexpr uint32_t k_ts = 0x200000;          // tasksets 0x4000 apart
constexpr uint32_t k_ts_stride = 0x4000;
constexpr uint32_t k_elf = 0x600000;         // the task ELF
constexpr uint32_t k_other_elf = 0x610000;   // an ELF no unit is registered for
constexpr uint32_t k_attr = 0x620000;
constexpr uint32_t k_args = 0x630000;
constexpr uint32_t k_id_out = 0x640000;
constexpr int32_t k_image = 0x5E000047;

inline uint32_t taskset_at(uint32_t i)
{
    return k_ts + k_ts_stride * i;
}

// What a task does, by its taskset and id (null: it exits at once).
using task_role = void (*)(spu_context* ctx, uint32_t taskset, uint32_t task);

struct seam_start {
    uint32_t taskset;
    uint32_t task;
    uint32_t context;
};

struct seam_state {
    std::atomic<task_role> role{nullptr};
    std::atomic<int32_t> live{0};          // task threads not ended yet
    std::atomic<uint32_t> fail_next{0};    // starts of a registered image that fail
    std::mutex lock;
    std::vector<seam_start> starts;        // in start order
};
inline seam_state g_seam;

struct seam_request {
    spu_fn entry;
    int32_t image;
    uint32_t taskset, task, context;
};

inline uint32_t ls_be32(const spu_context* ctx, uint32_t at)
{
    return spu_test_be32(ctx, at);
}

// The registered unit: plays the role of its task.
inline void task_unit(spu_context* ctx)
{
    if (task_role role = g_seam.role.load(std::memory_order_acquire))
        role(ctx, ls_be32(ctx, 0x27BC), ls_be32(ctx, 0x27D4));
}

inline void seam_thread(void* arg)
{
    seam_request* req = static_cast<seam_request*>(arg);
    {
        auto ctx = spu_test_context(req->image);
        spu_test_put_be32(ctx.get(), 0x27BC, req->taskset);
        spu_test_put_be32(ctx.get(), 0x27D4, req->task);
        ctx->gpr[3].w[0] = req->context;
        req->entry(ctx.get());
    }
    spu_taskset_task_exited(req->taskset, req->task);
    delete req;
    g_seam.live.fetch_sub(1, std::memory_order_acq_rel);
}

inline int32_t seam_dispatch(const void* image, uint32_t size, uint32_t ctx_ea, uint32_t taskset, uint32_t task)
{
    int32_t id = 0;
    const spu_fn entry = spu_workload_find_img(spu_workload_fingerprint_cached(image, size), &id);
    if (!entry)
        return 0;
    uint32_t fail = g_seam.fail_next.load();
    while (fail > 0 && !g_seam.fail_next.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0)
        return 0;
    {
        std::lock_guard<std::mutex> hold(g_seam.lock);
        g_seam.starts.push_back({taskset, task, ctx_ea});
    }
    g_seam.live.fetch_add(1, std::memory_order_acq_rel);
    host_thread_options opt;
    opt.name = "spu job";
    host_thread* t = host_thread_create(seam_thread, new seam_request{entry, id, taskset, task, ctx_ea}, opt);
    if (!t) {
        g_seam.live.fetch_sub(1, std::memory_order_acq_rel);
        return 0;
    }
    host_thread_close(t);
    return 1;
}

// The task ELF: one loadable segment of recognisable bytes.
inline std::vector<uint8_t> task_elf(uint8_t fill)
{
    ElfBuilder b;
    b.spu().entry(0x100).load(0x100, std::vector<uint8_t>(64, fill));
    return b.build();
}

class SpursTaskTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        spurs_kernel_threads_for_tests(false);
        registered_ = spu_workload_count();
        const std::vector<uint8_t> elf = task_elf(0x47);
        poke_bytes(k_elf, elf.data(), elf.size());
        elf_size_ = static_cast<uint32_t>(elf.size());
        spu_workload_register_img(spu_workload_fingerprint(elf.data(), elf.size()), task_unit, k_image, "test task");
        const std::vector<uint8_t> other = task_elf(0x99);
        poke_bytes(k_other_elf, other.data(), other.size());
        g_seam.role.store(nullptr);
        g_seam.fail_next.store(0);
        g_seam.starts.clear();
        spurs_task_dispatch_for_tests(seam_dispatch);
        uint32_t rc = 0;
        log_capture_run(LOG_CAPTURE_ERR | LOG_CAPTURE_OUT,
                        [&] { rc = spurs_initialize_common(k_spurs, 2, nullptr, 4096); });
        ASSERT_EQ(rc, 0u);
    }
    void TearDown() override
    {
        wait_tasks_ended();
        spurs_task_dispatch_for_tests(nullptr);
        g_seam.role.store(nullptr);
        spu_workload_reset_for_tests(registered_);
        GuestMemoryTest::TearDown();
    }

    // Waits for every task thread to end; a watchdog fails a deadlock.
    static void wait_tasks_ended(uint64_t limit_ms = 20000)
    {
        const uint64_t start = host_clock_ms();
        while (g_seam.live.load(std::memory_order_acquire) != 0) {
            if (host_clock_ms() - start > limit_ms) {
                ADD_FAILURE() << g_seam.live.load() << " task threads did not end";
                return;
            }
            host_sleep_ms(1);
        }
        host_thread_reap_closed(1000000);
    }

    static std::vector<seam_start> starts()
    {
        std::lock_guard<std::mutex> hold(g_seam.lock);
        return g_seam.starts;
    }

    static uint64_t quiet(const std::function<uint64_t()>& body)
    {
        uint64_t r = 0;
        log_capture_run(LOG_CAPTURE_ERR | LOG_CAPTURE_OUT, [&] { r = body(); });
        return r;
    }
    static uint32_t create_taskset(uint32_t at, uint64_t argument = 0)
    {
        return static_cast<uint32_t>(quiet([&] { return cellSpursCreateTaskset(k_spurs, at, argument, 0, 0, 0, 0, 0); }));
    }
    static uint32_t create_taskset2(uint32_t at, uint32_t attr = 0)
    {
        return static_cast<uint32_t>(quiet([&] { return cellSpursCreateTaskset2(k_spurs, at, attr, 0, 0, 0, 0, 0); }));
    }
    // CreateTask; the id, or ~0u with the answer in *rc.
    static uint32_t create_task(uint32_t taskset, uint32_t elf = k_elf, uint32_t context = 0, uint32_t args = 0,
                                uint32_t* rc = nullptr)
    {
        const uint32_t r = static_cast<uint32_t>(
            quiet([&] { return cellSpursCreateTask(taskset, k_id_out, elf, context, 0, 0, args, 0); }));
        if (rc)
            *rc = r;
        return r == 0 ? peek_be32(k_id_out) : ~0u;
    }
    static uint32_t join(uint32_t taskset, uint32_t id, uint32_t out = 0)
    {
        return static_cast<uint32_t>(quiet([&] { return cellSpursJoinTask(taskset, id, out, 0, 0, 0, 0, 0); }));
    }
    static bool bit(uint32_t taskset, uint32_t set, uint32_t t)
    {
        return (vm_base[taskset + set + t / 8] & (0x80u >> (t % 8))) != 0;
    }
    static void set_bit(uint32_t taskset, uint32_t set, uint32_t t)
    {
        vm_base[taskset + set + t / 8] |= static_cast<uint8_t>(0x80u >> (t % 8));
    }
    // A task entry written as a task program would leave it: ELF only.
    static void plant_task(uint32_t taskset, uint32_t t, uint32_t elf, bool ready, bool pending)
    {
        poke_be64(taskset + TS_TASK_INFO + TS_TASK_INFO_SIZE * t + 16, elf);
        set_bit(taskset, TS_ENABLED, t);
        if (ready)
            set_bit(taskset, TS_READY, t);
        if (pending)
            set_bit(taskset, TS_PENDING, t);
    }

    uint32_t registered_ = 0;
    uint32_t elf_size_ = 0;
};

} // namespace spurs_task_test
