// cellCamera with a virtual camera. Whether a camera exists is decided once,
// from PS3_CAMERA, by the first entry point that asks; a camera takes its
// frame buffer from the runtime's guest area then, so its frames never land in
// memory the title's image, data or heap may use. The flags are atomic; the
// decision, the saved information record and the frame counter are kept under
// one lock, which a frame's rendering holds as well.
#include "runtime/sysutil/cell_camera.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

struct camera_switches {
    host_switch camera{"PS3_CAMERA", host_switch_kind::text, host_floor::firmware, "-",
                       "a value starting with 0 means no camera; anything else, or unset, a virtual camera "
                       "(the launcher sets 0)"};
};
HOST_SWITCHES(camera_switches) s_sw;

inline constexpr host_log_channel k_log_cell_camera{"cellCamera", host_log_stream::out};

// 56 / 4 = 14 words, the unit in which the record is written, read back and saved.
constexpr uint32_t k_info_words = CELL_CAMERA_INFO_BYTES / 4;
constexpr uint32_t k_frame_alignment = 128;

struct camera_state {
    // 1 is a camera, 0 none. Once it is 0 or more it stays so until camera_reset.
    std::atomic<int32_t> present{-1};   // -1 until the switch is read
    // Stored before present becomes 1, so a thread that sees the camera also sees its buffer
    // address.
    std::atomic<uint32_t> frame_ea{0};
    std::atomic<bool> initialized{false}, open{false}, started{false};
    std::mutex lock;
    // The record as it stood after the last successful open, in host byte order. It is meaningful
    // only while open is true, since closing leaves the old words here.
    uint32_t buffer_info[k_info_words] = {};
    // Number of the last frame handed out. The first read after a reset returns 1; opening,
    // closing and ending leave the count running.
    uint32_t frame = 0;
    host_log_first no_open_lines{1};
    host_log_first read_lines{1};
    host_log_first no_buffer_lines{1};
};
camera_state s_cam;

// Puts present back to -1, so the next entry point that asks reads the switch again and takes a
// frame buffer anew.
void camera_reset()
{
    std::lock_guard<std::mutex> g(s_cam.lock);
    s_cam.present.store(-1, std::memory_order_relaxed);
    s_cam.frame_ea.store(0, std::memory_order_relaxed);
    s_cam.initialized.store(false, std::memory_order_relaxed);
    s_cam.open.store(false, std::memory_order_relaxed);
    s_cam.started.store(false, std::memory_order_relaxed);
    std::memset(s_cam.buffer_info, 0, sizeof s_cam.buffer_info);
    s_cam.frame = 0;
    s_cam.no_open_lines.reset();
    s_cam.read_lines.reset();
    s_cam.no_buffer_lines.reset();
}

// The code passes through int32_t so that its top bit counts as a sign: 0x80140804 reaches the
// title as 0xFFFFFFFF80140804.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// Whether there is a camera: read from the switch once; a camera takes its
// frame buffer then, and without one (the runtime area full) there is none.
bool camera_present()
{
    // The fast path takes no lock. This acquire pairs with the release store below, which makes
    // frame_ea visible along with a present of 1.
    const int32_t known = s_cam.present.load(std::memory_order_acquire);
    if (known >= 0) [[likely]]
        return known == 1;
    std::lock_guard<std::mutex> g(s_cam.lock);
    // Tested again under the lock: of two threads that both saw -1, the second finds the decision
    // made and does not allocate a second buffer.
    if (s_cam.present.load(std::memory_order_relaxed) < 0) {
        bool yes = s_sw.camera.first_char() != '0';
        if (yes) {
            const uint32_t ea = gcm_guest_alloc(CELL_CAMERA_FRAME_BYTES, k_frame_alignment);
            if (ea == 0 && s_cam.no_buffer_lines.take())
                host_log(k_log_cell_camera, "no guest memory for the frame buffer: no camera\n");
            s_cam.frame_ea.store(ea, std::memory_order_relaxed);
            yes = ea != 0;
        }
        // Must be the last store of the decision, because readers on the fast path rely on
        // frame_ea as soon as they see this value.
        s_cam.present.store(yes ? 1 : 0, std::memory_order_release);
    }
    return s_cam.present.load(std::memory_order_relaxed) == 1;
}

