// cellGem through the title's firmware table and the start-up context rows:
// the answers of every entry around Init and End, the records it zeroes, the
// hue selection, and the float arguments of ForceRGB and PrepareCamera as the
// calling convention places them.
#include "runtime/sysutil/cell_gem.h"

#include "tests/kit/env_guard.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Widens a 32-bit code with its sign, since answers are compared as the whole 64-bit r3:
// 0x80121801 becomes 0xFFFFFFFF80121801. An answer that was only zero-extended would fail the
// comparison.
constexpr uint64_t sext(uint32_t code)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(code)));
}

// Named by the last hex digits of the code. Both k801 and k803 are answers before Init, depending
// on the entry, and k803 also answers some bad arguments after Init, so the code alone does not
// tell the cause.
constexpr uint64_t k801 = sext(0x80121801), k802 = sext(0x80121802), k803 = sext(0x80121803),
                   k804 = sext(0x80121804), k805 = sext(0x80121805), k809 = sext(0x80121809),
                   k80B = sext(0x8012180B);
constexpr uint32_t kOut = 0x00A30000, kAttr = 0x00A30800, kReq = 0x00A30900;
// The word peek_be32 gives for four bytes that still hold the 0xEE fill, which is how the tests
// show that a call wrote nothing there.
constexpr uint32_t kFill = 0xEEEEEEEE;

class CellGem : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        // Only these 0x100 bytes carry the pattern. A new output area with a guard word after it
        // has to fit inside them or be filled by its own test.
        std::memset(vm_base + kOut, 0xEE, 0x100);
    }
    // The captured log text is thrown away here, so a test that checks a log line makes its own
    // capture around call_r3.
    static uint64_t r3(const char* import, std::initializer_list<uint64_t> args)
    {
        uint64_t v = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { v = call_r3(import, args); });
        return v;
    }
    static uint64_t init(uint32_t controllers)
    {
        // Only the count word at +4 is set; the rest of the attribute stays as it was. Any other
        // use of kAttr must write its fields after this call.
        poke_be32(kAttr + 4, controllers);
        return r3("cellGemInit", {kAttr});
    }
    // The context rows: r3 and f1..f3.
    static uint64_t force_rgb(uint64_t num, double r, double g, double b)
    {
        // The components travel in floating-point registers, which the integer argument list of r3
        // cannot fill, so the context is built by hand. The answer replaces the controller number
        // in r3.
        ppu_context ctx = PpuContextBuilder().r(3, num).f(1, r).f(2, g).f(3, b).build();
        call("cellGemForceRGB", &ctx);
        return ctx.gpr[3];
    }
};

struct gem_call {
    const char* import;
    std::vector<uint64_t> args;
    uint64_t answer;
};

// Runs the calls in table order on the shared library state, with the arguments in r3, r4 and so
// on. An entry that changes the state therefore affects the rows after it.
void expect_answers(const std::vector<gem_call>& calls)
{
    // The using declaration makes the fixture's call public in this local type, so a free function
    // can reach it. No fixture object is created.
    struct caller : FirmwareImportsTest {
        using FirmwareImportsTest::call;
    };
    for (const gem_call& c : calls) {
        PpuContextBuilder b;
        for (size_t i = 0; i < c.args.size(); ++i)
            b.r(3 + static_cast<int>(i), c.args[i]);
        ppu_context ctx = b.build();
        log_capture_run(LOG_CAPTURE_OUT, [&] { caller::call(c.import, &ctx); });
        EXPECT_EQ(ctx.gpr[3], c.answer) << c.import << " " << (c.args.empty() ? 0 : c.args[0]);
    }
}

