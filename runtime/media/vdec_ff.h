#pragma once
// The video decoder's decode back end: five operations the picture queue
// plugs into. The back end built here is empty (vdec_ff_open answers null),
// so every decoder runs without one and answers with black pictures; a back
// end that decodes hands each finished picture to `on_picture`, as a YUV
// 4:2:0 planar buffer from malloc that the library frees.

#include <cstdint>

struct vdec_picture_report {
    uint8_t* pixels;       // width x height luma, then the U and V planes of ceil(w/2) x ceil(h/2)
    uint32_t width;        // low 16 bits used
    uint32_t height;
    uint32_t au_number;    // the AU the picture came from
    uint32_t p, q;         // codec-specific values for the picture item
    uint32_t duration;     // 90 kHz ticks; 0 means 3003
};

// Called by the back end, with the library's lock held, once per finished picture.
using vdec_on_picture_fn = void (*)(void* record, const vdec_picture_report& report);

struct vdec_backend_ops {
    void* (*open)(uint32_t codec_type);   // null: no back end
    int32_t (*decode)(void* ctx, const uint8_t* au, uint32_t size, vdec_on_picture_fn on_picture, void* record);
    void (*drain)(void* ctx, vdec_on_picture_fn on_picture, void* record);
    void (*reset)(void* ctx);
    void (*close)(void* ctx);
};

// The empty back end.
void* vdec_ff_open(uint32_t codec_type);
int32_t vdec_ff_decode(void* ctx, const uint8_t* au, uint32_t size, vdec_on_picture_fn on_picture, void* record);
void vdec_ff_drain(void* ctx, vdec_on_picture_fn on_picture, void* record);
void vdec_ff_reset(void* ctx);
void vdec_ff_close(void* ctx);

inline constexpr vdec_backend_ops k_vdec_ff_ops{vdec_ff_open, vdec_ff_decode, vdec_ff_drain, vdec_ff_reset,
                                                vdec_ff_close};
