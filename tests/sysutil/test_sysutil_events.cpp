// The sysutil pump: callback slots, the 32-entry ring with its drop rule, the
// guest-call queue, the order of one pump, nested pumps, and several producers
// and pumping threads at once; the guest's adapters read guest memory only.
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/sysutil/cell_msg_dialog.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the sysutil pump from the host side, with fake guest functions standing behind these
// descriptor addresses. Callbacks are registered in slots, events and guest calls are queued, and
// a pump then hands them to the fakes, which write what they saw into a shared list. The tests
// read the order of that list, since the order of delivery is the main thing under test. Later
// tests add threads around the ring and the slot table, and the last one enters through the
// guest's register interface.
constexpr uint32_t kSlot0Fn = 0x00030000;
constexpr uint32_t kSlot2Fn = 0x00030010;
constexpr uint32_t kCallA = 0x00030100;
constexpr uint32_t kCallB = 0x00030110;

// Shared by the tests below: a fake guest caller, the list of what it was asked to run, and
// wrappers that keep the library's printed lines out of the test output.
class SysutilEvents : public FirmwareImportsTest {
protected:
    // Pumps with standard output captured.
    std::string pump()
    {
        return log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellSysutilCheckCallback(), 0); }).out;
    }
    static void quiet_register(uint32_t slot, uint32_t fn, uint32_t userdata)
    {
        // Registration prints a line, which is captured and discarded here; the answer is still
        // checked.
        log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(cellSysutilRegisterCallback(slot, fn, userdata), 0); });
    }

    FakeGuestCaller guest;
    std::vector<std::string> seen;   // what the fakes saw, in order
};

// Writes status, parameter and user data in decimal, so status 0x0101 with parameter 0 and user
// data 5 reads "ev 257/0/5".
std::string event_text(const fake_guest_call& c)
{
    return "ev " + std::to_string(c.args[0]) + "/" + std::to_string(c.args[1]) + "/" + std::to_string(c.args[2]);
}

TEST_F(SysutilEvents, RegisterChecksTheSlotAndKeepsUserdataOnlyWithADescriptor)
{
    log_capture_text logs = log_capture_run(LOG_CAPTURE_OUT, [] {
        // Valid slots are 0 to 3, so 4 is the first one refused. The expected text below includes
        // its line, because the line is printed before the slot is checked.
        EXPECT_EQ(cellSysutilRegisterCallback(4, kSlot0Fn, 1), CELL_SYSUTIL_ERROR_VALUE);
        EXPECT_EQ(cellSysutilRegisterCallback(3, kSlot0Fn, 77), 0);
        // A zero descriptor is accepted but leaves the slot inactive, and its user data 55 is
        // dropped.
        EXPECT_EQ(cellSysutilRegisterCallback(1, 0, 55), 0);
        EXPECT_EQ(cellSysutilUnregisterCallback(4), CELL_SYSUTIL_ERROR_VALUE);
    });
    EXPECT_EQ(logs.out, "[cellSysutil] RegisterCallback(slot=4, func=0x00030000)\n"
                        "[cellSysutil] RegisterCallback(slot=3, func=0x00030000)\n"
                        "[cellSysutil] RegisterCallback(slot=1, func=0x00000000)\n"
                        "[cellSysutil] UnregisterCallback(slot=4)\n");
    // The library fills a copy, so this array does not follow later changes and is fetched again
    // after the unregister.
    sysutil_callback_slot slots[SYSUTIL_SLOTS];
    cellSysutil_callback_slots(slots);
    EXPECT_EQ(slots[3].func, kSlot0Fn);
    EXPECT_EQ(slots[3].userdata, 77u);
    EXPECT_EQ(slots[3].active, 1u);
    EXPECT_EQ(slots[1].func, 0u);
    EXPECT_EQ(slots[1].userdata, 0u);
    EXPECT_EQ(slots[1].active, 0u);

    log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellSysutilUnregisterCallback(3), 0); });
    cellSysutil_callback_slots(slots);
    // The three fields are combined with OR, so the result is 0 only if unregistering cleared all
    // of them.
    EXPECT_EQ(slots[3].func | slots[3].userdata | slots[3].active, 0u);
}

