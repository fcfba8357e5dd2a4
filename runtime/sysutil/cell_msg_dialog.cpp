// The message dialog: one dialog at a time, answered by itself. Title threads
// open, close and abort while whichever thread pumps sysutil ticks it, so the
// state sits under one lock; a callback is claimed (taken out of the state)
// under the lock and queued after it, so each dialog is answered at most once.
#include "runtime/sysutil/cell_msg_dialog.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Runs a title's message dialogs without a user: it logs the text and chooses the answer itself. A
// yes/no or OK dialog is answered inside the open call, and so by default is one without buttons.
// Progress dialogs, and button-less ones when the switch asks for it, stay open until Close, Abort
// or, if a close time was set, the tick. The progress-bar calls work only while a dialog is open.
// An answer reaches the title as a queued callback carrying the button number, or -1 when no
// button was chosen.
struct dialog_switches {
    host_switch nobutton_waits{"MSGDIALOG_NOBUTTON_WAITS", host_switch_kind::flag, host_floor::firmware, "off",
                               "set: a dialog without buttons stays open until its grace time passes (or Close)"};
    host_switch answer{"MSGDIALOG_ANSWER", host_switch_kind::text, host_floor::firmware, "yes",
                       "how yes/no dialogs are answered: 'n...' always no, 'a...' no when the message offers to "
                       "cancel, quit or abort, anything else yes"};
    host_switch autodismiss_ms{"MSGDIALOG_AUTODISMISS_MS", host_switch_kind::integer, host_floor::firmware, "2000",
                               "milliseconds a waiting no-button dialog stays open; 0: until Close"};
};
HOST_SWITCHES(dialog_switches) s_sw;

// The percentage stays within 0 to 100, and the text has one extra byte for its terminator.
struct progress_bar {
    uint32_t percent;
    char message[kMsgDialogBarTextCap + 1];
};

struct dialog_state {
    std::mutex lock;
    bool open = false;
    // Zero means there is nobody to answer.
    uint32_t callback = 0;
    uint32_t userdata = 0;
    // A point in host_clock_ms time; 0 means no close time.
    uint64_t deadline_ms = 0;
    progress_bar bars[2] = {};
    // Whether a close time is set: the pump runs the tick every frame and looks
    // at this word alone while no dialog waits for one.
    std::atomic<bool> armed{false};
};
dialog_state s_dialog;

void set_deadline_locked(uint64_t ms)
{
    // Both words are changed only here, with the lock held, so the flag always matches whether a
    // close time exists.
    s_dialog.deadline_ms = ms;
    s_dialog.armed.store(ms != 0, std::memory_order_relaxed);
}

void dialog_reset()
{
    // A callback still pending is dropped, not queued.
    std::lock_guard hold(s_dialog.lock);
    s_dialog.open = false;
    s_dialog.callback = s_dialog.userdata = 0;
    set_deadline_locked(0);
    std::memset(s_dialog.bars, 0, sizeof s_dialog.bars);
}

// 0 always yes, 1 always no, 2 decide by the message.
int forced_answer()
{
    const char c = s_sw.answer.first_char();
    // Only the first letter counts, in either case.
    return c == 'A' || c == 'a' ? 2 : c == 'N' || c == 'n' ? 1 : 0;
}

uint32_t grace_ms()
{
    if (!s_sw.autodismiss_ms.on())
        return 2000;
    const int64_t v = s_sw.autodismiss_ms.int_or(10, 0);   // read as atoi reads it
    // Zero and negative values become 0, which open_dialog takes as no close time; values beyond
    // 32 bits are held at the maximum.
    return v < 1 ? 0 : static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
}

bool contains_nocase(const std::string& text, const char* word)
{
    std::string lower(text);
    // Only the text is lowered, so the word must be passed in lower case. The unsigned char
    // parameter matters: tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(word) != std::string::npos;
}

// The claimed callback of a dialog that has just been answered, queued outside the lock.
struct claimed {
    uint32_t callback = 0;
    uint32_t userdata = 0;
};

claimed claim_locked()
{
    claimed c{s_dialog.callback, s_dialog.userdata};
    // Clearing the state here is what stops a second claim from answering the same dialog: it
    // would get a zero callback.
    s_dialog.callback = s_dialog.userdata = 0;
    return c;
}

