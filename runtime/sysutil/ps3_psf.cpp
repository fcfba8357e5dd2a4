/*
 * Converts between a save folder's PARAM.SFO and psf_save_params. For reading, ps3_psf_read_save
 * loads the file into a buffer and ps3_psf_parse_save zeroes the result, then picks the binary or
 * the text parser by the leading magic; both parsers store their texts through take_text, which
 * cuts and terminates them. For writing, ps3_psf_write_save has ps3_psf_build lay out a fixed-size
 * image from the kSaveForm table and a matching list of values. The file buffers are per thread,
 * so calls need no lock and no particular order.
 */
#include "runtime/sysutil/ps3_psf.h"

#include "runtime/host/host_state.h"
#include "runtime/sysutil/cell_game_sfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

HOST_STATE_NONE(ps3_psf, "per-thread scratch images that each read or write fills before use");

namespace {

// A binary file that declares more entries than this is refused whole, not read up to the limit.
constexpr uint64_t kMaxEntries = 256;

// One text target of the save's parameters: where it goes and its room
// without the terminating zero.
struct text_target {
    char* dst;
    size_t max;
};

// Copies at most `len` bytes of `src`, stopping at its first zero, cut to the
// target's room, and terminates.
void take_text(text_target t, const uint8_t* src, size_t len)
{
    // Example for the title, whose max is 127: the bytes "AB", zero, "CD" give "AB", while 200
    // bytes without a zero give the first 127 with the terminator in title[127]. A length of 0
    // gives an empty text.
    const void* nul = std::memchr(src, 0, len);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - src) : len;
    if (n > t.max)
        n = t.max;
    std::memcpy(t.dst, src, n);
    t.dst[n] = '\0';
}

// These accessors share one signature so that key lookups can return them as pointers; the
// destination is worked out only after a key has matched.
text_target title_of(psf_save_params* p)
{
    return {p->title, sizeof p->title - 1};
}
text_target sub_title_of(psf_save_params* p)
{
    return {p->sub_title, sizeof p->sub_title - 1};
}
text_target detail_of(psf_save_params* p)
{
    return {p->detail, sizeof p->detail - 1};
}
text_target list_param_of(psf_save_params* p)
{
    return {p->list_param, sizeof p->list_param - 1};
}

// The text targets by binary key; null for keys the reader ignores.
text_target (*binary_text_key(std::string_view key))(psf_save_params*)
{
    if (key == "TITLE")
        return title_of;
    if (key == "SUB_TITLE")
        return sub_title_of;
    if (key == "DETAIL")
        return detail_of;
    // The binary key differs from the text form's, which is LIST_PARAM=.
    if (key == "SAVEDATA_LIST_PARAM")
        return list_param_of;
    return nullptr;
}

// The zero-terminated key at `pos`, or an empty view when its zero does not lie
// before `n`.
bool key_at(const uint8_t* d, size_t n, uint64_t pos, std::string_view* key)
{
    // Needs pos < n, or n - pos would wrap; parse_binary tests that first. On failure *key is left
    // as it was.
    const void* nul = std::memchr(d + pos, 0, n - pos);
    if (!nul)
        return false;
    *key = std::string_view(reinterpret_cast<const char*>(d + pos),
                            static_cast<size_t>(static_cast<const uint8_t*>(nul) - (d + pos)));
    return true;
}

