#pragma once
// Small pictures made in the test: PNG and JPEG streams from stb_image_write,
// and a hand-written 2 x 2 GIF with a four-colour table.

#include <stb_image_write.h>

#include <cstdint>
#include <vector>

extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

// A picture whose bytes differ from pixel to pixel and channel to channel.
inline std::vector<uint8_t> img_pattern(int w, int h, int ch)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * ch);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 7 + i / 3);
    return px;
}

inline std::vector<uint8_t> img_png(const std::vector<uint8_t>& px, int w, int h, int ch)
{
    int len = 0;
    unsigned char* s = stbi_write_png_to_mem(px.data(), w * ch, w, h, ch, &len);
    std::vector<uint8_t> out(s, s + len);
    free(s);
    return out;
}

inline std::vector<uint8_t> img_jpg(const std::vector<uint8_t>& px, int w, int h, int ch, int quality = 95)
{
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, ch, px.data(), quality);
    return out;
}

// Indices 0, 1, 2, 3 over red, green, blue and white; LZW with a minimum code
// size of 2: clear, 0, 1, 2 in three bits, 3 and the end in four.
inline const std::vector<uint8_t>& img_gif_2x2()
{
    static const std::vector<uint8_t> gif = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0,   // screen: colour table of 4
        255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,           // the table
        0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0,                          // image descriptor
        2, 3, 0x44, 0x34, 0x05, 0,                                // LZW data
        0x3B};
    return gif;
}
