// cellGem without motion controllers: the initialised flag and the controller
// count are atomic; the four selected hues are kept under a host lock, which
// Init, End and TrackHues take. Guest records are written through the checked
// span and the runtime store sequence, attributes and requests read through
// checked loads.
#include "runtime/sysutil/cell_gem.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/cell_camera.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

inline constexpr host_log_channel k_log_cell_gem{"cellGem", host_log_stream::out};

// Indexed by controller number: a library-pick request in TrackHues gives controller 0 hue 240,
// controller 1 hue 0, controller 2 hue 120 and controller 3 hue 300.
constexpr uint32_t k_library_hues[CELL_GEM_MAX_CONTROLLERS] = {240, 0, 120, 300};

// Queries read the two atomics without a lock. Init stores the flag last, with release order, so a
// reader that sees it set through initialized() also sees the count from that Init. The hues are
// plain words and may be touched only with hue_lock held.
struct gem_state {
    std::atomic<bool> initialized{false};
    std::atomic<uint32_t> max_connect{0};
    std::mutex hue_lock;
    uint32_t hues[CELL_GEM_MAX_CONTROLLERS] = {CELL_GEM_HUE_NONE, CELL_GEM_HUE_NONE, CELL_GEM_HUE_NONE,
                                               CELL_GEM_HUE_NONE};
};
gem_state s_gem;

// Puts back the values the members start with, under the lock so that no TrackHues call sees
// half-reset hues.
void gem_reset()
{
    std::lock_guard<std::mutex> g(s_gem.hue_lock);
    s_gem.initialized.store(false, std::memory_order_relaxed);
    s_gem.max_connect.store(0, std::memory_order_relaxed);
    for (uint32_t& h : s_gem.hues)
        h = CELL_GEM_HUE_NONE;
}

// The cast turns a code with bit 31 set, such as 0x80121804, into a negative number before
// hle_sext widens it to the 64-bit result. Small positive answers keep their value.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

bool initialized()
{
    // Acquire pairs with the release store in cellGemInit; a relaxed load here could let a caller
    // read an old max_connect.
    return s_gem.initialized.load(std::memory_order_acquire);
}

// The entries that only ask whether the library is initialised.
uint64_t plain_answer(uint32_t code)
{
    return initialized() ? answer(code) : answer(CELL_GEM_ERROR_UNINITIALIZED);
}

// Entries whose not-initialised answer is the invalid-parameter code and that
// take a controller number 0..3: 0 when both pass.
uint32_t controller_check(uint32_t num)
{
    // Tested before the number, so number 9 answers invalid parameter before Init and not
    // connected after it.
    if (!initialized())
        return CELL_GEM_ERROR_INVALID_PARAMETER;
    if (num >= CELL_GEM_MAX_CONTROLLERS)
        return CELL_GEM_NOT_CONNECTED;
    return 0;
}

// A zeroed record of n bytes at ea with `first` (when given) as its first word.
bool store_zeroed(uint32_t ea, uint32_t n, uint32_t first = 0)
{
    // Sized for the largest record stored here, the 48-byte image state; the 40-byte info record
    // uses the front part.
    uint8_t img[CELL_GEM_IMAGE_STATE_BYTES] = {};
    vm_put_be32(img, first);
    // The size test comes first, so a length above 48 answers false and the store never reads past
    // the buffer.
    return n <= sizeof img && vm_rt_checked_store_bytes(ea, img, n);
}

} // namespace

HOST_STATE_UNIT(cell_gem, host_floor::firmware, gem_reset);

// The already-initialised test comes before the null test, so a second Init with a null attribute
// pointer still answers already initialised.
uint64_t cellGemInit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t attr = lo32(r3);
    host_log(k_log_cell_gem, "Init()\n");
    // Held from the flag test to the flag store: of two threads initialising at once, the second
    // finds the flag set.
    std::lock_guard<std::mutex> g(s_gem.hue_lock);
    if (s_gem.initialized.load(std::memory_order_relaxed))
        return answer(CELL_GEM_ERROR_ALREADY_INITIALIZED);
    if (attr == 0)
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    // The count is the second word of the attribute record and is capped at 4: a request for 7 is
    // kept as 4, a request for 2 stays 2, and 0 is accepted as 0.
    const uint32_t count = vm_checked_load32(attr + 4);
    s_gem.max_connect.store(count < CELL_GEM_MAX_CONTROLLERS ? count : CELL_GEM_MAX_CONTROLLERS,
                            std::memory_order_relaxed);
    // End leaves the hues as they were, so an earlier session's choices have to be dropped here.
    for (uint32_t& h : s_gem.hues)
        h = CELL_GEM_HUE_NONE;
    // Must stay the last store: it publishes the count and the hues set above.
    s_gem.initialized.store(true, std::memory_order_release);
    return 0;
}

