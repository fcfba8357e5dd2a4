// The audio and video output configuration, the gamma, and the refusing video
// export and upload libraries.
#include "runtime/media/cell_avconf.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/media/media_log.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

struct avconf_switches {
    host_switch display_gamma{"PS3_DISPLAY_GAMMA", host_switch_kind::text, host_floor::firmware, "-",
                              "a decimal display gamma above 0 that overrides the title's (read once)"};
};
HOST_SWITCHES(avconf_switches) s_sw;

// Every field is atomic on its own and no lock spans them, so a reader gets whole values but not a
// snapshot of the group. The starting values are repeated in avconf_reset; change both together.
struct video_out_state {
    std::atomic<uint8_t> resolution_id{2};
    std::atomic<uint8_t> color_format{1};
    std::atomic<uint8_t> aspect{2};
    // Bytes per row: 1280 pixels x 4 bytes = 5120, which fits resolution id 2 above.
    std::atomic<uint32_t> pitch{5120};
    std::atomic<float> gamma{1.0f};
    // 0 or less after the read means no override, so -1 has to stay distinct from the 0 stored for
    // an unset switch.
    std::atomic<float> display_gamma{-1.0f};   // PS3_DISPLAY_GAMMA, -1 until read
    std::atomic<bool> export_initialized{false};
    std::atomic<bool> upload_initialized{false};
};

video_out_state s_vo;

struct resolution {
    uint16_t width, height;
};

// The id indexes the table directly. Entry 0 only pads it, as id 0 fails the range test; ids 3 and
// 6 to 9 are in range but hold the same 1280 x 720 that unknown ids get.
resolution resolution_of(uint32_t id)
{
    static constexpr resolution k_table[14] = {{1280, 720},  {1920, 1080}, {1280, 720}, {1280, 720}, {720, 480},
                                               {720, 576},   {1280, 720},  {1280, 720}, {1280, 720}, {1280, 720},
                                               {1600, 1080}, {1440, 1080}, {1280, 1080}, {960, 1080}};
    return id >= 1 && id <= 13 ? k_table[id] : resolution{1280, 720};
}

// Four bytes per pixel times the table width: id 1 gives 4 x 1920 = 7680, id 4 gives 4 x 720 =
// 2880. Ids outside 1..13 get 5120, the pitch of the 1280 fallback.
uint32_t table_pitch(uint32_t id)
{
    return id >= 1 && id <= 13 ? 4u * resolution_of(id).width : 5120u;
}

// The records the title reads are written whole or not at all: one that
// would pass the end of the guest space is refused with the null-record code.
bool plain_record(uint32_t ea, const uint8_t* bytes, uint32_t n)
{
    uint8_t* p = vm_span(ea, n);
    if (!p)
        return false;
    std::memcpy(p, bytes, n);
    return true;
}

// High byte first, as the guest is big-endian: 1280 (0x0500) is stored as 05 00.
void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Widens a 32-bit error code with its sign, so 0x8002B223 becomes 0xFFFFFFFF8002B223. The gamma
// setter uses it because it writes gpr[3] itself instead of returning a code.
uint64_t sext(uint32_t v)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

} // namespace

// ---- audio output ----

CELL_AVCONF_HANDLER(cellAudioOutGetSoundAvailability)
{
    (void)r3, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // The answer is a channel count. Types 4 and 8 give 6 whatever the rates; type 0 gives 6 when
    // the rate mask has bit 0x4 and 2 otherwise; other types give 0. The mask is tested by bit, so
    // 0x7 passes as well as 0x4.
    const uint32_t type = lo32(r4), rates = lo32(r5);
    if (type == 4 || type == 8)
        return 6;
    if (type == 0)
        return rates & 0x4 ? 6 : 2;
    return 0;
}

CELL_AVCONF_HANDLER(cellAudioOutGetSoundAvailability2)
{
    (void)r3, (void)r7, (void)r8, (void)r9, (void)r10;
    // Unlike the first query this one answers yes or no for an exact channel count, and only type
    // 0 can get a yes. Its three counts are the ones cellAudioOutGetDeviceInfo lists, so keep the
    // two in step.
    const uint32_t type = lo32(r4), rates = lo32(r5), channels = lo32(r6);
    return type == 0 && (rates & 0x4) && (channels == 2 || channels == 6 || channels == 8) ? 1 : 0;
}

