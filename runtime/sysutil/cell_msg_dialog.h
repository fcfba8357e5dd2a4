#pragma once
// The message dialog, which answers without showing anything: the message is
// printed between two rules and the answer (chosen by MSGDIALOG_ANSWER) reaches
// the title through its callback at the next sysutil pump, never inside a call.

#include <cstdint>

inline constexpr uint32_t CELL_MSGDIALOG_ERROR_PARAM = 0x8002B001;
inline constexpr uint32_t CELL_MSGDIALOG_ERROR_DIALOG_NOT_OPENED = 0x8002B010;

inline constexpr uint32_t kMsgDialogMessageCap = 1024;   // characters of a message read from the guest
inline constexpr uint32_t kMsgDialogBarTextCap = 255;

// Closes a no-button dialog whose automatic close time has passed and queues
// its callback; the sysutil pump calls it first.
void cellMsgDialog_tick();

// Close with the delay as the caller gives it (f1 for the guest).
int32_t cellMsgDialogClose(double delay_ms);

// What the dialog holds now, copied under its lock.
struct msg_dialog_view {
    bool open;
    uint32_t callback;
    uint64_t deadline_ms;     // 0: no automatic close
    uint32_t percent[2];
};
msg_dialog_view msg_dialog_state();

#define CELL_MSGDIALOG_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_MSGDIALOG_HANDLER(cellMsgDialogOpen2);
CELL_MSGDIALOG_HANDLER(cellMsgDialogOpen);
CELL_MSGDIALOG_HANDLER(cellMsgDialogAbort);
CELL_MSGDIALOG_HANDLER(cellMsgDialogProgressBarSetMsg);
CELL_MSGDIALOG_HANDLER(cellMsgDialogProgressBarReset);
CELL_MSGDIALOG_HANDLER(cellMsgDialogProgressBarInc);
