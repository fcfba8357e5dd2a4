/*
 * Reads and writes PNG files through libpng's simplified API as tightly packed 8-bit RGB, and
 * compares two such pictures pixel by pixel. The golden check loads both files, compares their
 * sizes, then counts differing pixels.
 */
#include "tests/kit/rgb_picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

bool read_png(const std::string& path, rgb_picture* p)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Set after the header is read and before the size is computed: PNG_IMAGE_SIZE depends on the
    // format, and libpng converts other pixel layouts to it.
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
    // A pixel counts once however many channels are off. With tolerance 2, 100 against 102 passes
    // and 100 against 103 counts.
    for (size_t i = 0; i < a.px.size(); i += 3) {
        bool off = false;
        for (size_t c = 0; c < 3; ++c)
            off |= std::abs(int(a.px[i + c]) - int(b.px[i + c])) > tolerance;
        differ += off;
    }
    return differ;
}

void expect_shot_matches_golden(const std::string& shot, const std::string& golden, int tolerance)
{
    rgb_picture got;
    ASSERT_TRUE(read_png(shot, &got)) << "cannot read " << shot;
    rgb_picture want;
    ASSERT_TRUE(read_png(golden, &want)) << "cannot read " << golden;
    // Equal sizes must hold before the comparison, which indexes both pictures by the first one's
    // length; a failed ASSERT returns here.
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    const size_t differ = pixels_beyond(want, got, tolerance);
    EXPECT_EQ(differ, 0u) << differ << " pixels differ from " << golden << "; the picture is in " << shot;
    if (differ == 0)
        std::remove(shot.c_str());
}
