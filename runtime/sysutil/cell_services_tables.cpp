// The service libraries that hand out handles or keep tables: overlays,
// screenshot overlay slots, USB drivers and reliable-UDP contexts. Each table is
// locked (the title's threads may call at once); the flags are atomic. Guest
// strings are copied through the checked string copy, so a name without its
// zero or past the end of guest memory is cut, never overrun.
#include "runtime/sysutil/cell_services.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr host_log_channel k_log_ovis{"cellOvis", host_log_stream::out};
constexpr host_log_channel k_log_screenshot{"cellScreenshot", host_log_stream::out};
constexpr host_log_channel k_log_usbd{"cellUsbd", host_log_stream::out};
constexpr host_log_channel k_log_rudp{"cellRudp", host_log_stream::out};

// Some codes cover several cases. kUsbdNullOrFull answers a null record, a full driver table and a
// device count that could not be written. kRudpNoContext means no slot is free, while
// kRudpBadContext means the id given is not in use.
constexpr uint32_t kOvisNotInit = 0x80410701, kOvisAlready = 0x80410702, kOvisNull = 0x80410703;
constexpr uint32_t kScreenshotParam = 0x80010002;
constexpr uint32_t kUsbdNotInit = 0x80110001, kUsbdAlready = 0x80110002, kUsbdNullOrFull = 0x80110003,
                   kUsbdNoPipe = 0x80110004, kUsbdFailed = 0x80110005;
constexpr uint32_t kRudpNotInit = 0x80770001, kRudpAlready = 0x80770002, kRudpNull = 0x80770003,
                   kRudpNoContext = 0x80770004, kRudpOffline = 0x80770005, kRudpBadContext = 0x80770006;

// A context's index in s_contexts is the id the title holds, so a context must never move to
// another slot while in use.
struct rudp_context {
    bool in_use;
    uint32_t state;   // always 0: nothing ever connects
    // The r4 and r5 of cellRudpCreateContext, kept at full width as they came.
    uint64_t arg2, arg3;
};

std::atomic<bool> s_ovis_on{false};
// The next overlay handle. It starts at 1, so the first handle given out is not 0.
std::atomic<uint32_t> s_ovis_next{1};

// Guards s_overlays.
std::mutex s_screenshot_lock;
screenshot_overlay s_overlays[SCREENSHOT_OVERLAY_SLOTS];

std::atomic<bool> s_usbd_on{false};
// Guards s_drivers and s_driver_count together. The first s_driver_count entries are the
// registered records in order of registration, and the entries after them are 0.
std::mutex s_usbd_lock;
uint32_t s_drivers[USBD_DRIVERS];
uint32_t s_driver_count;

std::atomic<bool> s_rudp_on{false};
// Guards s_contexts. The helper context_of relies on its caller holding it.
std::mutex s_rudp_lock;
rudp_context s_contexts[RUDP_CONTEXTS];

void tables_reset()
{
    s_ovis_on.store(false, std::memory_order_relaxed);
    s_ovis_next.store(1, std::memory_order_relaxed);
    {
        // The inner blocks release each lock before the next one is taken. No two table locks are
        // held together, so their order cannot cause a deadlock.
        std::lock_guard<std::mutex> g(s_screenshot_lock);
        for (screenshot_overlay& o : s_overlays)
            o = {};
    }
    s_usbd_on.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> g(s_usbd_lock);
        std::fill(std::begin(s_drivers), std::end(s_drivers), 0u);
        s_driver_count = 0;
    }
    s_rudp_on.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(s_rudp_lock);
    for (rudp_context& c : s_contexts)
        c = {};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// The guest string at ea, cut to what fits; false when ea is null or nothing of
// it is readable.
template <size_t N>
bool guest_string(uint32_t ea, char (&out)[N])
{
    // Emptied first, so the caller has a terminated string even when the address is null, and the
    // test after the copy can tell whether any characters arrived.
    out[0] = '\0';
    if (ea == 0)
        return false;
    const int64_t n = vm_checked_copy_string(ea, out, N);
    // A negative result alone is not a failure: if some characters were copied, the shortened
    // string is accepted. An empty guest string that copies without error is accepted as well.
    return n >= 0 || out[0] != '\0';
}

// The context of an id in use, or null; the caller holds the lock.
rudp_context* context_of(uint64_t id)
{
    const uint32_t i = lo32(id);
    // The index is unsigned, so one comparison covers the whole range, and it must come before the
    // array access. The pointer may be used only while the lock is still held.
    return i < RUDP_CONTEXTS && s_contexts[i].in_use ? &s_contexts[i] : nullptr;
}

