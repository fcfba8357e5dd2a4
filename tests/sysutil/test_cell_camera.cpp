// cellCamera through the title's firmware table: the virtual camera while
// PS3_CAMERA is unset (its information record, and frames 1 and 109 byte for
// byte in a buffer of the runtime's guest area) and the no-camera answers of
// "0".
#include "runtime/sysutil/cell_camera.h"

#include "runtime/vm/vm.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls cellCamera by import name and compares r3, guest memory and log lines with exact
// expectations. PS3_CAMERA picks the device: unset gives a virtual camera whose frames are
// recomputed here by frame_byte, and "0" gives none. The first test walks one session in order,
// from Init through OpenEx, Start and the reads to Close and End, because each answer depends on
// the calls before it. The error constants are sign-extended to 64 bits, the way r3 holds them.
constexpr uint64_t sext(uint32_t code)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(code)));
}

constexpr uint64_t kNotInit = sext(CELL_CAMERA_ERROR_NOT_INIT);
constexpr uint64_t kParam = sext(CELL_CAMERA_ERROR_PARAM);
constexpr uint64_t kNotOpen = sext(CELL_CAMERA_ERROR_NOT_OPEN);
constexpr uint64_t kNoCamera = sext(CELL_CAMERA_ERROR_DEVICE_NOT_FOUND);
constexpr uint64_t kNotStarted = sext(CELL_CAMERA_ERROR_NOT_STARTED);
// The two areas are 0x100 apart, and SetUp fills 0x200 bytes from the first, so both begin each
// test with the fill pattern.
constexpr uint32_t kInfo = 0x00A40000, kRead = 0x00A40100;
// The word that four bytes of SetUp's 0xEE fill read back as; finding it means nothing was written
// there.
constexpr uint32_t kFill = 0xEEEEEEEE;
// Where a camera's frames once went, inside the title's own low memory.
constexpr uint32_t kTitleLowMemory = 0x03200000;

// Frame n as the virtual camera draws it: a 2 x 2 colour-filter pattern of two
// gradients with a 96 x 96 square of 250 moving 5 columns right and 3 rows
// down a frame.
uint8_t frame_byte(uint32_t n, uint32_t i, uint32_t j)
{
    // The moduli are 640 - 96 = 544 and 480 - 96 = 384, so the square wraps before it could cross
    // an edge.
    const uint32_t col = 5 * n % 544, row = 3 * n % 384;
    if (j >= col && j < col + 96 && i >= row && i < row + 96)
        return 250;
    // Both gradients stop at 254, as 479 * 255 / 480 and 639 * 255 / 640 round down.
    const uint32_t gv = i * 255 / 480, gh = j * 255 / 640;
    // Even rows alternate the vertical and horizontal gradients. Odd rows put the inverted
    // horizontal one in even columns and the vertical one in odd columns.
    if (i % 2 == 0)
        return static_cast<uint8_t>(j % 2 == 0 ? gv : gh);
    return static_cast<uint8_t>(j % 2 == 0 ? 255 - gh : gv);
}

class CellCamera : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        std::memset(vm_base + kInfo, 0xEE, 0x200);
    }
    // Runs the call with its standard output captured and dropped; tests that check the log call
    // call_r3 inside their own capture instead.
    static uint64_t r3(const char* import, std::initializer_list<uint64_t> args)
    {
        uint64_t v = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { v = call_r3(import, args); });
        return v;
    }
    // The first differing byte of frame n at ea, or -1.
    static int64_t first_difference(uint32_t ea, uint32_t n)
    {
        for (uint32_t i = 0; i < 480; ++i)
            for (uint32_t j = 0; j < 640; ++j)
                if (vm_base[ea + i * 640 + j] != frame_byte(n, i, j))
                    return i * 640 + j;
        return -1;
    }
};