void parse_binary(const uint8_t* d, size_t n, psf_save_params* out)
{
    if (n < SFO_HEADER_SIZE)
        return;
    // Every sum below is taken in 64 bits before it is compared with n, so no
    // wrapped offset can point back into the bytes.
    const uint64_t key_table = sfo_le32(d + SFO_HEADER_KEY_TABLE);
    const uint64_t data_table = sfo_le32(d + SFO_HEADER_DATA_TABLE);
    const uint64_t count = sfo_le32(d + SFO_HEADER_COUNT);
    // A table offset equal to n passes here, but then each key position fails the test in the
    // loop, so nothing is read.
    if (count > kMaxEntries || key_table > n || data_table > n || SFO_HEADER_SIZE + SFO_ENTRY_SIZE * count > n)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = d + SFO_HEADER_SIZE + SFO_ENTRY_SIZE * i;
        const uint64_t key_pos = key_table + sfo_le16(e + SFO_ENTRY_KEY_OFFSET);
        const uint64_t value_pos = data_table + sfo_le32(e + SFO_ENTRY_DATA_OFFSET);
        const uint64_t used = sfo_le32(e + SFO_ENTRY_USED_LEN);
        std::string_view key;
        // A bad entry is skipped and the others still count. The key must start before n because
        // it needs at least its zero byte, while a value may end exactly at n.
        if (key_pos >= n || value_pos + used > n || !key_at(d, n, key_pos, &key))
            continue;
        const uint32_t format = sfo_le16(e + SFO_ENTRY_FORMAT);
        if (text_target (*target)(psf_save_params*) = binary_text_key(key)) {
            // A text key with another format is dropped. When a key occurs twice, the later entry
            // overwrites the earlier one.
            if (format == SFO_FORMAT_TEXT)
                take_text(target(out), d + value_pos, static_cast<size_t>(used));
        } else if (key == "ATTRIBUTE" && format == SFO_FORMAT_U32 && used == 4) {
            out->attribute = sfo_le32(d + value_pos);
        }
    }
}

// Leading decimal digits, 0 when there are none (wrapping as a 32-bit count).
// As C atoi reads it: white space, a sign, then the leading digits; 0 when
// there are none. The line is not terminated, so strtol reads a copy.
uint32_t leading_decimal(std::string_view s)
{
    const std::string text(s);
    // "12abc" gives 12, and "-1" gives 0xFFFFFFFF through the cast to unsigned.
    return static_cast<uint32_t>(static_cast<int>(std::strtol(text.c_str(), nullptr, 10)));
}

void parse_text_line(std::string_view line, psf_save_params* out)
{
    struct text_key {
        std::string_view prefix;
        text_target (*target)(psf_save_params*);
    };
    static constexpr text_key kKeys[] = {
        {"TITLE=", title_of}, {"SUB_TITLE=", sub_title_of}, {"DETAIL=", detail_of}, {"LIST_PARAM=", list_param_of},
    };
    for (const text_key& k : kKeys) {
        // The match is anchored at the line's first byte, so "SUB_TITLE=x" is not taken for TITLE=
        // and the table's order does not matter. A line with leading blanks matches nothing.
        // substr clamps, so a line shorter than the prefix simply compares unequal.
        if (line.substr(0, k.prefix.size()) == k.prefix) {
            const std::string_view v = line.substr(k.prefix.size());
            take_text(k.target(out), reinterpret_cast<const uint8_t*>(v.data()), v.size());
            return;
        }
    }
    constexpr std::string_view kAttribute = "ATTRIBUTE=";
    if (line.substr(0, kAttribute.size()) == kAttribute)
        out->attribute = leading_decimal(line.substr(kAttribute.size()));
}

// The text form: the bytes up to the first zero byte, or all n of them, never
// further.
void parse_text(const uint8_t* d, size_t n, psf_save_params* out)
{
    const void* nul = n ? std::memchr(d, 0, n) : nullptr;
    std::string_view rest(reinterpret_cast<const char*>(d),
                          nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - d) : n);
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        // Without a line feed, lf is npos and substr takes all that is left, so a last line needs
        // no ending. "TITLE=A\r\nATTRIBUTE=1" yields "TITLE=A", once its carriage return is
        // stripped, and then "ATTRIBUTE=1".
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        parse_text_line(line, out);
    }
}

// One entry of the save form.
struct save_entry {
    const char* key;
    uint16_t format;
    uint32_t max_len;
};