CELL_AVCONF_HANDLER(cellAudioOutGetDeviceInfo)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_avconf, "AudioOutGetDeviceInfo(out=%u, dev=%u)\n", lo32(r3), lo32(r4));
    // 70 bytes are a 6-byte head and room for sixteen 4-byte mode entries; whatever is not set
    // below stays zero.
    uint8_t rec[70] = {};
    rec[1] = 3;
    rec[2] = 2;
    const uint8_t channels[3] = {2, 6, 8};
    // Entry k starts at 6 + 4k: type 0 from the zero fill, then the channel count, then rate 0x4.
    // For k = 1 that puts 6 at offset 11 and 4 at offset 12.
    for (uint32_t k = 0; k < 3; ++k) {
        rec[6 + 4 * k + 1] = channels[k];
        rec[6 + 4 * k + 2] = 4;
    }
    const uint32_t ea = lo32(r5);
    // The null test comes first, so address 0 never reaches the span check. A null address and a
    // record that does not fit give the same error.
    return ea && plain_record(ea, rec, sizeof rec) ? 0 : CELL_AVCONF_ERROR_NULL;
}

CELL_AVCONF_HANDLER(cellAudioOutGetConfiguration)
{
    (void)r3, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_avconf, "AudioOutGetConfiguration()\n");
    // A constant answer: cellAudioOutConfigure stores nothing, so the title reads the same record
    // before and after configuring.
    uint8_t rec[16] = {};
    rec[0] = 2;
    const uint32_t ea = lo32(r4);
    return ea && plain_record(ea, rec, sizeof rec) ? 0 : CELL_AVCONF_ERROR_NULL;
}

CELL_AVCONF_HANDLER(cellAudioOutGetState)
{
    (void)r4, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_avconf, "AudioOutGetState(audioOut=%u)\n", lo32(r3));
    uint8_t rec[16] = {};
    // Offsets 8 to 11 are laid out like one mode entry of cellAudioOutGetDeviceInfo: type 0, two
    // channels, rate 0x4.
    rec[9] = 2;
    rec[10] = 4;
    const uint32_t ea = lo32(r5);
    return ea && vm_rt_checked_store_bytes(ea, rec, sizeof rec) ? 0 : CELL_AVCONF_ERROR_NULL;
}

CELL_AVCONF_HANDLER(cellAudioOutConfigure)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // The requested configuration is neither read nor checked, so even a null address succeeds
    // here.
    host_log(k_log_cell_avconf, "AudioOutConfigure(audioOut=%u) -> ok\n", lo32(r3));
    return 0;
}

CELL_AVCONF_HANDLER(cellAudioOutSetCopyControl)
{
    (void)r3, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_avconf, "AudioOutSetCopyControl(control=%u)\n", lo32(r4));
    return 0;
}

CELL_AVCONF_HANDLER(cellAudioOutGetNumberOfDevice)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return 1;
}

// ---- video output ----

CELL_AVCONF_HANDLER(cellVideoOutGetState)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r3), ea = lo32(r5);
    host_log(k_log_cell_video_out, "GetState(videoOut=%u, deviceIndex=%u)\n", out, lo32(r4));
    // The address is tested before the output number, so a call wrong in both ways gets the null
    // code. The other video handlers that take both keep this order.
    if (ea == 0)
        return CELL_VIDEO_OUT_ERROR_NULL;
    // Output 1 is accepted here, though Configure, GetConfiguration and GetDeviceInfo take output
    // 0 alone. It succeeds with an all-zero record.
    if (out > 1)
        return CELL_VIDEO_OUT_ERROR_OUTPUT;
    uint8_t rec[16] = {};
    if (out == 0) {
        rec[1] = 1;
        // The one live value in the record: it follows cellVideoOutConfigure and
        // cellVideoOut_set_resolution, while the other bytes are fixed.
        rec[8] = s_vo.resolution_id.load();
        rec[9] = 1;
        rec[11] = 2;
        put_be16(rec + 14, 1);
    }
    return plain_record(ea, rec, sizeof rec) ? 0 : CELL_VIDEO_OUT_ERROR_NULL;
}

