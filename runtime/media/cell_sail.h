#pragma once
// cellSail: the title's movie player, playing nothing. Every player call walks
// the player's states and sends the events a real player would, so that the
// title's movie sequence ends at once; Start announces the skipped movie and
// returns the player to the opened state. Four players keyed by the title's
// player structure, sixteen descriptors. A callback that finalises or destroys
// its player ends the call that sent the event. Plain firmware handlers.

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_SAIL_ERROR_ARG = 0x80610701;
inline constexpr uint32_t CELL_SAIL_ERROR_STATE = 0x80610702;
inline constexpr uint32_t CELL_SAIL_ERROR_STREAM_INFO = 0x80610704;
inline constexpr uint32_t CELL_SAIL_ERROR_EMPTY = 0x80610705;
inline constexpr uint32_t CELL_SAIL_ERROR_FULL = 0x806107F0;

inline constexpr uint32_t CELL_SAIL_PLAYERS = 4;
inline constexpr uint32_t CELL_SAIL_DESCRIPTORS = 16;
inline constexpr uint32_t CELL_SAIL_URI_MAX = 511;

MEDIA_HANDLER(cellSailInit);
MEDIA_HANDLER(cellSailTerm);
MEDIA_HANDLER(cellSailPlayerCreate);
MEDIA_HANDLER(cellSailPlayerDestroy);
MEDIA_HANDLER(cellSailPlayerBoot);
MEDIA_HANDLER(cellSailPlayerOpenStream);
MEDIA_HANDLER(cellSailPlayerCloseStream);
MEDIA_HANDLER(cellSailPlayerStart);
MEDIA_HANDLER(cellSailPlayerStop);
MEDIA_HANDLER(cellSailPlayerSetPaused);
MEDIA_HANDLER(cellSailPlayerFinalize);
MEDIA_HANDLER(cellSailPlayerSetParameter);
MEDIA_HANDLER(cellSailPlayerPause);
MEDIA_HANDLER(cellSailPlayerGetState);
MEDIA_HANDLER(cellSailPlayerGetStreamNum);
MEDIA_HANDLER(cellSailPlayerGetStreamInfo);
MEDIA_HANDLER(cellSailPlayerSetSoundAdapter);
MEDIA_HANDLER(cellSailPlayerSetGraphicsAdapter);
MEDIA_HANDLER(cellSailPlayerCancel);
MEDIA_HANDLER(cellSailPlayerIsPaused);
MEDIA_HANDLER(cellSailPlayerSetRepeatMode);
MEDIA_HANDLER(cellSailPlayerCreateDescriptor);
MEDIA_HANDLER(cellSailPlayerDestroyDescriptor);
MEDIA_HANDLER(cellSailPlayerAddDescriptor);
MEDIA_HANDLER(cellSailPlayerRemoveDescriptor);
MEDIA_HANDLER(cellSailDescriptorCreateDatabase);
MEDIA_HANDLER(cellSailDescriptorDestroyDatabase);
MEDIA_HANDLER(cellSailDescriptorGetStreamType);
MEDIA_HANDLER(cellSailDescriptorSetAutoSelection);
MEDIA_HANDLER(cellSailDescriptorGetUri);
MEDIA_HANDLER(cellSailPlayerInitialize2);
MEDIA_HANDLER(cellSailSoundAdapterInitialize);
MEDIA_HANDLER(cellSailGraphicsAdapterInitialize);
MEDIA_HANDLER(cellSailGraphicsAdapterSetPreferredFormat);
MEDIA_HANDLER(cellSailGraphicsAdapterFinalize);
MEDIA_HANDLER(cellSailSoundAdapterFinalize);
MEDIA_HANDLER(cellSailSoundAdapterSetPreferredFormat);
MEDIA_HANDLER(cellSailGraphicsAdapterGetFrame2);
MEDIA_HANDLER(cellSailSoundAdapterGetFrame);
MEDIA_HANDLER(cellSailGraphicsAdapterUpdateAvSync);
MEDIA_HANDLER(cellSailSoundAdapterUpdateAvSync);
MEDIA_HANDLER(cellSailMemAllocatorInitialize);