TEST_F(CellGem, EveryEntryBeforeInitAndAfterEnd)
{
    // Null addresses and controller 4 get the same answer as good arguments, so the initialisation
    // check comes before the argument checks. End answers 0 even with nothing to end, which lets
    // the same table run twice.
    const std::vector<gem_call> calls = {
        {"cellGemGetInfo", {kOut}, k801}, {"cellGemGetInfo", {0}, k801},
        {"cellGemGetState", {0, 0, 0, kOut}, k801}, {"cellGemGetHue", {0, kOut}, k801},
        {"cellGemGetImageState", {0, kOut}, k803}, {"cellGemGetImageState", {4, 0}, k803},
        {"cellGemGetStatusFlags", {0, kOut}, k801}, {"cellGemGetTrackerHue", {0, kOut}, k803},
        {"cellGemTrackHues", {0, kOut}, k803}, {"cellGemIsTrackableHue", {0}, k801},
        {"cellGemPrepareCamera", {500}, k803}, {"cellGemCalibrate", {0}, k801},
        {"cellGemUpdateStart", {kOut, 0}, k801}, {"cellGemUpdateFinish", {}, k801}, {"cellGemReset", {0}, k801},
        {"cellGemEnableMagnetometer", {0, 1}, k801}, {"cellGemEnableCameraPitchAngleCorrection", {1}, k801},
        {"cellGemConvertVideoStart", {0x1000}, k803}, {"cellGemConvertVideoFinish", {}, k803},
        {"cellGemPrepareVideoConvert", {kAttr}, k803}, {"cellGemSetRumble", {0, 255}, k803},
        {"cellGemForceRGB", {0}, k803}, {"cellGemInvalidateCalibration", {0}, k803},
        // Needs no initialisation.
        {"cellGemGetMemorySize", {4}, 0x140000}, {"cellGemEnd", {}, 0},
    };
    expect_answers(calls);
    // One Init and End pair between the two runs: the second run passes only if End brings every
    // entry back to its answer from before Init.
    ASSERT_EQ(init(1), 0u);
    ASSERT_EQ(r3("cellGemEnd", {}), 0u);
    expect_answers(calls);
    EXPECT_EQ(peek_be32(kOut), kFill) << "nothing written while not initialised";
}

