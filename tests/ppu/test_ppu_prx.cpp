// Firmware folder lookup and the module export registry.
#include "runtime/ppu/ppu_prx.h"
#include "runtime/ppu/ps3_dev_flash.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Exercises the path search over a semicolon-separated folder list, the loading of module images
// into guest memory, and the reading of image files from disk. The registry tests build a
// descriptor on the stack, load it, then query the exports by NID. They count from zero, so the
// fixture has to supply an empty registry and mapped guest memory for each test.
std::string lookup(const std::string& folders, const char* rel)
{
    char buf[512];
    ps3_dev_flash_path(buf, sizeof buf, folders.c_str(), rel);
    return buf;
}

TEST(DevFlashPath, FirstFolderHoldingTheFileWinsElseTheFirstFolder)
{
    TempDir tmp;
    std::string a = tmp.path() + "/A", b = tmp.path() + "/B";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b + "/data/font");
    std::ofstream(b + "/data/font/SCE-PS3-RD-R-LATIN.TTF") << "x";

    EXPECT_EQ(lookup(a + ";" + b, "data/font/SCE-PS3-RD-R-LATIN.TTF"), b + "/data/font/SCE-PS3-RD-R-LATIN.TTF");
    // The list splits into empty, A, empty, B. A exists but has no data/font, so the search goes
    // on to B.
    EXPECT_EQ(lookup(";" + a + ";;" + b, "data/font"), b + "/data/font") << "folders count too; empty pieces skipped";
    EXPECT_EQ(lookup(a + ";" + b, "missing.bin"), a + "/missing.bin");
    // With no usable folder the prefix is empty, yet the separating slash is still written.
    EXPECT_EQ(lookup("", "missing.bin"), "/missing.bin");
    EXPECT_EQ(lookup(";;", "missing.bin"), "/missing.bin");
    char buf[512];
    ps3_dev_flash_path(buf, sizeof buf, nullptr, "x");
    EXPECT_STREQ(buf, "/x");
    // Eight bytes leave room for seven characters and the terminator.
    char small[8];
    ps3_dev_flash_path(small, sizeof small, "/abcdefgh", "x");
    EXPECT_STREQ(small, "/abcdef") << "cut to the buffer";
}

class PrxRegistry : public GuestMemoryTest {};

// The callback carries no user pointer, so it records here; a test has to clear the list before it
// loads.
std::vector<uint32_t> s_registered;
void note_registration(uint32_t ea, ppu_recomp_fn) { s_registered.push_back(ea); }
void dummy_fn(ppu_context*) {}

TEST_F(PrxRegistry, EmptyRegistryAnswersZero)
{
    EXPECT_EQ(prx_export_registry_count(), 0u);
    EXPECT_EQ(prx_resolve_export(0xE6F2C1E7u), 0u);
}

TEST_F(PrxRegistry, LoadCopiesTheImageRegistersFunctionsAndPublishesExports)
{
    const uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The entry with a null function is skipped, so one of the two is registered.
    const prx_function_entry funcs[] = {{0x30000, dummy_fn}, {0x30004, nullptr}};
    // Four entries leave two: NID 0 is skipped, and the second 0x11111111 replaces offset 0x10
    // with 0x80, which resolves to 0x30000 + 0x80 = 0x30080.
    const prx_export_entry exports[] = {{0x11111111, 0x10}, {0, 0x20}, {0x22222222, 0x40}, {0x11111111, 0x80}};
    prx_module_desc d{"libtest", 0x30000, image, sizeof image, funcs, 2, exports, 4};
    s_registered.clear();
    prx_load_result r = prx_load_module(&d, note_registration);
    EXPECT_EQ(r.loaded, 1u);
    EXPECT_EQ(r.functions_registered, 1u);
    EXPECT_EQ(s_registered, std::vector<uint32_t>{0x30000});
    EXPECT_EQ(vm_base[0x30007], 8);
    EXPECT_EQ(prx_export_registry_count(), 2u);
    EXPECT_EQ(prx_resolve_export(0x11111111), 0x30080u) << "a repeated NID updates its entry";
    EXPECT_EQ(prx_resolve_export(0x22222222), 0x30040u);
}

TEST_F(PrxRegistry, RejectsEmptyModulesAndImagesPastTheGuestSpace)
{
    const uint8_t image[16] = {};
    prx_module_desc empty{"x", 0x30000, image, 0, nullptr, 0, nullptr, 0};
    EXPECT_EQ(prx_load_module(&empty, nullptr).loaded, 0u);
    EXPECT_EQ(prx_load_module(nullptr, nullptr).loaded, 0u);
    // 0xFFFFFFF8 + 16 is 0x100000008; a 32-bit sum would wrap to 8 and seem to fit.
    prx_module_desc high{"x", 0xFFFFFFF8u, image, sizeof image, nullptr, 0, nullptr, 0};
    EXPECT_EQ(prx_load_module(&high, nullptr).loaded, 0u);
}

TEST_F(PrxRegistry, FullRegistryDropsNewNidsButCountsThem)
{
    const uint8_t image[4] = {};
    std::vector<prx_export_entry> exports;
    // NIDs start at 1 because 0 is skipped; the last one is one more than the registry holds.
    for (uint32_t i = 1; i <= PRX_EXPORT_CAPACITY + 1; ++i)
        exports.push_back({i, i * 4});
    prx_module_desc d{"big", 0x40000, image, sizeof image, nullptr, 0, exports.data(),
                      static_cast<uint32_t>(exports.size())};
    prx_load_module(&d, nullptr);
    EXPECT_EQ(prx_export_registry_count(), PRX_EXPORT_CAPACITY);
    EXPECT_EQ(prx_resolve_export(PRX_EXPORT_CAPACITY + 1), 0u);
    EXPECT_EQ(prx_resolve_export(PRX_EXPORT_CAPACITY), 0x40000u + PRX_EXPORT_CAPACITY * 4);
}

TEST(PrxImageFile, ReadsWholeFilesAndRefusesMissingOrEmptyOnes)
{
    TempDir tmp;
    std::string p = tmp.path() + "/img.bin", e = tmp.path() + "/empty.bin";
    std::ofstream(p, std::ios::binary) << "abcdef";
    std::ofstream(e, std::ios::binary).flush();
    uint32_t size = 0;
    uint8_t* buf = prx_image_load_file(p.c_str(), &size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "abcdef");
    // The caller owns the buffer and releases it with the array form of delete.
    delete[] buf;
    EXPECT_EQ(prx_image_load_file(e.c_str(), nullptr), nullptr);
    EXPECT_EQ(prx_image_load_file((tmp.path() + "/none").c_str(), nullptr), nullptr);
}

} // namespace
