#pragma once
// The message dialog, which answers without showing anything.

// Closes a no-button dialog whose automatic close time has passed and queues
// its callback; the sysutil pump calls it first.
void cellMsgDialog_tick();
