// cellSsl's certificate answers and random numbers.
#include "runtime/net/cell_ssl.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_random.h"
#include "runtime/host/host_state.h"
#include "runtime/net/cell_ssl_init.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstring>

// Answers certificate questions without reading any certificate, and fills guest buffers with
// random bytes. Five of the queries go through refuse_query, which picks an error from the
// initialised flag, the certificate argument and whether outputs were given. The other entries do
// not test the flag: they check their guest addresses and write a fixed value, or random bytes in
// the case of cellSslGetRandomNumber. A guest address that is needed but is 0 or cannot be written
// answers CELL_SSL_ERROR_INVALID_POINTER.
HOST_STATE_NONE(cell_ssl, "no state beyond the initialised flag of cell_ssl_init");

namespace {

constexpr host_log_channel k_log{"cellSsl", host_log_stream::out};

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// The five queries that need a certificate nobody can hold.
uint64_t refuse_query(uint32_t cert, bool output_given)
{
    if (!cell_ssl_initialized())
        return answer(CELL_SSL_ERROR_NOT_INITIALIZED);
    // The order decides the code: the flag first, then the certificate. Certificate 0 is invalid
    // with or without outputs; certificate 5 is invalid when outputs are given and answers
    // CELL_SSL_ERROR_NO_DATA when they are not.
    if (cert == 0 || output_given)
        return answer(CELL_SSL_ERROR_INVALID_CERT);
    return answer(CELL_SSL_ERROR_NO_DATA);
}

} // namespace

uint64_t cellSslCertificateLoader(uint64_t r3, uint64_t, uint64_t, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    host_log(k_log, "CertificateLoader(flags=0x%llX)\n", static_cast<unsigned long long>(r3));
    const uint32_t required = hle_u32(r6);
    // A required address of 0 means the caller does not want the size, so nothing is written and
    // the call still succeeds.
    if (required != 0 && !vm_rt_checked32(required, 0))
        return answer(CELL_SSL_ERROR_INVALID_POINTER);
    return 0;
}

uint64_t cellSslCertGetSerialNumber(uint64_t, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    host_log(k_log, "CertGetSerialNumber()\n");
    const uint32_t serial = hle_u32(r4), length = hle_u32(r5);
    // The length is read before it is written, so its four bytes must lie in guest space before
    // the load below.
    if (serial == 0 || length == 0 || !vm_span(length, 4))
        return answer(CELL_SSL_ERROR_INVALID_POINTER);
    if (vm_checked_load32(length) < 4)
        return 0;
    static const uint8_t k_serial[4] = {0x01, 0x00, 0x00, 0x01};
    if (!vm_rt_checked_store_bytes(serial, k_serial, 4))
        return answer(CELL_SSL_ERROR_INVALID_POINTER);
    // The result needs no test, because the length's four bytes already passed vm_span above.
    vm_rt_checked32(length, 4);
    return 0;
}

uint64_t cellSslCertGetPublicKey(uint64_t, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "CertGetPublicKey()\n");
    const uint32_t length = hle_u32(r5);
    if (length != 0 && !vm_rt_checked32(length, 0))
        return answer(CELL_SSL_ERROR_INVALID_POINTER);
    return 0;
}

uint64_t cellSslCertGetNotBefore(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t out = hle_u32(r4);
    // The address is tested first, so a time is never stored at guest address 0.
    return out != 0 && vm_rt_checked64(out, 0) ? 0 : answer(CELL_SSL_ERROR_INVALID_POINTER);
}

uint64_t cellSslCertGetNotAfter(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t out = hle_u32(r4);
    // All bits set is the largest unsigned 64-bit time; with the 0 from cellSslCertGetNotBefore
    // the two answers span the whole range.
    return out != 0 && vm_rt_checked64(out, ~0ull) ? 0 : answer(CELL_SSL_ERROR_INVALID_POINTER);
}

uint64_t cellSslGetRandomNumber(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t)
{
    const uint32_t buf = hle_u32(r3), size = hle_u32(r4);
    if (buf == 0 || size == 0 || !vm_span(buf, size))
        return answer(CELL_SSL_ERROR_INVALID_POINTER);
    // The block writer's callback returns nothing, so its outcome comes out through this captured
    // flag, which counts as failure until the generator reports success.
    bool ok = false;
    vm_block_write(buf, size, [&](uint8_t* dst) {
        ok = host_random_bytes(dst, size);
        // The whole buffer is cleared, which also wipes bytes a failing generator may already have
        // filled in.
        if (!ok)
            std::memset(dst, 0, size);
    });
    return ok ? 0 : answer(CELL_SSL_ERROR_NO_DATA);
}

uint64_t cellSslCertGetRsaPublicKeyModulus(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                           uint64_t, uint64_t)
{
    // Outputs count as given only when both addresses are nonzero; with one of them 0, a nonzero
    // certificate gets CELL_SSL_ERROR_NO_DATA.
    return refuse_query(hle_u32(r3), hle_u32(r4) != 0 && hle_u32(r5) != 0);
}

uint64_t cellSslCertGetRsaPublicKeyExponent(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                            uint64_t, uint64_t)
{
    return refuse_query(hle_u32(r3), hle_u32(r4) != 0 && hle_u32(r5) != 0);
}

uint64_t cellSslCertGetMd5Fingerprint(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                      uint64_t, uint64_t)
{
    return refuse_query(hle_u32(r3), hle_u32(r4) != 0 && hle_u32(r5) != 0);
}

uint64_t cellSslCertGetSubjectName(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    // The name queries look at a single output address, since they have no length argument to
    // test.
    return refuse_query(hle_u32(r3), hle_u32(r4) != 0);
}

uint64_t cellSslCertGetIssuerName(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    return refuse_query(hle_u32(r3), hle_u32(r4) != 0);
}
