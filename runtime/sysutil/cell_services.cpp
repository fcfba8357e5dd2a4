// The flag-only service libraries: background download, music decoding and
// export, photo export and import, printing and remote play.
#include "runtime/sysutil/cell_services.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>

namespace {

// A library's initialised flag and the codes it answers with.
struct service {
    // The initialisers of the service objects below fill these fields by position, so the order
    // here must match theirs.
    host_log_channel log;
    // `already` answers a repeated Init. `null` answers a zero address and also a guest write that
    // fails.
    uint32_t not_init, already, null;
    // Relaxed order is enough for this flag because it guards no other data; it only has to be
    // read and changed whole when the title's threads call at once.
    std::atomic<bool> on;
};

// Each library has its own object, so cellMusicDecodeInit leaves cellMusicDecode2 uninitialised.
// For this first one, a second cellBgdlInit without a Term between gets 0x80410902.
service s_bgdl{{"cellBGDL", host_log_stream::out}, 0x80410901, 0x80410902, 0x80410903, {false}};
service s_decode{{"cellMusicDecode", host_log_stream::out}, 0x80310d01, 0x80310d02, 0x80310d03, {false}};
service s_decode2{{"cellMusicDecode2", host_log_stream::out}, 0x80310d11, 0x80310d12, 0x80310d13, {false}};
service s_music_export{{"cellMusicExport", host_log_stream::out}, 0x80610601, 0x80610602, 0x80610603, {false}};
service s_photo_export{{"cellPhotoExport", host_log_stream::out}, 0x80610801, 0x80610802, 0x80610803, {false}};
service s_photo_import{{"cellPhotoImport", host_log_stream::out}, 0x80610901, 0x80610902, 0x80610903, {false}};
service s_print{{"cellPrint", host_log_stream::out}, 0x80610a01, 0x80610a02, 0x80610a03, {false}};
service s_remote_play{{"cellRemotePlay", host_log_stream::out}, 0x80029601, 0x80029602, 0x80029603, {false}};

// Codes beyond the three that each service carries. The two decoders use different values, so a
// cellMusicDecode2 handler has to pass 0x80310d14 where cellMusicDecode passes 0x80310d04.
constexpr uint32_t kBgdlNotAvailable = 0x80410904;
constexpr uint32_t kBgdlRefused = 0x80410905;
constexpr uint32_t kDecodeNoData = 0x80310d04;
constexpr uint32_t kDecode2NoData = 0x80310d14;
constexpr uint32_t kMusicExportUnsupported = 0x80610605;
constexpr uint32_t kPhotoExportUnsupported = 0x80610805;
constexpr uint32_t kPhotoImportUnsupported = 0x80610905;

void services_reset()
{
    // The list is kept by hand: a service left out would stay initialised across a reset, and its
    // next Init would answer `already` instead of 0.
    for (service* s : {&s_bgdl, &s_decode, &s_decode2, &s_music_export, &s_photo_export, &s_photo_import, &s_print,
                       &s_remote_play})
        s->on.store(false, std::memory_order_relaxed);
}

uint64_t answer(uint32_t code)
{
    // The cast turns a code with its top bit set into a negative number before it is widened to
    // the 64-bit result: 0x80410901 becomes -2143221503.
    return hle_sext(static_cast<int32_t>(code));
}

bool on(const service& s)
{
    // This is a snapshot. Another thread may end the library right after it, and the handler then
    // still finishes with the answer of a library that is up.
    return s.on.load(std::memory_order_relaxed);
}

uint64_t init(service& s, const char* line)
{
    host_log(s.log, "%s", line);
    // exchange sets the flag and returns its old value in one step, so of two threads initialising
    // at once exactly one gets 0 and the other gets `already`. A separate load and store could let
    // both succeed.
    return s.on.exchange(true, std::memory_order_relaxed) ? answer(s.already) : 0;
}

uint64_t end(service& s, const char* line)
{
    host_log(s.log, "%s", line);
    // The old value is not looked at, so ending a library that was never initialised also returns
    // 0.
    s.on.store(false, std::memory_order_relaxed);
    return 0;
}

// The code of a call that has nothing to offer once the library is up.
uint64_t unavailable(const service& s, uint32_t code)
{
    // Neither branch is a success: cellBgdlGetInfo, for example, gets 0x80410901 before Init and
    // 0x80410904 after it.
    return answer(on(s) ? code : s.not_init);
}

// A request this system cannot carry out: its callback hears `code` at the
// title's next pump (callback, userdata from r4, r5), and so does the handler.
uint64_t unsupported_start(const service& s, uint32_t code, uint64_t r4, uint64_t r5)
{
    host_log(s.log, "Start() - not supported\n");
    // The flag is tested before anything is queued, so a title that skipped Init gets the error
    // from the return value alone and its callback never hears of the request.
    if (!on(s))
        return answer(s.not_init);
    // Guest addresses are 32 bits wide, so the low halves of the two registers are passed on. The
    // callback gets the same code that the handler returns, though without the widening done by
    // answer().
    cellSysutilQueueGuestCallback(lo32(r4), code, lo32(r5));
    return answer(code);
}

// A call that writes 0 at the title's address (a count, a status, a progress).
uint64_t writes_zero(const service& s, uint64_t ea)
{
    // The flag comes first, so an uninitialised library answers not_init even when the address is
    // zero too.
    if (!on(s))
        return answer(s.not_init);
    // A zero address stops at the && and nothing is written. A write that fails ends in the same
    // `null` code, so 0 means that the title's word really was set.
    return lo32(ea) && vm_rt_checked32(lo32(ea), 0) ? 0 : answer(s.null);
}

// The decoders' reads: the size becomes 0, and there is never any data.
uint64_t read_nothing(const service& s, uint64_t size_ea, uint32_t no_data)
{
    // The size is touched only while the library is up and the address is not zero. The result of
    // the write is dropped, since the answer is the same either way.
    if (on(s) && lo32(size_ea))
        vm_rt_checked32(lo32(size_ea), 0);
    // The no-data code is returned before Init as well; not_init is not used on this path.
    return answer(no_data);
}

} // namespace