TEST_F(SysutilEvents, RingKeepsThirtyOneDropsTheThirtySecondAndDeliversInOrder)
{
    guest.on(kSlot0Fn, [&](const fake_guest_call& c) { seen.push_back(event_text(c)); return 0; });
    quiet_register(0, kSlot0Fn, 9);
    // A ring of 32 entries holds 31 events, so this fills it exactly.
    for (uint32_t i = 0; i < 31; ++i)
        cellSysutilQueueEvent(0, 0x100 + i, i);
    // The newcomer is lost, not the oldest event: status 0x801 is missing from the list, and the
    // 31 earlier ones arrive whole and in order.
    const std::string dropped = log_capture_run(LOG_CAPTURE_OUT, [] { cellSysutilQueueEvent(0, 0x0801, 99); }).out;
    EXPECT_EQ(dropped, "[cellSysutil] event queue full \xE2\x80\x94 dropping status=0x801\n");
    pump();
    ASSERT_EQ(seen.size(), 31u);
    for (uint32_t i = 0; i < 31; ++i)
        EXPECT_EQ(seen[i], "ev " + std::to_string(0x100 + i) + "/" + std::to_string(i) + "/9");
}

TEST_F(SysutilEvents, EventForAnUnregisteredSlotIsConsumed)
{
    guest.on(kSlot0Fn, [&](const fake_guest_call& c) { seen.push_back("0 " + event_text(c)); return 0; });
    guest.on(kSlot2Fn, [&](const fake_guest_call& c) { seen.push_back("2 " + event_text(c)); return 0; });
    quiet_register(0, kSlot0Fn, 0);
    // Slot 2 is valid but empty and slot 7 does not exist. Neither event may block the one for
    // slot 0 behind them.
    cellSysutilQueueEvent(2, 0x0801, 1);
    cellSysutilQueueEvent(7, 0x0802, 2);
    cellSysutilQueueEvent(0, 0x0803, 3);
    pump();
    // Registering slot 2 after the first pump shows that its event was dropped, not held back: the
    // second pump delivers nothing.
    quiet_register(2, kSlot2Fn, 0);
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"0 ev 2051/3/0"}));
}

// The dialog tick comes first: a no-button dialog whose grace time has passed
// is closed before the relay pump runs, and its answer is queued behind the
// calls already waiting.
TEST_F(SysutilEvents, OnePumpRunsTicksThenGuestCallsThenEventsAndLogsTheFirstPumpOnce)
{
    constexpr uint32_t kDialogFn = 0x00030200;
    // Lets a dialog without buttons close by itself after 10 ms; the fake clock moves the time, so
    // the test does not sleep.
    EnvGuard env{{"MSGDIALOG_NOBUTTON_WAITS", "1"}, {"MSGDIALOG_AUTODISMISS_MS", "10"}};
    FakeClock clock;
    // The hooks are lambdas without captures, so they reach the fixture's list through this static
    // pointer. It is set again on each run because the fixture object is new.
    static std::vector<std::string>* s_seen;
    s_seen = &seen;
    // The hook table is global, so it is saved here and put back after the two pumps, before the
    // results are compared.
    const lv2_upper_hooks saved = g_lv2_hooks;
    g_lv2_hooks.pump_online_relay = [] {
        // The text depends on whether the dialog is still open, which shows from inside the hook
        // that the dialog tick ran first.
        s_seen->push_back(msg_dialog_state().open ? "relay with the dialog open" : "dialog relay");
    };
    g_lv2_hooks.tick_eula_dialog = [] { s_seen->push_back("eula"); };
    guest.on(kSlot0Fn, [&](const fake_guest_call& c) { seen.push_back(event_text(c)); return 0; });
    guest.on(kCallA, [&](const fake_guest_call& c) {
        seen.push_back("call " + std::to_string(c.args[0]) + " " + std::to_string(c.args[1]) + " " +
                       std::to_string(c.args[7]));
        return 0;
    });
    guest.on(kDialogFn, [&](const fake_guest_call& c) {
        seen.push_back("dialog " + std::to_string(static_cast<int32_t>(c.args[0])));
        return 0;
    });
    quiet_register(0, kSlot0Fn, 5);
    log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(call_r3("cellMsgDialogOpen2", {0, 0, kDialogFn, 0}), 0u); });
    // Moves the clock exactly to the limit, so the dialog is due at the next pump.
    clock.advance_ms(10);
    // The event is queued before the guest calls but has to be delivered after them, which shows
    // that the order comes from the pump and not from the time of queuing.
    cellSysutilQueueEvent(0, 0x0101, 0);
    EXPECT_EQ(cellSysutilQueueGuestCallback(kCallA, 1, 2), 0);
    // The short form fills only the first two arguments, giving "call 1 2 0"; this form passes all
    // eight, and the last one, 8, shows in "call 3 4 8".
    const uint64_t args[8] = {3, 4, 0, 0, 0, 0, 0, 8};
    EXPECT_EQ(cellSysutilQueueGuestCallbackArgs(kCallA, args), 0);
    EXPECT_EQ(cellSysutilQueueGuestCallback(0, 1, 2), 0) << "a zero descriptor is refused quietly";
    EXPECT_EQ(cellSysutil_pump_seen(), 0);
    const std::string first = pump();
    // A second pump with nothing queued still runs both hooks, but must not print the first-pump
    // line again.
    const std::string second = pump();
    g_lv2_hooks = saved;
    EXPECT_EQ(first, "[cellMsgDialog] no-button dialog auto-dismissed after 10 ms\n"
                     "[cellSysutil] CheckCallback: the title pumps sysutil\n");
    EXPECT_EQ(second, "");
    EXPECT_EQ(cellSysutil_pump_seen(), 1);
    // The dialog's answer, -1, comes after the two waiting calls because it was queued during this
    // pump's tick, and ahead of the event because calls are drained first.
    EXPECT_EQ(seen, (std::vector<std::string>{"dialog relay", "eula", "call 1 2 0", "call 3 4 8", "dialog -1",
                                              "ev 257/0/5", "dialog relay", "eula"}));
}

