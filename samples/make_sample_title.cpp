// Writes the sample title's game folder and the header that names its ELF as
// the supported build:
//   make_sample_title <game_dir> <header_path>
// gives <game_dir>/PARAM.SFO, <game_dir>/USRDIR/EBOOT.elf, the data files of
// kSampleGameFiles, the textures and depth scenes' files, the audio-decoding
// scene's track, the movie scene's movie and the text-and-pictures scene's
// PNG, JPEG and GIF under <game_dir>, <header_path>
// with the ELF's size and SHA-256, the SPU program's ELF (sample_spu.h), and the texture pack (sample_pack.h)
// in <game_dir>/../sample_pack. A file is rewritten only when its content
// changes, so that an unchanged sample does not rebuild the launcher.
#include "runtime/host/host_sha256.h"
#include "samples/sample_pack.h"
#include "samples/sample_spu.h"
#include "samples/sample_title.h"
#include "tests/kit/pamf_builder.h"
#include "tests/kit/riff_builder.h"
#include "tools/elf_writer.h"
#include "tools/sfo_writer.h"

#include <png.h>

// The JPEG writer, header only, in this program alone.
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds a sample title's files in memory and writes those whose bytes differ from what is on
// disk. The executable comes first: zero-filled segments are laid out, tables of words, blocks and
// texts are copied in by address, and one piece that fits nowhere stops the run before a file is
// written. The generated header takes its size and SHA-256 from the same byte vector that is saved
// as EBOOT.elf, so the two must come from one run. The media files and the texture pack follow,
// the pack's file names depending on the bytes of the textures file. Write failures are gathered
// in one flag that decides the exit code.
std::vector<uint8_t> build_param_sfo()
{
    std::vector<sfo_entry> entries;
    for (const sample_sfo_text& t : kSampleSfo)
        entries.push_back(sfo_text(t.key, t.value, t.max_len));
    return sfo_write(entries);
}

// Copies bytes into whichever segment's file bytes hold the whole range.
bool place_bytes(std::vector<elf_segment>& segments, uint32_t address, const std::vector<uint8_t>& bytes)
{
    // The first segment that fits wins, and the test is against its file bytes, so an address in
    // the part that exists only in memory is refused. With 0x100 file bytes at 0x1000, four bytes
    // at 0x10FC fit (0xFC + 4 = 0x100), while at 0x10FE they reach 0x102 and do not. A range that
    // runs from one segment into the next is refused too.
    for (elf_segment& s : segments) {
        if (address >= s.vaddr && address - s.vaddr + bytes.size() <= s.bytes.size()) {
            std::copy(bytes.begin(), bytes.end(), s.bytes.begin() + (address - s.vaddr));
            return true;
        }
    }
    return false;
}

