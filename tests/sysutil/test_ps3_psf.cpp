// A save folder's PARAM.SFO: the fixed save form byte for byte, the reader's
// binary and text forms with their refusals, and the round trip.
#include "runtime/sysutil/cell_game_sfo.h"
#include "runtime/sysutil/ps3_psf.h"
#include "tests/kit/sfo_builder.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the writer and the reader of a save's PARAM.SFO against images built by hand. The writer
// is compared with a complete expected file, then its output goes back through the reader, in
// memory and through a temporary file. The reader is also fed plain text lines and binary files
// with wrong formats, bad offsets and short lengths. Helpers fill the parameter struct, store
// little-endian fields and start each in-memory parse from a dirty struct, so that a field the
// reader forgets to clear shows up.
psf_save_params params_of(const char* title, const char* sub, const char* detail, const char* list, uint32_t attr)
{
    psf_save_params p{};
    std::snprintf(p.title, sizeof p.title, "%s", title);
    std::snprintf(p.sub_title, sizeof p.sub_title, "%s", sub);
    std::snprintf(p.detail, sizeof p.detail, "%s", detail);
    std::snprintf(p.list_param, sizeof p.list_param, "%s", list);
    p.attribute = attr;
    return p;
}

psf_save_params parse(const std::vector<uint8_t>& bytes)
{
    psf_save_params p;
    std::memset(&p, 0x5A, sizeof p);   // the reader must zero what it does not take
    ps3_psf_parse_save(bytes.data(), bytes.size(), &p);
    return p;
}

// Copies by the string's own length, so a value that includes its terminating zero is built with a
// count: std::string("SD", 3) gives S, D, 0.
std::vector<uint8_t> bytes_of(const std::string& s)
{
    return {s.begin(), s.end()};
}

// The state after a refused or absent file: empty texts and attribute 0, with none of the caller's
// earlier bytes left.
void expect_empty(const psf_save_params& p)
{
    EXPECT_STREQ(p.title, "");
    EXPECT_STREQ(p.sub_title, "");
    EXPECT_STREQ(p.detail, "");
    EXPECT_STREQ(p.list_param, "");
    EXPECT_EQ(p.attribute, 0u);
}

// Stores the low byte first, as the file's fields are little-endian; the vector must already reach
// past at + 1.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// Shifts out one byte per step, lowest first: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

TEST(PsfSaveForm, IsTheFixedElevenEntryImageByteForByte)
{
    // The expected image, assembled from the form's table alone.
    struct row {
        // Key offsets count each name with its zero: ACCOUNT_ID takes 11 bytes, so ATTRIBUTE
        // starts at 11, and its 10 bytes put CATEGORY at 21.
        const char* key;
        uint16_t key_off, format;
        // Data offsets advance by max_len, not by the used length, so the layout does not move
        // with the texts: DETAIL at 24 with room for 1024 puts PARAMS at 1048.
        uint32_t max_len, data_off;
        std::vector<uint8_t> value;
    };
    const std::string acct = "0000000000000000";
    std::vector<uint8_t> params(1024, 0);
    params[0] = 1;
    const std::vector<row> rows = {
        {"ACCOUNT_ID", 0, 0x0004, 16, 0, bytes_of(acct)},
        {"ATTRIBUTE", 11, 0x0404, 4, 16, {0x78, 0x56, 0x34, 0x12}},
        {"CATEGORY", 21, 0x0204, 4, 20, bytes_of(std::string("SD", 3))},
        {"DETAIL", 30, 0x0204, 1024, 24, bytes_of(std::string("Round two", 10))},
        {"PARAMS", 37, 0x0004, 1024, 1048, params},
        {"PARAMS2", 44, 0x0004, 12, 2072, std::vector<uint8_t>(12, 0)},
        {"PARENTAL_LEVEL", 52, 0x0404, 4, 2084, {0, 0, 0, 0}},
        {"SAVEDATA_DIRECTORY", 67, 0x0204, 64, 2088, bytes_of(std::string("NPWZ37012-SLOT1", 16))},
        {"SAVEDATA_LIST_PARAM", 86, 0x0204, 8, 2152, bytes_of(std::string("", 1))},
        {"SUB_TITLE", 106, 0x0204, 128, 2160, bytes_of(std::string("Chapter 3", 10))},
        {"TITLE", 116, 0x0204, 128, 2288, bytes_of(std::string("Cup", 4))},
    };
    // The data table starts at 320 and its last value, TITLE, ends at 2288 + 128 = 2416, which
    // gives 2736 bytes. Starting from zeros supplies the padding and the zeros after the keys.
    std::vector<uint8_t> want(2736, 0);
    // The magic, the version, then the key table at 0xC4, the data table at 0x140 and the count
    // 11. Eleven 16-byte entries after the 20-byte header end at 196, which is 0xC4.
    const uint8_t head[20] = {0x00, 0x50, 0x53, 0x46, 0x01, 0x01, 0, 0, 0xC4, 0, 0, 0, 0x40, 0x01, 0, 0, 11, 0, 0, 0};
    std::memcpy(want.data(), head, sizeof head);
    for (size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        const size_t e = 20 + 16 * i;
        put16(want, e, r.key_off);
        put16(want, e + 2, r.format);
        // The used length counts a text's terminating zero: "Cup" gives 4 and the empty list
        // parameter 1.
        put32(want, e + 4, static_cast<uint32_t>(r.value.size()));
        put32(want, e + 8, r.max_len);
        put32(want, e + 12, r.data_off);
        std::memcpy(want.data() + 0xC4 + r.key_off, r.key, std::strlen(r.key));
        std::memcpy(want.data() + 0x140 + r.data_off, r.value.data(), r.value.size());
    }

    uint8_t got[PSF_SAVE_FILE_SIZE];
    // Filled with a marker so that padding the writer fails to clear differs from the zeros in the
    // expected image.
    std::memset(got, 0xEE, sizeof got);
    EXPECT_EQ(ps3_psf_build(params_of("Cup", "Chapter 3", "Round two", "", 0x12345678), "NPWZ37012-SLOT1", got),
              2736u);
    EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof got), want);
}

