// cellSsl's initialised flag. There is no TLS behind it: the pool the title
// hands over is never used.
#include "runtime/net/cell_ssl_init.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"

#include <atomic>

namespace {

// One atomic flag is the whole state: cellSslInit sets it, cellSslEnd clears it, and
// cell_ssl_initialized lets other code test it. The calls do not nest, so a single End undoes Init
// however often Init was repeated. ssl_init_reset also returns the flag to false.
constexpr host_log_channel k_log_ssl{"cellSsl", host_log_stream::out};

std::atomic<bool> s_ssl_initialized{false};

void ssl_init_reset()
{
    s_ssl_initialized.store(false, std::memory_order_relaxed);
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

} // namespace

HOST_STATE_UNIT(cell_ssl_init, host_floor::firmware, ssl_init_reset);

bool cell_ssl_initialized()
{
    return s_ssl_initialized.load(std::memory_order_acquire);
}

uint64_t cellSslInit(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_ssl, "Init(poolSize=%u)\n", hle_u32(r4));
    // Setting the flag and learning its old value is one step, so two threads racing into Init
    // cannot both get 0.
    return s_ssl_initialized.exchange(true, std::memory_order_acq_rel) ? answer(CELL_SSL_ERROR_ALREADY_INITIALIZED)
                                                                       : 0;
}

uint64_t cellSslEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_ssl, "End()\n");
    return s_ssl_initialized.exchange(false, std::memory_order_acq_rel) ? 0
                                                                        : answer(CELL_SSL_ERROR_NOT_INITIALIZED);
}