// Works in three steps whose order matters: lay out the load segments, copy each piece in through
// place_bytes, then append the two segments that only describe ranges. On failure out is left as
// it was.
bool build_eboot(std::vector<uint8_t>& out)
{
    elf_image image;
    image.entry = kSampleEntryOpd;

    elf_segment text;
    text.type = ELF_PT_LOAD;
    text.flags = ELF_PF_R | ELF_PF_X;
    text.vaddr = kSampleTextBase;
    // The zero fill fixes the file size now, since place_bytes copies into existing bytes and does
    // not grow a segment. Gaps between pieces stay zero.
    text.bytes.assign(kSampleTextSize, 0);
    text.align = 0x100;

    elf_segment data;
    data.type = ELF_PT_LOAD;
    data.flags = ELF_PF_R | ELF_PF_W;
    data.vaddr = kSampleDataBase;
    data.bytes.assign(kSampleDataFileSize, 0);
    data.memsz = kSampleDataMemSize;
    data.align = 0x100;

    // Copying text keeps its type, flags and alignment, so a change to those above reaches the
    // later code segments as well. The address and the bytes have to be replaced each time.
    elf_segment scenes_text = text;
    scenes_text.vaddr = kSampleScenesTextBase;
    scenes_text.bytes.assign(kSampleScenesTextSize, 0);

    // A copy of data also carries its memory size, which is why memsz is set again here and for
    // net_data.
    elf_segment scenes_data = data;
    scenes_data.vaddr = kSampleScenesDataBase;
    scenes_data.bytes.assign(kSampleScenesDataFileSize, 0);
    scenes_data.memsz = kSampleScenesDataMemSize;

    elf_segment net_text = text;
    net_text.vaddr = kSampleNetScenesTextBase;
    net_text.bytes.assign(kSampleNetScenesTextSize, 0);

    elf_segment net_data = data;
    net_data.vaddr = kSampleNetScenesDataBase;
    net_data.bytes.assign(kSampleNetScenesDataFileSize, 0);
    net_data.memsz = kSampleNetScenesDataMemSize;

    // The list holds copies: from here on the pieces must go into image.segments, as a change to
    // text or data would no longer reach the image.
    image.segments = {text, data, scenes_text, scenes_data, net_text, net_data};
    // The patches scene's words of the supported build, at their own addresses.
    for (const sample_segment& g : kSamplePatchesSegments) {
        elf_segment s = g.writable ? data : text;
        s.vaddr = g.vaddr;
        s.bytes.assign(g.size, 0);
        // A writable entry starts as a copy of data and would otherwise keep kSampleDataMemSize,
        // the size of another segment.
        s.memsz = 0;
        image.segments.push_back(s);
    }
    elf_proc_param param;
    param.primary_prio = kSamplePrimaryPriority;
    param.primary_stacksize = kSamplePrimaryStackSize;

    // The result is gathered with &=, which does not short-circuit: later pieces are still tried
    // after a miss, and one check after the last table reports it.
    bool placed = place_bytes(image.segments, kSampleEntryOpd, elf_opd(kSampleEntryCode, kSampleToc));
    placed &= place_bytes(image.segments, kSampleProcParam, elf_proc_param_bytes(param));
    using words = std::span<const sample_word>;
    // The spans give tables of different lengths one type, so that a single loop can walk them. A
    // new scene's table has to be added to this list, or its words stay zero in the image. Where
    // two tables share an address, the later one overwrites the earlier.
    for (words group : {words(kSampleWords), words(kSampleOutputsWords), words(kSampleRescWords),
                        words(kSampleAtracWords), words(kSampleAc3Words), words(kSampleSpuSceneProgram),
                        words(kSampleSvcWords), words(kSampleTexWords),
                        words(kSampleDepthProgram), words(kSampleMovieWords),
                        words(kSampleLaterScenesWords), words(kSampleNetScenesWords), words(kSamplePatchesWords), words(kSampleTurningWords),
                        words(kSampleRawSpuWords), words(kSampleFontsWords),
                        words(kSampleSpursWords), words(kSampleServicesWords), words(kSampleSpuInterpSceneProgram), words(kSampleInputWords),
                        words(kSamplePicturesWords), words(kSampleSpursJqWords), words(kSampleSpursWlWords), words(kSampleNetworkWords), words(kSampleNpWords), words(kSampleHttpWords), words(kSampleSpursTsWords), words(kSampleSpursEfWords), words(kSampleRoomsWords)}) {
        for (const sample_word& w : group) {
            std::vector<uint8_t> word(4, 0);
            elf_put_be32(word, 0, w.value);
            placed &= place_bytes(image.segments, w.address, word);
        }
    }
    using blocks = std::span<const sample_word_block>;
    for (blocks group : {blocks(kSampleGraphicsBlocks), blocks(kSampleFramesBlocks), blocks(kSampleAudioDataBlocks),
                        blocks(kSampleOutputsDataBlocks), blocks(kSampleRescDataBlocks),
                        blocks(kSampleAc3DataBlocks), blocks(kSampleSpuSceneDataBlocks),
                        blocks(kSampleSvcDataBlocks), blocks(kSampleMovieDataBlocks),
                        blocks(kSampleRawSpuDataBlocks), blocks(kSampleFontsDataBlocks),
                        blocks(kSampleServicesDataBlocks), blocks(kSampleSpuInterpSceneDataBlocks), blocks(kSampleInputDataBlocks),
                        blocks(kSamplePicturesDataBlocks), blocks(kSampleNetworkDataBlocks), blocks(kSampleNpDataBlocks), blocks(kSampleSpursTsDataBlocks), blocks(kSampleSpursEfDataBlocks), blocks(kSampleRoomsDataBlocks)}) {
        for (const sample_word_block& b : group) {
            // The count is in words, not bytes: a block of 3 takes 12 bytes, filled at offsets 0,
            // 4 and 8. The block is placed in one piece, so all of it must lie in one segment.
            std::vector<uint8_t> words(4 * b.count, 0);
            for (uint32_t i = 0; i < b.count; ++i)
                elf_put_be32(words, 4 * i, b.words[i]);
            placed &= place_bytes(image.segments, b.address, words);
        }
    }
    // The string's length leaves out the terminating zero. The byte after the text is the
    // segment's zero fill, as long as no other piece is placed there.
    const std::string tty = kSampleTtyText;
    placed &= place_bytes(image.segments, kSampleTtyLine, std::vector<uint8_t>(tty.begin(), tty.end()));
    using texts = std::span<const sample_text>;
    for (texts group : {texts(kSampleThreadsTexts), texts(kSampleLibraryTexts), texts(kSampleFilesTexts),
                        texts(kSampleGraphicsTexts), texts(kSampleFramesTexts), texts(kSampleSystemTexts),
                        texts(kSamplePadsTexts), texts(kSampleAudioTexts), texts(kSampleSaveTexts),
                        texts(kSampleOutputsTexts), texts(kSampleRescTexts), texts(kSampleTexTexts),
                        texts(kSampleAtracTexts), texts(kSampleAc3Texts), texts(kSampleSpuSceneTexts),
                        texts(kSampleSvcTexts),
                        texts(kSampleDepthTexts), texts(kSampleMovieTexts), texts(kSamplePatchesTexts),
                        texts(kSampleTurningTexts), texts(kSampleRawSpuTexts), texts(kSampleFontsTexts),
                        texts(kSampleSpursTexts), texts(kSampleServicesTexts), texts(kSampleSpuInterpSceneTexts), texts(kSampleInputTexts),
                        texts(kSamplePicturesTexts), texts(kSampleSpursJqTexts), texts(kSampleSpursWlTexts), texts(kSampleNetworkTexts), texts(kSampleNpTexts), texts(kSampleHttpTexts), texts(kSampleSpursTsTexts), texts(kSampleSpursEfTexts), texts(kSampleRoomsTexts)}) {
        for (const sample_text& t : group) {
            // As with the TTY line, no terminator is copied, so a text that has to end in a zero
            // needs a free byte behind it in the address layout.
            const std::string text = t.text;
            placed &= place_bytes(image.segments, t.address, std::vector<uint8_t>(text.begin(), text.end()));
        }
    }
    if (!placed) {
        std::fprintf(stderr, "make_sample_title: part of the sample lies outside its segments' file bytes\n");
        return false;
    }

    // This segment gets no bytes of its own, so its file size is given by hand. It names a range
    // by address, and the contents of that range come from whichever load segment covers it.
    elf_segment tls;
    tls.type = ELF_PT_TLS;
    tls.flags = ELF_PF_R;
    tls.vaddr = kSampleTlsBase;
    tls.filesz = kSampleTlsFileSize;
    tls.memsz = kSampleTlsMemSize;
    image.segments.push_back(tls);

    // Points at the block placed at kSampleProcParam above. The address must stay the same in both
    // places.
    elf_segment proc;
    proc.type = ELF_PT_PROC_PARAM;
    proc.flags = ELF_PF_R;
    proc.vaddr = kSampleProcParam;
    proc.filesz = ELF_PROC_PARAM_SIZE;
    proc.align = 8;
    image.segments.push_back(proc);

    out = elf_write(image);
    return true;
}

