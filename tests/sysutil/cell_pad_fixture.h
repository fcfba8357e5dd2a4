/*
 * Lets a cellPad test decide what the host reports: which pads are plugged in and their state,
 * whether the window has focus, which key is held and what time it is. SetUp points the runtime at
 * the fake pads, while the fake window's keys must be installed by a test that wants them. A test
 * then changes a fake, moves the clock on to the next poll, calls get_data and reads the guest
 * record with len and word.
 */
#pragma once
// The cellPad suites' fixture: a fake pad source, a fake window, the fake
// clock, and the calls with their output captured.
#include "runtime/host/host_pad_source.h"
#include "runtime/host/host_window_keys.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/sysutil/cell_pad.h"
#include "runtime/vm/vm.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace cell_pad_fixture {

constexpr uint32_t kRec = 0x00A00000;

// The mutex covers the pad states and the rumble record, so callbacks and the test may run on
// different threads. src carries this object's address, so the object must outlive its use as the
// source.
struct fake_pads {
    std::mutex lock;
    bool present[HOST_PAD_SLOTS] = {};
    host_pad_state state[HOST_PAD_SLOTS];
    uint32_t rumbles = 0;
    // 99 stands until the first rumble, so a call for slot 0 can be told from no call.
    uint32_t rumble_slot = 99;
    uint16_t low = 0, high = 0;
    host_pad_source src{get, rumble, this};

    static bool get(void* ctx, uint32_t slot, host_pad_state* out)
    {
        auto* f = static_cast<fake_pads*>(ctx);
        std::lock_guard<std::mutex> g(f->lock);
        if (!f->present[slot])
            return false;
        *out = f->state[slot];
        return true;
    }
    // The request is recorded even when the slot is empty; only the result says that no pad was
    // there.
    static bool rumble(void* ctx, uint32_t slot, uint16_t low, uint16_t high)
    {
        auto* f = static_cast<fake_pads*>(ctx);
        std::lock_guard<std::mutex> g(f->lock);
        ++f->rumbles;
        f->rumble_slot = slot;
        f->low = low;
        f->high = high;
        return f->present[slot];
    }
    void put(uint32_t slot, const host_pad_state& s)
    {
        std::lock_guard<std::mutex> g(lock);
        present[slot] = true;
        state[slot] = s;
    }
    void unplug(uint32_t slot)
    {
        std::lock_guard<std::mutex> g(lock);
        // The old state stays stored, but get no longer hands it out.
        present[slot] = false;
    }
};

struct fake_window {
    std::atomic<bool> focus{false};
    std::atomic<uint32_t> key{0};   // the one key held, 0 none
    host_window_keys keys{focused, down, this};
    static bool focused(void* c) { return static_cast<fake_window*>(c)->focus.load(); }
    static bool down(void* c, uint32_t vk) { return static_cast<fake_window*>(c)->key.load() == vk; }
};

class CellPad : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        host_pad_set_source_for_tests(&pads.src);
    }
    void TearDown() override
    {
        // Both hooks point into members of this fixture, so they are taken out before those
        // members are destroyed.
        host_window_keys_install(nullptr);
        host_pad_set_source_for_tests(nullptr);
        GuestMemoryTest::TearDown();
    }
    static uint64_t call(ps3_hle_fn fn, uint64_t a = 0, uint64_t b = 0) { return fn(a, b, 0, 0, 0, 0, 0, 0); }
    uint64_t init(uint32_t max = 7)
    {
        uint64_t rc = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { rc = call(cellPadInit, max); });
        return rc;
    }
    uint64_t get_data(uint32_t port, uint32_t ea = kRec)
    {
        uint64_t rc = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { rc = call(cellPadGetData, port, ea); });
        return rc;
    }
    static uint32_t len(uint32_t ea = kRec) { return peek_be32(ea); }
    static uint16_t word(int i, uint32_t ea = kRec)
    {
        // Halfwords are big-endian and follow the 4-byte length: word 2 is made from the bytes at
        // ea + 8 and ea + 9.
        return static_cast<uint16_t>(vm_base[ea + 4 + 2 * i] << 8 | vm_base[ea + 5 + 2 * i]);
    }
    // The next poll runs.
    void next_poll() { clock.advance_ms(5); }

    FakeClock clock;
    fake_pads pads;
    fake_window window;
};

}   // namespace cell_pad_fixture
