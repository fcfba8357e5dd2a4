#pragma once
// cellSysutilAvc2: voice chat without a voice path. Every load, unload, join and
// leave succeeds, silently, and is reported through the title's callback at its
// next sysutil pump.

#include <cstdint>

// The events the callback receives as its first argument.
inline constexpr uint32_t AVC2_EVENT_LOAD_SUCCEEDED = 1;
inline constexpr uint32_t AVC2_EVENT_UNLOAD_SUCCEEDED = 3;
inline constexpr uint32_t AVC2_EVENT_JOIN_SUCCEEDED = 5;
inline constexpr uint32_t AVC2_EVENT_LEAVE_SUCCEEDED = 7;

#define CELL_AVC2_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

// context, container, callback descriptor, user data, ...
CELL_AVC2_HANDLER(cellSysutilAvc2Load);
CELL_AVC2_HANDLER(cellSysutilAvc2LoadAsync);
CELL_AVC2_HANDLER(cellSysutilAvc2Unload);
CELL_AVC2_HANDLER(cellSysutilAvc2UnloadAsync);
CELL_AVC2_HANDLER(cellSysutilAvc2JoinChatRequest);
CELL_AVC2_HANDLER(cellSysutilAvc2LeaveChatRequest);
// second argument: the flag byte's address
CELL_AVC2_HANDLER(cellSysutilAvc2IsMicAttached);
CELL_AVC2_HANDLER(cellSysutilAvc2InitParam);
CELL_AVC2_HANDLER(cellSysutilAvc2SetAttribute);
CELL_AVC2_HANDLER(cellSysutilAvc2SetSpeakerVolumeLevel);
CELL_AVC2_HANDLER(cellSysutilAvc2SetSpeakerMuting);
CELL_AVC2_HANDLER(cellSysutilAvc2SetVoiceMuting);
CELL_AVC2_HANDLER(cellSysutilAvc2StartVoiceDetection);
CELL_AVC2_HANDLER(cellSysutilAvc2StopVoiceDetection);
CELL_AVC2_HANDLER(cellSysutilAvc2StartStreaming);
CELL_AVC2_HANDLER(cellSysutilAvc2StopStreaming);
CELL_AVC2_HANDLER(cellSysutilAvc2EnableVoiceDetection);