// Answers 0 whether or not the library was initialised. Only the flag is cleared; the next Init
// overwrites the count and the hues.
uint64_t cellGemEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_gem, "End()\n");
    std::lock_guard<std::mutex> g(s_gem.hue_lock);
    s_gem.initialized.store(false, std::memory_order_release);
    return 0;
}

// The record's first word is the capped count from Init, and the other 36 bytes are zero. A failed
// store gets the same answer as a null pointer.
uint64_t cellGemGetInfo(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r3);
    if (!initialized())
        return answer(CELL_GEM_ERROR_UNINITIALIZED);
    if (ea == 0 || !store_zeroed(ea, CELL_GEM_INFO_BYTES, s_gem.max_connect.load(std::memory_order_relaxed)))
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    return 0;
}

// Only the record pointer in r6 is looked at, and only for null. Nothing is written to it, since
// the answer is not connected for whatever controller is asked about.
uint64_t cellGemGetState(uint64_t, uint64_t, uint64_t, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!initialized())
        return answer(CELL_GEM_ERROR_UNINITIALIZED);
    if (lo32(r6) == 0)
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    return answer(CELL_GEM_NOT_CONNECTED);
}

// As in GetState, the pointer is tested for null but nothing is stored through it.
uint64_t cellGemGetHue(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!initialized())
        return answer(CELL_GEM_ERROR_UNINITIALIZED);
    if (lo32(r4) == 0)
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    return answer(CELL_GEM_NOT_CONNECTED);
}

uint64_t cellGemGetImageState(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r4);
    if (!initialized())
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    // The tests run left to right, so a bad number or a null pointer leaves guest memory
    // untouched. These failures answer the error code, while a zeroed record answers the plain
    // value 1 below.
    if (lo32(r3) >= CELL_GEM_MAX_CONTROLLERS || ea == 0 || !store_zeroed(ea, CELL_GEM_IMAGE_STATE_BYTES))
        return answer(CELL_GEM_NOT_CONNECTED);
    return CELL_GEM_NOT_CONNECTED_ANSWER;
}

// The controller number in r3 is not looked at; the flags are one 64-bit word, stored as 0.
uint64_t cellGemGetStatusFlags(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r4);
    if (!initialized())
        return answer(CELL_GEM_ERROR_UNINITIALIZED);
    if (ea == 0 || !vm_rt_checked64(ea, 0))
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    return 0;
}

uint64_t cellGemGetTrackerHue(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r4);
    if (const uint32_t code = controller_check(lo32(r3)))
        return answer(code);
    // The untracked hue is written even though the call then answers an error, so the title's word
    // is set on that path too.
    if (ea == 0 || !vm_rt_checked32(ea, CELL_GEM_HUE_NONE))
        return answer(CELL_GEM_NOT_CONNECTED);
    return answer(CELL_GEM_ERROR_NOT_A_HUE);
}

// Each of the four request words picks the library's hue, keeps the stored one, or is stored as it
// stands. Starting from untracked hues, the request {0x04000000, 0x08000000, 60, 0x02000000}
// leaves {240, 0x02000000, 60, 0x02000000}.
uint64_t cellGemTrackHues(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t req = lo32(r3), res = lo32(r4);
    uint32_t hues[CELL_GEM_MAX_CONTROLLERS];
    {
        // Covers the whole update, so two calls cannot mix their hues. The local copy lets the
        // result be stored after the lock is released.
        std::lock_guard<std::mutex> g(s_gem.hue_lock);
        if (req == 0)
            return answer(s_gem.initialized.load(std::memory_order_relaxed) ? CELL_GEM_NOT_CONNECTED
                                                                             : CELL_GEM_ERROR_INVALID_PARAMETER);
        for (uint32_t i = 0; i < CELL_GEM_MAX_CONTROLLERS; ++i) {
            const uint32_t want = vm_checked_load32(req + 4 * i);
            if (want == CELL_GEM_HUE_LIBRARY_PICK)
                s_gem.hues[i] = k_library_hues[i];
            else if (want != CELL_GEM_HUE_KEEP)
                s_gem.hues[i] = want;
            // Taken after the update, so a keep request reports the hue already in force, not the
            // request word.
            hues[i] = s_gem.hues[i];
        }
    }
    // The result array is optional; with a null pointer the hues are still set.
    if (res != 0) {
        uint8_t img[4 * CELL_GEM_MAX_CONTROLLERS];
        for (uint32_t i = 0; i < CELL_GEM_MAX_CONTROLLERS; ++i)
            vm_put_be32(img + 4 * i, hues[i]);
        vm_rt_checked_store_bytes(res, img, sizeof img);
    }
    return 0;
}

// The hue asked about is not examined: after Init each one answers 1.
uint64_t cellGemIsTrackableHue(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return plain_answer(1);
}