TEST_F(CellCamera, VirtualCameraFramesInABufferOfTheRuntimeArea)
{
    // A null value leaves the variable unset whatever the surrounding environment holds, which
    // selects the virtual camera.
    EnvGuard env{{"PS3_CAMERA", nullptr}};
    // Marks the title's memory so that the loop after the last frame can show that no read wrote
    // there.
    std::memset(vm_base + kTitleLowMemory, 0x5A, CELL_CAMERA_FRAME_BYTES);

    EXPECT_EQ(r3("cellCameraGetBufferInfoEx", {0, kInfo}), kNotInit);
    const std::string init = log_capture_run(LOG_CAPTURE_OUT, [] { call_r3("cellCameraInit", {}); }).out;
    const uint32_t frame = cell_camera_frame_address();
    ASSERT_NE(frame, 0u);
    EXPECT_GE(frame, VM_RUNTIME_ALLOC_BASE) << "in the runtime's area, not the title's";
    // The sum is made in 64 bits so that it cannot wrap; the whole frame has to end at or below
    // the main stack's base.
    EXPECT_LE(uint64_t{frame} + CELL_CAMERA_FRAME_BYTES, VM_MAIN_STACK_BASE);
    EXPECT_EQ(frame % 128, 0u);
    char line[96];
    std::snprintf(line, sizeof line, "[cellCamera] Init (virtual EyeToy2, RAW8 640x480 @ guest 0x%08X)\n", frame);
    EXPECT_EQ(init, line);

    // The information record: the title's words stay, the frame address everywhere it appears.
    for (uint32_t w = 0; w < 14; ++w)
        poke_be32(kInfo + 4 * w, 0x1000 + w);
    EXPECT_EQ(r3("cellCameraOpenEx", {0, 0}), kParam);
    const std::string open = log_capture_run(LOG_CAPTURE_OUT, [] { call_r3("cellCameraOpenEx", {0, kInfo}); }).out;
    std::snprintf(line, sizeof line, "[cellCamera] OpenEx -> virtual frames at 0x%08X\n", frame);
    EXPECT_EQ(open, line);
    // Words 0, 1, 2, 9 and 10 keep what the title wrote. The frame address fills words 3, 12 and
    // 13, and 307200 is 640 * 480, one byte for each pixel.
    const uint32_t want[14] = {0x1000, 0x1001, 0x1002, frame, 307200, 640, 480, 0, 0x00EE7031, 0x1009, 0x100A,
                               0, frame, frame};
    for (uint32_t w = 0; w < 14; ++w)
        EXPECT_EQ(peek_be32(kInfo + 4 * w), want[w]) << "word " << w;
    // The record is 14 words, 56 bytes long, so the word after it must still hold the fill.
    EXPECT_EQ(peek_be32(kInfo + 56), kFill);
    // The saved record comes back whole.
    std::memset(vm_base + kInfo + 0x80, 0, 56);
    ASSERT_EQ(r3("cellCameraGetBufferInfoEx", {0, kInfo + 0x80}), 0u);
    EXPECT_EQ(std::memcmp(vm_base + kInfo, vm_base + kInfo + 0x80, 56), 0);
    // Only camera number 0 is accepted, and a null record is refused in the same way.
    EXPECT_EQ(r3("cellCameraGetBufferInfoEx", {1, kInfo + 0x80}), kParam);
    EXPECT_EQ(r3("cellCameraGetBufferInfoEx", {0, 0}), kParam);
    EXPECT_EQ(r3("cellCameraIsOpen", {0}), 1u);
    EXPECT_EQ(r3("cellCameraIsAvailable", {0}), 1u);
    EXPECT_EQ(r3("cellCameraIsAttached", {0}), 1u);
    poke_be32(kRead, kFill);
    ASSERT_EQ(r3("cellCameraGetType", {0, kRead}), 0u);
    EXPECT_EQ(peek_be32(kRead), 2u);

    // Reading before Start leaves the frame untouched.
    std::memset(vm_base + frame, 0x11, CELL_CAMERA_FRAME_BYTES);
    // Both read calls are refused, and the first and last bytes of the buffer show that no frame
    // was drawn.
    EXPECT_EQ(r3("cellCameraReadEx", {0, kRead}), kNotStarted);
    EXPECT_EQ(r3("cellCameraRead", {0, kRead, kRead + 4}), kNotStarted);
    EXPECT_EQ(vm_base[frame], 0x11);
    EXPECT_EQ(vm_base[frame + CELL_CAMERA_FRAME_BYTES - 1], 0x11);

    ASSERT_EQ(r3("cellCameraStart", {0}), 0u);
    EXPECT_EQ(r3("cellCameraIsStarted", {0}), 1u);
    ASSERT_EQ(r3("cellCameraReadEx", {0, kRead}), 0u);
    // The first successful read reports frame 1, so the refused reads above did not use up a
    // number.
    EXPECT_EQ(peek_be32(kRead), 1u);
    EXPECT_EQ(peek_be32(kRead + 4), CELL_CAMERA_FRAME_BYTES);
    EXPECT_EQ(vm_base[frame + 3 * 640 + 5], 250) << "frame 1's square at column 5, row 3";
    // Column 4 lies just left of the square. Row 3 is odd and the column even, so the value is 255
    // - 4 * 255 / 640 = 254.
    EXPECT_EQ(vm_base[frame + 3 * 640 + 4], frame_byte(1, 3, 4));
    EXPECT_EQ(first_difference(frame, 1), -1);

    // Frames 2..108 through both reads; the first Read logs that reads begin.
    std::string reads;
    for (uint32_t n = 2; n <= 108; ++n)
        reads += log_capture_run(LOG_CAPTURE_OUT, [&] {
                     // Odd frames pass null outputs and must still advance the camera. Even frames
                     // write their number, so the word last written holds 108.
                     if (n % 2)
                         call_r3("cellCameraReadEx", {0, 0});
                     else
                         call_r3("cellCameraRead", {0, kRead, 0});
                 }).out;
    // Of 107 calls only the first cellCameraRead prints. Frame 1 came through ReadEx with its
    // output dropped.
    EXPECT_EQ(reads, "[cellCamera] frame reads begin\n");
    EXPECT_EQ(peek_be32(kRead), 108u);
    ASSERT_EQ(r3("cellCameraRead", {0, kRead, kRead + 4}), 0u);
    EXPECT_EQ(peek_be32(kRead), 109u);
    EXPECT_EQ(peek_be32(kRead + 4), CELL_CAMERA_FRAME_BYTES);
    // Frame 109 is the first whose column wraps: 5 * 109 = 545, and 545 % 544 = 1, while the row
    // is 3 * 109 = 327.
    EXPECT_EQ(vm_base[frame + 327 * 640 + 1], 250) << "frame 109's square at column 1, row 327";
    EXPECT_EQ(first_difference(frame, 109), -1);

    for (uint32_t k = 0; k < CELL_CAMERA_FRAME_BYTES; ++k)
        ASSERT_EQ(vm_base[kTitleLowMemory + k], 0x5A) << "the title's memory at +" << k;

    // Close stops the camera; the saved record is no longer handed out.
    ASSERT_EQ(r3("cellCameraClose", {0}), 0u);
    EXPECT_EQ(r3("cellCameraIsStarted", {0}), 0u);
    EXPECT_EQ(r3("cellCameraReadEx", {0, kRead}), kNotStarted);
    // The library is still initialised after Close, so the answer is "not open" and not "not
    // initialised".
    EXPECT_EQ(r3("cellCameraGetBufferInfoEx", {0, kInfo + 0x80}), kNotOpen);
    // A second open keeps the one buffer.
    ASSERT_EQ(r3("cellCameraOpen", {0, kInfo}), 0u);
    EXPECT_EQ(peek_be32(kInfo + 12), frame);
    ASSERT_EQ(r3("cellCameraEnd", {}), 0u);
    EXPECT_EQ(r3("cellCameraIsOpen", {0}), 0u);
    // The buffer's address outlives End as well as Close, so an address the title kept stays the
    // same.
    EXPECT_EQ(cell_camera_frame_address(), frame);
}