// ps3_psf_build pairs this table with its values by index, so both must change together. The
// max_len column also fixes where each value lies: ACCOUNT_ID at 0, ATTRIBUTE at 16, CATEGORY at
// 20, DETAIL at 24, PARAMS at 1048.
constexpr save_entry kSaveForm[PSF_SAVE_ENTRIES] = {
    {"ACCOUNT_ID", SFO_FORMAT_BYTES, 16},     {"ATTRIBUTE", SFO_FORMAT_U32, 4},
    {"CATEGORY", SFO_FORMAT_TEXT, 4},         {"DETAIL", SFO_FORMAT_TEXT, 1024},
    {"PARAMS", SFO_FORMAT_BYTES, 1024},       {"PARAMS2", SFO_FORMAT_BYTES, 12},
    {"PARENTAL_LEVEL", SFO_FORMAT_U32, 4},    {"SAVEDATA_DIRECTORY", SFO_FORMAT_TEXT, 64},
    {"SAVEDATA_LIST_PARAM", SFO_FORMAT_TEXT, 8}, {"SUB_TITLE", SFO_FORMAT_TEXT, 128},
    {"TITLE", SFO_FORMAT_TEXT, 128},
};

constexpr uint32_t kSaveKeyTable = SFO_HEADER_SIZE + SFO_ENTRY_SIZE * PSF_SAVE_ENTRIES;   // 0xC4
// Leaves 124 bytes after the key table's start at 0xC4; the eleven keys with their zeros take 122.
constexpr uint32_t kSaveDataTable = 0x140;

constexpr uint32_t save_form_size()
{
    uint32_t keys = 0;
    uint32_t data = 0;
    for (const save_entry& e : kSaveForm) {
        keys += static_cast<uint32_t>(std::string_view(e.key).size()) + 1;
        data += e.max_len;
    }
    // Keys running into the data table give 0, which makes the static_assert below fail at compile
    // time. As it stands, 320 + 2416 = 2736.
    return kSaveKeyTable + keys <= kSaveDataTable ? kSaveDataTable + data : 0;
}
static_assert(save_form_size() == PSF_SAVE_FILE_SIZE);

// A value of the save form: bytes and their length, or a 32-bit number.
struct save_value {
    // For a 32-bit entry only number is used and bytes may be null; for the other formats number
    // is ignored.
    const void* bytes;
    size_t len;
    uint32_t number;
};

} // namespace

void ps3_psf_parse_save(const uint8_t* bytes, size_t n, psf_save_params* out)
{
    // Cleared before the null test, so the caller gets a valid empty result even without input.
    std::memset(out, 0, sizeof *out);
    if (!bytes)
        return;
    // Input shorter than the magic, even an empty one, goes to the text parser; the length test
    // also keeps memcmp inside the bytes.
    if (n < sizeof SFO_MAGIC || std::memcmp(bytes, SFO_MAGIC, sizeof SFO_MAGIC) != 0)
        parse_text(bytes, n, out);
    else
        parse_binary(bytes, n, out);
}

void ps3_psf_read_save(const char* path, psf_save_params* out)
{
    // Needed here as well, because a file that does not open returns before ps3_psf_parse_save can
    // clear the result.
    std::memset(out, 0, sizeof *out);
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return;
    // The parsers copy what they take into out, so nothing points into this buffer after the call
    // and the thread's next read may overwrite it.
    static thread_local uint8_t buf[PSF_SAVE_READ_MAX];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    ps3_psf_parse_save(buf, n, out);
}