uint64_t queue_answer(const claimed& c, int32_t button)
{
    // A dialog without a callback, or one already claimed, counts as success with nothing queued.
    if (!c.callback)
        return 0;
    // The button travels as an unsigned word, so -1 is passed as 0xFFFFFFFF. A failure to queue
    // becomes the result of the call.
    const int32_t r = cellSysutilQueueGuestCallback(c.callback, static_cast<uint32_t>(button), c.userdata);
    return hle_sext(r);
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// The checks every progress call shares; the bar index or the refusal.
uint32_t bar_check_locked(uint32_t bar)
{
    // The index is checked before the open state, so bar 2 gives the parameter error even with no
    // dialog open. A result of 0 lets the call go on.
    if (bar > 1)
        return CELL_MSGDIALOG_ERROR_PARAM;
    if (!s_dialog.open)
        return CELL_MSGDIALOG_ERROR_DIALOG_NOT_OPENED;
    return 0;
}

uint64_t open_dialog(uint32_t type, uint32_t msg_ea, uint32_t callback, uint32_t userdata)
{
    // The text is copied out of the title's memory before the lock is taken.
    std::string message;
    if (msg_ea) {
        char buf[kMsgDialogMessageCap + 1];
        vm_checked_copy_string(msg_ea, buf, sizeof buf);
        message = buf;
    }
    host_log(k_log_cell_msg_dialog, "Open2(type=0x%08X, msg='%s')\n", type, msg_ea ? message.c_str() : "<null>");

    // Any of bits 12 to 15 makes this a progress dialog, and 0x30 masks the button choice: 0x10 is
    // yes/no, 0x20 is OK. Progress wins, so type 0x1010 stays open and the button picked below
    // goes unused.
    const bool progress = (type & 0xF000) != 0;
    const uint32_t buttons = type & 0x30;
    const bool waits = !progress && buttons == 0 && s_sw.nobutton_waits.on();
    const uint32_t grace = grace_ms();

    int32_t button = -1;
    const char* why = "";
    if (buttons == 0x10) {
        const int forced = forced_answer();
        // 1 is yes and 2 is no. The decide-by-message mode starts from yes and turns to no below:
        // "Quit the game?" gives 2, "Save now?" stays at 1.
        button = forced == 1 ? 2 : 1;
        if (forced == 2 && (contains_nocase(message, "cancel") || contains_nocase(message, "quit") ||
                               contains_nocase(message, "abort"))) {
            button = 2;
            why = " (prompt offers to abort)";
        }
    } else if (buttons == 0x20) {
        button = 1;
    }

    claimed c;
    {
        std::lock_guard hold(s_dialog.lock);
        if (s_dialog.open)
            host_log(k_log_cell_msg_dialog, "WARNING: dialog already open, closing previous\n");
        s_dialog.open = true;
        // This replaces the callback of a dialog that was still open, which then gets no answer.
        s_dialog.callback = callback;
        s_dialog.userdata = userdata;
        // Clears the close time of an earlier dialog, which could otherwise close this one.
        set_deadline_locked(0);
        std::memset(s_dialog.bars, 0, sizeof s_dialog.bars);
        if (msg_ea) {
            host_log_raw(host_log_stream::out, "========================================\n");
            host_log(k_log_dialog, "%s\n", message.c_str());
            host_log_raw(host_log_stream::out, "========================================\n");
        }
        // The callback stays in the state here, for Close or the tick to claim later.
        if (progress || waits) {
            host_log(k_log_cell_msg_dialog, "%s dialog opened (waits for Close/Abort)\n",
                progress ? "Progress bar" : "No-button");
            // A progress dialog never gets a close time, and a grace of 0 leaves this one open
            // until Close or Abort.
            if (waits && grace)
                set_deadline_locked(host_clock_ms() + grace);
            return 0;
        }
        if (buttons == 0x20)
            host_log(k_log_cell_msg_dialog, "Auto-responding: OK\n");
        else if (buttons == 0x10)
            host_log(k_log_cell_msg_dialog, "Auto-responding: %s%s\n", button == 1 ? "YES" : "NO", why);
        else
            host_log(k_log_cell_msg_dialog, "Auto-responding: NONE (no buttons)\n");
        // The dialog opens and closes within one hold of the lock, so no other thread finds it
        // open.
        s_dialog.open = false;
        c = claim_locked();
    }
    return queue_answer(c, button);
}

} // namespace

HOST_STATE_UNIT(cell_msg_dialog, host_floor::firmware, dialog_reset);

