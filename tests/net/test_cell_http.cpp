// cellHttp against a local responder: request heads byte for byte, refusals of
// text that would break the request apart, the response head and body rules,
// time limits, aborts from another thread, python's file server and TLS.
#include "runtime/net/cell_http.h"
#include "runtime/net/cell_http_head.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/http_responder.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A 32-bit error code reaches the 64-bit r3 sign-extended: 0x80710104 is compared as
// 0xFFFFFFFF80710104. Comparing with the bare constant would fail for codes with the top bit set.
uint64_t code(uint32_t c)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c)));
}

constexpr uint32_t k_ids = 0x00B00000;   // client id, transaction id, sent, received, words
constexpr uint32_t k_texts = 0x00B01000;
constexpr uint32_t k_uri = 0x00B02000;
constexpr uint32_t k_buf = 0x00B10000;
constexpr uint32_t k_pool = 0x00B80000;
// The word slots lie 8 bytes apart, so k_word can take a 64-bit length or a pair of 32-bit
// pointers without touching k_word2.
constexpr uint32_t k_client_out = k_ids, k_trans_out = k_ids + 4, k_sent = k_ids + 8, k_got = k_ids + 12,
                   k_word = k_ids + 16, k_word2 = k_ids + 24, k_word3 = k_ids + 32;

const char* k_ok_empty = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

class CellHttp : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        // A value inherited from the shell would turn the sends of these tests into offline
        // failures.
        env_.unset("PS3_HTTP_OFFLINE");
        text_at_ = k_texts;
    }

    // Copies a C string into guest memory with its final NUL and moves the cursor on by a multiple
    // of 8. A text of 3 characters takes (3 + 16) & ~7 = 16 bytes. Nothing is given back before
    // the next SetUp.
    uint32_t text(const std::string& s)
    {
        const uint32_t ea = text_at_;
        poke_bytes(ea, s.c_str(), s.size() + 1);
        text_at_ += static_cast<uint32_t>(s.size() + 16) & ~7u;
        return ea;
    }
    // The URI record: scheme, host, path (0 for none) and port.
    uint32_t uri(const char* scheme, const char* host, const char* path, uint32_t port)
    {
        // The same record is rewritten on each call, so it describes just the transaction being
        // created. A null argument becomes address 0, which the library sees as a missing part.
        poke_be32(k_uri + 0, scheme ? text(scheme) : 0);
        poke_be32(k_uri + 4, host ? text(host) : 0);
        poke_be32(k_uri + 8, 0);
        poke_be32(k_uri + 12, 0);
        poke_be32(k_uri + 16, path ? text(path) : 0);
        poke_be32(k_uri + 20, port);
        return k_uri;
    }
    // Initialises the library as well, and a second cellHttpInit answers 0x80710102. Call it once
    // per initialisation, and use new_client() for further clients or where the test has called
    // cellHttpInit itself.
    uint32_t client()
    {
        EXPECT_EQ(call_r3("cellHttpInit", {0, 0}), 0u);
        return new_client();
    }
    uint32_t new_client()
    {
        EXPECT_EQ(call_r3("cellHttpCreateClient", {k_client_out}), 0u);
        return peek_be32(k_client_out);
    }
    // A failed creation is recorded but does not stop the test, and the id is then whatever
    // k_trans_out held. The texts and the record are written before the call, since the library
    // reads them from guest memory.
    uint32_t transaction(uint32_t client, const char* method, const char* path, uint16_t port,
                         const char* scheme = "http", const char* host = "127.0.0.1")
    {
        EXPECT_EQ(call_r3("cellHttpCreateTransaction", {k_trans_out, client, text(method),
                                                        uri(scheme, host, path, port)}),
                  0u);
        return peek_be32(k_trans_out);
    }
    // An empty body is passed as address 0 with size 0. Bodies go through k_buf, which recv() also
    // fills, so a response overwrites what was sent.
    uint64_t send(uint32_t trans, const std::string& body = "")
    {
        poke_bytes(k_buf, body.data(), body.size());
        return call_r3("cellHttpSendRequest", {trans, body.empty() ? 0 : k_buf, body.size(), k_sent});
    }
    uint64_t recv(uint32_t trans, uint32_t size)
    {
        return call_r3("cellHttpRecvResponse", {trans, k_buf, size, k_got});
    }
    // Takes the length from k_got, so it describes the latest recv() and must be read before the
    // next one.
    std::string got() { return std::string(reinterpret_cast<const char*>(vm_base + k_buf), peek_be32(k_got)); }

    EnvGuard env_;
    uint32_t text_at_ = k_texts;
};