// The audio-decoding scene's track: silent frames (the decoder turns them into
// silence), the total and loop the scene prints.
std::vector<uint8_t> build_atrac_file()
{
    // The block align used here also goes into the fmt chunk, which keeps the data a whole number
    // of frames. Changing one without the other would shift the frame boundaries.
    const std::vector<uint8_t> frames(kSampleAtracFileFrames * kSampleAtracFileBlockAlign, 0);
    return riff_builder()
        .fmt(kSampleAtracFileChannels, kSampleAtracFileBlockAlign)
        .fact(kSampleAtracFileTotal, 0)
        .smpl(kSampleAtracFileLoopFirst, kSampleAtracFileLoopLast)
        .data(frames)
        .bytes();
}

// The movie scene's PAMF file: its AVC and ATRAC3plus streams, one EP entry
// per chunk (the chunk's PTS in the high word, its offset in the file in the
// low word), and the chunks as payload.
std::vector<uint8_t> build_movie_file()
{
    pamf_builder b;
    b.avc(kSampleMovieWidth, kSampleMovieHeight, kSampleMovieAvcProfile, kSampleMovieAvcLevel)
        .atrac3plus(kSampleMovieAtracChannelCode)
        .times(0, kSampleMovieChunks * kSampleMoviePtsStep);
    // Each entry takes 8 bytes, so with 3 chunks the payload is expected 24 bytes after the
    // table's start. This holds only while the loop adds exactly one entry per chunk.
    const uint32_t data_at = b.ep_table_at() + kSampleMovieChunks * 8;
    std::vector<uint8_t> payload;
    for (uint32_t k = 0; k < kSampleMovieChunks; ++k) {
        // The time is widened to 64 bits before the shift, or it would be lost from a 32-bit
        // value. For k = 2 the high word is twice the PTS step and the low word is data_at plus
        // two chunk sizes, so each chunk's bytes must be exactly kSampleMovieChunkSize long for
        // the offsets to hold.
        b.ep(uint64_t{k * kSampleMoviePtsStep} << 32 | (data_at + k * kSampleMovieChunkSize));
        payload.insert(payload.end(), std::begin(kSampleMovieChunkBytes[k]), std::end(kSampleMovieChunkBytes[k]));
    }
    return b.payload(payload).bytes();
}

