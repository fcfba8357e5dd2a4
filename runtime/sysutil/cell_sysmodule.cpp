// cellSysmodule's loaded flags and cellUserInfo's one user.
#include "runtime/sysutil/cell_sysmodule.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace {

// Two pages of 256: plain IDs take slots 0 to 0xFF, the 0xF0xx IDs take 0x100 to 0x1FF.
// sysmodule_slot gives no higher index, so its callers only test for a negative one.
constexpr uint32_t kSlots = 512;

// One flag per slot: the title's threads load and ask at once.
std::atomic<uint32_t> s_module_loaded[kSlots];

void sysmodule_reset()
{
    for (auto& f : s_module_loaded)
        f.store(0, std::memory_order_relaxed);
}

struct module_name {
    uint32_t id;
    const char* name;
};

// Used for log lines alone. An ID without a row still loads: 0x20 has a slot but is logged as
// UNKNOWN.
constexpr module_name kNames[] = {
    {0x00, "CELL_SYSMODULE_NET"}, {0x01, "CELL_SYSMODULE_HTTP"}, {0x02, "CELL_SYSMODULE_HTTP_UTIL"},
    {0x03, "CELL_SYSMODULE_SSL"}, {0x04, "CELL_SYSMODULE_HTTPS"}, {0x05, "CELL_SYSMODULE_VDEC"},
    {0x06, "CELL_SYSMODULE_ADEC"}, {0x07, "CELL_SYSMODULE_DMUX"}, {0x08, "CELL_SYSMODULE_VPOST"},
    {0x09, "CELL_SYSMODULE_RTC"}, {0x0A, "CELL_SYSMODULE_SPURS"}, {0x0B, "CELL_SYSMODULE_OVIS"},
    {0x0C, "CELL_SYSMODULE_SHEAP"}, {0x0D, "CELL_SYSMODULE_SYNC"}, {0x0E, "CELL_SYSMODULE_FS"},
    {0x0F, "CELL_SYSMODULE_JPGDEC"}, {0x10, "CELL_SYSMODULE_GCM_SYS"}, {0x11, "CELL_SYSMODULE_AUDIO"},
    {0x12, "CELL_SYSMODULE_PAMF"}, {0x13, "CELL_SYSMODULE_ATRAC3PLUS"}, {0x14, "CELL_SYSMODULE_NETCTL"},
    {0x15, "CELL_SYSMODULE_SYSUTIL"}, {0x16, "CELL_SYSMODULE_SYSUTIL_NP"}, {0x17, "CELL_SYSMODULE_IO"},
    {0x18, "CELL_SYSMODULE_PNGDEC"}, {0x19, "CELL_SYSMODULE_FONT"}, {0x1A, "CELL_SYSMODULE_FONTFT"},
    {0x1B, "CELL_SYSMODULE_FREETYPE"}, {0x1C, "CELL_SYSMODULE_USBD"}, {0x1D, "CELL_SYSMODULE_SAIL"},
    {0x1E, "CELL_SYSMODULE_L10N"}, {0x1F, "CELL_SYSMODULE_RESC"}, {0x22, "CELL_SYSMODULE_MIC"},
    {0x23, "CELL_SYSMODULE_CAMERA"}, {0x2E, "CELL_SYSMODULE_LV2DBG"}, {0x30, "CELL_SYSMODULE_USBPSPCM"},
    {0x31, "CELL_SYSMODULE_AVCONF_EXT"}, {0x32, "CELL_SYSMODULE_SYSUTIL_USERINFO"},
    {0x33, "CELL_SYSMODULE_SYSUTIL_SAVEDATA"}, {0x37, "CELL_SYSMODULE_SYSUTIL_GAME_EXEC"},
    {0x38, "CELL_SYSMODULE_SYSUTIL_NP2"}, {0x3E, "CELL_SYSMODULE_SYSUTIL_GAME"}, {0x43, "CELL_SYSMODULE_FIBER"},
    {0x55, "CELL_SYSMODULE_SYNC2"}, {0x5A, "CELL_SYSMODULE_GEM"}, {0xF035, "CELL_SYSMODULE_SYSUTIL_NP_TROPHY"},
};

// The extended IDs as closed ranges.
constexpr uint32_t kExRanges[][2] = {
    {0xF005, 0xF005}, {0xF00A, 0xF00A}, {0xF010, 0xF010}, {0xF013, 0xF013}, {0xF019, 0xF019}, {0xF01B, 0xF01B},
    {0xF01D, 0xF01E}, {0xF020, 0xF024}, {0xF026, 0xF026}, {0xF028, 0xF02C}, {0xF02E, 0xF030}, {0xF032, 0xF036},
    {0xF039, 0xF03A}, {0xF03D, 0xF041}, {0xF043, 0xF04A}, {0xF04D, 0xF052}, {0xF054, 0xF056},
};

