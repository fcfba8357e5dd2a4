#pragma once
// The system utilities' log channels: the calls of the titles' system
// libraries go to standard output, where a run's log keeps them in order.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel k_log_cell_game{"cellGame", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_game_err{"cellGame", host_log_stream::err};
inline constexpr host_log_channel k_log_cell_game_exec{"cellGameExec", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_game_recording{"cellGameRecording", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_pad{"cellPad", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_save_data{"cellSaveData", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_sysutil{"cellSysutil", host_log_stream::out};
inline constexpr host_log_channel k_log_quit{"quit", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_sysmodule{"cellSysmodule", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_user_info{"cellUserInfo", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_msg_dialog{"cellMsgDialog", host_log_stream::out};
inline constexpr host_log_channel k_log_dialog{"DIALOG", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_osk{"cellOskDialog", host_log_stream::out};
