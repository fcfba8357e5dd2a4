// The message dialog: every button type and answer setting, answers that come
// at the next pump and never inside a call, the no-button grace time on the
// fake clock, replaced and aborted dialogs never answered, the progress bars,
// and threads opening, closing and aborting while two others pump.
#include "runtime/sysutil/cell_msg_dialog.h"

#include "runtime/sysutil/sysutil_events.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Follows a message dialog from Open to the answer its guest callback receives. Open, Close or the
// grace time settles the answer, and the callback runs only when cellSysutilCheckCallback pumps,
// so tests open, check that nothing has arrived, pump and check again. The fixture stands in for
// the guest with two callbacks that append to one shared list under a lock. Environment settings
// choose the automatic answer and whether a dialog without buttons waits, and a fake clock moves
// the wait forward.
constexpr uint32_t kCallback = 0x00A30000, kOther = 0x00A30010;
constexpr uint32_t kMsg = 0x00A31000;
constexpr uint64_t kNotOpened = 0xFFFFFFFF8002B010ull;
constexpr uint64_t kBadBar = 0xFFFFFFFF8002B001ull;
constexpr uint32_t kYesNo = 0x10, kOk = 0x20, kNone = 0x00, kProgress = 0x1000;

class CellMsgDialog : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        // Two addresses are registered so that a test can tell whose callback ran; the lambda
        // copies fn because the loop variable changes.
        for (uint32_t fn : {kCallback, kOther})
            guest.on(fn, [this, fn](const fake_guest_call& c) {
                // In the last test two threads pump at once, so callbacks may append at the same
                // time.
                std::lock_guard hold(answers_lock);
                // The button is read as signed, since a dialog without buttons answers -1.
                answers.push_back({fn, static_cast<int32_t>(c.args[0]), static_cast<uint32_t>(c.args[1])});
                return 0;
            });
    }
    static void put_message(const char* text) { std::memcpy(vm_base + kMsg, text, std::strlen(text) + 1); }
    // Opens through the firmware table, expects 0 and returns what was printed. A null text passes
    // address 0 to the library and leaves the message buffer as it was; the default userdata of 7
    // is what the answers are compared with.
    std::string open(uint32_t type, const char* text, uint32_t fn = kCallback, uint32_t userdata = 7)
    {
        if (text)
            put_message(text);
        return log_capture_run(LOG_CAPTURE_OUT, [&] {
            EXPECT_EQ(call_r3("cellMsgDialogOpen2", {type, text ? kMsg : 0, fn, userdata, 0}), 0u);
        }).out;
    }
    std::string pump()
    {
        return log_capture_run(LOG_CAPTURE_OUT, [] { cellSysutilCheckCallback(); }).out;
    }
    struct answer {
        uint32_t fn;
        int32_t button;
        uint32_t userdata;
        bool operator==(const answer&) const = default;
    };
    FakeGuestCaller guest;
    std::mutex answers_lock;
    std::vector<answer> answers;
};

