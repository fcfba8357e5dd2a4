// cellMouse through the title's firmware table: the answers of every entry
// around Init and End, the info record, and the data calls with motion fed
// through the host entries: the clamp to a signed byte, one entry per list
// read, and accumulation that holds at the 32-bit limits.
#include "runtime/sysutil/cell_mouse.h"

#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Drives the mouse library from both ends: motion, buttons and wheel go in through the event
// entries or the host functions, and the title's calls read them back as records in guest memory
// at kOut. Error codes are widened by sign extension, because r3 is compared as a full 64-bit
// register. The fixture paints the output area before each test, and tests paint it again where an
// earlier call has written there. An event reaches a port only after Init, and the first one
// connects that port; until then its data calls answer no device.
constexpr uint64_t sext(uint32_t code)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(code)));
}

constexpr uint64_t kInvalid = sext(CELL_MOUSE_ERROR_INVALID_PARAMETER);
constexpr uint64_t kAlready = sext(CELL_MOUSE_ERROR_ALREADY_INITIALIZED);
constexpr uint64_t kUninit = sext(CELL_MOUSE_ERROR_UNINITIALIZED);
constexpr uint64_t kNoDevice = sext(CELL_MOUSE_ERROR_NO_DEVICE);
constexpr uint32_t kOut = 0x00A20000;
constexpr uint32_t kFill = 0xEEEEEEEE;

class CellMouse : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        fill();
    }
    // 0x400 bytes hold the largest output, the 647-byte info record, with painted bytes left after
    // it to show an overrun.
    static void fill() { std::memset(vm_base + kOut, 0xEE, 0x400); }
    // Runs the call inside a log capture, so what the library prints stays out of the test's own
    // output, and carries the answer out through the captured variable.
    static uint64_t r3(const char* import, std::initializer_list<uint64_t> args)
    {
        uint64_t v = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { v = call_r3(import, args); });
        return v;
    }
    // An 8-byte entry as (update, buttons, x, y, wheel), checking its zero tail.
    static std::vector<int> entry_at(uint32_t ea)
    {
        EXPECT_EQ(vm_base[ea + 5] | vm_base[ea + 6] | vm_base[ea + 7], 0);
        return {vm_base[ea], vm_base[ea + 1], static_cast<int8_t>(vm_base[ea + 2]),
                static_cast<int8_t>(vm_base[ea + 3]), static_cast<int8_t>(vm_base[ea + 4])};
    }
};

TEST_F(CellMouse, EveryEntryButInitAndTheEventsAnswersNotInitialisedBeforeInitAndAfterEnd)
{
    // Several rows carry arguments that would be refused after Init, such as address 0 or port 16.
    // They still expect the not-initialised answer, so the state check has to come before the
    // argument checks.
    const struct {
        const char* import;
        std::vector<uint64_t> args;
    } entries[] = {
        {"cellMouseEnd", {}},
        {"cellMouseGetInfo", {kOut}},
        {"cellMouseGetInfo", {0}},
        {"cellMouseGetData", {0, kOut}},
        {"cellMouseGetDataList", {0xFFFFFFFF, 0}},
        {"cellMouseSetTabletMode", {0, 1}},
        {"cellMouseClearBuf", {16}},
    };
    // The second round runs after the End that closes the first. It needs fresh paint, because the
    // list read on a port without a mouse leaves a zero count at kOut.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before Init" : "after End");
        fill();
        for (const auto& e : entries) {
            PpuContextBuilder b;
            // Arguments go into r3 upwards, by hand, because the rows keep them in a vector and
            // the r3 helper takes an initializer list.
            for (size_t i = 0; i < e.args.size(); ++i)
                b.r(3 + static_cast<int>(i), e.args[i]);
            ppu_context ctx = b.build();
            log_capture_run(LOG_CAPTURE_OUT, [&] { call(e.import, &ctx); });
            EXPECT_EQ(ctx.gpr[3], kUninit) << e.import;
        }
        // The events answer 0 and are dropped.
        EXPECT_EQ(r3("cellMouse_moveEvent", {0, 5, 5}), 0u);
        EXPECT_EQ(r3("cellMouse_buttonEvent", {0, 1, 1}), 0u);
        EXPECT_EQ(r3("cellMouse_wheelEvent", {1, 1}), 0u);
        EXPECT_EQ(peek_be32(kOut), kFill);
        ASSERT_EQ(r3("cellMouseInit", {2}), 0u);
        // Had the events sent before Init been kept, port 0 or 1 would now count as connected and
        // answer 0.
        EXPECT_EQ(r3("cellMouseGetDataList", {0, kOut}), kNoDevice) << "no mouse connected before Init";
        EXPECT_EQ(r3("cellMouseGetDataList", {1, kOut}), kNoDevice);
        ASSERT_EQ(r3("cellMouseEnd", {}), 0u);
    }
}