CELL_AVCONF_HANDLER(cellVideoOutGetResolution)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r3), ea = lo32(r4);
    if (ea == 0)
        return CELL_VIDEO_OUT_ERROR_NULL;
    // An unknown id is not an error: id 0 or 200 succeeds and reports 1280 x 720.
    const resolution r = resolution_of(id);
    uint8_t rec[4];
    put_be16(rec, r.width);
    put_be16(rec + 2, r.height);
    if (!plain_record(ea, rec, sizeof rec))
        return CELL_VIDEO_OUT_ERROR_NULL;
    host_log(k_log_cell_video_out, "GetResolution(id=%u) -> %ux%u\n", id, r.width, r.height);
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoOutConfigure)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r3), ea = lo32(r4);
    host_log(k_log_cell_video_out, "Configure(videoOut=%u)\n", out);
    if (ea == 0)
        return CELL_VIDEO_OUT_ERROR_NULL;
    if (out != 0)
        return CELL_VIDEO_OUT_ERROR_OUTPUT;
    // The whole 16-byte record must be readable before anything is stored, so a refused call
    // leaves the former configuration as it was.
    const uint8_t* rec = vm_span(ea, 16);
    if (!rec)
        return CELL_VIDEO_OUT_ERROR_NULL;
    const uint8_t id = rec[0], format = rec[1], aspect = rec[2];
    // A pitch of 0 asks for the table's: id 1 with pitch 0 is stored as 7680. Any other pitch is
    // kept as given, without comparing it to the width.
    uint32_t pitch = vm_be32_at(rec + 12);
    if (pitch == 0)
        pitch = table_pitch(id);
    s_vo.resolution_id = id;
    s_vo.color_format = format;
    s_vo.aspect = aspect;
    s_vo.pitch = pitch;
    host_log(k_log_cell_video_out, "Configure: resId=%u, format=%u, aspect=%u, pitch=%u\n", id, format, aspect,
             pitch);
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoOutGetConfiguration)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r3), ea = lo32(r4);
    host_log(k_log_cell_video_out, "GetConfiguration(videoOut=%u)\n", out);
    if (ea == 0)
        return CELL_VIDEO_OUT_ERROR_NULL;
    if (out != 0)
        return CELL_VIDEO_OUT_ERROR_OUTPUT;
    uint8_t* p = vm_span(ea, 16);
    if (!p)
        return CELL_VIDEO_OUT_ERROR_NULL;
    // Clears bytes 0 to 11, of which 0 to 2 are then filled; the pitch covers 12 to 15, so no old
    // guest byte remains. A title that configured pitch 0 reads back the table pitch.
    std::memset(p, 0, 12);
    p[0] = s_vo.resolution_id.load();
    p[1] = s_vo.color_format.load();
    p[2] = s_vo.aspect.load();
    vm_put_be32(p + 12, s_vo.pitch.load());
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoOutGetDeviceInfo)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r3), ea = lo32(r5);
    host_log(k_log_cell_video_out, "GetDeviceInfo(videoOut=%u, deviceIndex=%u)\n", out, lo32(r4));
    if (ea == 0)
        return CELL_VIDEO_OUT_ERROR_NULL;
    if (out != 0)
        return CELL_VIDEO_OUT_ERROR_OUTPUT;
    uint8_t* p = vm_span(ea, 268);
    if (!p)
        return CELL_VIDEO_OUT_ERROR_NULL;
    // The clear starts at 6 and the head covers bytes 0 to 6, so byte 6 is written twice. The head
    // must be copied after the clear, or its last 1 would be lost.
    std::memset(p + 6, 0, 262);
    const uint8_t head[7] = {5, 1, 0, 0, 4, 2, 1};
    std::memcpy(p, head, sizeof head);
    // Resolution ids as resolution_of knows them: 720 x 480, 720 x 576, 1280 x 720 and 1920 x
    // 1080.
    const uint8_t ids[4] = {4, 5, 2, 1};
    for (uint32_t k = 0; k < 4; ++k) {
        // Entries are 8 bytes from offset 12 on, so the fourth ends at offset 43. Their last four
        // bytes and the rest of the 268 stay zero.
        uint8_t* m = p + 12 + 8 * k;
        m[0] = ids[k];
        m[1] = 1;
        m[2] = 0;
        m[3] = 2;
    }
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoOutGetNumberOfDevice)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_video_out, "GetNumberOfDevice(videoOut=%u)\n", lo32(r3));
    return lo32(r3) == 0 ? 1 : 0;
}