TEST(PsfSaveForm, CutsEachTextToItsRoom)
{
    const std::string long_text(2000, 'x');
    psf_save_params p{};
    std::memset(p.title, 'T', sizeof p.title);          // no terminating zero at all
    std::memset(p.sub_title, 'S', sizeof p.sub_title);
    std::memset(p.detail, 'D', sizeof p.detail);
    std::memset(p.list_param, 'L', sizeof p.list_param);
    uint8_t img[PSF_SAVE_FILE_SIZE];
    ps3_psf_build(p, long_text.c_str(), img);
    // An entry's index in the fixed form and the used length it should have when its text is too
    // long.
    struct cut {
        int entry;
        uint32_t used;
    };
    for (const cut c : {cut{3, 1024}, cut{7, 64}, cut{8, 8}, cut{9, 128}, cut{10, 128}}) {
        const uint8_t* e = img + 20 + 16 * c.entry;
        // An overlong text uses its whole room, with the last byte given up to the zero: 128 bytes
        // of TITLE hold 127 letters.
        EXPECT_EQ(sfo_le32(e + 4), c.used) << "entry " << c.entry;
        const uint8_t* v = img + 0x140 + sfo_le32(e + 12);
        EXPECT_EQ(v[c.used - 1], 0) << "entry " << c.entry << " ends with its zero";
    }
    const psf_save_params back = parse(std::vector<uint8_t>(img, img + sizeof img));
    EXPECT_EQ(std::string(back.title), std::string(127, 'T'));
    EXPECT_EQ(std::string(back.sub_title), std::string(127, 'S'));
    EXPECT_EQ(std::string(back.detail), std::string(1023, 'D'));
    EXPECT_EQ(std::string(back.list_param), std::string(7, 'L'));
}

TEST(PsfSaveForm, ReadsBackWhatItWroteThroughTheFile)
{
    TempDir tmp;
    const std::string path = tmp.path() + "/PARAM.SFO";
    // The detail holds a line break, which the binary form must carry unchanged since it does not
    // split values at lines.
    const psf_save_params p = params_of("Cup", "Chapter 3", "Round two\nline", "LP1", 7);
    ASSERT_TRUE(ps3_psf_write_save(path.c_str(), p, "SLOT"));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 2736);
    std::fclose(f);
    psf_save_params back;
    ps3_psf_read_save(path.c_str(), &back);
    EXPECT_STREQ(back.title, "Cup");
    EXPECT_STREQ(back.sub_title, "Chapter 3");
    EXPECT_STREQ(back.detail, "Round two\nline");
    EXPECT_STREQ(back.list_param, "LP1");
    EXPECT_EQ(back.attribute, 7u);

    // A file that cannot be opened must still leave a cleared struct, so the marker bytes may not
    // survive.
    psf_save_params missing;
    std::memset(&missing, 0x5A, sizeof missing);
    ps3_psf_read_save((tmp.path() + "/none").c_str(), &missing);
    expect_empty(missing);
}

