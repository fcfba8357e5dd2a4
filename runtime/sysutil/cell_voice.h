#pragma once
// cellVoice without a voice path: a table of sixteen ports that keep the
// parameters the title gave them, and data calls that move nothing.

#include <cstdint>

inline constexpr uint32_t CELL_VOICE_ERROR_NOT_INIT = 0x80310801;
inline constexpr uint32_t CELL_VOICE_ERROR_ALREADY_INIT = 0x80310802;
inline constexpr uint32_t CELL_VOICE_ERROR_NULL = 0x80310803;
inline constexpr uint32_t CELL_VOICE_ERROR_BAD_PORT = 0x80310804;
inline constexpr uint32_t CELL_VOICE_ERROR_NO_PORT = 0x80310805;   // no free port, or no parameter record
inline constexpr uint32_t CELL_VOICE_ERROR_PORT_UNUSABLE = 0x80310807;
inline constexpr uint32_t CELL_VOICE_ERROR_NO_DEVICE = 0x80310812;
inline constexpr uint32_t VOICE_PORTS = 16;
inline constexpr uint32_t VOICE_PORT_PARAM_BYTES = 36;   // kept in guest byte order

#define CELL_VOICE_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_VOICE_HANDLER(cellVoiceInit);
CELL_VOICE_HANDLER(cellVoiceEnd);
// parameter address, id address
CELL_VOICE_HANDLER(cellVoiceCreatePort);
CELL_VOICE_HANDLER(cellVoiceDeletePort);
// id, info address: the 36 parameter bytes as stored
CELL_VOICE_HANDLER(cellVoiceGetPortInfo);
// id, parameter address: bytes 4..11 (and 12..15 for port types 2 and 4) replace the stored ones
CELL_VOICE_HANDLER(cellVoiceUpdatePort);
CELL_VOICE_HANDLER(cellVoiceSetMuteFlag);
CELL_VOICE_HANDLER(cellVoiceSetVolume);
// id, data, size address (nothing is consumed or produced: the size becomes 0)
CELL_VOICE_HANDLER(cellVoiceWriteToIPort);
CELL_VOICE_HANDLER(cellVoiceReadFromOPort);
CELL_VOICE_HANDLER(cellVoiceResetPort);
CELL_VOICE_HANDLER(cellVoiceGetSignalState);
CELL_VOICE_HANDLER(cellVoiceStart);
CELL_VOICE_HANDLER(cellVoiceStop);
CELL_VOICE_HANDLER(cellVoiceConnectIPortToOPort);
CELL_VOICE_HANDLER(cellVoiceDisconnectIPortFromOPort);
CELL_VOICE_HANDLER(cellVoiceSetNotifyEventType);
CELL_VOICE_HANDLER(cellVoiceSetCallback);
