/*
 * Gives each family of log lines one named constant, which a caller passes to host_log ahead of a
 * printf-style format and its arguments, as sys_mutex_destroy does with lv2_log_mutex. The caller
 * never spells out a prefix or a stream, so changing an entry here changes every line logged
 * through it. The constants are inline constexpr: all source files that include the header share
 * one definition, and no start-up code has to run before the first line is logged. Entries are
 * kept sorted by identifier.
 */
#pragma once
// The channels of the kernel's and the system libraries' log lines: the
// prefix each family of lines has always printed and the stream it goes to.

#include "runtime/host/host_log.h"

// The stream is chosen per channel, not per library or severity: this entry and the next two go to
// out, while cfgbt right after them goes to err. A capture of one stream alone misses part of the
// log.
inline constexpr host_log_channel lv2_log_celldaisy{"cellDaisy", host_log_stream::out};
inline constexpr host_log_channel lv2_log_cellfs{"cellFs", host_log_stream::out};
inline constexpr host_log_channel lv2_log_cellsync{"cellSync", host_log_stream::out};
inline constexpr host_log_channel lv2_log_cfgbt{"cfgbt", host_log_stream::err};
inline constexpr host_log_channel lv2_log_crt{"crt", host_log_stream::err};
inline constexpr host_log_channel lv2_log_evt{"evt", host_log_stream::err};
// The printed prefix has a hyphen where the identifier has an underscore, so search a log for
// evt-push.
inline constexpr host_log_channel lv2_log_evt_push{"evt-push", host_log_stream::err};
inline constexpr host_log_channel lv2_log_fs{"fs", host_log_stream::err};
inline constexpr host_log_channel lv2_log_fsbt{"FSBT", host_log_stream::err};
inline constexpr host_log_channel lv2_log_fsdbg{"FSDBG", host_log_stream::err};
inline constexpr host_log_channel lv2_log_fsread{"fsread", host_log_stream::err};
inline constexpr host_log_channel lv2_log_heap{"heap", host_log_stream::err};
inline constexpr host_log_channel lv2_log_hle{"HLE", host_log_stream::err};
inline constexpr host_log_channel lv2_log_lv2{"lv2", host_log_stream::err};
inline constexpr host_log_channel lv2_log_lwm{"LWM", host_log_stream::err};
inline constexpr host_log_channel lv2_log_lwm_block{"LWM-BLOCK", host_log_stream::err};
inline constexpr host_log_channel lv2_log_lwm_convoy{"LWM-CONVOY", host_log_stream::err};
inline constexpr host_log_channel lv2_log_lwm_got{"LWM-GOT", host_log_stream::err};
inline constexpr host_log_channel lv2_log_lwmtx{"LWMTX", host_log_stream::err};
inline constexpr host_log_channel lv2_log_mmapper{"mmapper", host_log_stream::err};
// Carries the refused destroys of sys_mutex_destroy, which stop after 16 lines; later silence does
// not mean that destroys succeed.
inline constexpr host_log_channel lv2_log_mutex{"mutex", host_log_stream::err};
inline constexpr host_log_channel lv2_log_peek{"PEEK", host_log_stream::err};
inline constexpr host_log_channel lv2_log_ps3{"PS3", host_log_stream::out};
inline constexpr host_log_channel lv2_log_recv{"RECV", host_log_stream::err};
inline constexpr host_log_channel lv2_log_sem{"sem", host_log_stream::err};
inline constexpr host_log_channel lv2_log_semchain{"SEMCHAIN", host_log_stream::err};
inline constexpr host_log_channel lv2_log_semtrace{"SEMTRACE", host_log_stream::err};
inline constexpr host_log_channel lv2_log_spinlock{"spinlock", host_log_stream::err};
inline constexpr host_log_channel lv2_log_sync{"SYNC", host_log_stream::err};
inline constexpr host_log_channel lv2_log_syncq{"SYNCQ", host_log_stream::err};
inline constexpr host_log_channel lv2_log_syncw{"SYNCW", host_log_stream::err};
inline constexpr host_log_channel lv2_log_sys_crashdump{"sys_crashdump", host_log_stream::out};
inline constexpr host_log_channel lv2_log_sys_fs{"sys_fs", host_log_stream::err};
inline constexpr host_log_channel lv2_log_sys_interrupt{"sys_interrupt", host_log_stream::out};
inline constexpr host_log_channel lv2_log_sys_memory{"sys_memory", host_log_stream::err};
inline constexpr host_log_channel lv2_log_sys_vm{"sys_vm", host_log_stream::err};
inline constexpr host_log_channel lv2_log_sysprxforuser{"sysPrxForUser", host_log_stream::err};
// Prints the same prefix as the entry above but to the other stream, so the two can be told apart
// only by where a line arrives.
inline constexpr host_log_channel lv2_log_sysprxforuser_out{"sysPrxForUser", host_log_stream::out};
inline constexpr host_log_channel lv2_log_titlefix{"TITLEFIX", host_log_stream::err};
inline constexpr host_log_channel lv2_log_titleopen{"TITLEOPEN", host_log_stream::err};
inline constexpr host_log_channel lv2_log_toc{"TOC", host_log_stream::err};
inline constexpr host_log_channel lv2_log_usmbt{"USMBT", host_log_stream::err};
inline constexpr host_log_channel lv2_log_usmrd{"USMRD", host_log_stream::err};
inline constexpr host_log_channel lv2_log_wait{"WAIT", host_log_stream::err};
inline constexpr host_log_channel lv2_log_wait_ep{"wait-ep", host_log_stream::err};
inline constexpr host_log_channel lv2_log_wake{"WAKE", host_log_stream::err};
inline constexpr host_log_channel lv2_log_zarn{"zarn", host_log_stream::err};