CELL_AVCONF_HANDLER(cellVideoOutGetResolutionAvailability)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r3), id = lo32(r4);
    // Only the range is tested, not the table: id 50 counts as available, and
    // cellVideoOutGetResolution then gives it 1280 x 720.
    const int ok = out == 0 && id < 128 ? 1 : 0;
    host_log(k_log_cell_video_out, "GetResolutionAvailability(out=%u, res=%u) -> %d\n", out, id, ok);
    return static_cast<uint64_t>(ok);
}

CELL_AVCONF_HANDLER(cellVideoOutGetGamma)
{
    (void)r3, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t ea = lo32(r4);
    // This is the title's own gamma; the PS3_DISPLAY_GAMMA override does not show here.
    const float g = s_vo.gamma.load();
    uint32_t bits;
    // Copies the float's bit pattern rather than converting the number: 1.0 goes out as
    // 0x3F800000.
    std::memcpy(&bits, &g, 4);
    return ea && vm_rt_checked32(ea, bits) ? 0 : CELL_AVCONF_ERROR_NULL;
}

void cellVideoOutSetGamma_ctx(ppu_context* ctx)
{
    // A floating-point argument arrives in f1, which the r3 to r10 signature of the plain handlers
    // cannot carry.
    const double v = ctx->fpr[1];
    host_log(k_log_cell_avconf, "VideoOutSetGamma(%.2f)\n", v);
    // The single-precision 0.8 and 1.2 widened, with a little slack above.
    if (v >= 0.7999999821186067 && v <= 1.2000001072883606) {
        s_vo.gamma = static_cast<float>(v);
        ctx->gpr[3] = 0;
    } else {
        // A refused value leaves the stored gamma unchanged. NaN ends here too, as it fails both
        // comparisons.
        ctx->gpr[3] = sext(CELL_VIDEO_OUT_ERROR_GAMMA);
    }
}

void avconf_register_ctx()
{
    ps3_hle_register_ctx(ps3_compute_nid("cellVideoOutSetGamma"), "cellVideoOutSetGamma", cellVideoOutSetGamma_ctx);
}

uint32_t cellVideoOut_set_resolution(uint8_t resolution_id)
{
    // Colour format and aspect are left alone, but a pitch the title configured is replaced. The
    // id is stored unchecked: 200 is kept, with pitch 5120.
    const uint32_t pitch = table_pitch(resolution_id);
    s_vo.resolution_id = resolution_id;
    s_vo.pitch = pitch;
    return pitch;
}

float cellAvconfExt_display_gamma()
{
    // The first call parses the switch and caches the result. Racing first calls may both parse
    // it, which does no harm, since they store the same value.
    float env = s_vo.display_gamma.load();
    if (env == -1.0f) {
        const char* t = s_sw.display_gamma.text();
        // atof gives 0 for text that is no number, which counts as no override, just like an unset
        // switch. The setter's 0.8 to 1.2 range is not applied: 2.2 is returned as 2.2.
        env = t ? static_cast<float>(std::atof(t)) : 0.0f;
        s_vo.display_gamma = env;
    }
    return env > 0.0f ? env : s_vo.gamma.load();
}

CELL_AVCONF_HANDLER(cellVideoOut_set_resolution_row)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // Only the low byte of the register is used, so 0x102 selects id 2.
    return cellVideoOut_set_resolution(static_cast<uint8_t>(r3));
}

