// The SPU program registry (fingerprints, masked entries, the cache, the miss
// report) and SPU ELF loading and dispatch by fingerprint.
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_pending_probe.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/vm/vm.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

void entry_a(spu_context*) {}
void entry_b(spu_context*) {}

class SpuProgram : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        startup = spu_workload_count();
    }
    void TearDown() override
    {
        spu_workload_reset_for_tests(startup);
        RuntimeTest::TearDown();
    }
    uint32_t startup = 0;
};

TEST_F(SpuProgram, FingerprintsUseTheRegistrysBasis)
{
    EXPECT_EQ(spu_workload_fingerprint(nullptr, 0), 0x14650FB0739D0383ull);
    EXPECT_EQ(spu_workload_fingerprint("abc", 3), 0xE16801510DB89EFDull);
    // Masked bytes still take their multiplication.
    EXPECT_EQ(spu_workload_fingerprint_masked("aXc", 3, 1, 1), spu_workload_fingerprint_masked("aYc", 3, 1, 1));
    EXPECT_NE(spu_workload_fingerprint_masked("aXc", 3, 1, 1), spu_workload_fingerprint("ac", 2));
}

TEST_F(SpuProgram, TheCacheAnswersTheSameBytesAndNoticesARefill)
{
    std::vector<uint8_t> buf(4096, 0x5A);
    const uint64_t first = spu_workload_fingerprint_cached(buf.data(), buf.size());
    EXPECT_EQ(first, spu_workload_fingerprint(buf.data(), buf.size()));
    EXPECT_EQ(spu_workload_fingerprint_cached(buf.data(), buf.size()), first);
    EXPECT_EQ(spu_workload_cache_hits(), 1u);
    buf[4000] = 0x11;   // the tail past the last whole block
    const uint64_t refilled = spu_workload_fingerprint_cached(buf.data(), buf.size());
    EXPECT_EQ(refilled, spu_workload_fingerprint(buf.data(), buf.size()));
    EXPECT_NE(refilled, first);
    EXPECT_EQ(spu_workload_fingerprint_cached("abc", 3), 0xE16801510DB89EFDull);
}

TEST_F(SpuProgram, RegistrationUpdatesInPlaceAndMaskedEntriesMatchTheirArea)
{
    spu_workload_register_img(0x1111, entry_a, 7, "one");
    spu_workload_register_img(0x1111, entry_b, 8, "one again");
    spu_workload_register_img(0x2222, nullptr, 9, "ignored");
    EXPECT_EQ(spu_workload_count(), startup + 1);
    int32_t img = 0;
    EXPECT_EQ(spu_workload_find_img(0x1111, &img), entry_b);
    EXPECT_EQ(img, 8);
    EXPECT_EQ(spu_workload_find_img(0x2222, &img), nullptr);
    EXPECT_EQ(img, 0);

    std::vector<uint8_t> image(64, 0x33);
    const uint64_t fp = spu_workload_fingerprint_masked(image.data(), image.size(), 16, 8);
    spu_workload_register_img_masked(fp, entry_a, 12, "masked", 64, 16, 8);
    image[20] = 0x99;   // inside the area
    uint64_t got = 0;
    EXPECT_EQ(spu_workload_find_img_masked(image.data(), image.size(), &got, &img), entry_a);
    EXPECT_EQ(got, fp);
    EXPECT_EQ(img, 12);
    image[30] = 0x99;   // outside
    EXPECT_EQ(spu_workload_find_img_masked(image.data(), image.size(), &got, &img), nullptr);
    image[30] = 0x33;
    EXPECT_EQ(spu_workload_find_img_masked(image.data(), 63, nullptr, nullptr), nullptr);
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] {
        spu_workload_register_img_masked(0x3333, entry_a, 1, "bad", 64, 64, 1);
        spu_workload_register_img_masked(0x3334, entry_a, 1, nullptr, 64, 0, 0);
    });
    EXPECT_NE(log.err.find("bad masked registration 'bad' (size 0x40, area 0x40+0x1)"), std::string::npos);
    EXPECT_NE(log.err.find("bad masked registration '?' (size 0x40, area 0x0+0x0)"), std::string::npos);
    EXPECT_EQ(spu_workload_find(0x3333), nullptr);
}

TEST_F(SpuProgram, MissesAreReportedOncePerProgramUntilTheListIsFull)
{
    auto count = [](uint64_t fp) {
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [fp] {
                                    spu_workload_report_miss("sync", fp, 16, 0x100);
                                }).err;
        return err.find("ERROR: sync dispatch") != std::string::npos;
    };
    EXPECT_TRUE(count(0xAB));
    EXPECT_FALSE(count(0xAB));
    for (uint64_t fp = 1; fp < 64; ++fp)
        count(0x1000 + fp);
    EXPECT_TRUE(count(0x9999));
    EXPECT_TRUE(count(0x9999)) << "with the list full a new program is reported at each miss";
}

std::vector<uint8_t> spu_elf(uint32_t vaddr, std::vector<uint8_t> bytes, uint64_t memsz = 0)
{
    ElfBuilder b;
    b.entry(0x40).spu().load(vaddr, bytes, memsz);
    return b.build();
}

