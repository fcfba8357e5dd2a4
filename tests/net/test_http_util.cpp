// cellHttpUtil: URI parsing and building over the 24-byte record and the
// caller's pool, escaping, form encoding and Base64, on guest memory.
#include "runtime/net/http_util.h"
#include "tests/kit/firmware_imports.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exercises the HTTP utility calls by name through the import table, with texts, records and
// results placed in guest memory. The fixture's helpers write a text, parse it and follow the
// record's addresses into the pool, and the build tests feed a record back in. Output areas are
// filled with 0xEE where a byte still holding it must prove that the call stopped in time. The
// length word is a second answer beside r3: for parsing and building it gives the room needed,
// NULs included, while the encoders count characters without the terminator.
constexpr uint64_t k_no_memory = 0xFFFFFFFF80711001ull;
constexpr uint64_t k_no_buffer = 0xFFFFFFFF80711003ull;
constexpr uint64_t k_bad_base64 = 0xFFFFFFFF80711004ull;

// The areas are spaced so that an ordinary case does not run into the next one: the default pool
// of 0x1000 bytes ends at 0x00A21100, well below the length word.
constexpr uint32_t k_in = 0x00A00000;
constexpr uint32_t k_out = 0x00A10000;
constexpr uint32_t k_rec = 0x00A20000;
constexpr uint32_t k_pool = 0x00A20100;
constexpr uint32_t k_len = 0x00A2F000;

class HttpUtil : public FirmwareImportsTest {
protected:
    static void put_text(uint32_t ea, const std::string& s) { poke_bytes(ea, s.c_str(), s.size() + 1); }
    static std::string text_at(uint32_t ea) { return std::string(reinterpret_cast<const char*>(vm_base + ea)); }
    static std::string bytes_at(uint32_t ea, size_t n)
    {
        return std::string(reinterpret_cast<const char*>(vm_base + ea), n);
    }
    // Parses `uri` into the record and pool; the answer.
    static uint64_t parse(const std::string& uri, uint32_t pool_size = 0x1000)
    {
        put_text(k_in, uri);
        return call_r3("cellHttpUtilParseUri", {k_rec, k_in, k_pool, pool_size, k_len});
    }
    static std::string field(uint32_t off) { return text_at(peek_be32(k_rec + off)); }
};

TEST_F(HttpUtil, ParseFillsTheRecordWithTextsInThePool)
{
    // Without a port in the text the scheme decides: 80 for http, 443 for https, 0 for the others
    // here. A colon with nothing after it gives 0 even for http. Port characters are not checked
    // for being digits, so "1x" becomes 1 * 10 + ('x' - '0') = 10 + 72 = 82.
    const struct {
        const char* uri;
        const char* scheme;
        const char* host;
        const char* user;
        const char* password;
        const char* path;
        uint32_t port;
    } cases[] = {
        {"http://bob:pw@example.com:8080/a/b?x=1&y=2#top", "http", "example.com", "bob", "pw", "/a/b?x=1&y=2#top",
         8080},
        {"https://bob:pw@example.com/a/b?x=1#top", "https", "example.com", "bob", "pw", "/a/b?x=1#top", 443},
        {"http://example.com", "http", "example.com", "", "", "/", 80},
        {"ftp://example.com/f", "ftp", "example.com", "", "", "/f", 0},
        {"http://example.com/mail@host", "http", "example.com", "", "", "/mail@host", 80},
        {"http://alice@h:", "http", "h", "alice", "", "/", 0},
        {"example.com:1x/p", "", "example.com", "", "", "/p", 10 + ('x' - '0')},
        // The scheme ends at the first "://", not at the first ':'.
        {"a:b://u@h/p", "a:b", "h", "u", "", "/p", 0},
        // An empty query drops its '?'; a query or fragment without a path gets "/".
        {"http://h/p?#f", "http", "h", "", "", "/p#f", 80},
        {"http://h?q#f", "http", "h", "", "", "/?q#f", 80},
        {"http://h#f", "http", "h", "", "", "/#f", 80},
        {"http://h/p#f?g", "http", "h", "", "", "/p#f?g", 80},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(parse(c.uri), 0u) << c.uri;
        EXPECT_EQ(field(0x00), c.scheme) << c.uri;
        EXPECT_EQ(field(0x04), c.host) << c.uri;
        EXPECT_EQ(field(0x08), c.user) << c.uri;
        EXPECT_EQ(field(0x0C), c.password) << c.uri;
        EXPECT_EQ(field(0x10), c.path) << c.uri;
        EXPECT_EQ(peek_be32(k_rec + 0x14), c.port) << c.uri;
        // Five texts, each with its NUL: for plain http and example.com that is 4 + 11 + 0 + 0 + 1
        // + 5 = 21, the missing path counting as "/".
        const uint32_t need = static_cast<uint32_t>(std::string(c.scheme).size() + std::string(c.host).size() +
                                                    std::string(c.user).size() + std::string(c.password).size() +
                                                    std::string(c.path).size() + 5);
        EXPECT_EQ(peek_be32(k_len), need) << c.uri;
        // Offsets 0x00 to 0x10 hold the five addresses and 0x14 the port. An absent user or
        // password still points into the used part of the pool, at an empty text.
        for (uint32_t off = 0; off < 0x14; off += 4) {
            const uint32_t at = peek_be32(k_rec + off);
            EXPECT_GE(at, k_pool) << c.uri;
            EXPECT_LT(at, k_pool + need) << c.uri;
        }
    }
}

