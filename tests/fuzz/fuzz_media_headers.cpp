// Fuzz targets of the media header parsers. The input is a file or an AU, held
// in a buffer of exactly its size. Oracles: the sanitizers; the RIFF parse
// answers 0 or one of its two refusals, and a track it takes has one or two
// channels, a frame size, positions that fit and a loop inside the track; the
// AC-3 check gives 1 to 6 channels of 6144 bytes or the default 12288, and
// bytes after the header never change it.
#include "tests/fuzz/fuzz_media_headers.h"

#include "runtime/media/cell_adec.h"
#include "runtime/media/cell_atrac.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

void (*g_fuzz_media_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_media_fail) {
        g_fuzz_media_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_media_headers oracle failed: %s\n", what);
    std::abort();
}

std::unique_ptr<uint8_t[]> exact_copy(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> p(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(p.get(), data, size);
    return p;
}

} // namespace

int fuzz_atrac_riff_one(const uint8_t* data, size_t size)
{
    const std::unique_ptr<uint8_t[]> exact = exact_copy(data, size);
    atrac_riff_info info;
    const uint32_t rc = atrac_parse_riff(exact.get(), size, &info);
    check(rc == 0 || rc == CELL_ATRAC_ERROR_UNKNOWN_FORMAT || rc == CELL_ATRAC_ERROR_READSIZE_OVER,
          "the parse answers 0 or a refusal");
    if (rc != 0)
        return 0;
    check(info.channels == 1 || info.channels == 2, "one or two channels");
    check(info.block_align != 0, "a frame size");
    check(info.data_offset <= size, "the data chunk starts inside the bytes");
    check(info.first_sample >= static_cast<int32_t>(CELL_ATRAC_FIRST_SAMPLE), "the first sample after the delay");
    const bool no_loop = info.loop_start == -1 && info.loop_end == -1;
    check(no_loop || (info.first_sample <= info.loop_start && info.loop_start < info.loop_end &&
                      info.loop_end <= info.end_sample),
          "a loop lies inside the track and is not empty");
    atrac_riff_info again;
    check(atrac_parse_riff(exact.get(), size, &again) == 0 && std::memcmp(&info, &again, sizeof info) == 0,
          "the same bytes parse the same");
    return 0;
}

int fuzz_adec_ac3_one(const uint8_t* data, size_t size)
{
    const std::unique_ptr<uint8_t[]> exact = exact_copy(data, size);
    const uint32_t n = adec_ac3_pcm_size(exact.get(), size);
    check(n == 12288 || (n % 6144 == 0 && n >= 6144 && n <= 6 * 6144), "1 to 6 channels or the default");
    if (size > 8)
        check(adec_ac3_pcm_size(exact.get(), 8) == n, "bytes after the header do not count");
    return 0;
}
