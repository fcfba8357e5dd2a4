/*
 * Puts a guest SPURS instance under a test's direct control. SetUp turns the kernel threads off,
 * writes a module image into guest memory and registers entry() under that image's fingerprint. A
 * test then calls init, and passes the instance it returns to look, busy_mask and run_all, while
 * add and ready_store name the instance by its guest address. The adds share one output word and
 * one priority table, so a later add overwrites what an earlier one left there.
 */
#pragma once
// A guest CellSpurs with workloads whose policy module is registered by
// fingerprint, and a kernel the test drives: no kernel or worker thread runs,
// the test calls the kernel's look and the workers' runs itself.

#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_kernel.h"
#include "runtime/spurs/spurs_workload.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

inline constexpr uint32_t k_wl_spurs = 0x20000;    // 8192 bytes, 128-aligned
inline constexpr uint32_t k_wl_pm = 0x40000;       // the policy module image
inline constexpr uint32_t k_wl_pm_size = 0x100;
inline constexpr uint32_t k_wl_out = 0x48000;
inline constexpr uint32_t k_wl_table = 0x48100;
inline constexpr int32_t k_wl_image = 77;

class SpursWorkloadTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        spurs_kernel_threads_for_tests(false);
        // Taken before the registration below, so the count that TearDown hands to the reset
        // leaves this fixture's module out.
        registered_ = spu_workload_count();
        // The image must be in place before the fingerprint is taken from it. The factor 7 is odd,
        // so the 256 bytes all differ: 1, 8, 15 and so on, wrapping modulo 256.
        for (uint32_t i = 0; i < k_wl_pm_size; ++i)
            vm_base[k_wl_pm + i] = static_cast<uint8_t>(i * 7 + 1);
        spu_workload_register_img(spu_workload_fingerprint(vm_base + k_wl_pm, k_wl_pm_size), entry(), k_wl_image,
                                  "test pm");
    }
    void TearDown() override
    {
        spu_workload_reset_for_tests(registered_);
        GuestMemoryTest::TearDown();
    }
    virtual spu_fn entry() { return [](spu_context*) {}; }

    spurs_instance* init(uint32_t nspus, bool spurs2 = false, uint32_t at = k_wl_spurs)
    {
        uint32_t rc = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { rc = spurs_initialize_common(at, nspus, nullptr, spurs2 ? 8192 : 4096); });
        EXPECT_EQ(rc, 0u);
        return spurs_instance_find(at);
    }
    // Adds a workload of the registered module; the wid, or ~0u with the
    // answer in *rc.
    uint32_t add(uint32_t min_c, uint32_t max_c, const uint8_t* prio = nullptr, uint32_t* rc = nullptr,
                 uint32_t at = k_wl_spurs, uint32_t pm = k_wl_pm, uint32_t size = k_wl_pm_size)
    {
        // Without a table the call gets guest address 0 in its place.
        if (prio)
            std::memcpy(vm_base + k_wl_table, prio, 8);
        uint32_t r = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            r = static_cast<uint32_t>(
                cellSpursAddWorkload(at, k_wl_out, pm, size, 0x1122334455667788ull, prio ? k_wl_table : 0, min_c, max_c));
        });
        if (rc)
            *rc = r;
        // The output word is read only on success, since after a failure it may still hold an
        // earlier add's wid.
        return r == 0 ? peek_be32(k_wl_out) : ~0u;
    }
    static uint32_t ready_store(uint32_t wid, uint32_t value, uint32_t at = k_wl_spurs)
    {
        uint32_t rc = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { rc = static_cast<uint32_t>(cellSpursReadyCountStore(at, wid, value, 0, 0, 0, 0, 0)); });
        return rc;
    }
    static uint32_t look(spurs_instance* inst, bool tick)
    {
        uint32_t n = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { n = spurs_kernel_look(inst, tick); });
        return n;
    }
    static uint32_t busy_mask(const spurs_instance* inst)
    {
        uint32_t m = 0;
        // Worker i gives bit i: busy values of 1 for workers 0 and 2 make 0x5.
        for (uint32_t i = 0; i < SPURS_WORKERS_MAX; ++i)
            m |= inst->workers[i].busy.load() << i;
        return m;
    }
    static void run_all(spurs_instance* inst)
    {
        for (uint32_t i = 0; i < SPURS_WORKERS_MAX; ++i)
            spurs_worker_run_once(inst, i);
    }

    uint32_t registered_ = 0;
};