uint32_t ps3_psf_build(const psf_save_params& params, const char* dir_name, uint8_t (&out)[PSF_SAVE_FILE_SIZE])
{
    static constexpr char kAccount[] = "0000000000000000";
    static constexpr char kCategory[] = "SD";
    // Sets the first byte to 1 and leaves the other 1023 zero.
    uint8_t params_blob[1024] = {1};
    const uint8_t params2_blob[12] = {};
    const char* dir = dir_name ? dir_name : "";
    // One value per kSaveForm row, in the same order. strnlen keeps the scan inside each array
    // even if a text has no terminator.
    const save_value values[PSF_SAVE_ENTRIES] = {
        {kAccount, 16, 0},
        {nullptr, 0, params.attribute},
        {kCategory, std::strlen(kCategory), 0},
        {params.detail, strnlen(params.detail, sizeof params.detail), 0},
        {params_blob, sizeof params_blob, 0},
        {params2_blob, sizeof params2_blob, 0},
        {nullptr, 0, 0},
        {dir, strnlen(dir, 64), 0},
        {params.list_param, strnlen(params.list_param, sizeof params.list_param), 0},
        {params.sub_title, strnlen(params.sub_title, sizeof params.sub_title), 0},
        {params.title, strnlen(params.title, sizeof params.title), 0},
    };

    // The zeros are relied on later: they end the keys and texts, and fill the unused room of each
    // value and the gap between the key and data tables.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, SFO_MAGIC, sizeof SFO_MAGIC);
    sfo_put_le32(out + 4, SFO_VERSION);
    sfo_put_le32(out + SFO_HEADER_KEY_TABLE, kSaveKeyTable);
    sfo_put_le32(out + SFO_HEADER_DATA_TABLE, kSaveDataTable);
    sfo_put_le32(out + SFO_HEADER_COUNT, PSF_SAVE_ENTRIES);
    uint32_t key_off = 0;
    uint32_t data_off = 0;
    for (uint32_t i = 0; i < PSF_SAVE_ENTRIES; ++i) {
        const save_entry& e = kSaveForm[i];
        const save_value& v = values[i];
        uint8_t* value = out + kSaveDataTable + data_off;
        uint32_t used = 0;
        if (e.format == SFO_FORMAT_U32) {
            sfo_put_le32(value, v.number);
            used = 4;
        } else if (e.format == SFO_FORMAT_TEXT) {
            // One byte is held back for the terminator, and used counts it: "SD" is stored with
            // used 3 of 4, and a directory name of 64 bytes or more is cut to 63 with used 64.
            const size_t n = v.len < e.max_len - 1 ? v.len : e.max_len - 1;
            std::memcpy(value, v.bytes, n);   // the zero after it is the buffer's
            used = static_cast<uint32_t>(n) + 1;
        } else {
            // No cut is made here, so a bytes value must not be longer than its max_len; the three
            // in the list are exactly 16, 1024 and 12.
            std::memcpy(value, v.bytes, v.len);
            used = static_cast<uint32_t>(v.len);
        }
        uint8_t* entry = out + SFO_HEADER_SIZE + SFO_ENTRY_SIZE * i;
        sfo_put_le16(entry + SFO_ENTRY_KEY_OFFSET, key_off);
        sfo_put_le16(entry + SFO_ENTRY_FORMAT, e.format);
        sfo_put_le32(entry + SFO_ENTRY_USED_LEN, used);
        sfo_put_le32(entry + SFO_ENTRY_MAX_LEN, e.max_len);
        sfo_put_le32(entry + SFO_ENTRY_DATA_OFFSET, data_off);
        const size_t key_len = std::strlen(e.key);
        std::memcpy(out + kSaveKeyTable + key_off, e.key, key_len);
        key_off += static_cast<uint32_t>(key_len) + 1;
        // Steps by the reserved room, not by used, so a value's offset does not depend on how long
        // the texts are. Key offsets step by the real key length plus its zero.
        data_off += e.max_len;
    }
    return PSF_SAVE_FILE_SIZE;
}

bool ps3_psf_write_save(const char* path, const psf_save_params& params, const char* dir_name)
{
    static thread_local uint8_t image[PSF_SAVE_FILE_SIZE];
    ps3_psf_build(params, dir_name, image);
    std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return false;
    const bool whole = std::fwrite(image, 1, sizeof image, f) == sizeof image;
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may fail to reach the file only at that point.
    return std::fclose(f) == 0 && whole;
}
