#pragma once
// The graphics part of the runtime-owned guest area at ppu_hle_inject_base: the
// labels, the control register, the published offset tables, the device page,
// the driver information and the report area. Every word is big-endian; the
// offsets below are from ppu_hle_inject_base.

#include <cstdint>

inline constexpr uint32_t GCM_LABEL_AREA = 0x0000;       // 256 labels of 16 bytes
inline constexpr uint32_t GCM_LABEL_COUNT = 256;
inline constexpr uint32_t GCM_LABEL_SIZE = 16;
inline constexpr uint32_t GCM_LABEL_AREA_SIZE = GCM_LABEL_COUNT * GCM_LABEL_SIZE;
inline constexpr uint32_t GCM_CONTROL_PUT = 0x2000;      // IO offset the title has written up to
inline constexpr uint32_t GCM_CONTROL_GET = 0x2004;      // IO offset the walker has consumed up to
inline constexpr uint32_t GCM_CONTROL_REF = 0x2008;      // the last published fence value
inline constexpr uint32_t GCM_RING_CALLBACK_CODE = 0x2F00;  // code address of the ring callback
inline constexpr uint32_t GCM_DEVICE_PAGE = 0x30000;
inline constexpr uint32_t GCM_DEVICE_PAGE_SIZE = 0x1000;
inline constexpr uint32_t GCM_DRIVER_INFO = 0x31000;
inline constexpr uint32_t GCM_DRIVER_INFO_SIZE = 0x7000;
inline constexpr uint32_t GCM_REPORT_AREA = 0x38000;
inline constexpr uint32_t GCM_REPORT_AREA_SIZE = 0x8000;
inline constexpr uint32_t GCM_GUEST_AREA_SIZE = 0x40000;

// Guest address of a word of the area.
uint32_t gcm_area_ea(uint32_t offset);
// The control register's words in host order (0 without a guest space).
uint32_t gcm_control_put();
uint32_t gcm_control_get();
// Writes a control register word through the runtime store sequence.
void gcm_control_store(uint32_t offset, uint32_t value);
