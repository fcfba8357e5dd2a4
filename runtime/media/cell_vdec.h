#pragma once
// cellVdec: the title's video decoder. Four decoders (handles 1..4) around a
// decode back end (vdec_ff.h) that is empty here, so every AU yields at once
// one black picture with the AU's time stamps, sized from the AU's sequence
// header when it has one (else 1280 x 720), and the callbacks a real decoder
// sends (AU done, picture out). With a back end, pictures queue (32, the
// oldest dropped) and are converted to the title's format when taken. Picture
// items lie at +0x50000 of the runtime-owned guest area. The Divx family
// answers with zeroed output. Plain firmware handlers; callbacks run on the
// calling guest thread with the decoders' lock released.

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_VDEC_ERROR_ARG = 0x80610101;
inline constexpr uint32_t CELL_VDEC_ERROR_BUSY = 0x80610103;
inline constexpr uint32_t CELL_VDEC_ERROR_EMPTY = 0x80610104;
inline constexpr uint32_t CELL_VDEC_DIVX_ERROR_ARG = 0x80610D03;
inline constexpr uint32_t CELL_VDEC_DIVX_ERROR_BUSY = 0x80610D04;

inline constexpr uint32_t CELL_VDEC_DECODERS = 4;
inline constexpr uint32_t CELL_VDEC_QUEUE = 32;
inline constexpr uint32_t CELL_VDEC_QUEUE_REFUSE = 16;
inline constexpr uint32_t CELL_VDEC_MSG_AU_DONE = 0;
inline constexpr uint32_t CELL_VDEC_MSG_PIC_OUT = 1;
inline constexpr uint32_t CELL_VDEC_MSG_SEQ_DONE = 2;
inline constexpr uint32_t CELL_VDEC_DEFAULT_WIDTH = 1280;
inline constexpr uint32_t CELL_VDEC_DEFAULT_HEIGHT = 720;

// Handle h's picture item at ITEM_AREA + (h - 1) x ITEM_STRIDE of the runtime-owned area.
inline constexpr uint32_t CELL_VDEC_ITEM_AREA = 0x50000;
inline constexpr uint32_t CELL_VDEC_ITEM_STRIDE = 256;

// The frame-rate code of a picture duration in 90 kHz ticks (MPEG-2's table).
uint32_t vdec_frame_rate_code(uint32_t duration);

MEDIA_HANDLER(cellVdecQueryAttr);
MEDIA_HANDLER(cellVdecQueryAttrEx);
MEDIA_HANDLER(cellVdecOpen);
MEDIA_HANDLER(cellVdecOpenEx);
MEDIA_HANDLER(cellVdecClose);
MEDIA_HANDLER(cellVdecStartSeq);
MEDIA_HANDLER(cellVdecEndSeq);
MEDIA_HANDLER(cellVdecDecodeAu);
MEDIA_HANDLER(cellVdecGetPicItem);
MEDIA_HANDLER(cellVdecGetPicture);
MEDIA_HANDLER(cellVdecGetPictureExt);
MEDIA_HANDLER(cellVdecSetFrameRate);
MEDIA_HANDLER(cellVdecDivxOpen);
MEDIA_HANDLER(cellVdecDivxClose);
MEDIA_HANDLER(cellVdecDivxDecode);
MEDIA_HANDLER(cellVdecDivxReset);
