#pragma once
// The audio and video output set-up the title sees: one audio device with
// type-0 sound of 2, 6 or 8 channels at 48 kHz, one video output configured as
// the title asks (1280 x 720 until then), a display gamma that is kept but not
// applied, and video export and upload libraries that refuse to work. Plain
// firmware handlers, but for the gamma setter, a context handler that reads f1
// (avconf_register_ctx registers it over the plain row).

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t CELL_AVCONF_ERROR_NULL = 0x80010002;
inline constexpr uint32_t CELL_VIDEO_OUT_ERROR_NULL = 0x8002B103;
inline constexpr uint32_t CELL_VIDEO_OUT_ERROR_OUTPUT = 0x8002B106;
inline constexpr uint32_t CELL_VIDEO_OUT_ERROR_GAMMA = 0x8002B223;
inline constexpr uint32_t CELL_VIDEO_EXPORT_ERROR_NOT_INIT = 0x80610501;
inline constexpr uint32_t CELL_VIDEO_EXPORT_ERROR_ALREADY_INIT = 0x80610502;
inline constexpr uint32_t CELL_VIDEO_EXPORT_ERROR_NULL = 0x80610503;
inline constexpr uint32_t CELL_VIDEO_EXPORT_ERROR_UNSUPPORTED = 0x80610505;
inline constexpr uint32_t CELL_VIDEO_UPLOAD_ERROR_NOT_INIT = 0x8002C101;
inline constexpr uint32_t CELL_VIDEO_UPLOAD_ERROR_ALREADY_INIT = 0x8002C102;
inline constexpr uint32_t CELL_VIDEO_UPLOAD_ERROR_NULL = 0x8002C103;
inline constexpr uint32_t CELL_VIDEO_UPLOAD_ERROR_BUSY = 0x8002C104;

// Host queries. The display gamma: PS3_DISPLAY_GAMMA (read once) when above 0,
// else the title's gamma.
float cellAvconfExt_display_gamma();
// Sets the resolution id and its table pitch (5120 outside ids 1..13); the pitch.
uint32_t cellVideoOut_set_resolution(uint8_t resolution_id);

// The gamma setter's context handler, and its registrar (run by the kernel's
// firmware registration through its hook).
void cellVideoOutSetGamma_ctx(ppu_context* ctx);
void avconf_register_ctx();

#define CELL_AVCONF_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_AVCONF_HANDLER(cellAudioOutGetSoundAvailability);
CELL_AVCONF_HANDLER(cellAudioOutGetSoundAvailability2);
CELL_AVCONF_HANDLER(cellAudioOutGetDeviceInfo);
CELL_AVCONF_HANDLER(cellAudioOutGetConfiguration);
CELL_AVCONF_HANDLER(cellAudioOutGetState);
CELL_AVCONF_HANDLER(cellAudioOutConfigure);
CELL_AVCONF_HANDLER(cellAudioOutSetCopyControl);
CELL_AVCONF_HANDLER(cellAudioOutGetNumberOfDevice);
CELL_AVCONF_HANDLER(cellVideoOutGetState);
CELL_AVCONF_HANDLER(cellVideoOutGetResolution);
CELL_AVCONF_HANDLER(cellVideoOutConfigure);
CELL_AVCONF_HANDLER(cellVideoOutGetConfiguration);
CELL_AVCONF_HANDLER(cellVideoOutGetDeviceInfo);
CELL_AVCONF_HANDLER(cellVideoOutGetNumberOfDevice);
CELL_AVCONF_HANDLER(cellVideoOutGetResolutionAvailability);
CELL_AVCONF_HANDLER(cellVideoOutGetGamma);
// The rows of the two host queries: the resolution setter answers the pitch,
// the display gamma (a float, not a register value) answers 0.
CELL_AVCONF_HANDLER(cellVideoOut_set_resolution_row);
CELL_AVCONF_HANDLER(cellAvconfExt_display_gamma_row);
CELL_AVCONF_HANDLER(cellVideoExportInit);
CELL_AVCONF_HANDLER(cellVideoExportEnd);
CELL_AVCONF_HANDLER(cellVideoExportStart);
CELL_AVCONF_HANDLER(cellVideoExportAbort);
CELL_AVCONF_HANDLER(cellVideoExportGetProgress);
CELL_AVCONF_HANDLER(cellVideoUploadInit);
CELL_AVCONF_HANDLER(cellVideoUploadTerm);
CELL_AVCONF_HANDLER(cellVideoUploadStart);
CELL_AVCONF_HANDLER(cellVideoUploadCancel);
CELL_AVCONF_HANDLER(cellVideoUploadGetStatus);