// The answer of a call that needs only a context in use.
uint64_t context_answer(uint64_t id, uint32_t in_use)
{
    // The mutex is not recursive, so a caller that already holds it must use context_of directly;
    // calling this would deadlock.
    std::lock_guard<std::mutex> g(s_rudp_lock);
    // An in_use of 0 stands for success and is returned as it is. With cellRudpConnect's
    // kRudpOffline, a live id gives 0x80770005 and an unknown one 0x80770006.
    return context_of(id) ? (in_use ? answer(in_use) : 0) : answer(kRudpBadContext);
}

bool context_in_use(uint64_t id)
{
    // Released again on return, so callers can write guest memory afterwards without holding the
    // lock.
    std::lock_guard<std::mutex> g(s_rudp_lock);
    return context_of(id) != nullptr;
}

} // namespace

HOST_STATE_UNIT(cell_services_tables, host_floor::firmware, tables_reset);

bool cell_screenshot_overlay(uint32_t slot, screenshot_overlay* out)
{
    // For slot 4 and above *out is left untouched.
    if (slot >= SCREENSHOT_OVERLAY_SLOTS)
        return false;
    std::lock_guard<std::mutex> g(s_screenshot_lock);
    *out = s_overlays[slot];
    return true;
}

uint32_t cell_usbd_drivers(uint32_t (&out)[USBD_DRIVERS])
{
    std::lock_guard<std::mutex> g(s_usbd_lock);
    // All eight entries are copied, with zeros past the count, and the count is read under the
    // same lock so that the two agree.
    std::copy(std::begin(s_drivers), std::end(s_drivers), out);
    return s_driver_count;
}

#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG4 uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG5 uint64_t, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG35 uint64_t r3, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG36 uint64_t r3, uint64_t, uint64_t, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3456 uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t

// --- Overlays ----------------------------------------------------------------------

uint64_t cellOvisInit(NO_ARGS)
{
    host_log(k_log_ovis, "Init()\n");
    if (s_ovis_on.exchange(true, std::memory_order_relaxed))
        return answer(kOvisAlready);
    // Numbering restarts only when Init succeeds. A repeated Init returns above and leaves the
    // counter alone, so handles already given out are not issued twice.
    s_ovis_next.store(1, std::memory_order_relaxed);
    return 0;
}

uint64_t cellOvisTerm(NO_ARGS)
{
    host_log(k_log_ovis, "Term()\n");
    s_ovis_on.store(false, std::memory_order_relaxed);
    return 0;
}

// Nothing is ever loaded as an overlay, so the table needs no room.
uint64_t cellOvisGetOverlayTableSize(ARG4)
{
    return lo32(r4) && vm_rt_checked32(lo32(r4), 0) ? 0 : answer(kOvisNull);
}

uint64_t cellOvisCreateOverlay(ARG5)
{
    const uint32_t out = lo32(r5);
    // The address is checked before a number is taken, so a failed call uses none up: a good call,
    // a bad one and another good one hand out 1, then 2.
    if (out == 0 || !vm_span(out, 4))
        return answer(kOvisNull);
    vm_rt_checked32(out, s_ovis_next.fetch_add(1, std::memory_order_relaxed));
    return 0;
}

uint64_t cellOvisDestroyOverlay(NO_ARGS)
{
    return 0;
}

uint64_t cellOvisInvalidateOverlay(NO_ARGS)
{
    return 0;
}

// --- Screenshots: nothing is ever taken; the overlay images are kept for the run --

uint64_t cellScreenShotEnable(NO_ARGS)
{
    host_log(k_log_screenshot, "Enable()\n");
    return 0;
}

uint64_t cellScreenShotDisable(NO_ARGS)
{
    host_log(k_log_screenshot, "Disable()\n");
    return 0;
}

uint64_t cellScreenShotSetParameter(ARG3)
{
    host_log(k_log_screenshot, "SetParameter()\n");
    // Only the address is tested; the parameters behind it are not read.
    return lo32(r3) ? 0 : answer(kScreenshotParam);
}

