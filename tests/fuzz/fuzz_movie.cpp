// Fuzz targets of the movie parsers.
//
// PAMF reader: the input is a movie file, placed twice in guest memory: low in
// the space and against its very end, so every table offset the file names
// may point past the file or past the space. Every getter runs over it.
// Oracles: the sanitizers; each call answers 0 or one of its codes; a file is
// taken exactly when it holds a header with the magic; a selected stream's
// index reads back; stream information writes no more than its record and
// nothing past it; an EP entry handed out is the one the file holds where the
// table points.
//
// Sequence-header parse: the input is an AU, held in a buffer of exactly its
// size, read as MPEG-2 and as AVC. Oracles: the sanitizers; a size it gives is
// 1..4096 both ways; the same bytes give the same answer.
#include "tests/fuzz/fuzz_movie.h"

#include "runtime/media/cell_pamf.h"
#include "runtime/media/vdec_sequence.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

void (*g_fuzz_movie_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_movie_fail) {
        g_fuzz_movie_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_movie oracle failed: %s\n", what);
    std::abort();
}

constexpr uint32_t kReader = 0x00200000, kOut = 0x00210000, kLow = 0x00300000;
constexpr size_t kMaxFile = 1 << 20;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

uint64_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0)
{
    return fn(a, b, c, 0, 0, 0, 0, 0);
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void one_placement(const uint8_t* data, size_t size, uint32_t at)
{
    std::memcpy(vm_base + at, data, size);
    const uint64_t rc = call(cellPamfReaderInitialize, kReader, at, size);
    const bool header = size >= CELL_PAMF_HEADER_SIZE && std::memcmp(data, "PAMF", 4) == 0;
    check(rc == (header ? 0 : size >= CELL_PAMF_HEADER_SIZE ? CELL_PAMF_ERROR_MAGIC : CELL_PAMF_ERROR_ARG),
          "a file is taken exactly when it holds a header with the magic");
    if (rc != 0)
        return;
    const uint32_t count = data[21];
    check(call(cellPamfReaderGetNumberOfStreams, kReader) == count, "the stream count is the header's");
    uint64_t typed = 0;
    for (uint32_t t = 0; t <= 5; ++t)
        typed += call(cellPamfReaderGetNumberOfSpecificStreams, kReader, t);
    check(typed <= count, "no more typed streams than streams");
    for (uint32_t t = 0; t <= 6; ++t)
        for (uint32_t n = 0; n < 3; ++n) {
            const uint64_t r = call(cellPamfReaderSetStreamWithType, kReader, t, n);
            check(r == 0 || r == CELL_PAMF_ERROR_STREAM, "selection by type answers 0 or no such stream");
        }
    for (uint32_t i = 0; i <= count && i < 300; ++i) {
        const uint64_t sel = call(cellPamfReaderSetStreamWithIndex, kReader, i);
        check(sel == (i < count ? 0 : CELL_PAMF_ERROR_STREAM), "selection by index follows the count");
        if (sel != 0)
            continue;
        check(call(cellPamfReaderGetStreamIndex, kReader) == i, "the selected index reads back");
        std::memset(vm_base + kOut, 0xA5, 64);
        const uint64_t info = call(cellPamfReaderGetStreamInfo, kReader, kOut, 64);
        check(info == 0 || info == CELL_PAMF_ERROR_TYPE || info == CELL_PAMF_ERROR_STREAM,
              "stream information answers 0 or a refusal");
        for (uint32_t k = 18; k < 64; ++k)
            check(vm_base[kOut + k] == 0xA5, "nothing past the 18-byte record is written");
    }
    const uint64_t ep_table = be32(data + 36), ep_count = be32(data + 40);
    for (uint32_t i = 0; i < ep_count && i < 64; ++i) {
        const uint64_t r = call(cellPamfReaderGetEp, kReader, i, kOut);
        check(r == 0 || r == CELL_PAMF_ERROR_EP, "an EP entry or no such entry");
        const uint64_t ea = at + ep_table + uint64_t{i} * 8;
        check(r == 0 || ea + 8 > VM_GUEST_SPACE, "an entry inside the space is handed out");
        if (r == 0)
            check(std::memcmp(vm_base + kOut, vm_base + ea, 8) == 0, "the entry is the one the table holds");
    }
    check(call(cellPamfReaderGetEp, kReader, ep_count, kOut) == CELL_PAMF_ERROR_EP, "past the count: no entry");
    std::memset(vm_base + at, 0, size);
}

} // namespace

int fuzz_pamf_reader_one(const uint8_t* data, size_t size)
{
    if (size > kMaxFile || !kit_guest_memory_ensure())
        return 0;
    one_placement(data, size, kLow);
    one_placement(data, size, static_cast<uint32_t>(VM_GUEST_SPACE - size));
    return 0;
}

int fuzz_vdec_sequence_one(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    for (uint32_t codec : {VDEC_CODEC_MPEG2, VDEC_CODEC_AVC}) {
        uint32_t w = 0, h = 0, w2 = 0, h2 = 0;
        const bool ok = vdec_sequence_size(codec, exact.get(), size, &w, &h);
        check(!ok || (w >= 1 && w <= VDEC_MAX_SIDE && h >= 1 && h <= VDEC_MAX_SIDE), "a size of 1..4096");
        check(vdec_sequence_size(codec, exact.get(), size, &w2, &h2) == ok && (!ok || (w == w2 && h == h2)),
              "the same bytes give the same size");
    }
    return 0;
}