TEST_F(SysutilEvents, CallsQueuedWhileDrainingWaitForTheNextPumpEventsDoNot)
{
    guest.on(kCallA, [&](const fake_guest_call&) {
        seen.push_back("A");
        // Queued while the calls are being drained, so it belongs to the next pump. Running it at
        // once would let a callback that queues itself again hold the pump for good.
        cellSysutilQueueGuestCallback(kCallB, 0, 0);
        return 0;
    });
    guest.on(kCallB, [&](const fake_guest_call&) { seen.push_back("B"); return 0; });
    guest.on(kSlot0Fn, [&](const fake_guest_call& c) {
        seen.push_back(event_text(c));
        // Only the first event queues another, or the pump would go on finding new events. The
        // follow-up is delivered in the same pump.
        if (c.args[1] == 1)
            cellSysutilQueueEvent(0, 0x0102, 2);
        return 0;
    });
    quiet_register(0, kSlot0Fn, 0);
    cellSysutilQueueGuestCallback(kCallA, 0, 0);
    cellSysutilQueueEvent(0, 0x0101, 1);
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "ev 257/1/0", "ev 258/2/0"}));
    seen.clear();
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"B"}));
}

// A queued call that leaves its guest thread unwinds through the pump: the
// calls queued behind it wait for the next pump, ahead of those it queued.
TEST_F(SysutilEvents, CallsBehindOneThatUnwindsStayQueuedForTheNextPump)
{
    constexpr uint32_t kCallC = 0x00030120;
    // The return type is written out because the body ends in a throw and gives the compiler no
    // value to deduce it from.
    guest.on(kCallA, [&](const fake_guest_call&) -> uint64_t {
        seen.push_back("A");
        // Queued just before the unwind, so it has to line up behind the two calls that were
        // already waiting.
        cellSysutilQueueGuestCallback(kCallB, 0, 0);
        throw ppu_thread_unwind{3};
    });
    guest.on(kCallB, [&](const fake_guest_call&) { seen.push_back("B"); return 0; });
    guest.on(kCallC, [&](const fake_guest_call& c) { seen.push_back("C " + std::to_string(c.args[0])); return 0; });
    cellSysutilQueueGuestCallback(kCallA, 0, 0);
    cellSysutilQueueGuestCallback(kCallC, 1, 0);
    cellSysutilQueueGuestCallback(kCallC, 2, 0);
    bool unwound = false;
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        // The exception is caught inside the captured function, so it does not have to pass
        // through the capture; for that reason the pump is called directly here.
        try {
            cellSysutilCheckCallback();
        } catch (const ppu_thread_unwind&) {
            unwound = true;
        }
    });
    EXPECT_TRUE(unwound);
    EXPECT_EQ(seen, (std::vector<std::string>{"A"}));
    seen.clear();
    pump();
    // The two calls left over come first and B, queued by A, last. A is absent because a call that
    // unwound counts as taken.
    EXPECT_EQ(seen, (std::vector<std::string>{"C 1", "C 2", "B"}));
    seen.clear();
    // A further pump finds nothing, so the calls put back were not also left in the queue a second
    // time.
    pump();
    EXPECT_TRUE(seen.empty());
}