constexpr uint32_t ex_count()
{
    uint32_t n = 0;
    // Both ends belong to a range, hence the + 1: {0xF020, 0xF024} adds 5.
    for (const auto& r : kExRanges)
        n += r[1] - r[0] + 1;
    return n;
}
// Stops the build when an edit to the ranges changes how many IDs they cover. An edit that keeps
// the total at 51 passes unnoticed.
static_assert(ex_count() == 51);

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// Shared by the plain and the Ex call. The slot holds a flag, not a count: after two loads of one
// ID a single unload clears it, and the next unload answers UNLOADED.
uint64_t load(uint32_t id)
{
    // The log shows the low 16 bits while the name and slot lookups use the whole ID, so 0x10005
    // appears as 0x0005 'UNKNOWN' and is then refused.
    host_log(k_log_cell_sysmodule, "LoadModule(id=0x%04X '%s')\n", id & 0xFFFF, sysmodule_id_to_name(id));
    const int32_t slot = sysmodule_slot(id);
    if (slot < 0)
        return answer(CELL_SYSMODULE_ERROR_UNKNOWN);
    s_module_loaded[slot].store(1, std::memory_order_relaxed);
    return 0;
}

uint64_t unload(uint32_t id)
{
    host_log(k_log_cell_sysmodule, "UnloadModule(id=0x%04X '%s')\n", id & 0xFFFF, sysmodule_id_to_name(id));
    const int32_t slot = sysmodule_slot(id);
    // Must come before the exchange, since -1 would index outside the array.
    if (slot < 0)
        return answer(CELL_SYSMODULE_ERROR_UNKNOWN);
    // One exchange, so two threads unloading at once answer 0 only once.
    return s_module_loaded[slot].exchange(0, std::memory_order_relaxed) ? 0 : answer(CELL_SYSMODULE_ERROR_UNLOADED);
}

// The slot is not checked here; callers must pass 0 to 511.
uint64_t loaded_answer(int32_t slot)
{
    return s_module_loaded[slot].load(std::memory_order_relaxed) ? 0 : answer(CELL_SYSMODULE_ERROR_UNLOADED);
}

} // namespace

HOST_STATE_UNIT(cell_sysmodule, host_floor::firmware, sysmodule_reset);

int32_t sysmodule_slot(uint32_t id)
{
    if (id < 0x100)
        return static_cast<int32_t>(id);
    // 0xF035 has the low byte 0x35 and lands in slot 0x135, apart from plain ID 0x35 in slot 0x35.
    if (id >= 0xF000 && id <= 0xF0FF)
        return static_cast<int32_t>(0x100 + (id & 0xFF));
    return -1;
}

// A linear search that never returns null, so callers can hand the result straight to a %s.
const char* sysmodule_id_to_name(uint32_t id)
{
    for (const module_name& m : kNames)
        if (m.id == id)
            return m.name;
    return "UNKNOWN";
}

// An ID passes when one closed range holds it: 0xF021 lies in {0xF020, 0xF024}, while 0xF025 falls
// in the gap before {0xF026, 0xF026} and is refused.
bool sysmodule_ex_permitted(uint32_t id)
{
    return std::any_of(std::begin(kExRanges), std::end(kExRanges),
        [id](const uint32_t (&r)[2]) { return id >= r[0] && id <= r[1]; });
}

#define SM_ARGS uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellSysmoduleInitialize(NO_ARGS)
{
    // Neither Initialize nor Finalize touches the flags; modules stay marked as loaded until they
    // are unloaded or the host state is reset.
    return 0;
}

uint64_t cellSysmoduleFinalize(NO_ARGS)
{
    return 0;
}

uint64_t cellSysmoduleLoadModule(SM_ARGS)
{
    return load(lo32(r3));
}

uint64_t cellSysmoduleUnloadModule(SM_ARGS)
{
    return unload(lo32(r3));
}

uint64_t cellSysmoduleIsLoaded(SM_ARGS)
{
    const uint32_t id = lo32(r3);
    host_log(k_log_cell_sysmodule, "IsLoaded(id=0x%04X '%s')\n", id & 0xFFFF, sysmodule_id_to_name(id));
    const int32_t slot = sysmodule_slot(id);
    return slot < 0 ? answer(CELL_SYSMODULE_ERROR_UNKNOWN) : loaded_answer(slot);
}

uint64_t cellSysmoduleLoadModuleEx(SM_ARGS)
{
    const uint32_t id = lo32(r3);
    // These three IDs lie inside the permitted ranges, so they need their own test. The refusal
    // comes before load() and so leaves no log line. UnloadModuleEx does accept them, and answers
    // UNLOADED unless cellSysmoduleLoadModule had set the flag.
    if (!sysmodule_ex_permitted(id) || id == 0xF020 || id == 0xF024 || id == 0xF03E)
        return answer(CELL_SYSMODULE_ERROR_UNKNOWN);
    return load(id);
}

uint64_t cellSysmoduleUnloadModuleEx(SM_ARGS)
{
    const uint32_t id = lo32(r3);
    if (!sysmodule_ex_permitted(id))
        return answer(CELL_SYSMODULE_ERROR_UNKNOWN);
    return unload(id);
}

