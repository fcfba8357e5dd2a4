#pragma once
// PARAM.SFO files for tests, over the writer in tools/sfo_writer.h: add entries,
// then take the bytes (and their layout, for patching malformed files) or
// write them to a file.
//
//   SfoBuilder b;
//   b.text("TITLE_ID", "NPWZ37012").text("CATEGORY", "HG");
//   ASSERT_TRUE(b.write(path));

#include "tools/sfo_writer.h"

#include <cstdint>
#include <string>
#include <vector>

struct SfoBuilder {
    std::vector<sfo_entry> entries;
    sfo_header header;

    SfoBuilder& text(const std::string& key, const std::string& value, uint32_t max_len = 0);
    SfoBuilder& bytes(const std::string& key, const std::vector<uint8_t>& value, uint32_t max_len = 0);
    SfoBuilder& u32(const std::string& key, uint32_t value);
    SfoBuilder& entry(const sfo_entry& e);
    // Stores `n` as the used length of the last entry added.
    SfoBuilder& used_len(uint32_t n);

    std::vector<uint8_t> build(sfo_layout* layout = nullptr) const;
    bool write(const std::string& path) const;
};

// Writes bytes to a file (replacing it); false when it cannot be written.
bool kit_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
