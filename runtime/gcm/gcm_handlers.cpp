// The graphics handlers and their pump. Ticks and the walker set bits; the pump
// takes them with atomic exchanges and runs the handlers one after another on
// whichever guest thread runs it (or on the handler thread), vblank, flip, user.
#include "runtime/gcm/gcm_handlers.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_once_event.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_user_command.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

// The switch values are read once through switches() and cached as bits in s_h.switches, so a
// later change takes effect only after a reset clears that word.
struct handler_switches {
    host_switch handler_thread{"GCM_HANDLER_THREAD", host_switch_kind::flag, host_floor::firmware, "off",
                "runs the handler pump on a host thread of its own every millisecond (any value but 0)"};
    host_switch handlerfix{"ZARN_HANDLERFIX", host_switch_kind::flag, host_floor::firmware, "off",
                "restores a handler descriptor's code word that the title zeroed"};
    host_switch pump_dbg{"GCM_PUMP_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                "counts the handler pumps and prints them every 20000 pumps"};
};
HOST_SWITCHES(handler_switches) s_switch;

} // namespace

namespace {

// Sits just above the 32 command bits, so a posted command 0 is stored as 0x100000000 and stays
// distinct from the 0 that means none.
constexpr uint64_t USER_PENDING = 1ull << 32;
// The handler thread runs guest code: the stack reservation of a guest thread
// (reserved, committed only as touched).
constexpr uint64_t GCM_HANDLER_THREAD_STACK = 256ull << 20;

// Set in each cached word, so a word with the other switches off is 1 and not the 0 that means not
// read yet.
constexpr uint32_t SW_DECIDED = 1u << 0;
constexpr uint32_t SW_HANDLER_THREAD = 1u << 1;   // GCM_HANDLER_THREAD
constexpr uint32_t SW_HANDLERFIX = 1u << 2;       // ZARN_HANDLERFIX
constexpr uint32_t SW_PUMP_DBG = 1u << 3;         // GCM_PUMP_DBG

// Shared by guest threads, host threads and the handler thread, hence the atomics. A handler slot
// holds the guest address of a descriptor, and 0 means no handler.
struct handler_state {
    std::atomic<uint32_t> vblank_opd, flip_opd, user_opd;
    std::atomic<uint32_t> vblank_code, flip_code;   // code words when installed
    std::atomic<uint32_t> second_v;
    std::atomic<uint64_t> graphics, queue;
    std::atomic<uint32_t> pending;        // pump bits
    std::atomic<uint64_t> user_pending;   // (1 << 32) | command, 0 = none
    gcm_once_event pump_ev;               // made on first demand
    // A try-lock with the values 0 and 1: whoever moves it from 0 to 1 runs the handlers, and
    // nobody waits for it.
    std::atomic<uint32_t> pumping;
    std::atomic<bool> thread_started;
    std::atomic<uint64_t> intr_tid;
    std::atomic<uint32_t> switches;
    host_log_first fix_lines{6};
    std::atomic<uint64_t> entries, runs;
    // GCM_PUMP_DBG counts, touched only by the pump holder
    uint32_t dbg_pumps, dbg_vblanks, dbg_flips;
};
handler_state s_h;

// Threads that arrive together before the word is decided may each build it. That is harmless,
// because the word is built locally and published with one store, so no reader sees half of it.
uint32_t switches()
{
    uint32_t sw = s_h.switches.load(std::memory_order_acquire);
    if (sw & SW_DECIDED) [[likely]]
        return sw;
    sw = SW_DECIDED;
    const char first = s_switch.handler_thread.first_char();
    if (first != '\0' && first != '0')
        sw |= SW_HANDLER_THREAD;
    if (s_switch.handlerfix.on())
        sw |= SW_HANDLERFIX;
    if (s_switch.pump_dbg.on())
        sw |= SW_PUMP_DBG;
    s_h.switches.store(sw, std::memory_order_release);
    return sw;
}

// Only peeks at the event and never makes it. Without an event the raised bits simply wait for the
// next thread that enters the pump.
void signal_pump()
{
    if (host_event* ev = gcm_once_event_peek(&s_h.pump_ev))
        host_event_set(ev);
}

// The code word is the first word of the descriptor; a null descriptor gives 0 without touching
// guest memory.
uint32_t code_word_of(uint32_t opd)
{
    return opd ? vm_checked_load32(opd) : 0;
}

// Titles that zero the code word of a handler's descriptor after installing it
// get it back before the call, when the work-around is switched on.
void restore_handler_opd(uint32_t opd, uint32_t code)
{
    // Acts only when a nonzero code word was saved and the descriptor now holds 0. The span test
    // must stay ahead of the load, which reads the descriptor's first word.
    if (!(switches() & SW_HANDLERFIX) || code == 0 || !vm_span(opd, 4) || vm_checked_load32(opd) != 0)
        return;
    vm_rt::vm_write32(opd, code);
    if (s_h.fix_lines.take())
        host_log_raw(host_log_stream::err, "[HANDLERFIX] restored clobbered OPD 0x%08X code=0x%08X\n", opd, code);
}

// A null descriptor or a missing guest caller drops the call silently, so callers may pass a
// slot's value unchecked.
void call_handler(uint32_t opd, uint64_t arg)
{
    if (opd && g_ps3_guest_caller)
        g_ps3_guest_caller(opd, arg, 0, 0, 0, 0, 0, 0, 0);
}

void intr_main(void*)
{
    // Must come before the first pump: in handler-thread mode the pump compares the caller's id
    // with this one and turns other threads away, this thread included until the id is stored.
    s_h.intr_tid.store(host_thread_current_id(), std::memory_order_release);
    for (;;) {
        ppu_gcm_pump();
        host_sleep_ms(1);
    }
}

// Shared by the setters. A null code pointer means that no code word is kept for this kind of
// handler.
int32_t install(std::atomic<uint32_t>& slot, std::atomic<uint32_t>* code, const char* name, uint32_t opd)
{
    host_log(gcm_log, "%s(opd=0x%08X)\n", name, opd);
    if (code) {
        // A zero code word is not recorded, so uninstalling with 0 leaves the last saved one in
        // place.
        const uint32_t c = code_word_of(opd);
        if (c)
            code->store(c, std::memory_order_relaxed);
    }
    // Stored after the code word and with release, so a pump that acquires this descriptor also
    // sees the code word saved for it.
    slot.store(opd, std::memory_order_release);
    return 0;
}

} // namespace