TEST_F(HttpUtil, ALongHostIsCutAndTheRestOfTheAuthoritySkipped)
{
    // 255 of the 300 characters are kept; the other 45 have to be skipped too for the path to
    // start at its slash.
    ASSERT_EQ(parse("http://" + std::string(300, 'h') + "/p"), 0u);
    EXPECT_EQ(field(0x04), std::string(255, 'h'));
    EXPECT_EQ(field(0x10), "/p");
}

TEST_F(HttpUtil, ALongPathOrQueryIsCutBeforeWhatFollowsIt)
{
    // The path keeps 1023 characters with its slash, so 1022 of the 1100 letters remain. The query
    // keeps 1023 and the fragment 255, not counting their marks.
    ASSERT_EQ(parse("http://h/" + std::string(1100, 'p') + "?q#f"), 0u);
    EXPECT_EQ(field(0x10), "/" + std::string(1022, 'p') + "?q#f");
    ASSERT_EQ(parse("http://h/p?" + std::string(1100, 'q') + "#f"), 0u);
    EXPECT_EQ(field(0x10), "/p?" + std::string(1023, 'q') + "#f");
    ASSERT_EQ(parse("http://h/p?q#" + std::string(300, 'f')), 0u);
    EXPECT_EQ(field(0x10), "/p?q#" + std::string(255, 'f'));
}

TEST_F(HttpUtil, ParseWritesOnlyWhatThePoolHolds)
{
    const std::string uri = "http://u:p@h.example:81/x?q#f";
    // scheme 4, host 9, user 1, password 1, path 6, five NULs
    constexpr uint32_t need = 4 + 9 + 1 + 1 + 6 + 5;
    put_text(k_in, uri);
    // No pool: only the size is answered.
    EXPECT_EQ(call_r3("cellHttpUtilParseUri", {0, k_in, 0, 0, k_len}), 0u);
    // A null record and a null pool of size 0 ask for the size alone, here 26; a null record with
    // a real pool is refused further down.
    EXPECT_EQ(peek_be32(k_len), need);
    // One byte short: nothing in the record or the pool.
    std::memset(vm_base + k_pool, 0xEE, need + 8);
    EXPECT_EQ(call_r3("cellHttpUtilParseUri", {k_rec, k_in, k_pool, need - 1, k_len}), k_no_buffer);
    // The test does not write the record itself, so this holds only when its first word was zero
    // beforehand and the refused call left it alone.
    EXPECT_EQ(peek_be32(k_rec), 0u);
    EXPECT_EQ(vm_base[k_pool], 0xEE);
    // Exactly enough: the byte after the pool stays.
    EXPECT_EQ(call_r3("cellHttpUtilParseUri", {k_rec, k_in, k_pool, need, k_len}), 0u);
    EXPECT_EQ(vm_base[k_pool + need], 0xEE);
    EXPECT_EQ(vm_base[k_pool + need - 1], 0);
    // Refusals: no text, no record with a pool, a pool ending past 4 GiB.
    EXPECT_EQ(call_r3("cellHttpUtilParseUri", {k_rec, 0, k_pool, need, k_len}), k_no_memory);
    EXPECT_EQ(call_r3("cellHttpUtilParseUri", {0, k_in, k_pool, need, k_len}), k_no_memory);
    EXPECT_EQ(call_r3("cellHttpUtilParseUri", {k_rec, k_in, 0xFFFFFFF0u, 0x100, 0}), k_no_memory);
}