TEST_F(CellMsgDialog, ButtonDialogsAreAnsweredAtTheNextPump)
{
    // Unset or "yes" presses YES, and "no" presses NO. "auto" reads the prompt without regard to
    // case and presses NO when it offers to quit, cancel or abort, otherwise YES, also for a null
    // message. Types 0x00 and 0x30 have no button to press and answer -1.
    const struct {
        const char* answer_env;
        uint32_t type;
        const char* message;
        int32_t button;
        const char* line;
    } cases[] = {
        {nullptr, kYesNo, "Quit without saving?", 1, "Auto-responding: YES\n"},
        {"auto", kYesNo, "Quit without saving?", 2, "Auto-responding: NO (prompt offers to abort)\n"},
        {"Auto", kYesNo, "Do you want to CANCEL?", 2, "Auto-responding: NO (prompt offers to abort)\n"},
        {"auto", kYesNo, "Save now?", 1, "Auto-responding: YES\n"},
        {"auto", kYesNo, nullptr, 1, "Auto-responding: YES\n"},
        {"no", kYesNo, "Save now?", 2, "Auto-responding: NO\n"},
        {"yes", kYesNo, "Abort?", 1, "Auto-responding: YES\n"},
        {nullptr, kOk, "Saved.", 1, "Auto-responding: OK\n"},
        {nullptr, kNone, "Working", -1, "Auto-responding: NONE (no buttons)\n"},
        {nullptr, 0x30, "Odd", -1, "Auto-responding: NONE (no buttons)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer_env ? c.answer_env : "unset") + " / " + (c.message ? c.message : "null"));
        EnvGuard env{{"MSGDIALOG_ANSWER", c.answer_env}};
        // The list is shared by all rows, so the answer of the row before must go first.
        answers.clear();
        const std::string out = open(c.type, c.message);
        EXPECT_NE(out.find(std::string("[cellMsgDialog] ") + c.line), std::string::npos) << out;
        EXPECT_TRUE(answers.empty()) << "never inside Open";
        // The dialog is already closed when Open returns; only its callback is still waiting for a
        // pump.
        EXPECT_FALSE(msg_dialog_state().open);
        pump();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], (answer{kCallback, c.button, 7}));
        pump();
        EXPECT_EQ(answers.size(), 1u) << "answered once";
    }
}

TEST_F(CellMsgDialog, MessageIsPrintedBetweenRules)
{
    const std::string out = open(kOk, "Hello");
    EXPECT_EQ(out, "[cellMsgDialog] Open2(type=0x00000020, msg='Hello')\n"
                   "========================================\n"
                   "[DIALOG] Hello\n"
                   "========================================\n"
                   "[cellMsgDialog] Auto-responding: OK\n");
    // Without a message the rules are left out along with the text.
    EXPECT_EQ(open(kOk, nullptr), "[cellMsgDialog] Open2(type=0x00000020, msg='<null>')\n"
                                  "[cellMsgDialog] Auto-responding: OK\n");
}

// A message without its zero before the end of guest memory is read up to there
// and no further; a long one is cut at the stated cap.
TEST_F(CellMsgDialog, MessagesAreReadBounded)
{
    // Exactly 16 bytes remain up to the end of the guest space and all of them are filled, so no
    // zero stops the read.
    const uint32_t tail = 0xFFFFFFF0u;
    std::memset(vm_base + tail, 'x', 16);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
        // The callback is 0 in these calls, as only the printed text is checked.
        EXPECT_EQ(call_r3("cellMsgDialogOpen2", {kOk, tail, 0, 0, 0}), 0u);
    }).out;
    EXPECT_NE(out.find("msg='xxxxxxxxxxxxxxxx'"), std::string::npos) << out;
    std::string longer(3000, 'q');
    put_message(longer.c_str());
    out = log_capture_run(LOG_CAPTURE_OUT, [&] { call_r3("cellMsgDialogOpen2", {kOk, kMsg, 0, 0, 0}); }).out;
    // The closing quote belongs to the search text, so a message cut one character later or
    // earlier would not match.
    EXPECT_NE(out.find("msg='" + std::string(kMsgDialogMessageCap, 'q') + "')"), std::string::npos);
}

