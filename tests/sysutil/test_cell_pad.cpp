// cellPad over a fake pad source and a fake window: the record layout, the
// stick and trigger conversions, the keyboard fallback with and without the
// focus, the 4 ms poll gate, port checks, hot-plug reporting, rumble, and
// records that stay whole while another thread polls.
#include "runtime/host/host_pad_source.h"
#include "runtime/host/host_window_keys.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/sysutil/cell_pad.h"
#include "runtime/sysutil/cell_pad_hooks.h"
#include "runtime/vm/vm.h"
#include "tests/kit/env_guard.h"
#include "tests/sysutil/cell_pad_fixture.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cell_pad_fixture;

TEST_F(CellPad, EveryCallButInitAnswersUninitialisedFirst)
{
    for (auto fn : {cellPadEnd, cellPadGetData, cellPadGetInfo, cellPadGetInfo2, cellPadPeriphGetInfo,
                    cellPadSetPortSetting, cellPadInfoPressMode, cellPadSetPressMode, cellPadInfoSensorMode,
                    cellPadSetSensorMode, cellPadGetCapabilityInfo, cellPadSetActDirect, cellPadClearBuf}) {
        uint64_t rc = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(0, kRec, 0, 0, 0, 0, 0, 0); });
        EXPECT_EQ(rc, CELL_PAD_ERROR_UNINITIALIZED);
    }
    EXPECT_EQ(call(cellPad_poll), 0u);
    EXPECT_EQ(init(0), CELL_PAD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(init(128), CELL_PAD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(init(2), 0u);
    call(cellPadSetPressMode, 1, 1);
    EXPECT_EQ(init(7), CELL_PAD_ERROR_ALREADY_INITIALIZED);
    // The second init changed nothing: two ports, port 1's press mode kept.
    EXPECT_EQ(get_data(2), CELL_PAD_ERROR_INVALID_PARAMETER);
    pads.put(1, {});
    clock.advance_ms(2000);   // past the empty slot's back-off
    EXPECT_EQ(get_data(1), 0u);
    EXPECT_EQ(word(1), 0x7Cu);
}

// The title patches' hooks: the tweak tick and the pacer come first in every
// read, whatever its checks answer; the filter only sees records that were written.
TEST_F(CellPad, PatchHooksRunFirstAndTheFilterSeesWrittenRecords)
{
    static std::vector<std::string>* s_calls;
    std::vector<std::string> calls;
    s_calls = &calls;
    const cell_pad_hooks saved = cell_pad_installed_hooks();
    cell_pad_hooks mine{};
    mine.tweak_tick = [] { s_calls->push_back("tick"); };
    mine.pace = [](uint32_t port) { s_calls->push_back("pace " + std::to_string(port)); };
    mine.filter = [](uint32_t port, uint32_t ea) {
        s_calls->push_back("filter " + std::to_string(port) + (ea == kRec ? " rec" : " other"));
    };
    cell_pad_set_hooks(mine);
    get_data(0);   // not initialised
    ASSERT_EQ(init(2), 0u);
    get_data(5);   // a port it did not ask for
    get_data(0, 0xFFFFFFC0u);   // a record past the guest space
    get_data(0);
    get_data(1);   // nothing plugged in: the empty record is written
    cell_pad_set_hooks(saved);
    EXPECT_EQ(calls, (std::vector<std::string>{"tick", "pace 0", "tick", "pace 5", "tick", "pace 0", "tick", "pace 0",
                                               "filter 0 rec", "tick", "pace 1", "filter 1 rec"}));
}

// Port arguments above 6 never index the seven port settings.
TEST_F(CellPad, PortArgumentsAreRangeCheckedBeforeUse)
{
    ASSERT_EQ(init(), 0u);
    for (uint32_t port : {7u, 8u, 0xFFFFFFFFu}) {
        for (auto fn : {cellPadSetPressMode, cellPadSetSensorMode, cellPadSetPortSetting, cellPadInfoPressMode,
                        cellPadInfoSensorMode, cellPadClearBuf, cellPadGetCapabilityInfo, cellPadSetActDirect}) {
            uint64_t rc = 0;
            log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(port, 1, 0, 0, 0, 0, 0, 0); });
            EXPECT_EQ(rc, CELL_PAD_ERROR_INVALID_PARAMETER) << port;
        }
        EXPECT_EQ(get_data(port), CELL_PAD_ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(call(cellPadInfoPressMode, 6), 1u);
    EXPECT_EQ(call(cellPadClearBuf, 6), 0u);
    EXPECT_EQ(call(cellPadGetCapabilityInfo, 0, 0), CELL_PAD_ERROR_INVALID_PARAMETER);
    std::memset(vm_base + kRec, 0xAA, 260);
    EXPECT_EQ(call(cellPadGetCapabilityInfo, 6, kRec), 0u);
    EXPECT_EQ(peek_be32(kRec), 31u);
    for (uint32_t i = 4; i < 256; ++i)
        ASSERT_EQ(vm_base[kRec + i], 0) << i;
    EXPECT_EQ(vm_base[kRec + 256], 0xAA);
}

// A record that would pass the end of guest memory is not written.
TEST_F(CellPad, RecordsReachingPastTheGuestSpaceAreRefused)
{
    ASSERT_EQ(init(), 0u);
    EXPECT_EQ(get_data(0, 0xFFFFFFC0u), CELL_PAD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(cellPadGetInfo2, 0xFFFFFFA0u), CELL_PAD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(cellPadGetCapabilityInfo, 0, 0xFFFFFF80u), CELL_PAD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(cellPadSetActDirect, 0, 0xFFFFFFFCu), CELL_PAD_ERROR_INVALID_PARAMETER);
}

TEST_F(CellPad, ControllerButtonsSticksAndTriggersBecomeTheRecord)
{
    host_pad_state s;
    s.buttons = host_pad_a | host_pad_y | host_pad_dpad_right | host_pad_back | host_pad_right_shoulder;
    s.left_x = 32767;
    s.left_y = -32768;   // down on the controller
    s.right_x = 7849;
    s.right_y = 32767;   // up
    s.left_trigger = 30;
    s.right_trigger = 31;
    pads.put(0, s);
    ASSERT_EQ(init(), 0u);
    call(cellPadSetPressMode, 0, 1);
    EXPECT_EQ(get_data(0), 0u);
    EXPECT_EQ(len(), 24u);
    EXPECT_EQ(word(1), 0x7Cu);
    EXPECT_EQ(word(2), 0x20u | 0x01u);                    // Right, Select
    EXPECT_EQ(word(3), 0x40u | 0x10u | 0x08u | 0x02u);    // Cross, Triangle, R1, R2
    EXPECT_EQ(word(4), 128u);   // right X in the dead zone
    EXPECT_EQ(word(5), 0u);     // right stick up
    EXPECT_EQ(word(6), 255u);
    EXPECT_EQ(word(7), 255u);
    EXPECT_EQ(word(8), 255u);   // Right pressed
    EXPECT_EQ(word(9), 0u);
    EXPECT_EQ(word(12), 255u);  // Triangle
    EXPECT_EQ(word(14), 255u);  // Cross
    EXPECT_EQ(word(17), 255u);  // R1
    EXPECT_EQ(word(18), 30u);   // L2 below the threshold keeps its raw byte
    EXPECT_EQ(word(19), 255u);  // R2 pressed
}

TEST_F(CellPad, StickBytesFollowTheDeadZoneAndClamp)
{
    const struct {
        int32_t a;
        uint8_t byte;
    } cases[] = {{0, 128}, {7849, 128}, {-7849, 128}, {7850, 128}, {32767, 255}, {-32768, 0},
                 {-32767, 0}, {20308, 192}, {-20308, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(cell_pad_stick_byte(c.a), c.byte) << c.a;
}

TEST_F(CellPad, LengthFollowsTheFreshFlagAndThePortSetting)
{
    ASSERT_EQ(init(), 0u);
    pads.put(0, {});
    next_poll();
    EXPECT_EQ(get_data(0), 0u);
    EXPECT_EQ(len(), 8u);
    EXPECT_EQ(word(1), 0x74u);
    EXPECT_EQ(get_data(0), 0u);   // within 4 ms: no new data
    EXPECT_EQ(len(), 0u);
    EXPECT_EQ(word(1), 0x74u);
    next_poll();
    log_capture_run(LOG_CAPTURE_OUT,
                    [&] { call(cellPadSetPortSetting, 0, CELL_PAD_SETTING_PRESS | CELL_PAD_SETTING_SENSOR); });
    EXPECT_EQ(get_data(0), 0u);
    EXPECT_EQ(len(), 28u);
    EXPECT_EQ(word(1), 0x7Eu);
    EXPECT_EQ(word(20), 512u);
    EXPECT_EQ(word(21), 399u);
    EXPECT_EQ(word(23), 512u);
    {
        EnvGuard env{{"PAD_ALWAYS_CHANGE", "1"}};
        EXPECT_EQ(get_data(0), 0u);
        EXPECT_EQ(len(), 28u);
    }
    // Ports without a host pad: the zero record.
    std::memset(vm_base + kRec, 0xAA, CELL_PAD_DATA_BYTES);
    EXPECT_EQ(get_data(5), 0u);
    for (uint32_t i = 0; i < CELL_PAD_DATA_BYTES; ++i)
        ASSERT_EQ(vm_base[kRec + i], 0) << i;
}

// A record with no store rule over its bytes is copied in one go; one under
// the write watch goes through the runtime store sequence. Both leave the same
// bytes, wherever the watch lies over the record and whatever the record holds.
TEST_F(CellPad, RecordsStoredDirectlyAndThroughTheStoreSequenceAgree)
{
    host_pad_state full;
    full.buttons = host_pad_a | host_pad_x | host_pad_dpad_up | host_pad_dpad_left | host_pad_start |
                   host_pad_left_shoulder;
    full.left_x = -20000;
    full.left_y = 32767;
    full.right_x = 20308;
    full.right_y = -7850;
    full.left_trigger = 200;
    full.right_trigger = 30;
    host_pad_state idle;
    const struct {
        const char* name;
        uint32_t port;
        uint32_t setting;
        const host_pad_state* pad;   // null: no controller in the slot
        uint32_t ea;
    } cases[] = {
        {"plain", 0, 0, &full, kRec},
        {"press", 0, CELL_PAD_SETTING_PRESS, &full, kRec},
        {"press and sensor", 1, CELL_PAD_SETTING_PRESS | CELL_PAD_SETTING_SENSOR, &full, kRec + 0x3C},
        {"sensor, idle pad", 2, CELL_PAD_SETTING_SENSOR, &idle, kRec + 0x7E},
        {"empty slot", 3, CELL_PAD_SETTING_PRESS, nullptr, kRec + 0x104},
        {"no host pad", 5, 0, nullptr, kRec + 0x40},
    };
    // Watch windows relative to the record: its first byte, its last 4 (each
    // watched store prints a line, and only the first 64 are printed).
    const struct {
        uint32_t from, to;
    } watches[] = {{0, 1}, {CELL_PAD_DATA_BYTES - 4, CELL_PAD_DATA_BYTES}};
    for (uint32_t slot = 0; slot < HOST_PAD_SLOTS; ++slot) {
        if (slot != 3)
            pads.put(slot, slot == 2 ? idle : full);
    }
    ASSERT_EQ(init(), 0u);
    for (const auto& c : cases) {
        log_capture_run(LOG_CAPTURE_OUT, [&] { call(cellPadSetPortSetting, c.port, c.setting); });
        for (const auto& w : watches) {
            std::vector<uint8_t> direct(CELL_PAD_DATA_BYTES), sequenced(CELL_PAD_DATA_BYTES);
            std::memset(vm_base + c.ea, 0xAA, CELL_PAD_DATA_BYTES);
            next_poll();
            ASSERT_EQ(get_data(c.port, c.ea), 0u) << c.name;
            std::memcpy(direct.data(), vm_base + c.ea, CELL_PAD_DATA_BYTES);
            std::memset(vm_base + c.ea, 0xAA, CELL_PAD_DATA_BYTES);
            next_poll();
            g_ww_lo = c.ea + w.from;
            g_ww_hi = c.ea + w.to;
            uint64_t rc = 0;
            const log_capture_text seen =
                log_capture_run(LOG_CAPTURE_BOTH, [&] { rc = call(cellPadGetData, c.port, c.ea); });
            g_ww_lo = 0;
            g_ww_hi = 0;
            ASSERT_EQ(rc, 0u) << c.name;
            EXPECT_NE(seen.err.find("[ww-hle]"), std::string::npos) << c.name << " " << w.from;
            std::memcpy(sequenced.data(), vm_base + c.ea, CELL_PAD_DATA_BYTES);
            EXPECT_EQ(direct, sequenced) << c.name << " watch " << w.from << ".." << w.to;
        }
    }
    // The cases above saw data: the records are not all zero.
    next_poll();
    ASSERT_EQ(get_data(0), 0u);
    EXPECT_EQ(len(), 24u);
}

TEST_F(CellPad, KeyboardFallbackNeedsTheFocusOfOurWindow)
{
    host_window_keys_install(&window.keys);
    ASSERT_EQ(init(), 0u);
    call(cellPadSetPressMode, 0, 1);
    window.focus = true;
    window.key = 'Z';
    next_poll();
    log_capture_text out = log_capture_run(LOG_CAPTURE_OUT, [&] { call(cellPadGetData, 0, kRec); });
    EXPECT_EQ(word(3), 0x40u);
    EXPECT_EQ(word(14), 255u);
    EXPECT_NE(out.out.find("[cellPad] keyboard fallback active on port 0 (no controller)\n"), std::string::npos);
    window.key = 0x25;   // left arrow
    next_poll();
    get_data(0);
    EXPECT_EQ(word(2), 0x80u);
    EXPECT_EQ(word(6), 0u);
    EXPECT_EQ(word(7), 128u);
    window.key = '1';
    next_poll();
    get_data(0);
    EXPECT_EQ(word(3), 0x01u);
    EXPECT_EQ(word(18), 255u);
    // Another program in front: connected, nothing pressed.
    window.focus = false;
    next_poll();
    get_data(0);
    EXPECT_EQ(len(), 24u);
    EXPECT_EQ(word(2), 0u);
    EXPECT_EQ(word(3), 0u);
    EXPECT_EQ(word(6), 128u);
    // No window at all reads the same.
    host_window_keys_install(nullptr);
    window.focus = true;
    next_poll();
    get_data(0);
    EXPECT_EQ(word(3), 0u);
    // PAD_NO_KEYBOARD turns the fallback off.
    host_window_keys_install(&window.keys);
    EnvGuard env{{"PAD_NO_KEYBOARD", "1"}};
    next_poll();
    get_data(0);
    EXPECT_EQ(word(3), 0u);
}

TEST_F(CellPad, InfoReportsPlugsAndUnplugsOnce)
{
    ASSERT_EQ(init(4), 0u);
    auto info = [&] {
        next_poll();
        EXPECT_EQ(call(cellPadGetInfo2, kRec), 0u);
    };
    info();
    EXPECT_EQ(peek_be32(kRec + 0), 4u);
    EXPECT_EQ(peek_be32(kRec + 4), 1u);
    EXPECT_EQ(peek_be32(kRec + 12), 1u);   // port 0, no change since init
    EXPECT_EQ(peek_be32(kRec + 68), 31u);
    EXPECT_EQ(peek_be32(kRec + 16), 0u);
    pads.put(1, {});
    clock.advance_ms(2000);   // past the empty slot's back-off
    info();
    EXPECT_EQ(peek_be32(kRec + 4), 2u);
    EXPECT_EQ(peek_be32(kRec + 16), 3u);   // connected and changed
    EXPECT_EQ(peek_be32(kRec + 72), 31u);
    info();
    EXPECT_EQ(peek_be32(kRec + 16), 1u);
    pads.unplug(1);
    info();
    EXPECT_EQ(peek_be32(kRec + 16), 2u);   // disconnected and changed
    EXPECT_EQ(peek_be32(kRec + 72), 0u);
    info();
    EXPECT_EQ(peek_be32(kRec + 16), 0u);
    // The old record: vendor and product of the connected ports.
    ASSERT_EQ(call(cellPadGetInfo, kRec), 0u);
    EXPECT_EQ(vm_base[kRec + 12], 0x05);
    EXPECT_EQ(vm_base[kRec + 13], 0x4C);
    EXPECT_EQ(vm_base[kRec + 266], 0x02);
    EXPECT_EQ(vm_base[kRec + 267], 0x68);
    EXPECT_EQ(vm_base[kRec + 520], 1);
    EXPECT_EQ(vm_base[kRec + 521], 0);
}

// Init's own poll runs even right after another poll, so that a pad present
// at start reads as connected at once and is never reported as a plug.
TEST_F(CellPad, AnInitRightAfterAnEndKeepsThePadsPresentAtStart)
{
    pads.put(1, {});
    ASSERT_EQ(init(4), 0u);
    log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call(cellPadEnd), 0u); });
    ASSERT_EQ(init(4), 0u);   // within the poll interval of the first Init's poll
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(call(cellPadGetInfo2, kRec), 0u);
        EXPECT_EQ(peek_be32(kRec + 4), 2u) << "round " << round;
        EXPECT_EQ(peek_be32(kRec + 16), 1u) << "connected, no change; round " << round;
        next_poll();
    }
}