TEST_F(SysutilEvents, NestedPumpDeliversEventsButDoesNotDrainCalls)
{
    guest.on(kCallA, [&](const fake_guest_call&) {
        seen.push_back("A");
        cellSysutilQueueGuestCallback(kCallB, 0, 0);
        cellSysutilQueueEvent(0, 0x0101, 0);
        // Pumps again from inside a guest call. The event is delivered before A goes on, while B
        // stays queued because the outer pump is still draining.
        cellSysutilCheckCallback();
        seen.push_back("A done");
        return 0;
    });
    guest.on(kCallB, [&](const fake_guest_call&) { seen.push_back("B"); return 0; });
    guest.on(kSlot0Fn, [&](const fake_guest_call& c) { seen.push_back(event_text(c)); return 0; });
    quiet_register(0, kSlot0Fn, 0);
    cellSysutilQueueGuestCallback(kCallA, 0, 0);
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "ev 257/0/0", "A done"}));
    seen.clear();
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"B"}));
}

// Three producers and two pumping threads at once, round after round: every
// event reaches the callback exactly once (the thread sanitizer watches the
// ring and the slots).
TEST_F(SysutilEvents, SeveralProducersAndPumpsDeliverEachEventOnce)
{
    // A round queues 3 * 10 = 30 events, one below the 31 the ring can hold, so nothing is dropped
    // as long as a round is finished before the next begins. In all there are 6000.
    constexpr uint32_t kRounds = 200, kProducers = 3, kPerProducer = 10;
    constexpr uint32_t kTotal = kRounds * kProducers * kPerProducer;
    std::vector<std::atomic<uint32_t>> count(kTotal);
    std::atomic<uint32_t> delivered{0};
    guest.on(kSlot0Fn, [&](const fake_guest_call& c) {
        // The event's parameter is its index here. The count is raised before the total, so once
        // the total is reached the counts behind it are in place.
        count[c.args[1]].fetch_add(1);
        delivered.fetch_add(1);
        return 0;
    });
    quiet_register(0, kSlot0Fn, 0);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::atomic<bool> stop{false};
        std::vector<std::thread> pumps;
        for (int p = 0; p < 2; ++p)
            pumps.emplace_back([&] {
                // Both threads pump without pause until told to stop, so they compete for the same
                // events.
                while (!stop.load())
                    cellSysutilCheckCallback();
            });
        for (uint32_t round = 0; round < kRounds; ++round) {
            std::vector<std::thread> producers;
            for (uint32_t p = 0; p < kProducers; ++p)
                producers.emplace_back([&, p, round] {
                    for (uint32_t i = 0; i < kPerProducer; ++i)
                        cellSysutilQueueEvent(0, 0x0101, (round * kProducers + p) * kPerProducer + i);
                });
            for (std::thread& t : producers)
                t.join();
            const uint32_t want = (round + 1) * kProducers * kPerProducer;
            // Waits until the callbacks have seen the whole round. Without it, events of two
            // rounds could overfill the ring, and dropped ones would leave this loop waiting
            // forever.
            while (delivered.load() < want)
                std::this_thread::yield();
        }
        // Set after the last round has been delivered; both threads are joined before the flag
        // they read goes out of scope.
        stop.store(true);
        for (std::thread& t : pumps)
            t.join();
    });
    EXPECT_EQ(delivered.load(), kTotal);
    for (uint32_t i = 0; i < kTotal; ++i)
        ASSERT_EQ(count[i].load(), 1u) << "event " << i;
}

