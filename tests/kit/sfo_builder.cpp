/*
 * Collects entries in call order and passes them with the header to the SFO writer when the bytes
 * are asked for. Building changes nothing in the builder, so it can be repeated after further
 * entries.
 */
#include "tests/kit/sfo_builder.h"

#include <fstream>

SfoBuilder& SfoBuilder::text(const std::string& key, const std::string& value, uint32_t max_len)
{
    entries.push_back(sfo_text(key, value, max_len));
    return *this;
}

SfoBuilder& SfoBuilder::bytes(const std::string& key, const std::vector<uint8_t>& value, uint32_t max_len)
{
    entries.push_back(sfo_bytes(key, value, max_len));
    return *this;
}

SfoBuilder& SfoBuilder::u32(const std::string& key, uint32_t value)
{
    entries.push_back(sfo_u32(key, value));
    return *this;
}

SfoBuilder& SfoBuilder::entry(const sfo_entry& e)
{
    entries.push_back(e);
    return *this;
}

// Changes the entry added just before it, so it must follow that entry; with no entries it does
// nothing.
SfoBuilder& SfoBuilder::used_len(uint32_t n)
{
    if (!entries.empty()) {
        entries.back().used_len = n;
        entries.back().force_used_len = true;
    }
    return *this;
}

std::vector<uint8_t> SfoBuilder::build(sfo_layout* layout) const
{
    return sfo_write(entries, header, layout);
}

bool SfoBuilder::write(const std::string& path) const
{
    return kit_write_file(path, build());
}

bool kit_write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the stream state tested next. A
    // failed open also ends up as false.
    out.close();
    return static_cast<bool>(out);
}