int32_t cellGcmSetVBlankHandler(uint32_t opd)
{
    return install(s_h.vblank_opd, &s_h.vblank_code, "SetVBlankHandler", opd);
}

int32_t cellGcmSetFlipHandler(uint32_t opd)
{
    return install(s_h.flip_opd, &s_h.flip_code, "SetFlipHandler", opd);
}

int32_t cellGcmSetUserHandler(uint32_t opd)
{
    return install(s_h.user_opd, nullptr, "SetUserHandler", opd);
}

int32_t cellGcmSetSecondVHandler(uint32_t opd)
{
    return install(s_h.second_v, nullptr, "SetSecondVHandler", opd);
}

int32_t cellGcmSetGraphicsHandler(uint64_t handler)
{
    host_log(gcm_log, "SetGraphicsHandler(%p)\n", reinterpret_cast<void*>(handler));
    s_h.graphics.store(handler, std::memory_order_relaxed);
    return 0;
}

int32_t cellGcmSetQueueHandler(uint64_t handler)
{
    host_log(gcm_log, "SetQueueHandler(%p)\n", reinterpret_cast<void*>(handler));
    s_h.queue.store(handler, std::memory_order_relaxed);
    return 0;
}

// Posts even when no user handler is installed; the pump then takes the command and call_handler
// drops it.
int32_t cellGcmQueueUserCommand(uint32_t command)
{
    gcm_user_command_post(command);
    return 0;
}

