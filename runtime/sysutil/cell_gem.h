#pragma once
// The motion-controller library without controllers: it keeps the title's
// bookkeeping (initialisation, the controller count, the tracking hues) and
// answers every query as for controllers that are not connected.

#include <cstdint>

inline constexpr uint32_t CELL_GEM_ERROR_UNINITIALIZED = 0x80121801;
inline constexpr uint32_t CELL_GEM_ERROR_ALREADY_INITIALIZED = 0x80121802;
inline constexpr uint32_t CELL_GEM_ERROR_INVALID_PARAMETER = 0x80121803;
inline constexpr uint32_t CELL_GEM_ERROR_INVALID_ALIGNMENT = 0x80121805;
inline constexpr uint32_t CELL_GEM_NOT_CONNECTED = 0x80121804;
inline constexpr uint32_t CELL_GEM_ERROR_NOT_A_HUE = 0x8012180B;
inline constexpr uint32_t CELL_GEM_ERROR_CONVERT_NOT_STARTED = 0x80121809;
inline constexpr uint32_t CELL_GEM_NO_VIDEO = 6;
inline constexpr uint32_t CELL_GEM_NOT_CONNECTED_ANSWER = 1;   // a controller that is not connected

inline constexpr uint32_t CELL_GEM_MAX_CONTROLLERS = 4;
inline constexpr uint32_t CELL_GEM_HUE_NONE = 0x02000000;         // a hue that is not tracked
inline constexpr uint32_t CELL_GEM_HUE_LIBRARY_PICK = 0x04000000;
inline constexpr uint32_t CELL_GEM_HUE_KEEP = 0x08000000;
inline constexpr uint32_t CELL_GEM_INFO_BYTES = 40;
inline constexpr uint32_t CELL_GEM_IMAGE_STATE_BYTES = 48;

#define CELL_GEM_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_GEM_HANDLER(cellGemInit);
CELL_GEM_HANDLER(cellGemEnd);
CELL_GEM_HANDLER(cellGemGetInfo);
CELL_GEM_HANDLER(cellGemGetState);
CELL_GEM_HANDLER(cellGemGetImageState);
CELL_GEM_HANDLER(cellGemIsTrackableHue);
CELL_GEM_HANDLER(cellGemGetHue);
CELL_GEM_HANDLER(cellGemTrackHues);
CELL_GEM_HANDLER(cellGemCalibrate);
CELL_GEM_HANDLER(cellGemGetStatusFlags);
CELL_GEM_HANDLER(cellGemUpdateStart);
CELL_GEM_HANDLER(cellGemUpdateFinish);
CELL_GEM_HANDLER(cellGemReset);
CELL_GEM_HANDLER(cellGemEnableMagnetometer);
CELL_GEM_HANDLER(cellGemEnableCameraPitchAngleCorrection);
CELL_GEM_HANDLER(cellGemGetMemorySize);
CELL_GEM_HANDLER(cellGemGetTrackerHue);
CELL_GEM_HANDLER(cellGemConvertVideoFinish);
CELL_GEM_HANDLER(cellGemConvertVideoStart);
CELL_GEM_HANDLER(cellGemPrepareVideoConvert);
CELL_GEM_HANDLER(cellGemSetRumble);
CELL_GEM_HANDLER(cellGemInvalidateCalibration);
// The plain rows of the two entries with float arguments. The context rows
// registered at start-up serve these names first; a build without them reads
// the float arguments as 0.
CELL_GEM_HANDLER(cellGemPrepareCamera_plain);
CELL_GEM_HANDLER(cellGemForceRGB_plain);

// Prepares the camera for the motion controller.
int32_t cellGemPrepareCamera(uint32_t max_exposure, float image_quality);
// Forces the colour of controller `num`'s sphere.
int32_t cellGemForceRGB(uint32_t num, float red, float green, float blue);
