// Fuzz targets of the picture decoders.
//
// The input is a picture file, placed in a guest buffer low in the space and
// against its very end, and run through Create, Open, ReadHeader,
// SetParameter (the colour space and JPEG scale taken from the input's
// length) and DecodeData, with the PNG pitch a little wider than a row.
// Oracles: the sanitizers; every call answers 0 or one of the library's
// codes; a decode writes nothing past the picture SetParameter reported (the
// guard bytes after it stay); the status word says what the answer says.
#include "tests/fuzz/fuzz_imgdec.h"

#include "runtime/media/cell_imgdec.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void (*g_fuzz_imgdec_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_imgdec_fail) {
        g_fuzz_imgdec_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_imgdec oracle failed: %s\n", what);
    std::abort();
}

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

struct lib {
    handler create, open, read_header, set_parameter, decode, close, destroy;
    uint32_t base;
    int kind;   // 0 GIF, 1 JPEG, 2 PNG
};

const lib kLibs[3] = {
    {cellGifDecCreate, cellGifDecOpen, cellGifDecReadHeader, cellGifDecSetParameter, cellGifDecDecodeData,
     cellGifDecClose, cellGifDecDestroy, 0x80611400, 0},
    {cellJpgDecCreate, cellJpgDecOpen, cellJpgDecReadHeader, cellJpgDecSetParameter, cellJpgDecDecodeData,
     cellJpgDecClose, cellJpgDecDestroy, 0x80611300, 1},
    {cellPngDecCreate, cellPngDecOpen, cellPngDecReadHeader, cellPngDecSetParameter, cellPngDecDecodeData,
     cellPngDecClose, cellPngDecDestroy, 0x80611200, 2},
};

constexpr uint32_t kMain = 0x00200000, kSub = 0x00200010, kInfo = 0x00200100, kIn = 0x00200200,
                   kOut = 0x00200300, kCtrl = 0x00200400, kRec = 0x00200500, kSrc = 0x00201000,
                   kLow = 0x00300000, kPix = 0x01000000;
constexpr size_t kMaxFile = 1 << 20;
constexpr uint64_t kPixRoom = 16u << 20;
constexpr uint32_t kSpaces[] = {0, 1, 2, 10, 20, 5};

uint32_t be32(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return __builtin_bswap32(v);
}

void put32(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

void put64(uint32_t ea, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(vm_base + ea, &v, 8);
}

bool library_code(const lib& L, uint64_t rc)
{
    return rc == 0 || (rc >= L.base + 1 && rc <= L.base + 7);
}

void one_placement(const lib& L, const uint8_t* data, size_t size, uint32_t at)
{
    std::memcpy(vm_base + at, data, size);
    std::memset(vm_base + kSrc, 0, 0x428);
    put32(kSrc, 1);
    if (L.kind == 2) {
        put32(kSrc + 0x14, at);
        put32(kSrc + 0x18, static_cast<uint32_t>(size));
    } else {
        put64(kSrc + 0x418, at);
        put32(kSrc + 0x420, static_cast<uint32_t>(size));
    }
    check(L.create(kMain, 0, 0, 0, 0, 0, 0, 0) == 0, "Create");
    const uint32_t m = be32(kMain);
    check(L.open(m, kSub, kSrc, 0, 0, 0, 0, 0) == 0, "Open");
    const uint32_t sub = be32(kSub);
    uint64_t rc = L.read_header(0, sub, kInfo, 0, 0, 0, 0, 0);
    check(library_code(L, rc), "ReadHeader's answer");
    if (rc == 0) {
        std::memset(vm_base + kIn, 0, 0x20);
        const uint32_t space = kSpaces[size % 6];
        put32(kIn + (L.kind == 0 ? 4 : 8), space);
        put32(kIn + 0x0C, L.kind == 1 ? static_cast<uint32_t>(size / 6 % 5) : 0);
        check(L.set_parameter(0, sub, kIn, kOut, 0, 0, 0, 0) == 0, "SetParameter");
        const uint32_t w = be32(kOut + 8), h = be32(kOut + 12), comps = be32(kOut + 0x10);
        const uint64_t row = static_cast<uint64_t>(w) * comps, pitch = L.kind == 2 ? row + 3 : row;
        const uint64_t bytes = h ? (h - 1) * pitch + row : 0;
        // Pictures larger than the room are not decoded: stb would only spend time on them.
        if (bytes + 64 <= kPixRoom && static_cast<uint64_t>(w) * h <= (1u << 22)) {
            std::memset(vm_base + kPix + bytes, 0xA5, 64);
            put64(kCtrl, pitch);
            std::memset(vm_base + kRec, 0xEE, 16);
            rc = L.decode(0, sub, kPix, L.kind == 2 ? kCtrl : kRec, kRec, 0, 0, 0);
            check(library_code(L, rc), "DecodeData's answer");
            for (uint32_t i = 0; i < 64; ++i)
                if (vm_base[kPix + bytes + i] != 0xA5) {
                    check(false, "a decode wrote past the reported picture");
                    break;
                }
            const uint32_t status = be32(kRec + (L.kind == 0 ? 4 : L.kind == 1 ? 0 : 12));
            check(status == (rc == 0 ? 0u : 1u), "the status word");
        }
    }
    check(L.close(0, sub, 0, 0, 0, 0, 0, 0) == 0, "Close");
    check(L.destroy(m, 0, 0, 0, 0, 0, 0, 0) == 0, "Destroy");
}

int run(const lib& L, const uint8_t* data, size_t size)
{
    if (size == 0 || size > kMaxFile || !kit_guest_memory_ensure())
        return 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        one_placement(L, data, size, kLow);
        one_placement(L, data, size, static_cast<uint32_t>(VM_GUEST_SPACE - size));
    });
    return 0;
}

} // namespace

int fuzz_gif_dec_one(const uint8_t* data, size_t size)
{
    return run(kLibs[0], data, size);
}

int fuzz_jpg_dec_one(const uint8_t* data, size_t size)
{
    return run(kLibs[1], data, size);
}

int fuzz_png_dec_one(const uint8_t* data, size_t size)
{
    return run(kLibs[2], data, size);
}
