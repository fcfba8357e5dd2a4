// The start-up PARAM.SFO reader against good, truncated and malformed files.
#include "runtime/sysutil/cell_game_sfo.h"
#include "tests/kit/sfo_builder.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct lookup {
    int rc;
    std::string value;   // the copied bytes up to the reader's zero byte
};

class SfoStartupReader : public ::testing::Test {
protected:
    std::string file() const { return tmp.path() + "/PARAM.SFO"; }

    void put(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(kit_write_file(file(), bytes)); }

    // The reader writes n bytes and a zero: the buffer is pre-filled so that
    // anything written past that zero shows.
    lookup read(const char* key)
    {
        std::memset(out, 0xAA, sizeof out);
        lookup r;
        r.rc = sfo_read_string(file().c_str(), key, out);
        if (r.rc == 0) {
            const size_t n = std::strlen(out);
            r.value.assign(out, n);
            EXPECT_LE(n, 255u);
        }
        return r;
    }

    TempDir tmp;
    char out[300];
};

TEST_F(SfoStartupReader, FindsKeysExactlyAndReturnsTheStoredBytes)
{
    SfoBuilder b;
    b.text("CATEGORY", "HG", 4).text("TITLE", "Tovarin Sample", 128).text("TITLE_ID", "NPWZ37012", 16);
    b.u32("ATTRIBUTE", 0x00434241).bytes("RAW", {'x', 'y'});
    put(b.build());

    lookup id = read("TITLE_ID");
    EXPECT_EQ(id.rc, 0);
    EXPECT_EQ(id.value, "NPWZ37012") << "used length 10: the text and its own zero";
    EXPECT_EQ(read("TITLE").value, "Tovarin Sample");
    EXPECT_EQ(read("CATEGORY").value, "HG");
    lookup attr = read("ATTRIBUTE");   // the format is not checked: the raw little-endian bytes
    EXPECT_EQ(attr.rc, 0);
    EXPECT_EQ(std::memcmp(out, "ABC\0", 5), 0);
    lookup raw = read("RAW");
    EXPECT_EQ(raw.value, "xy");
    EXPECT_EQ(static_cast<uint8_t>(out[3]), 0xAA) << "exactly the used length and one zero are written";

    for (const char* key : {"title_id", "TITLE_I", "TITLE_ID_", "", "VERSION"})
        EXPECT_EQ(read(key).rc, -1) << "'" << key << "'";

    // Nothing is cached: the next lookup sees the file as it is now.
    put(SfoBuilder().text("TITLE_ID", "BLUS00001").build());
    EXPECT_EQ(read("TITLE_ID").value, "BLUS00001");
    EXPECT_EQ(read("TITLE").rc, -1);
}

TEST_F(SfoStartupReader, FileSizeMustLieBetween20BytesAnd1MiB)
{
    const std::vector<uint8_t> good = SfoBuilder().text("TITLE_ID", "NPWZ37012").build();
    struct size_case {
        uint64_t size;
        int rc;
    };
    const size_case cases[] = {{19, -1}, {1048576, 0}, {1048577, -1}};
    for (const size_case& c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes.resize(c.size, 0);   // 19 cuts the header; the others pad after the data table
        put(bytes);
        EXPECT_EQ(read("TITLE_ID").rc, c.rc) << c.size;
    }
    EXPECT_EQ(sfo_read_string((tmp.path() + "/missing.sfo").c_str(), "TITLE_ID", out), -1);
    EXPECT_EQ(sfo_read_string(tmp.path().c_str(), "TITLE_ID", out), -1) << "a folder";
}

TEST_F(SfoStartupReader, LongValuesAreCutTo255AndShortFilesLimitTheLength)
{
    const std::vector<uint8_t> long_value(400, 'v');
    put(SfoBuilder().bytes("DETAIL", long_value).build());
    lookup r = read("DETAIL");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.value, std::string(255, 'v'));
    EXPECT_EQ(out[255], '\0');
    EXPECT_EQ(static_cast<uint8_t>(out[256]), 0xAA);

    // A used length beyond the end of the file takes only the bytes left.
    sfo_layout l;
    std::vector<uint8_t> bytes = SfoBuilder().bytes("TITLE", {'a', 'b', 'c', 'd'}).build(&l);
    ASSERT_EQ(l.value_at[0] + 4u, bytes.size());
    for (uint32_t used : {7u, 0xFFFFFFFFu}) {
        sfo_put_le32(bytes, l.entry_at[0] + SFO_ENTRY_USED_LEN, used);
        put(bytes);
        EXPECT_EQ(read("TITLE").value, "abcd") << used;
    }
    sfo_put_le32(bytes, l.entry_at[0] + SFO_ENTRY_USED_LEN, 0);
    put(bytes);
    lookup empty = read("TITLE");
    EXPECT_EQ(empty.rc, 0) << "found, with nothing in it";
    EXPECT_EQ(empty.value, "");
}