uint64_t cellSysmoduleIsLoadedEx(SM_ARGS)
{
    const uint32_t id = lo32(r3);
    // A wider test than the one for loading: IDs in the gaps between the ranges, such as 0xF025,
    // get as far as their flag and answer UNLOADED when it is clear, not UNKNOWN.
    if (id < 0xF000 || id > 0xF056)
        return answer(CELL_SYSMODULE_ERROR_UNKNOWN);
    host_log(k_log_cell_sysmodule, "IsLoaded(id=0x%04X '%s')\n", id, sysmodule_id_to_name(id));
    // The check above keeps the low byte at 0x56 or less, so the 0x7F mask drops nothing and the
    // slot equals sysmodule_slot's: 0xF056 gives 0x156. Raising the upper bound past 0xF07F would
    // break that.
    return loaded_answer(static_cast<int32_t>(0x100 + (id & 0x7F)));
}

// --- cellUserInfo ------------------------------------------------------------------

uint64_t cellUserInfoGetStat(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t id = lo32(r3), out = lo32(r4);
    // Tested before the user, so a zero address with an unknown user answers PARAM.
    if (out == 0)
        return answer(CELL_USERINFO_ERROR_PARAM);
    if (id != kUserInfoUserId)
        return answer(CELL_USERINFO_ERROR_NOUSER);
    // The user ID goes big-endian into the first 4 bytes and the name follows at offset 4; the
    // zero fill ends the name and clears the remaining bytes.
    uint8_t rec[68] = {};
    vm_put_be32(rec, kUserInfoUserId);
    std::memcpy(rec + 4, "User", 4);
    return vm_rt_checked_store_bytes(out, rec, sizeof rec) ? 0 : answer(CELL_USERINFO_ERROR_PARAM);
}

uint64_t cellUserInfoGetList(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_user_info, "GetList()\n");
    // Each of the three outputs is optional: a zero address skips that one, and the call answers 0
    // whichever were given.
    if (const uint32_t count = lo32(r3))
        vm_rt_checked32(count, 1);
    if (const uint32_t list = lo32(r4)) {
        // Sixteen 32-bit words, of which the first holds the only user's ID and the rest stay 0.
        uint8_t ids[64] = {};
        vm_put_be32(ids, kUserInfoUserId);
        vm_rt_checked_store_bytes(list, ids, sizeof ids);
    }
    if (const uint32_t current = lo32(r5))
        vm_rt_checked32(current, kUserInfoUserId);
    return 0;
}

uint64_t cellUserInfoSelectUser_ListSet(uint64_t, uint64_t, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    host_log(k_log_cell_user_info, "SelectUser_ListSet()\n");
    // No dialog is shown. The callback is queued at once with 0, the user's ID and the title's own
    // r6 value, and the queue's result becomes the answer. Without a callback nothing is queued.
    if (const uint32_t callback = lo32(r5)) {
        const uint64_t args[8] = {0, kUserInfoUserId, lo32(r6)};
        return answer(static_cast<uint32_t>(cellSysutilQueueGuestCallbackArgs(callback, args)));
    }
    return 0;
}

uint64_t cellUserInfoSelectUser_ListGet(SM_ARGS)
{
    host_log(k_log_cell_user_info, "SelectUser_ListGet()\n");
    const uint32_t out = lo32(r3);
    if (out == 0)
        return answer(CELL_USERINFO_ERROR_PARAM);
    // ListSet keeps no selection, so the answer is the one user whatever was called before.
    vm_rt_checked32(out, kUserInfoUserId);
    return 0;
}

uint64_t cellUserInfoEnableOverlay(SM_ARGS)
{
    host_log(k_log_cell_user_info, "EnableOverlay(%d)\n", static_cast<int32_t>(r3));
    return 0;
}

uint64_t cellUserInfoGetHomeDir(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
    uint64_t)
{
    const uint32_t id = lo32(r3), out = lo32(r4), size = lo32(r5);
    host_log(k_log_cell_user_info, "GetHomeDir(id=%u)\n", id);
    if (out == 0 || size == 0)
        return answer(CELL_USERINFO_ERROR_PARAM);
    if (id != kUserInfoUserId)
        return answer(CELL_USERINFO_ERROR_NOUSER);
    // What fits of the path and its zero: never more than the path's own 24 bytes,
    // whatever size the title names.
    const uint32_t len = static_cast<uint32_t>(std::strlen(kUserInfoHomeDir));
    // size is at least 1 here, so size - 1 cannot wrap. A size of 10 gives n = 9 and stores
    // "/dev_hdd0" with its zero, 10 bytes; a cut path still answers 0. The terminator comes from
    // buf's zero fill.
    const uint32_t n = std::min(size - 1, len);
    char buf[32] = {};
    std::memcpy(buf, kUserInfoHomeDir, n);
    return vm_rt_checked_store_bytes(out, buf, n + 1) ? 0 : answer(CELL_USERINFO_ERROR_PARAM);
}
