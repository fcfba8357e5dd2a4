// Stand-ins for the parts of the graphics runtime not built yet: segments and
// kicks are only counted for the tests.
#include "runtime/gcm/gcm_fifo_diag.h"
#include "runtime/gcm/gcm_pending_probe.h"

#include <atomic>


gcm_pending_calls g_gcm_pending{};

namespace {
void note(std::atomic<uint32_t>& count, std::atomic<uint32_t>& last, uint32_t value)
{
    last.store(value, std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void gcm_fifo_dump_around(uint32_t get, const char*)
{
    note(g_gcm_pending.dumps, g_gcm_pending.last_dump_get, get);
}

bool gcm_fifo_word_diag()
{
    return false;
}

void gcm_fifo_diag_drain_start(uint32_t)
{
}

void gcm_flip_watchdog_arm()
{
}