TEST_F(CellMsgDialog, NoButtonDialogWaitsForItsGraceTime)
{
    FakeClock clock;
    {
        // Without the switch: answered at once with -1.
        open(kNone, "Loading");
        pump();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].button, -1);
    }
    answers.clear();
    // Set only after the first dialog, which has to run without the switch.
    EnvGuard env{{"MSGDIALOG_NOBUTTON_WAITS", "1"}};
    open(kNone, "Loading");
    // The default grace time is 2000 ms, so 1999 ms leaves the dialog open and one more
    // millisecond dismisses it. The pump that notices this also delivers the answer.
    clock.advance_ms(1999);
    pump();
    EXPECT_TRUE(answers.empty()) << "open at 1999 ms";
    EXPECT_TRUE(msg_dialog_state().open);
    clock.advance_ms(1);
    EXPECT_EQ(pump(), "[cellMsgDialog] no-button dialog auto-dismissed after 2000 ms\n");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].button, -1);

    // A grace time of 0 waits for Close, which answers -1.
    answers.clear();
    // Here 0 means no time limit rather than an immediate dismissal, so even 100000 ms change
    // nothing.
    env.set("MSGDIALOG_AUTODISMISS_MS", "0");
    open(kNone, "Loading");
    clock.advance_ms(100000);
    pump();
    EXPECT_TRUE(answers.empty());
    log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellMsgDialogClose(0.0), 0); });
    EXPECT_TRUE(answers.empty()) << "not inside Close";
    pump();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].button, -1);
}

TEST_F(CellMsgDialog, ReplacedAndAbortedDialogsAreNeverAnswered)
{
    FakeClock clock;
    EnvGuard env{{"MSGDIALOG_NOBUTTON_WAITS", "1"}};
    // The waiting switch keeps this dialog open until the next Open replaces it. It uses the other
    // callback, so an answer from it would show up in the list.
    open(kNone, "First", kOther);
    const std::string out = open(kOk, "Second");
    EXPECT_NE(out.find("[cellMsgDialog] WARNING: dialog already open, closing previous\n"), std::string::npos);
    // 5000 ms is past the default grace time, so a replaced dialog whose timer was still running
    // would answer in one of the two pumps.
    clock.advance_ms(5000);
    pump();
    pump();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (answer{kCallback, 1, 7})) << "only the second dialog answers";

    answers.clear();
    open(kNone, "Waiting");
    log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call_r3("cellMsgDialogAbort", {}), 0u); });
    clock.advance_ms(5000);
    pump();
    EXPECT_TRUE(answers.empty());
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call_r3("cellMsgDialogAbort", {}), 0u) << "always 0";
        // Abort left nothing to close, so Close reports not opened. The direct call returns a
        // narrower signed value, which is sign-extended to match the 64-bit constant.
        EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(cellMsgDialogClose(1.0))), kNotOpened);
    });
}

TEST_F(CellMsgDialog, ProgressBars)
{
    open(kProgress, "Copying");
    EXPECT_TRUE(msg_dialog_state().open) << "a progress dialog waits for Close";
    const struct {
        const char* call;
        // The arrays behind these lists live as long as steps because it is a braced aggregate.
        // Moving the rows into a vector would leave the lists dangling.
        std::initializer_list<uint64_t> args;
        uint64_t r3;
        // Percentage of bar 0 after the step. 70 + 70 stops at 100, and a step that is refused or
        // meant for bar 1 must leave it as it was.
        uint32_t percent0;
    } steps[] = {
        {"cellMsgDialogProgressBarInc", {0, 70}, 0, 70},
        {"cellMsgDialogProgressBarInc", {0, 70}, 0, 100},
        {"cellMsgDialogProgressBarReset", {0}, 0, 0},
        {"cellMsgDialogProgressBarInc", {0, 50}, 0, 50},
        // An increment that would wrap a 32-bit sum back to 34 fills the bar.
        {"cellMsgDialogProgressBarInc", {0, 0xFFFFFFF0u}, 0, 100},
        {"cellMsgDialogProgressBarInc", {2, 1}, kBadBar, 100},
        {"cellMsgDialogProgressBarSetMsg", {2, kMsg}, kBadBar, 100},
        {"cellMsgDialogProgressBarSetMsg", {1, 0}, 0, 100},
        {"cellMsgDialogProgressBarReset", {5}, kBadBar, 100},
    };
    for (const auto& s : steps) {
        log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call_r3(s.call, s.args), s.r3) << s.call; });
        EXPECT_EQ(msg_dialog_state().percent[0], s.percent0) << s.call;
    }
    put_message("Step two");
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call_r3("cellMsgDialogProgressBarSetMsg", {1, kMsg}), 0u);
    }).out;
    EXPECT_EQ(out, "[cellMsgDialog] ProgressBar[1] msg='Step two'\n");
    log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellMsgDialogClose(0.0), 0); });
    pump();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].button, -1);
    // Closing ends the bars too: the same calls now answer not opened, even for a valid bar.
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call_r3("cellMsgDialogProgressBarInc", {0, 1}), kNotOpened);
        EXPECT_EQ(call_r3("cellMsgDialogProgressBarReset", {0}), kNotOpened);
        EXPECT_EQ(call_r3("cellMsgDialogProgressBarSetMsg", {0, kMsg}), kNotOpened);
    });
}

