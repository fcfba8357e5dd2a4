/*
 * Builds a PARAM.SFO image in memory from a list of entries. The three entry builders turn a value
 * into stored bytes, and sfo_write then works in two passes: the first fixes the offset of each
 * key and value, the second fills a zeroed buffer of exactly the resulting size. Offsets are kept
 * as absolute file positions in the layout, while the entry table stores them relative to their
 * own table.
 */
#include "tools/sfo_writer.h"

#include <cstring>

namespace {

// Takes 64 bits so that adding 3 cannot wrap before the mask: 5 becomes 8 and 8 stays 8.
uint32_t round_up4(uint64_t n)
{
    return static_cast<uint32_t>((n + 3) & ~uint64_t{3});
}

// An explicit max_len is returned unrounded, so a room of 5 leaves the next value off a 4-byte
// boundary. Without one, a 6-byte value gets 8 and an empty value gets 4.
uint32_t room_of(const sfo_entry& e)
{
    if (e.max_len != 0)
        return e.max_len;
    const uint32_t n = round_up4(e.value.size());
    return n < 4 ? 4 : n;
}

} // namespace

sfo_entry sfo_text(const std::string& key, const std::string& text, uint32_t max_len)
{
    sfo_entry e;
    e.key = key;
    e.format = SFO_FORMAT_TEXT;
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    e.max_len = max_len;
    return e;
}

sfo_entry sfo_bytes(const std::string& key, const std::vector<uint8_t>& bytes, uint32_t max_len)
{
    sfo_entry e;
    e.key = key;
    e.format = SFO_FORMAT_BYTES;
    e.value = bytes;
    e.max_len = max_len;
    return e;
}

sfo_entry sfo_u32(const std::string& key, uint32_t value)
{
    sfo_entry e;
    e.key = key;
    e.format = SFO_FORMAT_U32;
    e.value = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
               static_cast<uint8_t>(value >> 24)};
    e.max_len = 4;
    return e;
}

void sfo_put_le16(std::vector<uint8_t>& image, uint64_t at, uint16_t v)
{
    image.at(at) = static_cast<uint8_t>(v);
    image.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// Uses at(), so a position past the end throws std::out_of_range instead of growing the image;
// bytes before the end are already stored by then.
void sfo_put_le32(std::vector<uint8_t>& image, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        image.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> sfo_write(const std::vector<sfo_entry>& entries, const sfo_header& header, sfo_layout* layout)
{
    sfo_layout l;
    const uint64_t n = entries.size();
    l.key_table = static_cast<uint32_t>(SFO_HEADER_SIZE + SFO_ENTRY_SIZE * n);

    uint64_t keys = 0;
    for (const sfo_entry& e : entries) {
        l.key_at.push_back(static_cast<uint32_t>(l.key_table + keys));
        // The extra byte is the key's terminator, which nothing writes later: it stays zero from
        // the buffer's initial fill.
        keys += e.key.size() + 1;
    }
    l.data_table = round_up4(l.key_table + keys);

    uint64_t data = 0;
    for (const sfo_entry& e : entries) {
        l.value_at.push_back(static_cast<uint32_t>(l.data_table + data));
        const uint32_t room = room_of(e);
        // Advances by the larger of the two, so a 10-byte value with max_len 4 takes 10 bytes and
        // cannot overlap its successor, although its entry still records 4.
        data += room > e.value.size() ? room : e.value.size();
    }
    l.size = static_cast<uint32_t>(l.data_table + data);

    std::vector<uint8_t> img(l.size, 0);
    std::memcpy(img.data(), header.magic, 4);
    sfo_put_le32(img, 4, header.version);
    sfo_put_le32(img, SFO_HEADER_KEY_TABLE, l.key_table);
    sfo_put_le32(img, SFO_HEADER_DATA_TABLE, l.data_table);
    sfo_put_le32(img, SFO_HEADER_COUNT, header.force_count ? header.count : static_cast<uint32_t>(n));

    for (uint64_t i = 0; i < n; ++i) {
        const sfo_entry& e = entries[i];
        const uint32_t at = static_cast<uint32_t>(SFO_HEADER_SIZE + SFO_ENTRY_SIZE * i);
        l.entry_at.push_back(at);
        sfo_put_le16(img, at + SFO_ENTRY_KEY_OFFSET, static_cast<uint16_t>(l.key_at[i] - l.key_table));
        sfo_put_le16(img, at + SFO_ENTRY_FORMAT, e.format);
        sfo_put_le32(img, at + SFO_ENTRY_USED_LEN,
                     e.force_used_len ? e.used_len : static_cast<uint32_t>(e.value.size()));
        sfo_put_le32(img, at + SFO_ENTRY_MAX_LEN, room_of(e));
        sfo_put_le32(img, at + SFO_ENTRY_DATA_OFFSET, l.value_at[i] - l.data_table);
        std::memcpy(img.data() + l.key_at[i], e.key.data(), e.key.size());
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!e.value.empty())
            std::memcpy(img.data() + l.value_at[i], e.value.data(), e.value.size());
    }

    if (layout)
        *layout = l;
    return img;
}