TEST_F(CellMouse, InitAndTheInfoRecordOfConnectedPorts)
{
    for (uint64_t max : {0ull, 3ull, 0xFFFFFFFFull})
        EXPECT_EQ(r3("cellMouseInit", {max}), kInvalid) << max;
    // Only the low 32 bits of the register count: 0x100000002 is taken as a maximum of 2, which
    // the info record below reports.
    ASSERT_EQ(r3("cellMouseInit", {0x100000002ull}), 0u);
    EXPECT_EQ(r3("cellMouseInit", {2}), kAlready);
    EXPECT_EQ(r3("cellMouseGetInfo", {0}), kInvalid);
    // Only 256 bytes remain from 0xFFFFFF00, fewer than the record needs.
    EXPECT_EQ(r3("cellMouseGetInfo", {0xFFFFFF00u}), kInvalid) << "a record past the guest space";

    ASSERT_EQ(r3("cellMouseGetInfo", {kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 2u);
    for (uint32_t i = 4; i < CELL_MOUSE_INFO_BYTES; ++i)
        ASSERT_EQ(vm_base[kOut + i], 0) << "byte " << i << " zeroed";
    EXPECT_EQ(vm_base[kOut + CELL_MOUSE_INFO_BYTES], 0xEE) << "nothing past the 647 bytes";

    cell_mouse_button_event(1, 1, true);   // connects port 1
    fill();
    ASSERT_EQ(r3("cellMouseGetInfo", {kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut + 4), 1u);
    // One status byte per port starts at +520, and 16-bit vendor and product numbers start at +12
    // and +266. Port 1 is therefore at +521, +14 and +268, and the fields of port 0 stay zero.
    EXPECT_EQ(vm_base[kOut + 520], 0);
    EXPECT_EQ(vm_base[kOut + 521], 1);
    EXPECT_EQ(vm_base[kOut + 14] << 8 | vm_base[kOut + 15], 0x054C) << "vendor of port 1";
    EXPECT_EQ(vm_base[kOut + 268] << 8 | vm_base[kOut + 269], 1) << "product of port 1";
    EXPECT_EQ(vm_base[kOut + 12] | vm_base[kOut + 13] | vm_base[kOut + 266] | vm_base[kOut + 267], 0);
}

TEST_F(CellMouse, DataCallsRefusePortsPastTheMaximumAndNullRecords)
{
    // With a maximum of 1 only port 0 can be read. Port 1 is refused by the data calls, yet
    // SetTabletMode accepts it below.
    ASSERT_EQ(r3("cellMouseInit", {1}), 0u);
    for (const char* data : {"cellMouseGetData", "cellMouseGetDataList"}) {
        SCOPED_TRACE(data);
        for (uint64_t port : {1ull, 2ull, 4ull, 8ull, 16ull, 0xFFFFFFFFull})
            EXPECT_EQ(r3(data, {port, kOut}), kInvalid) << port;
        EXPECT_EQ(r3(data, {0, 0}), kInvalid);
        EXPECT_EQ(peek_be32(kOut), kFill);
    }
    for (const char* setter : {"cellMouseSetTabletMode", "cellMouseClearBuf"})
        for (uint64_t port : {2ull, 4ull, 8ull, 16ull, 0xFFFFFFFFull})
            EXPECT_EQ(r3(setter, {port, 0}), kInvalid) << setter << " " << port;
    EXPECT_EQ(r3("cellMouseSetTabletMode", {1, 1}), 0u) << "ports 0 and 1, whatever the maximum";

    // No mouse: the list holds count 0 and nothing after it, the entry 8 zero bytes.
    EXPECT_EQ(r3("cellMouseGetDataList", {0, kOut}), kNoDevice);
    EXPECT_EQ(peek_be32(kOut), 0u);
    EXPECT_EQ(peek_be32(kOut + 4), kFill);
    EXPECT_EQ(r3("cellMouseGetData", {0, kOut}), kNoDevice);
    // The upper half still held paint after the list read, so a zero here shows that GetData
    // cleared all eight bytes itself.
    EXPECT_EQ(peek_be64(kOut), 0u);
    EXPECT_EQ(peek_be32(kOut + 8), kFill);
}

TEST_F(CellMouse, MotionClampsToASignedByteAndEachListReadReturnsOneEntry)
{
    ASSERT_EQ(r3("cellMouseInit", {2}), 0u);
    // Events add up before the clamp: 127 - 128 + 5 gives 4, while 300 is reported as 127 and the
    // remaining 173 is dropped by the read. Only the low byte of a register counts, so 0x1FF is
    // -1, 0x180 is -128 and 0x101 is 1.
    const struct {
        const char* what;
        std::vector<int> dx, dy, wheel;
        std::vector<int> entry;   // update, buttons, x, y, wheel
    } cases[] = {
        {"300 to the right", {100, 100, 100}, {}, {}, {1, 0, 127, 0, 0}},
        {"300 up, wheel down", {}, {-100, -100, -100}, {-1, -1}, {1, 0, 0, -128, -2}},
        {"back and forth", {127, -128, 5}, {1}, {}, {1, 0, 4, 1, 0}},
        {"bytes of the registers", {0x1FF}, {0x180}, {0x101}, {1, 0, -1, -128, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int d : c.dx)
            EXPECT_EQ(r3("cellMouse_moveEvent", {0, static_cast<uint64_t>(d), 0}), 0u);
        // This axis goes in through the host function and the other through the firmware entry, so
        // both ways into the port are covered.
        for (int d : c.dy)
            cell_mouse_move_event(0, 0, static_cast<int8_t>(d));
        for (int d : c.wheel)
            EXPECT_EQ(r3("cellMouse_wheelEvent", {0, static_cast<uint64_t>(d)}), 0u);
        fill();
        ASSERT_EQ(r3("cellMouseGetDataList", {0, kOut}), 0u);
        EXPECT_EQ(peek_be32(kOut), 1u);
        // The entry follows the 4-byte count and takes 8 bytes, which puts the first untouched
        // word at +12.
        EXPECT_EQ(entry_at(kOut + 4), c.entry);
        EXPECT_EQ(peek_be32(kOut + 12), kFill) << "one entry";
        // Read and cleared: nothing new until the next event.
        ASSERT_EQ(r3("cellMouseGetDataList", {0, kOut}), 0u);
        EXPECT_EQ(peek_be32(kOut), 0u);
    }

    // Buttons stay until released; GetData reports the update flag of the port.
    cell_mouse_button_event(0, 0x05, true);
    cell_mouse_button_event(0, 0x01, false);
    ASSERT_EQ(r3("cellMouseGetData", {0, kOut}), 0u);
    EXPECT_EQ(entry_at(kOut), (std::vector<int>{1, 4, 0, 0, 0}));
    ASSERT_EQ(r3("cellMouseGetData", {0, kOut}), 0u);
    EXPECT_EQ(entry_at(kOut), (std::vector<int>{0, 4, 0, 0, 0}));

    // ClearBuf drops the motion not read yet; port 2 events go nowhere.
    cell_mouse_move_event(0, 50, 50);
    cell_mouse_move_event(2, 50, 50);
    ASSERT_EQ(r3("cellMouseClearBuf", {0}), 0u);
    ASSERT_EQ(r3("cellMouseGetDataList", {0, kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u);
    // Port 1 is still without a mouse, so the event for port 2 was not redirected to it.
    EXPECT_EQ(r3("cellMouseGetDataList", {1, kOut}), kNoDevice);
}

// Host motion and the title's reads share the port records: no movement is
// lost or counted twice across reads.
TEST_F(CellMouse, HostMotionAndTitleReadsFromTwoThreads)
{
    ASSERT_EQ(r3("cellMouseInit", {1}), 0u);
    constexpr int64_t kMoves = 3000;
    std::atomic<int64_t> seen{0};
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int64_t i = 0; i < kMoves; ++i) {
            cell_mouse_move_event(0, 1, -1);
            // Fewer than 127 moves ahead of the reader: a read reports a signed byte.
            while (seen.load(std::memory_order_acquire) + 100 < i)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    int64_t x = 0, y = 0;
    bool last = false;
    while (!last) {
        // The flag must be loaded before the read. Loaded after it, moves made between the two
        // would be left behind when the loop ends.
        last = done.load(std::memory_order_acquire);   // then one more read takes what is left
        // The call can answer no device until the first move connects the port, and a count of 0
        // leaves the bytes of an earlier entry in place. Both must be ruled out before adding, or
        // old motion would be counted again.
        if (cellMouseGetDataList(0, kOut, 0, 0, 0, 0, 0, 0) == 0 && peek_be32(kOut) == 1) {
            x += static_cast<int8_t>(vm_base[kOut + 6]);
            y += static_cast<int8_t>(vm_base[kOut + 7]);
        }
        seen.store(x, std::memory_order_release);
    }
    host.join();
    EXPECT_EQ(x, kMoves);
    EXPECT_EQ(y, -kMoves);
}

TEST_F(CellMouse, AccumulatedMotionHoldsAtTheThirtyTwoBitLimits)
{
    const struct {
        int32_t total;
        int8_t delta;
        int32_t sum;
    } cases[] = {
        {0, 127, 127},
        {-5, -128, -133},
        {INT32_MAX - 10, 100, INT32_MAX},
        {INT32_MAX, 127, INT32_MAX},
        {INT32_MAX, -1, INT32_MAX - 1},
        {INT32_MIN + 5, -128, INT32_MIN},
        {INT32_MIN, -1, INT32_MIN},
        {INT32_MIN, 1, INT32_MIN + 1},
    };
    // The delta is widened to int for the message, since a stream would print an int8_t as a
    // character.
    for (const auto& c : cases)
        EXPECT_EQ(cell_mouse_accumulate(c.total, c.delta), c.sum) << c.total << " + " << int{c.delta};
}

} // namespace
