#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_console.h"
#include "runtime/host/host_env.h"

#include <atomic>

namespace {
std::atomic<int> s_verbose{-1};   // -1 undecided
} // namespace

bool ps3_log_verbose()
{
    int on = s_verbose.load(std::memory_order_relaxed);
    if (on < 0) [[unlikely]] {
        if (ps3_env_is_set("PS3_VERBOSE")) {
            const char c = ps3_env_first_char("PS3_VERBOSE");
            on = (c != '\0' && c != '0') ? 1 : 0;
        } else {
            on = host_stderr_is_terminal() ? 0 : 1;
        }
        s_verbose.store(on, std::memory_order_relaxed);
    }
    return on != 0;
}

void ps3_log_verbose_reset_for_tests()
{
    s_verbose.store(-1, std::memory_order_relaxed);
}

HOST_STATE_UNIT(ps3_log_verbose, host_floor::ppu, ps3_log_verbose_reset_for_tests);