// Frame n (the caller holds the lock and has a camera), written straight into
// the frame buffer as one block.
void render_frame(uint32_t n)
{
    const uint32_t ea = s_cam.frame_ea.load(std::memory_order_relaxed);
    vm_block_write(ea, CELL_CAMERA_FRAME_BYTES, [n](uint8_t* dst) {
        for (uint32_t i = 0; i < CELL_CAMERA_HEIGHT; ++i) {
            uint8_t* row = dst + i * CELL_CAMERA_WIDTH;
            // Brightness grows down the picture: row 240 gives 240 * 255 / 480 = 127, and the last
            // row, 479, gives 254, so the value fits a byte.
            const uint8_t gv = static_cast<uint8_t>(i * 255 / CELL_CAMERA_HEIGHT);
            for (uint32_t j = 0; j < CELL_CAMERA_WIDTH; ++j) {
                const uint8_t gh = static_cast<uint8_t>(j * 255 / CELL_CAMERA_WIDTH);
                // A repeating 2 x 2 pattern. Even rows alternate the vertical and the horizontal
                // gradient; odd rows alternate the inverted horizontal gradient and the vertical
                // one. The pixel at row 1, column 0 is therefore 255 - 0 = 255, while its
                // neighbour at column 1 is 0.
                row[j] = i % 2 == 0 ? (j % 2 == 0 ? gv : gh) : (j % 2 == 0 ? static_cast<uint8_t>(255 - gh) : gv);
            }
        }
        // The square moves 5 pixels right and 3 down per frame and wraps on each axis by itself.
        // The moduli are 640 - 96 = 544 and 480 - 96 = 384, so column and row stay at most 543 and
        // 383 and the square never crosses an edge. Frame 1 has it at (5, 3); at frame 109 the
        // column is 545 % 544 = 1.
        const uint32_t col = (5 * n) % (CELL_CAMERA_WIDTH - CELL_CAMERA_SQUARE);
        const uint32_t top = (3 * n) % (CELL_CAMERA_HEIGHT - CELL_CAMERA_SQUARE);
        for (uint32_t i = top; i < top + CELL_CAMERA_SQUARE; ++i)
            std::memset(dst + i * CELL_CAMERA_WIDTH + col, CELL_CAMERA_SQUARE_BYTE, CELL_CAMERA_SQUARE);
    });
}

// The next frame: the counter advances first, and the frame drawn is the new value.
uint32_t next_frame()
{
    // Held through the drawing as well, so that two reading threads cannot mix their frames in the
    // one buffer.
    std::lock_guard<std::mutex> g(s_cam.lock);
    const uint32_t n = ++s_cam.frame;
    // Without a camera there is no buffer to draw into, yet the counter still advances and its
    // value is returned.
    if (s_cam.present.load(std::memory_order_relaxed) == 1)
        render_frame(n);
    return n;
}

// Shared by Open and OpenEx. The address is tested before the camera, so a bad one is reported as
// a parameter error even when no camera exists. On success the title's record is completed in
// place and a copy is saved for GetBufferInfoEx.
uint64_t open_camera(uint32_t ea)
{
    if (ea == 0 || !vm_span(ea, CELL_CAMERA_INFO_BYTES))
        return answer(CELL_CAMERA_ERROR_PARAM);
    if (!camera_present())
        return answer(CELL_CAMERA_ERROR_DEVICE_NOT_FOUND);
    // Relaxed is enough here: camera_present has just synchronised with the thread that stored the
    // address.
    const uint32_t frame = s_cam.frame_ea.load(std::memory_order_relaxed);
    // Word index and value; +0, +4, +8, +36 and +40 stay as the title set them.
    const uint32_t fields[][2] = {
        {3, frame}, {4, CELL_CAMERA_FRAME_BYTES}, {5, CELL_CAMERA_WIDTH}, {6, CELL_CAMERA_HEIGHT}, {7, 0},
        {8, 0x00EE7031}, {11, 0}, {12, frame}, {13, frame},
    };
    // Covers both the writes and the reading back, so that two opens cannot leave a saved record
    // mixed from both.
    std::lock_guard<std::mutex> g(s_cam.lock);
    // The index counts words: entry 3 puts the frame address at byte offset 12, entry 13 at 52,
    // the last word of the record.
    for (const auto& f : fields)
        vm_rt_checked32(ea + 4 * f[0], f[1]);
    // Reads back the whole record rather than just the words written above, so that the fields the
    // title filled in are saved too.
    for (uint32_t w = 0; w < k_info_words; ++w)
        s_cam.buffer_info[w] = vm_checked_load32(ea + 4 * w);
    // Set after the record is saved and still under the lock, so GetBufferInfoEx cannot find the
    // camera open with an old record.
    s_cam.open.store(true, std::memory_order_release);
    host_log(k_log_cell_camera, "OpenEx -> virtual frames at 0x%08X\n", frame);
    return 0;
}

} // namespace