int32_t cellGcmSetUserCommand(uint32_t)
{
    return 0;
}

void gcm_user_command_post(uint32_t command)
{
    // There is one slot and no queue: if 5 and then 6 are posted before a pump runs, the handler
    // gets only 6.
    s_h.user_pending.exchange(USER_PENDING | command, std::memory_order_acq_rel);
    signal_pump();
}

void gcm_user_command_reset()
{
    s_h.user_pending.exchange(0, std::memory_order_acq_rel);
}

// The two deliveries are independent: raise governs only rsx_raise_user_cmd, while the post to the
// pump depends on an installed handler.
void gcm_user_command_from_stream(uint32_t data, bool raise)
{
    if (raise)
        rsx_raise_user_cmd(data);
    if (gcm_user_handler_installed())
        gcm_user_command_post(data);
}

bool gcm_user_handler_installed()
{
    return s_h.user_opd.load(std::memory_order_acquire) != 0;
}

void gcm_pump_raise(uint32_t bits)
{
    // The bits go in before the signal, so a thread woken by the event finds them. Repeated raises
    // of one bit merge, so two vblanks between pumps give one handler call.
    s_h.pending.fetch_or(bits, std::memory_order_acq_rel);
    signal_pump();
}

uint32_t gcm_pump_bits()
{
    return s_h.pending.load(std::memory_order_acquire);
}

void gcm_flip_handler_call_now()
{
    // With no handler or guest caller it returns before raising anything, so no stale request is
    // left for a handler installed later.
    const uint32_t opd = s_h.flip_opd.load(std::memory_order_acquire);
    if (!opd || !g_ps3_guest_caller)
        return;
    // Guest code runs only on guest threads (or the handler thread in its mode).
    if (!g_active_ctx || (switches() & SW_HANDLER_THREAD))
        gcm_pump_raise(GCM_PUMP_FLIP_REQUEST);
    else
        call_handler(opd, 0);
}

