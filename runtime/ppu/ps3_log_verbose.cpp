/*
 * Decides on first use whether verbose logging is on and keeps the answer in an atomic, so later
 * calls skip the switch and the terminal query until a reset.
 */
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_console.h"

#include <atomic>

namespace {

struct verbose_env {
    host_switch verbose{"PS3_VERBOSE", host_switch_kind::flag, host_floor::ppu, "",
                "verbose logging: on unless empty or 0; unset, on when standard error is no console"};
};
HOST_SWITCHES(verbose_env) s_switches;

} // namespace

namespace {
std::atomic<int> s_verbose{-1};   // -1 undecided
} // namespace

const host_switch& ppu_switch_ps3_verbose()
{
    return s_switches.verbose;
}

bool ps3_log_verbose()
{
    int on = s_verbose.load(std::memory_order_relaxed);
    if (on < 0) [[unlikely]] {
        if (s_switches.verbose.on()) {
            const char c = s_switches.verbose.first_char();
            // Only the first character counts: "0" and "01" give 0, "1" and "yes" give 1.
            on = (c != '\0' && c != '0') ? 1 : 0;
        } else {
            on = host_stderr_is_terminal() ? 0 : 1;
        }
        // Threads racing through the first call may each decide and store; no other data depends
        // on this value, so relaxed order is enough.
        s_verbose.store(on, std::memory_order_relaxed);
    }
    return on != 0;
}

void ps3_log_verbose_reset_for_tests()
{
    s_verbose.store(-1, std::memory_order_relaxed);
}

HOST_STATE_UNIT(ps3_log_verbose, host_floor::ppu, ps3_log_verbose_reset_for_tests);