uint64_t cellScreenShotSetOverlayImage(ARG3456)
{
    // The image is put together in a local first. Guest reads and logging then happen without the
    // lock, and a call that fails leaves the stored slots unchanged.
    screenshot_overlay o{};
    const bool has_dir = guest_string(lo32(r3), o.dir);
    const bool has_file = guest_string(lo32(r4), o.file);
    // The low 32 bits are taken as signed, so a register holding 0xfffffff6 gives -10.
    o.x = static_cast<int32_t>(r5);
    o.y = static_cast<int32_t>(r6);
    host_log(k_log_screenshot, "SetOverlayImage(dir=%s, file=%s, x=%d, y=%d)\n", has_dir ? o.dir : "(null)",
             has_file ? o.file : "(null)", o.x, o.y);
    if (!has_dir || !has_file)
        return answer(kScreenshotParam);
    o.used = true;
    std::lock_guard<std::mutex> g(s_screenshot_lock);
    uint32_t slot = 0;
    // The bound is tested before the slot is read, so the search ends at 4 when all slots are
    // used.
    while (slot < SCREENSHOT_OVERLAY_SLOTS && s_overlays[slot].used)
        ++slot;
    // The first four images fill slots 0 to 3. With none free, the fifth overwrites slot 0, and so
    // does each later one, because slots are freed only by a reset.
    s_overlays[slot == SCREENSHOT_OVERLAY_SLOTS ? 0 : slot] = o;
    return 0;
}

// --- USB: drivers register, but no device ever arrives --------------------------------

uint64_t cellUsbdInit(NO_ARGS)
{
    host_log(k_log_usbd, "Init()\n");
    // A repeated Init returns here, before the table is cleared, so drivers registered since the
    // first one are kept.
    if (s_usbd_on.exchange(true, std::memory_order_relaxed))
        return answer(kUsbdAlready);
    std::lock_guard<std::mutex> g(s_usbd_lock);
    std::fill(std::begin(s_drivers), std::end(s_drivers), 0u);
    s_driver_count = 0;
    return 0;
}

uint64_t cellUsbdEnd(NO_ARGS)
{
    host_log(k_log_usbd, "End()\n");
    // The driver records stay in the table after End; the next successful Init clears them.
    s_usbd_on.store(false, std::memory_order_relaxed);
    return 0;
}

uint64_t cellUsbdRegisterLdd(ARG3)
{
    const uint32_t record = lo32(r3);
    // The first word of the record is the guest address of the driver's name. The log shows "null"
    // for a null record and "?" for a name that cannot be read; neither affects the result.
    char name[256] = "null";
    if (record && !guest_string(vm_checked_load32(record), name))
        std::strcpy(name, "?");
    host_log(k_log_usbd, "RegisterLdd(%s)\n", name);
    if (!s_usbd_on.load(std::memory_order_relaxed))
        return answer(kUsbdNotInit);
    std::lock_guard<std::mutex> g(s_usbd_lock);
    // The count test keeps the store below inside the array: the ninth record is refused.
    // Duplicates are not looked for, so a record registered twice takes two entries.
    if (record == 0 || s_driver_count == USBD_DRIVERS)
        return answer(kUsbdNullOrFull);
    s_drivers[s_driver_count++] = record;
    return 0;
}

uint64_t cellUsbdUnregisterLdd(ARG3)
{
    if (!s_usbd_on.load(std::memory_order_relaxed))
        return answer(kUsbdNotInit);
    const uint32_t record = lo32(r3);
    std::lock_guard<std::mutex> g(s_usbd_lock);
    uint32_t* const end = s_drivers + s_driver_count;
    uint32_t* const at = std::find(s_drivers, end, record);
    if (at != end) {
        // Closing the gap keeps the entries packed and in order. With A, B, C and B removed, C
        // moves to index 1, the count drops to 2 and index 2 is zeroed. Only the first match goes,
        // so a record registered twice needs two calls.
        std::copy(at + 1, end, at);
        s_drivers[--s_driver_count] = 0;
    }
    // A record that was not registered also gets 0.
    return 0;
}

uint64_t cellUsbdGetDeviceList(ARG5)
{
    if (!s_usbd_on.load(std::memory_order_relaxed))
        return answer(kUsbdNotInit);
    // Success with a count of 0 tells the title that no devices are attached.
    return lo32(r5) && vm_rt_checked32(lo32(r5), 0) ? 0 : answer(kUsbdNullOrFull);
}

uint64_t cellUsbdOpenPipe(NO_ARGS)
{
    // The pipe and transfer calls give fixed answers without looking at the flag, so they are the
    // same before Init.
    return answer(kUsbdNoPipe);
}

uint64_t cellUsbdClosePipe(NO_ARGS)
{
    return answer(kUsbdFailed);
}

uint64_t cellUsbdBulkTransfer(NO_ARGS)
{
    return answer(kUsbdFailed);
}

uint64_t cellUsbdControlTransfer(NO_ARGS)
{
    return answer(kUsbdFailed);
}

