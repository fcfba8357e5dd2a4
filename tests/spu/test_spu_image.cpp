// SPU images: import builds the segment table from the ELF's program headers,
// open stages a file and imports it, and the loaders lay the segments into a
// local store, each within guest memory and the local store.
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_lifted.h"
#include "runtime/vm/vm.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two image records 0x40 apart, so a test can fill one and see that work on the other leaves it
// alone.
constexpr uint32_t kImage = 0x10000000;
constexpr uint32_t kImage2 = 0x10000040;
constexpr uint32_t kElf = 0x10100000;
constexpr uint32_t kPath = 0x10001000;

// One table record in host byte order. The names src10 and src14 give the byte offsets of the two
// source words, and the word at offset 12 is not kept.
struct seg {
    uint32_t type, ls, size, src10, src14;
};

// Tests place an ELF or a path in guest memory, call a handler through the register wrappers, then
// read the result back from the guest image record: entry at +4, table address at +8, segment
// count at +12.
class SpuImage : public GuestMemoryTest {
protected:
    // Neither helper checks bounds, so the address must have room for the bytes, and for a string
    // also its terminating zero.
    void put(uint32_t ea, const std::vector<uint8_t>& bytes) { std::memcpy(vm_base + ea, bytes.data(), bytes.size()); }
    void put_str(uint32_t ea, const std::string& s) { std::memcpy(vm_base + ea, s.c_str(), s.size() + 1); }

    // The handler both returns its code and leaves it in r3, so the two are compared on every
    // call, negative codes included as sign-extended 64-bit values.
    int64_t import(uint32_t image, uint32_t elf)
    {
        ppu_context ctx = PpuContextBuilder().r(3, image).r(4, elf).build();
        int64_t r = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { r = sys_spu_image_import_handler(&ctx); });
        EXPECT_EQ(ctx.gpr[3], static_cast<uint64_t>(r));
        return r;
    }
    // r5 carries the marker 0x55 so that a register the handler borrowed and did not put back
    // shows up. The captured text is handed out only when the caller passes a string.
    int64_t open(uint32_t image, uint32_t path, std::string* err = nullptr)
    {
        ppu_context ctx = PpuContextBuilder().r(3, image).r(4, path).r(5, 0x55).build();
        int64_t r = 0;
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { r = sys_spu_image_open_handler(&ctx); });
        if (err)
            *err = text.err;
        EXPECT_EQ(ctx.gpr[3], static_cast<uint64_t>(r));
        EXPECT_EQ(ctx.gpr[4], path) << "r4 restored";
        EXPECT_EQ(ctx.gpr[5], 0x55u) << "r5 restored";
        return r;
    }
    // Follows the record's own table pointer and count, so the result is what a guest would see.
    // With a count of 0 the table address is never read, and the result is empty.
    std::vector<seg> segments(uint32_t image)
    {
        std::vector<seg> out;
        const uint32_t table = peek_be32(image + 8);
        for (uint32_t i = 0; i < peek_be32(image + 12); ++i) {
            const uint32_t e = table + i * SPU_IMAGE_SEG_SIZE;
            out.push_back({peek_be32(e), peek_be32(e + 4), peek_be32(e + 8), peek_be32(e + 16), peek_be32(e + 20)});
        }
        return out;
    }
};