TEST_F(SpuProgram, TheLoaderRefusesMalformedImages)
{
    std::vector<uint8_t> ls(0x40000, 0xEE);
    uint32_t entry = 0;
    // A good image: file bytes, then zeros up to memsz.
    std::vector<uint8_t> good = spu_elf(0x100, std::vector<uint8_t>(16, 0x42), 0x40);
    ASSERT_EQ(spu_elf_load_to_ls(good.data(), good.size(), ls.data(), &entry), 1);
    EXPECT_EQ(entry, 0x40u);
    EXPECT_EQ(ls[0x10F], 0x42);
    EXPECT_EQ(ls[0x110], 0x00);
    EXPECT_EQ(ls[0x13F], 0x00);
    EXPECT_EQ(ls[0x140], 0xEE);

    struct row {
        const char* name;
        std::vector<uint8_t> image;
        int want;
    };
    std::vector<row> rows;
    rows.push_back({"memory range at the end of the local store", spu_elf(0x3FF00, {}, 0x100), 1});
    rows.push_back({"memory range past the local store", spu_elf(0x3FF01, {}, 0x100), 0});
    // Only the file range passes the local store (memsz forced small):
    // refused, never copied past it.
    {
        std::vector<uint8_t> img = spu_elf(0x3FFF0, std::vector<uint8_t>(0x20, 1), 0x10);
        rows.push_back({"filesz above memsz", img, 0});
    }
    {
        std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x20, 1));
        elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_FILESZ, 0xFFFFFFF0);
        elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_MEMSZ, 0xFFFFFFF0);
        rows.push_back({"sizes that wrap a 32-bit sum", img, 0});
    }
    {
        std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x20, 1));
        elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_OFFSET, 0xFFFFFFF8);
        rows.push_back({"file range past the image", img, 0});
    }
    {
        // Two program headers of which only the first lies in the file: the
        // table sits in the last 32 bytes (zeros: a header of type 0).
        std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x40, 0));
        elf_put_be32(img, 0x1C, static_cast<uint32_t>(img.size() - 32));
        img[0x2C] = 0;
        img[0x2D] = 2;
        rows.push_back({"truncated program-header table", img, 0});
    }
    {
        std::vector<uint8_t> img = good;
        img[4] = 2;
        rows.push_back({"64-bit class", img, 0});
    }
    rows.push_back({"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 51), 0});
    for (const row& r : rows) {
        std::vector<uint8_t> store(0x40000, 0);
        EXPECT_EQ(spu_elf_load_to_ls(r.image.data(), r.image.size(), store.data(), nullptr), r.want) << r.name;
    }
}

// e_shoff, e_shentsize 40 and e_shnum of a 32-bit image.
void set_section_table(std::vector<uint8_t>& img, uint32_t shoff, uint16_t shnum)
{
    elf_put_be32(img, 0x20, shoff);
    img[0x2E] = 0;
    img[0x2F] = 40;
    img[0x30] = static_cast<uint8_t>(shnum >> 8);
    img[0x31] = static_cast<uint8_t>(shnum);
}

TEST_F(SpuProgram, TheSpanCountsEveryProgramHeaderUpToTheLimit)
{
    std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x30, 1));
    EXPECT_EQ(spu_elf_image_size(img.data(), img.size() + 100), img.size());
    EXPECT_EQ(spu_elf_image_size(img.data(), 80), 80u);
    EXPECT_EQ(spu_elf_image_size(img.data(), 51), 0u);
    set_section_table(img, 0x10000, 4);   // far past the limit
    EXPECT_EQ(spu_elf_image_size(img.data(), 0x2000), 0x2000u);
}

class SpuProgramGuest : public GuestMemoryTest {};

TEST_F(SpuProgramGuest, TheSpanOfAGuestImageEndsAtTheEndOfTheGuestSpace)
{
    std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x30, 1));
    set_section_table(img, 0x100000, 4);   // counted far past the space's end
    const uint32_t at = 0xFFFFF000;
    poke_bytes(at, img.data(), img.size());
    EXPECT_EQ(spu_elf_image_size(vm_base + at, 0x200000), 0x1000u);
}

TEST_F(SpuProgram, DispatchByFingerprint)
{
    std::vector<uint8_t> img = spu_elf(0, std::vector<uint8_t>(64, 7));
    const uint64_t fp = spu_workload_fingerprint(img.data(), img.size());
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(spu_workload_dispatch(img.data(), static_cast<uint32_t>(img.size()), 5), 0);
        EXPECT_EQ(spu_workload_dispatch_job(img.data(), static_cast<uint32_t>(img.size()), 0x1000, 64), 0);
    });
    EXPECT_NE(log.err.find("dispatch MISS fp="), std::string::npos);
    EXPECT_NE(log.err.find("[spurs-job] dispatch MISS"), std::string::npos);
    spu_workload_register_img(fp, entry_a, 0x7E000401, "test image");
    log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // The runner (a stand-in here) did not run the program: no success.
        EXPECT_EQ(spu_workload_dispatch(img.data(), static_cast<uint32_t>(img.size()), 5), 0);
        EXPECT_EQ(spu_workload_dispatch_job(img.data(), static_cast<uint32_t>(img.size()), 0x1000, 64), 1);
    });
    EXPECT_NE(log.err.find("dispatch HIT"), std::string::npos);
    EXPECT_EQ(g_spu_exec_pending_calls.task_runner.load(), 1u);
    EXPECT_EQ(g_spu_exec_pending_calls.spurs_job.load(), 1u);
}

} // namespace