TEST_F(HttpUtil, ParseReadsAUriLyingInsideThePool)
{
    // The pool starts a few bytes before the text and covers it: every part
    // is still the text's, not bytes the pool's earlier parts overwrote.
    const std::string uri = "http://bob:pw@example.com:8080/a/b?x=1#top";
    // The parts need 4 + 11 + 3 + 2 + 12 + 5 = 37 bytes, so with leads 0 and 3 the output overlaps
    // the 42-character text. With 40 the text starts just behind the output but still inside the
    // pool.
    for (const uint32_t lead : {0u, 3u, 40u}) {
        put_text(k_pool + lead, uri);
        ASSERT_EQ(call_r3("cellHttpUtilParseUri", {k_rec, k_pool + lead, k_pool, 0x1000, k_len}), 0u) << lead;
        EXPECT_EQ(field(0x00), "http") << lead;
        EXPECT_EQ(field(0x04), "example.com") << lead;
        EXPECT_EQ(field(0x08), "bob") << lead;
        EXPECT_EQ(field(0x0C), "pw") << lead;
        EXPECT_EQ(field(0x10), "/a/b?x=1#top") << lead;
        EXPECT_EQ(peek_be32(k_rec + 0x14), 8080u) << lead;
    }
}

TEST_F(HttpUtil, BuildGivesTheUriBackAndLeavesADefaultPortOut)
{
    // Port 80 is dropped only beside http and 443 only beside https, so https with port 80 keeps
    // it. Port 0 counts as not given, and an empty scheme is written as http.
    const struct {
        const char* uri;
        const char* built;
    } cases[] = {
        {"http://bob:pw@example.com:8080/a/b?x=1#top", "http://bob:pw@example.com:8080/a/b?x=1#top"},
        {"http://example.com:80/a", "http://example.com/a"},
        {"https://example.com:443", "https://example.com/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"example.com:0/z", "http://example.com/z"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(parse(c.uri), 0u) << c.uri;
        // The size includes the NUL. One byte less is refused, yet the length word still reports
        // the full need, so a caller can retry with the right size.
        const uint32_t need = static_cast<uint32_t>(std::string(c.built).size() + 1);
        std::memset(vm_base + k_out, 0xEE, 0x200);
        EXPECT_EQ(call_r3("cellHttpUtilBuildUri", {k_rec, k_out, need - 1, k_len, 0}), k_no_buffer) << c.uri;
        EXPECT_EQ(vm_base[k_out], 0xEE) << c.uri;
        EXPECT_EQ(peek_be32(k_len), need) << c.uri;
        EXPECT_EQ(call_r3("cellHttpUtilBuildUri", {k_rec, k_out, need, k_len, 0}), 0u) << c.uri;
        EXPECT_EQ(text_at(k_out), c.built) << c.uri;
        EXPECT_EQ(vm_base[k_out + need], 0xEE) << c.uri;
    }
    EXPECT_EQ(call_r3("cellHttpUtilBuildUri", {0, k_out, 100, k_len, 0}), k_no_memory);
}

TEST_F(HttpUtil, BuildReadsEachFieldWithinItsOwnSize)
{
    // A scheme text with no NUL for 64 KiB: only its first 15 characters are read.
    std::memset(vm_base + k_pool, 's', 0x10000);
    poke_be32(k_rec + 0x00, k_pool);
    put_text(k_in, "h");
    poke_be32(k_rec + 0x04, k_in);
    // Zero addresses stand for absent texts: no user part is written and the path becomes "/".
    // Port 0 is left out.
    poke_be32(k_rec + 0x08, 0);
    poke_be32(k_rec + 0x0C, 0);
    poke_be32(k_rec + 0x10, 0);
    poke_be32(k_rec + 0x14, 0);
    ASSERT_EQ(call_r3("cellHttpUtilBuildUri", {k_rec, k_out, 0x100, k_len, 0}), 0u);
    EXPECT_EQ(text_at(k_out), std::string(15, 's') + "://h/");
    // A text at the very end of the space is read up to the end and no further.
    poke_be32(k_rec + 0x04, 0xFFFFFFFEu);
    EXPECT_EQ(call_r3("cellHttpUtilBuildUri", {k_rec, k_out, 0x100, k_len, 0}), 0u);
}

TEST_F(HttpUtil, EscapeWritesTheTerminatorOnlyWhenRoomIsLeft)
{
    // "a b" becomes "a%20b", five characters. Size 4 is refused, 5 fits without a NUL, and 6
    // leaves a byte for the NUL at offset 5.
    put_text(k_in, "a b");
    const struct {
        uint32_t size;
        uint64_t r3;
        uint8_t after;   // the byte at out + 5
    } cases[] = {{4, k_no_buffer, 0xEE}, {5, 0, 0xEE}, {6, 0, 0}};
    for (const auto& c : cases) {
        std::memset(vm_base + k_out, 0xEE, 16);
        poke_be32(k_len, 0xDEAD);
        EXPECT_EQ(call_r3("cellHttpUtilEscapeUri", {k_out, c.size, k_in, 3, k_len}), c.r3) << c.size;
        EXPECT_EQ(vm_base[k_out + 5], c.after) << c.size;
        if (c.r3 == 0) {
            EXPECT_EQ(bytes_at(k_out, 5), "a%20b");
            EXPECT_EQ(peek_be32(k_len), 5u);
        }
    }
    put_text(k_in, "-._~AZaz09/?\xff");
    // Ten characters pass unchanged and three bytes become escapes with upper-case hex digits, so
    // the output is 10 + 3 * 3 = 19 characters long.
    ASSERT_EQ(call_r3("cellHttpUtilEscapeUri", {k_out, 64, k_in, 13, k_len}), 0u);
    EXPECT_EQ(text_at(k_out), "-._~AZaz09%2F%3F%FF");
    EXPECT_EQ(call_r3("cellHttpUtilEscapeUri", {0, 64, k_in, 3, k_len}), k_no_memory);
    EXPECT_EQ(call_r3("cellHttpUtilEscapeUri", {k_out, 64, 0, 3, k_len}), k_no_memory);
    // An input running past 4 GiB is refused, not read.
    EXPECT_EQ(call_r3("cellHttpUtilEscapeUri", {k_out, 64, 0xFFFFFF00u, 0x200, k_len}), k_no_memory);
}

TEST_F(HttpUtil, UnescapeKeepsBrokenEscapesAndCountsWithoutAnOutput)
{
    // A percent sign without two hex digits after it is copied as it is, and scanning goes on with
    // the next character: in "%%41" the first sign stays and the "%41" behind it gives 'A'. A plus
    // sign is not turned into a space.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%20b", "a b"}, {"%4a%4A", "JJ"}, {"x%4", "x%4"}, {"x%", "x%"}, {"%zz+", "%zz+"}, {"%%41", "%A"},
    };
    for (const auto& c : cases) {
        put_text(k_in, c.in);
        const std::string want = c.out;
        ASSERT_EQ(call_r3("cellHttpUtilUnescapeUri", {0, 0, k_in, k_len}), 0u) << c.in;
        EXPECT_EQ(peek_be32(k_len), want.size()) << c.in;
        std::memset(vm_base + k_out, 0xEE, 16);
        ASSERT_EQ(call_r3("cellHttpUtilUnescapeUri", {k_out, 16, k_in, k_len}), 0u) << c.in;
        EXPECT_EQ(bytes_at(k_out, want.size()), want) << c.in;
        EXPECT_EQ(vm_base[k_out + want.size()], 0xEE) << c.in;   // no terminator
        const uint32_t short_size = static_cast<uint32_t>(want.size() - 1);
        EXPECT_EQ(call_r3("cellHttpUtilUnescapeUri", {k_out, short_size, k_in, k_len}), k_no_buffer) << c.in;
    }
    // With no output the count is the only answer, so a null length address is refused.
    EXPECT_EQ(call_r3("cellHttpUtilUnescapeUri", {0, 0, k_in, 0}), k_no_memory);
    EXPECT_EQ(call_r3("cellHttpUtilUnescapeUri", {k_out, 16, 0, k_len}), k_no_memory);
}

