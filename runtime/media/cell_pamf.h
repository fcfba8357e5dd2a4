#pragma once
// cellPamf: the title's reader of PAMF movie files it has loaded into guest
// memory. Eight readers, each keyed by the address of the title's reader
// structure (which is never touched); the file is read in place at every call,
// every read through the checked span, so a table that points outside the guest
// space answers "no such stream" or "no such entry" instead of reading host
// memory. Plain firmware handlers.

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_PAMF_ERROR_ARG = 0x80610301;
inline constexpr uint32_t CELL_PAMF_ERROR_MAGIC = 0x80610302;
inline constexpr uint32_t CELL_PAMF_ERROR_STREAM = 0x80610303;
inline constexpr uint32_t CELL_PAMF_ERROR_EP = 0x80610304;
inline constexpr uint32_t CELL_PAMF_ERROR_TYPE = 0x80610305;

inline constexpr uint32_t CELL_PAMF_READERS = 8;
inline constexpr uint32_t CELL_PAMF_HEADER_SIZE = 44;
inline constexpr uint32_t CELL_PAMF_STREAM_ENTRY = 24;
inline constexpr uint32_t CELL_PAMF_EP_ENTRY = 8;

// The platform stream type of a file's stream type code, -1 for none.
int32_t pamf_platform_type(uint8_t code);
// Channels of an audio channel code.
uint32_t pamf_audio_channels(uint8_t code);

MEDIA_HANDLER(cellPamfReaderInitialize);
MEDIA_HANDLER(cellPamfReaderGetPresentationStartTime);
MEDIA_HANDLER(cellPamfReaderGetPresentationEndTime);
MEDIA_HANDLER(cellPamfReaderGetMuxRateBound);
MEDIA_HANDLER(cellPamfReaderGetNumberOfStreams);
MEDIA_HANDLER(cellPamfReaderGetNumberOfSpecificStreams);
MEDIA_HANDLER(cellPamfReaderSetStreamWithType);
MEDIA_HANDLER(cellPamfReaderSetStreamWithTypeAndChannel);
MEDIA_HANDLER(cellPamfReaderSetStreamWithIndex);
MEDIA_HANDLER(cellPamfReaderGetStreamInfo);
MEDIA_HANDLER(cellPamfReaderGetStreamIndex);
MEDIA_HANDLER(cellPamfStreamTypeToEsFilterId);
MEDIA_HANDLER(cellPamfReaderGetNumberOfEp);
MEDIA_HANDLER(cellPamfReaderGetEp);
