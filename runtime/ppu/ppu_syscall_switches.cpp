// The system-call front end's switches, read once; the console write reads
// them too.
#include "runtime/ppu/ppu_syscall_internal.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_observe.h"

#include <mutex>

namespace {

struct sc_env {
    host_switch no_dedupe{"TTY_NO_DEDUPE", host_switch_kind::flag, host_floor::ppu, "off",
                "writes every console line instead of folding repeats"};
    host_switch tty_bt{"TTY_BT", host_switch_kind::text, host_floor::ppu, "",
                "console lines holding this text print the host call chain"};
    host_switch tty_watch{"VESK_TTYWATCH", host_switch_kind::flag, host_floor::ppu, "off",
                "console lines naming a failure print a host back-trace"};
};
HOST_SWITCHES(sc_env) s_switches;

} // namespace

ppu_sc_switches g_ppu_sc_switches;

__attribute__((noinline)) void ppu_sc_switches_decide()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    ppu_sc_switches& sw = g_ppu_sc_switches;
    if (sw.decided.load(std::memory_order_relaxed))
        return;
    // Runs before decided is published, so a thread that sees the flag set also finds the
    // observers attached. It must not call ppu_sc_switches_read itself: decided is still 0 and the
    // mutex held here is not recursive.
    ppu_observe_attach();
    sw.no_dedupe = s_switches.no_dedupe.on();
    sw.tty_bt = s_switches.tty_bt.nonempty() ? s_switches.tty_bt.text() : nullptr;
    sw.tty_watch = s_switches.tty_watch.on();
    // Stored last: the release pairs with the acquire in ppu_sc_switches_read and makes the three
    // plain fields above visible.
    sw.decided.store(1, std::memory_order_release);
}

namespace {

void sc_switches_forget()
{
    // Clearing the flag is enough, since the next read attaches the observers again and overwrites
    // the other fields.
    g_ppu_sc_switches.decided.store(0);
}

} // namespace

HOST_STATE_UNIT(ppu_sc_switches, host_floor::ppu, sc_switches_forget);