TEST_F(SfoStartupReader, ADataOffsetPastTheEndEndsTheLookup)
{
    sfo_layout l;
    const std::vector<uint8_t> good =
        SfoBuilder().text("TITLE_ID", "BROKEN000").text("TITLE_ID", "NPWZ37012").build(&l);
    put(good);
    EXPECT_EQ(read("TITLE_ID").value, "BROKEN000") << "the first match wins";

    struct offset_case {
        uint32_t data_table;    // header field
        uint32_t data_offset;   // first entry
        const char* what;
    };
    const uint32_t size = static_cast<uint32_t>(good.size());
    const offset_case cases[] = {
        {l.data_table, size - l.data_table, "exactly at the end"},
        {l.data_table, 0x7FFFFFFF, "far past the end"},
        // The sums below wrap to small offsets in 32 bits and must not.
        {0xFFFFFFF0u, 0x10u + l.value_at[1], "wrapping data table + offset"},
    };
    for (const offset_case& c : cases) {
        std::vector<uint8_t> bytes = good;
        sfo_put_le32(bytes, SFO_HEADER_DATA_TABLE, c.data_table);
        sfo_put_le32(bytes, l.entry_at[0] + SFO_ENTRY_DATA_OFFSET, c.data_offset);
        put(bytes);
        EXPECT_EQ(read("TITLE_ID").rc, -1) << c.what << ": a later entry in range is not consulted";
    }
}

TEST_F(SfoStartupReader, EntryTableMustFitTheFileEntryByEntry)
{
    sfo_layout l;
    const std::vector<uint8_t> good = SfoBuilder().text("TITLE", "Cup").text("TITLE_ID", "NPWZ37012").build(&l);

    // A huge count: the walk stops at the first entry outside the file,
    // after the earlier ones were looked at.
    std::vector<uint8_t> bytes = good;
    sfo_put_le32(bytes, SFO_HEADER_COUNT, 0xFFFFFFFFu);
    put(bytes);
    EXPECT_EQ(read("TITLE").value, "Cup");
    EXPECT_EQ(read("TITLE_ID").value, "NPWZ37012");
    EXPECT_EQ(read("VERSION").rc, -1);

    // Cut one byte short of the second entry's end, and down to the header:
    // nothing is read beyond the file (the sanitizer build checks this).
    for (uint64_t cut : {uint64_t{l.entry_at[1]} + 15, uint64_t{20}}) {
        bytes = good;
        bytes.resize(cut);
        put(bytes);
        EXPECT_EQ(read("TITLE").rc, -1) << cut;
        EXPECT_EQ(read("TITLE_ID").rc, -1) << cut;
    }
}

TEST_F(SfoStartupReader, KeysOutsideTheFileAreSkipped)
{
    sfo_layout l;
    const std::vector<uint8_t> good = SfoBuilder().text("TITLE_ID", "BROKEN000").text("TITLE_ID", "NPWZ37012").build(&l);

    // A key run to the end of the file without its zero byte does not match.
    std::vector<uint8_t> bytes = good;
    const std::string tail = "TITLE_ID";
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    sfo_put_le16(bytes, l.entry_at[0] + SFO_ENTRY_KEY_OFFSET,
                 static_cast<uint16_t>(good.size() - l.key_table));
    put(bytes);
    EXPECT_EQ(read("TITLE_ID").value, "NPWZ37012") << "unterminated key skipped";
    bytes.push_back(0);
    put(bytes);
    EXPECT_EQ(read("TITLE_ID").value, "BROKEN000") << "the same key with its zero matches";

    // Key table + key offset at or past the end, also where 32 bits would wrap.
    for (uint32_t key_table : {static_cast<uint32_t>(good.size()), 0xFFFFFFF8u}) {
        bytes = good;
        sfo_put_le32(bytes, SFO_HEADER_KEY_TABLE, key_table);
        sfo_put_le16(bytes, l.entry_at[0] + SFO_ENTRY_KEY_OFFSET,
                     key_table == 0xFFFFFFF8u ? static_cast<uint16_t>(8 + l.key_at[0]) : 0);
        sfo_put_le16(bytes, l.entry_at[1] + SFO_ENTRY_KEY_OFFSET, 0);
        put(bytes);
        EXPECT_EQ(read("TITLE_ID").rc, -1) << std::hex << key_table;
    }
}

TEST_F(SfoStartupReader, WrongMagicOrNoEntriesFindsNothing)
{
    const std::vector<uint8_t> good = SfoBuilder().text("TITLE_ID", "NPWZ37012").build();
    const char* magics[] = {"PSF\0", "\0PSf", "\0\0\0\0"};
    for (const char* m : magics) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data(), m, 4);
        put(bytes);
        EXPECT_EQ(read("TITLE_ID").rc, -1);
    }
    std::vector<uint8_t> bytes = good;
    sfo_put_le32(bytes, SFO_HEADER_COUNT, 0);
    put(bytes);
    EXPECT_EQ(read("TITLE_ID").rc, -1);
    put(SfoBuilder().build());
    EXPECT_EQ(read("TITLE_ID").rc, -1) << "a header alone";
}

} // namespace
