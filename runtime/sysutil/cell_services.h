#pragma once
// The small service libraries with no host counterpart: background download,
// music decoding and export, photo export and import, printing, remote play,
// overlays, screenshots, USB drivers and reliable UDP. Each keeps its flag (and
// a handle table where the title expects handles back) and answers everything
// else with its not-available or offline code, so a title probing them takes
// its fallback path. The export and import callbacks are queued for the
// title's next sysutil pump, never called inside the request.

#include <cstdint>

// One stored overlay of cellScreenShotSetOverlayImage.
inline constexpr uint32_t SCREENSHOT_OVERLAY_SLOTS = 4;
inline constexpr uint32_t SCREENSHOT_PATH_CHARS = 1023;
struct screenshot_overlay {
    bool used;
    char dir[SCREENSHOT_PATH_CHARS + 1];
    char file[SCREENSHOT_PATH_CHARS + 1];
    int32_t x, y;
};
// A copy of an overlay slot (0..3), for tests; false past the last.
bool cell_screenshot_overlay(uint32_t slot, screenshot_overlay* out);

inline constexpr uint32_t USBD_DRIVERS = 8;
// The registered driver records' guest addresses in order, for tests: the count.
uint32_t cell_usbd_drivers(uint32_t (&out)[USBD_DRIVERS]);

inline constexpr uint32_t RUDP_CONTEXTS = 8;

#define CELL_SERVICE_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_SERVICE_HANDLER(cellBgdlInit);
CELL_SERVICE_HANDLER(cellBgdlTerm);
CELL_SERVICE_HANDLER(cellBgdlGetInfo);
CELL_SERVICE_HANDLER(cellBgdlGetList);
CELL_SERVICE_HANDLER(cellBgdlStartDownload);
CELL_SERVICE_HANDLER(cellBgdlPauseDownload);
CELL_SERVICE_HANDLER(cellBgdlResumeDownload);
CELL_SERVICE_HANDLER(cellBgdlCancelDownload);

CELL_SERVICE_HANDLER(cellMusicDecodeInit);
CELL_SERVICE_HANDLER(cellMusicDecodeFinish);
CELL_SERVICE_HANDLER(cellMusicDecodeSetDecodeCommand);
CELL_SERVICE_HANDLER(cellMusicDecodeGetDecodeStatus);
CELL_SERVICE_HANDLER(cellMusicDecodeRead);
CELL_SERVICE_HANDLER(cellMusicDecodeGetSelectionContext);
CELL_SERVICE_HANDLER(cellMusicDecodeSetSelectionContext);
CELL_SERVICE_HANDLER(cellMusicDecode2Init);
CELL_SERVICE_HANDLER(cellMusicDecode2Finalize);
CELL_SERVICE_HANDLER(cellMusicDecode2SetDecodeCommand);
CELL_SERVICE_HANDLER(cellMusicDecode2GetDecodeStatus);
CELL_SERVICE_HANDLER(cellMusicDecode2Read);
CELL_SERVICE_HANDLER(cellMusicDecode2GetInfo);
CELL_SERVICE_HANDLER(cellMusicDecode2GetSelectionContext);
CELL_SERVICE_HANDLER(cellMusicDecode2SetSelectionContext);

CELL_SERVICE_HANDLER(cellMusicExportInit);
CELL_SERVICE_HANDLER(cellMusicExportEnd);
CELL_SERVICE_HANDLER(cellMusicExportStart);
CELL_SERVICE_HANDLER(cellMusicExportGetProgress);
CELL_SERVICE_HANDLER(cellPhotoExportInit);
CELL_SERVICE_HANDLER(cellPhotoExportEnd);
CELL_SERVICE_HANDLER(cellPhotoExportStart);
CELL_SERVICE_HANDLER(cellPhotoImportInit);
CELL_SERVICE_HANDLER(cellPhotoImportEnd);
CELL_SERVICE_HANDLER(cellPhotoImportStart);

CELL_SERVICE_HANDLER(cellPrintInit);
CELL_SERVICE_HANDLER(cellPrintEnd);
CELL_SERVICE_HANDLER(cellPrintGetPrinterCount);
CELL_SERVICE_HANDLER(cellRemotePlayInit);
CELL_SERVICE_HANDLER(cellRemotePlayEnd);
CELL_SERVICE_HANDLER(cellRemotePlayIsAvailable);
CELL_SERVICE_HANDLER(cellRemotePlayGetStatus);

CELL_SERVICE_HANDLER(cellOvisInit);
CELL_SERVICE_HANDLER(cellOvisTerm);
CELL_SERVICE_HANDLER(cellOvisGetOverlayTableSize);
CELL_SERVICE_HANDLER(cellOvisCreateOverlay);
CELL_SERVICE_HANDLER(cellOvisDestroyOverlay);
CELL_SERVICE_HANDLER(cellOvisInvalidateOverlay);

CELL_SERVICE_HANDLER(cellScreenShotEnable);
CELL_SERVICE_HANDLER(cellScreenShotDisable);
CELL_SERVICE_HANDLER(cellScreenShotSetParameter);
CELL_SERVICE_HANDLER(cellScreenShotSetOverlayImage);

CELL_SERVICE_HANDLER(cellUsbdInit);
CELL_SERVICE_HANDLER(cellUsbdEnd);
CELL_SERVICE_HANDLER(cellUsbdRegisterLdd);
CELL_SERVICE_HANDLER(cellUsbdUnregisterLdd);
CELL_SERVICE_HANDLER(cellUsbdGetDeviceList);
CELL_SERVICE_HANDLER(cellUsbdOpenPipe);
CELL_SERVICE_HANDLER(cellUsbdClosePipe);
CELL_SERVICE_HANDLER(cellUsbdBulkTransfer);
CELL_SERVICE_HANDLER(cellUsbdControlTransfer);

CELL_SERVICE_HANDLER(cellRudpInit);
CELL_SERVICE_HANDLER(cellRudpEnd);
CELL_SERVICE_HANDLER(cellRudpCreateContext);
CELL_SERVICE_HANDLER(cellRudpDestroyContext);
CELL_SERVICE_HANDLER(cellRudpBind);
CELL_SERVICE_HANDLER(cellRudpConnect);
CELL_SERVICE_HANDLER(cellRudpClose);
CELL_SERVICE_HANDLER(cellRudpSend);
CELL_SERVICE_HANDLER(cellRudpRecv);
CELL_SERVICE_HANDLER(cellRudpGetState);
CELL_SERVICE_HANDLER(cellRudpFlush);
CELL_SERVICE_HANDLER(cellRudpPoll);
