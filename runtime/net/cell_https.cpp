// cellHttps refusals.
#include "runtime/net/cell_https.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"

#include <atomic>

namespace {

// One atomic flag is the only state here: cellHttpsInit sets it, cellHttpsEnd clears it and
// https_reset puts it back to false. The certificate calls do not read the flag, so they answer
// k_bad_handle before and after Init alike, whatever handle they are given. Success is a plain 0,
// and every error code goes back through answer().
constexpr host_log_channel k_log{"cellHttps", host_log_stream::out};
constexpr uint32_t k_not_initialized = 0x80711101;
constexpr uint32_t k_already_initialized = 0x80711102;
constexpr uint32_t k_bad_handle = 0x80711103;

std::atomic<bool> s_https_initialized{false};

void https_reset()
{
    s_https_initialized.store(false);
}

uint64_t answer(uint32_t code)
{
    // The codes here have their top bit set, so the cast makes them negative before hle_sext
    // widens them for the 64-bit return value.
    return hle_sext(static_cast<int32_t>(code));
}

} // namespace

HOST_STATE_UNIT(cell_https, host_floor::firmware, https_reset);

uint64_t cellHttpsInit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "Init(caCertNum=%u)\n", hle_u32(r3));
    // The exchange sets the flag and fetches its old value in one step, so of two threads calling
    // at once only one gets 0.
    return s_https_initialized.exchange(true) ? answer(k_already_initialized) : 0;
}

uint64_t cellHttpsEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "End()\n");
    // The flag is false afterwards on either answer; a second End in a row gets k_not_initialized.
    return s_https_initialized.exchange(false) ? 0 : answer(k_not_initialized);
}

uint64_t cellHttpsSetCACert(uint64_t r3, uint64_t, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "SetCACert(handle=%u, size=%u, type=%u)\n", hle_u32(r3), hle_u32(r5), hle_u32(r6));
    return answer(k_bad_handle);
}

uint64_t cellHttpsSetClientCert(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "SetClientCert(handle=%u)\n", hle_u32(r3));
    return answer(k_bad_handle);
}

uint64_t cellHttpsClearCerts(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "ClearCerts(handle=%u)\n", hle_u32(r3));
    return answer(k_bad_handle);
}

uint64_t cellHttpsSetVerifyLevel(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    host_log(k_log, "SetVerifyLevel(handle=%u, peer=%u, host=%u)\n", hle_u32(r3), hle_u32(r4), hle_u32(r5));
    return answer(k_bad_handle);
}

uint64_t cellHttpsGetCertInfo(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "GetCertInfo(handle=%u)\n", hle_u32(r3));
    return answer(k_bad_handle);
}
