#pragma once
// Writer of the binary PARAM.SFO format: header, entry table, key table (keys
// in the order given, padded to a multiple of 4 bytes) and data table (each
// value in its maximum length, zero-filled). Entries are written in the order
// given; the caller sorts them when the order matters.
//
// Every field of an entry can be forced, so that tests can describe malformed
// files; the layout the writer chose comes back for patching the bytes after.

#include "runtime/sysutil/cell_game_sfo.h"

#include <cstdint>
#include <string>
#include <vector>

struct sfo_entry {
    std::string key;
    uint16_t format = SFO_FORMAT_TEXT;
    std::vector<uint8_t> value;   // the stored bytes; text carries its terminating zero
    uint32_t max_len = 0;         // room in the data table; 0: value size rounded up to 4 (at least 4).
                                  // A longer value still gets all its bytes.
    uint32_t used_len = 0;        // stored used length when force_used_len, else value.size()
    bool force_used_len = false;
};

// Text value: the text and its zero byte.
sfo_entry sfo_text(const std::string& key, const std::string& text, uint32_t max_len = 0);
// Raw bytes, no terminator.
sfo_entry sfo_bytes(const std::string& key, const std::vector<uint8_t>& bytes, uint32_t max_len = 0);
// Little-endian 32-bit value, used and maximum length 4.
sfo_entry sfo_u32(const std::string& key, uint32_t value);

// Header fields written as given unless left at their defaults.
struct sfo_header {
    uint8_t magic[4] = {0x00, 0x50, 0x53, 0x46};
    uint32_t version = 0x00000101;
    bool force_count = false;   // store `count` instead of the number of entries
    uint32_t count = 0;
};

// Where the writer put things (file offsets).
struct sfo_layout {
    uint32_t key_table = 0;
    uint32_t data_table = 0;
    std::vector<uint32_t> entry_at;   // each 16-byte entry
    std::vector<uint32_t> key_at;     // each key's first byte
    std::vector<uint32_t> value_at;   // each value's first byte
    uint32_t size = 0;
};

std::vector<uint8_t> sfo_write(const std::vector<sfo_entry>& entries, const sfo_header& header = {},
                               sfo_layout* layout = nullptr);

// Little-endian stores for patching an image; the bytes must already exist.
void sfo_put_le16(std::vector<uint8_t>& image, uint64_t at, uint16_t v);
void sfo_put_le32(std::vector<uint8_t>& image, uint64_t at, uint32_t v);
