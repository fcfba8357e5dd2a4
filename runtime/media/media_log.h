/*
 * Names the log channels that the media code passes to host_log, each pairing a printed tag with
 * an output stream. A caller picks the stream by picking the constant, so the severity of a
 * message is settled at the call. Being inline constexpr, the constants can be included from many
 * sources without duplicate definitions.
 */
#pragma once
// The media libraries' log channels: the audio library's calls go to standard
// output, its failures and the mixer's reports to standard error.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel k_log_audio_peak{"audio-peak", host_log_stream::err};
inline constexpr host_log_channel k_log_audio_rate{"audio-rate", host_log_stream::err};
inline constexpr host_log_channel k_log_audio_ring{"audio-ring", host_log_stream::err};
inline constexpr host_log_channel k_log_cell_audio{"cellAudio", host_log_stream::out};
// Same tag as k_log_cell_audio but on the error stream, so the two differ in destination and not
// in the printed name.
inline constexpr host_log_channel k_log_cell_audio_err{"cellAudio", host_log_stream::err};
// The tag has an error channel alone here, with no standard-output twin as cellAudio has.
inline constexpr host_log_channel k_log_cell_atrac_err{"cellAtrac", host_log_stream::err};
inline constexpr host_log_channel k_log_cell_adec{"cellAdec", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_adec_atrac3p{"cellAdecAtrac3p", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_adec_celp8{"cellAdecCelp8", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_pamf{"cellPamf", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_dmux{"cellDmux", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_vdec{"cellVdec", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_vdec_divx{"cellVdecDivx", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_vpost{"cellVpost", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_sail{"cellSail", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_resc{"cellResc", host_log_stream::out};
// The tag is cellAvconfExt, longer than the constant's name suggests; search logs for the tag.
inline constexpr host_log_channel k_log_cell_avconf{"cellAvconfExt", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_video_out{"cellVideoOut", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_video_export{"cellVideoExport", host_log_stream::out};
inline constexpr host_log_channel k_log_cell_video_upload{"cellVideoUpload", host_log_stream::out};
