// cellSsl's certificate answers and random numbers, and cellHttps's refusals.
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns a 32-bit status into the value expected in r3. The cast through int32_t sign-extends it,
// so 0x80720103 becomes 0xFFFFFFFF80720103; widening the bare constant would leave the upper half
// zero and the comparison would fail.
uint64_t code(uint32_t c)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c)));
}

// Guest addresses, used as call arguments and as offsets from vm_base. They lie 0x1000 apart, so
// the few bytes written at k_buf stay clear of the length word.
constexpr uint32_t k_buf = 0x00A00000;
constexpr uint32_t k_len = 0x00A01000;

class CellSsl : public FirmwareImportsTest {};

TEST_F(CellSsl, TheSerialNumberIsWrittenOnlyWhenItFits)
{
    // The serial number takes four bytes. A length of 3 is too small and stays 3 with the buffer
    // untouched, though the call still returns 0; a length of 8 is lowered to the 4 bytes really
    // written.
    const struct {
        uint32_t length;
        uint32_t length_after;
        bool written;
    } cases[] = {{3, 3, false}, {4, 4, true}, {8, 4, true}};
    for (const auto& k : cases) {
        // The pattern covers eight bytes: the first four show whether the number was stored, the
        // fifth that nothing ran past it.
        std::memset(vm_base + k_buf, 0xEE, 8);
        poke_be32(k_len, k.length);
        EXPECT_EQ(call_r3("cellSslCertGetSerialNumber", {0x1234, k_buf, k_len}), 0u) << k.length;
        EXPECT_EQ(peek_be32(k_len), k.length_after) << k.length;
        EXPECT_EQ(peek_be32(k_buf), k.written ? 0x01000001u : 0xEEEEEEEEu) << k.length;
        EXPECT_EQ(vm_base[k_buf + 4], 0xEE);
    }
    EXPECT_EQ(call_r3("cellSslCertGetSerialNumber", {0x1234, 0, k_len}), code(0x80720103));
    EXPECT_EQ(call_r3("cellSslCertGetSerialNumber", {0x1234, k_buf, 0}), code(0x80720103));
}

TEST_F(CellSsl, TheFixedAnswersOfTheCertificateQueries)
{
    // 99 is a marker: reading 0 afterwards proves that the call stored the length.
    poke_be32(k_len, 99);
    EXPECT_EQ(call_r3("cellSslCertificateLoader", {0x1234567890ull, k_buf, 100, k_len}), 0u);
    EXPECT_EQ(peek_be32(k_len), 0u);
    poke_be32(k_len, 99);
    EXPECT_EQ(call_r3("cellSslCertGetPublicKey", {1, k_buf, k_len}), 0u);
    EXPECT_EQ(peek_be32(k_len), 0u);
    poke_be64(k_buf, 5);
    EXPECT_EQ(call_r3("cellSslCertGetNotBefore", {1, k_buf}), 0u);
    EXPECT_EQ(peek_be64(k_buf), 0u);
    EXPECT_EQ(call_r3("cellSslCertGetNotAfter", {1, k_buf}), 0u);
    // The buffer still holds the 0 of the previous query, so all ones can only come from this
    // call.
    EXPECT_EQ(peek_be64(k_buf), ~0ull);
    EXPECT_EQ(call_r3("cellSslCertGetNotBefore", {1, 0}), code(0x80720103));
    // Eight bytes from 0xFFFFFFFC would end four bytes past 4 GiB, so the address is refused like
    // a null one.
    EXPECT_EQ(call_r3("cellSslCertGetNotAfter", {1, 0xFFFFFFFCu}), code(0x80720103));
}

TEST_F(CellSsl, QueriesThatNeedACertificateRefuseByTheirArguments)
{
    const char* two_outputs[] = {"cellSslCertGetRsaPublicKeyModulus", "cellSslCertGetRsaPublicKeyExponent",
                                 "cellSslCertGetMd5Fingerprint"};
    const char* one_output[] = {"cellSslCertGetSubjectName", "cellSslCertGetIssuerName"};
    // Before cellSslInit even good arguments get 0x80740001, so these two loops have to stay ahead
    // of the init call.
    for (const char* f : two_outputs)
        EXPECT_EQ(call_r3(f, {1, k_buf, k_len}), code(0x80740001)) << f;
    for (const char* f : one_output)
        EXPECT_EQ(call_r3(f, {1, k_buf}), code(0x80740001)) << f;
    ASSERT_EQ(call_r3("cellSslInit", {0, 0}), 0u);
    // A zero certificate is answered before the outputs are looked at: row two has null outputs
    // and still gets 0x80740005. In the last row only the second output is null, which the
    // one-output queries never receive, so the two groups differ.
    const struct {
        uint64_t cert, out1, out2;
        uint64_t two, one;
    } cases[] = {
        {1, k_buf, k_len, code(0x80740005), code(0x80740005)},
        {0, 0, 0, code(0x80740005), code(0x80740005)},
        {1, 0, 0, code(0x80740004), code(0x80740004)},
        {1, k_buf, 0, code(0x80740004), code(0x80740005)},
    };
    for (const auto& k : cases) {
        for (const char* f : two_outputs)
            EXPECT_EQ(call_r3(f, {k.cert, k.out1, k.out2}), k.two) << f << " " << k.cert << " " << k.out1;
        for (const char* f : one_output)
            EXPECT_EQ(call_r3(f, {k.cert, k.out1}), k.one) << f << " " << k.cert << " " << k.out1;
    }
}