// Takes the pending work in one go and runs it in a fixed order. With bits 7 and a user command,
// the flip handler is called with 0, the vblank handler with the vblank count, the flip handler
// again with 1, and last the user handler with the command.
void ppu_gcm_pump()
{
    // Every firmware import and sleep call enters here: count without a locked
    // instruction (a count that concurrent callers may undercount is enough).
    s_h.entries.store(s_h.entries.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // The common case ends here after two loads, before the switches or the lock are touched.
    if (s_h.pending.load(std::memory_order_acquire) == 0 && s_h.user_pending.load(std::memory_order_acquire) == 0)
        [[likely]]
        return;
    const uint32_t sw = switches();
    // In handler-thread mode other threads never run handlers. They leave the bits pending, and
    // the first to find work starts the thread.
    if ((sw & SW_HANDLER_THREAD) && host_thread_current_id() != s_h.intr_tid.load(std::memory_order_acquire)) {
        bool expected = false;
        // The exchange lets one caller create the thread, however many arrive at once.
        if (s_h.thread_started.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            host_thread_options opt;
            opt.stack_size = GCM_HANDLER_THREAD_STACK;
            opt.name = "gcm_intr";
            host_thread_create(intr_main, nullptr, opt);
        }
        return;
    }
    uint32_t idle = 0;
    // This also stops recursion: a handler that makes a firmware call enters the pump again, finds
    // 1 here and returns.
    if (!s_h.pumping.compare_exchange_strong(idle, 1, std::memory_order_acquire))
        return;   // another pump runs; the bits stay for the next one
    // Cleared before the handlers run, so work raised while they run is kept for a later pump and
    // not wiped at the end.
    const uint32_t bits = s_h.pending.exchange(0, std::memory_order_acq_rel);
    const uint64_t user = s_h.user_pending.exchange(0, std::memory_order_acq_rel);
    s_h.runs.fetch_add(1, std::memory_order_relaxed);
    if (sw & SW_PUMP_DBG) {
        ++s_h.dbg_pumps;
        s_h.dbg_vblanks += (bits & GCM_PUMP_VBLANK) ? 1 : 0;
        s_h.dbg_flips += (bits & GCM_PUMP_FLIP) ? 1 : 0;
        if (s_h.dbg_pumps % 20000 == 0)
            host_log_raw(host_log_stream::err, "[gcm-pump] calls=%u vblank=%u flip=%u vcount=%u%c", s_h.dbg_pumps,
                         s_h.dbg_vblanks, s_h.dbg_flips, gcm_vblank_count(), '\n');
    }
    if (bits & GCM_PUMP_FLIP_REQUEST)
        call_handler(s_h.flip_opd.load(std::memory_order_acquire), 0);
    if (bits & GCM_PUMP_VBLANK) {
        const uint32_t opd = s_h.vblank_opd.load(std::memory_order_acquire);
        if (opd && g_ps3_guest_caller) {
            restore_handler_opd(opd, s_h.vblank_code.load(std::memory_order_relaxed));
            call_handler(opd, gcm_vblank_count());
        }
    }
    if (bits & GCM_PUMP_FLIP) {
        // Done before the handler's call, and also when no flip handler is installed.
        gcm_flip_done_by_pump();
        const uint32_t opd = s_h.flip_opd.load(std::memory_order_acquire);
        if (opd && g_ps3_guest_caller) {
            restore_handler_opd(opd, s_h.flip_code.load(std::memory_order_relaxed));
            call_handler(opd, 1);
        }
    }
    // The test uses the whole 64-bit word, so command 0 is still delivered; the cast then strips
    // the marker bit.
    if (user)
        call_handler(s_h.user_opd.load(std::memory_order_acquire), static_cast<uint32_t>(user));
    // The release pairs with the acquire that takes the lock, which hands the plain debug counts
    // on to the next holder.
    s_h.pumping.store(0, std::memory_order_release);
}

// Gives a waiting thread the event to wait on and the function to run once woken.
host_event* ppu_gcm_wait_pump(void (**pump)())
{
    bool made_now = false;
    host_event* ev = gcm_once_event_get(&s_h.pump_ev, &made_now);
    // Work that arrived before the event existed must not wait for the next signal.
    if (made_now && (s_h.pending.load(std::memory_order_acquire) || s_h.user_pending.load(std::memory_order_acquire)))
        host_event_set(ev);
    *pump = ppu_gcm_pump;
    return ev;
}

gcm_pump_stats gcm_pump_stats_now()
{
    return {s_h.entries.load(std::memory_order_relaxed), s_h.runs.load(std::memory_order_relaxed)};
}

namespace {

// No handler installed or pending, the switches read again; the pump event is kept, unsignalled.
void handlers_reset()
{
    // Zeroing pumping and the plain debug counts presumes that no pump is running; otherwise a
    // second one could start beside it.
    for (std::atomic<uint32_t>* w : {&s_h.vblank_opd, &s_h.flip_opd, &s_h.user_opd, &s_h.vblank_code, &s_h.flip_code,
                                     &s_h.second_v, &s_h.pending, &s_h.pumping, &s_h.switches})
        w->store(0);
    s_h.graphics.store(0);
    s_h.queue.store(0);
    s_h.user_pending.store(0);
    s_h.entries.store(0);
    s_h.runs.store(0);
    s_h.dbg_pumps = s_h.dbg_vblanks = s_h.dbg_flips = 0;
    s_h.fix_lines.reset();
    if (host_event* ev = gcm_once_event_peek(&s_h.pump_ev))
        host_event_reset(ev);
}

} // namespace

HOST_STATE_UNIT(gcm_handlers, host_floor::firmware, handlers_reset);

void gcm_handlers_reset_for_tests()
{
    handlers_reset();
}