TEST_F(CellGem, InitCapsTheControllersAndInfoZeroesItsRecord)
{
    EXPECT_EQ(r3("cellGemInit", {0}), k803);
    // Counts above 4 are cut to 4, while smaller ones, 0 included, are kept. 0xFFFFFFFF must be
    // compared as unsigned: read as -1 it would slip under the limit.
    const struct {
        uint32_t asked, kept;
    } cases[] = {{7, 4}, {0xFFFFFFFF, 4}, {4, 4}, {2, 2}, {0, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(init(c.asked), 0u) << c.asked;
        EXPECT_EQ(init(c.asked), k802);
        // The fill is renewed for each case, because otherwise the zeroes of the previous case
        // would satisfy the byte checks below.
        std::memset(vm_base + kOut, 0xEE, 0x40);
        ASSERT_EQ(r3("cellGemGetInfo", {kOut}), 0u);
        EXPECT_EQ(peek_be32(kOut), c.kept) << c.asked;
        for (uint32_t i = 4; i < CELL_GEM_INFO_BYTES; ++i)
            ASSERT_EQ(vm_base[kOut + i], 0) << "byte " << i;
        EXPECT_EQ(peek_be32(kOut + CELL_GEM_INFO_BYTES), kFill);
        // Without this End the next case's Init would answer k802, as the repeated Init above
        // does.
        ASSERT_EQ(r3("cellGemEnd", {}), 0u);
    }
    // An attribute at the very end of the guest space reads as 0 controllers.
    ASSERT_EQ(r3("cellGemInit", {0xFFFFFFFEu}), 0u);
    // The attribute address 0xFFFFFFFE is not null, so Init accepts it, but its count at +4 would
    // start at 0x100000002, beyond a 32-bit address.
    ASSERT_EQ(r3("cellGemGetInfo", {kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u);
    EXPECT_EQ(r3("cellGemGetInfo", {0}), k803);
}

TEST_F(CellGem, TrackHuesPicksKeepsAndStoresUnderTheLock)
{
    ASSERT_EQ(init(4), 0u);
    // The pick depends on the controller: index 0 gets 240 and index 3 gets 300. Index 1 asks to
    // keep a hue when none was selected since Init, so it reports CELL_GEM_HUE_NONE, and index 2
    // stores the 90 it was given.
    const uint32_t request[] = {CELL_GEM_HUE_LIBRARY_PICK, CELL_GEM_HUE_KEEP, 90, CELL_GEM_HUE_LIBRARY_PICK};
    for (uint32_t i = 0; i < 4; ++i)
        poke_be32(kReq + 4 * i, request[i]);
    ASSERT_EQ(r3("cellGemTrackHues", {kReq, kOut}), 0u);
    const uint32_t want[] = {240, CELL_GEM_HUE_NONE, 90, 300};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(peek_be32(kOut + 4 * i), want[i]) << i;
    // The result is four words, 16 bytes, so the fifth word must keep the fill.
    EXPECT_EQ(peek_be32(kOut + 16), kFill);

    // Keep everything: the selection stays; a null result address gets nothing.
    for (uint32_t i = 0; i < 4; ++i)
        poke_be32(kReq + 4 * i, CELL_GEM_HUE_KEEP);
    std::memset(vm_base + kOut, 0xEE, 16);
    ASSERT_EQ(r3("cellGemTrackHues", {kReq, 0}), 0u);
    EXPECT_EQ(peek_be32(kOut), kFill);
    ASSERT_EQ(r3("cellGemTrackHues", {kReq, kOut}), 0u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(peek_be32(kOut + 4 * i), want[i]) << i;
    EXPECT_EQ(r3("cellGemTrackHues", {0, kOut}), k804);

    // Init starts the selection over.
    ASSERT_EQ(r3("cellGemEnd", {}), 0u);
    // The request still says keep for all four, so a hue left over from before End would show up
    // here. Four words come back although Init asked for one controller.
    ASSERT_EQ(init(1), 0u);
    ASSERT_EQ(r3("cellGemTrackHues", {kReq, kOut}), 0u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(peek_be32(kOut + 4 * i), CELL_GEM_HUE_NONE) << i;
}

TEST_F(CellGem, QueriesAnswerAsForControllersThatAreNotConnected)
{
    ASSERT_EQ(init(2), 0u);
    // Init has already read kAttr, so the same memory now becomes a video convert attribute.
    // Written before init, the word at +4 would be overwritten with the controller count.
    poke_be32(kAttr, 2);
    poke_be32(kAttr + 4, 1);
    // The records sit 0x40 apart, which leaves room for the word at +32. With 3 at +4 that word
    // decides: 1 there is accepted with answer 6, 0 is refused with k804.
    const uint32_t attr_other = kAttr + 0x40, attr_bad = kAttr + 0x80, attr_v1 = kAttr + 0xC0;
    poke_be32(attr_other, 2);
    poke_be32(attr_other + 4, 3);
    poke_be32(attr_other + 32, 1);
    poke_be32(attr_bad, 2);
    poke_be32(attr_bad + 4, 3);   // +32 is 0
    poke_be32(attr_v1, 1);
    poke_be32(attr_v1 + 4, 1);
    // All three outputs and their guard words lie inside the filled area; the last guard ends at
    // kOut + 0x9B.
    const uint32_t image = kOut + 0x40, hue = kOut + 0x80, flags = kOut + 0x90;
    // Controller numbers are checked against four, not against the two asked for at Init: 3
    // answers 1 from GetImageState, while 4 answers k804. GetStatusFlags takes even 8.
    // ConvertVideoStart refuses 0x1040, a multiple of 64 only, and accepts 0x1080, a multiple of
    // 128.
    expect_answers({
        {"cellGemGetState", {0, 0, 0, kOut}, k804}, {"cellGemGetState", {3, 0, 0, 0}, k803},
        {"cellGemGetHue", {0, kOut}, k804}, {"cellGemGetHue", {0, 0}, k803},
        {"cellGemGetImageState", {4, image}, k804}, {"cellGemGetImageState", {0xFFFFFFFF, image}, k804},
        {"cellGemGetImageState", {0, 0}, k804}, {"cellGemGetImageState", {3, image}, 1},
        {"cellGemGetTrackerHue", {4, hue}, k804}, {"cellGemGetTrackerHue", {16, hue}, k804},
        {"cellGemGetTrackerHue", {0, 0}, k804}, {"cellGemGetTrackerHue", {1, hue}, k80B},
        {"cellGemGetStatusFlags", {0, 0}, k803}, {"cellGemGetStatusFlags", {8, flags}, 0},
        {"cellGemIsTrackableHue", {12345}, 1}, {"cellGemCalibrate", {0}, k804},
        {"cellGemUpdateStart", {0, 0}, 0}, {"cellGemUpdateFinish", {}, 0}, {"cellGemReset", {1}, 0},
        {"cellGemEnableMagnetometer", {0, 1}, 0}, {"cellGemEnableCameraPitchAngleCorrection", {1}, 0},
        {"cellGemGetMemorySize", {0}, k803}, {"cellGemGetMemorySize", {1}, 0x120000},
        {"cellGemGetMemorySize", {2}, 0x120000}, {"cellGemGetMemorySize", {3}, 0x140000},
        {"cellGemGetMemorySize", {5}, k803}, {"cellGemGetMemorySize", {0xFFFFFFFF}, k803},
        {"cellGemConvertVideoStart", {0}, k804}, {"cellGemConvertVideoStart", {0x1040}, k805},
        {"cellGemConvertVideoStart", {0x1080}, 6}, {"cellGemConvertVideoFinish", {}, k809},
        {"cellGemPrepareVideoConvert", {0}, k804}, {"cellGemPrepareVideoConvert", {kAttr}, 6},
        {"cellGemPrepareVideoConvert", {attr_other}, 6}, {"cellGemPrepareVideoConvert", {attr_bad}, k804},
        {"cellGemPrepareVideoConvert", {attr_v1}, k804}, {"cellGemPrepareVideoConvert", {0xFFFFFFF0u}, k804},
        {"cellGemSetRumble", {4, 1}, k804}, {"cellGemSetRumble", {0xFFFFFFFF, 1}, k804},
        {"cellGemSetRumble", {3, 0x1FF}, 1}, {"cellGemInvalidateCalibration", {4}, k804},
        {"cellGemInvalidateCalibration", {8}, k804}, {"cellGemInvalidateCalibration", {0}, 1},
    });
    EXPECT_EQ(peek_be32(kOut), kFill) << "GetState and GetHue write nothing";
    for (uint32_t i = 0; i < CELL_GEM_IMAGE_STATE_BYTES; ++i)
        ASSERT_EQ(vm_base[image + i], 0) << "image state byte " << i;
    EXPECT_EQ(peek_be32(image + CELL_GEM_IMAGE_STATE_BYTES), kFill);
    // Every GetTrackerHue call given this address answers an error, yet the word is written.
    EXPECT_EQ(peek_be32(hue), CELL_GEM_HUE_NONE);
    EXPECT_EQ(peek_be64(flags), 0u);
    EXPECT_EQ(peek_be32(flags + 8), kFill);
    // Only the low byte of the rumble value counts: 0x180 is logged as 128.
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [] { call_r3("cellGemSetRumble", {2, 0x180}); }).out;
    EXPECT_EQ(out, "[cellGem] SetRumble(2, 128): controller disconnected\n");
}

TEST_F(CellGem, ForceRgbTakesSinglePrecisionComponentsFromF1ToF3)
{
    ASSERT_EQ(init(4), 0u);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Components need only be finite as floats: 1.1 passes although it is above 1, and 3.4e38
    // passes because it is just below the largest float, about 3.4028e38.
    const struct {
        uint64_t num;
        double r, g, b;
        uint64_t answer;
    } cases[] = {
        {0, 0.25, 0.5, 1.1, 1},
        {0xABCDEF0000000003ull, 1, 0, 0, 1},   // the low word is the controller
        {0, 0.25, nan, 0.5, k804},
        {1, -nan, 0, 0, k804},
        {2, 0, 0, inf, k804},
        {3, -inf, 0, 0, k804},
        {0, 0, 1e39, 0, k804},   // finite as a double, infinite as the float it is read as
        {0, 0, 3.4e38, 0, 1},
        {4, 0, 0, 0, k804},
        {8, 0, 0, 0, k804},
        {16, 0, 0, 0, k804},
        {0xFFFFFFFF, 0, 0, 0, k804},
        {4, nan, 0, 0, k804},
    };
    for (const auto& c : cases)
        EXPECT_EQ(force_rgb(c.num, c.r, c.g, c.b), c.answer)
            << "controller 0x" << std::hex << c.num << " " << c.r << " " << c.g << " " << c.b;
    ASSERT_EQ(r3("cellGemEnd", {}), 0u);
    // The arguments are good ones, so k803 can only come from the library being ended.
    EXPECT_EQ(force_rgb(0, 0, 0, 0), k803);
}

TEST_F(CellGem, PrepareCameraLogsItsArgumentsAndAnswersByTheCamera)
{
    // The low word 0xFFFFFFF9 is -7 as a signed int, and the upper word must be ignored. The float
    // is the second parameter but the first floating-point one, so it arrives in f1.
    ppu_context ctx = PpuContextBuilder().r(3, 0xABCDEF00FFFFFFF9ull).f(1, 0.3).build();
    call("cellGemPrepareCamera", &ctx);
    EXPECT_EQ(ctx.gpr[3], k803);
    ASSERT_EQ(init(1), 0u);
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                                // The context is built again because the first call left its
                                // answer in r3, where the exposure has to be.
                                ctx = PpuContextBuilder().r(3, 0xABCDEF00FFFFFFF9ull).f(1, 0.3).build();
                                call("cellGemPrepareCamera", &ctx);
                            }).out;
    EXPECT_EQ(ctx.gpr[3], 6u) << "no camera open";
    EXPECT_EQ(out, "[cellGem] PrepareCamera(exposure=-7, quality=0.3): no Move camera input\n");

    // With the camera open (a virtual camera while PS3_CAMERA is unset).
    EnvGuard env{{"PS3_CAMERA", nullptr}};
    ASSERT_EQ(r3("cellCameraInit", {}), 0u);
    ASSERT_EQ(r3("cellCameraOpenEx", {0, kOut}), 0u);
    ctx = PpuContextBuilder().r(3, 100).f(1, 0.5).build();
    log_capture_run(LOG_CAPTURE_OUT, [&] { call("cellGemPrepareCamera", &ctx); });
    // The same call answered 6 before the camera was opened. This code lies outside the 0x801218xx
    // range of the other errors here.
    EXPECT_EQ(ctx.gpr[3], sext(0x80010003));
}

} // namespace