TEST_F(CellCamera, ZeroMeansNoCamera)
{
    // The variable is set before Init, the call that reports whether there is a camera.
    EnvGuard env{{"PS3_CAMERA", "0"}};
    const std::string init = log_capture_run(LOG_CAPTURE_OUT, [] { call_r3("cellCameraInit", {}); }).out;
    EXPECT_EQ(init, "[cellCamera] Init (no camera)\n");
    EXPECT_EQ(cell_camera_frame_address(), 0u) << "no buffer taken";
    EXPECT_EQ(r3("cellCameraOpenEx", {0, kInfo}), kNoCamera);
    EXPECT_EQ(peek_be32(kInfo + 12), kFill) << "the record untouched";
    // The null record is checked before the missing device, so this is a parameter error even
    // without a camera.
    EXPECT_EQ(r3("cellCameraOpenEx", {0, 0}), kParam);
    ASSERT_EQ(r3("cellCameraGetType", {0, kRead}), 0u);
    EXPECT_EQ(peek_be32(kRead), 0u);
    EXPECT_EQ(r3("cellCameraGetType", {0, 0}), kParam);
    EXPECT_EQ(r3("cellCameraIsAvailable", {0}), 0u);
    EXPECT_EQ(r3("cellCameraIsAttached", {0}), 0u);
    EXPECT_EQ(r3("cellCameraIsOpen", {0}), 0u);

    // GetBufferInfoEx: zeros and "not open", said once per run.
    std::string out;
    for (int i = 0; i < 3; ++i) {
        // The area is refilled on every pass, so the zeros found are from this call. The 64 bytes
        // reach past the 56-byte record to the word that must stay filled.
        std::memset(vm_base + kInfo, 0xEE, 64);
        uint64_t v = 0;
        out += log_capture_run(LOG_CAPTURE_OUT, [&] { v = call_r3("cellCameraGetBufferInfoEx", {0, kInfo}); }).out;
        EXPECT_EQ(v, kNotOpen);
        for (uint32_t k = 0; k < 56; ++k)
            ASSERT_EQ(vm_base[kInfo + k], 0) << k;
        EXPECT_EQ(peek_be32(kInfo + 56), kFill);
    }
    // Three calls give the same answer, but the line is printed once.
    EXPECT_EQ(out, "[cellCamera] GetBufferInfoEx: no open camera (0x80140806)\n");

    // Started without a camera, a read reports a frame number and draws nothing.
    ASSERT_EQ(r3("cellCameraStart", {0}), 0u);
    // Start and ReadEx succeed without a device, and the frame count still begins at 1.
    ASSERT_EQ(r3("cellCameraReadEx", {0, kRead}), 0u);
    EXPECT_EQ(peek_be32(kRead), 1u);
}