CELL_AVCONF_HANDLER(cellAvconfExt_display_gamma_row)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return 0;
}

// ---- video export and upload ----

CELL_AVCONF_HANDLER(cellVideoExportInit)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_video_export, "Init()\n");
    // exchange sets the flag and returns its old value in one step, so of two threads calling at
    // once only one gets 0.
    if (s_vo.export_initialized.exchange(true))
        return CELL_VIDEO_EXPORT_ERROR_ALREADY_INIT;
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoExportEnd)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_video_export, "End()\n");
    // Ending without an Init also succeeds, and a later Init is accepted again.
    s_vo.export_initialized = false;
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoExportStart)
{
    (void)r3, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_video_export, "Start() - not supported\n");
    if (!s_vo.export_initialized)
        return CELL_VIDEO_EXPORT_ERROR_NOT_INIT;
    // The callback runs inside this call, before it returns, and gets the refusal code and the
    // title's r5 as its argument. The same code is then returned, so the title learns of it both
    // ways.
    const uint32_t callback = lo32(r4);
    if (callback && g_ps3_guest_caller)
        g_ps3_guest_caller(callback, CELL_VIDEO_EXPORT_ERROR_UNSUPPORTED, r5, 0, 0, 0, 0, 0, 0);
    return CELL_VIDEO_EXPORT_ERROR_UNSUPPORTED;
}

CELL_AVCONF_HANDLER(cellVideoExportAbort)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // No export ever runs, so there is nothing to stop and only the Init state decides the answer.
    return s_vo.export_initialized ? 0 : CELL_VIDEO_EXPORT_ERROR_NOT_INIT;
}

CELL_AVCONF_HANDLER(cellVideoExportGetProgress)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    if (!s_vo.export_initialized)
        return CELL_VIDEO_EXPORT_ERROR_NOT_INIT;
    const uint32_t ea = lo32(r3);
    // Progress is always reported as 0, since Start never begins an export.
    return ea && vm_rt_checked32(ea, 0) ? 0 : CELL_VIDEO_EXPORT_ERROR_NULL;
}

CELL_AVCONF_HANDLER(cellVideoUploadInit)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_video_upload, "Init()\n");
    if (s_vo.upload_initialized.exchange(true))
        return CELL_VIDEO_UPLOAD_ERROR_ALREADY_INIT;
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoUploadTerm)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_video_upload, "Term()\n");
    s_vo.upload_initialized = false;
    return 0;
}

CELL_AVCONF_HANDLER(cellVideoUploadStart)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_video_upload, "Start() - not supported\n");
    // Before Init the answer is the not-initialised code, after it busy. Unlike the export's
    // Start, no callback is called.
    return s_vo.upload_initialized ? CELL_VIDEO_UPLOAD_ERROR_BUSY : CELL_VIDEO_UPLOAD_ERROR_NOT_INIT;
}

CELL_AVCONF_HANDLER(cellVideoUploadCancel)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return s_vo.upload_initialized ? 0 : CELL_VIDEO_UPLOAD_ERROR_NOT_INIT;
}

CELL_AVCONF_HANDLER(cellVideoUploadGetStatus)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    if (!s_vo.upload_initialized)
        return CELL_VIDEO_UPLOAD_ERROR_NOT_INIT;
    const uint32_t ea = lo32(r3);
    return ea && vm_rt_checked32(ea, 0) ? 0 : CELL_VIDEO_UPLOAD_ERROR_NULL;
}

namespace {

// The set-up as a fresh process has it: 1280 x 720, gamma 1, the override unread.
void avconf_reset()
{
    // These must match the initial values in video_out_state.
    s_vo.resolution_id = 2;
    s_vo.color_format = 1;
    s_vo.aspect = 2;
    s_vo.pitch = 5120;
    s_vo.gamma = 1.0f;
    // Back to the unread mark, so the next cellAvconfExt_display_gamma reads the switch again.
    s_vo.display_gamma = -1.0f;
    s_vo.export_initialized = false;
    s_vo.upload_initialized = false;
}

} // namespace

HOST_STATE_UNIT(cell_avconf, host_floor::firmware, avconf_reset);
