#pragma once
// cellCamera: a virtual camera of type 2 producing 640 x 480 one-byte-per-pixel
// frames when PS3_CAMERA asks for one (any value but one starting with "0", or
// unset), or no camera. The frames live in one buffer taken once from the
// runtime's guest area. Every entry point is a plain firmware handler.

#include <cstdint>

inline constexpr uint32_t CELL_CAMERA_ERROR_NOT_INIT = 0x80140803;
inline constexpr uint32_t CELL_CAMERA_ERROR_PARAM = 0x80140804;
inline constexpr uint32_t CELL_CAMERA_ERROR_NOT_OPEN = 0x80140806;
inline constexpr uint32_t CELL_CAMERA_ERROR_DEVICE_NOT_FOUND = 0x80140807;
inline constexpr uint32_t CELL_CAMERA_ERROR_NOT_STARTED = 0x80140809;

inline constexpr uint32_t CELL_CAMERA_WIDTH = 640;
inline constexpr uint32_t CELL_CAMERA_HEIGHT = 480;
inline constexpr uint32_t CELL_CAMERA_FRAME_BYTES = CELL_CAMERA_WIDTH * CELL_CAMERA_HEIGHT;   // 307,200
inline constexpr uint32_t CELL_CAMERA_INFO_BYTES = 56;
inline constexpr uint32_t CELL_CAMERA_SQUARE = 96;
inline constexpr uint8_t CELL_CAMERA_SQUARE_BYTE = 250;

#define CELL_CAMERA_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_CAMERA_HANDLER(cellCameraInit);
CELL_CAMERA_HANDLER(cellCameraEnd);
CELL_CAMERA_HANDLER(cellCameraOpenEx);
CELL_CAMERA_HANDLER(cellCameraGetBufferInfoEx);
CELL_CAMERA_HANDLER(cellCameraOpen);
CELL_CAMERA_HANDLER(cellCameraGetBufferSize);
CELL_CAMERA_HANDLER(cellCameraClose);
CELL_CAMERA_HANDLER(cellCameraReset);
CELL_CAMERA_HANDLER(cellCameraStart);
CELL_CAMERA_HANDLER(cellCameraStop);
CELL_CAMERA_HANDLER(cellCameraRead);
CELL_CAMERA_HANDLER(cellCameraReadEx);
CELL_CAMERA_HANDLER(cellCameraIsAvailable);
CELL_CAMERA_HANDLER(cellCameraIsAttached);
CELL_CAMERA_HANDLER(cellCameraIsOpen);
CELL_CAMERA_HANDLER(cellCameraIsStarted);
CELL_CAMERA_HANDLER(cellCameraGetType);
CELL_CAMERA_HANDLER(cellCameraSetAttribute);
CELL_CAMERA_HANDLER(cellCameraGetAttribute);
CELL_CAMERA_HANDLER(cellCameraSetNotifyCallback);
CELL_CAMERA_HANDLER(cellCameraRemoveNotifyCallback);
CELL_CAMERA_HANDLER(cellCameraSetNotifyEventQueue2);
CELL_CAMERA_HANDLER(cellCameraRemoveNotifyEventQueue2);

// Whether the title has the camera open (the motion-controller library asks).
bool cell_camera_is_open();
// The guest address of the frame buffer; 0 without a camera or before the
// switch is first read.
uint32_t cell_camera_frame_address();