// The guest's Close takes its delay from f1.
TEST_F(CellMsgDialog, CloseReadsItsDelayFromF1)
{
    // A progress dialog stays open until it is closed, which gives Close something to act on.
    open(kProgress, nullptr);
    ppu_context ctx = PpuContextBuilder().build();
    // The delay is a double and travels in a floating-point register, so the call needs a full
    // context instead of the integer argument list.
    ctx.fpr[1] = 250.0;
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { call("cellMsgDialogClose", &ctx); }).out;
    EXPECT_EQ(out, "[cellMsgDialog] Close(delay=250.0 ms)\n");
    EXPECT_EQ(ctx.gpr[3], 0u);
    EXPECT_FALSE(msg_dialog_state().open);
}

// One thread opens, closes and aborts while two others pump: each dialog's
// userdata is answered at most once.
TEST_F(CellMsgDialog, ConcurrentOpenCloseAbortAndPumpsAnswerEachDialogAtMostOnce)
{
    FakeClock clock;
    // With a grace time of 1 ms and the clock moved 1 ms after each Open, a pump can dismiss a
    // dialog just as this thread closes, aborts or replaces it.
    EnvGuard env{{"MSGDIALOG_NOBUTTON_WAITS", "1"}, {"MSGDIALOG_AUTODISMISS_MS", "1"}};
    constexpr uint32_t kDialogs = 600;
    std::atomic<bool> done{false};
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::thread pumps[2];
        for (auto& t : pumps)
            t = std::thread([&] {
                while (!done.load())
                    cellSysutilCheckCallback();
            });
        for (uint32_t i = 1; i <= kDialogs; ++i) {
            // Every third dialog has an OK button, and its answer is settled inside Open. The
            // others stay open, and a later Open or an Abort may drop them unanswered.
            const uint32_t type = i % 3 == 0 ? kOk : kNone;
            // The loop number is the userdata, which ties each answer to one dialog. Results of
            // the calls in this loop are ignored, since a pump may already have closed the dialog.
            call_r3("cellMsgDialogOpen2", {type, 0, kCallback, i, 0});
            clock.advance_ms(1);
            if (i % 5 == 0)
                cellMsgDialogClose(0.0);
            if (i % 7 == 0)
                call_r3("cellMsgDialogAbort", {});
        }
        cellMsgDialogClose(0.0);
        done = true;
        for (auto& t : pumps)
            t.join();
        // The pump threads may have stopped before the last answers were queued, so one more pump
        // after the join delivers them.
        cellSysutilCheckCallback();
    });
    std::map<uint32_t, int> seen;
    // The list is read without its lock, which is fine once both pump threads have been joined.
    for (const answer& a : answers)
        ++seen[a.userdata];
    for (const auto& [userdata, count] : seen)
        EXPECT_EQ(count, 1) << "dialog " << userdata;
    // Abort also hits some OK dialogs, such as number 21, but their answers are already queued by
    // then and must still arrive. The rest are held only to the limit of one answer.
    for (uint32_t i = 3; i <= kDialogs; i += 3)
        EXPECT_EQ(seen.count(i), 1u) << "an OK dialog is always answered: " << i;
}

} // namespace