uint64_t cellGemCalibrate(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return plain_answer(CELL_GEM_NOT_CONNECTED);
}

// With no controllers there is nothing to update, so this entry and the next four only tell
// whether Init has run.
uint64_t cellGemUpdateStart(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return plain_answer(0);
}

uint64_t cellGemUpdateFinish(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return plain_answer(0);
}

uint64_t cellGemReset(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return plain_answer(0);
}

uint64_t cellGemEnableMagnetometer(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return plain_answer(0);
}

uint64_t cellGemEnableCameraPitchAngleCorrection(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                 uint64_t, uint64_t)
{
    return plain_answer(0);
}

// Works before Init, as the size depends only on the controller count: 1 or 2 need 0x120000 bytes,
// 3 or 4 need 0x140000, and 0 or 5 is refused.
uint64_t cellGemGetMemorySize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t n = lo32(r3);
    if (n == 1 || n == 2)
        return 0x120000;
    if (n == 3 || n == 4)
        return 0x140000;
    return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
}

uint64_t cellGemConvertVideoStart(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r3);
    if (!initialized())
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    // Null needs its own test, because 0 is a multiple of 128 and would pass the alignment test
    // below.
    if (ea == 0)
        return answer(CELL_GEM_NOT_CONNECTED);
    // The buffer must start on a 128-byte boundary: 0x1080 passes, 0x1040 does not.
    if (ea % 128 != 0)
        return answer(CELL_GEM_ERROR_INVALID_ALIGNMENT);
    return CELL_GEM_NO_VIDEO;
}

// ConvertVideoStart never answers 0, so no conversion can be pending here and an initialised
// library answers not started.
uint64_t cellGemConvertVideoFinish(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!initialized())
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    return answer(CELL_GEM_ERROR_CONVERT_NOT_STARTED);
}

uint64_t cellGemPrepareVideoConvert(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t attr = lo32(r3);
    if (!initialized())
        return answer(CELL_GEM_ERROR_INVALID_PARAMETER);
    if (attr == 0)
        return answer(CELL_GEM_NOT_CONNECTED);
    const uint32_t version = vm_checked_load32(attr), format = vm_checked_load32(attr + 4);
    // Format 1 needs nothing more; any other non-zero format also needs a non-zero word at offset
    // 32, which is loaded only in that case. Version 2 with format 3 and a zero there answers not
    // connected.
    if (version == 2 && format != 0 && (format == 1 || vm_checked_load32(attr + 32) != 0))
        return CELL_GEM_NO_VIDEO;
    return answer(CELL_GEM_NOT_CONNECTED);
}

// The rumble value is only logged, cut to its low 8 bits: 0x1FF shows as 255.
uint64_t cellGemSetRumble(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t num = lo32(r3);
    if (const uint32_t code = controller_check(num))
        return answer(code);
    host_log(k_log_cell_gem, "SetRumble(%u, %u): controller disconnected\n", num, static_cast<uint8_t>(r4));
    return CELL_GEM_NOT_CONNECTED_ANSWER;
}

uint64_t cellGemInvalidateCalibration(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    if (const uint32_t code = controller_check(lo32(r3)))
        return answer(code);
    return CELL_GEM_NOT_CONNECTED_ANSWER;
}

int32_t cellGemPrepareCamera(uint32_t max_exposure, float image_quality)
{
    if (!initialized())
        return static_cast<int32_t>(CELL_GEM_ERROR_INVALID_PARAMETER);
    host_log(k_log_cell_gem, "PrepareCamera(exposure=%d, quality=%g): no Move camera input\n",
             static_cast<int32_t>(max_exposure), static_cast<double>(image_quality));
    // Both outcomes are non-zero, so preparation never reports success; an open camera only
    // changes which code comes back.
    return cell_camera_is_open() ? static_cast<int32_t>(0x80010003u) : static_cast<int32_t>(CELL_GEM_NO_VIDEO);
}

int32_t cellGemForceRGB(uint32_t num, float red, float green, float blue)
{
    if (const uint32_t code = controller_check(num))
        return static_cast<int32_t>(code);
    // Refuses infinities and NaN only. No range is enforced, so 2.0 passes.
    if (!std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue))
        return static_cast<int32_t>(CELL_GEM_NOT_CONNECTED);
    return CELL_GEM_NOT_CONNECTED_ANSWER;
}

// Serves callers that have only the integer registers: r3 carries the exposure and the quality is
// passed as 0.
uint64_t cellGemPrepareCamera_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    return hle_sext(cellGemPrepareCamera(lo32(r3), 0.0f));
}

uint64_t cellGemForceRGB_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Zeros are finite, so the colour test cannot fail on this path and the controller number
    // decides the answer.
    return hle_sext(cellGemForceRGB(lo32(r3), 0.0f, 0.0f, 0.0f));
}
