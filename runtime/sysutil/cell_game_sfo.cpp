#include "runtime/sysutil/cell_game_sfo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint64_t kValueMax = 255;

// The whole file, or null when it cannot be read or its size is out of range.
std::unique_ptr<uint8_t[]> read_whole_file(const char* path, uint64_t* size_out)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    long end = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        end = std::ftell(f);
    std::unique_ptr<uint8_t[]> buf;
    if (end >= static_cast<long>(SFO_HEADER_SIZE) && static_cast<uint64_t>(end) <= SFO_STARTUP_MAX_FILE &&
        std::fseek(f, 0, SEEK_SET) == 0) {
        const uint64_t size = static_cast<uint64_t>(end);
        buf.reset(new (std::nothrow) uint8_t[size]);
        if (buf && std::fread(buf.get(), 1, size, f) == size)
            *size_out = size;
        else
            buf.reset();
    }
    std::fclose(f);
    return buf;
}

// Whether the zero-terminated key at `pos` equals `key`; the key's zero byte
// must lie inside the file.
bool key_matches(const uint8_t* data, uint64_t size, uint64_t pos, const char* key)
{
    for (uint64_t i = 0;; ++i) {
        if (pos + i >= size)
            return false;
        const uint8_t c = data[pos + i];
        if (c != static_cast<uint8_t>(key[i]))
            return false;
        if (c == 0)
            return true;
    }
}

} // namespace

int sfo_read_string(const char* path, const char* key, char* out)
{
    if (!path || !key || !out)
        return -1;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> file = read_whole_file(path, &size);
    if (!file)
        return -1;
    const uint8_t* d = file.get();
    if (std::memcmp(d, SFO_MAGIC, sizeof SFO_MAGIC) != 0)
        return -1;
    const uint64_t key_table = sfo_le32(d + SFO_HEADER_KEY_TABLE);
    const uint64_t data_table = sfo_le32(d + SFO_HEADER_DATA_TABLE);
    const uint64_t count = sfo_le32(d + SFO_HEADER_COUNT);
    if (count == 0)
        return -1;

    // All offsets are sums of 32-bit fields taken in 64 bits, so none wraps
    // back into the file.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = SFO_HEADER_SIZE + SFO_ENTRY_SIZE * i;
        if (size < entry + SFO_ENTRY_SIZE)
            return -1;
        const uint8_t* e = d + entry;
        const uint64_t key_pos = key_table + sfo_le16(e + SFO_ENTRY_KEY_OFFSET);
        if (key_pos >= size || !key_matches(d, size, key_pos, key))
            continue;

        const uint64_t value_pos = data_table + sfo_le32(e + SFO_ENTRY_DATA_OFFSET);
        if (value_pos >= size)
            return -1;
        uint64_t n = sfo_le32(e + SFO_ENTRY_USED_LEN);
        if (n > size - value_pos)
            n = size - value_pos;
        if (n > kValueMax)
            n = kValueMax;
        std::memcpy(out, d + value_pos, n);
        out[n] = '\0';
        return 0;
    }
    return -1;
}