TEST(PsfSaveReader, TakesTheTextFormLineByLine)
{
    // Lines end in CR LF here, and the CR must not become part of the value.
    const psf_save_params p = parse(bytes_of("TITLE=Cup\r\nDETAIL=Round two\r\nATTRIBUTE=1\r\n"));
    EXPECT_STREQ(p.title, "Cup");
    EXPECT_STREQ(p.detail, "Round two");
    EXPECT_EQ(p.attribute, 1u);
    EXPECT_STREQ(p.sub_title, "");
    EXPECT_STREQ(p.list_param, "");

    // A line without a key is passed over, both CRs after "s" are stripped, and the nine digits of
    // the list parameter are cut to seven to leave room for the zero.
    const psf_save_params q = parse(bytes_of("TITLE=a\nnoise\nSUB_TITLE=s\r\r\nLIST_PARAM=123456789\nTITLE=b\n"
                                             "ATTRIBUTE=12x\n\0DETAIL=after the zero"));
    EXPECT_STREQ(q.title, "b") << "later lines override";
    EXPECT_STREQ(q.sub_title, "s");
    EXPECT_STREQ(q.list_param, "1234567");
    EXPECT_EQ(q.attribute, 12u);
    EXPECT_STREQ(q.detail, "");

    // A value with no digits reads as 0.
    EXPECT_EQ(parse(bytes_of("ATTRIBUTE=none")).attribute, 0u);
    expect_empty(parse({}));
    expect_empty(parse(bytes_of("\0PS")));
}