// The text depends only on the ELF's bytes and constants, with no time or path in it, so an
// unchanged ELF gives an identical header and write_if_changed leaves the file alone.
std::string target_header(const std::vector<uint8_t>& elf)
{
    uint8_t digest[32];
    host_sha256(elf.data(), elf.size(), digest);
    std::string text = "#pragma once\n#include <cstdint>\n";
    text += "inline constexpr uint64_t kTargetElfSize = " + std::to_string(elf.size()) + ";\n";
    text += "inline constexpr uint8_t kTargetElfSha256[32] = { ";
    for (int i = 0; i < 32; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", digest[i]);
        text += hex;
        if (i != 31)
            text += ", ";
    }
    text += " };\n";
    // The offscreen inset the title draws: the title port composes it into
    // the display at each flip.
    char inset[160];
    // The two lines come to 106 characters with the eight-digit offset, within the 160 of the
    // buffer. snprintf cuts longer text without an error, so the buffer must grow with any line
    // added here.
    std::snprintf(inset, sizeof inset,
                  "inline constexpr bool kTargetHasInset = true;\n"
                  "inline constexpr uint32_t kTargetInsetOffset = 0x%08Xu;\n",
                  kSampleFramesInsetOffset);
    text += inset;
    return text;
}

// Writes `bytes` to `path` unless the file already holds exactly them; creates
// the folders on the way.
bool write_if_changed(const fs::path& path, const void* bytes, size_t n)
{
    {
        // The inner scope closes the reading stream before the same path is opened for writing. A
        // file that cannot be opened counts as changed, so a missing file is created even when n
        // is 0.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old.size() == n && old.compare(0, n, static_cast<const char*>(bytes), n) == 0)
                return true;
        }
    }
    // The error code keeps create_directories from throwing. Its value is not looked at, because a
    // folder that could not be made shows up as a failed open below.
    std::error_code ec;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    out.close();
    // Tested after close, since buffered bytes may reach the disk only then and a full disk would
    // go unnoticed before it. A failed open ends up here too.
    if (!out) {
        std::fprintf(stderr, "make_sample_title: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

// An RGBA8 picture as a PNG file's bytes (empty when libpng refuses).
std::vector<uint8_t> png_bytes(const std::vector<uint8_t>& rgba, uint32_t side)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = side;
    img.height = side;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t n = 0;
    // The first call has no buffer and only puts the needed size into n; the second encodes into a
    // buffer of that size. The row stride of 0 means tightly packed rows, so rgba must hold 4 *
    // side * side bytes.
    if (!png_image_write_to_memory(&img, nullptr, &n, 0, rgba.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> out(n);
    if (!png_image_write_to_memory(&img, out.data(), &n, 0, rgba.data(), 0, nullptr))
        return {};
    // The second call sets n to the bytes really written, and the vector is cut to that.
    out.resize(n);
    return out;
}

// An RGBA8 picture as a baseline JPEG file's bytes (its alpha dropped).
std::vector<uint8_t> jpeg_bytes(const std::vector<uint8_t>& rgba, uint32_t side, int quality)
{
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(side) * side);
    // Pixel 2, for example, moves from bytes 8 to 10 of rgba to bytes 6 to 8 of rgb, and byte 11,
    // its alpha, is skipped.
    for (size_t i = 0; i < rgb.size() / 3; ++i)
        std::copy_n(&rgba[4 * i], 3, &rgb[3 * i]);
    std::vector<uint8_t> out;
    // The writer hands over its output in pieces, so each call appends. The lambda captures
    // nothing because it must convert to a plain function pointer; the vector travels through ctx
    // instead.
    const auto sink = [](void* ctx, void* data, int n) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    };
    const int s = static_cast<int>(side);
    // An empty result stands for failure, which main checks before writing.
    if (!stbi_write_jpg_to_func(sink, &out, s, s, 3, rgb.data(), quality))
        return {};
    return out;
}

// The texture pack beside the game folder, its files named by the keys of
// the textures scene's texture file.
bool write_pack(const fs::path& pack, const std::vector<uint8_t>& textures)
{
    const std::vector<uint8_t> checker = png_bytes(sample_pack_checker_rgba(), kSamplePackCheckerSide);
    const std::vector<uint8_t> strip = png_bytes(sample_pack_strip_rgba(), kSamplePackStripSide);
    const std::vector<uint8_t> dds = sample_pack_dxt1_dds();
    // Checked before the folder is touched, so a failed encoding leaves an existing pack as it
    // was.
    if (checker.empty() || strip.empty()) {
        std::fprintf(stderr, "make_sample_title: cannot encode the pack's pictures\n");
        return false;
    }
    // The key is a hash of the texture's own bytes, so editing a texture changes the name of its
    // replacement and leaves the file under the former name behind for the loop below.
    const std::string checker_name = sample_pack_name(sample_pack_key(textures, kSamplePackChecker),
                                                      kSamplePackCheckerRest);
    const std::string dxt1_name = sample_pack_name(sample_pack_key(textures, kSamplePackDxt1), kSamplePackDxt1Rest);
    const std::string strip_name = sample_pack_name(sample_pack_key(textures, kSamplePackStrip),
                                                    kSamplePackStripRest);
    // The images of an older texture file would replace nothing: they go (other files stay).
    std::error_code ec;
    // On a first run the folder does not exist; with the error code the iterator is then empty
    // instead of throwing.
    for (const fs::directory_entry& e : fs::directory_iterator(pack, ec)) {
        const std::string name = e.path().filename().string();
        // A key is 16 hex digits, so a generated name is longer than 16. Only length and ending
        // are tested, not the digits, so another file with one of these endings is removed as
        // well.
        const bool ours = name.size() > 16 && (name.ends_with(kSamplePackCheckerRest) ||
                                               name.ends_with(kSamplePackDxt1Rest) ||
                                               name.ends_with(kSamplePackStripRest));
        // The current names are spared so that write_if_changed can find them unchanged. A removal
        // that fails does not affect the result.
        if (ours && name != checker_name && name != dxt1_name && name != strip_name)
            fs::remove(e.path(), ec);
    }
    bool ok = write_if_changed(pack / checker_name, checker.data(), checker.size());
    ok &= write_if_changed(pack / dxt1_name, dds.data(), dds.size());
    ok &= write_if_changed(pack / strip_name, strip.data(), strip.size());
    return ok;
}

} // namespace