void cellMsgDialog_tick()
{
    // A cheap hint read without the lock. A stale value is harmless, since the real state is
    // tested below and a missed close is caught by a later tick.
    if (!s_dialog.armed.load(std::memory_order_relaxed))
        return;
    claimed c;
    {
        std::lock_guard hold(s_dialog.lock);
        // Tested again under the lock, because Close, Abort or a new open may have run since the
        // flag was read.
        if (!s_dialog.open || s_dialog.deadline_ms == 0 || host_clock_ms() < s_dialog.deadline_ms)
            return;
        set_deadline_locked(0);
        s_dialog.open = false;
        host_log(k_log_cell_msg_dialog, "no-button dialog auto-dismissed after %u ms\n", grace_ms());
        c = claim_locked();
    }
    queue_answer(c, -1);
}

msg_dialog_view msg_dialog_state()
{
    // Copied under one hold of the lock, so the fields belong to the same moment.
    std::lock_guard hold(s_dialog.lock);
    return {s_dialog.open, s_dialog.callback, s_dialog.deadline_ms,
        {s_dialog.bars[0].percent, s_dialog.bars[1].percent}};
}

int32_t cellMsgDialogClose(double delay_ms)
{
    host_log(k_log_cell_msg_dialog, "Close(delay=%.1f ms)\n", delay_ms);
    claimed c;
    {
        std::lock_guard hold(s_dialog.lock);
        // A second Close, or one after the tick has closed the dialog, ends here and queues
        // nothing.
        if (!s_dialog.open)
            return static_cast<int32_t>(CELL_MSGDIALOG_ERROR_DIALOG_NOT_OPENED);
        s_dialog.open = false;
        set_deadline_locked(0);
        c = claim_locked();
    }
    return static_cast<int32_t>(queue_answer(c, -1));
}

#define ARGS uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellMsgDialogOpen2(ARGS)
{
    return open_dialog(lo32(r3), lo32(r4), lo32(r5), lo32(r6));
}

uint64_t cellMsgDialogOpen(ARGS)
{
    return open_dialog(lo32(r3), lo32(r4), lo32(r5), lo32(r6));
}

uint64_t cellMsgDialogAbort(NO_ARGS)
{
    host_log(k_log_cell_msg_dialog, "Abort()\n");
    std::lock_guard hold(s_dialog.lock);
    // No open dialog is needed: aborting with none also succeeds.
    s_dialog.open = false;
    set_deadline_locked(0);
    claim_locked();   // dropped: an aborted dialog is never answered
    return 0;
}

uint64_t cellMsgDialogProgressBarSetMsg(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    const uint32_t bar = lo32(r3), msg = lo32(r4);
    // Filled before the lock is taken, and zeroed so that the full-size copy below never carries
    // stray bytes.
    char text[kMsgDialogBarTextCap + 1] = {};
    if (msg)
        vm_checked_copy_string(msg, text, sizeof text);
    std::lock_guard hold(s_dialog.lock);
    if (const uint32_t code = bar_check_locked(bar))
        return answer(code);
    // A null message keeps the old text, but only after the bar and the open state have been
    // accepted.
    if (!msg)
        return 0;
    std::memcpy(s_dialog.bars[bar].message, text, sizeof text);
    host_log(k_log_cell_msg_dialog, "ProgressBar[%u] msg='%s'\n", bar, text);
    return 0;
}

uint64_t cellMsgDialogProgressBarReset(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    const uint32_t bar = lo32(r3);
    std::lock_guard hold(s_dialog.lock);
    if (const uint32_t code = bar_check_locked(bar))
        return answer(code);
    // Only the percentage goes back; the bar keeps its message.
    s_dialog.bars[bar].percent = 0;
    host_log(k_log_cell_msg_dialog, "ProgressBar[%u] reset to 0%%\n", bar);
    return 0;
}

uint64_t cellMsgDialogProgressBarInc(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    const uint32_t bar = lo32(r3), inc = lo32(r4);
    std::lock_guard hold(s_dialog.lock);
    if (const uint32_t code = bar_check_locked(bar))
        return answer(code);
    // In 64 bits: a huge increment fills the bar instead of wrapping it back down.
    const uint64_t sum = static_cast<uint64_t>(s_dialog.bars[bar].percent) + inc;
    // For example, 90 plus 25 is stored as 100.
    s_dialog.bars[bar].percent = static_cast<uint32_t>(std::min<uint64_t>(sum, 100));
    host_log(k_log_cell_msg_dialog, "ProgressBar[%u] = %u%%\n", bar, s_dialog.bars[bar].percent);
    return 0;
}