TEST_F(CellSsl, RandomFillsDifferAndStayInsideTheSpace)
{
    EXPECT_EQ(call_r3("cellSslGetRandomNumber", {k_buf, 16}), 0u);
    EXPECT_EQ(call_r3("cellSslGetRandomNumber", {k_buf + 16, 16}), 0u);
    EXPECT_NE(std::memcmp(vm_base + k_buf, vm_base + k_buf + 16, 16), 0);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(vm_base + k_buf), 16), std::string(16, '\0'));
    // A fill that would end past 4 GiB writes nothing.
    std::memset(vm_base + 0xFFFFFF00u, 0xEE, 0x100);
    // 0xFFFFFF00 + 0x200 ends 0x100 bytes past 4 GiB. The first and last bytes keep the pattern,
    // so the fill is refused whole and not cut short at the end.
    EXPECT_EQ(call_r3("cellSslGetRandomNumber", {0xFFFFFF00u, 0x200}), code(0x80720103));
    EXPECT_EQ(vm_base[0xFFFFFF00u], 0xEE);
    EXPECT_EQ(vm_base[0xFFFFFFFFu], 0xEE);
    EXPECT_EQ(call_r3("cellSslGetRandomNumber", {0, 16}), code(0x80720103));
    EXPECT_EQ(call_r3("cellSslGetRandomNumber", {k_buf, 0}), code(0x80720103));
}

TEST_F(CellSsl, HttpsRefusesEveryCertificateCall)
{
    // The rows are one script whose state carries over: End fails before Init, a second Init
    // fails, and the last End succeeds only because Init came earlier. Moving a row changes the
    // expected answers.
    const struct {
        const char* import;
        std::vector<uint64_t> args;
        uint64_t r3;
        const char* line;
    } steps[] = {
        {"cellHttpsEnd", {}, code(0x80711101), "[cellHttps] End()\n"},
        {"cellHttpsInit", {3}, 0, "[cellHttps] Init(caCertNum=3)\n"},
        {"cellHttpsInit", {3}, code(0x80711102), "[cellHttps] Init(caCertNum=3)\n"},
        {"cellHttpsSetCACert", {1, k_buf, 100, 2}, code(0x80711103), "[cellHttps] SetCACert(handle=1, size=100, type=2)\n"},
        {"cellHttpsSetClientCert", {1}, code(0x80711103), "[cellHttps] SetClientCert(handle=1)\n"},
        {"cellHttpsClearCerts", {2}, code(0x80711103), "[cellHttps] ClearCerts(handle=2)\n"},
        {"cellHttpsSetVerifyLevel", {1, 2, 3}, code(0x80711103), "[cellHttps] SetVerifyLevel(handle=1, peer=2, host=3)\n"},
        {"cellHttpsGetCertInfo", {4, k_buf}, code(0x80711103), "[cellHttps] GetCertInfo(handle=4)\n"},
        {"cellHttpsEnd", {}, 0, "[cellHttps] End()\n"},
    };
    for (const auto& s : steps) {
        // No row expects 1, so a call that never ran cannot pass for one that returned 0.
        uint64_t r3 = 1;
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                                    // The braced list has a fixed length, so absent arguments are
                                    // passed as 0. A row with more than four would lose the rest.
                                    r3 = call_r3(s.import, {s.args.size() > 0 ? s.args[0] : 0,
                                                            s.args.size() > 1 ? s.args[1] : 0,
                                                            s.args.size() > 2 ? s.args[2] : 0,
                                                            s.args.size() > 3 ? s.args[3] : 0});
                                }).out;
        EXPECT_EQ(r3, s.r3) << s.import;
        EXPECT_EQ(out, s.line) << s.import;
    }
}

} // namespace