TEST_F(CellHttp, RequestHeadsAreSentByteForByte)
{
    struct header {
        const char* name;
        const char* value;
    };
    // Each row states the complete bytes expected on the wire, so the order of header lines counts
    // too: Host, then User-Agent, then the added headers in the order they were added.
    const struct {
        const char* what;
        const char* method;
        const char* path;
        const char* user_agent;
        std::vector<header> headers;
        const char* body;
        int64_t set_length;   // -1: none
        const char* request;
    } cases[] = {
        {"no path", "GET", nullptr, nullptr, {}, "", -1, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"user agent", "GET", "/a?b=1", "Tovarin/1", {}, "", -1,
         "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Tovarin/1\r\n\r\n"},
        {"user agent suppressed by a lower-case header", "GET", "/", "Tovarin/1",
         {{"X-First", "1"}, {"user-agent", "mine"}, {"X-Last", "2"}}, "", -1,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-First: 1\r\nuser-agent: mine\r\nX-Last: 2\r\n\r\n"},
        {"body length over a set length", "POST", "/up", nullptr, {}, "0123456789", 99,
         "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n0123456789"},
        {"set length alone", "PUT", "/up", nullptr, {}, "", 99,
         "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99\r\n\r\n"},
        {"the fragment stays with the title", "GET", "/a?b=1#top", nullptr, {}, "", -1,
         "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"a fragment alone leaves the root", "GET", "#top", nullptr, {}, "", -1,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    // Initialised once outside the loop, because the rows make their own clients with
    // new_client().
    ASSERT_EQ(call_r3("cellHttpInit", {0, 0}), 0u);
    for (const auto& k : cases) {
        http_responder_options o;
        o.pieces = {{k_ok_empty, 0}};
        // The responder's count comes from the body really sent, not from the announced length: in
        // the row with a set length alone, the head says 99 but no body byte follows.
        o.body_bytes = static_cast<long long>(std::string(k.body).size());
        HttpResponder r(o);
        const uint32_t c = new_client();
        if (k.user_agent) {
            ASSERT_EQ(call_r3("cellHttpClientSetUserAgent", {c, text(k.user_agent)}), 0u) << k.what;
        }
        const uint32_t t = transaction(c, k.method, k.path, r.port());
        for (const header& h : k.headers)
            ASSERT_EQ(call_r3("cellHttpAddRequestHeader", {t, text(h.name), text(h.value)}), 0u) << k.what;
        if (k.set_length >= 0) {
            ASSERT_EQ(call_r3("cellHttpSetRequestContentLength", {t, static_cast<uint64_t>(k.set_length)}), 0u);
        }
        ASSERT_EQ(send(t, k.body), 0u) << k.what;
        // The count covers the body without the head: 10 for the POST row, 0 for the rows without
        // a body.
        EXPECT_EQ(peek_be32(k_sent), std::string(k.body).size()) << k.what;
        ASSERT_EQ(recv(t, 16), 0u) << k.what;
        // The recorded requests are read after the exchange has been served, otherwise the list
        // could still be empty.
        r.wait_served(1);
        ASSERT_EQ(r.requests().size(), 1u) << k.what;
        EXPECT_EQ(r.requests()[0], k.request) << k.what;
        EXPECT_EQ(call_r3("cellHttpDestroyClient", {c}), 0u);
    }
}

TEST_F(CellHttp, AMissingPortOrHostTakesItsDefaultInTheUrlText)
{
    const uint32_t c = client();
    // Port 0 stands for a missing port and becomes 80 or 443 by scheme, a null scheme counts as
    // http, and a null host is shown as unknown. Only the log line is checked, so example.test is
    // never contacted.
    const struct {
        const char* scheme;
        const char* host;
        const char* line;
    } cases[] = {
        {"http", "example.test", "[cellHttp] CreateTransaction(client=0, GET http://example.test:80/) -> trans=0\n"},
        {nullptr, "example.test", "[cellHttp] CreateTransaction(client=0, GET http://example.test:80/) -> trans=0\n"},
        {"https", "example.test", "[cellHttp] CreateTransaction(client=0, GET https://example.test:443/) -> trans=0\n"},
        {"http", nullptr, "[cellHttp] CreateTransaction(client=0, GET http://unknown:80/) -> trans=0\n"},
    };
    for (const auto& k : cases) {
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                                    transaction(c, "GET", nullptr, 0, k.scheme, k.host);
                                }).out;
        EXPECT_EQ(out, k.line);
        // Frees id 0 for the next row, since the expected lines all end in trans=0.
        EXPECT_EQ(call_r3("cellHttpDestroyTransaction", {0}), 0u);
    }
}

TEST_F(CellHttp, TheSeventeenthHeaderFailsInBothFamiliesAndLeavesTheSixteen)
{
    const uint32_t c = client();
    for (const bool second : {false, true}) {
        const uint32_t t = transaction(c, "GET", "/", 1);
        // Indexes 0 to 15 fill the sixteen places and index 16 must fail. The two calls report the
        // same condition with different codes, 0x80710106 for the plain arguments and 0x80710004
        // for the record.
        for (int i = 0; i <= 16; ++i) {
            const uint32_t name = text("H" + std::to_string(i)), value = text("v");
            uint64_t r3;
            if (second) {
                // This call takes the header as a record in guest memory, the name pointer at
                // offset 0 and the value pointer at offset 4.
                poke_be32(k_word, name);
                poke_be32(k_word + 4, value);
                r3 = call_r3("cellHttpRequestAddHeader", {t, k_word});
            } else {
                r3 = call_r3("cellHttpAddRequestHeader", {t, name, value});
            }
            EXPECT_EQ(r3, i < 16 ? 0u : code(second ? 0x80710004 : 0x80710106)) << i << " " << second;
        }
        HttpResponder r(k_ok_empty);
        EXPECT_EQ(call_r3("cellHttpDestroyTransaction", {t}), 0u);
        // The request comes from a fresh transaction and must be bare, which shows that headers of
        // the destroyed one do not carry over. The first transaction could use port 1 because it
        // is never sent.
        const uint32_t t2 = transaction(c, "GET", "/", r.port());
        ASSERT_EQ(send(t2), 0u);
        r.wait_served(1);
        EXPECT_EQ(r.requests()[0], "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(call_r3("cellHttpDestroyTransaction", {t2}), 0u);
    }
}

TEST_F(CellHttp, BytesThatWouldSplitTheRequestAreRefusedBeforeAnythingIsSent)
{
    const uint32_t c = client();
    std::vector<char> bad;
    // Control characters, the space and, below, DEL make 33 bytes, and each is put into the
    // method, the host and the path in turn. Byte 0 is left out because it would end the C string
    // early and leave nothing to refuse.
    for (int b = 1; b <= 0x20; ++b)
        bad.push_back(static_cast<char>(b));
    bad.push_back(0x7F);
    for (const char b : bad) {
        const std::string s(1, b);
        const struct {
            std::string method, host, path;
        } parts[] = {{"G" + s + "T", "h", "/"}, {"GET", "a" + s + "b", "/"}, {"GET", "h", "/a" + s + "b"}};
        for (const auto& p : parts) {
            EXPECT_EQ(call_r3("cellHttpCreateTransaction", {k_trans_out, c, text(p.method),
                                                            uri("http", p.host.c_str(), p.path.c_str(), 1)}),
                      code(0x80710027))
                << int(b);
        }
    }
    HttpResponder r(k_ok_empty);
    const uint32_t t = transaction(c, "GET", "/", r.port());
    // CR and LF are tried singly, since a check for the pair alone would let either through. In
    // the value, the text after the break would become a header line of its own. The two calls
    // again differ in their code for the same refusal.
    for (const char* b : {"\r", "\n"}) {
        const std::string s = b;
        const struct {
            std::string name, value;
        } headers[] = {{"A" + s + "B", "v"}, {"A", "v" + s + "X-Injected: 1"}};
        for (const auto& h : headers) {
            const uint32_t name = text(h.name), value = text(h.value);
            EXPECT_EQ(call_r3("cellHttpAddRequestHeader", {t, name, value}), code(0x80710027));
            poke_be32(k_word, name);
            poke_be32(k_word + 4, value);
            EXPECT_EQ(call_r3("cellHttpRequestAddHeader", {t, k_word}), code(0x80710008));
        }
    }
    // Nothing of the refused texts went anywhere: the one request is plain.
    ASSERT_EQ(send(t), 0u);
    r.wait_served(1);
    EXPECT_EQ(r.requests().size(), 1u);
    EXPECT_EQ(r.requests()[0], "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(CellHttp, TheResponseHeadParserTakesTheLengthOnlyFromItsOwnLine)
{
    // Calls the parser directly, without a connection. The name must match as a whole in any
    // letter case, and a blank after the number is allowed. Repeated lengths pass if they agree,
    // and differing ones fail. 18446744073709551615 is the largest 64-bit value and passes, while
    // one more overflows and must fail rather than wrap to 0.
    const struct {
        const char* head;
        uint32_t rc;
        uint32_t status;
        bool has_length;
        uint64_t length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 0, 200, true, 5},
        {"HTTP/1.0 404 Not Found\r\ncontent-LENGTH:7 \r\n\r\n", 0, 404, true, 7},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\n\r\n", 0, 200, false, 0},
        {"HTTP/1.1 200 OK\r\nX-Note: content-length: 3\r\n\r\n", 0, 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 200, true, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", 0, 200, true, 18446744073709551615ull},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", CELL_HTTP_ERROR_RECV, 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", CELL_HTTP_ERROR_RECV, 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", CELL_HTTP_ERROR_RECV, 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", CELL_HTTP_ERROR_RECV, 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", CELL_HTTP_ERROR_RECV, 200, false, 0},
        {"HTTP/1.1\r\n\r\n", CELL_HTTP_ERROR_RECV, 0, false, 0},
        {"HTTP/x 200\r\n\r\n", CELL_HTTP_ERROR_RECV, 0, false, 0},
        {"ICY 200 OK\r\n\r\n", CELL_HTTP_ERROR_RECV, 0, false, 0},
    };
    for (const auto& k : cases) {
        http_response_head h;
        EXPECT_EQ(http_parse_response_head(k.head, &h), k.rc) << k.head;
        // The parser's output is compared on success alone, so the status and length columns of
        // the failing rows check nothing.
        if (k.rc != 0)
            continue;
        EXPECT_EQ(h.status, k.status) << k.head;
        EXPECT_EQ(h.has_length, k.has_length) << k.head;
        EXPECT_EQ(h.length, k.length) << k.head;
    }
}

TEST_F(CellHttp, AHeadOf8191BytesWithoutABlankLineFails)
{
    std::string head = "HTTP/1.1 200 OK\r\nX-Fill: ";
    // The status line and the header name take 25 bytes, so 8166 fill bytes bring the head to
    // exactly 8191 with no blank line in it.
    head += std::string(8191 - head.size(), 'x');
    // Split into 4000 and 4191 bytes, so that the limit has to hold for the sum of what arrives
    // and not for one piece.
    HttpResponder r(std::vector<http_responder_piece>{{head.substr(0, 4000), 0}, {head.substr(4000), 2}});
    const uint32_t t = transaction(client(), "GET", "/", r.port());
    ASSERT_EQ(send(t), 0u);
    std::string out;
    uint64_t r3 = 0;
    out = log_capture_run(LOG_CAPTURE_OUT, [&] { r3 = recv(t, 100); }).out;
    EXPECT_EQ(r3, code(0x80710109));
    EXPECT_NE(out.find("[cellHttp]   Header buffer overflow, no \\r\\n\\r\\n found\n"), std::string::npos) << out;
    // The failed response left no connection behind.
    EXPECT_EQ(recv(t, 100), code(0x80710107));
}

TEST_F(CellHttp, AKnownLengthEndsTheBodyAndBytesPastItAreNeverHandedOver)
{
    // The body is cut in the middle on purpose: its first two bytes travel with the head, and the
    // other three share a piece with bytes that lie past the announced length.
    HttpResponder r(std::vector<http_responder_piece>{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe", 0},
                                            {"lloEXTRA", 3}});
    const uint32_t t = transaction(client(), "GET", "/", r.port());
    ASSERT_EQ(send(t), 0u);
    // The 0xEE fill shows stray writes: offset 5, just after the five body bytes, must still hold
    // it. Checking the count alone would miss extra bytes copied into the buffer.
    std::memset(vm_base + k_buf, 0xEE, 100);
    ASSERT_EQ(recv(t, 100), 0u);
    EXPECT_EQ(got(), "hello");
    EXPECT_EQ(vm_base[k_buf + 5], 0xEE);
    // The end of the body is reported as success with a count of 0, not as an error.
    ASSERT_EQ(recv(t, 100), 0u);
    EXPECT_EQ(peek_be32(k_got), 0u);
    EXPECT_EQ(call_r3("cellHttpResponseGetStatusCode", {t, k_word}), 0u);
    EXPECT_EQ(peek_be32(k_word), 200u);
    EXPECT_EQ(call_r3("cellHttpResponseGetContentLength", {t, k_word}), 0u);
    EXPECT_EQ(peek_be64(k_word), 5u);
}

TEST_F(CellHttp, BytesBeyondTheTitlesBufferWaitForTheNextCall)
{
    HttpResponder r("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
    const uint32_t t = transaction(client(), "GET", "/", r.port());
    ASSERT_EQ(send(t), 0u);
    r.wait_served(1);   // the whole response is in the client's socket
    std::string all;
    // Ten bytes in portions of 3 arrive as 3, 3, 3, 1 and 0, so the fifth call finds the end. The
    // byte at offset 3 shows that no call writes more than it was asked for.
    for (int i = 0; i < 5; ++i) {
        std::memset(vm_base + k_buf, 0xEE, 8);
        ASSERT_EQ(recv(t, 3), 0u);
        EXPECT_EQ(vm_base[k_buf + 3], 0xEE);
        all += got();
    }
    EXPECT_EQ(all, "0123456789");
}

TEST_F(CellHttp, WithoutALengthTheBodyRunsUntilThePeerClosesAndAnImpostorHeaderIsIgnored)
{
    HttpResponder r(std::vector<http_responder_piece>{
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 3\r\nX-Note: content-length: 2\r\n\r\nab", 0}, {"cdef", 3}});
    const uint32_t t = transaction(client(), "GET", "/", r.port());
    ASSERT_EQ(send(t), 0u);
    // With no Content-Length of its own the response has no length yet, and the two lookalike
    // headers must not supply one. Once the peer has closed, the 6 bytes counted become the
    // length, and both calls report it.
    EXPECT_EQ(call_r3("cellHttpResponseGetContentLength", {t, k_word}), code(0x80710017));
    // One call must gather both pieces: a receive goes on until the buffer is full or the body
    // ends, and does not return with the first bytes it gets.
    ASSERT_EQ(recv(t, 100), 0u);
    EXPECT_EQ(got(), "abcdef");
    EXPECT_EQ(call_r3("cellHttpResponseGetContentLength", {t, k_word}), 0u);
    EXPECT_EQ(peek_be64(k_word), 6u);
    EXPECT_EQ(call_r3("cellHttpGetResponseContentLength", {t, k_word}), 0u);
    EXPECT_EQ(peek_be64(k_word), 6u);
}

TEST_F(CellHttp, AllHeadersFitTheirPoolOrAnswerWhatTheyNeed)
{
    HttpResponder r("HTTP/1.1 200 OK\r\nA: 1\r\nBee:  two\r\n\r\n");
    const uint32_t t = transaction(client(), "GET", "/", r.port());
    ASSERT_EQ(send(t), 0u);
    // headers out, count out, pool, pool size, required out
    poke_be32(k_word2, 77);
    // A null pool asks for the size. The answer is two records of two 4-byte pointers, 16 bytes,
    // plus the texts with their NULs, 2 + 2 + 4 + 4 = 12, together 28. The count is overwritten
    // with 0 because no record was stored.
    EXPECT_EQ(call_r3("cellHttpResponseGetAllHeaders", {t, k_word, k_word2, 0, 0, k_word3}), 0u);
    EXPECT_EQ(peek_be32(k_word3), 28u);
    EXPECT_EQ(peek_be32(k_word2), 0u);
    std::memset(vm_base + k_pool, 0xEE, 64);
    // One byte short must fail as a whole: the first pool byte keeps its fill, so no partial list
    // is left behind.
    EXPECT_EQ(call_r3("cellHttpResponseGetAllHeaders", {t, k_word, k_word2, k_pool, 27, k_word3}), code(0x80710106));
    EXPECT_EQ(vm_base[k_pool], 0xEE);
    ASSERT_EQ(call_r3("cellHttpResponseGetAllHeaders", {t, k_word, k_word2, k_pool, 28, k_word3}), 0u);
    EXPECT_EQ(peek_be32(k_word), k_pool);
    EXPECT_EQ(peek_be32(k_word2), 2u);
    EXPECT_EQ(vm_base[k_pool + 28], 0xEE);
    // Follows a pointer stored in the pool to its text. The records come first, with name and
    // value pointers alternating, so the second header starts at offset 8. Its value is read
    // without the two blanks that preceded it.
    auto at = [&](uint32_t ea) { return std::string(reinterpret_cast<const char*>(vm_base + peek_be32(ea))); };
    EXPECT_EQ(at(k_pool), "A");
    EXPECT_EQ(at(k_pool + 4), "1");
    EXPECT_EQ(at(k_pool + 8), "Bee");
    EXPECT_EQ(at(k_pool + 12), "two");
}

TEST_F(CellHttp, OnlyExactlyOneMeansOffline)
{
    const uint32_t c = client();
    const struct {
        const char* value;
        bool offline;
    } cases[] = {{"1", true}, {"1 ", false}, {"true", false}, {"0", false}};
    for (const auto& k : cases) {
        // Set after the client was created and changed on each round, so the variable has to be
        // looked up later than the library's initialisation.
        env_.set("PS3_HTTP_OFFLINE", k.value);
        HttpResponder r(k_ok_empty);
        const uint32_t t = transaction(c, "GET", "/", r.port());
        // The marker proves that the failing call itself writes the 0 and does not merely leave an
        // old one in place.
        poke_be32(k_sent, 0xDEAD);
        const uint64_t r3 = send(t);
        if (k.offline) {
            EXPECT_EQ(r3, code(0x80710532)) << k.value;
            EXPECT_EQ(peek_be32(k_sent), 0u) << k.value;
            EXPECT_EQ(recv(t, 10), code(0x80710107)) << k.value;
        } else {
            EXPECT_EQ(r3, 0u) << k.value;
            r.wait_served(1);
        }
        EXPECT_EQ(r.requests().size(), k.offline ? 0u : 1u) << k.value;
        EXPECT_EQ(call_r3("cellHttpDestroyTransaction", {t}), 0u);
    }
}

TEST_F(CellHttp, AReceiveGivesUpAfterItsTimeLimit)
{
    http_responder_options o;
    o.silent = true;
    HttpResponder r(o);
    const uint32_t c = client();
    // The limit is set on the client before the transaction exists, and the transaction's receive
    // has to obey it.
    ASSERT_EQ(call_r3("cellHttpClientSetRecvTimeout", {c, 200000}), 0u);
    // 2^32 is the first value that no longer fits in 32 bits. Cutting it down would give 0, so it
    // is refused instead.
    EXPECT_EQ(call_r3("cellHttpClientSetRecvTimeout", {c, 0x100000000ull}), code(0x80710027));
    const uint32_t t = transaction(c, "GET", "/", r.port());
    ASSERT_EQ(send(t), 0u);
    EXPECT_EQ(recv(t, 10), code(0x80710109));
}

TEST_F(CellHttp, AConnectToAClosedPortFails)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one, and getsockname() reads
    // it back. A fixed number could belong to a service that is really listening.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);   // nobody listens there now
    const uint32_t c = client();
    ASSERT_EQ(call_r3("cellHttpClientSetConnTimeout", {c, 2000000}), 0u);
    const uint32_t t = transaction(c, "GET", "/", ntohs(a.sin_port));
    poke_be32(k_sent, 0xDEAD);
    // The refused connection shows up in the send, as creating the transaction does not connect.
    // The log is captured to check that it names the address and port tried.
    uint64_t r3 = 0;
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { r3 = send(t); }).out;
    EXPECT_EQ(r3, code(0x80710107));
    EXPECT_EQ(peek_be32(k_sent), 0u);
    EXPECT_NE(out.find("[cellHttp]   connect() failed to 127.0.0.1:" + std::to_string(ntohs(a.sin_port))),
              std::string::npos)
        << out;
}

TEST_F(CellHttp, AnAbortWakesAReceiveBlockedOnAnotherThread)
{
    for (const bool destroy : {false, true}) {
        http_responder_options o;
        o.silent = true;
        HttpResponder r(o);
        // client() may initialise again on the second round because cellHttpEnd closes the first.
        const uint32_t t = transaction(client(), "GET", "/", r.port());
        ASSERT_EQ(send(t), 0u);
        r.wait_served(0);
        uint64_t r3 = 0;
        std::thread receiver([&] { r3 = cellHttpRecvResponse(t, k_buf, 100, k_got, 0, 0, 0, 0); });
        // Whether the receive is already blocked or not, it ends as aborted.
        if (destroy)
            EXPECT_EQ(call_r3("cellHttpDestroyTransaction", {t}), 0u);
        else
            EXPECT_EQ(call_r3("cellHttpAbortTransaction", {t}), 0u);
        receiver.join();
        // Two codes are right because the threads race. A receive that was already under way ends
        // with 0x8071010c, while one that starts after the destroy finds its id gone and answers
        // 0x80710104. r3 is read after the join, so the receiver has finished writing it.
        EXPECT_TRUE(r3 == code(0x8071010c) || r3 == code(0x80710104)) << std::hex << r3;
        if (!destroy) {
            // An aborted transaction keeps its id but refuses further sends, and it still has to
            // be destroyed.
            EXPECT_EQ(send(t), code(0x8071010c));
            EXPECT_EQ(call_r3("cellHttpDestroyTransaction", {t}), 0u);
        }
        EXPECT_EQ(call_r3("cellHttpEnd", {}), 0u);
    }
}

TEST_F(CellHttp, IdsAndFamiliesAnswerTheirOwnCodes)
{
    // The imports fall into two families of codes. One answers 0x80710101 before initialisation
    // and 0x80710104 for a bad id; the other answers 0x80710002, then 0x80710010 for a client or
    // 0x80710011 for a transaction. The family does not follow from the object: destroying a
    // client belongs to the first, setting its timeout to the second.
    const struct {
        const char* import;
        std::vector<uint64_t> args;
        uint64_t before_init;
        uint64_t bad_id;
    } cases[] = {
        {"cellHttpDestroyClient", {8}, code(0x80710101), code(0x80710104)},
        {"cellHttpClientSetConnTimeout", {8, 1}, code(0x80710002), code(0x80710010)},
        {"cellHttpClientSetUserAgent", {8, k_texts}, code(0x80710002), code(0x80710010)},
        {"cellHttpDestroyTransaction", {32}, code(0x80710101), code(0x80710104)},
        {"cellHttpSendRequest", {32, 0, 0, 0}, code(0x80710101), code(0x80710104)},
        {"cellHttpRecvResponse", {32, 0, 0, 0}, code(0x80710101), code(0x80710104)},
        {"cellHttpRequestSetContentLength", {32, 1}, code(0x80710002), code(0x80710011)},
        {"cellHttpTransactionAbortConnection", {32}, code(0x80710002), code(0x80710011)},
        {"cellHttpSetRecvTimeOut", {32, 1}, code(0x80710101), code(0x80710104)},
    };
    // Arguments a row leaves out are passed as 0, so the rows need to list just what matters to
    // the id check.
    auto run = [&](const char* import, const std::vector<uint64_t>& a) {
        return call_r3(import, {a.size() > 0 ? a[0] : 0, a.size() > 1 ? a[1] : 0, a.size() > 2 ? a[2] : 0,
                                a.size() > 3 ? a[3] : 0});
    };
    // Has to run before client() below, which initialises the library and so ends the state this
    // loop tests.
    for (const auto& k : cases)
        EXPECT_EQ(run(k.import, k.args), k.before_init) << k.import;
    EXPECT_EQ(client(), 0u);   // client id 0 is valid
    for (const auto& k : cases)
        EXPECT_EQ(run(k.import, k.args), k.bad_id) << k.import;
    EXPECT_EQ(call_r3("cellHttpInit", {0, 0}), code(0x80710102));
    // A User-Agent of 256 characters, or with a line break, is refused.
    EXPECT_EQ(call_r3("cellHttpClientSetUserAgent", {0, text(std::string(256, 'u'))}), code(0x80710027));
    EXPECT_EQ(call_r3("cellHttpClientSetUserAgent", {0, text("a\nb")}), code(0x80710027));
    EXPECT_EQ(call_r3("cellHttpClientSetUserAgent", {0, text(std::string(255, 'u'))}), 0u);
    EXPECT_EQ(call_r3("cellHttpClientSetSslCallback", {0, 0x1234, 0}), code(0x80710a08));
    // The cookie pool: a pool past 4 GiB is refused.
    EXPECT_EQ(call_r3("cellHttpInitCookie", {0xFFFFF000u, 0x2000}), code(0x80710004));
    EXPECT_EQ(call_r3("cellHttpEndCookie", {}), code(0x80710002));
    EXPECT_EQ(call_r3("cellHttpInitCookie", {0x00C00000, 0x1000}), 0u);
    EXPECT_EQ(call_r3("cellHttpInitCookie", {0x00C00000, 0x1000}), code(0x80710001));
    EXPECT_EQ(call_r3("cellHttpEndCookie", {}), 0u);
}

TEST_F(CellHttp, AFileFromPythonsServerArrivesBitForBit)
{
    TempDir dir;
    std::string data(300000, '\0');
    // A fixed seed gives the same bytes on each run. Random data contains NULs and line breaks, so
    // any handling of the body as text would show.
    std::mt19937 rng(60);
    for (char& ch : data)
        ch = static_cast<char>(rng());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server starts.
    std::ofstream(dir.path() + "/blob.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // Port 0 lets the server choose, and -u keeps Python from buffering the line that announces
    // the choice. Without it read_until() could wait for a line still held back.
    BackgroundProcess py({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                          dir.path()});
    ASSERT_TRUE(py.started());
    std::string line;
    ASSERT_TRUE(py.read_until("Serving HTTP on", &line));
    const size_t at = line.find(" port ");
    ASSERT_NE(at, std::string::npos) << line;
    // Skips the 6 characters of " port " and relies on stoi stopping at the first character that
    // is not a digit.
    const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(at + 6)));
    const uint32_t t = transaction(client(), "GET", "/blob.bin", port);
    ASSERT_EQ(send(t), 0u);
    std::string body;
    // The loop ends on a count of 0 and not on a number of calls, so it does not matter how the
    // 300000 bytes are divided among the receives.
    for (;;) {
        ASSERT_EQ(recv(t, 65536), 0u);
        if (peek_be32(k_got) == 0)
            break;
        body += got();
    }
    EXPECT_EQ(call_r3("cellHttpResponseGetStatusCode", {t, k_word}), 0u);
    EXPECT_EQ(peek_be32(k_word), 200u);
    EXPECT_EQ(body.size(), data.size());
    EXPECT_TRUE(body == data);
}

// A test CA and a server certificate for 127.0.0.1 signed by it, in `d`.
void make_test_certificates(const std::string& d)
{
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    // The order matters: the CA's key and certificate come first, then the server's key and
    // request, and the last step signs that request with the CA. The option -nodes leaves the keys
    // without a passphrase, so no step stops to ask for one.
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/bin/env", "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Tovarin test CA"},
        {"/usr/bin/env", "openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", d + "/srv.key", "-out", d + "/srv.csr", "-subj", "/CN=127.0.0.1"},
        {"/usr/bin/env", "openssl", "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey",
         d + "/ca.key", "-CAcreateserial", "-out", d + "/srv.pem", "-days", "2", "-extfile", d + "/ext.cnf"},
    };
    for (const auto& s : steps) {
        const subprocess_result r = run_subprocess(s);
        // A failed ASSERT leaves this function but not the test that called it. The message starts
        // with s[2], the openssl subcommand.
        ASSERT_EQ(r.exit_code, 0) << s[2] << ": " << r.err;
    }
}

TEST_F(CellHttp, HttpsSpeaksTlsAndVerifiesTheServer)
{
    TempDir dir;
    const std::string d = dir.path();
    make_test_certificates(d);
    http_responder_options o;
    o.pieces = {{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret", 0}};
    o.cert_file = d + "/srv.pem";
    o.key_file = d + "/srv.key";
    HttpResponder r(o);
    const uint32_t c = client();
    // Against the system's store the test CA is unknown: no connection.
    uint32_t t = transaction(c, "GET", "/s", r.port(), "https");
    // A certificate that does not verify is reported like a failed connection, and it is the send
    // that reports it, before any response can be read.
    EXPECT_EQ(send(t), code(0x80710107));
    EXPECT_EQ(call_r3("cellHttpDestroyTransaction", {t}), 0u);
    // Takes effect for a client that already exists, so the same c succeeds on the second try.
    cell_http_set_ca_file_for_tests((d + "/ca.pem").c_str());
    t = transaction(c, "GET", "/s", r.port(), "https");
    ASSERT_EQ(send(t), 0u);
    ASSERT_EQ(recv(t, 100), 0u);
    EXPECT_EQ(got(), "secret");
    // The refused handshake counts as a served connection as well, so two are awaited, and back()
    // picks the request of the one that succeeded.
    r.wait_served(2);
    EXPECT_EQ(r.requests().back(), "GET /s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(CellHttp, ATlsPeerThatGoesAwayFailsTheSendWithoutASignal)
{
    TempDir dir;
    const std::string d = dir.path();
    make_test_certificates(d);
    http_responder_options o;
    o.close_at_once = true;
    o.body_bytes = 0;   // it reads the head alone and leaves
    o.cert_file = d + "/srv.pem";
    o.key_file = d + "/srv.key";
    HttpResponder r(o);
    cell_http_set_ca_file_for_tests((d + "/ca.pem").c_str());
    const uint32_t t = transaction(client(), "POST", "/up", r.port(), "https");
    // 8 MiB: far more than the sockets' buffers hold once the peer has gone.
    constexpr uint32_t k_body = 0x01000000, k_size = 8 << 20;
    std::memset(vm_base + k_body, 'x', k_size);
    // Writing to a connection the peer has closed raises SIGPIPE by default, which would end the
    // whole test program. Getting an error code back shows that the send turned this into an
    // ordinary failure.
    EXPECT_EQ(call_r3("cellHttpSendRequest", {t, k_body, k_size, k_sent}), code(0x80710108));
    // A failed send reports 0, whatever part of the body had already gone out.
    EXPECT_EQ(peek_be32(k_sent), 0u);
}

} // namespace