// --- Reliable UDP: contexts are made, but the console is offline ------------------

uint64_t cellRudpInit(NO_ARGS)
{
    host_log(k_log_rudp, "Init()\n");
    // The lock is taken before the flag is set. A thread in cellRudpCreateContext that sees the
    // new flag must then wait until the table is cleared, so its context is not wiped by this
    // call.
    std::lock_guard<std::mutex> g(s_rudp_lock);
    if (s_rudp_on.exchange(true, std::memory_order_relaxed))
        return answer(kRudpAlready);
    for (rudp_context& c : s_contexts)
        c = {};
    return 0;
}

uint64_t cellRudpEnd(NO_ARGS)
{
    host_log(k_log_rudp, "End()\n");
    // Contexts are not released here. Calls that check only the context still accept their ids
    // until the next successful Init clears the table.
    s_rudp_on.store(false, std::memory_order_relaxed);
    return 0;
}

// No macro above names r4, r5 and r6 together, so the parameters are written out.
uint64_t cellRudpCreateContext(uint64_t, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                               uint64_t)
{
    host_log(k_log_rudp, "CreateContext()\n");
    if (!s_rudp_on.load(std::memory_order_relaxed))
        return answer(kRudpNotInit);
    const uint32_t out = lo32(r6);
    // Checked before a slot is claimed; otherwise a bad address would leave a context in use whose
    // id the title never received.
    if (out == 0 || !vm_span(out, 4))
        return answer(kRudpNull);
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> g(s_rudp_lock);
        // The lowest free slot is taken, so ids run from 0 to 7 and are reused: with 0, 1 and 2 in
        // use, destroying 1 makes the next id 1.
        while (id < RUDP_CONTEXTS && s_contexts[id].in_use)
            ++id;
        if (id == RUDP_CONTEXTS)
            return answer(kRudpNoContext);
        s_contexts[id] = {true, 0, r4, r5};
    }
    // The slot is already marked in use, so the id can be written to guest memory after the lock
    // is released.
    vm_rt_checked32(out, id);
    return 0;
}

uint64_t cellRudpDestroyContext(ARG3)
{
    host_log(k_log_rudp, "DestroyContext(%u)\n", lo32(r3));
    std::lock_guard<std::mutex> g(s_rudp_lock);
    // Lookup and clearing share one lock, so of two threads destroying the same id one gets 0 and
    // the other the bad-context code.
    rudp_context* c = context_of(r3);
    if (!c)
        return answer(kRudpBadContext);
    *c = {};
    return 0;
}

uint64_t cellRudpBind(ARG3)
{
    return context_answer(r3, 0);
}

uint64_t cellRudpConnect(ARG3)
{
    host_log(k_log_rudp, "Connect() - offline\n");
    return context_answer(r3, kRudpOffline);
}

uint64_t cellRudpClose(ARG3)
{
    std::lock_guard<std::mutex> g(s_rudp_lock);
    rudp_context* c = context_of(r3);
    if (!c)
        return answer(kRudpBadContext);
    // Closing resets the state but leaves in_use set. The id stays valid until
    // cellRudpDestroyContext frees the slot.
    c->state = 0;
    return 0;
}

uint64_t cellRudpSend(ARG3)
{
    return context_answer(r3, kRudpOffline);
}

uint64_t cellRudpRecv(ARG36)
{
    if (!context_in_use(r3))
        return answer(kRudpBadContext);
    // The output is optional: a null address is skipped, and a failed write does not change the
    // answer.
    if (const uint32_t out = lo32(r6))
        vm_rt_checked32(out, 0);
    return answer(kRudpOffline);
}

uint64_t cellRudpGetState(ARG34)
{
    uint32_t state = 0;
    {
        std::lock_guard<std::mutex> g(s_rudp_lock);
        const rudp_context* c = context_of(r3);
        if (!c)
            return answer(kRudpBadContext);
        // Copied out under the lock, since the slot could be destroyed or reused by the time the
        // guest write happens.
        state = c->state;
    }
    const uint32_t out = lo32(r4);
    return out && vm_rt_checked32(out, state) ? 0 : answer(kRudpNull);
}

uint64_t cellRudpFlush(ARG3)
{
    return context_answer(r3, 0);
}

uint64_t cellRudpPoll(ARG35)
{
    if (!context_in_use(r3))
        return answer(kRudpBadContext);
    // Polling is a success with 0 events, unlike cellRudpRecv, which reports offline. The address
    // is optional here as well.
    if (const uint32_t out = lo32(r5))
        vm_rt_checked32(out, 0);
    return 0;
}