TEST_F(HttpUtil, FormEncodingEscapesNameAndValue)
{
    put_text(k_in, "a b");
    put_text(k_in + 0x100, "c&d");
    // Name and value are escaped separately and joined by a bare "=": 5 + 1 + 5 = 11 characters. A
    // space becomes %20 here, not a plus sign.
    ASSERT_EQ(call_r3("cellHttpUtilFormUrlEncode", {k_out, 64, k_in, k_in + 0x100, k_len}), 0u);
    EXPECT_EQ(text_at(k_out), "a%20b=c%26d");
    EXPECT_EQ(peek_be32(k_len), 11u);
    EXPECT_EQ(call_r3("cellHttpUtilFormUrlEncode", {k_out, 10, k_in, k_in + 0x100, k_len}), k_no_buffer);
    EXPECT_EQ(call_r3("cellHttpUtilFormUrlEncode", {k_out, 64, 0, k_in + 0x100, k_len}), k_no_memory);
}

TEST_F(HttpUtil, Base64MatchesTheRfcVectorsBothWays)
{
    const struct {
        const char* data;
        const char* text;
    } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}};
    for (const auto& v : vectors) {
        const std::string data = v.data, text = v.text;
        put_text(k_in, data);
        ASSERT_EQ(call_r3("cellHttpUtilBase64Encode", {k_out, static_cast<uint32_t>(text.size() + 1), k_in,
                                                      static_cast<uint32_t>(data.size()), k_len}),
                  0u)
            << data;
        EXPECT_EQ(text_at(k_out), text);
        EXPECT_EQ(peek_be32(k_len), text.size());
        if (text.empty())
            continue;
        // Decodes the encoder's own output into an area 0x100 further on, so the input stays
        // intact. The length then leaves the padding out: "Zg==" gives 1.
        ASSERT_EQ(call_r3("cellHttpUtilBase64Decode", {k_out + 0x100, 64, k_out, static_cast<uint32_t>(text.size()),
                                                      k_len}),
                  0u)
            << text;
        EXPECT_EQ(bytes_at(k_out + 0x100, data.size()), data);
        EXPECT_EQ(peek_be32(k_len), data.size());
    }
    // Three bytes need four characters and the terminator.
    put_text(k_in, "abc");
    // Unlike the URI escaping, which succeeds without room for the NUL, the encoder insists on it:
    // "YWJj" needs 5.
    EXPECT_EQ(call_r3("cellHttpUtilBase64Encode", {k_out, 4, k_in, 3, k_len}), k_no_buffer);
}