TEST_F(CellPad, ActuatorRequestsReachTheController)
{
    pads.put(1, {});
    ASSERT_EQ(init(), 0u);
    const uint8_t act[8] = {1, 0x80, 0, 0, 0, 0, 0, 0};
    poke_bytes(kRec, act, sizeof act);
    EXPECT_EQ(call(cellPadSetActDirect, 1, kRec), 0u);
    EXPECT_EQ(pads.rumbles, 1u);
    EXPECT_EQ(pads.rumble_slot, 1u);
    EXPECT_EQ(pads.low, 0x80u * 257u);
    EXPECT_EQ(pads.high, 65535u);
    // Ports without a controller and ports above 3 accept the request and do nothing.
    EXPECT_EQ(call(cellPadSetActDirect, 2, kRec), 0u);
    EXPECT_EQ(call(cellPadSetActDirect, 5, kRec), 0u);
    EXPECT_EQ(pads.rumbles, 1u);
}

// The poll publishes whole records: a reader on another thread never sees the
// buttons of one controller state with the sticks of another.
TEST_F(CellPad, RecordsStayWholeWhileAnotherThreadPolls)
{
    host_pad_state a, b;
    a.buttons = host_pad_a;
    a.left_x = 32767;
    b.buttons = host_pad_b;
    b.left_x = -32768;
    pads.put(0, a);
    ASSERT_EQ(init(), 0u);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            pads.put(0, (i & 1) ? a : b);
            clock.advance_ms(5);
            pad_poll_backend();
        }
    });
    std::set<std::pair<uint16_t, uint8_t>> seen;
    for (int i = 0; i < 20000; ++i) {
        const cell_pad_host_record r = cell_pad_host_record_of(0);
        seen.insert({r.buttons, r.left_x});
    }
    stop = true;
    writer.join();
    for (const auto& s : seen)
        EXPECT_TRUE((s.first == 0x4000 && s.second == 255) || (s.first == 0x2000 && s.second == 0))
            << s.first << " " << int(s.second);
}

} // namespace