// Returns 2 for a wrong argument count, 1 when the ELF cannot be built or some file cannot be
// encoded or written, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_sample_title <game_dir> <header_path>\n");
        return 2;
    }
    const fs::path game_dir = argv[1];
    const fs::path header = argv[2];

    const std::vector<uint8_t> sfo = build_param_sfo();
    std::vector<uint8_t> elf;
    if (!build_eboot(elf))
        return 1;
    const std::string text = target_header(elf);

    // From here on a failure only clears ok, and the remaining files are still attempted.
    bool ok = write_if_changed(game_dir / "PARAM.SFO", sfo.data(), sfo.size());
    ok &= write_if_changed(game_dir / "USRDIR" / "EBOOT.elf", elf.data(), elf.size());
    for (const sample_game_file& f : kSampleGameFiles)
        ok &= write_if_changed(game_dir / f.path, f.text, std::char_traits<char>::length(f.text));
    const std::vector<uint8_t> textures = sample_textures_file();
    ok &= write_if_changed(game_dir / kSampleTexFilePath, textures.data(), textures.size());
    // The pack lies beside the game folder, also when the folder was given with a trailing '/'.
    const fs::path game = game_dir.has_filename() ? game_dir : game_dir.parent_path();
    const std::vector<uint8_t> depth = sample_depth_file();
    ok &= write_if_changed(game_dir / kSampleDepthFilePath, depth.data(), depth.size());
    ok &= write_pack(game.parent_path() / kSamplePackDir, textures);
    const std::vector<uint8_t> atrac = build_atrac_file();
    ok &= write_if_changed(game_dir / kSampleAtracFilePath, atrac.data(), atrac.size());
    const std::vector<uint8_t> movie = build_movie_file();
    ok &= write_if_changed(game_dir / kSampleMovieFilePath, movie.data(), movie.size());
    const std::vector<uint8_t> picture = png_bytes(sample_fonts_picture_rgba(), kSampleFontsPictureSide);
    // An empty picture means the encoder failed: the && skips the write, so no empty file replaces
    // a good one, and ok turns false.
    ok &= !picture.empty() && write_if_changed(game_dir / kSampleFontsPngPath, picture.data(), picture.size());
    const std::vector<uint8_t> jpeg = jpeg_bytes(sample_fonts_picture_rgba(), kSampleFontsPictureSide,
                                                 kSamplePicturesJpgQuality);
    ok &= !jpeg.empty() && write_if_changed(game_dir / kSamplePicturesJpgPath, jpeg.data(), jpeg.size());
    const std::vector<uint8_t> gif = sample_pictures_gif();
    ok &= write_if_changed(game_dir / kSamplePicturesGifPath, gif.data(), gif.size());
    const std::vector<uint8_t> spu = sample_spu_elf();
    ok &= write_if_changed(game_dir / kSampleSpuElfPath, spu.data(), spu.size());
    // The header is written even if an earlier file failed, so the exit code has to be checked
    // before relying on it.
    ok &= write_if_changed(header, text.data(), text.size());
    return ok ? 0 : 1;
}
