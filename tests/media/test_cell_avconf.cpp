// The audio and video output set-up: the fixed answers, Configure and the
// configuration it reports, the resolution table, the gamma setter's range,
// the display-gamma override, the refusing export and upload libraries, and
// records at the end of the guest space.
#include "runtime/host/host_state.h"
#include "runtime/media/cell_avconf.h"
#include "runtime/ppu/ppu_hle.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the guest-facing audio and video output handlers with records in fake guest memory and
// checks return codes, raw record bytes and log text. Most checks go through call, which drops the
// log, or out_of, which keeps it. Setters and getters share state held by the code under test, so
// the steps inside a test depend on their order, as with Configure followed by the two getters
// that report it. The tests also expect default values at their start, so what one test sets must
// not reach the next.
constexpr uint32_t kRec = 0x00900000;

// Takes four arguments and fills the handler's other four with 0. The result comes out through the
// captured rc, because log_capture_run itself returns the captured output.
uint64_t call(uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t),
              uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0)
{
    uint64_t rc = 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(a, b, c, d, 0, 0, 0, 0); });
    return rc;
}

// Returns the text alone, so a caller that also cares about the return code checks it inside the
// body.
std::string out_of(const std::function<void()>& body)
{
    return log_capture_run(LOG_CAPTURE_OUT, body).out;
}

class CellAvconf : public GuestMemoryTest {
protected:
    // Copies a guest range so that a whole record is compared at once, padding included. Both
    // additions are made on the host pointer, so a range that ends at the end of the guest space
    // does not wrap in 32 bits.
    std::vector<uint8_t> bytes(uint32_t ea, uint32_t n) { return {vm_base + ea, vm_base + ea + n}; }

    // The gamma travels in floating-point register 1, which the eight integer arguments cannot
    // carry, hence the context. Register 3 starts as 0x77, neither success nor the error code, so
    // a handler that leaves it alone is noticed.
    uint64_t set_gamma(double g)
    {
        ppu_context ctx = PpuContextBuilder().f(1, g).r(3, 0x77).build();
        log_capture_run(LOG_CAPTURE_OUT, [&] { cellVideoOutSetGamma_ctx(&ctx); });
        return ctx.gpr[3];
    }