// The quit thread's copy of the slots is taken under the table's lock while the
// title registers from its own thread.
TEST_F(SysutilEvents, SlotCopyIsConsistentWhileTheTitleRegisters)
{
    std::atomic<bool> stop{false};
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::thread title([&] {
            for (uint32_t i = 1; i < 2000; ++i)
                cellSysutilRegisterCallback(i % 4, kSlot0Fn + 16 * i, 0x1000 + i);
            stop.store(true);
        });
        while (!stop.load()) {
            sysutil_callback_slot slots[SYSUTIL_SLOTS];
            cellSysutil_callback_slots(slots);
            for (const sysutil_callback_slot& s : slots) {
                // Slots not yet registered are zero and do not follow the formula, so they are
                // passed over.
                if (s.active) {
                    // Recovers i from the descriptor and compares it with the user data; a copy
                    // mixing two registrations of a slot would give different numbers.
                    ASSERT_EQ((s.func - kSlot0Fn) / 16 + 0x1000, s.userdata);
                }
            }
        }
        title.join();
    });
}

TEST_F(SysutilEvents, GuestAdaptersReadTheirArgumentsFromGuestMemory)
{
    std::vector<uint64_t> got;
    guest.on(kCallA, [&](const fake_guest_call& c) {
        got.assign(c.args, c.args + 8);
        return 0;
    });
    constexpr uint32_t kArgs = 0x00A00000;
    // Both halves of each value differ from the other arguments, so a lost upper half or a swapped
    // register shows: i = 2 gives 0x3333333300000002.
    for (uint32_t i = 0; i < 8; ++i)
        poke_be64(kArgs + 8 * i, 0x1111111100000000ull * (i + 1) + i);
    // The descriptor in the upper half of r3 is masked; the record is guest memory.
    EXPECT_EQ(call_r3("cellSysutilQueueGuestCallbackArgs", {0xFFFFFFFF00000000ull | kCallA, kArgs}), 0u);
    // Eight arguments of 8 bytes need 64 bytes, but only 8 remain above this address, so the
    // record is refused as the null one is. Neither refusal queues a call.
    EXPECT_EQ(call_r3("cellSysutilQueueGuestCallbackArgs", {kCallA, 0xFFFFFFF8}), 0x80010002u);
    EXPECT_EQ(call_r3("cellSysutilQueueGuestCallbackArgs", {kCallA, 0}), 0x80010002u);
    EXPECT_EQ(call_r3("cellSysutilQueueGuestCallback", {kCallB, 5, 6}), 0u);
    // The fake may be installed after the call was queued, because the descriptor is not run until
    // the pump.
    guest.on(kCallB, [&](const fake_guest_call& c) {
        seen.push_back("B " + std::to_string(c.args[0]) + " " + std::to_string(c.args[1]));
        return 0;
    });
    guest.on(kSlot0Fn, [&](const fake_guest_call& c) { seen.push_back(event_text(c)); return 0; });
    EXPECT_EQ(call_r3("cellSysutilRegisterCallback", {0, kSlot0Fn, 3}), 0u);
    EXPECT_EQ(call_r3("cellSysutilRegisterCallback", {5, kSlot0Fn, 3}), CELL_SYSUTIL_ERROR_VALUE);
    // The parameter is taken as 32 bits: 0x4000000000000007 arrives as 7 in the event text below.
    EXPECT_EQ(call_r3("cellSysutilQueueEvent", {0, 0x0101, 0x4000000000000007ull}), 0u);
    // Queuing and registering do not count as pumping; the flag changes with the CheckCallback
    // that follows.
    EXPECT_EQ(call_r3("cellSysutil_pump_seen", {}), 0u);
    EXPECT_EQ(call_r3("cellSysutilCheckCallback", {}), 0u);
    EXPECT_EQ(call_r3("cellSysutil_pump_seen", {}), 1u);
    ASSERT_EQ(got.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], 0x1111111100000000ull * (i + 1) + i);
    EXPECT_EQ(seen, (std::vector<std::string>{"B 5 6", "ev 257/7/3"}));
}

} // namespace