TEST(PsfSaveReader, TextFormReadsTheAttributeAsCAtoiDoes)
{
    // Leading white space and a single sign are accepted, but a space or second sign after the
    // sign ends the number at 0. Large values keep their low 32 bits: 4294967296 is 2^32 and gives
    // 0, while -1 gives 0xFFFFFFFF.
    const struct {
        const char* value;
        uint32_t attribute;
    } cases[] = {
        {"5", 5},          {" 5", 5},           {"\t \v\f5", 5},     {"+5", 5},        {"-1", 0xFFFFFFFFu},
        {"-0", 0},         {"- 1", 0},          {"+-1", 0},           {"", 0},          {"x5", 0},
        {"007", 7},        {"4294967295", 0xFFFFFFFFu},              {"4294967296", 0}, {"-2147483648", 0x80000000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(bytes_of(std::string("ATTRIBUTE=") + c.value + "\n")).attribute, c.attribute)
            << "'" << c.value << "'";
}

TEST(PsfSaveReader, TextFormEndsAtTheBytesReadWithoutAZero)
{
    // Only the first 9 bytes were read; what lies after them in memory is not
    // part of the file.
    const std::string memory = "TITLE=CupX\nDETAIL=not read";
    psf_save_params p;
    // "TITLE=Cup" is exactly 9 bytes, so the X that follows in memory would show in the title if
    // the reader looked past the length.
    ps3_psf_parse_save(reinterpret_cast<const uint8_t*>(memory.data()), 9, &p);
    EXPECT_STREQ(p.title, "Cup");
    EXPECT_STREQ(p.detail, "");

    // A file longer than the reader's limit: the line that crosses it is cut.
    TempDir tmp;
    const std::string path = tmp.path() + "/PARAM.SFO";
    // 8182 line breaks and the 6 bytes of "TITLE=" reach 8188, which leaves 4 bytes below the
    // limit of 8192, so the value read is "0123".
    std::string text = std::string(8192 - 10, '\n') + "TITLE=0123456789";
    ASSERT_TRUE(kit_write_file(path, bytes_of(text)));
    ps3_psf_read_save(path.c_str(), &p);
    EXPECT_STREQ(p.title, "0123");
}

TEST(PsfSaveReader, BinaryFormTakesOnlyTheRightFormats)
{
    SfoBuilder b;
    // The entries are not sorted and one key is unknown, which the reader must accept; the second
    // TITLE replaces the first.
    b.text("TITLE", "first").u32("ATTRIBUTE", 3).text("SUB_TITLE", "sub").text("SAVEDATA_LIST_PARAM", "LP");
    b.text("DETAIL", "det").text("TITLE", "second").text("OTHER", "x");
    psf_save_params p = parse(b.build());
    EXPECT_STREQ(p.title, "second") << "a later entry overwrites";
    EXPECT_STREQ(p.sub_title, "sub");
    EXPECT_STREQ(p.detail, "det");
    EXPECT_STREQ(p.list_param, "LP");
    EXPECT_EQ(p.attribute, 3u);

    SfoBuilder wrong;
    // Known keys with the wrong kind of value: a text where a number belongs, and raw bytes where
    // texts belong. They are skipped, not converted.
    wrong.text("ATTRIBUTE", "1").bytes("TITLE", bytes_of("raw")).entry(sfo_bytes("DETAIL", {1, 2, 3, 4}));
    sfo_entry short_attr = sfo_u32("ATTRIBUTE", 9);
    // An integer needs four used bytes; forcing 3 keeps the right format but makes the length
    // wrong, so the entry is skipped too.
    short_attr.used_len = 3;
    short_attr.force_used_len = true;
    wrong.entry(short_attr);
    expect_empty(parse(wrong.build()));

    // A text whose used length runs past its first zero stops at the zero.
    SfoBuilder zero;
    zero.text("TITLE", std::string("ab\0cd", 5));
    EXPECT_STREQ(parse(zero.build()).title, "ab");
}

TEST(PsfSaveReader, BinaryFormRefusesWholeFilesAndSkipsBadEntries)
{
    SfoBuilder many;
    // With 257 entries the whole file is refused; the entries that came first are not kept.
    for (int i = 0; i < 257; ++i)
        many.text("TITLE", "t" + std::to_string(i));
    expect_empty(parse(many.build()));

    SfoBuilder good;
    good.text("TITLE", "ok").text("DETAIL", "det");
    sfo_layout l;
    // The layout records where the builder put its entries, keys and values, so the cases below
    // can patch single fields without fixed offsets.
    const std::vector<uint8_t> base = good.build(&l);
    EXPECT_STREQ(parse(base).title, "ok");

    struct patch_case {
        const char* what;
        size_t at;             // 32-bit field to patch, or the cut length when `cut`
        uint32_t value;
        bool cut;
        // Damage to the header or entry table loses both texts, while damage to one entry must
        // leave the other readable.
        bool title_kept;
        bool detail_kept;
    };
    const size_t title_entry = l.entry_at[0];
    const size_t detail_entry = l.entry_at[1];
    // A cut at 19 misses the 20-byte header by one, and a cut at 36 leaves room for one entry of
    // two. The wrapping cases pass a check done in 32 bits: the title's offset added to the data
    // table gives the first key's position, and the detail's length added to its value's position
    // gives 4, both inside the file.
    const patch_case cases[] = {
        {"19 bytes", 19, 0, true, false, false},
        {"entry table past the bytes", 20 + 16, 0, true, false, false},
        {"key table beyond the bytes", SFO_HEADER_KEY_TABLE, static_cast<uint32_t>(base.size() + 1), false, false,
         false},
        {"data table beyond the bytes", SFO_HEADER_DATA_TABLE, static_cast<uint32_t>(base.size() + 1), false, false,
         false},
        {"value past the end", title_entry + SFO_ENTRY_USED_LEN, 0x1000, false, false, true},
        // Offsets whose 32-bit sums would wrap back into the file.
        {"data offset wrapping onto the key table", title_entry + SFO_ENTRY_DATA_OFFSET,
         static_cast<uint32_t>(0x100000000ull - l.data_table + l.key_at[0]), false, false, true},
        {"used length wrapping", detail_entry + SFO_ENTRY_USED_LEN,
         static_cast<uint32_t>(0x100000000ull - (l.value_at[1] - 4)), false, true, false},
    };
    for (const patch_case& c : cases) {
        // Patches a fresh copy, so the damage of one case does not carry over into the next.
        std::vector<uint8_t> v = base;
        if (c.cut)
            v.resize(c.at);
        else
            put32(v, c.at, c.value);
        const psf_save_params p = parse(v);
        EXPECT_STREQ(p.title, c.title_kept ? "ok" : "") << c.what;
        EXPECT_STREQ(p.detail, c.detail_kept ? "det" : "") << c.what;
    }

    // A key without its zero inside the bytes is skipped.
    SfoBuilder last;
    last.text("TITLE", "ok");
    sfo_layout ll;
    std::vector<uint8_t> v = last.build(&ll);
    v.resize(ll.key_at[0] + 5);   // "TITLE" without its zero; the value would read "TIT"
    // Points the value at the key's own bytes, which are inside the shortened file. The value is
    // then in range, and the missing zero after the key is left as the reason to skip the entry.
    put32(v, SFO_HEADER_DATA_TABLE, ll.key_at[0]);
    put32(v, ll.entry_at[0] + SFO_ENTRY_DATA_OFFSET, 0);
    EXPECT_STREQ(parse(v).title, "");
}

} // namespace