TEST_F(CellCamera, SmallEntriesAndTheEventQueueCalls)
{
    EnvGuard env{{"PS3_CAMERA", "0"}};
    // The two event queue calls need Init, while the calls that follow answer without it.
    EXPECT_EQ(r3("cellCameraSetNotifyEventQueue2", {1, 2, 3}), kNotInit);
    EXPECT_EQ(r3("cellCameraRemoveNotifyEventQueue2", {1}), kNotInit);
    EXPECT_EQ(r3("cellCameraGetBufferSize", {0, 4}), CELL_CAMERA_FRAME_BYTES);
    for (const char* zero : {"cellCameraReset", "cellCameraSetAttribute", "cellCameraSetNotifyCallback",
                             "cellCameraRemoveNotifyCallback", "cellCameraStop", "cellCameraClose"})
        EXPECT_EQ(r3(zero, {0, 1, 2}), 0u) << zero;
    ASSERT_EQ(r3("cellCameraGetAttribute", {0, 1, kRead, kRead + 4}), 0u);
    EXPECT_EQ(peek_be32(kRead), 128u);
    EXPECT_EQ(peek_be32(kRead + 4), 0u);
    // The word is filled again because the call above left 128 in it; with a null first output the
    // call succeeds and must not touch it.
    poke_be32(kRead, kFill);
    ASSERT_EQ(r3("cellCameraGetAttribute", {0, 1, 0, kRead + 4}), 0u);
    EXPECT_EQ(peek_be32(kRead), kFill);
    ASSERT_EQ(r3("cellCameraInit", {}), 0u);
    EXPECT_EQ(r3("cellCameraSetNotifyEventQueue2", {1, 2, 3}), 0u);
    EXPECT_EQ(r3("cellCameraRemoveNotifyEventQueue2", {1}), 0u);
    ASSERT_EQ(r3("cellCameraEnd", {}), 0u);
    // End takes the library back to its state before Init, and that check comes ahead of the one
    // for an open camera.
    EXPECT_EQ(r3("cellCameraSetNotifyEventQueue2", {1, 2, 3}), kNotInit);
    EXPECT_EQ(r3("cellCameraGetBufferInfoEx", {0, kInfo}), kNotInit);
}

} // namespace