    // Reads the stored gamma back through the getter. The record is a big-endian float, so the
    // word is swapped first and its bits are then copied into a float.
    float gamma()
    {
        EXPECT_EQ(call(cellVideoOutGetGamma, 0, kRec), 0u);
        const uint32_t w = peek_be32(kRec);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
};

TEST_F(CellAvconf, SoundAvailability)
{
    // The columns are type, rates, channels, then the answers of the first and the second call.
    // The rates act as bits: 0x14 is 0x10 plus 4 and answers like 4 alone. With rates 4 the second
    // call takes 2, 6 and 8 channels but not 4, while the first call, which gets no channel count,
    // answers 6.
    struct {
        uint32_t type, rates, channels;
        uint64_t one, two;
    } cases[] = {
        {0, 4, 2, 6, 1}, {0, 4, 6, 6, 1}, {0, 4, 8, 6, 1}, {0, 4, 4, 6, 0}, {0, 0x14, 6, 6, 1},
        {0, 2, 6, 2, 0}, {4, 0, 6, 6, 0}, {8, 4, 8, 6, 0},  {1, 4, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.rates << " " << c.channels);
        EXPECT_EQ(call(cellAudioOutGetSoundAvailability, 0, c.type, c.rates, 0), c.one);
        EXPECT_EQ(call(cellAudioOutGetSoundAvailability2, 0, c.type, c.rates, c.channels), c.two);
    }
    // Output 5 still has one device; the video counterpart answers 0 for output 1.
    EXPECT_EQ(call(cellAudioOutGetNumberOfDevice, 5), 1u);
}

TEST_F(CellAvconf, AudioRecords)
{
    // The fill is longer than the 70-byte record: it shows that zero bytes were really written,
    // and byte 70 shows where writing stopped.
    std::memset(vm_base + kRec, 0xFF, 80);
    EXPECT_EQ(out_of([&] { EXPECT_EQ(cellAudioOutGetDeviceInfo(0, 1, kRec, 0, 0, 0, 0, 0), 0u); }),
              "[cellAvconfExt] AudioOutGetDeviceInfo(out=0, dev=1)\n");
    std::vector<uint8_t> want(70, 0);
    want[1] = 3, want[2] = 2;
    // Three entries four bytes apart pair the channel counts 2, 6 and 8 with rate 4, the
    // combinations the availability call accepts. Byte 1 holds their number, 3.
    want[7] = 2, want[8] = 4, want[11] = 6, want[12] = 4, want[15] = 8, want[16] = 4;
    EXPECT_EQ(bytes(kRec, 70), want);
    EXPECT_EQ(vm_base[kRec + 70], 0xFF);

    EXPECT_EQ(call(cellAudioOutGetConfiguration, 0, kRec), 0u);
    // The device record still lies here with other non-zero bytes, so the zeros prove that all 16
    // bytes are rewritten.
    EXPECT_EQ(bytes(kRec, 16), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(call(cellAudioOutGetState, 0, 0, kRec), 0u);
    EXPECT_EQ(bytes(kRec, 16), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(call(cellAudioOutGetConfiguration, 0, 0), CELL_AVCONF_ERROR_NULL);
    EXPECT_EQ(call(cellAudioOutGetDeviceInfo, 0, 0, 0), CELL_AVCONF_ERROR_NULL);
    EXPECT_EQ(call(cellAudioOutGetState, 0, 0, 0), CELL_AVCONF_ERROR_NULL);
    EXPECT_EQ(out_of([] { EXPECT_EQ(cellAudioOutConfigure(0, 0, 0, 0, 0, 0, 0, 0), 0u); }),
              "[cellAvconfExt] AudioOutConfigure(audioOut=0) -> ok\n");
}

TEST_F(CellAvconf, ConfigureAndTheConfigurationReported)
{
    // Before any Configure: 1280 x 720, format 1, aspect 2, pitch 5120.
    std::memset(vm_base + kRec, 0xFF, 16);
    EXPECT_EQ(call(cellVideoOutGetConfiguration, 0, kRec), 0u);
    // The last four bytes are the big-endian pitch: 0x1400 is 5120, or 1280 pixels of 4 bytes.
    EXPECT_EQ(bytes(kRec, 16), (std::vector<uint8_t>{2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0}));
    // A pitch of 0 asks for the default, width times 4: id 1 gives 1920 x 4 = 7680 and id 4 gives
    // 720 x 4 = 2880. A pitch that is given, such as 8192, is kept.
    struct {
        uint8_t id;
        uint32_t pitch_in, pitch;
    } cases[] = {{1, 0, 7680}, {1, 8192, 8192}, {4, 0, 2880}, {13, 0, 3840}, {14, 0, 5120}, {0, 0, 5120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.id));
        std::memset(vm_base + kRec, 0, 16);
        vm_base[kRec] = c.id;
        vm_base[kRec + 1] = 3;
        vm_base[kRec + 2] = 1;
        poke_be32(kRec + 12, c.pitch_in);
        const std::string out = out_of([&] { EXPECT_EQ(cellVideoOutConfigure(0, kRec, 0, 0, 0, 0, 0, 0), 0u); });
        EXPECT_EQ(out, "[cellVideoOut] Configure(videoOut=0)\n[cellVideoOut] Configure: resId=" + std::to_string(c.id) +
                           ", format=3, aspect=1, pitch=" + std::to_string(c.pitch) + "\n");
        // Reads back into a different place than the input record, since otherwise the bytes poked
        // above would satisfy the checks by themselves.
        EXPECT_EQ(call(cellVideoOutGetConfiguration, 0, kRec + 0x100), 0u);
        EXPECT_EQ(vm_base[kRec + 0x100], c.id);
        EXPECT_EQ(peek_be32(kRec + 0x100 + 12), c.pitch);
        // The state record follows Configure too, with the resolution id at byte 8.
        EXPECT_EQ(call(cellVideoOutGetState, 0, 0, kRec + 0x200), 0u);
        EXPECT_EQ(vm_base[kRec + 0x200 + 8], c.id);
    }
    EXPECT_EQ(call(cellVideoOutConfigure, 1, kRec), CELL_VIDEO_OUT_ERROR_OUTPUT);
    EXPECT_EQ(call(cellVideoOutConfigure, 0, 0), CELL_VIDEO_OUT_ERROR_NULL);
    EXPECT_EQ(call(cellVideoOutGetConfiguration, 1, kRec), CELL_VIDEO_OUT_ERROR_OUTPUT);
    EXPECT_EQ(cellVideoOut_set_resolution(1), 7680u);
    // An id outside the table falls back to the pitch of 1280 x 720.
    EXPECT_EQ(cellVideoOut_set_resolution(200), 5120u);
}

TEST_F(CellAvconf, VideoStateResolutionAndDeviceInfo)
{
    EXPECT_EQ(call(cellVideoOutGetState, 0, 0, kRec), 0u);
    EXPECT_EQ(bytes(kRec, 16), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 0, 0, 0, 1}));
    // Output 1 is accepted but has nothing to report, so its success must come with a record
    // cleared over this fill.
    std::memset(vm_base + kRec, 0xFF, 16);
    EXPECT_EQ(call(cellVideoOutGetState, 1, 0, kRec), 0u);
    EXPECT_EQ(bytes(kRec, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(call(cellVideoOutGetState, 2, 0, kRec), CELL_VIDEO_OUT_ERROR_OUTPUT);
    // With both a bad output and a null record, the null record is reported, so the pointer is
    // checked first.
    EXPECT_EQ(call(cellVideoOutGetState, 2, 0, 0), CELL_VIDEO_OUT_ERROR_NULL);

    struct {
        uint32_t id;
        uint16_t w, h;
    } res[] = {{0, 1280, 720}, {1, 1920, 1080}, {4, 720, 480}, {5, 720, 576}, {10, 1600, 1080}, {14, 1280, 720}};
    for (const auto& r : res) {
        EXPECT_EQ(call(cellVideoOutGetResolution, r.id, kRec), 0u);
        // The width sits in the upper half of the word and the height in the lower: 1920 x 1080
        // reads as 0x07800438.
        EXPECT_EQ(peek_be32(kRec), static_cast<uint32_t>(r.w) << 16 | r.h) << r.id;
    }
    EXPECT_EQ(out_of([&] { cellVideoOutGetResolution(1, kRec, 0, 0, 0, 0, 0, 0); }),
              "[cellVideoOut] GetResolution(id=1) -> 1920x1080\n");

    std::memset(vm_base + kRec, 0xFF, 300);
    EXPECT_EQ(call(cellVideoOutGetDeviceInfo, 0, 0, kRec), 0u);
    std::vector<uint8_t> want(268, 0);
    const uint8_t head[7] = {5, 1, 0, 0, 4, 2, 1};
    std::memcpy(want.data(), head, 7);
    const uint8_t ids[4] = {4, 5, 2, 1};
    // Four entries of eight bytes start at offset 12, matching the 4 at byte 4. Each has the id,
    // 1, 0, 2 pattern that the state record shows from byte 8. The rest of the 268 bytes stays 0.
    for (int k = 0; k < 4; ++k) {
        want[12 + 8 * k] = ids[k];
        want[13 + 8 * k] = 1;
        want[15 + 8 * k] = 2;
    }
    EXPECT_EQ(bytes(kRec, 268), want);
    EXPECT_EQ(vm_base[kRec + 268], 0xFF);
    EXPECT_EQ(call(cellVideoOutGetNumberOfDevice, 0), 1u);
    EXPECT_EQ(call(cellVideoOutGetNumberOfDevice, 1), 0u);
    EXPECT_EQ(call(cellVideoOutGetResolutionAvailability, 0, 127), 1u);
    EXPECT_EQ(call(cellVideoOutGetResolutionAvailability, 0, 128), 0u);
    EXPECT_EQ(call(cellVideoOutGetResolutionAvailability, 1, 2), 0u);
}

TEST_F(CellAvconf, GammaRangeAndTheDisplayOverride)
{
    EXPECT_EQ(gamma(), 1.0f);
    // The bounds are taken as floats. The double 0.8 lies just below 0.8f and is still accepted,
    // 1.2f as a double lies just above 1.2 and is accepted as well, and 1.2000002 rounds to a
    // float above 1.2f and is refused.
    struct {
        double g;
        bool taken;
    } cases[] = {{1.25, false}, {0.8, true}, {static_cast<double>(0.8f), true}, {0.79999, false},
                 {static_cast<double>(1.2f), true}, {1.2000002, false}, {1.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.g);
        const float before = gamma();
        // The error is a negative 32-bit code, sign-extended to fill the 64-bit register.
        EXPECT_EQ(set_gamma(c.g), c.taken ? 0u : 0xFFFFFFFF8002B223ull);
        EXPECT_EQ(gamma(), c.taken ? static_cast<float>(c.g) : before);
    }
    ppu_context ctx = PpuContextBuilder().f(1, 1.25).build();
    // The requested value is logged even when, as here, it is refused.
    EXPECT_EQ(out_of([&] { cellVideoOutSetGamma_ctx(&ctx); }), "[cellAvconfExt] VideoOutSetGamma(1.25)\n");
    EXPECT_EQ(call(cellVideoOutGetGamma, 0, 0), CELL_AVCONF_ERROR_NULL);

    // A value other than the default 1.0, so the checks below can tell the title's gamma from a
    // reset one.
    set_gamma(0.9);
    {
        EnvGuard env({{"PS3_DISPLAY_GAMMA", nullptr}});
        EXPECT_EQ(cellAvconfExt_display_gamma(), 0.9f);   // no override: the title's gamma
    }
    {
        EnvGuard env({{"PS3_DISPLAY_GAMMA", "2.2"}});
        EXPECT_EQ(cellAvconfExt_display_gamma(), 0.9f);   // read once, already read as unset
        // The reset drops the remembered environment value, so the next call reads 2.2. Without
        // another reset, the change to 0 below goes unnoticed.
        host_state_reset_floor(host_floor::firmware);
        EXPECT_EQ(cellAvconfExt_display_gamma(), 2.2f);
        env.set("PS3_DISPLAY_GAMMA", "0");
        EXPECT_EQ(cellAvconfExt_display_gamma(), 2.2f);
    }
    {
        EnvGuard env({{"PS3_DISPLAY_GAMMA", "-3"}});
        host_state_reset_floor(host_floor::firmware);
        EXPECT_EQ(cellAvconfExt_display_gamma(), 1.0f);   // not above 0: the title's (reset) gamma
    }
}

TEST_F(CellAvconf, ExportAndUploadRefuse)
{
    FakeGuestCaller guest;
    std::vector<uint64_t> seen;
    // Keeps the arguments of the latest callback; an empty vector means that the guest was not
    // called.
    guest.on(0x00930000, [&](const fake_guest_call& c) {
        seen = {c.args[0], c.args[1]};
        return 0;
    });
    EXPECT_EQ(call(cellVideoExportStart, 0, 0x00930000, 7), CELL_VIDEO_EXPORT_ERROR_NOT_INIT);
    EXPECT_EQ(call(cellVideoExportAbort), CELL_VIDEO_EXPORT_ERROR_NOT_INIT);
    EXPECT_EQ(call(cellVideoExportGetProgress, kRec), CELL_VIDEO_EXPORT_ERROR_NOT_INIT);
    EXPECT_EQ(call(cellVideoExportInit), 0u);
    EXPECT_EQ(call(cellVideoExportInit), CELL_VIDEO_EXPORT_ERROR_ALREADY_INIT);
    // Covers the Start made before Init too: that refusal did not reach the callback.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(call(cellVideoExportStart, 0, 0x00930000, 7), CELL_VIDEO_EXPORT_ERROR_UNSUPPORTED);
    // After Init the refusal is also delivered to the callback, with the error first and the
    // title's own argument, 7, second.
    EXPECT_EQ(seen, (std::vector<uint64_t>{CELL_VIDEO_EXPORT_ERROR_UNSUPPORTED, 7}));
    EXPECT_EQ(call(cellVideoExportAbort), 0u);
    // A non-zero word, so that the progress of 0 is seen to be written.
    poke_be32(kRec, 5);
    EXPECT_EQ(call(cellVideoExportGetProgress, kRec), 0u);
    EXPECT_EQ(peek_be32(kRec), 0u);
    EXPECT_EQ(call(cellVideoExportGetProgress, 0), CELL_VIDEO_EXPORT_ERROR_NULL);
    EXPECT_EQ(call(cellVideoExportEnd), 0u);
    EXPECT_EQ(call(cellVideoExportAbort), CELL_VIDEO_EXPORT_ERROR_NOT_INIT);

    EXPECT_EQ(call(cellVideoUploadStart), CELL_VIDEO_UPLOAD_ERROR_NOT_INIT);
    EXPECT_EQ(call(cellVideoUploadCancel), CELL_VIDEO_UPLOAD_ERROR_NOT_INIT);
    EXPECT_EQ(call(cellVideoUploadInit), 0u);
    EXPECT_EQ(call(cellVideoUploadInit), CELL_VIDEO_UPLOAD_ERROR_ALREADY_INIT);
    // Init does not make Start succeed; it changes the answer from not initialised to busy.
    EXPECT_EQ(call(cellVideoUploadStart), CELL_VIDEO_UPLOAD_ERROR_BUSY);
    EXPECT_EQ(call(cellVideoUploadCancel), 0u);
    EXPECT_EQ(call(cellVideoUploadGetStatus, 0), CELL_VIDEO_UPLOAD_ERROR_NULL);
    EXPECT_EQ(call(cellVideoUploadGetStatus, kRec), 0u);
    EXPECT_EQ(call(cellVideoUploadTerm), 0u);
    EXPECT_EQ(call(cellVideoUploadGetStatus, kRec), CELL_VIDEO_UPLOAD_ERROR_NOT_INIT);
}

TEST_F(CellAvconf, RecordsAtTheEndOfTheSpaceAreNotWrittenPastIt)
{
    // Each record starts 8 bytes before the end: none fits, none is written.
    const uint32_t ea = static_cast<uint32_t>(VM_GUEST_SPACE - 8);
    std::memset(vm_base + ea, 0xAA, 8);
    EXPECT_EQ(call(cellAudioOutGetDeviceInfo, 0, 0, ea), CELL_AVCONF_ERROR_NULL);
    EXPECT_EQ(call(cellAudioOutGetConfiguration, 0, ea), CELL_AVCONF_ERROR_NULL);
    EXPECT_EQ(call(cellAudioOutGetState, 0, 0, ea), CELL_AVCONF_ERROR_NULL);
    EXPECT_EQ(call(cellVideoOutGetState, 0, 0, ea), CELL_VIDEO_OUT_ERROR_NULL);
    EXPECT_EQ(call(cellVideoOutGetConfiguration, 0, ea), CELL_VIDEO_OUT_ERROR_NULL);
    EXPECT_EQ(call(cellVideoOutGetDeviceInfo, 0, 0, ea), CELL_VIDEO_OUT_ERROR_NULL);
    // Configure reads its record instead of writing it, and the pitch at offset 12 would lie past
    // the end, so it needs the same check.
    EXPECT_EQ(call(cellVideoOutConfigure, 0, ea), CELL_VIDEO_OUT_ERROR_NULL);
    EXPECT_EQ(bytes(ea, 8), std::vector<uint8_t>(8, 0xAA));
    // A four-byte resolution record fits exactly.
    EXPECT_EQ(call(cellVideoOutGetResolution, 2, ea + 4), 0u);
    // Id 2 is 1280 x 720, written into the very last four bytes of the space.
    EXPECT_EQ(peek_be32(ea + 4), 1280u << 16 | 720u);
}

} // namespace