TEST_F(HttpUtil, Base64DecodeRefusesBadGroupsAndDropsWhatDoesNotFit)
{
    // Decoding writes as it goes, so a refused text leaves the groups before the bad one:
    // "Zm9v!A==" yields "foo" and then the error. An "=" in first place is an error, while one in
    // third place ends the group after its first byte, as "Zm=v" gives "f".
    const struct {
        const char* text;
        uint32_t size;
        uint64_t r3;
        const char* out;
    } cases[] = {
        {"Zm9vYmFy", 4, 0, "foob"},          // the last group's third byte is dropped
        {"Zm9vYmFy", 3, k_no_buffer, "foo"}, // the second group starts with the output full
        {"=m9v", 8, k_bad_base64, ""},
        {"Zm9v!A==", 8, k_bad_base64, "foo"},
        {"Zm=v", 8, 0, "f"},
    };
    for (const auto& c : cases) {
        put_text(k_in, c.text);
        poke_be32(k_len, 0xDEAD);
        EXPECT_EQ(call_r3("cellHttpUtilBase64Decode", {k_out, c.size, k_in,
                                                      static_cast<uint32_t>(std::string(c.text).size()), k_len}),
                  c.r3)
            << c.text;
        EXPECT_EQ(bytes_at(k_out, std::string(c.out).size()), c.out) << c.text;
        // The length word is set on failure too and counts the bytes really written, so 0xDEAD
        // must be gone in every case.
        EXPECT_EQ(peek_be32(k_len), std::string(c.out).size()) << c.text;
    }
}

// In the first call the input from 0x10000 ends at 0xC0010000, inside the space, so only the
// encoded size can cause the refusal.
TEST_F(HttpUtil, SizesNearFourGibibytesAreRefused)
{
    // 4 x ceil(0xC0000000 / 3) is 2^32: in 32 bits it wraps to 0 and would pass.
    EXPECT_EQ(call_r3("cellHttpUtilBase64Encode", {k_out, 0xFFFFFFFFu, 0x10000, 0xC0000000u, k_len}), k_no_buffer);
    // 0xFFFFFFFF / 3 is exactly 0x55555555 groups, and four characters for each make 0x155555554,
    // which needs a 64-bit result. The NUL is not part of it.
    EXPECT_EQ(http_base64_encoded_size(0xFFFFFFFFull), 0x155555554ull);
    // Inputs and outputs that would run past the end of the space.
    EXPECT_EQ(call_r3("cellHttpUtilBase64Encode", {k_out, 0xFFFFFFFFu, 0xF0000000u, 0x20000000u, k_len}),
              k_no_memory);
    EXPECT_EQ(call_r3("cellHttpUtilBase64Decode", {k_out, 0xFFFFFFFFu, 0xFFFFFFF0u, 0x20, k_len}), k_no_memory);
    put_text(k_in, "Zm9v");
    // The size argument claims nearly 4 GiB, but only two bytes remain from 0xFFFFFFFE, and "Zm9v"
    // needs three decoded or four escaped.
    EXPECT_EQ(call_r3("cellHttpUtilBase64Decode", {0xFFFFFFFEu, 0xFFFFFFFFu, k_in, 4, k_len}), k_no_memory);
    EXPECT_EQ(call_r3("cellHttpUtilEscapeUri", {0xFFFFFFFEu, 0xFFFFFFFFu, k_in, 4, k_len}), k_no_memory);
}

} // namespace