HOST_STATE_UNIT(cell_services, host_floor::firmware, services_reset);

// Handlers must keep all eight uint64_t parameters to match their declarations in the header.
// These macros name just the registers a handler reads, which avoids unused-parameter warnings:
// ARG45 names the second and third parameters, r4 and r5.
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG4 uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG5 uint64_t, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG45 uint64_t, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

// --- Background download ------------------------------------------------------

uint64_t cellBgdlInit(NO_ARGS)
{
    return init(s_bgdl, "Init()\n");
}

uint64_t cellBgdlTerm(NO_ARGS)
{
    return end(s_bgdl, "Term()\n");
}

uint64_t cellBgdlGetInfo(NO_ARGS)
{
    return unavailable(s_bgdl, kBgdlNotAvailable);
}

uint64_t cellBgdlGetList(ARG5)
{
    // The title finds a list of length 0 through r5, which is a success, unlike the other queries
    // of this library.
    return writes_zero(s_bgdl, r5);
}

uint64_t cellBgdlStartDownload(NO_ARGS)
{
    // Logged before the flag is tested, so an attempt made without Init shows up in the log too.
    host_log(s_bgdl.log, "StartDownload() - stub\n");
    return unavailable(s_bgdl, kBgdlRefused);
}

uint64_t cellBgdlPauseDownload(NO_ARGS)
{
    return unavailable(s_bgdl, kBgdlNotAvailable);
}

uint64_t cellBgdlResumeDownload(NO_ARGS)
{
    return unavailable(s_bgdl, kBgdlNotAvailable);
}

uint64_t cellBgdlCancelDownload(NO_ARGS)
{
    return unavailable(s_bgdl, kBgdlNotAvailable);
}

// --- Music decoding -------------------------------------------------------------

uint64_t cellMusicDecodeInit(NO_ARGS)
{
    return init(s_decode, "Init()\n");
}

uint64_t cellMusicDecodeFinish(NO_ARGS)
{
    return end(s_decode, "Finish()\n");
}

uint64_t cellMusicDecodeSetDecodeCommand(NO_ARGS)
{
    return unavailable(s_decode, kDecodeNoData);
}

uint64_t cellMusicDecodeGetDecodeStatus(ARG3)
{
    // Both conditions are tested ahead of writes_zero, so a call before Init gets the `null` code
    // 0x80310d03 here, not 0x80310d01.
    return lo32(r3) && on(s_decode) ? writes_zero(s_decode, r3) : answer(s_decode.null);
}

uint64_t cellMusicDecodeRead(ARG4)
{
    return read_nothing(s_decode, r4, kDecodeNoData);
}

uint64_t cellMusicDecodeGetSelectionContext(NO_ARGS)
{
    return unavailable(s_decode, kDecodeNoData);
}