// A counting pattern makes shifted or swapped copies visible. Values wrap at 256: first = 250 and
// n = 8 ends in 0, 1.
std::vector<uint8_t> bytes_of(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// A load whose memory size exceeds its file size gives two records, a copy and a fill. Sixteen
// such loads make 32 records, and the count stays at 32 when a 17th is added.
TEST_F(SpuImage, ImportWritesOneCopyPerLoadAndAFillForEachBssPart)
{
    const struct {
        const char* what;
        uint32_t loads;
        bool bss;
        bool zero_phentsize;
        uint32_t nsegs;
    } cases[] = {
        {"file size equals memory size", 3, false, false, 3},
        {"16 loads with bss parts", 16, true, false, 32},
        {"a 17th load is dropped", 17, true, false, 32},
        {"e_phentsize 0 steps by 32 bytes", 2, true, true, 4},
    };
    for (const auto& c : cases) {
        ElfBuilder b;
        b.spu().entry(0x120);
        // The last argument is the memory size, 0 meaning no bss part. With 16 file bytes and 0x40
        // in memory, the first load at 0x100 leaves a fill of 0x40 - 0x10 = 0x30 bytes at 0x110.
        // Loads start 0x100 apart, so none overlap.
        for (uint32_t i = 0; i < c.loads; ++i)
            b.load(0x100 + i * 0x100, bytes_of(16, uint8_t(i)), c.bss ? 0x40 : 0);
        std::vector<uint8_t> elf = b.build();
        // The two bytes at 0x2A are e_phentsize in a 32-bit ELF header. The import must then fall
        // back to 32, the size of a 32-bit program header, or it would read the first header again
        // and again.
        if (c.zero_phentsize)
            elf[0x2A] = elf[0x2B] = 0;
        put(kElf, elf);
        ASSERT_EQ(import(kImage, kElf), 0) << c.what;
        EXPECT_EQ(peek_be32(kImage), 0u);
        EXPECT_EQ(peek_be32(kImage + 4), 0x120u);
        const std::vector<seg> s = segments(kImage);
        ASSERT_EQ(s.size(), c.nsegs) << c.what;
        EXPECT_EQ(s[0].type, SPU_IMAGE_SEG_COPY);
        EXPECT_EQ(s[0].ls, 0x100u);
        EXPECT_EQ(s[0].size, 16u);
        // Import fills both source words alike because the two sets of loader rules prefer
        // different ones.
        EXPECT_EQ(s[0].src10, s[0].src14);
        EXPECT_EQ(std::memcmp(vm_base + s[0].src10, bytes_of(16, 0).data(), 16), 0) << c.what;
        if (c.bss) {
            EXPECT_TRUE(s[1].type == SPU_IMAGE_SEG_FILL && s[1].ls == 0x110 && s[1].size == 0x30 && s[1].src10 == 0)
                << c.what;
        }
        // The whole table, not only its start, has to end before the area where opened files are
        // staged.
        const uint32_t table = peek_be32(kImage + 8);
        EXPECT_GE(table, VM_SPU_IMAGE_BASE);
        EXPECT_LE(table + c.nsegs * SPU_IMAGE_SEG_SIZE, VM_SPU_FILE_IMAGE_BASE);
    }
}

// Translated functions return nothing, so the import's code reaches the test through this
// variable.
std::atomic<int64_t> s_import_rc{0};

// A translated function that imports: the host call returns into it, so its
// frame is on the stack while the import runs.
__attribute__((noinline)) void importing_function(ppu_context* ctx)
{
    // Storing the result after the call keeps the call from being a tail call. Without that, this
    // function's frame could be gone by the time the import walks the host stack.
    s_import_rc.store(sys_spu_image_import_handler(ctx));
}

constexpr uint32_t kImportingFunction = 0x00013370;

// The first three imports of the run list the translated functions on the
// host stack, nearest first; later ones print nothing.
TEST_F(SpuImage, TheFirstThreeImportsNameTheTranslatedFunctionsThatAskedForThem)
{
    // Ties the host function to a guest address. The trace prints that address, 00013370, so
    // without the registration the frame could not be named.
    ppu_register_function(kImportingFunction, importing_function);
    put(kElf, ElfBuilder().spu().entry(0x100).load(0x100, bytes_of(16, 0), 0).build());
    std::string err;
    // The limit of three counts over the run, so this test needs that counter to be fresh when it
    // starts.
    for (int i = 0; i < 5; ++i) {
        ppu_context ctx = PpuContextBuilder().r(3, kImage).r(4, kElf).build();
        err += log_capture_run(LOG_CAPTURE_ERR, [&] { importing_function(&ctx); }).err;
        EXPECT_EQ(s_import_rc.load(), 0);
    }
    size_t lines = 0;
    // Searching on from at + 1 steps past the match just found, so each line is counted once.
    for (size_t at = err.find("[SPU]   import bt:"); at != std::string::npos; at = err.find("[SPU]   import bt:", at + 1)) {
        ++lines;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        // rfind with position 0 matches only at the start of the line, which makes this a prefix
        // test: the importing function has to be the first one named.
        EXPECT_EQ(line.rfind("[SPU]   import bt: 00013370", 0), 0u) << line;
    }
    EXPECT_EQ(lines, 3u) << err;
}

TEST_F(SpuImage, ImportRefusesANullArgumentAndBytesThatAreNoElf)
{
    put(kElf, ElfBuilder().spu().entry(0x200).load(0x200, bytes_of(8, 1)).build());
    EXPECT_EQ(import(0, kElf), lv2_error(LV2_EFAULT));
    EXPECT_EQ(import(kImage, 0), lv2_error(LV2_EFAULT));
    // Markers in both records: the refused import must clear the one it was given and leave the
    // other.
    poke_be32(kImage, 0x11111111);
    poke_be32(kImage2, 0x22222222);
    // Only the last magic byte is changed, from 0x46 to 0, so the import has to compare all four
    // bytes to refuse it.
    poke_be32(kElf, 0x7F454C00);
    EXPECT_EQ(import(kImage2, kElf), lv2_error(LV2_ENOEXEC));
    for (uint32_t at = 0; at < SPU_IMAGE_RECORD_SIZE; at += 4)
        EXPECT_EQ(peek_be32(kImage2 + at), 0u) << "the image is zeroed";
    EXPECT_EQ(peek_be32(kImage), 0x11111111u) << "another image untouched";
}

// The program headers lie at 64-bit offsets from the ELF: headers past the end
// of guest memory end the walk instead of wrapping to low addresses.
TEST_F(SpuImage, ImportOfAnElfAtTheEndOfGuestSpaceReadsNoHeaderBelowIt)
{
    constexpr uint32_t kEnd = 0xFFFFFF00;
    std::vector<uint8_t> elf = ElfBuilder().spu().entry(0x300).load(0x300, bytes_of(4, 9)).build();
    // 52 bytes is the size of a 32-bit ELF header, so the real program headers are cut away and
    // the whole header still fits below the end of guest memory.
    elf.resize(52);
    // e_phoff 0x140 from 0xFFFFFF00 wraps to 0x40 as a 32-bit sum.
    elf[0x1C] = 0, elf[0x1D] = 0, elf[0x1E] = 0x01, elf[0x1F] = 0x40;
    // e_phnum, big-endian: two headers are claimed, so the walk has something to look for.
    elf[0x2C] = 0, elf[0x2D] = 2;
    put(kEnd, elf);
    // The planted words form a complete load header with type at +0, address at +8, and file and
    // memory size at +16 and +20. A walk that wrapped would therefore report a segment and not
    // merely fail.
    poke_be32(0x40, 1);   // a PT_LOAD at the wrapped address
    poke_be32(0x48, 0x400);
    poke_be32(0x50, 8);
    poke_be32(0x54, 8);
    ASSERT_EQ(import(kImage, kEnd), 0);
    EXPECT_EQ(peek_be32(kImage + 12), 0u) << "no segment from below the ELF";
    EXPECT_EQ(peek_be32(kImage + 8), 0u);
}

TEST_F(SpuImage, ATableThatWouldCrossItsAreaEndStartsAtTheAreaBase)
{
    // Move the bump to 48 bytes before the end of the table area.
    const uint32_t room = VM_SPU_FILE_IMAGE_BASE - VM_SPU_IMAGE_BASE;
    // Getting the area base back also shows that nothing was claimed from the table area before
    // this test.
    ASSERT_EQ(ps3_spu_area_claim(ps3_spu_area::tables, room - 48, 8), VM_SPU_IMAGE_BASE);
    // Each load has 8 file bytes and 16 in memory, so the two make four records. At 24 bytes each
    // that is 96 bytes, more than the 48 left.
    put(kElf, ElfBuilder().spu().entry(0).load(0, bytes_of(8, 0), 16).load(0x100, bytes_of(8, 0), 16).build());
    ASSERT_EQ(import(kImage, kElf), 0);
    EXPECT_EQ(peek_be32(kImage + 12), 4u);
    EXPECT_EQ(peek_be32(kImage + 8), VM_SPU_IMAGE_BASE) << "wrapped before the table was written";
    // Staged files have their own area: a claim there starts at its base.
    EXPECT_EQ(ps3_spu_area_claim(ps3_spu_area::files, 100, 0x80), VM_SPU_FILE_IMAGE_BASE);
    // 100 bytes were claimed at the base, and the next multiple of the 0x80 alignment is 0x80.
    EXPECT_EQ(ps3_spu_area_claim(ps3_spu_area::files, 100, 0x80), VM_SPU_FILE_IMAGE_BASE + 0x80);
    EXPECT_EQ(ps3_spu_area_claim(ps3_spu_area::files, VM_TLS_BLOCK_BASE - VM_SPU_FILE_IMAGE_BASE - 0x80, 0x80),
              VM_SPU_FILE_IMAGE_BASE) << "a file that would cross the TLS blocks starts over";
    // Starting over at the base cannot make room for a size larger than the area, so the claim
    // answers 0.
    EXPECT_EQ(ps3_spu_area_claim(ps3_spu_area::files, VM_TLS_BLOCK_BASE, 0x80), 0u) << "larger than the area";
}

// Adds a temporary game directory and makes it the root that guest paths resolve against, so the
// open tests work on files they wrote themselves.
class SpuImageOpen : public SpuImage {
protected:
    void SetUp() override
    {
        SpuImage::SetUp();
        ASSERT_FALSE(tmp_.path().empty());
        game_ = tmp_.path() + "/game";
        std::filesystem::create_directories(game_ + "/spu");
        env_.set("PS3_VFS_ROOT", game_.c_str());
        saved_root_ = ppu_vfs_root;
        // The global now points into game_'s buffer, so game_ must not change after this, and
        // TearDown has to put the old root back before the members are destroyed.
        ppu_vfs_root = game_.c_str();
    }
    void TearDown() override
    {
        ppu_vfs_root = saved_root_;
        SpuImage::TearDown();
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before a test opens the file. Its directory must already exist, and an empty vector gives an
    // empty file.
    void file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(game_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
    }
    TempDir tmp_;
    EnvGuard env_;
    std::string game_;
    const char* saved_root_ = nullptr;
};

// Pads with zeros or cuts to the exact size. The size must leave the headers and the 32 load bytes
// whole, or the segment would lose data.
std::vector<uint8_t> elf_of_size(size_t size)
{
    std::vector<uint8_t> elf = ElfBuilder().spu().entry(0x80).load(0x80, bytes_of(32, 3)).build();
    elf.resize(size);
    return elf;
}

// The size limit is inclusive: 1048576 bytes are staged and one more is refused. The path with
// \"..\" would lead to an existing file, so its refusal comes from the path and not from a missing
// file. The five bytes of text pass the size check and fail only at the import, which is why that
// code differs.
TEST_F(SpuImageOpen, OpenAnswersWhatThePathAndTheFileAllow)
{
    file("spu/max.elf", elf_of_size(SPU_IMAGE_OPEN_MAX));
    file("spu/big.elf", elf_of_size(SPU_IMAGE_OPEN_MAX + 1));
    file("spu/empty.elf", {});
    file("spu/text.elf", {'h', 'e', 'l', 'l', 'o'});
    const struct {
        const char* path;
        int64_t rc;
        const char* log;   // part of the line
        uint32_t nsegs;
    } cases[] = {
        {"/dev_bdvd/spu/max.elf", 0, "staged 1048576 bytes", 1},
        {"/dev_bdvd/spu/big.elf", lv2_error(LV2_ENOENT), "implausible size 1048577", 0},
        {"/dev_bdvd/spu/empty.elf", lv2_error(LV2_ENOENT), "implausible size 0", 0},
        {"/dev_bdvd/spu/missing.elf", lv2_error(LV2_ENOENT), "open failed", 0},
        {"/dev_bdvd/../game/spu/max.elf", lv2_error(LV2_ENOENT), "refused (0x80010006)", 0},
        {"/dev_bdvd/spu/text.elf", lv2_error(LV2_ENOEXEC), "not an ELF", 0},
    };
    for (const auto& c : cases) {
        put_str(kPath, c.path);
        std::string err;
        EXPECT_EQ(open(kImage, kPath, &err), c.rc) << c.path;
        EXPECT_NE(err.find(c.log), std::string::npos) << c.path << ": " << err;
        // All cases use the same record and the first one succeeds, so a failed open has to
        // overwrite the type and the segment count left by the case before it.
        EXPECT_EQ(peek_be32(kImage), c.rc ? 1u : 0u) << "a failed open leaves type 1: " << c.path;
        EXPECT_EQ(peek_be32(kImage + 12), c.nsegs) << c.path;
    }
}

TEST_F(SpuImageOpen, TwoOpensStageTheSecondFileAfterTheFirstRoundedTo128Bytes)
{
    file("spu/a.elf", elf_of_size(1000));
    file("spu/b.elf", elf_of_size(200));
    put_str(kPath, "/dev_bdvd/spu/a.elf");
    ASSERT_EQ(open(kImage, kPath), 0);
    put_str(kPath, "/dev_bdvd/spu/b.elf");
    ASSERT_EQ(open(kImage2, kPath), 0);
    const std::vector<uint8_t> elf = elf_of_size(200);
    // The first program header starts at 0x34 and its p_offset is the big-endian word at +4.
    const uint32_t p_offset = uint32_t(elf[0x38]) << 24 | elf[0x39] << 16 | elf[0x3A] << 8 | elf[0x3B];
    // A segment's source is the staged file's address plus p_offset, so subtracting it gives the
    // place of the file. 1000 bytes rounded up to a multiple of 128 is 8 * 128 = 1024, where the
    // second file must start.
    const uint32_t first = segments(kImage)[0].src10 - p_offset;
    const uint32_t second = segments(kImage2)[0].src10 - p_offset;
    EXPECT_EQ(first, VM_SPU_FILE_IMAGE_BASE);
    EXPECT_EQ(second, first + 1024);
    EXPECT_EQ(std::memcmp(vm_base + second, elf.data(), 200), 0);

    put_str(kPath, "");
    EXPECT_EQ(open(0, 0), 0) << "no path: an empty image";
}

TEST_F(SpuImageOpen, TheImportDumpIsCutAtFourMebibytes)
{
    EnvGuard env{{"SPU_DUMP_IMPORT", tmp_.path().c_str()}};
    std::vector<uint8_t> elf = ElfBuilder().spu().entry(0).load(0, bytes_of(8, 0)).build();
    // p_offset + p_filesz of the one load: far beyond the cap.
    const uint32_t ph = 0x34;
    elf[ph + 4] = 0x7F, elf[ph + 5] = 0xFF, elf[ph + 6] = 0xFF, elf[ph + 7] = 0x00;
    put(kElf, elf);
    ASSERT_EQ(import(kImage, kElf), 0);
    char name[64];
    // The dump is named after the ELF's guest address in eight hex digits, here
    // import_10100000.elf.
    std::snprintf(name, sizeof name, "/import_%08X.elf", kElf);
    EXPECT_EQ(std::filesystem::file_size(tmp_.path() + name), SPU_IMAGE_DUMP_MAX);
}

// --- The loaders ---

struct seg_spec {
    // w10 and w14 are the raw words at offsets 0x10 and 0x14, set apart so a test can tell which
    // one a loader used.
    uint32_t type, ls, size, w10, w14;
};

// Writes the table by hand instead of importing it, so records can hold values an import would not
// give. nsegs is separate from the vector's size and may claim more records than are written.
void write_table(uint32_t image, uint32_t table, const std::vector<seg_spec>& segs, int32_t nsegs)
{
    auto be = [](uint32_t ea, uint32_t v) {
        v = __builtin_bswap32(v);
        std::memcpy(vm_base + ea, &v, 4);
    };
    be(image + 4, 0x1230);
    be(image + 8, table);
    be(image + 12, static_cast<uint32_t>(nsegs));
    for (size_t i = 0; i < segs.size(); ++i) {
        const uint32_t e = table + static_cast<uint32_t>(i) * SPU_IMAGE_SEG_SIZE;
        be(e, segs[i].type);
        be(e + 4, segs[i].ls);
        be(e + 8, segs[i].size);
        be(e + 16, segs[i].w10);
        be(e + 20, segs[i].w14);
    }
}

TEST_F(SpuImage, TheLoadersReadTheirOwnSourceWordsAndFills)
{
    constexpr uint32_t kSrcA = 0x10200000, kSrcB = 0x10200100;
    std::memset(vm_base + kSrcA, 0x11, 0x40);
    std::memset(vm_base + kSrcB, 0x22, 0x40);
    // Under the plain rules a copy reads the word at 0x14 and a fill writes zeros. Under the
    // lifted rules a copy reads the word at 0x10, turning to 0x14 when that is 0, as in the second
    // record, and a fill writes the byte given at 0x10. The record of type 7 writes nothing but
    // still counts, hence 4.
    write_table(kImage, 0x10300000,
                {{1, 0x1000, 0x10, kSrcA, kSrcB}, {1, 0x2000, 0x10, 0, kSrcB}, {2, 0x3000, 0x10, 0xAB, 0xAB},
                 {7, 0x4000, 0x10, kSrcA, kSrcA}},
                4);
    const struct {
        spu_seg_rules rules;
        uint8_t at1000, at2000, at3000;
    } cases[] = {{spu_seg_rules::plain, 0x22, 0x22, 0x00}, {spu_seg_rules::lifted, 0x11, 0x22, 0xAB}};
    for (const auto& c : cases) {
        auto ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
        // 0x5C is neither a source byte nor a fill byte here, so any place still holding it was
        // not written.
        std::memset(ls.get(), 0x5C, SPU_LS_SIZE);
        EXPECT_EQ(spu_image_load_segments(kImage, ls.get(), 64, c.rules), 4u);
        EXPECT_EQ(ls[0x1000], c.at1000);
        EXPECT_EQ(ls[0x2000], c.at2000);
        // The fill is 16 bytes long: 0x300F is its last byte and 0x3010 the first one after it.
        EXPECT_EQ(ls[0x300F], c.at3000);
        EXPECT_EQ(ls[0x3010], 0x5C);
        EXPECT_EQ(ls[0x4000], 0x5C) << "another type is skipped";
    }
    auto ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
    EXPECT_EQ(spu_load_image_to_ls(kImage, ls.get()), 0x1230u);
    EXPECT_EQ(spu_load_image_to_ls(0, ls.get()), 0u);
}

TEST_F(SpuImage, SegmentLengthsStopAtTheLocalStoreEndWithoutWrapping)
{
    constexpr uint32_t kSrc = 0x10200000;
    std::memset(vm_base + kSrc, 0x33, 0x100);
    // Both sizes are chosen to defeat a 32-bit sum: 0x3FFF0 + 0xFFFFFFF8 wraps to 0x3FFE8, which
    // looks in range. Cut properly, the copy is 16 bytes long. The fill's address 0x43FFE0 masks
    // to 0x3FFE0, so it gets 32 bytes and overwrites the copy.
    write_table(kImage, 0x10300000, {{1, 0x3FFF0, 0xFFFFFFF8u, kSrc, kSrc}, {2, 0x43FFE0, 0xFFFFFFFFu, 0, 0}}, 2);
    // The 16 extra bytes are a guard that shows a write past the end.
    auto ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE + 16);
    std::memset(ls.get(), 0x5C, SPU_LS_SIZE + 16);
    EXPECT_EQ(spu_image_load_segments(kImage, ls.get(), 64, spu_seg_rules::plain), 2u);
    EXPECT_EQ(ls[0x3FFDF], 0x5C);
    EXPECT_EQ(ls[0x3FFE0], 0x00) << "the fill at ls AND 0x3FFFF, cut at the end";
    EXPECT_EQ(ls[0x3FFFF], 0x00);
    EXPECT_EQ(ls[SPU_LS_SIZE], 0x5C) << "nothing past the local store";
}

// nsegs counts records at 64-bit offsets: a table near the end of guest
// memory ends at its last whole record, however many nsegs claims.
TEST_F(SpuImage, AHugeSegmentCountStopsAtTheFirstRecordOutsideGuestMemory)
{
    constexpr uint32_t kTable = 0xFFFFFFE8;   // one record fits, the second would wrap to 0
    write_table(kImage, kTable, {{2, 0x1000, 0x10, 0x77, 0x77}}, 0x7FFFFFFF);
    std::memset(vm_base, 0, 24);
    poke_be32(0x0, 2);          // what a wrapped read would take as the second record
    poke_be32(0x4, 0x2000);
    poke_be32(0x8, 0x10);
    poke_be32(0x10, 0x99);
    for (spu_seg_rules rules : {spu_seg_rules::plain, spu_seg_rules::lifted}) {
        auto ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
        std::memset(ls.get(), 0x5C, SPU_LS_SIZE);
        // With UINT32_MAX as the caller's limit and a huge count in the image, only the end of
        // guest memory can stop the loop, after one 24-byte record.
        EXPECT_EQ(spu_image_load_segments(kImage, ls.get(), UINT32_MAX, rules), 1u);
        EXPECT_EQ(ls[0x2000], 0x5C) << "no record read from below the table";
    }
    // Removes the planted record from the lowest guest addresses.
    std::memset(vm_base, 0, 24);
}

TEST_F(SpuImage, ALiftedSetUpLoadsEverySegmentAndFillsWithTheFillByte)
{
    std::vector<seg_spec> segs;
    for (uint32_t i = 0; i < 40; ++i)
        segs.push_back({2, 0x100 * i, 0x10, 0xAB, 0});
    write_table(kImage, 0x10300000, segs, 40);
    auto ctx = std::make_unique<spu_context>();
    const spu_lifted_setup setup{0x2000, 0x1000, 0x1230, kImage, {(1ull << 32) + 2, 3, 4, 5}, 7};
    spu_lifted_thread_setup(ctx.get(), &setup);
    // Looks at the last byte of each 16-byte fill, so a segment that was skipped or cut short is
    // named by its number.
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(ctx->ls[0x100 * i + 0xF], 0xAB) << i;
    // The context was created zeroed, so the byte behind the last fill, at 0x2710, must still be
    // 0.
    EXPECT_EQ(ctx->ls[0x100 * 39 + 0x10], 0);
    EXPECT_EQ(ctx->pc, 0x1230u);
    EXPECT_EQ(ctx->image_id, 7);
    EXPECT_EQ(ctx->ls_ptr, ctx->ls);
}

} // namespace
