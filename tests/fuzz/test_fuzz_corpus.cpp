// Every file of each fuzz target's seed corpus runs through its entry, with the
// oracles reporting as test failures.
#include "tests/fuzz/fuzz_font.h"
#include "tests/fuzz/fuzz_gcm_blit2d.h"
#include "tests/fuzz/fuzz_gcm_fifo.h"
#include "tests/fuzz/fuzz_http.h"
#include "tests/fuzz/fuzz_imgdec.h"
#include "tests/fuzz/fuzz_media_headers.h"
#include "tests/fuzz/fuzz_movie.h"
#include "tests/fuzz/fuzz_np_matching2.h"
#include "tests/fuzz/fuzz_ppu_elf.h"
#include "tests/fuzz/fuzz_psf_save.h"
#include "tests/fuzz/fuzz_relm_wire.h"
#include "tests/fuzz/fuzz_rsx_fp.h"
#include "tests/fuzz/fuzz_rsx_decoder.h"
#include "tests/fuzz/fuzz_rsx_dispatch.h"
#include "tests/fuzz/fuzz_rsx_fp_translate.h"
#include "tests/fuzz/fuzz_rsx_tex.h"
#include "tests/fuzz/fuzz_rsx_vp_translate.h"
#include "tests/fuzz/fuzz_sfo_startup.h"
#include "tests/fuzz/fuzz_spu_elf.h"
#include "tests/fuzz/fuzz_spu_image.h"
#include "tests/fuzz/fuzz_task_pattern.h"
#include "tests/fuzz/fuzz_tex_pack.h"
#include "tests/fuzz/fuzz_tweaks_reader.h"
#include "tests/fuzz/fuzz_vtx_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Replays stored fuzz inputs as ordinary GoogleTest cases. Each test hands run_corpus a directory
// name, a target's entry function, that target's failure pointer and a minimum seed count.
// run_corpus points the failure pointer at GoogleTest, lists the directory through corpus, loads
// each file with read_file and passes its bytes to the entry. The failure pointers are globals,
// some shared by several targets, so each holds the reporter only while a run is in progress and
// is cleared after it.
std::vector<std::filesystem::path> corpus(const char* name)
{
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = std::filesystem::path(TOVARIN_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    // Only the top level of the directory is walked, so a seed placed in a subdirectory is not
    // run.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            files.push_back(e.path());
    // Directory iteration order is unspecified; sorting by path makes the seeds run in the same
    // order each time.
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode keeps every byte as stored, with no newline translation. An empty file, or one that
// cannot be opened, gives an empty vector, so the entry then receives size 0.
std::vector<uint8_t> read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs every seed of a target's corpus through its entry, its oracle reporting
// as a test failure.
void run_corpus(const char* name, int (*entry)(const uint8_t*, size_t), void (*&fail)(const char*),
                size_t at_least)
{
    // The lambda captures nothing, which is what lets it convert to a plain function pointer.
    // ADD_FAILURE is non-fatal: after a report the entry carries on and the later seeds still run.
    fail = [](const char* what) { ADD_FAILURE() << what; };
    const std::vector<std::filesystem::path> files = corpus(name);
    // Without this floor an empty directory would pass with nothing run. It is a minimum, not an
    // exact count: with 10, nine files fail and eleven pass. Too few is also non-fatal, so the
    // seeds present still run.
    EXPECT_GE(files.size(), at_least);
    for (const std::filesystem::path& f : files) {
        // Adds the seed's file name to any failure reported in this iteration, since the oracle's
        // message alone need not say which input caused it.
        SCOPED_TRACE(f.filename().string());
        const std::vector<uint8_t> data = read_file(f);
        // The entry's return value is ignored; failures are reported through the pointer set
        // above.
        entry(data.data(), data.size());
    }
    fail = nullptr;
}

TEST(FuzzCorpus, GcmFifoSeedsPassEveryOracle)
{
    // This entry has the fixed name libFuzzer calls. A program can link only one external function
    // of that name, so the other targets here use names of their own.
    run_corpus("gcm_fifo", LLVMFuzzerTestOneInput, g_fuzz_gcm_fifo_fail, 10);
}

TEST(FuzzCorpus, GcmBlit2dSeedsPassEveryOracle)
{
    run_corpus("gcm_blit2d", fuzz_gcm_blit2d_one, g_fuzz_gcm_blit2d_fail, 14);
}

TEST(FuzzCorpus, VtxFetchSeedsPassEveryOracle)
{
    run_corpus("vtx_fetch", fuzz_vtx_fetch_one, g_fuzz_vtx_fetch_fail, 8);
}

TEST(FuzzCorpus, RsxDispatchSeedsPassEveryOracle)
{
    run_corpus("rsx_dispatch", fuzz_rsx_dispatch_one, g_fuzz_rsx_dispatch_fail, 8);
}

TEST(FuzzCorpus, RsxFpSeedsPassEveryOracle)
{
    run_corpus("rsx_fp", fuzz_rsx_fp_one, g_fuzz_rsx_fp_fail, 10);
}

TEST(FuzzCorpus, RsxFpTranslateSeedsPassEveryOracle)
{
    run_corpus("rsx_fp_translate", fuzz_rsx_fp_translate_one, g_fuzz_rsx_fp_translate_fail, 11);
}

TEST(FuzzCorpus, RsxTexSeedsPassEveryOracle)
{
    run_corpus("rsx_tex", fuzz_rsx_tex_one, g_fuzz_rsx_tex_fail, 8);
}

TEST(FuzzCorpus, TexPackLoaderSeedsPassEveryOracle)
{
    // The three loaders share one failure pointer, which each call sets and clears again. Separate
    // calls also give each directory its own minimum, so spare seeds in one cannot hide a shortage
    // in another.
    run_corpus("trp_inflate", fuzz_trp_inflate_one, g_fuzz_tex_pack_fail, 8);
    run_corpus("trp_dds", fuzz_trp_dds_one, g_fuzz_tex_pack_fail, 8);
    run_corpus("trp_png", fuzz_trp_png_one, g_fuzz_tex_pack_fail, 8);
}

TEST(FuzzCorpus, RsxVpTranslateSeedsPassEveryOracle)
{
    run_corpus("rsx_vp_translate", fuzz_rsx_vp_translate_one, g_fuzz_rsx_vp_translate_fail, 12);
}

TEST(FuzzCorpus, AtracRiffSeedsPassEveryOracle)
{
    run_corpus("atrac_riff", fuzz_atrac_riff_one, g_fuzz_media_fail, 12);
}

TEST(FuzzCorpus, AdecAc3SeedsPassEveryOracle)
{
    // Shares its failure pointer with the atrac_riff test; as run_corpus sets it on each call,
    // neither test depends on the other having run.
    run_corpus("adec_ac3", fuzz_adec_ac3_one, g_fuzz_media_fail, 6);
}

TEST(FuzzCorpus, PamfReaderSeedsPassEveryOracle)
{
    run_corpus("pamf_reader", fuzz_pamf_reader_one, g_fuzz_movie_fail, 10);
}

TEST(FuzzCorpus, VdecSequenceSeedsPassEveryOracle)
{
    run_corpus("vdec_sequence", fuzz_vdec_sequence_one, g_fuzz_movie_fail, 8);
}

TEST(FuzzCorpus, PictureDecoderSeedsPassEveryOracle)
{
    // One test covers three decoders, so the trace shows only the seed's file name, not its
    // directory.
    run_corpus("gif_dec", fuzz_gif_dec_one, g_fuzz_imgdec_fail, 10);
    run_corpus("jpg_dec", fuzz_jpg_dec_one, g_fuzz_imgdec_fail, 10);
    run_corpus("png_dec", fuzz_png_dec_one, g_fuzz_imgdec_fail, 10);
}

TEST(FuzzCorpus, FontSeedsPassEveryOracle)
{
    run_corpus("font", fuzz_font_one, g_fuzz_font_fail, 8);
}

TEST(FuzzCorpus, PsfSaveSeedsPassEveryOracle)
{
    run_corpus("psf_save", fuzz_psf_save_one, g_fuzz_psf_save_fail, 8);
}

TEST(FuzzCorpus, SfoStartupSeedsPassEveryOracle)
{
    run_corpus("sfo_startup", fuzz_sfo_startup_one, g_fuzz_sfo_startup_fail, 12);
}

TEST(FuzzCorpus, PpuElfSeedsPassEveryOracle)
{
    run_corpus("ppu_elf", fuzz_ppu_elf_one, g_fuzz_ppu_elf_fail, 14);
}

TEST(FuzzCorpus, SpuElfSeedsPassEveryOracle)
{
    run_corpus("spu_elf", fuzz_spu_elf_one, g_fuzz_spu_elf_fail, 14);
}

TEST(FuzzCorpus, TaskPatternSeedsPassEveryOracle)
{
    run_corpus("task_pattern", fuzz_task_pattern_one, g_fuzz_task_pattern_fail, 8);
}

TEST(FuzzCorpus, SpuImageSeedsPassEveryOracle)
{
    run_corpus("spu_image", fuzz_spu_image_one, g_fuzz_spu_image_fail, 13);
}

TEST(FuzzCorpus, RsxDecoderSeedsPassEveryOracle)
{
    run_corpus("rsx_decoder", fuzz_rsx_decoder_one, g_fuzz_rsx_decoder_fail, 12);
}

TEST(FuzzCorpus, TweaksReaderSeedsPassEveryOracle)
{
    run_corpus("tweaks_reader", fuzz_tweaks_reader_one, g_fuzz_tweaks_reader_fail, 15);
}

TEST(FuzzCorpus, NpMatching2SeedsPassEveryOracle)
{
    run_corpus("np_matching2", fuzz_np_matching2_one, g_fuzz_np_matching2_fail, 6);
}

TEST(FuzzCorpus, RelmWireSeedsPassEveryOracle)
{
    run_corpus("relm_wire", fuzz_relm_wire_one, g_fuzz_relm_wire_fail, 8);
}

TEST(FuzzCorpus, HttpSeedsPassEveryOracle)
{
    // New seeds are picked up without an edit here; the number needs lowering only if the
    // directory drops below 10 files.
    run_corpus("http", fuzz_http_one, g_fuzz_http_fail, 10);
}

} // namespace