uint64_t cellMusicDecodeSetSelectionContext(NO_ARGS)
{
    return unavailable(s_decode, kDecodeNoData);
}

uint64_t cellMusicDecode2Init(NO_ARGS)
{
    return init(s_decode2, "Init()\n");
}

uint64_t cellMusicDecode2Finalize(NO_ARGS)
{
    return end(s_decode2, "Finalize()\n");
}

uint64_t cellMusicDecode2SetDecodeCommand(NO_ARGS)
{
    return unavailable(s_decode2, kDecode2NoData);
}

uint64_t cellMusicDecode2GetDecodeStatus(ARG3)
{
    return lo32(r3) && on(s_decode2) ? writes_zero(s_decode2, r3) : answer(s_decode2.null);
}

uint64_t cellMusicDecode2Read(ARG4)
{
    return read_nothing(s_decode2, r4, kDecode2NoData);
}

uint64_t cellMusicDecode2GetInfo(ARG3)
{
    // The order decides the code: not_init first, then `null` for a zero address, then no data.
    // Nothing is written at r3 in any case.
    if (!on(s_decode2))
        return answer(s_decode2.not_init);
    return answer(lo32(r3) ? kDecode2NoData : s_decode2.null);
}

uint64_t cellMusicDecode2GetSelectionContext(NO_ARGS)
{
    return unavailable(s_decode2, kDecode2NoData);
}

uint64_t cellMusicDecode2SetSelectionContext(NO_ARGS)
{
    return unavailable(s_decode2, kDecode2NoData);
}

// --- Music export, photo export and import ------------------------------------------
// The title hears "not supported" from its callback at its next pump, as it would
// from a request that ran; the handler answers the same code at once.

uint64_t cellMusicExportInit(NO_ARGS)
{
    return init(s_music_export, "Init()\n");
}

uint64_t cellMusicExportEnd(NO_ARGS)
{
    return end(s_music_export, "End()\n");
}

uint64_t cellMusicExportStart(ARG45)
{
    return unsupported_start(s_music_export, kMusicExportUnsupported, r4, r5);
}

uint64_t cellMusicExportGetProgress(ARG3)
{
    return writes_zero(s_music_export, r3);
}

uint64_t cellPhotoExportInit(NO_ARGS)
{
    return init(s_photo_export, "Init()\n");
}

uint64_t cellPhotoExportEnd(NO_ARGS)
{
    return end(s_photo_export, "End()\n");
}

uint64_t cellPhotoExportStart(ARG45)
{
    return unsupported_start(s_photo_export, kPhotoExportUnsupported, r4, r5);
}

uint64_t cellPhotoImportInit(NO_ARGS)
{
    return init(s_photo_import, "Init()\n");
}

uint64_t cellPhotoImportEnd(NO_ARGS)
{
    return end(s_photo_import, "End()\n");
}

uint64_t cellPhotoImportStart(ARG34)
{
    host_log(s_photo_import.log, "Start() - not supported\n");
    if (!on(s_photo_import))
        return answer(s_photo_import.not_init);
    // This callback takes its values in another layout than unsupported_start gives: the code
    // first, then 0, then the userdata from r4. The five elements not listed are zero. The
    // callback itself comes from r3, not r4, so the shared helper does not fit.
    const uint64_t args[8] = {kPhotoImportUnsupported, 0, lo32(r4)};
    cellSysutilQueueGuestCallbackArgs(lo32(r3), args);
    return answer(kPhotoImportUnsupported);
}

// --- Printing and remote play ------------------------------------------------------

uint64_t cellPrintInit(NO_ARGS)
{
    return init(s_print, "Init()\n");
}

uint64_t cellPrintEnd(NO_ARGS)
{
    return end(s_print, "End()\n");
}

uint64_t cellPrintGetPrinterCount(ARG3)
{
    return writes_zero(s_print, r3);
}

uint64_t cellRemotePlayInit(NO_ARGS)
{
    return init(s_remote_play, "Init()\n");
}

uint64_t cellRemotePlayEnd(NO_ARGS)
{
    return end(s_remote_play, "End()\n");
}

uint64_t cellRemotePlayIsAvailable(NO_ARGS)
{
    // Once initialised the answer is a plain 0, and no guest memory is written.
    return on(s_remote_play) ? 0 : answer(s_remote_play.not_init);
}

uint64_t cellRemotePlayGetStatus(ARG3)
{
    return writes_zero(s_remote_play, r3);
}