HOST_STATE_UNIT(cell_camera, host_floor::firmware, camera_reset);

bool cell_camera_is_open()
{
    return s_cam.open.load(std::memory_order_acquire);
}

uint32_t cell_camera_frame_address()
{
    return s_cam.frame_ea.load(std::memory_order_acquire);
}

// Succeeds with or without a camera; the difference shows later, when an open returns the
// device-not-found code. The question is put before the log line because it also settles the
// address printed there.
uint64_t cellCameraInit(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (camera_present())
        host_log(k_log_cell_camera, "Init (virtual EyeToy2, RAW8 %ux%u @ guest 0x%08X)\n", CELL_CAMERA_WIDTH,
                 CELL_CAMERA_HEIGHT, cell_camera_frame_address());
    else
        host_log(k_log_cell_camera, "Init (no camera)\n");
    s_cam.initialized.store(true, std::memory_order_release);
    return 0;
}

// Clears the three flags only. The decision, the frame buffer and the counter survive, so a later
// Init and open use the same buffer again.
uint64_t cellCameraEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    s_cam.open.store(false, std::memory_order_release);
    s_cam.started.store(false, std::memory_order_release);
    s_cam.initialized.store(false, std::memory_order_release);
    return 0;
}

uint64_t cellCameraOpenEx(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return open_camera(lo32(r4));
}

uint64_t cellCameraOpen(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return open_camera(lo32(r4));
}

// The tests run in a fixed order: not initialised, then a bad device or address, then not open.
// Only device 0 is accepted.
uint64_t cellCameraGetBufferInfoEx(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    const uint32_t dev = lo32(r3), ea = lo32(r4);
    if (!s_cam.initialized.load(std::memory_order_acquire))
        return answer(CELL_CAMERA_ERROR_NOT_INIT);
    if (dev != 0 || ea == 0 || !vm_span(ea, CELL_CAMERA_INFO_BYTES))
        return answer(CELL_CAMERA_ERROR_PARAM);
    uint8_t img[CELL_CAMERA_INFO_BYTES] = {};
    bool open;
    {
        // The saved words are turned into big-endian bytes under the lock; the store to guest
        // memory follows once it is released.
        std::lock_guard<std::mutex> g(s_cam.lock);
        open = s_cam.open.load(std::memory_order_acquire) && s_cam.present.load(std::memory_order_relaxed) == 1;
        if (open)
            for (uint32_t w = 0; w < k_info_words; ++w)
                vm_put_be32(img + 4 * w, s_cam.buffer_info[w]);
    }
    // Done on the error path too: without an open camera the title's record becomes 56 zero bytes
    // before the error is returned.
    vm_rt_checked_store_bytes(ea, img, sizeof img);
    if (open)
        return 0;
    if (s_cam.no_open_lines.take())
        host_log(k_log_cell_camera, "GetBufferInfoEx: no open camera (0x80140806)\n");
    return answer(CELL_CAMERA_ERROR_NOT_OPEN);
}

