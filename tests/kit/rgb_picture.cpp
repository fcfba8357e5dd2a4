#include "tests/kit/rgb_picture.h"

#include <png.h>

#include <cstdlib>

bool read_png(const std::string& path, rgb_picture* p)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    p->w = img.width;
    p->h = img.height;
    p->px.resize(PNG_IMAGE_SIZE(img));
    const bool ok = png_image_finish_read(&img, nullptr, p->px.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

bool write_png(const std::string& path, const rgb_picture& p)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = p.w;
    img.height = p.h;
    img.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&img, path.c_str(), 0, p.px.data(), 0, nullptr) != 0;
}

size_t pixels_beyond(const rgb_picture& a, const rgb_picture& b, int tolerance)
{
    size_t differ = 0;
    for (size_t i = 0; i < a.px.size(); i += 3) {
        bool off = false;
        for (size_t c = 0; c < 3; ++c)
            off |= std::abs(int(a.px[i + c]) - int(b.px[i + c])) > tolerance;
        differ += off;
    }
    return differ;
}
