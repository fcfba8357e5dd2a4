#pragma once
// libpng and zlib as the texture-pack tests' oracles: PNG files written and
// read by the reference library, deflate streams made by zlib.

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

// A PNG file of `type` (PNG_COLOR_TYPE_*) and `depth` from rows of raw
// samples (big-endian 16-bit samples), with an optional palette and tRNS.
inline std::vector<uint8_t> oracle_png(uint32_t w, uint32_t h, int type, int depth,
                                       const std::vector<uint8_t>& samples, const std::vector<png_color>& palette = {},
                                       const std::vector<uint8_t>& trns = {}, bool interlace = false)
{
    std::vector<uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(
        p, &out,
        [](png_structp s, png_bytep d, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(s));
            v->insert(v->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(p, info, w, h, depth, type, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(p, info, palette.data(), static_cast<int>(palette.size()));
    if (!trns.empty())
        png_set_tRNS(p, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    png_write_info(p, info);
    const int passes = interlace ? png_set_interlace_handling(p) : 1;
    const size_t row = samples.size() / h;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h; ++y)
            png_write_row(p, samples.data() + y * row);
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

// A PNG file decoded by libpng to RGBA8 (width, height set), 16-bit samples
// cut to their high byte; empty on failure.
inline std::vector<uint8_t> oracle_png_rgba(const std::vector<uint8_t>& file, uint32_t* w, uint32_t* h)
{
    struct reader {
        const std::vector<uint8_t>* f;
        size_t at;
    } rd{&file, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    std::vector<uint8_t> px;
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return {};
    }
    png_set_read_fn(p, &rd, [](png_structp s, png_bytep d, png_size_t n) {
        auto* r = static_cast<reader*>(png_get_io_ptr(s));
        if (r->at + n > r->f->size())
            png_error(s, "short");
        std::memcpy(d, r->f->data() + r->at, n);
        r->at += n;
    });
    png_read_info(p, info);
    const int type = png_get_color_type(p, info);
    png_set_strip_16(p);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(p);
        if (png_get_valid(p, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(p);
    }
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(p);
    if (!(type & PNG_COLOR_MASK_ALPHA))
        png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(p, info);
    *w = png_get_image_width(p, info);
    *h = png_get_image_height(p, info);
    px.resize(size_t(*w) * *h * 4);
    for (uint32_t y = 0; y < *h; ++y)
        png_read_row(p, px.data() + size_t(y) * *w * 4, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return px;
}

// A zlib stream of `data` made with the given level and strategy.
inline std::vector<uint8_t> oracle_deflate(const std::vector<uint8_t>& data, int level, int strategy)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's inflate of a stream; false when zlib refuses it.
inline bool oracle_inflate(const uint8_t* src, size_t n, std::vector<uint8_t>* out, size_t cap)
{
    out->assign(cap, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(cap);
    const int r = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}