// The size itself is the return value, 640 * 480 = 307,200, whatever the state of the camera.
uint64_t cellCameraGetBufferSize(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return CELL_CAMERA_FRAME_BYTES;
}

// Also stops the camera, so a later read fails until Start is called again. The initialised flag
// stays, unlike after End.
uint64_t cellCameraClose(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    s_cam.open.store(false, std::memory_order_release);
    s_cam.started.store(false, std::memory_order_release);
    return 0;
}

uint64_t cellCameraReset(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

// Sets the flag that both reads require. The other flags are not tested here.
uint64_t cellCameraStart(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    s_cam.started.store(true, std::memory_order_release);
    return 0;
}

uint64_t cellCameraStop(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    s_cam.started.store(false, std::memory_order_release);
    return 0;
}

// Advances to the next frame, then reports its number at r4 and its size at r5. Either address may
// be zero and is then skipped. The pixels are not copied: the title finds them in the frame
// buffer.
uint64_t cellCameraRead(uint64_t, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!s_cam.started.load(std::memory_order_acquire))
        return answer(CELL_CAMERA_ERROR_NOT_STARTED);
    const uint32_t n = next_frame();
    if (lo32(r4))
        vm_rt_checked32(lo32(r4), n);
    if (lo32(r5))
        vm_rt_checked32(lo32(r5), CELL_CAMERA_FRAME_BYTES);
    if (s_cam.read_lines.take())
        host_log(k_log_cell_camera, "frame reads begin\n");
    return 0;
}

uint64_t cellCameraReadEx(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!s_cam.started.load(std::memory_order_acquire))
        return answer(CELL_CAMERA_ERROR_NOT_STARTED);
    const uint32_t n = next_frame();
    // Number and size share one 8-byte record here, the size at +4. When the address is zero or
    // the record does not fit guest memory, nothing is written, but the frame has advanced and the
    // result is still 0.
    if (const uint32_t ea = lo32(r4); ea && vm_span(ea, 8)) {
        vm_rt_checked32(ea, n);
        vm_rt_checked32(ea + 4, CELL_CAMERA_FRAME_BYTES);
    }
    return 0;
}

// May be the first call to ask, in which case it reads the switch and takes the frame buffer.
uint64_t cellCameraIsAvailable(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return camera_present() ? 1 : 0;
}

uint64_t cellCameraIsAttached(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return camera_present() ? 1 : 0;
}

uint64_t cellCameraIsOpen(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return s_cam.open.load(std::memory_order_acquire) ? 1 : 0;
}

uint64_t cellCameraIsStarted(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return s_cam.started.load(std::memory_order_acquire) ? 1 : 0;
}

uint64_t cellCameraGetType(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r4);
    // Type 2 with a camera, 0 without. A store that guest memory refuses gives the same parameter
    // error as a zero address.
    if (ea == 0 || !vm_rt_checked32(ea, camera_present() ? 2 : 0))
        return answer(CELL_CAMERA_ERROR_PARAM);
    return 0;
}

uint64_t cellCameraSetAttribute(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

// Answers 128 and 0 for every attribute, without looking at which one was asked for; a zero
// address skips its value.
uint64_t cellCameraGetAttribute(uint64_t, uint64_t, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (lo32(r5))
        vm_rt_checked32(lo32(r5), 128);
    if (lo32(r6))
        vm_rt_checked32(lo32(r6), 0);
    return 0;
}

// Accepted but not kept: no address is stored, so the frame reads above have no callback to call.
uint64_t cellCameraSetNotifyCallback(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

uint64_t cellCameraRemoveNotifyCallback(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                        uint64_t)
{
    return 0;
}

// The arguments are not looked at; the result depends only on whether Init has run without an End
// since.
uint64_t cellCameraSetNotifyEventQueue2(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                        uint64_t)
{
    return s_cam.initialized.load(std::memory_order_acquire) ? 0 : answer(CELL_CAMERA_ERROR_NOT_INIT);
}

uint64_t cellCameraRemoveNotifyEventQueue2(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t)
{
    return s_cam.initialized.load(std::memory_order_acquire) ? 0 : answer(CELL_CAMERA_ERROR_NOT_INIT);
}
