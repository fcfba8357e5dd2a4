// Fuzz target of the save-data PARAM.SFO reader: the input is the bytes read
// from a save folder's file (binary or text form), held in a buffer of exactly
// their size. Oracles: the sanitizers; every text comes back terminated within
// its room; the same bytes followed by a line of other values in memory give the
// same answer (nothing past the bytes read counts); what was read, written in
// the save form and read again, comes back unchanged.
#include "tests/fuzz/fuzz_psf_save.h"

#include "runtime/sysutil/ps3_psf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

void (*g_fuzz_psf_save_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_psf_save_fail) {
        g_fuzz_psf_save_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_psf_save oracle failed: %s\n", what);
    std::abort();
}

bool terminated(const char* text, size_t size)
{
    return std::memchr(text, 0, size) != nullptr;
}

bool same(const psf_save_params& a, const psf_save_params& b)
{
    return std::strcmp(a.title, b.title) == 0 && std::strcmp(a.sub_title, b.sub_title) == 0 &&
           std::strcmp(a.detail, b.detail) == 0 && std::strcmp(a.list_param, b.list_param) == 0 &&
           a.attribute == b.attribute;
}

} // namespace

int fuzz_psf_save_one(const uint8_t* data, size_t size)
{
    if (size > PSF_SAVE_READ_MAX)
        size = PSF_SAVE_READ_MAX;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    psf_save_params p;
    ps3_psf_parse_save(exact.get(), size, &p);
    check(terminated(p.title, sizeof p.title) && terminated(p.sub_title, sizeof p.sub_title) &&
              terminated(p.detail, sizeof p.detail) && terminated(p.list_param, sizeof p.list_param),
          "a text without its zero");

    static constexpr char kTail[] = "\nTITLE=tail\nDETAIL=tail\nATTRIBUTE=77\n";
    std::unique_ptr<uint8_t[]> longer(new uint8_t[size + sizeof kTail]);
    if (size)
        std::memcpy(longer.get(), data, size);
    std::memcpy(longer.get() + size, kTail, sizeof kTail);
    psf_save_params q;
    ps3_psf_parse_save(longer.get(), size, &q);
    check(same(p, q), "bytes past the end changed the answer");

    uint8_t image[PSF_SAVE_FILE_SIZE];
    ps3_psf_build(p, "DIR", image);
    psf_save_params back;
    ps3_psf_parse_save(image, sizeof image, &back);
    check(same(p, back), "the save form did not read back");
    return 0;
}
