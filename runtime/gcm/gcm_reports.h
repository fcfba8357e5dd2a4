#pragma once
// Labels, reports, tiles and zcull: the small state of the graphics library
// beside the ring, the flips and the IO map, what start-up, termination and the
// command stream's reports ask of it, and the handlers that only answer or log.
// The record getters give the guest address of a big-endian guest copy of the
// host record that follows every change of it.

#include <cstdint>

inline constexpr uint32_t GCM_REPORT_RECORDS = 65536;
inline constexpr uint32_t GCM_TILE_RECORDS = 15;
inline constexpr uint32_t GCM_ZCULL_RECORDS = 8;
inline constexpr uint32_t GCM_NOTIFY_IO_PAGE = 0xF1;   // IO offset 0x0F100000
inline constexpr uint32_t GCM_NOTIFY_RECORDS = 256;
inline constexpr uint32_t GCM_NOTIFY_SIZE = 64;

// Clears the 15 tile records, the 8 zcull records and the 65,536 host report
// records (and their guest copies).
void gcm_reports_reset();
// Writes the timestamp and value of host report record `index` (0..65535); its
// fourth word is left as it is.
void gcm_report_record_set(uint32_t index, uint64_t timestamp, uint32_t value);

// Labels, reports and notify records (title-facing).
uint32_t cellGcmGetLabelAddress(uint32_t index);
uint32_t cellGcmGetReport(uint32_t type, uint32_t index);
uint32_t cellGcmGetReportDataLocation(uint32_t index, uint32_t location);
uint64_t cellGcmGetTimeStamp(uint32_t index);
uint64_t cellGcmGetTimeStampLocation(uint32_t index, uint32_t location);
uint32_t cellGcmGetReportDataAddress(uint32_t index);
uint32_t cellGcmGetReportDataAddressLocation(uint32_t index, uint32_t location);
uint32_t cellGcmGetNotifyDataAddress(uint32_t index);

// Display-buffer records (offset, pitch, width, height): the guest copy of
// buffer `index` (0 above 7), and of `index & 7`.
uint32_t cellGcmGetDisplayInfo(uint32_t index);
uint32_t cellGcmGetDisplayBufferByFlipIndex(uint32_t index);
// Display buffer `id` changed: its guest copy follows.
void gcm_display_info_changed(uint32_t id);

// Tiles and zcull; the index is the low byte of the first argument, refused
// with 0x80210003 beyond the table.
int32_t cellGcmSetTile(uint32_t index, uint32_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                       uint32_t compression, uint32_t base, uint32_t bank);
int32_t cellGcmSetTileInfo(uint32_t index, uint32_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                           uint32_t compression, uint32_t base, uint32_t bank);
int32_t cellGcmBindTile(uint32_t index);
int32_t cellGcmUnbindTile(uint32_t index);
int32_t cellGcmSetInvalidateTile(uint32_t index);
int32_t cellGcmSetZcull(uint32_t index, uint32_t offset, uint32_t width, uint32_t height, uint32_t cull_start,
                        uint32_t z_format, uint32_t aa_format, uint32_t zcull_dir, uint32_t zcull_format,
                        uint32_t s_func, uint32_t s_ref, uint32_t s_mask);
// The register form of cellGcmSetZcull: the first eight arguments; the last
// four words of the record (read by nothing) are 0.
int32_t gcm_set_zcull_registers(uint32_t index, uint32_t offset, uint32_t width, uint32_t height,
                                uint32_t cull_start, uint32_t z_format, uint32_t aa_format, uint32_t zcull_dir);
int32_t cellGcmBindZcull(uint32_t index);
int32_t cellGcmUnbindZcull(uint32_t index);
uint32_t cellGcmGetTiledPitchSize(uint32_t size);
// Guest copies of tile records {tile word, limit, pitch, compression, offset,
// size, base, bank, bound byte + 3 zero bytes} and zcull records {offset, width,
// height, eight words, bound}; 0 beyond the table.
uint32_t cellGcmGetTileInfo(uint32_t index);
uint32_t cellGcmGetZcullInfo(uint32_t index);

// Handlers that only answer or log.
int32_t cellGcmCallback();
int32_t cellGcmDumpGraphicsError();
int32_t cellGcmSetDebugOutputLevel(uint32_t level);
int32_t cellGcmSetSecondVFrequency(uint32_t frequency);
int32_t cellGcmSetVBlankFrequency(uint32_t frequency);

// For the renderer: no VRAM upload is ever recorded.
uint32_t rsx_find_vram_upload(uint32_t size);
void rsx_reset_upload_claims();
// The tile and zcull part of gcm_reports_reset.
void gcm_tiles_reset();
